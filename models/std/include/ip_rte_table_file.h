/*
 * ip_rte_table_file.h: the routing-table export and import file
 * (ip_rte_table_file.cpp), as the IP router's start-up calls it.
 *
 * Stand-in: the file is not built yet. With "IP Routing Table
 * Export/Import" 1 (export) or 2 (import) the start-up reaches one of these
 * functions, which end the run with "routing-table export and import not
 * built yet".
 */
#ifndef IP_RTE_TABLE_FILE_H
#define IP_RTE_TABLE_FILE_H

#include <sim_kernel.h>

/* Creates the export file of the network, once per simulation. */
void ip_cmn_rte_table_file_create(void);
/* Appends the router's "static routing table" to the export file. */
void ip_rte_table_static_table_export(Objid node_objid, Objid static_table_objid);
/* Reads the import file and sends its blocks to the routers and their
 * routing protocols. */
void ip_cmn_rte_table_export_import_intrpt_send(void);

#endif /* IP_RTE_TABLE_FILE_H */
