// The shipped scenario scenarios/app_profiles_run.json: one client node
// "client" running the profiles "Serial", "Repeat", "Random", "Never" and
// "Late" (and the unknown "Missing", and "None") over the recording
// stand-ins of the application managers and the FTP and email managers,
// run with the model library alone under the strict mode and the trace
// labels "gna_stand_in", "gna_ftp" and "gna_email"; and its variant with a
// traffic scaling factor of 2.5. No server is listed or registered, so
// every FTP and email client ends on the dropped OPEN's ABORT with one
// open-failure entry. The hand values are in docs/app-node-models.md.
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
    // The database managers' failed opens (no server there): the time of
    // each, with the manager's start line of that time.
    std::vector<std::string> db_aborts, db_starts;
    // The FTP managers' lines: "<t> GET|PUT" per request, the time of each
    // end, the time of each start.
    std::vector<std::string> ftp_requests, ftp_ends, ftp_starts;
    // The email managers' lines: the time of each send, of each end.
    std::vector<std::string> email_sends, email_ends;
};

std::string time_text(double t) {
    char at[32];
    std::snprintf(at, sizeof at, "%g", t);
    return at;
}

Traced run_traced(const std::vector<std::pair<std::string, std::string>> &sets = {}) {
    simk::RunOptions o;
    o.scenario_path = kPath;
    o.library = PMSIM_LIB_DIR "/libstdmodels.so";
    o.sets = sets;
    o.trace_labels = {"gna_stand_in", "gna_ftp", "gna_email", "gna_database"};
    Traced t;
    o.odb_sink = [&t](const std::string &l) {
        EXPECT_EQ(l.find(" stand-in "), std::string::npos) << l;
        const std::string now = time_text(prim_sim_time());
        if (l == "TPAL Connection ABORTED") t.db_aborts.push_back(now);
        if (const size_t at = l.find("Start of Database Manager at "); at != std::string::npos)
            t.db_starts.push_back(now + l.substr(l.find(':', at)));
        if (l.find("Spawn a FTP process for GET command") != std::string::npos) t.ftp_requests.push_back(now + " GET");
        if (l.find("Spawn a FTP process for PUT command") != std::string::npos) t.ftp_requests.push_back(now + " PUT");
        if (const size_t at = l.find("End of FTP Manager at "); at != std::string::npos) {
            EXPECT_EQ(std::stod(l.substr(at + 22)), prim_sim_time()) << l;
            t.ftp_ends.push_back(now);
        }
        if (l.find("Start of FTP Manager at ") != std::string::npos) t.ftp_starts.push_back(now);
        if (l.find("Spawn a Email process for sending emails") != std::string::npos) t.email_sends.push_back(now);
        if (const size_t at = l.find("End of Email Manager at "); at != std::string::npos) {
            EXPECT_EQ(std::stod(l.substr(at + 24)), prim_sim_time()) << l;
            t.email_ends.push_back(now);
        }
    };
    t.result = simk::run(o);
    return t;
}

// The database rows of Serial and Random start at 15 and 33 s; with no
// server there each one's open fails at once.
std::vector<std::string> hand_db_starts(const char *scaling = "1") {
    return {std::string("15: profile Serial, row 0, scaling ") + scaling,
            std::string("33: profile Random, row 0, scaling ") + scaling};
}

// The email sends, every 10 s (20 s scaled by 0.5) from each start while
// the duration lasts, one on the end time included: Random's row 1 from
// 11 or 22 for 10 s, Serial's from 40 for 20 s; with the scaling factor of
// 2.5 three managers a start, scaled 0.5, 1 and 1. Their ends: 21 or 32,
// and 60.
std::vector<std::string> hand_email_sends(bool email_first, bool scaled) {
    const double random_at = email_first ? 11 : 22;
    std::vector<double> at;
    for (const auto &[from, duration] : {std::pair<double, double>{random_at, 10}, {40, 20}})
        for (const double interarrival : scaled ? std::vector<double>{20, 10, 10} : std::vector<double>{10})
            for (double t = from; t <= from + duration; t += interarrival) at.push_back(t);
    std::sort(at.begin(), at.end());
    std::vector<std::string> out;
    for (double t : at) out.push_back(time_text(t));
    return out;
}
std::vector<std::string> hand_email_ends(bool email_first) { return {email_first ? "21" : "32", "60"}; }

