// The process-model frame: positions, forced and unforced states,
// temporaries, the livelock guard, the transition error, traces, animation,
// the entry points and the check of the state tables.
#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <span>
#include <type_traits>

#include "core_internal.h"
#include "kernel_test_support.h"
#include "sim_fsm.h"
#include "tm_frame_records.h"

using namespace kt;

// The tests call these lookups directly on a block of their own, without starting a run. The other
// route, through prim_ima_obj_svar_get, needs a live module.
extern "C" void tm_hook_svar(void *block, const char *name, void **addr_out);
extern "C" void tm_two_records_svar(void *block, const char *name, void **addr_out);

namespace {

class Frame : public KernelTest {};

// Reads fsm_position through the kernel's named-variable lookup. A name that gets no address
// yields -1 instead of a null dereference. In these tests a state rests at twice its index plus
// one: state 0 at position 1, state 1 at position 3.
int position_of(const char *module) {
    void *addr = nullptr;
    prim_ima_obj_svar_get(mod(module), "fsm_position", &addr);
    return addr ? *static_cast<int *>(addr) : -1;
}

// The probe module remotes the model under test at t = 1 and t = 2 and
// notes the model's position after each step.
void probe_twice(const char *target) {
    // The hook is stored and runs later, inside the run, so target is captured by value. The
    // characters it points to must still exist by then; the callers pass string literals.
    tm_hooks()["probe"] = [target](TmHookCtx &c) {
        if (c.invocation == 0) {
            note("position " + std::to_string(position_of(target)));
            prim_intrpt_schedule_self(1.0, 0);
            prim_intrpt_schedule_self(2.0, 0);
            return;
        }
        // The target's invocation runs inside this call, so its executives write to the journal
        // first and the position noted next is the one it came to rest at.
        prim_intrpt_force_remote(0, mod(target));
        note("position " + std::to_string(position_of(target)));
    };
}

// The model is listed before the probe, so its begin-simulation lines precede the probe's first
// note. Init is forced and passes straight on to EndInit, state 1, which rests at 2 * 1 + 1 = 3.
// The remote at t = 1 then makes EndInit leave with nowhere to go, which ends the run, so no
// second position is noted.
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
    // The expected text is built from the limit itself, so the test survives a change of its
    // value. The counter falls by one per state entered: the two idle notes are two entries apart,
    // so a limit of 10 would give 9 and then 7.
    const int limit = SIMC_FSM_TRANSIT_LIMIT;
    EXPECT_EQ(joined(tm_journal()), "start enter\nidle counter " + std::to_string(limit - 1) + "\nidle counter " +
                                        std::to_string(limit - 3) + "\n");
}

TEST_F(Frame, UnforcedInitialStateRestsAtItsExitPosition) {
    // No remote is sent here, as the model continues by itself. The position is noted once, at
    // begin-simulation, after the model listed first has already stopped.
    tm_hooks()["probe"] = [](TmHookCtx &c) {
        if (c.invocation == 0) note("position " + std::to_string(position_of("m")));
    };
    auto r = run(Scenario().module("m", "tm_cycle").module("probe"));
    ASSERT_EQ(r.status, 0);
    // Entry 0 is the model's "start enter", so the probe's note is entry 1. Listing the modules
    // the other way round would break this index.
    EXPECT_EQ(tm_journal()[1], "position 3") << "initial state 1: position 2, then rests at 3";
}

