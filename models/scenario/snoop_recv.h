/*
 * snoop_recv.h: the Snoop agent's shared tables, its segment summary and
 * its function block (snoop_recv.cpp).
 *
 * The agent sits between IP and ARP on the wireless interface of the node
 * that joins the wired network to the wireless LAN. Streams: input 0 from
 * IP (datagrams with IP's "ip_arp_req_v4" ICI), output 1 to ARP, input 1
 * from ARP, output 0 to IP. It keeps a copy of every TCP data segment that
 * the fixed host sends towards a mobile host, with the next hop IP chose
 * for it, releases the copies once the mobile host acknowledges them and
 * resends them itself on the first duplicate acknowledgement and on its
 * per-connection timeout. Module attributes: "snoop_enable" (0 passes
 * everything through) and "timeout_int" (seconds).
 *
 * The cache, the connection table and table_free are shared by every agent
 * of the simulation (one process runs at a time, nothing locks them); they
 * start afresh in every run, and copies still cached when a run ends are
 * destroyed. The agent prints its decisions to standard output.
 *
 * Sequence and acknowledgement numbers are compared modulo 2^32.
 *
 * The packet error generator (peg.cpp) builds the same segment summary and
 * takes and forwards datagrams the same way (snGetTcpInfo, snIsOtherPayload,
 * snDgramTake, snDgramForward).
 */
#ifndef SNOOP_RECV_H
#define SNOOP_RECV_H

#include <sim_kernel.h>

#include "ip_addr_v4.h"

#define SnoopC_Cache_Slots 100
#define SnoopC_Table_Entries 100

/* Streams of the agent. */
#define SnoopC_Strm_From_Ip 0
#define SnoopC_Strm_From_Arp 1
#define SnoopC_Strm_To_Ip 0
#define SnoopC_Strm_To_Arp 1

/* The summary of a datagram that carries a TCP segment: the datagram's IP
 * source and destination addresses, then the first thirteen fields of the
 * segment's header. */
typedef struct SnoopT_Tcp_Info {
    int src_addr;
    int dest_addr;
    int src_port;
    int dest_port;
    int seq_num;
    int ack_num;
    int rcv_win;
    int urgent_pointer;
    int data_length; /* sequence space: payload octets, plus 1 for SYN, plus 1 for FIN */
    int urg;
    int ack;
    int push;
    int rst;
    int syn;
    int fin;
} SnoopT_Tcp_Info;

/* One cache slot: the datagram the cache owns (NULL when empty) and the
 * next hop that came with it from IP. */
typedef struct SnoopT_Cache_Slot {
    Packet *pk;
    IpT_Address next_hop;
} SnoopT_Cache_Slot;

typedef struct SnoopT_Cache {
    SnoopT_Cache_Slot slots[SnoopC_Cache_Slots];
    unsigned int cached;    /* segments ever stored */
    unsigned int destroyed; /* segments ever released */
    unsigned int current;   /* segments stored now */
} SnoopT_Cache;

/* One followed connection, as the fixed host's data segments name it. An
 * entry is free when its two addresses and two ports are all 0. */
typedef struct SnoopT_Table_Entry {
    int fixed_addr;
    int mobile_addr;
    int fixed_port;
    int mobile_port;
    unsigned int last_seq; /* last cached sequence number */
    unsigned int last_ack; /* last acknowledgement number */
    int dup_count;         /* duplicate acknowledgements since the last new one */
    Evhandle timer;        /* the entry's pending self interrupt (code: the index) */
} SnoopT_Table_Entry;

extern SnoopT_Cache snoop_cache;
extern SnoopT_Table_Entry snoop_table[SnoopC_Table_Entries];
extern int table_free;

/* 1 when the datagram carries something other than a TCP segment (its
 * protocol is not TCP, or its "data" is not a "tcp_seg_v2" packet); such a
 * datagram passes the agent and the generator untouched. 0 otherwise (also
 * when it has no "data"). Borrows dgram. */
int snIsOtherPayload(Packet *dgram);

/* Fills info from the datagram and the segment it carries, read in place
 * (the datagram is unchanged); 0. No "data" (or no header to read): prints
 * "Unable to extract TCP packet from ip", 1. Borrows dgram. */
int snGetTcpInfo(Packet *dgram, SnoopT_Tcp_Info *info);

/* Takes the datagram of the current stream interrupt from instrm (the
 * caller's; NULL when none waits), stores the ICI that came with it in
 * *ici_out, adds 1 to *count and writes it to stat. */
Packet *snDgramTake(int instrm, Ici **ici_out, int *count, Stathandle stat);

/* Sends dgram (consumed) on outstrm. With an ICI, installs it, sends forced
 * (the next module reads the ICI at once) and uninstalls it; without, a
 * plain send. */
void snDgramForward(Packet *dgram, int outstrm, Ici *ici);

/* Empties every slot and zeroes the three counters (destroys nothing). */
void snCacheInit(void);

/* Stores a copy of dgram (borrowed) with next_hop in the lowest empty slot
 * and prints "Cached packet at %d\n"; 0. Cache full: prints "snCachePkt:
 * Cache full !!", stores nothing; 10. */
int snCachedPkt(Packet *dgram, IpT_Address next_hop);

/* Prints "Enter Retrieve %d\n"; the lowest slot holding a copy of that
 * connection with exactly seq_num gives a new copy (*out, the caller's)
 * and its next hop, prints "Retrieve packet at %d\n"; 0. None: prints
 * "Exit Retrieve %d\n"; 1. */
int snCacheRetrieve(int fixed_addr, int mobile_addr, int fixed_port, int mobile_port, unsigned int seq_num,
                    Packet **out, IpT_Address *next_hop_out);

/* Destroys every copy of that connection whose seq_num + data_length is
 * not above ack_num, printing "Destroy packet at %d\n" for each; 0. */
int snCacheDestroy(int fixed_addr, int mobile_addr, int fixed_port, int mobile_port, unsigned int ack_num);

/* Clears the ack flag of the segment dgram carries (borrowed); 0. No
 * "data": prints "Unable to extract TCP packet from ip"; 1. */
int snStripTcpAck(Packet *dgram);

/* 0 when the cache holds a copy with the same addresses, ports, seq_num,
 * data_length, ack and fin (prints "Pkt found in cache\n"); 1 otherwise. */
int NewInCache(Packet *dgram);

/* Clears the addresses, ports, numbers and counts of every entry (leaves
 * the timers and table_free). */
void TableInit(void);

/* The lowest followed entry with these four fields: *index, 1. None: 0. */
int FindTable(int fixed_addr, int mobile_addr, int fixed_port, int mobile_port, int *index);

/* Follows the connection of info (its source as the fixed side) in the
 * lowest free entry: *index, 1. Table full: prints "snoop table full !!",
 * 0. */
int AddTable(const SnoopT_Tcp_Info *info, int *index);

/* Prints "Destroying connection %d\n", destroys the connection's cached
 * copies, frees the entry and cancels its timer. */
void snTableDestroy(int index);

/* (Re)starts the entry's timer at now + the running agent's "timeout_int". */
void snExtendTO(int index);

/* The timeout of entry index: resends the cached run from its last
 * acknowledgement number and schedules the next timeout. */
void snHandleTimeout(int index);

#endif /* SNOOP_RECV_H */
