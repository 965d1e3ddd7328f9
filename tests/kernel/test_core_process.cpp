// Processes: creation, invocation, forced remote interrupts, destruction,
// ICI installation, the restored context of nested runs and the release of
// the processes still alive at the end.
#include <functional>

#include "kernel_test_support.h"

using namespace kt;

namespace {

// Runs small scenarios through the kernel and compares what their processes noted with an exact
// expected journal. A module's root process finds its behaviour in tm_hooks() under the module's
// name, a child under the key given at its creation; entries ending in :terminate and :release run
// at those stages. Hooks branch on c.invocation, because a root's invocation 0 is its
// begin-simulation call and real work comes later. Hooks are registered before run(), and handles
// or addresses that several hooks need live in static locals. Since the journal is one ordered
// text, the tests pin the order of events as well as their values.
class Processes : public KernelTest {};

// Puts everything a process can ask about its current invocation on one line, so a test can
// compare whole contexts as text. An event delivered by the kernel shows mode=0 invoker=0, while
// prim_pro_invoke shows mode=1 and the invoking process's id.
std::string context() {
    int mode = -1;
    Prohandle inv = prim_pro_invoker(prim_pro_self(), &mode);
    Ici *ici = prim_intrpt_ici();
    // Stays -100 when the interrupt carries no ICI, so ici=-100 in a journal means none. It reads
    // the ICI of the interrupt being handled, not the one the process has installed for its own
    // sends.
    int value = -100;
    if (ici) prim_ici_attr_get(ici, "value", &value);
    return "self=" + std::to_string(prim_pro_id(prim_pro_self())) + " type=" + std::to_string(prim_intrpt_type()) +
           " code=" + std::to_string(prim_intrpt_code()) + " mode=" + std::to_string(mode) +
           " invoker=" + std::to_string(prim_pro_id(inv)) + " ici=" + std::to_string(value);
}

// At 1.0 the root handles self interrupt 77 and invokes the child in the middle of it. The child
// therefore reports the same type=3 code=77, and just the mode and invoker tell the two apart.
TEST_F(Processes, ChildSeesTheInvokersInterruptAndItsOwnMemories) {
    // Static storage lets the captureless hooks use arg_mem, and lets the child compare the
    // address it receives with the one the parent passed.
    static int parent_mem = 5, arg_mem = 6;
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            note("root " + context());
            prim_intrpt_schedule_self(1.0, 77);
            return;
        }
        // The second argument is the key under which the new process finds its hook. Creating the
        // process does not run it; its first invocation is the prim_pro_invoke below.
        Prohandle child = prim_pro_create("tm_hook", (void *)"child");
        EXPECT_TRUE(prim_pro_valid(child));
        EXPECT_EQ(prim_pro_id(prim_pro_parent(child)), prim_pro_id(prim_pro_self()));
        // A completed invocation returns -1 here, so -1 must not be read as a failure. The call
        // comes back after the child's hook has finished, which puts the child's note before the
        // "back" note.
        EXPECT_EQ(prim_pro_invoke(child, &arg_mem), -1);
        note("back " + context());
    };
    tm_hooks()["child"] = [](TmHookCtx &) {
        note("child " + context());
        EXPECT_EQ(prim_id_self(), mod("a")) << "a child lives in its parent's module";
        EXPECT_EQ(prim_pro_argmem_access(), &arg_mem);
        (void)parent_mem;
    };
    auto r = run(Scenario().module("a"));
    ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
    EXPECT_EQ(joined(tm_journal()),
              "root self=1 type=15 code=0 mode=0 invoker=0 ici=-100\n"
              "child self=2 type=3 code=77 mode=1 invoker=1 ici=-100\n"
              "back self=1 type=3 code=77 mode=0 invoker=0 ici=-100\n");
}

