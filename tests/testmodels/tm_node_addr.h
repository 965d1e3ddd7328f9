// tm_node_addr.h: the IP address of a node as the test models that send to
// it find it (tm_node_addr.cpp).
#pragma once

#include "ip_addr_v4.h"

// The first interface address that the "ip" registry record of the node
// (a top-level node's name) publishes; 0xfefefefe when the node has no
// single "ip" record or no interface.
IpT_Address tm_node_first_ip_address(const char *node_name);
