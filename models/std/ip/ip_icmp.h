/*
 * ip_icmp.h: the ping process ip_icmp (ip_icmp.cpp), a child of the node's
 * IP routing process.
 *
 * The process sends ICMP echo requests towards the destinations listed in
 * the rows of its IP module's "Ping Traffic" attribute, paced by the ping
 * patterns published under IpC_Ping_Pattern_Category, answers the echo
 * requests that reach its node and measures the replies to its own: per
 * row, "IP.Ping Requests Sent (packets)", "IP.Ping Replies Received
 * (packets)" and "IP.Ping Response Time (sec)" (statistic index: the row),
 * and for a record-route pattern one PING REPORT on the "ICMP" results log.
 *
 * Every echo travels as the "data" of its own "ip_dgram_v4" datagram,
 * handed to and from IP through the shared IpT_Ptc_Mem. The echo itself
 * ("ip_icmp_echo") has no size: the datagram's bulk size, (packet size + 8)
 * x 8 bits, stands for it.
 */
#ifndef IP_ICMP_H
#define IP_ICMP_H

#include <sim_kernel.h>

#include "ip_addr_v4.h"
#include "ip_rte_attr_config.h"

#define IpC_Icmp_Echo_Format "ip_icmp_echo"
#define IpC_Icmp_Echo_Request 8
#define IpC_Icmp_Echo_Reply 0
/* Bytes of the echo header, added to the pattern's packet size. */
#define IpC_Icmp_Echo_Header_Bytes 8
/* Rows from this index on send and answer but write no statistic. */
#define IpC_Icmp_Stat_Rows 32

/* The three statistics of a row. */
typedef struct IpT_Ping_Stats {
    Stathandle requests_sent;
    Stathandle replies_received;
    Stathandle response_time;
} IpT_Ping_Stats;

/* One row of "Ping Traffic". */
typedef struct IpT_Ping_Spec {
    int active;                   /* 1 when the row sends pings */
    double start_time;            /* first request, seconds */
    char *dest_name;              /* own copy; NULL for an inactive row */
    IpT_Address dest_addr;        /* where requests go */
    IpT_Ping_Pattern *pattern;    /* not owned */
    Distribution *inter_rep_dist; /* pause between repetitions (owned) */
    int repetitions_started;      /* 1 after the first is scheduled */
    int max_repetitions;          /* -1 unlimited */
    IpT_Ping_Stats *stats;        /* owned; NULL for an inactive row */
    int requests_in_repetition;   /* requests scheduled in the current repetition */
    int next_seq_num;             /* "sequence number" of the next request */
    int route_reported;           /* 1 once the record-route report is written */
} IpT_Ping_Spec;

/* The address of the first interface of the node's IP process (its "ip"
 * registry record's "interface information"); 0.0.0.0 when the node has no
 * IP process or no interface. */
IpT_Address ip_address_from_node_id(Objid node);

#endif /* IP_ICMP_H */
