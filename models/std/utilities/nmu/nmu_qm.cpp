/*
 * nmu_qm.cpp: the queue manager of an IP output interface (Nmu_Qm_* and
 * nmu_qm_*).
 *
 * Per-simulation state: the two record pools' handles, defined on first
 * use, and the record whose initialisation procedure is running (a run
 * that ends inside it leaves the record to nobody else); the library reset
 * frees that record and clears the handles.
 */
#include "nmu_qm.h"

#include <cmath>
#include <cstdio>

#include "sim_library.h"

namespace {

Pmohandle nmu_qm_info_pool = NULL;
Pmohandle nmu_qm_queue_pool = NULL;
NmuT_Qm_Info *nmu_qm_info_in_setup = NULL;

// Nmu_Qm_Info_Destroy accepts NULL, so a reset with no initialisation under way frees nothing. The
// pointer is cleared as well, otherwise a second reset would free the same record again.
void nmu_qm_reset(void) {
    Nmu_Qm_Info_Destroy(nmu_qm_info_in_setup);
    nmu_qm_info_in_setup = NULL;
    nmu_qm_info_pool = NULL;
    nmu_qm_queue_pool = NULL;
}
SIM_LIBRARY_RESET(nmu_qm_reset);

/* IP protocols of routing traffic, never dropped by the per-queue tests. */
bool nmu_qm_protocol_exempt(int protocol) { return protocol == 81 || protocol == 88 || protocol == 180; }

/* Transmission time of the small packet by which an idle RED average
 * decays: 64 bytes. */
constexpr double NmuC_Qm_Red_Idle_Packet_Bits = 64.0 * 8.0;

// Finish time given to the head of a queue with no weight. It is so large that
// Nmu_Qm_Next_Wfq_Queue_Select picks such a queue only when no queue with a positive weight holds
// a packet.
constexpr double NmuC_Qm_Finish_Time_Never = 1e100;

PRIM_NORETURN void nmu_qm_fatal(const char *text) {
    prim_sim_end("Error in the queue manager of an IP output interface (nmu_qm):", text, NULL, NULL);
}

// SimE_Debug is tested first, so the trace label is looked up only in a debugging run.
bool nmu_qm_tracing(void) { return SimE_Debug && prim_prg_odb_ltrace_active("ip_qos"); }

// A bad index ends the simulation here, so callers use the result without testing it.
NmuT_Qm_Queue *nmu_qm_queue(NmuT_Qm_Info *qm, int queue_index) {
    if (queue_index < 0 || queue_index >= qm->profile->num_queues) nmu_qm_fatal("Unable to access the queue");
    return qm->queues[queue_index];
}

// Does not check the index: it must already have passed nmu_qm_queue, nmu_qm_head or the caller's
// own range test.
const NmuT_Qm_Queue_Params *nmu_qm_params(const NmuT_Qm_Info *qm, int queue_index) {
    return qm->profile->queue_params[queue_index];
}

/* The head packet of a queue that must not be empty. */
Packet *nmu_qm_head(NmuT_Qm_Info *qm, int queue_index) {
    NmuT_Qm_Queue *q = nmu_qm_queue(qm, queue_index);
    if (prim_prg_list_size(q->packets) == 0) nmu_qm_fatal("Unable to access the queue");
    return (Packet *)prim_prg_list_access(q->packets, PRGC_LISTPOS_HEAD);
}

/* Bits to seconds at the service rate; a rate of 0 sends at once. */
double nmu_qm_transmission_time(const NmuT_Qm_Info *qm, double bits) {
    // For example, 12000 bits at 1500000 bits/sec take 0.008 s. The test also keeps a rate of 0
    // out of the division.
    return qm->service_rate > 0.0 ? bits / qm->service_rate : 0.0;
}

// Rounds down to whole bytes, so 1001 bits count as 125. Enqueue and extract must both use this
// function, or the byte counters would not return to 0 when the queues empty.
int nmu_qm_bytes(Packet *pk) { return (int)(prim_pk_total_size_get(pk) / 8); }

/* Prints a heading and up to seven formatted lines as one paragraph. */
void nmu_qm_paragraph(const char *heading, const char *l1, const char *l2 = NULL, const char *l3 = NULL,
                      const char *l4 = NULL, const char *l5 = NULL, const char *l6 = NULL, const char *l7 = NULL) {
    // The NULL defaults stand in for the unused lines and the last NULL ends the argument list.
    // Its cast matters, because a bare NULL in a variadic call need not be passed as a pointer.
    prim_prg_odb_print_major(heading, l1, l2, l3, l4, l5, l6, l7, (const char *)NULL);
}

/* The three paragraphs every enqueue prints, before the decision. */
void nmu_qm_arrival_trace(const NmuT_Qm_Info *qm, Packet *pk, const NmuT_Qm_Classify_Result *r,
                          const NmuT_Qm_Queue *q) {
    char tos[80], src[64], dest[64], sport[64], dport[64], size[64], at[64];
    char src_text[IpC_Address_Text_Size], dest_text[IpC_Address_Text_Size];
    ip_address_print(NMU_TEXT_BUF(src_text), r->src_addr);
    ip_address_print(NMU_TEXT_BUF(dest_text), r->dest_addr);
    std::snprintf(tos, sizeof tos, "ToS of the new packet: %s", nmu_qm_tos_value_to_tos_name_convert(r->tos));
    std::snprintf(src, sizeof src, "IP source address of the new packet: %s", src_text);
    std::snprintf(dest, sizeof dest, "IP destination address of the new packet: %s", dest_text);
    std::snprintf(sport, sizeof sport, "TCP/UDP source port of the new packet: %d", r->src_port);
    std::snprintf(dport, sizeof dport, "TCP/UDP destination port of the new packet: %d", r->dest_port);
    std::snprintf(size, sizeof size, "Size of Incoming Packet: %d", (int)prim_pk_total_size_get(pk));
    std::snprintf(at, sizeof at, "Arrival Time  %f", prim_sim_time());
    nmu_qm_paragraph("** Information about the Incoming Packet **", tos, src, dest, sport, dport, size, at);

    // These counts are taken before the insertion, so they leave out the arriving packet.
    char total[64], in_queue[64];
    std::snprintf(total, sizeof total, "Total Number of Buffered Packets: %f", (double)qm->packets_buffered);
    std::snprintf(in_queue, sizeof in_queue, "Number of packets in the queue: %d", prim_prg_list_size(q->packets));
    nmu_qm_paragraph("** Queue Information **", total, in_queue);

    char max_total[64], max_queue[64];
    std::snprintf(max_total, sizeof max_total, "Max number of Packets: %d", qm->profile->max_buffered_packets);
    std::snprintf(max_queue, sizeof max_queue, "Max number of Packets in queue: %d",
                  (int)nmu_qm_params(qm, r->queue_index)->max_queue_size);
    nmu_qm_paragraph("** Congestion Attributes **", max_total, max_queue);
}

void nmu_qm_drop_trace(const char *heading, const NmuT_Qm_Classify_Result *r) {
    char tos[64], queue[96];
    std::snprintf(tos, sizeof tos, "ToS of the packet dropped: %d", r->tos);
    std::snprintf(queue, sizeof queue, "Queue in which the new packet is supposed to be enqueued: %d", r->queue_index);
    nmu_qm_paragraph(heading, tos, queue);
}

/* Decides whether the classified datagram is refused; traces a refusal. */
bool nmu_qm_refused(NmuT_Qm_Info *qm, const NmuT_Qm_Classify_Result *r, int bytes, bool trace) {
    NmuT_Qm_Queue *q = qm->queues[r->queue_index];
    const NmuT_Qm_Queue_Params *p = nmu_qm_params(qm, r->queue_index);
    const bool exempt = nmu_qm_protocol_exempt(r->protocol);
    // The byte capacity comes first and knows no exemption: routing traffic is refused too when it
    // does not fit. With a capacity of 10000 and 9000 bytes buffered, a packet of 1000 bytes still
    // fits and one of 1001 does not.
    if (qm->bytes_buffered + bytes > qm->buffer_capacity) {
        if (trace) nmu_qm_drop_trace("** Buffer full - Packet Dropped **", r);
        return true;
    }
    if (qm->limit_mode == NmuC_Qm_Limit_Packets) {
        bool candidate;
        // Both limits must be reached for a certain drop: the packets of the whole interface and
        // those of this queue. A queue may therefore grow past max_queue_size while the interface
        // total is below its maximum. When either limit is not reached, RED decides, if the queue
        // has it on.
        if (qm->packets_buffered >= qm->profile->max_buffered_packets &&
            prim_prg_list_size(q->packets) >= (int)p->max_queue_size)
            candidate = true;
        else
            candidate = p->red_status != NmuC_Qm_Red_Off && nmu_qm_red_packet_drop(qm, r->queue_index, r->tos) == 1;
        // The exemption is applied after the RED test, so an exempt packet can still use up a
        // random draw. Testing it earlier would change the sequence of draws and with it the
        // results of a run.
        if (!candidate || exempt) return false;
        // A drop in a queue with RED on is also printed under the "red" trace, even when "ip_qos"
        // is off.
        if (trace || (SimE_Debug && p->red_status != NmuC_Qm_Red_Off && prim_prg_odb_ltrace_active("red")))
            nmu_qm_drop_trace("** Congestion - Packet Dropped **", r);
        return true;
    }
    if (qm->limit_mode == NmuC_Qm_Limit_Reserved) {
        // In this mode max_queue_size is a number of bytes, not of packets, and it binds only
        // queues marked as reserved. The other queues are limited by the buffer capacity alone.
        if (q->bytes_queued + bytes > (double)(int)p->max_queue_size && q->reserved == 1 && !exempt) {
            if (trace) nmu_qm_drop_trace("** RSVP Queue Congestion - Packet Dropped **", r);
            return true;
        }
    }
    return false;
}

}  // namespace

