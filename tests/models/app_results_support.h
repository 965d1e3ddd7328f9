// app_results_support.h: running an application scenario with the model
// library under the strict mode, its trace lines kept, and reading its
// results file (--record-all): a statistic's values in write order and a
// rate statistic's pulses.
#ifndef APP_RESULTS_SUPPORT_H
#define APP_RESULTS_SUPPORT_H

#include <gtest/gtest.h>

#include <sim_kernel.h>

#include <cstdio>
#include <string>
#include <vector>

#include "results_query.h"
#include "run.h"

namespace mt {

// One run and its debugger trace: each line after "<time> ".
struct TracedRun {
    simk::RunResult result;
    std::vector<std::string> trace;
};

// Runs text (read as if from path) with the model library (and the
// extra libraries after it) into results (none for ""), every value
// recorded, under the strict mode with the trace labels on; nothing may be
// left at the end.
inline TracedRun run_traced(const std::string &text, const char *path, const std::string &results,
                            const std::vector<std::string> &labels,
                            const std::vector<std::string> &extra_libraries = {}) {
    if (!results.empty()) std::remove(results.c_str());
    simk::RunOptions o;
    o.scenario_text = text;
    o.scenario_path = path;
    o.library = PMSIM_LIB_DIR "/libstdmodels.so";
    o.extra_libraries = extra_libraries;
    o.results_path = results;
    o.record_all_values = true;
    o.trace_labels = labels;
    TracedRun f;
    o.odb_sink = [&f](const std::string &l) {
        const size_t at = l.find_first_not_of(' ');
        if (at == std::string::npos || l == "*") return;
        char now[32];
        std::snprintf(now, sizeof now, "%g ", prim_sim_time());
        f.trace.push_back(now + l.substr(at));
    };
    simk::strict_names_set(true);
    f.result = simk::run(o);
    simk::strict_names_set(false);
    for (const auto &leak : f.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    return f;
}

// The trace lines that contain part.
inline std::vector<std::string> lines_with(const TracedRun &f, const std::string &part) {
    std::vector<std::string> out;
    for (const std::string &l : f.trace)
        if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
}

// The values a statistic took in write order (owner "" for a global one).
inline std::vector<double> values_of(const std::string &results, const std::string &owner, const std::string &name,
                                     int index = -1) {
    const std::string where = owner.empty() ? "kind = 1" : "owner = '" + owner + "'";
    const auto ids = kt::results_query(results, "SELECT id FROM statistic WHERE " + where + " AND name = '" + name +
                                                    "' AND idx = " + std::to_string(index));
    EXPECT_EQ(ids.size(), 1u) << owner << " " << name << " " << index;
    return ids.size() == 1 ? kt::results_stat_values(results, ids[0][0]) : std::vector<double>{};
}

// A statistic's count of values (pulses and their closing 0.0s for a rate
// statistic), -1 when no statistic of that owner and name was registered.
inline long count_of(const std::string &results, const std::string &owner, const std::string &name) {
    const auto rows =
        kt::results_query(results, "SELECT count FROM statistic WHERE owner = '" + owner + "' AND name = '" + name + "'");
    return rows.size() == 1 ? std::stol(rows[0][0]) : -1;
}

// The times of a statistic's values, in write order.
inline std::vector<double> times_of(const std::string &results, const std::string &owner, const std::string &name) {
    std::vector<double> out;
    for (const auto &row : kt::results_query(results, "SELECT v.time FROM stat_value v JOIN statistic s ON s.id = "
                                                      "v.stat_id WHERE s.owner = '" +
                                                          owner + "' AND s.name = '" + name + "' ORDER BY v.rowid"))
        out.push_back(std::stod(row[0]));
    return out;
}

// A rate statistic's pulses: its values other than the closing 0.0s.
inline std::vector<double> pulses(const std::vector<double> &values) {
    std::vector<double> out;
    for (size_t k = 0; k < values.size(); ++k) {
        if (k % 2 == 1) {
            EXPECT_EQ(values[k], 0.0) << "every pulse closes at once";
            continue;
        }
        out.push_back(values[k]);
    }
    return out;
}

}  // namespace mt

#endif  // APP_RESULTS_SUPPORT_H
