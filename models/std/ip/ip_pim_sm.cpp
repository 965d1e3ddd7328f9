/*
 * ip_pim_sm.cpp: the PIM-SM process of a multicast router (ip_pim_sm.h).
 *
 * IP creates it as a child with its IpT_Ptc_Mem as parent memory. It owns
 * the multicast route table and the designated-router (DR) list for the
 * whole run and publishes both in its registry record.
 *
 * States: INIT (forced: start-up, one Hello per multicast interface, the
 * protocol number) -> IDLE (unforced; its exit decodes the event) -> one
 * forced state per event -> IDLE:
 *   0 HELLO_MSG   a Hello: DR election on the arrival interface;
 *   1 JOIN_PRUNE  a Join/Prune addressed to this router;
 *   2 REGISTER    a Register from a source's DR;
 *   3 DATA_PKT    a multicast data datagram to route;
 *   4 RTE_PLUS    an IGMP join notification of a router group process;
 *   5 RTE_MINUS   an IGMP leave notification;
 *   6 DATA_RATE   the data-rate timer (self interrupt, code 1);
 *  -1             anything else ends the run.
 *
 * Every datagram IP hands over is consumed in the state that serves it:
 * forwarded, wrapped in a Register or destroyed. The served packets stay
 * in the state block until then, so that a run ending inside a state still
 * frees them (release).
 */
#include "ip_pim_sm.h"

#include <algorithm>
#include <cstdio>

#include "ip_higher_layer_proto_reg.h"
#include "ip_igmp_support.h"
#include "nmu_data_def.h"
#include "nmu_pr.h"
#include "nmu_text.h"
#include "sim_fsm.h"

namespace {

using Sv = IpT_Pim_Sm_Sv;
using Rte = IpT_Pim_Sm_Rte_Entry;

/* Event codes of the IDLE state's exits. */
enum {
    // The transition functions compare these codes with Tv::event. They are not state numbers: a
    // Hello is event 0, while the HELLO_MSG state has number 4.
    IpC_Pim_Sm_Ev_Invalid = -1,
    IpC_Pim_Sm_Ev_Hello = 0,
    IpC_Pim_Sm_Ev_Join_Prune = 1,
    IpC_Pim_Sm_Ev_Register = 2,
    IpC_Pim_Sm_Ev_Data = 3,
    IpC_Pim_Sm_Ev_Igmp_Join = 4,
    IpC_Pim_Sm_Ev_Igmp_Leave = 5,
    IpC_Pim_Sm_Ev_Data_Rate = 6,
};

// Carries the decoded event from idle_exit to the transition conditions. It starts as invalid, so
// an event that was never decoded ends in invalid_event.
struct Tv {
    int event = IpC_Pim_Sm_Ev_Invalid;
};

// 103 is the IP protocol number assigned to PIM. init_enter registers it with IP, and
// ip_pim_sm_dgram_take uses it to tell PIM control messages from multicast data.
const int ip_pim_sm_protocol_number = 103;
const int ip_pim_sm_register_ttl = 32;

/* ---- the served packets ---- */

void ip_pim_sm_pk_release(Packet **pk) {
    // Clearing the pointer after the destroy lets the same block be released twice, as happens
    // when a state has freed its packets and the end of the run then calls ip_pim_sm_release.
    if (*pk != NULL) prim_pk_destroy(*pk);
    *pk = NULL;
}

/* Destroys the PIM packet and the datagram being served. */
void ip_pim_sm_served_pkts_destroy(Sv *sv) {
    // Both packets are destroyed separately, because ip_pim_sm_dgram_take has taken the PIM packet
    // out of its datagram.
    ip_pim_sm_pk_release(&sv->pimsm_pkptr);
    ip_pim_sm_pk_release(&sv->ip_dgram_pkptr);
    // The field pointer was obtained from inside the datagram and must not outlive it.
    sv->ip_dgram_fdptr = NULL;
}

/* Takes the served datagram out of the block (the caller consumes it). */
Packet *ip_pim_sm_served_dgram_take(Sv *sv) {
    // After this call the block no longer owns the datagram, so a later
    // ip_pim_sm_served_pkts_destroy does not free it a second time. Read the source and group
    // addresses before calling, since the field pointer is cleared too.
    Packet *pk = sv->ip_dgram_pkptr;
    sv->ip_dgram_pkptr = NULL;
    sv->ip_dgram_fdptr = NULL;
    return pk;
}

/* ---- lookups that end the run ---- */

/* The DR entry of the interface, or the run ends after the log entry. */
IpT_Pim_Sm_Dr_Entry *ip_pim_sm_dr_or_end(const Sv *sv, int intf) {
    // Callers use the result without a null check. That holds because a missing entry leads to
    // ip_pim_sm_error, which must not return: there is no return statement after it.
    IpT_Pim_Sm_Dr_Entry *dr = ip_pim_sm_dr_entry_get(sv->dr_lptr, intf);
    if (dr != NULL) return dr;
    ip_pim_sm_log_no_dr_info_found(intf);
    char line[96];
    std::snprintf(line, sizeof line, "No DR information is found for the interface, %d.", intf);
    ip_pim_sm_error(line);
}

// Writing 0.0 right after the value, at the same simulated time, makes a spike. Without it the
// statistic would hold the last packet's value until the next packet.
void ip_pim_sm_pulse(Stathandle stat, double value) {
    prim_stat_write(stat, value);
    prim_stat_write(stat, 0.0);
}

/* ---- start-up ---- */

void ip_pim_sm_ip_record_read(Sv *sv, Objid node) {
    // Finds the IP process of this node in the process registry and takes the unicast route table
    // and the interface table from its record. Exactly one match is required; with none or several
    // the pointers stay NULL and the run ends.
    PrgT_List *records = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, records, "protocol", NmuPrC_String, "ip", "node objid", NmuPrC_Objid,
                            node, (const char *)NULL);
    const int n = prim_prg_list_size(records);
    void *routes = NULL, *intf_table_var = NULL;
    if (n == 1) {
        auto *ip = static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(records, 0));
        nmu_pr_attr_get(ip, "ip route table", NmuPrC_Pointer, &routes);
        nmu_pr_attr_get(ip, "address", NmuPrC_Pointer, &intf_table_var);
    }
    // The list is freed before the count is tested, so the error path does not leave it behind.
    prim_prg_list_destroy(records);
    if (n != 1) ip_pim_sm_error("Found none or more than one IP module for this node.");
    sv->ucast_rte_table = static_cast<IpT_Cmn_Rte_Table *>(routes);
    // The "address" attribute holds the address of IP's list variable, not the list, hence the
    // extra dereference. The list pointer is read once here, so a later assignment to IP's
    // variable would not be noticed.
    sv->ip_intf_table_lptr = intf_table_var != NULL ? *static_cast<PrgT_List **>(intf_table_var) : NULL;
}

