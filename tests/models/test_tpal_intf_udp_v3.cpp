// The TPAL UDP interface tpal_intf_udp_v3 on "tpal_host" nodes
// (scenarios/tpal_node_models.json) over the model library's UDP and IP:
// OPEN and the ephemeral ports, reuse of closed records, a refused
// binding, the matching of datagrams to sessions, sends, closes, RSVP, the
// binding of OPENs made while a listener takes its first peer, stale and
// unknown requests, the diagnostic print and the test scenario tpal_udp.json.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ip_scenario_run.h"
#include "model_test_support.h"
#include "results.h"
#include "tm_tpal_test_app.h"
#include "tpal_host_scenario.h"
#include "tpal_intf_udp_v3.h"
#include "tpal_support.h"

namespace {

using namespace tpht;

const char *kUdpToTpal = "\"dest\": \"udp\",\n          \"dest stream\": 1\n        }\n      ]";

// A "udp_app" module running udp_test_app with `script`, on UDP stream 2
// both ways.
std::string with_udp_app(const std::string &text, const std::string &script) {
    std::string t = tcpt::replaced(text, kModulesEnd,
                                   ", {\"name\": \"udp_app\", \"process model\": \"udp_test_app\", \"attributes\": "
                                   "{\"script\": \"" +
                                       script + "\"}}" + kModulesEnd);
    return tcpt::replaced(t, kUdpToTpal,
                          "\"dest\": \"udp\",\n          \"dest stream\": 1\n        }, {\"src\": \"udp\", \"src "
                          "stream\": 2, \"dest\": \"udp_app\", \"dest stream\": 0}, {\"src\": \"udp_app\", \"src "
                          "stream\": 0, \"dest\": \"udp\", \"dest stream\": 2}\n      ]");
}
// A node's RSVP process stand-in (RSVP on).
std::string with_rsvp(const std::string &text) {
    return tcpt::replaced(text, kModulesEnd,
                          ", {\"name\": \"rsvp\", \"process model\": \"tpal_test_rsvp\"}" + std::string(kModulesEnd));
}

Host host(const std::string &name, const std::vector<std::string> &script) { return pair_host(name, script); }

// Script rows.
std::string open_row(double t, const std::string &more) {
    char head[64];
    std::snprintf(head, sizeof head, "\"time\": %g, \"action\": \"open\", \"protocol\": \"udp\"", t);
    return head + (more.empty() ? "" : ", " + more);
}
std::string send_row(double t, int session, int size, int command = 0) {
    char row[128];
    std::snprintf(row, sizeof row, "\"time\": %g, \"action\": \"send\", \"session\": %d, \"size\": %d, \"command\": %d",
                  t, session, size, command);
    return row;
}
std::string req_row(double t, const std::string &action, int session) {
    char row[96];
    std::snprintf(row, sizeof row, "\"time\": %g, \"action\": \"%s\", \"session\": %d", t, action.c_str(), session);
    return row;
}
const char *kListen6000 = R"("flags": 2, "local port": 6000)";
const char *kToServer6000 = R"("host": "server", "remote port": 6000)";

// The "ind <code> at <t>" heads of a module's indications, in order.
std::vector<std::string> ind_heads(const Outcome &r, const std::string &module) {
    std::vector<std::string> v;
    for (const std::string &l : r.lines(module + " ind"))
        v.push_back(l.substr(module.size() + 1, l.find(':') - module.size() - 1));
    return v;
}

// The kinds of a module's journal lines, in order: "open", "ind <code>",
// "packet".
std::vector<std::string> codes(const std::vector<std::string> &lines) {
    std::vector<std::string> v;
    for (const std::string &l : lines) {
        const size_t at = l.find(' ') + 1;
        const std::string rest = l.substr(at);
        if (rest.rfind("ind ", 0) == 0)
            v.push_back(rest.substr(0, rest.find(' ', 4)));
        else
            v.push_back(rest.substr(0, rest.find(' ')));
    }
    return v;
}

// ---- probes, run inside a hook of the node ----

TpalT_Trans_Rec *probe_udp_record() {
    PrgT_List *transports = probe_tpal_svar<PrgT_List *>("transport_list");
    for (int i = 0; transports != nullptr && i < prim_prg_list_size(transports); ++i) {
        TpalT_Trans_Rec *rec = static_cast<TpalT_Trans_Rec *>(prim_prg_list_access(transports, i));
        if (std::string(rec->protocol) == "udp") return rec;
    }
    return nullptr;
}

PrgT_List *probe_udp_sessions() {
    const TpalT_Mod_Mem *mem = probe_tpal_svar<TpalT_Mod_Mem *>("mod_shared_mem_ptr");
    return mem != nullptr ? static_cast<PrgT_List *>(mem->udp_session_list) : nullptr;
}

// The "tpal_req" of the node's application session `index`.
Ici *probe_app_req(int index) {
    void *addr = nullptr;
    prim_ima_obj_svar_get(prim_id_from_name(prim_topo_parent(prim_id_self()), PRIMC_OBJTYPE_PROCESSOR, "app"),
                          "sessions", &addr);
    PrgT_List *sessions = addr != nullptr ? *static_cast<PrgT_List **>(addr) : nullptr;
    if (sessions == nullptr || index >= prim_prg_list_size(sessions)) return nullptr;
    return static_cast<TmT_Tpal_App_Session *>(prim_prg_list_access(sessions, index))->req;
}

// One line per session record: local port, flags, remote name and port,
// the command ICI's "rem_addr" and "rem_port".
std::vector<std::string> probe_udp_rows() {
    std::vector<std::string> rows;
    PrgT_List *list = probe_udp_sessions();
    for (int i = 0; list != nullptr && i < prim_prg_list_size(list); ++i) {
        const TpalT_Udp_Session *s = static_cast<const TpalT_Udp_Session *>(prim_prg_list_access(list, i));
        int addr = 0, port = 0;
        prim_ici_attr_get(s->udp_cmd_ici, "rem_addr", &addr);
        prim_ici_attr_get(s->udp_cmd_ici, "rem_port", &port);
        rows.push_back(std::to_string(s->local_port) + " flags " + std::to_string(s->flags) + " " +
                       (s->rem_name ? s->rem_name : "null") + ":" + std::to_string(s->rem_port) + " cmd " +
                       ip_address_dotted((IpT_Address)addr) + ":" + std::to_string(port));
    }
    return rows;
}

const char *kFatal = "Error in TPAL UDP interface process (tpal_intf_udp_v3):";

class TpalIntfUdp : public mt::FreshLibrary {};

// Every OPEN is confirmed at its own time; ephemeral ports count up from
// 1025; the session statistic follows every OPEN and close. After a CLOSE
// an ephemeral OPEN takes the closed active record with its port and a
// passive OPEN of an explicit port the closed passive record of that port:
// both succeed without a CREATE (UDP still holds the ports and would refuse
// a new one) and get a new "tpal_ind"; the old one is destroyed once after
// its 18 and 66, also when the application destroyed it at the 66.
TEST_F(TpalIntfUdp, OpensPortsAndReuse) {
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "the application destroys the 66's ICI" : "the application keeps it");
        tm_reset();
        Host c = host("client", {open_row(1.0, kToServer6000), open_row(1.5, kToServer6000),
                                 open_row(1.6, R"("flags": 2, "local port": 7000)"), req_row(2.0, "close", 0),
                                 req_row(2.0, "close", 2), open_row(3.0, kToServer6000),
                                 open_row(3.5, R"("flags": 2, "local port": 7000)"), send_row(4.0, 3, 100)});
        c.text = with_app_defs(tpal_host_text(), "\"destroy indication ICI on close\": false");
        c.app_values = std::string("\"destroy indication ICI on close\": ") + (destroy ? "true" : "false");
        Outcome r = run(scenario({c, host("server", {})}), {"tpal"});
        ASSERT_EQ(r.result.status, 0) << r.fatal();
        const std::vector<std::string> opens = r.lines("client.app open");
        ASSERT_EQ(opens.size(), 5u) << kt::joined(r.journal);
        EXPECT_EQ(opens[0], "client.app open 0: tid set sid set raddr server const no rport 6000 lport 1025 aal 0");
        EXPECT_EQ(opens[1], "client.app open 1: tid set sid set raddr server const no rport 6000 lport 1026 aal 0");
        EXPECT_EQ(opens[2],
                  "client.app open 2: tid set sid set raddr Unspecified TPAL Host const yes rport -1 lport 7000 aal 0");
        EXPECT_EQ(opens[3], "client.app open 3: tid set sid set raddr server const no rport 6000 lport 1025 aal 0");
        EXPECT_EQ(opens[4],
                  "client.app open 4: tid set sid set raddr Unspecified TPAL Host const yes rport -1 lport 7000 aal 0");
        EXPECT_EQ(
            ind_heads(r, "client.app"),
            (std::vector<std::string>{"ind 20 at 1", "ind 20 at 1.5", "ind 20 at 1.6", "ind 18 at 2", "ind 66 at 2",
                                      "ind 18 at 2", "ind 66 at 2", "ind 20 at 3", "ind 20 at 3.5"}));
        // The reused records' new indication ICIs carry the new sessions'
        // "Application ID" (their "Session ID" is the record, which the old
        // sessions' write-backs name too).
        const std::vector<std::string> inds = r.lines("client.app ind 20 at 3");
        ASSERT_EQ(inds.size(), 2u);
        EXPECT_NE(inds[0].find(" app 3 sess type 1"), std::string::npos) << inds[0];
        EXPECT_NE(inds[1].find(" app 4 sess type 2"), std::string::npos) << inds[1];
        EXPECT_EQ(values(r, "UDP.Number of Sessions over UDP", "client.tpal"),
                  (std::vector<double>{1, 2, 3, 2, 1, 2, 3}));
        EXPECT_EQ(values(r, "UDP.Session Send Rate (bytes)", "client.tpal"), (std::vector<double>{100}));
        EXPECT_EQ(r.odb_count("OPEN request failed"), 0);
        EXPECT_EQ(r.odb_count("Local port 1025 -> (server) port 6000"), 2);
        EXPECT_EQ(r.odb_count("Binding local port 7000 for incoming traffic."), 2);
    }
}

