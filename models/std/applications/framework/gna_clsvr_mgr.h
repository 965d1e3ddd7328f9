/*
 * gna_clsvr_mgr.h: the client/server manager gna_clsvr_mgr
 * (gna_clsvr_mgr.cpp, with its function families in gna_clsvr_mgr_*.cpp).
 *
 * gna_clsvr_mgr is the root process of the application module of every
 * client and server node: the module that the node's TPAL treats as its
 * application, so every indication and packet of the node's application
 * sessions comes here first. One process plays the client role (profiles),
 * the server role (services, passive sessions, CPU jobs, the web cache,
 * UBO tiers) and keeps the passive voice and video called parties of a
 * node of workstation type 0.
 *
 * Start-up: three self interrupts with code -1 for time 0.0, one after the
 * other, then one with code -2 at the current time (state init); the start
 * state finds the node's TPAL module and CPU resource in the process
 * registry and schedules a fifth zero-delay self interrupt, code -3, whose
 * start exit registers the services or the passive parties, joins the
 * multicast groups and starts the profiles. So the manager acts after every
 * module's first invocation and after the second zero-delay step of IP,
 * whose interface table is then filled.
 *
 * The files of the process model:
 *   gna_clsvr_mgr.cpp          states, entry points, start-up, the server's
 *                              registration and LAN id, the prints, errors
 *   gna_clsvr_mgr_passive.cpp  passive called parties, multicast groups,
 *                              LAN clients
 *   gna_clsvr_mgr_client.cpp   client profiles and the profile table
 *   gna_clsvr_mgr_server.cpp   server services
 *   gna_clsvr_mgr_request.cpp  server request processing
 *   gna_clsvr_mgr_cache.cpp    web proxy cache
 *   gna_clsvr_mgr_ubo.cpp      UBO tiers, custom-session notification
 * Each file's head comment says which of its functions are stand-ins.
 *
 * Every function that works on the manager's variables takes the state
 * block first.
 */
#ifndef GNA_CLSVR_MGR_H
#define GNA_CLSVR_MGR_H

#include <sim_kernel.h>

#include "gna_app_records.h"
#include "gna_ubo_support.h"
#include "ip_addr_v4.h"
#include "llm_support.h"
#include "nmu_dist_support.h"
#include "nmu_dt.h"
#include "nmu_pr.h"
#include "nmu_resource_support.h"
#include "sim_fsm.h"

/* Service types 0 to 11: the size of the per-type arrays. */
#define GnaC_Clsvr_Mgr_Service_Type_Count 12
/* The "type_of_request" of a database query. */
#define NasC_Db_Query_Request (-3)

/* Self-interrupt codes of the profile runs: an instance index starts a run
 * of that instance, the index plus GnaC_Clsvr_Mgr_Profile_End_Base ends it. */
#define GnaC_Clsvr_Mgr_Profile_End_Base 100000000

/* The manager's own self-interrupt codes of start-up. */
#define GnaC_Clsvr_Mgr_Code_Lower_Layer_Wait (-1)
#define GnaC_Clsvr_Mgr_Code_Initialize (-2)
#define GnaC_Clsvr_Mgr_Code_Start_Finish (-3)
/* Code -1 self interrupts that start-up schedules before its code -2. */
#define GnaC_Clsvr_Mgr_Lower_Layer_Waits 3

/* ---- the statistic handles ----
 * Client traffic of the seven groups with four handles each, print's two
 * (print sends nothing), the three server handles of eight applications,
 * the node's five server handles, and the global traffic of the seven
 * groups and of print: 89 handles, in this order. SERV_NUM_SESS,
 * SERV_NUM_JOBS and SERV_SERVICE_TIME are registered by start exit; the
 * two global server handles are never registered. */
// clang-format off
#define GNA_CLSVR_MGR_TRAFFIC_GROUPS(M, F) \
    M(F, EMAIL) M(F, RLOGIN) M(F, FTP) M(F, DB_QUERY) M(F, DB_ENTRY) M(F, CUST_APP) M(F, HTTP)
