/*
 * gna_support.h: the application packet "gna" (gna_support.cpp).
 *
 * "gna" is the packet format of all application traffic: its size is the
 * traffic size (the creator sets it; no field adds bits), its named fields
 * carry bookkeeping. "service type" is field position 0, which segments of
 * a large packet carry too. Every reader and writer of the application
 * layer names the fields through the constants below.
 *
 * The kernel gives fields no defaults: an unset field reads as a failure.
 * The defaults of the fields that not every sender sets (GnaC_Default_*)
 * are the readers', applied by gna_pk_field_access.
 */
#ifndef GNA_SUPPORT_H
#define GNA_SUPPORT_H

#include <sim_kernel.h>

#include "nmu_dist_support.h"
#include "tpal_support.h"

#define GnaC_Pk_Format "gna"

/* Fields of "gna", in the format's order. */
#define GnaC_Fd_Service_Type "service type"         /* integer, position 0: GnaC_Service_* */
#define GnaC_Fd_Command TpalC_Command_Field         /* "command", integer: GnaC_Command_* */
#define GnaC_Fd_Echo_Required "echo required"       /* integer: non-zero, the first answer echoes the request */
#define GnaC_Fd_Response_Count "response count"     /* integer */
#define GnaC_Fd_Response_Size "response size"       /* double, bits */
#define GnaC_Fd_Response_Delay "response delay"     /* double, seconds */
#define GnaC_Fd_List_Of_Sizes "list of sizes"       /* structure: list of doubles, bytes */
#define GnaC_Fd_Type_Of_Request "type_of_request"   /* integer: -2 entry, -3 query */
#define GnaC_Fd_Voice_Attributes "voice attributes" /* structure */
#define GnaC_Fd_Video_Attributes "video attributes" /* structure */
#define GnaC_Fd_End_Marker "end marker"             /* integer */
#define GnaC_Fd_Task_Index "task index"             /* integer */
#define GnaC_Fd_Phase_Index "phase index"           /* integer */
#define GnaC_Fd_Source_Prohandle "source prohandle" /* structure: a process handle */
#define GnaC_Fd_Application_Info "application_info" /* structure: a whole application instance */
#define GnaC_Fd_Dest_Server_Name "dest server name" /* structure: a text */
#define GnaC_Fd_Action_Handle "action_handle"       /* structure */
#define GnaC_Fd_Action_Transfer "action_transfer"   /* integer */
#define GnaC_Fd_Ubo_Conn_Index "ubo_conn_index"     /* integer */
#define GnaC_Fd_Ubo_Peer_Tier "ubo_peer_tier"       /* structure: a text */

/* The fields of "gna" as the format defines them, in its order
 * (GnaI_Pk_Field_Count of them), for code that walks every field. */
extern const PrimT_Pk_Field_Def GnaI_Pk_Fields[];
extern const int GnaI_Pk_Field_Count;

/* Codes of the "command" field: the session commands of the adaptation
 * layer, under the applications' words. */
#define GnaC_Command_None TpalC_Command_None
#define GnaC_Command_Close TpalC_Command_Last_Request        /* CLOSE */
#define GnaC_Command_Close_Confirm TpalC_Command_Last_Packet /* CLOSE CONFIRM */
#define GnaC_Command_Setup 201                               /* SETUP: start of a voice or video call */
#define GnaC_Command_Connect 202                             /* CONNECT: a called party's answer */

/* Service types: "service type", the "Application Type" of "tpal_req" and
 * "tpal_ind", and server statistics. GnaC_Service_Ubo is only ever an
 * "Application Type". */
#define GnaC_Service_Custom 0
#define GnaC_Service_Database 1
#define GnaC_Service_Email_Send 2
#define GnaC_Service_Email_Receive 3
#define GnaC_Service_Ftp_Get 4
#define GnaC_Service_Ftp_Put 5
#define GnaC_Service_Http 6
#define GnaC_Service_Print 7
#define GnaC_Service_Rlogin 8
#define GnaC_Service_Video 9
#define GnaC_Service_Voice 10
#define GnaC_Service_Ubo 11

