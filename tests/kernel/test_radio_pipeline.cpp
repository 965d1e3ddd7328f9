// The radio pipeline: the order and timing of the stages of one
// transmission and its receptions, interference between receptions of one
// receiver channel, delivery, and what the kernel fills in.
#include <cmath>
#include <functional>
#include <set>

#include "radio_test_support.h"

using namespace kt;

namespace {

class RadioPipeline : public KernelTest {};

// n1 sends on channel 0 at the start; the others at x = 300 m and 600 m
// hear it 1 and 2 microseconds later, for the 1 ms the frame lasts.
TEST_F(RadioPipeline, OneTransmissionRunsItsStagesInOrder) {
    static std::vector<int> copies;
    copies.clear();
    tm_hooks()["mac"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            if (node_name() != "n1") return;
            prim_pk_send(radio_frame(1), 0);
            prim_intrpt_schedule_self(1.0, 0);
            return;
        }
        if (prim_intrpt_type() == PRIMC_INTRPT_SELF) {
            prim_pk_send(radio_frame(2), 0);
            return;
        }
        EXPECT_EQ(prim_intrpt_ici(), nullptr);
        Packet *pk = prim_pk_get(prim_intrpt_strm());
        copies.push_back(prim_pk_id(pk));
        // The copy keeps its reception's slots: its receiver channel, delivered.
        const Objid rx = prim_topo_assoc(prim_id_self(), PRIMC_TOPO_ASSOC_IN, PRIMC_OBJTYPE_RA_RX, 0);
        int compound = 0;
        prim_ima_obj_attr_get(rx, "channel", &compound);
        EXPECT_EQ(prim_td_get_int(pk, kTdRxChannel), prim_topo_child(compound, PRIMC_OBJTYPE_RA_RX_CHANNEL, 0));
        EXPECT_EQ(prim_td_get_int(pk, kTdAccepted), 1);
        prim_subq_pk_insert(0, pk, PRGC_LISTPOS_TAIL);  // the kernel releases it at the end
        char buf[96];
        std::snprintf(buf, sizeof buf, "%.9g %s got f%d on %d accept=%d", prim_sim_time(), node_name().c_str(),
                      frame_field(pk, "seq"), prim_intrpt_strm(), frame_field(pk, "Accept"));
        note(buf);
    };
    RadioNet net;
    net.nodes = {"", R"("geo_x": 300.0)", R"("geo_x": 600.0)"};
    auto r = run_text(net.text());
    ASSERT_EQ(r.status, 0) << r.error << joined(r.fatal_lines);
    std::vector<std::string> first(tm_journal().begin(), tm_journal().end());
    first.resize(std::min<size_t>(first.size(), 30));
    EXPECT_EQ(joined(first),
              "0 rxgroup n1.tx/0 n1.rx/0 0\n"
              "0 rxgroup n1.tx/0 n2.rx/0 1\n"
              "0 rxgroup n1.tx/0 n3.rx/0 1\n"
              "0 txdel f1\n"
              "0 closure f1@n2.rx/0\n"
              "0 chanmatch f1@n2.rx/0\n"
              "0 tagain f1@n2.rx/0\n"
              "0 propdel f1@n2.rx/0\n"
              "0 ragain f1@n2.rx/0\n"
              "0 closure f1@n3.rx/0\n"
              "0 chanmatch f1@n3.rx/0\n"
              "0 tagain f1@n3.rx/0\n"
              "0 propdel f1@n3.rx/0\n"
              "0 ragain f1@n3.rx/0\n"
              "1e-06 power f1@n2.rx/0\n"
              "1e-06 bkgnoise f1@n2.rx/0\n"
              "1e-06 snr f1@n2.rx/0\n"
              "1e-06 ber f1@n2.rx/0\n"
              "2e-06 power f1@n3.rx/0\n"
              "2e-06 bkgnoise f1@n3.rx/0\n"
              "2e-06 snr f1@n3.rx/0\n"
              "2e-06 ber f1@n3.rx/0\n"
              "0.001001 error f1@n2.rx/0\n"
              "0.001001 ecc f1@n2.rx/0\n"
              "0.001001 n2 got f1 on 0 accept=1\n"
              "0.001002 error f1@n3.rx/0\n"
              "0.001002 ecc f1@n3.rx/0\n"
              "0.001002 n3 got f1 on 0 accept=1\n"
              "1 txdel f2\n"
              "1 closure f2@n2.rx/0\n");
    EXPECT_EQ(lines_with("rxgroup").size(), 3u) << "the receiver group is formed once";
    EXPECT_EQ(lines_with(" got f2 ").size(), 2u);
    EXPECT_EQ(std::set<int>(copies.begin(), copies.end()).size(), 4u) << "every receiver gets its own copy";
}

