/*
 * nmu_resource_support.cpp: the CPU resource model.
 *
 * Invariants of an element:
 *   - idle: no jobs, completion_time NmuC_Resource_No_Time, no pending
 *     completion call, next_job NULL;
 *   - busy: at least one job and exactly one pending completion call, for
 *     next_job, which is in the list.
 * Every recompute that can change the due time first cancels the pending
 * call (insertion, a termination that finds its job, background change) or
 * runs from it (completion), then schedules a new one when jobs remain. The
 * work done since a job's last update is (now - last update) x its share x
 * the speed multiplier, the share being the multitask fraction for the
 * number of jobs before the change, reduced by the background drawn at the
 * previous recompute; with contention mode 0 every job runs at rate 1.
 *
 * The completion call runs with the process that scheduled it current (or
 * none, once that process is gone). It installs the "nmu_job_data" ICI, or
 * none, only while it schedules the owner's interrupt and then reinstalls
 * what that process had installed: an ICI left installed would ride on
 * the process's later sends, and none left installed would take away its
 * own. An owner that no longer exists is told nothing and its job id is
 * freed here (the interrupt would be dropped, the ICI and the id lost).
 * An owner may also go between the completion call and its interrupt 23:
 * right before that interrupt (scheduled back to back with it for the
 * current time, so that nothing runs in between) a check looks at the
 * owner again, and for an owner gone since it cancels the interrupt and
 * releases the ICI and the id. Until that check the job's id is the
 * package's; from the interrupt on it is the owner's.
 *
 * Per-simulation state (freed by the library reset): the handles created,
 * with their elements and pending jobs and ids, the multitask tables the
 * handles took, the completion interrupts not yet checked (with their ids
 * and ICIs), and the pools of jobs, ids and those checks.
 */
#include "nmu_resource_support.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "nmu_pr.h"
#include "sim_library.h"

