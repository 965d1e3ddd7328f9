/*
 * nmu_resource_support.h: the CPU resource model (Nmu_Resource_*,
 * nmu_resource_*).
 *
 * A resource is a set of N identical processing elements of one resource
 * type ("CPU" for every caller). Owners submit jobs: an amount of work in
 * seconds at full speed plus one word of their own data. The element that
 * serves a job divides its capacity among the jobs it holds (processor
 * sharing), optionally shaped by a multitasking performance table and
 * reduced by a background utilization drawn from the module's background
 * series (nmu_bgutil.h). When a job's work is done its owner receives a
 * process interrupt with code NmuC_Resource_Job_Done_Code and, when the job
 * carries data, an "nmu_job_data" ICI ("job data": the word, "job id": the
 * job's id); the owner reads both, frees the id with prim_prg_mem_free and
 * destroys the ICI.
 *
 * Each node that has a resource runs one nmu_resource_manager process,
 * which creates it and publishes it in the process registry as a
 * "resource" record; owners find it with Nmu_Resource_Handle_Get when they
 * start (node models list the CPU module before the modules of owners).
 *
 * Each element keeps one scheduled completion call for the job due next:
 * every insertion, completion, termination and background change advances
 * the jobs' work, recomputes the due job and moves that single call.
 * Handles, elements, multitask tables and the jobs still pending live
 * until the end of the simulation; the library reset frees them.
 */
#ifndef NMU_RESOURCE_SUPPORT_H
#define NMU_RESOURCE_SUPPORT_H

#include <sim_kernel.h>

#include "nmu_bgutil.h"

/* The code of the process interrupt that tells an owner its job is done. */
#define NmuC_Resource_Job_Done_Code 23
/* The ICI of the job-completion interrupt and its two attributes. */
#define NmuC_Resource_Job_Data_Ici_Format "nmu_job_data"
#define NmuC_Resource_Job_Data "job data" /* pointer: the word given at insertion */
#define NmuC_Resource_Job_Id "job id"     /* pointer: the job's NmuT_Resource_Job_Id */
/* The code of the scheduled background update calls. */
#define NmuC_Resource_Bg_Update_Code (-2)
/* The due time of an element without jobs. */
#define NmuC_Resource_No_Time 1e100

/* Why an element's job table is recomputed. */
enum {
    NmuC_Resource_Insertion = 0,
    NmuC_Resource_Completion = 1,
    NmuC_Resource_Termination = 2,
    NmuC_Resource_Bg_Change = 3
};

/* One row of a multitasking performance table. */
typedef struct NmuT_Resource_Multitask_Entry {
    int num_tasks;               /* "Number of Tasks" */
    double performance_fraction; /* "Performance Fraction": each job's share with that many jobs */
    int interpolation_mode;      /* "Interpolation Mode" up to the next row: 0 step, 1 constant total */
} NmuT_Resource_Multitask_Entry;

/* A multitasking performance table (at least one entry), rows in the
 * attribute's order (expected ascending in num_tasks). */
typedef struct NmuT_Resource_Multitask_Table {
    int entry_count;
    NmuT_Resource_Multitask_Entry *entries;
} NmuT_Resource_Multitask_Table;

typedef struct NmuT_Resource_Element NmuT_Resource_Element;

/* The id an owner holds for a job. */
typedef struct NmuT_Resource_Job_Id {
    int job_number;                 /* per element, 1, 2, 3 ... in insertion order, never reused */
    NmuT_Resource_Element *element; /* the serving element */
} NmuT_Resource_Job_Id;

/* One job in an element's list. */
typedef struct NmuT_Resource_Job {
    NmuT_Resource_Job_Id *job_id;
    double insert_time;
    double last_update_time; /* time up to which remaining_work is advanced */
    double remaining_work;   /* seconds */
    void *job_data;          /* the owner's word; NULL means none */
    Prohandle owner;
} NmuT_Resource_Job;

struct NmuT_Resource_Element {
    int element_number;  /* 1..N */
    PrgT_List *job_list; /* NmuT_Resource_Job*, in insertion order */
    int job_counter;     /* the last job number handed out */
    int contention_mode; /* 0 no contention, any other value processor sharing */
    double speed_multiplier;
    NmuT_Resource_Job *next_job;                    /* due next; NULL while idle */
    double completion_time;                         /* due time of next_job; NmuC_Resource_No_Time while idle */
    Evhandle completion_event;                      /* the pending completion call */
    NmuT_Resource_Multitask_Table *multitask_table; /* NULL: equal sharing */
    NmuT_Bgutil_Static_State *bgutil_state;         /* shared by the handle's elements; NULL: none */
    double bg_utilization;                          /* drawn at the last recompute */
    double static_bg_utilization;                   /* the series' value at that draw */
    double idle_start_time;                         /* start of the idle period not yet drawn into the statistic */
    Stathandle utilization_stat;                    /* "resource.Utilization (%)", index element_number - 1 */
};

