/*
 * gna_app_records.h: the records that the application framework and the
 * standard applications share. Declarations only: this header has no
 * source of its own; each record is filled and read by the packages that
 * name it below. Later application packages add their own records here.
 *
 * - Application descriptions, published by the application configuration
 *   under GnaC_App_Descriptions_Category: GnaT_App_Desc with one per-type
 *   record, the voice encoder schemes and the UBO tiers.
 * - Profile descriptions, published by the profile configuration under
 *   GnaC_Profile_Descriptions_Category.
 * - The client side of a node: its global information, its profile
 *   instances, their application instances (argument memory of the
 *   application managers), the active profiles, and the client-side
 *   session record whose address is a session's "Application ID".
 * - The RSVP parameters of a session (GnaT_Rsvp_Params, declared with the
 *   "tpal_req" it travels in, tpal_support.h).
 * - The server side: services, server sessions and server jobs.
 *
 * Ownership: a text field is the record's own copy (char *) unless its
 * comment says shared (const char *: someone else's text, never freed
 * through this record). Distributions are loaded handles that the record
 * owns. Records are allocated zero-filled, so a field that a package does
 * not fill reads as 0 or NULL.
 */
#ifndef GNA_APP_RECORDS_H
#define GNA_APP_RECORDS_H

#include <sim_kernel.h>

#include <stddef.h>

#include "gna_ubo_support.h"
#include "llm_support.h"
#include "nmu_dist_support.h"
#include "nmu_dt.h"
#include "nmu_resource_support.h"
#include "tpal_support.h"

/* ---- data-definition categories and entries ---- */

#define GnaC_App_Descriptions_Category "Application Descriptions" /* GnaT_App_Desc per application */
#define GnaC_App_Names_Category "Application Names"               /* holds GnaC_All_Services_Entry */
#define GnaC_All_Services_Entry "All Services"                    /* list of application names (shared) */
#define GnaC_Voice_Encoder_Category "Voice Encoder Schemes"       /* GnaT_Voice_Encoder per scheme */
#define GnaC_Ubo_Tier_Category "UBO Tier Information"             /* GnaT_Tier_Info per tier */
#define GnaC_Task_Descriptions_Category "Task Descriptions"       /* custom application tasks */
#define GnaC_Profile_Descriptions_Category "Profile Descriptions" /* GnaT_Profile_Desc per profile */

/* ---- application descriptions ---- */

/* Application-description types: GnaT_App_Desc.application_type, and which
 * per-type record its per_type_description points to. */
#define GnaC_App_Database 0 /* GnaT_Database_Desc */
#define GnaC_App_Email 1    /* GnaT_Email_Desc */
#define GnaC_App_Ftp 2      /* GnaT_Ftp_Desc */
#define GnaC_App_Http 3     /* GnaT_Http_Desc */
#define GnaC_App_Rlogin 4   /* GnaT_Rlogin_Desc */
#define GnaC_App_Print 5    /* GnaT_Print_Desc */
#define GnaC_App_Video 6    /* GnaT_Video_Desc */
#define GnaC_App_Voice 7    /* GnaT_Voice_Desc */
#define GnaC_App_Custom 8   /* GnaT_Custom_Desc */

/* The four fields that end every per-type record but the custom one. */
typedef struct GnaT_App_Rsvp_Block {
    int rsvp_status;     /* 0: the application makes no reservation */
    char *outbound_flow; /* name of an RSVP flow specification, or NULL */
    char *inbound_flow;  /* name of an RSVP flow specification, or NULL */
    int type_of_service;
} GnaT_App_Rsvp_Block;

/* One usable application, an entry of GnaC_App_Descriptions_Category. */
typedef struct GnaT_App_Desc {
    char *name;
    int application_type;       /* GnaC_App_* */
    void *per_type_description; /* the record of that type; never NULL once published */
} GnaT_App_Desc;

/* Distribution texts (char *) stay unparsed: each manager loads them per
 * application start, scaled by that start's traffic scaling factor. */
