// The custom client gna_custom_cli, created and invoked by a hook in the
// application module's root place ("app"), which builds the request
// records as the custom manager does (a table and client record of its
// own, the client's connection key) and forwards every interrupt of a
// "Sess Type" 1 session to the client, as the client/server manager does.
// The manager the records name is a child of the hook ("mgr") that
// journals every report it gets and can be destroyed at a given time.
//
// The transport cases run over the scripted TPAL (tm_tpal_script as the
// node's "tpal"), which journals every packet on stream 0; the others over
// the real TPAL and TCP to a real server ("app_host" nodes "client" and
// "server" on the shipped scenario's link: 1 Mbit/s, 1 ms, 1e-4 s of IP
// service per datagram), where one connection opens 0.00304 s after its
// start and a 1000-byte request reaches the server 0.00952 s after it
// leaves.
#include <cstdio>
#include <string>
#include <vector>

#include "gna_app_records.h"
#include "gna_custom_support.h"
#include "gna_notif_log_support.h"
#include "gna_support.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_dist_support.h"
#include "nmu_dt.h"
#include "nmu_resource_support.h"
#include "results.h"
#include "tm_hooks.h"
#include "tpal_support.h"

using namespace kt;

namespace {

class CustomCli : public mt::FreshLibrary {};

// One request record the hook hands the client: the first at `at`, the
// others to the same client at theirs.
struct Batch {
    double at = 1.0;
    int command = GnaC_Custom_Request_Close_With;
    int requests = 1;
    int responses = 1;     // response packets per request
    int packets = 1;       // packets per request
    double size = 1000.0;  // request, bytes
    const char *response = "constant (1400)";
    double delay = 0.0;       // "response delay"
    double generation = 0.0;  // request generation time
    double init = 0.0;
    int end_marker = 3;
    int last = 0;  // last-transaction flag
    int relation = 0;
    int first = 1;
};

struct World {
    std::vector<Batch> batches = {Batch{}};
    double segment_bytes = 64000.0;
    double end_time = 8.0;
    double manager_ends = -1.0;  // when the hook destroys the manager, -1 never
    // The later records are handed from the completion of a CPU job of the
    // hook's own, carrying data (as a manager hands a phase's records from
    // its "Think" job's completion); the hook frees the job's id and its
    // ICI after the client returns.
    bool later_on_own_job = false;
    const char *application = "Custom App";
};

struct Outcome {
    simk::RunResult result;
    std::vector<std::string> reports;  // "<time> <code> bits <transfer size>" (-10: "task t phase p")
    std::vector<std::string> journal;
    std::vector<std::string> log;
    bool client_alive = true;
    int keys_left = -1;  // client records left in the hook's table at the end
    int jobs_left = -1;  // CPU jobs of the client pending at the end
    double packets_sent = 0.0;  // "Client Custom Application.Traffic Sent (packets/sec)", summed
};

// The records of the run: the hook's, alive for the run.
struct Handed {
    static inline World world;
    static inline char profile[] = "P";
    static inline char name[64];
    static inline GnaT_App_Desc desc;
    static inline GnaT_Profile_App_Row row;
    static inline GnaT_Global_Info global;
    static inline GnaT_App_Instance app;
    static inline NmuT_Dt_Table *table;
    static inline std::vector<NmuT_Dist_Handle *> dists;
    static inline Prohandle client, manager;
    static inline Outcome *out;
};

GnaT_Custom_Request_Params *record_of(const Batch &b, bool first) {
    GnaT_Custom_Request_Params *rp = gna_custom_request_params_create();
    rp->server_name = "server";
    rp->response_packets_per_request = b.responses;
    rp->packets_per_request = b.packets;
    rp->server_index = 0;
    rp->command = b.command;
    rp->signal_flag = 1;
    rp->request_size = b.size;
    Handed::dists.push_back(nmu_dist_load_from_string(b.response));
    rp->response_size_dist = Handed::dists.back();
    rp->end_time = Handed::world.end_time;
    rp->phase_index = 4;
    rp->task_index = 2;
    rp->request_count = b.requests;
    rp->workstation_type = 1;
    rp->end_marker_mode = b.end_marker;
    rp->init_time = b.init;
    rp->response_delay = b.delay;
    rp->app_instance = &Handed::app;
    rp->last_transaction_flag = b.last;
    rp->transport_protocol = "tcp";
    rp->request_generation_time = b.generation;
    rp->type_of_service = 0;
    rp->first_flag = b.first;
    rp->transaction_relation = b.relation;
    if (!first) return rp;
    auto *session = static_cast<GnaT_App_Session *>(prim_prg_mem_alloc(sizeof(GnaT_App_Session)));
    session->session_type = 1;
    Handed::client = session->owner_process = prim_pro_create("gna_custom_cli", NULL);
    rp->connection_key = nmu_dt_item_insert(Handed::table, session);
    rp->session_table = Handed::table;
    rp->manager_prohandle = Handed::manager;
    return rp;
}

// The hooks: "app" (the module's root) and its child "mgr".
void hooks_install() {
    tm_hooks()["mgr"] = [](TmHookCtx &) {
        if (prim_intrpt_type() != PRIMC_INTRPT_PROCESS) return;
        Ici *ici = prim_intrpt_ici();
        char line[160];
        int task = -9, phase = -9;
        double bits = -1.0;
        if (ici != NULL) {
            prim_ici_attr_get(ici, GnaC_Cci_Task_Index, &task);
            prim_ici_attr_get(ici, GnaC_Cci_Phase_Index, &phase);
            prim_ici_attr_get(ici, GnaC_Cci_Transfer_Size, &bits);
            prim_ici_destroy(ici);
        }
        if (prim_intrpt_code() == GnaC_Cci_Request_Served_Code)
            std::snprintf(line, sizeof line, "%.6f -10 task %d phase %d", prim_sim_time(), task, phase);
        else
            std::snprintf(line, sizeof line, "%.6f %d bits %g", prim_sim_time(), prim_intrpt_code(), bits);
        Handed::out->reports.push_back(line);
    };
    tm_hooks()["app"] = [](TmHookCtx &ctx) {
        const World &w = Handed::world;
        if (ctx.invocation == 0) {
            gna_notification_log_init();  // as the node's client/server manager would have
            std::snprintf(Handed::name, sizeof Handed::name, "%s", w.application);
            Handed::desc = GnaT_App_Desc{Handed::name, GnaC_App_Custom, nullptr};
            Handed::row = GnaT_Profile_App_Row{};
            Handed::row.application = &Handed::desc;
            Handed::global = GnaT_Global_Info{w.segment_bytes, PRIMC_OBJID_INVALID};
            Handed::app = GnaT_App_Instance{};
            Handed::app.application_row = &Handed::row;
            Handed::app.profile_name = Handed::profile;
            Handed::app.global_information = &Handed::global;
            Handed::table = nmu_dt_table_create("test sessions", 4);
            Handed::manager = prim_pro_create("tm_hook", (void *)"mgr");
            for (size_t i = 0; i < w.batches.size(); i++) prim_intrpt_schedule_self(w.batches[i].at, (int)i);
            if (w.manager_ends >= 0.0) prim_intrpt_schedule_self(w.manager_ends, 100);
            return;
        }
        switch (prim_intrpt_type()) {
            case PRIMC_INTRPT_SELF: {
                const int code = prim_intrpt_code();
                if (code == 100) {
                    prim_pro_destroy(Handed::manager);
                    nmu_dt_table_destroy(Handed::table);  // the manager's table goes with it
                    Handed::table = nullptr;
                    return;
                }
                if (code > 0 && !prim_pro_valid(Handed::client)) return;
                if (code > 0 && w.later_on_own_job) {
                    const Prohandle self = prim_pro_self();
                    Nmu_Resource_Job_Insert(Nmu_Resource_Handle_Get(prim_topo_parent(prim_id_self()), 0, "CPU"),
                                            &self, &Handed::world.batches[code], 0.0);
                    return;
                }
                GnaT_Custom_Request_Params *rp = record_of(w.batches[code], code == 0);
                prim_pro_invoke(Handed::client, rp);
                return;
            }
            case PRIMC_INTRPT_PROCESS: {
                Ici *ici = prim_intrpt_ici();
                const Batch *batch = NULL;
                NmuT_Resource_Job_Id *id = NULL;
                prim_ici_attr_get(ici, NmuC_Resource_Job_Data, &batch);
                prim_ici_attr_get(ici, NmuC_Resource_Job_Id, &id);
                if (prim_pro_valid(Handed::client)) prim_pro_invoke(Handed::client, record_of(*batch, false));
                prim_prg_mem_free(id);
                prim_ici_destroy(ici);
                return;
            }
            case PRIMC_INTRPT_ENDSIM: {
                Handed::out->client_alive = prim_pro_valid(Handed::client);
                PrgT_List *jobs = Nmu_Resource_Self_Job_List_Get(
                    Nmu_Resource_Handle_Get(prim_topo_parent(prim_id_self()), 0, "CPU"), &Handed::client);
                Handed::out->jobs_left = prim_prg_list_size(jobs);
                prim_prg_list_destroy(jobs);
                if (Handed::table != nullptr) {
                    PrgT_List *keys = nmu_dt_inuse_keys_list_get(Handed::table);
                    Handed::out->keys_left = prim_prg_list_size(keys);
                    nmu_dt_table_destroy(Handed::table);
                    Handed::table = nullptr;
                }
                for (NmuT_Dist_Handle *d : Handed::dists) nmu_dist_destroy(d);
                Handed::dists.clear();
                return;
            }
            case PRIMC_INTRPT_REMOTE:
            case PRIMC_INTRPT_STRM: {
                /* As the client/server manager routes a session's
                 * interrupts: "Sess Type" 1 to the record's owner. */
                Ici *ind = prim_intrpt_ici();
                void *id = NULL;
                int type = 0;
                if (ind != NULL) {
                    prim_ici_attr_get(ind, TpalC_Ind_Application_Id, &id);
                    prim_ici_attr_get(ind, TpalC_Ind_Sess_Type, &type);
                }
                const Prohandle owner = id != NULL ? static_cast<GnaT_App_Session *>(id)->owner_process : Prohandle{};
                if (type == 1 && prim_pro_valid(owner)) {
                    prim_pro_invoke(owner, NULL);
                } else if (prim_intrpt_type() == PRIMC_INTRPT_STRM) {
                    Packet *pk = prim_pk_get(prim_intrpt_strm());
                    if (pk != NULL) prim_pk_destroy(pk);
                }
                return;
            }
            default:
                return;
        }
    };
}

void hooks_remove(Outcome &out) {
    tm_hooks().erase("app");
    tm_hooks().erase("mgr");
    for (const simk::LogEntry &e : simk::log_entries()) out.log.push_back(e.text);
    out.journal = tm_journal();
    for (const simk::StatRecord &st : simk::stats_records())
        if (st.name == "Client Custom Application.Traffic Sent (packets/sec)") out.packets_sent += st.sum;
    for (const auto &[counter, n] : out.result.leaks) EXPECT_EQ(n, 0) << counter;
}

// Over the scripted TPAL: its rows (JSON objects joined by commas); with
// confirm, every OPEN no row answers is confirmed at once; without take, no
// OPEN is taken.
Outcome run_scripted(const World &w, const std::string &script, bool confirm = true, bool take = true) {
    Outcome out;
    Handed::world = w;
    Handed::out = &out;
    hooks_install();
    const std::string text =
        R"({"name": "t", "include": [")" PMSIM_SOURCE_DIR R"(/scenarios/models/cpu.json"],
            "attributes": {"duration": 10.0},
            "node_models": {"cli_host": {"modules": [
              {"name": "cpu", "process model": "nmu_resource_manager"},
              {"name": "tpal", "process model": "tm_tpal_script",
               "attributes": {"script": [], "confirm opens": true, "take opens": true}},
              {"name": "app", "process model": "tm_hook", "endsim intrpt": true}],
             "streams": [{"src": "app", "src stream": 0, "dest": "tpal", "dest stream": 0},
                         {"src": "tpal", "src stream": 0, "dest": "app", "dest stream": 0}]}},
            "nodes": [{"name": "n", "model": "cli_host", "modules": {"tpal": {"confirm opens": )" +
        std::string(confirm ? "true" : "false") + ", \"take opens\": " + (take ? "true" : "false") +
        ", \"script\": [" + script + "]}}}]}";
    simk::RunOptions o = mt::with_model_library(text);
    out.result = simk::run(o);
    hooks_remove(out);
    return out;
}

// Over the real TPAL and TCP to a real server of "Custom App".
Outcome run_real(const World &w, const std::string &results = "") {
    Outcome out;
    Handed::world = w;
    Handed::out = &out;
    hooks_install();
    const std::string text = R"J({"name": "t", "include": ["app_node_models.json"], "attributes": {"duration": 10.0},
      "nodes": [
        {"name": "apps", "model": "app_config", "modules": {"config": {"Application Definitions": [
          {"Name": "Custom App", "Description": [{"Custom": [{"Task Description": [{"Task Name": "Query",
           "Task Weight": 1}], "Task Ordering": 1, "Transport Protocol": "tcp", "Type of Service": 0}]}]}]}}},
        {"name": "tasks", "model": "task_config", "modules": {"config": {"Task Descriptions": [
          {"Task Name": "Query", "Phases": [{"Phase Name": "Ask", "Source": "Client", "Destination": "Server"}]}]}}},
        {"name": "client", "model": "app_host", "modules": {"ip": {"service_rate": 10000.0},
          "app": {"process model": "tm_hook"}}},
        {"name": "server", "model": "app_host", "modules": {"ip": {"service_rate": 10000.0},
          "tpal": {"Address": "server"}, "app": {"Workstation Type": 1, "Services": [{"Name": "Custom App"}]}}}],
      "links": [{"name": "link", "kind": "duplex", "attributes": {"data rate": 1000000.0, "delay": 0.001},
        "ends": [{"node": "client", "transmitter": "tx0", "receiver": "rx0"},
                 {"node": "server", "transmitter": "tx0", "receiver": "rx0"}]}]})J";
    simk::RunOptions o = mt::with_model_library_first(text);
    if (!results.empty()) {
        std::remove(results.c_str());
        o.results_path = results;
        o.record_all_values = true;
    }
    out.result = simk::run(o);
    hooks_remove(out);
    return out;
}

// The packets the client sent, as the scripted TPAL journaled them, with
// the times dropped: "pk <octets> <fields>" or "seg <octets>".
std::vector<std::string> sent_of(const Outcome &o) {
    std::vector<std::string> out;
    for (const std::string &l : o.journal) {
        const bool seg = l.rfind("n.tpal seg at ", 0) == 0;
        if (!seg && l.rfind("n.tpal pk at ", 0) != 0) continue;
        const size_t b = l.find(" bytes ") + 7;
        std::string rest = l.substr(b);
        const size_t fmt = rest.find(" format gna");
        if (fmt != std::string::npos) rest = rest.substr(0, fmt) + rest.substr(fmt + 11);
        out.push_back((seg ? "seg " : "pk ") + rest);
    }
    return out;
}

int requests_of(const Outcome &o, int code) {
    int n = 0;
    for (const std::string &l : o.journal) n += l.find(": code " + std::to_string(code) + " ") != std::string::npos;
    return n;
}

int open_failures(const Outcome &o) {
    int n = 0;
    for (const std::string &e : o.log)
        n += e.find("Server connection was not opened\n for application Custom App\n") != std::string::npos;
    return n;
}

std::string row(const std::string &action, const std::string &on, const std::string &more = "", int after = 1) {
    return "{\"action\": \"" + action + "\", \"after\": " + std::to_string(after) + ", \"on\": \"" + on + "\"" + more +
           "}";
}
std::string timed(const std::string &action, double time, const std::string &more = "") {
    char t[32];
    std::snprintf(t, sizeof t, "%.17g", time);
    return "{\"action\": \"" + action + "\", \"time\": " + t + more + "}";
}
// A response of octets after the k-th packet of the client.
std::string response(int after, int octets = 175, const std::string &more = "") {
    return row("data", "data",
               ", \"bytes\": " + std::to_string(octets) + R"(, "fields": [{"field": "service type", "value": 0}])" +
                   more,
               after);
}
const std::string kCloseConfirm = R"(, "bytes": 8, "fields": [{"field": "command", "value": 5}])";

std::string joined_rows(const std::vector<std::string> &rows) {
    std::string s;
    for (const std::string &r : rows) s += (s.empty() ? "" : ", ") + r;
    return s;
}

// The one request of a record of command 5, response size 0.
const char *const kAsk =
    "pk 125 service type=0 echo required=0 response count=1 response size=8 response delay=0 end marker=-1 "
    "command=2";

// What leaves on stream 0 and what the manager is told, by what the
// records ask.
TEST_F(CustomCli, RequestsAndReports) {
    Batch zero_bytes;
    zero_bytes.size = 0.0;
    zero_bytes.response = "constant (0)";
    Batch one_and_a_half = zero_bytes;
    one_and_a_half.size = 1.5;
    Batch three_packets = zero_bytes;
    three_packets.size = 1000.0;
    three_packets.packets = 3;
    Batch big = zero_bytes;
    big.size = 1250.0;  // 10000 bits
    Batch exact = big;
    exact.size = 500.0;  // 4000 bits
    Batch marked = zero_bytes;
    marked.size = 1000.0;
    marked.last = 1;
    marked.end_marker = 1;
    Batch two_responses = marked;
    two_responses.last = 0;
    two_responses.responses = 2;
    two_responses.response = "constant (100)";
    two_responses.command = GnaC_Custom_Request_Keep_Open;
    Batch closing = two_responses;
    closing.at = 3.0;
    closing.command = GnaC_Custom_Request_Send_Close;
    closing.responses = 0;
    closing.first = 0;
    const std::string pk1000 =
        "pk 1000 service type=0 command=2 echo required=0 response count=1 response size=8 response delay=0 ";
    // A client still open at the end time aborts and, its manager alive,
    // reports the close.
    const std::vector<std::string> at_end = {"8.000000 -7 bits 0"};
    struct Case {
        const char *what;
        std::vector<Batch> batches;
        double segment_bytes;
        std::vector<std::string> script;
        std::vector<std::string> sent;
        std::vector<std::string> reports;
        int closes;
    };
    // Every case but the last counts its packets sent; the last one's
    // closing request counts in no sent statistic.
    const Case cases[] = {
        {"0 bytes is 8 bits; response size 0 asks 8 bits",
         {zero_bytes},
         64000.0,
         {},
         {"pk 1 service type=0 command=2 echo required=0 response count=1 response size=8 response delay=0 end marker=-1"},
         at_end,
         0},
        {"1.5 bytes is 16 bits",
         {one_and_a_half},
         64000.0,
         {},
         {"pk 2 service type=0 command=2 echo required=0 response count=1 response size=8 response delay=0 end marker=-1"},
         at_end,
         0},
        {"three packets: two that ask nothing, then the one asking",
         {three_packets},
         64000.0,
         {},
         {"pk 1000 service type=0 echo required=0 response count=0 response size=0 response delay=0",
          "pk 1000 service type=0 echo required=0 response count=0 response size=0 response delay=0",
          pk1000 + "end marker=-1"},
         at_end,
         0},
        {"10000 bits in segments of 4000: 4000, 4000, 2000",
         {big},
         500.0,
         {},
         {"seg 500", "seg 500", "seg 250",
          "pk 1250 service type=0 command=2 echo required=0 response count=1 response size=8 response delay=0 end marker=-1"},
         at_end,
         0},
        {"exactly the segment size leaves whole",
         {exact},
         500.0,
         {},
         {"pk 500 service type=0 command=2 echo required=0 response count=1 response size=8 response delay=0 end marker=-1"},
         at_end,
         0},
        {"the last transaction carries the task, the phase, the manager and the end marker",
         {marked},
         64000.0,
         {},
         {pk1000 + "end marker=1 task index=2 phase index=4 source prohandle=set"},
         at_end,
         0},
        {"two responses: -5 after the first (waiting), -6 with both after the second, then -5; a closing "
         "request of one byte in no statistic; two CLOSE CONFIRMs, one CLOSE; 66 ends it with -7",
         {two_responses, closing},
         64000.0,
         {response(1, 100), response(1, 150), row("data", "data", kCloseConfirm, 2),
          row("data", "data", kCloseConfirm, 2), row("close ind", "close")},
         {"pk 1000 service type=0 echo required=0 response count=2 response size=800 response delay=0 end marker=-1",
          "pk 1 service type=0 command=2 echo required=0 response count=0 response size=800 response delay=0 end marker=-1"},
         {"1.000000 -5 bits 800", "1.000000 -6 bits 2000", "1.000000 -5 bits 0", "3.000000 -7 bits 0"},
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tm_reset();
        World w;
        w.batches = c.batches;
        w.segment_bytes = c.segment_bytes;
        const Outcome o = run_scripted(w, joined_rows(c.script));
        ASSERT_EQ(o.result.status, 0) << joined(o.result.fatal_lines);
        EXPECT_EQ(sent_of(o), c.sent) << joined(o.journal);
        EXPECT_EQ(o.reports, c.reports);
        EXPECT_EQ(requests_of(o, TpalC_App_Close), c.closes);
        EXPECT_EQ(requests_of(o, TpalC_App_Open), 1);
        EXPECT_EQ(open_failures(o), 0);
        int whole = 0;
        for (const std::string &line : c.sent) whole += line.rfind("pk ", 0) == 0;
        EXPECT_EQ(o.packets_sent, &c == &cases[std::size(cases) - 1] ? whole - 1 : whole);
        EXPECT_FALSE(o.client_alive);
        EXPECT_EQ(o.keys_left, 0) << "the client took its key out of the table";
    }
}

// The turns of the session while the client opens, waits for its CPU or
// for responses, and outlives its manager.
TEST_F(CustomCli, TransportTurns) {
    Batch plain;
    Batch late = plain;
    late.init = 10.0;  // beyond the end time
    Batch generating = plain;
    generating.first = 0;
    generating.generation = 0.5;
    Batch kept_open = plain;
    kept_open.command = GnaC_Custom_Request_Keep_Open;
    Batch closing_early = plain;
    closing_early.at = 1.5;
    closing_early.command = GnaC_Custom_Request_Send_Close;
    closing_early.first = 0;
    Batch slow_start = kept_open;
    slow_start.init = 1.0;
    Batch next_batch = kept_open;
    next_batch.at = 3.0;
    next_batch.first = 0;
    Batch closing_with_it = closing_early;
    closing_with_it.at = 3.0;
    struct Case {
        const char *what;
        Batch batch;
        bool confirm;
        double manager_ends;
        std::vector<std::string> script;
        int opens, requests, aborts, closes, failures;
        std::vector<std::string> reports;
        bool take = true;
        std::vector<Batch> more = {};  // later records
        bool later_on_own_job = false;
        const char *last_sent = nullptr;  // how the last packet sent begins, when it matters
    };
    const std::vector<std::string> none;
    const Case cases[] = {
        {"130 while opening: the entry, closed, -7", plain, false, -1.0, {row("open fail", "open")}, 1, 0, 0, 0, 1,
         {"1.000000 -7 bits 0"}},
        {"an OPEN nobody takes (\"Session ID\" null): the entry, closed, -7", plain, false, -1.0, {}, 1, 0, 0, 0, 1,
         {"1.000000 -7 bits 0"}, false},
        {"a record while opening waits for the first batch to go: then the closing request", kept_open, false,
         -1.0,
         {timed("open conf", 2.0, R"(, "session": 1)"), row("data", "data", kCloseConfirm, 2),
          row("close ind", "close")},
         1, 2, 0, 1, 0, {"2.000000 -7 bits 0"}, true, {closing_early}},
        {"a record during the init job, handed from the invoker's own CPU job: the client's job and the invoker's "
         "are each their owner's, and the open follows the init job",
         slow_start, true, -1.0, {row("data", "data", kCloseConfirm, 2), row("close ind", "close")}, 1, 2, 0, 1, 0,
         {"2.000000 -7 bits 0"}, true, {closing_early}, true},
        {"a record in lull in the instant the next batch is scheduled waits for that batch to go: then the "
         "closing request",
         kept_open, true, -1.0, {row("data", "data", kCloseConfirm, 3), row("close ind", "close")}, 1, 3, 0, 1, 0,
         {"3.000000 -7 bits 0"}, true, {next_batch, closing_with_it}, false, "pk 1 "},
        {"66 while opening: the entry, closed, -7", plain, false, -1.0, {timed("close ind", 1.5, R"(, "session": 1)")},
         1, 0, 0, 0, 1, {"1.500000 -7 bits 0"}},
        {"a packet while opening: the entry, the packet gone, the open goes on", plain, false, -1.0,
         {timed("data", 1.5, R"(, "session": 1, "bytes": 10)"), timed("open conf", 2.0, R"(, "session": 1)"),
          response(1), row("data", "data", kCloseConfirm), row("close ind", "close")},
         // -5 after the response and after the CLOSE CONFIRM (waiting)
         1, 1, 0, 1, 1, {"2.000000 -6 bits 1400", "2.000000 -5 bits 0", "2.000000 -5 bits 0", "2.000000 -7 bits 0"}},
        {"the end time while opening, the manager gone at that time: ABORT, its answer, no report", plain, false, 8.0,
         {}, 1, 0, 1, 0, 1, none},
        {"the end time during the init job: no OPEN, the job ended", late, true, -1.0, {}, 0, 0, 0, 0, 0,
         {"8.000000 -7 bits 0"}},
        {"66 while a request's CPU job runs: the job ended, nothing sent, -7", generating, true, -1.0,
         {timed("close ind", 1.2, R"(, "session": 1)")}, 1, 0, 0, 0, 0, {"1.200000 -7 bits 0"}},
        {"the manager gone while the request is out: the client ends on its own, telling nobody", plain, true, 1.5,
         {timed("data", 2.0, R"(, "session": 1, "bytes": 175, "fields": [{"field": "service type", "value": 0}])"),
          timed("data", 2.0, R"(, "session": 1)" + kCloseConfirm), row("close ind", "close")},
         1, 1, 0, 1, 0, none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tm_reset();
        World w;
        w.batches = {c.batch};
        w.batches.insert(w.batches.end(), c.more.begin(), c.more.end());
        w.manager_ends = c.manager_ends;
        w.later_on_own_job = c.later_on_own_job;
        const Outcome o = run_scripted(w, joined_rows(c.script), c.confirm, c.take);
        ASSERT_EQ(o.result.status, 0) << joined(o.result.fatal_lines);
        EXPECT_EQ(requests_of(o, TpalC_App_Open), c.opens) << joined(o.journal);
        int pks = 0;
        for (const std::string &line : sent_of(o)) pks += line.rfind("pk ", 0) == 0;
        EXPECT_EQ(pks, c.requests);
        if (c.last_sent != nullptr) {
            const std::vector<std::string> sent = sent_of(o);
            EXPECT_TRUE(!sent.empty() && sent.back().rfind(c.last_sent, 0) == 0) << joined(o.journal);
        }
        EXPECT_EQ(requests_of(o, TpalC_App_Abort), c.aborts);
        EXPECT_EQ(requests_of(o, TpalC_App_Close), c.closes);
        EXPECT_EQ(open_failures(o), c.failures);
        EXPECT_EQ(o.reports, c.reports);
        EXPECT_FALSE(o.client_alive);
        EXPECT_EQ(o.jobs_left, 0);
    }
}

// The CPU time before each request: none before the first of a phase, the
// request generation time before each later one; with none, the whole
// batch at once.
TEST_F(CustomCli, RequestsWaitTheirGenerationTime) {
    for (const double generation : {0.3, 0.0}) {
        SCOPED_TRACE(generation);
        tm_reset();
        Batch b;
        b.command = GnaC_Custom_Request_Keep_Open;
        b.requests = 3;
        b.generation = generation;
        b.response = "constant (0)";
        World w;
        w.batches = {b};
        const Outcome o = run_scripted(w, "");
        ASSERT_EQ(o.result.status, 0) << joined(o.result.fatal_lines);
        std::vector<std::string> times;
        for (const std::string &l : o.journal)
            if (l.rfind("n.tpal pk at ", 0) == 0) times.push_back(l.substr(13, l.find(':') - 13));
        const std::vector<std::string> expected =
            generation > 0.0 ? std::vector<std::string>{"1", "1.3", "1.6"} : std::vector<std::string>{"1", "1", "1"};
        EXPECT_EQ(times, expected);
    }
}

}  // namespace

namespace {

std::vector<std::string> notifications_of(const Outcome &o) {
    std::vector<std::string> out;
    for (const std::string &r : o.reports)
        if (r.find(" -10 ") != std::string::npos) out.push_back(r);
    return out;
}

// Over the real TPAL and TCP to a real server: when the server tells the
// manager that a request of its last transaction was served (-10). The
// client opens at 1 s; its 1000-byte request reaches the server 0.01256 s
// later.
TEST_F(CustomCli, TheServerNotifiesAsTheEndMarkerAsks) {
    struct Case {
        const char *what;
        int end_marker, responses;
        double manager_ends;
        std::vector<std::string> notified;
    };
    const Case cases[] = {
        {"marker 1 with a response: at its arrival", 1, 1, -1.0, {"1.012560 -10 task 2 phase 4"}},
        {"marker 1 without a response: at its arrival", 1, 0, -1.0, {"1.012560 -10 task 2 phase 4"}},
        {"marker 2, two responses 0.1 s apart: just before the second leaves", 2, 2, -1.0,
         {"1.212560 -10 task 2 phase 4"}},
        {"marker 2 without a response: when it is taken", 2, 0, -1.0, {"1.012560 -10 task 2 phase 4"}},
        {"a manager that has ended is told nothing", 1, 1, 1.005, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tm_reset();
        Batch b;
        b.end_marker = c.end_marker;
        b.last = 1;
        b.responses = c.responses;
        b.delay = 0.1;
        b.response = "constant (100)";
        World w;
        w.batches = {b};
        w.manager_ends = c.manager_ends;
        const Outcome o = run_real(w);
        ASSERT_EQ(o.result.status, 0) << joined(o.result.fatal_lines);
        EXPECT_EQ(notifications_of(o), c.notified) << joined(o.reports);
        EXPECT_EQ(open_failures(o), 0);
        EXPECT_FALSE(o.client_alive);
    }
}

// Over the real stack: a request above the segment size leaves in
// segments and reaches the server whole; an OPEN of a service nobody
// serves is dropped by TPAL and ends the client as a failed open.
TEST_F(CustomCli, OverTheRealStack) {
    {
        SCOPED_TRACE("10000 bits in segments of 4000, served whole");
        Batch b;
        b.size = 1250.0;
        World w;
        w.batches = {b};
        w.segment_bytes = 500.0;
        const std::string results = testing::TempDir() + "custom_cli_segments.results.sqlite";
        const Outcome o = run_real(w, results);
        ASSERT_EQ(o.result.status, 0) << joined(o.result.fatal_lines);
        // -6 with the response's 1400 bytes, -5 after it and after the
        // CLOSE CONFIRM, -7 at the close.
        ASSERT_EQ(o.reports.size(), 4u) << joined(o.reports);
        EXPECT_NE(o.reports[0].find(" -6 bits 11200"), std::string::npos) << o.reports[0];
        const simk::StatRecord *received = nullptr;
        for (const simk::StatRecord &st : simk::stats_records())
            if (st.name == "Server Custom Application.Traffic Received (bytes/sec)" && st.owner_name == "server.app")
                received = &st;
        ASSERT_NE(received, nullptr);
        EXPECT_EQ(received->sum, 1250.0) << "one whole request";
        EXPECT_EQ(o.packets_sent, 1.0);
    }
    {
        SCOPED_TRACE("a service nobody serves");
        tm_reset();
        World w;
        w.application = "Nobody App";
        const Outcome o = run_real(w);
        ASSERT_EQ(o.result.status, 0) << joined(o.result.fatal_lines);
        int unopened = 0;
        for (const std::string &e : o.log) unopened += e.find("Unable to open transport connection") != std::string::npos;
        EXPECT_EQ(unopened, 1) << joined(o.log);
        int failures = 0;
        for (const std::string &e : o.log)
            failures += e.find("Server connection was not opened\n for application Nobody App\n") != std::string::npos;
        EXPECT_EQ(failures, 1);
        EXPECT_EQ(o.reports, std::vector<std::string>{"1.000000 -7 bits 0"});
        EXPECT_FALSE(o.client_alive);
        EXPECT_EQ(o.keys_left, 0);
    }
}

}  // namespace
