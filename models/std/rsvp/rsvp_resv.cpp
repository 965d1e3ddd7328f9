/*
 * rsvp_resv.cpp: the reservation side of the node's RSVP process
 * (rsvp_resv.h): Resv messages and Reserve requests, the Resv states they
 * create or replace, the traffic-control states that mirror what IP's
 * output queues installed, the Resv sent towards one previous hop, and the
 * reservations' update when a Path state goes.
 *
 * Traffic control follows the Resv states that stay: an update merges a
 * new state or a replacement with the other states of its flow
 * destination and interface, never the state it replaces or one being
 * removed, so a lowered reservation is installed lower and an expired one
 * takes its flowspec with it (Delete Flowspec when nothing stays).
 *
 * A local reservation (interface -1) keeps a traffic-control state of its
 * own, never requested from IP: it is what the receiver's Resv refreshes
 * are built from, and it goes with the last local Resv state it mirrors.
 *
 * Everything runs inside an invocation of the process and reads its state
 * block.
 */
#include "rsvp_resv.h"

#include <initializer_list>

#include "rsvp.h"
#include "rsvp_log_support.h"

namespace {

using Sv = RsvpT_Sv;

Sv *rsvp_resv_sv(void) { return static_cast<Sv *>(SimI_Mod_State_Ptr); }

// The cast is unchecked: the caller names the element type that the list was built with. The
// element stays in the list, and the pointer is good until that element is freed.
template <class T>
T *rsvp_at(PrgT_List *list, int i) {
    return static_cast<T *>(prim_prg_list_access(list, i));
}

// A NULL list counts as empty, so loops over optional lists such as a scope list or a sender list
// need no check of their own.
int rsvp_size(PrgT_List *list) { return list != NULL ? prim_prg_list_size(list) : 0; }

bool rsvp_any_traced(std::initializer_list<const char *> labels) {
    for (const char *label : labels)
        if (prim_prg_odb_ltrace_active(label)) return true;
    return false;
}

bool rsvp_resv_traced(void) { return rsvp_any_traced({"rsvp_resv", "rsvp"}); }
bool rsvp_resv_msg_traced(void) { return rsvp_any_traced({"rsvp_msg", "rsvp", "rsvp_resv"}); }

// The callers pass a running total. The zero written straight after it brings the statistic back
// down at the same simulated time, so an event shows as a spike as high as the total so far.
void rsvp_counter_write(Stathandle stat, int value) {
    prim_stat_write(stat, (double)value);
    prim_stat_write(stat, 0.0);
}

/* Appends a new copy of the sender to the list; answers the copy. */
RsvpT_Sender *rsvp_sender_copy_append(PrgT_List *list, const RsvpT_Sender *sender) {
    // The list gets a record of its own, so the caller may free or change its sender afterwards
    // without touching the filter list.
    RsvpT_Sender *copy = rsvp_mem_sender_alloc();
    *copy = *sender;
    prim_prg_list_insert(list, copy, PRGC_LISTPOS_TAIL);
    return copy;
}

// Flow destinations are compared by value in their three fields. States, messages and requests
// each hold their own session record, so comparing pointers would miss equal ones.
bool rsvp_same_session(const RsvpT_Session *a, const RsvpT_Session *b) {
    return a->dest_addr == b->dest_addr && a->dest_port == b->dest_port && a->protocol_id == b->protocol_id;
}

bool rsvp_is_local(int intf_index) { return intf_index == RsvpC_Unset; }

// Position is an index into the interface table. A negative or too large one, such as the -1 of a
// local reservation, gives RsvpC_No_Address instead of reading past the list.
IpT_Address rsvp_intf_addr_of(const Sv *sv, int position) {
    if (position < 0 || position >= rsvp_size(sv->iface_table_ptr)) return RsvpC_No_Address;
    const auto *intf = rsvp_at<IpT_Interface_Info>(sv->iface_table_ptr, position);
    return intf->addr_range != NULL ? intf->addr_range->address : RsvpC_No_Address;
}

/* Takes the element out of the list (when it is there). */
void rsvp_list_element_remove(PrgT_List *list, const void *element) {
    // The match is by pointer, not by value, and stops at the first hit. The element is not freed:
    // callers either free it next or hand it to another list.
    for (int i = 0; i < rsvp_size(list); i++)
        if (prim_prg_list_access(list, i) == element) {
            prim_prg_list_remove(list, i);
            return;
        }
}

/* The number of active Path states of the flow destination other than
 * except. */
int rsvp_active_pstates_count(Sv *sv, const RsvpT_Session *session, const RsvpT_Path_State *except) {
    // States marked replaced are passed over. The except argument lets a caller ask how many would
    // be left while the state that is going is still in the list; it is matched by pointer, so an
    // equal state in another record still counts.
    int n = 0;
    for (int i = 0; i < rsvp_size(sv->path_state_list_ptr); i++) {
        const auto *p = rsvp_at<RsvpT_Path_State>(sv->path_state_list_ptr, i);
        if (p != except && !p->replaced && rsvp_same_session(p->session, session)) n++;
    }
    return n;
}

/* ---- traffic control ---- */

/* Answers the confirmation request that the traffic-control state holds,
 * with the flowspec and filters it installed. */
void rsvp_tstate_conf_answer(const RsvpT_Tc_State *t, int style) {
    // The answer describes what is installed, which may be larger than what the asking hop
    // requested, because the traffic-control state holds the merge of several Resv states.
    rsvp_msg_conf_send(t->session, style, t->filter_list, t->flowspec, t->intf_index, t->intf_addr, t->next_hop,
                       t->conf_addr);
    rsvp_stats_sent_update(RsvpC_Msg_Resv_Confirm, 1);
    if (rsvp_resv_msg_traced())
        rsvp_odb_message_print(RsvpC_Msg_Resv_Confirm, t->intf_addr, t->conf_addr, t->intf_addr, RsvpC_Odb_Sending);
}

/* The refused request of R: a Resv Error "Admission Control Failure" to
 * its next hop, the counter and R's confirmation cleared. */
void rsvp_tc_refusal(Sv *sv, RsvpT_Resv_State *r, int in_place) {
    // The total is raised before it is written, so the first refusal shows as 1.
    rsvp_counter_write(sv->locl_req_reject_hndl, ++sv->number_reject_resv);
    // The descriptor is a temporary copy of R's flowspec and filters. The error message does not
    // take it over, so it is freed right after the send.
    RsvpT_Sender_Descr *descr = rsvp_sender_descr_create(NULL, r->flowspec);
    rsvp_mem_sender_list_copy(r->filter_list, descr->sender_list);
    rsvp_msg_resv_error_send(r->session, r->style, descr, r->intf_index, r->intf_addr, r->next_hop, r->intf_addr, 1,
                             in_place, NULL);
    rsvp_mem_sender_descr_dealloc(descr);
    rsvp_stats_sent_update(RsvpC_Msg_Resv_Error, 1);
    if (rsvp_resv_msg_traced())
        rsvp_odb_message_print(RsvpC_Msg_Resv_Error, r->intf_addr, r->next_hop, r->intf_addr, RsvpC_Odb_Sending);
    // With the address cleared, a later update of the same state cannot pass on a confirmation
    // request for a reservation that was refused.
    r->conf_addr = RsvpC_No_Address;
}

/* A request of the local application's traffic-control state never goes
 * to IP: it counts as carried out. */
int rsvp_tc_request(int type, RsvpT_Tc_State *t, const RsvpT_Tspec *tspec, const RsvpT_Sender *filter) {
    // Answering RsvpC_Tc_Done lets the local states go through the same add, modify and delete
    // steps as the interface states, with no special case in most callers.
    return rsvp_is_local(t->intf_index) ? RsvpC_Tc_Done : rsvp_traff_cntrl_downcall(type, t, tspec, filter);
}

/* Frees the traffic-control state and takes it out of the list. */
void rsvp_tstate_remove(Sv *sv, RsvpT_Tc_State *t) {
    // The state is unlinked before it is freed, so the list does not hold a dangling pointer.
    rsvp_list_element_remove(sv->traffic_cntrl_state_list_ptr, t);
    rsvp_tstate_mem_dealloc(t);
}

/* The Resv states whose flowspecs merge with R's: R itself unless it is
 * gone, and the states of the list on its flow destination and interface
 * (Fixed Filter: sharing a filter with R) but gone. The caller destroys
 * the list. */
PrgT_List *rsvp_rstates_staying_find(Sv *sv, RsvpT_Resv_State *r, const RsvpT_Resv_State *gone) {
    // Example: with a found list of R, A, R, B and A gone, A is dropped, then the second R because
    // it is no longer at index 0, leaving R, B. When R itself is gone, both its entries go and A,
    // B stay. The index stands still after a removal because the next element moves into its
    // place.
    PrgT_List *found = rsvp_rstate_match_rstate_find(sv->resv_state_list_ptr, r);
    /* R heads the list and may be in it again as a member of the list. */
    for (int i = 0; i < rsvp_size(found);) {
        void *m = prim_prg_list_access(found, i);
        if (m == gone || (i > 0 && m == r))
            prim_prg_list_remove(found, i);
        else
            i++;
    }
    return found;
}

}  // namespace

