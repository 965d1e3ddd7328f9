// The task client's action engine on one node. A tm_hook module "mgr"
// stands for the application manager and the task manager: it builds the
// records with the record functions (a task record of a task file with its
// tiers "client", "server" (and "third") placed on this node, listening
// ports 200, 201 (202), held by it; a connection record it owns), creates
// one tm_hook client process "cli" that keeps a client state block, passes
// it TPAL's indications, and records every -99, -98 and -97 it receives.
// The client answers the OPEN confirmation, an ABORT and its CPU jobs'
// completions as the task client's process does. The node's CPU is the
// real resource manager and its TPAL the scripted one, which records every
// request and packet.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "gna_app_records.h"
#include "gna_support.h"
#include "gna_ubo_support.h"
#include "gna_ubo_task_cli.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_resource_support.h"
#include "results.h"
#include "tm_hooks.h"
#include "tpal_support.h"

namespace {

namespace fs = std::filesystem;
using Sv = GnaT_Ubo_Task_Cli_Sv;

// ---- task files ----

std::string send(const char *name, const char *src, const char *dst, int conn, int bytes, const char *deps = "") {
    // deps is pasted in as raw JSON after the byte count, so it must be empty or begin with a
    // comma, as in `, "at destination": ["b"]`. snprintf cuts anything beyond 511 characters
    // without complaint, which would leave a broken task file, so long lists need a larger buffer.
    char t[512];
    std::snprintf(t, sizeof t,
                  R"({"name": "%s", "type": "send", "source": "%s", "destination": "%s", "connection": %d, "bytes": %d%s})",
                  name, src, dst, conn, bytes, deps);
    return t;
}
std::string typed(const char *name, const char *type, const char *src, const char *dst, const char *more = "") {
    // This one writes neither "connection", "bytes" nor "seconds" itself: whatever the type needs
    // travels in more, again as raw JSON with a leading comma. A wait passes `, "seconds": 0.1`,
    // an open its connection and dependents, and a done nothing at all.
    char t[512];
    std::snprintf(t, sizeof t, R"({"name": "%s", "type": "%s", "source": "%s", "destination": "%s"%s})", name, type, src,
                  dst, more);
    return t;
}
std::string task(const char *tiers, const char *first, const std::vector<std::string> &actions) {
    // tiers arrives with its quotes and commas already in place, while first is a bare action name
    // that gets its quotes here. The order of the vector is the order in the file and thereby sets
    // each action's index, which the tests use to address actions.
    std::string text = std::string("{\"tiers\": [") + tiers + "], \"first\": \"" + first + "\", \"actions\": [";
    // The separator goes before every action but the first, so the array has no trailing comma.
    for (size_t i = 0; i < actions.size(); i++) text += (i ? ",\n" : "") + actions[i];
    return text + "]}";
}

const char *const two = R"("client", "server")";

// The files of the cases, with the actions' indexes in comments.
const std::vector<std::pair<std::string, std::string>> &task_files() {
    // Built on the first call and kept for the whole test program. Inserting an action in the
    // middle of a file shifts the indexes after it, and the tests' action numbers and expected
    // `action_handle=` values must then move too.
    static const std::vector<std::pair<std::string, std::string>> files = [] {
        std::vector<std::pair<std::string, std::string>> f;
        // "b" depends on "a" at its destination, the server, so a client on tier "client" does not
        // reach it by itself. A test can therefore start action 1 by hand and be sure that it is
        // sent once.
        f.emplace_back("first_send", task(two, "a",
                                          {send("a", "client", "server", 0, 100, R"(, "at destination": ["b"])"),  // 0
                                           send("b", "client", "server", 0, 200)}));                              // 1
        // One file for many cases: connection 0 joins client and server, connection 1 client and
        // third. Under "open" there is one dependent of each kind: a send on its own connection, a
        // send on another connection, a send whose source is the peer, a wait at a tier without a
        // connection, and a send starting at the destination.
        f.emplace_back(
            "confirmation",
            task(R"("client", "server", "third")", "open",
                 {typed("open", "open", "client", "server",
                        R"(, "connection": 0, "at source": ["s1", "s2", "s3", "w3"], "at destination": ["d1"])"),  // 0
                  send("s1", "client", "server", 0, 1000),                                                       // 1
                  send("s2", "client", "third", 1, 200, R"(, "at source": ["s2dep"])"),                          // 2
                  send("s2dep", "client", "server", 0, 50, R"(, "at destination": ["open3", "close3"])"),        // 3
                  send("s3", "server", "client", 0, 300, R"(, "at source": ["w1"], "at destination": ["w2"])"),  // 4
                  typed("w1", "wait", "server", "server", R"(, "seconds": 0.1)"),                                // 5
                  typed("w2", "wait", "server", "server", R"(, "seconds": 0.1)"),                                // 6
                  typed("w3", "wait", "third", "third", R"(, "seconds": 0.1)"),                                  // 7
                  send("d1", "server", "client", 0, 400),                                                        // 8
                  typed("open3", "open", "client", "third", R"(, "connection": 1)"),                             // 9
                  typed("close3", "close", "client", "third", R"(, "connection": 1)")}));                        // 10
        f.emplace_back("skip",
                       task(two, "open",
                            {typed("open", "open", "client", "server", R"(, "connection": 0, "at source": ["p"])"),  // 0
                             send("p", "server", "client", 0, 10, R"(, "at source": ["f1"], "at destination": ["f2"])"),
                             typed("f1", "final response", "client", "client"),    // 2
                             typed("f2", "final response", "client", "client")}));  // 3
        f.emplace_back("wait_own",
                       task(two, "open",
                            {typed("open", "open", "client", "server", R"(, "connection": 0, "at source": ["pause"])"),
                             typed("pause", "wait", "client", "client", R"(, "seconds": 0.2)")}));  // 1
        f.emplace_back("done_first", task(two, "cd", {typed("cd", "done", "client", "client")}));
        f.emplace_back("open_done",
                       task(two, "open",
                            {typed("open", "open", "client", "server", R"(, "connection": 0, "at source": ["cd"])"),
                             typed("cd", "done", "client", "client")}));  // 1
        f.emplace_back("send_done",
                       task(two, "request",
                            {send("request", "client", "server", 0, 1000, R"(, "at destination": ["cd"])"),
                             typed("cd", "done", "client", "client")}));  // 1
        f.emplace_back("first_wait", task(two, "w", {typed("w", "wait", "client", "server", R"(, "seconds": 0.1)")}));
        f.emplace_back("done_then_final",
                       task(two, "f0",
                            {typed("f0", "final response", "client", "client", R"(, "at source": ["cd", "f1"])"),
                             typed("cd", "done", "client", "client"),          // 1
                             typed("f1", "final response", "client", "client")}));  // 2
        f.emplace_back("final_first", task(two, "final", {typed("final", "final response", "client", "client")}));
        // "f0" and "close" are named by no dependent list and are not the first action, so they
        // run only when a test starts them. Both lead to "f1", which shows through its write when
        // the kept action has left.
        f.emplace_back("kept",
                       task(two, "a",
                            {send("a", "client", "server", 0, 100),                                          // 0
                             typed("f0", "final response", "client", "client", R"(, "at source": ["m"])"),  // 1
                             send("m", "client", "server", 0, 200, R"(, "at source": ["f1"])"),              // 2
                             typed("f1", "final response", "client", "client"),                              // 3
                             typed("close", "close", "client", "server",
                                   R"(, "connection": 0, "at source": ["f1"])")}));                           // 4
        // A chain of 5000 final responses, each at the source of the one before.
        std::vector<std::string> chain;
        // Each link names the next, so "f0" carries `, "at source": ["f1"]` and so on; "f4999"
        // gets no dependents and ends the chain. The length makes a walk that recursed once per
        // dependent use 5000 nested levels.
        for (int i = 0; i < 5000; i++) {
            const std::string name = "f" + std::to_string(i);
            const std::string deps = i + 1 < 5000 ? R"(, "at source": ["f)" + std::to_string(i + 1) + "\"]" : "";
            chain.push_back(typed(name.c_str(), "final response", "client", "client", deps.c_str()));
        }
        f.emplace_back("chain", task(two, "f0", chain));
        return f;
    }();
    return files;
}

const fs::path &task_dir() {
    // The files are written once, on the first call, under the name the tests put in World::file
    // plus ".task.json". Each ofstream is a temporary that closes at the end of its statement, so
    // the text is on disk before the directory is handed out.
    static const fs::path dir = [] {
        const fs::path d = fs::path(testing::TempDir()) / "ubo_engine_tasks";
        fs::create_directories(d);
        for (const auto &[name, text] : task_files()) std::ofstream(d / (name + ".task.json")) << text;
        return d;
    }();
    return dir;
}

std::string model_dirs() {
    // Gives a bare JSON member without braces, to be placed inside a scenario's top object.
    // Calling task_dir() here is also what writes the files, so a scenario built with this text
    // finds them before it runs.
    return "\"model_dirs\":[\"" PMSIM_SOURCE_DIR "/scenarios\", \"" + task_dir().string() + "\"]";
}

