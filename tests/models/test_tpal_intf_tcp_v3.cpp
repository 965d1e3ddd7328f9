// The TPAL TCP interface tpal_intf_tcp_v3 on "tpal_host" nodes
// (scenarios/tpal_node_models.json) over the model library's TCP and IP:
// start-up, OPEN, the indications from TCP, data towards TCP, CLOSE and
// ABORT, stale requests, RSVP and the diagnostic print.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ip_dgram_sup.h"
#include "model_test_support.h"
#include "nmu_pr.h"
#include "tcp_scenario.h"
#include "tcp_seg_sup.h"
#include "tm_hooks.h"
#include "tpal_host_scenario.h"
#include "tpal_intf_tcp_v3.h"
#include "tpal_ip_v3.h"
#include "tpal_scenario.h"
#include "tpal_support.h"

namespace {

using namespace tpht;

// A module of the node runs `new_model` with the attribute definitions
// `defs` (JSON members) in place of `model`. The "ip" module comes from
// the base model: one of the same name replaces it, keeping "ip addr info"
// for the TPAL interfaces to read.
std::string with_model(const std::string &text, const std::string &model, const std::string &new_model,
                       const std::string &defs) {
    if (model == "ip_rte_v4")
        return tcpt::replaced(text, "\"modules\": [",
                              "\"modules\": [{\"name\": \"ip\", \"process model\": \"" + new_model +
                                  "\", \"attributes\": {" + defs +
                                  ", \"ip addr info\": {\"type\": \"compound\", \"row\": {\"address\": \"0.0.0.0\", "
                                  "\"subnet mask\": \"0.0.0.0\"}}}},");
    return tcpt::replaced(text, "\"process model\": \"" + model + "\",",
                          "\"process model\": \"" + new_model + "\", \"attributes\": {" + defs + "},");
}
// The module runs the test models' transport stand-in, which registers
// "protocol" `protocol` (more: further definitions).
std::string with_stand_in(const std::string &text, const std::string &model, const std::string &protocol,
                          const std::string &more = "") {
    return with_model(text, model, "tpal_test_transport",
                      "\"protocol\": \"" + protocol + "\"" + (more.empty() ? "" : ", " + more));
}

// The node's TCP sessions (the list the module memory points at).
PrgT_List *probe_sessions() {
    const TpalT_Mod_Mem *mem = probe_tpal_svar<TpalT_Mod_Mem *>("mod_shared_mem_ptr");
    return mem != nullptr ? static_cast<PrgT_List *>(mem->tcp_session_list) : nullptr;
}

// Prints the TCP interface's diagnostics between markers.
void probe_intf_diag() {
    PrgT_List *transports = probe_tpal_svar<PrgT_List *>("transport_list");
    const TpalT_Trans_Rec *rec =
        transports != nullptr ? static_cast<const TpalT_Trans_Rec *>(prim_prg_list_access(transports, 0)) : nullptr;
    std::fflush(stdout);
    std::printf("<diag>");
    if (rec != nullptr) prim_pro_diag(rec->intf_prohandle);
    std::printf("</diag>");
    std::fflush(stdout);
}

// A client at 10.0.0.1 (TPAL address "0") and a server "server" at
// 10.0.0.2 that registers "ftp" on port 21 at 0.5 s and listens there,
// anew after every open indication.
Host client_host(const std::vector<std::string> &script) {
    Host c;
    c.name = "client";
    c.ip = "10.0.0.1";
    c.gateway = "10.0.0.2";
    c.script = script;
    return c;
}
Host server_host(const std::vector<std::string> &more = {}) {
    Host s;
    s.name = "server";
    s.address = "server";
    s.ip = "10.0.0.2";
    s.gateway = "10.0.0.1";
    s.script = {R"("time": 0.5, "action": "register", "protocol": "tcp", "service": "ftp", "port": 21)",
                R"("time": 0.5, "action": "open", "protocol": "tcp", "flags": 2, "local port": 21, "re-listen": true)"};
    s.script.insert(s.script.end(), more.begin(), more.end());
    return s;
}
const std::string kOpenFtp =
    R"("time": 1.0, "action": "open", "protocol": "tcp", "host": "Random TPAL Host", "service": "ftp")";

// A scripted TCP peer "peer" at 10.0.0.2, without TPAL, that answers every
// SYN with a SYN-ACK (then its rows); a hook of its node enters "peer" with
// that address in the TPAL<->IP map, so that a client can name it.
Host peer_host(const std::vector<std::string> &rows = {}) {
    std::vector<std::string> all = {
        R"("answer syn": true, "flags": "SYN ACK", "seq": 5000, "ack received": true, "window": 8760)"};
    all.insert(all.end(), rows.begin(), rows.end());
    Host p;
    p.name = "peer";
    p.tpal = false;
    p.ip = "10.0.0.2";
    p.gateway = "10.0.0.1";
    p.text = tcpt::replaced(tcpt::peer_node("peer", "10.0.0.2", "10.0.0.1", "10.0.0.1", all).model, tcpt::kAppModule,
                            std::string(tcpt::kAppModule) +
                                ", {\"name\": \"probe\", \"process model\": \"tm_hook\", \"attributes\": "
                                "{\"hook\": \"peer.probe\"}}");
    tm_hooks()["peer.probe"] = [](TmHookCtx &c) {
        static const char *const name = "peer";
        if (c.invocation == 0)
            tpal_ip_addr_register(name, ip_address_create("10.0.0.2"), ip_address_create("255.255.255.0"));
    };
    return p;
}
const std::string kOpenPeer = R"("time": 1.0, "action": "open", "protocol": "tcp", "host": "peer", "remote port": 21)";
// The segments the peer received.
std::vector<std::string> peer_segments(const Outcome &r) { return r.lines("peer.tcp seg"); }

// Log texts of the situations (their first distinctive lines).
const char *kOpenFailedI1 = "TCP Open\n failed";
const char *kNoTpalAddrN1 = "ERROR(S):\n TCP application open failed because the";
const char *kNoTpalAddrN2 = "Application traffic load is lower than expected";
const char *kUnknownPeerU1 = "An indication was received for an IP";
const char *kClosedSendS1 = "for a closed session";
const char *kUnconfSendT1 = "for an unconfirmed session";

class TpalIntfTcp : public mt::FreshLibrary {};

// The node model's wiring, seen by the test models' recording interfaces:
// TCP is the transport on TPAL stream 0, the application on stream 1, UDP
// on stream 2.
TEST_F(TpalIntfTcp, TpalHostWiresTcpAndTheApplication) {
    Host h;
    h.name = "h";
    h.script = {R"("time": 1.0, "action": "open", "protocol": "tcp", "host": "x", "remote port": 21)"};
    Outcome r = run(scenario({h}), {}, true);
    ASSERT_EQ(r.result.status, 0) << r.fatal();
    EXPECT_EQ(r.lines("tpal_intf_tcp_v3 start:").size(), 1u) << kt::joined(r.journal);
    EXPECT_TRUE(!r.lines("tpal_intf_tcp_v3 start: key tcp strm 0 module tcp ").empty()) << kt::joined(r.journal);
    ASSERT_EQ(r.lines("tpal_intf_tcp_v3 invoke:").size(), 1u) << kt::joined(r.journal);
    EXPECT_NE(r.lines("tpal_intf_tcp_v3 invoke:")[0].find(" app app/1 "), std::string::npos);
    EXPECT_EQ(r.lines("tpal_intf_udp_v3 start:").size(), 1u) << kt::joined(r.journal);
    EXPECT_TRUE(!r.lines("tpal_intf_udp_v3 start: key udp strm 2 module udp ").empty()) << kt::joined(r.journal);
}

// An active OPEN: the write-backs, the SYN, and the confirmation with
// the peer's name and port once the SYN-ACK is in; the session is counted.
TEST_F(TpalIntfTcp, ActiveOpenIsConfirmedWithThePeer) {
    Outcome r = run(scenario({client_host({kOpenPeer}), peer_host()}), {"tpal"});
    ASSERT_EQ(r.result.status, 0) << r.fatal();
    const std::vector<std::string> app = r.lines("client.app");
    ASSERT_EQ(app.size(), 2u) << kt::joined(r.journal);
    EXPECT_EQ(app[0], "client.app open 0: tid set sid set raddr peer const no rport 21 lport 1024 aal 0");
    EXPECT_EQ(app[1].substr(app[1].find(':')), ": session 0 app 0 sess type 1 app type -1 raddr peer rport 21 flags 0");
    EXPECT_EQ(app[1].rfind("client.app ind 20 at 1.0", 0), 0u) << app[1];
    const std::vector<std::string> segs = peer_segments(r);
    ASSERT_FALSE(segs.empty());
    EXPECT_NE(segs[0].find("ports 1024 21"), std::string::npos) << segs[0];
    EXPECT_EQ(r.odb_count("Local port 1024 -> (peer) port 21"), 1);
    EXPECT_EQ(r.odb_count("Received OPEN confirmation."), 1);
    EXPECT_EQ(values(r, "TCP.Number of Sessions over TCP", "client.tpal"), (std::vector<double>{1.0}));
}

// A passive OPEN listens towards any peer; a client's connection request
// reaches the server's application as an OPEN indication and then a
// confirmation, both naming the client and its port; the application
// listens anew.
TEST_F(TpalIntfTcp, PassiveOpenIndicatesThePeer) {
    static std::vector<std::string> server_cmd;
    server_cmd.clear();
    Host s = server_host();
    s.text = with_probe(tpal_host_text(), "server");
    tpt::at_time("server.probe", 2.0, [] {
        PrgT_List *list = probe_sessions();
        for (int i = 0; list != nullptr && i < prim_prg_list_size(list); ++i) {
            const TpalT_Tcp_Session *ss = static_cast<const TpalT_Tcp_Session *>(prim_prg_list_access(list, i));
            int addr = -1, port = 0;
            prim_ici_attr_get(ss->tcp_cmd_ici, "rem_addr", &addr);
            prim_ici_attr_get(ss->tcp_cmd_ici, "rem_port", &port);
            server_cmd.push_back(std::to_string(addr) + " " + std::to_string(port) + " status " +
                                 std::to_string(ss->status) + " peer " + std::to_string(ss->rem_port));
        }
    });
    Outcome r = run(scenario({client_host({kOpenFtp}), s}), {"tpal"});
    ASSERT_EQ(r.result.status, 0) << r.fatal();
    EXPECT_EQ(r.lines("client.app open 0:"),
              (std::vector<std::string>{"client.app open 0: tid set sid set raddr server const no rport 21 lport 1024 "
                                        "aal 0"}));
    EXPECT_EQ(r.lines("server.app open 0:"),
              (std::vector<std::string>{"server.app open 0: tid set sid set raddr Unspecified TPAL Host const yes "
                                        "rport -1 lport 21 aal 0"}));
    std::vector<std::string> inds;
    for (const std::string &l : r.lines("server.app ind"))
        inds.push_back(l.substr(0, l.find(" at ")) + l.substr(l.find(':')));
    EXPECT_EQ(inds, (std::vector<std::string>{
                        "server.app ind 18: session 0 app 0 sess type 2 app type -1 raddr 0 rport 1024 flags 0",
                        "server.app ind 20: session 0 app 0 sess type 2 app type -1 raddr 0 rport 1024 flags 0"}));
    EXPECT_EQ(r.lines("server.app open").size(), 2u) << "re-listened";
    EXPECT_EQ(server_cmd, (std::vector<std::string>{"0 -1 status 2 peer 1024", "0 -1 status 0 peer -1"}));
    EXPECT_EQ(r.odb_count("Binding local port 21 for incoming traffic."), 2);
    EXPECT_EQ(r.odb_count("Received OPEN indication."), 1);
}

// A connection request from a node the map does not hold (a scripted TCP
// peer without TPAL): the server's application is told, twice, of the
// peer's port with no name, the log names the address; the application
// listens anew on its OPEN indication.
TEST_F(TpalIntfTcp, OpenIndicationFromAnUnmappedPeer) {
    // The peer acknowledges the listener's SYN-ACK, if one comes.
    tcpt::Node peer =
        tcpt::peer_node("peer", "10.0.0.1", "10.0.0.2", "10.0.0.2",
                        {R"("time": 1.0, "src port": 3000, "dest port": 21, "seq": 3000, "flags": "SYN")",
                         R"("answer": 1, "seq": 3001, "flags": "ACK", "ack received": true, "window": 8760)"});
    Host p;
    p.name = "peer";
    p.text = peer.model;
    p.tpal = false;
    p.ip = "10.0.0.1";
    p.gateway = "10.0.0.2";
    Outcome r = run(scenario({p, server_host()}), {"tpal"});
    ASSERT_EQ(r.result.status, 0) << r.fatal();
    std::vector<std::string> inds;
    for (const std::string &l : r.lines("server.app ind"))
        inds.push_back(l.substr(0, l.find(" at ")) + l.substr(l.find(':')));
    EXPECT_EQ(inds, (std::vector<std::string>{
                        "server.app ind 18: session 0 app 0 sess type 2 app type -1 raddr null rport 3000 flags 0",
                        "server.app ind 20: session 0 app 0 sess type 2 app type -1 raddr null rport 3000 flags 0"}));
    EXPECT_EQ(r.lines("server.app ind 18 at 1.00152").size(), 1u);
    EXPECT_EQ(r.lines("server.app open").size(), 2u) << "re-listened";
    EXPECT_EQ(r.log_count(kUnknownPeerU1), 2);
    EXPECT_EQ(r.log_count(" IP address: 10.0.0.1\n"), 2);
    EXPECT_EQ(r.odb_count("Received OPEN indication."), 1);
}

// CLOSE and ABORT requests: forwarded to TCP, answered by 66 or 130; the
// session leaves the list at TCP's indication and the node counter returns
// to 0; sends after the request are refused once in the log. ABORT's
// second indication from TCP finds no session, and no ICI is left.
TEST_F(TpalIntfTcp, CloseAndAbortRequests) {
    static int sessions_at_end = -1;
    struct Case {
        const char *action, *forwarded;
        int code;
        bool destroy_ind;
    } cases[] = {{"close", "Forwarding CLOSE request to TCP.", 66, false},
                 {"close", "Forwarding CLOSE request to TCP.", 66, true},
                 {"abort", "Forwarding ABORT request to TCP.", 130, false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.action) + (k.destroy_ind ? ", indication destroyed" : ""));
        tm_reset();
        sessions_at_end = -1;
        Host c = client_host({kOpenPeer, std::string(R"("time": 2.0, "action": ")") + k.action + "\"",
                              R"("time": 2.0, "action": "send", "size": 100)",
                              R"("time": 2.5, "action": "send", "size": 100)"});
        c.text = with_probe(with_app_defs(tpal_host_text(), "\"destroy indication ICI on close\": false"), "client");
        c.app_values = std::string("\"destroy indication ICI on close\": ") + (k.destroy_ind ? "true" : "false");
        tpt::at_time("client.probe", 9.0, [] { sessions_at_end = probe_tpal_svar<int>("num_sessions"); });
        // The peer answers a FIN (the third segment it gets) with its own.
        const std::vector<std::string> fin = {
            R"("answer": 3, "seq": 5001, "flags": "FIN ACK", "ack received": true, "window": 8760)"};
        Outcome r = run(scenario({c, peer_host(k.code == 66 ? fin : std::vector<std::string>{})}), {"tpal"});
        ASSERT_EQ(r.result.status, 0) << r.fatal();
        const std::vector<std::string> inds = r.lines("client.app ind");
        ASSERT_EQ(inds.size(), 2u) << kt::joined(r.journal);
        EXPECT_EQ(inds[1].rfind("client.app ind " + std::to_string(k.code) + " at 2", 0), 0u) << inds[1];
        EXPECT_EQ(r.odb_count(k.forwarded), 1);
        EXPECT_EQ(r.log_count(kClosedSendS1), 1);
        EXPECT_EQ(values(r, "TCP.Session Send Rate (packets)", "client.tpal"), std::vector<double>{})
            << "nothing is sent after the request";
        EXPECT_EQ(values(r, "TCP.Number of Sessions over TCP", "client.tpal"), (std::vector<double>{1.0, 0.0}));
        EXPECT_EQ(sessions_at_end, 0);
    }
}

