/*
 * gna_clsvr_mgr_client.cpp: the client/server manager's client profiles
 * (gna_clsvr_mgr.h).
 *
 * Stand-in until the client profiles are built (replaced by "Client
 * profiles and the profile manager: profile instances, their runs, and the
 * start of application managers"): gna_client_params_parse runs only its
 * first step, which prepares the application log and the LAN client
 * variables; no profile is instantiated or scheduled.
 */
#include "gna_clsvr_mgr.h"
#include "gna_notif_log_support.h"

void gna_client_params_parse(GnaT_Clsvr_Mgr_Sv *sv) {
    gna_notification_log_init();
    gna_llm_init(sv);
}
