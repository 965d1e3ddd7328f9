// Kernel benchmarks: the hold model (N pending self interrupts, each
// rescheduling itself at now plus an exponential draw) and a packet
// ping-pong between two modules over streams. items/s = events per second.
#include <benchmark/benchmark.h>

#include <string>

#include "run.h"

namespace {

simk::RunResult run_scenario(const std::string &text) {
    simk::RunOptions o;
    o.scenario_text = text;
    o.scenario_path = "bench.json";
    o.library = PMSIM_LIB_DIR "/libtestmodels.so";
    return simk::run(o);
}

void BM_Hold(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    // About two million events whatever N: each chain makes one event per
    // simulated second on average.
    const double duration = 2.0e6 / n;
    const std::string text = R"({"name":"hold","attributes":{"duration":)" + std::to_string(duration) +
                             R"(},"node_models":{"m":{"modules":[{"name":"h","process model":"tm_hold",
        "attributes":{"N":)" +
                             std::to_string(n) + R"(}}]}},"nodes":[{"name":"n","model":"m"}]})";
    uint64_t events = 0;
    for (auto _ : state) {
        simk::RunResult r = run_scenario(text);
        if (r.status != 0) state.SkipWithError(r.error.c_str());
        events += r.events;
    }
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Hold)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PingPong(benchmark::State &state) {
    const std::string text = R"({"name":"pingpong","attributes":{"duration":1.0},
      "node_models":{"m":{"modules":[
          {"name":"a","process model":"tm_pingpong","attributes":{"start":1,"limit":2000000}},
          {"name":"b","process model":"tm_pingpong","attributes":{"start":0,"limit":2000000}}],
        "streams":[{"src":"a","src stream":0,"dest":"b","dest stream":0},
                   {"src":"b","src stream":0,"dest":"a","dest stream":0}]}},
      "nodes":[{"name":"n","model":"m"}]})";
    // Every hop is delivered at the same simulated time: the hop limit ends
    // the run after two million hops.
    uint64_t events = 0;
    for (auto _ : state) {
        simk::RunResult r = run_scenario(text);
        if (r.status != 0) state.SkipWithError(r.error.c_str());
        events += r.events;
    }
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PingPong)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
