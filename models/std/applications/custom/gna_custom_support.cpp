/*
 * gna_custom_support.cpp: the custom application's records with their
 * create and free functions, the registry of custom managers and the
 * interned texts (gna_custom_support.h).
 *
 * The registry is a list in registration order: a custom run holds a few
 * managers per node, and discoveries happen at phase starts, so a linear
 * scan serves. The interned texts are one string hash table of the
 * package. Both exist from their first use in a run until the package's
 * reset, which frees them with everything they hold.
 */
#include "gna_custom_support.h"

#include <string.h>

#include <initializer_list>

#include "sim_library.h"

// Builds and tears down the records of a custom application, and lets managers find each other's
// process handles through a shared registry. Create functions hand out zero-filled blocks, and the
// matching free functions release a record together with what it owns, working from the outer
// record down to phases, distributions and texts. Registration appends an entry with its own text
// copies, discovery scans the entries and appends copied handles to the caller's list, and removal
// frees one matching entry. The registry and the intern table are file-wide state that the reset
// clears, so interned pointers must not be used after it.
PrgT_List *gna_global_custom_mgr_lptr = NULL;

namespace {

PrgT_String_Hash_Table *gna_custom_interned_texts = NULL;

/* Returns a new zero-filled record. */
template <class T>
T *gna_custom_record_alloc(void) {
    // The zero fill is what lets a half-built record be freed: unset pointers read as NULL and
    // unset counts as 0. No constructor runs, so T must be a type for which all-zero bytes are a
    // valid start.
    return static_cast<T *>(prim_prg_mem_alloc(sizeof(T)));
}

/* Returns a new copy of text, NULL for NULL. */
char *gna_custom_text_copy(const char *text) {
    // The extra byte carries the terminator: a four-character text takes five bytes.
    return text != NULL ? static_cast<char *>(prim_prg_mem_copy_create(text, strlen(text) + 1)) : NULL;
}

/* Frees every element of list with prim_prg_mem_free, then the list. */
void gna_custom_block_list_destroy(PrgT_List *list) {
    if (list == NULL) return;
    prim_prg_list_free(list);
    prim_prg_list_destroy(list);
}

// Unset handles are skipped. Each handle must appear once among the fields passed, because one
// shared by two fields would be destroyed twice.
void gna_custom_dists_destroy(std::initializer_list<NmuT_Dist_Handle *> dists) {
    for (NmuT_Dist_Handle *d : dists)
        if (d != NULL) nmu_dist_destroy(d);
}

/* Texts are equal when both are set and the same. */
bool gna_custom_text_same(const char *a, const char *b) { return a != NULL && b != NULL && strcmp(a, b) == 0; }

void gna_custom_support_reset(void) {
    if (gna_global_custom_mgr_lptr != NULL) {
        // Entries are taken off the head one at a time so that each one's texts are freed along
        // with it.
        while (prim_prg_list_size(gna_global_custom_mgr_lptr) > 0)
            gna_custom_mgr_entry_free(static_cast<GnaT_Custom_Mgr_Entry *>(
                prim_prg_list_remove(gna_global_custom_mgr_lptr, PRGC_LISTPOS_HEAD)));
        prim_prg_list_destroy(gna_global_custom_mgr_lptr);
        // Clearing the pointer makes the next registration create a fresh list instead of
        // appending to the destroyed one.
        gna_global_custom_mgr_lptr = NULL;
    }
    if (gna_custom_interned_texts != NULL) {
        // The free function passed here releases the kept copies, which ends the life of every
        // pointer gna_custom_text_intern has returned.
        prg_string_hash_table_destroy(gna_custom_interned_texts, prim_prg_mem_free);
        gna_custom_interned_texts = NULL;
    }
}
SIM_LIBRARY_RESET(gna_custom_support_reset);

/* Appends a new copy of every matching entry's handle to list. */
template <class Match>
PrgT_List *gna_custom_mgr_discover(PrgT_List *list, Match match) {
    // With no registry yet, the caller's list comes back unchanged; a NULL list stays NULL.
    // Otherwise matches go to the tail in registration order, behind whatever the list already
    // held. The appended blocks are copies of the handles, so they outlast the removal of their
    // entries and are the caller's to free.
    if (list == NULL || gna_global_custom_mgr_lptr == NULL) return list;
    const int n = prim_prg_list_size(gna_global_custom_mgr_lptr);
    for (int i = 0; i < n; i++) {
        const auto *e = static_cast<const GnaT_Custom_Mgr_Entry *>(prim_prg_list_access(gna_global_custom_mgr_lptr, i));
        if (match(e))
            prim_prg_list_insert(list, prim_prg_mem_copy_create(&e->manager, sizeof e->manager), PRGC_LISTPOS_TAIL);
    }
    return list;
}

}  // namespace

/* ---- task and phase descriptions ---- */

GnaT_Custom_Task_Desc *gna_custom_task_desc_create(void) { return gna_custom_record_alloc<GnaT_Custom_Task_Desc>(); }

