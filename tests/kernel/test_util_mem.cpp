// Memory blocks, pools and memory categories.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kcore.h"
#include "sim_kernel.h"
#include "util.h"

namespace {

// Exercises heap blocks, pooled objects, a list record and category blocks, mostly by comparing
// the kernel's in-use counters before and after. Counts are checked against a baseline read inside
// the test, so blocks held elsewhere do not disturb them. prim_prg_mem_free is the common way back
// for heap blocks, pool objects, lists and category blocks alike. Each pool test uses its own pool
// name, because a name stays tied to its object size until that pool is released. Misuse that ends
// the run arrives here as a thrown simk::SimEnd.
bool aligned16(const void *p) { return reinterpret_cast<uintptr_t>(p) % 16 == 0; }

bool all_zero(const void *p, size_t n) {
    const auto *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; i++)
        if (b[i]) return false;
    return true;
}

// Returns -1 for a name that is not in the report, so 0 means a pool that is still defined but has
// no object in use.
int pool_in_use_by_name(const std::string &name) {
    std::vector<std::pair<std::string, int>> report;
    simk::pools_report(report);
    for (const auto &[n, count] : report)
        if (n == name) return count;
    return -1;
}

TEST(UtilMem, HeapBlocksAreZeroedAlignedAndCounted) {
    const int base = simk::mem_heap_blocks_in_use();
    std::vector<void *> blocks;
    // Size 0 must also give a real block: it has to be non-null and it is one of the six counted
    // below.
    for (size_t n : {0u, 1u, 7u, 16u, 100u, 4096u}) {
        void *b = prim_prg_mem_alloc(n);
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(aligned16(b));
        EXPECT_TRUE(all_zero(b, n));
        blocks.push_back(b);
    }
    EXPECT_EQ(simk::mem_heap_blocks_in_use(), base + 6);
    for (void *b : blocks) prim_prg_mem_free(b);
    prim_prg_mem_free(nullptr);
    EXPECT_EQ(simk::mem_heap_blocks_in_use(), base);
}

TEST(UtilMem, CopyCreateAndOverlappingCopy) {
    const char text[] = "0123456789";
    // sizeof text is 11, terminator included, so the copy can be compared as a string.
    auto *c = static_cast<char *>(prim_prg_mem_copy_create(text, sizeof text));
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c, text);
    EXPECT_EQ(prim_prg_mem_copy_create(nullptr, 4), nullptr);
    // The source comes first and the destination second: "01234" lands on offset 2, giving "01" +
    // "01234" + "789". A plain forward byte loop would reread bytes it had just written and give
    // "0101010789".
    prim_prg_mem_copy(c, c + 2, 5);  // overlapping areas
    EXPECT_STREQ(c, "0101234789");
    prim_prg_mem_free(c);
}

TEST(UtilMem, PoolReusesObjectsAcrossSlabsAndZeroesThem) {
    struct Obj {
        int64_t a, b, c;
    };
    // An Obj is 24 bytes, not a multiple of 16, so objects packed back to back would fail the
    // alignment check on the second one.
    Pmohandle pool = prim_prg_pmo_define("test_util_mem.reuse", sizeof(Obj), 4);
    ASSERT_NE(pool, nullptr);
    // Read after the definition, so that anything the definition itself allocates stays out of the
    // comparison.
    const int heap_base = simk::mem_heap_blocks_in_use();
    const int total_base = simk::pools_in_use_total();

    std::set<void *> first;
    for (int i = 0; i < 10; i++) {  // three slabs of four
        auto *o = static_cast<Obj *>(prim_prg_pmo_alloc(pool));
        ASSERT_TRUE(aligned16(o));
        EXPECT_TRUE(all_zero(o, sizeof(Obj)));
        // Sets every byte to 0xff, so a reused object that was not cleared would show up in the
        // second round.
        o->a = o->b = o->c = -1;
        EXPECT_TRUE(first.insert(o).second) << "object handed out twice";
    }
    EXPECT_EQ(prim_prg_pmo_in_use(pool), 10);
    EXPECT_EQ(simk::pools_in_use_total(), total_base + 10);
    EXPECT_EQ(pool_in_use_by_name("test_util_mem.reuse"), 10);
    EXPECT_EQ(simk::mem_heap_blocks_in_use(), heap_base) << "pool objects are not heap blocks";

    for (void *o : first) prim_prg_mem_free(o);
    EXPECT_EQ(prim_prg_pmo_in_use(pool), 0);
    EXPECT_EQ(pool_in_use_by_name("test_util_mem.reuse"), 0);

    std::set<void *> second;
    for (int i = 0; i < 10; i++) {
        void *o = prim_prg_pmo_alloc(pool);
        EXPECT_TRUE(all_zero(o, sizeof(Obj))) << "a reused object must be zero-filled again";
        second.insert(o);
    }
    // Three slabs hold 12 objects and 10 were handed out, so equal sets also mean the two
    // untouched slots were not used. Comparing sets leaves the order of reuse open.
    EXPECT_EQ(first, second) << "freed objects are reused before a new slab is carved";
    for (void *o : second) prim_prg_mem_free(o);
    EXPECT_EQ(simk::pools_in_use_total(), total_base);
}

