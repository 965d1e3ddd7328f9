/*
 * gna_ubo_support.cpp: the "gna_ubo_info" ICI format and the check of a
 * UBO task file against the tiers a node serves (gna_ubo_support.h).
 */
#include "gna_ubo_support.h"

#include <stdio.h>
#include <string.h>

#include "gna_app_records.h"
#include "gna_notif_log_support.h"
#include "sim_library.h"

namespace {

// Defines the layout of the interrupt data the replay's processes exchange, checks whether a node
// can start a task file, and creates and frees the records those processes share. A task record is
// one of two kinds, and its kind decides what its tiers pointer refers to and what may be freed
// with it. An instance record is created first, then filled one tier at a time; whoever keeps it
// takes a hold and later gives that hold back through the destroy call. Session records point to a
// task record without holding it, so the two lifetimes are managed separately.
const PrimT_Ici_Attr_Def gna_ubo_info_attrs[] = {
    {GnaC_Ubi_Application_Id, PRIMC_FD_TYPE_POINTER, 0, 0.0},
    {GnaC_Ubi_Action_Handle, PRIMC_FD_TYPE_POINTER, 0, 0.0},
    {GnaC_Ubi_Next_Tier_Name, PRIMC_FD_TYPE_POINTER, 0, 0.0},
    {GnaC_Ubi_Next_Conn_Index, PRIMC_FD_TYPE_INTEGER, -1, 0.0},
    {GnaC_Ubi_Current_Tier_Id, PRIMC_FD_TYPE_INTEGER, -1, 0.0},
    {GnaC_Ubi_Task_Index, PRIMC_FD_TYPE_INTEGER, -1, 0.0},
    {GnaC_Ubi_Wait_Action_Transfer, PRIMC_FD_TYPE_INTEGER, -1, 0.0},
};

void gna_ubo_support_formats(void) {
    // The integer attributes default to -1 because 0 is a valid tier or index, so a reader can
    // tell an attribute that was not set. The count comes from the array, so a new attribute needs
    // only its row.
    prim_ici_format_define(GnaC_Ubo_Info_Ici_Format, gna_ubo_info_attrs,
                           (int)(sizeof gna_ubo_info_attrs / sizeof gna_ubo_info_attrs[0]));
}
SIM_LIBRARY_REGISTRATION(gna_ubo_support_formats);

}  // namespace

// Returns 1 at the first served-tier record whose name matches exactly, 0 for a NULL name or when
// none does.
int gna_ubo_tier_is_served(PrgT_List *ubo_list, const char *tier_name) {
    if (tier_name == NULL) return 0;
    const int n = prim_prg_list_size(ubo_list);
    for (int i = 0; i < n; i++) {
        const auto *state = static_cast<const GnaT_Ubo_Task_State *>(prim_prg_list_access(ubo_list, i));
        // The kind must be tested before the cast below: for an instance, tiers is an array of
        // tier states, not a tier server.
        if (state == NULL || state->kind != GnaC_Ubo_Task_Served_Tier) continue;
        const auto *server = static_cast<const GnaT_Tier_Server *>(state->tiers);
        const GnaT_Tier_Info *tier = server != NULL ? server->tier : NULL;
        if (tier != NULL && tier->tier_name != NULL && strcmp(tier->tier_name, tier_name) == 0) return 1;
    }
    return 0;
}

// Returns 1 only when the source tier of the file's first action is served by a record in
// ubo_list. Load and first-action errors are passed to warn regardless of trace, while a tier
// mismatch is passed only when trace is set.
int gna_ubo_task_file_verify(PrgT_List *ubo_list, const char *file, const char *profile, const char *application,
                             GnaT_Ubo_Warn_Proc warn, int trace) {
    char line[PRIMC_TEXT_SIZE];
    const UbtT_Task task = ubt_task_create(file);
    int verdict = 0;
    if (ubt_task_valid(task) == -1) {
        snprintf(line, sizeof line, "Error loading UBO file: %s", file != NULL ? file : "");
        warn(line, "Specified file does not exist. Specification ignored.",
             "NOTE: File should not contain directory path or file extension.");
        return 0;
    }
    const UbtT_Action action = ubt_task_first_action_get(task);
    if (ubt_action_valid(action) == -1) {
        snprintf(line, sizeof line, "Error in determining first action for file: %s", file);
        warn(line, "Specification ignored.", NULL);
    } else {
        // The action yields a tier number, which is turned into a name through its task, since the
        // served tiers are compared by name.
        const int tier = ubt_action_tier_get(action, UbtC_Selector_Source);
        if (gna_ubo_tier_is_served(ubo_list, ubt_task_tier_name_get(ubt_action_task_get(action), tier)) == 1) {
            verdict = 1;
        } else {
            if (trace) {
                snprintf(line, sizeof line, "Error loading UBO file: %s", file);
                warn(line, "Source tier does not correspond to this node", "Specification ignored.");
            }
            // This log entry does not depend on trace; a NULL application suppresses it.
            if (application != NULL) gna_ubo_source_tier_not_supported_log_write(profile, application, file);
        }
    }
    /* The instance served the check only. */
    ubt_task_release(task);
    return verdict;
}

