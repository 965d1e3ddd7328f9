// The TPAL dispatcher tpal_v3 driven by the scripted application
// tpal_test_app (the test-model library loaded first): sessions through a
// recording interface, server selection by popularity and by subnet, the
// node's way out, the registry's records and diagnostics, and the RSVP
// child's upcalls.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_pr.h"
#include "tm_tpal_test_app.h"
#include "tpal_intf_rsvp.h"
#include "tpal_scenario.h"
#include "tpal_v3.h"

namespace {

using tpt::at_time;
using tpt::count;
using tpt::has;
using tpt::link;
using tpt::Node;
using tpt::Outcome;
using tpt::proto;
using tpt::run;
using tpt::scenario;

// Script rows (JSON objects) of tpal_test_app.
std::string row(double time, const std::string &action, const std::string &more = "") {
    char t[32];
    std::snprintf(t, sizeof t, "%.6f", time);
    return std::string("{\"time\":") + t + ",\"action\":\"" + action + "\"" + (more.empty() ? "" : "," + more) + "}";
}
std::string reg(double time, const std::string &protocol, const std::string &service, int port, double popularity = 1.0,
                int type = 0) {
    char pop[32];
    std::snprintf(pop, sizeof pop, "%.3f", popularity);
    return row(time, "register",
               "\"protocol\":\"" + protocol + "\",\"service\":\"" + service + "\",\"port\":" + std::to_string(port) +
                   ",\"popularity\":" + pop + ",\"server type\":" + std::to_string(type));
}
std::string open_random(double time, const char *host, const std::string &service = "ftp") {
    return row(time, "open",
               "\"protocol\":\"tcp\",\"host\":\"" + std::string(host) + "\",\"service\":\"" + service + "\"");
}
// The attributes of a tpal_test_app with these rows (and more members).
std::string app(const std::vector<std::string> &rows, const std::string &more = "") {
    std::string list;
    for (const auto &r : rows) list += (list.empty() ? "" : ",") + r;
    return "\"script\":[" + list + "]" + (more.empty() ? "" : "," + more);
}

// The journal lines of one application module, without its name.
std::vector<std::string> lines_of(const Outcome &r, const std::string &who) {
    std::vector<std::string> out;
    for (const auto &l : r.journal)
        if (l.rfind(who + " ", 0) == 0) out.push_back(l.substr(who.size() + 1));
    return out;
}

// A node with an application and a "tcp" stand-in transport wired to TPAL
// and a point-to-point transmitter and receiver for a link.
Node host(const std::string &name, const std::string &address, const std::string &app_attrs) {
    Node n{name, address};
    n.wired("app", "tpal_test_app", app_attrs).wired("t_tcp", "tpal_test_transport", proto("tcp"));
    n.loose("tx", "", "", "pt_tx").loose("rx", "", "", "pt_rx");
    return n;
}

class TpalV3App : public mt::FreshLibrary {};

// One node: a passive session that listens anew, an active one with RSVP
// parameters that sends, closes and aborts, and an OPEN to a private copy
// of a host constant's text; a peer hook stands for the interface's
// upcalls (OPEN indication, a packet, CLOSE indication) with a "tpal_ind"
// it retires at once, as interfaces do. With "destroy indication ICI on
// close" the application destroys that ICI during the CLOSE indication and
// the retirement leaves it alone; either way nothing is left at the end.
TEST_F(TpalV3App, ScriptedSessions) {
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy);
        tm_reset();
        at_time("n.peer", 4.0, [] {
            Objid app_mod = kt::mod("app");
            void *addr = nullptr;
            prim_ima_obj_svar_get(app_mod, "sessions", &addr);
            PrgT_List *sessions = *static_cast<PrgT_List **>(addr);
            TmT_Tpal_App_Session *s0 = static_cast<TmT_Tpal_App_Session *>(prim_prg_list_access(sessions, 0));
            void *sid = nullptr;
            prim_ici_attr_get(s0->req, "Session ID", &sid);
            Ici *ind = prim_ici_create("tpal_ind");
            prim_ici_attr_set(ind, "Session ID", sid);
            prim_ici_attr_set(ind, "Application ID", (void *)s0);
            prim_ici_attr_set(ind, "Sess Type", 2);
            prim_ici_attr_set(ind, "Application Type", 7);
            prim_ici_attr_set(ind, "Remote Address", (void *)"peer");
            prim_ici_attr_set(ind, "Remote Port", 1234);
            prim_ici_attr_set(ind, "flags", 0);
            prim_ici_install(ind);
            prim_intrpt_schedule_remote(prim_sim_time(), TpalC_App_Open_Ind, app_mod);
            Packet *pk = prim_pk_create_fmt("gna");
            prim_pk_nfd_set(pk, "command", 5);
            prim_pk_bulk_size_set(pk, 400);
            prim_pk_send(pk, 0);
            prim_intrpt_schedule_remote(prim_sim_time(), TpalC_App_Close_Ind, app_mod);
            prim_ici_install(nullptr);
            tpal_intf_ind_retire(ind);
        });
        const std::string passive = "\"protocol\":\"tcp\",\"local port\":21,\"flags\":2,\"re-listen\":true";
        const std::string active =
            "\"protocol\":\"tcp\",\"host\":\"srv\",\"remote port\":80,\"rsvp\":1,\"rsvp out rate\":3,\"rsvp out "
            "size\":1";
        Node n = host("n", "n",
                      app({row(1.0, "open", passive), row(1.0, "open", active),
                           row(1.0, "open",
                               "\"protocol\":\"tcp\",\"host\":\"Random TPAL Host\",\"host copy\":true,"
                               "\"service\":\"ftp\""),
                           row(2.0, "send", "\"session\":1,\"count\":2,\"size\":100,\"urgent\":true"),
                           row(2.5, "send", "\"session\":1,\"size\":10,\"command\":5"),
                           row(3.0, "close", "\"session\":1"), row(3.0, "abort", "\"session\":1,\"forced\":true")},
                          std::string("\"destroy indication ICI on close\":") + (destroy ? "1" : "0") +
                              ",\"server record\":" + (destroy ? "1" : "0")));
        n.loose("peer", "tm_hook").stream("peer", 0, "app", 1);
        Outcome r = run(scenario({n}));
        ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
        const std::string ind = ": session 0 app 0 sess type 2 app type 7 raddr peer rport 1234 flags 0";
        EXPECT_EQ(lines_of(r, "n.app"),
                  (std::vector<std::string>{
                      "open 0: tid set sid set raddr Unspecified TPAL Host const yes rport -1 lport 21 aal 0",
                      "open 1: tid set sid set raddr srv const no rport 80 lport -1 aal 0",
                      "open 2: tid null sid null raddr Random TPAL Host const no rport -1 lport -1 aal 0",
                      "ind 18 at 4" + ind,
                      "packet at 4: bits 400 command 5 created 4" + ind,
                      "ind 66 at 4" + ind,
                      "open 3: tid set sid set raddr Unspecified TPAL Host const yes rport -1 lport 21 aal 0",
                  }))
            << kt::joined(r.journal);
        std::vector<std::string> seen;
        for (const auto &l : r.journal)
            if (l.rfind("tpal_intf_tcp_v3 ", 0) == 0 && l.find(" start: ") == std::string::npos)
                seen.push_back(l.substr(l.find(" packet: ") != std::string::npos ? l.find(" packet: ") + 1
                                                                                 : l.find(" type ") + 1));
        const std::string s1 = " src app fmt tpal_req tid self sid set raddr srv rport 80 aal 0 app ";
        EXPECT_EQ(seen, (std::vector<std::string>{
                            "type 7 code 1 src app fmt tpal_req tid null sid null raddr Unspecified TPAL Host rport -1 "
                            "aal 0 app app/0 mem set rsvp 0 flags 2 params null",
                            "type 7 code 1 src app fmt tpal_req tid null sid null raddr srv rport 80 aal 0 app app/0 "
                            "mem set rsvp 0 flags 1 params 3",
                            "type 4 code -1" + s1 + "none mem set rsvp 0 flags 5 params 3",
                            "packet: bits 800",
                            "type 4 code -1" + s1 + "none mem set rsvp 0 flags 5 params 3",
                            "packet: bits 800",
                            "type 4 code -1" + s1 + "none mem set rsvp 0 flags 1 params 3",
                            "packet: bits 80",
                            "type 7 code 3" + s1 + "none mem set rsvp 0 flags 1 params 3",
                            "type 7 code 2" + s1 + "none mem set rsvp 0 flags 1 params 3",
                            "type 7 code 1 src app fmt tpal_req tid null sid null raddr Unspecified TPAL Host rport -1 "
                            "aal 0 app app/0 mem set rsvp 0 flags 2 params null",
                        }))
            << kt::joined(seen);
        EXPECT_TRUE(has(r.logs, "to host: \"Random TPAL Host\"")) << "a copy of the text is a host name";
    }
}

