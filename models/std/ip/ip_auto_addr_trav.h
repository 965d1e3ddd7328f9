/*
 * ip_auto_addr_trav.h: network and node traversal for IP auto-addressing.
 *
 * Automatic addressing must know which IP interfaces share one IP network
 * (they reach each other over links and layer-2 nodes without passing an
 * IP node) and, inside a node, which IP interface a link or a radio
 * transceiver belongs to. This package gives:
 *   - the network traversal: operations that, run under nmu_gw from one IP
 *     interface, collect every IP interface of its network into an
 *     interface collection;
 *   - the node traversal: operations that, run under nmu_gw from a
 *     transceiver, follow the node's packet streams to the IP module; the
 *     "ip addr index" of the stream that enters (or leaves) IP is the
 *     interface;
 *   - the node's link interface table (one entry per link of the node) and
 *     radio interface table (one entry per IP interface reached from a radio
 *     transceiver), and their lookups;
 *   - the one-line text form of a traversal record for messages and traces.
 *
 * Kernel codes used: object types 6, 7, 8 (simplex, duplex, bus links), 14,
 * 15 (point-to-point transmitter, receiver), 16, 17 (bus), 18, 19 (radio),
 * 12 and 13 (queue and external-system modules, where a walk from a
 * transmitter stops); associations 3 (nodes), 9 (bus taps), 21 (packet
 * streams), 45 (links), 46 (a stream's end module); direction 0 incoming, 1
 * outgoing.
 *
 * An IP process publishes its node's "ip" registry record ("node objid",
 * "module objid", "protocol" "ip", "gateway node" "gateway" on routers) and
 * keeps its link interface table in its state variable
 * "link_iface_table_ptr", which other nodes' traversals read by name. An
 * IPX process's "ipx" record names the module a node walk never passes.
 *
 * Records come from kernel pools named after them. The walks keep no state
 * between calls; the visited lists are searched linearly (the walks run once
 * per network, at start-up). Every function borrows the collection, context,
 * table and records it is given unless it says otherwise.
 */
#ifndef IP_AUTO_ADDR_TRAV_H
#define IP_AUTO_ADDR_TRAV_H

#include <sim_kernel.h>

#include "nmu_text.h"

/* One entry of a link or radio interface table: the link (0x80000001 in a
 * radio table) and the index of the IP interface it belongs to (-1: none
 * found). A table is a PrgT_List of IpT_Link_Iface_Entry*, in the order the
 * entries were added; the table owns its entries. */
typedef struct IpT_Link_Iface_Entry {
    Objid link;
    int index;
} IpT_Link_Iface_Entry;

/* One IP interface met by the network traversal. A new record holds
 * 0x80000001 in node, link, ip_module and row, 0 in gateway and -1 in index
 * and routing_protocol. */
typedef struct IpT_Net_Trav_Interface {
    Objid node;
    int gateway; /* 1 when the node's "ip" record has "gateway node" "gateway" */
    Objid link;
    Objid ip_module;
    Objid row;            /* the interface's row of the module's "ip addr info" */
    int index;            /* interface index */
    int routing_protocol; /* None -1, RIP 0, IGRP 1, OSPF 2, BGP 3, EIGRP 4, custom 100 and above */
} IpT_Net_Trav_Interface;

/* A node the network traversal has passed. */
typedef struct IpT_Net_Trav_Node {
    Objid node;
} IpT_Net_Trav_Node;

/* The context of a network traversal: the interfaces collected (in
 * collection order), the (node, link) pairs already listed and the nodes
 * already passed. The collection owns every record of its three lists. */
typedef struct IpT_Interface_Collection {
    PrgT_List *members;            /* IpT_Net_Trav_Interface* */
    PrgT_List *visited_interfaces; /* IpT_Net_Trav_Interface*: only node and link count */
    PrgT_List *visited_nodes;      /* IpT_Net_Trav_Node* */
} IpT_Interface_Collection;

