// test_tcp_manager_v3.cpp: the TCP manager over IP between two nodes on a
// point-to-point link (h1 10.0.0.1 with the scripted application, h2
// 10.0.0.2 with the scripted peer in place of its TCP), the connections
// being the recording stand-in of the test models.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "nmu_pr.h"
#include "tcp_api.h"
#include "tcp_conn_test_support.h"
#include "tcp_manager_v3.h"
#include "tcp_scenario.h"

namespace {

using tcpt::Outcome;
using Rows = std::vector<std::string>;

const char *const kH1 = "10.0.0.1";
const char *const kH2 = "10.0.0.2";
const char *const kB = "10.0.1.2";  // h2's second address

class TcpManager : public mt::FreshLibrary {};

// A time as a JSON double (every row's "time" must have the same type).
std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}

// Script rows of the application.
std::string open_row(double t, const std::string &rem, int rport, int lport = -1, const std::string &more = "") {
    return "\"time\": " + num(t) + ", \"action\": \"open\", \"remote address\": \"" + rem +
           "\", \"remote port\": " + std::to_string(rport) + ", \"local port\": " + std::to_string(lport) +
           (more.empty() ? "" : ", " + more);
}
std::string listen_row(double t, int lport, const std::string &more = "") {
    return "\"time\": " + num(t) + ", \"action\": \"listen\", \"local port\": " + std::to_string(lport) +
           (more.empty() ? "" : ", " + more);
}
std::string cmd_row(double t, const std::string &action, const std::string &more = "") {
    return "\"time\": " + num(t) + ", \"action\": \"" + action + "\"" + (more.empty() ? "" : ", " + more);
}
// A segment row of the peer.
std::string seg_row(double t, const std::string &flags, int sport, int dport, const std::string &more = "") {
    return "\"time\": " + num(t) + ", \"flags\": \"" + flags + "\", \"src port\": " + std::to_string(sport) +
           ", \"dest port\": " + std::to_string(dport) + (more.empty() ? "" : ", " + more);
}

tcpt::Node h1(const Rows &script, const std::string &app_attrs = "") {
    return tcpt::app_node("h1", kH1, kH2, script, app_attrs);
}
// A plain IP host beyond h2's second interface, so that it is in use.
tcpt::Node h3() { return tcpt::Node{"h3", "10.0.1.3", kB, "", ""}; }

tcpt::Node h2(const Rows &script = {}) {
    tcpt::Node n = tcpt::peer_node("h2", kH2, kH1, kH1, script);
    tcpt::second_interface(n, kB);
    return n;
}

// The connection ids the application's OPENs returned, in order.
std::vector<int> open_results(const Outcome &o, const std::string &app = "h1.app") {
    std::vector<int> ids;
    for (const auto &l : o.lines(app + " open ")) ids.push_back(std::stoi(l.substr(l.rfind(' ') + 1)));
    return ids;
}

// The recorder's lines of one connection of h1 without the prefix.
std::vector<std::string> conn_lines(const Outcome &o, int id) {
    std::vector<std::string> v;
    const std::string prefix = "conn h1 " + std::to_string(id) + ": ";
    for (const auto &l : o.lines(prefix)) v.push_back(l.substr(prefix.size()));
    return v;
}

// "<id>:<local port>" of every connection the manager created, in order.
std::vector<std::string> created_ports(const Outcome &o) {
    std::vector<std::string> v;
    for (const auto &l : o.lines("conn h1 ")) {
        if (l.find(": code 1 ") == std::string::npos && l.find(": code 2 ") == std::string::npos) continue;
        const size_t id = std::string("conn h1 ").size(), ports = l.find(" ports ") + 7;
        v.push_back(l.substr(id, l.find(':') - id) + ":" + l.substr(ports, l.find(' ', ports) - ports));
    }
    return v;
}

// What reached the peer, without the arrival times.
std::vector<std::string> peer_segments(const Outcome &o) {
    std::vector<std::string> v;
    for (const auto &l : o.lines("h2.tcp seg at ")) v.push_back(l.substr(l.find(": ") + 2));
    return v;
}

std::string field(const std::string &line, const std::string &name) {
    const size_t at = line.find(" " + name + " ");
    if (at == std::string::npos) return "";
    const size_t start = at + name.size() + 2;
    return line.substr(start, line.find(' ', start) - start);
}

double stat_sum(const Outcome &o, const std::string &name, int index = -1) {
    const simk::StatRecord *s = o.stat(name, "h1.tcp", index);
    return s ? s->sum : -1e9;
}

const char *const kOpenFailed = "A TCP OPEN request was not processed";

