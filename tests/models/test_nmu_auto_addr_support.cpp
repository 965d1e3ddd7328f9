// Automatic MAC address assignment: automatic and explicit addresses, the
// displacement of automatic ones, pending addresses beyond the array,
// rings, completion (with gaps left by unconnected stations), lookups,
// destination choices and every refusal.
//
// The stations are modules of one loaded scenario whose "station_address"
// the package writes; the package is called directly, and a fatal end is
// the kernel's SimEnd.
#include <string>
#include <vector>

#include "kcore.h"
#include "model_test_support.h"
#include "nmu_auto_addr_support.h"
#include "objdb.h"

namespace {

using Lines = std::vector<std::string>;

class NmuAa : public mt::FreshLibrary {
  protected:
    // Loads a node with stations s0 .. s<n-1>, each with "station_address" -2.
    void SetUp() override {
        mt::FreshLibrary::SetUp();
        std::string mods;
        for (int i = 0; i < 8; i++)
            mods += std::string(i ? "," : "") + R"({"name":"s)" + std::to_string(i) +
                    R"(","attributes":{"station_address":-2}})";
        const std::string text = R"({"name":"aa","attributes":{"duration":1.0},
          "node_models":{"m":{"modules":[)" +
                                 mods + R"(]}},"nodes":[{"name":"n","model":"m"}]})";
        std::string error;
        ASSERT_TRUE(simk::scenario_load_text(text, "test.json", {}, error)) << error;
        const Objid node = prim_id_from_name(PRIMC_OBJID_TOP, PRIMC_OBJTYPE_NODE, "n");
        for (int i = 0; i < 8; i++)
            st[i] = prim_id_from_name(node, PRIMC_OBJTYPE_ANY, ("s" + std::to_string(i)).c_str());
    }
    // A space that expects n stations.
    NmuT_Aa_Address_Handle *space(int n, const char *name = "MAC Addresses") {
        NmuT_Aa_Address_Handle *h = nullptr;
        for (int i = 0; i < n; i++) h = nmu_aa_address_handle_get(name, "station_address");
        return h;
    }
    // Registers station i with address a; returns what it was given.
    int reg(NmuT_Aa_Address_Handle *h, int i, int a) {
        nmu_aa_address_resolve(h, st[i], &a);
        return a;
    }
    int attr(int i) {
        int a = -99;
        EXPECT_NE(prim_ima_obj_attr_get(st[i], "station_address", &a), 0);
        return a;
    }
    // The addresses of a space's positions 0 .. registered count - 1.
    static std::vector<int> table(const NmuT_Aa_Address_Handle *h) {
        std::vector<int> out;
        for (int i = 0; i < h->registered_count; i++)
            out.push_back(h->address_array[i] ? h->address_array[i]->address : -99);
        return out;
    }
    // The lines a call ends the simulation with (none when it does not).
    template <typename F>
    static Lines fatal_of(F f) {
        try {
            f();
        } catch (const simk::SimEnd &e) {
            return e.lines;
        }
        return {};
    }
    static Lines multiple(const char *first, int address, Objid holder) {
        return {first, std::to_string(address), "Previously assigned for object " + std::to_string(holder) + ".", ""};
    }
    Objid st[8] = {};
};

const char *const kStationMultiple = "Error: Multiply assigned explicit LAN address :";
const char *const kRingMultiple = "Error: Multiply assigned explicit MAC address in TR/FDDI ring:";

