/*
 * nmu_pipeline.h: support for the pipeline stages of point-to-point links
 * (nmu_pipeline_*).
 *
 * A pooled per-channel state record for the stages, and the propagation
 * delay of a link: its "delay" attribute (seconds), or, when that holds
 * NmuC_Pipeline_Delay_From_Distance, the distance between the link's two
 * nodes ("geo_x", "geo_y", "geo_z", metres) divided by its "Propagation
 * Speed" (metres per second), computed once and written back into "delay".
 * A link that asks for the distance without a positive "Propagation Speed",
 * or without a node at either end, ends the simulation with a message
 * naming it.
 */
#ifndef NMU_PIPELINE_H
#define NMU_PIPELINE_H

#include <sim_kernel.h>

/* The "delay" value that asks for the delay to be derived from the
 * distance between the link's nodes. */
#define NmuC_Pipeline_Delay_From_Distance 1e15

/* Name of the pool of channel state records. */
#define NmuC_Pipeline_Channel_State_Pool "NMU Pipeline Channel State"

/* Per-channel state of a pipeline stage: 24 bytes whose meaning the stage
 * that uses it defines. */
typedef struct NmuT_Pipeline_Channel_State {
    double words[3];
} NmuT_Pipeline_Channel_State;

/* A new zero-filled record from the pool (defined by the first call);
 * prim_prg_mem_free returns it. */
NmuT_Pipeline_Channel_State *nmu_pipeline_channel_state_create(void);

/* Propagation delay of link_objid in seconds. */
double nmu_pipeline_prop_delay_calc(Objid link_objid);

/* The same, and the distance it used (metres) through distance_out: 0.0
 * when the delay was the link's own. */
double nmu_pipeline_prop_delay_distance_calc(Objid link_objid, double *distance_out);

#endif /* NMU_PIPELINE_H */
