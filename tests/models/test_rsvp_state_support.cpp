// The RSVP soft state: Tspec comparisons and bounds, the finding rules, the
// interface and list utilities, blockades, and the printed state tables.
#include <functional>
#include <string>
#include <vector>

#include "ip_pim_sm_support.h"
#include "ip_rte_v4.h"
#include "kernel_test_support.h"
#include "log_text_expectations.h"
#include "model_test_support.h"
#include "rsvp_state_support.h"
#include "rsvp_test_support.h"

namespace {

// Builds small lists of Path, Resv, traffic control and blockade states by hand and checks what
// the RSVP support functions find, compute, change or print from them. The helpers path_state,
// resv_state and tc_state append a new state to a list and also return it, so that results can be
// compared by pointer. Code that allocates runs inside a simulation, through in_sim or a module
// hook. Lists returned by the finding functions borrow their elements, so those are dropped with
// taken or a plain destroy, while release frees the states themselves and comes last.
class RsvpStateSupport : public mt::FreshLibrary {};

// Runs the body within a simulation and requires a normal end. A failed ASSERT, here or in the
// body, leaves just the function it stands in, so the calling test carries on after it.
void in_sim(const std::function<void()> &body) {
    auto r = mt::log_run_in_sim("r", body);
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
}

// Multicast destinations that differ in the address alone, so a rule that skipped the address test
// would mix up the two sessions.
const RsvpT_Session kSession{mt::addr(224, 0, 1, 1), 5000, 17};
const RsvpT_Session kOther{mt::addr(224, 0, 1, 2), 5000, 17};
const RsvpT_Sender kS1{mt::addr(10, 0, 1, 2), 4000}, kS2{mt::addr(10, 0, 1, 3), 4000}, kS3{mt::addr(10, 0, 1, 4), 4000};

using rt::Interfaces;

// The session and the sender are copied into storage that comes with the allocated state. Outgoing
// records carry an index but no addresses, in the order given, which matters where a search
// follows that order. A nonzero replaced marks a state that most finding rules here must pass
// over. The list holds the state until release frees it.
RsvpT_Path_State *path_state(PrgT_List *list, const RsvpT_Session &session, const RsvpT_Sender &sender,
                             IpT_Address prev_hop, int in_index, std::vector<int> out_indexes, int replaced = 0) {
    RsvpT_Path_State *p = rsvp_pstate_mem_alloc();
    *p->session = session;
    *p->sender = sender;
    p->prev_hop = prev_hop;
    p->in_intf_index = in_index;
    p->replaced = replaced;
    for (int i : out_indexes)
        prim_prg_list_insert(p->out_intf_list, rsvp_pstate_intf_info_create(RsvpC_No_Address, i, RsvpC_No_Address),
                             PRGC_LISTPOS_TAIL);
    prim_prg_list_insert(list, p, PRGC_LISTPOS_TAIL);
    return p;
}

// Each filter is a separate allocation owned by the state, so the same constant sender can serve
// in several states. An empty filter list is how the tests write a Wild Card reservation, style 1;
// style 2 is Fixed Filter.
RsvpT_Resv_State *resv_state(PrgT_List *list, const RsvpT_Session &session, int intf_index, int style,
                             std::vector<RsvpT_Sender> filters, RsvpT_Tspec flowspec = {0.0, 0.0}) {
    RsvpT_Resv_State *r = rsvp_rstate_mem_alloc();
    *r->session = session;
    r->intf_index = intf_index;
    r->style = style;
    *r->flowspec = flowspec;
    for (const RsvpT_Sender &f : filters) {
        RsvpT_Sender *s = rsvp_mem_sender_alloc();
        *s = f;
        prim_prg_list_insert(r->filter_list, s, PRGC_LISTPOS_TAIL);
    }
    prim_prg_list_insert(list, r, PRGC_LISTPOS_TAIL);
    return r;
}

// Same pattern as resv_state, without a style, because the matching functions for these states are
// given the style or take it from the Resv state. An interface index of -1 stands for a local
// receiver.
RsvpT_Tc_State *tc_state(PrgT_List *list, const RsvpT_Session &session, int intf_index,
                         std::vector<RsvpT_Sender> filters, RsvpT_Tspec flowspec) {
    RsvpT_Tc_State *t = rsvp_tcstate_mem_alloc();
    *t->session = session;
    t->intf_index = intf_index;
    *t->flowspec = flowspec;
    for (const RsvpT_Sender &f : filters) {
        RsvpT_Sender *s = rsvp_mem_sender_alloc();
        *s = f;
        prim_prg_list_insert(t->filter_list, s, PRGC_LISTPOS_TAIL);
    }
    prim_prg_list_insert(list, t, PRGC_LISTPOS_TAIL);
    return t;
}

// Empties the list from the head, passing each element to the deallocator, then destroys the list.
// Use it just on the list that owns the elements: on a search result it would free states that are
// still in the searched list.
template <class T>
void release(PrgT_List *list, void (*dealloc)(T *)) {
    while (prim_prg_list_size(list) > 0) dealloc(static_cast<T *>(prim_prg_list_remove(list, PRGC_LISTPOS_HEAD)));
    prim_prg_list_destroy(list);
}

// A snapshot of the element pointers in list order. Comparing two snapshots therefore checks
// identity, order and repeats, not the contents of the states.
std::vector<void *> elements(PrgT_List *list) {
    std::vector<void *> out;
    for (int i = 0; i < prim_prg_list_size(list); i++) out.push_back(prim_prg_list_access(list, i));
    return out;
}

// The list's elements, and the list destroyed (elements stay where they are).
std::vector<void *> taken(PrgT_List *list) {
    std::vector<void *> out = elements(list);
    prim_prg_list_destroy(list);
    return out;
}

// Bandwidth and bucket size are compared separately, so two Tspecs can be unordered. For {10, 5}
// against {8, 7} neither is bigger nor "not smaller", yet one element is bigger; the least upper
// bound takes the larger of each, {10, 7}, and the greatest lower bound the smaller of each, {8,
// 5}.
TEST_F(RsvpStateSupport, TspecComparisonsAndBounds) {
    struct Case {
        RsvpT_Tspec a, b;
        int bigger, not_smaller, elem_bigger, equal;
        RsvpT_Tspec lub, glb;
    };
    const std::vector<Case> cases = {
        {{10, 5}, {8, 7}, 0, 0, 1, 0, {10, 7}, {8, 5}},
        {{8, 7}, {10, 5}, 0, 0, 1, 0, {10, 7}, {8, 5}},
        {{10, 7}, {10, 7}, 0, 1, 0, 1, {10, 7}, {10, 7}},
        {{11, 8}, {10, 7}, 1, 1, 1, 0, {11, 8}, {10, 7}},
        {{10, 7}, {11, 8}, 0, 0, 0, 0, {11, 8}, {10, 7}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.a.bucket_rate) + "," + std::to_string(c.a.bucket_size));
        EXPECT_EQ(rsvp_flowspec_is_bigger(&c.a, &c.b), c.bigger);
        EXPECT_EQ(rsvp_flowspec_is_not_smaller(&c.a, &c.b), c.not_smaller);
        EXPECT_EQ(rsvp_flowspec_elem_is_bigger(&c.a, &c.b), c.elem_bigger);
        EXPECT_EQ(rsvp_tspec_is_equal(&c.a, &c.b), c.equal);
        // Both updates write their result into the first argument, so each starts from its own
        // copy of a.
        RsvpT_Tspec lub = c.a, glb = c.a;
        rsvp_tspec_lub_update(&lub, &c.b);
        rsvp_tspec_glb_update(&glb, &c.b);
        EXPECT_TRUE(rsvp_tspec_is_equal(&lub, &c.lub));
        EXPECT_TRUE(rsvp_tspec_is_equal(&glb, &c.glb));
        // No second Tspec: nothing changes.
        RsvpT_Tspec same = c.a;
        rsvp_tspec_lub_update(&same, nullptr);
        rsvp_tspec_glb_update(&same, nullptr);
        EXPECT_TRUE(rsvp_tspec_is_equal(&same, &c.a));
    }
    in_sim([] {
        PrgT_List *resv = prim_prg_list_create();
        // An empty list has no bound and gives null, which callers must check before reading the
        // result.
        EXPECT_EQ(rsvp_flowspec_lub_rstate_compute(resv), nullptr);
        resv_state(resv, kSession, 1, 1, {}, {10, 5});
        resv_state(resv, kSession, 2, 1, {}, {8, 7});
        // The bound is a new Tspec that belongs to the caller and is freed below. From {10, 5} and
        // {8, 7} it takes 10 from the first state and 7 from the second, so it equals neither.
        RsvpT_Tspec *lub = rsvp_flowspec_lub_rstate_compute(resv);
        ASSERT_NE(lub, nullptr);
        EXPECT_EQ(lub->bucket_rate, 10);
        EXPECT_EQ(lub->bucket_size, 7);
        rsvp_mem_tspec_dealloc(lub);
        release(resv, rsvp_rstate_mem_dealloc);
    });
}

