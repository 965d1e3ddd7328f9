// ip_scenario_run.h: small IP scenarios built in code and run with the
// model library and a probe, for the automatic-addressing, routing-table
// file and IP router tests (ip_rte_v4_test_support.h builds on it).
//
// A scenario includes the shipped node models ("ip_host", "ip_router") and
// adds node models of its own (switches, radio nodes); nodes may override
// their "ip" module's attributes. The probe runs `check` at time 1.0, after
// every start-up, and its journal lines are the outcome's text.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "model_test_support.h"
#include "results.h"

namespace ipscn {

using mt::obj;

// The whole text of a file ("" when it cannot be read).
inline std::string file_text(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The test scenarios: the scenario files that run test models beside the
// model library. One runs from that directory (test_scenario_origin) so
// that its includes resolve.
inline const std::string kTestScenarios = PMSIM_SOURCE_DIR "/tests/data/scenarios/";
inline std::string test_scenario_text(const std::string &file) { return file_text(kTestScenarios + file); }
inline void test_scenario_origin(simk::RunOptions &o) { o.scenario_path = kTestScenarios + "test-scenario.json"; }

// The IGMP parameters that every "ip" module running ip_rte_v4 defines
// (the shipped node models' values), for node models written inline: a
// string literal followed by a comma.
#define IPSCN_IGMP_ATTRS                                                                                         \
    R"("ip_igmp_host.IGMP Host Attributes": [{"Robustness Variable": 2, "Unsolicited Report Interval": 10.0}],)" \
    R"("ip_igmp_rte_intf.IGMP Router Attributes": [{"Query Interval": 125.0, "Query Response Interval": 100,)"   \
    R"("Startup Query Interval": -1.0, "Startup Query Count": -1, "Last Member Query Interval": 10,)"            \
    R"("Last Member Query Count": -1}],)"

// The probe node model: one module running the test library's hook.
inline const char *kProbeModel = R"("probe": {"modules": [{"name": "probe", "process model": "tm_hook"}]})";

// The "address/mask" texts of every row of a module's "ip addr info".
inline std::string rows(const std::string &ip_module) {
    Objid comp = PRIMC_OBJID_INVALID;
    prim_ima_obj_attr_get(obj(ip_module), "ip addr info", &comp);
    std::string out;
    for (int i = 0; i < prim_topo_child_count(comp, PRIMC_OBJTYPE_COMPOUND_ROW); i++) {
        const Objid row = prim_topo_child(comp, PRIMC_OBJTYPE_COMPOUND_ROW, i);
        char a[64] = "", m[64] = "";
        prim_ima_obj_attr_get(row, "address", a);
        prim_ima_obj_attr_get(row, "subnet mask", m);
        out += (i ? " " : "") + std::string(a) + "/" + m;
    }
    return out;
}

// A switch node model "sw<n>" with n point-to-point ports tx<k>/rx<k>.
inline std::string switch_model(int n) {
    std::string mods = R"({"name": "fabric"})", strms;
    for (int k = 0; k < n; k++) {
        const std::string s = std::to_string(k);
        mods += R"(, {"name": "tx)" + s + R"(", "kind": "pt_tx"}, {"name": "rx)" + s + R"(", "kind": "pt_rx"})";
        strms += std::string(k ? ", " : "") + R"({"src": "rx)" + s +
                 R"(", "src stream": 0, "dest": "fabric", "dest stream": )" + s +
                 R"(}, {"src": "fabric", "src stream": )" + s + R"(, "dest": "tx)" + s + R"(", "dest stream": 0})";
    }
    return "\"sw" + std::to_string(n) + "\": {\"modules\": [" + mods + "], \"streams\": [" + strms + "]}";
}

// A duplex link "name" between node a's pair (tx<ia>, rx<ia>) and b's.
inline std::string link(const std::string &name, const std::string &a, int ia, const std::string &b, int ib) {
    auto end = [](const std::string &n, int i) {
        return R"({"node": ")" + n + R"(", "transmitter": "tx)" + std::to_string(i) + R"(", "receiver": "rx)" +
               std::to_string(i) + R"("})";
    };
    return R"({"name": ")" + name + R"(", "kind": "duplex", "ends": [)" + end(a, ia) + ", " + end(b, ib) + "]}";
}

