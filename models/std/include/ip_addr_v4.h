/*
 * ip_addr_v4.h: the IPv4 address package.
 *
 * An address is a 32-bit unsigned integer whose most significant byte is
 * the first dotted octet (a.b.c.d is a*2^24 + b*2^16 + c*2^8 + d); octet 0
 * below means that first octet. 0xfefefefe means unset or invalid: it is
 * the initial value of every address field and prints as "Invalid".
 *
 * The package converts addresses from and to dotted text, sorts them into
 * the classful classes A to D with their default masks, holds an
 * interface's address range, steps addresses and networks forward for
 * automatic addressing, and keeps the multicast groups a node has joined in
 * the "multicast address list" of the node's "ip" registry record.
 */
#ifndef IP_ADDR_V4_H
#define IP_ADDR_V4_H

#include <sim_kernel.h>

#include <string>

#include "nmu_text.h"

typedef unsigned int IpT_Address;

/* The unset (invalid) address. */
#define IpC_Address_Invalid ((IpT_Address)0xfefefefeu)

/* Address classes, by first octet: A 1-126, B 128-191, C 192-223, D 224-239.
 * First octets 0, 127 and 240-255 belong to no class. */
#define IpC_Address_Class_A 101
#define IpC_Address_Class_B 102
#define IpC_Address_Class_C 103
#define IpC_Address_Class_D 104

/* Room for the longest dotted text ("255.255.255.255") and its end. */
#define IpC_Address_Text_Size 16

/* 0.0.0.0 and 255.255.255.255; both are unset (0xfefefefe) until
 * ip_address_pkg_init has run in the simulation. */
extern IpT_Address IpI_Default_Addr;
extern IpT_Address IpI_Broadcast_Addr;

/* The address and subnet mask of one interface; created on the heap, owned
 * by its holder. */
typedef struct IpT_Address_Range {
    IpT_Address address;
    IpT_Address subnet_mask;
} IpT_Address_Range;

/* One multicast membership: a group joined on an IP interface (the index
 * of the interface in the node's IP interface table). Pooled. */
typedef struct IpT_Mcast_Addr_Info {
    IpT_Address group_addr;
    int intf_index;
} IpT_Mcast_Addr_Info;

/* Once per simulation: sets IpI_Broadcast_Addr, then IpI_Default_Addr, from
 * their dotted texts when still unset. Later calls do nothing. */
void ip_address_pkg_init(void);

/* Parses a dotted text (initialising the package first). Fields are decimal
 * integers (leading blanks, an optional sign, digits up to the first other
 * character; a field without digits is 0); fields the text does not reach
 * stay 0 and text after the fourth field is ignored. A field outside 0..255
 * writes a console message and answers 0xfefefefe. */
IpT_Address ip_address_create(const char *text);
/* Borrows text. 1 when it is a strict dotted address: four fields joined by
 * ".", each of one to three decimal digits with a value of 0 to 255, with
 * nothing else but blanks (spaces, tabs) before and after; 0 otherwise
 * (also for NULL). What input boundaries check before ip_address_create,
 * whose lenient parse ("10.1.0.x" gives 10.1.0.0) other callers rely on. */
int ip_address_text_valid(const char *text);
/* Writes the dotted text of addr ("Invalid" for 0xfefefefe) into buf, cut
 * to fit; IpC_Address_Text_Size always suffices. */
void ip_address_print(NmuT_Text_Buf buf, IpT_Address addr);
/* Prints the dotted text and a newline on standard output. */
void ip_address_print_debug(IpT_Address addr);
/* The dotted text of addr, as ip_address_print writes it. */
std::string ip_address_dotted(IpT_Address addr);
/* Returns a new heap copy of addr; the caller frees it with
 * ip_address_destroy_dynamic. */
IpT_Address *ip_address_create_dynamic(IpT_Address addr);
/* Consumes such a copy (NULL is ignored). */
void ip_address_destroy_dynamic(IpT_Address *addr_ptr);

/* Adds one to *addr_ptr in place: 0 when the addition wrapped past
 * 255.255.255.255 or left the network of mask, else -1. */
