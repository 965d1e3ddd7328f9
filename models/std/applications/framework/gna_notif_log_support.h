/*
 * gna_notif_log_support.h: the application framework's simulation-log
 * messages (gna_notif_log_support.cpp).
 *
 * The package owns five log handles of the subject "Application", created
 * once per simulation by gna_notification_log_init (the application and
 * profile configuration processes call it when they parse, and the client
 * role of the client/server manager when it reads its client parameters;
 * the writers do not call it). A writer called before the handles exist
 * writes on invalid handles, which the kernel ignores.
 *
 * Each writer writes one entry: a fixed text of sections ("WARNING(S):",
 * "REASON(S):", "SUGGESTION(S):", ...), each heading on its own line and
 * the section's lines indented by one blank, sections separated by an
 * empty line, its arguments filled into the text's conversions. The
 * opening section of every text, its headings and the lines that readers
 * of old logs search for are kept as the applications have always written
 * them, misspellings included ("SYMPTOMS(S):", "Unkown", "dependenant",
 * "retransmisson"); the rest of the sections beyond those lines (most
 * causes and suggestions) is the package's own wording.
 *
 * Text arguments are borrowed for the call; a NULL text is written as
 * "Unknown" (the application of gna_close_retrans_log_write as "Unknown
 * App"). Writers return nothing, never end the run and change nothing
 * else.
 *
 * Per-simulation state (the five handles and their once-flag) is restored
 * by the library reset; the package allocates nothing that outlives a call.
 */
#ifndef GNA_NOTIF_LOG_SUPPORT_H
#define GNA_NOTIF_LOG_SUPPORT_H

#include <sim_kernel.h>

#include "nmu_notif_log.h"

/* Default message limits. */
#define GnaC_Notif_Log_Config_Default_Limit 64
#define GnaC_Notif_Log_Protocol_Default_Limit 128
#define GnaC_Notif_Log_Results_Default_Limit 128

/* The handles, in their order of creation (all zero, hence invalid, until
 * gna_notification_log_init has run in the simulation). The three results
 * handles share one limit attribute; nothing writes on "No Results" and
 * "Invalid Results" yet. */
#define GNA_NOTIF_LOG_HANDLES(X)                                                                                  \
    X(gna_conf_log_handle, PRIMC_LOG_CONFIG, "Application", "Setup", "GNA Configuration Log Message Limit",       \
      GnaC_Notif_Log_Config_Default_Limit)                                                                        \
    X(gna_prot_log_handle, PRIMC_LOG_PROTOCOL, "Application", "Cli-Svr", "GNA Protocol Log Message Limit",        \
      GnaC_Notif_Log_Protocol_Default_Limit)                                                                      \
    X(gna_no_results_log_handle, PRIMC_LOG_RESULTS, "Application", "No Results", "GNA Results Log Message Limit", \
      GnaC_Notif_Log_Results_Default_Limit)                                                                       \
    X(gna_bad_results_log_handle, PRIMC_LOG_RESULTS, "Application", "Invalid Results",                            \
      "GNA Results Log Message Limit", GnaC_Notif_Log_Results_Default_Limit)                                      \
    X(gna_scaled_traffic_log_handle, PRIMC_LOG_RESULTS, "Application", "Traffic Generation",                      \
      "GNA Results Log Message Limit", GnaC_Notif_Log_Results_Default_Limit)
NMU_NOTIF_LOG_HANDLES_DECLARE(GNA_NOTIF_LOG_HANDLES, gna_notif)

/* Creates the five handles the first time it is called in a simulation;
 * later calls do nothing. Each limit is its default above unless its
 * integer simulation attribute ("GNA Configuration Log Message Limit",
 * "GNA Protocol Log Message Limit", "GNA Results Log Message Limit")
 * exists. */
void gna_notification_log_init(void);

/* ---- configuration ("Setup") ---- */

/* The voice encoder scheme has no parameters: G.711's are used. */
void gna_voice_default_encoder_params_log_write(const char *scheme);
/* An application client or manager could not open its session. */
void gna_open_failed_log_write(const char *application);
/* No protocol for the application on this node; "HTTP" (exactly) has a
 * text of its own. */
void gna_unsup_prot_log_write(const char *application);
/* The attribute of the application's row (counted from 0; the text names
 * row + 1) is "None". */
void gna_parser_abort_log_write(const char *application, const char *attribute, int row);
void gna_missing_profile_log_write(const char *profile);
void gna_missing_application_log_write(const char *profile, const char *application);
void gna_missing_service_log_write(const char *service);
void gna_incorrectly_configured_application_log_write(const char *application);
void gna_serial_ordered_appl_with_infinite_duration_log_write(const char *profile, const char *application);
void gna_serial_random_appl_with_infinite_duration_log_write(const char *profile, const char *application);
void gna_profile_repetition_ignored_log_write(const char *profile);
void gna_http_destination_not_found_log_write(const char *application);
void gna_custom_destination_not_found_log_write(const char *application);
void gna_custom_symbolic_name_not_resolved_log_write(const char *name, const char *task, const char *phase);
void gna_disabled_traffic_scaling_log_write(void);
void gna_ubo_source_tier_not_supported_log_write(const char *profile, const char *application, const char *file);
void gna_ubo_task_duration_expand_log_write(void);
void gna_ubo_acausal_wait_action_log_write(const char *tier, const char *destination);

/* ---- protocol ("Cli-Svr") ---- */

/* The application resends a CLOSE to server (a TPAL address). The text
 * names the server's node by its hierarchical name: the node of the first
 * record of the TPAL server registry whose host is server, "Unkown" while
 * the registry does not exist, for a NULL server or when no record
 * matches. "Ftp" and "Http" get the longer symptom. */
void gna_close_retrans_log_write(const char *application, const char *server);
/* The multicast group address (text) is no valid group address. */
void gna_mcast_addr_invalid_log_write(const char *address);

/* ---- results ("Traffic Generation") ---- */

/* The traffic scaling factor is set (written with "%5.2f"). */
void gna_scaling_factor_set_log_write(double factor);

#endif /* GNA_NOTIF_LOG_SUPPORT_H */
