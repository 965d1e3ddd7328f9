/*
 * dra_snr.cpp: the radio signal-to-noise stage (dra_snr).
 */
#include "dra_snr.h"

#include <cmath>

#include "dra_slots.h"

// Sums both noise powers linearly, then stores the decibel ratio and its time.
void dra_snr(Packet *pk) {
    const double noise = prim_td_get_dbl(pk, DraC_Noise_Accum) + prim_td_get_dbl(pk, DraC_Bkgnoise);
    // Received power 100 times the noise gives 20 dB.
    prim_td_set_dbl(pk, DraC_Snr, 10.0 * log10(prim_td_get_dbl(pk, DraC_Rcvd_Power) / noise));
    prim_td_set_dbl(pk, DraC_Snr_Calc_Time, prim_sim_time());
}
