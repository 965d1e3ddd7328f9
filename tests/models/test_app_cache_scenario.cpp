// The test scenario tests/data/scenarios/app_cache_scripted.json: a
// scripted HTTP creator on "client" (tm_http_creator) opens connections to
// "server", an "app_host" whose manager caches with "Cache Hit Rate" 0.0,
// through one router over TCP (duplex links of 1 Mbit/s and 1 ms). The
// server serves "Web" at 1e6 bytes/s without overhead, on segments of 4096
// bytes. Run with the model library first and the test models after it,
// under the strict mode, every value kept.
//
// Values computed by hand. A request of n objects is 350 x n bytes; each
// response is sized by the request's "list of sizes" and served in
// 8 x size / 8e6 s. The script: at 5 s 3 objects of 1000 bytes with
// command 6 (1050 bytes, closes after its answer), at 10 s 2 of 500 with
// command 0 (700 bytes), at 20 s on that connection 1 of 800 with command
// 4 (1 byte, the retirement). Under the scenario's seed no draw of
// [0, 100) is exactly 0, so all three requests miss; each fetch is a
// loopback connection of the cache with command 6 (350 bytes per object,
// the retirement's object too: 1050 + 700 + 350 = 2100), and arriving from
// the node itself it is served directly, before its request is.
//   client.app: "HTTP Creator.Main Objects" 1 (the 10 s connection's -5),
//     "Batches" 2 and "Closes" 2 (the 5 s connection and the retirement);
//     "Client Http.Traffic Sent (bytes/sec)" (index 0, "Creator / Web")
//     3 pulses, 1050 + 700 + 1 = 1751; received 6 pulses,
//     3 x 1000 + 2 x 500 + 800 = 4800; "Downloaded Objects" 6.
//   server.app: "Cache.Hit Rate" 3 x 0.0; the fetches' "Client Http"
//     sent 3 pulses summing 2100, "Downloaded Objects" 6; "Server Http"
//     received 6 pulses, 1751 + 2100 = 3851, sent 12 pulses, 2 x 4800 =
//     9600; task times 0.003 (3 x 8000 / 8e6), 0.001, 0.0008, each twice.
//   global: "HTTP.Object Response Time (seconds)" 12 samples, "Cache.Hit
//     Rate" 3 x 0.0; no TCP abort, no "Application" log entry, every
//     client closed.
// With "Cache Hit Rate" 100.0 every request hits: no fetch, "Server Http"
// received 3 pulses summing 1751, sent 6 summing 4800, task times 0.003,
// 0.001, 0.0008; the creator's values unchanged.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app_client_test_support.h"
#include "gna_app_records.h"
#include "gna_http_cli.h"
#include "gna_support.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "results_query.h"
#include "run.h"
#include "tm_hooks.h"
#include "tpal_app_support.h"
#include "tpal_support.h"