// The invoker is whoever invokes, not the parent: a child invoking its
// parent, and a manager invoking a process another root created.
TEST_F(Processes, InvokerIsTheInvokingProcessNotTheParent) {
    // Set by a's hook at the start and read by the manager's hook at 2.0, so it has to outlive
    // both calls.
    static Prohandle child;
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            // The child first runs at 1.0, long after this hook has returned, and a static array
            // is still there by then.
            static char key[] = "child";
            child = prim_pro_create("tm_hook", key);
            prim_intrpt_schedule_process(child, 1.0, 0);
            return;
        }
        note("a " + context());
    };
    tm_hooks()["child"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            // Runs at 1.0 inside the child's process interrupt. The parent is idle at that moment,
            // so it may be invoked, and it reports type=13 with the child, process 3, as its
            // invoker.
            prim_pro_invoke(prim_pro_parent(prim_pro_self()), nullptr);
            return;
        }
        note("child " + context());
    };
    tm_hooks()["manager"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            prim_intrpt_schedule_self(2.0, 0);
            return;
        }
        // At 2.0 the manager, process 2, invokes a child that a created. The child reports
        // invoker=2 although its parent is process 1.
        prim_pro_invoke(child, nullptr);
    };
    // Ids: a 1, manager 2 (the roots), then the child 3.
    auto r = run(Scenario().module("a").module("manager"));
    ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
    EXPECT_EQ(joined(tm_journal()),
              "a self=1 type=13 code=0 mode=1 invoker=3 ici=-100\n"
              "child self=3 type=3 code=0 mode=1 invoker=2 ici=-100\n");
}

// A process counts as running until its hook returns, so invoking itself from its own hook is
// refused and the run ends with status 1.
TEST_F(Processes, InvokingARunningProcessEndsTheRun) {
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation == 0) prim_pro_invoke(prim_pro_self(), nullptr);
    };
    auto r = run(Scenario().module("a"));
    EXPECT_EQ(r.status, 1);
    // Stops the test here when there are no lines, because the next check reads element 0.
    ASSERT_FALSE(r.fatal_lines.empty());
    EXPECT_NE(r.fatal_lines[0].find("invoked while it is running"), std::string::npos);
}

// Forced remote interrupts nest: each target runs at once with the caller's
// installed ICI and may answer in it; afterwards the caller's whole context
// is back, and a forced delivery reports mode 0.
TEST_F(Processes, ForcedRemoteInterruptsNestAndRestoreTheContext) {
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            prim_intrpt_schedule_self(1.0, 5);
            return;
        }
        // Installed before the forced interrupt so that b receives it as its interrupt's ICI and
        // can write the answer into it.
        Ici *ici = prim_ici_create("tm_req");
        prim_ici_attr_set(ici, "value", 1);
        prim_ici_install(ici);
        // Returns after b has run to its end, including the forced run of c nested inside b. That
        // is why the reply can be read at once on the next lines.
        prim_intrpt_force_remote(20, mod("b"));
        int reply = 0;
        prim_ici_attr_get(ici, "reply", &reply);
        // Shows ici=-100 although an ICI is installed: a is still handling self interrupt 5, which
        // was scheduled when none was.
        note("a reply=" + std::to_string(reply) + " " + context());
        // prim_ici_install returns the ICI that was installed before. In between, b installed its
        // own and then nullptr, so getting a's pointer back shows that the nested run left a's
        // installation alone.
        EXPECT_EQ(prim_ici_install(nullptr), ici) << "the caller's installed ICI is still installed";
        prim_ici_destroy(ici);
    };
    tm_hooks()["b"] = [](TmHookCtx &c) {
        if (c.invocation == 0) return;
        note("b " + context());
        Ici *own = prim_ici_create("tm_req");
        prim_ici_attr_set(own, "value", 2);
        // Replaces the installed ICI for b's own sends. The ICI that b was interrupted with is
        // separate, so c sees value 2 while b's later note still shows ici=1.
        prim_ici_install(own);
        prim_intrpt_force_remote(30, mod("c"));
        prim_ici_install(nullptr);
        prim_ici_destroy(own);
        note("b after " + context());
        // Writes through b's interrupt ICI, which is the object a installed, so a reads 99 after
        // its forced call returns.
        prim_ici_attr_set(prim_intrpt_ici(), "reply", 99);
    };
    tm_hooks()["c"] = [](TmHookCtx &c) {
        if (c.invocation) note("c " + context());
    };
    auto r = run(Scenario().module("a").module("b").module("c"));
    ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
    EXPECT_EQ(joined(tm_journal()),
              "b self=2 type=7 code=20 mode=0 invoker=0 ici=1\n"
              "c self=3 type=7 code=30 mode=0 invoker=0 ici=2\n"
              "b after self=2 type=7 code=20 mode=0 invoker=0 ici=1\n"
              "a reply=99 self=1 type=3 code=5 mode=0 invoker=0 ici=-100\n");
}