void ip_pim_sm_rp_table_read(Sv *sv) {
    sv->rp_info_table_lptr =
        static_cast<PrgT_List *>(nmu_data_def_entry_access("IP Multicast Information", "RP Information Table"));
    // Without RP information no (*, G) entry can be placed, so its absence ends the run, after a
    // log entry that tells the user what to configure.
    if (sv->rp_info_table_lptr != NULL) return;
    prim_prg_log_entry_write(ip_pim_sm_config_error_loghndl,
                             "ERROR(S):\n PIM-SM multicast routing protocol is being used\n in this network. But, no "
                             "Rendezvous Point (RP)\n information is provided.\n\nACTION(S):\n Terminating the "
                             "simulation.\n\nSUGGESTION(S):\n Specify the RP information by using IP Attribute\n "
                             "Config node model.\n\n");
    ip_pim_sm_error("No Rendevous Point information is provided.");
}

// Fills the state block in a fixed order. The route table, the RP table and the DR list must exist
// before the registry record is written, because the record publishes the pointers of two of them
// and the RP table is validated first.
void ip_pim_sm_sv_init(Sv *sv) {
    sv->mcast_rte_table_lptr = prim_prg_list_create();
    // The log handles come early because the RP checks further down write to the configuration
    // log.
    ip_pim_sm_sim_log_handles_init();

    sv->own_ph = prim_pro_self();
    sv->own_process_id = prim_pro_id(sv->own_ph);
    sv->parent_ph = prim_pro_parent(sv->own_ph);
    sv->ip_ptc_mem_ptr = static_cast<IpT_Ptc_Mem *>(prim_pro_parmem_access());

    sv->all_pim_rte_mcast_addr = ip_address_create("224.0.0.13");
    sv->data_rate_timer_flag = 0;

    const Objid module = prim_id_self();
    const Objid node = prim_topo_parent(module);
    // Both values are preset so that they are defined whatever the attribute reads do: more than
    // 10 packets per second from a source triggers the switch, checked every second.
    sv->source_threshold = 10.0;
    sv->interval = 1.0;
    prim_ima_obj_attr_get(module, "ip_pim_sm.Source Threshold", &sv->source_threshold);
    prim_ima_obj_attr_get(module, "ip_pim_sm.Interval", &sv->interval);
    /* The timer restarts itself every interval: a period that is not
     * positive would never let simulated time advance. */
    if (!(sv->interval > 0.0))
        ip_pim_sm_error("The attribute \"ip_pim_sm.Interval\" of the IP module must be greater than 0 seconds.");

    ip_pim_sm_ip_record_read(sv, node);
    ip_pim_sm_rp_table_read(sv);
    ip_pim_sm_rp_addr_validate(sv->rp_info_table_lptr, ip_pim_sm_config_error_loghndl);
    ip_pim_sm_drlist_create_initialize(sv);

    char process_name[PRIMC_NAME_SIZE] = "";
    prim_ima_obj_attr_get(module, "process model", process_name);
    NmuPrT_Process_Record *record = nmu_pr_process_register(node, module, sv->own_ph, process_name);
    nmu_pr_attr_set(record, "protocol", NmuPrC_String, "pim", "multicast route table", NmuPrC_Pointer,
                    (void *)sv->mcast_rte_table_lptr, "multicast dr list", NmuPrC_Pointer, (void *)sv->dr_lptr,
                    (const char *)NULL);
    sv->locl_num_pim_sm_sent_bps_hndl =
        prim_stat_reg("PIM-SM.PIM-SM Control Traffic Sent (bits/sec)", -1, PRIMC_STAT_LOCAL);
    sv->locl_num_pim_sm_sent_pps_hndl =
        prim_stat_reg("PIM-SM.PIM-SM Control Traffic Sent (packets/sec)", -1, PRIMC_STAT_LOCAL);
    sv->locl_num_pim_sm_recvd_bps_hndl =
        prim_stat_reg("PIM-SM.PIM-SM Control Traffic Received (bits/sec)", -1, PRIMC_STAT_LOCAL);
    sv->locl_num_pim_sm_recvd_pps_hndl =
        prim_stat_reg("PIM-SM.PIM-SM Control Traffic Received (packets/sec)", -1, PRIMC_STAT_LOCAL);
}

// The Hellos go out after ip_pim_sm_sv_init, which sets up the DR list, the interface table
// pointer and the statistic handles.
void init_enter(Sv *sv, Tv *) {
    ip_pim_sm_sv_init(sv);
    ip_pim_sm_send_hello_msg(sv);
    int protocol = ip_pim_sm_protocol_number;
    Ip_Higher_Layer_Protocol_Register("pim", &protocol);
}

/* ---- event decoding ---- */

int ip_pim_sm_igmp_notification_take(Sv *sv, IpT_Igmp_Rte_Pim_Sm_Arg_Mem *note) {
    // The request, group and interface are copied first because the notification is freed here, by
    // its receiver. The two RTE states then read the copies in the state block.
    const int request = note->request;
    sv->ip_grp_addr = note->grp_addr;
    sv->ip_intf_num = note->intf_index;
    ip_igmp_rte_pim_sm_arg_mem_dealloc(note);
    if (request == IpC_Igmp_Pim_Sm_Join) return IpC_Pim_Sm_Ev_Igmp_Join;
    if (request == IpC_Igmp_Pim_Sm_Leave) return IpC_Pim_Sm_Ev_Igmp_Leave;
    return IpC_Pim_Sm_Ev_Invalid;
}

