/*
 * gna_clsvr_mgr_cache.cpp: the client/server manager's web proxy cache
 * (gna_clsvr_mgr.h).
 *
 * Stand-ins until the web cache is built (replaced by "HTTP client and the
 * web proxy cache: one process per HTTP connection, and a server that
 * answers from its cache or fetches first"): a node whose "Cache Hit Rate"
 * turns the cache on (0.0 or more) ends the run in the start state, so no
 * run passes for one with a cache; the cache's look-up, its fetch from the
 * server and its statistics end the run likewise (none of them is reached
 * while the start state ends every run with the cache on).
 */
#include "gna_clsvr_mgr.h"

namespace {

[[noreturn]] void gna_clsvr_mgr_cache_missing(void) { gna_clsrv_mgr_error("web cache not built yet", "", ""); }

}  // namespace

void gna_clsrv_mgr_cache_start(GnaT_Clsvr_Mgr_Sv *) { gna_clsvr_mgr_cache_missing(); }

int gna_clsrv_mgr_cache_data_in_cache(GnaT_Clsvr_Mgr_Sv *) { gna_clsvr_mgr_cache_missing(); }

void gna_clsrv_mgr_cache_contact_server(GnaT_Clsvr_Mgr_Sv *, Packet *, NasT_Session *) {
    gna_clsvr_mgr_cache_missing();
}

void gna_clsrv_mgr_cache_update_cache_stats(GnaT_Clsvr_Mgr_Sv *) { gna_clsvr_mgr_cache_missing(); }
