// Statistics collection and the simulation log.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kcore.h"
#include "kernel_test_support.h"
#include "objdb.h"
#include "results.h"

namespace {

using namespace simk;

// net (0) > node n0 (1) > modules src (2) and sink (3).
void make_tree() {
    // Starts from an empty database so that ids begin at 0. Rows must list a parent before its
    // children, because the parent's entry is changed when a child is added.
    ObjDb &db = objdb();
    db = ObjDb{};
    const struct {
        const char *name;
        int type;
        Objid parent;
    } objs[] = {{"net", PRIMC_OBJTYPE_SUBNET, PRIMC_OBJID_TOP_PARENT},
                {"n0", PRIMC_OBJTYPE_NODE, 0},
                {"src", PRIMC_OBJTYPE_PROCESSOR, 1},
                {"sink", PRIMC_OBJTYPE_PROCESSOR, 1}};
    for (const auto &o : objs) {
        Object obj;
        // The size before the push is the index the object will get, which keeps id and position
        // equal: net 0, n0 1, src 2, sink 3.
        obj.id = static_cast<Objid>(db.objects.size());
        obj.type = o.type;
        obj.parent = o.parent;
        obj.name = o.name;
        // Only a parent of 0 or more is an index into the vector. The entry is updated in the
        // database and not in obj, which is a copy that is pushed afterwards.
        if (o.parent >= 0) db.objects[o.parent].children.push_back(obj.id);
        db.objects.push_back(obj);
    }
}

// These two ids follow from the row order in make_tree and have to change with it.
constexpr Objid kSrc = 2;
constexpr Objid kSink = 3;

// Compares raw bytes with a zero handle, so a field added to the handle is covered without a
// change here.
bool all_zero(const Stathandle &h) {
    static const Stathandle zero{};
    return std::memcmp(&h, &zero, sizeof h) == 0;
}

// Gives each test a small object tree, a fresh statistics run of 10 seconds in 10 buckets, and an
// empty log. The three are global, so TearDown sets them back for the tests that follow.
class StatsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        make_tree();
        stats_begin_run(StatsConfig{10.0, 10, false});  // buckets of width 1
        log_begin_run(LogConfig{});
    }
    void TearDown() override {
        objdb() = ObjDb{};
        stats_begin_run(StatsConfig{});
        log_begin_run(LogConfig{});
    }
    // Ids start at 1 while the records start at 0, hence the subtraction. For an all-zero handle
    // the index wraps to a huge number and at() throws.
    static const StatRecord &rec(Stathandle h) { return stats_records().at(static_cast<size_t>(h.stat_id - 1)); }
    // Buckets exist only after a first sample in a run that keeps values; before that at() throws.
    static const StatBucket &bucket(Stathandle h, size_t b) { return rec(h).buckets.at(b); }
};