// The port counter: 1024 first, moved past every port of a new TCB that is
// at least the counter; a port held below the counter is refused before
// the counter reaches 20000 and accepted after it; after that the counter
// is the lowest free port, counted with the TCB just made, so two OPENs to
// one server get two ports.
TEST_F(TcpManager, LocalPortCounter) {
    Outcome o = tcpt::run(
        {h1({open_row(1.0, kH2, 80), listen_row(1.1, 80), open_row(1.2, kH2, 80), open_row(1.3, kH2, 81, 1500),
             open_row(1.4, kH2, 82, 1599), open_row(1.5, kH2, 83, 1500), open_row(1.6, kH2, 84, 19999),
             open_row(1.7, kH2, 83, 1500), open_row(1.8, kH2, 80), open_row(1.9, kH2, 80)}),
         h2()});
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    EXPECT_EQ(open_results(o), (std::vector<int>{1, 2, 3, 4, 5, -1, 6, 7, 8, 9}));
    EXPECT_EQ(created_ports(o), (std::vector<std::string>{"1:1024", "2:80", "3:1025", "4:1500", "5:1599", "6:19999",
                                                          "7:1500", "8:1026", "9:1027"}));
    EXPECT_EQ(o.log_count(kOpenFailed), 1) << "the refused OPEN writes only the open-failed message";
    EXPECT_EQ(o.log_count("multiple\n connections with same specifications"), 0);
    EXPECT_EQ(o.log_count("No local port specified in TCP OPEN"), 0);
}

TEST_F(TcpManager, DuplicateSpecificationIsRefusedAndReportedOnce) {
    Outcome o = tcpt::run({h1({listen_row(1.0, 80), listen_row(1.1, 80), listen_row(1.2, 80)}), h2()});
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    EXPECT_EQ(open_results(o), (std::vector<int>{1, -1, -1}));
    EXPECT_EQ(o.log_count("Appplication attempted to open multiple\n connections with same specifications\n\n Local "
                          "Port:     80\n Remote Port:    -1\n Remote Address: 0.0.0.0"),
              1);
    EXPECT_EQ(o.log_count(kOpenFailed), 2);
}

// An application without a stream from TCP: refused, and no connection id
// is used up (the next application's OPEN gets id 1).
TEST_F(TcpManager, OpenWithoutStreamToTheApplication) {
    tcpt::Node n = h1({open_row(1.0, kH2, 80)});
    n.model = tcpt::replaced(n.model,
                             "{\n          \"src\": \"tcp\",\n          \"src stream\": 1,\n          \"dest\": "
                             "\"app\",\n          \"dest stream\": 0\n        },",
                             "{\"src\": \"tcp\", \"src stream\": 2, \"dest\": \"app2\", \"dest stream\": 0}, {\"src\": "
                             "\"app2\", \"src stream\": 0, \"dest\": \"tcp\", \"dest stream\": 2},");
    n.model = tcpt::replaced(n.model, "{\"name\": \"app\", \"process model\"",
                             "{\"name\": \"app2\", \"process model\": \"tcp_test_app\", \"attributes\": {\"script\": "
                             "[{" +
                                 open_row(2.0, kH2, 80) + "}]}}, {\"name\": \"app\", \"process model\"");
    Outcome o = tcpt::run({n, h2()});
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    EXPECT_EQ(open_results(o, "h1.app"), (std::vector<int>{-1}));
    EXPECT_EQ(open_results(o, "h1.app2"), (std::vector<int>{1}));
    EXPECT_EQ(o.log_count("No stream connection between application\n and TCP"), 1);
    EXPECT_EQ(o.log_count(kOpenFailed), 1);
    EXPECT_EQ(field(conn_lines(o, 1).at(0), "strm"), "2");
}

// An active OPEN without a remote address fails and gives back what its
// TCB took (the key slot, the active count); an OPEN naming an existing
// connection leaves it alone; one naming no connection fails.
TEST_F(TcpManager, FailedAndRepeatedOpens) {
    tcpt::Node n = h1({open_row(1.0, "0.0.0.0", 80), open_row(2.0, kH2, 80),
                       open_row(3.0, kH2, 81, 3000, "\"conn_id\": 2"), open_row(4.0, kH2, 81, 3001, "\"conn_id\": 9")});
    n.modules = "\"tcp\": {\"TCP Parameters\": [{\"Connection Information\": 1}]}";
    Outcome o = tcpt::run({n, h2()});
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    const auto raw = o.lines("h1.app open raw");
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_NE(raw[0].find("conn_id 2"), std::string::npos) << "the ICI keeps the existing id";
    EXPECT_NE(raw[1].find("conn_id -1"), std::string::npos);
    EXPECT_EQ(open_results(o).at(0), -1);
    EXPECT_EQ(conn_lines(o, 1).size(), 0u) << "no child for the failed OPEN";
    const auto c2 = conn_lines(o, 2);
    ASSERT_EQ(c2.size(), 1u) << "one child for connection 2, not a second one";
    EXPECT_EQ(field(c2[0], "keys"), "16777216") << "the failed OPEN's key slot is free again (generation 1)";
    EXPECT_EQ(o.log_count("TCP OPEN did not specify remote IP Address"), 1);
    EXPECT_EQ(o.log_count("An OPEN request was received for an existing\n connection"), 2);
    EXPECT_EQ(o.log_count(kOpenFailed), 2);
    EXPECT_EQ(stat_sum(o, "TCP.Active Connection Count"), 1.0);
    EXPECT_EQ(o.out.find("\t   1 "), std::string::npos) << "the failed OPEN has no line in the table:\n" << o.out;
    EXPECT_NE(o.out.find("\t   2      ACTIVE   10.0.0.2          80     1025        2.0        N/A\n"),
              std::string::npos)
        << o.out;
}

