// Streams, subqueues and point-to-point links.
#include <algorithm>
#include <cstring>

#include "kernel_test_support.h"

using namespace kt;

namespace {

// Sends numbered packets between modules and checks when, in what order and with what ICI they
// arrive. Tests inside a node build a Scenario with streams, while the link tests pass the JSON
// text of two_nodes to run_text(). In both, hooks registered in tm_hooks() create packets with
// ball(), receivers read the numbers back with hits_of(), and the notes are compared with an exact
// journal. Receivers skip invocation 0, which is the begin-simulation call and brings no packet.
// Runs that share one test body call tm_reset() between them when the journal must start empty.
class Streams : public KernelTest {};

// Marks a packet with a number so that a journal can tell which one arrived. The caller holds the
// packet until it sends it, inserts it into a subqueue or destroys it.
Packet *ball(int hits) {
    Packet *pk = prim_pk_create_fmt("tm_ball");
    prim_pk_nfd_set(pk, "hits", hits);
    return pk;
}

int hits_of(Packet *pk) {
    // The tests number packets from 0 upwards, so -1 in a journal would show that no number was
    // read.
    int h = -1;
    prim_pk_nfd_access(pk, "hits", &h);
    return h;
}

// Describes the stream interrupt being handled. Call it before taking packets from the stream and
// before destroying the ICI, because it reads both the waiting count and the ICI's value.
std::string arrival() {
    Ici *ici = prim_intrpt_ici();
    int v = -100;
    if (ici) prim_ici_attr_get(ici, "value", &v);
    char buf[128];
    std::snprintf(buf, sizeof buf, "strm %d at %.4f ici=%d waiting=%d", prim_intrpt_strm(), prim_sim_time(), v,
                  prim_strm_pk_count(prim_intrpt_strm()));
    return buf;
}

TEST_F(Streams, PlainDelayedForcedAndQuietSends) {
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            prim_intrpt_schedule_self(1.0, 0);
            return;
        }
        Ici *ici = prim_ici_create("tm_req");
        prim_ici_attr_set(ici, "value", 4);
        prim_ici_install(ici);
        // Due at 1.25, so although it is sent first it arrives last, after the packets sent later
        // at 1.0.
        prim_pk_send_delayed(ball(1), 0, 0.25);
        prim_pk_send(ball(2), 0);
        // Comes first in the journal: a plain send at the current time queues an interrupt for b
        // and lets a go on.
        note("a sent plain");
        prim_pk_send_forced(ball(3), 1);  // b runs now and answers in the ICI
        int reply = 0;
        prim_ici_attr_get(ici, "reply", &reply);
        note("a forced reply " + std::to_string(reply));
        // Quiet sends put packets on the stream without interrupting b, so #4 and #5 wait until
        // something else makes b look.
        prim_pk_send_quiet(ball(4), 2);
        prim_pk_send_quiet(ball(5), 2);
        // Has to precede the next send. That send's interrupt then carries no ICI, which b reports
        // as ici=-100.
        prim_ici_install(nullptr);
        prim_pk_send(ball(6), 2);  // one interrupt for three waiting packets
    };
    tm_hooks()["b"] = [](TmHookCtx &c) {
        if (c.invocation == 0) return;
        std::string line = "b " + arrival();
        // Stream 1 carries the forced packet, and b answers while a is still inside
        // prim_pk_send_forced. The value 77 is therefore there when a reads the ICI.
        if (prim_intrpt_strm() == 1) prim_ici_attr_set(prim_intrpt_ici(), "reply", 77);
        // Three sends share this ICI, so it may go after the last of them has been read. The exact
        // comparison works because 1.0, 0.25 and their sum are represented exactly in binary.
        if (prim_sim_time() == 1.25) prim_ici_destroy(prim_intrpt_ici());  // the last packet that carries it
        // Takes every waiting packet, not just one. On stream 2 a single interrupt stands for #4,
        // #5 and #6.
        while (Packet *pk = prim_pk_get(prim_intrpt_strm())) {
            line += " #" + std::to_string(hits_of(pk));
            prim_pk_destroy(pk);
        }
        note(line);
    };
    auto r =
        run(Scenario().module("a").module("b").stream("a", 0, "b", 0).stream("a", 1, "b", 1).stream("a", 2, "b", 2));
    ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
    EXPECT_EQ(joined(tm_journal()),
              "a sent plain\n"
              "b strm 1 at 1.0000 ici=4 waiting=1 #3\n"
              "a forced reply 77\n"
              "b strm 0 at 1.0000 ici=4 waiting=1 #2\n"
              "b strm 2 at 1.0000 ici=-100 waiting=3 #4 #5 #6\n"
              "b strm 0 at 1.2500 ici=4 waiting=1 #1\n");
}