namespace {

const char *const NmuC_Resource_Trace_Label = "nmu_resource";
/* Remaining work below this is rounding: the job is done. */
const double NmuC_Resource_Work_Epsilon = 1e-14;

/* The handles and multitask tables of this simulation (the package's), for
 * the reset. */
PrgT_List *nmu_resource_handles = NULL;
PrgT_List *nmu_resource_tables = NULL;
Pmohandle nmu_resource_job_pool = NULL;
Pmohandle nmu_resource_job_id_pool = NULL;

/* An owner's completion interrupt on its way, until the check right before
 * it: the job's id, the "nmu_job_data" ICI (none for a job without data)
 * and the interrupt. */
struct NmuT_Resource_Notice {
    NmuT_Resource_Job_Id *job_id;
    Prohandle owner;
    Ici *ici;
    Evhandle intrpt;
};
/* The notices not checked yet (NmuT_Resource_Notice*), oldest first. */
PrgT_List *nmu_resource_notices = NULL;
Pmohandle nmu_resource_notice_pool = NULL;

/* Releases a notice whose interrupt will not be delivered: cancels it and
 * frees the id and the ICI it carries. */
void nmu_resource_notice_withdraw(NmuT_Resource_Notice *notice) {
    if (prim_ev_valid(notice->intrpt)) prim_ev_cancel(notice->intrpt);
    if (notice->ici != NULL) prim_ici_destroy(notice->ici);
    prim_prg_mem_free(notice->job_id);
}

void nmu_resource_table_free(NmuT_Resource_Multitask_Table *table) {
    if (table == NULL) return;
    prim_prg_mem_free(table->entries);
    prim_prg_mem_free(table);
}

void nmu_resource_handle_free(NmuT_Resource_Handle *handle) {
    for (int i = 0; i < handle->element_count; i++) {
        NmuT_Resource_Element *element = &handle->elements[i];
        int n = prim_prg_list_size(element->job_list);
        for (int k = 0; k < n; k++) {
            NmuT_Resource_Job *job = (NmuT_Resource_Job *)prim_prg_list_access(element->job_list, k);
            prim_prg_mem_free(job->job_id);
            prim_prg_mem_free(job);
        }
        prim_prg_list_destroy(element->job_list);
    }
    prim_prg_mem_free(handle->elements);
    prim_prg_mem_free(handle->resource_type);
    prim_prg_mem_free(handle);
}

void nmu_resource_reset(void) {
    if (nmu_resource_handles != NULL) {
        int n = prim_prg_list_size(nmu_resource_handles);
        for (int i = 0; i < n; i++)
            nmu_resource_handle_free((NmuT_Resource_Handle *)prim_prg_list_access(nmu_resource_handles, i));
        prim_prg_list_destroy(nmu_resource_handles);
        nmu_resource_handles = NULL;
    }
    if (nmu_resource_tables != NULL) {
        int n = prim_prg_list_size(nmu_resource_tables);
        for (int i = 0; i < n; i++)
            nmu_resource_table_free((NmuT_Resource_Multitask_Table *)prim_prg_list_access(nmu_resource_tables, i));
        prim_prg_list_destroy(nmu_resource_tables);
        nmu_resource_tables = NULL;
    }
    if (nmu_resource_notices != NULL) {
        while (prim_prg_list_size(nmu_resource_notices) > 0) {
            auto *notice =
                static_cast<NmuT_Resource_Notice *>(prim_prg_list_remove(nmu_resource_notices, PRGC_LISTPOS_HEAD));
            nmu_resource_notice_withdraw(notice);
            prim_prg_mem_free(notice);
        }
        prim_prg_list_destroy(nmu_resource_notices);
        nmu_resource_notices = NULL;
    }
    nmu_resource_job_pool = NULL;
    nmu_resource_job_id_pool = NULL;
    nmu_resource_notice_pool = NULL;
}

/* The ICI that tells an owner which of its jobs completed. */
void nmu_resource_formats_register(void) {
    static const PrimT_Ici_Attr_Def job_data_attrs[] = {
        {NmuC_Resource_Job_Data, PRIMC_FD_TYPE_POINTER, 0, 0.0},
        {NmuC_Resource_Job_Id, PRIMC_FD_TYPE_POINTER, 0, 0.0},
    };
    prim_ici_format_define(NmuC_Resource_Job_Data_Ici_Format, job_data_attrs, 2);
}

}  // namespace

SIM_LIBRARY_RESET(nmu_resource_reset);
SIM_LIBRARY_REGISTRATION(nmu_resource_formats_register);

namespace {

int nmu_resource_tracing(void) { return prim_prg_odb_ltrace_active(NmuC_Resource_Trace_Label); }

/* Position of the job of that number in the element's list, or -1. */
int nmu_resource_job_position(const NmuT_Resource_Element *element, int job_number) {
    int n = prim_prg_list_size(element->job_list);
    for (int i = 0; i < n; i++) {
        const NmuT_Resource_Job *job = (const NmuT_Resource_Job *)prim_prg_list_access(element->job_list, i);
        if (job->job_id->job_number == job_number) return i;
    }
    return -1;
}

void nmu_resource_completion_cancel(NmuT_Resource_Element *element) {
    if (prim_ev_valid(element->completion_event)) prim_ev_cancel(element->completion_event);
}

/* The share of each of job_count jobs, reduced by the background drawn at
 * the last recompute. */
double nmu_resource_loaded_share(const NmuT_Resource_Element *element, int job_count) {
    double share = nmu_resource_proc_fraction_get(element, job_count);
    if (element->bg_utilization > 0.0) share *= 1.0 - element->bg_utilization;
    return share;
}

void nmu_resource_due_trace(const NmuT_Resource_Job *job, double due) {
    char lines[4][96];
    std::snprintf(lines[0], sizeof lines[0], "Job due for completion next: %d", job->job_id->job_number);
    std::snprintf(lines[1], sizeof lines[1], "         Remaining Job Size: %g (secs)", job->remaining_work);
    std::snprintf(lines[2], sizeof lines[2], "            Completion Time: %g (secs)", due);
    std::snprintf(lines[3], sizeof lines[3], "            Job Started at : %g (secs)", job->insert_time);
    prim_prg_odb_print_minor(lines[0], lines[1], lines[2], lines[3], (const char *)NULL);
}

}  // namespace

