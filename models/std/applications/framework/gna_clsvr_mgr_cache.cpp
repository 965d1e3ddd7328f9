/*
 * gna_clsvr_mgr_cache.cpp: the client/server manager's web proxy cache
 * (gna_clsvr_mgr.h).
 *
 * Stand-in until the web cache is built (replaced by "HTTP client and the
 * web proxy cache: one process per HTTP connection, and a server that
 * answers from its cache or fetches first"): a node whose "Cache Hit Rate"
 * turns the cache on (0.0 or more) ends the run in the start state, so no
 * run passes for one with a cache.
 */
#include "gna_clsvr_mgr.h"

void gna_clsrv_mgr_cache_start(GnaT_Clsvr_Mgr_Sv *) { gna_clsrv_mgr_error("web cache not built yet", "", ""); }
