/*
 * wlan_propdel.h: the wireless LAN propagation delay stage with its range (wlan_propdel).
 */
#ifndef WLAN_PROPDEL_H
#define WLAN_PROPDEL_H

#include <sim_kernel.h>

extern "C" {

/* The largest distance at which a receiver hears a transmitter (metres):
 * 1e100 at the start of a simulation, the simulation attribute "Wireless
 * LAN Range (meters)" from the first packet that finds it. */
extern PRIM_EXPORT double wlan_max_distance;

/* Slots 9 and 56: the start and end distances (slots 7, 55) over the speed
 * of light; a distance beyond the range makes the match status ignore. */
PRIM_EXPORT void wlan_propdel(Packet *pk);
}

#endif /* WLAN_PROPDEL_H */
