/*
 * ip_rtab.cpp: the IP address and network tables (ip_rtab_*,
 * ip_address_to_nodeid, ip_address_to_hname, ip_address_to_nodename).
 *
 * The lookups run for every forwarded or broadcast datagram and every ARP
 * resolution, so the table handles are fetched once and the index comes
 * from the address table's sorted search; node names are cached by dotted
 * address.
 *
 * Per-simulation state: the two table handles with their once-flags, the
 * node-id conversion's own "ip_table" handle and the name cache; the
 * library reset restores them before every run.
 */
#include "ip_rtab.h"

#include <cstdio>
#include <cstring>

#include "nato.h"
#include "nmu_tan.h"
#include "sim_library.h"

namespace {

const char *const ip_table_name = "ip_table";
const char *const ip_networks_table_name = "ip_networks_table";

NatoT_Table *ip_table_handle = NULL;
int ip_table_handle_fetched = 0;
NatoT_Table *ip_networks_table_handle = NULL;
int ip_networks_table_handle_fetched = 0;

/* The node-id conversion fetches "ip_table" on every call until it gets
 * one. */
NatoT_Table *ip_nodeid_table_handle = NULL;

/* Dotted address -> heap copy of the owning node's name. */
PrgT_String_Hash_Table *ip_nodename_cache = NULL;

void ip_rtab_reset(void) {
    ip_table_handle = NULL;
    ip_table_handle_fetched = 0;
    ip_networks_table_handle = NULL;
    ip_networks_table_handle_fetched = 0;
    ip_nodeid_table_handle = NULL;
    if (ip_nodename_cache != NULL) prg_string_hash_table_destroy(ip_nodename_cache, prim_prg_mem_free);
    ip_nodename_cache = NULL;
}
SIM_LIBRARY_RESET(ip_rtab_reset);

NatoT_Table *ip_table_get(void) {
    if (!ip_table_handle_fetched) {
        ip_table_handle_fetched = 1;
        ip_table_handle = nato_table_handle_get(ip_table_name);
    }
    return ip_table_handle;
}

NatoT_Table *ip_networks_table_get(void) {
    if (!ip_networks_table_handle_fetched) {
        ip_networks_table_handle_fetched = 1;
        ip_networks_table_handle = nato_table_handle_get(ip_networks_table_name);
    }
    return ip_networks_table_handle;
}

/* Ends the simulation for an operation that found no "ip_table". */
[[noreturn]] void ip_table_invalid(const char *function) {
    char line[128];
    std::snprintf(line, sizeof line, "Error at function %s: global ip_table_handle is invalid", function);
    prim_sim_end(line, "", "", "");
}

void ip_unregistered_message(const char *function, IpT_Address addr, const char *table_text) {
    char dotted[IpC_Address_Text_Size];
    ip_address_print(NMU_TEXT_BUF(dotted), addr);
    char line[128];
    std::snprintf(line, sizeof line, "In function %s; IP address (%s)", function, dotted);
    prim_sim_message(line, table_text);
}

}  // namespace

int ip_rtab_addr_convert(IpT_Address addr) {
    NatoT_Table *table = ip_table_get();
    if (table == NULL) ip_table_invalid("ip_rtab_addr_convert");
    int index = nato_table_address_to_index(table, (int)addr, 0);
    if (index == -1)
        ip_unregistered_message("ip_rtab_addr_convert", addr, "has not been registered in the global IP table");
    return index;
}

int ip_rtab_addr_exists(IpT_Address addr) {
    NatoT_Table *table = ip_table_get();
    if (table == NULL) ip_table_invalid("ip_rtab_addr_exists");
    /* The entry search works on a table still being filled and does not
     * complete it. */
    return nato_table_one_component_address_entry_exists(table, (int)addr) ? 1 : 0;
}

int ip_rtab_num_addrs_registered(void) {
    NatoT_Table *table = ip_table_get();
    if (table == NULL)
        prim_sim_end("Error at function ip_rtab_num_addrs_registered: global ip_table_handle", "is invalid", NULL,
                     NULL);
    return nato_table_size(table);
}

int ip_rtab_num_networks_registered(void) {
    NatoT_Table *table = ip_networks_table_get();
    if (table == NULL)
        prim_sim_end("Error at function ip_rtab_num_networks_registered:", "global ip_networks_table_handle is invalid",
                     NULL, NULL);
    return nato_table_size(table);
}

int ip_rtab_network_convert(IpT_Address network) {
    NatoT_Table *table = ip_networks_table_get();
    if (table == NULL)
        prim_sim_end("Error at function ip_rtab_networks_convert:", "global ip_networks_table_handle is invalid", NULL,
                     NULL);
    int index = nato_table_address_to_index(table, (int)network, 0);
    if (index == -1)
        ip_unregistered_message("ip_rtab_networks_convert", network,
                                "has not been registered in the global IP networks table");
    return index;
}

Objid ip_address_to_nodeid(IpT_Address addr) {
    if (ip_nodeid_table_handle == NULL) ip_nodeid_table_handle = nato_table_handle_get(ip_table_name);
    int index = ip_rtab_addr_convert(addr);
    if (index == -1 || ip_nodeid_table_handle == NULL) return IpC_Rtab_No_Node;
    return nato_table_address_node_objid_get(ip_nodeid_table_handle, index);
}

void ip_address_to_hname(IpT_Address addr, NmuT_Text_Buf buf) {
    Objid node = ip_address_to_nodeid(addr);
    if (node == IpC_Rtab_No_Node) {
        nmu_text_copy(buf, IpC_Rtab_Invalid_Addr_Name);
        return;
    }
    nmu_tan_hname_get(node, buf);
}

void ip_address_to_nodename(IpT_Address addr, NmuT_Text_Buf buf) {
    char dotted[IpC_Address_Text_Size];
    ip_address_print(NMU_TEXT_BUF(dotted), addr);
    if (ip_nodename_cache == NULL) ip_nodename_cache = prg_string_hash_table_create(50, 50);
    const char *cached = (const char *)prg_string_hash_table_item_get(ip_nodename_cache, dotted);
    if (cached == NULL) {
        /* An unregistered address has no node: the attribute read of the
         * marker fails and the empty name is cached like any other. */
        char name[PRIMC_TEXT_SIZE] = "";
        Objid node = ip_address_to_nodeid(addr);
        if (!prim_ima_obj_attr_get(node, "name", name)) name[0] = '\0';
        char *copy = (char *)prim_prg_mem_copy_create(name, std::strlen(name) + 1);
        prg_string_hash_table_item_insert(ip_nodename_cache, dotted, copy);
        cached = copy;
    }
    nmu_text_copy(buf, cached);
}