// Segments for no connection: RST destroyed (one message for two), ACK
// answered by RST with its acknowledgement number, SYN without listener
// and a segment with none of the three by RST|ACK acknowledging its
// sequence space; resets carry no keys. Two SYNs at one instant from two
// source addresses get their resets at their own sources.
TEST_F(TcpManager, ResetsForSegmentsWithoutConnection) {
    Outcome o =
        tcpt::run({h1({}),
                   h2({seg_row(1.0, "SYN", 5000, 99, "\"seq\": 100"),
                       seg_row(1.1, "SYN", 5000, 99, "\"seq\": 200, \"payload\": 10"),
                       seg_row(1.2, "ACK", 5001, 98, "\"seq\": 1, \"ack\": 5000"), seg_row(1.3, "RST", 5002, 99),
                       seg_row(1.4, "RST|ACK", 5002, 97), seg_row(1.5, "PSH", 5003, 99, "\"seq\": 7, \"payload\": 3"),
                       seg_row(2.0, "SYN", 6000, 99, "\"seq\": 1, \"src addr\": \"10.0.0.2\""),
                       seg_row(2.0, "SYN", 6001, 99, "\"seq\": 1, \"src addr\": \"10.0.1.2\"")}),
                   h3()});
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    const std::string tail = " win 0 up 0 len 0 ";
    const std::string none = " keys -1 -1 mss - wscale - sackp - sack - payload 0";
    EXPECT_EQ(peer_segments(o),
              (std::vector<std::string>{
                  "from 10.0.0.1 to 10.0.0.2 tos 0 ports 99 5000 seq 0 ack 101" + tail + "flags RST|ACK" + none,
                  "from 10.0.0.1 to 10.0.0.2 tos 0 ports 99 5000 seq 0 ack 211" + tail + "flags RST|ACK" + none,
                  "from 10.0.0.1 to 10.0.0.2 tos 0 ports 98 5001 seq 5000 ack 0" + tail + "flags RST" + none,
                  "from 10.0.0.1 to 10.0.0.2 tos 0 ports 99 5003 seq 0 ack 10" + tail + "flags RST|ACK" + none,
                  "from 10.0.0.1 to 10.0.0.2 tos 0 ports 99 6000 seq 0 ack 2" + tail + "flags RST|ACK" + none,
                  "from 10.0.0.1 to 10.0.1.2 tos 0 ports 99 6001 seq 0 ack 2" + tail + "flags RST|ACK" + none}));
    EXPECT_EQ(o.log_count("TCP RST received for invalid connection"), 1);
    EXPECT_EQ(o.log_count("TCP ACK received for invalid connection"), 1);
    EXPECT_EQ(o.log_count("SYN (open) received for invalid connection\n Responding with RST ACK\n\n Local Port: 99, "
                          "Remote Port: 5000\n Remote Address: 10.0.0.2"),
              2);
    EXPECT_EQ(o.log_count("Segment received for invalid connection"), 1);
}

// Listeners on port 80 for (any, any) and (10.0.0.2, any): a SYN from
// 10.0.0.2 goes to the second, one from 10.0.1.2 to the first, which then
// serves only 10.0.1.2 and its port; a listener with type of service -1
// takes the SYN's.
TEST_F(TcpManager, ListenerBestMatch) {
    Outcome o = tcpt::run(
        {h1({listen_row(0.5, 80), listen_row(0.5, 80, "\"remote address\": \"10.0.0.2\""),
             listen_row(0.5, 81, "\"type of service\": -1")}),
         h2({seg_row(1.0, "SYN", 6000, 80, "\"src addr\": \"10.0.1.2\", \"local key\": 7"),
             seg_row(1.1, "SYN", 6001, 80, "\"src addr\": \"10.0.0.2\""),
             seg_row(1.2, "SYN", 6002, 80, "\"src addr\": \"10.0.1.2\""),
             seg_row(1.3, "SYN", 6000, 80, "\"src addr\": \"10.0.1.2\""), seg_row(1.4, "SYN", 6003, 81, "\"tos\": 3")}),
         h3()});
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    const auto c1 = conn_lines(o, 1), c2 = conn_lines(o, 2), c3 = conn_lines(o, 3);
    ASSERT_EQ(c1.size(), 3u);
    EXPECT_NE(c1[1].find("code 7 packet tcp_seg_v2 160 count 0 flags 2 state OPEN ports 80 6000 rem 10.0.1.2 "
                         "local 10.0.0.1 keys 0 7 "),
              std::string::npos)
        << c1[1];
    EXPECT_NE(c1[2].find("ports 80 6000 rem 10.0.1.2 local 10.0.0.1 keys -1 -1 "), std::string::npos)
        << "found again by its addresses, taking the segment's keys: " << c1[2];
    ASSERT_EQ(c2.size(), 2u);
    EXPECT_NE(c2[1].find("ports 80 6001 rem 10.0.0.2 local 10.0.0.1"), std::string::npos) << c2[1];
    ASSERT_EQ(c3.size(), 2u);
    EXPECT_EQ(field(c3[0], "tos"), "-1");
    EXPECT_EQ(field(c3[1], "tos"), "3");
    const auto segs = peer_segments(o);
    ASSERT_EQ(segs.size(), 1u) << "only the SYN from 10.0.1.2 port 6002 is refused";
    EXPECT_NE(segs[0].find("to 10.0.1.2 tos 0 ports 80 6002"), std::string::npos) << segs[0];
    EXPECT_EQ(stat_sum(o, "TCP.Active Connection Count"), 3.0) << "one per SYN that reached a listener";
}

