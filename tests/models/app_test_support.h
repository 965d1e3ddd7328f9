// app_test_support.h: running the application framework's configuration
// objects in one-node test scenarios with a probe beside them.
#pragma once

#include <functional>
#include <string>

#include "model_test_support.h"

namespace mt {

// Runs scenario_text (read as if from scenarios/, so its includes name the
// shipped model files) with the model library, its results into results
// ("" for none). The module "probe" (tm_hook) calls at_start in its first
// invocation (the begin-simulation one), schedules itself at the current
// time until its look_at-th zero-delay self interrupt and calls inspect
// there, at time 0; a run that ends before never gets there. Nothing may be
// left at the end.
inline simk::RunResult run_with_probe(const std::string &scenario_text, int look_at,
                                      const std::function<void()> &at_start, const std::function<void()> &inspect,
                                      const std::string &results) {
    int inspected = 0;
    tm_hooks()["probe"] = [&](TmHookCtx &h) {
        if (h.invocation == 0) at_start();
        if (h.invocation < look_at) {
            prim_intrpt_schedule_self(prim_sim_time(), 0);
            return;
        }
        if (h.invocation == look_at) {
            EXPECT_EQ(prim_sim_time(), 0.0);
            inspected++;
            inspect();
        }
    };
    simk::RunOptions o = with_model_library(scenario_text);
    o.scenario_path = PMSIM_SOURCE_DIR "/scenarios/test-scenario.json";
    o.results_path = results;
    simk::RunResult r = simk::run(o);
    tm_hooks().erase("probe");
    for (const auto &leak : r.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    if (r.status == 0) {
        EXPECT_EQ(inspected, 1) << "the probe did not look";
    }
    return r;
}

}  // namespace mt