namespace {

class AppCacheScenario : public mt::FreshLibrary {};

const char *const kPath = PMSIM_SOURCE_DIR "/tests/data/scenarios/app_cache_scripted.json";

struct CacheRun {
    simk::RunResult result;
    std::vector<std::string> trace;  // the "http" trace lines
};

CacheRun run_cache(const std::string &text, const std::string &results, double duration = -1.0) {
    if (!results.empty()) std::remove(results.c_str());
    simk::RunOptions o;
    o.scenario_text = text;
    o.scenario_path = kPath;
    o.library = PMSIM_LIB_DIR "/libstdmodels.so";
    o.extra_libraries = {PMSIM_LIB_DIR "/libtestmodels.so"};
    o.results_path = results;
    o.record_all_values = true;
    o.trace_labels = {"http"};
    if (duration >= 0.0) o.duration = duration;
    CacheRun c;
    o.odb_sink = [&c](const std::string &l) {
        const size_t at = l.find_first_not_of(' ');
        if (at != std::string::npos) c.trace.push_back(l.substr(at));
    };
    simk::strict_names_set(true);
    c.result = simk::run(o);
    simk::strict_names_set(false);
    for (const auto &leak : c.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    return c;
}

size_t lines_with(const CacheRun &c, const std::string &part) {
    return (size_t)std::count_if(c.trace.begin(), c.trace.end(),
                                 [&](const std::string &l) { return l.find(part) != std::string::npos; });
}

// A statistic's sample count (pulses for a rate) and sum; owner "" for a
// global one; count -1 when it was never registered.
struct Stat {
    long count = -1;
    double sum = 0.0;
};

Stat stat(const std::string &results, const std::string &owner, const std::string &name, int index = -1) {
    const std::string where = owner.empty() ? "kind = 1" : "owner = '" + owner + "'";
    const auto rows = kt::results_query(results, "SELECT count, sum FROM statistic WHERE " + where + " AND name = '" +
                                                     name + "' AND idx = " + std::to_string(index));
    if (rows.size() != 1) return {};
    return {std::stol(rows[0][0]), rows[0][1].empty() ? 0.0 : std::stod(rows[0][1])};
}

std::vector<double> values(const std::string &results, const std::string &owner, const std::string &name,
                           int index = -1) {
    const std::string where = owner.empty() ? "kind = 1" : "owner = '" + owner + "'";
    const auto ids = kt::results_query(results, "SELECT id FROM statistic WHERE " + where + " AND name = '" + name +
                                                    "' AND idx = " + std::to_string(index));
    return ids.size() == 1 ? kt::results_stat_values(results, ids[0][0]) : std::vector<double>{};
}

void expect_stat(const std::string &results, const std::string &owner, const std::string &name, int index, long count,
                 double sum) {
    const Stat s = stat(results, owner, name, index);
    EXPECT_EQ(s.count, count) << owner << " " << name;
    EXPECT_NEAR(s.sum, sum, 1e-9) << owner << " " << name;
}

void expect_sorted_near(std::vector<double> got, std::vector<double> want, const char *what) {
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-9) << what;
}

// The creator's side, the same with or without hits.
void expect_creator(const std::string &results) {
    expect_stat(results, "client.app", "HTTP Creator.Main Objects", -1, 1, 1.0);
    expect_stat(results, "client.app", "HTTP Creator.Batches", -1, 2, 2.0);
    expect_stat(results, "client.app", "HTTP Creator.Closes", -1, 2, 2.0);
    expect_stat(results, "client.app", "Client Http.Traffic Sent (bytes/sec)", 0, 3, 1751.0);
    expect_stat(results, "client.app", "Client Http.Traffic Received (bytes/sec)", 0, 6, 4800.0);
    expect_stat(results, "client.app", "Client Http.Downloaded Objects", 0, 6, 6.0);
    const auto annotation = kt::results_query(results,
                                              "SELECT annotation FROM statistic WHERE owner = 'client.app' AND name = "
                                              "'Client Http.Traffic Sent (bytes/sec)' AND idx = 0");
    ASSERT_EQ(annotation.size(), 1u);
    EXPECT_EQ(annotation[0][0], "Creator / Web");
}

void expect_quiet_end(const CacheRun &c, const std::string &results, size_t clients) {
    EXPECT_EQ(lines_with(c, "HTTP client closed"), clients) << "every client ends";
    for (const char *owner : {"client.tcp", "server.tcp"})
        EXPECT_EQ(stat(results, owner, "TCP.Connection Aborts").count, 0) << owner;
    EXPECT_EQ(kt::results_query(results, "SELECT count(*) FROM log WHERE subject = 'Application'")[0][0], "0");
}

const std::vector<double> kTaskTimes = {0.003, 0.001, 0.0008};

TEST_F(AppCacheScenario, EveryMissFetchesOverOneLoopbackConnection) {
    const std::string results = testing::TempDir() + "app_cache_scripted.results.sqlite";
    const CacheRun c = run_cache(mt::file_text(kPath), results);
    ASSERT_EQ(c.result.status, 0) << c.result.error << kt::joined(c.result.fatal_lines);
    expect_creator(results);
    EXPECT_EQ(values(results, "server.app", "Cache.Hit Rate"), std::vector<double>(3, 0.0));
    EXPECT_EQ(values(results, "", "Cache.Hit Rate"), std::vector<double>(3, 0.0));
    expect_stat(results, "server.app", "Client Http.Traffic Sent (bytes/sec)", 0, 3, 2100.0);
    expect_stat(results, "server.app", "Client Http.Downloaded Objects", 0, 6, 6.0);
    expect_stat(results, "server.app", "Server Http.Traffic Received (bytes/sec)", -1, 6, 3851.0);
    expect_stat(results, "server.app", "Server Http.Traffic Sent (bytes/sec)", -1, 12, 9600.0);
    std::vector<double> twice = kTaskTimes;
    twice.insert(twice.end(), kTaskTimes.begin(), kTaskTimes.end());
    expect_sorted_near(values(results, "server.app", "Server Http.Task Processing Time (sec)"), twice, "task times");
    EXPECT_EQ(stat(results, "", "HTTP.Object Response Time (seconds)").count, 12);
    expect_quiet_end(c, results, 5);
    // Each OPEN went out with "Remote Port" -1 and the service's name; its
    // confirmation names the port the server registered "Web" on.
    std::vector<std::string> confirmed;
    for (const std::string &l : tm_journal())
        if (l.rfind("client.app ind 20 ", 0) == 0) confirmed.push_back(l.substr(l.find(": ") + 2));
    EXPECT_EQ(confirmed, (std::vector<std::string>{"rport 80", "rport 80"}));
}

TEST_F(AppCacheScenario, EveryRequestHitsAtFullRate) {
    const std::string results = testing::TempDir() + "app_cache_hits.results.sqlite";
    const CacheRun c =
        run_cache(mt::replaced(mt::file_text(kPath), "\"Cache Hit Rate\": 0.0", "\"Cache Hit Rate\": 100.0"), results);
    ASSERT_EQ(c.result.status, 0) << c.result.error << kt::joined(c.result.fatal_lines);
    expect_creator(results);
    EXPECT_EQ(values(results, "server.app", "Cache.Hit Rate"), std::vector<double>(3, 1.0));
    EXPECT_EQ(values(results, "", "Cache.Hit Rate"), std::vector<double>(3, 1.0));
    const auto fetches = kt::results_query(
        results,
        "SELECT count(*) FROM statistic WHERE owner = 'server.app' AND name LIKE 'Client Http.%' AND count > 0");
    EXPECT_EQ(fetches[0][0], "0") << "no connection of the cache";
    expect_stat(results, "server.app", "Server Http.Traffic Received (bytes/sec)", -1, 3, 1751.0);
    expect_stat(results, "server.app", "Server Http.Traffic Sent (bytes/sec)", -1, 6, 4800.0);
    expect_sorted_near(values(results, "server.app", "Server Http.Task Processing Time (sec)"), kTaskTimes,
                       "task times");
    expect_quiet_end(c, results, 2);
}

// Ended at 12 s: the 10 s connection is open and its client alive; what it
// holds goes at the end of the run.
TEST_F(AppCacheScenario, ARunEndingWithAConnectionOpenLeavesNothing) {
    const std::string results = testing::TempDir() + "app_cache_short.results.sqlite";
    const CacheRun c = run_cache(mt::file_text(kPath), results, 12.0);
    ASSERT_EQ(c.result.status, 0) << c.result.error << kt::joined(c.result.fatal_lines);
    expect_stat(results, "client.app", "HTTP Creator.Main Objects", -1, 1, 1.0);
    EXPECT_EQ(lines_with(c, "HTTP client closed"), 3u) << "the 5 s connection and two fetches";
}

// The scenario with another script (rows of JSON) and the server's cache
// rate ("" keeps 0.0).
std::string scripted(const std::string &rows, const std::string &rate = "") {
    std::string text = mt::file_text(kPath);
    const size_t from = text.find("\"script\": [") + std::string("\"script\": [").size();
    const size_t to = text.find("\n         ]", from);
    text = text.substr(0, from) + rows + text.substr(to);
    return rate.empty() ? text : mt::replaced(text, "\"Cache Hit Rate\": 0.0", "\"Cache Hit Rate\": " + rate);
}

// The client's own cases, each a script against the server; what the
// creator was told, what the client wrote and how it ended.
TEST_F(AppCacheScenario, ClientCases) {
    const std::string first = R"({"time": 5.0, "application": "Web", "segment size": 4096, )";
    struct Case {
        const char *name;
        std::string rows, rate;
        long main_objects, batches, closes;
        long sent, cancelled;
        double sent_bytes;
        const char *app_log;  // "Application" log entries
        size_t closed;
        long hit_rate;  // "Cache.Hit Rate" samples on the server, -1: none written
    };
    const Case cases[] = {
        {"a hand-over while opening cancels the connection",
         first + R"("action": "open", "server": "server", "objects": 2, "size": 100.0, "command": 1},
                    {"time": 5.0, "action": "more", "connection": 0, "objects": 1, "size": 100.0, "command": 1})",
         "", 0, 0, 1, 0, 1, 0.0, "0", 1, -1},
        {"the end time in wait aborts and tells nothing",
         first + R"("action": "open", "server": "server", "objects": 2, "size": 100.0, "command": 1,
                    "end time": 8.0})",
         "", 0, 1, 0, 1, -1, 700.0, "0", 2, 1},
        {"the end time while opening logs the open failure",
         first + R"("action": "open", "server": "server", "objects": 2, "size": 100.0, "command": 1,
                    "end time": 5.0001})",
         "", 0, 0, 0, 0, -1, 0.0, "1", 1, -1},
        {"a server without the service: the open failure and -7",
         first + R"("action": "open", "server": "router", "objects": 2, "size": 100.0, "command": 1})", "", 0, 0, 1, 0,
         -1, 0.0, "1", 1, -1},
        {"no object: a 350-byte request answered by nothing",
         first + R"("action": "open", "server": "server", "objects": 0, "command": 1})", "-1", 0, 0, 0, 1, -1, 350.0,
         "0", 0, -1},
        {"a miss asking for no object is answered at its fetch's close",
         first + R"("action": "open", "server": "server", "objects": 0, "command": 6})", "", 0, 0, 1, 1, -1, 350.0, "0",
         2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string results = testing::TempDir() + "app_cache_client.results.sqlite";
        const CacheRun r = run_cache(scripted(c.rows, c.rate), results);
        ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
        EXPECT_EQ(stat(results, "client.app", "HTTP Creator.Main Objects").count, c.main_objects);
        EXPECT_EQ(stat(results, "client.app", "HTTP Creator.Batches").count, c.batches);
        EXPECT_EQ(stat(results, "client.app", "HTTP Creator.Closes").count, c.closes);
        const Stat sent = stat(results, "client.app", "Client Http.Traffic Sent (bytes/sec)", 0);
        EXPECT_EQ(sent.count, c.sent);
        EXPECT_NEAR(sent.sum, c.sent_bytes, 1e-9);
        if (c.cancelled >= 0)
            EXPECT_EQ(values(results, "client.app", "Client Http.User Cancelled Connections", 0),
                      std::vector<double>((size_t)c.cancelled, 1.0));
        EXPECT_EQ(kt::results_query(results, "SELECT count(*) FROM log WHERE subject = 'Application'")[0][0],
                  c.app_log);
        EXPECT_EQ(lines_with(r, "HTTP client closed"), c.closed);
        if (c.hit_rate >= 0) EXPECT_EQ(stat(results, "server.app", "Cache.Hit Rate").count, c.hit_rate);
    }
}