// ---- the world of one run ----

struct Step {
    // Simulation time of the step. The client schedules it as a self interrupt whose code is the
    // step's index in World::steps, so steps may share a time and still find their own action.
    double time;
    std::function<void(Sv *)> act;
};

// The settings of one case. run() keeps a pointer to it while the hooks work, so it must outlive
// that call; the defaults describe an active client that plays the first action at time 0 with its
// OPEN confirmed by the TPAL.
struct World {
    // Not one of task_files(), so it has to come from the scenarios directory. The tests rely on
    // its indexes: 0 opens, 1 is the 1000-byte send, 2 waits at the server, 4 is a final response,
    // 5 a close and 7 a done.
    std::string file = "two_tier";
    bool passive = false;          // the client listens on the served tier "server"
    bool end_instance_first = false;  // every tier is marked done before the client starts
    bool hand_over_zero = false;   // the client is created for a -99 whose action is all zero
    std::string tpal_script;       // rows of the scripted TPAL
    bool confirm_opens = true;
    // What the client calls in its first invocation. A null value creates a client that has its
    // block but plays nothing until a step acts, so it has not yet fetched an instance record.
    std::function<void(Sv *)> start = gna_ubo_task_cli_first_action_process;
    // The instance record is still built at time 0, so a client made at 1.0 measures response
    // times of 1.0. A positive value takes precedence over hand_over_zero.
    double start_time = 0.0;       // when the manager makes the client
    bool trace = false;            // the client traces (its trace labels on)
    std::vector<Step> steps;       // the client's, at their times
    std::function<void()> at_end;  // in the manager's end of simulation
    std::function<void(int)> on_info;  // the manager's, after recording each -99, -98, -97
};

// What the hooks of one run share. The client's block sits here and not in the process so that the
// manager, the steps and the terminate hook reach the same one; that allows one client per run.
// The pointers are good only while the simulation runs, and run() clears the whole struct before
// and after.
struct Live {
    UbtT_Task task{};
    GnaT_Ubo_Task_State *state = nullptr;  // kind 1, held by the manager
    GnaT_Ubo_Task_State *served_state = nullptr;
    GnaT_Tier_Info served_info{};
    GnaT_Tier_Server served{};
    GnaT_App_Session *session = nullptr; /* the manager's, freed at the end */
    NmuT_Resource_Handle *cpu = nullptr;
    Prohandle cli{};
    Sv sv{};
    bool cli_alive = false;
};

// Hooks are registered by name and get no test argument, so the case reaches them through this
// pointer. It is set only inside run().
World *w;
Live live;

void journal(const std::string &line) { tm_journal().push_back(line); }

std::string t_now() {
    // "%g" drops trailing zeros: 1.0 prints as "1", 0.5 as "0.5" and 0.0 as "0". The expected
    // lines of the tests are written in this form.
    char t[32];
    std::snprintf(t, sizeof t, "%g", prim_sim_time());
    return t;
}

// Stands in for the index when there is no action, so that a notice without an action handle
// prints "action -1" and does not read through a null pointer.
int action_index_of(const UbtT_Action *a) { return a != nullptr ? a->action_index : -1; }

// Static storage, since the served tier's record is built from pointers to these three texts and
// is used long after the function that made it has returned.
char served_name[] = "server";
char served_address[] = "node-tpal";
char served_transport[] = "TCP";

// Runs in the manager's first invocation, as the topology calls need a current process. A failed
// ASSERT leaves only this function, with live.session still null; the manager's hook tests that
// and creates no client.
void world_build() {
    const Objid tpal = kt::mod("tpal");
    NmuT_Resource_Handle *cpu = live.cpu = Nmu_Resource_Handle_Get(prim_topo_parent(prim_id_self()), 0, "CPU");
    live.task = ubt_task_create(w->file.c_str());
    ASSERT_EQ(ubt_task_valid(live.task), 0) << w->file;
    // The local and the global statistic share one name, so run() must also look at the kind when
    // it picks the response times out of the results.
    live.state = gna_ubo_instance_state_create(live.task, cpu, prim_stat_reg("UBO.Task Response Time (sec)", 0, PRIMC_STAT_LOCAL),
                                               prim_stat_reg("UBO.Task Response Time (sec)", 0, PRIMC_STAT_GLOBAL));
    ASSERT_NE(live.state, nullptr);
    // Port numbers follow the tier's index: "client" gets 200, "server" 201 and "third" 202. An
    // active OPEN to the server is therefore expected with Remote Port=201.
    for (int i = 0; i < live.state->tier_count; i++)
        gna_ubo_instance_tier_set(live.state, i, ubt_task_tier_name_get(live.task, i), 200 + i, 7, tpal, "node-tpal",
                                  "TCP");
    ASSERT_EQ(ubt_task_state_set(live.task, live.state), 0);
    // This hold is given back in the end of simulation interrupt. Until then the record stays in
    // memory although the instance may have ended, which the final response cases depend on.
    gna_ubo_task_state_hold(live.state); /* the application manager's */
    // With every tier marked done the instance has ended, yet the session below is still made from
    // its record: the client starts with a record whose task is no longer valid.
    if (w->end_instance_first)
        for (int i = 0; i < live.state->tier_count; i++) ubt_task_tier_done(live.task, i);
    // The passive client works on a served tier's record, separate from the instance's one, and
    // has no peer yet. Returning here skips the active session, which would otherwise overwrite
    // live.session and leak the one just made.
    if (w->passive) {
        live.served_info = GnaT_Tier_Info{served_name, 201};
        live.served = GnaT_Tier_Server{&live.served_info, GnaC_Ubo_Unset, tpal, served_address, served_transport, 1.0};
        live.served_state = gna_ubo_served_tier_state_create(&live.served, cpu);
        live.session = gna_ubo_session_create(GnaC_Ubo_Conn_Passive, live.served_state, prim_pro_self(), "server", nullptr);
        return;
    }
    /* As the task manager makes the first connection of an instance. */
    const UbtT_Action first = ubt_task_first_action_get(live.task);
    const char *own = ubt_task_tier_name_get(live.task, ubt_action_tier_get(first, UbtC_Selector_Source));
    const char *peer = ubt_task_tier_name_get(live.task, ubt_action_tier_get(first, UbtC_Selector_Destination));
    live.session = gna_ubo_session_create(GnaC_Ubo_Conn_Active, live.state, prim_pro_self(), own,
                                          std::strcmp(own, peer) != 0 ? peer : nullptr);
}

void cli_create() {
    // The session is given the handle before the invoke, because the invoke already runs the whole
    // first action: it may open, send, or end the client at once, as with "done_first". After this
    // function live.cli may thus name a process that is gone.
    live.cli = prim_pro_create("tm_hook", const_cast<char *>("cli"));
    live.session->ubo_task_cli = live.cli;
    prim_pro_invoke(live.cli, nullptr);
}

void info_journal(int code, Ici *ici) {
    // Writes one notice as a line that the tests compare word for word. The part up to the first
    // colon, such as "mgr -98 at 0", is cut off and compared alone in the close cases, so it must
    // stay in front. The application id is printed as "ok" when it is the session's address, since
    // an address differs from run to run.
    void *app = nullptr;
    UbtT_Action *action = nullptr;
    const char *next_tier = nullptr;
    int next_conn = 0, current = 0, wait = 0;
    prim_ici_attr_get(ici, GnaC_Ubi_Application_Id, &app);
    prim_ici_attr_get(ici, GnaC_Ubi_Action_Handle, &action);
    prim_ici_attr_get(ici, GnaC_Ubi_Next_Tier_Name, &next_tier);
    prim_ici_attr_get(ici, GnaC_Ubi_Next_Conn_Index, &next_conn);
    prim_ici_attr_get(ici, GnaC_Ubi_Current_Tier_Id, &current);
    prim_ici_attr_get(ici, GnaC_Ubi_Wait_Action_Transfer, &wait);
    journal("mgr " + std::to_string(code) + " at " + t_now() + ": app " + (app == live.session ? "ok" : "other") +
            " action " + std::to_string(action_index_of(action)) + " next_conn_index " + std::to_string(next_conn) +
            " next_tier_name " + (next_tier ? next_tier : "null") + " current_tier_id " + std::to_string(current) +
            " wait_action_transfer " + std::to_string(wait));
}

void cli_jobs_terminate() {
    // Ends the jobs the client still has on the CPU. Each job's data is the client's heap copy of
    // the action, which the completion interrupt would have freed; a terminated job never gets
    // there, so it is freed here, or run()'s leak check fails.
    PrgT_List *jobs = Nmu_Resource_Self_Job_List_Get(live.cpu, &live.sv.my_prohandle);
    // The list is drained from the head until it is empty, so that only the list itself remains to
    // be destroyed.
    while (prim_prg_list_size(jobs) > 0) {
        void *data = nullptr;
        Nmu_Resource_Job_Terminate(static_cast<NmuT_Resource_Job_Id *>(prim_prg_list_remove(jobs, PRGC_LISTPOS_HEAD)),
                                   &data);
        if (data != nullptr) prim_prg_mem_free(data);
    }
    prim_prg_list_destroy(jobs);
}