// A statistic is identified by kind, name and index, and for a local one also by its module. For a
// global one the module plays no part, so src and sink share it.
TEST_F(StatsTest, RegistrationReturnsTheSameStatisticForTheSameKey) {
    struct Case {
        const char *what;
        Objid owner_a;
        int kind_a, index_a;
        Objid owner_b;
        int kind_b, index_b;
        const char *name_b;
        // Whether the second registration must return the first one's statistic. The first is
        // registered as "Queue.Size" in each case, so only name_b varies.
        bool same;
    };
    const Case cases[] = {
        {"local, same module", kSrc, PRIMC_STAT_LOCAL, -1, kSrc, PRIMC_STAT_LOCAL, -1, "Queue.Size", true},
        {"local, other module", kSrc, PRIMC_STAT_LOCAL, -1, kSink, PRIMC_STAT_LOCAL, -1, "Queue.Size", false},
        {"local, other index", kSrc, PRIMC_STAT_LOCAL, 0, kSrc, PRIMC_STAT_LOCAL, 1, "Queue.Size", false},
        {"local, other name", kSrc, PRIMC_STAT_LOCAL, -1, kSrc, PRIMC_STAT_LOCAL, -1, "Queue.Delay", false},
        {"local, no module", PRIMC_OBJID_INVALID, PRIMC_STAT_LOCAL, -1, PRIMC_OBJID_INVALID, PRIMC_STAT_LOCAL, -1,
         "Queue.Size", true},
        {"global, two modules", kSrc, PRIMC_STAT_GLOBAL, 2, kSink, PRIMC_STAT_GLOBAL, 2, "Queue.Size", true},
        {"global, no module and a module", PRIMC_OBJID_INVALID, PRIMC_STAT_GLOBAL, -1, kSink, PRIMC_STAT_GLOBAL, -1,
         "Queue.Size", true},
        {"local and global", kSrc, PRIMC_STAT_LOCAL, -1, kSrc, PRIMC_STAT_GLOBAL, -1, "Queue.Size", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new run drops the earlier case's statistics; otherwise the count below would grow from
        // case to case.
        stats_begin_run(StatsConfig{10.0, 10, false});
        const Stathandle a = stats_reg_for(c.owner_a, "Queue.Size", c.index_a, c.kind_a);
        const Stathandle b = stats_reg_for(c.owner_b, c.name_b, c.index_b, c.kind_b);
        ASSERT_TRUE(prim_stat_valid(a));
        ASSERT_TRUE(prim_stat_valid(b));
        EXPECT_EQ(a.stat_id == b.stat_id, c.same);
        // Equal ids alone wouldn't show a second record made on the side, so the number of records
        // is checked as well.
        EXPECT_EQ(stats_count(), c.same ? 1u : 2u);
    }
}

TEST_F(StatsTest, OwnerIsTheModuleForLocalAndTheTopForGlobal) {
    // Each record is read before the next registration, so nothing here depends on a reference
    // staying good while the records grow.
    const StatRecord &local = rec(stats_reg_for(kSrc, "Queue.Size", -1, PRIMC_STAT_LOCAL));
    EXPECT_EQ(local.owner, kSrc);
    EXPECT_EQ(local.owner_name, obj_hname(kSrc));
    EXPECT_FALSE(local.owner_name.empty());

    const StatRecord &global = rec(stats_reg_for(kSink, "Net.Delay", -1, PRIMC_STAT_GLOBAL));
    // The module that registers a global statistic leaves no trace in its owner: sink asks, and
    // the top object owns it.
    EXPECT_EQ(global.owner, PRIMC_OBJID_TOP);
    EXPECT_EQ(global.owner_name, obj_hname(PRIMC_OBJID_TOP));

    const StatRecord &orphan = rec(stats_reg_for(PRIMC_OBJID_INVALID, "Queue.Size", -1, PRIMC_STAT_LOCAL));
    EXPECT_EQ(orphan.owner_name, "");
}

// prim_stat_reg takes no module and uses current_module(), unlike stats_reg_for, where the caller
// names the owner.
TEST_F(StatsTest, ModelEntryPointRegistersForTheCurrentModule) {
    const Stathandle a = prim_stat_reg("Queue.Size", -1, PRIMC_STAT_LOCAL);
    const Stathandle b = prim_stat_reg("Queue.Size", -1, PRIMC_STAT_LOCAL);
    ASSERT_TRUE(prim_stat_valid(a));
    EXPECT_EQ(a.stat_id, b.stat_id);
    EXPECT_EQ(rec(a).owner, current_module());
    EXPECT_EQ(a.stat_id, 1);
}

// A null or empty name, a kind other than local or global, and an index below -1 are refused. The
// refusal creates no record but is counted, once for each of the five rows.
TEST_F(StatsTest, BadRegistrationGivesTheAllZeroHandle) {
    const struct {
        const char *name;
        int index, kind;
    } cases[] = {{nullptr, -1, PRIMC_STAT_LOCAL},
                 {"", -1, PRIMC_STAT_LOCAL},
                 {"A.B", -1, 2},
                 {"A.B", -1, -1},
                 {"A.B", -2, PRIMC_STAT_GLOBAL}};
    for (const auto &c : cases) {
        const Stathandle h = stats_reg_for(kSrc, c.name, c.index, c.kind);
        // A null char pointer must not be streamed into the message, so it is replaced by a text.
        EXPECT_TRUE(all_zero(h)) << (c.name ? c.name : "(null)") << " " << c.index << " " << c.kind;
        EXPECT_FALSE(prim_stat_valid(h));
    }
    EXPECT_EQ(stats_count(), 0u);
    EXPECT_EQ(stats_bad_registrations(), 5);
}

// Covers a handle from an earlier run, a zero handle, a handle with an unknown id, and a NaN
// written through a good handle.
TEST_F(StatsTest, WritesToInvalidOrStaleHandlesAreIgnoredAndCounted) {
    const Stathandle old = stats_reg_for(kSrc, "Queue.Size", -1, PRIMC_STAT_LOCAL);
    stats_begin_run(StatsConfig{10.0, 10, false});
    const Stathandle now_h = stats_reg_for(kSrc, "Other.Stat", -1, PRIMC_STAT_LOCAL);
    // Both handles carry the same id because numbering starts again with each run. The id alone
    // therefore can't show that old is stale, and a write through it must not reach the new
    // statistic.
    ASSERT_EQ(old.stat_id, now_h.stat_id);  // same id, earlier run
    EXPECT_FALSE(prim_stat_valid(old));

    Stathandle forged = now_h;
    // The handle belongs to this run, but only one statistic is registered, so id 7 has no record.
    forged.stat_id = 7;
    stats_write_at(old, 1.0, 1.0);
    stats_write_at(Stathandle{}, 1.0, 1.0);
    stats_write_at(forged, 1.0, 1.0);
    stats_write_at(now_h, std::nan(""), 1.0);
    prim_stat_write(Stathandle{}, 1.0);
    prim_stat_annotate(old, "x");
    prim_stat_rename(old, "x");

    // Seven calls are ignored but five are counted: the four stats_write_at calls and
    // prim_stat_write. Annotate and rename on a stale handle change nothing and are not counted as
    // writes.
    EXPECT_EQ(stats_dropped_writes(), 5);
    EXPECT_EQ(rec(now_h).count, 0);
    EXPECT_EQ(rec(now_h).display_name, "Other.Stat");
    EXPECT_TRUE(rec(now_h).annotation.empty());
}

// A 0.0 written straight after a value at the same time ends a pulse and is not a sample of its
// own. Each row gives the writes and what must remain in count, mean, minimum and maximum.
TEST_F(StatsTest, ZeroRightAfterAValueAtTheSameTimeClosesAPulse) {
    struct W {
        double t, v;
    };
    struct Case {
        const char *what;
        std::vector<W> writes;
        int64_t count;
        double value, min, max;
    };
    // In "two pulses" the zeros vanish and 4 and 2 give a mean of 3 with minimum 2. With a later
    // zero, 4 and 0 are two samples with mean 2. In the row with a second zero the first one
    // closes the pulse, so the next has nothing to close and counts.
    const std::vector<Case> cases = {
        {"single pulse", {{0.5, 4.0}, {0.5, 0.0}}, 1, 4.0, 4.0, 4.0},
        {"two pulses", {{0.2, 4.0}, {0.2, 0.0}, {0.6, 2.0}, {0.6, 0.0}}, 2, 3.0, 2.0, 4.0},
        {"zero at a later time is a sample", {{0.2, 4.0}, {0.3, 0.0}}, 2, 2.0, 0.0, 4.0},
        {"second zero at the same time is a sample", {{0.2, 4.0}, {0.2, 0.0}, {0.2, 0.0}}, 2, 2.0, 0.0, 4.0},
        {"a first zero is a sample", {{0.2, 0.0}}, 1, 0.0, 0.0, 0.0},
        {"negative pulse", {{0.2, -3.0}, {0.2, 0.0}}, 1, -3.0, -3.0, -3.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        stats_begin_run(StatsConfig{10.0, 10, false});
        const Stathandle h = stats_reg_for(kSrc, "Queue.Size", -1, PRIMC_STAT_LOCAL);
        for (const W &w : c.writes) stats_write_at(h, w.v, w.t);
        // The times are all below 1, so every sample falls into bucket 0, and the figures of the
        // whole statistic must equal the bucket's.
        const StatBucket &b = bucket(h, 0);
        EXPECT_EQ(b.count, c.count);
        EXPECT_DOUBLE_EQ(stats_bucket_value(rec(h), b), c.value);
        EXPECT_DOUBLE_EQ(b.min, c.min);
        EXPECT_DOUBLE_EQ(b.max, c.max);
        EXPECT_EQ(rec(h).count, c.count);
        EXPECT_DOUBLE_EQ(rec(h).min, c.min);
        EXPECT_DOUBLE_EQ(rec(h).max, c.max);
        // A run whose values no one reads counts the same samples and keeps
        // nothing else.
        stats_begin_run(StatsConfig{10.0, 10, false, false});
        const Stathandle q = stats_reg_for(kSrc, "Queue.Size", -1, PRIMC_STAT_LOCAL);
        for (const W &w : c.writes) stats_write_at(q, w.v, w.t);
        // The flag still tells that the statistic was used, though no buckets are allocated in
        // such a run.
        EXPECT_TRUE(rec(q).written);
        EXPECT_EQ(rec(q).count, c.count);
        EXPECT_EQ(rec(q).pulses_closed, rec(h).pulses_closed);
        EXPECT_TRUE(rec(q).buckets.empty());
    }
}

// In a run, the 0.0 that closes a pulse is the next write of the
// invocation that wrote the pulse's value, at the same time, whatever that
// value was. Module "w" writes at its self interrupts (and by scheduled
// calls); "o" writes when w forces an interrupt on it in the middle of an
// invocation.
class StatsInARun : public kt::KernelTest {};

// The direct tests above have no process behind a write. Here real invocations produce the writes,
// which shows that the same time is not enough: the closing 0.0 must come from the invocation that
// wrote the value.
TEST_F(StatsInARun, APulseIsClosedOnlyByTheInvocationThatWroteIt) {
    // One step of module w, or a scheduled call. The writes come in the order own, forced, then,
    // with those of o in the middle.
    struct Event {
        double t;
        std::vector<double> own = {};     // what w writes (or the call, with call)
        bool force = false;               // then w forces an interrupt on o ...
        std::vector<double> forced = {};  // ... which writes these
        std::vector<double> then = {};    // and w writes these on return
        bool call = false;                // a scheduled call, not w's invocation
    };
    struct Case {
        const char *what;
        std::vector<Event> events;
        int64_t count;
        double mean;
    };
    // In the pulses row the four samples are 1, 0, 0 and 1, so the mean is 2 / 4 = 0.5. In the
    // last row 2.0 is closed by the first 0.0 and the second is a new sample, which gives 2
    // samples and a mean of 1.0.
    const std::vector<Case> cases = {
        {"1.0, 0.0 in one invocation: one sample of 1.0", {{.t = 1.0, .own = {1.0, 0.0}}}, 1, 1.0},
        {"0.0, 0.0 in one invocation: one sample of 0.0", {{.t = 1.0, .own = {0.0, 0.0}}}, 1, 0.0},
        {"0.0 from two events at one time: two samples", {{.t = 1.0, .own = {0.0}}, {.t = 1.0, .own = {0.0}}}, 2, 0.0},
        {"1.0 from one event, 0.0 from another at that time: two samples",
         {{.t = 1.0, .own = {1.0}}, {.t = 1.0, .own = {0.0}}},
         2,
         0.5},
        {"a scheduled call's 0.0 after w's 1.0: two samples",
         {{.t = 1.0, .own = {1.0}}, {.t = 1.0, .own = {0.0}, .call = true}},
         2,
         0.5},
        {"0.0 from the process w forces after w's 1.0: two samples",
         {{.t = 1.0, .own = {1.0}, .force = true, .forced = {0.0}}},
         2,
         0.5},
        {"w's invocation goes on after the one it forced: its 0.0 closes its pulse",
         {{.t = 1.0, .own = {1.0}, .force = true, .then = {0.0}}},
         1,
         1.0},
        {"pulses of 0 and of 1: the mean of the pulses",
         {{.t = 1.0, .own = {1.0, 0.0}},
          {.t = 2.0, .own = {0.0, 0.0}},
          {.t = 3.0, .own = {0.0, 0.0}},
          {.t = 4.0, .own = {1.0, 0.0}}},
         4,
         0.5},
        {"a closing 0.0 opens no pulse", {{.t = 1.0, .own = {2.0, 0.0, 0.0}}}, 2, 1.0},
    };
    // The hooks and the scheduled call are lambdas without captures, so they reach the case, the
    // handle and the writer through static variables. The pointer is set anew before each run.
    static const Case *current;
    // Registered by w and shared: o and the scheduled calls write through the same handle, so all
    // the writes land in one statistic.
    static Stathandle stat;
    static auto write_all = [](const std::vector<double> &values) {
        for (double v : values) prim_stat_write(stat, v);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        current = &c;
        // Assigning to the map entry replaces the hook of the previous case.
        tm_hooks()["w"] = [](TmHookCtx &ctx) {
            // The first invocation only prepares: it registers the statistic and schedules the
            // events. Each event's index is its interrupt code, by which later invocations find
            // their row.
            if (ctx.invocation == 0) {
                stat = prim_stat_reg("Test.Pulses", -1, PRIMC_STAT_LOCAL);
                for (size_t k = 0; k < current->events.size(); ++k) {
                    const Event &e = current->events[k];
                    if (e.call)
                        prim_intrpt_schedule_call(
                            e.t, (int)k, [](void *, int code) { write_all(current->events[(size_t)code].own); },
                            nullptr);
                    else
                        prim_intrpt_schedule_self(e.t, (int)k);
                }
                // Leaves before the code is read, since the first invocation's code is not an
                // event index.
                return;
            }
            const Event &e = current->events[(size_t)prim_intrpt_code()];
            write_all(e.own);
            // Runs o's invocation before this call returns, so o's writes come between own and
            // then. Passing the code on lets o find the same event.
            if (e.force) prim_intrpt_force_remote((int)prim_intrpt_code(), kt::mod("o"));
            write_all(e.then);
        };
        tm_hooks()["o"] = [](TmHookCtx &ctx) {
            // The first invocation of o is not caused by w and has no event to look up, so it is
            // skipped.
            if (ctx.invocation > 0) write_all(current->events[(size_t)prim_intrpt_code()].forced);
        };
        const simk::RunResult r = kt::run(kt::Scenario().module("w").module("o"));
        ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
        const StatRecord *st = nullptr;
        // Searches by name in the records that remain after the run, so the check doesn't depend
        // on the id the statistic got.
        for (const StatRecord &s : stats_records())
            if (s.name == "Test.Pulses") st = &s;
        ASSERT_NE(st, nullptr);
        EXPECT_EQ(st->count, c.count);
        // Uses the totals of the whole run, because the events at times 1 to 4 may fall into
        // different buckets.
        EXPECT_DOUBLE_EQ(st->sum / (double)st->count, c.mean);
    }
}

// For a name ending in "/sec)" a bucket's value is its sum divided by the bucket width; for other
// names it is the mean of the samples.
TEST_F(StatsTest, RateStatisticBucketIsSumOverWidth) {
    stats_begin_run(StatsConfig{20.0, 10, false});  // width 2
    const Stathandle rate = stats_reg_for(kSrc, "Traffic Sent (packets/sec)", -1, PRIMC_STAT_LOCAL);
    const Stathandle plain = stats_reg_for(kSrc, "Traffic Sent (packets)", -1, PRIMC_STAT_LOCAL);
    // The three times lie in the first bucket, which covers 0 to 2. Three pulses of 1.5 sum to
    // 4.5, so the rate is 4.5 / 2 = 2.25 while the plain mean stays 1.5.
    for (double t : {0.1, 0.5, 1.9}) {
        for (Stathandle h : {rate, plain}) {
            stats_write_at(h, 1.5, t);
            // Closes the pulse, so the zeros don't pull the plain statistic's mean down.
            stats_write_at(h, 0.0, t);
        }
    }
    EXPECT_TRUE(rec(rate).rate);
    EXPECT_FALSE(rec(plain).rate);
    EXPECT_DOUBLE_EQ(stats_bucket_value(rec(rate), bucket(rate, 0)), 4.5 / 2.0);
    EXPECT_DOUBLE_EQ(stats_bucket_value(rec(plain), bucket(plain, 0)), 1.5);

    // The ending decides by itself: "X/sec)" counts without an opening bracket, "(sec)" lacks the
    // slash, and a single space after the bracket is enough to make the name plain.
    const struct {
        const char *name;
        bool rate;
    } names[] = {{"Load (bits/sec)", true}, {"Delay (sec)", false}, {"X/sec)", true}, {"Load (bits/sec) ", false}};
    for (const auto &n : names)
        EXPECT_EQ(rec(stats_reg_for(kSrc, n.name, -1, PRIMC_STAT_LOCAL)).rate, n.rate) << n.name;
}

// The bucket is chosen from the time of each write, not from the latest time seen. 10 and 30 go to
// bucket 7 with mean 20, and the 20 written between them goes to bucket 2.
TEST_F(StatsTest, EarlierTimeGoesIntoItsOwnBucket) {
    const Stathandle h = stats_reg_for(kSrc, "Queue.Size", -1, PRIMC_STAT_LOCAL);
    stats_write_at(h, 10.0, 7.5);
    stats_write_at(h, 20.0, 2.5);
    stats_write_at(h, 30.0, 7.2);
    EXPECT_EQ(bucket(h, 2).count, 1);
    EXPECT_DOUBLE_EQ(stats_bucket_value(rec(h), bucket(h, 2)), 20.0);
    EXPECT_EQ(bucket(h, 7).count, 2);
    EXPECT_DOUBLE_EQ(stats_bucket_value(rec(h), bucket(h, 7)), 20.0);
    // Last means last written: 30.0 at 7.2, although a write at 7.5 came before it.
    EXPECT_DOUBLE_EQ(rec(h).last, 30.0);
    EXPECT_DOUBLE_EQ(rec(h).last_time, 7.2);
}

// With buckets of width 1 the index is the whole part of the time, held within 0 to 9. The end
// time 10.0 would give index 10 and is put into bucket 9.
TEST_F(StatsTest, TimesOutsideTheRunAreClampedIntoTheEndBuckets) {
    const struct {
        double time;
        size_t bucket;
    } cases[] = {{-5.0, 0}, {0.0, 0}, {0.999, 0}, {1.0, 1}, {9.999, 9}, {10.0, 9}, {1e9, 9}};
    for (const auto &c : cases) {
        stats_begin_run(StatsConfig{10.0, 10, false});
        const Stathandle h = stats_reg_for(kSrc, "Queue.Size", -1, PRIMC_STAT_LOCAL);
        stats_write_at(h, 1.0, c.time);
        EXPECT_EQ(bucket(h, c.bucket).count, 1) << "time " << c.time;
    }
}

TEST_F(StatsTest, BucketsAreAllocatedOnceAtTheFirstSample) {
    const Stathandle h = stats_reg_for(kSrc, "Queue.Size", -1, PRIMC_STAT_LOCAL);
    EXPECT_TRUE(rec(h).buckets.empty());
    stats_write_at(h, 1.0, 0.0);
    // The full set of buckets is made at once, including those that have no samples yet.
    ASSERT_EQ(rec(h).buckets.size(), 10u);
    const StatBucket *storage = rec(h).buckets.data();
    // The times run from 0 to 9.99 and so touch all ten buckets. An unchanged data pointer
    // afterwards shows that no write made the storage grow or move.
    for (int i = 0; i < 1000; ++i) stats_write_at(h, i, i * 0.01);
    EXPECT_EQ(rec(h).buckets.data(), storage);
    EXPECT_TRUE(rec(h).values.empty());  // not kept without record-all
}

// The stored pairs are time and value, the reverse of the argument order of stats_write_at. The
// closing 0.0 is kept although it is no sample, and the write at 0.5 stays last because nothing is
// sorted.
TEST_F(StatsTest, RecordAllKeepsEveryWriteInOrder) {
    stats_begin_run(StatsConfig{10.0, 10, true});
    const Stathandle h = stats_reg_for(kSrc, "Queue.Size", -1, PRIMC_STAT_LOCAL);
    stats_write_at(h, 5.0, 1.0);
    stats_write_at(h, 0.0, 1.0);
    stats_write_at(h, 2.0, 0.5);
    const std::vector<std::pair<double, double>> expected = {{1.0, 5.0}, {1.0, 0.0}, {0.5, 2.0}};
    EXPECT_EQ(rec(h).values, expected);
}

TEST_F(StatsTest, RenameChangesOnlyTheDisplayName) {
    const Stathandle h = stats_reg_for(kSrc, "Queue.Size", -1, PRIMC_STAT_LOCAL);
    prim_stat_rename(h, "Queue.Size (bits)");
    // A null name is ignored and leaves the earlier rename in force.
    prim_stat_rename(h, nullptr);
    prim_stat_annotate(h, "outbound queue");
    EXPECT_EQ(rec(h).name, "Queue.Size");
    EXPECT_EQ(rec(h).display_name, "Queue.Size (bits)");
    EXPECT_EQ(rec(h).annotation, "outbound queue");
    // Lookup goes by the registered name, so the old name still finds the statistic, while
    // registering under the display name creates another one.
    EXPECT_EQ(stats_reg_for(kSrc, "Queue.Size", -1, PRIMC_STAT_LOCAL).stat_id, h.stat_id);
    EXPECT_NE(stats_reg_for(kSrc, "Queue.Size (bits)", -1, PRIMC_STAT_LOCAL).stat_id, h.stat_id);
}

// No buckets becomes one bucket, and a negative or infinite duration becomes 1.0. The width is a
// quotient of the two, so this keeps it finite and above zero: the last row gives 1.0 / 4 = 0.25.
TEST_F(StatsTest, ConfigurationIsMadeUsable) {
    const struct {
        double duration;
        int n;
        double want_duration;
        int want_n;
    } cases[] = {{50.0, 5, 50.0, 5}, {50.0, 0, 50.0, 1}, {-1.0, 4, 1.0, 4}, {INFINITY, 4, 1.0, 4}};
    for (const auto &c : cases) {
        stats_begin_run(StatsConfig{c.duration, c.n, false});
        EXPECT_DOUBLE_EQ(stats_config().duration, c.want_duration);
        EXPECT_EQ(stats_config().num_collect_values, c.want_n);
        EXPECT_DOUBLE_EQ(stats_bucket_width(), c.want_duration / c.want_n);
    }
}

// ---- simulation log ----

class LogTest : public StatsTest {};

// The last argument of the create call is the number of entries kept for that handle. Later
// entries are dropped but counted, for the handle and in the total.
TEST_F(LogTest, EntriesPastTheLimitAreOnlyCounted) {
    const Loghandle a = prim_prg_log_handle_create(PRIMC_LOG_PROTOCOL, "TCP", "Retransmission", 3);
    const Loghandle b = prim_prg_log_handle_create(PRIMC_LOG_PROTOCOL, "TCP", "Retransmission", 1);
    // With a limit of 0 the handle is still valid; its first entry is already past the limit and
    // counts as suppressed.
    const Loghandle none = prim_prg_log_handle_create(PRIMC_LOG_RESULTS, "Run", "Summary", 0);
    EXPECT_EQ(a.log_id, 1);
    EXPECT_EQ(b.log_id, 2);  // a new handle for every call
    for (int i = 0; i < 5; ++i) prim_prg_log_entry_write(a, "a%d", i);
    for (int i = 0; i < 2; ++i) prim_prg_log_entry_write(b, "b%d", i);
    prim_prg_log_entry_write(none, "never");

    const auto &h = log_handles();
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0].stored, 3);
    EXPECT_EQ(h[0].suppressed, 2);
    EXPECT_EQ(h[1].stored, 1);
    EXPECT_EQ(h[1].suppressed, 1);
    EXPECT_EQ(h[2].stored, 0);
    EXPECT_EQ(h[2].suppressed, 1);
    // Kept are 3 + 1 + 0 entries, and suppressed are 2 + 1 + 1.
    EXPECT_EQ(log_entry_count(), 4u);
    EXPECT_EQ(log_suppressed_count(), 4);
    std::vector<std::string> texts;
    for (const LogEntry &e : log_entries()) texts.push_back(e.text);
    // The earliest entries are the ones kept, in the order they were written across the handles.
    EXPECT_EQ(texts, (std::vector<std::string>{"a0", "a1", "a2", "b0"}));
}

