/*
 * ip_iface_addressing.h: the IP interface addressing mode and the IP
 * address export file (package ip_iface_addressing, ip_iface_*).
 *
 * The string simulation attribute "IP Interface Addressing Mode" decides
 * for the whole simulation whether the IP routers address their interfaces
 * automatically or take the configured addresses, and whether each router
 * writes its interfaces into the export file when its interface table is
 * complete. The file is named after "net_name" with "-ip_addresses.gdf"
 * appended and placed in the first model directory (the current directory
 * when there is none): a header written by the first export of the
 * simulation, which truncates the file, then one block per exporting router
 * that has interfaces. The file is closed between exports.
 *
 * "net_name" names a file, never a path: a value holding '/' or ".." is
 * refused. A refused name, or a file that cannot be created or opened, gives
 * one console warning per simulation and no export for the rest of it (the
 * run goes on), so no block is ever written without its header.
 *
 * Per-simulation state (the stored mode, the export path and whether the
 * export was refused) is restored by the library reset.
 */
#ifndef IP_IFACE_ADDRESSING_H
#define IP_IFACE_ADDRESSING_H

#include <stdio.h>

#include <sim_kernel.h>

/* Addressing modes. Import behaves as Auto: automatic addressing, no file
 * written or read. */
#define IpC_Iface_Addressing_Auto 0
#define IpC_Iface_Addressing_Auto_Export 1
#define IpC_Iface_Addressing_Manual 2
#define IpC_Iface_Addressing_Manual_Export 3
#define IpC_Iface_Addressing_Import 4

/* What "net_name" is followed by in the export file's name. */
#define IpC_Iface_Export_File_Suffix "-ip_addresses.gdf"

/* The mode of the simulation: "Auto Addressed" 0, "Auto Addressed/Export"
 * 1, "Manually Addressed" 2, "Manually Addressed/Export" 3, "Import" 4;
 * any other text (compared exactly, case included) and an absent attribute
 * give 0. Read on the first call of a simulation, stored for the later
 * ones. */
int ip_iface_addressing_mode_determine(void);

/* Borrows intf_list (the node's IP interface table, IpT_Interface_Info in
 * table order). Appends the node's block to the export file: the node's
 * hierarchical name, then per interface its index, address, subnet mask and
 * the hierarchical name of its link ("Not connected to any link." without
 * one); nothing for an empty or NULL list. The first call of a simulation
 * creates the file with its header. */
void ip_iface_address_export(Objid node_objid, const PrgT_List *intf_list);

/* Borrows file (open for writing). Writes the export file's header for the
 * network net_name. */
void ip_iface_export_file_header_info_add(FILE *file, const char *net_name);

#endif /* IP_IFACE_ADDRESSING_H */
