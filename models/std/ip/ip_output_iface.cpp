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
 * Traffic-control requests of RSVP reach the five RSVP states; until RSVP
 * queues exist they answer -1 (done) and change nothing.
 */
#include "ip_output_iface.h"

#include <cstdio>

#include "ip_qos_car_policer.h"
#include "ip_qos_notif_log_support.h"
#include "ip_rte_v4.h"
#include "nmu_bgutil.h"
#include "nmu_bgutil_routed.h"
#include "nmu_qm.h"
#include "sim_fsm.h"

namespace {

struct IpT_Output_Iface_Sv {
    int fsm_position;
    int warning_frag_message_print;
    int warning_pk_dropped_message_printed;
    IpT_Output_Iface_Shared_Mem *shared_mem_ptr;
    int interface_table_size;
    NmuT_Qm_Info *qm_info; /* owned */
    int processor_busy;
    Ici *arp_ici_ptr;              /* owned */
    PrgT_List *stat_info_list_ptr; /* IpT_Output_Iface_Stat_Info*, owned */
    int interface_index;
    int queuing_processing_scheme;
    int stat_index;
    int current_byte_count;
    int outstrm;
    int is_output_initialized;
    IpT_Interface_Info *interface_info_ptr;
    RsvpT_Tc_Request *rsvp_parameters_ptr;
    Stathandle rsvp_allocated_bandwidth_stathandle;
    Stathandle rsvp_allocated_buffer_stathandle;
    double rsvp_allocated_buffer;
    double rsvp_allocated_bandwidth;
    Packet *sending_packet_ptr; /* owned while in transmission */
    Stathandle interface_buffer_size_stathandle;
    double max_reservable_bandwidth_per_flow;
    double max_reservable_bandwidth;
    int queue_to_be_deleted;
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

PRIM_NORETURN void output_iface_warning_message_print(const char *text) {
    prim_sim_end("Error in ip_output_iface process model\n", text, "", "");
}

PRIM_NORETURN void output_iface_fatal(const char *text) { prim_sim_end(text, "", "", ""); }

bool qos_trace(void) { return prim_prg_odb_ltrace_active("ip_qos") != 0; }

/* The interface's index, as names and traces show it. */
int iface_shown(const Sv *sv) { return sv->interface_info_ptr->index; }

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

const IpT_Qos_Queue_Params *queue_params(const Sv *sv, int q) { return sv->qm_info->profile->queue_params[q]; }

IpT_Output_Iface_Stat_Info *stat_info(const Sv *sv, int q) {
    if (q < 0 || q >= prim_prg_list_size(sv->stat_info_list_ptr)) return NULL;
    return (IpT_Output_Iface_Stat_Info *)prim_prg_list_access(sv->stat_info_list_ptr, q);
}

void pulse(Stathandle h, double value) {
    prim_stat_write(h, value);
    prim_stat_write(h, 0.0);
}

void pulse_pair(Stathandle pkts, Stathandle bits, double size) {
    prim_stat_write(pkts, 1.0);
    prim_stat_write(bits, size);
    prim_stat_write(pkts, 0.0);
    prim_stat_write(bits, 0.0);
}

void trace_transmission(const char *fmt, Packet *pk, const Sv *sv, int q) {
    if (!qos_trace()) return;
    char line[128];
    std::snprintf(line, sizeof line, fmt, prim_pk_id(pk), iface_shown(sv), q);
    prim_prg_odb_print_major(line, (const char *)NULL);
}

/* The interface's first "RSVP Info" row: the two percentages stored, the
 * status returned (0 when the rows are missing). */
int output_iface_rsvp_is_enabled(Sv *sv) {
    Objid addr_info = PRIMC_OBJID_INVALID, qos = PRIMC_OBJID_INVALID, rsvp = PRIMC_OBJID_INVALID;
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
    prim_ima_obj_attr_get(rsvp_row, "Per Flow Max Reservable Bandwidth", &sv->max_reservable_bandwidth_per_flow);
    return status;
}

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
    IpT_Output_Iface_Stat_Info *info = stat_info(sv, q);
    if (info == NULL || info->registered) return;
    if (sv->shared_mem_ptr->num_queue_stats_used >= IpC_Output_Iface_Stat_Slots) {
        qosnl_confwarn_stat_dim_exceed(prim_sim_time(), IpC_Output_Iface_Stat_Slots);
        return;
    }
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
    char display[160];
    for (const auto &t : table) {
        *t.handle = prim_stat_reg(t.name, sv->stat_index, PRIMC_STAT_LOCAL);
        std::snprintf(display, sizeof display, t.display, scheme, iface_shown(sv), q);
        prim_stat_rename(*t.handle, display);
    }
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
    info->registered = 1;
    sv->shared_mem_ptr->num_queue_stats_used++;
}

/* Buffer usage of queue q and the interface's total, as they stand now. */
void buffer_stats_write(const Sv *sv, int q, bool with_red) {
    const IpT_Output_Iface_Stat_Info *info = stat_info(sv, q);
    prim_stat_write(sv->interface_buffer_size_stathandle, sv->qm_info->bytes_buffered);
    if (info == NULL || !info->registered) return;
    const NmuT_Qm_Queue *queue = sv->qm_info->queues[q];
    prim_stat_write(info->buffer_usage_pkts, (double)prim_prg_list_size(queue->packets));
    prim_stat_write(info->buffer_usage_bytes, queue->bytes_queued);
    if (with_red && queue_params(sv, q)->red_status != IpC_Qos_Red_Off)
        prim_stat_write(info->red_average_queue_size, queue->red_average);
}

/* IP's sent statistic, with the routed background packets that passed
 * since the last update spread over that time. */
void output_iface_pk_stats_update(Sv *sv, Packet *pk) {
    IpT_Output_Iface_Shared_Mem *shared = sv->shared_mem_ptr;
    const double now = prim_sim_time();
    double rate = 0.0, deviation = 0.0;
    if (shared->do_bgutil == 1 && shared->sent_bgutil_routed_state != NULL)
        nmu_bgutil_routed_utilization_get(shared->sent_bgutil_routed_state, pk, now, 1.0, &rate, &deviation, 1);
    Stathandle *sent = shared->locl_pkts_sent_hndl_ptr;
    if (shared->do_bgutil != 0 && rate != 0.0) {
        const double elapsed = now - shared->sent_last_stat_update_time;
        const int n = nmu_bgutil_num_updates_get(elapsed);
        const double per = rate * elapsed / n, spread = 0.2 * per;
        for (int i = 0; i < n; i++)
            if (sent != NULL)
                prim_stat_write_t(*sent, per - spread + prim_dist_uniform(2.0 * spread),
                                  shared->sent_last_stat_update_time + i * elapsed / n);
    }
    if (sent != NULL) prim_stat_write(*sent, 1.0);
    shared->sent_last_stat_update_time = now;
    if (sent != NULL) prim_stat_write(*sent, 0.0);
}

/* The datagram in transmission leaves by the interface (queue q). */
void output_iface_packet_send(Sv *sv, int q) {
    Packet *pk = sv->sending_packet_ptr;
    sv->sending_packet_ptr = NULL;
    Ici *ici = prim_pk_ici_get(pk);
    const double size = (double)prim_pk_total_size_get(pk);
    double arrival = prim_sim_time();
    int txtype = 1;
    if (ici != NULL) {
        prim_ici_attr_get(ici, "arrival_time", &arrival);
        prim_ici_attr_get(ici, "pkt_txtype", &txtype);
    }
    if (const IpT_Output_Iface_Stat_Info *info = stat_info(sv, q); info != NULL && info->registered) {
        prim_stat_write(info->queuing_delay, prim_sim_time() - arrival);
        pulse_pair(info->traffic_sent_pkts, info->traffic_sent_bits, size);
    }
    Ici *installed = NULL;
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
    prim_pk_ici_set(pk, NULL);
    if (ici != NULL) prim_ici_destroy(ici);
    output_iface_pk_stats_update(sv, pk);
    if (txtype == 2) {
        if (sv->shared_mem_ptr->locl_mcasts_sent_hndl_ptr) pulse(*sv->shared_mem_ptr->locl_mcasts_sent_hndl_ptr, 1.0);
    } else if (txtype == 3) {
        if (sv->shared_mem_ptr->locl_bcasts_sent_hndl_ptr) pulse(*sv->shared_mem_ptr->locl_bcasts_sent_hndl_ptr, 1.0);
    } else if (txtype != 1) {
        prim_pk_destroy(pk);
        prim_sim_end("Error in ip_output_iface process model :", "IP Datagram transmission not categorized.",
                     "Check simulation log messages from the IP model for more information.",
                     "Simulation Logging can be enabled/disabled in the Simulation Editor.");
    }
    trace_transmission("Packet %d Transmission is Complete on Interface %d Queue %d", pk, sv, q);
    Ici *previous = prim_ici_install(installed);
    prim_pk_send_forced(pk, sv->outstrm);
    prim_ici_install(previous);
    NmuT_Qm_Info *qm = sv->qm_info;
    if (q >= 0 && q < Nmu_Qm_Queues_Num_Get(qm) && qm->queues[q]->deletion_mark &&
        qm->limit_mode == NmuC_Qm_Limit_Reserved && Nmu_Qm_Queue_Size_Get(q, qm) == 0) {
        prim_intrpt_schedule_self(prim_sim_time(), q);
        sv->queue_to_be_deleted = 1;
        qm->queue_in_service = OutputC_Queue_Being_Deleted;
    }
}

/* ---- states ---- */

void init_enter(Sv *sv, Tv *) {
    IpT_Output_Iface_Shared_Mem *shared = (IpT_Output_Iface_Shared_Mem *)prim_pro_parmem_access();
    sv->shared_mem_ptr = shared;
    sv->interface_table_size = shared != NULL ? prim_prg_list_size(shared->iface_table) : 0;
    sv->interface_index = shared != NULL ? shared->iface_pos : -1;
    sv->interface_info_ptr =
        shared != NULL && sv->interface_index >= 0 && sv->interface_index < sv->interface_table_size
            ? (IpT_Interface_Info *)prim_prg_list_access(shared->iface_table, sv->interface_index)
            : NULL;
    if (sv->interface_info_ptr == NULL) output_iface_fatal("Unable to access the interface list");
    IpT_Interface_Info *e = sv->interface_info_ptr;
    sv->outstrm = e->output_stream;
    sv->queuing_processing_scheme = e->queuing_scheme;

    const int scheme = sv->queuing_processing_scheme;
    const int stat_index = shared->rsvp_stat_index;
    if (output_iface_rsvp_is_enabled(sv) == 1 &&
        (scheme == IpC_Intf_Queuing_Wfq || scheme == IpC_Intf_Queuing_Custom)) {
        sv->qm_info = Nmu_Qm_Info_Create(e->index, e->data_rate, ip_qos_with_rsvp_info_assign);
        sv->qm_info->limit_mode = NmuC_Qm_Limit_Reserved;
        const IpT_Qos_Queue_Params *q0 = queue_params(sv, 0);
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
    sv->is_output_initialized = 1;
    sv->queue_to_be_deleted = 0;
}

void idle_exit(Sv *sv, Tv *tv) {
    sv->rsvp_parameters_ptr = sv->shared_mem_ptr->pending_tc_request;
    sv->shared_mem_ptr->pending_tc_request = NULL;
    tv->request_type = sv->rsvp_parameters_ptr != NULL ? sv->rsvp_parameters_ptr->request_type : 0;
    prim_pro_invoker(prim_pro_self(), &tv->invoke_mode);
}

bool invoked(const Tv *tv) { return tv->invoke_mode == PRIMC_PRO_INVOKER_PROCESS; }
bool to_enqueue(const Sv *sv, const Tv *tv) { return invoked(tv) && sv->rsvp_parameters_ptr == NULL; }
bool to_extract(const Sv *sv, const Tv *tv) { return !invoked(tv) && sv->queue_to_be_deleted == 0; }
bool request_is(const Sv *sv, const Tv *tv, int type) {
    return invoked(tv) && sv->rsvp_parameters_ptr != NULL && tv->request_type == type;
}
bool to_create_queue(const Sv *sv, const Tv *tv) { return request_is(sv, tv, 1); }
bool to_modify_queue(const Sv *sv, const Tv *tv) { return request_is(sv, tv, 2); }
bool to_delete_queue(const Sv *sv, const Tv *tv) {
    return request_is(sv, tv, 3) || (!invoked(tv) && sv->queue_to_be_deleted == 1);
}
bool to_add_sender(const Sv *sv, const Tv *tv) { return request_is(sv, tv, 4); }
bool to_delete_sender(const Sv *sv, const Tv *tv) { return request_is(sv, tv, 5); }

void enqueue_enter(Sv *sv, Tv *) {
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
    if (sv->processor_busy == 0) {
        if (sv->queuing_processing_scheme != IpC_Intf_Queuing_Fifo)
            q = ip_qos_tos_classifier_obtain(pk, qm, &sv->warning_frag_message_print).queue_index;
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
        const int queued =
            Nmu_Qm_Packet_Enqueue(pk, qm,
                                  sv->queuing_processing_scheme == IpC_Intf_Queuing_Fifo ? ip_qos_fifo_classifier_obtain
                                                                                         : ip_qos_tos_classifier_obtain,
                                  &sv->warning_frag_message_print, &q);
        if (wfq) {
            if (qm->active_weight > 0)
                qm->virtual_time += (now - qm->virtual_update_time) / (double)qm->active_weight * qm->weight_total;
            prim_ici_attr_set(ici, "virtual_arrival_time", qm->virtual_time);
            if (queued && Nmu_Qm_Queue_Size_Get(q, qm) == 1 && q != qm->queue_in_service)
                qm->active_weight = (int)(qm->active_weight + queue_params(sv, q)->weight);
        }
        qm->virtual_update_time = now;
        prim_ici_attr_set(ici, "arrival_time", now);
        prim_pk_ici_set(pk, ici);
        output_iface_stats_register(sv, q);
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
            prim_pk_ici_set(pk, NULL);
            prim_ici_destroy(ici);
            prim_pk_destroy(pk);
        } else {
            buffer_stats_write(sv, q, true);
        }
    }
    if (const IpT_Output_Iface_Stat_Info *info = stat_info(sv, q); info != NULL && info->registered)
        pulse_pair(info->traffic_received_pkts, info->traffic_received_bits, size);
}

void extract_enter(Sv *sv, Tv *) {
    NmuT_Qm_Info *qm = sv->qm_info;
    if (sv->processor_busy == 0 || sv->sending_packet_ptr == NULL) {
        char line[128];
        std::snprintf(line, sizeof line, "A transmission ended on interface %d while none was in progress.",
                      iface_shown(sv));
        output_iface_warning_message_print(line);
    }
    int q = qm->queue_in_service;
    const double now = prim_sim_time();
    output_iface_packet_send(sv, q);
    if (sv->queuing_processing_scheme == IpC_Intf_Queuing_Wfq && qm->queue_in_service != OutputC_Queue_Being_Deleted) {
        qm->virtual_time = qm->queues[q]->last_finish_time;
        qm->virtual_update_time = now;
        if (Nmu_Qm_Queue_Size_Get(q, qm) == 0) {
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
            q = Nmu_Qm_Next_Cq_Queue_Select(qm, q, &sv->current_byte_count);
            break;
        default:
            output_iface_warning_message_print("Unknown Queuing scheme has been chosen");
        }
        prim_intrpt_schedule_self(now + Nmu_Qm_Service_Time_Get(q, qm), q);
        sv->sending_packet_ptr = Nmu_Qm_Packet_Extract(q, qm);
        if (sv->queuing_processing_scheme == IpC_Intf_Queuing_Custom)
            sv->current_byte_count += (int)(prim_pk_total_size_get(sv->sending_packet_ptr) / 8);
        buffer_stats_write(sv, q, false);
        qm->queue_in_service = q;
        trace_transmission("Packet %d Transmission Starts on Interface %d Queue %d", sv->sending_packet_ptr, sv, q);
        sv->processor_busy = 1;
    } else {
        sv->processor_busy = 0;
        if (sv->queuing_processing_scheme == IpC_Intf_Queuing_Custom) sv->current_byte_count = 0;
        if (sv->queuing_processing_scheme == IpC_Intf_Queuing_Wfq) {
            qm->virtual_time = 0.0;
            for (int i = 0; i < Nmu_Qm_Queues_Num_Get(qm); i++) qm->queues[i]->last_finish_time = 0.0;
        }
        if (q >= 0 && q < Nmu_Qm_Queues_Num_Get(qm)) {
            if (queue_params(sv, q)->red_status != IpC_Qos_Red_Off) qm->queues[q]->idle_start_time = now;
            qm->queues[q]->bytes_queued = 0.0;
        }
        qm->queue_in_service = -1;
        qm->bytes_buffered = 0.0;
    }
}

/* Traffic control: done, with no queue of its own yet. */
void rsvp_request_enter(Sv *sv, Tv *) {
    if (sv->rsvp_parameters_ptr != NULL) sv->rsvp_parameters_ptr->result = -1;
    sv->rsvp_parameters_ptr = NULL;
}

void delete_rsvp_queue_enter(Sv *sv, Tv *tv) {
    sv->queue_to_be_deleted = 0;
    if (sv->qm_info->queue_in_service == OutputC_Queue_Being_Deleted) sv->qm_info->queue_in_service = -1;
    rsvp_request_enter(sv, tv);
}

void output_iface_information_print(const Sv *sv) {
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
    if (prim_sim_debug() && active) output_iface_information_print(sv);
}

void output_iface_release(Sv *sv) {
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
        prim_prg_list_free(sv->stat_info_list_ptr);
        prim_prg_list_destroy(sv->stat_info_list_ptr);
        sv->stat_info_list_ptr = NULL;
    }
    if (sv->arp_ici_ptr != NULL) prim_ici_destroy(sv->arp_ici_ptr);
    sv->arp_ici_ptr = NULL;
}