// Each nested run makes the nested process's block current and gives the
// caller its own back when it returns.
TEST_F(Processes, NestedRunsGiveTheCallerItsStateBlockBack) {
    // Holds the address of a's state block for the nested hook, which runs while a is suspended
    // and has to compare its own block with it.
    static void *own;
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            prim_intrpt_schedule_self(1.0, 0);
            return;
        }
        own = SimI_Mod_State_Ptr;
        static char key[] = "nested";
        const Prohandle child = prim_pro_create("tm_hook", key);
        // Lists three ways to run another process from inside a hook. They run in this order, and
        // each adds two lines to the journal: one from the nested process and one from a after the
        // return.
        const struct {
            const char *what;
            std::function<void()> run;
        } steps[] = {
            {"prim_pro_invoke", [child] { prim_pro_invoke(child, nullptr); }},
            {"prim_intrpt_force_remote", [] { prim_intrpt_force_remote(1, mod("b")); }},
            {"prim_pk_send_forced", [] { prim_pk_send_forced(prim_pk_create(8), 0); }},
        };
        for (const auto &step : steps) {
            step.run();
            // The pointer must equal the saved one again after every step; otherwise a's state
            // variables would be read from the nested process's block.
            note(std::string(step.what) + (SimI_Mod_State_Ptr == own ? " gave a its block back" : " did not"));
        }
    };
    auto nested = [](TmHookCtx &c) {
        // Tests the key as well as the count, since the child "nested" is invoked just once and
        // must write its note in invocation 0.
        if (c.invocation == 0 && c.key == "b") return;  // b's begin-simulation invocation
        note(c.key + (SimI_Mod_State_Ptr != own && SimI_Mod_State_Ptr != nullptr ? " ran on its own block"
                                                                                 : " ran on another block"));
        // The forced packet send is the step that leaves a packet on stream 0; in the other steps
        // the null result skips the destroy.
        if (Packet *pk = prim_pk_get(0)) prim_pk_destroy(pk);
    };
    tm_hooks()["b"] = nested;
    tm_hooks()["nested"] = nested;
    auto r = run(Scenario().module("a").module("b").stream("a", 0, "b", 0));
    ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
    EXPECT_EQ(joined(tm_journal()),
              "nested ran on its own block\n"
              "prim_pro_invoke gave a its block back\n"
              "b ran on its own block\n"
              "prim_intrpt_force_remote gave a its block back\n"
              "b ran on its own block\n"
              "prim_pk_send_forced gave a its block back\n");
}

