/*
 * gna_ubo_task_cli_engine.cpp: the task client's action engine
 * (gna_ubo_task_cli.h).
 *
 * The actions of a task form a graph: each has a type, a source and a
 * destination tier, a connection index, and two lists of dependents, those
 * at the source end (started once the action is carried out on its own
 * tier) and those at the destination end (started once it has completed
 * there: a message arrived, a wait expired). The engine walks the lists
 * depth first; the kernel refuses cyclic task files, so every walk ends.
 *
 * Rules of this client beyond the plain walk:
 * - one OPEN per client: an action that needs the connection while the
 *   client's OPEN is outstanding joins the pending actions, and an open
 *   action for the connection already opened (or being opened) sends no
 *   second OPEN; every pending action runs, in arrival order, at the OPEN
 *   confirmation;
 * - an action names its own instance: the client fetches its task record
 *   with the action's task, holds it from then on and uses the held record
 *   also after the instance has ended;
 * - once the client's process has been destroyed in the running
 *   invocation, no further action is processed in it.
 *
 * The walk recurses through gna_ubo_task_cli_action_process, once per
 * dependent of a chain: the functions that format trace lines into text
 * buffers stay out of line, so that its frames stay small.
 */
#include "gna_ubo_task_cli.h"

#include <stdio.h>
#include <string.h>

#include "gna_support.h"
#include "nmu_resource_support.h"
#include "tpal_support.h"

