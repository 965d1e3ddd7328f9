/*
 * gna_custom_mgr_tasks.cpp: the second half of the custom manager's
 * function block (gna_custom_mgr.h): a phase's transactions through
 * gna_custom_cli processes or as CPU work, the request records and the
 * clients that carry them, the end of phases and tasks, the next task by
 * "Task Ordering", the task and application statistics, and the hand-over
 * of UBO tasks to gna_ubo_appl_mgr.
 *
 * A phase with a destination issues its transactions as request batches:
 * without connection reuse each transaction is one request on a new
 * client (at most "Connection Limit" open at once, the others queued until
 * a connection closes); with reuse the phase keeps one connection per
 * server and hands it every batch. Transactions are counted when their
 * request is issued (end marker mode 0) or when their reply arrives.
 */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "gna_custom_mgr.h"
#include "gna_ubo_support.h"
#include "sim_library.h"

namespace {

// The index is used unchecked, so callers must pass a task number that exists in the profile's
// task array.
const GnaT_Custom_Task_Desc *gna_custom_task_desc(const GnaT_Custom_Mgr_Sv *sv, int task) {
    return static_cast<const GnaT_Custom_Task_Desc *>(sv->custom_params_ptr->tasks[task]);
}

// A missing distribution counts as 0, and the cast drops the fraction: an outcome of 2.9 gives 2
// packets or transactions.
int gna_custom_draw_int(NmuT_Dist_Handle *dist) { return dist != NULL ? (int)nmu_dist_outcome(dist) : 0; }
double gna_custom_draw(NmuT_Dist_Handle *dist) { return dist != NULL ? nmu_dist_outcome(dist) : 0.0; }

// The list holds its own heap copy of the value, so the caller's variable may go out of scope.
// Appending at the tail keeps the values in order of arrival.
void gna_custom_int_append(PrgT_List *list, int value) {
    prim_prg_list_insert(list, prim_prg_mem_copy_create(&value, sizeof value), PRGC_LISTPOS_TAIL);
}

/* "%s / %s / %s": profile, application and task name. */
void gna_custom_task_stat_name(const GnaT_Custom_Mgr_Sv *sv, int task, char *out, size_t size) {
    snprintf(out, size, "%s / %s / %s", sv->custom_info_ptr->profile_name, sv->appl_name_ptr,
             gna_custom_task_desc(sv, task)->task_name);
}

void gna_custom_app_resp_time_write(GnaT_Custom_Mgr_Sv *sv) {
    const double elapsed = prim_sim_time() - sv->application_start_time;
    prim_stat_write(sv->app_resp_time_lstathandle, elapsed);
    prim_stat_write(sv->app_resp_time_gstathandle, elapsed);
}

// The interrupt is set for the current time, so the code, here a task index, arrives as an event
// of its own instead of being handled inside the caller.
void gna_custom_self_schedule(int code) { prim_intrpt_schedule_self(prim_sim_time(), code); }

/* The run's UBO statistics of "UBO.Task Response Time (sec)" (global),
 * shared by every custom manager; the package's reset frees them. */
PrgT_String_Hash_Table *gna_custom_ubo_global_table;
// Index for the next global registration. It advances only when a new name is registered, so each
// name in the global table has its own index.
int gna_custom_ubo_global_next_index;

// Destroy callback for both handle tables, whose items are single heap blocks made by
// gna_custom_ubo_handle_get.
void gna_custom_stathandle_free(void *handle) { prim_prg_mem_free(handle); }

/* The handle of name in *table (created at first use), registered at its
 * first request with index (*next)++. */
Stathandle *gna_custom_ubo_handle_get(PrgT_String_Hash_Table **table, int *next, const char *name, int kind) {
    // The table appears only when the first handle is asked for, which is why the functions that
    // destroy a table test for NULL first.
    if (*table == NULL) *table = prg_string_hash_table_create(8, 256);
    auto *handle = static_cast<Stathandle *>(prg_string_hash_table_item_get(*table, name));
    if (handle != NULL) return handle;
    // The handle lives on the heap because callers keep the pointer: it goes into the UBO task
    // state and must stay valid until the table is destroyed.
    handle = static_cast<Stathandle *>(prim_prg_mem_alloc(sizeof(Stathandle)));
    *handle = prim_stat_reg("UBO.Task Response Time (sec)", (*next)++, kind);
    prim_stat_annotate(*handle, name);
    prg_string_hash_table_item_insert(*table, name, handle);
    return handle;
}

// Handles belong to the run that registered them. Clearing the pointer and the index together
// makes the next run build a new table and number its statistics from 0 again.
void gna_custom_ubo_global_reset(void) {
    if (gna_custom_ubo_global_table != NULL)
        prg_string_hash_table_destroy(gna_custom_ubo_global_table, gna_custom_stathandle_free);
    gna_custom_ubo_global_table = NULL;
    gna_custom_ubo_global_next_index = 0;
}
SIM_LIBRARY_RESET(gna_custom_ubo_global_reset);

}  // namespace