// A port that udp_test_app bound first: the OPEN fails with "Session ID"
// 0, the open-failure log entries for UDP, the trace and the breakpoint,
// and leaves no record and both counters where they were.
TEST_F(TpalIntfUdp, RefusedBindingLeavesNothing) {
    static std::vector<std::string> rows;
    static int node_sessions = -1;
    rows.clear();
    node_sessions = -1;
    Host c = host("client", {open_row(1.0, R"("host": "server", "remote port": 6000, "local port": 5000)"),
                             open_row(1.0, kToServer6000)});
    c.text = with_probe(with_udp_app(tpal_host_text(), "0.5 create 5000"), "client");
    tpt::at_time("client.probe", 2.0, [] {
        rows = probe_udp_rows();
        node_sessions = probe_tpal_svar<int>("num_sessions");
    });
    Outcome r = run(scenario({c, host("server", {})}), {"tpal", "tpal_intf_udp2.open-fail"});
    ASSERT_EQ(r.result.status, 0) << r.fatal();
    EXPECT_EQ(r.lines("client.udp_app create"),
              (std::vector<std::string>{"client.udp_app create 5000: status 1 strm_index 2"}));
    EXPECT_EQ(r.lines("client.app open 0:"),
              (std::vector<std::string>{
                  "client.app open 0: tid null sid null raddr server const no rport 6000 lport 5000 aal 0"}));
    EXPECT_EQ(ind_heads(r, "client.app"), (std::vector<std::string>{"ind 20 at 1"})) << "the second OPEN only";
    EXPECT_EQ(r.log_count("The application detected that the UDP Open\n failed"), 1);
    EXPECT_EQ(r.log_count(" UDP Application traffic is lower than"), 1);
    EXPECT_EQ(r.odb_count("OPEN request failed: local socket may already be bound."), 1);
    EXPECT_EQ(r.odb_count("breakpoint: tpal_intf_udp2.open-fail"), 1);
    EXPECT_EQ(rows, (std::vector<std::string>{"1025 flags 7 server:6000 cmd 10.0.0.2:6000"}));
    EXPECT_EQ(node_sessions, 1);
    EXPECT_EQ(values(r, "UDP.Number of Sessions over UDP", "client.tpal"), (std::vector<double>{1}));
}

