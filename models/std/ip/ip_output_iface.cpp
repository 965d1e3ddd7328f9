/*
 * ip_output_iface.cpp: the output-queue process of one IP interface.
 *
 * IP creates one per interface with a queuing scheme (1 FIFO, 2 WFQ, 3 PQ,
 * 4 CQ), all sharing the node's IpT_Output_Iface_Shared_Mem as parent
 * memory, and invokes it with every datagram routed to that interface (the
 * datagram as argument memory, its "ip_arp_req_v4" ICI attached). One
 * datagram is transmitted at a time at the interface's data rate: a
 * datagram that finds the server idle starts at once, any other is handed
 * to the queue manager. A self interrupt ends each transmission; the
 * datagram then leaves on the interface's output stream and the discipline
 * picks the next queue.
 *
 * WFQ keeps a virtual clock that advances at total weight / active weight
 * sum per second; with an active sum of 0 (every backlogged queue below
 * weight 1) it stays where it is, and the sum never goes below 0.
 *
 * Statistics: the group "IP Interface", per queue (registered at the first
 * datagram charged to the queue, while the node has one of its 100 slots
 * free) and per interface, and IP's own sent, dropped, multicast and
 * broadcast statistics through the shared block; background traffic folds
 * its routed packet rate into IP's sent statistic.
 *
 * RSVP. On an interface whose "RSVP Status" is 1 under WFQ or CQ, queue 0
 * takes all unreserved traffic and every admitted reservation gets a queue
 * of its own (reserved, so the queue manager holds it to its bucket size in
 * bytes), with a weight (WFQ) or byte count (CQ) from its reserved rate and
 * a filter that steers its flow into it. IP hands each traffic-control
 * request over in the shared block and invokes the process; the request's
 * state writes the result (-1 done, 0 refused) and, for Add Flowspec, the
 * reservation handle before the invocation returns. A handle is a positive
 * number from a counter of the process, kept in the queue record and never
 * given twice in a run. A queue to delete that still holds datagrams, or is
 * in transmission, is marked and stops answering to its handle; it goes at
 * the self interrupt that follows the transmission that leaves it empty
 * (any marked queue that is empty and not in service goes then), so no
 * datagram is ever destroyed by a deletion.
 */
#include "ip_output_iface.h"

#include <cstdio>

#include "ip_qos_car_policer.h"
#include "ip_qos_notif_log_support.h"
#include "ip_rte_v4.h"
#include "nmu_bgutil.h"
#include "nmu_bgutil_routed.h"
#include "nmu_qm.h"
#include "rsvp_mem_support.h"
#include "sim_fsm.h"

