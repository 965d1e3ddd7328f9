// Reception of the wireless LAN MAC wlan_mac: damaged frames and the EIFS,
// the allocation vector, duplicates, reassembly and its losses, delivery
// through the access point and at gateway nodes, the fatal texts, and two
// stations colliding at the access point.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "wlan_mac_test_support.h"

namespace {

using wt::Frame;
using wt::frames;
using wt::Node;
using wt::Step;
using WlanMacTest = wt::WlanMacTest;

constexpr double kAir = 1e-7;  // propagation over a few metres, and rounding
constexpr double kEifs = 956e-6;
constexpr double kDataDuration = 123e-6;  // SIFS, ACK and guard

Node station(const std::string &name, double x, int address, bool hold = false) {
    return wt::station(name, x, address, hold);
}

void expect_ok(const simk::RunResult &r) { ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines) << r.error; }

// The sizes of the packets a node's ARP stand-in got, in order.
std::vector<int> got(const std::string &node) {
    std::vector<int> sizes;
    const std::string prefix = "arp " + node + " got ";
    for (const auto &l : tm_journal())
        if (l.rfind(prefix, 0) == 0) {
            sizes.push_back(std::stoi(l.substr(prefix.size())));
            EXPECT_NE(l.find(" ici 0"), std::string::npos) << "packets go up without an ICI: " << l;
        }
    return sizes;
}

void send_one(WlanT_Mac_State *sv) { wlan_frame_transmit(sv); }

// What sta1 holds at a moment.
struct Nav {
    double ahead = 0.0;  // nav_duration - current time
    int wait_eifs = -1, rcv_during_tx = -1;
};

Step nav_look(double t, Nav &out) {
    return Step{t, [t, &out](WlanT_Mac_State *sv) {
                    out = {sv->nav_duration - t, sv->wlan_flags->wait_eifs, sv->wlan_flags->rcv_during_tx};
                }};
}

// Two broadcasts collide at sta1 (both end at tc): the allocation vector
// goes to tc + EIFS. A short frame ending 100 us later sets it back to its
// own arrival before applying its duration.
TEST_F(WlanMacTest, ADamagedFrameStartsAnEifsThatTheNextGoodFrameEnds) {
    Node obs = station("sta1", 0.0, 1, true), a = station("sta2", 2.0, 2, true), b = station("sta3", 2.0, 3, true),
         c = station("sta4", 1.0, 4, true);
    a.packets = b.packets = "0.1 800 -1";
    c.packets = "0.1 800 -1";
    c.data_rate = 11e6;  // 1056 bits: 96 us
    const double tc = 0.5 + 1056.0 / 2e6;
    wt::drive("sta2", {Step{0.5, send_one}});
    wt::drive("sta3", {Step{0.5, send_one}});
    wt::drive("sta4", {Step{tc + 4e-6, send_one}});
    Nav during, after;
    wt::peek("sta1", {nav_look(tc + 50e-6, during), nav_look(tc + 105e-6, after)});
    expect_ok(wt::run({obs, a, b, c}));
    EXPECT_NEAR(during.ahead, kEifs - 50e-6, kAir);
    EXPECT_EQ(during.wait_eifs, 1);
    EXPECT_NEAR(after.ahead, kDataDuration - 5e-6, kAir) << "the vector went back before the duration";
    EXPECT_EQ(after.wait_eifs, 0);
    EXPECT_EQ(got("sta1"), std::vector<int>{800}) << "only the good frame goes up";
    const auto reserved = wt::stat_values("lan.sta1.mac", "Wireless Lan.Channel Reservation (sec)");
    ASSERT_GE(reserved.size(), 2u);
    EXPECT_NEAR(reserved[0].first, tc, kAir);
    EXPECT_NEAR(reserved[0].second, kEifs, 1e-12);
}

// sta1's allocation vector ends `ahead` after sta2's broadcast arrives,
// whose duration announces 123 us: a reservation that ends earlier leaves
// the vector where it was, a later one moves it on.
TEST_F(WlanMacTest, AReceivedDurationNeverMovesTheVectorBackwards) {
    const double arrival = 0.5 + 1056.0 / 2e6;
    const struct {
        double ahead, expected;
    } cases[] = {{2e-3, 2e-3}, {kDataDuration - 50e-6, kDataDuration}, {0.0, kDataDuration}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ahead);
        wt::next_case();
        Node obs = station("sta1", 0.0, 1, true), a = station("sta2", 2.0, 2, true);
        a.packets = "0.1 800 -1";
        wt::drive("sta2", {Step{0.5, send_one}});
        Nav after;
        wt::peek("sta1", {Step{0.5 + 1e-6, [&](WlanT_Mac_State *sv) { sv->nav_duration = arrival + c.ahead; }},
                          nav_look(arrival + 1e-6, after)});
        expect_ok(wt::run({obs, a}));
        EXPECT_EQ(got("sta1"), std::vector<int>{800}) << "the frame was received";
        EXPECT_NEAR(after.ahead, c.expected - 1e-6, kAir);
    }
}

