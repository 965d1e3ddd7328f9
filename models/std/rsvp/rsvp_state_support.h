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
#include "rsvp_msg_support.h"

/* The expiry time of a state that never expires. */
#define RsvpC_Never_Expires 1e100

/* One Path state per sender and incoming interface. */
/* A reservation profile (tpal_intf_rsvp.h): RSVP only carries it. */
struct RsvpT_Profile;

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
    const RsvpT_Profile *rsvp_profile; /* the local request's profile (a data-definition entry, not owned), or NULL */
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

struct IpT_Pim_Sm_Rte_Entry;

/* ---- allocation, release and creation (records come with their owned
 * sub-records new, at their initial values; never NULL) ---- */

RsvpT_Path_State *rsvp_pstate_mem_alloc(void);
/* Sets every field but the flow destination, sender and Tspec, with a new
 * empty outgoing list. */
void rsvp_pstate_init(RsvpT_Path_State *state);
/* Consumes the state with everything it owns (the incoming-traffic Tspec
 * whenever it has one). */
void rsvp_pstate_mem_dealloc(RsvpT_Path_State *state);
RsvpT_Path_Out_Intf *rsvp_pstate_out_intf_alloc(void);
RsvpT_Path_Out_Intf *rsvp_pstate_intf_info_create(IpT_Address intf_addr, int intf_index, IpT_Address hop_addr);
RsvpT_Resv_State *rsvp_rstate_mem_alloc(void);
void rsvp_rstate_init(RsvpT_Resv_State *state);
void rsvp_rstate_mem_dealloc(RsvpT_Resv_State *state);
RsvpT_Tc_State *rsvp_tcstate_mem_alloc(void);
void rsvp_tstate_init(RsvpT_Tc_State *state);
void rsvp_tstate_mem_dealloc(RsvpT_Tc_State *state);
RsvpT_Blockade_State *rsvp_bstate_mem_alloc(void);
void rsvp_bstate_init(RsvpT_Blockade_State *state);
void rsvp_bstate_mem_dealloc(RsvpT_Blockade_State *state);

/* A new replaced (1) Path state from a Path body, appended to path_list:
 * the first descriptor's first sender and Tspec, the body's hop as previous
 * hop, a copy of the body's incoming-traffic Tspec. Borrows the body. */
RsvpT_Path_State *rsvp_pstate_from_msg_create(const RsvpT_Msg_Fields *fields, int in_intf_index,
                                              IpT_Address in_intf_addr, PrgT_List *path_list);
/* An empty list gets one record; a non-empty one has its head rewritten.
 * intf_list: the IP interface list (IpT_Interface_Info). */
void rsvp_pstate_ucast_out_intf_list_set(PrgT_List *out_intf_list, int intf_index, IpT_Address next_hop,
                                         PrgT_List *intf_list);
/* Appends a record per outgoing interface of the route entry, in order. */
void rsvp_pstate_mcast_out_intf_list_set(RsvpT_Path_State *state, const IpT_Pim_Sm_Rte_Entry *rte_entry);
RsvpT_Resv_State *rsvp_rstate_from_msg_create(const RsvpT_Msg_Fields *fields, const RsvpT_Tspec *flowspec,
                                              int intf_index, IpT_Address intf_addr);
RsvpT_Tc_State *rsvp_tstate_create(const RsvpT_Resv_State *rstate);
/* sender NULL: the marker sender (Wild Card). Expires now + period. */
RsvpT_Blockade_State *rsvp_bstate_create(const RsvpT_Session *session, const RsvpT_Sender *sender,
                                         const RsvpT_Tspec *tspec, IpT_Address hop, double blockade_period);

/* ---- finding: lists scanned from the head, destinations compared on all
 * three fields, "active" a Path state not replaced. New lists are the
 * caller's (free only the list); the searched lists are not changed. ---- */

RsvpT_Path_State *rsvp_pstate_match_sess_find(PrgT_List *path_list, const RsvpT_Session *session);
RsvpT_Path_State *rsvp_pstate_match_sender_find(PrgT_List *path_list, const RsvpT_Session *session,
                                                const RsvpT_Sender *sender);
/* Active or replaced; *position is written when one is found. */
RsvpT_Path_State *rsvp_pstate_match_sender_intf_find(PrgT_List *path_list, const RsvpT_Session *session,
                                                     const RsvpT_Sender *sender, int in_intf_index, int *position);
