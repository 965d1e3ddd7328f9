// tm_tpal_test_app.h: the session record of the scripted application
// tpal_test_app (tm_tpal_test_app.cpp), so tests that stand for an interface
// can address its sessions: the module's state variable "sessions" is a
// list of these, in the order the sessions were opened.
#pragma once

#include <sim_kernel.h>

#include "tpal_support.h"

struct TmT_Tpal_App_Session {
    Ici *req; /* the session's "tpal_req", owned by the application */
    int index;
    int row; /* the "open" row of the script */
    int relisten_done;
    GnaT_Rsvp_Params *rsvp_params; /* owned with its Tspecs, list and names, or NULL */
    int closed_on_command;         /* the CLOSE on a packet with "command" 5 is made */
};

/* The "src stream" of the first output stream of module `from` that ends
 * at module `to`, or -1. */
int tm_tpal_out_strm(Objid from, Objid to);
