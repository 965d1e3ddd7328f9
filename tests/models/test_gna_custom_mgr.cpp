// The custom application manager over the custom client, on a
// client "c" and a server "s" (both "app_host", over one link): the tasks
// are published by the "task_config" node, the application "Custom App" is
// started once on "c" from 15 to 35 s by the profile "P". Each case gives
// the custom description's task rows and ordering and the task
// descriptions; the run is traced under "gna_custom" (and "gna_ubo") and
// its statistics are kept.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "custom/gna_custom_mgr.h"
#include "custom_mgr_probe.h"
#include "gna_app_records.h"
#include "gna_custom_support.h"
#include "gna_support.h"
#include "gna_ubo_support.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_resource_support.h"
#include "results.h"
#include "results_query.h"
#include "run.h"
#include "tm_hooks.h"
#include "util.h"

namespace {

class CustomMgr : public mt::FreshLibrary {};

struct World {
    std::string task_rows = R"J({"Task Name": "A", "Task Weight": 1})J";  // the description's "Task Description"
    int ordering = 1;
    std::string tasks;                     // rows of "Task Descriptions"
    std::string client_app;                // more attributes of "c"'s "app"
    std::string server_app;                // more attributes of "s"'s "app"
    const char *served_tier = nullptr;     // a tier "c" serves ("UBO Tier Configuration"; "s" serves "server")
    int workstation = 1;                   // c's "Workstation Type"
    std::string more_apps;                 // more rows of "Application Definitions" (each after ", ")
    std::string more_profile_apps;         // more rows of P's "Applications", run one after another
};

// A process interrupt the probe sends to c's first custom manager: at, code
// and, unless task is -2, a "gna_custom_cli_info" with that task and phase 0;
// with self, a self interrupt of that code delivered to it directly.
struct Send {
    double at;
    int code, task;
    bool self = false;
};
std::vector<Send> sends;

// The CPU jobs of c's first custom manager (the one registered at 20 s)
// pending at 40 s, or -1 before that.
int jobs_after_end = -1;

// The client records in the session table of that manager at 30 s (after
// its task, before its end), or -1 before that.
int sessions_at_30 = -1;

// Run at each of the times with the first custom manager of c then
// registered, when set.
std::vector<double> inspect_at;
std::function<void(Prohandle manager)> inspect;

struct Outcome {
    simk::RunResult result;
    std::vector<std::string> odb;  // "<time> <line>"
    std::string results;
    std::vector<std::string> log;  // the texts of the log entries
};

// A task of one CPU phase of init time seconds, sourced on the client.
std::string cpu_task(const std::string &name, double seconds = 0.5) {
    char text[256];
    std::snprintf(text, sizeof text,
                  R"J({"Task Name": "%s", "Phases": [{"Phase Name": "Work", "Source": "Client",
                      "Destination": "Not Applicable", "Init Time": "constant (%g)"}]})J",
                  name.c_str(), seconds);
    return text;
}

// A task of one phase "Ask" from the client to "server": transactions
// 1000-byte requests, each answered by one 1400-byte packet.
std::string ask_task(int relation, int transactions, int limit, int reuse, int end_marker) {
    char text[512];
    std::snprintf(text, sizeof text,
                  R"J({"Task Name": "A", "Phases": [{"Phase Name": "Ask", "Source": "Client", "Destination": "Server",
                      "Transaction Count": "constant (%d)", "Transaction Relation": %d, "Connection Limit": %d,
                      "Connection Reuse": %d, "End Marker Mode": %d, "Request Size": "constant (1000)",
                      "Request Generation Time": "constant (0.25)", "Response Size": "constant (1400)"}]})J",
                  transactions, relation, limit, reuse, end_marker);
    return text;
}