// A node of a model; `ip` is the body of its "ip" module's overrides.
inline std::string node(const std::string &name, const std::string &model, const std::string &ip = "") {
    std::string n = R"({"name": ")" + name + R"(", "model": ")" + model + "\"";
    if (!ip.empty()) n += R"(, "modules": {"ip": {)" + ip + "}}";
    return n + "}";
}

inline std::string joined(const std::vector<std::string> &parts) {
    std::string out;
    for (const auto &p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
}

// The "ip" module of a shipped node model ("ip_host" or "ip_router"), as
// the JSON text of ip_node_models.json gives it.
inline std::string shipped_ip_module(const std::string &model) {
    const std::string all = file_text(PMSIM_SOURCE_DIR "/scenarios/ip_node_models.json");
    const size_t name = all.find("\"name\": \"ip\"", all.find("\"" + model + "\": {"));
    const size_t open = all.rfind('{', name);
    int depth = 0;
    for (size_t i = open; i < all.size(); i++) {
        depth += all[i] == '{' ? 1 : all[i] == '}' ? -1 : 0;
        if (depth == 0) return all.substr(open, i - open + 1);
    }
    return "";
}

// A radio node model "name": the "ip" module of a shipped model, IP
// encapsulation, and n_radio radio interfaces (index k: ip stream k + 1
// through arp<k> and mac<k>, which have no process, to ra_tx<k> and from
// ra_rx<k>).
inline std::string radio_model(const std::string &name, const std::string &base, int n_radio) {
    auto strm = [](const std::string &src, int si, const std::string &dest, int di, int index) {
        std::string s = R"({"src": ")" + src + R"(", "src stream": )" + std::to_string(si) + R"(, "dest": ")" + dest +
                        R"(", "dest stream": )" + std::to_string(di);
        if (index >= 0) s += R"(, "attributes": {"ip addr index": )" + std::to_string(index) + "}";
        return s + "}";
    };
    std::string mods = shipped_ip_module(base) + R"(, {"name": "ip_encap", "process model": "ip_encap_v4"})";
    std::string strms = strm("ip", 0, "ip_encap", 0, -1) + ", " + strm("ip_encap", 0, "ip", 0, -1);
    for (int k = 0; k < n_radio; k++) {
        const std::string s = std::to_string(k), arp = "arp" + s, mac = "mac" + s;
        mods += R"(, {"name": ")" + arp + R"("}, {"name": ")" + mac + R"("}, )" +
                mt::radio_transceiver(("ra_tx" + s).c_str(), true) + ", " +
                mt::radio_transceiver(("ra_rx" + s).c_str(), false);
        strms += ", " + strm("ip", k + 1, arp, 0, k) + ", " + strm(arp, 0, mac, 0, -1) + ", " +
                 strm(mac, 0, "ra_tx" + s, 0, -1) + ", " + strm("ra_rx" + s, 0, mac, 1, -1) + ", " +
                 strm(mac, 1, arp, 1, -1) + ", " + strm(arp, 1, "ip", k + 1, k);
    }
    return "\"" + name + "\": {\"modules\": [" + mods + "], \"streams\": [" + strms + "]}";
}

