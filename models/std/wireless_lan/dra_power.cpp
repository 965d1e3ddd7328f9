/*
 * dra_power.cpp: the radio received power stage (dra_power), which also
 * keeps the wireless LAN's one-frame-at-a-time reception lock: the
 * receiver channel's "signal lock" attribute, taken here by a valid frame
 * and released by the error correction stage (wlan_ecc).
 *
 * Received power: the in-band share of the transmitter's power, through
 * both antenna gains and the free-space path loss (lambda / (4 pi d))^2.
 */
#include "dra_power.h"

#include <cmath>

#include "dra_slots.h"

const char *const PowI_Err_Hdr = "Error in radio power computation pipeline stage (dra_power):";

namespace {

/* (4 pi)^2 */
const double dra_power_four_pi_squared = 157.91367;

PrimT_Attr_Name dra_power_lock_attr = PRIM_ATTR_NAME("signal lock");

/* A valid frame takes a free lock; a held lock (or slot 69) makes it
 * noise. Noise frames are left alone. */
void dra_power_lock_take(Packet *pk) {
    if (prim_td_get_int(pk, DraC_Match_Status) != DraC_Match_Valid) return;
    if (prim_td_is_set(pk, DraC_Never_Received)) {
        prim_td_set_int(pk, DraC_Match_Status, DraC_Match_Noise);
        return;
    }
    const Objid channel = prim_td_get_int(pk, DraC_Rx_Channel);
    int lock = 0;
    if (prim_ima_obj_attr_get(channel, &dra_power_lock_attr, &lock) == 0)
        prim_sim_end(PowI_Err_Hdr, "Unable to get signal lock flag from channel attribute.", NULL, NULL);
    if (lock != 0) {
        prim_td_set_int(pk, DraC_Match_Status, DraC_Match_Noise);
        return;
    }
    if (prim_ima_obj_attr_set(channel, &dra_power_lock_attr, 1) == 0)
        prim_sim_end(PowI_Err_Hdr, "Unable to set receiver channel attribute (signal lock).", NULL, NULL);
}

}  // namespace

void dra_power(Packet *pk) {
    dra_power_lock_take(pk);

    const double tx_power = prim_td_get_dbl(pk, DraC_Tx_Power);
    const double tx_freq = prim_td_get_dbl(pk, DraC_Tx_Freq), tx_bw = prim_td_get_dbl(pk, DraC_Tx_Bw);
    const double lambda = DraC_Light_Speed / (tx_freq + tx_bw / 2.0);

    double path_loss = 1.0;
    if (prim_td_is_set(pk, DraC_Rcvd_Power)) {
        path_loss = prim_td_get_dbl(pk, DraC_Rcvd_Power);
    } else {
        const double d = prim_td_get_dbl(pk, DraC_Start_Dist);
        if (d > 0.0) path_loss = lambda * lambda / (d * dra_power_four_pi_squared * d);
    }

    const double rx_freq = prim_td_get_dbl(pk, DraC_Rx_Freq), rx_bw = prim_td_get_dbl(pk, DraC_Rx_Bw);
    const double band_start = rx_freq > tx_freq ? rx_freq : tx_freq;
    const double band_end = (rx_freq + rx_bw) < (tx_freq + tx_bw) ? rx_freq + rx_bw : tx_freq + tx_bw;
    const double in_band_power = tx_power * (band_end - band_start) / tx_bw;

    const double tx_gain = pow(10.0, prim_td_get_dbl(pk, DraC_Tx_Gain) / 10.0);
    const double rx_gain = pow(10.0, prim_td_get_dbl(pk, DraC_Rx_Gain) / 10.0);
    prim_td_set_dbl(pk, DraC_Rcvd_Power, in_band_power * tx_gain * path_loss * rx_gain);
}