// A station alone: its group is empty, yet txdel runs once per frame and
// the transmitter is busy for slot 4. A frame sent while the first is on
// the air follows it. Each trigger passes on its edges of "busy", as a
// statistic interrupt with the input statistic as code and no ICI.
TEST_F(RadioPipeline, TransmitterBusyTimeQueueAndTriggers) {
    struct Case {
        const char *trigger;
        std::string stats;
    };
    const Case cases[] = {
        {"rising", "0 stat 2\n0.001 stat 2\n"},
        {"falling", "0.001 stat 2\n0.002 stat 2\n"},
        {"both", "0 stat 2\n0.001 stat 2\n0.001 stat 2\n0.002 stat 2\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.trigger);
        tm_reset();
        tm_hooks()["mac"] = [](TmHookCtx &ctx) {
            if (ctx.invocation == 0) {
                Ici *ici = prim_ici_create("tm_req");
                prim_ici_install(ici);  // goes with the sends, never with a statistic interrupt
                prim_pk_send(radio_frame(1), 0);
                prim_pk_send(radio_frame(2), 0);
                prim_ici_install(nullptr);
                prim_ici_destroy(ici);
                EXPECT_EQ(prim_intrpt_stat(), -1);
                return;
            }
            ASSERT_EQ(prim_intrpt_type(), PRIMC_INTRPT_STAT);
            EXPECT_EQ(prim_intrpt_code(), prim_intrpt_stat());
            EXPECT_EQ(prim_intrpt_ici(), nullptr);
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.9g stat %d", prim_sim_time(), prim_intrpt_stat());
            note(buf);
        };
        RadioNet net;
        net.nodes = {""};
        net.statwires =
            std::string(R"({"src":"tx","src stat":"busy","dest":"mac","dest stat":2,"trigger":")") + c.trigger + "\"}";
        auto r = run_text(net.text());
        ASSERT_EQ(r.status, 0) << r.error << joined(r.fatal_lines);
        EXPECT_EQ(joined(lines_with("txdel")), "0 txdel f1\n0.001 txdel f2\n");
        EXPECT_EQ(joined(lines_with(" stat ")), c.stats);
        EXPECT_EQ(joined(lines_with("rxgroup")), "0 rxgroup n1.tx/0 n1.rx/0 0\n");
        EXPECT_EQ(tm_journal().size(), lines_with("txdel").size() + lines_with(" stat ").size() + 1)
            << "no stage runs for an empty group but txdel";
    }
}

// A reception ended by closure (slot 8 = 0), the channel match (45 = 2) or
// the range (propagation: 45 = 2) runs no further stage and never begins.
TEST_F(RadioPipeline, IgnoredReceptionsEndAtTheirStage) {
    tm_hooks()["mac"] = [](TmHookCtx &c) {
        if (c.invocation == 0 && node_name() == "n1") prim_pk_send(radio_frame(1), 0);
        if (prim_intrpt_type() == PRIMC_INTRPT_STRM) journal_arrival();
    };
    tm_radio_hooks().stage["closure"] = [](Packet *pk) {
        if (tm_radio_label(pk).find("n2.") != std::string::npos) prim_td_set_int(pk, kTdClosure, 0);
    };
    tm_radio_hooks().stage["chanmatch"] = [](Packet *pk) {
        if (tm_radio_label(pk).find("n3.") != std::string::npos) prim_td_set_int(pk, kTdMatch, 2);
    };
    RadioNet net;
    net.nodes = {"", R"("geo_x": 300.0)", R"("geo_x": 600.0)", R"("geo_x": 1500.0)", R"("geo_x": 900.0)"};
    net.sim_attrs = R"x("Wireless LAN Range (meters)": 1000.0)x";
    auto r = run_text(net.text());
    ASSERT_EQ(r.status, 0) << r.error << joined(r.fatal_lines);
    EXPECT_EQ(joined(tm_journal()),
              "0 rxgroup n1.tx/0 n1.rx/0 0\n"
              "0 rxgroup n1.tx/0 n2.rx/0 1\n"
              "0 rxgroup n1.tx/0 n3.rx/0 1\n"
              "0 rxgroup n1.tx/0 n4.rx/0 1\n"
              "0 rxgroup n1.tx/0 n5.rx/0 1\n"
              "0 txdel f1\n"
              "0 closure f1@n2.rx/0\n"
              "0 closure f1@n3.rx/0\n"
              "0 chanmatch f1@n3.rx/0\n"
              "0 closure f1@n4.rx/0\n"
              "0 chanmatch f1@n4.rx/0\n"
              "0 tagain f1@n4.rx/0\n"
              "0 propdel f1@n4.rx/0\n"
              "0 closure f1@n5.rx/0\n"
              "0 chanmatch f1@n5.rx/0\n"
              "0 tagain f1@n5.rx/0\n"
              "0 propdel f1@n5.rx/0\n"
              "0 ragain f1@n5.rx/0\n"
              "3e-06 power f1@n5.rx/0\n"
              "3e-06 bkgnoise f1@n5.rx/0\n"
              "3e-06 snr f1@n5.rx/0\n"
              "3e-06 ber f1@n5.rx/0\n"
              "0.001003 error f1@n5.rx/0\n"
              "0.001003 ecc f1@n5.rx/0\n"
              "0.001003 n5 got f1 on 0 accept=1\n");
}

// The reception begins at start + slot 9 and ends at (start + slot 4) +
// slot 56, which the kernel writes into slot 10; the transmitter is busy
// until start + slot 4.
TEST_F(RadioPipeline, ReceptionTimesComeFromSlots4And9And56) {
    tm_hooks()["mac"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            if (node_name() == "n1") prim_intrpt_schedule_self(1.0, 0);
            return;
        }
        if (prim_intrpt_type() == PRIMC_INTRPT_SELF) prim_pk_send(radio_frame(1), 0);
        if (prim_intrpt_type() == PRIMC_INTRPT_STAT) note(std::to_string(prim_sim_time()) + " transmitter idle");
        if (prim_intrpt_type() == PRIMC_INTRPT_STRM) journal_arrival();
    };
    tm_radio_hooks().stage["txdel"] = [](Packet *pk) { prim_td_set_dbl(pk, kTdTxDelay, 0.5); };
    tm_radio_hooks().stage["propdel"] = [](Packet *pk) {
        prim_td_set_dbl(pk, kTdPropStart, 0.1);
        prim_td_set_dbl(pk, kTdPropEnd, 0.3);
    };
    tm_radio_hooks().stage["ragain"] = [](Packet *pk) { EXPECT_EQ(prim_td_get_dbl(pk, kTdRxEnd), 1.0 + 0.5 + 0.3); };
    RadioNet net;
    net.nodes = {"", R"("geo_x": 300.0)"};
    net.statwires = R"({"src":"tx","src stat":"busy","dest":"mac","dest stat":2,"trigger":"falling"})";
    auto r = run_text(net.text());
    ASSERT_EQ(r.status, 0) << r.error << joined(r.fatal_lines);
    EXPECT_EQ(joined(lines_with("power")), "1.1 power f1@n2.rx/0\n");
    EXPECT_EQ(joined(lines_with("idle")), "1.500000 transmitter idle\n");
    EXPECT_EQ(joined(lines_with("ecc")), "1.8 ecc f1@n2.rx/0\n");
    EXPECT_EQ(joined(lines_with("got")), "1.8 n2 got f1 on 0 accept=1\n");
}