// Carries one request to the IP process and answers its result. The request is a shared record:
// this side fills it in, IP is interrupted and writes result and, for Add Flowspec, the handle
// into it, and this side reads them back once the forced interrupt returns. The caller's session,
// Tspec and filter are lent for the length of the call and must stay alive until then.
int rsvp_traff_cntrl_downcall(int type, RsvpT_Tc_State *tstate, const RsvpT_Tspec *tspec, const RsvpT_Sender *filter) {
    Sv *sv = rsvp_resv_sv();
    Ici *ici = prim_ici_create("ip_rte_req_v4");
    RsvpT_Tc_Request *request = rsvp_mem_tc_ici_alloc();
    request->request_type = type;
    // The result starts as refused, so a request that IP leaves unanswered is not taken for an
    // installed reservation.
    request->result = RsvpC_Tc_Refused;
    request->intf_index = tstate->intf_index;
    /* The flow destination, Tspec and filter are the caller's records. */
    if (type == RsvpC_Tc_Add_Flowspec) request->session = tstate->session;
    if (type == RsvpC_Tc_Add_Flowspec || type == RsvpC_Tc_Modify_Flowspec)
        request->tspec = const_cast<RsvpT_Tspec *>(tspec);
    // Add Flowspec has no handle yet: it is the call that obtains one. The other request types
    // name the installed flowspec by it, so they need an earlier Add Flowspec that succeeded.
    if (type != RsvpC_Tc_Add_Flowspec) request->handle = tstate->handle;
    if (type == RsvpC_Tc_Add_Filter || type == RsvpC_Tc_Delete_Filter)
        request->filter = const_cast<RsvpT_Sender *>(filter);
    if (rsvp_resv_traced()) {
        if (type == RsvpC_Tc_Add_Filter || type == RsvpC_Tc_Delete_Filter)
            rsvp_odb_downcall_sender_print(type, filter);
        else
            rsvp_odb_downcall_flowspec_print(type, tspec);
    }
    prim_ici_attr_set(ici, "RSVP Traffic Control Request", (void *)request);
    prim_ici_attr_set(ici, "type", 1);
    // The ICI has to be installed before the interrupt is forced, since that is how it travels to
    // the IP process along with the request type as interrupt code.
    prim_ici_install(ici);
    prim_intrpt_force_remote(type, sv->ip_process_id);
    // Result and handle are taken out before the record is freed. A refused Add Flowspec leaves
    // the handle of the state as it was.
    const int result = request->result;
    if (result == RsvpC_Tc_Done && type == RsvpC_Tc_Add_Flowspec) tstate->handle = request->handle;
    rsvp_mem_tc_ici_dealloc(request);
    prim_ici_destroy(ici);
    // Clears the installed ICI. Otherwise the destroyed one would still be attached to the next
    // interrupt that this process causes.
    prim_ici_install(NULL);
    return result;
}

// Brings the installed filters in line with those of the given Resv states, first adding and then
// deleting. Example: with A, B installed and states that name B, C, the first loop adds C and the
// second deletes A, leaving B, C. The answer is 1 when an Add Filter was carried out; deletions
// alone give 0.
int rsvp_tstate_filter_update(PrgT_List *resv_list, RsvpT_Tc_State *tstate) {
    PrgT_List *filters = rsvp_filter_list_from_rstate_find(resv_list);
    int added = 0;
    for (int i = 0; i < rsvp_size(filters); i++) {
        const auto *s = rsvp_at<RsvpT_Sender>(filters, i);
        if (rsvp_sender_in_list_included(s, tstate->filter_list)) continue;
        // The state keeps a copy because the filters found here are freed at the end of the
        // function.
        const RsvpT_Sender *copy = rsvp_sender_copy_append(tstate->filter_list, s);
        if (rsvp_tc_request(RsvpC_Tc_Add_Filter, tstate, NULL, copy) == RsvpC_Tc_Done) added = 1;
    }
    for (int i = 0; i < rsvp_size(tstate->filter_list);) {
        auto *s = rsvp_at<RsvpT_Sender>(tstate->filter_list, i);
        if (rsvp_sender_in_list_included(s, filters)) {
            i++;
            continue;
        }
        // The request goes out while the sender record is still alive, as IP reads the filter
        // through the pointer. The record is then unlinked and freed, and the index stays put for
        // the element that moves up.
        rsvp_tc_request(RsvpC_Tc_Delete_Filter, tstate, NULL, s);
        prim_prg_list_remove(tstate->filter_list, i);
        rsvp_mem_sender_dealloc(s);
    }
    // Both the elements and the list made for this comparison are released; the filters that the
    // state kept are separate copies.
    prim_prg_list_free(filters);
    prim_prg_list_destroy(filters);
    return added;
}

