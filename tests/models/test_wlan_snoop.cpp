// The shipped Snoop scenarios: one mobile downloads from the wired server
// for 100 s through "wlan_router_snoop", whose packet error generator drops
// every segment other than SYN and FIN towards the mobile during seconds 3
// and 4 of every 5. scenarios/wlan_snoop_on.json runs the agent,
// scenarios/wlan_snoop_off.json leaves it in place as a pass-through; the
// runs differ in nothing else. The tests read the results files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "wlan_scenario_results.h"

namespace {

using wlanres::ShippedRun;

class WlanSnoop : public mt::FreshLibrary {};

constexpr const char *kMobileTcp = "wlan.mobile_0.tcp";
constexpr const char *kAgent = "wlan.router.snoop";
constexpr const char *kGenerator = "wlan.router.peg";
constexpr double kTimeoutInt = 0.1;  // the agent's "timeout_int" in both files

// An optimised build runs the scenarios as shipped, 100 s; an unoptimised
// one (the sanitizer build, some forty times slower) stops them after five
// of the twenty outage cycles.
#ifdef NDEBUG
constexpr double kDuration = 100.0;
#else
constexpr double kDuration = 26.0;
#endif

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
    const ShippedRun run(file, kDuration < 100.0 ? kDuration : 0.0);
    EXPECT_EQ(run.outcome.result.status, 0) << run.outcome.fatal();
    EXPECT_EQ(run.outcome.result.end_time, kDuration);
    const wlanres::Results res = run.results();

    for (const char *tcp : {"server.tcp", kMobileTcp}) EXPECT_EQ(res.get(tcp, "TCP.Connection Aborts").max, 0.0) << tcp;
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

}  // namespace