// A process that destroys itself stays until its invocation returns; then
// its termination runs with it current and may still schedule and install
// ICIs; interrupts addressed to it afterwards are dropped and counted.
TEST_F(Processes, SelfDestructionIsDeferredAndTerminationMaySchedule) {
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            prim_intrpt_schedule_self(1.0, 0);
            // Scheduled for a time after the process has destroyed itself at 1.0, so it becomes
            // the first of the two dropped interrupts.
            prim_intrpt_schedule_self(2.0, 0);
            return;
        }
        if (c.invocation == 1) {
            EXPECT_EQ(prim_pro_destroy(prim_pro_self()), -1);
            EXPECT_TRUE(prim_pro_valid(prim_pro_self())) << "still alive until the invocation returns";
            note("a destroyed itself");
        }
    };
    // Runs once the invocation that asked for the destruction has returned, hence its note follows
    // "a destroyed itself". The process id and module still answer as they did for the live
    // process.
    tm_hooks()["a:terminate"] = [](TmHookCtx &) {
        note("a terminate self=" + std::to_string(prim_pro_id(prim_pro_self())) +
             " module_ok=" + std::to_string(prim_id_self() == mod("a")));
        Ici *ici = prim_ici_create("tm_req");
        prim_ici_attr_set(ici, "value", 10);
        // Installed before the two calls below so that they carry it; b shows this with ici=10 at
        // 1.5.
        prim_ici_install(ici);
        prim_intrpt_schedule_remote(1.5, 3, mod("b"));
        prim_intrpt_schedule_remote(3.0, 4, mod("a"));  // to the dead root: dropped
    };
    tm_hooks()["b"] = [](TmHookCtx &c) {
        if (c.invocation == 0) return;
        note("b " + context());
        prim_ici_destroy(prim_intrpt_ici());
        // Process 1 was a's root. By 1.5 its termination is over, so a handle naming it must no
        // longer be valid.
        EXPECT_FALSE(prim_pro_valid(Prohandle{1, 0}));
    };
    auto r = run(Scenario().module("a").module("b"));
    ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
    EXPECT_EQ(joined(tm_journal()),
              "a destroyed itself\n"
              "a terminate self=1 module_ok=1\n"
              "b self=2 type=7 code=3 mode=0 invoker=0 ici=10\n");
    EXPECT_EQ(r.dropped_intrpts, 2) << "the self interrupt at 2.0 and the remote at 3.0";
}

// Destroying an ICI has to clear both places that still refer to it: the installed slot and the
// interrupt already scheduled with it. The interrupt itself is still delivered, but without an
// ICI.
TEST_F(Processes, DestroyingAnInstalledIciUninstallsIt) {
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation) return;
        Ici *ici = prim_ici_create("tm_req");
        prim_ici_install(ici);
        prim_intrpt_schedule_remote(1.0, 0, mod("b"));  // captured the ICI
        prim_ici_destroy(ici);
        // The call returns the previously installed ICI, so nullptr shows that the destroy emptied
        // the slot.
        EXPECT_EQ(prim_ici_install(nullptr), nullptr);
    };
    tm_hooks()["b"] = [](TmHookCtx &c) {
        if (c.invocation) note(std::string("b ici ") + (prim_intrpt_ici() ? "present" : "none"));
    };
    auto r = run(Scenario().module("a").module("b"));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(joined(tm_journal()), "b ici none\n");
}

TEST_F(Processes, ProcessInterruptsAndClearingSelfInterrupts) {
    static Prohandle child;
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            child = prim_pro_create("tm_hook", (void *)"child");
            // Invoked before the process interrupt below is scheduled, so the child's self
            // interrupt 101 enters the queue ahead of code 23. Both are due at 2.0 and come out in
            // that order.
            prim_pro_invoke(child, nullptr);
            prim_intrpt_schedule_process(child, 2.0, 23);
        }
    };
    tm_hooks()["child"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            // Schedules codes 100 to 104 at times 1.0 to 5.0, one second apart.
            for (int i = 0; i < 5; ++i) prim_intrpt_schedule_self(1.0 + i, 100 + i);
            return;
        }
        note("child " + std::to_string(prim_intrpt_type()) + "/" + std::to_string(prim_intrpt_code()));
        // Clearing at 2.0 removes the self interrupts due at 3.0, 4.0 and 5.0. The process
        // interrupt due at 2.0 is of another type and still arrives.
        if (prim_intrpt_type() == PRIMC_INTRPT_SELF && prim_intrpt_code() == 101) prim_intrpt_clear_self();
    };
    auto r = run(Scenario().module("a"));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(joined(tm_journal()), "child 3/100\nchild 3/101\nchild 13/23\n")
        << "equal times in scheduling order; clearing cancels 102 to 104";
}