TEST_F(Streams, UnconnectedStreamsAndFlushDropPackets) {
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation) return;
        prim_pk_send(ball(1), 7);  // no stream 7
        // Quiet sends raise no interrupt, so the remote interrupt below is needed to wake b while
        // both packets are still waiting.
        prim_pk_send_quiet(ball(2), 0);
        prim_pk_send_quiet(ball(3), 0);
        prim_intrpt_schedule_remote(1.0, 0, mod("b"));
    };
    tm_hooks()["b"] = [](TmHookCtx &c) {
        if (c.invocation == 0) return;
        note("waiting " + std::to_string(prim_strm_pk_count(0)));
        prim_strm_flush(0);
        note("after flush " + std::to_string(prim_strm_pk_count(0)));
    };
    auto r = run(Scenario().module("a").module("b").stream("a", 0, "b", 0));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(joined(tm_journal()), "waiting 2\nafter flush 0\n");
    // Counts packet 1, sent on a stream that does not exist. The two packets removed by the flush
    // are not in this number.
    EXPECT_EQ(r.dropped_packets, 1);
}

TEST_F(Streams, SubqueuesKeepPositions) {
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation) return;
        EXPECT_TRUE(prim_q_empty());
        EXPECT_EQ(prim_subq_pk_insert(0, ball(1), PRGC_LISTPOS_TAIL), 0);
        EXPECT_EQ(prim_subq_pk_insert(0, ball(2), PRGC_LISTPOS_TAIL), 0);
        // Inserted last but at the head, so the queue holds 0, 1, 2 from head to tail.
        EXPECT_EQ(prim_subq_pk_insert(0, ball(0), PRGC_LISTPOS_HEAD), 0);
        EXPECT_FALSE(prim_q_empty());
        // Access looks at a packet without taking it out: the loop below still finds 0 and 2 in
        // their places.
        EXPECT_EQ(hits_of(prim_subq_pk_access(0, PRGC_LISTPOS_HEAD)), 0);
        EXPECT_EQ(hits_of(prim_subq_pk_access(0, PRGC_LISTPOS_TAIL)), 2);
        std::string order;
        // Removing from an empty subqueue gives null, which ends the loop. Each removed packet
        // belongs to the hook again and is destroyed here.
        while (Packet *pk = prim_subq_pk_remove(0, PRGC_LISTPOS_HEAD)) {
            order += std::to_string(hits_of(pk));
            prim_pk_destroy(pk);
        }
        note(order);
        EXPECT_EQ(prim_subq_pk_access(0, PRGC_LISTPOS_HEAD), nullptr);
        prim_subq_pk_insert(3, ball(9), PRGC_LISTPOS_TAIL);  // left for the kernel to release
    };
    auto r = run(Scenario().module("a"));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(joined(tm_journal()), "012\n");
}

// Two nodes joined by a duplex link: 1000-bit packets at 1 Mbit/s leave one
// after another (1 ms each) and arrive after the link's delay too, with no
// ICI, even when the sender had one installed for a send inside its node.
std::string two_nodes(const std::string &link_attrs) {
    // Both nodes share the model "host", so the same app and peer hooks run in each and must ask
    // for the node's name to tell them apart. The argument is pasted in as a complete JSON object.
    // LinkLossAttributeErrors searches this text for the link's kind and attributes exactly as
    // spelled here, so a change of spacing or key order makes its replace throw.
    return R"({"name":"p2p","attributes":{"duration":10.0},
  "node_models":{"host":{
    "modules":[{"name":"app","process model":"tm_hook"},{"name":"tx","kind":"pt_tx"},{"name":"rx","kind":"pt_rx"},
               {"name":"peer","process model":"tm_hook"}],
    "streams":[{"src":"app","src stream":0,"dest":"tx","dest stream":0},
               {"src":"app","src stream":1,"dest":"peer","dest stream":0},
               {"src":"rx","src stream":0,"dest":"app","dest stream":0}]}},
  "nodes":[{"name":"n1","model":"host"},{"name":"n2","model":"host"}],
  "links":[{"name":"L","kind":"duplex","attributes":)" +
           link_attrs + R"(,
    "ends":[{"node":"n1","transmitter":"tx","receiver":"rx"},{"node":"n2","transmitter":"tx","receiver":"rx"}]}]})";
}

