/*
 * ip_cmn_rte_table.h: the common IP route table.
 *
 * Every IP node keeps one route table shared by its static routes and by
 * its dynamic routing protocols. IP creates it when it starts and publishes
 * it as "ip route table" (a pointer attribute) of its "ip" registry record;
 * the routing protocols reach it there, fill their process-record slot and
 * their bit of ready_protocols, and add, delete and update their routes with
 * the operations below. Routes are kept in insertion order.
 *
 * A lookup picks the matching route with the longest mask (compared as
 * unsigned numbers), then the smaller admin distance, then the earlier
 * route. Static and custom routes answer their own next hop and ports; a
 * route of a dynamic protocol is answered by that protocol's "routing
 * information" procedure.
 *
 * Redistribution: once every enabled protocol is ready, each route not yet
 * redistributed is injected into every enabled protocol that accepts its
 * source, by a forced remote interrupt (code 10) with an "ip_ext_route" ICI
 * to the protocol's module. Custom routes are never redistributed. A
 * protocol may add and delete routes, the one it is given included, while
 * a route is injected into it: the walk goes on with the routes left, and
 * the memory of routes freed meanwhile is released when it ends.
 *
 * The package also keeps the simulation-wide numbers of the custom routing
 * protocols (from 100), resolves a next hop into an output interface,
 * searches a local gateway for hosts, reads the "static routing table"
 * attribute and maps the simulation attribute "IP Dynamic Routing
 * Protocol".
 *
 * Results: -1 success, 0 failure or none, unless a function says otherwise.
 * Per-simulation state (custom protocol table and counter, the dynamic
 * routing protocol read once, the known-gateway procedure) is restored by
 * the library reset.
 */
#ifndef IP_CMN_RTE_TABLE_H
#define IP_CMN_RTE_TABLE_H

#include <sim_kernel.h>

#include "ip_addr_v4.h"
#include "ip_rte_v4.h"
#include "nmu_pr.h"
#include "nmu_text.h"

/* Source protocol of a route. Custom protocols number from 100. */
#define IpC_Rte_Ospf 1
#define IpC_Rte_Rip 2
#define IpC_Rte_Igrp 3
#define IpC_Rte_Bgp 4
#define IpC_Rte_Eigrp 5
#define IpC_Rte_Static 6
#define IpC_Rte_Custom_First 100

/* Routing-protocol bits of enabled_protocols, ready_protocols and
 * redist_bits. */
#define IpC_Rte_Bit_Rip 1
#define IpC_Rte_Bit_Igrp 2
#define IpC_Rte_Bit_Ospf 4
#define IpC_Rte_Bit_Bgp 8
#define IpC_Rte_Bit_Eigrp 16

/* redist_bits of a custom route: every bit, so it is never redistributed. */
#define IpC_Rte_Redist_All (-1)

/* Unspecified major or minor port. */
#define IpC_Port_Unspecified 0x7ffffffe

/* Network index handed to the OSPF and BGP lookup procedures. */
#define IpC_Rte_No_Network_Index 0x7ffffffe

/* The first argument of ip_cmn_rte_table_lookup, which is not read. */
#define IpC_Rte_Lookup_Unused_Arg 0x80000003

/* Answers of ip_dyn_rte_protocol_obtain. -99: each interface's own routing
 * protocol applies. */
#define IpC_Dyn_Rte_Default (-99)
#define IpC_Dyn_Rte_Rip 0
#define IpC_Dyn_Rte_Igrp 1
#define IpC_Dyn_Rte_Ospf 2
#define IpC_Dyn_Rte_Bgp 3
#define IpC_Dyn_Rte_Eigrp 4

/* Cost and metric type of an injection into OSPF, and of one into the other
 * protocols. */
#define IpC_Rte_Inject_Ospf_Cost 100
#define IpC_Rte_Inject_Ospf_Metric_Type 1
#define IpC_Rte_Inject_Cost 0
#define IpC_Rte_Inject_Metric_Type (-1)

/* Interrupt codes of the routing-protocol processes: start (remote),
 * table import and route injection (forced remote). */
#define IpC_Rte_Proto_Start_Code 0
#define IpC_Rte_Proto_Import_Code 1
#define IpC_Rte_Proto_Inject_Code 10

/* Port information of a route: the interface index and the sub-interface. */
typedef struct IpT_Port_Info {
    int major_port;
    int minor_port;
} IpT_Port_Info;

