/*
 * rsvp_state_support.cpp: the soft state of RSVP, its finding rules,
 * blockades, Tspec bounds and the list and interface utilities
 * (rsvp_state_support.h).
 *
 * Per-simulation state: the pool handles of the five state kinds, defined
 * at the first allocation of each kind and cleared by the reset.
 */
#include "rsvp_state_support.h"

#include <cstdio>
#include <string>

#include "ip_pim_sm_support.h"
#include "ip_rte_v4.h"
#include "rsvp_log_support.h"
#include "sim_library.h"

namespace {

// Each value indexes both rsvp_state_pool_defs and rsvp_state_pools, so a new kind goes in before
// RsvpC_State_Kinds, with its definition at the same place in the table. RsvpC_State_Kinds is the
// count and sizes the two arrays.
enum RsvpT_State_Kind {
    RsvpC_State_Path,
    RsvpC_State_Out_Intf,
    RsvpC_State_Resv,
    RsvpC_State_Tc,
    RsvpC_State_Blockade,
    RsvpC_State_Kinds
};

// The order must follow RsvpT_State_Kind. Each allocator below casts the raw record to the type of
// its kind, so a row out of place would hand out records of the wrong size.
const RsvpT_Mem_Pool_Def rsvp_state_pool_defs[RsvpC_State_Kinds] = {
    {"RSVP Path States", sizeof(RsvpT_Path_State), 32, "Unable to allocate memory for RSVP Path State"},
    {"RSVP Path State OutInterface", sizeof(RsvpT_Path_Out_Intf), 32,
     "Unable to allocate memory for Outgoing Interface of RSVP Path State"},
    {"RSVP Resv States", sizeof(RsvpT_Resv_State), 32, "Unable to allocate memory for RSVP Resv State"},
    {"RSVP Traffic Control States", sizeof(RsvpT_Tc_State), 32,
     "Unable to allocate memory for RSVP Traffic Control State"},
    {"RSVP Blockade States", sizeof(RsvpT_Blockade_State), 8, "Unable to allocate memory for RSVP Blockade State"},
};

// The zero initialiser marks the pools as not yet defined. rsvp_state_pool_alloc passes the
// address of a handle, not its value, so that the first allocation of a kind can fill it in.
Pmohandle rsvp_state_pools[RsvpC_State_Kinds] = {};

void rsvp_state_reset(void) { rsvp_mem_pools_release(rsvp_state_pools, RsvpC_State_Kinds); }
SIM_LIBRARY_RESET(rsvp_state_reset);

// Returns the raw record of a kind. The caller has to set its fields and allocate the parts it
// owns, which the *_mem_alloc functions do with the help of the matching *_init.
void *rsvp_state_pool_alloc(RsvpT_State_Kind kind) {
    return rsvp_mem_pool_record_alloc(&rsvp_state_pool_defs[kind], &rsvp_state_pools[kind]);
}

// A session is the triple of destination address, destination port and protocol. A NULL on either
// side compares unequal, even to another NULL, so a search for a NULL session finds nothing.
int rsvp_session_equal(const RsvpT_Session *a, const RsvpT_Session *b) {
    return a != NULL && b != NULL && a->dest_addr == b->dest_addr && a->dest_port == b->dest_port &&
           a->protocol_id == b->protocol_id;
}

// Address and port must both match. The NULL rule is the one of rsvp_session_equal, and
// rsvp_tstate_match_rstate_find relies on it when a reservation has no filter at all.
int rsvp_sender_equal(const RsvpT_Sender *a, const RsvpT_Sender *b) {
    return a != NULL && b != NULL && a->src_addr == b->src_addr && a->src_port == b->src_port;
}

template <class T>
T *rsvp_at(const PrgT_List *list, int i) {
    // The list library takes a non-const list, hence the cast. The element comes back non-const
    // even from a const list, and its type is the caller's word: nothing checks T against what was
    // inserted.
    return static_cast<T *>(prim_prg_list_access(const_cast<PrgT_List *>(list), i));
}

// A NULL list counts as empty, so the loops of this module written over rsvp_size need no check of
// their own for an absent list.
int rsvp_size(const PrgT_List *list) { return list != NULL ? prim_prg_list_size(const_cast<PrgT_List *>(list)) : 0; }

// The copy belongs to the caller. A NULL sender still yields a record, with the contents the
// allocator gave it.
RsvpT_Sender *rsvp_sender_copy(const RsvpT_Sender *sender) {
    RsvpT_Sender *copy = rsvp_mem_sender_alloc();
    if (sender != NULL) *copy = *sender;
    return copy;
}

// Same contract as rsvp_sender_copy: the caller owns the result, and a NULL source gives a record
// as allocated.
RsvpT_Tspec *rsvp_tspec_copy(const RsvpT_Tspec *tspec) {
    RsvpT_Tspec *copy = rsvp_mem_tspec_alloc();
    if (tspec != NULL) *copy = *tspec;
    return copy;
}

/* Frees every element of an owned list, and the list. */
void rsvp_owned_list_release(PrgT_List *list) {
    if (list == NULL) return;
    // The elements go first, since destroying the list gives up the means of reaching them. This
    // is for lists that own their records; result lists of the finders borrow theirs and must only
    // be destroyed.
    prim_prg_list_free(list);
    prim_prg_list_destroy(list);
}

/* A blockade state that has expired is removed from the list and freed;
 * answers whether it was. */
int rsvp_bstate_expired_remove(PrgT_List *blockade_list, int i) {
    auto *b = rsvp_at<RsvpT_Blockade_State>(blockade_list, i);
    // A state whose expiry time equals the current time still counts as alive. At time 10.0, a
    // state expiring at 10.0 stays and one expiring at 9.9 goes.
    if (b->expiry_time >= prim_sim_time()) return 0;
    prim_prg_list_remove(blockade_list, i);
    rsvp_bstate_mem_dealloc(b);
    // The following element has moved into position i, so a scanning caller must look at i again
    // instead of advancing.
    return 1;
}

// Positions count from 0 in the node's interface list. A negative position, as used for the local
// application, or one past the end gives NULL rather than a list access out of range.
const IpT_Interface_Info *rsvp_intf_at(PrgT_List *intf_list, int position) {
    if (intf_list == NULL || position < 0 || position >= prim_prg_list_size(intf_list)) return NULL;
    return rsvp_at<IpT_Interface_Info>(intf_list, position);
}

// RsvpC_No_Address stands both for a position outside the list and for an interface without an
// address range, so callers cannot tell the two apart.
IpT_Address rsvp_intf_addr_at(PrgT_List *intf_list, int position) {
    const IpT_Interface_Info *intf = rsvp_intf_at(intf_list, position);
    return intf != NULL && intf->addr_range != NULL ? intf->addr_range->address : RsvpC_No_Address;
}

// Returned by value, so several addresses can stand in one printf call: each temporary lives until
// the end of the statement that uses its c_str().
std::string rsvp_dotted_text(IpT_Address addr) { return ip_address_dotted(addr); }

std::string rsvp_protocol_text(int protocol) {
    char text[RsvpC_Log_Name_Size];
    rsvp_log_ip_prot_to_str_convert(protocol, NMU_TEXT_BUF(text));
    // The return type makes a std::string copy of the local buffer before the buffer goes out of
    // scope.
    return text;
}

}  // namespace

/* ---- allocation, release and creation ---- */

RsvpT_Path_State *rsvp_pstate_mem_alloc(void) {
    // The record owns its session, sender, Tspec and interface list, and rsvp_pstate_mem_dealloc
    // releases exactly these, plus incoming_tspec when one was attached later.
    auto *state = (RsvpT_Path_State *)rsvp_state_pool_alloc(RsvpC_State_Path);
    state->session = rsvp_mem_session_alloc();
    state->sender = rsvp_mem_sender_alloc();
    state->tspec = rsvp_mem_tspec_alloc();
    state->out_intf_list = NULL;
    rsvp_pstate_init(state);
    return state;
}