void hooks_register() {
    // The manager's first invocation builds the records and arranges for the client; later ones
    // pass TPAL interrupts on, journal notices, and clean up at the end. There are three ways to
    // the client: at once, by a self interrupt at start_time, or by a hand-over notice.
    tm_hooks()["mgr"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            world_build();
            // Null only when an assertion in world_build() failed. The run then goes on without a
            // client, and the test has already been marked as failed.
            if (live.session == nullptr) return;
            if (w->start_time > 0.0) {
                prim_intrpt_schedule_self(w->start_time, 0);
                return;
            }
            if (!w->hand_over_zero) {
                cli_create();
                return;
            }
            /* The client is made for a hand-over whose action is the
             * all-zero handle. */
            Ici *ici = prim_ici_create(GnaC_Ubo_Info_Ici_Format);
            const UbtT_Action zero{};
            // A heap copy, because the interrupt fires 0.5 s later when the local variable is
            // gone. It belongs to the ICI from here on and goes with it.
            prim_ici_attr_set(ici, GnaC_Ubi_Action_Handle, prim_prg_mem_copy_create(&zero, sizeof zero));
            prim_ici_attr_set(ici, GnaC_Ubi_Current_Tier_Id, 0);
            // An interrupt takes the ICI installed at the moment it is scheduled. The one
            // installed before is put back afterwards so that no later interrupt of this process
            // carries the notice by accident.
            Ici *before = prim_ici_install(ici);
            prim_intrpt_schedule_process(prim_pro_self(), 0.5, GnaC_Ubo_Hand_Over);
            prim_ici_install(before);
            return;
        }
        switch (prim_intrpt_type()) {
        case PRIMC_INTRPT_REMOTE:
        case PRIMC_INTRPT_STRM:
            // The module owns the streams, so the TPAL's interrupts arrive here and not at the
            // child process. The client may have ended by then, for example by a done before any
            // OPEN, and a dead process must not be invoked.
            if (prim_pro_valid(live.cli)) prim_pro_invoke(live.cli, nullptr);
            return;
        case PRIMC_INTRPT_PROCESS: {
            Ici *ici = prim_intrpt_ici();
            // A zero pro_id means that no client was ever created, so this notice is the one
            // scheduled above and makes the client. It is not journaled, which lets the test ask
            // for a journal without any "mgr " line.
            if (prim_intrpt_code() == GnaC_Ubo_Hand_Over && live.cli.pro_id == 0)
                cli_create();
            else
                info_journal(prim_intrpt_code(), ici);
            if (w->on_info) w->on_info(prim_intrpt_code());
            // Destroyed last: a client created just above runs its first action inside this same
            // interrupt and can still read the ICI, and on_info is called before it goes as well.
            gna_ubo_info_ici_destroy(ici);
            return;
        }
        case PRIMC_INTRPT_SELF:
            cli_create();
            return;
        case PRIMC_INTRPT_ENDSIM:
            // Noted before the cleanup, as this is the last moment at which the manager can ask.
            // Outcome::cli_alive comes from here.
            live.cli_alive = prim_pro_valid(live.cli);
            if (w->at_end) w->at_end();
            // Gives back the manager's hold. A client still alive keeps its own until its release,
            // so the record goes with whichever of the two lets go last.
            gna_ubo_task_state_mem_destroy(live.state);
            gna_ubo_task_state_mem_destroy(live.served_state);
            gna_ubo_session_free(live.session);
            return;
        default:
            return;
        }
    };
    // Plays the part of the task client's process: the first invocation prepares the block and
    // starts the engine, later ones translate interrupts into engine calls. The block is live.sv,
    // so the steps and the manager see the same state.
    tm_hooks()["cli"] = [](TmHookCtx &c) {
        Sv *sv = &live.sv;
        if (c.invocation == 0) {
            *sv = Sv{};
            // The session goes in before the init, which leaves it alone. The trace flag follows
            // the init, and both come before start, so that the very first action is already
            // traced.
            sv->session_ptr = live.session;
            gna_ubo_task_cli_sv_init(sv);
            sv->ltrace_active = w->trace;
            // Scheduled before start runs, because start may end the client, and nothing may be
            // done with its block after that. The index travels as the interrupt code.
            for (size_t i = 0; i < w->steps.size(); i++) prim_intrpt_schedule_self(w->steps[i].time, (int)i);
            if (w->start) w->start(sv);
            return;
        }
        const int code = prim_intrpt_code();
        switch (prim_intrpt_type()) {
        case PRIMC_INTRPT_REMOTE:
            if (code == TpalC_App_Open_Conf) gna_ubo_task_cli_open_confirmed(sv);
            // Destroying the own process runs "cli:terminate", so an abort leaves two lines in the
            // journal, "cli abort" and then "cli end". The block is released there and must not be
            // touched after this call.
            if (code == TpalC_App_Abort_Ind) {
                journal("cli abort at " + t_now());
                prim_pro_destroy(sv->my_prohandle);
            }
            return;
        case PRIMC_INTRPT_PROCESS: {
            // A finished CPU job. The receiver owns all three parts, the copied action, the job id
            // and the ICI; the action is read for the journal before it is freed.
            Ici *ici = prim_intrpt_ici();
            UbtT_Action *data = nullptr;
            NmuT_Resource_Job_Id *id = nullptr;
            prim_ici_attr_get(ici, NmuC_Resource_Job_Data, &data);
            prim_ici_attr_get(ici, NmuC_Resource_Job_Id, &id);
            journal("cli job done at " + t_now() + ": action " + std::to_string(action_index_of(data)));
            prim_prg_mem_free(data);
            prim_prg_mem_free(id);
            prim_ici_destroy(ici);
            return;
        }
        case PRIMC_INTRPT_SELF:
            w->steps[code].act(sv);
            return;
        default:
            return;
        }
    };
    // Runs when the client is destroyed. The jobs are ended first and the block released after,
    // because ending them needs sv.my_prohandle to find them.
    tm_hooks()["cli:terminate"] = [](TmHookCtx &) {
        journal("cli end at " + t_now());
        cli_jobs_terminate();
        gna_ubo_task_cli_sv_release(&live.sv);
    };
    // The quiet counterpart for a client that was never destroyed during the run: the same cleanup
    // but no journal line. The tests rely on the difference, as a client alive at the end shows no
    // "cli end".
    tm_hooks()["cli:release"] = [](TmHookCtx &) {
        cli_jobs_terminate();
        gna_ubo_task_cli_sv_release(&live.sv);
    };
}

// Everything a test may look at after the run, copied out because live and the journal are cleared
// again by the next one. response_writes stays 0 when the statistic has no record.
struct Outcome {
    simk::RunResult result;
    std::vector<std::string> journal;
    std::vector<std::string> odb;
    bool cli_alive = false;
    int64_t response_writes = 0;  // of the local response-time statistic
    double response_sum = 0.0;
};