typedef struct GnaT_Database_Desc {
    double transaction_mix; /* fraction deciding entry against query */
    char *transaction_interarrival_time;
    NmuT_Dist_Handle *transaction_size; /* bytes */
    char *server_name;
    GnaT_App_Rsvp_Block rsvp_block;
} GnaT_Database_Desc;

typedef struct GnaT_Email_Desc {
    char *send_interarrival_time;
    char *receive_interarrival_time;
    NmuT_Dist_Handle *mail_size; /* bytes */
    NmuT_Dist_Handle *send_group_size;
    NmuT_Dist_Handle *receive_group_size;
    char *server_name;
    GnaT_App_Rsvp_Block rsvp_block;
} GnaT_Email_Desc;

typedef struct GnaT_Ftp_Desc {
    double command_mix; /* fraction deciding get against put */
    char *inter_request_time;
    NmuT_Dist_Handle *file_size; /* bytes */
    char *server_name;
    GnaT_App_Rsvp_Block rsvp_block;
} GnaT_Ftp_Desc;

/* One row of an HTTP description's "Page Properties". */
typedef struct GnaT_Http_Page_Object {
    NmuT_Dist_Handle *object_size; /* bytes */
    NmuT_Dist_Handle *number_of_objects;
    char *location;
} GnaT_Http_Page_Object;

typedef struct GnaT_Http_Desc {
    char *page_interarrival_time;
    int maximum_connections;
    int http_version; /* 1: HTTP 1.1; any other value: HTTP 1.0 */
    double initial_repeat_probability;
    NmuT_Dist_Handle *pages_per_server;
    NmuT_Dist_Handle *maximum_idle_period;
    int page_object_count;
    int pipeline_buffer_size;            /* -1: derived by the HTTP manager */
    GnaT_Http_Page_Object *page_objects; /* page_object_count records; NULL when there are none */
    GnaT_App_Rsvp_Block rsvp_block;
} GnaT_Http_Desc;

typedef struct GnaT_Rlogin_Desc {
    char *inter_command_time;
    NmuT_Dist_Handle *terminal_traffic; /* bytes per command */
    NmuT_Dist_Handle *host_traffic;     /* bytes per echo */
    char *server_name;
    GnaT_App_Rsvp_Block rsvp_block;
} GnaT_Rlogin_Desc;

typedef struct GnaT_Print_Desc {
    char *print_interarrival_time;
    NmuT_Dist_Handle *file_size; /* bytes */
    char *printer_name;
    GnaT_App_Rsvp_Block rsvp_block; /* status 0 and no flows; only the type of service is read */
} GnaT_Print_Desc;

typedef struct GnaT_Video_Desc {
    char *incoming_interarrival_time;
    char *outgoing_interarrival_time;
    NmuT_Dist_Handle *incoming_frame_size; /* bytes */
    NmuT_Dist_Handle *outgoing_frame_size; /* bytes */
    char *destination_name;
    GnaT_App_Rsvp_Block rsvp_block;
} GnaT_Video_Desc;

typedef struct GnaT_Voice_Desc {
    NmuT_Dist_Handle *incoming_silence_length; /* seconds */
    NmuT_Dist_Handle *outgoing_silence_length;
    NmuT_Dist_Handle *incoming_talk_spurt_length;
    NmuT_Dist_Handle *outgoing_talk_spurt_length;
    int frames_per_packet;
    char *incoming_encoder; /* a GnaC_Voice_Encoder_Category entry name */
    char *outgoing_encoder;
    char *destination_name;
    GnaT_App_Rsvp_Block rsvp_block;
} GnaT_Voice_Desc;

typedef struct GnaT_Custom_Desc {
    int task_count;
    void **tasks;      /* task_count GnaC_Task_Descriptions_Category entries (shared), row order */
    int *task_weights; /* task_count weights, row order */
    int task_ordering;
    char *transport_protocol;
    int type_of_service;
} GnaT_Custom_Desc;