TEST_F(Processes, StateVariablesOfAnotherModuleByName) {
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation) return;
        void *addr = reinterpret_cast<void *>(1);
        prim_ima_obj_svar_get(mod("b"), "invocations", &addr);
        ASSERT_NE(addr, nullptr);
        // Starts as a non-null dummy so that a null afterwards shows that the lookup wrote its
        // answer, rather than leaving the variable untouched.
        void *none = reinterpret_cast<void *>(1);
        prim_ima_obj_svar_get(mod("b"), "no such variable", &none);
        EXPECT_EQ(none, nullptr);
        prim_ima_obj_svar_get(mod("b"), nullptr, &none);
        EXPECT_EQ(none, nullptr);
        // The address leads into b's own state, where the invocation counter is an int. It reads 1
        // because b had its begin-simulation call before a.
        note("b invocations " + std::to_string(*static_cast<int *>(addr)));
    };
    tm_hooks()["b"] = [](TmHookCtx &) {};
    // b starts before a (scenario order), so it has been invoked once.
    auto r = run(Scenario().module("b").module("a"));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(joined(tm_journal()), "b invocations 1\n");
}

TEST_F(Processes, RootsAreAllCreatedBeforeAnyBeginsInScenarioOrder) {
    for (const char *m : {"x", "y", "z"}) {
        // Captures m by value because the hook runs after the loop has ended; the pointer stays
        // good since it names a string literal.
        tm_hooks()[m] = [m](TmHookCtx &c) {
            if (c.invocation) return;
            int n = prim_topo_child_count(prim_topo_parent(prim_id_self()), 10);
            void *addr = nullptr;
            // A non-null address means that z's state already exists. The case that matters is x,
            // which begins first and must still find z created.
            prim_ima_obj_svar_get(mod("z"), "invocations", &addr);
            note(std::string(m) + " sees z created=" + std::to_string(addr != nullptr) +
                 " modules=" + std::to_string(n));
        };
    }
    auto r = run(Scenario().module("x").module("y").module("z"));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(joined(tm_journal()),
              "x sees z created=1 modules=3\ny sees z created=1 modules=3\nz sees z created=1 modules=3\n");
}

