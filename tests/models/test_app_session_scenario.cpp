// The test scenario tests/data/scenarios/app_session.json: the scripted client
// gna_test_client opens an FTP session over TPAL and TCP to "server"
// (tpal_test_app), sends one request of 10000 bytes, gets the server's
// response of 5000 octets and its CLOSE CONFIRM, closes; a second open to
// a host that registers nothing is dropped by TPAL. Run with the model
// library first and the test models after it, under the strict mode; the
// results file's statistics and log against values computed by hand.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "model_test_support.h"
#include "results_query.h"
#include "tm_hooks.h"

namespace {

class AppSessionScenario : public mt::FreshLibrary {};

const char *const kPath = PMSIM_TEST_DATA_DIR "/scenarios/app_session.json";

std::string scenario_text() {
    std::ifstream in(kPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Stat {
    int index;
    std::string annotation;
    long long count;
    double sum, min, max;
};

// The statistics of that name (and owner, "" for any), from the results file.
std::vector<Stat> stats_of(const std::string &results, const std::string &name, const std::string &owner) {
    std::vector<Stat> out;
    for (const auto &row : kt::results_query(
             results, "SELECT owner, idx, annotation, count, sum, min, max FROM statistic WHERE name = '" + name +
                          "' ORDER BY id"))
        if (owner.empty() || row[0] == owner)
            out.push_back({std::stoi(row[1]), row[2], std::stoll(row[3]), std::stod(row[4]),
                           row[5].empty() ? 0.0 : std::stod(row[5]), row[6].empty() ? 0.0 : std::stod(row[6])});
    return out;
}

// The one statistic of that name and owner.
Stat one(const std::string &results, const std::string &name, const std::string &owner = "") {
    const std::vector<Stat> s = stats_of(results, name, owner);
    EXPECT_EQ(s.size(), 1u) << name << " of " << owner;
    return s.empty() ? Stat{-2, "", 0, 0.0, 0.0, 0.0} : s[0];
}

TEST_F(AppSessionScenario, ResultsAreAsComputedByHand) {
    const std::string results = testing::TempDir() + "app_session.results.sqlite";
    std::remove(results.c_str());
    simk::RunOptions o = mt::with_model_library(scenario_text());
    o.scenario_path = kPath;
    o.extra_libraries = {o.library};
    o.library = PMSIM_LIB_DIR "/libstdmodels.so";
    o.results_path = results;
    const simk::RunResult r = simk::run(o);
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    for (const auto &leak : r.leaks) EXPECT_EQ(leak.second, 0) << leak.first;

    // 10000 bytes are 80000 bits: ceil(80000 / 32768) = 3 segments of
    // 4096, 4096 and 1808 bytes.
    const Stat sent = one(results, "TCP.Session Send Rate (packets)", "client.tpal");
    EXPECT_EQ(sent.sum, 3.0);
    const Stat seg_bytes = one(results, "TCP.Session Send Rate (bytes)", "client.tpal");
    EXPECT_EQ(seg_bytes.sum, 10000.0);
    EXPECT_EQ(seg_bytes.min, 1808.0);
    EXPECT_EQ(seg_bytes.max, 4096.0);
    EXPECT_EQ(one(results, "TCP.Session Receive Rate (packets)", "server.tpal").sum, 3.0);
    EXPECT_EQ(one(results, "TCP.Session Receive Rate (bytes)", "server.tpal").sum, 10000.0);

    // The client's statistics count application packets, not segments.
    const struct {
        const char *name;
        double sum;
    } client[] = {
        {"Client Ftp.Traffic Sent (bytes/sec)", 10000.0},    {"Client Ftp.Traffic Sent (packets/sec)", 1.0},
        {"Client Ftp.Traffic Received (bytes/sec)", 5000.0}, {"Client Ftp.Traffic Received (packets/sec)", 1.0},
        {"Client Ftp.Download File Size (bytes)", 5000.0},
    };
    for (const auto &c : client) {
        const Stat s = one(results, c.name, "client.app");
        EXPECT_EQ(s.index, 31) << c.name;
        EXPECT_EQ(s.annotation, "Test Profile / Test Ftp") << c.name;
        EXPECT_EQ(s.count, 1) << c.name;
        EXPECT_EQ(s.sum, c.sum) << c.name;
    }
    // The response is stamped at 5.0 s; its 40000 bits alone take 0.04 s
    // on the link, and TCP's slow start holds it longer.
    const Stat d = one(results, "Client Ftp.Download Response Time (sec)", "client.app");
    EXPECT_EQ(d.count, 1);
    EXPECT_GT(d.sum, 0.04);
    EXPECT_LT(d.sum, 1.0);
    EXPECT_EQ(one(results, "Ftp.Download Response Time (sec)").sum, d.sum);
    EXPECT_EQ(one(results, "Ftp.Traffic Sent (bytes/sec)").sum, 10000.0);
    EXPECT_EQ(one(results, "Ftp.Traffic Received (bytes/sec)").sum, 5000.0);
    EXPECT_TRUE(kt::results_query(results, "SELECT name FROM statistic WHERE idx = 32").empty());

    // The second open: TPAL's host-not-found entry, then the client's one
    // open-failure entry, both at 3.0 s.
    const auto app_log = kt::results_query(results, "SELECT time, owner, text FROM log WHERE subject = 'Application'");
    ASSERT_EQ(app_log.size(), 1u);
    EXPECT_EQ(std::stod(app_log[0][0]), 3.0);
    EXPECT_EQ(app_log[0][1], "client.app");
    EXPECT_EQ(
        app_log[0][2].rfind("ERROR(S)/SYMPTOMS(S):\n Server connection was not opened\n for application Test Ftp 2", 0),
        0u)
        << app_log[0][2];
    const auto tpal_log =
        kt::results_query(results, "SELECT time, text FROM log WHERE subject = 'Transport_Interface'");
    ASSERT_EQ(tpal_log.size(), 1u);
    EXPECT_EQ(std::stod(tpal_log[0][0]), 3.0);
    EXPECT_NE(tpal_log[0][1].find("to host: \"nowhere\""), std::string::npos) << tpal_log[0][1];

    // Both sessions end: the first with TPAL's CLOSE after the CLOSE
    // CONFIRM, the second with the ABORT of its dropped open.
    std::vector<std::string> inds;
    for (const std::string &l : tm_journal())
        if (l.rfind("client.app ", 0) == 0) inds.push_back(l.substr(11));
    ASSERT_EQ(inds.size(), 5u) << kt::joined(inds);
    EXPECT_EQ(inds[0].substr(0, 7), "ind 20 ");
    EXPECT_EQ(inds[1], "ind 130 at 3: session 1");
    EXPECT_EQ(inds[2].substr(inds[2].find(": ")), ": session 0 bits 40000 command 0");
    EXPECT_EQ(inds[3].substr(inds[3].find(": ")), ": session 0 bits 64 command 5");
    EXPECT_EQ(inds[4].substr(0, 7), "ind 66 ");
    std::printf("download response time: %.9g s\n", d.sum);
}

}  // namespace
