// The shipped scenario scenarios/app_ftp.json: a client ("app_host") whose
// profile "FTP User" gets a 10000-octet file every 20 s from 15 s on from
// "server" through one router, over TCP on duplex links of 1 Mbit/s and
// 1 ms; the server answers each get as one CPU job at 1e6 bytes/s. Run
// with the model library alone under the strict mode, every value kept,
// the results file against the values computed by hand
// (docs/app-node-models.md); and the scenario varied: puts, the
// manager's schedule, a client without servers, a server that offers
// nothing, a client whose statistic index is 32.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app_results_support.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "results_query.h"
#include "run.h"

namespace {

class AppFtpScenario : public mt::FreshLibrary {};

const char *const kPath = PMSIM_SOURCE_DIR "/scenarios/app_ftp.json";

using mt::lines_with;
using mt::pulses;
using mt::replaced;
using mt::values_of;

// One run of the scenario's text into results (none for ""), under the
// strict mode with the trace label "gna_ftp".
using Ftp = mt::TracedRun;

Ftp run_ftp(const std::string &text, const std::string &results = "") {
    return mt::run_traced(text, kPath, results, {"gna_ftp"});
}

std::string shipped() { return mt::file_text(kPath); }

std::vector<double> times(double value, int n) { return std::vector<double>((size_t)n, value); }

// n values, each value to within rounding.
void expect_near(const std::vector<double> &values, double value, size_t n, const char *what) {
    EXPECT_EQ(values.size(), n) << what;
    for (double v : values) EXPECT_NEAR(v, value, 1e-9) << what;
}

const double kLeast = 0.105912;  // t_req + T + 3 d_data + 2 d_ack
const double kMost = 0.5;

void expect_bounded(const std::vector<double> &values, size_t n, const char *what) {
    EXPECT_EQ(values.size(), n) << what;
    for (double v : values) {
        EXPECT_GE(v, kLeast) << what;
        EXPECT_LE(v, kMost) << what;
    }
}

TEST_F(AppFtpScenario, ResultsAreAsComputedByHand) {
    const std::string results = testing::TempDir() + "app_ftp.results.sqlite";
    const Ftp f = run_ftp(shipped(), results);
    ASSERT_EQ(f.result.status, 0) << f.result.error << kt::joined(f.result.fatal_lines);

    EXPECT_EQ(
        lines_with(f, "Spawn a FTP process"),
        (std::vector<std::string>{"15 Spawn a FTP process for GET command", "35 Spawn a FTP process for GET command",
                                  "55 Spawn a FTP process for GET command", "75 Spawn a FTP process for GET command",
                                  "95 Spawn a FTP process for GET command"}));
    EXPECT_EQ(lines_with(f, "Connection Closed").size(), 5u) << "every client ends on its 66";
    EXPECT_EQ(lines_with(f, "Connection Aborted").size(), 0u);

    const auto annotation = kt::results_query(
        results, "SELECT annotation FROM statistic WHERE name = 'Client Ftp.Download File Size (bytes)' AND idx = 0");
    ASSERT_EQ(annotation.size(), 1u);
    EXPECT_EQ(annotation[0][0], "FTP User / FTP");
    EXPECT_EQ(values_of(results, "client.app", "Client Ftp.Download File Size (bytes)", 0), times(10000, 5));
    expect_bounded(values_of(results, "client.app", "Client Ftp.Download Response Time (sec)", 0), 5, "local");
    EXPECT_EQ(values_of(results, "", "Ftp.Download Response Time (sec)"),
              values_of(results, "client.app", "Client Ftp.Download Response Time (sec)", 0));
    EXPECT_EQ(pulses(values_of(results, "client.app", "Client Ftp.Traffic Sent (bytes/sec)", 0)), times(512, 5));
    EXPECT_EQ(pulses(values_of(results, "client.app", "Client Ftp.Traffic Received (bytes/sec)", 0)), times(10000, 5))
        << "no CLOSE CONFIRM counted";
    EXPECT_EQ(values_of(results, "client.app", "Client Ftp.Upload Response Time (sec)", 0), std::vector<double>{});
    EXPECT_EQ(values_of(results, "client.app", "Client Ftp.Upload File Size (bytes)", 0), std::vector<double>{});

    expect_near(values_of(results, "server.app", "Server Ftp.Task Processing Time (sec)"), 0.01, 5, "ftp");
    expect_near(values_of(results, "server.app", "Server Performance.Task Processing Time (sec)"), 0.01, 5, "node");
    EXPECT_EQ(pulses(values_of(results, "server.app", "Server Ftp.Traffic Received (bytes/sec)")), times(512, 5));
    EXPECT_EQ(pulses(values_of(results, "server.app", "Server Ftp.Traffic Sent (bytes/sec)")), times(10000, 5));
    EXPECT_EQ(pulses(values_of(results, "server.app", "Server Ftp.Traffic Sent (packets/sec)")), times(1, 15))
        << "three segments a response";
    EXPECT_EQ(values_of(results, "server.app", "Server Performance.Load (tasks/sec)"),
              (std::vector<double>{1, 0, 1, 0, 1, 0, 1, 0, 1, 0}));
    for (const char *host : {"client.tcp", "server.tcp"}) {
        const auto aborts = kt::results_query(results, std::string("SELECT count, sum FROM statistic WHERE owner = '") +
                                                           host + "' AND name = 'TCP.Connection Aborts'");
        ASSERT_EQ(aborts.size(), 1u) << host;
        EXPECT_TRUE(aborts[0][0] == "0" || std::stod(aborts[0][1]) == 0.0) << host << " " << aborts[0][1];
    }
}

// With "Command Mix" 0.0 every request is a put: the file goes up in three
// segments, the server works R / (8 x speed) and answers 512 octets.
TEST_F(AppFtpScenario, PutsUploadTheFileAndGetFiveHundredTwelveOctets) {
    const std::string results = testing::TempDir() + "app_ftp_put.results.sqlite";
    const Ftp f = run_ftp(replaced(shipped(), "\"Command Mix\": 1.0", "\"Command Mix\": 0.0"), results);
    ASSERT_EQ(f.result.status, 0) << f.result.error << kt::joined(f.result.fatal_lines);
    EXPECT_EQ(lines_with(f, "Spawn a FTP process for PUT command").size(), 5u);
    EXPECT_EQ(lines_with(f, "Spawn a FTP process for GET command").size(), 0u);
    EXPECT_EQ(values_of(results, "client.app", "Client Ftp.Upload File Size (bytes)", 0), times(10000, 5));
    expect_bounded(values_of(results, "client.app", "Client Ftp.Upload Response Time (sec)", 0), 5, "upload");
    EXPECT_EQ(values_of(results, "client.app", "Client Ftp.Download Response Time (sec)", 0), std::vector<double>{});
    EXPECT_EQ(pulses(values_of(results, "client.app", "Client Ftp.Traffic Sent (bytes/sec)", 0)), times(10000, 5))
        << "one per application packet";
    EXPECT_EQ(pulses(values_of(results, "server.app", "Server Ftp.Traffic Received (bytes/sec)")), times(10000, 5));
    EXPECT_EQ(pulses(values_of(results, "server.app", "Server Ftp.Traffic Sent (bytes/sec)")), times(512, 5));
    EXPECT_EQ(pulses(values_of(results, "server.app", "Server Ftp.Traffic Sent (packets/sec)")), times(1, 5));
    expect_near(values_of(results, "server.app", "Server Ftp.Task Processing Time (sec)"), 0.01, 5, "ftp");
}

// The manager's schedule and server, the scenario varied: the times of its
// requests and of its end, and what the server served.
TEST_F(AppFtpScenario, TheManagersScheduleAndServer) {
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> edits;
        std::vector<std::string> requests;  // the times of the requests
        std::vector<std::string> ends;      // the times of the manager's end
        int served, open_failures;
    };
    const std::string row =
        "{\"Name\": \"FTP\", \"Start Time Offset\": \"constant (5)\", \"Duration\": \"End of Profile\"}";
    auto duration = [&](const char *d) {
        return std::pair<std::string, std::string>{
            row,
            "{\"Name\": \"FTP\", \"Start Time Offset\": \"constant (5)\", \"Duration\": \"" + std::string(d) + "\"}"};
    };
    const std::vector<std::string> all = {"15", "35", "55", "75", "95"};
    const Case cases[] = {
        {"a duration of 0: one request, then the end", {duration("constant (0)")}, {"15"}, {"15"}, 1, 0},
        {"a next request on the end time is made", {duration("constant (20)")}, {"15", "35"}, {"35"}, 2, 0},
        {"one after it is not", {duration("constant (19.5)")}, {"15"}, {"34.5"}, 1, 0},
        {"no servers listed: TPAL picks the registered one",
         {{"\"Destination Preferences\": [{\"Symbolic Name\": \"FTP Server\",",
           "\"Destination Preferences\": [{\"Symbolic Name\": \"Elsewhere\","}},
         all,
         {},
         5,
         0},
        {"no server there: an open failure each, the schedule kept",
         {{"\"Service Status\": 1", "\"Service Status\": 0"}},
         all,
         {},
         0,
         5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = shipped();
        for (const auto &[from, to] : c.edits) text = replaced(text, from, to);
        const std::string results = testing::TempDir() + "app_ftp_case.results.sqlite";
        const Ftp f = run_ftp(text, results);
        ASSERT_EQ(f.result.status, 0) << f.result.error << kt::joined(f.result.fatal_lines);
        std::vector<std::string> requests, ends;
        for (const std::string &l : lines_with(f, "Spawn a FTP process")) requests.push_back(l.substr(0, l.find(' ')));
        for (const std::string &l : lines_with(f, "End of FTP Manager at ")) ends.push_back(l.substr(0, l.find(' ')));
        EXPECT_EQ(requests, c.requests);
        EXPECT_EQ(ends, c.ends);
        const auto served = kt::results_query(results,
                                              "SELECT count FROM statistic WHERE owner = 'server.app' AND name = "
                                              "'Server Performance.Task Processing Time (sec)'");
        ASSERT_EQ(served.size(), 1u);
        EXPECT_EQ(served[0][0], std::to_string(c.served));
        const auto failures =
            kt::results_query(results,
                              "SELECT count(*) FROM log WHERE subject = 'Application' AND class = 'Setup' AND "
                              "text LIKE '%Server connection was not opened%for application FTP%'");
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0][0], std::to_string(c.open_failures));
    }
}

