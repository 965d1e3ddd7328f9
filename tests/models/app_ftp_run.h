// app_ftp_run.h: runs an FTP scenario's text with the model library alone
// under the strict mode, every value kept, into a results file, the FTP
// processes' trace (label "gna_ftp") kept, and reads its results back.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "app_results_support.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "results_query.h"
#include "run.h"

namespace ftprun {

using Ftp = mt::TracedRun;
using mt::lines_with;
using mt::pulses;
using mt::values_of;

// Runs text (read as if from path) into results (none for ""); expects
// nothing left at the end.
inline Ftp run_ftp(const std::string &path, const std::string &text, const std::string &results = "") {
    return mt::run_traced(text, path.c_str(), results, {"gna_ftp"});
}

// No connection aborted on the TCP module of host ("client.tcp").
inline void expect_no_aborts(const std::string &results, const std::string &host) {
    const auto aborts = kt::results_query(
        results, "SELECT count, sum FROM statistic WHERE owner = '" + host + "' AND name = 'TCP.Connection Aborts'");
    ASSERT_EQ(aborts.size(), 1u) << host;
    EXPECT_TRUE(aborts[0][0] == "0" || std::stod(aborts[0][1]) == 0.0) << host << " " << aborts[0][1];
}

}  // namespace ftprun
