/*
 * ip_custom_mrp.h: the custom multicast routing process of a multicast
 * router (ip_custom_mrp.cpp).
 *
 * IP creates it on multicast routers whose multicast routing protocol is
 * the custom one and invokes it with every multicast datagram that the
 * node does not accept on the receiving interface. It forwards one copy
 * per output port of the matching entry of its custom multicast route
 * table (ip_mcast_custom_rte_table.h) and drops what has no entry.
 */
#ifndef IP_CUSTOM_MRP_H
#define IP_CUSTOM_MRP_H

#include <sim_kernel.h>

#include "ip_mcast_custom_rte_table.h"
#include "ip_rte_v4.h"

/* The state block of ip_custom_mrp. */
typedef struct IpT_Custom_Mrp_Sv {
    int fsm_position;
    IpT_Mcast_Custom_Rte_Table *mcast_rte_table_ptr; /* owned */
    Prohandle parent_ph;
    IpT_Ptc_Mem *ip_ptc_mem_ptr; /* the parent memory */
    int own_process_id;
} IpT_Custom_Mrp_Sv;

/* One copy handed back to IP at the current time; the record and its
 * packet stay the package's until the hand-over has run. */
typedef struct IpT_Custom_Mrp_Send_Info {
    Packet *pkptr;
    int out_major_port;
    int out_minor_port;
} IpT_Custom_Mrp_Send_Info;

/* Borrows: the first entry of `entries` (IpT_Mcast_Custom_Rte_Table_Entry*)
 * for the group and the port, or NULL. */
IpT_Mcast_Custom_Rte_Table_Entry *ip_mcast_rte_table_lookup(const PrgT_List *entries, IpT_Address group,
                                                            const IpT_Port_Info *port);

#endif /* IP_CUSTOM_MRP_H */
