// The TPAL NCP interface tpal_intf_ncp_v2 (the model library loaded first)
// between "ncp_host" nodes: the scripted application, the dispatcher, and
// stand-ins for NCP, IPX, SAP and RIP. Sessions open on the same network
// and through RIP or SAP, take turns with burst mode on or refused, cut
// large packets into segments, close, and leave nothing behind.
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_pr.h"
#include "results.h"
#include "tm_hooks.h"
#include "tpal_scenario.h"
#include "tpal_support.h"

namespace {

using tpt::count;
using tpt::has;

// One node of the model "ncp_host" (tests/data/scenarios/ncp_host.json):
// app (tpal_test_app), tpal, ncp, ipx, sap, rip, a hook module "probe"
// (hook "<node>.probe") and a point-to-point transmitter and receiver.
struct Host {
    Host(std::string n, std::string a, std::string i)
        : name(std::move(n)), address(std::move(a)), ifaces(std::move(i)) {}
    std::string name, address, ifaces;
    std::vector<std::string> script;  // rows of the application's script
    std::string app_more = "\"server record\":0";
    std::map<std::string, std::string> ncp;  // NCP stand-in attributes over the model's (JSON values)
    std::string sap = "", rip = "";
    std::string link_to;             // a node this one has a point-to-point link to
    std::string model = "ncp_host";  // or a variant of it given to net()
};

std::string row(double time, const std::string &action, const std::string &more = "") {
    char t[32];
    std::snprintf(t, sizeof t, "%.6f", time);
    return std::string("{\"time\":") + t + ",\"action\":\"" + action + "\"" + (more.empty() ? "" : "," + more) + "}";
}

// The node's module values over the node model's.
std::string modules_of(const Host &h) {
    std::string script, ncp;
    for (const auto &r : h.script) script += (script.empty() ? "" : ",") + r;
    for (const auto &[k, v] : h.ncp) ncp += (ncp.empty() ? "\"" : ",\"") + k + "\":" + v;
    auto text = [](const std::string &t) { return "\"" + t + "\""; };
    return "{\"app\":{\"script\":[" + script + "]," + h.app_more + "},\"tpal\":{\"Address\":" + text(h.address) +
           "},\"ncp\":{" + ncp + "},\"ipx\":{\"interfaces\":" + text(h.ifaces) +
           "},\"sap\":{\"servers\":" + text(h.sap) + "},\"rip\":{\"routes\":" + text(h.rip) +
           "},\"probe\":{\"hook\":" + text(h.name + ".probe") + "}}";
}

// The node model file's text.
std::string ncp_host_file() {
    std::ifstream in(PMSIM_TEST_DATA_DIR "/scenarios/ncp_host.json");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The hosts in the top, with their links; more_models: further node models
// (JSON members), such as variants of "ncp_host".
std::string net(const std::vector<Host> &hosts, double duration = 20.0, const std::string &more_models = "") {
    std::string nodes, links;
    for (const Host &h : hosts) {
        if (!h.link_to.empty()) links += (links.empty() ? "" : ",") + tpt::link("L" + h.name, h.name, h.link_to);
        nodes += (nodes.empty() ? "" : ",") +
                 ("{\"name\":\"" + h.name + "\",\"model\":\"" + h.model + "\",\"modules\":" + modules_of(h) + "}");
    }
    return "{\"name\":\"t\",\"include\":[\"" PMSIM_TEST_DATA_DIR
           "/scenarios/ncp_host.json\"],"
           "\"attributes\":{\"duration\":" +
           std::to_string(duration) + "},\"node_models\":{" + more_models + "},\"nodes\":[" + nodes + "],\"links\":[" +
           links + "]}";
}

// Runs with the model library first, so its NCP interface is the one used.
tpt::Outcome run(const std::string &text, const std::vector<std::string> &labels = {"tpal_ncp"}) {
    return tpt::run(text, labels, true);
}

const std::string kSrvIf = "00000001:000000000001", kCliIf = "00000001:000000000002";

Host server(const std::vector<std::string> &more_rows = {}) {
    Host h{"srv", "srv", kSrvIf};
    h.script = {row(1.0, "open", "\"protocol\":\"ncp\",\"local port\":80,\"flags\":2")};
    h.script.insert(h.script.end(), more_rows.begin(), more_rows.end());
    h.app_more = "\"server record\":1";
    return h;
}

std::string active_open(const std::string &host = "srv", int rport = 80) {
    return "\"protocol\":\"ncp\",\"host\":\"" + host + "\",\"remote port\":" + std::to_string(rport);
}

// The probe of `node` prints, at each of the times, the diagnostics of the
// node's NCP interface between markers and journals "<node> sessions <n>"
// (the dispatcher's session counter).
void probe_at(const std::string &node, std::vector<double> times) {
    tm_hooks()[node + ".probe"] = [node, times](TmHookCtx &c) {
        if (c.invocation == 0) {
            for (double t : times) prim_intrpt_schedule_self(t, 0);
            return;
        }
        PrgT_List *found = prim_prg_list_create();
        nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid,
                                prim_topo_parent(prim_id_self()), "process name", NmuPrC_String, "tpal_intf_ncp",
                                (const char *)NULL);
        Prohandle pro{0, 0};
        if (prim_prg_list_size(found) > 0)
            nmu_pr_attr_get(static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0)), "process handle",
                            NmuPrC_Prohandle, &pro);
        prim_prg_list_destroy(found);
        std::fflush(stdout);
        std::printf("<diag>");
        prim_pro_diag(pro);
        std::printf("</diag>");
        std::fflush(stdout);
        void *n = nullptr;
        prim_ima_obj_svar_get(kt::mod("tpal"), "num_sessions", &n);
        tm_journal().push_back(node + " sessions " + std::to_string(n ? *static_cast<int *>(n) : -1));
    };
}