// Takes over the datagram that IP left in the shared parent memory and classifies it. On a failure
// return the packets already taken stay in the block, where invalid_event destroys them before
// ending the run.
int ip_pim_sm_dgram_take(Sv *sv) {
    IpT_Ptc_Mem *ptc = sv->ip_ptc_mem_ptr;
    if (ptc == NULL || ptc->child_pkptr == NULL) return IpC_Pim_Sm_Ev_Invalid;
    sv->ip_dgram_pkptr = ptc->child_pkptr;
    // Clearing the parent memory's pointer marks the datagram as taken: from here on this process
    // must consume it.
    ptc->child_pkptr = NULL;
    sv->pkt_recvd_intf = ptc->major_port;
    sv->ip_dgram_fdptr = NULL;
    prim_pk_nfd_access(sv->ip_dgram_pkptr, IpC_Dgram_Fields_Field, &sv->ip_dgram_fdptr);
    if (sv->ip_dgram_fdptr == NULL) return IpC_Pim_Sm_Ev_Invalid;
    // Any other protocol number means the datagram is user data to be routed, so its payload is
    // left untouched.
    if (sv->ip_dgram_fdptr->protocol != ip_pim_sm_protocol_number) return IpC_Pim_Sm_Ev_Data;
    sv->pimsm_pkptr = NULL;
    prim_pk_nfd_get(sv->ip_dgram_pkptr, IpC_Dgram_Data_Field, &sv->pimsm_pkptr);
    if (sv->pimsm_pkptr == NULL) return IpC_Pim_Sm_Ev_Invalid;
    // Received control traffic is counted before the type is known, so a message of an unknown
    // type is counted as well.
    ip_pim_sm_pulse(sv->locl_num_pim_sm_recvd_bps_hndl, (double)prim_pk_total_size_get(sv->pimsm_pkptr));
    ip_pim_sm_pulse(sv->locl_num_pim_sm_recvd_pps_hndl, 1.0);
    // Preset to -1 so that a packet without a readable type falls to the default case.
    int type = -1;
    prim_pk_nfd_access(sv->pimsm_pkptr, IpC_Pim_Sm_Type_Field, &type);
    switch (type) {
    case IpC_Pim_Sm_Msg_Hello:
        return IpC_Pim_Sm_Ev_Hello;
    case IpC_Pim_Sm_Msg_Register:
        return IpC_Pim_Sm_Ev_Register;
    case IpC_Pim_Sm_Msg_Join_Prune:
        return IpC_Pim_Sm_Ev_Join_Prune;
    default:
        return IpC_Pim_Sm_Ev_Invalid;
    }
}

// Tells the sources of an event apart. A kernel invocation must be the data-rate self interrupt.
// Otherwise another process invoked this one: argument memory means an IGMP notification, and no
// argument memory means IP has left a datagram in the parent memory.
int ip_pim_sm_transition_code_get(Sv *sv) {
    int mode = PRIMC_PRO_INVOKER_KERNEL;
    prim_pro_invoker(sv->own_ph, &mode);
    if (mode == PRIMC_PRO_INVOKER_KERNEL)
        return prim_intrpt_type() == PRIMC_INTRPT_SELF && prim_intrpt_code() == IpC_Pim_Sm_Data_Rate_Code
                   ? IpC_Pim_Sm_Ev_Data_Rate
                   : IpC_Pim_Sm_Ev_Invalid;
    auto *note = static_cast<IpT_Igmp_Rte_Pim_Sm_Arg_Mem *>(prim_pro_argmem_access());
    if (note != NULL) return ip_pim_sm_igmp_notification_take(sv, note);
    return ip_pim_sm_dgram_take(sv);
}

// The event is decoded once, on leaving IDLE, since decoding consumes the notification or the
// datagram. The transition conditions then just compare the stored code.
void idle_exit(Sv *sv, Tv *tv) { tv->event = ip_pim_sm_transition_code_get(sv); }

void invalid_event(Sv *sv, Tv *) {
    ip_pim_sm_served_pkts_destroy(sv);
    ip_pim_sm_error("An invalid event has occured.");
}

/* ---- Hello: DR election ---- */

void hello_enter(Sv *sv, Tv *) {
    // Keeps the highest address heard on the interface as its DR. A Hello from an equal or lower
    // address changes nothing, and this state never gives the role back to this router.
    IpT_Pim_Sm_Dr_Entry *dr = ip_pim_sm_dr_or_end(sv, sv->pkt_recvd_intf);
    const IpT_Address sender = sv->ip_dgram_fdptr->src_addr;
    if ((unsigned)sender > (unsigned)dr->dr_addr) {
        dr->dr_addr = sender;
        dr->is_dr = 0;
    }
    ip_pim_sm_served_pkts_destroy(sv);
}

/* ---- IGMP notifications ---- */

void rte_plus_enter(Sv *sv, Tv *) {
    // A local host has joined a group. The DR of the interface makes sure a (*, G) entry exists,
    // joins the shared tree if the entry is new, and adds the interface to that entry and to the
    // group's source entries.
    const IpT_Address group = sv->ip_grp_addr;
    const int intf = sv->ip_intf_num;
    // Other routers on the network may hear the same IGMP report. Letting the DR alone act keeps
    // them from pulling the group's traffic onto the network twice.
    if (ip_pim_sm_dr_or_end(sv, intf)->is_dr != 1) return;
    const IpT_Address rp = ip_pim_sm_rp_or_end(sv, group);
    // A (*, G) entry is stored with the RP as its source address and the WC-bit set, so the lookup
    // passes rp and 1.
    Rte *wc = ip_pim_sm_mcast_rte_entry_get(sv, group, rp, 1);
    if (wc == NULL) {
        wc = ip_pim_sm_rte_entry_wc_create(rp, group);
        ip_pim_sm_mcast_rte_entry_add(sv, wc, IpC_Pim_Sm_Add_At_Tail);
        // When this router is the RP it is the root of the shared tree, so there is no upstream
        // interface to find and nobody to send a Join to.
        if (!ip_pim_sm_is_my_address(sv, rp)) {
            IpT_Address next_hop = IpC_Address_Invalid;
            ip_pim_sm_next_hop_or_end(sv, rp, &next_hop, &wc->in_intf);
            // The last argument selects the message: 1 sends a Join and 0 a Prune. It goes out
            // just once, when the entry is created; later members are added to the existing
            // branch.
            ip_pim_sm_send_join_prune_msg(sv, wc, rp, 1);
        }
    }
    // The in interface is left out of the out-interface table, as datagrams would otherwise go
    // back where they came from.
    if (wc->in_intf != intf) ip_pim_sm_oif_table_add(wc->out_intf_table, intf, IpC_Pim_Sm_Local_Members);
    ip_pim_sm_all_spt_rte_entries_out_intf_add(sv, group, intf, IpC_Pim_Sm_Local_Members);
}