namespace {

using Sv = GnaT_Ubo_Task_Cli_Sv;

/* The "Application Type" of the replay's sessions. */
constexpr int GnaC_Ubo_Tpal_App_Type = GnaC_Service_Ubo;
/* The encapsulation flag of a transfer message. */
constexpr int GnaC_Ubo_Transfer_Encap_Flag = 30;
/* Bytes of the message that carries a close action or a transfer. */
constexpr int GnaC_Ubo_Signal_Bytes = 1;

const char *const gna_ubo_action_names[] = {
    "UbtC_Action_Connection_Open", "UbtC_Action_Connection_Close", "UbtC_Action_Msg_Send",
    "UbtC_Action_Wait",            "UbtC_Action_Final_Response",   "UbtC_Action_Done",
};
constexpr int GnaC_Ubo_Action_Type_Count = (int)(sizeof gna_ubo_action_names / sizeof gna_ubo_action_names[0]);

char *text_copy(const char *text) {
    return text != NULL ? static_cast<char *>(prim_prg_mem_copy_create(text, strlen(text) + 1)) : NULL;
}

void mem_free(void *block) {
    if (block != NULL) prim_prg_mem_free(block);
}

const char *or_empty(const char *text) { return text != NULL ? text : ""; }

bool same_text(const char *a, const char *b) { return a != NULL && b != NULL && strcmp(a, b) == 0; }

GnaT_Ubo_Conn_Info *conn_of(const Sv *sv) { return sv->session_ptr->ubo_conn_info; }

UbtT_Action *action_copy(UbtT_Action action) {
    return static_cast<UbtT_Action *>(prim_prg_mem_copy_create(&action, sizeof action));
}

/* The name of the action's tier under selector (the kernel's text). */
const char *action_tier_name(UbtT_Action action, int selector) {
    return ubt_task_tier_name_get(ubt_action_task_get(action), ubt_action_tier_get(action, selector));
}

/* The action type's name (static text). */
const char *action_type_name(int type) {
    return type >= 0 && type < GnaC_Ubo_Action_Type_Count ? gna_ubo_action_names[type] : "Unknown";
}

/* ---- traces ---- */

void trace_major(const Sv *sv, const char *l1, const char *l2 = NULL, const char *l3 = NULL, const char *l4 = NULL,
                 const char *l5 = NULL, const char *l6 = NULL, const char *l7 = NULL, const char *l8 = NULL) {
    if (sv->ltrace_active) prim_prg_odb_print_major(sv->pid_string, l1, l2, l3, l4, l5, l6, l7, l8, NULL);
}

void trace_minor(const Sv *sv, const char *l1, const char *l2, const char *l3, const char *l4 = NULL) {
    if (sv->ltrace_active) prim_prg_odb_print_minor(l1, l2, l3, l4, NULL);
}

/* ---- the task record ---- */

/* The tier array of the action's instance: the held record's, else the
 * record fetched with the action's task, which this client then holds.
 * NULL when it holds none and the instance has ended. */
GnaT_Ubo_Tier_State *tiers_get(Sv *sv, UbtT_Action action) {
    if (sv->held_task_state == NULL) {
        auto *state = static_cast<GnaT_Ubo_Task_State *>(ubt_task_state_get(ubt_action_task_get(action)));
        if (state == NULL || state->kind != GnaC_Ubo_Task_Instance) return NULL;
        gna_ubo_task_state_hold(state);
        sv->held_task_state = state;
    }
    sv->task_state_info_ptr = static_cast<GnaT_Ubo_Tier_State *>(sv->held_task_state->tiers);
    return sv->task_state_info_ptr;
}

/* Entry tier_index of the held tier array, or NULL. */
GnaT_Ubo_Tier_State *tier_entry(const Sv *sv, int tier_index) {
    if (sv->task_state_info_ptr == NULL || sv->held_task_state == NULL) return NULL;
    if (tier_index < 0 || tier_index >= sv->held_task_state->tier_count) return NULL;
    return &sv->task_state_info_ptr[tier_index];
}

/* ---- pending actions ---- */

void pending_add(Sv *sv, UbtT_Action action) {
    if (sv->pending_action_lptr == NULL) sv->pending_action_lptr = prim_prg_list_create();
    prim_prg_list_insert(sv->pending_action_lptr, action_copy(action), PRGC_LISTPOS_TAIL);
}

/* ---- requests to TPAL ---- */

/* Whether this client has sent its OPEN (confirmed or not). */
bool open_sent(const Sv *sv) { return sv->tpal_req_iciptr != NULL; }

void tpal_req_release(Sv *sv) {
    if (sv->tpal_req_iciptr != NULL) prim_ici_destroy(sv->tpal_req_iciptr);
    sv->tpal_req_iciptr = NULL;
    mem_free(sv->tpal_req_texts.service);
    mem_free(sv->tpal_req_texts.protocol);
    mem_free(sv->tpal_req_texts.remote_address);
    sv->tpal_req_texts = GnaT_Ubo_Tpal_Req_Texts{};
}

/* What one column of the request table sets. */
struct TpalReqColumn {
    int flags;
    const char *service;
    const char *protocol;
    const char *remote_address; /* copied, except the unspecified host */
    int remote_port;
    int local_port;
    int type_of_service;
    const char *create_failure;
};

/* Makes the client's "tpal_req" of column c. */
void tpal_req_make(Sv *sv, const TpalReqColumn &c) {
    tpal_req_release(sv);
    Ici *req = prim_ici_create(TpalC_Req_Ici_Format);
    if (req == NULL) gna_ubo_task_cli_error(c.create_failure, NULL, NULL);
    sv->tpal_req_iciptr = req;
    sv->tpal_req_texts.service = text_copy(c.service);
    sv->tpal_req_texts.protocol = text_copy(c.protocol);
    const char *remote_address = c.remote_address;
    if (remote_address != TpalC_Host_Unspec) remote_address = sv->tpal_req_texts.remote_address = text_copy(remote_address);
    prim_ici_attr_set(req, TpalC_Req_Flags, c.flags);
    prim_ici_attr_set(req, TpalC_Req_Service, (void *)sv->tpal_req_texts.service);
    prim_ici_attr_set(req, TpalC_Req_Protocol, (void *)sv->tpal_req_texts.protocol);
    prim_ici_attr_set(req, TpalC_Req_Remote_Address, (void *)remote_address);
    prim_ici_attr_set(req, TpalC_Req_Remote_Port, c.remote_port);
    prim_ici_attr_set(req, TpalC_Req_Local_Port, c.local_port);
    prim_ici_attr_set(req, TpalC_Req_Type_Of_Service, c.type_of_service);
    prim_ici_attr_set(req, TpalC_Req_Application_Type, GnaC_Ubo_Tpal_App_Type);
    if (!prim_ici_attr_set(req, TpalC_Req_Application_Id, (void *)sv->session_ptr))
        gna_ubo_task_cli_error("Unable to set application ID in ICI.", NULL, NULL);
}

/* The active column for the tier of entry (implicit or explicit open). */
void tpal_req_active_make(Sv *sv, const GnaT_Ubo_Tier_State *entry, int type_of_service) {
    tpal_req_make(sv, {TpalC_Flag_Active, entry->tier_info != NULL ? entry->tier_info->tier_name : NULL,
                       entry->protocol, entry->tpal_address,
                       entry->tier_info != NULL ? entry->tier_info->listening_port : TpalC_Port_Unspec,
                       TpalC_Port_Unspec, type_of_service,
                       "Unable to create request ICI to create active connection with TPAL."});
}

/* Sends TPAL a forced remote interrupt of code with the "tpal_req". */
void tpal_request(Sv *sv, int code) {
    Ici *before = prim_ici_install(sv->tpal_req_iciptr);
    prim_intrpt_force_remote(code, sv->my_tpal_objid);
    prim_ici_install(before);
}

/* ---- interrupts to the task manager ---- */

/* Schedules process interrupt code to the connection's task manager with
 * ici installed. */
void manager_schedule(Sv *sv, Ici *ici, int code) {
    Ici *before = prim_ici_install(ici);
    prim_intrpt_schedule_process(sv->session_ptr->owner_process, prim_sim_time(), code);
    prim_ici_install(before);
}

Ici *info_ici_create(Sv *sv) {
    Ici *ici = prim_ici_create(GnaC_Ubo_Info_Ici_Format);
    prim_ici_attr_set(ici, GnaC_Ubi_Application_Id, (void *)sv->session_ptr);
    return ici;
}

/* The hand-over (-99): another connection or tier must carry the action. */
[[gnu::noinline]] void hand_over_schedule(Sv *sv, UbtT_Action action, int next_conn_index, const char *next_tier_name,
                        bool wait_transfer) {
    Ici *ici = info_ici_create(sv);
    prim_ici_attr_set(ici, GnaC_Ubi_Next_Conn_Index, next_conn_index);
    prim_ici_attr_set(ici, GnaC_Ubi_Action_Handle, (void *)action_copy(action));
    prim_ici_attr_set(ici, GnaC_Ubi_Next_Tier_Name, (void *)text_copy(next_tier_name));
    prim_ici_attr_set(ici, GnaC_Ubi_Current_Tier_Id, sv->tier_identifier);
    if (wait_transfer) prim_ici_attr_set(ici, GnaC_Ubi_Wait_Action_Transfer, 1);
    manager_schedule(sv, ici, GnaC_Ubo_Hand_Over);
}

/* The hand-over of an open, message send or close, with its trace. */
[[gnu::noinline]] void action_hand_over(Sv *sv, UbtT_Action action, int type, const char *dest_name) {
    const GnaT_Ubo_Conn_Info *conn = conn_of(sv);
    const int c = ubt_action_conn_index_get(action);
    char l1[PRIMC_TEXT_SIZE], l2[PRIMC_TEXT_SIZE], l3[PRIMC_TEXT_SIZE], l6[PRIMC_TEXT_SIZE];
    if (type == UbtC_Action_Connection_Open) {
        snprintf(l1, sizeof l1, "This process (for tier %s) already", or_empty(sv->my_tier_name));
        snprintf(l2, sizeof l2, "communicates with tier (%s)", or_empty(conn->peer_tier_name));
        snprintf(l3, sizeof l3, "[tagged as conn identifer (%d)]", conn->conn_index);
        snprintf(l6, sizeof l6, "tier (%s) as connection (%d).", or_empty(dest_name), c);
        trace_major(sv, l1, l2, l3, "Requesting the parent process to handle a", "new connection open request for:", l6);
    } else {
        snprintf(l1, sizeof l1, "This process (tier %s) can only", or_empty(sv->my_tier_name));
        snprintf(l2, sizeof l2, "communicate with a (%s) tier", or_empty(conn->peer_tier_name));
        snprintf(l3, sizeof l3, "using the current connection (%d).", conn->conn_index);
        snprintf(l6, sizeof l6, "tier (%s) on connection (%d).", or_empty(dest_name), c);
        if (type == UbtC_Action_Msg_Send)
            trace_major(sv, l1, l2, l3, "Requesting the parent process to handle a", "message send request to:", l6);
        else
            trace_major(sv, l1, l2, l3, "Requesting the parent process to handle", "this CLOSE request to:", l6);
    }
    hand_over_schedule(sv, action, c, dest_name, false);
}

/* ---- messages ---- */

void *peer_tier_copy(const void *text, size_t) { return text_copy(static_cast<const char *>(text)); }
void peer_tier_free(void *text) { mem_free(text); }

/* The "gna" packet that carries action: bytes long, a transfer message
 * with transfer set. */
Packet *action_packet_create(const Sv *sv, UbtT_Action action, int bytes, int transfer) {
    Packet *pk = prim_pk_create_fmt(GnaC_Pk_Format);
    GnaT_Ubo_Fdstruct *carried = gna_ubo_fdstruct_create();
    carried->action = action;
    prim_pk_nfd_set(pk, GnaC_Fd_Action_Handle, (void *)carried, gna_ubo_fdstruct_copy, gna_ubo_fdstruct_destroy,
                    sizeof(GnaT_Ubo_Fdstruct));
    if (transfer) {
        const char *own = or_empty(sv->my_tier_name);
        prim_pk_nfd_set(pk, GnaC_Fd_Action_Transfer, 1);
        prim_pk_nfd_set(pk, GnaC_Fd_Ubo_Conn_Index, conn_of(sv)->conn_index);
        prim_pk_nfd_set(pk, GnaC_Fd_Ubo_Peer_Tier, (void *)text_copy(own), peer_tier_copy, peer_tier_free,
                        strlen(own) + 1);
        prim_pk_encap_flag_set(pk, GnaC_Ubo_Transfer_Encap_Flag);
    }
    prim_pk_bulk_size_set(pk, (Pk_Size)bytes * 8);
    return pk;
}

/* ---- the OPEN confirmation's work for one pending action ---- */

/* A pending open whose connection is up: its source-end dependents, then
 * the transfer message that has the peer start its first destination-end
 * dependent when that one starts at the peer. */
void open_action_complete(Sv *sv, UbtT_Action action) {
    gna_ubo_task_cli_dependent_actions_process(sv, action, UbtC_Selector_Source);
    if (prim_pro_self_destroy_pending()) return;
    if (ubt_action_child_count_get(action, UbtC_Selector_Destination) <= 0) return;
    const UbtT_Action next = ubt_action_child_get(action, UbtC_Selector_Destination, 0);
    const char *next_source = action_tier_name(next, UbtC_Selector_Source);
    if (same_text(next_source, sv->my_tier_name) || sv->peer_tier_known != 1 ||
        !same_text(next_source, conn_of(sv)->peer_tier_name))
        return;
    char l2[PRIMC_TEXT_SIZE];
    snprintf(l2, sizeof l2, "   Tier name: %s", next_source);
    if (sv->ltrace_active)
        prim_prg_odb_print_minor("The next action is scheduled to start from:", l2,
                                 "Since this is different than the current tier, we",
                                 "will send a signaling packet to trigger events from",
                                 "the actual source of the next transaction.", NULL);
    gna_ubo_task_cli_message_send(sv, next, GnaC_Ubo_Signal_Bytes, 1);
}

/* Runs one pending action now that the connection is up. */
void pending_action_run(Sv *sv, UbtT_Action action) {
    const int type = ubt_action_type_get(action);
    if (type == UbtC_Action_Connection_Open) {
        open_action_complete(sv, action);
    } else if (gna_ubo_task_cli_action_process(sv, action) == 1 && !prim_pro_self_destroy_pending()) {
        gna_ubo_task_cli_dependent_actions_process(sv, action, UbtC_Selector_Source);
    }
}


/* "The next action ..." of processing one action. */
[[gnu::noinline]] void next_action_trace(const Sv *sv, int type, const char *dest_name) {
    char l1[PRIMC_TEXT_SIZE], l2[PRIMC_TEXT_SIZE];
    snprintf(l1, sizeof l1, "The next action for this task is: %s", action_type_name(type));
    snprintf(l2, sizeof l2, "and is destined for tier: %s", or_empty(dest_name));
    trace_major(sv, l1, l2);
}

/* An open action for this client's connection: the connection takes its
 * index, task identifier and (the first time) its peer tier, and the OPEN
 * goes unless this client has sent it already. */
[[gnu::noinline]] void open_action_take(Sv *sv, UbtT_Action action, const char *dest_name) {
    GnaT_Ubo_Conn_Info *conn = conn_of(sv);
    conn->conn_index = ubt_action_conn_index_get(action);
    tiers_get(sv, action);
    const GnaT_Ubo_Tier_State *own = tier_entry(sv, sv->tier_identifier);
    if (own != NULL) conn->task_identifier = own->task_identifier;
    if (sv->peer_tier_known == 0) {
        mem_free(conn->peer_tier_name);
        conn->peer_tier_name = text_copy(dest_name);
        char tag[PRIMC_TEXT_SIZE];
        snprintf(tag, sizeof tag, "Active session (%s -> %s) [task id: %d, conn id: %d]", or_empty(sv->my_tier_name),
                 or_empty(conn->peer_tier_name), conn->task_identifier, conn->conn_index);
        prim_pro_tag_set(sv->my_prohandle, tag);
        sv->peer_tier_known = 1;
    }
    if (!open_sent(sv)) gna_ubo_task_cli_transport_connection_open(sv, ubt_action_tier_get(action, UbtC_Selector_Destination));
}

/* 1 when the name of the action's tier under selector is the own tier's;
 * else 0 after the mismatch paragraph (mismatch a format of the other
 * name), printed always or only while tracing. */
[[gnu::noinline]] int tier_test(const Sv *sv, UbtT_Action action, int selector, const char *mismatch, bool always) {
    const char *name = action_tier_name(action, selector);
    if (same_text(name, sv->my_tier_name)) return 1;
    if (!always && !sv->ltrace_active) return 0;
    char l2[PRIMC_TEXT_SIZE], l3[PRIMC_TEXT_SIZE];
    snprintf(l2, sizeof l2, "   Tier name: %s", or_empty(sv->my_tier_name));
    snprintf(l3, sizeof l3, mismatch, or_empty(name));
    prim_prg_odb_print_major(sv->pid_string, "Unable to schedule action from:", l2, l3, NULL);
    return 0;
}

}  // namespace

