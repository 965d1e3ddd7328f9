/*
 * gna_custom_mgr_phases.cpp: the first half of the custom manager's
 * function block (gna_custom_mgr.h): a task's phase records, symbolic
 * names, the ready phases and where each runs, the phase commands to and
 * from other nodes' managers, and the request that a server node start
 * the same application.
 *
 * A task starts on the manager of a node that sources its first phase. Its
 * ready phases (gna_custom_mgr_new_phases_get) run here when this node is
 * their source (a destination server drawn from "Destination Preferences",
 * or local work without one), or go to the managers of their source with
 * process interrupt -8 and a "gna_custom_mgr_info": Source Register (4)
 * when the receiver is told the server, Begin (3) otherwise. A manager
 * that ran a delegated phase reports Phase Completion (2) to the phase's
 * originator, which records what it learnt and schedules the next ready
 * phases. Every text put into such an ICI, and every text a resolution
 * records from one, is interned (gna_custom_text_intern): the sender's
 * buffers go when it ends, and the receiver keeps the texts for its life.
 */
#include <stdio.h>
#include <string.h>

#include <string>

#include "gna_custom_mgr.h"
#include "gna_notif_log_support.h"
#include "gna_support.h"
#include "nmu_pr.h"

namespace {

// NULL equals nothing, not even another NULL. Lookups can therefore pass unset names without a
// test of their own, and an unset name never matches a record.
bool gna_custom_same(const char *a, const char *b) { return a != NULL && b != NULL && strcmp(a, b) == 0; }

// No range check is made here, so the caller must hold a task index between 0 and task_count - 1.
// An index that arrives in an ICI is tested in gna_custom_mgr_remote_command_process before it
// gets this far.
const GnaT_Custom_Task_Desc *gna_custom_task_desc(const GnaT_Custom_Mgr_Sv *sv, int task) {
    return static_cast<const GnaT_Custom_Task_Desc *>(sv->custom_params_ptr->tasks[task]);
}

void gna_custom_mgr_ici_failure(void) {
    prim_prg_odb_print_minor("Could not get information from ICI\n", (const char *)NULL);
}

/* The resolution entry of symbolic_name under context_name, or NULL. */
GnaT_Custom_Symbolic_Resolution *gna_custom_resolution_find(GnaT_Custom_Mgr_Sv *sv, const char *symbolic_name,
                                                            const char *context_name) {
    // The first entry whose two names both match wins. The resolvers append only after this search
    // has failed, so a name keeps its first resolution within a context, while the same name may
    // resolve differently under another context.
    const int n = prim_prg_list_size(sv->symbolic_resolutions_lptr);
    for (int i = 0; i < n; i++) {
        auto *r =
            static_cast<GnaT_Custom_Symbolic_Resolution *>(prim_prg_list_access(sv->symbolic_resolutions_lptr, i));
        if (gna_custom_same(r->symbolic_name, symbolic_name) && gna_custom_same(r->context_name, context_name))
            return r;
    }
    return NULL;
}

// Adds an entry without looking for an existing one, so callers must search first. All three texts
// are interned because they may come from an ICI or from a buffer that does not live as long as
// the list.
void gna_custom_resolution_append(GnaT_Custom_Mgr_Sv *sv, const char *symbolic_name, const char *resolved_name,
                                  int server_index, const char *context_name) {
    GnaT_Custom_Symbolic_Resolution *r = gna_custom_symbolic_resolution_create();
    r->symbolic_name = gna_custom_text_intern(symbolic_name);
    r->resolved_name = gna_custom_text_intern(resolved_name);
    r->server_index = server_index;
    r->context_name = gna_custom_text_intern(context_name);
    prim_prg_list_insert(sv->symbolic_resolutions_lptr, r, PRGC_LISTPOS_TAIL);
}

void gna_custom_not_resolved_log(GnaT_Custom_Mgr_Sv *sv, const char *name, const GnaT_Custom_Phase_Info *phase) {
    gna_custom_symbolic_name_not_resolved_log_write(name, gna_custom_task_desc(sv, phase->task_index)->task_name,
                                                    phase->description->phase_name);
}

/* Appends a new cell holding value to list. */
void gna_custom_int_append(PrgT_List *list, int value) {
    // The list stores pointers, so the value is copied to a cell of its own; the address of the
    // parameter would be dead after the return.
    prim_prg_list_insert(list, prim_prg_mem_copy_create(&value, sizeof value), PRGC_LISTPOS_TAIL);
}

/* Frees list's cells and list. */
void gna_custom_int_list_destroy(PrgT_List *list) {
    // Frees the elements before the list, so it suits only lists that own their elements.
    // server_list holds interned texts it does not own and must not be passed here.
    prim_prg_list_free(list);
    prim_prg_list_destroy(list);
}

/* The dependency list of phase i of text, or NULL when an item names no
 * earlier phase ("Independent", "Previous Phase" of phase 0, an unknown
 * name). */
PrgT_List *gna_custom_dependencies_parse(GnaT_Custom_Mgr_Sv *sv, const char *text, GnaT_Custom_Phase_Info **phases,
                                         int i) {
    PrgT_List *items = prim_prg_str_decomp(text != NULL ? text : "", GnaC_Custom_Dependency_Separator);
    PrgT_List *list = prim_prg_list_create();
    const int n = prim_prg_list_size(items);
    // One item that names no earlier phase drops the whole list and ends the loop. For phase 3,
    // "Previous Phase" gives a list holding 2, while that item followed by "Independent" gives
    // NULL. A text that yields no items leaves an empty list, which is not NULL:
    // gna_custom_mgr_new_phases_get finds nothing to wait for in it and starts the phase.
    for (int k = 0; k < n && list != NULL; k++) {
        const char *item = static_cast<const char *>(prim_prg_list_access(items, k));
        int index = -1;
        // For phase 0 this gives -1, which is handled below like an unknown name.
        if (strcmp(item, GnaC_Custom_Dependency_Previous_Phase) == 0)
            index = i - 1;
        else if (strcmp(item, GnaC_Custom_Dependency_Independent) != 0)
            index = gna_custom_mgr_dependency_index(sv, item, phases, i);
        if (index >= 0) {
            gna_custom_int_append(list, index);
        } else {
            gna_custom_int_list_destroy(list);
            list = NULL;
        }
    }
    gna_custom_int_list_destroy(items);
    return list;
}

/* Step 2 of the scheduling: an independent phase sourced elsewhere goes to
 * every manager of its source. */
void gna_custom_independent_delegate(GnaT_Custom_Mgr_Sv *sv, int task, const GnaT_Custom_Phase_Info *phase,
                                     const char *remembered_destination, const char *remembered_server) {
    const GnaT_Custom_Phase_Desc *desc = phase->description;
    // The discovered handles are cells of this list and are freed with it at the end; each one is
    // copied out by value before use.
    PrgT_List *handles = gna_custom_mgr_source_discover(prim_prg_list_create(), desc->source);
    const int n = prim_prg_list_size(handles);
    if (n == 0)
        gna_custom_mgr_warn("Could not find any nodes with source name:", desc->source,
                            "Make sure that at least one node has this name enabled in 'Source Preferences'");
    // True only when a phase started here earlier in the same scheduling pass drew a server for
    // this same destination name. The receivers are then told that server, so both phases use the
    // same one; otherwise each receiver resolves the destination itself.
    const bool known = gna_custom_same(desc->destination, remembered_destination);
    for (int i = 0; i < n; i++) {
        const Prohandle target = *static_cast<Prohandle *>(prim_prg_list_access(handles, i));
        // A handle can belong to a process that has since ended, so it is tested before an
        // interrupt is scheduled for it.
        if (!prim_pro_valid(target)) continue;
        gna_custom_phase_command_send(sv, target, task, phase->phase_index, [&](Ici *ici) {
            gna_custom_text_attr_set(ici, GnaC_Cmi_Symbolic_Name, desc->destination);
            if (known) {
                prim_ici_attr_set(ici, GnaC_Cmi_Phase_Command, GnaC_Cmi_Command_Source_Register);
                gna_custom_text_attr_set(ici, GnaC_Cmi_Real_Name, remembered_server);
            } else {
                prim_ici_attr_set(ici, GnaC_Cmi_Phase_Command, GnaC_Cmi_Command_Begin);
            }
        });
    }
    gna_custom_int_list_destroy(handles);
}

/* Step 3 of the scheduling: a dependent phase sourced elsewhere goes to the
 * one manager of this application on the source's node. */
void gna_custom_dependent_delegate(GnaT_Custom_Mgr_Sv *sv, int task, GnaT_Custom_Phase_Info **phases, int p,
                                   const char *context_name) {
    const GnaT_Custom_Phase_Info *phase = phases[p];
    const GnaT_Custom_Phase_Desc *desc = phase->description;
    const char *name = NULL;
    // "Previous Source" stands for the node that the last dependent delegation went to, which
    // previous_source_name remembers. Any other source name is looked up first under the caller's
    // context, then under "Original Node".
    if (strcmp(desc->source, GnaC_Custom_Previous_Source) == 0) {
        // The interned copy is needed because the snprintf below writes into previous_source_name.
        // Passing that buffer as both source and target would be an overlapping copy, which is
        // undefined.
        if (sv->previous_source_name[0] != '\0') name = gna_custom_text_intern(sv->previous_source_name);
    } else {
        name = gna_custom_mgr_symbolic_name_resolve(sv, desc->source, NULL, context_name, 1);
        if (name == NULL)
            name = gna_custom_mgr_symbolic_name_resolve(sv, desc->source, NULL, GnaC_Custom_Original_Node, 1);
    }
    Prohandle target{};
    int valid = 0;
    if (name != NULL) {
        // Remembered before the managers are searched, so the name stays for a later "Previous
        // Source" even when no single manager is found for this phase.
        snprintf(sv->previous_source_name, sizeof sv->previous_source_name, "%s", name);
        PrgT_List *handles = gna_custom_mgr_destination_discover(
            prim_prg_list_create(), name, sv->custom_info_ptr->profile_name, sv->appl_name_ptr, sv->custom_mgr_index);
        // Counts the live managers of this application and repetition on the node. Exactly one is
        // required: with none there is nobody to ask, and with two the phase could run twice, so
        // both cases end in the log entry and the warning.
        for (int i = 0; i < prim_prg_list_size(handles); i++) {
            const Prohandle h = *static_cast<Prohandle *>(prim_prg_list_access(handles, i));
            if (prim_pro_valid(h)) {
                target = h;
                valid++;
            }
        }
        gna_custom_int_list_destroy(handles);
    }
    if (valid != 1) {
        gna_custom_not_resolved_log(sv, desc->source, phase);
        snprintf(sv->global_msg, sizeof sv->global_msg, "Symbolic Name '%s' Not Defined\n", desc->source);
        gna_custom_mgr_warn(sv->global_msg, "See the log message for further explanation", NULL);
        return;
    }
    // Tells whether this node is the server of the delegated phase: its destination is the source
    // name this manager last used, or it is "Previous Source" and the phase before it is sourced
    // here. The p > 0 test keeps phase 0 from reading phases[-1].
    const bool source_is_destination =
        gna_custom_same(desc->destination, sv->my_own_source_name) ||
        (strcmp(desc->destination, GnaC_Custom_Previous_Source) == 0 && p > 0 && phases[p - 1]->source_flag == 1);
    gna_custom_phase_command_send(sv, target, task, p, [&](Ici *ici) {
        // A completion marked "Not Applicable" records no name and schedules the next phases under
        // "Original Node". Recording the source's node now, under that context, lets later phases
        // with the same source name find it. An entry already there is kept.
        if (strcmp(desc->destination, GnaC_Custom_Not_Applicable) == 0)
            gna_custom_mgr_symbolic_name_resolve(sv, desc->source, name, GnaC_Custom_Original_Node, 3);
        if (source_is_destination) {
            // The receiver gets this node's TPAL name both as the server to contact and as the
            // context under which it records the symbolic name.
            gna_custom_text_attr_set(ici, GnaC_Cmi_Symbolic_Name, sv->my_own_source_name);
            gna_custom_text_attr_set(ici, GnaC_Cmi_Real_Name, sv->tpal_name);
            prim_ici_attr_set(ici, GnaC_Cmi_Phase_Command, GnaC_Cmi_Command_Source_Register);
            gna_custom_text_attr_set(ici, GnaC_Cmi_Source_Name, sv->tpal_name);
        } else {
            // For "Begin", the real name carries the context. The receiver uses it only when the
            // destination is "Previous Source", and then searches its server list for a server of
            // that name.
            gna_custom_text_attr_set(ici, GnaC_Cmi_Real_Name, context_name);
            prim_ici_attr_set(ici, GnaC_Cmi_Phase_Command, GnaC_Cmi_Command_Begin);
        }
    });
}

/* The server name of a server index. */
const char *gna_custom_server_name(const GnaT_Custom_Mgr_Sv *sv, int index) {
    return sv->server_info_array_ptr[index]->server_name;
}

int gna_custom_server_count(const GnaT_Custom_Mgr_Sv *sv) { return prim_prg_list_size(sv->server_list); }

}  // namespace

