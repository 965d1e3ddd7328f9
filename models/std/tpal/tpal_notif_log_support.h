/*
 * tpal_notif_log_support.h: the transport adaptation layer's simulation-log
 * messages (tpal_notif_log_support.cpp).
 *
 * The package owns three log handles of the subject "Transport_Interface",
 * created once per simulation by tpal_notification_log_init (every TPAL
 * dispatcher calls it in its first state), and one writer per situation.
 * A writer formats the values of its situation into its fixed texts and
 * writes them; it returns nothing, never ends the run and changes nothing
 * else (a caller for which the situation is fatal ends the run itself
 * afterwards). A writer called before the handles exist writes on invalid
 * handles, which the kernel ignores.
 *
 * Texts are borrowed for the call. The five writers that name a protocol
 * and an application on a failed registration, OPEN or forwarding write
 * "Unknown" for a NULL text; the others pass their texts on as given.
 *
 * Three writers write at most once per simulation, each with its own flag
 * (set by the entry, so one called before the handles exist still writes
 * at its first call after them): tpal_tcp_stat_match_log_write,
 * tpal_tcp_closed_send_log_write and tpal_tcp_unconf_send_log_write.
 *
 * Per-simulation state (the handles, the once-flag of the set-up and the
 * three once-only flags) is restored by the library reset.
 */
#ifndef TPAL_NOTIF_LOG_SUPPORT_H
#define TPAL_NOTIF_LOG_SUPPORT_H

#include <sim_kernel.h>

#include "ip_addr_v4.h"
#include "nmu_notif_log.h"

/* Default message limits (the low-level limit is read but has no handle). */
#define TpalC_Notif_Log_Config_Default_Limit 64
#define TpalC_Notif_Log_Protocol_Default_Limit 128
#define TpalC_Notif_Log_Results_Default_Limit 128
#define TpalC_Notif_Log_Low_Level_Default_Limit 32

/* The handles (all zero, hence invalid, until tpal_notification_log_init
 * has run in the simulation). */
#define TPAL_NOTIF_LOG_HANDLES(X)                                                                      \
    X(tpal_conf_log_handle, PRIMC_LOG_CONFIG, "Transport_Interface", "Setup",                          \
      "TPAL Configuration Log Message Limit", TpalC_Notif_Log_Config_Default_Limit)                    \
    X(tpal_prot_log_handle, PRIMC_LOG_PROTOCOL, "Transport_Interface", "Data_Transmission",            \
      "TPAL Protocol Log Message Limit", TpalC_Notif_Log_Protocol_Default_Limit)                       \
    X(tpal_results_log_handle, PRIMC_LOG_RESULTS, "Transport_Interface", "No_Results",                 \
      "TPAL Results Log Message Limit", TpalC_Notif_Log_Results_Default_Limit)
NMU_NOTIF_LOG_HANDLES_DECLARE(TPAL_NOTIF_LOG_HANDLES, tpal_notif)

/* Creates the three handles the first time it is called in a simulation;
 * later calls do nothing. The limits are the defaults above unless the
 * integer simulation attributes "TPAL Configuration Log Message Limit",
 * "TPAL Protocol Log Message Limit" or "TPAL Results Log Message Limit"
 * exist ("TPAL Low-Level Log Message Limit" is read too). */
void tpal_notification_log_init(void);

/* ---- dispatcher ---- */

/* Two TPAL modules have the explicit address addr; other_module is the one
 * that had it first. Names the caller's node and the other module's node. */
void tpal_auto_addr_dup_log_write(const char *addr, Objid other_module);
/* A server registered a protocol that has no interface on the node. */
void tpal_reg_prot_unsupport_log_write(const char *protocol, const char *application);
/* An OPEN named a protocol that has no interface on the node. */
void tpal_open_prot_unsupport_log_write(const char *protocol, const char *application);
/* An OPEN had an empty "Remote Address"; it is served as Random. */
void tpal_remote_host_set_to_random_log_write(const char *application);
/* No server for a Random, Random Local or Random Remote OPEN; host_spec is
 * compared by text with the three constants' texts (no match: only the
 * results entry). */
void tpal_random_host_not_found_log_write(const char *host_spec, const char *application, int port,
                                          const char *protocol);
/* The named host registers neither the service nor the port. */
void tpal_host_not_found_log_write(const char *host, const char *application, int port, const char *protocol);
/* An indication named a protocol with no transport record. */
void tpal_bad_prot_ind_log_write(const char *protocol, Objid source);
/* An indication came from a module that is no transport. */
void tpal_bad_source_ind_log_write(Objid source);

/* ---- TCP and UDP interfaces ---- */

/* An OPEN failed; protocol is "TCP" or "UDP". */
void tpal_open_failed_log_write(const char *protocol);
void tpal_no_ip_log_write(void);
void tpal_multi_ip_log_write(void);
void tpal_no_ip_addr_log_write(void);
void tpal_multi_ip_addr_log_write(const char *ip_addr);
void tpal_no_tpal_addr_log_write(const char *protocol);
void tpal_port_unavail_log_write(const char *protocol);
void tpal_tcp_no_sess_log_write(int conn_id);
/* Once per simulation. */
void tpal_tcp_stat_match_log_write(void);
void tpal_tcp_active_passive_log_write(void);
/* Once per simulation. */
void tpal_tcp_closed_send_log_write(void);
/* Once per simulation. */
void tpal_tcp_unconf_send_log_write(void);
void tpal_tcp_tpal_unknown_log_write(IpT_Address addr);

#endif /* TPAL_NOTIF_LOG_SUPPORT_H */
