/*
 * ip_qos_notif_log_support.h: the simulation-log messages of IP's QoS
 * support (queuing, CAR, RED, RSVP reception).
 *
 * The package has no handles of its own: its writers write on the IP log
 * handles of ip_notif_log_support.h (protocol warning, configuration
 * warning, configuration error). Each writer writes one fixed text as one
 * entry and returns nothing. Packet arguments are the kernel packet id and
 * tree id of the datagram.
 *
 * Two writers write at most once per simulation, each with its own flag
 * (set by the entry, as IP's once-only writers):
 * carnl_protwarn_pk_fragmented and qosnl_confwarn_stat_dim_exceed. The
 * others write at each call; their callers decide how often (the
 * missing-port warning once per queue manager, the congestion-drop warning
 * once per output queue, the missing-object warning from a discovery that
 * runs once). The library reset clears the two flags.
 */
#ifndef IP_QOS_NOTIF_LOG_SUPPORT_H
#define IP_QOS_NOTIF_LOG_SUPPORT_H

#include <sim_kernel.h>

/* Makes sure the IP log handles exist (ip_notif_log_handles_init): when the
 * IP routing process has created them, nothing changes. The output-queue
 * processes call it when they start. */
void ip_qos_notif_log_handles_init(void);

/* ---- protocol warnings (ip_prot_warning_loghndl) ---- */

/* An output queue dropped datagrams for congestion. */
void wfqnl_protwarn_pkdropped(int pk_id, int tree_id);
/* A fragment met a port criterion of the profile classifier. */
void wfqnl_protwarn_missing_port(int pk_id, int tree_id);
/* A fragment met a CAR rule with a port. Once per simulation. */
void carnl_protwarn_pk_fragmented(int pk_id, int tree_id);

/* ---- configuration warnings (ip_config_warning_loghndl) ---- */

/* Background utilization combined with WFQ on an interface. */
void wfqnl_configwarn_use_bg_traffic(void);
/* An interface names a CAR profile that is not published; the name is
 * shown twice. */
void carnl_configwarn_missing_profile(const char *profile_name);
/* A RED profile whose minimum threshold lies above its maximum. */
void rednl_confwarn_threshold_misconfiguration(const char *profile_name);
/* No QoS configuration object: the default profiles are published. */
void qosnl_confwarn_missing_conf_obj(void);
/* Queuing statistics stop at time: more queues than the statistic
 * dimension holds. Once per simulation. */
void qosnl_confwarn_stat_dim_exceed(double time, int stat_dimension);

/* ---- configuration errors (ip_config_error_loghndl) ---- */

/* An RSVP datagram reached its destination on an interface without RSVP;
 * the caller drops it. */
void rsvpnl_no_intf_support(void);

#endif /* IP_QOS_NOTIF_LOG_SUPPORT_H */
