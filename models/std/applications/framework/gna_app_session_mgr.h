/*
 * gna_app_session_mgr.h: the steps the application managers that keep one
 * session for their whole application start share (the database and the
 * remote login managers): the open state's answers, the intake of the
 * server's answers, and the close-down.
 *
 * Besides the client variables of gna_app_client.h, a manager's state block
 * names application_death_time and the closing mark
 * open_given_up (set when the end time comes before the OPEN confirmation).
 *
 * Self-interrupt codes: -100 the next operation, -101 the end.
 *
 * The end before the OPEN confirmation: the open failure is logged at once,
 * but the manager keeps its session record and waits in open with the mark
 * set (TPAL's OPEN is pending and its confirmation names the record). The
 * late confirmation is answered with a close, and the CLOSE or ABORT
 * indication ends the manager without a second entry.
 */
#ifndef GNA_APP_SESSION_MGR_H
#define GNA_APP_SESSION_MGR_H

#include <sim_kernel.h>

#include <cstdio>

#include "gna_app_client.h"
#include "gna_notif_log_support.h"

#define GnaC_Session_Mgr_Code_Next (-100)
#define GnaC_Session_Mgr_Code_End (-101)

template <class Sv>
const char *app_session_mgr_app_name(const Sv *sv) {
    return sv->traffic.application_info_ptr->application_row->application->name;
}

inline bool app_session_mgr_is_self(int code) {
    return prim_intrpt_type() == PRIMC_INTRPT_SELF && prim_intrpt_code() == code;
}

/* The start's first steps: the end time and its interrupt (whose handle is
 * returned). */
template <class Sv>
Evhandle app_session_mgr_end_schedule(Sv *sv, const GnaT_App_Instance *app) {
    sv->application_death_time = prim_sim_time() + app->run_duration;
    return prim_intrpt_schedule_self(sv->application_death_time, GnaC_Session_Mgr_Code_End);
}

/* Conditions of open. */
template <class Sv>
bool app_session_mgr_open_confirmed(const Sv *sv) {
    return !sv->open_given_up && app_client_is_remote(TpalC_App_Open_Conf);
}
/* A failed open: an ABORT, or a CLOSE before the confirmation; with the
 * mark set, the session's end. */
template <class Sv>
bool app_session_mgr_open_ended(const Sv *sv) {
    return sv->open_given_up ? app_client_is_session_end() : app_client_is_open_failure();
}
template <class Sv>
bool app_session_mgr_open_waits(const Sv *sv) {
    return app_session_mgr_is_self(GnaC_Session_Mgr_Code_End) || prim_intrpt_type() == PRIMC_INTRPT_STRM ||
           (sv->open_given_up && app_client_is_remote(TpalC_App_Open_Conf));
}

/* The OPEN confirmation: the first operation at once. */
template <class Sv>
void app_session_mgr_open_established(Sv *, int trace) {
    if (trace) prim_prg_odb_print_major("TPAL Connection Established", (const char *)NULL);
    prim_intrpt_schedule_self(prim_sim_time(), GnaC_Session_Mgr_Code_Next);
}

template <class Sv>
void app_session_mgr_open_failure_log(Sv *sv, int trace) {
    if (trace) prim_prg_odb_print_major("TPAL Connection ABORTED", (const char *)NULL);
    gna_open_failed_log_write(app_session_mgr_app_name(sv));
}

/* Leaving open for close session: the failure is logged unless the end
 * time logged it already. */
template <class Sv>
void app_session_mgr_open_end(Sv *sv, int trace) {
    if (!sv->open_given_up) app_session_mgr_open_failure_log(sv, trace);
}

/* Staying in open: the end time (the failure logged, the mark set), a
 * stray packet (destroyed), or with the mark set the late confirmation
 * (answered with a close). */
template <class Sv>
void app_session_mgr_open_stay(Sv *sv, int trace) {
    if (prim_intrpt_type() == PRIMC_INTRPT_STRM) {
        app_client_stray_destroy();
    } else if (app_session_mgr_is_self(GnaC_Session_Mgr_Code_End)) {
        app_session_mgr_open_failure_log(sv, trace);
        sv->open_given_up = 1;
    } else {
        app_client_session_close(sv, trace);
    }
}

/* Treats one whole packet of the server (consumed): counted by the
 * traffic package, and the first CLOSE CONFIRM asks for the close. */
template <class Sv>
void app_session_mgr_packet_treat(Sv *sv, Packet *pk, int trace) {
    const int command = app_rcvd_pkt_command_get(pk, trace);
    received_traffic_stats_write(&sv->traffic, pk, command);
    prim_pk_destroy(pk);
    app_client_close_confirm(sv, command, trace);
}

/* The stream interrupt's packet, and every whole packet it completes. */
template <class Sv>
void app_session_mgr_response_take(Sv *sv, int trace) {
    if (trace) prim_prg_odb_print_major("Packet received", (const char *)NULL);
    app_client_packets_take(sv, [trace](Sv *s, Packet *pk) { app_session_mgr_packet_treat(s, pk, trace); });
}

/* The close-down: its trace lines, the pending self interrupts cleared,
 * everything freed by free_all, the process destroyed. */
template <class Sv>
void app_session_mgr_close_down(Sv *sv, int trace, void (*free_all)(Sv *)) {
    if (trace) {
        prim_prg_odb_print_major(app_client_end_text(), (const char *)NULL);
        char line[PRIMC_TEXT_SIZE * 2];
        std::snprintf(line, sizeof line, "%s Manager Destroyed at t = %f", app_session_mgr_app_name(sv),
                      prim_sim_time());
        prim_prg_odb_print_major(line, (const char *)NULL);
    }
    prim_intrpt_clear_self();
    free_all(sv);
    prim_pro_destroy(prim_pro_self());
}

/* Conditions of idle. */
inline bool app_session_mgr_is_stream(void) { return prim_intrpt_type() == PRIMC_INTRPT_STRM; }

/* The CLOSE request of the session (1 byte, no response, command CLOSE,
 * count 0), consumed by the traffic package. */
template <class Sv>
void app_session_mgr_close_send(Sv *sv, int service_type, int request_kind, int trace) {
    prim_ici_install(sv->req_ici_ptr);
    Packet *pk = app_pkt_create(service_type, 1.0, 0.0, GnaC_Command_Close, 0, 0, sv->req_ici_ptr, trace);
    app_pk_to_tpal_send(&sv->traffic, pk, request_kind);
}

#endif /* GNA_APP_SESSION_MGR_H */