// With every ephemeral port from 1025 to 5000 open the next OPEN gets 1024;
// one more finds no port: the two log entries and the end of the run.
TEST_F(TpalIntfUdp, EphemeralPortsRunOut) {
    std::vector<std::string> script;
    for (int i = 0; i < 3978; ++i) script.push_back(open_row(1.0, kToServer6000));
    Outcome r = run(scenario({host("client", script), host("server", {})}));
    EXPECT_EQ(r.result.fatal_lines, (std::vector<std::string>{kFatal, "Unable to assign local port index."}));
    const std::vector<std::string> opens = r.lines("client.app open");
    ASSERT_EQ(opens.size(), 3977u);
    EXPECT_NE(opens[3975].find(" lport 5000 "), std::string::npos) << opens[3975];
    EXPECT_NE(opens[3976].find(" lport 1024 "), std::string::npos) << opens[3976];
    EXPECT_EQ(r.log_count(" UDP Open failed - all ephemeral ports are in\n use"), 1);
    EXPECT_EQ(r.log_count(" UDP open failed - all ephemeral ports are in"), 1);
}

// Datagrams to a listener: the first from A binds it (18, then the data,
// A's name and port in both ICIs), later ones of A match it exactly, one of
// another peer B (another port of the client) matches nothing. A command-2
// datagram of 8 bits is a stray for a fresh listener, one of 16 bits binds
// it. A session to the group 224.1.1.1 takes a datagram from any host that
// comes from its remote port; one from a node without TPAL reaches nothing.
TEST_F(TpalIntfUdp, DatagramsFindTheirSessions) {
    static std::vector<std::string> rows;
    rows.clear();
    Host c = host("client", {open_row(1.0, kToServer6000), open_row(1.0, kToServer6000),
                             open_row(1.0, R"("host": "server", "remote port": 6001)"),
                             open_row(1.0, R"("host": "224.1.1.1", "remote port": 7000, "local port": 7000)"),
                             send_row(2.0, 0, 100), send_row(3.0, 0, 200), send_row(4.0, 1, 300),
                             send_row(5.0, 2, 1, 2), send_row(6.0, 2, 2, 2)});
    Host s = host("server", {open_row(0.5, kListen6000), open_row(0.5, R"("flags": 2, "local port": 6001)"),
                             open_row(0.5, R"("host": "client", "remote port": 7000, "local port": 7000)"),
                             send_row(7.0, 2, 50)});
    s.text = with_probe(tpal_host_text(), "server");
    tpt::at_time("server.probe", 6.5, [] { rows = probe_udp_rows(); });
    Outcome r = run(scenario({c, s}), {"tpal"});
    ASSERT_EQ(r.result.status, 0) << r.fatal();
    EXPECT_EQ(codes(r.lines("server.app")),
              (std::vector<std::string>{"open", "open", "open", "ind 20", "ind 20", "ind 20", "ind 18", "packet",
                                        "packet", "ind 18", "packet"}));
    const std::vector<std::string> pks = r.lines("server.app packet");
    ASSERT_EQ(pks.size(), 3u) << kt::joined(r.journal);
    EXPECT_NE(pks[0].find("bits 800 command 0"), std::string::npos) << pks[0];
    EXPECT_NE(pks[0].find("session 0 app 0 sess type 2 app type -1 raddr client rport 1025"), std::string::npos)
        << pks[0];
    EXPECT_NE(pks[1].find("bits 1600 command 0"), std::string::npos) << pks[1];
    EXPECT_NE(pks[2].find("bits 16 command 2"), std::string::npos) << pks[2];
    EXPECT_NE(pks[2].find("session 1 app 1 sess type 2 app type -1 raddr client rport 1027"), std::string::npos)
        << pks[2];
    EXPECT_EQ(r.odb_count("Ignoring received data for nonexistent session."), 2) << "B's datagram and the stray";
    EXPECT_EQ(r.odb_count("Stray Packet Received discarding\n"), 1);
    EXPECT_EQ(r.odb_count("OPEN indication"), 2);
    EXPECT_EQ(rows, (std::vector<std::string>{"6000 flags 5 client:1025 cmd 10.0.0.1:1025",
                                              "6001 flags 5 client:1027 cmd 10.0.0.1:1027",
                                              "7000 flags 7 client:7000 cmd 10.0.0.1:7000"}));
    // The group session: its write-back, and the server's datagram.
    EXPECT_EQ(r.lines("client.app open 3:"),
              (std::vector<std::string>{
                  "client.app open 3: tid set sid set raddr 224.1.1.1 const no rport 7000 lport 7000 aal 0"}));
    const std::vector<std::string> cp = r.lines("client.app packet");
    ASSERT_EQ(cp.size(), 1u) << kt::joined(r.journal);
    EXPECT_NE(cp[0].find("bits 400 command 0"), std::string::npos) << cp[0];
    EXPECT_NE(cp[0].find("session 3 app 3"), std::string::npos) << cp[0];

    // From a node without TPAL (a "tcp_host" whose udp_test_app sends).
    tm_reset();
    Host peer;
    peer.name = "peer";
    peer.tpal = false;
    peer.ip = "10.0.0.2";
    peer.gateway = "10.0.0.1";
    peer.text = tcpt::replaced(tcpt::node_model_text(PMSIM_SOURCE_DIR "/scenarios/tcp_node_models.json", "tcp_host"),
                               "{\n          \"name\": \"udp_app\"\n        }",
                               "{\"name\": \"udp_app\", \"process model\": \"udp_test_app\", \"attributes\": "
                               "{\"script\": \"2 send 10 10.0.0.1 6000 6000\"}}");
    r = run(scenario({host("client", {open_row(1.0, kListen6000)}), peer}), {"tpal"});
    ASSERT_EQ(r.result.status, 0) << r.fatal();
    EXPECT_EQ(r.odb_count("Received UDP packet from unregistered host."), 1);
    EXPECT_EQ(r.odb_count("Ignoring received data for nonexistent session."), 1);
    EXPECT_EQ(codes(r.lines("client.app")), (std::vector<std::string>{"open", "ind 20"}));
}

