// The TPAL TCP interface tpal_intf_tcp_v3 on "tpal_host" nodes
// (scenarios/tpal_node_models.json): start-up, OPEN, the indications from
// TCP, data both ways, CLOSE and ABORT, RSVP and the diagnostic print.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "model_test_support.h"
#include "tcp_scenario.h"
#include "tm_hooks.h"

namespace {

// One "tpal_host" node: its TPAL address, its "ip addr info" rows
// ("a/m|a/m", masks default to 255.255.255.0), its default gateway, the
// script of its tpal_test_app and further module values (JSON members).
struct Host {
    std::string name;
    std::string address = "Auto Assigned";
    std::string ip = "";
    std::string gateway = "0.0.0.0";
    std::vector<std::string> script;
    std::string app_attrs = "";
    std::string modules = "";
    std::string model = "tpal_host";
};

std::string rows_json(const std::vector<std::string> &rows) {
    std::string out = "[";
    for (const auto &r : rows) out += (out.size() > 1 ? ", {" : "{") + r + "}";
    return out + "]";
}

std::string ip_rows(const std::string &spec) {
    std::string rows;
    size_t start = 0;
    for (;;) {
        const size_t bar = spec.find('|', start);
        std::string one = spec.substr(start, bar - start);
        const size_t slash = one.find('/');
        const std::string addr = one.substr(0, slash);
        const std::string mask = slash == std::string::npos ? "255.255.255.0" : one.substr(slash + 1);
        rows += (rows.empty() ? "" : ", ") + ("{\"address\": \"" + addr + "\", \"subnet mask\": \"" + mask + "\"}");
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return "[" + rows + "]";
}

// The nodes, the first two joined by a duplex link of 1 Mbit/s and 1 ms.
// Nodes with an "ip" spec are addressed manually, else automatically.
std::string scenario(const std::vector<Host> &hosts, double duration = 10.0, const std::string &more_attrs = "",
                     const std::string &node_models = "") {
    std::string list;
    bool manual = false;
    for (const Host &h : hosts) {
        std::string mods = "\"tpal\": {\"Address\": \"" + h.address + "\"}";
        if (!h.ip.empty()) {
            manual = true;
            mods += ", \"ip\": {\"default gateway\": \"" + h.gateway + "\", \"ip addr info\": " + ip_rows(h.ip) + "}";
        }
        if (!h.script.empty() || !h.app_attrs.empty()) {
            mods += ", \"app\": {\"process model\": \"tpal_test_app\", \"script\": " + rows_json(h.script) +
                    (h.app_attrs.empty() ? "" : ", " + h.app_attrs) + "}";
        }
        if (!h.modules.empty()) mods += ", " + h.modules;
        list += (list.empty() ? "" : ", ") +
                ("{\"name\": \"" + h.name + "\", \"model\": \"" + h.model + "\", \"modules\": {" + mods + "}}");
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
           dur + (manual ? ", \"IP Interface Addressing Mode\": \"Manually Addressed\"" : "") + more_attrs +
           "}, \"node_models\": {" + node_models + "}, \"nodes\": [" + list + "], \"links\": [" + links + "]}";
}

// A run's results, with the debugger's lines.
struct Outcome : tcpt::Outcome {
    std::vector<std::string> odb;
    int odb_count(const std::string &part) const {
        int n = 0;
        for (const auto &l : odb) n += l.find(part) != std::string::npos;
        return n;
    }
};

// Runs with the model library first (its TCP and TPAL processes) and the
// test models after it, unless recording: then the test models' recording
// interfaces stand in for the real ones.
Outcome run(const std::string &text, const std::vector<std::string> &labels = {}, bool recording = false) {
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
    });
    return r;
}

class TpalIntfTcp : public mt::FreshLibrary {};

// The node model's wiring, seen by the test models' recording interface:
// TCP is the transport on TPAL stream 0, the application on stream 1.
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
    EXPECT_TRUE(r.lines("tpal_intf_udp_v3").empty());
}

}  // namespace
