// The task replay end to end: gna_ubo_appl_mgr, gna_ubo_task_mgr and
// gna_ubo_task_cli on two "app_host" nodes over TCP, "c" serving the tier
// "client" and "s" the tier "server" of the sample file two_tier (a
// 1000-byte request, 0.2 s of server work, a 500-byte response, the close).
// A probe module of "c", an application of c's TPAL beside the "app"
// module, creates, at the times a case gives, a process "owner" (a
// tm_hook) that stands for the custom manager: it creates one application
// manager with a template of the case's and an application record of its
// choice, and journals every -11 it receives. The probe passes its
// sessions' indications and packets to their owner processes, as a node's
// client/server manager does. The run is
// traced under "gna_ubo" and the debugger's lines are kept with their times.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core_internal.h"
#include "gna_app_records.h"
#include "gna_ubo_task_cli.h"
#include "gna_ubo_appl_mgr.h"
#include "gna_ubo_replay.h"
#include "gna_ubo_support.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_dist_support.h"
#include "nmu_resource_support.h"
#include "results.h"
#include "run.h"
#include "tm_hooks.h"
#include "tpal_support.h"

namespace {

class UboReplay : public mt::FreshLibrary {};

struct World {
    std::vector<double> starts = {1.0};  // when an owner creates its application manager
    std::string dist = "constant (0)";   // inter-task distribution
    int limit = 0, mode = GnaC_Ubo_Appl_Serial;
    double offset = 0.0;
    bool owner_leaves = false;           // the owner ends right after creating its manager
    double duration = 20.0;
    std::string server_tiers = R"J([{"Tier Name": "server"}])J";  // "s"'s "UBO Tier Configuration"
    std::string more_nodes;              // more nodes (each after ", ")
    std::function<void()> owner_work;    // when set, what an owner does instead of starting a manager
    std::string file = "two_tier";       // the replayed task file
    double abort_at = -1.0;              // when set, a client asks TPAL to abort its session
    std::string abort_tag = "Passive->Active session (server -> client)";  // the tag that client's begins with
    // When set, what the probe does with the record of an ABORT indication
    // on c before it passes the indication on.
    std::function<void(GnaT_App_Session *)> at_abort_ind;
};

struct Outcome {
    simk::RunResult result;
    std::vector<std::string> odb;      // "<time> <line>"
    std::vector<double> finished;      // the times of the -11 the owners received
    int64_t response_writes = 0;       // of the template's local response-time statistic
    double response_sum = 0.0;
    std::vector<std::string> log;
};

// Task files of the tests beside the sample, written once into a
// directory of their own.
const char *const kTwoConnections = R"J({"tiers": ["client", "server"], "first": "open0", "actions": [
  {"name": "open0", "type": "open", "source": "client", "destination": "server", "connection": 0,
   "at source": ["open1"]},
  {"name": "open1", "type": "open", "source": "client", "destination": "server", "connection": 1,
   "at source": ["send1"]},
  {"name": "send1", "type": "send", "source": "client", "destination": "server", "connection": 1, "bytes": 100,
   "at source": ["send0", "send0b"]},
  {"name": "send0", "type": "send", "source": "client", "destination": "server", "connection": 0, "bytes": 100},
  {"name": "send0b", "type": "send", "source": "client", "destination": "server", "connection": 0, "bytes": 100,
   "at source": ["client done"], "at destination": ["server done"]},
  {"name": "client done", "type": "done", "source": "client", "destination": "client"},
  {"name": "server done", "type": "done", "source": "server", "destination": "server"}]})J";

// The client's Done comes while the connection it hands over is opening.
const char *const kDoneWhileOpening = R"J({"tiers": ["client", "server"], "first": "open0", "actions": [
  {"name": "open0", "type": "open", "source": "client", "destination": "server", "connection": 0,
   "at source": ["open1", "client done"]},
  {"name": "open1", "type": "open", "source": "client", "destination": "server", "connection": 1},
  {"name": "client done", "type": "done", "source": "client", "destination": "client"}]})J";