TEST_F(Frame, LivelockAndTwoTrueConditionsAreFatal) {
    struct Case {
        const char *model, *expect;
    };
    // Each model gets a run of its own because either fault ends the run. The expected text is
    // searched for within the joined fatal lines, since it is just one part of the report.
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
    // The value 42 set on the way out of s0 is still there in s1 and when s0 is entered again, all
    // within one invocation. The next invocation's "s0 exit" reads 7 again, which shows that the
    // temporaries were set up afresh and not kept with the state variables.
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
        // Both flags are raised only around the remote call, which runs the model before
        // returning. The model's begin-simulation invocation is therefore traced in full, and this
        // one with its sections inhibited.
        SimS_Anim_Active = 1;
        simk::run_state().trace_inhibited = true;
        prim_intrpt_force_remote(0, mod("m"));
        // Both flags live outside the hook, so they are put back at once; otherwise later
        // invocations would be reported under the same settings.
        SimS_Anim_Active = 0;
        simk::run_state().trace_inhibited = false;
    };
    std::vector<std::string> lines;
    Scenario s;
    s.module("m", "tm_temps").module("probe");
    // The options are built by hand because this test needs a trace label and a sink of its own.
    // The sink holds a reference to lines, which must outlive the call to simk::run.
    auto o = options_for(s.text());
    o.trace_labels = {"all"};
    o.odb_sink = [&](const std::string &l) { lines.push_back(l); };
    auto r = simk::run(o);
    ASSERT_EQ(r.status, 0);
    // Joining the lines lets one search cover several of them in a row. A match proves that they
    // are adjacent, so an extra section line between two animation reports would fail the test.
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
    // The lookup answers with addresses inside the memory it is given, so this struct must place
    // these members where tm_hook's own state block does. A member added before them in the model
    // has to be added here too.
    struct Block {
        int fsm_position;
        char key[64];
        int invocations;
    } block{};
    // The address starts as a non-null marker, so an unknown name passes only if the lookup really
    // writes null, not if it leaves the output alone.
    void *addr = reinterpret_cast<void *>(1);
    tm_hook_svar(&block, "invocations", &addr);
    EXPECT_EQ(addr, &block.invocations);
    tm_hook_svar(&block, "key", &addr);
    EXPECT_EQ(addr, block.key);
    // Names must match exactly: a different case or a missing last letter finds nothing, and a
    // null name is answered with null as well.
    for (const char *bad : {(const char *)nullptr, "Invocations", "invocation", ""}) {
        addr = reinterpret_cast<void *>(1);
        tm_hook_svar(&block, bad, &addr);
        EXPECT_EQ(addr, nullptr) << (bad ? bad : "NULL");
    }
}

// ---- named variables in groups and field lists ----

// The names of tm_two_records and where they lie in its block.
struct GroupCase {
    const char *name;
    // Signed, so that -1 can stand for "no answer" beside real offsets, which start at 0.
    std::ptrdiff_t offset;  // -1: not a named variable
};
// The first entry must be a name that is found, because the test through the kernel measures the
// other addresses from it.
constexpr GroupCase two_records_cases[] = {
    {"sessions", offsetof(TmT_Two_Records_Sv, sessions)},
    {"frames_in", offsetof(TmT_Two_Records_Sv, counts.frames_in)},
    {"frames_out", offsetof(TmT_Two_Records_Sv, counts.frames_out)},
    {"last_frame_time", offsetof(TmT_Two_Records_Sv, counts.last_frame_time)},
    {"peer_name", offsetof(TmT_Two_Records_Sv, peer.peer_name)},
    {"peer_ids", offsetof(TmT_Two_Records_Sv, peer.peer_ids)},
    {"on_frame", offsetof(TmT_Two_Records_Sv, peer.on_frame)},
    {"started_at", -1},    // a member no group names
    {"counts", -1},        // an embedded record has no name of its own
    {"fsm_position", -1},  // the frame's
    {"frames", -1},
};

