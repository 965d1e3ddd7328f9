/*
 * ip_mcast_custom_rte_table.h: the custom multicast route table
 * (ip_mcast_custom_rte_table.cpp).
 *
 * A static multicast forwarding table of one multicast router: each entry
 * maps a group address and the port its datagrams arrive on to a list of
 * output ports. The node's ip_custom_mrp creates the table and publishes
 * it as "multicast route table" of its "custom_mrp" registry record;
 * routing models fill it through the add, delete and update operations.
 * Tables, entries and ports come from general memory and are the table
 * owner's to free (ip_mcast_custom_rte_table_destroy).
 */
#ifndef IP_MCAST_CUSTOM_RTE_TABLE_H
#define IP_MCAST_CUSTOM_RTE_TABLE_H

#include <sim_kernel.h>

#include "ip_addr_v4.h"
#include "ip_cmn_rte_table.h"

/* Update request codes of Ip_Mcast_Custom_Rte_Table_Entry_Update. */
#define IpC_Mcast_Custom_Out_Port_Info_Add 0
#define IpC_Mcast_Custom_Out_Port_Info_Delete 1

typedef struct IpT_Mcast_Custom_Rte_Table {
    int owner;          /* the node's object id */
    PrgT_List *entries; /* IpT_Mcast_Custom_Rte_Table_Entry*, insertion order */
} IpT_Mcast_Custom_Rte_Table;

typedef struct IpT_Mcast_Custom_Rte_Table_Entry {
    IpT_Port_Info in_port; /* the interface index and minor port of arrival */
    IpT_Address group_addr;
    PrgT_List *out_ports; /* IpT_Port_Info*, owned by the entry */
} IpT_Mcast_Custom_Rte_Table_Entry;

/* Returns a new table with no entries. */
IpT_Mcast_Custom_Rte_Table *Ip_Mcast_Custom_Rte_Table_Create(int owner);
/* Frees the table with every entry. NULL is ignored. */
void ip_mcast_custom_rte_table_destroy(IpT_Mcast_Custom_Rte_Table *table);

/* 0 when an entry for (group, in port) exists already (out_ports stays the
 * caller's); otherwise appends an entry that takes over out_ports (a list
 * of IpT_Port_Info from prim_prg_mem_alloc; NULL for none) and returns -1. */
int Ip_Mcast_Custom_Rte_Table_Entry_Add(IpT_Mcast_Custom_Rte_Table *table, const IpT_Port_Info *in_port,
                                        IpT_Address group, PrgT_List *out_ports);
/* Removes and frees the first matching entry: -1, or 0 when none matches. */
int Ip_Mcast_Custom_Rte_Table_Entry_Delete(IpT_Mcast_Custom_Rte_Table *table, const IpT_Port_Info *in_port,
                                           IpT_Address group);
/* On the first matching entry: code Add appends a copy of out_port unless
 * an equal one is listed, code Delete removes and frees the equal one, any
 * other code writes a protocol warning and changes nothing. -1 when an
 * entry matched, 0 otherwise. */
int Ip_Mcast_Custom_Rte_Table_Entry_Update(IpT_Mcast_Custom_Rte_Table *table, const IpT_Port_Info *in_port,
                                           IpT_Address group, const IpT_Port_Info *out_port, int request);
/* 1 when an entry matches, else 0. */
int Ip_Mcast_Custom_Rte_Table_Entry_Exists(const IpT_Mcast_Custom_Rte_Table *table, const IpT_Port_Info *in_port,
                                           IpT_Address group);
/* Borrows: the first entry of `entries` for (group, in port), or NULL. */
IpT_Mcast_Custom_Rte_Table_Entry *ip_mcast_custom_rte_table_entry_find(const PrgT_List *entries, IpT_Address group,
                                                                       const IpT_Port_Info *in_port);
/* Consumes the entry: its ports, their list and the entry. */
void ip_mcast_custom_rte_table_entry_free(IpT_Mcast_Custom_Rte_Table_Entry *entry);
/* 0 when both ports are equal, -1 otherwise (a list-search comparison). */
int ip_port_info_equal(const void *a, const void *b);
/* Prints the table (NULL allowed) to standard output. */
void ip_mcast_custom_rte_table_print(const IpT_Mcast_Custom_Rte_Table *table);

#endif /* IP_MCAST_CUSTOM_RTE_TABLE_H */
