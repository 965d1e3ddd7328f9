/*
 * gna_custom_mgr.h: the custom application manager's state block and its
 * function block.
 *
 * One manager runs one custom application of a profile on a node. Its
 * functions work on its state block (GnaT_Custom_Mgr_Sv) and on the records
 * of gna_custom_support.h:
 *
 *   gna_custom_mgr_phases.cpp   a task's phase records, symbolic source and
 *                               destination names, the phases ready to
 *                               start, where each runs, the phase commands
 *                               to and from other nodes' managers and the
 *                               request that a server node start the same
 *                               application
 *   gna_custom_mgr_tasks.cpp    a phase's transactions, the end of phases
 *                               and tasks, the next task, the task
 *                               statistics (stand-ins for now:
 *                               models/std/stand_in/gna_custom_mgr_tasks_stand_in.cpp)
 *
 * Names with a fixed meaning in phase descriptions are those of
 * gna_custom_support.h, and the context "Original Node": resolutions made
 * by the manager that started the task.
 */
#ifndef GNA_CUSTOM_MGR_H
#define GNA_CUSTOM_MGR_H

#include <sim_kernel.h>

#include "gna_app_records.h"
#include "gna_custom_support.h"
#include "nmu_dt.h"
#include "nmu_pr.h"
#include "nmu_resource_support.h"
#include "sim_fsm.h"

/* Statistic handles per statistic: one per distinct task name. */
#define GnaC_Custom_Mgr_Dimension_Count 100
/* Size of the manager's name buffers. */
#define GnaC_Custom_Mgr_Name_Size 256
/* The context of resolutions made by the manager that started the task. */
#define GnaC_Custom_Original_Node "Original Node"
/* application_start_time of an application not yet started. */
#define GnaC_Custom_Mgr_Not_Started (2.0 * 1e100)

/* ---- the state variables, in declaration order ---- */
// clang-format off
#define GNA_CUSTOM_MGR_FIELDS(F)                                                                         \
    F(GnaT_App_Instance *, custom_info_ptr)     /* the instance; the manager's unless remote */          \
    F(void *, arg_mem_ptr)                      /* the argument memory as received */                    \
    F(int, trace_active)                        /* the trace label "gna_custom" */                       \
    F(GnaT_Custom_Desc *, custom_params_ptr)    /* shared: the application's custom description */      \
    F(PrgT_List *, server_list)                 /* interned server names; position = server index */    \
    F(int, max_server_index)                    /* -1 when the last parsed task found no row */          \
    F(GnaT_Custom_Server_Info **, server_info_array_ptr) /* one per server index */                      \
    F(GnaT_Custom_Task_Info **, task_info_array_ptr)     /* one per task index */                        \
    F(PrgT_List *, unstarted_task_list)         /* GnaT_Custom_Task_Weight */                            \
    F(NmuT_Dt_Table *, session_record_handle)   /* "Custom session records" */                           \
    F(double, application_end_time)                                                                      \
    F(Ici *, cli_ici_ptr)                       /* the ICI of the interrupt being handled */             \
    F(NmuPrT_Process_Record *, own_process_record_handle)                                                \
    F(const char *, appl_name_ptr)              /* shared: the application's name */                     \
    F(PrgT_List *, symbolic_resolutions_lptr)   /* GnaT_Custom_Symbolic_Resolution */                    \
    F(int, i_am_source)                         /* the node sources a phase or a UBO task */             \
    F(Prohandle, my_prohandle)                                                                           \
    F(char[GnaC_Custom_Mgr_Name_Size], tpal_name) /* "Address" of the node's TPAL module */              \
    F(Stathandle[GnaC_Custom_Mgr_Dimension_Count], response_time_stathandle)                             \
    F(Stathandle[GnaC_Custom_Mgr_Dimension_Count], global_response_time_stathandle)                      \
    F(Stathandle[GnaC_Custom_Mgr_Dimension_Count], req_gen_time_stathandle)                              \
    F(Stathandle[GnaC_Custom_Mgr_Dimension_Count], req_size_stathandle)                                  \
    F(Stathandle[GnaC_Custom_Mgr_Dimension_Count], total_req_gen_time_stathandle)                        \
    F(Stathandle[GnaC_Custom_Mgr_Dimension_Count], total_req_size_stathandle)                            \
    F(Stathandle[GnaC_Custom_Mgr_Dimension_Count], resp_size_stathandle)                                 \
    F(Stathandle[GnaC_Custom_Mgr_Dimension_Count], total_resp_size_stathandle)                           \
    F(const char *, my_own_source_name)         /* shared: source of the phase last started as source */ \
    F(char[GnaC_Custom_Mgr_Name_Size], global_msg) /* trace lines */                                     \
    F(NmuT_Resource_Handle *, cpu_resource_hndl)                                                         \
    F(Objid, own_node_objid)                                                                             \
    F(Objid, own_module_objid)                                                                           \
    F(PrgT_List *, ubo_task_lptr)               /* shared: the node's UBO list */                        \
    F(int, next_avail_dimension)                                                                         \
    F(PrgT_String_Hash_Table *, ubo_resp_time_stat_hash_table_ptr)                                       \
    F(int, custom_mgr_index)                                                                             \
    F(double, application_start_time)           /* GnaC_Custom_Mgr_Not_Started until the first task */   \
    F(Stathandle, app_resp_time_lstathandle)                                                             \
    F(Stathandle, app_resp_time_gstathandle)                                                             \
    F(int, number_of_tasks_completed)                                                                    \
    F(int, custom_mgr_profile_index)                                                                     \
    F(char[GnaC_Custom_Mgr_Name_Size], previous_source_name) /* node of the delegated phase's source */  \
    F(int, invoked_phase_index)                 /* phase of the last command from another manager */    \
    F(int, phases_already_parsed)                                                                        \
    F(char[128], pid_string)                    /* "gna_custom_mgr (%d)" */
