/*
 * nmu_qm.h: the queue manager of an IP output interface (nmu_qm.cpp).
 *
 * One queue manager holds the output queues of one interface that has a
 * queuing scheme. Its owner (the interface's output-queue process) creates
 * it with an initialisation procedure that gives it a queuing profile and
 * its queues, hands it every datagram with a classifier procedure that
 * names the datagram's queue, and drives the service: it asks for the next
 * queue by weighted fair queuing (WFQ), priority queuing (PQ) or custom
 * queuing (CQ), for the service time of that queue's head packet, and then
 * extracts it. The owner also keeps the WFQ virtual clock and writes each
 * datagram's "virtual_arrival_time" on the "ip_arp_req_v4" ICI attached to
 * it before the enqueue.
 *
 * Drops. A datagram that would overflow the interface's shared buffer is
 * dropped whatever its protocol. Below that, limit mode 0 drops a datagram
 * whose queue is full while the interface holds its profile's maximum of
 * packets, or that RED/WRED picks; limit mode 1 drops a datagram that would
 * take a reserved queue over its byte limit; any other mode has no per-queue
 * limit. Routing-protocol traffic (IP protocols 81, 88 and 180) is never
 * dropped by the per-queue, RED or reserved-queue tests. Drops are told to
 * the caller only by the enqueue's result; the owner counts them and
 * destroys the datagram with its ICI.
 *
 * RED. The average queue size is updated before the arrival counts:
 * w = 0.5 ^ (exponential weight factor); a queue holding n > 0 packets gives
 * average x (1 - w) + n x w. A queue found empty lets the average decay
 * over its idle time: average x (1 - w) ^ ((now - idle start) / s), where the
 * idle start is the time an extraction emptied the queue (0.0 before the
 * first) and s the transmission time of a 64-byte packet at the service
 * rate; with a service rate of 0 the average decays to 0.0. Between the
 * thresholds a datagram is dropped when a uniform draw in [0, 1) is at most
 * (1.0 / denominator) x (avg - min) / (max - min), computed in floating
 * point, with a mark probability denominator below 1 counted as 1. WRED
 * raises the minimum threshold with the datagram's ToS:
 * min + ((max - min) x ToS) / 7 in integer arithmetic.
 *
 * Rates and weights. A service rate of 0 gives service times of 0.0 and
 * adds nothing to WFQ finish times; a negative rate ends the run when the
 * queue manager is created. A weight total of 0.0 or less gives every
 * queue a share of 1; a queue weight of 0 or less gives that queue the
 * finish time 1e100 (served last, ties to the lower index).
 *
 * Memory. Records come from the pools "NmuT_Qm_Info" and "NmuT_Qm_Queue".
 * Queued packets belong to the queue manager until they are extracted;
 * Nmu_Qm_Info_Destroy releases the record, its queues and the packets still
 * queued together with their attached ICIs. The profile is never written:
 * a published profile is shared by every interface that names it.
 *
 * Debugger traces under the label "ip_qos" (the congestion drop of a queue
 * with RED also under "red") describe every enqueue, drop, service time and
 * extraction.
 */
#ifndef NMU_QM_H
#define NMU_QM_H

#include <sim_kernel.h>

#include "ip_addr_v4.h"

/* Limit modes of NmuT_Qm_Info. */
#define NmuC_Qm_Limit_Packets 0  /* packet limits and RED */
#define NmuC_Qm_Limit_Reserved 1 /* byte limits of reserved queues */

/* RED status of a queue. */
#define NmuC_Qm_Red_Off 0
#define NmuC_Qm_Red_On 1
#define NmuC_Qm_Red_Weighted 2

/* One queue of a queuing profile. The RED fields are read only when
 * red_status is not NmuC_Qm_Red_Off. */
typedef struct NmuT_Qm_Queue_Params {
    double weight;                 /* WFQ share */
    int byte_count;                /* custom-queuing quantum, bytes */
    double max_queue_size;         /* packets (bytes for reserved queues) */
    int red_status;                /* NmuC_Qm_Red_* */
    int red_exponential_weight;    /* RED exponential weight factor */
    int red_min_threshold;         /* packets */
    int red_max_threshold;         /* packets */
    int red_mark_prob_denominator; /* RED mark probability denominator */
    double reserved_rate;          /* bytes/s reserved for an RSVP queue, 0.0 otherwise; never read here */
} NmuT_Qm_Queue_Params;

/* A queuing profile. Its classification criteria are the classifier's:
 * the queue manager never reads match_list. */
typedef struct NmuT_Qm_Profile {
    char *name;
    int num_queues;
    int max_buffered_packets;            /* packets buffered on the interface before the per-queue limits apply */
    NmuT_Qm_Queue_Params **queue_params; /* num_queues entries, index = queue number */
    PrgT_List *match_list;               /* the classifier's criteria, in the order they were appended */
} NmuT_Qm_Profile;

/* What a classifier finds for a datagram: its key (the first seven
 * fields, wildcards where the datagram does not say) and its queue. */
typedef struct NmuT_Qm_Classify_Result {
    int tos;
    int protocol;
    IpT_Address src_addr;
    IpT_Address dest_addr;
    int src_port;
    int dest_port;
    int incoming_iface;
    int queue_index;
} NmuT_Qm_Classify_Result;

/* One queue. */
typedef struct NmuT_Qm_Queue {
    PrgT_List *packets;      /* Packet*, first in first out */
    double bytes_queued;     /* bytes of the packets queued */
    double last_finish_time; /* WFQ: finish time of the last packet served */
    double head_finish_time; /* WFQ: of the head packet; -1.0 not yet computed */
    double red_average;      /* RED average queue size, packets */
    double idle_start_time;  /* when an extraction last emptied the queue */
    int reserved;            /* 1 for a queue of an RSVP reservation */
    int deletion_mark;       /* 1 once the queue is to go when it has emptied; the manager never reads it */
    int reservation_handle;  /* the owner's handle of an RSVP queue, 0 for none; the manager never reads it */
} NmuT_Qm_Queue;

