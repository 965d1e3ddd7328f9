/*
 * ip_auto_addr.h: automatic addressing of wired networks and radio subnets
 * (ip_auto_addr.cpp), as the IP router's start-up calls it.
 *
 * Stand-in: automatic addressing is not built yet. Resolving an interface,
 * addressing the radio subnets and giving an unconnected node an address
 * end the run with "automatic addressing not built yet"; the clean-up does
 * nothing. Scenarios use "IP Interface Addressing Mode" "Manually
 * Addressed" (or "Manually Addressed/Export") until it is.
 */
#ifndef IP_AUTO_ADDR_H
#define IP_AUTO_ADDR_H

#include <sim_kernel.h>

#include "ip_rte_v4.h"

/* Resolves the network of an interface row: -1, or 0 when the interface has
 * no link; writes the unnumbered flag and the interface's first link. */
int ip3_addr_resolve(Objid row, int intf_index, PrgT_List *link_iface_table, int rte_protocol, int *unnumbered_ptr,
                     PrgT_List *intf_list, Objid *link_ptr);
/* Addresses the radio interfaces of the subnet. */
void ip3_radio_address_resolve(PrgT_List *radio_iface_table, Objid subnet, Objid ip_module);
/* Gives the row the first address of a fresh class C network. */
void ip3_addr_unconn_node_create(Objid row, int intf_index, PrgT_List *link_iface_table);
/* Frees the addressing caches, once per simulation. */
void ip3_auto_addr_cleanup(void);

#endif /* IP_AUTO_ADDR_H */