void nmu_resource_fatal_error(const char *line1, const char *line2) {
    prim_sim_end("Error in NMU Resource Support Package", line1, line2, NULL);
}

NmuT_Resource_Handle *Nmu_Resource_Handle_Create(Objid node_objid, const char *resource_type, int element_count,
                                                 int contention_mode, double speed_multiplier,
                                                 NmuT_Resource_Multitask_Table *multitask_table,
                                                 NmuT_Bgutil_Static_State *bgutil_state) {
    if (!(speed_multiplier > 0.0)) {
        char line[128];
        std::snprintf(line, sizeof line, "The processing speed multiplier (%g) is not above 0.", speed_multiplier);
        nmu_resource_fatal_error("In function Nmu_Resource_Handle_Create", line);
    }
    if (resource_type == NULL) resource_type = "";
    if (element_count < 0) element_count = 0;
    if (multitask_table != NULL) {
        if (nmu_resource_tables == NULL) nmu_resource_tables = prim_prg_list_create();
        prim_prg_list_insert(nmu_resource_tables, multitask_table, PRGC_LISTPOS_TAIL);
    }

    NmuT_Resource_Handle *handle = (NmuT_Resource_Handle *)prim_prg_mem_alloc(sizeof(NmuT_Resource_Handle));
    handle->node_objid = node_objid;
    handle->resource_type = (char *)prim_prg_mem_copy_create(resource_type, std::strlen(resource_type) + 1);
    handle->element_count = element_count;
    handle->elements =
        element_count > 0
            ? (NmuT_Resource_Element *)prim_prg_mem_alloc((size_t)element_count * sizeof(NmuT_Resource_Element))
            : NULL;
    if (nmu_resource_handles == NULL) nmu_resource_handles = prim_prg_list_create();
    prim_prg_list_insert(nmu_resource_handles, handle, PRGC_LISTPOS_TAIL);

    for (int i = 0; i < element_count; i++) {
        NmuT_Resource_Element *element = &handle->elements[i];
        element->element_number = i + 1;
        element->job_list = prim_prg_list_create();
        element->job_counter = 0;
        element->contention_mode = contention_mode;
        element->speed_multiplier = speed_multiplier;
        element->next_job = NULL;
        element->completion_time = NmuC_Resource_No_Time;
        element->completion_event = Evhandle{0, 0};
        element->multitask_table = multitask_table;
        element->bgutil_state = bgutil_state;
        element->idle_start_time = 0.0;

        char name[64];
        element->utilization_stat = prim_stat_reg("resource.Utilization (%)", i, PRIMC_STAT_LOCAL);
        std::snprintf(name, sizeof name, "CPU [%d] - Utilization (%%)", element->element_number);
        prim_stat_rename(element->utilization_stat, name);
        prim_stat_write(element->utilization_stat, 0.0);

        nmu_resource_bg_utilization_get(element);
        const double next_change = nmu_bgutil_static_next_time_get(bgutil_state);
        if (next_change != -1.0)
            prim_intrpt_schedule_call(next_change, NmuC_Resource_Bg_Update_Code, nmu_resource_bg_utilization_update,
                                      element);
    }
    return handle;
}