/* The queues of one interface. */
typedef struct NmuT_Qm_Info {
    NmuT_Qm_Queue **queues;     /* one per queue of the profile, from 0 */
    NmuT_Qm_Profile *profile;   /* borrowed; never written */
    int packets_buffered;       /* packets in all queues */
    double service_rate;        /* bits per second */
    int queue_in_service;       /* kept by the owner */
    double weight_total;        /* WFQ normaliser */
    double virtual_update_time; /* the owner's WFQ virtual clock: last update, */
    double virtual_time;        /* its value */
    int active_weight;          /* and the weights of the busy queues */
    double buffer_capacity;     /* bytes */
    double bytes_buffered;      /* bytes in all queues */
    int limit_mode;             /* NmuC_Qm_Limit_*, or any other value: no per-queue limit */
} NmuT_Qm_Info;

/* Sets up the record: profile, queues, service rate, buffer capacity and,
 * for WFQ, the weight total. */
typedef void (*NmuT_Qm_Init_Proc)(int iface_index, double data_rate, NmuT_Qm_Info *qm);
/* Classifies pk (borrowed) into a queue of qm; arg is the caller's. */
typedef NmuT_Qm_Classify_Result (*NmuT_Qm_Classifier_Proc)(Packet *pk, NmuT_Qm_Info *qm, void *arg);

/* Returns a new queue manager for the interface: totals and virtual clock
 * zeroed, limit mode 0, then init_proc(iface_index, data_rate, record). A
 * negative data rate ends the run. */
NmuT_Qm_Info *Nmu_Qm_Info_Create(int iface_index, double data_rate, NmuT_Qm_Init_Proc init_proc);
/* Consumes qm with its queues and the packets still queued, with the ICIs
 * attached to them; the profile stays its owner's. */
void Nmu_Qm_Info_Destroy(NmuT_Qm_Info *qm);
/* Returns a new empty queue record (no packets, 0.0 bytes, last finish 0.0,
 * head finish -1.0, RED average 0.0, idle start 0.0, not reserved, no
 * deletion mark, reservation handle 0), for
 * initialisation procedures and owners that add queues; NULL when none can
 * be had. Nmu_Qm_Info_Destroy frees it with its queue manager. */
NmuT_Qm_Queue *Nmu_Qm_Queue_Create(void);

/* Classifies pk with classifier(pk, qm, classifier_arg), writes the queue
 * index to *queue_index_out (also for a drop; NULL: not written), and
 * queues pk: 1 queued (consumed), 0 dropped (pk stays the caller's). A
 * queue index outside the profile's queues ends the run. */
int Nmu_Qm_Packet_Enqueue(Packet *pk, NmuT_Qm_Info *qm, NmuT_Qm_Classifier_Proc classifier, void *classifier_arg,
                          int *queue_index_out);

/* The next queue to serve; the owner asks while a packet is queued. WFQ:
 * the non-empty queue whose head packet has the smallest finish time (the
 * lower index on ties), computing a head's finish time once. PQ: the
 * highest-numbered non-empty queue, 0 when all are empty. CQ: the current
 * queue again while *byte_counter does not exceed its byte count and it
 * holds packets (the owner adds the bytes it sends), else the next
 * non-empty queue in cyclic order with *byte_counter reset to 0. */
int Nmu_Qm_Next_Wfq_Queue_Select(NmuT_Qm_Info *qm);
int Nmu_Qm_Next_Pq_Queue_Select(NmuT_Qm_Info *qm);
int Nmu_Qm_Next_Cq_Queue_Select(NmuT_Qm_Info *qm, int current_queue, int *byte_counter);

/* Seconds to send the head packet of the queue: bits / service rate. An
 * empty queue ends the run. */
double Nmu_Qm_Service_Time_Get(int queue_index, NmuT_Qm_Info *qm);
/* Returns the head packet of the queue, removed (the caller owns it); its
 * finish time becomes the queue's last finish time. An empty queue ends the
 * run. */
Packet *Nmu_Qm_Packet_Extract(int queue_index, NmuT_Qm_Info *qm);

/* Packets in the queue; the number of queues of the profile. */
int Nmu_Qm_Queue_Size_Get(int queue_index, NmuT_Qm_Info *qm);
int Nmu_Qm_Queues_Num_Get(NmuT_Qm_Info *qm);
/* Updates the queue's RED average (see above) and returns it truncated. */
int Nmu_Qm_Average_Queue_Size_Update(NmuT_Qm_Info *qm, int queue_index);

/* The name of a ToS value ("Best Effort (0)" ... "Reserved (7)", "As
 * Requested by Client" for -1, "Invalid type of Service" otherwise), in one
 * static buffer that the next call overwrites. */
char *nmu_qm_tos_value_to_tos_name_convert(int tos);

/* WFQ finish time of the queue's head packet:
 * max(last finish, "virtual_arrival_time" of its ICI) + (bits / rate) /
 * (weight / weight total). An empty queue or a head packet without ICI
 * ends the run. */
double nmu_qm_finish_time_compute(int queue_index, NmuT_Qm_Info *qm);
/* The RED/WRED decision for a datagram of that ToS arriving at the queue:
 * 1 drop, 0 keep. */
int nmu_qm_red_packet_drop(NmuT_Qm_Info *qm, int queue_index, int tos);

#endif /* NMU_QM_H */
