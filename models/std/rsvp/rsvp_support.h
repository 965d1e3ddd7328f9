/*
 * rsvp_support.h: node names of addresses for RSVP's texts.
 */
#ifndef RSVP_SUPPORT_H
#define RSVP_SUPPORT_H

#include "ip_addr_v4.h"
#include "nmu_text.h"

/* Writes into buf (cut to fit) the hierarchical name of the node that owns
 * addr in "ip_table", or "INVALID IP ADDR" for an address no node owns. */
void rsvp_ipaddr_to_nodename(IpT_Address addr, NmuT_Text_Buf buf);

#endif /* RSVP_SUPPORT_H */
