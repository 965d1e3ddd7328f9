// Events: ordering, cancellation, handles, past and far times, scheduled
// procedure calls and the end of the simulation.
#include <algorithm>
#include <random>

#include "core_internal.h"
#include "kernel_test_support.h"

using namespace kt;

namespace {

// Each test stores lambdas in tm_hooks() under a module's or child's name, runs a one-node
// scenario of those modules, and compares the journal that the lambdas wrote with the exact
// expected text. Invocation 0 of a hook is the start of its process, where a test makes its
// schedules; later invocations are deliveries. Handles and results needed across invocations, or
// after the run, sit in static variables. The fixture counts kernel objects before and after, so a
// test must also release every packet, ICI and distribution it creates.
class Events : public KernelTest {};

// Code 3 is scheduled fourth but for 0.5, so it comes out first. The other five share time 1.0 and
// must keep their scheduling order 0, 1, 2, 4, 5, although 1 and 4 are remote interrupts to
// another module. Sorting by module or by interrupt kind would break the expected journal.
TEST_F(Events, EqualTimesKeepSchedulingOrderAcrossKinds) {
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            prim_intrpt_schedule_self(1.0, 0);
            prim_intrpt_schedule_remote(1.0, 1, mod("b"));
            prim_intrpt_schedule_self(1.0, 2);
            prim_intrpt_schedule_self(0.5, 3);
            prim_intrpt_schedule_remote(1.0, 4, mod("b"));
            prim_intrpt_schedule_self(1.0, 5);
            return;
        }
        note("a " + std::to_string(prim_intrpt_code()) + " @" + std::to_string(prim_sim_time()));
    };
    tm_hooks()["b"] = [](TmHookCtx &c) {
        // Invocation 0 is b's own start, not a delivery, so it is left out of the journal.
        if (c.invocation) note("b " + std::to_string(prim_intrpt_code()));
    };
    auto r = run(Scenario().module("a").module("b"));
    ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
    EXPECT_EQ(joined(tm_journal()), "a 3 @0.500000\na 0 @1.000000\nb 1\na 2 @1.000000\nb 4\na 5 @1.000000\n");
}

TEST_F(Events, CancelledAndDeliveredHandlesAreNeitherValidNorPending) {
    tm_hooks()["a"] = [](TmHookCtx &c) {
        // The hook is entered anew for each delivery, so the handles must be static to be checked
        // again at codes 1 and 3.
        static Evhandle kept, cancelled, own;
        if (c.invocation == 0) {
            // A zero-initialised handle names no event: it is neither valid nor pending, and
            // cancelling it fails without ending the run.
            Evhandle zero{};
            EXPECT_FALSE(prim_ev_valid(zero));
            EXPECT_FALSE(prim_ev_pending(zero));
            EXPECT_EQ(prim_ev_cancel(zero), 0);
            kept = prim_intrpt_schedule_self(1.0, 1);
            cancelled = prim_intrpt_schedule_self(2.0, 2);
            own = prim_intrpt_schedule_self(3.0, 3);
            EXPECT_TRUE(prim_ev_valid(kept) && prim_ev_pending(kept));
            EXPECT_DOUBLE_EQ(prim_ev_time(cancelled), 2.0);
            // prim_ev_cancel answers -1 when it cancelled the event and 0 when there was nothing
            // to cancel, so it must not be read as an ordinary error code.
            EXPECT_EQ(prim_ev_cancel(cancelled), -1);
            EXPECT_EQ(prim_ev_cancel(cancelled), 0) << "a second cancel fails and changes nothing";
            EXPECT_FALSE(prim_ev_pending(cancelled));
            // A handle without a pending event answers the time -1.0; before the cancel the same
            // handle answered 2.0.
            EXPECT_DOUBLE_EQ(prim_ev_time(cancelled), -1.0);
            return;
        }
        note("code " + std::to_string(prim_intrpt_code()));
        if (prim_intrpt_code() == 1) {
            EXPECT_FALSE(prim_ev_valid(kept)) << "delivery has begun";
            // The slot of `kept` is free again: a new event may reuse it, and
            // the old handle must still not name it.
            Evhandle again = prim_intrpt_schedule_self(5.0, 9);
            EXPECT_FALSE(prim_ev_pending(kept));
            EXPECT_TRUE(prim_ev_pending(again));
            // Cancelled again so that code 9 does not fire at 5.0 and add a line to the journal.
            EXPECT_EQ(prim_ev_cancel(again), -1);
        }
        if (prim_intrpt_code() == 3) {
            EXPECT_EQ(prim_ev_cancel(own), 0) << "a handler cannot cancel its own event";
        }
    };
    auto r = run(Scenario().module("a"));
    ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
    EXPECT_EQ(joined(tm_journal()), "code 1\ncode 3\n");
}

