/*
 * nmu_devices.h: router device functions (package nmu_devices,
 * nmu_dv_*).
 *
 * Some IP nodes stand for special devices that their node model announces
 * through attributes: routers with slot-based processing (each slot a
 * processor with its own buffer, serving a set of interfaces), firewalls or
 * proxies that pass, delay or refuse application traffic, web cache servers
 * and IP clouds. The IP router asks this package, at start-up, which kind of
 * device its node is and builds the tables below from the node's and its
 * module's attributes; for each datagram that reaches a firewall it asks
 * nmu_dv_firewall_accept whether to pass it and with what latency. The slot
 * service itself belongs to the router.
 *
 * Ownership: everything the package creates (slot elements with their packet
 * lists, interface-slot maps, proxy tables and elements with their latency
 * distributions) is the package's until the end of the simulation: callers
 * borrow it and never free it; the library reset releases it, and destroys
 * packets still waiting in a slot's list. A slot table itself is the
 * caller's list; only its elements are the package's.
 *
 * Attributes read (a value that cannot be read ends the simulation with a
 * message naming the row, its compound attribute, the object and the
 * attribute):
 *   IP module "slot info", one row per slot: "Processor Speed" (packets per
 *     second), "Buffer Capacity" (bits), "Interface List" with rows of
 *     "Interface Index";
 *   node "Proxy Server Information", one row per application: "Application"
 *     (text), "Proxy Server Deployed" (integer), "Latency (secs)" (a
 *     distribution text, or "None" for no latency);
 *   node "Cache Hit Rate" (double) and "Packet Latency (secs)" (its presence).
 */
#ifndef NMU_DEVICES_H
#define NMU_DEVICES_H

#include <sim_kernel.h>

#include "nmu_dist_support.h"

/* Interface-slot map entry of an interface that no slot serves. */
#define NmuC_Dv_No_Slot (-3)

/* Port markers. A key of -10 means no application is known (also the port
 * of an unknown application name); -9 is the destination port of a
 * datagram whose destination port is unknown; -8 is the port of the
 * "Other Applications" proxy entry. */
#define NmuC_Dv_Port_Unknown (-10)
#define NmuC_Dv_Dest_Port_Unknown (-9)
#define NmuC_Dv_Port_Other_Applications (-8)

/* Application ports, the range of ports that name an application, and the
 * ports whose traffic (routing protocols) every firewall passes. */
#define NmuC_Dv_Port_Ftp 20
#define NmuC_Dv_Port_Remote_Login 23
#define NmuC_Dv_Port_Email 25
#define NmuC_Dv_Port_Http 80
#define NmuC_Dv_Port_Video_Conferencing 100
#define NmuC_Dv_Port_Database 101
#define NmuC_Dv_Port_Print 102
#define NmuC_Dv_Port_Custom_Application 103
#define NmuC_Dv_Port_Voice 104
#define NmuC_Dv_Port_Application_Min 20
#define NmuC_Dv_Port_Application_Max 104
#define NmuC_Dv_Port_Rip 520
#define NmuC_Dv_Port_Bgp 179

/* Draws of a proxy latency below 0.0 after which the simulation ends: a
 * distribution that keeps answering negative values would otherwise hold
 * the firewall check for ever. */
#define NmuC_Dv_Latency_Draw_Limit 1000

/* One slot (pool "Slot Info allocation block"). */
typedef struct NmuT_Dv_Slot_Elem {
    double processor_speed;   /* packets per second: the row's "Processor Speed" */
    double buffer_capacity;   /* bits: the row's "Buffer Capacity" */
    int busy;                 /* 0 idle, otherwise busy; 0 when created */
    PrgT_List *pk_list;       /* the slot's queue of packets; empty when created */
    double buffer_usage_pkts; /* 0.0 when created */
    double buffer_usage_bits; /* 0.0 when created */
    int count;                /* 0 when created */
} NmuT_Dv_Slot_Elem;

/* One row of "Proxy Server Information" (pool "Proxy Info allocation
 * block"). */
typedef struct NmuT_Dv_Proxy_Elem {
    int application_port;           /* the row's "Application" by nmu_dv_port_from_application_name */
    int deployed;                   /* the row's "Proxy Server Deployed": the decision (non-zero passes) */
    NmuT_Dist_Handle *latency_dist; /* the row's "Latency (secs)"; "None" is constant 0.0 */
    Objid row_objid;                /* the row, named in messages about it */
} NmuT_Dv_Proxy_Elem;

/* ---- slots ---- */

/* Appends to slot_table (borrowed; a list of NmuT_Dv_Slot_Elem in row order,
 * row i = slot i) one new slot element per row of the "slot info" compound
 * object. */