TEST_F(WlanMacTest, AFrameHeardWhileTransmittingIsDiscardedWithoutEifs) {
    Node obs = station("sta1", 0.0, 1, true), a = station("sta2", 2.0, 2, true);
    a.packets = "0.1 800 1";
    wt::drive("sta2", {Step{0.5, send_one}});
    Nav after;
    wt::peek("sta1",
             {Step{0.5, [](WlanT_Mac_State *sv) { sv->wlan_flags->rcv_during_tx = 1; }}, nav_look(0.5 + 0.001, after)});
    wt::record_frames();
    expect_ok(wt::run({obs, a, wt::recorder()}));
    EXPECT_LT(after.ahead, 0.0) << "no EIFS, and no duration applied";
    EXPECT_EQ(after.wait_eifs, 0);
    EXPECT_EQ(after.rcv_during_tx, 0);
    EXPECT_TRUE(got("sta1").empty());
    for (const Frame &f : frames()) EXPECT_NE(f.type, WlanC_Ack) << "a damaged frame is not acknowledged";
}

// sta2 sends the same (sequence, fragment) twice: both are acknowledged,
// the second with retry 1, and only the first goes up.
TEST_F(WlanMacTest, ARepeatedFrameIsAcknowledgedAsSuchButNotDeliveredAgain) {
    Node obs = station("sta1", 0.0, 1, true), a = station("sta2", 2.0, 2, true);
    a.packets = "0.1 800 1;0.1 700 1;0.1 600 1";
    wt::drive("sta2", {Step{0.5, send_one},
                       Step{0.51,
                            [](WlanT_Mac_State *sv) {
                                sv->packet_seq_number--;  // the next packet repeats it
                                wlan_frame_transmit(sv);
                            }},
                       Step{0.52, send_one}});
    wt::record_frames();
    expect_ok(wt::run({obs, a, wt::recorder()}));
    std::vector<int> retry;
    for (const Frame &f : frames())
        if (f.type == WlanC_Ack) retry.push_back(f.control.retry);
    EXPECT_EQ(retry, (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(got("sta1"), (std::vector<int>{800, 600}));
}

// A fragmented broadcast from sta2 (fragments of 2048, 2048 and 904 bits)
// reassembled at sta1 (lifetime 5 ms), then a whole broadcast.
TEST_F(WlanMacTest, BroadcastFragmentsAreReassembledUnacknowledgedAndLossesDiscarded) {
    auto lose_middle = [](WlanT_Mac_State *sv) {
        wlan_frame_transmit(sv);
        prim_sar_srcbuf_bits_flush(sv->fragmentation_buffer_ptr, 2048);
        sv->packet_frag_number++;
        sv->num_fragments--;
        wlan_frame_transmit(sv);
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
        std::vector<int> delivered;
        int data_frames;
    };
    const Case cases[] = {
        {"all fragments",
         {{0.5,
           [](WlanT_Mac_State *sv) {
               for (int k = 0; k < 3; ++k) wlan_frame_transmit(sv);
           }}},
         {5000, 800},
         4},
        {"the middle fragment lost", {{0.5, lose_middle}}, {800}, 3},
        {"the entry expired",
         {{0.5, send_one},
          {0.51,
           [](WlanT_Mac_State *sv) {
               wlan_frame_transmit(sv);
               wlan_frame_transmit(sv);
           }}},
         {800},
         4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        wt::next_case();
        Node obs = station("sta1", 0.0, 1, true), a = station("sta2", 2.0, 2, true);
        obs.lifetime = 0.005;
        a.frag = 256;
        a.packets = "0.1 5000 -1;0.1 800 -1";
        std::vector<Step> steps = c.steps;
        steps.push_back({0.6, send_one});
        wt::drive("sta2", steps);
        int entries = -1;
        wt::peek(
            "sta1",
            {Step{0.55, [&](WlanT_Mac_State *sv) { entries = prim_prg_list_size(sv->defragmentation_list_ptr); }}});
        expect_ok(wt::run({obs, a, wt::recorder()}));
        EXPECT_EQ(got("sta1"), c.delivered);
        EXPECT_EQ(entries, 0) << "nothing left half reassembled";
        EXPECT_EQ(frames().size(), (size_t)c.data_frames) << "no ACK for a broadcast";
    }
}

// In a subnet with an access point (whose node is a gateway) every packet
// goes through it: it relays to its stations and keeps what is for itself,
// for everyone or for outside; a station of a gateway node drops all.
TEST_F(WlanMacTest, TheAccessPointRelaysWithinItsSubnetAndHandsUpTheRest) {
    wt::gateway_hook();
    Node ap = station("ap", 0.0, 0), a = station("sta1", 2.0, 1), b = station("sta2", 4.0, 2),
         gw = station("sta3", 6.0, 3);
    ap.ap = 1;
    ap.gateway = true;
    gw.gateway = true;
    a.packets = "0.1 800 2;0.2 900 0;0.3 1000 -1;0.4 1100 9;0.5 1200 3";
    expect_ok(wt::run({ap, a, b, gw}));
    EXPECT_EQ(got("ap"), (std::vector<int>{900, 1000, 1100}));
    EXPECT_EQ(got("sta2"), std::vector<int>{800});
    EXPECT_TRUE(got("sta3").empty());
    EXPECT_TRUE(got("sta1").empty());
    // The relayed packets passed through the access point's queue.
    const auto load = wt::stat_values("lan.ap.mac", "Wireless Lan.Load (packets)");
    EXPECT_EQ(load.size(), 4u);
    // Everything was acknowledged at the first attempt.
    for (const char *mac : {"lan.ap.mac", "lan.sta1.mac"})
        for (const auto &[t, v] : wt::stat_values(mac, "Wireless Lan.Retransmission Attempts (packets)"))
            EXPECT_EQ(v, 0.0) << mac << " at " << t;
}

TEST_F(WlanMacTest, UnknownFramesAndStrangersEndTheRun) {
    struct Case {
        const char *what;
        std::function<void(WlanT_Mac_State *)> send;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"unknown type",
         [](WlanT_Mac_State *) {
             Packet *pk = prim_pk_create_fmt(WlanC_Control_Format);
             prim_pk_nfd_set(pk, "Type", 99);
             prim_pk_nfd_set(pk, "Accept", 1);
             prim_pk_total_size_set(pk, 112);
             prim_pk_send(pk, 0);
         },
         {"Error in Wireless LAN MAC process:", "Unexpected frame type received."}},
        {"transmitter outside the subnet",
         [](WlanT_Mac_State *sv) {
             sv->my_address = 77;
             wlan_frame_transmit(sv);
         },
         {"Error in Wireless LAN MAC process:", "Receiving packet from a station that does not exist in this BSS",
          "Possibly wrong destination address", "Please check the configuration"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        wt::next_case();
        Node obs = station("sta1", 0.0, 1, true), a = station("sta2", 2.0, 2, true);
        a.packets = "0.1 800 1";
        wt::drive("sta2", {Step{0.5, c.send}});
        const simk::RunResult r = wt::run({obs, a});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.fatal_lines, c.lines);
    }
}

// Two stations send to the access point at the same instant: their frames
// collide there, nothing is acknowledged, and the backoffs of the retries
// separate them.
TEST_F(WlanMacTest, TwoStationsCollidingAtTheAccessPointRecoverThroughBackoff) {
    Node ap = station("ap", 0.0, 0), a = station("sta1", 2.0, 1), b = station("sta2", 2.0, 2);
    ap.ap = 1;
    a.packets = "0.5 800 0";
    b.packets = "0.5 900 0";
    expect_ok(wt::run({ap, a, b}));
    std::vector<int> up = got("ap");
    std::sort(up.begin(), up.end());
    EXPECT_EQ(up, (std::vector<int>{800, 900}));
    const auto reserved = wt::stat_values("lan.ap.mac", "Wireless Lan.Channel Reservation (sec)");
    ASSERT_FALSE(reserved.empty());
    EXPECT_NEAR(reserved[0].second, kEifs, 1e-12) << "the collision damaged the frames";
    for (const char *mac : {"lan.sta1.mac", "lan.sta2.mac"}) {
        double attempts = 0.0;
        for (const auto &[t, v] : wt::stat_values(mac, "Wireless Lan.Retransmission Attempts (packets)")) attempts += v;
        EXPECT_GE(attempts, 1.0) << mac;
    }
}

// With the trace label "wlan" on: an RTS-protected packet of two
// fragments from sta1 to sta2, overheard by sta3.
TEST_F(WlanMacTest, TheWlanTraceLabelTracesReception) {
    Node a = station("sta1", 0.0, 1), b = station("sta2", 2.0, 2, true), c = station("sta3", 4.0, 3, true);
    a.frag = 256;
    a.rts = 100;
    a.packets = "0.5 3000 2";
    std::string state_name;
    wt::peek("sta1", {Step{0.5 + 50e-6, [&](WlanT_Mac_State *sv) { state_name = sv->current_state_name; }}});
    std::vector<std::string> odb;
    expect_ok(wt::run({a, b, c}, 1.0, [&odb](simk::RunOptions &o) {
        o.trace_labels = {"wlan"};
        o.odb_sink = [&odb](const std::string &line) { odb.push_back(line); };
    }));
    EXPECT_EQ(state_name, "transmit");
    const std::string id = tm_journal().at(0).substr(std::string("arp sta1 sent ").size(), std::string::npos);
    const std::string pk = id.substr(0, id.find(' '));
    const std::vector<std::string> wanted = {
        "Rts is received and Cts will be transmitted",
        "Rts is received and discarded",
        "Cts is received for Data packet " + pk,
        "Cts is received and discarded.",
        "Data packet " + pk + " is received and waiting for more fragments ",
        "Data packet " + pk + " is received and discarded",
        "Ack received for data packet " + pk,
        "Ack is received and discarded.",
        "All fragments of Data packet " + pk + " is received and sent to the higher layer",
    };
    for (const std::string &want : wanted)
        EXPECT_NE(std::find(odb.begin(), odb.end(), want), odb.end()) << want << "\n" << kt::joined(odb);
    EXPECT_EQ(got("sta2"), std::vector<int>{3000});
}

}  // namespace
