/*
 * ip_rtab.h: the IP layer's access to the global IP address and network
 * tables.
 *
 * Every IP interface address of the network is registered in the named
 * address table "ip_table" (with the node that owns it) and every IP network
 * address in "ip_networks_table" (nato.h), both one-component tables that
 * the IP router processes create and fill at start-up. This package turns an
 * address into its table's dense index (0 .. entries-1; -1 not registered),
 * counts the entries and maps an address to its owning node, that node's
 * hierarchical name or its plain name.
 *
 * The handles of the two tables are fetched by name once per simulation, on
 * the first call that needs them: a table created after that stays
 * unavailable. The first conversion of an address completes "ip_table"
 * (registrations are refused afterwards); ip_rtab_addr_exists does not.
 */
#ifndef IP_RTAB_H
#define IP_RTAB_H

#include <sim_kernel.h>

#include "ip_addr_v4.h"
#include "nmu_text.h"

/* Node id answered for an address that "ip_table" does not hold (it is not
 * the kernel's invalid object id). */
#define IpC_Rtab_No_Node ((Objid)0x7fffffff)

/* Text of ip_address_to_hname for an unregistered address. */
#define IpC_Rtab_Invalid_Addr_Name "INVALID IP ADDR"

/* Index of addr in "ip_table", or -1 with a two-line console message when
 * it is not registered. No "ip_table" ends the simulation. */
int ip_rtab_addr_convert(IpT_Address addr);
/* 1 when "ip_table" holds addr, else 0 (silently). Works while the table is
 * still being filled and leaves it so. No "ip_table" ends the simulation. */
int ip_rtab_addr_exists(IpT_Address addr);
/* Number of entries of "ip_table"; no table ends the simulation. */
int ip_rtab_num_addrs_registered(void);
/* Number of entries of "ip_networks_table"; no table ends the simulation. */
int ip_rtab_num_networks_registered(void);
/* Index of a network address in "ip_networks_table", or -1 with a two-line
 * console message. No table ends the simulation. */
int ip_rtab_network_convert(IpT_Address network);

/* Node that owns addr, or IpC_Rtab_No_Node when it is not registered. */
Objid ip_address_to_nodeid(IpT_Address addr);
/* Writes the hierarchical name of the node owning addr into buf (cut to
 * fit), or "INVALID IP ADDR" when the address is not registered. */
void ip_address_to_hname(IpT_Address addr, NmuT_Text_Buf buf);
/* Writes the "name" attribute of the node owning addr into buf (cut to
 * fit). Names are cached per address for the whole simulation: the node's
 * attribute is read on the first conversion of the address only. */
void ip_address_to_nodename(IpT_Address addr, NmuT_Text_Buf buf);

#endif /* IP_RTAB_H */
