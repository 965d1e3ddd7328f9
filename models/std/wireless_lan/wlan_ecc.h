/*
 * wlan_ecc.h: the wireless LAN error correction stage (wlan_ecc).
 */
#ifndef WLAN_ECC_H
#define WLAN_ECC_H

#include <sim_kernel.h>

extern "C" {

/* Writes the verdict into the frame's "Accept" (1 when its bit errors over
 * its size stay within the threshold, slot 53; 0 with slot 69), sets slot 42
 * and releases the receiver channel's "signal lock". */
PRIM_EXPORT void wlan_ecc(Packet *pk);
}

#endif /* WLAN_ECC_H */
