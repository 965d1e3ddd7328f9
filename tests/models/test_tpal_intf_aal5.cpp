// The TPAL AAL5 interface tpal_intf_aal5_v2 (the model library loaded first)
// between "aal_host" nodes: the scripted application, the dispatcher, and
// stand-ins for the AAL and ATM layers. Sessions open, refuse, carry data
// both ways, close and abort; requests for an ended session are ignored;
// the ATM address map registers hierarchical names and resolves both ways.
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kernel_test_support.h"
#include "model_test_support.h"
#include "results.h"
#include "tm_hooks.h"
#include "tpal_intf_aal5_v2.h"
#include "tpal_scenario.h"
#include "tpal_support.h"

namespace {

using tpt::count;
using tpt::has;

// One node of the model "aal_host" (tests/data/scenarios/aal_host.json).
struct Host {
    Host(std::string n, int a, std::vector<std::string> s = {}, std::string l = "")
        : name(std::move(n)), atm(a), script(std::move(s)), aal(std::move(l)) {}
    std::string name;
    int atm;
    std::vector<std::string> script;
    std::string aal;  // AAL stand-in attributes over the model's (JSON members)
};

std::string row(double time, const std::string &action, const std::string &more = "") {
    char t[32];
    std::snprintf(t, sizeof t, "%.6f", time);
    return std::string("{\"time\":") + t + ",\"action\":\"" + action + "\"" + (more.empty() ? "" : "," + more) + "}";
}

std::string node_json(const Host &h, const std::string &model = "aal_host") {
    std::string script;
    for (const auto &r : h.script) script += (script.empty() ? "" : ",") + r;
    return "{\"name\":\"" + h.name + "\",\"model\":\"" + model + "\",\"modules\":{\"app\":{\"script\":[" + script +
           "]},\"tpal\":{\"Address\":\"" + h.name + "\"},\"aal\":{" + h.aal +
           "},\"atm\":{\"address\":" + std::to_string(h.atm) + "},\"probe\":{\"hook\":\"" + h.name + ".probe\"}}}";
}

// The hosts in the top named "t"; more: further members of the top.
std::string net(const std::vector<Host> &hosts, const std::string &more = "", double duration = 20.0) {
    std::string nodes;
    for (const Host &h : hosts) nodes += (nodes.empty() ? "" : ",") + node_json(h);
    return "{\"name\":\"t\",\"include\":[\"" PMSIM_TEST_DATA_DIR
           "/scenarios/aal_host.json\"],\"attributes\":{"
           "\"duration\":" +
           std::to_string(duration) + "},\"nodes\":[" + nodes + "]" + more + "}";
}

tpt::Outcome run(const std::string &text, const std::vector<std::string> &labels = {"tpal_aal5"}) {
    return tpt::run(text, labels, true, true);
}

const std::string kListen = "\"protocol\":\"aal5\",\"local port\":80,\"flags\":2";
std::string active(const std::string &host = "srv", int rport = 80) {
    return "\"protocol\":\"aal5\",\"host\":\"" + host + "\",\"remote port\":" + std::to_string(rport);
}

// The values of a statistic of the node's interface.
std::vector<std::pair<double, double>> values(const std::string &node, const std::string &name) {
    for (const auto &st : simk::stats_records())
        if (st.name == name && st.owner_name.find(node + ".tpal") != std::string::npos) return st.values;
    return {};
}
using V = std::vector<std::pair<double, double>>;

class TpalIntfAal5 : public mt::FreshLibrary {};

// The first OPEN (the interface already waits), the passive side's 18
// with the text of its own request, the active side's 20 with the peer's
// name, data both ways with the ATM statistics, and the end by CLOSE or by
// ABORT, both going down as 65 and coming back to both ends as 66.
TEST_F(TpalIntfAal5, SessionOpensCarriesDataAndEnds) {
    for (const std::string end : {"close", "abort"}) {
        SCOPED_TRACE(end);
        tm_reset();
        Host srv{"srv", 7, {row(0.5, "open", kListen), row(4.0, "send", "\"size\":50,\"command\":4")}};
        Host cli{"cli", 9, {row(2.0, "open", active()), row(3.0, "send", "\"size\":125,\"command\":3"), row(5.0, end)}};
        tpt::Outcome r = run(net({srv, cli}));
        ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
        EXPECT_TRUE(has(r.journal, "srv aal open passive rport -1 lport 80 raddr -1 aal 5")) << kt::joined(r.journal);
        EXPECT_TRUE(has(r.journal, "cli aal open active rport 80 lport -1 raddr 7 aal 5"));
        EXPECT_TRUE(has(r.journal,
                        "srv.app ind 18 at 2.01: session 0 app 0 sess type 2 app type -1 raddr "
                        "Unspecified TPAL Host rport -1 flags 2"))
            << kt::joined(r.journal);
        EXPECT_TRUE(has(r.journal,
                        "cli.app ind 20 at 2.02: session 0 app 0 sess type 1 app type -1 raddr srv "
                        "rport 80 flags 1"));
        EXPECT_TRUE(has(r.journal, "cli aal packet bits 1000"));
        EXPECT_TRUE(has(r.journal, "srv.app packet at 3.01: bits 1000 command 3 created 3"));
        EXPECT_TRUE(has(r.journal, "cli.app packet at 4.01: bits 400 command 4 created 4"));
        EXPECT_EQ(count(r.journal, "aal close"), 1);
        EXPECT_TRUE(has(r.journal, "cli.app ind 66 at 5: session 0"));
        EXPECT_TRUE(has(r.journal, "srv.app ind 66 at 5.01: session 0"));
        EXPECT_FALSE(has(r.journal, "ind 130"));
        EXPECT_EQ(values("cli", "ATM.Session Send Rate (bytes)"), (V{{3.0, 125.0}}));
        EXPECT_EQ(values("cli", "ATM.Session Send Rate (packets/sec)"), (V{{3.0, 1.0}, {3.0, 0.0}}));
        EXPECT_EQ(values("srv", "ATM.Session Receive Rate (bytes)"), (V{{3.01, 125.0}}));
        EXPECT_EQ(values("cli", "ATM.Session Receive Rate (bytes)"), (V{{4.01, 50.0}}));
        const V delay = values("srv", "ATM.Session Delay (sec)");
        ASSERT_EQ(delay.size(), 1u);
        EXPECT_NEAR(delay[0].second, 0.01, 1e-9);
        EXPECT_EQ(values("cli", "ATM.Number of Sessions over ATM"), (V{{2.0, 1.0}, {5.0, 0.0}}));
        EXPECT_EQ(values("srv", "ATM.Number of Sessions over ATM"), (V{{0.5, 1.0}, {5.01, 0.0}}));
    }
}

// No listener on the remote port: the application gets 130, and the
// session's ICIs are gone by the end of the run.
TEST_F(TpalIntfAal5, RefusedOpenReachesTheApplicationAs130) {
    Host srv{"srv", 7, {row(1.0, "open", kListen)}};
    Host cli{"cli", 9, {row(2.0, "open", active("srv", 81))}};
    tpt::Outcome r = run(net({srv, cli}));
    ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
    EXPECT_TRUE(has(r.journal, "cli.app ind 130 at 2: session 0")) << kt::joined(r.journal);
    EXPECT_EQ(values("cli", "ATM.Number of Sessions over ATM"), (V{{2.0, 1.0}, {2.0, 0.0}}));
}

// With two sessions open the statistic records 1 at each OPEN and 0 when
// the first one closes: it is not a count. After its 66 the first session
// takes no CLOSE (nothing reaches the AAL module) and its data is dropped
// with the warning, while the second session still carries data.
TEST_F(TpalIntfAal5, EndedSessionIgnoresRequests) {
    Host srv{
        "srv", 7, {row(1.0, "open", kListen), row(1.0, "open", "\"protocol\":\"aal5\",\"local port\":81,\"flags\":2")}};
    Host cli{"cli",
             9,
             {row(2.0, "open", active()), row(2.5, "open", active("srv", 81)), row(3.0, "close"), row(4.0, "close"),
              row(4.0, "send", "\"size\":10"), row(4.0, "send", "\"size\":20,\"session\":1")}};
    tpt::Outcome r = run(net({srv, cli}));
    ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
    EXPECT_EQ(values("cli", "ATM.Number of Sessions over ATM"), (V{{2.0, 1.0}, {2.5, 1.0}, {3.0, 0.0}}));
    EXPECT_EQ(count(r.journal, "cli aal close"), 1) << kt::joined(r.journal);
    EXPECT_EQ(count(r.odb, "Received data for unknown session; SEND request ignored."), 1) << kt::joined(r.odb);
    EXPECT_EQ(values("cli", "ATM.Session Send Rate (bytes)"), (V{{4.0, 20.0}}));
    EXPECT_TRUE(has(r.journal, "srv.app packet at 4.01: bits 160"));
}

// Start-up and indication faults end the run with their messages.
TEST_F(TpalIntfAal5, FaultsEndTheRun) {
    const std::string heading = "Error in TPAL AAL5 interface process (tpal_intf_aal5_v2):";
    struct Case {
        std::string name, text, message;
    };
    Host srv{"srv", 7, {row(1.0, "open", kListen)}, "\"test code\":99,\"test at\":2.0"};
    // A node model without an ATM layer, and one with two.
    const std::string no_atm =
        R"(,"node_models":{"bare":{"modules":[{"name":"app","process model":"tpal_test_app","attributes":{"script":[]}},)"
        R"({"name":"tpal","process model":"tpal_v3","attributes":{"Address":"b"}},)"
        R"({"name":"aal","process model":"aal_test_layer"},{"name":"x","process model":"tm_hook"}%s],)"
        R"("streams":[{"src":"app","src stream":0,"dest":"tpal","dest stream":0},)"
        R"({"src":"tpal","src stream":0,"dest":"app","dest stream":0},)"
        R"({"src":"tpal","src stream":1,"dest":"aal","dest stream":0},)"
        R"({"src":"aal","src stream":0,"dest":"tpal","dest stream":1},)"
        R"({"src":"aal","src stream":1,"dest":"x","dest stream":0}]}},"subnets":[{"name":"s","nodes":[{"name":"b","model":"bare"}]}])";
    auto bare = [&](const std::string &extra) {
        char buf[2048];
        std::snprintf(buf, sizeof buf, no_atm.c_str(), extra.c_str());
        return net({}, buf);
    };
    const std::string two_atm = R"(,{"name":"a1","process model":"atm_test_layer","attributes":{"address":1}},)"
                                R"({"name":"a2","process model":"atm_test_layer","attributes":{"address":2}})";
    const std::vector<Case> cases = {
        {"unknown indication", net({srv}), "Unknown indication received."},
        {"no ATM layer", bare(""), "Error: either zero or several atm_layer processes in the local node."},
        {"two ATM layers", bare(two_atm), "Error: either zero or several atm_layer processes in the local node."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tm_reset();
        tpt::Outcome r = run(c.text);
        ASSERT_EQ(r.result.status, 1) << r.result.error;
        EXPECT_EQ(r.result.fatal_lines, (std::vector<std::string>{heading, c.message}));
    }
}

// The map from a node in subnet lan of subnet campus and one in the top:
// hierarchical names with every ancestor, the top included; lookups by
// name, by the composed name (two dots), and by address (-1: the first
// entry).
TEST_F(TpalIntfAal5, AddressMapRegistersAndResolves) {
    static std::vector<std::string> seen;
    seen.clear();
    tm_hooks()["top.probe"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            prim_intrpt_schedule_self(1.0, 0);
            return;
        }
        auto name = [](const TpalT_Atm_Map_Entry *e) {
            return e == nullptr ? std::string("null")
                                : std::string(e->tpal_addr) + "|" + e->hier_name + "|" + std::to_string(e->atm_addr);
        };
        for (const char *q : {"n", "top", "n..lan.campus.t", "n.lan.campus.t", "top..t", "Unspecified TPAL Host", "x"})
            seen.push_back(std::string(q) + " -> " + name(tpal_aal5_addr_from_name(q)));
        for (int a : {-1, 5, 6, 8}) seen.push_back(std::to_string(a) + " -> " + name(tpal_aal5_addr_to_name(a)));
    };
    Host n{"n", 5}, top{"top", 6};
    const std::string subnets =
        ",\"subnets\":[{\"name\":\"campus\",\"subnets\":[{\"name\":\"lan\",\"nodes\":[" + node_json(n) + "]}]}]";
    tpt::Outcome r = run(net({top}, subnets));
    ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "n -> n|.lan.campus.t|5",
                        "top -> top|.t|6",
                        "n..lan.campus.t -> n|.lan.campus.t|5",
                        "n.lan.campus.t -> null",
                        "top..t -> top|.t|6",
                        "Unspecified TPAL Host -> Unspecified TPAL Host||-1",
                        "x -> null",
                        "-1 -> Unspecified TPAL Host||-1",
                        "5 -> n|.lan.campus.t|5",
                        "6 -> top|.t|6",
                        "8 -> null",
                    }));
    EXPECT_TRUE(has(r.odb, "Looking up ATM address for TPAL address (n..lan.campus.t)")) << kt::joined(r.odb);
    EXPECT_TRUE(has(r.odb, "ATM address: 5"));
    EXPECT_TRUE(has(r.odb, "Looking up TPAL address for ATM address (8)\n"));
}

}  // namespace