TEST_F(Streams, PointToPointDeliveryTimes) {
    tm_hooks()["app"] = [](TmHookCtx &c) {
        char node[64];
        // The module's parent is its node, and the name read from it decides whether this copy of
        // the hook sends or stays quiet.
        prim_ima_obj_attr_text_get(prim_topo_parent(prim_id_self()), "name", node, sizeof node);
        if (c.invocation == 0) {
            if (std::string(node) != "n1") return;
            Ici *ici = prim_ici_create("tm_req");
            prim_ici_attr_set(ici, "value", 8);
            // Still installed during the three link sends, which makes "ici=no" at n2 a real
            // check: the link does not pass on what the stream to peer does.
            prim_ici_install(ici);
            prim_pk_send(ball(0), 1);  // inside the node: carries the ICI
            for (int i = 1; i <= 3; ++i) {
                Packet *pk = ball(i);
                // Fixes the size so that the times are exact. 1000 bits at 1000000 bit/s take
                // 0.001 s, so #1 arrives at 0.001 + 0.01 = 0.011, #2 starts at 0.001 and arrives
                // at 0.012, and #3 at 0.013.
                prim_pk_total_size_set(pk, 1000);
                prim_pk_send(pk, 0);
            }
            prim_ici_install(nullptr);
            return;
        }
        Packet *pk = prim_pk_get(0);
        char buf[96];
        std::snprintf(buf, sizeof buf, "%s got #%d at %.4f ici=%s", node, hits_of(pk), prim_sim_time(),
                      prim_intrpt_ici() ? "yes" : "no");
        note(buf);
        prim_pk_destroy(pk);
    };
    tm_hooks()["peer"] = [](TmHookCtx &c) {
        if (c.invocation == 0) return;
        note(std::string("peer ici=") + (prim_intrpt_ici() ? "yes" : "no"));
        // The link arrivals carry no ICI, so peer is the one receiver that can release it.
        prim_ici_destroy(prim_intrpt_ici());
        prim_pk_destroy(prim_pk_get(0));
    };
    auto r = run_text(two_nodes(R"({"data rate":1000000.0,"delay":0.01})"));
    ASSERT_EQ(r.status, 0) << r.error << joined(r.fatal_lines);
    EXPECT_EQ(joined(tm_journal()),
              "peer ici=yes\n"
              "n2 got #1 at 0.0110 ici=no\n"
              "n2 got #2 at 0.0120 ici=no\n"
              "n2 got #3 at 0.0130 ici=no\n");
}

// A transmission that begins after the link has been idle starts when the
// packet is sent, not when the previous transmission ended.
TEST_F(Streams, PointToPointTransmissionAfterAnIdleLinkStartsAtTheSend) {
    tm_hooks()["app"] = [](TmHookCtx &c) {
        char node[64];
        prim_ima_obj_attr_text_get(prim_topo_parent(prim_id_self()), "name", node, sizeof node);
        if (std::string(node) == "n2") {
            // Leaves out n2's begin-simulation call, when no packet is waiting.
            if (prim_intrpt_type() != PRIMC_INTRPT_STRM) return;
            Packet *pk = prim_pk_get(0);
            char buf[64];
            std::snprintf(buf, sizeof buf, "#%d at %.4f", hits_of(pk), prim_sim_time());
            note(buf);
            prim_pk_destroy(pk);
            return;
        }
        // The sender runs twice, at 0 and at 1.0, and sends one packet each time. The link is idle
        // from 0.001 until 1.0.
        if (c.invocation == 0) prim_intrpt_schedule_self(1.0, 0);
        Packet *pk = ball(c.invocation + 1);
        prim_pk_total_size_set(pk, 1000);
        prim_pk_send(pk, 0);
    };
    auto r = run_text(two_nodes(R"({"data rate":1000000.0,"delay":0.01})"));
    ASSERT_EQ(r.status, 0) << r.error << joined(r.fatal_lines);
    // The second packet starts at 1.0 and arrives at 1.0 + 0.001 + 0.01 = 1.011. Had it started
    // where the first one ended, it would show 0.012.
    EXPECT_EQ(joined(tm_journal()), "#1 at 0.0110\n#2 at 1.0110\n");
}