// The reverse of rte_plus_enter. The router leaves the shared tree when the (*, G) entry has no
// out interface left, so other local members or downstream routers keep the branch alive.
void rte_minus_enter(Sv *sv, Tv *) {
    const IpT_Address group = sv->ip_grp_addr;
    const int intf = sv->ip_intf_num;
    if (ip_pim_sm_dr_or_end(sv, intf)->is_dr != 1) return;
    const IpT_Address rp = ip_pim_sm_rp_or_end(sv, group);
    Rte *wc = ip_pim_sm_mcast_rte_entry_get(sv, group, rp, 1);
    if (wc != NULL) {
        ip_pim_sm_oif_table_remove(wc->out_intf_table, intf, IpC_Pim_Sm_Local_Members);
        if (prim_prg_list_size(wc->out_intf_table) == 0) {
            // The Prune is built from the entry, so it must be sent before the entry is removed
            // from the table.
            if (!ip_pim_sm_is_my_address(sv, rp)) ip_pim_sm_send_join_prune_msg(sv, wc, rp, 0);
            ip_pim_sm_mcast_rte_entry_remove(sv, group, rp, 1);
        }
    }
    // Runs even if there is no (*, G) entry, because source entries of the group can exist on
    // their own and may still list the interface.
    ip_pim_sm_all_spt_rte_entries_out_intf_remove(sv, group, intf, IpC_Pim_Sm_Local_Members);
}

/* ---- the data-rate check ---- */

void data_rate_enter(Sv *sv, Tv *) {
    PrgT_List *table = sv->mcast_rte_table_lptr;
    // The scan goes from the tail because (*, G) entries are added at the tail and source entries
    // at the head. The first entry without WC-bit therefore ends the (*, G) part, and every
    // insertion must keep this order.
    for (int pos = prim_prg_list_size(table) - 1; pos >= 0; pos--) {
        Rte *wc = static_cast<Rte *>(prim_prg_list_access(table, pos));
        if (wc->wc_bit == 0) break;
        for (int k = 0; wc->pkt_count_lptr != NULL && k < prim_prg_list_size(wc->pkt_count_lptr); k++) {
            auto *count = static_cast<IpT_Pim_Sm_Pkt_Count_Entry *>(prim_prg_list_access(wc->pkt_count_lptr, k));
            // With an interval of 2 s and a threshold of 10, 25 packets give 12.5 per second and
            // trigger the switch, while 20 give exactly 10 and do not. The switched flag keeps a
            // source that stays fast from being set up again at each check.
            if ((double)count->pkt_count / sv->interval > sv->source_threshold && count->switched_flag == 0) {
                /* SPT set-up may put a source entry at the head: the scan
                 * stays on this entry. */
                const int size_before = prim_prg_list_size(table);
                ip_pim_sm_spt_setup(sv, wc, count->src_addr);
                // With 4 entries and pos 3, an insertion at the head makes 5 entries and moves the
                // current one to index 4; adding the difference of 1 keeps pos on it.
                pos += prim_prg_list_size(table) - size_before;
                count->switched_flag = 1;
            }
            // The count restarts for each source, switched or not, so that the next check measures
            // one interval and not the total since the start.
            count->pkt_count = 0;
        }
    }
    prim_intrpt_schedule_self(prim_sim_time() + sv->interval, IpC_Pim_Sm_Data_Rate_Code);
    ip_pim_sm_trace("Restarting the Data Rate timer.");
}

/* ---- Join/Prune ---- */

bool ip_pim_sm_is_star_g(int wc, int rpt) { return wc == 1 && rpt == 1; }
bool ip_pim_sm_is_sg_rpt(int wc, int rpt) { return wc == 0 && rpt == 1; }

/* The in interface of the entry towards addr: the attached network's
 * interface, else a Join towards addr and its next hop's interface. */
void ip_pim_sm_in_intf_resolve(Sv *sv, Rte *entry, IpT_Address addr) {
    int intf = VMC_INT_UNDEF;
    if (ip_pim_sm_addr_directly_attached(sv, addr, &intf)) {
        entry->in_intf = intf;
        return;
    }
    ip_pim_sm_send_join_prune_msg(sv, entry, addr, 1);
    IpT_Address next_hop = IpC_Address_Invalid;
    ip_pim_sm_next_hop_or_end(sv, addr, &next_hop, &entry->in_intf);
}

/* The downstream interface goes into the entry's table unless it is the
 * entry's in interface. */
void ip_pim_sm_downstream_add(const Sv *sv, Rte *entry) {
    // Compares with the entry's in interface, so callers must have set that first.
    if (entry->in_intf != sv->pkt_recvd_intf)
        ip_pim_sm_oif_table_add(entry->out_intf_table, sv->pkt_recvd_intf, IpC_Pim_Sm_Downstream_Members);
}

/* A new (S, G)RPT-bit entry: the (*, G) entry's in interface and a copy of
 * its out-interface table, at the head of the table. */
Rte *ip_pim_sm_sg_rpt_entry_add(Sv *sv, const Rte *wc, IpT_Address source) {
    // The out interfaces are copied, not shared: pruning one for this source must leave the (*, G)
    // entry and thus the group's other sources alone. The head position keeps source entries ahead
    // of the (*, G) entries, as data_rate_enter expects.
    Rte *entry = ip_pim_sm_rte_entry_spt_create(source, wc->grp_addr);
    entry->rpt_bit = 1;
    entry->in_intf = wc->in_intf;
    ip_pim_sm_oif_table_copy(wc->out_intf_table, entry->out_intf_table);
    ip_pim_sm_mcast_rte_entry_add(sv, entry, IpC_Pim_Sm_Add_At_Head);
    return entry;
}

