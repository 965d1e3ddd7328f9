// tpal_host_scenario.h: networks of shipped "tpal_host" nodes
// (scenarios/tpal_node_models.json) with the test models' scripted TPAL
// application, run over the model library's transports and IP, and probes
// that a hook module of a node runs inside the run.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "model_test_support.h"
#include "nmu_pr.h"
#include "tcp_scenario.h"
#include "tm_hooks.h"
#include "tpal_scenario.h"
#include "tpal_support.h"

namespace tpht {

inline const std::string kTpalModels = PMSIM_SOURCE_DIR "/scenarios/tpal_node_models.json";

// The shipped "tpal_host" text and variants of it.
inline std::string tpal_host_text() { return tcpt::node_model_text(kTpalModels, "tpal_host"); }

inline const char *kAppAttrs = "\"script\": {\n              \"type\": \"compound\"\n            }";
inline const char *kModulesEnd = "\n      ],\n      \"streams\"";

// More attribute definitions of the application module (JSON members).
inline std::string with_app_defs(const std::string &text, const std::string &defs) {
    return tcpt::replaced(text, kAppAttrs, std::string(kAppAttrs) + ", " + defs);
}
// A hook module "probe" (hook key "<node>.probe").
inline std::string with_probe(const std::string &text, const std::string &node) {
    return tcpt::replaced(text, kModulesEnd,
                          ", {\"name\": \"probe\", \"process model\": \"tm_hook\", \"attributes\": {\"hook\": \"" +
                              node + ".probe\"}}" + kModulesEnd);
}
// One node: a "tpal_host" (or the given model text) with its TPAL
// address, its "ip addr info" rows ("a/m|a/m", masks 255.255.255.0 by
// default; none: automatic addressing), its default gateway, the script of
// its tpal_test_app and further module values (JSON members).
struct Host {
    std::string name;
    std::string address = "Auto Assigned";
    std::string ip = "";
    std::string gateway = "0.0.0.0";
    std::vector<std::string> script = {};
    std::string app_values = "";
    std::string modules = "";
    std::string text = "";  // the node model's text; "" for the shipped "tpal_host"
    bool tpal = true;
};

// One of the two nodes of a pair: "client" (TPAL address "client") at
// 10.0.0.1 and "server" at 10.0.0.2, each the other's gateway.
inline Host pair_host(const std::string &name, const std::vector<std::string> &script) {
    Host h;
    h.name = name;
    h.address = name;
    h.ip = name == "client" ? "10.0.0.1" : "10.0.0.2";
    h.gateway = name == "client" ? "10.0.0.2" : "10.0.0.1";
    h.script = script;
    return h;
}

inline std::string ip_rows(const std::string &rows_text) {
    std::string rows;
    size_t start = 0;
    for (;;) {
        const size_t bar = rows_text.find('|', start);
        const std::string one = rows_text.substr(start, bar - start);
        const size_t slash = one.find('/');
        const std::string mask = slash == std::string::npos ? "255.255.255.0" : one.substr(slash + 1);
        rows += (rows.empty() ? "" : ", ") +
                ("{\"address\": \"" + one.substr(0, slash) + "\", \"subnet mask\": \"" + mask + "\"}");
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return "[" + rows + "]";
}

// The nodes, the first two joined by a duplex link of 1 Mbit/s and 1 ms.
inline std::string scenario(const std::vector<Host> &hosts, double duration = 10.0) {
    std::string list, models;
    bool manual = false;
    for (const Host &h : hosts) {
        std::string mods = h.tpal ? "\"tpal\": {\"Address\": \"" + h.address + "\"}" : "";
        auto add = [&mods](const std::string &m) { mods += (mods.empty() ? "" : ", ") + m; };
        if (!h.ip.empty()) {
            manual = true;
            add("\"ip\": {\"default gateway\": \"" + h.gateway + "\", \"ip addr info\": " + ip_rows(h.ip) + "}");
        }
        if (!h.script.empty() || !h.app_values.empty())
            add("\"app\": {\"process model\": \"tpal_test_app\", \"script\": " + tcpt::script(h.script) +
                (h.app_values.empty() ? "" : ", " + h.app_values) + "}");
        if (!h.modules.empty()) add(h.modules);
        const std::string model = h.text.empty() ? "tpal_host" : h.name + "_model";
        if (!h.text.empty()) models += (models.empty() ? "" : ", ") + ("\"" + model + "\": " + h.text);
        list += (list.empty() ? "" : ", ") +
                ("{\"name\": \"" + h.name + "\", \"model\": \"" + model + "\", \"modules\": {" + mods + "}}");
    }
    std::string links;
    if (hosts.size() >= 2)
        links =
            "{\"name\": \"L\", \"kind\": \"duplex\", \"attributes\": {\"data rate\": 1e6, \"delay\": 0.001}, "
            "\"ends\": [{\"node\": \"" +
            hosts[0].name + "\", \"transmitter\": \"tx0\", \"receiver\": \"rx0\"}, {\"node\": \"" + hosts[1].name +
            "\", \"transmitter\": \"tx0\", \"receiver\": \"rx0\"}]}";
    char dur[32];
    std::snprintf(dur, sizeof dur, "%g", duration);
    return std::string(
               "{\"name\": \"t\", \"include\": [\"ip_node_models.json\", \"tcp_node_models.json\", "
               "\"tpal_node_models.json\"], \"attributes\": {\"duration\": ") +
           dur + (manual ? ", \"IP Interface Addressing Mode\": \"Manually Addressed\"" : "") +
           "}, \"node_models\": {" + models + "}, \"nodes\": [" + list + "], \"links\": [" + links + "]}";
}

// A run's results, with the debugger's lines.
struct Outcome : tcpt::Outcome {
    std::vector<std::string> odb;
    int odb_count(const std::string &part) const { return tpt::count(odb, part); }
};

// Runs with the model library first (its TCP and TPAL processes) and the
// test models after it, unless recording: then the test models' recording
// interfaces stand in for the real ones; `tweak` adjusts the options last
// (a test scenario's origin). Nothing may be left at the end.
inline Outcome run(const std::string &text, const std::vector<std::string> &labels = {}, bool recording = false,
                   const std::function<void(simk::RunOptions &)> &tweak = nullptr) {
    Outcome r;
    static_cast<tcpt::Outcome &>(r) = tcpt::run(text, [&](simk::RunOptions &o) {
        if (!recording) {
            o.library = PMSIM_LIB_DIR "/libstdmodels.so";
            o.extra_libraries = {PMSIM_LIB_DIR "/libtestmodels.so"};
        }
        o.debug = true;
        o.record_all_values = true;
        o.trace_labels = labels;
        o.odb_sink = [&r](const std::string &s) { r.odb.push_back(s); };
        if (tweak) tweak(o);
    });
    return r;
}

// The values a statistic of the module took, in order.
inline std::vector<double> values(const Outcome &r, const std::string &name, const std::string &owner) {
    std::vector<double> v;
    if (const simk::StatRecord *s = r.stat(name, owner))
        for (const auto &p : s->values) v.push_back(p.second);
    return v;
}

// ---- probes, run inside a hook of the node ----

inline Objid probe_tpal_module() {
    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, prim_topo_parent(prim_id_self()),
                            "protocol", NmuPrC_String, "tpal", (const char *)NULL);
    Objid tpal = PRIMC_OBJID_INVALID;
    if (prim_prg_list_size(found) > 0)
        nmu_pr_attr_get(static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0)), "module id", NmuPrC_Objid,
                        &tpal);
    prim_prg_list_destroy(found);
    return tpal;
}

template <class T>
T probe_tpal_svar(const char *name) {
    void *addr = nullptr;
    prim_ima_obj_svar_get(probe_tpal_module(), name, &addr);
    return addr != nullptr ? *static_cast<T *>(addr) : T{};
}

}  // namespace tpht
