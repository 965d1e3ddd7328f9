// private_temp_dir.cpp: each test program writes its temporary files (the
// results files of scenario runs, task files, ...) in a directory of its
// own, so that tests ctest runs at the same time, and test runs of other
// build trees on the same machine, never share a file name.
// testing::TempDir() answers TEST_TMPDIR when it is set; the directory goes
// when the program ends.
//
// Linked into every test program.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace {

struct PrivateTempDir {
    std::string path;
    PrivateTempDir() {
        const char *base = getenv("TEST_TMPDIR");
        std::string name = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/pmsim-test-XXXXXX";
        if (mkdtemp(name.data()) == nullptr) return;  // keep the shared directory
        path = name;
        setenv("TEST_TMPDIR", path.c_str(), 1);
    }
    ~PrivateTempDir() {
        if (path.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

PrivateTempDir g_private_temp_dir;

}  // namespace
