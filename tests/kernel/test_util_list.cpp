// Kernel lists, text decomposition and the string hash table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "kcore.h"
#include "sim_kernel.h"
#include "util.h"

namespace {

// Small integers stand in for element pointers and are never dereferenced. Lists filled this way
// must not go through prim_prg_list_free, which would try to release the numbers as heap blocks.
void *val(intptr_t v) { return reinterpret_cast<void *>(v); }
// Reverses val. A null pointer reads as 0, so the tests store only nonzero numbers and can use 0
// to mean no element.
intptr_t num(const void *p) { return reinterpret_cast<intptr_t>(p); }

// Walks from head to tail by position and leaves the list unchanged, so it can be called between
// operations.
std::vector<intptr_t> contents(const PrgT_List *l) {
    std::vector<intptr_t> out;
    for (int i = 0; i < prim_prg_list_size(l); i++) out.push_back(num(prim_prg_list_access(l, i)));
    return out;
}

// Copies each text, so the result can outlive the list's elements.
std::vector<std::string> strings(const PrgT_List *l) {
    std::vector<std::string> out;
    for (int i = 0; i < prim_prg_list_size(l); i++)
        out.emplace_back(static_cast<const char *>(prim_prg_list_access(l, i)));
    return out;
}

// A fresh list holding 1..n, released at the end of the test.
class ListTest : public ::testing::Test {
  protected:
    void SetUp() override { list_ = prim_prg_list_create(); }
    // Destroying the list leaves its elements alone, which is what lets the tests insert plain
    // numbers and addresses of local objects.
    void TearDown() override { prim_prg_list_destroy(list_); }
    void fill(int n) {
        for (int i = 1; i <= n; i++) prim_prg_list_insert(list_, val(i), PRGC_LISTPOS_TAIL);
    }
    PrgT_List *list_ = nullptr;
};

TEST_F(ListTest, AccessAndRemoveByPosition) {
    struct Case {
        int pos;
        intptr_t expect;  // 0: NULL
        std::vector<intptr_t> after_remove;
    };
    // With five elements the valid positions are 0 to 4, besides the two named ones. Position 5,
    // one past the end, gives null and removes nothing.
    const std::vector<Case> cases = {
        {0, 1, {2, 3, 4, 5}},
        {4, 5, {1, 2, 3, 4}},
        {2, 3, {1, 2, 4, 5}},
        {PRGC_LISTPOS_TAIL, 5, {1, 2, 3, 4}},
        {PRGC_LISTPOS_HEAD, 1, {2, 3, 4, 5}},
        {5, 0, {1, 2, 3, 4, 5}},
        {-3, 0, {1, 2, 3, 4, 5}},
        {1000, 0, {1, 2, 3, 4, 5}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("pos " + std::to_string(c.pos));
        // Initialising again empties the list, so no case sees what the one before it left.
        prim_prg_list_init(list_);
        fill(5);
        // Access comes before removal because both must yield the same element, and removal
        // changes the positions.
        EXPECT_EQ(num(prim_prg_list_access(list_, c.pos)), c.expect);
        EXPECT_EQ(num(prim_prg_list_remove(list_, c.pos)), c.expect);
        EXPECT_EQ(contents(list_), c.after_remove);
    }
    prim_prg_list_init(list_);
    EXPECT_EQ(prim_prg_list_access(list_, PRGC_LISTPOS_TAIL), nullptr);
    EXPECT_EQ(prim_prg_list_remove(list_, PRGC_LISTPOS_HEAD), nullptr);
}

TEST_F(ListTest, InsertByPositionOutOfRangeInsertsNothing) {
    struct Case {
        int pos;
        std::vector<intptr_t> after;
    };
    // Insertion accepts one more position than access does: with three elements, 3 appends and 4
    // is refused. At position 1 the new 9 goes in front of the 2, giving 1, 9, 2, 3.
    const std::vector<Case> cases = {
        {0, {9, 1, 2, 3}},
        {1, {1, 9, 2, 3}},
        {2, {1, 2, 9, 3}},
        {3, {1, 2, 3, 9}},
        {PRGC_LISTPOS_TAIL, {1, 2, 3, 9}},
        {PRGC_LISTPOS_HEAD, {9, 1, 2, 3}},
        {4, {1, 2, 3}},
        {-3, {1, 2, 3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("pos " + std::to_string(c.pos));
        prim_prg_list_init(list_);
        fill(3);
        prim_prg_list_insert(list_, val(9), c.pos);
        EXPECT_EQ(contents(list_), c.after);
    }
}

// Positional operations against a deque, with enough head inserts and
// removes that the circular buffer wraps and grows while wrapped.
TEST_F(ListTest, RandomOperationsMatchADeque) {
    // The fixed seed repeats the same operations on each run, so a reported step number can be
    // reproduced.
    std::mt19937 gen(7);
    std::deque<intptr_t> ref;
    for (int step = 0; step < 20000; step++) {
        const int n = static_cast<int>(ref.size());
        // Three of the six operations insert and three remove. Removals on an empty list are
        // skipped, so the size wanders and often comes back near zero.
        const int op = static_cast<int>(gen() % 6);
        // Each step inserts a distinct nonzero value, so a misplaced element cannot pass for
        // another or for null.
        const intptr_t v = step + 1;
        if (op == 0) {
            prim_prg_list_insert(list_, val(v), PRGC_LISTPOS_HEAD);
            ref.push_front(v);
        } else if (op == 1) {
            prim_prg_list_insert(list_, val(v), PRGC_LISTPOS_TAIL);
            ref.push_back(v);
        } else if (op == 2) {
            // The modulus is n + 1 so that the position just past the last element, an append, is
            // covered too. It also avoids dividing by zero when the list is empty.
            const int pos = static_cast<int>(gen() % (n + 1));
            prim_prg_list_insert(list_, val(v), pos);
            ref.insert(ref.begin() + pos, v);
        } else if (n > 0) {
            const int pos = op == 3 ? PRGC_LISTPOS_HEAD : op == 4 ? PRGC_LISTPOS_TAIL : static_cast<int>(gen() % n);
            // The deque does not know the named positions, so they are translated to real indexes:
            // head is 0 and tail is n - 1.
            const int idx = pos == PRGC_LISTPOS_HEAD ? 0 : pos == PRGC_LISTPOS_TAIL ? n - 1 : pos;
            ASSERT_EQ(num(prim_prg_list_remove(list_, pos)), ref[idx]) << "step " << step;
            ref.erase(ref.begin() + idx);
        }
        ASSERT_EQ(prim_prg_list_size(list_), static_cast<int>(ref.size()));
        if (!ref.empty()) {
            // One random position is checked at each step. The full comparison below takes time
            // proportional to the size, so it runs only every 1000 steps.
            const int k = static_cast<int>(gen() % ref.size());
            ASSERT_EQ(num(prim_prg_list_access(list_, k)), ref[k]) << "step " << step;
        }
        if (step % 1000 == 0) {
            ASSERT_EQ(contents(list_), std::vector<intptr_t>(ref.begin(), ref.end()));
        }
    }
}

struct Item {
    int key;
    // Records the order of creation, which tells items with equal keys apart and so makes
    // stability visible.
    int id;
};

// The sign is the reverse of strcmp: a positive result means that a belongs ahead of b. by_key on
// keys 10 and 20 returns 1, so the lists come out in ascending key order.
int by_key(const void *a, const void *b) {
    int ka = static_cast<const Item *>(a)->key, kb = static_cast<const Item *>(b)->key;
    return ka < kb ? 1 : ka > kb ? -1 : 0;
}

TEST_F(ListTest, SortedInsertionIsStableAndSortIsStable) {
    std::mt19937 gen(3);
    std::vector<Item> items(500);
    // Only 20 different keys for 500 items, so about 25 items share each key and ties are
    // plentiful.
    for (int i = 0; i < 500; i++) items[i] = {static_cast<int>(gen() % 20), i};
    // The list holds addresses inside items, so the vector must not be resized while the list is
    // in use.
    for (auto &it : items) prim_prg_list_insert_sorted(list_, &it, by_key);

    std::vector<Item> expect = items;
    std::stable_sort(expect.begin(), expect.end(), [](const Item &a, const Item &b) { return a.key < b.key; });
    ASSERT_EQ(prim_prg_list_size(list_), 500);
    for (int i = 0; i < 500; i++) {
        const auto *it = static_cast<const Item *>(prim_prg_list_access(list_, i));
        // Comparing ids instead of keys also catches equal keys that came out in the wrong order.
        ASSERT_EQ(it->id, expect[i].id) << "position " << i;
    }

    // Sorting a list whose buffer has wrapped: head inserts first.
    PrgT_List *l = prim_prg_list_create();
    // Odd indexes go to the head and even ones to the tail, giving 299, ..., 3, 1, 0, 2, ..., 298.
    for (int i = 0; i < 300; i++) prim_prg_list_insert(l, &items[i], i % 2 ? PRGC_LISTPOS_HEAD : PRGC_LISTPOS_TAIL);
    std::vector<Item> before;
    // Copies the order just before sorting, because ties must keep this order and not the order of
    // the ids.
    for (int i = 0; i < 300; i++) before.push_back(*static_cast<Item *>(prim_prg_list_access(l, i)));
    prim_prg_list_sort(l, by_key);
    std::stable_sort(before.begin(), before.end(), [](const Item &a, const Item &b) { return a.key < b.key; });
    for (int i = 0; i < 300; i++) ASSERT_EQ(static_cast<Item *>(prim_prg_list_access(l, i))->id, before[i].id);
    prim_prg_list_destroy(l);
}

TEST_F(ListTest, BinarySearchFindsEqualKeysAndPlacesMissingOnes) {
    // Binary search needs a list already ordered by by_key. These are appended in ascending order,
    // so each id is also the item's position.
    std::vector<Item> items = {{10, 0}, {20, 1}, {20, 2}, {20, 3}, {30, 4}, {40, 5}};
    for (auto &it : items) prim_prg_list_insert(list_, &it, PRGC_LISTPOS_TAIL);
    struct Case {
        int key;
        bool found;
        int low_min, low_max;  // found: the position range of equal elements
        int high;              // not found: *low is high - 1
    };
    // For a missing key, low and high are the neighbours of the gap. Key 25 falls between
    // positions 3 and 4, key 5 gives low -1 and high 0, and key 45 gives low 5 and high 6, the
    // list size.
    const std::vector<Case> cases = {
        {10, true, 0, 0, 0},  {20, true, 1, 3, 0},  {40, true, 5, 5, 0},  {5, false, 0, 0, 0},
        {15, false, 0, 0, 1}, {25, false, 0, 0, 4}, {35, false, 0, 0, 5}, {45, false, 0, 0, 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("key " + std::to_string(c.key));
        Item key{c.key, -1};
        // No case expects -99, so an output that was not written makes the checks fail.
        int low = -99, high = -99;
        auto *e = static_cast<Item *>(prim_prg_list_elem_find(list_, by_key, &key, &low, &high));
        if (c.found) {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->key, c.key);
            // Which of the equal elements is found is left open. Both outputs must name the same
            // position, and that position must hold the returned element.
            EXPECT_EQ(low, high);
            EXPECT_GE(low, c.low_min);
            EXPECT_LE(low, c.low_max);
            EXPECT_EQ(static_cast<Item *>(prim_prg_list_access(list_, low)), e);
        } else {
            EXPECT_EQ(e, nullptr);
            EXPECT_EQ(high, c.high);
            EXPECT_EQ(low, c.high - 1);
        }
    }
    Item key{1, -1};
    // An empty list follows the same rule as a missing key: the gap lies between -1 and 0.
    PrgT_List *empty = prim_prg_list_create();
    int low = 0, high = 0;
    EXPECT_EQ(prim_prg_list_elem_find(empty, by_key, &key, &low, &high), nullptr);
    EXPECT_EQ(low, -1);
    EXPECT_EQ(high, 0);
    // Both position outputs are optional, so a caller that wants only the element may pass null.
    EXPECT_EQ(prim_prg_list_elem_find(list_, by_key, &key, nullptr, nullptr), nullptr);
    prim_prg_list_destroy(empty);
}

TEST_F(ListTest, FreeReleasesElementsAndTheListStaysUsable) {
    // Taken after the fixture made its list, so the comparison below concerns only what this test
    // adds.
    const int base = simk::mem_heap_blocks_in_use();
    for (int i = 0; i < 20; i++) prim_prg_list_insert(list_, prim_prg_mem_alloc(8), PRGC_LISTPOS_HEAD);
    // A null element among real ones must not upset the release.
    prim_prg_list_insert(list_, nullptr, PRGC_LISTPOS_TAIL);
    prim_prg_list_free(list_);
    EXPECT_EQ(prim_prg_list_size(list_), 0);
    EXPECT_EQ(simk::mem_heap_blocks_in_use(), base);
    // These are plain numbers, so from here on the list may be destroyed but not freed with its
    // elements.
    fill(3);
    EXPECT_EQ(contents(list_), (std::vector<intptr_t>{1, 2, 3}));
}

TEST_F(ListTest, ElemsCopyAppendsTheSamePointersEvenOntoItself) {
    fill(3);
    PrgT_List *dst = prim_prg_list_create();
    prim_prg_list_insert(dst, val(7), PRGC_LISTPOS_TAIL);
    prim_prg_list_elems_copy(list_, dst);
    EXPECT_EQ(contents(dst), (std::vector<intptr_t>{7, 1, 2, 3}));
    // When source and destination are the same, only the elements present at the start may be
    // copied. A loop that tested the growing size would never finish.
    prim_prg_list_elems_copy(dst, dst);
    EXPECT_EQ(contents(dst), (std::vector<intptr_t>{7, 1, 2, 3, 7, 1, 2, 3}));
    prim_prg_list_destroy(dst);
}

TEST(UtilList, EmbeddedRecordsInitialiseFromGarbageOrZero) {
    PrgT_List garbage;
    std::memset(&garbage, 0xab, sizeof garbage);
    prim_prg_list_init(&garbage);  // must not free the garbage pointer
    prim_prg_list_insert(&garbage, val(1), PRGC_LISTPOS_TAIL);
    prim_prg_list_init(&garbage);  // initialised now: releases its storage
    EXPECT_EQ(prim_prg_list_size(&garbage), 0);
    prim_prg_list_insert(&garbage, val(2), PRGC_LISTPOS_TAIL);
    EXPECT_EQ(contents(&garbage), (std::vector<intptr_t>{2}));
    // The record is a local variable and not the product of prim_prg_list_create, so just its
    // storage is released.
    simk::list_storage_release(&garbage);

    PrgT_List zero{};  // e.g. inside a zero-filled state block
    prim_prg_list_insert(&zero, val(5), PRGC_LISTPOS_HEAD);
    EXPECT_EQ(contents(&zero), (std::vector<intptr_t>{5}));
    simk::list_storage_release(&zero);

    // Neither zeroed nor initialised, so the insertion must end the simulation instead of
    // following the meaningless pointer.
    PrgT_List never;
    std::memset(&never, 0xab, sizeof never);
    EXPECT_THROW(prim_prg_list_insert(&never, val(1), PRGC_LISTPOS_TAIL), simk::SimEnd);
}

TEST(UtilStrings, DecompSplitsAtAnyDelimiterAndDropsEmptyTokens) {
    struct Case {
        const char *text;
        const char *delims;
        std::vector<std::string> tokens;
    };
    // Runs of delimiters and those at either end produce no tokens. Null or empty delimiters leave
    // the text in one piece, and null text gives an empty list, not null.
    const std::vector<Case> cases = {
        {"a,b,,c", ",", {"a", "b", "c"}},
        {"  lead  and trail  ", " ", {"lead", "and", "trail"}},
        {"x y\tz;w", " \t;", {"x", "y", "z", "w"}},
        {",,,", ",", {}},
        {"", ",", {}},
        {nullptr, ",", {}},
        {"whole", "", {"whole"}},
        {"whole text", nullptr, {"whole text"}},
        {"10.0.0.1", ".", {"10", "0", "0", "1"}},
    };
    const int base = simk::mem_heap_blocks_in_use();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        PrgT_List *l = prim_prg_str_decomp(c.text, c.delims);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(strings(l), c.tokens);
        prim_prg_list_free(l);
        prim_prg_list_destroy(l);
    }
    // Once each list has been freed and destroyed, the heap count must be back at its start, so a
    // leaked token in any case shows up here.
    EXPECT_EQ(simk::mem_heap_blocks_in_use(), base);
}

// The callback receives only the stored value, so the count has to live outside the test.
int g_freed = 0;
// Counts without releasing, because the stored values are addresses of local variables.
void count_free(void *) { g_freed++; }

TEST(UtilStrings, HashTableInsertReplaceGetRemove) {
    PrgT_String_Hash_Table *t = prg_string_hash_table_create(4, 4);
    int a = 1, b = 2, c = 3;
    char key[16] = "alpha";
    EXPECT_EQ(prg_string_hash_table_item_insert(t, key, &a), nullptr);
    std::strcpy(key, "other");  // the table keeps its own copy of the key
    EXPECT_EQ(prg_string_hash_table_item_get(t, "alpha"), &a);
    EXPECT_EQ(prg_string_hash_table_item_get(t, "other"), nullptr);
    // Inserting under an existing key replaces the value and returns the old one, so the caller
    // can dispose of it. A new key returns null.
    EXPECT_EQ(prg_string_hash_table_item_insert(t, "alpha", &b), &a);
    EXPECT_EQ(prg_string_hash_table_item_get(t, "alpha"), &b);
    // The empty string is a key like any other.
    EXPECT_EQ(prg_string_hash_table_item_insert(t, "", &c), nullptr);
    EXPECT_EQ(prg_string_hash_table_item_get(t, ""), &c);
    EXPECT_EQ(prg_string_hash_table_item_remove(t, "alpha"), &b);
    EXPECT_EQ(prg_string_hash_table_item_get(t, "alpha"), nullptr);
    EXPECT_EQ(prg_string_hash_table_item_remove(t, "alpha"), nullptr);

    // Each key text is a temporary that is gone after the call, so this relies on the table's own
    // copies.
    for (int i = 0; i < 1000; i++) prg_string_hash_table_item_insert(t, ("k" + std::to_string(i)).c_str(), &a);
    EXPECT_EQ(prg_string_hash_table_item_get(t, "k999"), &a);
    g_freed = 0;
    prg_string_hash_table_destroy(t, count_free);
    // The callback runs once per entry and not once per distinct value: the thousand "k" entries
    // all hold &a. "alpha" was removed earlier and does not count.
    EXPECT_EQ(g_freed, 1001);  // "" and the thousand keys
}

}  // namespace
