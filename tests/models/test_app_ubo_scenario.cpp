// The shipped scenario scenarios/app_ubo.json: the client node "client"
// runs the profile "Custom Profile", whose one row "UBO App" starts three
// custom managers (at 15, 45 and 75 s, 20 s each), each replaying the task
// file two_tier once between the tier "client" it serves and the tier
// "server" that "server" serves. Run with the model library alone under
// the strict mode, every value kept; the hand values are in
// docs/app-node-models.md.
#include <cstdio>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "model_test_support.h"
#include "results.h"
#include "results_query.h"
#include "run.h"

namespace {

class AppUboScenario : public mt::FreshLibrary {};

const char *const kPath = PMSIM_SOURCE_DIR "/scenarios/app_ubo.json";

// "<time> <value>" rows of the one statistic of that name on owner ("" for
// a global one) at index, in write order.
std::vector<std::pair<double, double>> samples_of(const std::string &results, const std::string &owner,
                                                  const std::string &name, int index) {
    const std::string where = owner.empty() ? "kind = 1" : "owner = '" + owner + "'";
    const auto ids = kt::results_query(results, "SELECT id FROM statistic WHERE " + where + " AND name = '" + name +
                                                    "' AND idx = " + std::to_string(index));
    EXPECT_EQ(ids.size(), 1u) << owner << " " << name << " " << index;
    std::vector<std::pair<double, double>> out;
    if (ids.size() != 1) return out;
    for (const auto &row : kt::results_query(results, "SELECT time, value FROM stat_value WHERE stat_id = " +
                                                          ids[0][0] + " ORDER BY rowid"))
        out.emplace_back(std::stod(row[0]), std::stod(row[1]));
    return out;
}

TEST_F(AppUboScenario, ThreeReplaysOfTheSampleWithTheHandValues) {
    const std::string results = testing::TempDir() + "app_ubo.results.sqlite";
    std::remove(results.c_str());
    simk::RunOptions o;
    o.scenario_path = kPath;
    o.library = PMSIM_LIB_DIR "/libstdmodels.so";
    o.results_path = results;
    o.record_all_values = true;
    simk::strict_names_set(true);
    const simk::RunResult r = simk::run(o);
    simk::strict_names_set(false);
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    // No task instance, record, packet, ICI or block left.
    for (const auto &leak : r.leaks) EXPECT_EQ(leak.second, 0) << leak.first;

    // Each instance starts with its custom manager; the response reaches
    // the client 0.21808 s later, and the client's CLOSE indication (the
    // end of the instance and the custom manager's report) comes 0.221448 s
    // after the start.
    const double starts[] = {15.0, 45.0, 75.0};
    const double response = 0.21808, end = 0.221448;
    struct Row {
        const char *owner, *name;
        double after;  // the sample's value and its time after the start
    };
    const Row rows[] = {
        {"client.app", "UBO.Task Response Time (sec)", response},
        {"", "UBO.Task Response Time (sec)", response},
        {"client.app", "Client Custom Application.Application Response Time (sec)", end},
        {"", "Custom Application.Application Response Time (sec)", end},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.owner) + " " + row.name);
        const auto samples = samples_of(results, row.owner, row.name, 0);
        ASSERT_EQ(samples.size(), 3u);
        for (size_t i = 0; i < 3; i++) {
            EXPECT_NEAR(samples[i].first, starts[i] + row.after, 1e-9);
            EXPECT_NEAR(samples[i].second, row.after, 1e-9);
        }
    }
    // A UBO task has no task response time of the custom application.
    const auto task_samples = kt::results_query(
        results, "SELECT v.value FROM stat_value v JOIN statistic s ON s.id = v.stat_id WHERE s.name LIKE "
                 "'%Custom Application.Task Response Time (seconds)'");
    EXPECT_TRUE(task_samples.empty()) << task_samples.size();
}

}  // namespace