// For a record whose out_intf_list and incoming_tspec hold nothing: both pointers are overwritten
// without a release. The session, sender and tspec records are left alone, so they have to exist
// already, as rsvp_pstate_mem_alloc arranges.
void rsvp_pstate_init(RsvpT_Path_State *state) {
    state->expiry_time = 0.0;
    state->prev_hop = RsvpC_No_Address;
    state->replaced = 0;
    state->out_intf_list = prim_prg_list_create();
    state->in_intf_index = RsvpC_Local_Interface;
    state->in_intf_addr = RsvpC_No_Address;
    state->ucast_target = RsvpC_No_Address;
    state->incoming_tspec = NULL;
    state->sender_objid = (int)RsvpC_No_Object;
}

// Releases the state with all it owns, but does not unlink it from a Path state list. The caller
// must have removed it there first, or the list keeps a dangling pointer. NULL is accepted.
void rsvp_pstate_mem_dealloc(RsvpT_Path_State *state) {
    if (state == NULL) return;
    rsvp_owned_list_release(state->out_intf_list);
    rsvp_mem_session_dealloc(state->session);
    rsvp_mem_sender_dealloc(state->sender);
    rsvp_mem_tspec_dealloc(state->tspec);
    if (state->incoming_tspec != NULL) rsvp_mem_tspec_dealloc(state->incoming_tspec);
    prim_prg_mem_free(state);
}

// A blank record: local interface and no addresses, to be filled in by the caller.
RsvpT_Path_Out_Intf *rsvp_pstate_out_intf_alloc(void) {
    return rsvp_pstate_intf_info_create(RsvpC_No_Address, RsvpC_Local_Interface, RsvpC_No_Address);
}

RsvpT_Path_Out_Intf *rsvp_pstate_intf_info_create(IpT_Address intf_addr, int intf_index, IpT_Address hop_addr) {
    auto *out = (RsvpT_Path_Out_Intf *)rsvp_state_pool_alloc(RsvpC_State_Out_Intf);
    out->intf_addr = intf_addr;
    out->intf_index = intf_index;
    out->hop_addr = hop_addr;
    return out;
}

// The session and flowspec are allocated here, while the filter and scope lists come from
// rsvp_rstate_init. All four are released together by rsvp_rstate_mem_dealloc.
RsvpT_Resv_State *rsvp_rstate_mem_alloc(void) {
    auto *state = (RsvpT_Resv_State *)rsvp_state_pool_alloc(RsvpC_State_Resv);
    state->session = rsvp_mem_session_alloc();
    state->flowspec = rsvp_mem_tspec_alloc();
    rsvp_rstate_init(state);
    return state;
}

// Creates new filter and scope lists without looking at the old pointers, so it is meant for a
// record that holds none. The interface and style start as RsvpC_Unset, which keeps a blank state
// distinct from a local one.
void rsvp_rstate_init(RsvpT_Resv_State *state) {
    state->expiry_time = 0.0;
    state->next_hop = RsvpC_No_Address;
    state->intf_index = RsvpC_Unset;
    state->intf_addr = RsvpC_No_Address;
    state->filter_list = prim_prg_list_create();
    state->style = RsvpC_Unset;
    state->scope_list = prim_prg_list_create();
    state->conf_addr = RsvpC_No_Address;
    state->rsvp_profile = NULL;
}

// rsvp_profile is not released with the state, so whoever attached it keeps the responsibility for
// it. As with Path states, the caller first takes the state out of its list.
void rsvp_rstate_mem_dealloc(RsvpT_Resv_State *state) {
    if (state == NULL) return;
    rsvp_owned_list_release(state->scope_list);
    rsvp_owned_list_release(state->filter_list);
    rsvp_mem_session_dealloc(state->session);
    rsvp_mem_tspec_dealloc(state->flowspec);
    prim_prg_mem_free(state);
}

RsvpT_Tc_State *rsvp_tcstate_mem_alloc(void) {
    auto *state = (RsvpT_Tc_State *)rsvp_state_pool_alloc(RsvpC_State_Tc);
    state->session = rsvp_mem_session_alloc();
    state->flowspec = rsvp_mem_tspec_alloc();
    // The handle is set here and not in rsvp_tstate_init, so that function leaves a handle already
    // held by the record as it is.
    state->handle = 0;
    rsvp_tstate_init(state);
    return state;
}

// Makes a new filter list without releasing an earlier one. The interface starts as the local one,
// unlike in rsvp_rstate_init, where it starts unset.
void rsvp_tstate_init(RsvpT_Tc_State *state) {
    state->intf_index = RsvpC_Local_Interface;
    state->intf_addr = RsvpC_No_Address;
    state->next_hop = RsvpC_No_Address;
    state->filter_list = prim_prg_list_create();
    state->conf_addr = RsvpC_No_Address;
}

// Frees memory only. The handle is dropped without any request to IP, so a reservation still
// installed there has to be withdrawn before the state is released.
void rsvp_tstate_mem_dealloc(RsvpT_Tc_State *state) {
    if (state == NULL) return;
    rsvp_owned_list_release(state->filter_list);
    rsvp_mem_session_dealloc(state->session);
    rsvp_mem_tspec_dealloc(state->flowspec);
    prim_prg_mem_free(state);
}

// The three owned parts are allocated here, and rsvp_bstate_init creates no list, so it can be run
// again on a live record without losing anything.
RsvpT_Blockade_State *rsvp_bstate_mem_alloc(void) {
    auto *state = (RsvpT_Blockade_State *)rsvp_state_pool_alloc(RsvpC_State_Blockade);
    state->session = rsvp_mem_session_alloc();
    state->sender = rsvp_mem_sender_alloc();
    state->tspec = rsvp_mem_tspec_alloc();
    rsvp_bstate_init(state);
    return state;
}

void rsvp_bstate_init(RsvpT_Blockade_State *state) {
    state->expiry_time = 0.0;
    state->hop = RsvpC_No_Address;
}

// The state must be out of the blockade list by now; rsvp_bstate_expired_remove shows the order,
// removal first and release second.
void rsvp_bstate_mem_dealloc(RsvpT_Blockade_State *state) {
    if (state == NULL) return;
    rsvp_mem_session_dealloc(state->session);
    rsvp_mem_tspec_dealloc(state->tspec);
    rsvp_mem_sender_dealloc(state->sender);
    prim_prg_mem_free(state);
}

// Builds a Path state from a Path message and appends it to path_list, which then holds it. The
// contents are copied, so the message may be released afterwards. Of the descriptor list only the
// first descriptor and its first sender are used; without them the sender and Tspec stay as
// allocated. The session of the message must not be NULL. Expiry time and outgoing interfaces are
// left for the caller to set.
RsvpT_Path_State *rsvp_pstate_from_msg_create(const RsvpT_Msg_Fields *fields, int in_intf_index,
                                              IpT_Address in_intf_addr, PrgT_List *path_list) {
    RsvpT_Path_State *state = rsvp_pstate_mem_alloc();
    *state->session = *fields->session;
    const RsvpT_Sender_Descr *descr =
        rsvp_size(fields->descr_list) > 0 ? rsvp_at<RsvpT_Sender_Descr>(fields->descr_list, 0) : NULL;
    if (descr != NULL && rsvp_size(descr->sender_list) > 0) *state->sender = *rsvp_at<RsvpT_Sender>(descr->sender_list, 0);
    if (descr != NULL && descr->tspec != NULL) *state->tspec = *descr->tspec;
    state->prev_hop = fields->hop;
    state->in_intf_index = in_intf_index;
    state->in_intf_addr = in_intf_addr;
    // While replaced is set, the finders that test the flag pass over this state although it is
    // already in the list. Of the Path state searches here, only
    // rsvp_pstate_match_sender_intf_find still sees it.
    state->replaced = 1;
    /* A copy: the message's Tspec may go before this state does. */
    state->incoming_tspec = fields->incoming_tspec != NULL ? rsvp_tspec_copy(fields->incoming_tspec) : NULL;
    state->sender_objid = fields->sender_objid;
    prim_prg_list_insert(path_list, state, PRGC_LISTPOS_TAIL);
    return state;
}

