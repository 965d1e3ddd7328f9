// RSVP messages: sizes, descriptor appends, deep copies and frees, and
// sending through a recorder that stands for IP's encapsulation; with them
// the state checks that send (the consistency check, confirmations).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ip_rte_v4.h"
#include "kernel_test_support.h"
#include "log_text_expectations.h"
#include "model_test_support.h"
#include "results.h"
#include "rsvp_log_support.h"
#include "rsvp_msg_support.h"
#include "rsvp_state_support.h"
#include "rsvp_test_support.h"

namespace {

class RsvpMsgSupport : public mt::FreshLibrary {};

// Protocol 17 is UDP, which is also how the log texts further down print it. The two destinations
// differ only in the address, one unicast and one multicast.
const RsvpT_Session kUnicast{mt::addr(10, 0, 9, 2), 5000, 17};
const RsvpT_Session kGroup{mt::addr(224, 0, 1, 1), 5000, 17};
// The senders share port 4000 and differ in the address, which is why texts that show only
// addresses can still tell them apart.
const RsvpT_Sender kS1{mt::addr(10, 0, 1, 2), 4000}, kS2{mt::addr(10, 0, 1, 3), 4000};

// What the stand-in encapsulation saw of one message.
struct Sent {
    // The size is in bytes and the total below in bits, so an 84-byte message shows 672 bits.
    int type, size;
    Pk_Size total_bits;
    IpT_Address dest, src;
    // The interface and the next hop come from the route record attached to the Ici, not from the
    // message body, whose own hop field is checked separately.
    int route_intf;
    IpT_Address next_hop;
    RsvpT_Msg_Fields *fields;  // a copy, freed after the run's checks
};

// Shared by the recorder, which fills it during the run, and run_sending, which hands it to the
// check and empties it. Read it only inside the check, as the bodies are freed right afterwards.
std::vector<Sent> g_sent;

// Plays the receiver of a message: it takes over the packet, the Ici and the route record, notes
// what the tests compare, and frees all three.
void record(TmHookCtx &) {
    // Only a stream interrupt brings a packet; for other interrupts, such as the module's start,
    // there is nothing to fetch.
    if (prim_intrpt_type() != PRIMC_INTRPT_STRM) return;
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    Ici *ici = prim_intrpt_ici();
    Sent s{};
    RsvpT_Msg_Header *h = nullptr;
    RsvpT_Msg_Fields *f = nullptr;
    // Access by name leaves the two fields in the packet, so the bit total read below still counts
    // the whole message. Taking them out would lower it.
    prim_pk_nfd_access(pk, RsvpC_Msg_Header_Field, &h);
    prim_pk_nfd_access(pk, RsvpC_Msg_Fields_Field, &f);
    s.type = h->msg_type;
    s.size = h->msg_size;
    s.total_bits = prim_pk_total_size_get(pk);
    // A deep copy is needed because the packet is destroyed at the end of this function while the
    // check runs later.
    s.fields = (RsvpT_Msg_Fields *)rsvp_msg_fields_copy_create(f, 0);
    // The attributes are read into plain ints and turned into addresses afterwards. The route is
    // handed over as a pointer.
    int dest = 0, src = 0;
    void *route = nullptr;
    prim_ici_attr_get(ici, "dest_addr", &dest);
    prim_ici_attr_get(ici, "src_addr", &src);
    prim_ici_attr_get(ici, "RSVP Packet Route Info", &route);
    s.dest = (IpT_Address)dest;
    s.src = (IpT_Address)src;
    s.route_intf = ((RsvpT_Route_Info *)route)->intf_index;
    s.next_hop = ((RsvpT_Route_Info *)route)->next_hop;
    g_sent.push_back(s);
    // Freed on its own because the Ici merely carries the pointer to it. Its interface and next
    // hop have been read by now.
    prim_prg_mem_free(route);
    prim_ici_destroy(ici);
    prim_pk_destroy(pk);
}

// Runs body at the start of module "r", whose stream 0 leads to the
// recorder; check(sent) runs inside the simulation after every message
// arrived, then the recorded bodies are freed.
void run_sending(const std::function<void()> &body, const std::function<void(const std::vector<Sent> &)> &check) {
    // Drops entries left by a run that ended before its check could take them.
    g_sent.clear();
    // The module is entered twice: at invocation 0 it does the sending, and at its own later
    // interrupt it does the checking. Both callbacks may refer to the caller's locals, because the
    // run ends before run_sending returns.
    tm_hooks()["r"] = [body, check](TmHookCtx &c) {
        if (c.invocation == 0) {
            body();
            // The interrupt at 1.0 leaves time for the messages to reach the recorder and lies
            // well within the duration of 5.0, so the check does take place.
            prim_intrpt_schedule_self(1.0, 0);
            return;
        }
        check(g_sent);
        // Runs even when the check stopped at an ASSERT, since that leaves only the check's own
        // lambda. The bodies are freed inside the run that allocated them.
        for (Sent &s : g_sent) rsvp_msg_fields_mem_dealloc(s.fields);
        g_sent.clear();
    };
    tm_hooks()["enc"] = record;
    kt::Scenario sc;
    sc.module("r").module("enc").stream("r", 0, "enc", 0);
    sc.duration = 5.0;
    auto r = simk::run(mt::with_model_library(sc.text()));
    // A failure here returns from this function only, and the calling test goes on. That is why
    // callers start their results at values such as -1 or 99, which their later checks reject.
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
}

// For tests that need a running simulation but do not look at messages: what is sent is recorded
// and freed without a check.
void in_sim(const std::function<void()> &body) {
    run_sending(body, [](const std::vector<Sent> &) {});
}

using rt::Interfaces;

// Gives a pool copy that can be handed to a list which frees its records. The list's owner becomes
// the owner of the sender.
RsvpT_Sender *sender_new(const RsvpT_Sender &v) {
    RsvpT_Sender *s = rsvp_mem_sender_alloc();
    *s = v;
    return s;
}

// Builds a descriptor with its own copies of the senders and the Tspec. A null Tspec gives a
// descriptor without one, and an empty vector a senderless one.
RsvpT_Sender_Descr *descr_of(std::vector<RsvpT_Sender> senders, const RsvpT_Tspec *tspec) {
    RsvpT_Sender_Descr *d = rsvp_sender_descr_create(nullptr, tspec);
    for (const RsvpT_Sender &s : senders) prim_prg_list_insert(d->sender_list, sender_new(s), PRGC_LISTPOS_TAIL);
    return d;
}

IpT_Address *address_new(IpT_Address a) {
    IpT_Address *p = rsvp_mem_address_alloc();
    *p = a;
    return p;
}

TEST_F(RsvpMsgSupport, MessageSizes) {
    in_sim([] {
        const RsvpT_Tspec t{1, 1};
        // A descriptor with a Tspec counts 32 bytes plus 12 for each sender, so two senders give
        // 32 + 24 = 56, and with the 48 bytes of a Resv the first size is 104.
        RsvpT_Msg_Fields *resv = rsvp_msg_resv_fields_create(&kUnicast, RsvpC_No_Address, 2);
        prim_prg_list_insert(resv->descr_list, descr_of({kS1, kS2}, &t), PRGC_LISTPOS_TAIL);
        EXPECT_EQ(rsvp_msg_size_get(RsvpC_Msg_Resv, resv), 104);
        resv->conf_addr = mt::addr(10, 0, 9, 2);
        // The confirmation address adds 8 bytes: 104 + 8 = 112.
        EXPECT_EQ(rsvp_msg_size_get(RsvpC_Msg_Resv, resv), 112);
        // Cleared again so that the next size shows the scope alone.
        resv->conf_addr = RsvpC_No_Address;
        for (unsigned i = 1; i <= 3; i++)
            prim_prg_list_insert(resv->scope_list, address_new(mt::addr(10, 0, 1, i)), PRGC_LISTPOS_TAIL);
        // Three scope addresses add 16 bytes: 104 + 16 = 120.
        EXPECT_EQ(rsvp_msg_size_get(RsvpC_Msg_Resv, resv), 120);
        // s = 16 and D = 56 in the others.
        EXPECT_EQ(rsvp_msg_size_get(RsvpC_Msg_Resv_Error, resv), 52 + 16 + 56);
        EXPECT_EQ(rsvp_msg_size_get(RsvpC_Msg_Resv_Tear, resv), 40 + 16 + 56);
        // The body still holds three scope addresses, but a Resv Confirm does not count them: 48 +
        // 56 = 104.
        EXPECT_EQ(rsvp_msg_size_get(RsvpC_Msg_Resv_Confirm, resv), 48 + 56);
        // A Path Error has a fixed size, whatever scope and descriptors the body holds. The
        // unknown type 9 gets the same 56.
        EXPECT_EQ(rsvp_msg_size_get(RsvpC_Msg_Path_Error, resv), 56);
        EXPECT_EQ(rsvp_msg_size_get(9, resv), 56);
        // Path and Path Tear whatever their descriptors; a descriptor
        // without Tspec counts 32.
        EXPECT_EQ(rsvp_msg_size_get(RsvpC_Msg_Path, resv), 84);
        EXPECT_EQ(rsvp_msg_size_get(RsvpC_Msg_Path_Tear, resv), 76);
        prim_prg_list_insert(resv->descr_list, rsvp_sender_descr_create(nullptr, nullptr), PRGC_LISTPOS_TAIL);
        // The sizes of the descriptors add up, 56 for the one with two senders and 32 for the
        // empty one without a Tspec.
        EXPECT_EQ(rsvp_msg_sender_descr_size_get(resv->descr_list), 56 + 32);
        rsvp_msg_fields_mem_dealloc(resv);
    });
}

std::string descrs_text(const RsvpT_Msg_Fields *f) {
    std::string out;
    for (int i = 0; i < prim_prg_list_size(f->descr_list); i++) {
        const auto *d = (const RsvpT_Sender_Descr *)prim_prg_list_access(f->descr_list, i);
        out += "[";
        if (d->tspec) out += std::to_string((int)d->tspec->bucket_rate) + "/" + std::to_string((int)d->tspec->bucket_size);
        for (int j = 0; j < prim_prg_list_size(d->sender_list); j++)
            out += " " + mt::dotted(((const RsvpT_Sender *)prim_prg_list_access(d->sender_list, j))->src_addr);
        out += "]";
    }
    return out;
}

TEST_F(RsvpMsgSupport, DescriptorAppends) {
    in_sim([] {
        // One append and the text of all descriptors expected right after it. The steps of a case
        // build on each other, so their order counts.
        struct Step {
            int style;
            RsvpT_Sender sender;
            RsvpT_Tspec tspec;
            std::string after;
        };
        const RsvpT_Sender s3{mt::addr(10, 0, 1, 4), 4000};
        struct Case {
            std::string name;
            std::vector<Step> steps;
        };
        const std::vector<Case> cases = {
            {"Wild Card: one senderless descriptor raised to the LUB",
             {{1, kS1, {10, 5}, "[10/5]"}, {1, kS2, {8, 7}, "[10/7]"}}},
            {"Shared Explicit: a new sender once in the first descriptor",
             {{3, kS1, {10, 5}, "[10/5 10.0.1.2]"},
              {3, kS2, {8, 7}, "[10/7 10.0.1.2 10.0.1.3]"},
              {3, kS2, {8, 7}, "[10/7 10.0.1.2 10.0.1.3]"}}},
            {"Fixed Filter: equal, alone raised, moved out, not found",
             {{2, kS1, {10, 5}, "[10/5 10.0.1.2]"},
              {2, kS1, {10, 5}, "[10/5 10.0.1.2]"},        // rule 1
              {2, kS1, {8, 7}, "[10/7 10.0.1.2]"},         // rule 2: each exceeded value raised
              {2, kS1, {1, 1}, "[10/7 10.0.1.2]"},         // rule 2: smaller in both changes nothing
              {2, kS2, {8, 7}, "[10/7 10.0.1.2][8/7 10.0.1.3]"}}},  // rule 4
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            // The body takes the style of the first step, so all steps of a case must have the
            // same style.
            RsvpT_Msg_Fields *f = rsvp_msg_resv_fields_create(&kUnicast, RsvpC_No_Address, c.steps[0].style);
            for (const Step &s : c.steps) {
                // Style 1 appends only a Tspec, while 2 and 3 also name a sender. Raising works on
                // each value separately: {10, 5} raised by {8, 7} keeps the rate 10 and takes the
                // size 7.
                if (s.style == 1) rsvp_msg_sender_descr_wf_style_append(f, &s.tspec);
                if (s.style == 2) rsvp_msg_sender_descr_ff_style_append(f, &s.tspec, &s.sender);
                if (s.style == 3) rsvp_msg_sender_descr_se_style_append(f, &s.tspec, &s.sender);
                // Compared after every step, so a wrong state in between is caught even if a later
                // append would hide it.
                EXPECT_EQ(descrs_text(f), s.after);
            }
            rsvp_msg_fields_mem_dealloc(f);
        }
        // Rule 3: a sender of a two-sender descriptor moves to the first
        // descriptor with an equal Tspec (here the first), or to a new one.
        RsvpT_Msg_Fields *f = rsvp_msg_resv_fields_create(&kUnicast, RsvpC_No_Address, 2);
        const RsvpT_Tspec a{8, 7}, b{10, 5}, c{1, 2};
        prim_prg_list_insert(f->descr_list, descr_of({s3}, &a), PRGC_LISTPOS_TAIL);
        prim_prg_list_insert(f->descr_list, descr_of({kS1, kS2}, &b), PRGC_LISTPOS_TAIL);
        // The sender sits in the {10, 5} descriptor together with another one, and the new Tspec
        // {8, 7} differs. It therefore leaves that descriptor, whose Tspec stays as it was for the
        // remaining sender, and joins the existing {8, 7} one.
        rsvp_msg_sender_descr_ff_style_append(f, &a, &kS2);
        EXPECT_EQ(descrs_text(f), "[8/7 10.0.1.4 10.0.1.3][10/5 10.0.1.2]");
        // Puts a second sender back beside the remaining one. Alone in its descriptor, that sender
        // would fall under rule 2, and {1, 2}, smaller in both values, would change nothing.
        prim_prg_list_insert(((RsvpT_Sender_Descr *)prim_prg_list_access(f->descr_list, 1))->sender_list,
                             sender_new(kS2), PRGC_LISTPOS_TAIL);
        // No descriptor has the Tspec {1, 2}, so the sender moves to a new one at the end of the
        // list.
        rsvp_msg_sender_descr_ff_style_append(f, &c, &kS1);
        EXPECT_EQ(descrs_text(f), "[8/7 10.0.1.4 10.0.1.3][10/5 10.0.1.3][1/2 10.0.1.2]");
        rsvp_msg_fields_mem_dealloc(f);
    });
}

// A deep copy is independent of its source; a Path body never frees the
// sender's Tspec; a Path in flight and the state built from it keep their
// own incoming-traffic Tspec once the sending state is freed.
TEST_F(RsvpMsgSupport, CopiesAndFrees) {
    in_sim([] {
        // The source uses every part a copy must follow: session, error record, scope, and
        // descriptors both with and without a Tspec.
        RsvpT_Msg_Fields *src = rsvp_msg_resv_fields_create(&kUnicast, mt::addr(10, 0, 2, 2), 3);
        // Taken from the pool because the body owns its error record and frees it with itself.
        src->error_spec = rsvp_mem_error_alloc();
        src->error_spec->error_code = 1;
        for (unsigned i = 1; i <= 3; i++)
            prim_prg_list_insert(src->scope_list, address_new(mt::addr(10, 0, 1, i)), PRGC_LISTPOS_TAIL);
        const RsvpT_Tspec t{10, 5};
        prim_prg_list_insert(src->descr_list, descr_of({kS1}, &t), PRGC_LISTPOS_TAIL);
        prim_prg_list_insert(src->descr_list, descr_of({kS2}, nullptr), PRGC_LISTPOS_TAIL);
        auto *copy = (RsvpT_Msg_Fields *)rsvp_msg_fields_copy_create(src, 0);
        EXPECT_NE(copy->session, src->session);
        EXPECT_NE(copy->error_spec, src->error_spec);
        EXPECT_EQ(copy->error_spec->error_code, 1);
        EXPECT_EQ(prim_prg_list_size(copy->scope_list), 3);
        EXPECT_EQ(descrs_text(copy), descrs_text(src));
        EXPECT_EQ(((RsvpT_Sender_Descr *)prim_prg_list_access(copy->descr_list, 1))->tspec, nullptr);
        // The source goes first and the copy is read afterwards, so any part still shared between
        // them would be gone by then.
        rsvp_msg_fields_mem_dealloc(src);
        EXPECT_EQ(descrs_text(copy), "[10/5 10.0.1.2][ 10.0.1.3]");
        EXPECT_EQ(*(IpT_Address *)prim_prg_list_access(copy->scope_list, 2), mt::addr(10, 0, 1, 3));
        // A copy of the copy shows that nothing gets lost on the way, the missing Tspec included;
        // again the source is freed before the result is read.
        auto *again = (RsvpT_Msg_Fields *)rsvp_msg_fields_copy_create(copy, 0);
        rsvp_msg_fields_mem_dealloc(copy);
        EXPECT_EQ(descrs_text(again), "[10/5 10.0.1.2][ 10.0.1.3]");
        rsvp_msg_fields_mem_dealloc(again);

        // The local sender's state with its incoming-traffic Tspec.
        RsvpT_Path_State *local = rsvp_pstate_mem_alloc();
        *local->session = kUnicast;
        *local->sender = kS1;
        local->incoming_tspec = rsvp_mem_tspec_alloc();
        *local->incoming_tspec = {60000, 12000};
        // The body gets its own incoming-traffic Tspec, with the same values at another address
        // than the state's.
        RsvpT_Msg_Fields *path = rsvp_msg_path_fields_create(local);
        ASSERT_NE(path->incoming_tspec, nullptr);
        EXPECT_NE(path->incoming_tspec, local->incoming_tspec);
        auto *path_copy = (RsvpT_Msg_Fields *)rsvp_msg_fields_copy_create(path, 0);
        // Freeing a copy of the body must leave the state's Tspec alone, which the next check
        // reads.
        rsvp_msg_fields_mem_dealloc(path_copy);
        EXPECT_EQ(local->incoming_tspec->bucket_rate, 60000);
        // The state disappears while the body is still in use, as happens when a sender's state is
        // removed with its message on the way.
        rsvp_pstate_mem_dealloc(local);
        // The body and the state built from it still hold their own.
        EXPECT_EQ(path->incoming_tspec->bucket_rate, 60000);
        PrgT_List *paths = prim_prg_list_create();
        // The new state is also put into the given list, from which it has to be taken before it
        // is freed. Here it arrives on interface 0 with the address 10.0.1.1.
        RsvpT_Path_State *built = rsvp_pstate_from_msg_create(path, 0, mt::addr(10, 0, 1, 1), paths);
        rsvp_msg_fields_mem_dealloc(path);
        ASSERT_NE(built->incoming_tspec, nullptr);
        // Read after the body was freed, so the state must hold a third Tspec of its own.
        EXPECT_EQ(built->incoming_tspec->bucket_size, 12000);
        EXPECT_EQ(built->replaced, 1);
        EXPECT_EQ(built->sender->src_addr, kS1.src_addr);
        // Only the list's entry is removed here; the state itself is freed by the next call, and
        // the list, now empty, is destroyed last.
        prim_prg_list_remove(paths, PRGC_LISTPOS_HEAD);
        rsvp_pstate_mem_dealloc(built);
        prim_prg_list_destroy(paths);
    });
}

// Builds a Path state that the caller owns. Each entry of outs is an interface index with its next
// hop, where RsvpC_No_Address stands for none. An empty outs leaves the outgoing list empty.
RsvpT_Path_State *path_state(const RsvpT_Session &session, const RsvpT_Sender &sender, int in_index,
                             IpT_Address in_addr, IpT_Address prev_hop,
                             std::vector<std::pair<int, IpT_Address>> outs, PrgT_List *intf_list) {
    RsvpT_Path_State *p = rsvp_pstate_mem_alloc();
    *p->session = session;
    *p->sender = sender;
    p->in_intf_index = in_index;
    p->in_intf_addr = in_addr;
    p->prev_hop = prev_hop;
    for (auto &o : outs) {
        IpT_Address a = RsvpC_No_Address;
        // The address is looked up only for indices 0 to 2, which keeps the list access in range.
        // Another index gets an entry without an address.
        if (o.first >= 0 && o.first < 3) a = ((IpT_Interface_Info *)prim_prg_list_access(intf_list, o.first))->addr_range->address;
        prim_prg_list_insert(p->out_intf_list, rsvp_pstate_intf_info_create(a, o.first, o.second), PRGC_LISTPOS_TAIL);
    }
    return p;
}

TEST_F(RsvpMsgSupport, PathSending) {
    struct Case {
        std::string name;
        RsvpT_Session session;
        int in_index;
        std::vector<std::pair<int, IpT_Address>> outs;
        // The target matters for a group destination, whose messages may go to a unicast address
        // instead. The skip value is the interface to leave out, and 0x80000003 leaves out none.
        IpT_Address ucast_target;
        int skip;
        // expected, per message: interface, hop, destination
        std::vector<std::vector<IpT_Address>> expect;
    };
    const IpT_Address phop = mt::addr(10, 0, 1, 2), nh = mt::addr(10, 0, 2, 2);
    const std::vector<Case> cases = {
        {"unicast, position 1", kUnicast, 0, {{1, nh}}, RsvpC_No_Address, 0, {{1, mt::addr(10, 0, 2, 1), kUnicast.dest_addr}}},
        {"RSVP off keeps the previous hop", kUnicast, 0, {{2, nh}}, RsvpC_No_Address, (int)0x80000003,
         {{2, phop, kUnicast.dest_addr}}},
        {"RSVP off, local sender", kUnicast, -50, {{2, nh}}, RsvpC_No_Address, (int)0x80000003,
         {{2, mt::addr(10, 0, 3, 1), kUnicast.dest_addr}}},
        {"the receiving interface is skipped", kGroup, 0, {{0, RsvpC_No_Address}, {1, RsvpC_No_Address}},
         mt::addr(10, 0, 9, 9), 0, {{1, mt::addr(10, 0, 2, 1), kGroup.dest_addr}}},
        {"not skipped towards a local unicast target", kGroup, 0, {{0, RsvpC_No_Address}, {1, nh}},
         mt::addr(10, 0, 1, 1), 0,
         {{0, mt::addr(10, 0, 1, 1), kGroup.dest_addr}, {1, mt::addr(10, 0, 2, 1), mt::addr(10, 0, 1, 1)}}},
        {"0x80000003 skips none", kUnicast, 0, {{0, nh}}, RsvpC_No_Address, (int)0x80000003,
         {{0, mt::addr(10, 0, 1, 1), kUnicast.dest_addr}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at a value no send returns, so a run that never reached the body fails the last
        // check.
        int count = -1;
        run_sending(
            [&] {
                // Built inside the run and used by both the state and the send, so it has to live
                // until the body ends.
                Interfaces intf;
                RsvpT_Path_State *p = path_state(c.session, kS1, c.in_index, mt::addr(10, 0, 1, 1), phop, c.outs, intf.list);
                p->ucast_target = c.ucast_target;
                count = rsvp_msg_path_send(p, RsvpC_Msg_Path, c.skip, intf.list, 30.0, 0);
                // Freed before the messages arrive, so what the check sees cannot depend on the
                // state any more.
                rsvp_pstate_mem_dealloc(p);
            },
            [&](const std::vector<Sent> &sent) {
                // An ASSERT, because the loop uses the same index for the expected rows.
                ASSERT_EQ(sent.size(), c.expect.size());
                for (size_t i = 0; i < sent.size(); i++) {
                    EXPECT_EQ(sent[i].type, 1);
                    EXPECT_EQ(sent[i].size, 84);
                    EXPECT_EQ(sent[i].total_bits, 84 * 8);
                    EXPECT_EQ(sent[i].route_intf, (int)c.expect[i][0]);
                    EXPECT_EQ(sent[i].fields->hop, c.expect[i][1]);
                    EXPECT_EQ(sent[i].dest, c.expect[i][2]);
                    EXPECT_EQ(sent[i].src, kS1.src_addr);
                    // Skipped interfaces are taken to stand at the front of outs. With two entries
                    // and one message, message 0 answers to entry 2 - 1 + 0 = 1. A case that skips
                    // a later entry would need another mapping.
                    EXPECT_EQ(sent[i].next_hop, c.outs[c.outs.size() - sent.size() + i].second);
                    EXPECT_EQ(sent[i].fields->time_value, 30.0);
                }
            });
        EXPECT_EQ(count, (int)c.expect.size());
    }
}

// A received Resv, as the answers to it see it: hop 10.0.2.2, three scope
// addresses, and the given descriptors.
struct Received {
    int style;
    IpT_Address conf_addr;
    // Each descriptor is given by its senders and an optional Tspec; nullopt builds one without a
    // Tspec, which is not the same as one with zeros.
    std::vector<std::pair<std::vector<RsvpT_Sender>, std::optional<RsvpT_Tspec>>> descrs;
};

const IpT_Address kResvHop = mt::addr(10, 0, 2, 2), kLocal = mt::addr(10, 0, 2, 1);
const RsvpT_Sender kS3{mt::addr(10, 0, 1, 4), 4000};

// Builds the body as a pool object that the caller frees. The scope is filled in every case, so an
// answer that wrongly carried it over would show.
RsvpT_Msg_Fields *received_resv(const Received &r) {
    RsvpT_Msg_Fields *f = rsvp_msg_resv_fields_create(&kUnicast, kResvHop, r.style);
    f->conf_addr = r.conf_addr;
    for (unsigned i = 1; i <= 3; i++)
        prim_prg_list_insert(f->scope_list, address_new(mt::addr(10, 0, 1, i)), PRGC_LISTPOS_TAIL);
    for (const auto &d : r.descrs)
        prim_prg_list_insert(f->descr_list, descr_of(d.first, d.second ? &*d.second : nullptr), PRGC_LISTPOS_TAIL);
    return f;
}

// Checks what every answer to a received Resv carries: back to its hop on
// interface 1 from the local address, its flow destination and style, no
// scope, and the error record {local address, code, in-place 0}.
void expect_answer(const Sent &s, int type, int style, int error_code) {
    EXPECT_EQ(s.type, type);
    EXPECT_EQ(s.src, kLocal);
    EXPECT_EQ(s.next_hop, kResvHop);
    EXPECT_EQ(s.route_intf, 1);
    EXPECT_EQ(s.fields->session->dest_addr, kUnicast.dest_addr);
    EXPECT_EQ(s.fields->session->dest_port, kUnicast.dest_port);
    EXPECT_EQ(s.fields->style, style);
    EXPECT_EQ(prim_prg_list_size(s.fields->scope_list), 0);
    // Protects the reads below. A failure returns from this helper, and the caller goes on with
    // its own checks, which do not use the error record.
    ASSERT_NE(s.fields->error_spec, nullptr);
    EXPECT_EQ(s.fields->error_spec->error_node, kLocal);
    EXPECT_EQ(s.fields->error_spec->error_code, error_code);
    EXPECT_EQ(s.fields->error_spec->in_place, 0);
}

// One Resv Error per descriptor of a received Resv, in order, each with a
// copy of that descriptor alone; the received body is left as it was.
TEST_F(RsvpMsgSupport, ResvErrorPerReceivedDescriptor) {
    struct Case {
        std::string name;
        Received resv;
        std::vector<std::string> sent;  // each message's descriptors
    };
    const RsvpT_Tspec t{10, 5}, u{8, 7};
    const std::vector<Case> cases = {
        {"no descriptor, no message", {2, RsvpC_No_Address, {}}, {}},
        {"one descriptor", {2, RsvpC_No_Address, {{{kS1}, t}}}, {"[10/5 10.0.1.2]"}},
        {"three descriptors, one without Tspec",
         {2, RsvpC_No_Address, {{{kS1, kS2}, t}, {{kS3}, std::nullopt}, {{kS2}, u}}},
         {"[10/5 10.0.1.2 10.0.1.3]", "[ 10.0.1.4]", "[8/7 10.0.1.3]"}},
        {"Shared Explicit", {3, mt::addr(10, 0, 9, 2), {{{kS1, kS2, kS3}, t}}}, {"[10/5 10.0.1.2 10.0.1.3 10.0.1.4]"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        run_sending(
            [&] {
                RsvpT_Msg_Fields *body = received_resv(c.resv);
                // Taken before the send, to show afterwards that splitting the body into messages
                // neither moved nor removed a descriptor.
                const std::string before = descrs_text(body);
                rsvp_msg_resv_error_from_msg_send(body, 3, kLocal, 1, 0);
                EXPECT_EQ(descrs_text(body), before);
                EXPECT_EQ(prim_prg_list_size(body->scope_list), 3);
                rsvp_msg_fields_mem_dealloc(body);
            },
            [&](const std::vector<Sent> &sent) {
                // With no descriptor the expected list is empty, so this also proves that nothing
                // was sent.
                ASSERT_EQ(sent.size(), c.sent.size());
                for (size_t i = 0; i < sent.size(); i++) {
                    expect_answer(sent[i], RsvpC_Msg_Resv_Error, c.resv.style, 3);
                    EXPECT_EQ(sent[i].dest, kResvHop);
                    EXPECT_EQ(sent[i].fields->hop, kLocal);
                    EXPECT_EQ(descrs_text(sent[i].fields), c.sent[i]);
                    // The scope is empty and adds nothing, so the size is 52 plus one descriptor:
                    // two senders with a Tspec give 52 + 56 = 108.
                    EXPECT_EQ(sent[i].size, 52 + rsvp_msg_sender_descr_size_get(sent[i].fields->descr_list));
                }
            });
    }
}

// A Resv asking for confirmation answered at once: one Resv Confirm to its
// confirmation address through its hop, with a deep copy of every
// descriptor (the received body is freed before the message arrives).
TEST_F(RsvpMsgSupport, ConfirmFromReceivedResv) {
    struct Case {
        std::string name;
        Received resv;
        std::string descrs;
    };
    const RsvpT_Tspec t{10, 5}, u{8, 7};
    const IpT_Address receiver = mt::addr(10, 0, 9, 2);
    const std::vector<Case> cases = {
        {"Fixed Filter, two descriptors", {2, receiver, {{{kS1, kS2}, t}, {{kS3}, u}}},
         "[10/5 10.0.1.2 10.0.1.3][8/7 10.0.1.4]"},
        {"Wild Card, a senderless descriptor", {1, receiver, {{{}, t}}}, "[10/5]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        run_sending(
            [&] {
                RsvpT_Msg_Fields *body = received_resv(c.resv);
                rsvp_msg_conf_from_resv_msg_send(body, 1, kLocal);
                // The confirmation must copy the descriptors and leave them in the received body,
                // which still owns them when it is freed below.
                EXPECT_EQ(descrs_text(body), c.descrs);
                rsvp_msg_fields_mem_dealloc(body);
            },
            [&](const std::vector<Sent> &sent) {
                ASSERT_EQ(sent.size(), 1u);
                expect_answer(sent[0], RsvpC_Msg_Resv_Confirm, c.resv.style, 0);
                // The packet is addressed to the receiver that asked, while the next hop checked
                // in expect_answer is the neighbour the Resv came from.
                EXPECT_EQ(sent[0].dest, receiver);
                EXPECT_EQ(sent[0].fields->conf_addr, receiver);
                EXPECT_EQ(sent[0].fields->hop, RsvpC_No_Address);
                EXPECT_EQ(descrs_text(sent[0].fields), c.descrs);
                // In the first case the descriptors count 56 and 44, which makes 48 + 100 = 148
                // bytes.
                EXPECT_EQ(sent[0].size, 48 + rsvp_msg_sender_descr_size_get(sent[0].fields->descr_list));
            });
    }
}

// Copies the values out in list order, so a comparison checks the order as well and does not
// depend on the records.
std::vector<IpT_Address> addresses(const PrgT_List *list) {
    std::vector<IpT_Address> out;
    for (int i = 0; i < prim_prg_list_size(const_cast<PrgT_List *>(list)); i++)
        out.push_back(*(IpT_Address *)prim_prg_list_access(const_cast<PrgT_List *>(list), i));
    return out;
}

void addresses_free(PrgT_List *list) {
    prim_prg_list_free(list);
    prim_prg_list_destroy(list);
}

// The scope of a Wild Card Resv gains the Path state's sender once when a
// Resv state covering it (on an outgoing interface, every such state
// considered) has an empty scope or one holding that sender; a local
// sender's state adds nothing.
TEST_F(RsvpMsgSupport, ScopeOfAWildCardResv) {
    // Describes one Resv state: its interface, its style, the senders it filters on and the
    // addresses in its scope.
    struct Resv {
        int intf, style;
        std::vector<RsvpT_Sender> filters;
        std::vector<IpT_Address> scope;
    };
    struct Case {
        std::string name;
        int in_index;
        std::vector<Resv> resvs;
        std::vector<IpT_Address> before, after;
    };
    const IpT_Address a1 = kS1.src_addr, a2 = kS2.src_addr, other = mt::addr(10, 0, 5, 5);
    const std::vector<Case> cases = {
        {"covering, empty scope", 0, {{1, 1, {}, {}}}, {}, {a1}},
        {"covering, the sender in its scope", 0, {{1, 1, {}, {a2, a1}}}, {other}, {other, a1}},
        {"covering, the sender not in its scope", 0, {{1, 1, {}, {a2}}}, {}, {}},
        {"the second covering state admits it", 0, {{1, 1, {}, {a2}}, {1, 1, {}, {}}}, {}, {a1}},
        {"two covering states add it once", 0, {{1, 1, {}, {}}, {1, 1, {}, {a1}}}, {}, {a1}},
        {"already in the scope", 0, {{1, 1, {}, {}}}, {a1}, {a1}},
        {"a Resv state on another interface", 0, {{2, 1, {}, {}}}, {}, {}},
        {"a Fixed Filter state of another sender", 0, {{1, 2, {kS2}, {}}}, {}, {}},
        {"a Fixed Filter state of the sender", 0, {{1, 2, {kS1}, {}}}, {}, {a1}},
        {"a local sender", RsvpC_Local_Interface, {{1, 1, {}, {}}}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        in_sim([&] {
            Interfaces intf;
            // The state goes out through interface 1 only, so a Resv state on interface 2 does not
            // cover it, whatever its style.
            RsvpT_Path_State *p =
                path_state(kGroup, kS1, c.in_index, mt::addr(10, 0, 1, 1), mt::addr(10, 0, 1, 2), {{1, RsvpC_No_Address}}, intf.list);
            PrgT_List *resvs = prim_prg_list_create(), *scope = prim_prg_list_create();
            for (const Resv &r : c.resvs) {
                RsvpT_Resv_State *rs = rsvp_rstate_mem_alloc();
                *rs->session = kGroup;
                rs->intf_index = r.intf;
                rs->style = r.style;
                for (const RsvpT_Sender &f : r.filters) prim_prg_list_insert(rs->filter_list, sender_new(f), PRGC_LISTPOS_TAIL);
                for (IpT_Address a : r.scope) prim_prg_list_insert(rs->scope_list, address_new(a), PRGC_LISTPOS_TAIL);
                prim_prg_list_insert(resvs, rs, PRGC_LISTPOS_TAIL);
            }
            for (IpT_Address a : c.before) prim_prg_list_insert(scope, address_new(a), PRGC_LISTPOS_TAIL);
            // Only the Path state's own sender may be added. With {other} in the list and {a2, a1}
            // in the Resv state's scope, the result is {other, a1}: a2 is not taken over.
            rsvp_msg_scope_obj_append(scope, p, resvs);
            EXPECT_EQ(addresses(scope), c.after);
            // The Resv states are only read; all of them must still be there for the frees below.
            EXPECT_EQ(prim_prg_list_size(resvs), (int)c.resvs.size());
            addresses_free(scope);
            while (prim_prg_list_size(resvs)) rsvp_rstate_mem_dealloc((RsvpT_Resv_State *)prim_prg_list_remove(resvs, 0));
            prim_prg_list_destroy(resvs);
            rsvp_pstate_mem_dealloc(p);
        });
    }
}

// The scope of a forwarded Resv Error keeps, in the body's order, the
// addresses of active senders of the flow destination that go out through
// the interface; the body's own list is left alone.
TEST_F(RsvpMsgSupport, ScopeOfAForwardedResvError) {
    const IpT_Address a1 = kS1.src_addr, a2 = kS2.src_addr, a3 = kS3.src_addr, a5 = mt::addr(10, 0, 1, 5),
                      a6 = mt::addr(10, 0, 1, 6), none = mt::addr(10, 0, 9, 9);
    struct Case {
        int intf;
        std::vector<IpT_Address> scope, kept;
    };
    // On interface 1, a6 and a1 stay; a2 goes out elsewhere, a3 belongs to a replaced state, a5 to
    // another destination, and the last address has no state. Interface 5 has no state at all, so
    // nothing stays.
    const std::vector<Case> cases = {
        {1, {a6, a1, a2, a3, a5, none}, {a6, a1}},
        {2, {a6, a1, a2, a3, a5, none}, {a2}},
        {0, {a1, a6}, {a6}},
        {5, {a1, a2}, {}},
        {1, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("interface " + std::to_string(c.intf) + ", " + std::to_string(c.scope.size()) + " addresses");
        in_sim([&] {
            Interfaces intf;
            const IpT_Address in = mt::addr(10, 0, 1, 1), phop = mt::addr(10, 0, 1, 9);
            PrgT_List *paths = prim_prg_list_create();
            // Adds one Path state to the list. A replaced value of 1 marks a state that does not
            // count as active.
            auto add = [&](const RsvpT_Session &session, IpT_Address sender, std::vector<std::pair<int, IpT_Address>> outs,
                           int replaced) {
                RsvpT_Path_State *p = path_state(session, {sender, 4000}, 0, in, phop, outs, intf.list);
                p->replaced = replaced;
                prim_prg_list_insert(paths, p, PRGC_LISTPOS_TAIL);
            };
            add(kGroup, a1, {{1, RsvpC_No_Address}}, 0);
            add(kGroup, a2, {{2, RsvpC_No_Address}}, 0);
            add(kGroup, a3, {{1, RsvpC_No_Address}}, 1);  // replaced
            add(kUnicast, a5, {{1, RsvpC_No_Address}}, 0);  // another destination
            // This sender goes out through two interfaces and so stays in the scope for 0 as well
            // as for 1. It is added last but comes first in the tested bodies, which shows that
            // the body's order counts and not that of the states.
            add(kGroup, a6, {{0, RsvpC_No_Address}, {1, RsvpC_No_Address}}, 0);
            RsvpT_Msg_Fields *body = rsvp_msg_resv_fields_create(&kGroup, kResvHop, 1);
            for (IpT_Address a : c.scope) prim_prg_list_insert(body->scope_list, address_new(a), PRGC_LISTPOS_TAIL);
            // The result is a new list that the caller owns, even when nothing is kept.
            PrgT_List *kept = rsvp_msg_scope_obj_update(body, c.intf, paths);
            ASSERT_NE(kept, nullptr);
            ASSERT_NE(kept, body->scope_list);
            EXPECT_EQ(addresses(kept), c.kept);
            EXPECT_EQ(addresses(body->scope_list), c.scope);
            // Compares each kept record with each one in the body. A shared record would be freed
            // twice, once with the kept list and once with the body.
            for (int i = 0; i < prim_prg_list_size(kept); i++)
                for (int j = 0; j < prim_prg_list_size(body->scope_list); j++)
                    EXPECT_NE(prim_prg_list_access(kept, i), prim_prg_list_access(body->scope_list, j));
            addresses_free(kept);
            rsvp_msg_fields_mem_dealloc(body);
            while (prim_prg_list_size(paths)) rsvp_pstate_mem_dealloc((RsvpT_Path_State *)prim_prg_list_remove(paths, 0));
            prim_prg_list_destroy(paths);
        });
    }
}

// A Resv state takes part in a received Resv Error unless the error is an
// admission failure in place and a blockade Tspec exceeds its flowspec
// {10, 5} in both values.
TEST_F(RsvpMsgSupport, ResvStateConsideredForAResvError) {
    struct Case {
        std::string name;
        // Without a value the function under test gets a null pointer in place of an error record.
        std::optional<RsvpT_Error_Spec> error;
        std::vector<RsvpT_Tspec> blockades;
        int considered;
    };
    // The three records differ from each other in the error code and the in-place flag, the last
    // two values. Only code 1 together with flag 1 lets the blockades count.
    const RsvpT_Error_Spec admission{mt::addr(10, 0, 3, 3), 1, 1}, not_in_place{mt::addr(10, 0, 3, 3), 1, 0},
        other_code{mt::addr(10, 0, 3, 3), 2, 1};
    // The comparison is strict in both values. Against {10, 5}, the blockade {11, 6} excludes the
    // state, but {11, 5} does not, because its size is only equal. One exceeding blockade is
    // enough, wherever it stands in the list.
    const std::vector<Case> cases = {
        {"no error record", std::nullopt, {{20, 20}}, 1},
        {"admission failure not in place", not_in_place, {{20, 20}}, 1},
        {"another error code in place", other_code, {{20, 20}}, 1},
        {"no blockade", admission, {}, 1},
        {"a blockade bigger in both", admission, {{11, 6}}, 0},
        {"a blockade bigger in rate only", admission, {{11, 5}}, 1},
        {"a blockade bigger in size only", admission, {{10, 6}}, 1},
        {"an equal blockade", admission, {{10, 5}}, 1},
        {"the second blockade bigger", admission, {{1, 1}, {20, 20}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        in_sim([&] {
            RsvpT_Resv_State *r = rsvp_rstate_mem_alloc();
            *r->session = kUnicast;
            *r->flowspec = {10, 5};
            PrgT_List *blockades = prim_prg_list_create();
            for (const RsvpT_Tspec &t : c.blockades) {
                RsvpT_Blockade_State *b = rsvp_bstate_mem_alloc();
                *b->session = kUnicast;
                *b->tspec = t;
                prim_prg_list_insert(blockades, b, PRGC_LISTPOS_TAIL);
            }
            EXPECT_EQ(rsvp_msg_rerr_rstate_consider(r, c.error ? &*c.error : nullptr, blockades), c.considered);
            EXPECT_EQ(prim_prg_list_size(blockades), (int)c.blockades.size());
            while (prim_prg_list_size(blockades))
                rsvp_bstate_mem_dealloc((RsvpT_Blockade_State *)prim_prg_list_remove(blockades, 0));
            prim_prg_list_destroy(blockades);
            rsvp_rstate_mem_dealloc(r);
        });
    }
}

// Resv Tear: one message per previous hop; a state still covered gives a
// refresh entry instead.
TEST_F(RsvpMsgSupport, ResvTear) {
    // The previous hop of the second Path state decides whether both senders fit into one message.
    // With covered set, a Resv state still asks for the second sender.
    struct Case {
        std::string name;
        IpT_Address hop2;
        bool covered;
        size_t messages;
        size_t refresh;
    };
    const IpT_Address h1 = mt::addr(10, 0, 1, 2), h2 = mt::addr(10, 0, 1, 3);
    const std::vector<Case> cases = {
        {"one previous hop", h1, false, 1, 0},
        {"two previous hops", h2, false, 2, 0},
        {"a covered state", h1, true, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int sent_count = -1, matched = -1;
        size_t refresh = 99;
        run_sending(
            [&] {
                // Both Path states come in on interface 0 and go out on interface 1, where the
                // teardown arrives, so both are matched in every case.
                Interfaces intf;
                PrgT_List *paths = prim_prg_list_create(), *resvs = prim_prg_list_create(), *refresh_list = prim_prg_list_create();
                prim_prg_list_insert(paths, path_state(kUnicast, kS1, 0, mt::addr(10, 0, 1, 1), h1, {{1, RsvpC_No_Address}}, intf.list), PRGC_LISTPOS_TAIL);
                prim_prg_list_insert(paths, path_state(kUnicast, kS2, 0, mt::addr(10, 0, 1, 1), c.hop2, {{1, RsvpC_No_Address}}, intf.list), PRGC_LISTPOS_TAIL);
                if (c.covered) {
                    RsvpT_Resv_State *r = rsvp_rstate_mem_alloc();
                    *r->session = kUnicast;
                    // Interface 1 and the second sender's filter make this Resv state cover the
                    // second Path state, so that sender's reservation is still wanted upstream.
                    r->intf_index = 1;
                    r->style = 2;
                    prim_prg_list_insert(r->filter_list, sender_new(kS2), PRGC_LISTPOS_TAIL);
                    prim_prg_list_insert(resvs, r, PRGC_LISTPOS_TAIL);
                }
                RsvpT_Msg_Fields *tear = rsvp_msg_resv_fields_create(&kUnicast, mt::addr(10, 0, 2, 2), 2);
                const RsvpT_Tspec t1{10, 5}, t2{8, 7};
                prim_prg_list_insert(tear->descr_list, descr_of({kS1}, &t1), PRGC_LISTPOS_TAIL);
                prim_prg_list_insert(tear->descr_list, descr_of({kS2}, &t2), PRGC_LISTPOS_TAIL);
                // Returns the number of messages sent. The matched Path states and the hops to
                // refresh come back through the last two arguments.
                sent_count = rsvp_msg_resv_tear_build(paths, resvs, tear, nullptr, 1, &matched, refresh_list);
                refresh = prim_prg_list_size(refresh_list);
                // In the covered case both states have the same previous hop, and that is the
                // address which must be refreshed.
                if (refresh > 0) EXPECT_EQ(*(IpT_Address *)prim_prg_list_access(refresh_list, 0), h1);
                prim_prg_list_destroy(refresh_list);
                rsvp_msg_fields_mem_dealloc(tear);
                while (prim_prg_list_size(paths)) rsvp_pstate_mem_dealloc((RsvpT_Path_State *)prim_prg_list_remove(paths, 0));
                while (prim_prg_list_size(resvs)) rsvp_rstate_mem_dealloc((RsvpT_Resv_State *)prim_prg_list_remove(resvs, 0));
                prim_prg_list_destroy(paths);
                prim_prg_list_destroy(resvs);
            },
            [&](const std::vector<Sent> &sent) {
                ASSERT_EQ(sent.size(), c.messages);
                for (const Sent &s : sent) {
                    EXPECT_EQ(s.type, 6);
                    EXPECT_EQ(s.src, mt::addr(10, 0, 1, 1));
                    // A teardown travels hop by hop: the packet is addressed to the previous hop
                    // itself and not to a final destination.
                    EXPECT_EQ(s.dest, s.next_hop);
                    EXPECT_EQ(s.route_intf, 0);
                    EXPECT_EQ(s.size, rsvp_msg_size_get(6, s.fields));
                }
                // Behind one previous hop both descriptors travel in a single message, each with
                // its own Tspec.
                if (c.messages == 1 && !c.covered) EXPECT_EQ(descrs_text(sent[0].fields), "[10/5 10.0.1.2][8/7 10.0.1.3]");
                // The covered sender is left out of the teardown, so only the first descriptor
                // goes upstream.
                if (c.covered) EXPECT_EQ(descrs_text(sent[0].fields), "[10/5 10.0.1.2]");
            });
        EXPECT_EQ(sent_count, (int)c.messages);
        // The covered state counts as matched too, although it adds nothing to the message.
        EXPECT_EQ(matched, 2);
        EXPECT_EQ(refresh, c.refresh);
    }
}

// The consistency check: an empty outgoing list goes out everywhere; a
// Wild Card over two states behind one previous hop gives one record; a
// Fixed Filter sender without Path state is dropped and logged; with none
// covered, a Resv Error "No Sender Information" goes to the body's hop.
TEST_F(RsvpMsgSupport, ConsistencyCheck) {
    const IpT_Address h1 = mt::addr(10, 0, 1, 2), body_hop = mt::addr(10, 0, 2, 2), local = mt::addr(10, 0, 2, 1);
    const RsvpT_Sender nobody{mt::addr(10, 0, 7, 7), 7000};
    int wc = -1, ff = -1, none = -1;
    size_t wc_hops = 0, ff_senders = 0;
    std::vector<std::string> logs;
    run_sending(
        [&] {
            // Has to come before the checks, which write to the log when they drop a sender.
            rsvp_notif_log_handles_init();
            Interfaces intf;
            PrgT_List *paths = prim_prg_list_create();
            // This state has no outgoing interface listed, and it must still count for interface
            // 1. The first sender's success in the Fixed Filter check depends on it.
            prim_prg_list_insert(paths, path_state(kUnicast, kS1, 0, mt::addr(10, 0, 1, 1), h1, {}, intf.list), PRGC_LISTPOS_TAIL);
            prim_prg_list_insert(paths, path_state(kUnicast, kS2, 0, mt::addr(10, 0, 1, 1), h1, {{1, RsvpC_No_Address}}, intf.list), PRGC_LISTPOS_TAIL);
            RsvpT_Msg_Fields *body = rsvp_msg_resv_fields_create(&kUnicast, body_hop, 1);
            PrgT_List *hops = prim_prg_list_create();
            // In Wild Card style no descriptor is needed, so null is passed. Both states match,
            // but they share one previous hop, which is collected once.
            wc = rsvp_pstates_consistency_check(paths, body, nullptr, hops, 1, local);
            wc_hops = prim_prg_list_size(hops);
            // The same body is used again with another style; only the descriptor passed beside it
            // names the senders.
            body->style = 2;
            RsvpT_Sender_Descr *d = descr_of({kS1, nobody}, nullptr);
            ff = rsvp_pstates_consistency_check(paths, body, d, hops, 1, local);
            // The check edits the descriptor it is given: of its two senders only the one with a
            // Path state is left.
            ff_senders = prim_prg_list_size(d->sender_list);
            rsvp_mem_sender_descr_dealloc(d);
            // A fresh descriptor with the unknown sender alone leads to the result 0 and the error
            // message, while the two checks before it return 1 and send nothing.
            d = descr_of({nobody}, nullptr);
            none = rsvp_pstates_consistency_check(paths, body, d, hops, 1, local);
            rsvp_mem_sender_descr_dealloc(d);
            while (prim_prg_list_size(hops)) prim_prg_mem_free(prim_prg_list_remove(hops, 0));
            prim_prg_list_destroy(hops);
            rsvp_msg_fields_mem_dealloc(body);
            while (prim_prg_list_size(paths)) rsvp_pstate_mem_dealloc((RsvpT_Path_State *)prim_prg_list_remove(paths, 0));
            prim_prg_list_destroy(paths);
            // The entries are copied out while the run is still going, so they can be compared
            // after it ends.
            for (const auto &e : simk::log_entries()) logs.push_back(e.text);
        },
        [&](const std::vector<Sent> &sent) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].type, 4);
            EXPECT_EQ(sent[0].size, 84);
            EXPECT_EQ(sent[0].dest, body_hop);
            EXPECT_EQ(sent[0].next_hop, body_hop);
            EXPECT_EQ(sent[0].src, local);
            EXPECT_EQ(sent[0].route_intf, 1);
            ASSERT_NE(sent[0].fields->error_spec, nullptr);
            EXPECT_EQ(sent[0].fields->error_spec->error_code, 4);
            EXPECT_EQ(sent[0].fields->error_spec->in_place, 0);
            EXPECT_EQ(sent[0].fields->error_spec->error_node, local);
        });
    EXPECT_EQ(wc, 1);
    EXPECT_EQ(wc_hops, 1u);
    EXPECT_EQ(ff, 1);
    EXPECT_EQ(ff_senders, 1u);
    EXPECT_EQ(none, 0);
    const auto texts = mt::log_texts_read(PMSIM_TEST_DATA_DIR "/rsvp_log_expected.txt");
    const std::string dropped = mt::log_text_filled(texts, "rsvp_log_msg_not_path_state_for_filter_found",
                                                    {"10.0.9.2", "5000", "UDP", "10.0.7.7", "7000"});
    // The same text appears twice: once from the descriptor where a known sender was left, and
    // once from the one where none was.
    EXPECT_EQ(logs, (std::vector<std::string>{dropped, dropped}));
}

// Confirmations: of two states equal to the merge the later one's address
// goes upstream; a smaller one is confirmed at once; the GLB keeps only the
// first state's request.
TEST_F(RsvpMsgSupport, MergingWithConfirmations) {
    const IpT_Address c1 = mt::addr(10, 0, 5, 1), c2 = mt::addr(10, 0, 5, 2), c3 = mt::addr(10, 0, 5, 3);
    IpT_Address upstream = 0, glb_first = 0, glb_second = 0;
    std::vector<IpT_Address> cleared;
    RsvpT_Tspec merged{}, glb{};
    run_sending(
        [&] {
            PrgT_List *tcs = prim_prg_list_create();
            // Adds a traffic control state for one sender on interface 1. The states differ only
            // in flowspec and confirmation address, so these alone decide the outcome.
            auto tc = [&](RsvpT_Tspec f, IpT_Address conf) {
                RsvpT_Tc_State *t = rsvp_tcstate_mem_alloc();
                *t->session = kUnicast;
                t->intf_index = 1;
                t->intf_addr = mt::addr(10, 0, 2, 1);
                t->next_hop = mt::addr(10, 0, 2, 2);
                *t->flowspec = f;
                t->conf_addr = conf;
                prim_prg_list_insert(t->filter_list, sender_new(kS1), PRGC_LISTPOS_TAIL);
                prim_prg_list_insert(tcs, t, PRGC_LISTPOS_TAIL);
            };
            tc({5, 5}, RsvpC_No_Address);
            // This state and the last one equal the merged {10, 7}, so they compete for the one
            // address that goes upstream, and c2 wins as the later. The state between them, {1,
            // 1}, is below the merge.
            tc({10, 7}, c1);
            tc({1, 1}, c3);
            tc({10, 7}, c2);
            // With 0 as second argument the merge takes the larger of each value; with 1, further
            // down, it takes the smaller. The caller owns the returned Tspec in both cases.
            RsvpT_Tspec *m = rsvp_tstate_tspec_merge(tcs, 0, &upstream, 2, nullptr);
            merged = *m;
            rsvp_mem_tspec_dealloc(m);
            // Collected right after the first merge, because the addresses are set again for the
            // second one.
            for (int i = 0; i < prim_prg_list_size(tcs); i++) cleared.push_back(((RsvpT_Tc_State *)prim_prg_list_access(tcs, i))->conf_addr);
            ((RsvpT_Tc_State *)prim_prg_list_access(tcs, 0))->conf_addr = c1;
            ((RsvpT_Tc_State *)prim_prg_list_access(tcs, 1))->conf_addr = c2;
            // Filled with a recognisable address to show that the second kind of merge does not
            // write to this argument.
            IpT_Address untouched = c3;
            m = rsvp_tstate_tspec_merge(tcs, 1, &untouched, 2, nullptr);
            glb = *m;
            rsvp_mem_tspec_dealloc(m);
            EXPECT_EQ(untouched, c3);
            glb_first = ((RsvpT_Tc_State *)prim_prg_list_access(tcs, 0))->conf_addr;
            glb_second = ((RsvpT_Tc_State *)prim_prg_list_access(tcs, 1))->conf_addr;
            while (prim_prg_list_size(tcs)) rsvp_tstate_mem_dealloc((RsvpT_Tc_State *)prim_prg_list_remove(tcs, 0));
            prim_prg_list_destroy(tcs);
        },
        [&](const std::vector<Sent> &sent) {
            // Only c3 gets a confirmation. The request of c1 is dropped in favour of c2 without a
            // message, and the second merge sends none either.
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].type, 7);
            // One descriptor with a Tspec and one sender: 48 + 32 + 12 = 92 bytes.
            EXPECT_EQ(sent[0].size, 48 + 32 + 12);
            EXPECT_EQ(sent[0].dest, c3);
            EXPECT_EQ(sent[0].fields->error_spec->error_code, 0);
        });
    EXPECT_EQ(upstream, c2);
    EXPECT_EQ(merged.bucket_rate, 10);
    EXPECT_EQ(merged.bucket_size, 7);
    // Each request has been forwarded, answered or dropped, so no state may keep an address that
    // would be confirmed a second time.
    EXPECT_EQ(cleared, (std::vector<IpT_Address>{RsvpC_No_Address, RsvpC_No_Address, RsvpC_No_Address, RsvpC_No_Address}));
    // The smallest rate and size both come from the third state, {1, 1}.
    EXPECT_EQ(glb.bucket_rate, 1);
    EXPECT_EQ(glb.bucket_size, 1);
    EXPECT_EQ(glb_first, c1);
    EXPECT_EQ(glb_second, RsvpC_No_Address);
}

// An exhausted body pool ends the run with its kind's line.
TEST_F(RsvpMsgSupport, ExhaustedPoolsEndTheRun) {
    // The two allocators share one signature, so plain function pointers are enough here.
    struct Case {
        RsvpT_Msg_Fields *(*alloc)(void);
        const char *line;
    };
    const std::vector<Case> cases = {
        {rsvp_msg_path_fields_mem_alloc, "Unable to allocate memory for Path Message"},
        {rsvp_msg_resv_fields_mem_alloc, "Unable to allocate memory for Resv Message"},
    };
    // Each allocator is tried by itself, and the line tells which kind of body ran out.
    for (const Case &c : cases) rt::expect_exhausted_pool_end([&c] { c.alloc(); }, c.line);
}

}  // namespace