TEST(UtilMem, PoolDefinedAgainIsTheSamePoolUnlessTheSizeDiffers) {
    Pmohandle a = prim_prg_pmo_define("test_util_mem.same", 24, 8);
    // The last argument differs (100 against 8) and the handle is still the same; only the object
    // size has to match.
    EXPECT_EQ(prim_prg_pmo_define("test_util_mem.same", 24, 100), a);
    try {
        prim_prg_pmo_define("test_util_mem.same", 32, 8);
        FAIL() << "a different object size must end the run";
    } catch (const simk::SimEnd &e) {
        ASSERT_FALSE(e.lines.empty());
        EXPECT_NE(e.lines[0].find("test_util_mem.same"), std::string::npos);
    }
    // A null handle is tolerated, unlike the handle of a released pool, which ends the run.
    EXPECT_EQ(prim_prg_pmo_alloc(nullptr), nullptr);
    EXPECT_EQ(prim_prg_pmo_in_use(nullptr), 0);
}

// A pool is released only with no object in use; its name is then free
// for a definition of another object size, and lookup follows the name.
TEST(UtilMem, PoolReleasedOnlyWhenEmptyFreesItsName) {
    const std::string name = "test_util_mem.release";
    Pmohandle pool = prim_prg_pmo_define(name.c_str(), 24, 4);
    EXPECT_EQ(prim_prg_pmo_lookup(name.c_str()), pool);
    std::vector<void *> objs;
    for (int i = 0; i < 6; i++) objs.push_back(prim_prg_pmo_alloc(pool));  // two slabs
    // Taken with six objects in use. One is freed and one allocated again before all six go, hence
    // total_base - 6 below.
    const int total_base = simk::pools_in_use_total();
    prim_prg_mem_free(objs.back());
    objs.pop_back();
    EXPECT_EQ(prim_prg_pmo_release(pool), PRGC_PMO_KEPT) << "five objects still in use";
    EXPECT_EQ(prim_prg_pmo_in_use(pool), 5);
    EXPECT_EQ(prim_prg_pmo_lookup(name.c_str()), pool);
    objs.push_back(prim_prg_pmo_alloc(pool));  // still usable
    for (void *o : objs) prim_prg_mem_free(o);
    EXPECT_EQ(simk::pools_in_use_total(), total_base - 6);
    EXPECT_EQ(prim_prg_pmo_release(pool), PRGC_PMO_RELEASED);
    EXPECT_EQ(prim_prg_pmo_lookup(name.c_str()), nullptr);
    EXPECT_EQ(pool_in_use_by_name(name), -1) << "a released pool leaves the report";

    Pmohandle again = prim_prg_pmo_define(name.c_str(), 40, 2);  // another size: a new pool
    ASSERT_NE(again, nullptr);
    // The new pool must not take over the old handle's value, or a stale handle would silently
    // reach it.
    EXPECT_NE(again, pool);
    EXPECT_EQ(prim_prg_pmo_lookup(name.c_str()), again);
    void *o = prim_prg_pmo_alloc(again);
    EXPECT_TRUE(all_zero(o, 40));
    prim_prg_mem_free(o);
    EXPECT_EQ(prim_prg_pmo_release(again), PRGC_PMO_RELEASED);

    EXPECT_EQ(prim_prg_pmo_lookup("test_util_mem.never"), nullptr);
    EXPECT_EQ(prim_prg_pmo_lookup(nullptr), nullptr);
    EXPECT_EQ(prim_prg_pmo_release(nullptr), PRGC_PMO_KEPT);
}