// Builds an empty record and lets init_proc fill it in. init_proc has to supply the profile and
// the queues, because the other functions use both without testing for NULL. The caller owns the
// result and releases it with Nmu_Qm_Info_Destroy.
NmuT_Qm_Info *Nmu_Qm_Info_Create(int iface_index, double data_rate, NmuT_Qm_Init_Proc init_proc) {
    if (data_rate < 0.0) {
        char line[128];
        std::snprintf(line, sizeof line, "Interface %d has the negative data rate %g bits/sec.", iface_index,
                      data_rate);
        prim_sim_end("Error in the queue manager of an IP output interface (nmu_qm):", line, NULL, NULL);
    }
    if (nmu_qm_info_pool == NULL) nmu_qm_info_pool = prim_prg_pmo_define("NmuT_Qm_Info", sizeof(NmuT_Qm_Info), 16);
    NmuT_Qm_Info *qm = (NmuT_Qm_Info *)prim_prg_pmo_alloc(nmu_qm_info_pool);
    if (qm == NULL) nmu_qm_fatal("Unable to allocate memory for the structure qm_info");
    // Set before init_proc runs, so that Nmu_Qm_Info_Destroy can handle a record whose setup
    // stopped halfway.
    qm->queues = NULL;
    qm->profile = NULL;
    qm->packets_buffered = 0;
    qm->bytes_buffered = 0.0;
    qm->virtual_update_time = 0.0;
    qm->virtual_time = 0.0;
    qm->active_weight = 0;
    qm->limit_mode = NmuC_Qm_Limit_Packets;
    // The mark is set before the call because init_proc may end the simulation and not return. It
    // is cleared afterwards because the record then belongs to the caller, and the next reset must
    // not free it.
    nmu_qm_info_in_setup = qm;
    init_proc(iface_index, data_rate, qm);
    nmu_qm_info_in_setup = NULL;
    return qm;
}