void nmu_dv_slot_table_build(PrgT_List *slot_table, Objid slot_info_objid);
/* Returns a new slot element (the package's) from a "slot info" row. */
NmuT_Dv_Slot_Elem *nmu_dv_slot_elem_create(Objid row_objid);

/* Returns a new interface-slot map (the package's) of num_interfaces
 * entries, all NmuC_Dv_No_Slot. */
int *nmu_dv_iface_slot_map_init(int num_interfaces);
/* Returns a new interface-slot map (the package's): entry k is the first
 * slot (row of "slot info") whose "Interface List" names interface k. A
 * later slot naming k again is ignored, with two debugger lines and the
 * IP configuration warning of a multi-slot interface; an index outside
 * 0 .. num_interfaces-1 is ignored silently. */
int *nmu_dv_iface_slot_map_create(Objid slot_info_objid, int num_interfaces);
/* Borrows map and answers it (NULL answers NULL). Writes the IP configuration error that names,
 * in increasing order and in full, every interface that no slot serves;
 * nothing when every interface has a slot. */
int *nmu_dv_iface_slot_map_verify(int *map, int num_interfaces);

/* Print the slot table (borrowed) and the map (borrowed; NULL prints
 * nothing) on standard output. */
void nmu_dv_slot_table_print(const PrgT_List *slot_table);
void nmu_dv_iface_slot_map_print(const int *map, int num_interfaces);

/* ---- device kinds ---- */

/* 1 when the node has "Proxy Server Information", after writing a new proxy
 * table (the package's) of its rows into *proxy_table_ptr; otherwise 0 and
 * *proxy_table_ptr is left alone. */
int nmu_dv_device_is_firewall(Objid node_objid, PrgT_List **proxy_table_ptr);
/* Writes into *proxy_table_ptr a new proxy table (the package's): a list of
 * NmuT_Dv_Proxy_Elem, one per row of the node's "Proxy Server Information",
 * in row order. */
void nmu_dv_proxy_info_table_build(Objid node_objid, PrgT_List **proxy_table_ptr);
/* Returns a new proxy element (the package's) from a "Proxy Server
 * Information" row. */
NmuT_Dv_Proxy_Elem *nmu_dv_proxy_elem_create(Objid row_objid);

/* 1 when the node has "Cache Hit Rate" and its value is 0.0 or more, else 0. */
int nmu_dv_device_is_cache_server(Objid node_objid);
/* 1 when the node has "Packet Latency (secs)", else 0; unused is not read. */
int nmu_dv_device_is_ipcloud(Objid node_objid, void *unused);

/* ---- firewall ---- */

/* Borrows dgram and proxy_table. The firewall's decision on a datagram:
 * non-zero passes, 0 refuses; *latency_ptr gets the latency to apply
 * (seconds, 0.0 unless a proxy element decided). Datagrams of the protocols
 * 81, 88, 1 (ICMP), 180, 2 (IGMP) and -2, fragments that do not carry the
 * whole datagram and routing-protocol traffic (port 520 or 179) pass. Other
 * datagrams are decided by the first proxy element of their application
 * (the source port when it names one, else the destination port), else by
 * the last "Other Applications" element; no such element refuses. The
 * deciding element's latency is drawn again while it is below 0.0; after
 * NmuC_Dv_Latency_Draw_Limit such draws the simulation ends naming the
 * row. */
int nmu_dv_firewall_accept(Packet *dgram, PrgT_List *proxy_table, double *latency_ptr);

/* Borrows dgram and leaves it as it was. The transport ports of an
 * "ip_dgram_v4" datagram: those of the "tcp_seg_v2" or "udp_dgram_v2"
 * packet it carries in "data" (for a fragment carrying the whole datagram
 * in "ip_dgram", the whole datagram's). Otherwise the source port stays
 * NmuC_Dv_Port_Unknown and the destination port NmuC_Dv_Dest_Port_Unknown;
 * *frag_ptr is 1 for a fragment without the whole datagram, else 0. */
void nmu_dv_port_info_get(Packet *dgram, int *src_port_ptr, int *dest_port_ptr, int *frag_ptr);

/* The port of an "Application" text: "Custom Application" 103, "Database"
 * 101, "Email" 25, "Ftp" 20, "Http" 80, "Print" 102, "Remote Login" 23,
 * "Video Conferencing" 100, "Voice" 104, "Other Applications" -8; any other
 * text (and NULL) -10. */
int nmu_dv_port_from_application_name(const char *name);

#endif /* NMU_DEVICES_H */