// Clearing a process's self interrupts ends their handles as a cancel
// would; its other events and later self interrupts stay.
TEST_F(Events, HandlesOfClearedSelfInterruptsAreNeitherValidNorPending) {
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation != 0) {
            note(std::to_string(prim_intrpt_type()) + "/" + std::to_string(prim_intrpt_code()));
            return;
        }
        const Evhandle cleared[] = {prim_intrpt_schedule_self(1.0, 1), prim_intrpt_schedule_self(2.0, 2)};
        // This goes to the same process but is a process interrupt, not a self interrupt, so the
        // clear that follows must leave it pending.
        const Evhandle other = prim_intrpt_schedule_process(prim_pro_self(), 3.0, 3);
        prim_intrpt_clear_self();
        const Evhandle later = prim_intrpt_schedule_self(4.0, 4);
        for (const Evhandle &h : cleared) {
            EXPECT_FALSE(prim_ev_valid(h));
            EXPECT_FALSE(prim_ev_pending(h));
            EXPECT_DOUBLE_EQ(prim_ev_time(h), -1.0);
            EXPECT_EQ(prim_ev_cancel(h), 0) << "nothing left to cancel";
        }
        EXPECT_TRUE(prim_ev_pending(other));
        EXPECT_TRUE(prim_ev_pending(later));
    };
    auto r = run(Scenario().module("a"));
    ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
    // Each line is type/code: the process interrupt arrives as type 13 at 3.0, then the self
    // interrupt made after the clear as type 3 at 4.0. Codes 1 and 2 are gone.
    EXPECT_EQ(joined(tm_journal()), "13/3\n3/4\n");
}

// Cleared self interrupts give their event records back long before their
// time, and with them their hold on a destroyed owner's process record:
// clearing and re-arming a far-future self interrupt a million times, and
// twenty thousand children that arm, clear and are destroyed, leave the
// kernel's event and process records bounded. What is still pending is
// delivered as scheduled.
TEST_F(Events, ClearedSelfInterruptsDoNotPileUp) {
    // The sizes are read inside the hook, while the run's state still holds them, and kept here
    // for the checks after the run.
    static size_t events_after_clears, events_at_end, processes_at_end;
    tm_hooks()["child"] = [](TmHookCtx &c) {
        if (c.invocation != 0) return;
        // The time lies far beyond the 10 second run, so the record could not be given back by
        // delivery; only the clear can free it.
        prim_intrpt_schedule_self(1e9, 0);
        prim_intrpt_clear_self();
    };
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation != 0) {
            note(std::to_string(prim_intrpt_code()) + " @" + std::to_string(prim_sim_time()));
            return;
        }
        // The first pass of the loop clears this one, which is why code 2 is missing from the
        // journal.
        prim_intrpt_schedule_self(2.0, 2);
        for (int i = 0; i < 1000000; i++) {
            prim_intrpt_clear_self();
            prim_intrpt_schedule_self(1e9, 1);
        }
        // Scheduled after the last clear, so it is delivered. One event for 1e9 is also still
        // pending here, and the run ends before it is due.
        prim_intrpt_schedule_self(1.0, 3);
        events_after_clears = simk::run_state().ev.size();
        for (int i = 0; i < 20000; i++) {
            // The second argument selects the hook, so this process runs tm_hooks()["child"]. It
            // does nothing until it is invoked, so the invoke has to come before the destroy.
            const Prohandle child = prim_pro_create("tm_hook", (void *)"child");
            prim_pro_invoke(child, nullptr);
            prim_pro_destroy(child);
        }
        events_at_end = simk::run_state().ev.size();
        processes_at_end = simk::run_state().proc_store.size();
    };
    auto r = run(Scenario().module("a"));
    ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
    // The limits lie far below the million clears and the 20000 children: keeping even one record
    // per round would exceed them, while a kernel that frees records in batches still passes.
    EXPECT_LT(events_after_clears, 10000u);
    EXPECT_LT(events_at_end, 10000u);
    EXPECT_LT(processes_at_end, 10000u);
    EXPECT_EQ(joined(tm_journal()), "3 @1.000000\n") << "the cleared ones never fire, nor the one scheduled after";
}

