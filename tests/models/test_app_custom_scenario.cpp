// The shipped scenario scenarios/app_custom.json: a client node "client"
// runs the profile "Custom Profile", whose one row "Custom App" starts three
// local custom managers (20 s each, 10 s apart), each running the task
// "Query" ("Ask" to "server", then a 0.5 s "Think" on the client's CPU);
// "Ask" is not the last phase, so each start also has "server" start the
// row as a remote manager. Run with the model library alone under the
// strict mode and the trace labels "gna_custom" and "gna_ubo", every value
// kept; the hand values are in docs/app-node-models.md.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "model_test_support.h"
#include "results.h"
#include "results_query.h"
#include "run.h"

namespace {

class AppCustomScenario : public mt::FreshLibrary {};

const char *const kPath = PMSIM_SOURCE_DIR "/scenarios/app_custom.json";

struct Custom {
    simk::RunResult result;
    std::vector<std::string> closings;  // the time of every "Custom Manager Closing"
    std::string odb;                     // every debugger line
};

// The shipped scenario, or (scenario_text not empty) a variant of it.
Custom run_custom(const std::string &results, const std::string &scenario_text = "") {
    std::remove(results.c_str());
    simk::RunOptions o;
    o.scenario_path = kPath;
    o.scenario_text = scenario_text;
    o.library = PMSIM_LIB_DIR "/libstdmodels.so";
    o.results_path = results;
    o.record_all_values = true;
    o.trace_labels = {"gna_custom", "gna_ubo"};
    Custom c;
    o.odb_sink = [&c](const std::string &l) {
        c.odb += l + "\n";
        if (l.find("Custom Manager Closing") == std::string::npos) return;
        char line[32];
        std::snprintf(line, sizeof line, "%g", prim_sim_time());
        c.closings.push_back(line);
    };
    simk::strict_names_set(true);
    c.result = simk::run(o);
    simk::strict_names_set(false);
    for (const auto &leak : c.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    return c;
}

// The values a statistic took in write order (owner "" for a global one).
std::vector<double> values_of(const std::string &results, const std::string &owner, const std::string &name,
                              int index) {
    const std::string where = owner.empty() ? "kind = 1" : "owner = '" + owner + "'";
    const auto ids = kt::results_query(results, "SELECT id FROM statistic WHERE " + where + " AND name = '" + name +
                                                    "' AND idx = " + std::to_string(index));
    EXPECT_EQ(ids.size(), 1u) << owner << " " << name << " " << index;
    return ids.size() == 1 ? kt::results_stat_values(results, ids[0][0]) : std::vector<double>{};
}

// The statistics of that name on owner, any index.
size_t registered(const std::string &results, const std::string &owner, const std::string &name) {
    return kt::results_query(results, "SELECT id FROM statistic WHERE owner = '" + owner + "' AND name = '" + name + "'")
        .size();
}

void expect_all_near(const std::vector<double> &values, double value, size_t count, const std::string &what) {
    ASSERT_EQ(values.size(), count) << what;
    for (double v : values) EXPECT_NEAR(v, value, 1e-9) << what;
}

double sum_of(const std::vector<double> &values) {
    double sum = 0.0;
    for (double v : values) sum += v;
    return sum;
}

// The custom values of a run of the scenario or of its variant.
void expect_custom_values(const std::string &results, const Custom &c) {
    ASSERT_EQ(c.result.status, 0) << c.result.error << kt::joined(c.result.fatal_lines);

    // Local and remote managers close at 35, 65 and 95 s, one of each.
    const std::vector<std::string> closings = {"35", "35", "65", "65", "95", "95"};
    EXPECT_EQ(c.closings, closings);

    // Each task: the open 0.00304 s, the request at the server 0.01256 s,
    // the response at the client 0.02528 s after its start, then 0.5 s of
    // "Think".
    const double task = 0.52528;
    struct Row {
        const char *owner, *name;
        double value;
    };
    const Row rows[] = {
        {"client.app", "Client Custom Application.Task Response Time (seconds)", task},
        {"", "Custom Application.Task Response Time (seconds)", task},
        {"client.app", "Client Custom Application.Application Response Time (sec)", task},
        {"", "Custom Application.Application Response Time (sec)", task},
        {"client.app", "Client Custom Application.Request Size (bytes)", 1000.0},
        {"client.app", "Client Custom Application.Response Size (bytes)", 1400.0},
        {"client.app", "Client Custom Application.Total Request Size (bytes)", 1000.0},
        {"client.app", "Client Custom Application.Total Response Size (bytes)", 1400.0},
        {"client.app", "Client Custom Application.Total Request Generation Time (seconds)", 0.0},
    };
    for (const Row &r : rows) expect_all_near(values_of(results, r.owner, r.name, 0), r.value, 3, r.name);
    EXPECT_EQ(values_of(results, "client.app", "Client Custom Application.Request Generation Time (seconds)", 0),
              std::vector<double>{});

    // The remote managers register the three per-task statistics and write
    // none of them; no task response time and no application statistic.
    for (const char *name : {"Client Custom Application.Request Generation Time (seconds)",
                             "Client Custom Application.Request Size (bytes)",
                             "Client Custom Application.Response Size (bytes)"})
        EXPECT_EQ(values_of(results, "server.app", name, 0), std::vector<double>{}) << name;
    for (const char *name : {"Client Custom Application.Task Response Time (seconds)",
                             "Client Custom Application.Application Response Time (sec)",
                             "Client Custom Application.Total Request Size (bytes)"})
        EXPECT_EQ(registered(results, "server.app", name), 0u) << name;

    // Traffic: three requests of 1000 bytes out, three responses of 1400
    // back (the CLOSE CONFIRMs not counted), each value followed by 0.0;
    // the global statistics take the clients' and the server's alike.
    const Row traffic[] = {
        {"client.app", "Client Custom Application.Traffic Sent (bytes/sec)", 3000.0},
        {"client.app", "Client Custom Application.Traffic Sent (packets/sec)", 3.0},
        {"client.app", "Client Custom Application.Traffic Received (bytes/sec)", 4200.0},
        {"client.app", "Client Custom Application.Traffic Received (packets/sec)", 3.0},
        {"server.app", "Server Custom Application.Traffic Received (bytes/sec)", 3000.0},
        {"server.app", "Server Custom Application.Traffic Sent (bytes/sec)", 4200.0},
        {"", "Custom Application.Traffic Sent (bytes/sec)", 7200.0},
        {"", "Custom Application.Traffic Received (bytes/sec)", 7200.0},
    };
    for (const Row &r : traffic) {
        const int index = std::string(r.owner) == "client.app" ? 0 : -1;
        const std::vector<double> values = values_of(results, r.owner, r.name, index);
        EXPECT_NEAR(sum_of(values), r.value, 1e-9) << r.name;
        for (size_t i = 1; i < values.size(); i += 2) EXPECT_EQ(values[i], 0.0) << r.name;
    }
    const auto annotations = kt::results_query(
        results, "SELECT DISTINCT annotation FROM statistic WHERE owner = 'client.app' AND name LIKE "
                 "'Client Custom Application.Traffic %'");
    ASSERT_EQ(annotations.size(), 1u);
    EXPECT_EQ(annotations[0][0], "Custom Profile / Custom App");
}

TEST_F(AppCustomScenario, ThreeRunsOfOneTaskWithTheHandValues) {
    const std::string results = testing::TempDir() + "app_custom.results.sqlite";
    const Custom c = run_custom(results);
    expect_custom_values(results, c);
    EXPECT_EQ(kt::count_of(c.odb, "Creating a passive UBO client for:"), 0);
}

// The server also serves two rows of the tier "front" and one of a tier
// without entry: the same custom values, one passive task manager.
TEST_F(AppCustomScenario, ServedTiersLeaveTheCustomValuesAlone) {
    std::ifstream in(kPath);
    std::stringstream text;
    text << in.rdbuf();
    std::string scenario = text.str();
    auto insert_after = [&scenario](const std::string &anchor, const std::string &more) {
        const size_t at = scenario.find(anchor);
        ASSERT_NE(at, std::string::npos) << anchor;
        scenario.insert(at + anchor.size(), more);
    };
    insert_after(R"("modules": {"config": {)", R"("UBO Tier Information": [{"Tier Name": "front", "Listening Port": -1}],)");
    insert_after(R"("app": {"Workstation Type": 1, "Services": [{"Name": "Custom App"}])",
                 R"(, "UBO Tier Configuration": [{"Tier Name": "front"}, {"Tier Name": "front", "Popularity": 2.0},
                    {"Tier Name": "missing"}])");
    const std::string results = testing::TempDir() + "app_custom_tiers.results.sqlite";
    const Custom c = run_custom(results, scenario);
    expect_custom_values(results, c);
    // The one passive task manager of "front" and its one listening client.
    EXPECT_EQ(kt::count_of(c.odb, "Creating a passive UBO client for:"), 1) << c.odb;
    EXPECT_EQ(kt::count_of(c.odb, "Creating a passive UBO client for:\n       Tier Name: front\n  Listening Port: 200\n"),
              1)
        << c.odb;
    EXPECT_EQ(kt::count_of(c.odb, "A passive connection already exists."), 0) << c.odb;
}

}  // namespace