// Releases the record, its queues and the packets still waiting in them. The profile is not freed,
// but its num_queues is read here, so it must still exist at this point.
void Nmu_Qm_Info_Destroy(NmuT_Qm_Info *qm) {
    if (qm == NULL) return;
    const int n = qm->profile != NULL ? qm->profile->num_queues : 0;
    for (int i = 0; qm->queues != NULL && i < n; i++) {
        NmuT_Qm_Queue *q = qm->queues[i];
        if (q == NULL) continue;
        while (prim_prg_list_size(q->packets) > 0) {
            Packet *pk = (Packet *)prim_prg_list_remove(q->packets, PRGC_LISTPOS_HEAD);
            // The ICI is detached before it is destroyed, so the packet does not refer to a freed
            // ICI when it is destroyed in turn.
            Ici *ici = prim_pk_ici_get(pk);
            prim_pk_ici_set(pk, NULL);
            if (ici != NULL) prim_ici_destroy(ici);
            prim_pk_destroy(pk);
        }
        prim_prg_list_destroy(q->packets);
        prim_prg_mem_free(q);
    }
    prim_prg_mem_free(qm->queues);
    prim_prg_mem_free(qm);
}

// Returns NULL when the allocation fails instead of ending the simulation, so the caller has to
// test the result.
NmuT_Qm_Queue *Nmu_Qm_Queue_Create(void) {
    if (nmu_qm_queue_pool == NULL) nmu_qm_queue_pool = prim_prg_pmo_define("NmuT_Qm_Queue", sizeof(NmuT_Qm_Queue), 64);
    NmuT_Qm_Queue *q = (NmuT_Qm_Queue *)prim_prg_pmo_alloc(nmu_qm_queue_pool);
    if (q == NULL) return NULL;
    q->packets = prim_prg_list_create();
    q->bytes_queued = 0.0;
    q->last_finish_time = 0.0;
    // -1.0 means that the finish time of the head packet has not been computed yet.
    q->head_finish_time = -1.0;
    q->red_average = 0.0;
    q->idle_start_time = 0.0;
    q->reserved = 0;
    q->deletion_mark = 0;
    q->reservation_handle = 0;
    return q;
}

