// The task description publisher of scenarios/app_node_models.json's node
// model "task_config": what a probe finds under "Task Descriptions" at its
// first zero-delay self interrupt (before the application configuration
// looks the tasks up), whatever the order of the nodes; the defaults of
// what a row leaves out; the rows it refuses, each with one message naming
// the module, the row and the attribute; and that its records go at the
// end of the run.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "gna_custom_support.h"
#include "kernel_test_support.h"
#include "nmu_data_def.h"
#include "nmu_dist_support.h"

namespace {

// Whole simulation runs are started from JSON scenario texts, and the published records are
// checked from a probe callback while the run is going on. For accepted rows the callback finds
// each task by its name and compares its fields, reading distributions by drawing one outcome, and
// the run must then end with status 0. For refused rows the callback must not be reached at all,
// and the run's fatal lines are compared instead. The test bodies share only the row texts and the
// small helpers that build a scenario, look up a task and draw an outcome.
class TaskDescPublisher : public mt::FreshLibrary {};

// The rows of the two tasks the tests publish.
const char *const kTasks = R"J(
  {"Task Name": "Query", "Phases": [
    {"Phase Name": "Ask", "Dependency": "Independent", "Source": "Client", "Destination": "Server",
     "Request Size": "constant (1000)", "Response Size": "constant (1400)", "End Marker Mode": 3},
    {"Phase Name": "Think", "Dependency": "Previous Phase", "Source": "Previous Source",
     "Destination": "Not Applicable", "Init Time": "constant (0.5)"}]},
  {"Task Name": "Replay", "UBO Task File": "two_tier"})J";

// A "task_config" node "tasks" with the rows given and a probe node, the
// probe's node first when probe_first.
std::string scenario(const std::string &rows, bool probe_first = false) {
    // The rows are pasted unchanged between the brackets of the list, so the caller passes JSON
    // objects separated by commas, without brackets of its own. The node name "tasks" and the
    // module name "config" come back in the refusal message as "tasks.config"; renaming either
    // breaks that test.
    const std::string tasks =
        R"J({"name": "tasks", "model": "task_config", "modules": {"config": {"Task Descriptions": [)J" + rows + "]}}}";
    const std::string probe = R"J({"name": "p", "model": "probe_node"})J";
    // The two texts for probe_first differ only in the order of the node list, so a result that
    // differs between them comes from that order alone.
    return R"J({"name": "t", "include": ["app_node_models.json"], "attributes": {"duration": 1.0},
      "node_models": {"probe_node": {"modules": [{"name": "probe", "process model": "tm_hook"}]}},
      "nodes": [)J" +
           (probe_first ? probe + ", " + tasks : tasks + ", " + probe) + "]}";
}

// The lookup yields an untyped pointer, and the cast trusts that entries of this table are task
// descriptions. A null result stays null, so callers assert on it before they read a field.
GnaT_Custom_Task_Desc *task_of(const char *name) {
    return static_cast<GnaT_Custom_Task_Desc *>(nmu_data_def_entry_access("Task Descriptions", name));
}

// The -1 stands for a missing handle. No expected value in these tests is negative, so a missing
// distribution shows up as a labelled mismatch. Only the handle itself is guarded: the parameter
// record that holds it must exist.
double outcome(NmuT_Dist_Handle *d) { return d != nullptr ? nmu_dist_outcome(d) : -1.0; }