// Compares against the instance's own source list, the names this node may act as. Without an
// instance the node sources nothing.
int gna_custom_mgr_source_check(GnaT_Custom_Mgr_Sv *sv, const char *source) {
    const PrgT_List *sources = sv->custom_info_ptr != NULL ? sv->custom_info_ptr->source_names : NULL;
    const int n = prim_prg_list_size(sources);
    for (int i = 0; i < n; i++)
        if (gna_custom_same(static_cast<const char *>(prim_prg_list_access(sources, i)), source)) return 1;
    return 0;
}

// Builds the records in phase order, because a phase looks back at the ones before it: for the
// source flag of "Previous Source" and for the names in its dependency list. The result is not
// attached to the task here; the caller stores it.
GnaT_Custom_Phase_Info **gna_custom_mgr_destination_parse(GnaT_Custom_Mgr_Sv *sv, int task) {
    const GnaT_Custom_Task_Desc *desc = gna_custom_task_desc(sv, task);
    const int count = desc->phase_count;
    // At least one slot is allocated, so a task without phases still gets a pointer that is not a
    // request for zero bytes.
    auto **phases = static_cast<GnaT_Custom_Phase_Info **>(
        prim_prg_mem_alloc(sizeof(GnaT_Custom_Phase_Info *) * (size_t)(count > 0 ? count : 1)));
    // The task array may not exist yet when a task is parsed; the statistic dimension is then 0.
    const GnaT_Custom_Task_Info *info = sv->task_info_array_ptr != NULL ? sv->task_info_array_ptr[task] : NULL;
    int found = 0;
    for (int i = 0; i < count; i++) {
        GnaT_Custom_Phase_Info *phase = gna_custom_phase_info_create();
        const GnaT_Custom_Phase_Desc *pd = desc->phases[i];
        // Stored before the rest is filled in, so that the next phase can read phases[i - 1].
        phases[i] = phase;
        phase->phase_index = i;
        phase->task_index = task;
        phase->statistic_dimension = info != NULL ? info->statistic_dimension : 0;
        phase->state = GnaC_Custom_Phase_Not_Started;
        phase->description = pd;
        phase->server_index_list = prim_prg_list_create();
        phase->request_queue = prim_prg_list_create();
        // "Previous Source" passes the flag down a chain: if phase 0 is sourced here and phases 1
        // and 2 both name "Previous Source", all three are flagged. i_am_source needs no setting
        // in the second branch, since the phase that began the chain has set it.
        if (gna_custom_mgr_source_check(sv, pd->source) == 1) {
            phase->source_flag = 1;
            sv->i_am_source = 1;
        } else if (i > 0 && strcmp(pd->source, GnaC_Custom_Previous_Source) == 0 && phases[i - 1]->source_flag == 1) {
            phase->source_flag = 1;
        }
        if (strcmp(pd->destination, GnaC_Custom_Not_Applicable) != 0) {
            const char *name = pd->destination;
            // Only the phase last commanded by another manager gets this replacement. With
            // invoked_phase_index 2, phase 2's "Previous Source" is looked up under the source
            // name of phase 1. The index must therefore be set before the parse, as
            // gna_custom_mgr_remote_command_process does.
            if (strcmp(name, GnaC_Custom_Previous_Source) == 0 && i >= 1 && i == sv->invoked_phase_index)
                name = desc->phases[i - 1]->source;
            found += gna_custom_servers_parse(sv, name, phase);
        }
        phase->dependency_list = gna_custom_dependencies_parse(sv, pd->dependency, phases, i);
    }
    // gna_custom_servers_parse leaves 0 when rows exist but none match, which would look like one
    // usable server. With -1 the search in gna_custom_mgr_tpal_name_resolve ends before its first
    // comparison.
    if (found == 0) sv->max_server_index = -1;
    return phases;
}

