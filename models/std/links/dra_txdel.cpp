/*
 * dra_txdel.cpp: the radio transmission delay stage (dra_txdel).
 */
#include "dra_txdel.h"

#include "dra_slots.h"

void dra_txdel(Packet *pk) {
    prim_td_set_dbl(pk, DraC_Tx_Delay, (double)prim_pk_total_size_get(pk) / prim_td_get_dbl(pk, DraC_Tx_Drate));
}