// Recomputes the reservation for R's flow destination and interface as if gone did not exist. With
// gone NULL it is a plain update, with gone equal to R a removal, and with gone the old state it
// is a replacement by R, which need not be in the list yet. The merge of the staying states
// decides between add, delete, modify and leaving the flowspec alone; filters and confirmation
// follow. The answer is the traffic-control result, and changed tells whether the previous hops
// need a new Resv.
int rsvp_tcstate_update_without(RsvpT_Resv_State *r, const RsvpT_Resv_State *gone, int *changed) {
    Sv *sv = rsvp_resv_sv();
    *changed = 0;
    const bool removing = r == gone;
    // Example with flowspecs that differ in one rate: an old state of 500 is replaced by R at 300,
    // beside another hop at 200. The merge covers 300 and 200 and gives 300; had the old state
    // been kept in, it would have stayed at 500.
    PrgT_List *staying = rsvp_rstates_staying_find(sv, r, gone);
    RsvpT_Tspec *merged = rsvp_flowspec_lub_rstate_compute(staying);
    // Tells whether R's flowspec is at least as large as the merge. In that case R's confirmation
    // request has to go further upstream, because the reservation there depends on it; a smaller
    // one is already covered by what others asked for.
    const int big = !removing && merged != NULL && rsvp_flowspec_is_not_smaller(r->flowspec, merged);
    int position = -1;
    // The position is kept along with the state so that the delete branch below can take it out
    // without searching again.
    RsvpT_Tc_State *t = rsvp_tstate_match_rstate_find(sv->traffic_cntrl_state_list_ptr, r, &position);
    // These two styles list senders as filters. Wild Card has no filters, so its installed state
    // is left without a filter update.
    const bool filtered = r->style == RsvpC_Style_Fixed_Filter || r->style == RsvpC_Style_Shared_Explicit;
    int answer = RsvpC_Tc_Done;
    bool done = false;
    if (t == NULL) {
        /* Nothing installed and nothing to install: a state going, or a
         * Fixed Filter state left without filters. */
        if (removing || (r->style == RsvpC_Style_Fixed_Filter && rsvp_size(r->filter_list) == 0)) {
            done = true;
        } else {
            // The new state stays out of the process's list until IP accepts the flowspec, so
            // after a refusal it can be freed without unlinking it.
            t = rsvp_tstate_create(r);
            *t->flowspec = *r->flowspec;
            *changed = 1;
            // The flowspec goes first because the Add Filter requests below need the handle that
            // it brings back.
            if (!rsvp_is_local(t->intf_index) &&
                rsvp_traff_cntrl_downcall(RsvpC_Tc_Add_Flowspec, t, r->flowspec, NULL) != RsvpC_Tc_Done) {
                *changed = 0;
                // The in-place flag is 0: no earlier reservation is left standing for this
                // request. The modify branch passes 1, since there the old one remains.
                rsvp_tc_refusal(sv, r, 0);
                rsvp_tstate_mem_dealloc(t);
                answer = RsvpC_Tc_Refused;
                done = true;
            } else {
                // The success counter covers what IP accepted. A local reservation is never
                // requested from IP, so it is not counted.
                if (!rsvp_is_local(t->intf_index))
                    rsvp_counter_write(sv->locl_req_success_hndl, ++sv->number_success_resv);
                prim_prg_list_insert(sv->traffic_cntrl_state_list_ptr, t, PRGC_LISTPOS_TAIL);
                for (int i = 0; i < rsvp_size(t->filter_list); i++)
                    rsvp_tc_request(RsvpC_Tc_Add_Filter, t, NULL, rsvp_at<RsvpT_Sender>(t->filter_list, i));
            }
        }
    } else if (merged == NULL) {
        answer = rsvp_tc_request(RsvpC_Tc_Delete_Flowspec, t, NULL, NULL);
        *changed = 1;
        prim_prg_list_remove(sv->traffic_cntrl_state_list_ptr, position);
        rsvp_tstate_mem_dealloc(t);
        done = true;
    } else if (!rsvp_tspec_is_equal(merged, t->flowspec)) {
        *changed = 1;
        // After a refusal the traffic-control state keeps its old flowspec and filters, matching
        // what IP still has installed. The flowspec is overwritten only once IP has accepted the
        // new one.
        if (rsvp_tc_request(RsvpC_Tc_Modify_Flowspec, t, merged, NULL) != RsvpC_Tc_Done) {
            rsvp_tc_refusal(sv, r, 1);
            answer = RsvpC_Tc_Refused;
            done = true;
        } else {
            if (!rsvp_is_local(t->intf_index))
                rsvp_counter_write(sv->locl_req_success_hndl, ++sv->number_success_resv);
            *t->flowspec = *merged;
        }
    }
    if (!done) {
        // The filters are matched after the flowspec is settled, so none is added under a flowspec
        // that was refused. For these styles a change is reported even when the filter list comes
        // out the same.
        if (filtered) {
            rsvp_tstate_filter_update(staying, t);
            *changed = 1;
        }
        // The request of the largest state is parked in the traffic-control state, from where the
        // merge for the next Resv upstream can pick it up, so the confirmation comes from further
        // along the path.
        if (big && r->conf_addr != RsvpC_No_Address) {
            t->conf_addr = r->conf_addr;
            *changed = 1;
        } else {
            // Here the request does not travel on. One that the traffic-control state still held
            // is answered with what is installed now, and clearing the address keeps a later
            // update from answering it again.
            if (!rsvp_is_local(t->intf_index) && t->conf_addr != RsvpC_No_Address)
                rsvp_tstate_conf_answer(t, r->style);
            t->conf_addr = RsvpC_No_Address;
            r->conf_addr = RsvpC_No_Address;
        }
    }
    // The merged Tspec belongs to this function. The staying list is destroyed without its
    // elements, as those Resv states live in the process's list or belong to the caller.
    if (merged != NULL) rsvp_mem_tspec_dealloc(merged);
    prim_prg_list_destroy(staying);
    return answer;
}

// A NULL gone matches no state, so all the states found stay in the merge.
int rsvp_tcstate_update(RsvpT_Resv_State *rstate, int *changed) {
    return rsvp_tcstate_update_without(rstate, NULL, changed);
}

/* ---- a Resv towards one previous hop ---- */

void rsvp_msg_resv_sender_descr_set(RsvpT_Msg_Fields *body, RsvpT_Path_State *pstate, int scope_flag, int) {
    Sv *sv = rsvp_resv_sv();
    // The first pass leaves out the traffic-control states blockaded for this previous hop, so a
    // large refused request does not hold back the smaller ones. The second pass runs when the
    // first found nothing to merge, and takes the blockaded ones in. If there is still none, the
    // body gets no descriptor.
    for (int ignore_blockade = 0; ignore_blockade < 2; ignore_blockade++) {
        PrgT_List *covering = rsvp_tstate_match_pstate_find(sv->traffic_cntrl_state_list_ptr, pstate, body->style);
        if (!ignore_blockade) rsvp_tstate_not_block_find(covering, sv->blockade_state_list_ptr, pstate->prev_hop);
        if (rsvp_size(covering) == 0) {
            /* Every covering state is blockaded: merge them all the way
             * blockaded states merge. */
            prim_prg_list_destroy(covering);
            continue;
        }
        // The merge also writes the body's confirmation address, which is how a request parked in
        // a traffic-control state gets into the outgoing Resv.
        RsvpT_Tspec *merged =
            rsvp_tstate_tspec_merge(covering, ignore_blockade, &body->conf_addr, body->style, sv->iface_table_ptr);
        prim_prg_list_destroy(covering);
        // With no merged flowspec there is nothing to ask this sender's side for, so the body is
        // left as it was.
        if (merged == NULL) return;
        if (body->style == RsvpC_Style_Wild_Card)
            rsvp_msg_sender_descr_wf_style_append(body, merged);
        else if (body->style == RsvpC_Style_Fixed_Filter)
            rsvp_msg_sender_descr_ff_style_append(body, merged, pstate->sender);
        else
            rsvp_msg_sender_descr_se_style_append(body, merged, pstate->sender);
        rsvp_mem_tspec_dealloc(merged);
        // The scope grows along with the descriptor, so a Path state that added no descriptor adds
        // no scope either.
        if (scope_flag) rsvp_msg_scope_obj_append(body->scope_list, pstate, sv->resv_state_list_ptr);
        return;
    }
}

