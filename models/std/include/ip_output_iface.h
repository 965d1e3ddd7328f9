/*
 * ip_output_iface.h: the statistics record of the output-queue process of
 * an IP interface (ip_output_iface.cpp).
 *
 * The process keeps one record per queue position of its interface, in
 * queue order. A record's statistics are registered at the first datagram
 * charged to its queue, as long as the node has a free queue statistic
 * slot (IpC_Output_Iface_Stat_Slots per node); they then carry the queue's
 * display names ("<scheme> Buffer Usage (packets) IF<i> Q<q>", ...).
 */
#ifndef IP_OUTPUT_IFACE_H
#define IP_OUTPUT_IFACE_H

#include <sim_kernel.h>

/* Queue statistic sets one node can register. */
#define IpC_Output_Iface_Stat_Slots 100

typedef struct IpT_Output_Iface_Stat_Info {
    int registered; /* 0 until the handles below are registered */
    Stathandle buffer_usage_pkts;
    Stathandle buffer_usage_bytes;
    Stathandle queuing_delay;
    Stathandle traffic_dropped_pkts;
    Stathandle traffic_sent_pkts;
    Stathandle traffic_received_pkts;
    Stathandle traffic_dropped_bits;
    Stathandle traffic_sent_bits;
    Stathandle traffic_received_bits;
    Stathandle red_average_queue_size; /* only for a queue with RED or WRED */
} IpT_Output_Iface_Stat_Info;

#endif /* IP_OUTPUT_IFACE_H */