// A request of 100 objects (35000 bytes) leaves in segments of 4096 bytes
// and reaches the server whole: one request of its size, 100 answers. No
// cache ("Cache Hit Rate" -1): nothing is written to "Cache.Hit Rate".
TEST_F(AppCacheScenario, ALargeRequestReachesTheServerWhole) {
    const std::string results = testing::TempDir() + "app_cache_large.results.sqlite";
    const CacheRun r = run_cache(
        scripted(R"({"time": 5.0, "application": "Web", "segment size": 4096, "action": "open", "server": "server",
                     "objects": 100, "size": 10.0, "command": 6})",
                 "-1"),
        results);
    ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
    expect_stat(results, "server.app", "Server Http.Traffic Received (bytes/sec)", -1, 1, 35000.0);
    expect_stat(results, "client.app", "Client Http.Downloaded Objects", 0, 100, 100.0);
    expect_stat(results, "client.app", "HTTP Creator.Batches", -1, 1, 1.0);
    EXPECT_EQ(stat(results, "server.app", "Cache.Hit Rate").count, 0);
}

// An FTP get through a caching server is answered as without the cache
// (it is no Http request): the shipped FTP scenario with "Cache Hit Rate"
// 0.0 on its server gets its five files and writes no hit rate.
TEST_F(AppCacheScenario, AnFtpGetOnACachingNodeIsAnswered) {
    const std::string results = testing::TempDir() + "app_cache_ftp.results.sqlite";
    const std::string ftp = PMSIM_SOURCE_DIR "/scenarios/app_ftp.json";
    simk::RunOptions o;
    o.scenario_text = mt::replaced(mt::file_text(ftp), "\"Services\": [", "\"Cache Hit Rate\": 0.0, \"Services\": [");
    o.scenario_path = ftp;
    o.library = PMSIM_LIB_DIR "/libstdmodels.so";
    o.results_path = results;
    std::remove(results.c_str());
    const simk::RunResult r = simk::run(o);
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    EXPECT_EQ(stat(results, "client.app", "Client Ftp.Download File Size (bytes)", 0).count, 5);
    EXPECT_EQ(stat(results, "server.app", "Cache.Hit Rate").count, 0);
    for (const auto &leak : r.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
}

// The client aborts at its end time (5.013 s) while the cache fetches its
// three objects: the waiting request goes with its session, the fetch
// runs on and its -6 serves nothing. The server received the fetch's
// request only and sent its three answers only.
TEST_F(AppCacheScenario, ARequestWhoseSessionClosesDuringItsFetchIsDropped) {
    const std::string results = testing::TempDir() + "app_cache_dropped.results.sqlite";
    const CacheRun r = run_cache(
        scripted(R"({"time": 5.0, "application": "Web", "segment size": 4096, "action": "open", "server": "server",
                     "objects": 3, "size": 1000.0, "command": 1, "end time": 5.013})"),
        results);
    ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
    EXPECT_EQ(values(results, "server.app", "Cache.Hit Rate"), std::vector<double>{0.0});
    expect_stat(results, "server.app", "Client Http.Downloaded Objects", 0, 3, 3.0);
    expect_stat(results, "server.app", "Server Http.Traffic Received (bytes/sec)", -1, 1, 1050.0);
    expect_stat(results, "server.app", "Server Http.Traffic Sent (bytes/sec)", -1, 3, 3000.0);
    EXPECT_EQ(stat(results, "client.app", "Client Http.Downloaded Objects", 0).count, 0);
    EXPECT_EQ(lines_with(r, "HTTP client closed"), 2u);
}

