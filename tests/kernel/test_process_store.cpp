// The process store: records of destroyed processes are reused, so a run
// that makes a process per operation stays flat, and a handle of a
// destroyed process never names the record's next owner.
#include <algorithm>
#include <functional>

#include "core_internal.h"
#include "kernel_test_support.h"

using namespace kt;

namespace {

class ProcessStore : public KernelTest {};

size_t process_records() { return simk::run_state().proc_store.size(); }
size_t event_records() { return simk::run_state().ev.size(); }

// A million children in one run, a thousand at each of a thousand times:
// each schedules a self interrupt on its first invocation and is destroyed
// at once by its parent, so its interrupt is dropped later, and only then
// may its record serve a new process.
TEST_F(ProcessStore, AMillionProcessesInOneRunStayFlat) {
    constexpr int kBatches = 1000, kPerBatch = 1000;
    static size_t most_records, most_events;
    most_records = most_events = 0;
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation > 0) {
            for (int i = 0; i < kPerBatch; ++i) {
                Prohandle child = prim_pro_create("tm_hook", const_cast<char *>("child"));
                ASSERT_EQ(prim_pro_invoke(child, nullptr), -1);
                ASSERT_EQ(prim_pro_destroy(child), -1);
            }
            most_records = std::max(most_records, process_records());
            most_events = std::max(most_events, event_records());
        }
        if (c.invocation < kBatches) prim_intrpt_schedule_self(c.invocation + 1.0, 0);
    };
    tm_hooks()["child"] = [](TmHookCtx &) { prim_intrpt_schedule_self(prim_sim_time() + 0.5, 0); };
    Scenario s;
    s.duration = kBatches + 1.0;
    auto r = run(s.module("a"));
    ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
    EXPECT_EQ(r.dropped_intrpts, int64_t{kBatches} * kPerBatch) << "every child's interrupt is dropped and counted";
    // The root, one batch of children whose interrupts are still queued and
    // the dummy slot 0.
    EXPECT_LE(most_records, size_t{kPerBatch} + 2);
    EXPECT_LE(most_events, size_t{kPerBatch} + 2);
}

// The situations in which a process's handle goes stale while its record
// serves a new process. Each case runs in the root's first invocation with
// `old` destroyed and `fresh` created in its record; `fresh` notes every
// invocation, so an operation that reached it shows in the journal.
TEST_F(ProcessStore, StaleHandlesNeverReachTheRecordsNextOwner) {
    static Prohandle old, fresh;
    struct Case {
        const char *name;
        std::function<void()> op;
        const char *journal;  // what fresh notes, after the case's own notes
    };
    const std::vector<Case> cases = {
        {"valid", [] { note("valid " + std::to_string(prim_pro_valid(old))); }, "valid 0\n"},
        {"invoke", [] { note("invoke " + std::to_string(prim_pro_invoke(old, nullptr))); }, "invoke 0\n"},
        {"destroy",
         [] {
             note("destroy " + std::to_string(prim_pro_destroy(old)));
             note("fresh valid " + std::to_string(prim_pro_valid(fresh)));
         },
         "destroy 0\nfresh valid 1\n"},
        {"process interrupt",
         [] {
             Evhandle h = prim_intrpt_schedule_process(old, 1.0, 7);
             note("scheduled " + std::to_string(prim_ev_valid(h)));
         },
         "scheduled 0\n"},
        {"parent", [] { note("parent " + std::to_string(prim_pro_id(prim_pro_parent(old)))); }, "parent 0\n"},
        {"invoker",
         [] {
             int mode = -1;
             Prohandle inv = prim_pro_invoker(old, &mode);
             note("invoker " + std::to_string(prim_pro_id(inv)) + " mode " + std::to_string(mode));
         },
         "invoker 0 mode 0\n"},
        {"tag",
         [] {
             prim_pro_tag_set(old, "stale");
             note("fresh tag '" + simk::process_get(fresh)->tag + "'");
         },
         "fresh tag ''\n"},
    };
    for (const Case &c : cases) {
        tm_reset();
        tm_hooks()["a"] = [&c](TmHookCtx &ctx) {
            if (ctx.invocation) return;
            old = prim_pro_create("tm_hook", const_cast<char *>("old"));
            prim_pro_destroy(old);
            fresh = prim_pro_create("tm_hook", const_cast<char *>("fresh"));
            EXPECT_EQ(fresh.reserved, old.reserved) << c.name << ": the record is reused";
            EXPECT_NE(prim_pro_id(fresh), prim_pro_id(old)) << c.name << ": ids are not";
            c.op();
        };
        tm_hooks()["fresh"] = [](TmHookCtx &ctx) { note("fresh invoked " + std::to_string(ctx.invocation)); };
        auto r = run(Scenario().module("a"));
        ASSERT_EQ(r.status, 0) << c.name << joined(r.fatal_lines);
        EXPECT_EQ(joined(tm_journal()), c.journal) << c.name;
        EXPECT_EQ(r.dropped_intrpts, 0) << c.name;
    }
}

// Interrupts queued for a process keep its record until they come up: they
// are dropped and counted, and the processes created meanwhile get other
// records. A call whose scheduler is gone runs with no process current,
// even when the scheduler's record has a new owner.
TEST_F(ProcessStore, QueuedInterruptsAndCallsOfADestroyedProcess) {
    static Prohandle old, during, after;
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            old = prim_pro_create("tm_hook", const_cast<char *>("old"));
            prim_pro_invoke(old, nullptr);  // schedules its self interrupt and call
            prim_intrpt_schedule_process(old, 1.0, 5);
            prim_pro_destroy(old);
            during = prim_pro_create("tm_hook", const_cast<char *>("other"));
            EXPECT_NE(during.reserved, old.reserved) << "the record is still held";
            prim_intrpt_schedule_self(1.5, 0);
            return;
        }
        after = prim_pro_create("tm_hook", const_cast<char *>("other"));
        EXPECT_EQ(after.reserved, old.reserved) << "free once the interrupts came up";
        EXPECT_FALSE(prim_pro_valid(old));
    };
    tm_hooks()["old"] = [](TmHookCtx &) {
        prim_intrpt_schedule_self(1.0, 4);
        prim_intrpt_schedule_call(
            3.0, 6,
            [](void *, int code) {
                note("call " + std::to_string(code) + " current " + std::to_string(prim_pro_id(prim_pro_self())));
            },
            nullptr);
    };
    tm_hooks()["other"] = [](TmHookCtx &c) {
        if (c.invocation) note("other interrupted " + std::to_string(prim_intrpt_code()));
    };
    auto r = run(Scenario().module("a"));
    ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
    EXPECT_EQ(r.dropped_intrpts, 2) << "the self and the process interrupt";
    EXPECT_EQ(joined(tm_journal()), "call 6 current 0\n");
}

}  // namespace
