// The event list's queue against a sorted reference: random pushes at or
// after the current time (equal times common, spread, far ahead, across
// powers of two), pops, cancellations that leave entries behind, and
// compactions that drop them. Equal times must come out in push order.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "event_queue.h"

namespace {

using simk::EventQueue;

struct Fixture {
    EventQueue q;
    std::vector<uint32_t> gen;                                  // by slot
    std::map<std::pair<double, uint64_t>, uint32_t> reference;  // (time, order) -> slot
    std::vector<uint32_t> free_slots;
    uint64_t order = 0;
    size_t cancelled = 0;

    explicit Fixture(uint32_t slots) : gen(slots, 1) {
        for (uint32_t s = slots; s-- > 0;) free_slots.push_back(s);
    }
    bool live(const EventQueue::Entry &e) const { return gen[e.slot] == e.gen; }

    void push(double t) {
        const uint32_t s = free_slots.back();
        free_slots.pop_back();
        q.push(t, s, gen[s]);
        reference[{t, order++}] = s;
    }
    // The least live entry, dropping cancelled ones on the way.
    bool front(EventQueue::Entry &out) {
        while (q.settle()) {
            if (live(q.front())) {
                out = q.front();
                return true;
            }
            q.pop_front();
            cancelled--;
        }
        return false;
    }
    void release(uint32_t s) {
        gen[s]++;
        free_slots.push_back(s);
    }
};

TEST(EventQueue, RandomOperationsKeepOrder) {
    Fixture f(20000);
    std::mt19937_64 rng(42);
    double now = 0.0;
    auto new_time = [&]() {
        const unsigned r = rng() % 100;
        return r < 30   ? now                                                // same time
               : r < 75 ? now + static_cast<double>(rng() % 64) * 0.5        // a few distinct times
               : r < 97 ? now + static_cast<double>(rng() % 1000000) * 1e-3  // spread
               : r < 99 ? now * 2.0 + 1.0                                    // across a power of two
                        : 1e100;                                             // never
    };
    for (int step = 0; step < 300000; ++step) {
        const unsigned op = rng() % 10;
        if ((op < 4 || f.reference.empty()) && !f.free_slots.empty()) {
            f.push(new_time());
        } else if (op < 8 && !f.reference.empty() && f.reference.begin()->first.first < 1e99) {
            // take the least (far times never come up, as in a run)
            auto least = f.reference.begin();
            EventQueue::Entry e;
            ASSERT_TRUE(f.front(e)) << "step " << step;
            ASSERT_EQ(e.slot, least->second) << "step " << step;
            ASSERT_EQ(EventQueue::time_of(e.key), least->first.first);
            now = least->first.first;
            f.q.pop_front();
            f.release(e.slot);
            f.reference.erase(least);
        } else if (op < 9 && !f.reference.empty()) {  // cancel an arbitrary one
            auto it = f.reference.begin();
            std::advance(it, static_cast<long>(rng() % f.reference.size()));
            f.release(it->second);
            f.reference.erase(it);
            f.cancelled++;
        } else if (f.cancelled > 0) {  // drop what cancellations left
            const size_t before = f.q.size();
            ASSERT_EQ(f.q.compact([&](const EventQueue::Entry &e) { return f.live(e); }), f.cancelled);
            ASSERT_EQ(f.q.size(), before - f.cancelled);
            f.cancelled = 0;
        }
        ASSERT_EQ(f.q.size(), f.reference.size() + f.cancelled);
    }
    // Draining, far times included, gives the order.
    while (!f.reference.empty()) {
        EventQueue::Entry e;
        ASSERT_TRUE(f.front(e));
        ASSERT_EQ(e.slot, f.reference.begin()->second);
        f.reference.erase(f.reference.begin());
        f.q.pop_front();
        f.release(e.slot);
    }
    EventQueue::Entry e;
    EXPECT_FALSE(f.front(e));
    EXPECT_EQ(f.q.size(), 0u);
}

// Equal times in push order whatever path they took: pushed early and
// refiled several times, or pushed late straight into their final bucket.
TEST(EventQueue, EqualTimesFirstInFirstOut) {
    Fixture f(64);
    f.push(8.0);  // slot 0: refiled as the front moves towards 8
    f.push(1.0);
    f.push(8.0);  // slot 2
    f.push(3.0);
    std::vector<uint32_t> got;
    EventQueue::Entry e;
    ASSERT_TRUE(f.front(e));
    f.q.pop_front();  // 1.0
    f.release(e.slot);
    f.push(8.0);  // slot 1 again
    f.push(5.0);  // slot 4
    while (f.front(e)) {
        got.push_back(e.slot);
        f.q.pop_front();
    }
    EXPECT_EQ(got, (std::vector<uint32_t>{3, 4, 0, 2, 1}));
}

// A time below the front's (only pushed when events no longer fire) goes
// in without disturbing the order of the others.
TEST(EventQueue, LateTimeLeavesTheOthersInOrder) {
    Fixture f(64);
    for (double t : {5.0, 7.0, 5.5, 9.0, 6.0, 8.0}) f.push(t);
    EventQueue::Entry e;
    ASSERT_TRUE(f.front(e));
    f.q.pop_front();  // 5.0
    f.push(2.0);
    std::vector<double> others;
    size_t n = 0;
    while (f.front(e)) {
        const double t = EventQueue::time_of(e.key);
        if (e.slot != 6) others.push_back(t);
        f.q.pop_front();
        n++;
    }
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(others, (std::vector<double>{5.5, 6.0, 7.0, 8.0, 9.0}));
}

}  // namespace

