/*
 * gna_custom_stand_ins.cpp: stand-ins for the task-replay processes that
 * the custom application manager and the client/server manager create,
 * both replaced by "UBO task replay end to end: task client, task manager
 * and application manager".
 *
 * gna_ubo_appl_mgr: at its first invocation it takes
 * the template (parent memory) and the application record (argument
 * memory), prints under the trace label "gna_ubo" one line with the file and
 * the task, reports the end of the task to its creator (-11 with a
 * "gna_ubo_info" holding "task index") when the creator exists, frees the
 * record with its distribution and the template, and ends.
 *
 * gna_ubo_task_mgr (a tier's passive task manager, created by the
 * client/server manager for each tier its node serves): at its first
 * invocation it takes the kind-2 record from its parent memory (the
 * client/server manager's, which it never frees) and prints under the
 * trace label "gna_ubo" one line with the tier's name and listening port;
 * it opens nothing. A later invocation (an interrupt forwarded to it)
 * destroys the packet of a stream interrupt and does nothing else. It
 * never ends.
 */
#include <math.h>
#include <stdio.h>

#include "gna_app_records.h"
#include "gna_custom_support.h"
#include "gna_support.h"
#include "gna_ubo_support.h"
#include "sim_fsm.h"

namespace {

using Tv = SimT_Fsm_No_Temps;

/* ---- gna_ubo_appl_mgr ---- */

struct GnaT_Ubo_Appl_Mgr_Stand_In_Sv {
    int fsm_position; /* the frame's position word, always first */
};

using Ubo_Sv = GnaT_Ubo_Appl_Mgr_Stand_In_Sv;

void ubo_init_enter(Ubo_Sv *, Tv *) {
    auto *state = static_cast<GnaT_Ubo_Task_State *>(prim_pro_parmem_access());
    auto *rec = static_cast<GnaT_Ubo_Appl_Rec *>(prim_pro_argmem_access());
    const int task = rec != NULL ? rec->task_index : -1;
    if (prim_sim_debug() && prim_prg_odb_ltrace_active("gna_ubo")) {
        char line[PRIMC_TEXT_SIZE];
        snprintf(line, sizeof line, "UBO application manager stand-in: file %s, task %d",
                 rec != NULL && rec->file_name != NULL ? rec->file_name : "", task);
        prim_prg_odb_print_major(line, (const char *)NULL);
    }
    const Prohandle creator = prim_pro_parent(prim_pro_self());
    if (prim_pro_valid(creator)) {
        Ici *ici = prim_ici_create(GnaC_Ubo_Info_Ici_Format);
        prim_ici_attr_set(ici, GnaC_Ubi_Task_Index, task);
        Ici *previous = prim_ici_install(ici);
        prim_intrpt_schedule_process(creator, prim_sim_time(), GnaC_Ubo_Task_Done_Code);
        prim_ici_install(previous);
    }
    if (rec != NULL && rec->inter_task_dist != NULL) nmu_dist_destroy(rec->inter_task_dist);
    prim_prg_mem_free(rec);
    prim_prg_mem_free(state);
    prim_pro_destroy(prim_pro_self());
}

enum { St_Init, St_Wait };
using Ubo_Tr = SimT_Fsm_Transition<Ubo_Sv, Tv>;
constexpr Ubo_Tr ubo_to_wait_tr[] = {{nullptr, nullptr, St_Wait}};
constexpr SimT_Fsm_State<Ubo_Sv, Tv> ubo_states[] = {
    {St_Init, "init", SimC_Fsm_Forced, ubo_init_enter, nullptr, ubo_to_wait_tr},
    {St_Wait, "wait", SimC_Fsm_Unforced, nullptr, nullptr, ubo_to_wait_tr},
};
constexpr SimT_Fsm_Model<Ubo_Sv, Tv> ubo_model = {.states = ubo_states, .initial_state = St_Init};

/* ---- gna_ubo_task_mgr ---- */

struct GnaT_Ubo_Task_Mgr_Stand_In_Sv {
    int fsm_position; /* the frame's position word, always first */
};

using Task_Sv = GnaT_Ubo_Task_Mgr_Stand_In_Sv;

void task_init_enter(Task_Sv *, Tv *) {
    const auto *state = static_cast<const GnaT_Ubo_Task_State *>(prim_pro_parmem_access());
    const auto *server = state != NULL ? static_cast<const GnaT_Tier_Server *>(state->tiers) : NULL;
    const GnaT_Tier_Info *tier = server != NULL ? server->tier : NULL;
    if (!prim_sim_debug() || !prim_prg_odb_ltrace_active("gna_ubo")) return;
    char line[PRIMC_TEXT_SIZE];
    snprintf(line, sizeof line, "passive task manager stand-in: tier %s on port %d",
             tier != NULL && tier->tier_name != NULL ? tier->tier_name : "", tier != NULL ? tier->listening_port : -1);
    prim_prg_odb_print_major(line, (const char *)NULL);
}

void task_wait_exit(Task_Sv *, Tv *) {
    if (prim_intrpt_type() != PRIMC_INTRPT_STRM) return;
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    if (pk != NULL) prim_pk_destroy(pk);
}

using Task_Tr = SimT_Fsm_Transition<Task_Sv, Tv>;
constexpr Task_Tr task_to_wait_tr[] = {{nullptr, nullptr, St_Wait}};
constexpr SimT_Fsm_State<Task_Sv, Tv> task_states[] = {
    {St_Init, "init", SimC_Fsm_Forced, task_init_enter, nullptr, task_to_wait_tr},
    {St_Wait, "wait", SimC_Fsm_Unforced, nullptr, task_wait_exit, task_to_wait_tr},
};
constexpr SimT_Fsm_Model<Task_Sv, Tv> task_model = {.states = task_states, .initial_state = St_Init};

}  // namespace

SIM_FSM_MODEL_EXPORT(gna_ubo_appl_mgr, ubo_model)
SIM_FSM_MODEL_EXPORT(gna_ubo_task_mgr, task_model)