// A browser on the caching node itself ("browser", a second creator
// wired to the server's TPAL) names its own node: its request arrives over
// a loopback connection and is served directly, with no draw, no fetch
// and no "Cache.Hit Rate" sample.
TEST_F(AppCacheScenario, ABrowserOnTheCachingNodeIsServedDirectly) {
    std::string text = scripted("");
    text = mt::replaced(text, "\"nodes\": [",
                        R"("node_models": {"app_host_browser": {"extends": "app_host",
                             "modules": [{"name": "browser", "process model": "tm_http_creator",
                                          "attributes": {"script": {"type": "compound"}}}],
                             "streams": [{"src": "tpal", "src stream": 3, "dest": "browser", "dest stream": 0},
                                         {"src": "browser", "src stream": 0, "dest": "tpal", "dest stream": 3}]}},
                           "nodes": [)");
    text = mt::replaced(text, R"({"name": "server", "model": "app_host",
     "modules": {)",
                        R"({"name": "server", "model": "app_host_browser",
     "modules": {
       "browser": {"script": [{"time": 5.0, "action": "open", "application": "Web", "segment size": 4096,
                               "server": "server", "objects": 2, "size": 500.0, "command": 6}]},)");
    const std::string results = testing::TempDir() + "app_cache_browser.results.sqlite";
    const CacheRun r = run_cache(text, results);
    ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
    expect_stat(results, "server.browser", "Client Http.Downloaded Objects", 0, 2, 2.0);
    expect_stat(results, "server.browser", "HTTP Creator.Batches", -1, 1, 1.0);
    expect_stat(results, "server.browser", "HTTP Creator.Closes", -1, 1, 1.0);
    expect_stat(results, "server.app", "Server Http.Traffic Received (bytes/sec)", -1, 1, 700.0);
    EXPECT_EQ(stat(results, "server.app", "Cache.Hit Rate").count, 0);
    EXPECT_EQ(stat(results, "", "Cache.Hit Rate").count, 0);
    EXPECT_EQ(stat(results, "server.app", "Client Http.Traffic Sent (bytes/sec)", 0).count, -1) << "no fetch";
    EXPECT_EQ(lines_with(r, "HTTP client closed"), 1u);
}

