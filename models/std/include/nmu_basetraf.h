/*
 * nmu_basetraf.h: the base-traffic agenda (nmu_basetraf_*).
 *
 * Background ("base") traffic between nodes is imported as the kernel's
 * traffic matrix (prim_tim_*): locations named by the nodes' hierarchical
 * names, and for each source and destination a list of intervals with the
 * bits and packets sent in them. This package turns the matrix into one
 * agenda per node: the time-ordered load changes that the node's
 * background-traffic tracer source announces, one self interrupt with code
 * -1 per event.
 *
 * It keeps, per simulation:
 *   - the node address registry: hierarchical name -> IP address and node,
 *     sorted by name, filled by the tracer sources at their start;
 *   - the destination-to-source map: for each location the ids of the
 *     sources that send to it; built at the first agenda build (and again
 *     by a build that finds it destroyed), destroyed by the tracer sources;
 *   - the kernel's answer to prim_tim_init and the simulation's duration.
 * The library reset frees all of it (registered addresses included).
 *
 * Trace label "basetraf": the agenda builds and their events.
 */
#ifndef NMU_BASETRAF_H
#define NMU_BASETRAF_H

#include <sim_kernel.h>

#include "ip_addr_v4.h"

/* The registry's only list index. */
#define NmuC_Basetraf_List_Index 0

/* One registered node. */
typedef struct NmuT_Basetraf_Node_Addr {
    char *hname;          /* private copy of the node's hierarchical name */
    IpT_Address *address; /* the node's IP address (the registry's, from the registration) */
    Objid node_objid;
} NmuT_Basetraf_Node_Addr;

/* One event of an agenda. A destination-to-source event has end_time -1.0
 * and no traffic. */
typedef struct NmuT_Basetraf_Event {
    double start_time; /* seconds */
    double end_time;   /* seconds; -1.0 for a destination-to-source event */
    double bits;       /* traffic of the interval */
    double packets;
    int dest_index; /* index into the agenda's dests */
} NmuT_Basetraf_Event;

/* One peer of a node: first the sources that send to it, then its
 * destinations. A peer whose name is not registered has address NULL and
 * node PRIMC_OBJID_INVALID, and no events. */
typedef struct NmuT_Basetraf_Dest {
    IpT_Address *address; /* the registry's (borrowed) */
    Objid node_objid;
    double pk_size_std_dev; /* bits per packet; 0.0 for sources and conversations of fewer than two loaded intervals */
} NmuT_Basetraf_Dest;

/* A node's agenda, returned by value. events and dests are blocks of
 * prim_prg_mem_alloc that belong to the agenda's owner, who frees them with
 * prim_prg_mem_free; an empty agenda has neither. */
typedef struct NmuT_Basetraf_Agenda {
    int event_count;             /* 0 for a node that neither sends nor receives */
    int position;                /* the current event; -1 before the first */
    int dest_count;              /* sources + destinations */
    NmuT_Basetraf_Event *events; /* ascending start time */
    NmuT_Basetraf_Dest *dests;
} NmuT_Basetraf_Agenda;

/* The destination-to-source map. */
typedef struct NmuT_Basetraf_Dest_To_Src_Map {
    int location_count;
    PrgT_List **source_lists; /* per destination location: int* location ids of its sources, in matrix order */
} NmuT_Basetraf_Dest_To_Src_Map;

/* -1 when a traffic matrix is imported, else 0 (the kernel's prim_tim_init,
 * asked once per simulation). */
int nmu_basetraf_tim_open(void);

/* -1 with *address the node's first IP interface address (its "ip" registry
 * record's "address"); 0 and address 0 when skip is set, the node has no
 * "ip" record or no interface. Defined with IP (nmu_basetraf_node_addr.cpp),
 * whose interface records it reads. */
int nmu_basetraf_node_addr_get(Objid node, int skip, IpT_Address *address);
/* Consumes address (a block of ip_address_create_dynamic) and answers -1
 * after registering the node under its hierarchical name; answers 0 and
 * stores nothing (the caller keeps address) for another list index than 0. */
int nmu_basetraf_node_addr_reg(Objid node, int list_index, IpT_Address *address);
/* -1 with the registered record's address (the registry's) and node; 0 with
 * NULL and PRIMC_OBJID_INVALID when the name is not registered. */
int nmu_basetraf_node_addr_from_hname(const char *hname, int list_index, IpT_Address **address, Objid *node);

/* The agenda of the calling process's node (the parent of its module; node
 * is not read). Sources' events start in [delay, delay + spread/2);
 * destinations' intervals are shifted by delay + spread + uniform(spread),
 * one offset per destination, and cut at the simulation's "duration".
 * Building consumes the node's source list in the map: a second build for
 * the same node finds no sources. */
NmuT_Basetraf_Agenda nmu_basetraf_agenda_build(Objid node, int list_index, double delay, double spread);
/* -1 after advancing to the next event and scheduling a self interrupt with
 * code -1 at its start for the calling process; 0 (nothing scheduled) when
 * the agenda is exhausted: its position is then past the end. */
int nmu_basetraf_next_event_schedule(NmuT_Basetraf_Agenda *agenda);
/* The event at the agenda's position (the agenda's), or NULL past the end
 * or before the first. */
NmuT_Basetraf_Event *nmu_basetraf_event_data_get(NmuT_Basetraf_Agenda *agenda);

void nmu_basetraf_dest_to_src_map_build(void);
/* The source list of a location (the map's), or NULL for a bad id or no map. */
PrgT_List *nmu_basetraf_dest_to_src_list_get(int location_id);
/* Every location with its sources, on standard output. */
void nmu_basetraf_dest_to_src_map_print(void);
/* Frees the map with its remaining ids; nothing when there is none. */
void nmu_basetraf_dest_to_src_map_destroy(void);

/* 1 when a starts earlier than b, -1 later, 0 at the same time. */
int nmu_basetraf_event_compare(const void *a, const void *b);
/* 1 when a's name sorts before b's, 0 when equal, -1 after. */
int nmu_topo_node_addr_comp(const void *a, const void *b);
/* Replaces the record's name with a private copy of text (the old one freed). */
void nmu_prg_string_replace(NmuT_Basetraf_Node_Addr *record, const char *text);
/* Prints one event under the debugger (minor). */
void nmu_basetraf_event_print(const NmuT_Basetraf_Event *event);

#endif /* NMU_BASETRAF_H */