// A wired node model "name": the "ip" module of a shipped model, IP
// encapsulation, n point-to-point ports tx<k>/rx<k> (interface k) and the
// modules given (JSON objects, with a leading comma).
inline std::string wired_model(const std::string &name, const std::string &base, int n,
                               const std::string &more_modules = "") {
    std::string mods = shipped_ip_module(base) + R"(, {"name": "ip_encap", "process model": "ip_encap_v4"})";
    std::string strms = R"({"src": "ip", "src stream": 0, "dest": "ip_encap", "dest stream": 0}, )"
                        R"({"src": "ip_encap", "src stream": 0, "dest": "ip", "dest stream": 0})";
    for (int k = 0; k < n; k++) {
        const std::string s = std::to_string(k), st = std::to_string(k + 1);
        mods += R"(, {"name": "tx)" + s + R"(", "kind": "pt_tx"}, {"name": "rx)" + s + R"(", "kind": "pt_rx"})";
        strms += R"(, {"src": "ip", "src stream": )" + st + R"(, "dest": "tx)" + s +
                 R"(", "dest stream": 0, "attributes": {"ip addr index": )" + s + R"(}}, {"src": "rx)" + s +
                 R"(", "src stream": 0, "dest": "ip", "dest stream": )" + st + R"(, "attributes": {"ip addr index": )" +
                 s + "}}";
    }
    return "\"" + name + "\": {\"modules\": [" + mods + more_modules + "], \"streams\": [" + strms + "]}";
}

struct Scenario {
    std::vector<std::string> models, nodes, links;
    std::string attributes = R"("duration": 2.0)";
    std::string extra;  // more top-level members, with a leading comma
    std::string text() const {
        std::vector<std::string> m = models;
        m.push_back(kProbeModel);
        std::vector<std::string> n = nodes;
        n.push_back(R"({"name": "probe", "model": "probe"})");
        return R"({"name": "t", "library": "stdmodels", "include": ["ip_node_models.json"], "attributes": {)" +
               attributes + "}" + extra + R"(, "node_models": {)" + joined(m) + R"(}, "nodes": [)" + joined(n) +
               R"(], "links": [)" + joined(links) + "]}";
    }
};

struct Outcome {
    simk::RunResult result;
    std::string checked;
    std::vector<std::string> logs;  // the texts of the run's log entries, in write order
    std::string fatal() const { return result.status == 1 ? kt::joined(result.fatal_lines) : "no fatal end"; }
};

// Loads the test-model library before the model library: the run's
// multicast routers under PIM-SM then get the recording stand-in of
// ip_pim_sm (tm_pim_sm_recorder.cpp), which needs no rendezvous-point
// table. Pass it as a run's `tweak`, or call it from one.
inline void pim_sm_recorder(simk::RunOptions &o) {
    o.library = PMSIM_LIB_DIR "/libtestmodels.so";
    o.extra_libraries = {PMSIM_LIB_DIR "/libstdmodels.so"};
}

// Runs a scenario text with the model library and the test library (its
// origin in the scenarios directory, so that its include resolves); the
// probe's journal lines become the outcome's text. Nothing may be left in
// use after the run.
inline Outcome run_text(const std::string &text, std::vector<std::pair<std::string, std::string>> sets = {},
                        std::function<void(simk::RunOptions &)> tweak = nullptr) {
    simk::RunOptions o = kt::options_for(text);
    o.scenario_path = PMSIM_SOURCE_DIR "/scenarios/test-scenario.json";
    o.library = PMSIM_LIB_DIR "/libstdmodels.so";
    o.extra_libraries = {PMSIM_LIB_DIR "/libtestmodels.so"};
    o.sets = std::move(sets);
    if (tweak) tweak(o);
    Outcome out;
    out.result = simk::run(o);
    for (const auto &entry : simk::log_entries()) out.logs.push_back(entry.text);
    out.checked = kt::joined(tm_journal());
    tm_journal().clear();
    for (const auto &leak : out.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    return out;
}

// Runs the scenario; `check` runs at 1.0. `tweak` adjusts the run's
// options (trace labels).
inline Outcome run(const Scenario &s, std::function<std::string()> check,
                   std::vector<std::pair<std::string, std::string>> sets = {},
                   std::function<void(simk::RunOptions &)> tweak = nullptr) {
    static std::function<std::string()> s_check;
    s_check = std::move(check);
    tm_hooks()["probe"] = [](TmHookCtx &c) {
        if (c.invocation == 0) prim_intrpt_schedule_self(1.0, 0);
        if (c.invocation == 1 && s_check) kt::note(s_check());
    };
    return run_text(s.text(), std::move(sets), std::move(tweak));
}

}  // namespace ipscn