// Starts a phase, or carries it on when continuing is set. CPU work becomes one resource job;
// network work becomes one or more calls of gna_custom_mgr_session_spawn. Only a fresh start draws
// the transaction count, so a continuing call works on what is left of the earlier draw.
void gna_custom_mgr_phase_process(GnaT_Custom_Mgr_Sv *sv, GnaT_Custom_Phase_Info *phase, int continuing) {
    const GnaT_Custom_Phase_Desc *desc = phase->description;
    if (phase->server_index == GnaC_Custom_Server_None) {
        /* The job id is the resource's to free at completion, or close_mgr's
         * to terminate. */
        Nmu_Resource_Job_Insert(sv->cpu_resource_hndl, &sv->my_prohandle, phase,
                                gna_custom_draw(desc->req_params->init_time));
        return;
    }
    // A fresh phase opens its own connection even if connection reuse is on; only continuing calls
    // ask for the existing client.
    int reuse = 0;
    if (!continuing) {
        phase->transactions_left = phase->transactions_total =
            gna_custom_draw_int(desc->req_params->transaction_count);
    } else {
        reuse = desc->connection_reuse != 0 ? 1 : 0;
    }
    phase->start_time = prim_sim_time();
    const bool reuses = desc->connection_reuse != 0;
    const bool together = desc->transaction_relation == GnaC_Custom_Transaction_Concurrent;
    const int command = reuses ? GnaC_Custom_Request_Keep_Open : GnaC_Custom_Request_Close_With;
    // The batch size and the number of clients are fixed before the loop, because the loop lowers
    // transactions_left. With 3 concurrent transactions, reuse gives one client a batch of 3,
    // while no reuse gives 3 clients one request each. Transactions that are not concurrent go out
    // one per call.
    const int requests = reuses && together ? phase->transactions_left : 1;
    const int spawns = together && !reuses ? phase->transactions_left : 1;
    for (int k = 0; k < spawns; k++) {
        // The client found here matters only when reuse is 1; otherwise the spawn creates a new
        // one.
        GnaT_App_Session *client = gna_custom_mgr_connection_check(sv, phase->server_index);
        if (desc->end_marker_mode == 0) phase->transactions_left -= requests;
        gna_custom_mgr_session_spawn(sv, client, phase, reuse, command, requests, k == 0 && !continuing ? 1 : 0);
        if (together && !reuses) phase->transactions_left -= 1;
        gna_custom_mgr_trace(sv, "phase %d sending transfer request, transfers left =%d", phase->phase_index,
                             phase->transactions_left);
    }
}

