// The test scenario tests/data/scenarios/app_server.json: a server node ("app_host")
// offering two database services, one FTP service and a print service
// whose transport is "none", and a scripted client (tpal_test_app) that
// opens three FTP sessions and one "DB B" session, aborts them, and then
// opens to "Print Job". Run with the model library first and the test
// models after it, under the strict mode, every value kept; the results
// file against values computed by hand. A probe node reads TPAL's server
// registry and the server's sessions during the run.
#include <cstdio>
#include <string>
#include <vector>

#include "gna_app_records.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "results_query.h"
#include "run.h"
#include "tm_hooks.h"
#include "tpal_support.h"
#include "tpal_v3.h"

namespace {

class AppServerScenario : public mt::FreshLibrary {};

const char *const kPath = PMSIM_TEST_DATA_DIR "/scenarios/app_server.json";

std::string scenario_text() { return mt::file_text(kPath); }

using mt::replaced;

// What the probe saw at 0.5 s, before the first open.
struct Seen {
    static inline std::vector<std::string> registry, sessions;
};

// The scenario with a probe node, run into results.
simk::RunResult run_into(const std::string &text, const std::string &results) {
    Seen::registry.clear();
    Seen::sessions.clear();
    tm_hooks()["probe"] = [](TmHookCtx &ctx) {
        if (ctx.invocation == 0) {
            prim_intrpt_schedule_self(0.5, 0);
            return;
        }
        for (int i = 0; i < prim_prg_list_size(TpalC_Service_List); ++i) {
            const auto *r = static_cast<const TpalT_Service_Rec *>(prim_prg_list_access(TpalC_Service_List, i));
            char line[256];
            std::snprintf(line, sizeof line, "%s %d %g %s %s %d", r->service_name ? r->service_name : "null", r->port,
                          r->popularity, r->protocol, r->host, r->server_type);
            Seen::registry.push_back(line);
        }
        void *addr = nullptr;
        prim_ima_obj_svar_get(mt::obj("server.app"), "sess_list", &addr);
        const auto *list = static_cast<const PrgT_List *>(addr);
        for (int i = 0; addr != nullptr && i < prim_prg_list_size(list); ++i) {
            const auto *s = static_cast<const NasT_Session *>(prim_prg_list_access(list, i));
            Seen::sessions.push_back(std::string(s->service->name) + " " + std::to_string(s->service->port));
        }
    };
    const std::string with_probe =
        replaced(text, "\"nodes\": [",
                 "\"node_models\": {\"probe_node\": {\"modules\": [{\"name\": \"probe\", \"process model\": "
                 "\"tm_hook\"}]}},\n  \"nodes\": [{\"name\": \"probe\", \"model\": \"probe_node\"},");
    std::remove(results.c_str());
    simk::RunOptions o = mt::with_model_library(with_probe);
    o.scenario_path = kPath;
    o.extra_libraries = {o.library};
    o.library = PMSIM_LIB_DIR "/libstdmodels.so";
    o.results_path = results;
    o.record_all_values = true;
    simk::strict_names_set(true);
    simk::RunResult r = simk::run(o);
    simk::strict_names_set(false);
    tm_hooks().erase("probe");
    for (const auto &leak : r.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    return r;
}

// The values a statistic of server.app took, in write order, and whether
// it exists at all.
std::vector<double> values_of(const std::string &results, const std::string &name, bool *registered = nullptr) {
    const auto ids =
        kt::results_query(results, "SELECT id FROM statistic WHERE owner = 'server.app' AND name = '" + name + "'");
    if (registered != nullptr) *registered = ids.size() == 1;
    return ids.size() == 1 ? kt::results_stat_values(results, ids[0][0]) : std::vector<double>{};
}

// The "Transport_Interface" entries naming host "server" and "Print Job".
int print_job_refusals(const std::string &results, size_t *all) {
    const auto rows = kt::results_query(results, "SELECT text FROM log WHERE subject = 'Transport_Interface'");
    *all = rows.size();
    int n = 0;
    for (const auto &row : rows)
        n += row[0].find("\"server\"") != std::string::npos && row[0].find("\"Print Job\"") != std::string::npos;
    return n;
}

TEST_F(AppServerScenario, ResultsAreAsComputedByHand) {
    const std::string results = testing::TempDir() + "app_server.results.sqlite";
    const simk::RunResult r = run_into(scenario_text(), results);
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);

    // Every service with a record is registered, the two database services
    // on one port; "Print Job" (transport "none") is not.
    EXPECT_EQ(Seen::registry, (std::vector<std::string>{"DB A 101 1 tcp server 0", "DB B 101 2 tcp server 0",
                                                        "FTP 20 1 tcp server 0"}));
    EXPECT_EQ(Seen::sessions, (std::vector<std::string>{"DB A 101", "FTP 20"}));

    // Each OPEN indication opens a fresh listener, so every later open is
    // served; each abort reaches the server as 130.
    EXPECT_EQ(values_of(results, "Server Performance.Load (tasks/sec)"), (std::vector<double>{1, 2, 3, 4, 3, 2, 1, 0}));
    EXPECT_EQ(values_of(results, "Server Ftp.Load (sessions/sec)"), (std::vector<double>{1, 2, 3, 2, 1, 0}));
    EXPECT_EQ(values_of(results, "Server DB Entry.Load (sessions/sec)"), (std::vector<double>{1, 0}));
    for (const char *name : {"Server DB Query.Load (sessions/sec)", "Server Print.Load (sessions/sec)",
                             "Server Print.Traffic Received (bytes/sec)"}) {
        bool registered = false;
        EXPECT_EQ(values_of(results, name, &registered), std::vector<double>{}) << name;
        EXPECT_TRUE(registered) << name;
    }
    const auto print_global = kt::results_query(
        results, "SELECT count FROM statistic WHERE kind = 1 AND name = 'Print.Traffic Received (bytes/sec)'");
    ASSERT_EQ(print_global.size(), 1u);
    EXPECT_EQ(print_global[0][0], "0");

    size_t all = 0;
    EXPECT_EQ(print_job_refusals(results, &all), 1);
    EXPECT_EQ(all, 1u);
}

// A client workstation (type 0) registers none of its services: every open
// fails at TPAL and the server counts nothing.
TEST_F(AppServerScenario, AWorkstationServesNothing) {
    const std::string results = testing::TempDir() + "app_server_ws.results.sqlite";
    const simk::RunResult r =
        run_into(replaced(scenario_text(), "\"Workstation Type\": 1", "\"Workstation Type\": 0"), results);
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    EXPECT_EQ(Seen::sessions, std::vector<std::string>{});
    for (const std::string &line : Seen::registry) EXPECT_EQ(line.find("DB"), std::string::npos) << line;
    size_t all = 0;
    EXPECT_EQ(print_job_refusals(results, &all), 1);
    EXPECT_EQ(all, 5u) << "one refusal per open";
    for (const char *name : {"Server Performance.Load (tasks/sec)", "Server Performance.Load (requests/sec)",
                             "Server Performance.Task Processing Time (sec)"})
        EXPECT_EQ(values_of(results, name), std::vector<double>{}) << name;
}

}  // namespace
