// The TPAL NCP interface tpal_intf_ncp_v2 (the model library loaded first)
// between "ncp_host" nodes: the scripted application, the dispatcher, and
// stand-ins for NCP, IPX, SAP and RIP. Sessions open on the same network
// and through RIP or SAP, take turns with burst mode on or refused, cut
// large packets into segments, close, and leave nothing behind.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_pr.h"
#include "results.h"
#include "tm_hooks.h"
#include "tpal_scenario.h"

namespace {

using tpt::count;
using tpt::has;

// One "ncp_host": app (tpal_test_app), tpal, ncp, ipx, sap, rip, and an
// optional hook module "probe".
struct Host {
    Host(std::string n, std::string a, std::string i)
        : name(std::move(n)), address(std::move(a)), ifaces(std::move(i)) {}
    std::string name, address, ifaces;
    std::vector<std::string> script;  // rows of the application's script
    std::string app_more = "\"server record\":0";
    std::string ncp = "";  // more NCP stand-in attributes
    std::string sap = "", rip = "";
    bool probe = false;
};

std::string row(double time, const std::string &action, const std::string &more = "") {
    char t[32];
    std::snprintf(t, sizeof t, "%.6f", time);
    return std::string("{\"time\":") + t + ",\"action\":\"" + action + "\"" + (more.empty() ? "" : "," + more) + "}";
}

std::string model_of(const Host &h) {
    std::string script;
    for (const auto &r : h.script) script += (script.empty() ? "" : ",") + r;
    auto mod = [](const std::string &name, const std::string &model, const std::string &attrs) {
        return "{\"name\":\"" + name + "\",\"process model\":\"" + model + "\",\"attributes\":{" + attrs + "}}";
    };
    std::string mods = mod("app", "tpal_test_app", "\"script\":[" + script + "]," + h.app_more) + "," +
                       mod("tpal", "tpal_v3", "\"Address\":\"" + h.address + "\"") + "," +
                       mod("ncp", "ncp_test_layer",
                           "\"Maximum Send Size\":800,\"Maximum Packet Size\":400,\"Burst Mode\":1,\"delay\":0.01,"
                           "\"refuse open\":0,\"busy at\":-1.0" +
                               (h.ncp.empty() ? "" : "," + h.ncp)) +
                       "," + mod("ipx", "ipx_test_layer", "\"interfaces\":\"" + h.ifaces + "\"") + "," +
                       mod("sap", "ipx_sap_test_layer", "\"servers\":\"" + h.sap + "\"") + "," +
                       mod("rip", "ipx_rip_test_layer", "\"routes\":\"" + h.rip + "\"");
    if (h.probe) mods += "," + mod("probe", "tm_hook", "\"hook\":\"" + h.name + ".probe\"");
    std::string streams;
    auto strm = [&streams](const std::string &a, int ai, const std::string &b, int bi) {
        streams +=
            (streams.empty() ? "" : ",") + ("{\"src\":\"" + a + "\",\"src stream\":" + std::to_string(ai) +
                                            ",\"dest\":\"" + b + "\",\"dest stream\":" + std::to_string(bi) + "}");
    };
    strm("app", 0, "tpal", 0);
    strm("tpal", 0, "app", 0);
    strm("tpal", 1, "ncp", 0);
    strm("ncp", 0, "tpal", 1);
    strm("ncp", 1, "ipx", 0);
    strm("ipx", 0, "ncp", 1);
    strm("ipx", 1, "sap", 0);
    strm("sap", 0, "ipx", 1);
    strm("ipx", 2, "rip", 0);
    strm("rip", 0, "ipx", 2);
    return "\"" + h.name + "\":{\"modules\":[" + mods + "],\"streams\":[" + streams + "]}";
}

std::string net(const std::vector<Host> &hosts, double duration = 20.0) {
    std::string models, nodes;
    for (const Host &h : hosts) {
        models += (models.empty() ? "" : ",") + model_of(h);
        nodes += (nodes.empty() ? "" : ",") + ("{\"name\":\"" + h.name + "\",\"model\":\"" + h.name + "\"}");
    }
    return "{\"name\":\"t\",\"attributes\":{\"duration\":" + std::to_string(duration) + "},\"node_models\":{" + models +
           "},\"nodes\":[" + nodes + "]}";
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
    cli.probe = true;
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

}  // namespace