TEST_F(LogTest, InvalidAndStaleHandlesAreIgnored) {
    // A category outside the known range gives a handle with id 0, which is the invalid one, since
    // ids start at 1.
    for (int category : {-1, 4}) EXPECT_EQ(prim_prg_log_handle_create(category, "S", "C", 10).log_id, 0);
    const Loghandle old = prim_prg_log_handle_create(PRIMC_LOG_CONFIG, "S", "C", 10);
    log_begin_run(LogConfig{});
    const Loghandle fresh = prim_prg_log_handle_create(PRIMC_LOG_CONFIG, "S", "C", 10);
    // As with statistics, the ids start again in a new run, so an equal id doesn't make the old
    // handle usable.
    ASSERT_EQ(old.log_id, fresh.log_id);
    prim_prg_log_entry_write(old, "stale");
    prim_prg_log_entry_write(Loghandle{}, "zero");
    log_write_at(Loghandle{}, 1.0, kSrc, "zero");
    EXPECT_EQ(log_entry_count(), 0u);
    // Writes through bad handles have a counter of their own. They don't count as suppressed, and
    // the fresh handle that shares the stale one's id is not charged for them.
    EXPECT_EQ(log_ignored_writes(), 3);
    EXPECT_EQ(log_handles().at(0).suppressed, 0);
}