// Every named variable of both embedded records and of the block itself,
// each inside the block at its member; the run's first _init accepts the
// groups and the kernel's lookup answers the same.
TEST_F(Frame, ABlockWithTwoRecordsAnswersTheNamesOfBoth) {
    TmT_Two_Records_Sv block{};
    char *base = reinterpret_cast<char *>(&block);
    // The address is reset to the block's start for each name, so a result left over from the
    // previous name cannot pass, and an unknown name has to turn a non-null value into null.
    for (const GroupCase &c : two_records_cases) {
        void *addr = base;
        tm_two_records_svar(&block, c.name, &addr);
        EXPECT_EQ(addr, c.offset < 0 ? nullptr : base + c.offset) << c.name;
    }
    // Static storage lets the hook's lambda reach it without a capture. It is cleared first
    // because its contents would otherwise survive into a repeated run of this test.
    static std::vector<std::ptrdiff_t> through_kernel;  // from "sessions"; -1: no answer
    through_kernel.clear();
    tm_hooks()["probe"] = [](TmHookCtx &) {
        void *sessions = nullptr;
        prim_ima_obj_svar_get(mod("m"), "sessions", &sessions);
        for (const GroupCase &c : two_records_cases) {
            void *addr = nullptr;
            prim_ima_obj_svar_get(mod("m"), c.name, &addr);
            // The probe does not know where the model's block begins, so it records the distance
            // from "sessions". Were sessions at offset 4 and frames_in at offset 8, it would
            // record 4.
            through_kernel.push_back(addr ? static_cast<char *>(addr) - static_cast<char *>(sessions) : -1);
        }
    };
    auto r = run(Scenario().module("m", "tm_two_records").module("probe"));
    ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
    // One answer per name also shows that the hook ran exactly once. The size is asserted because
    // the loop below uses the same index for both tables.
    ASSERT_EQ(through_kernel.size(), std::size(two_records_cases));
    for (size_t i = 0; i < through_kernel.size(); i++) {
        const GroupCase &c = two_records_cases[i];
        // The recorded distances are relative to "sessions", so its offset is taken off the
        // expected one. The -1 of an unknown name is compared as it stands.
        EXPECT_EQ(through_kernel[i], c.offset < 0 ? -1 : c.offset - two_records_cases[0].offset) << c.name;
    }
}

