/*
 * wlan_rxgroup.cpp: the wireless LAN receiver group stage (wlan_rxgroup): a
 * station hears every other station of its subnet and never itself.
 */
#include "wlan_rxgroup.h"

namespace {

/* A channel's node: channel -> channel list -> transceiver -> node. */
Objid wlan_rxgroup_node(Objid channel) { return prim_topo_parent(prim_topo_parent(prim_topo_parent(channel))); }

}  // namespace

int wlan_rxgroup(Objid tx_channel, Objid rx_channel) {
    const Objid tx_node = wlan_rxgroup_node(tx_channel);
    const Objid rx_node = wlan_rxgroup_node(rx_channel);
    return (tx_node != rx_node && prim_topo_parent(tx_node) == prim_topo_parent(rx_node)) ? 1 : 0;
}