// Every use of a released pool's handle ends the run naming the pool.
TEST(UtilMem, ReleasedPoolHandleEndsTheRun) {
    Pmohandle pool = prim_prg_pmo_define("test_util_mem.dead", 8, 2);
    prim_prg_mem_free(prim_prg_pmo_alloc(pool));
    // Asserted because the calls below only have to end the run once the pool is really released.
    ASSERT_EQ(prim_prg_pmo_release(pool), PRGC_PMO_RELEASED);
    const std::vector<std::pair<const char *, void (*)(Pmohandle)>> uses = {
        {"alloc", [](Pmohandle p) { prim_prg_pmo_alloc(p); }},
        {"in use", [](Pmohandle p) { prim_prg_pmo_in_use(p); }},
        {"release", [](Pmohandle p) { prim_prg_pmo_release(p); }},
    };
    for (const auto &[what, use] : uses) {
        SCOPED_TRACE(what);
        try {
            use(pool);
            FAIL() << "a dead handle must end the run";
        } catch (const simk::SimEnd &e) {
            ASSERT_FALSE(e.lines.empty());
            EXPECT_NE(e.lines[0].find("\"test_util_mem.dead\" was released"), std::string::npos) << e.lines[0];
        }
    }
}

TEST(UtilMem, PoolObjectFreedTwiceEndsTheRun) {
    Pmohandle pool = prim_prg_pmo_define("test_util_mem.twice", 8, 2);
    void *o = prim_prg_pmo_alloc(pool);
    prim_prg_mem_free(o);
    // The second free must throw before it touches the count, which stays at 0 and does not drop
    // to -1.
    EXPECT_THROW(prim_prg_mem_free(o), simk::SimEnd);
    EXPECT_EQ(prim_prg_pmo_in_use(pool), 0);
}

TEST(UtilMem, MemFreeReleasesAListRecordWithItsStorage) {
    const int base = simk::mem_heap_blocks_in_use();
    PrgT_List *list = prim_prg_list_create();
    // The elements are just the address of a local variable, so freeing the list must not free
    // what they point to. A hundred inserts make the element storage grow, yet only the list
    // record counts as a block.
    for (int i = 0; i < 100; i++) prim_prg_list_insert(list, &list, PRGC_LISTPOS_TAIL);
    EXPECT_EQ(simk::mem_heap_blocks_in_use(), base + 1);
    prim_prg_mem_free(list);  // the leak checker sees the element storage go too
    EXPECT_EQ(simk::mem_heap_blocks_in_use(), base);
}

// The callback receives nothing but the block, so it reports through this global.
void *g_released = nullptr;
void record_release(void *block) { g_released = block; }

TEST(UtilMem, CategoriesRegisterOnceAndZeroFillTheirBlocks) {
    void *cat = nullptr;
    EXPECT_EQ(Vos_Catmem_Register(nullptr, 8, Vos_Vnop, &cat), -1);
    // A refused call must not claim the name: had size 8 been registered here, the registration
    // with 40 below would fail as the one with 48 does.
    EXPECT_EQ(Vos_Catmem_Register("test_util_mem.cat", 8, Vos_Vnop, nullptr), -1);

    ASSERT_EQ(Vos_Catmem_Register("test_util_mem.cat", 40, record_release, &cat), 0);
    ASSERT_NE(cat, nullptr);
    void *again = nullptr;
    EXPECT_EQ(Vos_Catmem_Register("test_util_mem.cat", 40, record_release, &again), 0);
    EXPECT_EQ(again, cat);
    EXPECT_EQ(Vos_Catmem_Register("test_util_mem.cat", 48, record_release, &again), -1);

    const int base = simk::mem_heap_blocks_in_use();
    void *b = Vos_Catmem_Alloc(cat, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(aligned16(b));
    EXPECT_TRUE(all_zero(b, 3 * 40));
    std::memset(b, 0x5a, 3 * 40);
    // Zero elements give null, whereas prim_prg_mem_alloc(0) returns a block.
    EXPECT_EQ(Vos_Catmem_Alloc(cat, 0), nullptr);
    EXPECT_EQ(Vos_Catmem_Alloc(nullptr, 1), nullptr);

    // Cleared first so that the check after the dealloc cannot pass on an older value.
    g_released = nullptr;
    Vos_Catmem_Dealloc(b);
    EXPECT_EQ(g_released, b);
    // The state blocks of processes are also released with prim_prg_mem_free.
    void *c = Vos_Catmem_Alloc(cat, 1);
    prim_prg_mem_free(c);
    EXPECT_EQ(g_released, c);
    // record_release frees nothing itself, so the return to the baseline shows that both ways of
    // freeing give the memory back apart from the callback.
    EXPECT_EQ(simk::mem_heap_blocks_in_use(), base);
    Vos_Stack_Push("f");
    Vos_Stack_Pop();
}

}  // namespace