// A module whose first registry entry has no "protocol" is an application,
// also with a "Protocol" = "server" record; the record is in the registry.
TEST_F(TpalV3App, ServerRecordKeepsTheModuleAnApplication) {
    static int server_records = -1, apps = -1;
    static bool record_is_app = false;
    at_time("n.probe", 1.0, [] {
        PrgT_List *found = prim_prg_list_create();
        nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "Protocol", NmuPrC_String, "server", (const char *)NULL);
        server_records = prim_prg_list_size(found);
        Objid module = PRIMC_OBJID_INVALID;
        if (server_records == 1)
            nmu_pr_attr_get(static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0)), "module objid",
                            NmuPrC_Objid, &module);
        prim_prg_list_destroy(found);
        void *addr = nullptr;
        prim_ima_obj_svar_get(kt::mod("tpal"), "app_list", &addr);
        PrgT_List *app_list = *static_cast<PrgT_List **>(addr);
        apps = prim_prg_list_size(app_list);
        record_is_app =
            apps == 1 &&
            static_cast<TpalT_App_Rec *>(prim_prg_list_access(app_list, 0))->module_objid == kt::mod("app") &&
            module == kt::mod("app");
    });
    Node n = host("n", "n", app({}, "\"server record\":true"));
    n.loose("probe", "tm_hook");
    Outcome r = run(scenario({n}));
    ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
    EXPECT_EQ(server_records, 1);
    EXPECT_EQ(apps, 1);
    EXPECT_TRUE(record_is_app);
}

