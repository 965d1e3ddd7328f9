/*
 * gna_ubo_appl_mgr.cpp: the application manager gna_ubo_appl_mgr, which
 * replays one UBO task file for a custom application.
 *
 * The custom manager creates it with a template task record as parent
 * memory (kind 1: its node's CPU resource and its two "UBO.Task Response
 * Time (sec)" handles) and invokes it with a GnaT_Ubo_Appl_Rec as argument
 * memory; both become this manager's. It creates the instances of the file
 * one after another (serial: each a drawn delay after the previous one
 * ended) or at drawn intervals whatever has ended (concurrent), limit + 1
 * in all, places every tier of an instance on a node, and hands each
 * instance to a new active gna_ubo_task_mgr. When an instance has ended
 * (-95 from its task manager) it lets go of the instance's record and
 * starts the next instance or, once every repetition is scheduled, reports
 * to the custom manager (-11), or writes the duration-expand log entry when
 * that manager is gone.
 *
 * The manager holds each instance's record from its creation until its
 * -95. It ends once its repetitions are all scheduled and created, its
 * last instance has ended and its report has gone; then it frees the
 * template, the application record with its distribution, its handle
 * copies and its list. Its release hook does the same, letting go of the
 * instances it still holds, when the run ends first.
 */
#include <stdio.h>

#include "gna_ubo_appl_mgr.h"

#include "gna_app_records.h"
#include "gna_clsvr_mgr.h"
#include "gna_notif_log_support.h"
#include "gna_ubo_replay.h"
#include "nmu_dist_support.h"
#include "nmu_pr.h"
#include "sim_fsm.h"

namespace {


using Sv = GnaT_Ubo_Appl_Mgr_Sv;
using Tv = SimT_Fsm_No_Temps;

enum { St_Task_Creation, St_Task_Completion, St_Init, St_Wait, St_Error };

/* The run's task identifiers. */
int gna_ubo_task_identifier_next = 0;
void gna_ubo_task_identifier_reset(void) { gna_ubo_task_identifier_next = 0; }
SIM_LIBRARY_RESET(gna_ubo_task_identifier_reset);

[[noreturn]] void gna_ubo_appl_mgr_error(const char *line1, const char *line2 = NULL) {
    prim_sim_end("Error in gna_ubo_appl_mgr:", line1, line2, NULL);
}

void gna_ubo_appl_mgr_warn(const Sv *sv, const char *line1, const char *line2 = NULL, const char *line3 = NULL) {
    if (sv->ltrace_active) prim_prg_odb_print_major("Warning from gna_ubo_appl_mgr:", line1, line2, line3, NULL);
}

void trace_line(const Sv *sv, const char *format, double time) {
    if (!sv->ltrace_active) return;
    char line[PRIMC_TEXT_SIZE];
    snprintf(line, sizeof line, format, time);
    prim_prg_odb_print_major(sv->pid_string, line, NULL);
}

const char *file_name(const Sv *sv) { return gna_ubo_or_empty(sv->app_rec_ptr->file_name); }

Stathandle *stathandle_copy(const Stathandle *handle) {
    return handle != NULL ? static_cast<Stathandle *>(prim_prg_mem_copy_create(handle, sizeof *handle)) : NULL;
}

bool repetitions_left(const Sv *sv) {
    return sv->app_rec_ptr->repetition_limit == -1 || sv->task_repetition_count < sv->app_rec_ptr->repetition_limit;
}

}  // namespace

int gna_ubo_task_identifier_assign(void) { return gna_ubo_task_identifier_next++; }

namespace {

void gna_ubo_appl_mgr_sv_init(Sv *sv) {
    snprintf(sv->pid_string, sizeof sv->pid_string, "gna_ubo_appl_mgr (%d)", prim_pro_id(prim_pro_self()));
    sv->template_ptr = static_cast<GnaT_Ubo_Task_State *>(prim_pro_parmem_access());
    if (sv->template_ptr != NULL) {
        sv->server_resource_handle = sv->template_ptr->cpu_resource;
        sv->task_resp_time_stathandle = stathandle_copy(sv->template_ptr->resp_time_stathandle);
        sv->task_resp_time_gstathandle = stathandle_copy(sv->template_ptr->global_resp_time_stathandle);
    }
    sv->app_rec_ptr = static_cast<GnaT_Ubo_Appl_Rec *>(prim_pro_argmem_access());
    sv->task_mgr_list_ptr = prim_prg_list_create();
    sv->my_parent_prohandle = prim_pro_parent(prim_pro_self());
    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, prim_topo_parent(prim_id_self()),
                            "protocol", NmuPrC_String, "tpal", (const char *)NULL);
    const int count = prim_prg_list_size(found);
    sv->my_tpal_objid = PRIMC_OBJID_INVALID;
    if (count == 1)
        nmu_pr_attr_get(static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0)), "module objid",
                        NmuPrC_Objid, &sv->my_tpal_objid);
    prim_prg_list_destroy(found);
    if (count != 1) gna_ubo_appl_mgr_error("No or more than one process(es) exist with their protocols as TPAL.");
}