void rsvp_msg_resv_sender_descr_list_set(RsvpT_Msg_Fields *body, IpT_Address prev_hop, int scope_flag, int tag) {
    Sv *sv = rsvp_resv_sv();
    // Several senders can lie behind one previous hop. Their Path states all add to the same body,
    // so that hop gets a single Resv covering them.
    PrgT_List *behind = rsvp_pstates_match_phop_find(sv->path_state_list_ptr, body->session, prev_hop);
    for (int i = 0; i < rsvp_size(behind); i++)
        rsvp_msg_resv_sender_descr_set(body, rsvp_at<RsvpT_Path_State>(behind, i), scope_flag, tag);
    prim_prg_list_destroy(behind);
}

void rsvp_resv_intf_refresh(const RsvpT_Session *session, IpT_Address prev_hop, IpT_Address local_addr, int intf_index,
                            int style, int tag) {
    Sv *sv = rsvp_resv_sv();
    // The address of the interface facing the previous hop becomes the body's hop. The node
    // upstream tells its Resv states apart by that address, so it has to stay the same from one
    // refresh to the next.
    RsvpT_Msg_Fields *body = rsvp_msg_resv_fields_create(session, local_addr, style);
    body->time_value = sv->refresh_timer;
    // A scope list is considered for Wild Card only. The other styles name their senders in the
    // descriptors.
    const int scope_flag =
        style == RsvpC_Style_Wild_Card ? rsvp_scope_needed_determine(sv->path_state_list_ptr, session) : 0;
    rsvp_msg_resv_sender_descr_list_set(body, prev_hop, scope_flag, tag);
    /* A Resv without descriptors would change nothing upstream; one whose
     * scope came out empty reaches no sender. */
    if (rsvp_size(body->descr_list) == 0 || (scope_flag && rsvp_size(body->scope_list) == 0)) {
        rsvp_msg_fields_mem_dealloc(body);
        return;
    }
    if (rsvp_resv_msg_traced()) rsvp_odb_message_print(RsvpC_Msg_Resv, local_addr, prev_hop, local_addr, RsvpC_Odb_Sending);
    // The body belongs to the packet from here on and must not be freed or read again; the early
    // return above is the one path that frees it here.
    rsvp_msg_send(body, local_addr, prev_hop, intf_index, prev_hop, RsvpC_Msg_Resv);
    rsvp_stats_sent_update(RsvpC_Msg_Resv, 1);
}

/* ---- Resv processing ---- */

namespace {

/* A replacement copy of E for a Resv at now. */
RsvpT_Resv_State *rsvp_rstate_replacement_create(const Sv *sv, const RsvpT_Resv_State *e, double time_value) {
    // Everything is copied except the profile pointer, which is shared, so the replacement can be
    // changed while E stays intact in case of a refusal. E's confirmation address is not carried
    // over: the caller sets one when the new Resv asks for it.
    RsvpT_Resv_State *n = rsvp_rstate_mem_alloc();
    *n->session = *e->session;
    n->style = e->style;
    n->next_hop = e->next_hop;
    *n->flowspec = *e->flowspec;
    rsvp_mem_sender_list_copy(e->filter_list, n->filter_list);
    n->intf_index = e->intf_index;
    n->intf_addr = e->intf_addr;
    n->rsvp_profile = e->rsvp_profile;
    // Example: at time 100 with a multiplier of 3 and a refresh period of 30, the state lives
    // until 190 unless another Resv renews it.
    n->expiry_time = rsvp_is_local(e->intf_index) ? RsvpC_Never_Expires
                                                  : prim_sim_time() + sv->lifetime_multiplier * time_value;
    return n;
}

/* The Resv state of the flow destination on interface out (Fixed Filter:
 * holding filter) that the downstream hop made: each neighbour on an
 * interface keeps its own, and the installed reservation merges them. */
RsvpT_Resv_State *rsvp_rstate_of_hop_find(Sv *sv, const RsvpT_Session *session, int out, const RsvpT_Sender *filter,
                                          IpT_Address hop) {
    PrgT_List *list = sv->resv_state_list_ptr;
    for (int i = 0; i < rsvp_size(list); i++) {
        auto *r = rsvp_at<RsvpT_Resv_State>(list, i);
        // The next hop tells neighbours apart on a real interface. Local reservations have no
        // downstream node, so for them the interface alone is enough.
        if (r->intf_index != out || (!rsvp_is_local(out) && r->next_hop != hop)) continue;
        // The style is not compared here. Both callers of the Resv processing run the style check
        // for the flow destination first, and a state of a conflicting style does not get this
        // far.
        if (rsvp_same_session(r->session, session) && (filter == NULL || rsvp_sender_in_list_included(filter, r->filter_list)))
            return r;
    }
    return NULL;
}

/* One Resv state of the descriptor (Fixed Filter: the one of filter):
 * found and replaced when the Resv changes it, or created. 1 when the Resv
 * must go upstream. */
int rsvp_resv_descr_unit_process(Sv *sv, RsvpT_Msg_Fields *body, RsvpT_Sender_Descr *d, const RsvpT_Sender *filter,
                                 int out, IpT_Address address, const RsvpT_Profile *profile) {
    // The work happens on a separate state n, either new or a changed copy of e. The process's
    // list is touched after traffic control has accepted n, so a refusal leaves e and its place in
    // the list as they were.
    const bool local = rsvp_is_local(out);
    RsvpT_Resv_State *e = rsvp_rstate_of_hop_find(sv, body->session, out, filter, body->hop);
    RsvpT_Resv_State *n = NULL;
    bool changed = false;
    if (e == NULL) {
        n = rsvp_rstate_from_msg_create(body, d->tspec, out, address);
        if (filter != NULL)
            rsvp_sender_copy_append(n->filter_list, filter);
        else if (body->style == RsvpC_Style_Shared_Explicit)
            rsvp_mem_sender_list_copy(d->sender_list, n->filter_list);
        n->rsvp_profile = profile;
        if (local) {
            // A local reservation has no refreshes from downstream that could renew it, so it
            // stays until it is released or its Path state goes. A new one also asks for a
            // confirmation at the receiver's own address.
            n->expiry_time = RsvpC_Never_Expires;
            n->conf_addr = address;
        } else {
            n->expiry_time = prim_sim_time() + sv->lifetime_multiplier * body->time_value;
        }
        if (rsvp_resv_traced()) rsvp_odb_rstate_print(n, "created");
        changed = true;
    } else {
        // The existing state is renewed before anything else, so a plain refresh that changes
        // nothing keeps it alive, and so does a Resv whose change is then refused.
        if (!local) e->expiry_time = prim_sim_time() + sv->lifetime_multiplier * body->time_value;
        n = rsvp_rstate_replacement_create(sv, e, body->time_value);
        /* A Fixed Filter state holds its one filter already. */
        if (body->style == RsvpC_Style_Shared_Explicit)
            for (int i = 0; i < rsvp_size(d->sender_list); i++) {
                const auto *s = rsvp_at<RsvpT_Sender>(d->sender_list, i);
                // Senders are added here and not taken away: a Resv that names fewer filters than
                // the state leaves the others in place. Removal is the work of the Resv Tear and
                // of a Path state going.
                if (rsvp_sender_in_list_included(s, n->filter_list)) continue;
                rsvp_sender_copy_append(n->filter_list, s);
                changed = true;
            }
        // A descriptor without a Tspec keeps the flowspec already reserved.
        if (d->tspec != NULL && !rsvp_tspec_is_equal(d->tspec, n->flowspec)) {
            *n->flowspec = *d->tspec;
            changed = true;
        }
        // A confirmation request on a changed reservation goes along with the new state. On an
        // unchanged one from a neighbour the reservation already stands, so the answer is sent at
        // once and the request causes no Resv upstream.
        if (body->conf_addr != RsvpC_No_Address) {
            if (local || changed) {
                n->conf_addr = body->conf_addr;
                changed = true;
            } else {
                rsvp_msg_conf_send(e->session, e->style, e->filter_list, e->flowspec, e->intf_index, e->intf_addr,
                                   e->next_hop, body->conf_addr);
                rsvp_stats_sent_update(RsvpC_Msg_Resv_Confirm, 1);
            }
        }
    }
    // Nothing differs, so the copy is dropped. A repeated local Reserve still answers 1 and its
    // Resv goes upstream; a neighbour's plain refresh stops here, since this node sends its own
    // refreshes.
    if (!changed) {
        rsvp_rstate_mem_dealloc(n);
        return local ? 1 : 0;
    }
    int tc_changed = 0;
    // Passing e as the state that is gone keeps the old flowspec out of the merge with its own
    // replacement. Without it a lowered request would never take effect. For a new state e is NULL
    // and excludes nothing.
    if (rsvp_tcstate_update_without(n, e, &tc_changed) != RsvpC_Tc_Done) {
        rsvp_rstate_mem_dealloc(n);
        return 0;
    }
    // The old state is released now that its replacement is installed. Until this point a refusal
    // could still fall back on it.
    if (e != NULL) {
        rsvp_list_element_remove(sv->resv_state_list_ptr, e);
        rsvp_rstate_mem_dealloc(e);
    }
    prim_prg_list_insert(sv->resv_state_list_ptr, n, PRGC_LISTPOS_TAIL);
    return local ? 1 : tc_changed;
}

}  // namespace

