/*
 * ip_rte_proto_stub.h: the records of the stand-in routing-protocol process
 * model (ip_rte_proto_stub.cpp).
 *
 * The routing protocols themselves are outside this system. The stand-in
 * takes its protocol name from its module's "routing protocol" attribute
 * ("rip", "igrp", "ospf", "bgp", "eigrp" or a custom label; "rip" when
 * absent). On its first invocation it registers its record with
 * "protocol", "module objid" and "routing information" (and, as "ospf",
 * "router id", a pointer to its state variable "ospf_router_id", first read
 * from the module's "router id" attribute when present); a custom label is
 * registered as a custom protocol. On its start interrupt (remote, code 0)
 * it finds the node's "ip" record, takes the table from its "ip route
 * table", fills its slot and sets its bit of ready_protocols. It keeps the
 * values of every "ip_ext_route" (code 10) and "ip_rte_table_import" (code
 * 1) ICI it receives, in arrival order, in its state variable
 * "received_list". Its lookup procedure answers what the state variable
 * "lookup_answer" holds and counts the calls.
 *
 * Nothing in this library replaces it: a routing-protocol process model of
 * its own would take its place in the node models that run one.
 */
#ifndef IP_RTE_PROTO_STUB_H
#define IP_RTE_PROTO_STUB_H

#include "ip_addr_v4.h"

/* One ICI received by the stand-in (pool "IpT_Rte_Proto_Stub_Ici"). */
typedef struct IpT_Rte_Proto_Stub_Ici {
    int code; /* 10 route injection, 1 table import */
    double time;
    IpT_Address dest;     /* "destination address" */
    IpT_Address mask;     /* "destination mask" */
    int cost;             /* "cost" */
    int metric_type;      /* "metric type" */
    IpT_Address fwd_addr; /* "forwarding address" */
    int start_marker;     /* "Start Marker" */
    int end_marker;       /* "End Marker" */
} IpT_Rte_Proto_Stub_Ici;

/* The stand-in's lookup answer (the context word of its routing
 * information). */
typedef struct IpT_Rte_Proto_Stub_Answer {
    IpT_Address next_hop; /* written to the caller; 0xfefefefe at first */
    int result;           /* answered; 0 (no route) at first */
    int calls;            /* lookups served */
    int last_network_index;
    IpT_Address last_dest;
} IpT_Rte_Proto_Stub_Answer;

/* Name of the stand-in's module attribute that gives its protocol. */
#define IpC_Rte_Proto_Stub_Protocol_Attr "routing protocol"

#endif /* IP_RTE_PROTO_STUB_H */