// A unicast route has one outgoing interface, so the list is kept at a single record: created on
// the first call and overwritten in place on later ones. A position outside intf_list, such as the
// local one, stores RsvpC_No_Address as interface address.
void rsvp_pstate_ucast_out_intf_list_set(PrgT_List *out_intf_list, int intf_index, IpT_Address next_hop,
                                         PrgT_List *intf_list) {
    const IpT_Address intf_addr = rsvp_intf_addr_at(intf_list, intf_index);
    if (prim_prg_list_size(out_intf_list) == 0) {
        prim_prg_list_insert(out_intf_list, rsvp_pstate_intf_info_create(intf_addr, intf_index, next_hop),
                             PRGC_LISTPOS_TAIL);
        return;
    }
    auto *head = rsvp_at<RsvpT_Path_Out_Intf>(out_intf_list, 0);
    head->intf_index = intf_index;
    head->intf_addr = intf_addr;
    head->hop_addr = next_hop;
}

// Appends one record for each outgoing interface of the multicast route and keeps what the list
// already holds, so a caller that wants to replace the route empties the list first. A NULL entry
// changes nothing.
void rsvp_pstate_mcast_out_intf_list_set(RsvpT_Path_State *state, const IpT_Pim_Sm_Rte_Entry *rte_entry) {
    if (rte_entry == NULL) return;
    for (int i = 0; i < rsvp_size(rte_entry->out_intf_table); i++) {
        const auto *out = rsvp_at<IpT_Pim_Sm_Out_Intf_Table_Entry>(rte_entry->out_intf_table, i);
        // Only the index is known at this point. Lookups by interface address or by hop address
        // therefore do not find these records; use rsvp_intf_index_in_list_included for them.
        prim_prg_list_insert(state->out_intf_list,
                             rsvp_pstate_intf_info_create(RsvpC_No_Address, out->intf_index, RsvpC_No_Address),
                             PRGC_LISTPOS_TAIL);
    }
}

// Copies session, flowspec and scope out of the message, so the state outlives it. The new state
// is in no list, its filter list is empty and its expiry time is 0.0: the caller adds the filters,
// sets the time and inserts it. A NULL flowspec leaves the allocated one unchanged.
RsvpT_Resv_State *rsvp_rstate_from_msg_create(const RsvpT_Msg_Fields *fields, const RsvpT_Tspec *flowspec,
                                              int intf_index, IpT_Address intf_addr) {
    RsvpT_Resv_State *state = rsvp_rstate_mem_alloc();
    *state->session = *fields->session;
    state->next_hop = fields->hop;
    state->intf_index = intf_index;
    state->intf_addr = intf_addr;
    state->style = fields->style;
    if (flowspec != NULL) *state->flowspec = *flowspec;
    if (fields->scope_list != NULL) rsvp_mem_scope_list_copy(fields->scope_list, state->scope_list);
    state->conf_addr = fields->conf_addr;
    return state;
}

// Starts a traffic-control state for the session and interface of a Resv state. The filters are
// copies, so later changes to either list do not reach the other. The flowspec is not taken over
// and the handle stays 0, because both depend on the merge and on the answer of IP.
RsvpT_Tc_State *rsvp_tstate_create(const RsvpT_Resv_State *rstate) {
    RsvpT_Tc_State *state = rsvp_tcstate_mem_alloc();
    *state->session = *rstate->session;
    state->next_hop = rstate->next_hop;
    state->intf_index = rstate->intf_index;
    state->intf_addr = rstate->intf_addr;
    state->conf_addr = rstate->conf_addr;
    rsvp_mem_sender_list_copy(rstate->filter_list, state->filter_list);
    return state;
}

// The state is returned outside any list. A NULL sender leaves the sender record as allocated,
// which is how a Wild Card blockade is stored, and the expiry time counts from the current
// simulation time.
RsvpT_Blockade_State *rsvp_bstate_create(const RsvpT_Session *session, const RsvpT_Sender *sender,
                                         const RsvpT_Tspec *tspec, IpT_Address hop, double blockade_period) {
    RsvpT_Blockade_State *state = rsvp_bstate_mem_alloc();
    *state->session = *session;
    if (sender != NULL) *state->sender = *sender;
    if (tspec != NULL) *state->tspec = *tspec;
    state->hop = hop;
    state->expiry_time = prim_sim_time() + blockade_period;
    return state;
}

/* ---- finding ---- */

RsvpT_Path_State *rsvp_pstate_match_sess_find(PrgT_List *path_list, const RsvpT_Session *session) {
    for (int i = 0; i < rsvp_size(path_list); i++) {
        auto *p = rsvp_at<RsvpT_Path_State>(path_list, i);
        if (!p->replaced && rsvp_session_equal(p->session, session)) return p;
    }
    return NULL;
}

// The incoming interface is ignored here: if a sender is known through two interfaces, the first
// active state in the list is returned.
RsvpT_Path_State *rsvp_pstate_match_sender_find(PrgT_List *path_list, const RsvpT_Session *session,
                                                const RsvpT_Sender *sender) {
    for (int i = 0; i < rsvp_size(path_list); i++) {
        auto *p = rsvp_at<RsvpT_Path_State>(path_list, i);
        if (!p->replaced && rsvp_session_equal(p->session, session) && rsvp_sender_equal(p->sender, sender)) return p;
    }
    return NULL;
}

// Unlike the other searches, this one also returns states marked as replaced, so it can find the
// entry for a sender and interface whether or not it is active. The position is written only on a
// match and may be NULL when not wanted.
RsvpT_Path_State *rsvp_pstate_match_sender_intf_find(PrgT_List *path_list, const RsvpT_Session *session,
                                                     const RsvpT_Sender *sender, int in_intf_index, int *position) {
    for (int i = 0; i < rsvp_size(path_list); i++) {
        auto *p = rsvp_at<RsvpT_Path_State>(path_list, i);
        if (rsvp_session_equal(p->session, session) && rsvp_sender_equal(p->sender, sender) &&
            p->in_intf_index == in_intf_index) {
            if (position != NULL) *position = i;
            return p;
        }
    }
    return NULL;
}

// Returns a list even when nothing matches. The list is the caller's but its elements still belong
// to path_list, so it has to be destroyed without freeing them. The same holds for the other
// functions here that return lists of found states.
PrgT_List *rsvp_pstates_match_phop_find(PrgT_List *path_list, const RsvpT_Session *session, IpT_Address prev_hop) {
    PrgT_List *found = prim_prg_list_create();
    for (int i = 0; i < rsvp_size(path_list); i++) {
        auto *p = rsvp_at<RsvpT_Path_State>(path_list, i);
        if (!p->replaced && rsvp_session_equal(p->session, session) && p->prev_hop == prev_hop)
            prim_prg_list_insert(found, p, PRGC_LISTPOS_TAIL);
    }
    return found;
}

// Appends to result_list and does not empty it first, so calls for several interfaces or
// descriptors can gather into one list. The same state may then appear more than once.
void rsvp_pstate_match_outintf_find(PrgT_List *path_list, const RsvpT_Session *session, int intf_index,
                                    PrgT_List *sender_list, int style, PrgT_List *result_list) {
    for (int i = 0; i < rsvp_size(path_list); i++) {
        auto *p = rsvp_at<RsvpT_Path_State>(path_list, i);
        if (p->replaced || !rsvp_session_equal(p->session, session) ||
            !rsvp_intf_index_in_list_included(intf_index, p->out_intf_list))
            continue;
        // The Wild Card style selects every sender, so the sender list is looked at only for the
        // other styles. An empty sender list then selects nothing.
        if (style != RsvpC_Style_Wild_Card && !rsvp_sender_in_list_included(p->sender, sender_list)) continue;
        prim_prg_list_insert(result_list, p, PRGC_LISTPOS_TAIL);
    }
}