// CLOSE and ABORT requests give 18 and then 66 at once; a last packet
// (command 5) closes after it is sent with 66 only. A second CLOSE on the
// closed record warns and schedules nothing; data on it warns and is
// destroyed (the breakpoint with the trace on).
TEST_F(TpalIntfUdp, Closes) {
    struct Case {
        std::vector<std::string> rows;
        std::vector<std::string> client;  // the client application's journal kinds
        int sent;                         // packets sent
    } cases[] = {
        {{req_row(2.0, "close", 0)}, {"open", "ind 20", "ind 18", "ind 66"}, 0},
        {{req_row(2.0, "abort", 0)}, {"open", "ind 20", "ind 18", "ind 66"}, 0},
        {{send_row(2.0, 0, 100, 5)}, {"open", "ind 20", "ind 66"}, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.rows[0]);
        tm_reset();
        std::vector<std::string> rows = {open_row(1.0, kToServer6000)};
        rows.insert(rows.end(), k.rows.begin(), k.rows.end());
        rows.push_back(req_row(3.0, "close", 0));
        rows.push_back(send_row(4.0, 0, 100));
        Outcome r = run(scenario({host("client", rows), host("server", {open_row(0.5, kListen6000)})}),
                        {"tpal", "tpal_intf_udp2.send-closed"});
        ASSERT_EQ(r.result.status, 0) << r.fatal();
        EXPECT_EQ(codes(r.lines("client.app")), k.client);
        const std::vector<std::string> inds = r.lines("client.app ind");
        for (size_t i = 1; i < inds.size(); ++i) EXPECT_NE(inds[i].find(" at 2:"), std::string::npos) << inds[i];
        EXPECT_EQ(values(r, "UDP.Number of Sessions over UDP", "client.tpal"), (std::vector<double>{1, 0}));
        EXPECT_EQ(values(r, "UDP.Session Send Rate (packets)", "client.tpal").size(), (size_t)k.sent);
        EXPECT_EQ(r.odb_count("Closing TPAL/UDP session."), 1);
        EXPECT_EQ(r.odb_count("Ignoring received CLOSE/ABORT request for closed session."), 1);
        EXPECT_EQ(r.odb_count("Tried to send data to closed session; SEND request ignored."), 1);
        EXPECT_EQ(r.odb_count("breakpoint: tpal_intf_udp2.send-closed"), 1);
        EXPECT_EQ(codes(r.lines("server.app")).size(), 2u + 2 * k.sent) << kt::joined(r.journal);
    }
}