TEST_F(Events, PastTimesAreDeliveredNowAfterDueEventsAndFarTimesNever) {
    tm_hooks()["a"] = [](TmHookCtx &c) {
        static Evhandle far;
        if (c.invocation == 0) {
            prim_intrpt_schedule_self(2.0, 1);
            // Beyond the end of the run, so it stays pending on each delivery and is never noted.
            far = prim_intrpt_schedule_self(1e100, 99);
            EXPECT_TRUE(prim_ev_valid(far));
            return;
        }
        note(std::to_string(prim_intrpt_code()) + " @" + std::to_string(prim_sim_time()));
        if (prim_intrpt_code() == 1) {
            prim_intrpt_schedule_self(2.0, 2);
            // At time 2.0 this is treated as due now and queued by scheduling order: after code 2,
            // before code 4. It neither jumps the queue for its earlier time nor turns the clock
            // back to 1.0.
            prim_intrpt_schedule_self(1.0, 3);  // in the past
            prim_intrpt_schedule_self(2.0, 4);
        }
        EXPECT_TRUE(prim_ev_pending(far));
    };
    auto r = run(Scenario().module("a"));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(joined(tm_journal()), "1 @2.000000\n2 @2.000000\n3 @2.000000\n4 @2.000000\n");
}

// Random schedules and cancels: every event not cancelled is delivered once,
// in time order, and equal times in scheduling order. Two in three are
// cancelled, so the entries they leave behind are compacted away several
// times and their slots serve new events meanwhile.
TEST_F(Events, RandomScheduleAndCancelKeepsOrder) {
    struct Want {
        double time;
        int code;
    };
    // Static because the hook captures nothing. Both are cleared before the run so that repeating
    // the test in one process does not add to old results.
    static std::vector<Want> expected;
    static std::vector<std::pair<double, int>> got;
    expected.clear();
    got.clear();
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            // The fixed seed makes the schedule the same in each run, so a failure can be
            // reproduced.
            std::mt19937 rng(7);
            std::vector<std::pair<Evhandle, Want>> live;
            for (int i = 0; i < 20000; ++i) {
                // Times are whole hundredths from 0.01 to 5.00. With 20000 events on 500 values,
                // about 40 share each time, which makes ties common, and all lie within the 10
                // second run.
                double t = std::uniform_int_distribution<int>(1, 500)(rng) * 0.01;
                live.push_back({prim_intrpt_schedule_self(t, i), {t, i}});
                // The victim is any live event, possibly the one just added, so the list is never
                // empty here. About a third of the events survive.
                if (rng() % 3 != 0) {
                    size_t k = rng() % live.size();
                    ASSERT_EQ(prim_ev_cancel(live[k].first), -1);
                    // Erasing in place keeps the survivors in scheduling order, which the stable
                    // sort below relies on for equal times. Swapping with the last element would
                    // be faster but would spoil the expected order.
                    live.erase(live.begin() + k);
                }
            }
            for (auto &l : live) expected.push_back(l.second);
            std::stable_sort(expected.begin(), expected.end(),
                             [](const Want &x, const Want &y) { return x.time < y.time; });
            return;
        }
        got.emplace_back(prim_sim_time(), prim_intrpt_code());
    };
    auto r = run(Scenario().module("a"));
    ASSERT_EQ(r.status, 0);
    // Must come before the loop, which indexes expected by got's size. It also catches an event
    // that was lost or delivered twice.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].second, expected[i].code) << "at " << i;
        ASSERT_DOUBLE_EQ(got[i].first, expected[i].time);
    }
}