// An active OPEN to a node whose TCP has no listener on the port: TCP
// aborts the connection, the application gets 130 and the session goes.
TEST_F(TpalIntfTcp, OpenToAPortWithoutListenerAborts) {
    Host c = client_host({R"("time": 1.0, "action": "open", "protocol": "tcp", "host": "server", "remote port": 25)"});
    Outcome r = run(scenario({c, server_host()}), {"tpal"});
    ASSERT_EQ(r.result.status, 0) << r.fatal();
    const std::vector<std::string> inds = r.lines("client.app ind");
    ASSERT_EQ(inds.size(), 1u) << kt::joined(r.journal);
    EXPECT_EQ(inds[0].rfind("client.app ind 130 at 1.0", 0), 0u) << inds[0];
    EXPECT_EQ(values(r, "TCP.Number of Sessions over TCP", "client.tpal"), (std::vector<double>{0.0}));
}

// OPENs that fail leave "Session ID" 0 and tell the application nothing:
// a name the map does not hold, and a second OPEN from the same explicit
// local port to the same peer, which TCP refuses.
TEST_F(TpalIntfTcp, FailedOpens) {
    const std::string same_port =
        R"("action": "open", "protocol": "tcp", "host": "peer", "remote port": 21, "local port": 4000)";
    Host c = client_host({R"("time": 1.0, "action": "open", "protocol": "tcp", "host": "nowhere", "remote port": 21)",
                          "\"time\": 1.5, " + same_port, "\"time\": 1.6, " + same_port});
    Outcome r = run(scenario({c, peer_host()}), {"tpal", "tpal_intf_tcp.open-fail"});
    ASSERT_EQ(r.result.status, 0) << r.fatal();
    EXPECT_EQ(r.lines("client.app open"),
              (std::vector<std::string>{
                  "client.app open 0: tid null sid null raddr nowhere const no rport 21 lport -1 aal 0",
                  "client.app open 1: tid set sid set raddr peer const no rport 21 lport 4000 aal 0",
                  "client.app open 2: tid null sid null raddr peer const no rport 21 lport 4000 aal 0"}));
    EXPECT_EQ(r.log_count(kNoTpalAddrN1), 1);
    EXPECT_EQ(r.log_count(kNoTpalAddrN2), 1);
    EXPECT_EQ(r.log_count(kOpenFailedI1), 1);
    EXPECT_EQ(r.log_count("TCP Application traffic is lower than"), 1);
    EXPECT_EQ(r.odb_count("OPEN request failed: local socket may already be bound."), 1);
    EXPECT_EQ(r.odb_count("breakpoint: tpal_intf_tcp.open-fail"), 1);
    EXPECT_EQ(r.lines("client.app ind").size(), 1u) << "only the good session is confirmed";
}