NmuT_Resource_Handle *Nmu_Resource_Handle_Get(Objid node_objid, int, const char *resource_type) {
    if (resource_type == NULL) resource_type = "";
    PrgT_List *found = prim_prg_list_create();
    NmuT_Resource_Handle *handle = NULL;
    if (nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, node_objid, "protocol",
                                NmuPrC_String, "resource", "resource type", NmuPrC_String, resource_type,
                                (const char *)NULL))
        nmu_pr_attr_get((NmuPrT_Process_Record *)prim_prg_list_access(found, 0), "resource handle", NmuPrC_Pointer,
                        &handle);
    while (prim_prg_list_size(found) > 0) prim_prg_list_remove(found, PRGC_LISTPOS_HEAD);
    prim_prg_list_destroy(found);
    if (handle == NULL) {
        char line[1100];
        std::snprintf(line, sizeof line, "No resource of type %.1000s available", resource_type);
        prim_sim_message("From function Nmu_Resource_Handle_Get\t", line);
    }
    return handle;
}

NmuT_Resource_Job_Id *Nmu_Resource_Job_Insert(NmuT_Resource_Handle *handle, const Prohandle *owner_ptr, void *job_data,
                                              double work) {
    if (handle == NULL) return NULL;
    if (!(work >= 0.0) || std::isinf(work)) {
        char line[128];
        std::snprintf(line, sizeof line, "The job's work (%g s) is not a finite number of seconds of 0 or more.", work);
        nmu_resource_fatal_error("In function Nmu_Resource_Job_Insert", line);
    }
    const int index = handle->element_count < 2 ? 0 : (int)prim_dist_uniform((double)handle->element_count);
    if (handle->elements == NULL || index < 0 || index >= handle->element_count)
        nmu_resource_fatal_error("In function Nmu_Resource_Job_Insert",
                                 "Unable to obtain a valid resource data handle");
    NmuT_Resource_Element *element = &handle->elements[index];

    if (nmu_resource_job_pool == NULL)
        nmu_resource_job_pool = prim_prg_pmo_define("NmuT_Resource_Job", sizeof(NmuT_Resource_Job), 64);
    if (nmu_resource_job_id_pool == NULL)
        nmu_resource_job_id_pool = prim_prg_pmo_define("NmuT_Resource_Job_Id", sizeof(NmuT_Resource_Job_Id), 64);
    NmuT_Resource_Job_Id *job_id = (NmuT_Resource_Job_Id *)prim_prg_pmo_alloc(nmu_resource_job_id_pool);
    job_id->job_number = ++element->job_counter;
    job_id->element = element;
    NmuT_Resource_Job *job = (NmuT_Resource_Job *)prim_prg_pmo_alloc(nmu_resource_job_pool);
    job->job_id = job_id;
    job->owner = owner_ptr != NULL ? *owner_ptr : Prohandle{0, 0};
    job->job_data = job_data;
    job->insert_time = job->last_update_time = prim_sim_time();
    job->remaining_work = work;
    nmu_resource_job_table_recompute(element, job_id->job_number, job, NmuC_Resource_Insertion);
    return job_id;
}

double nmu_resource_proc_fraction_get(const NmuT_Resource_Element *element, int job_count) {
    const NmuT_Resource_Multitask_Table *table = element->multitask_table;
    if (table == NULL) return 1.0 / job_count;
    if (nmu_resource_tracing()) {
        char line[64];
        std::snprintf(line, sizeof line, "The Number of entries = %d", table->entry_count);
        prim_prg_odb_print_minor(line, (const char *)NULL);
    }
    const NmuT_Resource_Multitask_Entry *rows = table->entries;
    for (int i = 0; i < table->entry_count; i++) {
        if (rows[i].num_tasks < job_count) continue;
        if (rows[i].num_tasks == job_count || i == 0) return rows[i].performance_fraction;
        const NmuT_Resource_Multitask_Entry &prev = rows[i - 1];
        if (prev.interpolation_mode == 0) return prev.performance_fraction;
        if (prev.interpolation_mode == 1) {
            if (prev.performance_fraction == rows[i].performance_fraction) return prev.performance_fraction;
            return prev.num_tasks * prev.performance_fraction / job_count;
        }
        /* Any other mode decides nothing: the scan goes on. */
    }
    return rows[table->entry_count - 1].performance_fraction;
}

