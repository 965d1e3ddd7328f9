// Task-characterisation benchmarks, run inside a hook's begin-simulation
// invocation of a one-node scenario and timed there (manual time): the walk
// of a generated task file of 10,000 message sends in a chain, each listing
// the next "at destination" (one instance made, every action visited with
// the child operations reading its type, both tiers, connection and bytes,
// then both tiers marked done; actions/s), and instances of the shipped
// sample made and ended by marking both tiers (pairs/s).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "run.h"
#include "sim_kernel.h"
#include "tm_hooks.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kChain = 10000;
constexpr int kPairsPerIteration = 1000;

// Runs body in the first invocation of module "u", with dir as the model
// directory.
void in_a_run(benchmark::State &state, const std::string &dir, std::function<void()> body) {
    tm_hooks()["u"] = [body](TmHookCtx &c) {
        if (c.invocation == 0) body();
    };
    simk::RunOptions o;
    o.scenario_text = R"({"name":"ubt","model_dirs":[")" + dir + R"("],"attributes":{"duration":1.0},
        "node_models":{"m":{"modules":[{"name":"u","process model":"tm_hook"}]}},"nodes":[{"name":"n","model":"m"}]})";
    o.scenario_path = "bench.json";
    o.library = PMSIM_LIB_DIR "/libtestmodels.so";
    const simk::RunResult r = simk::run(o);
    if (r.status != 0) state.SkipWithError((r.error + (r.fatal_lines.empty() ? "" : r.fatal_lines[0])).c_str());
    tm_hooks().erase("u");
}

std::string chain_file() {
    std::string t = R"({"tiers": ["client", "server"], "actions": [)";
    for (int i = 0; i < kChain; ++i) {
        t += std::string(i ? ",\n" : "\n") + R"({"name": "m)" + std::to_string(i) +
             R"(", "type": "send", "source": ")" + (i % 2 ? "server" : "client") + R"(", "destination": ")" +
             (i % 2 ? "client" : "server") + R"(", "connection": 0, "bytes": )" + std::to_string(100 + i);
        if (i + 1 < kChain) t += R"(, "at destination": ["m)" + std::to_string(i + 1) + "\"]";
        t += "}";
    }
    return t + "]}\n";
}

void BM_UbtChainWalk(benchmark::State &state) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("pmsim_ubt_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "chain.task.json") << chain_file();
    int64_t visited = 0;
    in_a_run(state, dir.string(), [&] {
        ubt_task_release(ubt_task_create("chain"));  // the file is read here, not in the timed loop
        for (auto _ : state) {
            const auto t0 = Clock::now();
            const UbtT_Task task = ubt_task_create("chain");
            int64_t sum = 0;
            for (UbtT_Action a = ubt_task_first_action_get(task); ubt_action_valid(a) == 0;
                 a = ubt_action_child_get(a, UbtC_Selector_Destination, 0)) {
                sum += ubt_action_type_get(a) + ubt_action_tier_get(a, UbtC_Selector_Source) +
                       ubt_action_tier_get(a, UbtC_Selector_Destination) + ubt_action_conn_index_get(a) +
                       ubt_action_msg_size_get(a);
                ++visited;
            }
            ubt_task_tier_done(task, 0);
            ubt_task_tier_done(task, 1);
            benchmark::DoNotOptimize(sum);
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        }
    });
    std::filesystem::remove_all(dir);
    if (visited != kChain * static_cast<int64_t>(state.iterations())) state.SkipWithError("the walk missed actions");
    state.counters["actions/s"] = benchmark::Counter(static_cast<double>(visited), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UbtChainWalk)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_UbtCreateEnd(benchmark::State &state) {
    int64_t pairs = 0;
    in_a_run(state, PMSIM_SOURCE_DIR "/scenarios", [&] {
        ubt_task_release(ubt_task_create("two_tier"));
        for (auto _ : state) {
            const auto t0 = Clock::now();
            for (int i = 0; i < kPairsPerIteration; ++i) {
                const UbtT_Task task = ubt_task_create("two_tier");
                ubt_task_tier_done(task, 0);
                ubt_task_tier_done(task, 1);
            }
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
            pairs += kPairsPerIteration;
        }
    });
    state.counters["pairs/s"] = benchmark::Counter(static_cast<double>(pairs), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UbtCreateEnd)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
