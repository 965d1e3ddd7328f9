/*
 * gna_ftp_cli.h: the FTP client gna_ftp_cli (gna_ftp_cli.cpp), one process
 * per request of an FTP manager (gna_ftp_mgr.h).
 *
 * The manager creates it with no parent memory and invokes it at once with
 * its GnaT_Ftp_Client_Info. The client opens one TCP session through the
 * node's TPAL to the manager's server on port 20 (any server of the
 * service when the instance lists none) and, on the OPEN confirmation,
 * sends its one request with "command" 2 (CLOSE): a get of 512 octets
 * asking for the file, or a put carrying the file and asking for 512
 * octets. It counts the response, asks for the session's close on the
 * server's first CLOSE CONFIRM and ends on the CLOSE or ABORT indication;
 * an ABORT (or a CLOSE) before the confirmation is a failed open, written
 * to the log. The node's client/server manager passes it every indication
 * and packet of its session.
 *
 * States (declaration order): 0 open (initial), 1 send, 2 close, all
 * unforced; close destroys the process. Trace label "gna_ftp".
 */
#ifndef GNA_FTP_CLI_H
#define GNA_FTP_CLI_H

#include <sim_kernel.h>

#include "gna_app_records.h"
#include "gna_app_traffic.h"
#include "gna_ftp_mgr.h"
#include "sim_fsm.h"

/* The FTP service's well-known port. */
#define GnaC_Ftp_Cli_Remote_Port 20

/* ---- the state variables, in declaration order; the instance, the
 * request type, the segment size, the statistic handles and the
 * segmentation buffer are the traffic record's ---- */
#define GNA_FTP_CLI_FIELDS(F)                                                                  \
    F(GnaT_App_Session *, sess_ptr)           /* owned; its address is the "Application ID" */ \
    F(const char *, remote_host)              /* the manager's server name, or NULL */         \
    F(char *, service_name)                   /* owned copy of the application's name */       \
    F(int, remote_port)                       /* 20 */                                         \
    F(Ici *, req_ici_ptr)                     /* owned: the session's "tpal_req" */            \
    F(GnaT_Ftp_Client_Info *, ftp_params_ptr) /* the manager's; first invocation only */       \
    F(Objid, tpal_objid)                      /* the node's TPAL module */                     \
    F(char *, protocol)                       /* owned copy of the transport's name */         \
    F(Sarhandle, reassembly_buf_handle)       /* kind 2, option 0; owned */                    \
    F(int, close_conf_already_rcvd)           /* 1 once a CLOSE CONFIRM asked for the close */ \
    F(double, size_of_request)                /* the file size, bytes */

typedef struct GnaT_Ftp_Cli_Sv {
    int fsm_position; /* the frame's position word, always first */
    SIM_FSM_DECLARE_FIELDS(GNA_FTP_CLI_FIELDS)
    GnaT_App_Traffic traffic; /* kind GnaC_Traffic_Ftp */
} GnaT_Ftp_Cli_Sv;

/* Ends the simulation: "Error in FTP application client process:" and
 * the three texts (NULL ones empty). */
[[noreturn]] void ftp_cli_error(const char *text1, const char *text2, const char *text3);

#endif /* GNA_FTP_CLI_H */
