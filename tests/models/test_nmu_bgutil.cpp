// Background utilization, the static series: reading a module's rows into
// entries (the leading zero entry, no background, rows out of order, the
// traffic scaling factor), point queries with the forward cursor and the
// strict flag, next changes, interval averages, the fatal texts, the two
// randomisations and the statistic update count.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_bgutil.h"

namespace {

class NmuBgutil : public kt::KernelTest {};

// One time with its utilization, used in two units: rows given to series() hold a percentage,
// while expected and read-back entries hold a fraction. A row of {5.0, 20.0} is expected back as
// {5.0, 0.2}.
struct Entry {
    double time, utilization;
};

// One "background utilization" attribute of a module.
std::string series(const std::vector<Entry> &rows) {
    std::string text = "[";
    for (const auto &r : rows) {
        // Before the first row the text is just the opening bracket, so a length above 1 means a
        // row has been written and a comma is due. An empty vector gives "[]", the series without
        // rows.
        if (text.size() > 1) text += ",";
        // std::to_string prints doubles with six decimals, so a time or percentage finer than
        // 0.000001 would be rounded before it reaches the module.
        text += "{\"time\": " + std::to_string(r.time) +
                ", \"background utilization\": " + std::to_string(r.utilization) + "}";
    }
    return text + "]";
}

struct Outcome {
    simk::RunResult result;
    std::string err;  // standard error: the console messages
};

// Runs body in the begin-simulation invocation of module "probe", beside
// modules "s0", "s1", ... whose attributes are `module_attrs` (JSON members).
Outcome run_probe(const std::vector<std::string> &module_attrs, std::function<void()> body,
                  const std::string &sim_attrs = "", double duration = 10.0) {
    static std::function<void()> probe_body;
    // Assigned apart from the declaration on purpose: a static's initialiser runs only on the
    // first call, and later runs would repeat the first body. The hook captures nothing and finds
    // the body through this static.
    probe_body = std::move(body);
    tm_hooks()["probe"] = [](TmHookCtx &c) {
        // Later invocations of the probe do nothing, so the body runs once per run even if the
        // module is invoked again.
        if (c.invocation == 0) probe_body();
    };
    kt::Scenario s;
    // The position in module_attrs gives the module its name, and bodies look their module up by
    // that name. Reordering the vector therefore changes which series "s0" holds.
    for (size_t i = 0; i < module_attrs.size(); ++i)
        s.module("s" + std::to_string(i), "tm_hook", "\"attributes\": {" + module_attrs[i] + "}");
    s.module("probe");
    s.extra_attributes = sim_attrs;
    s.duration = duration;
    Outcome o;
    // GoogleTest allows one stderr capture at a time, so the capture is opened just before the run
    // and fetched right after it. A run_probe call nested in a body would break this.
    testing::internal::CaptureStderr();
    o.result = simk::run(mt::with_model_library(s.text()));
    o.err = testing::internal::GetCapturedStderr();
    return o;
}

size_t count_of(const std::string &haystack, const std::string &needle) {
    size_t n = 0;
    // The search resumes one character after the last match, so overlapping matches count
    // separately. The message counted in this file cannot overlap itself, so each printed message
    // adds exactly one.
    for (size_t pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1)) n++;
    return n;
}

std::vector<Entry> entries_of(const NmuT_Bgutil_Static_State *st) {
    std::vector<Entry> out;
    // index_max is the last valid index and not a count. With no background it is -1, the loop
    // body never runs and the null entries pointer is not touched.
    for (int i = 0; i <= st->index_max; ++i) out.push_back({st->entries[i].time, st->entries[i].utilization});
    return out;
}

// A query on one state, applied in order: a point query (time, strict), the
// next change (kind Next) or an interval average (start, end, out index).
struct Query {
    // The kind decides how the other fields are read. Next uses neither a nor b; Point takes its
    // time from a and ignores b; Average runs from a to b.
    enum Kind { Point, Next, Average } kind;
    double a, b;
    // For Point this is the strict flag passed in; for Average it is the index expected back
    // through index_out. Next ignores it.
    int strict_or_index;
    double want;
};

// Sends one query to the matching function and returns its value. Only an average receives
// index_out, so after the other kinds the caller's variable still holds what it was set to. Point
// queries can move the state's cursor, which makes the order of the queries part of each case.
double apply(NmuT_Bgutil_Static_State *st, const Query &q, int *index_out) {
    switch (q.kind) {
    case Query::Point:
        return nmu_bgutil_static_utilization_get(st, q.a, q.strict_or_index);
    case Query::Next:
        return nmu_bgutil_static_next_time_get(st);
    default:
        return nmu_bgutil_static_utilization_weighted_av_get(st, q.a, q.b, index_out);
    }
}

