/*
 * rsvp_resv.cpp: stand-ins for the reservation operations of the node's
 * RSVP process (rsvp_resv.h).
 *
 * Each ends the run: the Resv states they serve are not built yet, and
 * nothing creates one, so no run reaches them. Replaced by the node's
 * reservation processing and its traffic control (models/std/rsvp), when
 * they are built; this file then goes.
 */
#include "rsvp_resv.h"

namespace {

[[noreturn]] void rsvp_resv_not_built(void) { rsvp_error("RSVP reservations are not built yet.", NULL, NULL); }

}  // namespace

void rsvp_resv_intf_refresh(const RsvpT_Session *, IpT_Address, IpT_Address, int, int, int) { rsvp_resv_not_built(); }

int rsvp_tcstate_update(struct RsvpT_Resv_State *, int *) { rsvp_resv_not_built(); }

void rsvp_rstate_wc_update(struct RsvpT_Path_State *) { rsvp_resv_not_built(); }

void rsvp_rstate_ff_se_update(struct RsvpT_Path_State *) { rsvp_resv_not_built(); }