TEST_F(Frame, ANameInTwoGroupsEndsTheRunAtTheFirstInit) {
    // The second attempt shows that a refused model is refused again: the first failure must not
    // leave it marked as already checked. The exact lines also fix that groups are counted from 1
    // and that offsets are measured from the start of the block, not of the group.
    for (int attempt = 0; attempt < 2; attempt++) {
        auto r = run(Scenario().module("m", "tm_svar_twice"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.fatal_lines, (std::vector<std::string>{
                                     "Named state variable given twice in process model (tm_svar_twice):",
                                     "The name (frames_out) is in group 1 at offset 4 and in group 2 at offset 12 "
                                     "of the state block.",
                                     "No process of the model is created."}))
            << "run " << attempt;
        EXPECT_TRUE(tm_journal().empty()) << "no executive ran";
    }
}

// A block embedding the same record twice, and a table that repeats a
// name: _init refuses each, naming the first name found twice.
struct DupSv {
    // The offsets in the expected messages follow from this layout: fsm_position at 0, frames_out
    // at 4, in at 8 and, as the record takes 16 bytes, out at 24. Moving or adding a member
    // changes those messages.
    int fsm_position;
    int frames_out;
    TmT_Link_Counts in, out;
};
using DupModel = SimT_Fsm_Model<DupSv, SimT_Fsm_No_Temps>;
// One unforced state with an unconditional transition to itself is a valid state table, so the
// refusal can come only from the names.
constexpr SimT_Fsm_Transition<DupSv, SimT_Fsm_No_Temps> dup_tr[] = {{nullptr, nullptr, 0}};
constexpr SimT_Fsm_State<DupSv, SimT_Fsm_No_Temps> dup_states[] = {
    {0, "wait", SimC_Fsm_Unforced, nullptr, nullptr, dup_tr}};
// The last entry reuses the name frames_out for the address of in, so one table gives that name at
// offsets 4 and 8.
constexpr SimT_Fsm_Svar dup_repeating[] = {
    SIM_FSM_SVAR(DupSv, frames_out), SIM_FSM_SVAR(DupSv, in), {"frames_out", offsetof(DupSv, in)}};
// Each group adds the offset of its embedded record to the shared table's offsets. The table's
// first name, frames_in at 0, thus appears at 8 + 0 = 8 and again at 24 + 0 = 24, and that is the
// pair reported.
constexpr SimT_Fsm_Svar_Group dup_twice_embedded[] = {SIM_FSM_SVARS_OF(DupSv, in, tm_link_counts_svars),
                                                      SIM_FSM_SVARS_OF(DupSv, out, tm_link_counts_svars)};
// A group with base 0 leaves the offsets as written, which makes both finds fall in group 1.
constexpr SimT_Fsm_Svar_Group dup_one_group[] = {{0, dup_repeating}};

TEST(FrameSvars, InitRefusesANameGivenTwice) {
    const struct {
        const char *what;
        std::span<const SimT_Fsm_Svar_Group> groups;
        const char *message;
    } cases[] = {
        {"one record embedded twice", dup_twice_embedded,
         "The name (frames_in) is in group 1 at offset 8 and in group 2 at offset 24 of the state block."},
        {"a name twice in one table", dup_one_group,
         "The name (frames_out) is in group 1 at offset 4 and in group 1 at offset 8 of the state block."},
    };
    for (const auto &c : cases) {
        const DupModel model = {.states = dup_states, .initial_state = 0, .svars = c.groups};
        void *category = nullptr;
        const SimT_Fsm_Names names = {"tm_dup", "proc state vars (tm_dup)", &category};
        // A recognisable non-null value, which together with the null category shows afterwards
        // whether the refused init touched either output.
        void *block = reinterpret_cast<void *>(1);
        try {
            // Called outside a run, the fatal end reaches the test as an exception. Returning
            // normally means that the duplicate was accepted, hence the explicit failure on the
            // next line.
            sim_fsm_init(model, names, &block);
            ADD_FAILURE() << c.what << ": no fatal end";
        } catch (const simk::SimEnd &e) {
            EXPECT_EQ(e.lines, (std::vector<std::string>{"Named state variable given twice in process model (tm_dup):",
                                                         c.message, "No process of the model is created."}))
                << c.what;
        }
        EXPECT_EQ(category, nullptr) << c.what;
        EXPECT_EQ(block, reinterpret_cast<void *>(1)) << c.what;
    }
}

// A field list declares the members as written (an array, a pointer and a
// function pointer among them), in its order, and names every one at its
// offset with no hand-written table: the layout is that of the record
// written out by hand.
struct PlainPeer {
    // Written by hand as an independent measure of the layout. It must be kept in step with the
    // field list of TmT_Peer in order and types.
    char peer_name[16];
    Objid *peer_ids;
    void (*on_frame)(int, double);
};
// decltype shows the declared type without decay, so an array that had turned into a pointer would
// be caught here.
static_assert(std::is_same_v<decltype(TmT_Peer::peer_name), char[16]>);
static_assert(std::is_same_v<decltype(TmT_Peer::peer_ids), Objid *>);
static_assert(std::is_same_v<decltype(TmT_Peer::on_frame), void (*)(int, double)>);
// Standard layout is what makes offsetof well defined for the record, and with equal sizes it
// rules out hidden members or extra padding from the list.
static_assert(sizeof(TmT_Peer) == sizeof(PlainPeer) && std::is_standard_layout_v<TmT_Peer> &&
              std::is_trivial_v<TmT_Peer>);

// The peer offsets are taken from PlainPeer and not from TmT_Peer, so a mistake in the generated
// record cannot confirm itself. With 8-byte pointers they are 0, 16 and 24.
TEST(FrameSvars, AFieldListNamesEveryMemberAtItsOffset) {
    const struct {
        const char *what;
        std::span<const SimT_Fsm_Svar> table;
        std::vector<GroupCase> expect;
    } cases[] = {
        {"link counts", tm_link_counts_svars, {{"frames_in", 0}, {"frames_out", 4}, {"last_frame_time", 8}}},
        {"peer",
         tm_peer_svars,
         {{"peer_name", offsetof(PlainPeer, peer_name)},
          {"peer_ids", offsetof(PlainPeer, peer_ids)},
          {"on_frame", offsetof(PlainPeer, on_frame)}}},
    };
    for (const auto &c : cases) {
        // Asserted before the loop, which indexes the table by the expected count and would run
        // past the end of a shorter one.
        ASSERT_EQ(c.table.size(), c.expect.size()) << c.what;
        for (size_t i = 0; i < c.expect.size(); i++) {
            EXPECT_STREQ(c.table[i].name, c.expect[i].name) << c.what << " " << i;
            EXPECT_EQ(static_cast<std::ptrdiff_t>(c.table[i].offset), c.expect[i].offset) << c.what << " " << i;
        }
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
// Serves as a non-null condition. The check is evaluated by the compiler and this function is not
// constexpr, so a check that called a condition would not compile.
bool ck_cond(const CkSv *, const CkTv *) { return true; }

constexpr CkTr ck_to_b[] = {{nullptr, nullptr, 1}};
// Valid because both targets exist, a transition to the state itself is allowed, and the entry
// without a condition comes last.
constexpr CkTr ck_good[] = {{ck_cond, nullptr, 0}, {ck_cond, nullptr, 1}, {nullptr, nullptr, 0}};
// With two states the valid targets are 0 and 1, so 2 is the first one out of range.
constexpr CkTr ck_past[] = {{ck_cond, nullptr, 0}, {ck_cond, nullptr, 2}};
constexpr CkTr ck_negative[] = {{ck_cond, nullptr, 0}, {nullptr, nullptr, -1}};
constexpr CkTr ck_default_first[] = {{nullptr, nullptr, 0}, {ck_cond, nullptr, 1}};
// The first default, at index 1, is also not the last entry. The expected fault is nevertheless
// the second default at index 2, so the check has to tell this case from a single misplaced
// default.
constexpr CkTr ck_two_defaults[] = {{ck_cond, nullptr, 0}, {nullptr, nullptr, 1}, {nullptr, nullptr, 0}};
constexpr CkState ck_states_good[] = {{0, "a", SimC_Fsm_Forced, nullptr, nullptr, ck_to_b},
                                      {1, "b", SimC_Fsm_Unforced, nullptr, nullptr, ck_good}};
// No transitions at all is a valid table: a state may be a dead end, and it becomes an error only
// when a run tries to leave it.
constexpr CkState ck_states_bare[] = {{0, "a", SimC_Fsm_Forced, nullptr, nullptr, ck_to_b},
                                      {1, "b", SimC_Fsm_Unforced, nullptr, nullptr, {}}};
constexpr CkState ck_states_past[] = {{0, "a", SimC_Fsm_Forced, nullptr, nullptr, ck_to_b},
                                      {1, "b", SimC_Fsm_Unforced, nullptr, nullptr, ck_past}};
constexpr CkState ck_states_negative[] = {{0, "a", SimC_Fsm_Forced, nullptr, nullptr, ck_to_b},
                                          {1, "b", SimC_Fsm_Unforced, nullptr, nullptr, ck_negative}};
constexpr CkState ck_states_default_first[] = {{0, "a", SimC_Fsm_Forced, nullptr, nullptr, ck_to_b},
                                               {1, "b", SimC_Fsm_Unforced, nullptr, nullptr, ck_default_first}};
constexpr CkState ck_states_misnumbered[] = {{0, "a", SimC_Fsm_Forced, nullptr, nullptr, ck_to_b},
                                             {0, "b", SimC_Fsm_Unforced, nullptr, nullptr, ck_good}};
// Both ids are distinct and in range, so a test for duplicates or bounds would miss this. Each id
// is compared with its position, and the first mismatch, at position 0, is the one reported.
constexpr CkState ck_states_swapped[] = {{1, "a", SimC_Fsm_Forced, nullptr, nullptr, ck_to_b},
                                         {0, "b", SimC_Fsm_Unforced, nullptr, nullptr, ck_good}};
constexpr CkState ck_states_two_defaults[] = {{0, "a", SimC_Fsm_Forced, nullptr, nullptr, ck_to_b},
                                              {1, "b", SimC_Fsm_Unforced, nullptr, nullptr, ck_two_defaults}};

struct CheckCase {
    const char *what;
    CkModel model;
    // State and transition are indices from 0, with -1 where the fault concerns none. The messages
    // count transitions from 1, so index 1 of two reads "transition 2 of 2", while states keep
    // their index from 0.
    SimT_Fsm_Check expect;
    const char *message;  // the second line of the fatal end at _init; NULL for a valid table
};
using F = SimT_Fsm_Fault;
// Being constexpr, the same cases feed the compile-time assertion, the computed results and the
// runtime init test, so a new entry is covered by all three.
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
    {"a state whose id is another's",
     {.states = ck_states_misnumbered, .initial_state = 0},
     {F::State_Id_Not_Position, 1, -1},
     "State (b): its id is 0, but it is state 1 of the table; a state's id is its position."},
    {"two states' ids swapped",
     {.states = ck_states_swapped, .initial_state = 1},
     {F::State_Id_Not_Position, 0, -1},
     "State (a): its id is 1, but it is state 0 of the table; a state's id is its position."},
    {"two default transitions",
     {.states = ck_states_two_defaults, .initial_state = 0},
     {F::Second_Default_Transition, 1, 2},
     "State (b): transition 3 of 3 is a second default transition (no condition); a state has at most one."},
};

// Checked by the compiler: the valid tables pass, every other is refused.
static_assert(std::all_of(std::begin(check_cases), std::end(check_cases),
                          [](const CheckCase &c) { return sim_fsm_valid(c.model) == (c.message == nullptr); }));
// The checks run during compilation, and the results are kept so that a test can compare each one
// and name the failing case, which the single assertion above cannot do.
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
    // The hook captures nothing and reads the case through this pointer, so it must be set before
    // the run starts.
    static const Case *current;
    // Mode 1 destroys the process in the exit of wait, mode 2 in the enter of doomed, and mode 3
    // is the control in which it survives and moves on normally.
    for (const Case &c : {Case{1, "wait exit\nterminate\n", 0}, Case{2, "wait exit\ndoomed enter\nterminate\n", 0},
                          Case{3, "wait exit\nafter enter\n", 1}}) {
        SCOPED_TRACE(c.mode);
        current = &c;
        tm_hooks()["p"] = [](TmHookCtx &h) {
            if (h.invocation != 0) return;
            Prohandle child = prim_pro_create("tm_self_destroy", NULL);
            // The first invocation brings the child to rest in wait and leaves no line in the
            // journal. The second one, given the mode, makes it leave that state.
            prim_pro_invoke(child, NULL);
            // A local copy, because the mode in the const case cannot be passed as a pointer to
            // non-const.
            int mode = current->mode;
            prim_pro_invoke(child, &mode);
            // Noted after the invocation has returned, when the delayed terminate has already run.
            // That is why "terminate" comes before "alive 0" in modes 1 and 2.
            note("alive " + std::to_string(prim_pro_valid(child)));
            // A child that survived is destroyed here from outside, which puts its "terminate"
            // after "alive 1" in mode 3.
            if (prim_pro_valid(child)) prim_pro_destroy(child);
        };
        auto r = run(Scenario().module("p"));
        ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
        const std::string want =
            std::string(c.journal) + "alive " + std::to_string(c.alive) + "\n" + (c.alive ? "terminate\n" : "");
        EXPECT_EQ(joined(tm_journal()), want);
        EXPECT_EQ(SimI_Pro_Destroys_Pending, 0) << "every waiting destruction has run";
        // The journal is compared as a whole, so lines of this case must not remain for the next
        // one.
        tm_journal().clear();
    }
}

TEST(FrameCheck, FaultStateAndTransitionOfEachBadTable) {
    // Results and cases share an index because the results were filled in the order of the cases.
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
        // A valid table has no message and would not end in an exception, so reaching the failure
        // below would be wrong for it.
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
    // The table is refused on the second attempt as on the first, so the outcome must not depend
    // on whether the model was met before.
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

TEST_F(Frame, AStateIdThatIsNotItsPositionEndsTheRunAtTheFirstInit) {
    for (int attempt = 0; attempt < 2; attempt++) {
        auto r = run(Scenario().module("m", "tm_bad_id"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.fatal_lines, (std::vector<std::string>{"Bad state table in process model (tm_bad_id):",
                                                           "State (wait): its id is 2, but it is state 1 of the "
                                                           "table; a state's id is its position.",
                                                           "No process of the model is created."}))
            << "run " << attempt;
        EXPECT_TRUE(tm_journal().empty()) << "no executive ran";
    }
}

// ---- the transition line ----

// The lines "A -> B (on E)" of a run, in order.
std::vector<std::string> transition_lines(const Scenario &s, bool traced) {
    std::vector<std::string> lines;
    auto o = options_for(s.text());
    // The label is the sole difference between the two modes. The sink is installed in both, so an
    // empty result means that no such line was printed, not that nobody was listening.
    if (traced) o.trace_labels = {"all"};
    o.odb_sink = [&](const std::string &l) {
        // Both marks are required, which keeps out other trace lines containing just one of them.
        if (l.find(" -> ") != std::string::npos && l.find(" (on ") != std::string::npos) lines.push_back(l);
    };
    auto r = simk::run(o);
    // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot be used
    // in a function returning a vector.
    EXPECT_EQ(r.status, 0) << joined(r.fatal_lines);
    return lines;
}

// One line per transition taken, naming the interrupt of the invocation:
// the begin-simulation, self, remote, stream and end-simulation ones. A
// forced state's transition within the same invocation names the same
// interrupt. Untraced, no line at all.
TEST_F(Frame, ATracedProcessPrintsOneLinePerTransitionWithItsInterrupt) {
    tm_hooks()["probe"] = [](TmHookCtx &c) {
        if (c.invocation == 0) prim_intrpt_schedule_self(1.0, 7);
        // The remote runs tm_temps before the probe's own transition is taken, so the two "remote
        // 20" lines come ahead of the probe's "self 7". The forced state s1 is left in the same
        // invocation and names the same interrupt.
        if (c.invocation == 1) prim_intrpt_force_remote(20, mod("m"));
    };
    const struct {
        const char *what;
        Scenario scenario;
        std::vector<std::string> lines;
    } cases[] = {
        {"a probe remotes tm_temps",
         Scenario().module("m", "tm_temps").module("probe", "tm_hook", "\"endsim intrpt\": true"),
         {"init -> wait (on begsim)", "s0 -> s1 (on remote 20)", "s1 -> s0 (on remote 20)", "wait -> wait (on self 7)",
          "wait -> wait (on endsim)"}},
        {"one tick from one ticker to another",
         Scenario()
             .module("a", "tm_ticker", "\"attributes\": {\"mean gap\": 1, \"limit\": 1}")
             .module("b", "tm_ticker", "\"attributes\": {\"mean gap\": 1, \"limit\": 0}")
             .stream("a", 0, "b", 0),
         {"init -> idle (on begsim)", "init -> idle (on begsim)", "idle -> send (on self 0)",
          "send -> idle (on self 0)", "idle -> receive (on stream 0)", "receive -> idle (on stream 0)"}},
    };
    for (const auto &c : cases) {
        Scenario s = c.scenario;
        // The cases are const, so a copy gets the duration, which leaves ample time for the
        // probe's interrupt at 1 and for a tick with a mean gap of 1.
        s.duration = 1000.0;
        EXPECT_EQ(transition_lines(s, true), c.lines) << c.what;
        EXPECT_EQ(transition_lines(s, false), std::vector<std::string>{}) << c.what << ", untraced";
    }
}

}  // namespace