// The session lines of a diagnostic print ("local port <p>; connection ID
// <c>: <status text>").
std::vector<std::string> session_lines(const std::string &diag) {
    std::vector<std::string> out;
    for (size_t a = diag.find("local port "); a != std::string::npos; a = diag.find("local port ", a + 1))
        out.push_back(diag.substr(a, diag.find('\n', a) - a));
    return out;
}

class TpalIntfNcp : public mt::FreshLibrary {};

// Same network: registration as server or client, the OPEN straight to NCP
// with the server's own numbers as next hop, ephemeral port 1024, the OPEN
// indication and confirmation, the burst-mode probe before queued data,
// the answer 7777, data of "Maximum Send Size", and the close.
TEST_F(TpalIntfNcp, SameNetworkSessionWithBurstMode) {
    static std::vector<std::string> app_types;
    tm_hooks()["cli.probe"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            prim_intrpt_schedule_self(0.5, 0);
            return;
        }
        PrgT_List *found = prim_prg_list_create();
        nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "process name", NmuPrC_String, "tpal_intf_ncp",
                                (const char *)NULL);
        for (int i = 0; i < prim_prg_list_size(found); ++i) {
            auto *rec = static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, i));
            double t = 0;
            Objid node = PRIMC_OBJID_INVALID;
            nmu_pr_attr_get(rec, "NCP App Type", NmuPrC_Double, &t);
            nmu_pr_attr_get(rec, "node objid", NmuPrC_Objid, &node);
            char name[32] = "";
            prim_ima_obj_attr_text_get(node, "name", name, sizeof name);
            app_types.push_back(std::string(name) + " " + std::to_string((int)t));
        }
        prim_prg_list_destroy(found);
    };
    app_types.clear();
    Host cli{"cli", "cli", kCliIf};
    cli.script = {row(2.0, "open", active_open()), row(2.0, "send", "\"size\":100,\"command\":3"), row(5.0, "close")};
    tpt::Outcome r = run(net({server(), cli}));
    ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
    EXPECT_EQ(app_types, (std::vector<std::string>{"srv 3", "cli 4"}));
    EXPECT_TRUE(
        has(r.journal, "cli ncp open 00000001.000000000001 next 00000001.000000000001 task 80 socket 1024 -> 1"))
        << kt::joined(r.journal);
    EXPECT_TRUE(has(r.journal, "cli.app open 0: tid set sid set raddr srv const no rport 80 lport 1024 aal 0"));
    EXPECT_TRUE(has(r.journal, "cli ncp packet 1 bits 0 type 7777")) << kt::joined(r.journal);
    EXPECT_TRUE(has(r.journal, "srv ncp packet 1 bits 0 type 7777")) << kt::joined(r.journal) << kt::joined(r.odb);
    EXPECT_TRUE(has(r.journal, "cli ncp packet 1 bits 800 type 7777"));
    EXPECT_TRUE(has(r.journal, "srv.app packet at 2.05: bits 800 command 3 created 2")) << kt::joined(r.journal);
    EXPECT_TRUE(has(r.journal, "srv.app ind 18 at 2.01")) << kt::joined(r.journal);
    EXPECT_TRUE(has(r.journal, "cli.app ind 20 at 2.02"));
    EXPECT_TRUE(has(r.journal, "cli ncp release 1"));
    EXPECT_TRUE(has(r.journal, "cli.app ind 66 at 5"));
    EXPECT_TRUE(has(r.journal, "srv.app ind 66 at 5.01"));
}