const char kSkipped[] = "Ignoring the background utilization entry as specified.";

TEST_F(NmuBgutil, SeriesEntriesAndQueries) {
    using Q = Query;
    struct Case {
        const char *what;
        std::string rows;
        // Index of the last entry, with the leading zero entry counted: one row at 5 s gives 1,
        // one row at 0 s would give 0, and -1 stands for no background.
        int index_max;
        std::vector<Entry> entries;
        // All queries of a case share one state. In the first 5 s case a strict query at 5.0 still
        // answers 0.0 and the next change stays 5.0; the plain query at 5.0 moves the cursor and
        // answers 0.2. The query at 1.0 that follows also answers 0.2, because the cursor does not
        // go back.
        std::vector<Query> queries;
        int skipped;  // console messages
    };
    // Averages weight each entry by the time it holds. From 5 to 25 s the last case has 5 s at
    // 0.1, 10 s at 0.3 and 5 s at 0.5, which is 6.0 / 20 = 0.3, and the index is 2, the entry in
    // force at 25 s. From 0 to 30 s the index is also 2, since the entry at 30 s only starts where
    // the interval ends. An interval that begins at -5 s answers the first entry's 0.1.
    const std::vector<Case> cases = {
        {"no rows: no background",
         "[]",
         -1,
         {},
         {{Q::Next, 0, 0, 0, -1.0}, {Q::Point, 7.0, 0, 0, 0.0}, {Q::Average, 0.0, 9.0, -1, 0.0}},
         0},
        {"one row of 0 %: no background",
         series({{3.0, 0.0}}),
         -1,
         {},
         {{Q::Next, 0, 0, 0, -1.0}, {Q::Point, 5.0, 0, 1, 0.0}, {Q::Average, 1.0, 4.0, -1, 0.0}},
         0},
        {"one row at 5 s: a leading zero entry; strict waits until after 5 s",
         series({{5.0, 20.0}}),
         1,
         {{0.0, 0.0}, {5.0, 0.2}},
         {{Q::Next, 0, 0, 0, 5.0},
          {Q::Point, 4.999, 0, 0, 0.0},
          {Q::Point, 5.0, 0, 1, 0.0},
          {Q::Next, 0, 0, 0, 5.0},
          {Q::Point, 5.0, 0, 0, 0.2},
          {Q::Next, 0, 0, 0, -1.0},
          {Q::Point, 1.0, 0, 0, 0.2}},
         0},
        {"one row at 5 s, strict just after 5 s",
         series({{5.0, 20.0}}),
         1,
         {{0.0, 0.0}, {5.0, 0.2}},
         {{Q::Point, 5.000001, 0, 1, 0.2}},
         0},
        {"two rows at 0 s: the second is skipped",
         series({{0.0, 10.0}, {0.0, 30.0}}),
         0,
         {{0.0, 0.1}},
         {{Q::Next, 0, 0, 0, -1.0}, {Q::Point, 50.0, 0, 0, 0.1}},
         1},
        {"a row before the previous one is skipped, the later ones kept",
         series({{2.0, 10.0}, {8.0, 30.0}, {4.0, 90.0}, {9.0, 40.0}}),
         3,
         {{0.0, 0.0}, {2.0, 0.1}, {8.0, 0.3}, {9.0, 0.4}},
         {{Q::Point, 8.5, 0, 0, 0.3}, {Q::Next, 0, 0, 0, 9.0}},
         1},
        {"interval averages from the cursor, backwards and forwards",
         series({{0.0, 10.0}, {10.0, 30.0}, {20.0, 50.0}, {30.0, 0.0}}),
         3,
         {{0.0, 0.1}, {10.0, 0.3}, {20.0, 0.5}, {30.0, 0.0}},
         {{Q::Average, 5.0, 25.0, 2, (5 * 0.1 + 10 * 0.3 + 5 * 0.5) / 20},
          {Q::Average, 12.0, 18.0, 1, 0.3},
          {Q::Average, 25.0, 40.0, 3, 5 * 0.5 / 15},
          {Q::Average, 0.0, 30.0, 2, (10 * 0.1 + 10 * 0.3 + 10 * 0.5) / 30},
          {Q::Average, -5.0, 5.0, 0, 0.1},
          {Q::Point, 35.0, 0, 0, 0.0},
          {Q::Average, 5.0, 15.0, 1, (5 * 0.1 + 5 * 0.3) / 10},
          {Q::Average, 31.0, 40.0, 3, 0.0},
          {Q::Next, 0, 0, 0, -1.0}},
         0},
    };
    std::vector<std::string> attrs;
    // Keeps the order of cases, so that case i is the series of module "s" followed by i in the
    // body below.
    for (const auto &c : cases) attrs.push_back("\"background utilization\": " + c.rows);
    static const std::vector<Case> *the_cases;
    // Set by assignment rather than by the static's initialiser: if the test is repeated in one
    // process, the pointer must follow the new vector and not the destroyed one.
    the_cases = &cases;
    auto o = run_probe(attrs, [] {
        for (size_t i = 0; i < the_cases->size(); ++i) {
            const Case &c = (*the_cases)[i];
            SCOPED_TRACE(c.what);
            NmuT_Bgutil_Static_State *st = nmu_bgutil_static_state_create(kt::mod(("s" + std::to_string(i)).c_str()));
            ASSERT_NE(st, nullptr);
            EXPECT_EQ(st->cur_index, 0);
            // Has to be fatal: the loop below indexes c.entries by the number of entries read, and
            // a larger index_max would run past the expected ones. A failure returns from the
            // lambda only, so the checks after the run are still made.
            ASSERT_EQ(st->index_max, c.index_max);
            // The entries pointer is null exactly when index_max is negative, which lets callers
            // test either one.
            EXPECT_EQ(st->entries == nullptr, c.index_max < 0);
            const auto got = entries_of(st);
            for (size_t k = 0; k < got.size(); ++k) {
                EXPECT_DOUBLE_EQ(got[k].time, c.entries[k].time) << k;
                EXPECT_DOUBLE_EQ(got[k].utilization, c.entries[k].utilization) << k;
            }
            for (size_t k = 0; k < c.queries.size(); ++k) {
                const Query &q = c.queries[k];
                // Saved before the query, because point queries move the cursor while an average
                // must leave it where it was, even when its interval lies before or after it.
                const int cursor = st->cur_index;
                // No case expects -99, so an average that failed to write its index would be
                // noticed. -1 would not do, as it is the index expected when there is no
                // background.
                int index = -99;
                EXPECT_DOUBLE_EQ(apply(st, q, &index), q.want) << "query " << k;
                if (q.kind == Query::Average) {
                    EXPECT_EQ(index, q.strict_or_index) << "query " << k;
                    EXPECT_EQ(st->cur_index, cursor) << "an average leaves the cursor";
                }
            }
        }
    });
    ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
    int skipped = 0;
    for (const auto &c : cases) skipped += c.skipped;
    // All cases share one run and one captured text, so only the sum can be compared: two cases
    // skip one row each, which makes 2.
    EXPECT_EQ(count_of(o.err, kSkipped), (size_t)skipped) << o.err;
    EXPECT_NE(o.err.find("Time (0.000000) is less than or equal to the time (0.000000) for the previous entry."),
              std::string::npos)
        << o.err;
    // The row at 4 s is compared with the last row kept, at 8 s. As the skipped row does not
    // become the previous one, the row at 9 s is also measured against 8 s and is kept.
    EXPECT_NE(o.err.find("Time (4.000000) is less than or equal to the time (8.000000) for the previous entry."),
              std::string::npos)
        << o.err;
}

