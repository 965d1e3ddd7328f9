// tpal_scenario.h: small networks around the TPAL dispatcher tpal_v3 for
// the model tests (the test-model library loaded first, so its recording
// interfaces stand in for the real ones), and their runs.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_pr.h"
#include "results.h"
#include "tm_hooks.h"

namespace tpt {

// One node: a TPAL module and modules wired to it both ways, in order
// (TPAL output stream i reaches the i-th of them), and modules that are
// not wired (a "tpal_test_rsvp", transmitters). A node with a subnet name
// is placed in that subnet of the top.
struct Node {
    explicit Node(std::string n, std::string a = "Auto Assigned") : name(std::move(n)), address(std::move(a)) {}
    std::string name, address, subnet;
    struct Mod {
        std::string name, model, attrs;  // attrs: JSON members
        bool wired = true;
        std::string kind;
    };
    std::vector<Mod> mods;
    std::vector<std::string> streams;  // further streams, JSON objects
    Node &wired(const std::string &n, const std::string &model, const std::string &attrs = "") {
        mods.push_back({n, model, attrs, true, ""});
        return *this;
    }
    Node &loose(const std::string &n, const std::string &model, const std::string &attrs = "",
                const std::string &kind = "") {
        mods.push_back({n, model, attrs, false, kind});
        return *this;
    }
    // A module given whole (JSON object), not wired.
    Node &raw(const std::string &json) {
        mods.push_back({json, "", "", false, "raw"});
        return *this;
    }
    Node &stream(const std::string &src, int src_strm, const std::string &dest, int dest_strm) {
        streams.push_back("{\"src\":\"" + src + "\",\"src stream\":" + std::to_string(src_strm) + ",\"dest\":\"" +
                          dest + "\",\"dest stream\":" + std::to_string(dest_strm) + "}");
        return *this;
    }
};

// A transport stand-in module of that protocol.
inline std::string proto(const std::string &p, const std::string &more = "") {
    return "\"protocol\": \"" + p + "\"" + (more.empty() ? "" : "," + more);
}

// A duplex link between the point-to-point "tx"/"rx" of two nodes (names as
// seen from the top: "subnet.node" for a node in a subnet).
inline std::string link(const std::string &name, const std::string &a, const std::string &b) {
    return "{\"name\":\"" + name + "\",\"kind\":\"duplex\",\"ends\":[{\"node\":\"" + a +
           "\",\"transmitter\":\"tx\",\"receiver\":\"rx\"},{\"node\":\"" + b +
           "\",\"transmitter\":\"tx\",\"receiver\":\"rx\"}]}";
}

inline std::string scenario(const std::vector<Node> &nodes, const std::string &links = "", double duration = 10.0,
                            const std::string &more_attrs = "") {
    std::string models, top;
    std::vector<std::pair<std::string, std::string>> subnets;  // name, node list
    for (const Node &n : nodes) {
        std::string mods = "{\"name\":\"tpal\",\"process model\":\"tpal_v3\",\"attributes\":{\"Address\":\"" +
                           n.address + "\",\"intf null session\":0}}";
        std::string streams;
        int i = 0;
        for (const Node::Mod &m : n.mods) {
            if (m.kind == "raw") {
                mods += "," + m.name;
                continue;
            }
            mods += ",{\"name\":\"" + m.name + "\"";
            if (!m.kind.empty()) mods += ",\"kind\":\"" + m.kind + "\"";
            if (!m.model.empty()) mods += ",\"process model\":\"" + m.model + "\"";
            std::string attrs = m.model == "tm_hook" ? "\"hook\":\"" + n.name + "." + m.name + "\"" : "";
            if (!m.attrs.empty()) attrs += (attrs.empty() ? "" : ",") + m.attrs;
            if (!attrs.empty()) mods += ",\"attributes\":{" + attrs + "}";
            mods += "}";
            if (!m.wired) continue;
            if (!streams.empty()) streams += ",";
            streams += "{\"src\":\"tpal\",\"src stream\":" + std::to_string(i) + ",\"dest\":\"" + m.name +
                       "\",\"dest stream\":0},{\"src\":\"" + m.name + "\",\"src stream\":0,\"dest\":\"tpal\"," +
                       "\"dest stream\":" + std::to_string(i) + "}";
            ++i;
        }
        for (const std::string &s : n.streams) streams += (streams.empty() ? "" : ",") + s;
        if (!models.empty()) models += ",";
        models += "\"" + n.name + "\":{\"modules\":[" + mods + "],\"streams\":[" + streams + "]}";
        const std::string entry = "{\"name\":\"" + n.name + "\",\"model\":\"" + n.name + "\"}";
        if (n.subnet.empty()) {
            top += (top.empty() ? "" : ",") + entry;
            continue;
        }
        auto it = subnets.begin();
        while (it != subnets.end() && it->first != n.subnet) ++it;
        if (it == subnets.end()) {
            subnets.push_back({n.subnet, entry});
        } else {
            it->second += "," + entry;
        }
    }
    std::string subnet_list;
    for (const auto &s : subnets)
        subnet_list +=
            (subnet_list.empty() ? "" : ",") + ("{\"name\":\"" + s.first + "\",\"nodes\":[" + s.second + "]}");
    return "{\"name\":\"t\",\"attributes\":{\"duration\":" + std::to_string(duration) + more_attrs +
           "},\"node_models\":{" + models + "},\"nodes\":[" + top + "]" +
           (subnet_list.empty() ? "" : ",\"subnets\":[" + subnet_list + "]") +
           (links.empty() ? "" : ",\"links\":[" + links + "]") + "}";
}

// A scenario of two nodes with one hook module "h" each (hook keys: the
// node names): `inner` in subnet `sub` of the top-level subnet `top`, and
// `outer` at the top. The maps' hierarchical names are tried on it.
inline std::string nested_hook_scenario(const std::string &inner, const std::string &sub, const std::string &top,
                                        const std::string &outer) {
    auto node_model = [](const std::string &hook) {
        return "\"" + hook +
               "\":{\"modules\":[{\"name\":\"h\",\"process model\":\"tm_hook\",\"attributes\":{\"hook\":\"" + hook +
               "\"}}],\"streams\":[]}";
    };
    return R"({"name":"t","attributes":{"duration":5},"node_models":{)" + node_model(inner) + "," + node_model(outer) +
           R"(},"nodes":[{"name":")" + outer + R"(","model":")" + outer + R"("}],)" + R"("subnets":[{"name":")" + top +
           R"(","subnets":[{"name":")" + sub + R"(","nodes":[{"name":")" + inner + R"(","model":")" + inner +
           R"("}]}]}]})";
}

