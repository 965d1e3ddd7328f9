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

PrgT_List *TpalI_Ip_Map = NULL;
int TpalI_Ip_Map_Init = 0;

namespace {

#define TpalC_Ip_Name_Size 512

bool tpal_ip_trace(void) {
    return prim_sim_debug() && (prim_prg_odb_ltrace_active("tpal") || prim_prg_odb_ltrace_active("tpal_ip"));
}

TpalT_Ip_Map_Entry *tpal_ip_entry_new(const char *tpal_addr, const char *hier_name, IpT_Address addr,
                                      IpT_Address mask) {
    TpalT_Ip_Map_Entry *e = static_cast<TpalT_Ip_Map_Entry *>(prim_prg_mem_alloc(sizeof(TpalT_Ip_Map_Entry)));
    if (e == NULL) tpal_ip_error("Unable to allocate address map entry.");
    e->tpal_addr = tpal_addr;
    e->ip_addr = addr;
    e->subnet_mask = mask;
    e->hier_name = static_cast<char *>(prim_prg_mem_copy_create(hier_name, strlen(hier_name) + 1));
    if (e->hier_name == NULL) {
        prim_prg_mem_free(e);
        tpal_ip_error("Unable to allocate hierarchical network name.");
    }
    return e;
}

/* The node's hierarchical network name (tpal_net_hier_name_get). */
std::string tpal_ip_hier_name(Objid module) {
    std::string hier;
    if (!tpal_net_hier_name_get(module, &hier)) tpal_ip_error("Unable to get name attribute from subnet object.");
    return hier;
}

TpalT_Ip_Map_Entry *tpal_ip_entry(int i) {
    return static_cast<TpalT_Ip_Map_Entry *>(prim_prg_list_access(TpalI_Ip_Map, i));
}

int tpal_ip_map_size(void) { return TpalI_Ip_Map != NULL ? prim_prg_list_size(TpalI_Ip_Map) : 0; }

/* Whether text is "<TPAL address>.<hierarchical name>". */
bool tpal_ip_qualified_equal(const TpalT_Ip_Map_Entry *e, const char *text) {
    const size_t n = strlen(e->tpal_addr);
    return strncmp(text, e->tpal_addr, n) == 0 && text[n] == '.' && strcmp(text + n + 1, e->hier_name) == 0;
}

void tpal_ip_trace_line(bool major, const char *format, const char *value) {
    char line[TpalC_Ip_Name_Size + 128];
    snprintf(line, sizeof line, format, value);
    if (major)
        prim_prg_odb_print_major(line, (const char *)NULL);
    else
        prim_prg_odb_print_minor(line, (const char *)NULL);
}

void tpal_ip_map_release(void) {
    if (TpalI_Ip_Map != NULL) {
        while (prim_prg_list_size(TpalI_Ip_Map) > 0) {
            TpalT_Ip_Map_Entry *e =
                static_cast<TpalT_Ip_Map_Entry *>(prim_prg_list_remove(TpalI_Ip_Map, PRGC_LISTPOS_HEAD));
            prim_prg_mem_free(e->hier_name);
            prim_prg_mem_free(e);
        }
        prim_prg_list_destroy(TpalI_Ip_Map);
    }
    TpalI_Ip_Map = NULL;
    TpalI_Ip_Map_Init = 0;
}
SIM_LIBRARY_RESET(tpal_ip_map_release);

}  // namespace

TpalT_Ip_Map_Entry *tpal_ip_addr_register(const char *tpal_addr, IpT_Address ip_addr, IpT_Address subnet_mask) {
    if (!TpalI_Ip_Map_Init) {
        ip_address_pkg_init();
        TpalI_Ip_Map = prim_prg_list_create();
        TpalI_Ip_Map_Init = 1;
        prim_prg_list_insert(TpalI_Ip_Map, tpal_ip_entry_new(TpalC_Host_Unspec, "", IpI_Default_Addr, IpI_Default_Addr),
                             PRGC_LISTPOS_TAIL);
    }
    if (tpal_ip_trace()) {
        char line[TpalC_Ip_Name_Size + 64];
        snprintf(line, sizeof line, "        %12s <-> %-12s   %-12s", tpal_addr ? tpal_addr : "",
                 ip_address_dotted(ip_addr).c_str(), ip_address_dotted(subnet_mask).c_str());
        prim_prg_odb_print_minor("Adding: TPAL Address <-> IP Address     Subnet Mask Address",
                                 "        ------------     ----------     -------------------", line,
                                 (const char *)NULL);
    }
    TpalT_Ip_Map_Entry *e =
        tpal_ip_entry_new(tpal_addr, tpal_ip_hier_name(prim_id_self()).c_str(), ip_addr, subnet_mask);
    prim_prg_list_insert(TpalI_Ip_Map, e, PRGC_LISTPOS_TAIL);
    return e;
}

