/*
 * ip_arp_v4_mod.h: the ARP process `ip_arp_v4_mod`: its state block, the
 * cache entry record and the process's own functions (sends to the MAC,
 * requests and replies, errors and warnings).
 *
 * One ARP module sits between IP (or the Snoop agent) and the MAC of one
 * IP interface. Its streams are fixed: input 0 from IP, output 1 to IP,
 * input 4 from the MAC, output 4 to the MAC. In efficiency mode (the
 * simulation attribute "ARP Sim Efficiency" absent or "Enabled") next hops
 * are resolved through the hardware-address column of "ip_table"; in
 * normal mode through the process's own cache (ip_arp_v4_cache.h) filled
 * by "arp_v2" requests and replies.
 */
#ifndef IP_ARP_V4_MOD_H
#define IP_ARP_V4_MOD_H

#include <sim_kernel.h>

#include "ip_addr_v4.h"
#include "ip_rte_v4.h"
#include "nato.h"
#include "nmu_pr.h"

/* Entry states. */
#define ArpC_Entry_Free 10
#define ArpC_Entry_Pending 11
#define ArpC_Entry_Resolved 12
#define ArpC_Entry_Permanent 13

/* Kinds of arp_packet_send. */
#define ArpC_Send_Datagram 0
#define ArpC_Send_Arp_Packet 1

/* The broadcast hardware address. */
#define ArpC_Hw_Broadcast (-1)

/* Opcodes of "arp_v2". */
#define ArpC_Opcode_Request 1
#define ArpC_Opcode_Reply 2

/* The fixed streams. */
#define ArpC_Strm_From_Ip 0
#define ArpC_Strm_To_Ip 1
#define ArpC_Strm_From_Mac 4
#define ArpC_Strm_To_Mac 4

/* Protocol type of every send to the MAC. */
#define ArpC_Protocol_Type_Ip 2048

/* One cache entry (pool "ARP entry allocation block"). */
typedef struct ArpT_Cache_Entry {
    int state;            /* ArpC_Entry_* */
    IpT_Address ip_addr;  /* 0xfefefefe when created */
    int phys_addr;        /* -1 until learned */
    int age;              /* whole seconds: lifetime left (Resolved), time to the next retry decision (Pending) */
    int req_retry;        /* requests sent for the entry */
    PrgT_List *pkt_queue; /* Packet*, oldest first (owned) */
} ArpT_Cache_Entry;

/* The state block, in the order of its named variables. */
typedef struct IpT_Arp_V4_Sv {
    int fsm_position;
    Objid my_id;
    Objid my_node_id;
    char proc_model_name[32];
    Prohandle own_prohandle;
    NmuPrT_Process_Record *own_process_record_handle;
    Ici *mac_iciptr; /* owned; installed around each send to the MAC */
    NatoT_Table *global_ip_table_handle;
    IpT_Interface_Info *local_intf_ptr; /* IP's; NULL until bound */
    char arp_sim_eff[64];
    int cache_max_size;
    double arp_gran;        /* seconds */
    double wait_time;       /* seconds */
    double max_age_timeout; /* seconds */
    int arpreq_max_retry;
    int max_queue_size;
    PrgT_List *arp_cache_lptr; /* ArpT_Cache_Entry*, creation order (owned); normal mode only */
    int hardware_addr;
    int instrm_from_ip_rte;
    int outstrm_to_ip_rte;
    int instrm_from_mac;
    int outstrm_to_mac;
    char pid_string[512];
    int my_pro_id;
    int arp_resp_mode;
} IpT_Arp_V4_Sv;

/* 1 in efficiency mode. */
int arp_sim_efficiency(const IpT_Arp_V4_Sv *sv);

/* Consumes pk: sends it to the MAC on stream strm with the process's
 * "ip_mac_req" ICI naming hw_addr, installed for this send only. A
 * datagram (kind 0) also gives the ICI its type of service. */
void arp_packet_send(IpT_Arp_V4_Sv *sv, int kind, Packet *pk, int hw_addr, int strm);
/* Broadcasts a request for ip. */
void arp_request_bcast(IpT_Arp_V4_Sv *sv, IpT_Address ip);
/* Consumes request: turns it into the reply and sends it to dest_hw. */
void arp_response_ucast(IpT_Arp_V4_Sv *sv, Packet *request, int dest_hw, IpT_Address dest_addr, IpT_Address src_addr);
/* Sends the queue of entry index, oldest first, to its hardware address. */
void arp_enq_pkt_send(IpT_Arp_V4_Sv *sv, int index);

/* Ends the run under the ARP process's header. */
[[noreturn]] void ip_arp_error(const char *text);
/* A simulation message under the ARP process's warning header. */
void ip_arp_warn(const char *text);

#endif /* IP_ARP_V4_MOD_H */