// Another network: RIP first ("dest network" the server's), the OPEN only
// on its reply with the next hop RIP named; a reply without a next hop
// leaves the session waiting for RIP, with the warning.
TEST_F(TpalIntfNcp, AnotherNetworkAsksRipFirst) {
    for (bool routed : {true, false}) {
        SCOPED_TRACE(routed);
        tm_reset();
        Host cli{"cli", "cli", "00000002:000000000002"};
        cli.rip = routed ? "00000001=00000002.0000000000ff" : "";
        cli.script = {row(2.0, "open", active_open())};
        probe_at("cli", {3.0});
        tpt::Outcome r = run(net({server(), cli}));
        ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
        EXPECT_TRUE(has(r.journal, "cli rip 00000001")) << kt::joined(r.journal);
        const auto diags = tpt::diag_texts(r.out);
        ASSERT_EQ(diags.size(), 1u);
        if (routed) {
            EXPECT_TRUE(has(r.journal,
                            "cli ncp open 00000001.000000000001 next 00000002.0000000000ff task 80 socket "
                            "1024 -> 1"))
                << kt::joined(r.journal);
            EXPECT_TRUE(has(r.journal, "cli.app ind 20 at 2.02"));
            EXPECT_EQ(session_lines(diags[0]),
                      (std::vector<std::string>{"local port 1024; connection ID 1: waiting on application"}));
        } else {
            EXPECT_EQ(count(r.journal, " ncp open "), 0);
            EXPECT_TRUE(has(r.odb,
                            "RIP response did not include valid 'next hop node' for local net: 00000002, "
                            "remote net: 00000001"))
                << kt::joined(r.odb);
            EXPECT_EQ(session_lines(diags[0]),
                      (std::vector<std::string>{"local port 1024; connection ID -1: (status unknown)"}));
        }
        EXPECT_TRUE(has(r.journal, "cli sessions 1"));
    }
}

// "Random, Local TPAL Host": SAP is asked for the requested port as server
// type, and the session goes to the server SAP names (srv2), whatever the
// dispatcher chose (srv, the only registered server).
TEST_F(TpalIntfNcp, RandomLocalHostAsksSap) {
    Host srv2{"srv2", "srv2", "00000001:000000000003"};
    srv2.script = {row(1.0, "open", "\"protocol\":\"ncp\",\"local port\":80,\"flags\":2")};
    Host cli{"cli", "cli", kCliIf};
    cli.sap = "80=00000001.000000000003.451";
    cli.link_to = "srv";  // so the dispatcher chooses among servers
    cli.script = {row(2.0, "open", "\"protocol\":\"ncp\",\"host\":\"Random, Local TPAL Host\",\"service\":\"ftp\"")};
    Host srv = server({row(0.5, "register", "\"protocol\":\"ncp\",\"service\":\"ftp\",\"port\":80")});
    tpt::Outcome r = run(net({srv, srv2, cli}));
    ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
    EXPECT_TRUE(has(r.journal, "cli sap type 80")) << kt::joined(r.journal) << kt::joined(r.logs);
    EXPECT_TRUE(has(r.odb, "TPAL had selected server\t: srv")) << kt::joined(r.odb);
    EXPECT_TRUE(
        has(r.journal, "cli ncp open 00000001.000000000003 next 00000001.000000000003 task 80 socket 1024 -> 1"))
        << kt::joined(r.journal);
    // the reply comes after the OPEN's write-backs, and renames the server
    EXPECT_TRUE(has(r.journal, "cli.app open 0: tid set sid set raddr srv const no rport 80 lport 1024"));
    EXPECT_TRUE(has(r.journal, "srv2.app ind 18 at 2.01"));
    EXPECT_TRUE(has(r.journal, "cli.app ind 20 at 2.02: session 0 app 0 sess type 1 app type -1 raddr srv2 rport 80"));
    EXPECT_EQ(count(r.journal, "srv.app ind"), 0);
}

