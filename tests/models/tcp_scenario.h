// tcp_scenario.h: networks of "tcp_host" nodes (scenarios/tcp_node_models.json)
// for the TCP tests, run with the test-model library first (its
// tcp_conn_v3 stand-in takes the connection's place) and the model library.
//
// A node is a "tcp_host" whose "app" module runs tcp_test_app with a
// script, or whose "tcp" module runs tcp_test_peer; edits of the node
// model's text make variants (a missing attribute, a missing stream, more
// modules). Two nodes are joined by a point-to-point link on 10.0.0.0/24
// (the first 10.0.0.1, the second 10.0.0.2; each the other's gateway).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ip_scenario_run.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "results.h"
#include "tm_hooks.h"
#include "tm_tcp.h"

namespace tcpt {

// The text of node model `name` in a shipped include file, as the file has
// it ("" when it holds none).
inline std::string node_model_text(const std::string &file, const std::string &name) {
    const std::string all = ipscn::file_text(file);
    const size_t key = all.find("\"" + name + "\": {");
    if (key == std::string::npos) return "";
    const size_t open = all.find('{', key);
    int depth = 0;
    for (size_t i = open; i < all.size(); i++) {
        depth += all[i] == '{' ? 1 : all[i] == '}' ? -1 : 0;
        if (depth == 0) return all.substr(open, i - open + 1);
    }
    return "";
}

// The text of the shipped "tcp_host" node model, as the include file has it.
inline std::string tcp_host_model_text() {
    return node_model_text(PMSIM_SOURCE_DIR "/scenarios/tcp_node_models.json", "tcp_host");
}

// Replaces the one occurrence of `from` in text (a test fault when absent).
inline std::string replaced(std::string text, const std::string &from, const std::string &to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "node model edit: no \"" << from << "\"";
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

inline const char *kAppModule = "{\n          \"name\": \"app\"\n        }";
inline const char *kTcpModel = "\"process model\": \"tcp_manager_v3\",";
inline const char *kLastStream =
    "\"src\": \"app\",\n          \"src stream\": 0,\n          \"dest\": \"tcp\",\n"
    "          \"dest stream\": 1\n        }";

// A JSON row list of a script: each row a JSON object's members.
inline std::string script(const std::vector<std::string> &rows) {
    std::string out = "[";
    for (const auto &r : rows) out += (out.size() > 1 ? ", {" : "{") + r + "}";
    return out + "]";
}

struct Node {
    std::string name, address, gateway;
    std::string model;          // the node model's text
    std::string modules;        // the node's module values (JSON members), may be empty
    std::string ip_extra = "";  // more values of its "ip" module (JSON members)
};

// A TCP host whose application runs `app_script` (rows, see
// tm_tcp_test_app.cpp) with the app module's further attributes.
inline Node app_node(const std::string &name, const std::string &address, const std::string &gateway,
                     const std::vector<std::string> &app_script, const std::string &app_attrs = "") {
    Node n{name, address, gateway, tcp_host_model_text(), ""};
    std::string attrs = "\"script\": " + script(app_script);
    if (!app_attrs.empty()) attrs += ", " + app_attrs;
    n.model = replaced(n.model, kAppModule,
                       "{\"name\": \"app\", \"process model\": \"tcp_test_app\", \"attributes\": {" + attrs + "}}");
    return n;
}

// A host whose TCP module is the scripted peer (rows, see
// tm_tcp_test_peer.cpp), sending to `remote` by default.
inline Node peer_node(const std::string &name, const std::string &address, const std::string &gateway,
                      const std::string &remote, const std::vector<std::string> &peer_script) {
    Node n{name, address, gateway, tcp_host_model_text(), ""};
    n.model = replaced(n.model, kTcpModel,
                       "\"process model\": \"tcp_test_peer\", \"attributes\": {\"remote address\": \"" + remote +
                           "\", \"script\": " + script(peer_script) + "},");
    return n;
}

// Gives a node a second interface (ip addr row 1 on tx1/rx1, no link), so
// that it owns a second address.
inline void second_interface(Node &n, const std::string &address) {
    n.model = replaced(n.model, kAppModule,
                       std::string(kAppModule) +
                           ", {\"name\": \"tx1\", \"kind\": \"pt_tx\"}, {\"name\": \"rx1\", \"kind\": \"pt_rx\"}");
    n.model = replaced(n.model, kLastStream,
                       std::string(kLastStream) +
                           ", {\"src\": \"ip\", \"src stream\": 2, \"dest\": \"tx1\", \"dest stream\": 0, "
                           "\"attributes\": {\"ip addr index\": 1}}, {\"src\": \"rx1\", \"src stream\": 0, \"dest\": "
                           "\"ip\", \"dest stream\": 2, \"attributes\": {\"ip addr index\": 1}}");
    n.address += "|" + address;
}

// The scenario: the nodes, in order, the first two joined by a link; a
// third node (an "ip_host" when its model is empty) is linked to the
// second one's second interface.
inline std::string scenario_text(const std::vector<Node> &nodes, double duration = 10.0,
                                 const std::string &more_attrs = "") {
    std::string models, list;
    for (const Node &n : nodes) {
        const std::string model = n.model.empty() ? "ip_host" : n.name + "_model";
        if (!n.model.empty()) models += (models.empty() ? "" : ", ") + ("\"" + model + "\": " + n.model);
        std::string rows;
        size_t start = 0;
        for (;;) {
            const size_t bar = n.address.find('|', start);
            const std::string a = n.address.substr(start, bar - start);
            rows += (rows.empty() ? "" : ", ") + ("{\"address\": \"" + a + "\", \"subnet mask\": \"255.255.255.0\"}");
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        std::string mods = "\"ip\": {\"default gateway\": \"" + n.gateway + "\", \"ip addr info\": [" + rows + "]" +
                           (n.ip_extra.empty() ? "" : ", " + n.ip_extra) + "}";
        if (!n.modules.empty()) mods += ", " + n.modules;
        list += (list.empty() ? "" : ", ") +
                ("{\"name\": \"" + n.name + "\", \"model\": \"" + model + "\", \"modules\": {" + mods + "}}");
    }
    std::string links;
    if (nodes.size() >= 2)
        links =
            "{\"name\": \"L\", \"kind\": \"duplex\", \"attributes\": {\"data rate\": 1e6, \"delay\": 0.001}, "
            "\"ends\": [{\"node\": \"" +
            nodes[0].name + "\", \"transmitter\": \"tx0\", \"receiver\": \"rx0\"}, {\"node\": \"" + nodes[1].name +
            "\", \"transmitter\": \"tx0\", \"receiver\": \"rx0\"}]}";
    if (nodes.size() >= 3)
        links +=
            ", {\"name\": \"L2\", \"kind\": \"duplex\", \"attributes\": {\"data rate\": 1e6}, \"ends\": "
            "[{\"node\": \"" +
            nodes[1].name + "\", \"transmitter\": \"tx1\", \"receiver\": \"rx1\"}, {\"node\": \"" + nodes[2].name +
            "\", \"transmitter\": \"tx0\", \"receiver\": \"rx0\"}]}";
    char dur[32];
    std::snprintf(dur, sizeof dur, "%g", duration);
    return std::string(
               "{\"name\": \"t\", \"library\": \"testmodels\", \"include\": [\"ip_node_models.json\", "
               "\"tcp_node_models.json\"], \"attributes\": {\"duration\": ") +
           dur + ", \"IP Interface Addressing Mode\": \"Manually Addressed\"" + more_attrs + "}, \"node_models\": {" +
           models + "}, \"nodes\": [" + list + "], \"links\": [" + links + "]}";
}

struct Outcome {
    simk::RunResult result;
    std::vector<std::string> journal;
    std::vector<std::string> logs;  // texts of the run's log entries, in write order
    std::string out;                // what the run printed on standard output
    std::string fatal() const {
        return result.status == 1 ? kt::joined(result.fatal_lines) : result.status == 2 ? result.error : "no fatal end";
    }
    // The journal lines that start with prefix.
    std::vector<std::string> lines(const std::string &prefix) const {
        std::vector<std::string> v;
        for (const auto &l : journal)
            if (l.rfind(prefix, 0) == 0) v.push_back(l);
        return v;
    }
    // Log entries whose text contains part.
    int log_count(const std::string &part) const {
        int n = 0;
        for (const auto &l : logs) n += l.find(part) != std::string::npos;
        return n;
    }
    // The statistic of that name (and index) owned by a module whose name
    // ends in owner; NULL when there is none.
    const simk::StatRecord *stat(const std::string &name, const std::string &owner = "h1.tcp", int index = -1) const {
        for (const auto &s : stats)
            if (s.name == name && s.index == index && s.owner_name.size() >= owner.size() &&
                s.owner_name.compare(s.owner_name.size() - owner.size(), owner.size(), owner) == 0)
                return &s;
        return nullptr;
    }
    std::vector<simk::StatRecord> stats;
};

// Runs a scenario text; standard output is captured. `tweak` adjusts the
// run's options (trace labels, the debugger's output). Nothing may be left
// in use after the run.
inline Outcome run(const std::string &text, const std::function<void(simk::RunOptions &)> &tweak = nullptr) {
    simk::RunOptions o = kt::options_for(text);
    o.scenario_path = PMSIM_SOURCE_DIR "/scenarios/test-scenario.json";
    o.extra_libraries = {PMSIM_LIB_DIR "/libstdmodels.so"};
    if (tweak) tweak(o);
    Outcome out;
    ::testing::internal::CaptureStdout();
    out.result = simk::run(o);
    out.out = ::testing::internal::GetCapturedStdout();
    for (const auto &entry : simk::log_entries()) out.logs.push_back(entry.text);
    out.stats = simk::stats_records();
    out.journal = tm_journal();
    tm_journal().clear();
    for (const auto &leak : out.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    return out;
}

inline Outcome run(const std::vector<Node> &nodes, double duration = 10.0) {
    return run(scenario_text(nodes, duration));
}

}  // namespace tcpt
