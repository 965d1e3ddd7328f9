/*
 * ip_auto_addr.cpp: automatic addressing as the IP router's start-up calls
 * it (see ip_auto_addr.h).
 *
 * Stand-in until automatic addressing is built: every call that would
 * assign an address ends the run with a message saying so, so a scenario
 * left in an automatic mode fails plainly instead of running unaddressed.
 */
#include "ip_auto_addr.h"

namespace {

[[noreturn]] void ip3_auto_addr_missing(const char *function) {
    prim_sim_end("Error in IP automatic addressing:", "automatic addressing not built yet", function, NULL);
}

}  // namespace

int ip3_addr_resolve(Objid, int, PrgT_List *, int, int *, PrgT_List *, Objid *) {
    ip3_auto_addr_missing("(ip3_addr_resolve)");
}

void ip3_radio_address_resolve(PrgT_List *, Objid, Objid) { ip3_auto_addr_missing("(ip3_radio_address_resolve)"); }

void ip3_addr_unconn_node_create(Objid, int, PrgT_List *) { ip3_auto_addr_missing("(ip3_addr_unconn_node_create)"); }

void ip3_auto_addr_cleanup(void) {}