void gna_custom_mgr_remote_init(GnaT_Custom_Mgr_Sv *sv, int task) {
    sv->phases_already_parsed = 1;
    GnaT_Custom_Task_Info *info = sv->task_info_array_ptr[task];
    // The old array is kept aside because the parse creates entirely new records. Its entries can
    // be released only after the new array is in place.
    GnaT_Custom_Phase_Info **earlier = info->phases;
    info->phases = gna_custom_mgr_destination_parse(sv, task);
    if (earlier == NULL) return;
    /* The records of the earlier parse go, but for those of phases still
     * running here: a pending CPU job of such a phase carries its record
     * as job data, and its completion reads it. */
    for (int i = 0; i < info->phase_count; i++) {
        GnaT_Custom_Phase_Info *phase = earlier[i];
        const bool idle = phase->state == GnaC_Custom_Phase_Done ||
                          (phase->state == GnaC_Custom_Phase_Not_Started && phase->delegated_flag == 0);
        if (idle) gna_custom_phase_info_free(phase);
    }
    prim_prg_mem_free(earlier);
}

// Reads a two-level table: rows of symbolic names, each with a compound of actual servers and
// weights. Only the first matching row counts; later rows with the same name are not read. A
// return of 1 means that a row was found, not that it offers a server.
int gna_custom_servers_parse(GnaT_Custom_Mgr_Sv *sv, const char *symbolic_name, GnaT_Custom_Phase_Info *phase) {
    Objid prefs = PRIMC_OBJID_INVALID;
    // The attribute is tested first because a module may lack it; prefs then stays invalid and the
    // row count is 0.
    if (prim_ima_obj_attr_exists(sv->own_module_objid, "Destination Preferences"))
        prim_ima_obj_attr_get(sv->own_module_objid, "Destination Preferences", &prefs);
    const int rows = prefs != PRIMC_OBJID_INVALID ? prim_topo_child_count(prefs, PRIMC_OBJTYPE_COMPOUND_ROW) : 0;
    if (rows == 0) return 0;
    sv->max_server_index = 0;
    for (int r = 0; r < rows; r++) {
        const Objid row = prim_topo_child(prefs, PRIMC_OBJTYPE_COMPOUND_ROW, r);
        char name[GnaC_Custom_Mgr_Name_Size] = "";
        prim_ima_obj_attr_text_get(row, "Symbolic Name", name, sizeof name);
        if (!gna_custom_same(name, symbolic_name)) continue;
        Objid actual = PRIMC_OBJID_INVALID;
        if (prim_ima_obj_attr_exists(row, "Actual Name")) prim_ima_obj_attr_get(row, "Actual Name", &actual);
        const int n = actual != PRIMC_OBJID_INVALID ? prim_topo_child_count(actual, PRIMC_OBJTYPE_COMPOUND_ROW) : 0;
        auto *servers = static_cast<GnaT_Custom_Weighted_Server *>(
            prim_prg_mem_alloc(sizeof(GnaT_Custom_Weighted_Server) * (size_t)(n > 0 ? n : 1)));
        double sum = 0.0;
        for (int k = 0; k < n; k++) {
            const Objid server_row = prim_topo_child(actual, PRIMC_OBJTYPE_COMPOUND_ROW, k);
            char server[GnaC_Custom_Mgr_Name_Size] = "";
            double weight = 0.0;
            prim_ima_obj_attr_text_get(server_row, "Name", server, sizeof server);
            prim_ima_obj_attr_get(server_row, "Selection Weight", &weight);
            servers[k].name = static_cast<char *>(prim_prg_mem_copy_create(server, strlen(server) + 1));
            servers[k].weight = weight;
            sum += weight;
            // Every listed server gets an index and a record, even one of weight 0.
            // server_index_list grows in step with servers, so position k means the same server in
            // both, which gna_custom_mgr_server_pick depends on.
            const int index = gna_custom_mgr_find_server_index(sv, sv->server_list, server);
            gna_custom_int_append(phase->server_index_list, index);
            if (index > sv->max_server_index) sv->max_server_index = index;
        }
        // Weights become shares that add up to 1, to match a draw between 0 and 1: weights 1 and 3
        // turn into 0.25 and 0.75. The phase record takes over the array here.
        if (sum > 0.0) {
            for (int k = 0; k < n; k++) servers[k].weight /= sum;
            phase->weighted_servers = servers;
            phase->server_count = n;
        } else {
            /* Weights that add up to nothing: the phase has no server to draw. */
            for (int k = 0; k < n; k++) prim_prg_mem_free(servers[k].name);
            prim_prg_mem_free(servers);
            // Empties the index list but keeps the list itself in the phase record. The server
            // names already entered in server_list stay there.
            prim_prg_list_free(phase->server_index_list);
        }
        return 1;
    }
    return 0;
}