/* ---- the block ---- */

void gna_ubo_task_cli_sv_init(GnaT_Ubo_Task_Cli_Sv *sv) {
    sv->task_state_info_ptr = NULL;
    sv->tpal_req_iciptr = NULL;
    sv->action_start_time = 0.0;
    sv->wait_time_evh = Evhandle{};
    sv->last_executed_action_handle_ptr = NULL;
    sv->my_prohandle = prim_pro_self();
    snprintf(sv->pid_string, sizeof sv->pid_string, "gna_ubo_task_cli (%d)", prim_pro_id(sv->my_prohandle));
    sv->tier_identifier = GnaC_Ubo_Unset;
    sv->peer_tier_known = 0;
    sv->my_tpal_objid = PRIMC_OBJID_INVALID;
    sv->transport_conn_established = 0;
    sv->transport_conn_close_sent = 0;
    sv->transport_conn_close_received = 0;
    sv->ubo_connection_completed = 0;
    sv->my_tier_name = NULL;
    sv->wait_action_transfer = -1;
    sv->pending_action_lptr = prim_prg_list_create();
    sv->held_task_state = NULL;
    sv->tpal_req_texts = GnaT_Ubo_Tpal_Req_Texts{};
}

void gna_ubo_task_cli_sv_release(GnaT_Ubo_Task_Cli_Sv *sv) {
    tpal_req_release(sv);
    mem_free(sv->my_tier_name);
    sv->my_tier_name = NULL;
    if (sv->pending_action_lptr != NULL) {
        prim_prg_list_free(sv->pending_action_lptr);
        prim_prg_list_destroy(sv->pending_action_lptr);
        sv->pending_action_lptr = NULL;
    }
    mem_free(sv->last_executed_action_handle_ptr);
    sv->last_executed_action_handle_ptr = NULL;
    gna_ubo_task_state_mem_destroy(sv->held_task_state);
    sv->held_task_state = NULL;
    sv->task_state_info_ptr = NULL;
}