/* ---- the records' lives ---- */

namespace {

/* A new copy of text, or NULL for NULL. */
char *gna_ubo_text_copy(const char *text) {
    return text != NULL ? static_cast<char *>(prim_prg_mem_copy_create(text, strlen(text) + 1)) : NULL;
}

// Accepts NULL so that cleanup code can pass fields that were never filled.
void gna_ubo_mem_free(void *block) {
    if (block != NULL) prim_prg_mem_free(block);
}

/* Empties one tier entry: its tier information and its texts. */
void gna_ubo_tier_entry_clear(GnaT_Ubo_Tier_State *entry) {
    if (entry->tier_info != NULL) gna_ubo_mem_free(entry->tier_info->tier_name);
    gna_ubo_mem_free(entry->tier_info);
    gna_ubo_mem_free(entry->tpal_address);
    gna_ubo_mem_free(entry->protocol);
    entry->tier_info = NULL;
    entry->tpal_address = entry->protocol = NULL;
}

// Takes the handle by value and copies it to allocated memory, so the record owns a copy that
// outlives this call.
Stathandle *gna_ubo_stathandle_copy(Stathandle stat) {
    return static_cast<Stathandle *>(prim_prg_mem_copy_create(&stat, sizeof stat));
}

}  // namespace

// Returns a record that nobody holds yet, or NULL when memory runs out. The task passes to the
// record only on success. holder_count and the entries' pointers are not set here, so the code
// counts on the allocator returning zeroed blocks.
GnaT_Ubo_Task_State *gna_ubo_instance_state_create(UbtT_Task task, NmuT_Resource_Handle *cpu_resource,
                                                   Stathandle local_stat, Stathandle global_stat) {
    auto *state = static_cast<GnaT_Ubo_Task_State *>(prim_prg_mem_alloc(sizeof(GnaT_Ubo_Task_State)));
    if (state == NULL) return NULL;
    state->kind = GnaC_Ubo_Task_Instance;
    state->task = task;
    const int count = ubt_task_tier_count_get(task);
    state->tier_count = count > 0 ? count : 0;
    // One spare entry keeps the request above zero bytes when the task has no tiers, so a NULL
    // result can be treated as failure.
    auto *tiers =
        static_cast<GnaT_Ubo_Tier_State *>(prim_prg_mem_alloc(sizeof(GnaT_Ubo_Tier_State) * (size_t)(state->tier_count + 1)));
    state->tiers = tiers;
    state->cpu_resource = cpu_resource;
    state->start_time = prim_sim_time();
    state->resp_time_stathandle = gna_ubo_stathandle_copy(local_stat);
    state->global_resp_time_stathandle = gna_ubo_stathandle_copy(global_stat);
    // A partly built record goes through the normal destroy, which copes with the members that are
    // still NULL.
    if (tiers == NULL || state->resp_time_stathandle == NULL || state->global_resp_time_stathandle == NULL) {
        state->task = UbtT_Task{}; /* the caller keeps its instance */
        gna_ubo_task_state_mem_destroy(state);
        return NULL;
    }
    for (int i = 0; i < state->tier_count; i++) {
        tiers[i].tier_index = GnaC_Ubo_Unset;
        tiers[i].task_identifier = GnaC_Ubo_Unset;
        tiers[i].tpal_module_objid = PRIMC_OBJID_INVALID;
    }
    return state;
}

void gna_ubo_instance_tier_set(GnaT_Ubo_Task_State *state, int position, const char *tier_name, int listening_port,
                               int task_identifier, Objid tpal_module, const char *tpal_address,
                               const char *protocol) {
    // A NULL record, a served-tier record or a position outside 0 to tier_count - 1 is ignored
    // silently.
    if (state == NULL || state->kind != GnaC_Ubo_Task_Instance || position < 0 || position >= state->tier_count)
        return;
    GnaT_Ubo_Tier_State *entry = &static_cast<GnaT_Ubo_Tier_State *>(state->tiers)[position];
    // Frees what an earlier call left here, so a position can be set again without a leak.
    gna_ubo_tier_entry_clear(entry);
    entry->tier_info = static_cast<GnaT_Tier_Info *>(prim_prg_mem_alloc(sizeof(GnaT_Tier_Info)));
    if (entry->tier_info != NULL) {
        entry->tier_info->tier_name = gna_ubo_text_copy(tier_name);
        entry->tier_info->listening_port = listening_port;
    }
    // Looked up by name in the task, so it does not have to equal position.
    entry->tier_index = ubt_task_tier_index_get(state->task, tier_name);
    entry->task_identifier = task_identifier;
    entry->tpal_module_objid = tpal_module;
    entry->tpal_address = gna_ubo_text_copy(tpal_address);
    entry->protocol = gna_ubo_text_copy(protocol);
}