// Keeps server_list and server_info_array_ptr parallel: position n in one belongs to entry n in
// the other. server_list must therefore be the manager's own list, as it is in the calls here.
// Entries are appended at the end, so an index handed out earlier stays valid.
int gna_custom_mgr_find_server_index(GnaT_Custom_Mgr_Sv *sv, PrgT_List *server_list, const char *server_name) {
    const int n = prim_prg_list_size(server_list);
    for (int i = 0; i < n; i++)
        if (gna_custom_same(static_cast<const char *>(prim_prg_list_access(server_list, i)), server_name)) return i;
    const char *name = gna_custom_text_intern(server_name);
    prim_prg_list_insert(server_list, const_cast<char *>(name), PRGC_LISTPOS_TAIL);
    auto **grown = static_cast<GnaT_Custom_Server_Info **>(
        prim_prg_mem_alloc(sizeof(GnaT_Custom_Server_Info *) * (size_t)(n + 1)));
    // Only the pointers move to the larger array. The server records stay where they are, so
    // pointers to them survive the growth; a pointer to the old array does not.
    for (int i = 0; i < n && sv->server_info_array_ptr != NULL; i++) grown[i] = sv->server_info_array_ptr[i];
    prim_prg_mem_free(sv->server_info_array_ptr);
    GnaT_Custom_Server_Info *server = gna_custom_server_info_create();
    server->server_name = name;
    server->client_list = prim_prg_list_create();
    grown[n] = server;
    sv->server_info_array_ptr = grown;
    return n;
}

