/*
 * gna_print_mgr.cpp: the print manager (gna_print.h).
 *
 * Timing: the first job's self interrupt (code -1) is scheduled for the
 * start time before the end's (code -2), so a duration of 0 still makes
 * one job. A next job exactly on the end time is submitted before the
 * end; a later one is not scheduled ("Spawn a Print process" is traced
 * only for a job that is scheduled).
 *
 * The server is drawn once, at the start, for every job of the manager.
 * The manager owns the client information and the scaled interarrival
 * distribution; it frees both at its end and, when the run ends first, in
 * its release hook. Its clients live on by themselves.
 */
#include "gna_print.h"

#include "gna_app_mgr_support.h"
#include "gna_support.h"
#include "tpal_app_support.h"

namespace {

using Sv = GnaT_Print_Mgr_Sv;
using Tv = SimT_Fsm_No_Temps;

enum { St_Init, St_Idle, St_Send_File, St_End };

bool print_mgr_trace(void) { return prim_sim_debug() && prim_prg_odb_ltrace_active("gna_print"); }

const GnaT_Print_Desc *print_mgr_desc(const Sv *sv) {
    return static_cast<const GnaT_Print_Desc *>(
        sv->application_info_ptr->application_row->application->per_type_description);
}

void init_enter(Sv *sv, Tv *) {
    auto *app = static_cast<GnaT_App_Instance *>(prim_pro_argmem_access());
    if (app == NULL)
        print_mgr_error("Unable to get the application information from the parent profile manager process", NULL,
                        NULL);
    sv->application_info_ptr = app;
    const double now = prim_sim_time();
    prim_intrpt_schedule_self(now, GnaC_Print_Mgr_Code_Job);
    sv->end_of_application = now + app->run_duration;
    sv->ending_event_handle = prim_intrpt_schedule_self(sv->end_of_application, GnaC_Print_Mgr_Code_End);
    sv->print_client_info_ptr =
        static_cast<GnaT_Print_Client_Info *>(prim_prg_mem_alloc(sizeof(GnaT_Print_Client_Info)));
    const GnaT_Print_Desc *desc = print_mgr_desc(sv);
    sv->print_intertime_dist_handle =
        nmu_dist_scaled_load_from_string(desc->print_interarrival_time, 1.0 / app->traffic_scaling_factor);
    GnaT_Print_Client_Info *info = sv->print_client_info_ptr;
    info->type_of_service = desc->rsvp_block.type_of_service;
    info->server_name = app_server_name_select(app);
    info->app_instance = app;
}

bool is_job(const Sv *, const Tv *) { return prim_intrpt_code() == GnaC_Print_Mgr_Code_Job; }
bool is_end(const Sv *, const Tv *) { return prim_intrpt_code() == GnaC_Print_Mgr_Code_End; }

/* One job: its client, the file size, the client's first invocation, then
 * the next job unless it would come after the end. */
void send_file_enter(Sv *sv, Tv *) {
    GnaT_Print_Client_Info *info = sv->print_client_info_ptr;
    sv->print_cli_phandle = prim_pro_create("gna_print_cli", NULL);
    info->file_size = nmu_dist_outcome(print_mgr_desc(sv)->file_size);
    prim_pro_invoke(sv->print_cli_phandle, info);
    const double next = prim_sim_time() + nmu_dist_outcome(sv->print_intertime_dist_handle);
    if (next > sv->end_of_application) return;
    if (print_mgr_trace()) prim_prg_odb_print_major("Spawn a Print process", (const char *)NULL);
    app_mgr_next_schedule(next, GnaC_Print_Mgr_Code_Job, sv->end_of_application, &sv->ending_event_handle,
                          GnaC_Print_Mgr_Code_End);
}

/* Frees what the manager owns: its end and the end of the run alike. */
void print_mgr_free(Sv *sv) {
    prim_prg_mem_free(sv->print_client_info_ptr);
    sv->print_client_info_ptr = NULL;
    if (sv->print_intertime_dist_handle != NULL) nmu_dist_destroy(sv->print_intertime_dist_handle);
    sv->print_intertime_dist_handle = NULL;
}

void end_enter(Sv *sv, Tv *) {
    print_mgr_free(sv);
    prim_pro_destroy(prim_pro_self());
}

void print_mgr_diag(Sv *) {}

/* idle answers codes -1 and -2 only: any other is the frame's transition
 * error. */
using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_idle_tr[] = {{nullptr, nullptr, St_Idle}};
constexpr Tr idle_tr[] = {{is_job, nullptr, St_Send_File}, {is_end, nullptr, St_End}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {St_Init, "init", SimC_Fsm_Forced, init_enter, nullptr, to_idle_tr},
    {St_Idle, "idle", SimC_Fsm_Unforced, nullptr, nullptr, idle_tr},
    {St_Send_File, "send file to printer", SimC_Fsm_Forced, send_file_enter, nullptr, to_idle_tr},
    {St_End, "end", SimC_Fsm_Forced, end_enter, nullptr, to_idle_tr},
};
constexpr auto own_svars = SIM_FSM_FIELD_SVARS(Sv, GNA_PRINT_MGR_FIELDS);
constexpr SimT_Fsm_Svar_Group svar_groups[] = {{0, own_svars}};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = St_Init,
                                          .diag = print_mgr_diag,
                                          .terminate = print_mgr_free,
                                          .release = print_mgr_free,
                                          .svars = svar_groups};

}  // namespace

void print_mgr_error(const char *text1, const char *text2, const char *text3) {
    prim_sim_end("Error in Print application manager process:", text1 != NULL ? text1 : "", text2 != NULL ? text2 : "",
                 text3 != NULL ? text3 : "");
}

SIM_FSM_MODEL_EXPORT(gna_print_mgr, model)