/* A node's route table (pool "IpT_Cmn_Rte_Table"). */
typedef struct IpT_Cmn_Rte_Table {
    Objid node_objid;
    int enabled_protocols; /* set by IP when it starts its routing protocols */
    int ready_protocols;   /* written by the routing protocols only */
    NmuPrT_Process_Record *rip_process_record;
    NmuPrT_Process_Record *ospf_process_record;
    NmuPrT_Process_Record *igrp_process_record;
    NmuPrT_Process_Record *eigrp_process_record;
    NmuPrT_Process_Record *bgp_process_record;
    PrgT_List *route_list; /* IpT_Cmn_Rte_Table_Entry*, in insertion order */
} IpT_Cmn_Rte_Table;

/* One route (pool "IpT_Cmn_Rte_Table_Entry"). */
typedef struct IpT_Cmn_Rte_Table_Entry {
    IpT_Address dest;
    IpT_Address mask;
    IpT_Address next_hop;
    int metric;
    int src_proto;
    int redist_bits; /* protocols it was injected into; -1 for a custom route */
    double insert_time;
    void *src_obj_ptr; /* the adder's source object; NULL for static routes */
    int admin_distance;
    IpT_Port_Info port_info;
} IpT_Cmn_Rte_Table_Entry;

/* One registered custom routing protocol (pool
 * "IpT_Custom_Rte_Protocol_Id_Table_Entry"); the label is a private copy. */
typedef struct IpT_Custom_Rte_Protocol_Id_Table_Entry {
    char *label;
    int id;
} IpT_Custom_Rte_Protocol_Id_Table_Entry;

/* The simulation-wide custom protocol table: NULL until the first
 * registration of a simulation. */
extern PrgT_List *Custom_Rte_Protocol_Id_Table;

/* The lookup procedure of a dynamic routing protocol: writes the next hop
 * towards dest into *next_hop_ptr; its result is the route lookup's. */
typedef int (*IpT_Rte_Proto_Lookup_Proc)(int network_index, void *context, IpT_Address dest, IpT_Address *next_hop_ptr);

/* The record that "routing information" (registry type 5) points at. */
typedef struct IpT_Rte_Proto_Routing_Info {
    void *context;
    IpT_Rte_Proto_Lookup_Proc lookup_proc;
} IpT_Rte_Proto_Routing_Info;

/* The record of ip_dyn_rte_info_create. */
typedef struct IpT_Dyn_Rte_Info {
    int word0;
    int word1;
    int word2;
} IpT_Dyn_Rte_Info;

/* ---- table and routes ---- */

/* Returns a new table of the node: masks 0, the five records NULL, no
 * routes. */
IpT_Cmn_Rte_Table *ip_cmn_rte_table_create(Objid node_objid);
/* Releases a table with its routes (the registry records are not its). */
void ip_cmn_rte_table_destroy(IpT_Cmn_Rte_Table *table);

/* Adds a route: -1 added, 0 refused as a duplicate (below 100 any route of
 * the same destination and mask; custom: same destination, mask and admin
 * distance). Redistributes it at once when every enabled protocol is
 * ready. */
int Ip_Cmn_Rte_Table_Entry_Add(IpT_Cmn_Rte_Table *table, void *src_obj_ptr, IpT_Address dest, IpT_Address mask,
                               IpT_Address next_hop, IpT_Port_Info port_info, int metric, int src_proto,
                               int admin_distance);
/* Removes and frees the first route with these three values: -1, or 0 when
 * there is none. */
int Ip_Cmn_Rte_Table_Entry_Delete(IpT_Cmn_Rte_Table *table, IpT_Address dest, IpT_Address mask, int src_proto);
/* Sets the metric of every route with these three values: -1 when exactly
 * one matched, else 0. */
int Ip_Cmn_Rte_Table_Entry_Update(IpT_Cmn_Rte_Table *table, IpT_Address dest, IpT_Address mask, int src_proto,
                                  int metric);
/* 1 when a route has these three values, else 0. */
int Ip_Cmn_Rte_Table_Entry_Exists(IpT_Cmn_Rte_Table *table, IpT_Address dest, IpT_Address mask, int admin_distance);
/* -1 when a route has this destination and mask, else 0. */
int ip_cmn_rte_table_entry_exists(IpT_Cmn_Rte_Table *table, IpT_Address dest, IpT_Address mask);

/* Looks dest up: -1 found, 0 no route, or the owning protocol's answer for
 * a dynamic route. Static and custom routes write the next hop and the
 * ports; a dynamic route's procedure writes the next hop and the ports stay.
 * When found, *src_proto_ptr is the route's source protocol. */
int ip_cmn_rte_table_lookup(int unused, IpT_Cmn_Rte_Table *table, IpT_Address dest, IpT_Address *next_hop_ptr,
                            IpT_Port_Info *port_info_ptr, int *src_proto_ptr);

