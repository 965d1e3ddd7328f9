/*
 * gna_rlogin_mgr.cpp: the remote login manager (gna_rlogin.h).
 *
 * Path of a start: open (the session's OPEN, forced through TPAL) -> the
 * OPEN confirmation 20: the first command at once -> idle, where commands
 * (-100) leave and their echoes and responses come, each counted with its
 * own response time -> the end (-101): the CLOSE request, which the server
 * answers after the session's pending jobs -> the first CLOSE CONFIRM asks
 * for the close -> the CLOSE (66) or ABORT (130) indication: close
 * session, where the manager frees what it holds and destroys itself.
 *
 * A next command exactly at the end time leaves before the CLOSE (the end
 * is scheduled again behind it); a later one is not scheduled. What the
 * manager holds goes at its end, or in its release hook when the run ends
 * first.
 */
#include "gna_rlogin.h"

#include "gna_app_client.h"
#include "gna_app_mgr_support.h"
#include "gna_app_session_mgr.h"
#include "gna_support.h"
#include "tpal_app_support.h"

namespace {

using Sv = GnaT_Rlogin_Mgr_Sv;
using Tv = SimT_Fsm_No_Temps;

enum { St_Open, St_Idle, St_Send_Command, St_Get_Response, St_Send_Close, St_Close_Session };

int rlogin_mgr_trace(void) { return prim_sim_debug() && prim_prg_odb_ltrace_active("gna_rlogin"); }

const GnaT_Rlogin_Desc *rlogin_mgr_desc(const Sv *sv) {
    return static_cast<const GnaT_Rlogin_Desc *>(
        sv->traffic.application_info_ptr->application_row->application->per_type_description);
}

void rlogin_mgr_free(Sv *sv) {
    app_client_free(sv);
    if (sv->inter_command_time_dist_handle != NULL) nmu_dist_destroy(sv->inter_command_time_dist_handle);
    sv->inter_command_time_dist_handle = NULL;
}

void open_enter(Sv *sv, Tv *) {
    if (sv->sess_ptr != NULL) return;
    auto *app = static_cast<GnaT_App_Instance *>(prim_pro_argmem_access());
    if (app == NULL)
        rlogin_mgr_error("Unable to get the application information from the parent profile manager process",
                           NULL, NULL);
    const int trace = rlogin_mgr_trace();
    app_mgr_start_trace(trace, "Remote Login", app);
    sv->ending_event_handle = app_session_mgr_end_schedule(sv, app);
    const char *server = app_server_name_select(app);
    const auto *desc = static_cast<const GnaT_Rlogin_Desc *>(app->application_row->application->per_type_description);
    sv->inter_command_time_dist_handle =
        nmu_dist_scaled_load_from_string(desc->inter_command_time, 1.0 / app->traffic_scaling_factor);
    sv->tpal_objid = app->global_information->transport_module;
    app_traffic_init(&sv->traffic, GnaC_Traffic_Rlogin, app,
                     app->global_information->application_segment_size * 8.0, GnaC_Service_Rlogin);
    app_client_session_open(sv, app, server, GnaC_Rlogin_Remote_Port, desc->rsvp_block.type_of_service, trace);
    app_traffic_stats_register(&sv->traffic);
}

bool is_open_conf(const Sv *sv, const Tv *) { return app_session_mgr_open_confirmed(sv); }
bool is_open_end(const Sv *sv, const Tv *) { return app_session_mgr_open_ended(sv); }
bool is_open_wait(const Sv *sv, const Tv *) { return app_session_mgr_open_waits(sv); }
void open_established(Sv *sv, Tv *) { app_session_mgr_open_established(sv, rlogin_mgr_trace()); }
void open_end(Sv *sv, Tv *) { app_session_mgr_open_end(sv, rlogin_mgr_trace()); }
void open_stay(Sv *sv, Tv *) { app_session_mgr_open_stay(sv, rlogin_mgr_trace()); }

bool is_stream(const Sv *, const Tv *) { return app_session_mgr_is_stream(); }
bool is_next(const Sv *, const Tv *) { return app_session_mgr_is_self(GnaC_Session_Mgr_Code_Next); }
bool is_end(const Sv *, const Tv *) { return app_session_mgr_is_self(GnaC_Session_Mgr_Code_End); }
bool is_session_end(const Sv *, const Tv *) { return app_client_is_session_end(); }

/* One command: the next time, then the request's and the response's
 * sizes; the next command up to the end time, one exactly at the end
 * before the CLOSE. */
void send_command_enter(Sv *sv, Tv *) {
    const int trace = rlogin_mgr_trace();
    const GnaT_Rlogin_Desc *desc = rlogin_mgr_desc(sv);
    const double next = nmu_dist_outcome(sv->inter_command_time_dist_handle) + prim_sim_time();
    const double request_size = nmu_dist_outcome(desc->terminal_traffic);
    const double response_size = nmu_dist_outcome(desc->host_traffic);
    prim_ici_install(sv->req_ici_ptr);
    Packet *pk = app_pkt_create(GnaC_Service_Rlogin, request_size, response_size, 0, 1, 1, sv->req_ici_ptr, trace);
    app_pk_to_tpal_send(&sv->traffic, pk, 0);
    app_mgr_next_schedule(next, GnaC_Session_Mgr_Code_Next, sv->application_death_time, &sv->ending_event_handle,
                          GnaC_Session_Mgr_Code_End);
    if (trace) prim_prg_odb_print_major("Remote Login Command Sent", (const char *)NULL);
}

void get_response_enter(Sv *sv, Tv *) { app_session_mgr_response_take(sv, rlogin_mgr_trace()); }

void send_close_enter(Sv *sv, Tv *) {
    app_session_mgr_close_send(sv, GnaC_Service_Rlogin, 0, rlogin_mgr_trace());
}

void close_session_enter(Sv *sv, Tv *) { app_session_mgr_close_down(sv, rlogin_mgr_trace(), rlogin_mgr_free); }

void rlogin_mgr_diag(Sv *) {}

/* open answers the confirmation, the failures, the end time and stray
 * packets; anything else is the frame's transition error. */
using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr open_tr[] = {{is_open_conf, open_established, St_Idle},
                          {is_open_end, open_end, St_Close_Session},
                          {is_open_wait, open_stay, St_Open}};
constexpr Tr idle_tr[] = {{is_stream, nullptr, St_Get_Response},
                          {is_next, nullptr, St_Send_Command},
                          {is_end, nullptr, St_Send_Close},
                          {is_session_end, nullptr, St_Close_Session},
                          {nullptr, nullptr, St_Idle}};
constexpr Tr to_idle_tr[] = {{nullptr, nullptr, St_Idle}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {St_Open, "open", SimC_Fsm_Unforced, open_enter, nullptr, open_tr},
    {St_Idle, "idle", SimC_Fsm_Unforced, nullptr, nullptr, idle_tr},
    {St_Send_Command, "send command", SimC_Fsm_Forced, send_command_enter, nullptr, to_idle_tr},
    {St_Get_Response, "get response", SimC_Fsm_Forced, get_response_enter, nullptr, to_idle_tr},
    {St_Send_Close, "send close", SimC_Fsm_Forced, send_close_enter, nullptr, to_idle_tr},
    {St_Close_Session, "close session", SimC_Fsm_Unforced, close_session_enter, nullptr, to_idle_tr},
};
constexpr auto own_svars = SIM_FSM_FIELD_SVARS(Sv, GNA_RLOGIN_MGR_FIELDS);
constexpr SimT_Fsm_Svar_Group svar_groups[] = {{0, own_svars}, SIM_FSM_SVARS_OF(Sv, traffic, gna_app_traffic_svars)};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = St_Open,
                                          .diag = rlogin_mgr_diag,
                                          .terminate = rlogin_mgr_free,
                                          .release = rlogin_mgr_free,
                                          .svars = svar_groups};

}  // namespace

void rlogin_mgr_error(const char *text1, const char *text2, const char *text3) {
    prim_sim_end("Error in Rlogin application manager process:", text1 != NULL ? text1 : "",
                 text2 != NULL ? text2 : "", text3 != NULL ? text3 : "");
}

SIM_FSM_MODEL_EXPORT(gna_rlogin_mgr, model)
