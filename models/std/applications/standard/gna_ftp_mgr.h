/*
 * gna_ftp_mgr.h: the FTP manager gna_ftp_mgr (gna_ftp_mgr.cpp), one
 * process per start of an FTP row of a running profile, and the record
 * through which it hands each request to its client gna_ftp_cli
 * (gna_ftp_cli.h).
 *
 * The profile manager creates it with no parent memory and invokes it with
 * the GnaT_App_Instance as argument memory. From then until the instance's
 * duration has passed it makes one request at once and then one after
 * every outcome of the application's "Inter-Request Time" (scaled by the
 * instance's traffic scaling factor): a client process of its own, told a
 * get or a put by a uniform draw against "Command Mix" (a get below it)
 * and a file size drawn from "File Size". Every client of a manager talks
 * to the one server the manager drew by weight when it started.
 *
 * States (declaration order): 0 init (initial, forced), 1 idle (unforced:
 * self interrupt code -1 makes a request, -2 ends the manager), 2 get/put,
 * 3 end (forced). Trace label "gna_ftp".
 */
#ifndef GNA_FTP_MGR_H
#define GNA_FTP_MGR_H

#include <sim_kernel.h>

#include "gna_app_records.h"
#include "nmu_dist_support.h"
#include "sim_fsm.h"

/* The manager's self-interrupt codes. */
#define GnaC_Ftp_Mgr_Code_Request (-1)
#define GnaC_Ftp_Mgr_Code_End (-2)

/* One request as the manager hands it to its client (the argument memory
 * of the client's first invocation, which runs inside the manager's; the
 * manager rewrites the one record before each client). */
typedef struct GnaT_Ftp_Client_Info {
    int request_type;                /* GnaC_Service_Ftp_Get or GnaC_Service_Ftp_Put */
    double file_size;                /* bytes */
    const char *server_name;         /* the manager's server, or NULL when the instance lists none */
    GnaT_App_Instance *app_instance; /* the manager's instance */
    int type_of_service;             /* "Type of Service" of the description */
} GnaT_Ftp_Client_Info;

/* ---- the state variables, in declaration order ---- */
#define GNA_FTP_MGR_FIELDS(F)                                                             \
    F(GnaT_App_Instance *, application_info_ptr)          /* the profile manager's */     \
    F(GnaT_Ftp_Client_Info *, ftp_client_info_ptr)        /* owned */                     \
    F(double, end_of_application)                         /* absolute time */             \
    F(Evhandle, ending_event_handle)                      /* the pending end (code -2) */ \
    F(NmuT_Dist_Handle *, inter_request_time_dist_handle) /* owned: scaled "Inter-Request Time" */

typedef struct GnaT_Ftp_Mgr_Sv {
    int fsm_position; /* the frame's position word, always first */
    SIM_FSM_DECLARE_FIELDS(GNA_FTP_MGR_FIELDS)
} GnaT_Ftp_Mgr_Sv;

/* Ends the simulation: "Error in FTP application manager process:" and
 * the three texts (NULL ones empty). */
[[noreturn]] void ftp_mgr_error(const char *text1, const char *text2, const char *text3);

#endif /* GNA_FTP_MGR_H */