NmuT_Resource_Job *nmu_resource_job_table_recompute(NmuT_Resource_Element *element, int job_number,
                                                    NmuT_Resource_Job *new_job, int reason) {
    const double now = prim_sim_time();
    const int n = prim_prg_list_size(element->job_list);
    const int removing = reason == NmuC_Resource_Completion || reason == NmuC_Resource_Termination;
    const int found_pos = removing ? nmu_resource_job_position(element, job_number) : -1;
    /* A job that is no longer there: nothing changes. */
    if (removing && found_pos < 0) return NULL;

    int n_after = n;
    double minimum = NmuC_Resource_No_Time;
    element->next_job = NULL;
    switch (reason) {
    case NmuC_Resource_Insertion:
        nmu_resource_completion_cancel(element);
        n_after = n + 1;
        if (n == 0) nmu_resource_bg_utilization_stats_update(element);
        minimum = new_job->remaining_work;
        element->next_job = new_job;
        break;
    case NmuC_Resource_Completion:
        n_after = n - 1;
        break;
    case NmuC_Resource_Termination:
        n_after = n - 1;
        nmu_resource_completion_cancel(element);
        break;
    default:
        nmu_resource_completion_cancel(element);
        if (n == 0) nmu_resource_bg_utilization_stats_update(element);
        break;
    }

    /* Advance every other job at the rate it had since its last update;
     * the first job below the running minimum is due next (ties: the new
     * job on insertion, else the earliest in the list). */
    const int sharing = element->contention_mode != 0;
    const double share = (n > 0 && sharing) ? nmu_resource_loaded_share(element, n) : 0.0;
    for (int i = 0; i < n; i++) {
        if (i == found_pos) continue;
        NmuT_Resource_Job *job = (NmuT_Resource_Job *)prim_prg_list_access(element->job_list, i);
        const double elapsed = now - job->last_update_time;
        job->remaining_work -= sharing ? elapsed * share * element->speed_multiplier : elapsed;
        if (std::fabs(job->remaining_work) < NmuC_Resource_Work_Epsilon) job->remaining_work = 0.0;
        if (element->next_job == NULL || job->remaining_work < minimum) {
            minimum = job->remaining_work;
            element->next_job = job;
        }
        job->last_update_time = now;
    }

    nmu_resource_bg_utilization_get(element);
    if (n_after > 0) {
        NmuT_Resource_Job *next = element->next_job;
        double due = sharing ? now + (minimum / nmu_resource_loaded_share(element, n_after)) / element->speed_multiplier
                             : now + minimum;
        if (nmu_resource_tracing()) nmu_resource_due_trace(next, due);
        if (due < now) due = now;
        element->completion_time = due;
        element->completion_event =
            prim_intrpt_schedule_call(due, next->job_id->job_number, nmu_resource_job_completed, next->job_id);
    } else {
        element->completion_time = NmuC_Resource_No_Time;
        element->completion_event = Evhandle{0, 0};
    }

    if (reason == NmuC_Resource_Insertion) {
        prim_prg_list_insert(element->job_list, new_job, PRGC_LISTPOS_TAIL);
        if (n == 0) prim_stat_write(element->utilization_stat, 100.0);
        return NULL;
    }
    if (!removing) return NULL;
    NmuT_Resource_Job *removed = (NmuT_Resource_Job *)prim_prg_list_remove(element->job_list, found_pos);
    if (n_after == 0) {
        element->idle_start_time = now;
        prim_stat_write(element->utilization_stat, 0.0);
    }
    return removed;
}