std::string task_dir() {
    static const std::string dir = [] {
        const std::string d = testing::TempDir() + "ubo_replay_tasks";
        std::filesystem::create_directories(d);
        std::ofstream(d + "/two_connections.task.json") << kTwoConnections;
        std::ofstream(d + "/done_while_opening.task.json") << kDoneWhileOpening;
        return d;
    }();
    return dir;
}

World *w = nullptr;
Outcome *out = nullptr;
Stathandle local_stat, global_stat;

void owner_hook(TmHookCtx &ctx) {
    if (ctx.invocation == 0 && w->owner_work) {
        w->owner_work();
        prim_pro_destroy(prim_pro_self());
        return;
    }
    if (ctx.invocation == 0) {
        auto *state = static_cast<GnaT_Ubo_Task_State *>(prim_prg_mem_alloc(sizeof(GnaT_Ubo_Task_State)));
        state->kind = GnaC_Ubo_Task_Instance;
        state->cpu_resource = Nmu_Resource_Handle_Get(prim_topo_parent(prim_id_self()), 0, "CPU");
        local_stat = prim_stat_reg("UBO.Task Response Time (sec)", 0, PRIMC_STAT_LOCAL);
        global_stat = prim_stat_reg("UBO.Task Response Time (sec)", 0, PRIMC_STAT_GLOBAL);
        state->resp_time_stathandle = &local_stat;
        state->global_resp_time_stathandle = &global_stat;
        auto *rec = static_cast<GnaT_Ubo_Appl_Rec *>(prim_prg_mem_alloc(sizeof(GnaT_Ubo_Appl_Rec)));
        rec->file_name = const_cast<char *>(w->file.c_str());
        rec->first_task_offset = w->offset;
        rec->inter_task_dist = nmu_dist_load_from_string(w->dist.c_str());
        rec->repetition_limit = w->limit;
        rec->mode = w->mode;
        rec->notify = 1;
        rec->task_index = 7;
        const Prohandle manager = prim_pro_create("gna_ubo_appl_mgr", state);
        prim_pro_invoke(manager, rec);
        if (w->owner_leaves) prim_pro_destroy(prim_pro_self());
        return;
    }
    if (prim_intrpt_type() != PRIMC_INTRPT_PROCESS || prim_intrpt_code() != GnaC_Ubo_Task_Finished) return;
    Ici *ici = prim_intrpt_ici();
    int task = -1;
    prim_ici_attr_get(ici, GnaC_Ubi_Task_Index, &task);
    EXPECT_EQ(task, 7);
    prim_ici_destroy(ici);
    out->finished.push_back(prim_sim_time());
}

// The live task client whose tag begins with tag, or NULL.
GnaT_Ubo_Task_Cli_Sv *client_tagged(const std::string &tag) {
    for (const simk::Process &p : simk::run_state().proc_store)
        if (p.alive && p.tag.rfind(tag, 0) == 0) return static_cast<GnaT_Ubo_Task_Cli_Sv *>(p.block);
    return nullptr;
}

// Has the client tagged w->abort_tag (by default s's connected one, tagged
// "Passive->Active session (server -> client) ...") ask its TPAL to abort
// its session, with its own "tpal_req".
void abort_request() {
    const GnaT_Ubo_Task_Cli_Sv *sv = client_tagged(w->abort_tag);
    if (sv == nullptr) {
        ADD_FAILURE() << "no client tagged " << w->abort_tag;
        return;
    }
    Ici *before = prim_ici_install(sv->tpal_req_iciptr);
    prim_intrpt_force_remote(TpalC_App_Abort, sv->my_tpal_objid);
    prim_ici_install(before);
}