// Finds the first client of the server that still has a session record. Keys in the client list
// can outlive their records, so each key is looked up again and stale ones are passed over. An
// index outside the server list, or a missing record table, gives NULL.
GnaT_App_Session *gna_custom_mgr_connection_check(GnaT_Custom_Mgr_Sv *sv, int server_index) {
    if (server_index < 0 || server_index >= prim_prg_list_size(sv->server_list) || sv->session_record_handle == NULL)
        return NULL;
    PrgT_List *keys = sv->server_info_array_ptr[server_index]->client_list;
    const int n = prim_prg_list_size(keys);
    for (int i = 0; i < n; i++) {
        const auto key = *static_cast<NmuT_Dt_Key *>(prim_prg_list_access(keys, i));
        /* A client that ended removed its record a moment before its -7. */
        if (auto *client = static_cast<GnaT_App_Session *>(nmu_dt_item_info_get(sv->session_record_handle, key)))
            return client;
    }
    return NULL;
}

// Issues one request batch and ends in one of three ways: the request is queued, sent on a new
// client, or sent on the client passed in. The phase must have a valid server index, since it
// selects the server entry directly.
void gna_custom_mgr_session_spawn(GnaT_Custom_Mgr_Sv *sv, GnaT_App_Session *client, GnaT_Custom_Phase_Info *phase,
                                  int reuse, int command, int requests, int first) {
    const GnaT_Custom_Phase_Desc *desc = phase->description;
    const GnaT_Custom_Phase_Req_Params *req = desc->req_params;
    const GnaT_Custom_Phase_Resp_Params *resp = desc->resp_params;
    int response_packets = 0, request_packets = 0;
    // A closing request carries no packets in either direction, so both counts stay 0 and neither
    // distribution is drawn.
    if (command != GnaC_Custom_Request_Send_Close) {
        response_packets = gna_custom_draw_int(resp->response_packet_count);
        request_packets = gna_custom_draw_int(req->request_packet_count);
    }
    // With a limit of 4 and 4 connections open, the fifth request is queued as its packet count
    // alone. The test stands before the parameter record is created, so a queued request leaves
    // nothing allocated behind except its list entry.
    if (desc->connection_reuse == 0 && phase->open_connections >= desc->connection_limit) {
        gna_custom_int_append(phase->request_queue, request_packets);
        gna_custom_mgr_trace(sv, "Custom queueing an inline object request");
        return;
    }
    const GnaT_Custom_Task_Desc *task_desc = gna_custom_task_desc(sv, phase->task_index);
    GnaT_Custom_Request_Params *rp = gna_custom_request_params_create();
    // A reuse call that found no live client also lands here and opens a fresh connection.
    if (reuse == 0 || client == NULL) {
        client = static_cast<GnaT_App_Session *>(prim_prg_mem_alloc(sizeof(GnaT_App_Session)));
        client->session_type = 1;
        client->owner_process = prim_pro_create("gna_custom_cli", NULL);
        char tag[PRIMC_TEXT_SIZE];
        snprintf(tag, sizeof tag, "[%s /%s /%s /%s]", sv->custom_info_ptr->profile_name, sv->appl_name_ptr,
                 task_desc->task_name, desc->phase_name);
        prim_pro_tag_set(client->owner_process, tag);
        // The record is entered in two places: the session table holds the client, and the
        // server's list holds its key. gna_custom_mgr_connection_check needs both to find the
        // connection again.
        const NmuT_Dt_Key key = nmu_dt_item_insert(sv->session_record_handle, client);
        prim_prg_list_insert(sv->server_info_array_ptr[phase->server_index]->client_list,
                             prim_prg_mem_copy_create(&key, sizeof key), PRGC_LISTPOS_TAIL);
        phase->open_connections += 1;
        // Key, table and manager handle are filled in only for a new client; on a reused
        // connection these fields stay as the create call left them.
        rp->connection_key = key;
        rp->session_table = sv->session_record_handle;
        rp->manager_prohandle = sv->my_prohandle;
    }
    const GnaT_Custom_Desc *custom = sv->custom_params_ptr;
    rp->server_name = sv->server_info_array_ptr[phase->server_index]->server_name;
    rp->response_packets_per_request = response_packets;
    rp->packets_per_request = request_packets;
    rp->server_index = phase->server_index;
    rp->command = command;
    rp->signal_flag = 1;
    rp->request_size = gna_custom_draw(req->request_size);
    // The request size is drawn once here for the whole batch, but the response size is passed on
    // as a distribution, not as an outcome.
    rp->response_size_dist = resp->response_size;
    rp->end_time = sv->application_end_time;
    rp->phase_index = phase->phase_index;
    rp->task_index = phase->task_index;
    rp->request_count = requests;
    rp->workstation_type = sv->custom_info_ptr->workstation_type;
    rp->end_marker_mode = desc->end_marker_mode;
    // The initial delay applies only while the count still equals the phase's total; once a
    // transaction has been counted it is 0.
    rp->init_time = phase->transactions_left == phase->transactions_total ? gna_custom_draw(req->init_time) : 0.0;
    rp->response_delay = gna_custom_draw(resp->response_delay);
    rp->app_instance = sv->custom_info_ptr;
    // Modes 1 and 2 mark the batch sent when at most one transaction is left: counts of 3, 2 and 1
    // give flags 0, 0 and 1.
    rp->last_transaction_flag =
        (desc->end_marker_mode == 1 || desc->end_marker_mode == 2) && phase->transactions_left < 2 ? 1 : 0;
    rp->transport_protocol = custom->transport_protocol;
    rp->request_generation_time = gna_custom_draw(req->request_generation_time);
    rp->type_of_service = custom->type_of_service;
    rp->first_flag = first;
    rp->transaction_relation = desc->transaction_relation;
    // Closing requests stay out of the size and generation time statistics, so they do not add to
    // the task's totals.
    if (command != GnaC_Custom_Request_Send_Close) {
        const int d = phase->statistic_dimension;
        GnaT_Custom_Task_Info *task = sv->task_info_array_ptr[phase->task_index];
        prim_stat_write(sv->req_size_stathandle[d], rp->request_size);
        task->total_request_size += rp->request_size * request_packets;
        // The phase's first request contributes no generation time. A first batch of 3 therefore
        // writes 2 samples and a later batch of 3 writes 3, all with the one value drawn for the
        // batch.
        for (int i = first == 1 ? 1 : 0; i < requests; i++) {
            prim_stat_write(sv->req_gen_time_stathandle[d], rp->request_generation_time);
            task->total_request_generation_time += rp->request_generation_time;
        }
    }
    gna_custom_mgr_trace(sv, "Sending a request for phase %d", phase->phase_index);
    // The invocation hands the parameters to the client, so every field and the session record
    // must be complete before it.
    prim_pro_invoke(client->owner_process, rp);
}

