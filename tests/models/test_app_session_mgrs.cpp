// The database and remote login managers in the shipped scenario
// scenarios/app_office.json: "Records" (Entries of 2000 bytes every 2 s
// from 70 to 80 s) and "Terminal" (commands of 100 bytes answered by an
// echo and 1000 bytes every 2 s from 82 to 90 s), the server serving each
// request as one CPU job at 1e6 bytes/s; the results file against the
// values computed by hand (docs/app-node-models.md), and the run cut at
// 75 s with the database manager alive.
#include <algorithm>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "app_results_support.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "results_query.h"

namespace {

class AppSessionManagers : public mt::FreshLibrary {};

const char *const kPath = PMSIM_SOURCE_DIR "/scenarios/app_office.json";

using mt::lines_with;
using mt::pulses;
using mt::values_of;

double sum(const std::vector<double> &v) { return std::accumulate(v.begin(), v.end(), 0.0); }

mt::TracedRun run_office(const std::string &text, const std::string &results) {
    return mt::run_traced(text, kPath, results, {"gna_database", "gna_rlogin"});
}

TEST_F(AppSessionManagers, ResultsAreAsComputedByHand) {
    const std::string results = testing::TempDir() + "app_session_mgrs.results.sqlite";
    const mt::TracedRun f = run_office(mt::file_text(kPath), results);
    ASSERT_EQ(f.result.status, 0) << f.result.error << kt::joined(f.result.fatal_lines);
    for (const auto &leak : f.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;

    EXPECT_EQ(lines_with(f, "Records Manager Entry at t = ").size(), 5u);
    EXPECT_EQ(lines_with(f, "Records Manager Query at t = ").size(), 0u);
    EXPECT_EQ(lines_with(f, "Remote Login Command Sent").size(), 4u);
    EXPECT_EQ(lines_with(f, "Connection Closed").size(), 2u) << "both end on their 66";
    EXPECT_EQ(lines_with(f, "Connection Aborted").size(), 0u);
    EXPECT_EQ(lines_with(f, "Manager Destroyed at t = ").size(), 2u);
    EXPECT_EQ(kt::results_query(results, "SELECT count(*) FROM log WHERE subject = 'Application'")[0][0], "0");

    struct Expect {
        const char *owner, *name;
        int index;
        size_t count;
        double total;  // of the pulses of a rate, or of the samples; < 0: not summed
    };
    const Expect rates[] = {
        {"client.app", "Client DB.Traffic Sent (bytes/sec)", 0, 6, 10001},
        {"client.app", "Client DB Entry.Traffic Sent (bytes/sec)", 0, 5, 10000},
        {"client.app", "Client DB Entry.Traffic Received (bytes/sec)", 0, 5, 2560},
        {"server.app", "Server DB Entry.Traffic Received (bytes/sec)", -1, 5, 10000},
        {"client.app", "Client Remote Login.Traffic Sent (bytes/sec)", 0, 5, 401},
        {"client.app", "Client Remote Login.Traffic Received (bytes/sec)", 0, 8, 4400},
        {"server.app", "Server Remote Login.Traffic Received (bytes/sec)", -1, 4, 400},
        {"server.app", "Server Remote Login.Traffic Sent (bytes/sec)", -1, 8, 4400},
    };
    for (const Expect &e : rates) {
        const auto p = pulses(values_of(results, e.owner, e.name, e.index));
        EXPECT_EQ(p.size(), e.count) << e.name;
        EXPECT_EQ(sum(p), e.total) << e.name;
    }
    EXPECT_EQ(values_of(results, "client.app", "Client DB Entry.Transaction Size (bytes)", 0),
              std::vector<double>(5, 2000.0));
    const Expect samples[] = {
        {"client.app", "Client DB Entry.Response Time (sec)", 0, 5, -1},
        {"", "DB Entry.Response Time (sec)", -1, 5, -1},
        {"client.app", "Client Remote Login.Response Time (sec)", 0, 8, -1},
        {"", "Remote Login.Response Time (sec)", -1, 8, -1},
    };
    for (const Expect &e : samples) {
        const auto v = values_of(results, e.owner, e.name, e.index);
        EXPECT_EQ(v.size(), e.count) << e.name;
        for (double x : v) EXPECT_GT(x, 0.0) << e.name;
    }
    EXPECT_EQ(kt::results_query(results, "SELECT count(*) FROM statistic WHERE name LIKE '%DB Query%' AND count > 0")[0][0], "0")
        << "registered, never written";
    for (const auto &[name, each] : {std::pair<const char *, double>{"Server DB Entry.Task Processing Time (sec)", 0.002},
                                     {"Server Remote Login.Task Processing Time (sec)", 0.0011}}) {
        const auto work = values_of(results, "server.app", name);
        EXPECT_EQ(work.size(), std::string(name).find("DB") != std::string::npos ? 5u : 4u) << name;
        for (double v : work) EXPECT_NEAR(v, each, 1e-9) << name;
    }
    for (const char *host : {"client.tcp", "server.tcp"}) {
        const auto aborts = kt::results_query(results, std::string("SELECT count, sum FROM statistic WHERE owner = '") +
                                                           host + "' AND name = 'TCP.Connection Aborts'");
        ASSERT_EQ(aborts.size(), 1u) << host;
        EXPECT_TRUE(aborts[0][0] == "0" || std::stod(aborts[0][1]) == 0.0) << host;
    }
}

// "Terminal" with other command ("Terminal Traffic") and answer ("Host
// Traffic") sizes, some larger than the 4096-byte segment: each of the 4
// commands brings an echo of its own size and a response of the host size,
// each answer counted once on both sides, the server's work timed by both.
TEST_F(AppSessionManagers, RemoteLoginEchoAndResponseSizes) {
    struct Case {
        double terminal, host;
    };
    for (const Case &c : {Case{1, 1}, Case{3000, 50}, Case{5000, 9000}, Case{4096, 4097}}) {
        SCOPED_TRACE(std::to_string((int)c.terminal) + " / " + std::to_string((int)c.host));
        const std::string results = testing::TempDir() + "app_session_mgrs_sizes.results.sqlite";
        std::remove(results.c_str());
        const auto constant = [](double v) { return "constant (" + std::to_string((int)v) + ")"; };
        std::string text = mt::replaced(mt::file_text(kPath), "\"Terminal Traffic\": \"constant (100)\"",
                                        "\"Terminal Traffic\": \"" + constant(c.terminal) + "\"");
        text = mt::replaced(text, "\"Host Traffic\": \"constant (1000)\"",
                            "\"Host Traffic\": \"" + constant(c.host) + "\"");
        const mt::TracedRun f = run_office(text, results);
        ASSERT_EQ(f.result.status, 0) << f.result.error << kt::joined(f.result.fatal_lines);
        for (const auto &leak : f.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
        EXPECT_EQ(lines_with(f, "Remote Login Command Sent").size(), 4u);

        std::vector<double> answers(4, c.terminal);
        answers.insert(answers.end(), 4, c.host);
        std::sort(answers.begin(), answers.end());
        for (const char *owner : {"client.app", "server.app"}) {
            const char *name = owner[0] == 'c' ? "Client Remote Login.Traffic Received (bytes/sec)"
                                               : "Server Remote Login.Traffic Sent (bytes/sec)";
            auto p = pulses(values_of(results, owner, name, owner[0] == 'c' ? 0 : -1));
            std::sort(p.begin(), p.end());
            EXPECT_EQ(p, answers) << name;
        }
        EXPECT_EQ(sum(pulses(values_of(results, "client.app", "Client Remote Login.Traffic Sent (bytes/sec)", 0))),
                  4 * c.terminal + 1);
        EXPECT_EQ(sum(pulses(values_of(results, "server.app", "Server Remote Login.Traffic Received (bytes/sec)"))),
                  4 * c.terminal);
        EXPECT_EQ(values_of(results, "client.app", "Client Remote Login.Response Time (sec)", 0).size(), 8u);
        const auto work = values_of(results, "server.app", "Server Remote Login.Task Processing Time (sec)");
        EXPECT_EQ(work.size(), 4u);
        for (double v : work) EXPECT_NEAR(v, (c.terminal + c.host) / 1e6, 1e-9);
    }
}

// "Records" with Entries of 3000 bytes every 4 s and the server's Records
// service at 1000 bytes/s: each job takes 24000 / (8 x 1000) = 3 s alone
// on the CPU, so the last transaction (t0 + 8, about 78.0 s) is still at
// the server when the CLOSE leaves at 80 s. The server answers it before
// the CLOSE CONFIRM: all three responses are counted, the last after the
// CLOSE left, and the manager then closes.
TEST_F(AppSessionManagers, ACloseWhileAJobIsAtTheServerGetsThatResponseFirst) {
    const std::string results = testing::TempDir() + "app_session_mgrs_close.results.sqlite";
    std::string text = mt::replaced(mt::file_text(kPath), "\"Transaction Interarrival Time\": \"constant (2)\"",
                                    "\"Transaction Interarrival Time\": \"constant (4)\"");
    text = mt::replaced(text, "\"Transaction Size\": \"constant (2000)\"", "\"Transaction Size\": \"constant (3000)\"");
    const std::string records_service = "{\"Name\": \"Records\",\n                             \"Description\": "
                                        "[{\"Service Status\": 1, \"Processing Speed\": ";
    text = mt::replaced(text, records_service + "1000000.0", records_service + "1000.0");
    const mt::TracedRun f = run_office(text, results);
    ASSERT_EQ(f.result.status, 0) << f.result.error << kt::joined(f.result.fatal_lines);
    for (const auto &leak : f.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;

    const auto entries = lines_with(f, "Records Manager Entry at t = ");
    ASSERT_EQ(entries.size(), 3u);
    const auto times = values_of(results, "client.app", "Client DB Entry.Response Time (sec)", 0);
    ASSERT_EQ(times.size(), 3u) << "every response counted";
    EXPECT_EQ(sum(pulses(values_of(results, "client.app", "Client DB Entry.Traffic Received (bytes/sec)", 0))),
              3 * 512.0);
    for (double v : values_of(results, "server.app", "Server DB Entry.Task Processing Time (sec)"))
        EXPECT_NEAR(v, 3.0, 1e-9);
    const double last_answer = std::stod(entries.back()) + times.back();
    EXPECT_GT(last_answer, 80.0) << "the last response came after the CLOSE left";
    // The database manager's own lines from the CLOSE on (the remote login
    // manager starts at 82 s and closes at 90 s).
    const auto confirms = lines_with(f, "Receiving CLOSE CONFIRM command.");
    ASSERT_FALSE(confirms.empty());
    EXPECT_GE(std::stod(confirms.front()), last_answer) << "the CLOSE CONFIRM after the response";
    const auto destroyed = lines_with(f, "Records Manager Destroyed at t = ");
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_GE(std::stod(destroyed[0]), std::stod(confirms.front()));
}

// The run ends at 75 s with the database manager mid-session: its release
// frees the session, the buffers and the distribution.
TEST_F(AppSessionManagers, ARunEndingWithTheDatabaseManagerAliveLeavesNothing) {
    const std::string results = testing::TempDir() + "app_session_mgrs_cut.results.sqlite";
    const mt::TracedRun f = run_office(mt::replaced(mt::file_text(kPath), "\"duration\": 100.0", "\"duration\": 75.0"),
                                       results);
    ASSERT_EQ(f.result.status, 0) << f.result.error << kt::joined(f.result.fatal_lines);
    for (const auto &leak : f.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    EXPECT_EQ(lines_with(f, "Records Manager Entry at t = ").size(), 3u);
    EXPECT_EQ(lines_with(f, "Manager Destroyed at t = ").size(), 0u);
}

}  // namespace