// The caller bounds the search with count. The dependency parser passes the phase's own index, so
// a phase cannot depend on itself or on a later one, and records not yet created are not read.
int gna_custom_mgr_dependency_index(GnaT_Custom_Mgr_Sv *, const char *phase_name, GnaT_Custom_Phase_Info **phases,
                                    int count) {
    for (int i = 0; i < count; i++)
        if (gna_custom_same(phases[i]->description->phase_name, phase_name)) return i;
    return -1;
}

PrgT_List *gna_custom_mgr_new_phases_get(GnaT_Custom_Mgr_Sv *sv, int task) {
    PrgT_List *ready = prim_prg_list_create();
    const GnaT_Custom_Task_Info *info = sv->task_info_array_ptr[task];
    // Declared outside the loop on purpose for its effect: a phase without a dependency list,
    // other than a phase 0 sourced here, takes the verdict of the last phase judged before it. If
    // phase 0 starts now and phase 1 is "Independent", phase 1 starts with it. Resetting the value
    // for each phase would leave such a phase 1 waiting for good.
    bool verdict = false;
    for (int i = 0; i < info->phase_count && info->phases != NULL; i++) {
        GnaT_Custom_Phase_Info *phase = info->phases[i];
        if (phase->state != GnaC_Custom_Phase_Not_Started) continue;
        // Phase 0 has no earlier phase to wait for, so its source decides: a manager that does not
        // source it leaves the verdict false.
        if (phase->dependency_list == NULL && phase->source_flag == 1 && i == 0) {
            verdict = true;
        } else if (phase->dependency_list != NULL) {
            verdict = true;
            // All listed phases must be done. With dependencies 0 and 2, phase 0 done and phase 2
            // still running, the verdict is false.
            for (int k = 0; k < prim_prg_list_size(phase->dependency_list); k++) {
                const int dep = *static_cast<int *>(prim_prg_list_access(phase->dependency_list, k));
                if (info->phases[dep]->state != GnaC_Custom_Phase_Done) verdict = false;
            }
        }
        if (!verdict) continue;
        // Marked as soon as it is chosen, so a later call made while the phase runs does not
        // return it again.
        phase->state = GnaC_Custom_Phase_Started;
        phase->task_index = task;
        gna_custom_int_append(ready, i);
        gna_custom_mgr_trace(sv, "starting phase %d at %s\n", i, sv->tpal_name);
    }
    return ready;
}