// Closes the phase's reused connection where needed, then takes one of three paths: the task is
// over and the next one is scheduled, a local phase makes way for the task's further phases, or a
// delegated phase reports its totals to the manager that sent it.
void gna_custom_mgr_end_of_phase_process(GnaT_Custom_Mgr_Sv *sv, GnaT_Custom_Phase_Info *phase,
                                         GnaT_App_Session *client, int server_index, int mode) {
    // Mode 1 ends the phase without sending a closing request.
    if (phase->description->connection_reuse == 1 && mode != 1) {
        /* The closing request goes on the connection the phase reused. */
        if (client == NULL) client = gna_custom_mgr_connection_check(sv, server_index);
        gna_custom_mgr_session_spawn(sv, client, phase, 1, GnaC_Custom_Request_Send_Close, 1, 0);
    }
    const int t = phase->task_index;
    GnaT_Custom_Task_Info *task = sv->task_info_array_ptr[t];
    // A phase already marked done is not counted again, so a repeated call does not lower the
    // number of remaining phases twice.
    if (phase->state != GnaC_Custom_Phase_Done) task->phases_remaining -= 1;
    // Delegated phases never finish the task here; their completion goes to the originator further
    // down.
    if (task->phases_remaining < 1 && task->state != GnaC_Custom_Phase_Done && phase->delegated_flag == 0) {
        gna_custom_mgr_trace(sv, "task %d is over at %s\n", t, sv->tpal_name);
        task->state = GnaC_Custom_Phase_Done;
        // The task's statistics are written before the next task is scheduled, while its start
        // time and totals are still those of the run that just ended.
        gna_custom_mgr_end_of_task_stats_write(sv, task->statistic_dimension, t);
        gna_prof_next_task_schedule(sv, t);
        return;
    }
    if (phase->state == GnaC_Custom_Phase_Done) return;
    phase->state = GnaC_Custom_Phase_Done;
    gna_custom_mgr_trace(sv, "Phase %d is over at %s\n", phase->phase_index, sv->tpal_name);
    if (phase->delegated_flag == 0) {
        gna_custom_mgr_phase_schedule(sv, t, GnaC_Custom_Original_Node, 0);
        return;
    }
    sv->phases_already_parsed = 0;
    // The originator may have ended in the meantime; then there is nobody to notify and the totals
    // are left as they are.
    if (!prim_pro_valid(phase->originator_prohandle)) return;
    // The real server name is reported only for a phase that began and has a server. The index
    // test also keeps a negative index from reaching the array.
    const char *real = phase->server_index >= 0 && phase->begin_flag == 1
                           ? sv->server_info_array_ptr[phase->server_index]->server_name
                           : NULL;
    // The lambda reads the task totals when the command is built, so they may be cleared only
    // after this call.
    gna_custom_phase_command_send(sv, phase->originator_prohandle, t, phase->phase_index, [&](Ici *ici) {
        prim_ici_attr_set(ici, GnaC_Cmi_Phase_Command, GnaC_Cmi_Command_Phase_Completion);
        gna_custom_text_attr_set(ici, GnaC_Cmi_Source_Name, sv->tpal_name);
        gna_custom_text_attr_set(ici, GnaC_Cmi_Symbolic_Name, phase->description->destination);
        gna_custom_text_attr_set(ici, GnaC_Cmi_Real_Name, real);
        prim_ici_attr_set(ici, GnaC_Cmi_Total_Request_Size, task->total_request_size);
        prim_ici_attr_set(ici, GnaC_Cmi_Total_Response_Size, task->total_response_size);
        prim_ici_attr_set(ici, GnaC_Cmi_Total_Think_Time, task->total_request_generation_time);
    });
    // Each completion reports only what was added since the previous one: after totals of 4000 and
    // then 1000, the second command carries 1000, not 5000.
    task->total_request_size = task->total_response_size = task->total_request_generation_time = 0.0;
}