GnaT_Ubo_Tier_State *gna_ubo_task_cli_tiers_get(GnaT_Ubo_Task_Cli_Sv *sv, UbtT_Action action) {
    return tiers_get(sv, action);
}

/* ---- texts ---- */

char *gna_ubo_task_cli_action_name_get(int type) { return text_copy(action_type_name(type)); }

void gna_ubo_task_cli_error(const char *line1, const char *line2, const char *line3) {
    prim_sim_end("Error in gna_ubo_task_cli:", line1, line2, line3);
}

void gna_ubo_task_cli_warn(GnaT_Ubo_Task_Cli_Sv *sv, const char *line1, const char *line2, const char *line3) {
    prim_prg_odb_print_major(sv->pid_string, line1, line2, line3, NULL);
}

/* ---- starting actions ---- */

void gna_ubo_task_cli_passive_cli_open(GnaT_Ubo_Task_Cli_Sv *sv) {
    GnaT_App_Session *session = sv->session_ptr;
    const auto *served = static_cast<const GnaT_Tier_Server *>(session->ubo_task_state->tiers);
    const GnaT_Tier_Info *tier = served != NULL ? served->tier : NULL;
    mem_free(sv->my_tier_name);
    sv->my_tier_name = text_copy(tier != NULL ? tier->tier_name : NULL);
    sv->my_tpal_objid = served != NULL ? served->tpal_module_objid : PRIMC_OBJID_INVALID;
    mem_free(session->service_name);
    session->service_name = text_copy("UBO Task");
    tpal_req_make(sv, {TpalC_Flag_Passive, sv->my_tier_name, served != NULL ? served->transport : NULL,
                       TpalC_Host_Unspec, TpalC_Port_Unspec, tier != NULL ? tier->listening_port : TpalC_Port_Unspec,
                       -1, "Unable to create request ICI to create passive connection with TPAL."});
    tpal_request(sv, TpalC_App_Open);
}