// Each finding rule with a hit and a miss; none changes the searched lists.
TEST_F(RsvpStateSupport, FindingRules) {
    in_sim([] {
        PrgT_List *paths = prim_prg_list_create();
        // Replaced, first in the list, with the sender of p1 and the previous hop of p3. A rule
        // that failed to skip replaced states would return it in their place.
        RsvpT_Path_State *old1 = path_state(paths, kSession, kS1, mt::addr(10, 0, 1, 9), 0, {}, 1);
        RsvpT_Path_State *p1 = path_state(paths, kSession, kS1, mt::addr(10, 0, 3, 9), 2, {1});
        RsvpT_Path_State *p2 = path_state(paths, kSession, kS2, mt::addr(10, 0, 3, 9), 2, {1, 0});
        RsvpT_Path_State *p3 = path_state(paths, kSession, kS3, mt::addr(10, 0, 1, 9), 0, {2});
        PrgT_List *resvs = prim_prg_list_create();
        RsvpT_Resv_State *r1 = resv_state(resvs, kSession, 1, 2, {kS1});
        RsvpT_Resv_State *r2 = resv_state(resvs, kSession, 1, 2, {kS2});
        RsvpT_Resv_State *r3 = resv_state(resvs, kSession, 0, 2, {kS2, kS3});
        RsvpT_Resv_State *rwc = resv_state(resvs, kOther, 1, 1, {});
        PrgT_List *tcs = prim_prg_list_create();
        RsvpT_Tc_State *tlocal = tc_state(tcs, kSession, -1, {kS1}, {1, 1});
        RsvpT_Tc_State *t2 = tc_state(tcs, kSession, 2, {kS3}, {1, 1});
        RsvpT_Tc_State *t1 = tc_state(tcs, kSession, 1, {kS2, kS1}, {1, 1});
        // Taken before any search and compared again at the end, to show that order and membership
        // of the three lists stay as they were.
        const std::vector<void *> paths_before = elements(paths), resvs_before = elements(resvs),
                                  tcs_before = elements(tcs);

        // Active against replaced.
        EXPECT_EQ(rsvp_pstate_match_sess_find(paths, &kSession), p1);
        EXPECT_EQ(rsvp_pstate_match_sess_find(paths, &kOther), nullptr);
        EXPECT_EQ(rsvp_pstate_match_sender_find(paths, &kSession, &kS2), p2);
        const RsvpT_Sender nobody{mt::addr(10, 9, 9, 9), 1};
        EXPECT_EQ(rsvp_pstate_match_sender_find(paths, &kSession, &nobody), nullptr);
        // The sender-and-interface rule finds a replaced state and its position.
        int pos = -7;
        EXPECT_EQ(rsvp_pstate_match_sender_intf_find(paths, &kSession, &kS1, 0, &pos), old1);
        EXPECT_EQ(pos, 0);
        EXPECT_EQ(rsvp_pstate_match_sender_intf_find(paths, &kSession, &kS1, 1, &pos), nullptr);
        // The previous-hop list.
        EXPECT_EQ(taken(rsvp_pstates_match_phop_find(paths, &kSession, mt::addr(10, 0, 3, 9))),
                  (std::vector<void *>{p1, p2}));
        // The replaced state has this previous hop too, but just the active one is collected.
        EXPECT_EQ(taken(rsvp_pstates_match_phop_find(paths, &kSession, mt::addr(10, 0, 1, 9))),
                  (std::vector<void *>{p3}));
        EXPECT_TRUE(taken(rsvp_pstates_match_phop_find(paths, &kSession, mt::addr(10, 9, 9, 9))).empty());
        // The outgoing-interface rule: Wild Card takes every sender.
        PrgT_List *senders = prim_prg_list_create();
        // A stack object, so the sender list is later destroyed without freeing its element.
        RsvpT_Sender s2 = kS2;
        prim_prg_list_insert(senders, &s2, PRGC_LISTPOS_TAIL);
        PrgT_List *result = prim_prg_list_create();
        // The third argument is the outgoing interface and the fifth the style. With style 1 the
        // sender list is ignored and both states leaving by interface 1 match; with style 2 just
        // the one for the listed sender does. On interface 2 the one state leaving there has
        // another sender, so the result is empty.
        rsvp_pstate_match_outintf_find(paths, &kSession, 1, senders, 1, result);
        EXPECT_EQ(taken(result), (std::vector<void *>{p1, p2}));
        result = prim_prg_list_create();
        rsvp_pstate_match_outintf_find(paths, &kSession, 1, senders, 2, result);
        EXPECT_EQ(taken(result), (std::vector<void *>{p2}));
        result = prim_prg_list_create();
        rsvp_pstate_match_outintf_find(paths, &kSession, 2, senders, 2, result);
        EXPECT_TRUE(taken(result).empty());
        prim_prg_list_destroy(senders);
        // Looks at the outgoing records of the state for this source: it leaves by interface 2 and
        // not by 1.
        EXPECT_EQ(rsvp_pstate_match_scope_exist(paths, &kSession, kS3.src_addr, 2), 1);
        EXPECT_EQ(rsvp_pstate_match_scope_exist(paths, &kSession, kS3.src_addr, 1), 0);

        // Resv-state rules with and without a sender.
        EXPECT_EQ(rsvp_rstate_match_session_find(resvs, &kOther), rwc);
        EXPECT_EQ(rsvp_rstate_match_filter_find(resvs, &kSession, 1, &kS2, &pos), r2);
        EXPECT_EQ(pos, 1);
        // Without a sender the filter test is dropped and the first state on the interface is
        // taken, here the one at position 0.
        EXPECT_EQ(rsvp_rstate_match_filter_find(resvs, &kSession, 1, nullptr, &pos), r1);
        EXPECT_EQ(pos, 0);
        // This sender does occur in a filter list, but on interface 0, so interface and filter
        // have to match in the same state.
        EXPECT_EQ(rsvp_rstate_match_filter_find(resvs, &kSession, 1, &kS3, &pos), nullptr);
        EXPECT_EQ(rsvp_rstate_match_intf_find(resvs, &kSession, 0), r3);
        EXPECT_EQ(rsvp_rstate_match_intf_find(resvs, &kSession, 2), nullptr);
        // All 0 gives the first hit, 1 an entry per matching outgoing record.
        EXPECT_EQ(taken(rsvp_rstate_match_pstate_find(resvs, p2, 0)), (std::vector<void *>{r2}));
        EXPECT_EQ(taken(rsvp_rstate_match_pstate_find(resvs, p2, 1)), (std::vector<void *>{r2, r3}));
        // A reservation names this sender, but on interface 0, while the Path state leaves by 2,
        // so nothing matches.
        EXPECT_TRUE(taken(rsvp_rstate_match_pstate_find(resvs, p3, 1)).empty());
        // Starting with R; Fixed Filter only those sharing a filter.
        EXPECT_EQ(taken(rsvp_rstate_match_rstate_find(resvs, r2)), (std::vector<void *>{r2, r2}));
        // Changed to Wild Card for one search, which then takes every state on the interface
        // whatever its filters. It is set back right after, because the checks below rely on Fixed
        // Filter.
        r1->style = 1;
        EXPECT_EQ(taken(rsvp_rstate_match_rstate_find(resvs, r1)), (std::vector<void *>{r1, r1, r2}));
        r1->style = 2;
        // The Resv Error rule excludes the arrival interface.
        RsvpT_Msg_Fields rerr{};
        RsvpT_Session session = kSession;
        rerr.session = &session;
        rerr.descr_list = prim_prg_list_create();
        RsvpT_Sender_Descr *d = rsvp_sender_descr_create(&kS2, nullptr);
        prim_prg_list_insert(rerr.descr_list, d, PRGC_LISTPOS_TAIL);
        // Two reservations hold the sender of the error, on interfaces 1 and 0. Arrival on 1
        // leaves the one on 0, and the reverse. With style 1 the sender is not tested, so both
        // states on interface 1 match, while the Wild Card state of the other session stays out.
        EXPECT_EQ(taken(rsvp_rstate_match_rerr_msg_find(resvs, &rerr, 1, 2)), (std::vector<void *>{r3}));
        EXPECT_EQ(taken(rsvp_rstate_match_rerr_msg_find(resvs, &rerr, 0, 2)), (std::vector<void *>{r2}));
        EXPECT_EQ(taken(rsvp_rstate_match_rerr_msg_find(resvs, &rerr, 0, 1)), (std::vector<void *>{r1, r2}));
        rsvp_sender_descr_list_dealloc(rerr.descr_list);
        // The style check.
        EXPECT_EQ(rsvp_rstate_incomp_style_check(resvs, &kSession, 2), 1);
        EXPECT_EQ(rsvp_rstate_incomp_style_check(resvs, &kSession, 3), 0);
        EXPECT_EQ(rsvp_rstate_incomp_style_check(resvs, &kOther, 2), 0);

        // A local receiver's state (-1) matches every Path state of its
        // destination that passes the sender test.
        EXPECT_EQ(taken(rsvp_tstate_match_pstate_find(tcs, p1, 2)), (std::vector<void *>{tlocal, t1}));
        EXPECT_EQ(taken(rsvp_tstate_match_pstate_find(tcs, p3, 2)), (std::vector<void *>{t2}));
        EXPECT_EQ(taken(rsvp_tstate_match_pstate_find(tcs, p3, 1)), (std::vector<void *>{tlocal, t2}));
        // Fixed Filter: the Resv state's last filter.
        EXPECT_EQ(rsvp_tstate_match_rstate_find(tcs, r1, &pos), t1);
        EXPECT_EQ(pos, 2);
        // No traffic control state exists on interface 0, so a shared filter alone does not make a
        // match.
        EXPECT_EQ(rsvp_tstate_match_rstate_find(tcs, r3, &pos), nullptr);

        EXPECT_EQ(elements(paths), paths_before);
        EXPECT_EQ(elements(resvs), resvs_before);
        EXPECT_EQ(elements(tcs), tcs_before);
        release(paths, rsvp_pstate_mem_dealloc);
        release(resvs, rsvp_rstate_mem_dealloc);
        release(tcs, rsvp_tstate_mem_dealloc);
    });
}

