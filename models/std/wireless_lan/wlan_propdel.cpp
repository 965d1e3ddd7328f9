/*
 * wlan_propdel.cpp: the wireless LAN propagation delay stage with its range
 * (wlan_propdel).
 *
 * Per-simulation state: the range, unlimited until the first packet that
 * finds the simulation attribute "Wireless LAN Range (meters)"; the library
 * reset makes it unlimited again.
 */
#include "wlan_propdel.h"

#include "dra_slots.h"
#include "sim_library.h"

namespace {

const double wlan_propdel_no_range = 1e100;
const char *const wlan_propdel_range_attr = "Wireless LAN Range (meters)";

void wlan_propdel_reset(void) { wlan_max_distance = wlan_propdel_no_range; }
SIM_LIBRARY_RESET(wlan_propdel_reset);

}  // namespace

double wlan_max_distance = wlan_propdel_no_range;

void wlan_propdel(Packet *pk) {
    /* Looked up until found. The kernel answers -1 for an existing
     * attribute. */
    if (wlan_max_distance == wlan_propdel_no_range && prim_ima_sim_attr_exists(wlan_propdel_range_attr) != 0)
        prim_ima_sim_attr_get(PRIMC_SIM_ATTR_DOUBLE, wlan_propdel_range_attr, &wlan_max_distance);

    const double start = prim_td_get_dbl(pk, DraC_Start_Dist), end = prim_td_get_dbl(pk, DraC_End_Dist);
    if (end > wlan_max_distance || start > wlan_max_distance) prim_td_set_int(pk, DraC_Match_Status, DraC_Match_Ignore);
    prim_td_set_dbl(pk, DraC_Start_Prop_Delay, start / DraC_Light_Speed);
    prim_td_set_dbl(pk, DraC_End_Prop_Delay, end / DraC_Light_Speed);
}