Outcome run(World &world) {
    // Old state is cleared before the hooks are registered, so a run cannot see the journal or
    // handles of the case before it.
    w = &world;
    live = Live{};
    tm_journal().clear();
    hooks_register();
    // The node model gives the TPAL an empty script and automatic confirmation, and the node then
    // overrides both with the case's values. "endsim intrpt" on the manager is essential, since
    // its cleanup hangs on that interrupt. The run lasts 10 s, so steps and script rows must lie
    // before that.
    const std::string text =
        "{\"name\": \"t\", " + model_dirs() +
        R"(, "attributes": {"duration": 10.0},
            "node_models": {"nm": {"modules": [
              {"name": "cpu", "process model": "nmu_resource_manager", "attributes": {"Resource Type": "CPU",
               "Resource Parameters": [{"Number of Resources": 1, "Processing Speed Multiplier": 1.0,
                 "Task Contention Mode": 2, "Multi-tasking Performance Table": []}], "background utilization": []}},
              {"name": "tpal", "process model": "tm_tpal_script", "attributes": {"script": [], "confirm opens": true}},
              {"name": "mgr", "process model": "tm_hook", "endsim intrpt": true}],
             "streams": [{"src": "mgr", "src stream": 0, "dest": "tpal", "dest stream": 0},
                         {"src": "tpal", "src stream": 0, "dest": "mgr", "dest stream": 0}]}},
            "nodes": [{"name": "node", "model": "nm", "modules": {"tpal": {"confirm opens": )" +
        std::string(world.confirm_opens ? "true" : "false") + ", \"script\": [" + world.tpal_script + "]}}}]}";
    Outcome out;
    simk::RunOptions o = mt::with_model_library(text);
    // The engine's messages go to the debugger output, so debugging is switched on in each run and
    // its lines are collected; the trace and first action tests search them.
    o.debug = true;
    o.odb_sink = [&out](const std::string &l) { out.odb.push_back(l); };
    out.result = simk::run(o);
    EXPECT_EQ(out.result.status, 0) << out.result.error << kt::joined(out.result.fatal_lines);
    // Checked for every case, not just the ownership tests: a missing free anywhere in the hooks
    // or the engine fails the test that ran it.
    for (const auto &[counter, n] : out.result.leaks) EXPECT_EQ(n, 0) << counter;
    out.journal = tm_journal();
    out.cli_alive = live.cli_alive;
    for (const simk::StatRecord &s : simk::stats_records())
        if (s.name == "UBO.Task Response Time (sec)" && s.kind == PRIMC_STAT_LOCAL) {
            // count tells how often a final response wrote and sum what it wrote, so two writes of
            // 0.0 and 1.5 give 2 and 1.5. The sum alone would not show the write at time 0.
            out.response_writes = s.count;
            out.response_sum = s.sum;
        }
    live = Live{};
    w = nullptr;
    return out;
}

// The journal's lines that contain part, in order.
std::vector<std::string> lines_with(const std::vector<std::string> &lines, const std::string &part) {
    std::vector<std::string> out;
    for (const std::string &l : lines)
        if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
}

// The TPAL journal's packets and requests, without the node's prefix, and
// the manager's and client's lines: the whole story of one run.
std::vector<std::string> story(const Outcome &o) {
    std::vector<std::string> out;
    for (const std::string &l : o.journal) {
        // "node.tpal " is ten characters long, hence the 10 below. The order of the lines is kept,
        // so TPAL, manager and client events stay interleaved as they happened.
        if (l.rfind("node.tpal ", 0) == 0)
            out.push_back(l.substr(10));
        else
            out.push_back(l);
    }
    return out;
}

// The fields of the OPENs sent, each as "attr=value" joined by blanks, of
// the attributes a case checks.
std::string open_fields(const std::string &line) {
    std::string out;
    // The result follows this list and not the order in the line, so the expected texts can be
    // written in one fixed order. An attribute that the line lacks is left out.
    for (const char *attr : {"flags=", "Service=", "Protocol=", "Remote Address=", "Remote Port=", "Local Port=",
                             "Type of Service=", "Application Type=", "Application ID="}) {
        // The blank in front makes sure a name starts a word, yet " Service=" also occurs inside
        // "Type of Service=". The search takes the first hit, so it depends on the plain Service
        // standing earlier in the line.
        const size_t at = line.find(std::string(" ") + attr);
        if (at == std::string::npos) continue;
        // Looks for the blank after the value. At the end of the line there is none, and the
        // length computed from npos simply takes the rest.
        size_t end = line.find(' ', at + 1 + std::strlen(attr));
        /* "Remote Address" values hold blanks: up to the next attribute. */
        if (std::strcmp(attr, "Remote Address=") == 0) end = line.find(" Service=", at);
        out += (out.empty() ? "" : " ") + line.substr(at + 1, end - at - 1);
    }
    return out;
}

class UboTaskCliEngine : public mt::FreshLibrary {};

// Any action of the running instance is made from the handle of its first one by exchanging the
// index, so instance and task stay the right ones. It reads live.task and therefore works only
// while a run is going on.
UbtT_Action action_at(int index) {
    UbtT_Action a = ubt_task_first_action_get(live.task);
    a.action_index = index;
    return a;
}

// ---- opens ----

TEST_F(UboTaskCliEngine, OpensAreExplicitImplicitOrPassiveAndOneClientSendsOneOpen) {
    struct Case {
        const char *what;
        World world;
        std::vector<std::string> opens;  // open_fields of each OPEN
        std::vector<std::string> packets;
    };
    // Ends in the middle of a field on purpose: each case adds its own Type of Service, 0 for an
    // explicit open action and -1 when a send opens the connection implicitly.
    const std::string active =
        "Service=server Protocol=TCP Remote Address=node-tpal Remote Port=201 Local Port=-1 Type of Service=";
    const char *conf_at_1 = R"({"action": "open conf", "session": 1, "time": 1.0})";
    std::vector<Case> cases;
    {
        World wd;
        // Without automatic confirmation the TPAL answers only when the script says so, at 1.0. A
        // packet stamped 1 and not 0 proves that the send waited for the confirmation.
        wd.confirm_opens = false;
        wd.tpal_script = conf_at_1;
        cases.push_back({"an open action opens explicitly; its send leaves at the confirmation", wd,
                         {"flags=1 " + active + "0 Application Type=11 Application ID=set"},
                         {"pk at 1: session 1 strm 0 bytes 1000 format gna action_handle=1"}});
    }
    {
        World wd;
        wd.file = "first_send";
        wd.confirm_opens = false;
        wd.tpal_script = conf_at_1;
        cases.push_back({"a first send opens implicitly and leaves at the confirmation", wd,
                         {"flags=1 " + active + "-1 Application Type=11 Application ID=set"},
                         {"pk at 1: session 1 strm 0 bytes 100 format gna action_handle=0"}});
    }
    {
        World wd;
        wd.file = "first_send";
        wd.confirm_opens = false;
        wd.tpal_script = conf_at_1;
        // At 0.5 the OPEN of the first send is still outstanding. The expected single OPEN and the
        // order 0, 1 of the packets show that the second send joined the pending ones.
        wd.steps = {{0.5, [](Sv *sv) { gna_ubo_task_cli_action_start(sv, action_at(1), UbtC_Selector_Source); }}};
        cases.push_back({"a second send before the confirmation: no second OPEN, both sent in order", wd,
                         {"flags=1 " + active + "-1 Application Type=11 Application ID=set"},
                         {"pk at 1: session 1 strm 0 bytes 100 format gna action_handle=0",
                          "pk at 1: session 1 strm 0 bytes 200 format gna action_handle=1"}});
    }
    {
        World wd;
        // The OPEN is confirmed at time 0, so at 2.0 the connection exists. Only one OPEN is
        // expected, but the send under the open action leaves a second time, at 2.
        wd.steps = {{2.0, [](Sv *sv) { gna_ubo_task_cli_action_start(sv, action_at(0), UbtC_Selector_Source); }}};
        cases.push_back({"an open action for the open connection sends no OPEN and runs its dependents", wd,
                         {"flags=1 " + active + "0 Application Type=11 Application ID=set"},
                         {"pk at 0: session 1 strm 0 bytes 1000 format gna action_handle=1",
                          "pk at 2: session 1 strm 0 bytes 1000 format gna action_handle=1"}});
    }
    {
        World wd;
        // A passive client does not play a first action, so start is replaced as well. The port
        // 201 comes from served_info, and no remote port is set.
        wd.passive = true;
        wd.start = gna_ubo_task_cli_passive_cli_open;
        cases.push_back({"a passive open listens on the served tier's port", wd,
                         {"flags=2 Service=server Protocol=TCP Remote Address=Unspecified TPAL Host Remote Port=-1 "
                          "Local Port=201 Type of Service=-1 Application Type=11 Application ID=set"},
                         {}});
    }
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = run(c.world);
        std::vector<std::string> opens;
        // In the TPAL's journal code 1 is the OPEN request and code 2 the CLOSE, which other tests
        // look for.
        for (const std::string &l : lines_with(o.journal, ": code 1 ")) opens.push_back(open_fields(l));
        EXPECT_EQ(opens, c.opens);
        std::vector<std::string> packets;
        for (const std::string &l : lines_with(story(o), "pk at ")) packets.push_back(l);
        EXPECT_EQ(packets, c.packets);
        // None of these cases may bother the manager: a notice here would mean that the client
        // took its own connection for a foreign one.
        EXPECT_TRUE(lines_with(o.journal, "mgr ").empty()) << kt::joined(o.journal);
    }
}

// The "Application ID" of the client's request is its connection record,
// and the texts in it are the client's own copies, not the tier array's.
TEST_F(UboTaskCliEngine, TheRequestNamesTheConnectionRecordWithTextsOfItsOwn) {
    World wd;
    // The OPEN is never answered, so at 1.0 the request and the pending action are both still
    // there to be looked at.
    wd.confirm_opens = false;
    wd.steps = {{1.0, [](Sv *sv) {
                     void *app = nullptr;
                     const char *service = nullptr, *protocol = nullptr;
                     prim_ici_attr_get(sv->tpal_req_iciptr, TpalC_Req_Application_Id, &app);
                     prim_ici_attr_get(sv->tpal_req_iciptr, TpalC_Req_Service, &service);
                     prim_ici_attr_get(sv->tpal_req_iciptr, TpalC_Req_Protocol, &protocol);
                     // The texts are compared by address in two directions: the ICI points at the
                     // block's tpal_req_texts, and not at the strings of tier 1, the server, in
                     // the instance's array. A request sharing the array's strings would depend on
                     // the record staying alive.
                     EXPECT_EQ(app, live.session);
                     EXPECT_EQ(service, sv->tpal_req_texts.service);
                     EXPECT_EQ(protocol, sv->tpal_req_texts.protocol);
                     const auto *tiers = static_cast<GnaT_Ubo_Tier_State *>(live.state->tiers);
                     EXPECT_NE(service, tiers[1].tier_info->tier_name);
                     EXPECT_NE(protocol, tiers[1].protocol);
                     EXPECT_STREQ(sv->tpal_req_texts.remote_address, "node-tpal");
                     EXPECT_EQ(sv->transport_conn_established, 0);
                     // The action waiting is the open itself, index 0, not the send below it. Its
                     // dependents are looked up when the confirmation arrives.
                     ASSERT_EQ(prim_prg_list_size(sv->pending_action_lptr), 1);
                     EXPECT_EQ(static_cast<UbtT_Action *>(prim_prg_list_access(sv->pending_action_lptr, 0))->action_index, 0);
                 }}};
    run(wd);
}

// ---- the confirmation ----

// An open with four dependents at its source and one at its destination:
// the send on its connection leaves, the send on connection 1 and the wait
// at the third tier are handed over, the send from the peer is skipped
// (its waits at the peer become transfer messages), and the destination
// dependent starting at the peer gets its transfer message last; the
// handed-over send's own dependent is not processed here.
TEST_F(UboTaskCliEngine, TheConfirmationRunsAPendingOpensDependentsInOrder) {
    World wd;
    wd.file = "confirmation";
    const Outcome o = run(wd);
    // The format of a transfer message, with the action's index left open. tr() puts "bytes 1" in
    // front of it: such a message is a single byte however many bytes the action itself would
    // send.
    const std::string transfer = " format gna action_handle=%d action_transfer=1 ubo_conn_index=0 ubo_peer_tier=client encap=30";
    auto tr = [&](int action) {
        char t[256];
        std::snprintf(t, sizeof t, transfer.c_str(), action);
        return "pk at 0: session 1 strm 0 bytes 1" + std::string(t);
    };
    std::vector<std::string> got;
    for (const std::string &l : story(o))
        if (l.rfind("pk at", 0) == 0 || l.rfind("mgr ", 0) == 0) got.push_back(l);
    // The two hand-overs stand last although s2 and w3 come before d1 in the walk. The manager
    // writes its line when the notice reaches it as an interrupt, while the packets are already
    // recorded. Note also the last line: a wait has no connection of its own, so it carries index
    // -2 and wait_action_transfer 1.
    const std::vector<std::string> expected = {
        "pk at 0: session 1 strm 0 bytes 1000 format gna action_handle=1",
        tr(5),
        tr(6),
        tr(8),
        "mgr -99 at 0: app ok action 2 next_conn_index 1 next_tier_name third current_tier_id 0 wait_action_transfer -1",
        "mgr -99 at 0: app ok action 7 next_conn_index -2 next_tier_name third current_tier_id 0 wait_action_transfer 1",
    };
    EXPECT_EQ(got, expected);
}

// ---- waits ----

TEST_F(UboTaskCliEngine, AWaitRunsHereGoesToThePeerOrIsHandedOver) {
    struct Case {
        const char *what;
        World world;
        std::vector<std::string> expected;  // packets, manager's and client's lines
    };
    std::vector<Case> cases;
    {
        // The wait asks for 0.2 s and the only CPU runs at a speed of 1.0 with no other job, so
        // the completion comes at exactly 0.2. No packet is expected, and the -1 for "no action"
        // would show if the job's data were missing.
        World wd;
        wd.file = "wait_own";
        cases.push_back({"on the own tier: a CPU job of 0.2 s, its data a copy of the action", wd,
                         {"cli job done at 0.2: action 1"}});
    }
    {
        World wd;
        // Action 2 waits on the server. The client cannot run it here, so it sends the transfer
        // message over the connection that is open since time 0; the result 1 means that the walk
        // may go on to its dependents.
        wd.steps = {{1.0, [](Sv *sv) { EXPECT_EQ(gna_ubo_task_cli_action_process(sv, action_at(2)), 1); }}};
        cases.push_back({"on the peer's tier over the open connection: a transfer message", wd,
                         {"pk at 0: session 1 strm 0 bytes 1000 format gna action_handle=1",
                          "pk at 1: session 1 strm 0 bytes 1 format gna action_handle=2 action_transfer=1 "
                          "ubo_conn_index=0 ubo_peer_tier=client encap=30"}});
    }
    {
        World wd;
        wd.file = "confirmation";
        // The client's own connection is never confirmed, and the wait at "third" is still handed
        // over at once. Only actions for the client's own connection have to wait for its OPEN.
        wd.confirm_opens = false;
        wd.steps = {{1.0, [](Sv *sv) { EXPECT_EQ(gna_ubo_task_cli_action_process(sv, action_at(7)), 1); }}};
        cases.push_back({"at a tier without connection: the hand-over of a wait", wd,
                         {"mgr -99 at 1: app ok action 7 next_conn_index -2 next_tier_name third current_tier_id 0 "
                          "wait_action_transfer 1"}});
    }
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = run(c.world);
        std::vector<std::string> got;
        for (const std::string &l : story(o))
            if (l.rfind("pk at", 0) == 0 || l.rfind("mgr ", 0) == 0 || l.rfind("cli job", 0) == 0) got.push_back(l);
        EXPECT_EQ(got, c.expected);
    }
}

// ---- actions that wait for the OPEN ----

// While the client's OPEN is outstanding (its first send "a" opened the
// connection, confirmed at 1), a send reached as the dependent of a final
// response and a close wait for the connection: they leave at the
// confirmation, after "a", and the final response at their source runs
// once, then.
TEST_F(UboTaskCliEngine, ActionsKeptForTheOpenStartTheirDependentsOnceTheyLeave) {
    struct Case {
        const char *what;
        int action;  // started at 0.5
        std::vector<std::string> expected;  // packets and CLOSE requests
        int64_t writes;
        double sum;
    };
    const std::string a = "pk at 1: session 1 strm 0 bytes 100 format gna action_handle=0";
    // In the first case "f0" writes 0.5 when it is started, then "m" is kept; at 1.0 "m" leaves
    // and "f1" writes 1.0, making 2 writes and a sum of 1.5. In the second, only "f1" writes, 1.0,
    // after the close has left at the confirmation.
    const Case cases[] = {
        {"a send at the source of a final response", 1,
         {a, "pk at 1: session 1 strm 0 bytes 200 format gna action_handle=2"}, 2, 1.5},
        {"a close", 4, {a, "pk at 1: session 1 strm 0 bytes 1 format gna action_handle=4", "req at 1: code 2 session 1"},
         1, 1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A static needs no capture, so the step's function can reach the case of the current
        // round through it. It is set again in every round before run().
        static const Case *now;
        now = &c;
        World wd;
        wd.file = "kept";
        wd.confirm_opens = false;
        wd.tpal_script = R"({"action": "open conf", "session": 1, "time": 1.0})";
        wd.steps = {{0.5, [](Sv *sv) { gna_ubo_task_cli_action_start(sv, action_at(now->action), UbtC_Selector_Source); }}};
        const Outcome o = run(wd);
        std::vector<std::string> got;
        for (const std::string &l : story(o))
            if (l.rfind("pk at", 0) == 0 || l.find(": code 2 ") != std::string::npos)
                got.push_back(l.substr(0, l.find(" Protocol=")));
        // The lines are cut at " Protocol=" above, so a CLOSE is compared only by time, code and
        // session; packets do not hold that text and stay whole.
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(o.response_writes, c.writes);
        EXPECT_DOUBLE_EQ(o.response_sum, c.sum);
    }
}

// ---- hand-overs ----

TEST_F(UboTaskCliEngine, ActionsForAnotherConnectionAreHandedOver) {
    struct Case {
        const char *what;
        int action;
        int result;
        const char *expected;
    };
    // The result tells the walk what to do with the dependents. A send or an open handed over
    // returns 0, since whoever takes it over also runs what follows; a close returns 1.
    const Case cases[] = {
        {"a send to another tier: 0, its dependents not processed", 2, 0,
         "mgr -99 at 1: app ok action 2 next_conn_index 1 next_tier_name third current_tier_id 0 wait_action_transfer -1"},
        {"an open of another connection", 9, 0,
         "mgr -99 at 1: app ok action 9 next_conn_index 1 next_tier_name third current_tier_id 0 wait_action_transfer -1"},
        {"a close of another connection: 1", 10, 1,
         "mgr -99 at 1: app ok action 10 next_conn_index 1 next_tier_name third current_tier_id 0 "
         "wait_action_transfer -1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        static const Case *now;
        now = &c;
        World wd;
        wd.file = "confirmation";
        /* Confirmed at 0.5, when its pending open has nothing left to do
         * but its own dependents' hand-overs. */
        wd.confirm_opens = false;
        wd.tpal_script = R"({"action": "open conf", "session": 1, "time": 0.5})";
        wd.steps = {{1.0, [](Sv *sv) { EXPECT_EQ(gna_ubo_task_cli_action_process(sv, action_at(now->action)), now->result); }}};
        const Outcome o = run(wd);
        // The confirmation at 0.5 causes hand-overs of its own for actions 2 and 7. Keeping only
        // the lines at time 1 leaves what the step itself brought about, and an unexpected packet
        // or request at that time would show too.
        std::vector<std::string> at_1;
        for (const std::string &l : story(o))
            if (l.find(" at 1: ") != std::string::npos) at_1.push_back(l);
        EXPECT_EQ(at_1, std::vector<std::string>{c.expected});
    }
}

// ---- skipping ----

// A send from the peer is skipped: the final responses at its source and
// at its destination are each processed once.
TEST_F(UboTaskCliEngine, ASkippedSendProcessesEachDependentOnce) {
    World wd;
    wd.file = "skip";
    // The open is confirmed in the same instant, so both final responses are written at 1.0 and
    // the sum is 2.0. A dependent processed twice would give 3 writes.
    wd.start_time = 1.0; /* responses of 1.0: every write is a sample */
    const Outcome o = run(wd);
    EXPECT_EQ(o.response_writes, 2);
    EXPECT_DOUBLE_EQ(o.response_sum, 2.0);
    EXPECT_TRUE(lines_with(story(o), "pk at").empty()) << kt::joined(o.journal);
}

// ---- closes and done ----

TEST_F(UboTaskCliEngine, ClosesAndTheTiersDone) {
    struct Case {
        const char *what;
        World world;
        std::vector<std::string> expected;  // requests other than OPEN, packets, manager's and client's lines
        bool alive;
    };
    // OPEN requests, code 1, fall out here because each case would repeat the same one; the rest
    // of the story is compared in order.
    auto keep = [](const std::string &l) {
        return l.find(": code 2 ") != std::string::npos || l.rfind("pk at", 0) == 0 || l.rfind("mgr ", 0) == 0 ||
               l.rfind("cli ", 0) == 0;
    };
    std::vector<Case> cases;
    {
        World wd;
        // Action 5 is the close. The second call at 2.0 still returns 1, so its dependents are not
        // held back, but no second message or CLOSE may appear.
        wd.steps = {{1.0, [](Sv *sv) { EXPECT_EQ(gna_ubo_task_cli_action_process(sv, action_at(5)), 1); }},
                    {2.0, [](Sv *sv) { EXPECT_EQ(gna_ubo_task_cli_action_process(sv, action_at(5)), 1); }}};
        cases.push_back({"a close: its 1-byte message, then CLOSE; a second close sends nothing", wd,
                         {"pk at 0: session 1 strm 0 bytes 1000 format gna action_handle=1",
                          "pk at 1: session 1 strm 0 bytes 1 format gna action_handle=5", "req at 1: code 2 session 1"},
                         true});
    }
    {
        // No connection was ever asked for, so nothing is left to wait for and the client ends
        // inside its first invocation. Its "cli end" therefore stands before the manager's line,
        // which needs an interrupt of its own.
        World wd;
        wd.file = "done_first";
        cases.push_back({"done without an OPEN: -98, then the client ends", wd, {"cli end at 0", "mgr -98 at 0"}, false});
    }
    {
        World wd;
        wd.file = "open_done";
        cases.push_back({"done with the connection open: CLOSE, and the client waits", wd,
                         {"req at 0: code 2 session 1", "mgr -98 at 0"}, true});
    }
    {
        // The -98 goes out at 0.5 although the first send is still waiting. The client must stay
        // until the confirmation at 1.0, or those 1000 bytes would be lost; only then does it send
        // its CLOSE.
        World wd;
        wd.file = "send_done";
        wd.confirm_opens = false;
        wd.tpal_script = R"({"action": "open conf", "session": 1, "time": 1.0})";
        wd.steps = {{0.5, [](Sv *sv) { gna_ubo_task_cli_action_start(sv, action_at(1), UbtC_Selector_Source); }}};
        cases.push_back({"done with the OPEN outstanding: the confirmation sends the pending send, then CLOSE", wd,
                         {"mgr -98 at 0.5", "pk at 1: session 1 strm 0 bytes 1000 format gna action_handle=0",
                          "req at 1: code 2 session 1"},
                         true});
    }
    {
        // The same start, but the abort means that the pending send can never leave. No packet is
        // expected, and the block's release has to dispose of the kept action.
        World wd;
        wd.file = "send_done";
        wd.confirm_opens = false;
        wd.tpal_script = R"({"action": "abort ind", "session": 1, "time": 1.0})";
        wd.steps = {{0.5, [](Sv *sv) { gna_ubo_task_cli_action_start(sv, action_at(1), UbtC_Selector_Source); }}};
        cases.push_back({"done with the OPEN outstanding, then an ABORT: the client ends", wd,
                         {"mgr -98 at 0.5", "cli abort at 1", "cli end at 1"}, false});
    }
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = run(c.world);
        std::vector<std::string> got;
        // A manager's line is cut at its first colon, leaving "mgr -98 at 0.5"; the others are cut
        // before " Protocol=". What a notice carries is checked in the hand-over tests.
        for (const std::string &l : story(o))
            if (keep(l)) got.push_back(l.substr(0, l.find(l.rfind("mgr ", 0) == 0 ? ":" : " Protocol=")));
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(o.cli_alive, c.alive);
    }
}

// The Done marks the client's own tier of the action's instance: once the
// manager has its -98, marking the other tier ends the instance.
TEST_F(UboTaskCliEngine, TheDoneMarksTheClientsTier) {
    World wd;
    wd.file = "done_first";
    // Static, so that on_info needs no capture; the line below sets it back in case the test is
    // repeated in one program run. The 0 it starts from differs from the expected -1, so a notice
    // that never came fails the test.
    static int valid_after = 0;
    valid_after = 0;
    wd.on_info = [](int code) {
        if (code != GnaC_Ubo_Tier_Done) return;
        // Only tier 1 is marked here. If that makes the two-tier instance invalid, tier 0 must
        // have been marked by the client before.
        ubt_task_tier_done(live.task, 1);
        valid_after = ubt_task_valid(live.task);
    };
    run(wd);
    EXPECT_EQ(valid_after, -1);
}

// A Done that ends the client (it never opened) ends the walk too: the
// final response after it in the same list is not processed.
TEST_F(UboTaskCliEngine, NothingIsProcessedOnceTheDoneHasEndedTheClient) {
    World wd;
    wd.file = "done_then_final";
    // "f0" writes first, then "cd" ends the client and with it the block. A walk that went on to
    // "f1" would use released state and make the count 2.
    wd.start_time = 1.0;
    const Outcome o = run(wd);
    EXPECT_EQ(o.response_writes, 1);
    EXPECT_FALSE(o.cli_alive);
    EXPECT_EQ(lines_with(o.journal, "mgr -98 at 1").size(), 1u) << kt::joined(o.journal);
}

// ---- final responses ----

TEST_F(UboTaskCliEngine, AFinalResponseWritesTheTimeSinceTheInstanceBegan) {
    struct Case {
        const char *what;
        World world;
        int64_t writes;
        double sum;
    };
    std::vector<Case> cases;
    {
        // Two writes, 0.0 at the creation and 1.5 at the step, which is why both count and sum are
        // compared.
        World wd;
        wd.file = "final_first";
        wd.steps = {{1.5, [](Sv *sv) { gna_ubo_task_cli_action_process(sv, action_at(0)); }}};
        cases.push_back({"at the creation 0.0, later the time since", wd, 2, 1.5});
    }
    {
        World wd;
        wd.file = "final_first";
        // The final response at time 0 makes the client hold the record. At 1.0 the instance ends
        // and its task no longer leads to a state, yet at 2.0 the client still finds the start
        // time through its hold and writes 2.0.
        wd.steps = {{1.0,
                     [](Sv *) {
                         ubt_task_tier_done(live.task, 0);
                         ubt_task_tier_done(live.task, 1);
                         EXPECT_EQ(ubt_task_state_get(live.task), nullptr);
                     }},
                    {2.0, [](Sv *sv) { gna_ubo_task_cli_action_process(sv, action_at(0)); }}};
        cases.push_back({"through the held record after every tier was marked done", wd, 2, 2.0});
    }
    {
        World wd;
        wd.file = "final_first";
        // The counterpart to the case before: without a start the client never fetched the record.
        // The manager still holds it in memory, but the client has no way to it through the ended
        // task, so it writes nothing.
        wd.start = nullptr;
        wd.steps = {{1.0,
                     [](Sv *) {
                         ubt_task_tier_done(live.task, 0);
                         ubt_task_tier_done(live.task, 1);
                     }},
                    {2.0, [](Sv *sv) { gna_ubo_task_cli_action_process(sv, action_at(0)); }}};
        cases.push_back({"nothing from a client that holds no record once the instance has ended", wd, 0, 0.0});
    }
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = run(c.world);
        EXPECT_EQ(o.response_writes, c.writes);
        EXPECT_DOUBLE_EQ(o.response_sum, c.sum);
    }
}

// ---- names and first actions that are not valid ----

TEST_F(UboTaskCliEngine, ActionNames) {
    // Both ends are tried: 6 lies just above the last type and -1 below the first, and both must
    // give "Unknown".
    const std::pair<int, const char *> names[] = {
        {0, "UbtC_Action_Connection_Open"}, {1, "UbtC_Action_Connection_Close"}, {2, "UbtC_Action_Msg_Send"},
        {3, "UbtC_Action_Wait"},            {4, "UbtC_Action_Final_Response"},   {5, "UbtC_Action_Done"},
        {6, "Unknown"},                     {-1, "Unknown"},
    };
    mt::run_in_hook_module([&] {
        for (const auto &[type, name] : names) {
            char *text = gna_ubo_task_cli_action_name_get(type);
            EXPECT_STREQ(text, name) << type;
            // The name comes back as a heap copy that the caller frees, for "Unknown" as well.
            prim_prg_mem_free(text);
        }
    });
}

// A first action that is not valid (the all-zero handle of a hand-over), or
// one of an instance that has ended: the three lines, printed with no
// trace label, and nothing else happens.
TEST_F(UboTaskCliEngine, AFirstActionThatCannotBePlayedLeavesTheClientIdle) {
    struct Case {
        const char *what;
        bool zero, ended;
        const char *tier;
    };
    const Case cases[] = {
        {"an all-zero action handed over", true, false, "client"},
        {"the first action of an ended instance", false, true, "client"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        World wd;
        wd.hand_over_zero = c.zero;
        wd.end_instance_first = c.ended;
        // The case flags are independent: zero delays the client to 0.5 and hands it an empty
        // handle, ended starts it at once on an instance whose tiers are all done. Both must end
        // in the same three lines, with tracing left off.
        const Outcome o = run(wd);
        const std::string odb = kt::joined(o.odb);
        EXPECT_NE(odb.find("Error in determining first action for:"), std::string::npos) << odb;
        EXPECT_NE(odb.find(std::string("        Tier Name: ") + c.tier), std::string::npos) << odb;
        EXPECT_NE(odb.find("Specification ignored."), std::string::npos) << odb;
        // No OPEN and no notice may follow, and the client must still be there at the end: an
        // unusable action leaves it idle but does not end it.
        EXPECT_TRUE(lines_with(o.journal, "node.tpal").empty()) << kt::joined(o.journal);
        EXPECT_TRUE(lines_with(o.journal, "mgr ").empty()) << kt::joined(o.journal);
        EXPECT_TRUE(o.cli_alive);
    }
}

// ---- traces ----

// The paragraphs of a tracing client, as they stand: a wait that opens the
// connection, the notices of a skipped send and of an open handed over.
TEST_F(UboTaskCliEngine, ATracingClientPrintsItsParagraphs) {
    struct Case {
        const char *what;
        World world;
        std::vector<std::string> paragraph;  // consecutive debugger lines
    };
    std::vector<Case> cases;
    {
        // The wait is the first action and names the server as its destination, so it needs a
        // connection first. There is none yet, hence "N/A" as the connection's id.
        World wd;
        wd.file = "first_wait";
        wd.trace = true;
        wd.confirm_opens = false;
        cases.push_back({"a wait that opens the connection", wd,
                         {"The current action for this task is: UbtC_Action_Wait", "with the following details:",
                          "      Peer tier: server", "          Using: TCP", "   TPAL Address: node-tpal",
                          "  Connection ID: N/A", "Scheduling a connection open request before",
                          "processing this action."}});
    }
    {
        World wd;
        wd.file = "skip";
        wd.trace = true;
        cases.push_back({"a skipped send", wd,
                         {"Since this tier is not the source of the current",
                          "message send action, ignoring  and skipping to",
                          "the next valid action to start from this tier."}});
    }
    {
        World wd;
        wd.file = "confirmation";
        wd.trace = true;
        wd.confirm_opens = false;
        // The client's own connection is number 0 to the server, while action 9 asks for number 1
        // to "third". The paragraph names both, the one it has and the one it passes on.
        wd.steps = {{1.0, [](Sv *sv) { gna_ubo_task_cli_action_process(sv, action_at(9)); }}};
        cases.push_back({"an open handed over", wd,
                         {"This process (for tier client) already", "communicates with tier (server)",
                          "[tagged as conn identifer (0)]", "Requesting the parent process to handle a",
                          "new connection open request for:", "tier (third) as connection (1)."}});
    }
    {
        World wd;
        wd.file = "confirmation";
        wd.trace = true;
        wd.confirm_opens = false;
        // The OPEN of the first action is outstanding at 1.0, so the send on the same connection
        // is stored. It is never sent in this run, and the leak check covers its release.
        wd.steps = {{1.0, [](Sv *sv) { gna_ubo_task_cli_action_process(sv, action_at(1)); }}};
        cases.push_back({"a send kept for the connection", wd,
                         {"However, a connection does not exist to", "the requested destination. Storing this",
                          "action until a connection is established."}});
    }
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = run(c.world);
        /* The debugger's own marks and indents aside. */
        std::vector<std::string> odb;
        for (const std::string &l : o.odb) {
            // Leading blanks are removed here and from the expected lines below, so the alignment
            // shown in the paragraphs is for the reader and is not tested.
            const size_t at = l.find_first_not_of(" *|");
            odb.push_back(at == std::string::npos ? "" : l.substr(at));
        }
        std::vector<std::string> want;
        for (const std::string &l : c.paragraph) want.push_back(l.substr(l.find_first_not_of(' ')));
        bool found = false;
        // The paragraph must appear as consecutive lines. The bound is written as a sum because
        // subtracting from an unsigned size would wrap around when there are fewer lines than
        // wanted.
        for (size_t i = 0; !found && i + want.size() <= odb.size(); i++)
            found = std::equal(want.begin(), want.end(), odb.begin() + (long)i);
        EXPECT_TRUE(found) << kt::joined(o.odb);
    }
}

// ---- holders ----

// Runs body in the first invocation of a hook module "m" of a one-node
// scenario; the "gna_ubo_info" ICIs of the process interrupts it receives
// afterwards (its clients' notices) are destroyed. The run must end well
// and leave nothing.
void run_in_process(std::function<void()> body) {
    // The hook stays registered beyond this call, so it must not refer to a local variable. The
    // static is emptied at the end, which also frees whatever the body had captured.
    static std::function<void()> the_body;
    the_body = std::move(body);
    tm_hooks()["m"] = [](TmHookCtx &c) {
        if (c.invocation == 0) the_body();
        else if (prim_intrpt_type() == PRIMC_INTRPT_PROCESS) gna_ubo_info_ici_destroy(prim_intrpt_ici());
    };
    kt::Scenario sc;
    sc.module("m", "tm_hook");
    // Gives the scenario the same task directories as the full runs, so that "two_tier" can be
    // created from inside the body.
    sc.top = model_dirs();
    const simk::RunResult r = simk::run(mt::with_model_library(sc.text()));
    EXPECT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    for (const auto &[counter, n] : r.leaks) EXPECT_EQ(n, 0) << counter;
    the_body = nullptr;
}

int64_t heap_blocks() {
    // Gives -1 if the counter is not listed. The number is useful only as a difference between two
    // calls in the same run, as the simulation has blocks of its own.
    for (const auto &[name, n] : kt::in_use())
        if (name == "leaked heap blocks") return n;
    return -1;
}

// A placed instance record of the sample, registered and held by the
// application manager.
GnaT_Ubo_Task_State *instance_record(UbtT_Task task) {
    // Made without a CPU, so it serves only actions that put no job on one. The caller owns the
    // hold taken below and must give it back with gna_ubo_task_state_mem_destroy().
    GnaT_Ubo_Task_State *state = gna_ubo_instance_state_create(task, nullptr, prim_stat_reg("r", 0, PRIMC_STAT_LOCAL),
                                                               prim_stat_reg("r", 0, PRIMC_STAT_GLOBAL));
    gna_ubo_instance_tier_set(state, 0, "client", 200, 7, 1, "a", "TCP");
    gna_ubo_instance_tier_set(state, 1, "server", 201, 7, 1, "a", "TCP");
    EXPECT_EQ(ubt_task_state_set(task, state), 0);
    gna_ubo_task_state_hold(state);
    return state;
}

UbtT_Action action_of(UbtT_Task task, int index) {
    // The same exchange of the index as in action_at(), for a task that is not the one in live.
    UbtT_Action a = ubt_task_first_action_get(task);
    a.action_index = index;
    return a;
}

// Two clients hold the record from their first fetch (a final response
// here), and the application manager from the creation: the record and
// its tier array go with the third to let go, whether the instance ended
// before (every tier done) or not (the last drop ends it).
TEST_F(UboTaskCliEngine, ARecordGoesWithTheLastOfItsThreeHolders) {
    for (const bool ended_first : {false, true}) {
        SCOPED_TRACE(ended_first ? "every tier done first" : "instance still valid");
        run_in_process([ended_first] {
            const int64_t before = heap_blocks();
            const UbtT_Task task = ubt_task_create("two_tier");
            GnaT_Ubo_Task_State *state = instance_record(task);
            GnaT_App_Session *session = gna_ubo_session_create(GnaC_Ubo_Conn_Active, state, prim_pro_self(), "client", "server");
            Sv one{}, other{};
            // Two blocks on one session are enough to count holders; no client process is needed,
            // as a final response touches only the record and the statistic. Action 4 is that
            // response, and processing it makes the block hold the record.
            for (Sv *sv : {&one, &other}) {
                sv->session_ptr = session;
                gna_ubo_task_cli_sv_init(sv);
                EXPECT_EQ(gna_ubo_task_cli_action_process(sv, action_of(task, 4)), 1);
                EXPECT_EQ(sv->held_task_state, state);
            }
            // One hold from instance_record() and one from each client. Releasing the first client
            // leaves 2 and the manager's end leaves 1, the value checked below.
            EXPECT_EQ(state->holder_count, 3);
            if (ended_first) {
                ubt_task_tier_done(task, 0);
                ubt_task_tier_done(task, 1);
            }
            gna_ubo_task_cli_sv_release(&one);
            gna_ubo_task_state_mem_destroy(state); /* the manager's end */
            EXPECT_EQ(state->holder_count, 1);
            EXPECT_STREQ(static_cast<GnaT_Ubo_Tier_State *>(other.task_state_info_ptr)[1].tier_info->tier_name, "server");
            /* The record serves its last holder after the instance ended. */
            EXPECT_EQ(gna_ubo_task_cli_action_process(&other, action_of(task, 4)), 1);
            // Separates the two rounds: with the tiers done first the task is already invalid
            // while its record lives on. In the other round it is valid until the last release,
            // which has to end it.
            EXPECT_EQ(ubt_task_valid(task), ended_first ? -1 : 0);
            gna_ubo_task_cli_sv_release(&other);
            EXPECT_EQ(ubt_task_valid(task), -1);
            EXPECT_EQ(other.held_task_state, nullptr);
            gna_ubo_session_free(session);
            // Everything made since the start of the body must be gone, the task, the record with
            // its tier array, and the session. This also catches blocks that would only be freed
            // at the end of the run.
            EXPECT_EQ(heap_blocks(), before);
        });
    }
}

// Two instances through one served tier: the tier's record names the
// second instance by now, yet a client that carries a Done of the first
// marks the first's tier, and holds neither record.
TEST_F(UboTaskCliEngine, ADoneMarksItsOwnInstanceThroughASharedServedTier) {
    run_in_process([] {
        const UbtT_Task first = ubt_task_create("two_tier"), second = ubt_task_create("two_tier");
        GnaT_Ubo_Task_State *first_state = instance_record(first), *second_state = instance_record(second);
        static GnaT_Tier_Info info{served_name, 201};
        static GnaT_Tier_Server served{&info, GnaC_Ubo_Unset, 1, served_address, served_transport, 1.0};
        GnaT_Ubo_Task_State *tier = gna_ubo_served_tier_state_create(&served, nullptr);
        GnaT_App_Session *session = gna_ubo_session_create(GnaC_Ubo_Conn_Passive, tier, prim_pro_self(), "server", nullptr);
        // Lets the shared tier point at the wrong instance on purpose. An engine that took the
        // instance from the tier's record and not from the action would mark a tier of the second
        // one.
        tier->task = second; /* the latest action through the tier was the second's */
        Sv sv{};
        sv.session_ptr = session;
        gna_ubo_task_cli_sv_init(&sv);
        // The init has put the running process into my_prohandle, and a done without an OPEN
        // destroys that process. Without this replacement the module running the test body would
        // be destroyed.
        sv.my_prohandle = prim_pro_create("tm_hook", const_cast<char *>("stand-in client"));
        // Seven bytes are "server" and its terminating zero. It is a heap copy because the block
        // owns its tier name: nothing here frees it, and the run's leak check expects nothing to
        // remain.
        sv.my_tier_name = static_cast<char *>(prim_prg_mem_copy_create("server", 7));
        sv.tier_identifier = 1;
        EXPECT_EQ(gna_ubo_task_cli_action_process(&sv, action_of(first, 7)), 1);
        EXPECT_EQ(prim_pro_valid(sv.my_prohandle), 0); /* never opened: the client ends */
        EXPECT_EQ(sv.held_task_state, nullptr);
        // Tier 1 of the first instance was marked by the done, so marking tier 0 ends it. The same
        // call on the second must leave that one valid, since its tier 1 was never touched.
        ubt_task_tier_done(first, 0);
        EXPECT_EQ(ubt_task_valid(first), -1);
        ubt_task_tier_done(second, 0);
        EXPECT_EQ(ubt_task_valid(second), 0);
        gna_ubo_task_cli_sv_release(&sv);
        gna_ubo_session_free(session);
        gna_ubo_task_state_mem_destroy(tier);
        gna_ubo_task_state_mem_destroy(first_state);
        gna_ubo_task_state_mem_destroy(second_state);
    });
}

// ---- the block ----

// The block's named variables, as the client's process maps them: the
// table's variables in its order, then the three of the pending actions,
// the held record and the request's texts.
TEST_F(UboTaskCliEngine, TheBlocksVariablesAreNamedInOrder) {
    // Built at compile time from the field list, so it follows the block's definition. Adding,
    // removing or moving a field changes the names or their order and has to be repeated in the
    // expected list.
    constexpr auto svars = SIM_FSM_FIELD_SVARS(GnaT_Ubo_Task_Cli_Sv, GNA_UBO_TASK_CLI_FIELDS);
    std::vector<std::string> names;
    for (const SimT_Fsm_Svar &v : svars) names.push_back(v.name);
    const std::vector<std::string> expected = {
        "ltrace_active", "session_ptr", "task_state_info_ptr", "tpal_req_iciptr", "action_start_time",
        "wait_time_evh", "last_executed_action_handle_ptr", "pid_string", "tier_identifier", "peer_tier_known",
        "my_tpal_objid", "transport_conn_established", "transport_conn_close_sent", "transport_conn_close_received",
        "ubo_connection_completed", "my_tier_name", "my_prohandle", "wait_action_transfer", "pending_action_lptr",
        "held_task_state", "tpal_req_texts"};
    EXPECT_EQ(names, expected);
}

// The initial values, and a release of a block that did nothing yet.
TEST_F(UboTaskCliEngine, ANewBlockStartsUnsetAndReleasesCleanly) {
    run_in_process([] {
        Sv sv{};
        // Values that differ from the initial ones, so the checks below prove that the init writes
        // these fields and does not just find them zero.
        sv.tier_identifier = 5;
        sv.peer_tier_known = sv.transport_conn_established = sv.ubo_connection_completed = 1;
        gna_ubo_task_cli_sv_init(&sv);
        EXPECT_EQ(prim_pro_id(sv.my_prohandle), prim_pro_id(prim_pro_self()));
        EXPECT_EQ(std::string(sv.pid_string), "gna_ubo_task_cli (" + std::to_string(prim_pro_id(prim_pro_self())) + ")");
        EXPECT_EQ(sv.tier_identifier, GnaC_Ubo_Unset);
        EXPECT_EQ(sv.wait_action_transfer, -1);
        // Each of the five flags must be 0; adding them up checks that in one line.
        EXPECT_EQ(sv.peer_tier_known + sv.transport_conn_established + sv.transport_conn_close_sent +
                      sv.transport_conn_close_received + sv.ubo_connection_completed,
                  0);
        EXPECT_EQ(sv.task_state_info_ptr, nullptr);
        EXPECT_EQ(sv.held_task_state, nullptr);
        EXPECT_EQ(sv.tpal_req_iciptr, nullptr);
        EXPECT_EQ(prim_prg_list_size(sv.pending_action_lptr), 0);
        // Releasing must work for a block with an empty pending list and no record or request, the
        // state of a client that ends before its first action.
        gna_ubo_task_cli_sv_release(&sv);
        EXPECT_EQ(sv.pending_action_lptr, nullptr);
    });
}

// ---- the chain ----

TEST_F(UboTaskCliEngine, AChainOf5000DependentsReplaysInOnePass) {
    World wd;
    wd.file = "chain";
    // At 1.0 each of the 5000 responses writes 1.0, so the sum equals the count. At time 0 the sum
    // would be 0 and say nothing about what was written.
    wd.start_time = 1.0;
    const Outcome o = run(wd);
    EXPECT_EQ(o.response_writes, 5000);
    EXPECT_DOUBLE_EQ(o.response_sum, 5000.0);
}

}  // namespace
