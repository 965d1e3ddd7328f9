/*
 * gna_app_session_mgr.h: the steps the application managers that keep one
 * session for their whole application start share (the database and the
 * remote login managers): the start, the open state's answers, the intake
 * of the server's answers, the close-down, and the process model they all
 * run (GnaT_Session_Mgr_Fsm), which a manager fills with its kind record
 * (GnaT_Session_Mgr_Kind): its names, its service and its request steps.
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
#include "gna_app_mgr_support.h"
#include "gna_notif_log_support.h"
#include "nmu_dist_support.h"
#include "sim_fsm.h"
#include "tpal_app_support.h"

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

/* ---- the process model ---- */

/* What one session manager gives the shared process model: Sv its state
 * block, Desc its application's per-type description. */
template <class S, class D>
struct GnaT_Session_Mgr_Kind {
    using Sv = S;
    using Desc = D;
    const char *name;            /* "Start of <name> Manager" in the start trace */
    const char *operation_state; /* the name of the state that sends one request */
    int traffic_kind;            /* GnaC_Traffic_* of the embedded traffic record */
    int service_type;            /* GnaC_Service_* of the requests */
    int remote_port;             /* the service's well-known port */
    char *Desc::*interval_text;  /* the time between requests, a distribution text */
    NmuT_Dist_Handle *Sv::*interval; /* that distribution scaled (owned) */
    Evhandle Sv::*end_handle;    /* keeps the end's event handle; NULL: not kept */
    int (*trace)(void);          /* the manager's trace label is on */
    void (*error)(const char *text1, const char *text2, const char *text3); /* ends the run */
    void (*request_send)(Sv *sv); /* one request: the operation state's enter executive */
    void (*close_send)(Sv *sv);   /* the CLOSE request: send close's enter executive */
    std::span<const SimT_Fsm_Svar> svars; /* the block's own named variables */
};

/* The application's description of a started manager (borrowed). */
template <class Kind>
const typename Kind::Desc *app_session_mgr_desc(const typename Kind::Sv *sv) {
    return static_cast<const typename Kind::Desc *>(
        sv->traffic.application_info_ptr->application_row->application->per_type_description);
}

/* Frees what the manager holds: the client's records and the scaled
 * distribution. */
template <class Kind>
void app_session_mgr_free(typename Kind::Sv *sv, const Kind &kind) {
    app_client_free(sv);
    if (sv->*kind.interval != NULL) nmu_dist_destroy(sv->*kind.interval);
    sv->*kind.interval = NULL;
}

/* The start (open's enter, once): the application instance of the argument
 * memory, the start trace, the end time and its interrupt, the server
 * drawn once, the scaled time between requests, the traffic record, the
 * session's OPEN and the statistics, in that order. */
template <class Kind>
void app_session_mgr_start(typename Kind::Sv *sv, const Kind &kind) {
    if (sv->sess_ptr != NULL) return;
    auto *app = static_cast<GnaT_App_Instance *>(prim_pro_argmem_access());
    if (app == NULL)
        kind.error("Unable to get the application information from the parent profile manager process", NULL, NULL);
    const int trace = kind.trace();
    app_mgr_start_trace(trace, kind.name, app);
    const Evhandle end = app_session_mgr_end_schedule(sv, app);
    if (kind.end_handle != nullptr) sv->*kind.end_handle = end;
    const char *server = app_server_name_select(app);
    const auto *desc = static_cast<const typename Kind::Desc *>(app->application_row->application->per_type_description);
    sv->*kind.interval = nmu_dist_scaled_load_from_string(desc->*kind.interval_text, 1.0 / app->traffic_scaling_factor);
    sv->tpal_objid = app->global_information->transport_module;
    app_traffic_init(&sv->traffic, kind.traffic_kind, app, app->global_information->application_segment_size * 8.0,
                     kind.service_type);
    app_client_session_open(sv, app, server, kind.remote_port, desc->rsvp_block.type_of_service, trace);
    app_traffic_stats_register(&sv->traffic);
}

/* The model of every session manager of kind K (a constexpr
 * GnaT_Session_Mgr_Kind): open (initial) -> idle, where the requests
 * (-100) go to the operation state, the server's packets to get response,
 * the end (-101) to send close, and the CLOSE or ABORT indication to close
 * session, which is never left. open answers the confirmation, the
 * failures, the end time and stray packets; anything else there is the
 * frame's transition error; idle takes any other interrupt back to idle.
 * The conditions are lambdas: the table check needs their addresses at
 * compile time. */
