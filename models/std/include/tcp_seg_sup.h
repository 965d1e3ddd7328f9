/*
 * tcp_seg_sup.h: the transport packet formats and their header records.
 *
 * A TCP segment is a packet of the format "tcp_seg_v2" (fixed size 160
 * bits), a UDP datagram one of "udp_dgram_v2" (64 bits). The header of each
 * is a record in its structure field "fields" (0 bits: the fixed size
 * already counts the header): TcpT_Seg_Fields and UdpT_Dgram_Fields. Both
 * records start with the source and the destination port, which IP's QoS
 * classifiers and router device functions read in place from the segment
 * or datagram carried in an IP datagram's "data".
 *
 * Whoever sets "fields" gives the record with the copy and free procedures
 * below and the record's size; the record then belongs to the packet.
 * Copies are pooled ("Tcp segment fields", "UDP Datagram fields").
 */
#ifndef TCP_SEG_SUP_H
#define TCP_SEG_SUP_H

#include <stddef.h>

#include <sim_kernel.h>

/* Format and field names. */
#define TcpC_Seg_Format "tcp_seg_v2"
#define UdpC_Dgram_Format "udp_dgram_v2"
#define TcpC_Seg_Fields_Field "fields"
#define UdpC_Dgram_Fields_Field "fields"

/* Fixed sizes of the formats, bits. */
#define TcpC_Seg_Header_Bits 160
#define UdpC_Dgram_Header_Bits 64

/* The header of a TCP segment. local_key and remote_key are not part of a
 * TCP header: they let the receiving TCP find its connection directly. */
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

/* The header of a UDP datagram. */
typedef struct UdpT_Dgram_Fields {
    int src_port;
    int dest_port;
    int length;   /* total size of the datagram, bits */
    int checksum; /* always 0 */
} UdpT_Dgram_Fields;

/* Copy and free procedures of "fields" (the kernel's signatures; the size
 * is not used). A copy borrows rec and returns a new pooled record; free
 * consumes rec (NULL is ignored). */
void *tcp_seg_fdstruct_copy(const void *rec, size_t size);
void tcp_seg_fdstruct_destroy(void *rec);
void *udp_dgram_fdstruct_copy(const void *rec, size_t size);
void udp_dgram_fdstruct_destroy(void *rec);

#endif /* TCP_SEG_SUP_H */
