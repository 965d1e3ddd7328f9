// The data-definition database: publishing, replacing and reading
// definitions by category and entry name, its traces and its reset.
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "nmu_data_def.h"

namespace {

// Defining a pool a second time is used here as a lookup: the in-use counts mean something because
// the same name and size lead to the pool the database allocates from.
Pmohandle category_pool() { return prim_prg_pmo_define("NmuT_Data_Def_Category", sizeof(NmuT_Data_Def_Category), 0); }
Pmohandle entry_pool() { return prim_prg_pmo_define("NmuT_Data_Def_Entry", sizeof(NmuT_Data_Def_Entry), 0); }

class NmuDataDef : public ::testing::Test {
  protected:
    void SetUp() override {
        kt::std_library_reset();
        categories0 = prim_prg_pmo_in_use(category_pool());
        entries0 = prim_prg_pmo_in_use(entry_pool());
    }
    // Every test of this fixture doubles as a leak check: after a second reset both counts must be
    // back at the values read in SetUp and the database pointer must be null.
    void TearDown() override {
        kt::std_library_reset();
        EXPECT_EQ(prim_prg_pmo_in_use(category_pool()), categories0) << "categories left after the reset";
        EXPECT_EQ(prim_prg_pmo_in_use(entry_pool()), entries0) << "entries left after the reset";
        EXPECT_EQ(NmuI_Data_Def_Database, nullptr);
    }
    int categories0 = 0, entries0 = 0;
};

TEST_F(NmuDataDef, AccessBeforeAnyInsertCreatesTheEmptyDatabase) {
    ASSERT_EQ(NmuI_Data_Def_Database, nullptr);
    // The lookup misses, yet it leaves a database behind. Its size of 0 shows that a miss adds no
    // category for the name asked.
    EXPECT_EQ(nmu_data_def_entry_access("Application Descriptions", "FTP"), nullptr);
    ASSERT_NE(NmuI_Data_Def_Database, nullptr);
    EXPECT_EQ(prim_prg_list_size(NmuI_Data_Def_Database), 0);
}

TEST_F(NmuDataDef, InsertReplaceAndMiss) {
    int ftp = 1, ftp2 = 2, http = 3, voice = 4, same_as_category = 5;
    nmu_data_def_entry_insert("Application Descriptions", "FTP", &ftp);
    nmu_data_def_entry_insert("Application Descriptions", "HTTP", &http);
    nmu_data_def_entry_insert("Application Names", "FTP", &voice);        // same entry name, another category
    nmu_data_def_entry_insert("Application Descriptions", "FTP", &ftp2);  // replaces
    nmu_data_def_entry_insert("Application Names", "Application Descriptions", &same_as_category);

    struct Case {
        const char *category, *entry;
        void *want;
    };
    const std::vector<Case> cases = {
        {"Application Descriptions", "FTP", &ftp2},  // the second value
        {"Application Descriptions", "HTTP", &http},
        {"Application Names", "FTP", &voice},
        {"Application Names", "Application Descriptions", &same_as_category},
        {"Application Descriptions", "ftp", nullptr},  // case matters
        {"application descriptions", "FTP", nullptr},
        {"Application Descriptions", "Voice", nullptr},  // entry missing
        {"Profile Descriptions", "FTP", nullptr},        // category missing
        {"FTP", "Application Descriptions", nullptr},    // names do not cross spaces
    };
    for (const auto &c : cases)
        EXPECT_EQ(nmu_data_def_entry_access(c.category, c.entry), c.want) << c.category << " / " << c.entry;

    // One entry per name: the replacement did not append.
    ASSERT_EQ(prim_prg_list_size(NmuI_Data_Def_Database), 2);
    // Three inserts went into this category, FTP twice and HTTP once, and two entries remain. FTP
    // still sits at index 0, so the replacement changed the value in place and kept the order of
    // insertion.
    NmuT_Data_Def_Category *apps = nmu_data_def_category_access("Application Descriptions");
    ASSERT_NE(apps, nullptr);
    ASSERT_EQ(prim_prg_list_size(apps->entry_list), 2);
    auto *first = static_cast<NmuT_Data_Def_Entry *>(prim_prg_list_access(apps->entry_list, 0));
    EXPECT_STREQ(first->name, "FTP");
    EXPECT_EQ(first->value, &ftp2);
}

TEST_F(NmuDataDef, NamesArePrivateCopies) {
    int v = 0;
    char category[32] = "CAR Profiles", entry[32] = "Gold";
    nmu_data_def_entry_insert(category, entry, &v);
    // The caller's buffers are overwritten after the insert. Had the database kept the pointers,
    // the first lookup below would miss and the second would hit.
    std::snprintf(category, sizeof category, "changed");
    std::snprintf(entry, sizeof entry, "changed");
    EXPECT_EQ(nmu_data_def_entry_access("CAR Profiles", "Gold"), &v);
    EXPECT_EQ(nmu_data_def_entry_access("changed", "changed"), nullptr);
}

TEST_F(NmuDataDef, ResetEmptiesTheDatabaseForTheNextSimulation) {
    int v = 0;
    // The index runs over E0 to E39 and i % 4 spreads them over C0 to C3, ten entries in each,
    // which gives the 40 and 4 expected below. The name strings are temporaries that die at the
    // end of the call statement.
    for (int i = 0; i < 40; i++)
        nmu_data_def_entry_insert(("C" + std::to_string(i % 4)).c_str(), ("E" + std::to_string(i)).c_str(), &v);
    EXPECT_EQ(prim_prg_pmo_in_use(entry_pool()), entries0 + 40);
    EXPECT_EQ(prim_prg_pmo_in_use(category_pool()), categories0 + 4);
    kt::std_library_reset();
    EXPECT_EQ(prim_prg_pmo_in_use(entry_pool()), entries0);
    EXPECT_EQ(prim_prg_pmo_in_use(category_pool()), categories0);
    // E1 was stored under C1, as 1 % 4 is 1, so this lookup would have hit before the reset. It
    // also creates an empty database again, which TearDown has to release.
    EXPECT_EQ(nmu_data_def_entry_access("C1", "E1"), nullptr);
}

// The debugger paragraphs of every path, in order (lines without the
// debugger's indentation of minor paragraphs).
TEST(NmuDataDefTrace, EveryPathPrintsItsParagraph) {
    tm_reset();
    // Static storage lets the hook use these without a capture. Their addresses serve as distinct
    // values.
    static int v1, v2, v3;
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation != 0) return;
        kt::std_library_reset();
        // The order of calls fixes the expected text: a miss on the new database, a new category
        // with its first entry, an update, a second entry, a hit, a missing entry and a missing
        // category. The reset before them is what makes the first call print the creation line.
        nmu_data_def_entry_access("A", "x");
        nmu_data_def_entry_insert("A", "x", &v1);
        nmu_data_def_entry_insert("A", "x", &v2);
        nmu_data_def_entry_insert("A", "y", &v3);
        nmu_data_def_entry_access("A", "x");
        nmu_data_def_entry_access("A", "z");
        nmu_data_def_entry_access("B", "x");
        kt::std_library_reset();
    };
    std::vector<std::string> lines;
    auto o = kt::options_for(kt::Scenario().module("a").text());
    o.trace_labels = {"nmu_data_def"};
    // Exactly two leading spaces are taken off an indented line; deeper indentation would stay and
    // show up in the comparison.
    o.odb_sink = [&](const std::string &l) { lines.push_back(l.rfind("  ", 0) == 0 ? l.substr(2) : l); };
    auto r = simk::run(o);
    tm_reset();
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    const std::vector<std::string> want = {
        "Creating attribute database.",
        "\n",
        "Requested entry with name \"x\" under category \"A\".",
        "Category not found, returning NIL.",
        "\n",
        "Creating new category with the name \"A\".",
        "\n",
        "Creating new entry in the database with the name ",
        "\"x\" under the category \"A\".",
        "\n",
        "Updating the database entry \"x\" under the category \"A\".",
        "\n",
        "Creating new entry in the database with the name ",
        "\"y\" under the category \"A\".",
        "\n",
        "Requested entry with name \"x\" under category \"A\".",
        "Entry found. Returning reference.\n",
        "Requested entry with name \"z\" under category \"A\".",
        "Entry not found, returning NIL.",
        "\n",
        "Requested entry with name \"x\" under category \"B\".",
        "Category not found, returning NIL.",
        "\n",
    };
    EXPECT_EQ(lines, want);
}

}  // namespace
