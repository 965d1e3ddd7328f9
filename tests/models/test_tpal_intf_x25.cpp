// The TPAL X.25 interface tpal_intf_x25_v2 (the model library loaded first)
// between "x25_host" nodes: the scripted application, the dispatcher and
// the X.25 stand-in. Calls connect a listener, data flows with delivery
// confirmations every 100th packet and the queue they hold back, clears end
// sessions, ephemeral ports cycle, faults end the run, and the X.25 address
// map and the diagnostic print show their lines.
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_pr.h"
#include "results.h"
#include "tm_hooks.h"
#include "tm_tpal_test_app.h"
#include "tpal_intf_x25.h"
#include "tpal_scenario.h"
#include "tpal_support.h"

namespace {

using tpt::count;
using tpt::has;

// One node of the model "x25_host" (tests/data/scenarios/x25_host.json).
struct Host {
    Host(std::string n, std::string d, std::vector<std::string> s = {}, std::string x = "")
        : name(std::move(n)), dte(std::move(d)), script(std::move(s)), x25(std::move(x)) {}
    std::string name, dte;
    std::vector<std::string> script;
    std::string x25;  // X.25 stand-in attributes over the model's (JSON members)
};

std::string row(double time, const std::string &action, const std::string &more = "") {
    char t[32];
    std::snprintf(t, sizeof t, "%.6f", time);
    return std::string("{\"time\":") + t + ",\"action\":\"" + action + "\"" + (more.empty() ? "" : "," + more) + "}";
}

std::string node_json(const Host &h) {
    std::string script;
    for (const auto &r : h.script) script += (script.empty() ? "" : ",") + r;
    return "{\"name\":\"" + h.name + "\",\"model\":\"x25_host\",\"modules\":{\"app\":{\"script\":[" + script +
           "]},\"tpal\":{\"Address\":\"" + h.name + "\"},\"x25\":{\"X25 DTE Address\":\"" + h.dte + "\"" +
           (h.x25.empty() ? "" : "," + h.x25) + "},\"probe\":{\"hook\":\"" + h.name + ".probe\"}}}";
}

std::string net(const std::vector<Host> &hosts, const std::string &more = "", double duration = 20.0) {
    std::string nodes;
    for (const Host &h : hosts) nodes += (nodes.empty() ? "" : ",") + node_json(h);
    return "{\"name\":\"t\",\"include\":[\"" PMSIM_TEST_DATA_DIR
           "/scenarios/x25_host.json\"],\"attributes\":{"
           "\"duration\":" +
           std::to_string(duration) + "},\"nodes\":[" + nodes + "]" + more + "}";
}

tpt::Outcome run(const std::string &text, const std::vector<std::string> &labels = {"tpal_x25"}) {
    return tpt::run(text, labels, true, true);
}

const std::string kListen = "\"protocol\":\"x25\",\"local port\":80,\"flags\":2";
std::string active(const std::string &host = "srv", int rport = 80, int lport = 7) {
    return "\"protocol\":\"x25\",\"host\":\"" + host + "\",\"remote port\":" + std::to_string(rport) +
           ",\"local port\":" + std::to_string(lport);
}

std::vector<std::pair<double, double>> values(const std::string &node, const std::string &name) {
    for (const auto &st : simk::stats_records())
        if (st.name == name && st.owner_name.find(node + ".tpal") != std::string::npos) return st.values;
    return {};
}
using V = std::vector<std::pair<double, double>>;

// Whether two series agree, times to a microsecond.
bool same(const V &a, const V &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::abs(a[i].first - b[i].first) > 1e-6 || a[i].second != b[i].second) return false;
    return true;
}

// The journal lines that begin with prefix, in order.
std::vector<std::string> lines(const std::vector<std::string> &journal, const std::string &prefix) {
    std::vector<std::string> out;
    for (const auto &l : journal)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

size_t index_of(const std::vector<std::string> &v, const std::string &part) {
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i].find(part) != std::string::npos) return i;
    return v.size();
}

class TpalIntfX25 : public mt::FreshLibrary {};

