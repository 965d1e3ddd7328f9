/*
 * nmu_bgutil_routed.h: background utilization of routed tracer
 * conversations as the IP router sees it (nmu_bgutil_routed.cpp).
 *
 * The router asks these functions only when background utilization is
 * modelled (do_bgutil 1: the scenario imports a traffic matrix). Until
 * the routed conversations are modelled every one of them ends the run
 * with "background utilization not available": a silent answer of zero
 * would give wrong delays and counts.
 */
#ifndef NMU_BGUTIL_ROUTED_H
#define NMU_BGUTIL_ROUTED_H

#include <sim_kernel.h>

/* Returns a new routed state (the caller owns it). */
void *nmu_bgutil_routed_state_create(void);
/* Borrows state and dgram: the background rate and its deviation at now. */
void nmu_bgutil_routed_utilization_get(void *state, Packet *dgram, double now, double scale, double *rate_ptr,
                                       double *deviation_ptr, int per_packet);
/* Borrows table: drops stale conversations, answers the remaining rate. */
void nmu_bgutil_routed_table_purge_stale(double now, void *table, double *rate_ptr, double *deviation_ptr);
/* Borrows dgram and *state_ptr (created when NULL): the queueing delay that
 * background traffic adds to a service of service_time seconds. */
double nmu_bgutil_router_delay_calculate(Packet *dgram, double now, double service_time, void **state_ptr);

#endif /* NMU_BGUTIL_ROUTED_H */