TEST_F(RsvpStateSupport, InterfacesAndLists) {
    in_sim([] {
        Interfaces intf;
        EXPECT_EQ(rsvp_intf_index_from_port_get(intf.list, 3), 1);
        EXPECT_EQ(rsvp_intf_index_from_port_get(intf.list, 4), 0x7ffffffe);
        int pos = -7;
        // Found is reported as -1 and not found as 0, so test the result for nonzero, not for
        // greater than 0. The index itself comes back through pos.
        EXPECT_EQ(rsvp_ucast_intf_index_find(intf.list, mt::addr(10, 0, 3, 1), &pos), -1);
        EXPECT_EQ(pos, 2);
        EXPECT_EQ(rsvp_ucast_intf_index_find(intf.list, mt::addr(10, 0, 9, 9), &pos), 0);
        pos = 1;
        EXPECT_EQ(rsvp_ucast_intf_addr_find(intf.list, &pos), mt::addr(10, 0, 2, 1));
        EXPECT_EQ(rsvp_ucast_dest_addr_is_local(intf.list, mt::addr(10, 0, 2, 1)), 1);
        EXPECT_EQ(rsvp_ucast_dest_addr_is_local(intf.list, mt::addr(10, 0, 2, 2)), 0);
        EXPECT_EQ(rsvp_intf_support_rsvp_decide(0, intf.list), 1);
        EXPECT_EQ(rsvp_intf_support_rsvp_decide(1, intf.list), 1);
        EXPECT_EQ(rsvp_intf_support_rsvp_decide(2, intf.list), 0);

        // Multicast routes compare as sets of interface indexes.
        auto records = [](std::vector<int> indexes) {
            PrgT_List *l = prim_prg_list_create();
            for (int i : indexes)
                prim_prg_list_insert(l, rsvp_pstate_intf_info_create(RsvpC_No_Address, i, RsvpC_No_Address),
                                     PRGC_LISTPOS_TAIL);
            return l;
        };
        struct Route {
            std::vector<int> current, next;
            int differ;
        };
        for (const Route &c : std::vector<Route>{{{}, {1}, 1}, {{1, 2}, {2, 1}, 0}, {{1, 2}, {1}, 1}, {{}, {}, 0}}) {
            PrgT_List *a = records(c.current), *b = records(c.next);
            EXPECT_EQ(rsvp_mcast_out_route_differ(a, b), c.differ);
            // Here 1 means that the lists agree, the opposite of the call above. For {1, 2} and
            // {2, 1} the route function gives 0 and this one gives 1.
            EXPECT_EQ(rsvp_lists_differ_decide(a, b, 3), 1 - c.differ);
            // The cast fixes the signature from which the template deduces void as the element
            // type, as these are plain memory records without a deallocator of their own type.
            release(a, (void (*)(void *))prim_prg_mem_free);
            release(b, (void (*)(void *))prim_prg_mem_free);
        }

        // A unicast outgoing list: the head record is rewritten.
        PrgT_List *out = prim_prg_list_create();
        rsvp_pstate_ucast_out_intf_list_set(out, 1, mt::addr(10, 0, 2, 2), intf.list);
        rsvp_pstate_ucast_out_intf_list_set(out, 0, mt::addr(10, 0, 1, 2), intf.list);
        ASSERT_EQ(prim_prg_list_size(out), 1);
        const auto *head = (const RsvpT_Path_Out_Intf *)prim_prg_list_access(out, 0);
        EXPECT_EQ(head->intf_addr, mt::addr(10, 0, 1, 1));
        EXPECT_EQ(head->intf_index, 0);
        EXPECT_EQ(head->hop_addr, mt::addr(10, 0, 1, 2));
        release(out, (void (*)(void *))prim_prg_mem_free);

        // The scope is needed once a second previous hop appears.
        PrgT_List *paths = prim_prg_list_create();
        path_state(paths, kSession, kS1, mt::addr(10, 0, 1, 9), 0, {1});
        path_state(paths, kSession, kS2, mt::addr(10, 0, 1, 9), 0, {1});
        // A second previous hop, but on a replaced state, so it must not count and the answer
        // stays 0. The same hop on an active state turns it to 1.
        path_state(paths, kSession, kS3, mt::addr(10, 0, 3, 9), 2, {1}, 1);
        EXPECT_EQ(rsvp_scope_needed_determine(paths, &kSession), 0);
        path_state(paths, kSession, kS3, mt::addr(10, 0, 3, 9), 2, {1});
        EXPECT_EQ(rsvp_scope_needed_determine(paths, &kSession), 1);
        release(paths, rsvp_pstate_mem_dealloc);

        // A filter shared by two Resv states is in the union once.
        PrgT_List *resvs = prim_prg_list_create();
        resv_state(resvs, kSession, 1, 3, {kS1, kS2});
        resv_state(resvs, kSession, 0, 3, {kS2, kS3});
        // Four filters in two states give three entries, in the order in which they first appear.
        // The entries are copies: the union and the Resv states are both released in full below.
        PrgT_List *filters = rsvp_filter_list_from_rstate_find(resvs);
        ASSERT_EQ(prim_prg_list_size(filters), 3);
        const RsvpT_Sender expect[3] = {kS1, kS2, kS3};
        for (int i = 0; i < 3; i++) {
            const auto *f = (const RsvpT_Sender *)prim_prg_list_access(filters, i);
            EXPECT_EQ(f->src_addr, expect[i].src_addr);
        }
        // Returns -1 when a sender was removed and 0 when it was not in the list, which the second
        // call with the same sender shows.
        EXPECT_EQ(rsvp_sender_in_list_delete(&kS2, filters), -1);
        EXPECT_EQ(rsvp_sender_in_list_delete(&kS2, filters), 0);
        release(filters, rsvp_mem_sender_dealloc);
        release(resvs, rsvp_rstate_mem_dealloc);
    });
}