/* One voice encoder scheme, an entry of GnaC_Voice_Encoder_Category. */
typedef struct GnaT_Voice_Encoder {
    char *name;
    double frame_size;     /* seconds */
    double lookahead_size; /* seconds */
    double dsp_processing_ratio;
    double coding_rate;         /* bits per second */
    double silence_coding_rate; /* 0.0 with speech activity detection, else the coding rate */
} GnaT_Voice_Encoder;

/* One UBO tier, an entry of GnaC_Ubo_Tier_Category. */
typedef struct GnaT_Tier_Info {
    char *tier_name;
    int listening_port;
} GnaT_Tier_Info;

/* ---- profile descriptions ---- */

/* One row of a profile's "Applications". A row whose application is NULL
 * is skipped by every reader. */
typedef struct GnaT_Profile_App_Row {
    GnaT_App_Desc *application;          /* shared; NULL for "None" or an unknown name */
    NmuT_Dist_Handle *start_time_offset; /* NULL for "Never" */
    NmuT_Dist_Handle *duration;          /* NULL for "End of Profile" */
    NmuT_Dist_Handle *inter_repetition_time;
    NmuT_Dist_Handle *number_of_repetitions; /* NULL for "Unlimited" */
    int repetition_pattern;                  /* 0 serial, 1 concurrent */
} GnaT_Profile_App_Row;

/* One profile, an entry of GnaC_Profile_Descriptions_Category. */
typedef struct GnaT_Profile_Desc {
    char *name;
    int application_row_count;
    GnaT_Profile_App_Row *application_rows; /* application_row_count records; NULL when there are none */
    int operation_mode;                     /* 0 serial random, 1 serial ordered, 2 simultaneous */
    NmuT_Dist_Handle *start_time;
    NmuT_Dist_Handle *duration; /* NULL for "End of Simulation" */
    NmuT_Dist_Handle *inter_repetition_time;
    NmuT_Dist_Handle *number_of_repetitions; /* NULL for "Unlimited" */
    int repetition_pattern;                  /* 0 serial, 1 concurrent */
} GnaT_Profile_Desc;

/* ---- the client side of a node ---- */

/* Per node; every application instance points to it. */
typedef struct GnaT_Global_Info {
    double application_segment_size; /* bytes */
    Objid transport_module;          /* the node's transport adaptation module */
} GnaT_Global_Info;

/* One server of an application instance's server list. */
typedef struct GnaT_Dest_Entry {
    char *name;
    double normalised_selection_weight; /* the weights of one instance add up to 1 */
} GnaT_Dest_Entry;

struct GnaT_Profile_Instance;

/* One application of a running profile; the argument memory of its
 * application manager. */
typedef struct GnaT_App_Instance {
    GnaT_Profile_App_Row *application_row; /* shared: the profile's row */
    double run_duration;                   /* seconds */
    int destination_count;
    GnaT_Dest_Entry **destinations; /* destination_count entries */
    NmuT_Dt_Key end_key;            /* dispatch key of the last scheduled close */
    double end_time;
    char *transport_protocol;
    int statistic_index;
    const char *profile_name;             /* shared: the profile instance's */
    GnaT_Global_Info *global_information; /* shared: the node's */
    int lan_workstation_id;               /* -1 until assigned */
    LlmT_Lan_Handle *lan_handle;          /* NULL unless the node stands for a LAN */
    GnaT_Rsvp_Params *rsvp_parameters;    /* NULL for none */
    PrgT_List *task_replay_records;       /* shared; custom applications only */
    PrgT_List *source_names;              /* shared list of texts */
    int workstation_type;
    int mtu; /* HTTP only */
    int repetition_count;
    int profile_instance_index; /* custom applications only */
    int row_index;              /* position among the profile's rows, unusable ones counted */
    double traffic_scaling_factor;
    int remote_flag;
} GnaT_App_Instance;

/* One client's instance of a profile; the parent memory of its profile
 * managers. */
