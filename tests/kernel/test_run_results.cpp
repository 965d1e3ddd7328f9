// Whole runs: statistics and log entries written by processes read back
// from the results file, and the errors that stop a run before it starts.
#include <gtest/gtest-spi.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "ici.h"
#include "kernel_test_support.h"
#include "results_query.h"
#include "util.h"

using namespace kt;

namespace {

class RunResults : public KernelTest {
  protected:
    std::string path =
        (std::filesystem::temp_directory_path() / ("pmsim-test-" + std::to_string(getpid()) + ".sqlite")).string();
    void TearDown() override {
        std::remove(path.c_str());
        KernelTest::TearDown();
    }
    std::vector<std::vector<std::string>> query(const std::string &sql) { return kt::results_query(path, sql); }
};

// A pulse (value, then 0.0 at the same time) reads back as the value in a
// level statistic; a rate statistic's bucket is its sum over the width; a
// backdated write lands in its own bucket after later values.
TEST_F(RunResults, StatisticsAndLogReadBack) {
    tm_hooks()["a"] = [](TmHookCtx &c) {
        static Stathandle delay, rate, global;
        static Loghandle log;
        if (c.invocation == 0) {
            delay = prim_stat_reg("Test.Delay (sec)", -1, PRIMC_STAT_LOCAL);
            rate = prim_stat_reg("Test.Traffic (bits/sec)", -1, PRIMC_STAT_LOCAL);
            global = prim_stat_reg("Test.Global", 3, PRIMC_STAT_GLOBAL);
            Stathandle again = prim_stat_reg("Test.Delay (sec)", -1, PRIMC_STAT_LOCAL);
            EXPECT_EQ(again.stat_id, delay.stat_id);
            log = prim_prg_log_handle_create(PRIMC_LOG_PROTOCOL, "Test", "Limits", 2);
            prim_intrpt_schedule_self(1.5, 0);
            return;
        }
        prim_stat_write(delay, 4.0);
        prim_stat_write(delay, 0.0);  // closes the pulse
        prim_stat_write(rate, 100.0);
        prim_stat_write(rate, 0.0);
        prim_stat_write(rate, 50.0);
        prim_stat_write(rate, 0.0);
        prim_stat_write_t(global, 8.0, 0.25);  // backdated into the first bucket
        for (int i = 0; i < 5; ++i) prim_prg_log_entry_write(log, "entry %d\nsecond line", i);
    };
    Scenario s;
    s.duration = 10.0;
    s.extra_attributes = "\"num_collect_values\":10";
    s.module("a");
    auto o = options_for(s.text());
    o.results_path = path;
    auto r = simk::run(o);
    ASSERT_EQ(r.status, 0) << r.error << joined(r.fatal_lines);

    auto rows = query(
        "SELECT s.name, s.owner, b.bucket, b.value, b.count FROM statistic s JOIN stat_bucket b ON b.stat_id = s.id "
        "ORDER BY s.name, b.bucket");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"Test.Delay (sec)", "node.a", "1", "4.0", "1"}));
    EXPECT_EQ(rows[1][0], "Test.Global");
    EXPECT_EQ(rows[1][2], "0");
    EXPECT_EQ(rows[1][3], "8.0");
    EXPECT_EQ(rows[2][0], "Test.Traffic (bits/sec)");
    EXPECT_EQ(rows[2][3], "150.0") << "sum 150 over a one-second bucket";

    auto log_rows = query("SELECT time, subject, class, text FROM log ORDER BY seq");
    ASSERT_EQ(log_rows.size(), 2u) << "the handle's limit is 2";
    EXPECT_EQ(log_rows[1], (std::vector<std::string>{"1.5", "Test", "Limits", "entry 1\nsecond line"}));
    auto handles = query("SELECT stored, suppressed FROM log_handle");
    ASSERT_EQ(handles.size(), 1u);
    EXPECT_EQ(handles[0], (std::vector<std::string>{"2", "3"}));
    auto attrs = query("SELECT value FROM run WHERE key = 'attr:num_collect_values'");
    ASSERT_EQ(attrs.size(), 1u);
    EXPECT_EQ(attrs[0][0], "10");
}