/* ICI "gna_custom_mgr_info": a custom application manager's message to
 * another custom manager (process interrupt -8, the phase-command
 * attributes) or to a server node's client/server manager (process
 * interrupt 0, the remote-profile attributes: a profile row handed over).
 * Texts travel by reference and stay the sender's; an attribute the sender
 * leaves unset reads as its default: pointers NULL, integers -1 ("phase
 * command" 0), doubles 0.0. */
#define GnaC_Custom_Mgr_Info_Ici_Format "gna_custom_mgr_info"
#define GnaC_Cmi_Task_Index "task index"                                     /* integer */
#define GnaC_Cmi_Phase_Index "phase index"                                   /* integer */
#define GnaC_Cmi_Prohandle "prohandle"                                       /* pointer to the sender's Prohandle */
#define GnaC_Cmi_Phase_Command "phase command"                               /* integer: 4, 3 or 2 */
#define GnaC_Cmi_Symbolic_Name "Symbolic Name"                               /* text */
#define GnaC_Cmi_Real_Name "Real Name"                                       /* text or NULL */
#define GnaC_Cmi_Source_Name "Source Name"                                   /* text */
#define GnaC_Cmi_Total_Think_Time "total think time"                         /* double, seconds */
#define GnaC_Cmi_Total_Request_Size "total request size"                     /* double, bytes */
#define GnaC_Cmi_Total_Response_Size "total response size"                   /* double, bytes */
#define GnaC_Cmi_Profile_Name "Profile Name"                                 /* text */
#define GnaC_Cmi_End_Time "End Time"                                         /* double: absolute time */
#define GnaC_Cmi_Application_Repetition_Index "application repetition index" /* integer */
#define GnaC_Cmi_Profile_Repetition_Index "profile repetition index"         /* integer */
#define GnaC_Cmi_Application_Row_Index "application row index"               /* integer */
/* The process-interrupt code of a handed-over profile row. */
#define GnaC_Cmi_Remote_Profile_Code 0
/* The process-interrupt code of a phase command, and the commands. */
#define GnaC_Cmi_Phase_Command_Code (-8)
#define GnaC_Cmi_Command_Phase_Completion 2
#define GnaC_Cmi_Command_Begin 3
#define GnaC_Cmi_Command_Source_Register 4

/* ICI "gna_custom_cli_info": a custom connection's report to its custom
 * application manager, with a process interrupt at the current time: from
 * the custom client (GnaC_Cci_Responses_Done_Code, _Responses_Waiting_Code,
 * _Connection_Closed_Code) with every attribute, from a server's
 * client/server manager (GnaC_Cci_Request_Served_Code) with "task_index"
 * and "phase_index" only. Integers default to -1 ("processing mode" 0, a
 * client's mode), "transfer size" to 0.0. The receiving manager destroys
 * the ICI. */
#define GnaC_Custom_Cli_Info_Ici_Format "gna_custom_cli_info"
#define GnaC_Cci_Server_Index "server_index"       /* integer: the manager's server index of the connection */
#define GnaC_Cci_Session_Key "session_key"         /* integer: the connection key */
#define GnaC_Cci_Task_Index "task_index"           /* integer */
#define GnaC_Cci_Processing_Mode "processing mode" /* integer: 0 from a client */
#define GnaC_Cci_Phase_Index "phase_index"         /* integer */
#define GnaC_Cci_Transfer_Size "transfer size"     /* double: bits received since the last report */
#define GnaC_Cci_Responses_Waiting_Code (-5)
#define GnaC_Cci_Responses_Done_Code (-6)
#define GnaC_Cci_Connection_Closed_Code (-7)
#define GnaC_Cci_Request_Served_Code (-10)

