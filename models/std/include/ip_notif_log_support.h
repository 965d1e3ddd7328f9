/*
 * ip_notif_log_support.h: the IP layer's simulation-log messages.
 *
 * The package owns the ten log handles of the subject "IP", created once
 * per simulation by ip_notif_log_handles_init (the IP routing process calls
 * it when it starts), and one writer per situation. A writer formats the few
 * values of its situation into one fixed text and writes one entry on its
 * handle; it returns nothing and changes nothing else. A writer called
 * before the handles exist writes on an invalid handle, which the kernel
 * ignores.
 *
 * Three writers write at most once per simulation, each with its own flag
 * (set by the entry, so one called before the handles exist writes its
 * entry at its first call after them): ipnl_cfgwarn_mcastrcv,
 * ipnl_rte_table_from_file_log_write and
 * ipnl_firewall_dgram_reject_log_write.
 *
 * The package also holds the common fatal stop of the IP layer
 * (ipnl_sim_terminate) and the lookup of the hierarchical name of the node
 * that owns an IP address (ipnl_ipaddr_to_nodename).
 *
 * Per-simulation state (handles, their once-flag, the three once-only
 * flags, the cached "ip_table" handle) is restored by the library reset.
 */
#ifndef IP_NOTIF_LOG_SUPPORT_H
#define IP_NOTIF_LOG_SUPPORT_H

#include <sim_kernel.h>

#include "ip_addr_v4.h"
#include "nmu_notif_log.h"
#include "nmu_text.h"

/* Size of the node-name texts the writers use (filled with "Unknown" before
 * the lookup). */
#define IpC_Notif_Log_Name_Size 1024

/* Text given by ipnl_ipaddr_to_nodename for an address no node owns. */
#define IpC_Notif_Log_Invalid_Addr_Name "INVALID IP ADDR"

/* Default message limit of every handle. */
#define IpC_Notif_Log_Default_Limit 25

/* The handles (all zero, hence invalid, until ip_notif_log_handles_init has
 * run in the simulation), in the order they are created. The QoS writers of
 * the IP layer write on the configuration-error, configuration-warning and
 * protocol-warning handles; nothing writes on the address-mapping and
 * KP-invocation handles (the address-mapping handle is a low-level one with
 * the configuration limit). */
#define IpC_Notif_Log_Config_Limit_Attr "IP Configuration Log Message Limit"
#define IpC_Notif_Log_Protocol_Limit_Attr "IP Protocol Log Message Limit"
#define IpC_Notif_Log_Results_Limit_Attr "IP Results Log Message Limit"
#define IpC_Notif_Log_Low_Level_Limit_Attr "IP Low-Level Log Message Limit"
#define IP_NOTIF_LOG_HANDLES(X)                                                                                      \
    X(ip_addr_map_loghndl, PRIMC_LOG_LOWLEVEL, "IP", "Address_Mapping_via_NATO", IpC_Notif_Log_Config_Limit_Attr,    \
      IpC_Notif_Log_Default_Limit)                                                                                   \
    X(ip_prot_error_loghndl, PRIMC_LOG_PROTOCOL, "IP", "Protocol_Error", IpC_Notif_Log_Protocol_Limit_Attr,          \
      IpC_Notif_Log_Default_Limit)                                                                                   \
    X(ip_prot_warning_loghndl, PRIMC_LOG_PROTOCOL, "IP", "Protocol_Warning", IpC_Notif_Log_Protocol_Limit_Attr,      \
      IpC_Notif_Log_Default_Limit)                                                                                   \
    X(ip_config_error_loghndl, PRIMC_LOG_CONFIG, "IP", "Model_Configuration_Error", IpC_Notif_Log_Config_Limit_Attr, \
      IpC_Notif_Log_Default_Limit)                                                                                   \
    X(ip_config_warning_loghndl, PRIMC_LOG_CONFIG, "IP", "Model_Configuration_Warning",                              \
      IpC_Notif_Log_Config_Limit_Attr, IpC_Notif_Log_Default_Limit)                                                  \
    X(ip_kp_error_loghndl, PRIMC_LOG_LOWLEVEL, "IP", "KP_Invocation_Error", IpC_Notif_Log_Low_Level_Limit_Attr,      \
      IpC_Notif_Log_Default_Limit)                                                                                   \
    X(ip_results_warn_loghndl, PRIMC_LOG_RESULTS, "IP", "Unexpected_Results", IpC_Notif_Log_Results_Limit_Attr,      \
      IpC_Notif_Log_Default_Limit)                                                                                   \
    X(ip_packet_drop_loghndl, PRIMC_LOG_PROTOCOL, "IP", "Packet Drop", IpC_Notif_Log_Protocol_Limit_Attr,            \
      IpC_Notif_Log_Default_Limit)                                                                                   \
    X(ip_radio_2wireless_intf_loghndl, PRIMC_LOG_PROTOCOL, "IP", "Wireless2Intf_Auto_Assignment_Warning",            \
      IpC_Notif_Log_Protocol_Limit_Attr, IpC_Notif_Log_Default_Limit)                                                \
    X(ip_radio_wireless_intf_loghndl, PRIMC_LOG_PROTOCOL, "IP", "Static_Auto_Assignment_Warning",                    \
      IpC_Notif_Log_Protocol_Limit_Attr, IpC_Notif_Log_Default_Limit)
NMU_NOTIF_LOG_HANDLES_DECLARE(IP_NOTIF_LOG_HANDLES, ipnl)

/* Creates the ten handles in the order above (ipnl_log_handles_create),
 * the first time it is called in a simulation; later calls do nothing. Each limit is 25 unless the
 * simulation attribute "IP Configuration Log Message Limit", "IP Protocol
 * Log Message Limit", "IP Results Log Message Limit" or "IP Low-Level Log
 * Message Limit" exists, whose integer value is then used. */
