/*
 * ip_rte_v4.h: data shared by the IP routing and forwarding process.
 *
 * The interface table of a node is a list of IpT_Interface_Info, one entry
 * per used row of the IP module's "ip addr info" attribute, in creation
 * order. An entry's list position can differ from its index (the row
 * position) when rows are skipped: forwarding and the output-queue hand-over
 * use the list position, route indications, multicast ports and logs use the
 * index.
 */
#ifndef IP_RTE_V4_H
#define IP_RTE_V4_H

#include <sim_kernel.h>

#include "ip_addr_v4.h"
#include "nmu_bgutil_routed.h"
#include "rsvp_mem_support.h"

/* Interface types: 1 point-to-point (one outgoing association of type 48 on
 * the output stream's object), 2 otherwise (such interfaces carry a minor
 * port). */
#define IpC_Intf_Type_Point_To_Point 1
#define IpC_Intf_Type_Broadcast 2

/* Slot of an interface under central processing. */
#define IpC_Intf_No_Slot (-3)

/* Routing protocol of an interface. Custom protocols number from 100. */
#define IpC_Intf_Rte_Proto_None (-1)
#define IpC_Intf_Rte_Proto_Rip 0
#define IpC_Intf_Rte_Proto_Igrp 1
#define IpC_Intf_Rte_Proto_Ospf 2
#define IpC_Intf_Rte_Proto_Bgp 3
#define IpC_Intf_Rte_Proto_Eigrp 4
#define IpC_Intf_Rte_Proto_Custom_First 100

/* Queuing schemes of an interface. */
#define IpC_Intf_Queuing_None 0
#define IpC_Intf_Queuing_Fifo 1
#define IpC_Intf_Queuing_Wfq 2
#define IpC_Intf_Queuing_Priority 3
#define IpC_Intf_Queuing_Custom 4

/* Requests to the IP routing process: the remote interrupt's ICI format
 * and its attributes (an attribute a sender leaves keeps its default,
 * ip_ici_formats.cpp). "type" 0 is an application's multicast membership
 * request, a remote interrupt with code 0, whose ICI IP consumes;
 * "mcast_type" 0 (the default) joins the group, 1 leaves it. */
#define IpC_Rte_Req_Ici_Format "ip_rte_req_v4"
#define IpC_Rte_Req_Type "type"
#define IpC_Rte_Req_Mcast_Group_Address "multicast_group_address"
#define IpC_Rte_Req_Mcast_Major_Port "multicast_major_port"
#define IpC_Rte_Req_Mcast_Minor_Port "multicast_minor_port"
#define IpC_Rte_Req_Mcast_Type "mcast_type"
#define IpC_Rte_Req_Type_Membership 0
#define IpC_Rte_Req_Mcast_Join 0
#define IpC_Rte_Req_Mcast_Leave 1

/* Data rate of an interface without a link, bits per second. */
#define IpC_Intf_No_Link_Data_Rate 1e15

/* One entry of the interface table. */
typedef struct IpT_Interface_Info {
    int index;                         /* row position in "ip addr info" */
    IpT_Address_Range *addr_range;     /* interface address and subnet mask (owned) */
    IpT_Address network;               /* address AND mask */
    int mtu;                           /* bytes */
    int intf_type;                     /* IpC_Intf_Type_* */
    int output_stream;                 /* IP's output stream towards the interface */
    int input_stream;                  /* IP's input stream from the interface */
    int slot;                          /* serving slot; IpC_Intf_No_Slot under central processing */
    Objid link_objid;                  /* attached link; PRIMC_OBJID_INVALID when none */
    int routing_protocol;              /* IpC_Intf_Rte_Proto_* or a custom id */
    double data_rate;                  /* bits per second; 1e15 without a link */
    double bits_sent;                  /* explicit plus background bits sent; 0.0 at first */
    double load;                       /* bits sent / current time; 0.0 at first */
    double reliability;                /* 1.0 */
    void *compression_info;            /* the row's "IP Compression Information" entry */
    int unnumbered;                    /* 1 for an unnumbered interface */
    IpT_Address neighbour_router_id;   /* router id borrowed by an unnumbered interface */
    int multicast;                     /* 1 when multicast is enabled */
    Prohandle igmp_rte_intf_prohandle; /* the interface's IGMP router-interface child */
    /* background routed state (the package's), created on first use */
    NmuT_Bgutil_Routed_State *bgutil_routed_state;
    double last_bgutil_update_time;   /* creation time at first, seconds */
    int queuing_scheme;               /* IpC_Intf_Queuing_* */
    Prohandle output_iface_prohandle; /* output queue child when queuing_scheme != 0 */
    int rsvp_status;                  /* 1 when RSVP is enabled on the interface */
} IpT_Interface_Info;

