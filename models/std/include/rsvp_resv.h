/*
 * rsvp_resv.h: the reservation operations of the node's RSVP process that
 * its Path side and its refresh cycle call: a Resv towards one previous
 * hop, the traffic control of a Resv state, and the reservations' update
 * when a Path state goes.
 *
 * Reservations are not built yet: models/std/stand_in/rsvp_resv.cpp holds
 * these operations, and each ends the run. They are reached only once a
 * Resv state exists, which nothing creates yet.
 */
#ifndef RSVP_RESV_H
#define RSVP_RESV_H

#include "rsvp_mem_support.h"

struct RsvpT_Path_State;
struct RsvpT_Resv_State;

/* Builds and sends one Resv of the flow destination towards prev_hop
 * through the interface at intf_index (local_addr its address); tag: 1
 * after a Path change, 2 for a Resv or a refresh. Borrows the session. */
void rsvp_resv_intf_refresh(const RsvpT_Session *session, IpT_Address prev_hop, IpT_Address local_addr, int intf_index,
                            int style, int tag);
/* Brings the traffic control of the Resv state up to date: -1 when the
 * reservation stands, 0 when IP refused it; *changed 1 when a Resv must go
 * upstream. */
int rsvp_tcstate_update(struct RsvpT_Resv_State *rstate, int *changed);
/* The reservations after the loss of an active Path state's sender, for a
 * flow destination reserved with the Wild Card style, or with Fixed
 * Filter or Shared Explicit. Borrow the state. */
void rsvp_rstate_wc_update(struct RsvpT_Path_State *pstate);
void rsvp_rstate_ff_se_update(struct RsvpT_Path_State *pstate);

#endif /* RSVP_RESV_H */
