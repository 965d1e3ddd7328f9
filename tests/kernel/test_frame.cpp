// The process-model frame: positions, forced and unforced states,
// temporaries, the livelock guard, the transition error, traces, animation
// and the five entry points.
#include "core_internal.h"
#include "kernel_test_support.h"

using namespace kt;

extern "C" void tm_hook_svar(void *block, const char *name, void **addr_out);

namespace {

class Frame : public KernelTest {};

int position_of(const char *module) {
    void *addr = nullptr;
    prim_ima_obj_svar_get(mod(module), "fsm_position", &addr);
    return addr ? *static_cast<int *>(addr) : -1;
}

// The probe module remotes the model under test at t = 1 and t = 2 and
// notes the model's position after each step.
void probe_twice(const char *target) {
    tm_hooks()["probe"] = [target](TmHookCtx &c) {
        if (c.invocation == 0) {
            note("position " + std::to_string(position_of(target)));
            prim_intrpt_schedule_self(1.0, 0);
            prim_intrpt_schedule_self(2.0, 0);
            return;
        }
        prim_intrpt_force_remote(0, mod(target));
        note("position " + std::to_string(position_of(target)));
    };
}

TEST_F(Frame, ForcedInitialStateRunsThroughAndRestsInTheUnforcedOne) {
    probe_twice("m");
    auto r = run(Scenario().module("m", "tm_forced_init").module("probe"));
    EXPECT_EQ(r.status, 1) << "EndInit has no transition";
    EXPECT_EQ(joined(tm_journal()), "Init enter\nInit exit\nInit -> EndInit\nEndInit enter\nposition 3\n");
    std::string lines = joined(r.fatal_lines);
    EXPECT_NE(lines.find("tm_forced_init"), std::string::npos) << lines;
    EXPECT_NE(lines.find("State (EndInit): 0 transition conditions"), std::string::npos) << lines;
}

TEST_F(Frame, EachStateEnteredCountsAgainstTheLivelockGuard) {
    auto r = run(Scenario().module("m", "tm_cycle"));
    ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
    const int limit = SIMC_FSM_TRANSIT_LIMIT;
    EXPECT_EQ(joined(tm_journal()), "start enter\nidle counter " + std::to_string(limit - 1) + "\nidle counter " +
                                        std::to_string(limit - 3) + "\n");
}

TEST_F(Frame, UnforcedInitialStateRestsAtItsExitPosition) {
    tm_hooks()["probe"] = [](TmHookCtx &c) {
        if (c.invocation == 0) note("position " + std::to_string(position_of("m")));
    };
    auto r = run(Scenario().module("m", "tm_cycle").module("probe"));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(tm_journal()[1], "position 3") << "initial state 1: position 2, then rests at 3";
}

TEST_F(Frame, LivelockAndTwoTrueConditionsAreFatal) {
    struct Case {
        const char *model, *expect;
    };
    for (const Case &c : {Case{"tm_livelock", "Livelock in process model (tm_livelock)"},
                          Case{"tm_two_true", "State (wait): 2 transition conditions were true"}}) {
        auto r = run(Scenario().module("m", c.model));
        EXPECT_EQ(r.status, 1) << c.model;
        EXPECT_NE(joined(r.fatal_lines).find(c.expect), std::string::npos) << joined(r.fatal_lines);
    }
}

TEST_F(Frame, TemporariesLiveForOneInvocation) {
    probe_twice("m");
    auto r = run(Scenario().module("m", "tm_temps").module("probe"));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(joined(tm_journal()),
              "s0 enter x=7\nposition 1\n"
              "s0 exit x=7\ns1 enter x=42\ns0 enter x=42\nposition 1\n"
              "s0 exit x=7\ns1 enter x=42\ns0 enter x=42\nposition 1\n");
}

TEST_F(Frame, TraceAndAnimationLines) {
    tm_hooks()["probe"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            prim_intrpt_schedule_self(1.0, 0);
            return;
        }
        SimS_Anim_Active = 1;
        simk::run_state().trace_inhibited = true;
        prim_intrpt_force_remote(0, mod("m"));
        SimS_Anim_Active = 0;
        simk::run_state().trace_inhibited = false;
    };
    std::vector<std::string> lines;
    Scenario s;
    s.module("m", "tm_temps").module("probe");
    auto o = options_for(s.text());
    o.trace_labels = {"all"};
    o.odb_sink = [&](const std::string &l) { lines.push_back(l); };
    auto r = simk::run(o);
    ASSERT_EQ(r.status, 0);
    std::string all = joined(lines);
    // The begin-simulation invocation of tm_temps, traced in full.
    EXPECT_NE(all.find("invoking process (\"tm_temps\")\n-- state (s0): enter executives\n"
                       "returning from process (\"tm_temps\")\n"),
              std::string::npos)
        << all;
    // The probed invocation: animation reports, no sections while inhibited.
    EXPECT_NE(all.find("invoking process (\"tm_temps\")\n<restricted process; tracing inhibited>\n"
                       "animation: state (s0) unforced exit\nanimation: state (s1) forced enter\n"
                       "animation: state (s1) forced exit\nanimation: state (s0) unforced enter\n"
                       "returning from process (\"tm_temps\")\n"),
              std::string::npos)
        << all;
}

TEST_F(Frame, SvarAnswersInsideTheGivenBlock) {
    struct Block {
        int fsm_position;
        char key[64];
        int invocations;
    } block{};
    void *addr = reinterpret_cast<void *>(1);
    tm_hook_svar(&block, "invocations", &addr);
    EXPECT_EQ(addr, &block.invocations);
    tm_hook_svar(&block, "key", &addr);
    EXPECT_EQ(addr, block.key);
    for (const char *bad : {(const char *)nullptr, "Invocations", "invocation", ""}) {
        addr = reinterpret_cast<void *>(1);
        tm_hook_svar(&block, bad, &addr);
        EXPECT_EQ(addr, nullptr) << (bad ? bad : "NULL");
    }
}

}  // namespace