// A self interrupt carries the ICI installed when it was scheduled; remote
// and stream interrupts carry it too and name the module they came from.
TEST_F(Events, InterruptsCarryTheSchedulersIciAndSource) {
    static Ici *ici;
    // Shared by both modules: a's hook captures a copy and calls it for deliveries, while b uses
    // it directly.
    auto delivery = [](TmHookCtx &c) {
        if (c.invocation == 0) return;
        if (prim_intrpt_type() == PRIMC_INTRPT_SELF && prim_intrpt_code() == 9) {
            prim_ici_destroy(ici);  // every delivery that carries it is done
            return;
        }
        // Stays -100 if the interrupt carries no ICI, which cannot be mistaken for the 7 set by
        // the scheduler.
        int value = -100;
        if (Ici *got = prim_intrpt_ici()) prim_ici_attr_get(got, "value", &value);
        char source[64] = "none";
        if (prim_intrpt_source() != PRIMC_OBJID_INVALID)
            prim_ima_obj_attr_text_get(prim_intrpt_source(), "name", source, sizeof source);
        note(c.key + " type=" + std::to_string(prim_intrpt_type()) + " code=" + std::to_string(prim_intrpt_code()) +
             " ici=" + std::to_string(value) + " source=" + source);
        // The stream interrupt at 3.0 brings a packet, which must be fetched and destroyed or the
        // fixture reports it as left over.
        if (Packet *pk = prim_pk_get(0)) prim_pk_destroy(pk);
    };
    tm_hooks()["a"] = [delivery](TmHookCtx &c) {
        if (c.invocation == 0) {
            ici = prim_ici_create("tm_req");
            prim_ici_attr_set(ici, "value", 7);
            // From here until the install of nullptr, each scheduled interrupt carries this ICI,
            // including the one that the delayed packet causes.
            prim_ici_install(ici);
            prim_intrpt_schedule_self(1.0, 1);
            prim_intrpt_schedule_remote(2.0, 2, mod("b"));
            prim_pk_send_delayed(prim_pk_create(8), 0, 3.0);
            prim_ici_install(nullptr);
            // Due after the deliveries at 1.0, 2.0 and 3.0, and scheduled with no ICI installed,
            // so the event that destroys the ICI does not carry it itself.
            prim_intrpt_schedule_self(4.0, 9);
            return;
        }
        delivery(c);
    };
    tm_hooks()["b"] = delivery;
    auto r = run(Scenario().module("a").module("b").stream("a", 0, "b", 0));
    ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
    EXPECT_EQ(joined(tm_journal()),
              "a type=3 code=1 ici=7 source=none\n"
              "b type=7 code=2 ici=7 source=a\n"
              "b type=4 code=0 ici=7 source=a\n");
}

// Journals what a scheduled procedure can observe: the interrupt's values and the process and
// module that are current. The label arrives as a bare pointer read only when the call runs, so
// callers pass string literals, which outlive the hook.
void call_note(void *arg, int code) {
    const char *who = static_cast<const char *>(arg);
    Prohandle self = prim_pro_self();
    note(std::string(who) + " code=" + std::to_string(code) + " type=" + std::to_string(prim_intrpt_type()) +
         " icode=" + std::to_string(prim_intrpt_code()) + " strm=" + std::to_string(prim_intrpt_strm()) +
         " ici=" + (prim_intrpt_ici() ? "yes" : "no") +
         " source_invalid=" + std::to_string(prim_intrpt_source() == PRIMC_OBJID_INVALID) +
         " self=" + std::to_string(prim_pro_id(self)) + " valid=" + std::to_string(prim_pro_valid(self)) +
         " module_valid=" + std::to_string(prim_id_self() != PRIMC_OBJID_INVALID) +
         " t=" + std::to_string(prim_sim_time()));
}

TEST_F(Events, ScheduledCallsRunInTheSchedulersContext) {
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation != 0) return;
        Ici *ici = prim_ici_create("tm_req");
        prim_ici_install(ici);  // calls do not carry the installed ICI
        prim_intrpt_schedule_call(1.0, 7, call_note, (void *)"call");
        prim_ici_install(nullptr);
        // Destroyed while the call is still pending, which is possible because the call holds no
        // reference to it; the journal shows ici=no.
        prim_ici_destroy(ici);
        // The scheduler's state block is current in the call (b ran last).
        prim_intrpt_schedule_call(
            1.5, 8,
            [](void *block, int) { note(std::string("block ") + (SimI_Mod_State_Ptr == block ? "a's" : "not a's")); },
            SimI_Mod_State_Ptr);
        // Makes b run between the calls at 1.0 and 1.5. The block pointer was taken when the
        // second call was scheduled, so it matches only if the kernel makes a's state current
        // again.
        prim_intrpt_schedule_remote(1.25, 0, mod("b"));
    };
    tm_hooks()["b"] = [](TmHookCtx &) {};
    auto r = run(Scenario().module("a").module("b"));
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(tm_journal().size(), 2u);
    EXPECT_EQ(tm_journal()[0],
              "call code=7 type=16 icode=7 strm=-1 ici=no source_invalid=1 self=1 valid=1 module_valid=1 t=1.000000");
    EXPECT_EQ(tm_journal()[1], "block a's");
}

