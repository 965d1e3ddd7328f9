/*
 * ip_rte_table_file.h: the routing-table export and import file
 * (ip_rte_table_file.cpp).
 *
 * With "IP Routing Table Export/Import" 1 (export) every router appends
 * its "static routing table" to "<net_name>-ip_routes.gdf" in the first
 * model directory; with 2 (import) the file is read once at start-up and
 * each block goes to its router's common route table (static tables) or,
 * by a forced remote interrupt with code 1 and an "ip_rte_table_import"
 * ICI, to the routing-protocol module that wrote it (other table types).
 *
 * "net_name" names a file, never a path: a value with '/' or ".." is
 * refused. A refused name or a file that cannot be created turns the
 * export off for the rest of the run (one console warning); the import
 * ends the run.
 */
#ifndef IP_RTE_TABLE_FILE_H
#define IP_RTE_TABLE_FILE_H

#include <cstdio>

#include <sim_kernel.h>

#include "ip_rte_v4.h"

/* Creates the export file with its header on the first call of the run;
 * borrows: the file's path, the same on every call, or NULL once the
 * export is off. */
const char *ip_cmn_rte_table_file_create(void);
/* Appends the block of the IP module's "static routing table" (borrowed
 * object; nothing for no rows) to the export file. */
void ip_rte_table_static_table_export(Objid static_table_objid, Objid module_objid);
/* Reads the import file and hands its blocks to the routers and their
 * routing protocols, once per run. */
void ip_cmn_rte_table_export_import_intrpt_send(void);
/* Adds the static routes of lines s + 3 to e - 1 of the block (lines
 * borrowed) to the route table of the module's IP process; returns lines. */
PrgT_List *ip_cmn_rte_table_static_table_import(PrgT_List *lines, Objid module_objid, int start, int end);
/* Writes "index,address,mask" for each of the first count interfaces
 * (IpT_Interface_Info*, borrowed) that run the routing protocol. */
void ip_cmn_rte_table_export_iface_addr_print(const PrgT_List *intf_list, int count, FILE *file, int rte_protocol);
/* -1 when the interface lines of the block at start agree with the node's
 * interfaces of that routing protocol, else 0 (also when the lines run past
 * the end of the list). */
int ip_cmn_rte_table_import_iface_address_check(int start, const PrgT_List *intf_list, const PrgT_List *lines,
                                                int rte_protocol);

#endif /* IP_RTE_TABLE_FILE_H */