// Compares only the source address, not the port, since a scope list holds plain addresses. The
// answer is 1 when an active sender at addr is routed out through intf_index.
int rsvp_pstate_match_scope_exist(PrgT_List *path_list, const RsvpT_Session *session, IpT_Address addr,
                                  int intf_index) {
    for (int i = 0; i < rsvp_size(path_list); i++) {
        auto *p = rsvp_at<RsvpT_Path_State>(path_list, i);
        if (!p->replaced && rsvp_session_equal(p->session, session) && p->sender->src_addr == addr &&
            rsvp_intf_index_in_list_included(intf_index, p->out_intf_list))
            return 1;
    }
    return 0;
}

RsvpT_Resv_State *rsvp_rstate_match_session_find(PrgT_List *resv_list, const RsvpT_Session *session) {
    for (int i = 0; i < rsvp_size(resv_list); i++) {
        auto *r = rsvp_at<RsvpT_Resv_State>(resv_list, i);
        if (rsvp_session_equal(r->session, session)) return r;
    }
    return NULL;
}

// Finds the first Resv state of the session on the interface whose filters include the sender. A
// NULL sender drops the filter test, which is what rsvp_rstate_match_intf_find relies on. The
// position is written only on a match.
RsvpT_Resv_State *rsvp_rstate_match_filter_find(PrgT_List *resv_list, const RsvpT_Session *session, int intf_index,
                                                const RsvpT_Sender *sender, int *position) {
    for (int i = 0; i < rsvp_size(resv_list); i++) {
        auto *r = rsvp_at<RsvpT_Resv_State>(resv_list, i);
        if (!rsvp_session_equal(r->session, session) || r->intf_index != intf_index) continue;
        if (sender != NULL && !rsvp_sender_in_list_included(sender, r->filter_list)) continue;
        if (position != NULL) *position = i;
        return r;
    }
    return NULL;
}

RsvpT_Resv_State *rsvp_rstate_match_intf_find(PrgT_List *resv_list, const RsvpT_Session *session, int intf_index) {
    return rsvp_rstate_match_filter_find(resv_list, session, intf_index, NULL, NULL);
}

// Finds the Resv states that reserve for the sender of a Path state, on the interfaces the Path
// state leaves through. With all set to 0 the search stops at the first match, so the list holds
// at most one element and serves as an existence test.
PrgT_List *rsvp_rstate_match_pstate_find(PrgT_List *resv_list, const RsvpT_Path_State *pstate, int all) {
    PrgT_List *found = prim_prg_list_create();
    for (int i = 0; i < rsvp_size(resv_list); i++) {
        auto *r = rsvp_at<RsvpT_Resv_State>(resv_list, i);
        if (!rsvp_session_equal(r->session, pstate->session)) continue;
        // A Wild Card reservation covers all senders of its session, so its filter list is not
        // consulted.
        if (r->style != RsvpC_Style_Wild_Card && !rsvp_sender_in_list_included(pstate->sender, r->filter_list))
            continue;
        for (int j = 0; j < rsvp_size(pstate->out_intf_list); j++) {
            if (rsvp_at<RsvpT_Path_Out_Intf>(pstate->out_intf_list, j)->intf_index != r->intf_index) continue;
            prim_prg_list_insert(found, r, PRGC_LISTPOS_TAIL);
            if (!all) return found;
        }
    }
    return found;
}

PrgT_List *rsvp_rstate_match_rstate_find(PrgT_List *resv_list, RsvpT_Resv_State *rstate) {
    PrgT_List *found = prim_prg_list_create();
    // The given state comes first even when it is not in resv_list yet, so a merge over the result
    // takes a new reservation into account. If it is in the list already it appears twice, which
    // changes neither a maximum nor a union of filters.
    prim_prg_list_insert(found, rstate, PRGC_LISTPOS_TAIL);
    for (int i = 0; i < rsvp_size(resv_list); i++) {
        auto *r = rsvp_at<RsvpT_Resv_State>(resv_list, i);
        if (!rsvp_session_equal(r->session, rstate->session) || r->intf_index != rstate->intf_index) continue;
        // Fixed Filter reservations are separate for each sender, so only states with a filter in
        // common are merged. For the shared styles one session on one interface is one
        // reservation, and all its states belong together.
        if (rstate->style == RsvpC_Style_Fixed_Filter) {
            int shared = 0;
            for (int j = 0; j < rsvp_size(r->filter_list) && !shared; j++)
                shared = rsvp_sender_in_list_included(rsvp_at<RsvpT_Sender>(r->filter_list, j), rstate->filter_list);
            if (!shared) continue;
        }
        prim_prg_list_insert(found, r, PRGC_LISTPOS_TAIL);
    }
    return found;
}

// Collects the Resv states of the session that a Resv Error concerns, leaving out those on
// intf_index itself. Only the first descriptor of the message is used, and unless the style is
// Wild Card a message without one matches nothing.
PrgT_List *rsvp_rstate_match_rerr_msg_find(PrgT_List *resv_list, const RsvpT_Msg_Fields *fields, int intf_index,
                                           int style) {
    PrgT_List *found = prim_prg_list_create();
    const RsvpT_Sender_Descr *descr =
        rsvp_size(fields->descr_list) > 0 ? rsvp_at<RsvpT_Sender_Descr>(fields->descr_list, 0) : NULL;
    for (int i = 0; i < rsvp_size(resv_list); i++) {
        auto *r = rsvp_at<RsvpT_Resv_State>(resv_list, i);
        if (!rsvp_session_equal(r->session, fields->session) || r->intf_index == intf_index) continue;
        if (style != RsvpC_Style_Wild_Card) {
            int shared = 0;
            for (int j = 0; descr != NULL && j < rsvp_size(r->filter_list) && !shared; j++)
                shared = rsvp_sender_in_list_included(rsvp_at<RsvpT_Sender>(r->filter_list, j), descr->sender_list);
            if (!shared) continue;
        }
        prim_prg_list_insert(found, r, PRGC_LISTPOS_TAIL);
    }
    return found;
}

// The answer is 1 when the style fits, meaning that no Resv state of the session has another one,
// and 0 at the first conflict. A session without any Resv state gives 1.
int rsvp_rstate_incomp_style_check(PrgT_List *resv_list, const RsvpT_Session *session, int style) {
    for (int i = 0; i < rsvp_size(resv_list); i++) {
        auto *r = rsvp_at<RsvpT_Resv_State>(resv_list, i);
        if (rsvp_session_equal(r->session, session) && r->style != style) return 0;
    }
    return 1;
}

// Finds the traffic-control states that cover the sender of a Path state. The style comes from the
// caller, because a traffic-control state does not record one.
PrgT_List *rsvp_tstate_match_pstate_find(PrgT_List *tc_list, const RsvpT_Path_State *pstate, int style) {
    PrgT_List *found = prim_prg_list_create();
    for (int i = 0; i < rsvp_size(tc_list); i++) {
        auto *t = rsvp_at<RsvpT_Tc_State>(tc_list, i);
        if (!rsvp_session_equal(t->session, pstate->session)) continue;
        if (style != RsvpC_Style_Wild_Card && !rsvp_sender_in_list_included(pstate->sender, t->filter_list)) continue;
        // A state with an unset interface skips this test and is matched on session and sender
        // alone.
        if (t->intf_index != RsvpC_Unset && !rsvp_intf_index_in_list_included(t->intf_index, pstate->out_intf_list))
            continue;
        prim_prg_list_insert(found, t, PRGC_LISTPOS_TAIL);
    }
    return found;
}