// A listener that sends before any peer has no remote unless its data's
// "tpal_req" names one: without, the run ends; with one (written into the
// request by a hook), the packet goes there and the listener stays
// unbound.
TEST_F(TpalIntfUdp, ListenerSends) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "remote named" : "no remote");
        tm_reset();
        Host s = host("server", {open_row(0.5, kListen6000), send_row(1.0, 0, 100)});
        s.text = with_probe(tpal_host_text(), "server");
        if (named)
            tpt::at_time("server.probe", 0.9, [] {
                Ici *req = probe_app_req(0);
                prim_ici_attr_set(req, "Remote Address", (void *)"client");
                prim_ici_attr_set(req, "Remote Port", 5555);
            });
        Outcome r = run(scenario({host("client", {open_row(0.5, R"("flags": 2, "local port": 5555)")}), s}));
        if (!named) {
            EXPECT_EQ(r.result.fatal_lines,
                      (std::vector<std::string>{kFatal, "Unable to send data: remote address has not been set."}));
            continue;
        }
        ASSERT_EQ(r.result.status, 0) << r.fatal();
        EXPECT_EQ(codes(r.lines("client.app")), (std::vector<std::string>{"open", "ind 20", "ind 18", "packet"}));
        EXPECT_NE(r.lines("client.app packet")[0].find("raddr server rport 6000"), std::string::npos)
            << kt::joined(r.journal);
    }
}

