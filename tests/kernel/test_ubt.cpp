// Task files and task instances (ubt_*): the shipped sample walked through
// the child operations, the validity and lifetime rules, invalid handles and
// names, where files are found, every rule of the format with its message,
// the end-of-run count of instances left valid, and the reader on its own.
#include <gtest/gtest-spi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "results_query.h"
#include "ubt.h"

using namespace kt;
namespace fs = std::filesystem;

namespace {

// Joined by the compiler, so both macros must be string literals set by the build.
const std::string kShipped = PMSIM_SOURCE_DIR "/scenarios";
const std::string kBadFiles = PMSIM_TEST_DATA_DIR "/task_files";

// Builds one member of the scenario's JSON: the directories x and y give "model_dirs":["x","y"],
// and an empty vector gives an empty list. Paths go in unescaped, so they must not contain a quote
// or a backslash.
std::string dirs_member(const std::vector<std::string> &dirs) {
    std::string list;
    for (const std::string &d : dirs) list += (list.empty() ? "\"" : ",\"") + d + "\"";
    return "\"model_dirs\":[" + list + "]";
}

// One node whose module "u" runs `hook` (every invocation) with the task
// files of `dirs`.
simk::RunResult run_with(const std::vector<std::string> &dirs, TmHook hook, const std::string &results = "") {
    // Replaces any hook an earlier run left under "u", so a test can call this several times with
    // different hooks.
    tm_hooks()["u"] = std::move(hook);
    Scenario s;
    s.module("u");
    s.top = dirs_member(dirs);
    simk::RunOptions o = options_for(s.text());
    o.results_path = results;
    return simk::run(o);
}

// Runs `body` in the first invocation of a one-node run with the shipped
// task files; the run must end without error.
void in_a_run(const std::function<void()> &body) {
    // The body is captured by copy. The hook is called at every invocation of the module, hence
    // the check that lets the body run just once.
    auto r = run_with({kShipped}, [body](TmHookCtx &c) {
        if (c.invocation == 0) body();
    });
    EXPECT_EQ(r.status, 0) << r.error << joined(r.fatal_lines);
}

// A task handle is these two numbers, so equal numbers mean the same instance of the same file.
bool same(UbtT_Task a, UbtT_Task b) { return a.file_id == b.file_id && a.instance_id == b.instance_id; }
// The all-zero handle is what calls return when they have no task to give.
bool is_zero(UbtT_Task t) { return same(t, UbtT_Task{}); }
// Checks all four words, so a handle that is zero except for its reserved word does not pass as
// the empty answer.
bool is_zero(UbtT_Action a) { return a.file_id == 0 && a.instance_id == 0 && a.action_index == 0 && a.reserved == 0; }

// What the operations answer for one action.
struct Row {
    // Actions without a connection show -1, and those without bytes or seconds show 0. The last
    // two numbers are the lengths of the lists of dependents, not the dependents themselves;
    // walk() shows those by its order.
    int type, source, destination, connection, bytes;
    double seconds;
    int at_source, at_destination;
    // Seconds are compared exactly, which works because 0.2 in the task file and 0.2 in the table
    // become the same double.
    bool operator==(const Row &o) const {
        return type == o.type && source == o.source && destination == o.destination && connection == o.connection &&
               bytes == o.bytes && seconds == o.seconds && at_source == o.at_source &&
               at_destination == o.at_destination;
    }
};

// GoogleTest uses this to print the rows when two lists differ; without it the output would be raw
// bytes. It has to stay in the namespace of Row to be found.
std::ostream &operator<<(std::ostream &os, const Row &r) {
    return os << "{" << r.type << ", " << r.source << "->" << r.destination << ", " << r.connection << ", " << r.bytes
              << ", " << r.seconds << ", " << r.at_source << "/" << r.at_destination << "}";
}

// The actions reached from the first one by the child operations, depth
// first (the source list before the destination list), each once. Every
// action reached must name the task's instance.
std::vector<Row> walk(UbtT_Task task) {
    std::vector<Row> rows;
    // Indexes already turned into rows. An action can be reached by several paths, and in a loop
    // of links the walk would not end without this.
    std::set<int> seen;
    // An explicit stack instead of recursion: the last action pushed is the next one visited.
    std::vector<UbtT_Action> todo = {ubt_task_first_action_get(task)};
    while (!todo.empty()) {
        const UbtT_Action a = todo.back();
        todo.pop_back();
        // This has to hold for ended instances too, since the lifetime test also walks those.
        EXPECT_EQ(ubt_action_valid(a), 0);
        EXPECT_TRUE(same(ubt_action_task_get(a), task)) << "action " << a.action_index;
        if (!seen.insert(a.action_index).second) continue;
        Row r{ubt_action_type_get(a),
              ubt_action_tier_get(a, UbtC_Selector_Source),
              ubt_action_tier_get(a, UbtC_Selector_Destination),
              ubt_action_conn_index_get(a),
              ubt_action_msg_size_get(a),
              ubt_action_appl_delay_get(a),
              ubt_action_child_count_get(a, UbtC_Selector_Source),
              ubt_action_child_count_get(a, UbtC_Selector_Destination)};
        rows.push_back(r);
        // Pushed in reverse, the destination list first, so that child 0 at the source ends on top
        // and is visited next. For "close", with one dependent on each side, the client's done
        // comes out before the server's, as in kSampleRows.
        for (int i = r.at_destination - 1; i >= 0; --i)
            todo.push_back(ubt_action_child_get(a, UbtC_Selector_Destination, i));
        for (int i = r.at_source - 1; i >= 0; --i) todo.push_back(ubt_action_child_get(a, UbtC_Selector_Source, i));
    }
    return rows;
}

// scenarios/two_tier.task.json, in the order of walk().
const std::vector<Row> kSampleRows = {
    {UbtC_Action_Connection_Open, 0, 1, 0, 0, 0.0, 1, 0},   // open
    {UbtC_Action_Msg_Send, 0, 1, 0, 1000, 0.0, 0, 1},       // request
    {UbtC_Action_Wait, 1, 1, -1, 0, 0.2, 0, 1},             // think
    {UbtC_Action_Msg_Send, 1, 0, 0, 500, 0.0, 0, 1},        // response
    {UbtC_Action_Final_Response, 0, 0, -1, 0, 0.0, 1, 0},   // final
    {UbtC_Action_Connection_Close, 0, 1, 0, 0, 0.0, 1, 1},  // close
    {UbtC_Action_Done, 0, 0, -1, 0, 0.0, 0, 0},             // client done
    {UbtC_Action_Done, 1, 1, -1, 0, 0.0, 0, 0},             // server done
};

// Called for live and for ended instances alike, so it should hold nothing but questions that the
// file can answer without the instance.
void expect_sample_tiers(UbtT_Task t) {
    EXPECT_EQ(ubt_task_tier_count_get(t), 2);
    EXPECT_STREQ(ubt_task_tier_name_get(t, 0), "client");
    EXPECT_STREQ(ubt_task_tier_name_get(t, 1), "server");
    EXPECT_EQ(ubt_task_tier_index_get(t, "server"), 1);
    EXPECT_EQ(ubt_task_tier_index_get(t, "client"), 0);
    EXPECT_EQ(ubt_task_tier_index_get(t, "Server"), -1) << "names compare exactly";
    EXPECT_EQ(ubt_task_tier_index_get(t, nullptr), -1);
}

// Adds nothing to KernelTest but a suite name of its own; TaskFileSearch builds on it.
class TaskFiles : public KernelTest {};

TEST_F(TaskFiles, TheSampleWalksAsWritten) {
    in_a_run([] {
        const UbtT_Task t = ubt_task_create("two_tier");
        ASSERT_EQ(ubt_task_valid(t), 0);
        // Both ids count from 1, which keeps them apart from the zero handle.
        EXPECT_EQ(t.file_id, 1);
        EXPECT_EQ(t.instance_id, 1);
        expect_sample_tiers(t);
        EXPECT_EQ(walk(t), kSampleRows);
        EXPECT_EQ(ubt_task_release(t), 0);
    });
}

TEST_F(TaskFiles, InstancesLiveUntilEveryTierIsDoneOrTheyAreReleased) {
    in_a_run([] {
        const UbtT_Task first = ubt_task_create("two_tier");
        const UbtT_Task second = ubt_task_create("two_tier");
        EXPECT_EQ(first.file_id, second.file_id) << "the file is loaded once";
        EXPECT_NE(first.instance_id, second.instance_id);
        EXPECT_EQ(ubt_task_state_get(first), nullptr) << "no state stored yet";
        // Only the addresses are stored, and each read is compared with the address that was set.
        // The variables live until the hook returns, after the last use of the state.
        int state1 = 1, state2 = 2, state3 = 3;
        EXPECT_EQ(ubt_task_state_set(first, &state1), 0);
        EXPECT_EQ(ubt_task_state_set(second, &state2), 0);
        EXPECT_EQ(ubt_task_state_get(first), &state1);
        EXPECT_EQ(ubt_task_state_get(second), &state2);
        EXPECT_EQ(ubt_task_state_set(first, &state3), 0) << "a later state replaces the earlier";
        EXPECT_EQ(ubt_task_state_get(first), &state3);

        EXPECT_EQ(ubt_task_tier_done(first, 0), 0);
        // The sample has two tiers. If this second mark of tier 0 counted as another one, the
        // instance would end while the server is still at work.
        EXPECT_EQ(ubt_task_tier_done(first, 0), 0) << "marking a tier again changes nothing";
        EXPECT_EQ(ubt_task_valid(first), 0) << "one tier is still to be done";
        EXPECT_EQ(ubt_task_valid(second), 0);
        EXPECT_EQ(ubt_task_state_get(second), &state2) << "the second instance is untouched";

        // The last missing tier ends the instance with no call of release. From here on every call
        // that needs the live instance answers -1 or nullptr.
        EXPECT_EQ(ubt_task_tier_done(first, 1), 0);
        EXPECT_EQ(ubt_task_valid(first), -1) << "every tier done: the instance has ended";
        EXPECT_EQ(ubt_task_state_get(first), nullptr);
        EXPECT_EQ(ubt_task_state_set(first, &state1), -1);
        // Tier 1 was marked with success a moment ago; the same call now fails because there is no
        // instance left to mark.
        EXPECT_EQ(ubt_task_tier_done(first, 1), -1);
        EXPECT_EQ(ubt_task_release(first), -1);
        expect_sample_tiers(first);
        EXPECT_EQ(walk(first), kSampleRows) << "the file still answers for an ended instance";

        EXPECT_EQ(ubt_task_valid(second), 0);
        EXPECT_EQ(ubt_task_state_get(second), &state2);
        EXPECT_EQ(ubt_task_release(second), 0);
        EXPECT_EQ(ubt_task_valid(second), -1);
        EXPECT_EQ(ubt_task_state_get(second), nullptr);
        EXPECT_EQ(ubt_task_release(second), -1) << "released once only";
        // Released instead of done, with the same outcome: the instance is gone and the file's
        // actions can still be walked.
        EXPECT_EQ(walk(second), kSampleRows);

        const UbtT_Task third = ubt_task_create("two_tier");
        EXPECT_EQ(third.instance_id, second.instance_id + 1) << "ids are never reused";
        ubt_task_release(third);
    });
}

// An action names its instance: the children of two instances' first
// actions differ only in that, and each marks its own instance done.
TEST_F(TaskFiles, AnActionsTaskIsItsOwnInstance) {
    in_a_run([] {
        const UbtT_Task a = ubt_task_create("two_tier");
        const UbtT_Task b = ubt_task_create("two_tier");
        const UbtT_Action open_b = ubt_task_first_action_get(b);
        // The sample's first action, open, has one dependent at its source, the request.
        const UbtT_Action request_b = ubt_action_child_get(open_b, UbtC_Selector_Source, 0);
        const UbtT_Action copy = request_b;  // as carried in a packet field
        EXPECT_TRUE(same(ubt_action_task_get(copy), b));
        // Nothing but the copied action is used to find the instance: both tiers are marked
        // through the task handle it gives, and that must end b and leave a alone.
        EXPECT_EQ(ubt_task_tier_done(ubt_action_task_get(copy), 0), 0);
        EXPECT_EQ(ubt_task_tier_done(ubt_action_task_get(copy), 1), 0);
        EXPECT_EQ(ubt_task_valid(b), -1);
        EXPECT_EQ(ubt_task_valid(a), 0) << "the other instance goes on";
        // b ended when its second tier was marked, so only a is left to release.
        ubt_task_release(a);
    });
}

TEST_F(TaskFiles, InvalidHandlesNamesAndIndexesAnswerTheirInvalidValues) {
    // Set at the very end of the hook. It shows that none of the invalid calls ended the run,
    // which a status alone would not tell.
    bool went_on = false;
    // The two extra directories make the names with a path lead to a real file: scenarios/two_tier
    // below the source directory, and ../scenarios/two_tier below tests. They must therefore be
    // refused for their form, not because nothing is there.
    auto r = run_with({kShipped, PMSIM_SOURCE_DIR, PMSIM_SOURCE_DIR "/tests"}, [&went_on](TmHookCtx &c) {
        if (c.invocation) return;
        const UbtT_Task t = ubt_task_create("two_tier");
        const UbtT_Action open = ubt_task_first_action_get(t);  // one dependent at its source
        // The sample has 8 actions with the indexes 0 to 7, so 8 is the first one past the end.
        const UbtT_Action far = {open.file_id, open.instance_id, 8, 0};
        // The same words as the valid first action except for the last one, which has to be 0.
        const UbtT_Action marked = {open.file_id, open.instance_id, 0, 1};
        // One instance has been made so far, so the next id has not been given out yet.
        const UbtT_Action unmade = {open.file_id, open.instance_id + 1, 0, 0};
        const UbtT_Task zero{};
        const UbtT_Action none{};
        int state = 0;
        struct Case {
            const char *what;
            std::function<bool()> invalid;
        };
        // Each entry makes a call that must fail and compares the answer with the invalid value of
        // its return type: -1, -1.0, nullptr or a zero handle. The lambdas refer to the locals
        // above, so they run inside the hook while t is still live.
        const Case cases[] = {
            {"zero task: valid", [&] { return ubt_task_valid(zero) == -1; }},
            {"zero task: release", [&] { return ubt_task_release(zero) == -1; }},
            {"zero task: state set", [&] { return ubt_task_state_set(zero, &state) == -1; }},
            {"zero task: state get", [&] { return ubt_task_state_get(zero) == nullptr; }},
            {"zero task: tier done", [&] { return ubt_task_tier_done(zero, 0) == -1; }},
            {"zero task: tier count", [&] { return ubt_task_tier_count_get(zero) == -1; }},
            {"zero task: tier name", [&] { return ubt_task_tier_name_get(zero, 0) == nullptr; }},
            {"zero task: tier index", [&] { return ubt_task_tier_index_get(zero, "client") == -1; }},
            {"zero task: first action", [&] { return is_zero(ubt_task_first_action_get(zero)); }},
            {"zero action: valid", [&] { return ubt_action_valid(none) == -1; }},
            {"zero action: task", [&] { return is_zero(ubt_action_task_get(none)); }},
            {"zero action: type", [&] { return ubt_action_type_get(none) == -1; }},
            {"zero action: tier", [&] { return ubt_action_tier_get(none, UbtC_Selector_Source) == -1; }},
            {"zero action: connection", [&] { return ubt_action_conn_index_get(none) == -1; }},
            {"zero action: bytes", [&] { return ubt_action_msg_size_get(none) == -1; }},
            {"zero action: seconds", [&] { return ubt_action_appl_delay_get(none) == -1.0; }},
            {"zero action: child count", [&] { return ubt_action_child_count_get(none, UbtC_Selector_Source) == -1; }},
            {"zero action: child", [&] { return is_zero(ubt_action_child_get(none, UbtC_Selector_Source, 0)); }},
            {"action index past the last",
             [&] { return ubt_action_valid(far) == -1 && ubt_action_type_get(far) == -1; }},
            {"fourth word not 0", [&] { return ubt_action_valid(marked) == -1; }},
            {"instance not made yet", [&] { return ubt_action_valid(unmade) == -1; }},
            {"missing name", [] { return is_zero(ubt_task_create("no_such_task")); }},
            {"NULL name", [] { return is_zero(ubt_task_create(nullptr)); }},
            {"empty name", [] { return is_zero(ubt_task_create("")); }},
            {"a directory in the name", [] { return is_zero(ubt_task_create("scenarios/two_tier")); }},
            {"a parent directory", [] { return is_zero(ubt_task_create("../scenarios/two_tier")); }},
            {"the extension given", [] { return is_zero(ubt_task_create("two_tier.task.json")); }},
            {"tier -1: done", [&] { return ubt_task_tier_done(t, -1) == -1; }},
            {"tier 2: done", [&] { return ubt_task_tier_done(t, 2) == -1; }},
            {"tier -1: name", [&] { return ubt_task_tier_name_get(t, -1) == nullptr; }},
            {"tier 2: name", [&] { return ubt_task_tier_name_get(t, 2) == nullptr; }},
            {"selector 2: tier", [&] { return ubt_action_tier_get(open, 2) == -1; }},
            {"selector 2: child count", [&] { return ubt_action_child_count_get(open, 2) == -1; }},
            {"selector 2: child", [&] { return is_zero(ubt_action_child_get(open, 2, 0)); }},
            {"child 1 of a list of one", [&] { return is_zero(ubt_action_child_get(open, UbtC_Selector_Source, 1)); }},
            {"child -1", [&] { return is_zero(ubt_action_child_get(open, UbtC_Selector_Source, -1)); }},
            {"child 0 of an empty list",
             [&] { return is_zero(ubt_action_child_get(open, UbtC_Selector_Destination, 0)); }},
        };
        for (const Case &k : cases) EXPECT_TRUE(k.invalid()) << k.what;
        // The failed calls included tier marks and a release, so this checks that none of them
        // reached t by mistake.
        EXPECT_EQ(ubt_task_valid(t), 0) << "none of it touched the instance";
        EXPECT_EQ(ubt_task_release(t), 0);
        went_on = true;
    });
    EXPECT_EQ(r.status, 0) << joined(r.fatal_lines);
    EXPECT_TRUE(went_on);
}

// Model directories of their own, under a fresh temporary directory.
class TaskFileSearch : public TaskFiles {
  protected:
    void SetUp() override {
        TaskFiles::SetUp();
        // mkdtemp replaces the six X in place and therefore needs a writable buffer. Afterwards
        // the string holds the name of the directory it made.
        std::string tmpl = (fs::temp_directory_path() / "pmsim_tasks_XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        // a and b serve as model directories, scn as the directory of a scenario file.
        for (const char *d : {"a", "b", "scn"}) fs::create_directories(root / d);
    }
    void TearDown() override {
        fs::remove_all(root);
        TaskFiles::TearDown();
    }
    // A task file of one tier of that name.
    void write(const fs::path &p, const std::string &tier) {
        // The tier name goes in three times because the source and destination of an action must
        // be tiers of the list. The stream is a temporary and closes at the end of the statement,
        // so the file is complete when write() returns.
        std::ofstream(p) << R"({"tiers": [")" << tier << R"("], "actions": [{"name": "d", "type": "done", "source": ")"
                         << tier << R"(", "destination": ")" << tier << R"("}]})";
    }
    std::string dir(const char *d) const { return (root / d).string(); }
    fs::path root;
};