// Finds the traffic-control state a Resv state merges into: same session and interface, and for
// Fixed Filter also the same sender. Other styles share one state per session and interface.
RsvpT_Tc_State *rsvp_tstate_match_rstate_find(PrgT_List *tc_list, const RsvpT_Resv_State *rstate, int *position) {
    const int n_filters = rsvp_size(rstate->filter_list);
    // Only the last filter of the reservation is compared. Without filters last is NULL, which
    // equals no sender, so a Fixed Filter state with an empty list finds nothing.
    const RsvpT_Sender *last = n_filters > 0 ? rsvp_at<RsvpT_Sender>(rstate->filter_list, n_filters - 1) : NULL;
    for (int i = 0; i < rsvp_size(tc_list); i++) {
        auto *t = rsvp_at<RsvpT_Tc_State>(tc_list, i);
        if (!rsvp_session_equal(t->session, rstate->session) || t->intf_index != rstate->intf_index) continue;
        if (rstate->style == RsvpC_Style_Fixed_Filter && !rsvp_sender_in_list_included(last, t->filter_list)) continue;
        if (position != NULL) *position = i;
        return t;
    }
    return NULL;
}

// Takes the blockaded states out of tc_list itself and returns that same list. The states are
// unlinked but not freed, so pass a result list of a finder, not the list that owns them. An empty
// result means that all were blockaded.
PrgT_List *rsvp_tstate_not_block_find(PrgT_List *tc_list, PrgT_List *blockade_list, IpT_Address hop) {
    for (int i = 0; i < rsvp_size(tc_list);) {
        if (rsvp_tstate_blockaded_determine(rsvp_at<RsvpT_Tc_State>(tc_list, i), blockade_list, hop))
            prim_prg_list_remove(tc_list, i);
        else
            i++;
    }
    return tc_list;
}

/* ---- blockades ---- */

int rsvp_tstate_blockaded_determine(const RsvpT_Tc_State *tstate, PrgT_List *blockade_list, IpT_Address hop) {
    // The index advances only where a live blockade is read. After an expired one is removed, the
    // next has taken its place and is examined under the same index. The check therefore also
    // cleans the blockade list as it goes.
    for (int i = 0; i < rsvp_size(blockade_list);) {
        if (rsvp_bstate_expired_remove(blockade_list, i)) continue;
        auto *b = rsvp_at<RsvpT_Blockade_State>(blockade_list, i++);
        if (!rsvp_session_equal(b->session, tstate->session) || b->hop != hop) continue;
        // A state without filters is held to cover every sender, so any blockade of the session
        // and hop can apply to it. Otherwise the blockaded sender has to be among the filters.
        if (rsvp_size(tstate->filter_list) > 0 && !rsvp_sender_in_list_included(b->sender, tstate->filter_list))
            continue;
        // One exceeded value is enough. A flowspec of rate 200 and size 1000 is blockaded by a
        // Tspec of rate 100 and size 2000, because of the rate alone.
        if (rsvp_flowspec_elem_is_bigger(tstate->flowspec, b->tspec)) return 1;
    }
    return 0;
}

// Refreshes or creates the blockades named by a Resv Error. The returned list borrows its
// elements, which stay owned by blockade_list. Expired states met during the search are freed, so
// pointers into the blockade list kept from earlier must not be used after this call.
PrgT_List *rsvp_bstate_match_rerr_msg_update(PrgT_List *blockade_list, const RsvpT_Msg_Fields *fields,
                                             double blockade_period) {
    PrgT_List *result = prim_prg_list_create();
    const RsvpT_Sender_Descr *descr =
        rsvp_size(fields->descr_list) > 0 ? rsvp_at<RsvpT_Sender_Descr>(fields->descr_list, 0) : NULL;
    const RsvpT_Tspec *tspec = descr != NULL ? descr->tspec : NULL;
    const double deadline = prim_sim_time() + blockade_period;
    /* Wild Card: one senderless state; else one per sender. */
    const int n_senders = descr != NULL ? rsvp_size(descr->sender_list) : 0;
    // With no senders the loop still runs once, with sender NULL. For a descriptor of three
    // senders it runs three times and returns three blockades.
    for (int s = 0; s < (n_senders > 0 ? n_senders : 1); s++) {
        const RsvpT_Sender *sender = n_senders > 0 ? rsvp_at<RsvpT_Sender>(descr->sender_list, s) : NULL;
        RsvpT_Blockade_State *match = NULL;
        for (int i = 0; i < rsvp_size(blockade_list) && match == NULL;) {
            if (rsvp_bstate_expired_remove(blockade_list, i)) continue;
            auto *b = rsvp_at<RsvpT_Blockade_State>(blockade_list, i++);
            if (rsvp_session_equal(b->session, fields->session) && b->hop == fields->hop &&
                (sender == NULL || rsvp_sender_equal(b->sender, sender)))
                match = b;
        }
        if (match != NULL) {
            match->expiry_time = deadline;
            // The newest refused Tspec replaces the stored one instead of being merged with it.
            // When the message carries none, only the expiry time is extended.
            if (tspec != NULL) *match->tspec = *tspec;
        } else {
            match = rsvp_bstate_create(fields->session, sender, tspec, fields->hop, blockade_period);
            prim_prg_list_insert(blockade_list, match, PRGC_LISTPOS_TAIL);
        }
        prim_prg_list_insert(result, match, PRGC_LISTPOS_TAIL);
    }
    return result;
}

/* ---- Tspec comparison and bounds ---- */

int rsvp_flowspec_is_bigger(const RsvpT_Tspec *a, const RsvpT_Tspec *b) {
    return a->bucket_rate > b->bucket_rate && a->bucket_size > b->bucket_size;
}

// Holds when a covers b in both values, equality included. rsvp_tstate_resv_conf_send uses it to
// tell whether a reservation reaches the merged one.
int rsvp_flowspec_is_not_smaller(const RsvpT_Tspec *a, const RsvpT_Tspec *b) {
    return a->bucket_rate >= b->bucket_rate && a->bucket_size >= b->bucket_size;
}

// One larger value is enough, so the answer is the opposite of rsvp_flowspec_is_not_smaller(b, a).
// For 200/1000 and 100/2000 it is 1 in both directions.
int rsvp_flowspec_elem_is_bigger(const RsvpT_Tspec *a, const RsvpT_Tspec *b) {
    return a->bucket_rate > b->bucket_rate || a->bucket_size > b->bucket_size;
}

// An exact comparison of floating-point values. The bounds below copy values and calculate
// nothing, so merging leaves equal Tspecs equal.
int rsvp_tspec_is_equal(const RsvpT_Tspec *a, const RsvpT_Tspec *b) {
    return a->bucket_rate == b->bucket_rate && a->bucket_size == b->bucket_size;
}

// Raises each value of the target to that of the source where the source is larger. 200/1000 with
// 100/2000 becomes 200/2000, which may be the Tspec of neither reservation. Other fields of the
// target stay as they are, and a NULL on either side changes nothing.
void rsvp_tspec_lub_update(RsvpT_Tspec *target, const RsvpT_Tspec *source) {
    if (target == NULL || source == NULL) return;
    if (target->bucket_rate < source->bucket_rate) target->bucket_rate = source->bucket_rate;
    if (target->bucket_size < source->bucket_size) target->bucket_size = source->bucket_size;
}

// The counterpart of rsvp_tspec_lub_update, with the smaller of each value: 200/1000 with 100/2000
// becomes 100/1000.
void rsvp_tspec_glb_update(RsvpT_Tspec *target, const RsvpT_Tspec *source) {
    if (target == NULL || source == NULL) return;
    if (target->bucket_rate > source->bucket_rate) target->bucket_rate = source->bucket_rate;
    if (target->bucket_size > source->bucket_size) target->bucket_size = source->bucket_size;
}