TEST_F(TaskDescPublisher, PublishesTheRowsBeforeTheFirstZeroDelayStep) {
    for (bool probe_first : {false, true}) {
        SCOPED_TRACE(probe_first ? "probe node first" : "probe node last");
        // A failed ASSERT inside the callback leaves only the callback, and a callback that is
        // never called fails nothing. The count, raised as the callback's last step, must be 1 at
        // the end, which proves one complete pass per run.
        int checked = 0;
        const simk::RunResult r = mt::run_with_probe(
            scenario(kTasks, probe_first), 1, [] {},
            [&] {
                GnaT_Custom_Task_Desc *query = task_of("Query"), *replay = task_of("Replay");
                ASSERT_NE(query, nullptr);
                ASSERT_NE(replay, nullptr);
                // This has to be fatal, because phases[0] and phases[1] are read below.
                ASSERT_EQ(query->phase_count, 2);
                EXPECT_EQ(replay->phase_count, 0);
                EXPECT_EQ(replay->phases, nullptr);
                EXPECT_EQ(query->ubo_file_name, nullptr) << "a task of phases";
                EXPECT_STREQ(replay->ubo_file_name, "two_tier");
                EXPECT_STREQ(query->task_name, "Query");
                EXPECT_STREQ(replay->task_name, "Replay");
                // Phases keep the order of their rows: "Ask" is entry 0 and "Think" entry 1.
                const GnaT_Custom_Phase_Desc *ask = query->phases[0], *think = query->phases[1];
                const struct {
                    const char *what;
                    // Holding the text as std::string makes the comparison one of contents, not of
                    // addresses. It needs a non-null source, so a field that may be null is
                    // checked by pointer instead, as ubo_file_name is above.
                    std::string got, expected;
                } texts[] = {
                    {"Ask name", ask->phase_name, "Ask"},
                    {"Ask dependency", ask->dependency, "Independent"},
                    {"Ask source", ask->source, "Client"},
                    {"Ask destination", ask->destination, "Server"},
                    {"Think name", think->phase_name, "Think"},
                    {"Think dependency", think->dependency, "Previous Phase"},
                    {"Think source", think->source, "Previous Source"},
                    {"Think destination", think->destination, "Not Applicable"},
                };
                for (const auto &t : texts) EXPECT_EQ(t.got, t.expected) << t.what;
                // Ask's own values, and the defaults of everything it leaves out.
                const struct {
                    const char *what;
                    double got, expected;
                } numbers[] = {
                    {"request size", outcome(ask->req_params->request_size), 1000},
                    {"response size", outcome(ask->resp_params->response_size), 1400},
                    {"Think's init time", outcome(think->req_params->init_time), 0.5},
                    {"init time", outcome(ask->req_params->init_time), 0},
                    {"transaction count", outcome(ask->req_params->transaction_count), 1},
                    {"request generation time", outcome(ask->req_params->request_generation_time), 0},
                    {"request packet count", outcome(ask->req_params->request_packet_count), 1},
                    {"response delay", outcome(ask->resp_params->response_delay), 0},
                    {"response packet count", outcome(ask->resp_params->response_packet_count), 1},
                    {"end marker mode", double(ask->end_marker_mode), 3},
                    {"Think's end marker mode", double(think->end_marker_mode), 0},
                    {"transaction relation", double(ask->transaction_relation), 0},
                    {"connection limit", double(ask->connection_limit), 1},
                    {"connection reuse", double(ask->connection_reuse), 0},
                };
                // Exact equality is enough: the distributions are constants, and values such as
                // 0.5 and 1400 have an exact double form.
                for (const auto &n : numbers) EXPECT_EQ(n.got, n.expected) << n.what;
                for (const GnaT_Custom_Phase_Desc *p : {ask, think}) {
                    EXPECT_EQ(p->resp_params->unused_1, nullptr);
                    EXPECT_EQ(p->resp_params->unused_2, nullptr);
                    EXPECT_EQ(p->resp_params->unused_5, nullptr);
                }
                checked++;
            },
            "");
        EXPECT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
        EXPECT_EQ(checked, 1);
    }
}

// A row without phases, nothing else given: the schema's defaults are what
// the code falls back to, so a module without the schema reads the same.
TEST_F(TaskDescPublisher, AModuleWithoutTheSchemaFallsBackToTheSameDefaults) {
    // Nothing is included here, and the inline row schema knows only "Task Name", "Phases" and
    // "Phase Name". The other attributes are therefore absent, not filled in by a schema. Node "n"
    // sets no rows, so the one row comes from the attribute's own "default".
    const std::string text = R"J({"name": "t", "attributes": {"duration": 1.0},
      "node_models": {"nm": {"modules": [{"name": "config", "process model": "gna_task_desc_publisher",
        "attributes": {"Task Descriptions": {"type": "compound", "row": {"Task Name": "",
          "Phases": {"type": "compound", "row": {"Phase Name": ""}, "default": []}},
          "default": [{"Task Name": "Bare", "Phases": [{"Phase Name": "Only"}]}]}}},
        {"name": "probe", "process model": "tm_hook"}]}},
      "nodes": [{"name": "n", "model": "nm"}]})J";
    const simk::RunResult r = mt::run_with_probe(
        text, 1, [] {},
        [] {
            GnaT_Custom_Task_Desc *bare = task_of("Bare");
            ASSERT_NE(bare, nullptr);
            ASSERT_EQ(bare->phase_count, 1);
            const GnaT_Custom_Phase_Desc *only = bare->phases[0];
            EXPECT_EQ(bare->ubo_file_name, nullptr);
            EXPECT_STREQ(only->dependency, "Independent");
            // An absent source reads as an empty text, while the absent task file name above reads
            // as null.
            EXPECT_STREQ(only->source, "");
            EXPECT_EQ(outcome(only->req_params->transaction_count), 1);
            EXPECT_EQ(outcome(only->resp_params->response_size), 0);
            EXPECT_EQ(only->connection_limit, 1);
        },
        "");
    EXPECT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
}