Outcome run(World &world) {
    Outcome o_out;
    w = &world;
    out = &o_out;
    tm_hooks()["probe"] = [](TmHookCtx &ctx) {
        if (ctx.invocation == 0) {
            for (double t : w->starts) prim_intrpt_schedule_self(t, 0);
            if (w->abort_at >= 0.0) prim_intrpt_schedule_self(w->abort_at, 1);
            return;
        }
        const int type = prim_intrpt_type();
        if (type == PRIMC_INTRPT_SELF && prim_intrpt_code() == 1) {
            abort_request();
            return;
        }
        if (type == PRIMC_INTRPT_SELF) prim_pro_invoke(prim_pro_create("tm_hook", (void *)"owner"), NULL);
        if (type != PRIMC_INTRPT_REMOTE && type != PRIMC_INTRPT_STRM) return;
        void *app_id = nullptr;
        prim_ici_attr_get(prim_intrpt_ici(), "Application ID", &app_id);
        auto *session = static_cast<GnaT_App_Session *>(app_id);
        if (session != nullptr && w->at_abort_ind && type == PRIMC_INTRPT_REMOTE &&
            prim_intrpt_code() == TpalC_App_Abort_Ind)
            w->at_abort_ind(session);
        if (session != nullptr && prim_pro_valid(session->owner_process)) {
            prim_pro_invoke(session->owner_process, NULL);
        } else if (type == PRIMC_INTRPT_STRM) {
            Packet *pk = prim_pk_get(prim_intrpt_strm());
            if (pk != nullptr) prim_pk_destroy(pk);
        }
    };
    tm_hooks()["owner"] = owner_hook;
    char duration[32];
    std::snprintf(duration, sizeof duration, "%g", world.duration);
    const std::string text = std::string(R"J({"name": "t", "include": ["app_node_models.json"],
      "model_dirs": [")J") + PMSIM_SOURCE_DIR "/scenarios\", \"" + task_dir() + R"J("],
      "attributes": {"duration": )J" + duration + R"J(},
      "node_models": {"probed_host": {"extends": "app_host",
        "modules": [{"name": "probe", "process model": "tm_hook"}],
        "streams": [{"src": "tpal", "src stream": 3, "dest": "probe", "dest stream": 0},
                    {"src": "probe", "src stream": 0, "dest": "tpal", "dest stream": 3}]}},
      "nodes": [
        {"name": "apps", "model": "app_config", "modules": {"config": {"UBO Tier Information": [
          {"Tier Name": "client", "Listening Port": -1}, {"Tier Name": "server", "Listening Port": -1}]}}},
        {"name": "c", "model": "probed_host", "modules": {"ip": {"service_rate": 10000.0},
          "app": {"Workstation Type": 1, "UBO Tier Configuration": [{"Tier Name": "client"}]}}},
        {"name": "s", "model": "app_host", "modules": {"ip": {"service_rate": 10000.0}, "tpal": {"Address": "srv"},
          "app": {"Workstation Type": 1, "UBO Tier Configuration": )J" +
                             world.server_tiers + "}}}" + world.more_nodes + R"J(],
      "links": [{"name": "link", "kind": "duplex", "attributes": {"data rate": 1000000.0, "delay": 0.001},
        "ends": [{"node": "c", "transmitter": "tx0", "receiver": "rx0"},
                 {"node": "s", "transmitter": "tx0", "receiver": "rx0"}]}]})J";
    simk::RunOptions o = mt::with_model_library_first(text);
    o.trace_labels = {"gna_ubo"};
    o.odb_sink = [](const std::string &l) {
        char now[32];
        std::snprintf(now, sizeof now, "%.6f ", prim_sim_time());
        out->odb.push_back(now + l);
    };
    o_out.result = simk::run(o);
    tm_hooks().erase("probe");
    tm_hooks().erase("owner");
    EXPECT_EQ(o_out.result.status, 0) << o_out.result.error << kt::joined(o_out.result.fatal_lines);
    for (const auto &[counter, n] : o_out.result.leaks) EXPECT_EQ(n, 0) << counter;
    for (const simk::StatRecord &s : simk::stats_records())
        if (s.name == "UBO.Task Response Time (sec)" && s.kind == PRIMC_STAT_LOCAL) {
            o_out.response_writes = s.count;
            o_out.response_sum = s.sum;
        }
    for (const simk::LogEntry &e : simk::log_entries()) o_out.log.push_back(e.text);
    w = nullptr;
    out = nullptr;
    return o_out;
}

int count_of(const Outcome &o, const std::string &part) {
    int n = 0;
    for (const std::string &l : o.odb) n += l.find(part) != std::string::npos;
    return n;
}

// The times (as printed) of the lines that hold part.
std::vector<std::string> times_of(const Outcome &o, const std::string &part) {
    std::vector<std::string> times;
    for (const std::string &l : o.odb)
        if (l.find(part) != std::string::npos) times.push_back(l.substr(0, l.find(' ')));
    return times;
}

// The index of the first line at or after from that holds part, or -1.
int line_of(const Outcome &o, const std::string &part, int from = 0) {
    for (int i = from; i < (int)o.odb.size(); i++)
        if (o.odb[i].find(part) != std::string::npos) return i;
    return -1;
}

// The sample to Done on both tiers: the response time written once, every
// client ends, the active task manager ends with one -95, and the owner
// gets one -11 when the client's CLOSE indication ended the instance.
TEST_F(UboReplay, TheSampleRunsToDoneOnBothTiers) {
    World world;
    const Outcome o = run(world);
    EXPECT_EQ(o.response_writes, 1);
    EXPECT_NEAR(o.response_sum, 0.21808, 1e-9);
    ASSERT_EQ(o.finished.size(), 1u);
    EXPECT_NEAR(o.finished[0], 1.221448, 1e-9);
    EXPECT_EQ(count_of(o, "Received end of task indication at: "), 1);
    // The active client and the server's connected client end; the
    // listeners ("client" on c, the new one of "server" on s) stay.
    EXPECT_EQ(count_of(o, "Destroying the following connection process:"), 2);
    EXPECT_EQ(count_of(o, "Creating an active UBO client for:"), 1);
    // Listeners: one per tier at the start, one more on s when its
    // listener was connected; the passive open after every later
    // indication finds that one.
    EXPECT_EQ(count_of(o, "Creating a passive UBO client for:") - count_of(o, "A passive connection already exists."), 3);
    EXPECT_EQ(count_of(o, "Removing:"), 2);
    // Each tier's Done (-98) reaches its task manager before its client's
    // end (-97): the client's own close message comes first on c.
    const int done = line_of(o, "Trying to find other processes maintained for this task.");
    const int ended = line_of(o, "Trying to find the session entry maintained in the session list.");
    ASSERT_GE(done, 0);
    EXPECT_LT(done, ended);
    EXPECT_EQ(count_of(o, "Trying to find other processes maintained for this task."), 2);
    EXPECT_TRUE(o.log.empty()) << kt::joined(o.log);
}

// Repetitions: limit 2 runs three instances; serial ones start a drawn
// 1.5 s after the previous one ended and report once at the last end;
// concurrent ones start 1.5 s apart whatever has ended, and every one
// ending after the count reached the limit (at the first one's creation)
// reports. Afterwards the application manager is gone (no leak, nothing
// alive that holds a record).
TEST_F(UboReplay, RepetitionsInBothModes) {
    struct Case {
        const char *what;
        int mode;
        std::vector<std::string> scheduled;  // times of "Scheduling the next ..."
        std::vector<double> finished;
    };
    const double d = 0.221448;
    const Case cases[] = {
        {"serial", GnaC_Ubo_Appl_Serial, {"1.221448", "2.942896"}, {1.0 + 3 * d + 3.0}},
        {"concurrent", GnaC_Ubo_Appl_Concurrent, {"1.000000", "1.000000"}, {1.0 + d, 2.5 + d, 4.0 + d}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        World world;
        world.limit = 2;
        world.mode = c.mode;
        world.dist = "constant (1.5)";
        const Outcome o = run(world);
        EXPECT_EQ(times_of(o, c.mode == GnaC_Ubo_Appl_Serial ? "Scheduling the next \"serial\" mode task at: "
                                                            : "Scheduling the next \"concurrent\" mode task at: "),
                  c.scheduled);
        EXPECT_EQ(count_of(o, "Received end of task indication at: "), 3);
        EXPECT_EQ(o.response_writes, 3);
        ASSERT_EQ(o.finished.size(), c.finished.size());
        for (size_t i = 0; i < c.finished.size(); i++) EXPECT_NEAR(o.finished[i], c.finished[i], 1e-9) << i;
    }
}

// The custom manager gone before the end: a warning and the duration-expand
// log entry instead of -11.
TEST_F(UboReplay, AnOwnerGoneBeforeTheEndGetsTheLogEntry) {
    World world;
    world.owner_leaves = true;
    const Outcome o = run(world);
    EXPECT_TRUE(o.finished.empty());
    EXPECT_EQ(count_of(o, "Ubo task continued beyond the duration of the Custom Application."), 1);
    ASSERT_EQ(o.log.size(), 1u);
    EXPECT_NE(o.log[0].find("UBO CONFIGURATION ERROR:"), std::string::npos) << o.log[0];
    EXPECT_EQ(o.response_writes, 1);
}

// A tier no node serves: the warning, no instance, and the report as for
// an ended instance.
TEST_F(UboReplay, ATierNoNodeServesStartsNoInstance) {
    World world;
    world.server_tiers = "[]";
    const Outcome o = run(world);
    const int warning = line_of(o, "Warning from gna_ubo_appl_mgr:");
    ASSERT_GE(warning, 0);
    ASSERT_LT(warning + 2, (int)o.odb.size());
    EXPECT_NE(o.odb[warning + 1].find("No node serves tier server of file two_tier."), std::string::npos);
    EXPECT_NE(o.odb[warning + 2].find("The task instance is not started."), std::string::npos);
    EXPECT_EQ(count_of(o, "Creating an active UBO client for:"), 0);
    ASSERT_EQ(o.finished.size(), 1u);
    EXPECT_NEAR(o.finished[0], 1.0, 1e-12);
    EXPECT_EQ(o.response_writes, 0);
}

// The run ends with instances in every stage: the releases let go of every
// record, instance, packet, ICI and block (run checks the counters).
TEST_F(UboReplay, TheRunEndingMidReplayLeavesNothing) {
    for (const double end : {1.002, 1.01, 1.1, 1.215, 1.2185, 1.22}) {
        SCOPED_TRACE(end);
        World world;
        world.starts = {1.0, 1.0};
        world.duration = end;
        const Outcome o = run(world);
        EXPECT_TRUE(o.finished.empty());
    }
}

// Placement: "server" is served by s (popularity 1) and s2 (popularity
// 3); of 1000 placements (a fixed seed) 750 +- 60 (about four standard
// deviations) go to s2, and "client" always to the own node. Each
// placement takes the next task identifier.
TEST_F(UboReplay, ATierIsPlacedByPopularity) {
    World world;
    world.server_tiers = R"J([{"Tier Name": "server", "Popularity": 1.0}])J";
    world.more_nodes = R"J(, {"name": "s2", "model": "app_host", "modules": {"tpal": {"Address": "three"},
        "app": {"Workstation Type": 1, "UBO Tier Configuration": [{"Tier Name": "server", "Popularity": 3.0}]}}})J";
    static int on_s2, on_s, own_first, identifiers_in_order;
    on_s2 = on_s = own_first = identifiers_in_order = 0;
    world.owner_work = [] {
        GnaT_Ubo_Appl_Mgr_Sv sv{};
        sv.my_tpal_objid = mt::obj("c.tpal");
        const Stathandle none{};
        for (int i = 0; i < 1000; i++) {
            const UbtT_Task task = ubt_task_create("two_tier");
            GnaT_Ubo_Task_State *state = gna_ubo_instance_state_create(task, nullptr, none, none);
            ASSERT_NE(state, nullptr);
            gna_ubo_task_state_hold(state);
            EXPECT_EQ(gna_ubo_task_state_build(&sv, state), nullptr);
            const auto *tiers = static_cast<const GnaT_Ubo_Tier_State *>(state->tiers);
            own_first += tiers[0].tpal_module_objid == sv.my_tpal_objid;
            identifiers_in_order += tiers[0].task_identifier == i && tiers[1].task_identifier == i;
            on_s2 += std::strcmp(tiers[1].tpal_address, "three") == 0;
            on_s += std::strcmp(tiers[1].tpal_address, "srv") == 0;
            gna_ubo_task_state_mem_destroy(state);
        }
    };
    run(world);
    EXPECT_NEAR(on_s2, 750, 60);
    EXPECT_EQ(on_s + on_s2, 1000);
    EXPECT_EQ(own_first, 1000);
    EXPECT_EQ(identifiers_in_order, 1000);
}

