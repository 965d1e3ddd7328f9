// Kernel benchmarks: the hold model (N pending self interrupts, each
// rescheduling itself at now plus an exponential draw) and a packet
// ping-pong between two modules over streams (events per second); a
// wireless subnet of N radios (frames per second).
#include <benchmark/benchmark.h>

#include <string>

#include "run.h"
#include "tm_radio.h"

namespace {

// with_stages: the model library is loaded too (its radio stages).
simk::RunResult run_scenario(const std::string &text, bool with_stages = false) {
    simk::RunOptions o;
    o.scenario_text = text;
    o.scenario_path = "bench.json";
    o.library = PMSIM_LIB_DIR "/libtestmodels.so";
    if (with_stages) o.extra_libraries = {PMSIM_LIB_DIR "/libstdmodels.so"};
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

// N stations of one subnet, 10 m apart, each with a radio transmitter and
// receiver of four channels (1, 2, 5.5 and 11 Mbit/s, 22 MHz at 2.401
// GHz, 0.1 W), the statistic wires a MAC has, and the model library's
// wireless LAN stages. They take turns: one frame of 12,256 bits at 11 Mbit/s
// at a time, each heard by the N - 1 others (on the channel of its rate;
// the other three channels ignore it). items/s = frames transmitted.
std::string radio_subnet(int n, double duration) {
    std::string channels, streams, nodes, tx_stages, rx_stages;
    const char *rates[] = {"1e6", "2e6", "5.5e6", "11e6"};
    for (int k = 0; k < 4; ++k) {
        const std::string i = std::to_string(k);
        channels +=
            std::string(k ? "," : "") + R"({"data rate":)" + rates[k] + R"(,"min frequency":2.401e9,"bandwidth":22e6})";
        streams += std::string(k ? "," : "") + R"({"src":"mac","src stream":)" + i + R"(,"dest":"tx","dest stream":)" +
                   i + R"(},{"src":"rx","src stream":)" + i + R"(,"dest":"mac","dest stream":)" + i + "}";
    }
    const char *const tx[][2] = {{"rxgroup", "wlan_rxgroup"},    {"txdel", "dra_txdel"},
                                 {"closure", "dra_closure_all"}, {"chanmatch", "wlan_chanmatch"},
                                 {"tagain", "dra_tagain"},       {"propdel", "wlan_propdel"}};
    const char *const rx[][2] = {{"ragain", "dra_ragain"}, {"power", "dra_power"}, {"bkgnoise", "dra_bkgnoise"},
                                 {"inoise", "dra_inoise"}, {"snr", "dra_snr"},     {"ber", "dra_ber"},
                                 {"error", "dra_error"},   {"ecc", "wlan_ecc"}};
    for (const auto &s : tx)
        tx_stages += std::string(tx_stages.empty() ? "" : ",") + "\"" + s[0] + " model\":\"" + s[1] + "\"";
    for (const auto &s : rx)
        rx_stages += std::string(rx_stages.empty() ? "" : ",") + "\"" + s[0] + " model\":\"" + s[1] + "\"";
    for (int i = 0; i < n; ++i)
        nodes += std::string(i ? "," : "") + R"({"name":"s)" + std::to_string(i) + R"(","model":"station","geo_x":)" +
                 std::to_string(10 * i) + R"(,"modules":{"mac":{"station":)" + std::to_string(i) + "}}}";
    return R"({"name":"radio","attributes":{"duration":)" + std::to_string(duration) +
           R"(},"node_models":{"station":{"modules":[
          {"name":"mac","process model":"tm_radio_bench","attributes":{"station":0,"stations":)" +
           std::to_string(n) + R"(}},
          {"name":"tx","kind":"ra_tx","channels":[)" +
           channels + R"(],"attributes":{)" + tx_stages + R"(}},
          {"name":"rx","kind":"ra_rx","channels":[)" +
           channels + R"(],"attributes":{)" + rx_stages + R"(}}],
        "streams":[)" +
           streams +
           R"(],
        "statwires":[{"src":"rx","src stat":"busy","dest":"mac","dest stat":1,"trigger":"rising"},
                     {"src":"tx","src stat":"busy","dest":"mac","dest stat":2,"trigger":"falling"}]}},
      "subnets":[{"name":"lan","nodes":[)" +
           nodes + "]}]}";
}

void BM_Radio(benchmark::State &state) {
    // About 18,000 frames of 1.1 ms.
    const std::string text = radio_subnet(static_cast<int>(state.range(0)), 20.0);
    long long frames = 0;
    for (auto _ : state) {
        tm_radio_frames() = 0;
        simk::RunResult r = run_scenario(text, true);
        if (r.status != 0) state.SkipWithError((r.error + (r.fatal_lines.empty() ? "" : r.fatal_lines[0])).c_str());
        frames += tm_radio_frames();
    }
    state.SetItemsProcessed(frames);
}
BENCHMARK(BM_Radio)->Arg(2)->Arg(11)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