int ip_address_increment(IpT_Address *addr_ptr, IpT_Address mask);
/* Adds one to the network part of *addr_ptr for the class (A the first
 * octet, B the first two, C the first three), host octets unchanged: 0 when
 * the first octet wrapped or now exceeds the class's last first octet (A
 * 126, B 191, C 223), else -1. The address changes even when it answers 0.
 * Any other class code answers 0 and leaves the address as it is. */
int ip_net_address_increment(IpT_Address *addr_ptr, int addr_class);
/* 1 when mask is not the broadcast address and every host bit of addr is
 * 1, else 0. Needs the package initialised. */
int ip_address_is_broadcast(IpT_Address addr, IpT_Address mask);

/* Returns a new range; the caller owns it (ip_address_range_destroy). */
IpT_Address_Range *ip_address_range_create(IpT_Address addr, IpT_Address mask);
/* Borrows range; returns a new copy. */
IpT_Address_Range *ip_address_range_copy(const IpT_Address_Range *range);
/* Consumes range (NULL is ignored). */
void ip_address_range_destroy(IpT_Address_Range *range);
/* Prints the range's address and mask into the two buffers. */
void ip_address_range_print(NmuT_Text_Buf addr_buf, NmuT_Text_Buf mask_buf, const IpT_Address_Range *range);
/* 0 when the range's address or mask is IpI_Default_Addr; otherwise 1 when
 * addr lies in the range's network. Needs the package initialised. */
int ip_address_range_check(IpT_Address addr, const IpT_Address_Range *range);

/* Class code of addr; an address of no class ends the simulation. */
int ip_address_class(IpT_Address addr);
/* Default mask of a class code: A 255.0.0.0, B 255.255.0.0, C 255.255.255.0,
 * every other code 0.0.0.0. */
IpT_Address ip_default_smask_from_class(int addr_class);
/* Default mask of the class of addr. */
IpT_Address ip_default_smask_create(IpT_Address addr);
/* 1 when mask covers the default network part of addr's class (octet 0 for
 * A, octets 0-1 for B, 0-2 for C all 255; always for D), else 0. Contiguity
 * is not tested. */
int ip_smask_address_verify(IpT_Address addr, IpT_Address mask);
/* Writes octets 0 to 3 of addr into the four integers. */
void ip_address_fields_obtain(IpT_Address addr, int *octet0_ptr, int *octet1_ptr, int *octet2_ptr, int *octet3_ptr);
/* Number of 1 bits of the mask, wherever they are. */
int ip_smask_length_count(IpT_Address mask);
/* Mask of that many leading 1 bits (32 or more: all ones; 0 or less: 0). */
IpT_Address ip_smask_from_length_create(int length);

/* Returns a new pooled membership record (zeroed); the caller owns it. */
IpT_Mcast_Addr_Info *ip_mcast_addr_info_alloc(void);
/* Consumes a membership record. */
void ip_mcast_addr_info_dealloc(IpT_Mcast_Addr_Info *info);
/* Borrows: the first record of the list with that group and interface, or
 * NULL. */
IpT_Mcast_Addr_Info *ip_mcast_addr_info_get(PrgT_List *mcast_list, IpT_Address group, int intf_index);
/* Appends a new record for the pair at the tail of the list. */
void ip_mcast_addr_info_add(PrgT_List *mcast_list, IpT_Address group, int intf_index);
/* Removes and releases the first record for the pair; writes a warning
 * paragraph when the list holds none. */
void ip_mcast_addr_info_delete(PrgT_List *mcast_list, IpT_Address group, int intf_index);

/* Joins a class D group on an interface of the node: adds the pair to the
 * "multicast address list" of the node's one "ip" registry record unless it
 * is there. A group that is not class D, or a node with no or several "ip"
 * records, changes nothing (debugger paragraph). */
void Ip_Address_Multicast_Register(IpT_Address group, int intf_index, Objid node_objid);
/* Leaves the group on that interface of the node (see
 * ip_mcast_addr_info_delete); no or several "ip" records change nothing. */
void Ip_Address_Multicast_Deregister(IpT_Address group, int intf_index, Objid node_objid);
/* The next local multicast group not yet handed out: 224.0.0.14 on the
 * first call of a simulation, then one more each call up to 224.0.0.255,
 * then 0xfefefefe for ever. */
IpT_Address Ip_Next_Available_Mcast_Addr(void);

#endif /* IP_ADDR_V4_H */
