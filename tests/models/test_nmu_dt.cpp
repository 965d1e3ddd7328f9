// Dispatch tables: keys, growth, reuse of removed keys with generations,
// retired slots, the fatal lookup and the release of tables.
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "nmu_dt.h"
#include "util.h"

namespace {

// Exercises dispatch tables through their public calls: items go in, come back as keys, are looked
// up, removed and inserted again, and the resulting keys are compared with worked values. A key
// packs a slot index in its low 24 bits and a generation in the bits above. The fixture measures
// pooled tables and kernel heap blocks before each test and again after a library reset, so a test
// that leaks fails even when its own checks pass. The parameterized cases run inside a simulation
// instead, because the lookup they make ends it.
Pmohandle table_pool() { return prim_prg_pmo_define("NmuT_Dt_Table", sizeof(NmuT_Dt_Table), 0); }

// One step of the generation part of a key. Slot 3 reused once gives 3 + 0x1000000 = 0x1000003.
constexpr NmuT_Dt_Key kGen1 = 0x1000000u;

// Copies the keys out of the table's list by value, so a result stays usable after later inserts
// and removals. The order is the list's own, which the tests compare as it stands.
std::vector<NmuT_Dt_Key> inuse(NmuT_Dt_Table *t) {
    std::vector<NmuT_Dt_Key> keys;
    PrgT_List *l = nmu_dt_inuse_keys_list_get(t);
    for (int i = 0; i < prim_prg_list_size(l); i++)
        keys.push_back(*static_cast<NmuT_Dt_Key *>(prim_prg_list_access(l, i)));
    return keys;
}

// Every test ends with its tables destroyed or reclaimed by the reset, and
// with no kernel block of theirs left.
class NmuDt : public ::testing::Test {
  protected:
    void SetUp() override {
        kt::std_library_reset();
        // The counts are taken after the reset and before the table is created, so that leftovers
        // of earlier tests do not enter them and the fixture's own table has to be gone again at
        // the end.
        tables0 = prim_prg_pmo_in_use(table_pool());
        heap0 = simk::mem_heap_blocks_in_use();
        t = nmu_dt_table_create("TCP", 4);
    }
    void TearDown() override {
        // A test that lets the reset reclaim the table sets t to null first. Otherwise the table
        // would be destroyed here after it had already been released.
        if (t) nmu_dt_table_destroy(t);
        kt::std_library_reset();
        EXPECT_EQ(prim_prg_pmo_in_use(table_pool()), tables0) << "tables left";
        EXPECT_EQ(simk::mem_heap_blocks_in_use(), heap0) << "arrays, lists or key cells left";
    }
    NmuT_Dt_Table *t = nullptr;
    int tables0 = 0, heap0 = 0;
    // Only the addresses matter: each element stands for a distinct item, and a lookup is checked
    // by the pointer it returns.
    int items[64] = {};
};

TEST_F(NmuDt, KeysCountUpAndTheTableGrowsByItsInitialSize) {
    EXPECT_STREQ(t->name, "TCP");
    EXPECT_EQ(t->highest_used_index, -1);
    std::vector<NmuT_Dt_Key> want;
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(nmu_dt_item_insert(t, &items[i]), (NmuT_Dt_Key)i);
        want.push_back((NmuT_Dt_Key)i);
        // With a step of 4, the fourth insert (i = 3) still fits a capacity of 4, the fifth (i =
        // 4) raises it to 8 and the tenth (i = 9) finds it at 12.
        EXPECT_EQ(t->capacity, 4 * (i / 4 + 1)) << "after " << i + 1 << " items";
    }
    EXPECT_EQ(t->growth_step, 4);
    for (int i = 0; i < 10; i++) EXPECT_EQ(nmu_dt_item_info_get(t, (NmuT_Dt_Key)i), &items[i]) << i;
    EXPECT_EQ(inuse(t), want);
}

TEST_F(NmuDt, RemovedKeyIsStaleAndItsSlotComesBackWithTheNextGeneration) {
    for (int i = 0; i < 5; i++) nmu_dt_item_insert(t, &items[i]);
    nmu_dt_item_remove(t, 3);
    EXPECT_EQ(nmu_dt_item_info_get(t, 3), nullptr) << "cleared slot";
    EXPECT_EQ(inuse(t), (std::vector<NmuT_Dt_Key>{0, 1, 2, 4}));

    // Slot 3 is the one free slot, so it is taken before the fresh slot 5. The new key is listed
    // after 4, which shows that the list follows insertion and not slot order.
    NmuT_Dt_Key k = nmu_dt_item_insert(t, &items[10]);
    EXPECT_EQ(k, 3 + kGen1);
    EXPECT_EQ(nmu_dt_item_info_get(t, 3), nullptr) << "the old key stays stale after reuse";
    EXPECT_EQ(nmu_dt_item_info_get(t, k), &items[10]);
    EXPECT_EQ(inuse(t), (std::vector<NmuT_Dt_Key>{0, 1, 2, 4, 3 + kGen1}));

    // Removing the stale key again must not clear the new item nor free the
    // slot a second time.
    nmu_dt_item_remove(t, 3);
    EXPECT_EQ(nmu_dt_item_info_get(t, k), &items[10]);
    EXPECT_EQ(nmu_dt_item_insert(t, &items[11]), 5u) << "no free key: a fresh slot";
}

