// The G/G/1 waiting-time estimator, the models' object states and the busy
// periods announced to objects.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "results.h"

namespace {

class Qwait : public kt::KernelTest {};

// Runs body in the begin-simulation invocation of module "probe".
simk::RunResult run_probe(std::function<void()> body, uint64_t seed = 1, double duration = 10.0) {
    static std::function<void()> s_body;
    s_body = std::move(body);
    tm_hooks()["probe"] = [](TmHookCtx &c) {
        if (c.invocation == 0) s_body();
    };
    kt::Scenario s;
    s.module("probe").module("other");
    s.duration = duration;
    simk::RunOptions o = kt::options_for(s.text());
    o.seed = seed;
    return simk::run(o);
}

// Background of constant jobs of S seconds arriving as a Poisson process
// of rate lambda (an M/D/1 queue); a long gap is given the queue's mean.
constexpr double kS = 0.001;
double md1_work(void *, double) { return kS; }
double md1_interarrival(void *, double rate) { return -std::log(1.0 - prim_dist_uniform(1.0)) / rate; }
double md1_long(void *state, double, double, double) { return *static_cast<double *>(state); }

double exponential(double mean) { return -mean * std::log(1.0 - prim_dist_uniform(1.0)); }

// The waits seen by n explicit packets (no service of their own) arriving
// at exponential gaps of mean gap, the background at utilization rho.
std::vector<double> md1_waits(double rho, int n, double gap) {
    const double rate = rho / kS;
    double mean_wait = kS * rho / (2.0 * (1.0 - rho));
    PrimT_Qwait_Handle h = prim_dist_qwait_gg1_handle_create(0.0, md1_work, md1_interarrival, md1_long, 0.0, 150, 100);
    std::vector<double> waits;
    double t = 0.0;
    for (int i = 0; i < n; i++) {
        t += exponential(gap);
        waits.push_back(prim_dist_qwait_est(t, rate, &mean_wait, 0.0, &h));
    }
    return waits;
}

TEST_F(Qwait, WithNothingCarriedAndNoRateTheWaitIsZero) {
    int calls = 0;
    static int *s_calls;
    s_calls = &calls;
    auto counting = [](void *, double) {
        ++*s_calls;
        return 1.0;
    };
    PrimT_Qwait_Handle h = prim_dist_qwait_gg1_handle_create(0.0, counting, counting, nullptr, 0.0, 150, 100);
    EXPECT_EQ(prim_dist_qwait_est(5.0, 0.0, nullptr, 0.0, &h), 0.0);
    EXPECT_EQ(calls, 0);
    // The service time joins the carried work, which drains at rate 1.
    EXPECT_EQ(prim_dist_qwait_est(5.0, 0.0, nullptr, 2.0, &h), 0.0);
    EXPECT_EQ(h.busy_until, 7.0);
    EXPECT_EQ(h.last_time, 5.0);
    EXPECT_DOUBLE_EQ(prim_dist_qwait_est(6.5, 0.0, nullptr, 0.0, &h), 0.5);
    // A time before the last estimate is the last estimate's time.
    EXPECT_DOUBLE_EQ(prim_dist_qwait_est(1.0, 0.0, nullptr, 0.0, &h), 0.5);
    EXPECT_EQ(prim_dist_qwait_est(1.0, 0.0, nullptr, 0.0, nullptr), 0.0);
}

// A long gap goes to the interval procedure with the carried work; work
// that outlasts the interval is kept on top of what the procedure answers.
TEST_F(Qwait, LongGapsAndJobLimitsUseTheIntervalProcedure) {
    struct Call {
        double start, end, r;
    };
    static std::vector<Call> calls;
    calls.clear();
    auto interval = [](void *, double start, double end, double r) {
        calls.push_back({start, end, r});
        return 0.25;
    };
    auto one_second_apart = [](void *, double) { return 1.0; };
    auto tenth = [](void *, double) { return 0.1; };
    PrimT_Qwait_Handle h = prim_dist_qwait_gg1_handle_create(0.0, tenth, one_second_apart, interval, 0.0, 3, 100);
    // Rate 1: 100 s is the longest short gap; 10 s is short but reaches the
    // limit of 3 jobs at 3 s, the rest of the gap is one interval.
    EXPECT_DOUBLE_EQ(prim_dist_qwait_est(10.0, 1.0, nullptr, 5.0, &h), 0.25);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_DOUBLE_EQ(calls[0].start, 3.0);
    EXPECT_DOUBLE_EQ(calls[0].end, 10.0);
    EXPECT_DOUBLE_EQ(calls[0].r, 0.1);
    // 5.25 s carried, then a gap of 200 mean interarrival times (rate 100).
    EXPECT_DOUBLE_EQ(prim_dist_qwait_est(12.0, 100.0, nullptr, 0.0, &h), 3.25 + 0.25);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_DOUBLE_EQ(calls[1].r, 5.25);
}

TEST_F(Qwait, MeanOfMd1EstimatesMatchesTheFormula) {
    for (double rho : {0.3, 0.7}) {
        std::vector<double> waits;
        ASSERT_EQ(run_probe([&] { waits = md1_waits(rho, 200000, 0.01); }).status, 0);
        double sum = 0.0;
        for (double w : waits) sum += w;
        const double expected = kS * rho / (2.0 * (1.0 - rho));
        EXPECT_NEAR(sum / waits.size(), expected, 0.05 * expected) << "rho " << rho;
    }
}

TEST_F(Qwait, TheSameSeedGivesTheSameEstimates) {
    std::vector<double> a, b, c;
    run_probe([&] { a = md1_waits(0.6, 500, 0.01); }, 7);
    run_probe([&] { b = md1_waits(0.6, 500, 0.01); }, 7);
    run_probe([&] { c = md1_waits(0.6, 500, 0.01); }, 8);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

// States start empty in every run; announcements add up into the object's
// statistics; another kind is refused with a console warning.
TEST_F(Qwait, ObjectStatesAndAnnouncedBusyPeriods) {
    static int word = 0;
    for (int pass = 0; pass < 2; pass++) {
        std::string seen;
        testing::internal::CaptureStderr();
        const simk::RunResult r = run_probe([&] {
            const Objid other = kt::mod("other");
            seen = prim_ima_obj_state_get(other) == nullptr ? "none" : "kept";
            prim_ima_obj_state_set(other, &word);
            seen += prim_ima_obj_state_get(other) == &word ? " set" : " lost";
            seen += prim_ima_obj_state_get(kt::mod("probe")) == nullptr ? " own" : " shared";
            prim_ima_obj_state_set(PRIMC_OBJID_INVALID, &word);
            prim_ima_obj_event_notify(other, 0, 1.0, 1.5, 500.0, 1.0);
            prim_ima_obj_event_notify(other, 0, 2.0, 3.0, 1000.0, 2.0);
            prim_ima_obj_event_notify(other, 1, 4.0, 5.0, 1000.0, 2.0);
            prim_ima_obj_event_notify(other, 0, 6.0, 5.0, 0.0, 0.0);
        });
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(seen, "none set own");
        EXPECT_NE(err.find("prim_ima_obj_event_notify: only kind 0 (busy period) is served"), std::string::npos) << err;
        std::vector<std::string> totals;
        for (const auto &st : simk::stats_records())
            if (st.owner_name == "node.other")
                totals.push_back(st.name + " " + std::to_string(st.last) + " at " + std::to_string(st.last_time));
        EXPECT_EQ(totals, (std::vector<std::string>{"Background.Busy Time (sec) 1.500000 at 5.000000",
                                                    "Background.Bits 1500.000000 at 5.000000",
                                                    "Background.Packets 3.000000 at 5.000000"}));
    }
}

}  // namespace
