// Named address tables: dense indexes in signed sort order, completion at
// the first lookup, lower-layer columns and the result codes.
#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nato.h"

namespace {

constexpr int addr(unsigned a, unsigned b, unsigned c, unsigned d) {
    return static_cast<int>((a << 24) | (b << 16) | (c << 8) | d);
}

// The handle comes from defining the pool again under the same name, so name and size have to
// match those the table code uses; ResetReleasesTablesAndEntries relies on seeing that code's
// records counted here.
int pool_in_use(const char *name, size_t size) { return prim_prg_pmo_in_use(prim_prg_pmo_define(name, size, 16)); }

// Every test starts with no tables, as a new simulation does.
class Nato : public mt::FreshLibrary {};

// 192.168.0.1 is negative as a signed integer and sorts before the 10.x
// addresses; the first lookup completes the table.
TEST_F(Nato, IndexesFollowSignedOrder) {
    NatoT_Table *t = nato_table_build_start("ip_table", 1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(nato_table_address_register(t, addr(10, 0, 0, 1), 0, 11), 1);
    EXPECT_EQ(nato_table_address_register(t, addr(192, 168, 0, 1), 0, 12), 1);
    EXPECT_EQ(nato_table_address_register(t, addr(10, 0, 0, 2), 0, 13), 1);
    // This check has to stand before the first lookup, which sets the flag.
    EXPECT_EQ(t->complete, 0);
    // While building, entries come in registration order.
    EXPECT_EQ(nato_table_entry_major_addr_get(nato_table_entry_get(t, 1)), addr(192, 168, 0, 1));

    EXPECT_EQ(nato_table_address_to_index(t, addr(10, 0, 0, 2), 0), 2);
    EXPECT_EQ(t->complete, 1);
    EXPECT_EQ(nato_table_address_to_index(t, addr(192, 168, 0, 1), 0), 0);
    EXPECT_EQ(nato_table_address_to_index(t, addr(10, 0, 0, 1), 0), 1);
    EXPECT_EQ(nato_table_address_to_index(t, addr(10, 0, 0, 3), 0), -1);
    // The node ids move with their addresses: 12 was given with the second registration and is now
    // read at index 0.
    EXPECT_EQ(nato_table_address_node_objid_get(t, 0), 12);
    EXPECT_EQ(nato_table_address_node_objid_get(t, 2), 13);

    // Closed: a late registration is refused and stays absent.
    EXPECT_EQ(nato_table_address_register(t, addr(10, 0, 0, 3), 0, 14), -1);
    EXPECT_EQ(nato_table_size(t), 3);
    EXPECT_EQ(nato_table_address_to_index(t, addr(10, 0, 0, 3), 0), -1);
}

// Over many addresses of both signs every entry is found at its own index,
// the indexes run in ascending signed order and each keeps its node.
TEST_F(Nato, LargeTableFindsEveryEntryAtItsIndex) {
    // The fixed seed gives the same addresses in every run.
    std::mt19937 gen(7);
    std::set<int> used;
    NatoT_Table *t = nato_table_build_start("big", 1);
    // The set drops repeated draws, so each address is registered once and has exactly one right
    // index. It also supplies the expected order further down.
    while (used.size() < 2000) {
        int a = static_cast<int>(gen());
        if (!used.insert(a).second) continue;
        // The node id is computed from the address, so the check loop can work it out again from
        // the sorted address alone. Address 0, for example, carries node 0x5a5a.
        nato_table_address_register(t, a, 0, a ^ 0x5a5a);
    }
    // The ends of the int range are where a comparison made by subtraction would overflow; 0 and
    // -1 sit on either side of the sign change. The insert guards against a value the generator
    // has already drawn.
    for (int extreme : {INT32_MIN, INT32_MAX, 0, -1}) {
        if (used.insert(extreme).second) nato_table_address_register(t, extreme, 0, extreme ^ 0x5a5a);
    }
    // An assertion, not an expectation, because the loop below takes its indexes from the size of
    // the set.
    ASSERT_EQ(nato_table_size(t), static_cast<int>(used.size()));
    EXPECT_EQ(nato_table_sane(t), 1);
    nato_table_build_complete(t);
    EXPECT_EQ(nato_table_sane(t), 1);
    // A std::set of int iterates in ascending signed order, so position i here is the index the
    // table should give that address.
    std::vector<int> sorted(used.begin(), used.end());
    for (int i = 0; i < static_cast<int>(sorted.size()); ++i) {
        NatoT_Entry *e = nato_table_entry_get(t, i);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(nato_table_entry_major_addr_get(e), sorted[i]) << "index " << i;
        ASSERT_EQ(nato_table_address_to_index(t, sorted[i], 0), i);
        ASSERT_EQ(nato_table_address_node_objid_get(t, i), sorted[i] ^ 0x5a5a);
    }
    // Valid indexes run from 0 to count - 1, so the count itself is the first one past the end.
    EXPECT_EQ(nato_table_entry_get(t, static_cast<int>(sorted.size())), nullptr);
    EXPECT_EQ(nato_table_entry_get(t, -1), nullptr);
}

// Two-component tables order by major, then minor; both must match. A
// one-component table ignores the minor address.
TEST_F(Nato, TwoComponentAddresses) {
    NatoT_Table *t = nato_table_build_start("ipx", 2);
    // Sorted by major and then minor these become (-3,9), (0,0), (1,-7), (1,2), (1,5), at indexes
    // 0 to 4. Three share major 1, so their order rests on the signed minor alone.
    const std::vector<std::pair<int, int>> regs = {{1, 5}, {1, 2}, {-3, 9}, {1, -7}, {0, 0}};
    for (const auto &[major, minor] : regs) nato_table_address_register(t, major, minor, major * 100 + minor);
    struct Case {
        int major, minor, index;
    };
    // The absent pairs each share just one component with a registered entry: 1/3 and -3/8 have a
    // known major, 2/5 a known minor.
    const std::vector<Case> cases = {{-3, 9, 0}, {0, 0, 1},  {1, -7, 2},  {1, 2, 3},
                                     {1, 5, 4},  {1, 3, -1}, {-3, 8, -1}, {2, 5, -1}};
    for (const auto &c : cases)
        EXPECT_EQ(nato_table_address_to_index(t, c.major, c.minor), c.index) << c.major << "/" << c.minor;
    EXPECT_EQ(nato_table_entry_minor_addr_get(nato_table_entry_get(t, 2)), -7);

    NatoT_Table *one = nato_table_build_start("one", 1);
    // The minor 99 is dropped at registration, which is why the lookup with 12345 still matches
    // and the stored minor reads 0.
    nato_table_address_register(one, 42, 99, 1);
    EXPECT_EQ(nato_table_address_to_index(one, 42, 12345), 0);
    EXPECT_EQ(nato_table_entry_minor_addr_get(nato_table_entry_get(one, 0)), 0) << "minor kept in a 1-component table";
}

// Result codes of the column and index functions, building and complete.
TEST_F(Nato, ResultCodes) {
    // 7 is registered before 3, so after completion 3 has index 0 with node 30 and 7 has index 1.
    NatoT_Table *t = nato_table_build_start("codes", 1);
    nato_table_address_register(t, 7, 0, 70);
    nato_table_address_register(t, 3, 0, 30);

    // The got fields are filled by calls that run in row order while each vector is built. A row
    // may therefore depend on the rows above it, and the building rows have all run before
    // nato_table_build_complete.
    struct Case {
        const char *what;
        int got, expect;
    };
    // Building: no index is valid yet; exists tests completeness before the column.
    const std::vector<Case> building = {
        {"register", nato_table_lower_layer_address_register(t, 0, 5, 0), -1},
        {"register bad column", nato_table_lower_layer_address_register(t, 0, 5, 3), -3},
        {"lookup", nato_table_lower_layer_address_lookup(t, 0, 0), -1},
        {"exists", nato_table_lower_layer_address_exists(t, 5, 0), -1},
        {"exists bad column", nato_table_lower_layer_address_exists(t, 5, 3), -1},
        {"node", nato_table_address_node_objid_get(t, 0), PRIMC_OBJID_INVALID},
        {"print", nato_table_print(t), -1},
        {"entry exists", nato_table_one_component_address_entry_exists(t, 7), 1},
        {"entry absent", nato_table_one_component_address_entry_exists(t, 8), 0},
    };
    for (const auto &c : building) EXPECT_EQ(c.got, c.expect) << "building: " << c.what;

    nato_table_build_complete(t);
    // Row order matters: column 2 of entry 1 reads -2 until the register row stores 0x1234, and
    // the later rows read that value back. The table holds two entries, so index 2 is the first
    // invalid one.
    const std::vector<Case> complete = {
        {"never registered", nato_table_lower_layer_address_lookup(t, 1, 2), -2},
        {"register", nato_table_lower_layer_address_register(t, 1, 0x1234, 2), 1},
        {"lookup", nato_table_lower_layer_address_lookup(t, 1, 2), 0x1234},
        {"other column untouched", nato_table_lower_layer_address_lookup(t, 1, 0), -2},
        {"other entry untouched", nato_table_lower_layer_address_lookup(t, 0, 2), -2},
        {"phys get", nato_table_entry_phys_addr_get(nato_table_entry_get(t, 1), 2), 0x1234},
        {"exists", nato_table_lower_layer_address_exists(t, 0x1234, 2), 1},
        {"exists other column", nato_table_lower_layer_address_exists(t, 0x1234, 1), 0},
        {"register index -1", nato_table_lower_layer_address_register(t, -1, 1, 0), -1},
        {"register index count", nato_table_lower_layer_address_register(t, 2, 1, 0), -1},
        {"lookup index count", nato_table_lower_layer_address_lookup(t, 2, 0), -1},
        {"node index -1", nato_table_address_node_objid_get(t, -1), PRIMC_OBJID_INVALID},
        {"node index count", nato_table_address_node_objid_get(t, 2), PRIMC_OBJID_INVALID},
        {"node", nato_table_address_node_objid_get(t, 0), 30},
    };
    for (const auto &c : complete) EXPECT_EQ(c.got, c.expect) << "complete: " << c.what;
    // Columns 0 to 2 exist, so 3 is the first one out of range. The code -3 keeps a bad column
    // apart from a bad index (-1) and from a column that was never filled (-2).
    for (int column : {-1, 3, 100}) {
        EXPECT_EQ(nato_table_lower_layer_address_register(t, 0, 1, column), -3) << column;
        EXPECT_EQ(nato_table_lower_layer_address_lookup(t, 0, column), -3) << column;
        EXPECT_EQ(nato_table_lower_layer_address_exists(t, 1, column), -3) << column;
        EXPECT_EQ(nato_table_entry_phys_addr_get(nato_table_entry_get(t, 0), column), -3) << column;
    }
    // A bad column is reported even with a bad index.
    EXPECT_EQ(nato_table_lower_layer_address_register(t, 99, 1, 3), -3);
}

// nato_table_build_start creates a table only for a new name; for a known one it returns the
// existing table and ignores the component count passed. nato_table_handle_get does not create, so
// it gives null before the first start.
TEST_F(Nato, TablesByName) {
    EXPECT_EQ(nato_table_handle_get("ip_table"), nullptr);
    NatoT_Table *t = nato_table_build_start("ip_table", 1);
    nato_table_address_register(t, 1, 0, 1);
    NatoT_Table *again = nato_table_build_start("ip_table", 2);
    EXPECT_EQ(again, t);
    EXPECT_EQ(again->num_components, 1) << "an existing table keeps its components";
    // The entry registered before the second start is still there, so starting again does not
    // empty the table.
    EXPECT_EQ(nato_table_size(again), 1);
    NatoT_Table *nets = nato_table_build_start("ip_networks_table", 1);
    EXPECT_NE(nets, t);
    EXPECT_EQ(nato_table_handle_get("ip_networks_table"), nets);
    EXPECT_EQ(nato_table_handle_get("ip_table"), t);
    EXPECT_EQ(nato_table_size(nets), 0);
    // An empty table completes and finds nothing.
    EXPECT_EQ(nato_table_address_to_index(nets, 1, 0), -1);
    EXPECT_EQ(nets->complete, 1);
}

// Duplicated registrations are accepted; a lookup finds one of them.
TEST_F(Nato, DuplicatesAreKept) {
    NatoT_Table *t = nato_table_build_start("dup", 1);
    // The node ids 1, 2 and 3 tell the equal addresses apart. Address 4 comes last but sorts
    // first, moving them from positions 0 to 2 to indexes 1 to 3.
    for (int node : {1, 2, 3}) nato_table_address_register(t, 5, 0, node);
    nato_table_address_register(t, 4, 0, 9);
    EXPECT_EQ(nato_table_size(t), 4);
    // This lookup also closes the table. The node reads below need that, since a table still
    // building answers PRIMC_OBJID_INVALID.
    int i = nato_table_address_to_index(t, 5, 0);
    EXPECT_GE(i, 1);
    EXPECT_LE(i, 3);
    // The sort is stable: equal addresses keep their registration order.
    EXPECT_EQ(nato_table_address_node_objid_get(t, 1), 1);
    EXPECT_EQ(nato_table_address_node_objid_get(t, 3), 3);
    EXPECT_EQ(nato_table_sane(t), 1);
}

TEST_F(Nato, PrintListsEntriesInIndexOrder) {
    // Both variables are static so that the hook and the sink can use them without capturing. The
    // sink stores a line only while capture is set, which is just around the two prints, so other
    // output of the run stays out of the comparison.
    static std::vector<std::string> *capture = nullptr;
    static std::vector<std::string> lines;
    lines.clear();
    tm_hooks()["a"] = [](TmHookCtx &c) {
        // The tables are built and printed on the module's first invocation only; later ones
        // return at once.
        if (c.invocation != 0) return;
        // Clears the tables first, because a leftover ip_table would be handed back with its old
        // entries.
        kt::std_library_reset();
        NatoT_Table *one = nato_table_build_start("ip_table", 1);
        nato_table_address_register(one, 20, 0, 1);
        nato_table_address_register(one, -5, 0, 1);
        NatoT_Table *two = nato_table_build_start("pairs", 2);
        nato_table_address_register(two, 3, 4, 1);
        // Both tables have to be complete before printing; nato_table_print returns -1 for one
        // still building.
        nato_table_build_complete(one);
        nato_table_build_complete(two);
        capture = &lines;
        EXPECT_EQ(nato_table_print(one), 1);
        EXPECT_EQ(nato_table_print(two), 1);
        capture = nullptr;
    };
    auto o = kt::options_for(kt::Scenario().module("a").text());
    o.trace_labels = {"nato_test"};
    o.odb_sink = [](const std::string &l) {
        if (capture) capture->push_back(l);
    };
    auto r = simk::run(o);
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    // Entry -5 was registered second but prints as index 0. The minor column appears only for the
    // two-component table.
    EXPECT_EQ(kt::joined(lines),
              "*\n"
              "Global Address Table Contents for: (ip_table)\n"
              "  Internal Addr.\tMajor Addr.\n"
              "  0)\t\t\t(-5)\n"
              "  1)\t\t\t(20)\n"
              "*\n"
              "Global Address Table Contents for: (pairs)\n"
              "  Internal Addr.\tMajor Addr.\tMinor Addr.\n"
              "  0)\t\t(3)\t\t(4)\n");
}

// The reset of a new simulation releases every table and entry: the pools
// are back where they started and no name is known.
TEST_F(Nato, ResetReleasesTablesAndEntries) {
    // The counts before the test are the baseline, so the checks compare differences and do not
    // need the pools to start empty.
    const int tables0 = pool_in_use("NatoT_Table", sizeof(NatoT_Table));
    const int entries0 = pool_in_use("NatoT_Entry", sizeof(NatoT_Entry));
    for (const char *name : {"a", "b"}) {
        NatoT_Table *t = nato_table_build_start(name, 1);
        for (int i = 0; i < 300; ++i) nato_table_address_register(t, i, 0, i);
    }
    // Completes only table a, so the reset below has to release one complete table and one still
    // building. Two tables of 300 entries make the 600 expected.
    nato_table_address_to_index(nato_table_handle_get("a"), 1, 0);
    EXPECT_EQ(pool_in_use("NatoT_Table", sizeof(NatoT_Table)), tables0 + 2);
    EXPECT_EQ(pool_in_use("NatoT_Entry", sizeof(NatoT_Entry)), entries0 + 600);
    kt::std_library_reset();
    EXPECT_EQ(pool_in_use("NatoT_Table", sizeof(NatoT_Table)), tables0);
    EXPECT_EQ(pool_in_use("NatoT_Entry", sizeof(NatoT_Entry)), entries0);
    EXPECT_EQ(nato_table_handle_get("a"), nullptr);
    EXPECT_EQ(nato_table_list_ptr, nullptr);
}

// Two simulations in one process give the same indexes: the second starts
// with empty, building tables.
TEST_F(Nato, TwoRunsGiveTheSameAnswers) {
    // The hook runs once in each simulation and packs all answers into one journal line, so the
    // runs can be compared as text.
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation != 0) return;
        kt::std_library_reset();
        NatoT_Table *t = nato_table_build_start("ip_table", 1);
        // Read before any registration: a table left over from the first run would show its three
        // entries here instead of 0.
        std::string line = "size " + std::to_string(nato_table_size(t));
        for (int a : {addr(10, 0, 0, 1), addr(192, 168, 0, 1), addr(10, 0, 0, 2)})
            line += " reg " + std::to_string(nato_table_address_register(t, a, 0, 1));
        // The lookup has to come before the late registration, since it is what closes the table
        // and makes that registration return -1.
        line += " idx " + std::to_string(nato_table_address_to_index(t, addr(10, 0, 0, 2), 0));
        line += " late " + std::to_string(nato_table_address_register(t, 5, 0, 1));
        kt::note(line);
    };
    ASSERT_EQ(kt::run(kt::Scenario().module("a")).status, 0);
    ASSERT_EQ(kt::run(kt::Scenario().module("a")).status, 0);
    // One note per run, as the hook acts only on invocation 0; the assertion also guards the two
    // element reads that follow.
    ASSERT_EQ(tm_journal().size(), 2u);
    EXPECT_EQ(tm_journal()[0], "size 0 reg 1 reg 1 reg 1 idx 2 late -1");
    EXPECT_EQ(tm_journal()[1], tm_journal()[0]);
}

}  // namespace
