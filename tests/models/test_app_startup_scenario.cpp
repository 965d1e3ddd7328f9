// The shipped scenario scenarios/app_startup.json: two "app_host" nodes,
// "ws0" (workstation type 0, multicast rows) and "srv" (type 1), run with
// the model library alone under the strict mode, with every value kept;
// and its variant whose passive parties ask for transports the node has
// not attached.
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "model_test_support.h"
#include "results.h"
#include "tm_hooks.h"

using namespace kt;

namespace {

class AppStartupScenario : public mt::FreshLibrary {};

const char *const kPath = PMSIM_SOURCE_DIR "/scenarios/app_startup.json";

std::string shipped_text() { return mt::file_text(kPath); }

using mt::replaced;

simk::RunOptions model_library_alone(const std::string &text) {
    simk::RunOptions o;
    o.scenario_path = kPath;
    o.scenario_text = text;
    o.library = PMSIM_LIB_DIR "/libstdmodels.so";
    o.record_all_values = true;
    return o;
}

const simk::StatRecord *stat_of(const std::string &name, int kind, const std::string &owner) {
    for (const simk::StatRecord &s : simk::stats_records())
        if (s.name == name && s.kind == kind && (kind == PRIMC_STAT_GLOBAL || s.owner_name == owner)) return &s;
    return nullptr;
}

struct Entry {
    std::string log_class, owner, text;
    double time;
};
std::vector<Entry> entries_of(const char *subject) {
    std::vector<Entry> out;
    for (const simk::LogEntry &e : simk::log_entries()) {
        const simk::LogHandleRecord &h = simk::log_handles()[e.log_id - 1];
        if (h.subject == subject) out.push_back({h.log_class, e.owner, e.text, e.time});
    }
    return out;
}

void expect_none_left(const simk::RunResult &r) {
    for (const auto &leak : r.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
}

// ws0 joins 224.0.1.5 at 5.0 and 239.255.255.255 at 8.0: one unsolicited
// IGMP report each on its multicast interface, and srv sends none; the two
// refused addresses are logged at 0.0 on ws0.app although the network has
// no configuration object; both managers register their server and cache
// statistics.
TEST_F(AppStartupScenario, JoinsLogsAndStatisticsAreAsComputedByHand) {
    const simk::RunResult r = simk::run(model_library_alone(shipped_text()));
    ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
    expect_none_left(r);

    const char *igmp = "IGMP Host.IGMP Traffic Sent (packets/sec)";
    const simk::StatRecord *ws0 = stat_of(igmp, PRIMC_STAT_LOCAL, "ws0.ip");
    ASSERT_NE(ws0, nullptr);
    std::vector<std::pair<double, double>> reports;
    for (const auto &v : ws0->values)
        if (v.second != 0.0) reports.push_back(v);
    EXPECT_EQ(reports, (std::vector<std::pair<double, double>>{{5.0, 1.0}, {8.0, 1.0}}));
    const simk::StatRecord *srv = stat_of(igmp, PRIMC_STAT_LOCAL, "srv.ip");
    if (srv != nullptr) {
        for (const auto &v : srv->values) EXPECT_EQ(v.second, 0.0) << "at " << v.first;
    }

    const std::vector<Entry> app = entries_of("Application");
    ASSERT_EQ(app.size(), 2u);
    const char *refused[] = {"224.0.0.5", "240.0.0.1"};
    for (size_t k = 0; k < app.size(); ++k) {
        EXPECT_EQ(app[k].log_class, "Cli-Svr");
        EXPECT_EQ(app[k].owner, "ws0.app");
        EXPECT_EQ(app[k].time, 0.0);
        EXPECT_NE(app[k].text.find(refused[k]), std::string::npos) << app[k].text;
    }

    for (const char *node : {"ws0.app", "srv.app"})
        for (const char *name : {"Server Performance.Load (tasks/sec)", "Server Performance.Load (requests/sec)",
                                 "Server Performance.Task Processing Time (sec)", "Cache.Hit Rate"})
            EXPECT_NE(stat_of(name, PRIMC_STAT_LOCAL, node), nullptr) << node << " " << name;
    int global_hit_rates = 0;
    for (const simk::StatRecord &s : simk::stats_records())
        if (s.name == "Cache.Hit Rate" && s.kind == PRIMC_STAT_GLOBAL) global_hit_rates++;
    EXPECT_EQ(global_hit_rates, 1);
}

// The MTU the manager notes is the first interface's 1500 less 40: IP's
// table is filled before the manager's code -3. A probe node (the test
// library loaded after the model library, so the shipped models run)
// reads it at the end.
TEST_F(AppStartupScenario, TheManagerNotesTheFirstInterfacesMtu) {
    static int mtu;
    mtu = -1;
    tm_hooks()["probe"] = [](TmHookCtx &) {
        if (prim_intrpt_type() != PRIMC_INTRPT_ENDSIM) return;
        void *addr = nullptr;
        prim_ima_obj_svar_get(mt::obj("ws0.app"), "mtu_sv", &addr);
        if (addr) mtu = *static_cast<int *>(addr);
    };
    const std::string text =
        replaced(replaced(shipped_text(), "\"nodes\": [",
                          "\"node_models\": {\"probe_node\": {\"modules\": [{\"name\": \"probe\", \"process model\": "
                          "\"tm_hook\", \"endsim intrpt\": true}]}},\n  \"nodes\": [{\"name\": \"probe\", \"model\": "
                          "\"probe_node\"},"),
                 "\"library\": \"stdmodels\",", "");
    simk::RunOptions o = model_library_alone(text);
    o.extra_libraries = {PMSIM_LIB_DIR "/libtestmodels.so"};
    const simk::RunResult r = simk::run(o);
    ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
    EXPECT_EQ(mtu, 1460);
}

// Transports the node has not attached: TPAL logs the registration of each
// passive party once, at 0.0 on ws0.tpal, naming the service and its
// protocol, each followed by the party's passive open; each party's ABORT
// gives its open-failure entry, and the run goes on to its joins.
TEST_F(AppStartupScenario, UnattachedTransportsAreLoggedByTpalAndTheRunGoesOn) {
    const std::string text =
        replaced(shipped_text(), R"("Video Conferencing Transport": "tcp", "Voice Transport": "udp")",
                 R"("Video Conferencing Transport": "fr", "Voice Transport": "x25")");
    const simk::RunResult r = simk::run(model_library_alone(text));
    ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
    expect_none_left(r);
    std::vector<Entry> setup;
    for (const Entry &e : entries_of("Transport_Interface"))
        if (e.log_class == "Setup") setup.push_back(e);
    ASSERT_EQ(setup.size(), 4u);
    const char *services[] = {"Video Conferencing", "Video Conferencing", "Voice", "Voice"};
    const char *protocols[] = {"fr", "fr", "x25", "x25"};
    for (size_t k = 0; k < setup.size(); ++k) {
        EXPECT_EQ(setup[k].owner, "ws0.tpal");
        EXPECT_EQ(setup[k].time, 0.0);
        EXPECT_NE(setup[k].text.find(services[k]), std::string::npos) << setup[k].text;
        EXPECT_NE(setup[k].text.find(protocols[k]), std::string::npos) << setup[k].text;
    }
    for (const size_t k : {1u, 3u})
        EXPECT_NE(setup[k].text.find("Unable to open transport connection"), std::string::npos) << setup[k].text;
    for (const char *party : {"Passive Voice Application", "Passive Video Conferencing Application"}) {
        int open_failed = 0;
        for (const Entry &e : entries_of("Application"))
            open_failed += e.text.find(std::string("for application ") + party) != std::string::npos;
        EXPECT_EQ(open_failed, 1) << party;
    }
    const simk::StatRecord *ws0 = stat_of("IGMP Host.IGMP Traffic Sent (packets/sec)", PRIMC_STAT_LOCAL, "ws0.ip");
    ASSERT_NE(ws0, nullptr);
    EXPECT_FALSE(ws0->values.empty());
}

}  // namespace
