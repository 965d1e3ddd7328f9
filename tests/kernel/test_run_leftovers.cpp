// What one run leaves to the next in one process: memory category names are
// the run's own, ICIs and packets still alive at the end of a run are
// destroyed, and event handles of a run name nothing in the next.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "ici.h"
#include "kernel_test_support.h"
#include "util.h"

using namespace kt;

namespace {

class RunLeftovers : public KernelTest {
  protected:
    // Runs body once, as the first invocation of module "a", and returns
    // the run's result.
    simk::RunResult run_once(std::function<void()> body) {
        static std::function<void()> current;
        current = std::move(body);
        tm_hooks()["a"] = [](TmHookCtx &c) {
            if (c.invocation == 0) current();
        };
        return run(Scenario().module("a"));
    }

    // The run's count of a leak counter; fails the test when it has none.
    static int64_t leaked(const simk::RunResult &r, const std::string &counter) {
        auto it = std::find_if(r.leaks.begin(), r.leaks.end(), [&counter](auto &l) { return l.first == counter; });
        EXPECT_NE(it, r.leaks.end()) << counter;
        return it == r.leaks.end() ? -1 : it->second;
    }

    // Checks that a new run starts with none of what `alive` counts, and
    // makes the fixture expect the n objects of `counter` that the kernel
    // destroyed at the end of the earlier run (they stay counted).
    void expect_next_run_starts_clean(int (*alive)(), const std::string &counter, int64_t n) {
        static int (*count)();
        static int seen;
        count = alive;
        seen = -1;
        auto next = run_once([] { seen = count(); });
        ASSERT_EQ(next.status, 0) << next.error << joined(next.fatal_lines);
        EXPECT_EQ(seen, 0);
        for (auto &[c, v] : before)
            if (c == counter) v += n;
    }
};

bool all_zero(const void *p, size_t n) {
    const auto *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; i++)
        if (b[i]) return false;
    return true;
}

// Allocates one block of the category, checks that its `size` bytes are
// zero and writable, and frees it; false when the category gives none.
bool block_serves(void *cat, size_t size) {
    void *b = Vos_Catmem_Alloc(cat, 1);
    if (!b) return false;
    EXPECT_TRUE(all_zero(b, size));
    std::memset(b, 0x5a, size);
    Vos_Catmem_Dealloc(b);
    return true;
}

// One name, two block sizes in turn: within a run the first size holds
// (another is refused, at registration and through a handle of an earlier
// run), a later run may take the other, and a handle kept from an earlier
// run serves again in a run that has not defined its name otherwise.
TEST_F(RunLeftovers, CategoryNameKeepsOneSizePerRun) {
    static void *small, *large;
    const char *name = "proc state vars (test_run_leftovers)";
    small = large = nullptr;
    const int heap = simk::mem_heap_blocks_in_use();
    struct Step {
        const char *what;
        std::function<void()> body;
    };
    const std::vector<Step> steps = {
        {"run 1 defines the small size",
         [name] {
             ASSERT_EQ(Vos_Catmem_Register(name, 40, Vos_Vnop, &small), 0);
             void *again = nullptr;
             EXPECT_EQ(Vos_Catmem_Register(name, 96, Vos_Vnop, &again), -1);
             EXPECT_EQ(again, nullptr);
             EXPECT_TRUE(block_serves(small, 40));
         }},
        {"run 2 defines the large size",
         [name] {
             ASSERT_EQ(Vos_Catmem_Register(name, 96, Vos_Vnop, &large), 0);
             EXPECT_NE(large, small);
             void *again = nullptr;
             EXPECT_EQ(Vos_Catmem_Register(name, 40, Vos_Vnop, &again), -1);
             EXPECT_FALSE(block_serves(small, 40)) << "the name holds the large size in this run";
             EXPECT_TRUE(block_serves(large, 96));
         }},
        {"run 3 allocates through the small handle first",
         [name] {
             EXPECT_TRUE(block_serves(small, 40));
             void *again = nullptr;
             EXPECT_EQ(Vos_Catmem_Register(name, 96, Vos_Vnop, &again), -1);
             ASSERT_EQ(Vos_Catmem_Register(name, 40, Vos_Vnop, &again), 0);
             EXPECT_EQ(again, small);
         }},
        {"run 4 defines the large size again",
         [name] {
             void *again = nullptr;
             ASSERT_EQ(Vos_Catmem_Register(name, 96, Vos_Vnop, &again), 0);
             EXPECT_EQ(again, large) << "a definition made before serves again";
             EXPECT_FALSE(block_serves(small, 40));
         }},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        auto r = run_once(s.body);
        ASSERT_EQ(r.status, 0) << r.error << joined(r.fatal_lines);
    }
    EXPECT_EQ(simk::mem_heap_blocks_in_use(), heap);
}