// A call connects the listener: 18 with the caller's TPAL name and the port
// after the last "." of its application name, 20 at the caller, data both
// ways, and the end by CLOSE or by ABORT: the same clear request, 66 at
// both ends, never 130, and data for the ended session dropped with the
// warning.
TEST_F(TpalIntfX25, CallDataAndClear) {
    for (const std::string end : {"close", "abort"}) {
        SCOPED_TRACE(end);
        tm_reset();
        Host srv{"srv", "1111", {row(1.0, "open", kListen), row(4.0, "send", "\"size\":50,\"command\":4")}};
        Host cli{"cli",
                 "2222",
                 {row(2.0, "open", active()), row(3.0, "send", "\"size\":125,\"command\":3"), row(5.0, end),
                  row(6.0, "send", "\"size\":10")}};
        tpt::Outcome r = run(net({srv, cli}));
        ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
        EXPECT_TRUE(has(r.journal, "cli x25 301 calling 2222 called 1111 apps cli.7 -> srv.80 rc 1"))
            << kt::joined(r.journal);
        EXPECT_TRUE(has(r.journal,
                        "srv.app ind 18 at 2.01: session 0 app 0 sess type 2 app type -1 raddr cli "
                        "rport 7 flags 0"))
            << kt::joined(r.journal);
        EXPECT_TRUE(has(r.journal, "srv x25 303"));
        EXPECT_TRUE(has(r.journal, "cli.app ind 20 at 2.02: session 0"));
        EXPECT_TRUE(has(r.journal, "cli x25 307 bits 1000 confirm 0 qualifier 0"));
        EXPECT_TRUE(has(r.journal, "srv.app packet at 3.01: bits 1000 command 3 created 3"));
        EXPECT_TRUE(has(r.journal, "cli.app packet at 4.01: bits 400 command 4 created 4"));
        EXPECT_TRUE(has(r.journal, "cli x25 305 reason 241 originator 0"));
        EXPECT_TRUE(has(r.journal, "cli.app ind 66 at 5: session 0"));
        EXPECT_TRUE(has(r.journal, "srv.app ind 66 at 5.01: session 0"));
        EXPECT_FALSE(has(r.journal, "ind 130"));
        EXPECT_EQ(count(r.odb, "Received data for unknown session; SEND request ignored."), 1) << kt::joined(r.odb);
        EXPECT_EQ(values("cli", "X25.Session Send Rate (bytes)"), (V{{3.0, 125.0}}));
        EXPECT_EQ(values("cli", "X25.Session Receive Rate (bytes)"), (V{{4.01, 50.0}}));
        const V delay = values("srv", "X25.Session Delay (sec)");
        ASSERT_EQ(delay.size(), 1u);
        EXPECT_NEAR(delay[0].second, 0.01, 1e-9);
        // Written only where an indication was handled.
        EXPECT_TRUE(same(values("cli", "X25.Number of Sessions over X25"), V{{2.02, 1.0}, {5.0, 0.0}}));
        EXPECT_TRUE(same(values("srv", "X25.Number of Sessions over X25"), V{{2.01, 1.0}, {5.01, 0.0}}));
    }
}

// 250 packets at once: the 100th asks for confirmation, 101 on wait in the
// queue for the 314 (or the 312 of "confirm with reset"); the drain sends up
// to the 200th, which asks again with the qualifier bit, and stops; the
// rest follows the next answer. The receiver answers each request with 313
// and the request's tag.
TEST_F(TpalIntfX25, ConfirmationEveryHundredthPacketHoldsTheQueue) {
    for (int with_reset : {0, 1}) {
        SCOPED_TRACE(with_reset);
        tm_reset();
        Host srv{"srv", "1111", {row(1.0, "open", kListen)}};
        Host cli{"cli",
                 "2222",
                 {row(2.0, "open", active()), row(3.0, "send", "\"size\":10,\"count\":250")},
                 "\"confirm with reset\":" + std::to_string(with_reset)};
        tpt::Outcome r = run(net({srv, cli}));
        ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
        const std::vector<std::string> sent = lines(r.journal, "cli x25 307");
        ASSERT_EQ(sent.size(), 250u);
        for (size_t i = 0; i < sent.size(); ++i) {
            const char *want = i == 99    ? "confirm 1 qualifier 0"
                               : i == 199 ? "confirm 1 qualifier 1"
                                          : "confirm 0 qualifier 0";
            EXPECT_NE(sent[i].find(want), std::string::npos) << i << ": " << sent[i];
        }
        // Packet 101 only after the answer to the 100th, 201 after the 200th's.
        std::vector<size_t> at;
        for (size_t i = 0; i < r.journal.size(); ++i)
            if (r.journal[i].rfind("cli x25 307", 0) == 0) at.push_back(i);
        const size_t first_answer = index_of(r.journal, "srv x25 313 tag 100");
        const size_t second_answer = index_of(r.journal, "srv x25 313 tag 200");
        ASSERT_LT(second_answer, r.journal.size());
        EXPECT_LT(at[99], first_answer);
        EXPECT_GT(at[100], first_answer);
        EXPECT_LT(at[199], second_answer);
        EXPECT_GT(at[200], second_answer);
        EXPECT_EQ(count(r.journal, "srv.app packet at"), 250);
        EXPECT_EQ(values("cli", "X25.Session Send Rate (packets)").size(), 250u);
    }
}

