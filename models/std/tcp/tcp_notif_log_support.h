/*
 * tcp_notif_log_support.h: the TCP layer's simulation-log messages
 * (tcp_notif_log_support.cpp).
 *
 * The package owns the two log handles of the subject "TCP", created once
 * per simulation by tcp_notification_log_init (every TCP manager and
 * connection process calls it when it starts), and one writer per
 * situation. A writer formats the few values of its situation into one
 * fixed text and writes one entry on its handle; it returns nothing and
 * changes nothing else. A writer called before the handles exist writes on
 * an invalid handle, which the kernel ignores.
 *
 * Seven writers write at most once per simulation, each with its own flag
 * (set by the entry, so one called before the handles exist writes its
 * entry at its first call after them):
 * tcp_rcvbuff_truncate_log_write, tcp_retransmissions_log_write,
 * tcp_ack_unsent_log_write, tcp_dup_spec_log_write, tcp_rst_rcvd_log_write,
 * tcp_invalid_ack_rcvd_log_write and
 * tcp_max_retransmit_limit_reached_log_write.
 *
 * Per-simulation state (the handles, their once-flag and the seven
 * once-only flags) is restored by the library reset.
 */
#ifndef TCP_NOTIF_LOG_SUPPORT_H
#define TCP_NOTIF_LOG_SUPPORT_H

#include <sim_kernel.h>

#include "nmu_notif_log.h"

/* Default message limits of the two handles. */
#define TcpC_Notif_Log_Config_Default_Limit 64
#define TcpC_Notif_Log_Protocol_Default_Limit 128

/* The handles (all zero, hence invalid, until tcp_notification_log_init has
 * run in the simulation): configuration "TCP" / "Setup" and protocol
 * "TCP" / "Data_Transmission". */
#define TCP_NOTIF_LOG_HANDLES(X)                                                                             \
    X(tcp_conf_log_handle, PRIMC_LOG_CONFIG, "TCP", "Setup", "TCP Configuration Log Message Limit",          \
      TcpC_Notif_Log_Config_Default_Limit)                                                                   \
    X(tcp_prot_log_handle, PRIMC_LOG_PROTOCOL, "TCP", "Data_Transmission", "TCP Protocol Log Message Limit", \
      TcpC_Notif_Log_Protocol_Default_Limit)
NMU_NOTIF_LOG_HANDLES_DECLARE(TCP_NOTIF_LOG_HANDLES, tcp_notif)

/* The handle each TCP manager creates for itself when it starts (its own
 * limit of 25): low-level "TCP" / "Kernel_Error". */
#define TCP_NOTIF_LOG_MANAGER_HANDLES(X) \
    X(tcp_mgr_kernel_error_log_def, PRIMC_LOG_LOWLEVEL, "TCP", "Kernel_Error", NULL, 25)

/* Creates the two handles the first time it is called in a simulation;
 * later calls do nothing. The limits are 64 and 128 unless the simulation
 * attribute "TCP Configuration Log Message Limit" or "TCP Protocol Log
 * Message Limit" exists, whose integer value is then used. */
void tcp_notification_log_init(void);

/* ---- configuration log (tcp_conf_log_handle) ---- */

/* A connection reduced a receive buffer larger than allowed; once per
 * simulation. */
void tcp_rcvbuff_truncate_log_write(int configured_size, int new_size);
/* "Maximum ACK Delay" is 0.0. */
void tcp_max_ack_zero_log_write(void);
/* An OPEN came from a module with no packet stream from TCP. */
void tcp_no_stream_log_write(void);
/* A SYN found no listener; rem_addr_str is the remote address as text
 * (borrowed; NULL shows empty), as in the two writers below and the
 * protocol writers that take one. */
void tcp_unexpected_syn_log_write(int local_port, int rem_port, const char *rem_addr_str);
/* A segment with neither RST, ACK nor SYN came for no connection. */
void tcp_unexpected_seg_log_write(int local_port, int rem_port, const char *rem_addr_str);
/* A connection reported a status other than closed or aborted. */
void tcp_unknown_ind_log_write(int conn_id);
/* "Fast Recovery" on with "Fast Retransmit" off. */
void tcp_reno_without_tahoe_log_write(void);
/* SACK on without both fast retransmit and fast recovery. */
void tcp_sack_without_frfr_log_write(void);

/* ---- protocol log (tcp_prot_log_handle) ---- */

/* A connection retransmits; once per simulation. */
void tcp_retransmissions_log_write(void);
/* An acknowledgement came for data not yet sent; once per simulation. */
void tcp_ack_unsent_log_write(void);
/* An OPEN gave local port -1. */
void tcp_local_port_log_write(int local_port, int rem_port, const char *rem_addr_str);
/* An OPEN repeated the ports and remote address of an existing connection;
 * once per simulation. */
void tcp_dup_spec_log_write(int local_port, int rem_port, const char *rem_addr_str);
/* An OPEN named an existing connection id. */
void tcp_open_existing_log_write(int conn_id);
/* An OPEN yielded no connection. */
void tcp_open_failed_log_write(void);
/* An active OPEN had no remote address. */
void tcp_no_rem_addr_log_write(void);
/* A command ("SEND", "RECEIVE", "CLOSE" or "ABORT"; borrowed, NULL shows
 * empty) named no connection; the text shows the command, then the id. */
void tcp_invalid_conn_log_write(int conn_id, const char *command_name);
/* A RST came for no connection; once per simulation. */
void tcp_rst_rcvd_log_write(void);
/* An ACK came for no connection; once per simulation. */
void tcp_invalid_ack_rcvd_log_write(void);
/* A connection reached its retransmission limit, given as text (" %d
 * attempts" or " %4.2f seconds"; borrowed, NULL shows empty); once per
 * simulation. */
void tcp_max_retransmit_limit_reached_log_write(const char *limit_str);

#endif /* TCP_NOTIF_LOG_SUPPORT_H */