// Handles the ready phases in index order. The two remembered names pass the server drawn by a
// phase sourced here on to independent phases later in the same pass; they are lost when the call
// ends.
void gna_custom_mgr_phase_schedule(GnaT_Custom_Mgr_Sv *sv, int task, const char *context_name, int) {
    PrgT_List *ready = gna_custom_mgr_new_phases_get(sv, task);
    GnaT_Custom_Task_Info *info = sv->task_info_array_ptr[task];
    const char *remembered_destination = NULL, *remembered_server = NULL;
    const int n = prim_prg_list_size(ready);
    for (int k = 0; k < n; k++) {
        const int p = *static_cast<int *>(prim_prg_list_access(ready, k));
        GnaT_Custom_Phase_Info *phase = info->phases[p];
        const GnaT_Custom_Phase_Desc *desc = phase->description;
        if (phase->source_flag == 1) {
            // Set before the phase is processed and kept afterwards: gna_custom_dependent_delegate
            // compares it with a later phase's destination to see whether this node is the server.
            sv->my_own_source_name = desc->source;
            phase->server_index =
                gna_custom_mgr_symbolic_index_resolve(sv, phase, desc->destination, GnaC_Custom_Original_Node, 2);
            if (phase->server_index == GnaC_Custom_Server_Unresolved) continue;
            // The last phase of a task skips this step, since no phase follows it that the
            // server's node might have to source. A server index of -1 skips it too, as local work
            // has no server to contact.
            if (phase->server_index >= 0 && p != info->phase_count - 1) {
                gna_custom_mgr_next_server_contact(sv, phase->server_index, sv->application_end_time);
                remembered_destination = desc->destination;
                remembered_server = gna_custom_server_name(sv, phase->server_index);
                gna_custom_mgr_symbolic_name_resolve(sv, desc->destination, remembered_server,
                                                     GnaC_Custom_Original_Node, 3);
            }
            gna_custom_mgr_phase_process(sv, phase, 0);
        } else if (strcmp(desc->dependency, GnaC_Custom_Dependency_Independent) == 0) {
            gna_custom_independent_delegate(sv, task, phase, remembered_destination, remembered_server);
        } else {
            gna_custom_dependent_delegate(sv, task, info->phases, p, context_name);
        }
    }
    gna_custom_int_list_destroy(ready);
}

// A recorded index is returned whatever the mode, so the draw happens once per name and context.
// If phase 0 drew index 2 for a name, phase 3 with the same destination gets 2 without a new draw.
int gna_custom_mgr_symbolic_index_resolve(GnaT_Custom_Mgr_Sv *sv, GnaT_Custom_Phase_Info *phase,
                                          const char *symbolic_name, const char *context_name, int mode) {
    if (gna_custom_same(symbolic_name, GnaC_Custom_Not_Applicable)) return GnaC_Custom_Server_None;
    if (const GnaT_Custom_Symbolic_Resolution *r = gna_custom_resolution_find(sv, symbolic_name, context_name))
        return r->server_index;
    if (mode != 2) return GnaC_Custom_Server_Unresolved;
    const int index =
        gna_custom_mgr_server_pick(sv, phase->weighted_servers, phase->server_index_list, phase->server_count);
    // No server could be drawn, so nothing is recorded and the next request for this name tries
    // again. The caller sees -1, the same value as for "Not Applicable", and treats the phase as
    // local work.
    if (index < 0) {
        gna_custom_not_resolved_log(sv, symbolic_name, phase);
        return GnaC_Custom_Server_None;
    }
    gna_custom_resolution_append(sv, symbolic_name, gna_custom_server_name(sv, index), index, context_name);
    return index;
}

// The call that records a name still returns NULL; only a later lookup returns the text. An
// existing entry is not overwritten, even in mode 3 with a different resolved_name.
const char *gna_custom_mgr_symbolic_name_resolve(GnaT_Custom_Mgr_Sv *sv, const char *symbolic_name,
                                                 const char *resolved_name, const char *context_name, int mode) {
    if (const GnaT_Custom_Symbolic_Resolution *r = gna_custom_resolution_find(sv, symbolic_name, context_name))
        return r->resolved_name;
    if (mode == 3 && symbolic_name != NULL && context_name != NULL)
        gna_custom_resolution_append(sv, symbolic_name, resolved_name, 0, context_name);
    return NULL;
}

