/*
 * tpal_ip_v3.h: the simulation-wide map between TPAL addresses (node TPAL
 * address texts) and IP addresses (tpal_ip_v3.cpp).
 *
 * Every TCP or UDP interface registers its node's TPAL address with each IP
 * address of the node's IP module when it starts; the interfaces then
 * resolve the TPAL address of an OPEN or of outgoing data to an IP address,
 * and the IP source address of incoming traffic back to a TPAL address.
 *
 * The map is one list of entries in registration order. The first
 * registration of a run creates it with a default entry {the text of
 * TpalC_Host_Unspec itself, "", 0.0.0.0, 0.0.0.0}; entries are never
 * removed during the run, and duplicates are not checked (two interfaces
 * that register one address make two entries). Callers keep entry
 * pointers. The entries and their name copies are released at the end of
 * every run and before the next.
 *
 * Traces run under the debugger with the label "tpal" or "tpal_ip".
 */
#ifndef TPAL_IP_V3_H
#define TPAL_IP_V3_H

#include <sim_kernel.h>

#include "ip_addr_v4.h"

/* Begins as every name map's entry (TpalT_Name_Map_Head). */
typedef struct TpalT_Ip_Map_Entry {
    const char *tpal_addr; /* the registrant's text, by reference: it keeps it for the run */
    char *hier_name;       /* own: ".subnet.parent-subnet..." up to, not including, the top; "" at the top */
    IpT_Address ip_addr;
    IpT_Address subnet_mask;
} TpalT_Ip_Map_Entry;

/* TpalT_Ip_Map_Entry *, in registration order; NULL until the first
 * registration of the run. The list of the map's name map
 * (TpalT_Name_Map, tpal_support.h). */
extern PrgT_List *TpalI_Ip_Map;

/* Appends an entry for the calling module's node: tpal_addr by reference,
 * a copy of the node's hierarchical name, the address and the mask. Returns
 * the entry; a failure ends the run through tpal_ip_error. */
TpalT_Ip_Map_Entry *tpal_ip_addr_register(const char *tpal_addr, IpT_Address ip_addr, IpT_Address subnet_mask);

/* The entry of a TPAL address (borrowed) in three passes, each answering
 * its first hit: an entry on the caller's local network (the entry's
 * address AND its mask equal to local_net) with that text; any entry with
 * that text; an entry whose "<TPAL address>.<hierarchical name>" equals the
 * text (so "server..campus.top" for server under ".campus.top"). NULL when
 * none matches. */
TpalT_Ip_Map_Entry *tpal_ip_addr_from_name(IpT_Address local_net, const char *tpal_addr);

/* The first entry, in map order, whose IP address equals addr; NULL when
 * there is none or the map does not exist yet. */
TpalT_Ip_Map_Entry *tpal_ip_addr_to_name(IpT_Address addr);

/* What tpal_ip_node_addrs_register met, for the caller to end the run in
 * its own process's words. */
enum {
    TpalC_Node_Addrs_Done,      /* registered (or the node has no usable address) */
    TpalC_Node_Addrs_No_Ip,     /* no "ip" entry in the node's registry */
    TpalC_Node_Addrs_No_Module, /* the first "ip" entry names no module */
    TpalC_Node_Addrs_No_Rows,   /* "ip addr info" has no rows */
    TpalC_Node_Addrs_Bad_Row    /* a row without "address" or "subnet mask" */
};

/* The start-up a TCP or UDP interface makes: finds the node's IP module
 * through the first "ip" entry of the node's registry (log entries when
 * there is none or several) and registers every "ip addr info" address
 * other than 0.0.0.0 under tpal_addr (borrowed for the run), in row order.
 * *loc_entry becomes the last entry registered and *addr_found 1 when
 * there was one; without one the no-address log entry is written. */
int tpal_ip_node_addrs_register(Objid node, const char *tpal_addr, TpalT_Ip_Map_Entry **loc_entry, int *addr_found);

/* Prints the whole map on standard output. */
void tpal_ip_addr_map_print(void);

/* ---- what the TCP and UDP interfaces share ---- */

struct TpalT_Intf_Base;
/* tpal_ip_node_addrs_register for the interface of base with its node's
 * TPAL address; the run ends in the interface's words on what prevents it
 * (no_ip: the text when the node has no IP process). */
void tpal_ip_intf_addrs_register(const TpalT_Intf_Base *base, Objid node, TpalT_Ip_Map_Entry **loc_entry,
                                 int *addr_found, const char *no_ip);
/* The diagnostic lines of the interface's TPAL and IP address: loc_entry's,
 * or tpal_addr and none without it. */
void tpal_ip_intf_addresses_print(const TpalT_Ip_Map_Entry *loc_entry, const char *tpal_addr);
/* The diagnostic's end: the map under the debugger label "tpal_ip" (after a
 * blank line when blank_first), else how to see it. */
void tpal_ip_intf_map_print(bool blank_first);

/* Ends the run with the map's heading and msg. */
PRIM_NORETURN void tpal_ip_error(const char *msg);

#endif /* TPAL_IP_V3_H */
