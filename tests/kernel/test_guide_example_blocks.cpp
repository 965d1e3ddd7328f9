// test_guide_example_blocks.cpp: the model-writing guide's example of
// function blocks.
#include "kernel_test_support.h"

using namespace kt;

namespace {

// Two tallies, each fed by its own ticker: the functions that take the
// block and the record-less one both change the block of the process being
// run, never the other tally's.
TEST_F(KernelTest, EachTallyCountsItsOwnTicks) {
    static int taken[2], even[2];
    tm_hooks()["probe"] = [](TmHookCtx &) {
        if (prim_intrpt_type() != PRIMC_INTRPT_ENDSIM) return;
        const char *names[2] = {"tally_a", "tally_b"};
        for (int k = 0; k < 2; ++k) {
            void *addr = nullptr;
            prim_ima_obj_svar_get(mod(names[k]), "taken", &addr);
            taken[k] = *static_cast<int *>(addr);
            prim_ima_obj_svar_get(mod(names[k]), "even", &addr);
            even[k] = *static_cast<int *>(addr);
        }
    };
    Scenario s;
    s.module("a", "tm_ticker", "\"attributes\": {\"mean gap\": 1, \"limit\": 5}")
        .module("b", "tm_ticker", "\"attributes\": {\"mean gap\": 0.5, \"limit\": 8}")
        .module("tally_a", "tm_tick_tally")
        .module("tally_b", "tm_tick_tally")
        .module("probe", "tm_hook", "\"endsim intrpt\": true")
        .stream("a", 0, "tally_a", 0)
        .stream("b", 0, "tally_b", 0);
    s.duration = 1000.0;
    ASSERT_EQ(run(s).status, 0);
    EXPECT_EQ(taken[0], 5);
    EXPECT_EQ(taken[1], 8);
    EXPECT_EQ(even[0], 3) << "seq 0, 2 and 4";
    EXPECT_EQ(even[1], 4) << "seq 0, 2, 4 and 6";
}

}  // namespace