struct Outcome {
    simk::RunResult result;
    std::vector<std::string> journal, odb, logs;
    std::string out;
};

// model_library_first: the model library's process models are found
// before the test-model library's stand-ins of the same names;
// record_all keeps every statistic write.
inline Outcome run(const std::string &text, const std::vector<std::string> &labels = {},
                   bool model_library_first = false, bool record_all = false) {
    Outcome r;
    simk::RunOptions o = mt::with_model_library(text);
    if (model_library_first) {
        o.extra_libraries = {o.library};
        o.library = PMSIM_LIB_DIR "/libstdmodels.so";
    }
    o.debug = true;
    o.record_all_values = record_all;
    o.trace_labels = labels;
    o.odb_sink = [&r](const std::string &s) { r.odb.push_back(s); };
    testing::internal::CaptureStdout();
    r.result = simk::run(o);
    r.out = testing::internal::GetCapturedStdout();
    r.journal = tm_journal();
    for (const auto &e : simk::log_entries()) r.logs.push_back(e.text);
    for (const auto &leak : r.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    return r;
}

// Runs body in the hook's invocation at time `at` (scheduled from its first).
inline void at_time(const std::string &key, double at, std::function<void()> body) {
    tm_hooks()[key] = [at, body](TmHookCtx &c) {
        if (c.invocation == 0) {
            prim_intrpt_schedule_self(at, 77);
            return;
        }
        if (prim_intrpt_type() == PRIMC_INTRPT_SELF && prim_intrpt_code() == 77) body();
    };
}

// The TPAL process of the caller's node, through the process registry.
inline Prohandle tpal_process() {
    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, prim_topo_parent(prim_id_self()),
                            "protocol", NmuPrC_String, "tpal", (const char *)NULL);
    Prohandle pro{0, 0};
    if (prim_prg_list_size(found) > 0)
        nmu_pr_attr_get(static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0)), "process handle",
                        NmuPrC_Prohandle, &pro);
    prim_prg_list_destroy(found);
    return pro;
}

// Prints the diagnostics of the caller's TPAL process between markers in
// the run's standard output; diag_texts gives them back, in order.
inline void tpal_diag_print() {
    std::fflush(stdout);
    std::printf("<diag>");
    prim_pro_diag(tpal_process());
    std::printf("</diag>");
    std::fflush(stdout);
}
inline std::vector<std::string> diag_texts(const std::string &out) {
    std::vector<std::string> texts;
    for (size_t a = out.find("<diag>"); a != std::string::npos; a = out.find("<diag>", a + 1)) {
        size_t b = out.find("</diag>", a);
        if (b == std::string::npos) break;
        texts.push_back(out.substr(a + 6, b - a - 6));
    }
    return texts;
}

inline bool has(const std::vector<std::string> &v, const std::string &part) {
    for (const auto &s : v)
        if (s.find(part) != std::string::npos) return true;
    return false;
}

inline int count(const std::vector<std::string> &v, const std::string &part) {
    int n = 0;
    for (const auto &s : v) n += s.find(part) != std::string::npos;
    return n;
}

}  // namespace tpt