// A hand-made browser on "client" (a tm_hook in place of the creator) that
// opens two sessions to "server" at 5 s and sends on each a request of
// one 100-byte object naming another node, "origin", as its origin
// server; it counts the answers. At the end of the simulation it reads the
// server's origin-server table and frees what it made.
struct Crafter {
    static inline char name[] = "Web", transport[] = "tcp", profile[] = "Crafted";
    static inline GnaT_App_Desc desc;
    static inline GnaT_Profile_App_Row row;
    static inline GnaT_Global_Info global;
    static inline GnaT_App_Instance app;
    static inline GnaT_App_Session sessions[2];
    static inline Ici *requests[2];
    static inline int answers;
    static inline std::vector<std::string> servers;  // the server's origin servers at the end
    static inline std::vector<int> connections;      // and each one's open connections

    static Packet *request(void) {
        Packet *pk = prim_pk_create_fmt(GnaC_Pk_Format);
        prim_pk_total_size_set(pk, 350 * 8);
        PrgT_List *sizes = prim_prg_list_create();
        const double size = 100.0;
        prim_prg_list_insert(sizes, prim_prg_mem_copy_create(&size, sizeof size), PRGC_LISTPOS_TAIL);
        prim_pk_nfd_set(pk, GnaC_Fd_Response_Count, 1);
        prim_pk_nfd_set(pk, GnaC_Fd_List_Of_Sizes, sizes, http_list_copy, http_list_free, sizeof(PrgT_List));
        prim_pk_nfd_set(pk, GnaC_Fd_Service_Type, GnaC_Service_Http);
        prim_pk_nfd_set(pk, GnaC_Fd_Echo_Required, 0);
        prim_pk_nfd_set(pk, GnaC_Fd_Dest_Server_Name, prim_prg_mem_copy_create("origin", 7), prim_prg_mem_copy_create,
                        prim_prg_mem_free, 7);
        prim_pk_nfd_set(pk, GnaC_Fd_Application_Info, prim_prg_mem_copy_create(&app, sizeof app),
                        prim_prg_mem_copy_create, prim_prg_mem_free, sizeof app);
        return pk;
    }
    static void at_end(void *, int) {
        const Objid server =
            prim_id_from_name(prim_topo_parent(prim_topo_parent(prim_id_self())), PRIMC_OBJTYPE_NODE, "server");
        void *list = nullptr, *array = nullptr;
        prim_ima_obj_svar_get(prim_id_from_name(server, 0, "app"), "servers_lptr", &list);
        prim_ima_obj_svar_get(prim_id_from_name(server, 0, "app"), "server_info_array_ptr", &array);
        PrgT_List *names = *static_cast<PrgT_List **>(list);
        auto **infos = *static_cast<GnaT_Http_Server_Info ***>(array);
        for (int i = 0; i < prim_prg_list_size(names); ++i) {
            servers.push_back(static_cast<const char *>(prim_prg_list_access(names, i)));
            connections.push_back(prim_prg_list_size(infos[i]->connections));
        }
        for (Ici *&ici : requests) {
            if (ici != nullptr) prim_ici_destroy(ici);
            ici = nullptr;
        }
        for (GnaT_App_Session &s : sessions) prim_prg_mem_free(s.service_name);
    }
    static void install(void) {
        answers = 0;
        servers.clear();
        connections.clear();
        tm_hooks()["app"] = [](TmHookCtx &ctx) {
            if (ctx.invocation == 0) {
                prim_intrpt_schedule_self(5.0, 0);
                prim_intrpt_schedule_self(5.0, 1);
                prim_intrpt_schedule_call(PRIMC_TIME_ENDSIM, 0, at_end, nullptr);
                return;
            }
            const int type = prim_intrpt_type();
            if (type == PRIMC_INTRPT_SELF) {
                const int k = prim_intrpt_code();
                desc = GnaT_App_Desc{name, GnaC_App_Http, nullptr};
                mt::handed_instance_fill(&desc, kt::mod("tpal"), transport, profile, &row, &global, &app);
                sessions[k] = GnaT_App_Session{};
                sessions[k].session_type = TpalC_Sess_Type_Active;
                sessions[k].owner_process = prim_pro_self();
                requests[k] =
                    tpal_app_session_open(TpalC_Sess_Type_Active, "server", name, TpalC_Port_Unspec, TpalC_Port_Unspec,
                                          transport, &sessions[k], kt::mod("tpal"), nullptr, 0, 0);
                prim_ici_install(nullptr);
                return;
            }
            if (type == PRIMC_INTRPT_REMOTE && prim_intrpt_code() == TpalC_App_Open_Conf) {
                void *record = nullptr;
                prim_ici_attr_get(prim_intrpt_ici(), TpalC_Ind_Application_Id, &record);
                const int k = record == &sessions[0] ? 0 : 1;
                prim_ici_install(requests[k]);
                prim_pk_send(request(), 0);
                prim_ici_install(nullptr);
                return;
            }
            if (type == PRIMC_INTRPT_STRM) {
                prim_pk_destroy(prim_pk_get(prim_intrpt_strm()));
                ++answers;
            }
        };
    }
};

