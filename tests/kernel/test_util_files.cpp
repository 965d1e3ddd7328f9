// Model directories and data files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim_kernel.h"
#include "util.h"

namespace fs = std::filesystem;

namespace {

// Two model directories "a" and "b" under a fresh temporary directory.
class DataFiles : public ::testing::Test {
  protected:
    // mkdtemp replaces the X characters in place, so it needs the writable buffer of tmpl, and
    // root_ can be set only afterwards.
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "simk_files_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        fs::create_directories(root_ / "a");
        fs::create_directories(root_ / "b");
        // The empty entry in the middle is deliberate: a search for a file in "b" has to get past
        // it, and it still counts as an entry in the attribute test.
        simk::env_set_mod_dirs({(root_ / "a").string(), "", (root_ / "b").string()});
    }
    void TearDown() override {
        // The directory list outlives the fixture, so it is emptied before the directories it
        // names are deleted.
        simk::env_set_mod_dirs({});
        fs::remove_all(root_);
    }
    void write(const fs::path &p, const std::string &text) {
        // Binary mode writes the bytes as given, so the \r\n endings under test reach the file
        // unchanged.
        std::ofstream out(p, std::ios::binary);
        out << text;
    }
    static std::vector<std::string> read(const char *name) {
        PrgT_List *l = prim_prg_gdf_read(name);
        // A non-void function cannot use ASSERT_NE, so the failure is recorded here and the early
        // return below avoids using a null list.
        EXPECT_NE(l, nullptr) << name;
        std::vector<std::string> out;
        if (!l) return out;
        for (int i = 0; i < prim_prg_list_size(l); i++)
            out.emplace_back(static_cast<char *>(prim_prg_list_access(l, i)));
        // The lines were copied into out, so the elements and then the list can be released.
        prim_prg_list_free(l);
        prim_prg_list_destroy(l);
        return out;
    }
    fs::path root_;
};

TEST_F(DataFiles, LinesWithoutCommentsBlanksOrLineEnds) {
    // Only the line end is stripped, so leading spaces survive. A # starts a comment only when
    // nothing but blanks precedes it. The file lies in "b", so the search must also move on from
    // "a".
    write(root_ / "b" / "routes.gdf",
          "# header comment\n"
          "10 20\r\n"
          "\n"
          "   \t\r\n"
          "   # indented comment\n"
          "  indented value # not a comment\n"
          "last line without newline");
    EXPECT_EQ(read("routes"),
              (std::vector<std::string>{"10 20", "  indented value # not a comment", "last line without newline"}));
    write(root_ / "b" / "empty.gdf", "# only comments\n\n");
    // A file with no usable lines gives an empty list, not null as a missing file does.
    EXPECT_EQ(read("empty"), std::vector<std::string>{});
}

TEST_F(DataFiles, FirstDirectoryWithTheFileWins) {
    write(root_ / "a" / "both.gdf", "from a\n");
    write(root_ / "b" / "both.gdf", "from b\n");
    EXPECT_EQ(read("both"), std::vector<std::string>{"from a"});
}

TEST_F(DataFiles, MissingFilesAndNamesOutsideTheDirectoriesGiveNull) {
    // These entries really exist, so "../secret", "sub/inner" and "dir" are refused for their form
    // or type and not merely because nothing is there.
    write(root_ / "secret.gdf", "outside\n");
    fs::create_directories(root_ / "a" / "sub");
    write(root_ / "a" / "sub" / "inner.gdf", "nested\n");
    fs::create_directories(root_ / "a" / "dir.gdf");
    for (const char *name : {"missing", "../secret", "sub/inner", "/etc/passwd", "..", "a..b", "", "dir", "both.gdf"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(prim_prg_gdf_read(name), nullptr);
    }
    EXPECT_EQ(prim_prg_gdf_read(nullptr), nullptr);
}

TEST_F(DataFiles, ModDirsAttributeListsTheRunsDirectories) {
    PrgT_List *dirs = nullptr;
    // Here -1 is the result for a value delivered and 0 the result for none.
    ASSERT_EQ(prg_env_attr_value_get(1, "mod_dirs", &dirs), -1);
    ASSERT_NE(dirs, nullptr);
    ASSERT_EQ(prim_prg_list_size(dirs), 3);
    EXPECT_EQ(std::string(static_cast<const char *>(prim_prg_list_access(dirs, 0))), (root_ / "a").string());
    EXPECT_EQ(std::string(static_cast<const char *>(prim_prg_list_access(dirs, 2))), (root_ / "b").string());

    // Asking again after a change must show the new directories, not the earlier list.
    simk::env_set_mod_dirs({"/x"});
    ASSERT_EQ(prg_env_attr_value_get(1, "mod_dirs", &dirs), -1);
    ASSERT_EQ(prim_prg_list_size(dirs), 1);
    EXPECT_STREQ(static_cast<const char *>(prim_prg_list_access(dirs, 0)), "/x");

    // A request that delivers nothing must leave the caller's pointer as it was.
    PrgT_List *untouched = nullptr;
    EXPECT_EQ(prg_env_attr_value_get(0, "mod_dirs", &untouched), 0);
    EXPECT_EQ(prg_env_attr_value_get(1, "other", &untouched), 0);
    EXPECT_EQ(prg_env_attr_value_get(1, nullptr, &untouched), 0);
    EXPECT_EQ(untouched, nullptr);
}

}  // namespace