void gna_ubo_task_cli_first_action_process(GnaT_Ubo_Task_Cli_Sv *sv) {
    GnaT_Ubo_Task_State *record = sv->session_ptr->ubo_task_state;
    UbtT_Action action{};
    if (prim_intrpt_type() == PRIMC_INTRPT_PROCESS) {
        /* Created for a hand-over: the action and the tier it came from. */
        Ici *ici = prim_intrpt_ici();
        UbtT_Action *carried = NULL;
        prim_ici_attr_get(ici, GnaC_Ubi_Action_Handle, &carried);
        if (carried != NULL) action = *carried;
        prim_ici_attr_get(ici, GnaC_Ubi_Current_Tier_Id, &sv->tier_identifier);
        prim_ici_attr_get(ici, GnaC_Ubi_Wait_Action_Transfer, &sv->wait_action_transfer);
        /* An all-zero action must not wipe an instance record's task. */
        if (ubt_action_valid(action) == 0) record->task = ubt_action_task_get(action);
    } else {
        action = ubt_task_first_action_get(record->task);
        sv->tier_identifier = ubt_action_tier_get(action, UbtC_Selector_Source);
    }
    const GnaT_Ubo_Tier_State *tiers = ubt_action_valid(action) == 0 ? tiers_get(sv, action) : NULL;
    const GnaT_Ubo_Tier_State *entry = tier_entry(sv, sv->tier_identifier);
    if (entry != NULL) {
        mem_free(sv->my_tier_name);
        sv->my_tier_name = text_copy(entry->tier_info != NULL ? entry->tier_info->tier_name : NULL);
        sv->my_tpal_objid = entry->tpal_module_objid;
    }
    if (tiers == NULL) {
        char line[PRIMC_TEXT_SIZE];
        const char *name = sv->my_tier_name != NULL ? sv->my_tier_name
                                                    : ubt_task_tier_name_get(record->task, sv->tier_identifier);
        snprintf(line, sizeof line, "        Tier Name: %s", or_empty(name));
        prim_prg_odb_print_major(sv->pid_string, "Error in determining first action for:", line, "Specification ignored.", NULL);
        return;
    }
    gna_ubo_task_cli_action_start(sv, action, UbtC_Selector_Source);
}

