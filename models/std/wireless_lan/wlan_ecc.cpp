/*
 * wlan_ecc.cpp: the wireless LAN error correction stage (wlan_ecc).
 *
 * Every frame that reaches it is delivered (slot 42); the MAC learns the
 * verdict from the frame's "Accept". The frame's end frees the receiver
 * channel's "signal lock" for the next one.
 */
#include "wlan_ecc.h"

#include "dra_slots.h"
#include "wlan_support.h"

namespace {
PrimT_Attr_Name wlan_ecc_lock_attr = PRIM_ATTR_NAME("signal lock");
}

void wlan_ecc(Packet *pk) {
    int accept = 0;
    if (!prim_td_is_set(pk, DraC_Never_Received)) {
        const double size = (double)prim_pk_total_size_get(pk);
        if (size == 0.0) {
            accept = 1;
        } else {
            /* A ratio that cannot be compared counts as too many errors. */
            const double ratio = (double)prim_td_get_int(pk, DraC_Num_Errs) / size;
            accept = ratio <= prim_td_get_dbl(pk, DraC_Ecc_Thresh) ? 1 : 0;
        }
    }
    prim_pk_nfd_set(pk, &WlanI_Fd_Accept, accept);
    prim_td_set_int(pk, DraC_Pk_Accept, 1);
    prim_ima_obj_attr_set(prim_td_get_int(pk, DraC_Rx_Channel), &wlan_ecc_lock_attr, 0);
}