// Data while calling (status 1), listening (0) or clearing (3) is counted
// in the send statistics and dropped with the warning.
TEST_F(TpalIntfX25, DataOutsideAConnectedCallIsDropped) {
    Host srv{"srv", "1111", {row(1.0, "open", kListen), row(1.5, "send", "\"size\":10")}};
    Host cli{"cli",
             "2222",
             {row(2.0, "open", active()), row(2.0, "send", "\"size\":20"), row(5.0, "close"),
              row(5.0, "send", "\"size\":30")}};
    tpt::Outcome r = run(net({srv, cli}));
    ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
    EXPECT_EQ(count(r.odb, "Unexpected Data Packet in state data_snd."), 3) << kt::joined(r.odb);
    EXPECT_EQ(values("srv", "X25.Session Send Rate (bytes)"), (V{{1.5, 10.0}}));
    EXPECT_EQ(values("cli", "X25.Session Send Rate (bytes)"), (V{{2.0, 20.0}, {5.0, 30.0}}));
    EXPECT_EQ(lines(r.journal, "cli x25 307").size(), 0u);
}

// Ephemeral ports from 0 to 2000, then 0 again, skipping held ones: one
// session to srv holds 0, 2000 short sessions to a host the X.25 layer
// does not know take 1 .. 2000 and end, the next wraps past 0 to 1.
TEST_F(TpalIntfX25, EphemeralPortsCycleAndSkipHeldOnes) {
    tm_hooks()["srv.probe"] = [](TmHookCtx &c) {
        if (c.invocation == 0) tpal_x25_addr_register("ghost", "9999");
    };
    Host srv{"srv", "1111", {row(1.0, "open", kListen)}};
    Host cli{"cli", "2222", {row(2.0, "open", active("srv", 80, -1))}};
    for (int i = 0; i <= 2000; ++i) cli.script.push_back(row(3.0 + i * 0.001, "open", active("ghost", 1, -1)));
    tpt::Outcome r = run(net({srv, cli}), {});
    ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
    std::vector<std::string> ports;
    for (const auto &l : lines(r.journal, "cli.app open ")) ports.push_back(l.substr(l.find("lport ")));
    ASSERT_EQ(ports.size(), 2002u);
    EXPECT_EQ(ports[0], "lport 0 aal 0");
    EXPECT_EQ(ports[1], "lport 1 aal 0");
    EXPECT_EQ(ports[2000], "lport 2000 aal 0");
    EXPECT_EQ(ports[2001], "lport 1 aal 0");
    EXPECT_EQ(count(r.journal, "cli.app ind 66"), 2001);
}

// An incoming call from a DTE address the map does not know still connects
// the listener, with the warning, the port after the last "." and no
// caller's name.
TEST_F(TpalIntfX25, CallFromAnUnknownDteConnects) {
    Host srv{"srv",
             "1111",
             {row(1.0, "open", kListen)},
             "\"test primitive\":302,\"test at\":2.0,\"test calling addr\":\"4444\","
             "\"test calling app\":\"far.x.9\",\"test called app\":\"srv.80\""};
    tpt::Outcome r = run(net({srv}));
    ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
    EXPECT_TRUE(has(r.odb, "Unable to find TPAL name of remote host.")) << kt::joined(r.odb);
    EXPECT_TRUE(has(r.journal, "srv.app ind 18 at 2: session 0 app 0 sess type 2 app type -1 raddr null rport 9"))
        << kt::joined(r.journal);
    EXPECT_TRUE(has(r.journal, "srv x25 303"));
}