PrgT_List *rsvp_pstates_match_phop_find(PrgT_List *path_list, const RsvpT_Session *session, IpT_Address prev_hop);
void rsvp_pstate_match_outintf_find(PrgT_List *path_list, const RsvpT_Session *session, int intf_index,
                                    PrgT_List *sender_list, int style, PrgT_List *result_list);
int rsvp_pstate_match_scope_exist(PrgT_List *path_list, const RsvpT_Session *session, IpT_Address addr,
                                  int intf_index);
RsvpT_Resv_State *rsvp_rstate_match_session_find(PrgT_List *resv_list, const RsvpT_Session *session);
/* sender NULL: any filters. */
RsvpT_Resv_State *rsvp_rstate_match_filter_find(PrgT_List *resv_list, const RsvpT_Session *session, int intf_index,
                                                const RsvpT_Sender *sender, int *position);
RsvpT_Resv_State *rsvp_rstate_match_intf_find(PrgT_List *resv_list, const RsvpT_Session *session, int intf_index);
PrgT_List *rsvp_rstate_match_pstate_find(PrgT_List *resv_list, const RsvpT_Path_State *pstate, int all);
PrgT_List *rsvp_rstate_match_rstate_find(PrgT_List *resv_list, RsvpT_Resv_State *rstate);
PrgT_List *rsvp_rstate_match_rerr_msg_find(PrgT_List *resv_list, const RsvpT_Msg_Fields *fields, int intf_index,
                                           int style);
int rsvp_rstate_incomp_style_check(PrgT_List *resv_list, const RsvpT_Session *session, int style);
PrgT_List *rsvp_tstate_match_pstate_find(PrgT_List *tc_list, const RsvpT_Path_State *pstate, int style);
RsvpT_Tc_State *rsvp_tstate_match_rstate_find(PrgT_List *tc_list, const RsvpT_Resv_State *rstate, int *position);
/* Removes from tc_list (a list of the caller's) every blockaded state. */
PrgT_List *rsvp_tstate_not_block_find(PrgT_List *tc_list, PrgT_List *blockade_list, IpT_Address hop);

/* ---- checks ---- */

/* Checks a Resv descriptor against the Path states arriving through
 * intf_index: appends a previous-hop record per previous hop found to
 * phop_list, takes senders without Path state out of the descriptor (a log
 * entry each) and answers 1 with a match; without one sends a Resv Error
 * "No Sender Information" to the body's hop and answers 0. */
int rsvp_pstates_consistency_check(PrgT_List *path_list, const RsvpT_Msg_Fields *fields, RsvpT_Sender_Descr *descr,
                                   PrgT_List *phop_list, int intf_index, IpT_Address local_addr);
/* Answers the confirmation requests of tc_list against the merge: the
 * last state not smaller than it passes its address upstream in
 * *conf_addr; every other gets a Resv Confirm now; all are cleared. */
void rsvp_tstate_resv_conf_send(PrgT_List *tc_list, const RsvpT_Tspec *merged, int style, IpT_Address *conf_addr);

/* ---- blockades (expired blockade states met are removed and freed) ---- */

int rsvp_tstate_blockaded_determine(const RsvpT_Tc_State *tstate, PrgT_List *blockade_list, IpT_Address hop);
PrgT_List *rsvp_bstate_match_rerr_msg_update(PrgT_List *blockade_list, const RsvpT_Msg_Fields *fields,
                                             double blockade_period);

/* ---- Tspec comparison and bounds ---- */

int rsvp_flowspec_is_bigger(const RsvpT_Tspec *a, const RsvpT_Tspec *b);
int rsvp_flowspec_is_not_smaller(const RsvpT_Tspec *a, const RsvpT_Tspec *b);
int rsvp_flowspec_elem_is_bigger(const RsvpT_Tspec *a, const RsvpT_Tspec *b);
int rsvp_tspec_is_equal(const RsvpT_Tspec *a, const RsvpT_Tspec *b);
/* Raise (lower) each value of target to source's; source NULL: nothing. */
void rsvp_tspec_lub_update(RsvpT_Tspec *target, const RsvpT_Tspec *source);
void rsvp_tspec_glb_update(RsvpT_Tspec *target, const RsvpT_Tspec *source);
/* New Tspecs of the caller's, or NULL for an empty list. */
RsvpT_Tspec *rsvp_flowspec_glb_tstate_compute(PrgT_List *tc_list);
RsvpT_Tspec *rsvp_flowspec_lub_rstate_compute(PrgT_List *resv_list);
/* The LUB of the flowspecs, answering the confirmation requests (see
 * rsvp_tstate_resv_conf_send); *conf_addr the address to carry upstream. */