void gna_ubo_task_cli_action_start(GnaT_Ubo_Task_Cli_Sv *sv, UbtT_Action action, int selector) {
    if (gna_ubo_task_cli_current_tier_is_action_source(sv, action, selector) == 0 && sv->wait_action_transfer == -1)
        return;
    const int type = ubt_action_type_get(action);
    if (!sv->transport_conn_established && (type == UbtC_Action_Msg_Send || type == UbtC_Action_Wait)) {
        pending_add(sv, action);
        /* An OPEN already on its way serves this action too. */
        if (open_sent(sv)) return;
        const int dest = ubt_action_tier_get(action, UbtC_Selector_Destination);
        tiers_get(sv, action);
        const GnaT_Ubo_Tier_State *entry = tier_entry(sv, dest);
        if (entry == NULL) return;
        tpal_req_active_make(sv, entry, -1);
        char l3[PRIMC_TEXT_SIZE], l4[PRIMC_TEXT_SIZE], l5[PRIMC_TEXT_SIZE], l6[PRIMC_TEXT_SIZE],
            l1[PRIMC_TEXT_SIZE];
        snprintf(l1, sizeof l1, "The current action for this task is: %s", action_type_name(type));
        snprintf(l3, sizeof l3, "      Peer tier: %s", or_empty(action_tier_name(action, UbtC_Selector_Destination)));
        snprintf(l4, sizeof l4, "          Using: %s", or_empty(entry->protocol));
        snprintf(l5, sizeof l5, "   TPAL Address: %s", or_empty(entry->tpal_address));
        if (type == UbtC_Action_Wait)
            snprintf(l6, sizeof l6, "  Connection ID: N/A");
        else
            snprintf(l6, sizeof l6, "  Connection ID: %d", ubt_action_conn_index_get(action));
        trace_major(sv, l1, "with the following details:", l3, l4, l5, l6, "Scheduling a connection open request before",
                    "processing this action.");
        tpal_request(sv, TpalC_App_Open);
        return;
    }
    if (gna_ubo_task_cli_action_process(sv, action) != 1 || prim_pro_self_destroy_pending()) return;
    if (type != UbtC_Action_Connection_Open) {
        gna_ubo_task_cli_dependent_actions_process(sv, action, UbtC_Selector_Source);
        return;
    }
    GnaT_Ubo_Conn_Info *conn = conn_of(sv);
    if (conn->conn_index == GnaC_Ubo_Unset) conn->conn_index = ubt_action_conn_index_get(action);
    /* Its dependents start once the connection is up. */
    if (sv->transport_conn_established)
        open_action_complete(sv, action);
    else
        pending_add(sv, action);
}

int gna_ubo_task_cli_action_process(GnaT_Ubo_Task_Cli_Sv *sv, UbtT_Action action) {
    /* Dependents recurse through here: the frame holds no text buffer. */
    sv->action_start_time = prim_sim_time();
    const char *dest_name = action_tier_name(action, UbtC_Selector_Destination);
    const int type = ubt_action_type_get(action);
    if (sv->ltrace_active) next_action_trace(sv, type, dest_name);
    if (type < 0 || type >= GnaC_Ubo_Action_Type_Count) gna_ubo_task_cli_error("Unexpected Action delivered", NULL, NULL);
    GnaT_Ubo_Conn_Info *conn = conn_of(sv);
    const int c = ubt_action_conn_index_get(action);
    switch (type) {
    case UbtC_Action_Connection_Open:
        if (conn->conn_index != GnaC_Ubo_Unset && conn->conn_index != c) {
            action_hand_over(sv, action, type, dest_name);
            return 0;
        }
        open_action_take(sv, action, dest_name);
        break;
    case UbtC_Action_Connection_Close:
        if (!sv->transport_conn_established && open_sent(sv)) {
            /* The connection is on its way: the close runs at its
             * confirmation, and its dependents after it. */
            pending_add(sv, action);
            return 0;
        }
        if (!sv->transport_conn_established) {
            trace_minor(sv, "Since this tier does not even have an", "established connection to this destination,",
                        "ignoring this action. Skipping to the next", "valid action to start from this tier.");
            gna_ubo_task_cli_next_valid_action_process(sv, action);
            return 0;
        }
        gna_ubo_task_cli_transport_connection_close(sv, action);
        break;
    case UbtC_Action_Msg_Send:
        if (gna_ubo_task_cli_current_tier_is_action_source(sv, action, UbtC_Selector_Source) == 0) {
            trace_minor(sv, "Since this tier is not the source of the current",
                        "message send action, ignoring  and skipping to",
                        "the next valid action to start from this tier.");
            gna_ubo_task_cli_next_valid_action_process(sv, action);
            return 0;
        }
        if ((conn->conn_index != GnaC_Ubo_Unset && conn->conn_index != c) ||
            !same_text(dest_name, conn->peer_tier_name)) {
            action_hand_over(sv, action, type, dest_name);
            return 0;
        }
        if (conn->conn_index == GnaC_Ubo_Unset) conn->conn_index = c;
        gna_ubo_task_cli_message_send(sv, action, ubt_action_msg_size_get(action), 0);
        /* A message kept for the connection has not left: its dependents
         * start when it does, at the confirmation. */
        if (!sv->transport_conn_established) return 0;
        break;
    case UbtC_Action_Wait:
        if (sv->tier_identifier == GnaC_Ubo_Unset)
            sv->tier_identifier = ubt_action_tier_get(action, UbtC_Selector_Source);
        gna_ubo_task_cli_wait_time_schedule(sv, action, ubt_action_appl_delay_get(action));
        break;
    case UbtC_Action_Final_Response: {
        /* The held record also after the instance has ended. */
        if (tiers_get(sv, action) == NULL) break;
        const GnaT_Ubo_Task_State *state = sv->held_task_state;
        const double response_time = prim_sim_time() - state->start_time;
        if (state->resp_time_stathandle != NULL) prim_stat_write(*state->resp_time_stathandle, response_time);
        if (state->global_resp_time_stathandle != NULL)
            prim_stat_write(*state->global_resp_time_stathandle, response_time);
        break;
    }
    default: /* UbtC_Action_Done */
        ubt_task_tier_done(ubt_action_task_get(action), sv->tier_identifier);
        /* The notice goes before the processing, which may end the
         * client. */
        manager_schedule(sv, info_ici_create(sv), GnaC_Ubo_Tier_Done);
        gna_ubo_task_cli_tier_done_processing(sv);
        break;
    }
    return 1;
}

