/*
 * rsvp_state_support.h: the soft state of a node's RSVP process (Path,
 * Resv, traffic-control and blockade states).
 *
 * Every state owns its flow destination, sender or filters, Tspecs and
 * lists. An expiry time of 1e100 is a state that never expires.
 */
#ifndef RSVP_STATE_SUPPORT_H
#define RSVP_STATE_SUPPORT_H

#include <sim_kernel.h>

#include "rsvp_mem_support.h"

/* The expiry time of a state that never expires. */
#define RsvpC_Never_Expires 1e100

/* One Path state per sender and incoming interface. */
typedef struct RsvpT_Path_State {
    double expiry_time;
    RsvpT_Session *session;      /* owned */
    RsvpT_Sender *sender;        /* owned */
    RsvpT_Tspec *tspec;          /* owned: the sender's Tspec */
    IpT_Address prev_hop;        /* hop of the Path message */
    int replaced;                /* 1 once another incoming interface took its place */
    PrgT_List *out_intf_list;    /* owned list of RsvpT_Path_Out_Intf */
    int in_intf_index;           /* RsvpC_Local_Interface for a local sender */
    IpT_Address in_intf_addr;    /* this node's address on the incoming interface */
    IpT_Address ucast_target;    /* where the route query sent the Path */
    RsvpT_Tspec *incoming_tspec; /* owned, or NULL */
    int sender_objid;            /* RsvpC_No_Object when none */
} RsvpT_Path_State;

/* An outgoing interface of a Path state (also a previous hop of the
 * consistency check). */
typedef struct RsvpT_Path_Out_Intf {
    IpT_Address intf_addr;
    int intf_index;
    IpT_Address hop_addr; /* next hop (previous hop in the consistency check) */
} RsvpT_Path_Out_Intf;

/* One Resv state per flow destination, interface and next hop or local
 * request. */
typedef struct RsvpT_Resv_State {
    double expiry_time;
    RsvpT_Session *session;   /* owned */
    IpT_Address next_hop;     /* hop of the Resv message */
    int intf_index;           /* RsvpC_Unset for a local request */
    IpT_Address intf_addr;
    PrgT_List *filter_list;   /* owned list of RsvpT_Sender */
    int style;                /* RsvpC_Style_*, RsvpC_Unset */
    RsvpT_Tspec *flowspec;    /* owned */
    PrgT_List *scope_list;    /* owned list of IpT_Address */
    IpT_Address conf_addr;
    const char *rsvp_profile; /* the local request's profile name (not owned), or NULL */
} RsvpT_Resv_State;

/* A reservation installed at an outgoing interface. */
typedef struct RsvpT_Tc_State {
    RsvpT_Session *session; /* owned */
    int intf_index;         /* RsvpC_Unset for a local receiver */
    IpT_Address intf_addr;
    IpT_Address next_hop;
    PrgT_List *filter_list; /* owned list of RsvpT_Sender */
    RsvpT_Tspec *flowspec;  /* owned */
    int handle;             /* written by the traffic-control downcall */
    IpT_Address conf_addr;  /* pending confirmation request */
} RsvpT_Tc_State;

/* A flowspec that failed admission control downstream. */
typedef struct RsvpT_Blockade_State {
    double expiry_time;
    RsvpT_Session *session; /* owned */
    RsvpT_Sender *sender;   /* owned; the marker sender for Wild Card */
    IpT_Address hop;        /* hop of the Resv Error that made it */
    RsvpT_Tspec *tspec;     /* owned: the blockade Tspec */
} RsvpT_Blockade_State;

#endif /* RSVP_STATE_SUPPORT_H */