TEST_F(TaskFileSearch, TheFirstModelDirectoryWithTheFileWins) {
    write(root / "a" / "pick.task.json", "from a");
    write(root / "b" / "pick.task.json", "from b");
    fs::create_directories(root / "a" / "folder.task.json");  // not a regular file
    write(root / "b" / "folder.task.json", "from b");
    write(root / "b" / "only_b.task.json", "only in b");
    auto r = run_with({dir("a"), dir("b")}, [](TmHookCtx &c) {
        if (c.invocation) return;
        // Each file names its one tier after the directory it was written to, so the tier name
        // tells which file was loaded.
        for (auto [name, tier] : {std::pair{"pick", "from a"}, {"folder", "from b"}, {"only_b", "only in b"}}) {
            const UbtT_Task t = ubt_task_create(name);
            EXPECT_STREQ(ubt_task_tier_name_get(t, 0), tier) << name;
            ubt_task_release(t);
        }
    });
    EXPECT_EQ(r.status, 0) << joined(r.fatal_lines);
}

// Files are found in the model directories only: one beside the scenario
// file is found when the scenario lists no directories (the scenario's own
// is the default), not when it names another.
TEST_F(TaskFileSearch, AFileBesideTheScenarioIsFoundOnlyWhenItsDirectoryIsAModelDirectory) {
    write(root / "scn" / "beside.task.json", "beside");
    for (bool listed : {true, false}) {
        // Both runs happen within one test, where the fixture's own setup does not come between
        // them.
        tm_reset();
        bool found = false;
        tm_hooks()["u"] = [&found](TmHookCtx &c) {
            if (c.invocation) return;
            const UbtT_Task t = ubt_task_create("beside");
            found = ubt_task_valid(t) == 0;
            ubt_task_release(t);
        };
        Scenario s;
        s.module("u");
        // Directory a exists but has no such file. In the other round the member is left out of
        // the scenario altogether.
        if (listed) s.top = dirs_member({dir("a")});
        simk::RunOptions o = options_for(s.text());
        // The test does not write an s.json: the scenario text comes from options_for, and the
        // path places it in scn, next to beside.task.json.
        o.scenario_path = (root / "scn" / "s.json").string();
        auto r = simk::run(o);
        EXPECT_EQ(r.status, 0) << joined(r.fatal_lines);
        EXPECT_EQ(found, !listed) << (listed ? "model_dirs names another directory" : "the default directory");
    }
}