// Only the receivers of the node `node` hear anything.
void only_receivers_of(const std::string &node) {
    tm_radio_hooks().rxgroup = [node](Objid, Objid rx) {
        char name[64];
        prim_ima_obj_attr_text_get(prim_topo_parent(prim_topo_parent(prim_topo_parent(rx))), "name", name, sizeof name);
        return node == name ? 1 : 0;
    };
}

// n1, n2 and n3 (all at n4's position) send f1 of 2 ms at 0, f2 of 0.4 ms
// at 0.2 ms and f3 of 1 ms at 0.4 ms to n4. f1 takes the lock; f2 and f3
// become noise. Each arrival closes f1's segment (error), adds to its
// interference and gets a new SNR; never an error stage for the arriving
// reception. When an interferer ends, f1's segment closes and its power is
// subtracted again.
TEST_F(RadioPipeline, OverlappingReceptionsInterfereAtTheirChannel) {
    tm_hooks()["mac"] = [](TmHookCtx &c) {
        const std::string node = node_name();
        if (c.invocation == 0) {
            if (node == "n1") prim_pk_send(radio_frame(1, 2000), 0);
            if (node == "n2") prim_intrpt_schedule_self(0.0002, 0);
            if (node == "n3") prim_intrpt_schedule_self(0.0004, 0);
            return;
        }
        if (prim_intrpt_type() == PRIMC_INTRPT_SELF)
            prim_pk_send(radio_frame(node == "n2" ? 2 : 3, node == "n2" ? 400 : 1000), 0);
        if (prim_intrpt_type() == PRIMC_INTRPT_STRM) journal_arrival();
    };
    only_receivers_of("n4");
    tm_radio_hooks().stage["snr"] = [](Packet *pk) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "  interference %.3g W", prim_td_get_dbl(pk, kTdInterference));
        note(buf);
    };
    tm_radio_hooks().stage["ecc"] = [](Packet *pk) {
        note("  overlaps " + std::to_string(prim_td_get_int(pk, kTdOverlaps)));
    };
    RadioNet net;
    net.nodes = {"", "", "", ""};
    auto r = run_text(net.text());
    ASSERT_EQ(r.status, 0) << r.error << joined(r.fatal_lines);
    std::string from_f2;
    bool on = false;
    for (const auto &l : tm_journal()) {
        on = on || l.find("txdel f2") != std::string::npos;
        if (on && l.find("rxgroup") == std::string::npos && l.find(" closure ") == std::string::npos &&
            l.find(" chanmatch ") == std::string::npos && l.find(" tagain ") == std::string::npos &&
            l.find(" propdel ") == std::string::npos && l.find(" ragain ") == std::string::npos)
            from_f2 += l + "\n";
    }
    EXPECT_EQ(from_f2,
              "0.0002 txdel f2\n"
              "0.0002 power f2@n4.rx/0\n"
              "0.0002 bkgnoise f2@n4.rx/0\n"
              "0.0002 error f1@n4.rx/0\n"
              "0.0002 inoise f1@n4.rx/0 f2@n4.rx/0\n"
              "0.0002 snr f1@n4.rx/0\n"
              "  interference 0.1 W\n"
              "0.0002 ber f1@n4.rx/0\n"
              "0.0004 txdel f3\n"
              "0.0004 power f3@n4.rx/0\n"
              "0.0004 bkgnoise f3@n4.rx/0\n"
              "0.0004 error f1@n4.rx/0\n"
              "0.0004 inoise f1@n4.rx/0 f3@n4.rx/0\n"
              "0.0004 snr f1@n4.rx/0\n"
              "  interference 0.2 W\n"
              "0.0004 ber f1@n4.rx/0\n"
              "0.0004 inoise f2@n4.rx/0 f3@n4.rx/0\n"
              "0.0006 error f1@n4.rx/0\n"
              "0.0006 snr f1@n4.rx/0\n"
              "  interference 0.1 W\n"
              "0.0006 ber f1@n4.rx/0\n"
              "0.0014 error f1@n4.rx/0\n"
              "0.0014 snr f1@n4.rx/0\n"
              "  interference 0 W\n"
              "0.0014 ber f1@n4.rx/0\n"
              "0.002 error f1@n4.rx/0\n"
              "0.002 ecc f1@n4.rx/0\n"
              "  overlaps 2\n"
              "0.002 n4 got f1 on 0 accept=0\n");
}