void gna_custom_task_desc_free(GnaT_Custom_Task_Desc *task) {
    if (task == NULL) return;
    // phase_count is trusted only when the array exists, and must not exceed its length. A NULL
    // slot does no harm, as gna_custom_phase_desc_free returns at once for it. The phases go
    // before the array that points to them.
    if (task->phases != NULL)
        for (int i = 0; i < task->phase_count; i++) gna_custom_phase_desc_free(task->phases[i]);
    prim_prg_mem_free(task->phases);
    prim_prg_mem_free(task->task_name);
    prim_prg_mem_free(task->ubo_file_name);
    prim_prg_mem_free(task);
}

GnaT_Custom_Phase_Desc *gna_custom_phase_desc_create(void) { return gna_custom_record_alloc<GnaT_Custom_Phase_Desc>(); }

void gna_custom_phase_desc_free(GnaT_Custom_Phase_Desc *phase) {
    if (phase == NULL) return;
    // The phase owns these four texts, so each must be a separate heap copy. A pointer from
    // gna_custom_text_intern must not be stored here, because the intern table frees it too.
    for (char *text : {phase->phase_name, phase->dependency, phase->source, phase->destination})
        prim_prg_mem_free(text);
    gna_custom_phase_req_params_free(phase->req_params);
    gna_custom_phase_resp_params_free(phase->resp_params);
    prim_prg_mem_free(phase);
}

GnaT_Custom_Phase_Req_Params *gna_custom_phase_req_params_create(void) {
    return gna_custom_record_alloc<GnaT_Custom_Phase_Req_Params>();
}

void gna_custom_phase_req_params_free(GnaT_Custom_Phase_Req_Params *params) {
    if (params == NULL) return;
    gna_custom_dists_destroy({params->init_time, params->transaction_count, params->request_generation_time,
                              params->request_size, params->request_packet_count});
    prim_prg_mem_free(params);
}

GnaT_Custom_Phase_Resp_Params *gna_custom_phase_resp_params_create(void) {
    return gna_custom_record_alloc<GnaT_Custom_Phase_Resp_Params>();
}

void gna_custom_phase_resp_params_free(GnaT_Custom_Phase_Resp_Params *params) {
    if (params == NULL) return;
    // Every distribution slot is released, including those named unused, so a handle placed in any
    // of them passes to this record.
    gna_custom_dists_destroy({params->unused_1, params->unused_2, params->response_delay, params->response_size,
                              params->unused_5, params->response_packet_count});
    prim_prg_mem_free(params);
}

/* ---- the manager's runtime records ---- */

GnaT_Custom_Task_Info *gna_custom_task_info_create(void) { return gna_custom_record_alloc<GnaT_Custom_Task_Info>(); }

void gna_custom_task_info_free(GnaT_Custom_Task_Info *task) {
    if (task == NULL) return;
    // Same ownership as in the task description: the runtime task owns its phase records and the
    // array holding them.
    if (task->phases != NULL)
        for (int i = 0; i < task->phase_count; i++) gna_custom_phase_info_free(task->phases[i]);
    prim_prg_mem_free(task->phases);
    prim_prg_mem_free(task);
}

GnaT_Custom_Phase_Info *gna_custom_phase_info_create(void) { return gna_custom_record_alloc<GnaT_Custom_Phase_Info>(); }

void gna_custom_phase_info_free(GnaT_Custom_Phase_Info *phase) {
    if (phase == NULL) return;
    gna_custom_block_list_destroy(phase->dependency_list);
    gna_custom_block_list_destroy(phase->server_index_list);
    gna_custom_block_list_destroy(phase->request_queue);
    // The servers are stored by value in one array, so only their names are freed one by one, and
    // this must happen before the array goes. server_count has to match the filled part of the
    // array.
    if (phase->weighted_servers != NULL)
        for (int i = 0; i < phase->server_count; i++) prim_prg_mem_free(phase->weighted_servers[i].name);
    prim_prg_mem_free(phase->weighted_servers);
    prim_prg_mem_free(phase);
}

GnaT_Custom_Server_Info *gna_custom_server_info_create(void) {
    return gna_custom_record_alloc<GnaT_Custom_Server_Info>();
}

void gna_custom_server_info_free(GnaT_Custom_Server_Info *server) {
    if (server == NULL) return;
    gna_custom_block_list_destroy(server->client_list);
    prim_prg_mem_free(server);
}

GnaT_Custom_Symbolic_Resolution *gna_custom_symbolic_resolution_create(void) {
    return gna_custom_record_alloc<GnaT_Custom_Symbolic_Resolution>();
}

// Releases the block alone; anything its fields might point to stays with its owner. The task
// weight and request parameter records are freed the same way.
void gna_custom_symbolic_resolution_free(GnaT_Custom_Symbolic_Resolution *resolution) { prim_prg_mem_free(resolution); }

GnaT_Custom_Task_Weight *gna_custom_task_weight_create(void) {
    return gna_custom_record_alloc<GnaT_Custom_Task_Weight>();
}