// Rows count from 0 at both levels, and a duplicate is reported at its later row: phases X, Y, X
// give row 2. The numeric cases sit just outside their limits, 4 and -1 for 0 to 3, and 0 for a
// minimum of 1.
TEST_F(TaskDescPublisher, RefusedRowsEndTheRunNamingTheRowAndTheAttribute) {
    const struct {
        const char *what;
        // An owning string is needed because the overlong name, 1100 characters against a limit of
        // 1022, is put together at run time.
        std::string rows;
        std::string line;
    } cases[] = {
        {"a task name twice", R"J({"Task Name": "A", "UBO Task File": "f"}, {"Task Name": "A", "UBO Task File": "g"})J",
         R"(Row 1 of "Task Descriptions", "Task Name": "A" is given twice.)"},
        {"an empty task name", R"J({"UBO Task File": "f"})J", R"(Row 0 of "Task Descriptions", "Task Name" is empty.)"},
        {"two phases of one name",
         R"J({"Task Name": "A", "UBO Task File": "f"},
             {"Task Name": "B", "Phases": [{"Phase Name": "X"}, {"Phase Name": "Y"}, {"Phase Name": "X"}]})J",
         R"(Row 1 of "Task Descriptions", row 2 of "Phases", "Phase Name": "X" is given twice in the task.)"},
        {"an end marker mode above 3", R"J({"Task Name": "A", "Phases": [{"Phase Name": "X", "End Marker Mode": 4}]})J",
         R"(Row 0 of "Task Descriptions", row 0 of "Phases", "End Marker Mode": 4 is outside 0 to 3.)"},
        {"an end marker mode below 0",
         R"J({"Task Name": "A", "Phases": [{"Phase Name": "X"}, {"Phase Name": "Y", "End Marker Mode": -1}]})J",
         R"(Row 0 of "Task Descriptions", row 1 of "Phases", "End Marker Mode": -1 is outside 0 to 3.)"},
        {"a connection limit below 1",
         R"J({"Task Name": "A", "Phases": [{"Phase Name": "X", "Connection Limit": 0}]})J",
         R"(Row 0 of "Task Descriptions", row 0 of "Phases", "Connection Limit": 0 is below 1.)"},
        {"neither phases nor a task file", R"J({"Task Name": "A", "UBO Task File": "f"}, {"Task Name": "Empty"})J",
         R"(Row 1 of "Task Descriptions", "Phases" has no row and "UBO Task File" is empty.)"},
        {"a distribution the loader refuses",
         R"J({"Task Name": "A", "Phases": [{"Phase Name": "X", "Request Size": "exponential (mean)"}]})J",
         R"L(Row 0 of "Task Descriptions", row 0 of "Phases", "Request Size": "exponential (mean)" is not a distribution.)L"},
        {"a text too long", R"J({"Task Name": ")J" + std::string(1100, 'a') + R"J(", "UBO Task File": "f"})J",
         R"(Row 0 of "Task Descriptions", "Task Name" is longer than 1022 characters.)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        bool probed = false;
        const simk::RunResult r = mt::run_with_probe(
            scenario(c.rows), 1, [] {}, [&] { probed = true; }, "");
        EXPECT_EQ(r.status, 1);
        // The refusal ends the run before the probe's turn, even where an earlier row was valid,
        // as with the first "A" of the repeated task name.
        EXPECT_FALSE(probed);
        // The complete list of fatal lines is compared, so an additional message fails the case
        // just as a missing one does. The first two lines are the same for each case; only the
        // third depends on the row.
        EXPECT_EQ(kt::joined(r.fatal_lines), kt::joined({"Error in the task description publisher:",
                                                         "In the task description publisher tasks.config:", c.line}));
    }
}

}  // namespace