// A frame that begins at a channel exactly when another ends there finds
// the lock free and forms no pair with it: back to back from one
// transmitter, and when the second frame's start was scheduled before the
// first one's end (the end still comes first).
TEST_F(RadioPipeline, AFrameStartingAsAnotherEndsDoesNotCollide) {
    struct Case {
        const char *what;
        TmHook mac;
        std::function<void(Packet *)> propdel;
    };
    const Case cases[] = {
        {"back to back",
         [](TmHookCtx &c) {
             if (c.invocation == 0 && node_name() == "n1") {
                 prim_pk_send(radio_frame(1), 0);
                 prim_pk_send(radio_frame(2), 0);
             }
             if (prim_intrpt_type() == PRIMC_INTRPT_STRM) journal_arrival();
         },
         nullptr},
        {"start scheduled first",
         [](TmHookCtx &c) {
             if (c.invocation == 0 && node_name() != "n3") prim_pk_send(radio_frame(node_name() == "n1" ? 1 : 2), 0);
             if (prim_intrpt_type() == PRIMC_INTRPT_STRM) journal_arrival();
         },
         [](Packet *pk) {
             // f1 is heard over [0.25, 0.001 + 0.25]; f2, sent at the same time,
             // from the moment f1 ends: its start is scheduled at time 0, f1's
             // end only when f1 begins.
             const bool first = frame_field(pk, "seq") == 1;
             prim_td_set_dbl(pk, kTdPropStart, first ? 0.25 : 0.001 + 0.25);
             prim_td_set_dbl(pk, kTdPropEnd, first ? 0.25 : 0.251);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tm_reset();
        tm_hooks()["mac"] = c.mac;
        only_receivers_of("n3");
        if (c.propdel) tm_radio_hooks().stage["propdel"] = c.propdel;
        RadioNet net;
        net.nodes = {"", "", R"("geo_x": 300.0)"};
        auto r = run_text(net.text());
        ASSERT_EQ(r.status, 0) << r.error << joined(r.fatal_lines);
        std::string at_end;
        for (const auto &l : tm_journal())
            if (l.find(" power ") != std::string::npos || l.find(" ecc ") != std::string::npos ||
                l.find(" got ") != std::string::npos || l.find("inoise") != std::string::npos)
                at_end += l.substr(l.find(' ') + 1) + "\n";
        EXPECT_EQ(at_end,
                  "power f1@n3.rx/0\n"
                  "ecc f1@n3.rx/0\n"
                  "n3 got f1 on 0 accept=1\n"
                  "power f2@n3.rx/0\n"
                  "ecc f2@n3.rx/0\n"
                  "n3 got f2 on 0 accept=1\n");
        const auto ends = lines_with("ecc f1"), starts = lines_with("power f2");
        ASSERT_EQ(ends.size(), 1u);
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(ends[0].substr(0, ends[0].find(' ')), starts[0].substr(0, starts[0].find(' ')))
            << "f2 begins when f1 ends";
    }
}

// Four channels of 1, 2, 5.5 and 11 Mbit/s: a frame is heard only on the
// receiver channel of its rate and comes up on that channel's stream.
// Every reception with slot 42 = 1 is delivered, whatever "Accept" says;
// one whose error correction leaves slot 42 unset is not.
TEST_F(RadioPipeline, DeliveryFollowsSlot42OnTheChannelsStream) {
    tm_hooks()["mac"] = [](TmHookCtx &c) {
        if (c.invocation == 0 && node_name() == "n1") {
            prim_pk_send(radio_frame(1), 1);
            prim_pk_send(radio_frame(2), 3);
            prim_pk_send(radio_frame(3), 2);
        }
        if (prim_intrpt_type() == PRIMC_INTRPT_STRM) journal_arrival();
    };
    tm_radio_hooks().stage["ecc"] = [](Packet *pk) {
        if (frame_field(pk, "seq") == 2) prim_pk_nfd_set(pk, "Accept", 0);
        if (frame_field(pk, "seq") == 3) prim_td_set_int(pk, kTdAccepted, 0);
    };
    RadioNet net;
    net.nodes = {"", R"("geo_x": 300.0)"};
    net.channels.clear();
    for (const char *rate : {"1e6", "2e6", "5.5e6", "11e6"})
        net.channels.push_back(std::string(R"("min frequency": 2.401e9, "bandwidth": 22e6, "data rate": )") + rate);
    auto r = run_text(net.text());
    ASSERT_EQ(r.status, 0) << r.error << joined(r.fatal_lines);
    EXPECT_EQ(joined(lines_with("chanmatch f1")),
              "0 chanmatch f1@n2.rx/0\n0 chanmatch f1@n2.rx/1\n0 chanmatch f1@n2.rx/2\n0 chanmatch f1@n2.rx/3\n");
    EXPECT_EQ(joined(lines_with("tagain")),
              "0 tagain f1@n2.rx/1\n0.0005 tagain f2@n2.rx/3\n"
              "0.000590909091 tagain f3@n2.rx/2\n");
    std::string got;
    for (const auto &l : lines_with(" got ")) got += l.substr(l.find(' ') + 1) + "\n";
    EXPECT_EQ(got, "n2 got f1 on 1 accept=1\nn2 got f2 on 3 accept=0\n");
    EXPECT_EQ(lines_with("ecc f3").size(), 1u);
}

// The channel attributes that the stations' MACs write when they begin
// (found through their streams) are what the first frame carries; the
// channel row's parents are its compound, the transceiver and the node.
TEST_F(RadioPipeline, ChannelAttributesWrittenAtTheStartReachTheFirstFrame) {
    tm_hooks()["mac"] = [](TmHookCtx &c) {
        if (c.invocation != 0) {
            if (prim_intrpt_type() == PRIMC_INTRPT_STRM) journal_arrival();
            return;
        }
        const Objid self = prim_id_self();
        ASSERT_EQ(prim_topo_assoc_count(self, PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_RA_TX), 1);
        const Objid xcvrs[2] = {prim_topo_assoc(self, PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_RA_TX, 0),
                                prim_topo_assoc(self, PRIMC_TOPO_ASSOC_IN, PRIMC_OBJTYPE_RA_RX, 0)};
        const int row_types[2] = {PRIMC_OBJTYPE_RA_TX_CHANNEL, PRIMC_OBJTYPE_RA_RX_CHANNEL};
        for (int i = 0; i < 2; ++i) {
            int compound = 0;
            ASSERT_TRUE(prim_ima_obj_attr_get(xcvrs[i], "channel", &compound));
            ASSERT_EQ(prim_topo_child_count(compound, row_types[i]), 1);
            const Objid row = prim_topo_child(compound, row_types[i], 0);
            EXPECT_EQ(prim_id_to_type(prim_topo_parent(row)), PRIMC_OBJTYPE_COMPOUND);
            EXPECT_EQ(prim_topo_parent(prim_topo_parent(row)), xcvrs[i]);
            EXPECT_EQ(prim_topo_parent(prim_topo_parent(prim_topo_parent(row))), prim_topo_parent(self));
            EXPECT_TRUE(prim_ima_obj_attr_set(row, "bandwidth", 22e6));
            EXPECT_TRUE(prim_ima_obj_attr_set(row, "min frequency", 2.401e9));
        }
        if (node_name() == "n1") prim_pk_send(radio_frame(1), 0);
    };
    tm_radio_hooks().stage["chanmatch"] = [](Packet *pk) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "  slots 19 20 24 25: %.4g %.4g %.4g %.4g", prim_td_get_dbl(pk, 19),
                      prim_td_get_dbl(pk, 20), prim_td_get_dbl(pk, 24), prim_td_get_dbl(pk, 25));
        note(buf);
    };
    RadioNet net;
    net.nodes = {"", R"("geo_x": 300.0)"};
    net.channels = {R"("data rate": 1e6)"};
    auto r = run_text(net.text());
    ASSERT_EQ(r.status, 0) << r.error << joined(r.fatal_lines);
    EXPECT_EQ(joined(lines_with("slots")), "  slots 19 20 24 25: 2.401e+09 2.2e+07 2.401e+09 2.2e+07\n");
    EXPECT_EQ(lines_with("got f1").size(), 1u);
}