RsvpT_Tspec *rsvp_flowspec_lub_tstate_compute(PrgT_List *tc_list, IpT_Address *conf_addr, int style);
/* GLB when every state is blockaded, else LUB; intf_list is not read. */
RsvpT_Tspec *rsvp_tstate_tspec_merge(PrgT_List *tc_list, int all_blockaded, IpT_Address *conf_addr, int style,
                                     PrgT_List *intf_list);

/* ---- lists ---- */

int rsvp_addr_in_list_included(IpT_Address addr, const PrgT_List *addr_list);
int rsvp_intf_index_in_list_included(int intf_index, const PrgT_List *out_intf_list);
int rsvp_intf_addr_in_list_included(IpT_Address addr, const PrgT_List *out_intf_list);
int rsvp_phop_addr_in_list_included(IpT_Address addr, const PrgT_List *out_intf_list);
int rsvp_sender_in_list_included(const RsvpT_Sender *sender, const PrgT_List *sender_list);
/* Frees the first equal sender: -1; 0 when there is none. */
int rsvp_sender_in_list_delete(const RsvpT_Sender *sender, PrgT_List *sender_list);
int rsvp_sender_in_send_descr_list_included(const RsvpT_Sender *sender, const PrgT_List *descr_list);
int rsvp_flow_descr_in_list_included(const RsvpT_Tspec *tspec, const PrgT_List *descr_list);
RsvpT_Sender_Descr *rsvp_flow_descr_match_sender_find(PrgT_List *descr_list, const RsvpT_Sender *sender);
int rsvp_address_lists_compare(const PrgT_List *a, const PrgT_List *b);
int rsvp_sender_lists_compare(const PrgT_List *a, const PrgT_List *b);
int rsvp_intf_index_lists_compare(const PrgT_List *a, const PrgT_List *b);
/* kind 1 addresses, 2 senders, 3 outgoing records by index: 1 when each
 * list holds the other; any other kind 1. */
int rsvp_lists_differ_decide(const PrgT_List *a, const PrgT_List *b, int kind);
int rsvp_mcast_out_route_differ(const PrgT_List *current, const PrgT_List *next);

/* ---- interfaces of the node (intf_list: IpT_Interface_Info by position) ---- */

int rsvp_ucast_dest_addr_is_local(PrgT_List *intf_list, IpT_Address addr);
int rsvp_mcast_dest_addr_is_local(PrgT_List *mcast_list, IpT_Address group, int position);
int rsvp_intf_index_from_port_get(PrgT_List *intf_list, int intf_number);
int rsvp_ucast_intf_index_find(PrgT_List *intf_list, IpT_Address addr, int *position);
IpT_Address rsvp_ucast_intf_addr_find(PrgT_List *intf_list, int *position);
int rsvp_intf_support_rsvp_decide(int position, PrgT_List *intf_list);

/* ---- other ---- */

int rsvp_scope_needed_determine(PrgT_List *path_list, const RsvpT_Session *session);
/* A new list of new copies of the distinct filters, in order of first
 * appearance. */
PrgT_List *rsvp_filter_list_from_rstate_find(PrgT_List *resv_list);
void rsvp_filter_list_update(PrgT_List *filter_list, const PrgT_List *sender_list);

/* ---- printed tables (standard output) ---- */

void rsvp_pstate_list_print(PrgT_List *path_list, PrgT_List *intf_list);
void rsvp_pstate_print(const RsvpT_Path_State *state, PrgT_List *intf_list);
void rsvp_rstate_list_print(PrgT_List *resv_list, PrgT_List *intf_list);
void rsvp_rstate_print(const RsvpT_Resv_State *state, PrgT_List *intf_list);
void rsvp_bstate_list_print(PrgT_List *blockade_list);
void rsvp_bstate_print(const RsvpT_Blockade_State *state);

#endif /* RSVP_STATE_SUPPORT_H */
