/*
 * ip_rte_v4_main.h: the datagram service of the IP routing process
 * ip_rte_v4, after its start-up.
 *
 * Sources: ip_rte_v4_main.cpp (the idle, arrival, svc_start and svc_compl
 * executives and the processor model), ip_rte_v4_route.cpp (the routing
 * decision, the record-route option, the error and warning writers),
 * ip_rte_v4_deliver.cpp (delivery to the higher layers, the background
 * tracer's end), ip_rte_v4_stats.cpp (packet statistics and the one way to
 * drop a datagram), ip_rte_v4_forward.cpp (interface forwarding, broadcast,
 * fragmentation and the hand-over to the lower layer) and ip_rte_v4_comp.cpp
 * (compression sizes and delays).
 *
 * Every datagram inside IP carries an "ip_rte_ind_v4" ICI, made at its
 * arrival, whose record (IpT_Rte_Ind_Ici_Fields) is its working record.
 * The ICI and the record are released exactly once: by
 * ip_rte_dgram_discard when the datagram is dropped, by delivery when a
 * multicast or IGMP child takes the datagram through the shared block, by
 * the forwarding functions when it is sent down; handed up, they pass with
 * the datagram to ip_encap_v4 or ip_icmp, which release them.
 */
#ifndef IP_RTE_V4_MAIN_H
#define IP_RTE_V4_MAIN_H

#include <sim_kernel.h>

#include "ip_dgram_sup.h"
#include "ip_rte_attr_config.h"
#include "ip_rte_v4_sv.h"
#include "nmu_devices.h"
#include "rsvp_mem_support.h" /* RsvpT_Route_Info of RSVP's messages */

/* Processor codes of a service-completion self interrupt (k >= 0: slot k). */
#define IpC_Cpu_Central (-1)
#define IpC_Cpu_Central_Handover (-2)

/* Input stream of a datagram handed over by a child process. */
#define IpC_Instrm_Child (-1)

/* TTL given to a datagram that arrives without one. */
#define IpC_Dgram_Default_Ttl 32

/* Broadcast position of a datagram that is no broadcast. */
#define IpC_Bcast_Pos_None ((int)0x80000003)

/* IP protocol numbers the router looks at. */
#define IpC_Protocol_Icmp 1
#define IpC_Protocol_Igmp 2
#define IpC_Protocol_Tcp 6
#define IpC_Protocol_Udp 17
#define IpC_Protocol_Rsvp 46
#define IpC_Protocol_Ospf_Mospf 81
#define IpC_Protocol_Pim 103
#define IpC_Protocol_Bgutil_Tracer (-2)

/* Encapsulation flag of a datagram that carries a background tracer. */
#define IpC_Bgutil_Tracer_Encap_Flag 31
#define IpC_Bgutil_Tracer_Format "bgutil_tracer"

/* The classification of one event, made by the idle exit (and the init_too
 * exit) and read by the transitions and the next state's enter. */
typedef struct IpT_Rte_V4_Tv {
    int intrpt_type = -1;  /* PRIMC_INTRPT_* */
    int child_invoked = 0; /* 1 when a process invoked IP directly */
    int inserted = 0;      /* 1 when the arrival queued the datagram */
} IpT_Rte_V4_Tv;

/* ---- the main loop (ip_rte_v4_main.cpp) ---- */

/* Classifies the current event into tv; an invoker mode other than 0 and 1
 * ends the run. */
void ip_rte_event_classify(IpT_Rte_V4_Tv *tv);
void ip_rte_idle_enter(IpT_Rte_V4_Sv *sv);
void ip_rte_arrival_process(IpT_Rte_V4_Sv *sv, IpT_Rte_V4_Tv *tv);
void ip_rte_svc_start(IpT_Rte_V4_Sv *sv);
void ip_rte_svc_compl(IpT_Rte_V4_Sv *sv);
/* Borrows dgram: a new route indication ICI with a new record (defaults),
 * attached to it; the record is returned (the ICI's). */
IpT_Rte_Ind_Ici_Fields *ip_rte_ind_ici_attach(Packet *dgram, Ici **ici_ptr);
/* Borrows dgram: the record of its attached route indication, or NULL. */
IpT_Rte_Ind_Ici_Fields *ip_rte_ind_fields_get(Packet *dgram);
/* First octet 224 to 239 (ip_address_class would end the run for 240 and
 * above, the limited broadcast among them). */
