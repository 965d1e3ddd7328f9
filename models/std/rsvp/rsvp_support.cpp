/*
 * rsvp_support.cpp: node names of addresses (rsvp_support.h).
 *
 * The lookup is IP's: the address's index in "ip_table", its owning node
 * and that node's hierarchical name. IP's log package fetches the table's
 * handle once per run and clears it at the library reset, so RSVP keeps no
 * handle of its own.
 */
#include "rsvp_support.h"

#include "ip_notif_log_support.h"

void rsvp_ipaddr_to_nodename(IpT_Address addr, NmuT_Text_Buf buf) { ipnl_ipaddr_to_nodename(addr, buf); }
