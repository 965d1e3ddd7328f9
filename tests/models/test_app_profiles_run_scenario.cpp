// The shipped scenario scenarios/app_profiles_run.json: one client node
// "client" running the profiles "Serial", "Repeat", "Random", "Never" and
// "Late" (and the unknown "Missing", and "None") over the recording
// stand-ins of the application managers, run with the model library alone
// under the strict mode and the trace label "gna_stand_in"; and its
// variant with a traffic scaling factor of 2.5. The hand values are in
// docs/app-node-models.md.
#include <algorithm>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "model_test_support.h"
#include "results.h"

using namespace kt;

namespace {

class AppProfilesRunScenario : public mt::FreshLibrary {};

const char *const kPath = PMSIM_SOURCE_DIR "/scenarios/app_profiles_run.json";

struct Traced {
    simk::RunResult result;
    std::vector<std::string> starts, ends;
};

Traced run_traced(const std::vector<std::pair<std::string, std::string>> &sets = {}) {
    simk::RunOptions o;
    o.scenario_path = kPath;
    o.library = PMSIM_LIB_DIR "/libstdmodels.so";
    o.sets = sets;
    o.trace_labels = {"gna_stand_in"};
    Traced t;
    o.odb_sink = [&t](const std::string &l) {
        if (l.find(" stand-in started at ") != std::string::npos) t.starts.push_back(l.substr(l.find("gna_")));
        if (l.find(" stand-in ended at ") != std::string::npos) t.ends.push_back(l.substr(l.find("t=") + 2));
    };
    t.result = simk::run(o);
    return t;
}

std::string start(const char *model, double t, const char *profile, int row, int index, int duration, int repetitions,
                  const char *scaling = "1") {
    char line[256];
    std::snprintf(line, sizeof line,
                  "%s stand-in started at t=%g: profile %s, row %d, statistic index %d, duration %d, repetitions %d, "
                  "scaling %s, remote 0",
                  model, t, profile, row, index, duration, repetitions, scaling);
    return line;
}

// The eight starts computed by hand; Random's email and FTP rows (1 and 2)
// run in either order at 11 and 22.
std::vector<std::string> hand_starts(bool email_first) {
    const char *first = email_first ? "gna_email_mgr" : "gna_ftp_mgr";
    const char *second = email_first ? "gna_ftp_mgr" : "gna_email_mgr";
    const int first_row = email_first ? 1 : 2, second_row = email_first ? 2 : 1;
    const int first_index = email_first ? 1 : 2, second_index = email_first ? 2 : 1;
    return {start(first, 11, "Random", first_row, first_index, 10, 0),
            start("gna_database_mgr", 15, "Serial", 0, 0, 20, 0),
            start("gna_ftp_mgr", 15, "Repeat", 0, 1, 10, 1),
            start(second, 22, "Random", second_row, second_index, 10, 0),
            start("gna_ftp_mgr", 30, "Repeat", 0, 1, 10, 0),
            start("gna_database_mgr", 33, "Random", 0, 1, 10, 0),
            start("gna_email_mgr", 40, "Serial", 1, 0, 20, 0),
            start("gna_ftp_mgr", 65, "Serial", 2, 0, 20, 0)};
}

int missing_entries() {
    int n = 0;
    for (const simk::LogEntry &e : simk::log_entries())
        n += e.text.find("Profile 'Missing' is unknown.") != std::string::npos;
    return n;
}

TEST_F(AppProfilesRunScenario, StartsAndEndsAreAsComputedByHand) {
    ASSERT_TRUE(simk::strict_names());
    const Traced t = run_traced();
    ASSERT_EQ(t.result.status, 0) << joined(t.result.fatal_lines);
    for (const auto &leak : t.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    const bool email_first = !t.starts.empty() && t.starts[0].rfind("gna_email_mgr", 0) == 0;
    EXPECT_EQ(t.starts, hand_starts(email_first));
    EXPECT_EQ(t.ends, (std::vector<std::string>{"21", "25", "32", "35", "40", "43", "60", "85"}));
    EXPECT_EQ(missing_entries(), 1);
}

// Each start creates three managers at once, scaled 0.5, 1 and 1.
TEST_F(AppProfilesRunScenario, AScalingFactorOfTwoAndAHalfTriplesEveryStart) {
    const Traced t = run_traced({{"Traffic Scaling Mode", "0"}, {"Traffic Scaling Factor", "2.5"}});
    ASSERT_EQ(t.result.status, 0) << joined(t.result.fatal_lines);
    for (const auto &leak : t.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    ASSERT_EQ(t.starts.size(), 24u);
    const bool email_first = t.starts[0].rfind("gna_email_mgr", 0) == 0;
    std::vector<std::string> expected;
    for (const std::string &s : hand_starts(email_first)) {
        const std::string halved = s.substr(0, s.find("scaling 1")) + "scaling 0.5, remote 0";
        expected.insert(expected.end(), {halved, s, s});
    }
    EXPECT_EQ(t.starts, expected);
}

}  // namespace