// Serves one source of a join list. The arrival interface of the message is the branch that asks
// for traffic; it is added downstream, and a Join goes further upstream where the tree does not
// yet reach this router.
void ip_pim_sm_join_serve(Sv *sv, IpT_Address group, const IpT_Pim_Sm_Join_Prune_Src *src) {
    const IpT_Address addr = src->src_addr;
    // For a (*, G) request src_addr carries the RP's address, which matches the way (*, G) entries
    // are stored.
    Rte *entry = ip_pim_sm_mcast_rte_entry_get(sv, group, addr, src->wc_bit);
    if (ip_pim_sm_is_star_g(src->wc_bit, src->rpt_bit)) {
        if (entry == NULL) {
            entry = ip_pim_sm_rte_entry_wc_create(addr, group);
            ip_pim_sm_mcast_rte_entry_add(sv, entry, IpC_Pim_Sm_Add_At_Tail);
            if (!ip_pim_sm_is_my_address(sv, addr)) {
                IpT_Address next_hop = IpC_Address_Invalid;
                ip_pim_sm_next_hop_or_end(sv, addr, &next_hop, &entry->in_intf);
                ip_pim_sm_send_join_prune_msg(sv, entry, addr, 1);
            }
        }
        ip_pim_sm_downstream_add(sv, entry);
        // Source entries have out-interface tables of their own, so a new shared-tree branch must
        // be added there too or it would miss the datagrams of those sources.
        ip_pim_sm_all_spt_rte_entries_out_intf_add(sv, group, sv->pkt_recvd_intf, IpC_Pim_Sm_Downstream_Members);
    } else if (ip_pim_sm_is_sg_rpt(src->wc_bit, src->rpt_bit)) {
        // Without an entry for the source, its datagrams already follow the (*, G) entry, so there
        // is no prune to undo.
        if (entry == NULL) return;
        if (entry->rpt_bit == 1) {
            const IpT_Address rp = ip_pim_sm_rp_or_end(sv, group);
            if (!ip_pim_sm_is_my_address(sv, rp)) ip_pim_sm_send_join_prune_msg(sv, entry, rp, 1);
        }
        ip_pim_sm_downstream_add(sv, entry);
    } else if (src->wc_bit == 0) { /* an (S, G) Join; a WC-bit without RPT-bit asks for nothing */
        if (entry != NULL) {
            if (entry->rpt_bit == 1) {
                // The entry moves from the shared tree to the source's tree: with the RPT-bit
                // cleared, its in interface must now point towards the source and no longer
                // towards the RP.
                entry->rpt_bit = 0;
                ip_pim_sm_in_intf_resolve(sv, entry, addr);
            }
        } else {
            entry = ip_pim_sm_rte_entry_spt_create(addr, group);
            ip_pim_sm_mcast_rte_entry_add(sv, entry, IpC_Pim_Sm_Add_At_Head);
            // A new source entry inherits the (*, G) out interfaces, because receivers on the
            // shared tree would otherwise lose this source once its datagrams match the more
            // specific entry.
            const Rte *wc = ip_pim_sm_mcast_rte_entry_get(sv, group, ip_pim_sm_rp_or_end(sv, group), 1);
            if (wc != NULL) ip_pim_sm_oif_table_copy(wc->out_intf_table, entry->out_intf_table);
            ip_pim_sm_in_intf_resolve(sv, entry, addr);
            /* The source's datagrams never go back out of their arrival
             * interface. */
            ip_pim_sm_oif_table_remove(entry->out_intf_table, entry->in_intf, IpC_Pim_Sm_Local_Members);
            ip_pim_sm_oif_table_remove(entry->out_intf_table, entry->in_intf, IpC_Pim_Sm_Downstream_Members);
        }
        ip_pim_sm_downstream_add(sv, entry);
    }
}

// Serves one source of a prune list: takes the arrival interface off the entry and, when no out
// interface is left, passes the Prune upstream. With out interfaces 1 and 2, a Prune on 1 stops
// here; a second one on 2 empties the table and goes on.
void ip_pim_sm_prune_serve(Sv *sv, IpT_Address group, const IpT_Pim_Sm_Join_Prune_Src *src) {
    const IpT_Address addr = src->src_addr;
    const int intf = sv->pkt_recvd_intf;
    Rte *entry = ip_pim_sm_mcast_rte_entry_get(sv, group, addr, src->wc_bit);
    if (ip_pim_sm_is_sg_rpt(src->wc_bit, src->rpt_bit) && entry == NULL) {
        // Pruning one source off the shared tree needs a separate entry, since removing the
        // interface from the (*, G) entry would cut off all sources of the group.
        const Rte *wc = ip_pim_sm_mcast_rte_entry_get(sv, group, ip_pim_sm_rp_or_end(sv, group), 1);
        if (wc != NULL) entry = ip_pim_sm_sg_rpt_entry_add(sv, wc, addr);
    }
    if (ip_pim_sm_is_star_g(src->wc_bit, src->rpt_bit))
        ip_pim_sm_all_spt_rte_entries_out_intf_remove(sv, group, intf, IpC_Pim_Sm_Downstream_Members);
    if (entry == NULL) return;
    ip_pim_sm_oif_table_remove(entry->out_intf_table, intf, IpC_Pim_Sm_Downstream_Members);
    if (prim_prg_list_size(entry->out_intf_table) > 0) return;
    int attached_intf = VMC_INT_UNDEF;
    // The upstream direction depends on the entry's kind: a (*, G) entry holds the RP in src_addr,
    // an RPT-bit entry needs the RP looked up, and a plain (S, G) entry points to the source. No
    // Prune is sent if this router is the RP or the source's network is attached.
    if (entry->wc_bit == 1) {
        if (!ip_pim_sm_is_my_address(sv, entry->src_addr)) ip_pim_sm_send_join_prune_msg(sv, entry, entry->src_addr, 0);
    } else if (entry->rpt_bit == 1) {
        const IpT_Address rp = ip_pim_sm_rp_or_end(sv, group);
        if (!ip_pim_sm_is_my_address(sv, rp)) ip_pim_sm_send_join_prune_msg(sv, entry, rp, 0);
    } else if (!ip_pim_sm_addr_directly_attached(sv, entry->src_addr, &attached_intf)) {
        ip_pim_sm_send_join_prune_msg(sv, entry, entry->src_addr, 0);
    }
    /* After an (S, G)RPT-bit Prune the entry stays as pruned state. */
    if (!ip_pim_sm_is_sg_rpt(src->wc_bit, src->rpt_bit)) ip_pim_sm_mcast_rte_entry_remove(sv, group, addr, src->wc_bit);
}