namespace {

/* The check right before an owner's interrupt 23 (a call scheduled just
 * before it): an owner still there gets the interrupt next and the id with
 * it; for one gone since the completion, the notice is withdrawn. */
void nmu_resource_notice_check(void *notice_ptr, int) {
    auto *notice = static_cast<NmuT_Resource_Notice *>(notice_ptr);
    /* Checks are never cancelled and run in the order they were scheduled
     * (times never go back, equal times keep their order): this notice is
     * the oldest. */
    prim_prg_list_remove(nmu_resource_notices, PRGC_LISTPOS_HEAD);
    if (!prim_pro_valid(notice->owner)) nmu_resource_notice_withdraw(notice);
    prim_prg_mem_free(notice);
}

/* Schedules the owner's interrupt 23 for the current time, with the ICI
 * (none for a job without data) installed only while it is scheduled, and
 * the check that comes right before it. */
void nmu_resource_owner_notify(const NmuT_Resource_Job *job) {
    if (nmu_resource_notice_pool == NULL)
        nmu_resource_notice_pool = prim_prg_pmo_define("NmuT_Resource_Notice", sizeof(NmuT_Resource_Notice), 64);
    if (nmu_resource_notices == NULL) nmu_resource_notices = prim_prg_list_create();
    auto *notice = static_cast<NmuT_Resource_Notice *>(prim_prg_pmo_alloc(nmu_resource_notice_pool));
    notice->job_id = job->job_id;
    notice->owner = job->owner;
    notice->ici = NULL;
    if (job->job_data != NULL) {
        notice->ici = prim_ici_create(NmuC_Resource_Job_Data_Ici_Format);
        prim_ici_attr_set(notice->ici, NmuC_Resource_Job_Data, job->job_data);
        prim_ici_attr_set(notice->ici, NmuC_Resource_Job_Id, job->job_id);
    }
    const double now = prim_sim_time();
    prim_intrpt_schedule_call(now, NmuC_Resource_Job_Done_Code, nmu_resource_notice_check, notice);
    Ici *installed = prim_ici_install(notice->ici);
    notice->intrpt = prim_intrpt_schedule_process(job->owner, now, NmuC_Resource_Job_Done_Code);
    prim_ici_install(installed);
    prim_prg_list_insert(nmu_resource_notices, notice, PRGC_LISTPOS_TAIL);
}

}  // namespace

void nmu_resource_job_completed(void *job_id_ptr, int code) {
    NmuT_Resource_Job_Id *job_id = (NmuT_Resource_Job_Id *)job_id_ptr;
    if (job_id == NULL || job_id->element == NULL) return;
    if (nmu_resource_tracing()) prim_prg_odb_print_major("Job Completed", "Recomputing job table", (const char *)NULL);
    NmuT_Resource_Job *job = nmu_resource_job_table_recompute(job_id->element, code, NULL, NmuC_Resource_Completion);
    if (job == NULL) return;
    if (prim_pro_valid(job->owner)) {
        nmu_resource_owner_notify(job);
    } else {
        prim_prg_mem_free(job->job_id);
    }
    prim_prg_mem_free(job);
}

int Nmu_Resource_Job_Terminate(NmuT_Resource_Job_Id *job_id, void **job_data_ptr) {
    if (job_id == NULL || job_id->element == NULL) return 0;
    if (nmu_resource_tracing()) {
        char line[64];
        std::snprintf(line, sizeof line, "Terminating Job #%d", job_id->job_number);
        prim_prg_odb_print_major(line, "Recomputing job table", (const char *)NULL);
    }
    NmuT_Resource_Job *job =
        nmu_resource_job_table_recompute(job_id->element, job_id->job_number, NULL, NmuC_Resource_Termination);
    if (job == NULL) return 0;
    if (job_data_ptr != NULL) *job_data_ptr = job->job_data;
    prim_prg_mem_free(job->job_id);
    prim_prg_mem_free(job);
    return -1;
}

