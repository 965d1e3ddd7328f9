// The event list's heap against a sorted reference, under random pushes,
// pops, root replacements and removals from the middle, with times that
// repeat, spread and jump far ahead.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "event_heap.h"

namespace {

TEST(EventHeap, RandomOperationsKeepOrder) {
    std::vector<int32_t> pos_of(20000, -1);
    simk::EventHeap heap(pos_of);
    using Key = simk::EventHeap::Key;
    std::map<std::pair<double, uint64_t>, uint32_t> reference;  // key -> slot
    std::vector<uint32_t> free_slots;
    for (uint32_t s = 0; s < pos_of.size(); ++s) free_slots.push_back(s);
    std::mt19937_64 rng(42);
    uint64_t seq = 0;
    double now = 0.0;
    auto new_key = [&]() {
        // Mostly a few distinct times ahead (equal times, ordered by sequence,
        // are common), sometimes far apart, sometimes "never".
        const unsigned r = rng() % 100;
        double t = r < 80 ? now + static_cast<double>(rng() % 64) * 0.5
                 : r < 97 ? now + static_cast<double>(rng() % 1000000) * 1e-3
                          : 1e100;
        return Key{seq++, t};
    };
    auto take_slot = [&]() {
        uint32_t s = free_slots.back();
        free_slots.pop_back();
        return s;
    };
    for (int step = 0; step < 200000; ++step) {
        const unsigned op = rng() % 8;
        if (op < 3 || reference.empty()) {  // push
            if (free_slots.empty()) continue;
            auto k = new_key();
            uint32_t s = take_slot();
            heap.push(k, s);
            reference[{k.time, k.seq}] = s;
        } else if (op < 5) {  // pop the least
            auto least = reference.begin();
            ASSERT_EQ(heap.top_slot(), least->second) << "step " << step;
            ASSERT_EQ(heap.top_time(), least->first.first);
            if (least->first.first < 1e99) now = least->first.first;
            pos_of[least->second] = -1;
            free_slots.push_back(least->second);
            reference.erase(least);
            heap.pop_root();
        } else if (op < 6) {  // replace the least by a new entry
            auto least = reference.begin();
            ASSERT_EQ(heap.top_slot(), least->second);
            free_slots.push_back(least->second);
            pos_of[least->second] = -1;
            reference.erase(least);
            auto k = new_key();
            uint32_t s = take_slot();
            heap.replace_root(k, s);
            reference[{k.time, k.seq}] = s;
        } else {  // remove an arbitrary entry through its recorded position
            auto it = reference.begin();
            std::advance(it, static_cast<long>(rng() % reference.size()));
            heap.remove_slot(it->second);
            pos_of[it->second] = -1;
            free_slots.push_back(it->second);
            reference.erase(it);
        }
        ASSERT_EQ(heap.size(), reference.size());
    }
    // Draining gives the order.
    while (!reference.empty()) {
        ASSERT_EQ(heap.top_slot(), reference.begin()->second);
        reference.erase(reference.begin());
        heap.pop_root();
    }
    EXPECT_TRUE(heap.empty());
}

}  // namespace