// A name no directory had is not searched for again in the run, even once
// the file is there; the next run finds it.
TEST_F(TaskFileSearch, AFailedNameIsRememberedForTheRun) {
    const fs::path late = root / "a" / "late.task.json";
    std::vector<int> valid;
    // Used for both runs. It appends the validity of its two creates to the same vector, which
    // ends up with four entries.
    auto hook = [&](TmHookCtx &c) {
        if (c.invocation) return;
        for (int k = 0; k < 2; ++k) {
            const UbtT_Task t = ubt_task_create("late");
            valid.push_back(ubt_task_valid(t));
            ubt_task_release(t);
            // Written after the first create of the first run has failed, so the second create
            // meets a file that exists and must still answer -1. In the next run both creates
            // succeed, which gives -1, -1, 0, 0.
            if (!fs::exists(late)) write(late, "late");
        }
    };
    auto r = run_with({dir("a")}, hook);
    EXPECT_EQ(r.status, 0) << joined(r.fatal_lines);
    r = run_with({dir("a")}, hook);
    EXPECT_EQ(r.status, 0) << joined(r.fatal_lines);
    EXPECT_EQ(valid, (std::vector<int>{-1, -1, 0, 0}));
}

// Every rule of the format, one file of tests/data/task_files each: the
// run ends at the create with one message naming the file, the entry and
// the key.
TEST_F(TaskFiles, ABadFileEndsTheRunNamingTheFileTheActionAndTheKey) {
    struct Case {
        const char *name, *message;
    };
    // Each message is what follows the file name and a colon. It leads from the outside in: the
    // entry by index and name, then the key, then the reason, as in actions[1] "request":
    // "source": for the second action. Faults outside the actions start with the key or the tier.
    const Case cases[] = {
        {"not_json",
         "JSON syntax error at line 2, column 89 (byte 121): syntax error while parsing value - "
         "unexpected ']'; expected '[', '{', or a literal"},
        {"key_twice", "key \"bytes\" given twice in one object"},
        {"unknown_top_key", "unknown key \"comment\""},
        {"no_tiers", "\"tiers\": missing"},
        {"empty_tiers", "\"tiers\": empty (a task has at least one tier)"},
        {"tier_twice", "tiers[2]: \"client\" named twice (also tiers[0])"},
        {"tier_empty", "tiers[1]: empty name"},
        {"no_actions", "\"actions\": missing"},
        {"action_twice", "actions[2] \"a\": \"name\": \"a\" named twice (also actions[0] \"a\")"},
        {"type_sleep",
         "actions[0] \"nap\": \"type\": unknown type \"sleep\" (types: \"open\", \"close\", \"send\", "
         "\"wait\", \"final response\", \"done\")"},
        {"unknown_source", "actions[1] \"request\": \"source\": unknown tier \"db\""},
        {"send_no_connection", "actions[0] \"request\": \"connection\": missing (a send action names its connection)"},
        {"send_bytes_zero",
         "actions[0] \"request\": \"bytes\": 0 is out of range (an integer from 1 to 268435455 expected)"},
        {"wait_bytes", "actions[0] \"think\": \"bytes\": not allowed on a wait action (only a send action has bytes)"},
        {"seconds_negative", "actions[0] \"think\": \"seconds\": -0.1 is out of range (a number from 0 expected)"},
        {"wait_connection",
         "actions[0] \"think\": \"connection\": not allowed on a wait action (only open, close and "
         "send actions have one)"},
        {"open_same_tier",
         "actions[0] \"open\": \"destination\": \"client\" is the source tier too (an open action "
         "joins two different tiers)"},
        {"unknown_dependent", "actions[0] \"request\": \"at destination\": unknown action \"reply\""},
        {"dependent_twice", "actions[0] \"open\": \"at source\": \"request\" listed twice"},
        {"first_unknown", "\"first\": unknown action \"start\""},
        {"cycle", "actions[2] \"b\": \"at source\": cycle a -> b -> a"},
        {"connection_fraction", "actions[0] \"open\": \"connection\": expected an integer, got 1.5"},
        {"bytes_exponent", "actions[0] \"request\": \"bytes\": expected an integer, got 1000.0"},
    };
    for (const Case &c : cases) {
        tm_reset();
        // Stays false when ubt_task_create does not return, which is how a bad file differs from a
        // name that is not found.
        bool reached = false;
        auto r = run_with({kBadFiles}, [&](TmHookCtx &h) {
            if (h.invocation) return;
            ubt_task_create(c.name);
            reached = true;
        });
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_FALSE(reached) << c.name << ": the create ended the run";
        // Compares the whole text, the final newline included, so a second message would fail the
        // test as well.
        EXPECT_EQ(joined(r.fatal_lines), kBadFiles + "/" + c.name + ".task.json: " + c.message + "\n") << c.name;
    }
}

