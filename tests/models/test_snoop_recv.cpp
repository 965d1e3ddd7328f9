// The Snoop agent between a scripted IP and a scripted ARP and mobile
// side: what passes, what it caches and resends, what it suppresses, its
// timers, its limits and its printed trace.
#include <string>
#include <vector>

#include "snoop_test_support.h"

namespace {

using snt::ack;
using snt::data;
using snt::Harness;
using snt::Seg;
using Lines = std::vector<std::string>;

class SnoopRecv : public mt::FreshLibrary {};

// Attributes of an agent whose timer stays quiet during a short run.
const char *kQuiet = "\"snoop_enable\": 1, \"timeout_int\": 100.0";

TEST_F(SnoopRecv, FirstDataSegmentCreatesEntryAndCachesIt) {
    Harness h(snt::kSnoop, kQuiet);
    h.down(1.0, data(1000, 100));
    h.at(1.5, [] {
        int index = -1;
        ASSERT_EQ(FindTable((int)snt::kFixed, (int)snt::kMobile, 80, 1025, &index), 1);
        EXPECT_EQ(index, 0);
        EXPECT_EQ(snoop_table[0].last_seq, 1000u);
        EXPECT_EQ(snoop_table[0].last_ack, 1000u);
        EXPECT_EQ(table_free, 99);
        EXPECT_EQ(snoop_cache.current, 1u);
        EXPECT_NE(snoop_cache.slots[0].pk, nullptr);
        EXPECT_EQ(snoop_cache.slots[0].next_hop, snt::kMobile);
        EXPECT_DOUBLE_EQ(prim_ev_time(snoop_table[0].timer), 101.0);
    });
    h.run(2.0);
    EXPECT_EQ(h.arrivals(), (Lines{"1.000 arp seq 1000 len 100 A ack 1 sent 0 next 10.1.0.5"}));
    EXPECT_NE(h.out().find("Cached packet at 0\n"), std::string::npos) << h.out();
    EXPECT_EQ(snt::stat_values("mut", "curr_cached"), (std::vector<double>{0, 1}));
}

}  // namespace
