// A run that uses two model libraries: the test models drive the run and the
// model library's packages are reset by the kernel before each run.
#include <gtest/gtest.h>

#include "kernel_test_support.h"
#include "nmu_pr.h"

namespace {

// Runs the kernel with a second model library loaded beside the test models. Each test builds its
// options through two_library_options, then judges either the state a model finds at its first
// invocation or the fatal lines of a failed run.
class TwoLibraries : public kt::KernelTest {};

simk::RunOptions two_library_options(const kt::Scenario &s) {
    simk::RunOptions o = kt::options_for(s.text());
    o.extra_libraries = {PMSIM_LIB_DIR "/libstdmodels.so"};
    return o;
}

TEST_F(TwoLibraries, EveryLibraryIsResetBeforeEachRun) {
    static int registry_size_at_start;
    // The hook notes the registry size, then registers itself, so a registry kept from round 0
    // would show an entry in round 1. The -1 set before each run tells a hook that did not run
    // from an empty registry.
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation) return;
        registry_size_at_start = NmuI_Pr_Process_Registry ? prim_prg_list_size(NmuI_Pr_Process_Registry) : 0;
        nmu_pr_process_register(prim_topo_parent(prim_id_self()), prim_id_self(), prim_pro_self(), "tm_hook");
    };
    kt::Scenario s;
    s.module("a");
    for (int round = 0; round < 2; ++round) {
        registry_size_at_start = -1;
        auto r = simk::run(two_library_options(s));
        ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
        EXPECT_EQ(registry_size_at_start, 0) << "round " << round;
    }
}

TEST_F(TwoLibraries, AModelInNoLibraryNamesThemAll) {
    kt::Scenario s;
    s.module("a", "no_such_model");
    auto r = simk::run(two_library_options(s));
    EXPECT_EQ(r.status, 1);
    const std::string lines = kt::joined(r.fatal_lines);
    EXPECT_NE(lines.find("libtestmodels.so"), std::string::npos) << lines;
    EXPECT_NE(lines.find("libstdmodels.so"), std::string::npos) << lines;
}

}  // namespace
