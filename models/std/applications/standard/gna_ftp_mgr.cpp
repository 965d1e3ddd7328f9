/*
 * gna_ftp_mgr.cpp: the FTP manager (gna_ftp_mgr.h).
 *
 * Timing: the first request's self interrupt (code -1) is scheduled for
 * the start time before the end's (code -2), so a duration of 0 still
 * makes one request. A next request that falls exactly on the end time is
 * made: the end interrupt is cancelled and scheduled again behind it. No
 * request interrupt is pending when the end comes.
 *
 * The manager owns the client information and the scaled inter-request
 * distribution; it frees both at its end and, when the run ends first, in
 * its release hook. Its clients live on by themselves.
 */
#include "gna_ftp_mgr.h"

#include <cstdio>

#include "gna_app_mgr_support.h"
#include "gna_support.h"
#include "tpal_app_support.h"

namespace {

using Sv = GnaT_Ftp_Mgr_Sv;
using Tv = SimT_Fsm_No_Temps;

enum { St_Init, St_Idle, St_Get_Put, St_End };

bool ftp_mgr_trace(void) { return prim_sim_debug() && prim_prg_odb_ltrace_active("gna_ftp"); }

const GnaT_Ftp_Desc *ftp_mgr_desc(const Sv *sv) {
    return static_cast<const GnaT_Ftp_Desc *>(
        sv->application_info_ptr->application_row->application->per_type_description);
}

void init_enter(Sv *sv, Tv *) {
    auto *app = static_cast<GnaT_App_Instance *>(prim_pro_argmem_access());
    if (app == NULL)
        ftp_mgr_error("Unable to get the application information from the parent profile manager process", NULL, NULL);
    sv->application_info_ptr = app;
    const double now = prim_sim_time();
    app_mgr_start_trace(ftp_mgr_trace(), "FTP", app);
    prim_intrpt_schedule_self(now, GnaC_Ftp_Mgr_Code_Request);
    sv->end_of_application = now + app->run_duration;
    sv->ending_event_handle = prim_intrpt_schedule_self(sv->end_of_application, GnaC_Ftp_Mgr_Code_End);
    sv->ftp_client_info_ptr = static_cast<GnaT_Ftp_Client_Info *>(prim_prg_mem_alloc(sizeof(GnaT_Ftp_Client_Info)));
    const GnaT_Ftp_Desc *desc = ftp_mgr_desc(sv);
    sv->inter_request_time_dist_handle =
        nmu_dist_scaled_load_from_string(desc->inter_request_time, 1.0 / app->traffic_scaling_factor);
    GnaT_Ftp_Client_Info *info = sv->ftp_client_info_ptr;
    info->type_of_service = desc->rsvp_block.type_of_service;
    info->server_name = app_server_name_select(app);
    info->app_instance = app;
}

bool is_request(const Sv *, const Tv *) { return prim_intrpt_code() == GnaC_Ftp_Mgr_Code_Request; }
bool is_end(const Sv *, const Tv *) { return prim_intrpt_code() == GnaC_Ftp_Mgr_Code_End; }

/* One request: its client, get or put, the file size, the client's first
 * invocation, then the next request unless it would come after the end. */
void get_put_enter(Sv *sv, Tv *) {
    GnaT_Ftp_Client_Info *info = sv->ftp_client_info_ptr;
    const Prohandle client = prim_pro_create("gna_ftp_cli", NULL);
    const bool get = prim_dist_uniform(1.0) < ftp_mgr_desc(sv)->command_mix;
    info->request_type = get ? GnaC_Service_Ftp_Get : GnaC_Service_Ftp_Put;
    if (ftp_mgr_trace())
        prim_prg_odb_print_major(get ? "Spawn a FTP process for GET command" : "Spawn a FTP process for PUT command",
                                 (const char *)NULL);
    info->file_size = nmu_dist_outcome(ftp_mgr_desc(sv)->file_size);
    prim_pro_invoke(client, info);
    const double next = prim_sim_time() + nmu_dist_outcome(sv->inter_request_time_dist_handle);
    app_mgr_next_schedule(next, GnaC_Ftp_Mgr_Code_Request, sv->end_of_application, &sv->ending_event_handle,
                          GnaC_Ftp_Mgr_Code_End);
}

/* Frees what the manager owns: its end and the end of the run alike. */
void ftp_mgr_free(Sv *sv) {
    prim_prg_mem_free(sv->ftp_client_info_ptr);
    sv->ftp_client_info_ptr = NULL;
    if (sv->inter_request_time_dist_handle != NULL) nmu_dist_destroy(sv->inter_request_time_dist_handle);
    sv->inter_request_time_dist_handle = NULL;
}

void end_enter(Sv *sv, Tv *) {
    if (ftp_mgr_trace()) {
        char line[64];
        std::snprintf(line, sizeof line, "End of FTP Manager at %f\n", prim_sim_time());
        prim_prg_odb_print_major(line, (const char *)NULL);
    }
    ftp_mgr_free(sv);
    prim_pro_destroy(prim_pro_self());
}

void ftp_mgr_diag(Sv *) {}

/* idle answers codes -1 and -2 only: any other is the frame's transition
 * error. */
using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_idle_tr[] = {{nullptr, nullptr, St_Idle}};
constexpr Tr idle_tr[] = {{is_request, nullptr, St_Get_Put}, {is_end, nullptr, St_End}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {St_Init, "init", SimC_Fsm_Forced, init_enter, nullptr, to_idle_tr},
    {St_Idle, "idle", SimC_Fsm_Unforced, nullptr, nullptr, idle_tr},
    {St_Get_Put, "get/put", SimC_Fsm_Forced, get_put_enter, nullptr, to_idle_tr},
    {St_End, "end", SimC_Fsm_Forced, end_enter, nullptr, to_idle_tr},
};
constexpr auto own_svars = SIM_FSM_FIELD_SVARS(Sv, GNA_FTP_MGR_FIELDS);
constexpr SimT_Fsm_Svar_Group svar_groups[] = {{0, own_svars}};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = St_Init,
                                          .diag = ftp_mgr_diag,
                                          .terminate = ftp_mgr_free,
                                          .release = ftp_mgr_free,
                                          .svars = svar_groups};

}  // namespace

void ftp_mgr_error(const char *text1, const char *text2, const char *text3) {
    prim_sim_end("Error in FTP application manager process:", text1 != NULL ? text1 : "", text2 != NULL ? text2 : "",
                 text3 != NULL ? text3 : "");
}

SIM_FSM_MODEL_EXPORT(gna_ftp_mgr, model)