// clang-format on

typedef struct GnaT_Custom_Mgr_Sv {
    int fsm_position; /* the frame's position word, always first */
    SIM_FSM_DECLARE_FIELDS(GNA_CUSTOM_MGR_FIELDS)
} GnaT_Custom_Mgr_Sv;

/* ---- phases, destinations and delegation (gna_custom_mgr_phases.cpp) ---- */

/* 1 when source equals a name of the instance's source list, else 0. */
int gna_custom_mgr_source_check(GnaT_Custom_Mgr_Sv *sv, const char *source);

/* Returns a new array of new phase records of the task, one per phase of
 * its description: source flags (setting i_am_source), destination servers
 * and dependency lists. max_server_index is -1 when no phase found its
 * "Destination Preferences" row. */
GnaT_Custom_Phase_Info **gna_custom_mgr_destination_parse(GnaT_Custom_Mgr_Sv *sv, int task);

/* Gives the task its phase records and sets phases_already_parsed. */
void gna_custom_mgr_remote_init(GnaT_Custom_Mgr_Sv *sv, int task);

/* Fills the phase's weighted servers and server indexes from the first row
 * of the module's "Destination Preferences" whose "Symbolic Name" is
 * symbolic_name: 1 when there is one, else 0. A module with rows sets
 * max_server_index to 0 first, then to the largest index seen. */
int gna_custom_servers_parse(GnaT_Custom_Mgr_Sv *sv, const char *symbolic_name, GnaT_Custom_Phase_Info *phase);

/* The server index of server_name in server_list; a new name is appended
 * (its interned text, which neither the list nor the new server record
 * owns) with a new server record. */
int gna_custom_mgr_find_server_index(GnaT_Custom_Mgr_Sv *sv, PrgT_List *server_list, const char *server_name);

/* Index of the first of the first count phases named phase_name, or -1. */
int gna_custom_mgr_dependency_index(GnaT_Custom_Mgr_Sv *sv, const char *phase_name, GnaT_Custom_Phase_Info **phases,
                                    int count);

/* Returns a new list of new int * phase indexes of the task that start
 * now; each gets state 1. */
PrgT_List *gna_custom_mgr_new_phases_get(GnaT_Custom_Mgr_Sv *sv, int task);

/* Starts the task's ready phases: here, on another node's manager (process
 * interrupt -8), or as local work. continuing is 0 from every caller. */
void gna_custom_mgr_phase_schedule(GnaT_Custom_Mgr_Sv *sv, int task, const char *context_name, int continuing);

/* The server index of symbolic_name under context_name: -1 for "Not
 * Applicable", the recorded index, else -100, or with mode 2 a draw among
 * the phase's servers (recorded; -1 when it has none, after the
 * not-resolved log entry). */
int gna_custom_mgr_symbolic_index_resolve(GnaT_Custom_Mgr_Sv *sv, GnaT_Custom_Phase_Info *phase,
                                          const char *symbolic_name, const char *context_name, int mode);

/* The name recorded for symbolic_name under context_name, or NULL; mode 3
 * records resolved_name when there is none. Recorded texts are interned. */
const char *gna_custom_mgr_symbolic_name_resolve(GnaT_Custom_Mgr_Sv *sv, const char *symbolic_name,
                                                 const char *resolved_name, const char *context_name, int mode);

/* The server index 0 to max_server_index named resolved_name, or -100. */
int gna_custom_mgr_tpal_name_resolve(GnaT_Custom_Mgr_Sv *sv, const char *resolved_name);

/* One weighted draw among count servers: the server index at the drawn
 * position of server_index_list, or -1 without servers. */
int gna_custom_mgr_server_pick(GnaT_Custom_Mgr_Sv *sv, const GnaT_Custom_Weighted_Server *servers,
                               PrgT_List *server_index_list, int count);

/* Asks the client/server manager of the server's node to start this
 * profile application there until end_time (process interrupt 0). */
void gna_custom_mgr_next_server_contact(GnaT_Custom_Mgr_Sv *sv, int server_index, double end_time);

/* A phase command from another manager (consumes ici, a
 * "gna_custom_mgr_info"): Source Register, Begin or Phase Completion. */
void gna_custom_mgr_remote_command_process(GnaT_Custom_Mgr_Sv *sv, Ici *ici);

/* ---- transactions, task completion (gna_custom_mgr_tasks.cpp) ---- */

/* Issues the phase's transactions (continuing: the next one of a phase). */
void gna_custom_mgr_phase_process(GnaT_Custom_Mgr_Sv *sv, GnaT_Custom_Phase_Info *phase, int continuing);
/* Writes the statistics of a task that ended. */
void gna_custom_mgr_end_of_task_stats_write(GnaT_Custom_Mgr_Sv *sv, int dimension, int task);
/* Schedules the task after task by "Task Ordering". */
void gna_prof_next_task_schedule(GnaT_Custom_Mgr_Sv *sv, int task);

#endif /* GNA_CUSTOM_MGR_H */
