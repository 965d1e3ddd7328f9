/*
 * ip_igmp_support.h: the IGMP support package (ip_igmp_support.cpp),
 * shared by the IGMP host, router-interface and router-group processes
 * and by PIM-SM.
 *
 * It owns the "ip_igmp" message format (version 2: type, max resp time,
 * group address; 64 bits) and its wrapping in IP datagrams, reads a
 * node's IGMP parameters into IpT_Igmp_Attributes, keeps the router
 * side's group element list and provides the record with which a router
 * group process tells PIM-SM of a join or a leave. Group elements and
 * PIM-SM notifications come from named pools (100 per block), defined on
 * the first allocation of their kind. The three processes share its
 * traces, message statistics and the scheduled hand-over of their
 * datagrams to IP.
 */
#ifndef IP_IGMP_SUPPORT_H
#define IP_IGMP_SUPPORT_H

#include <sim_kernel.h>

#include "ip_addr_v4.h"

/* The message format and its fields. */
#define IpC_Igmp_Format "ip_igmp"
#define IpC_Igmp_Type_Field "type"
#define IpC_Igmp_Max_Resp_Time_Field "max resp time"
#define IpC_Igmp_Group_Address_Field "group address"
#define IpC_Igmp_Msg_Size_Bits 64

/* Message types ("type"). */
#define IpC_Igmp_Membership_Query 0x11
#define IpC_Igmp_V2_Membership_Report 0x16
#define IpC_Igmp_Leave_Group 0x17

/* IP protocol number of IGMP. */
#define IpC_Igmp_Protocol 2

/* Requests of IpT_Igmp_Rte_Pim_Sm_Arg_Mem. */
#define IpC_Igmp_Pim_Sm_Join 0
#define IpC_Igmp_Pim_Sm_Leave 1

/* A node's IGMP parameters, one per IP module (its module memory). */
typedef struct IpT_Igmp_Attributes {
    int robustness_variable;
    double query_interval;              /* seconds */
    double query_response_interval;     /* tenths of a second, at most query_interval x 10 */
    double startup_query_interval;      /* seconds */
    int startup_query_count;            /* queries sent at start-up */
    double last_member_query_interval;  /* tenths of a second */
    int last_member_query_count;        /* group-specific queries sent on a leave */
    double unsolicited_report_interval; /* seconds */
    int efficiency_flag;                /* 1: the processes run without timers */
} IpT_Igmp_Attributes;

/* An element of a router interface's group list. */
typedef struct IpT_Igmp_Rte_Grp_Elem {
    IpT_Address grp_addr;
    Prohandle grp_prohandle; /* the group's ip_igmp_rte_grp */
} IpT_Igmp_Rte_Grp_Elem;

/* The argument of a router group process's first invocation, filled by
 * its router interface process, which frees it when the invocation
 * returns: the group, the interface, the node's PIM-SM process, the
 * interface's group list (the group removes its own element from it) and
 * the interface's four statistics (sent bits, sent packets, received bits,
 * received packets), which the group's own queries count in. */
typedef struct IpT_Igmp_Rte_Grp_Arg_Mem {
    IpT_Address grp_addr;
    int intf_index;
    Prohandle pim_sm_prohandle;
    PrgT_List *grp_list_ptr;
    Stathandle sent_bps_hndl;
    Stathandle sent_pps_hndl;
    Stathandle recvd_bps_hndl;
    Stathandle recvd_pps_hndl;
} IpT_Igmp_Rte_Grp_Arg_Mem;

/* The argument memory with which a router group process invokes
 * ip_pim_sm; PIM-SM frees it with ip_igmp_rte_pim_sm_arg_mem_dealloc. */
typedef struct IpT_Igmp_Rte_Pim_Sm_Arg_Mem {
    int request; /* IpC_Igmp_Pim_Sm_Join or IpC_Igmp_Pim_Sm_Leave */
    IpT_Address grp_addr;
    int intf_index;
} IpT_Igmp_Rte_Pim_Sm_Arg_Mem;