TEST_F(Streams, LinkDelayProcedureByName) {
    tm_hooks()["app"] = [](TmHookCtx &c) {
        char node[64];
        prim_ima_obj_attr_text_get(prim_topo_parent(prim_id_self()), "name", node, sizeof node);
        if (c.invocation == 0) {
            // Sends from the second end, so this run also covers the link's other direction.
            if (std::string(node) == "n2") prim_pk_send(ball(1), 0);
            return;
        }
        note(std::string(node) + " at " + std::to_string(prim_sim_time()));
        prim_pk_destroy(prim_pk_get(0));
    };
    auto r = run_text(two_nodes(R"({"data rate":0.0,"delay":0.01,"propdel model":"tm_link_delay"})"));
    ASSERT_EQ(r.status, 0) << r.error << joined(r.fatal_lines);
    // The arrival is at 0.5 and not at 0.01, so the named procedure decides the delay and the
    // "delay" attribute does not. The data rate of 0 adds no transmission time.
    EXPECT_EQ(joined(tm_journal()), "n1 at 0.500000\n");
}

// A point-to-point link loses the packets its "drop packets" attribute
// numbers (of its first end's transmitter, from 1) and "drop packets
// reverse" (of the second end's): they still take the channel's time, and
// count as the link's losses, not as packets sent nowhere.
TEST_F(Streams, LinkLosesTheNumberedPackets) {
    // One run: the link's attributes, the expected journal with its lines sorted, and how many
    // packets the link should lose.
    struct Case {
        const char *name;
        std::string link_attrs;
        std::string journal;
        int64_t lost;
    };
    // In the first case n1's #3 still arrives at 0.013, since the lost #2 used up its millisecond.
    // In the second, the list 3, 1, 3 names two different packets, so the repeated 3 counts once
    // and the loss is 2.
    const std::vector<Case> cases = {
        {"forward", R"({"data rate":1000000.0,"delay":0.01,"drop packets":"2,4"})",
         "n1 got #1 at 0.0110\nn1 got #2 at 0.0120\nn1 got #3 at 0.0130\n"
         "n2 got #1 at 0.0110\nn2 got #3 at 0.0130\nn2 got #5 at 0.0150\n",
         2},
        {"reverse, in any order and with blanks", R"({"data rate":1000000.0,"delay":0.01,"drop packets":"",
          "drop packets reverse":" 3 , 1,3"})",
         "n1 got #2 at 0.0120\n"
         "n2 got #1 at 0.0110\nn2 got #2 at 0.0120\nn2 got #3 at 0.0130\nn2 got #4 at 0.0140\nn2 got #5 at 0.0150\n",
         2},
    };
    for (const Case &c : cases) {
        // Empties the journal and hooks, so that one case's arrivals do not appear in the next.
        tm_reset();
        tm_hooks()["app"] = [](TmHookCtx &h) {
            char node[64];
            prim_ima_obj_attr_text_get(prim_topo_parent(prim_id_self()), "name", node, sizeof node);
            if (h.invocation == 0) {
                // The nodes send different amounts, 5 from n1 and 3 from n2, which makes a loss
                // applied to the wrong direction visible in the journal.
                for (int i = 1; i <= (std::string(node) == "n1" ? 5 : 3); ++i) {
                    Packet *pk = ball(i);
                    prim_pk_total_size_set(pk, 1000);
                    prim_pk_send(pk, 0);
                }
                return;
            }
            Packet *pk = prim_pk_get(0);
            char buf[128];
            std::snprintf(buf, sizeof buf, "%s got #%d at %.4f", node, hits_of(pk), prim_sim_time());
            note(buf);
            prim_pk_destroy(pk);
        };
        auto r = run_text(two_nodes(c.link_attrs));
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.error << joined(r.fatal_lines);
        std::vector<std::string> lines = tm_journal();
        // Packets reach both nodes at the same times, so the order between the nodes is not part
        // of this test. Sorting groups the lines by node and then by packet number.
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(joined(lines), c.journal) << c.name;
        EXPECT_EQ(r.link_losses, c.lost) << c.name;
        // Shows that link losses have their own counter and do not leak into the count of packets
        // sent nowhere.
        EXPECT_EQ(r.dropped_packets, 0) << c.name;
    }
}