// Ordering 0 draws among the unstarted tasks; ordering 1 takes the next index, so with 3 tasks,
// task 1 leads to task 2 and task 2 to nothing. Any other ordering schedules nothing here. With
// random order the application's response time is written here when no task can be drawn; the
// other orderings leave that to gna_custom_mgr_end_of_task_stats_write.
void gna_prof_next_task_schedule(GnaT_Custom_Mgr_Sv *sv, int task) {
    const int ordering = sv->custom_params_ptr->task_ordering;
    if (ordering == 0) {
        const int next = gna_custom_mgr_random_task_choose(sv);
        if (next != -1)
            gna_custom_self_schedule(next);
        else
            gna_custom_app_resp_time_write(sv);
    } else if (ordering == 1 && task + 1 < sv->custom_params_ptr->task_count) {
        gna_custom_self_schedule(task + 1);
    }
}

// Must run once per finished task, because it also advances the completed count that decides when
// the application is over.
void gna_custom_mgr_end_of_task_stats_write(GnaT_Custom_Mgr_Sv *sv, int d, int task) {
    const GnaT_Custom_Task_Info *info = sv->task_info_array_ptr[task];
    const double elapsed = prim_sim_time() - info->start_time;
    prim_stat_write(sv->response_time_stathandle[d], elapsed);
    prim_stat_write(sv->global_response_time_stathandle[d], elapsed);
    prim_stat_write(sv->total_req_gen_time_stathandle[d], info->total_request_generation_time);
    prim_stat_write(sv->total_req_size_stathandle[d], info->total_request_size);
    prim_stat_write(sv->total_resp_size_stathandle[d], info->total_response_size);
    sv->number_of_tasks_completed += 1;
    // Random order is excluded because gna_prof_next_task_schedule writes the application time in
    // that case; without the test it could be recorded twice.
    if (sv->number_of_tasks_completed == sv->custom_params_ptr->task_count && sv->custom_params_ptr->task_ordering != 0)
        gna_custom_app_resp_time_write(sv);
}

