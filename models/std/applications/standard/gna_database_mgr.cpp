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

#include "gna_app_session_mgr.h"
#include "tpal_app_support.h"

namespace {

using Sv = GnaT_Database_Mgr_Sv;
using Kind = GnaT_Session_Mgr_Kind<Sv, GnaT_Database_Desc>;

int database_mgr_trace(void) { return prim_sim_debug() && prim_prg_odb_ltrace_active("gna_database"); }

/* One transaction (entry/query's enter): a Query below the mix, else an
 * Entry; the next one only when it comes before the end time. */
void transaction_send(Sv *sv) {
    const int trace = database_mgr_trace();
    const GnaT_Database_Desc *desc = app_session_mgr_desc<Kind>(sv);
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

void close_send(Sv *sv) {
    const int trace = database_mgr_trace();
    if (trace) prim_prg_odb_print_major("Sending CLOSE Command to Database Server", (const char *)NULL);
    app_session_mgr_close_send(sv, GnaC_Service_Database, GnaC_Traffic_Db_Close, trace);
}

/* The shared session manager's model (gna_app_session_mgr.h) with these
 * names, service and steps. */
constexpr auto own_svars = SIM_FSM_FIELD_SVARS(Sv, GNA_DATABASE_MGR_FIELDS);
constexpr Kind database_kind = {
    .name = "Database",
    .operation_state = "entry/query",
    .traffic_kind = GnaC_Traffic_Database,
    .service_type = GnaC_Service_Database,
    .remote_port = GnaC_Database_Remote_Port,
    .interval_text = &GnaT_Database_Desc::transaction_interarrival_time,
    .interval = &Sv::trans_intertime_dist_handle,
    .end_handle = nullptr,
    .trace = database_mgr_trace,
    .error = database_mgr_error,
    .request_send = transaction_send,
    .close_send = close_send,
    .svars = own_svars,
};

}  // namespace

void database_mgr_error(const char *text1, const char *text2, const char *text3) {
    prim_sim_end("Error in Database application manager process:", text1 != NULL ? text1 : "",
                 text2 != NULL ? text2 : "", text3 != NULL ? text3 : "");
}

SIM_FSM_MODEL_EXPORT(gna_database_mgr, GnaT_Session_Mgr_Fsm<database_kind>::model)
