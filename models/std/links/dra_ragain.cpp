/*
 * dra_ragain.cpp: the radio receiver antenna gain stage (dra_ragain): the
 * transmitter stage's geometry seen from the receiver, with its own
 * degree-radian factors.
 */
#include "dra_ragain.h"

#include "dra_slots.h"
#include "dra_tagain.h"

void dra_ragain(Packet *pk) {
    double d[3];
    for (int i = 0; i < 3; i++) d[i] = prim_td_get_dbl(pk, DraC_Tx_X + i) - prim_td_get_dbl(pk, DraC_Rx_X + i);
    prim_td_set_dbl(
        pk, DraC_Rx_Gain,
        dra_antenna_gain(pk, prim_td_get_ptr(pk, DraC_Rx_Pattern), d, DraC_Rx_Point_Angles, 1.0 / 57.29578, 57.29578));
}