typedef struct GnaT_Profile_Instance {
    char *profile_name;  /* start-up instances: the description's own (shared); handed-over rows: a copy */
    double run_duration; /* seconds; handed-over rows: the absolute end time */
    int application_instance_count;
    GnaT_App_Instance **application_instances; /* usable rows only, row order */
    GnaT_Profile_Desc *profile_description;    /* shared */
    int repetitions_left;                      /* 2147483647: unlimited */
    int application_repetition_index;          /* handed-over rows only */
    int invoked_remotely;
    int remote;                /* 1 for a handed-over row */
    int application_row_index; /* handed-over rows only */
} GnaT_Profile_Instance;

/* The node's profile instances; the slot index is the instance index of
 * the self-interrupt codes. */
typedef struct GnaT_Profile_Table {
    int instance_count;
    GnaT_Profile_Instance **instances; /* instance_count slots; NULL where nothing was built */
} GnaT_Profile_Table;

/* One profile row of the node, or one handed-over row. */
typedef struct GnaT_Active_Profile {
    char *profile_name;
    int profile_repetition_index;     /* -1 for start-up rows */
    int application_repetition_index; /* -1 for start-up rows */
} GnaT_Active_Profile;

/* One client-side application session; its address is the session's
 * "Application ID". The process that opens the session allocates it
 * zero-filled and frees it, with its service name, when the session ends.
 * The client/server manager reads the owner process only; a task-replay
 * connection's records have fields of their own, so that no field holds a
 * value of another type for one kind of connection. */
typedef struct GnaT_App_Session {
    PrgT_List *pending_requests; /* HTTP connections only */
    double idle_deadline;        /* absolute time; HTTP connections only */
    Prohandle owner_process;     /* receives the session's indications and packets */
    char *service_name;          /* copy of the name the session was opened with */
    int session_type;            /* HTTP connections only */
    /* Task-replay connections only: the connection's task record and
     * connection record, and the task client that carries it. */
    GnaT_Ubo_Task_State *ubo_task_state;
    GnaT_Ubo_Conn_Info *ubo_conn_info;
    Prohandle ubo_task_cli;
} GnaT_App_Session;

/* ---- the server side ---- */

/* One service offered by a server node. */
typedef struct NasT_Service {
    char *name; /* a GnaC_App_Descriptions_Category entry name */
    char *transport;
    int port;
    double popularity;
    int type_of_service;
    GnaT_Rsvp_Params *rsvp_parameters; /* NULL for print services */
} NasT_Service;

/* One entry of a manager's "Server Registry" list in the process registry:
 * a service that the node offers, as other nodes' clients look it up. A
 * server name longer than NmuC_Server_Name_Size characters gets no entry. */
#define NmuC_Server_Name_Size 48
typedef struct NmuPrT_Server_Entry {
    char *server_name; /* own copy: "%d.%s" of the module's object id and the service name */
    char *transport;   /* own copy */
    int port;
    int listen_port; /* the same port once more */
} NmuPrT_Server_Entry;

/* One passive session of a server; its address is the "Application ID" of
 * its "tpal_req". */
typedef struct NasT_Session {
    Ici *request_ici;      /* "tpal_req", installed before every packet sent on the session */
    PrgT_List *jobs;       /* NasT_Job, in arrival order */
    NasT_Service *service; /* shared: the service the session listens for */
    int session_id;
    int session_type;     /* 2 (passive) */
    int close_requested;  /* 1 from a request with "command" 2 or a bare close until the CLOSE CONFIRM */
    int application_type; /* service type of the service's port, -1 for none */
} NasT_Session;

/* One request of a server session that expects a response. */
typedef struct NasT_Job {
    int service_type;
    double service_time; /* seconds of CPU work of the current response */
    Packet *response;    /* the next response, or NULL when none remains */
    int responses_left;
    int command;
    double arrival_time;
    PrgT_List *sizes;         /* remaining "list of sizes" (doubles, bytes), or NULL */
    int end_marker;           /* custom requests */
    Prohandle source_process; /* custom requests with end marker 1 or 2 */
    int phase_index;
    int task_index;
    int type_of_request;
    NmuT_Resource_Job_Id *job_id; /* the current response's CPU job */
} NasT_Job;