/* ICI "gna_http_sess_info": an HTTP connection client's notification to
 * the process that created it (process interrupts -6 objects retrieved,
 * -7 connection closed). Both integers read GnaC_Hsi_Unset until set,
 * which no server index and no issued key equals. */
#define GnaC_Http_Sess_Info_Ici_Format "gna_http_sess_info"
#define GnaC_Hsi_Server_Index "server_index" /* integer */
#define GnaC_Hsi_Session_Key "session_key"   /* integer */
#define GnaC_Hsi_Unset (-1)
#define GnaC_Hsi_Objects_Retrieved_Code (-6)
#define GnaC_Hsi_Connection_Closed_Code (-7)

/* Well-known ports of the services. */
#define GnaC_Port_Ftp 20
#define GnaC_Port_Rlogin 23
#define GnaC_Port_Email 25
#define GnaC_Port_Http 80
#define GnaC_Port_Video 100
#define GnaC_Port_Database 101
#define GnaC_Port_Print 102
#define GnaC_Port_Custom 103
#define GnaC_Port_Voice 104

/* What an unset field reads as through gna_pk_field_access. An unset
 * "command" is no command, an unset "type_of_request" no database
 * transaction, an unset "response count" asks for no response. */
#define GnaC_Default_Command GnaC_Command_None
#define GnaC_Default_Type_Of_Request 0
#define GnaC_Default_Response_Count 0
#define GnaC_Default_Echo_Required 0
#define GnaC_Default_End_Marker (-1)
#define GnaC_Default_Response_Delay 0.0
#define GnaC_Default_Response_Size 0.0
static_assert(GnaC_Default_Command != GnaC_Command_Close && GnaC_Default_Command != GnaC_Command_Close_Confirm &&
                  GnaC_Default_Command != GnaC_Command_Setup && GnaC_Default_Command != GnaC_Command_Connect,
              "an unset \"command\" must read as no command");
static_assert(GnaC_Default_Type_Of_Request != -2 && GnaC_Default_Type_Of_Request != -3,
              "an unset \"type_of_request\" must be neither an entry nor a query");

/* Reads a field of a "gna" packet (borrowed) without taking it out, the
 * reader's default standing in for an unset field: -1 with the value in
 * *out, or with the field's GnaC_Default_* when the field is unset and has
 * one. 0 with *out untouched for a packet that is not "gna" (asked first,
 * so strict mode never fires for it), an unset field without a default, or
 * a value that the variable cannot hold. A name the format lacks is an
 * ordinary unknown field name (strict mode ends the run).
 * The server's request processing reads the fields of every request through
 * it. Readers that must tell an unset field from its default read the field
 * themselves: the command of a received packet (-1 when unset) and the
 * database client's kind of request. */
int gna_pk_field_access(Packet *pk, const char *field, int *out);
int gna_pk_field_access(Packet *pk, const char *field, double *out);

/* ---- field structures, running statistics and service names ----
 *
 * The structures that the SETUPs of voice and video calls and the
 * task-replay actions carry in "voice attributes", "video attributes" and
 * "action_handle". Each comes from a named pool of the kernel, defined at
 * the first creation of its type in a run, when its print procedure is
 * also registered on its field; later creations of the run do neither.
 * Set a structure into its field with its copy and destroy procedures: the
 * packet then owns it, copies go with the packet's copies (a byte copy from
 * the general allocator, the pointers inside shared) and the destroy
 * procedure frees pool objects and copies alike. The texts and
 * distributions the structures point to are the application descriptions'
 * (they live for the run); the structures never free them. */

/* Size of GnaT_Voice_Fdstruct's encoder_name, terminator included. */
#define GnaC_Voice_Fdstruct_Encoder_Name_Size 128