PrgT_List *Nmu_Resource_Self_Job_List_Get(NmuT_Resource_Handle *handle, const Prohandle *pro_ptr) {
    PrgT_List *ids = prim_prg_list_create();
    if (handle == NULL || pro_ptr == NULL) return ids;
    const int pro_id = prim_pro_id(*pro_ptr);
    for (int i = 0; i < handle->element_count; i++) {
        const NmuT_Resource_Element *element = &handle->elements[i];
        int n = prim_prg_list_size(element->job_list);
        for (int k = 0; k < n; k++) {
            NmuT_Resource_Job *job = (NmuT_Resource_Job *)prim_prg_list_access(element->job_list, k);
            if (prim_pro_id(job->owner) == pro_id) prim_prg_list_insert(ids, job->job_id, PRGC_LISTPOS_TAIL);
        }
    }
    return ids;
}

int Nmu_Resource_Job_Id_Equal(const NmuT_Resource_Job_Id *id_a, const NmuT_Resource_Job_Id *id_b) {
    if (id_a == NULL || id_b == NULL || id_a->element == NULL || id_b->element == NULL) return 0;
    return id_a->job_number == id_b->job_number && id_a->element->element_number == id_b->element->element_number;
}

void Nmu_Resource_Job_List_Print(const NmuT_Resource_Handle *handle) {
    if (handle == NULL) return;
    for (int i = 0; i < handle->element_count; i++) {
        const NmuT_Resource_Element *element = &handle->elements[i];
        std::printf("%-10s #%d\n\n", "Job List for Resource Element", i + 1);
        int n = prim_prg_list_size(element->job_list);
        if (n == 0) {
            std::printf(" %-15s\n", "No tasks being processed currently");
            continue;
        }
        std::printf("%-15s %-4s %-8s %-18s  %-22s %-18s\n", "", "#", "Job Id", "Job Start Time", "Remaining Job Size",
                    "Last Update Time");
        for (int k = 0; k < n; k++) {
            const NmuT_Resource_Job *job = (const NmuT_Resource_Job *)prim_prg_list_access(element->job_list, k);
            std::printf("%-15s %-6d %-10d %-20g %-20g %-20g\n", "", k, job->job_id->job_number, job->insert_time,
                        job->remaining_work, job->last_update_time);
        }
    }
    std::fflush(stdout);
}

double nmu_resource_bg_utilization_get(NmuT_Resource_Element *element) {
    const double nominal = nmu_bgutil_static_utilization_get(element->bgutil_state, prim_sim_time(), 0);
    element->static_bg_utilization = nominal;
    element->bg_utilization = nmu_bgutil_dist_utilization(nominal, 0.2);
    return element->bg_utilization;
}

void nmu_resource_bg_utilization_update(void *element_ptr, int) {
    NmuT_Resource_Element *element = (NmuT_Resource_Element *)element_ptr;
    if (element == NULL || element->bgutil_state == NULL || element->bgutil_state->index_max < 0) return;
    nmu_resource_job_table_recompute(element, 0, NULL, NmuC_Resource_Bg_Change);
    const double next_change = nmu_bgutil_static_next_time_get(element->bgutil_state);
    if (next_change != -1.0)
        prim_intrpt_schedule_call(next_change, NmuC_Resource_Bg_Update_Code, nmu_resource_bg_utilization_update,
                                  element);
}

void nmu_resource_bg_utilization_stats_update(NmuT_Resource_Element *element) {
    if (element->bgutil_state == NULL || element->bgutil_state->index_max < 0) return;
    const int tracing = nmu_resource_tracing();
    double t = element->idle_start_time;
    const double step = (prim_sim_time() - t) / 10.0;
    for (int k = 0; k < 10; k++) {
        prim_stat_write_t(element->utilization_stat, 100.0, t);
        const double u = nmu_bgutil_dist_utilization(element->static_bg_utilization, 0.2);
        prim_stat_write_t(element->utilization_stat, 0.0, t + u * step);
        if (tracing) std::printf("Previous specified BGUTIL %g \n", element->static_bg_utilization);
        t += step;
    }
    element->idle_start_time = t;
}