/* ---- HTTP connections ---- */

/* Commands of an HTTP connection: what a creator hands over (0, 1, 4, 5,
 * 6) and what the client waits for once the request is out (2, 3). */
#define GnaC_Http_Cmd_Main_Object 0         /* HTTP 1.1 main object */
#define GnaC_Http_Cmd_Inline_Objects 1      /* HTTP 1.1 inline objects */
#define GnaC_Http_Cmd_Wait_Objects 2        /* request sent, waiting for objects */
#define GnaC_Http_Cmd_Wait_Main_Object 3    /* request sent, waiting for the main object */
#define GnaC_Http_Cmd_Retire 4              /* HTTP 1.1 retirement of the connection */
#define GnaC_Http_Cmd_Close_Main_Object 5   /* HTTP 1.0 main object */
#define GnaC_Http_Cmd_Close_Inline_Object 6 /* HTTP 1.0 inline object */

/* The argument memory of every invocation of an HTTP connection client by
 * its creator; the creator allocates it, the client frees it. */
typedef struct GnaT_Http_Cli_Params {
    NmuT_Dt_Key session_key;      /* the connection's session record in session_table */
    NmuT_Dt_Table *session_table; /* the creator's "HTTP Session records" */
    const char *server_name;      /* the creator's; the client copies it */
    Prohandle creator;            /* receives the notifications */
    PrgT_List *sizes;             /* doubles, bytes; the client frees the list and its elements */
    int server_index;             /* the creator's, returned in the notifications */
    int command;                  /* GnaC_Http_Cmd_* */
    int notify;                   /* 1: count the responses and notify */
    double end_time;              /* absolute */
    GnaT_App_Instance *instance;  /* the creator's; the client copies the record */
    int type_of_service;
} GnaT_Http_Cli_Params;

/* One origin server of an HTTP creator. */
typedef struct GnaT_Http_Server_Info {
    char *name; /* the web cache's own copy; the HTTP manager's is shared with its page layout */
    int pages_left;
    PrgT_List *waiting_requests; /* HTTP 1.0 requests waiting for a connection */
    PrgT_List *connections;      /* GnaT_Http_Key_Holder, one per open connection */
    PrgT_List *pending_requests; /* GnaT_Http_Object_Request not yet requested */
} GnaT_Http_Server_Info;

/* Objects of a page still to be requested. */
typedef struct GnaT_Http_Object_Request {
    int page_object_row;
    int count;
    double size; /* bytes */
} GnaT_Http_Object_Request;

/* The HTTP manager's page layout. */
typedef struct GnaT_Http_Page_Info {
    int page_object_count;
    GnaT_Http_Page_Object *page_objects; /* shared: the description's rows */
    /* page_object_count records: row 0's holds the main page's servers,
     * each other row's the servers of its inline objects. */
    struct GnaT_Http_Object_Dest **object_dests;
} GnaT_Http_Page_Info;

/* The servers of one page-object row. */
typedef struct GnaT_Http_Object_Dest {
    int destination_count;
    struct GnaT_Http_Dest_Entry **entries; /* destination_count entries; NULL when there are none */
    PrgT_List *server_indexes;             /* int cells, one per entry in entry order: its server index */
} GnaT_Http_Object_Dest;

/* One server of a page-object row. */
typedef struct GnaT_Http_Dest_Entry {
    char *name;    /* own copy */
    double weight; /* normalised: the weights of one row add up to 1 */
} GnaT_Http_Dest_Entry;

/* A connection's session key in a server's connection list. */
typedef struct GnaT_Http_Key_Holder {
    NmuT_Dt_Key session_key;
} GnaT_Http_Key_Holder;

/* A request that missed the web cache, waiting for its objects. */
typedef struct GnaT_Cache_Request {
    Packet *request;         /* owned until it is served */
    NasT_Session *session;   /* the server session it arrived on */
    NmuT_Dt_Key session_key; /* the fetching connection */
} GnaT_Cache_Request;

#endif /* GNA_APP_RECORDS_H */