// The FTP requests: Random's at 22 or 11 and Repeat's at 15 and 30, one
// each (an inter-request time of 20 against durations of 10), Serial's at
// 65 and at its end, 85 (a request on the end time is made); the managers'
// ends at 32 or 21, 25, 40 and 85.
std::vector<std::string> hand_ftp_request_times(bool email_first) {
    if (email_first) return {"15", "22", "30", "65", "85"};
    return {"11", "15", "30", "65", "85"};
}
std::vector<std::string> hand_ftp_ends(bool email_first) {
    if (email_first) return {"25", "32", "40", "85"};
    return {"21", "25", "40", "85"};
}

std::vector<std::string> request_times(const Traced &t) {
    std::vector<std::string> out;
    for (const std::string &r : t.ftp_requests) out.push_back(r.substr(0, r.find(' ')));
    return out;
}

int open_failures(const std::string &application) {
    int n = 0;
    for (const simk::LogEntry &e : simk::log_entries())
        n += e.text.find("Server connection was not opened\n for application " + application + "\n") !=
             std::string::npos;
    return n;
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
    const bool email_first = !t.email_sends.empty() && t.email_sends[0] == "11";
    EXPECT_EQ(t.db_starts, hand_db_starts());
    EXPECT_EQ(t.db_aborts, (std::vector<std::string>{"15", "33"}));
    EXPECT_EQ(t.email_sends, hand_email_sends(email_first, false));
    EXPECT_EQ(t.email_ends, hand_email_ends(email_first));
    EXPECT_EQ(request_times(t), hand_ftp_request_times(email_first));
    EXPECT_EQ(t.ftp_ends, hand_ftp_ends(email_first));
    EXPECT_EQ(open_failures("File"), 5) << "one per FTP client";
    EXPECT_EQ(open_failures("Mail"), 10) << "one per email client: 2 + 3 sends and as many receives";
    EXPECT_EQ(open_failures("DB"), 2) << "one per database start";
    EXPECT_EQ(missing_entries(), 1);
}

// Each start creates three managers at once, scaled 0.5, 1 and 1; the FTP
// manager scaled 0.5 waits twice as long between requests, so Serial's
// makes none at 85.
TEST_F(AppProfilesRunScenario, AScalingFactorOfTwoAndAHalfTriplesEveryStart) {
    const Traced t = run_traced({{"Traffic Scaling Mode", "0"}, {"Traffic Scaling Factor", "2.5"}});
    ASSERT_EQ(t.result.status, 0) << joined(t.result.fatal_lines);
    for (const auto &leak : t.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    const bool email_first = !t.email_sends.empty() && t.email_sends[0] == "11";
    const std::vector<std::string> halved = hand_db_starts("0.5"), whole = hand_db_starts();
    EXPECT_EQ(t.db_starts, (std::vector<std::string>{halved[0], whole[0], whole[0], halved[1], whole[1], whole[1]}));
    std::vector<std::string> sends = t.email_sends;
    std::sort(sends.begin(), sends.end(), [](const std::string &a, const std::string &b) {
        return std::stod(a) < std::stod(b);
    });
    EXPECT_EQ(sends, hand_email_sends(email_first, true));
    std::vector<std::string> ftp_starts, ftp_requests;
    for (const std::string &r : hand_ftp_request_times(email_first)) {
        if (r != "85") ftp_starts.insert(ftp_starts.end(), {r, r, r});
        ftp_requests.insert(ftp_requests.end(), {r, r});
        if (r != "85") ftp_requests.push_back(r);
    }
    EXPECT_EQ(t.ftp_starts, ftp_starts);
    EXPECT_EQ(request_times(t), ftp_requests);
}

}  // namespace
