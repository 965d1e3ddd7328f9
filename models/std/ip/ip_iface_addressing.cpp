/*
 * ip_iface_addressing.cpp: the IP interface addressing mode and the IP
 * address export file (ip_iface_*).
 *
 * Each IP router asks for the mode when it initialises its state and, in
 * the export modes, calls ip_iface_address_export once its interface table
 * is complete. The first export of a simulation decides the file's path
 * and truncates the file; every export then appends its router's block and
 * closes the file again, so the file is complete whenever the run stops.
 *
 * Why a refused "net_name" stops the export for the whole simulation: the
 * blocks only make sense below the header, and the header is written by
 * the first export only.
 */
#include "ip_iface_addressing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ip_addr_v4.h"
#include "ip_rte_v4.h"
#include "nmu_tan.h"
#include "sim_library.h"

namespace {

const char *const ip_iface_mode_attr = "IP Interface Addressing Mode";

/* The mode texts in the order they are compared; the position is the mode. */
const char *const ip_iface_mode_texts[] = {"Auto Addressed", "Auto Addressed/Export", "Manually Addressed",
                                           "Manually Addressed/Export", "Import"};

/* Model directories longer than this place the file in the current
 * directory. */
const size_t ip_iface_dir_size = 4096;

int ip_iface_mode_read = 0;
int ip_iface_mode = IpC_Iface_Addressing_Auto;

/* Export state: whether the first export of the simulation has run, whether
 * the export is off for the rest of it, and the file's path. */
int ip_iface_export_started = 0;
int ip_iface_export_off = 0;
std::string ip_iface_export_path;

void ip_iface_addressing_reset(void) {
    ip_iface_mode_read = 0;
    ip_iface_mode = IpC_Iface_Addressing_Auto;
    ip_iface_export_started = 0;
    ip_iface_export_off = 0;
    std::string().swap(ip_iface_export_path);
}

SIM_LIBRARY_RESET(ip_iface_addressing_reset);

/* Turns the export off for the rest of the simulation, with the console
 * warning that says why. */
void ip_iface_export_stop(const std::string &reason) {
    ip_iface_export_off = 1;
    const std::string line1 = "IP address export: " + reason;
    prim_sim_message(line1.c_str(), "No IP address export file is written in this simulation.");
}

/* A "net_name" that names something else than a file in the model
 * directory. */
bool ip_iface_net_name_refused(const char *net_name) {
    return std::strchr(net_name, '/') != NULL || std::strstr(net_name, "..") != NULL;
}

/* The first export of a simulation: decides the path and creates the file
 * with its header. Answers whether the export goes on. */
bool ip_iface_export_file_create(void) {
    char net_name[PRIMC_TEXT_SIZE] = "";
    prim_ima_sim_attr_get(PRIMC_SIM_ATTR_STRING, "net_name", net_name);
    if (ip_iface_net_name_refused(net_name)) {
        ip_iface_export_stop("the simulation attribute \"net_name\" (\"" + std::string(net_name) +
                             "\") must name a file, not a path.");
        return false;
    }
    const std::string file_name = std::string(net_name) + IpC_Iface_Export_File_Suffix;
    std::string dir(ip_iface_dir_size, '\0');
    if (nmu_tan_primary_model_dir_name_get(NmuT_Text_Buf{dir.data(), dir.size()}))
        ip_iface_export_path = std::string(dir.c_str()) + "/" + file_name;
    else
        ip_iface_export_path = file_name;

    FILE *file = std::fopen(ip_iface_export_path.c_str(), "w");
    if (file == NULL) {
        ip_iface_export_stop("cannot create the file \"" + ip_iface_export_path + "\" (" + std::strerror(errno) + ").");
        return false;
    }
    ip_iface_export_file_header_info_add(file, net_name);
    std::fclose(file);
    return true;
}

std::string ip_iface_hname(Objid obj) {
    char name[NmuC_Tan_Hname_Size] = "";
    nmu_tan_hname_get(obj, NMU_TEXT_BUF(name));
    return name;
}

void ip_iface_block_write(FILE *file, Objid node_objid, const PrgT_List *intf_list) {
    std::fprintf(file, "\n\n");
    std::fprintf(file, "# Node Name: %s\n", ip_iface_hname(node_objid).c_str());
    std::fprintf(file, "# Iface Index   IP Address       Subnet Mask      Connected Link\n");
    std::fprintf(file, "# -----------   ---------------  ---------------  ----------------\n");
    const int n = prim_prg_list_size(intf_list);
    for (int i = 0; i < n; i++) {
        const IpT_Interface_Info *intf = (const IpT_Interface_Info *)prim_prg_list_access(intf_list, i);
        char address[IpC_Address_Text_Size], mask[IpC_Address_Text_Size];
        ip_address_print(NMU_TEXT_BUF(address), intf->addr_range ? intf->addr_range->address : IpC_Address_Invalid);
        ip_address_print(NMU_TEXT_BUF(mask), intf->addr_range ? intf->addr_range->subnet_mask : IpC_Address_Invalid);
        const std::string link =
            intf->link_objid == PRIMC_OBJID_INVALID ? "Not connected to any link." : ip_iface_hname(intf->link_objid);
        std::fprintf(file, "       %-2d       %-15s  %-15s  %s\n", intf->index, address, mask, link.c_str());
    }
}

}  // namespace

int ip_iface_addressing_mode_determine(void) {
    if (ip_iface_mode_read) return ip_iface_mode;
    char text[PRIMC_TEXT_SIZE] = "Auto Addressed";
    if (prim_ima_sim_attr_exists(ip_iface_mode_attr))
        prim_ima_sim_attr_get(PRIMC_SIM_ATTR_STRING, ip_iface_mode_attr, text);
    ip_iface_mode = IpC_Iface_Addressing_Auto;
    for (int mode = 0; mode < (int)(sizeof ip_iface_mode_texts / sizeof ip_iface_mode_texts[0]); mode++) {
        if (std::strcmp(text, ip_iface_mode_texts[mode]) == 0) {
            ip_iface_mode = mode;
            break;
        }
    }
    ip_iface_mode_read = 1;
    return ip_iface_mode;
}

void ip_iface_address_export(Objid node_objid, const PrgT_List *intf_list) {
    if (ip_iface_export_off) return;
    if (!ip_iface_export_started) {
        ip_iface_export_started = 1;
        if (!ip_iface_export_file_create()) return;
    }
    if (intf_list == NULL || prim_prg_list_size(intf_list) == 0) return;
    FILE *file = std::fopen(ip_iface_export_path.c_str(), "a");
    if (file == NULL) {
        ip_iface_export_stop("cannot open the file \"" + ip_iface_export_path + "\" for appending (" +
                             std::strerror(errno) + ").");
        return;
    }
    ip_iface_block_write(file, node_objid, intf_list);
    std::fclose(file);
}

void ip_iface_export_file_header_info_add(FILE *file, const char *net_name) {
    std::fprintf(file, "# \n");
    std::fprintf(file, "# File name: %s-ip_addresses.gdf\n", net_name);
    std::fprintf(file, "# Purpose:   Contains IP address information for all active \n");
    std::fprintf(file, "#            interfaces in the network model: %s\n", net_name);
    std::fprintf(file, "#            (created by exporting this information from the model.)\n");
    std::fprintf(file, "# ");
}
