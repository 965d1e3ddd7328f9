/*
 * nmu_bgutil_routed.cpp: stand-in for the routed background utilization
 * (see nmu_bgutil_routed.h). Each function ends the run: it is reached only
 * with background utilization on (a scenario that imports a traffic
 * matrix), and the routed tracer conversations are not modelled yet.
 */
#include "nmu_bgutil_routed.h"

namespace {

PRIM_NORETURN void nmu_bgutil_routed_unavailable(const char *fn) {
    prim_sim_end("Error in the background utilization package:", "background utilization not available", fn, NULL);
}

}  // namespace

void *nmu_bgutil_routed_state_create(void) { nmu_bgutil_routed_unavailable("nmu_bgutil_routed_state_create"); }

void nmu_bgutil_routed_utilization_get(void *, Packet *, double, double, double *, double *, int) {
    nmu_bgutil_routed_unavailable("nmu_bgutil_routed_utilization_get");
}

void nmu_bgutil_routed_table_purge_stale(double, void *, double *, double *) {
    nmu_bgutil_routed_unavailable("nmu_bgutil_routed_table_purge_stale");
}

double nmu_bgutil_router_delay_calculate(Packet *, double, double, void **) {
    nmu_bgutil_routed_unavailable("nmu_bgutil_router_delay_calculate");
}