/* A module reached inside a node and the packet stream it was reached by
 * (0x80000001 for the start). */
typedef struct IpT_Node_Trav_Object {
    Objid module;
    Objid stream;
} IpT_Node_Trav_Object;

/* The context of a node walk. */
typedef struct IpT_Node_Trav_Context {
    Objid found_stream;         /* 0x80000001 until found */
    PrgT_List *visited_modules; /* IpT_Node_Trav_Object* (stream 0x80000001), owned */
    int tx_side;                /* 1 when the walk starts at a transmitter */
    Objid ip_module;
    Objid ipx_module; /* 0x80000001 when the node has no "ipx" record */
    int done;
} IpT_Node_Trav_Context;

/* ---- Network traversal (nmu_gw operations; the context is an
 * IpT_Interface_Collection*, the objects IpT_Net_Trav_Interface*) ---- */

/* Neighbours of an interface record: nothing for a node already passed;
 * otherwise the node is marked passed and, for each neighbouring node
 * (outgoing associations first, then incoming), every link between the two
 * in that direction not yet listed with the neighbour is appended as a new
 * record {neighbour, link}. An IP node writes the interface index of the
 * record's link into the record and is left only over links of that
 * index. */
void ip3_net_trav_neighbor_query(void *collection, void *record, PrgT_List *out_list);
/* Flag 1 unless the record's node has been passed. */
void ip3_net_trav_through_neighbor_query(void *collection, void *record, int *flag_out);
/* Flag 1 when the record's node has an "ip" registry record; the record
 * then takes that record's "module objid" and gateway flag. */
void ip3_net_trav_object_useful_query(void *collection, void *record, int *flag_out);
/* Appends a new copy of the record (borrowed) to the members. */
void ip3_net_trav_collection_handler(void *collection, void *record);
/* Consumes a record; also the walk's release operation. */
void ip3_net_trav_interface_dealloc(void *record);

/* 1 when the registry holds a record of that node with "protocol" "ip". */
int ip3_node_has_ip(Objid node);
/* Returns a new interface record (see IpT_Net_Trav_Interface). */
IpT_Net_Trav_Interface *ip3_net_trav_interface_create(void);
/* Returns a new node record holding 0x80000001. */
IpT_Net_Trav_Node *ip3_net_trav_node_create(void);
/* Consumes a node record. */
void ip3_net_trav_node_dealloc(IpT_Net_Trav_Node *node_rec);
int ip3_net_trav_node_is_visited(IpT_Interface_Collection *collection, Objid node);
int ip3_net_trav_interface_is_visited(IpT_Interface_Collection *collection, Objid node, Objid link);
void ip3_net_trav_node_visited_list_add(IpT_Interface_Collection *collection, Objid node);
void ip3_net_trav_interface_visited_list_add(IpT_Interface_Collection *collection, Objid node, Objid link);

/* Returns a new collection with three empty lists. */
IpT_Interface_Collection *ip3_interface_collection_create(void);
/* Consumes the collection with every record of its lists. */
void ip3_interface_collection_free(IpT_Interface_Collection *collection);

/* Writes the record's text form into out, cut to fit:
 * "Node: (<subnet>.<node>) [ROUTER|NON-ROUTER], Link (<parent>.<link>),
 * Index (<i>), Address (<address>), Mask (<subnet mask>)\n", the link's
 * names "invalid" without a link, address and mask "?" without a row. */
void ip3_net_trav_object_string_print(const IpT_Net_Trav_Interface *record, NmuT_Text_Buf out);
/* Prints the text form and a newline on standard output. */
void ip3_net_trav_object_print(const IpT_Net_Trav_Interface *record);
/* Prints every member that way. */
void ip3_interface_collection_print(const IpT_Interface_Collection *collection);

/* ---- Node traversal and interface tables ---- */

/* The interface of a link of node: -1 with its index in *index_out when a
 * stream path joins the node's transceiver on the link to its IP module,
 * else 0 with -1. */