TEST_F(TaskFileSearch, AFileThatCannotBeReadEndsTheRun) {
    // Permission bits do not stop the superuser, so the read would succeed and the run would not
    // end.
    if (geteuid() == 0) GTEST_SKIP() << "the superuser reads any file";
    const fs::path locked = root / "a" / "locked.task.json";
    write(locked, "t");
    // Takes away the permission to read the file. The teardown can still delete it, since deleting
    // depends on the rights of the directory.
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    auto r = run_with({dir("a")}, [](TmHookCtx &c) {
        if (c.invocation == 0) ubt_task_create("locked");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(joined(r.fatal_lines), locked.string() + ": cannot read the task file (Permission denied)\n");
}

// The instances still valid when the run ends are counted: in the results
// file and, as any object left, by the fixtures' check.
TEST_F(TaskFiles, InstancesLeftValidAreCountedAtTheEnd) {
    // The process id keeps test programs that run at the same time from sharing one results file.
    const std::string path = (fs::temp_directory_path() / ("pmsim_ubt_" + std::to_string(getpid()) + ".sqlite"));
    // The round with 0 shows that ended instances are not counted, and the round with 1 that a
    // live one is.
    for (int left : {0, 1}) {
        tm_reset();
        auto r = run_with(
            {kShipped},
            [left](TmHookCtx &c) {
                if (c.invocation) return;
                // One instance ends by its tiers and one by release; neither may count. Only the
                // optional third is still valid at the end.
                const UbtT_Task done = ubt_task_create("two_tier");
                ubt_task_tier_done(done, 0);
                ubt_task_tier_done(done, 1);
                ubt_task_release(ubt_task_create("two_tier"));
                if (left) ubt_task_create("two_tier");
            },
            path);
        ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
        EXPECT_EQ(results_query(path, "SELECT value FROM run WHERE key = 'counter:leaked task instances'"),
                  (std::vector<std::vector<std::string>>{{std::to_string(left)}}));
        // Starts at -1 so that a missing entry is not taken for a count of 0: the entry must be
        // listed even when nothing was left.
        int counted = -1;
        for (const auto &[name, n] : r.leaks)
            if (name == "leaked task instances") counted = static_cast<int>(n);
        EXPECT_EQ(counted, left);
    }
    std::remove(path.c_str());
    // Taken while the instance left by the second round is in the count, and needed below as the
    // new baseline.
    const InUse now = in_use();
    // Turns the check around: it passes only if expect_none_left reports exactly one non-fatal
    // failure, and that one contains this text.
    EXPECT_NONFATAL_FAILURE(expect_none_left(before), "leaked task instances");
    before = now;  // the instance the teardown ended stays counted
}

TEST_F(TaskFiles, EachRunStartsWithNoFileAndIdsFromOne) {
    std::vector<UbtT_Task> made;
    auto hook = [&made](TmHookCtx &c) {
        if (c.invocation) return;
        // The check has to come before the creates. Files are numbered from 1 in every run, so
        // once the file is loaded again the old handle with file 1 would get an answer. In the
        // first run there is no old handle, and -1 is compared with itself.
        EXPECT_EQ(made.empty() ? -1 : ubt_task_tier_count_get(made.back()), -1)
            << "the last run's file is not loaded in this one";
        // The same name twice, for two instances of one file.
        for (const char *name : {"two_tier", "two_tier"}) {
            made.push_back(ubt_task_create(name));
            ubt_task_release(made.back());
        }
    };
    for (int run = 0; run < 2; ++run) {
        auto r = run_with({kShipped}, hook);
        EXPECT_EQ(r.status, 0) << joined(r.fatal_lines);
    }
    ASSERT_EQ(made.size(), 4u);
    for (size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(made[i].file_id, 1) << i;
        // Entries 0 and 1 come from the first run, 2 and 3 from the second, so the expected ids
        // are 1, 2, 1, 2.
        EXPECT_EQ(made[i].instance_id, static_cast<int>(i % 2) + 1) << i;
    }
}

// The kernel's records follow the live instances: a long run of instances
// made and ended one at a time keeps the table at its smallest; many alive
// at once grow it, and it shrinks again as they end.
TEST_F(TaskFiles, TheInstanceTableFollowsTheLiveInstances) {
    in_a_run([] {
        // If the table has no slots yet, there is no size to go by, and 64 is taken as the limit.
        const size_t smallest = simk::ubt_instance_slots() ? simk::ubt_instance_slots() : 64;
        for (int i = 0; i < 200000; ++i) {
            const UbtT_Task t = ubt_task_create("two_tier");
            // The tiers end in the opposite order to the other tests; the order makes no
            // difference to when the instance ends.
            ubt_task_tier_done(t, 1);
            ubt_task_tier_done(t, 0);
        }
        EXPECT_LE(simk::ubt_instance_slots(), smallest);
        std::vector<UbtT_Task> alive;
        for (int i = 0; i < 10000; ++i) alive.push_back(ubt_task_create("two_tier"));
        // With 10000 instances alive, 20000 slots mean a table at most half full. 32768 is the
        // first power of two from there on, so the two checks leave room for one doubling and no
        // more.
        EXPECT_GE(simk::ubt_instance_slots(), 20000u);
        EXPECT_LE(simk::ubt_instance_slots(), 32768u);
        // Every second instance goes first, and the others must still be found afterwards. That
        // would fail if removing or shrinking lost entries that are still live.
        for (size_t i = 0; i < alive.size(); i += 2) EXPECT_EQ(ubt_task_release(alive[i]), 0);
        for (size_t i = 1; i < alive.size(); i += 2) EXPECT_EQ(ubt_task_valid(alive[i]), 0) << i;
        for (size_t i = 1; i < alive.size(); i += 2) EXPECT_EQ(ubt_task_release(alive[i]), 0);
        EXPECT_LE(simk::ubt_instance_slots(), smallest);
        // 200000 from the loop and 10000 more: ids go on counting however small the table became
        // in between.
        EXPECT_EQ(alive.back().instance_id, 210000);
    });
}

// docs/task-files.md shows the shipped sample as it is (its first JSON
// block), so the page cannot drift from the file the tests walk.
TEST(TaskFilePage, ShowsTheShippedSample) {
    // Reads the file as it is, line ends included, so the comparison below is exact. A file that
    // cannot be opened is reported with its path and gives an empty text.
    auto text_of = [](const std::string &path) {
        std::ifstream in(path);
        EXPECT_TRUE(in) << path;
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string page = text_of(PMSIM_SOURCE_DIR "/docs/task-files.md");
    // The fence and its newline are 8 characters long, hence start + 8 for the first character of
    // the block and the same 8 taken off the length. The newline before the closing fence is part
    // of the block, so the sample file has to end with one.
    const size_t start = page.find("```json\n");
    ASSERT_NE(start, std::string::npos);
    const size_t end = page.find("```", start + 8);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(page.substr(start + 8, end - start - 8), text_of(kShipped + "/two_tier.task.json"));
}

// ---- the reader on its own ----

std::string read_error(const std::string &text) {
    simk::UbtFile f;
    std::string error;
    // An accepted file gives an empty text, which fails a comparison with any expected message.
    // The name t.task.json is used for the messages only, as the text is passed in directly.
    return simk::ubt_file_read(text, "t.task.json", f, error) ? "" : error;
}

// Files at the edges of the rules that are accepted, with what they give.
TEST(TaskFileReader, FilesAtTheEdgesOfTheRules) {
    // Ends in a comma and a space so that further members can follow directly. one() completes it
    // to a whole file with a single action.
    const std::string tiers = R"("tiers": ["a", "b"], )";
    auto one = [&](const std::string &action) { return "{" + tiers + R"("actions": [)" + action + "]}"; };
    struct Case {
        const char *what;
        std::string text;
        // Gets the file as read and looks at the values the case is about.
        std::function<void(const simk::UbtFile &)> check;
    };
    const Case cases[] = {
        {"the largest connection and bytes",
         one(R"({"name": "s", "type": "send", "source": "a", "destination": "b", "connection": 2147483647,
                 "bytes": 268435455})"),
         [](const simk::UbtFile &f) {
             EXPECT_EQ(f.actions[0].connection, 2147483647);
             EXPECT_EQ(f.actions[0].bytes, 268435455);
         }},
        {"a wait of 0 s between two tiers",
         one(R"({"name": "w", "type": "wait", "source": "a", "destination": "b", "seconds": 0})"),
         [](const simk::UbtFile &f) { EXPECT_EQ(f.actions[0].seconds, 0.0); }},
        {"no \"first\": the first action; unreachable actions and a description",
         "{" + tiers + R"("description": "x", "actions": [
             {"name": "x", "type": "done", "source": "a", "destination": "a"},
             {"name": "y", "type": "final response", "source": "b", "destination": "b", "at source": ["x"]}]})",
         [](const simk::UbtFile &f) { EXPECT_EQ(f.first, 0); }},
        {"one action in both lists, and two paths to one action (no cycle)",
         "{" + tiers + R"("first": "top", "actions": [
             {"name": "end", "type": "done", "source": "b", "destination": "b"},
             {"name": "left", "type": "wait", "source": "a", "destination": "a", "seconds": 1, "at source": ["end"]},
             {"name": "top", "type": "send", "source": "a", "destination": "b", "connection": 3, "bytes": 8,
              "at source": ["left", "end"], "at destination": ["left"]}]})",
         [](const simk::UbtFile &f) {
             // "first" is given as a name and kept as an index: top is the third action, so 2,
             // although it is not at the start of the list.
             EXPECT_EQ(f.first, 2);
             const simk::UbtFileAction &top = f.actions[2];
             EXPECT_EQ(top.child_count[simk::kUbtSource], 2);
             // All lists of dependents share one array: child_start says where a list begins,
             // child_count how long it is, and the entries are action indexes. The source list of
             // top is left, end, so its second entry is 0 for end; its destination list holds 1
             // for left.
             EXPECT_EQ(f.dependents[top.child_start[simk::kUbtSource] + 1], 0);
             EXPECT_EQ(f.dependents[top.child_start[simk::kUbtDestination]], 1);
         }},
    };
    for (const Case &c : cases) {
        simk::UbtFile f;
        std::string error;
        // Has to stop the test on failure, since the checks index into actions that a refused file
        // may not have.
        ASSERT_TRUE(simk::ubt_file_read(c.text, "t.task.json", f, error)) << c.what << ": " << error;
        c.check(f);
    }
}