// A fatal end, during the run or in a release hook at its end, still
// writes the results, with the error as the run's.
TEST_F(RunResults, AFatalEndStillWritesTheResults) {
    struct Case {
        const char *what, *line1;
        bool in_release;
    };
    for (const Case &c :
         {Case{"during the run", "Error in test:", false}, Case{"in a release hook", "Error in release:", true}}) {
        SCOPED_TRACE(c.what);
        tm_reset();
        static Case now;
        now = c;
        tm_hooks()["a"] = [](TmHookCtx &ctx) {
            if (ctx.invocation == 0) {
                prim_stat_write(prim_stat_reg("Test.Count", -1, PRIMC_STAT_LOCAL), 1.0);
                prim_intrpt_schedule_self(2.0, 0);
            } else if (!now.in_release) {
                prim_sim_end(now.line1, "stopped", nullptr, nullptr);
            }
        };
        if (c.in_release)
            tm_hooks()["a:release"] = [](TmHookCtx &) { prim_sim_end(now.line1, "stopped", nullptr, nullptr); };
        auto o = options_for(Scenario().module("a").text());
        o.results_path = path;
        auto r = simk::run(o);
        EXPECT_EQ(r.status, 1);
        auto rows =
            query("SELECT key, value FROM run WHERE key IN ('fatal', 'fatal_line:1', 'fatal_line:2') ORDER BY key");
        EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{
                            {"fatal", "1"}, {"fatal_line:1", c.line1}, {"fatal_line:2", "stopped"}}));
        EXPECT_EQ(query("SELECT count FROM statistic WHERE name = 'Test.Count'").at(0).at(0), "1");
    }
}

TEST_F(RunResults, ErrorsBeforeTheStart) {
    struct Case {
        std::string scenario, library, expect;
    };
    const std::vector<Case> cases = {
        {"{\"name\":", "", "test-scenario.json"},
        {Scenario().module("a").text(), "/nonexistent/libnothing.so", "model library"},
        {Scenario().module("a").text(), "no_such_library_name", "not found"},
    };
    for (const auto &c : cases) {
        auto o = options_for(c.scenario);
        if (!c.library.empty()) o.library = c.library;
        auto r = simk::run(o);
        EXPECT_EQ(r.status, 2) << c.expect;
        EXPECT_NE(r.error.find(c.expect), std::string::npos) << r.error;
    }
}

// Two runs in one process: pools, packets and ICIs all back where they
// started, and the same answers.
TEST_F(RunResults, RunsReleaseEverythingTheyHeld) {
    const int pools0 = simk::pools_in_use_total();
    std::vector<std::string> first;
    for (int round = 0; round < 2; ++round) {
        tm_reset();
        tm_hooks()["a"] = [](TmHookCtx &c) {
            if (c.invocation > 20) return;
            Packet *pk = prim_pk_create_fmt("tm_ball");
            prim_pk_nfd_set(pk, "data", prim_pk_create(8 * c.invocation));
            prim_pk_send(pk, 0);
            prim_subq_pk_insert(0, prim_pk_create(1), PRGC_LISTPOS_TAIL);
            prim_intrpt_schedule_self(prim_sim_time() + prim_dist_uniform(1.0), 0);
            prim_intrpt_schedule_self(1e100, 0);
        };
        tm_hooks()["b"] = [](TmHookCtx &c) {
            if (c.invocation && c.invocation % 2) {
                Packet *pk = prim_pk_get(0);
                note(std::to_string(prim_pk_id(pk)) + " " + std::to_string(prim_pk_total_size_get(pk)) + " @" +
                     std::to_string(prim_sim_time()));
                prim_pk_destroy(pk);
            }
        };
        auto r = run(Scenario().module("a").module("b").stream("a", 0, "b", 0));
        ASSERT_EQ(r.status, 0);
        if (round == 0)
            first = tm_journal();
        else
            EXPECT_EQ(tm_journal(), first);
        EXPECT_EQ(simk::pools_in_use_total(), pools0);
    }
    EXPECT_FALSE(first.empty());
}