void next_task_at(Sv *sv, double time) {
    sv->task_start_time = time;
    sv->next_tasks_pending++;
    prim_intrpt_schedule_self(time, GnaC_Ubo_Next_Task);
}

void gna_ubo_appl_mgr_first_task_schedule(Sv *sv) {
    next_task_at(sv, prim_sim_time() + sv->app_rec_ptr->first_task_offset);
    trace_line(sv, "Scheduling an UBO task at: %.4f seconds", sv->task_start_time);
}

void gna_ubo_appl_new_task_schedule(Sv *sv) {
    if (!repetitions_left(sv)) return;
    sv->task_repetition_count++;
    const double delay = nmu_dist_outcome(sv->app_rec_ptr->inter_task_dist);
    const bool concurrent = sv->app_rec_ptr->mode == GnaC_Ubo_Appl_Concurrent;
    next_task_at(sv, (concurrent ? sv->task_start_time : prim_sim_time()) + delay);
    if (!sv->ltrace_active) return;
    char line[PRIMC_TEXT_SIZE];
    snprintf(line, sizeof line, "Scheduling the next \"%s\" mode task at: %.4f seconds",
             concurrent ? "concurrent" : "serial", sv->task_start_time);
    prim_prg_odb_print_major(sv->pid_string, line, NULL);
}

void gna_ubo_appl_next_task_schedule(Sv *sv) {
    if (sv->app_rec_ptr->mode == GnaC_Ubo_Appl_Concurrent) gna_ubo_appl_new_task_schedule(sv);
}

/* The server of tier n for position i: for the first tier the own node's
 * (the last such entry), for another one a popularity draw among every
 * node serving it (the last candidate when the draw passes them all). NULL
 * when none serves it. */
const GnaT_Tier_Server *tier_server_choose(const Sv *sv, int i, const char *n) {
    const int size = global_tier_info_lptr != NULL ? prim_prg_list_size(global_tier_info_lptr) : 0;
    const GnaT_Tier_Server *chosen = NULL;
    double total = 0.0;
    for (int k = 0; k < size; k++) {
        const auto *t = static_cast<const GnaT_Tier_Server *>(prim_prg_list_access(global_tier_info_lptr, k));
        if (t->tier == NULL || !gna_ubo_same_text(t->tier->tier_name, n)) continue;
        if (i == 0) {
            if (t->tpal_module_objid == sv->my_tpal_objid) chosen = t;
        } else {
            total += t->popularity;
            chosen = t;
        }
    }
    if (i == 0 || chosen == NULL) return chosen;
    const double u = prim_dist_uniform(total);
    double running = 0.0;
    for (int k = 0; k < size; k++) {
        const auto *t = static_cast<const GnaT_Tier_Server *>(prim_prg_list_access(global_tier_info_lptr, k));
        if (t->tier == NULL || !gna_ubo_same_text(t->tier->tier_name, n)) continue;
        running += t->popularity;
        if (u < running) return t;
    }
    return chosen;
}

/* Prints the placement of state's tiers (standard output). */
void gna_ubo_task_state_print(const Sv *sv, const GnaT_Ubo_Task_State *state) {
    if (!sv->ltrace_active) return;
    const auto *tiers = static_cast<const GnaT_Ubo_Tier_State *>(state->tiers);
    printf("\n\tTask State Information (task id: %d, total tiers: %d)\n",
           state->tier_count > 0 ? tiers[0].task_identifier : -1, state->tier_count);
    printf("\t-------------------------------------------------------\n");
    printf("\t   Tier Name          Tier ID       Selected TPAL Address\n");
    printf("\t   ---------          -------       ---------------------\n\n");
    for (int i = 0; i < state->tier_count; i++)
        printf("\t  %-15s     %3d<->%3d                     %s\n",
               gna_ubo_or_empty(tiers[i].tier_info != NULL ? tiers[i].tier_info->tier_name : NULL), i,
               tiers[i].tier_index, gna_ubo_or_empty(tiers[i].tpal_address));
}

}  // namespace