TEST_F(NmuAa, SpacesAreFoundByNameAndCountTheirStations) {
    NmuT_Aa_Address_Handle *a = nmu_aa_address_handle_get("MAC Addresses", "station_address");
    NmuT_Aa_Address_Handle *b = nmu_aa_address_handle_get("lan", "subnet address");
    EXPECT_NE(a, b);
    EXPECT_EQ(nmu_aa_address_handle_get("MAC Addresses", "other attribute"), a);
    EXPECT_EQ(a->registrant_count, 2);
    EXPECT_EQ(b->registrant_count, 1);
    EXPECT_STREQ(a->attr_name, "station_address") << "the first caller's attribute name stays";
    ASSERT_EQ(prim_prg_list_size(NmuI_Aa_Address_Handle_Table), 2);
    auto *first =
        static_cast<NmuT_Aa_Address_Handle_Table_Entry *>(prim_prg_list_access(NmuI_Aa_Address_Handle_Table, 0));
    EXPECT_STREQ(first->name, "MAC Addresses");
    EXPECT_EQ(first->handle, a);
}

TEST_F(NmuAa, AutomaticStationsTakeTheLowestFreeAddresses) {
    NmuT_Aa_Address_Handle *h = space(3);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(reg(h, i, -2), i);
        EXPECT_EQ(attr(i), i);
    }
    EXPECT_EQ(table(h), (std::vector<int>{0, 1, 2}));
    for (int a = 0; a < 3; a++) EXPECT_EQ(nmu_aa_address_find(h, a), a);
    EXPECT_EQ(nmu_aa_address_find(h, 3), -1);
    EXPECT_EQ(nmu_aa_address_find(h, -1), -1);
}