// Blockades: an expired state is freed when met and blockades nothing; a
// blockade Tspec at least as large as the flowspec does not blockade; the
// Wild Card update refreshes the first match; a new sender gets a new state.
TEST_F(RsvpStateSupport, Blockades) {
    std::vector<std::function<void()>> steps;
    // Static because they have to survive from the first invocation of the hook to the second, and
    // the hook captures nothing.
    static PrgT_List *blockades, *tcs;
    static RsvpT_Tc_State *t;
    tm_hooks()["r"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            blockades = prim_prg_list_create();
            tcs = prim_prg_list_create();
            t = tc_state(tcs, kSession, 1, {kS1}, {100, 100});
            // Set against a flowspec of {100, 100}: 50 is below the requested rate, so small
            // blockades, while large reaches or exceeds both values and does not.
            const RsvpT_Tspec small{50, 100}, large{100, 200};
            prim_prg_list_insert(blockades, rsvp_bstate_create(&kSession, &kS1, &small, mt::addr(10, 0, 2, 2), 1.0),
                                 PRGC_LISTPOS_TAIL);
            EXPECT_EQ(rsvp_tstate_blockaded_determine(t, blockades, mt::addr(10, 0, 2, 2)), 1);
            // Same session and sender but another next hop, so the blockade does not apply to it.
            EXPECT_EQ(rsvp_tstate_blockaded_determine(t, blockades, mt::addr(10, 0, 2, 9)), 0);
            auto *b = (RsvpT_Blockade_State *)prim_prg_list_access(blockades, 0);
            *b->tspec = large;
            EXPECT_EQ(rsvp_tstate_blockaded_determine(t, blockades, mt::addr(10, 0, 2, 2)), 0);
            *b->tspec = small;
            // The blockade lasts 1 s from time 0, so at 2 s it has run out.
            prim_intrpt_schedule_self(2.0, 0);
            return;
        }
        // Past the blockade period: the state is freed when met.
        EXPECT_EQ(prim_prg_list_size(blockades), 1);
        PrgT_List *copy = prim_prg_list_create();
        // The state now sits in two lists. Destroying the copy leaves it alone, and the release of
        // the original list frees it once.
        prim_prg_list_insert(copy, t, PRGC_LISTPOS_TAIL);
        EXPECT_EQ(prim_prg_list_size(rsvp_tstate_not_block_find(copy, blockades, mt::addr(10, 0, 2, 2))), 1);
        EXPECT_EQ(prim_prg_list_size(blockades), 0);
        prim_prg_list_destroy(copy);

        // Wild Card Resv Error: the first matching state is refreshed and
        // returned alone.
        RsvpT_Session session = kSession;
        RsvpT_Msg_Fields rerr{};
        rerr.session = &session;
        rerr.hop = mt::addr(10, 0, 2, 2);
        rerr.descr_list = prim_prg_list_create();
        const RsvpT_Tspec t1{30, 40};
        // A descriptor without senders is what makes this a Wild Card error.
        prim_prg_list_insert(rerr.descr_list, rsvp_sender_descr_create(nullptr, &t1), PRGC_LISTPOS_TAIL);
        PrgT_List *made = rsvp_bstate_match_rerr_msg_update(blockades, &rerr, 5.0);
        ASSERT_EQ(prim_prg_list_size(made), 1);
        auto *wc = (RsvpT_Blockade_State *)prim_prg_list_access(made, 0);
        // A Wild Card blockade still has a sender object, holding the address constant for none,
        // so it can be read without a null check.
        EXPECT_EQ(wc->sender->src_addr, RsvpC_No_Address);
        EXPECT_EQ(wc->expiry_time, prim_sim_time() + 5.0);
        // Destroys just the list of results; the state in it belongs to the blockade list.
        prim_prg_list_destroy(made);
        // A second state that matches equally well, so that the update below can show that just
        // the first one is touched.
        prim_prg_list_insert(blockades, rsvp_bstate_create(&kSession, nullptr, &t1, rerr.hop, 5.0), PRGC_LISTPOS_TAIL);
        ((RsvpT_Sender_Descr *)prim_prg_list_access(rerr.descr_list, 0))->tspec->bucket_rate = 60;
        made = rsvp_bstate_match_rerr_msg_update(blockades, &rerr, 7.0);
        ASSERT_EQ(prim_prg_list_size(made), 1);
        EXPECT_EQ(prim_prg_list_access(made, 0), wc);
        EXPECT_EQ(wc->tspec->bucket_rate, 60);
        // The new period counts from the time of the update, 2 + 7 = 9 s, and replaces the earlier
        // expiry of 7 s.
        EXPECT_EQ(wc->expiry_time, prim_sim_time() + 7.0);
        prim_prg_list_destroy(made);
        // A Fixed Filter error of a new sender appends a state for it.
        RsvpT_Sender_Descr *d = (RsvpT_Sender_Descr *)prim_prg_list_access(rerr.descr_list, 0);
        RsvpT_Sender *s = rsvp_mem_sender_alloc();
        *s = kS2;
        // From here the descriptor owns the sender and frees it with the descriptor list. Having a
        // sender also turns the same message into a Fixed Filter error.
        prim_prg_list_insert(d->sender_list, s, PRGC_LISTPOS_TAIL);
        made = rsvp_bstate_match_rerr_msg_update(blockades, &rerr, 7.0);
        ASSERT_EQ(prim_prg_list_size(made), 1);
        // Two Wild Card states plus the new one, which stands at the tail and is the same object
        // as the one returned.
        EXPECT_EQ(prim_prg_list_size(blockades), 3);
        EXPECT_EQ(prim_prg_list_access(blockades, 2), prim_prg_list_access(made, 0));
        EXPECT_EQ(((RsvpT_Blockade_State *)prim_prg_list_access(made, 0))->sender->src_addr, kS2.src_addr);
        prim_prg_list_destroy(made);
        rsvp_sender_descr_list_dealloc(rerr.descr_list);
        release(blockades, rsvp_bstate_mem_dealloc);
        release(tcs, rsvp_tstate_mem_dealloc);
    };
    kt::Scenario sc;
    sc.module("r");
    // Has to reach past 2 s, or the second invocation with most of the checks would not run.
    sc.duration = 10.0;
    auto r = kt::run(sc);
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
}