// Draws an unstarted task by weight and removes it from the list, so no entry is drawn twice.
// Returns -1 if the list is empty or no entry is hit, as when all remaining weights are 0.
int gna_custom_mgr_random_task_choose(GnaT_Custom_Mgr_Sv *sv) {
    PrgT_List *list = sv->unstarted_task_list;
    const int n = prim_prg_list_size(list);
    if (n == 0) return -1;
    const double u = prim_dist_uniform(1.0);
    double sum = 0.0;
    for (int i = 0; i < n; i++) {
        const auto *entry = static_cast<GnaT_Custom_Task_Weight *>(prim_prg_list_access(list, i));
        // The running sum turns the shares into intervals. Weights 2, 1 and 1 give shares 0.5,
        // 0.25 and 0.25; a draw of 0.6 passes the first sum of 0.5 and stops at the second, 0.75.
        sum += entry->normalised_weight;
        /* An entry of weight 0 is never drawn, also by a draw of 0. */
        if (entry->normalised_weight <= 0.0 || u > sum) continue;
        // The index is copied out first, because the next statement frees the entry.
        const int task = entry->task_index;
        gna_custom_task_weight_free(static_cast<GnaT_Custom_Task_Weight *>(prim_prg_list_remove(list, i)));
        double total = 0.0;
        for (int k = 0; k < n - 1; k++)
            total += static_cast<GnaT_Custom_Task_Weight *>(prim_prg_list_access(list, k))->weight;
        // The n - 1 entries left are scaled to sum to 1 again: removing one weight of 1 from 2, 1
        // and 1 leaves shares of 2/3 and 1/3. A total of 0 gives shares of 0 instead of a division
        // by zero.
        for (int k = 0; k < n - 1; k++) {
            auto *rest = static_cast<GnaT_Custom_Task_Weight *>(prim_prg_list_access(list, k));
            rest->normalised_weight = total > 0.0 ? rest->weight / total : 0.0;
        }
        return task;
    }
    return -1;
}

int gna_clsvr_mgr_ubo_tier_is_supported(GnaT_Custom_Mgr_Sv *sv, const char *tier_name) {
    return gna_ubo_tier_is_served(sv->ubo_task_lptr, tier_name);
}

// A result of 1 means the file can be used; the caller drops the task on any other value. Problems
// are reported through gna_custom_mgr_warn, which does not stop the simulation.
int gna_clsvr_mgr_ubo_traf_spec_verify(GnaT_Custom_Mgr_Sv *sv, const char *file) {
    return gna_ubo_task_file_verify(sv->ubo_task_lptr, file, sv->custom_info_ptr->profile_name, sv->appl_name_ptr,
                                    gna_custom_mgr_warn, sv->trace_active);
}