// Ephemeral ports: 1024, then 1025; after the 1025 session has ended the
// search goes on at 1026.
TEST_F(TpalIntfNcp, EphemeralPortsMoveOn) {
    Host cli{"cli", "cli", kCliIf};
    cli.script = {row(2.0, "open", active_open()), row(2.5, "open", active_open()), row(3.0, "close", "\"session\":1"),
                  row(5.0, "open", active_open())};
    Host srv = server();
    srv.script = {row(1.0, "open", "\"protocol\":\"ncp\",\"local port\":80,\"flags\":2,\"re-listen\":true")};
    tpt::Outcome r = run(net({srv, cli}));
    ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
    EXPECT_TRUE(has(r.journal, "cli.app open 0: tid set sid set raddr srv const no rport 80 lport 1024"));
    EXPECT_TRUE(has(r.journal, "cli.app open 1: tid set sid set raddr srv const no rport 80 lport 1025"));
    EXPECT_TRUE(has(r.journal, "cli.app ind 66 at 3: session 1"));
    EXPECT_TRUE(has(r.journal, "cli.app open 2: tid set sid set raddr srv const no rport 80 lport 1026"))
        << kt::joined(r.journal);
}

// Every port from 1024 to 5000 bound: the next ephemeral port ends the run.
TEST_F(TpalIntfNcp, AllEphemeralPortsBoundEndsTheRun) {
    Host cli{"cli", "cli", kCliIf};
    for (int i = 0; i < 5000 - 1024 + 2; ++i)
        cli.script.push_back(row(1.0, "open", "\"protocol\":\"ncp\",\"flags\":2"));
    tpt::Outcome r = run(net({cli}), {});
    ASSERT_EQ(r.result.status, 1);
    EXPECT_EQ(r.result.fatal_lines,
              (std::vector<std::string>{"Error in TPAL NCP interface process (tpal_intf_ncp_v2):",
                                        "All ephemeral ports are bound; can't assign temporary port."}));
    EXPECT_EQ(count(r.journal, "cli.app open "), 5000 - 1024 + 1);
}

// NCP refusing the OPEN (connection number 0): on the same network the
// application gets "Session ID" 0 and no session is listed or counted;
// after a RIP reply the session, already given to the application, is
// discarded and uncounted, and the application's CLOSE for it does nothing.
TEST_F(TpalIntfNcp, RefusedOpen) {
    for (bool via_rip : {false, true}) {
        SCOPED_TRACE(via_rip);
        tm_reset();
        Host cli{"cli", "cli", via_rip ? "00000002:000000000002" : kCliIf};
        cli.rip = "00000001=00000002.0000000000ff";
        cli.ncp = {{"refuse open", "1"}};
        cli.script = {row(2.0, "open", active_open()), row(3.0, "close")};
        probe_at("cli", {2.5, 4.0});
        tpt::Outcome r = run(net({server(), cli}));
        ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
        EXPECT_TRUE(has(r.journal, "cli ncp open 00000001.000000000001 next ")) << kt::joined(r.journal);
        EXPECT_TRUE(has(r.journal, via_rip ? "cli.app open 0: tid set sid set raddr srv const no rport 80 lport 1024"
                                           : "cli.app open 0: tid null sid null raddr srv const no rport 80 lport -1"))
            << kt::joined(r.journal);
        EXPECT_EQ(count(r.journal, "cli sessions 0"), 2);
        for (const auto &d : tpt::diag_texts(r.out)) EXPECT_TRUE(session_lines(d).empty()) << d;
        EXPECT_EQ(count(r.journal, "ncp release"), 0) << "the CLOSE names no live session";
        EXPECT_TRUE(has(r.odb, "OPEN request failed: local socket may already be bound."));
    }
}

// The NCP packets the stand-ins saw, in order ("<node> ncp packet ...").
std::vector<std::string> packets(const tpt::Outcome &r) {
    std::vector<std::string> out;
    for (const auto &l : r.journal)
        if (l.find(" ncp packet ") != std::string::npos) out.push_back(l);
    return out;
}

