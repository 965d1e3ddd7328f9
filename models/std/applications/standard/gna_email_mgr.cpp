/*
 * gna_email_mgr.cpp: the email manager (gna_email.h).
 *
 * Timing: the first send (code -1) and the first receive (code -2) are
 * scheduled for the start time, in that order, before the end (code -3),
 * so a duration of 0 still makes one of each. A next operation that falls
 * exactly on the end time is made before the end; a later one is not
 * scheduled, so no operation interrupt is pending when the end comes.
 *
 * Every operation draws its server anew (app_server_name_select). The
 * manager owns the client information and its two scaled interarrival
 * distributions; it frees them at its end and, when the run ends first,
 * in its release hook. Its clients live on by themselves.
 */
#include "gna_email.h"

#include <cstdio>

#include "gna_app_mgr_support.h"
#include "gna_support.h"
#include "tpal_app_support.h"

namespace {

using Sv = GnaT_Email_Mgr_Sv;
using Tv = SimT_Fsm_No_Temps;

enum { St_Init, St_Idle, St_Send, St_Receive, St_End };

bool email_mgr_trace(void) { return prim_sim_debug() && prim_prg_odb_ltrace_active("gna_email"); }

const GnaT_Email_Desc *email_mgr_desc(const Sv *sv) {
    return static_cast<const GnaT_Email_Desc *>(
        sv->application_info_ptr->application_row->application->per_type_description);
}

void init_enter(Sv *sv, Tv *) {
    auto *app = static_cast<GnaT_App_Instance *>(prim_pro_argmem_access());
    if (app == NULL)
        email_mgr_error("Unable to get the application information from the parent profile manager process", NULL,
                        NULL);
    sv->application_info_ptr = app;
    app_mgr_start_trace(email_mgr_trace(), "Email", app);
    const GnaT_Email_Desc *desc = email_mgr_desc(sv);
    const double scale = 1.0 / app->traffic_scaling_factor;
    sv->send_intertime_dist_handle = nmu_dist_scaled_load_from_string(desc->send_interarrival_time, scale);
    sv->recv_intertime_dist_handle = nmu_dist_scaled_load_from_string(desc->receive_interarrival_time, scale);
    const double now = prim_sim_time();
    prim_intrpt_schedule_self(now, GnaC_Email_Mgr_Code_Send);
    prim_intrpt_schedule_self(now, GnaC_Email_Mgr_Code_Receive);
    sv->end_of_application = now + app->run_duration;
    sv->ending_event_handle = prim_intrpt_schedule_self(sv->end_of_application, GnaC_Email_Mgr_Code_End);
    sv->email_client_info_ptr =
        static_cast<GnaT_Email_Client_Info *>(prim_prg_mem_alloc(sizeof(GnaT_Email_Client_Info)));
    sv->email_client_info_ptr->type_of_service = desc->rsvp_block.type_of_service;
    sv->email_client_info_ptr->app_instance = app;
}

bool is_send(const Sv *, const Tv *) { return prim_intrpt_code() == GnaC_Email_Mgr_Code_Send; }
bool is_receive(const Sv *, const Tv *) { return prim_intrpt_code() == GnaC_Email_Mgr_Code_Receive; }
bool is_end(const Sv *, const Tv *) { return prim_intrpt_code() == GnaC_Email_Mgr_Code_End; }

/* One operation of either series: its client with a new server draw, the
 * group size, the client's first invocation, then the series' next
 * operation unless it would come after the end. */
void email_operation(Sv *sv, int service_type, const char *spawn_text, NmuT_Dist_Handle *group_size,
                     NmuT_Dist_Handle *intertime, int code) {
    GnaT_Email_Client_Info *info = sv->email_client_info_ptr;
    const Prohandle client = prim_pro_create("gna_email_cli", NULL);
    if (email_mgr_trace()) prim_prg_odb_print_major(spawn_text, (const char *)NULL);
    info->service_type = service_type;
    info->server_name = app_server_name_select(sv->application_info_ptr);
    info->mail_size = email_mgr_desc(sv)->mail_size;
    info->number_of_emails = (int)nmu_dist_outcome(group_size);
    prim_pro_invoke(client, info);
    const double next = prim_sim_time() + nmu_dist_outcome(intertime);
    app_mgr_next_schedule(next, code, sv->end_of_application, &sv->ending_event_handle, GnaC_Email_Mgr_Code_End);
}

void send_enter(Sv *sv, Tv *) {
    email_operation(sv, GnaC_Service_Email_Send, "Spawn a Email process for sending emails",
                    email_mgr_desc(sv)->send_group_size, sv->send_intertime_dist_handle, GnaC_Email_Mgr_Code_Send);
}

void receive_enter(Sv *sv, Tv *) {
    email_operation(sv, GnaC_Service_Email_Receive, "Spawn a Email process for receiving emails",
                    email_mgr_desc(sv)->receive_group_size, sv->recv_intertime_dist_handle,
                    GnaC_Email_Mgr_Code_Receive);
}

/* Frees what the manager owns: its end and the end of the run alike. */
void email_mgr_free(Sv *sv) {
    prim_prg_mem_free(sv->email_client_info_ptr);
    sv->email_client_info_ptr = NULL;
    if (sv->send_intertime_dist_handle != NULL) nmu_dist_destroy(sv->send_intertime_dist_handle);
    if (sv->recv_intertime_dist_handle != NULL) nmu_dist_destroy(sv->recv_intertime_dist_handle);
    sv->send_intertime_dist_handle = sv->recv_intertime_dist_handle = NULL;
}

void end_enter(Sv *sv, Tv *) {
    if (email_mgr_trace()) {
        char line[64];
        std::snprintf(line, sizeof line, "End of Email Manager at %f\n", prim_sim_time());
        prim_prg_odb_print_major(line, (const char *)NULL);
    }
    email_mgr_free(sv);
    prim_pro_destroy(prim_pro_self());
}

void email_mgr_diag(Sv *) {}

/* idle answers codes -1, -2 and -3 only: any other is the frame's
 * transition error. */
using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_idle_tr[] = {{nullptr, nullptr, St_Idle}};
constexpr Tr idle_tr[] = {{is_send, nullptr, St_Send}, {is_receive, nullptr, St_Receive}, {is_end, nullptr, St_End}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {St_Init, "init", SimC_Fsm_Forced, init_enter, nullptr, to_idle_tr},
    {St_Idle, "idle", SimC_Fsm_Unforced, nullptr, nullptr, idle_tr},
    {St_Send, "send", SimC_Fsm_Forced, send_enter, nullptr, to_idle_tr},
    {St_Receive, "receive", SimC_Fsm_Forced, receive_enter, nullptr, to_idle_tr},
    {St_End, "end", SimC_Fsm_Forced, end_enter, nullptr, to_idle_tr},
};
constexpr auto own_svars = SIM_FSM_FIELD_SVARS(Sv, GNA_EMAIL_MGR_FIELDS);
constexpr SimT_Fsm_Svar_Group svar_groups[] = {{0, own_svars}};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = St_Init,
                                          .diag = email_mgr_diag,
                                          .terminate = email_mgr_free,
                                          .release = email_mgr_free,
                                          .svars = svar_groups};

}  // namespace

void email_mgr_error(const char *text1, const char *text2, const char *text3) {
    prim_sim_end("Error in Email application manager process:", text1 != NULL ? text1 : "", text2 != NULL ? text2 : "",
                 text3 != NULL ? text3 : "");
}

SIM_FSM_MODEL_EXPORT(gna_email_mgr, model)
