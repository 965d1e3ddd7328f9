/*
 * tpal_intf_rsvp.h: the RSVP interface process of a TPAL module
 * (tpal_intf_rsvp.cpp) and the ICI format of the node's RSVP upcalls.
 *
 * The dispatcher creates one tpal_intf_rsvp per TPAL module that has a
 * "tcp" or "udp" transport, with no parent memory, and invokes it once with
 * no argument after all interface processes exist: that start-up writes
 * into the third word of the module memory (TpalT_Mod_Mem) a pointer to the
 * RSVP status int of the node's RSVP process ("protocol" = "rsvp" in the
 * registry, pointer attribute "RSVP Status"), or to a private 0 when the
 * node has none. Later invocations without argument (the dispatcher passes
 * on every "tpal_rsvp_ind" interrupt) do nothing yet. The TCP and UDP
 * interfaces invoke it with a TpalT_Rsvp_Arg (borrowed for the call) of
 * transport id 0 or 1; any other id ends the run. A TCP session's request
 * is a start when the session is established (its destination the command
 * ICI's "rem_addr" and "rem_port"), else an end (the session's peer, or
 * the command ICI's when the session holds no address or port). A UDP
 * session's is a start while its flag 0x1 (open) is set, else an end, both
 * to its command ICI's "rem_addr" and "rem_port". Every request is traced
 * under "rsvp_app" or "rsvp".
 *
 * The reservation work itself belongs to RSVP and is not built here.
 */
#ifndef TPAL_INTF_RSVP_H
#define TPAL_INTF_RSVP_H

#include "tpal_support.h"

#define TpalC_Rsvp_Ind_Ici_Format "tpal_rsvp_ind"
/* Transport ids of TpalT_Rsvp_Arg. */
#define TpalC_Rsvp_Transport_Tcp 0
#define TpalC_Rsvp_Transport_Udp 1

#endif /* TPAL_INTF_RSVP_H */