// Returns 1 when the packet was queued and 0 when it was refused. A refused packet is neither
// destroyed nor counted and stays with the caller. The chosen queue is reported through
// queue_index_out in both cases.
int Nmu_Qm_Packet_Enqueue(Packet *pk, NmuT_Qm_Info *qm, NmuT_Qm_Classifier_Proc classifier, void *classifier_arg,
                          int *queue_index_out) {
    const NmuT_Qm_Classify_Result r = classifier(pk, qm, classifier_arg);
    if (queue_index_out != NULL) *queue_index_out = r.queue_index;
    if (r.queue_index < 0 || r.queue_index >= qm->profile->num_queues) {
        char line[PRIMC_TEXT_SIZE + 96];
        std::snprintf(line, sizeof line, "The classifier chose queue %d, which the queuing profile <%s> lacks.",
                      r.queue_index, qm->profile->name != NULL ? qm->profile->name : "");
        prim_sim_end("Error in the queue manager of an IP output interface (nmu_qm):", line, NULL, NULL);
    }
    NmuT_Qm_Queue *q = qm->queues[r.queue_index];
    // Must come before the insertion and before nmu_qm_refused: the average counts only the
    // packets already waiting, and the RED test reads the value stored here.
    if (nmu_qm_params(qm, r.queue_index)->red_status != NmuC_Qm_Red_Off)
        Nmu_Qm_Average_Queue_Size_Update(qm, r.queue_index);
    const int bytes = nmu_qm_bytes(pk);
    const bool trace = nmu_qm_tracing();
    if (trace) nmu_qm_arrival_trace(qm, pk, &r, q);
    if (nmu_qm_refused(qm, &r, bytes, trace)) return 0;
    prim_prg_list_insert(q->packets, pk, PRGC_LISTPOS_TAIL);
    // Nmu_Qm_Packet_Extract takes the same three amounts off again; a change to one side needs the
    // same change to the other.
    qm->packets_buffered++;
    q->bytes_queued += bytes;
    qm->bytes_buffered += bytes;
    if (trace) {
        char line[64];
        std::snprintf(line, sizeof line, "Queue in which the new packet is enqueued: %d", r.queue_index);
        nmu_qm_paragraph("** Enqueuing of the packet **", line);
    }
    return 1;
}

// Moves the average towards the present length by the share w = 0.5^red_exponential_weight. With
// an exponent of 2, w is 0.25, so an average of 4 and 8 waiting packets give 4 * 0.75 + 8 * 0.25 =
// 5. The result is cut to a whole number, while red_average keeps the fraction.
int Nmu_Qm_Average_Queue_Size_Update(NmuT_Qm_Info *qm, int queue_index) {
    NmuT_Qm_Queue *q = nmu_qm_queue(qm, queue_index);
    const double w = std::pow(0.5, nmu_qm_params(qm, queue_index)->red_exponential_weight);
    const int n = prim_prg_list_size(q->packets);
    if (n > 0) {
        q->red_average = q->red_average * (1.0 - w) + n * w;
    } else if (qm->service_rate > 0.0) {
        // An empty queue decays as if m small packets had found it empty. At 512000 bits/sec one
        // of them takes 0.001 s, so 0.005 s of idling gives m = 5 and, with w = 0.25, an average
        // of 5 falls to about 1.19.
        const double m =
            (prim_sim_time() - q->idle_start_time) / nmu_qm_transmission_time(qm, NmuC_Qm_Red_Idle_Packet_Bits);
        q->red_average *= std::pow(1.0 - w, m);
    } else {
        // At a rate of 0 the small packet takes no time and m would be a division by zero.
        q->red_average = 0.0;
    }
    return (int)q->red_average;
}