// The crafted requests reach "server" (caching at rate 0) from "client"
// and name "origin", a third node behind the router that serves "Web"
// without a cache: both miss, both fetches go to "origin" over a
// connection each, under the one server index the name has in the
// server's table, and each request is answered after its fetch.
TEST_F(AppCacheScenario, MissesNamingAnotherOriginFetchFromIt) {
    std::string text = scripted("");
    text = mt::replaced(text, "\"process model\": \"tm_http_creator\"", "\"process model\": \"tm_hook\"");
    text = mt::replaced(text, "\"nodes\": [",
                        R"("node_models": {"ip_router3": {"extends": "ip_router",
                             "modules": [{"name": "tx2", "kind": "pt_tx"}, {"name": "rx2", "kind": "pt_rx"}],
                             "streams": [{"src": "ip", "src stream": 3, "dest": "tx2", "dest stream": 0,
                                          "attributes": {"ip addr index": 2}},
                                         {"src": "rx2", "src stream": 0, "dest": "ip", "dest stream": 3,
                                          "attributes": {"ip addr index": 2}}]}},
                           "nodes": [)");
    text = mt::replaced(text, R"({"name": "router", "model": "ip_router",)",
                        R"({"name": "router", "model": "ip_router3",)");
    text = mt::replaced(text, R"("ip addr info": [{"routing protocol": "None"}, {"routing protocol": "None"}])",
                        R"("ip addr info": [{"routing protocol": "None"}, {"routing protocol": "None"},
                                            {"routing protocol": "None"}])");
    // "origin": a copy of "server" without the cache.
    const size_t from = text.find("    {\"name\": \"server\"");
    const size_t to = text.find("\n  ],\n  \"links\"");
    std::string origin = text.substr(from, to - from);
    origin = mt::replaced(origin, "\"name\": \"server\"", "\"name\": \"origin\"");
    origin = mt::replaced(origin, "\"Address\": \"server\"", "\"Address\": \"origin\"");
    origin = mt::replaced(origin, "\"Cache Hit Rate\": 0.0,", "");
    text.insert(to, ",\n" + origin);
    text.insert(text.rfind("\n  ]\n}"),
                R"(,
    {"name": "router-origin", "kind": "duplex", "attributes": {"data rate": 1000000.0, "delay": 0.001},
     "ends": [{"node": "router", "transmitter": "tx2", "receiver": "rx2"},
              {"node": "origin", "transmitter": "tx0", "receiver": "rx0"}]})");
    Crafter::install();
    const std::string results = testing::TempDir() + "app_cache_origin.results.sqlite";
    const CacheRun r = run_cache(text, results);
    tm_hooks().erase("app");
    ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
    EXPECT_EQ(values(results, "server.app", "Cache.Hit Rate"), std::vector<double>(2, 0.0));
    EXPECT_EQ(lines_with(r, "HTTP client sending a request for 1 packets to origin"), 2u);
    expect_stat(results, "origin.app", "Server Http.Traffic Received (bytes/sec)", -1, 2, 700.0);
    expect_stat(results, "server.app", "Client Http.Traffic Sent (bytes/sec)", 0, 2, 700.0);
    expect_stat(results, "server.app", "Client Http.Downloaded Objects", 0, 2, 2.0);
    expect_stat(results, "server.app", "Server Http.Traffic Sent (bytes/sec)", -1, 2, 200.0);
    EXPECT_EQ(Crafter::answers, 2);
    EXPECT_EQ(Crafter::servers, std::vector<std::string>{"origin"});
    EXPECT_EQ(Crafter::connections, std::vector<int>{0}) << "both fetches closed";
    EXPECT_EQ(lines_with(r, "HTTP client closed"), 2u);
}