// n2 moves at 10 m/s along x from x = 1000, n1 at 2 m/s along y from the
// origin; a frame of 0.5 s sent at t = 1 s sees both at their positions at
// its start (slots 30 to 37, 7) and at its end (slot 55).
TEST_F(RadioPipeline, MovingNodesGiveDistancesAtTheStartAndTheEnd) {
    tm_hooks()["mac"] = [](TmHookCtx &c) {
        if (c.invocation == 0 && node_name() == "n1") prim_intrpt_schedule_self(1.0, 0);
        if (prim_intrpt_type() == PRIMC_INTRPT_SELF) prim_pk_send(radio_frame(1, 500000), 0);
    };
    static double slots[8];
    tm_radio_hooks().stage["propdel"] = [](Packet *pk) {
        const int which[8] = {30, 31, 32, 35, 36, 37, kTdDistStart, kTdDistEnd};
        for (int i = 0; i < 8; ++i) slots[i] = prim_td_get_dbl(pk, which[i]);
        EXPECT_DOUBLE_EQ(prim_td_get_dbl(pk, kTdPropStart), slots[6] / 3e8);
        EXPECT_DOUBLE_EQ(prim_td_get_dbl(pk, kTdPropEnd), slots[7] / 3e8);
        double geo_x = 0.0;
        prim_ima_obj_attr_get(prim_topo_parent(prim_topo_parent(prim_topo_parent(prim_td_get_int(pk, 6)))), "geo_x",
                              &geo_x);
        EXPECT_EQ(geo_x, 1000.0) << "geo_x keeps the start position";
    };
    RadioNet net;
    net.nodes = {R"("attributes": {"velocity_y": 2.0})", R"("geo_x": 1000.0, "attributes": {"velocity_x": 10.0})"};
    auto r = run_text(net.text());
    ASSERT_EQ(r.status, 0) << r.error << joined(r.fatal_lines);
    EXPECT_EQ(slots[0], 0.0);
    EXPECT_EQ(slots[1], 2.0);
    EXPECT_EQ(slots[3], 1010.0);
    EXPECT_EQ(slots[4], 0.0);
    EXPECT_DOUBLE_EQ(slots[6], std::hypot(1010.0, 2.0));
    EXPECT_DOUBLE_EQ(slots[7], std::hypot(1015.0, 3.0));
}