/* A node's resource. */
typedef struct NmuT_Resource_Handle {
    Objid node_objid;
    char *resource_type; /* private copy */
    int element_count;
    NmuT_Resource_Element *elements; /* element_count of them; NULL when 0 */
} NmuT_Resource_Handle;

/* Returns a new handle (the package's, freed by its reset) of element_count
 * elements with one utilization statistic each, registered in the current
 * module. Takes multitask_table (a prim_prg_mem_alloc record with its
 * prim_prg_mem_alloc entries, NULL for equal sharing; the handle keeps
 * it and the reset frees it) once it returns; borrows bgutil_state (NULL
 * for no background). A speed multiplier that is not above 0 ends the
 * simulation through nmu_resource_fatal_error. */
NmuT_Resource_Handle *Nmu_Resource_Handle_Create(Objid node_objid, const char *resource_type, int element_count,
                                                 int contention_mode, double speed_multiplier,
                                                 NmuT_Resource_Multitask_Table *multitask_table,
                                                 NmuT_Bgutil_Static_State *bgutil_state);

/* Borrows: the handle of node_objid's resource of that type, found in the
 * process registry ("protocol" "resource"); NULL, after a console message,
 * when there is none. The second argument is not used. */
NmuT_Resource_Handle *Nmu_Resource_Handle_Get(Objid node_objid, int unused, const char *resource_type);

/* Inserts a job of `work` seconds owned by *owner_ptr (copied; NULL gives a
 * job nobody is told about) into one of the handle's elements, drawn
 * uniformly when there are several. Returns a new job id: the owner keeps
 * it until the job completes (then frees it) or hands it to
 * Nmu_Resource_Job_Terminate. NULL for a NULL handle. A handle without
 * elements, and a work that is negative or not a number, end the
 * simulation through nmu_resource_fatal_error. */
NmuT_Resource_Job_Id *Nmu_Resource_Job_Insert(NmuT_Resource_Handle *handle, const Prohandle *owner_ptr, void *job_data,
                                              double work);

/* Removes a job still in its element: -1, its data stored through
 * job_data_ptr (may be NULL), its record freed and job_id consumed (freed),
 * no interrupt sent. 0 when the job is no longer there (completed):
 * nothing changes and job_id stays the caller's (borrowed). */
int Nmu_Resource_Job_Terminate(NmuT_Resource_Job_Id *job_id, void **job_data_ptr);

/* Returns a new list (the caller's; prim_prg_list_destroy) of the ids of
 * every pending job whose owner has the process id of *pro_ptr, element by
 * element and in each element's list order. The ids stay the owner's. */
PrgT_List *Nmu_Resource_Self_Job_List_Get(NmuT_Resource_Handle *handle, const Prohandle *pro_ptr);

/* Borrows both ids: 1 when they have the same job number and elements of
 * the same element number (ids of different resources may compare equal),
 * else 0. */
int Nmu_Resource_Job_Id_Equal(const NmuT_Resource_Job_Id *id_a, const NmuT_Resource_Job_Id *id_b);

/* Borrows handle: prints every element's job list to standard output. */
void Nmu_Resource_Job_List_Print(const NmuT_Resource_Handle *handle);

/* ---- Package internals (exposed for the package's tests) ---- */

/* Borrows element. Advances the element's jobs to now, applies the change
 * (reason NmuC_Resource_*; new_job for an insertion, which the element then
 * keeps; job_number for a completion or termination), draws a new
 * background utilization and moves the completion call to the job due
 * next. Returns the removed job record (the caller's, prim_prg_mem_free;
 * its id still set) for a completion or termination, else NULL; a
 * completion or termination of a job not in the list changes nothing. */
NmuT_Resource_Job *nmu_resource_job_table_recompute(NmuT_Resource_Element *element, int job_number,
                                                    NmuT_Resource_Job *new_job, int reason);

/* The scheduled completion call: job_id (borrowed) is the due job's id,
 * code its job number. */
void nmu_resource_job_completed(void *job_id, int code);

/* Borrows element: the share of its capacity that each of job_count jobs
 * gets. */
double nmu_resource_proc_fraction_get(const NmuT_Resource_Element *element, int job_count);

/* Borrows element: draws its background utilization from its series'
 * value now, and keeps both. */
double nmu_resource_bg_utilization_get(NmuT_Resource_Element *element);

/* The scheduled call at a change of the background series (code -2);
 * borrows the element. */
void nmu_resource_bg_utilization_update(void *element, int code);

/* Borrows element: draws its idle period since idle_start_time into its
 * statistic as ten background pulses. */
void nmu_resource_bg_utilization_stats_update(NmuT_Resource_Element *element);

/* Ends the simulation: "Error in NMU Resource Support Package" and the two
 * lines. */
[[noreturn]] void nmu_resource_fatal_error(const char *line1, const char *line2);

#endif /* NMU_RESOURCE_SUPPORT_H */