// 33 FTP rows of one profile take the statistic indexes 0 to 32: the client
// of index 32 registers no local statistic, while the global ones count
// its get.
TEST_F(AppFtpScenario, AStatisticIndexOf32RegistersNoLocalStatistic) {
    std::string rows;
    for (int k = 0; k < 33; ++k)
        rows += std::string(k ? ", " : "") +
                "{\"Name\": \"FTP\", \"Start Time Offset\": \"constant (5)\", \"Duration\": \"constant (0)\"}";
    std::string text = replaced(shipped(), "\"Operation Mode\": 1", "\"Operation Mode\": 2");
    text = replaced(
        text, "{\"Name\": \"FTP\", \"Start Time Offset\": \"constant (5)\", \"Duration\": \"End of Profile\"}", rows);
    const std::string results = testing::TempDir() + "app_ftp_32.results.sqlite";
    const Ftp f = run_ftp(text, results);
    ASSERT_EQ(f.result.status, 0) << f.result.error << kt::joined(f.result.fatal_lines);
    const auto indexes =
        kt::results_query(results, "SELECT DISTINCT idx FROM statistic WHERE name LIKE 'Client Ftp.%' ORDER BY idx");
    ASSERT_EQ(indexes.size(), 32u);
    EXPECT_EQ(indexes.back()[0], "31");
    EXPECT_EQ(values_of(results, "", "Ftp.Download Response Time (sec)").size(), 33u);
}

}  // namespace