// Hand-overs: the client of connection 0 hands the open of connection 1
// over (a second client for the same pair of tiers); that one hands its
// two sends on connection 0 back, and both reach the first client. Each
// tier's Done closes both of its connections; everything ends.
TEST_F(UboReplay, HandOversFindOrCreateTheirConnection) {
    World world;
    world.file = "two_connections";
    const Outcome o = run(world);
    EXPECT_EQ(count_of(o, "Creating a new cli-spawned active UBO client for:"), 1);
    EXPECT_EQ(count_of(o, "A process (session) exists. Invoking it."), 2 + 2);  // two sends; each tier's other client at its Done
    // The two clients of c and the two connected ones of s end.
    EXPECT_EQ(count_of(o, "Destroying the following connection process:"), 4);
    ASSERT_EQ(o.finished.size(), 1u);
}

// An abort of the server's connected session during its wait: TPAL's
// ABORT indications end both connected clients without a CLOSE, their task
// managers still get -97 and free their records, and the abandoned
// instance ends: its manager reports and nothing is left.
TEST_F(UboReplay, AnAbortedConnectionEndsItsClients) {
    World world;
    world.abort_at = 1.1;
    const Outcome o = run(world);
    EXPECT_EQ(count_of(o, "Received ABORT indication from transport layer for:"), 2);
    EXPECT_EQ(count_of(o, "Received CLOSE indication from transport layer for:"), 0);
    EXPECT_EQ(count_of(o, "Destroying the following connection process:"), 2);
    EXPECT_EQ(count_of(o, "Removing:"), 2);
    EXPECT_EQ(o.response_writes, 0);
    ASSERT_EQ(o.finished.size(), 1u);
}

