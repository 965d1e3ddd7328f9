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
 *   gna_custom_mgr_tasks.cpp    a phase's transactions through clients or
 *                               as CPU work, the end of phases and tasks,
 *                               the next task, the task statistics and the
 *                               hand-over of UBO tasks
 *   gna_custom_mgr.cpp          the process model: its states and the
 *                               interrupts it answers
 *
 * Names with a fixed meaning in phase descriptions are those of
 * gna_custom_support.h, and the context "Original Node": resolutions made
 * by the manager that started the task.
 */
#ifndef GNA_CUSTOM_MGR_H
#define GNA_CUSTOM_MGR_H

#include <sim_kernel.h>

#include <stdio.h>

#include "gna_app_records.h"
#include "gna_custom_support.h"
#include "gna_support.h"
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
    F(char[128], pid_string)                    /* "gna_custom_mgr (%d)" */                            \
    F(int, instance_owned)                      /* 1: custom_info_ptr is the manager's to free */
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

/* Issues the phase's transactions (continuing: the next one of a phase);
 * a phase without destination (server index -1) is one CPU job whose data
 * is the phase record. */
void gna_custom_mgr_phase_process(GnaT_Custom_Mgr_Sv *sv, GnaT_Custom_Phase_Info *phase, int continuing);

/* The client record of the oldest open connection to the server, or NULL;
 * keys whose record has left "Custom session records" are skipped. */
GnaT_App_Session *gna_custom_mgr_connection_check(GnaT_Custom_Mgr_Sv *sv, int server_index);

/* Hands one request batch to a client: client (when reuse is 1) or a new
 * one; queued instead when the phase's connections are at their limit.
 * command is one of GnaC_Custom_Request_*. */
void gna_custom_mgr_session_spawn(GnaT_Custom_Mgr_Sv *sv, GnaT_App_Session *client, GnaT_Custom_Phase_Info *phase,
                                  int reuse, int command, int requests, int first);

/* The end of a phase (mode 1: not from a client connection): the closing
 * request of a reused connection, the end of the task or the phase's
 * report to its originator, or the next ready phases. */
void gna_custom_mgr_end_of_phase_process(GnaT_Custom_Mgr_Sv *sv, GnaT_Custom_Phase_Info *phase,
                                         GnaT_App_Session *client, int server_index, int mode);

/* Writes the statistics of a task that ended. */
void gna_custom_mgr_end_of_task_stats_write(GnaT_Custom_Mgr_Sv *sv, int dimension, int task);
/* Schedules the task after task by "Task Ordering". */
void gna_prof_next_task_schedule(GnaT_Custom_Mgr_Sv *sv, int task);
/* Draws and removes a task of unstarted_task_list by weight: its index, or
 * -1 (an empty list, or no entry of weight above 0 reached). */
int gna_custom_mgr_random_task_choose(GnaT_Custom_Mgr_Sv *sv);

/* Hands the UBO task file of task to a new gna_ubo_appl_mgr, when the file
 * is valid and its first tier is served here. */
void gna_custom_mgr_ubo_traffic_info_process(GnaT_Custom_Mgr_Sv *sv, const char *file, int task);
/* 1 when the UBO task file loads and its first action's source tier is
 * one this node serves, else 0 (after a warning or a log entry). */
int gna_clsvr_mgr_ubo_traf_spec_verify(GnaT_Custom_Mgr_Sv *sv, const char *file);
/* 1 when the node's UBO list has a served tier of that name. */
int gna_clsvr_mgr_ubo_tier_is_supported(GnaT_Custom_Mgr_Sv *sv, const char *tier_name);
/* The manager's local "UBO.Task Response Time (sec)" of name, registered
 * at its first request with the next of the manager's indices. The handle
 * is the manager's until close_mgr. */
Stathandle *gna_custom_mgr_ubo_resp_time_handle_get(GnaT_Custom_Mgr_Sv *sv, const char *name);
/* The same, global, with one table and one index counter for the run. */
Stathandle *gna_custom_mgr_ubo_global_resp_time_handle_get(GnaT_Custom_Mgr_Sv *sv, const char *name);
/* Frees the manager's UBO statistic table with its handles. */
void gna_custom_mgr_ubo_resp_time_table_free(GnaT_Custom_Mgr_Sv *sv);

/* ---- messages ---- */

/* Ends the run under "Error in gna_custom_mgr:" (NULL lines are empty). */
PRIM_NORETURN void gna_custom_mgr_error(const char *line1, const char *line2, const char *line3);
/* A debugger paragraph under "Warning from gna_custom_mgr:". */
void gna_custom_mgr_warn(const char *line1, const char *line2, const char *line3);

/* A trace line under "gna_custom", when the manager traces. */
template <class... A>
void gna_custom_mgr_trace(GnaT_Custom_Mgr_Sv *sv, const char *fmt, A... args) {
    if (!sv->trace_active) return;
    snprintf(sv->global_msg, sizeof sv->global_msg, fmt, args...);
    prim_prg_odb_print_minor(sv->global_msg, (const char *)NULL);
}

/* Schedules process interrupt -8 with a new "gna_custom_mgr_info" holding
 * the task, the phase and the own handle to target; fill sets the rest. */
template <class Fill>
void gna_custom_phase_command_send(GnaT_Custom_Mgr_Sv *sv, Prohandle target, int task, int phase, Fill fill) {
    Ici *ici = prim_ici_create(GnaC_Custom_Mgr_Info_Ici_Format);
    prim_ici_attr_set(ici, GnaC_Cmi_Task_Index, task);
    prim_ici_attr_set(ici, GnaC_Cmi_Phase_Index, phase);
    prim_ici_attr_set(ici, GnaC_Cmi_Prohandle, &sv->my_prohandle);
    fill(ici);
    Ici *previous = prim_ici_install(ici);
    prim_intrpt_schedule_process(target, prim_sim_time(), GnaC_Cmi_Phase_Command_Code);
    prim_ici_install(previous);
}

/* Sets a text attribute of ici to the interned copy of text. */
inline void gna_custom_text_attr_set(Ici *ici, const char *attr, const char *text) {
    prim_ici_attr_set(ici, attr, gna_custom_text_intern(text));
}

#endif /* GNA_CUSTOM_MGR_H */