/* The first count elements of a list, never more than it holds. */
template <class T>
T *ip_pim_sm_elem_at(const PrgT_List *list, int k) {
    return static_cast<T *>(prim_prg_list_access(list, k));
}
// Guards against a message whose count field and list disagree: a count of 3 with 2 elements gives
// 2, and a missing list gives 0.
int ip_pim_sm_elems(const PrgT_List *list, int count) {
    return list != NULL ? std::min(count, prim_prg_list_size(list)) : 0;
}

void join_prune_enter(Sv *sv, Tv *) {
    IpT_Pim_Sm_Msg *msg = NULL;
    prim_pk_nfd_access(sv->pimsm_pkptr, IpC_Pim_Sm_Message_Field, &msg);
    const auto *body = msg != NULL ? static_cast<const IpT_Pim_Sm_Join_Prune_Msg *>(msg->msg_body) : NULL;
    // Join/Prune messages can reach several routers on a network, so one that names another
    // upstream neighbor is just destroyed.
    if (body != NULL && ip_pim_sm_is_my_address(sv, body->Upstream_Neighbor)) {
        for (int g = 0; g < ip_pim_sm_elems(body->grp_list, body->Num_Groups); g++) {
            const auto *elem = ip_pim_sm_elem_at<const IpT_Pim_Sm_Join_Prune_List_Elem>(body->grp_list, g);
            // Joins are served before prunes within a group. A message that joins (*, G) and
            // prunes one source with the RPT-bit thus first adds the interface everywhere and then
            // takes it off for that source.
            for (int k = 0; k < ip_pim_sm_elems(elem->join_list, elem->Num_Join_Srcs); k++)
                ip_pim_sm_join_serve(sv, elem->grp_addr,
                                     ip_pim_sm_elem_at<const IpT_Pim_Sm_Join_Prune_Src>(elem->join_list, k));
            for (int k = 0; k < ip_pim_sm_elems(elem->prune_list, elem->Num_Prune_Srcs); k++)
                ip_pim_sm_prune_serve(sv, elem->grp_addr,
                                      ip_pim_sm_elem_at<const IpT_Pim_Sm_Join_Prune_Src>(elem->prune_list, k));
        }
    }
    ip_pim_sm_served_pkts_destroy(sv);
}

/* ---- Register and data ---- */

/* Consumes dgram: the warning of a multicast datagram without route. */
void ip_pim_sm_unroutable_drop(Packet *dgram, IpT_Address group) {
    char text[IpC_Address_Text_Size];
    ip_address_print(NMU_TEXT_BUF(text), group);
    prim_prg_log_entry_write(ip_pim_sm_prot_warn_loghndl,
                             "WARNING(S):\n Cannot route the multicast packet [Pkt ID: %d\n Pkt Tree ID: %d], "
                             "destined to %s.\n\nACTION(S):\n Dropping this multicast packet.\n\nPOSSIBLE "
                             "CAUSE(S):\n No host in the network has joined the IP\n group %s.\n\n",
                             prim_pk_id(dgram), prim_pk_tree_id(dgram), text, text);
    prim_pk_destroy(dgram);
}

// Unwraps the datagram that a source's DR has sent and forwards it down the shared tree. The inner
// datagram is taken out of the PIM packet, so each path below must consume it separately from the
// served packets.
void register_enter(Sv *sv, Tv *) {
    Packet *data = NULL;
    prim_pk_nfd_get(sv->pimsm_pkptr, IpC_Pim_Sm_Data_Pkt_Field, &data);
    IpT_Dgram_Fields *f = NULL;
    if (data != NULL) prim_pk_nfd_access(data, IpC_Dgram_Fields_Field, &f);
    if (f != NULL) {
        // Copied because f points into data, which the calls below consume.
        const IpT_Address source = f->src_addr, group = f->dest_addr;
        Rte *entry = ip_pim_sm_support_mcast_rte_entry_get(group, source, sv->pkt_recvd_intf, sv->mcast_rte_table_lptr);
        if (entry == NULL)
            ip_pim_sm_unroutable_drop(data, group);
        else if (entry->wc_bit == 1 || entry->rpt_bit == 1)
            ip_pim_sm_mcast_pkt_forward(sv, entry, data, source);
        else /* already on the source's tree: a duplicate */
            prim_pk_destroy(data);
    } else if (data != NULL) {
        // The inner packet carries no IP header fields and so cannot be routed.
        prim_pk_destroy(data);
    }
    ip_pim_sm_served_pkts_destroy(sv);
}

/* Prunes the source off the shared tree: a Prune of a temporary
 * (S, G)RPT-bit entry towards the RP. */
void ip_pim_sm_shared_tree_prune(Sv *sv, IpT_Address source, IpT_Address group, IpT_Address rp) {
    // The entry is never put into the route table; it only carries the addresses and bits for the
    // message, and is freed here.
    Rte *entry = ip_pim_sm_rte_entry_spt_create(source, group);
    entry->rpt_bit = 1;
    ip_pim_sm_send_join_prune_msg(sv, entry, rp, 0);
    ip_pim_sm_rte_entry_dealloc(entry);
}

/* Sets the SPT-bit of an SPT entry once the source's data arrives off the
 * shared tree's path, and prunes the source off the shared tree. */
void ip_pim_sm_spt_bit_check(Sv *sv, Rte *entry, IpT_Address rp) {
    if (entry->spt_bit != 0) return;
    const Rte *wc = ip_pim_sm_mcast_rte_entry_get(sv, entry->grp_addr, rp, 1);
    // If both trees enter through the same interface, the arrival does not show which tree the
    // datagram used. The bit then stays 0 and the check is repeated with a later datagram.
    if (wc == NULL || wc->in_intf == entry->in_intf) return;
    entry->spt_bit = 1;
    if (!ip_pim_sm_is_my_address(sv, rp)) ip_pim_sm_shared_tree_prune(sv, entry->src_addr, entry->grp_addr, rp);
}