// Returns a new Tspec that the caller frees, or NULL for an empty list. Besides computing the
// minimum, it clears the confirmation address of each state but the first, so it is not a plain
// query.
RsvpT_Tspec *rsvp_flowspec_glb_tstate_compute(PrgT_List *tc_list) {
    if (rsvp_size(tc_list) == 0) return NULL;
    RsvpT_Tspec *merged = rsvp_tspec_copy(rsvp_at<RsvpT_Tc_State>(tc_list, 0)->flowspec);
    for (int i = 1; i < rsvp_size(tc_list); i++) {
        auto *t = rsvp_at<RsvpT_Tc_State>(tc_list, i);
        rsvp_tspec_glb_update(merged, t->flowspec);
        t->conf_addr = RsvpC_No_Address;
    }
    return merged;
}

// The largest rate and the largest size over the Resv states, as a new Tspec for the caller to
// free. An empty list gives NULL, which callers have to expect, for example after the last
// reservation went. Unlike the traffic-control versions it changes no state.
RsvpT_Tspec *rsvp_flowspec_lub_rstate_compute(PrgT_List *resv_list) {
    if (rsvp_size(resv_list) == 0) return NULL;
    RsvpT_Tspec *merged = rsvp_tspec_copy(rsvp_at<RsvpT_Resv_State>(resv_list, 0)->flowspec);
    for (int i = 1; i < rsvp_size(resv_list); i++)
        rsvp_tspec_lub_update(merged, rsvp_at<RsvpT_Resv_State>(resv_list, i)->flowspec);
    return merged;
}

/* ---- lists ---- */

int rsvp_addr_in_list_included(IpT_Address addr, const PrgT_List *addr_list) {
    for (int i = 0; i < rsvp_size(addr_list); i++)
        if (*rsvp_at<IpT_Address>(addr_list, i) == addr) return 1;
    return 0;
}

int rsvp_intf_index_in_list_included(int intf_index, const PrgT_List *out_intf_list) {
    for (int i = 0; i < rsvp_size(out_intf_list); i++)
        if (rsvp_at<RsvpT_Path_Out_Intf>(out_intf_list, i)->intf_index == intf_index) return 1;
    return 0;
}

// Depends on records that carry an interface address. Those made from a multicast route hold
// RsvpC_No_Address instead.
int rsvp_intf_addr_in_list_included(IpT_Address addr, const PrgT_List *out_intf_list) {
    for (int i = 0; i < rsvp_size(out_intf_list); i++)
        if (rsvp_at<RsvpT_Path_Out_Intf>(out_intf_list, i)->intf_addr == addr) return 1;
    return 0;
}

// The previous-hop lists reuse the outgoing-interface record, with the hop in hop_addr, as
// rsvp_pstates_consistency_check fills them.
int rsvp_phop_addr_in_list_included(IpT_Address addr, const PrgT_List *out_intf_list) {
    for (int i = 0; i < rsvp_size(out_intf_list); i++)
        if (rsvp_at<RsvpT_Path_Out_Intf>(out_intf_list, i)->hop_addr == addr) return 1;
    return 0;
}

int rsvp_sender_in_list_included(const RsvpT_Sender *sender, const PrgT_List *sender_list) {
    for (int i = 0; i < rsvp_size(sender_list); i++)
        if (rsvp_sender_equal(rsvp_at<RsvpT_Sender>(sender_list, i), sender)) return 1;
    return 0;
}

// Removes and frees the first equal sender only: -1 when one was removed, 0 when none was found.
// The argument is read before the release but must not be used afterwards if it is the list's own
// element.
int rsvp_sender_in_list_delete(const RsvpT_Sender *sender, PrgT_List *sender_list) {
    for (int i = 0; i < rsvp_size(sender_list); i++) {
        if (rsvp_sender_equal(rsvp_at<RsvpT_Sender>(sender_list, i), sender)) {
            rsvp_mem_sender_dealloc(static_cast<RsvpT_Sender *>(prim_prg_list_remove(sender_list, i)));
            return -1;
        }
    }
    return 0;
}

int rsvp_sender_in_send_descr_list_included(const RsvpT_Sender *sender, const PrgT_List *descr_list) {
    return rsvp_flow_descr_match_sender_find(const_cast<PrgT_List *>(descr_list), sender) != NULL;
}

// Looks for a descriptor with an equal Tspec, so that senders with the same flowspec can share
// one. Descriptors without a Tspec are passed over, and a NULL tspec matches none of them.
int rsvp_flow_descr_in_list_included(const RsvpT_Tspec *tspec, const PrgT_List *descr_list) {
    for (int i = 0; i < rsvp_size(descr_list); i++) {
        const RsvpT_Tspec *t = rsvp_at<RsvpT_Sender_Descr>(descr_list, i)->tspec;
        if (t != NULL && tspec != NULL && rsvp_tspec_is_equal(t, tspec)) return 1;
    }
    return 0;
}

// Returns the first descriptor that names the sender. It stays owned by the list.
RsvpT_Sender_Descr *rsvp_flow_descr_match_sender_find(PrgT_List *descr_list, const RsvpT_Sender *sender) {
    for (int i = 0; i < rsvp_size(descr_list); i++) {
        auto *d = rsvp_at<RsvpT_Sender_Descr>(descr_list, i);
        if (rsvp_sender_in_list_included(sender, d->sender_list)) return d;
    }
    return NULL;
}

// Tests one direction only: 1 when each element of a occurs in b. For {1} and {1, 2} it gives 1,
// in the reverse order 0, and an empty a gives 1. The two functions after it follow the same rule.
int rsvp_address_lists_compare(const PrgT_List *a, const PrgT_List *b) {
    for (int i = 0; i < rsvp_size(a); i++)
        if (!rsvp_addr_in_list_included(*rsvp_at<IpT_Address>(a, i), b)) return 0;
    return 1;
}

int rsvp_sender_lists_compare(const PrgT_List *a, const PrgT_List *b) {
    for (int i = 0; i < rsvp_size(a); i++)
        if (!rsvp_sender_in_list_included(rsvp_at<RsvpT_Sender>(a, i), b)) return 0;
    return 1;
}

int rsvp_intf_index_lists_compare(const PrgT_List *a, const PrgT_List *b) {
    for (int i = 0; i < rsvp_size(a); i++)
        if (!rsvp_intf_index_in_list_included(rsvp_at<RsvpT_Path_Out_Intf>(a, i)->intf_index, b)) return 0;
    return 1;
}

// The answer is 1 when both lists hold the same elements, in whatever order and regardless of
// repetitions, and 0 when they differ. Kind selects the element type: 1 addresses, 2 senders, 3
// interface records. The two lists must really hold that type, since elements are cast unchecked.
int rsvp_lists_differ_decide(const PrgT_List *a, const PrgT_List *b, int kind) {
    int (*compare)(const PrgT_List *, const PrgT_List *) = NULL;
    switch (kind) {
    case 1:
        compare = rsvp_address_lists_compare;
        break;
    case 2:
        compare = rsvp_sender_lists_compare;
        break;
    case 3:
        compare = rsvp_intf_index_lists_compare;
        break;
    default:
        // An unknown kind gives the same answer as equal lists.
        return 1;
    }
    return compare(a, b) && compare(b, a);
}

// Here 1 means that the routes differ, the opposite sense of rsvp_lists_differ_decide. Both
// directions are needed: going from {1, 2} to {1} passes one subset test and fails the other.
int rsvp_mcast_out_route_differ(const PrgT_List *current, const PrgT_List *next) {
    return !(rsvp_intf_index_lists_compare(current, next) && rsvp_intf_index_lists_compare(next, current));
}

/* ---- interfaces of the node ---- */

int rsvp_ucast_dest_addr_is_local(PrgT_List *intf_list, IpT_Address addr) {
    int position = 0;
    return rsvp_ucast_intf_index_find(intf_list, addr, &position) != 0;
}

// The position picks the interface on which the group must have been joined. A node without a
// multicast list has no local groups.
int rsvp_mcast_dest_addr_is_local(PrgT_List *mcast_list, IpT_Address group, int position) {
    return mcast_list != NULL && ip_mcast_addr_info_get(mcast_list, group, position) != NULL;
}

