/*
 * ip_dgram_sup.h: the IP datagram format and its records.
 *
 * Every IP datagram is a packet of the format "ip_dgram_v4". Its header is
 * a record, IpT_Dgram_Fields, in the structure field "fields"; the carried
 * packet is in "data"; the optional record-route option is an
 * IpT_Dgram_Options in "options"; the last fragment of a fragmented
 * datagram carries the whole datagram in "ip_dgram".
 *
 * Sizes: the builders set the packet's bulk size to the payload length in
 * bits; setting "fields" adds the 160 bits of the header; "data", "options"
 * and "ip_dgram" add nothing.
 *
 * A datagram handed up by IP carries an "ip_rte_ind_v4" ICI whose one
 * attribute "rte_info_fields" points at an IpT_Rte_Ind_Ici_Fields record
 * (the route indication, also IP's working record while it routes the
 * datagram). The ICI holds only the pointer: whoever consumes the
 * indication frees the record with ip_rte_ind_ici_fdstruct_destroy, then
 * destroys the ICI.
 *
 * The three records are pooled ("IP datagram packet fields", "IP datagram
 * packet options", "IP route indication ICI fields").
 */
#ifndef IP_DGRAM_SUP_H
#define IP_DGRAM_SUP_H

#include <stddef.h>

#include <sim_kernel.h>

#include "ip_addr_v4.h"

/* Format and field names. */
#define IpC_Dgram_Format "ip_dgram_v4"
#define IpC_Dgram_Fields_Field "fields"
#define IpC_Dgram_Data_Field "data"
#define IpC_Dgram_Options_Field "options"
#define IpC_Dgram_Whole_Field "ip_dgram"
#define IpC_Rte_Ind_Ici_Format "ip_rte_ind_v4"
#define IpC_Rte_Ind_Ici_Attr "rte_info_fields"

/* Header bits that "fields" accounts for. */
#define IpC_Dgram_Header_Bits 160

/* Record-route option. */
#define IpC_Dgram_Option_Record_Route 7

/* Compression methods of a datagram. */
#define IpC_Dgram_Comp_None 0
#define IpC_Dgram_Comp_Tcpip_Header 1
#define IpC_Dgram_Comp_Per_Interface 2
#define IpC_Dgram_Comp_Per_Virtual_Circuit 3

/* Destination types of a route indication. */
#define IpC_Dgram_Dest_Unicast 1
#define IpC_Dgram_Dest_Multicast 2
#define IpC_Dgram_Dest_Broadcast 3

/* The header record. */
typedef struct IpT_Dgram_Fields {
    int orig_len;          /* payload bytes of the whole datagram */
    int ident;             /* identification; fragments share it */
    int frag_len;          /* payload bytes carried in this fragment */
    int ttl;               /* time to live */
    IpT_Address src_addr;  /* source */
    IpT_Address dest_addr; /* destination */
    int protocol;          /* IP protocol number of the payload */
    int tos;               /* type of service */
    int frag;              /* 0 whole datagram, 1 fragment */
    int connection_class;  /* passed down from the transport */
    int src_internal_addr; /* "ip_table" index of the source; -1 unset */
    int dest_internal_add; /* "ip_table" index of the destination; -1 unset */
    int comp_method;       /* IpC_Dgram_Comp_* */
    int original_size;     /* total bits before compression */
    int options_present;   /* 1 when the datagram carries "options" */
    double decomp_delay;   /* decompression delay per bit, seconds */
} IpT_Dgram_Fields;

/* The record-route option. Each record owns its address list, whose
 * elements are heap addresses (ip_address_create_dynamic). */
typedef struct IpT_Dgram_Options {
    int type;             /* IpC_Dgram_Option_Record_Route; -1 when created */
    int length;           /* number of addresses recorded */
    PrgT_List *addresses; /* IpT_Address*, in routing order */
} IpT_Dgram_Options;

