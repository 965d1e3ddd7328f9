/*
 * gna_http_mgr.h: the HTTP manager gna_http_mgr (gna_http_mgr.cpp), one
 * browsing user per start of an HTTP row of a running profile.
 *
 * The profile manager creates it with no parent memory and invokes it with
 * the GnaT_App_Instance as argument memory. From then until the instance's
 * duration has passed it asks for a page after every outcome of the
 * application's "Page Interarrival Time" (scaled by the traffic scaling
 * factor): the main object (page-object row 0) from a server drawn by
 * weight among the instance's destinations, kept for further pages by
 * "Initial Repeat Probability" and "Pages Per Server"; once the main
 * object has arrived, the inline objects of every further row from a
 * server drawn among the module's "Destination Preferences" row of its
 * "Location". With no destination in the instance, the servers are the
 * nodes that registered a service of the application's name with TPAL,
 * weighted by popularity. Every object travels over a connection that an
 * HTTP connection client (gna_http_cli) plays: HTTP 1.1 keeps connections,
 * sends at most send_buffer_size objects per request and queues the rest
 * on the connection, and retires a connection that was idle longer than
 * its "Max Idle Period"; HTTP 1.0 opens one connection per object, closed
 * by the server after its answer, at most "Max Connections" + 1 per
 * server at a time, the other objects waiting for a close.
 *
 * Interrupts: self -4 the next page, self -3 the end; from the clients at
 * the current time -5 a main object has arrived, -6 a batch is complete
 * and -7 a connection has closed (the last two with a
 * "gna_http_sess_info", which the manager destroys).
 *
 * States (declaration order): 0 init (forced, initial), 1 wait
 * (unforced), 2 spawn, 3 inline, 4 objects retrieved, 5 client closed,
 * 6 close manager (forced, each back to wait; close manager destroys the
 * process). Trace label "http".
 */
#ifndef GNA_HTTP_MGR_H
#define GNA_HTTP_MGR_H

#include <sim_kernel.h>

#include "gna_app_records.h"
#include "nmu_dist_support.h"
#include "nmu_dt.h"
#include "sim_fsm.h"

/* The manager's self-interrupt codes. */
#define GnaC_Http_Mgr_Code_End (-3)
#define GnaC_Http_Mgr_Code_Page (-4)

/* "HTTP Version" 1 is HTTP 1.1; any other value is HTTP 1.0. */
#define GnaC_Http_Version_1_1 1

/* The bytes of one object's request, from which a pipeline size of -1
 * derives the objects per request from the instance's MTU. */
#define GnaC_Http_Mgr_Request_Bytes 350
#define GnaC_Http_Mgr_Pipeline_From_Mtu (-1)

/* ---- the state variables, in declaration order ---- */
#define GNA_HTTP_MGR_FIELDS(F)                                                                                   \
    F(GnaT_App_Instance *, http_info_ptr)            /* the profile manager's, shared by the row's managers */  \
    F(void *, arg_mem_ptr)                           /* the first invocation's argument memory */               \
    F(GnaT_Http_Desc *, http_params_ptr)             /* the application's description */                        \
    F(NmuT_Dt_Table *, session_record_handle)        /* "HTTP Session records"; left to the last client */      \
    F(GnaT_Http_Server_Info **, server_info_array_ptr) /* the server table, by server index; owned */           \
    F(Sarhandle, reassembly_buf_handle)              /* kind 2, option 0; owned, not used */                    \
    F(Ici *, cli_ici_ptr)                            /* the last process interrupt's ICI */                     \
    F(int, http_version)                                                                                         \
    F(int, send_buffer_size)                         /* objects per request */                                  \
    F(GnaT_Http_Page_Info *, http_page_ptr)          /* the page layout; owned */                               \
    F(int, max_server_index)                         /* the server table's highest index */                     \
    F(NmuT_Dist_Handle *, Zero_Size_Pkt_Handle)      /* "constant (0)": a retirement's object; owned */         \
    F(int, trace_active)                             /* trace label "http" active */                            \
    F(double, application_end_time)                  /* absolute */                                             \
    F(double, page_start_time)                       /* when the current page was requested */                  \
    F(Stathandle, page_response_time_stathandle)                                                                 \
    F(Stathandle, page_response_time_global_stathandle)                                                          \
    F(Stathandle, cancelled_connections_stathandle)                                                              \
    F(Stathandle, downloaded_pages_stathandle)                                                                   \
    F(int, http10_total_object_count)                                                                            \
    F(int, http10_cur_object_count)                                                                              \
    F(int, defined_server_count)                     /* the main page's servers */                              \
    F(NmuT_Dist_Handle *, page_intertime_dist_handle) /* scaled "Page Interarrival Time"; owned */

typedef struct GnaT_Http_Mgr_Sv {
    int fsm_position; /* the frame's position word, always first */
    SIM_FSM_DECLARE_FIELDS(GNA_HTTP_MGR_FIELDS)
} GnaT_Http_Mgr_Sv;

/* The functions of the manager, on its state block. */

/* Builds the server table and the page layout; 1 when at least one
 * destination was found, else 0. */
int gna_http_mgr_page_parse(GnaT_Http_Mgr_Sv *sv);
/* The server index of name (borrowed for the run), adding it to names and
 * a new entry to the server table when it is new. */
int gna_http_mgr_find_server_index(GnaT_Http_Mgr_Sv *sv, PrgT_List *names, const char *name);
/* The servers that registered service with TPAL, weighted by popularity
 * (NULL when none); max_server_index = their count minus 1. */
GnaT_Http_Dest_Entry **gna_http_mgr_random_fill(GnaT_Http_Mgr_Sv *sv, const char *service);
/* A server index drawn among count entries (server_indexes: their
 * indexes), or -1 when none is chosen; for a main page (inline_flag 0) a
 * kept server first, and the stickiness of the new choice. */
int gna_http_mgr_server_pick(GnaT_Http_Mgr_Sv *sv, GnaT_Http_Dest_Entry **entries, PrgT_List *server_indexes,
                             int count, int inline_flag);
/* The session record of the server's current connection, or NULL; unless
 * lookup_only, what that connection and the server still queue is
 * cancelled. */
GnaT_App_Session *gna_http_mgr_connection_check(GnaT_Http_Mgr_Sv *sv, int server, int lookup_only);
/* Retires the server's current connection with everything the server has
 * pending. */
void gna_http_mgr_connection_refresh(GnaT_Http_Mgr_Sv *sv, int server);
/* Hands the requests (emptied) to session's connection, or to a new one
 * when reuse is 0 or session is NULL. */
void gna_http_mgr_spawn_session(GnaT_Http_Mgr_Sv *sv, GnaT_App_Session *session, int reuse, int server, int command,
                                PrgT_List *requests);

/* Ends the simulation: "Error in HTTP manager process:" and the text. */
[[noreturn]] void gna_http_mgr_error(const char *text);

#endif /* GNA_HTTP_MGR_H */
