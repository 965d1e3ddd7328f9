// The shipped scenario rsvp_path: one unicast sender's Path over two
// routers, its refreshes and its Path Tear, by hand values.
//
// A Path is 84 bytes (832 bits as a datagram): each hop takes 1e-4 s of
// IP service out, 832 / 1e6 s on the link with 0.001 s of delay and 1e-4 s
// of IP service in, 0.002032 s. A Path Tear is 76 bytes (768 bits as a
// datagram), 0.001968 s a hop.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "ip_scenario_run.h"
#include "results.h"

namespace {

using Series = std::vector<std::pair<double, double>>;

class RsvpPathScenario : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        outcome = new ipscn::Outcome(ipscn::run_text(ipscn::test_scenario_text("rsvp_path.json"), {}, [](simk::RunOptions &o) {
            o.record_all_values = true;
            ipscn::test_scenario_origin(o);
        }));
        series = new std::map<std::string, Series>;
        for (const auto &st : simk::stats_records()) (*series)[st.owner_name + "/" + st.display_name] = st.values;
        log_subjects = new std::vector<std::string>;
        for (const auto &e : simk::log_entries()) {
            const auto &h = simk::log_handles()[(size_t)e.log_id - 1];
            log_subjects->push_back(h.subject + ": " + e.text);
        }
    }
    static void TearDownTestSuite() {
        delete outcome;
        delete series;
        delete log_subjects;
    }
    static const Series &of(const std::string &owner, const std::string &name) { return (*series)[owner + "/" + name]; }
    // The times at which the statistic was written a value above 0.
    static std::vector<double> times_of_ones(const Series &s) {
        std::vector<double> out;
        for (const auto &v : s)
            if (v.second > 0.0) out.push_back(v.first);
        return out;
    }
    static ipscn::Outcome *outcome;
    static std::map<std::string, Series> *series;
    static std::vector<std::string> *log_subjects;
};

ipscn::Outcome *RsvpPathScenario::outcome = nullptr;
std::map<std::string, Series> *RsvpPathScenario::series = nullptr;
std::vector<std::string> *RsvpPathScenario::log_subjects = nullptr;

TEST_F(RsvpPathScenario, RunsToItsEndCleanly) {
    ASSERT_EQ(outcome->result.status, 0) << outcome->fatal();
    for (const auto &leak : outcome->result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    for (const auto &entry : *log_subjects) EXPECT_NE(entry.rfind("RSVP:", 0), 0u) << entry;
}

TEST_F(RsvpPathScenario, TheReceiverGetsOnePathUpcall) {
    const Series &upcalls = of("host_b.rsvp_app", "RSVP Client.Upcalls");
    ASSERT_EQ(upcalls.size(), 1u) << "the refreshes change nothing";
    EXPECT_EQ(upcalls[0].second, 1.0);
    EXPECT_NEAR(upcalls[0].first, 1.006096, 1e-9);
    const Series &rate = of("host_b.rsvp_app", "RSVP Client.Path Upcall Bucket Rate");
    ASSERT_EQ(rate.size(), 1u);
    EXPECT_EQ(rate[0].second, 50000.0);
    EXPECT_NE(outcome->checked.find("host_b upcall 1 session 10.0.3.2:5000/17 flow 50000/10000 sender 10.0.1.2:4000"),
              std::string::npos)
        << outcome->checked;
    EXPECT_NE(outcome->checked.find("outgoing none"), std::string::npos) << "no incoming traffic was given";
}

// One Path state at every node from the Path's arrival to the Path Tear's.
TEST_F(RsvpPathScenario, EveryNodeHoldsThePathStateUntilThePathTear) {
    const struct {
        const char *node;
        double arrival, tear;
    } nodes[] = {{"host_a", 1.0, 100.0},
                 {"router_1", 1.002032, 100.001968},
                 {"router_2", 1.004064, 100.003936},
                 {"host_b", 1.006096, 100.005904}};
    for (const auto &n : nodes) {
        SCOPED_TRACE(n.node);
        const Series &count = of(std::string(n.node) + ".rsvp", "RSVP.Number of Path States");
        const std::vector<double> ones = times_of_ones(count);
        ASSERT_FALSE(ones.empty());
        EXPECT_NEAR(ones.front(), n.arrival, 1e-9);
        EXPECT_LT(ones.back(), n.tear) << "no value 1 after the Path Tear";
        bool zero_at_tear = false;
        for (const auto &v : count) {
            EXPECT_TRUE(v.second == 0.0 || v.second == 1.0) << v.first << ": " << v.second;
            zero_at_tear = zero_at_tear || (std::fabs(v.first - n.tear) < 1e-9 && v.second == 0.0);
        }
        EXPECT_TRUE(zero_at_tear) << "the state goes with the Path Tear";
    }
}

// The sender and the first router refresh at periods of their own, each
// exactly periodic: the first Path, every k x R before the Path Tear, then
// the Path Tear.
TEST_F(RsvpPathScenario, PathMessagesFollowEachNodesRefreshPeriod) {
    const struct {
        const char *node;
        double first, tear;
    } nodes[] = {{"host_a", 1.0, 100.0}, {"router_1", 1.002032, 100.001968}};
    double periods[2] = {0, 0};
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(nodes[i].node);
        const std::vector<double> sent =
            times_of_ones(of(std::string(nodes[i].node) + ".rsvp", "RSVP.Path Messages Sent (packets/sec)"));
        ASSERT_GE(sent.size(), 3u);
        const double r = sent[1];
        periods[i] = r;
        EXPECT_GE(r, 15.0);
        EXPECT_LT(r, 45.0);
        EXPECT_NEAR(sent.front(), nodes[i].first, 1e-9);
        EXPECT_NEAR(sent.back(), nodes[i].tear, 1e-9);
        EXPECT_EQ(sent.size(), (size_t)std::floor(nodes[i].tear / r) + 2);
        for (size_t k = 1; k + 1 < sent.size(); k++) EXPECT_NEAR(sent[k], (double)k * r, 1e-6) << k;
    }
    EXPECT_NE(periods[0], periods[1]) << "each node draws its own period";
}

}  // namespace