int ip3_interface_from_link(Objid node, Objid link, int *index_out);
/* The same for a radio transceiver (its node is its parent). */
int ip3_interface_from_radio_transceiver(Objid transceiver, int *index_out);
/* The node's transceiver on the link: -1 with it in *transceiver_out, else
 * 0 with 0x80000001. */
int ip3_transceiver_from_link(Objid node, Objid link, Objid *transceiver_out);
/* The node's bus transmitter tapped on the bus, else its bus receiver
 * tapped on it, else 0x80000001. */
Objid ip3_bus_transceiver_find(Objid node, Objid bus);

/* Node-walk operations for nmu_gw: the context is an
 * IpT_Node_Trav_Context*, the objects IpT_Node_Trav_Object*. From a
 * transmitter the walk goes against the streams, from a receiver with them;
 * it stops at the first stream that enters (or leaves) the IP module and
 * never walks through the IP or the IPX module. */
void ip3_node_trav_neighbor_query(void *context, void *object, PrgT_List *out_list);
void ip3_node_trav_through_neighbor_query(void *context, void *object, int *flag_out);
void ip3_node_trav_object_useful_query(void *context, void *object, int *flag_out);
/* Records the object's stream as the found stream and ends the walk. */
void ip3_node_trav_collection_handler(void *context, void *object);
/* Consumes an object. */
void ip3_node_trav_object_dealloc(void *object);
/* Returns a new object {module, stream}. */
IpT_Node_Trav_Object *ip3_node_trav_object_create(Objid module, Objid stream);
void ip3_node_trav_visited_list_add(IpT_Node_Trav_Context *context, Objid module);
int ip3_node_trav_module_is_visited(const IpT_Node_Trav_Context *context, Objid module);
/* Consumes the context's visited-module list (the context stays the
 * caller's). */
void ip3_node_trav_collection_dealloc(IpT_Node_Trav_Context *context);
/* Trace of an object under the label "ip_addresses". */
void ip3_node_trav_object_print(const IpT_Node_Trav_Object *object);

/* Fill an empty table (borrowed): the node's links (outgoing, then the
 * incoming ones not yet held) with their interface index, -1 when none was
 * found; the radio table: one entry {0x80000001, index} per interface index
 * reached from the node's radio transmitters, then receivers. */
void ip3_link_iface_table_build(Objid node, PrgT_List *table);
void ip3_radio_iface_table_build(Objid node, PrgT_List *table);

/* Returns a new entry {0x80000001, -1}. */
IpT_Link_Iface_Entry *ip3_link_iface_entry_create(void);
/* Consumes an entry. */
void ip3_link_iface_entry_destroy(IpT_Link_Iface_Entry *entry);
/* Appends a new entry {link, index} to the table. */
void ip3_link_iface_entry_add(PrgT_List *table, Objid link, int index);

/* Lookups on a table (borrowed; NULL is an empty table). */
/* -1 when an entry has that index, else 0. */
int ip3_radio_iface_index_lookup(const PrgT_List *table, int index);
/* Borrows: the first entry of that link, or NULL. */
IpT_Link_Iface_Entry *ip3_link_iface_entry_from_link(const PrgT_List *table, Objid link);
/* The index of the first entry of that link, or -1. */
int ip3_link_iface_index_from_link(const PrgT_List *table, Objid link);
/* The number of entries with that index. */
int ip3_link_iface_link_count_from_index(const PrgT_List *table, int index);
/* The link of the n-th entry (from 0) with that index, or 0x80000001. */
Objid ip3_link_iface_link_from_index(const PrgT_List *table, int index, int n);

/* 1 when the radio table has an entry with that index and the index is a
 * row of the interface table (0 to num_rows - 1), else 0. The IP router
 * keeps a radio interface without a link by it, in every addressing mode. */
int ip3_interface_is_radio_verify(const PrgT_List *radio_table, int index, int num_rows);

#endif /* IP_AUTO_ADDR_TRAV_H */