// The capture starts and ends inside the simulation, so output written before or after the body
// does not get into the text to be compared.
std::string captured(const std::function<void()> &print) {
    std::string out;
    in_sim([&] {
        testing::internal::CaptureStdout();
        print();
        std::fflush(stdout);
        out = testing::internal::GetCapturedStdout();
    });
    return out;
}

// The three tables byte for byte, and their empty texts.
TEST_F(RsvpStateSupport, PrintedTables) {
    EXPECT_EQ(captured([] {
                  PrgT_List *empty = prim_prg_list_create();
                  // With nothing to print, the interface list is not needed and may be null.
                  rsvp_pstate_list_print(empty, nullptr);
                  rsvp_rstate_list_print(empty, nullptr);
                  rsvp_bstate_list_print(empty);
                  prim_prg_list_destroy(empty);
              }),
              "No Path States.\nNo Resv States.\nNo Blockade States.\n");
    const RsvpT_Session unicast{mt::addr(10, 0, 2, 2), 5000, 17};
    EXPECT_EQ(captured([&] {
                  // The Path table prints the address of the incoming interface, found by index in
                  // this list: index 0 becomes 10.0.1.1. The local state has index -50 and prints
                  // "Local", without a previous hop "Invalid", and the expiry time 1e100 as
                  // "infinity".
                  Interfaces intf;
                  PrgT_List *paths = prim_prg_list_create();
                  RsvpT_Path_State *local = path_state(paths, unicast, kS1, RsvpC_No_Address, -50, {1});
                  local->expiry_time = 1e100;
                  *local->tspec = {50000, 10000};
                  RsvpT_Path_State *fwd = path_state(paths, unicast, kS2, mt::addr(10, 0, 1, 2), 0, {1});
                  fwd->expiry_time = 35.5;
                  *fwd->tspec = {100, 200};
                  rsvp_pstate_list_print(paths, intf.list);
                  release(paths, rsvp_pstate_mem_dealloc);
              }),
              "RSVP Path States Configured at the Node:\n"
              "----------------------------------------\n"
              "Destination (Port)\tSource (Port)\t\tProtocol\tPrev Hop\tInterface\tBandwidth\tBuffer Size\tExp.Time\n"
              "10.0.2.2  (5000)\t10.0.1.2 (4000)  \tUDP\t\tInvalid\t\tLocal\t\t50000.000000\t10000.000000\tinfinity\n"
              "10.0.2.2  (5000)\t10.0.1.3 (4000)  \tUDP\t\t10.0.1.2\t10.0.1.1\t100.000000\t200.000000\t35.500000\n");
    EXPECT_EQ(captured([&] {
                  PrgT_List *resvs = prim_prg_list_create();
                  // The Resv table takes the interface address from the state itself, so it works
                  // without an interface list. A Fixed Filter state is followed by its senders.
                  // The Wild Card one has no sender lines, and its addresses, never set here,
                  // print as "Invalid".
                  RsvpT_Resv_State *r = resv_state(resvs, unicast, 1, 2, {kS1, kS2}, {50000, 10000});
                  r->intf_addr = mt::addr(10, 0, 2, 1);
                  r->next_hop = mt::addr(10, 0, 2, 2);
                  r->expiry_time = 40.0;
                  RsvpT_Resv_State *l = resv_state(resvs, unicast, -1, 1, {}, {1, 2});
                  l->expiry_time = 1e100;
                  rsvp_rstate_list_print(resvs, nullptr);
                  release(resvs, rsvp_rstate_mem_dealloc);
              }),
              "RSVP Resv States Configured at the Node:\n"
              "----------------------------------------\n"
              "Session Dest. (Port)\tProtocol\tInterface\tNext Hop\tStyle\t\tBandwidth\tBuffer Size\tExp.Time\n"
              "10.0.2.2 (5000)  \tUDP\t\t10.0.2.1\t10.0.2.2\tFixed Filter\t50000.000000\t10000.000000\t40.000000\n"
              "\tSender List:\tIP Address (Port)\n"
              "\t\t\t10.0.1.2 (4000)\n"
              "\t\t\t10.0.1.3 (4000)\n"
              "10.0.2.2 (5000)  \tUDP\t\tInvalid\tInvalid\tWild Card\t1.000000\t2.000000\tinfinity\n");
    EXPECT_EQ(captured([&] {
                  PrgT_List *blockades = prim_prg_list_create();
                  const RsvpT_Tspec tspec{10, 20};
                  // Created at time 0, so the period of 3 s is also the printed expiry time. The
                  // second state has no sender and prints "None (WC style)" in that column.
                  prim_prg_list_insert(blockades, rsvp_bstate_create(&unicast, &kS1, &tspec, mt::addr(10, 0, 2, 2), 3.0),
                                       PRGC_LISTPOS_TAIL);
                  prim_prg_list_insert(blockades,
                                       rsvp_bstate_create(&unicast, nullptr, &tspec, mt::addr(10, 0, 2, 2), 4.0),
                                       PRGC_LISTPOS_TAIL);
                  rsvp_bstate_list_print(blockades);
                  release(blockades, rsvp_bstate_mem_dealloc);
              }),
              "RSVP Blockade States Configured at the Node:\n"
              "--------------------------------------------\n"
              "Session Dest (Port)\tProtocol\tNext Hop\tBandwidth\tBuffer Size\tSender (Port)\t\tExp. Time\n"
              "10.0.2.2  (5000)\tUDP\t\t10.0.2.2\t10.000000\t20.000000\t10.0.1.2  (4000)\t3.000000\n"
              "10.0.2.2  (5000)\tUDP\t\t10.0.2.2\t10.000000\t20.000000\tNone (WC style)\t\t4.000000\n"
              "\n");
}