// A listener that a SYN took to SYN_RCVD and a SYN with RST brings back to
// LISTEN no longer counts as an active connection; a plain RST on the way
// does not change the count.
TEST_F(TcpManager, SynWithResetBackToListen) {
    for (const char *flags : {"SYN|RST", "RST"}) {
        SCOPED_TRACE(flags);
        for (auto st : {std::pair<int, const char *>{0, "LISTEN"}, {1, "SYN_RCVD"}, {2, "LISTEN"}})
            tm_tcp_conn_states().push_back({"h1", 1, st.first, st.second});
        Outcome o =
            tcpt::run({h1({listen_row(0.5, 80)}), h2({seg_row(1.0, "SYN", 5000, 80), seg_row(2.0, flags, 5000, 80)})});
        ASSERT_EQ(o.result.status, 0) << o.fatal();
        ASSERT_EQ(conn_lines(o, 1).size(), 3u);
        EXPECT_EQ(stat_sum(o, "TCP.Active Connection Count"), std::string(flags) == "RST" ? 1.0 : 0.0);
        tm_tcp_conn_states().clear();
    }
}

// A segment with a valid key reaches its TCB whatever its addresses; a key
// whose slot has been given to another TCB finds nothing.
TEST_F(TcpManager, ConnectionKeys) {
    tm_tcp_conn_ends().push_back({"h1", 1, TcpC_Ev_Close, TcpC_Status_Closed});
    Outcome o =
        tcpt::run({h1({open_row(0.5, kH2, 80), open_row(0.6, kH2, 81), cmd_row(1.0, "close"), open_row(1.5, kH2, 82)}),
                   h2({seg_row(2.0, "ACK", 1, 7777, "\"remote key\": 1, \"local key\": 42"),
                       seg_row(2.1, "ACK", 1, 7777, "\"remote key\": 0, \"ack\": 999")})});
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    const auto c2 = conn_lines(o, 2);
    ASSERT_EQ(c2.size(), 2u);
    EXPECT_NE(c2[1].find("code 7 packet tcp_seg_v2 160 count 0 flags 16 state OPEN ports 1025 81 rem 10.0.0.2 "
                         "local 10.0.0.1 keys 1 42 "),
              std::string::npos)
        << c2[1];
    EXPECT_EQ(field(conn_lines(o, 3).at(0), "keys"), "16777216");
    EXPECT_EQ(conn_lines(o, 3).size(), 1u) << "the stale key does not reach the slot's new TCB";
    const auto segs = peer_segments(o);
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_NE(segs[0].find("ports 7777 1 seq 999 ack 0 win 0 up 0 len 0 flags RST "), std::string::npos) << segs[0];
}

