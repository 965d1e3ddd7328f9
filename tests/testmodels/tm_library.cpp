// tm_library.cpp: entry points of the test model library and its hooks.
#include "sim_library.h"
#include "tm_gna_called_parties.h"
#include "tm_hooks.h"
#include "tm_radio.h"
#include "tm_tcp.h"
#include "tm_tpal_script.h"

SIM_LIBRARY_ENTRY_POINTS()

std::map<std::string, TmHook> &tm_hooks() {
    // Built on the first call, so use during static initialisation does not depend on file order;
    // callers share this one map by reference.
    static std::map<std::string, TmHook> hooks;
    return hooks;
}

std::vector<TmGnaCalledParty> &tm_gna_called_parties() {
    static std::vector<TmGnaCalledParty> parties;
    return parties;
}

std::vector<std::string> &tm_journal() {
    static std::vector<std::string> journal;
    return journal;
}

// These containers are statics that outlive a simulation run, so entries left by one test would
// otherwise reach the next.
void tm_reset() {
    tm_hooks().clear();
    tm_journal().clear();
    tm_radio_hooks() = TmRadioHooks{};
    tm_tcp_conn_ends().clear();
    tm_tcp_conn_states().clear();
    tm_gna_called_parties().clear();
    tm_tpal_script_sessions().clear();
}