/* Consumes dgram: a Register carrying it, unicast to the RP. */
void ip_pim_sm_register_send(Sv *sv, Packet *dgram, IpT_Address rp) {
    IpT_Pim_Sm_Register_Msg *reg = ip_pim_sm_register_msg_create();
    reg->Border_bit = 0;
    reg->Null_bit = 0;
    Packet *pk = ip_pim_sm_pkt_create(IpC_Pim_Sm_Msg_Register, reg);
    // The size must be taken before dgram is placed in pk, which then owns it. For example, a
    // packet of 64 and a datagram of 1000 give 64 + 1000 + 32 = 1096.
    const int payload = (int)(prim_pk_total_size_get(pk) + prim_pk_total_size_get(dgram)) + 32;
    prim_pk_nfd_set(pk, IpC_Pim_Sm_Data_Pkt_Field, dgram);
    ip_pim_sm_send_pkt(sv, pk, payload, ip_pim_sm_register_ttl, rp, -1);
}

/* A datagram of a source on the arrival interface's own network. */
void ip_pim_sm_first_hop_data(Sv *sv, IpT_Address source, IpT_Address group) {
    const int intf = sv->pkt_recvd_intf;
    const IpT_Pim_Sm_Dr_Entry *dr = ip_pim_sm_dr_or_end(sv, intf);
    // The RP is looked up before the DR test, so a group without an RP ends the run even on a
    // router that is not the DR.
    const IpT_Address rp = ip_pim_sm_rp_or_end(sv, group);
    const bool rp_mine = ip_pim_sm_is_my_address(sv, rp);
    // The DR of the same network handles this source; a second router doing so would duplicate the
    // datagrams.
    if (dr->is_dr != 1) {
        ip_pim_sm_served_pkts_destroy(sv);
        return;
    }
    Rte *entry = ip_pim_sm_support_mcast_rte_entry_get(group, source, intf, sv->mcast_rte_table_lptr);
    // No entry of the source's own exists yet. If a (*, G) entry matched, an RPT-bit entry is
    // derived from it without the source's own interface, and an empty result is pruned towards
    // the RP. This happens once, as later datagrams match the new entry.
    if (entry == NULL || entry->wc_bit == 1) {
        if (entry != NULL) {
            Rte *rpt = ip_pim_sm_sg_rpt_entry_add(sv, entry, source);
            ip_pim_sm_oif_table_remove(rpt->out_intf_table, intf, IpC_Pim_Sm_Local_Members);
            if (!rp_mine && prim_prg_list_size(rpt->out_intf_table) == 0) ip_pim_sm_send_join_prune_msg(sv, rpt, rp, 0);
        }
        // At the RP a Register would be addressed to this router itself, so the datagram is
        // forwarded directly on the (*, G) entry or dropped with a warning.
        if (rp_mine) {
            if (entry != NULL)
                ip_pim_sm_mcast_pkt_forward(sv, entry, ip_pim_sm_served_dgram_take(sv), source);
            else
                ip_pim_sm_unroutable_drop(ip_pim_sm_served_dgram_take(sv), group);
            return;
        }
    } else {
        if (entry->rpt_bit == 0) {
            // A copy is forwarded because the original is still needed: it is wrapped in the
            // Register below or, at the RP, destroyed.
            ip_pim_sm_mcast_pkt_forward(sv, entry, prim_pk_copy(sv->ip_dgram_pkptr), source);
            ip_pim_sm_spt_bit_check(sv, entry, rp);
        } else if (rp_mine) {
            ip_pim_sm_mcast_pkt_forward(sv, entry, ip_pim_sm_served_dgram_take(sv), source);
        }
        // If the datagram was taken for forwarding above, the block is already empty and this
        // destroys nothing.
        if (rp_mine) {
            ip_pim_sm_served_pkts_destroy(sv);
            return;
        }
    }
    // Reached by the DR when the RP is another router, whichever entry was found, so the RP keeps
    // receiving the source's datagrams for the shared tree.
    ip_pim_sm_register_send(sv, ip_pim_sm_served_dgram_take(sv), rp);
}

/* A datagram that came from another router. */
void ip_pim_sm_remote_data(Sv *sv, IpT_Address source, IpT_Address group) {
    Rte *entry = ip_pim_sm_support_mcast_rte_entry_get(group, source, sv->pkt_recvd_intf, sv->mcast_rte_table_lptr);
    // Without a matching entry the datagram is dropped silently, unlike in register_enter, where
    // the same case writes a warning.
    if (entry == NULL) {
        ip_pim_sm_served_pkts_destroy(sv);
        return;
    }
    ip_pim_sm_mcast_pkt_forward(sv, entry, ip_pim_sm_served_dgram_take(sv), source);
    // The flags are tested here so that the RP lookup, which can end the run, is made just for
    // source-tree entries whose SPT-bit is still 0.
    if (entry->wc_bit == 0 && entry->rpt_bit == 0 && entry->spt_bit == 0)
        ip_pim_sm_spt_bit_check(sv, entry, ip_pim_sm_rp_or_end(sv, group));
}

void data_pkt_enter(Sv *sv, Tv *) {
    const IpT_Address source = sv->ip_dgram_fdptr->src_addr, group = sv->ip_dgram_fdptr->dest_addr;
    int attached_intf = VMC_INT_UNDEF;
    // Being attached is not enough: the datagram must also have arrived on the source's own
    // network. One from an attached source that comes in on another interface was relayed by a
    // router and is treated as remote.
    if (ip_pim_sm_addr_directly_attached(sv, source, &attached_intf) && attached_intf == sv->pkt_recvd_intf)
        ip_pim_sm_first_hop_data(sv, source, group);
    else
        ip_pim_sm_remote_data(sv, source, group);
}

/* ---- diagnosis and end of run ---- */

void ip_pim_sm_diag(Sv *sv) {
    if (!ip_pim_sm_tracing()) return;
    prim_prg_odb_print_major("MULTICAST ROUTE TABLE", "=====================", (const char *)NULL);
    const int n = sv->mcast_rte_table_lptr != NULL ? prim_prg_list_size(sv->mcast_rte_table_lptr) : 0;
    if (n == 0) prim_prg_odb_print_major("ZERO ENTRIES IN MULTICAST ROUTE TABLE", (const char *)NULL);
    for (int i = 0; i < n; i++) {
        ip_pim_sm_mcast_rte_entry_odb_print(
            static_cast<const Rte *>(prim_prg_list_access(sv->mcast_rte_table_lptr, i)));
        prim_prg_odb_print_major("", (const char *)NULL);
    }
}