// The scenario with a node "probe" that counts, at the end of the
// simulation (before the processes' end-of-run release), the dispatch
// tables still alive.
std::string with_table_probe(std::string text, int *tables) {
    tm_hooks()["probe"] = [tables](TmHookCtx &ctx) {
        if (ctx.invocation > 0 && prim_intrpt_type() == PRIMC_INTRPT_ENDSIM)
            *tables = prim_prg_pmo_in_use(prim_prg_pmo_lookup("NmuT_Dt_Table"));
    };
    text = mt::replaced(text, "\"nodes\": [",
                        R"("node_models": {"probe_host": {"modules": [
                             {"name": "probe", "process model": "tm_hook", "endsim intrpt": true}]}},
                           "nodes": [{"name": "probe", "model": "probe_host"},)");
    return text;
}

// The creator ends ("end" row) and leaves its table to the clients that
// still use it, as the HTTP manager's end does. Its module's root keeps
// routing their sessions, so they finish their requests and close; none
// tells the ended creator anything (no interrupt dropped, no ICI left),
// and the table goes with the last of them, or with the creator when no
// client is left: one table fewer at the end than when the creator stays.
TEST_F(AppCacheScenario, ACreatorThatEndsLeavesItsTableToItsLastClient) {
    const std::string first = R"({"time": 5.0, "application": "Web", "segment size": 4096, )";
    struct Case {
        const char *name;
        std::string rows, end;
        long objects;   // the clients' downloaded objects
        long notified;  // the creator's statistics' samples, all three together
        size_t closed;
    };
    const Case cases[] = {
        {"the end before either client has its answers",
         first + R"("action": "open", "server": "server", "objects": 3, "size": 1000.0, "command": 6},
                    {"time": 5.0, "action": "open", "server": "server", "objects": 2, "size": 500.0, "command": 1,
                     "end time": 9.0})",
         R"({"time": 5.0005, "action": "end"})", 5, 0, 2},
        {"the end after the only client has closed",
         first + R"("action": "open", "server": "server", "objects": 1, "size": 100.0, "command": 6})",
         R"({"time": 10.0, "action": "end"})", 1, 2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int stays = -1, ends = -1;
        const std::string results = testing::TempDir() + "app_cache_end.results.sqlite";
        const CacheRun kept = run_cache(with_table_probe(scripted(c.rows, "-1"), &stays), "");
        ASSERT_EQ(kept.result.status, 0) << kept.result.error << kt::joined(kept.result.fatal_lines);
        const CacheRun r = run_cache(with_table_probe(scripted(c.rows + ",\n" + c.end, "-1"), &ends), results);
        ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
        EXPECT_EQ(r.result.dropped_intrpts, 0);
        EXPECT_EQ(r.result.dropped_packets, 0);
        EXPECT_EQ(stat(results, "client.app", "Client Http.Downloaded Objects", 0).count, c.objects);
        long notified = 0;
        for (const char *name : {"HTTP Creator.Main Objects", "HTTP Creator.Batches", "HTTP Creator.Closes"})
            notified += std::max(0L, stat(results, "client.app", name).count);
        EXPECT_EQ(notified, c.notified);
        EXPECT_EQ(lines_with(r, "HTTP client closed"), c.closed) << "every client ends";
        EXPECT_EQ(ends, stays - 1) << "the creator's table is gone";
    }
    tm_hooks().erase("probe");
}

