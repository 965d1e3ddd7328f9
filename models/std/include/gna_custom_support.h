/*
 * gna_custom_support.h: the records of the custom application, the
 * simulation-wide registry of custom application managers and the texts
 * they share (gna_custom_support.cpp).
 *
 * Where the records come from and where they go:
 * - Task and phase descriptions (GnaT_Custom_Task_Desc and the three below
 *   it) are the entries of the data-definition category "Task
 *   Descriptions", published by a configuration process at the start of the
 *   run; the application configuration stores pointers to them in each
 *   custom description (GnaT_Custom_Desc.tasks) and the custom manager reads
 *   them.
 * - Task, phase and server information, symbolic resolutions and task
 *   weights are the custom manager's runtime records.
 * - A request record is the argument memory of one invocation of a custom
 *   client, made by the manager.
 * - The registry (gna_global_custom_mgr_lptr) lists one entry per running
 *   custom manager, in registration order; managers find one another
 *   through it, by source name or by node and application.
 *
 * Ownership: each record has a create function (a new zero-filled record)
 * and a free function that consumes the record and exactly what the
 * record's comment says it owns; a NULL record is ignored by every free.
 * Texts marked shared (const char *) are someone else's and never freed
 * through the record.
 */
#ifndef GNA_CUSTOM_SUPPORT_H
#define GNA_CUSTOM_SUPPORT_H

#include <sim_kernel.h>

#include "nmu_dist_support.h"
#include "nmu_dt.h"

struct GnaT_App_Instance;

/* ---- task and phase descriptions ---- */

/* Request parameters of a phase; owns its distributions. */
typedef struct GnaT_Custom_Phase_Req_Params {
    NmuT_Dist_Handle *init_time;               /* seconds: CPU job without destination, a client's first delay */
    NmuT_Dist_Handle *transaction_count;       /* integer part used */
    NmuT_Dist_Handle *request_generation_time; /* seconds: a client's CPU time before each later request */
    NmuT_Dist_Handle *request_size;            /* bytes */
    NmuT_Dist_Handle *request_packet_count;    /* integer part used */
} GnaT_Custom_Phase_Req_Params;

/* Response parameters of a phase; owns its distributions. The three unused
 * entries are read by no process and may be NULL. */
typedef struct GnaT_Custom_Phase_Resp_Params {
    NmuT_Dist_Handle *unused_1;
    NmuT_Dist_Handle *unused_2;
    NmuT_Dist_Handle *response_delay; /* seconds, carried in the requests */
    NmuT_Dist_Handle *response_size;  /* bytes; the handle itself is given to the client */
    NmuT_Dist_Handle *unused_5;
    NmuT_Dist_Handle *response_packet_count; /* integer part used */
} GnaT_Custom_Phase_Resp_Params;

/* Transaction relations. */
#define GnaC_Custom_Transaction_Serial 0     /* next transaction after the previous reply */
#define GnaC_Custom_Transaction_Concurrent 1 /* all transactions together */
/* The range of end marker modes. */
#define GnaC_Custom_End_Marker_Mode_Min 0
#define GnaC_Custom_End_Marker_Mode_Max 3

/* Dependency texts besides names of earlier phases, which are separated by
 * "," and compared exactly as written (no blank is dropped). */
#define GnaC_Custom_Dependency_Independent "Independent"
#define GnaC_Custom_Dependency_Previous_Phase "Previous Phase"
#define GnaC_Custom_Dependency_Separator ","
/* Symbolic names with a meaning of their own. */
#define GnaC_Custom_Previous_Source "Previous Source" /* a source or a destination */
#define GnaC_Custom_Not_Applicable "Not Applicable"   /* a destination: the phase runs as CPU work */

/* One phase of a task; owns its texts and both parameter records. */
typedef struct GnaT_Custom_Phase_Desc {
    char *phase_name;
    char *dependency;  /* "Independent", "Previous Phase" or phase names separated by "," */
    char *source;      /* a symbolic source name or "Previous Source" */
    char *destination; /* a symbolic destination name, "Not Applicable" or "Previous Source" */
    GnaT_Custom_Phase_Req_Params *req_params;
    GnaT_Custom_Phase_Resp_Params *resp_params;
    int transaction_relation; /* GnaC_Custom_Transaction_* */
    int end_marker_mode;      /* 0 to 3 */
    int connection_limit;     /* connections open at once when connections are not reused */
    int connection_reuse;     /* 0 one per transaction; else one kept; 1 also closes with a request */
} GnaT_Custom_Phase_Desc;

/* One task, an entry of "Task Descriptions" under its name; owns its texts,
 * its phase array and every phase in it. */
typedef struct GnaT_Custom_Task_Desc {
    char *task_name;
    int phase_count;
    GnaT_Custom_Phase_Desc **phases; /* phase_count phases in phase order; NULL when there are none */
    char *ubo_file_name;             /* NULL for a task of phases; with a file the phases are not used */
} GnaT_Custom_Task_Desc;