// A first row before 0 s cannot go before the leading zero entry.
TEST_F(NmuBgutil, AFirstRowBeforeTimeZeroIsSkipped) {
    auto o = run_probe({"\"background utilization\": " + series({{-0.5, 40.0}, {2.0, 10.0}})}, [] {
        int index_max = -9;
        // Reads the entries without building a state, so the array belongs to this body, which
        // frees it below. The row at -0.5 s is dropped, and what remains is the leading zero entry
        // and the row at 2 s, hence an index_max of 1.
        NmuT_Bgutil_Static_Entry *e = nmu_bgutil_static_attr_get(kt::mod("s0"), &index_max);
        ASSERT_EQ(index_max, 1);
        EXPECT_EQ(e[0].time, 0.0);
        EXPECT_EQ(e[0].utilization, 0.0);
        EXPECT_EQ(e[1].time, 2.0);
        EXPECT_DOUBLE_EQ(e[1].utilization, 0.1);
        prim_prg_mem_free(e);
    });
    ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
    EXPECT_EQ(count_of(o.err, kSkipped), 1u) << o.err;
}

TEST_F(NmuBgutil, TrafficScalingFactorScalesEverySeries) {
    // The factor is written once with a decimal point and once as an integer, and both forms must
    // be accepted. With 2, a row of 10 % becomes 0.1 x 2 = 0.2.
    for (const char *factor : {"2.0", "2"}) {
        SCOPED_TRACE(factor);
        auto o = run_probe(
            {"\"background utilization\": " + series({{0.0, 10.0}, {5.0, 20.0}}),
             "\"background utilization\": " + series({{1.0, 30.0}})},
            [] {
                NmuT_Bgutil_Static_State *a = nmu_bgutil_static_state_create(kt::mod("s0"));
                NmuT_Bgutil_Static_State *b = nmu_bgutil_static_state_create(kt::mod("s1"));
                ASSERT_EQ(a->index_max, 1);
                EXPECT_DOUBLE_EQ(a->entries[0].utilization, 0.2);
                EXPECT_DOUBLE_EQ(a->entries[1].utilization, 0.4);
                // The only row of "s1" starts at 1 s, so it sits at index 1 behind the leading
                // zero entry, and 30 % doubles to 0.6.
                ASSERT_EQ(b->index_max, 1);
                EXPECT_DOUBLE_EQ(b->entries[1].utilization, 0.6);
            },
            std::string("\"Traffic Scaling Factor\": ") + factor);
        ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
    }
}