const char *gna_ubo_task_state_build(const GnaT_Ubo_Appl_Mgr_Sv *sv, GnaT_Ubo_Task_State *state) {
    const int identifier = gna_ubo_task_identifier_assign();
    for (int i = 0; i < state->tier_count; i++) {
        const char *n = ubt_task_tier_name_get(state->task, i);
        const GnaT_Tier_Server *t = tier_server_choose(sv, i, n);
        if (t == NULL) return n != NULL ? n : "";
        gna_ubo_instance_tier_set(state, i, t->tier->tier_name, t->tier->listening_port, identifier,
                                  t->tpal_module_objid, t->tpal_address, t->transport);
    }
    return NULL;
}

namespace {

/* Everything the manager owns but the block. */
void owned_free(Sv *sv) {
    if (sv->task_mgr_list_ptr != NULL) {
        while (prim_prg_list_size(sv->task_mgr_list_ptr) > 0)
            gna_ubo_task_state_mem_destroy(
                static_cast<GnaT_Ubo_Task_State *>(prim_prg_list_remove(sv->task_mgr_list_ptr, PRGC_LISTPOS_HEAD)));
        prim_prg_list_destroy(sv->task_mgr_list_ptr);
        sv->task_mgr_list_ptr = NULL;
    }
    if (sv->task_resp_time_stathandle != NULL) prim_prg_mem_free(sv->task_resp_time_stathandle);
    if (sv->task_resp_time_gstathandle != NULL) prim_prg_mem_free(sv->task_resp_time_gstathandle);
    sv->task_resp_time_stathandle = sv->task_resp_time_gstathandle = NULL;
    if (sv->template_ptr != NULL) prim_prg_mem_free(sv->template_ptr);
    sv->template_ptr = NULL;
    /* The file name is the custom manager's. */
    if (sv->app_rec_ptr != NULL) {
        if (sv->app_rec_ptr->inter_task_dist != NULL) nmu_dist_destroy(sv->app_rec_ptr->inter_task_dist);
        prim_prg_mem_free(sv->app_rec_ptr);
    }
    sv->app_rec_ptr = NULL;
}

/* After an instance has ended (or could not start): the next one, or the
 * report once every repetition is scheduled; the manager's end once
 * nothing is left to do. */
void gna_ubo_appl_task_completion_processing(Sv *sv) {
    if (repetitions_left(sv)) {
        if (sv->app_rec_ptr->mode == GnaC_Ubo_Appl_Serial) gna_ubo_appl_new_task_schedule(sv);
        return;
    }
    if (sv->app_rec_ptr->notify == 1) {
        if (prim_pro_valid(sv->my_parent_prohandle)) {
            Ici *ici = prim_ici_create(GnaC_Ubo_Info_Ici_Format);
            if (ici == NULL || !prim_ici_attr_set(ici, GnaC_Ubi_Task_Index, sv->app_rec_ptr->task_index))
                gna_ubo_appl_mgr_error("Unable to create and set indication ICI", "for custom manager notification.");
            if (sv->ltrace_active)
                prim_prg_odb_print_minor("Scheduling an interrupt for the custom manager", "to start the next task, if any.",
                                         NULL);
            Ici *before = prim_ici_install(ici);
            prim_intrpt_schedule_process(sv->my_parent_prohandle, prim_sim_time(), GnaC_Ubo_Task_Finished);
            prim_ici_install(before);
        } else {
            gna_ubo_appl_mgr_warn(sv, "Ubo task continued beyond the duration of the Custom Application.");
            gna_ubo_task_duration_expand_log_write();
        }
    }
    if (sv->next_tasks_pending == 0 && prim_prg_list_size(sv->task_mgr_list_ptr) == 0) {
        owned_free(sv);
        prim_pro_destroy(prim_pro_self());
    }
}

void task_creation_enter(Sv *sv, Tv *) {
    sv->next_tasks_pending--;
    const UbtT_Task task = ubt_task_create(sv->app_rec_ptr->file_name);
    const Stathandle none{};
    GnaT_Ubo_Task_State *state = gna_ubo_instance_state_create(
        task, sv->server_resource_handle,
        sv->task_resp_time_stathandle != NULL ? *sv->task_resp_time_stathandle : none,
        sv->task_resp_time_gstathandle != NULL ? *sv->task_resp_time_gstathandle : none);
    if (state == NULL) gna_ubo_appl_mgr_error("Unable to allocate memory for Tier state information.");
    gna_ubo_task_state_hold(state);
    const char *unplaced = gna_ubo_task_state_build(sv, state);
    if (unplaced != NULL) {
        char line[PRIMC_TEXT_SIZE];
        snprintf(line, sizeof line, "No node serves tier %s of file %s.", unplaced, file_name(sv));
        gna_ubo_appl_mgr_warn(sv, line, "The task instance is not started.");
        gna_ubo_task_state_mem_destroy(state);
        gna_ubo_appl_next_task_schedule(sv);
        gna_ubo_appl_task_completion_processing(sv);
        return;
    }
    if (ubt_task_state_set(task, state) == -1) {
        char line[PRIMC_TEXT_SIZE];
        snprintf(line, sizeof line, "   File Name: %s", file_name(sv));
        gna_ubo_appl_mgr_error("Unable to set tier state information:", line);
    }
    gna_ubo_task_state_print(sv, state);
    prim_prg_list_insert(sv->task_mgr_list_ptr, state, PRGC_LISTPOS_TAIL);
    const Prohandle manager = prim_pro_create("gna_ubo_task_mgr", state);
    char tag[PRIMC_TEXT_SIZE];
    snprintf(tag, sizeof tag, "Active task (file name: %s; task num: %d)", file_name(sv),
             static_cast<const GnaT_Ubo_Tier_State *>(state->tiers)[0].task_identifier);
    prim_pro_tag_set(manager, tag);
    prim_pro_invoke(manager, sv->app_rec_ptr);
    gna_ubo_appl_next_task_schedule(sv);
}

void task_completion_enter(Sv *sv, Tv *) {
    Ici *ici = prim_intrpt_ici();
    trace_line(sv, "Received end of task indication at: %.4f seconds", prim_sim_time());
    void *reported = NULL;
    if (ici != NULL && prim_ici_attr_exists(ici, GnaC_Ubi_Application_Id))
        prim_ici_attr_get(ici, GnaC_Ubi_Application_Id, &reported);
    bool found = false;
    for (int i = 0; i < prim_prg_list_size(sv->task_mgr_list_ptr); i++) {
        if (prim_prg_list_access(sv->task_mgr_list_ptr, i) != reported) continue;
        gna_ubo_task_state_mem_destroy(static_cast<GnaT_Ubo_Task_State *>(prim_prg_list_remove(sv->task_mgr_list_ptr, i)));
        found = true;
        break;
    }
    gna_ubo_info_ici_destroy(ici);
    if (found) gna_ubo_appl_task_completion_processing(sv);
}

void init_enter(Sv *sv, Tv *) {
    sv->ltrace_active = gna_ubo_trace_active();
    gna_ubo_appl_mgr_sv_init(sv);
    gna_ubo_appl_mgr_first_task_schedule(sv);
    gna_ubo_appl_next_task_schedule(sv);
}

void wait_exit(Sv *sv, Tv *) { sv->ltrace_active = gna_ubo_trace_active(); }

void error_enter(Sv *, Tv *) { gna_ubo_appl_mgr_error("Unknown interrupt type"); }

bool c_next_task(const Sv *, const Tv *) {
    return prim_intrpt_type() == PRIMC_INTRPT_SELF && prim_intrpt_code() == GnaC_Ubo_Next_Task;
}
bool c_task_mgr_ended(const Sv *, const Tv *) {
    return prim_intrpt_type() == PRIMC_INTRPT_PROCESS && prim_intrpt_code() == GnaC_Ubo_Task_Mgr_Ended;
}

void gna_ubo_appl_mgr_diag(Sv *) {}

using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_wait_tr[] = {{nullptr, nullptr, St_Wait}};
constexpr Tr wait_tr[] = {{c_next_task, nullptr, St_Task_Creation},
                          {c_task_mgr_ended, nullptr, St_Task_Completion},
                          {nullptr, nullptr, St_Error}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {St_Task_Creation, "task_creation", SimC_Fsm_Forced, task_creation_enter, nullptr, to_wait_tr},
    {St_Task_Completion, "task_completion", SimC_Fsm_Forced, task_completion_enter, nullptr, to_wait_tr},
    {St_Init, "init", SimC_Fsm_Forced, init_enter, nullptr, to_wait_tr},
    {St_Wait, "wait", SimC_Fsm_Unforced, nullptr, wait_exit, wait_tr},
    {St_Error, "error", SimC_Fsm_Forced, error_enter, nullptr, to_wait_tr},
};
constexpr auto own_svars = SIM_FSM_FIELD_SVARS(Sv, GNA_UBO_APPL_MGR_FIELDS);
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = St_Init,
                                          .diag = gna_ubo_appl_mgr_diag,
                                          .release = owned_free,
                                          .svars = SIM_FSM_BLOCK_SVARS(own_svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(gna_ubo_appl_mgr, model)