/* Reads the IGMP parameters of an IP module into a new record (the
 * caller's); a Query Response Interval longer than the Query Interval is
 * cut to it with an entry in config_warn_log. A missing attribute
 * compound ends the run. */
IpT_Igmp_Attributes *ip_igmp_read_attributes(Objid module, Loghandle config_warn_log);

/* At the end of the run: frees attrs when it is still the module memory
 * of the current process's module and clears that memory, so that the
 * first IGMP process of the module to be released frees it and the others
 * find nothing. */
void ip_igmp_attributes_release(IpT_Igmp_Attributes *attrs);

/* A new "ip_igmp" message. */
Packet *ip_igmp_create_igmp_msg(int type, int max_resp_time, IpT_Address grp_addr);
/* Consumes msg: the datagram to dest_addr that carries it (protocol 2,
 * TTL 1, the source left for IP to fill). */
Packet *ip_igmp_create_ipdgram(Packet *msg, IpT_Address dest_addr);
/* The message's "type"; *grp_specific_flag is 1 for a query whose "group
 * address" is not 0, else 0. */
int ip_igmp_get_igmp_msg_type(Packet *msg, int *grp_specific_flag);

/* The first element of list (IpT_Igmp_Rte_Grp_Elem*) for grp_addr, or
 * NULL. */
IpT_Igmp_Rte_Grp_Elem *ip_igmp_rte_get_grp_elem(PrgT_List *list, IpT_Address grp_addr);
/* Removes and frees the first element for grp_addr; an absent group is
 * reported on the debugger output and leaves the list unchanged. */
void ip_igmp_rte_delete_grp_elem(PrgT_List *list, IpT_Address grp_addr);

IpT_Igmp_Rte_Grp_Elem *ip_igmp_rte_grp_elem_alloc(void);
void ip_igmp_rte_grp_elem_dealloc(IpT_Igmp_Rte_Grp_Elem *elem);
IpT_Igmp_Rte_Pim_Sm_Arg_Mem *ip_igmp_rte_pim_sm_arg_mem_alloc(void);
void ip_igmp_rte_pim_sm_arg_mem_dealloc(IpT_Igmp_Rte_Pim_Sm_Arg_Mem *rec);

/* Whether the IGMP processes trace: the label "igmp" or full tracing. */
int ip_igmp_trace_active(void);
/* Prints a trace block: head, the lines "IP Group Address\t\t:\t\t<group>"
 * and "IP Interface    \t\t:\t\t<intf>", then tail (NULL for none). */
void ip_igmp_grp_trace(const char *head, IpT_Address grp_addr, int intf, const char *tail);

/* Records one message sent or received: its size in bits then 0.0 on
 * bits_stat, 1.0 then 0.0 on pkts_stat. Borrows msg. */
void ip_igmp_msg_stat_record(Stathandle bits_stat, Stathandle pkts_stat, Packet *msg);

/* IP's parent memory of its children (ip_rte_v4.h). */
struct IpT_Ptc_Mem;

/* Consumes dgram: schedules `proc` at the current time with interface
 * index intf as its code and, as its data, a hand-over record of its own
 * (the datagram, the sender's process id, IP's parent memory and the IP
 * process to invoke). `proc` passes its data to ip_igmp_ip_handover_run.
 * Records whose call has not run when the run ends are freed, with their
 * datagrams, by the package's reset. */
void ip_igmp_ip_handover_schedule(PrimT_Call_Proc proc, Packet *dgram, int intf, int sender_pro_id, Prohandle ip_ph,
                                  struct IpT_Ptc_Mem *ptc);
/* Consumes the record: writes the sender's process id, the datagram, major
 * port intf and minor port 0 into IP's parent memory, frees the record and
 * invokes IP without argument memory. It reads nothing of the sender's
 * state, so it serves a sender that has ended since. */
void ip_igmp_ip_handover_run(void *handover);

/* Ends the run with "Error in IGMP support code:" and up to three lines. */
PRIM_NORETURN void ip_igmp_support_error(const char *line1, const char *line2, const char *line3);

#endif
