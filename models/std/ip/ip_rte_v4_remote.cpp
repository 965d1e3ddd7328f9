/*
 * ip_rte_v4_remote.cpp: the remote requests that other modules of the node
 * send the IP routing process with an "ip_rte_req_v4" ICI (state
 * MCAST_RSVP).
 *
 * "type" 0 is an application's multicast membership request: a host joins
 * or leaves the group on a multicast-enabled interface and tells its IGMP
 * host process through the shared IpT_Ptc_Mem; routers and the custom
 * multicast routing refuse it with a protocol warning. IP owns the ICI of a
 * membership request and destroys it.
 *
 * Any other "type" is a traffic-control request of RSVP: IP passes the
 * request to the output queue of the interface at the request's list
 * position through the shared output-queue memory and invokes that queue,
 * which serves it and writes its result into the request before the
 * sender's forced interrupt returns. The ICI stays the sender's.
 *
 * A remote interrupt without an ICI carries no request and is ignored.
 */
#include <cstdio>

#include "ip_notif_log_support.h"
#include "ip_rte_v4_main.h"

namespace {

void ip_rte_membership_request_serve(IpT_Rte_V4_Sv *sv, Ici *ici) {
    if (sv->mcast_rte_protocol != 0) {
        ipnl_protwarn_mcast_custom_invalid_application_req();
        return;
    }
    IpT_Ptc_Mem *ptc = sv->ip_ptc_mem_ptr;
    prim_ici_attr_get(ici, IpC_Rte_Req_Mcast_Major_Port, &ptc->major_port);
    prim_ici_attr_get(ici, IpC_Rte_Req_Mcast_Group_Address, &ptc->mcast_addr);
    prim_ici_attr_get(ici, IpC_Rte_Req_Mcast_Type, &ptc->req_code);
    if (sv->multicast_router == 1) {
        char group[IpC_Address_Text_Size];
        ip_address_print(NMU_TEXT_BUF(group), ptc->mcast_addr);
        ipnl_protwarn_mcast_rte_cannot_join_leave_grp(group, ptc->major_port);
        return;
    }
    if (ptc->req_code != IpC_Ptc_Req_Join && ptc->req_code != IpC_Ptc_Req_Leave) {
        ipnl_protwarn_mcast_invalid_application_req();
        return;
    }
    if (!ip_rte_intf_mcast_enabled(sv, ptc->major_port)) {
        ipnl_protwarn_mcast_invalid_intf(ptc->major_port);
        return;
    }
    if (ptc->req_code == IpC_Ptc_Req_Join)
        Ip_Address_Multicast_Register(ptc->mcast_addr, ptc->major_port, sv->own_node_objid);
    else
        Ip_Address_Multicast_Deregister(ptc->mcast_addr, ptc->major_port, sv->own_node_objid);
    prim_pro_invoke(sv->igmp_host_process_handle, NULL);
}

/* The request must name an interface that has an output queue; anything
 * else would invoke no process at all, so the run ends naming it. */
void ip_rte_tc_request_serve(IpT_Rte_V4_Sv *sv, Ici *ici) {
    RsvpT_Tc_Request *request = NULL;
    prim_ici_attr_get(ici, "RSVP Traffic Control Request", &request);
    if (request == NULL)
        ip_rte_error("A traffic-control request arrived without its \"RSVP Traffic Control Request\".");
    const int n = prim_prg_list_size(sv->interface_table_ptr);
    const IpT_Interface_Info *intf =
        request->intf_index >= 0 && request->intf_index < n ? ip_rte_intf_at(sv, request->intf_index) : NULL;
    if (intf == NULL || intf->queuing_scheme == IpC_Intf_Queuing_None ||
        !prim_pro_valid(intf->output_iface_prohandle)) {
        char text[160];
        if (intf == NULL)
            std::snprintf(text, sizeof text,
                          "A traffic-control request names interface position %d, but the node has %d interfaces.",
                          request->intf_index, n);
        else
            std::snprintf(text, sizeof text,
                          "A traffic-control request names interface position %d, which has no output queue.",
                          request->intf_index);
        ip_rte_error(text);
    }
    sv->shared_mem_ptr->pending_tc_request = request;
    prim_pro_invoke(ip_rtab_phandle_from_intf_get(sv, request), NULL);
}

}  // namespace

void ip_rte_remote_request_serve(IpT_Rte_V4_Sv *sv) {
    /* A remote interrupt without an ICI asks for nothing. */
    Ici *ici = prim_intrpt_ici();
    if (ici == NULL) return;
    int type = -1;
    prim_ici_attr_get(ici, "type", &type);
    if (type != 0) {
        ip_rte_tc_request_serve(sv, ici);
        return;
    }
    ip_rte_membership_request_serve(sv, ici);
    prim_ici_destroy(ici);
}
