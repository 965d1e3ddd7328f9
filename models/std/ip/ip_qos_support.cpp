/*
 * ip_qos_support.cpp: discovery of the QoS configuration object and the
 * default queuing and CAR profiles (ip_rte_qos_attr_config_info,
 * ip_rte_*_profiles_defaults_register).
 *
 * The defaults are built from heap blocks: a profile, its name, its array
 * of queue parameters with one block per queue, and its criteria list with
 * one block per criterion; a CAR profile, its name and one array of rules.
 * Every record built is also kept in a package list, so the library reset
 * frees each exactly once, even a record published under three categories
 * or one whose entry a later publication replaced.
 *
 * Per-simulation state: the discovery's once-flag and the two lists of
 * default records; the library reset frees the records and restores both.
 */
#include "ip_qos_support.h"

#include <cstring>

#include "ip_qos_notif_log_support.h"
#include "nmu_data_def.h"
#include "nmu_pr.h"
#include "sim_library.h"

namespace {

int ip_qos_config_discovered = 0;

/* The default records built in this simulation: IpT_Qos_Profile* and
 * IpT_Car_Profile*; NULL until the first is built. */
PrgT_List *ip_qos_default_profiles = NULL;
PrgT_List *ip_qos_default_car_profiles = NULL;

/* Consumes a profile with its name, queue parameters and criteria. */
void ip_qos_profile_free(IpT_Qos_Profile *profile) {
    for (int q = 0; q < profile->num_queues; q++) prim_prg_mem_free(profile->queue_params[q]);
    prim_prg_mem_free(profile->queue_params);
    prim_prg_list_free(profile->match_list);
    prim_prg_list_destroy(profile->match_list);
    prim_prg_mem_free(profile->name);
    prim_prg_mem_free(profile);
}

/* Consumes a CAR profile with its name and rules. */
void ip_qos_car_profile_free(IpT_Car_Profile *profile) {
    prim_prg_mem_free(profile->rules);
    prim_prg_mem_free(profile->name);
    prim_prg_mem_free(profile);
}

void ip_qos_support_reset(void) {
    if (ip_qos_default_profiles != NULL) {
        while (prim_prg_list_size(ip_qos_default_profiles) > 0)
            ip_qos_profile_free((IpT_Qos_Profile *)prim_prg_list_remove(ip_qos_default_profiles, PRGC_LISTPOS_HEAD));
        prim_prg_list_destroy(ip_qos_default_profiles);
        ip_qos_default_profiles = NULL;
    }
    if (ip_qos_default_car_profiles != NULL) {
        while (prim_prg_list_size(ip_qos_default_car_profiles) > 0)
            ip_qos_car_profile_free(
                (IpT_Car_Profile *)prim_prg_list_remove(ip_qos_default_car_profiles, PRGC_LISTPOS_HEAD));
        prim_prg_list_destroy(ip_qos_default_car_profiles);
        ip_qos_default_car_profiles = NULL;
    }
    ip_qos_config_discovered = 0;
}
SIM_LIBRARY_RESET(ip_qos_support_reset);

/* Appends record to *defaults, creating the list on first use. */
void ip_qos_default_keep(PrgT_List **defaults, void *record) {
    if (*defaults == NULL) *defaults = prim_prg_list_create();
    prim_prg_list_insert(*defaults, record, PRGC_LISTPOS_TAIL);
}

char *ip_qos_name_copy(const char *name) { return (char *)prim_prg_mem_copy_create(name, strlen(name) + 1); }

/* Publishes a new CAR profile (kept for the reset) in force, with copies of
 * the given rules. */
void ip_qos_default_car_profile_publish(const char *name, const IpT_Car_Rule *rules, int num_rules) {
    auto *profile = (IpT_Car_Profile *)prim_prg_mem_alloc(sizeof(IpT_Car_Profile));
    profile->status = 1;
    profile->name = ip_qos_name_copy(name);
    profile->num_rules = num_rules;
    profile->rules = (IpT_Car_Rule *)prim_prg_mem_copy_create(rules, sizeof(IpT_Car_Rule) * (size_t)num_rules);
    ip_qos_default_keep(&ip_qos_default_car_profiles, profile);
    nmu_data_def_entry_insert(IpC_Car_Profiles_Category, name, profile);
}

}  // namespace

IpT_Qos_Profile *ip_qos_profile_create(const char *name, int num_queues, int max_buffered_packets) {
    auto *profile = (IpT_Qos_Profile *)prim_prg_mem_alloc(sizeof(IpT_Qos_Profile));
    profile->name = ip_qos_name_copy(name);
    profile->num_queues = num_queues;
    profile->max_buffered_packets = max_buffered_packets;
    profile->queue_params =
        (IpT_Qos_Queue_Params **)prim_prg_mem_alloc(sizeof(IpT_Qos_Queue_Params *) * (size_t)num_queues);
    for (int q = 0; q < num_queues; q++) {
        profile->queue_params[q] = (IpT_Qos_Queue_Params *)prim_prg_mem_alloc(sizeof(IpT_Qos_Queue_Params));
        profile->queue_params[q]->reserved_rate = 0.0;
    }
    profile->match_list = prim_prg_list_create();
    ip_qos_default_keep(&ip_qos_default_profiles, profile);
    return profile;
}