bool ip_rte_is_class_d(IpT_Address addr);
/* From ip_encap_v4 or from a child (input stream -1). */
bool ip_rte_locally_originated(const IpT_Rte_V4_Sv *sv, int instrm);
/* Borrows: slot number `slot` of the slot table, or NULL. */
NmuT_Dv_Slot_Elem *ip_rte_slot_get(const IpT_Rte_V4_Sv *sv, int slot);
/* Borrows: the compression scheme (method other than 0) of the interface
 * the datagram leaves through, or NULL. */
const IpT_Compression_Info *ip_rte_out_scheme(const IpT_Rte_V4_Sv *sv, const IpT_Rte_Ind_Ici_Fields *rte_ind);
/* Borrows pk: the background-traffic delay added to a service. */
double ip_rte_bgutil_delay(IpT_Rte_V4_Sv *sv, Packet *pk, double service_time);
/* The list position of the interface a datagram leaves by: the broadcast
 * interface of a directed broadcast, else the outgoing position. */
int ip_rte_leaving_pos(const IpT_Rte_Ind_Ici_Fields *rte_ind);
/* The outgoing interface's type, stream, slot, MTU and rate into rte_ind. */
void ip_rte_out_intf_set(IpT_Rte_Ind_Ici_Fields *rte_ind, const IpT_Interface_Info *out);
/* Consumes pk into the slot's queue and counts it; false (pk still the
 * caller's) when the slot's buffer has no room for it. */
bool ip_rte_slot_enqueue(NmuT_Dv_Slot_Elem *slot, Packet *pk);
/* Borrows pk: the compression delay on the interface it leaves by (none
 * for a limited broadcast); the compressed size goes to rte_ind. */
double ip_rte_out_comp_delay(IpT_Rte_V4_Sv *sv, Packet *pk, IpT_Rte_Ind_Ici_Fields *rte_ind);
/* Slot slot_no (queued pk first) starts its service of 1 / its rate plus
 * the compression and background delays, or, busy, keeps the compression
 * delay in rte_ind for that later service. */
void ip_rte_slot_service_begin(IpT_Rte_V4_Sv *sv, NmuT_Dv_Slot_Elem *slot, int slot_no, Packet *pk,
                               IpT_Rte_Ind_Ici_Fields *rte_ind, double comp);
/* Borrows pk: a CAR drop on the interface at list position pos counted in
 * its incoming or outgoing CAR statistics (bits, packets) and traced under
 * "car". */
void ip_rte_car_drop_count(IpT_Rte_V4_Sv *sv, Packet *pk, int pos, bool incoming);
/* Schedules a service completion of code after delay; false (warned) when
 * the event is not valid. */
bool ip_rte_service_schedule(double delay, int code);

/* ---- routing decision (ip_rte_v4_route.cpp) ---- */

/* Borrows dgram and req_ici (destroyed on the RSVP path). -1 decided, 0 no
 * usable route. */
int ip_rte_datagram_dest_get(IpT_Rte_V4_Sv *sv, Packet *dgram, Ici *req_ici, int skip_local_test, int bcast_flag,
                             IpT_Address dest, int instrm, int dest_internal_index, int protocol,
                             IpT_Address *next_hop_ptr, int *bcast_ptr, int *deliver_ptr, int *discard_ptr,
                             int *out_pos_ptr, IpT_Interface_Info **out_intf_ptr, int *minor_port_ptr);
/* Borrows dgram, req_ici (destroyed on the RSVP path) and rte_ind. */
int ip_rte_mcast_datagram_dest_get(IpT_Rte_V4_Sv *sv, Packet *dgram, Ici *req_ici, IpT_Rte_Ind_Ici_Fields *rte_ind,
                                   IpT_Address dest, IpT_Address *next_hop_ptr, int *deliver_ptr, int *discard_ptr,
                                   int protocol, int *out_pos_ptr, IpT_Interface_Info **out_intf_ptr);
/* -1 when dest is one of the node's addresses (a directed broadcast only
 * from outside), else 0. */
int ip_dest_reached(const IpT_Rte_V4_Sv *sv, IpT_Address dest, const PrgT_List *intf_list, int instrm);
int ip_rte_destination_local_network(IpT_Rte_V4_Sv *sv, IpT_Address dest, int *pos_ptr, IpT_Interface_Info **intf_ptr,
                                     int *outstrm_ptr);
void ip_src_address_determine(IpT_Address next_hop, IpT_Address *src_ptr, const PrgT_List *intf_list, int out_pos);
void ip_rte_next_hop_error(IpT_Address addr);
/* Borrows dgram: records the outgoing interface in a record-route option. */
void ip_rte_dgram_options_process(const IpT_Rte_V4_Sv *sv, int deliver, Packet *dgram, int out_pos);
int ip_address_multicast_accept(const IpT_Rte_V4_Sv *sv, IpT_Address group, int intf_index);
/* Borrows: the interface at a list position, or NULL. */
IpT_Interface_Info *ip_rte_intf_at(const IpT_Rte_V4_Sv *sv, int pos);