/* The route table, the DR list and the packets being served, still held
 * when the run ends. */
void ip_pim_sm_release(Sv *sv) {
    // The run may end during INIT, before the DR list is built, hence the null tests on both
    // lists. Entries are taken out and freed one by one before their list is destroyed.
    ip_pim_sm_served_pkts_destroy(sv);
    if (sv->mcast_rte_table_lptr != NULL) {
        while (prim_prg_list_size(sv->mcast_rte_table_lptr) > 0)
            ip_pim_sm_rte_entry_dealloc(
                static_cast<Rte *>(prim_prg_list_remove(sv->mcast_rte_table_lptr, PRGC_LISTPOS_HEAD)));
        prim_prg_list_destroy(sv->mcast_rte_table_lptr);
        sv->mcast_rte_table_lptr = NULL;
    }
    if (sv->dr_lptr != NULL) {
        while (prim_prg_list_size(sv->dr_lptr) > 0)
            ip_pim_sm_dr_entry_dealloc(
                static_cast<IpT_Pim_Sm_Dr_Entry *>(prim_prg_list_remove(sv->dr_lptr, PRGC_LISTPOS_HEAD)));
        prim_prg_list_destroy(sv->dr_lptr);
        sv->dr_lptr = NULL;
    }
}

bool ev_is(const Tv *tv, int code) { return tv->event == code; }
bool ev_hello(const Sv *, const Tv *tv) { return ev_is(tv, IpC_Pim_Sm_Ev_Hello); }
bool ev_join_prune(const Sv *, const Tv *tv) { return ev_is(tv, IpC_Pim_Sm_Ev_Join_Prune); }
bool ev_register(const Sv *, const Tv *tv) { return ev_is(tv, IpC_Pim_Sm_Ev_Register); }
bool ev_data(const Sv *, const Tv *tv) { return ev_is(tv, IpC_Pim_Sm_Ev_Data); }
bool ev_igmp_join(const Sv *, const Tv *tv) { return ev_is(tv, IpC_Pim_Sm_Ev_Igmp_Join); }
bool ev_igmp_leave(const Sv *, const Tv *tv) { return ev_is(tv, IpC_Pim_Sm_Ev_Igmp_Leave); }
bool ev_data_rate(const Sv *, const Tv *tv) { return ev_is(tv, IpC_Pim_Sm_Ev_Data_Rate); }

enum { INIT, IDLE, JOIN_PRUNE, REGISTER, HELLO_MSG, DATA_PKT, RTE_PLUS, RTE_MINUS, DATA_RATE };

using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_idle[] = {{nullptr, nullptr, IDLE}};
// Each condition tests a different code, so at most one holds. The last row has no condition and
// catches the rest; its target IDLE is nominal, as invalid_event ends the run.
constexpr Tr idle_tr[] = {{ev_igmp_join, nullptr, RTE_PLUS},    {ev_data, nullptr, DATA_PKT},
                          {ev_join_prune, nullptr, JOIN_PRUNE}, {ev_register, nullptr, REGISTER},
                          {ev_hello, nullptr, HELLO_MSG},       {ev_igmp_leave, nullptr, RTE_MINUS},
                          {ev_data_rate, nullptr, DATA_RATE},   {nullptr, invalid_event, IDLE}};
// The forced states do their work on entry and go straight back to IDLE, so one event is served
// completely before the next is decoded.
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {INIT, "INIT", SimC_Fsm_Forced, init_enter, nullptr, to_idle},
    {IDLE, "IDLE", SimC_Fsm_Unforced, nullptr, idle_exit, idle_tr},
    {JOIN_PRUNE, "JOIN_PRUNE", SimC_Fsm_Forced, join_prune_enter, nullptr, to_idle},
    {REGISTER, "REGISTER", SimC_Fsm_Forced, register_enter, nullptr, to_idle},
    {HELLO_MSG, "HELLO_MSG", SimC_Fsm_Forced, hello_enter, nullptr, to_idle},
    {DATA_PKT, "DATA_PKT", SimC_Fsm_Forced, data_pkt_enter, nullptr, to_idle},
    {RTE_PLUS, "RTE_PLUS", SimC_Fsm_Forced, rte_plus_enter, nullptr, to_idle},
    {RTE_MINUS, "RTE_MINUS", SimC_Fsm_Forced, rte_minus_enter, nullptr, to_idle},
    {DATA_RATE, "DATA_RATE", SimC_Fsm_Forced, data_rate_enter, nullptr, to_idle},
};
// State variables listed by name for the simulator. The four statistic handles registered in
// ip_pim_sm_sv_init are not among them.
constexpr SimT_Fsm_Svar svars[] = {
    SIM_FSM_SVAR(Sv, mcast_rte_table_lptr),
    SIM_FSM_SVAR(Sv, ucast_rte_table),
    SIM_FSM_SVAR(Sv, dr_lptr),
    SIM_FSM_SVAR(Sv, ip_intf_table_lptr),
    SIM_FSM_SVAR(Sv, all_pim_rte_mcast_addr),
    SIM_FSM_SVAR(Sv, own_process_id),
    SIM_FSM_SVAR(Sv, own_ph),
    SIM_FSM_SVAR(Sv, parent_ph),
    SIM_FSM_SVAR(Sv, ip_ptc_mem_ptr),
    SIM_FSM_SVAR(Sv, ip_grp_addr),
    SIM_FSM_SVAR(Sv, ip_intf_num),
    SIM_FSM_SVAR(Sv, pimsm_pkptr),
    SIM_FSM_SVAR(Sv, pkt_recvd_intf),
    SIM_FSM_SVAR(Sv, ip_dgram_fdptr),
    SIM_FSM_SVAR(Sv, rp_info_table_lptr),
    SIM_FSM_SVAR(Sv, ip_dgram_pkptr),
    SIM_FSM_SVAR(Sv, source_threshold),
    SIM_FSM_SVAR(Sv, interval),
    SIM_FSM_SVAR(Sv, data_rate_timer_flag),
};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = INIT,
                                          .diag = ip_pim_sm_diag,
                                          .release = ip_pim_sm_release,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(ip_pim_sm, model)