int rsvp_resv_msg_process(RsvpT_Msg_Fields *body, int out, IpT_Address address, int, PrgT_List *phop_list,
                          const RsvpT_Profile *profile) {
    Sv *sv = rsvp_resv_sv();
    int r = 0;
    // The descriptors are handled one by one, so a failed check or a refusal in one does not undo
    // the others. The answer is 1 as soon as one of them calls for a Resv upstream.
    for (int k = 0; k < rsvp_size(body->descr_list); k++) {
        auto *d = rsvp_at<RsvpT_Sender_Descr>(body->descr_list, k);
        // The check also receives the list of previous hops, which the callers read afterwards to
        // know where to send. A descriptor that fails it creates no reservation.
        if (!rsvp_pstates_consistency_check(sv->path_state_list_ptr, body, d, phop_list, out, address)) {
            if (rsvp_resv_msg_traced())
                rsvp_odb_message_print(RsvpC_Msg_Resv_Error, address, body->hop, address, RsvpC_Odb_Sending);
            continue;
        }
        // Each sender of a Fixed Filter descriptor gets a reservation of its own, so a descriptor
        // naming three senders is processed as three units. The other styles share one state per
        // descriptor.
        if (body->style == RsvpC_Style_Fixed_Filter) {
            for (int i = 0; i < rsvp_size(d->sender_list); i++)
                if (rsvp_resv_descr_unit_process(sv, body, d, rsvp_at<RsvpT_Sender>(d->sender_list, i), out, address,
                                                 profile))
                    r = 1;
        } else if (rsvp_resv_descr_unit_process(sv, body, d, NULL, out, address, profile)) {
            r = 1;
        }
    }
    return r;
}

namespace {

/* The Path state a Resv of that style and descriptor reserves for: the
 * first active one of the flow destination (Wild Card) or of its first
 * sender. */
RsvpT_Path_State *rsvp_resv_pstate_match(Sv *sv, const RsvpT_Session *session, int style,
                                         const RsvpT_Sender_Descr *d) {
    // Wild Card names no sender, so one active Path state of the flow destination is enough. For
    // the other styles a descriptor without senders cannot match and is treated like a missing
    // Path state.
    if (style == RsvpC_Style_Wild_Card) return rsvp_pstate_match_sess_find(sv->path_state_list_ptr, session);
    if (d == NULL || rsvp_size(d->sender_list) == 0) return NULL;
    return rsvp_pstate_match_sender_find(sv->path_state_list_ptr, session, rsvp_at<RsvpT_Sender>(d->sender_list, 0));
}

/* The confirmation request the local traffic-control states of the flow
 * destination took from a Reserve has gone with its Resv: refreshes do not
 * carry it again. */
void rsvp_local_tstates_conf_clear(Sv *sv, const RsvpT_Session *session) {
    for (int i = 0; i < rsvp_size(sv->traffic_cntrl_state_list_ptr); i++) {
        auto *t = rsvp_at<RsvpT_Tc_State>(sv->traffic_cntrl_state_list_ptr, i);
        if (rsvp_is_local(t->intf_index) && rsvp_same_session(t->session, session)) t->conf_addr = RsvpC_No_Address;
    }
}

}  // namespace

void rsvp_resv_request_serve(Ici *req, RsvpT_Session *session) {
    Sv *sv = rsvp_resv_sv();
    RsvpT_Sender_Descr *d = NULL;
    int style = RsvpC_Unset;
    void *rec = NULL;
    prim_ici_attr_get(req, RsvpC_Req_Sender_Descr, &rec);
    d = static_cast<RsvpT_Sender_Descr *>(rec);
    prim_ici_attr_get(req, RsvpC_Req_Style, &style);
    // The match is made before the profile is read, as the profile is fetched only for a request
    // that has a Path state to follow.
    RsvpT_Path_State *match = session != NULL ? rsvp_resv_pstate_match(sv, session, style, d) : NULL;
    const RsvpT_Profile *profile = NULL;
    if (match != NULL) {
        rec = NULL;
        prim_ici_attr_get(req, RsvpC_Req_Profile, &rec);
        profile = static_cast<const RsvpT_Profile *>(rec);
    }
    // The descriptor, style and profile have been read out by now. Destroying the ICI does not
    // free the records it pointed to: this function owns the descriptor and the session, and
    // releases them on each way out.
    prim_ici_destroy(req);
    if (session == NULL || d == NULL) {
        if (d != NULL) rsvp_mem_sender_descr_dealloc(d);
        if (session != NULL) rsvp_mem_session_dealloc(session);
        return;
    }
    if (match == NULL) {
        rsvp_log_call_not_path_state_found(session, RsvpC_Req_Reserve_Code);
    } else if (!rsvp_rstate_incomp_style_check(sv->resv_state_list_ptr, session, style)) {
        rsvp_log_confl_resv_style(session, style);
    } else {
        // The receiver's reservation starts at the interface where the Path arrived, so that
        // interface's address serves as hop and as local address.
        const IpT_Address local_addr = match->in_intf_addr;
        RsvpT_Msg_Fields *body = rsvp_msg_resv_fields_create(session, local_addr, style);
        // The descriptor passes to the body. Setting d to NULL keeps the cleanup at the end from
        // freeing it a second time.
        prim_prg_list_insert(body->descr_list, d, PRGC_LISTPOS_TAIL);
        d = NULL;
        PrgT_List *phops = prim_prg_list_create();
        if (rsvp_resv_msg_process(body, RsvpC_Unset, local_addr, match->in_intf_index, phops, profile)) {
            // The confirmation address and refresh period are filled in after the processing, for
            // the messages that go out. Had the address been set earlier, a repeated Reserve
            // without any change would have counted as a change.
            body->conf_addr = local_addr;
            body->time_value = sv->refresh_timer;
            for (int i = 0; i < rsvp_size(phops); i++) {
                const auto *rec_phop = rsvp_at<RsvpT_Path_Out_Intf>(phops, i);
                // A sender on this same node has no previous hop to send a Resv to.
                if (rec_phop->intf_index == RsvpC_Local_Interface) continue;
                const IpT_Address intf_addr = rsvp_intf_addr_of(sv, rec_phop->intf_index);
                // Sending consumes a body, so each previous hop gets its own deep copy and the
                // original is freed once after the loop.
                RsvpT_Msg_Fields *copy =
                    static_cast<RsvpT_Msg_Fields *>(rsvp_msg_fields_copy_create(body, sizeof *body));
                if (rsvp_resv_msg_traced())
                    rsvp_odb_message_print(RsvpC_Msg_Resv, intf_addr, rec_phop->hop_addr, intf_addr,
                                           RsvpC_Odb_Sending);
                rsvp_msg_send(copy, intf_addr, rec_phop->hop_addr, rec_phop->intf_index, rec_phop->hop_addr,
                              RsvpC_Msg_Resv);
                rsvp_stats_sent_update(RsvpC_Msg_Resv, 1);
            }
            // The request has just gone out in the Resv messages above, so it is cleared after the
            // loop; otherwise the next refresh would ask for a confirmation again.
            rsvp_local_tstates_conf_clear(sv, session);
        }
        prim_prg_list_free(phops);
        prim_prg_list_destroy(phops);
        rsvp_msg_fields_mem_dealloc(body);
    }
    if (d != NULL) rsvp_mem_sender_descr_dealloc(d);
    // The session is freed apart from the body, which works on its own copy.
    rsvp_mem_session_dealloc(session);
}