void gna_custom_task_weight_free(GnaT_Custom_Task_Weight *weight) { prim_prg_mem_free(weight); }

GnaT_Custom_Request_Params *gna_custom_request_params_create(void) {
    return gna_custom_record_alloc<GnaT_Custom_Request_Params>();
}

void gna_custom_request_params_free(GnaT_Custom_Request_Params *params) { prim_prg_mem_free(params); }

/* ---- the registry ---- */

GnaT_Custom_Mgr_Entry *gna_custom_mgr_entry_create(Objid module_objid, Prohandle manager, const char *source_name,
                                                   const char *profile_name, const char *application_name,
                                                   const char *tpal_name, int manager_index) {
    GnaT_Custom_Mgr_Entry *e = gna_custom_record_alloc<GnaT_Custom_Mgr_Entry>();
    // The entry keeps its own copies of the four texts, so the caller may release or reuse its
    // strings afterwards. A NULL text stays NULL and then matches no search.
    e->source_name = gna_custom_text_copy(source_name);
    e->manager = manager;
    e->module_objid = module_objid;
    e->profile_name = gna_custom_text_copy(profile_name);
    e->application_name = gna_custom_text_copy(application_name);
    e->tpal_name = gna_custom_text_copy(tpal_name);
    e->manager_index = manager_index;
    return e;
}

void gna_custom_mgr_entry_free(GnaT_Custom_Mgr_Entry *entry) {
    if (entry == NULL) return;
    for (char *text : {entry->source_name, entry->profile_name, entry->application_name, entry->tpal_name})
        prim_prg_mem_free(text);
    prim_prg_mem_free(entry);
}

void gna_custom_mgr_info_add(Objid module_objid, Prohandle manager, const char *source_name, const char *profile_name,
                             const char *application_name, const char *tpal_name, int manager_index) {
    // Duplicates are not checked: registering the same manager twice gives two entries, discovery
    // then returns its handle twice, and one removal takes away only the first.
    if (gna_global_custom_mgr_lptr == NULL) gna_global_custom_mgr_lptr = prim_prg_list_create();
    prim_prg_list_insert(gna_global_custom_mgr_lptr,
                         gna_custom_mgr_entry_create(module_objid, manager, source_name, profile_name, application_name,
                                                     tpal_name, manager_index),
                         PRGC_LISTPOS_TAIL);
}

PrgT_List *gna_custom_mgr_source_discover(PrgT_List *list, const char *source_name) {
    return gna_custom_mgr_discover(
        list, [&](const GnaT_Custom_Mgr_Entry *e) { return gna_custom_text_same(e->source_name, source_name); });
}

PrgT_List *gna_custom_mgr_destination_discover(PrgT_List *list, const char *tpal_name, const char *profile_name,
                                               const char *application_name, int manager_index) {
    return gna_custom_mgr_discover(list, [&](const GnaT_Custom_Mgr_Entry *e) {
        // All four values must agree. An entry with index 2 is passed over in a search for index 3
        // even if its three texts match, and a NULL on either side of a text comparison rules the
        // entry out.
        return gna_custom_text_same(e->tpal_name, tpal_name) && gna_custom_text_same(e->profile_name, profile_name) &&
               gna_custom_text_same(e->application_name, application_name) && e->manager_index == manager_index;
    });
}

void gna_custom_mgr_info_remove(Objid module_objid, const char *profile_name, const char *application_name,
                                int manager_index) {
    if (gna_global_custom_mgr_lptr == NULL) return;
    // Reading the size once is enough because the function returns right after its single removal,
    // so the shifted positions are never visited.
    const int n = prim_prg_list_size(gna_global_custom_mgr_lptr);
    for (int i = 0; i < n; i++) {
        const auto *e = static_cast<const GnaT_Custom_Mgr_Entry *>(prim_prg_list_access(gna_global_custom_mgr_lptr, i));
        // The source and TPAL names take no part in the match; the module's object ID stands in to
        // tell apart managers with the same profile, application and index.
        if (e->module_objid == module_objid && gna_custom_text_same(e->profile_name, profile_name) &&
            gna_custom_text_same(e->application_name, application_name) && e->manager_index == manager_index) {
            gna_custom_mgr_entry_free(
                static_cast<GnaT_Custom_Mgr_Entry *>(prim_prg_list_remove(gna_global_custom_mgr_lptr, i)));
            return;
        }
    }
}

/* ---- shared texts ---- */

const char *gna_custom_text_intern(const char *text) {
    if (text == NULL) return NULL;
    if (gna_custom_interned_texts == NULL) gna_custom_interned_texts = prg_string_hash_table_create(64, 1);
    // Equal texts share one address: interning "abc" from two different buffers stores a copy on
    // the first call and returns that same pointer on the second. The table owns the copy, so
    // callers must not free it.
    char *kept = static_cast<char *>(prg_string_hash_table_item_get(gna_custom_interned_texts, text));
    if (kept == NULL) {
        kept = gna_custom_text_copy(text);
        prg_string_hash_table_item_insert(gna_custom_interned_texts, text, kept);
    }
    return kept;
}