TEST_F(NmuDt, FreedKeysAreReusedOldestFirst) {
    for (int i = 0; i < 6; i++) nmu_dt_item_insert(t, &items[i]);
    for (NmuT_Dt_Key k : {4u, 1u, 5u, 0u}) nmu_dt_item_remove(t, k);
    std::vector<NmuT_Dt_Key> got;
    for (int i = 0; i < 5; i++) got.push_back(nmu_dt_item_insert(t, &items[20 + i]));
    // The first four keys repeat the order of removal, 4, 1, 5, 0, each one generation on. The
    // fifth insert finds no freed slot and takes index 6, which still fits the capacity of 8.
    EXPECT_EQ(got, (std::vector<NmuT_Dt_Key>{4 + kGen1, 1 + kGen1, 5 + kGen1, 0 + kGen1, 6}));
    EXPECT_EQ(t->capacity, 8);
}

TEST_F(NmuDt, RemovingEverythingAndRefillingNeedsNoGrowth) {
    for (int round = 0; round < 3; round++) {
        std::vector<NmuT_Dt_Key> keys;
        for (int i = 0; i < 4; i++) keys.push_back(nmu_dt_item_insert(t, &items[i]));
        for (NmuT_Dt_Key k : keys) {
            // Each round empties all four slots, so the next round gets them back one generation
            // higher: round 2 sees keys 0x2000000 to 0x2000003.
            EXPECT_EQ(k >> 24, (NmuT_Dt_Key)round) << "generation of round " << round;
            nmu_dt_item_remove(t, k);
        }
    }
    EXPECT_EQ(t->capacity, 4);
    EXPECT_TRUE(inuse(t).empty());
}

TEST_F(NmuDt, SlotOfGeneration255IsRetired) {
    NmuT_Dt_Key k = nmu_dt_item_insert(t, &items[0]);
    for (int g = 1; g <= 255; g++) {
        nmu_dt_item_remove(t, k);
        k = nmu_dt_item_insert(t, &items[g % 8]);
        // Slot 0 is the one freed slot at each turn, so it must come straight back. The cast
        // precedes the shift because 255 << 24 does not fit a signed 32-bit int.
        ASSERT_EQ(k, (NmuT_Dt_Key)g << 24) << "slot 0 reused with generation " << g;
    }
    nmu_dt_item_remove(t, k);
    EXPECT_EQ(nmu_dt_item_info_get(t, k), nullptr);
    // Slot 0 never comes back.
    std::vector<NmuT_Dt_Key> next;
    for (int i = 0; i < 6; i++) next.push_back(nmu_dt_item_insert(t, &items[i]));
    EXPECT_EQ(next, (std::vector<NmuT_Dt_Key>{1, 2, 3, 4, 5, 6}));
    // Retiring slot 0 must not stop reuse in general, so slot 1 is freed and has to return with
    // generation 1.
    nmu_dt_item_remove(t, 1);
    EXPECT_EQ(nmu_dt_item_insert(t, &items[7]), 1 + kGen1);
}

TEST_F(NmuDt, ResetReclaimsTablesLeftAlive) {
    NmuT_Dt_Table *a = nmu_dt_table_create("HTTP Session records", 1000);
    NmuT_Dt_Table *b = nmu_dt_table_create("Application records", 50);
    for (int i = 0; i < 60; i++) nmu_dt_item_insert(b, &items[i % 64]);
    nmu_dt_item_insert(a, &items[0]);
    nmu_dt_table_destroy(a);
    EXPECT_EQ(prim_prg_pmo_in_use(table_pool()), tables0 + 2);  // t and b
    t = nullptr;  // left alive, like a process's table at the end of a run
    kt::std_library_reset();
    EXPECT_EQ(prim_prg_pmo_in_use(table_pool()), tables0);
    EXPECT_EQ(simk::mem_heap_blocks_in_use(), heap0);
}

// A key whose slot index is beyond the capacity ends the simulation with
// the slot index in the message.
struct FatalCase {
    int capacity;
    NmuT_Dt_Key key;
    const char *line;
};

void PrintTo(const FatalCase &c, std::ostream *os) { *os << "key " << c.key; }

class NmuDtFatal : public kt::KernelTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(NmuDtFatal, LookupBeyondCapacityEndsTheSimulation) {
    // Static storage lets the hook read the case without capturing it.
    static FatalCase current;
    current = GetParam();
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation != 0) return;
        kt::std_library_reset();
        NmuT_Dt_Table *table = nmu_dt_table_create("Custom session records", current.capacity);
        static int item;
        for (int i = 0; i < current.capacity; i++) nmu_dt_item_insert(table, &item);
        kt::note("in range ok");
        nmu_dt_item_info_get(table, current.key);
        kt::note("not reached");
    };
    auto r = kt::run(kt::Scenario().module("a"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.fatal_lines, (std::vector<std::string>{"Error in NMU Dispatch Table Sub-package:", GetParam().line}));
    EXPECT_EQ(kt::joined(tm_journal()), "in range ok\n");
    // The fatal lookup leaves the hook before it could destroy its table, so one table is still in
    // use here and the reset has to take it back.
    int tables_before_reset = prim_prg_pmo_in_use(table_pool());
    kt::std_library_reset();
    EXPECT_EQ(prim_prg_pmo_in_use(table_pool()), tables_before_reset - 1) << "the run's table is reclaimed";
}

// The message carries the slot index without the generation: 0x02000007 is slot 7 of generation 2
// and is reported as 7. Key 4 is the first index past the slots 0 to 3, and 0xFFFFFF is the
// highest index a key can hold.
INSTANTIATE_TEST_SUITE_P(Keys, NmuDtFatal,
                         ::testing::Values(FatalCase{4, 4, "Unable to find matching item for key (4)"},
                                           FatalCase{4, 0x02000007u, "Unable to find matching item for key (7)"},
                                           FatalCase{1, 0xFFFFFFu, "Unable to find matching item for key (16777215)"}),
                         [](const ::testing::TestParamInfo<FatalCase> &i) {
                             return "capacity" + std::to_string(i.param.capacity) + "_key" +
                                    std::to_string(i.param.key);
                         });

}  // namespace