// Handles a Resv that arrived from a downstream neighbour. The body is only read and is not freed
// here. When the processing changes something, a fresh Resv is built for each previous hop from
// the merged traffic-control states instead of passing the received body on, so reservations from
// other interfaces are included.
void rsvp_resv_msg_serve(RsvpT_Msg_Fields *body, int in_intf, IpT_Address in_addr) {
    Sv *sv = rsvp_resv_sv();
    if (body == NULL || body->session == NULL) return;
    const int n_descr = rsvp_size(body->descr_list);
    const RsvpT_Sender_Descr *first = n_descr > 0 ? rsvp_at<RsvpT_Sender_Descr>(body->descr_list, 0) : NULL;
    RsvpT_Path_State *match = rsvp_resv_pstate_match(sv, body->session, body->style, first);
    // Code 3 is for a Resv without a matching Path state, 5 for a style that conflicts with the
    // existing reservations. The order matters: the code after this check relies on a non-NULL
    // match.
    int refusal = 0;
    if (match == NULL)
        refusal = 3;
    else if (!rsvp_rstate_incomp_style_check(sv->resv_state_list_ptr, body->session, body->style))
        refusal = 5;
    if (refusal != 0) {
        rsvp_msg_resv_error_from_msg_send(body, refusal, in_addr, in_intf, rsvp_resv_msg_traced() ? 1 : 0);
        // The counter goes up by the number of descriptors, so a refused Resv with two descriptors
        // counts as two errors.
        rsvp_stats_sent_update(RsvpC_Msg_Resv_Error, n_descr);
        return;
    }
    PrgT_List *phops = prim_prg_list_create();
    if (rsvp_resv_msg_process(body, in_intf, in_addr, match->in_intf_index, phops, NULL)) {
        for (int i = 0; i < rsvp_size(phops); i++) {
            const auto *rec = rsvp_at<RsvpT_Path_Out_Intf>(phops, i);
            // This record means the sender's application is on this node. The Resv has reached the
            // end of its way, so a confirmation request is answered from here and nothing is
            // forwarded.
            if (rec->intf_index == RsvpC_Local_Interface) {
                if (body->conf_addr == RsvpC_No_Address) continue;
                rsvp_msg_conf_from_resv_msg_send(body, in_intf, in_addr);
                rsvp_stats_sent_update(RsvpC_Msg_Resv_Confirm, 1);
            } else if (rec->intf_index != RsvpC_Unset) {
                rsvp_resv_intf_refresh(body->session, rec->hop_addr, rsvp_intf_addr_of(sv, rec->intf_index),
                                       rec->intf_index, body->style, 2);
            }
        }
    }
    // The records in the list were made for this Resv alone, so they are freed along with it.
    prim_prg_list_free(phops);
    prim_prg_list_destroy(phops);
}

/* ---- the reservations after a Path state goes ---- */

namespace {

// This touches the Resv state alone. Callers deal with the traffic-control state as well, and need
// R's session, interface and filters to find it, so they look it up beforehand.
void rsvp_rstate_delete(Sv *sv, RsvpT_Resv_State *r) {
    if (rsvp_resv_traced()) rsvp_odb_rstate_print(r, "deleted");
    rsvp_list_element_remove(sv->resv_state_list_ptr, r);
    rsvp_rstate_mem_dealloc(r);
}

/* The Resv states of the flow destination, in list order (the caller
 * destroys the list). */
PrgT_List *rsvp_rstates_of_session(Sv *sv, const RsvpT_Session *session) {
    // Working on a separate list lets the update functions delete states from the process's list
    // while they loop, without skipping any.
    PrgT_List *found = prim_prg_list_create();
    for (int i = 0; i < rsvp_size(sv->resv_state_list_ptr); i++) {
        auto *r = rsvp_at<RsvpT_Resv_State>(sv->resv_state_list_ptr, i);
        if (rsvp_same_session(r->session, session)) prim_prg_list_insert(found, r, PRGC_LISTPOS_TAIL);
    }
    return found;
}

/* The interface of the Path state's first outgoing record, or -1 for a
 * receiver's state (no outgoing interfaces). */
int rsvp_pstate_first_out(const RsvpT_Path_State *p) {
    if (prim_prg_list_size(p->out_intf_list) == 0) return RsvpC_Unset;
    return rsvp_at<RsvpT_Path_Out_Intf>(p->out_intf_list, 0)->intf_index;
}

}  // namespace

void rsvp_rstate_wc_update(RsvpT_Path_State *pstate) {
    Sv *sv = rsvp_resv_sv();
    // The Path state that is going is left out of the count, so this works while it is still in
    // the list.
    const bool none_left = rsvp_active_pstates_count(sv, pstate->session, pstate) == 0;
    const int out = rsvp_pstate_first_out(pstate);
    PrgT_List *states = rsvp_rstates_of_session(sv, pstate->session);
    for (int i = 0; i < rsvp_size(states); i++) {
        auto *r = rsvp_at<RsvpT_Resv_State>(states, i);
        if (r->intf_index != out) continue;
        // Other senders still use the Wild Card reservation, so it is recomputed and kept.
        if (!none_left) {
            int changed = 0;
            rsvp_tcstate_update(r, &changed);
            continue;
        }
        // Several hops may share one traffic-control state. The first Resv state removes it, and
        // the later ones find NULL and are simply deleted.
        RsvpT_Tc_State *t = rsvp_tstate_match_rstate_find(sv->traffic_cntrl_state_list_ptr, r, NULL);
        if (t != NULL) {
            rsvp_tc_request(RsvpC_Tc_Delete_Flowspec, t, NULL, NULL);
            rsvp_tstate_remove(sv, t);
        }
        rsvp_rstate_delete(sv, r);
    }
    prim_prg_list_destroy(states);
}

