// Application send benchmark: in a one-node scenario a hook module, with a
// "tpal_req" of its own installed, makes 1000 requests of 10000 bytes with
// app_pkt_create and hands each to app_pk_to_tpal_send of an FTP-kind
// traffic record (1460-byte segments: 7 each), all at one instant; a sink
// module destroys what arrives. Each iteration loads and runs the whole
// scenario. Counters: requests and segments per wall second.
//
// Browsing benchmark: the network of the shipped HTTP scenario on links of
// 10 Mbit/s, the client's profile with 20 rows of "Web 1.1" for the whole
// run, a page every second each, 60 s simulated. Counters: events and
// pages completed per wall second.
//
// Voice calls benchmark: the two hosts of the shipped voice scenario on a
// 10 Mbit/s link, the caller's profile with ten concurrent calls of 50 s,
// 60 s simulated. Counters: events and voice packets received (by either
// party) per wall second.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "gna_app_traffic.h"
#include "results.h"
#include "run.h"
#include "tm_hooks.h"
#include "tpal_app_support.h"
#include "tpal_support.h"

namespace {

constexpr int kRequests = 1000;

void BM_AppPkSend(benchmark::State &state) {
    static GnaT_App_Traffic traffic;
    static GnaT_App_Desc desc;
    static GnaT_Profile_App_Row row;
    static GnaT_App_Instance inst;
    desc.name = const_cast<char *>("Bench Ftp");
    row.application = &desc;
    inst.application_row = &row;
    inst.statistic_index = 0;
    inst.profile_name = "Bench Profile";
    long long segments = 0;
    tm_hooks()["src"] = [](TmHookCtx &c) {
        if (c.invocation != 0) return;
        Ici *req = prim_ici_create(TpalC_Req_Ici_Format);
        Ici *before = prim_ici_install(req);
        app_traffic_init(&traffic, GnaC_Traffic_Ftp, &inst, 1460.0 * 8.0, 4);
        app_traffic_stats_register(&traffic);
        for (int i = 0; i < kRequests; i++)
            app_pk_to_tpal_send(&traffic, app_pkt_create(4, 10000.0, 5000.0, 0, 0, 1, req, 0), 0);
        app_traffic_release(&traffic);
        prim_ici_install(before);
        prim_ici_destroy(req);
    };
    tm_hooks()["sink"] = [&segments](TmHookCtx &) {
        if (prim_intrpt_type() != PRIMC_INTRPT_STRM) return;
        prim_pk_destroy(prim_pk_get(prim_intrpt_strm()));
        segments++;
    };
    simk::RunOptions o;
    o.scenario_text = R"({"name":"app","attributes":{"duration":1.0},"node_models":{"m":{"modules":[
        {"name":"src","process model":"tm_hook"},{"name":"sink","process model":"tm_hook"}],
        "streams":[{"src":"src","src stream":0,"dest":"sink","dest stream":0}]}},
        "nodes":[{"name":"n","model":"m"}]})";
    o.scenario_path = "bench.json";
    o.library = PMSIM_LIB_DIR "/libtestmodels.so";
    o.extra_libraries = {PMSIM_LIB_DIR "/libstdmodels.so"};
    for (auto _ : state) {
        const simk::RunResult r = simk::run(o);
        if (r.status != 0) {
            state.SkipWithError(r.error.empty() ? "the run ended by a fatal error" : r.error.c_str());
            break;
        }
    }
    tm_hooks().erase("src");
    tm_hooks().erase("sink");
    if (segments != 7LL * kRequests * (long long)state.iterations()) state.SkipWithError("not 7 segments a request");
    state.counters["requests/s"] =
        benchmark::Counter((double)kRequests * (double)state.iterations(), benchmark::Counter::kIsRate);
    state.counters["segments/s"] = benchmark::Counter((double)segments, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AppPkSend)->Unit(benchmark::kMillisecond)->UseRealTime();

