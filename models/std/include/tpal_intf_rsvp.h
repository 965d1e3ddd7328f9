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
 * on every "tpal_rsvp_ind" interrupt) dispose of the upcall: a Path
 * upcall's copies are freed with their list (rsvp_path_upcall_ici_dispose),
 * every upcall's ICI is destroyed; no downcall is sent yet. The TCP and UDP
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
/* Its fields (pointers default to null, "Sender Object ID" to -1). */
#define TpalC_Rsvp_Ind_Session "Session"                   /* RsvpT_Session */
#define TpalC_Rsvp_Ind_Flow "Flow"                         /* RsvpT_Tspec */
#define TpalC_Rsvp_Ind_Sender_List "Sender List"           /* list of RsvpT_Sender */
#define TpalC_Rsvp_Ind_Outgoing_Traffic "Outgoing Traffic" /* RsvpT_Tspec, or null */
#define TpalC_Rsvp_Ind_Profile "RSVP Profile"              /* the profile's name */
#define TpalC_Rsvp_Ind_Sender_Objid "Sender Object ID"     /* int */
/* Transport ids of TpalT_Rsvp_Arg. */
#define TpalC_Rsvp_Transport_Tcp 0
#define TpalC_Rsvp_Transport_Udp 1

#endif /* TPAL_INTF_RSVP_H */
