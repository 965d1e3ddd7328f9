/*
 * gna_ubo_task_mgr.cpp: the task manager gna_ubo_task_mgr, which keeps the
 * UBO connections of one tier placement on one node.
 *
 * Two kinds, by the kind of the task record it gets as parent memory:
 * - active (a kind-1 record, one running instance): created by the
 *   application manager, which invokes it with its GnaT_Ubo_Appl_Rec as
 *   argument memory; it opens the instance's first connection and creates
 *   further clients for the actions its clients hand over (-99). It ends
 *   once none of its connections is left, and tells its parent (-95).
 * - passive (a kind-2 record, one tier its node serves): created by the
 *   node's client/server manager; it keeps one listening client on the
 *   tier's port and a new one each time that one is connected. It never
 *   ends.
 *
 * The manager owns every connection record (GnaT_App_Session with its
 * GnaT_Ubo_Conn_Info) in session_list_ptr: it is their owner process, so
 * the client/server manager invokes it for their TPAL indications and
 * messages (the interrupt still current), and it invokes the connection's
 * client in turn. A record stays listed until its client has ended and
 * reported it (-97): a record whose client has ended (status 3) is no live
 * connection, and nothing is passed to it. The "gna_ubo_info" ICIs it
 * receives are destroyed with their copies once the clients invoked or
 * created for them have returned. What is still listed when the run ends
 * goes in the release hook.
 */
#include <stdio.h>

#include "gna_support.h"
#include "gna_ubo_replay.h"
#include "sim_fsm.h"
#include "tpal_support.h"

