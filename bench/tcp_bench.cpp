// TCP benchmark: the shipped bulk transfer (scenarios/tcp_bulk.json) without
// its loss, 10,000 packets of 1000 octets over a 100 Mbit/s link, each
// iteration loading and running the whole scenario with both libraries as
// the README's command does. Counters: events, client data segments and
// simulated seconds per wall second.
#include <benchmark/benchmark.h>

#include <fstream>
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

std::string tcp_bulk_text() {
    std::ifstream in(PMSIM_SOURCE_DIR "/scenarios/tcp_bulk.json");
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    text = with(text, ",\n        \"drop packets\": \"300\"", "");
    text = with(text, "\"data rate\": 10000000.0", "\"data rate\": 100000000.0");
    text = with(text, "\"count\": 1000,", "\"count\": 10000,");    // the client's SEND
    text = with(text, "\"count\": 1000\n", "\"count\": 10000\n");  // the server's RECEIVE
    return text;
}

void BM_TcpBulk(benchmark::State &state) {
    const std::string text = tcp_bulk_text();
    if (text.empty()) {
        state.SkipWithError("scenarios/tcp_bulk.json is not as this benchmark expects");
        return;
    }
    simk::RunOptions o;
    o.scenario_text = text;
    o.scenario_path = PMSIM_SOURCE_DIR "/scenarios/tcp_bulk_bench.json";
    o.library = PMSIM_LIB_DIR "/libstdmodels.so";
    o.extra_libraries = {PMSIM_LIB_DIR "/libtestmodels.so"};
    uint64_t events = 0;
    double segments = 0.0, simulated = 0.0;
    for (auto _ : state) {
        const simk::RunResult r = simk::run(o);
        if (r.status != 0) {
            state.SkipWithError(r.error.empty() ? "the run ended by a fatal error" : r.error.c_str());
            return;
        }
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

}  // namespace