// The loss attributes may come from a link model; a malformed text stops
// the load, naming the link.
TEST_F(Streams, LinkLossAttributeErrors) {
    const std::string model = R"("link_models":{"lossy":{"kind":"duplex","attributes":{"drop packets":"1"}}},)";
    // Starts with an empty attributes object, so whatever the link loses must come from the model
    // put in below.
    std::string text = two_nodes(R"({})");
    text.replace(text.find(R"("kind":"duplex","attributes":{})"), std::strlen(R"("kind":"duplex","attributes":{})"),
                 R"("model":"lossy")");
    // A replaced length of 0 makes this an insertion. The model text ends in a comma so that it
    // fits in front of the next key.
    text.replace(text.find(R"("node_models")"), 0, model);
    tm_hooks()["app"] = [](TmHookCtx &h) {
        // Both nodes send one packet. "drop packets" applies to the first end, so n1's packet is
        // lost and n2's arrives, giving a single "delivered".
        if (h.invocation == 0) prim_pk_send(ball(1), 0);
        if (h.invocation > 0) note("delivered");
    };
    auto r = run_text(text);
    ASSERT_EQ(r.status, 0) << r.error << joined(r.fatal_lines);
    EXPECT_EQ(joined(tm_journal()), "delivered\n") << "the model's default loses n1's packet";

    // Covers an empty item, a word, zero (numbering starts at 1), a negative number, a wrong
    // separator, a plus sign, a JSON number in place of text, and a trailing comma in the reverse
    // list.
    for (const char *bad : {R"("drop packets":"2,,4")", R"("drop packets":"x")", R"("drop packets":"0")",
                            R"("drop packets":"-1")", R"("drop packets":"2;4")", R"("drop packets":"+3")",
                            R"("drop packets":3)", R"("drop packets reverse":"1,")"}) {
        auto bad_run = run_text(two_nodes(std::string(R"({"data rate":0.0,)") + bad + "}"));
        // Status 2 reports a scenario that could not be loaded, and the message is in error. An
        // error during a run gives status 1 and fills fatal_lines.
        EXPECT_EQ(bad_run.status, 2) << bad;
        EXPECT_NE(bad_run.error.find(R"(links[0] "L")"), std::string::npos) << bad << ": " << bad_run.error;
        EXPECT_NE(bad_run.error.find("drop packets"), std::string::npos) << bad << ": " << bad_run.error;
    }
}

