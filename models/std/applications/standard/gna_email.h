/*
 * gna_email.h: the email manager gna_email_mgr (gna_email_mgr.cpp) and its
 * client gna_email_cli (gna_email_cli.cpp), and the record through which
 * the manager hands each operation to a client of its own.
 *
 * The profile manager creates one manager per start of an email row and
 * invokes it with the GnaT_App_Instance as argument memory. Until the
 * instance's duration has passed the manager runs two series of
 * operations, sends at the "Send Interarrival Time" and receives at the
 * "Receive Interarrival Time" (both scaled by the instance's traffic
 * scaling factor), the first of each at once. Each operation is one client
 * process: it opens one session through the node's TPAL to a server on
 * port 25 (drawn anew by weight for every operation), sends its emails or
 * its request, takes in the responses, asks for the close on the first
 * CLOSE CONFIRM and ends on the CLOSE or ABORT indication.
 *
 * Manager states (declaration order): 0 init (initial, forced), 1 idle
 * (unforced: self-interrupt code -1 a send, -2 a receive, -3 the end),
 * 2 send, 3 receive, 4 end (forced). Client states: 0 open (initial),
 * 1 send, 2 closed, all unforced. Trace label "gna_email" for both.
 */
#ifndef GNA_EMAIL_H
#define GNA_EMAIL_H

#include <sim_kernel.h>

#include "gna_app_records.h"
#include "gna_app_traffic.h"
#include "nmu_dist_support.h"
#include "sim_fsm.h"

/* The manager's self-interrupt codes. */
#define GnaC_Email_Mgr_Code_Send (-1)
#define GnaC_Email_Mgr_Code_Receive (-2)
#define GnaC_Email_Mgr_Code_End (-3)

/* The email service's well-known port. */
#define GnaC_Email_Cli_Remote_Port 25

/* One operation as the manager hands it to its client (the argument memory
 * of the client's first invocation, which runs inside the manager's; the
 * manager rewrites the one record before each client). */
typedef struct GnaT_Email_Client_Info {
    int service_type;                /* GnaC_Service_Email_Send or GnaC_Service_Email_Receive */
    const char *server_name;         /* drawn for this operation, or NULL when the instance lists none */
    NmuT_Dist_Handle *mail_size;     /* "E-Mail Size" (the description's), bytes */
    int number_of_emails;            /* the operation's group size */
    GnaT_App_Instance *app_instance; /* the manager's instance */
    int type_of_service;             /* "Type of Service" of the description */
} GnaT_Email_Client_Info;

/* ---- the manager's state variables, in declaration order ---- */
#define GNA_EMAIL_MGR_FIELDS(F)                                                           \
    F(GnaT_App_Instance *, application_info_ptr)        /* the profile manager's */       \
    F(GnaT_Email_Client_Info *, email_client_info_ptr)  /* owned */                       \
    F(double, end_of_application)                       /* absolute time */               \
    F(Evhandle, ending_event_handle)                    /* the pending end (code -3) */   \
    F(NmuT_Dist_Handle *, recv_intertime_dist_handle)   /* owned: scaled receive times */ \
    F(NmuT_Dist_Handle *, send_intertime_dist_handle)   /* owned: scaled send times */

typedef struct GnaT_Email_Mgr_Sv {
    int fsm_position; /* the frame's position word, always first */
    SIM_FSM_DECLARE_FIELDS(GNA_EMAIL_MGR_FIELDS)
} GnaT_Email_Mgr_Sv;

/* ---- the client's state variables, in declaration order; the request
 * type, the segment size, the statistic handles, the instance and the
 * segmentation buffer are the traffic record's ---- */
#define GNA_EMAIL_CLI_FIELDS(F)                                                                     \
    F(GnaT_App_Session *, sess_ptr)               /* owned; its address is the "Application ID" */  \
    F(const char *, remote_host)                  /* the operation's server name, or NULL */        \
    F(char *, service_name)                       /* owned copy of the application's name */        \
    F(int, remote_port)                           /* 25 */                                          \
    F(Ici *, req_ici_ptr)                         /* owned: the session's "tpal_req" */             \
    F(GnaT_Email_Client_Info *, email_params_ptr) /* the manager's; first invocation only */        \
    F(Objid, tpal_objid)                          /* the node's TPAL module */                      \
    F(Sarhandle, reassembly_buf_handle)           /* kind 2, option 0; owned */                     \
    F(int, close_conf_already_rcvd)               /* 1 once a CLOSE CONFIRM asked for the close */  \
    F(NmuT_Dist_Handle *, size_of_request_dist_handle) /* "E-Mail Size", borrowed */               \
    F(int, number_of_emails)                      /* the operation's group size */                  \
    F(char *, protocol)                           /* owned copy of the transport's name */

typedef struct GnaT_Email_Cli_Sv {
    int fsm_position; /* the frame's position word, always first */
    SIM_FSM_DECLARE_FIELDS(GNA_EMAIL_CLI_FIELDS)
    GnaT_App_Traffic traffic; /* kind GnaC_Traffic_Email */
} GnaT_Email_Cli_Sv;

/* A "list of sizes" of a receive request: returns a new list holding a
 * copy of each size (doubles, bytes) in order (NULL stays NULL). */
PrgT_List *email_list_copy(const PrgT_List *list);

/* Frees every size of list and the list (NULL does nothing). */
void email_list_free(PrgT_List *list);

/* Sets list (consumed on success) as the "list of sizes" of pk with
 * email_list_copy and email_list_free as its procedures, so that every
 * copy of pk owns a list of its own. 0 when the field cannot be set (list
 * then stays the caller's). */
int email_list_field_set(Packet *pk, PrgT_List *list);

/* End the simulation: "Error in Email application manager process:" or
 * "Error in Email application client process:" and the three texts (NULL
 * ones empty). */
[[noreturn]] void email_mgr_error(const char *text1, const char *text2, const char *text3);
[[noreturn]] void email_cli_error(const char *text1, const char *text2, const char *text3);

#endif /* GNA_EMAIL_H */