// The OPEN's mode: ACTIVE with PASSIVE opens actively after a log entry;
// neither ends the run.
TEST_F(TpalIntfTcp, OpenModes) {
    Host c = client_host({R"("time": 1.0, "action": "open", "protocol": "tcp", "host": "peer", "remote port": 21,
                            "flags": 3)"});
    Outcome r = run(scenario({c, peer_host()}));
    ASSERT_EQ(r.result.status, 0) << r.fatal();
    EXPECT_EQ(r.log_count("both passive and active options"), 1);
    EXPECT_EQ(r.lines("client.app ind 20").size(), 1u) << kt::joined(r.journal);

    tm_reset();
    c = client_host({R"("time": 1.0, "action": "open", "protocol": "tcp", "host": "peer", "remote port": 21,
                        "flags": 0)"});
    r = run(scenario({c, peer_host()}));
    EXPECT_EQ(r.result.fatal_lines,
              (std::vector<std::string>{"Error in TPAL TCP interface process (tpal_intf_tcp2):",
                                        "TCP sessions must be opened with ACTIVE or PASSIVE option."}));
}

// A request or data naming a session that TCP has ended: the data is
// destroyed with a warning, the CLOSE changes nothing, and a session opened
// since (which may reuse the record) goes on.
TEST_F(TpalIntfTcp, RequestsOfAnEndedSessionAreIgnored) {
    Host c = client_host({kOpenPeer, R"("time": 2.0, "action": "abort", "session": 0)",
                          R"("time": 3.0, "action": "open", "protocol": "tcp", "host": "peer", "remote port": 21)",
                          R"("time": 4.0, "action": "send", "size": 100, "session": 0)",
                          R"("time": 4.0, "action": "close", "session": 0)",
                          R"("time": 5.0, "action": "abort", "session": 1)"});
    Outcome r = run(scenario({c, peer_host()}), {"tpal"});
    ASSERT_EQ(r.result.status, 0) << r.fatal();
    std::vector<std::string> inds;
    for (const std::string &l : r.lines("client.app ind")) inds.push_back(l.substr(0, l.find(':')));
    EXPECT_EQ(inds, (std::vector<std::string>{"client.app ind 20 at 1.00304", "client.app ind 130 at 2",
                                              "client.app ind 20 at 3.00304", "client.app ind 130 at 5"}));
    EXPECT_EQ(r.odb_count("Received data for unknown session; SEND request ignored."), 1);
    EXPECT_EQ(r.odb_count("Forwarding CLOSE request to TCP."), 0);
    EXPECT_EQ(r.odb_count("Forwarding ABORT request to TCP."), 2);
    EXPECT_EQ(values(r, "TCP.Session Send Rate (packets)", "client.tpal"), std::vector<double>{});
}

// Data towards TCP: packets sent before the confirmation go, with a
// warning and one log entry; a packet with "command" 5 is sent and closes
// the connection, the segments of one do not; urgent data goes urgent;
// sends after the close are refused, once in the log.
TEST_F(TpalIntfTcp, SendsTowardsTcp) {
    Host c = client_host({kOpenPeer, R"("time": 1.0, "action": "send", "size": 100, "count": 2)",
                          R"("time": 2.0, "action": "send", "size": 3000, "command": 5, "segment size": 1000)",
                          R"("time": 2.5, "action": "send", "size": 200, "urgent": true)",
                          R"("time": 3.0, "action": "send", "size": 300, "command": 5)",
                          R"("time": 3.0, "action": "send", "size": 400, "count": 2)"});
    Outcome r = run(scenario({c, peer_host()}), {"tpal", "tpal_intf_tcp.send-closed"});
    ASSERT_EQ(r.result.status, 0) << r.fatal();
    EXPECT_EQ(r.odb_count("Sending data to unconfirmed session."), 2);
    EXPECT_EQ(r.log_count(kUnconfSendT1), 1);
    EXPECT_EQ(values(r, "TCP.Session Send Rate (bytes)", "client.tpal"),
              (std::vector<double>{100, 100, 1000, 1000, 1000, 200, 300}));
    EXPECT_EQ(r.odb_count("Forwarding CLOSE request to TCP."), 1);
    EXPECT_EQ(r.log_count(kClosedSendS1), 1);
    EXPECT_EQ(r.odb_count("Tried to send data to closed session; SEND request ignored."), 2);
    EXPECT_EQ(r.odb_count("breakpoint: tpal_intf_tcp.send-closed"), 2);
    // The peer acknowledges nothing: what TCP's window lets out arrives,
    // the two early packets first, urgent data marked.
    const std::vector<std::string> segs = peer_segments(r);
    ASSERT_GE(segs.size(), 2u);
    EXPECT_NE(segs[1].find("payload 200"), std::string::npos) << segs[1];
    EXPECT_EQ(tpt::count(segs, "URG"), 1) << kt::joined(segs);
}

// Start-up: every "ip addr info" row but 0.0.0.0 is registered under the
// node's TPAL address, the last one is the interface's own; the
// diagnostics show it, the totals and, with "tpal_ip", the map; the
// sessions with their states.
TEST_F(TpalIntfTcp, StartUpAndDiagnostics) {
    static int app_objid = -1;
    Host c = client_host({kOpenPeer,
                          R"("time": 2.0, "action": "open", "protocol": "tcp", "host": "peer", "remote port": 21)",
                          R"("time": 2.5, "action": "send", "size": 300, "command": 5, "session": 1)"});
    c.ip = "10.0.0.1|0.0.0.0/0.0.0.0|10.0.1.1";
    c.text = with_probe(tpal_host_text(), "client");
    // One step after the CLOSE's own (TCP's closed indication comes after it).
    tm_hooks()["client.probe"] = [](TmHookCtx &ctx) {
        if (ctx.invocation == 0) prim_intrpt_schedule_self(2.5, 77);
        if (ctx.invocation == 1) prim_intrpt_schedule_self(2.5, 78);
        if (ctx.invocation != 2) return;
        app_objid = (int)prim_id_from_name(prim_topo_parent(prim_id_self()), PRIMC_OBJTYPE_PROCESSOR, "app");
        probe_intf_diag();
    };
    Outcome r = run(scenario({c, peer_host()}), {"tpal_ip"});
    ASSERT_EQ(r.result.status, 0) << r.fatal();
    const std::vector<std::string> diag = tpt::diag_texts(r.out);
    ASSERT_EQ(diag.size(), 1u) << r.out;
    const std::string app = "Application " + std::to_string(app_objid);
    EXPECT_EQ(diag[0],
              "====================\n TPAL TCP interface\n====================\n"
              "TPAL address: (0)\n"
              "IP address: (10.0.1.1)\n"
              "\nTotal bytes sent: 300\nTotal packets sent: 1\n"
              "Total bytes received: 0\nTotal packets received: 0\n"
              "\nActive Sessions:\n" +
                  app +
                  " through stream 1; local port 1024; connection ID 1\n"
                  "established\n" +
                  app +
                  " through stream 1; local port 1025; connection ID 2\n"
                  "closing\n"
                  "\n"
                  "TPAL to IP address map:\n"
                  "TPAL \"Unspecified TPAL Host\" corresponds to IP Address (0.0.0.0) and Subnet_Mask (0.0.0.0)\n"
                  "TPAL \"peer\" corresponds to IP Address (10.0.0.2) and Subnet_Mask (255.255.255.0)\n"
                  "TPAL \"0\" corresponds to IP Address (10.0.0.1) and Subnet_Mask (255.255.255.0)\n"
                  "TPAL \"0\" corresponds to IP Address (10.0.1.1) and Subnet_Mask (255.255.255.0)\n"
                  // and again, as the node's UDP interface registers them
                  "TPAL \"0\" corresponds to IP Address (10.0.0.1) and Subnet_Mask (255.255.255.0)\n"
                  "TPAL \"0\" corresponds to IP Address (10.0.1.1) and Subnet_Mask (255.255.255.0)\n");
}

}  // namespace

namespace {

// A module that is no part of the node's streams (JSON object).
std::string with_module(const std::string &text, const std::string &module) {
    return tcpt::replaced(text, kModulesEnd, ", " + module + kModulesEnd);
}
const char *kRsvpModule = R"({"name": "rsvp", "process model": "tpal_test_rsvp"})";
// An open row's "RSVP Parameters" with an outbound and an inbound Tspec.
const char *kRsvpOut =
    R"(, "rsvp": 1, "rsvp out rate": 500, "rsvp out size": 50, "rsvp in rate": 250, "rsvp in size": 25)";

// RSVP: an active session whose "RSVP Parameters" hold an outbound Tspec
// starts a reservation at the confirmation towards the peer it opened to
// (a Sender downcall), and ends it at the close or abort indication, also
// when the peer ended the connection (a Path Release); nothing without an
// outbound Tspec, without parameters, on a node without RSVP, or for a
// passive session.
TEST_F(TpalIntfTcp, RsvpStartAndEnd) {
    const struct {
        const char *what;
        bool rsvp_module;
        const char *rsvp;  // the open row's "rsvp" member, "" for none
        bool peer_resets;  // the peer resets the connection at 2 s, else the client aborts it
        int starts, ends;
    } cases[] = {
        {"reservation asked, the client aborts", true, kRsvpOut, false, 1, 1},
        {"reservation asked, the peer resets", true, kRsvpOut, true, 1, 1},
        {"no outbound Tspec", true, R"(, "rsvp": 1, "rsvp in rate": 100, "rsvp in size": 10)", false, 0, 0},
        {"no parameters", true, "", false, 0, 0},
        {"no RSVP on the node", false, kRsvpOut, false, 0, 0},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        tm_reset();
        std::vector<std::string> script = {kOpenPeer + k.rsvp};
        if (!k.peer_resets) script.push_back(R"("time": 2.0, "action": "abort")");
        Host c = client_host(script);
        if (k.rsvp_module) c.text = with_module(tpal_host_text(), kRsvpModule);
        const std::vector<std::string> reset = {
            R"("time": 2.0, "src port": 21, "dest port": 1024, "seq": 5001, "flags": "RST")"};
        Outcome r = run(scenario({c, peer_host(k.peer_resets ? reset : std::vector<std::string>{})}), {"rsvp_app"});
        ASSERT_EQ(r.result.status, 0) << r.fatal();
        EXPECT_EQ(r.lines("client.app ind").size(), 2u) << kt::joined(r.journal);
        EXPECT_EQ(r.odb_count("to start RSVP processing for a session with"), k.starts);
        EXPECT_EQ(r.odb_count("to end RSVP processing for a session with"), k.ends);
        EXPECT_EQ(r.odb_count("Destination address:\t \t10.0.0.2"), k.starts + k.ends) << kt::joined(r.odb);
        EXPECT_EQ(r.odb_count("Destination port: \t\t21"), k.starts + k.ends);
        std::vector<std::string> expected, downcalls;  // the code and what the downcall carries
        if (k.starts)
            expected.push_back(
                "1 session 10.0.0.2/21/6 sender 10.0.0.1/1024 flow 500/50 incoming 250/25 descr none "
                "senders - style -1 profile none");
        if (k.ends)
            expected.push_back(
                "4 session 10.0.0.2/21/6 sender 10.0.0.1/1024 flow none incoming none descr none "
                "senders - style -1 profile none");
        for (const std::string &l : r.lines("client.rsvp downcall "))
            downcalls.push_back(l.substr(std::string("client.rsvp downcall ").size(), 1) + l.substr(l.find(": ") + 1));
        EXPECT_EQ(downcalls, expected);
    }
    tm_reset();
    Host s = server_host();
    s.script[1] += kRsvpOut;
    s.text = with_module(tpal_host_text(), kRsvpModule);
    Outcome r = run(scenario({client_host({kOpenFtp}), s}), {"rsvp_app"});
    ASSERT_EQ(r.result.status, 0) << r.fatal();
    EXPECT_EQ(r.lines("server.app ind 20").size(), 1u) << kt::joined(r.journal);
    EXPECT_EQ(r.odb_count("RSVP Interface process (tpal_intf_rsvp) received a request"), 0) << "passive";
}

// Start-up against the node's "ip" registry entries and its addresses
// (a test module standing in as the "ip" entry), and against a TCP whose
// port counter is exhausted.
TEST_F(TpalIntfTcp, StartUpFailures) {
    const std::string open = R"("time": 1.0, "action": "open", "protocol": "tcp", "host": "h", "remote port": 21)";
    const struct {
        const char *what;
        std::string text;
        std::string ip_rows;  // JSON rows of the stand-in's "ip addr info"
        const char *log;      // a log text written
        std::vector<std::string> fatal;
        const char *open;  // the OPEN's journal line, when the run goes on and opens
    } cases[] = {
        {"no ip entry",
         with_stand_in(tpal_host_text(), "ip_rte_v4", ""),
         R"([{"address": "10.0.0.1", "subnet mask": "255.255.255.0"}])",
         "Attempting to run an application over",
         {"Error in TPAL TCP interface process (tpal_intf_tcp2):", "Error: no IP processes in the local node."},
         nullptr},
        {"two ip entries: the first is used",
         with_stand_in(tpal_host_text(), "ip_rte_v4", "ip", "\"register twice\": true"),
         R"([{"address": "10.0.0.1", "subnet mask": "255.255.255.0"}])",
         "Multiple IP stacks were present in this",
         {},
         nullptr},
        {"no rows",
         with_stand_in(tpal_host_text(), "ip_rte_v4", "ip"),
         "[]",
         "No IP address was configured for a node",
         {"Error in TPAL TCP interface process (tpal_intf_tcp2):",
          "Compound attribute 'ip addr info' of the IP module has 0 count - unable to identify IP address."},
         nullptr},
        {"only 0.0.0.0: every OPEN fails",
         with_stand_in(tpal_host_text(), "ip_rte_v4", "ip"),
         R"([{"address": "0.0.0.0", "subnet mask": "255.255.255.0"}])",
         "No IP address was configured for a node",
         {},
         "h.app open 0: tid null sid null raddr h const no rport 21 lport -1 aal 0"},
        {"no ephemeral port",
         with_stand_in(tpal_host_text(), "tcp_manager_v3", "tcp", "\"Local Port\": 0"),
         R"([{"address": "10.0.0.1", "subnet mask": "255.255.255.0"}])",
         "TCP Open failed - all ephemeral ports are in",
         {"Error in TPAL TCP interface process (tpal_intf_tcp2):",
          "All ephemeral ports are bound; can't assign temporary port."},
         nullptr},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        tm_reset();
        Host h;
        h.name = "h";
        h.address = "h";
        h.text = k.text;
        if (k.open != nullptr || !k.fatal.empty()) h.script = {open};
        h.modules = "\"ip\": {\"ip addr info\": " + k.ip_rows + "}";
        Outcome r = run(scenario({h}));
        EXPECT_GE(r.log_count(k.log), 1) << kt::joined(r.logs);
        if (!k.fatal.empty()) {
            EXPECT_EQ(r.result.fatal_lines, k.fatal);
            continue;
        }
        ASSERT_EQ(r.result.status, 0) << r.fatal();
        if (k.open != nullptr) {
            EXPECT_EQ(r.lines("h.app open"), std::vector<std::string>{k.open});
        }
    }
}

// With automatic addressing the map holds the addresses IP assigned: the
// server names the client by its TPAL address.
TEST_F(TpalIntfTcp, AutomaticAddressesAreMapped) {
    Host c = client_host({kOpenFtp});
    Host s = server_host();
    c.ip = s.ip = "";
    c.text = with_probe(tpal_host_text(), "client");
    tpt::at_time("client.probe", 2.0, probe_intf_diag);
    Outcome r = run(scenario({c, s}));
    ASSERT_EQ(r.result.status, 0) << r.fatal();
    const std::vector<std::string> inds = r.lines("server.app ind 18");
    ASSERT_EQ(inds.size(), 1u) << kt::joined(r.journal);
    EXPECT_NE(inds[0].find("raddr 0 rport 1024"), std::string::npos) << inds[0];
    // Without the "tpal_ip" trace the print names the way to the map.
    const std::vector<std::string> diag = tpt::diag_texts(r.out);
    ASSERT_EQ(diag.size(), 1u) << r.out;
    EXPECT_NE(diag[0].find("IP address: (192.0.0.1)\n"), std::string::npos) << diag[0];
    const size_t use = diag[0].find("Use \"proldiag ");
    ASSERT_NE(use, std::string::npos) << diag[0];
    EXPECT_EQ(diag[0].substr(diag[0].find(' ', use + 14)), " tpal_ip\" to view TPAL<->IP address map.\n");
}

// The session of a local port that is still opening: among those below
// established, the lowest status, the first on ties.
TEST_F(TpalIntfTcp, SessionOfALocalPort) {
    static std::vector<int> found;
    found.clear();
    Host h;
    h.name = "h";
    h.text = with_probe(tpal_host_text(), "h");
    tpt::at_time("h.probe", 1.0, [] {
        static TpalT_Tcp_Session s[5];
        const int ports[5] = {80, 21, 21, 21, 21}, status[5] = {0, 3, 1, 0, 0};
        PrgT_List *list = prim_prg_list_create();
        for (int i = 0; i < 5; ++i) {
            s[i] = TpalT_Tcp_Session{};
            s[i].local_port = ports[i];
            s[i].status = status[i];
            prim_prg_list_insert(list, &s[i], PRGC_LISTPOS_TAIL);
        }
        auto index = [&](const TpalT_Tcp_Session *x) { return x == nullptr ? -1 : (int)(x - s); };
        found.push_back(index(tpal_intf_tcp_sess_from_port(list, 21)));
        found.push_back(index(tpal_intf_tcp_sess_from_port(list, 80)));
        found.push_back(index(tpal_intf_tcp_sess_from_port(list, 25)));
        s[3].status = s[4].status = 2;
        found.push_back(index(tpal_intf_tcp_sess_from_port(list, 21)));
        s[2].status = 2;
        found.push_back(index(tpal_intf_tcp_sess_from_port(list, 21)));
        found.push_back(index(tpal_intf_tcp_sess_from_cid(list, 0)));
        prim_prg_list_destroy(list);
    });
    Outcome r = run(scenario({h}));
    ASSERT_EQ(r.result.status, 0) << r.fatal();
    EXPECT_EQ(found, (std::vector<int>{3, 0, -1, 2, -1, 0}));
}

}  // namespace

namespace {

// A TCP of hooks for the data from TCP, which the connection does not
// deliver yet: the node's "tcp" module is a hook that registers as "tcp"
// with a port counter, answers every OPEN with connection 7 and its open
// indication, journals RECEIVE commands and sends, and at the scripted
// times delivers data on its stream to TPAL with a "tcp_status_ind", one
// packet for each packet a RECEIVE asked for, as TCP does (data of another
// connection at once), or sends a status indication.
struct TcpHook {
    struct Row {
        double at;
        int conn_id;
        int status;  // 1: data (count packets of octets, the first urgent or not)
        int urgent, count, octets;
    };
    static std::vector<Row> &script() {
        static std::vector<Row> rows;
        return rows;
    }
    struct State {
        int counter = 1024, credit = 0;
        std::vector<std::pair<int, int>> pending;  // connection, urgent
    };
    static State &state() {
        static State st;
        return st;
    }
    static void status_send(int conn_id, int status) {
        Ici *ind = prim_ici_create("tcp_status_ind");
        prim_ici_attr_set(ind, "conn_id", conn_id);
        prim_ici_attr_set(ind, "status", status);
        Ici *before = prim_ici_install(ind);
        prim_intrpt_schedule_remote(prim_sim_time(), 0, probe_tpal_module());
        prim_ici_install(before);
    }
    static void data_send(int conn_id, int urgent) {
        Packet *app = prim_pk_create_fmt("gna");
        prim_pk_nfd_set(app, "command", 0);
        prim_pk_bulk_size_set(app, 800);
        Ici *ind = prim_ici_create("tcp_status_ind");
        prim_ici_attr_set(ind, "conn_id", conn_id);
        prim_ici_attr_set(ind, "status", 1);
        prim_ici_attr_set(ind, "urgent", urgent);
        Ici *before = prim_ici_install(ind);
        prim_pk_send_delayed(tpal_intf_pk_wrap(app), 1, 0.25);
        prim_ici_install(before);
    }
    static void pending_send() {
        State &st = state();
        while (st.credit > 0 && !st.pending.empty()) {
            --st.credit;
            data_send(st.pending.front().first, st.pending.front().second);
            st.pending.erase(st.pending.begin());
        }
    }
    static void hook(TmHookCtx &c) {
        State &st = state();
        if (c.invocation == 0) {
            st = State{};
            NmuPrT_Process_Record *rec =
                nmu_pr_process_register(prim_topo_parent(prim_id_self()), prim_id_self(), prim_pro_self(), "tcp");
            nmu_pr_attr_set(rec, "protocol", NmuPrC_String, "tcp", "Local Port", NmuPrC_Pointer, (void *)&st.counter,
                            (const char *)NULL);
            for (size_t i = 0; i < script().size(); ++i) prim_intrpt_schedule_self(script()[i].at, (int)i);
            return;
        }
        const int type = prim_intrpt_type();
        if (type == PRIMC_INTRPT_SELF) {
            const Row &row = script()[prim_intrpt_code()];
            if (row.status != 1) {
                status_send(row.conn_id, row.status);
                return;
            }
            for (int k = 0; k < row.count; ++k) {
                if (row.conn_id != 7)
                    data_send(row.conn_id, 0);
                else
                    st.pending.push_back({row.conn_id, k == 0 ? row.urgent : 0});
            }
            pending_send();
            return;
        }
        if (type != PRIMC_INTRPT_STRM && type != PRIMC_INTRPT_REMOTE) return;
        Ici *cmd = prim_intrpt_ici();
        int conn_id = -1, value = -1;
        prim_ici_attr_get(cmd, "conn_id", &conn_id);
        if (type == PRIMC_INTRPT_STRM) {
            Packet *pk = prim_pk_get(prim_intrpt_strm());
            prim_ici_attr_get(cmd, "urgent", &value);
            Packet *app = nullptr;
            int command = -1;
            if (prim_pk_fd_access(pk, 0, &app) && app != nullptr) prim_pk_nfd_access(app, "command", &command);
            tm_journal().push_back("tcp send " + std::to_string(conn_id) + " urgent " + std::to_string(value) +
                                   " command " + std::to_string(command));
            prim_pk_destroy(pk);
            return;
        }
        const int code = prim_intrpt_code();
        if (code == 1 || code == 2) {
            prim_ici_attr_set(cmd, "conn_id", 7);
            status_send(7, 2);
            return;
        }
        prim_ici_attr_get(cmd, "num_pks", &value);
        tm_journal().push_back("tcp command " + std::to_string(code) + " conn " + std::to_string(conn_id) +
                               " num_pks " + std::to_string(value));
        if (code == 4) {
            st.credit += value;
            pending_send();
        }
    }
};

// A "tpal_host" whose TCP is the hook, opening a session to itself at 1 s.
Host hooked_host(const std::vector<TcpHook::Row> &rows, const std::vector<std::string> &more_script = {}) {
    TcpHook::script() = rows;
    tm_hooks()["h.tcp"] = TcpHook::hook;
    Host h;
    h.name = "h";
    h.address = "h";
    h.text = with_model(tpal_host_text(), "tcp_manager_v3", "tm_hook", "\"hook\": \"h.tcp\"");
    h.script = {R"("time": 1.0, "action": "open", "protocol": "tcp", "host": "h", "remote port": 21)"};
    h.script.insert(h.script.end(), more_script.begin(), more_script.end());
    return h;
}

// Data towards TCP keeps its "command"; the last packet (5) closes.
// Data from TCP: each packet is unwrapped and delivered with the session's
// "tpal_ind" ("flags" 4 for urgent data, else 0), the receive statistics
// written with the delay since the wrapper was made, and one RECEIVE asked
// for each; data and status indications for a connection without a
// session are dropped with their ICIs.
TEST_F(TpalIntfTcp, DataFromTcp) {
    Host h = hooked_host({{2.0, 7, 1, 1, 5, 100}, {3.0, 99, 1, 0, 1, 100}, {3.5, 99, 3, 0, 0, 0}},
                         {R"("time": 4.0, "action": "send", "size": 10, "urgent": true)",
                          R"("time": 4.5, "action": "send", "size": 10, "command": 5)"});
    Outcome r = run(scenario({h}));
    ASSERT_EQ(r.result.status, 0) << r.fatal();
    std::vector<std::string> seen;
    for (const std::string &l : r.journal)
        if (l.rfind("h.app packet", 0) == 0 || l.rfind("tcp ", 0) == 0) seen.push_back(l);
    const std::string receive = "tcp command 4 conn 7 num_pks 1";
    // One packet a RECEIVE: each arrives 0.25 s after TCP made its wrapper.
    auto pk = [](double at, int flags) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "h.app packet at %g: bits 800 command 0 created %g: session 0 app 0 sess type 1 app type -1 "
                      "raddr h rport 21 flags %d",
                      at, at - 0.25, flags);
        return std::string(line);
    };
    EXPECT_EQ(seen,
              (std::vector<std::string>{receive, receive, pk(2.25, 4), receive, pk(2.5, 0), receive, pk(2.75, 0),
                                        receive, pk(3.0, 0), receive, pk(3.25, 0), "tcp send 7 urgent 1 command 0",
                                        "tcp send 7 urgent 0 command 5", "tcp command 5 conn 7 num_pks 1"}))
        << kt::joined(r.journal);
    EXPECT_EQ(values(r, "TCP.Session Receive Rate (bytes)", "h.tpal"), (std::vector<double>(5, 100.0)));
    const std::vector<double> delays = values(r, "TCP.Session Delay (sec)", "h.tpal");
    ASSERT_EQ(delays.size(), 5u);
    for (double d : delays) EXPECT_NEAR(d, 0.25, 1e-9);
}

