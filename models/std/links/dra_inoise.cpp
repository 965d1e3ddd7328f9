/*
 * dra_inoise.cpp: the radio interference stage (dra_inoise).
 */
#include "dra_inoise.h"

#include "dra_slots.h"

namespace {

/* A valid reception collects the other's power as interference; a noise
 * one only adds its own. */
void dra_inoise_add(Packet *victim, Packet *other) {
    if (prim_td_get_int(victim, DraC_Match_Status) == DraC_Match_Valid)
        prim_td_set_dbl(victim, DraC_Noise_Accum,
                        prim_td_get_dbl(victim, DraC_Noise_Accum) + prim_td_get_dbl(other, DraC_Rcvd_Power));
}

}  // namespace

void dra_inoise(Packet *in_reception, Packet *arriving) {
    /* One that ends as the other begins does not overlap it. */
    if (prim_td_get_dbl(in_reception, DraC_Rx_End_Time) == prim_sim_time()) return;
    prim_td_set_int(in_reception, DraC_Num_Collisions, prim_td_get_int(in_reception, DraC_Num_Collisions) + 1);
    prim_td_set_int(arriving, DraC_Num_Collisions, prim_td_get_int(arriving, DraC_Num_Collisions) + 1);
    dra_inoise_add(arriving, in_reception);
    dra_inoise_add(in_reception, arriving);
}