PrgT_List *ip_cmn_rte_table_route_list_get(IpT_Cmn_Rte_Table *table);
int ip_cmn_rte_table_entry_src_proto_get(IpT_Cmn_Rte_Table_Entry *route);
void *ip_cmn_rte_table_entry_src_obj_ptr_get(IpT_Cmn_Rte_Table_Entry *route);
/* Frees a route (already out of its list): -1. During a redistribution the
 * route is marked and freed when the redistribution ends. */
int ip_cmn_rte_table_entry_free(IpT_Cmn_Rte_Table_Entry *route);

/* ---- redistribution ---- */

/* When every enabled protocol is ready: redistributes, in list order, each
 * route whose redist_bits is 0. */
void ip_cmn_rte_table_redistribute(IpT_Cmn_Rte_Table *table);
/* Injects one route into every enabled protocol that accepts its source
 * and sets their bits in its redist_bits. A host route of OSPF with another
 * protocol enabled is only reported. */
void ip_cmn_rte_table_entry_redistribute(IpT_Cmn_Rte_Table *table, IpT_Cmn_Rte_Table_Entry *route);
/* Sends the module a forced remote interrupt (code 10) with a new
 * "ip_ext_route" ICI holding the five values, then destroys the ICI. */
void ip_cmn_rte_table_rte_inject(Objid module_objid, IpT_Address dest, IpT_Address mask, int cost, int metric_type,
                                 IpT_Address fwd_addr);

/* ---- printing (standard output) ---- */

int ip_cmn_rte_table_print(IpT_Cmn_Rte_Table *table);
void ip_cmn_rte_table_entry_print(IpT_Cmn_Rte_Table_Entry *route);

/* ---- custom routing protocols ---- */

/* The id of label: the one already given to an equal label, else the next
 * number from 100. */
int Ip_Cmn_Rte_Table_Custom_Rte_Protocol_Register(const char *label);
/* The id of label, or -1. */
int ip_cmn_rte_table_custom_rte_protocol_id_get(const char *label);
/* The stored label of id (not a copy), or NULL. */
const char *ip_cmn_rte_table_custom_rte_protocol_label_get(int id);

/* ---- next hop, local gateway, static routes, dynamic protocol ---- */

/* Resolves *next_hop_ptr into an output interface of intf_list (a list of
 * IpT_Interface_Info*): writes the interface's list position and record and
 * answers its output stream, or -1 (no route, an invalid major port, or a
 * next hop that resolves back to one already tried). The lookups on the
 * way replace the next hop, the ports and the source protocol. */
int ip_rte_dgram_fwding_parameters_obtain(IpT_Cmn_Rte_Table *table, PrgT_List *intf_list, IpT_Address *next_hop_ptr,
                                          int *intf_pos_ptr, IpT_Interface_Info **intf_ptr,
                                          IpT_Port_Info *port_info_ptr, int *src_proto_ptr);

/* A host's gateway: -1 with the first known gateway of its interfaces, or 0
 * with 0xfefefefe (configuration error in the log). */
int ip_rte_local_gateway_find(PrgT_List *intf_list, IpT_Address *gateway_ptr);

/* The gateway known for an interface's network (address, mask), or
 * 0xfefefefe. Without a procedure installed the answer is automatic
 * addressing's known-address table (ip3_known_gateway_iface_any); tests may
 * install their own for the current simulation (NULL, and every run's
 * reset, restore the table's answer). */
typedef IpT_Address (*IpT_Known_Gateway_Proc)(IpT_Address intf_addr, IpT_Address intf_mask);
void ip_rte_known_gateway_proc_set(IpT_Known_Gateway_Proc proc);
IpT_Address ip_rte_known_gateway_iface_any(IpT_Address intf_addr, IpT_Address intf_mask);

/* Adds the rows of a "static routing table" compound attribute object as
 * static routes: -1. */
int ip_rte_table_parse(Objid static_table_objid, IpT_Cmn_Rte_Table *table);

/* The dynamic routing protocol of the simulation ("IP Dynamic Routing
 * Protocol", "Default" when absent), read on the first call: its text goes
 * into name_buf (cut to fit) on that call only; every call answers the
 * number (-99 Default, 0 RIP .. 4 EIGRP, a custom id, or -99 for an
 * unregistered label). */
int ip_dyn_rte_protocol_obtain(NmuT_Text_Buf name_buf);

/* Returns a new record of three zero words (the caller owns it; free with
 * prim_prg_mem_free). */
IpT_Dyn_Rte_Info *ip_dyn_rte_info_create(void);

#endif /* IP_CMN_RTE_TABLE_H */