// An exhausted pool ends the run with the state kind's line.
// A multicast route's outgoing interfaces are appended, in its order, as
// records without addresses; no route entry changes nothing.
TEST_F(RsvpStateSupport, MulticastOutgoingInterfaces) {
    struct Case {
        std::string name;
        // Without an entry the function gets null, which is a different case from an entry whose
        // interface table is empty, though both leave the list as it was.
        bool has_entry;
        std::vector<int> route_outs, before, after;
    };
    const std::vector<Case> cases = {
        {"three interfaces in the route's order", true, {3, 0, 5}, {}, {3, 0, 5}},
        {"appended after an existing record", true, {5}, {1}, {1, 5}},
        {"a route with no outgoing interface", true, {}, {1}, {1}},
        {"no route entry", false, {}, {1}, {1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        in_sim([&] {
            PrgT_List *paths = prim_prg_list_create();
            // The Path state starts with the records in before, so {1} followed by a route with
            // {5} must give {1, 5}: old records keep their place.
            RsvpT_Path_State *p = path_state(paths, kSession, kS1, mt::addr(10, 0, 1, 9), 0, c.before);
            IpT_Pim_Sm_Rte_Entry *entry = nullptr;
            if (c.has_entry) {
                entry = ip_pim_sm_rte_entry_alloc();
                for (int i : c.route_outs) {
                    IpT_Pim_Sm_Out_Intf_Table_Entry *o = ip_pim_sm_out_intf_table_entry_alloc();
                    o->intf_index = i;
                    prim_prg_list_insert(entry->out_intf_table, o, PRGC_LISTPOS_TAIL);
                }
            }
            rsvp_pstate_mcast_out_intf_list_set(p, entry);
            std::vector<int> indexes;
            for (void *e : elements(p->out_intf_list)) {
                const auto *o = static_cast<const RsvpT_Path_Out_Intf *>(e);
                indexes.push_back(o->intf_index);
                EXPECT_EQ(o->intf_addr, RsvpC_No_Address);
                EXPECT_EQ(o->hop_addr, RsvpC_No_Address);
            }
            EXPECT_EQ(indexes, c.after);
            if (entry != nullptr) {
                // The route table keeps its entries, so the records in the Path state are new
                // ones, and the entry and the state can each be freed in full.
                EXPECT_EQ(prim_prg_list_size(entry->out_intf_table), (int)c.route_outs.size());
                ip_pim_sm_rte_entry_dealloc(entry);
            }
            release(paths, rsvp_pstate_mem_dealloc);
        });
    }
}

TEST_F(RsvpStateSupport, ExhaustedPoolsEndTheRun) {
    // The allocators return different types; wrapping each in a lambda that drops the result lets
    // one table hold them all. The line tells which kind of state ran out, so each allocator must
    // report its own.
    struct Case {
        std::function<void()> alloc;
        const char *line;
    };
    const std::vector<Case> cases = {
        {[] { rsvp_pstate_mem_alloc(); }, "Unable to allocate memory for RSVP Path State"},
        {[] { rsvp_pstate_out_intf_alloc(); }, "Unable to allocate memory for Outgoing Interface of RSVP Path State"},
        {[] { rsvp_rstate_mem_alloc(); }, "Unable to allocate memory for RSVP Resv State"},
        {[] { rsvp_tcstate_mem_alloc(); }, "Unable to allocate memory for RSVP Traffic Control State"},
        {[] { rsvp_bstate_mem_alloc(); }, "Unable to allocate memory for RSVP Blockade State"},
    };
    for (const Case &c : cases) rt::expect_exhausted_pool_end(c.alloc, c.line);
}

}  // namespace
