/*
 * ip_qos_car_policer.h: IP's queue set-up procedures and classifiers for
 * the queue manager of an output interface, the extraction of TCP and UDP
 * ports from a datagram, and the committed-access-rate (CAR) policer of an
 * interface (ip_qos_car_policer.cpp).
 *
 * The set-up procedures are passed to Nmu_Qm_Info_Create; they read the
 * calling module's "ip addr info" row of the interface, its "QoS info"
 * row 0 and, for RSVP, that row's "RSVP Info" row 0. A published profile
 * is shared by every interface and category naming it and is never
 * written; the RSVP set-up's one-queue "RSVP queue" profile belongs to its
 * queue manager alone (the library reset frees it).
 *
 * The classifiers read the datagram's "fields" header and the
 * "incoming_iface" of its attached "ip_arp_req_v4" ICI in place. Their
 * argument is the caller's int flag, one per queue manager: 0 until the
 * profile classifier has written its missing-port warning for a fragment,
 * then 1.
 *
 * Every fatal text of this package is followed by three empty lines.
 */
#ifndef IP_QOS_CAR_POLICER_H
#define IP_QOS_CAR_POLICER_H

#include <sim_kernel.h>

#include "ip_dgram_sup.h"
#include "ip_qos_support.h"
#include "nmu_qm.h"

/* Set-up from the interface's queuing profile: service rate = data_rate;
 * "Queuing Profile", "Queuing Scheme" (1 FIFO, 2 WFQ, 3 priority, 4
 * custom) and "Buffer Size" (bytes) of the interface's "QoS info" row 0;
 * the profile from the category of the scheme; one empty queue per queue of
 * the profile; under WFQ the weight total = the sum of the weights. A
 * missing row, a scheme outside 1 to 4 or an unknown profile ends the run. */
void ip_qos_info_assign(int iface_index, double data_rate, NmuT_Qm_Info *qm);
/* Set-up of an RSVP-enabled interface: one queue for the bandwidth left
 * unreserved by "Max Reservable Bandwidth" M (percent): weight 100 - M,
 * byte count (100 - M) x 200000 / 100 and maximum size (100 - M) x "Buffer
 * Size" / 100 bytes, both truncated; at most 1 packet buffered before the
 * per-queue limits apply. The weight total is left as it was. */
void ip_qos_with_rsvp_info_assign(int iface_index, double data_rate, NmuT_Qm_Info *qm);

/* Classifier of interfaces whose profile has criteria: the criteria are
 * examined from the last to the first, and the first that matches (every
 * key field equal or a wildcard, at least one not a wildcard) gives the
 * queue; none: queue 0. flag is an int*. */
IpT_Qos_Classify_Result ip_qos_tos_classifier_obtain(Packet *dgram, NmuT_Qm_Info *qm, void *flag);
/* Classifier of FIFO interfaces: the key with queue 0. */
IpT_Qos_Classify_Result ip_qos_fifo_classifier_obtain(Packet *dgram, NmuT_Qm_Info *qm, void *flag);

/* Borrows dgram and header; returns dgram. The source and destination
 * ports of the TCP segment (protocol 6) or UDP datagram (17) carried in
 * "data", read in place; -1 and -1 for a fragment, for another protocol and
 * for a datagram without "data". */
Packet *ip_qos_application_type_get(Packet *dgram, const IpT_Dgram_Fields *header, int *src_port, int *dest_port);

/* Borrows dgram, profile and states (one per rule): polices the datagram
 * with the profile's rules in order on the interface of that index (the
 * rules' interface criterion); 1 when it exceeds and is to be dropped, 0
 * when it passes. A rule may rewrite the datagram's ToS. The caller calls
 * it only for a profile of status 1. */
int Ip_Qos_Car_Policy_Limit(Packet *dgram, int iface_index, IpT_Car_Profile *profile, IpT_Car_State *states);

#endif /* IP_QOS_CAR_POLICER_H */
