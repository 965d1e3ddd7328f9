/*
 * gna_database_mgr.cpp: the database manager (gna_database.h).
 *
 * Path of a start: open (the session's OPEN, forced through TPAL) -> the
 * OPEN confirmation 20: the first transaction at once -> idle, where
 * transactions (-100) leave and responses come, each counted in the Entry
 * or Query group by its "type_of_request" -> the end (-101): the CLOSE
 * request, which the server answers after the session's pending jobs ->
 * the first CLOSE CONFIRM asks for the close -> the CLOSE (66) or ABORT
 * (130) indication: close session, where the manager frees what it holds
 * and destroys itself.
 *
 * A next transaction at or after the end time is not scheduled, so no
 * request follows the CLOSE on the session. What the manager holds goes at
 * its end, or in its release hook when the run ends first.
 */
#include "gna_database.h"

#include <cstdio>

#include "gna_app_client.h"
#include "gna_app_mgr_support.h"
#include "gna_app_session_mgr.h"
#include "gna_support.h"
#include "tpal_app_support.h"

namespace {

using Sv = GnaT_Database_Mgr_Sv;
using Tv = SimT_Fsm_No_Temps;

enum { St_Open, St_Idle, St_Transaction, St_Get_Response, St_Send_Close, St_Close_Session };

int database_mgr_trace(void) { return prim_sim_debug() && prim_prg_odb_ltrace_active("gna_database"); }

const GnaT_Database_Desc *database_mgr_desc(const Sv *sv) {
    return static_cast<const GnaT_Database_Desc *>(
        sv->traffic.application_info_ptr->application_row->application->per_type_description);
}

void database_mgr_free(Sv *sv) {
    app_client_free(sv);
    if (sv->trans_intertime_dist_handle != NULL) nmu_dist_destroy(sv->trans_intertime_dist_handle);
    sv->trans_intertime_dist_handle = NULL;
}

void open_enter(Sv *sv, Tv *) {
    if (sv->sess_ptr != NULL) return;
    auto *app = static_cast<GnaT_App_Instance *>(prim_pro_argmem_access());
    if (app == NULL)
        database_mgr_error("Unable to get the application information from the parent profile manager process",
                           NULL, NULL);
    const int trace = database_mgr_trace();
    app_mgr_start_trace(trace, "Database", app);
    app_session_mgr_end_schedule(sv, app);
    const char *server = app_server_name_select(app);
    const auto *desc = static_cast<const GnaT_Database_Desc *>(app->application_row->application->per_type_description);
    sv->trans_intertime_dist_handle =
        nmu_dist_scaled_load_from_string(desc->transaction_interarrival_time, 1.0 / app->traffic_scaling_factor);
    sv->tpal_objid = app->global_information->transport_module;
    app_traffic_init(&sv->traffic, GnaC_Traffic_Database, app,
                     app->global_information->application_segment_size * 8.0, GnaC_Service_Database);
    app_client_session_open(sv, app, server, GnaC_Database_Remote_Port, desc->rsvp_block.type_of_service, trace);
    app_traffic_stats_register(&sv->traffic);
}

bool is_open_conf(const Sv *sv, const Tv *) { return app_session_mgr_open_confirmed(sv); }
bool is_open_end(const Sv *sv, const Tv *) { return app_session_mgr_open_ended(sv); }
bool is_open_wait(const Sv *sv, const Tv *) { return app_session_mgr_open_waits(sv); }
void open_established(Sv *sv, Tv *) { app_session_mgr_open_established(sv, database_mgr_trace()); }
void open_end(Sv *sv, Tv *) { app_session_mgr_open_end(sv, database_mgr_trace()); }
void open_stay(Sv *sv, Tv *) { app_session_mgr_open_stay(sv, database_mgr_trace()); }

bool is_stream(const Sv *, const Tv *) { return app_session_mgr_is_stream(); }
bool is_next(const Sv *, const Tv *) { return app_session_mgr_is_self(GnaC_Session_Mgr_Code_Next); }
bool is_end(const Sv *, const Tv *) { return app_session_mgr_is_self(GnaC_Session_Mgr_Code_End); }
bool is_session_end(const Sv *, const Tv *) { return app_client_is_session_end(); }

/* One transaction: a Query below the mix, else an Entry; the next one only
 * when it comes before the end time. */
void transaction_enter(Sv *sv, Tv *) {
    const int trace = database_mgr_trace();
    const GnaT_Database_Desc *desc = database_mgr_desc(sv);
    const bool query = prim_dist_uniform(1.0) < desc->transaction_mix;
    if (trace) {
        char line[PRIMC_TEXT_SIZE * 2];
        std::snprintf(line, sizeof line, query ? "%s Manager Query at t = %f" : "%s Manager Entry at t = %f",
                      app_session_mgr_app_name(sv), prim_sim_time());
        prim_prg_odb_print_major(line, (const char *)NULL);
    }
    const double size = nmu_dist_outcome(desc->transaction_size);
    const int kind = query ? GnaC_Traffic_Db_Query : GnaC_Traffic_Db_Entry;
    prim_ici_install(sv->req_ici_ptr);
    Packet *pk = app_pkt_create(GnaC_Service_Database, query ? 512.0 : size, query ? size : 512.0, 0, 0, 1,
                                sv->req_ici_ptr, trace);
    if (!prim_pk_nfd_set(pk, GnaC_Fd_Type_Of_Request, kind)) {
        prim_pk_destroy(pk);
        database_mgr_error("Database Application unable to set the fields structure from outgoing packet", NULL,
                           NULL);
    }
    app_pk_to_tpal_send(&sv->traffic, pk, kind);
    const double next = prim_sim_time() + nmu_dist_outcome(sv->trans_intertime_dist_handle);
    if (next < sv->application_death_time) prim_intrpt_schedule_self(next, GnaC_Session_Mgr_Code_Next);
}

void get_response_enter(Sv *sv, Tv *) { app_session_mgr_response_take(sv, database_mgr_trace()); }

void send_close_enter(Sv *sv, Tv *) {
    const int trace = database_mgr_trace();
    if (trace) prim_prg_odb_print_major("Sending CLOSE Command to Database Server", (const char *)NULL);
    app_session_mgr_close_send(sv, GnaC_Service_Database, GnaC_Traffic_Db_Close, trace);
}

void close_session_enter(Sv *sv, Tv *) { app_session_mgr_close_down(sv, database_mgr_trace(), database_mgr_free); }

void database_mgr_diag(Sv *) {}

/* open answers the confirmation, the failures, the end time and stray
 * packets; anything else is the frame's transition error. */
using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr open_tr[] = {{is_open_conf, open_established, St_Idle},
                          {is_open_end, open_end, St_Close_Session},
                          {is_open_wait, open_stay, St_Open}};
constexpr Tr idle_tr[] = {{is_stream, nullptr, St_Get_Response},
                          {is_next, nullptr, St_Transaction},
                          {is_end, nullptr, St_Send_Close},
                          {is_session_end, nullptr, St_Close_Session},
                          {nullptr, nullptr, St_Idle}};
constexpr Tr to_idle_tr[] = {{nullptr, nullptr, St_Idle}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {St_Open, "open", SimC_Fsm_Unforced, open_enter, nullptr, open_tr},
    {St_Idle, "idle", SimC_Fsm_Unforced, nullptr, nullptr, idle_tr},
    {St_Transaction, "entry/query", SimC_Fsm_Forced, transaction_enter, nullptr, to_idle_tr},
    {St_Get_Response, "get response", SimC_Fsm_Forced, get_response_enter, nullptr, to_idle_tr},
    {St_Send_Close, "send close", SimC_Fsm_Forced, send_close_enter, nullptr, to_idle_tr},
    {St_Close_Session, "close session", SimC_Fsm_Unforced, close_session_enter, nullptr, to_idle_tr},
};
constexpr auto own_svars = SIM_FSM_FIELD_SVARS(Sv, GNA_DATABASE_MGR_FIELDS);
constexpr SimT_Fsm_Svar_Group svar_groups[] = {{0, own_svars}, SIM_FSM_SVARS_OF(Sv, traffic, gna_app_traffic_svars)};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = St_Open,
                                          .diag = database_mgr_diag,
                                          .terminate = database_mgr_free,
                                          .release = database_mgr_free,
                                          .svars = svar_groups};

}  // namespace

void database_mgr_error(const char *text1, const char *text2, const char *text3) {
    prim_sim_end("Error in Database application manager process:", text1 != NULL ? text1 : "",
                 text2 != NULL ? text2 : "", text3 != NULL ? text3 : "");
}

SIM_FSM_MODEL_EXPORT(gna_database_mgr, model)