// Whatever state a run ends in (late, or by a fatal error deep in nested
// invocations with ICIs installed), the next run's first event sees time 0,
// ids from the start and nothing installed.
TEST_F(RunResults, EveryRunStartsAfreshAfterOneThatEndedLater) {
    auto first_event = [] {
        Ici *ici = prim_intrpt_ici();
        Ici *installed = prim_ici_install(nullptr);
        Packet *pk = prim_pk_create(8);
        const std::string line =
            "t=" + std::to_string(prim_sim_time()) + " type=" + std::to_string(prim_intrpt_type()) +
            " pro=" + std::to_string(prim_pro_id(prim_pro_self())) + " pk=" + std::to_string(prim_pk_id(pk)) +
            " created=" + std::to_string(prim_pk_creation_time_get(pk)) +
            " stat=" + std::to_string(prim_stat_reg("Test.Fresh", -1, PRIMC_STAT_LOCAL).stat_id) +
            " log=" + std::to_string(prim_prg_log_handle_create(PRIMC_LOG_CONFIG, "S", "C", 1).log_id) +
            " ici=" + (ici ? "yes" : "no") + " installed=" + (installed ? "yes" : "no");
        prim_pk_destroy(pk);
        return line;
    };
    const std::string fresh = "t=0.000000 type=15 pro=1 pk=1 created=0.000000 stat=1 log=1 ici=no installed=no";
    struct Ending {
        const char *what;
        int status;
        double end_time;
    };
    for (const Ending &ending :
         {Ending{"end at the duration", 0, 50.0}, Ending{"fatal end inside a forced interrupt", 1, 40.0}}) {
        SCOPED_TRACE(ending.what);
        const bool fatal = ending.status != 0;
        tm_reset();
        static Ici *ici;
        ici = nullptr;
        tm_hooks()["a"] = [fatal](TmHookCtx &c) {
            if (c.invocation == 0) {
                prim_intrpt_schedule_self(40.0, 0);
                prim_intrpt_schedule_self(1000.0, 0);  // beyond the end: the clock ends at the duration
                return;
            }
            static char key[] = "child";
            for (int i = 0; i < 3; i++) prim_pro_create("tm_hook", key);
            prim_stat_reg("Test.Other", -1, PRIMC_STAT_LOCAL);
            prim_prg_log_handle_create(PRIMC_LOG_CONFIG, "S", "C", 1);
            ici = prim_ici_create("tm_req");
            prim_ici_install(ici);
            prim_pk_destroy(prim_pk_create(8));
            if (fatal) prim_intrpt_force_remote(1, mod("b"));
            prim_ici_install(nullptr);
            prim_ici_destroy(ici);
        };
        tm_hooks()["b"] = [](TmHookCtx &c) {
            if (c.invocation == 0) return;
            prim_ici_install(prim_intrpt_ici());
            prim_sim_end("Error in test:", "ended deep", nullptr, nullptr);
        };
        Scenario late;
        late.duration = 50.0;
        late.module("a").module("b");
        auto r = run(late);
        EXPECT_EQ(r.status, ending.status);
        EXPECT_EQ(r.end_time, ending.end_time);
        if (fatal) {  // the run ended before a could destroy its ICI: the kernel did, and counts it
            char format[PRIMC_NAME_SIZE] = "x";
            prim_ici_format(ici, format);
            EXPECT_STREQ(format, "");
            EXPECT_EQ(r.leaks[1], std::make_pair(std::string("leaked ICIs"), int64_t{1}));
            for (auto &[counter, n] : before)
                if (counter == "leaked ICIs") n += 1;
        }

        tm_reset();
        tm_hooks()["a"] = [&](TmHookCtx &c) {
            if (c.invocation == 0) note(first_event());
        };
        auto again = run(Scenario().module("a"));
        ASSERT_EQ(again.status, 0) << joined(again.fatal_lines);
        EXPECT_EQ(joined(tm_journal()), fresh + "\n");
    }
}