void rsvp_rstate_ff_se_update(RsvpT_Path_State *pstate) {
    Sv *sv = rsvp_resv_sv();
    const int out = rsvp_pstate_first_out(pstate);
    PrgT_List *states = rsvp_rstates_of_session(sv, pstate->session);
    for (int i = 0; i < rsvp_size(states); i++) {
        auto *r = rsvp_at<RsvpT_Resv_State>(states, i);
        if (r->intf_index != out || !rsvp_sender_in_list_included(pstate->sender, r->filter_list)) continue;
        // The lookup comes before the filter is deleted, because a Fixed Filter traffic-control
        // state is found through the filter it shares with the Resv state.
        RsvpT_Tc_State *t = rsvp_tstate_match_rstate_find(sv->traffic_cntrl_state_list_ptr, r, NULL);
        rsvp_sender_in_list_delete(pstate->sender, r->filter_list);
        // Another hop's state may have deleted the same filter from this traffic-control state
        // already. The check keeps IP from getting a second Delete Filter for it.
        if (t != NULL && rsvp_sender_in_list_included(pstate->sender, t->filter_list)) {
            rsvp_tc_request(RsvpC_Tc_Delete_Filter, t, NULL, pstate->sender);
            rsvp_sender_in_list_delete(pstate->sender, t->filter_list);
        }
        // Example: a Shared Explicit state with filters A, B whose sender A goes keeps B and
        // stays; when B goes as well, the state is removed below.
        if (rsvp_size(r->filter_list) > 0) continue;
        /* A Shared Explicit traffic-control state also serves the states
         * of the other hops on the interface: it follows the states that
         * stay, and goes (Delete Flowspec) only when none does. */
        if (t != NULL && r->style == RsvpC_Style_Shared_Explicit) {
            int changed = 0;
            rsvp_tcstate_update_without(r, r, &changed);
            // The update may have freed the traffic-control state, so the pointer is dropped and
            // the Delete Flowspec below is skipped.
            t = NULL;
        }
        rsvp_rstate_delete(sv, r);
        if (t != NULL) {
            rsvp_tc_request(RsvpC_Tc_Delete_Flowspec, t, NULL, NULL);
            rsvp_tstate_remove(sv, t);
        }
    }
    prim_prg_list_destroy(states);
}

/* ---- Resv Tear, Reserve Release, Resv Error ---- */

namespace {

// An empty filter list answers true. That is the Wild Card case, where the test for remaining Path
// states decides instead.
bool rsvp_all_filters_named(const RsvpT_Resv_State *r, const RsvpT_Sender_Descr *d) {
    for (int i = 0; i < rsvp_size(r->filter_list); i++)
        if (!rsvp_sender_in_list_included(rsvp_at<RsvpT_Sender>(r->filter_list, i), d->sender_list)) return false;
    return true;
}

/* Whether a Path state of the flow destination leaves through the
 * interface (a Wild Card reservation there still has senders). */
bool rsvp_pstate_leaves_through(Sv *sv, const RsvpT_Session *session, int intf) {
    PrgT_List *found = prim_prg_list_create();
    rsvp_pstate_match_outintf_find(sv->path_state_list_ptr, session, intf, NULL, RsvpC_Style_Wild_Card, found);
    const bool any = prim_prg_list_size(found) > 0;
    prim_prg_list_destroy(found);
    return any;
}

/* The tears of the body towards the previous hops of the Path states that
 * leave through intf, the reduced Resvs towards the hops that keep other
 * reservations, then the removed states freed. */
void rsvp_resv_tear_finish(Sv *sv, const RsvpT_Msg_Fields *body, int intf, int change, PrgT_List *removed) {
    // Called after the tear has been applied to the states, so that the tears and the reduced
    // Resvs reflect what is left. The body stays with the caller.
    PrgT_List *phops = prim_prg_list_create();
    int matched = 0;
    const int sent = rsvp_msg_resv_tear_build(sv->path_state_list_ptr, sv->resv_state_list_ptr, body,
                                              body->descr_list, intf, &matched, phops);
    if (sent > 0) rsvp_stats_sent_update(RsvpC_Msg_Resv_Tear, sent);
    for (int i = 0; change && matched > 0 && i < rsvp_size(phops); i++) {
        const IpT_Address phop = *rsvp_at<IpT_Address>(phops, i);
        bool seen = false;
        // The same previous hop can be listed for several senders. With hops A, B, A the third
        // entry is skipped, so A gets one refresh, which covers its senders together.
        for (int k = 0; k < i && !seen; k++) seen = *rsvp_at<IpT_Address>(phops, k) == phop;
        const int phop_intf = rsvp_addr_directly_attached(phop);
        // A hop that no interface of this node reaches directly gives a negative index and cannot
        // be sent to.
        if (seen || phop_intf < 0) continue;
        rsvp_resv_intf_refresh(body->session, phop, rsvp_intf_addr_of(sv, phop_intf), phop_intf, body->style,
                               RsvpC_Resv_Tag_Tear);
    }
    prim_prg_list_destroy(phops);
    // The list is emptied here but stays with the caller, who destroys it. The states in it left
    // the process's list earlier, so this is their last owner.
    while (prim_prg_list_size(removed) > 0)
        rsvp_rstate_mem_dealloc(static_cast<RsvpT_Resv_State *>(prim_prg_list_remove(removed, PRGC_LISTPOS_HEAD)));
}

}  // namespace

int rsvp_resv_tear_process(const RsvpT_Session *session, PrgT_List *descr_list, int style, int out, IpT_Address hop,
                           int *deleted, PrgT_List *removed) {
    Sv *sv = rsvp_resv_sv();
    int change = 0;
    *deleted = 0;
    for (int i = 0; i < rsvp_size(descr_list); i++) {
        const auto *d = rsvp_at<RsvpT_Sender_Descr>(descr_list, i);
        const int n = rsvp_size(d->sender_list);
        // One filter is enough to find the state; the last one of the descriptor is used. A Wild
        // Card descriptor has none and searches with NULL.
        const RsvpT_Sender *filter = n > 0 ? rsvp_at<RsvpT_Sender>(d->sender_list, n - 1) : NULL;
        RsvpT_Resv_State *r = rsvp_rstate_match_filter_find(sv->resv_state_list_ptr, session, out, filter, NULL);
        if (r == NULL) {
            rsvp_log_msg_no_resv_state_found(session, filter, hop, RsvpC_Msg_Resv_Error);
            continue;
        }
        if (r->style != style) {
            rsvp_log_confl_resv_style(session, style);
            return 0;
        }
        // Example: for a Shared Explicit state with filters A, B, a tear naming A leaves B
        // unnamed, so only A is taken out. A tear naming A, B empties the state and it goes. A
        // Wild Card state stays as long as a Path state leaves through its interface.
        const bool emptied = rsvp_all_filters_named(r, d);
        const bool goes = emptied && (r->style != RsvpC_Style_Wild_Card ||
                                      !rsvp_pstate_leaves_through(sv, r->session, r->intf_index));
        int changed = 0;
        if (goes) {
            /* Merged without it while its filters still name the installed
             * state (a Fixed Filter one is found by its filter). */
            rsvp_tcstate_update_without(r, r, &changed);
            if (rsvp_resv_traced()) rsvp_odb_rstate_print(r, "deleted");
            rsvp_list_element_remove(sv->resv_state_list_ptr, r);
            // The state is parked instead of freed, and the caller frees it after the tears have
            // gone out.
            prim_prg_list_insert(removed, r, PRGC_LISTPOS_TAIL);
            *deleted = 1;
        } else {
            for (int k = 0; k < n; k++)
                rsvp_sender_in_list_delete(rsvp_at<RsvpT_Sender>(d->sender_list, k), r->filter_list);
            /* A local reservation never expires. */
            if (!rsvp_is_local(out)) r->expiry_time = prim_sim_time() + sv->refresh_timer * sv->lifetime_multiplier;
            *deleted = 0;
            rsvp_tcstate_update(r, &changed);
        }
        // A local release counts as a change whatever traffic control reports, since its state is
        // never requested from IP.
        if (rsvp_is_local(out) || changed) change = 1;
    }
    return change;
}