int gna_custom_mgr_tpal_name_resolve(GnaT_Custom_Mgr_Sv *sv, const char *resolved_name) {
    const int count = gna_custom_server_count(sv);
    // Bounded by the list size as well as by max_server_index, so the server array is not read
    // past its end.
    for (int i = 0; i <= sv->max_server_index && i < count; i++)
        if (gna_custom_same(gna_custom_server_name(sv, i), resolved_name)) return i;
    snprintf(sv->global_msg, sizeof sv->global_msg, "Previous Source not defined at %s", sv->tpal_name);
    prim_prg_odb_print_minor(sv->global_msg, (const char *)NULL);
    return GnaC_Custom_Server_Unresolved;
}

// Walks the running sum of the shares until it reaches the random number. With shares 0.25 and
// 0.75 and a draw of 0.6, the sums are 0.25 and then 1.0, so position 1 is picked. The index list
// must be at least count long, or the answer is -1.
int gna_custom_mgr_server_pick(GnaT_Custom_Mgr_Sv *, const GnaT_Custom_Weighted_Server *servers,
                               PrgT_List *server_index_list, int count) {
    if (servers == NULL || count <= 0 || prim_prg_list_size(server_index_list) < count) return -1;
    const double u = prim_dist_uniform(1.0);
    double sum = 0.0;
    int pick = count - 1; /* a sum that rounding keeps below u takes the last server */
    for (int i = 0; i < count; i++) {
        sum += servers[i].weight;
        if (sum >= u) {
            pick = i;
            break;
        }
    }
    return *static_cast<int *>(prim_prg_list_access(server_index_list, pick));
}

// Does nothing when no server process is registered under the server's TPAL address or its handle
// is no longer valid; the caller gets no sign of it. If several are registered, the last one found
// is asked.
void gna_custom_mgr_next_server_contact(GnaT_Custom_Mgr_Sv *sv, int server_index, double end_time) {
    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "TPAL Address", NmuPrC_String,
                            gna_custom_server_name(sv, server_index), "Protocol", NmuPrC_String, "server",
                            (const char *)NULL);
    Prohandle server{};
    const int n = prim_prg_list_size(found);
    if (n > 0)
        nmu_pr_attr_get(static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, n - 1)), "process handle",
                        NmuPrC_Prohandle, &server);
    // Only the list goes. Its elements are records of the process registry, which must outlive
    // this search.
    prim_prg_list_destroy(found);
    if (n == 0 || !prim_pro_valid(server)) return;
    const GnaT_App_Instance *app = sv->custom_info_ptr;
    Ici *ici = prim_ici_create(GnaC_Custom_Mgr_Info_Ici_Format);
    gna_custom_text_attr_set(ici, GnaC_Cmi_Profile_Name, app->profile_name);
    prim_ici_attr_set(ici, GnaC_Cmi_End_Time, end_time);
    prim_ici_attr_set(ici, GnaC_Cmi_Application_Repetition_Index, sv->custom_mgr_index);
    prim_ici_attr_set(ici, GnaC_Cmi_Profile_Repetition_Index, sv->custom_mgr_profile_index);
    prim_ici_attr_set(ici, GnaC_Cmi_Application_Row_Index, app->row_index);
    // The installed ICI travels with the interrupt scheduled next. The previous one is put back
    // afterwards, so that later interrupts of this manager do not carry this request.
    Ici *previous = prim_ici_install(ici);
    prim_intrpt_schedule_process(server, prim_sim_time(), GnaC_Cmi_Remote_Profile_Code);
    prim_ici_install(previous);
}