void ip_qos_queue_set(IpT_Qos_Profile *profile, int q, double weight, int byte_count, double max_queue_size) {
    IpT_Qos_Queue_Params *params = profile->queue_params[q];
    params->weight = weight;
    params->byte_count = byte_count;
    params->max_queue_size = max_queue_size;
    params->red_status = IpC_Qos_Red_Off;
    params->reserved_rate = 0.0;
}

void ip_qos_match_append(IpT_Qos_Profile *profile, int queue_index, int tos, int protocol, int src_port,
                         int dest_port) {
    auto *match = (IpT_Qos_Match_Info *)prim_prg_mem_alloc(sizeof(IpT_Qos_Match_Info));
    match->queue_index = queue_index;
    match->tos = tos;
    match->protocol = protocol;
    match->src_addr = IpC_Address_Invalid;
    match->dest_addr = IpC_Address_Invalid;
    match->src_port = src_port;
    match->dest_port = dest_port;
    match->incoming_iface = IpC_Qos_Any;
    prim_prg_list_insert(profile->match_list, match, PRGC_LISTPOS_TAIL);
}

void *ip_rte_qos_attr_config_info(void *word) {
    if (ip_qos_config_discovered) return word;
    ip_qos_config_discovered = 1;
    if (nmu_pr_process_discover(PRIMC_OBJID_INVALID, NULL, "protocol", NmuPrC_String, IpC_Qos_Config_Object_Protocol,
                                (const char *)NULL) != -1) {
        ip_rte_queuing_profiles_defaults_register();
        ip_rte_car_profiles_defaults_register();
        qosnl_confwarn_missing_conf_obj();
    }
    return word;
}

void ip_rte_queuing_profiles_defaults_register(void) {
    /* Eight queues by ToS: queue q takes ToS q, with weight and quantum
     * growing with q. */
    IpT_Qos_Profile *tos_based = ip_qos_profile_create("ToS Based", 8, 500);
    for (int q = 0; q < 8; q++) {
        ip_qos_queue_set(tos_based, q, 10.0 * (q + 1), 2000 * (q + 1), 500.0);
        ip_qos_match_append(tos_based, q, q, IpC_Qos_Any, IpC_Qos_Any, IpC_Qos_Any);
    }

    /* Four queues by protocol: two routing protocols (88, 81), UDP, TCP. */
    static const double protocol_weights[] = {10.0, 10.0, 50.0, 100.0};
    static const int protocols[] = {88, 81, 17, 6};
    IpT_Qos_Profile *protocol_based = ip_qos_profile_create("Protocol Based", 4, 500);
    for (int q = 0; q < 4; q++) {
        ip_qos_queue_set(protocol_based, q, protocol_weights[q], 5000, 500.0);
        ip_qos_match_append(protocol_based, q, IpC_Qos_Any, protocols[q], IpC_Qos_Any, IpC_Qos_Any);
    }

    /* Nine queues by application port, each matched as source and as
     * destination. */
    static const int ports[] = {23, 20, 25, 80, 102, 105, 101, 100, 104};
    IpT_Qos_Profile *port_based = ip_qos_profile_create("Port Based", 9, 500);
    for (int q = 0; q < 9; q++) {
        ip_qos_queue_set(port_based, q, 1.0, 5000, 500.0);
        ip_qos_match_append(port_based, q, IpC_Qos_Any, IpC_Qos_Any, ports[q], IpC_Qos_Any);
        ip_qos_match_append(port_based, q, IpC_Qos_Any, IpC_Qos_Any, IpC_Qos_Any, ports[q]);
    }

    IpT_Qos_Profile *fifo = ip_qos_profile_create("FIFO Profile", 1, 500);
    ip_qos_queue_set(fifo, 0, 1.0, 5000, 100.0);

    static const char *const shared_categories[] = {IpC_Qos_Wfq_Profiles_Category, IpC_Qos_Priority_Profiles_Category,
                                                    IpC_Qos_Custom_Profiles_Category};
    for (const char *category : shared_categories) {
        nmu_data_def_entry_insert(category, tos_based->name, tos_based);
        nmu_data_def_entry_insert(category, protocol_based->name, protocol_based);
        nmu_data_def_entry_insert(category, port_based->name, port_based);
    }
    nmu_data_def_entry_insert(IpC_Qos_Fifo_Profiles_Category, fifo->name, fifo);
}

void ip_rte_car_profiles_defaults_register(void) {
    /* port, ToS, interface, rate, normal burst, excess burst, conform ToS
     * and action, exceed ToS and action. */
    static const IpT_Car_Rule all_traffic[] = {
        {-1, -1, -1, 2000000.0, 1000000.0, 2000000.0, -1, IpC_Car_Action_Transmit, -1, IpC_Car_Action_Drop},
    };
    /* Rule 0 matches every datagram and always decides, so rule 1 (HTTP
     * re-marked to ToS 3) is never reached; the profile is kept as it has
     * always been published. */
    static const IpT_Car_Rule http_traffic[] = {
        {-1, -1, -1, 5000000.0, 1000000.0, 2000000.0, -1, IpC_Car_Action_Transmit, -1, IpC_Car_Action_Drop},
        {80, -1, -1, 1000000.0, 1000000.0, 2000000.0, 3, IpC_Car_Action_Transmit, -1, IpC_Car_Action_Drop},
    };
    ip_qos_default_car_profile_publish("All Traffic Limit", all_traffic, 1);
    ip_qos_default_car_profile_publish("HTTP Traffic Limit", http_traffic, 2);
}
