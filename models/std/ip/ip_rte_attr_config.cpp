/*
 * ip_rte_attr_config.cpp: discovery of the IP configuration object and the
 * default compression entries and ping pattern (ip_rte_attr_config_info,
 * ip_rte_compression_info_defaults_register,
 * ip_rte_icmp_ping_options_defaults_register).
 *
 * Each default record is a heap block with a heap copy of its name; a
 * compression entry also holds the kernel distribution of its ratio. Every
 * record built is kept in a package list, so the library reset frees each
 * exactly once, also when a later publication replaced its entry.
 *
 * Per-simulation state: the discovery's once-flag and the two lists of
 * default records; the library reset frees the records and restores both.
 */
#include "ip_rte_attr_config.h"

#include <cstring>

#include "ip_dgram_sup.h"
#include "nmu_data_def.h"
#include "nmu_pr.h"
#include "sim_library.h"

namespace {

int ip_rte_attr_config_discovered = 0;

/* The default records built in this simulation: IpT_Compression_Info* and
 * IpT_Ping_Pattern*; NULL until the first is built. */
PrgT_List *ip_rte_default_compressions = NULL;
PrgT_List *ip_rte_default_ping_patterns = NULL;

void ip_rte_attr_config_reset(void) {
    if (ip_rte_default_compressions != NULL) {
        while (prim_prg_list_size(ip_rte_default_compressions) > 0) {
            auto *info = (IpT_Compression_Info *)prim_prg_list_remove(ip_rte_default_compressions, PRGC_LISTPOS_HEAD);
            prim_dist_unload(info->ratio_dist);
            prim_prg_mem_free(info->name);
            prim_prg_mem_free(info);
        }
        prim_prg_list_destroy(ip_rte_default_compressions);
        ip_rte_default_compressions = NULL;
    }
    if (ip_rte_default_ping_patterns != NULL) {
        while (prim_prg_list_size(ip_rte_default_ping_patterns) > 0) {
            auto *pattern = (IpT_Ping_Pattern *)prim_prg_list_remove(ip_rte_default_ping_patterns, PRGC_LISTPOS_HEAD);
            prim_prg_mem_free(pattern->name);
            prim_prg_mem_free(pattern);
        }
        prim_prg_list_destroy(ip_rte_default_ping_patterns);
        ip_rte_default_ping_patterns = NULL;
    }
    ip_rte_attr_config_discovered = 0;
}
SIM_LIBRARY_RESET(ip_rte_attr_config_reset);

/* Appends record to *defaults, creating the list on first use. */
void ip_rte_attr_default_keep(PrgT_List **defaults, void *record) {
    if (*defaults == NULL) *defaults = prim_prg_list_create();
    prim_prg_list_insert(*defaults, record, PRGC_LISTPOS_TAIL);
}

char *ip_rte_attr_name_copy(const char *name) { return (char *)prim_prg_mem_copy_create(name, strlen(name) + 1); }

/* One default compression entry as published. */
struct IpT_Compression_Default {
    const char *name;
    int method;
    const char *ratio_dist_name;
    double ratio_arg;
    double comp_delay;
    double decomp_delay;
};

}  // namespace

void *ip_rte_attr_config_info(void *word) {
    if (ip_rte_attr_config_discovered) return word;
    ip_rte_attr_config_discovered = 1;
    if (nmu_pr_process_discover(PRIMC_OBJID_INVALID, NULL, "protocol", NmuPrC_String, IpC_Ip_Config_Object_Protocol,
                                (const char *)NULL) != -1) {
        ip_rte_compression_info_defaults_register();
        ip_rte_icmp_ping_options_defaults_register();
    }
    return word;
}

void ip_rte_compression_info_defaults_register(void) {
    static const IpT_Compression_Default defaults[] = {
        {"None", IpC_Dgram_Comp_None, "exponential", 0.5, 6e-09, 2e-09},
        {"Default TCP/IP Header Compression", IpC_Dgram_Comp_Tcpip_Header, "constant", 0.25, 6e-07, 2e-07},
        {"Default Per-Interface Compression", IpC_Dgram_Comp_Per_Interface, "exponential", 0.5, 6e-09, 2e-09},
        {"Default Per-Virtual Circuit Compression", IpC_Dgram_Comp_Per_Virtual_Circuit, "exponential", 0.5, 6e-09,
         2e-09},
    };
    for (const IpT_Compression_Default &d : defaults) {
        auto *info = (IpT_Compression_Info *)prim_prg_mem_alloc(sizeof(IpT_Compression_Info));
        info->name = ip_rte_attr_name_copy(d.name);
        info->method = d.method;
        info->ratio_dist = prim_dist_load(d.ratio_dist_name, d.ratio_arg, 0.0);
        info->comp_delay = d.comp_delay;
        info->decomp_delay = d.decomp_delay;
        ip_rte_attr_default_keep(&ip_rte_default_compressions, info);
        nmu_data_def_entry_insert(IpC_Compression_Info_Category, info->name, info);
    }
}

void ip_rte_icmp_ping_options_defaults_register(void) {
    auto *pattern = (IpT_Ping_Pattern *)prim_prg_mem_alloc(sizeof(IpT_Ping_Pattern));
    pattern->name = ip_rte_attr_name_copy("Default");
    pattern->interval = 1.0;
    pattern->packet_size = 64;
    pattern->count = 5;
    pattern->timeout = 20.0;
    pattern->record_route = 0;
    ip_rte_attr_default_keep(&ip_rte_default_ping_patterns, pattern);
    nmu_data_def_entry_insert(IpC_Ping_Pattern_Category, pattern->name, pattern);
}
