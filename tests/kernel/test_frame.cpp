// The process-model frame: positions, forced and unforced states,
// temporaries, the livelock guard, the transition error, traces, animation,
// the entry points and the check of the state tables.
#include <algorithm>
#include <array>
#include <iterator>

#include "core_internal.h"
#include "kernel_test_support.h"
#include "sim_fsm.h"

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

// ---- the check of the state tables ----

// Two states, a and b; b's transitions vary from case to case.
struct CkSv {
    int fsm_position;
};
using CkTv = SimT_Fsm_No_Temps;
using CkTr = SimT_Fsm_Transition<CkSv, CkTv>;
using CkState = SimT_Fsm_State<CkSv, CkTv>;
using CkModel = SimT_Fsm_Model<CkSv, CkTv>;
bool ck_cond(const CkSv *, const CkTv *) { return true; }

constexpr CkTr ck_to_b[] = {{nullptr, nullptr, 1}};
constexpr CkTr ck_good[] = {{ck_cond, nullptr, 0}, {ck_cond, nullptr, 1}, {nullptr, nullptr, 0}};
constexpr CkTr ck_past[] = {{ck_cond, nullptr, 0}, {ck_cond, nullptr, 2}};
constexpr CkTr ck_negative[] = {{ck_cond, nullptr, 0}, {nullptr, nullptr, -1}};
constexpr CkTr ck_default_first[] = {{nullptr, nullptr, 0}, {ck_cond, nullptr, 1}};
constexpr CkTr ck_two_defaults[] = {{ck_cond, nullptr, 0}, {nullptr, nullptr, 1}, {nullptr, nullptr, 0}};
constexpr CkState ck_states_good[] = {{"a", 1, nullptr, nullptr, ck_to_b}, {"b", 0, nullptr, nullptr, ck_good}};
constexpr CkState ck_states_bare[] = {{"a", 1, nullptr, nullptr, ck_to_b}, {"b", 0, nullptr, nullptr, {}}};
constexpr CkState ck_states_past[] = {{"a", 1, nullptr, nullptr, ck_to_b}, {"b", 0, nullptr, nullptr, ck_past}};
constexpr CkState ck_states_negative[] = {{"a", 1, nullptr, nullptr, ck_to_b}, {"b", 0, nullptr, nullptr, ck_negative}};
constexpr CkState ck_states_default_first[] = {{"a", 1, nullptr, nullptr, ck_to_b},
                                               {"b", 0, nullptr, nullptr, ck_default_first}};
constexpr CkState ck_states_two_defaults[] = {{"a", 1, nullptr, nullptr, ck_to_b},
                                              {"b", 0, nullptr, nullptr, ck_two_defaults}};

struct CheckCase {
    const char *what;
    CkModel model;
    SimT_Fsm_Check expect;
    const char *message;  // the second line of the fatal end at _init; NULL for a valid table
};
using F = SimT_Fsm_Fault;
constexpr CheckCase check_cases[] = {
    {"valid", {.states = ck_states_good, .initial_state = 1}, {F::None, -1, -1}, nullptr},
    {"state without transitions", {.states = ck_states_bare, .initial_state = 0}, {F::None, -1, -1}, nullptr},
    {"no states",
     {.states = {}, .initial_state = 0},
     {F::Initial_State_Out_Of_Range, -1, -1},
     "The initial state 0 is not one of its 0 states."},
    {"initial state past the last",
     {.states = ck_states_good, .initial_state = 2},
     {F::Initial_State_Out_Of_Range, -1, -1},
     "The initial state 2 is not one of its 2 states."},
    {"negative initial state",
     {.states = ck_states_good, .initial_state = -1},
     {F::Initial_State_Out_Of_Range, -1, -1},
     "The initial state -1 is not one of its 2 states."},
    {"target past the last state",
     {.states = ck_states_past, .initial_state = 0},
     {F::Target_Out_Of_Range, 1, 1},
     "State (b): transition 2 of 2 leads to state 2; the states are 0 to 1."},
    {"negative target",
     {.states = ck_states_negative, .initial_state = 0},
     {F::Target_Out_Of_Range, 1, 1},
     "State (b): transition 2 of 2 leads to state -1; the states are 0 to 1."},
    {"default transition not last",
     {.states = ck_states_default_first, .initial_state = 0},
     {F::Default_Transition_Not_Last, 1, 0},
     "State (b): its default transition (no condition) is transition 1 of 2; it must be the last."},
    {"two default transitions",
     {.states = ck_states_two_defaults, .initial_state = 0},
     {F::Second_Default_Transition, 1, 2},
     "State (b): transition 3 of 3 is a second default transition (no condition); a state has at most one."},
};