// Burst mode refused by a passive end without it: the probe is answered by
// an empty 3333, the active end then sends 2222 segments of "Maximum Packet
// Size", one per turn, each answered by an empty packet until the last
// completes the application packet. Then turn-taking: data from the end
// that waits first gets the peer to hand over the turn (a remote data
// indication, answered with an empty packet), data from the end holding
// the turn goes at once, an indication meeting no session holding the turn
// is dropped, and a busy indication changes nothing.
TEST_F(TpalIntfNcp, BurstRefusedSegmentsAndTurns) {
    Host srv = server({row(4.0, "send", "\"size\":10")});
    srv.ncp = {{"Burst Mode", "0"}};
    Host cli{"cli", "cli", kCliIf};
    cli.ncp = {{"busy at", "2.5"}};
    cli.script = {row(2.0, "open", active_open()), row(2.1, "send", "\"size\":150"), row(3.0, "send", "\"size\":10"),
                  row(4.0, "send", "\"size\":20")};
    probe_at("cli", {2.6});
    tpt::Outcome r = run(net({srv, cli}));
    ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
    EXPECT_EQ(packets(r), (std::vector<std::string>{
                              "cli ncp packet 1 bits 0 type 7777",    // the probe, with data queued
                              "srv ncp packet 1 bits 0 type 3333",    // refused
                              "cli ncp packet 1 bits 400 type 2222",  // 1200 bits in three turns
                              "srv ncp packet 1 bits 0 type 3333", "cli ncp packet 1 bits 400 type 2222",
                              "srv ncp packet 1 bits 0 type 3333",
                              "cli ncp packet 1 bits 400 type 2222",  // completes: srv keeps the turn
                              "srv ncp packet 1 bits 0 type 3333",    // 3.0: handed over on cli's indication
                              "cli ncp packet 1 bits 80 type 2222",
                              "srv ncp packet 1 bits 80 type 3333",   // 4.0: srv holds the turn, sends at once
                              "cli ncp packet 1 bits 160 type 2222",  // cli's 4.0 data: its indication met no turn
                          }))
        << kt::joined(r.journal);
    EXPECT_TRUE(has(r.journal, "srv.app packet at 2.17: bits 1200 command 0 created 2.1"));
    EXPECT_TRUE(has(r.journal, "srv.app packet at 3.02: bits 80"));
    EXPECT_TRUE(has(r.journal, "cli.app packet at 4.01: bits 80"));
    EXPECT_TRUE(has(r.journal, "srv.app packet at 4.02: bits 160"));
    EXPECT_EQ(count(r.odb, "Received remote indication that data is available."), 2) << kt::joined(r.odb);
    EXPECT_EQ(count(r.odb, "No sessions were waiting on the upper layer application."), 1);
    const auto diags = tpt::diag_texts(r.out);
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_EQ(session_lines(diags[0]), (std::vector<std::string>{"local port 1024; connection ID 1: established"}))
        << "the busy indication at 2.5 changed nothing";
}