// A seeded run of 4000 Random OPENs over two servers of popularities 1.0
// and 3.0 chooses the second about three times in four.
TEST_F(TpalV3App, RandomSelectionFollowsPopularity) {
    std::vector<std::string> opens;
    for (int k = 0; k < 4000; ++k) opens.push_back(open_random(1.0 + k * 0.001, "Random TPAL Host"));
    Node cl = host("cl", "client", app(opens));
    Node s1 = host("s1", "srv1", app({reg(0.5, "tcp", "ftp", 21, 1.0)}));
    Node s2 = host("s2", "srv2", app({reg(0.5, "tcp", "ftp", 21, 3.0)}));
    Outcome r = run(scenario({cl, s1, s2}, link("L", "cl", "s1"), 10.0, ",\"seed\":7"));
    ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
    const std::vector<std::string> lines = lines_of(r, "cl.app");
    ASSERT_EQ(lines.size(), 4000u);
    const int second = count(lines, "raddr srv2 const no rport 21");
    EXPECT_EQ(count(lines, "raddr srv1 const no rport 21") + second, 4000);
    EXPECT_GE(second, 2850);
    EXPECT_LE(second, 3150);
}

// node_connected, by node. Every node registers "ftp" as a plain server,
// which is never chosen for its own node: a Random OPEN that still
// resolves to the node's own address shows a node without a way out
// (whatever servers are registered); one with a way out gets another node.
TEST_F(TpalV3App, RandomOpenSeesTheNodesWayOut) {
    struct Case {
        const char *node;
        std::string modules;  // raw module objects
        bool connected;
    };
    const std::string pt = R"({"name":"tx","kind":"pt_tx"},{"name":"rx","kind":"pt_rx"})";
    const std::vector<Case> cases = {
        {"none", "", false},
        {"ptx", pt, false},
        {"ptxl", pt, true},
        {"radio", mt::radio_transceiver("rtx", true), true},
        {"bus", R"({"name":"btx","kind":"bus_tx"})", true},
    };
    std::vector<Node> nodes;
    for (const Case &c : cases) {
        Node n{c.node, c.node};
        n.wired("app", "tpal_test_app", app({reg(0.5, "tcp", "ftp", 21), open_random(1.0, "Random TPAL Host")}));
        n.wired("t_tcp", "tpal_test_transport", proto("tcp"));
        if (!c.modules.empty()) n.raw(c.modules);
        nodes.push_back(n);
    }
    nodes.push_back(host("srv", "srv", app({reg(0.5, "tcp", "ftp", 21)})));
    Outcome r = run(scenario(nodes, link("L", "ptxl", "srv")));
    ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.node);
        const std::vector<std::string> lines = lines_of(r, std::string(c.node) + ".app");
        ASSERT_EQ(lines.size(), 1u);
        const bool own =
            lines[0] == "open 0: tid set sid set raddr " + std::string(c.node) + " const no rport 21 lport -1 aal 0";
        EXPECT_EQ(own, !c.connected) << lines[0];
        EXPECT_NE(lines[0].find("tid set"), std::string::npos) << lines[0];
    }
}