/* ---- the manager's runtime records ---- */

/* Phase states, also the task states 0 and 2. */
#define GnaC_Custom_Phase_Not_Started 0
#define GnaC_Custom_Phase_Started 1
#define GnaC_Custom_Phase_Done 2
/* Server indexes of a phase besides a server's own. */
#define GnaC_Custom_Server_None (-1)         /* no destination */
#define GnaC_Custom_Server_Unresolved (-100) /* the destination is not resolved */

/* One server of a phase's weighted server list; owns the name. */
typedef struct GnaT_Custom_Weighted_Server {
    char *name;
    double weight; /* "Selection Weight", normalised over the phase's servers */
} GnaT_Custom_Weighted_Server;

/* Per-phase runtime record; fields not set when the record is made start
 * at zero. Owns its lists with their elements and its weighted servers
 * with their names; the description is shared. */
typedef struct GnaT_Custom_Phase_Info {
    int phase_index;
    int task_index;
    int statistic_dimension; /* the task's */
    int state;               /* GnaC_Custom_Phase_* */
    int server_index;        /* a server index, or GnaC_Custom_Server_None / _Unresolved */
    int transactions_left;
    int transactions_total;
    int open_connections;
    int source_flag;                               /* 1 when this node is the phase's source */
    PrgT_List *dependency_list;                    /* int * phase indexes, or NULL */
    const GnaT_Custom_Phase_Desc *description;     /* shared */
    int server_count;                              /* entries of weighted_servers and server_index_list */
    GnaT_Custom_Weighted_Server *weighted_servers; /* server_count entries, or NULL */
    PrgT_List *server_index_list;                  /* int * server indexes, in the order of weighted_servers */
    PrgT_List *request_queue;                      /* int * request packet counts, oldest first */
    int delegated_flag;                            /* 1 when the phase runs for another node's manager */
    int begin_flag;                                /* 1 when that manager's command was Begin, 0 Source Register */
    Prohandle originator_prohandle;                /* where the phase completion goes */
    double start_time;                             /* time of the latest transaction issue */
} GnaT_Custom_Phase_Info;

/* Per-task runtime record; owns its phase array and every phase in it. */
typedef struct GnaT_Custom_Task_Info {
    int phase_count;
    int phases_remaining;
    int state; /* 0, or GnaC_Custom_Phase_Done when the task is done */
    int statistic_dimension;
    GnaT_Custom_Phase_Info **phases; /* phase_count entries once parsed, else NULL */
    double start_time;
    double total_request_size;            /* bytes */
    double total_request_generation_time; /* seconds */
    double total_response_size;           /* bytes */
} GnaT_Custom_Task_Info;

/* One server of the manager; owns its client list and its keys, not the
 * name. */
typedef struct GnaT_Custom_Server_Info {
    const char *server_name; /* shared */
    PrgT_List *client_list;  /* NmuT_Dt_Key * keys of open client connections, oldest first */
} GnaT_Custom_Server_Info;

/* An entry of the manager's resolution list, matched by symbolic name and
 * context together; owns nothing (its texts are interned or the manager's). */
typedef struct GnaT_Custom_Symbolic_Resolution {
    const char *symbolic_name;
    const char *resolved_name; /* a server name or a node's TPAL name */
    int server_index;          /* set by the index resolution only */
    const char *context_name;  /* "Original Node" or the TPAL name of the node that reported */
} GnaT_Custom_Symbolic_Resolution;

/* An unstarted task; owns nothing. */
typedef struct GnaT_Custom_Task_Weight {
    int task_index;
    double weight; /* the "Task Weight" */
    double normalised_weight;
} GnaT_Custom_Task_Weight;

/* Commands of a request record. */
#define GnaC_Custom_Request_Keep_Open 0
#define GnaC_Custom_Request_Send_Close 4
#define GnaC_Custom_Request_Close_With 5

/* The argument memory of one custom client invocation; owns nothing (the
 * table, texts, distribution and instance are the manager's). */
typedef struct GnaT_Custom_Request_Params {
    NmuT_Dt_Key connection_key; /* the client record's key in session_table (a new client) */
    NmuT_Dt_Table *session_table;
    const char *server_name; /* "Remote Address" of the connection */
    Prohandle manager_prohandle;
    int response_packets_per_request;
    int packets_per_request;
    int server_index;
    int command;         /* GnaC_Custom_Request_* */
    int signal_flag;     /* always 1: count responses and report them */
    double request_size; /* bytes */
    NmuT_Dist_Handle *response_size_dist;
    double end_time; /* the application's end time */
    int phase_index;
    int task_index;
    int request_count; /* requests in the batch */
    int workstation_type;
    int end_marker_mode;
    double init_time; /* seconds; 0.0 except before a phase's first transaction */
    double response_delay;
    struct GnaT_App_Instance *app_instance;
    int last_transaction_flag;
    const char *transport_protocol;
    double request_generation_time;
    int type_of_service;
    int first_flag; /* 1 for the first request batch of a phase */
    int transaction_relation;
} GnaT_Custom_Request_Params;