std::string weighted(const std::vector<std::pair<std::string, int>> &rows) {
    std::string out;
    for (const auto &[name, weight] : rows)
        out += (out.empty() ? "" : ", ") + std::string(R"J({"Task Name": ")J") + name + R"J(", "Task Weight": )J" +
               std::to_string(weight) + "}";
    return out;
}

Outcome run_world(const World &w, const std::string &name) {
    Outcome out;
    out.results = testing::TempDir() + "custom_mgr_" + name + ".results.sqlite";
    std::remove(out.results.c_str());
    jobs_after_end = -1;
    sessions_at_30 = -1;
    tm_hooks()["probe"] = [](TmHookCtx &ctx) {
        static Prohandle manager;
        if (ctx.invocation == 0) {
            prim_intrpt_schedule_self(20.0, 1);
            prim_intrpt_schedule_self(30.0, 3);
            if (inspect)
                for (double t : inspect_at) prim_intrpt_schedule_self(t, 4);
            prim_intrpt_schedule_self(40.0, 2);
            for (size_t i = 0; i < sends.size(); i++) prim_intrpt_schedule_self(sends[i].at, 10 + (int)i);
            return;
        }
        if (prim_intrpt_type() != PRIMC_INTRPT_SELF) return;
        if (prim_intrpt_code() >= 10 && prim_prg_list_size(gna_global_custom_mgr_lptr) > 0) {
            const Send &send = sends[prim_intrpt_code() - 10];
            const Prohandle to =
                static_cast<GnaT_Custom_Mgr_Entry *>(prim_prg_list_access(gna_global_custom_mgr_lptr, 0))->manager;
            if (send.self) {
                simk::deliver_to(simk::process_get(to), PRIMC_INTRPT_SELF, send.code, -1, simk::IciRef{},
                                 PRIMC_OBJID_INVALID);
                return;
            }
            Ici *ici = nullptr;
            if (send.task != -2) {
                ici = prim_ici_create(GnaC_Custom_Cli_Info_Ici_Format);
                prim_ici_attr_set(ici, GnaC_Cci_Task_Index, send.task);
                prim_ici_attr_set(ici, GnaC_Cci_Phase_Index, 0);
            }
            prim_ici_install(ici);
            prim_intrpt_schedule_process(to, prim_sim_time(), send.code);
            prim_ici_install(nullptr);
            return;
        }
        if ((prim_intrpt_code() == 1 || prim_intrpt_code() == 4) && prim_prg_list_size(gna_global_custom_mgr_lptr) > 0)
            manager = static_cast<GnaT_Custom_Mgr_Entry *>(prim_prg_list_access(gna_global_custom_mgr_lptr, 0))->manager;
        if (prim_intrpt_code() == 4) inspect(manager);
        if (prim_intrpt_code() == 3) {
            auto *table = custom_mgr_value<NmuT_Dt_Table *>(manager, "session_record_handle");
            sessions_at_30 = table != nullptr ? prim_prg_list_size(nmu_dt_inuse_keys_list_get(table)) : 0;
        }
        if (prim_intrpt_code() == 2) {
            PrgT_List *jobs = Nmu_Resource_Self_Job_List_Get(
                Nmu_Resource_Handle_Get(prim_topo_parent(prim_id_self()), 0, "CPU"), &manager);
            jobs_after_end = prim_prg_list_size(jobs);
            prim_prg_list_destroy(jobs);
        }
    };
    // The UBO tiers: "client" and "server" of the sample file, the one
    // c serves and "server" on s.
    const std::string tier_info =
        w.served_tier == nullptr ? "" : R"J(, "UBO Tier Information": [{"Tier Name": "client", "Listening Port": -1},
          {"Tier Name": "server", "Listening Port": -1}])J";
    const std::string client_tiers =
        w.served_tier == nullptr ? "" : std::string(R"J(, "UBO Tier Configuration": [{"Tier Name": ")J") + w.served_tier + "\"}]";
    const std::string server_tiers =
        w.served_tier == nullptr ? "" : R"J(, "UBO Tier Configuration": [{"Tier Name": "server"}])J";
    const std::string text = R"J({"name": "t", "include": ["app_node_models.json"], "attributes": {"duration": 60.0},
      "node_models": {"probed_host": {"extends": "app_host",
        "modules": [{"name": "probe", "process model": "tm_hook"}]}},
      "nodes": [
        {"name": "apps", "model": "app_config", "modules": {"config": {"Application Definitions": [
          {"Name": "Custom App", "Description": [{"Custom": [{"Task Description": [)J" +
                             w.task_rows + R"J(], "Task Ordering": )J" + std::to_string(w.ordering) +
                             R"J(, "Transport Protocol": "tcp", "Type of Service": 0}]}]})J" + w.more_apps + R"J(])J" + tier_info +
                             R"J(}}},
        {"name": "profiles", "model": "profile_config", "modules": {"config": {"Profile Specification": [
          {"Profile Name": "P", "Operation Mode": 1, "Start Time": "constant (10)", "Duration": "End of Simulation",
           "Repeatability": [{"Number of Repetitions": "None"}],
           "Applications": [{"Name": "Custom App", "Start Time Offset": "constant (5)",
                             "Duration": "constant (20)"})J" +
                             w.more_profile_apps + R"J(]}]}}},
        {"name": "tasks", "model": "task_config", "modules": {"config": {"Task Descriptions": [)J" +
                             w.tasks + R"J(]}}},
        {"name": "c", "model": "probed_host", "modules": {"app": {"Workstation Type": )J" +
                             std::to_string(w.workstation) + R"J(,
          "Supported Profiles": [{"Profile Name": "P"}], "Source Preferences": [{"Symbolic Name": "Client"}],
          "Destination Preferences": [{"Symbolic Name": "Server",
            "Actual Name": [{"Name": "server", "Selection Weight": 1.0}]}])J" +
                             w.client_app + client_tiers + R"J(}}},
        {"name": "s", "model": "app_host", "modules": {"tpal": {"Address": "server"},
          "app": {"Workstation Type": 1, "Services": [{"Name": "Custom App"}])J" +
                             w.server_app + server_tiers + R"J(}}}],
      "links": [{"name": "link", "kind": "duplex", "attributes": {"data rate": 1000000.0, "delay": 0.001},
        "ends": [{"node": "c", "transmitter": "tx0", "receiver": "rx0"},
                 {"node": "s", "transmitter": "tx0", "receiver": "rx0"}]}]})J";
    // The model library first: the clients' connections run over its TCP.
    simk::RunOptions o = mt::with_model_library_first(text);
    o.results_path = out.results;
    o.record_all_values = true;
    o.trace_labels = {"gna_custom", "gna_ubo"};
    o.odb_sink = [&out](const std::string &l) {
        char now[32];
        std::snprintf(now, sizeof now, "%g ", prim_sim_time());
        out.odb.push_back(now + l);
    };
    out.result = simk::run(o);
    tm_hooks().erase("probe");
    for (const simk::LogEntry &e : simk::log_entries()) out.log.push_back(e.text);
    for (const auto &[counter, n] : out.result.leaks) EXPECT_EQ(n, 0) << counter;
    return out;
}

int count_of(const Outcome &o, const std::string &part) {
    int n = 0;
    for (const std::string &l : o.odb) n += l.find(part) != std::string::npos;
    return n;
}

// The values of the local statistic name of owner at index, in write order.
std::vector<double> values_of(const Outcome &o, const std::string &name, int index,
                              const std::string &owner = "c.app") {
    const auto ids = kt::results_query(o.results, "SELECT id FROM statistic WHERE owner = '" + owner +
                                                      "' AND name = '" + name + "' AND idx = " + std::to_string(index));
    return ids.size() == 1 ? kt::results_stat_values(o.results, ids[0][0]) : std::vector<double>{};
}

const char *const kTaskTime = "Client Custom Application.Task Response Time (seconds)";
const char *const kAppTime = "Client Custom Application.Application Response Time (sec)";

TEST_F(CustomMgr, TaskOrderingStartsTheTasks) {
    struct Case {
        const char *what;
        World world;
        std::vector<std::vector<double>> task_times;  // per statistic index 0, 1, 2
        std::vector<double> app_times;                // at the first task's index
        int app_index;
        int warnings;  // "is specified more then once while in Concurrent mode"
    };
    const std::string abc = cpu_task("A") + ", " + cpu_task("B", 1.0) + ", " + cpu_task("C", 2.0);
    const Case cases[] = {
        {"serial: each task at the previous one's end",
         {weighted({{"A", 1}, {"B", 1}, {"C", 1}}), 1, abc, ""},
         {{0.5}, {1.0}, {2.0}},
         {3.5},
         0,
         0},
        {"random: both tasks once, the application time after the last",
         {weighted({{"A", 1}, {"B", 3}}), 0, abc, ""},
         {{0.5}, {1.0}, {}},
         {1.5},
         -1,
         0},
        {"concurrent: every task at once but a name given twice",
         {weighted({{"A", 1}, {"B", 1}, {"A", 1}}), 2, abc, ""},
         {{}, {1.0}, {}},
         {},
         1,
         2},
        {"random with weights 0 and 0: nothing starts",
         {weighted({{"A", 0}, {"B", 0}}), 0, abc, ""},
         {{}, {}, {}},
         {},
         0,
         0},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = run_world(c.world, "ordering" + std::to_string(n++));
        ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
        for (int i = 0; i < 3; i++) {
            const std::vector<double> got = values_of(o, kTaskTime, i);
            ASSERT_EQ(got.size(), c.task_times[i].size()) << i;
            for (size_t k = 0; k < got.size(); k++) EXPECT_NEAR(got[k], c.task_times[i][k], 1e-9) << i;
        }
        if (c.app_index >= 0) {
            const std::vector<double> app = values_of(o, kAppTime, c.app_index);
            ASSERT_EQ(app.size(), c.app_times.size());
            for (size_t k = 0; k < app.size(); k++) EXPECT_NEAR(app[k], c.app_times[k], 1e-9);
        }
        EXPECT_EQ(count_of(o, "is specified more then once while in Concurrent mode"), c.warnings);
        EXPECT_EQ(count_of(o, "Custom Manager Closing"), 1) << kt::joined(o.odb);
    }
}

// Random ordering keeps the tasks not drawn yet in a list built head-first,
// so the last task of the description comes first, and draws by the
// cumulative normalised weights from the list's head. Three tasks of
// weights 1, 1 and 2 that outlast the application: at 16 s the manager has
// drawn one of them; the draws on copies of its list, with the generator
// restarted at seeds whose first number is known, pick the head for a
// small number and the tail for a large one.
TEST_F(CustomMgr, RandomOrderingDrawsFromTheListItBuiltInReverse) {
    struct Entry {
        int task;
        double weight, normalised;
    };
    static std::vector<Entry> left;
    // The task drawn from a copy of the list with the generator's next
    // number in [lo, hi), then the next one (whatever is drawn), then the
    // answer of an empty list.
    struct Draw {
        double lo, hi;
        int first_position;  // in the manager's list: 0 the head
    };
    static const Draw draws[] = {{0.0, 0.2, 0}, {0.8, 1.0, 1}};
    static std::vector<std::vector<int>> drawn;
    static std::vector<double> renormalised;  // of the entry left after the first draw
    left.clear();
    drawn.clear();
    renormalised.clear();
    inspect_at = {16.0};
    inspect = [](Prohandle manager) {
        auto *list = custom_mgr_value<PrgT_List *>(manager, "unstarted_task_list");
        ASSERT_NE(list, nullptr);
        for (int i = 0; i < prim_prg_list_size(list); i++) {
            const auto *e = static_cast<const GnaT_Custom_Task_Weight *>(prim_prg_list_access(list, i));
            left.push_back({e->task_index, e->weight, e->normalised_weight});
        }
        for (const Draw &d : draws) {
            uint64_t seed = 1;
            for (;; seed++) {
                simk::rng_seed(seed);
                const double u = simk::rng_uniform01();
                if (u >= d.lo && u < d.hi) break;
            }
            GnaT_Custom_Mgr_Sv copy{};
            copy.unstarted_task_list = prim_prg_list_create();
            for (const Entry &e : left) {
                GnaT_Custom_Task_Weight *w = gna_custom_task_weight_create();
                *w = GnaT_Custom_Task_Weight{e.task, e.weight, e.normalised};
                prim_prg_list_insert(copy.unstarted_task_list, w, PRGC_LISTPOS_TAIL);
            }
            simk::rng_seed(seed);
            std::vector<int> tasks = {gna_custom_mgr_random_task_choose(&copy)};
            for (int i = 0; i < prim_prg_list_size(copy.unstarted_task_list); i++)
                renormalised.push_back(
                    static_cast<GnaT_Custom_Task_Weight *>(prim_prg_list_access(copy.unstarted_task_list, i))
                        ->normalised_weight);
            tasks.push_back(gna_custom_mgr_random_task_choose(&copy));
            tasks.push_back(gna_custom_mgr_random_task_choose(&copy));
            drawn.push_back(tasks);
            prim_prg_list_destroy(copy.unstarted_task_list);
        }
    };
    World w;
    w.task_rows = weighted({{"A", 1}, {"B", 1}, {"C", 2}});
    w.ordering = 0;
    w.tasks = cpu_task("A", 100.0) + ", " + cpu_task("B", 100.0) + ", " + cpu_task("C", 100.0);
    const Outcome o = run_world(w, "random_reverse");
    inspect = nullptr;
    ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
    ASSERT_EQ(left.size(), 2u) << "one task drawn at the start";
    EXPECT_GT(left[0].task, left[1].task) << "the later task of the description first";
    const double sum = left[0].weight + left[1].weight;
    for (const Entry &e : left) EXPECT_DOUBLE_EQ(e.normalised, e.weight / sum) << "renormalised after the draw";
    ASSERT_EQ(drawn.size(), 2u);
    for (size_t i = 0; i < drawn.size(); i++) {
        SCOPED_TRACE(i);
        const int first = left[draws[i].first_position].task, second = left[1 - draws[i].first_position].task;
        EXPECT_EQ(drawn[i], (std::vector<int>{first, second, -1}));
    }
    EXPECT_EQ(renormalised, (std::vector<double>{1.0, 1.0})) << "the one left takes the whole weight";
}

// A phase's transactions over the custom client: how many clients, queued
// requests, replies and samples they make, and when the task ends. One
// connection alone opens 0.00304 s after its start and has its reply
// 0.02224 s after its request leaves (the hand values of the shipped
// scenario); it is closed 0.003424 s after the reply (the CLOSE CONFIRM,
// then TCP's close); a request after the first of its client waits its
// 0.25 s of request generation time on the CPU.
TEST_F(CustomMgr, APhaseIssuesItsTransactions) {
    struct Case {
        const char *what;
        std::string task;
        int queued, dequeued, replies_pending;  // the three trace lines
        int requests_sent;                      // "Sending a request for phase"
        size_t request_sizes, generation_times;
        std::vector<double> response_sizes;
        double task_time;  // the one sample of the task's response time
    };
    const std::vector<double> three(3, 1400.0);
    const Case cases[] = {
        // The three zero-length init jobs end together; the first batch's
        // client is the second to open (after one more 320-bit SYN on the
        // link): 0.00336 + 0.02224.
        {"relation 1, three at once: the first reply ends the phase, the others only write their sample",
         ask_task(1, 3, 3, 0, 3), 0, 0, 0, 3, 3, 2, three, 0.0256},
        // Each reply issues the next transaction, which waits for the
        // connection's close: 0.02528 + 2 x (0.003424 + 0.00304 + 0.25 +
        // 0.02224).
        {"relation 0, limit 1: each transaction on the previous reply, queued until its close",
         ask_task(0, 3, 1, 0, 3), 2, 2, 2, 3, 3, 2, three, 0.582688},
        {"relation 1, limit 1: two requests queued, each started by the previous close", ask_task(1, 3, 1, 0, 3), 2,
         2, 0, 3, 3, 2, three, 0.02528},
        // The third reply: 0.00304 + 2 x 0.25 + 0.02224.
        {"reuse 1: one batch of three, then the closing request on that connection, which closes it",
         ask_task(1, 3, 1, 1, 3), 0, 0, 2, 2, 1, 2, three, 0.52528},
        // The batch's report ends the phase once the request has left.
        {"end marker 0: the batch's sent report (no bytes) comes before its response", ask_task(1, 1, 1, 0, 0), 0,
         0, 0, 1, 1, 0, {0.0, 1400.0}, 0.00304},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        w.tasks = c.task;
        const Outcome o = run_world(w, "transactions" + std::to_string(n++));
        ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
        EXPECT_EQ(count_of(o, "Custom queueing an inline object request"), c.queued) << kt::joined(o.odb);
        EXPECT_EQ(count_of(o, "sending a queued session"), c.dequeued);
        EXPECT_EQ(count_of(o, "got a transaction reply back"), c.replies_pending);
        EXPECT_EQ(count_of(o, "Sending a request for phase 0"), c.requests_sent);
        EXPECT_EQ(values_of(o, "Client Custom Application.Request Size (bytes)", 0).size(), c.request_sizes);
        EXPECT_EQ(values_of(o, "Client Custom Application.Request Generation Time (seconds)", 0).size(),
                  c.generation_times);
        EXPECT_EQ(values_of(o, "Client Custom Application.Response Size (bytes)", 0), c.response_sizes);
        const std::vector<double> task_times = values_of(o, kTaskTime, 0);
        ASSERT_EQ(task_times.size(), 1u) << "the task ends once";
        EXPECT_NEAR(task_times[0], c.task_time, 1e-9);
        EXPECT_EQ(sessions_at_30, 0) << "every client closed its connection";
    }
}

// A task across the two nodes: "Ask" runs on the client, then "Think"
// (0.5 s of CPU there); "Reply" is sourced on the server and goes there as
// Source Register to the manager that the contact of "Ask" started; its
// Phase Completion brings the server's totals to the client, which ends
// the task: "Ask" takes 0.02528 s, "Think" 0.5 s, "Reply" 0.00304 s to
// open, 1e-4 + 4320 / 1e6 + 0.001 + 1e-4 for its request and 1e-4 + 5920 /
// 1e6 + 0.001 + 1e-4 for its response, 0.54096 s in all. ("Think" gives
// the server's manager, started at the contact, time to register.)
TEST_F(CustomMgr, APhaseSourcedOnTheServerRunsOnItsRemoteManager) {
    World w;
    w.tasks = R"J({"Task Name": "A", "Phases": [
        {"Phase Name": "Ask", "Source": "Client", "Destination": "Server", "End Marker Mode": 3,
         "Request Size": "constant (1000)", "Response Size": "constant (1400)"},
        {"Phase Name": "Think", "Dependency": "Previous Phase", "Source": "Previous Source",
         "Destination": "Not Applicable", "Init Time": "constant (0.5)"},
        {"Phase Name": "Reply", "Dependency": "Think", "Source": "Server",
         "Destination": "Previous Source", "End Marker Mode": 3, "Request Size": "constant (500)",
         "Response Size": "constant (700)"}]})J";
    w.server_app = R"J(, "Source Preferences": [{"Symbolic Name": "Server"}])J";
    const Outcome o = run_world(w, "delegation");
    ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
    EXPECT_EQ(count_of(o, "got an 'Source Register' interrupt"), 1) << kt::joined(o.odb);
    EXPECT_EQ(count_of(o, "got an 'Phase Completition' interrupt"), 1);
    const std::vector<double> task_times = values_of(o, kTaskTime, 0);
    ASSERT_EQ(task_times.size(), 1u);
    EXPECT_NEAR(task_times[0], 0.54096, 1e-9);
    EXPECT_EQ(values_of(o, "Client Custom Application.Total Request Size (bytes)", 0), std::vector<double>{1500.0});
    EXPECT_EQ(values_of(o, "Client Custom Application.Total Response Size (bytes)", 0), std::vector<double>{2100.0});
    // The server's remote manager wrote the samples of "Reply" only.
    EXPECT_EQ(values_of(o, "Client Custom Application.Request Size (bytes)", 0, "s.app"), std::vector<double>{500.0});
    EXPECT_EQ(values_of(o, "Client Custom Application.Response Size (bytes)", 0, "s.app"), std::vector<double>{700.0});
    EXPECT_EQ(kt::results_query(o.results, "SELECT id FROM statistic WHERE owner = 's.app' AND name = '" +
                                               std::string(kTaskTime) + "'")
                  .size(),
              0u);
}

// Interrupts from outside: a server's end-marker report ends a phase
// running as a 1 s CPU job at 0.5 s, and the job's completion then changes
// nothing; a report without ICI gives the warning, one with task -1 and a
// client's -5 change nothing.
TEST_F(CustomMgr, ReportsEndPhasesOnlyWhenTheyNameOne) {
    World w;
    w.tasks = cpu_task("A", 1.0);
    sends = {{15.1, -6, -2}, {15.2, -6, -1}, {15.3, -5, 0}, {15.5, -10, 0}};
    const Outcome o = run_world(w, "reports");
    sends.clear();
    ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
    EXPECT_EQ(count_of(o, "No ICI accompanying received interrupt."), 1) << kt::joined(o.odb);
    EXPECT_EQ(values_of(o, kTaskTime, 0), std::vector<double>{0.5});
    EXPECT_EQ(values_of(o, kAppTime, 0), std::vector<double>{0.5});
    EXPECT_EQ(values_of(o, "Client Custom Application.Response Size (bytes)", 0), std::vector<double>{})
        << "neither the server's report nor the job transferred anything";
}

// Self codes above 1000 continue a phase: 1000 x (task + 1) + (phase + 1),
// so 1001 is task 0's phase 0 and 2003 task 1's phase 2 (whose quotient
// 2.003 is not exact); 1000 is neither a task nor a phase. At 16 s both
// tasks run a 2 s CPU phase: A's "Ask" has ended, B's "Y" and "Z" wait for
// B's "Work"; a continued network phase sends one more request at once.
TEST_F(CustomMgr, SelfCodesAboveTheTasksContinueTheirPhase) {
    struct Case {
        int code;
        int phase0, phase1, phase2;  // "Sending a request for phase %d" at 16 s
    };
    const Case cases[] = {{1000, 0, 0, 0}, {1001, 1, 0, 0}, {2003, 0, 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        World w;
        w.task_rows = weighted({{"A", 1}, {"B", 1}});
        w.ordering = 2;
        w.tasks = R"J({"Task Name": "A", "Phases": [
            {"Phase Name": "Ask", "Source": "Client", "Destination": "Server", "End Marker Mode": 3},
            {"Phase Name": "Work", "Source": "Client", "Destination": "Not Applicable", "Init Time": "constant (2)"}]},
          {"Task Name": "B", "Phases": [
            {"Phase Name": "Work", "Source": "Client", "Destination": "Not Applicable", "Init Time": "constant (2)"},
            {"Phase Name": "Y", "Dependency": "Work", "Source": "Client", "Destination": "Server", "End Marker Mode": 3},
            {"Phase Name": "Z", "Dependency": "Y", "Source": "Client", "Destination": "Server", "End Marker Mode": 3}]})J";
        sends = {{16.0, c.code, 0, true}};
        const Outcome o = run_world(w, "self" + std::to_string(c.code));
        sends.clear();
        ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
        EXPECT_EQ(count_of(o, "16   Sending a request for phase 0"), c.phase0) << kt::joined(o.odb);
        EXPECT_EQ(count_of(o, "16   Sending a request for phase 1"), c.phase1);
        EXPECT_EQ(count_of(o, "16   Sending a request for phase 2"), c.phase2);
    }
}

// A node that sources none of the task's phases and finds none of their
// destinations says so in the log only as a workstation of type 0.
TEST_F(CustomMgr, NoDestinationIsLoggedOnAWorkstationOfType0) {
    for (const int type : {0, 1}) {
        SCOPED_TRACE(type);
        World w;
        w.workstation = type;
        w.tasks = R"J({"Task Name": "A", "Phases": [{"Phase Name": "Ask", "Source": "Elsewhere",
            "Destination": "Nowhere", "End Marker Mode": 3}]})J";
        const Outcome o = run_world(w, "no_destination" + std::to_string(type));
        ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
        int found = 0;
        for (const std::string &e : o.log)
            found += e.find("Custom manager of Custom App could not find any") != std::string::npos;
        EXPECT_EQ(found, type == 0 ? 1 : 0) << kt::joined(o.log);
        EXPECT_EQ(count_of(o, "Sending a request"), 0);
    }
}

// UBO tasks: a file that does not load and a first tier served elsewhere
// start nothing; a served one is handed to one UBO application manager,
// whose end of task completes the application.
TEST_F(CustomMgr, UboTasksAreHandedOverWhenTheirFirstTierIsServedHere) {
    struct Case {
        const char *what;
        const char *file;
        const char *served_tier;
        int tasks;  // UBO tasks "A" (and "B"), concurrent
        int warnings, handed_over;
        size_t log_entries, app_times;
        double app_time;  // from the start to the end of the replayed instance(s)
        // "UBO.Task Response Time (sec)": "<idx> <annotation>" of c's local
        // and of the global ones
        std::vector<std::string> local, global;
    };
    const Case cases[] = {
        {"a file that does not load", "no_such", nullptr, 1, 1, 0, 0, 0, 0.0, {}, {}},
        {"the first tier served elsewhere (the warning as the run traces)", "two_tier", "server", 1, 1, 0, 1, 0, 0.0, {},
         {}},
        {"the first tier served here", "two_tier", "client", 1, 0, 1, 0, 1, 0.221448, {"0 P / Custom App / A"},
         {"0 P / Custom App / A"}},
        // Both instances' 0.2 s waits share the server's CPU.
        {"two tasks served here: one index each", "two_tier", "client", 2, 0, 2, 0, 1, 0.421448,
         {"0 P / Custom App / A", "1 P / Custom App / B"}, {"0 P / Custom App / A", "1 P / Custom App / B"}},
    };
    auto stats = [](const Outcome &o, const std::string &where) {
        std::vector<std::string> out;
        for (const auto &row : kt::results_query(o.results, "SELECT idx, annotation FROM statistic WHERE " + where +
                                                                " AND name = 'UBO.Task Response Time (sec)' ORDER BY idx"))
            out.push_back(row[0] + " " + row[1]);
        return out;
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        const std::string file = std::string(R"J(", "UBO Task File": ")J") + c.file + "\"}";
        w.tasks = R"J({"Task Name": "A)J" + file;
        if (c.tasks == 2) {
            w.task_rows = weighted({{"A", 1}, {"B", 1}});
            w.ordering = 2;
            w.tasks += R"J(, {"Task Name": "B)J" + file;
        }
        w.served_tier = c.served_tier;
        const Outcome o = run_world(w, "ubo" + std::to_string(n++));
        ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
        EXPECT_EQ(count_of(o, std::string("Error loading UBO file: ") + c.file), c.warnings * c.tasks)
            << kt::joined(o.odb);
        EXPECT_EQ(count_of(o, "Scheduling an UBO task at: 15.0000 seconds"), c.handed_over);
        EXPECT_EQ(count_of(o, "Received end of task indication at: "), c.handed_over);
        EXPECT_EQ(o.log.size(), c.log_entries * c.tasks) << kt::joined(o.log);
        // The custom manager's end of task (-11) comes when the instance has ended.
        const std::vector<double> app_times = values_of(o, kAppTime, 0);
        ASSERT_EQ(app_times.size(), c.app_times);
        for (double t : app_times) EXPECT_NEAR(t, c.app_time, 1e-9);
        EXPECT_EQ(stats(o, "owner = 'c.app' AND kind = " + std::to_string(PRIMC_STAT_LOCAL)), c.local);
        EXPECT_EQ(stats(o, "kind = " + std::to_string(PRIMC_STAT_GLOBAL)), c.global);
    }
}

// The global "UBO.Task Response Time (sec)" statistics are the run's: the
// second manager of the profile ("Other App", from 36 to 46 s, after the
// first has closed) continues the first one's indices with its own task
// name, while its local indices start again from 0.
TEST_F(CustomMgr, TheGlobalUboIndicesContinueAcrossManagers) {
    World w;
    w.task_rows = weighted({{"A", 1}, {"B", 1}});
    w.ordering = 2;
    w.tasks = R"J({"Task Name": "A", "UBO Task File": "two_tier"}, {"Task Name": "B", "UBO Task File": "two_tier"},
                 {"Task Name": "C", "UBO Task File": "two_tier"})J";
    w.more_apps = R"J(, {"Name": "Other App", "Description": [{"Custom": [{"Task Description": [
        {"Task Name": "C", "Task Weight": 1}], "Task Ordering": 1, "Transport Protocol": "tcp",
        "Type of Service": 0}]}]})J";
    w.more_profile_apps = R"J(, {"Name": "Other App", "Start Time Offset": "constant (1)",
                                 "Duration": "constant (10)"})J";
    w.served_tier = "client";
    static std::vector<std::string> local_next;  // "<application> <next_avail_dimension>" at 16 and 40 s
    local_next.clear();
    inspect_at = {16.0, 40.0};
    inspect = [](Prohandle manager) {
        local_next.push_back(std::string(custom_mgr_value<const char *>(manager, "appl_name_ptr")) + " " +
                             std::to_string(custom_mgr_value<int>(manager, "next_avail_dimension")));
    };
    const Outcome o = run_world(w, "ubo_two_managers");
    inspect = nullptr;
    ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
    EXPECT_EQ(count_of(o, "Custom Manager Closing"), 2) << kt::joined(o.odb);
    const auto rows = kt::results_query(
        o.results, "SELECT idx, annotation FROM statistic WHERE kind = " + std::to_string(PRIMC_STAT_GLOBAL) +
                       " AND name = 'UBO.Task Response Time (sec)' ORDER BY idx");
    std::vector<std::string> global;
    for (const auto &row : rows) global.push_back(row[0] + " " + row[1]);
    EXPECT_EQ(global,
              (std::vector<std::string>{"0 P / Custom App / A", "1 P / Custom App / B", "2 P / Other App / C"}));
    EXPECT_EQ(local_next, (std::vector<std::string>{"Custom App 2", "Other App 1"}));
}

