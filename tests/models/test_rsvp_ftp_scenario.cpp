// The shipped scenario rsvp_ftp: the wired FTP download of app_ftp with
// RSVP on every interface (C = 1e6 bits/s, 75 % reservable: w = r x 800 /
// C) and two connections at every request time (15, 35, 55, 75, 95 s).
// Each connection's client announces its outbound flow (50000 bytes/s)
// with the inbound one (25000) as the traffic it expects back; the
// server's TPAL reserves the forward flow by "ftp_resv" ({-1, -1}: the
// Path's Tspec, w = 40) and announces the return flow, which the client's
// TPAL reserves (w = 20). At "router" interface 1 (W = 25 at first) the
// second forward flow is refused (40 > 35); the server retries it 0.2 s
// after its Resv Error with the retry part {20000, 10000} (w = 16, W = 81).
// Every connection's end withdraws both senders, and the Path Tears take
// every reservation away before the next round.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rsvp_scenario_run.h"

namespace {

using rsvpscn::Series;

const std::vector<double> kRounds = {15.0, 35.0, 55.0, 75.0, 95.0};

constexpr char kFtpFile[] = "rsvp_ftp.json";

// The values a series takes in [from, to).
std::vector<double> values_in(const Series &s, double from, double to) {
    std::vector<double> out;
    for (const auto &v : s)
        if (v.first >= from && v.first < to) out.push_back(v.second);
    return out;
}

class RsvpFtpScenario : public rsvpscn::Suite<kFtpFile> {};

TEST_F(RsvpFtpScenario, RunsToItsEndWithNothingLeft) {
    ASSERT_EQ(run->outcome.result.status, 0) << run->outcome.fatal();
    for (const auto &leak : run->outcome.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    for (const char *node : {"client", "router", "server"}) {
        const Series &s = of(std::string(node) + ".rsvp", "RSVP.Number of Path States");
        ASSERT_FALSE(s.empty()) << node;
        EXPECT_EQ(s.back().second, 0.0) << node;
    }
    for (const char *node : {"client", "server"})
        EXPECT_EQ(last_written(std::string(node) + ".tcp", "TCP.Connection Aborts"), 0.0) << node;
}

TEST_F(RsvpFtpScenario, AdmissionsAndRefusalsCountedPerNode) {
    const struct {
        const char *node;
        double success, reject;
    } nodes[] = {{"router", 20, 5}, {"client", 10, 0}, {"server", 10, 0}};
    for (const auto &n : nodes) {
        const std::string owner = std::string(n.node) + ".rsvp";
        EXPECT_EQ(last_written(owner, "RSVP.Number of Successful Requests"), n.success) << n.node;
        EXPECT_EQ(last_written(owner, "RSVP.Number of Rejected Requests"), n.reject) << n.node;
    }
}

// Per round, on each hop: the reservations rise to their sum and fall back
// to 0 before the next round; forward flows go through router interface 1
// and the client's interface 0, return flows through router interface 0
// and the server's.
TEST_F(RsvpFtpScenario, EveryRoundReservesAndReleasesEveryHop) {
    const struct {
        const char *owner, *name;
        double peak;
    } hops[] = {{"router.ip", "RSVP Allocated Bandwidth (bytes/sec)IF1", 70000},
                {"client.ip", "RSVP Allocated Bandwidth (bytes/sec)IF0", 70000},
                {"router.ip", "RSVP Allocated Bandwidth (bytes/sec)IF0", 50000},
                {"server.ip", "RSVP Allocated Bandwidth (bytes/sec)IF0", 50000}};
    for (const auto &h : hops) {
        SCOPED_TRACE(std::string(h.owner) + " " + h.name);
        const Series &s = of(h.owner, h.name);
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(s.back().second, 0.0);
        for (double start : kRounds) {
            SCOPED_TRACE(start);
            const std::vector<double> v = values_in(s, start, start + 20.0);
            ASSERT_FALSE(v.empty());
            double peak = 0.0;
            for (double x : v) peak = std::max(peak, x);
            EXPECT_EQ(peak, h.peak);
            EXPECT_EQ(v.back(), 0.0) << "left reserved after the round";
        }
    }
}

// At router interface 1 the first forward flow is admitted (50000), the
// retried second one adds 20000 between 0.2 s and 0.25 s after the
// refusal.
TEST_F(RsvpFtpScenario, TheRefusedForwardFlowIsRetriedAtTheLowerRate) {
    const Series &s = of("router.ip", "RSVP Allocated Bandwidth (bytes/sec)IF1");
    for (double start : kRounds) {
        SCOPED_TRACE(start);
        double at_50000 = -1.0, at_70000 = -1.0;
        for (const auto &v : s) {
            if (v.first < start || v.first >= start + 20.0) continue;
            if (v.second == 50000 && at_50000 < 0.0) at_50000 = v.first;
            if (v.second == 70000 && at_70000 < 0.0) at_70000 = v.first;
        }
        ASSERT_GE(at_50000, 0.0);
        ASSERT_GE(at_70000, 0.0);
        EXPECT_GE(at_70000 - at_50000, 0.2);
        EXPECT_LT(at_70000 - at_50000, 0.25);
    }
}

// The server logs five Resv Errors (one per round) and at least ten
// confirmations; the client exactly ten, one per return reservation.
TEST_F(RsvpFtpScenario, TheReceiversLogErrorsAndConfirmations) {
    int server_errors = 0, server_confirms = 0, client_confirms = 0, client_errors = 0;
    for (const auto &e : run->entries) {
        const auto &h = run->handles[(size_t)e.log_id - 1];
        if (h.subject != "RSVP" || h.log_class != "Results") continue;
        const bool error = e.text.find("received a Resv Error message") != std::string::npos;
        const bool confirm = e.text.find("received a Resv Confirmation") != std::string::npos;
        if (e.owner == "server.rsvp") {
            server_errors += error;
            server_confirms += confirm;
        } else if (e.owner == "client.rsvp") {
            client_errors += error;
            client_confirms += confirm;
        } else {
            ADD_FAILURE() << e.owner << ": " << e.text;
        }
    }
    EXPECT_EQ(server_errors, 5);
    EXPECT_GE(server_confirms, 10);
    EXPECT_EQ(client_errors, 0);
    EXPECT_EQ(client_confirms, 10);
}

// Every get completes, on both rows, within 5 s: two 100000-byte
// transfers share the server's 1 Mbit/s link (about 1.7 s of
// transmission), so the 95 s round ends before the run.
TEST_F(RsvpFtpScenario, EveryDownloadCompletes) {
    for (int index : {0, 1}) {
        SCOPED_TRACE(index);
        const Series &sizes = run->indexed["client.app/Client Ftp.Download File Size (bytes)/" + std::to_string(index)];
        const Series &times =
            run->indexed["client.app/Client Ftp.Download Response Time (sec)/" + std::to_string(index)];
        ASSERT_EQ(sizes.size(), kRounds.size());
        ASSERT_EQ(times.size(), kRounds.size());
        for (const auto &v : sizes) EXPECT_EQ(v.second, 100000.0);
        for (const auto &v : times) EXPECT_LT(v.second, 5.0);
    }
}

}  // namespace