// A plain (type 0) server on the requesting node is never chosen for it;
// a type-1 server (a node standing for many workstations) is.
TEST_F(TpalV3App, OwnServerByType) {
    struct Case {
        int type;
        const char *line;
    };
    for (const Case &c : {Case{0, "open 0: tid null sid null raddr null const no rport -1 lport -1 aal 0"},
                          Case{1, "open 0: tid set sid set raddr cl const no rport 21 lport -1 aal 0"}}) {
        SCOPED_TRACE(c.type);
        tm_reset();
        Node cl =
            host("cl", "cl", app({reg(0.5, "tcp", "ftp", 21, 1.0, c.type), open_random(1.0, "Random TPAL Host")}));
        Node s = host("s", "s", app({reg(0.5, "tcp", "http", 80)}));
        Outcome r = run(scenario({cl, s}, link("L", "cl", "s")));
        ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
        EXPECT_EQ(lines_of(r, "cl.app"), std::vector<std::string>{c.line});
        EXPECT_EQ(has(r.logs, "A random host was specified"), c.type == 0) << kt::joined(r.logs);
    }
}

// Random Local and Random Remote choose by subnet; with no candidate each
// of the three writes its own entry and the common one.
TEST_F(TpalV3App, RandomLocalAndRemoteBySubnet) {
    std::vector<std::string> rows;
    for (int k = 0; k < 5; ++k) {
        rows.push_back(open_random(1.0, "Random, Local TPAL Host"));
        rows.push_back(open_random(1.0, "Random, Remote TPAL Host"));
    }
    for (const char *h : {"Random, Local TPAL Host", "Random, Remote TPAL Host", "Random TPAL Host"})
        rows.push_back(open_random(2.0, h, "http"));
    Node cl = host("cl", "cl", app(rows)), near = host("near", "near", app({reg(0.5, "tcp", "ftp", 21)}));
    Node far = host("far", "far", app({reg(0.5, "tcp", "ftp", 21)}));
    cl.subnet = near.subnet = "a";
    far.subnet = "b";
    Outcome r = run(scenario({cl, near, far}, link("L", "a.cl", "b.far")));
    ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
    std::vector<std::string> expected;
    for (int k = 0; k < 5; ++k) {
        expected.push_back("open " + std::to_string(2 * k) +
                           ": tid set sid set raddr near const no rport 21 lport -1 aal 0");
        expected.push_back("open " + std::to_string(2 * k + 1) +
                           ": tid set sid set raddr far const no rport 21 lport -1 aal 0");
    }
    for (int k = 10; k < 13; ++k)
        expected.push_back("open " + std::to_string(k) +
                           ": tid null sid null raddr null const no rport -1 lport -1 aal 0");
    EXPECT_EQ(lines_of(r, "cl.app"), expected);
    for (const char *entry :
         {"A local host, \"Local Net\"", "A  remote host, \"Remote Net\"", "A random host was specified"})
        EXPECT_EQ(count(r.logs, entry), 1) << entry;
    EXPECT_EQ(count(r.logs, "No host was found to serve this"), 3);
}

