/*
 * link_delay.cpp: the propagation delay procedures of point-to-point links
 * (link_delay, xdsl_link_delay), exported under their plain names for the
 * kernel's "propdel model" lookup. Both answer what the pipeline support
 * package computes for a link.
 */
#include "link_delay.h"

#include "nmu_pipeline.h"

double link_delay(Objid link_objid) { return nmu_pipeline_prop_delay_calc(link_objid); }

double xdsl_link_delay(Objid link_objid, double *distance_out) {
    return nmu_pipeline_prop_delay_distance_calc(link_objid, distance_out);
}
