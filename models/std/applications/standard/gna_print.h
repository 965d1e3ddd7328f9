/*
 * gna_print.h: the print manager gna_print_mgr (gna_print_mgr.cpp) and its
 * client gna_print_cli (gna_print_cli.cpp), and the record through which
 * the manager hands each job to a client of its own.
 *
 * The profile manager creates one manager per start of a print row and
 * invokes it with the GnaT_App_Instance as argument memory. Until the
 * instance's duration has passed the manager submits a job at once and
 * then one after every outcome of the "Print Interarrival Time" (scaled by
 * the instance's traffic scaling factor), each to the one printer server
 * drawn by weight when the manager started. Each job is one client
 * process: it opens one session through the node's TPAL on port 102,
 * sends the file as one request with the command CLOSE (asking 512 bytes,
 * counted nowhere), asks for the close on the first CLOSE CONFIRM and
 * ends on the CLOSE or ABORT indication. Printing only sends: the client
 * writes its sent traffic and the file size.
 *
 * Manager states (declaration order): 0 init (initial, forced), 1 idle
 * (unforced: self-interrupt code -1 a job, -2 the end), 2 send file to
 * printer, 3 end (forced). Client states: 0 open (initial), 1 close,
 * 2 closed, all unforced. Trace label "gna_print" for both.
 */
#ifndef GNA_PRINT_H
#define GNA_PRINT_H

#include <sim_kernel.h>

#include "gna_app_records.h"
#include "gna_app_traffic.h"
#include "nmu_dist_support.h"
#include "sim_fsm.h"

/* The manager's self-interrupt codes. */
#define GnaC_Print_Mgr_Code_Job (-1)
#define GnaC_Print_Mgr_Code_End (-2)

/* The print service's well-known port. */
#define GnaC_Print_Cli_Remote_Port 102

/* One job as the manager hands it to its client (the argument memory of
 * the client's first invocation, which runs inside the manager's; the
 * manager rewrites the file size before each client). */
typedef struct GnaT_Print_Client_Info {
    double file_size;                /* bytes */
    const char *server_name;         /* the manager's server, or NULL when the instance lists none */
    GnaT_App_Instance *app_instance; /* the manager's instance */
    int type_of_service;             /* "Type of Service" of the description */
} GnaT_Print_Client_Info;

/* ---- the manager's state variables, in declaration order ---- */
#define GNA_PRINT_MGR_FIELDS(F)                                                        \
    F(GnaT_App_Instance *, application_info_ptr)       /* the profile manager's */     \
    F(Prohandle, print_cli_phandle)                    /* the latest client */         \
    F(GnaT_Print_Client_Info *, print_client_info_ptr) /* owned */                     \
    F(double, end_of_application)                      /* absolute time */             \
    F(Evhandle, ending_event_handle)                   /* the pending end (code -2) */ \
    F(NmuT_Dist_Handle *, print_intertime_dist_handle) /* owned: scaled interarrival */

typedef struct GnaT_Print_Mgr_Sv {
    int fsm_position; /* the frame's position word, always first */
    SIM_FSM_DECLARE_FIELDS(GNA_PRINT_MGR_FIELDS)
} GnaT_Print_Mgr_Sv;

/* ---- the client's state variables, in declaration order; the request
 * type, the segment size, the statistic handles, the segmentation buffer
 * and the instance are the traffic record's ---- */
#define GNA_PRINT_CLI_FIELDS(F)                                                                     \
    F(GnaT_App_Session *, sess_ptr)               /* owned; its address is the "Application ID" */  \
    F(const char *, remote_host)                  /* the manager's server name, or NULL */          \
    F(char *, service_name)                       /* owned copy of the application's name */        \
    F(int, remote_port)                           /* 102 */                                         \
    F(Ici *, req_ici_ptr)                         /* owned: the session's "tpal_req" */             \
    F(GnaT_Print_Client_Info *, print_params_ptr) /* the manager's; first invocation only */        \
    F(Objid, tpal_objid)                          /* the node's TPAL module */                      \
    F(char *, protocol)                           /* owned copy of the transport's name */          \
    F(Sarhandle, reassembly_buf_handle)           /* kind 2, option 0; owned */                     \
    F(int, close_conf_already_rcvd)               /* 1 once a CLOSE CONFIRM asked for the close */  \
    F(double, size_of_file)                       /* bytes */

typedef struct GnaT_Print_Cli_Sv {
    int fsm_position; /* the frame's position word, always first */
    SIM_FSM_DECLARE_FIELDS(GNA_PRINT_CLI_FIELDS)
    GnaT_App_Traffic traffic; /* kind GnaC_Traffic_Print */
} GnaT_Print_Cli_Sv;

/* End the simulation: "Error in Print application manager process:" or
 * "Error in Print application client process:" and the three texts (NULL
 * ones empty). */
[[noreturn]] void print_mgr_error(const char *text1, const char *text2, const char *text3);
[[noreturn]] void print_cli_error(const char *text1, const char *text2, const char *text3);

#endif /* GNA_PRINT_H */
