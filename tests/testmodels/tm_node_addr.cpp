// tm_node_addr.cpp: the first interface address of a node (tm_node_addr.h).
#include "tm_node_addr.h"

#include "ip_rte_v4.h"
#include "nmu_pr.h"

IpT_Address tm_node_first_ip_address(const char *node_name) {
    const Objid node = prim_id_from_name(PRIMC_OBJID_TOP, PRIMC_OBJTYPE_NODE, node_name);
    PrgT_List *records = prim_prg_list_create();
    // The attribute list is variadic, so the closing NULL needs its cast to be passed as a
    // pointer.
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, records, "node objid", NmuPrC_Objid, node, "protocol", NmuPrC_String,
                            "ip", (const char *)NULL);
    IpT_Address addr = IpC_Address_Invalid;
    void *info = NULL;
    // The order of these tests matters: the size check guards the access to entry 0, and info is
    // dereferenced only once it is known to be set. With zero or two matches, addr keeps
    // IpC_Address_Invalid.
    if (prim_prg_list_size(records) == 1 &&
        nmu_pr_attr_get((NmuPrT_Process_Record *)prim_prg_list_access(records, 0), "interface information",
                        NmuPrC_Pointer, &info) == -1 &&
        info != NULL) {
        PrgT_List *table = static_cast<IpT_Info *>(info)->interface_table;
        if (table != NULL && prim_prg_list_size(table) > 0)
            addr = static_cast<IpT_Interface_Info *>(prim_prg_list_access(table, 0))->addr_range->address;
    }
    // Frees the list alone; the records in it stay the registry's.
    prim_prg_list_destroy(records);
    return addr;
}