// An explicit address displaces an automatic one, which moves to the next
// free address; its attribute follows.
TEST_F(NmuAa, ExplicitAddressDisplacesAnAutomaticOne) {
    NmuT_Aa_Address_Handle *h = space(3);
    EXPECT_EQ(reg(h, 0, -2), 0);
    EXPECT_EQ(reg(h, 1, 0), 0);
    EXPECT_EQ(attr(0), 1) << "the displaced station's attribute is rewritten";
    EXPECT_EQ(reg(h, 2, -2), 2);
    EXPECT_EQ(table(h), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(h->address_array[0]->objid, st[1]);
    EXPECT_EQ(h->address_array[1]->objid, st[0]);
    EXPECT_EQ(h->address_array[0]->explicit_flag, 1);
    EXPECT_EQ(h->address_array[1]->explicit_flag, 0);
}

// Addresses beyond the array wait, in order, and follow the array's at
// completion; lookups then search.
TEST_F(NmuAa, ExplicitAddressesBeyondTheArrayFollowAtCompletion) {
    NmuT_Aa_Address_Handle *h = space(3);
    EXPECT_EQ(reg(h, 0, 10), 10);
    EXPECT_EQ(reg(h, 1, 5), 5);
    EXPECT_EQ(prim_prg_list_size(h->pending_explicit_list), 2);
    EXPECT_EQ(reg(h, 2, -2), 0);
    EXPECT_EQ(table(h), (std::vector<int>{0, 5, 10}));
    EXPECT_EQ(h->next_free_index, 3);
    EXPECT_EQ(h->pending_explicit_list, nullptr) << "the pending lists are released";
    struct Case {
        int address, position;
    };
    for (const Case &c : {Case{0, 0}, Case{5, 1}, Case{10, 2}, Case{1, -1}, Case{7, -1}, Case{11, -1}, Case{-2, -1}})
        EXPECT_EQ(nmu_aa_address_find(h, c.address), c.position) << c.address;
}

// Any explicit address claimed twice ends the simulation naming the first
// holder, inside the array and beyond it alike.
TEST_F(NmuAa, DuplicateExplicitAddressEndsTheSimulation) {
    for (int address : {1, 7}) {
        SCOPED_TRACE(address);
        kt::std_library_reset();
        NmuT_Aa_Address_Handle *h = space(3);
        reg(h, 0, address);
        EXPECT_EQ(fatal_of([&] { reg(h, 1, address); }), multiple(kStationMultiple, address, st[0]));
    }
}

TEST_F(NmuAa, AutomaticRingIsNumberedAfterTheHighestAddress) {
    NmuT_Aa_Address_Handle *h = space(5);
    Objid members[2] = {st[1], st[2]};
    PrgT_List *ring = prim_prg_list_create();
    for (Objid &m : members) prim_prg_list_insert(ring, &m, PRGC_LISTPOS_TAIL);
    reg(h, 0, 7);
    nmu_aa_address_resolve_ring(h, ring);
    EXPECT_EQ(reg(h, 3, 0), 0);
    EXPECT_EQ(reg(h, 4, -2), 1);
    EXPECT_EQ(table(h), (std::vector<int>{0, 1, 7, 8, 9}));
    EXPECT_EQ(attr(1), 8);
    EXPECT_EQ(attr(2), 9);
    EXPECT_EQ(nmu_aa_address_find(h, 8), 3);
    prim_prg_list_destroy(ring);
}

// An explicit ring displaces an automatic station beyond the whole ring;
// members beyond the array wait like single explicit addresses, and a ring
// over another explicit address ends the simulation.
TEST_F(NmuAa, ExplicitRingTakesConsecutiveAddresses) {
    Objid members[3] = {st[2], st[3], st[4]};
    PrgT_List *ring = prim_prg_list_create();
    for (Objid &m : members) prim_prg_list_insert(ring, &m, PRGC_LISTPOS_TAIL);

    NmuT_Aa_Address_Handle *h = space(5);
    EXPECT_EQ(reg(h, 0, -2), 0);
    EXPECT_EQ(reg(h, 1, -2), 1);
    nmu_aa_address_verify_ring(h, ring, 1);  // 1, 2, 3: station 1 moves to 4
    EXPECT_EQ(attr(1), 4);
    EXPECT_EQ(table(h), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(h->address_array[1]->objid, st[2]);
    EXPECT_EQ(h->address_array[4]->objid, st[1]);

    kt::std_library_reset();
    h = space(5);
    reg(h, 0, 9);
    nmu_aa_address_verify_ring(h, ring, 2);  // 2, 3 in the array, 4 waits before 9
    reg(h, 1, -2);
    EXPECT_EQ(table(h), (std::vector<int>{0, 2, 3, 4, 9}));

    struct Case {
        int explicit_address, first;
        Lines fatal;
    };
    const std::vector<Case> overlaps = {
        {2, 1, multiple(kRingMultiple, 2, st[0])},     // inside the array
        {12, 10, multiple(kRingMultiple, 12, st[0])},  // beyond it
        {10, 10, multiple(kRingMultiple, 10, st[0])},
    };
    for (const auto &c : overlaps) {
        SCOPED_TRACE(c.explicit_address);
        kt::std_library_reset();
        h = space(6);
        reg(h, 0, c.explicit_address);
        EXPECT_EQ(fatal_of([&] { nmu_aa_address_verify_ring(h, ring, c.first); }), c.fatal);
    }
    // A ring that ends just below a waiting explicit address is accepted.
    kt::std_library_reset();
    h = space(4);
    reg(h, 0, 13);
    EXPECT_EQ(fatal_of([&] { nmu_aa_address_verify_ring(h, ring, 10); }), Lines{});
    EXPECT_EQ(table(h), (std::vector<int>{10, 11, 12, 13}));
    prim_prg_list_destroy(ring);
}

// Unconnected stations beside explicit addresses leave gaps below the
// registered count; the space is compacted so lookups and choices read
// only records.
TEST_F(NmuAa, GapsLeftByUnconnectedStationsAreCompacted) {
    NmuT_Aa_Address_Handle *h = space(4);
    reg(h, 0, 3);
    nmu_aa_unconnected_mac_register(h);
    reg(h, 1, 1);
    nmu_aa_unconnected_mac_register(h);
    EXPECT_EQ(table(h), (std::vector<int>{1, 3}));
    EXPECT_EQ(nmu_aa_address_find(h, 1), 0);
    EXPECT_EQ(nmu_aa_address_find(h, 3), 1);
    for (int draw = 0; draw < 20; draw++) {
        int a = -2;
        nmu_aa_dest_addr_get(h, &a);
        EXPECT_TRUE(a == 1 || a == 3) << a;
    }
}

TEST_F(NmuAa, DestinationChoices) {
    NmuT_Aa_Address_Handle *h = space(4);
    for (int i = 0; i < 4; i++) reg(h, i, i == 3 ? 20 : -2);  // 0, 1, 2, 20
    for (int a : {-1, 0, 5, 20, -3}) {
        int kept = a;
        nmu_aa_dest_addr_get(h, &kept);
        EXPECT_EQ(kept, a) << "only -2 asks for a destination";
    }
    nmu_aa_dest_status_set(h, 0, 1);
    nmu_aa_dest_status_set(h, 20, 1);
    nmu_aa_dest_status_set(h, 2, 7);  // excluded from the check only
    EXPECT_EQ(nmu_aa_dest_addr_check(h, 0), 0);
    EXPECT_EQ(nmu_aa_dest_addr_check(h, 1), 1);
    EXPECT_EQ(nmu_aa_dest_addr_check(h, 2), 0);
    EXPECT_EQ(nmu_aa_dest_addr_check(h, 9), 0);
    bool seen[3] = {};
    for (int draw = 0; draw < 200; draw++) {
        int a = -2;
        nmu_aa_dest_addr_get(h, &a);
        ASSERT_TRUE(a == 1 || a == 2) << a;
        seen[a] = true;
        a = -2;
        nmu_aa_dest_addr_from_range_get(h, &a, 0, 1);
        ASSERT_EQ(a, 1);
    }
    EXPECT_TRUE(seen[1] && seen[2]);

    const Lines none = {
        "Error in nmu_auto_addr_support package:", "No random destination can be chosen after 1024 trials.",
        "Possibly there is no valid destination to choose."};
    nmu_aa_dest_status_set(h, 1, 1);
    nmu_aa_dest_status_set(h, 2, 1);
    EXPECT_EQ(fatal_of([&] {
                  int a = -2;
                  nmu_aa_dest_addr_get(h, &a);
              }),
              none);
    EXPECT_EQ(fatal_of([&] {
                  int a = -2;
                  nmu_aa_dest_addr_from_range_get(h, &a, 1, 3);
              }),
              none)
        << "a range without a destination ends like the whole space";
    EXPECT_EQ(fatal_of([&] { nmu_aa_dest_status_set(h, 5, 0); }),
              (Lines{"Internal Error: Invalid LAN address to set the destination status.", "", "", ""}));
}

TEST_F(NmuAa, RegistrationsOutsideTheRulesAreRefused) {
    struct Case {
        const char *what;
        int stations;  // registered before the faulty one
        int address;
        const char *text;
    };
    const std::vector<Case> cases = {
        {"negative address", 0, -5, "has the MAC address -5"},
        {"complete space", 2, -2, "expects 2 stations, all of them registered already"},
        {"complete space, explicit", 2, 1, "expects 2 stations, all of them registered already"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kt::std_library_reset();
        NmuT_Aa_Address_Handle *h = space(2);
        for (int i = 0; i < c.stations; i++) reg(h, i, -2);
        const Lines lines = fatal_of([&] { reg(h, 5, c.address); });
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "Error in nmu_auto_addr_support package:");
        const std::string text = lines[1] + " " + lines[2];
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        EXPECT_NE(text.find("object " + std::to_string(st[5])), std::string::npos) << text;
        EXPECT_EQ(table(h).size(), static_cast<size_t>(c.stations)) << "nothing was registered";
    }
    kt::std_library_reset();
    NmuT_Aa_Address_Handle *h = space(1);
    reg(h, 0, -2);
    const Lines lines = fatal_of([&] { nmu_aa_unconnected_mac_register(h); });
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], "an unconnected station cannot register in it.");
    EXPECT_EQ(h->unconnected_count, 0);
}

}  // namespace