// A receiver is busy while a valid reception holds one of its channels'
// locks: it rises once for two overlapping frames on two channels and falls
// when the last ends; f3, which arrives as noise on f1's channel, changes
// nothing and is never delivered.
TEST_F(RadioPipeline, ReceiverBusyCountsValidLockedReceptionsOnly) {
    tm_hooks()["mac"] = [](TmHookCtx &c) {
        const std::string node = node_name();
        if (c.invocation == 0) {
            if (node == "n1") prim_pk_send(radio_frame(1), 0);
            if (node == "n2") prim_intrpt_schedule_self(0.0002, 0);
            if (node == "n4") prim_intrpt_schedule_self(0.0004, 0);
            return;
        }
        if (prim_intrpt_type() == PRIMC_INTRPT_SELF)
            prim_pk_send(radio_frame(node == "n2" ? 2 : 3, 2000), node == "n2" ? 1 : 0);
        if (prim_intrpt_type() == PRIMC_INTRPT_STRM) journal_arrival();
        if (prim_intrpt_type() == PRIMC_INTRPT_STAT) {
            EXPECT_EQ(prim_intrpt_ici(), nullptr);
            note(std::to_string(prim_sim_time()) + " " + node + " busy edge, statistic " +
                 std::to_string(prim_intrpt_stat()));
        }
    };
    only_receivers_of("n3");
    RadioNet net;
    net.nodes = {"", "", "", ""};
    net.channels = {R"("data rate": 1e6, "min frequency": 2.4e9, "bandwidth": 1e6)",
                    R"("data rate": 2e6, "min frequency": 2.4e9, "bandwidth": 1e6)"};
    net.statwires = R"({"src":"rx","src stat":"busy","dest":"mac","dest stat":1,"trigger":"both"})";
    auto r = run_text(net.text());
    ASSERT_EQ(r.status, 0) << r.error << joined(r.fatal_lines);
    EXPECT_EQ(joined(lines_with("busy")),
              "0.000000 n3 busy edge, statistic 1\n"
              "0.001200 n3 busy edge, statistic 1\n");
    std::string got;
    for (const auto &l : lines_with(" got ")) got += l + "\n";
    EXPECT_EQ(got, "0.001 n3 got f1 on 0 accept=0\n0.0012 n3 got f2 on 1 accept=1\n")
        << "f1 is damaged by f3's interference, f2 on the other channel is not";
}