template <const auto &K>
struct GnaT_Session_Mgr_Fsm {
    using Sv = typename std::remove_cvref_t<decltype(K)>::Sv;
    using Tv = SimT_Fsm_No_Temps;
    using Tr = SimT_Fsm_Transition<Sv, Tv>;
    enum { St_Open, St_Idle, St_Operation, St_Get_Response, St_Send_Close, St_Close_Session };

    static void free_all(Sv *sv) { app_session_mgr_free(sv, K); }
    static void open_enter(Sv *sv, Tv *) { app_session_mgr_start(sv, K); }
    static void open_established(Sv *sv, Tv *) { app_session_mgr_open_established(sv, K.trace()); }
    static void open_end(Sv *sv, Tv *) { app_session_mgr_open_end(sv, K.trace()); }
    static void open_stay(Sv *sv, Tv *) { app_session_mgr_open_stay(sv, K.trace()); }
    static void operation_enter(Sv *sv, Tv *) { K.request_send(sv); }
    static void get_response_enter(Sv *sv, Tv *) { app_session_mgr_response_take(sv, K.trace()); }
    static void send_close_enter(Sv *sv, Tv *) { K.close_send(sv); }
    static void close_session_enter(Sv *sv, Tv *) { app_session_mgr_close_down(sv, K.trace(), free_all); }

    static constexpr auto is_open_conf = [](const Sv *sv, const Tv *) { return app_session_mgr_open_confirmed(sv); };
    static constexpr auto is_open_end = [](const Sv *sv, const Tv *) { return app_session_mgr_open_ended(sv); };
    static constexpr auto is_open_wait = [](const Sv *sv, const Tv *) { return app_session_mgr_open_waits(sv); };
    static constexpr auto is_stream = [](const Sv *, const Tv *) { return app_session_mgr_is_stream(); };
    static constexpr auto is_next = [](const Sv *, const Tv *) {
        return app_session_mgr_is_self(GnaC_Session_Mgr_Code_Next);
    };
    static constexpr auto is_end = [](const Sv *, const Tv *) {
        return app_session_mgr_is_self(GnaC_Session_Mgr_Code_End);
    };
    static constexpr auto is_session_end = [](const Sv *, const Tv *) { return app_client_is_session_end(); };

    static constexpr Tr open_tr[] = {{is_open_conf, open_established, St_Idle},
                                     {is_open_end, open_end, St_Close_Session},
                                     {is_open_wait, open_stay, St_Open}};
    static constexpr Tr idle_tr[] = {{is_stream, nullptr, St_Get_Response},
                                     {is_next, nullptr, St_Operation},
                                     {is_end, nullptr, St_Send_Close},
                                     {is_session_end, nullptr, St_Close_Session},
                                     {nullptr, nullptr, St_Idle}};
    static constexpr Tr to_idle_tr[] = {{nullptr, nullptr, St_Idle}};
    static constexpr SimT_Fsm_State<Sv, Tv> states[] = {
        {St_Open, "open", SimC_Fsm_Unforced, open_enter, nullptr, open_tr},
        {St_Idle, "idle", SimC_Fsm_Unforced, nullptr, nullptr, idle_tr},
        {St_Operation, K.operation_state, SimC_Fsm_Forced, operation_enter, nullptr, to_idle_tr},
        {St_Get_Response, "get response", SimC_Fsm_Forced, get_response_enter, nullptr, to_idle_tr},
        {St_Send_Close, "send close", SimC_Fsm_Forced, send_close_enter, nullptr, to_idle_tr},
        {St_Close_Session, "close session", SimC_Fsm_Unforced, close_session_enter, nullptr, to_idle_tr},
    };
    /* The block's own variables, then the embedded traffic record's. */
    static constexpr SimT_Fsm_Svar_Group svar_groups[] = {{0, K.svars},
                                                          SIM_FSM_SVARS_OF(Sv, traffic, gna_app_traffic_svars)};
    static constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                                     .initial_state = St_Open,
                                                     .diag = nullptr,
                                                     .terminate = free_all,
                                                     .release = free_all,
                                                     .svars = svar_groups};
};

#endif /* GNA_APP_SESSION_MGR_H */