void gna_custom_mgr_remote_command_process(GnaT_Custom_Mgr_Sv *sv, Ici *ici) {
    int phase_index = -1, task = -1, command = 0;
    Prohandle *originator = NULL;
    const char *symbolic = NULL, *real = NULL, *source = NULL;
    // The reads stop at the first failure, and fields after it keep their initial values. Handling
    // then goes on: a missing task or phase index stays -1 and is rejected below, and a missing
    // command stays 0, which matches no branch.
    const bool read =
        prim_ici_attr_get(ici, GnaC_Cmi_Phase_Index, &phase_index) &&
        prim_ici_attr_get(ici, GnaC_Cmi_Task_Index, &task) && prim_ici_attr_get(ici, GnaC_Cmi_Prohandle, &originator) &&
        prim_ici_attr_get(ici, GnaC_Cmi_Phase_Command, &command) &&
        prim_ici_attr_get(ici, GnaC_Cmi_Symbolic_Name, &symbolic) &&
        prim_ici_attr_get(ici, GnaC_Cmi_Real_Name, &real) && prim_ici_attr_get(ici, GnaC_Cmi_Source_Name, &source);
    if (!read) gna_custom_mgr_ici_failure();
    /* A command outside the manager's tasks or the task's phases. */
    if (task < 0 || sv->custom_params_ptr == NULL || task >= sv->custom_params_ptr->task_count || phase_index < 0 ||
        phase_index >= gna_custom_task_desc(sv, task)->phase_count) {
        // The ICI is consumed on this path as well. The order of the tests above matters, since
        // the phase count may be read only once the task index is known to be in range.
        prim_ici_destroy(ici);
        return;
    }
    GnaT_Custom_Task_Info *info = sv->task_info_array_ptr[task];
    if (command == GnaC_Cmi_Command_Source_Register || command == GnaC_Cmi_Command_Begin) {
        const bool begin = command == GnaC_Cmi_Command_Begin;
        gna_custom_mgr_trace(
            sv, begin ? "%s got a 'Begin' interrupt from remote client" : "%s got an 'Source Register' interrupt",
            sv->pid_string);
        // Must come before the parse below, which uses this index to resolve a "Previous Source"
        // destination.
        sv->invoked_phase_index = phase_index;
        /* The flag is the manager's, the records are per task: a command for
         * another task of a manager that parsed one task parses that one. */
        if (sv->phases_already_parsed == 0 || info->phases == NULL) gna_custom_mgr_remote_init(sv, task);
        GnaT_Custom_Phase_Info *phase = info->phases[phase_index];
        phase->delegated_flag = 1;
        // The ICI holds only a pointer to the handle in the sender's state block, so the value is
        // copied for the later completion report.
        if (originator != NULL) phase->originator_prohandle = *originator;
        phase->begin_flag = begin ? 1 : 0;
        if (!begin) {
            gna_custom_mgr_symbolic_name_resolve(sv, symbolic, real, source, 3);
            // "Source Register" names the server outright, so no draw is made. A server this
            // manager has not met before is added to its list.
            phase->server_index = real != NULL ? gna_custom_mgr_find_server_index(sv, sv->server_list, real)
                                               : GnaC_Custom_Server_Unresolved;
            if (phase->server_index >= 0) gna_custom_mgr_phase_process(sv, phase, 0);
        } else {
            const char *destination = phase->description->destination;
            const bool previous = strcmp(destination, GnaC_Custom_Previous_Source) == 0;
            phase->server_index =
                previous ? gna_custom_mgr_tpal_name_resolve(sv, real)
                         : gna_custom_mgr_symbolic_index_resolve(sv, phase, destination, GnaC_Custom_Original_Node, 2);
            if (phase->server_index >= 0 && !previous)
                gna_custom_mgr_next_server_contact(sv, phase->server_index, sv->application_end_time);
            // Accepts -1, which runs the phase as local work, and drops -100, the result when the
            // previous source is not among the known servers.
            if (phase->server_index >= GnaC_Custom_Server_None) gna_custom_mgr_phase_process(sv, phase, 0);
        }
    } else if (command == GnaC_Cmi_Command_Phase_Completion && info->phases != NULL) {
        gna_custom_mgr_trace(sv, "%s got an 'Phase Completition' interrupt from %s", sv->pid_string,
                             source != NULL ? source : "");
        // Marked done before any scheduling below, because the phases that depend on this one are
        // judged by its state.
        info->phases[phase_index]->state = GnaC_Custom_Phase_Done;
        info->phases_remaining -= 1;
        double think = 0.0, request = 0.0, response = 0.0;
        if (!prim_ici_attr_get(ici, GnaC_Cmi_Total_Think_Time, &think) ||
            !prim_ici_attr_get(ici, GnaC_Cmi_Total_Request_Size, &request) ||
            !prim_ici_attr_get(ici, GnaC_Cmi_Total_Response_Size, &response))
            gna_custom_mgr_ici_failure();
        // Added before the end-of-task test, so the statistics include the last phase. A total
        // that could not be read counts as 0.
        info->total_request_generation_time += think;
        info->total_request_size += request;
        info->total_response_size += response;
        // The state test makes the statistics and the start of the next task happen once per task
        // run, even if the count of remaining phases is already 0 when another report arrives.
        if (info->phases_remaining <= 0 && info->state != GnaC_Custom_Phase_Done) {
            gna_custom_mgr_trace(sv, "Task %d is over at %s", task, sv->tpal_name);
            info->state = GnaC_Custom_Phase_Done;
            gna_custom_mgr_end_of_task_stats_write(sv, info->statistic_dimension, task);
            gna_prof_next_task_schedule(sv, task);
        } else if (gna_custom_same(symbolic, GnaC_Custom_Not_Applicable)) {
            gna_custom_mgr_phase_schedule(sv, task, GnaC_Custom_Original_Node, 0);
        } else {
            const char *context = source != NULL ? source : GnaC_Custom_Original_Node;
            if (real != NULL) {
                /* "Previous Source" of phase 0 names no phase: nothing to record. */
                const char *name = symbolic;
                // The name is stored under the real source name it stands for, as "Previous
                // Source" means something else for each phase. For phase 2 it is the source of
                // phase 1.
                if (gna_custom_same(symbolic, GnaC_Custom_Previous_Source))
                    name = phase_index > 0 ? info->phases[phase_index - 1]->description->source : NULL;
                if (name != NULL) gna_custom_mgr_symbolic_name_resolve(sv, name, real, context, 3);
            }
            // The reporting node's context goes along, so that dependent phases resolve their
            // source from what was just recorded before falling back to "Original Node".
            gna_custom_mgr_phase_schedule(sv, task, context, 0);
        }
    }
    // Done last, since the texts read from the ICI are used up to this point; whatever must last
    // longer has been interned by then.
    prim_ici_destroy(ici);
}
