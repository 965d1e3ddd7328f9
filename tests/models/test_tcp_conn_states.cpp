// test_tcp_conn_states.cpp: the TCP connection's state machine between two
// hosts over IP and a point-to-point link: both ends real (tcp_test_app
// over each), or one end a scripted peer for crafted segments. The
// handshake (active, passive, crossed, a reset while half open), the
// closing sequences, CLOSE and ABORT before the connection is open, the
// FIN rules of FINWAIT2, OPENs without addresses and the diagnostic print.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "llm_support.h"
#include "nmu_pr.h"
#include "tcp_conn_test_support.h"

namespace {

using namespace tcpct;

class TcpConnStates : public mt::FreshLibrary {};

// The status lines of a node's application, without their prefix.
std::vector<std::string> app_statuses(const tcpt::Outcome &o, const std::string &node) {
    const std::string prefix = node + ".app status ";
    std::vector<std::string> v;
    for (const auto &l : o.lines(prefix)) v.push_back(l.substr(prefix.size()));
    return v;
}

// Debugger lines that are exactly line.
int lines_of(const std::vector<std::string> &lines, const std::string &line) {
    int n = 0;
    for (const auto &l : lines) n += l == line;
    return n;
}

std::string listen_on(double t, int port, const std::string &more = "") {
    return listen_row(t, port) + (more.empty() ? "" : ", " + more);
}

// An active OPEN from a given local port to h1 or h2.
std::string open_from(double t, int local_port, const char *to, int port) {
    return "\"time\": " + num(t) + ", \"action\": \"open\", \"local port\": " + std::to_string(local_port) +
           ", \"remote address\": \"" + to + "\", \"remote port\": " + std::to_string(port);
}

// Two real ends: opened through the handshake, data from h1 to h2, closed
// by both; or both opening at once, through SYN_RCVD on both sides. Each
// application is told once that the connection is open and once that it
// closed; the TCBs are freed (after TIME-WAIT on the side that closed
// first).
TEST_F(TcpConnStates, TwoRealEnds) {
    const struct {
        const char *what;
        Rows h1, h2;
        std::vector<std::string> h1_statuses, h2_statuses;
        int crossed_syns;  // "SYN received." traces: SYNs met in SYN_SENT
        int packets;       // 1500-octet packets h2's application got
    } cases[] = {
        {"active to passive, data, both close",
         {open_row(1.0), cmd_row(1.5, "send") + ", \"count\": 3, \"size\": 1500", cmd_row(2.0, "close")},
         {listen_on(0.5, 80), cmd_row(0.5, "receive") + ", \"count\": 3", cmd_row(3.0, "close")},
         {"at 1.00304: conn_id 1 status 2 urgent 0", "at 3.00152: conn_id 1 status 3 urgent 0"},
         // The ACK of h2's SYN-ACK waits for the clock's next 0.2 s tick.
         {"at 1.20152: conn_id 1 status 2 urgent 0", "at 3.00304: conn_id 1 status 3 urgent 0"},
         0,
         3},
        {"both open at once",
         {open_from(1.0, 1024, kH2, 1025)},
         {open_from(1.0, 1025, kH1, 1024)},
         {"at 1.00304: conn_id 1 status 2 urgent 0"},
         {"at 1.00304: conn_id 1 status 2 urgent 0"},
         2,
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        NetRun r = net_run({tcpt::app_node("h1", kH1, kH2, c.h1), tcpt::app_node("h2", kH2, kH1, c.h2)});
        ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
        EXPECT_EQ(app_statuses(r.o, "h1"), c.h1_statuses);
        EXPECT_EQ(app_statuses(r.o, "h2"), c.h2_statuses);
        EXPECT_EQ(lines_of(r.odb, "SYN received."), c.crossed_syns);
        const auto packets = r.o.lines("h2.app packet at ");
        EXPECT_EQ(packets.size(), (size_t)c.packets);
        for (const auto &p : packets) EXPECT_NE(p.find(": bytes 1500 created 1.5 "), std::string::npos) << p;
        if (c.h1_statuses.size() == 2) {
            for (const char *tcp : {"h1.tcp", "h2.tcp"}) {
                EXPECT_EQ(r.o.stat("TCP.Active Connection Count", tcp)->last, -1.0) << tcp;
            }
        }
    }
}

// The scripted application's paced sends between two real ends: one packet
// per "interval", or never more than "outstanding" octets that the far
// end's application has not taken. A far end whose journal a "journal" row
// stops keeps no lines, and its packets still free the sender.
TEST_F(TcpConnStates, PacedSends) {
    struct Taken {
        double at, created;
    };
    const std::string send = cmd_row(1.5, "send") + ", \"size\": 1000, \"count\": ";
    const struct {
        const char *what;
        std::string send;
        bool far_end_quiet;
        int packets;
        double interval;    // > 0: packet k created at 1.5 + k * interval
        int at_most_ahead;  // > 0: packets created but not taken, at most
    } cases[] = {
        {"one per interval", send + "5, \"interval\": 0.1", false, 5, 0.1, 0},
        {"three packets outstanding", send + "12, \"outstanding\": 3000", false, 12, 0, 3},
        {"less than one packet outstanding", send + "4, \"outstanding\": 10", false, 4, 0, 1},
        {"far end quiet", send + "12, \"outstanding\": 3000", true, 12, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Rows far_end = {listen_on(0.5, 80), cmd_row(0.5, "receive") + ", \"count\": " + std::to_string(c.packets)};
        if (c.far_end_quiet) far_end.insert(far_end.begin(), cmd_row(0.0, "journal") + ", \"keep\": 0");
        NetRun r =
            net_run({tcpt::app_node("h1", kH1, kH2, {open_row(1.0), c.send}), tcpt::app_node("h2", kH2, kH1, far_end)});
        ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
        const simk::StatRecord *received = r.o.stat("TCP.Traffic Received (packets)", "h2.tcp");
        ASSERT_NE(received, nullptr);
        EXPECT_EQ(received->sum, c.packets);
        if (c.far_end_quiet) {
            EXPECT_TRUE(r.o.lines("h2.app ").empty());
            continue;
        }
        std::vector<Taken> taken;
        for (const auto &l : r.o.lines("h2.app packet at ")) {
            Taken t{};
            ASSERT_EQ(std::sscanf(l.c_str(), "h2.app packet at %lf: bytes 1000 created %lf", &t.at, &t.created), 2)
                << l;
            taken.push_back(t);
        }
        ASSERT_EQ(taken.size(), (size_t)c.packets);
        EXPECT_DOUBLE_EQ(taken[0].created, 1.5);
        for (size_t k = 0; k < taken.size(); ++k) {
            if (c.interval > 0) {
                EXPECT_NEAR(taken[k].created, 1.5 + k * c.interval, 1e-9) << "packet " << k;
            }
            if (c.at_most_ahead == 0) continue;
            int ahead = 0;  // sent by the time packet k was, not yet taken
            for (size_t j = 0; j <= k; ++j) ahead += taken[j].at > taken[k].created;
            EXPECT_LE(ahead, c.at_most_ahead) << "packet " << k;
        }
        EXPECT_GT(taken.back().created, 1.5) << "the sends wait";
    }
}

// A passive connection reset in SYN_RCVD listens again for the addresses
// it listened for, with nothing pending: its SYN-ACK is not resent, and a
// SYN from another port is offered and opens. A SYN carrying data brings
// it whole to the application.
TEST_F(TcpConnStates, PassiveOpenResetAndSynData) {
    const std::string syn = "\"flags\": \"SYN\", \"dest port\": 80, \"seq\": 7000";
    const Rows peer = {
        "\"time\": 1.0, \"src port\": 1025, " + syn,
        "\"answer\": 1, \"flags\": \"RST\", \"seq\": 7001",
        "\"time\": 8.0, \"src port\": 1026, \"payload\": 10, " + syn,
        "\"answer\": 2, \"flags\": \"ACK\", \"seq\": 7011, \"ack received\": true, \"window\": 8760",
    };
    NetRun r = net_run({tcpt::app_node("h1", kH1, kH2, {listen_on(0.5, 80), cmd_row(0.5, "receive")}),
                        tcpt::peer_node("h2", kH2, kH1, kH1, peer)});
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
    const auto offers = r.o.lines("h1.app open ind ");
    ASSERT_EQ(offers.size(), 2u);
    EXPECT_NE(offers[0].find(" rem port 1025 "), std::string::npos) << offers[0];
    EXPECT_NE(offers[1].find(" rem port 1026 "), std::string::npos) << offers[1];
    EXPECT_EQ(statuses(r.o), std::vector<std::string>{"at 8.00464: conn_id 1 status 2 urgent 0"});
    // One SYN-ACK for each SYN, the second one to the new port and
    // acknowledging the SYN's data.
    const auto all = peer_all_segments(r.o);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_NE(all[0].find(" ports 80 1025 "), std::string::npos) << all[0];
    EXPECT_NE(all[1].find(" ports 80 1026 "), std::string::npos) << all[1];
    for (const auto &l : all) EXPECT_EQ(seg_field(l, "flags"), "SYN|ACK") << l;
    EXPECT_EQ(seg_field(all[0], "ack"), "7001");
    EXPECT_EQ(seg_field(all[1], "ack"), "7011");
    const auto packets = r.o.lines("h1.app packet at ");
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_NE(packets[0].find(": bytes 10 "), std::string::npos) << packets[0];
    EXPECT_NE(kt::joined(r.odb).find("RST received; returning to LISTEN state."), std::string::npos);
}

// The closing sequences and the ends before the connection is open, with
// the application's statuses and what the peer gets after the handshake
// ("<seq> <flags> ack <n>").
TEST_F(TcpConnStates, ClosingAndEarlyEnds) {
    const std::string fin_acking_ours =
        "\"flags\": \"FIN ACK\", \"src port\": 80, \"dest port\": 1024, \"seq\": 5001, \"ack\": 250002, "
        "\"window\": 8760";
    const std::string fin_not_acking =
        "\"flags\": \"FIN ACK\", \"src port\": 80, \"dest port\": 1024, \"seq\": 5001, \"ack\": 250001, "
        "\"window\": 8760";
    const std::string ack_of_fin = "\"flags\": \"ACK\", \"seq\": 5002, \"ack received\": true, \"window\": 8760";
    const struct {
        const char *what;
        Rows app, peer;
        bool handshake;  // the peer answers the SYN
        std::vector<std::string> statuses;
        std::vector<std::string> segments;
        double freed;  // when the manager freed the TCB
    } cases[] = {
        {"our FIN acknowledged, then the peer's: FINWAIT2, TIME_WAIT",
         {open_row(1.0), cmd_row(2.0, "close")},
         {"\"answer\": 3, \"flags\": \"ACK\", \"seq\": 5001, \"ack received\": true, \"window\": 8760",
          "\"time\": 3.0, " + fin_acking_ours},
         true,
         {"at 1.00304: conn_id 1 status 2 urgent 0", "at 3.00152: conn_id 1 status 3 urgent 0"},
         // Once the peer's FIN is in, our segments carry our FIN's number.
         {"250001 FIN|ACK ack 5001", "250001 ACK ack 5002"},
         13.00152},
        {"the FINs cross: CLOSING, then the ACK of ours: TIME_WAIT",
         {open_row(1.0), cmd_row(2.0, "close")},
         {"\"time\": 2.0, " + fin_not_acking, "\"answer\": 3, " + ack_of_fin},
         true,
         {"at 1.00304: conn_id 1 status 2 urgent 0", "at 2.00304: conn_id 1 status 3 urgent 0"},
         {"250001 FIN|ACK ack 5001", "250001 ACK ack 5002"},
         12.00304},
        {"the peer closes first: CLOSE_WAIT, LAST_ACK, CLOSED",
         {open_row(1.0), cmd_row(3.0, "close")},
         {"\"time\": 2.0, " + fin_not_acking, "\"answer\": 4, " + ack_of_fin},
         true,
         {"at 1.00304: conn_id 1 status 2 urgent 0", "at 3.00304: conn_id 1 status 3 urgent 0"},
         {"250001 ACK ack 5002", "250001 FIN|ACK ack 5002"},
         3.00304},
        {"ABORT in CLOSE_WAIT: one RST",
         {open_row(1.0), cmd_row(3.0, "abort")},
         {"\"time\": 2.0, " + fin_not_acking},
         true,
         {"at 1.00304: conn_id 1 status 2 urgent 0", "at 3: conn_id 1 status 4 urgent 0",
          "at 3: conn_id 1 status 4 urgent 0"},
         {"250001 ACK ack 5002", "250001 RST ack 0"},
         3.0},
        {"CLOSE in LISTEN",
         {listen_on(0.5, 80), cmd_row(1.0, "close")},
         {},
         false,
         {"at 1: conn_id 1 status 3 urgent 0"},
         {},
         1.0},
        {"ABORT in LISTEN: nothing sent",
         {listen_on(0.5, 80), cmd_row(1.0, "abort")},
         {},
         false,
         {"at 1: conn_id 1 status 4 urgent 0", "at 1: conn_id 1 status 4 urgent 0"},
         {},
         1.0},
        {"CLOSE in SYN_SENT",
         {open_row(1.0), cmd_row(1.5, "close")},
         {},
         false,
         {"at 1.5: conn_id 1 status 3 urgent 0"},
         {"250000 SYN ack 0"},
         1.5},
        {"ABORT in SYN_SENT: nothing more sent",
         {open_row(1.0), cmd_row(1.5, "abort")},
         {},
         false,
         {"at 1.5: conn_id 1 status 4 urgent 0", "at 1.5: conn_id 1 status 4 urgent 0"},
         {"250000 SYN ack 0"},
         1.5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const tcpt::Node peer = c.handshake ? answering_peer(c.peer) : tcpt::peer_node("h2", kH2, kH1, kH1, c.peer);
        NetRun r = net_run({tcpt::app_node("h1", kH1, kH2, c.app), peer});
        ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
        EXPECT_EQ(statuses(r.o), c.statuses);
        std::vector<std::string> got;
        for (const auto &l : c.handshake ? peer_segments(r.o) : peer_all_segments(r.o))
            got.push_back(seg_field(l, "seq") + " " + seg_field(l, "flags") + " ack " + seg_field(l, "ack"));
        EXPECT_EQ(got, c.segments);
        const simk::StatRecord *active = r.o.stat("TCP.Active Connection Count");
        ASSERT_NE(active, nullptr);
        EXPECT_EQ(active->last, -1.0) << "the manager freed the TCB";
        EXPECT_NEAR(active->last_time, c.freed, 1e-9);
    }
}

// In FINWAIT2 a FIN that fails a test is taken only when it is the next
// octet expected: one just past the window's edge beyond a hole waits for
// the data before it (resent, it closes normally), and one on a segment
// whose data is held already ends right after the FIN.
TEST_F(TcpConnStates, Finwait2FinRules) {
    const std::string to_h1 = "\"src port\": 80, \"dest port\": 1024, \"ack\": 250002, \"window\": 8760, ";
    const std::string acked =
        "\"answer\": 3, \"flags\": \"ACK\", \"seq\": 5001, \"ack received\": true, \"window\": 8760";
    const struct {
        const char *what;
        Rows peer;
        std::vector<std::string> statuses;
        int packets;           // 500-octet packets the application got
        const char *last_ack;  // the acknowledgement number h1 sent last
    } cases[] = {
        {"a FIN past the window's edge beyond a hole",
         {acked, "\"time\": 3.0, \"flags\": \"ACK\", " + to_h1 + "\"seq\": 5501, \"payload\": 500",
          "\"time\": 3.5, \"flags\": \"FIN ACK\", " + to_h1 + "\"seq\": 6001",
          "\"time\": 5.0, \"flags\": \"ACK\", " + to_h1 + "\"seq\": 5001, \"payload\": 500",
          "\"time\": 5.5, \"flags\": \"FIN ACK\", " + to_h1 + "\"seq\": 6001"},
         {"at 1.00304: conn_id 1 status 2 urgent 0", "at 5.50152: conn_id 1 status 3 urgent 0"},
         2,
         "6002"},
        {"a FIN with RST on data held already",
         {acked, "\"time\": 3.0, \"flags\": \"ACK\", " + to_h1 + "\"seq\": 5001, \"payload\": 500",
          "\"time\": 4.0, \"flags\": \"FIN RST ACK\", " + to_h1 + "\"seq\": 5001, \"payload\": 500"},
         {"at 1.00304: conn_id 1 status 2 urgent 0", "at 4.00552: conn_id 1 status 3 urgent 0"},
         1,
         "5502"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        tcpt::Node h1 = tcpt::app_node(
            "h1", kH1, kH2, {open_row(1.0), cmd_row(1.5, "receive") + ", \"count\": 2", cmd_row(2.0, "close")});
        h1.modules = "\"tcp\": {\"TCP Parameters\": [{\"Receive Buffer\": 1000}]}";
        NetRun r = net_run({h1, answering_peer(c.peer)});
        ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
        EXPECT_EQ(statuses(r.o), c.statuses);
        const auto packets = r.o.lines("h1.app packet at ");
        EXPECT_EQ(packets.size(), (size_t)c.packets);
        for (const auto &p : packets) EXPECT_NE(p.find(": bytes 500 "), std::string::npos) << p;
        const auto segs = peer_segments(r.o);
        ASSERT_FALSE(segs.empty());
        EXPECT_EQ(seg_field(segs.back(), "ack"), c.last_ack) << segs.back();
    }
}

// An OPEN without the addresses it needs warns and aborts without a RST:
// a passive one in LISTEN (nothing sent), an active one in SYN_SENT after
// its SYN.
TEST_F(TcpConnStates, OpenWithoutAddresses) {
    NetRun r = net_run(
        {tcpt::app_node("h1", kH1, kH2,
                        {"\"time\": 1.0, \"action\": \"open\", \"remote address\": \"" + std::string(kH2) + "\""}),
         tcpt::peer_node("h2", kH2, kH1, kH1, {})});
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
    EXPECT_EQ(statuses(r.o),
              (std::vector<std::string>{"at 1: conn_id 1 status 4 urgent 0", "at 1: conn_id 1 status 4 urgent 0"}));
    const auto all = peer_all_segments(r.o);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(seg_field(all[0], "flags"), "SYN");
    const std::string odb = kt::joined(r.odb);
    for (const char *line : {"An ACTIVE OPEN or SEND command was issued,",
                             "but complete address information has not been specified.", "Aborting connection."})
        EXPECT_NE(odb.find(line), std::string::npos) << line;

    static HookConn c;
    c = HookConn{};
    tcpt::Outcome o = hook_run(
        [] {
            hook_conn_create(c, 1);
            c.tcb.local_port = -1;
            hook_conn_event(c, TcpC_Ev_Passive_Open);
        },
        5.0, {"tcp"});
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    EXPECT_EQ(o.journal, (std::vector<std::string>{"remote 0 status 4", "remote 10 status 4", "remote 0 status 4"}));
    for (const char *line :
         {"An OPEN PASSIVE command was issued,", "but no local port was specified.", "Aborting connection."})
        EXPECT_NE(o.out.find(line), std::string::npos) << line;
}

}  // namespace

namespace {

using namespace tcpct;

// The diagnostic print of a listener that the application asked for two
// packets: the connection's variables, then its buffers' sizes, or, under
// the "tcp buffers" trace, their contents (none here).
TEST_F(TcpConnStates, DiagnosticPrint) {
    const std::string head =
        "Connection State: LISTEN\n"
        "Type of Service:  Interactive Multimedia (5)\n"
        "\nLocal Port: (1024)\tRemote Port: (  80)\n"
        "Remote Address: (Invalid)  Advertised Local IP Address: (Invalid)\n"
        "\nSend Sequence Variables          Receive Sequence Variables\n"
        "-----------------------          --------------------------\n"
        " SND.UNA:            0\n"
        " SND.MAX:            0\n"
        " SND.NXT:            0             RCV.NXT:            0\n"
        " SND.WND:            0             RCV.WND:         8760\n"
        " SND.WL1:            0\n"
        " SND.WL2:            0\n"
        "     ISS:            0                 IRS:            0\n"
        "\nCongestion Control Variables\n----------------------------\n"
        "       cwnd:          536\n"
        "   ssthresh:        65536\n"
        "\nRetransmission Timeout Variables\n--------------------------------\n"
        "          RTO:   3.000 sec\n"
        " smoothed RTT:   3.000 sec\n"
        " mean RTT dev:   0.000 sec\n"
        "rtt base time:   0.000 sec\n"
        "\nReceive requests pending: 2\n"
        "Sequence number of next packet to be forwarded: 0\n";
    const struct {
        std::vector<std::string> labels;
        std::string tail;
    } cases[] = {
        {{},
         "\nUnsent data buffer contains 0 bytes.\n"
         "Retransmission buffer contains 0 bytes.\n"
         "Reassembly buffer contains 0 bytes.\n"
         "Socket buffer contains 0 bytes (0 complete packets).\n"},
        {{"tcp buffers"},
         "\nUnsent data buffer:\n\nUnacknowledged data buffer (retransmission buffer):\n\nReassembly buffer:\n"
         "\nSocket buffer:\n"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(kt::joined(k.labels));
        static HookConn c;
        c = HookConn{};
        tcpt::Outcome o = hook_run(
            [] {
                hook_conn_create(c, 1);
                c.tcb.tos = 5;
                hook_conn_event(c, TcpC_Ev_Passive_Open);
                c.ev = TcpT_Mgr_Event{TcpC_Ev_Receive, nullptr, 2, 0};
                prim_pro_invoke(c.pro, &c.ev);
                prim_pro_diag(c.pro);
            },
            5.0, k.labels);
        ASSERT_EQ(o.result.status, 0) << o.fatal();
        const size_t at = o.out.find("Connection State:");
        ASSERT_NE(at, std::string::npos) << o.out;
        EXPECT_EQ(o.out.substr(at), head + k.tail);
    }
}

// TIME_WAIT lasts 10 s from the last event: a segment of the peer (its
// FIN again) or a command of the application restarts the wait.
TEST_F(TcpConnStates, TimeWaitRestartsOnEveryEvent) {
    const std::string fin_again =
        "\"time\": 6.0, \"flags\": \"FIN ACK\", \"src port\": 80, \"dest port\": 1024, \"seq\": 5001, \"ack\": "
        "250002, \"window\": 8760";
    const struct {
        const char *what;
        Rows app, peer;
        double freed;
    } cases[] = {
        {"no further event", {}, {}, 12.00304},
        {"the peer's FIN again", {}, {fin_again}, 16.00152},
        {"a RECEIVE", {cmd_row(8.0, "receive")}, {}, 18.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Rows app = {open_row(1.0), cmd_row(2.0, "close")}, peer = {fin_ack_row(3)};
        app.insert(app.end(), c.app.begin(), c.app.end());
        peer.insert(peer.end(), c.peer.begin(), c.peer.end());
        NetRun r = net_run({tcpt::app_node("h1", kH1, kH2, app), answering_peer(peer)}, 30.0);
        ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
        const simk::StatRecord *active = r.o.stat("TCP.Active Connection Count");
        ASSERT_NE(active, nullptr);
        EXPECT_EQ(active->last, -1.0);
        EXPECT_NEAR(active->last_time, c.freed, 1e-9);
        EXPECT_EQ(statuses(r.o).size(), 2u) << "told once at TIME_WAIT, not again at the end";
    }
}

// On a node that stands for a LAN of workstations the connection records
// its session (workstation, remote and local port) in the LAN's table when
// it sends its SYN, and takes it out again in CLOSED.
TEST_F(TcpConnStates, LanSessionRecord) {
    static HookConn c;
    static std::vector<int> sessions;
    c = HookConn{};
    sessions.clear();
    tm_hooks()["wire"] = [](TmHookCtx &) {
        if (prim_intrpt_type() == PRIMC_INTRPT_STRM) prim_pk_destroy(prim_pk_get(prim_intrpt_strm()));
    };
    tcpt::Outcome o = hook_run(
        [] {
            const Objid self = prim_id_self(), node = prim_topo_parent(self);
            NmuPrT_Process_Record *mac = nmu_pr_process_register(node, self, prim_pro_self(), "lan_mac_stand_in");
            nmu_pr_attr_set(mac, "node_type", NmuPrC_String, "lan_mac", "wkstn count", NmuPrC_Double, 5.0,
                            (const char *)NULL);
            LlmT_Lan_Handle *lan = llm_lan_handle_get(node);
            lan->current_wkstn_id = 3;
            hook_conn_create(c, 40);  // no per-connection statistics to annotate
            c.tcb.rem_addr = ip_address_create("10.0.0.2");
            c.tcb.lan_handle = lan;
            hook_conn_event(c, TcpC_Ev_Active_Open);
            const auto *rec = static_cast<const LlmT_Trans_Conn *>(prim_prg_list_access(lan->trans_conn_list, 0));
            sessions = {prim_prg_list_size(lan->trans_conn_list), rec ? rec->wkstn_id : -1, rec ? rec->rem_port : -1,
                        rec ? rec->local_port : -1};
            hook_conn_event(c, TcpC_Ev_Close);
            sessions.push_back(prim_prg_list_size(lan->trans_conn_list));
        },
        5.0, {}, [](kt::Scenario &s) { s.module("wire", "tm_hook").stream("probe", 0, "wire", 0); });
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    EXPECT_EQ(sessions, (std::vector<int>{1, 3, 80, 1024, 0}));
}

// ABORT of a passive connection in SYN_RCVD: one RST at snd_nxt, the
// octet after its SYN-ACK's, and the application told twice.
TEST_F(TcpConnStates, AbortInSynRcvd) {
    NetRun r = net_run(
        {tcpt::app_node("h1", kH1, kH2, {listen_on(0.5, 80), cmd_row(2.0, "abort")}),
         tcpt::peer_node("h2", kH2, kH1, kH1,
                         {"\"time\": 1.0, \"flags\": \"SYN\", \"src port\": 1025, \"dest port\": 80, \"seq\": 7000"})});
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
    EXPECT_EQ(statuses(r.o),
              (std::vector<std::string>{"at 2: conn_id 1 status 4 urgent 0", "at 2: conn_id 1 status 4 urgent 0"}));
    const auto all = peer_all_segments(r.o);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(seg_field(all[0], "flags"), "SYN|ACK");
    EXPECT_EQ(seg_field(all[1], "flags"), "RST");
    EXPECT_EQ(std::stoul(seg_field(all[1], "seq")), std::stoul(seg_field(all[0], "seq")) + 1);
}

}  // namespace