void gna_ubo_task_cli_dependent_actions_process(GnaT_Ubo_Task_Cli_Sv *sv, UbtT_Action action, int selector) {
    const int count = ubt_action_child_count_get(action, selector);
    for (int i = 0; i < count; i++) {
        if (prim_pro_self_destroy_pending()) return;
        const UbtT_Action child = ubt_action_child_get(action, selector, i);
        if (gna_ubo_task_cli_action_process(sv, child) == 1)
            gna_ubo_task_cli_dependent_actions_process(sv, child, UbtC_Selector_Source);
    }
}

void gna_ubo_task_cli_next_valid_action_process(GnaT_Ubo_Task_Cli_Sv *sv, UbtT_Action action) {
    gna_ubo_task_cli_dependent_actions_process(sv, action, UbtC_Selector_Source);
    gna_ubo_task_cli_dependent_actions_process(sv, action, UbtC_Selector_Destination);
}

int gna_ubo_task_cli_current_tier_is_action_source(GnaT_Ubo_Task_Cli_Sv *sv, UbtT_Action action, int selector) {
    return tier_test(sv, action, selector, "Action Source (%s) does not match current tier name.", false);
}

int gna_ubo_task_cli_current_tier_is_action_destination(GnaT_Ubo_Task_Cli_Sv *sv, UbtT_Action action, int selector) {
    return tier_test(sv, action, selector, "Action's destination (%s) does not match current tier name.", true);
}

/* ---- carrying actions out ---- */

[[gnu::noinline]] void gna_ubo_task_cli_transport_connection_open(GnaT_Ubo_Task_Cli_Sv *sv, int tier_index) {
    const GnaT_Ubo_Tier_State *entry = tier_entry(sv, tier_index);
    if (entry == NULL) return;
    tpal_req_active_make(sv, entry, 0);
    const GnaT_Ubo_Conn_Info *conn = conn_of(sv);
    char l2[PRIMC_TEXT_SIZE], l3[PRIMC_TEXT_SIZE], l4[PRIMC_TEXT_SIZE], l5[PRIMC_TEXT_SIZE];
    snprintf(l2, sizeof l2, "      Peer tier: %s", or_empty(conn->peer_tier_name));
    snprintf(l3, sizeof l3, "          Using: %s", or_empty(entry->protocol));
    snprintf(l4, sizeof l4, "   TPAL Address: %s", or_empty(entry->tpal_address));
    snprintf(l5, sizeof l5, "  Connection ID: %d", conn->conn_index);
    trace_major(sv, "Scheduling a connection open request for:", l2, l3, l4, l5);
    tpal_request(sv, TpalC_App_Open);
}

[[gnu::noinline]] void gna_ubo_task_cli_transport_connection_close(GnaT_Ubo_Task_Cli_Sv *sv, UbtT_Action action) {
    const GnaT_Ubo_Conn_Info *conn = conn_of(sv);
    const char *dest_name = action_tier_name(action, UbtC_Selector_Destination);
    if (conn->conn_index != ubt_action_conn_index_get(action) || !same_text(dest_name, conn->peer_tier_name)) {
        action_hand_over(sv, action, UbtC_Action_Connection_Close, dest_name);
        return;
    }
    if (sv->transport_conn_close_sent) return;
    sv->transport_conn_close_sent = 1;
    char l2[PRIMC_TEXT_SIZE], l3[PRIMC_TEXT_SIZE], l4[PRIMC_TEXT_SIZE];
    snprintf(l2, sizeof l2, "      Peer tier: %s", or_empty(conn->peer_tier_name));
    snprintf(l3, sizeof l3, "          Using: %s", or_empty(sv->tpal_req_texts.protocol));
    snprintf(l4, sizeof l4, "   TPAL Address: %s", or_empty(sv->tpal_req_texts.remote_address));
    trace_major(sv, "Scheduling a connection CLOSE request for:", l2, l3, l4);
    gna_ubo_task_cli_message_send(sv, action, GnaC_Ubo_Signal_Bytes, 0);
    tpal_request(sv, TpalC_App_Close);
}