// Two caching nodes: "server" at rate 100 hits three requests of
// "client"; "server2" at rate 0, behind a copy of the network ("client2",
// "router2"), misses the fourth. The global "Cache.Hit Rate" counts both
// nodes: 1, 1, 1, then 3 / 4.
TEST_F(AppCacheScenario, TheGlobalHitRateCountsEveryCachingNode) {
    const std::string row = R"({"time": %g, "application": "Web", "segment size": 4096, "action": "open",
                                "server": "server", "objects": 1, "size": 100.0, "command": 6})";
    auto at = [&row](double t) {
        char text[512];
        std::snprintf(text, sizeof text, row.c_str(), t);
        return std::string(text);
    };
    std::string text = scripted(at(5.0) + "," + at(6.0) + "," + at(7.0), "100.0");
    // The copy: every node but the configuration, and every link, renamed.
    const size_t from = text.find("    {\"name\": \"client\"");
    const size_t to = text.find("\n  ],\n  \"links\"");
    std::string nodes = text.substr(from, to - from);
    const size_t links_from = text.find("\"links\": [\n") + std::string("\"links\": [\n").size();
    const size_t links_to = text.rfind("\n  ]\n}");
    std::string links = text.substr(links_from, links_to - links_from);
    for (const char *name : {"client", "router", "server"}) {
        const std::string q = std::string("\"") + name + "\"", q2 = std::string("\"") + name + "2\"";
        for (size_t k = 0; (k = nodes.find(q, k)) != std::string::npos; k += q2.size()) nodes.replace(k, q.size(), q2);
        for (size_t k = 0; (k = links.find(q, k)) != std::string::npos; k += q2.size()) links.replace(k, q.size(), q2);
    }
    nodes = mt::replaced(nodes, "\"Cache Hit Rate\": 100.0", "\"Cache Hit Rate\": 0.0");
    const size_t s_from = nodes.find("\"script\": [") + std::string("\"script\": [").size();
    const size_t s_to = nodes.find("\n         ]", s_from);
    nodes = nodes.substr(0, s_from) + mt::replaced(at(8.0), "\"server\": \"server\"", "\"server\": \"server2\"") +
            nodes.substr(s_to);
    links = mt::replaced(links, "\"client-router\"", "\"client2-router2\"");
    links = mt::replaced(links, "\"router-server\"", "\"router2-server2\"");
    text.insert(links_to, ",\n" + links);
    text.insert(to, ",\n" + nodes);
    const std::string results = testing::TempDir() + "app_cache_two.results.sqlite";
    const CacheRun r = run_cache(text, results);
    ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
    EXPECT_EQ(values(results, "server.app", "Cache.Hit Rate"), std::vector<double>(3, 1.0));
    EXPECT_EQ(values(results, "server2.app", "Cache.Hit Rate"), std::vector<double>{0.0});
    EXPECT_EQ(values(results, "", "Cache.Hit Rate"), (std::vector<double>{1.0, 1.0, 1.0, 0.75}));
    expect_stat(results, "client.app", "HTTP Creator.Closes", -1, 3, 3.0);
    expect_stat(results, "client2.app", "HTTP Creator.Closes", -1, 1, 1.0);
}

}  // namespace
