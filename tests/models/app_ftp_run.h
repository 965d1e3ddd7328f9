// app_ftp_run.h: runs an FTP scenario's text with the model library alone
// under the strict mode, every value kept, into a results file, and reads
// the statistics' values back from that file.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "model_test_support.h"
#include "results_query.h"
#include "run.h"

namespace ftprun {

// A run and the trace lines of the FTP processes (label "gna_ftp"), each
// after "<time> ".
struct Ftp {
    simk::RunResult result;
    std::vector<std::string> trace;
};

// Runs text (read as if from path) into results (none for ""); expects
// nothing left at the end.
inline Ftp run_ftp(const std::string &path, const std::string &text, const std::string &results = "") {
    if (!results.empty()) std::remove(results.c_str());
    simk::RunOptions o;
    o.scenario_text = text;
    o.scenario_path = path;
    o.library = PMSIM_LIB_DIR "/libstdmodels.so";
    o.results_path = results;
    o.record_all_values = true;
    o.trace_labels = {"gna_ftp"};
    Ftp f;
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
inline std::vector<std::string> lines_with(const Ftp &f, const std::string &part) {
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

// No connection aborted on the TCP module of host ("client.tcp").
inline void expect_no_aborts(const std::string &results, const std::string &host) {
    const auto aborts = kt::results_query(
        results, "SELECT count, sum FROM statistic WHERE owner = '" + host + "' AND name = 'TCP.Connection Aborts'");
    ASSERT_EQ(aborts.size(), 1u) << host;
    EXPECT_TRUE(aborts[0][0] == "0" || std::stod(aborts[0][1]) == 0.0) << host << " " << aborts[0][1];
}

}  // namespace ftprun