[[gnu::noinline]] void gna_ubo_task_cli_message_send(GnaT_Ubo_Task_Cli_Sv *sv, UbtT_Action action, int bytes, int transfer) {
    if (!sv->transport_conn_established) {
        trace_minor(sv, "However, a connection does not exist to", "the requested destination. Storing this",
                    "action until a connection is established.");
        pending_add(sv, action);
        return;
    }
    Packet *pk = action_packet_create(sv, action, bytes, transfer);
    char l2[PRIMC_TEXT_SIZE], l3[PRIMC_TEXT_SIZE];
    snprintf(l2, sizeof l2, "     Packet ID: %d", prim_pk_id(pk));
    snprintf(l3, sizeof l3, "   Packet Size: %d bytes", bytes);
    trace_major(sv, "Sending packet as a result of the message send action.", l2, l3);
    Ici *before = prim_ici_install(sv->tpal_req_iciptr);
    prim_pk_send_forced(pk, 0);
    prim_ici_install(before);
}

[[gnu::noinline]] void gna_ubo_task_cli_wait_time_schedule(GnaT_Ubo_Task_Cli_Sv *sv, UbtT_Action action, double wait_time) {
    const int d = ubt_action_tier_get(action, UbtC_Selector_Destination);
    const char *d_name = action_tier_name(action, UbtC_Selector_Destination);
    if (d == sv->tier_identifier) {
        char l2[PRIMC_TEXT_SIZE], l3[PRIMC_TEXT_SIZE];
        snprintf(l2, sizeof l2, "     Wait Time: %.6f", wait_time);
        snprintf(l3, sizeof l3, "   Expiring at: %.6f", prim_sim_time() + wait_time);
        trace_major(sv, "Scheduling a wait action completion for:", l2, l3);
        /* The job's data is the client's until the completion or the
         * termination of the job. */
        UbtT_Action *job_data = action_copy(action);
        if (Nmu_Resource_Job_Insert(sv->session_ptr->ubo_task_state->cpu_resource, &sv->my_prohandle, job_data,
                                    wait_time) == NULL)
            mem_free(job_data);
        return;
    }
    char l2[PRIMC_TEXT_SIZE], l3[PRIMC_TEXT_SIZE];
    snprintf(l2, sizeof l2, "    Current tier name: %s (%d)", or_empty(sv->my_tier_name), sv->tier_identifier);
    snprintf(l3, sizeof l3, "   Action's tier name: %s (%d)", or_empty(d_name), d);
    trace_major(sv, "Wait action destined for a different tier", l2, l3);
    if (sv->transport_conn_established && same_text(d_name, conn_of(sv)->peer_tier_name)) {
        trace_minor(sv, "Since the wait action is actually for the peer tier",
                    "send a signaling packet to trigger events from the", "actual source of the next transaction.");
        gna_ubo_task_cli_message_send(sv, action, GnaC_Ubo_Signal_Bytes, 1);
        return;
    }
    trace_minor(sv, "Since this wait time ends at a different tier,", "invoking the parent process to communicate this",
                "information to the above destination.");
    hand_over_schedule(sv, action, GnaC_Ubo_Conn_Index_Wait_Carrier, d_name, true);
}

[[gnu::noinline]] void gna_ubo_task_cli_tier_done_processing(GnaT_Ubo_Task_Cli_Sv *sv) {
    sv->ubo_connection_completed = 1;
    if (sv->transport_conn_established) {
        if (!sv->transport_conn_close_sent) {
            char l2[PRIMC_TEXT_SIZE];
            snprintf(l2, sizeof l2, "   Tier name: %s", or_empty(sv->my_tier_name));
            trace_major(sv, "The following tier is \"done\":", l2, "Closing transport layer connection.");
            sv->transport_conn_close_sent = 1;
            tpal_request(sv, TpalC_App_Close);
            return;
        }
        /* The CLOSE indication ends the client. */
        if (!sv->transport_conn_close_received) return;
    } else if (open_sent(sv)) {
        /* The OPEN is outstanding: TPAL's answer names this client's
         * record, so the client waits for it (its confirmation closes,
         * an ABORT ends the client). */
        return;
    }
    prim_pro_destroy(sv->my_prohandle);
}

void gna_ubo_task_cli_open_confirmed(GnaT_Ubo_Task_Cli_Sv *sv) {
    sv->transport_conn_established = 1;
    GnaT_Ubo_Conn_Info *conn = conn_of(sv);
    conn->status = GnaC_Ubo_Conn_Open;
    char l2[PRIMC_TEXT_SIZE];
    snprintf(l2, sizeof l2, "   Tier name: %s", or_empty(sv->my_tier_name));
    if (conn->kind != GnaC_Ubo_Conn_Active) {
        trace_major(sv, "Received OPEN indication from transport layer for:", l2);
        return;
    }
    trace_major(sv, "Received ESTAB message from transport layer for:", l2);
    /* Actions that arrive while these run go to the end of the list and
     * run in turn. */
    PrgT_List *pending = sv->pending_action_lptr;
    while (pending != NULL && prim_prg_list_size(pending) > 0) {
        auto *copy = static_cast<UbtT_Action *>(prim_prg_list_remove(pending, PRGC_LISTPOS_HEAD));
        const UbtT_Action action = *copy;
        prim_prg_mem_free(copy);
        if (!prim_pro_self_destroy_pending()) pending_action_run(sv, action);
    }
    if (sv->ubo_connection_completed && !prim_pro_self_destroy_pending()) gna_ubo_task_cli_tier_done_processing(sv);
}
