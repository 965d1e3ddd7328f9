// tm_gna_mcast.cpp: the membership-registration stand-in (tm_gna_mcast.h).
#include "tm_gna_mcast.h"

#include "ip_rte_v4.h"
#include "nmu_pr.h"

namespace {

// Schedules the membership request of mcast_type (0 join, 1 leave) at the
// node's IP module.
void gna_multicast_request_schedule(Objid node_objid, IpT_Address group, double time, int mcast_type) {
    PrgT_List *records = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, records, "node objid", NmuPrC_Objid, node_objid, "protocol",
                            NmuPrC_String, "ip", (const char *)NULL);
    const int found = prim_prg_list_size(records);
    // Stays invalid unless exactly one record supplies a module, so the single test further down
    // covers a node with no record as well as a failed read.
    Objid ip_module = PRIMC_OBJID_INVALID;
    if (found == 1)
        nmu_pr_attr_get((NmuPrT_Process_Record *)prim_prg_list_access(records, 0), "module objid", NmuPrC_Objid,
                        &ip_module);
    prim_prg_list_destroy(records);
    // Must come before the quiet return below: with two records the module is still invalid, and
    // the ambiguity would otherwise pass for a node without IP.
    if (found > 1) prim_sim_end("Error: Several ip processes found in the local node.", NULL, NULL, NULL);
    if (ip_module == PRIMC_OBJID_INVALID) return;
    Ici *ici = prim_ici_create(IpC_Rte_Req_Ici_Format);
    prim_ici_attr_set(ici, IpC_Rte_Req_Mcast_Major_Port, 0);
    prim_ici_attr_set(ici, IpC_Rte_Req_Mcast_Minor_Port, 0);
    prim_ici_attr_set(ici, IpC_Rte_Req_Mcast_Group_Address, group);
    prim_ici_attr_set(ici, IpC_Rte_Req_Type, IpC_Rte_Req_Type_Membership);
    if (mcast_type != IpC_Rte_Req_Mcast_Join) prim_ici_attr_set(ici, IpC_Rte_Req_Mcast_Type, mcast_type);
    // The interrupt carries whichever ICI is installed when it is scheduled, so the install comes
    // first; putting the previous one back keeps this request off the caller's later interrupts.
    Ici *previous = prim_ici_install(ici);
    prim_intrpt_schedule_remote(time, 0, ip_module);
    prim_ici_install(previous);
}

}  // namespace

// The lookup runs at the call, not at join_time, so IP must already be registered by then or no
// join is scheduled.
void gna_multicast_addresses_register(Objid node_objid, IpT_Address group, double join_time) {
    gna_multicast_request_schedule(node_objid, group, join_time, 0);
}

// Nothing here checks for an earlier join; each call schedules its own request.
void gna_multicast_addresses_deregister(Objid node_objid, IpT_Address group, double leave_time) {
    gna_multicast_request_schedule(node_objid, group, leave_time, 1);
}