// The diagnostics through the kernel's operation: the address, one line
// per transport and, with the "tpal" trace, the registry, else the hint.
TEST_F(TpalV3App, DiagnosticsListTheRegistry) {
    for (bool traced : {false, true}) {
        SCOPED_TRACE(traced);
        tm_reset();
        static std::string expected;
        at_time("n.probe", 1.0, [traced] {
            const Prohandle pro = tpt::tpal_process();
            expected = "TPAL address: n\nTransport Interfaces:\nProtocol (tcp) through stream index (1) to objid (" +
                       std::to_string((int)kt::mod("t_tcp")) + ")\nProtocol (aal) through stream index (2) to objid (" +
                       std::to_string((int)kt::mod("t_aal")) + ")\n";
            expected += traced ? "\nService registry:\nService (ftp) on (n), tcp port 21: popularity 1\n"
                                 "Service (video) on (n), aal port 7: popularity 2.5\n"
                               : "\nUse \"proldiag " + std::to_string(prim_pro_id(pro)) +
                                     " tpal\" to view contents of server registry.\n";
            tpt::tpal_diag_print();
        });
        Node n = host("n", "n", app({reg(0.5, "tcp", "ftp", 21), reg(0.5, "aal5", "video", 7, 2.5)}));
        n.wired("t_aal", "tpal_test_transport", proto("aal")).loose("probe", "tm_hook");
        Outcome r = run(scenario({n}), traced ? std::vector<std::string>{"tpal"} : std::vector<std::string>{});
        ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
        EXPECT_EQ(tpt::diag_texts(r.out), std::vector<std::string>{expected});
    }
}