// Returns 1 for a drop. Only reads red_average, so Nmu_Qm_Average_Queue_Size_Update has to run
// first.
int nmu_qm_red_packet_drop(NmuT_Qm_Info *qm, int queue_index, int tos) {
    const NmuT_Qm_Queue *q = nmu_qm_queue(qm, queue_index);
    const NmuT_Qm_Queue_Params *p = nmu_qm_params(qm, queue_index);
    int min = p->red_min_threshold;
    const int max = p->red_max_threshold;
    // A higher ToS raises the lower threshold, so its drops begin later. With thresholds 20 and
    // 41, ToS 3 gives 20 + 21 * 3 / 7 = 29, and ToS 7 gives 41, which leaves no random range at
    // all.
    if (p->red_status == NmuC_Qm_Red_Weighted) min = min + ((max - min) * tos) / 7;
    const double avg = q->red_average;
    if (avg < min) return 0;
    if (avg >= max) return 1;
    const int denominator = p->red_mark_prob_denominator < 1 ? 1 : p->red_mark_prob_denominator;
    // Here min <= avg < max holds, so the divisor is above 0. With thresholds 20 and 40, an
    // average of 30 and a denominator of 10, the probability is 0.1 * 10 / 20 = 0.05. It
    // approaches 0.1 just below max, where drops become certain.
    const double probability = (1.0 / denominator) * (avg - min) / (double)(max - min);
    return prim_dist_uniform(1.0) <= probability ? 1 : 0;
}

// The head packet starts at the later of its virtual arrival and the finish of the packet before
// it, and is sent at the queue's share of the rate. For 8000 bits at 1000000 bits/sec and weight 1
// of 4, that is 0.008 / 0.25 = 0.032 after the start. The packet must carry an ICI, or the
// simulation ends.
double nmu_qm_finish_time_compute(int queue_index, NmuT_Qm_Info *qm) {
    Packet *head = nmu_qm_head(qm, queue_index);
    const NmuT_Qm_Queue *q = qm->queues[queue_index];
    Ici *ici = prim_pk_ici_get(head);
    if (ici == NULL) nmu_qm_fatal("Unable to get the ICI");
    double virtual_arrival = 0.0;
    prim_ici_attr_get(ici, "virtual_arrival_time", &virtual_arrival);
    const double weight = nmu_qm_params(qm, queue_index)->weight;
    if (weight <= 0.0) return NmuC_Qm_Finish_Time_Never;
    const double share = qm->weight_total > 0.0 ? weight / qm->weight_total : 1.0;
    const double start = q->last_finish_time > virtual_arrival ? q->last_finish_time : virtual_arrival;
    return start + nmu_qm_transmission_time(qm, (double)prim_pk_total_size_get(head)) / share;
}

// Picks the smallest head finish time; on a tie the lowest index wins. It returns 0 when all
// queues are empty as well, so the caller must know that a packet is waiting before it extracts
// one.
int Nmu_Qm_Next_Wfq_Queue_Select(NmuT_Qm_Info *qm) {
    int best = -1;
    double best_finish = 0.0;
    for (int i = 0; i < qm->profile->num_queues; i++) {
        NmuT_Qm_Queue *q = qm->queues[i];
        if (prim_prg_list_size(q->packets) == 0) continue;
        // Computed once per head packet and kept until Nmu_Qm_Packet_Extract sets it back to -1.0.
        // The exact comparison works because the mark is assigned, not calculated.
        if (q->head_finish_time == -1.0) q->head_finish_time = nmu_qm_finish_time_compute(i, qm);
        if (best < 0 || q->head_finish_time < best_finish) {
            best = i;
            best_finish = q->head_finish_time;
        }
    }
    return best < 0 ? 0 : best;
}

// The highest index has the highest priority. As in the WFQ selection, 0 can also mean that
// nothing is waiting.
int Nmu_Qm_Next_Pq_Queue_Select(NmuT_Qm_Info *qm) {
    for (int i = qm->profile->num_queues - 1; i >= 0; i--)
        if (prim_prg_list_size(qm->queues[i]->packets) > 0) return i;
    return 0;
}

// Stays with the current queue until its byte count is exceeded or it runs empty. The counter is
// only reset here; adding the bytes sent is up to the caller. With a byte_count of 1500 and
// packets of 1000 bytes, counters of 0 and 1000 keep the queue and 2000 moves on.
int Nmu_Qm_Next_Cq_Queue_Select(NmuT_Qm_Info *qm, int current_queue, int *byte_counter) {
    const int n = qm->profile->num_queues;
    if (current_queue < 0 || current_queue >= n) current_queue = 0;
    if (*byte_counter <= nmu_qm_params(qm, current_queue)->byte_count &&
        prim_prg_list_size(qm->queues[current_queue]->packets) > 0)
        return current_queue;
    *byte_counter = 0;
    // The last step comes back to the current queue, so a queue that is alone in having packets
    // starts a new round. With 3 queues and current queue 1 the order is 2, 0, 1.
    for (int step = 1; step <= n; step++) {
        const int i = (current_queue + step) % n;
        if (prim_prg_list_size(qm->queues[i]->packets) > 0) return i;
    }
    return current_queue;
}