// The results count what a run leaves in use once the kernel has released
// what it holds itself: packets on input streams, in subqueues and in
// pending events, captured ICIs and the state blocks of live processes are
// not leaks; a packet, ICI, block, pool object or distribution that the
// model keeps is, and so are a segmentation buffer, an ICI, a packet and a
// task instance the model leaves alive (the kernel releases or ends them,
// but counts them).
TEST_F(RunResults, LeakCountersInTheResults) {
    static Packet *kept_pk;
    static Ici *kept_ici;
    static void *kept_block, *kept_object;
    static Distribution *kept_dist;
    struct Case {
        const char *name;
        TmHook hook;
        int64_t leaked;  // of every kind
    };
    const std::vector<Case> cases = {
        {"held by the kernel",
         [](TmHookCtx &c) {
             if (c.invocation) return;
             prim_pk_send_quiet(prim_pk_create(8), 0);
             prim_pk_send_delayed(prim_pk_create(8), 0, 1e9);
             prim_subq_pk_insert(0, prim_pk_create(8), PRGC_LISTPOS_TAIL);
             Ici *ici = prim_ici_create("tm_req");
             prim_ici_install(ici);
             prim_intrpt_schedule_self(1e9, 0);  // captures the ICI
             prim_ici_install(nullptr);
             prim_ici_destroy(ici);
         },
         0},
        {"kept by the model",
         [](TmHookCtx &c) {
             if (c.invocation) return;
             kept_pk = prim_pk_create(8);
             kept_ici = prim_ici_create("tm_req");
             kept_block = prim_prg_mem_alloc(16);
             kept_object = prim_prg_pmo_alloc(prim_prg_pmo_define("test_run_results.kept", 24, 4));
             kept_dist = prim_dist_load("constant", 1.0, 0.0);
             Sarhandle left = prim_sar_buf_create(0, 0);
             prim_sar_segbuf_pk_insert(left, prim_pk_create(80), 0);  // released with it: no packet leaked
             ubt_task_create("two_tier");                             // never ended
         },
         1},
    };
    for (const Case &c : cases) {
        tm_reset();
        kept_pk = nullptr, kept_ici = nullptr, kept_block = kept_object = nullptr, kept_dist = nullptr;
        tm_hooks()["a"] = c.hook;
        Scenario s = Scenario().module("a").module("b").stream("a", 0, "b", 0);
        s.top = "\"model_dirs\":[\"" PMSIM_SOURCE_DIR "/scenarios\"]";
        auto o = options_for(s.text());
        o.results_path = path;
        auto r = simk::run(o);
        ASSERT_EQ(r.status, 0) << c.name << joined(r.fatal_lines);
        const std::vector<std::string> names = {"leaked packets",       "leaked ICIs",
                                                "leaked heap blocks",   "leaked pool objects",
                                                "leaked distributions", "leaked SAR buffers",
                                                "leaked task instances"};
        ASSERT_EQ(r.leaks.size(), names.size()) << c.name;
        for (size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(r.leaks[i], std::make_pair(names[i], c.leaked)) << c.name;
            EXPECT_EQ(query("SELECT value FROM run WHERE key = 'counter:" + names[i] + "'"),
                      (std::vector<std::vector<std::string>>{{std::to_string(c.leaked)}}))
                << c.name << ": " << names[i];
        }
        // The buffer, the ICI, the packet and the instance the end of the
        // run released or ended stay counted: the fixture expects them.
        for (auto &[counter, n] : before)
            if (counter == "leaked SAR buffers" || counter == "leaked ICIs" || counter == "leaked packets" ||
                counter == "leaked task instances")
                n += c.leaked;
        EXPECT_EQ(simk::icis_in_use(), 0) << c.name;
        EXPECT_EQ(simk::packets_in_use(), 0) << c.name << ": the kernel destroyed the kept packet";
        if (kept_ici) {
            char format[PRIMC_NAME_SIZE] = "x";
            prim_ici_format(kept_ici, format);
            EXPECT_STREQ(format, "") << "the kernel destroyed the kept ICI";
        }
        prim_prg_mem_free(kept_block);
        prim_prg_mem_free(kept_object);
        prim_dist_unload(kept_dist);
    }
}