// The registry's records: appended in order with the dispatcher's own
// address, the node, the transport record's subnet, the protocol key
// ("aal5" and "aal2" as "aal"), port, service, popularity and server type;
// a protocol the node lacks is logged, warned about and not added.
TEST_F(TpalV3App, RegistrationRecords) {
    static std::vector<std::string> records;
    static bool host_is_own = false;
    records.clear();
    at_time("s.probe", 1.0, [] {
        const Objid node = prim_topo_parent(prim_id_self());
        void *addr = nullptr;
        prim_ima_obj_svar_get(kt::mod("tpal"), "tpal_addr", &addr);
        host_is_own = true;
        for (int i = 0; i < prim_prg_list_size(TpalC_Service_List); ++i) {
            const TpalT_Service_Rec *rec =
                static_cast<const TpalT_Service_Rec *>(prim_prg_list_access(TpalC_Service_List, i));
            host_is_own = host_is_own && rec->host == *static_cast<char **>(addr);
            char pop[32];
            std::snprintf(pop, sizeof pop, "%g", rec->popularity);
            records.push_back(std::string(rec->host) + (rec->node_objid == node ? " node" : " other node") +
                              (rec->subnet_objid == prim_topo_parent(node) ? " subnet " : " other subnet ") +
                              rec->protocol + " " + std::to_string(rec->port) + " " +
                              (rec->service_name ? rec->service_name : "null") + " " + pop + " " +
                              std::to_string(rec->server_type));
        }
    });
    Node s = host("s", "srv",
                  app({reg(0.5, "tcp", "ftp", 21, 1.5), reg(0.5, "aal5", "video", 7, 2.0, 1),
                       reg(0.5, "aal2", "voice", 8), reg(0.5, "udp", "echo", 9)}));
    s.wired("t_aal", "tpal_test_transport", proto("aal")).loose("probe", "tm_hook");
    s.subnet = "x";
    Outcome r = run(scenario({s}));
    ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
    EXPECT_EQ(records, (std::vector<std::string>{"srv node subnet tcp 21 ftp 1.5 0", "srv node subnet aal 7 video 2 1",
                                                 "srv node subnet aal 8 voice 1 0"}));
    EXPECT_TRUE(host_is_own) << "the host is the dispatcher's own address copy";
    EXPECT_TRUE(has(r.odb, "Transport protocol specified was not found on this node.")) << kt::joined(r.odb);
    EXPECT_EQ(count(r.logs, "Server was unable to register\n for application \"echo\"\n with the protocol \"udp\""), 1)
        << kt::joined(r.logs);
}

// "tpal_rsvp_ind" upcalls reach the RSVP child and no interface; the one
// child of "tcp" and "udp" runs once at start-up, after the interfaces. A node whose TPAL has no
// "tcp" or "udp" transport has no RSVP child, so an upcall ends the run.
TEST_F(TpalV3App, RsvpUpcallsReachTheRsvpChild) {
    for (bool with_tcp : {true, false}) {
        SCOPED_TRACE(with_tcp);
        tm_reset();
        // Each upcall's ICI passes to the RSVP child, which destroys it;
        // without the child the run ends and the hook's release does.
        at_time("n.rsvp", 1.0, [] {
            static Ici *ind;
            for (int k = 0; k < 2; ++k) {
                ind = prim_ici_create("tpal_rsvp_ind");
                tm_hooks()["n.rsvp:release"] = [](TmHookCtx &) { prim_ici_destroy(ind); };  // after a fatal end
                prim_ici_install(ind);
                prim_intrpt_force_remote(k == 0 ? 1 : 4, kt::mod("tpal"));  // a Path, a Resv Error upcall
                prim_ici_install(nullptr);
                tm_hooks().erase("n.rsvp:release");
            }
        });
        Node n{"n"};
        n.wired("app", "tpal_test_app", app({}))
            .wired("t", "tpal_test_transport", proto(with_tcp ? "tcp" : "x25"))
            .loose("rsvp", "tm_hook");
        if (with_tcp) n.wired("u", "tpal_test_transport", proto("udp"));
        Outcome r = run(scenario({n}), {"all"});
        if (!with_tcp) {
            EXPECT_EQ(r.result.status, 1);
            EXPECT_TRUE(has(r.result.fatal_lines, "Unable to invoke RSVP interface process for request."))
                << kt::joined(r.result.fatal_lines);
            continue;
        }
        ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
        EXPECT_EQ(count(r.odb, "invoking process (\"tpal_intf_rsvp\")"), 3);
        EXPECT_FALSE(has(r.journal, " invoke: ")) << kt::joined(r.journal);
        size_t intf = r.odb.size(), child = r.odb.size();
        for (size_t i = r.odb.size(); i-- > 0;) {
            if (r.odb[i].find("invoking process (\"tpal_intf_udp_v3\")") != std::string::npos) intf = i;
            if (r.odb[i].find("invoking process (\"tpal_intf_rsvp\")") != std::string::npos) child = i;
        }
        EXPECT_LT(intf, child) << "the child's start-up follows the interface's";
    }
}