namespace {

// State that outlives a single invocation of the process. processor_busy, sending_packet_ptr and
// the queue manager's queue_in_service describe one fact, the datagram on the wire, and must agree
// whenever a state returns: 1, a packet and its queue number while sending; 0, NULL and -1 while
// the server is idle. enqueue_enter and extract_enter keep them in step.
struct IpT_Output_Iface_Sv {
    int fsm_position;
    // Handed by address to the classifiers, directly and through Nmu_Qm_Packet_Enqueue, so the
    // flag has to outlive each datagram.
    int warning_frag_message_print;
    // Set at the first drop, so the drop warning is written once per interface process however
    // many datagrams are lost.
    int warning_pk_dropped_message_printed;
    IpT_Output_Iface_Shared_Mem *shared_mem_ptr;
    int interface_table_size;
    NmuT_Qm_Info *qm_info; /* owned */
    // 1 from the start of a transmission until extract_enter finds nothing left to send; it
    // decides whether enqueue_enter sends a datagram or queues it.
    int processor_busy;
    Ici *arp_ici_ptr;              /* owned */
    // Position in this list is the queue number. The list grows with new RSVP queues and does not
    // shrink when they are deleted.
    PrgT_List *stat_info_list_ptr; /* IpT_Output_Iface_Stat_Info*, owned */
    int interface_index;
    int queuing_processing_scheme;
    // The node-wide slot most recently taken by a queue of this interface, not a queue number.
    int stat_index;
    // Bytes sent under custom queuing, kept here between transmissions because the CQ selector
    // reads and updates it through a pointer.
    int current_byte_count;
    int outstrm;
    int is_output_initialized;
    IpT_Interface_Info *interface_info_ptr;
    // The request that idle_exit took from the shared block; the RSVP states clear it through
    // rsvp_request_take.
    RsvpT_Tc_Request *rsvp_parameters_ptr;
    Stathandle rsvp_allocated_bandwidth_stathandle;
    Stathandle rsvp_allocated_buffer_stathandle;
    // Sum of the bucket sizes, in bytes, of the reserved queues that still exist, including those
    // whose deletion waits.
    double rsvp_allocated_buffer;
    // Sum of the reserved rates in bytes per second. It drops as soon as a deletion is accepted,
    // while rsvp_allocated_buffer waits until the queue is really gone.
    double rsvp_allocated_bandwidth;
    Packet *sending_packet_ptr; /* owned while in transmission */
    Stathandle interface_buffer_size_stathandle;
    // This limit and the next are percentages, not rates: 20 on a link of 10,000,000 bits/sec
    // means 2,000,000 bits/sec.
    double max_reservable_bandwidth_per_flow;
    double max_reservable_bandwidth;
    // 1 while a self interrupt for postponed deletions is outstanding. It redirects the next self
    // interrupt from extract_enter to delete_rsvp_queue_enter, which clears it.
    int queue_to_be_deleted;
    int rsvp_last_handle; /* the last reservation handle given; handles are never reused in a run */
};

/* What the idle exit found, for the transitions. */
struct IpT_Output_Iface_Tv {
    int invoke_mode = PRIMC_PRO_INVOKER_KERNEL;
    int request_type = 0; /* 0: no request */
};

using Sv = IpT_Output_Iface_Sv;
using Tv = IpT_Output_Iface_Tv;

/* The queue in service while a postponed RSVP queue deletion runs. */
constexpr int OutputC_Queue_Being_Deleted = -10;

// Despite its name this ends the run and does not return, so code after a failed check may rely on
// the condition that was checked.
PRIM_NORETURN void output_iface_warning_message_print(const char *text) {
    prim_sim_end("Error in ip_output_iface process model\n", text, "", "");
}

PRIM_NORETURN void output_iface_fatal(const char *text) { prim_sim_end(text, "", "", ""); }

bool qos_trace(void) { return prim_prg_odb_ltrace_active("ip_qos") != 0; }

/* The interface's index, as names and traces show it. */
int iface_shown(const Sv *sv) { return sv->interface_info_ptr->index; }

// Gives NULL for a scheme it does not know; a caller has to test for that before it formats the
// name.
const char *scheme_short_name(int scheme) {
    switch (scheme) {
    case IpC_Intf_Queuing_Fifo:
        return "FIFO";
    case IpC_Intf_Queuing_Wfq:
        return "WFQ";
    case IpC_Intf_Queuing_Priority:
        return "PQ";
    case IpC_Intf_Queuing_Custom:
        return "CQ";
    default:
        return NULL;
    }
}

// There is no range check here, unlike stat_info: q must be a queue that exists, so the values -1
// and -10 of queue_in_service must be filtered out first.
const IpT_Qos_Queue_Params *queue_params(const Sv *sv, int q) { return sv->qm_info->profile->queue_params[q]; }

IpT_Output_Iface_Stat_Info *stat_info(const Sv *sv, int q) {
    // An index outside the list gives NULL, so callers may pass a queue number without testing it,
    // provided they test the result.
    if (q < 0 || q >= prim_prg_list_size(sv->stat_info_list_ptr)) return NULL;
    return (IpT_Output_Iface_Stat_Info *)prim_prg_list_access(sv->stat_info_list_ptr, q);
}

// The second write brings the statistic back to 0 at the same simulated time, so the value stands
// for one event and is not held until the next one.
void pulse(Stathandle h, double value) {
    prim_stat_write(h, value);
    prim_stat_write(h, 0.0);
}

// The same pulse for a packet count of 1 and a size in bits. Both values go up before either
// returns to 0.
void pulse_pair(Stathandle pkts, Stathandle bits, double size) {
    prim_stat_write(pkts, 1.0);
    prim_stat_write(bits, size);
    prim_stat_write(pkts, 0.0);
    prim_stat_write(bits, 0.0);
}

// fmt must take exactly three integers, in the order packet id, interface index, queue. The packet
// is read here, so the call has to come before the packet is sent or destroyed.
void trace_transmission(const char *fmt, Packet *pk, const Sv *sv, int q) {
    if (!qos_trace()) return;
    char line[128];
    std::snprintf(line, sizeof line, fmt, prim_pk_id(pk), iface_shown(sv), q);
    prim_prg_odb_print_major(line, (const char *)NULL);
}

/* The interface's first "RSVP Info" row: the two percentages stored, the
 * status returned (0 when the rows are missing). A row without "Per Flow
 * Max Reservable Bandwidth" sets no per-flow limit below the link's: 100. */
int output_iface_rsvp_is_enabled(Sv *sv) {
    // The default is set before any lookup, so it holds even when the function returns early.
    // interface_info_ptr must already be set, since its index picks the address row below.
    sv->max_reservable_bandwidth_per_flow = 100.0;
    Objid addr_info = PRIMC_OBJID_INVALID, qos = PRIMC_OBJID_INVALID, rsvp = PRIMC_OBJID_INVALID;
    // The object ids start out invalid and each step runs only if the one before it found
    // something, so a gap anywhere in the chain of attributes ends in status 0, which init_enter
    // treats as RSVP off.
    prim_ima_obj_attr_get(prim_id_self(), "ip addr info", &addr_info);
    const Objid row = addr_info != PRIMC_OBJID_INVALID
                          ? prim_topo_child(addr_info, PRIMC_OBJTYPE_COMPOUND_ROW, sv->interface_info_ptr->index)
                          : PRIMC_OBJID_INVALID;
    if (row != PRIMC_OBJID_INVALID) prim_ima_obj_attr_get(row, "QoS info", &qos);
    const Objid qos_row =
        qos != PRIMC_OBJID_INVALID ? prim_topo_child(qos, PRIMC_OBJTYPE_COMPOUND_ROW, 0) : PRIMC_OBJID_INVALID;
    if (qos_row != PRIMC_OBJID_INVALID) prim_ima_obj_attr_get(qos_row, "RSVP Info", &rsvp);
    const Objid rsvp_row =
        rsvp != PRIMC_OBJID_INVALID ? prim_topo_child(rsvp, PRIMC_OBJTYPE_COMPOUND_ROW, 0) : PRIMC_OBJID_INVALID;
    if (rsvp_row == PRIMC_OBJID_INVALID) return 0;
    int status = 0;
    prim_ima_obj_attr_get(rsvp_row, "RSVP Status", &status);
    prim_ima_obj_attr_get(rsvp_row, "Max Reservable Bandwidth", &sv->max_reservable_bandwidth);
    if (prim_ima_obj_attr_exists(rsvp_row, "Per Flow Max Reservable Bandwidth"))
        prim_ima_obj_attr_get(rsvp_row, "Per Flow Max Reservable Bandwidth", &sv->max_reservable_bandwidth_per_flow);
    return status;
}

// Two numbers are at work here: index is the statistic's slot on the node, while the display name
// shows the interface's own index through display_fmt, which must hold one %d.
Stathandle interface_stat_register(const Sv *sv, const char *name, const char *display_fmt, int index) {
    Stathandle h = prim_stat_reg(name, index, PRIMC_STAT_LOCAL);
    char display[128];
    std::snprintf(display, sizeof display, display_fmt, iface_shown(sv));
    prim_stat_rename(h, display);
    return h;
}

/* Registers queue q's statistics when a node slot is free; the first
 * queue to find every slot taken writes the dimension warning (once per
 * simulation, the writer keeps the flag). */
void output_iface_stats_register(Sv *sv, int q) {
    // Called for every datagram that reaches the interface, so the usual path ends here, at a
    // queue that is already registered. A queue refused for lack of a slot stays unregistered and
    // tries again with its next datagram.
    IpT_Output_Iface_Stat_Info *info = stat_info(sv, q);
    if (info == NULL || info->registered) return;
    if (sv->shared_mem_ptr->num_queue_stats_used >= IpC_Output_Iface_Stat_Slots) {
        qosnl_confwarn_stat_dim_exceed(prim_sim_time(), IpC_Output_Iface_Stat_Slots);
        return;
    }
    // The count of used slots is also the next free slot: with 3 in use, this queue takes slot 3
    // and the count becomes 4 at the end of the function. The interfaces of the node share that
    // count, which keeps their slots apart.
    sv->stat_index = sv->shared_mem_ptr->num_queue_stats_used;
    const char *scheme = scheme_short_name(sv->queuing_processing_scheme);
    if (scheme == NULL) output_iface_warning_message_print("Unknown Queuing scheme has been chosen");
    const struct {
        Stathandle *handle;
        const char *name, *display;
    } table[] = {
        {&info->buffer_usage_pkts, "IP Interface.Buffer Usage (packets)", "%s Buffer Usage (packets) IF%d Q%d"},
        {&info->buffer_usage_bytes, "IP Interface.Buffer Usage (bytes)", "%s Buffer Usage (bytes) IF%d Q%d"},
        {&info->queuing_delay, "IP Interface.Queuing Delay", "%s Queuing Delay IF%d Q%d"},
        {&info->traffic_dropped_pkts, "IP Interface.Traffic Dropped (packets/sec)",
         "%s Traffic Dropped (packets/sec) IF%d Q%d"},
        {&info->traffic_dropped_bits, "IP Interface.Traffic Dropped (bits/sec)",
         "%s Traffic Dropped (bits/sec) IF%d Q%d"},
        {&info->traffic_sent_pkts, "IP Interface.Traffic Sent (packets/sec)", "%s Traffic Sent (packets/sec) IF%d Q%d"},
        {&info->traffic_sent_bits, "IP Interface.Traffic Sent (bits/sec)", "%s Traffic Sent (bits/sec) IF%d Q%d"},
        {&info->traffic_received_pkts, "IP Interface.Traffic Received (packets/sec)",
         "%s Traffic Received (packets/sec) IF%d Q%d"},
        {&info->traffic_received_bits, "IP Interface.Traffic Received (bits/sec)",
         "%s Traffic Received (bits/sec) IF%d Q%d"},
    };
    // One buffer serves all the names in turn. The formats in the table must take a string and two
    // integers, in the order scheme, interface, queue.
    char display[160];
    for (const auto &t : table) {
        *t.handle = prim_stat_reg(t.name, sv->stat_index, PRIMC_STAT_LOCAL);
        std::snprintf(display, sizeof display, t.display, scheme, iface_shown(sv), q);
        prim_stat_rename(*t.handle, display);
    }
    // The RED average is registered just for queues that use RED or WRED, so its handle must not
    // be written for others; buffer_stats_write tests red_status for that reason.
    const int red = queue_params(sv, q)->red_status;
    if (red == IpC_Qos_Red_On || red == IpC_Qos_Red_Weighted) {
        info->red_average_queue_size =
            prim_stat_reg("IP Interface.RED Average Queue Size", sv->stat_index, PRIMC_STAT_LOCAL);
        std::snprintf(display, sizeof display,
                      red == IpC_Qos_Red_On ? "RED Average Queue Size IF%d Q%d" : "WRED Average Queue Size IF%d Q%d",
                      iface_shown(sv), q);
        prim_stat_rename(info->red_average_queue_size, display);
    }
    prim_stat_write(info->buffer_usage_pkts, 0.0);
    prim_stat_write(info->buffer_usage_bytes, 0.0);
    // Set after the handles are filled in, because this flag is what the other functions test
    // before they write to them.
    info->registered = 1;
    sv->shared_mem_ptr->num_queue_stats_used++;
}

/* Buffer usage of queue q and the interface's total, as they stand now. */
void buffer_stats_write(const Sv *sv, int q, bool with_red) {
    // The interface total is written even when the queue has no statistics of its own, for
    // instance because the node's slots ran out.
    const IpT_Output_Iface_Stat_Info *info = stat_info(sv, q);
    prim_stat_write(sv->interface_buffer_size_stathandle, sv->qm_info->bytes_buffered);
    if (info == NULL || !info->registered) return;
    const NmuT_Qm_Queue *queue = sv->qm_info->queues[q];
    prim_stat_write(info->buffer_usage_pkts, (double)prim_prg_list_size(queue->packets));
    prim_stat_write(info->buffer_usage_bytes, queue->bytes_queued);
    // extract_enter passes false for with_red, so the average is recorded on arrivals and not on
    // departures.
    if (with_red && queue_params(sv, q)->red_status != IpC_Qos_Red_Off)
        prim_stat_write(info->red_average_queue_size, queue->red_average);
}

/* IP's sent statistic, with the routed background packets that passed
 * since the last update spread over that time. */
void output_iface_pk_stats_update(Sv *sv, Packet *pk) {
    // Called for each datagram sent. The background share is written first, at times in the past
    // interval, and the datagram itself then counts as a pulse of 1 at the current time.
    IpT_Output_Iface_Shared_Mem *shared = sv->shared_mem_ptr;
    const double now = prim_sim_time();
    double rate = 0.0, deviation = 0.0;
    if (shared->do_bgutil == 1 && shared->sent_bgutil_routed_state != NULL)
        nmu_bgutil_routed_utilization_get(shared->sent_bgutil_routed_state, pk, now, 1.0, &rate, &deviation, 1);
    Stathandle *sent = shared->locl_pkts_sent_hndl_ptr;
    if (shared->do_bgutil != 0 && rate != 0.0) {
        // The background packets of the interval are split into n writes of about equal size, each
        // varied by up to a fifth. At 500 packets/sec over 0.4 s with n = 4, per is 50 and spread
        // 10, so values from 40 to 60 are written 0.1 s apart, the first at the start of the
        // interval.
        const double elapsed = now - shared->sent_last_stat_update_time;
        const int n = nmu_bgutil_num_updates_get(elapsed);
        const double per = rate * elapsed / n, spread = 0.2 * per;
        for (int i = 0; i < n; i++)
            if (sent != NULL)
                prim_stat_write_t(*sent, per - spread + prim_dist_uniform(2.0 * spread),
                                  shared->sent_last_stat_update_time + i * elapsed / n);
    }
    if (sent != NULL) prim_stat_write(*sent, 1.0);
    // Moved forward even when there is no sent statistic or no background rate, so the next call
    // covers just the time since this datagram.
    shared->sent_last_stat_update_time = now;
    if (sent != NULL) prim_stat_write(*sent, 0.0);
}

/* The datagram in transmission leaves by the interface (queue q). */
void output_iface_packet_send(Sv *sv, int q) {
    // Ends the transmission of the current datagram: reads what its ICI holds, records statistics,
    // sends the packet and, if this emptied a queue marked for deletion, arranges the deletion.
    // The caller must have checked that a packet is in transmission.
    Packet *pk = sv->sending_packet_ptr;
    // Ownership moves to the local variable, so from here on the packet must be sent or destroyed
    // in this function; output_iface_release no longer sees it.
    sv->sending_packet_ptr = NULL;
    Ici *ici = prim_pk_ici_get(pk);
    const double size = (double)prim_pk_total_size_get(pk);
    // Without an ICI the delay comes out as 0 and the datagram passes as type 1, which adds to
    // neither the multicast nor the broadcast statistic.
    double arrival = prim_sim_time();
    int txtype = 1;
    if (ici != NULL) {
        prim_ici_attr_get(ici, "arrival_time", &arrival);
        prim_ici_attr_get(ici, "pkt_txtype", &txtype);
    }
    if (const IpT_Output_Iface_Stat_Info *info = stat_info(sv, q); info != NULL && info->registered) {
        // The send happens when transmission ends, so this delay holds the waiting time plus the
        // transmission time. A datagram that finds the server idle and takes 0.012 s to send
        // records 0.012, not 0.
        prim_stat_write(info->queuing_delay, prim_sim_time() - arrival);
        pulse_pair(info->traffic_sent_pkts, info->traffic_sent_bits, size);
    }
    Ici *installed = NULL;
    // On a broadcast interface the next hop has to travel with the datagram. The values are copied
    // into the process's own ARP ICI, because the datagram's ICI is destroyed before the send.
    // Other interface types send with no ICI installed.
    if (sv->interface_info_ptr->intf_type == IpC_Intf_Type_Broadcast) {
        int connection_class = 0, next_addr = (int)IpC_Address_Invalid, minor_port = 0;
        if (ici != NULL) {
            prim_ici_attr_get(ici, "connection_class", &connection_class);
            prim_ici_attr_get(ici, "next_addr", &next_addr);
            prim_ici_attr_get(ici, "minor_port", &minor_port);
        }
        if (!prim_ici_attr_set(sv->arp_ici_ptr, "connection_class", connection_class) ||
            !prim_ici_attr_set(sv->arp_ici_ptr, "next_addr", next_addr) ||
            !prim_ici_attr_set(sv->arp_ici_ptr, "minor_port", minor_port))
            output_iface_warning_message_print("Unable to set an ICI for ARP");
        installed = sv->arp_ici_ptr;
    }
    // Detached before it is destroyed, so the packet does not leave with a pointer to an ICI that
    // no longer exists.
    prim_pk_ici_set(pk, NULL);
    if (ici != NULL) prim_ici_destroy(ici);
    output_iface_pk_stats_update(sv, pk);
    if (txtype == 2) {
        if (sv->shared_mem_ptr->locl_mcasts_sent_hndl_ptr) pulse(*sv->shared_mem_ptr->locl_mcasts_sent_hndl_ptr, 1.0);
    } else if (txtype == 3) {
        if (sv->shared_mem_ptr->locl_bcasts_sent_hndl_ptr) pulse(*sv->shared_mem_ptr->locl_bcasts_sent_hndl_ptr, 1.0);
    } else if (txtype != 1) {
        // sending_packet_ptr is already NULL, so the packet is destroyed here; the release
        // function could not find it any more.
        prim_pk_destroy(pk);
        prim_sim_end("Error in ip_output_iface process model :", "IP Datagram transmission not categorized.",
                     "Check simulation log messages from the IP model for more information.",
                     "Simulation Logging can be enabled/disabled in the Simulation Editor.");
    }
    trace_transmission("Packet %d Transmission is Complete on Interface %d Queue %d", pk, sv, q);
    // The ICI is installed just for the send and the previous one is put back afterwards, so the
    // self interrupt scheduled below does not run with the ARP ICI installed.
    Ici *previous = prim_ici_install(installed);
    prim_pk_send_forced(pk, sv->outstrm);
    prim_ici_install(previous);
    NmuT_Qm_Info *qm = sv->qm_info;
    // The datagram that just left may have been the last one of a queue whose deletion was
    // postponed. The queue is not removed here, because extract_enter goes on using q; a self
    // interrupt at the current time does it once this state has finished.
    if (q >= 0 && q < Nmu_Qm_Queues_Num_Get(qm) && qm->queues[q]->deletion_mark &&
        qm->limit_mode == NmuC_Qm_Limit_Reserved && Nmu_Qm_Queue_Size_Get(q, qm) == 0) {
        prim_intrpt_schedule_self(prim_sim_time(), q);
        sv->queue_to_be_deleted = 1;
        // A temporary mark that tells extract_enter not to use this queue for the WFQ clock. It is
        // replaced before that state returns, by the next queue or by -1.
        qm->queue_in_service = OutputC_Queue_Being_Deleted;
    }
}

/* ---- states ---- */

void init_enter(Sv *sv, Tv *) {
    // Runs once, before any datagram or request. The order matters: the interface record comes
    // first, since the RSVP lookup needs its index, and the queue manager must exist before the
    // statistics records are counted out from its profile.
    IpT_Output_Iface_Shared_Mem *shared = (IpT_Output_Iface_Shared_Mem *)prim_pro_parmem_access();
    sv->shared_mem_ptr = shared;
    sv->interface_table_size = shared != NULL ? prim_prg_list_size(shared->iface_table) : 0;
    // The position is read from the shared block just once, here, so the block has to name this
    // interface at the moment the process starts.
    sv->interface_index = shared != NULL ? shared->iface_pos : -1;
    sv->interface_info_ptr =
        shared != NULL && sv->interface_index >= 0 && sv->interface_index < sv->interface_table_size
            ? (IpT_Interface_Info *)prim_prg_list_access(shared->iface_table, sv->interface_index)
            : NULL;
    // Also covers a missing shared block and a position outside the table, since both leave the
    // pointer NULL.
    if (sv->interface_info_ptr == NULL) output_iface_fatal("Unable to access the interface list");
    IpT_Interface_Info *e = sv->interface_info_ptr;
    sv->outstrm = e->output_stream;
    sv->queuing_processing_scheme = e->queuing_scheme;

    const int scheme = sv->queuing_processing_scheme;
    // One slot per interface, shared by its RSVP and total buffer statistics. It is taken whether
    // or not RSVP is on, and the increment below gives the next interface a slot of its own.
    const int stat_index = shared->rsvp_stat_index;
    // The RSVP lookup stands first in the condition so that it runs under every scheme and stores
    // the per-flow limit.
    if (output_iface_rsvp_is_enabled(sv) == 1 &&
        (scheme == IpC_Intf_Queuing_Wfq || scheme == IpC_Intf_Queuing_Custom)) {
        sv->qm_info = Nmu_Qm_Info_Create(e->index, e->data_rate, ip_qos_with_rsvp_info_assign);
        // This mode doubles as the sign that RSVP is on: rsvp_queue_find and
        // create_rsvp_queue_enter refuse requests in any other mode.
        sv->qm_info->limit_mode = NmuC_Qm_Limit_Reserved;
        const IpT_Qos_Queue_Params *q0 = queue_params(sv, 0);
        // The total starts with queue 0 alone, so what that queue holds is out of reach for
        // reservations. With a weight of 10, flows can share the remaining 90.
        sv->qm_info->weight_total = scheme == IpC_Intf_Queuing_Wfq ? q0->weight : (double)q0->byte_count;
        sv->rsvp_allocated_bandwidth_stathandle = interface_stat_register(
            sv, "IP Interface.RSVP Allocated Bandwidth", "RSVP Allocated Bandwidth (bytes/sec)IF%d", stat_index);
        sv->rsvp_allocated_buffer_stathandle = interface_stat_register(
            sv, "IP Interface.RSVP Allocated Buffer", "RSVP Allocated Buffer (bytes) IF%d", stat_index);
        sv->rsvp_allocated_bandwidth = 0.0;
        sv->rsvp_allocated_buffer = 0.0;
    } else {
        sv->qm_info = Nmu_Qm_Info_Create(e->index, e->data_rate, ip_qos_info_assign);
        sv->qm_info->limit_mode = NmuC_Qm_Limit_Packets;
    }
    sv->interface_buffer_size_stathandle = interface_stat_register(sv, "IP Interface.Total Buffer Size (bytes)",
                                                                   "Total Buffer Size (bytes) IF%d", stat_index);
    shared->rsvp_stat_index++;

    sv->stat_info_list_ptr = prim_prg_list_create();
    for (int q = 0; q < sv->qm_info->profile->num_queues; q++) {
        IpT_Output_Iface_Stat_Info *info =
            (IpT_Output_Iface_Stat_Info *)prim_prg_mem_alloc(sizeof(IpT_Output_Iface_Stat_Info));
        if (info == NULL) output_iface_warning_message_print("Unable to allocate memory for Statistic information");
        // Only this field is set. The handles have no meaning until output_iface_stats_register
        // fills them in, so they must not be read while it is 0.
        info->registered = 0;
        prim_prg_list_insert(sv->stat_info_list_ptr, info, PRGC_LISTPOS_TAIL);
    }

    sv->processor_busy = 0;
    ip_qos_notif_log_handles_init();
    sv->warning_frag_message_print = 0;
    sv->warning_pk_dropped_message_printed = 0;
    sv->arp_ici_ptr = prim_ici_create("ip_arp_req_v4");
    if (sv->arp_ici_ptr == NULL) output_iface_fatal("Unable to create an ICI for communicating with ARP.");
    if (prim_tim_init()) wfqnl_configwarn_use_bg_traffic();
    sv->current_byte_count = 0;
    // Set near the end, once the fields that output_iface_diag prints from are in place.
    sv->is_output_initialized = 1;
    sv->queue_to_be_deleted = 0;
}

void idle_exit(Sv *sv, Tv *tv) {
    // The request is taken out of the shared block at once. If it stayed there, the next
    // invocation with a datagram would be read as the same request again.
    sv->rsvp_parameters_ptr = sv->shared_mem_ptr->pending_tc_request;
    sv->shared_mem_ptr->pending_tc_request = NULL;
    tv->request_type = sv->rsvp_parameters_ptr != NULL ? sv->rsvp_parameters_ptr->request_type : 0;
    prim_pro_invoker(prim_pro_self(), &tv->invoke_mode);
}

// The conditions below exclude one another. A call from another process means a datagram when no
// request is waiting, otherwise a request of type 1 to 5. Any other wake-up is a self interrupt,
// and queue_to_be_deleted says whether it ends a transmission or runs the postponed deletions.
bool invoked(const Tv *tv) { return tv->invoke_mode == PRIMC_PRO_INVOKER_PROCESS; }
bool to_enqueue(const Sv *sv, const Tv *tv) { return invoked(tv) && sv->rsvp_parameters_ptr == NULL; }
bool to_extract(const Sv *sv, const Tv *tv) { return !invoked(tv) && sv->queue_to_be_deleted == 0; }
bool request_is(const Sv *sv, const Tv *tv, int type) {
    return invoked(tv) && sv->rsvp_parameters_ptr != NULL && tv->request_type == type;
}
bool to_create_queue(const Sv *sv, const Tv *tv) { return request_is(sv, tv, 1); }
bool to_modify_queue(const Sv *sv, const Tv *tv) { return request_is(sv, tv, 2); }
// Two ways lead to deletion, a request of type 3 and the self interrupt for postponed deletions;
// delete_rsvp_queue_enter tells them apart with invoked.
bool to_delete_queue(const Sv *sv, const Tv *tv) {
    return request_is(sv, tv, 3) || (!invoked(tv) && sv->queue_to_be_deleted == 1);
}
bool to_add_sender(const Sv *sv, const Tv *tv) { return request_is(sv, tv, 4); }
bool to_delete_sender(const Sv *sv, const Tv *tv) { return request_is(sv, tv, 5); }

void enqueue_enter(Sv *sv, Tv *) {
    // Takes over a routed datagram: with the server idle it goes straight into transmission,
    // otherwise to the queue manager, which may refuse it. From here on the process owns the
    // packet and its ICI.
    Packet *pk = (Packet *)prim_pro_argmem_access();
    if (pk == NULL) output_iface_warning_message_print("Unable to get the packet from the parent process ip_rte_v4");
    Ici *ici = prim_pk_ici_get(pk);
    if (ici == NULL) {
        prim_pk_destroy(pk);
        output_iface_warning_message_print("The ICI 'qos_ici_ptr' is NIL.");
    }
    const double size = (double)prim_pk_total_size_get(pk);
    const double now = prim_sim_time();
    NmuT_Qm_Info *qm = sv->qm_info;
    const bool wfq = sv->queuing_processing_scheme == IpC_Intf_Queuing_Wfq;
    int q = 0;
    // The direct path does not touch the queue manager's buffers, so a datagram that finds the
    // server idle cannot be dropped, whatever the size limit of its queue.
    if (sv->processor_busy == 0) {
        // FIFO has just queue 0, so classification is skipped. Under the other schemes the queue
        // still matters although nothing waits, because statistics, weights and the CQ order
        // depend on it.
        if (sv->queuing_processing_scheme != IpC_Intf_Queuing_Fifo)
            q = ip_qos_tos_classifier_obtain(pk, qm, &sv->warning_frag_message_print).queue_index;
        // Size is in bits: 12,000 bits at a rate of 1,000,000 take 0.012 s. A rate of 0 gives no
        // delay and avoids the division. The interrupt carries q as its code, but extract_enter
        // goes by queue_in_service.
        prim_intrpt_schedule_self(now + (qm->service_rate > 0.0 ? size / qm->service_rate : 0.0), q);
        if (qos_trace()) {
            char line[64];
            std::snprintf(line, sizeof line, "Time at which the Packet is Sent: %f", now);
            prim_prg_odb_print_major("*** The Packet is Sent ***",
                                     "The packet has not been Enqueued but Immediately Sent.", line,
                                     (const char *)NULL);
        }
        output_iface_stats_register(sv, q);
        qm->virtual_update_time = now;
        prim_ici_attr_set(ici, "arrival_time", now);
        prim_pk_ici_set(pk, ici);
        if (wfq) {
            // A new busy period starts the virtual clock at 0 with this queue as the sole active
            // one. The weight is cut to a whole number, so 12.5 counts as 12 and 0.5 as 0.
            qm->virtual_time = 0.0;
            prim_ici_attr_set(ici, "virtual_arrival_time", 0.0);
            qm->active_weight = (int)queue_params(sv, q)->weight;
        }
        sv->sending_packet_ptr = pk;
        qm->queue_in_service = q;
        trace_transmission("Packet %d Transmission Starts on Interface %d Queue %d", pk, sv, q);
        sv->processor_busy = 1;
    } else {
        const int pk_id = prim_pk_id(pk), tree_id = prim_pk_tree_id(pk);
        // q is set by the call. When the result is 0 the packet was not taken and still belongs to
        // this function, which destroys it further down.
        const int queued =
            Nmu_Qm_Packet_Enqueue(pk, qm,
                                  sv->queuing_processing_scheme == IpC_Intf_Queuing_Fifo ? ip_qos_fifo_classifier_obtain
                                                                                         : ip_qos_tos_classifier_obtain,
                                  &sv->warning_frag_message_print, &q);
        if (wfq) {
            // The clock moves on before this queue's weight is added, because the time that has
            // passed was served with the old set of active queues. With 0.002 s passed, an active
            // sum of 20 and a total of 100 it gains 0.002 / 20 * 100 = 0.01.
            if (qm->active_weight > 0)
                qm->virtual_time += (now - qm->virtual_update_time) / (double)qm->active_weight * qm->weight_total;
            prim_ici_attr_set(ici, "virtual_arrival_time", qm->virtual_time);
            // The weight counts once per backlog: when the queue goes from empty to one datagram,
            // and not if it is in service, since its weight is in the sum already. The result is
            // cut again: 10 plus 5.5 becomes 15.
            if (queued && Nmu_Qm_Queue_Size_Get(q, qm) == 1 && q != qm->queue_in_service)
                qm->active_weight = (int)(qm->active_weight + queue_params(sv, q)->weight);
        }
        // Moved forward even if the clock stood still for an active sum of 0 or the datagram was
        // refused, so the same stretch of time is not counted at a later arrival.
        qm->virtual_update_time = now;
        // The packet may already be in a queue; the ICI is still reached through its pointer, and
        // packet_send reads this time back from it when the transmission ends.
        prim_ici_attr_set(ici, "arrival_time", now);
        prim_pk_ici_set(pk, ici);
        output_iface_stats_register(sv, q);
        // A refused datagram counts as dropped for the queue, the node and the whole simulation,
        // as far as those statistics exist. The ids for the warning were read before the packet
        // was offered to the queue.
        if (!queued) {
            if (!sv->warning_pk_dropped_message_printed) {
                wfqnl_protwarn_pkdropped(pk_id, tree_id);
                sv->warning_pk_dropped_message_printed = 1;
            }
            if (const IpT_Output_Iface_Stat_Info *info = stat_info(sv, q); info != NULL && info->registered)
                pulse_pair(info->traffic_dropped_pkts, info->traffic_dropped_bits, size);
            const IpT_Output_Iface_Shared_Mem *shared = sv->shared_mem_ptr;
            if (shared->locl_pkts_dropped_hndl_ptr) prim_stat_write(*shared->locl_pkts_dropped_hndl_ptr, 1.0);
            if (shared->globl_pkts_dropped_hndl_ptr) prim_stat_write(*shared->globl_pkts_dropped_hndl_ptr, 1.0);
            if (shared->locl_pkts_dropped_hndl_ptr) prim_stat_write(*shared->locl_pkts_dropped_hndl_ptr, 0.0);
            if (shared->globl_pkts_dropped_hndl_ptr) prim_stat_write(*shared->globl_pkts_dropped_hndl_ptr, 0.0);
            // The ICI is a separate object, so it is detached and destroyed along with the packet.
            prim_pk_ici_set(pk, NULL);
            prim_ici_destroy(ici);
            prim_pk_destroy(pk);
        } else {
            buffer_stats_write(sv, q, true);
        }
    }
    // Counts every arrival that gets this far, sent at once, queued or dropped. It uses size, read
    // at the start, because a dropped packet no longer exists here.
    if (const IpT_Output_Iface_Stat_Info *info = stat_info(sv, q); info != NULL && info->registered)
        pulse_pair(info->traffic_received_pkts, info->traffic_received_bits, size);
}

void extract_enter(Sv *sv, Tv *) {
    // Runs when a transmission ends: sends the finished datagram, lets the scheme choose the next
    // queue and starts its first datagram, or puts the interface back to idle when nothing waits.
    NmuT_Qm_Info *qm = sv->qm_info;
    if (sv->processor_busy == 0 || sv->sending_packet_ptr == NULL) {
        char line[128];
        std::snprintf(line, sizeof line, "A transmission ended on interface %d while none was in progress.",
                      iface_shown(sv));
        output_iface_warning_message_print(line);
    }
    // Read before the send, since packet_send may overwrite queue_in_service with the deletion
    // mark. The local q stays valid to the end of the state, as the actual deletion runs later.
    int q = qm->queue_in_service;
    const double now = prim_sim_time();
    output_iface_packet_send(sv, q);
    if (sv->queuing_processing_scheme == IpC_Intf_Queuing_Wfq && qm->queue_in_service != OutputC_Queue_Being_Deleted) {
        // The clock is set to the finish time held for the queue just served, and the update time
        // with it, so the next arrival counts on from this moment.
        qm->virtual_time = qm->queues[q]->last_finish_time;
        qm->virtual_update_time = now;
        if (Nmu_Qm_Queue_Size_Get(q, qm) == 0) {
            // Cutting to whole numbers on the way in and out can take off more than was added: 10
            // plus 5.5 gives 15, and 15 minus 5.5 gives 9. The lower bound of 0 keeps the sum from
            // going negative, where the clock would stop or divide by a wrong sign.
            const int left = (int)(qm->active_weight - queue_params(sv, q)->weight);
            qm->active_weight = left > 0 ? left : 0;
        }
    }
    if (qm->packets_buffered != 0) {
        switch (sv->queuing_processing_scheme) {
        case IpC_Intf_Queuing_Fifo:
            q = 0;
            break;
        case IpC_Intf_Queuing_Wfq:
            q = Nmu_Qm_Next_Wfq_Queue_Select(qm);
            break;
        case IpC_Intf_Queuing_Priority:
            q = Nmu_Qm_Next_Pq_Queue_Select(qm);
            break;
        case IpC_Intf_Queuing_Custom:
            // Custom queuing needs to know which queue was served last and how many bytes have
            // been sent, to decide whether to stay with it or move on. That is why q still holds
            // the old queue at this point.
            q = Nmu_Qm_Next_Cq_Queue_Select(qm, q, &sv->current_byte_count);
            break;
        default:
            output_iface_warning_message_print("Unknown Queuing scheme has been chosen");
        }
        // The service time is asked for while the datagram is still in its queue; after the
        // extraction the queue would no longer hold it.
        prim_intrpt_schedule_self(now + Nmu_Qm_Service_Time_Get(q, qm), q);
        sv->sending_packet_ptr = Nmu_Qm_Packet_Extract(q, qm);
        // The packet size is in bits and the CQ count in bytes, so a datagram of 12,000 bits adds
        // 1,500.
        if (sv->queuing_processing_scheme == IpC_Intf_Queuing_Custom)
            sv->current_byte_count += (int)(prim_pk_total_size_get(sv->sending_packet_ptr) / 8);
        buffer_stats_write(sv, q, false);
        qm->queue_in_service = q;
        trace_transmission("Packet %d Transmission Starts on Interface %d Queue %d", sv->sending_packet_ptr, sv, q);
        sv->processor_busy = 1;
    } else {
        sv->processor_busy = 0;
        // An idle interface ends the CQ round, so the next busy period starts with a fresh byte
        // count.
        if (sv->queuing_processing_scheme == IpC_Intf_Queuing_Custom) sv->current_byte_count = 0;
        if (sv->queuing_processing_scheme == IpC_Intf_Queuing_Wfq) {
            qm->virtual_time = 0.0;
            // The finish times go back to 0 together with the clock. Old values would lie far
            // ahead of the restarted clock and put their queues at a disadvantage in the next busy
            // period.
            for (int i = 0; i < Nmu_Qm_Queues_Num_Get(qm); i++) qm->queues[i]->last_finish_time = 0.0;
        }
        if (q >= 0 && q < Nmu_Qm_Queues_Num_Get(qm)) {
            // Marks the moment the queue fell idle, for RED. q is still a valid index here, even
            // for a queue about to be deleted.
            if (queue_params(sv, q)->red_status != IpC_Qos_Red_Off) qm->queues[q]->idle_start_time = now;
            qm->queues[q]->bytes_queued = 0.0;
        }
        // With -1 no queue counts as in service, so a request to delete an empty reserved queue
        // can be carried out at once.
        qm->queue_in_service = -1;
        qm->bytes_buffered = 0.0;
    }
}

/* ---- RSVP queues and admission ---- */

bool rsvp_trace(void) {
    return prim_prg_odb_ltrace_active("ip_rsvp") || prim_prg_odb_ltrace_active("rsvp") ||
           prim_prg_odb_ltrace_active("rsvp_resv");
}

/* A trace of a title and up to two detail lines (NULL ends them). */
void rsvp_trace_print(const char *title, const char *line1 = NULL, const char *line2 = NULL) {
    if (rsvp_trace()) prim_prg_odb_print_major(title, line1, line2, (const char *)NULL);
}

/* A trace of a title and two "label:\t%f" lines. */
void rsvp_trace_amounts(const char *title, const char *label1, double value1, const char *label2, double value2) {
    if (!rsvp_trace()) return;
    char a[96], b[96];
    std::snprintf(a, sizeof a, "%s:\t%f", label1, value1);
    std::snprintf(b, sizeof b, "%s:\t%f", label2, value2);
    prim_prg_odb_print_major(title, a, b, (const char *)NULL);
}

/* The failure trace of a request; an interface without RSVP says so. */
void rsvp_failure_trace(const Sv *sv, const char *title) {
    // A NULL detail line ends the argument list early, so the title stands alone when RSVP is on.
    rsvp_trace_print(title,
                     sv->qm_info->limit_mode == NmuC_Qm_Limit_Reserved ? NULL : "RSVP is disabled on this interface.");
}

PRIM_NORETURN void rsvp_scheme_fatal(void) {
    output_iface_warning_message_print("WFQ or Custom Queuing should be enabled for RSVP.");
}

// The default branch ends the run, so the function needs no return after the switch. The answer
// also fixes the unit of weight_total: percent under WFQ, bytes under CQ.
bool rsvp_is_wfq(const Sv *sv) {
    switch (sv->queuing_processing_scheme) {
    case IpC_Intf_Queuing_Wfq:
        return true;
    case IpC_Intf_Queuing_Custom:
        return false;
    default:
        rsvp_scheme_fatal();
    }
}

IpT_Qos_Queue_Params *rsvp_queue_params(const Sv *sv, int q) { return sv->qm_info->profile->queue_params[q]; }

/* Queue q's share of the total weight W: its weight under WFQ, its byte
 * count under CQ. */
double rsvp_queue_share(const Sv *sv, int q) {
    const IpT_Qos_Queue_Params *p = rsvp_queue_params(sv, q);
    return rsvp_is_wfq(sv) ? p->weight : (double)p->byte_count;
}

/* Writes the old value of a statistic, then its new one. */
void rsvp_amount_set(Stathandle h, double *amount, double value) {
    // The first write puts a point at the old level at the current time, so a curve drawn through
    // the points shows a step and not a slope from the last change.
    prim_stat_write(h, *amount);
    *amount = value;
    prim_stat_write(h, *amount);
}

/* The queue of a reservation handle, -1 when there is none: a handle
 * reaches only a live reserved queue, never one whose deletion waits. */
int rsvp_queue_find(const Sv *sv, int handle) {
    const NmuT_Qm_Info *qm = sv->qm_info;
    // Zero is what a refused Add Flowspec returns, so it must not find a queue, and neither may a
    // negative value. Outside reserved mode there is nothing to look for.
    if (qm->limit_mode != NmuC_Qm_Limit_Reserved || handle <= 0) return -1;
    for (int q = 0; q < qm->profile->num_queues; q++)
        if (qm->queues[q]->reservation_handle == handle) return qm->queues[q]->deletion_mark ? -1 : q;
    return -1;
}

/* The position in the match list of the first filter of queue q for which
 * wanted holds, or -1. */
template <class Pred>
int rsvp_filter_find(const Sv *sv, int q, Pred wanted) {
    // The position found is good only until the match list changes; callers use it at once.
    const PrgT_List *filters = sv->qm_info->profile->match_list;
    for (int k = 0; k < prim_prg_list_size(filters); k++) {
        const IpT_Qos_Match_Info *m = (const IpT_Qos_Match_Info *)prim_prg_list_access(filters, k);
        if (m->queue_index == q && wanted(m)) return k;
    }
    return -1;
}

/* Ends the run when the request lacks a record its type reads. */
void rsvp_request_check(const RsvpT_Tc_Request *req) {
    // Indexed by request type, with an empty entry for 0. A message is built just for the types
    // named in the switch, so the index stays inside the table.
    static const char *const names[] = {"",           "Add Flowspec", "Modify Flowspec", "Delete Flowspec",
                                        "Add Filter", "Delete Filter"};
    const char *missing = NULL;
    switch (req->request_type) {
    case RsvpC_Tc_Add_Flowspec:
        if (req->session == NULL)
            missing = "flow destination";
        else if (req->tspec == NULL)
            missing = "traffic specification";
        break;
    case RsvpC_Tc_Modify_Flowspec:
        if (req->tspec == NULL) missing = "traffic specification";
        break;
    case RsvpC_Tc_Add_Filter:
    case RsvpC_Tc_Delete_Filter:
        if (req->filter == NULL) missing = "filter";
        break;
    default:
        break;
    }
    if (missing == NULL) return;
    char text[160];
    std::snprintf(text, sizeof text, "An RSVP traffic-control request of type %d (%s) came without its %s.",
                  req->request_type, names[req->request_type], missing);
    output_iface_warning_message_print(text);
}

/* The request being served, checked; it is written before the state
 * returns and then forgotten (it stays RSVP's). */
RsvpT_Tc_Request *rsvp_request_take(Sv *sv) {
    RsvpT_Tc_Request *req = sv->rsvp_parameters_ptr;
    // The state variable is cleared first; the state goes on with the returned pointer and must
    // write a result through it on each path that returns.
    sv->rsvp_parameters_ptr = NULL;
    rsvp_request_check(req);
    return req;
}

/* Admission of the request's traffic specification: the new queue's
 * weight (WFQ) or byte count (CQ), or -1.0 when the flow is refused. */
double output_iface_new_weight_get(const Sv *sv, const RsvpT_Tspec *tspec) {
    // Three tests in turn: the flow's own rate limit, the buffer left for reservations, and the
    // share of the link left. Nothing is changed here, so a refusal needs no undoing in this
    // function. Callers compare the result with -1.0, which no admitted flow with a rate of 0 or
    // more can produce.
    const NmuT_Qm_Info *qm = sv->qm_info;
    const double r = tspec->bucket_rate, b = tspec->bucket_size;
    const double c = sv->interface_info_ptr->data_rate, w_total = qm->weight_total;
    // The bucket rate is in bytes and the link rate in bits per second, hence the 8. With c =
    // 10,000,000 and a limit of 20 percent, 250,000 bytes/sec is just admitted and anything above
    // is refused. The 800 in the trace is 8 times 100, giving the same limit in bytes.
    if (8.0 * r > sv->max_reservable_bandwidth_per_flow * c / 100.0) {
        rsvp_trace_amounts(
            "Trying to allocate too much bandwidth for a single flow", "Requested bandwidth for the flow (bytes/sec)",
            r, "Max reservable bandwidth per flow (bytes/sec)", sv->max_reservable_bandwidth_per_flow * c / 800.0);
        return -1.0;
    }
    // The percentage for bandwidth also limits the buffer. With a capacity of 1,000,000, a limit
    // of 75 and 100,000 already reserved, 650,000 bytes are left; a bucket of exactly that size
    // still fits.
    const double buffer_left = qm->buffer_capacity * sv->max_reservable_bandwidth / 100.0 - sv->rsvp_allocated_buffer;
    if (b > buffer_left) {
        rsvp_trace_amounts("Unsufficient buffer space", "Requested buffer (bytes)", b, "Available buffer (bytes)",
                           buffer_left);
        return -1.0;
    }
    double x, room;
    if (rsvp_is_wfq(sv)) {
        // Under WFQ a weight is a percentage of the link. On 10,000,000 bits/sec, 125,000
        // bytes/sec gives x = 10; with a total of 10 the room is 90, which the trace shows as
        // 1,125,000 bytes/sec.
        x = r * 8.0 * 100.0 / c;
        room = 100.0 - w_total;
        rsvp_trace_amounts("RSVP request", "Requested bandwidth (bytes/sec)", r, "Available bandwidth (bytes/sec)",
                           room / 800.0 * c);
    } else {
        // Under CQ the whole link stands for 200,000 bytes per round, so the same 125,000
        // bytes/sec on 10,000,000 bits/sec gives 20,000. Fractions of a byte are cut, since byte
        // counts are whole numbers.
        x = (double)(int)(r * 8.0 * 200000.0 / c);
        room = 200000.0 - w_total;
        rsvp_trace_amounts("RSVP request", "Requested bandwidth (bytes/sec)", r, "Available bandwidth (bytes/sec)",
                           room * c / 1600000.0);
    }
    // A flow that takes exactly the room left is admitted.
    if (x > room) {
        rsvp_trace_print("Unsufficient bandwidth");
        return -1.0;
    }
    return x;
}

/* Sets the weight (WFQ) or byte count (CQ) of queue q to its admitted x. */
void rsvp_queue_share_set(const Sv *sv, IpT_Qos_Queue_Params *p, double x) {
    // The value of the other scheme is set to 0, as the record comes from fresh memory or an
    // earlier setting.
    if (rsvp_is_wfq(sv)) {
        p->weight = x;
        p->byte_count = 0;
    } else {
        p->weight = 0.0;
        p->byte_count = (int)x;
    }
}

/* Add Flowspec: a queue of its own for an admitted flow. */
void create_rsvp_queue_enter(Sv *sv, Tv *) {
    RsvpT_Tc_Request *req = rsvp_request_take(sv);
    NmuT_Qm_Info *qm = sv->qm_info;
    IpT_Qos_Profile *profile = qm->profile;
    // Admission comes before any change, so a refused request leaves queues, filters and totals as
    // they were.
    const double x = output_iface_new_weight_get(sv, req->tspec);
    if (x == -1.0 || qm->limit_mode != NmuC_Qm_Limit_Reserved) {
        req->result = RsvpC_Tc_Refused;
        req->handle = 0;
        rsvp_failure_trace(sv, "RSVP queue creation failed");
        return;
    }
    // The new queue goes to the end and gets number n, so the numbers of existing queues, their
    // filters and the queue in service stay right.
    const int n = profile->num_queues;
    const RsvpT_Tspec tspec = *req->tspec;
    auto *params = (IpT_Qos_Queue_Params *)prim_prg_mem_alloc(sizeof(IpT_Qos_Queue_Params));
    params->reserved_rate = tspec.bucket_rate;
    rsvp_queue_share_set(sv, params, x);
    // In reserved mode the queue limit is the bucket size in bytes, which rsvp_queue_delete later
    // reads back to return the buffer share.
    params->max_queue_size = tspec.bucket_size;
    params->red_status = IpC_Qos_Red_Off;
    auto **all_params = (IpT_Qos_Queue_Params **)prim_prg_mem_alloc(sizeof(IpT_Qos_Queue_Params *) * (size_t)(n + 1));
    auto **queues = (NmuT_Qm_Queue **)prim_prg_mem_alloc(sizeof(NmuT_Qm_Queue *) * (size_t)(n + 1));
    NmuT_Qm_Queue *queue = Nmu_Qm_Queue_Create();
    if (all_params == NULL || queues == NULL || queue == NULL)
        output_iface_warning_message_print("Unable to allocate memory for an RSVP queue");
    // The parameter and queue arrays run in parallel and must have the same length and order. Both
    // are copied in full before the old ones are freed.
    for (int q = 0; q < n; q++) {
        all_params[q] = profile->queue_params[q];
        queues[q] = qm->queues[q];
    }
    all_params[n] = params;
    queue->reserved = 1;
    // The number comes from the counter and not from the queue's position, since positions move
    // when other queues are deleted.
    queue->reservation_handle = ++sv->rsvp_last_handle;
    queues[n] = queue;
    prim_prg_mem_free(profile->queue_params);
    prim_prg_mem_free(qm->queues);
    profile->queue_params = all_params;
    qm->queues = queues;

    // The filter knows the flow's protocol and destination but leaves the source open, with an
    // invalid address and any port. add_rsvp_sender_enter recognises that pair and narrows it to
    // the first sender.
    auto *filter = (IpT_Qos_Match_Info *)prim_prg_mem_alloc(sizeof(IpT_Qos_Match_Info));
    *filter = IpT_Qos_Match_Info{n,
                                 IpC_Qos_Any,
                                 req->session->protocol_id,
                                 IpC_Address_Invalid,
                                 req->session->dest_addr,
                                 IpC_Qos_Any,
                                 req->session->dest_port,
                                 IpC_Qos_Any};
    prim_prg_list_insert(profile->match_list, filter, PRGC_LISTPOS_TAIL);
    // Raised after both arrays have been replaced, so loops over num_queues find an entry in each.
    profile->num_queues = n + 1;
    qm->weight_total += x;

    // Deleted queues leave their statistics records behind, so one may already exist at this
    // position. With 3 records and 2 queues left, the new queue 2 takes over the third record,
    // along with its slot if it was registered.
    if (prim_prg_list_size(sv->stat_info_list_ptr) < n + 1) {
        auto *info = (IpT_Output_Iface_Stat_Info *)prim_prg_mem_alloc(sizeof(IpT_Output_Iface_Stat_Info));
        if (info == NULL) output_iface_warning_message_print("Unable to allocate memory for Statistic information");
        info->registered = 0;
        prim_prg_list_insert(sv->stat_info_list_ptr, info, PRGC_LISTPOS_TAIL);
    }
    rsvp_amount_set(sv->rsvp_allocated_bandwidth_stathandle, &sv->rsvp_allocated_bandwidth,
                    sv->rsvp_allocated_bandwidth + tspec.bucket_rate);
    rsvp_amount_set(sv->rsvp_allocated_buffer_stathandle, &sv->rsvp_allocated_buffer,
                    sv->rsvp_allocated_buffer + tspec.bucket_size);
    req->result = RsvpC_Tc_Done;
    req->handle = queue->reservation_handle;
    rsvp_trace_print("RSVP queue creation succeeded");
}

/* Modify Flowspec: the queue's share admitted again for the new
 * specification; a refusal leaves everything as it was. */
void modify_rsvp_queue_enter(Sv *sv, Tv *) {
    RsvpT_Tc_Request *req = rsvp_request_take(sv);
    NmuT_Qm_Info *qm = sv->qm_info;
    // Gives -1 as well when RSVP is off or the queue is waiting for deletion, so both are refused
    // here.
    const int q = rsvp_queue_find(sv, req->handle);
    if (q < 0) {
        req->result = RsvpC_Tc_Refused;
        rsvp_failure_trace(sv, "RSVP queue parameters modification failed");
        return;
    }
    IpT_Qos_Queue_Params *p = rsvp_queue_params(sv, q);
    const double share = rsvp_queue_share(sv, q);
    // The flow's own share is taken out first, so that it competes only with the others. With a
    // total of 60, of which 20 is its own, a new weight of 50 fits into the 60 left; with its old
    // share still counted the room would be 40. A refusal puts the share back.
    qm->weight_total -= share;
    const double x = output_iface_new_weight_get(sv, req->tspec);
    if (x == -1.0) {
        qm->weight_total += share;
        req->result = RsvpC_Tc_Refused;
        rsvp_trace_print("RSVP queue parameters modification failed");
        return;
    }
    const RsvpT_Tspec tspec = *req->tspec;
    // Both totals subtract the queue's old values, so these updates must come before the record is
    // overwritten below.
    rsvp_amount_set(sv->rsvp_allocated_buffer_stathandle, &sv->rsvp_allocated_buffer,
                    sv->rsvp_allocated_buffer - p->max_queue_size + tspec.bucket_size);
    rsvp_amount_set(sv->rsvp_allocated_bandwidth_stathandle, &sv->rsvp_allocated_bandwidth,
                    sv->rsvp_allocated_bandwidth - p->reserved_rate + tspec.bucket_rate);
    p->reserved_rate = tspec.bucket_rate;
    p->max_queue_size = tspec.bucket_size;
    rsvp_queue_share_set(sv, p, x);
    qm->weight_total += x;
    req->result = RsvpC_Tc_Done;
}

/* Deletes queue q, which is empty and not in service: its buffer share
 * goes back, later queues, their filters and the queue in service move
 * down by one. Statistics records keep their positions. */
void rsvp_queue_delete(Sv *sv, int q) {
    NmuT_Qm_Info *qm = sv->qm_info;
    IpT_Qos_Profile *profile = qm->profile;
    IpT_Qos_Queue_Params *p = profile->queue_params[q];
    NmuT_Qm_Queue *queue = qm->queues[q];
    // Only the buffer is returned here. Weight and bandwidth were already returned when the
    // request was accepted, so doing it again would count them twice.
    rsvp_amount_set(sv->rsvp_allocated_buffer_stathandle, &sv->rsvp_allocated_buffer,
                    sv->rsvp_allocated_buffer - p->max_queue_size);
    const int n = profile->num_queues;
    // Closes the gap in both arrays together. With queues 0 to 3 and queue 1 deleted, 2 becomes 1
    // and 3 becomes 2, and the last entry is cleared.
    for (int k = q; k + 1 < n; k++) {
        profile->queue_params[k] = profile->queue_params[k + 1];
        qm->queues[k] = qm->queues[k + 1];
    }
    profile->queue_params[n - 1] = NULL;
    qm->queues[n - 1] = NULL;
    prim_prg_mem_free(p);
    // Frees the list of a queue that holds nothing; callers must have checked that, or the
    // datagrams in it would be lost.
    prim_prg_list_destroy(queue->packets);
    prim_prg_mem_free(queue);
    // The queue in service keeps its datagram but changes its number. The pending self interrupt
    // still carries the old one as its code, which does no harm because extract_enter reads
    // queue_in_service.
    if (qm->queue_in_service > q) qm->queue_in_service--;
    PrgT_List *filters = profile->match_list;
    // The index moves on only when nothing was removed, since a removal brings the next filter to
    // the same position. Filters of later queues follow their queue down by one.
    for (int k = 0; k < prim_prg_list_size(filters);) {
        auto *m = (IpT_Qos_Match_Info *)prim_prg_list_access(filters, k);
        if (m->queue_index == q) {
            prim_prg_mem_free(prim_prg_list_remove(filters, k));
            continue;
        }
        if (m->queue_index > q) m->queue_index--;
        k++;
    }
    profile->num_queues = n - 1;
}

/* Delete Flowspec, from a request or from the self interrupt that follows
 * the transmission that emptied a queue whose deletion waits. */
void delete_rsvp_queue_enter(Sv *sv, Tv *tv) {
    NmuT_Qm_Info *qm = sv->qm_info;
    if (!invoked(tv)) {
        /* Every waiting queue that is empty and not in service goes now; one
         * that took a datagram since waits for the next time it empties. */
        sv->queue_to_be_deleted = 0;
        // Runs from the top down because a deletion renumbers only the queues above it, which have
        // been looked at already. queue_in_service is read afresh each time, since a deletion may
        // have moved it.
        for (int q = qm->profile->num_queues - 1; q >= 0; q--) {
            if (!qm->queues[q]->deletion_mark || Nmu_Qm_Queue_Size_Get(q, qm) != 0 || q == qm->queue_in_service)
                continue;
            rsvp_queue_delete(sv, q);
            rsvp_trace_print("RSVP actual queue deletion succeeded");
        }
        return;
    }
    RsvpT_Tc_Request *req = rsvp_request_take(sv);
    const int q = rsvp_queue_find(sv, req->handle);
    if (q < 0) {
        req->result = RsvpC_Tc_Refused;
        rsvp_failure_trace(sv, "RSVP queue deletion failed");
        return;
    }
    NmuT_Qm_Queue *queue = qm->queues[q];
    const int held = Nmu_Qm_Queue_Size_Get(q, qm);
    // Here only waiting datagrams count. A queue whose last datagram is being sent holds 0 and is
    // caught by the test on queue_in_service further down.
    if (held > 0) {
        if (rsvp_trace()) {
            char line[64];
            std::snprintf(line, sizeof line, "The RSVP queue to delete has %d packets\n", held);
            prim_prg_odb_print_major(line, (const char *)NULL);
        }
        queue->deletion_mark = 1;
    }
    // Weight and bandwidth are free for new reservations from now on, even if the queue still has
    // datagrams to send. Its buffer share stays taken until rsvp_queue_delete, because the space
    // is still in use.
    qm->weight_total -= rsvp_queue_share(sv, q);
    rsvp_amount_set(sv->rsvp_allocated_bandwidth_stathandle, &sv->rsvp_allocated_bandwidth,
                    sv->rsvp_allocated_bandwidth - rsvp_queue_params(sv, q)->reserved_rate);
    req->result = RsvpC_Tc_Done;
    // A postponed queue keeps its filters, so it can still take datagrams of the flow. The mark
    // makes packet_send schedule the deletion when the queue runs empty, and makes rsvp_queue_find
    // reject the handle meanwhile.
    if (queue->deletion_mark || q == qm->queue_in_service) {
        queue->deletion_mark = 1;
        rsvp_trace_print("RSVP queue deletion is postponed - queue not empty");
        return;
    }
    rsvp_queue_delete(sv, q);
    rsvp_trace_print("RSVP queue deletion succeeded");
}

/* Add Filter: the sender's datagrams of the flow go to its queue. */
void add_rsvp_sender_enter(Sv *sv, Tv *) {
    RsvpT_Tc_Request *req = rsvp_request_take(sv);
    const int q = rsvp_queue_find(sv, req->handle);
    if (q < 0) {
        req->result = RsvpC_Tc_Refused;
        rsvp_failure_trace(sv, "RSVP queue sender addition failed");
        return;
    }
    PrgT_List *filters = sv->qm_info->profile->match_list;
    // Any filter of the queue will do, as it supplies the flow's protocol and destination for the
    // new one. If the queue has no filter left there is nothing to copy from, and the request is
    // refused.
    const int k = rsvp_filter_find(sv, q, [](const IpT_Qos_Match_Info *) { return true; });
    if (k < 0) {
        req->result = RsvpC_Tc_Refused;
        return;
    }
    auto *found = (IpT_Qos_Match_Info *)prim_prg_list_access(filters, k);
    const RsvpT_Sender sender = *req->filter;
    // The first sender narrows the open filter in place. Adding another entry and leaving the open
    // one would keep steering other sources into the queue. A second sender finds the source
    // filled in and gets a filter of its own.
    if (found->src_addr == IpC_Address_Invalid && found->src_port == IpC_Qos_Any) {
        found->src_addr = sender.src_addr;
        found->src_port = sender.src_port;
    } else {
        auto *filter = (IpT_Qos_Match_Info *)prim_prg_mem_alloc(sizeof(IpT_Qos_Match_Info));
        *filter = IpT_Qos_Match_Info{q,
                                     IpC_Qos_Any,
                                     found->protocol,
                                     sender.src_addr,
                                     found->dest_addr,
                                     sender.src_port,
                                     found->dest_port,
                                     IpC_Qos_Any};
        prim_prg_list_insert(filters, filter, PRGC_LISTPOS_TAIL);
    }
    req->result = RsvpC_Tc_Done;
    rsvp_trace_print("RSVP queue sender addition succeeded");
}

/* Delete Filter: the first filter of the queue for that sender goes. */
void delete_rsvp_sender_enter(Sv *sv, Tv *) {
    RsvpT_Tc_Request *req = rsvp_request_take(sv);
    const int q = rsvp_queue_find(sv, req->handle);
    const RsvpT_Sender sender = *req->filter;
    // Address and port must both match exactly. An unknown handle skips the search, as there is no
    // queue to search for.
    const int k = q < 0 ? -1 : rsvp_filter_find(sv, q, [&sender](const IpT_Qos_Match_Info *m) {
        return m->src_port == sender.src_port && m->src_addr == sender.src_addr;
    });
    if (k < 0) {
        req->result = RsvpC_Tc_Refused;
        rsvp_failure_trace(sv, "RSVP queue sender removal failed");
        return;
    }
    // Only the filter goes; the queue, its weight and its buffer share stay reserved until a
    // Delete Flowspec.
    prim_prg_mem_free(prim_prg_list_remove(sv->qm_info->profile->match_list, k));
    req->result = RsvpC_Tc_Done;
    rsvp_trace_print("RSVP queue sender removal succeeded");
}

void output_iface_information_print(const Sv *sv) {
    // Prints one block per queue: size and limits, RED state, then the filters that lead to it.
    // The two text buffers are reused, so each pair of lines is printed before the next is
    // formatted.
    const NmuT_Qm_Info *qm = sv->qm_info;
    const char *scheme = "No Queuing";
    switch (sv->queuing_processing_scheme) {
    case IpC_Intf_Queuing_Fifo:
        scheme = "FIFO";
        break;
    case IpC_Intf_Queuing_Wfq:
        scheme = "WFQ";
        break;
    case IpC_Intf_Queuing_Priority:
        scheme = "Priority Queuing";
        break;
    case IpC_Intf_Queuing_Custom:
        scheme = "Custom Queuing";
        break;
    default:
        break;
    }
    char a[128], b[128];
    for (int i = 0; i < qm->profile->num_queues; i++) {
        const IpT_Qos_Queue_Params *p = qm->profile->queue_params[i];
        const NmuT_Qm_Queue *queue = qm->queues[i];
        std::snprintf(a, sizeof a, "%s Parameters (IF %d Queue %d)\n", scheme, iface_shown(sv), i);
        std::snprintf(b, sizeof b, "Current Queue Size:\t%d", prim_prg_list_size(queue->packets));
        prim_prg_odb_print_major("***************************************", a, b, (const char *)NULL);
        std::snprintf(a, sizeof a, "Maximum Queue Size:\t%d", (int)p->max_queue_size);
        std::snprintf(b, sizeof b, "Queue Weight:\t\t%f", p->weight);
        prim_prg_odb_print_minor(a, b, (const char *)NULL);
        if (p->red_status != IpC_Qos_Red_Off) {
            std::snprintf(a, sizeof a, "RED/WRED Average Queue Size:\t%f", queue->red_average);
            std::snprintf(b, sizeof b, "RED/WRED Last Start Idle Time:\t%f\n", queue->idle_start_time);
            prim_prg_odb_print_minor(a, b, (const char *)NULL);
        } else {
            prim_prg_odb_print_minor("RED/WRED is disabled\n", (const char *)NULL);
        }
        // FIFO does not classify datagrams, so filters have no bearing on its queue.
        if (sv->queuing_processing_scheme == IpC_Intf_Queuing_Fifo) continue;
        for (int k = 0; k < prim_prg_list_size(qm->profile->match_list); k++) {
            const IpT_Qos_Match_Info *m = (const IpT_Qos_Match_Info *)prim_prg_list_access(qm->profile->match_list, k);
            if (m->queue_index != i) continue;
            char src[32], dest[32];
            ip_address_print(NMU_TEXT_BUF(src), m->src_addr);
            ip_address_print(NMU_TEXT_BUF(dest), m->dest_addr);
            char l[6][96];
            std::snprintf(l[0], sizeof l[0], "Type of service: \t%d", m->tos);
            std::snprintf(l[1], sizeof l[1], "Protocol: \t\t%d", m->protocol);
            std::snprintf(l[2], sizeof l[2], "Source address:\t\t%s", src);
            std::snprintf(l[3], sizeof l[3], "Destination Address:\t%s", dest);
            std::snprintf(l[4], sizeof l[4], "Source port:\t\t%d", m->src_port);
            std::snprintf(l[5], sizeof l[5], "Destination port:\t%d", m->dest_port);
            char last[96];
            std::snprintf(last, sizeof last, "Incoming interface:\t%d\n", m->incoming_iface);
            prim_prg_odb_print_minor("------------Filter------------", l[0], l[1], l[2], l[3], l[4], l[5], last,
                                     (const char *)NULL);
        }
    }
}

void output_iface_diag(Sv *sv) {
    // Before init_enter has run there is no queue manager or interface record to print from, so a
    // notice is all that can be given.
    if (!sv->is_output_initialized) {
        const char *rule = "\t\t**********************************************************************\n";
        std::printf("%s", rule);
        std::printf("\t\t* The output interface process in this node has not been intialized. *\n");
        std::printf("\t\t* Any process has to receive at least its \"BEGSIM\" interrupt         *\n");
        std::printf("\t\t* before it can be queried.\t\t\t\t\t\t\t\t          *\n");
        std::printf("%s", rule);
        std::fflush(stdout);
        return;
    }
    static const char *const labels[] = {"ip_qos", "red", "ip_rsvp", "rsvp", "rsvp_resv"};
    bool active = false;
    for (const char *label : labels) active = active || prim_prg_odb_ltrace_active(label);
    // Prints only in the debugger and with at least one of these trace labels active.
    if (prim_sim_debug() && active) output_iface_information_print(sv);
}

// Gives back what the process owns at its end. Each pointer is set to NULL after its object is
// freed, so a second call finds nothing to do.
void output_iface_release(Sv *sv) {
    // The datagram in transmission is in none of the queue manager's queues, so it has to be
    // destroyed separately, with its ICI.
    if (sv->sending_packet_ptr != NULL) {
        Ici *ici = prim_pk_ici_get(sv->sending_packet_ptr);
        prim_pk_ici_set(sv->sending_packet_ptr, NULL);
        if (ici != NULL) prim_ici_destroy(ici);
        prim_pk_destroy(sv->sending_packet_ptr);
        sv->sending_packet_ptr = NULL;
    }
    if (sv->qm_info != NULL) Nmu_Qm_Info_Destroy(sv->qm_info);
    sv->qm_info = NULL;
    if (sv->stat_info_list_ptr != NULL) {
        // First the records, then the list that held them.
        prim_prg_list_free(sv->stat_info_list_ptr);
        prim_prg_list_destroy(sv->stat_info_list_ptr);
        sv->stat_info_list_ptr = NULL;
    }
    if (sv->arp_ici_ptr != NULL) prim_ici_destroy(sv->arp_ici_ptr);
    sv->arp_ici_ptr = NULL;
}

// State numbers, used as the targets of the transitions and as the first field of each entry in
// the states table.
enum { Init, Idle, Enqueue, Extract, Create_Rsvp_Queue, Modify_Rsvp_Queue, Delete_Rsvp_Queue, Add_Sender, Del_Sender };

using Tr = SimT_Fsm_Transition<Sv, Tv>;
// States other than idle do their work on entry and go back through this single unconditional
// transition, so each wake-up is handled completely before the process waits again.
constexpr Tr to_idle[] = {{nullptr, nullptr, Idle}};
// The conditions exclude one another, so their order does not affect the choice. They read what
// idle_exit has just stored, which is why that function must run before them.
constexpr Tr idle_tr[] = {{to_enqueue, nullptr, Enqueue},
                          {to_extract, nullptr, Extract},
                          {to_create_queue, nullptr, Create_Rsvp_Queue},
                          {to_modify_queue, nullptr, Modify_Rsvp_Queue},
                          {to_delete_queue, nullptr, Delete_Rsvp_Queue},
                          {to_add_sender, nullptr, Add_Sender},
                          {to_delete_sender, nullptr, Del_Sender}};
// Idle is the only state in which the process waits and the only one with exit code; the others
// have entry code alone.
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {Init, "init", SimC_Fsm_Forced, init_enter, nullptr, to_idle},
    {Idle, "idle", SimC_Fsm_Unforced, nullptr, idle_exit, idle_tr},
    {Enqueue, "enqueue", SimC_Fsm_Forced, enqueue_enter, nullptr, to_idle},
    {Extract, "extract", SimC_Fsm_Forced, extract_enter, nullptr, to_idle},
    {Create_Rsvp_Queue, "create_rsvp_queue", SimC_Fsm_Forced, create_rsvp_queue_enter, nullptr, to_idle},
    {Modify_Rsvp_Queue, "modify_rsvp_queue", SimC_Fsm_Forced, modify_rsvp_queue_enter, nullptr, to_idle},
    {Delete_Rsvp_Queue, "delete_rsvp_queue", SimC_Fsm_Forced, delete_rsvp_queue_enter, nullptr, to_idle},
    {Add_Sender, "add_rsvp_sender", SimC_Fsm_Forced, add_rsvp_sender_enter, nullptr, to_idle},
    {Del_Sender, "delete_rsvp_sender", SimC_Fsm_Forced, delete_rsvp_sender_enter, nullptr, to_idle},
};
// Lists the fields of the state block by name, with the exception of fsm_position. A field added
// to the struct is not picked up by itself and needs its own entry.
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(Sv, warning_frag_message_print),
                                   SIM_FSM_SVAR(Sv, warning_pk_dropped_message_printed),
                                   SIM_FSM_SVAR(Sv, shared_mem_ptr),
                                   SIM_FSM_SVAR(Sv, interface_table_size),
                                   SIM_FSM_SVAR(Sv, qm_info),
                                   SIM_FSM_SVAR(Sv, processor_busy),
                                   SIM_FSM_SVAR(Sv, arp_ici_ptr),
                                   SIM_FSM_SVAR(Sv, stat_info_list_ptr),
                                   SIM_FSM_SVAR(Sv, interface_index),
                                   SIM_FSM_SVAR(Sv, queuing_processing_scheme),
                                   SIM_FSM_SVAR(Sv, stat_index),
                                   SIM_FSM_SVAR(Sv, current_byte_count),
                                   SIM_FSM_SVAR(Sv, outstrm),
                                   SIM_FSM_SVAR(Sv, is_output_initialized),
                                   SIM_FSM_SVAR(Sv, interface_info_ptr),
                                   SIM_FSM_SVAR(Sv, rsvp_parameters_ptr),
                                   SIM_FSM_SVAR(Sv, rsvp_allocated_bandwidth_stathandle),
                                   SIM_FSM_SVAR(Sv, rsvp_allocated_buffer_stathandle),
                                   SIM_FSM_SVAR(Sv, rsvp_allocated_buffer),
                                   SIM_FSM_SVAR(Sv, rsvp_allocated_bandwidth),
                                   SIM_FSM_SVAR(Sv, sending_packet_ptr),
                                   SIM_FSM_SVAR(Sv, interface_buffer_size_stathandle),
                                   SIM_FSM_SVAR(Sv, max_reservable_bandwidth_per_flow),
                                   SIM_FSM_SVAR(Sv, max_reservable_bandwidth),
                                   SIM_FSM_SVAR(Sv, queue_to_be_deleted),
                                   SIM_FSM_SVAR(Sv, rsvp_last_handle)};
// Ties the tables together with the two functions called from outside the state machine, one for
// diagnostics and one to release what the process owns.
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = Init,
                                          .diag = output_iface_diag,
                                          .release = output_iface_release,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

// Everything above sits in an unnamed namespace, so this export is how the rest of the program
// reaches the model.
SIM_FSM_MODEL_EXPORT(ip_output_iface, model)