#define GNA_CLSVR_MGR_TRAFFIC_HANDLES(F, X) \
    F(Stathandle, X##_BYTES_RCVD)           \
    F(Stathandle, X##_PKTS_RCVD)            \
    F(Stathandle, X##_BYTES_SENT)           \
    F(Stathandle, X##_PKTS_SENT)
#define GNA_CLSVR_MGR_GLOBAL_TRAFFIC_HANDLES(F, X) \
    F(Stathandle, SER_GLOBAL_##X##_BYTES_RCVD)     \
    F(Stathandle, SER_GLOBAL_##X##_PKTS_RCVD)      \
    F(Stathandle, SER_GLOBAL_##X##_BYTES_SENT)     \
    F(Stathandle, SER_GLOBAL_##X##_PKTS_SENT)
#define GNA_CLSVR_MGR_SERVER_GROUPS(M, F) \
    M(F, CUST_APP) M(F, DB_ENTRY) M(F, DB_QUERY) M(F, EMAIL) M(F, FTP) M(F, HTTP) M(F, PRINT) M(F, REMOTE_LOGIN)
#define GNA_CLSVR_MGR_SERVER_HANDLES(F, X) \
    F(Stathandle, X##_SERV_NUM_SESS)       \
    F(Stathandle, X##_SERV_NUM_JOBS)       \
    F(Stathandle, X##_SERV_SERVICE_TIME)
#define GNA_CLSVR_MGR_STAT_FIELDS(F)                                          \
    GNA_CLSVR_MGR_TRAFFIC_GROUPS(GNA_CLSVR_MGR_TRAFFIC_HANDLES, F)            \
    F(Stathandle, PRINT_BYTES_RCVD)                                           \
    F(Stathandle, PRINT_PKTS_RCVD)                                            \
    GNA_CLSVR_MGR_SERVER_GROUPS(GNA_CLSVR_MGR_SERVER_HANDLES, F)              \
    F(Stathandle, SERV_NUM_SESS)                                              \
    F(Stathandle, SERV_NUM_JOBS)                                              \
    F(Stathandle, SERV_SERVICE_TIME)                                          \
    F(Stathandle, SERV_GLOBAL_SERVICE_TIME)                                   \
    F(Stathandle, SERV_GLOBAL_NUM_SESS)                                       \
    GNA_CLSVR_MGR_TRAFFIC_GROUPS(GNA_CLSVR_MGR_GLOBAL_TRAFFIC_HANDLES, F)     \
    F(Stathandle, SER_GLOBAL_PRINT_BYTES_RCVD)                                \
    F(Stathandle, SER_GLOBAL_PRINT_PKTS_RCVD)
// clang-format on

/* ---- the state variables, in declaration order ---- */
#define GNA_CLSVR_MGR_FIELDS(F)                                                                   \
    F(int, lower_layer_init_intrpt_count) /* code -1 self interrupts scheduled so far (0 to 3) */ \
    F(Objid, my_objid)                    /* the manager's module; set in start */                \
    F(Objid, my_tpal_objid)               /* the node's TPAL module */                            \
    F(double, current_sim_time)           /* at the last exit from wait */                        \
    F(char *, my_tpal_address)            /* owned copy of the TPAL module's "Address" */         \
    F(PrgT_List *, task_mgr_list_ptr)     /* owned list; elements the UBO tier package's */       \
    F(PrgT_List *, cli_info_list_ptr)     /* not used */                                          \
    F(int, client_sess_id)                                                                        \
    F(int, no_of_act_sess)  /* connected server sessions */                                       \
    F(int, processing_mode) /* never set */                                                       \
    F(PrgT_List, serv_list) /* NasT_Service records, owned */                                     \
    F(PrgT_List, sess_list) /* NasT_Session records, owned */                                     \
    F(int, num_active_sess) /* not used */                                                        \
    F(int, sess_list_size)                                                                        \
    F(Sarhandle, segmentation_buf_handle) /* kind 0, option 1 */                                  \
    F(Sarhandle, reassembly_buf_handle)   /* kind 2, option 0 */                                  \
    F(double, app_segment_size)           /* bits */                                              \
    F(double[GnaC_Clsvr_Mgr_Service_Type_Count], proc_speed)                                      \
    F(NmuT_Dist_Handle *[GnaC_Clsvr_Mgr_Service_Type_Count], overhead_dist)                       \
    F(int, server_id)                                                                             \
    F(LlmT_Lan_Handle *, my_lan_handle) /* borrowed: the LAN package's */                         \
    F(int, close_conf_already_rcvd)     /* not used */                                            \
    F(int, cli_sess_list_size)                                                                    \
    F(int, sess_id)                   /* counter of server session ids */                         \
    F(void *, rsvp_profile_table_ptr) /* the services' RSVP profile table */                      \
    F(GnaT_Profile_Table *, nam_profiles_ptr)                                                     \
    F(double, sim_duration)                                                                       \
    F(GnaT_Global_Info *, global_information_ptr)                                                 \
    F(int, rlogin_max_stat_index)                                                                 \
    F(int, database_max_stat_index)                                                               \
    F(int, http_max_stat_index)                                                                   \
    F(int, print_max_stat_index)                                                                  \
    F(int, ftp_max_stat_index)                                                                    \
    F(int, video_max_stat_index)                                                                  \
    F(int, voice_max_stat_index)                                                                  \
    F(int, email_max_stat_index)                                                                  \
    F(int, custom_max_stat_index)                                                                 \
    F(PrgT_List *, sources_lptr)                 /* "Source Preferences" names */                 \
    F(PrgT_List *, active_profiles_lptr)         /* GnaT_Active_Profile records, owned */         \
    F(NmuT_Resource_Handle *, cpu_resource_hndl) /* borrowed: the resource package's */           \
    F(double, application_segment_size)          /* bytes */                                      \
    F(int, my_workstation_type)                                                                   \
    F(int, custom_stats_registered)                                                               \
    F(int, node_is_lan)                                                                           \
    F(LlmT_Lan_Handle *, sess_lan_handle) /* borrowed: the LAN package's */                       \
    F(int, sess_wkstn_id)                                                                         \
    F(int, number_of_wkstns)                                                                      \
    F(Objid, my_node_id)                                                                          \
    F(int, last_wkstn_id)                                                                         \
    F(double, remote_end_time)                                                                    \
    F(NmuPrT_Process_Record *, process_record_handle) /* the registry's */                        \
    F(int, mtu_sv)                                    /* bytes: first IP interface's MTU - 40 */  \
    F(double, hit_rate_thresh)                                                                    \
    F(PrgT_List *, pending_job_lptr) /* owned */                                                  \
    F(int, cache_hits)                                                                            \
    F(int, cache_misses)                                                                          \
    F(int, cache_reqs)                                                                            \
    F(Stathandle, CACHE_HIT_RATE_SH)                                                              \
    F(Stathandle, CACHE_HIT_RATE_GSH)                                                             \
    F(int, http_version)                                                                          \
    F(int, send_buffer_size)                  /* not used */                                      \
    F(void *, http_params_ptr)                /* not used */                                      \
    F(NmuT_Dt_Table *, session_record_handle) /* "HTTP Session records", owned */                 \
    F(void *, server_info_array_ptr)                                                              \
    F(PrgT_List *, servers_lptr) /* owned */                                                      \
    F(int, web_caching_enabled)                                                                   \
    F(int, custom_passive_session_registered)                                                     \
    /* connected server sessions by service type */                                               \
    F(int[GnaC_Clsvr_Mgr_Service_Type_Count], act_sess_by_type)                                   \
    F(PrgT_List *, server_registry_lptr) /* NmuPrT_Server_Entry records, owned */                 \
    GNA_CLSVR_MGR_STAT_FIELDS(F)

typedef struct GnaT_Clsvr_Mgr_Sv {
    int fsm_position; /* the frame's position word, always first */
    SIM_FSM_DECLARE_FIELDS(GNA_CLSVR_MGR_FIELDS)
} GnaT_Clsvr_Mgr_Sv;

/* The states, in declaration order (the table's). */
enum GnaT_Clsvr_Mgr_State {
    GnaC_Clsvr_Mgr_St_Wait,
    GnaC_Clsvr_Mgr_St_Start,
    GnaC_Clsvr_Mgr_St_Svc_Compl,
    GnaC_Clsvr_Mgr_St_Open,
    GnaC_Clsvr_Mgr_St_Close,
    GnaC_Clsvr_Mgr_St_Init,
    GnaC_Clsvr_Mgr_St_Spawn_Profile,
    GnaC_Clsvr_Mgr_St_Destroy_Profile,
    GnaC_Clsvr_Mgr_St_Remote_Profile,
    GnaC_Clsvr_Mgr_St_Rtrv_Complete,
    GnaC_Clsvr_Mgr_St_Client_Closed,
    GnaC_Clsvr_Mgr_St_Arrival,
    GnaC_Clsvr_Mgr_St_Count
};

/* ---- globals of the process model (per run: the library reset restores them) ---- */

/* 1 when the debugger is on and the trace label "gna" or "client_server" is. */
extern int trace_active;
/* The web cache's counters of the whole simulation. */
extern int global_cache_reqs;
extern int global_cache_hits;
extern int global_cache_misses;
/* Managers started in the simulation; nothing reads it. */
extern int nas_num_servers;
/* The UBO tier records of the simulation (GnaT_Tier_Server of
 * gna_ubo_support.h, the UBO tier package's: its reset frees the list and
 * the records); NULL until a manager starts. */
extern PrgT_List *global_tier_info_lptr;

/* Recomputes trace_active. */
void gna_clsvr_mgr_trace_active_update(void);

/* ---- errors and warnings ---- */

/* Ends the simulation: "Error in GNA client-server application manager
 * (gna_clsrv_mgr):" and the three lines. */
[[noreturn]] void gna_clsrv_mgr_error(const char *line1, const char *line2, const char *line3);
/* Debugger paragraph "Warning from GNA client-server application manager
 * (gna_clsrv_mgr):" and the three lines; the run goes on. */
void gna_clsrv_mgr_warn(const char *line1, const char *line2, const char *line3);
/* Ends the simulation: "Error in generic application server
 * (net_app_serv_v2):" and the text. */
[[noreturn]] void nas_error(const char *text);
/* Debugger paragraph "Warning from generic application server
 * (net_app_serv_v2):" and the text; the run goes on. */
void nas_warn(const char *text);
/* Ends the simulation: "Error in client nam process:" and the three lines. */
[[noreturn]] void gna_client_nam_error(const char *line1, const char *line2, const char *line3);

/* ---- the server's set-up (gna_clsvr_mgr.cpp) ---- */

/* Registers the manager in the process registry, finds the node's only
 * TPAL module and copies its "Address", creates the task-manager list and
 * the simulation's tier list, and finds the node's CPU resource. No TPAL
 * record, or several, ends the run. */
void gna_clsrv_mgr_sv_init(GnaT_Clsvr_Mgr_Sv *sv);
/* On a node with at least one "lan_mac" record: node_is_lan 1, server_id
 * the first record's "wkstn count", my_lan_handle the node's LAN handle,
 * which takes server_id as its current workstation. Else nothing. */
void nas_serv_id_assign(GnaT_Clsvr_Mgr_Sv *sv);
/* Standard output: one line per service record, one per server session. */
void nas_list_print(const GnaT_Clsvr_Mgr_Sv *sv);
void nas_sess_list_print(const GnaT_Clsvr_Mgr_Sv *sv);

/* ---- server services (gna_clsvr_mgr_server.cpp) ---- */

/* Builds serv_list from the module's "Services": speeds, overheads and
 * statistics of every service that is on, a record and a registry entry
 * for every one whose transport is not "none"; with at least one record
 * the manager's registry record gets "Protocol" "server", "TPAL Address"
 * and "Server Registry" (the entry list, kept in server_registry_lptr). */
void nas_conf_read(GnaT_Clsvr_Mgr_Sv *sv);
/* Opens one passive session for the service (borrowed): a new session
 * record in sess_list, its "tpal_req" installed for the forced OPEN. */
void nas_open(GnaT_Clsvr_Mgr_Sv *sv, NasT_Service *service);
/* Removes the server session of session's id (the record borrowed; the
 * list's record is freed here) at its CLOSE or ABORT indication, ending
 * its jobs, and writes the session counts; an id not among the first
 * sess_list_size records changes nothing. Answers -1. */
int nas_session_cleanup(GnaT_Clsvr_Mgr_Sv *sv, NasT_Session *session);
/* The service type of a well-known port, -1 for any other. */
int nas_port_to_apptype(int port);
/* The server's record pools ("GNA server session structure", "GNA server
 * job structure", 16 records a block): a new zero-filled record of one, or
 * NULL when the pool gives none; the pools are the package's for the run. */
enum NasT_Pool { NasC_Pool_Session, NasC_Pool_Job };
void *nas_pool_record_alloc(int pool);
/* End of run: frees a session record with its "tpal_req" and its jobs
 * (their CPU work is the resource package's to free), or
 * a registry entry list with its entries. */
void nas_session_release(NasT_Session *session);
void nas_server_entries_free(PrgT_List *entries);
/* Appends the registry entry of a service ("%d.%s" of the module's object
 * id and the service name, its transport, its port twice) to entries; a
 * server name longer than NmuC_Server_Name_Size characters gets a warning
 * and no entry. trace prints "Added service record: %s". */
void nas_server_entry_add(GnaT_Clsvr_Mgr_Sv *sv, const NasT_Service *service, PrgT_List *entries, bool trace);

/* ---- server statistics (gna_clsvr_mgr_server.cpp) ----
 * The group of a service type: 0 custom, 1 database ("DB Query" for a
 * "type_of_request" of -3, else "DB Entry"), 2 and 3 email, 4 and 5 ftp,
 * 6 http, 7 print, 8 remote login; 9, 10, 11 and any other write nothing. */

/* Registers the local ("Server <group>", kind 0) and global ("<group>",
 * kind 1) statistics of one application-description type (GnaC_App_*),
 * index -1; database registers both of its groups. */
void nas_serv_stats_register(GnaT_Clsvr_Mgr_Sv *sv, int app_type);
/* Traffic: the value to the local and the global statistic, then 0.0 to
 * both; print has no sent traffic. The session is not read. */
void nas_bytes_rcvd_stats_update(GnaT_Clsvr_Mgr_Sv *sv, int service_type, double bytes, NasT_Session *session,
                                 int type_of_request);
void nas_pkts_rcvd_stats_update(GnaT_Clsvr_Mgr_Sv *sv, int service_type, int type_of_request);
void nas_bytes_sent_stats_update(GnaT_Clsvr_Mgr_Sv *sv, int service_type, double bytes, NasT_Session *session,
                                 int type_of_request);
void nas_pkts_sent_stats_update(GnaT_Clsvr_Mgr_Sv *sv, int service_type, int type_of_request);
/* The local "Load (requests/sec)". */
void nas_num_jobs_per_app_write(GnaT_Clsvr_Mgr_Sv *sv, int service_type, double value, int type_of_request);
/* Writes count to the local "Load (sessions/sec)" of the service type
 * (database sessions in "Server DB Entry"). */
void nas_num_sessions_per_app_write(GnaT_Clsvr_Mgr_Sv *sv, int service_type, int count);
/* The local "Task Processing Time (sec)", recorded at time. */
void nas_task_proc_time_per_app_write_t(GnaT_Clsvr_Mgr_Sv *sv, int service_type, double value, double time,
                                        int type_of_request);

/* ---- request processing (gna_clsvr_mgr_request.cpp) ---- */

/* Consumes the segment *pk into the node's reassembly buffer; answers 1
 * with the whole request (the caller owns it) in *pk when one is complete,
 * else 0 with *pk NULL. */
int nas_segment_insert(GnaT_Clsvr_Mgr_Sv *sv, Packet **pk);
/* 1 when the whole packet (borrowed) is a bare close: exactly 8 bits,
 * "command" 2 and "response count" 0 (a one-byte last request that asks
 * for responses is a request). */
int nas_pk_is_bare_close(Packet *pk);
/* Consume the packet of the server session (borrowed): a bare close, which
 * sets the session's close flag and is answered by a forced CLOSE CONFIRM
 * at once when no job of the session is pending (else after the last
 * one); or one whole request, served by the CPU jobs of its responses. */
void gna_clsrv_mgr_process_close(GnaT_Clsvr_Mgr_Sv *sv, Packet *pk, NasT_Session *session);
void gna_clsrv_mgr_process_request(GnaT_Clsvr_Mgr_Sv *sv, Packet *pk, NasT_Session *session);
/* Returns a new job record of the pool "GNA server job structure" (no
 * response, no work, end marker -1); writes 1.0 to the node's and the
 * kind's "Load (requests/sec)". */
NasT_Job *nas_job_create(GnaT_Clsvr_Mgr_Sv *sv, int service_type, int type_of_request);
/* Consumes a server job (its response and sizes, then the record; its CPU
 * id is not the record's) and writes 0.0 to both loads. */
void nas_job_destroy(GnaT_Clsvr_Mgr_Sv *sv, NasT_Job *job);
/* The same without the statistics, for the end of the run. */
void nas_job_release(NasT_Job *job);
/* The finished CPU job of the current process interrupt 23: takes its
 * "nmu_job_data" ICI (destroyed here, its job id freed) and sends the
 * job's next response. */
void nas_job_complete(GnaT_Clsvr_Mgr_Sv *sv);
/* A "list of sizes": a list of doubles (bytes), each element allocated
 * on its own. Returns a new copy (NULL for NULL); frees one with its
 * elements (NULL does nothing). */
PrgT_List *nas_sizes_copy(const PrgT_List *sizes);
void nas_sizes_free(PrgT_List *sizes);

/* ---- client profiles (gna_clsvr_mgr_client.cpp) ---- */

/* Instantiates the node's profiles and schedules their starts. */
void gna_client_params_parse(GnaT_Clsvr_Mgr_Sv *sv);
/* Returns a new profile instance of the description (borrowed: it lives
 * for the run). shared_index 1: the statistic indexes are taken without
 * advancing them; remote 1: a handed-over row; index: the profile
 * repetition index kept by custom application instances. */
GnaT_Profile_Instance *gna_client_profile_parser(GnaT_Clsvr_Mgr_Sv *sv, GnaT_Profile_Desc *description,
                                                 int shared_index, int remote, int index);
/* Fills the application instance's destinations from the first row of the
 * "Destination Preferences" compound (PRIMC_OBJID_INVALID: none) whose
 * "Symbolic Name" is symbolic_name (NULL: none), weights normalised. */
void gna_client_actual_servers_parse(GnaT_Clsvr_Mgr_Sv *sv, Objid preferences, const char *symbolic_name,
                                     GnaT_App_Instance *app);
/* A new RSVP parameters record of the published flow specifications, or
 * NULL for status 0 or when no flow specification is published at all. */
GnaT_Rsvp_Params *client_nam_rsvp_params_read(GnaT_Clsvr_Mgr_Sv *sv, int status, const char *outbound,
                                              const char *inbound, int service_index);
/* sources_lptr: a copy of every "Symbolic Name" of "Source Preferences". */
void gna_nam_supported_sources_parse(GnaT_Clsvr_Mgr_Sv *sv);
/* Schedules the first start of every instance (index -1) or of one. */
void gna_nam_profiles_start(GnaT_Clsvr_Mgr_Sv *sv, int index);
/* The start of a run of instance index (the self-interrupt code): the next
 * run's start is scheduled, then the run's profile manager is created. */
void gna_next_profile_schedule(GnaT_Clsvr_Mgr_Sv *sv, int index);
void gna_profile_spawn(GnaT_Clsvr_Mgr_Sv *sv, int index);
/* The end of a run: code is the instance index + 100000000. */
void gna_profile_destroy(GnaT_Clsvr_Mgr_Sv *sv, int code);
/* A slot for a handed-over row: the first whose handed-over row has ended
 * (its instance freed now), else one appended to the profile-instance
 * table (created when nam_profiles_ptr is NULL); answers its index. */
int gna_profile_table_slot_append(GnaT_Clsvr_Mgr_Sv *sv);
/* End of run: frees the profile-instance table with its instances. */
void gna_client_profiles_release(GnaT_Clsvr_Mgr_Sv *sv);

/* ---- web proxy cache (gna_clsvr_mgr_cache.cpp) ---- */

/* The cache's set-up in start, on every manager: "Cache Hit Rate" (the
 * cache on for 0.0 or more), the empty lists, the table "HTTP Session
 * records", the counters and "Cache.Hit Rate" local and global. */
void gna_clsrv_mgr_cache_start(GnaT_Clsvr_Mgr_Sv *sv);
/* A whole request (consumed) of the server session on a caching node:
 * from this node itself or of another service type than Http it is served
 * as without a cache; an Http request is a hit, served at once, or a miss,
 * fetched first; either is counted. */
void gna_clsrv_mgr_cache_request_serve(GnaT_Clsvr_Mgr_Sv *sv, Packet *request, NasT_Session *session);
/* 1 when the request counts as found in the cache (a draw over [0, 100)
 * not above hit_rate_thresh), else 0. */
int gna_clsrv_mgr_cache_data_in_cache(GnaT_Clsvr_Mgr_Sv *sv);
/* A cache miss: the request (kept until it is served) waits while a new
 * connection fetches its objects from the server its "dest server name"
 * names. */
void gna_clsrv_mgr_cache_contact_server(GnaT_Clsvr_Mgr_Sv *sv, Packet *request, NasT_Session *session);
/* The server index of the name in servers (servers_lptr): a new name is
 * appended, with a new server record at the end of server_info_array_ptr. */
int gna_clsrv_mgr_cache_find_server_index(GnaT_Clsvr_Mgr_Sv *sv, PrgT_List *servers, const char *name);
/* The server table of an HTTP creator, count entries long, grown by one
 * new server record holding name (taken as it is) with empty lists: a new
 * array with the old entries copied over; the old array is freed. */
GnaT_Http_Server_Info **gna_http_server_table_grow(GnaT_Http_Server_Info **table, int count, char *name);
/* Creates and invokes one HTTP connection client to server server_index
 * for the objects of requests (GnaT_Http_Object_Request, moved out of the
 * list); instance is the request's "application_info" (the client copies
 * it). The session record and reuse flag are not used (the cache always
 * opens a new connection). Returns the connection's session key. */
NmuT_Dt_Key gna_clsrv_mgr_cache_spawn_session(GnaT_Clsvr_Mgr_Sv *sv, GnaT_App_Session *session, int reuse,
                                              int server_index, int command, PrgT_List *requests,
                                              GnaT_App_Instance *instance, int type_of_service);
/* Writes "Cache.Hit Rate", local and global: hits / requests. */
void gna_clsrv_mgr_cache_update_cache_stats(GnaT_Clsvr_Mgr_Sv *sv);
/* A connection's report: objects retrieved (-6) serves the first request
 * waiting for that key; closed (-7) drops the key from the server's
 * connections and serves a request still waiting for it. */
void gna_clsrv_mgr_cache_retrieved(GnaT_Clsvr_Mgr_Sv *sv, int server_index, int session_key);
void gna_clsrv_mgr_cache_client_closed(GnaT_Clsvr_Mgr_Sv *sv, int server_index, int session_key);
/* Destroys the requests waiting on the server session (it is closing). */
void gna_clsrv_mgr_cache_session_drop(GnaT_Clsvr_Mgr_Sv *sv, const NasT_Session *session);
/* End of run: the waiting requests, the server table and the session table. */
void gna_clsrv_mgr_cache_release(GnaT_Clsvr_Mgr_Sv *sv);

/* ---- UBO tiers (gna_clsvr_mgr_ubo.cpp) ---- */

/* Serves the node's UBO tiers: for each row of "UBO Tier Configuration"
 * whose "Tier Name" has an entry in "UBO Tier Information" (else a warning
 * and the next row), a GnaT_Tier_Server in global_tier_info_lptr, a
 * registration with TPAL ("Service Name" the tier, "Port" its listening
 * port) and the tier's passive task manager. */
void gna_clsrv_mgr_ubo_tier_info_process(GnaT_Clsvr_Mgr_Sv *sv);
/* Borrows tier (the UBO package's): unless task_mgr_list_ptr already has a
 * served tier of its name, creates, tags "Passive task (%s on port %d)" and
 * invokes a gna_ubo_task_mgr whose parent memory is a new kind-2
 * GnaT_Ubo_Task_State (the UBO package's), listed in task_mgr_list_ptr. */
void gna_clsrv_mgr_passive_ubo_tier_open(GnaT_Clsvr_Mgr_Sv *sv, GnaT_Tier_Server *tier);
/* 1 when task_mgr_list_ptr has a served tier of that name, else 0. */
int gna_clsrv_mgr_ubo_tier_is_supported(GnaT_Clsvr_Mgr_Sv *sv, const char *tier_name);
/* 1 when the task file loads, its first action is valid and that action's
 * source tier is served here; else 0 after a warning (always, and no log
 * entry). */
int gna_clsrv_mgr_ubo_traf_spec_verify(GnaT_Clsvr_Mgr_Sv *sv, const char *file);

/* ---- custom-session notification (gna_clsvr_mgr_ubo.cpp) ---- */

/* Tells the custom manager *manager (borrowed) that a request of its task
 * and phase was served: a process interrupt code at the current time with
 * a new "gna_custom_cli_info" ("task_index", "phase_index"; the manager's
 * from then on). Nothing for a manager that has ended. ICI failures are
 * printed and the interrupt is still scheduled. */
void gna_custom_nam_mgr_notify(Prohandle *manager, int task, int phase, int code);

/* ---- passive parties, multicast groups, LAN clients (gna_clsvr_mgr_passive.cpp) ---- */

/* Registers "Video Conferencing" (port 100) or "Voice" (104) with TPAL over
 * the transport of the first "Transport Protocol" row, then creates the
 * called party, tags it "Passive" and invokes it with the address of
 * my_tpal_objid. Every failure ends the run. */
void gna_passive_video_client_spawn(GnaT_Clsvr_Mgr_Sv *sv);
void gna_passive_voice_client_spawn(GnaT_Clsvr_Mgr_Sv *sv);
/* Reads the MTU of the node's first IP interface into mtu_sv and asks IP to
 * join each accepted group of "Multicasting Specification" at its row's
 * "Joining Time"; a refused address is logged. Several "ip" records end the
 * run; none means no join and mtu_sv 0. (The tests' membership stand-in of
 * the test-model library takes a node, a group and a time instead.) */
void gna_multicast_addresses_register(GnaT_Clsvr_Mgr_Sv *sv);
/* 1 when the class D address may be joined: any but 224.0.0.0 to 224.0.0.255. */
int nam_app_mcast_addr_validate(IpT_Address address);
/* The "lan_mac" records of node: a new list the caller destroys (the
 * records stay the registry's). Every reader of the LAN records follows one
 * rule: the node stands for a LAN when at least one record names it, and
 * the first record found gives its workstation count. */
PrgT_List *gna_clsvr_mgr_lan_records_find(Objid node);
/* 1 when a "lan_mac" record has the node's object id. */
int gna_client_object_is_lan(const GnaT_Clsvr_Mgr_Sv *sv);
/* The LAN client variables: sess_wkstn_id -1, last_wkstn_id 0, the node's
 * LAN handle, and number_of_wkstns and node_is_lan from the first
 * "lan_mac" record (1 and 0 without one). */
void gna_llm_init(GnaT_Clsvr_Mgr_Sv *sv);

#endif /* GNA_CLSVR_MGR_H */