// Leaves the packet in its queue and changes no counter. An empty queue or a bad index ends the
// simulation.
double Nmu_Qm_Service_Time_Get(int queue_index, NmuT_Qm_Info *qm) {
    Packet *head = nmu_qm_head(qm, queue_index);
    const double service_time = nmu_qm_transmission_time(qm, (double)prim_pk_total_size_get(head));
    if (nmu_qm_tracing()) {
        const NmuT_Qm_Queue_Params *p = nmu_qm_params(qm, queue_index);
        char queue[64], weight[64], bytes[64], size[64], at[80];
        std::snprintf(queue, sizeof queue, "Queue of the Packet to be Processed : %d", queue_index);
        // Without a total weight there is no share to print, and the division would be by zero.
        if (qm->weight_total == 0.0)
            std::snprintf(weight, sizeof weight, "Weight of the Queue: None");
        else
            std::snprintf(weight, sizeof weight, "Weight of the Queue: %f", p->weight / qm->weight_total);
        std::snprintf(bytes, sizeof bytes, "Custom Queuing byte count: %f", (double)p->byte_count);
        std::snprintf(size, sizeof size, "Number of packet in the queue: %d", Nmu_Qm_Queue_Size_Get(queue_index, qm));
        std::snprintf(at, sizeof at, "Time at which the Packet is Processed : %f", prim_sim_time() + service_time);
        nmu_qm_paragraph("*** Schedule Time *** ", queue, weight, bytes, size, at);
    }
    return service_time;
}

// Hands the head packet to the caller, with its ICI still attached.
Packet *Nmu_Qm_Packet_Extract(int queue_index, NmuT_Qm_Info *qm) {
    // Called for its checks alone: it ends the simulation on a bad index or an empty queue.
    nmu_qm_head(qm, queue_index);
    NmuT_Qm_Queue *q = qm->queues[queue_index];
    // The finish time has to be saved before it is reset, since the next packet of this queue may
    // not start before it. The reset makes the next WFQ selection compute a new value for the new
    // head.
    q->last_finish_time = q->head_finish_time;
    q->head_finish_time = -1.0;
    Packet *pk = (Packet *)prim_prg_list_remove(q->packets, PRGC_LISTPOS_HEAD);
    const int bytes = nmu_qm_bytes(pk);
    qm->packets_buffered--;
    q->bytes_queued -= bytes;
    qm->bytes_buffered -= bytes;
    // Marks the start of the idle time from which the RED average decays.
    if (prim_prg_list_size(q->packets) == 0) q->idle_start_time = prim_sim_time();
    if (nmu_qm_tracing()) {
        char queue[64], at[64];
        std::snprintf(queue, sizeof queue, "Queue of the Extracted Packet: %d", queue_index);
        std::snprintf(at, sizeof at, "Time at which the Packet is Sent : %f", prim_sim_time());
        nmu_qm_paragraph("*** The Packet is Sent *** ", queue, at);
    }
    return pk;
}

int Nmu_Qm_Queue_Size_Get(int queue_index, NmuT_Qm_Info *qm) {
    return prim_prg_list_size(nmu_qm_queue(qm, queue_index)->packets);
}

int Nmu_Qm_Queues_Num_Get(NmuT_Qm_Info *qm) { return qm->profile->num_queues; }

// The text sits in one static buffer that the next call overwrites, so a caller that needs it for
// longer must copy it.
char *nmu_qm_tos_value_to_tos_name_convert(int tos) {
    static char name[32];
    static const char *const names[] = {"Best Effort (0)",
                                        "Background (1)",
                                        "Standard (2)",
                                        "Excellent Effort (3)",
                                        "Streaming Multimedia (4)",
                                        "Interactive Multimedia (5)",
                                        "Interactive Voice (6)",
                                        "Reserved (7)"};
    const char *text = tos == -1              ? "As Requested by Client"
                       : tos >= 0 && tos <= 7 ? names[tos]
                                              : "Invalid type of Service";
    std::snprintf(name, sizeof name, "%s", text);
    return name;
}