// Commands for connections the manager does not know: a SEND's packet is
// destroyed (the next SEND delivers its own), and only valid SENDs count as
// load; RECEIVE and CLOSE get -1; an ABORT counts and is answered with
// status 4. A connection's end frees its TCB; another status is reported.
TEST_F(TcpManager, CommandsAndConnectionEnds) {
    tm_tcp_conn_ends().push_back({"h1", 1, TcpC_Ev_Close, TcpC_Status_Closed});
    tm_tcp_conn_ends().push_back({"h1", 2, TcpC_Ev_Abort, 7});
    Outcome o = tcpt::run(
        {h1({open_row(0.5, kH2, 80), open_row(0.6, kH2, 81), cmd_row(1.0, "send", "\"conn_id\": 99, \"size\": 50"),
             cmd_row(1.1, "send", "\"size\": 100"), cmd_row(1.2, "send", "\"size\": 10, \"urgent\": 1"),
             cmd_row(1.3, "receive", "\"count\": 5"), cmd_row(1.4, "receive", "\"conn_id\": 98"),
             cmd_row(1.5, "close", "\"conn_id\": 97"), cmd_row(1.6, "abort", "\"conn_id\": 42"), cmd_row(2.0, "close"),
             cmd_row(3.0, "send", "\"size\": 20"), cmd_row(4.0, "abort", "\"connection\": 1"),
             cmd_row(5.0, "receive", "\"connection\": 1")}),
         h2()});
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    EXPECT_EQ(conn_lines(o, 1),
              (std::vector<std::string>{
                  "code 1 packet none count 0 flags 0 state OPEN ports 1024 80 rem 10.0.0.2 local Invalid keys 0 -1 "
                  "tos 0 strm 1 mss 1460",
                  "code 3 packet unformatted 800 count 0 flags 0 state OPEN ports 1024 80 rem 10.0.0.2 local Invalid "
                  "keys 0 -1 tos 0 strm 1 mss 1460",
                  "code 3 packet unformatted 80 count 0 flags 32 state OPEN ports 1024 80 rem 10.0.0.2 local Invalid "
                  "keys 0 -1 tos 0 strm 1 mss 1460",
                  "code 4 packet none count 5 flags 0 state OPEN ports 1024 80 rem 10.0.0.2 local Invalid keys 0 -1 "
                  "tos 0 strm 1 mss 1460",
                  "code 5 packet none count 0 flags 0 state OPEN ports 1024 80 rem 10.0.0.2 local Invalid keys 0 -1 "
                  "tos 0 strm 1 mss 1460",
                  "ended status 3"}));
    EXPECT_EQ(o.log_count("TCP SEND did not specify valid\n connection ID: 99"), 1);
    EXPECT_EQ(o.log_count("TCP SEND did not specify valid\n connection ID: 1\n"), 1) << "connection 1 has ended";
    EXPECT_EQ(o.log_count("TCP RECEIVE did not specify valid\n connection ID: 98"), 1);
    EXPECT_EQ(o.log_count("TCP CLOSE did not specify valid\n connection ID: 97"), 1);
    EXPECT_EQ(o.log_count("TCP ABORT did not specify valid\n connection ID: 42"), 1);
    EXPECT_EQ(o.log_count("Unknown status received for \n connection ID 2"), 1);
    EXPECT_EQ(o.log_count("TCP RECEIVE failed - unable to invoke TCP socket process."), 1)
        << "connection 2's TCB stays after a status other than 3 or 4";
    const auto status = o.lines("h1.app status");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_NE(status[0].find("at 1.6: conn_id 42 status 4"), std::string::npos) << status[0];
    const simk::StatRecord *bytes = o.stat("TCP.Load (bytes)");
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes->sum, 110.0);
    EXPECT_EQ(stat_sum(o, "TCP.Load (packets)"), 2.0);
    EXPECT_EQ(stat_sum(o, "TCP Connection.Load (bytes)", 1), 110.0);
    EXPECT_EQ(stat_sum(o, "TCP.Connection Aborts"), 2.0);
    EXPECT_EQ(stat_sum(o, "TCP.Active Connection Count"), 1.0) << "two opened, one ended";
}

// Automatic segment size: the first interface's MTU less 40 at the first
// OPEN, kept for later connections; a node with no or two IP processes
// ends the run.
TEST_F(TcpManager, AutomaticSegmentSize) {
    struct Case {
        const char *name, *modules, *expect;
    } cases[] = {
        {"mtu 1500", "", "mss 1460"},
        {"mtu 576", "", "mss 536"},
        {"no ip", "", "Either zero or several IP processes"},
        {"two ip", "\"ip_encap\": {\"process model\": \"tm_hook\"}", "Either zero or several IP processes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tm_hooks()["ip_encap"] = [](TmHookCtx &ctx) {
            if (ctx.invocation != 0) return;
            NmuPrT_Process_Record *rec =
                nmu_pr_process_register(prim_topo_parent(prim_id_self()), prim_id_self(), prim_pro_self(), "fake");
            nmu_pr_attr_set(rec, "protocol", NmuPrC_String, "ip", (const char *)NULL);
        };
        tcpt::Node n = h1({open_row(1.0, kH2, 80), listen_row(1.5, 80)});
        n.modules = c.modules;
        if (std::string(c.name) == "no ip") n.ip_extra = "\"process model\": \"tm_hook\"";
        std::string text = tcpt::scenario_text({n, h2()});
        if (std::string(c.name) == "mtu 576")
            text = tcpt::replaced(text, "\"10.0.0.1\", \"subnet mask\": \"255.255.255.0\"",
                                  "\"10.0.0.1\", \"subnet mask\": \"255.255.255.0\", \"mtu\": 576");
        Outcome o = tcpt::run(text);
        if (std::string(c.expect).rfind("mss", 0) == 0) {
            ASSERT_EQ(o.result.status, 0) << o.fatal();
            ASSERT_EQ(conn_lines(o, 1).size(), 1u);
            ASSERT_EQ(conn_lines(o, 2).size(), 1u);
            EXPECT_EQ("mss " + field(conn_lines(o, 1)[0] + " ", "mss"), c.expect);
            EXPECT_EQ("mss " + field(conn_lines(o, 2)[0] + " ", "mss"), c.expect) << "kept";
        } else {
            EXPECT_EQ(o.result.status, 1) << o.result.error;
            EXPECT_NE(o.fatal().find(c.expect), std::string::npos) << o.fatal();
            EXPECT_NE(o.fatal().find("Error in TCP dispatch process (tcp_manager_v3):"), std::string::npos);
        }
        tm_hooks().clear();
    }
}