// Values just past the edges, and keys of the wrong kind of value.
TEST(TaskFileReader, ValuesPastTheEdgesAreRefused) {
    // The start of a valid send action, cut off before the members under test. The loop closes it
    // with }]}, so whatever is refused lies in the members of the case.
    const std::string head = R"({"tiers": ["a", "b"], "actions": [{"name": "s", "type": "send", "source": "a",
        "destination": "b", )";
    struct Case {
        std::string members, message;
    };
    // The limits are missed by one: 2147483648 against 2147483647, and 268435456 against
    // 268435455. 18446744073709551616 is 2 to the power 64, too large for any 64-bit integer, so
    // it arrives as a floating-point number and is refused for its kind, not for its range.
    const Case cases[] = {
        {R"("connection": 2147483648, "bytes": 1)",
         R"("connection": 2147483648 is out of range (an integer from 0 to 2147483647 expected))"},
        {R"("connection": -1, "bytes": 1)",
         R"("connection": -1 is out of range (an integer from 0 to 2147483647 expected))"},
        {R"("connection": 0, "bytes": 268435456)",
         R"("bytes": 268435456 is out of range (an integer from 1 to 268435455 expected))"},
        {R"("connection": 0, "bytes": 18446744073709551616)",
         R"("bytes": expected an integer, got 1.8446744073709552e+19)"},
        {R"("connection": 0, "bytes": "10")", R"("bytes": expected an integer, got "10")"},
        {R"("connection": 0, "bytes": 1, "seconds": 1)",
         R"("seconds": not allowed on a send action (only a wait action has seconds))"},
        {R"("connection": 0, "bytes": 1, "at source": "t")",
         R"("at source": expected a list of action names, got "t")"},
        {R"("connection": 0, "bytes": 1, "at source": [1])",
         R"("at source": expected a list of action names, got [1])"},
        {R"("connection": 0, "bytes": 1, "colour": 1)", R"(unknown key "colour")"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(read_error(head + c.members + "}]}"), "t.task.json: actions[0] \"s\": " + c.message) << c.members;
    // Faults outside a named action have a shorter prefix: the file itself, a top-level key, or an
    // entry given by its index alone because it has no name to show.
    EXPECT_EQ(read_error("[1]"), "t.task.json: task file: expected an object, got [1]");
    EXPECT_EQ(read_error(R"({"tiers": ["a"], "description": 1, "actions": []})"),
              "t.task.json: \"description\": expected a string, got 1");
    EXPECT_EQ(read_error(R"({"tiers": ["a"], "actions": [7]})"), "t.task.json: actions[0]: expected an object, got 7");
}

// A chain of any length is read and walked without recursion; a link from
// its end back to its start is a cycle, shown by its ends and its length.
TEST(TaskFileReader, LongChainsAndLongCycles) {
    // Action i names action i + 1 as its dependent, and the last one names action 0 if the chain
    // is closed. chain(3, true) gives 0 -> 1 -> 2 -> 0. An open chain leaves the list out of its
    // last action.
    auto chain = [](int n, bool closed) {
        std::string t = R"({"tiers": ["a", "b"], "actions": [)";
        for (int i = 0; i < n; ++i) {
            const std::string next = i + 1 < n ? std::to_string(i + 1) : (closed ? "0" : "");
            t += std::string(i ? "," : "") + R"({"name": ")" + std::to_string(i) +
                 R"(", "type": "send", "source": "a", "destination": "b", "connection": 0, "bytes": 1)" +
                 (next.empty() ? "" : R"(, "at destination": [")" + next + "\"]") + "}";
        }
        return t + "]}";
    };
    simk::UbtFile f;
    std::string error;
    ASSERT_TRUE(simk::ubt_file_read(chain(50000, false), "t.task.json", f, error)) << error;
    EXPECT_EQ(f.actions.size(), 50000u);
    // The fault is reported at the last action, whose link closes the cycle. Of the 50000 names
    // the message shows the first five, the last five and the return to the start, then the total.
    EXPECT_EQ(read_error(chain(50000, true)),
              "t.task.json: actions[49999] \"49999\": \"at destination\": cycle 0 -> 1 -> 2 -> 3 -> 4 -> ... -> "
              "49995 -> 49996 -> 49997 -> 49998 -> 49999 -> 0 (50000 actions)");
    // Twelve actions are still shown in full, without a count.
    EXPECT_EQ(read_error(chain(12, true)),
              "t.task.json: actions[11] \"11\": \"at destination\": cycle 0 -> 1 -> 2 -> "
              "3 -> 4 -> 5 -> 6 -> 7 -> 8 -> 9 -> 10 -> 11 -> 0");
    // The shortest cycle: a single action that lists itself as its dependent.
    EXPECT_EQ(read_error(chain(1, true)), "t.task.json: actions[0] \"0\": \"at destination\": cycle 0 -> 0");
}

}  // namespace