namespace {

// clang-format off
#define GNA_UBO_TASK_MGR_FIELDS(F)                                                                  \
    F(char[128], pid_string)                /* "gna_ubo_task_mgr (%d)" */                          \
    F(int, ltrace_active)                   /* trace label "gna" or "gna_ubo" */                   \
    F(GnaT_Ubo_Task_State *, task_record_ptr) /* parent memory */                                  \
    F(GnaT_Ubo_Appl_Rec *, app_rec_ptr)     /* argument memory of an active manager */             \
    F(PrgT_List *, session_list_ptr)        /* owned: GnaT_App_Session, in creation order */       \
    F(Prohandle, parent_prohandle)
// clang-format on

typedef struct GnaT_Ubo_Task_Mgr_Sv {
    int fsm_position; /* the frame's position word, always first */
    SIM_FSM_DECLARE_FIELDS(GNA_UBO_TASK_MGR_FIELDS)
} GnaT_Ubo_Task_Mgr_Sv;

using Sv = GnaT_Ubo_Task_Mgr_Sv;
using Tv = SimT_Fsm_No_Temps;

enum {
    St_Init,
    St_Wait,
    St_Lower_Layer_Ind,
    St_Cli_Invoke,
    St_New_Cli_Request,
    St_Cli_Done_Ind,
    St_Session_Close_Ind
};

[[noreturn]] void gna_ubo_task_mgr_error(const char *line1, const char *line2 = NULL) {
    prim_sim_end("Error in gna_ubo_task_mgr:", line1, line2, NULL);
}

void trace_major(const Sv *sv, const char *l1, const char *l2 = NULL, const char *l3 = NULL, const char *l4 = NULL,
                 const char *l5 = NULL, const char *l6 = NULL) {
    if (sv->ltrace_active) prim_prg_odb_print_major(sv->pid_string, l1, l2, l3, l4, l5, l6, NULL);
}

GnaT_Ubo_Conn_Info *conn_of(const GnaT_App_Session *session) { return session->ubo_conn_info; }

/* The served tier of a passive manager. */
const GnaT_Tier_Info *served_tier(const Sv *sv) {
    const auto *served = static_cast<const GnaT_Tier_Server *>(sv->task_record_ptr->tiers);
    return served != NULL ? served->tier : NULL;
}

int session_count(const Sv *sv) { return prim_prg_list_size(sv->session_list_ptr); }
GnaT_App_Session *session_at(const Sv *sv, int i) {
    return static_cast<GnaT_App_Session *>(prim_prg_list_access(sv->session_list_ptr, i));
}

/* Whether session is one of this manager's records. */
bool is_listed(const Sv *sv, const GnaT_App_Session *session) {
    for (int i = 0; i < session_count(sv); i++)
        if (session_at(sv, i) == session) return true;
    return false;
}

/* A new connection record of kind, or the end of the run. */
GnaT_App_Session *session_new(int kind, GnaT_Ubo_Task_State *task_state, Prohandle owner, const char *own,
                              const char *peer) {
    GnaT_App_Session *session = gna_ubo_session_create(kind, task_state, owner, own, peer);
    if (session == NULL) gna_ubo_task_mgr_error("Unable to allocate memory for session pointer.");
    if (session->ubo_conn_info == NULL) gna_ubo_task_mgr_error("Unable to allocate memory for session's connection pointer.");
    return session;
}

/* Creates the record's client, tags it, invokes it and lists the record. */
void client_start(Sv *sv, GnaT_App_Session *session, const char *tag) {
    session->ubo_task_cli = prim_pro_create("gna_ubo_task_cli", session);
    prim_pro_tag_set(session->ubo_task_cli, tag);
    prim_pro_invoke(session->ubo_task_cli, NULL);
    prim_prg_list_insert(sv->session_list_ptr, session, PRGC_LISTPOS_TAIL);
}

/* Invokes the client of a live connection record. */
void client_invoke(const GnaT_App_Session *session) {
    if (conn_of(session)->status != GnaC_Ubo_Conn_Terminated && prim_pro_valid(session->ubo_task_cli))
        prim_pro_invoke(session->ubo_task_cli, NULL);
}

/* The tiers of an active manager's first connection: the own tier is the
 * source of the task's first action, the peer its destination, or
 * "Unspecified" when the action stays on its tier. */
void gna_ubo_tier_information_set(GnaT_Ubo_Task_State *task_record, GnaT_Ubo_Conn_Info *conn) {
    const UbtT_Action first = ubt_task_first_action_get(task_record->task);
    const int source = ubt_action_tier_get(first, UbtC_Selector_Source);
    const int dest = ubt_action_tier_get(first, UbtC_Selector_Destination);
    conn->own_tier_index = source;
    if (conn->own_tier_name != NULL) prim_prg_mem_free(conn->own_tier_name);
    conn->own_tier_name = gna_ubo_text_copy(ubt_task_tier_name_get(task_record->task, source));
    if (conn->peer_tier_name != NULL) prim_prg_mem_free(conn->peer_tier_name);
    if (dest == source) {
        conn->peer_tier_index = GnaC_Ubo_Unset;
        conn->peer_tier_name = gna_ubo_text_copy(GnaC_Ubo_Peer_Unspecified);
    } else {
        conn->peer_tier_index = dest;
        conn->peer_tier_name = gna_ubo_text_copy(ubt_task_tier_name_get(task_record->task, dest));
    }
}

/* The connections that keep the manager: every record but the passive
 * ones still listening (status 0). */
int gna_ubo_task_mgr_active_session_count(PrgT_List *session_list) {
    int count = 0;
    for (int i = 0; i < prim_prg_list_size(session_list); i++) {
        const auto *session = static_cast<const GnaT_App_Session *>(prim_prg_list_access(session_list, i));
        const GnaT_Ubo_Conn_Info *conn = session->ubo_conn_info;
        if (!(conn->kind == GnaC_Ubo_Conn_Passive && conn->status == GnaC_Ubo_Conn_Created)) count++;
    }
    return count;
}

void gna_ubo_task_mgr_active_session_open(Sv *sv) {
    GnaT_App_Session *session = session_new(GnaC_Ubo_Conn_Active, sv->task_record_ptr, prim_pro_self(), NULL, NULL);
    GnaT_Ubo_Conn_Info *conn = conn_of(session);
    const auto *tiers = static_cast<const GnaT_Ubo_Tier_State *>(sv->task_record_ptr->tiers);
    if (tiers != NULL && sv->task_record_ptr->tier_count > 0) conn->task_identifier = tiers[0].task_identifier;
    gna_ubo_tier_information_set(sv->task_record_ptr, conn);
    char tag[PRIMC_TEXT_SIZE];
    snprintf(tag, sizeof tag, "Active session (%s -> %s) [task id: %d]", gna_ubo_or_empty(conn->own_tier_name),
             gna_ubo_or_empty(conn->peer_tier_name), conn->task_identifier);
    if (sv->ltrace_active) {
        char l2[PRIMC_TEXT_SIZE], l3[PRIMC_TEXT_SIZE], l4[PRIMC_TEXT_SIZE];
        snprintf(l2, sizeof l2, "    File Name: %s",
                 gna_ubo_or_empty(sv->app_rec_ptr != NULL ? sv->app_rec_ptr->file_name : NULL));
        snprintf(l3, sizeof l3, "    Tier Name: %s", gna_ubo_or_empty(conn->own_tier_name));
        snprintf(l4, sizeof l4, "   Task Index: %d", conn->task_identifier);
        trace_major(sv, "Creating an active UBO client for:", l2, l3, l4);
    }
    client_start(sv, session, tag);
}

void gna_ubo_task_mgr_passive_session_open(Sv *sv) {
    const GnaT_Tier_Info *tier = served_tier(sv);
    const char *name = tier != NULL ? tier->tier_name : NULL;
    const int port = tier != NULL ? tier->listening_port : -1;
    if (sv->ltrace_active) {
        char l2[PRIMC_TEXT_SIZE], l3[PRIMC_TEXT_SIZE];
        snprintf(l2, sizeof l2, "       Tier Name: %s", gna_ubo_or_empty(name));
        snprintf(l3, sizeof l3, "  Listening Port: %d", port);
        trace_major(sv, "Creating a passive UBO client for:", l2, l3);
    }
    for (int i = 0; i < session_count(sv); i++) {
        const GnaT_App_Session *session = session_at(sv, i);
        const GnaT_Ubo_Conn_Info *conn = conn_of(session);
        if (conn->kind != GnaC_Ubo_Conn_Passive || conn->status != GnaC_Ubo_Conn_Created) continue;
        const auto *served = static_cast<const GnaT_Tier_Server *>(session->ubo_task_state->tiers);
        if (served != NULL && served->tier != NULL && served->tier->listening_port == port) {
            if (sv->ltrace_active) prim_prg_odb_print_minor("A passive connection already exists.", NULL);
            return;
        }
    }
    GnaT_App_Session *session = session_new(GnaC_Ubo_Conn_Passive, sv->task_record_ptr, prim_pro_self(), name, NULL);
    char tag[PRIMC_TEXT_SIZE];
    snprintf(tag, sizeof tag, "Passive session (%s on %d)", gna_ubo_or_empty(name), port);
    client_start(sv, session, tag);
}

void init_enter(Sv *sv, Tv *) {
    sv->ltrace_active = gna_ubo_trace_active();
    /* gna_ubo_task_mgr_sv_init */
    sv->parent_prohandle = prim_pro_parent(prim_pro_self());
    snprintf(sv->pid_string, sizeof sv->pid_string, "gna_ubo_task_mgr (%d)", prim_pro_id(prim_pro_self()));
    sv->task_record_ptr = static_cast<GnaT_Ubo_Task_State *>(prim_pro_parmem_access());
    sv->session_list_ptr = prim_prg_list_create();
    if (sv->task_record_ptr == NULL) return;
    if (sv->task_record_ptr->kind == GnaC_Ubo_Task_Instance) {
        sv->app_rec_ptr = static_cast<GnaT_Ubo_Appl_Rec *>(prim_pro_argmem_access());
        gna_ubo_task_mgr_active_session_open(sv);
    } else {
        gna_ubo_task_mgr_passive_session_open(sv);
    }
}

void wait_exit(Sv *sv, Tv *) { sv->ltrace_active = gna_ubo_trace_active(); }

/* The record an interrupt names, when it is one of this manager's. */
GnaT_App_Session *named_session(const Sv *sv) {
    GnaT_App_Session *session = gna_ubo_ici_session(prim_intrpt_ici());
    return session != NULL && is_listed(sv, session) ? session : NULL;
}

void lower_layer_ind_enter(Sv *sv, Tv *) {
    GnaT_App_Session *session = named_session(sv);
    if (session == NULL || conn_of(session)->status == GnaC_Ubo_Conn_Terminated) return;
    GnaT_Ubo_Conn_Info *conn = conn_of(session);
    const int code = prim_intrpt_code();
    if (code == TpalC_App_Open_Conf || code == TpalC_App_Open_Ind) conn->status = GnaC_Ubo_Conn_Open;
    const bool passive = conn->kind == GnaC_Ubo_Conn_Passive;
    const GnaT_Tier_Info *tier = passive ? served_tier(sv) : NULL;
    const char *name = passive ? (tier != NULL ? tier->tier_name : NULL) : conn->own_tier_name;
    if (sv->ltrace_active) {
        char l2[PRIMC_TEXT_SIZE];
        snprintf(l2, sizeof l2, "   Tier Name: %s", gna_ubo_or_empty(name));
        trace_major(sv, "Received indication from lower layer for:", l2,
                    "Invoking client process spawned for this session.");
    }
    if (passive) {
        char tag[PRIMC_TEXT_SIZE];
        snprintf(tag, sizeof tag, "Passive->Active session (%s on %d)", gna_ubo_or_empty(name),
                 tier != NULL ? tier->listening_port : -1);
        prim_pro_tag_set(session->ubo_task_cli, tag);
    }
    client_invoke(session);
    if (passive) gna_ubo_task_mgr_passive_session_open(sv);
}

/* A message on a connection: to its client; one that has ended takes none. */
void cli_invoke_enter(Sv *sv, Tv *) {
    GnaT_App_Session *session = named_session(sv);
    if (session != NULL && conn_of(session)->status != GnaC_Ubo_Conn_Terminated &&
        prim_pro_valid(session->ubo_task_cli)) {
        prim_pro_invoke(session->ubo_task_cli, NULL);
        return;
    }
    if (prim_intrpt_type() == PRIMC_INTRPT_STRM) {
        Packet *pk = prim_pk_get(prim_intrpt_strm());
        if (pk != NULL) prim_pk_destroy(pk);
    }
}

void new_cli_request_enter(Sv *sv, Tv *) {
    Ici *ici = prim_intrpt_ici();
    GnaT_App_Session *requester = named_session(sv);
    if (requester == NULL) {
        gna_ubo_info_ici_destroy(ici);
        return;
    }
    const GnaT_Ubo_Conn_Info *req = conn_of(requester);
    const char *next_tier = NULL;
    int next_conn = GnaC_Ubo_Unset;
    prim_ici_attr_get(ici, GnaC_Ubi_Next_Tier_Name, &next_tier);
    prim_ici_attr_get(ici, GnaC_Ubi_Next_Conn_Index, &next_conn);
    if (sv->ltrace_active) {
        char l2[PRIMC_TEXT_SIZE], l4[PRIMC_TEXT_SIZE], l5[PRIMC_TEXT_SIZE];
        snprintf(l2, sizeof l2, "        Tier type: %s", gna_ubo_or_empty(req->own_tier_name));
        snprintf(l4, sizeof l4, "   Peer tier name: %s", gna_ubo_or_empty(next_tier));
        snprintf(l5, sizeof l5, "    Conenction ID: %d", next_conn);
        trace_major(sv, "Received interrupt from one of its clients for:", l2, "Trying to find a process maintained for:",
                    l4, l5);
    }
    bool matched = false;
    for (int i = 0; i < session_count(sv); i++) {
        const GnaT_App_Session *session = session_at(sv, i);
        const GnaT_Ubo_Conn_Info *conn = conn_of(session);
        if (conn->status == GnaC_Ubo_Conn_Terminated || conn->task_identifier != req->task_identifier ||
            conn->conn_index != next_conn || !gna_ubo_same_text(conn->peer_tier_name, next_tier))
            continue;
        matched = true;
        trace_major(sv, "A process (session) exists. Invoking it.");
        client_invoke(session);
    }
    if (!matched) {
        GnaT_App_Session *session = session_new(GnaC_Ubo_Conn_Active, requester->ubo_task_state,
                                                requester->owner_process, req->own_tier_name, next_tier);
        GnaT_Ubo_Conn_Info *conn = conn_of(session);
        conn->task_identifier = req->task_identifier;
        conn->conn_index = next_conn;
        char tag[PRIMC_TEXT_SIZE];
        snprintf(tag, sizeof tag, "Cli-spawned Actve session (%s -> %s) [task id: %d, conn id: %d]",
                 gna_ubo_or_empty(conn->own_tier_name), gna_ubo_or_empty(conn->peer_tier_name), conn->task_identifier,
                 conn->conn_index);
        if (sv->ltrace_active) {
            char l2[PRIMC_TEXT_SIZE], l3[PRIMC_TEXT_SIZE], l4[PRIMC_TEXT_SIZE], l5[PRIMC_TEXT_SIZE];
            snprintf(l2, sizeof l2, "        Tier Name: %s", gna_ubo_or_empty(conn->own_tier_name));
            snprintf(l3, sizeof l3, "   Peer Tier Name: %s", gna_ubo_or_empty(conn->peer_tier_name));
            snprintf(l4, sizeof l4, "       Task Index: %d", conn->task_identifier);
            snprintf(l5, sizeof l5, "       Conn Index: %d", conn->conn_index);
            trace_major(sv, "Creating a new cli-spawned active UBO client for:", l2, l3, l4, l5);
        }
        client_start(sv, session, tag);
    }
    gna_ubo_info_ici_destroy(ici);
}

/* The reporter's paragraph of -98 and -97. */
void report_trace(const Sv *sv, const GnaT_Ubo_Conn_Info *reporter, const char *l4) {
    if (!sv->ltrace_active) return;
    char l2[PRIMC_TEXT_SIZE], l3[PRIMC_TEXT_SIZE];
    snprintf(l2, sizeof l2, "    Tier name: %s", gna_ubo_or_empty(reporter->own_tier_name));
    snprintf(l3, sizeof l3, "   Task index: %d", reporter->task_identifier);
    trace_major(sv, "Received interrupt from one of its clients for:", l2, l3, l4);
}

/* An active manager ends once none of its connections is left. */
void end_when_idle(Sv *sv) {
    if (sv->task_record_ptr != NULL && sv->task_record_ptr->kind == GnaC_Ubo_Task_Instance &&
        gna_ubo_task_mgr_active_session_count(sv->session_list_ptr) == 0)
        prim_pro_destroy(prim_pro_self());
}

void cli_done_ind_enter(Sv *sv, Tv *) {
    Ici *ici = prim_intrpt_ici();
    const GnaT_App_Session *reporter = named_session(sv);
    if (reporter != NULL) {
        const GnaT_Ubo_Conn_Info *rep = conn_of(reporter);
        report_trace(sv, rep, "Trying to find other processes maintained for this task.");
        for (int i = 0; i < session_count(sv); i++) {
            const GnaT_App_Session *session = session_at(sv, i);
            const GnaT_Ubo_Conn_Info *conn = conn_of(session);
            if (conn->status != GnaC_Ubo_Conn_Open || conn->task_identifier != rep->task_identifier ||
                conn->conn_index == rep->conn_index || !gna_ubo_same_text(conn->own_tier_name, rep->own_tier_name))
                continue;
            trace_major(sv, "A process (session) exists. Invoking it.");
            client_invoke(session);
        }
    }
    gna_ubo_info_ici_destroy(ici);
    end_when_idle(sv);
}

/* The reporter's record goes: each client reports its own end once, so
 * every ended record is removed at its own report, and no record is freed
 * while a report naming it is still on its way. */
void session_close_ind_enter(Sv *sv, Tv *) {
    Ici *ici = prim_intrpt_ici();
    GnaT_App_Session *reporter = named_session(sv);
    if (reporter != NULL && conn_of(reporter)->status == GnaC_Ubo_Conn_Terminated) {
        const GnaT_Ubo_Conn_Info *rep = conn_of(reporter);
        report_trace(sv, rep, "Trying to find the session entry maintained in the session list.");
        if (sv->ltrace_active) {
            char l2[PRIMC_TEXT_SIZE], l3[PRIMC_TEXT_SIZE], l4[PRIMC_TEXT_SIZE], l5[PRIMC_TEXT_SIZE];
            snprintf(l2, sizeof l2, "       Task index: %d", rep->task_identifier);
            snprintf(l3, sizeof l3, "    Connection ID: %d", rep->conn_index);
            snprintf(l4, sizeof l4, "        Tier name: %s", gna_ubo_or_empty(rep->own_tier_name));
            snprintf(l5, sizeof l5, "   Peer tier name: %s", gna_ubo_or_empty(rep->peer_tier_name));
            trace_major(sv, "Removing:", l2, l3, l4, l5);
        }
        for (int i = 0; i < session_count(sv); i++) {
            if (session_at(sv, i) != reporter) continue;
            prim_prg_list_remove(sv->session_list_ptr, i);
            break;
        }
        gna_ubo_session_free(reporter);
    }
    gna_ubo_info_ici_destroy(ici);
    end_when_idle(sv);
}

bool is_process(int code) { return prim_intrpt_type() == PRIMC_INTRPT_PROCESS && prim_intrpt_code() == code; }
bool c_remote(const Sv *, const Tv *) { return prim_intrpt_type() == PRIMC_INTRPT_REMOTE; }
bool c_hand_over(const Sv *, const Tv *) { return is_process(GnaC_Ubo_Hand_Over); }
bool c_tier_done(const Sv *, const Tv *) { return is_process(GnaC_Ubo_Tier_Done); }
bool c_client_ended(const Sv *, const Tv *) { return is_process(GnaC_Ubo_Client_Ended); }

void sessions_free(Sv *sv) {
    if (sv->session_list_ptr == NULL) return;
    while (prim_prg_list_size(sv->session_list_ptr) > 0)
        gna_ubo_session_free(static_cast<GnaT_App_Session *>(prim_prg_list_remove(sv->session_list_ptr, PRGC_LISTPOS_HEAD)));
    prim_prg_list_destroy(sv->session_list_ptr);
    sv->session_list_ptr = NULL;
}

void gna_ubo_task_mgr_terminate(Sv *sv) {
    gna_ubo_info_schedule(sv->parent_prohandle, sv->task_record_ptr, GnaC_Ubo_Task_Mgr_Ended);
    /* An active manager ends with none of its records left. */
    sessions_free(sv);
}

void gna_ubo_task_mgr_diag(Sv *) {}

using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_wait_tr[] = {{nullptr, nullptr, St_Wait}};
constexpr Tr wait_tr[] = {{c_remote, nullptr, St_Lower_Layer_Ind},
                          {c_hand_over, nullptr, St_New_Cli_Request},
                          {c_tier_done, nullptr, St_Cli_Done_Ind},
                          {c_client_ended, nullptr, St_Session_Close_Ind},
                          {nullptr, nullptr, St_Cli_Invoke}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {St_Init, "init", SimC_Fsm_Forced, init_enter, nullptr, to_wait_tr},
    {St_Wait, "wait", SimC_Fsm_Unforced, nullptr, wait_exit, wait_tr},
    {St_Lower_Layer_Ind, "lower_layer_ind", SimC_Fsm_Forced, lower_layer_ind_enter, nullptr, to_wait_tr},
    {St_Cli_Invoke, "cli_invoke", SimC_Fsm_Forced, cli_invoke_enter, nullptr, to_wait_tr},
    {St_New_Cli_Request, "new_cli_request", SimC_Fsm_Forced, new_cli_request_enter, nullptr, to_wait_tr},
    {St_Cli_Done_Ind, "cli_done_ind", SimC_Fsm_Forced, cli_done_ind_enter, nullptr, to_wait_tr},
    {St_Session_Close_Ind, "session_close_ind", SimC_Fsm_Forced, session_close_ind_enter, nullptr, to_wait_tr},
};
constexpr auto own_svars = SIM_FSM_FIELD_SVARS(Sv, GNA_UBO_TASK_MGR_FIELDS);
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = St_Init,
                                          .diag = gna_ubo_task_mgr_diag,
                                          .terminate = gna_ubo_task_mgr_terminate,
                                          .release = sessions_free,
                                          .svars = SIM_FSM_BLOCK_SVARS(own_svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(gna_ubo_task_mgr, model)