GnaT_Custom_Task_Desc *gna_custom_task_desc_create(void);
void gna_custom_task_desc_free(GnaT_Custom_Task_Desc *task);
GnaT_Custom_Phase_Desc *gna_custom_phase_desc_create(void);
void gna_custom_phase_desc_free(GnaT_Custom_Phase_Desc *phase);
GnaT_Custom_Phase_Req_Params *gna_custom_phase_req_params_create(void);
void gna_custom_phase_req_params_free(GnaT_Custom_Phase_Req_Params *params);
GnaT_Custom_Phase_Resp_Params *gna_custom_phase_resp_params_create(void);
void gna_custom_phase_resp_params_free(GnaT_Custom_Phase_Resp_Params *params);
GnaT_Custom_Task_Info *gna_custom_task_info_create(void);
void gna_custom_task_info_free(GnaT_Custom_Task_Info *task);
GnaT_Custom_Phase_Info *gna_custom_phase_info_create(void);
void gna_custom_phase_info_free(GnaT_Custom_Phase_Info *phase);
GnaT_Custom_Server_Info *gna_custom_server_info_create(void);
void gna_custom_server_info_free(GnaT_Custom_Server_Info *server);
GnaT_Custom_Symbolic_Resolution *gna_custom_symbolic_resolution_create(void);
void gna_custom_symbolic_resolution_free(GnaT_Custom_Symbolic_Resolution *resolution);
GnaT_Custom_Task_Weight *gna_custom_task_weight_create(void);
void gna_custom_task_weight_free(GnaT_Custom_Task_Weight *weight);
GnaT_Custom_Request_Params *gna_custom_request_params_create(void);
void gna_custom_request_params_free(GnaT_Custom_Request_Params *params);

/* ---- the registry of custom managers ---- */

/* One running custom manager; owns its texts. */
typedef struct GnaT_Custom_Mgr_Entry {
    char *source_name; /* the first of the instance's source names, or NULL */
    Prohandle manager;
    Objid module_objid;
    char *profile_name;
    char *application_name;
    char *tpal_name;   /* "Address" of the node's TPAL module, or NULL */
    int manager_index; /* the instance's repetition or custom-manager index */
} GnaT_Custom_Mgr_Entry;

/* The running managers (GnaT_Custom_Mgr_Entry *), in registration order;
 * NULL until the first registration of a run, freed with its entries by the
 * package's reset. */
extern PrgT_List *gna_global_custom_mgr_lptr;

/* Returns a new entry with copies of the texts (source and TPAL name may be
 * NULL and stay NULL). */
GnaT_Custom_Mgr_Entry *gna_custom_mgr_entry_create(Objid module_objid, Prohandle manager, const char *source_name,
                                                   const char *profile_name, const char *application_name,
                                                   const char *tpal_name, int manager_index);
void gna_custom_mgr_entry_free(GnaT_Custom_Mgr_Entry *entry);

/* Appends an entry with copies of the texts (borrowed) to the registry,
 * creating the registry at the first call of a run. */
void gna_custom_mgr_info_add(Objid module_objid, Prohandle manager, const char *source_name, const char *profile_name,
                             const char *application_name, const char *tpal_name, int manager_index);

/* Appends to list a new Prohandle copy (prim_prg_mem_alloc'ed: the caller
 * frees it, e.g. with prim_prg_list_free) of the handle of every entry whose
 * source name is set and equal to source_name, in registration order;
 * returns list (NULL stays NULL, and nothing is appended). */
PrgT_List *gna_custom_mgr_source_discover(PrgT_List *list, const char *source_name);

/* The same for every entry whose TPAL name is set and equal to tpal_name
 * and whose profile name, application name and manager index equal the
 * given ones. */
PrgT_List *gna_custom_mgr_destination_discover(PrgT_List *list, const char *tpal_name, const char *profile_name,
                                               const char *application_name, int manager_index);

/* Removes and frees the first entry whose module, profile name, application
 * name and manager index equal the given ones; nothing when there is none. */
void gna_custom_mgr_info_remove(Objid module_objid, const char *profile_name, const char *application_name,
                                int manager_index);

/* ---- shared texts ---- */

/* A copy of text (borrowed) that lives until the run ends, the same pointer
 * for equal texts; NULL for NULL. Texts that custom managers pass to one
 * another by reference go through it, so that a receiver may keep them
 * after their sender has ended. The package's reset frees them. */
const char *gna_custom_text_intern(const char *text);

#endif /* GNA_CUSTOM_SUPPORT_H */