// The text goes through printf-style formatting and is far longer than a usual fixed buffer. The
// short entry after it shows that nothing of the long one is left over.
TEST_F(LogTest, LongMultiLineTextIsKeptWhole) {
    const Loghandle h = prim_prg_log_handle_create(PRIMC_LOG_LOWLEVEL, "IP", "Routing", 10);
    const std::string big(5000, 'x');
    prim_prg_log_entry_write(h, "%s\nline %d", big.c_str(), 2);
    prim_prg_log_entry_write(h, "short");
    ASSERT_EQ(log_entry_count(), 2u);
    EXPECT_EQ(log_entries()[0].text, big + "\nline 2");
    EXPECT_EQ(log_entries()[1].text, "short");
}

TEST_F(LogTest, ExplicitWriteKeepsTimeAndOwner) {
    const Loghandle h = prim_prg_log_handle_create(PRIMC_LOG_PROTOCOL, "IP", "Routing", 10);
    log_write_at(h, 3.5, kSink, "route changed");
    ASSERT_EQ(log_entry_count(), 1u);
    const LogEntry &e = log_entries()[0];
    EXPECT_DOUBLE_EQ(e.time, 3.5);
    EXPECT_EQ(e.log_id, h.log_id);
    // The entry stores the owner's full name as text and not its object id.
    EXPECT_EQ(e.owner, obj_hname(kSink));
    EXPECT_EQ(e.text, "route changed");
}

TEST_F(LogTest, ConsoleOutputOnlyWhenAskedFor) {
    for (bool console : {false, true}) {
        log_begin_run(LogConfig{console});
        const Loghandle h = prim_prg_log_handle_create(PRIMC_LOG_PROTOCOL, "ARP", "Cache", 1);
        // Starts after the handle is created, so only what the two writes print is captured.
        testing::internal::CaptureStdout();
        log_write_at(h, 2.0, kSrc, "entry added");
        log_write_at(h, 2.0, kSrc, "past the limit");
        // Ends the capture, so it has to run before the continue below: GoogleTest allows only one
        // capture of stdout at a time.
        const std::string out = testing::internal::GetCapturedStdout();
        if (!console) {
            EXPECT_EQ(out, "");
            continue;
        }
        EXPECT_NE(out.find("ARP"), std::string::npos) << out;
        EXPECT_NE(out.find("Cache"), std::string::npos) << out;
        EXPECT_NE(out.find("entry added"), std::string::npos) << out;
        // The limit is 1, so the second entry is suppressed, and a suppressed entry must not be
        // printed either.
        EXPECT_EQ(out.find("past the limit"), std::string::npos) << out;
    }
}

}  // namespace