// The body is only read and stays with the caller. The arrival interface selects the Resv states,
// so a tear from one neighbour does not touch reservations on other interfaces.
void rsvp_resv_tear_msg_serve(RsvpT_Msg_Fields *body, int in_intf, IpT_Address in_addr) {
    Sv *sv = rsvp_resv_sv();
    if (body == NULL || body->session == NULL) return;
    PrgT_List *removed = prim_prg_list_create();
    int deleted = 0;
    const int change =
        rsvp_resv_tear_process(body->session, body->descr_list, body->style, in_intf, in_addr, &deleted, removed);
    rsvp_resv_tear_finish(sv, body, in_intf, change, removed);
    prim_prg_list_destroy(removed);
}

void rsvp_resv_release_serve(Ici *req, RsvpT_Session *session) {
    Sv *sv = rsvp_resv_sv();
    void *rec = NULL;
    int style = RsvpC_Unset;
    prim_ici_attr_get(req, RsvpC_Req_Sender_Descr, &rec);
    auto *d = static_cast<RsvpT_Sender_Descr *>(rec);
    prim_ici_attr_get(req, RsvpC_Req_Style, &style);
    prim_ici_destroy(req);
    // A release needs a local reservation, one on interface -1. Without it there is nothing to
    // tear down, and the records of the request are freed at once.
    const RsvpT_Resv_State *local =
        session != NULL ? rsvp_rstate_match_intf_find(sv->resv_state_list_ptr, session, RsvpC_Unset) : NULL;
    if (local == NULL || d == NULL) {
        if (d != NULL) rsvp_mem_sender_descr_dealloc(d);
        if (session != NULL) rsvp_mem_session_dealloc(session);
        return;
    }
    PrgT_List *removed = prim_prg_list_create();
    // The temporary list wraps the single descriptor, as the tear processing takes a list.
    // Destroying it leaves the descriptor alive; the body takes it over next and frees it at the
    // end.
    PrgT_List *one = prim_prg_list_create();
    prim_prg_list_insert(one, d, PRGC_LISTPOS_TAIL);
    int deleted = 0;
    const int change = rsvp_resv_tear_process(session, one, style, RsvpC_Unset, RsvpC_No_Address, &deleted, removed);
    prim_prg_list_destroy(one);
    RsvpT_Msg_Fields *body = rsvp_msg_resv_fields_create(session, RsvpC_No_Address, style);
    prim_prg_list_insert(body->descr_list, d, PRGC_LISTPOS_TAIL);
    // Interface -1 selects the receiver's own Path states, so the tears go to the previous hops
    // from which their Path messages came.
    rsvp_resv_tear_finish(sv, body, RsvpC_Unset, change, removed);
    prim_prg_list_destroy(removed);
    rsvp_msg_fields_mem_dealloc(body);
    rsvp_mem_session_dealloc(session);
}

void rsvp_resv_error_msg_serve(RsvpT_Msg_Fields *body, int in_intf, IpT_Address in_addr, int local) {
    Sv *sv = rsvp_resv_sv();
    if (body == NULL || body->session == NULL) return;
    const int n_descr = rsvp_size(body->descr_list);
    const RsvpT_Sender_Descr *d = n_descr > 0 ? rsvp_at<RsvpT_Sender_Descr>(body->descr_list, n_descr - 1) : NULL;
    if (rsvp_pstate_match_sess_find(sv->path_state_list_ptr, body->session) == NULL) {
        rsvp_log_msg_not_path_state_found(body, RsvpC_Msg_Resv_Error);
        return;
    }
    // Without an error specification the code is 0, which is not an admission failure, so it sets
    // up no blockade and causes no upcall.
    const int code = body->error_spec != NULL ? body->error_spec->error_code : 0;
    PrgT_List *concerned = rsvp_rstate_match_rerr_msg_find(sv->resv_state_list_ptr, body, in_intf, body->style);
    if (!local) {
        // An admission failure blockades the request that caused it for the refresh period times
        // the blockade multiplier. Meanwhile the Resv merge leaves that state out where it can, so
        // smaller requests get through.
        PrgT_List *blockades =
            code == RsvpC_Err_Admission_Failure
                ? rsvp_bstate_match_rerr_msg_update(sv->blockade_state_list_ptr, body,
                                                    sv->refresh_timer * sv->blockade_multiplier)
                : NULL;
        for (int i = 0; i < rsvp_size(concerned); i++) {
            const auto *r = rsvp_at<RsvpT_Resv_State>(concerned, i);
            // The error is passed on only to the Resv states this test picks, so hops whose
            // reservation did not contribute to the failure are spared.
            if (!rsvp_msg_rerr_rstate_consider(r, body->error_spec, blockades)) continue;
            // The scope is rebuilt for each outgoing interface because it depends on the Path
            // states there. It passes to the message and is not freed here.
            PrgT_List *scope = body->style == RsvpC_Style_Wild_Card && rsvp_size(body->scope_list) > 0
                                   ? rsvp_msg_scope_obj_update(body, r->intf_index, sv->path_state_list_ptr)
                                   : NULL;
            RsvpT_Sender_Descr *copy = NULL;
            if (d != NULL) {
                // The copy, unlike the scope, stays with this function and is freed after the
                // send.
                copy = rsvp_sender_descr_create(NULL, d->tspec);
                rsvp_mem_sender_list_copy(d->sender_list, copy->sender_list);
            }
            rsvp_msg_resv_error_send(body->session, body->style, copy, r->intf_index, r->intf_addr, r->next_hop,
                                     body->error_spec->error_node, code, body->error_spec->in_place, scope);
            if (copy != NULL) rsvp_mem_sender_descr_dealloc(copy);
            if (rsvp_resv_msg_traced())
                rsvp_odb_message_print(RsvpC_Msg_Resv_Error, r->intf_addr, r->next_hop, r->intf_addr,
                                       RsvpC_Odb_Sending);
            rsvp_stats_sent_update(RsvpC_Msg_Resv_Error, 1);
        }
        if (blockades != NULL) prim_prg_list_destroy(blockades);
    } else {
        rsvp_log_resv_err_msg_rcvd(body, d);
        // The application gets an upcall for an admission failure alone; other errors are logged
        // and end there.
        if (code == RsvpC_Err_Admission_Failure) {
            if (rsvp_size(concerned) > 0) {
                rsvp_appl_resv_upcall(concerned);
            } else {
                // The sender serves the log entry only. Wild Card reservations name none, so NULL
                // is passed for them.
                const RsvpT_Sender *sender = body->style != RsvpC_Style_Wild_Card && d != NULL &&
                                                     rsvp_size(d->sender_list) > 0
                                                 ? rsvp_at<RsvpT_Sender>(d->sender_list, 0)
                                                 : NULL;
                rsvp_log_msg_no_resv_state_found(body->session, sender, in_addr, RsvpC_Msg_Resv_Error);
            }
        }
    }
    prim_prg_list_destroy(concerned);
}