// A tier-done report invokes no connection still opening: the client of
// connection 1, created for the hand-over just before the Done, has sent
// its OPEN and is left alone. (The server's tier never ends: the run ends
// with the instance alive, and the releases leave nothing.)
TEST_F(UboReplay, ATierDoneSkipsAConnectionStillOpening) {
    World world;
    world.file = "done_while_opening";
    world.duration = 3.0;
    const Outcome o = run(world);
    EXPECT_EQ(count_of(o, "Creating a new cli-spawned active UBO client for:"), 1);
    EXPECT_EQ(count_of(o, "Trying to find other processes maintained for this task."), 1);
    EXPECT_EQ(count_of(o, "A process (session) exists. Invoking it."), 0);
    EXPECT_TRUE(o.finished.empty());
}

// A hand-over that matches only an ended connection: just before c's
// active client takes its ABORT indication, the probe hands over in its
// name the task's first action (the open of its own connection 0 to
// "server"), so the manager takes the -99 after the client has ended and
// before its report (-97). The ended record is no live connection: a new
// client takes the action and replays the task to its end.
TEST_F(UboReplay, AHandOverMatchingOnlyAnEndedConnectionCreatesAClient) {
    World world;
    world.abort_at = 1.1;
    world.abort_tag = "Active session (client -> server)";
    world.at_abort_ind = [](GnaT_App_Session *session) {
        const GnaT_Ubo_Conn_Info *conn = session->ubo_conn_info;
        const UbtT_Action first = ubt_task_first_action_get(session->ubo_task_state->task);
        Ici *ici = prim_ici_create(GnaC_Ubo_Info_Ici_Format);
        prim_ici_attr_set(ici, GnaC_Ubi_Application_Id, (void *)session);
        prim_ici_attr_set(ici, GnaC_Ubi_Next_Conn_Index, conn->conn_index);
        prim_ici_attr_set(ici, GnaC_Ubi_Action_Handle, prim_prg_mem_copy_create(&first, sizeof first));
        prim_ici_attr_set(ici, GnaC_Ubi_Next_Tier_Name, (void *)gna_ubo_text_copy(conn->peer_tier_name));
        prim_ici_attr_set(ici, GnaC_Ubi_Current_Tier_Id, ubt_action_tier_get(first, UbtC_Selector_Source));
        Ici *before = prim_ici_install(ici);
        prim_intrpt_schedule_process(session->owner_process, prim_sim_time(), GnaC_Ubo_Hand_Over);
        prim_ici_install(before);
    };
    const Outcome o = run(world);
    EXPECT_EQ(count_of(o, "Received ABORT indication from transport layer for:"), 2);
    EXPECT_EQ(count_of(o, "Creating a new cli-spawned active UBO client for:"), 1);
    EXPECT_EQ(count_of(o, "A process (session) exists. Invoking it."), 0);
    // The new client's replay: the response, both tiers' Done, the end.
    EXPECT_EQ(o.response_writes, 1);
    EXPECT_EQ(count_of(o, "Trying to find other processes maintained for this task."), 2);
    ASSERT_EQ(o.finished.size(), 1u);
    EXPECT_GT(o.finished[0], 1.1);
}

