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

#endif /* GNA_UBO_SUPPORT_H */