void ip_notif_log_handles_init(void);

/* Ends the simulation with the IP layer's four closing lines; never
 * returns. */
PRIM_NORETURN void ipnl_sim_terminate(void);

/* Writes into buf (cut to fit, never past buf.size) the hierarchical name of
 * the node that owns addr in "ip_table", or "INVALID IP ADDR" when the
 * table does not hold it (after the conversion's console message). */
void ipnl_ipaddr_to_nodename(IpT_Address addr, NmuT_Text_Buf buf);

/* ---- configuration errors (ip_config_error_loghndl) ---- */

void ipnl_cfgerr_multiple_rte_protocol(void);
/* A host that needs a default gateway has none; the caller then ends the
 * simulation with ipnl_sim_terminate. */
void ipnl_cfgerr_defgtwy(void);
/* Two interfaces of the node lie in the same IP subnetwork. */
void ipnl_cfgwarn_intfcfg2(void);
/* No router interface in any local subnet; the last interface checked. */
void ipnl_cfgerr_loclgtwy(const char *intf_addr_str, const char *subnet_mask_str);
/* Slot-based processing with interfaces in no slot (their rows as text). */
void ipnl_cfgerr_intfnoslot(const char *intf_list_str);
/* The interface's routing protocol differs from its subnetwork's routers:
 * shows the interface and "<subnet name>.<node name>" of the router node
 * ("Unknown" for a name that cannot be read). */
void ipnl_cfgerr_rte_proto_inconsistency(Objid router_node_objid, int intf_num);
void ipnl_cfgerr_pim_sm_child_process_not_created(void);
/* Routing-table import: a count of the file (what: "columns", "lines" or
 * "uncommented lines") differs from the model's; file name without ".gdf". */
void ipnl_rte_table_import_inconsistency_log_write(const char *file_name, const char *what, Objid module_objid,
                                                   int expected_count);
/* Routing-table import: a bad line of a static table. Column index 0, 1 or
 * 2 names the bad entry ("Destination Address", "Subnet Mask", "Next Hop");
 * a negative index means the line does not hold 3 entries. */
void ipnl_rte_table_import_static_tbl_error_log_write(int column_index, int line_number);
/* Routing-table import: the file was written for another network. */
void ipnl_rte_table_import_diff_ntwrk_log_write(const char *file_name);

/* ---- configuration warnings (ip_config_warning_loghndl) ---- */

void ipnl_cfgwarn_intfcfg(int row);
void ipnl_cfgwarn_compcfg(int intf_num);
void ipnl_cfgwarn_nonrouting_multihomed(int num_local_subnets);
/* Once per simulation. */
void ipnl_cfgwarn_mcastrcv(int pk_id, int tree_id, const char *group_addr_str);
void ipnl_cfgwarn_intfmultislot(int intf_num, int first_slot, int duplicate_slot);
void ipnl_cfgwarn_unknown_comp_scheme(int intf_num, const char *scheme_name);
void ipnl_cfgwarn_ospf_route_noredist(IpT_Address dest);
/* Once per simulation. */
void ipnl_rte_table_from_file_log_write(void);

/* ---- protocol errors (ip_prot_error_loghndl) ---- */

void ipnl_proterr_nexthop_error(const char *next_hop_str);
void ipnl_proterr_major_port_error(int major_port, IpT_Address next_hop, int out_intf);
/* Names the custom protocol by its label in the common route table ("" for
 * an id that has none). */
void ipnl_proterr_major_port_invalid(int major_port, int custom_rte_protocol_id);
/* unused_str is not used. */
void ipnl_proterr_noroute_ripospf(const char *dest_str, const char *unused_str, int pk_id, int tree_id);
void ipnl_proterr_noroute_static(const char *dest_str, int pk_id, int tree_id);

/* ---- protocol warnings (ip_prot_warning_loghndl) ---- */

void ipnl_protwarn_pkformat(int pk_id, int tree_id, const char *format_name);
void ipnl_protwarn_mcast_no_major_port_specified(Packet *pk, IpT_Address group);
void ipnl_protwarn_mcast_custom_invalid_application_req(void);
void ipnl_protwarn_mcast_invalid_application_req(void);
void ipnl_protwarn_mcast_invalid_intf(int intf_num);
void ipnl_protwarn_mcast_rte_cannot_join_leave_grp(const char *group_str, int intf_num);
void ipnl_protwarn_mcast_cannot_fwd_pkt_to_intf(Packet *pk, int intf_num);
void ipnl_protwarn_mcast_custom_rte_invalid_update_req(void);

/* ---- unexpected results (ip_results_warn_loghndl) ---- */

void ipnl_reswarn_pktinsert(int pk_id, int tree_id, const char *intf_str);
void ipnl_reswarn_slot_pktinsert(int pk_id, int tree_id, const char *intf_str, int slot);
void ipnl_reswarn_ttlexp(int pk_id, int tree_id, const char *rcv_intf_str, const char *dest_str);

/* ---- packet drop (ip_packet_drop_loghndl) ---- */

/* Once per simulation. */
void ipnl_firewall_dgram_reject_log_write(void);

/* ---- radio auto-assignment ---- */

/* On ip_radio_2wireless_intf_loghndl. */
void ipnl_protwarn_radio_staticassignment_req(void);
/* On ip_radio_wireless_intf_loghndl. */
void ipnl_protwarn_radio_static_reassign(const char *prev_addr_str, const char *new_addr_str);

#endif /* IP_NOTIF_LOG_SUPPORT_H */