/* The caller's side of a voice call ("voice attributes"). */
typedef struct GnaT_Voice_Fdstruct {
    NmuT_Dist_Handle *silence_length_dptr;                    /* shared; NULL at creation */
    NmuT_Dist_Handle *talk_spurt_length_dptr;                 /* shared; NULL at creation */
    char encoder_name[GnaC_Voice_Fdstruct_Encoder_Name_Size]; /* "Unknown" at creation */
    int caller_id;                                            /* 0 */
    int caller_app_index;                                     /* 0 */
    double caller_duration;                                   /* the caller's end-of-application time; 0.0 */
    int frames_per_packet;                                    /* not set at creation (0) */
    double traffic_scaling_factor;                            /* 1.0 */
} GnaT_Voice_Fdstruct;

/* The caller's side of a video call ("video attributes"). */
typedef struct GnaT_Video_Fdstruct {
    const char *frame_rate;            /* shared: frame interarrival specification; NULL at creation */
    NmuT_Dist_Handle *frame_size_dptr; /* shared; NULL at creation */
    double caller_duration;            /* 0.0 */
    int caller_id;                     /* 0 */
    int caller_app_index;              /* 0 */
    double traffic_scaling_factor;     /* 1.0 */
} GnaT_Video_Fdstruct;

/* A task-replay action ("action_handle"): the kernel's action handle. */
typedef struct GnaT_Ubo_Fdstruct {
    UbtT_Action action;
} GnaT_Ubo_Fdstruct;
static_assert(sizeof(GnaT_Ubo_Fdstruct) == 16, "an action field holds exactly one action handle");

/* Return a new structure with the creation values above (the task-replay
 * action all zero: its user fills it). */
GnaT_Voice_Fdstruct *gna_voice_fdstruct_create(void);
GnaT_Video_Fdstruct *gna_video_fdstruct_create(void);
GnaT_Ubo_Fdstruct *gna_ubo_fdstruct_create(void);

/* Copy procedures of the fields: borrow the structure and return a new
 * byte copy of it (its pointers shared); size is not used. */
void *gna_voice_fdstruct_copy(const void *structure, size_t size);
void *gna_video_fdstruct_copy(const void *structure, size_t size);
void *gna_ubo_fdstruct_copy(const void *structure, size_t size);

/* Destroy procedures of the fields: consume the structure (a pool object
 * or a copy), nothing it points to. */
void gna_voice_fdstruct_destroy(void *structure);
void gna_video_fdstruct_destroy(void *structure);
void gna_ubo_fdstruct_destroy(void *structure);

/* Print procedures of the fields: borrow the structure and append its
 * lines, each a new text, at the tail of lines. The distributions print
 * as hexadecimal addresses (0 for none), a NULL frame rate as an empty
 * text, a tier the action's task does not name as "Unknown". */
void gna_voice_fields_pkprint(const void *structure, PrgT_List *lines);
void gna_video_fields_pkprint(const void *structure, PrgT_List *lines);
void gna_ubo_fields_pkprint(const void *structure, PrgT_List *lines);

/* A running statistic, the caller's record. */
typedef struct GnaT_Stat_Data {
    double sum;
    double sum_of_squares;
    double count;
} GnaT_Stat_Data;

/* What the mean and the variance of a statistic without samples are. */
#define GnaC_Stat_No_Value (3.0 * 1e100)

void gna_stat_data_init(GnaT_Stat_Data *stat);
void gna_stat_sample_add(GnaT_Stat_Data *stat, double x);
/* sum / count; GnaC_Stat_No_Value without samples. */
double gna_stat_mean_obtain(const GnaT_Stat_Data *stat);
/* sum of squares / count - mean squared, never below 0.0 (rounding makes
 * the difference of equal samples slightly negative); GnaC_Stat_No_Value
 * without samples. */
double gna_stat_variance_obtain(const GnaT_Stat_Data *stat);

/* Returns a new copy of the display name of a service type ("Custom" for
 * 0 ... "Voice" for 10, "Unknown Application" for any other value); the
 * caller frees it with prim_prg_mem_free. */
char *gna_application_name_find(int service_type);

#endif /* GNA_SUPPORT_H */
