/*
 * gna_ubo_task_cli.cpp: the task client gna_ubo_task_cli, one process per
 * UBO connection (its state block and action engine: gna_ubo_task_cli.h).
 *
 * A task manager (gna_ubo_task_mgr) creates the client with the
 * connection's record (GnaT_App_Session with its GnaT_Ubo_Conn_Info) as
 * parent memory and invokes it for everything that concerns the
 * connection: TPAL's indications and the messages that arrive on it
 * (forwarded to the manager by the node's client/server manager, so the
 * interrupt is still current here), and the manager's hand-overs (-99) and
 * tier-done notices (-98). The completion interrupts of its own CPU jobs
 * (wait actions) reach it directly.
 *
 * The client ends itself when its tier is done and its connection closed
 * at both ends (at once when it never opened), on a CLOSE indication after
 * the tier is done, and on an ABORT indication. Its termination tells the
 * task manager (-97), ends its own CPU jobs and gives back what the block
 * owns; the connection record stays the manager's, which frees it at the
 * -97. A client alive when the run ends gives back the same in its release
 * hook, without scheduling anything and without reading the connection
 * record (its manager's release may have freed it already).
 */
#include <stdio.h>

#include "gna_support.h"
#include "gna_ubo_replay.h"
#include "gna_ubo_task_cli.h"
#include "nmu_resource_support.h"
#include "tpal_support.h"

