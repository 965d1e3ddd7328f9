/*
 * tpal_intf_rsvp.h: the RSVP interface process of a TPAL module
 * (models/std/tpal/tpal_intf_rsvp.cpp), the ICI format of the node's RSVP
 * upcalls, and the reservation profiles it decides from.
 *
 * The dispatcher creates one tpal_intf_rsvp per TPAL module that has a
 * "tcp" or "udp" transport, with no parent memory, and invokes it once with
 * no argument after all interface processes exist: that start-up writes
 * into the third word of the module memory (TpalT_Mod_Mem) a pointer to the
 * RSVP status int of the node's RSVP process ("protocol" = "rsvp" in the
 * registry, pointer attribute "RSVP Status"), or to a private 0 when the
 * node has none. The TCP and UDP interfaces invoke it with a TpalT_Rsvp_Arg
 * (borrowed for the call) when an active session with an outbound flow
 * starts, and again when it ends: it sends the node's RSVP a Sender or a
 * Path Release downcall ("rsvp_req", rsvp_appl_intf.h). The dispatcher
 * invokes it without argument on every "tpal_rsvp_ind" interrupt: a Path
 * upcall (code 1) is answered by a Reserve decided from the matching
 * session's profiles (and, when the Path brings the traffic its sender
 * expects back, a Sender for that return flow); a Resv Error upcall (code
 * 4) by a retried Reserve or a Reserve Release, from the profile's retry
 * part.
 *
 * Profiles: the category "RSVP Profiles" of the data-definition database
 * holds one RsvpT_Profile per profile name. Whatever configures the
 * network's quality of service inserts them (in the shipped scenarios, the
 * module rsvp_profiles_publisher); this process only reads them, and RSVP
 * only carries the pointer of the one a reservation was decided from.
 */
#ifndef TPAL_INTF_RSVP_H
#define TPAL_INTF_RSVP_H

#include "rsvp_mem_support.h"
#include "tpal_support.h"

#define TpalC_Rsvp_Ind_Ici_Format "tpal_rsvp_ind"
/* Its fields (pointers default to null, "Sender Object ID" to -1). */
#define TpalC_Rsvp_Ind_Session "Session"                   /* RsvpT_Session */
#define TpalC_Rsvp_Ind_Flow "Flow"                         /* RsvpT_Tspec */
#define TpalC_Rsvp_Ind_Sender_List "Sender List"           /* list of RsvpT_Sender */
#define TpalC_Rsvp_Ind_Outgoing_Traffic "Outgoing Traffic" /* RsvpT_Tspec, or null */
#define TpalC_Rsvp_Ind_Profile "RSVP Profile"              /* RsvpT_Profile, or null */
#define TpalC_Rsvp_Ind_Sender_Objid "Sender Object ID"     /* int */
/* Transport ids of TpalT_Rsvp_Arg. */
#define TpalC_Rsvp_Transport_Tcp 0
#define TpalC_Rsvp_Transport_Udp 1

/* The data-definition category of the reservation profiles. */
#define TpalC_Rsvp_Profiles_Category "RSVP Profiles"

/* A sender list element of -1 stands for any sender. */
#define TpalC_Rsvp_Any_Sender (-1)

/* What a profile reserves, and for which senders. */
typedef struct RsvpT_Profile_Flow {
    RsvpT_Tspec *tspec; /* in a reservation part, -1.0 stands for the Path's component */
    PrgT_List *senders; /* list of int * (sender node object ids; -1 any sender) */
} RsvpT_Profile_Flow;

/* An entry of "RSVP Profiles", found by the profile's name. */
typedef struct RsvpT_Profile {
    double threshold;               /* smallest Path bucket rate that is reserved for */
    int style;                      /* RsvpC_Style_*: 1 Wild Card, 2 Fixed Filter, 3 Shared Explicit */
    RsvpT_Profile_Flow *resv_part;  /* what to reserve */
    double retry_time;              /* seconds: delay of a retry, or of the release a retry part refuses */
    RsvpT_Profile_Flow *retry_part; /* what to reserve on a retry (both components given), or NULL */
} RsvpT_Profile;

#endif /* TPAL_INTF_RSVP_H */
