/*
 * dra_bkgnoise.cpp: the radio background noise stage (dra_bkgnoise).
 */
#include "dra_bkgnoise.h"

#include "dra_slots.h"

namespace {

const double dra_bkgnoise_temperature = 290.0;   /* K */
const double dra_bkgnoise_boltzmann = 1.379e-23; /* J/K */
const double dra_bkgnoise_ambient = 1e-26;       /* W/Hz */

}  // namespace

void dra_bkgnoise(Packet *pk) {
    const double nf = prim_td_get_dbl(pk, DraC_Rx_Noise_Figure);
    const double bw = prim_td_get_dbl(pk, DraC_Rx_Bw);
    // The noise figure is a plain ratio, not decibels. The receiver's share, (nf - 1) x 290, is
    // added to the 290 K source: nf 1 gives 290 K, nf 2 gives 580 K.
    const double temperature = (nf - 1.0) * dra_bkgnoise_temperature + dra_bkgnoise_temperature;
    prim_td_set_dbl(pk, DraC_Bkgnoise, temperature * bw * dra_bkgnoise_boltzmann + bw * dra_bkgnoise_ambient);
}
