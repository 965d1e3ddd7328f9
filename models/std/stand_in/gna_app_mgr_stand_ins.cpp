/*
 * gna_app_mgr_stand_ins.cpp: recording stand-ins for the application
 * managers that the profile manager creates at every application start:
 * gna_http_mgr and gna_custom_mgr.
 *
 * Replaced by "HTTP manager I:
 * browsing users over HTTP 1.1: the page layout, weighted and sticky
 * server choice, pipelined batches, idle retirement and cancellation"
 * (gna_http_mgr) and "Custom application manager: tasks of
 * phases across nodes, and the hand-over of UBO tasks" (gna_custom_mgr).
 *
 * At its first invocation each copies from its argument memory (the
 * shared GnaT_App_Instance, which later starts overwrite) what a manager
 * reads, prints one major line under the trace label "gna_stand_in" (and
 * gna_custom_mgr a second one with what a custom manager reads besides:
 * the custom description, the TPAL name behind the node information, the
 * source names, the node's task-replay records, the workstation type and
 * the profile instance index) and schedules its end after the run
 * duration; a handed-over custom start
 * (remote flag 1) ends at the run duration itself, an absolute time. At
 * its end it prints a second line and destroys itself. gna_custom_mgr
 * owns the private copy of a local start and frees it at its end (or when
 * the run ends first); a handed-over start's instance stays the client/
 * server manager's. Nothing is sent.
 *
 * States: init (forced) -> idle (unforced); idle's exit ends the stand-in.
 */
#include <cstdio>

#include <string>

#include "gna_app_records.h"
#include "gna_custom_support.h"
#include "sim_fsm.h"

namespace {

struct GnaT_App_Mgr_Stand_In_Sv {
    int fsm_position;         /* the frame's position word, always first */
    GnaT_App_Instance *owned; /* the private copy of a local custom start */
    const char *model;        /* the model's name, for the trace lines */
};

using Sv = GnaT_App_Mgr_Stand_In_Sv;
using Tv = SimT_Fsm_No_Temps;

bool gna_stand_in_trace(void) { return prim_sim_debug() && prim_prg_odb_ltrace_active("gna_stand_in"); }

/* The custom manager's second line: what it reads of the instance beyond
 * the first line. */
void gna_custom_stand_in_line(const GnaT_App_Instance *app) {
    const GnaT_App_Desc *desc = app->application_row != NULL ? app->application_row->application : NULL;
    const auto *custom = desc != NULL ? static_cast<const GnaT_Custom_Desc *>(desc->per_type_description) : NULL;
    std::string tasks;
    for (int i = 0; custom != NULL && i < custom->task_count; i++) {
        const auto *task = custom->tasks != NULL ? static_cast<const GnaT_Custom_Task_Desc *>(custom->tasks[i]) : NULL;
        tasks += std::string(i > 0 ? ", " : "") + (task != NULL ? task->task_name : "?") + " x" +
                 (custom->task_weights != NULL ? std::to_string(custom->task_weights[i]) : "?");
    }
    std::string sources;
    for (int i = 0; i < prim_prg_list_size(app->source_names); i++)
        sources +=
            std::string(i > 0 ? ", " : "") + static_cast<const char *>(prim_prg_list_access(app->source_names, i));
    char tpal[PRIMC_TEXT_SIZE] = "";
    if (app->global_information != NULL)
        prim_ima_obj_attr_text_get(app->global_information->transport_module, "Address", tpal, sizeof tpal);
    char line[PRIMC_TEXT_SIZE * 2];
    std::snprintf(line, sizeof line,
                  "gna_custom_mgr stand-in instance: application %s, tasks [%s], ordering %d, transport %s, "
                  "type of service %d, TPAL %s, sources [%s], task-replay records %d, workstation type %d, "
                  "profile instance %d",
                  desc != NULL ? desc->name : "", tasks.c_str(), custom != NULL ? custom->task_ordering : -1,
                  custom != NULL && custom->transport_protocol != NULL ? custom->transport_protocol : "",
                  custom != NULL ? custom->type_of_service : -1, tpal, sources.c_str(),
                  app->task_replay_records != NULL ? prim_prg_list_size(app->task_replay_records) : -1,
                  app->workstation_type, app->profile_instance_index);
    prim_prg_odb_print_major(line, (const char *)NULL);
}

template <const char *Model, bool Custom>
void init_enter(Sv *sv, Tv *) {
    sv->model = Model;
    auto *app = static_cast<GnaT_App_Instance *>(prim_pro_argmem_access());
    if (app == NULL) return;
    const bool remote = Custom && app->remote_flag == 1;
    if (Custom && !remote) sv->owned = app;
    const double now = prim_sim_time();
    if (gna_stand_in_trace()) {
        char line[PRIMC_TEXT_SIZE * 2];
        std::snprintf(line, sizeof line,
                      "%s stand-in started at t=%g: profile %s, row %d, statistic index %d, duration %g, "
                      "repetitions %d, scaling %g, remote %d",
                      Model, now, app->profile_name != NULL ? app->profile_name : "", app->row_index,
                      app->statistic_index, app->run_duration, app->repetition_count, app->traffic_scaling_factor,
                      app->remote_flag);
        prim_prg_odb_print_major(line, (const char *)NULL);
        if (Custom) gna_custom_stand_in_line(app);
    }
    prim_intrpt_schedule_self(remote ? app->run_duration : now + app->run_duration, 0);
}

void gna_stand_in_release(Sv *sv) {
    prim_prg_mem_free(sv->owned);
    sv->owned = NULL;
}

void idle_exit(Sv *sv, Tv *) {
    if (prim_intrpt_type() != PRIMC_INTRPT_SELF) return;
    if (gna_stand_in_trace()) {
        char line[PRIMC_TEXT_SIZE];
        std::snprintf(line, sizeof line, "%s stand-in ended at t=%g", sv->model, prim_sim_time());
        prim_prg_odb_print_major(line, (const char *)NULL);
    }
    gna_stand_in_release(sv);
    prim_pro_destroy(prim_pro_self());
}

enum { St_Init, St_Idle };
using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_idle_tr[] = {{nullptr, nullptr, St_Idle}};

template <const char *Model, bool Custom>
constexpr SimT_Fsm_State<Sv, Tv> stand_in_states[] = {
    {St_Init, "init", SimC_Fsm_Forced, init_enter<Model, Custom>, nullptr, to_idle_tr},
    {St_Idle, "idle", SimC_Fsm_Unforced, nullptr, idle_exit, to_idle_tr},
};
template <const char *Model, bool Custom>
constexpr SimT_Fsm_Model<Sv, Tv> stand_in_model = {
    .states = stand_in_states<Model, Custom>, .initial_state = St_Init, .release = gna_stand_in_release};

#define GNA_APP_MGR_STAND_IN(name, custom)      \
    constexpr char name##_model_name[] = #name; \
    constexpr auto &name##_model = stand_in_model<name##_model_name, custom>;

GNA_APP_MGR_STAND_IN(gna_http_mgr, false)
GNA_APP_MGR_STAND_IN(gna_custom_mgr, true)

}  // namespace

SIM_FSM_MODEL_EXPORT(gna_http_mgr, gna_http_mgr_model)
SIM_FSM_MODEL_EXPORT(gna_custom_mgr, gna_custom_mgr_model)
