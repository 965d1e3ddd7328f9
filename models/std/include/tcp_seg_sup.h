/*
 * tcp_seg_sup.h: the transport packet formats, their header records and
 * the SACK option record (tcp_seg_sup.cpp).
 *
 * A TCP segment is a packet of the format "tcp_seg_v2" (fixed size 160
 * bits), a UDP datagram one of "udp_dgram_v2" (64 bits). The header of each
 * is a record in its structure field "fields" (0 bits: the fixed size
 * already counts the header): TcpT_Seg_Fields and UdpT_Dgram_Fields. Both
 * records start with the source and the destination port, which IP's QoS
 * classifiers and router device functions read in place from the segment
 * or datagram carried in an IP datagram's "data".
 *
 * Fields of "tcp_seg_v2": "fields", "data" (the payload packet; counts its
 * size), the integer options "MSS Option", "Window Scaling Option" and
 * "SACK-Permitted Option" (SYN segments) and the structure "SACK Option"
 * (TcpT_Sack_Option). Options and "fields" add no bits; whoever sets "SACK
 * Option" adds 64 bits per block to the segment's total size itself. Fields
 * of "udp_dgram_v2": "data" (counts its size) and "fields".
 *
 * Whoever sets "fields" gives the record with the copy and free procedures
 * below and the record's size; the record then belongs to the packet.
 * Records come from two pools ("Tcp segment fields", "UDP Datagram
 * fields"). A "SACK Option" record owns its block array: the field's copy
 * procedure copies both, its free procedure frees both, and a receiver that
 * takes the option out of a segment owns both.
 */
#ifndef TCP_SEG_SUP_H
#define TCP_SEG_SUP_H

#include <stddef.h>

#include <sim_kernel.h>

/* Format and field names. */
#define TcpC_Seg_Format "tcp_seg_v2"
#define UdpC_Dgram_Format "udp_dgram_v2"
#define TcpC_Seg_Fields_Field "fields"
#define TcpC_Seg_Data_Field "data"
#define TcpC_Seg_Mss_Option_Field "MSS Option"
#define TcpC_Seg_Wnd_Scale_Option_Field "Window Scaling Option"
#define TcpC_Seg_Sack_Permit_Option_Field "SACK-Permitted Option"
#define TcpC_Seg_Sack_Option_Field "SACK Option"
#define UdpC_Dgram_Fields_Field "fields"
#define UdpC_Dgram_Data_Field "data"

/* Fixed sizes of the formats, bits. */
#define TcpC_Seg_Header_Bits 160
#define UdpC_Dgram_Header_Bits 64

/* A "SACK Option" holds 1 to 4 blocks of 64 bits each. */
#define TcpC_Sack_Option_Max_Blocks 4
#define TcpC_Sack_Option_Block_Bits 64

/* Flag bits of a segment as traces and events carry them. */
#define TcpC_Flag_Fin 0x01
#define TcpC_Flag_Syn 0x02
#define TcpC_Flag_Rst 0x04
#define TcpC_Flag_Psh 0x08
#define TcpC_Flag_Ack 0x10
#define TcpC_Flag_Urg 0x20

/* The header of a TCP segment. Sequence and acknowledgement numbers and
 * windows are used as unsigned 32-bit values. data_length counts the
 * octets of sequence space the segment occupies (payload, plus 1 for SYN,
 * plus 1 for FIN). local_key and remote_key are not part of a TCP header:
 * they let the receiving TCP find its connection directly (-1: none). */
typedef struct TcpT_Seg_Fields {
    int src_port;
    int dest_port;
    int seq_num;
    int ack_num;
    int rcv_win;
    int urgent_pointer;
    int data_length;
    int urg;
    int ack;
    int push;
    int rst;
    int syn;
    int fin;
    int local_key;
    int remote_key;
} TcpT_Seg_Fields;

/* One block of a "SACK Option": the first sequence number of data received
 * above the cumulative acknowledgement and the sequence number after it. */
typedef struct TcpT_Sack_Option_Block {
    unsigned int left_edge;
    unsigned int right_edge;
} TcpT_Sack_Option_Block;

/* The value of "SACK Option": block_count blocks (1 to 4) in blocks. */
typedef struct TcpT_Sack_Option {
    int block_count;
    TcpT_Sack_Option_Block *blocks;
} TcpT_Sack_Option;

/* The header of a UDP datagram. */
typedef struct UdpT_Dgram_Fields {
    int src_port;
    int dest_port;
    int length;   /* total size of the datagram, bits */
    int checksum; /* always 0 */
} UdpT_Dgram_Fields;

/* ---- "tcp_seg_v2" headers ---- */

/* Returns a new pooled header: both ports and both keys -1, everything else
 * 0. The first call of a simulation installs tcp_seg_fields_pkprint as the
 * print procedure of "fields". A pool that yields nothing ends the
 * simulation. */
TcpT_Seg_Fields *tcp_seg_fdstruct_create(void);

/* Copy and free procedures of "fields" (the kernel's signatures; the size
 * is not used). A copy borrows rec and returns a new pooled record; free
 * consumes rec (NULL is ignored). */
void *tcp_seg_fdstruct_copy(const void *rec, size_t size);
void tcp_seg_fdstruct_destroy(void *rec);

/* Dumps a header to standard output (for debugging; borrows rec). */
void tcp_seg_fdstruct_print(const TcpT_Seg_Fields *rec);

/* The print procedure of "fields": appends one new line per header field
 * (name, type, value, nominal width in bits) at the tail of lines, which
 * then owns them. Borrows rec. */
void tcp_seg_fields_pkprint(const void *rec, PrgT_List *lines);

/* Prints the one-line debugger trace of a segment: the prefix, the sequence
 * number, the acknowledgement number when flags has ACK, the names of the
 * flags set, and the payload octets (length less the SYN and FIN octets)
 * when there are any. length is the segment's length in sequence space;
 * flags are TcpC_Flag_* bits. Borrows prefix. */
void tcp_seg_msg_print(const char *prefix, unsigned int seq, unsigned int ack, unsigned int length, int flags);

/* ---- "SACK Option" ---- */

/* Returns a new option record with a new zero-filled array of block_count
 * blocks, or NULL when block_count is not 1 to 4 or memory runs out. The
 * caller fills the blocks and sets the record into a segment with the two
 * procedures below (or frees it with tcp_sack_option_destroy). */
TcpT_Sack_Option *tcp_sack_option_create(int block_count);

/* Copy and free procedures of "SACK Option". A copy borrows rec and returns
 * a new record with a new array holding the same blocks; free consumes the
 * record and its array (NULL is ignored). */
void *tcp_sack_option_copy(const void *rec, size_t size);
void tcp_sack_option_destroy(void *rec);

/* ---- "udp_dgram_v2" headers ---- */

/* Returns a new pooled header: both ports -1, length and checksum 0. A pool
 * that yields nothing ends the simulation. */
UdpT_Dgram_Fields *udp_dgram_fdstruct_create(void);

/* Copy and free procedures of "fields", as for segments. */
void *udp_dgram_fdstruct_copy(const void *rec, size_t size);
void udp_dgram_fdstruct_destroy(void *rec);

/* Dumps a header to standard output (for debugging; borrows rec). */
void udp_dgram_fdstruct_print(const UdpT_Dgram_Fields *rec);

#endif /* TCP_SEG_SUP_H */