namespace {

using Sv = GnaT_Ubo_Task_Cli_Sv;
using Tv = SimT_Fsm_No_Temps;

enum { St_Init, St_Wait, St_Pkt_Processing, St_Timer_Expiry, St_Lower_Layer_Intrpt, St_New_Action, St_Tier_Done };

GnaT_Ubo_Conn_Info *conn_of(const Sv *sv) { return sv->session_ptr->ubo_conn_info; }

void trace_major(const Sv *sv, const char *l1, const char *l2 = NULL, const char *l3 = NULL, const char *l4 = NULL,
                 const char *l5 = NULL) {
    if (sv->ltrace_active) prim_prg_odb_print_major(sv->pid_string, l1, l2, l3, l4, l5, NULL);
}

/* A paragraph headed l1 with the connection's tiers, task and index. */
void conn_trace(const Sv *sv, const char *l1) {
    if (!sv->ltrace_active) return;
    const GnaT_Ubo_Conn_Info *conn = conn_of(sv);
    char l2[PRIMC_TEXT_SIZE], l3[PRIMC_TEXT_SIZE], l4[PRIMC_TEXT_SIZE], l5[PRIMC_TEXT_SIZE];
    snprintf(l2, sizeof l2, "        Tier name: %s", gna_ubo_or_empty(sv->my_tier_name));
    snprintf(l3, sizeof l3, "   Peer Tier name: %s", gna_ubo_or_empty(conn->peer_tier_name));
    snprintf(l4, sizeof l4, "       Task Index: %d", conn->task_identifier);
    snprintf(l5, sizeof l5, "    Connection ID: %d", conn->conn_index);
    trace_major(sv, l1, l2, l3, l4, l5);
}

/* A paragraph headed l1 with the own tier name and l3. */
void tier_trace(const Sv *sv, const char *l1, const char *l3) {
    if (!sv->ltrace_active) return;
    char l2[PRIMC_TEXT_SIZE];
    snprintf(l2, sizeof l2, "   Tier name: %s", gna_ubo_or_empty(sv->my_tier_name));
    trace_major(sv, l1, l2, l3);
}

/* The peer of a connection learned from an action: the own tier is the
 * action's destination; the tier array is fetched (and held) when it is
 * not yet, and the record takes the instance's task identifier. */
void peer_learn(Sv *sv, UbtT_Action action) {
    GnaT_Ubo_Conn_Info *conn = conn_of(sv);
    sv->tier_identifier = ubt_action_tier_get(action, UbtC_Selector_Destination);
    if (sv->held_task_state == NULL) {
        /* A served tier's record names the task of its latest action. */
        sv->session_ptr->ubo_task_state->task = ubt_action_task_get(action);
        gna_ubo_task_cli_tiers_get(sv, action);
    }
    if (sv->held_task_state != NULL && sv->tier_identifier >= 0 &&
        sv->tier_identifier < sv->held_task_state->tier_count)
        conn->task_identifier = sv->task_state_info_ptr[sv->tier_identifier].task_identifier;
    sv->peer_tier_known = 1;
}

void peer_tier_name_set(Sv *sv, const char *name) {
    GnaT_Ubo_Conn_Info *conn = conn_of(sv);
    if (conn->peer_tier_name != NULL) prim_prg_mem_free(conn->peer_tier_name);
    conn->peer_tier_name = gna_ubo_text_copy(name);
}

const char *action_tier_name(UbtT_Action action, int selector) {
    return ubt_task_tier_name_get(ubt_action_task_get(action), ubt_action_tier_get(action, selector));
}

bool is_message_action(int type) {
    return type == UbtC_Action_Connection_Open || type == UbtC_Action_Connection_Close || type == UbtC_Action_Msg_Send;
}

/* The message arrival: a transfer from the peer tier, or the message of a
 * message send or close action. */
void pkt_processing_enter(Sv *sv, Tv *) {
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    if (pk == NULL) return;
    if (sv->ltrace_active) {
        char l2[PRIMC_TEXT_SIZE], l3[PRIMC_TEXT_SIZE];
        snprintf(l2, sizeof l2, "     Packet ID: %d", prim_pk_id(pk));
        snprintf(l3, sizeof l3, "   Packet Size: %d bytes", (int)(prim_pk_total_size_get(pk) / 8));
        trace_major(sv, "Received packet:", l2, l3);
    }
    GnaT_Ubo_Fdstruct *carried = NULL;
    if (prim_pk_nfd_is_set(pk, GnaC_Fd_Action_Handle)) prim_pk_nfd_get(pk, GnaC_Fd_Action_Handle, &carried);
    int transfer = 0;
    if (prim_pk_nfd_is_set(pk, GnaC_Fd_Action_Transfer)) prim_pk_nfd_access(pk, GnaC_Fd_Action_Transfer, &transfer);
    GnaT_Ubo_Conn_Info *conn = conn_of(sv);
    if (carried != NULL) {
        const UbtT_Action action = carried->action;
        if (transfer == 1) {
            if (conn->conn_index == GnaC_Ubo_Unset && prim_pk_nfd_is_set(pk, GnaC_Fd_Ubo_Conn_Index))
                prim_pk_nfd_access(pk, GnaC_Fd_Ubo_Conn_Index, &conn->conn_index);
            if (sv->peer_tier_known == 0) {
                const char *peer = NULL;
                if (prim_pk_nfd_is_set(pk, GnaC_Fd_Ubo_Peer_Tier)) prim_pk_nfd_access(pk, GnaC_Fd_Ubo_Peer_Tier, &peer);
                peer_tier_name_set(sv, peer);
                peer_learn(sv, action);
            }
            tier_trace(sv, "A packet to transfer action handle was received on:", "Processing this action.");
            if (gna_ubo_task_cli_action_process(sv, action) == 1 && !prim_pro_self_destroy_pending())
                gna_ubo_task_cli_dependent_actions_process(sv, action, UbtC_Selector_Source);
        } else {
            const int c = ubt_action_conn_index_get(action);
            if ((conn->conn_index == GnaC_Ubo_Unset || conn->conn_index == GnaC_Ubo_Conn_Index_Wait_Carrier) &&
                is_message_action(ubt_action_type_get(action)))
                conn->conn_index = c;
            if (sv->peer_tier_known == 0 && conn->conn_index != GnaC_Ubo_Unset &&
                gna_ubo_same_text(conn->peer_tier_name, GnaC_Ubo_Peer_Unspecified)) {
                /* The first message on a passive connection. */
                peer_tier_name_set(sv, action_tier_name(action, UbtC_Selector_Source));
                conn->conn_index = c;
                peer_learn(sv, action);
                char tag[PRIMC_TEXT_SIZE];
                snprintf(tag, sizeof tag, "Passive->Active session (%s -> %s) [task id: %d, conn id: %d]",
                         gna_ubo_or_empty(sv->my_tier_name), gna_ubo_or_empty(conn->peer_tier_name),
                         conn->task_identifier, conn->conn_index);
                prim_pro_tag_set(sv->my_prohandle, tag);
            }
            if (gna_ubo_task_cli_current_tier_is_action_destination(sv, action, UbtC_Selector_Destination) == 0)
                gna_ubo_task_cli_error("Packet received by incorrect tier.", NULL, NULL);
            tier_trace(sv, "A message send action completed on:", "Moving on to the next action, if any.");
            gna_ubo_task_cli_dependent_actions_process(sv, action, UbtC_Selector_Destination);
        }
    }
    prim_pk_destroy(pk);
    if (carried != NULL) gna_ubo_fdstruct_destroy(carried);
}

/* The completion of a wait action's CPU job. */
void timer_expiry_enter(Sv *sv, Tv *) {
    if (prim_intrpt_type() != PRIMC_INTRPT_PROCESS) return;
    Ici *ici = prim_intrpt_ici();
    if (ici == NULL) return;
    UbtT_Action *copy = NULL;
    NmuT_Resource_Job_Id *job_id = NULL;
    prim_ici_attr_get(ici, NmuC_Resource_Job_Data, &copy);
    prim_ici_attr_get(ici, NmuC_Resource_Job_Id, &job_id);
    if (copy != NULL) {
        const UbtT_Action action = *copy;
        if (gna_ubo_same_text(action_tier_name(action, UbtC_Selector_Destination), sv->my_tier_name)) {
            tier_trace(sv, "A WAIT action completed for:", "Moving on to the next action, if any.");
            gna_ubo_task_cli_dependent_actions_process(sv, action, UbtC_Selector_Destination);
        } else if (sv->ltrace_active) {
            char l2[PRIMC_TEXT_SIZE];
            snprintf(l2, sizeof l2, "            Tier name: %s", gna_ubo_or_empty(sv->my_tier_name));
            prim_prg_odb_print_major(sv->pid_string, "Received WAIT action completion on an invalid tier.", l2,
                                     "Action's destination tier names does not match with", "this tier name.", NULL);
        }
    }
    if (job_id != NULL) prim_prg_mem_free(job_id);
    prim_ici_destroy(ici);
    if (copy != NULL) prim_prg_mem_free(copy);
}

/* Sends TPAL the CLOSE with the connection's "tpal_req". */
void close_request(Sv *sv) {
    sv->transport_conn_close_sent = 1;
    Ici *before = prim_ici_install(sv->tpal_req_iciptr);
    prim_intrpt_force_remote(TpalC_App_Close, sv->my_tpal_objid);
    prim_ici_install(before);
}

void lower_layer_intrpt_enter(Sv *sv, Tv *) {
    switch (prim_intrpt_code()) {
    case TpalC_App_Open_Conf:
        gna_ubo_task_cli_open_confirmed(sv);
        return;
    case TpalC_App_Close_Ind:
    case TpalC_App_Close_Conf:
        conn_trace(sv, "Received CLOSE indication from transport layer for:");
        sv->transport_conn_close_received = 1;
        if (!sv->transport_conn_close_sent) close_request(sv);
        if (sv->ubo_connection_completed == 1) prim_pro_destroy(sv->my_prohandle);
        return;
    case TpalC_App_Abort_Ind:
        conn_trace(sv, "Received ABORT indication from transport layer for:");
        prim_pro_destroy(sv->my_prohandle);
        return;
    default: /* the OPEN indication: the task manager has marked the record */
        return;
    }
}

/* The first tier of the connection's task record: tier 0 of an instance,
 * a served tier's own name. */
const char *first_tier_name(const Sv *sv) {
    const GnaT_Ubo_Task_State *record = sv->session_ptr->ubo_task_state;
    if (record == NULL || record->tiers == NULL) return NULL;
    const GnaT_Tier_Info *tier = NULL;
    if (record->kind == GnaC_Ubo_Task_Instance)
        tier = record->tier_count > 0 ? static_cast<const GnaT_Ubo_Tier_State *>(record->tiers)[0].tier_info : NULL;
    else
        tier = static_cast<const GnaT_Tier_Server *>(record->tiers)->tier;
    return tier != NULL ? tier->tier_name : NULL;
}

void new_action_enter(Sv *sv, Tv *) {
    UbtT_Action *carried = NULL;
    if (prim_intrpt_ici() != NULL) prim_ici_attr_get(prim_intrpt_ici(), GnaC_Ubi_Action_Handle, &carried);
    UbtT_Action action{};
    if (carried != NULL) action = *carried;
    if (ubt_action_valid(action) != 0) {
        char l2[PRIMC_TEXT_SIZE];
        snprintf(l2, sizeof l2, "   Tier Name: %s", gna_ubo_or_empty(first_tier_name(sv)));
        gna_ubo_task_cli_error("Unable to execute next action for", l2, NULL);
    }
    gna_ubo_task_cli_action_start(sv, action, UbtC_Selector_Source);
}

void tier_done_enter(Sv *sv, Tv *) { gna_ubo_task_cli_tier_done_processing(sv); }

void init_enter(Sv *sv, Tv *) {
    sv->ltrace_active = gna_ubo_trace_active();
    sv->session_ptr = static_cast<GnaT_App_Session *>(prim_pro_parmem_access());
    gna_ubo_task_cli_sv_init(sv);
    if (conn_of(sv)->kind == GnaC_Ubo_Conn_Passive)
        gna_ubo_task_cli_passive_cli_open(sv);
    else
        gna_ubo_task_cli_first_action_process(sv);
}

void wait_exit(Sv *sv, Tv *) { sv->ltrace_active = gna_ubo_trace_active(); }

bool is_process(int code) { return prim_intrpt_type() == PRIMC_INTRPT_PROCESS && prim_intrpt_code() == code; }
bool c_stream(const Sv *, const Tv *) { return prim_intrpt_type() == PRIMC_INTRPT_STRM; }
bool c_transport(const Sv *, const Tv *) {
    if (prim_intrpt_type() != PRIMC_INTRPT_REMOTE) return false;
    switch (prim_intrpt_code()) {
    case TpalC_App_Open_Conf:
    case TpalC_App_Open_Ind:
    case TpalC_App_Close_Ind:
    case TpalC_App_Close_Conf:
    case TpalC_App_Abort_Ind:
        return true;
    default:
        return false;
    }
}
bool c_timer(const Sv *, const Tv *) {
    return prim_intrpt_type() == PRIMC_INTRPT_SELF || is_process(NmuC_Resource_Job_Done_Code);
}
bool c_hand_over(const Sv *, const Tv *) { return is_process(GnaC_Ubo_Hand_Over); }
bool c_tier_done(const Sv *, const Tv *) { return is_process(GnaC_Ubo_Tier_Done); }

/* Ends every CPU job of this client on resource with its action copy. */
void jobs_terminate(Sv *sv, NmuT_Resource_Handle *resource) {
    if (resource == NULL) return;
    PrgT_List *jobs = Nmu_Resource_Self_Job_List_Get(resource, &sv->my_prohandle);
    if (jobs == NULL) return;
    while (prim_prg_list_size(jobs) > 0) {
        auto *job_id = static_cast<NmuT_Resource_Job_Id *>(prim_prg_list_remove(jobs, PRGC_LISTPOS_HEAD));
        void *data = NULL;
        if (Nmu_Resource_Job_Terminate(job_id, &data) == -1 && data != NULL) prim_prg_mem_free(data);
    }
    prim_prg_list_destroy(jobs);
}

void gna_ubo_task_cli_terminate(Sv *sv) {
    conn_trace(sv, "Destroying the following connection process:");
    conn_of(sv)->status = GnaC_Ubo_Conn_Terminated;
    gna_ubo_info_schedule(sv->session_ptr->owner_process, sv->session_ptr, GnaC_Ubo_Client_Ended);
    jobs_terminate(sv, sv->session_ptr->ubo_task_state->cpu_resource);
    gna_ubo_task_cli_sv_release(sv);
}

/* The run ends with the client alive. Its jobs are on its node's CPU
 * resource, found without the connection record. */
void gna_ubo_task_cli_release(Sv *sv) {
    if (sv->session_ptr == NULL) return; /* never ran its init */
    jobs_terminate(sv, Nmu_Resource_Handle_Get(prim_topo_parent(prim_id_self()), 0, "CPU"));
    gna_ubo_task_cli_sv_release(sv);
}

void gna_ubo_task_cli_diag(Sv *) {}

using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_wait_tr[] = {{nullptr, nullptr, St_Wait}};
constexpr Tr wait_tr[] = {{c_stream, nullptr, St_Pkt_Processing},
                          {c_transport, nullptr, St_Lower_Layer_Intrpt},
                          {c_timer, nullptr, St_Timer_Expiry},
                          {c_hand_over, nullptr, St_New_Action},
                          {c_tier_done, nullptr, St_Tier_Done}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {St_Init, "init", SimC_Fsm_Forced, init_enter, nullptr, to_wait_tr},
    {St_Wait, "wait", SimC_Fsm_Unforced, nullptr, wait_exit, wait_tr},
    {St_Pkt_Processing, "pkt_processing", SimC_Fsm_Forced, pkt_processing_enter, nullptr, to_wait_tr},
    {St_Timer_Expiry, "timer_expiry", SimC_Fsm_Forced, timer_expiry_enter, nullptr, to_wait_tr},
    {St_Lower_Layer_Intrpt, "lower_layer_intrpt", SimC_Fsm_Forced, lower_layer_intrpt_enter, nullptr, to_wait_tr},
    {St_New_Action, "new_action", SimC_Fsm_Forced, new_action_enter, nullptr, to_wait_tr},
    {St_Tier_Done, "tier_done", SimC_Fsm_Forced, tier_done_enter, nullptr, to_wait_tr},
};
constexpr auto own_svars = SIM_FSM_FIELD_SVARS(Sv, GNA_UBO_TASK_CLI_FIELDS);
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = St_Init,
                                          .diag = gna_ubo_task_cli_diag,
                                          .terminate = gna_ubo_task_cli_terminate,
                                          .release = gna_ubo_task_cli_release,
                                          .svars = SIM_FSM_BLOCK_SVARS(own_svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(gna_ubo_task_cli, model)