// A tier-done report skips a connection whose client has ended: c's two
// clients have both closed after the client tier's Done; just before the
// second one (connection 1) takes the ABORT indication that ends it, the
// probe reports a Done in the first one's name, so the manager takes that
// -98 after the second client has ended and before its report (-97).
TEST_F(UboReplay, ATierDoneSkipsAnEndedConnection) {
    World world;
    world.file = "two_connections";
    world.abort_at = 1.008;
    world.abort_tag = "Active session (client -> server) [task id: 0, conn id: 1]";
    static std::string reported_at;
    reported_at.clear();
    world.at_abort_ind = [](GnaT_App_Session *) {
        const GnaT_Ubo_Task_Cli_Sv *first = client_tagged("Active session (client -> server) [task id: 0, conn id: 0]");
        ASSERT_NE(first, nullptr);
        char now[32];
        std::snprintf(now, sizeof now, "%.6f", prim_sim_time());
        reported_at = now;
        gna_ubo_info_schedule(first->session_ptr->owner_process, first->session_ptr, GnaC_Ubo_Tier_Done);
    };
    const Outcome o = run(world);
    ASSERT_FALSE(reported_at.empty());
    const std::vector<std::string> reports = times_of(o, "Trying to find other processes maintained for this task.");
    EXPECT_EQ(std::count(reports.begin(), reports.end(), reported_at), 1) << "the -98 taken at " << reported_at;
    const std::vector<std::string> invoked = times_of(o, "A process (session) exists. Invoking it.");
    EXPECT_EQ(std::count(invoked.begin(), invoked.end(), reported_at), 0) << "invoked at " << reported_at;
    EXPECT_EQ(count_of(o, "Removing:"), 4);
}

// An ABORT of the server's connected client after its Done has sent its
// CLOSE, while it waits for the CLOSE indication: it ends on the ABORT
// indication, its task manager still gets -97 and frees its record, and
// the active side, in TIME_WAIT when the reset arrives, has ended on its
// own CLOSE.
TEST_F(UboReplay, AnAbortAfterTheServersCloseEndsOnlyItsClient) {
    World world;
    world.abort_at = 1.2215;
    const Outcome o = run(world);
    EXPECT_EQ(times_of(o, "Received ABORT indication from transport layer for:"), std::vector<std::string>{"1.221500"});
    EXPECT_EQ(times_of(o, "Received CLOSE indication from transport layer for:"), std::vector<std::string>{"1.221448"});
    EXPECT_EQ(count_of(o, "Destroying the following connection process:"), 2);
    EXPECT_EQ(count_of(o, "Removing:"), 2);
    EXPECT_EQ(o.response_writes, 1);
    ASSERT_EQ(o.finished.size(), 1u);
    EXPECT_NEAR(o.finished[0], 1.221448, 1e-9);
}

}  // namespace