// RSVP on (tpal_test_rsvp) and "RSVP Parameters" wanting a reservation: the
// start at the first sent packet that is not command 2, once, towards the
// peer's address and port, the end at the close; the passive listener
// that echoes never asks.
TEST_F(TpalIntfUdp, ReservationsOfActiveSessions) {
    const std::string rsvp = R"(, "rsvp": 1, "rsvp out rate": 500, "rsvp out size": 50)";
    Host c = host("client", {open_row(1.0, std::string(kToServer6000) + rsvp), send_row(2.0, 0, 10, 2),
                             send_row(3.0, 0, 10), send_row(4.0, 0, 10), req_row(5.0, "close", 0)});
    c.text = with_rsvp(tpal_host_text());
    Host s = host("server", {open_row(0.5, std::string(kListen6000) + rsvp + R"(, "echo": true)")});
    s.text = with_rsvp(tpal_host_text());
    Outcome r = run(scenario({c, s}), {"rsvp"});
    ASSERT_EQ(r.result.status, 0) << r.fatal();
    std::vector<std::string> trace;
    for (const std::string &l : r.odb)
        if (l.find("RSVP") != std::string::npos || l.find("Destination") != std::string::npos) trace.push_back(l);
    EXPECT_EQ(trace, (std::vector<std::string>{"RSVP Interface process (tpal_intf_rsvp) received a request",
                                               "to start RSVP processing for a session with",
                                               "  Destination address:\t \t10.0.0.2", "  Destination port: \t\t6000",
                                               "RSVP Interface process (tpal_intf_rsvp) received a request",
                                               "to end RSVP processing for a session with",
                                               "  Destination address:\t \t10.0.0.2", "  Destination port: \t\t6000"}))
        << kt::joined(r.odb);
    EXPECT_EQ(codes(r.lines("client.app")),
              (std::vector<std::string>{"open", "ind 20", "packet", "packet", "packet", "ind 18", "ind 66"}));
}

// OPENs made while the last datagram went to a listener that took its
// first peer: the listener opened again on its port (re-listen) shares the
// binding, as UDP would refuse a second CREATE; an active ephemeral OPEN
// binds its own port and receives its peer's replies.
TEST_F(TpalIntfUdp, OpensAfterAFirstPeer) {
    struct Case {
        bool relisten;
        std::vector<std::string> opens;  // the server's
        size_t packets;                  // the server's
    } cases[] = {
        {true,
         {"server.app open 0: tid set sid set raddr Unspecified TPAL Host const yes rport -1 lport 6000 aal 0",
          "server.app open 1: tid set sid set raddr Unspecified TPAL Host const yes rport -1 lport 6000 aal 0"},
         1},
        {false,
         {"server.app open 0: tid set sid set raddr Unspecified TPAL Host const yes rport -1 lport 6000 aal 0",
          "server.app open 1: tid set sid set raddr client const no rport 5555 lport 1025 aal 0"},
         2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.relisten ? "re-listen" : "active OPEN");
        tm_reset();
        Host s =
            host("server", {open_row(0.5, std::string(kListen6000) + (k.relisten ? R"(, "re-listen": true)" : ""))});
        if (!k.relisten) s.script.push_back(open_row(2.5, R"("host": "client", "remote port": 5555)"));
        if (!k.relisten) s.script.push_back(send_row(3.0, 1, 50));
        Host c =
            host("client", {open_row(1.0, kToServer6000),
                            open_row(1.0, R"("flags": 2, "local port": 5555, "echo": true)"), send_row(2.0, 0, 100)});
        Outcome r = run(scenario({c, s}), {"tpal"});
        ASSERT_EQ(r.result.status, 0) << r.fatal();
        EXPECT_EQ(r.lines("server.app open"), k.opens) << kt::joined(r.journal);
        EXPECT_EQ(r.lines("server.app packet").size(), k.packets) << kt::joined(r.journal);
        EXPECT_EQ(r.odb_count("OPEN request failed"), 0);
    }
}