// Hold chains (each served entry pushes its successor at the front's time
// plus an exponential draw, optionally rounded to a grid so that equal
// times are common) over long enough a run that the front crosses many
// powers of two and buckets are emptied and filled again under new
// leading digits. Each case: pending entries, mean offset, grid (0: none),
// and bursts: every 997th served entry also pushes this many entries (not
// chains) at distinct times just ahead of it, among the few sorted for
// serving next, and half as many at its own time.
TEST(EventQueue, HoldChainsKeepOrderOverLongRuns) {
    struct Case {
        uint32_t pending;
        double mean;
        double grid;
        uint32_t burst;
    };
    const Case cases[] = {
        {1, 1.0, 0.0, 0},         // one entry, always in bucket 0
        {3, 1.0, 0.0, 0},         // small buckets sorted to be served
        {50, 1e-3, 1.0 / 64, 0},  // mostly equal times
        {2000, 1.0, 0.0, 0},      // buckets refiled once or twice
        {20000, 1e-6, 0.0, 0},    // large buckets refiled two or three times
        {2000, 1.0, 0.0, 10},     // a few times put among the sorted ones
        {2000, 1.0, 0.0, 300},    // too many: the front's digit comes down
        {50, 1e-3, 1.0 / 64, 300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.pending << " pending, mean " << c.mean << ", grid " << c.grid
                                        << ", burst " << c.burst);
        const uint32_t slots = c.pending + 2 * c.burst;
        Fixture f(slots);
        std::vector<bool> chain(slots, false);
        std::mt19937_64 rng(7);
        std::exponential_distribution<double> offset(1.0 / c.mean);
        std::uniform_real_distribution<double> ahead(0.0, c.mean * 1e-4);
        auto later = [&](double now) {
            const double t = now + offset(rng);
            return c.grid > 0 ? std::ceil(t / c.grid) * c.grid : t;
        };
        auto push = [&](double t, bool is_chain) {
            ASSERT_FALSE(f.free_slots.empty());
            chain[f.free_slots.back()] = is_chain;
            f.push(t);
        };
        for (uint32_t i = 0; i < c.pending; ++i) push(later(0.0), true);
        for (int step = 0; step < 200000; ++step) {
            EventQueue::Entry e;
            ASSERT_TRUE(f.front(e)) << "step " << step;
            const auto least = f.reference.begin();
            ASSERT_EQ(e.slot, least->second) << "step " << step;
            ASSERT_EQ(EventQueue::time_of(e.key), least->first.first) << "step " << step;
            const double now = least->first.first;
            f.q.pop_front();
            f.release(e.slot);
            f.reference.erase(least);
            if (chain[e.slot]) push(later(now), true);
            if (step % 997 == 0) {
                for (uint32_t i = 0; i < c.burst; ++i) push(now + ahead(rng), false);
                for (uint32_t i = 0; i < c.burst / 2; ++i) push(now, false);
            }
        }
    }
}

// A queue that held many entries and now holds few gives back the room of
// its emptied buckets, and what it still holds comes out in order, also
// while it keeps running with more trims.
TEST(EventQueue, TrimGivesBackTheRoomOfEmptiedBuckets) {
    Fixture f(20000);
    std::mt19937_64 rng(11);
    std::exponential_distribution<double> offset(1.0);
    for (int i = 0; i < 20000; ++i) f.push(offset(rng) * 100.0);
    auto serve = [&](int steps, bool chain) {
        for (int step = 0; step < steps; ++step) {
            EventQueue::Entry e;
            ASSERT_TRUE(f.front(e));
            const auto least = f.reference.begin();
            ASSERT_EQ(e.slot, least->second);
            const double now = least->first.first;
            f.q.pop_front();
            f.release(e.slot);
            f.reference.erase(least);
            if (chain) f.push(now + offset(rng));
            if (chain && step % 1000 == 0) f.q.trim();
        }
    };
    serve(19900, false);
    const size_t before = f.q.room();
    ASSERT_GT(before, 20000u);
    f.q.trim();
    EXPECT_LT(f.q.room(), before / 4);
    const size_t trimmed = f.q.room();
    f.q.trim();  // nothing more to give back
    EXPECT_EQ(f.q.room(), trimmed);
    serve(50000, true);
    serve(100, false);
    EXPECT_EQ(f.q.size(), 0u);
}