// Runs a UBO task by creating an application manager process for it. The request record describes
// what to run, and the state template carries the CPU resource and the statistic handles.
void gna_custom_mgr_ubo_traffic_info_process(GnaT_Custom_Mgr_Sv *sv, const char *file, int task) {
    auto *rec = static_cast<GnaT_Ubo_Appl_Rec *>(prim_prg_mem_alloc(sizeof(GnaT_Ubo_Appl_Rec)));
    if (rec == NULL) gna_custom_mgr_error("Unable to allocate memory for UBO applciation record.", NULL, NULL);
    // Verification comes before any process or statistic is created, so a rejected file only needs
    // the record freed.
    if (gna_clsvr_mgr_ubo_traf_spec_verify(sv, file) != 1) {
        prim_prg_mem_free(rec);
        return;
    }
    /* The file name is the task description's, which lives for the run. */
    rec->file_name = const_cast<char *>(file);
    rec->first_task_offset = 0.0;
    // Offset and spacing are both 0, so neither adds waiting time to the task.
    rec->inter_task_dist = nmu_dist_load_from_string("constant (0)");
    rec->repetition_limit = 0;
    rec->mode = GnaC_Ubo_Appl_Serial;
    rec->type_of_service = sv->custom_params_ptr->type_of_service;
    rec->notify = 1;
    rec->task_index = task;
    /* The template is the application manager's, which frees it. */
    auto *state = static_cast<GnaT_Ubo_Task_State *>(prim_prg_mem_alloc(sizeof(GnaT_Ubo_Task_State)));
    state->kind = GnaC_Ubo_Task_Instance;
    state->cpu_resource = sv->cpu_resource_hndl;
    char name[PRIMC_TEXT_SIZE];
    // The name is the key in both handle tables, so a task that runs again gets its existing
    // handles instead of registering new statistics.
    gna_custom_task_stat_name(sv, task, name, sizeof name);
    state->resp_time_stathandle = gna_custom_mgr_ubo_resp_time_handle_get(sv, name);
    state->global_resp_time_stathandle = gna_custom_mgr_ubo_global_resp_time_handle_get(sv, name);
    const Prohandle manager = prim_pro_create("gna_ubo_appl_mgr", state);
    char tag[PRIMC_TEXT_SIZE];
    snprintf(tag, sizeof tag, "UBO Traffic manager (file name: %s)", file);
    prim_pro_tag_set(manager, tag);
    prim_pro_invoke(manager, rec);
}

// Local handles are kept per manager and take their index from next_avail_dimension in its state
// variables.
Stathandle *gna_custom_mgr_ubo_resp_time_handle_get(GnaT_Custom_Mgr_Sv *sv, const char *name) {
    return gna_custom_ubo_handle_get(&sv->ubo_resp_time_stat_hash_table_ptr, &sv->next_avail_dimension, name,
                                     PRIMC_STAT_LOCAL);
}

// The manager argument is unused, because the global table and index are common to all managers:
// equal names share one statistic.
Stathandle *gna_custom_mgr_ubo_global_resp_time_handle_get(GnaT_Custom_Mgr_Sv *, const char *name) {
    return gna_custom_ubo_handle_get(&gna_custom_ubo_global_table, &gna_custom_ubo_global_next_index, name,
                                     PRIMC_STAT_GLOBAL);
}

// Pointers returned earlier by gna_custom_mgr_ubo_resp_time_handle_get become invalid here,
// including those stored in task states. Setting the table to NULL makes a second call harmless
// and lets a later request create a new table.
void gna_custom_mgr_ubo_resp_time_table_free(GnaT_Custom_Mgr_Sv *sv) {
    if (sv->ubo_resp_time_stat_hash_table_ptr != NULL)
        prg_string_hash_table_destroy(sv->ubo_resp_time_stat_hash_table_ptr, gna_custom_stathandle_free);
    sv->ubo_resp_time_stat_hash_table_ptr = NULL;
}

// Ends the simulation. Unused lines may be NULL and are replaced by empty strings.
void gna_custom_mgr_error(const char *line1, const char *line2, const char *line3) {
    prim_sim_end("Error in gna_custom_mgr:", line1 != NULL ? line1 : "", line2 != NULL ? line2 : "",
                 line3 != NULL ? line3 : "");
}

void gna_custom_mgr_warn(const char *line1, const char *line2, const char *line3) {
    // The argument list ends at a NULL pointer, so an unused line passed as NULL ends the message
    // early. The cast makes the final terminator a true pointer in the variable argument list.
    prim_prg_odb_print_major("Warning from gna_custom_mgr:", line1, line2, line3, (const char *)NULL);
}