// Checked by the compiler: the valid tables pass, every other is refused.
static_assert(std::all_of(std::begin(check_cases), std::end(check_cases),
                          [](const CheckCase &c) { return sim_fsm_valid(c.model) == (c.message == nullptr); }));
constexpr auto check_results = [] {
    std::array<SimT_Fsm_Check, std::size(check_cases)> out{};
    for (size_t i = 0; i < out.size(); i++) out[i] = sim_fsm_check(check_cases[i].model);
    return out;
}();

// A process that destroys itself in an exit or enter executive runs
// nothing after it: no transition (none would hold for mode 1), no exit of
// the doomed state; its terminate runs once the invocation returns.
TEST_F(Frame, SelfDestructionEndsTheInvocation) {
    struct Case {
        int mode;
        const char *journal;
        int alive;
    };
    static const Case *current;
    for (const Case &c : {Case{1, "wait exit\nterminate\n", 0}, Case{2, "wait exit\ndoomed enter\nterminate\n", 0},
                          Case{3, "wait exit\nafter enter\n", 1}}) {
        SCOPED_TRACE(c.mode);
        current = &c;
        tm_hooks()["p"] = [](TmHookCtx &h) {
            if (h.invocation != 0) return;
            Prohandle child = prim_pro_create("tm_self_destroy", NULL);
            prim_pro_invoke(child, NULL);
            int mode = current->mode;
            prim_pro_invoke(child, &mode);
            note("alive " + std::to_string(prim_pro_valid(child)));
            if (prim_pro_valid(child)) prim_pro_destroy(child);
        };
        auto r = run(Scenario().module("p"));
        ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
        const std::string want =
            std::string(c.journal) + "alive " + std::to_string(c.alive) + "\n" + (c.alive ? "terminate\n" : "");
        EXPECT_EQ(joined(tm_journal()), want);
        tm_journal().clear();
    }
}

TEST(FrameCheck, FaultStateAndTransitionOfEachBadTable) {
    for (size_t i = 0; i < check_results.size(); i++) {
        const CheckCase &c = check_cases[i];
        EXPECT_EQ(static_cast<int>(check_results[i].fault), static_cast<int>(c.expect.fault)) << c.what;
        EXPECT_EQ(check_results[i].state, c.expect.state) << c.what;
        EXPECT_EQ(check_results[i].transition, c.expect.transition) << c.what;
    }
}

// _init meets the same faults: the run ends naming the model and the state,
// before any category is registered or block allocated.
TEST(FrameCheck, InitEndsTheRunOnABadTable) {
    for (const CheckCase &c : check_cases) {
        if (!c.message) continue;
        void *category = nullptr;
        const SimT_Fsm_Names names = {"tm_check", "proc state vars (tm_check)", &category};
        void *block = reinterpret_cast<void *>(1);
        try {
            sim_fsm_init(c.model, names, &block);
            ADD_FAILURE() << c.what << ": no fatal end";
        } catch (const simk::SimEnd &e) {
            EXPECT_EQ(e.lines, (std::vector<std::string>{"Bad state table in process model (tm_check):", c.message,
                                                         "No process of the model is created."}))
                << c.what;
        }
        EXPECT_EQ(category, nullptr) << c.what;
        EXPECT_EQ(block, reinterpret_cast<void *>(1)) << c.what;
    }
}

TEST_F(Frame, ABadTableEndsTheRunAtItsFirstInit) {
    for (int attempt = 0; attempt < 2; attempt++) {
        auto r = run(Scenario().module("m", "tm_bad_table"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.fatal_lines,
                  (std::vector<std::string>{"Bad state table in process model (tm_bad_table):",
                                            "State (wait): transition 2 of 2 leads to state 2; the states are 0 to 1.",
                                            "No process of the model is created."}))
            << "run " << attempt;
        EXPECT_TRUE(tm_journal().empty()) << "no executive ran";
    }
}

}  // namespace