// The application's last packet (command 5) with data still queued: status
// 7, and the NCP release follows the last segment (a self interrupt whose
// code is the connection number); both ends hear the CLOSE indication, the
// session counters drop, and what the application sends afterwards for the
// ended session is destroyed with a warning while its CLOSE does nothing.
TEST_F(TpalIntfNcp, LastPacketClosesAfterTheLastSegment) {
    Host cli{"cli", "cli", kCliIf};
    cli.ncp = {{"Burst Mode", "0"}};
    cli.script = {row(2.0, "open", active_open()), row(3.0, "send", "\"size\":100,\"command\":5"),
                  row(4.0, "send", "\"size\":10"), row(4.0, "close")};
    probe_at("cli", {2.5, 3.005, 3.5});
    tpt::Outcome r = run(net({server(), cli}));
    ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
    EXPECT_EQ(packets(r), (std::vector<std::string>{
                              "cli ncp packet 1 bits 400 type 2222",
                              "srv ncp packet 1 bits 0 type 3333",
                              "cli ncp packet 1 bits 400 type 2222",
                          }))
        << kt::joined(r.journal);
    EXPECT_TRUE(has(r.odb, "Scheduling close request."));
    EXPECT_TRUE(has(r.odb, "Sending Close request to NCP."));
    EXPECT_EQ(count(r.journal, "cli ncp release 1"), 1) << "the later CLOSE names no live session";
    EXPECT_TRUE(has(r.journal, "srv.app packet at 3.03: bits 800 command 5"));
    EXPECT_TRUE(has(r.journal, "cli.app ind 66 at 3.02"));
    EXPECT_TRUE(has(r.journal, "srv.app ind 66 at 3.03"));
    const auto diags = tpt::diag_texts(r.out);
    ASSERT_EQ(diags.size(), 3u);
    EXPECT_EQ(session_lines(diags[0]),
              (std::vector<std::string>{"local port 1024; connection ID 1: waiting on application"}));
    EXPECT_NE(diags[1].find("local port 1024; connection ID 1: pending close\n\tBytes in SEG buffer: 50\tBytes in RSM "
                            "buffer: 0"),
              std::string::npos)
        << diags[1];
    EXPECT_TRUE(session_lines(diags[2]).empty()) << diags[2];
    EXPECT_EQ(count(r.journal, "cli sessions 1"), 2);
    EXPECT_EQ(count(r.journal, "cli sessions 0"), 1);
    EXPECT_TRUE(has(r.odb, "Received data for unknown session; SEND request ignored."));
    EXPECT_EQ(count(r.journal, "srv.app packet"), 1);
}

// Data offered once the release is under way (status 9) is dropped.
TEST_F(TpalIntfNcp, DataWhileClosingIsDropped) {
    Host cli{"cli", "cli", kCliIf};
    cli.script = {row(2.0, "open", active_open()), row(3.0, "close"), row(3.0, "send", "\"size\":10")};
    tpt::Outcome r = run(net({server(), cli}), {"tpal_ncp", "tpal_intf_ncp.send-closed"});
    ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
    EXPECT_TRUE(has(r.odb, "Tried to send data to closed session; SEND request ignored.")) << kt::joined(r.odb);
    EXPECT_TRUE(has(r.odb, "breakpoint: tpal_intf_ncp.send-closed"));
    EXPECT_TRUE(packets(r).empty()) << kt::joined(r.journal);
    EXPECT_TRUE(has(r.journal, "cli.app ind 66 at 3"));
}

// The diagnostic print after two 800-bit packets (burst mode off, 800-bit
// packets), with the address map under the "tpal_ipx" trace, else the
// pointer to it; and a second run in the same process defines the families
// again.
TEST_F(TpalIntfNcp, DiagnosticPrint) {
    for (bool map : {false, true}) {
        SCOPED_TRACE(map);
        tm_reset();
        Host cli{"cli", "cli", kCliIf};
        cli.ncp = {{"Burst Mode", "0"}, {"Maximum Packet Size", "800"}};
        cli.script = {row(2.0, "open", active_open()), row(3.0, "send", "\"size\":100"),
                      row(4.0, "send", "\"size\":100")};
        probe_at("cli", {5.0});
        tpt::Outcome r =
            run(net({server(), cli}), map ? std::vector<std::string>{"tpal_ipx"} : std::vector<std::string>{});
        ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
        const auto diags = tpt::diag_texts(r.out);
        ASSERT_EQ(diags.size(), 1u);
        std::string expect =
            "====================\n TPAL NCP interface\n====================\n"
            "IPX Node address                          : 000000000002\n"
            "IPX Net address                           : 00000001\n"
            "IPX Socket                                : 1024\n"
            "\nTotal bytes sent: 200\nTotal packets sent: 2\n"
            "Total bytes received: 0\nTotal packets received: 0\n"
            "\nActive Sessions:\n";
        const size_t at = diags[0].find("Application Objid (");
        ASSERT_NE(at, std::string::npos) << diags[0];
        EXPECT_EQ(diags[0].substr(0, at), expect);
        EXPECT_NE(diags[0].find(") through stream 0; local port 1024; connection ID 1: established\n"
                                "\tBytes in SEG buffer: 0\tBytes in RSM buffer: 0\n"),
                  std::string::npos)
            << diags[0];
        if (map) {
            EXPECT_NE(
                diags[0].find("\nTPAL to IPX address map:\n"
                              "TPAL \"Unspecified TPAL Host\" corresponds to IPX address (Unspecified.Unspecified)\n"
                              "TPAL \"srv\" corresponds to IPX address (00000001.000000000001)\n"
                              "TPAL \"cli\" corresponds to IPX address (00000001.000000000002)\n"),
                std::string::npos)
                << diags[0];
        } else {
            EXPECT_NE(diags[0].find("Use \"proldiag "), std::string::npos);
            EXPECT_NE(diags[0].find(" tpal_ipx\" to view TPAL<->IPX address map.\n"), std::string::npos) << diags[0];
        }
    }
}