/* ---- remote requests (ip_rte_v4_remote.cpp) ---- */

/* Serves the "ip_rte_req_v4" ICI of the current remote interrupt: a
 * membership request (destroyed) or a traffic-control request (the
 * sender's). */
void ip_rte_remote_request_serve(IpT_Rte_V4_Sv *sv);

/* ---- delivery (ip_rte_v4_deliver.cpp) ---- */

/* Consumes dgram (with its route indication). */
void ip_rte_datagram_higher_layer_forward(IpT_Rte_V4_Sv *sv, Packet *dgram, IpT_Address dest);
/* Consumes tracer: records its delays. */
void ip_rte_bgutil_pkt_dest_handle(IpT_Rte_V4_Sv *sv, Packet *tracer);

/* ---- statistics and discard (ip_rte_v4_stats.cpp) ---- */

/* Borrows dgram (NULL: no datagram). */
void ip_rte_pk_stats_update(IpT_Rte_V4_Sv *sv, Packet *dgram, double *last_update_ptr,
                            NmuT_Bgutil_Routed_State *routed_state, Stathandle *stat_ptr);
void ip_rte_total_packets_received_stat_update(IpT_Rte_V4_Sv *sv, int dest_type, Packet *dgram);
/* Borrows dgram: one datagram or fragment sent ("IP.Traffic Sent
 * (packets/sec)" and the multicast or broadcast count); a destination type
 * other than 1 to 3 ends the run with error_text. */
void ip_rte_sent_stat_update(IpT_Rte_V4_Sv *sv, int dest_type, Packet *dgram, const char *error_text);
/* Consumes dgram and ici (NULL: none). */
void ip_rte_dgram_discard(IpT_Rte_V4_Sv *sv, Packet *dgram, Ici *ici);
/* Consumes ici with its route indication record (NULL is ignored). */
void ip_rte_intf_ici_destroy(Ici *ici);
/* Borrows dgram. */
void ip_inface_statistic_update(IpT_Rte_V4_Sv *sv, int outstrm, double bits, Packet *dgram);
/* The end-of-simulation flush of the background counts (a call procedure
 * run with the process's state block current). */
void ip_rte_pk_stats_update_endsim(void *arg, int code);

/* ---- forwarding and broadcast (ip_rte_v4_forward.cpp) ---- */

/* Consume dgram with its route indication. */
void ip_rte_datagram_interface_forward(IpT_Rte_V4_Sv *sv, IpT_Address dest, IpT_Address next_hop, Packet *dgram,
                                       int out_pos, IpT_Rte_Ind_Ici_Fields *rte_ind);
void ip_rte_datagram_broadcast(IpT_Rte_V4_Sv *sv, IpT_Address dest, Packet *dgram, int bcast_pos,
                               IpT_Rte_Ind_Ici_Fields *rte_ind);

/* Consumes dgram (its ICI already detached; rte_ind stays the caller's):
 * outgoing CAR, fragmentation to the interface MTU and the hand-over. */
void ip_rte_pk_frag_send(IpT_Rte_V4_Sv *sv, Packet *dgram, IpT_Address dest, IpT_Address next_hop, int connection_class,
                         IpT_Rte_Ind_Ici_Fields *rte_ind);
/* Consumes dgram and ici: hands them to the output queue of the interface
 * at list position out_pos. */
void ip_forward_packet_to_output_queues(IpT_Rte_V4_Sv *sv, Packet *dgram, int out_strm, Ici *ici, int dest_type,
                                        int out_pos, int major_port_received);

/* ---- compression (ip_rte_v4_comp.cpp) ---- */

/* Borrow their arguments: the compression delay (the compressed size goes
 * to the record's comp_size), and the decompression delay. */
double ip_rte_comp_delay_and_size_compute(IpT_Rte_V4_Sv *sv, Packet *dgram, const IpT_Compression_Info *scheme,
                                          IpT_Rte_Ind_Ici_Fields *rte_ind);
double ip_rte_decomp_delay_compute(IpT_Rte_V4_Sv *sv, Packet *dgram, IpT_Dgram_Fields *fields);
/* Borrows dgram: the compression ("compression") or decompression trace of
 * a datagram, under the label "ip_compression" or when it is traced. */
void ip_rte_comp_decomp_trace_print(Packet *dgram, int method, int size_before, int size_after, const char *mode);

#endif /* IP_RTE_V4_MAIN_H */