// A status indication of an unknown status ends the run (its ICI gone).
TEST_F(TpalIntfTcp, UnknownStatusFromTcpEndsTheRun) {
    Host h = hooked_host({{2.0, 7, 9, 0, 0, 0}});
    Outcome r = run(scenario({h}));
    EXPECT_EQ(r.result.fatal_lines, (std::vector<std::string>{"Error in TPAL TCP interface process (tpal_intf_tcp2):",
                                                              "Received indication of unknown type from TCP."}));
}

}  // namespace

namespace {

// The first number after `key` in text.
double number_after(const std::string &text, const std::string &key) {
    const size_t at = text.find(key);
    return at == std::string::npos ? -1.0 : std::strtod(text.c_str() + at + key.size(), nullptr);
}

// The test scenario tpal_tcp.json: a client uploads two packets of 1000 octets to the
// server's "ftp" service, the second with command 5, which closes the
// session. Each arrives after two IP services, one link crossing of the
// packet in a TCP segment in a datagram, and the link's delay (the link is
// idle at both sends); every value comes from the scenario and the
// formats.
TEST_F(TpalIntfTcp, ScenarioFile) {
    const std::string text = ipscn::test_scenario_text("tpal_tcp.json");
    // A segment's fixed header and the header its datagram gets.
    const double header_bits = (double)TcpC_Seg_Header_Bits + (double)IpC_Dgram_Header_Bits;
    const double service_rate = number_after(text, "\"service_rate\": ");
    const double data_rate = number_after(text, "\"data rate\": "), delay = number_after(text, "\"delay\": ");
    const double octets = number_after(text, "\"action\": \"send\", \"size\": ");
    ASSERT_GT(service_rate, 0.0);
    ASSERT_GT(data_rate, 0.0);
    const double expected = 2.0 / service_rate + (octets * 8 + header_bits) / data_rate + delay;

    Outcome r = run(text, {}, false, ipscn::test_scenario_origin);
    ASSERT_EQ(r.result.status, 0) << r.fatal();
    const std::vector<double> delays = values(r, "TCP.Session Delay (sec)", "server.tpal");
    ASSERT_EQ(delays.size(), 2u) << kt::joined(r.journal);
    for (double d : delays) EXPECT_NEAR(d, expected, 1e-9);
    double received = 0, sent = 0;
    for (double v : values(r, "TCP.Session Receive Rate (bytes)", "server.tpal")) received += v;
    for (double v : values(r, "TCP.Session Send Rate (bytes)", "client.tpal")) sent += v;
    EXPECT_EQ(received, 2 * octets);
    EXPECT_EQ(sent, 2 * octets);
    std::vector<std::string> client, server;
    for (const std::string &l : r.lines("client.app ind")) client.push_back(l.substr(0, l.find(" at ")));
    for (const std::string &l : r.lines("server.app ind")) server.push_back(l.substr(0, l.find(" at ")));
    EXPECT_EQ(client, (std::vector<std::string>{"client.app ind 20", "client.app ind 66"})) << kt::joined(r.journal);
    EXPECT_EQ(server, (std::vector<std::string>{"server.app ind 18", "server.app ind 20", "server.app ind 66"}));
    for (const simk::LogEntry &e : simk::log_entries())
        EXPECT_NE(simk::log_handles()[e.log_id - 1].subject, "Transport_Interface") << e.text;
    // TCP's indications pass the dispatcher without a kernel warning about
    // an attribute their format lacks.
    EXPECT_EQ(r.odb_count("has no attribute"), 0) << kt::joined(r.odb);
}

}  // namespace