// At its end time the manager ends whatever runs: its CPU job is
// terminated (no completion reaches it, nothing is left), and a client
// kept open for more requests ends at the same time without a
// report.
TEST_F(CustomMgr, TheEndComesWhateverRuns) {
    World w;
    w.tasks = R"J({"Task Name": "A", "Phases": [
        {"Phase Name": "Ask", "Source": "Client", "Destination": "Server", "Connection Reuse": 2,
         "End Marker Mode": 3, "Response Size": "constant (1400)"},
        {"Phase Name": "Long", "Source": "Client", "Destination": "Not Applicable", "Init Time": "constant (30)"}]})J";
    const Outcome o = run_world(w, "end");
    ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
    EXPECT_EQ(values_of(o, "Client Custom Application.Response Size (bytes)", 0), std::vector<double>{1400.0});
    EXPECT_EQ(values_of(o, kTaskTime, 0), std::vector<double>{}) << "the task never ended";
    // The client's manager and the server's, started by the contact of "Ask".
    EXPECT_EQ(count_of(o, "35   Custom Manager Closing"), 2) << kt::joined(o.odb);
    EXPECT_EQ(count_of(o, "closed tcp connection"), 0) << "the kept client reports nothing";
    EXPECT_EQ(jobs_after_end, 0) << "the job of \"Long\" (until 45 s) was terminated at 35 s";
}

