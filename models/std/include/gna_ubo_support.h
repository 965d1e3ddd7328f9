/*
 * gna_ubo_support.h: the records of task replay, the replay of a task file
 * tier by tier across nodes. Its source (applications/custom/
 * gna_ubo_support.cpp) registers the "gna_ubo_info" ICI format and checks a
 * task file against a node's served tiers. The packages that fill and read
 * the records (the custom manager's hand-over of a task file, the
 * application and task managers and the task client of the replay, and the
 * client/server manager's served tiers) write their functions beside their
 * process models.
 *
 * - GnaT_Tier_Server: one tier that one node serves, an element of the
 *   simulation's tier list global_tier_info_lptr (the client/server
 *   manager's); the replay places tiers on nodes from it.
 * - GnaT_Ubo_Task_State: one running instance of a task file (kind 1), or
 *   one tier served by a server node (kind 2).
 * - GnaT_Ubo_Tier_State: where one tier of a kind-1 instance runs.
 * - GnaT_Ubo_Conn_Info: one connection between two tiers, carried by one
 *   task client; the connection's GnaT_App_Session names it.
 * - GnaT_Ubo_Appl_Rec: the argument memory of the replay's application
 *   manager, one per task file of a custom application.
 *
 * Records are plain structures allocated zero-filled with
 * prim_prg_mem_alloc and freed with prim_prg_mem_free. Task handles are
 * kept by value. The fields lie as the platform lays them out: nothing
 * copies these records by a fixed byte count.
 */
#ifndef GNA_UBO_SUPPORT_H
#define GNA_UBO_SUPPORT_H

#include <sim_kernel.h>

#include "nmu_dist_support.h"
#include "nmu_resource_support.h"

struct GnaT_Tier_Info;

/* "Not set" in the tier and connection indexes below. */
#define GnaC_Ubo_Unset ((int)0x80000003)
/* The peer tier name of a connection whose peer is not yet known. */
#define GnaC_Ubo_Peer_Unspecified "Unspecified"

/* One tier that one node serves; owns its two texts, not the tier entry. */
typedef struct GnaT_Tier_Server {
    struct GnaT_Tier_Info *tier; /* the "UBO Tier Information" entry (shared) */
    int tier_index;              /* GnaC_Ubo_Unset in the simulation's list; set in the replay's copies */
    Objid tpal_module_objid;     /* the serving node's TPAL module */
    char *tpal_address;          /* the serving node's TPAL address */
    char *transport;             /* the row's "Protocol" */
    double popularity;
} GnaT_Tier_Server;

/* Kinds of GnaT_Ubo_Task_State. */
#define GnaC_Ubo_Task_Instance 1    /* one running instance of a task file */
#define GnaC_Ubo_Task_Served_Tier 2 /* one tier served by a server node */

/* The task record. */
typedef struct GnaT_Ubo_Task_State {
    int kind; /* GnaC_Ubo_Task_* */
    /* Kind 1: the instance created from the task file; kind 2: the task of
     * the latest action that reached one of the tier's clients (unset at
     * first). */
    UbtT_Task task;
    int tier_count; /* kind 1 */
    /* Kind 1: tier_count GnaT_Ubo_Tier_State, in the task's tier order;
     * kind 2: the served tier's GnaT_Tier_Server. */
    void *tiers;
    NmuT_Resource_Handle *cpu_resource;      /* where the wait actions of the record's clients run */
    double start_time;                       /* kind 1: creation of the instance */
    Stathandle *resp_time_stathandle;        /* kind 1: private copy of the local response-time statistic */
    Stathandle *global_resp_time_stathandle; /* kind 1: private copy of the global one */
    /* The processes that keep the record alive (gna_ubo_task_state_hold);
     * the last to let go frees it. */
    int holder_count;
} GnaT_Ubo_Task_State;

/* Where one tier of a kind-1 instance runs; owns its tier information and
 * its texts. */
typedef struct GnaT_Ubo_Tier_State {
    struct GnaT_Tier_Info *tier_info; /* private copy of the chosen server's tier entry */
    int tier_index;                   /* the tier's index in the task */
    int task_identifier;              /* the same in every tier of one instance */
    Objid tpal_module_objid;          /* the hosting node's TPAL module */
    char *tpal_address;               /* the hosting node's TPAL address */
    char *protocol;                   /* the transport registered for the tier there */
} GnaT_Ubo_Tier_State;

