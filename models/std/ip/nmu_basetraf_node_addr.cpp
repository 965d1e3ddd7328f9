/*
 * nmu_basetraf_node_addr.cpp: the base-traffic package's one reader of IP's
 * own records (nmu_basetraf.h): a node's first interface address, from the
 * interface table its "ip" registry record publishes as "address". It sits
 * with IP because it reads IP's interface records; the rest of the package
 * is a utility below IP.
 */
#include "nmu_basetraf.h"

#include "ip_rte_v4.h"
#include "nmu_pr.h"

int nmu_basetraf_node_addr_get(Objid node, int skip, IpT_Address *address) {
    if (address) *address = 0;
    if (skip) return 0;
    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, node, "protocol", NmuPrC_String,
                            "ip", (const char *)NULL);
    int result = 0;
    if (prim_prg_list_size(found) > 0) {
        NmuPrT_Process_Record *record = (NmuPrT_Process_Record *)prim_prg_list_access(found, 0);
        void *interfaces_var = NULL;
        nmu_pr_attr_get(record, "address", NmuPrC_Pointer, &interfaces_var);
        PrgT_List *interfaces = interfaces_var != NULL ? *(PrgT_List **)interfaces_var : NULL;
        const IpT_Interface_Info *first = interfaces != NULL && prim_prg_list_size(interfaces) > 0
                                              ? (const IpT_Interface_Info *)prim_prg_list_access(interfaces, 0)
                                              : NULL;
        if (first != NULL && first->addr_range != NULL) {
            if (address) *address = first->addr_range->address;
            result = -1;
        }
    }
    prim_prg_list_destroy(found);
    return result;
}
