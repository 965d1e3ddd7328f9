// The shipped scenario rsvp_resv: two flows of one sender reserved hop by
// hop with the Fixed Filter style, admitted or refused by the reserved WFQ
// queues of the interfaces the data leaves by, by hand values.
//
// Each admission runs at C = 1,000,000 bits/s with 75 % reservable: a flow
// of r bytes/s weighs w = r x 800 / C on top of the 25 the interface keeps.
// A Resv with a confirmation request is 100 bytes (960 bits as a
// datagram): 1e-4 + 960 / 1e6 + 0.001 + 1e-4 = 0.00216 s a hop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rsvp_scenario_run.h"

namespace {

using rsvpscn::Series;
using ResvRun = rsvpscn::Run;

ResvRun *run_scenario(const std::vector<std::pair<std::string, std::string>> &edits) {
    return rsvpscn::run_scenario("rsvp_resv.json", edits, rsvpscn::Where::test);
}

class RsvpResvScenario : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { run = run_scenario({}); }
    static void TearDownTestSuite() { delete run; }
    static const Series &of(const std::string &owner, const std::string &name) {
        return run->series[owner + "/" + name];
    }
    static ResvRun *run;
};

ResvRun *RsvpResvScenario::run = nullptr;

TEST_F(RsvpResvScenario, RunsToItsEndWithNothingLeft) {
    ASSERT_EQ(run->outcome.result.status, 0) << run->outcome.fatal();
    for (const auto &leak : run->outcome.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
}

// A: 50000 (w 40, W 65), 60000 (w 48, W 73), lowered to 30000 (W 49);
// B refused at 10 s by router_2 (40 > 35), admitted at 35 s (W 89).
TEST_F(RsvpResvScenario, EveryHopInstallsTheSameReservationsOneHopApart) {
    const struct {
        const char *owner, *name;
        double delay;
    } hops[] = {{"router_2.ip", "RSVP Allocated Bandwidth (bytes/sec)IF1", 0.00216},
                {"router_1.ip", "RSVP Allocated Bandwidth (bytes/sec)IF1", 0.00432},
                {"host_a.ip", "RSVP Allocated Bandwidth (bytes/sec)IF0", 0.00648}};
    const std::vector<double> values = {0, 50000, 50000, 60000, 60000, 30000, 30000, 80000};
    const std::vector<double> at = {5, 5, 15, 15, 25, 25, 35, 35};
    for (const auto &h : hops) {
        SCOPED_TRACE(h.owner);
        const Series &s = of(h.owner, h.name);
        ASSERT_EQ(s.size(), values.size());
        for (size_t k = 0; k < s.size(); k++) {
            EXPECT_EQ(s[k].second, values[k]) << k;
            EXPECT_NEAR(s[k].first, at[k] + h.delay, 1e-9) << k;
        }
    }
}

TEST_F(RsvpResvScenario, AdmissionCountersCountEachAddOrModifyOnce) {
    const struct {
        const char *node;
        double success, reject;
    } nodes[] = {{"router_2", 4, 1}, {"router_1", 4, 0}, {"host_a", 4, 0}, {"host_b", 0, 0}};
    for (const auto &n : nodes) {
        SCOPED_TRACE(n.node);
        const std::string owner = std::string(n.node) + ".rsvp";
        for (const auto &[name, expected] : {std::pair{"RSVP.Number of Successful Requests", n.success},
                                             std::pair{"RSVP.Number of Rejected Requests", n.reject}}) {
            double last = 0.0;
            for (const auto &v : of(owner, name))
                if (v.second > 0.0) last = v.second;
            EXPECT_EQ(last, expected) << name;
        }
    }
}

// Besides the style conflict and the unannounced flow, host_b logs the
// confirmations of the reservations admitted on every hop and router_2's
// refusal of B at 10 s (a Resv Error, one hop back).
TEST_F(RsvpResvScenario, TheReceiverLogsConfirmationsTheRefusalTheConflictAndTheUnannouncedFlow) {
    std::vector<std::string> rsvp;
    for (const auto &e : run->entries) {
        const auto &h = run->handles[(size_t)e.log_id - 1];
        if (h.subject != "RSVP") continue;
        EXPECT_EQ(e.owner, "host_b.rsvp") << e.text;
        rsvp.push_back(h.log_class + " " + std::to_string(e.time));
        if (h.log_class == "Protocol_Warning") {
            EXPECT_NE(e.text.find("Reserve"), std::string::npos) << e.text;
            EXPECT_NE(e.text.find("5002"), std::string::npos) << e.text;
        }
    }
    EXPECT_EQ(rsvp, (std::vector<std::string>{"Results 5.015456", "Results 10.005216", "Results 15.015456",
                                              "Results 25.015456", "Results 35.015456",
                                              "Model_Configuration_Error 45.000000", "Protocol_Warning 50.000000"}));
}

// With refreshes on, every hop keeps both reservations while the
// receiver's application holds them: still after 10 x L x R (L = 3, R
// below 45 s), and at 250 s as in a 300 s run.
TEST(RsvpResvScenarioRefreshed, ReservationsStandWhileTheReceiverRefreshesThem) {
    ResvRun *r = run_scenario({{"\"RSVP Sim Efficiency\": true", "\"RSVP Sim Efficiency\": false"},
                           {"\"duration\": 60.0", "\"duration\": 1400.0"}});
    ASSERT_EQ(r->outcome.result.status, 0) << r->outcome.fatal();
    for (const auto &leak : r->outcome.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    for (const char *node : {"router_2", "router_1", "host_a"}) {
        SCOPED_TRACE(node);
        const Series &count = r->series[std::string(node) + ".rsvp/RSVP.Number of Resv States"];
        for (const double after : {250.0, 1350.0}) {
            double late = -1.0;
            for (const auto &v : count)
                if (v.first > after && v.first < after + 50.0 && v.second > 0.0) late = v.second;
            EXPECT_EQ(late, 2.0) << after;
        }
    }
    delete r;
}

}  // namespace
