/*
 * gna_custom_mgr.cpp: the custom application manager process
 * (gna_custom_mgr.h).
 *
 * One manager runs one custom application of a profile on a node, from its
 * start to application_end_time: a local start (the profile manager's
 * private copy of the instance, which the manager owns) runs the duration,
 * a remote start (a client/server manager's on behalf of another node's
 * manager, remote flag 1) ends at the given absolute time and keeps its
 * instance the client/server manager's. It starts the tasks its node
 * sources, by "Task Ordering", and answers its clients, CPU jobs, servers,
 * other managers and UBO application managers in state wait.
 *
 * Self-interrupt codes: 0 to 999 start that task; 1000 x (task + 1) +
 * (phase + 1) continues a phase, which holds up to 999 phases a task; -9 is
 * the end. The set-up refuses descriptions outside these codes.
 *
 * At its end (close_mgr) the manager terminates its pending CPU jobs first
 * (their data are its phase records), then frees what it owns; its clients
 * and UBO application managers end by themselves. A manager alive when the
 * run ends frees the same in its release hook, the jobs aside (the
 * resource package's reset frees them).
 */
#include "gna_custom_mgr.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "gna_notif_log_support.h"
#include "gna_ubo_support.h"
#include "nmu_pr.h"

namespace {

using Sv = GnaT_Custom_Mgr_Sv;

/* What wait's exit chose for the interrupt. */
struct GnaT_Custom_Mgr_Tv {
    // Zero is St_Init, which no condition of wait_tr matches, so an unset choice would fall
    // through to the default transition back to wait.
    int next = 0;
};
using Tv = GnaT_Custom_Mgr_Tv;

// State numbers, used both as transition targets and as the values wait_target stores in next. The
// states table lists its rows in this same order.
enum {
    St_Init,
    St_Init2,
    St_Wait,
    St_New_Task,
    St_Phase_Continue,
    St_Rtrv_Complete,
    St_Close_Session,
    St_Remote_From_Mgr,
    St_Close_Mgr,
    St_Remote_From_Server,
    St_Remote_From_Ubo
};

/* Self-interrupt codes. */
constexpr int Code_End = -9;
// Phase codes lie above this base. Task 2, phase 4 gives 1000 x 3 + 5 = 3005. Adding 1 to the task
// keeps phase codes clear of the task codes 0 to 999.
constexpr int Code_Phase_Base = 1000;
constexpr int Max_Tasks = 1000;  /* task codes 0 to 999 */
// Phase 998 of task 0 gives 1999. One phase more would give 2000, which decodes as task 1 with
// phase -1.
constexpr int Max_Phases = 999;  /* phase codes decode for phases 0 to 998 */

// True only when debugging is on and the label is traced. The result is cached in trace_active by
// init, init2 and each exit from wait, so a trace switched on during the run takes effect at the
// manager's next interrupt.
int gna_custom_mgr_trace_label(void) { return prim_sim_debug() && prim_prg_odb_ltrace_active("gna_custom"); }

// The index is not checked here. Callers keep it within 0 to task_count - 1, and a task_count of 0
// also covers a description without a task array.
const GnaT_Custom_Task_Desc *task_desc(const Sv *sv, int task) {
    return static_cast<const GnaT_Custom_Task_Desc *>(sv->custom_params_ptr->tasks[task]);
}

/* A description without its task array has no task to run. */
int task_count(const Sv *sv) {
    const GnaT_Custom_Desc *custom = sv->custom_params_ptr;
    return custom != NULL && custom->tasks != NULL ? custom->task_count : 0;
}

/* The phase record of task and phase, or NULL when either is out of range
 * or the task's phases are not parsed. */
GnaT_Custom_Phase_Info *phase_of(const Sv *sv, int task, int phase) {
    // The checks run from the outside in, so nothing is dereferenced before it is known to exist.
    // Handlers pass -1 when an ICI could not be read, and that ends here as NULL. Tasks whose
    // phases were not parsed, such as those run from a UBO file, give NULL too.
    if (task < 0 || task >= task_count(sv) || sv->task_info_array_ptr == NULL) return NULL;
    const GnaT_Custom_Task_Info *info = sv->task_info_array_ptr[task];
    if (info == NULL || info->phases == NULL || phase < 0 || phase >= info->phase_count) return NULL;
    return info->phases[phase];
}

// Only reports. The handler goes on with the values it has, and phase_of turns an unread task
// index into no phase at all.
void ici_read_failure(void) { printf("Could not get information from ICI\n"); }

Stathandle stat_reg(const char *name, int index, int kind, const char *annotation) {
    const Stathandle h = prim_stat_reg(name, index, kind);
    prim_stat_annotate(h, annotation);
    return h;
}

/* ---- init ---- */

void init_enter(Sv *sv, Tv *) {
    // init reads the argument memory, fixes the end time, registers the process and wakes itself
    // for init2. Tasks are not touched until init2's exit.
    sv->trace_active = gna_custom_mgr_trace_label();
    // Set before anything can fail, because gna_custom_mgr_free hands the manager to the table's
    // release whether or not a table was made.
    sv->ubo_resp_time_stat_hash_table_ptr = NULL;
    auto *app = static_cast<GnaT_App_Instance *>(prim_pro_argmem_access());
    if (app == NULL || app->application_row == NULL || app->application_row->application == NULL)
        gna_custom_mgr_error("Unable to get the application information from the argument memory", NULL, NULL);
    // Both fields name the same instance, so gna_custom_mgr_free frees it through custom_info_ptr
    // alone and merely clears the other.
    sv->arg_mem_ptr = app;
    sv->custom_info_ptr = app;
    /* A remote instance is the client/server manager's, which may free it
     * first when the run ends. */
    sv->instance_owned = app->remote_flag == 0 ? 1 : 0;
    const GnaT_App_Desc *desc = app->application_row->application;
    sv->custom_params_ptr = static_cast<GnaT_Custom_Desc *>(desc->per_type_description);
    sv->ubo_task_lptr = app->task_replay_records;
    const double now = prim_sim_time();
    // run_duration has two meanings. A local start at time 100 with 600 ends at 700; a remote
    // start must already carry 700, which is used unchanged.
    sv->application_end_time = app->remote_flag != 0 ? app->run_duration : now + app->run_duration;
    prim_intrpt_schedule_self(sv->application_end_time, Code_End);

    sv->my_prohandle = prim_pro_self();
    snprintf(sv->pid_string, sizeof sv->pid_string, "gna_custom_mgr (%d)", prim_pro_id(sv->my_prohandle));
    sv->appl_name_ptr = desc->name;
    sv->own_module_objid = prim_id_self();
    sv->own_node_objid = prim_topo_parent(sv->own_module_objid);
    sv->own_process_record_handle =
        nmu_pr_process_register(sv->own_node_objid, sv->own_module_objid, sv->my_prohandle, "gna_custom_mgr");
    // Only the first source name is used. An empty list leaves source NULL, and the process record
    // then gets no "Source Name" attribute.
    const char *source =
        prim_prg_list_size(app->source_names) > 0 ? static_cast<const char *>(prim_prg_list_access(app->source_names, 0))
                                                  : NULL;
    if (source != NULL)
        nmu_pr_attr_set(sv->own_process_record_handle, "Source Name", NmuPrC_String, source, (const char *)NULL);

    // The empty text stands when there is no global information, so the traces and the
    // registration below have a terminated string to print.
    sv->tpal_name[0] = '\0';
    if (app->global_information != NULL)
        prim_ima_obj_attr_text_get(app->global_information->transport_module, "Address", sv->tpal_name,
                                   sizeof sv->tpal_name);
    sv->custom_mgr_index = app->repetition_count;
    sv->custom_mgr_profile_index = app->profile_instance_index;
    // close_mgr removes this entry again by module, profile name, application name and index, so
    // those values must not change while the manager lives.
    gna_custom_mgr_info_add(sv->own_module_objid, sv->my_prohandle, source, app->profile_name, sv->appl_name_ptr,
                            sv->tpal_name, sv->custom_mgr_index);

    // This code 0 does not start task 0. It only wakes the process out of init; codes are
    // interpreted by wait alone.
    prim_intrpt_schedule_self(now, 0);
    // Marks that no task has started. new_task_enter tests for this value to recognise the first
    // task, which sets the application's start time.
    sv->application_start_time = GnaC_Custom_Mgr_Not_Started;
    sv->phases_already_parsed = 0;
}

// A second interrupt at the same simulated time, so init2's exit does the set-up in a later event
// than init without time having moved on. Its code is not interpreted either.
void init2_enter(Sv *, Tv *) { prim_intrpt_schedule_self(prim_sim_time(), 0); }

/* Ends the run for a description whose tasks or phases the self-interrupt
 * codes cannot hold. */
void limits_check(const Sv *sv) {
    // Runs before the task records are allocated and any statistic is registered, so a refused
    // description leaves no half-built set-up behind.
    char line[PRIMC_TEXT_SIZE];
    const int count = task_count(sv);
    if (count > Max_Tasks) {
        snprintf(line, sizeof line, "Application '%s' has %d tasks; at most %d are supported.", sv->appl_name_ptr,
                 count, Max_Tasks);
        gna_custom_mgr_error(line, NULL, NULL);
    }
    for (int i = 0; i < count; i++) {
        const GnaT_Custom_Task_Desc *td = task_desc(sv, i);
        // Tasks run from a UBO file are exempt: new_task_enter hands them to the UBO processing
        // and gives them no phase schedule.
        if (td->ubo_file_name == NULL && td->phase_count > Max_Phases) {
            snprintf(line, sizeof line, "Task '%s' of application '%s' has %d phases; at most %d are supported.",
                     td->task_name, sv->appl_name_ptr, td->phase_count, Max_Phases);
            gna_custom_mgr_error(line, NULL, NULL);
        }
    }
    /* The distinct names of the tasks of phases, counted before anything
     * is registered. */
    PrgT_String_Hash_Table *names = prg_string_hash_table_create(8, 256);
    int distinct = 0;
    for (int i = 0; i < count; i++) {
        const GnaT_Custom_Task_Desc *td = task_desc(sv, i);
        if (td->ubo_file_name != NULL || prg_string_hash_table_item_get(names, td->task_name) != NULL) continue;
        prg_string_hash_table_item_insert(names, td->task_name, const_cast<GnaT_Custom_Task_Desc *>(td));
        distinct++;
    }
    prg_string_hash_table_destroy(names, NULL);
    // The statistic handle arrays are indexed by dimension, and init2 gives one dimension to each
    // distinct name. Tasks named A, B, A therefore need two dimensions, not three.
    if (distinct > GnaC_Custom_Mgr_Dimension_Count) {
        snprintf(line, sizeof line, "Application '%s' has more than %d distinct task names.", sv->appl_name_ptr,
                 GnaC_Custom_Mgr_Dimension_Count);
        gna_custom_mgr_error(line, NULL, NULL);
    }
}

/* Registers the statistics of a new task name with dimension d. */
void task_stats_register(Sv *sv, int d, const char *name) {
    // Dimensions follow on from the application's base index: base 20 and dimension 2 register at
    // index 22.
    const int index = sv->custom_info_ptr->statistic_index + d;
    sv->req_gen_time_stathandle[d] =
        stat_reg("Client Custom Application.Request Generation Time (seconds)", index, PRIMC_STAT_LOCAL, name);
    sv->req_size_stathandle[d] = stat_reg("Client Custom Application.Request Size (bytes)", index, PRIMC_STAT_LOCAL, name);
    sv->resp_size_stathandle[d] =
        stat_reg("Client Custom Application.Response Size (bytes)", index, PRIMC_STAT_LOCAL, name);
    // A remote manager stops here with only the request and response statistics. Task response
    // times and task totals are registered by the local manager alone, so their handles are not
    // set in a remote one.
    if (sv->custom_info_ptr->remote_flag != 0) return;
    sv->response_time_stathandle[d] =
        stat_reg("Client Custom Application.Task Response Time (seconds)", index, PRIMC_STAT_LOCAL, name);
    sv->global_response_time_stathandle[d] =
        stat_reg("Custom Application.Task Response Time (seconds)", index, PRIMC_STAT_GLOBAL, name);
    sv->total_req_gen_time_stathandle[d] =
        stat_reg("Client Custom Application.Total Request Generation Time (seconds)", index, PRIMC_STAT_LOCAL, name);
    sv->total_req_size_stathandle[d] =
        stat_reg("Client Custom Application.Total Request Size (bytes)", index, PRIMC_STAT_LOCAL, name);
    sv->total_resp_size_stathandle[d] =
        stat_reg("Client Custom Application.Total Response Size (bytes)", index, PRIMC_STAT_LOCAL, name);
}

// Matches the callback type of the hash table, whose values in init2 are heap copies of the
// dimension numbers.
void dimension_free(void *d) { prim_prg_mem_free(d); }

/* 1 when another task of the description has the name of task. */
bool name_repeated(const Sv *sv, int task) {
    // Looks both before and after the task, so for names A, B, A it holds for tasks 0 and 2 alike.
    // Each call scans the whole description.
    for (int i = 0; i < task_count(sv); i++)
        if (i != task && strcmp(task_desc(sv, i)->task_name, task_desc(sv, task)->task_name) == 0) return true;
    return false;
}

// Schedules the first start codes by task ordering. The interrupts fall at the current time but
// are handled only once the process has reached wait.
void tasks_start(Sv *sv) {
    const GnaT_Custom_Desc *custom = sv->custom_params_ptr;
    const double now = prim_sim_time();
    const int count = task_count(sv);
    switch (custom->task_ordering) {
        case 0: {
            // Random ordering keeps every task in unstarted_task_list with its share of the total
            // weight: weights 1 and 3 become 0.25 and 0.75. A sum of 0 gives shares of 0 instead
            // of a division by zero. The list must be complete before the draw below uses it.
            double sum = 0.0;
            for (int i = 0; i < count; i++) sum += custom->task_weights[i];
            for (int i = 0; i < count; i++) {
                GnaT_Custom_Task_Weight *w = gna_custom_task_weight_create();
                w->task_index = i;
                w->weight = custom->task_weights[i];
                w->normalised_weight = sum > 0.0 ? w->weight / sum : 0.0;
                prim_prg_list_insert(sv->unstarted_task_list, w, PRGC_LISTPOS_HEAD);
            }
            prim_intrpt_schedule_self(now, gna_custom_mgr_random_task_choose(sv));
            break;
        }
        // Serial ordering starts task 0 only; the tasks after it are not scheduled here.
        case 1:
            prim_intrpt_schedule_self(now, 0);
            break;
        // Concurrent ordering gives each task with a unique name its own interrupt at the same
        // time. A task that shares its name is skipped with a warning.
        case 2:
            for (int i = 0; i < count; i++) {
                if (!name_repeated(sv, i)) {
                    prim_intrpt_schedule_self(now, i);
                    continue;
                }
                const char *name = task_desc(sv, i)->task_name;
                char l1[PRIMC_TEXT_SIZE], l2[PRIMC_TEXT_SIZE];
                snprintf(l1, sizeof l1, "Task '%s' is specified more then once while in Concurrent mode", name);
                snprintf(l2, sizeof l2, "Task '%s' will not be started again", name);
                gna_custom_mgr_warn(l1, l2, "This model release does not support concurrent identical tasks");
            }
            break;
        // An ordering outside 0 to 2 has no way to choose a task, so it is treated as an error.
        default:
            gna_custom_mgr_error("Unknown operation mode for scheduling next session.", NULL, NULL);
    }
}

// The main set-up: it creates the manager's lists and tables, checks the limits, builds one record
// per task and starts the tasks if this node sources them.
void init2_exit(Sv *sv, Tv *) {
    sv->trace_active = gna_custom_mgr_trace_label();
    sv->server_list = prim_prg_list_create();
    sv->i_am_source = 0;
    sv->session_record_handle = nmu_dt_table_create("Custom session records", 100);
    sv->symbolic_resolutions_lptr = prim_prg_list_create();
    sv->unstarted_task_list = prim_prg_list_create();
    // Stays negative unless a server is found while the tasks are set up; the test at the end of
    // this function depends on that starting value.
    sv->max_server_index = -1;
    sv->cpu_resource_hndl = Nmu_Resource_Handle_Get(sv->own_node_objid, 0, "CPU");
    limits_check(sv);
    const int count = task_count(sv);
    // At least one element is allocated, so a description without tasks still gets a real array
    // rather than a request for zero bytes.
    sv->task_info_array_ptr = static_cast<GnaT_Custom_Task_Info **>(
        prim_prg_mem_alloc(sizeof(GnaT_Custom_Task_Info *) * (size_t)(count > 0 ? count : 1)));
    PrgT_String_Hash_Table *names = NULL;
    int dimensions = 0;
    for (int i = 0; i < count; i++) {
        const GnaT_Custom_Task_Desc *td = task_desc(sv, i);
        GnaT_Custom_Task_Info *info = gna_custom_task_info_create();
        sv->task_info_array_ptr[i] = info;
        // Both counts start from the description, even where the phases are not parsed yet.
        // phase_of therefore checks the phases pointer before trusting the count.
        info->phase_count = info->phases_remaining = td->phase_count;
        // A UBO task gets neither a statistic dimension nor phases here. It makes this node a
        // source only when the check of its file returns 1.
        if (td->ubo_file_name != NULL) {
            if (gna_clsvr_mgr_ubo_traf_spec_verify(sv, td->ubo_file_name) == 1) sv->i_am_source = 1;
            continue;
        }
        char name[PRIMC_TEXT_SIZE];
        // Profile and application are the same for all tasks of one manager, so two full names are
        // equal when the task names are. That is why limits_check can count task names alone.
        snprintf(name, sizeof name, "%s / %s / %s", sv->custom_info_ptr->profile_name, sv->appl_name_ptr,
                 td->task_name);
        if (names == NULL) names = prg_string_hash_table_create(8, 256);
        // A repeated name reuses the first one's dimension and registers nothing new, so tasks
        // with the same name write to the same statistics. For A, B, A the dimensions are 0, 1, 0.
        const auto *seen = static_cast<const int *>(prg_string_hash_table_item_get(names, name));
        if (seen != NULL) {
            info->statistic_dimension = *seen;
        } else {
            const int d = dimensions++;
            // The table needs a value that outlives this pass of the loop, so it gets a heap copy
            // of d, which dimension_free releases below.
            prg_string_hash_table_item_insert(names, name, prim_prg_mem_copy_create(&d, sizeof d));
            info->statistic_dimension = d;
            task_stats_register(sv, d, name);
        }
        // Only a local manager parses destinations at set-up. In a remote one the phases stay
        // unset at this point, and phase_of returns NULL for them.
        if (sv->custom_info_ptr->remote_flag == 0) {
            info->phases = gna_custom_mgr_destination_parse(sv, i);
            sv->phases_already_parsed = 1;
        }
    }
    if (names != NULL) prg_string_hash_table_destroy(names, dimension_free);
    // With neither a server nor a source role the manager has nothing to start; it logs this only
    // for workstation type 0, and stays alive in wait until its end time.
    if (sv->max_server_index < 0 && sv->i_am_source == 0) {
        if (sv->custom_info_ptr->workstation_type == 0) gna_custom_destination_not_found_log_write(sv->appl_name_ptr);
    } else if (sv->i_am_source == 1) {
        tasks_start(sv);
    }
}

/* ---- wait ---- */

int wait_target(void) {
    // Maps the interrupt to a state. As self-interrupts, 7 starts task 7, 3005 continues a phase
    // and -9 closes the manager. Exactly 1000 is no valid phase code, since the phase part is at
    // least 1, and it is ignored.
    const int code = prim_intrpt_code();
    if (prim_intrpt_type() == PRIMC_INTRPT_SELF) {
        if (code >= 0 && code < Code_Phase_Base) return St_New_Task;
        if (code > Code_Phase_Base) return St_Phase_Continue;
        if (code == Code_End) return St_Close_Mgr;
        return St_Wait;
    }
    if (prim_intrpt_type() != PRIMC_INTRPT_PROCESS) return St_Wait;
    switch (code) {
        // Client replies and finished CPU jobs share one state, which tells them apart by the
        // format of their ICI.
        case GnaC_Cci_Responses_Done_Code:
        case NmuC_Resource_Job_Done_Code:
            return St_Rtrv_Complete;
        case GnaC_Cci_Connection_Closed_Code:
            return St_Close_Session;
        case GnaC_Cmi_Phase_Command_Code:
            return St_Remote_From_Mgr;
        case GnaC_Cci_Request_Served_Code:
            return St_Remote_From_Server;
        case GnaC_Ubo_Task_Done_Code:
            return St_Remote_From_Ubo;
        default:
            return St_Wait;
    }
}

// Runs on every interrupt and makes the choice the transition conditions then read. Process
// interrupts must bring an ICI; without one the choice is changed back to wait, so the handling
// states can rely on having an ICI.
void wait_exit(Sv *sv, Tv *tv) {
    sv->trace_active = gna_custom_mgr_trace_label();
    tv->next = wait_target();
    if (prim_intrpt_type() != PRIMC_INTRPT_PROCESS) return;
    sv->cli_ici_ptr = prim_intrpt_ici();
    if (sv->cli_ici_ptr == NULL) {
        gna_custom_mgr_warn("No ICI accompanying received interrupt.", NULL, NULL);
        tv->next = St_Wait;
    } else if (tv->next == St_Wait) {
        /* An interrupt that changes nothing (-5, say) leaves no ICI behind. */
        prim_ici_destroy(sv->cli_ici_ptr);
        sv->cli_ici_ptr = NULL;
    }
}

// These conditions compare one stored value with different states, so at most one holds and their
// order in wait_tr does not matter.
bool to_new_task(const Sv *, const Tv *tv) { return tv->next == St_New_Task; }
bool to_phase_continue(const Sv *, const Tv *tv) { return tv->next == St_Phase_Continue; }
bool to_rtrv_complete(const Sv *, const Tv *tv) { return tv->next == St_Rtrv_Complete; }
bool to_close_session(const Sv *, const Tv *tv) { return tv->next == St_Close_Session; }
bool to_remote_from_mgr(const Sv *, const Tv *tv) { return tv->next == St_Remote_From_Mgr; }
bool to_close_mgr(const Sv *, const Tv *tv) { return tv->next == St_Close_Mgr; }
bool to_remote_from_server(const Sv *, const Tv *tv) { return tv->next == St_Remote_From_Server; }
bool to_remote_from_ubo(const Sv *, const Tv *tv) { return tv->next == St_Remote_From_Ubo; }

/* Takes cli_ici_ptr: the ICI being handled is destroyed by its state. */
Ici *ici_take(Sv *sv) {
    // The caller becomes the owner and must destroy the ICI or pass it on. Clearing the field
    // keeps a destroyed ICI from being reached through the manager.
    Ici *ici = sv->cli_ici_ptr;
    sv->cli_ici_ptr = NULL;
    return ici;
}

/* ---- the states of wait's interrupts ---- */

void new_task_enter(Sv *sv, Tv *) {
    // A forced state runs within the interrupt that woke wait, so the code is still the one
    // wait_target saw and lies in 0 to 999.
    const int k = prim_intrpt_code();
    // The code range is wider than the description: code 5 with three tasks starts nothing.
    if (k >= task_count(sv)) return;
    const GnaT_Custom_Task_Desc *td = task_desc(sv, k);
    if (td->ubo_file_name != NULL) {
        gna_custom_mgr_ubo_traffic_info_process(sv, td->ubo_file_name, k);
    } else {
        // The start time is stored before the phase is scheduled, so it is already in place for
        // whatever that call sets going.
        sv->task_info_array_ptr[k]->start_time = prim_sim_time();
        gna_custom_mgr_phase_schedule(sv, k, GnaC_Custom_Original_Node, 0);
    }
    // Everything below runs once, for the first task started. The application's response time is
    // measured from this moment and not from the manager's creation.
    if (sv->application_start_time != GnaC_Custom_Mgr_Not_Started) return;
    sv->application_start_time = prim_sim_time();
    char name[PRIMC_TEXT_SIZE];
    snprintf(name, sizeof name, "%s / %s", sv->custom_info_ptr->profile_name, sv->appl_name_ptr);
    // The application statistics are registered at the index of the first task started, not at
    // statistic_index.
    sv->app_resp_time_lstathandle =
        stat_reg("Client Custom Application.Application Response Time (sec)", k, PRIMC_STAT_LOCAL, name);
    sv->app_resp_time_gstathandle =
        stat_reg("Custom Application.Application Response Time (sec)", k, PRIMC_STAT_GLOBAL, name);
    // remote_from_ubo_enter counts up from here and compares the count with the number of tasks.
    sv->number_of_tasks_completed = 0;
}

void phase_continue_enter(Sv *sv, Tv *) {
    // Undoes the phase code. 3005 gives q = 3.005, so the task is 3 - 1 = 2, and the fraction
    // times 1000 is about 5, so the phase is 5 - 1 = 4.
    const double q = prim_intrpt_code() / (double)Code_Phase_Base;
    const int task = (int)floor(q) - 1;
    const double f = Code_Phase_Base * (q - floor(q));
    // The fraction is seldom exact in binary. If f is just under 5, its ceiling 5 is close and is
    // taken; if it is just over 5, the ceiling 6 is far off and the floor 5 is taken. Both give
    // phase 4, where a plain floor could give 3.
    const int phase = ceil(f) - f > 0.01 ? (int)floor(f) - 1 : (int)ceil(f) - 1;
    if (GnaT_Custom_Phase_Info *p = phase_of(sv, task, phase)) gna_custom_mgr_phase_process(sv, p, 1);
}

void rtrv_complete_enter(Sv *sv, Tv *) {
    // Handles one finished transaction, either a client's reply or a CPU job, and decides whether
    // the phase goes on, waits or ends.
    Ici *ici = ici_take(sv);
    char format[PRIMC_TEXT_SIZE] = "";
    prim_ici_format(ici, format);
    const bool job = strcmp(format, NmuC_Resource_Job_Data_Ici_Format) == 0;
    int server = -1, key = -1, phase_index = -1, mode = 0, task = -1;
    double size = 0.0;
    GnaT_Custom_Phase_Info *phase = NULL;
    if (job) {
        void *data = NULL, *id = NULL;
        // The job carries the phase record itself as its data, so no lookup by index is needed.
        // The record must stay allocated while the job is pending. The job id is freed here.
        prim_ici_attr_get(ici, NmuC_Resource_Job_Data, &data);
        prim_ici_attr_get(ici, NmuC_Resource_Job_Id, &id);
        prim_prg_mem_free(id);
        phase = static_cast<GnaT_Custom_Phase_Info *>(data);
        mode = 1;
        if (phase != NULL) server = phase->server_index;
    } else {
        // The reads stop at the first failure and the task index comes last. An earlier failure
        // thus leaves task at -1, phase_of finds no phase, and the reply is dropped without being
        // counted.
        if (!prim_ici_attr_get(ici, GnaC_Cci_Server_Index, &server) ||
            !prim_ici_attr_get(ici, GnaC_Cci_Session_Key, &key) ||
            !prim_ici_attr_get(ici, GnaC_Cci_Phase_Index, &phase_index) ||
            !prim_ici_attr_get(ici, GnaC_Cci_Processing_Mode, &mode) ||
            !prim_ici_attr_get(ici, GnaC_Cci_Transfer_Size, &size) ||
            !prim_ici_attr_get(ici, GnaC_Cci_Task_Index, &task))
            ici_read_failure();
        phase = phase_of(sv, task, phase_index);
    }
    prim_ici_destroy(ici);
    if (phase == NULL) return;
    const GnaT_Custom_Phase_Desc *desc = phase->description;
    // Counts down only for phases with an end marker mode, and never below zero. With 2 left, the
    // first reply leaves 1 and the phase goes on; the second leaves 0 and the phase ends.
    if (desc->end_marker_mode != 0 && phase->transactions_left > 0) phase->transactions_left -= 1;
    /* A CPU job transferred nothing: no response size. */
    if (!job) {
        GnaT_Custom_Task_Info *info = sv->task_info_array_ptr[phase->task_index];
        // Sizes arrive in bits and the statistic is in bytes: 8000 becomes 1000. The task's total
        // grows before the phase can end below, so it already includes this reply.
        prim_stat_write(sv->resp_size_stathandle[phase->statistic_dimension], size / 8.0);
        info->total_response_size += size / 8.0;
    }
    if (phase->transactions_left > 0) {
        gna_custom_mgr_trace(sv, "%s got a transaction reply back, needs %d more transactions", sv->tpal_name,
                             phase->transactions_left);
        // Serial transactions need a push: the phase code sent to self brings phase_continue_enter
        // back to this phase. With any other relation the manager just waits for the remaining
        // replies.
        if (desc->transaction_relation == GnaC_Custom_Transaction_Serial)
            prim_intrpt_schedule_self(prim_sim_time(),
                                      Code_Phase_Base * (phase->task_index + 1) + (phase->phase_index + 1));
    } else {
        // The server and mode passed on come from the ICI for a reply, and from the phase with
        // mode 1 for a CPU job.
        gna_custom_mgr_end_of_phase_process(sv, phase, NULL, server, mode);
    }
}

void close_session_enter(Sv *sv, Tv *) {
    Ici *ici = ici_take(sv);
    int server = -1, key = -1, phase_index = -1, task = -1;
    // The task index is again read last, so an earlier failure leads to no phase and the counts
    // stay untouched.
    if (!prim_ici_attr_get(ici, GnaC_Cci_Server_Index, &server) || !prim_ici_attr_get(ici, GnaC_Cci_Session_Key, &key) ||
        !prim_ici_attr_get(ici, GnaC_Cci_Phase_Index, &phase_index) ||
        !prim_ici_attr_get(ici, GnaC_Cci_Task_Index, &task))
        ici_read_failure();
    prim_ici_destroy(ici);
    GnaT_Custom_Phase_Info *phase = phase_of(sv, task, phase_index);
    if (phase == NULL) return;
    gna_custom_mgr_trace(sv, "%s closed tcp connection for phase %d", sv->tpal_name, phase_index);
    phase->open_connections -= 1;
    if (server >= 0 && server < prim_prg_list_size(sv->server_list)) {
        // The closed session's key is taken off its server's list and freed. The scan stops there,
        // because the removal shifts the later entries.
        PrgT_List *keys = sv->server_info_array_ptr[server]->client_list;
        for (int i = 0; i < prim_prg_list_size(keys); i++) {
            if (*static_cast<NmuT_Dt_Key *>(prim_prg_list_access(keys, i)) != (NmuT_Dt_Key)key) continue;
            prim_prg_mem_free(prim_prg_list_remove(keys, i));
            break;
        }
    }
    // Without connection reuse a closed connection makes room for one waiting request. Only the
    // head of the queue is taken, so requests leave in queue order, one for each close.
    if (phase->description->connection_reuse == 0 && prim_prg_list_size(phase->request_queue) > 0) {
        prim_prg_mem_free(prim_prg_list_remove(phase->request_queue, PRGC_LISTPOS_HEAD));
        gna_custom_mgr_session_spawn(sv, NULL, phase, 0, GnaC_Custom_Request_Close_With, 1, 0);
        gna_custom_mgr_trace(sv, "%s sending a queued session ", sv->tpal_name);
    }
}

// The command handler receives the ICI itself and takes over responsibility for it.
void remote_from_mgr_enter(Sv *sv, Tv *) { gna_custom_mgr_remote_command_process(sv, ici_take(sv)); }

void remote_from_server_enter(Sv *sv, Tv *) {
    Ici *ici = ici_take(sv);
    int phase_index = -1, task = -1;
    if (!prim_ici_attr_get(ici, GnaC_Cci_Phase_Index, &phase_index) || !prim_ici_attr_get(ici, GnaC_Cci_Task_Index, &task))
        ici_read_failure();
    prim_ici_destroy(ici);
    // A served request ends the phase directly, without the transaction count that
    // rtrv_complete_enter keeps.
    if (GnaT_Custom_Phase_Info *phase = phase_of(sv, task, phase_index))
        gna_custom_mgr_end_of_phase_process(sv, phase, NULL, phase->server_index, 1);
}

void remote_from_ubo_enter(Sv *sv, Tv *) {
    Ici *ici = ici_take(sv);
    int task = -1;
    const bool read = prim_ici_attr_get(ici, GnaC_Ubi_Task_Index, &task);
    // Destroyed before the result is tested, so both the failure path and the normal path release
    // it.
    prim_ici_destroy(ici);
    if (!read) {
        gna_custom_mgr_warn("Could not get information from ICI", NULL, NULL);
        return;
    }
    if (task < 0 || task >= task_count(sv)) return;
    if (sv->trace_active) {
        char line[64];
        snprintf(line, sizeof line, "  Task Index: %d", task);
        prim_prg_odb_print_minor(sv->pid_string, "Received end of task indication from UBO manager.", line,
                                 (const char *)NULL);
    }
    sv->number_of_tasks_completed += 1;
    // Equality writes the application response time once, when the last task is reported. Random
    // ordering, 0, is left out here.
    if (sv->number_of_tasks_completed == task_count(sv) && sv->custom_params_ptr->task_ordering != 0) {
        const double elapsed = prim_sim_time() - sv->application_start_time;
        prim_stat_write(sv->app_resp_time_lstathandle, elapsed);
        prim_stat_write(sv->app_resp_time_gstathandle, elapsed);
    }
    // Called for each reported task, after the statistics, so the elapsed time is taken before a
    // further task is scheduled.
    gna_prof_next_task_schedule(sv, task);
}

/* ---- the end ---- */

template <class T>
void list_free(PrgT_List **list, void (*free_one)(T *)) {
    // Frees the elements first, then the list that holds them. Taking the list's address lets it
    // clear the caller's pointer, so a second call does not reach freed elements.
    for (int i = 0; i < prim_prg_list_size(*list); i++) free_one(static_cast<T *>(prim_prg_list_access(*list, i)));
    if (*list != NULL) prim_prg_list_destroy(*list);
    *list = NULL;
}

/* Frees what the manager owns (close_mgr, and the release hook of a
 * manager alive when the run ends). */
void gna_custom_mgr_free(Sv *sv) {
    // Each pointer is cleared once freed, so the release hook can follow close_mgr, or run on a
    // manager that never finished its set-up, without freeing anything twice.
    if (sv->session_record_handle != NULL) nmu_dt_table_destroy(sv->session_record_handle);
    sv->session_record_handle = NULL;
    /* One server record per server name; the names are interned texts. */
    const int servers = prim_prg_list_size(sv->server_list);
    // server_list gives the number of server records, so it must outlive this loop and is
    // destroyed only afterwards.
    for (int i = 0; i < servers && sv->server_info_array_ptr != NULL; i++)
        gna_custom_server_info_free(sv->server_info_array_ptr[i]);
    prim_prg_mem_free(sv->server_info_array_ptr);
    sv->server_info_array_ptr = NULL;
    if (sv->server_list != NULL) prim_prg_list_destroy(sv->server_list);
    sv->server_list = NULL;
    list_free(&sv->unstarted_task_list, gna_custom_task_weight_free);
    list_free(&sv->symbolic_resolutions_lptr, gna_custom_symbolic_resolution_free);
    // The count comes from the description, which is reached through custom_params_ptr and not
    // through the instance freed below.
    for (int i = 0; i < task_count(sv) && sv->task_info_array_ptr != NULL; i++)
        gna_custom_task_info_free(sv->task_info_array_ptr[i]);
    prim_prg_mem_free(sv->task_info_array_ptr);
    sv->task_info_array_ptr = NULL;
    gna_custom_mgr_ubo_resp_time_table_free(sv);
    // Only a local manager frees the instance. A remote one drops its pointer and leaves the
    // record to its owner.
    if (sv->instance_owned) prim_prg_mem_free(sv->custom_info_ptr);
    sv->instance_owned = 0;
    sv->custom_info_ptr = NULL;
    sv->arg_mem_ptr = NULL;
}

// The order matters throughout: the entry is removed while the instance still supplies the profile
// name, jobs are terminated while their phases exist, and the process destroys itself last.
void close_mgr_enter(Sv *sv, Tv *) {
    gna_custom_mgr_trace(sv, "Custom Manager Closing");
    gna_custom_mgr_info_remove(sv->own_module_objid, sv->custom_info_ptr->profile_name, sv->appl_name_ptr,
                               sv->custom_mgr_index);
    /* No completion may reach a manager that has gone, nor a freed phase. */
    if (sv->cpu_resource_hndl != NULL) {
        PrgT_List *jobs = Nmu_Resource_Self_Job_List_Get(sv->cpu_resource_hndl, &sv->my_prohandle);
        // Terminating takes only the id from the list. The list itself belongs to this function
        // and is destroyed after the loop.
        for (int i = 0; i < prim_prg_list_size(jobs); i++)
            Nmu_Resource_Job_Terminate(static_cast<NmuT_Resource_Job_Id *>(prim_prg_list_access(jobs, i)), NULL);
        prim_prg_list_destroy(jobs);
    }
    gna_custom_mgr_free(sv);
    // Task and phase codes may still be queued for this process. They are cleared so that none is
    // delivered after its records are gone.
    prim_intrpt_clear_self();
    prim_pro_destroy(prim_pro_self());
}

// Prints the same process id twice, in decimal and in hexadecimal.
void gna_custom_mgr_diag(Sv *sv) {
    printf("my_id=%d\n", prim_pro_id(sv->my_prohandle));
    printf("My prohandle <%x>\n", (unsigned)prim_pro_id(sv->my_prohandle));
}

using Tr = SimT_Fsm_Transition<Sv, Tv>;
// A transition without a condition is taken unconditionally; every state but wait has just one of
// these.
constexpr Tr to_init2_tr[] = {{nullptr, nullptr, St_Init2}};
constexpr Tr to_wait_tr[] = {{nullptr, nullptr, St_Wait}};
// The last row has no condition and must stay last, as it catches every interrupt for which
// wait_target chose St_Wait.
constexpr Tr wait_tr[] = {
    {to_new_task, nullptr, St_New_Task},
    {to_phase_continue, nullptr, St_Phase_Continue},
    {to_rtrv_complete, nullptr, St_Rtrv_Complete},
    {to_close_session, nullptr, St_Close_Session},
    {to_remote_from_mgr, nullptr, St_Remote_From_Mgr},
    {to_close_mgr, nullptr, St_Close_Mgr},
    {to_remote_from_server, nullptr, St_Remote_From_Server},
    {to_remote_from_ubo, nullptr, St_Remote_From_Ubo},
    {nullptr, nullptr, St_Wait},
};
// Unforced states stop for an interrupt between entry and exit. Forced ones run through and return
// to wait within the same interrupt, so each handler finishes before the next interrupt is looked
// at.
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {St_Init, "init", SimC_Fsm_Unforced, init_enter, nullptr, to_init2_tr},
    {St_Init2, "init2", SimC_Fsm_Unforced, init2_enter, init2_exit, to_wait_tr},
    {St_Wait, "wait", SimC_Fsm_Unforced, nullptr, wait_exit, wait_tr},
    {St_New_Task, "new task", SimC_Fsm_Forced, new_task_enter, nullptr, to_wait_tr},
    {St_Phase_Continue, "phase continue", SimC_Fsm_Forced, phase_continue_enter, nullptr, to_wait_tr},
    {St_Rtrv_Complete, "rtrv_complete", SimC_Fsm_Forced, rtrv_complete_enter, nullptr, to_wait_tr},
    {St_Close_Session, "close_session", SimC_Fsm_Forced, close_session_enter, nullptr, to_wait_tr},
    {St_Remote_From_Mgr, "remote_from_mgr", SimC_Fsm_Forced, remote_from_mgr_enter, nullptr, to_wait_tr},
    {St_Close_Mgr, "close_mgr", SimC_Fsm_Forced, close_mgr_enter, nullptr, to_wait_tr},
    {St_Remote_From_Server, "remote_from_server", SimC_Fsm_Forced, remote_from_server_enter, nullptr, to_wait_tr},
    {St_Remote_From_Ubo, "remote_from_ubo", SimC_Fsm_Forced, remote_from_ubo_enter, nullptr, to_wait_tr},
};
// Built from the same field list as the state variables, so a field added to GNA_CUSTOM_MGR_FIELDS
// appears here without further work.
constexpr auto own_svars = SIM_FSM_FIELD_SVARS(Sv, GNA_CUSTOM_MGR_FIELDS);
constexpr SimT_Fsm_Svar_Group svar_groups[] = {{0, own_svars}};
// The release hook is the function close_mgr_enter also calls, so whatever the manager comes to
// own needs freeing in one place only.
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = St_Init,
                                          .diag = gna_custom_mgr_diag,
                                          .release = gna_custom_mgr_free,
                                          .svars = svar_groups};

}  // namespace

SIM_FSM_MODEL_EXPORT(gna_custom_mgr, model)