// A run that ends while frames are on the air, waiting or being received
// (at its end time, or by a fatal error in a stage) releases them all: the
// fixture finds no packet left.
TEST_F(RadioPipeline, ARunEndingMidAirReleasesItsFrames) {
    struct Case {
        const char *what;
        std::function<void(Packet *)> power, propdel;
        double duration;
        int status;
        const char *fatal;
    };
    const Case cases[] = {
        {"the end time", nullptr, nullptr, 0.0005, 0, ""},
        {"a fatal error in a reception's stage",
         [](Packet *) { prim_sim_end("power stage", "cannot go on", nullptr, nullptr); }, nullptr, 10.0, 1,
         "cannot go on"},
        {"a reception that would end before it begins", nullptr,
         [](Packet *pk) {
             prim_td_set_dbl(pk, kTdPropStart, 1.0);
             prim_td_set_dbl(pk, kTdPropEnd, 0.0);
         },
         10.0, 1, "end before it begins"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tm_reset();
        tm_hooks()["mac"] = [](TmHookCtx &ctx) {
            if (ctx.invocation == 0 && node_name() == "n1")
                for (int i = 1; i <= 3; ++i) prim_pk_send(radio_frame(i), 0);
            if (prim_intrpt_type() == PRIMC_INTRPT_STRM) journal_arrival();
        };
        if (c.power) tm_radio_hooks().stage["power"] = c.power;
        if (c.propdel) tm_radio_hooks().stage["propdel"] = c.propdel;
        RadioNet net;
        net.nodes = {"", R"("geo_x": 300.0)", R"("geo_x": 600.0)"};
        net.duration = c.duration;
        auto r = run_text(net.text());
        EXPECT_EQ(r.status, c.status) << joined(r.fatal_lines);
        EXPECT_NE(joined(r.fatal_lines).find(c.fatal), std::string::npos) << joined(r.fatal_lines);
        EXPECT_TRUE(lines_with(" got ").empty());
        for (const auto &[counter, n] : r.leaks) EXPECT_EQ(n, 0) << counter;
    }
}

}  // namespace