// Each counting room follows its objects both ways, and the fixtures'
// check names the kind that was left.
TEST_F(RunResults, EveryKindOfObjectIsCountedBothWays) {
    static const PrimT_Ici_Attr_Def attrs[] = {{"n", PRIMC_FD_TYPE_INTEGER, 0, 0.0}};
    prim_ici_format_define("test_run_results.count", attrs, 1);
    struct Kind {
        const char *counter;
        std::function<void *()> make;
        std::function<void(void *)> release;
    };
    const std::vector<Kind> kinds = {
        {"leaked packets", [] { return static_cast<void *>(prim_pk_create(8)); },
         [](void *x) { prim_pk_destroy(static_cast<Packet *>(x)); }},
        {"leaked ICIs", [] { return static_cast<void *>(prim_ici_create("test_run_results.count")); },
         [](void *x) { prim_ici_destroy(static_cast<Ici *>(x)); }},
        {"leaked heap blocks", [] { return static_cast<void *>(prim_prg_list_create()); }, prim_prg_mem_free},
        {"leaked pool objects", [] { return prim_prg_pmo_alloc(prim_prg_pmo_define("test_run_results.count", 8, 2)); },
         prim_prg_mem_free},
        {"leaked distributions", [] { return static_cast<void *>(prim_dist_load("uniform", 0.0, 1.0)); },
         [](void *x) { prim_dist_unload(static_cast<Distribution *>(x)); }},
        {"leaked SAR buffers", [] { return static_cast<void *>(prim_sar_buf_create(2, 0)); },
         [](void *x) { prim_sar_buf_destroy(static_cast<Sarhandle>(x)); }},
        {"leaked task instances",
         [] {
             static UbtT_Task task;
             simk::env_set_mod_dirs({PMSIM_SOURCE_DIR "/scenarios"});
             task = ubt_task_create("two_tier");
             simk::env_set_mod_dirs({});
             return static_cast<void *>(&task);
         },
         [](void *x) { ubt_task_release(*static_cast<UbtT_Task *>(x)); }},
    };
    for (const Kind &k : kinds) {
        const InUse start = in_use();
        void *x = k.make();
        ASSERT_NE(x, nullptr) << k.counter;
        EXPECT_NONFATAL_FAILURE(expect_none_left(start), k.counter);
        k.release(x);
        expect_none_left(start);
    }
}

// The shipped default scenario: a ball bounced over a 64 kbit/s duplex link
// with 2 ms of delay for 10 s. The first hop carries the bare 64-bit ball
// (1 ms of transmission + 2 ms), every later one the ball with its 32-bit
// hop counter (1.5 ms + 2 ms): arrivals at 0.003 + 0.0035 k while that is
// at most 10 s, so k = 0 .. 2856, 2857 transits in all.
TEST_F(RunResults, TheDefaultScenarioBouncesItsBallAsComputed) {
    auto o = simk::RunOptions{};
    o.scenario_path = PMSIM_SOURCE_DIR "/tests/data/scenarios/pingpong.json";
    o.library = PMSIM_LIB_DIR "/libtestmodels.so";
    o.results_path = path;
    auto r = simk::run(o);
    ASSERT_EQ(r.status, 0) << r.error << joined(r.fatal_lines);
    auto rows = query(
        "SELECT SUM(count), printf('%.6f', MIN(min)), printf('%.6f', MAX(max)), printf('%.9f', SUM(sum)) "
        "FROM statistic WHERE name = 'Ping Pong.Transit Time (sec)'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "2857");
    EXPECT_EQ(rows[0][1], "0.003000");
    EXPECT_EQ(rows[0][2], "0.003500");
    EXPECT_EQ(rows[0][3], "9.999000000") << "0.003 + 2856 x 0.0035";
    for (const auto &[name, count] : r.leaks) EXPECT_EQ(count, 0) << name;
}

}  // namespace
