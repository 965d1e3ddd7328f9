/*
 * tcp_manager_v3.h: the records the TCP manager tcp_manager_v3
 * (tcp_manager_v3.cpp) shares with the connection processes it creates.
 *
 * Every node's TCP module runs one tcp_manager_v3. It owns the node's TCP
 * parameter record (TcpT_Params), the list of transmission control blocks
 * (TcpT_Conn_Block, one per connection), the connection-key table ("TCP",
 * a dispatch table of nmu_dt.h) and the node's next-local-port counter. For
 * every OPEN it creates a "tcp_conn_v3" process with parent memory
 * TcpT_Conn_Ptc_Mem and then invokes that child with the manager's one
 * event record (TcpT_Mgr_Event) as argument memory for every event of the
 * connection. The manager keeps ownership of the TCB and the parameters;
 * the child reads and writes the TCB, reads the parameters, and removes
 * its own key from the key table when it ends, after which it schedules a
 * remote interrupt with code TcpC_Mgr_Conn_Ended at its module carrying a
 * "tcp_status_ind" (status 3 or 4) that the manager destroys.
 *
 * Pools: "tcp_conn_v3 connection block" (TCBs) and "tcp_manager_v3 event"
 * (event records), 16 objects per block.
 */
#ifndef TCP_MANAGER_V3_H
#define TCP_MANAGER_V3_H

#include <sim_kernel.h>

#include "ip_addr_v4.h"
#include "llm_support.h"
#include "nmu_dt.h"

#define TcpC_Tcb_Pool_Name "tcp_conn_v3 connection block"
#define TcpC_Event_Pool_Name "tcp_manager_v3 event"
#define TcpC_Pool_Objects_Per_Block 16

/* The model the manager creates for every connection. */
#define TcpC_Conn_Model_Name "tcp_conn_v3"

/* Remote interrupt code of a connection's end at the TCP module. */
#define TcpC_Mgr_Conn_Ended 10

/* Event codes of TcpT_Mgr_Event. */
#define TcpC_Ev_Active_Open 1
#define TcpC_Ev_Passive_Open 2
#define TcpC_Ev_Send 3
#define TcpC_Ev_Receive 4
#define TcpC_Ev_Close 5
#define TcpC_Ev_Abort 6
#define TcpC_Ev_Seg_Arrival 7

/* Connection ids from 1 below this have per-connection statistics and a
 * line in the end-of-simulation connection table. */
#define TcpC_Conn_Info_Entries 32

/* lan_server_id of a node that does not stand for a LAN. */
#define TcpC_No_Lan_Server 2147483646

/* Size of TcpT_Conn_Block's state_name, terminator included. */
#define TcpC_State_Name_Size 16

/* The node's TCP parameters, from the first row of the TCP module's
 * "TCP Parameters" (the five retransmission limits from the first row of
 * its "Retransmission Thresholds"). Read only for the connections; the
 * manager writes max_seg_size once when it is -1 (automatic). */
typedef struct TcpT_Params {
    int max_seg_size;                    /* "Maximum Segment Size", octets; -1 automatic */
    int rcv_buff_size;                   /* "Receive Buffer", octets */
    double rcv_buff_usage_thresh;        /* "Receive Buffer Usage Threshold" */
    int delayed_ack_scheme;              /* "Delayed ACK Mechanism" */
    double max_ack_delay;                /* "Maximum ACK Delay", seconds */
    int fast_retransmit_enabled;         /* "Fast Retransmit" */
    int fast_recovery_enabled;           /* "Fast Recovery" */
    int window_scaling_enabled;          /* "Window Scaling" */
    int sack_enabled;                    /* "Selective ACK (SACK)" */
    int nagle_enabled;                   /* "Nagle's SWS Avoidance" */
    int karns_algo_enabled;              /* "Karn's Algorithm" */
    int max_retrans_mode;                /* "Mode": by attempts (0) or interval (1) */
    int max_connect_retrans_attempts;    /* "Maximum Connect Attempts" */
    int max_data_retrans_attempts;       /* "Maximum Data Attempts" */
    double max_connect_retrans_interval; /* "Maximum Connect Interval", seconds */
    double max_data_retrans_interval;    /* "Maximum Data Interval", seconds */
    double initial_rto;                  /* "Initial RTO", seconds */
    double min_rto;                      /* "Minimum RTO", seconds */
    double max_rto;                      /* "Maximum RTO", seconds */
    double rtt_gain;                     /* "RTT Gain" */
    double rtt_dev_gain;                 /* "Deviation Gain" */
    double rtt_dev_coef;                 /* "RTT Deviation Coefficient" */
    double timer_granularity;            /* "Timer Granularity", seconds */
    double persistence_timeout;          /* "Persistence Timeout", seconds */
} TcpT_Params;

/* A transmission control block: one per connection, in the manager's
 * list from the OPEN until the manager handles the connection's end. */
typedef struct TcpT_Conn_Block {
    int conn_id;                           /* 1, 2, ... in creation order on the node */
    Objid app_objid;                       /* the module that issued the OPEN */
    int app_strm;                          /* TCP's output stream towards that module */
    char state_name[TcpC_State_Name_Size]; /* "OPEN" at creation, then the child's state */
    int tos;                               /* type of service; -1 adopts the first segment's */
    int local_port;
    int rem_port;                /* -1 any (a listener) */
    IpT_Address local_addr;      /* IpC_Address_Invalid until a segment arrives */
    IpT_Address rem_addr;        /* IpI_Default_Addr any (a listener) */
    Prohandle conn_prohandle;    /* the connection's tcp_conn_v3 */
    NmuT_Dt_Table *key_table;    /* the node's key table */
    int local_key;               /* this TCB's key in key_table */
    int remote_key;              /* the peer's key; -1 until learnt */
    LlmT_Lan_Handle *lan_handle; /* the node's LAN handle, or NULL */
    int lan_server_id;           /* LAN server workstation, or TcpC_No_Lan_Server */
} TcpT_Conn_Block;

/* The manager's event record, the argument memory of every invocation of
 * a child. packet: the application packet of a SEND or the arriving
 * segment (the child consumes it); count: the packets a RECEIVE asks for;
 * flags: the segment's TcpC_Flag_* bits, or TcpC_Flag_Urg for urgent data
 * of a SEND. The child may rewrite code; the manager clears the record
 * after every event. */
typedef struct TcpT_Mgr_Event {
    int code; /* TcpC_Ev_* */
    Packet *packet;
    int count;
    int flags;
} TcpT_Mgr_Event;

/* Parent memory of a child: its TCB, then the node's parameters. */
typedef struct TcpT_Conn_Ptc_Mem {
    TcpT_Conn_Block *tcb;
    TcpT_Params *params;
} TcpT_Conn_Ptc_Mem;

#endif /* TCP_MANAGER_V3_H */
