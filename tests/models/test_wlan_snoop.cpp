// The Snoop test scenarios (tests/data/scenarios/): one mobile downloads from the wired server
// for 100 s through "wlan_router_snoop", whose packet error generator drops
// every segment other than SYN and FIN towards the mobile during seconds 3
// and 4 of every 5. wlan_snoop_on.json runs the agent,
// wlan_snoop_off.json leaves it in place as a pass-through; the
// runs differ in nothing else. wlan_snoop_random_on.json and
// wlan_snoop_random_off.json are the same download through
// "wlan_router_snoop_lossy", whose radio sends at 4.13e-8 W: 2 m away each
// data frame is lost with probability 0.99 % from bit errors alone, the
// generator is off and the router's MAC makes one attempt per frame, so a
// loss is repaired by TCP or the agent, not by the MAC. The tests read the
// results files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "wlan_scenario_results.h"

namespace {

using wlanres::ScenarioRun;

class WlanSnoop : public mt::FreshLibrary {};

constexpr const char *kMobileTcp = "wlan.mobile_0.tcp";
constexpr const char *kAgent = "wlan.router.snoop";
constexpr const char *kGenerator = "wlan.router.peg";
constexpr const char *kRouterMac = "wlan.router.mac";
constexpr double kTimeoutInt = 0.1;  // the agent's "timeout_int" in both files

// An optimised build runs the scenarios as written, 100 s; an unoptimised
// one (the sanitizer build, some forty times slower) stops them after 26 s,
// five of the twenty outage cycles (under random losses the agent's gain
// is then about 1.6).
#ifdef NDEBUG
constexpr double kDuration = 100.0;
#else
constexpr double kDuration = 26.0;
#endif

constexpr double kRunCap = kDuration < 100.0 ? kDuration : 0.0;  // ScenarioRun's duration: 0 for the file's

// A run that ends at its duration without a fatal error, no connection
// aborted on either side.
void check_finished(const ScenarioRun &run, const wlanres::Results &res) {
    EXPECT_EQ(run.outcome.result.status, 0) << run.outcome.fatal();
    EXPECT_EQ(run.outcome.result.end_time, kDuration);
    for (const char *tcp : {"server.tcp", kMobileTcp}) EXPECT_EQ(res.get(tcp, "TCP.Connection Aborts").max, 0.0) << tcp;
}

// Seconds from each outage's end (5 s, 10 s, ... up to 5 s before the end
// of the run) to the mobile's next delivery of data, from the times of its
// application's packets.
std::vector<double> resumption_delays(const std::vector<std::string> &packets) {
    std::vector<double> times;
    for (const auto &p : packets) times.push_back(std::stod(p.substr(p.find(" at ") + 4)));
    std::vector<double> delays;
    size_t k = 0;
    for (double end = 5.0; end <= kDuration - 5.0; end += 5.0) {
        while (k < times.size() && times[k] < end) k++;
        delays.push_back(k < times.size() ? times[k] - end : 1e9);
    }
    return delays;
}

struct Download {
    double packets = 0, bytes = 0, mean_delay = 0, max_delay = 0;
};

// What holds in both runs: no connection aborts and the transfer goes on
// after the last outage it can recover from; every drop falls in an
// outage; the receive direction loses nothing; the agent caches only when
// it is on.
Download check_download(const char *file, bool snoop_on) {
    SCOPED_TRACE(file);
    Download r;
    const ScenarioRun run(file, kRunCap);
    const wlanres::Results res = run.results();
    check_finished(run, res);
    const wlanres::Listed bytes = res.get(kMobileTcp, "TCP.Traffic Received (bytes)");
    const wlanres::Listed counted = res.get(kMobileTcp, "TCP.Traffic Received (packets)");
    EXPECT_EQ(bytes.sum(), 1460.0 * counted.sum());
    r.bytes = bytes.sum();
    r.packets = counted.sum();
    // The listing's rate column: the rate statistic's sum over the run.
    const wlanres::Listed rate = res.get(kMobileTcp, "TCP.Traffic Received (bytes/sec)");
    EXPECT_NEAR(rate.rate, rate.sum() / kDuration, 1e-8 * rate.rate);
    EXPECT_NEAR(rate.sum(), r.bytes, 1e-8 * r.bytes) << "one pulse of its octets per packet";

    const wlanres::Listed drops = res.get(kGenerator, "send_drop_pkcnt");
    EXPECT_GT(drops.max, 0.0);
    EXPECT_EQ(res.get(kGenerator, "recv_drop_pkcnt").max, 0.0);
    EXPECT_GT(res.get(kGenerator, "recv_total_pkcnt").max, 0.0);
    EXPECT_EQ(res.get(kAgent, "curr_cached").max > 0.0, snoop_on) << "the agent caches only when it is on";

    // Drops by second: none outside seconds 3 and 4 of every 5 (the
    // statistic's buckets are a second wide; second 0 holds INIT's 0).
    const simk::StatRecord *dropped = run.record(kGenerator, "send_drop_pkcnt");
    EXPECT_TRUE(dropped && dropped->buckets.size() == (size_t)kDuration) << "no second-wide buckets of the drops";
    for (size_t s = 1; dropped && s < dropped->buckets.size(); s++) {
        const bool outage = s % 5 == 3 || s % 5 == 4;
        EXPECT_TRUE(outage || dropped->buckets[s].count == 0) << "a drop in second " << s;
    }

    const std::vector<std::string> packets = run.outcome.lines("mobile_0.app packet at ");
    EXPECT_EQ((double)packets.size(), counted.sum()) << "the application takes in every packet TCP counts";
    const std::vector<double> delays = resumption_delays(packets);
    for (double d : delays) {
        r.mean_delay += d / (double)delays.size();
        r.max_delay = std::max(r.max_delay, d);
    }
    EXPECT_LT(delays.back(), 5.0) << "the transfer goes on after the last outage but one";
    return r;
}

// With the agent on, delivery resumes after every outage at its next
// timeout: within "timeout_int", plus the time its first copy takes to
// reach the mobile. Without it, delivery waits for the server's backed-off
// retransmission.
//
// On the same seed the agent brings the mobile at least half as much data
// again (seed 1, 100 s: 30340 packets against 17073). Each 2 s outage
// outlasts the server's retransmission timeout, so the server still resends
// segments the mobile already holds, and each draws a duplicate
// acknowledgement; the agent answers the first with only the segment that
// acknowledgement asks for, so no copy still on its way arrives twice and
// the clear periods carry new data. The figures go to the test's output.
TEST_F(WlanSnoop, DeliveryResumesAtTheAgentsTimeoutAfterEveryOutage) {
    const Download on = check_download("wlan_snoop_on.json", true);
    const Download off = check_download("wlan_snoop_off.json", false);
    EXPECT_LE(on.max_delay, kTimeoutInt + 0.02);
    EXPECT_GT(off.mean_delay, 3 * on.mean_delay);
    EXPECT_GE(on.packets, 1.5 * off.packets);
    std::printf(
        "mobile packets received: snoop on %.0f, off %.0f, on/off %.3f; mean resumption %.3f s on, %.3f s off\n",
        on.packets, off.packets, off.packets > 0 ? on.packets / off.packets : 0.0, on.mean_delay, off.mean_delay);
}

// One random-loss run: what the mobile's TCP received, what the access
// point discarded on a full buffer, and the router's data frames lost on
// the radio. With one attempt per frame its MAC writes a retry count of 0
// for each acknowledged frame and 1 for each it gives up; a failure is a
// frame lost to bit errors or in a collision with one of the mobile's
// frames, and those collisions also cost the mobile an attempt.
struct RandomDownload {
    double packets = 0, discarded = 0;
    double frames = 0, failed = 0, mobile_failed = 0;
};

// What holds in both random-loss runs: no connection aborts, the
// application takes in every packet TCP counts, and the MAC's failures
// bracket the loss the radio gives a data frame (0.99 %): at least that
// many failed, and no more than that once the failures the mobile also
// counts are taken out (within three standard deviations).
RandomDownload check_random_download(const char *file) {
    SCOPED_TRACE(file);
    RandomDownload r;
    const ScenarioRun run(file, kRunCap);
    const wlanres::Results res = run.results();
    check_finished(run, res);
    EXPECT_EQ(res.get(kGenerator, "send_drop_pkcnt").max, 0.0) << "the generator is off";
    r.packets = res.get(kMobileTcp, "TCP.Traffic Received (packets)").sum();
    const std::vector<std::string> packets = run.outcome.lines("mobile_0.app packet at ");
    EXPECT_EQ((double)packets.size(), r.packets);
    // Without the agent the server's retransmission timer can be running
    // when the run ends (at 26 s the last packet arrives at 24.9 s): the
    // download has gone on to the end when it last delivered within the
    // timer's backed-off wait.
    EXPECT_TRUE(!packets.empty() && std::stod(packets.back().substr(packets.back().find(" at ") + 4)) > kDuration - 4.0)
        << "the download goes on to the end";
    r.discarded = (double)res.get(kRouterMac, "Wireless Lan.Dropped Data Packets (packets/sec)").count;

    const wlanres::Listed attempts = res.get(kRouterMac, "Wireless Lan.Retransmission Attempts (packets)");
    EXPECT_EQ(attempts.max, 1.0) << "one attempt per frame";
    r.frames = (double)attempts.count;
    r.failed = attempts.sum();
    r.mobile_failed = res.get("wlan.mobile_0.mac", "Wireless Lan.Retransmission Attempts (packets)").sum();
    const double p = 0.0099;
    const double tolerance = 3.0 * std::sqrt(p * (1.0 - p) / std::max(r.frames, 1.0));
    EXPECT_GE(r.failed / std::max(r.frames, 1.0), p - tolerance);
    EXPECT_LE((r.failed - r.mobile_failed) / std::max(r.frames, 1.0), p + tolerance);
    return r;
}

// Under random losses the agent repairs each lost segment from its cache on
// the first duplicate acknowledgement, and the server, which never sees the
// loss, keeps its window open: on the same seed the mobile receives at
// least half as much again (seed 1, 100 s: 41858 packets against 22776),
// and the access point never discards a datagram on a full buffer.
TEST_F(WlanSnoop, AgentHidesRandomRadioLossesFromTheServer) {
    const RandomDownload on = check_random_download("wlan_snoop_random_on.json");
    const RandomDownload off = check_random_download("wlan_snoop_random_off.json");
    EXPECT_GE(on.packets, 1.5 * off.packets);
    EXPECT_EQ(on.discarded, 0.0) << "no sample of \"Wireless Lan.Dropped Data Packets (packets/sec)\"";
    std::printf(
        "mobile packets received under random losses: snoop on %.0f, off %.0f, on/off %.3f; router frames failed "
        "%.0f of %.0f on, %.0f of %.0f off\n",
        on.packets, off.packets, off.packets > 0 ? on.packets / off.packets : 0.0, on.failed, on.frames, off.failed,
        off.frames);
}

}  // namespace
