// test_guide_example_logs.cpp: the model-writing guide's example of logs,
// errors and traces.
#include <string>
#include <vector>

#include "model_test_support.h"
#include "results.h"

using namespace kt;

namespace {

class GuideLogs : public mt::FreshLibrary {};

// Ten ticks (a mean gap of 1 s) to a watch with that deadline; more
// simulation attributes as JSON members.
simk::RunOptions watch_run(double deadline, const std::string &sim_attributes = "") {
    Scenario s;
    s.module("ticker", "tm_ticker", "\"attributes\": {\"mean gap\": 1, \"limit\": 10}")
        .module("watch", "tm_tick_watch", "\"attributes\": {\"deadline\": " + std::to_string(deadline) + "}")
        .stream("ticker", 0, "watch", 0);
    s.duration = 1000.0;
    s.extra_attributes = sim_attributes;
    return mt::with_model_library(s.text());
}

// The entries of one log class, in write order.
std::vector<std::string> entries_of(const char *log_class) {
    std::vector<std::string> out;
    for (const simk::LogEntry &e : simk::log_entries())
        if (simk::log_handles()[e.log_id - 1].log_class == log_class) out.push_back(e.text);
    return out;
}

// The late-tick log keeps its default limit of 3 or the simulation
// attribute's; the hint is written once however many ticks are late.
TEST_F(GuideLogs, LateTicksAreLoggedUpToTheLimitAndTheHintOnce) {
    struct Case {
        const char *sim_attributes;
        size_t late_entries;
    };
    for (const Case &c : {Case{"", 3}, Case{"\"Tick Watch Log Message Limit\": 1", 1}}) {
        SCOPED_TRACE(c.sim_attributes);
        tm_reset();
        ASSERT_EQ(simk::run(watch_run(0.0, c.sim_attributes)).status, 0);
        const std::vector<std::string> late = entries_of("Late Ticks");
        ASSERT_EQ(late.size(), c.late_entries);
        EXPECT_EQ(late[0], "WARNING(S):\n The tick 0 came to \"watch\" after the deadline (0 s).\n");
        EXPECT_EQ(entries_of("Deadline").size(), 1u);
    }
}

// A negative deadline ends the run with the model's error heading.
TEST_F(GuideLogs, ANegativeDeadlineEndsTheRun) {
    const simk::RunResult r = simk::run(watch_run(-1.0));
    ASSERT_EQ(r.status, 1);
    ASSERT_GE(r.fatal_lines.size(), 2u);
    EXPECT_EQ(r.fatal_lines[0], "Error in the tick watch process (tm_tick_watch):");
    EXPECT_EQ(r.fatal_lines[1], "The \"deadline\" is negative.");
}

// The trace label prints each tick taken, and only when it is on.
TEST_F(GuideLogs, TheTraceLabelPrintsEveryTick) {
    for (bool on : {false, true}) {
        std::vector<std::string> lines;
        simk::RunOptions o = watch_run(1e6);
        if (on) o.trace_labels = {"tm_tick_watch"};
        o.odb_sink = [&](const std::string &l) { lines.push_back(l); };
        ASSERT_EQ(simk::run(o).status, 0);
        EXPECT_EQ(count_of(joined(lines), "tick "), on ? 10 : 0);
        if (on) EXPECT_EQ(count_of(joined(lines), "  tick 9 on stream 0"), 1);
    }
}

}  // namespace