// A child process registered for an input stream gets its interrupts
// (plain, delayed and forced sends) with invoker mode 0; the latest
// registration wins, and once the registered process is destroyed the
// stream goes back to the root.
TEST_F(Streams, ChildRegisteredForAnInputStream) {
    // Remembers the second child from remote interrupt 1, which creates it, to remote interrupt 2,
    // which destroys it.
    static Prohandle second;
    tm_hooks()["b"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {  // the first child registers, and stays alive
            // Invoked at once because the child registers in its invocation 0; creating it alone
            // would leave stream 0 with the root.
            prim_pro_invoke(prim_pro_create("tm_hook", const_cast<char *>("first")), nullptr);
            return;
        }
        if (prim_intrpt_type() == PRIMC_INTRPT_REMOTE) {
            note("root remote " + std::to_string(prim_intrpt_code()));
            if (prim_intrpt_code() == 1) {  // a second child registers for the same stream
                second = prim_pro_create("tm_hook", const_cast<char *>("second"));
                prim_pro_invoke(second, nullptr);
            } else if (prim_intrpt_code() == 2) {
                // From here stream 0 returns to the root and not to the first child, although that
                // child is still alive: #31 to #33 are all noted by the root.
                prim_pro_destroy(second);
            }
            return;
        }
        // Reached when no child is registered for the stream: for stream 1 in each round, and for
        // stream 0 in the third.
        Packet *pk = prim_pk_get(prim_intrpt_strm());
        note("root strm " + std::to_string(prim_intrpt_strm()) + " #" + std::to_string(hits_of(pk)));
        prim_pk_destroy(pk);
    };
    auto child = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            // Registers the calling process for input stream 0. The same call from the second
            // child takes the stream over from the first.
            prim_intrpt_port_register(0, 0);
            return;
        }
        int mode = -1;
        prim_pro_invoker(prim_pro_self(), &mode);
        Packet *pk = prim_pk_get(prim_intrpt_strm());
        char buf[96];
        std::snprintf(buf, sizeof buf, "%s at %.2f strm %d type %d mode %d #%d", c.key.c_str(), prim_sim_time(),
                      prim_intrpt_strm(), prim_intrpt_type(), mode, hits_of(pk));
        note(buf);
        prim_pk_destroy(pk);
    };
    tm_hooks()["first"] = child;
    tm_hooks()["second"] = child;
    tm_hooks()["a"] = [](TmHookCtx &c) {
        const double t = prim_sim_time();
        // Keeps a running for three rounds, at 1.0, 2.0 and 3.0; in the fourth invocation nothing
        // more is scheduled.
        if (c.invocation < 3) prim_intrpt_schedule_self(t + 1.0, 0);
        if (c.invocation == 0) return;
        // The tens digit is the round and the units digit the send, so #23 is the forced send of
        // round 2. It is noted before #21 because a forced send does not wait for a to return.
        prim_pk_send(ball(c.invocation * 10 + 1), 0);
        prim_pk_send_delayed(ball(c.invocation * 10 + 2), 0, 0.5);
        prim_pk_send_forced(ball(c.invocation * 10 + 3), 0);
        prim_pk_send(ball(c.invocation * 10 + 4), 1);  // not registered: the root's
        // Lands after the delayed packet at t + 0.5 and before the next round at t + 1.0, so the
        // registration changes between rounds. The code equals the round's number.
        prim_intrpt_schedule_remote(t + 0.75, c.invocation, mod("b"));
    };
    auto r = run(Scenario().module("a").module("b").stream("a", 0, "b", 0).stream("a", 1, "b", 1));
    ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
    EXPECT_EQ(joined(tm_journal()),
              "first at 1.00 strm 0 type 4 mode 0 #13\n"
              "first at 1.00 strm 0 type 4 mode 0 #11\n"
              "root strm 1 #14\n"
              "first at 1.50 strm 0 type 4 mode 0 #12\n"
              "root remote 1\n"
              "second at 2.00 strm 0 type 4 mode 0 #23\n"
              "second at 2.00 strm 0 type 4 mode 0 #21\n"
              "root strm 1 #24\n"
              "second at 2.50 strm 0 type 4 mode 0 #22\n"
              "root remote 2\n"
              "root strm 0 #33\n"
              "root strm 0 #31\n"
              "root strm 1 #34\n"
              "root strm 0 #32\n"
              "root remote 3\n");
}

// Registering with another kind, or for an input stream the module does
// not have, ends the run.
TEST_F(Streams, BadStreamRegistrationsEndTheRun) {
    struct Case {
        int kind, index;
        std::string words;
    };
    for (const Case &c :
         std::vector<Case>{{1, 0, "kind 1"}, {0, 2, "no input stream 2"}, {0, -1, "no input stream -1"}}) {
        tm_reset();
        // The hook keeps its own copy of the case, so it does not depend on the loop's reference.
        tm_hooks()["b"] = [c](TmHookCtx &h) {
            if (h.invocation == 0) prim_intrpt_port_register(c.kind, c.index);
        };
        auto r = run(Scenario().module("a").module("b").stream("a", 0, "b", 0).stream("a", 1, "b", 1));
        ASSERT_EQ(r.status, 1) << c.words;
        ASSERT_FALSE(r.fatal_lines.empty());
        // The first fatal line has to name the call that failed as well as the bad value.
        EXPECT_NE(r.fatal_lines[0].find("prim_intrpt_port_register"), std::string::npos) << r.fatal_lines[0];
        EXPECT_NE(r.fatal_lines[0].find(c.words), std::string::npos) << r.fatal_lines[0];
    }
}

}  // namespace