// Both mistakes end the run with status 1 and a message that names the culprit: the missing entry
// point in the first run, the unknown model in the second.
TEST_F(Processes, MissingEntryPointOrModelIsAClearError) {
    auto r = run(Scenario().module("a", "tm_incomplete"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(joined(r.fatal_lines).find("tm_incomplete_svar"), std::string::npos) << joined(r.fatal_lines);
    auto r2 = run(Scenario().module("a", "no_such_model"));
    EXPECT_EQ(r2.status, 1);
    EXPECT_NE(joined(r2.fatal_lines).find("no_such_model"), std::string::npos);
}

TEST_F(Processes, SimEndStopsTheRunWithItsLines) {
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            prim_intrpt_schedule_self(3.0, 0);
            return;
        }
        // Ends the run from inside the hook and does not return, so the note below is not written.
        // The texts are taken up to the first null, which leaves two lines and drops the fourth
        // argument.
        prim_sim_end("Error in test process:", "something broke", nullptr, "not printed");
        note("never reached");
    };
    auto r = run(Scenario().module("a"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.fatal_lines, (std::vector<std::string>{"Error in test process:", "something broke"}));
    // The end time is that of the event that stopped the run, not the scenario's planned duration.
    EXPECT_DOUBLE_EQ(r.end_time, 3.0);
    EXPECT_TRUE(tm_journal().empty());
}

// The release hook's view: the process it runs for and the key read from
// the block SimI_Mod_State_Ptr points at.
void note_release(TmHookCtx &c) {
    // The key "kid" belongs to a child living in module a, so it is compared with a's module id.
    // For the roots the key is the module's name.
    note("release " + c.key + " self=" + std::to_string(prim_pro_id(prim_pro_self())) +
         " module_ok=" + std::to_string(prim_id_self() == mod(c.key == "kid" ? "a" : c.key.c_str())));
}

// At the end every process still alive is released once, in process-id
// order, after the end-of-simulation interrupts and calls, with itself
// current; a process destroyed before is terminated, not released, and a
// model without a release entry point (tm_plain) is passed over.
TEST_F(Processes, ReleaseRunsOnceForEachLiveProcessAtTheEnd) {
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            // The four roots a, b, c and p take ids 1 to 4 before any hook runs, so kid becomes
            // process 5 and is released last.
            prim_pro_invoke(prim_pro_create("tm_hook", (void *)"kid"), nullptr);
            prim_intrpt_schedule_call(
                PRIMC_TIME_ENDSIM, 0, [](void *, int) { note("end call"); }, nullptr);
        } else if (prim_intrpt_type() == PRIMC_INTRPT_ENDSIM) {
            // Must come before "end call" in the journal, and both must come before the first
            // release.
            note("a end interrupt");
        }
    };
    tm_hooks()["b"] = [](TmHookCtx &c) {
        if (c.invocation == 0)
            prim_intrpt_schedule_self(1.0, 0);
        else
            prim_pro_destroy(prim_pro_self());
    };
    tm_hooks()["b:terminate"] = [](TmHookCtx &) { note("b terminate"); };
    // b gets a release hook too, so that a wrongly released b would show up in the journal.
    for (const char *key : {"a", "b", "c", "kid"}) tm_hooks()[std::string(key) + ":release"] = note_release;
    Scenario s;
    // The attribute asks for the end-of-simulation interrupt, so a is invoked once more at the
    // end.
    s.module("a", "tm_hook", "\"endsim intrpt\":true").module("b").module("c").module("p", "tm_plain");
    auto r = run(s);
    ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
    EXPECT_EQ(joined(tm_journal()),
              "b terminate\n"
              "a end interrupt\n"
              "end call\n"
              "release a self=1 module_ok=1\n"
              "release c self=3 module_ok=1\n"
              "release kid self=5 module_ok=1\n");
}

// The releases run after a fatal end too, and past a release that ends
// fatally itself: the run reports the first error.
TEST_F(Processes, ReleaseRunsAfterAFatalEndAndPastAFailingRelease) {
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation == 0)
            prim_intrpt_schedule_self(2.0, 0);
        else
            prim_sim_end("a broke", nullptr, nullptr, nullptr);
    };
    tm_hooks()["a:release"] = note_release;
    tm_hooks()["b:release"] = note_release;
    auto r = run(Scenario().module("a").module("b"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.fatal_lines, std::vector<std::string>{"a broke"});
    EXPECT_EQ(joined(tm_journal()), "release a self=1 module_ok=1\nrelease b self=2 module_ok=1\n");

    // Clears the hooks and the journal of the first run. A leftover hook for a would end the
    // second run with "a broke" before any release could fail.
    tm_reset();
    tm_hooks()["a:release"] = [](TmHookCtx &c) {
        // Noted before prim_sim_end, which does not return. The note from b after it shows that
        // the remaining releases still run.
        note_release(c);
        prim_sim_end("release of a broke", nullptr, nullptr, nullptr);
    };
    tm_hooks()["b:release"] = note_release;
    auto r2 = run(Scenario().module("a").module("b"));
    EXPECT_EQ(r2.status, 1);
    EXPECT_EQ(r2.fatal_lines, std::vector<std::string>{"release of a broke"});
    EXPECT_EQ(joined(tm_journal()), "release a self=1 module_ok=1\nrelease b self=2 module_ok=1\n");
}

// The benchmarks' hold model frees its distribution in its release hook (the
// sanitizer build's leak check fails this run otherwise).
TEST_F(Processes, HoldModelReleasesItsDistribution) {
    // The attributes text is JSON placed into the module's description and sets the model's N to
    // 3.
    auto r = run(Scenario().module("h", "tm_hold", "\"attributes\":{\"N\":3}"));
    ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
    EXPECT_GT(r.events, 3u);
}

}  // namespace