TpalT_Ip_Map_Entry *tpal_ip_addr_from_name(IpT_Address local_net, const char *tpal_addr) {
    const bool trace = tpal_ip_trace();
    if (trace) tpal_ip_trace_line(true, "Looking up IP address for TPAL address (%s)", tpal_addr ? tpal_addr : "");
    const int n = tpal_addr != NULL ? tpal_ip_map_size() : 0;
    TpalT_Ip_Map_Entry *found = NULL;
    for (int i = 0; i < n && found == NULL; ++i) {
        TpalT_Ip_Map_Entry *e = tpal_ip_entry(i);
        if ((e->ip_addr & e->subnet_mask) == local_net && strcmp(e->tpal_addr, tpal_addr) == 0) found = e;
    }
    if (found != NULL) {
        if (trace) tpal_ip_trace_line(false, "local host IP address: (%s)", ip_address_dotted(found->ip_addr).c_str());
        return found;
    }
    for (int i = 0; i < n && found == NULL; ++i)
        if (strcmp(tpal_ip_entry(i)->tpal_addr, tpal_addr) == 0) found = tpal_ip_entry(i);
    for (int i = 0; i < n && found == NULL; ++i)
        if (tpal_ip_qualified_equal(tpal_ip_entry(i), tpal_addr)) found = tpal_ip_entry(i);
    if (trace && found != NULL)
        tpal_ip_trace_line(false, "IP address: (%s)", ip_address_dotted(found->ip_addr).c_str());
    else if (trace)
        prim_prg_odb_print_minor("Unable to find map entry.", (const char *)NULL);
    return found;
}

TpalT_Ip_Map_Entry *tpal_ip_addr_to_name(IpT_Address addr) {
    const bool trace = tpal_ip_trace();
    if (trace)
        tpal_ip_trace_line(true, "Looking up TPAL address for IP address (%s)\n", ip_address_dotted(addr).c_str());
    const int n = tpal_ip_map_size();
    for (int i = 0; i < n; ++i) {
        TpalT_Ip_Map_Entry *e = tpal_ip_entry(i);
        if (e->ip_addr != addr) continue;
        if (trace) tpal_ip_trace_line(false, "TPAL address: %s", e->tpal_addr);
        return e;
    }
    if (trace) prim_prg_odb_print_minor("Unable to find map entry.", (const char *)NULL);
    return NULL;
}

void tpal_ip_addr_map_print(void) {
    printf("TPAL to IP address map:\n");
    const int n = tpal_ip_map_size();
    for (int i = 0; i < n; ++i) {
        const TpalT_Ip_Map_Entry *e = tpal_ip_entry(i);
        if (e == NULL) {
            printf("*** NIL map entry ***\n");
            continue;
        }
        printf("TPAL \"%s%s\" corresponds to IP Address (%s) and Subnet_Mask (%s)\n", e->tpal_addr, e->hier_name,
               ip_address_dotted(e->ip_addr).c_str(), ip_address_dotted(e->subnet_mask).c_str());
    }
}

void tpal_ip_error(const char *msg) {
    prim_sim_end("Error in TPAL<->IP address mapping code (tpal_ip):", msg, NULL, NULL);
}

int tpal_ip_node_addrs_register(Objid node, const char *tpal_addr, TpalT_Ip_Map_Entry **loc_entry, int *addr_found) {
    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, node, "protocol", NmuPrC_String,
                            "ip", (const char *)NULL);
    const int n = prim_prg_list_size(found);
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
        if (!prim_ima_obj_attr_text_get(row, "address", addr_text, sizeof addr_text) ||
            !prim_ima_obj_attr_text_get(row, "subnet mask", mask_text, sizeof mask_text))
            return TpalC_Node_Addrs_Bad_Row;
        const IpT_Address addr = ip_address_create(addr_text);
        if (addr == IpI_Default_Addr) continue;
        *addr_found = 1;
        *loc_entry = tpal_ip_addr_register(tpal_addr, addr, ip_address_create(mask_text));
    }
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
    printf("TPAL address: (%s)\n", loc_entry != NULL ? loc_entry->tpal_addr : tpal_addr ? tpal_addr : "");
    printf("IP address: (%s)\n",
           ip_address_dotted(loc_entry != NULL ? loc_entry->ip_addr : IpC_Address_Invalid).c_str());
}

void tpal_ip_intf_map_print(bool blank_first) {
    if (prim_sim_debug() && prim_prg_odb_ltrace_active("tpal_ip")) {
        if (blank_first) printf("\n");
        tpal_ip_addr_map_print();
    } else {
        printf("Use \"proldiag %d tpal_ip\" to view TPAL<->IP address map.\n", prim_pro_id(prim_pro_self()));
    }
}