// Translates an interface's own index field into its position in the list, which is the form the
// other interface functions here expect. The two numbers need not agree.
int rsvp_intf_index_from_port_get(PrgT_List *intf_list, int intf_number) {
    for (int i = 0; i < rsvp_size(intf_list); i++)
        if (rsvp_at<IpT_Interface_Info>(intf_list, i)->index == intf_number) return i;
    return RsvpC_No_Interface;
}

// Answers -1 when an interface has the address and 0 when none has, so test against 0. The
// position is written only on success.
int rsvp_ucast_intf_index_find(PrgT_List *intf_list, IpT_Address addr, int *position) {
    for (int i = 0; i < rsvp_size(intf_list); i++) {
        if (rsvp_intf_addr_at(intf_list, i) == addr) {
            if (position != NULL) *position = i;
            return -1;
        }
    }
    return 0;
}

// A NULL position is turned into -1, which lies outside the list and so gives RsvpC_No_Address.
IpT_Address rsvp_ucast_intf_addr_find(PrgT_List *intf_list, int *position) {
    return rsvp_intf_addr_at(intf_list, position != NULL ? *position : -1);
}

// A position outside the list, the local one included, counts as not supporting RSVP.
int rsvp_intf_support_rsvp_decide(int position, PrgT_List *intf_list) {
    const IpT_Interface_Info *intf = rsvp_intf_at(intf_list, position);
    return intf != NULL ? intf->rsvp_status : 0;
}

/* ---- other ---- */

int rsvp_scope_needed_determine(PrgT_List *path_list, const RsvpT_Session *session) {
    // A separate flag marks the first state seen, because RsvpC_No_Address can itself be the
    // previous hop stored in a state.
    int seen = 0;
    IpT_Address first_hop = RsvpC_No_Address;
    for (int i = 0; i < rsvp_size(path_list); i++) {
        auto *p = rsvp_at<RsvpT_Path_State>(path_list, i);
        if (p->replaced || !rsvp_session_equal(p->session, session)) continue;
        if (!seen) {
            seen = 1;
            first_hop = p->prev_hop;
        } else if (p->prev_hop != first_hop) {
            return 1;
        }
    }
    return 0;
}

// The union of the filters of all given Resv states. The senders are copies, so unlike the lists
// of found states this one owns its elements and the caller frees them with the list.
PrgT_List *rsvp_filter_list_from_rstate_find(PrgT_List *resv_list) {
    PrgT_List *filters = prim_prg_list_create();
    for (int i = 0; i < rsvp_size(resv_list); i++)
        rsvp_filter_list_update(filters, rsvp_at<RsvpT_Resv_State>(resv_list, i)->filter_list);
    return filters;
}

void rsvp_filter_list_update(PrgT_List *filter_list, const PrgT_List *sender_list) {
    for (int i = 0; i < rsvp_size(sender_list); i++) {
        const auto *s = rsvp_at<RsvpT_Sender>(sender_list, i);
        // The test runs against the growing list, so a sender that occurs twice in sender_list is
        // also added once. The copy keeps filter_list independent of the state the sender came
        // from.
        if (!rsvp_sender_in_list_included(s, filter_list))
            prim_prg_list_insert(filter_list, rsvp_sender_copy(s), PRGC_LISTPOS_TAIL);
    }
}

/* ---- printed tables ---- */

void rsvp_pstate_list_print(PrgT_List *path_list, PrgT_List *intf_list) {
    if (rsvp_size(path_list) == 0) {
        std::printf("No Path States.\n");
        return;
    }
    std::printf("RSVP Path States Configured at the Node:\n");
    std::printf("----------------------------------------\n");
    std::printf("Destination (Port)\tSource (Port)\t\tProtocol\tPrev Hop\tInterface\tBandwidth\tBuffer Size\tExp.Time\n");
    for (int i = 0; i < rsvp_size(path_list); i++) rsvp_pstate_print(rsvp_at<RsvpT_Path_State>(path_list, i), intf_list);
}

void rsvp_pstate_print(const RsvpT_Path_State *state, PrgT_List *intf_list) {
    const std::string dest = rsvp_dotted_text(state->session->dest_addr);
    const std::string src = rsvp_dotted_text(state->sender->src_addr);
    const std::string prot = rsvp_protocol_text(state->session->protocol_id);
    const std::string phop = rsvp_dotted_text(state->prev_hop);
    const std::string intf = state->in_intf_index == RsvpC_Local_Interface
                                 ? std::string("Local")
                                 : rsvp_dotted_text(rsvp_intf_addr_at(intf_list, state->in_intf_index));
    // The sentinel is assigned as it stands and not calculated, so the exact comparison holds. It
    // needs its own printf because the last column changes from a number to text.
    if (state->expiry_time == RsvpC_Never_Expires)
        std::printf("%s  (%d)\t%s (%d)  \t%s\t\t%s\t\t%s\t\t%f\t%f\t%s\n", dest.c_str(), state->session->dest_port,
                    src.c_str(), state->sender->src_port, prot.c_str(), phop.c_str(), intf.c_str(),
                    state->tspec->bucket_rate, state->tspec->bucket_size, "infinity");
    else
        std::printf("%s  (%d)\t%s (%d)  \t%s\t\t%s\t%s\t%f\t%f\t%f\n", dest.c_str(), state->session->dest_port,
                    src.c_str(), state->sender->src_port, prot.c_str(), phop.c_str(), intf.c_str(),
                    state->tspec->bucket_rate, state->tspec->bucket_size, state->expiry_time);
}

void rsvp_rstate_list_print(PrgT_List *resv_list, PrgT_List *intf_list) {
    if (rsvp_size(resv_list) == 0) {
        std::printf("No Resv States.\n");
        return;
    }
    std::printf("RSVP Resv States Configured at the Node:\n");
    std::printf("----------------------------------------\n");
    std::printf("Session Dest. (Port)\tProtocol\tInterface\tNext Hop\tStyle\t\tBandwidth\tBuffer Size\tExp.Time\n");
    for (int i = 0; i < rsvp_size(resv_list); i++) rsvp_rstate_print(rsvp_at<RsvpT_Resv_State>(resv_list, i), intf_list);
}

// The interface list is not used, because a Resv state carries the address of its interface
// itself.
void rsvp_rstate_print(const RsvpT_Resv_State *state, PrgT_List *) {
    char style[RsvpC_Log_Name_Size];
    rsvp_log_resv_style_to_str_convert(state->style, NMU_TEXT_BUF(style));
    std::printf("%s (%d)  \t%s\t\t%s\t%s\t%s\t", rsvp_dotted_text(state->session->dest_addr).c_str(),
                state->session->dest_port, rsvp_protocol_text(state->session->protocol_id).c_str(),
                rsvp_dotted_text(state->intf_addr).c_str(), rsvp_dotted_text(state->next_hop).c_str(), style);
    if (state->expiry_time == RsvpC_Never_Expires)
        std::printf("%f\t%f\t%s\n", state->flowspec->bucket_rate, state->flowspec->bucket_size, "infinity");
    else
        std::printf("%f\t%f\t%f\n", state->flowspec->bucket_rate, state->flowspec->bucket_size, state->expiry_time);
    // Without filters, as a Wild Card reservation may be, the heading of the sender list is left
    // out too.
    if (rsvp_size(state->filter_list) == 0) return;
    std::printf("\tSender List:\tIP Address (Port)\n");
    for (int i = 0; i < rsvp_size(state->filter_list); i++) {
        const auto *f = rsvp_at<RsvpT_Sender>(state->filter_list, i);
        std::printf("\t\t\t%s (%d)\n", rsvp_dotted_text(f->src_addr).c_str(), f->src_port);
    }
}

