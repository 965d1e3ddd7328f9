/*
 * gna_ubo_task_cli.h: the task client's state block and its action engine
 * (gna_ubo_task_cli_engine.cpp).
 *
 * One task client carries one UBO connection: it acts for one tier of one
 * task instance and carries at most one transport connection, to one peer
 * tier, through its node's TPAL module. The engine takes actions from the
 * kernel's task interface and, for each, carries it out, hands it to the
 * client's task manager (another connection or tier must carry it), or
 * skips it; then it follows the action's dependents, depth first.
 *
 * What the block owns: my_tier_name, the pending actions (private copies,
 * in arrival order), its one "tpal_req" with the texts the client put in it
 * (tpal_req_texts: TPAL rewrites "Remote Address", so they are never read
 * back from the ICI), and one hold of held_task_state (the kind-1 record of
 * its instance, taken when it first fetched the record).
 * gna_ubo_task_cli_sv_release gives all of it back.
 */
#ifndef GNA_UBO_TASK_CLI_H
#define GNA_UBO_TASK_CLI_H

#include <sim_kernel.h>

#include "gna_app_records.h"
#include "gna_ubo_support.h"
#include "sim_fsm.h"

/* The texts of the client's "tpal_req", its own copies ("Service",
 * "Protocol", "Remote Address"); NULL where it set none. */
typedef struct GnaT_Ubo_Tpal_Req_Texts {
    char *service;
    char *protocol;
    char *remote_address;
} GnaT_Ubo_Tpal_Req_Texts;

/* ---- the state variables, in declaration order ---- */
// clang-format off
#define GNA_UBO_TASK_CLI_FIELDS(F)                                                                         \
    F(int, ltrace_active)                       /* trace label "gna" or "gna_ubo" */                       \
    F(GnaT_App_Session *, session_ptr)          /* the connection's record (parent memory) */              \
    F(GnaT_Ubo_Tier_State *, task_state_info_ptr) /* the instance's tier array; NULL until fetched */      \
    F(Ici *, tpal_req_iciptr)                   /* the connection's "tpal_req" */                          \
    F(double, action_start_time)                /* when the last action was processed */                   \
    F(Evhandle, wait_time_evh)                  /* never scheduled */                                      \
    F(UbtT_Action *, last_executed_action_handle_ptr) /* unused: pending_action_lptr holds them */         \
    F(char[128], pid_string)                    /* "gna_ubo_task_cli (%d)" */                              \
    F(int, tier_identifier)                     /* own tier index; GnaC_Ubo_Unset */                       \
    F(int, peer_tier_known)                                                                                \
    F(Objid, my_tpal_objid)                     /* the node's TPAL module */                               \
    F(int, transport_conn_established)          /* OPEN confirmation received */                           \
    F(int, transport_conn_close_sent)                                                                      \
    F(int, transport_conn_close_received)                                                                  \
    F(int, ubo_connection_completed)            /* the tier's Done was processed */                        \
    F(char *, my_tier_name)                     /* own copy */                                             \
    F(Prohandle, my_prohandle)                                                                             \
    F(int, wait_action_transfer)                /* 1: created to carry a wait action, else -1 */           \
    F(PrgT_List *, pending_action_lptr)         /* UbtT_Action copies waiting for the OPEN, in order */    \
    F(GnaT_Ubo_Task_State *, held_task_state)   /* the kind-1 record this client holds, or NULL */         \
    F(GnaT_Ubo_Tpal_Req_Texts, tpal_req_texts)  /* the texts put in tpal_req_iciptr */
// clang-format on

typedef struct GnaT_Ubo_Task_Cli_Sv {
    int fsm_position; /* the frame's position word, always first */
    SIM_FSM_DECLARE_FIELDS(GNA_UBO_TASK_CLI_FIELDS)
} GnaT_Ubo_Task_Cli_Sv;

/* ---- the engine (gna_ubo_task_cli_engine.cpp) ---- */

/* The block's initial values; my_prohandle the calling process,
 * session_ptr and ltrace_active left as they are. */
void gna_ubo_task_cli_sv_init(GnaT_Ubo_Task_Cli_Sv *sv);
/* Gives back what the block owns (see above) and its hold of
 * held_task_state; the fields it frees are left NULL. */
