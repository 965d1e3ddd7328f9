// test_tcp_listen_again.cpp: a passive connection that goes back to
// listening, after a RST in SYN_RCVD or after its application refused a
// SYN, serves the next peer as a fresh listener would: any peer it
// listened for, with nothing of the earlier peer's SYN kept.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "tcp_conn_test_support.h"

namespace {

using namespace tcpct;

class TcpListenAgain : public mt::FreshLibrary {};

// The first peer (port 1025) offers a small MSS, window scaling and SACK
// and resets the half-open connection; the second (port 1026) offers
// none. The SYN-ACK to the second offers neither option and names the
// listener's own MSS, its windows are taken unscaled and the first data
// segment is of that MSS.
TEST_F(TcpListenAgain, ResetPeersOptionsAreNotKept) {
    const std::string syn = "\"flags\": \"SYN\", \"dest port\": 80, \"seq\": 7000";
    const Rows peer = {
        "\"time\": 1.0, \"src port\": 1025, \"MSS Option\": 500, \"Window Scaling Option\": 3, "
        "\"SACK-Permitted Option\": 1, " +
            syn,
        "\"answer\": 1, \"flags\": \"RST\", \"seq\": 7001",
        "\"time\": 8.0, \"src port\": 1026, " + syn,
        "\"answer\": 2, \"flags\": \"ACK\", \"seq\": 7001, \"ack received\": true, \"window\": 8760",
    };
    tcpt::Node h1 = tcpt::app_node(
        "h1", kH1, kH2, {listen_row(0.5, 80), cmd_row(0.5, "receive"), cmd_row(9.0, "send") + ", \"size\": 1500"});
    h1.modules =
        "\"tcp\": {\"TCP Parameters\": [{\"Maximum Segment Size\": 1000, \"Window Scaling\": 1, "
        "\"Receive Buffer\": 100000, \"Selective ACK (SACK)\": 1}]}";
    NetRun r = net_run({h1, tcpt::peer_node("h2", kH2, kH1, kH1, peer)});
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
    const auto all = peer_all_segments(r.o);
    ASSERT_GE(all.size(), 2u);
    const std::vector<std::string> syn_fields = {"flags", "mss", "wscale", "sackp"};
    EXPECT_NE(all[0].find(" ports 80 1025 "), std::string::npos) << all[0];
    EXPECT_EQ(seg_fields(all[0], syn_fields), "flags SYN|ACK mss 500 wscale 1 sackp 1");
    EXPECT_NE(all[1].find(" ports 80 1026 "), std::string::npos) << all[1];
    EXPECT_EQ(seg_fields(all[1], syn_fields), "flags SYN|ACK mss 1000 wscale - sackp -");
    int first_data = 0;
    for (const PeerSeg &s : peer_parsed(r.o))
        if (first_data == 0) first_data = s.payload;
    EXPECT_EQ(first_data, 1000);
    const std::string odb = kt::joined(r.odb);
    EXPECT_EQ(odb.find("The new send window is 70080."), std::string::npos) << odb;
    EXPECT_NE(odb.find("Send scale factor will be 0 and receive scale factor will be 0."), std::string::npos) << odb;
}

// The first peer's SYN carries 300 octets and a FIN before its RST; the
// second peer starts from the same sequence number and sends 300 octets
// once open. The SYN-ACK to the second advertises the whole window again,
// and its 300 octets are acknowledged as data, not taken for the first
// peer's FIN.
TEST_F(TcpListenAgain, ResetPeersSegmentsAreNotKept) {
    const std::string syn = "\"dest port\": 80, \"seq\": 7000";
    const Rows peer = {
        "\"time\": 1.0, \"src port\": 1025, \"flags\": \"SYN FIN\", \"payload\": 300, " + syn,
        "\"answer\": 1, \"flags\": \"RST\", \"seq\": 7302",
        "\"time\": 8.0, \"src port\": 1026, \"flags\": \"SYN\", " + syn,
        "\"answer\": 2, \"flags\": \"PSH ACK\", \"seq\": 7001, \"ack received\": true, \"window\": 8760, "
        "\"payload\": 300",
    };
    NetRun r =
        net_run({tcpt::app_node("h1", kH1, kH2, {listen_row(0.5, 80)}), tcpt::peer_node("h2", kH2, kH1, kH1, peer)});
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
    const auto all = peer_all_segments(r.o);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(seg_fields(all[0], {"ack", "win", "flags"}), "ack 7302 win 8460 flags SYN|ACK");
    EXPECT_EQ(seg_fields(all[1], {"ack", "win", "flags"}), "ack 7001 win 8760 flags SYN|ACK");
    EXPECT_EQ(seg_fields(all[2], {"ack", "flags"}), "ack 7301 flags ACK");
}

// A listener on port 80 for any peer whose application refuses every SYN:
// each SYN, from either port of the peer, is offered and answered with a
// RST at snd_nxt (0); the first refusal does not tie the listener to the
// refused peer.
TEST_F(TcpListenAgain, RefusedSynKeepsListeningForAnyPeer) {
    const Rows peer = {
        "\"time\": 1.0, \"flags\": \"SYN\", \"src port\": 1025, \"dest port\": 80, \"seq\": 7000",
        "\"time\": 2.0, \"flags\": \"SYN\", \"src port\": 1026, \"dest port\": 80, \"seq\": 9000",
    };
    NetRun r = net_run({tcpt::app_node("h1", kH1, kH2, {listen_row(0.5, 80)}, "\"accept status\": 6"),
                        tcpt::peer_node("h2", kH2, kH1, kH1, peer)});
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
    const auto offers = r.o.lines("h1.app open ind ");
    const auto answers = peer_all_segments(r.o);
    const char *const ports[] = {"1025", "1026"};
    ASSERT_EQ(offers.size(), std::size(ports));
    ASSERT_EQ(answers.size(), std::size(ports));
    for (size_t i = 0; i < std::size(ports); ++i) {
        EXPECT_NE(offers[i].find(std::string(" rem port ") + ports[i] + " "), std::string::npos) << offers[i];
        EXPECT_NE(answers[i].find(std::string(" ports 80 ") + ports[i] + " "), std::string::npos) << answers[i];
        EXPECT_EQ(seg_fields(answers[i], {"seq", "flags"}), "seq 0 flags RST") << answers[i];
    }
    EXPECT_TRUE(statuses(r.o).empty());
}

// A listener for one peer refuses its SYN, then its application SENDs: the
// connection opens actively towards that peer, and neither its SYN nor the
// SYN it resends acknowledges the refused SYN.
TEST_F(TcpListenAgain, RefusedSynIsNotAcknowledgedLater) {
    const Rows peer = {"\"time\": 1.0, \"flags\": \"SYN\", \"src port\": 1025, \"dest port\": 80, \"seq\": 7000"};
    const std::string listen = listen_row(0.5, 80) + ", \"remote address\": \"" + kH2 + "\", \"remote port\": 1025";
    NetRun r = net_run(
        {tcpt::app_node("h1", kH1, kH2, {listen, cmd_row(2.0, "send") + ", \"size\": 100"}, "\"accept status\": 6"),
         tcpt::peer_node("h2", kH2, kH1, kH1, peer)});
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
    std::vector<std::string> syns;
    for (const auto &l : peer_all_segments(r.o))
        if (seg_field(l, "flags").find("SYN") != std::string::npos)
            syns.push_back(seg_field(l, "ack") + " " + seg_field(l, "flags"));
    ASSERT_GE(syns.size(), 2u);
    for (const auto &s : syns) EXPECT_EQ(s.find("ACK"), std::string::npos) << s;
    EXPECT_EQ(syns[0], "0 SYN");
}

}  // namespace