/* Kinds of GnaT_Ubo_Conn_Info. */
#define GnaC_Ubo_Conn_Active 1  /* the client opens the transport connection */
#define GnaC_Ubo_Conn_Passive 2 /* the client listens on a served tier's port */
/* Connection index of a connection made to carry a wait action to another
 * tier, until its first open, close or message-send action. */
#define GnaC_Ubo_Conn_Index_Wait_Carrier (-2)
/* Connection status. */
#define GnaC_Ubo_Conn_Created 0
#define GnaC_Ubo_Conn_Open 1
#define GnaC_Ubo_Conn_Terminated 3

/* One connection between two tiers, carried by one task client. */
typedef struct GnaT_Ubo_Conn_Info {
    int kind;            /* GnaC_Ubo_Conn_Active or _Passive */
    int task_identifier; /* a passive connection learns it from its first action */
    char *own_tier_name;
    char *peer_tier_name; /* GnaC_Ubo_Peer_Unspecified until known */
    int own_tier_index;   /* GnaC_Ubo_Unset when unset */
    int peer_tier_index;  /* GnaC_Ubo_Unset while the peer is unspecified */
    int conn_index;       /* the task file's connection index, GnaC_Ubo_Unset, or _Wait_Carrier */
    int status;           /* GnaC_Ubo_Conn_Created, _Open or _Terminated */
} GnaT_Ubo_Conn_Info;

/* Modes of GnaT_Ubo_Appl_Rec. */
#define GnaC_Ubo_Appl_Serial 0
#define GnaC_Ubo_Appl_Concurrent 1

/* What a custom manager hands the replay's application manager for one
 * task file. */
typedef struct GnaT_Ubo_Appl_Rec {
    char *file_name;                   /* the name given to ubt_task_create */
    double first_task_offset;          /* seconds after the manager's start */
    NmuT_Dist_Handle *inter_task_dist; /* the delay between instances */
    int repetition_limit;              /* instances after the first; -1 no limit */
    int mode;                          /* GnaC_Ubo_Appl_* */
    int type_of_service;               /* the custom application's; not read by the replay */
    int notify;                        /* 1: report to the custom manager when done */
    int task_index;                    /* the custom manager's task index, returned in the report */
} GnaT_Ubo_Appl_Rec;

/* The ICI of the replay's processes: the interrupt -11 that ends a UBO
 * task at its custom manager carries "task index". Pointers default to
 * NULL, integers to -1. */
#define GnaC_Ubo_Info_Ici_Format "gna_ubo_info"
#define GnaC_Ubi_Application_Id "Application ID"             /* pointer */
#define GnaC_Ubi_Action_Handle "action_handle"                /* pointer */
#define GnaC_Ubi_Next_Tier_Name "next_tier_name"              /* pointer: text */
#define GnaC_Ubi_Next_Conn_Index "next_conn_index"            /* integer */
#define GnaC_Ubi_Current_Tier_Id "current_tier_id"            /* integer */
#define GnaC_Ubi_Task_Index "task index"                      /* integer: the custom manager's task */
#define GnaC_Ubi_Wait_Action_Transfer "wait_action_transfer"  /* integer */
/* The end of a UBO task, to its custom manager. */
#define GnaC_Ubo_Task_Done_Code (-11)

/* Process-interrupt codes among the replay's processes, all at the current
 * time with a "gna_ubo_info" ICI installed (except the next-task self
 * interrupt). */
#define GnaC_Ubo_Hand_Over (-99)       /* client -> task manager: another connection or tier must carry an action */
#define GnaC_Ubo_Tier_Done (-98)       /* client -> task manager (-> the tier's other clients): Done processed */
#define GnaC_Ubo_Client_Ended (-97)    /* client -> task manager: the client has ended */
#define GnaC_Ubo_Next_Task (-96)       /* application manager -> itself: start the next instance; no ICI */
#define GnaC_Ubo_Task_Mgr_Ended (-95)  /* task manager -> its parent: the task manager has ended */
#define GnaC_Ubo_Task_Finished GnaC_Ubo_Task_Done_Code /* application manager -> custom manager */

/* The warning function of a caller of gna_ubo_task_file_verify: up to
 * three lines (NULL ends them) under the caller's heading. */
typedef void (*GnaT_Ubo_Warn_Proc)(const char *line1, const char *line2, const char *line3);

