// tm_cpu_owner.cpp: a stand-in owner of CPU jobs (tm_cpu_owner), until the
// application models that own jobs exist.
//
// It does what those owners do with the node's "CPU" resource: finds it
// with Nmu_Resource_Handle_Get when it starts (the CPU module comes first
// in the node model), inserts the jobs of its "jobs" attribute (rows of
// "time", "work" and the toggle "with data") at their times, with its job
// record as the job data or with none; on process interrupt 23 it reads
// "job data" and "job id" from the "nmu_job_data" ICI, finds its job with
// Nmu_Resource_Job_Id_Equal, frees the id and destroys the ICI. A job
// without data comes with no ICI: the owner then takes every job without
// data that the resource no longer lists for it as completed. When it ends
// (destroyed at its "stop time", if it has one, or still alive at the end
// of the run) it removes its pending jobs with
// Nmu_Resource_Self_Job_List_Get and Nmu_Resource_Job_Terminate.
//
// Every completion and removal goes to the test journal as
// "<module>: job <row> completed at <time> on element <n> with data"
// ("without data"), or "<module>: job <row> removed at <time>".
//
// States: init (forced) -> wait (unforced); wait leaves for insert on a
// self interrupt with a row's code, for stop on the self interrupt -1, for
// done on process interrupt 23; each returns to wait.
#include <cstdio>
#include <string>

#include "nmu_resource_support.h"
#include "sim_fsm.h"
#include "tm_hooks.h"