// The tier server is borrowed: the destroy call frees only the record for this kind.
GnaT_Ubo_Task_State *gna_ubo_served_tier_state_create(GnaT_Tier_Server *served, NmuT_Resource_Handle *cpu_resource) {
    auto *state = static_cast<GnaT_Ubo_Task_State *>(prim_prg_mem_alloc(sizeof(GnaT_Ubo_Task_State)));
    if (state == NULL) return NULL;
    state->kind = GnaC_Ubo_Task_Served_Tier;
    state->tiers = served;
    state->cpu_resource = cpu_resource;
    return state;
}

// Each hold must be matched by one gna_ubo_task_state_mem_destroy call.
void gna_ubo_task_state_hold(GnaT_Ubo_Task_State *state) {
    if (state != NULL) state->holder_count++;
}

void gna_ubo_task_state_mem_destroy(GnaT_Ubo_Task_State *state) {
    if (state == NULL) return;
    // With two holders the first call lowers the count to 1 and returns, and the second reaches 0
    // and frees. A record that was never held has count 0 and is freed at once.
    if (state->holder_count > 0) state->holder_count--;
    if (state->holder_count > 0) return;
    // A served-tier record skips this block: its tiers belong to someone else, and its task is
    // merely the one a client noted from its latest action.
    if (state->kind == GnaC_Ubo_Task_Instance) {
        auto *tiers = static_cast<GnaT_Ubo_Tier_State *>(state->tiers);
        for (int i = 0; tiers != NULL && i < state->tier_count; i++) gna_ubo_tier_entry_clear(&tiers[i]);
        gna_ubo_mem_free(tiers);
        gna_ubo_mem_free(state->resp_time_stathandle);
        gna_ubo_mem_free(state->global_resp_time_stathandle);
        /* No record is left that could finish the instance. */
        if (ubt_task_valid(state->task) == 0) ubt_task_release(state->task);
    }
    prim_prg_mem_free(state);
}

// Stores task_state without taking a hold, and copies both tier names. Returns NULL when either
// block cannot be allocated.
GnaT_App_Session *gna_ubo_session_create(int kind, GnaT_Ubo_Task_State *task_state, Prohandle owner,
                                         const char *own_tier_name, const char *peer_tier_name) {
    auto *session = static_cast<GnaT_App_Session *>(prim_prg_mem_alloc(sizeof(GnaT_App_Session)));
    auto *conn = static_cast<GnaT_Ubo_Conn_Info *>(prim_prg_mem_alloc(sizeof(GnaT_Ubo_Conn_Info)));
    if (session == NULL || conn == NULL) {
        gna_ubo_mem_free(session);
        gna_ubo_mem_free(conn);
        return NULL;
    }
    session->owner_process = owner;
    session->service_name = gna_ubo_text_copy("UBO Task");
    session->ubo_task_state = task_state;
    session->ubo_conn_info = conn;
    conn->kind = kind;
    conn->task_identifier = GnaC_Ubo_Unset;
    conn->own_tier_name = gna_ubo_text_copy(own_tier_name);
    // The placeholder name marks a peer not yet known; the client compares against it on the first
    // message of a passive connection and then replaces it.
    conn->peer_tier_name = gna_ubo_text_copy(peer_tier_name != NULL ? peer_tier_name : GnaC_Ubo_Peer_Unspecified);
    conn->own_tier_index = GnaC_Ubo_Unset;
    conn->peer_tier_index = GnaC_Ubo_Unset;
    conn->conn_index = GnaC_Ubo_Unset;
    conn->status = GnaC_Ubo_Conn_Created;
    return session;
}

// Leaves the task record alone, so a caller with a hold on it must give that back separately.
void gna_ubo_session_free(GnaT_App_Session *session) {
    if (session == NULL) return;
    GnaT_Ubo_Conn_Info *conn = session->ubo_conn_info;
    if (conn != NULL) {
        gna_ubo_mem_free(conn->own_tier_name);
        gna_ubo_mem_free(conn->peer_tier_name);
        prim_prg_mem_free(conn);
    }
    gna_ubo_mem_free(session->service_name);
    prim_prg_mem_free(session);
}

// Frees the action and the next tier name carried by the ICI, so neither may be used afterwards.
// The "Application ID" is left alone because it points to a session record that lives on.
void gna_ubo_info_ici_destroy(Ici *ici) {
    if (ici == NULL) return;
    void *action = NULL;
    void *next_tier_name = NULL;
    prim_ici_attr_get(ici, GnaC_Ubi_Action_Handle, &action);
    prim_ici_attr_get(ici, GnaC_Ubi_Next_Tier_Name, &next_tier_name);
    gna_ubo_mem_free(action);
    gna_ubo_mem_free(next_tier_name);
    prim_ici_destroy(ici);
}
