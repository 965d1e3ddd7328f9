// The shipped scenario rsvp_teardown: two flows of one sender, each of
// 30000 bytes/s (w = 30000 x 800 / 1e6 = 24), reserved with Fixed Filter.
// router_2 admits both (25 + 24 + 24 = 73 <= 75); router_1's interface,
// 40 % reservable, admits A (W = 60 + 24 = 84) and refuses B (24 > 16):
// its Resv Error goes back to host_b through router_2, which blockades B
// towards router_1. host_b releases B at 20 s (nothing goes upstream); the
// senders' Path Tears at 40 s and 45 s take every reservation away.
//
// Per hop 1e-4 s of IP service at each end and the link (1e6 bits/s, 1 ms),
// plus the queue's own transmission on a queued interface: a Resv (960
// bits as a datagram, unqueued) 0.00216 s, a Resv Error (928 bits, queued)
// 0.003056 s, a Resv Confirm (896 bits) 0.002992 s, a Path Tear (768 bits)
// 0.002736 s.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rsvp_scenario_run.h"

namespace {

using rsvpscn::Series;

constexpr char kTeardownFile[] = "rsvp_teardown.json";
class RsvpTeardownScenario : public rsvpscn::Suite<kTeardownFile, rsvpscn::Where::test> {};

TEST_F(RsvpTeardownScenario, RunsToItsEndWithNothingLeft) {
    ASSERT_EQ(run->outcome.result.status, 0) << run->outcome.fatal();
    for (const auto &leak : run->outcome.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    for (const char *node : {"host_a", "router_1", "router_2", "host_b"})
        for (const char *name : {"RSVP.Number of Path States", "RSVP.Number of Resv States"}) {
            const Series &s = of(std::string(node) + ".rsvp", name);
            ASSERT_FALSE(s.empty()) << node << " " << name;
            EXPECT_EQ(s.back().second, 0.0) << node << " " << name;
        }
}

// B's reservation at router_2 stays from host_b's release at 20 s until
// B's Path Tear: the release sends nothing upstream.
TEST_F(RsvpTeardownScenario, ReservationsFollowAdmissionsAndPathTears) {
    const struct {
        const char *owner, *name;
        std::vector<double> values, at;
    } hops[] = {{"router_2.ip",
                 "RSVP Allocated Bandwidth (bytes/sec)IF1",
                 {0, 30000, 30000, 60000, 60000, 30000, 30000, 0},
                 {5.00216, 5.00216, 10.00216, 10.00216, 40.005472, 40.005472, 45.005472, 45.005472}},
                {"router_1.ip",
                 "RSVP Allocated Bandwidth (bytes/sec)IF1",
                 {0, 30000, 30000, 0},
                 {5.00432, 5.00432, 40.002736, 40.002736}},
                {"host_a.ip", "RSVP Allocated Bandwidth (bytes/sec)IF0", {0, 30000, 30000, 0}, {5.00648, 5.00648, 40, 40}}};
    for (const auto &h : hops) {
        SCOPED_TRACE(h.owner);
        const Series &s = of(h.owner, h.name);
        ASSERT_EQ(s.size(), h.values.size());
        for (size_t k = 0; k < s.size(); k++) {
            EXPECT_EQ(s[k].second, h.values[k]) << k;
            EXPECT_NEAR(s[k].first, h.at[k], 1e-9) << k;
        }
    }
    const struct {
        const char *node;
        double success, reject;
    } nodes[] = {{"router_2", 2, 0}, {"router_1", 1, 1}, {"host_a", 1, 0}, {"host_b", 0, 0}};
    for (const auto &n : nodes) {
        SCOPED_TRACE(n.node);
        const std::string owner = std::string(n.node) + ".rsvp";
        EXPECT_EQ(last_written(owner, "RSVP.Number of Successful Requests"), n.success);
        EXPECT_EQ(last_written(owner, "RSVP.Number of Rejected Requests"), n.reject);
    }
    const Series &rejected = of("router_1.rsvp", "RSVP.Number of Rejected Requests");
    ASSERT_FALSE(rejected.empty());
    EXPECT_NEAR(rejected.front().first, 10.00432, 1e-9);
}

// The refusal: router_2 records one blockade state when the error passes
// (10.00432 + 0.003056) and host_b's client gets one upcall for its one
// reservation of B when it arrives (+ 0.003056).
TEST_F(RsvpTeardownScenario, TheRefusalBlockadesAtRouter2AndReachesTheReceiversApplication) {
    double first_blockade = -1.0, most = 0.0;
    for (const auto &v : of("router_2.rsvp", "RSVP.Number of Blockade States")) {
        if (v.second > 0.0 && first_blockade < 0.0) first_blockade = v.first;
        if (v.second > most) most = v.second;
    }
    EXPECT_NEAR(first_blockade, 10.007376, 1e-9);
    EXPECT_EQ(most, 1.0);
    const Series &upcalls = of("host_b.rsvp_app", "RSVP Client.Upcalls");
    ASSERT_EQ(upcalls.size(), 3u);
    EXPECT_EQ(upcalls[0].second, 1.0);
    EXPECT_EQ(upcalls[1].second, 1.0);
    EXPECT_EQ(upcalls[2].second, 4.0);
    EXPECT_NEAR(upcalls[2].first, 10.010432, 1e-9);
    for (const char *node : {"host_a", "router_1"})
        EXPECT_EQ(last_written(std::string(node) + ".rsvp", "RSVP.Number of Blockade States"), 0.0) << node;
}

// host_b logs A's confirmation (host_a answers at 5.00648 s, three queued
// hops back) and the Resv Error; B, refused upstream, is never confirmed.
TEST_F(RsvpTeardownScenario, TheReceiverLogsTheConfirmationOfAAndTheErrorOfB) {
    std::vector<std::string> rsvp;
    for (const auto &e : run->entries) {
        const auto &h = run->handles[(size_t)e.log_id - 1];
        if (h.subject != "RSVP") continue;
        EXPECT_EQ(e.owner, "host_b.rsvp") << e.text;
        rsvp.push_back(h.log_class + " " + std::to_string(e.time));
    }
    EXPECT_EQ(rsvp, (std::vector<std::string>{"Results 5.015456", "Results 10.010432"}));
}

}  // namespace
