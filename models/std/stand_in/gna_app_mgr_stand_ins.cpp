/*
 * gna_app_mgr_stand_ins.cpp: recording stand-ins for the application
 * managers that the profile manager creates at every application start:
 * gna_http_mgr.
 *
 * Replaced by "HTTP manager I:
 * browsing users over HTTP 1.1: the page layout, weighted and sticky
 * server choice, pipelined batches, idle retirement and cancellation"
 * (gna_http_mgr).
 *
 * At its first invocation each copies from its argument memory (the
 * shared GnaT_App_Instance, which later starts overwrite) what a manager
 * reads, prints one major line under the trace label "gna_stand_in" and
 * schedules its end after the run duration. At its end it prints a second
 * line and destroys itself. Nothing is sent.
 *
 * States: init (forced) -> idle (unforced); idle's exit ends the stand-in.
 */
#include <cstdio>

#include "gna_app_records.h"
#include "sim_fsm.h"

namespace {

struct GnaT_App_Mgr_Stand_In_Sv {
    int fsm_position;         /* the frame's position word, always first */
    const char *model;        /* the model's name, for the trace lines */
};

using Sv = GnaT_App_Mgr_Stand_In_Sv;
using Tv = SimT_Fsm_No_Temps;

bool gna_stand_in_trace(void) { return prim_sim_debug() && prim_prg_odb_ltrace_active("gna_stand_in"); }

template <const char *Model>
void init_enter(Sv *sv, Tv *) {
    sv->model = Model;
    auto *app = static_cast<GnaT_App_Instance *>(prim_pro_argmem_access());
    if (app == NULL) return;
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
    }
    prim_intrpt_schedule_self(now + app->run_duration, 0);
}

void idle_exit(Sv *sv, Tv *) {
    if (prim_intrpt_type() != PRIMC_INTRPT_SELF) return;
    if (gna_stand_in_trace()) {
        char line[PRIMC_TEXT_SIZE];
        std::snprintf(line, sizeof line, "%s stand-in ended at t=%g", sv->model, prim_sim_time());
        prim_prg_odb_print_major(line, (const char *)NULL);
    }
    prim_pro_destroy(prim_pro_self());
}

enum { St_Init, St_Idle };
using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_idle_tr[] = {{nullptr, nullptr, St_Idle}};

template <const char *Model>
constexpr SimT_Fsm_State<Sv, Tv> stand_in_states[] = {
    {St_Init, "init", SimC_Fsm_Forced, init_enter<Model>, nullptr, to_idle_tr},
    {St_Idle, "idle", SimC_Fsm_Unforced, nullptr, idle_exit, to_idle_tr},
};
template <const char *Model>
constexpr SimT_Fsm_Model<Sv, Tv> stand_in_model = {
    .states = stand_in_states<Model>, .initial_state = St_Init};

#define GNA_APP_MGR_STAND_IN(name)              \
    constexpr char name##_model_name[] = #name; \
    constexpr auto &name##_model = stand_in_model<name##_model_name>;

GNA_APP_MGR_STAND_IN(gna_http_mgr)

}  // namespace

SIM_FSM_MODEL_EXPORT(gna_http_mgr, gna_http_mgr_model)
