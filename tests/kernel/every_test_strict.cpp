// every_test_strict.cpp: every test of a test program starts with the
// kernel's strict mode for names inside formats on (run.h), so a model that
// reads or writes a field or ICI attribute its format lacks, or creates a
// packet or ICI of a format that does not exist, fails the test that
// reaches it instead of answering 0. A test whose subject is the lenient
// answer turns it off for its own case (kt::strict_names_off in
// kernel_test_support.h); the next test starts strict again.
//
// Linked into every test program: a listener appended when the program is
// loaded, before any test runs.
#include <gtest/gtest.h>

#include "run.h"

namespace {

class StrictNamesEveryTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override { simk::strict_names_set(true); }
};

[[maybe_unused]] const bool g_listening = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new StrictNamesEveryTest);
    return true;
}();

}  // namespace
