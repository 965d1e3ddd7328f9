// The CPU resource model and its manager process: due times of shared jobs
// (ties, speed, contention mode 0, multitasking tables), element draws,
// terminations, the completion ICI and the owner's own ICI, owners that
// vanish, background changes while busy and idle, the owner's job list,
// the diagnostic table, the manager's attributes, registry record and
// refusals, and a scenario with the stand-in job owner run twice.
//
// The CPU module runs the manager from the model library; job owners are
// hook modules ("tm_hook") whose actions run at scheduled times, or the
// stand-in owner "tm_cpu_owner" of the test-model library.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core_internal.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_pr.h"
#include "nmu_resource_support.h"
#include "results.h"

extern "C" {
// The four entry points of the manager's process model. The diagnostic test calls them itself with
// a state block of its own, so their signatures here must match the model library's; the linker
// would not notice a wrong parameter list under C linkage.
void nmu_resource_manager(void);
int nmu_resource_manager_init(void **block_out);
void nmu_resource_manager_diag(void);
void nmu_resource_manager_terminate(void);
}

namespace {

// ---------------------------------------------------------------------
// Owners driven by the tests
// ---------------------------------------------------------------------

struct Done {
    std::string owner;
    double time;
    int key;   // the job's key (its insertion number in the test)
    bool ici;  // the interrupt came with an ICI
};

// Completions in the order their interrupts reached the owners. Tests compare it index by index,
// so the order of jobs that end at the same time counts as much as the times.
std::vector<Done> g_done;
std::map<int, NmuT_Resource_Job_Id *> g_ids;  // key -> id the owner still holds for a pending job
// Needed because an interrupt without an ICI does not say which job ended: on_done then looks only
// at jobs inserted under its own owner's name.
std::map<int, std::string> g_owner_of;
std::map<int, bool> g_with_data;
// Copied out of the job id at insertion, because the id may be freed at completion while the tests
// still ask which element served the job.
std::map<int, std::pair<int, int>> g_placed;  // key -> (element number, job number), kept after the run
// Incremented before use, so the first key is 1. A key of 0 would turn into a null job data
// pointer, which is how insert() marks a job without data.
int g_next_key;
bool g_keep_completed;                       // completed ids wait in g_kept until an owner's release
std::vector<NmuT_Resource_Job_Id *> g_kept;  // completed ids not freed yet
// Set by each hook owner when it starts and valid during that run. The tests read it from inside
// actions and hooks, not after the run has returned.
NmuT_Resource_Handle *g_cpu;

// Called by SetUp and again before each case that does its own run within one test, since the
// expected tables count keys from 1. It forgets the ids without freeing them, so ids still waiting
// in g_kept must have been released by an owner's release hook before.
void owners_reset() {
    g_done.clear();
    g_ids.clear();
    g_owner_of.clear();
    g_with_data.clear();
    g_placed.clear();
    g_next_key = 0;
    g_keep_completed = false;
    g_kept.clear();
    g_cpu = nullptr;
}

// The name read here must equal the name passed to owner(), as on_done compares the two when it
// looks for a finished job without data.
std::string self_name() {
    char name[64] = "";
    prim_ima_obj_attr_text_get(prim_id_self(), "name", name, sizeof name);
    return name;
}

// Inserts a job owned by the current process: its key is the job data
// (none without data). Returns the key.
int insert(double work, bool with_data = true) {
    const int key = ++g_next_key;
    const Prohandle self = prim_pro_self();
    // The key travels as the pointer value itself and nothing is allocated for it. on_done turns
    // it back into an int, so the job data must not be dereferenced or freed.
    g_ids[key] = Nmu_Resource_Job_Insert(g_cpu, &self, with_data ? (void *)(intptr_t)key : nullptr, work);
    g_owner_of[key] = self_name();
    g_with_data[key] = with_data;
    // An insertion that yields no id leaves no entry in g_placed. The element and job numbers are
    // read now, while the id is certain to exist.
    if (g_ids[key] != nullptr) g_placed[key] = {g_ids[key]->element->element_number, g_ids[key]->job_number};
    return key;
}

void completed(const std::string &owner, int key, bool ici) {
    // Records the completion and then disposes of the id, which belongs to the owner once its job
    // is done. Under g_keep_completed the id stays allocated, so that a later action can still
    // pass a completed job's id to Nmu_Resource_Job_Terminate. The map entry goes last because
    // both branches still look the id up through it.
    g_done.push_back({owner, prim_sim_time(), key, ici});
    if (g_keep_completed)
        g_kept.push_back(g_ids[key]);
    else
        prim_prg_mem_free(g_ids[key]);
    g_ids.erase(key);
}

// Process interrupt 23: with an ICI the job is named in it; without one,
// the jobs without data that the resource no longer lists for this owner
// have completed.
void on_done(const std::string &owner) {
    // Must run inside the interrupt, as the ICI is the one delivered with the current interrupt.
    // The two forms of completion part here: a job with data is identified by its ICI, a job
    // without data by its absence from the owner's job list.
    Ici *ici = prim_intrpt_ici();
    if (ici != nullptr) {
        char format[PRIMC_NAME_SIZE];
        prim_ici_format(ici, format);
        EXPECT_STREQ(format, "nmu_job_data");
        void *data = nullptr;
        NmuT_Resource_Job_Id *id = nullptr;
        ASSERT_TRUE(prim_ici_attr_get(ici, "job data", &data));
        ASSERT_TRUE(prim_ici_attr_get(ici, "job id", &id));
        const int key = (int)(intptr_t)data;
        // Guards against a second completion of the same key: the first one erased it, so a repeat
        // stops here instead of freeing the id twice.
        ASSERT_EQ(g_ids.count(key), 1u) << "a pending job of this test";
        EXPECT_EQ(g_ids[key], id) << "the id given at insertion";
        // The receiver destroys the completion ICI. It does so after both attributes have been
        // read and before the id, which is a separate block, is disposed of in completed().
        prim_ici_destroy(ici);
        completed(owner, key, true);
        return;
    }
    const Prohandle self = prim_pro_self();
    PrgT_List *listed = Nmu_Resource_Self_Job_List_Get(g_cpu, &self);
    // Keys are gathered first and completed afterwards, because completed() erases from g_ids and
    // would invalidate the iterator of the loop. If two jobs without data have left the list by
    // the time of one interrupt, both are recorded here and the next interrupt finds nothing more
    // to record.
    std::vector<int> gone;
    for (const auto &[key, id] : g_ids) {
        // Jobs with data are passed over even when they are off the list already: their own
        // interrupt, with its ICI, is what completes them.
        if (g_owner_of[key] != owner || g_with_data[key]) continue;
        bool there = false;
        for (int i = 0; i < prim_prg_list_size(listed); i++) there = there || prim_prg_list_access(listed, i) == id;
        if (!there) gone.push_back(key);
    }
    // The list is this caller's to destroy. Destroying it leaves the ids alone: those of pending
    // jobs remain in use by the resource and in g_ids.
    prim_prg_list_destroy(listed);
    for (int key : gone) completed(owner, key, false);
}

using Action = std::function<void()>;

// A hook owner: finds "CPU" when it starts and runs each action at its time.
void owner(const std::string &name, std::vector<std::pair<double, Action>> actions) {
    // The hook outlives this call, so the actions move into shared storage that each copy of the
    // hook's function object points to.
    auto script = std::make_shared<std::vector<std::pair<double, Action>>>(std::move(actions));
    tm_hooks()[name] = [script, name](TmHookCtx &c) {
        if (c.invocation == 0) {
            g_cpu = Nmu_Resource_Handle_Get(prim_topo_parent(prim_id_self()), 0, "CPU");
            // The interrupt code is the action's index in the script, which is how the branch
            // below finds the action again. With actions at 0.0 and 1.0 the interrupts carry codes
            // 0 and 1.
            for (size_t k = 0; k < script->size(); k++) prim_intrpt_schedule_self((*script)[k].first, (int)k);
            return;
        }
        if (prim_intrpt_type() == PRIMC_INTRPT_SELF) (*script)[(size_t)prim_intrpt_code()].second();
        // Code 23 of a process interrupt is the resource's completion notice. The two tests are
        // independent, so a self interrupt whose code happened to be 23 would still be taken as an
        // action and not as a completion.
        if (prim_intrpt_type() == PRIMC_INTRPT_PROCESS && prim_intrpt_code() == 23) on_done(name);
    };
    // Frees the completed ids held back by g_keep_completed while the kernel still exists, so that
    // they do not show up as leaked blocks. With several owners the first release frees all of
    // them and clears the list, which leaves nothing for the others to free twice.
    tm_hooks()[name + ":release"] = [](TmHookCtx &) {
        for (auto *id : g_kept) prim_prg_mem_free(id);
        g_kept.clear();
    };
}

// ---------------------------------------------------------------------
// Scenarios
// ---------------------------------------------------------------------

struct Cpu {
    // The defaults make work equal to elapsed time for a job that is alone: one element, speed 1
    // and no background, so a 1 s job inserted at 3 s ends at 4 s.
    int n = 1;
    double speed = 1.0;
    int mode = 2;  // equal sharing
    std::string table = "[]";
    std::string bg = "[]";
    std::string type = "CPU";
};

std::string num(double v) {
    char text[64];
    // Seventeen significant digits bring a double back unchanged, which the exact comparisons of
    // times rely on. 50.0 prints as "50" and becomes "50.0"; 1e+20 has an "e" already and stays as
    // it is. The "n" in the search keeps "nan" and "inf" from getting a suffix.
    std::snprintf(text, sizeof text, "%.17g", v);
    std::string s = text;
    if (s.find_first_of(".en") == std::string::npos) s += ".0";  // stays a double
    return s;
}

std::string cpu_attrs(const Cpu &c) {
    // Writes the attributes as JSON text. The table and background strings are pasted in unquoted
    // and must be JSON arrays already, as table() and bg() build them; the type is pasted between
    // quotes without escaping. "Resource Parameters" is an array with a single row.
    return "\"attributes\": {\"Resource Type\": \"" + c.type +
           "\", \"Resource Parameters\": [{\"Number of Resources\": " + std::to_string(c.n) +
           ", \"Processing Speed Multiplier\": " + num(c.speed) +
           ", \"Task Contention Mode\": " + std::to_string(c.mode) +
           ", \"Multi-tasking Performance Table\": " + c.table + "}], \"background utilization\": " + c.bg + "}";
}

// Rows of a multitasking table: (tasks, fraction, mode).
std::string table(const std::vector<std::tuple<int, double, int>> &rows) {
    std::string t = "[";
    for (const auto &[tasks, fraction, mode] : rows) {
        // The string holds just "[" until a row has been added, so the first row gets no comma
        // before it. No rows at all give "[]", an empty table.
        if (t.size() > 1) t += ",";
        t += "{\"Number of Tasks\": " + std::to_string(tasks) + ", \"Performance Fraction\": " + num(fraction) +
             ", \"Interpolation Mode\": " + std::to_string(mode) + "}";
    }
    return t + "]";
}

// Rows of a background series: (time, percent).
std::string bg(const std::vector<std::pair<double, double>> &rows) {
    std::string t = "[";
    for (const auto &[time, percent] : rows) {
        if (t.size() > 1) t += ",";
        t += "{\"time\": " + num(time) + ", \"background utilization\": " + num(percent) + "}";
    }
    return t + "]";
}

kt::Scenario scenario(const Cpu &c, const std::vector<std::string> &owners, double duration = 100.0) {
    kt::Scenario s;
    // The tests refer to this module as "cpu", for instance through kt::mod("cpu"), and the node
    // path in the fatal messages ends in the same name. The resource is looked up by its type
    // "CPU" instead.
    s.module("cpu", "nmu_resource_manager", cpu_attrs(c));
    // Each owner becomes a module of that name. The same name must have been registered in
    // tm_hooks, by owner() or directly, before the run starts.
    for (const auto &o : owners) s.module(o);
    s.duration = duration;
    return s;
}

struct Outcome {
    simk::RunResult result;
    std::string out, err;  // standard output and error
};

// Runs a scenario to its end with both output streams captured. The seed is fixed by default, so
// two runs of the same scenario draw the same elements and background values; tests that compare
// runs depend on it.
Outcome run_cpu(const kt::Scenario &s, bool record_all = false, uint64_t seed = 1) {
    simk::RunOptions o = mt::with_model_library(s.text());
    o.record_all_values = record_all;
    o.seed = seed;
    Outcome out;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    out.result = simk::run(o);
    // Both captures are always collected here, even after a failed run, because Google Test allows
    // one capture per stream at a time and the next run starts new ones.
    out.err = testing::internal::GetCapturedStderr();
    out.out = testing::internal::GetCapturedStdout();
    return out;
}

// The recorded (time, value) writes of a statistic by its display name.
std::vector<std::pair<double, double>> writes(const std::string &display_name) {
    // Returns a copy of the writes, so the result does not depend on the kernel's records
    // afterwards. The callers pass record_all to run_cpu to have the single writes kept. An
    // unknown name fails the test without stopping it and gives an empty vector.
    for (const auto &st : simk::stats_records())
        if (st.display_name == display_name) return st.values;
    ADD_FAILURE() << "no statistic " << display_name;
    return {};
}

class NmuResource : public kt::KernelTest {
  protected:
    void SetUp() override {
        // The fixture's base is set up first, then the globals of the hook owners, so that nothing
        // from an earlier test is still in them.
        kt::KernelTest::SetUp();
        owners_reset();
    }
};

// ---------------------------------------------------------------------
// Due times
// ---------------------------------------------------------------------

TEST_F(NmuResource, SharedJobsCompleteAtTheirDueTimes) {
    using Rows = std::vector<std::tuple<int, double, int>>;
    // The two tables differ in the first row's interpolation mode alone. With 3 jobs, between the
    // rows for 1 and 4 tasks, mode 0 keeps the first row's fraction, 1.0 for each job, while mode
    // 1 keeps the total of 1.0 and gives each job 1/3.
    const std::string step_first = table(Rows{{1, 1.0, 0}, {4, 0.5, 0}});
    const std::string total_first = table(Rows{{1, 1.0, 1}, {4, 0.5, 0}});
    struct Job {
        double at, work;
    };
    struct Case {
        const char *what;
        Cpu cpu;
        std::vector<Job> jobs;
        std::vector<std::pair<double, int>> done;  // (time, key) in delivery order
    };
    auto cpu = [](int mode, double speed, std::string t = "[]", std::string series = "[]") {
        Cpu c;
        c.mode = mode;
        c.speed = speed;
        c.table = std::move(t);
        c.bg = std::move(series);
        return c;
    };
    // Worked example, the third case: jobs of 1, 1 and 0.5 s get a third each, so job 3 ends at
    // 1.5 s. The others have 0.5 s left and now get a half each, which takes 1 s more: 2.5 s. In
    // the fourth, job 1 has 1 s left when job 2 brings 1 s, so both end at 3 s. Among jobs due
    // together, the one just inserted comes first and the rest follow in insertion order; after a
    // completion insertion order decides alone.
    const std::vector<Case> cases = {
        {"a job of no work completes when it is inserted", cpu(2, 1.0), {{3.0, 0.0}}, {{3.0, 1}}},
        {"two 1-s jobs at once: both at 2 s, the second first", cpu(2, 1.0), {{0, 1}, {0, 1}}, {{2, 2}, {2, 1}}},
        {"equal remaining work after a completion: the earlier job first",
         cpu(2, 1.0),
         {{0, 1}, {0, 1}, {0, 0.5}},
         {{1.5, 3}, {2.5, 1}, {2.5, 2}}},
        {"a job inserted into a busy element ties with the other: the new one first",
         cpu(2, 1.0),
         {{0, 2}, {1, 1}},
         {{3, 2}, {3, 1}}},
        {"speed multiplier 2", cpu(2, 2.0), {{0, 1}, {0, 1}}, {{1, 2}, {1, 1}}},
        {"contention mode 0: w after insertion whatever the load, speed and background",
         cpu(0, 2.0, "[]", bg({{0.0, 50.0}})),
         {{0, 1}, {0.25, 1}, {0.5, 2}},
         {{1, 1}, {1.25, 2}, {2.5, 3}}},
        {"table (1, 1.0, 1), (4, 0.5): 2 jobs get 0.5 each",
         cpu(1, 1.0, total_first),
         {{0, 1}, {0, 1}},
         {{2, 2}, {2, 1}}},
        {"table (1, 1.0, 1), (4, 0.5): 3 jobs get 1/3 each",
         cpu(1, 1.0, total_first),
         {{0, 1}, {0, 1}, {0, 1}},
         {{3, 3}, {3, 1}, {3, 2}}},
        {"table (1, 1.0, 0), (4, 0.5): 2 jobs get 1.0 each",
         cpu(1, 1.0, step_first),
         {{0, 1}, {0, 1}},
         {{1, 2}, {1, 1}}},
        {"table (1, 1.0, 0), (4, 0.5): 3 jobs get 1.0 each",
         cpu(1, 1.0, step_first),
         {{0, 1}, {0, 1}, {0, 1}},
         {{1, 3}, {1, 1}, {1, 2}}},
        {"table (1, 1.0, 0), (4, 0.5): 5 jobs get the last row's 0.5",
         cpu(1, 1.0, step_first),
         {{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}},
         {{2, 5}, {2, 1}, {2, 2}, {2, 3}, {2, 4}}},
        {"mode 1 with an empty table shares equally", cpu(1, 1.0, "[]"), {{0, 1}, {0, 1}}, {{2, 2}, {2, 1}}},
        {"a mode other than 1 ignores the table", cpu(2, 1.0, step_first), {{0, 1}, {0, 1}}, {{2, 2}, {2, 1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        owners_reset();
        std::vector<std::pair<double, Action>> actions;
        // The work is copied into the action, as the action runs long after this loop has moved
        // on. The order of insertion gives the keys: the first job listed is key 1.
        for (const auto &j : c.jobs) actions.push_back({j.at, [w = j.work] { insert(w); }});
        owner("app", actions);
        auto o = run_cpu(scenario(c.cpu, {"app"}));
        ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
        ASSERT_EQ(g_done.size(), c.done.size());
        for (size_t k = 0; k < c.done.size(); k++) {
            // An exact comparison of doubles: the recomputations along the way must not leave a
            // rounding residue in these times.
            EXPECT_EQ(g_done[k].time, c.done[k].first) << "completion " << k;
            EXPECT_EQ(g_done[k].key, c.done[k].second) << "completion " << k;
            EXPECT_TRUE(g_done[k].ici);
        }
    }
}

TEST_F(NmuResource, ShareByTheMultitaskTable) {
    using Rows = std::vector<NmuT_Resource_Multitask_Entry>;
    struct Case {
        const char *what;
        Rows rows;  // empty: no table
        std::vector<std::pair<int, double>> jobs_share;
    };
    // In the case with mode 7 the first row is skipped, so 2 jobs fall to the row for 4 tasks and
    // get 0.5, and 9 jobs, past the last row, get 0.2. One job under a first row for 2 tasks gets
    // that row's 0.8, not a full share.
    const std::vector<Case> cases = {
        {"no table: equal shares", {}, {{1, 1.0}, {2, 0.5}, {4, 0.25}}},
        {"constant total after the first row",
         {{1, 1.0, 1}, {4, 0.5, 0}},
         {{1, 1.0}, {2, 0.5}, {3, 1.0 / 3}, {4, 0.5}, {5, 0.5}}},
        {"step after the first row", {{1, 1.0, 0}, {4, 0.5, 0}}, {{2, 1.0}, {3, 1.0}, {5, 0.5}}},
        {"below the first row: its fraction", {{2, 0.8, 1}, {6, 0.4, 0}}, {{1, 0.8}}},
        {"constant total with equal fractions keeps the fraction", {{2, 0.8, 1}, {6, 0.8, 0}}, {{4, 0.8}}},
        {"another mode decides nothing: the scan goes on",
         {{1, 1.0, 7}, {4, 0.5, 0}, {8, 0.2, 0}},
         {{2, 0.5}, {5, 0.5}, {9, 0.2}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The table structure takes a pointer to entries that are not const, so each case works on
        // its own copy. The copy has to stay alive as long as the table that points into it.
        Rows rows = c.rows;
        NmuT_Resource_Multitask_Table t{(int)rows.size(), rows.data()};
        NmuT_Resource_Element element{};
        // A null table pointer is how an element says it has no table, and the share is then 1/n.
        // The element is otherwise zeroed, since here the share depends on the table and the
        // number of jobs alone.
        element.multitask_table = rows.empty() ? nullptr : &t;
        for (const auto &[jobs, share] : c.jobs_share)
            EXPECT_DOUBLE_EQ(nmu_resource_proc_fraction_get(&element, jobs), share) << jobs << " jobs";
    }
}

// One element draws nothing (the generator is where it would be without the
// job); several draw an element per job, which serves it to its end.
TEST_F(NmuResource, ElementsAreDrawnPerJobAndKept) {
    static double draw_after;
    for (int n : {1, 3}) {
        double draws[2];
        // Two runs with the same seed, one without and one with a job. The uniform value drawn
        // right afterwards serves as a probe of the generator: it is the same in both runs exactly
        // when the insertion consumed no draw.
        for (int with_job = 0; with_job < 2; with_job++) {
            owners_reset();
            owner("app", {{1.0, [with_job] {
                               if (with_job) insert(0.5);
                               draw_after = prim_dist_uniform(1.0);
                           }}});
            Cpu c;
            c.n = n;
            auto o = run_cpu(scenario(c, {"app"}));
            ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
            draws[with_job] = draw_after;
        }
        if (n == 1)
            EXPECT_EQ(draws[0], draws[1]) << "one element: no draw";
        else
            EXPECT_NE(draws[0], draws[1]) << "three elements: one draw per job";
    }

    // Thirty 1-s jobs at 0 on three elements: a job completes at the number
    // of jobs its element serves, from the element it was given.
    owners_reset();
    owner("app", {{0.0, [] {
                       // Thirty jobs make it practically certain that more than one of the three
                       // elements is used. The 100 s of the scenario are enough even if one
                       // element got them all, which would take 30 s.
                       for (int i = 0; i < 30; i++) insert(1.0);
                   }}});
    Cpu c;
    c.n = 3;
    auto o = run_cpu(scenario(c, {"app"}));
    ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
    std::map<int, int> load;  // element number -> jobs
    for (const auto &[key, placed] : g_placed) load[placed.first]++;
    EXPECT_GT(load.size(), 1u) << "the jobs spread over the elements";
    ASSERT_EQ(g_done.size(), 30u);
    // If an element serves 12 of these jobs, each gets a twelfth of it and all 12 end at 12 s. A
    // job that changed elements on the way would upset the times on both.
    for (const auto &d : g_done) EXPECT_EQ(d.time, (double)load[g_placed[d.key].first]) << "job " << d.key;
}

// ---------------------------------------------------------------------
// Terminations
// ---------------------------------------------------------------------

// Jobs A (1 s) and B (3 s) share one element from 0: A is due at 2 s.
TEST_F(NmuResource, TerminationsMoveOrKeepTheCompletionCall) {
    struct Case {
        const char *what;
        double at;
        int victim;  // 1 = A, 2 = B
        int result;
        double due;  // the element's completion time after the termination
        int due_key;
        std::vector<std::pair<double, int>> done;
    };
    // A and B each get half of the element. At 1 s both have done 0.5 s: without A, B has 2.5 s
    // left and is due at 3.5 s; without B, A has 0.5 s left and is due at 1.5 s. In the last case
    // A has ended at 2 s, when B still had 2 s to go alone, so B's due time is 4 s before and
    // after the call.
    const std::vector<Case> cases = {
        {"the job due next: the call moves to the other", 1.0, 1, -1, 3.5, 2, {{3.5, 2}}},
        {"another job: the same job is due earlier", 1.0, 2, -1, 1.5, 1, {{1.5, 1}}},
        {"a completed job: 0, nothing changes", 2.5, 1, 0, 4.0, 2, {{2.0, 1}, {4.0, 2}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        owners_reset();
        // The last case terminates a job that has already completed, which reads its id. The id
        // must therefore outlive the completion instead of being freed by it.
        g_keep_completed = true;
        static const Case *cur;
        cur = &c;
        // A second record of the ids beside g_ids, which drops a key as soon as its job completes.
        static NmuT_Resource_Job_Id *ids[3];
        owner("app", {{0.0,
                       [] {
                           insert(1.0);
                           insert(3.0);
                           ids[1] = g_ids[1];
                           ids[2] = g_ids[2];
                       }},
                      {c.at, [] {
                           // Fetched before the termination, because a successful one frees the id
                           // together with the job. The element belongs to the resource and stays.
                           NmuT_Resource_Element *element = ids[cur->victim]->element;
                           // A value that is no key in this test, so that an untouched output can
                           // be told from one that was written.
                           void *data = (void *)(intptr_t)99;
                           const int key = cur->victim;
                           EXPECT_EQ(Nmu_Resource_Job_Terminate(ids[key], &data), cur->result);
                           if (cur->result == -1) {
                               EXPECT_EQ(data, (void *)(intptr_t)key) << "the job's data";
                               // The test has to forget the id too, or it would keep a pointer to
                               // freed memory in g_ids.
                               g_ids.erase(key);  // freed with the job
                           } else {
                               EXPECT_EQ(data, (void *)(intptr_t)99) << "no data written";
                           }
                           // The due time is held twice, in the element and in the queued
                           // completion call, and the two must agree after a termination. If only
                           // the field moved, the job would end at the old time.
                           EXPECT_EQ(element->completion_time, cur->due);
                           EXPECT_EQ(prim_ev_time(element->completion_event), cur->due);
                           ASSERT_NE(element->next_job, nullptr);
                           EXPECT_EQ(element->next_job->job_data, (void *)(intptr_t)cur->due_key);
                           EXPECT_EQ(prim_prg_list_size(element->job_list), 1);
                       }}});
        auto o = run_cpu(scenario(Cpu{}, {"app"}));
        ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
        ASSERT_EQ(g_done.size(), c.done.size());
        for (size_t k = 0; k < c.done.size(); k++) {
            EXPECT_EQ(g_done[k].time, c.done[k].first) << k;
            EXPECT_EQ(g_done[k].key, c.done[k].second) << k;
        }
    }
}

// The completion calls of nmu_resource_job_completed still queued.
int pending_completion_calls() {
    int n = 0;
    // Walks the kernel's own event table and adds 1 for each event that meets all three
    // conditions. It counts the whole simulation, so the result speaks for one element only where
    // a scenario has a single one.
    for (const simk::EventRec &e : simk::run_state().ev)
        n += e.state == simk::EvState::Queued && e.kind == simk::EvKind::Call && e.proc == nmu_resource_job_completed;
    return n;
}

// With a multitasking table and a background series, a termination
// replaces the pending completion call by exactly one new one, and the job
// left completes at the due time computed then (the background drawn at
// the termination, the share of one job), whichever job was terminated.
TEST_F(NmuResource, ATerminationLeavesOneCompletionCallForTheDueTimeItComputes) {
    using Rows = std::vector<std::tuple<int, double, int>>;
    for (int victim : {1, 2}) {  // A, due next; B
        SCOPED_TRACE(victim == 1 ? "terminating the job due next" : "terminating the other job");
        owners_reset();
        g_keep_completed = true;
        static int cut;
        cut = victim;
        // The starting values fail the checks after the run, so an action that never ran or
        // stopped early cannot pass unnoticed.
        static struct {
            bool old_pending = true;
            int calls = -1;
            double due = -1.0, event_time = -1.0;
        } seen;
        seen = {};
        owner("app", {{0.0,
                       [] {
                           insert(1.0);
                           insert(3.0);
                       }},
                      {0.75, [] {
                           NmuT_Resource_Element *element = g_ids[cut]->element;
                           // The handle is kept from before the termination, as the element's
                           // field is overwritten with the new call and could no longer show what
                           // became of the old one.
                           const Evhandle before = element->completion_event;
                           // A null data pointer tells the resource that the caller does not want
                           // the job's data. The element was read from the id on the way in, since
                           // the id is gone after this.
                           ASSERT_EQ(Nmu_Resource_Job_Terminate(g_ids[cut], nullptr), -1);
                           g_ids.erase(cut);
                           seen.old_pending = prim_ev_pending(before) != 0;
                           seen.calls = pending_completion_calls();
                           seen.due = element->completion_time;
                           seen.event_time = prim_ev_time(element->completion_event);
                       }}});
        Cpu c;
        c.mode = 1;
        c.table = table(Rows{{1, 0.8, 1}, {4, 0.5, 0}});
        // The background begins at 0.5 s, before the termination at 0.75 s, so the due time
        // depends on a random draw. The test therefore compares the completion with the due time
        // the element held and does not calculate one of its own.
        c.bg = bg({{0.5, 30.0}});
        auto o = run_cpu(scenario(c, {"app"}));
        ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
        EXPECT_FALSE(seen.old_pending) << "the call pending before the termination";
        EXPECT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.event_time, seen.due);
        EXPECT_GT(seen.due, 0.75);
        ASSERT_EQ(g_done.size(), 1u);
        // The two keys are 1 and 2, so 3 minus the terminated one is the job that is left.
        EXPECT_EQ(g_done[0].key, 3 - victim);
        EXPECT_EQ(g_done[0].time, seen.due);
    }
}

TEST_F(NmuResource, JobIdsCompareByNumberAndElementNumber) {
    // Ids are compared by value, not by address. As the element is compared by its number within
    // its resource, ids of two different resources can count as equal; comparing them makes sense
    // only within one resource.
    NmuT_Resource_Element e1{}, e1_other{}, e2{};
    e1.element_number = 1;
    e1_other.element_number = 1;  // another resource's first element
    e2.element_number = 2;
    NmuT_Resource_Job_Id a{3, &e1}, same{3, &e1}, other_resource{3, &e1_other}, other_number{4, &e1},
        other_element{3, &e2}, no_element{3, nullptr};
    EXPECT_EQ(Nmu_Resource_Job_Id_Equal(&a, &same), 1);
    EXPECT_EQ(Nmu_Resource_Job_Id_Equal(&a, &other_resource), 1);
    EXPECT_EQ(Nmu_Resource_Job_Id_Equal(&a, &other_number), 0);
    EXPECT_EQ(Nmu_Resource_Job_Id_Equal(&a, &other_element), 0);
    EXPECT_EQ(Nmu_Resource_Job_Id_Equal(&a, &no_element), 0);
    EXPECT_EQ(Nmu_Resource_Job_Id_Equal(&a, nullptr), 0);
}

// ---------------------------------------------------------------------
// Completion interrupts and ICIs
// ---------------------------------------------------------------------

// The owner has an ICI of its own installed. A job with data completes with
// the "nmu_job_data" ICI, a job without data with none; afterwards the
// owner's own ICI is still installed and goes with its next interrupt.
TEST_F(NmuResource, CompletionIcisLeaveTheOwnersIciInstalled) {
    static Ici *own;
    static Ici *probe_got;
    static int own_installed_after;
    probe_got = nullptr;
    own_installed_after = 0;
    owner("app", {{0.0,
                   [] {
                       // Made with the same format as the resource's completion ICI, so the format
                       // cannot tell the two apart. The checks rely on the pointer instead.
                       own = prim_ici_create("nmu_job_data");
                       prim_ici_install(own);
                       insert(1.0, true);
                   }},
                  {3.0, [] { insert(1.0, false); }},
                  {5.0,
                   [] {
                       // Scheduled while the owner's ICI should be installed, as an interrupt
                       // takes the ICI installed at the moment it is scheduled. Doing this after
                       // the next line, before the ICI is put back, would send it without one.
                       prim_intrpt_schedule_remote(6.0, 0, kt::mod("probe"));
                       // Installing an ICI returns the one that was installed until then, so
                       // installing none is the way to find out which it was. The next line puts
                       // it back.
                       own_installed_after = prim_ici_install(nullptr) == own;
                       prim_ici_install(own);
                   }},
                  {7.0, [] {
                       // Uninstalled before it is destroyed, so that no later interrupt can pick
                       // up a dead ICI. At 7 s the probe has had its interrupt of 6 s, and the
                       // probe just notes the pointer and does not destroy it.
                       prim_ici_install(nullptr);
                       prim_ici_destroy(own);
                   }}});
    tm_hooks()["probe"] = [](TmHookCtx &c) {
        // Invocation 0 is the start of the module; the interrupt under test comes after it.
        if (c.invocation > 0) probe_got = prim_intrpt_ici();
    };
    auto s = scenario(Cpu{}, {"app"});
    s.module("probe");
    auto o = run_cpu(s);
    ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
    ASSERT_EQ(g_done.size(), 2u);
    EXPECT_EQ(g_done[0].time, 1.0);
    EXPECT_TRUE(g_done[0].ici);
    EXPECT_EQ(g_done[1].time, 4.0);
    EXPECT_FALSE(g_done[1].ici) << "a job without data: interrupt 23 without an ICI";
    EXPECT_TRUE(own_installed_after) << "the completions reinstalled the owner's ICI";
    EXPECT_EQ(probe_got, own) << "the owner's later interrupt carries its own ICI";
}

// An owner destroyed before its jobs complete gets nothing: no interrupt is
// scheduled and nothing is left behind (the fixture counts ICIs and blocks).
TEST_F(NmuResource, AVanishedOwnerIsToldNothing) {
    owner("app", {{0.0,
                   [] {
                       insert(2.0, true);
                       insert(3.0, false);
                       // After this the test no longer counts itself as owner of the ids. They
                       // stay with the resource, which has nobody to hand them to.
                       g_ids.clear();  // the resource frees them
                   }},
                  {1.0, [] { prim_pro_destroy(prim_pro_self()); }}});
    owner("other", {{0.5, [] { insert(1.0); }}});
    auto o = run_cpu(scenario(Cpu{}, {"app", "other"}));
    ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
    EXPECT_EQ(o.result.dropped_intrpts, 0);
    ASSERT_EQ(g_done.size(), 1u);
    EXPECT_EQ(g_done[0].owner, "other");
    // By 0.5 s the two jobs of "app" have shared the element. From then on the 1 s job gets a
    // third and needs 3 s, ending at 3.5 s. The destruction of "app" at 1 s does not shorten this:
    // its jobs go on taking their share without an owner, and removing them would make the time
    // earlier.
    EXPECT_EQ(g_done[0].time, 3.5) << "three jobs shared the element until then";
}

// An owner destroyed after the completion call scheduled its interrupt 23
// and before that interrupt arrives: the interrupt is withdrawn (not
// dropped) and the job's id and its ICI are released (the fixture counts
// pool objects and ICIs). Module "cut" destroys the owner at 1 s, after the
// completion call of that time and before the interrupt it scheduled.
TEST_F(NmuResource, AnOwnerGoneBeforeItsCompletionInterruptLeavesNothing) {
    static Prohandle app;
    for (bool with_data : {true, false}) {
        SCOPED_TRACE(with_data ? "job with data" : "job without data");
        owners_reset();
        static bool data;
        data = with_data;
        static bool cut_ran;
        cut_ran = false;
        owner("app", {{0.0, [] {
                           app = prim_pro_self();
                           insert(1.0, data);
                           g_ids.clear();  // the resource releases it
                           // The order of this line after the insertion matters. The completion
                           // call for 1 s is queued first and this interrupt second, and interrupt
                           // 23 is queued only when the call runs, so at 1 s the three come in the
                           // order call, "cut", interrupt 23.
                           prim_intrpt_schedule_remote(1.0, 0, kt::mod("cut"));
                       }}});
        tm_hooks()["cut"] = [](TmHookCtx &c) {
            if (c.invocation == 0) return;
            // Confirms that order: an empty job list means the completion call has run. Otherwise
            // the test would exercise the case of an owner that vanished earlier.
            EXPECT_EQ(prim_prg_list_size(g_cpu->elements[0].job_list), 0) << "the job completed first";
            EXPECT_EQ(prim_pro_destroy(app), -1);
            cut_ran = true;
        };
        auto s = scenario(Cpu{}, {"app"});
        s.module("cut");
        auto o = run_cpu(s);
        ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
        EXPECT_TRUE(cut_ran);
        EXPECT_TRUE(g_done.empty());
        EXPECT_EQ(o.result.dropped_intrpts, 0) << "the interrupt was withdrawn, not dropped";
        for (const auto &[counter, n] : o.result.leaks) EXPECT_EQ(n, 0) << counter;
    }
}

TEST_F(NmuResource, AnOwnersJobListHoldsOnlyItsJobs) {
    static std::vector<NmuT_Resource_Job_Id *> listed_a, listed_b, listed_none;
    listed_a.clear();
    listed_b.clear();
    listed_none.clear();
    owner("a", {{0.0,
                 [] {
                     insert(5.0);
                     insert(5.0, false);
                 }},
                {0.1, [] {
                     insert(5.0);
                     // A process handle that owns nothing gets an empty list and not a null
                     // pointer, and the list has to be destroyed like any other.
                     const Prohandle self = prim_pro_self(), nobody{0, 0};
                     for (auto [pro, out] : {std::pair{self, &listed_a}, std::pair{nobody, &listed_none}}) {
                         PrgT_List *l = Nmu_Resource_Self_Job_List_Get(g_cpu, &pro);
                         for (int i = 0; i < prim_prg_list_size(l); i++)
                             out->push_back((NmuT_Resource_Job_Id *)prim_prg_list_access(l, i));
                         prim_prg_list_destroy(l);
                     }
                 }}});
    owner("b", {{0.05, [] {
                     insert(5.0);
                     insert(5.0);
                 }}});
    // Two elements, so that the jobs of one owner may be split between them and the list has to be
    // gathered from both. The run stops at 1 s with all five jobs of 5 s pending.
    Cpu c;
    c.n = 2;
    auto o = run_cpu(scenario(c, {"a", "b"}, 1.0));
    ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
    // a's jobs are keys 1, 2 and 5: element by element, then insertion order.
    std::vector<NmuT_Resource_Job_Id *> want;
    // The placement is random, so the expected order is built from where the jobs landed. With
    // keys 1 and 5 on the first element and 2 on the second it is 1, 5, 2. After the run the ids
    // are compared as pointers and not followed.
    for (int element = 1; element <= 2; element++)
        for (int key : {1, 2, 5})
            if (g_placed[key].first == element) want.push_back(g_ids[key]);
    EXPECT_EQ(listed_a, want);
    EXPECT_TRUE(listed_none.empty());
}

// ---------------------------------------------------------------------
// Background
// ---------------------------------------------------------------------

// Busy at the change at 10 s: the due time is recomputed with the new draw
// and the statistic gets nothing then.
TEST_F(NmuResource, ABackgroundChangeWhileBusyMovesTheDueTime) {
    static double drawn;
    // The first action starts the job; the second reads, at 11 s, the value the change at 10 s put
    // in force. The job is still running then, as 10 s of its work were left at the change.
    owner("app", {{0.0, [] { insert(20.0); }}, {11.0, [] { drawn = g_cpu->elements[0].bg_utilization; }}});
    Cpu c;
    c.bg = bg({{10.0, 50.0}});
    auto o = run_cpu(scenario(c, {"app"}), true);
    ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
    EXPECT_GE(drawn, 0.375);
    // The draw varies around the configured 50 %. The upper limit is 1 - 1/2.4, about 0.58333,
    // rounded up.
    EXPECT_LT(drawn, 0.5834);
    ASSERT_EQ(g_done.size(), 1u);
    // No background before 10 s, so half of the 20 s of work is done by then. The rest runs at the
    // fraction the background leaves: a draw of 0.5 would take 20 s more and end at 30 s. The
    // share and the speed, both 1.0, stand in the formula, and the result is compared exactly.
    const double due = 10.0 + (10.0 / (1.0 * (1.0 - drawn))) / 1.0;
    EXPECT_EQ(g_done[0].time, due);
    const auto w = writes("CPU [1] - Utilization (%)");
    ASSERT_FALSE(w.empty());
    // A write at 10 s would fail here: a busy element stays at 100 % and the change of background
    // must not show up in the statistic.
    for (const auto &[t, v] : w) EXPECT_TRUE(t == 0.0 || t == due) << "a write at " << t << ": " << v;
    EXPECT_EQ(w.back(), std::make_pair(due, 0.0));
}

// Idle across changes: each change, and the insertion that ends the idle
// period, draws it into the statistic as ten pulses of the value in force.
TEST_F(NmuResource, IdlePeriodsAreDrawnAsTenBackgroundPulses) {
    static double drawn;
    owner("app", {{12.0, [] { insert(1.0); }}, {12.5, [] { drawn = g_cpu->elements[0].bg_utilization; }}});
    Cpu c;
    c.bg = bg({{0.0, 20.0}, {10.0, 50.0}});
    auto o = run_cpu(scenario(c, {"app"}), true);
    ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
    ASSERT_EQ(g_done.size(), 1u);
    const double due = 12.0 + (1.0 / (1.0 * (1.0 - drawn))) / 1.0;
    EXPECT_EQ(g_done[0].time, due);

    const auto w = writes("CPU [1] - Utilization (%)");
    // One write at creation, ten pulses of two writes each for the idle time from 0 to 10 s, ten
    // more for 10 to 12 s, and two for the busy period of the job. The indices below rest on this
    // layout.
    ASSERT_EQ(w.size(), 1u + 20u + 20u + 2u);
    EXPECT_EQ(w[0], std::make_pair(0.0, 0.0)) << "written at creation";
    struct Period {
        double start, step, low, high;  // pulse widths in [low, high) x step
    };
    // The step is a tenth of the idle period: 10 s gives 1.0 and the 2 s before the insertion give
    // 0.2. In the second period a pulse is thus between 0.075 s and about 0.117 s wide.
    const Period periods[] = {{0.0, 1.0, 0.0, 1.0 / 3}, {10.0, 0.2, 0.375, 1.0 - 1.0 / 2.4}};
    for (int p = 0; p < 2; p++) {
        for (int k = 0; k < 10; k++) {
            // Index 0 is the write at creation, then each period takes 20 entries with rise and
            // fall side by side. The first pulse of the second period is at 21 and 22.
            const auto &up = w[1 + 20 * p + 2 * k];
            const auto &down = w[2 + 20 * p + 2 * k];
            const double t = periods[p].start + k * periods[p].step;
            EXPECT_NEAR(up.first, t, 1e-9) << p << " " << k;
            EXPECT_EQ(up.second, 100.0);
            EXPECT_EQ(down.second, 0.0);
            // The tolerance covers the rounding of the subtraction of two times; the draw itself
            // has to lie within the limits.
            EXPECT_GE(down.first - up.first, periods[p].low * periods[p].step - 1e-12) << p << " " << k;
            EXPECT_LT(down.first - up.first, periods[p].high * periods[p].step + 1e-12) << p << " " << k;
        }
    }
    // The insertion at 12 s ends the idle period. Its pulses are written first and the rise to 100
    // % follows, so the writes stay in order of time.
    EXPECT_EQ(w[41], std::make_pair(12.0, 100.0));
    EXPECT_EQ(w[42], std::make_pair(due, 0.0));
}

// ---------------------------------------------------------------------
// Diagnostics and the manager
// ---------------------------------------------------------------------

// The manager hosted on a hook module's own block, so that the test can call
// its diagnostic entry point: three jobs on two elements, listed when the
// last is inserted, before any has done work.
TEST_F(NmuResource, TheDiagnosticTableListsEveryElementsJobs) {
    static void *block;
    block = nullptr;
    // The manager's entry points find their state through the global SimI_Mod_State_Ptr, which
    // belongs to whichever module is executing. It is set to the manager's block for the call and
    // put back afterwards, or the calling hook module would go on with the wrong state.
    static void (*on_block)(void (*)(void)) = [](void (*entry)(void)) {
        void *saved = SimI_Mod_State_Ptr;
        SimI_Mod_State_Ptr = block;
        entry();
        SimI_Mod_State_Ptr = saved;
    };
    tm_hooks()["cpu"] = [](TmHookCtx &c) {
        if (c.invocation != 0) return;
        // The block has to exist before on_block can be used, and the assertion leaves the hook if
        // it could not be made. The manager then runs its first invocation at once, so that "app"
        // can look the resource up.
        ASSERT_EQ(nmu_resource_manager_init(&block), -1);
        on_block(nmu_resource_manager);
    };
    // The kernel sees a hook module here and does not know the hosted block, so the manager's own
    // termination has to be called by hand.
    tm_hooks()["cpu:release"] = [](TmHookCtx &) { on_block(nmu_resource_manager_terminate); };
    owner("app", {{0.5, [] {
                       insert(1.5);
                       insert(2.25);
                       insert(3.0);
                       std::fflush(stdout);
                       std::printf("<diag>\n");
                       on_block(nmu_resource_manager_diag);
                       std::printf("</diag>\n");
                   }}});
    Cpu c;
    c.n = 2;
    kt::Scenario s;
    // The hook model carries the manager's attributes, since the hosted manager reads them from
    // the module it runs in.
    s.module("cpu", "tm_hook", cpu_attrs(c));
    s.module("app");
    s.duration = 0.6;
    auto o = run_cpu(s);
    ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);

    std::string want = "<diag>\n";
    char line[256];
    // Indexed by key, with an unused entry in front because keys start at 1. No time passes
    // between the insertions and the table, so each job's remaining size is still its full work,
    // and start and last update are both 0.5 s.
    const double works[] = {0.0, 1.5, 2.25, 3.0};
    for (int element = 1; element <= 2; element++) {
        // The heading is longer than its field width of 10, so the width adds no blanks. The
        // formats must match the manager's to the character, as the whole table is compared as one
        // string.
        std::snprintf(line, sizeof line, "%-10s #%d\n\n", "Job List for Resource Element", element);
        want += line;
        std::vector<int> keys;
        for (int key = 1; key <= 3; key++)
            if (g_placed[key].first == element) keys.push_back(key);
        if (keys.empty()) {
            want += " No tasks being processed currently\n";
            continue;
        }
        want += "                #    Job Id   Job Start Time      Remaining Job Size     Last Update Time  \n";
        for (size_t k = 0; k < keys.size(); k++) {
            // The row number starts again at 0 for each element, while the job number is the one
            // given at insertion.
            std::snprintf(line, sizeof line, "%-15s %-6d %-10d %-20g %-20g %-20g\n", "", (int)k,
                          g_placed[keys[k]].second, 0.5, works[keys[k]], 0.5);
            want += line;
        }
    }
    want += "</diag>\n";
    const size_t at = o.out.find("<diag>\n");
    ASSERT_NE(at, std::string::npos) << o.out;
    // Cuts from the opening mark up to and including the closing one, whose length with its line
    // break is 8. Other output of the run is left out of the comparison.
    EXPECT_EQ(o.out.substr(at, o.out.find("</diag>\n") + 8 - at), want);
    EXPECT_NE(want.find("   0      1          0.5                  "), std::string::npos) << "a job row: " << want;
}

template <class T>
T svar(const char *module, const char *name) {
    void *where = nullptr;
    // The kernel hands out an untyped address, and T must be the declared type of the variable; a
    // wrong T would not be noticed. A missing variable fails the test and yields a zero value
    // instead of a read through null.
    prim_ima_obj_svar_get(kt::mod(module), name, &where);
    EXPECT_NE(where, nullptr) << name;
    return where ? *static_cast<T *>(where) : T{};
}

// What the manager holds after its first invocation, for each contention
// mode and table: the table only for mode 1 with rows; exactly one
// "resource" record for the node, whose handle Nmu_Resource_Handle_Get finds.
TEST_F(NmuResource, TheManagerPublishesItsResource) {
    using Rows = std::vector<std::tuple<int, double, int>>;
    const std::string rows = table(Rows{{1, 1.0, 1}, {3, 0.6, 0}});
    struct Case {
        int mode;
        std::string table;
        int table_rows;  // 0: none
    };
    const std::vector<Case> cases = {{1, rows, 2}, {1, "[]", 0}, {0, rows, 0}, {2, rows, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + " table " + c.table);
        static const Case *cur;
        cur = &c;
        tm_hooks()["probe"] = [](TmHookCtx &ctx) {
            // The probe looks at 1 s, by when the manager has had its first invocation. Further
            // invocations are ignored.
            if (ctx.invocation == 0) prim_intrpt_schedule_self(1.0, 0);
            if (ctx.invocation != 1) return;
            const Objid node = prim_topo_parent(prim_id_self());
            const Objid cpu = kt::mod("cpu");
            EXPECT_EQ(svar<Objid>("cpu", "my_mod_id"), cpu);
            EXPECT_EQ(svar<Objid>("cpu", "my_node_id"), node);
            EXPECT_EQ(svar<int>("cpu", "my_pro_id"), prim_pro_id(svar<Prohandle>("cpu", "my_prohandle")));
            EXPECT_STREQ(svar<char *>("cpu", "my_proc_model_name"), "nmu_resource_manager");
            EXPECT_STREQ(svar<char *>("cpu", "resource_type"), "CPU");
            EXPECT_EQ(svar<int>("cpu", "num_resources"), 3);
            EXPECT_EQ(svar<double>("cpu", "proc_speed_multiplier"), 1.5);
            EXPECT_EQ(svar<int>("cpu", "contention_modeling"), cur->mode);
            EXPECT_EQ(svar<NmuT_Bgutil_Static_State *>("cpu", "bgutil_state_ptr")->index_max, 1);
            auto *t = svar<NmuT_Resource_Multitask_Table *>("cpu", "multi_tasking_info");
            if (cur->table_rows == 0) {
                EXPECT_EQ(t, nullptr);
            } else {
                ASSERT_NE(t, nullptr);
                ASSERT_EQ(t->entry_count, 2);
                EXPECT_EQ(t->entries[1].num_tasks, 3);
                EXPECT_EQ(t->entries[1].performance_fraction, 0.6);
                EXPECT_EQ(t->entries[0].interpolation_mode, 1);
            }
            // Preset to a value that is not null, so that the check shows the call itself writes
            // null for an unknown name.
            void *unknown = &unknown;
            prim_ima_obj_svar_get(cpu, "no such variable", &unknown);
            EXPECT_EQ(unknown, nullptr);

            auto *handle = svar<NmuT_Resource_Handle *>("cpu", "my_resource_handle");
            ASSERT_NE(handle, nullptr);
            EXPECT_EQ(handle->node_objid, node);
            EXPECT_STREQ(handle->resource_type, "CPU");
            ASSERT_EQ(handle->element_count, 3);
            for (int i = 0; i < 3; i++) {
                EXPECT_EQ(handle->elements[i].element_number, i + 1);
                // The elements share one table with the manager instead of having copies. Without
                // a table all of them, like the manager's variable, hold null.
                EXPECT_EQ(handle->elements[i].multitask_table, t);
                EXPECT_EQ(handle->elements[i].speed_multiplier, 1.5);
                // An idle element has a due time far beyond the end of any run, so that a job's
                // real due time always comes earlier.
                EXPECT_EQ(handle->elements[i].completion_time, 1e100);
            }
            // The second argument does not influence the result: the hook owners pass 0 and get
            // the same resource.
            EXPECT_EQ(Nmu_Resource_Handle_Get(node, 12345, "CPU"), handle);
            EXPECT_EQ(Nmu_Resource_Handle_Get(node, 0, "GPU"), nullptr);

            PrgT_List *found = prim_prg_list_create();
            // The criteria are name, type and value triples ended by a null pointer. The cast
            // matters in a variable argument list, where a bare NULL may be passed as an integer
            // of another width.
            EXPECT_EQ(nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, node, "protocol",
                                              NmuPrC_String, "resource", (const char *)NULL),
                      -1);
            ASSERT_EQ(prim_prg_list_size(found), 1);
            auto *record = (NmuPrT_Process_Record *)prim_prg_list_access(found, 0);
            EXPECT_EQ(record, svar<NmuPrT_Process_Record *>("cpu", "my_proc_reg_handle"));
            char type[16] = "";
            NmuT_Text_Buf type_buf = NMU_TEXT_BUF(type);
            EXPECT_EQ(nmu_pr_attr_get(record, "resource type", NmuPrC_String, &type_buf), -1);
            EXPECT_STREQ(type, "CPU");
            void *published = nullptr;
            EXPECT_EQ(nmu_pr_attr_get(record, "resource handle", NmuPrC_Pointer, &published), -1);
            EXPECT_EQ(published, handle);
            Objid module = PRIMC_OBJID_INVALID;
            EXPECT_EQ(nmu_pr_attr_get(record, "module objid", NmuPrC_Objid, &module), -1);
            EXPECT_EQ(module, cpu);
            // Destroys the list of findings; the record in it remains the manager's.
            prim_prg_list_destroy(found);
        };
        Cpu cpu;
        cpu.n = 3;
        cpu.speed = 1.5;
        cpu.mode = c.mode;
        cpu.table = c.table;
        cpu.bg = bg({{5.0, 10.0}});
        auto o = run_cpu(scenario(cpu, {"probe"}, 2.0));
        ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
        // The message comes from the lookup of "GPU" above: a type nobody offers gives a null
        // handle and a warning, and the run goes on.
        EXPECT_NE(o.err.find("From function Nmu_Resource_Handle_Get\t"), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("No resource of type GPU available"), std::string::npos) << o.err;
    }
}

TEST_F(NmuResource, ASecondInvocationOfTheManagerIsATransitionError) {
    tm_hooks()["probe"] = [](TmHookCtx &c) {
        // The manager has done all its work in its first invocation and has no transition out of
        // its state, so even a harmless extra interrupt ends the run. The code 0 sent here is the
        // one in the last line of the message.
        if (c.invocation == 0) prim_intrpt_schedule_remote(1.0, 0, kt::mod("cpu"));
    };
    auto o = run_cpu(scenario(Cpu{}, {"probe"}));
    EXPECT_EQ(o.result.status, 1);
    EXPECT_EQ(o.result.fatal_lines,
              (std::vector<std::string>{"Transition error in process model (nmu_resource_manager):",
                                        "State (EndInit): 0 transition conditions were true; exactly one must be.",
                                        "Interrupt type 7, code 0."}));
}

// Attributes that cannot be read, and values that would give due times of
// 0/0, end the run with the module and the attribute named.
TEST_F(NmuResource, BadResourceAttributesEndTheRun) {
    const std::string mgr = "Error in resource manager process (nmu_resource_manager):";
    const std::string pkg = "Error in NMU Resource Support Package";
    const std::string module = "Module: node.cpu";
    using Rows = std::vector<std::tuple<int, double, int>>;
    struct Case {
        const char *what;
        std::string attrs;  // the CPU module's attributes
        std::vector<std::string> lines;
    };
    // Starts from the defaults and changes one or two fields. cpu_attrs always writes the complete
    // set, so the cases with a missing attribute spell out their JSON by hand.
    auto with = [](auto change) {
        Cpu c;
        change(c);
        return cpu_attrs(c);
    };
    // Rows are counted from 0 in the messages. With no elements the manager itself starts without
    // complaint, and the run ends when the first job is inserted at 1 s.
    const std::vector<Case> cases = {
        {"speed multiplier 0",
         with([](Cpu &c) { c.speed = 0.0; }),
         {pkg, "In function Nmu_Resource_Handle_Create", "The processing speed multiplier (0) is not above 0."}},
        {"negative speed multiplier",
         with([](Cpu &c) { c.speed = -1.5; }),
         {pkg, "In function Nmu_Resource_Handle_Create", "The processing speed multiplier (-1.5) is not above 0."}},
        {"no resources: the first job",
         with([](Cpu &c) { c.n = 0; }),
         {pkg, "In function Nmu_Resource_Job_Insert", "Unable to obtain a valid resource data handle"}},
        {"a performance fraction of 0",
         with([](Cpu &c) {
             c.mode = 1;
             c.table = table(Rows{{1, 1.0, 1}, {2, 0.0, 0}});
         }),
         {mgr, "\"Performance Fraction\" (0) of row 1 of \"Multi-tasking Performance Table\" is not above 0.", module}},
        {"a number of tasks below 1",
         with([](Cpu &c) {
             c.mode = 1;
             c.table = table(Rows{{0, 1.0, 1}});
         }),
         {mgr, "\"Number of Tasks\" (0) of row 0 of \"Multi-tasking Performance Table\" is below 1.", module}},
        {"no row 0 of \"Resource Parameters\"",
         "\"attributes\": {\"Resource Type\": \"CPU\", \"Resource Parameters\": [], \"background utilization\": []}",
         {mgr, "Unable to read row 0 of attribute \"Resource Parameters\".", module}},
        {"a missing speed multiplier",
         "\"attributes\": {\"Resource Type\": \"CPU\", \"Resource Parameters\": [{\"Number of Resources\": 1, "
         "\"Task Contention Mode\": 2}], \"background utilization\": []}",
         {mgr, "Unable to read attribute \"Processing Speed Multiplier\" of row 0 of \"Resource Parameters\".",
          module}},
        {"mode 1 without a table",
         "\"attributes\": {\"Resource Type\": \"CPU\", \"Resource Parameters\": [{\"Number of Resources\": 1, "
         "\"Processing Speed Multiplier\": 1.0, \"Task Contention Mode\": 1}], \"background utilization\": []}",
         {mgr, "Unable to read attribute \"Multi-tasking Performance Table\" of row 0 of \"Resource Parameters\".",
          module}},
        {"no resource type",
         "\"attributes\": {\"Resource Parameters\": [{\"Number of Resources\": 1, \"Processing Speed Multiplier\": "
         "1.0, \"Task Contention Mode\": 2}], \"background utilization\": []}",
         {mgr, "Unable to read attribute \"Resource Type\".", module}},
        {"no background utilization",
         "\"attributes\": {\"Resource Type\": \"CPU\", \"Resource Parameters\": [{\"Number of Resources\": 1, "
         "\"Processing Speed Multiplier\": 1.0, \"Task Contention Mode\": 2}]}",
         {"Error in point-to-point transmission delay pipeline stage (dpt_txdel_bgutil):",
          "Unable to get attribute \"background utilization\" from link."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        owners_reset();
        owner("app", {{1.0, [] { insert(1.0); }}});
        kt::Scenario s;
        s.module("cpu", "nmu_resource_manager", c.attrs).module("app");
        auto o = run_cpu(s);
        EXPECT_EQ(o.result.status, 1);
        EXPECT_EQ(o.result.fatal_lines, c.lines);
    }
}

TEST_F(NmuResource, JobsOfNoNumberOfSecondsEndTheRun) {
    // One value for each way to miss the rule: below zero, not a number, and infinite. A plain
    // "less than 0" test would let the last two through.
    for (double work : {-1.0, std::nan(""), HUGE_VAL}) {
        SCOPED_TRACE(work);
        owners_reset();
        static double the_work;
        the_work = work;
        owner("app", {{1.0, [] { insert(the_work); }}});
        auto o = run_cpu(scenario(Cpu{}, {"app"}));
        EXPECT_EQ(o.result.status, 1);
        // The first line is not compared. The count is asserted before the indexed reads, which
        // would otherwise run past the end when fewer lines were given.
        ASSERT_EQ(o.result.fatal_lines.size(), 3u);
        EXPECT_EQ(o.result.fatal_lines[1], "In function Nmu_Resource_Job_Insert");
        char want[128];
        // NaN and infinity are printed by the same %g as in the message, so the expected text
        // holds whatever the platform writes for them.
        std::snprintf(want, sizeof want, "The job's work (%g s) is not a finite number of seconds of 0 or more.", work);
        EXPECT_EQ(o.result.fatal_lines[2], want);
    }
}

// "process model" and "Resource Type" are kept whole, however long.
TEST_F(NmuResource, ALongResourceTypeIsKeptWhole) {
    static const std::string type(300, 'Q');
    static NmuT_Resource_Handle *found;
    found = nullptr;
    tm_hooks()["probe"] = [](TmHookCtx &c) {
        // Looks the resource up by all 300 characters. Had the type been cut anywhere between the
        // attribute and the registry, the names would differ, and the lookup would give null and a
        // warning.
        if (c.invocation == 0) found = Nmu_Resource_Handle_Get(prim_topo_parent(prim_id_self()), 0, type.c_str());
    };
    Cpu c;
    c.type = type;
    auto o = run_cpu(scenario(c, {"probe"}, 1.0));
    ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
    EXPECT_NE(found, nullptr);
    EXPECT_EQ(o.err.find("No resource of type"), std::string::npos) << o.err;
}

// Under the trace label "nmu_resource": the due job at every recompute, the
// completions and terminations, the table's size, and the pulses of idle
// periods (on standard output).
TEST_F(NmuResource, TracesUnderTheResourceLabel) {
    // Job 1 runs from 0, job 2 joins at 0.5 s and is terminated at 1 s while both are pending. Job
    // 1 then completes within the 5 s of the run, so each kind of trace line has its occasion.
    owner("app", {{0.0, [] { insert(1.0); }}, {0.5, [] { insert(4.0); }}, {1.0, [] {
                                                                               EXPECT_EQ(Nmu_Resource_Job_Terminate(
                                                                                             g_ids[2], nullptr),
                                                                                         -1);
                                                                               g_ids.erase(2);
                                                                           }}});
    Cpu c;
    c.mode = 1;
    c.table = table({{1, 1.0, 1}, {4, 0.5, 0}});
    c.bg = bg({{0.0, 20.0}});
    // Built directly and not through run_cpu, because the trace label and the sink have to be set
    // in the options before the run.
    simk::RunOptions opt = mt::with_model_library(scenario(c, {"app"}, 5.0).text());
    opt.trace_labels = {"nmu_resource"};
    std::vector<std::string> odb;
    opt.odb_sink = [&odb](const std::string &l) { odb.push_back(l); };
    testing::internal::CaptureStdout();
    auto r = simk::run(opt);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    const std::string all = kt::joined(odb);
    for (const char *line : {"Job due for completion next: 1", "         Remaining Job Size: 1 (secs)",
                             "            Job Started at : 0 (secs)", "Terminating Job #2", "Job Completed",
                             "Recomputing job table", "The Number of entries = 2"})
        EXPECT_NE(all.find(line), std::string::npos) << line << "\n" << all;
    // The 20 % of the series appears as the fraction 0.2. This line goes to standard output, while
    // the others are collected by the sink.
    EXPECT_NE(out.find("Previous specified BGUTIL 0.2 \n"), std::string::npos) << out;
}

// ---------------------------------------------------------------------
// A node with a two-element CPU and the stand-in owners
// ---------------------------------------------------------------------

// Background 50 % from 10 s to 60 s, none before and after. "app" runs jobs
// one at a time before 10 s, two at once at 70 s and one that is still
// pending when the run ends; "app2" ends at 80 s with a pending job.
TEST_F(NmuResource, AScenarioWithTheStandInOwnerRunsToItsEnd) {
    auto jobs = [](const std::vector<std::tuple<double, double, bool>> &rows) {
        std::string t = "[";
        for (const auto &[time, work, data] : rows) {
            if (t.size() > 1) t += ",";
            t += "{\"time\": " + num(time) + ", \"work\": " + num(work) +
                 ", \"with data\": " + (data ? "true" : "false") + "}";
        }
        return t + "]";
    };
    Cpu c;
    c.n = 2;
    c.bg = bg({{10.0, 50.0}, {60.0, 0.0}});
    kt::Scenario s;
    s.module("cpu", "nmu_resource_manager", cpu_attrs(c))
        .module(
            "app", "tm_cpu_owner",
            "\"attributes\": {\"jobs\": " +
                jobs({{1.0, 2.0, true}, {4.0, 1.0, false}, {70.0, 2.0, true}, {70.0, 2.0, false}, {90.0, 20.0, true}}) +
                "}")
        .module("app2", "tm_cpu_owner",
                "\"attributes\": {\"jobs\": " + jobs({{75.0, 50.0, true}}) + ", \"stop time\": 80.0}");
    s.duration = 100.0;

    std::vector<std::string> journals[2];
    std::vector<std::pair<double, double>> stats[2][2];
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        tm_reset();
        auto o = run_cpu(s, true, 7);
        ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
        journals[round] = tm_journal();
        for (int e = 0; e < 2; e++) stats[round][e] = writes("CPU [" + std::to_string(e + 1) + "] - Utilization (%)");
    }
    EXPECT_EQ(journals[0], journals[1]) << "two runs, the same answers";
    EXPECT_EQ(stats[0][0], stats[1][0]);
    EXPECT_EQ(stats[0][1], stats[1][1]);

    // The elements that served each job, from the journal.
    const auto &j = journals[0];
    // Four completions and two removals. The assertion comes before the indexed reads below.
    ASSERT_EQ(j.size(), 6u) << kt::joined(j);
    // Takes the number after the last "element " in a line, where stoi stops at the first
    // character that is no digit. It suits completion lines only; the removal lines name no
    // element.
    auto element_in = [](const std::string &line) { return std::stoi(line.substr(line.rfind("element ") + 8)); };
    const int e0 = element_in(j[0]), e1 = element_in(j[1]);
    EXPECT_EQ(j[0], "app: job 0 completed at 3 on element " + std::to_string(e0) + " with data");
    EXPECT_EQ(j[1], "app: job 1 completed at 5 on element " + std::to_string(e1) + " without data");
    // Jobs 2 and 3 at 70 s: 72 s each on separate elements (in call order),
    // 74 s on one (the second inserted first).
    auto job_in = [](const std::string &line) { return std::stoi(line.substr(line.find("job ") + 4)); };
    // The two lines may come in either order, so each job's line is found by its number before its
    // element is read.
    const int e2 = element_in(job_in(j[2]) == 2 ? j[2] : j[3]), e3 = element_in(job_in(j[2]) == 3 ? j[2] : j[3]);
    // On separate elements each 2 s job runs alone and ends at 72 s. On one element each gets a
    // half, so both take 4 s and end at 74 s. The background is back to none by then.
    const std::string t = e2 == e3 ? "74" : "72";
    const std::string job2 = "app: job 2 completed at " + t + " on element " + std::to_string(e2) + " with data";
    const std::string job3 = "app: job 3 completed at " + t + " on element " + std::to_string(e3) + " without data";
    EXPECT_EQ(j[2], e2 == e3 ? job3 : job2);
    EXPECT_EQ(j[3], e2 == e3 ? job2 : job3);
    EXPECT_EQ(j[4], "app2: job 0 removed at 80");
    EXPECT_EQ(j[5], "app: job 4 removed at 100");

    // Each element: 0 % at creation, ten pulses drawn into the idle period of
    // 50 % background from 10 s to 60 s, and its busy periods.
    for (int e = 0; e < 2; e++) {
        SCOPED_TRACE("element " + std::to_string(e + 1));
        const auto &w = stats[0][e];
        ASSERT_FALSE(w.empty());
        EXPECT_EQ(w[0], std::make_pair(0.0, 0.0));
        std::vector<std::pair<double, double>> in_period;
        for (const auto &v : w)
            if (v.first >= 10.0 - 1e-6 && v.first < 60.0 - 1e-6) in_period.push_back(v);
        // No job runs between 10 s and 60 s, so the period holds just the pulses: ten of them, 5 s
        // apart, with two writes each. The small margins keep the write at 10 s in and any at 60 s
        // out despite rounding.
        ASSERT_EQ(in_period.size(), 20u);
        for (int k = 0; k < 10; k++) {
            EXPECT_NEAR(in_period[2 * k].first, 10.0 + 5.0 * k, 1e-9);
            EXPECT_EQ(in_period[2 * k].second, 100.0);
            const double width = in_period[2 * k + 1].first - in_period[2 * k].first;
            EXPECT_EQ(in_period[2 * k + 1].second, 0.0);
            EXPECT_GE(width, 0.375 * 5.0 - 1e-9);
            EXPECT_LT(width, (1.0 - 1.0 / 2.4) * 5.0 + 1e-9);
        }
        // A busy period: 100 % at its start, the next write 0 % at its end.
        auto busy = [&w](double start, double end) {
            // Looks for the two writes next to each other, so a write in between, such as a second
            // 100 % when another job joins, would count as no match. The form i + 1 < size also
            // holds for an empty series, where size - 1 would wrap around.
            for (size_t i = 0; i + 1 < w.size(); i++)
                if (w[i] == std::make_pair(start, 100.0) && w[i + 1] == std::make_pair(end, 0.0)) return true;
            return false;
        };
        // The busy periods of the jobs the element served.
        EXPECT_EQ(e + 1 == e0, busy(1.0, 3.0));
        // Compared as equal truth values, which checks both directions: the element that served
        // the job shows the busy period and the other one must not.
        EXPECT_EQ(e + 1 == e1, busy(4.0, 5.0));
        EXPECT_EQ(e + 1 == e2 || e + 1 == e3, busy(70.0, std::stod(t)));
    }
}

}  // namespace
