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
 * but whose speed cannot give one; problem says what is wrong with it. */
[[noreturn]] void nmu_pipeline_speed_error(Objid link_objid, const char *problem) {
    char name[NmuC_Tan_Hname_Size];
    nmu_tan_hname_get(link_objid, NMU_TEXT_BUF(name));
    const std::string line2 = std::string("Link \"") + name +
                              "\": its \"delay\" asks for the distance between its nodes, but its "
                              "\"Propagation Speed\" " +
                              problem + ".";
    prim_sim_end("Error in the NMU pipeline package:", line2.c_str(),
                 "Give the link a positive \"Propagation Speed\" (metres per second) or its own \"delay\".", NULL);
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
    double delay = NmuC_Pipeline_Delay_From_Distance;
    /* A link without a readable "delay" is treated as asking for the
     * distance. */
    prim_ima_obj_attr_get(link_objid, "delay", &delay);
    if (delay != NmuC_Pipeline_Delay_From_Distance) return delay;

    Objid tx = prim_topo_assoc(link_objid, PRIMC_TOPO_ASSOC_IN, PRIMC_OBJTYPE_PT_TX, 0);
    Objid rx = prim_topo_assoc(link_objid, PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_PT_RX, 0);
    Objid tx_node = prim_topo_parent(tx);
    Objid rx_node = prim_topo_parent(rx);
    if (rx_node == tx_node) {
        rx = prim_topo_assoc(link_objid, PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_PT_RX, 1);
        rx_node = prim_topo_parent(rx);
    }

    double dx = fabs(nmu_pipeline_node_coord(rx_node, "geo_x") - nmu_pipeline_node_coord(tx_node, "geo_x"));
    double dy = fabs(nmu_pipeline_node_coord(rx_node, "geo_y") - nmu_pipeline_node_coord(tx_node, "geo_y"));
    double dz = fabs(nmu_pipeline_node_coord(rx_node, "geo_z") - nmu_pipeline_node_coord(tx_node, "geo_z"));
    double distance = sqrt(dx * dx + dy * dy + dz * dz);

    /* The package has no default speed: without one the delay would be
     * infinite (NaN at distance 0) and the link would silently swallow
     * every packet. */
    double speed = 0.0;
    if (prim_ima_obj_attr_get(link_objid, "Propagation Speed", &speed) == 0)
        nmu_pipeline_speed_error(link_objid, "is missing");
    if (!(speed > 0.0)) {
        char problem[64];
        snprintf(problem, sizeof problem, "(%g) is not a positive number", speed);
        nmu_pipeline_speed_error(link_objid, problem);
    }
    delay = distance / speed;

    /* Later calls answer the stored value directly. */
    prim_ima_obj_attr_set(link_objid, "delay", delay);
    return delay;
}