// Only -1.0 means the end of the simulation: a call scheduled for any other
// past time is delivered now, after the events already due.
TEST_F(Events, CallsForOtherPastTimesAreDeliveredNow) {
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            prim_intrpt_schedule_self(2.0, 0);
            return;
        }
        if (c.invocation > 1) {
            note("self @" + std::to_string(prim_sim_time()));
            return;
        }
        auto call = [](void *what, int) {
            note(std::string(static_cast<const char *>(what)) + " @" + std::to_string(prim_sim_time()));
        };
        // Static arrays because the calls run after this hook has returned, and writable because
        // the argument is a plain void pointer.
        static char end[] = "end", past1[] = "past 1.0", past_m15[] = "past -1.5", past_m05[] = "past -0.5";
        prim_intrpt_schedule_self(3.0, 0);
        prim_intrpt_schedule_call(PRIMC_TIME_ENDSIM, 0, call, end);
        prim_intrpt_schedule_call(1.0, 0, call, past1);
        // Together with -0.5 this brackets -1.0, so a kernel that took any negative time as the
        // end of the simulation would fail.
        prim_intrpt_schedule_call(-1.5, 0, call, past_m15);
        prim_intrpt_schedule_call(-0.5, 0, call, past_m05);
    };
    Scenario s;
    s.duration = 5.0;
    s.module("a");
    auto r = run(s);
    ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
    // The end call reports 3.0 although the duration is 5.0: no event is left after 3.0, and the
    // clock stays at the last one delivered.
    EXPECT_EQ(joined(tm_journal()),
              "past 1.0 @2.000000\npast -1.5 @2.000000\npast -0.5 @2.000000\nself @3.000000\nend @3.000000\n");
}

TEST_F(Events, CallOfADestroyedSchedulerStillRunsWithNoProcessCurrent) {
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation != 0) return;
        prim_intrpt_schedule_call(1.0, 3, call_note, (void *)"orphan");
        // The process destroys itself with its call pending. The call still gets its label and
        // code, but self=0, valid=0 and module_valid=0 show that no process or module is current.
        prim_pro_destroy(prim_pro_self());
    };
    auto r = run(Scenario().module("a"));
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(tm_journal().size(), 1u);
    EXPECT_EQ(tm_journal()[0],
              "orphan code=3 type=16 icode=3 strm=-1 ici=no source_invalid=1 self=0 valid=0 module_valid=0 t=1.000000");
}

// A call that invokes another process shows that process the call's own
// interrupt values, with the scheduler as invoker (mode 1).
TEST_F(Events, CallInvokingAChildAfterARemoteInterrupt) {
    static Prohandle child;
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            child = prim_pro_create("tm_hook", (void *)"child");
            // Uses up the child's invocation 0 now, so that the later invoke from the call is the
            // one that gets journalled.
            prim_pro_invoke(child, nullptr);
            return;
        }
        // The remote interrupt: hand the child over from a call.
        prim_intrpt_schedule_call(
            prim_sim_time(), 11, [](void *, int) { prim_pro_invoke(child, (void *)"arg"); }, nullptr);
    };
    tm_hooks()["child"] = [](TmHookCtx &c) {
        if (c.invocation == 0) return;
        int mode = -1;
        Prohandle inv = prim_pro_invoker(prim_pro_self(), &mode);
        note("type=" + std::to_string(prim_intrpt_type()) + " code=" + std::to_string(prim_intrpt_code()) +
             " mode=" + std::to_string(mode) + " invoker=" + std::to_string(prim_pro_id(inv)) +
             " arg=" + static_cast<const char *>(prim_pro_argmem_access()));
    };
    tm_hooks()["b"] = [](TmHookCtx &c) {
        // Type and code differ from those of the call (42 against 11), so the journal shows which
        // interrupt the child sees: it must be the call's, not the remote one that led to it.
        if (c.invocation == 0) prim_intrpt_schedule_remote(2.0, 42, mod("a"));
    };
    auto r = run(Scenario().module("a").module("b"));
    ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
    EXPECT_EQ(joined(tm_journal()), "type=16 code=11 mode=1 invoker=1 arg=arg\n");
}