// "Unknown request." (a remote interrupt of code 4 with a session's
// "tpal_req", which the dispatcher passes on by its "Transport ID") warns
// and the next interrupt is served. A request of a session whose record an
// OPEN has reused since: its data is destroyed with a warning, its CLOSE
// changes nothing, and the new session goes on.
TEST_F(TpalIntfUdp, UnknownAndStaleRequests) {
    Host c = host("client",
                  {open_row(1.0, kToServer6000), req_row(2.0, "close", 0), open_row(3.0, kToServer6000),
                   send_row(4.0, 0, 100), req_row(4.0, "close", 0), send_row(4.5, 1, 200), req_row(5.0, "close", 1)});
    c.text = with_probe(tpal_host_text(), "client");
    tpt::at_time("client.probe", 3.5, [] {
        Ici *before = prim_ici_install(probe_app_req(1));
        prim_intrpt_force_remote(4, probe_tpal_module());
        prim_ici_install(before);
    });
    Outcome r = run(scenario({c, host("server", {open_row(0.5, kListen6000)})}), {"tpal"});
    ASSERT_EQ(r.result.status, 0) << r.fatal();
    EXPECT_EQ(r.odb_count("Unknown request."), 1);
    EXPECT_EQ(r.odb_count("Received data for unknown session; SEND request ignored."), 1);
    EXPECT_EQ(r.odb_count("Ignoring received CLOSE/ABORT request for closed session."), 0);
    EXPECT_EQ(codes(r.lines("client.app")),
              (std::vector<std::string>{"open", "ind 20", "ind 18", "ind 66", "open", "ind 20", "ind 18", "ind 66"}));
    EXPECT_EQ(r.lines("client.app ind 66").size(), 2u);
    EXPECT_NE(r.lines("client.app ind 66")[1].find(" at 5:"), std::string::npos);
    EXPECT_EQ(values(r, "UDP.Session Send Rate (bytes)", "client.tpal"), (std::vector<double>{200}));
}

// The diagnostic print through the kernel's diagnostic operation: the open
// sessions (type of service 4 and the listener's -1), a closed one left
// out, and the hint at the map; with "tpal_ip" the map itself.
TEST_F(TpalIntfUdp, Diagnostics) {
    static int app_objid = -1;
    for (const bool map : {false, true}) {
        SCOPED_TRACE(map ? "tpal_ip" : "no map");
        tm_reset();
        Host c = host("client", {open_row(1.0, std::string(kToServer6000) + R"(, "type of service": 4)"),
                                 open_row(1.0, R"("flags": 2, "local port": 7000, "type of service": -1)"),
                                 open_row(1.0, kToServer6000), req_row(1.5, "close", 2)});
        c.text = with_probe(tpal_host_text(), "client");
        tpt::at_time("client.probe", 2.0, [] {
            app_objid = (int)prim_id_from_name(prim_topo_parent(prim_id_self()), PRIMC_OBJTYPE_PROCESSOR, "app");
            std::fflush(stdout);
            std::printf("<diag>");
            prim_pro_diag(probe_udp_record()->intf_prohandle);
            std::printf("</diag>");
            std::fflush(stdout);
        });
        Outcome r = run(scenario({c, host("server", {})}),
                        map ? std::vector<std::string>{"tpal_ip"} : std::vector<std::string>{});
        ASSERT_EQ(r.result.status, 0) << r.fatal();
        const std::vector<std::string> diag = tpt::diag_texts(r.out);
        ASSERT_EQ(diag.size(), 1u) << r.out;
        const std::string app = "Application (" + std::to_string(app_objid) + ")";
        const std::string head =
            "====================\n TPAL UDP interface\n====================\n"
            "TPAL address: (client)\n"
            "IP address: (10.0.0.1)\n"
            "\nActive Sessions:\n" +
            app +
            " with Type of Service: Streaming Multimedia (4);\n"
            "     through stream    1; local port 1025; remote address server; remote port 6000.\n" +
            app +
            " with Type of Service: As Requested by Client;\n"
            "     through stream    1; local port 7000; remote address Unspecified TPAL Host; remote port -1.\n";
        if (!map) {
            EXPECT_EQ(diag[0].substr(0, head.size()), head);
            EXPECT_EQ(diag[0].substr(head.size()).rfind("Use \"proldiag ", 0), 0u) << diag[0];
            EXPECT_NE(diag[0].find(" tpal_ip\" to view TPAL<->IP address map.\n"), std::string::npos) << diag[0];
            continue;
        }
        EXPECT_EQ(diag[0].substr(0, head.size()), head);
        EXPECT_EQ(diag[0].substr(head.size()).rfind("TPAL to IP address map:\n", 0), 0u) << diag[0];
    }
}

