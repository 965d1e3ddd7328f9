/*
 * rip_notif_log_support.h: the simulation-log messages of UDP and of RIP
 * routing processes (rip_notif_log_support.cpp).
 *
 * The package owns ten log handles (subjects "RIP" and "UDP"), created
 * together once per simulation by rip_notification_log_init, and one
 * writer per situation. A writer formats the few values of its situation
 * into one fixed text and writes one entry on its handle; it returns
 * nothing and changes nothing else. A writer called before the handles
 * exist writes on an invalid handle, which the kernel ignores.
 *
 * The UDP process calls the init and the four udp_* writers. The rip_*
 * writers serve a RIP routing process; none is part of the system yet, so
 * nothing calls them.
 *
 * Three writers write at most once per simulation, each with its own flag
 * (set by the entry, so one called before the handles exist writes its
 * entry at its first call after them): udp_dgram_discard_log_write,
 * rip_sim_eff_attr_log_write and rip_sim_eff_log_write.
 *
 * Per-simulation state (the handles, their once-flag and the three
 * once-only flags) is restored by the library reset.
 */
#ifndef RIP_NOTIF_LOG_SUPPORT_H
#define RIP_NOTIF_LOG_SUPPORT_H

#include <sim_kernel.h>

#include "ip_addr_v4.h"
#include "nmu_notif_log.h"

/* Default message limits of the four log categories. */
#define RipC_Notif_Log_Config_Default_Limit 64
#define RipC_Notif_Log_Protocol_Default_Limit 128
#define RipC_Notif_Log_Results_Default_Limit 128
#define RipC_Notif_Log_Low_Level_Default_Limit 32

/* The handles (all zero, hence invalid, until rip_notification_log_init has
 * run in the simulation), in the order they are created. */
#define RipC_Notif_Log_Config_Limit_Attr "RIP Configuration Log Message Limit"
#define RipC_Notif_Log_Protocol_Limit_Attr "RIP Protocol Log Message Limit"
#define RipC_Notif_Log_Results_Limit_Attr "RIP Results Log Message Limit"
#define RipC_Notif_Log_Low_Level_Limit_Attr "RIP Low-Level Log Message Limit"
#define RIP_NOTIF_LOG_HANDLES(X)                                                                                    \
    X(rip_attr_setting_log_handle, PRIMC_LOG_CONFIG, "RIP", "Attribute Settings", RipC_Notif_Log_Config_Limit_Attr, \
      RipC_Notif_Log_Config_Default_Limit)                                                                          \
    X(rip_conf_log_handle, PRIMC_LOG_CONFIG, "RIP", "Neighbor Modules", RipC_Notif_Log_Config_Limit_Attr,           \
      RipC_Notif_Log_Config_Default_Limit)                                                                          \
    X(udp_conf_log_handle, PRIMC_LOG_CONFIG, "UDP", "Neighbor Modules", RipC_Notif_Log_Config_Limit_Attr,           \
      RipC_Notif_Log_Config_Default_Limit)                                                                          \
    X(rip_timeout_log_handle, PRIMC_LOG_PROTOCOL, "RIP", "Timeouts", RipC_Notif_Log_Protocol_Limit_Attr,            \
      RipC_Notif_Log_Protocol_Default_Limit)                                                                        \
    X(udp_packet_drop_log_handle, PRIMC_LOG_PROTOCOL, "UDP", "Packet Drop", RipC_Notif_Log_Protocol_Limit_Attr,     \
      RipC_Notif_Log_Protocol_Default_Limit)                                                                        \
    X(rip_results_log_handle, PRIMC_LOG_RESULTS, "RIP", "Performance", RipC_Notif_Log_Results_Limit_Attr,           \
      RipC_Notif_Log_Results_Default_Limit)                                                                         \
    X(udp_llm_log_handle, PRIMC_LOG_LOWLEVEL, "UDP", "LLM Related", RipC_Notif_Log_Low_Level_Limit_Attr,            \
      RipC_Notif_Log_Low_Level_Default_Limit)                                                                       \
    X(udp_port_log_handle, PRIMC_LOG_LOWLEVEL, "UDP", "Create Local Port", RipC_Notif_Log_Low_Level_Limit_Attr,     \
      RipC_Notif_Log_Low_Level_Default_Limit)                                                                       \
    X(rip_create_rcv_port_log_handle, PRIMC_LOG_LOWLEVEL, "RIP", "Create UDP Receive Port",                         \
      RipC_Notif_Log_Low_Level_Limit_Attr, RipC_Notif_Log_Low_Level_Default_Limit)                                  \
    X(rte_table_inconsistency_log_handle, PRIMC_LOG_CONFIG, "RIP", "Routing Table Configuration",                   \
      RipC_Notif_Log_Config_Limit_Attr, RipC_Notif_Log_Config_Default_Limit)