TEST_F(Events, EndOfSimulationGoesToOptedInRootsThenToEndCalls) {
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            prim_intrpt_schedule_call(PRIMC_TIME_ENDSIM, 1, call_note, (void *)"end1");
            Evhandle h = prim_intrpt_schedule_call(PRIMC_TIME_ENDSIM, 2, call_note, (void *)"cancelled");
            EXPECT_TRUE(prim_ev_pending(h));
            EXPECT_EQ(prim_ev_cancel(h), -1);
            prim_intrpt_schedule_self(50.0, 0);  // beyond the end: never delivered
            // A child of an opted-in root gets no end-of-simulation interrupt.
            prim_pro_invoke(prim_pro_create("tm_hook", (void *)"child"), nullptr);
            return;
        }
        note("a type=" + std::to_string(prim_intrpt_type()) + " t=" + std::to_string(prim_sim_time()));
        // An end call made while the end interrupt is being handled is still honoured and runs
        // after end1, unlike the self interrupt on the next line.
        prim_intrpt_schedule_call(PRIMC_TIME_ENDSIM, 3, call_note, (void *)"end3");
        prim_intrpt_schedule_self(prim_sim_time(), 0);  // the run is ending: never delivered
    };
    tm_hooks()["b"] = [](TmHookCtx &c) {
        if (c.invocation) note("b got an interrupt");
    };
    tm_hooks()["child"] = [](TmHookCtx &c) {
        if (c.invocation) note("child got an interrupt");
    };
    Scenario s;
    s.duration = 10.0;
    // Only a asks for the end-of-simulation interrupt, through the extra JSON member; b does
    // without and must stay silent.
    s.module("a", "tm_hook", "\"endsim intrpt\":true").module("b");
    auto r = run(s);
    ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
    // The exact count also proves that the cancelled end call, b and the child wrote nothing.
    ASSERT_EQ(tm_journal().size(), 3u) << joined(tm_journal());
    EXPECT_EQ(tm_journal()[0], "a type=9 t=10.000000");
    EXPECT_EQ(tm_journal()[1].substr(0, 24), "end1 code=1 type=16 icod");
    EXPECT_EQ(tm_journal()[2].substr(0, 11), "end3 code=3");
}

TEST_F(Events, SameSeedSameRunOtherSeedOtherRun) {
    auto draws = [](uint64_t seed) {
        // Drops the previous run's journal and hooks, so each result holds one run's lines; the
        // hook has to be installed again afterwards.
        tm_reset();
        tm_hooks()["a"] = [](TmHookCtx &c) {
            // Invocations 0 to 49 each note one line and schedule the next; the 51st does nothing,
            // so the run ends by itself. With a mean gap of 1.0 that takes about 50 seconds, well
            // within the duration of 1000.
            if (c.invocation < 50) {
                Distribution *d = prim_dist_load("exponential", 1.0, 0.0);
                double t = prim_sim_time() + prim_dist_outcome(d);
                prim_dist_unload(d);
                prim_intrpt_schedule_self(t, 0);
                // Noting both draws compares the exponential outcomes and the uniform ones between
                // runs.
                note(std::to_string(t) + " " + std::to_string(prim_dist_uniform(1.0)));
            }
        };
        Scenario s;
        s.duration = 1000.0;
        s.module("a");
        auto o = options_for(s.text());
        o.seed = seed;
        auto r = simk::run(o);
        EXPECT_EQ(r.status, 0);
        return tm_journal();
    };
    auto first = draws(11), again = draws(11), other = draws(12);
    // Makes sure the runs went their full length, so that the equality below does not hold merely
    // because both journals are empty or cut short.
    EXPECT_EQ(first.size(), 50u);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
}

}  // namespace