// Descriptions the self-interrupt codes or the statistic arrays cannot
// hold end the run at set-up; 1000 tasks do not. An unknown ordering ends
// it too.
TEST_F(CustomMgr, DescriptionsBeyondTheLimitsEndTheRun) {
    auto many = [](int count, bool distinct) {
        World w;
        w.task_rows.clear();
        w.tasks.clear();
        for (int i = 0; i < count; i++) {
            const std::string name = distinct ? "T" + std::to_string(i) : "T";
            w.task_rows += (i ? ", " : "") + std::string(R"J({"Task Name": ")J") + name + R"J(", "Task Weight": 1})J";
            if (distinct || i == 0) w.tasks += (i ? ", " : "") + cpu_task(name);
        }
        return w;
    };
    World unknown;
    unknown.tasks = cpu_task("A");
    unknown.ordering = 7;
    struct Case {
        const char *what;
        World world;
        const char *fatal;  // nullptr: the run finishes
    };
    const Case cases[] = {
        {"1001 tasks", many(1001, false), "at most 1000 are supported"},
        {"1000 tasks", many(1000, false), nullptr},
        {"101 distinct task names", many(101, true), "more than 100 distinct task names"},
        {"ordering 7", unknown, "Unknown operation mode for scheduling next session."},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = run_world(c.world, "limits" + std::to_string(n++));
        if (c.fatal == nullptr) {
            EXPECT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
            continue;
        }
        EXPECT_EQ(o.result.status, 1);
        const std::string fatal = kt::joined(o.result.fatal_lines);
        EXPECT_NE(fatal.find("Error in gna_custom_mgr:"), std::string::npos) << fatal;
        EXPECT_NE(fatal.find(c.fatal), std::string::npos) << fatal;
    }
}

}  // namespace