// Per-connection statistics exist for ids below 32, named after the peer
// and the application of its port (the remote port of an active
// connection, the local one of a listener, named when a SYN reaches it).
// The connection table has no line for ids of 32 and above either.
TEST_F(TcpManager, PerConnectionStatistics) {
    Rows rows = {listen_row(1.0, 25)};
    for (int i = 0; i < 31; ++i) rows.push_back(open_row(1.0, kH2, 80));
    rows.push_back(cmd_row(1.5, "send", "\"connection\": 31, \"size\": 5"));
    tcpt::Node n = h1(rows);
    n.modules = "\"tcp\": {\"TCP Parameters\": [{\"Connection Information\": 1}]}";
    Outcome o = tcpt::run({n, h2({seg_row(2.0, "SYN", 5000, 25)})});
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    ASSERT_EQ(open_results(o).back(), 32);
    const char *const names[] = {"TCP Connection.Load (bytes)", "TCP Connection.Load (packets)",
                                 "TCP Connection.Load (bytes/sec)", "TCP Connection.Load (packets/sec)"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        const simk::StatRecord *passive = o.stat(name, "h1.tcp", 1), *active = o.stat(name, "h1.tcp", 2);
        ASSERT_NE(passive, nullptr);
        ASSERT_NE(active, nullptr);
        EXPECT_EQ(passive->annotation, "(Conn 1, Port 5000) <--> h2 (E-mail)");
        EXPECT_EQ(active->annotation, "(Conn 2, Port 80) <--> h2 (HTTP)");
        EXPECT_NE(o.stat(name, "h1.tcp", 31), nullptr);
        EXPECT_EQ(o.stat(name, "h1.tcp", 32), nullptr);
    }
    EXPECT_EQ(stat_sum(o, "TCP.Load (bytes)"), 5.0) << "connection 32's data counts for the node";
    EXPECT_NE(o.out.find("\t   31     ACTIVE"), std::string::npos);
    EXPECT_EQ(o.out.find("\t   32 "), std::string::npos);
}

// The end-of-simulation connection table, text for text.
TEST_F(TcpManager, ConnectionTable) {
    const std::string rule = "\t-------- -------- ----------------- ------ ------ ---------- ----------\n";
    const std::string header =
        "\n\n\t\t\t\tTCP Connection Information\n\t\t\t\t==========================\n\n"
        "\t\t\t\t     Node: \"h1\"\n\t\t\t\t   Subnet: \"t\"\n\n" +
        rule +
        "\t  Conn     Conn       Remote IP      Rem.   Local    Start      End    \n"
        "\t   ID      Type        Address       Port   Port     Time       Time   \n" +
        rule;
    struct Case {
        const char *name;
        int info;
        Rows script;
        std::string expect;
    } cases[] = {
        {"off", 0, {open_row(1.0, kH2, 80)}, ""},
        {"no connections", 1, {}, header + rule},
        {"every kind of entry",
         1,
         {open_row(1.0, kH2, 80), listen_row(1.0, 80), listen_row(1.0, 81), listen_row(1.0, 82), listen_row(1.0, 0),
          cmd_row(2.0, "close", "\"connection\": 0"), cmd_row(2.0, "close", "\"connection\": 2"),
          cmd_row(2.0, "close", "\"connection\": 4")},
         header + "\t   1      ACTIVE   10.0.0.2          80     1024        1.0        2.0\n" +
             "\t   2      PASSIVE  N/A               N/A    80          N/A        N/A\n" +
             "\t   N/A    PASSIVE  N/A               N/A    81          1.0        2.0\n" +
             "\t   4      ACTIVE   10.0.0.2          5000   82          1.5        N/A\n" + rule},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int id : {1, 3, 5}) tm_tcp_conn_ends().push_back({"h1", id, TcpC_Ev_Close, TcpC_Status_Closed});
        tm_tcp_conn_states().push_back({"h1", 4, 0, "LISTEN"});
        tcpt::Node n = h1(c.script);
        n.modules = "\"tcp\": {\"TCP Parameters\": [{\"Connection Information\": " + std::to_string(c.info) + "}]}";
        Outcome o = tcpt::run({n, h2({seg_row(1.5, "SYN", 5000, 82)})});
        ASSERT_EQ(o.result.status, 0) << o.fatal();
        EXPECT_EQ(o.out, c.expect);
        tm_tcp_conn_ends().clear();
        tm_tcp_conn_states().clear();
    }
}

