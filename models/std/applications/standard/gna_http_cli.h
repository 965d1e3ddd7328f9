/*
 * gna_http_cli.h: the HTTP connection client gna_http_cli
 * (gna_http_cli.cpp), one process per HTTP connection.
 *
 * Its creator (the HTTP manager, or the web cache of a server node's
 * client/server manager) files a zero-filled GnaT_App_Session of session
 * type 1 with the new client as owner in its "HTTP Session records",
 * creates the client with no parent memory and invokes it at once with a
 * GnaT_Http_Cli_Params. The client opens one session through the node's
 * TPAL to the record's server, finding the port by the service name, and
 * sends one request per hand-over for all the objects of its list. It
 * counts the response packets and tells the creator with process
 * interrupts: -5 the main object has arrived (no ICI of its own), -6 every
 * object of the last request has arrived and -7 the connection has closed
 * (each with a "gna_http_sess_info"). A later invocation with a record
 * while the client waits on the open connection hands over the next
 * request (pipelining); one while the connection is still opening cancels
 * it. The node's client/server manager passes it every indication and
 * packet of its session; its own self interrupt 1 marks the end time.
 *
 * States (declaration order): 0 init (forced, initial), 1 open, 2 wait,
 * 3 close (unforced), 4 closed (forced: the process is destroyed).
 * Trace label "http".
 */
#ifndef GNA_HTTP_CLI_H
#define GNA_HTTP_CLI_H

#include <sim_kernel.h>

#include "gna_app_records.h"
#include "gna_app_traffic.h"
#include "sim_fsm.h"

/* The self-interrupt code of the end time. */
#define GnaC_Http_Cli_End_Time_Code 1
/* The request sizes: per object, for no object and for a retirement. */
#define GnaC_Http_Cli_Object_Request_Bytes 350.0
#define GnaC_Http_Cli_Retire_Request_Bytes 1.0
/* The notification codes. */
#define GnaC_Http_Cli_Main_Object_Code (-5)

/* ---- the state variables, in declaration order; the statistic handles,
 * the instance copy and the segmentation buffer are the traffic record's ---- */
#define GNA_HTTP_CLI_FIELDS(F)                                                                            \
    F(GnaT_App_Session *, sess_ptr)            /* the creator's record; freed by the client at its end */ \
    F(char *, remote_host)                     /* owned copy of the server name */                        \
    F(char *, appl_name_string)                /* not used */                                             \
    F(char *, serv_name)                       /* owned copy of the application's name */                 \
    F(char *, remote_port)                     /* owned copy of "Http" */                                 \
    F(Ici *, req_ici_ptr)                      /* owned: the session's "tpal_req" */                      \
    F(GnaT_Http_Cli_Params *, http_params_ptr) /* the current invocation's record, until freed */         \
    F(Objid, tpal_objid)                       /* the node's TPAL module */                               \
    F(double, local_call_percent)              /* not used */                                             \
    F(int, trace_active)                       /* trace label "http" active */                            \
    F(char *, protocol)                        /* owned copy of the transport's name */                   \
    F(Sarhandle, reassembly_buf_handle)        /* kind 2, option 0; owned */                              \
    F(int, close_conf_already_rcvd)            /* 1 once a CLOSE CONFIRM asked for the close */           \
    F(NmuT_Dt_Key, session_key)                                                                           \
    F(NmuT_Dt_Table *, session_handle) /* the creator's table */                                          \
    F(int, http_command)               /* GnaC_Http_Cmd_* */                                              \
    F(int, pkt_count)                  /* not used */                                                     \
    F(void *, size_dist_handle)        /* not used */                                                     \
    F(Prohandle, manager_prohandle)    /* the creator */                                                  \
    F(int, server_index)                                                                                  \
    F(int, signal_command)          /* the notify flag */                                                 \
    F(int, pkts_received)           /* responses since the last completion */                             \
    F(double, http_end_time)        /* 0 once cancelled while opening */                                  \
    F(char[PRIMC_TEXT_SIZE], msg)   /* trace lines */                                                     \
    F(PrgT_List *, resp_sizes_lptr) /* sizes of the next request; owned until sent */                     \
    F(int, resp_packet_count)       /* objects of the last request sent */                                \
    F(int, type_of_service)

typedef struct GnaT_Http_Cli_Sv {
    int fsm_position; /* the frame's position word, always first */
    SIM_FSM_DECLARE_FIELDS(GNA_HTTP_CLI_FIELDS)
    GnaT_App_Traffic traffic; /* kind GnaC_Traffic_Http, over the instance copy */
} GnaT_Http_Cli_Sv;

/* The functions of the client, on its state block. */
void gna_http_client_init(GnaT_Http_Cli_Sv *sv);
/* Reads the current invocation's record, when there is one (command,
 * notify flag, a copy of its sizes; the record's list is freed); with
 * free_flag the record itself is freed. */
void gna_http_params_read(GnaT_Http_Cli_Sv *sv, int free_flag);
/* The OPEN (1, creating the "tpal_req") or the ABORT (3). */
void gna_http_cli_open(GnaT_Http_Cli_Sv *sv, int code);
/* Builds and sends one request for the sizes (consumed; NULL: no object). */
void gna_http_cli_send(GnaT_Http_Cli_Sv *sv, PrgT_List *sizes);
/* One stream interrupt of the session. */
void gna_http_cli_resp_get(GnaT_Http_Cli_Sv *sv);
/* -5, -6 or -7 to the creator, when it still exists. */
void gna_http_cli_mgr_notify(GnaT_Http_Cli_Sv *sv, int code);
/* The CLOSE after the server's CLOSE CONFIRM. */
void gna_http_cli_close_confirmed(GnaT_Http_Cli_Sv *sv);

/* The copy and free procedures of "list of sizes" (a list of doubles). */
void *http_list_copy(const void *list, size_t size);
void http_list_free(void *list);

/* Ends the simulation: "Error in gna_http_cli:" and the texts (NULL ones empty). */
[[noreturn]] void gna_cli_error(const char *text1, const char *text2);
/* Debugger paragraph "Warning from gna_http_cli:" and the text. */
void gna_cli_warn(const char *text);

#endif /* GNA_HTTP_CLI_H */
