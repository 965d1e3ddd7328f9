/*
 * link_delay.h: the propagation delay procedures of point-to-point links
 * (link_delay, xdsl_link_delay).
 *
 * A link names one of them in its "propdel model" attribute; the kernel
 * calls it with the link's object id for every packet. The delay is the
 * link's "delay" (seconds), or, when that holds 1e15, the distance between
 * its two nodes divided by its "Propagation Speed", computed once and
 * written back into "delay" (nmu_pipeline_prop_delay_distance_calc).
 */
#ifndef LINK_DELAY_H
#define LINK_DELAY_H

#include <sim_kernel.h>

extern "C" {

/* Propagation delay of link_objid in seconds. */
PRIM_EXPORT double link_delay(Objid link_objid);

/* The same; *distance_out is the distance used (metres), 0.0 when no
 * distance was computed (a fixed delay, or one computed by an earlier
 * call). */
PRIM_EXPORT double xdsl_link_delay(Objid link_objid, double *distance_out);
}

#endif /* LINK_DELAY_H */
