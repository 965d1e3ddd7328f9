/*
 * dra_ber.cpp: the radio bit error rate stage (dra_ber).
 */
#include "dra_ber.h"

#include "dra_slots.h"

void dra_ber(Packet *pk) {
    const double snr = prim_td_get_dbl(pk, DraC_Snr) + prim_td_get_dbl(pk, DraC_Proc_Gain);
    prim_td_set_dbl(pk, DraC_Ber, prim_tbl_mod_ber(prim_td_get_ptr(pk, DraC_Rx_Mod), snr));
}
