/*
 * wlan_chanmatch.h: the wireless LAN channel match stage (wlan_chanmatch).
 */
#ifndef WLAN_CHANMATCH_H
#define WLAN_CHANMATCH_H

#include <sim_kernel.h>

extern "C" {

/* Slot 45: ignore (2) for disjoint bands or another data rate, valid (0)
 * for equal frequency, bandwidth, code and modulation, noise (1) otherwise. */
PRIM_EXPORT void wlan_chanmatch(Packet *pk);
}

#endif /* WLAN_CHANMATCH_H */
