/*
 * ip_auto_addr.h: automatic addressing of wired networks and radio subnets
 * (ip_auto_addr.cpp, the ip3_* addressing family).
 *
 * In the automatic addressing modes every IP router asks this package to
 * resolve each of its interface rows before it reads the row's "address"
 * and "subnet mask". The first request for a row resolves the row's whole
 * IP network (every interface the network traversal of ip_auto_addr_trav.h
 * reaches): masks, networks and routing protocols are checked, the network
 * is chosen (from a configured address, or the next free classful network
 * of a size that fits) and every unaddressed member gets the next free
 * address, written back into its row. All radio interfaces of one subnet
 * object form one network, addressed on the first request for that subnet.
 *
 * A simulation-wide known-address table holds every network and interface
 * address in use (built on the first request from every "ip" record's
 * rows); it stays for the whole run, since the local-gateway search of the
 * common route table reads its gateway interfaces. Marks of the rows
 * already handled live until the first router completes its start-up
 * (ip3_auto_addr_cleanup). Everything is restored per run by the package's
 * reset.
 *
 * Every configuration conflict ends the run through ip3_auto_addr_error,
 * whose first line is "IP Address Configuration Error:".
 */
#ifndef IP_AUTO_ADDR_H
#define IP_AUTO_ADDR_H

#include <sim_kernel.h>

#include "ip_addr_v4.h"
#include "ip_auto_addr_trav.h"
#include "ip_rte_v4.h"

/* One interface address in use and its row. */
typedef struct IpT_Known_Iface {
    IpT_Address address;
    Objid row;
} IpT_Known_Iface;

/* One network in use: its interfaces and, among them, those of gateways
 * (the same records; the subnet owns them through its interface list). */
typedef struct IpT_Known_Subnet {
    IpT_Address network;
    IpT_Address mask;
    PrgT_List *ifaces;   /* IpT_Known_Iface* */
    PrgT_List *gateways; /* IpT_Known_Iface*, borrowed from ifaces */
} IpT_Known_Subnet;

/* ---- entry points of the IP router's start-up ---- */

/* Resolves the network of an interface row: -1, or 0 when the interface has
 * no link; writes the unnumbered flag and the interface's first link. */
int ip3_addr_resolve(Objid row, int intf_index, PrgT_List *link_iface_table, int rte_protocol, int *unnumbered_ptr,
                     PrgT_List *intf_list, Objid *link_ptr);
/* Addresses the radio interfaces of the subnet, once per subnet. */
void ip3_radio_address_resolve(PrgT_List *radio_iface_table, Objid subnet, Objid ip_module);
/* Gives the row the first address of a fresh class C network. */
void ip3_addr_unconn_node_create(Objid row, int intf_index, PrgT_List *link_iface_table);
/* Frees the marks, once per simulation; later calls do nothing. */
void ip3_auto_addr_cleanup(void);

/* ---- unnumbered interfaces ---- */

/* An OSPF row "Unnumbered": flag 1 and, with a link, the address
 * (n + 1) * 256 / 255.255.255.255 (n: entries of intf_list) written into
 * the row, -1; without a link 0. Another protocol's "Unnumbered" row is
 * set to "0.0.0.0" (addressed automatically), 0. Otherwise 0. */
int ip_unnumbered_address_resolve(Objid row, int intf_index, PrgT_List *link_iface_table, int rte_protocol,
                                  int *unnumbered_ptr, PrgT_List *intf_list, Objid link);
/* Writes the texts of (count + 1) * 256 and "255.255.255.255". */
void ip_unnumbered_iface_address_assign(int count, NmuT_Text_Buf addr_buf, NmuT_Text_Buf mask_buf);

/* ---- known-address table ---- */

/* Builds the table once from every "ip" record's rows. */
void ip3_known_address_table_build(void);
/* Enters one configured row. */
void ip3_known_address_table_add(Objid row);
/* Trace of the whole table on standard output. */
void ip3_known_address_table_print(void);
/* Borrows: the table (NULL until built). */
PrgT_List *ip3_known_address_table(void);
/* Appends a subnet with two empty lists; the table owns it (borrowed). */
IpT_Known_Subnet *ip3_known_subnet_add(IpT_Address network, IpT_Address mask);
/* Borrows: the first subnet of that network and, unless mask is
 * 0xfefefefe, that mask; NULL when none. */
IpT_Known_Subnet *ip3_known_subnet_find(IpT_Address network, IpT_Address mask);
/* Appends {address, row} to the subnet, also to its gateways when gateway
 * is 1; the subnet owns the record (borrowed). */
IpT_Known_Iface *ip3_known_iface_add(Objid row, IpT_Known_Subnet *subnet, IpT_Address address, int gateway);
/* Borrows: the first interface of the subnet with that address, or NULL. */
IpT_Known_Iface *ip3_known_iface_find(const IpT_Known_Subnet *subnet, IpT_Address address);
/* The first gateway interface of the network (address AND mask, mask), or
 * 0xfefefefe. */
IpT_Address ip3_known_gateway_iface_any(IpT_Address address, IpT_Address mask);

/* ---- free networks and addresses ---- */

/* Next free network of the class code (IpC_Address_Class_A/B/C), or
 * 0xfefefefe when the class has none left. */
IpT_Address ip3_next_available_subnet_address(int addr_class);
/* The same, ending the run when the class has none left. */
IpT_Address ip3_next_available_subnet_checked(int addr_class);
/* Next free interface address of the subnet, or 0xfefefefe; never the
 * network's all-ones host part. */
IpT_Address ip3_next_available_address(const IpT_Known_Subnet *subnet);

/* ---- addressing a collection ---- */

/* Gives every unaddressed member the next free address of the network and
 * marks every member. */
void ip3_interface_collection_addr_assign(IpT_Interface_Collection *collection, IpT_Address network, IpT_Address mask);
/* Writes the address and mask texts into the member's row; trace. */
void ip3_interface_addr_assign(const IpT_Net_Trav_Interface *member, IpT_Address address, IpT_Address mask);
/* Trace that the member keeps its address. */
void ip3_interface_addr_leave(const IpT_Net_Trav_Interface *member);

/* ---- radio subnets ---- */

/* Gives the row the next free address of the network (own_network: the
 * row's own network; a configured address outside it is replaced with a
 * warning). */
void ip3_radio_interface_addr_assign(Objid row, Objid ip_module, IpT_Address network, IpT_Address own_network,
                                     IpT_Address mask);
void ip3_radio_subnet_mark(Objid subnet);
int ip3_radio_subnet_assigned(Objid subnet);

/* ---- marks ---- */

void ip3_auto_addr_iface_mark(Objid row);
int ip3_auto_addr_iface_visited(Objid row);
/* Releases every mark. */
void ip3_auto_addr_cache_free(void);

/* ---- errors and traces ---- */

/* Ends the run: "IP Address Configuration Error:" and the three lines (a
 * NULL line stays empty). */
PRIM_NORETURN void ip3_auto_addr_error(const char *line1, const char *line2, const char *line3);
/* Trace of two interfaces in conflict under "ip_addresses". */
void ip3_addressing_conflict(const IpT_Net_Trav_Interface *first, IpT_Address first_addr,
                             const IpT_Net_Trav_Interface *second, IpT_Address second_addr);

#endif /* IP_AUTO_ADDR_H */