// An OPEN from a module with a stream to TPAL but none from it: warned,
// and the interface is invoked with no application record.
TEST_F(TpalV3App, OpenFromAnUnknownApplication) {
    Node n{"n"};
    n.wired("t_tcp", "tpal_test_transport", proto("tcp"))
        .loose("app", "tpal_test_app", app({row(1.0, "open", "\"protocol\":\"tcp\",\"host\":\"x\",\"remote port\":7")}))
        .stream("app", 0, "tpal", 5);
    Outcome r = run(scenario({n}));
    ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
    EXPECT_TRUE(has(r.odb, "Received OPEN request from unknown application.")) << kt::joined(r.odb);
    EXPECT_TRUE(has(r.journal,
                    "tpal_intf_tcp_v3 invoke: mode 1 type 7 code 1 src app fmt tpal_req tid null sid null "
                    "raddr x rport 7 aal 0 app none"))
        << kt::joined(r.journal);
    EXPECT_EQ(lines_of(r, "n.app"),
              std::vector<std::string>{"open 0: tid set sid set raddr x const no rport 7 lport -1 aal 0"});
}

// The scripted transport's upcalls through the dispatcher: interrupts and
// packets in the transport's own ICI format reach its interface by source
// through error_trap, scheduled and forced alike, with the ICI the
// transport sent; a "tpal_rsvp_ind" goes to the RSVP child, not to the
// interface. Every ICI is released by the end of the run (no leaks).
TEST_F(TpalV3App, TransportUpcallsThroughErrorTrap) {
    auto send = [](double time, const std::string &action, const std::string &more) { return row(time, action, more); };
    const std::string script = "\"script\":[" + send(1.0, "interrupt", "\"code\":9,\"flags\":3") + "," +
                               send(1.0, "interrupt", "\"code\":10,\"flags\":4,\"forced\":true") + "," +
                               send(2.0, "packet", "\"bits\":640,\"flags\":5") + "," +
                               send(2.0, "packet", "\"bits\":320,\"flags\":6,\"forced\":true") + "," +
                               send(3.0, "interrupt", "\"code\":1,\"format\":\"tpal_rsvp_ind\"") + "," +
                               send(3.0, "interrupt", "\"code\":4,\"format\":\"tpal_rsvp_ind\",\"forced\":true") + "]";
    Node n{"n"};
    n.wired("app", "tpal_test_app", app({})).wired("t_tcp", "tpal_test_transport", proto("tcp", script));
    Outcome r = run(scenario({n}), {"tpal"});
    ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
    std::vector<std::string> seen;
    for (const auto &l : r.journal)
        if (l.rfind("tpal_intf_tcp_v3 ", 0) == 0 && l.find(" start: ") == std::string::npos)
            seen.push_back(l.substr(std::string("tpal_intf_tcp_v3 ").size()));
    const std::string tail =
        " src t_tcp fmt tpal_test_transport_ind tid null sid null raddr null rport -99 aal -99 "
        "app none mem set rsvp 0 flags ";
    // the forced interrupt runs inside the transport's invocation, before
    // the scheduled one of the same time is delivered
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "invoke: mode 1 type 7 code 10" + tail + "4 params null",
                        "invoke: mode 1 type 7 code 9" + tail + "3 params null",
                        "invoke: mode 1 type 4 code -1" + tail + "6 params null",
                        "packet: bits 320",
                        "invoke: mode 1 type 4 code -1" + tail + "5 params null",
                        "packet: bits 640",
                    }))
        << kt::joined(r.journal);
    EXPECT_EQ(count(r.odb, "is not of format \"tpal_req\" or \"tpal_serv_req\"."), 4) << kt::joined(r.odb);
}

}  // namespace
