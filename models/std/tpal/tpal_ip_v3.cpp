/*
 * tpal_ip_v3.cpp: the TPAL<->IP address map (see tpal_ip_v3.h).
 */
#include "tpal_ip_v3.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "nmu_pr.h"
#include "sim_library.h"
#include "tpal_notif_log_support.h"
#include "tpal_support.h"

// Keeps a simulation-wide table that pairs TPAL names with IP addresses and masks, and fills it
// from a node's IP module. The table mechanics belong to the shared name map code; the callbacks
// gathered in ip_kind supply what depends on IP, and ip_map ties them to the list. An interface
// calls tpal_ip_intf_addrs_register, which goes through tpal_ip_node_addrs_register to one
// tpal_ip_addr_register per usable address row. Lookups by name or by address then search that
// same list.
#define TpalC_Ip_Name_Size 512

PrgT_List *TpalI_Ip_Map = NULL;

namespace {

// The shared name map treats the start of an entry as a TpalT_Name_Map_Head, so both fields must
// sit at the same offsets in the two structs. Moving either one stops the build here.
static_assert(offsetof(TpalT_Ip_Map_Entry, tpal_addr) == offsetof(TpalT_Name_Map_Head, tpal_addr) &&
              offsetof(TpalT_Ip_Map_Entry, hier_name) == offsetof(TpalT_Name_Map_Head, hier_name));

const TpalT_Ip_Map_Entry *ip_entry(const void *e) { return static_cast<const TpalT_Ip_Map_Entry *>(e); }

/* The "Unspecified" row: 0.0.0.0 with mask 0.0.0.0. */
void ip_sentinel(void *e) {
    static_cast<TpalT_Ip_Map_Entry *>(e)->ip_addr = IpI_Default_Addr;
    static_cast<TpalT_Ip_Map_Entry *>(e)->subnet_mask = IpI_Default_Addr;
}

void ip_found_trace(const void *e, int pass) {
    char line[96];
    snprintf(line, sizeof line, pass == 1 ? "local host IP address: (%s)" : "IP address: (%s)",
             ip_address_dotted(ip_entry(e)->ip_addr).c_str());
    prim_prg_odb_print_minor(line, (const char *)NULL);
}

void ip_print(const void *entry) {
    const TpalT_Ip_Map_Entry *e = ip_entry(entry);
    printf("TPAL \"%s%s\" corresponds to IP Address (%s) and Subnet_Mask (%s)\n", e->tpal_addr, e->hier_name,
           ip_address_dotted(e->ip_addr).c_str(), ip_address_dotted(e->subnet_mask).c_str());
}

// No entry_free is given, unlike in ipx_kind, because the address and mask are plain values inside
// the entry and own nothing.
constexpr TpalT_Name_Map_Kind ip_kind = {
    TPAL_NAME_MAP_KIND(TpalT_Ip_Map_Entry, "IP", "tpal_ip", tpal_ip_error),
    .found_trace = ip_found_trace,
    .to_name_format = "Looking up TPAL address for IP address (%s)\n",
    .sentinel = ip_sentinel,
    .adding_heading = "Adding: TPAL Address <-> IP Address     Subnet Mask Address",
    .adding_rule = "        ------------     ----------     -------------------",
    .print_heading = "TPAL to IP address map:",
    .print = ip_print};
// Holds the address of TpalI_Ip_Map rather than its value, so the shared code and users of the
// global pointer see the same list.
TpalT_Name_Map ip_map = {&ip_kind, &TpalI_Ip_Map, 0};

void tpal_ip_map_release(void) { tpal_name_map_release(&ip_map); }
SIM_LIBRARY_RESET(tpal_ip_map_release);

/* An entry on the caller's network: its address under its mask. */
bool ip_local(const void *e, const void *local_net, int, bool) {
    return (ip_entry(e)->ip_addr & ip_entry(e)->subnet_mask) == *static_cast<const IpT_Address *>(local_net);
}

bool ip_match(const void *e, const void *addr) {
    return ip_entry(e)->ip_addr == *static_cast<const IpT_Address *>(addr);
}

}  // namespace

TpalT_Ip_Map_Entry *tpal_ip_addr_register(const char *tpal_addr, IpT_Address ip_addr, IpT_Address subnet_mask) {
    // Comes first because the trace text below already formats addresses.
    ip_address_pkg_init();
    char line[TpalC_Ip_Name_Size + 64] = "";
    if (tpal_name_map_tracing(&ip_map))
        snprintf(line, sizeof line, "        %12s <-> %-12s   %-12s", tpal_addr ? tpal_addr : "",
                 ip_address_dotted(ip_addr).c_str(), ip_address_dotted(subnet_mask).c_str());
    // The shared code makes the entry and takes care of the name; only the two IP fields are left
    // to fill. The line stays empty when tracing is off, which saves the formatting.
    auto *e = static_cast<TpalT_Ip_Map_Entry *>(tpal_name_map_register(&ip_map, tpal_addr, line));
    e->ip_addr = ip_addr;
    e->subnet_mask = subnet_mask;
    return e;
}

TpalT_Ip_Map_Entry *tpal_ip_addr_from_name(IpT_Address local_net, const char *tpal_addr) {
    return static_cast<TpalT_Ip_Map_Entry *>(tpal_name_map_from_name(&ip_map, tpal_addr, ip_local, &local_net));
}

