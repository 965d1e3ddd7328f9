/*
 * wlan_chanmatch.cpp: the wireless LAN channel match stage (wlan_chanmatch).
 *
 * A receiver decodes only frames of its own band, rate, spreading code and
 * modulation; one of another rate, or whose band lies wholly outside its
 * own, does not concern it; any other overlap is noise to it.
 */
#include "wlan_chanmatch.h"

#include "dra_slots.h"

void wlan_chanmatch(Packet *pk) {
    int status;
    /* The rate first: most receiver channels of a station differ in it, and
     * either test alone makes the frame ignored. */
    if (prim_td_get_dbl(pk, DraC_Tx_Drate) != prim_td_get_dbl(pk, DraC_Rx_Drate)) {
        prim_td_set_int(pk, DraC_Match_Status, DraC_Match_Ignore);
        return;
    }
    const double tx_freq = prim_td_get_dbl(pk, DraC_Tx_Freq), tx_bw = prim_td_get_dbl(pk, DraC_Tx_Bw);
    const double rx_freq = prim_td_get_dbl(pk, DraC_Rx_Freq), rx_bw = prim_td_get_dbl(pk, DraC_Rx_Bw);
    /* Bands that only touch count as overlapping. */
    if (tx_freq > rx_freq + rx_bw || tx_freq + tx_bw < rx_freq)
        status = DraC_Match_Ignore;
    else if (tx_freq == rx_freq && tx_bw == rx_bw &&
             prim_td_get_dbl(pk, DraC_Tx_Code) == prim_td_get_dbl(pk, DraC_Rx_Code) &&
             prim_td_get_ptr(pk, DraC_Tx_Mod) == prim_td_get_ptr(pk, DraC_Rx_Mod))
        status = DraC_Match_Valid;
    else
        status = DraC_Match_Noise;
    prim_td_set_int(pk, DraC_Match_Status, status);
}