enum { Init, Idle, Enqueue, Extract, Create_Rsvp_Queue, Modify_Rsvp_Queue, Delete_Rsvp_Queue, Add_Sender, Del_Sender };

using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_idle[] = {{nullptr, nullptr, Idle}};
constexpr Tr idle_tr[] = {{to_enqueue, nullptr, Enqueue},
                          {to_extract, nullptr, Extract},
                          {to_create_queue, nullptr, Create_Rsvp_Queue},
                          {to_modify_queue, nullptr, Modify_Rsvp_Queue},
                          {to_delete_queue, nullptr, Delete_Rsvp_Queue},
                          {to_add_sender, nullptr, Add_Sender},
                          {to_delete_sender, nullptr, Del_Sender}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {Init, "init", SimC_Fsm_Forced, init_enter, nullptr, to_idle},
    {Idle, "idle", SimC_Fsm_Unforced, nullptr, idle_exit, idle_tr},
    {Enqueue, "enqueue", SimC_Fsm_Forced, enqueue_enter, nullptr, to_idle},
    {Extract, "extract", SimC_Fsm_Forced, extract_enter, nullptr, to_idle},
    {Create_Rsvp_Queue, "create_rsvp_queue", SimC_Fsm_Forced, rsvp_request_enter, nullptr, to_idle},
    {Modify_Rsvp_Queue, "modify_rsvp_queue", SimC_Fsm_Forced, rsvp_request_enter, nullptr, to_idle},
    {Delete_Rsvp_Queue, "delete_rsvp_queue", SimC_Fsm_Forced, delete_rsvp_queue_enter, nullptr, to_idle},
    {Add_Sender, "add_rsvp_sender", SimC_Fsm_Forced, rsvp_request_enter, nullptr, to_idle},
    {Del_Sender, "delete_rsvp_sender", SimC_Fsm_Forced, rsvp_request_enter, nullptr, to_idle},
};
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
                                   SIM_FSM_SVAR(Sv, queue_to_be_deleted)};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = Init,
                                          .diag = output_iface_diag,
                                          .release = output_iface_release,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(ip_output_iface, model)