NMU_NOTIF_LOG_HANDLES_DECLARE(RIP_NOTIF_LOG_HANDLES, rip_notif)

/* The leading fields of a RIP route entry, as rip_timeout_log_write reads
 * them: the destination network first and the next hop third. */
typedef struct RipT_Route_Entry_Head {
    IpT_Address dest_network;
    IpT_Address second; /* not read by the log package */
    IpT_Address next_hop;
} RipT_Route_Entry_Head;

/* Kinds of rip_timeout_log_write. */
#define RipC_Timeout_Kind_Timeout 0
#define RipC_Timeout_Kind_Garbage_Collection 1

/* Creates the ten handles the first time it is called in a simulation;
 * later calls do nothing. Each category's limit is its default (64, 128,
 * 128, 32) unless the simulation attribute "RIP Configuration Log Message
 * Limit", "RIP Protocol Log Message Limit", "RIP Results Log Message Limit"
 * or "RIP Low-Level Log Message Limit" exists, whose integer value is then
 * used. */
void rip_notification_log_init(void);

/* ---- UDP ---- */

/* A CREATE asked for a port already bound ("UDP" / "Create Local Port"). */
void udp_port_err_log_write(int port);
/* A CREATE came from a module with no packet stream from UDP ("UDP" /
 * "Neighbor Modules"). */
void udp_conf_err_log_write(void);
/* The LAN support could not record a transport session ("UDP" / "LLM
 * Related"). */
void udp_llm_low_level_log_write(void);
/* A datagram for a port nobody bound was destroyed ("UDP" / "Packet
 * Drop"); once per simulation. */
void udp_dgram_discard_log_write(int port);

/* ---- RIP ---- */

/* The UDP receive port could not be bound ("RIP" / "Create UDP Receive
 * Port"). */
void rip_create_udp_rcv_port_log_write(int port);
/* "RIP Local Port Number" is not 520 ("RIP" / "Attribute Settings", as the
 * attribute writers below). */
void rip_local_port_attr_log_write(int port);
/* "RIP Sim Efficiency" holds an unknown value (borrowed; NULL shows
 * empty); once per simulation. */
void rip_sim_eff_attr_log_write(const char *value);
/* "RIP Update Stop Time" is too short for "RIP Update Interval"; the new
 * stop time is the one taken instead. */
void rip_stop_time_attr_log_write(double update_interval, double update_stop_time, double new_stop_time);
/* "RIP Timeout Value" or "RIP Garbage Collection Value" is NOT_USED. */
void rip_timeout_attrs_log_write(void);
/* The node has more than one IP module ("RIP" / "Neighbor Modules", as the
 * next). */
void rip_ip_conf_err_log_write(void);
/* The node has zero or several UDP modules. */
void rip_udp_conf_err_log_write(void);
/* A node that can route runs RIP "Silent". */
void rip_silent_attr_log_write(void);
/* "RIP Interface Table" has fewer rows than "IP Address Information"; the
 * text shows the RIP rows, the IP rows and their difference. */
void rip_intf_table_attr_log_write(int ip_rows, int rip_rows);
/* A route entry (borrowed; NULL writes nothing) timed out (kind 0) or was
 * garbage-collected (kind 1) ("RIP" / "Timeouts"); any other kind writes
 * nothing. */
void rip_timeout_log_write(const RipT_Route_Entry_Head *route_entry, int kind);
/* Updates stop for simulation efficiency ("RIP" / "Performance"); once per
 * simulation. */
void rip_sim_eff_log_write(void);
/* An imported routing table has an inconsistent line ("RIP" / "Routing
 * Table Configuration", as the next): entry_number -1 for a line whose
 * number of entries is wrong, else the entry (0 the router's name, 1 the
 * destination network, 3 the next hop) that is wrong. */
void rip_rte_table_import_line_error_log_write(int line_number, int entry_number);
/* An imported routing table belongs to another network. */
void rip_rte_table_import_diff_ntwrk_log_write(void);

#endif /* RIP_NOTIF_LOG_SUPPORT_H */