namespace {

// Sessions between two "tpal_host" nodes over TCP: the client's OPEN is
// confirmed with the server's name and port, the server's listener is
// told of the client twice; data goes both ways with the "tpal_ind"
// installed, urgent data flagged; the session's end reaches both.
TEST_F(TpalIntfTcp, SessionsEndToEnd) {
    const struct {
        const char *what;
        std::vector<std::string> client, server;  // more script rows
        int client_end, server_end;               // the indication each gets at the end
    } cases[] = {
        {"command 5 closes",
         {R"("time": 2.0, "action": "send", "size": 500, "urgent": true)",
          R"("time": 2.5, "action": "send", "size": 500)", R"("time": 3.0, "action": "send", "size": 500, "count": 5)",
          R"("time": 4.0, "action": "send", "size": 500, "command": 5)"},
         {R"("time": 3.5, "action": "send", "size": 300)"},
         66,
         66},
        {"CLOSE", {R"("time": 4.0, "action": "close")"}, {R"("time": 5.0, "action": "close")"}, 66, 66},
        {"ABORT", {R"("time": 4.0, "action": "abort")"}, {}, 130, 130},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        tm_reset();
        std::vector<std::string> client = {kOpenFtp};
        client.insert(client.end(), k.client.begin(), k.client.end());
        Host s = server_host(k.server);
        s.script[1] += R"(, "close on command 5": true)";
        s.text = with_app_defs(tpal_host_text(), "\"destroy indication ICI on close\": false");
        s.app_values = "\"destroy indication ICI on close\": true";
        Outcome r = run(scenario({client_host(client), s}, 20.0), {"tpal"});
        ASSERT_EQ(r.result.status, 0) << r.fatal();
        std::vector<std::string> c_inds, s_inds;
        for (const std::string &l : r.lines("client.app ind")) c_inds.push_back(l.substr(0, l.find(" at ")));
        for (const std::string &l : r.lines("server.app ind")) s_inds.push_back(l.substr(0, l.find(" at ")));
        EXPECT_EQ(c_inds,
                  (std::vector<std::string>{"client.app ind 20", "client.app ind " + std::to_string(k.client_end)}));
        EXPECT_EQ(s_inds, (std::vector<std::string>{"server.app ind 18", "server.app ind 20",
                                                    "server.app ind " + std::to_string(k.server_end)}));
        EXPECT_NE(kt::joined(r.lines("client.app ind 20")).find("raddr server rport 21"), std::string::npos);
        EXPECT_NE(kt::joined(r.lines("server.app ind 20")).find("raddr 0 rport 1024"), std::string::npos);
        if (std::string(k.what) != "command 5 closes") continue;
        std::vector<std::string> flags;
        for (const std::string &l : r.lines("server.app packet"))
            flags.push_back(l.substr(l.find(" bits "), l.find(" command ") - l.find(" bits ")) +
                            l.substr(l.rfind(" flags ")));
        EXPECT_EQ(flags, (std::vector<std::string>{" bits 4000 flags 4", " bits 4000 flags 0", " bits 4000 flags 0",
                                                   " bits 4000 flags 0", " bits 4000 flags 0", " bits 4000 flags 0",
                                                   " bits 4000 flags 0", " bits 4000 flags 0"}))
            << kt::joined(r.journal);
        EXPECT_EQ(r.lines("client.app packet").size(), 1u) << "the server's packet";
        EXPECT_EQ(r.odb_count("Forwarding CLOSE request to TCP."), 2) << "the client's command 5, the server's close";
    }
}

}  // namespace