// The test scenario as the README runs it: the client's OPEN to the
// registered echo service, five packets and the echoes, every delay the
// two IP services, the transmission of the datagram (the packet, UDP's
// 64-bit header, IP's 160-bit header) and the link delay, computed from
// the files' attributes.
TEST_F(TpalIntfUdp, EchoScenarioFile) {
    const std::string text = ipscn::test_scenario_text("tpal_udp.json");
    const std::string models = ipscn::file_text(PMSIM_SOURCE_DIR "/scenarios/models/ip.json");
    auto number = [](const std::string &t, const std::string &key) {
        const size_t at = t.find("\"" + key + "\": ");
        EXPECT_NE(at, std::string::npos) << key;
        return at == std::string::npos ? 0.0 : std::strtod(t.c_str() + at + key.size() + 4, nullptr);
    };
    const double service_rate = number(models, "service_rate"), rate = number(text, "data rate"),
                 link_delay = number(text, "delay"), octets = number(text, "size");
    const double delay = 2.0 / service_rate + (octets * 8 + 64 + 160) / rate + link_delay;
    EXPECT_NEAR(delay, 0.009424, 1e-9) << "the README's figure";
    Outcome r = run(text, {}, false, ipscn::test_scenario_origin);
    ASSERT_EQ(r.result.status, 0) << r.fatal();
    EXPECT_EQ(r.lines("client.app open"),
              (std::vector<std::string>{
                  "client.app open 0: tid set sid set raddr server const no rport 6000 lport 1025 aal 0"}));
    EXPECT_EQ(r.lines("client.app ind"),
              (std::vector<std::string>{
                  "client.app ind 20 at 1: session 0 app 0 sess type 1 app type -1 raddr null rport -1 flags 0",
                  "client.app ind 66 at 6: session 0 app 0 sess type 1 app type -1 raddr null rport -1 flags 0"}));
    EXPECT_EQ(codes(r.lines("server.app")),
              (std::vector<std::string>{"open", "ind 20", "ind 18", "packet", "packet", "packet", "packet", "packet"}));
    struct Side {
        const char *owner;
        size_t packets;
    } sides[] = {{"server.tpal", 5}, {"client.tpal", 4}};
    for (const Side &side : sides) {
        SCOPED_TRACE(side.owner);
        const std::vector<double> delays = values(r, "UDP.Session Delay (sec)", side.owner);
        ASSERT_EQ(delays.size(), side.packets);
        for (double d : delays) EXPECT_NEAR(d, delay, 1e-9);
        double bytes = 0;
        for (double b : values(r, "UDP.Session Receive Rate (bytes)", side.owner)) bytes += b;
        EXPECT_EQ(bytes, octets * (double)side.packets);
    }
    for (const simk::LogEntry &e : simk::log_entries())
        EXPECT_NE(simk::log_handles()[(size_t)e.log_id - 1].subject, "Transport_Interface") << e.text;
}

}  // namespace
