/*
 * nmu_pipeline.cpp: support for the pipeline stages of point-to-point links
 * (nmu_pipeline_*).
 *
 * A link's transmitters are its incoming type-14 associations and its
 * receivers its outgoing type-15 associations; the transmitting node is the
 * parent of the first transmitter and the receiving node the parent of the
 * first receiver, or of the second when the first sits in the transmitting
 * node (a duplex link lists one receiver per end).
 *
 * Per-simulation state: the handle of the channel state pool; the library
 * reset clears it (the kernel keeps the pool itself, by name).
 */
#include "nmu_pipeline.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "nmu_tan.h"
#include "sim_library.h"

static_assert(sizeof(NmuT_Pipeline_Channel_State) == 24, "channel state records are 24 bytes");

namespace {

const int nmu_pipeline_channel_states_per_block = 25;

Pmohandle nmu_pipeline_channel_state_pool = NULL;

void nmu_pipeline_reset(void) { nmu_pipeline_channel_state_pool = NULL; }

SIM_LIBRARY_RESET(nmu_pipeline_reset);

/* A node's coordinate; 0.0 when it cannot be read. */
double nmu_pipeline_node_coord(Objid node, const char *attr) {
    double value = 0.0;
    if (prim_ima_obj_attr_get(node, attr, &value) == 0) return 0.0;
    return value;
}

/* Ends the simulation for a link whose delay is to come from the distance
 * but cannot; problem says what is wrong with it, advice what to change. */
[[noreturn]] void nmu_pipeline_distance_error(Objid link_objid, const std::string &problem, const char *advice) {
    char name[NmuC_Tan_Hname_Size];
    nmu_tan_hname_get(link_objid, NMU_TEXT_BUF(name));
    const std::string line2 = std::string("Link \"") + name +
                              "\": its \"delay\" asks for the distance between its nodes, but " + problem + ".";
    prim_sim_end("Error in the NMU pipeline package:", line2.c_str(), advice, NULL);
}

const char *const nmu_pipeline_speed_advice =
    "Give the link a positive \"Propagation Speed\" (metres per second) or its own \"delay\".";

/* The node of a link end: the parent of its transmitter or receiver, or
 * PRIMC_OBJID_INVALID when the link has no such end. */
Objid nmu_pipeline_end_node(Objid link_objid, int dir, int type, int index) {
    Objid end = prim_topo_assoc(link_objid, dir, type, index);
    if (end == PRIMC_OBJID_INVALID) return PRIMC_OBJID_INVALID;
    return prim_topo_parent(end);
}

}  // namespace

NmuT_Pipeline_Channel_State *nmu_pipeline_channel_state_create(void) {
    if (nmu_pipeline_channel_state_pool == NULL)
        nmu_pipeline_channel_state_pool =
            prim_prg_pmo_define(NmuC_Pipeline_Channel_State_Pool, sizeof(NmuT_Pipeline_Channel_State),
                                nmu_pipeline_channel_states_per_block);
    NmuT_Pipeline_Channel_State *state =
        (NmuT_Pipeline_Channel_State *)prim_prg_pmo_alloc(nmu_pipeline_channel_state_pool);
    if (state == NULL)
        prim_sim_end("Error in the NMU pipeline package:", "Unable to allocate a channel state record.", NULL, NULL);
    return state;
}

double nmu_pipeline_prop_delay_calc(Objid link_objid) {
    double distance = 0.0;
    return nmu_pipeline_prop_delay_distance_calc(link_objid, &distance);
}

double nmu_pipeline_prop_delay_distance_calc(Objid link_objid, double *distance_out) {
    *distance_out = 0.0;
    double delay = NmuC_Pipeline_Delay_From_Distance;
    /* A link without a readable "delay" is treated as asking for the
     * distance. */
    prim_ima_obj_attr_get(link_objid, "delay", &delay);
    if (delay != NmuC_Pipeline_Delay_From_Distance) return delay;

    /* Node A receives at the link's outgoing side, node B transmits at its
     * incoming side; a duplex link lists a receiver per end, so when the
     * first one sits on B the second is A's. */
    Objid tx_node = nmu_pipeline_end_node(link_objid, PRIMC_TOPO_ASSOC_IN, PRIMC_OBJTYPE_PT_TX, 0);
    Objid rx_node = nmu_pipeline_end_node(link_objid, PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_PT_RX, 0);
    if (rx_node == tx_node) rx_node = nmu_pipeline_end_node(link_objid, PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_PT_RX, 1);
    /* Without both nodes there is no distance, and a made-up one would give
     * the link a delay nobody asked for. */
    if (tx_node == PRIMC_OBJID_INVALID)
        nmu_pipeline_distance_error(link_objid, "it has no transmitter on a node",
                                    "Connect a point-to-point transmitter to the link or give it its own \"delay\".");
    if (rx_node == PRIMC_OBJID_INVALID)
        nmu_pipeline_distance_error(link_objid, "it has no receiver on another node",
                                    "Connect a point-to-point receiver to the link or give it its own \"delay\".");

    /* The package has no default speed: without one the delay would be
     * infinite (NaN at distance 0) and the link would silently swallow
     * every packet. */
    double speed = 0.0;
    if (prim_ima_obj_attr_get(link_objid, "Propagation Speed", &speed) == 0)
        nmu_pipeline_distance_error(link_objid, "its \"Propagation Speed\" is missing", nmu_pipeline_speed_advice);
    if (!(speed > 0.0)) {
        char problem[96];
        snprintf(problem, sizeof problem, "its \"Propagation Speed\" (%g) is not a positive number", speed);
        nmu_pipeline_distance_error(link_objid, problem, nmu_pipeline_speed_advice);
    }

    double squares = 0.0;
    for (const char *coord : {"geo_x", "geo_y", "geo_z"})
        squares += pow(fabs(nmu_pipeline_node_coord(tx_node, coord) - nmu_pipeline_node_coord(rx_node, coord)), 2.0);
    double distance = sqrt(squares);
    delay = distance / speed;

    /* Later calls answer the stored value directly. */
    prim_ima_obj_attr_set(link_objid, "delay", delay);
    *distance_out = distance;
    return delay;
}
