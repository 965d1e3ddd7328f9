/*
 * rsvp_resv.h: the reservation side of the node's RSVP process
 * (rsvp_resv.cpp): Resv messages and Reserve requests,
 * the traffic control of the Resv states towards IP's output queues, the
 * Resv sent towards one previous hop, and the reservations' update when a
 * Path state goes.
 *
 * Each runs inside an invocation of the process and reads its state block.
 */
#ifndef RSVP_RESV_H
#define RSVP_RESV_H

#include "rsvp_mem_support.h"

struct RsvpT_Path_State;
struct RsvpT_Resv_State;
struct RsvpT_Tc_State;
struct RsvpT_Msg_Fields;

/* A Reserve request: consumes the ICI, its records (but the profile) and
 * the session. */
void rsvp_resv_request_serve(Ici *req, RsvpT_Session *session);
/* A Resv message that arrived on the interface at in_intf (in_addr its
 * address); the body stays the packet's. */
void rsvp_resv_msg_serve(struct RsvpT_Msg_Fields *body, int in_intf, IpT_Address in_addr);
/* The Resv states of each descriptor of the body on interface out (-1 the
 * local application), appending the previous hops it covers to phop_list
 * (RsvpT_Path_Out_Intf records of the caller's): 1 when a Resv must go
 * upstream. Senders without Path state are taken out of the body. */
int rsvp_resv_msg_process(struct RsvpT_Msg_Fields *body, int out, IpT_Address address, int path_intf,
                          PrgT_List *phop_list, const struct RsvpT_Profile *profile);

/* Builds and sends one Resv of the flow destination towards prev_hop
 * through the interface at intf_index (local_addr its address); tag: 1
 * after a Path change, 2 for a Resv or a refresh. Sends nothing when no
 * descriptor covers a Path state of that hop. Borrows the session. */
void rsvp_resv_intf_refresh(const RsvpT_Session *session, IpT_Address prev_hop, IpT_Address local_addr, int intf_index,
                            int style, int tag);
/* Append to the Resv body the descriptors towards prev_hop, or the one of
 * the Path state: the merged flowspec of the traffic-control states that
 * cover it (the blockaded ones only when all are). */
void rsvp_msg_resv_sender_descr_list_set(struct RsvpT_Msg_Fields *body, IpT_Address prev_hop, int scope_flag,
                                         int tag);
void rsvp_msg_resv_sender_descr_set(struct RsvpT_Msg_Fields *body, struct RsvpT_Path_State *pstate, int scope_flag,
                                    int tag);

/* Brings the traffic control of the Resv state up to date: -1 when the
 * reservation stands, 0 when IP refused it; *changed 1 when a Resv must go
 * upstream. The merge takes the state and the others of its flow
 * destination and interface but gone (the state it replaces, or itself
 * when it is being removed). A local state (interface -1) never asks IP. */
int rsvp_tcstate_update_without(struct RsvpT_Resv_State *rstate, const struct RsvpT_Resv_State *gone, int *changed);
int rsvp_tcstate_update(struct RsvpT_Resv_State *rstate, int *changed);
/* The filters of the traffic-control state follow the union of the Resv
 * states' filters: 1 when an Add Filter succeeded. */
int rsvp_tstate_filter_update(PrgT_List *resv_list, struct RsvpT_Tc_State *tstate);
/* One synchronous traffic-control request of that type to IP for the
 * state: -1 when carried out (Add Flowspec: the handle copied into the
 * state), 0 when refused. Borrows the Tspec and the filter. */
int rsvp_traff_cntrl_downcall(int type, struct RsvpT_Tc_State *tstate, const RsvpT_Tspec *tspec,
                              const RsvpT_Sender *filter);

/* The reservations after the loss of an active Path state's sender, for a
 * flow destination reserved with the Wild Card style, or with Fixed
 * Filter or Shared Explicit. Borrow the state. */
void rsvp_rstate_wc_update(struct RsvpT_Path_State *pstate);
void rsvp_rstate_ff_se_update(struct RsvpT_Path_State *pstate);
/* The tag of a reduced Resv after a teardown (rsvp_resv_intf_refresh). */
#define RsvpC_Resv_Tag_Tear 6
/* The error code of an admission refusal in a Resv Error. */
#define RsvpC_Err_Admission_Failure 1
/* Takes the senders of each descriptor out of the Resv states of the flow
 * destination on interface out (-1 the local application; hop the address
 * the log entries name). A state left without filters goes (Wild Card:
 * unless a Path state still leaves through its interface): it merges no
 * more, leaves the list and is appended to removed (the caller frees it).
 * 1 when a reduced Resv must go upstream (always for the local side);
 * 0 at once for a descriptor of another style. */
int rsvp_resv_tear_process(const RsvpT_Session *session, PrgT_List *descr_list, int style, int out, IpT_Address hop,
                           int *deleted, PrgT_List *removed);
/* A Resv Tear message that arrived on the interface at in_intf (in_addr
 * its address); the body stays the packet's. */
void rsvp_resv_tear_msg_serve(struct RsvpT_Msg_Fields *body, int in_intf, IpT_Address in_addr);
/* A Reserve Release request: consumes the ICI, its descriptor and the
 * session. Nothing goes upstream from a receiver. */
void rsvp_resv_release_serve(Ici *req, RsvpT_Session *session);
/* A Resv Error message received on in_intf; local: this node is a
 * receiver of the flow destination. The body stays the packet's. */
void rsvp_resv_error_msg_serve(struct RsvpT_Msg_Fields *body, int in_intf, IpT_Address in_addr, int local);

#endif /* RSVP_RESV_H */