TEST_F(NmuBgutil, UnreadableSeriesEndTheRun) {
    // The texts speak of the pipeline stage and of a link although the series here belongs to a
    // module and is read from a probe: the wording does not depend on the caller.
    const std::string head = "Error in point-to-point transmission delay pipeline stage (dpt_txdel_bgutil):";
    struct Case {
        const char *what;
        std::string attrs, sim_attrs;
        std::vector<std::string> lines;
    };
    // Each case is a run of its own, since the first error ends it. The last one has an empty
    // series, which shows that the scaling factor is read even when there is no row to scale.
    const std::vector<Case> cases = {
        {"no attribute", "\"other\": 1", "", {head, "Unable to get attribute \"background utilization\" from link."}},
        {"not a compound",
         "\"background utilization\": 5",
         "",
         {head, "Unable to get attribute \"background utilization\" from link."}},
        {"a row without \"time\"",
         "\"background utilization\": [{\"time\": 1.0, \"background utilization\": 5.0}, "
         "{\"background utilization\": 7.0}]",
         "",
         {head, "Unable to get attribute \"time\" from compound attribute", "\"background utilization\" on link."}},
        {"a row without \"background utilization\"",
         "\"background utilization\": [{\"time\": 1.0}]",
         "",
         {head, "Unable to get attribute \"background utilization\" from compound attribute",
          "\"background utilization\" on link."}},
        {"a scaling factor that is no number",
         "\"background utilization\": []",
         "\"Traffic Scaling Factor\": \"double\"",
         {"Error in NMU background utilization package:",
          "Unable to read the simulation attribute \"Traffic Scaling Factor\" as a number."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto o = run_probe(
            {c.attrs}, [] { nmu_bgutil_static_state_create(kt::mod("s0")); }, c.sim_attrs);
        EXPECT_EQ(o.result.status, 1);
        EXPECT_EQ(o.result.fatal_lines, c.lines);
    }
}

TEST_F(NmuBgutil, ACursorPastTheLastEntryHasNoNextChange) {
    auto o = run_probe({"\"background utilization\": " + series({{1.0, 10.0}})}, [] {
        NmuT_Bgutil_Static_State *st = nmu_bgutil_static_state_create(kt::mod("s0"));
        // The row at 1 s and the leading zero entry give an index_max of 1, so the cursor is set
        // to 2. This case is reported on standard error and answered with -1.0, and the run goes
        // on to end with status 0.
        st->cur_index = st->index_max + 1;
        EXPECT_EQ(nmu_bgutil_static_next_time_get(st), -1.0);
        // Puts the cursor back on the last entry, so that the state is left in range.
        st->cur_index = st->index_max;
    });
    ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
    EXPECT_NE(o.err.find("nmu_bgutil_static_next_time_get: bgutil_static_state_ptr->cur_index"), std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("greater than bgutil_static_state_ptr->index_max."), std::string::npos) << o.err;
}

// Each randomisation stays in its range over many draws and spreads over
// it; loads of 0 or less answer 0.0.
TEST_F(NmuBgutil, RandomisedUtilizationsStayInTheirRanges) {
    struct Case {
        const char *what;
        double (*draw)(double, double);
        double utilization, spread, low, high;  // [low, high)
    };
    // The queue domain works on 1 / (1 - u): 0.5 gives 2, spread by 20 % to 1.6..2.4, hence 1 -
    // 1/1.6 = 0.375 up to 1 - 1/2.4. The cap of 0.9999 gives 10000, so 8000..12000, and 0.2 gives
    // 1.25, so 1.0..1.5. The uniform draw is 0.5 +- 0.1, but near 1 the half width shrinks to end
    // at 0.999: 0.95 +- 0.049, and 1.5 is first capped to 0.99, then +- 0.009.
    const std::vector<Case> cases = {
        {"queue domain, 0.5", nmu_bgutil_dist_utilization, 0.5, 0.2, 0.375, 1.0 - 1.0 / 2.4},
        {"queue domain near 1 is capped at 0.9999", nmu_bgutil_dist_utilization, 0.99995, 0.2, 1.0 - 1.0 / 8000,
         1.0 - 1.0 / 12000},
        {"queue domain, low load draws from 1", nmu_bgutil_dist_utilization, 0.2, 0.2, 0.0, 1.0 / 3},
        {"uniform, 0.95", nmu_bgutil_dist_uniform_utilization, 0.95, 0.2, 0.901, 0.999},
        {"uniform, 0.5", nmu_bgutil_dist_uniform_utilization, 0.5, 0.2, 0.4, 0.6},
        {"uniform above 0.99 is capped", nmu_bgutil_dist_uniform_utilization, 1.5, 0.2, 0.981, 0.999},
    };
    static const std::vector<Case> *the_cases;
    the_cases = &cases;
    auto o = run_probe({}, [] {
        for (const auto &c : *the_cases) {
            SCOPED_TRACE(c.what);
            // Both start outside the range of a utilization, so the first draw replaces them.
            double lo = 2.0, hi = -1.0;
            for (int i = 0; i < 2000; ++i) {
                const double u = c.draw(c.utilization, c.spread);
                lo = std::min(lo, u);
                hi = std::max(hi, u);
            }
            EXPECT_GE(lo, c.low - 1e-12);
            EXPECT_LT(hi, c.high + 1e-12);
            const double width = c.high - c.low;
            // With an even spread the chance that 2000 draws all miss the lowest 5 % is 0.95 to
            // the power 2000, practically zero. A failure here therefore points to the range and
            // not to bad luck.
            EXPECT_LT(lo, c.low + 0.05 * width) << "the draws reach the low end";
            EXPECT_GT(hi, c.high - 0.05 * width) << "the draws reach the high end";
        }
        for (double u : {0.0, -0.3}) {
            EXPECT_EQ(nmu_bgutil_dist_utilization(u, 0.2), 0.0) << u;
            EXPECT_EQ(nmu_bgutil_dist_uniform_utilization(u, 0.2), 0.0) << u;
        }
    });
    ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
}

// The update interval is duration / (num_collect_values x 10), read once per
// run: each run has its own.
TEST_F(NmuBgutil, StatisticUpdatesPerElapsedTime) {
    struct Case {
        int collect_values;
        double duration;
        std::vector<std::pair<double, int>> elapsed_updates;
    };
    // The first interval is 1000 / (100 x 10) = 1 s, so 3.7 s holds 3 updates; the second is 50 /
    // (10 x 10) = 0.5 s, so 3.7 s holds 7. Fractions are cut off, the answer is at least 1 even
    // for 0.0 s, and a huge elapsed time is held at the largest 32-bit int.
    const std::vector<Case> cases = {
        {100, 1000.0, {{0.5, 1}, {1.0, 1}, {2.0, 2}, {3.7, 3}, {0.0, 1}}},
        {10, 50.0, {{0.25, 1}, {0.5, 1}, {3.7, 7}, {1e300, 2147483647}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.duration);
        static const Case *the_case;
        // Must be assigned on each pass, since the static is set up only once; the lambda can use
        // it without a capture.
        the_case = &c;
        auto o = run_probe(
            {},
            [] {
                for (const auto &[elapsed, updates] : the_case->elapsed_updates)
                    EXPECT_EQ(nmu_bgutil_num_updates_get(elapsed), updates) << elapsed;
            },
            "\"num_collect_values\": " + std::to_string(c.collect_values), c.duration);
        ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
    }
}

}  // namespace
