/*
 * tpal_ipx.h: the simulation-wide map between TPAL names (node TPAL
 * addresses) and IPX addresses, a network number and a node number of the
 * address family package (nmu_addr.h).
 *
 * Every node's NCP interface registers its TPAL name with the numbers of
 * its first IPX interface when it starts; interfaces then resolve a
 * server's name to its IPX address, and turn an IPX address from the
 * network back into the peer's name. The first registration of a run sets
 * the map up with a first entry for the unspecified host (no numbers).
 * Entries are appended in registration order and never removed during the
 * run; callers keep entry pointers. The map and its copies are released at
 * the end of every run.
 *
 * Traces run under the debugger with the label "tpal" or "tpal_ipx".
 */
#ifndef TPAL_IPX_H
#define TPAL_IPX_H

#include <sim_kernel.h>

#include <string>

#include "nmu_addr.h"

/* Begins as every name map's entry (TpalT_Name_Map_Head). */
typedef struct TpalT_Ipx_Map_Entry {
    const char *tpal_addr; /* the registrant's text, by reference */
    char *hier_name;       /* own: ".subnet.parent-subnet...", "" in the top */
    Objid module_objid;    /* the registering module; invalid in the first entry */
    NmuT_Addr *node_addr;  /* own copy; NULL in the first entry */
    NmuT_Addr *net_addr;   /* own copy; NULL in the first entry */
} TpalT_Ipx_Map_Entry;

/* TpalT_Ipx_Map_Entry *, in registration order, NULL until the first
 * registration of the run: the list of the map's name map
 * (TpalT_Name_Map, tpal_support.h). */
extern PrgT_List *ipx_map_list;

/* Appends an entry for the calling module's node: the name by reference,
 * copies of both numbers (borrowed). Returns the entry; a failure ends the
 * run through tpal_ipx_error. */
TpalT_Ipx_Map_Entry *tpal_ipx_addr_register(const char *tpal_addr, const NmuT_Addr *node_addr,
                                            const NmuT_Addr *net_addr);
/* The entry of a name, in three passes: a registration on a network other
 * than net_pass_over, then any entry of that name (the first entry for the
 * unspecified host), then the composed form "<name>.<hierarchical name>".
 * NULL when none matches. */
TpalT_Ipx_Map_Entry *tpal_ipx_addr_from_name(const NmuT_Addr *net_pass_over, const char *name);
/* The first registration with both numbers equal, or NULL (also for a NULL
 * argument). */
TpalT_Ipx_Map_Entry *tpal_ipx_addr_to_name(const NmuT_Addr *net_addr, const NmuT_Addr *node_addr);
/* Prints the whole map on standard output. */
void tpal_ipx_addr_map_print(void);
/* Ends the run with the map's heading and the message. */
PRIM_NORETURN void tpal_ipx_error(const char *msg);

/* The text form of an address, "Unspecified" for none. */
std::string tpal_ipx_addr_text(const NmuT_Addr *addr);

/* Destroys the entries with their copies and the list, then gives back the
 * address families that no longer have live addresses. Run at the end of
 * every run and before the next. */
void tpal_ipx_map_release(void);

#endif /* TPAL_IPX_H */