/* 1 when ubo_list (GnaT_Ubo_Task_State, borrowed) has a served tier
 * (kind 2) named tier_name, else 0. */
int gna_ubo_tier_is_served(PrgT_List *ubo_list, const char *tier_name);

/* 1 when the task file loads, its first action is valid and that action's
 * source tier is served in ubo_list; else 0 after a warning through warn
 * (a file that does not load, an invalid first action) or, for a tier not
 * served, the log entry of profile, application and file (none when
 * application is NULL) and a warning too when trace is set. The instance
 * made for the check is released. */
int gna_ubo_task_file_verify(PrgT_List *ubo_list, const char *file, const char *profile, const char *application,
                             GnaT_Ubo_Warn_Proc warn, int trace);

/* ---- the records' lives ----
 *
 * The replay's records are made and released only through the functions
 * below. A kind-1 task record lives while it has holders: the application
 * manager from the instance's creation until its task manager has ended,
 * and every task client from the moment it fetches the record until it
 * ends. The last holder to let go frees it with everything it owns, and
 * ends its instance when that is still valid, so that no instance
 * outlives every record of it and no record outlives its instance. */

struct GnaT_App_Session;

/* Returns a new kind-1 record of the instance task (the record's, ended
 * by the last drop when still valid): its tier count, an array of that many
 * tier entries (tier index and task identifier GnaC_Ubo_Unset, nothing
 * else), start time now, cpu_resource (borrowed), private copies of the
 * two statistic handles, no holder. NULL when an allocation fails. */
GnaT_Ubo_Task_State *gna_ubo_instance_state_create(UbtT_Task task, NmuT_Resource_Handle *cpu_resource,
                                                   Stathandle local_stat, Stathandle global_stat);

/* Fills tier entry position (0 .. tier count - 1; any other does nothing)
 * of a kind-1 record: a private tier information of tier_name and
 * listening_port, the tier's index in the task, task_identifier,
 * tpal_module, and copies of tpal_address and protocol. The texts are
 * borrowed. An entry filled before is emptied first. */
void gna_ubo_instance_tier_set(GnaT_Ubo_Task_State *state, int position, const char *tier_name, int listening_port,
                               int task_identifier, Objid tpal_module, const char *tpal_address,
                               const char *protocol);

/* Returns a new kind-2 record of served (borrowed: the record owns
 * nothing), its task all-zero, cpu_resource borrowed; NULL when the
 * allocation fails. */
GnaT_Ubo_Task_State *gna_ubo_served_tier_state_create(GnaT_Tier_Server *served, NmuT_Resource_Handle *cpu_resource);

/* Adds one holder of state (NULL does nothing). */
void gna_ubo_task_state_hold(GnaT_Ubo_Task_State *state);

/* Drops one holder of state (NULL does nothing). When none is left the
 * record goes: a kind-1 record with its tier array, the entries' copies and
 * the statistic handle copies, and its instance is ended when still
 * valid; a kind-2 record alone (the served tier stays its owner's). */
void gna_ubo_task_state_mem_destroy(GnaT_Ubo_Task_State *state);

/* Returns a new connection record (GnaT_App_Session) of kind
 * (GnaC_Ubo_Conn_*) for task_state (borrowed), owned by owner (the task
 * manager): service name a copy of "UBO Task", no task client yet, and its
 * new GnaT_Ubo_Conn_Info (task identifier, tier indexes and connection
 * index GnaC_Ubo_Unset, a copy of own_tier_name or NULL, a copy of
 * peer_tier_name or of GnaC_Ubo_Peer_Unspecified for NULL, status
 * GnaC_Ubo_Conn_Created). NULL when an allocation fails. */
struct GnaT_App_Session *gna_ubo_session_create(int kind, GnaT_Ubo_Task_State *task_state, Prohandle owner,
                                                const char *own_tier_name, const char *peer_tier_name);

/* Frees a connection record made by gna_ubo_session_create with its
 * connection information and their texts (not the task record). NULL does
 * nothing. */
void gna_ubo_session_free(struct GnaT_App_Session *session);

/* Destroys a "gna_ubo_info" ICI with the private copies it carries (the
 * action in "action_handle", the text in "next_tier_name"). Its receiver
 * calls it once the clients it invoked or created for it have returned.
 * NULL does nothing. */
void gna_ubo_info_ici_destroy(Ici *ici);

#endif /* GNA_UBO_SUPPORT_H */
