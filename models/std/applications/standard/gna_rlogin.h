/*
 * gna_rlogin.h: the remote login manager gna_rlogin_mgr
 * (gna_rlogin_mgr.cpp), the client of one start of a remote login row.
 *
 * The profile manager creates one manager per start and invokes it with
 * the GnaT_App_Instance as argument memory. The manager opens one session
 * through the node's TPAL on port 23 to the server drawn once by weight;
 * from the OPEN confirmation on it sends commands without waiting for
 * their answers, each of a "Terminal Traffic" size asking an echo and a
 * response of a "Host Traffic" size, one after every outcome of the
 * "Inter-Command Time" (scaled by 1 / the traffic scaling factor) up to the
 * end time; a command due exactly at the end leaves before the CLOSE. At
 * the end time it sends the 1-byte CLOSE, asks for the close on the first
 * CLOSE CONFIRM and ends on the CLOSE or ABORT indication.
 *
 * States (declaration order): 0 open (initial), 1 idle, 2 send command,
 * 3 get response, 4 send close, 5 close session; open, idle and close
 * session unforced. Self-interrupt codes -100 (a command) and -101 (the
 * end). Trace label "gna_rlogin".
 */
#ifndef GNA_RLOGIN_H
#define GNA_RLOGIN_H

#include <sim_kernel.h>

#include "gna_app_records.h"
#include "gna_app_traffic.h"
#include "nmu_dist_support.h"
#include "sim_fsm.h"

/* The remote login service's well-known port. */
#define GnaC_Rlogin_Remote_Port 23

/* ---- the state variables, in declaration order; the request type, the
 * segment size, the segmentation buffer and the statistic handles are the
 * traffic record's ---- */
#define GNA_RLOGIN_MGR_FIELDS(F)                                                                    \
    F(double, application_death_time)                   /* absolute time of the end (code -101) */  \
    F(GnaT_App_Session *, sess_ptr)                     /* owned; its address is the "Application ID" */ \
    F(const char *, remote_host)                        /* the drawn server name, or NULL */        \
    F(char *, service_name)                             /* owned copy of the application's name */  \
    F(int, remote_port)                                 /* 23 */                                    \
    F(Ici *, req_ici_ptr)                               /* owned: the session's "tpal_req" */       \
    F(Objid, tpal_objid)                                /* the node's TPAL module */                \
    F(char *, protocol)                                 /* owned copy of the transport's name */    \
    F(Sarhandle, reassembly_buf_handle)                 /* kind 2, option 0; owned */               \
    F(int, close_conf_already_rcvd)                     /* 1 once a CLOSE CONFIRM asked for the close */ \
    F(Evhandle, ending_event_handle)                    /* the pending end (code -101) */           \
    F(NmuT_Dist_Handle *, inter_command_time_dist_handle) /* owned: scaled inter-command time */    \
    F(int, open_given_up)                               /* 1 once the end came before the OPEN confirmation */

typedef struct GnaT_Rlogin_Mgr_Sv {
    int fsm_position; /* the frame's position word, always first */
    SIM_FSM_DECLARE_FIELDS(GNA_RLOGIN_MGR_FIELDS)
    GnaT_App_Traffic traffic; /* kind GnaC_Traffic_Rlogin */
} GnaT_Rlogin_Mgr_Sv;

/* End the simulation: "Error in Rlogin application manager process:" and
 * the three texts (NULL ones empty). */
[[noreturn]] void rlogin_mgr_error(const char *text1, const char *text2, const char *text3);

#endif /* GNA_RLOGIN_H */
