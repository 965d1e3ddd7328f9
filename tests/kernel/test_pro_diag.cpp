// The diagnostic operation: a process's diagnostic entry point runs with
// that process current and the caller's interrupt visible, its output goes
// to standard output, and the caller is current again afterwards.
#include <cstdio>

#include "kernel_test_support.h"

using namespace kt;

namespace {

TEST_F(KernelTest, ProDiagRunsTheProcessCurrentAndRestoresTheCaller) {
    static Prohandle child, caller;
    static bool child_current, caller_back, saw_caller_intrpt, destroyed_runs_nothing;
    static int result = 0, caller_type = -1;
    child_current = caller_back = saw_caller_intrpt = destroyed_runs_nothing = false;
    tm_hooks()["child:diag"] = [](TmHookCtx &) {
        child_current = prim_pro_id(prim_pro_self()) == prim_pro_id(child);
        saw_caller_intrpt = prim_intrpt_type() == caller_type;
        std::printf("diag of the child\n");
    };
    tm_hooks()["parent"] = [](TmHookCtx &c) {
        if (c.invocation != 0) return;
        caller = prim_pro_self();
        caller_type = prim_intrpt_type();
        child = prim_pro_create("tm_hook", const_cast<char *>("child"));
        prim_pro_invoke(child, nullptr);  // its first invocation takes its key
        result = prim_pro_diag(child);
        caller_back = prim_pro_id(prim_pro_self()) == prim_pro_id(caller);
        prim_pro_destroy(child);
        destroyed_runs_nothing = prim_pro_diag(child) == 0;
    };
    Scenario s;
    s.module("parent");
    testing::internal::CaptureStdout();
    simk::RunResult r = run(s);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(child_current);
    EXPECT_TRUE(saw_caller_intrpt) << "the diagnostic sees the caller's interrupt";
    EXPECT_TRUE(caller_back);
    EXPECT_TRUE(destroyed_runs_nothing);
    EXPECT_NE(out.find("diag of the child\n"), std::string::npos);
}

}  // namespace