/* The route indication. */
typedef struct IpT_Rte_Ind_Ici_Fields {
    IpT_Address interface_received; /* address of the receiving interface */
    int major_port_received;        /* index of the receiving interface */
    int minor_port_received;        /* minor port of arrival; 0x7ffffffe none given */
    int in_iface_pos;               /* receiving interface's list position */
    int in_slot;                    /* input slot; -1 from above or from a child */
    int via_central_buffer;         /* 1 once handed on to a second processor */
    IpT_Address dest_addr;          /* destination chosen by routing */
    IpT_Address next_addr;          /* next hop chosen by routing */
    int out_strm;                   /* output stream of the outgoing interface */
    int out_slot;                   /* output slot of the outgoing interface */
    int in_mtu;                     /* MTU of the receiving interface, bytes */
    int out_major_port;             /* requested outgoing major port (class D) */
    int out_minor_port;             /* outgoing minor port */
    int in_strm;                    /* input stream of arrival; -1 from a child */
    int out_iface_type;             /* type of the outgoing interface */
    int dest_type;                  /* IpC_Dgram_Dest_* */
    double arrival_time;            /* time of arrival at IP */
    double in_load;                 /* load of the receiving interface */
    double speed;                   /* data rate: receiving, then outgoing interface */
    double in_reliability;          /* reliability of the receiving interface */
    int out_mtu;                    /* MTU of the outgoing interface, bytes */
    int bcast_flag;                 /* routing result: broadcast */
    int deliver_flag;               /* routing result: deliver to the higher layer */
    int discard_flag;               /* routing result: discard */
    int bcast_iface_pos;            /* broadcast interface position; -1 every one */
    int out_iface_pos;              /* outgoing interface position */
    double comp_delay;              /* compression plus decompression delay, seconds */
    int decompressed;               /* 1 when original_size is the size of record */
    double comp_size;               /* compressed bits; -1.0 none */
    double proxy_latency;           /* latency of a proxy node's firewall check */
} IpT_Rte_Ind_Ici_Fields;

/* Returns a new header: orig_len, ident, frag_len 0, ttl -1, both addresses
 * 0xfefefefe, protocol -1, tos 0, frag -1, connection_class 0, both internal
 * addresses -1, comp_method 0, original_size 0, options_present 0,
 * decomp_delay 0.0. The first call of a simulation installs the print
 * procedure of "fields". */
IpT_Dgram_Fields *ip_dgram_fdstruct_create(void);
/* Copy and free procedures of "fields" (the kernel's signatures; the size
 * is not used). Copy borrows rec and returns a new record. */
void *ip_dgram_fdstruct_copy(const void *rec, size_t size);
void ip_dgram_fdstruct_destroy(void *rec);

/* Returns a new option: type -1, length 0, a new empty list. The first call
 * of a simulation installs the print procedure of "options". */
IpT_Dgram_Options *ip_dgram_options_struct_create(void);
/* Copy and free procedures of "options". A copy gets its own list holding
 * copies of the addresses; destroying a record frees its list and the
 * addresses in it. */
void *ip_dgram_options_struct_copy(const void *rec, size_t size);
void ip_dgram_options_struct_destroy(void *rec);
/* Records an address: appends a copy to the option's list and counts it in
 * length. */
void ip_dgram_options_address_append(IpT_Dgram_Options *options, IpT_Address addr);

/* A new text, "RR" for 7 and "Unspec" for any other type; the caller frees
 * it with prim_prg_mem_free. */
char *ip_dgram_option_name_find(int type);

/* Returns a new route indication with its defaults: -1 everywhere but
 * via_central_buffer 0, in_strm 1, out_iface_type 0, dest_type 1, the times
 * and loads 0.0, in_reliability 1.0, the three flags 0, comp_delay 0.0,
 * decompressed 0, comp_size -1.0, proxy_latency 0.0. */
IpT_Rte_Ind_Ici_Fields *ip_rte_ind_ici_fdstruct_create(void);
/* Consumes a route indication (NULL is ignored). */
void ip_rte_ind_ici_fdstruct_destroy(IpT_Rte_Ind_Ici_Fields *rec);

/* Print procedures of "fields" and "options": append new lines
 * (prim_prg_mem_alloc'ed) at the tail of lines. */
void ip_dgram_fields_pkprint(const void *rec, PrgT_List *lines);
void ip_dgram_options_pkprint(const void *rec, PrgT_List *lines);

#endif /* IP_DGRAM_SUP_H */