/* text with its first from replaced by to. */
std::string bench_replaced(std::string text, const std::string &from, const std::string &to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

/* The text of a shipped scenario. */
std::string bench_file_text(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/* Runs o once per iteration; adds every run's events to *events and the
 * counts of every statistic named stat to *counted. false when a run ended
 * by a fatal error (the benchmark then skips with it). */
bool bench_runs(benchmark::State &state, const simk::RunOptions &o, const char *stat, double *events, double *counted) {
    for (auto _ : state) {
        const simk::RunResult r = simk::run(o);
        if (r.status != 0) {
            state.SkipWithError(r.error.empty() ? "the run ended by a fatal error" : r.error.c_str());
            return false;
        }
        *events += (double)r.events;
        for (const simk::StatRecord &s : simk::stats_records())
            if (s.name == stat) *counted += (double)s.count;
    }
    return true;
}

void BM_HttpBrowse(benchmark::State &state) {
    const std::string path = PMSIM_SOURCE_DIR "/scenarios/app_http.json";
    std::string rows;
    for (int k = 0; k < 20; k++)
        rows += std::string(k ? ", " : "") +
                R"J({"Name": "Web 1.1", "Start Time Offset": "constant (5)", "Duration": "End of Profile"})J";
    /* The rows of the HTTP 1.1 user and of the HTTP 1.0 user make way for
     * the 20. */
    std::string text = bench_replaced(bench_file_text(path), R"J({"Name": "Web 1.1", "Start Time Offset": "constant (5)", "Duration": "constant (40)",
             "Repeatability": [{"Number of Repetitions": "None"}]},
            {"Name": "Web 1.0", "Start Time Offset": "constant (45)", "Duration": "constant (40)",
             "Repeatability": [{"Number of Repetitions": "None"}]})J",
                                      rows);
    if (text.find(rows) == std::string::npos) {
        state.SkipWithError("the scenario's row was not found");
        return;
    }
    text = bench_replaced(text, R"J("Page Interarrival Time": "constant (10)")J",
                          R"J("Page Interarrival Time": "constant (1)")J");
    text = bench_replaced(text, R"J("duration": 100.0)J", R"J("duration": 60.0)J");
    for (int k = 0; k < 2; k++) text = bench_replaced(text, R"J("data rate": 1000000.0)J", R"J("data rate": 10000000.0)J");
    simk::RunOptions o;
    o.scenario_text = text;
    o.scenario_path = path;
    o.library = PMSIM_LIB_DIR "/libstdmodels.so";
    double events = 0.0, pages = 0.0;
    if (!bench_runs(state, o, "Client Http.Downloaded Pages", &events, &pages)) return;
    if (pages == 0.0) state.SkipWithError("no page completed");
    state.counters["events/s"] = benchmark::Counter(events, benchmark::Counter::kIsRate);
    state.counters["pages/s"] = benchmark::Counter(pages, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HttpBrowse)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VoiceCalls(benchmark::State &state) {
    const std::string path = PMSIM_SOURCE_DIR "/scenarios/app_voice_video.json";
    std::string rows;
    for (int k = 0; k < 10; k++)
        rows += std::string(k ? ", " : "") +
                R"J({"Name": "Voice Call", "Start Time Offset": "constant (5)", "Duration": "constant (50)"})J";
    std::string text = bench_replaced(
        bench_file_text(path),
        R"J({"Name": "Voice Call", "Start Time Offset": "constant (5)", "Duration": "constant (10)"})J", rows);
    text = bench_replaced(text, R"J("data rate": 1000000.0)J", R"J("data rate": 10000000.0)J");
    simk::RunOptions o;
    o.scenario_text = text;
    o.scenario_path = path;
    o.library = PMSIM_LIB_DIR "/libstdmodels.so";
    double events = 0.0, received = 0.0;
    if (!bench_runs(state, o, "Voice.Traffic Received (packets/sec)", &events, &received)) return;
    if (received == 0.0) state.SkipWithError("no voice packet received");
    state.counters["events/s"] = benchmark::Counter(events, benchmark::Counter::kIsRate);
    state.counters["voice packets/s"] = benchmark::Counter(received, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VoiceCalls)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
