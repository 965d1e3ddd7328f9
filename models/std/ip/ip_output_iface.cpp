/*
 * ip_output_iface.cpp: stand-in for an interface's output queue, as a
 * pass-through.
 *
 * IP creates one per interface with a queuing scheme, all sharing the
 * node's IpT_Output_Iface_Shared_Mem. At its first invocation the stand-in
 * takes its interface from the shared block's position word and creates
 * its own "ip_arp_req_v4" ICI. Each later invocation with a datagram as
 * argument memory writes IP's sent statistics through the shared handle
 * pointers (impulses: 1.0 then 0.0, and the multicast or broadcast count by
 * "pkt_txtype"), reads and destroys the datagram's attached ICI, copies
 * "connection_class", "next_addr" and "minor_port" into its own ICI and
 * sends the datagram forced on the interface's output stream. An
 * invocation without a datagram serves a pending traffic-control request:
 * it takes it, clears the word and writes -1 (served) as its result.
 * Nothing is queued. The issue that builds the real queue replaces this
 * file.
 */
#include "ip_rte_v4.h"
#include "ip_stand_in.h"

namespace {

struct IpT_Output_Iface_Stand_In_Sv {
    int fsm_position;
    int iface_pos;
    int output_stream;
    Ici *arp_ici; /* owned */
    int sent;
};

using Sv = IpT_Output_Iface_Stand_In_Sv;
using Tv = SimT_Fsm_No_Temps;

void impulse(Stathandle *h) {
    if (h == NULL) return;
    prim_stat_write(*h, 1.0);
    prim_stat_write(*h, 0.0);
}

void setup_enter(Sv *sv, Tv *) {
    IpT_Output_Iface_Shared_Mem *shared = (IpT_Output_Iface_Shared_Mem *)prim_pro_parmem_access();
    sv->iface_pos = shared->iface_pos;
    const IpT_Interface_Info *e = (const IpT_Interface_Info *)prim_prg_list_access(shared->iface_table, sv->iface_pos);
    sv->output_stream = e != NULL ? e->output_stream : -1;
    sv->arp_ici = prim_ici_create("ip_arp_req_v4");
    ip_stand_in_event_write("ip_output_iface", "setup", sv->iface_pos);
}

void datagram_send(Sv *sv, IpT_Output_Iface_Shared_Mem *shared, Packet *pk) {
    int txtype = 1, connection_class = 0, next_addr = (int)IpC_Address_Invalid, minor_port = 0;
    Ici *ici = prim_pk_ici_get(pk);
    if (ici != NULL) {
        prim_ici_attr_get(ici, "pkt_txtype", &txtype);
        prim_ici_attr_get(ici, "connection_class", &connection_class);
        prim_ici_attr_get(ici, "next_addr", &next_addr);
        prim_ici_attr_get(ici, "minor_port", &minor_port);
        prim_pk_ici_set(pk, NULL);
        prim_ici_destroy(ici);
    }
    impulse(shared->locl_pkts_sent_hndl_ptr);
    if (txtype == 2) impulse(shared->locl_mcasts_sent_hndl_ptr);
    if (txtype == 3) impulse(shared->locl_bcasts_sent_hndl_ptr);
    if (sv->arp_ici == NULL || !prim_ici_attr_set(sv->arp_ici, "connection_class", connection_class) ||
        !prim_ici_attr_set(sv->arp_ici, "next_addr", next_addr) ||
        !prim_ici_attr_set(sv->arp_ici, "minor_port", minor_port))
        prim_sim_end("Error in the output queue (ip_output_iface):", "Unable to set an ICI for ARP", NULL, NULL);
    sv->sent++;
    ip_stand_in_event_write("ip_output_iface", "dgram", sv->iface_pos);
    Ici *previous = prim_ici_install(sv->arp_ici);
    prim_pk_send_forced(pk, sv->output_stream);
    prim_ici_install(previous);
}

void wait_exit(Sv *sv, Tv *) {
    IpT_Output_Iface_Shared_Mem *shared = (IpT_Output_Iface_Shared_Mem *)prim_pro_parmem_access();
    Packet *pk = (Packet *)prim_pro_argmem_access();
    if (pk != NULL) {
        datagram_send(sv, shared, pk);
        return;
    }
    RsvpT_Tc_Request *request = shared->pending_tc_request;
    if (request == NULL) return;
    shared->pending_tc_request = NULL;
    request->result = -1;
    ip_stand_in_event_write("ip_output_iface", "request", request->request_type);
}

void release(Sv *sv) {
    if (sv->arp_ici != NULL) prim_ici_destroy(sv->arp_ici);
    sv->arp_ici = NULL;
}

using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_wait[] = {{nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {{"init", 1, setup_enter, nullptr, to_wait},
                                             {"wait", 0, nullptr, wait_exit, to_wait}};
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(Sv, iface_pos), SIM_FSM_SVAR(Sv, output_stream),
                                   SIM_FSM_SVAR(Sv, sent)};
constexpr SimT_Fsm_Model<Sv, Tv> model = {
    .states = states, .initial_state = 0, .terminate = release, .release = release, .svars = svars};

}  // namespace

SIM_FSM_MODEL_EXPORT(ip_output_iface, model)
