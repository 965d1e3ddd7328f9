// pim_sm_test_support.h: the router interfaces and unicast routes that the
// tests of the PIM-SM process and its function block give a router in
// place of IP's.
#pragma once

#include <vector>

#include "ip_cmn_rte_table.h"
#include "ip_rte_v4.h"
#include "model_test_support.h"

namespace pimt {

// A new interface list: interface k is 10.0.k.1/24, multicast unless
// listed in plain.
inline PrgT_List *interfaces_create(int n, const std::vector<int> &plain = {}) {
    PrgT_List *list = prim_prg_list_create();
    for (int k = 0; k < n; k++) {
        auto *i = static_cast<IpT_Interface_Info *>(prim_prg_mem_alloc(sizeof(IpT_Interface_Info)));
        i->index = k;
        i->addr_range = static_cast<IpT_Address_Range *>(prim_prg_mem_alloc(sizeof(IpT_Address_Range)));
        i->addr_range->address = mt::addr(10, 0, k, 1);
        i->addr_range->subnet_mask = mt::addr(255, 255, 255, 0);
        i->multicast = 1;
        for (int p : plain) i->multicast = p == k ? 0 : i->multicast;
        prim_prg_list_insert(list, i, PRGC_LISTPOS_TAIL);
    }
    return list;
}

// Frees the interface list and the route table, if any, and clears both.
inline void interfaces_and_routes_destroy(PrgT_List *&intfs, IpT_Cmn_Rte_Table *&routes) {
    while (intfs && prim_prg_list_size(intfs) > 0) {
        auto *i = static_cast<IpT_Interface_Info *>(prim_prg_list_remove(intfs, PRGC_LISTPOS_HEAD));
        prim_prg_mem_free(i->addr_range);
        prim_prg_mem_free(i);
    }
    if (intfs) prim_prg_list_destroy(intfs);
    intfs = NULL;
    if (routes) ip_cmn_rte_table_destroy(routes);
    routes = NULL;
}

}  // namespace pimt