TpalT_Ip_Map_Entry *tpal_ip_addr_to_name(IpT_Address addr) {
    // The dotted text only describes the lookup; matching compares the numeric address through
    // ip_match. The temporary string lives until the call has returned.
    return static_cast<TpalT_Ip_Map_Entry *>(
        tpal_name_map_to_name(&ip_map, ip_address_dotted(addr).c_str(), ip_match, &addr));
}

void tpal_ip_addr_map_print(void) { tpal_name_map_print(&ip_map); }

void tpal_ip_error(const char *msg) {
    prim_sim_end("Error in TPAL<->IP address mapping code (tpal_ip):", msg, NULL, NULL);
}

int tpal_ip_node_addrs_register(Objid node, const char *tpal_addr, TpalT_Ip_Map_Entry **loc_entry, int *addr_found) {
    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, node, "protocol", NmuPrC_String,
                            "ip", (const char *)NULL);
    const int n = prim_prg_list_size(found);
    // Read out before the list is destroyed, as the record is still needed for the module lookup
    // below. With several IP processes the first one found is used.
    NmuPrT_Process_Record *first = n > 0 ? static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0)) : NULL;
    prim_prg_list_destroy(found);
    if (n == 0) {
        tpal_no_ip_log_write();
        return TpalC_Node_Addrs_No_Ip;
    }
    if (n > 1) tpal_multi_ip_log_write();
    Objid ip = PRIMC_OBJID_INVALID;
    if (!nmu_pr_attr_get(first, "module objid", NmuPrC_Objid, &ip) || ip == PRIMC_OBJID_INVALID)
        return TpalC_Node_Addrs_No_Module;
    Objid compound = PRIMC_OBJID_INVALID;
    // Stays 0 when the attribute cannot be read or names no object, so those cases end as No_Rows
    // just like an empty table.
    int rows = 0;
    if (prim_ima_obj_attr_get(ip, "ip addr info", &compound) && compound != PRIMC_OBJID_INVALID)
        rows = prim_topo_child_count(compound, PRIMC_OBJTYPE_COMPOUND_ROW);
    if (rows <= 0) {
        tpal_no_ip_addr_log_write();
        return TpalC_Node_Addrs_No_Rows;
    }
    ip_address_pkg_init();
    for (int i = 0; i < rows; ++i) {
        const Objid row = prim_topo_child(compound, PRIMC_OBJTYPE_COMPOUND_ROW, i);
        char addr_text[64], mask_text[64];
        // An unreadable row ends the whole scan, yet the rows registered before it stay in the
        // map.
        if (!prim_ima_obj_attr_text_get(row, "address", addr_text, sizeof addr_text) ||
            !prim_ima_obj_attr_text_get(row, "subnet mask", mask_text, sizeof mask_text))
            return TpalC_Node_Addrs_Bad_Row;
        const IpT_Address addr = ip_address_create(addr_text);
        if (addr == IpI_Default_Addr) continue;
        *addr_found = 1;
        *loc_entry = tpal_ip_addr_register(tpal_addr, addr, ip_address_create(mask_text));
    }
    // *addr_found is set above but not cleared anywhere here, so the caller must pass it in as 0.
    // The status is Done even when no address was usable.
    if (!*addr_found) tpal_no_ip_addr_log_write();
    return TpalC_Node_Addrs_Done;
}

void tpal_ip_intf_addrs_register(const TpalT_Intf_Base *base, Objid node, TpalT_Ip_Map_Entry **loc_entry,
                                 int *addr_found, const char *no_ip) {
    const TpalT_Intf_Desc *d = base->desc;
    switch (tpal_ip_node_addrs_register(node, base->tpal_addr, loc_entry, addr_found)) {
    case TpalC_Node_Addrs_No_Ip:
        tpal_intf_error(d, no_ip);
    case TpalC_Node_Addrs_No_Module:
        tpal_intf_error(d, "Unable to get Objid of ip module.");
    case TpalC_Node_Addrs_No_Rows:
        tpal_intf_error(d,
                        "Compound attribute 'ip addr info' of the IP module has 0 "
                        "count - unable to identify IP address.");
    case TpalC_Node_Addrs_Bad_Row:
        tpal_intf_error(d, "Unable to get IP address from object attributes.");
    default:
        return;
    }
}

void tpal_ip_intf_addresses_print(const TpalT_Ip_Map_Entry *loc_entry, const char *tpal_addr) {
    // Without an entry the caller's own name is printed, or an empty one if that is NULL too, and
    // the address shows as IpC_Address_Invalid.
    printf("TPAL address: (%s)\n", loc_entry != NULL ? loc_entry->tpal_addr : tpal_addr ? tpal_addr : "");
    printf("IP address: (%s)\n",
           ip_address_dotted(loc_entry != NULL ? loc_entry->ip_addr : IpC_Address_Invalid).c_str());
}

void tpal_ip_intf_map_print(bool blank_first) {
    // The full map needs both the debugger and an active "tpal_ip" trace; otherwise only a hint
    // with this process's id is printed.
    if (prim_sim_debug() && prim_prg_odb_ltrace_active("tpal_ip")) {
        if (blank_first) printf("\n");
        tpal_ip_addr_map_print();
    } else {
        printf("Use \"proldiag %d tpal_ip\" to view TPAL<->IP address map.\n", prim_pro_id(prim_pro_self()));
    }
}