// An ICI a run leaves alive, whether the run ends normally or by a fatal
// error, is destroyed at its end and counted as leaked; the next run finds
// no ICI alive and the old handle names a destroyed ICI.
TEST_F(RunLeftovers, IcisLeftByARunAreGoneInTheNext) {
    static const PrimT_Ici_Attr_Def attrs[] = {{"n", PRIMC_FD_TYPE_INTEGER, 0, 0.0}};
    prim_ici_format_define("test_run_leftovers.kept", attrs, 1);
    static Ici *kept;
    for (bool fatal_end : {false, true}) {
        SCOPED_TRACE(fatal_end ? "fatal end" : "normal end");
        kept = nullptr;
        auto r = run_once([fatal_end] {
            kept = prim_ici_create("test_run_leftovers.kept");
            Ici *captured = prim_ici_create("test_run_leftovers.kept");
            prim_ici_install(captured);
            prim_intrpt_schedule_self(1e9, 0);  // the pending event refers to it
            prim_ici_install(nullptr);
            if (fatal_end) prim_sim_end("test_run_leftovers: ended on purpose", NULL, NULL, NULL);
        });
        EXPECT_EQ(r.status, fatal_end ? 1 : 0) << r.error << joined(r.fatal_lines);
        EXPECT_EQ(leaked(r, "leaked ICIs"), 2);
        EXPECT_EQ(simk::icis_in_use(), 0) << "none left alive after the run";
        EXPECT_EQ(prim_ici_attr_exists(kept, "n"), 0) << "the kept handle names a destroyed ICI";
        expect_next_run_starts_clean(simk::icis_in_use, "leaked ICIs", 2);
    }
}

// Packets a run leaves alive, whether it ends normally or by a fatal error,
// are counted as leaked as before and destroyed after the count: the next
// run starts with none. A carried packet goes with its carrier, and a
// packet that a structure field holds and releases is destroyed once.
TEST_F(RunLeftovers, PacketsLeftByARunAreGoneInTheNext) {
    struct Holder {
        Packet *held;
    };
    static int holders_freed;
    static const PrimT_Fd_Free_Proc holder_free = [](void *rec) {
        auto *h = static_cast<Holder *>(rec);
        prim_pk_destroy(h->held);
        prim_prg_mem_free(h);
        holders_freed++;
    };
    for (bool fatal_end : {false, true}) {
        SCOPED_TRACE(fatal_end ? "fatal end" : "normal end");
        holders_freed = 0;
        auto r = run_once([fatal_end] {
            prim_pk_create(8);                    // alone
            Packet *carrier = prim_pk_create(8);  // carries one in a field
            prim_pk_fd_set(carrier, 0, PRIMC_FD_TYPE_PACKET, prim_pk_create(16), -1);
            Packet *holding = prim_pk_create(8);  // a structure that releases a packet alive on its own
            auto *h = static_cast<Holder *>(prim_prg_mem_alloc(sizeof(Holder)));
            h->held = prim_pk_create(24);
            prim_pk_fd_set(holding, 0, PRIMC_FD_TYPE_STRUCT, h, nullptr, holder_free, sizeof(Holder), 0);
            if (fatal_end) prim_sim_end("test_run_leftovers: ended on purpose", NULL, NULL, NULL);
        });
        EXPECT_EQ(r.status, fatal_end ? 1 : 0) << r.error << joined(r.fatal_lines);
        EXPECT_EQ(leaked(r, "leaked packets"), 5) << "counted as the run left them";
        EXPECT_EQ(leaked(r, "leaked heap blocks"), 1) << "the structure, counted before its packet went";
        EXPECT_EQ(simk::packets_in_use(), 0) << "none left alive after the run";
        EXPECT_EQ(holders_freed, 1);
        expect_next_run_starts_clean(simk::packets_in_use, "leaked packets", 5);
    }
}

// An event handle kept from an earlier run names no event of a later one,
// although that run's first events take the same record slots: it is
// neither valid nor pending, and cancelling it cancels nothing.
TEST_F(RunLeftovers, EventHandlesOfAnEarlierRunAreNotValidInTheNext) {
    static Evhandle far, delivered;
    auto r = run_once([] {
        far = prim_intrpt_schedule_self(1e9, 1);        // still pending when the run ends
        delivered = prim_intrpt_schedule_self(1.0, 2);  // delivered in the run
    });
    ASSERT_EQ(r.status, 0) << r.error << joined(r.fatal_lines);
    static std::vector<std::string> seen;
    seen.clear();
    auto next = run_once([] {
        const Evhandle fresh[] = {prim_intrpt_schedule_self(2.0, 3), prim_intrpt_schedule_self(3.0, 4)};
        for (const Evhandle &old : {far, delivered}) {
            std::string answers = std::to_string(prim_ev_valid(old));
            answers += std::to_string(prim_ev_pending(old));
            answers += " " + std::to_string(prim_ev_time(old));
            answers += " " + std::to_string(prim_ev_cancel(old));
            seen.push_back(answers);
        }
        for (const Evhandle &h : fresh) seen.push_back(std::to_string(prim_ev_pending(h)));
    });
    ASSERT_EQ(next.status, 0) << next.error << joined(next.fatal_lines);
    EXPECT_EQ(joined(seen), joined({"00 -1.000000 0", "00 -1.000000 0", "1", "1"}));
}

}  // namespace