void rsvp_bstate_list_print(PrgT_List *blockade_list) {
    if (rsvp_size(blockade_list) == 0) {
        std::printf("No Blockade States.\n");
        return;
    }
    std::printf("RSVP Blockade States Configured at the Node:\n");
    std::printf("--------------------------------------------\n");
    std::printf("Session Dest (Port)\tProtocol\tNext Hop\tBandwidth\tBuffer Size\tSender (Port)\t\tExp. Time\n");
    for (int i = 0; i < rsvp_size(blockade_list); i++) rsvp_bstate_print(rsvp_at<RsvpT_Blockade_State>(blockade_list, i));
    std::printf("\n");
}

void rsvp_bstate_print(const RsvpT_Blockade_State *state) {
    const std::string dest = rsvp_dotted_text(state->session->dest_addr);
    const std::string prot = rsvp_protocol_text(state->session->protocol_id);
    const std::string hop = rsvp_dotted_text(state->hop);
    // Both fields still at their unset values mark a blockade without a sender, as
    // rsvp_bstate_create stores it when given a NULL sender.
    if (state->sender->src_addr == RsvpC_No_Address && state->sender->src_port == RsvpC_Unset)
        std::printf("%s  (%d)\t%s\t\t%s\t%f\t%f\t%s\t\t%f\n", dest.c_str(), state->session->dest_port, prot.c_str(),
                    hop.c_str(), state->tspec->bucket_rate, state->tspec->bucket_size, "None (WC style)",
                    state->expiry_time);
    else
        std::printf("%s  (%d)\t%s\t\t%s\t%f\t%f\t%s  (%d)\t%f\n", dest.c_str(), state->session->dest_port, prot.c_str(),
                    hop.c_str(), state->tspec->bucket_rate, state->tspec->bucket_size,
                    rsvp_dotted_text(state->sender->src_addr).c_str(), state->sender->src_port, state->expiry_time);
}

/* ---- checks and merges with confirmations ---- */

int rsvp_pstates_consistency_check(PrgT_List *path_list, const RsvpT_Msg_Fields *fields, RsvpT_Sender_Descr *descr,
                                   PrgT_List *phop_list, int intf_index, IpT_Address local_addr) {
    int matched = 0;
    // Borrows the sender records of the Path states, which is why it is destroyed at the end
    // without freeing its elements.
    PrgT_List *found = prim_prg_list_create();
    for (int i = 0; i < rsvp_size(path_list); i++) {
        auto *q = rsvp_at<RsvpT_Path_State>(path_list, i);
        if (q->replaced || !rsvp_session_equal(q->session, fields->session)) continue;
        // A Path state with no outgoing interfaces recorded passes this test. The interface is
        // compared only where the list has entries.
        if (rsvp_size(q->out_intf_list) != 0 && !rsvp_intf_index_in_list_included(intf_index, q->out_intf_list))
            continue;
        if (fields->style != RsvpC_Style_Wild_Card) {
            if (descr == NULL || !rsvp_sender_in_list_included(q->sender, descr->sender_list)) continue;
            // A sender can have several Path states, for example through different incoming
            // interfaces. Keeping it once makes the size of found comparable with the number of
            // senders in the descriptor.
            if (!rsvp_sender_in_list_included(q->sender, found)) prim_prg_list_insert(found, q->sender, PRGC_LISTPOS_TAIL);
        }
        if (!rsvp_phop_addr_in_list_included(q->prev_hop, phop_list))
            prim_prg_list_insert(phop_list, rsvp_pstate_intf_info_create(RsvpC_No_Address, q->in_intf_index, q->prev_hop),
                                 PRGC_LISTPOS_TAIL);
        matched = 1;
    }
    // Equal sizes mean that each sender of the descriptor was found, so the scan is skipped. With
    // senders A, B, C and Path states for A and C, found has 2 entries against 3, and the scan
    // removes B.
    if (fields->style != RsvpC_Style_Wild_Card && descr != NULL &&
        prim_prg_list_size(found) != rsvp_size(descr->sender_list)) {
        for (int i = 0; i < rsvp_size(descr->sender_list);) {
            auto *s = rsvp_at<RsvpT_Sender>(descr->sender_list, i);
            if (rsvp_sender_in_list_included(s, found)) {
                i++;
                continue;
            }
            prim_prg_list_remove(descr->sender_list, i);
            // The log entry reads the sender, so it comes before the release. The index is not
            // advanced, because the next sender has moved into this position.
            rsvp_log_msg_not_path_state_for_filter_found(fields->session, s);
            rsvp_mem_sender_dealloc(s);
        }
    }
    prim_prg_list_destroy(found);
    if (matched) return 1;
    rsvp_msg_resv_error_send(fields->session, fields->style, descr, intf_index, local_addr, fields->hop, local_addr, 4,
                             0, NULL);
    return 0;
}

// Splits pending confirmations by comparing each state with the merged flowspec. With merged
// 300/1000, a state of 300/1000 has its address handed back through conf_addr, to travel upstream
// with the Resv, while one of 100/1000 is already covered by the larger reservation and is
// confirmed at once.
void rsvp_tstate_resv_conf_send(PrgT_List *tc_list, const RsvpT_Tspec *merged, int style, IpT_Address *conf_addr) {
    *conf_addr = RsvpC_No_Address;
    for (int i = 0; i < rsvp_size(tc_list); i++) {
        auto *t = rsvp_at<RsvpT_Tc_State>(tc_list, i);
        if (rsvp_flowspec_is_not_smaller(t->flowspec, merged))
            *conf_addr = t->conf_addr;
        else
            rsvp_msg_conf_send(t->session, style, t->filter_list, t->flowspec, t->intf_index, t->intf_addr, t->next_hop,
                               t->conf_addr);
        // Clearing the address after either outcome keeps the next refresh from confirming the
        // same request again.
        t->conf_addr = RsvpC_No_Address;
    }
}

// The largest rate and size over the traffic-control states, as a new Tspec for the caller to
// free, or NULL for an empty list. It also settles pending confirmations, so it may send messages
// and clear addresses in the states.
RsvpT_Tspec *rsvp_flowspec_lub_tstate_compute(PrgT_List *tc_list, IpT_Address *conf_addr, int style) {
    *conf_addr = RsvpC_No_Address;
    if (rsvp_size(tc_list) == 0) return NULL;
    auto *first = rsvp_at<RsvpT_Tc_State>(tc_list, 0);
    RsvpT_Tspec *merged = rsvp_tspec_copy(first->flowspec);
    *conf_addr = first->conf_addr;
    // States that ask for a confirmation are only collected inside the loop. Whether one is
    // covered can be decided only against the final merged flowspec, which a later state may still
    // raise.
    PrgT_List *remembered = prim_prg_list_create();
    for (int i = 1; i < rsvp_size(tc_list); i++) {
        auto *t = rsvp_at<RsvpT_Tc_State>(tc_list, i);
        rsvp_tspec_lub_update(merged, t->flowspec);
        if (t->conf_addr != RsvpC_No_Address) prim_prg_list_insert(remembered, t, PRGC_LISTPOS_TAIL);
    }
    if (prim_prg_list_size(remembered) > 0) rsvp_tstate_resv_conf_send(remembered, merged, style, conf_addr);
    prim_prg_list_destroy(remembered);
    return merged;
}

// Chooses the merge for a Resv going upstream: the smallest values when all states are blockaded,
// so that the request stays as low as possible, and otherwise the largest. The caller frees the
// result, which is NULL for an empty list. The blockaded branch does not write conf_addr, so the
// caller gives it a value beforehand.
RsvpT_Tspec *rsvp_tstate_tspec_merge(PrgT_List *tc_list, int all_blockaded, IpT_Address *conf_addr, int style,
                                     PrgT_List *) {
    return all_blockaded ? rsvp_flowspec_glb_tstate_compute(tc_list)
                         : rsvp_flowspec_lub_tstate_compute(tc_list, conf_addr, style);
}
