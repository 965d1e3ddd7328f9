// The IGMP test scenario (tests/data/scenarios/ip_igmp.json): the wireless LAN's
// access point "router" is the multicast router, "mobile_a" and "mobile_b"
// are hosts, every timer runs ("IGMP Sim Efficiency" disabled). The
// membership stand-in has mobile_a join 224.1.1.1 at 30 s and leave it at
// 300 s. The router queries at start-up, every Startup Query Interval
// (10 s) until three queries are out, then every Query Interval (125 s);
// mobile_a reports at its join and once more after the Unsolicited Report
// Interval (10 s), answers the two queries that find it a member within
// the Query Response Interval (10 s), and sends a Leave Group message at
// its leave, which the router answers with Last Member Query Count (2)
// group-specific queries one Last Member Query Interval (1 s) apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ip_rte_v4_test_support.h"
#include "results.h"
#include "tm_gna_mcast.h"

namespace {

using ipscn::Outcome;

class IpIgmpScenario : public iprt::IpRteV4 {};

// The times of the 1.0 writes of a statistic of one IP module.
std::vector<double> message_times(const std::string &owner, const std::string &name) {
    std::vector<double> times;
    for (const auto &st : simk::stats_records())
        if (st.name == name && st.owner_name == owner)
            for (const auto &v : st.values)
                if (v.second == 1.0) times.push_back(v.first);
    return times;
}

TEST_F(IpIgmpScenario, QueriesReportsAndTheLeaveOfOneMember) {
    const std::string results = ::testing::TempDir() + "/ip_igmp.results.sqlite";
    const Outcome o = run_test_scenario(
        "ip_igmp.json",
        [] {
            const IpT_Address group = ip_address_create("224.1.1.1");
            gna_multicast_addresses_register(mt::obj("wlan.mobile_a"), group, 30.0);
            gna_multicast_addresses_deregister(mt::obj("wlan.mobile_a"), group, 300.0);
            return std::string();
        },
        results);
    ASSERT_EQ(o.result.status, 0) << o.fatal() << o.result.error;

    const auto router_sent = message_times("wlan.router.ip", "IGMP Router.IGMP Traffic Sent (packets/sec)");
    ASSERT_EQ(router_sent.size(), 8u);
    const double general[] = {0.0, 10.0, 20.0, 145.0, 270.0};
    for (size_t k = 0; k < 5; k++) EXPECT_DOUBLE_EQ(router_sent[k], general[k]) << k;
    const double u = router_sent[5];
    EXPECT_GT(u, 300.0) << "the first group-specific query answers the leave";
    EXPECT_LT(u, 300.1);
    EXPECT_DOUBLE_EQ(router_sent[6], u + 1.0);
    EXPECT_DOUBLE_EQ(router_sent[7], 395.0);
    // Every one left through IP, the group process's queries too; the
    // router's other multicast datagrams are its PIM-SM Hellos, each taken
    // out with the IP send that follows it.
    const auto pim_sent = message_times("wlan.router.ip", "PIM-SM.PIM-SM Control Traffic Sent (packets/sec)");
    EXPECT_FALSE(pim_sent.empty());
    std::vector<double> ip_sent = message_times("wlan.router.ip", "IP.Multicast Traffic Sent (packets/sec)");
    for (double hello : pim_sent) {
        const auto it =
            std::find_if(ip_sent.begin(), ip_sent.end(), [&](double t) { return std::abs(t - hello) < 0.01; });
        ASSERT_NE(it, ip_sent.end()) << "Hello at " << hello;
        ip_sent.erase(it);
    }
    ASSERT_EQ(ip_sent.size(), router_sent.size());
    for (size_t k = 0; k < ip_sent.size(); k++) EXPECT_NEAR(ip_sent[k], router_sent[k], 0.01) << k;

    const auto host_sent = message_times("wlan.mobile_a.ip", "IGMP Host.IGMP Traffic Sent (packets/sec)");
    ASSERT_EQ(host_sent.size(), 5u);
    EXPECT_DOUBLE_EQ(host_sent[0], 30.0);
    EXPECT_DOUBLE_EQ(host_sent[1], 40.0);
    EXPECT_GT(host_sent[2], 145.0);
    EXPECT_LE(host_sent[2], 155.1);
    EXPECT_GT(host_sent[3], 270.0);
    EXPECT_LE(host_sent[3], 280.1);
    EXPECT_DOUBLE_EQ(host_sent[4], 300.0);
    EXPECT_TRUE(message_times("wlan.mobile_b.ip", "IGMP Host.IGMP Traffic Sent (packets/sec)").empty());

    EXPECT_EQ(message_times("wlan.router.ip", "IGMP Router.IGMP Traffic Received (packets/sec)").size(), 5u);
    for (const auto &entry : simk::log_entries()) {
        const simk::LogHandleRecord &handle = simk::log_handles().at((size_t)entry.log_id - 1);
        EXPECT_FALSE((handle.subject == "IGMP Host" || handle.subject == "IGMP Router") &&
                     handle.log_class == "Model_Internals_Error")
            << entry.text;
    }
}

}  // namespace