/* Readers of the "ip" record's "interface information" reach the interface
 * table list through this record (one dereference). */
typedef struct IpT_Info {
    PrgT_List *interface_table;
} IpT_Info;

/* Parent memory of every IP child other than the output queues (ICMP,
 * background traffic, IGMP host and router interfaces, PIM-SM, custom
 * multicast routing). A child hands IP a datagram by writing its process id
 * and the packet and invoking IP directly; IP hands a child a datagram or an
 * application's membership request the same way. */
typedef struct IpT_Ptc_Mem {
    int child_pro_id;       /* the child that hands IP a datagram */
    Packet *child_pkptr;    /* the datagram handed over, either way */
    int req_code;           /* 0 join, 1 leave, -1 a received datagram */
    IpT_Address mcast_addr; /* the group of a membership request */
    int major_port;         /* interface index */
    int minor_port;
} IpT_Ptc_Mem;

/* Request codes of IpT_Ptc_Mem. */
#define IpC_Ptc_Req_Join 0
#define IpC_Ptc_Req_Leave 1
#define IpC_Ptc_Req_Dgram (-1)

/* Parent memory shared by IP and all the output queues of a node. */
typedef struct IpT_Output_Iface_Shared_Mem {
    PrgT_List *iface_table;                  /* IP's interface table (borrowed) */
    int output_stream;                       /* of the datagram being handed over */
    int iface_pos;                           /* list position of the output queue addressed */
    Stathandle *locl_pkts_dropped_hndl_ptr;  /* "IP.Traffic Dropped (packets/sec)", local */
    Stathandle *globl_pkts_dropped_hndl_ptr; /* the same, global */
    Stathandle *locl_pkts_sent_hndl_ptr;     /* "IP.Traffic Sent (packets/sec)" */
    Stathandle *locl_mcasts_sent_hndl_ptr;   /* "IP.Multicast Traffic Sent (packets/sec)" */
    Stathandle *locl_bcasts_sent_hndl_ptr;   /* "IP.Broadcast Traffic Sent (packets/sec)" */
    /* background routed state of sent traffic (borrowed) */
    NmuT_Bgutil_Routed_State *sent_bgutil_routed_state;
    double sent_last_stat_update_time;
    int do_bgutil;
    int num_queue_stats_used;             /* per-queue statistic slots used; counted by the queues */
    int rsvp_stat_index;                  /* kept by the queues */
    RsvpT_Tc_Request *pending_tc_request; /* set by IP before an RSVP invocation, cleared by the queue */
} IpT_Output_Iface_Shared_Mem;

/* Argument memory of an ip_igmp_rte_intf child's first invocation; IP
 * reuses and then frees the block, so the child copies it at once. */
typedef struct IpT_Igmp_Rte_Intf_Arg_Mem {
    IpT_Address intf_addr;
    int intf_index;
    Prohandle pim_sm_prohandle;
} IpT_Igmp_Rte_Intf_Arg_Mem;

#endif /* IP_RTE_V4_H */