// Faults that end the run, each with its message.
TEST_F(TpalIntfX25, FaultsEndTheRun) {
    const std::string heading = "Error in TPAL X25 interface process (tpal_intf_x25_v2):";
    struct Case {
        std::string name;
        std::vector<std::string> cli_script;
        std::vector<std::string> fatal;
    };
    const std::vector<Case> cases = {
        {"passive without local port",
         {row(2.0, "open", "\"protocol\":\"x25\",\"flags\":2")},
         {heading, "X25 Passive Sessions must have a local port."}},
        {"active to the unspecified host",
         {row(2.0, "open", "\"protocol\":\"x25\",\"remote port\":80")},
         {heading, "X25 active sessions need a remote host with an X25 address."}},
        {"second call to a connected listener",
         {row(2.0, "open", active("srv", 80, 7)), row(2.5, "open", active("srv", 80, 8))},
         {heading, "Received packet from X25 for nonexistent session."}},
        {"all ephemeral ports bound", {}, {heading, "All ephemeral ports are bound; can't assign temporary port."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tm_reset();
        Host srv{"srv", "1111", {row(1.0, "open", kListen)}};
        Host cli{"cli", "2222", c.cli_script};
        if (c.cli_script.empty()) {
            // The calls never arrive within the run, so every port stays held.
            cli.x25 = "\"delay\":100.0";
            for (int i = 0; i <= 2001; ++i) cli.script.push_back(row(2.0 + i * 0.0001, "open", active("srv", 80, -1)));
        }
        tpt::Outcome r = run(net({srv, cli}), {});
        ASSERT_EQ(r.result.status, 1) << r.result.error;
        EXPECT_EQ(r.result.fatal_lines, c.fatal);
        if (c.cli_script.empty()) {
            EXPECT_EQ(count(r.journal, "cli.app open "), 2001);
        }
    }
    // Code 4 from an application: no transition takes it.
    tm_reset();
    // A probe that sends code 4 with the application's first "tpal_req".
    tm_hooks()["cli.probe"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            prim_intrpt_schedule_self(3.0, 0);
            return;
        }
        void *addr = nullptr;
        prim_ima_obj_svar_get(kt::mod("app"), "sessions", &addr);
        PrgT_List *sessions = addr ? *static_cast<PrgT_List **>(addr) : nullptr;
        if (sessions == nullptr || prim_prg_list_size(sessions) == 0) return;
        auto *s = static_cast<TmT_Tpal_App_Session *>(prim_prg_list_access(sessions, 0));
        Ici *before = prim_ici_install(s->req);
        prim_intrpt_schedule_remote(prim_sim_time(), 4, kt::mod("tpal"));
        prim_ici_install(before);
    };
    Host srv{"srv", "1111", {row(1.0, "open", kListen)}};
    Host cli{"cli", "2222", {row(2.0, "open", active())}};
    tpt::Outcome r = run(net({srv, cli}), {});
    ASSERT_EQ(r.result.status, 1);
    EXPECT_EQ(r.result.fatal_lines, (std::vector<std::string>{
                                        "Transition error in process model (tpal_intf_x25_v2):",
                                        "State (wait): 0 transition conditions were true; exactly one must be.",
                                        "Interrupt type 7, code 4.",
                                    }));
}

// The map from a node in subnet lan of subnet campus and one in the top,
// its print, lookups by name and by DTE address, and the diagnostic print.
TEST_F(TpalIntfX25, AddressMapAndDiagnostics) {
    static std::vector<std::string> seen;
    seen.clear();
    tm_hooks()["n.probe"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            prim_intrpt_schedule_self(3.0, 0);
            return;
        }
        auto text = [](const TpalT_X25_Map_Entry *e) {
            return e == nullptr ? std::string("null")
                                : std::string(e->tpal_addr) + "|" + e->hier_name + "|" +
                                      (e->x25_address ? e->x25_address : "none");
        };
        for (const char *q : {"Unspecified TPAL Host", "n", "n..lan.campus", "n.lan.campus", "top"})
            seen.push_back(std::string(q) + " -> " + text(tpal_x25_addr_from_name(q)));
        for (const char *d : {"5555", "6666", "7777"})
            seen.push_back(std::string(d) + " -> " + text(tpal_x25_addr_to_name(d)));
        std::fflush(stdout);
        std::printf("<map>");
        tpal_x25_addr_map_print();
        std::printf("</map>");
        PrgT_List *found = prim_prg_list_create();
        nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid,
                                prim_topo_parent(prim_id_self()), "x25_app_name", NmuPrC_String, "n",
                                (const char *)NULL);
        Prohandle pro{0, 0};
        char name[64] = "";
        NmuT_Text_Buf buf = NMU_TEXT_BUF(name);
        char pname[64] = "";
        NmuT_Text_Buf pbuf = NMU_TEXT_BUF(pname);
        if (prim_prg_list_size(found) > 0) {
            auto *rec = static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0));
            nmu_pr_attr_get(rec, "process handle", NmuPrC_Prohandle, &pro);
            nmu_pr_attr_get(rec, "x25_app_name", NmuPrC_String, &buf);
            nmu_pr_attr_get(rec, "process name", NmuPrC_String, &pbuf);
        }
        seen.push_back(std::string("x25_app_name ") + name + " process " + pname);
        prim_prg_list_destroy(found);
        std::printf("<diag>");
        prim_pro_diag(pro);
        std::printf("</diag>");
        std::fflush(stdout);
    };
    Host n{"n", "5555", {row(1.0, "open", kListen)}}, top{"top", "6666", {row(2.0, "open", active("n", 80, 7))}};
    const std::string subnets =
        ",\"subnets\":[{\"name\":\"campus\",\"subnets\":[{\"name\":\"lan\",\"nodes\":[" + node_json(n) + "]}]}]";
    tpt::Outcome r = run(net({top}, subnets), {"tpal_x25"});
    ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "Unspecified TPAL Host -> Unspecified TPAL Host||none",
                        "n -> n|.lan.campus|5555",
                        "n..lan.campus -> n|.lan.campus|5555",
                        "n.lan.campus -> null",
                        "top -> top||6666",
                        "5555 -> n|.lan.campus|5555",
                        "6666 -> top||6666",
                        "7777 -> null",
                        "x25_app_name n process tpal_v3",
                    }));
    EXPECT_TRUE(has(r.odb, "X25 address: (VMC_NIL)")) << kt::joined(r.odb);
    EXPECT_TRUE(has(r.odb, "Tpal Address n My DTE Address 5555"));
    const size_t a = r.out.find("<map>"), b = r.out.find("</map>");
    ASSERT_NE(b, std::string::npos);
    const std::string map = r.out.substr(a + 5, b - a - 5);
    // Registration order follows the order the nodes start in.
    EXPECT_EQ(map.find("TPAL to IP address map:\nTPAL \"Unspecified TPAL Host\" = X25 (VMC_NIL)\n"), 0u) << map;
    EXPECT_NE(map.find("TPAL \"n.lan.campus\" = X25 (5555)\n"), std::string::npos) << map;
    EXPECT_NE(map.find("TPAL \"top\" = X25 (6666)\n"), std::string::npos) << map;
    const std::vector<std::string> diags = tpt::diag_texts(r.out);
    ASSERT_EQ(diags.size(), 1u);
    const std::string &d = diags[0];
    EXPECT_EQ(d.find("====================\n TPAL X25 interface\n====================\nTPAL address: (n)\n"
                     "\nTotal bits sent: 0\nTotal packets sent: 0\n"
                     "Total bits received: 0\nTotal packets received: 0\n\nActive Sessions:\n"),
              0u)
        << d;
    EXPECT_NE(d.find("through stream 0; Remote Address 6666; Remote App top.7: \n"
                     "                                    Local Application n.80\n" +
                     std::string(94, '_') + "\n"),
              std::string::npos)
        << d;
}

}  // namespace
