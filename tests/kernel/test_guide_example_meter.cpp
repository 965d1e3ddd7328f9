// test_guide_example_meter.cpp: the model-writing guide's second example
// test.
#include "kernel_test_support.h"

using namespace kt;

namespace {

// A ticker sending to a meter: the meter's own variables and those of the
// record it embeds answer by name alike, and every tick arrives in order.
TEST_F(KernelTest, MeterTakesEveryTickInOrder) {
    static int ticks, out_of_order, next_seq;
    static double largest_gap, last_tick_time;
    tm_hooks()["probe"] = [](TmHookCtx &) {
        if (prim_intrpt_type() != PRIMC_INTRPT_ENDSIM) return;
        auto svar = [](const char *name) {
            void *addr = nullptr;
            prim_ima_obj_svar_get(mod("meter"), name, &addr);
            return addr;
        };
        ticks = *static_cast<int *>(svar("ticks"));  // the record's
        out_of_order = *static_cast<int *>(svar("out_of_order"));
        last_tick_time = *static_cast<double *>(svar("last_tick_time"));
        next_seq = *static_cast<int *>(svar("next_seq"));  // the meter's own
        largest_gap = *static_cast<double *>(svar("largest_gap"));
    };
    Scenario s;
    s.module("ticker", "tm_ticker", "\"attributes\": {\"mean gap\": 1, \"limit\": 20}")
        .module("meter", "tm_tick_meter")
        .module("probe", "tm_hook", "\"endsim intrpt\": true")
        .stream("ticker", 0, "meter", 0);
    s.duration = 1000.0;
    ASSERT_EQ(run(s).status, 0);
    EXPECT_EQ(ticks, 20);
    EXPECT_EQ(out_of_order, 0);
    EXPECT_EQ(next_seq, 20) << "ticks 0 to 19";
    EXPECT_GT(largest_gap, 0.0);
    EXPECT_LT(largest_gap, last_tick_time) << "one gap of the nineteen";
}

}  // namespace
