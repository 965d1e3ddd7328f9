// The shipped wireless profile scenarios: two mobiles ("app_mobile") in the
// subnet "wlan" run the profile "FTP User" through the Snoop router
// towards the wired server ("app_host"), 100 Mbit/s and 10 ms away.
// scenarios/wlan_profiles.json loses nothing; wlan_profiles_lossy.json
// drops every segment towards the mobiles during seconds 3 and 4 of every
// 5 with the agent on, wlan_profiles_lossy_off.json the same with it off.
// Their gets start at 13.2, 33.2, ... s, 0.2 s into an outage.
// wlan_profiles_random_on.json and _off.json make 13 gets of 100000 octets
// a mobile through "wlan_router_snoop_lossy", whose radio loses 0.99 % of
// the data frames at random. Each file runs as shipped, with the model
// library alone under the strict mode; the tests read the results files
// against the bounds of docs/app-node-models.md.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "app_ftp_run.h"
#include "objdb.h"

namespace {

using ftprun::pulses;
using ftprun::values_of;

class WlanProfiles : public mt::FreshLibrary {};

std::string path_of(const std::string &file) { return PMSIM_SOURCE_DIR "/scenarios/" + file; }

const char *const kMobiles[] = {"wlan.mobile_0", "wlan.mobile_1"};
const char *const kHosts[] = {"server", "wlan.router", "wlan.mobile_0", "wlan.mobile_1"};

// The least response time: the request to the server, 0.01 s of work,
// three flights of a full segment to the mobile and two acknowledgements
// back between them (the MAC as built: 256 header bits at 11 Mbit/s, no
// backoff; 1e-4 s of IP service per datagram and node).
const double kTReq = 1e-4 + (4416 + 256) / 11e6 + 1e-4 + 4416 / 1e8 + 0.01 + 1e-4;
const double kDData = 1e-4 + 12000 / 1e8 + 0.01 + 1e-4 + (12000 + 256) / 11e6 + 1e-4;
const double kDAck = 1e-4 + (320 + 256) / 11e6 + 1e-4 + 320 / 1e8 + 0.01 + 1e-4;
const double kLeast = kTReq + 0.01 + 3 * kDData + 2 * kDAck;

double mean_of(const std::vector<double> &v) {
    return v.empty() ? 0.0 : std::accumulate(v.begin(), v.end(), 0.0) / (double)v.size();
}
double median_of(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
double sum_of(const std::vector<double> &v) { return std::accumulate(v.begin(), v.end(), 0.0); }

void expect_within(const std::vector<double> &values, double least, double most, const std::string &what) {
    for (double v : values) {
        EXPECT_GE(v, least) << what;
        EXPECT_LE(v, most) << what;
    }
}

// The agent's and the generator's counters.
double max_of(const std::string &results, const char *owner, const char *name) {
    const std::vector<double> v = values_of(results, owner, name);
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

// What one shipped file's run gives: every get answered, the server's
// counts, no connection aborted, nothing left; the download response
// times of every mobile, in order.
struct Gets {
    int per_mobile;  // gets a mobile makes
    double size;     // octets a file
    double least_work, most_work;
    int segments;  // response segments a get at the segment size 4096
};

std::vector<double> run_gets(const std::string &file, const Gets &g, const std::string &results) {
    SCOPED_TRACE(file);
    const ftprun::Ftp f = ftprun::run_ftp(path_of(file), mt::file_text(path_of(file)), results);
    EXPECT_EQ(f.result.status, 0) << f.result.error << kt::joined(f.result.fatal_lines);
    for (const char *m : kMobiles) {
        const std::string app = std::string(m) + ".app";
        EXPECT_EQ(values_of(results, app, "Client Ftp.Download File Size (bytes)", 0),
                  std::vector<double>((size_t)g.per_mobile, g.size))
            << m;
        EXPECT_EQ(values_of(results, app, "Client Ftp.Download Response Time (sec)", 0).size(), (size_t)g.per_mobile)
            << m;
    }
    for (const char *h : kHosts)
        if (std::string(h) != "wlan.router") ftprun::expect_no_aborts(results, std::string(h) + ".tcp");
    const int gets = 2 * g.per_mobile;
    const std::vector<double> received = pulses(values_of(results, "server.app", "Server Ftp.Traffic Received (bytes/sec)"));
    EXPECT_EQ(received.size(), (size_t)gets);
    EXPECT_EQ(sum_of(received), 512.0 * gets);
    const std::vector<double> sent = pulses(values_of(results, "server.app", "Server Ftp.Traffic Sent (bytes/sec)"));
    EXPECT_EQ(sent.size(), (size_t)gets);
    EXPECT_EQ(sum_of(sent), g.size * gets);
    EXPECT_EQ(pulses(values_of(results, "server.app", "Server Ftp.Traffic Sent (packets/sec)")).size(),
              (size_t)(g.segments * gets));
    const std::vector<double> work = values_of(results, "server.app", "Server Ftp.Task Processing Time (sec)");
    EXPECT_EQ(work.size(), (size_t)gets);
    expect_within(work, g.least_work - 1e-9, g.most_work + 1e-9, "processing time");
    EXPECT_EQ(max_of(results, "wlan.router.peg", "recv_drop_pkcnt"), 0.0);
    const std::vector<double> times = values_of(results, "", "Ftp.Download Response Time (sec)");
    EXPECT_EQ(times.size(), (size_t)gets);
    return times;
}

// 10000 octets every 20 s from 13.2 s on: 80000 bits in three segments of
// at most 32768 bits, 0.01 s of work each, at most 0.02 s when the two
// mobiles' jobs share the CPU.
const Gets kOutageGets = {5, 10000, 0.01, 0.02, 3};

// Each outage file against its bounds: with the agent the get's first
// segment, dropped in the outage, is resent from its cache at the first
// 0.1 s pass after 15.0 s; without it the server resends it at 16.5 s (its
// time-out doubled). A get before the outage's end takes at least
// 15.0 - 13.25 s. The lossless run's gets take 0.210 to 0.220 s, 1.945 to
// 1.964 s with the agent under outages and 3.434 to 3.456 s without it
// (the same gets emulated on the scripted nodes); the means go to the
// test's output.
TEST_F(WlanProfiles, OutageFilesAnswerEveryGetWithinTheirBounds) {
    struct Case {
        const char *file;
        double least, most;
        bool cached, dropped;
    };
    const Case cases[] = {
        {"wlan_profiles.json", kLeast, 0.5, true, false},
        {"wlan_profiles_lossy.json", 1.75, 2.5, true, true},
        {"wlan_profiles_lossy_off.json", 1.75, 18.0 - (13.2 + 2 * kDAck), false, true},
    };
    std::map<std::string, double> means;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string results = testing::TempDir() + "wlan_profiles_case.results.sqlite";
        const std::vector<double> times = run_gets(c.file, kOutageGets, results);
        expect_within(times, c.least, c.most, "download response time");
        EXPECT_EQ(max_of(results, "wlan.router.snoop", "curr_cached") > 0.0, c.cached);
        EXPECT_EQ(max_of(results, "wlan.router.peg", "send_drop_pkcnt") > 0.0, c.dropped);
        means[c.file] = mean_of(times);
        std::remove(results.c_str());
    }
    EXPECT_LT(means["wlan_profiles_lossy.json"], means["wlan_profiles_lossy_off.json"]);
    std::printf("mean download response time under outages: snoop on %.4f s, off %.4f s (lossless %.4f s)\n",
                means["wlan_profiles_lossy.json"], means["wlan_profiles_lossy_off.json"],
                means["wlan_profiles.json"]);
}

// 13 gets of 100000 octets a mobile, every 5 s from 15 s to 75 s, through
// the radio that loses data frames at random: 800000 bits in 25 segments,
// 0.1 s of work each (0.2 s shared). The agent repairs a loss from its
// cache at the mobile's first duplicate acknowledgement, where the server
// would wait for three or for its time-out: the mean and the median
// response time are lower with it (seeds 1 to 6 on the emulated gets:
// means 0.82 to 1.13 s against 1.13 to 1.75 s, medians 0.619 to 0.625 s
// against 0.679 to 0.719 s).
TEST_F(WlanProfiles, RandomLossesCostLessWithTheAgent) {
    const Gets gets = {13, 100000, 0.1, 0.2, 25};
    // The request, the server's work, the response's octets once over the radio.
    const double least = kTReq + 0.1 + 800000 / 11e6;
    struct Outcome {
        double mean = 0, median = 0;
    };
    std::map<bool, Outcome> by_agent;
    for (const bool on : {true, false}) {
        const std::string file = on ? "wlan_profiles_random_on.json" : "wlan_profiles_random_off.json";
        SCOPED_TRACE(file);
        const std::string results = testing::TempDir() + "wlan_profiles_random.results.sqlite";
        const std::vector<double> times = run_gets(file, gets, results);
        expect_within(times, least, 45.0, "download response time");
        EXPECT_EQ(max_of(results, "wlan.router.snoop", "curr_cached") > 0.0, on);
        EXPECT_EQ(max_of(results, "wlan.router.peg", "send_drop_pkcnt"), 0.0);
        by_agent[on] = {mean_of(times), median_of(times)};
        std::remove(results.c_str());
    }
    EXPECT_LT(by_agent[true].mean, by_agent[false].mean);
    EXPECT_LT(by_agent[true].median, by_agent[false].median);
    std::printf("download response time under random losses: mean %.4f s on, %.4f s off; median %.4f s on, %.4f s off\n",
                by_agent[true].mean, by_agent[false].mean, by_agent[true].median, by_agent[false].median);
}

}  // namespace
