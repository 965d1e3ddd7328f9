/*
 * gna_custom_stand_ins.cpp: stand-ins for the processes the custom
 * application manager creates.
 *
 * gna_custom_cli, replaced by "Custom application client, and the
 * server's UBO tiers and custom-session notification": a client that sends
 * nothing and takes no time. It gives its manager, at the current time and
 * in the same order, the reports a real client gives it ("gna_custom_cli_info"
 * ICIs, processing mode 0): for a batch with end marker mode 0 and a command
 * other than the closing request (4), first one -6 of transfer size 0 (the
 * batch was sent); then one -6 per request of the batch, none for a closing
 * request, of the request's response packets x max(8, ceil(a draw of the
 * response-size distribution) x 8) bits; then, for commands 5 and 4, it
 * removes its key from the manager's session table, reports -7, frees its
 * client record and ends. With command 0 it waits for the next batch. Its
 * first request record (kept, with the client record found by its key) gives
 * the connection; a later one is read and freed. The timing fields of a
 * request (init time, request generation time, response delay) are read and
 * not used. At the request's end time it frees the first record and its
 * client record and ends, without a report and without touching the table
 * (the manager, whose end came first, has gone). Reports are made only while
 * the manager exists.
 *
 * gna_ubo_appl_mgr, replaced by "UBO task replay end to end: task client,
 * task manager and application manager": at its first invocation it takes
 * the template (parent memory) and the application record (argument
 * memory), prints under the trace label "gna_ubo" one line with the file and
 * the task, reports the end of the task to its creator (-11 with a
 * "gna_ubo_info" holding "task index") when the creator exists, frees the
 * record with its distribution and the template, and ends.
 */
#include <math.h>
#include <stdio.h>

#include "gna_app_records.h"
#include "gna_custom_support.h"
#include "gna_support.h"
#include "gna_ubo_support.h"
#include "sim_fsm.h"

namespace {

/* ---- gna_custom_cli ---- */

struct GnaT_Custom_Cli_Stand_In_Sv {
    int fsm_position;                  /* the frame's position word, always first */
    GnaT_Custom_Request_Params *first; /* the first request record: the connection */
    GnaT_App_Session *client;          /* the client record under first->connection_key */
};

using Cli_Sv = GnaT_Custom_Cli_Stand_In_Sv;
using Tv = SimT_Fsm_No_Temps;

void cli_report(const Cli_Sv *sv, const GnaT_Custom_Request_Params *rp, int code, double transfer_size) {
    if (!prim_pro_valid(sv->first->manager_prohandle)) return;
    Ici *ici = prim_ici_create(GnaC_Custom_Cli_Info_Ici_Format);
    prim_ici_attr_set(ici, GnaC_Cci_Server_Index, rp->server_index);
    prim_ici_attr_set(ici, GnaC_Cci_Session_Key, (int)sv->first->connection_key);
    prim_ici_attr_set(ici, GnaC_Cci_Task_Index, rp->task_index);
    prim_ici_attr_set(ici, GnaC_Cci_Processing_Mode, 0);
    prim_ici_attr_set(ici, GnaC_Cci_Phase_Index, rp->phase_index);
    prim_ici_attr_set(ici, GnaC_Cci_Transfer_Size, transfer_size);
    Ici *previous = prim_ici_install(ici);
    prim_intrpt_schedule_process(sv->first->manager_prohandle, prim_sim_time(), code);
    prim_ici_install(previous);
}

void cli_end(Cli_Sv *sv) {
    prim_prg_mem_free(sv->client);
    sv->client = NULL;
    gna_custom_request_params_free(sv->first);
    sv->first = NULL;
}

/* One batch; the client ends after a closing batch. */
void cli_batch(Cli_Sv *sv, const GnaT_Custom_Request_Params *rp) {
    const bool closing = rp->command == GnaC_Custom_Request_Send_Close;
    if (rp->end_marker_mode == 0 && !closing) cli_report(sv, rp, GnaC_Cci_Responses_Done_Code, 0.0);
    for (int i = 0; i < rp->request_count && !closing; i++) {
        const double bytes = rp->response_size_dist != NULL ? ceil(nmu_dist_outcome(rp->response_size_dist)) : 0.0;
        cli_report(sv, rp, GnaC_Cci_Responses_Done_Code, rp->response_packets_per_request * fmax(8.0, bytes * 8.0));
    }
    if (!closing && rp->command != GnaC_Custom_Request_Close_With) return;
    nmu_dt_item_remove(sv->first->session_table, sv->first->connection_key);
    cli_report(sv, rp, GnaC_Cci_Connection_Closed_Code, 0.0);
    cli_end(sv);
    prim_intrpt_clear_self();
    prim_pro_destroy(prim_pro_self());
}

void cli_init_enter(Cli_Sv *sv, Tv *) {
    sv->first = static_cast<GnaT_Custom_Request_Params *>(prim_pro_argmem_access());
    if (sv->first == NULL) prim_sim_end("gna_custom_cli stand-in:", "invoked without a request record", NULL, NULL);
    sv->client = static_cast<GnaT_App_Session *>(nmu_dt_item_info_get(sv->first->session_table, sv->first->connection_key));
    prim_intrpt_schedule_self(sv->first->end_time, 0);
    cli_batch(sv, sv->first);
}

void cli_wait_exit(Cli_Sv *sv, Tv *) {
    int mode = 0;
    prim_pro_invoker(prim_pro_self(), &mode);
    if (mode == 1) {
        auto *rp = static_cast<GnaT_Custom_Request_Params *>(prim_pro_argmem_access());
        if (rp == NULL) return;
        cli_batch(sv, rp);
        gna_custom_request_params_free(rp);
        return;
    }
    if (prim_intrpt_type() != PRIMC_INTRPT_SELF) return;
    cli_end(sv);
    prim_pro_destroy(prim_pro_self());
}

enum { St_Init, St_Wait };
using Cli_Tr = SimT_Fsm_Transition<Cli_Sv, Tv>;
constexpr Cli_Tr cli_to_wait_tr[] = {{nullptr, nullptr, St_Wait}};
constexpr SimT_Fsm_State<Cli_Sv, Tv> cli_states[] = {
    {St_Init, "init", SimC_Fsm_Forced, cli_init_enter, nullptr, cli_to_wait_tr},
    {St_Wait, "wait", SimC_Fsm_Unforced, nullptr, cli_wait_exit, cli_to_wait_tr},
};
constexpr SimT_Fsm_Model<Cli_Sv, Tv> cli_model = {.states = cli_states, .initial_state = St_Init, .release = cli_end};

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

using Ubo_Tr = SimT_Fsm_Transition<Ubo_Sv, Tv>;
constexpr Ubo_Tr ubo_to_wait_tr[] = {{nullptr, nullptr, St_Wait}};
constexpr SimT_Fsm_State<Ubo_Sv, Tv> ubo_states[] = {
    {St_Init, "init", SimC_Fsm_Forced, ubo_init_enter, nullptr, ubo_to_wait_tr},
    {St_Wait, "wait", SimC_Fsm_Unforced, nullptr, nullptr, ubo_to_wait_tr},
};
constexpr SimT_Fsm_Model<Ubo_Sv, Tv> ubo_model = {.states = ubo_states, .initial_state = St_Init};

}  // namespace

SIM_FSM_MODEL_EXPORT(gna_custom_cli, cli_model)
SIM_FSM_MODEL_EXPORT(gna_ubo_appl_mgr, ubo_model)
