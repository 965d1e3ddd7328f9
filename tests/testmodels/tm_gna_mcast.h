// tm_gna_mcast.h: the tests' membership stand-in (tm_gna_mcast.cpp): a join
// or leave of one group by node, group and time, with the interface 0, for
// the IGMP and IP tests. The framework's own registration of a node's
// groups takes the client/server manager's state block (gna_clsvr_mgr.h).
#pragma once

#include <sim_kernel.h>

#include "ip_addr_v4.h"

// Asks the node's IP module to join `group` on interface 0 at join_time:
// creates an "ip_rte_req_v4" ICI ("multicast_major_port" 0,
// "multicast_minor_port" 0, "multicast_group_address" the group, "type" 0;
// "mcast_type" stays at its default, join), installs it for a remote
// interrupt with code 0 at the module of the node's "ip" registry record,
// scheduled at join_time, and uninstalls it. IP destroys the ICI. A node
// without an "ip" record gets nothing; several end the simulation.
void gna_multicast_addresses_register(Objid node_objid, IpT_Address group, double join_time);
// The same request as a leave ("mcast_type" 1) at leave_time.
void gna_multicast_addresses_deregister(Objid node_objid, IpT_Address group, double leave_time);
