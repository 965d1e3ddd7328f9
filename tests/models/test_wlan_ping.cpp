// The wireless ping test scenario (tests/data/scenarios/wlan_ping.json): mobile_0 pings the wired server
// through the router, which is the wireless LAN's access point. Each
// response time is worked out from the scenario's own attributes: six IP
// services (1/"service_rate" each), one wireless crossing each way (the
// 736-bit echo datagram plus the data frame's 256 header bits at the MAC's
// "Data Rate"; the medium has been idle for longer than DIFS, so each frame
// goes out at once, and the link-layer ACK follows the delivery up) and one
// wired crossing each way (size / "data rate" + "delay"). The 2 m radio
// paths add a few hundredths of a microsecond. The run loads the node
// models of scenarios/wlan_nodes.json and tests/data/scenarios/
// wlan_test_nodes.json through the scenario's include, so this test is
// also the one that runs them.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ip_rte_v4_test_support.h"
#include "results.h"

namespace {

using ipscn::Outcome;

class WlanPing : public iprt::IpRteV4 {};

// The (time, value) writes of a statistic of mobile_0's IP.
std::vector<std::pair<double, double>> writes(const std::string &name) {
    for (const auto &st : simk::stats_records())
        if (st.name == name && st.index == 0 && st.owner_name == "wlan.mobile_0.ip") return st.values;
    return {};
}

TEST_F(WlanPing, FiveRepliesEachAfterOneWirelessAndOneWiredCrossingEachWay) {
    static double service = 0, mac_rate = 0, link_rate = 0, link_delay = 0;
    const std::string results = ::testing::TempDir() + "/wlan_ping.results.sqlite";
    const Outcome o = run_test_scenario(
        "wlan_ping.json",
        [] {
            prim_ima_obj_attr_get(mt::obj("wlan.mobile_0.ip"), "service_rate", &service);
            Objid params = PRIMC_OBJID_INVALID;
            prim_ima_obj_attr_get(mt::obj("wlan.mobile_0.mac"), "Wireless LAN Parameters", &params);
            prim_ima_obj_attr_get(prim_topo_child(params, PRIMC_OBJTYPE_COMPOUND_ROW, 0), "Data Rate", &mac_rate);
            prim_ima_obj_attr_get(mt::obj("router-server"), "data rate", &link_rate);
            prim_ima_obj_attr_get(mt::obj("router-server"), "delay", &link_delay);
            return std::string();
        },
        results);
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    ASSERT_GT(service, 0.0);
    ASSERT_GT(mac_rate, 0.0);
    ASSERT_GT(link_rate, 0.0);
    const double datagram = (64 + 8) * 8 + 160, frame_header = 256;
    const double expected =
        6 / service + 2 * (datagram + frame_header) / mac_rate + 2 * (datagram / link_rate + link_delay);
    EXPECT_NEAR(expected, 0.0207951, 1e-7) << "the attributes of the scenario";

    const auto sent = writes("IP.Ping Requests Sent (packets)");
    ASSERT_EQ(sent.size(), 5u);
    for (size_t k = 0; k < 5; k++) EXPECT_DOUBLE_EQ(sent[k].first, 1.0 + (double)k);
    const auto replies = writes("IP.Ping Replies Received (packets)");
    EXPECT_EQ(replies.size(), 5u);
    const auto responses = writes("IP.Ping Response Time (sec)");
    ASSERT_EQ(responses.size(), 5u);
    for (size_t k = 0; k < 5; k++) {
        EXPECT_NEAR(responses[k].first, 1.0 + (double)k + expected, 1e-6) << k;
        EXPECT_NEAR(responses[k].second, expected, 1e-6) << k;
    }

    // The results file holds the five responses.
    std::ostringstream listed;
    std::string error;
    ASSERT_TRUE(simk::results_list(results, listed, error)) << error;
    const std::string text = listed.str();
    const std::string key = "\twlan.mobile_0.ip\tIP.Ping Response Time (sec)\t0\t5\t";
    const size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos) << text;
    double mean = 0, lo = 0, hi = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + at + key.size(), "%lf\t%lf\t%lf", &mean, &lo, &hi), 3) << text;
    EXPECT_NEAR(lo, expected, 1e-6);
    EXPECT_NEAR(hi, expected, 1e-6);
    std::remove(results.c_str());
}

// mobile_0 pings mobile_1 through the router, the wireless LAN's access
// point, which relays each request and each reply within the subnet. A
// relayed frame arrives within the contention window that follows the
// router's own last exchange, and must go out when that window ends:
// every reply comes within a few milliseconds, over seeds 1 to 8.
TEST_F(WlanPing, PingsBetweenTwoMobilesAreRelayedAtOnceUnderEverySeed) {
    std::string text = ipscn::test_scenario_text("wlan_ping.json");
    const std::string server = "\"IP Address\": \"192.0.0.1\"", mobile_1 = "\"IP Address\": \"192.0.1.3\"";
    ASSERT_NE(text.find(server), std::string::npos);
    text.replace(text.find(server), server.size(), mobile_1);
    // mobile_1 after mobile_0, the subnet's last node, whose entry ends
    // with its ping's repetition.
    const std::string mobile_0_end = "\"Inter-repetition Time\": \"10\"}]}]}}}";
    ASSERT_NE(text.find(mobile_0_end), std::string::npos);
    text.insert(text.find(mobile_0_end) + mobile_0_end.size(),
                R"(, {"name": "mobile_1", "model": "wlan_mobile", "geo_x": 4.0})");
    for (int seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        const Outcome o = ipscn::run_text(text, {{"seed", std::to_string(seed)}}, [](simk::RunOptions &opt) {
            ipscn::test_scenario_origin(opt);
            opt.record_all_values = true;
        });
        ASSERT_EQ(o.result.status, 0) << o.fatal();
        const auto responses = writes("IP.Ping Response Time (sec)");
        ASSERT_EQ(responses.size(), 5u);
        for (const auto &[t, v] : responses) {
            EXPECT_GT(v, 0.0) << t;
            EXPECT_LT(v, 0.005) << t;
        }
    }
}

}  // namespace
