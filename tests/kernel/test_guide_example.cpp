// test_guide_example.cpp: the model-writing guide's example test.
#include "kernel_test_support.h"

using namespace kt;

namespace {

// Two tickers wired to each other: every tick sent arrives, none is lost,
// and the run ends with nothing left alive (the fixture checks).
TEST_F(KernelTest, TickersExchangeEveryTick) {
    static int sent[2], received[2];
    tm_hooks()["probe"] = [](TmHookCtx &) {
        if (prim_intrpt_type() != PRIMC_INTRPT_ENDSIM) return;
        const char *names[2] = {"a", "b"};
        for (int k = 0; k < 2; ++k) {
            void *addr = nullptr;
            prim_ima_obj_svar_get(mod(names[k]), "sent", &addr);
            sent[k] = *static_cast<int *>(addr);
            prim_ima_obj_svar_get(mod(names[k]), "received", &addr);
            received[k] = *static_cast<int *>(addr);
        }
    };
    Scenario s;
    s.module("a", "tm_ticker", "\"attributes\": {\"mean gap\": 1, \"limit\": 5}")
        .module("b", "tm_ticker", "\"attributes\": {\"mean gap\": 0.5, \"limit\": 7}")
        .module("probe", "tm_hook", "\"endsim intrpt\": true")
        .stream("a", 0, "b", 0)
        .stream("b", 0, "a", 0);
    s.duration = 1000.0;
    ASSERT_EQ(run(s).status, 0);
    EXPECT_EQ(sent[0], 5);
    EXPECT_EQ(sent[1], 7);
    EXPECT_EQ(received[1], 5) << "b got every tick of a";
    EXPECT_EQ(received[0], 7) << "a got every tick of b";
}

}  // namespace
