/*
 * wlan_rxgroup.h: the wireless LAN receiver group stage (wlan_rxgroup).
 */
#ifndef WLAN_RXGROUP_H
#define WLAN_RXGROUP_H

#include <sim_kernel.h>

extern "C" {

/* 1 when the receiver channel's node is another node of the transmitter
 * channel's subnet, else 0. */
PRIM_EXPORT int wlan_rxgroup(Objid tx_channel, Objid rx_channel);
}

#endif /* WLAN_RXGROUP_H */