namespace {

enum { TmC_Job_Waiting, TmC_Job_Pending, TmC_Job_Completed, TmC_Job_Removed };
const int TmC_Cpu_Owner_Stop_Code = -1;

struct TmT_Cpu_Owner_Job {
    int row;
    double time, work;
    int with_data;
    int state;                /* TmC_Job_* */
    NmuT_Resource_Job_Id *id; /* held while pending and until freed */
};

struct TmT_Cpu_Owner_Sv {
    int fsm_position;
    char name[64];
    Prohandle self;
    NmuT_Resource_Handle *cpu; /* NULL: the node has no CPU resource */
    int job_count;
    TmT_Cpu_Owner_Job *jobs; /* owned */
    int completed;
};

using Sv = TmT_Cpu_Owner_Sv;
using Tv = SimT_Fsm_No_Temps;

void journal(const Sv *sv, const TmT_Cpu_Owner_Job *job, const char *what) {
    char line[256];
    std::snprintf(line, sizeof line, "%s: job %d %s", sv->name, job->row, what);
    tm_journal().push_back(line);
}

void completed(Sv *sv, TmT_Cpu_Owner_Job *job) {
    char what[160];
    std::snprintf(what, sizeof what, "completed at %.17g on element %d %s", prim_sim_time(),
                  job->id->element->element_number, job->with_data ? "with data" : "without data");
    journal(sv, job, what);
    prim_prg_mem_free(job->id);
    job->id = NULL;
    job->state = TmC_Job_Completed;
    sv->completed++;
}

/* Borrows: the pending job of that id, or NULL. */
TmT_Cpu_Owner_Job *pending_job(Sv *sv, const NmuT_Resource_Job_Id *id) {
    for (int i = 0; i < sv->job_count; i++)
        if (sv->jobs[i].state == TmC_Job_Pending && Nmu_Resource_Job_Id_Equal(sv->jobs[i].id, id)) return &sv->jobs[i];
    return NULL;
}

[[noreturn]] void owner_error(const char *line) {
    prim_sim_end("Error in CPU job owner stand-in (tm_cpu_owner):", line, NULL, NULL);
}

void init_enter(Sv *sv, Tv *) {
    const Objid self_mod = prim_id_self();
    prim_ima_obj_attr_text_get(self_mod, "name", sv->name, sizeof sv->name);
    sv->self = prim_pro_self();
    sv->cpu = Nmu_Resource_Handle_Get(prim_topo_parent(self_mod), 0, "CPU");
    int compound = PRIMC_OBJID_INVALID;
    prim_ima_obj_attr_get(self_mod, "jobs", &compound);
    sv->job_count = prim_topo_child_count(compound, PRIMC_OBJTYPE_COMPOUND_ROW);
    if (sv->job_count < 0) sv->job_count = 0;
    sv->jobs = (TmT_Cpu_Owner_Job *)prim_prg_mem_alloc((size_t)(sv->job_count + 1) * sizeof(TmT_Cpu_Owner_Job));
    for (int i = 0; i < sv->job_count; i++) {
        Objid row = prim_topo_child(compound, PRIMC_OBJTYPE_COMPOUND_ROW, i);
        TmT_Cpu_Owner_Job *job = &sv->jobs[i];
        job->row = i;
        if (!prim_ima_obj_attr_get(row, "time", &job->time) || !prim_ima_obj_attr_get(row, "work", &job->work))
            owner_error("A row of \"jobs\" lacks \"time\" or \"work\".");
        prim_ima_obj_attr_get(row, "with data", &job->with_data);
        job->state = TmC_Job_Waiting;
        prim_intrpt_schedule_self(job->time, i);
    }
    double stop_time = -1.0;
    if (prim_ima_obj_attr_get(self_mod, "stop time", &stop_time) && stop_time >= 0.0)
        prim_intrpt_schedule_self(stop_time, TmC_Cpu_Owner_Stop_Code);
}

bool is_insert(const Sv *sv, const Tv *) {
    return prim_intrpt_type() == PRIMC_INTRPT_SELF && prim_intrpt_code() >= 0 && prim_intrpt_code() < sv->job_count;
}
bool is_stop(const Sv *, const Tv *) {
    return prim_intrpt_type() == PRIMC_INTRPT_SELF && prim_intrpt_code() == TmC_Cpu_Owner_Stop_Code;
}
bool is_done(const Sv *, const Tv *) {
    return prim_intrpt_type() == PRIMC_INTRPT_PROCESS && prim_intrpt_code() == NmuC_Resource_Job_Done_Code;
}

void insert_enter(Sv *sv, Tv *) {
    TmT_Cpu_Owner_Job *job = &sv->jobs[prim_intrpt_code()];
    job->id = Nmu_Resource_Job_Insert(sv->cpu, &sv->self, job->with_data ? job : NULL, job->work);
    if (job->id != NULL) job->state = TmC_Job_Pending;
}

void done_enter(Sv *sv, Tv *) {
    Ici *ici = prim_intrpt_ici();
    if (ici != NULL) {
        void *data = NULL;
        NmuT_Resource_Job_Id *id = NULL;
        if (!prim_ici_attr_get(ici, "job data", &data) || !prim_ici_attr_get(ici, "job id", &id) || data == NULL ||
            id == NULL)
            owner_error("Unable to get session information from ICI.");
        TmT_Cpu_Owner_Job *job = pending_job(sv, id);
        if (job == NULL || job != data) owner_error("The completed job is not one of this owner's pending jobs.");
        prim_ici_destroy(ici);
        completed(sv, job);
        return;
    }
    /* No ICI: every pending job without data that the resource no longer
     * holds for this owner has completed. */
    PrgT_List *listed = Nmu_Resource_Self_Job_List_Get(sv->cpu, &sv->self);
    for (int i = 0; i < sv->job_count; i++) {
        TmT_Cpu_Owner_Job *job = &sv->jobs[i];
        if (job->state != TmC_Job_Pending || job->with_data) continue;
        int still_there = 0;
        for (int k = 0; k < prim_prg_list_size(listed) && !still_there; k++)
            still_there = Nmu_Resource_Job_Id_Equal(job->id, (NmuT_Resource_Job_Id *)prim_prg_list_access(listed, k));
        if (!still_there) completed(sv, job);
    }
    prim_prg_list_destroy(listed);
}

void stop_enter(Sv *, Tv *) { prim_pro_destroy(prim_pro_self()); }

/* Removes the pending jobs and frees the job records: the termination hook
 * (destroyed at its stop time) and the release hook (the run ended). */
void owner_end(Sv *sv) {
    if (sv->jobs == NULL) return;
    PrgT_List *mine = Nmu_Resource_Self_Job_List_Get(sv->cpu, &sv->self);
    while (prim_prg_list_size(mine) > 0) {
        NmuT_Resource_Job_Id *id = (NmuT_Resource_Job_Id *)prim_prg_list_remove(mine, PRGC_LISTPOS_HEAD);
        TmT_Cpu_Owner_Job *job = pending_job(sv, id);
        void *data = NULL;
        if (Nmu_Resource_Job_Terminate(id, &data) != -1 || job == NULL) continue;
        job->id = NULL;
        job->state = TmC_Job_Removed;
        char what[64];
        std::snprintf(what, sizeof what, "removed at %.17g", prim_sim_time());
        journal(sv, job, what);
    }
    prim_prg_list_destroy(mine);
    prim_prg_mem_free(sv->jobs);
    sv->jobs = NULL;
}

enum { St_Init, St_Wait, St_Insert, St_Done, St_Stop };

using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr init_tr[] = {{nullptr, nullptr, St_Wait}};
constexpr Tr wait_tr[] = {{is_insert, nullptr, St_Insert},
                          {is_done, nullptr, St_Done},
                          {is_stop, nullptr, St_Stop},
                          {nullptr, nullptr, St_Wait}};
constexpr Tr back_tr[] = {{nullptr, nullptr, St_Wait}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {St_Init, "init", SimC_Fsm_Forced, init_enter, nullptr, init_tr},
    {St_Wait, "wait", SimC_Fsm_Unforced, nullptr, nullptr, wait_tr},
    {St_Insert, "insert", SimC_Fsm_Forced, insert_enter, nullptr, back_tr},
    {St_Done, "done", SimC_Fsm_Forced, done_enter, nullptr, back_tr},
    {St_Stop, "stop", SimC_Fsm_Forced, stop_enter, nullptr, back_tr},
};
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(Sv, cpu), SIM_FSM_SVAR(Sv, completed)};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = St_Init,
                                          .terminate = owner_end,
                                          .release = owner_end,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(tm_cpu_owner, model)
