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

#include "gna_app_mgr_support.h"
#include "gna_app_session_mgr.h"
#include "tpal_app_support.h"

namespace {

using Sv = GnaT_Rlogin_Mgr_Sv;
using Kind = GnaT_Session_Mgr_Kind<Sv, GnaT_Rlogin_Desc>;

int rlogin_mgr_trace(void) { return prim_sim_debug() && prim_prg_odb_ltrace_active("gna_rlogin"); }

/* One command (send command's enter): the next time, then the request's
 * and the response's sizes; the next command up to the end time, one
 * exactly at the end before the CLOSE. */
void command_send(Sv *sv) {
    const int trace = rlogin_mgr_trace();
    const GnaT_Rlogin_Desc *desc = app_session_mgr_desc<Kind>(sv);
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

void close_send(Sv *sv) { app_session_mgr_close_send(sv, GnaC_Service_Rlogin, 0, rlogin_mgr_trace()); }

/* The shared session manager's model (gna_app_session_mgr.h) with these
 * names, service and steps. */
constexpr auto own_svars = SIM_FSM_FIELD_SVARS(Sv, GNA_RLOGIN_MGR_FIELDS);
constexpr Kind rlogin_kind = {
    .name = "Remote Login",
    .operation_state = "send command",
    .traffic_kind = GnaC_Traffic_Rlogin,
    .service_type = GnaC_Service_Rlogin,
    .remote_port = GnaC_Rlogin_Remote_Port,
    .interval_text = &GnaT_Rlogin_Desc::inter_command_time,
    .interval = &Sv::inter_command_time_dist_handle,
    .end_handle = &Sv::ending_event_handle,
    .trace = rlogin_mgr_trace,
    .error = rlogin_mgr_error,
    .request_send = command_send,
    .close_send = close_send,
    .svars = own_svars,
};

}  // namespace

void rlogin_mgr_error(const char *text1, const char *text2, const char *text3) {
    prim_sim_end("Error in Rlogin application manager process:", text1 != NULL ? text1 : "",
                 text2 != NULL ? text2 : "", text3 != NULL ? text3 : "");
}

SIM_FSM_MODEL_EXPORT(gna_rlogin_mgr, GnaT_Session_Mgr_Fsm<rlogin_kind>::model)
