// TCP benchmarks, each iteration loading and running a whole scenario with
// both libraries as the README's command does:
// - the bulk transfer of the test scenarios
//   (tests/data/scenarios/tcp_bulk.json) without its loss, 10,000 packets
//   of 1000 octets over a 100 Mbit/s link; counters: events, client data
//   segments and simulated seconds per wall second;
// - the wireless uploads of the test scenarios (wlan_tcp_upload.json, one
//   mobile station, and wlan_tcp_upload_10.json, ten), 60 s each as
//   written; counters: events per wall second and the server's goodput
//   over the 59 s after the first opening;
// - the shipped FTP over a wired line (scenarios/app_ftp.json) with a get
//   every 0.5 s instead of every 20 s, about 190 gets of 10000 octets over
//   the 100 s, each a TCP connection of its own and a CPU job at the
//   server; counters: events and completed gets per wall second;
// - the shipped wireless FTP profiles (scenarios/wlan_profiles.json) with
//   2 and with 10 mobiles ("geo_x" 2, 4, ... m) and a get every 1 s, 60 s
//   simulated; the same counters.
#include <benchmark/benchmark.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "results.h"
#include "run.h"

namespace {

// Replaces the one occurrence of from; "" when it is missing.
std::string with(std::string text, const std::string &from, const std::string &to) {
    const size_t at = text.find(from);
    if (at == std::string::npos) return "";
    return text.replace(at, from.size(), to);
}

// The shipped scenarios, and the test scenarios (they run the test
// models' scripted applications).
const std::string kShipped = PMSIM_SOURCE_DIR "/scenarios/";
const std::string kTestScenarios = PMSIM_SOURCE_DIR "/tests/data/scenarios/";

std::string file_text(const std::string &path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string scenario_text(const char *name) { return file_text(kShipped + name); }

std::string tcp_bulk_text() {
    std::string text = file_text(kTestScenarios + "tcp_bulk.json");
    text = with(text, ",\n        \"drop packets\": \"300\"", "");
    text = with(text, "\"data rate\": 10000000.0", "\"data rate\": 100000000.0");
    text = with(text, "\"count\": 1000,", "\"count\": 10000,");    // the client's SEND
    text = with(text, "\"count\": 1000\n", "\"count\": 10000\n");  // the server's RECEIVE
    return text;
}

// Options that load both libraries, the model library first.
simk::RunOptions both_libraries() {
    simk::RunOptions o;
    o.library = PMSIM_LIB_DIR "/libstdmodels.so";
    o.extra_libraries = {PMSIM_LIB_DIR "/libtestmodels.so"};
    return o;
}

// One run; false (the benchmark skipped) when it did not finish.
bool run_once(benchmark::State &state, const simk::RunOptions &o, simk::RunResult &r) {
    r = simk::run(o);
    if (r.status == 0) return true;
    state.SkipWithError(r.error.empty() ? "the run ended by a fatal error" : r.error.c_str());
    return false;
}

void BM_TcpBulk(benchmark::State &state) {
    const std::string text = tcp_bulk_text();
    if (text.empty()) {
        state.SkipWithError("tests/data/scenarios/tcp_bulk.json is not as this benchmark expects");
        return;
    }
    simk::RunOptions o = both_libraries();
    o.scenario_text = text;
    o.scenario_path = kTestScenarios + "tcp_bulk_bench.json";
    uint64_t events = 0;
    double segments = 0.0, simulated = 0.0;
    for (auto _ : state) {
        simk::RunResult r;
        if (!run_once(state, o, r)) return;
        events += r.events;
        simulated += r.end_time;
        // Every segment the client sends but the handshake's two and the
        // closing's two carries data.
        double sent = 0.0, received = 0.0;
        for (const simk::StatRecord &s : simk::stats_records()) {
            if (s.owner_name.size() >= 10 && s.owner_name.compare(s.owner_name.size() - 10, 10, "client.tcp") == 0 &&
                s.name == "TCP Connection.Sent Segment Sequence Number")
                sent = (double)s.count;
            if (s.name == "TCP.Traffic Received (packets)" && s.owner_name.find("server.tcp") != std::string::npos)
                received = s.sum;
        }
        if (received != 10000.0) {
            state.SkipWithError("the server did not receive every packet");
            return;
        }
        segments += sent - 4.0;
    }
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
    state.counters["segments/s"] = benchmark::Counter(segments, benchmark::Counter::kIsRate);
    state.counters["sim s/s"] = benchmark::Counter(simulated, benchmark::Counter::kIsRate);
    state.counters["events/segment"] = static_cast<double>(events) / segments;
}
BENCHMARK(BM_TcpBulk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WlanTcpUpload(benchmark::State &state) {
    simk::RunOptions o = both_libraries();
    o.scenario_path = kTestScenarios + (state.range(0) == 1 ? "wlan_tcp_upload.json" : "wlan_tcp_upload_10.json");
    uint64_t events = 0;
    double goodput = 0.0;
    for (auto _ : state) {
        simk::RunResult r;
        if (!run_once(state, o, r)) return;
        events += r.events;
        for (const simk::StatRecord &s : simk::stats_records())
            if (s.name == "TCP.Traffic Received (bytes)" && s.owner_name == "server.tcp") goodput = s.sum * 8 / 59.0;
    }
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
    state.counters["goodput Mbit/s"] = goodput / 1e6;
}
BENCHMARK(BM_WlanTcpUpload)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs text (read as if from scenarios/<name>) with the model library
// alone, over and over; counters events and completed gets per wall second.
void run_gets(benchmark::State &state, const std::string &text, const char *name, std::optional<double> duration) {
    if (text.empty()) {
        state.SkipWithError("a scenario is not as this benchmark expects");
        return;
    }
    simk::RunOptions o;
    o.library = PMSIM_LIB_DIR "/libstdmodels.so";
    o.scenario_text = text;
    o.scenario_path = std::string(PMSIM_SOURCE_DIR "/scenarios/") + name;
    o.duration = duration;
    uint64_t events = 0;
    double gets = 0.0;
    for (auto _ : state) {
        simk::RunResult r;
        if (!run_once(state, o, r)) return;
        events += r.events;
        for (const simk::StatRecord &s : simk::stats_records())
            if (s.name == "Ftp.Download Response Time (sec)" && s.kind == PRIMC_STAT_GLOBAL) gets += (double)s.count;
    }
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
    state.counters["gets/s"] = benchmark::Counter(gets, benchmark::Counter::kIsRate);
}

void BM_AppFtpWired(benchmark::State &state) {
    const std::string text = with(scenario_text("app_ftp.json"), "\"Inter-Request Time\": \"constant (20)\"",
                                  "\"Inter-Request Time\": \"constant (0.5)\"");
    run_gets(state, text, "app_ftp_bench.json", std::nullopt);
}
BENCHMARK(BM_AppFtpWired)->Unit(benchmark::kMillisecond)->UseRealTime();

// The text of scenarios/wlan_profiles.json with n mobiles, each as its
// "mobile_0" at "geo_x" 2 m, 4 m, ..., and a get every 1 s; "" when the
// file is not as this expects.
std::string wlan_profiles_text(int n) {
    std::string text = with(scenario_text("wlan_profiles.json"), "\"Inter-Request Time\": \"constant (20)\"",
                            "\"Inter-Request Time\": \"constant (1)\"");
    const std::string opening = "{\n          \"name\": \"mobile_0\",";
    const std::string closing = "\n        }";
    const size_t first = text.find(opening);
    if (first == std::string::npos) return "";
    const std::string mobile = text.substr(first, text.find(closing, first) + closing.size() - first);
    const size_t last = text.find("{\n          \"name\": \"mobile_1\",");
    if (last == std::string::npos) return "";
    const size_t last_end = text.find(closing, last) + closing.size();
    std::string mobiles;
    for (int k = 0; k < n; ++k) {
        std::string m = with(mobile, "\"mobile_0\"", "\"mobile_" + std::to_string(k) + "\"");
        m = with(m, "\"geo_x\": 2.0", "\"geo_x\": " + std::to_string(2.0 * (k + 1)));
        if (m.empty()) return "";
        mobiles += (k ? ",\n        " : "") + m;
    }
    return text.replace(first, last_end - first, mobiles);
}

void BM_WlanFtpProfiles(benchmark::State &state) {
    run_gets(state, wlan_profiles_text((int)state.range(0)), "wlan_profiles_bench.json", 60.0);
}
BENCHMARK(BM_WlanFtpProfiles)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