void gna_ubo_task_cli_sv_release(GnaT_Ubo_Task_Cli_Sv *sv);

/* The passive OPEN of a served tier's listening client. */
void gna_ubo_task_cli_passive_cli_open(GnaT_Ubo_Task_Cli_Sv *sv);
/* Finds and starts the first action of a new active client: the action
 * handed over in the current process interrupt's "gna_ubo_info", else the
 * first action of the connection's instance. */
void gna_ubo_task_cli_first_action_process(GnaT_Ubo_Task_Cli_Sv *sv);
/* Starts an action handed to this client (selector 1): the source-tier
 * test, the implicit open of a message send or wait without connection. */
void gna_ubo_task_cli_action_start(GnaT_Ubo_Task_Cli_Sv *sv, UbtT_Action action, int selector);
/* Carries out, hands over or skips one action: 1 to go on with its
 * source-end dependents, 0 to stop. */
int gna_ubo_task_cli_action_process(GnaT_Ubo_Task_Cli_Sv *sv, UbtT_Action action);
/* Processes the dependents of list selector (1 source end, 0 destination
 * end), depth first. */
void gna_ubo_task_cli_dependent_actions_process(GnaT_Ubo_Task_Cli_Sv *sv, UbtT_Action action, int selector);
/* Skips an action: its source-end dependents, then its destination-end
 * ones. */
void gna_ubo_task_cli_next_valid_action_process(GnaT_Ubo_Task_Cli_Sv *sv, UbtT_Action action);
/* 1 when the name of the action's tier under selector is my_tier_name. */
int gna_ubo_task_cli_current_tier_is_action_source(GnaT_Ubo_Task_Cli_Sv *sv, UbtT_Action action, int selector);
/* The same test; a mismatch always prints a debugger message. */
int gna_ubo_task_cli_current_tier_is_action_destination(GnaT_Ubo_Task_Cli_Sv *sv, UbtT_Action action, int selector);
/* The explicit OPEN to the tier of entry tier_index. */
void gna_ubo_task_cli_transport_connection_open(GnaT_Ubo_Task_Cli_Sv *sv, int tier_index);
/* A close action: its 1-byte message, then CLOSE; or the hand-over. */
void gna_ubo_task_cli_transport_connection_close(GnaT_Ubo_Task_Cli_Sv *sv, UbtT_Action action);
/* Sends a "gna" message of bytes carrying action (transfer 1: a transfer
 * message), or keeps the action pending while no connection is open. */
void gna_ubo_task_cli_message_send(GnaT_Ubo_Task_Cli_Sv *sv, UbtT_Action action, int bytes, int transfer);
/* A wait action of wait_time seconds: a CPU job on the own tier, a
 * transfer message to the peer tier, or the hand-over. */
void gna_ubo_task_cli_wait_time_schedule(GnaT_Ubo_Task_Cli_Sv *sv, UbtT_Action action, double wait_time);
/* Ends the tier's part on this connection: CLOSE, wait for it, or the
 * client's end. */
void gna_ubo_task_cli_tier_done_processing(GnaT_Ubo_Task_Cli_Sv *sv);
/* The OPEN confirmation: the connection is up; an active client runs its
 * pending actions, then the tier-done processing when the tier is done. */
void gna_ubo_task_cli_open_confirmed(GnaT_Ubo_Task_Cli_Sv *sv);
/* The tier array of the action's instance: the held record's, else the
 * record fetched with the action's task, which the client then holds. NULL
 * when it holds none and the instance has ended. */
GnaT_Ubo_Tier_State *gna_ubo_task_cli_tiers_get(GnaT_Ubo_Task_Cli_Sv *sv, UbtT_Action action);
/* Returns a new text (prim_prg_mem_alloc; the caller frees it): the name
 * of action type type, "Unknown" for any other. */
char *gna_ubo_task_cli_action_name_get(int type);
/* Ends the run under "Error in gna_ubo_task_cli:" with up to three lines
 * (NULL ends them). */
[[noreturn]] void gna_ubo_task_cli_error(const char *line1, const char *line2, const char *line3);
/* The debugger paragraph of three lines under pid_string. */
void gna_ubo_task_cli_warn(GnaT_Ubo_Task_Cli_Sv *sv, const char *line1, const char *line2, const char *line3);

#endif /* GNA_UBO_TASK_CLI_H */
