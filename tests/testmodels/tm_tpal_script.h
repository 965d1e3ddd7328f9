// tm_tpal_script.h: the test hook of the scripted TPAL tm_tpal_script
// (tm_tpal_script.cpp): sessions a test hands it ready-made.
//
// A test that routes indications by their "tpal_ind" (an application
// module that is the node's TPAL application, say) needs sessions whose
// "Application ID", "Sess Type" and "Application Type" it chooses, without
// an OPEN from the module that receives them. Each entry of
// tm_tpal_script_sessions() becomes one session of every tm_tpal_script of
// the run at its first invocation, numbered 1, 2, ... in order, before any
// OPEN (whose sessions follow them); its indications and packets go to the
// module of the script's node named by app_module, its "tpal_ind" carries
// the three values and "Session ID" (the session's record). The script's
// rows then act on it by its number, as on any other session. The records
// named as "Application ID" stay the test's. tm_reset() empties the list.
#pragma once

#include <string>
#include <vector>

struct TmTpalScriptSession {
    std::string app_module;
    void *application_id;
    int sess_type;
    int app_type;
};

std::vector<TmTpalScriptSession> &tm_tpal_script_sessions();