// Every "TCP Parameters" attribute must be readable: a missing one ends
// the run with its group's message and the module's name.
TEST_F(TcpManager, MissingParameterEndsTheRun) {
    struct Case {
        const char *attr, *message;
    } cases[] = {
        {"Maximum Segment Size", "Unable to get MSS from attribute."},
        {"RTT Gain", "Unable to get retransmission attributes."},
        {"Maximum Connect Attempts", "Unable to get retransmission attempt limits."},
        {"Persistence Timeout", "Unable to get persistence timeout duration attribute."},
        {"Connection Information", "Unable to get Connection Information attribute."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attr);
        tcpt::Node n = h1({});
        // The node model's own "TCP Parameters", the TCP schema's
        // definition less the attribute.
        const std::string params =
            tcpt::node_model_text(PMSIM_SOURCE_DIR "/scenarios/models/tcp.json", "TCP Parameters");
        ASSERT_FALSE(params.empty());
        n.model = tcpt::replaced(n.model, tcpt::kTcpModel,
                                 std::string(tcpt::kTcpModel) + " \"attributes\": {\"TCP Parameters\": " + params + "},");
        const std::string key = "\"" + std::string(c.attr) + "\": ";
        const size_t at = n.model.find(key);
        ASSERT_NE(at, std::string::npos);
        n.model.erase(at, n.model.find(',', at) + 1 - at);
        Outcome o = tcpt::run({n, h2()});
        EXPECT_EQ(o.result.status, 1);
        EXPECT_EQ(o.fatal(), std::string("Error in TCP dispatch process (tcp_manager_v3):\n") + c.message +
                                 "\nTCP module: h1.tcp\n");
    }
}

// A zero "Maximum ACK Delay" is reported in the configuration log by each
// manager, the first of the run included.
TEST_F(TcpManager, ZeroAckDelayIsReported) {
    tcpt::Node n = h1({});
    n.modules = "\"tcp\": {\"TCP Parameters\": [{\"Maximum ACK Delay\": 0.0}]}";
    Outcome o = tcpt::run({n, h2()});
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    EXPECT_EQ(o.log_count("\"Maximum Ack Delay\" model attribute\n is set to 0.0"), 1);
}

// Under the debugger: the "tcp" trace reports what the manager does with
// unexpected input, and the diagnostic listing shows every TCB.
TEST_F(TcpManager, TraceAndDiagnostics) {
    static std::vector<std::string> odb;
    odb.clear();
    tm_hooks()["probe"] = [](TmHookCtx &c) {
        if (c.invocation == 0) prim_intrpt_schedule_self(3.0, 0);
        if (c.invocation != 1) return;
        PrgT_List *found = prim_prg_list_create();
        nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid,
                                prim_topo_parent(prim_id_self()), "protocol", NmuPrC_String, "tcp", (const char *)NULL);
        ASSERT_EQ(prim_prg_list_size(found), 1);
        Prohandle manager{};
        nmu_pr_attr_get(static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0)), "process handle",
                        NmuPrC_Prohandle, &manager);
        prim_prg_list_destroy(found);
        prim_pro_diag(manager);
    };
    tcpt::Node n = h1({open_row(1.0, kH2, 80), cmd_row(1.5, "send", "\"conn_id\": 99")});
    n.model = tcpt::replaced(n.model, "{\"name\": \"app\",",
                             "{\"name\": \"probe\", \"process model\": \"tm_hook\"}, {\"name\": \"app\",");
    Outcome o = tcpt::run(tcpt::scenario_text({n, h2({seg_row(2.0, "SYN", 5000, 99, "\"seq\": 100")})}),
                          [](simk::RunOptions &opt) {
                              opt.trace_labels = {"tcp"};
                              opt.odb_sink = [](const std::string &line) { odb.push_back(line); };
                          });
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    const std::string all = kt::joined(odb);
    for (const char *line : {"SEND command issued to invalid connection (99)", "Receiving <--",
                             "Unexpected SYN received: Responding with RST ACK", "Sending -->",
                             "TCB list:", "Connection (1) information: state (OPEN)", "Application objid",
                             "Type of Service: Best Effort (0),", "traffic through stream (1)", "Socket information:",
                             "Local port: ( 1024)\tRemote port: (   80)", " Local Key: (    0)\t Remote key: (   -1)",
                             "Remote IP Address: (10.0.0.2)  Advertised Local IP Address: (Invalid)"})
        EXPECT_NE(all.find(line), std::string::npos) << line << "\n" << all;
}

// The scripted peer itself, as every TCP test relies on it: a timed
// segment with every header field and option crosses IP as written, and an
// answer takes its ports, destination, acknowledgement and key from the
// segment it answers.
TEST_F(TcpManager, ScriptedPeerSendsAndRecordsEveryField) {
    tcpt::Node a = tcpt::peer_node(
        "h1", kH1, kH2, kH2,
        {seg_row(1.0, "FIN|SYN|PSH|ACK|URG", 1234, 80,
                 "\"seq\": 4294967290.0, \"ack\": 77, \"window\": 8760, \"urgent pointer\": 3, \"payload\": 10, "
                 "\"local key\": 5, \"remote key\": 6, \"MSS Option\": 1460, \"Window Scaling Option\": 2, "
                 "\"SACK-Permitted Option\": 1, \"SACK Option\": \"100-200 300-400\", \"tos\": 2")});
    tcpt::Node b = tcpt::peer_node(
        "h2", kH2, kH1, kH1,
        {"\"answer\": 1, \"flags\": \"ACK\", \"seq\": 1, \"ack received\": 1, \"key received\": 1, \"local key\": 9"});
    Outcome o = tcpt::run({a, b});
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    const auto there = o.lines("h2.tcp seg at "), back = o.lines("h1.tcp seg at ");
    ASSERT_EQ(there.size(), 1u);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(there[0].substr(there[0].find(": ") + 2),
              "from 10.0.0.1 to 10.0.0.2 tos 2 ports 1234 80 seq 4294967290 ack 77 win 8760 up 3 len 12 flags "
              "FIN|SYN|PSH|ACK|URG keys 5 6 mss 1460 wscale 2 sackp 1 sack 100-200 300-400 payload 10");
    EXPECT_EQ(back[0].substr(back[0].find(": ") + 2),
              "from 10.0.0.2 to 10.0.0.1 tos 0 ports 80 1234 seq 1 ack 6 win 0 up 0 len 0 flags ACK keys 9 5 mss - "
              "wscale - sackp - sack - payload 0");
}