// Start-up and OPEN failures end the run with the interface's heading and
// leave nothing behind.
TEST_F(TpalIntfNcp, FailuresEndTheRun) {
    struct Case {
        const char *what;
        std::string open;  // the client's OPEN row, or "" for none
        std::string ifaces;
        const char *message;
    };
    const std::vector<Case> cases = {
        {"unknown host", active_open("nowhere"), kCliIf, "Unable to resolve TPAL name \"nowhere\" to an IPX address."},
        {"both kinds", "\"protocol\":\"ncp\",\"host\":\"srv\",\"remote port\":80,\"flags\":3", kCliIf,
         "ACTIVE and PASSIVE session options are mutually exclusive."},
        {"neither kind", "\"protocol\":\"ncp\",\"host\":\"srv\",\"remote port\":80,\"flags\":0", kCliIf,
         "NCP sessions must be opened with ACTIVE or PASSIVE option."},
        {"active to no host", "\"protocol\":\"ncp\",\"remote port\":80", kCliIf,
         "Invalid IPX Address specified for active open."},
        {"no interfaces", "", "", "Found no IPX Interfaces on local node."},
        {"no packet size", "", kCliIf, "Failed to obtain 'Maximum Packet Size' attribute."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tm_reset();
        Host cli{"cli", "cli", c.ifaces};
        if (!c.open.empty()) cli.script = {row(2.0, "open", c.open)};
        std::string variant;
        if (std::string(c.what) == "no packet size") {  // the NCP module without the attribute
            std::string m = ncp_host_file();
            const std::string attr = "\"Maximum Packet Size\": 400, ";
            ASSERT_NE(m.find(attr), std::string::npos);
            m.erase(m.find(attr), attr.size());
            const size_t a = m.find("\"ncp_host\"") + std::string("\"ncp_host\"").size();
            const size_t b = m.rfind('}', m.rfind('}') - 1);  // the end of "node_models"
            variant = "\"ncp_host_np\"" + m.substr(a, b - a);
            cli.model = "ncp_host_np";
        }
        tpt::Outcome r = run(net({server(), cli}, 20.0, variant), {});
        EXPECT_EQ(r.result.status, 1) << r.result.error;
        EXPECT_EQ(r.result.fatal_lines,
                  (std::vector<std::string>{"Error in TPAL NCP interface process (tpal_intf_ncp_v2):", c.message}));
    }
}

// A SAP reply naming a server that has no map entry leaves the session
// waiting for SAP; nothing goes to NCP.
TEST_F(TpalIntfNcp, SapNamingNoKnownServerLeavesTheSessionWaiting) {
    Host cli{"cli", "cli", kCliIf};
    cli.sap = "80=00000009.000000000009.451";
    cli.link_to = "srv";
    cli.script = {row(2.0, "open", "\"protocol\":\"ncp\",\"host\":\"Random, Local TPAL Host\",\"service\":\"ftp\"")};
    probe_at("cli", {3.0});
    Host srv = server({row(0.5, "register", "\"protocol\":\"ncp\",\"service\":\"ftp\",\"port\":80")});
    tpt::Outcome r = run(net({srv, cli}), {"tpal_ncp", "sap.error"});
    ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
    EXPECT_TRUE(has(r.journal, "cli sap type 80"));
    EXPECT_TRUE(has(r.odb, "SAP response received, but no server identified.")) << kt::joined(r.odb);
    EXPECT_TRUE(has(r.odb, "breakpoint: sap.error"));
    EXPECT_EQ(count(r.journal, " ncp open "), 0);
    const auto diags = tpt::diag_texts(r.out);
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_EQ(session_lines(diags[0]),
              (std::vector<std::string>{"local port 1024; connection ID -1: (status unknown)"}));
}

}  // namespace