// The scripted application's side of a connection: it answers an open
// offer with its "accept status" (the offer stays the sender's), and
// records and destroys the indications and delivered packets it gets.
TEST_F(TcpManager, ScriptedApplicationRecordsWhatItReceives) {
    static int accept = -1;
    tm_hooks()["conn"] = [](TmHookCtx &c) {
        if (c.invocation == 0) prim_intrpt_schedule_self(1.0, 0);
        if (c.invocation != 1) return;
        const Objid app = prim_id_from_name(prim_topo_parent(prim_id_self()), PRIMC_OBJTYPE_ANY, "app");
        Ici *offer = prim_ici_create(TcpC_Open_Ind_Ici_Format);
        prim_ici_attr_set(offer, "conn id", 3);
        prim_ici_attr_set(offer, "rem addr", mt::addr(10, 0, 0, 2));
        prim_ici_attr_set(offer, "rem port", 5000);
        prim_ici_install(offer);
        prim_intrpt_force_remote(5, app);
        prim_ici_attr_get(offer, "accept status", &accept);
        prim_ici_destroy(offer);
        Ici *data = prim_ici_create(TcpC_Status_Ind_Ici_Format);
        prim_ici_attr_set(data, "conn_id", 3);
        prim_ici_attr_set(data, "status", TcpC_Status_Data);
        prim_ici_attr_set(data, "urgent", 1);
        prim_ici_install(data);
        prim_pk_send_forced(prim_pk_create(200), 0);
        Ici *open = prim_ici_create(TcpC_Status_Ind_Ici_Format);
        prim_ici_attr_set(open, "conn_id", 3);
        prim_ici_attr_set(open, "status", TcpC_Status_Open);
        prim_ici_install(open);
        prim_intrpt_schedule_remote(1.5, 0, app);
        prim_ici_install(NULL);
    };
    tcpt::Node n = h1({}, "\"accept status\": 6");
    n.model = tcpt::replaced(n.model, "{\"name\": \"app\",",
                             "{\"name\": \"conn\", \"process model\": \"tm_hook\"}, {\"name\": \"app\",");
    n.model = tcpt::replaced(n.model, tcpt::kLastStream,
                             std::string(tcpt::kLastStream) +
                                 ", {\"src\": \"conn\", \"src stream\": 0, \"dest\": \"app\", \"dest stream\": 1}");
    Outcome o = tcpt::run({n, h2()});
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    EXPECT_EQ(accept, 6);
    EXPECT_EQ(o.lines("h1.app"), (std::vector<std::string>{
                                     "h1.app open ind at 1: conn id 3 rem addr 10.0.0.2 rem port 5000 accept 6",
                                     "h1.app packet at 1: bytes 25 created 1 id " +
                                         field(o.lines("h1.app packet").at(0), "id") + " conn_id 3 status 1 urgent 1",
                                     "h1.app status at 1.5: conn_id 3 status 2 urgent 0"}));
}

// An application that opens in its own first invocation at time 0 forces
// the command on a manager still waiting for its start-up self interrupt:
// the manager finishes its start-up, serves the command at once (the
// caller reads a valid id) and ignores the start-up interrupt when it
// comes. Over real connections the client's data then goes across and
// nothing ends the run.
TEST_F(TcpManager, CommandBeforeTheStartUpInterrupt) {
    const tcpt::Node server =
        h1({listen_row(0.0, 80), cmd_row(0.0, "receive", "\"count\": 3")}, "\"immediate start\": 1");
    const tcpt::Node client =
        tcpt::app_node("h2", kH2, kH1, {open_row(1.0, kH1, 80), cmd_row(1.0, "send", "\"count\": 3, \"size\": 500")});
    const Outcome o = tcpt::run(tcpt::scenario_text({server, client}), tcpct::model_library_first);
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    EXPECT_EQ(o.lines("h1.app open 0 "), std::vector<std::string>{"h1.app open 0 at 0: conn_id 1"});
    EXPECT_EQ(open_results(o, "h2.app"), std::vector<int>{1});
    EXPECT_EQ(o.lines("h1.app packet at ").size(), 3u) << kt::joined(o.journal);
    EXPECT_EQ(o.log_count("Unable to obtain ICI"), 0) << kt::joined(o.logs);
}

}  // namespace
