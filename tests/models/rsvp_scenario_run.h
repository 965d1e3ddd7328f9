// rsvp_scenario_run.h: an RSVP scenario (shipped, or a test scenario
// that needs the test library) run with every value recorded, for the
// scenario tests.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ip_scenario_run.h"
#include "results.h"

namespace rsvpscn {

using Series = std::vector<std::pair<double, double>>;

struct Run {
    ipscn::Outcome outcome;
    std::map<std::string, Series> series;   // "<owner>/<display name>"
    std::map<std::string, Series> indexed;  // "<owner>/<display name>/<index>"
    std::vector<simk::LogEntry> entries;
    std::vector<simk::LogHandleRecord> handles;
};

enum class Where { shipped, test };

// The file (a name under scenarios/, or under tests/data/scenarios/ for a
// test scenario), with each (from, to) text replaced once.
inline Run *run_scenario(const char *file, const std::vector<std::pair<std::string, std::string>> &edits,
                         Where where = Where::shipped) {
    std::string text = where == Where::test ? ipscn::test_scenario_text(file)
                                            : ipscn::file_text(std::string(PMSIM_SOURCE_DIR "/scenarios/") + file);
    for (const auto &e : edits) {
        const size_t at = text.find(e.first);
        EXPECT_NE(at, std::string::npos) << e.first;
        if (at != std::string::npos) text.replace(at, e.first.size(), e.second);
    }
    auto *run = new Run{ipscn::run_text(text, {},
                                        [where](simk::RunOptions &o) {
                                            o.record_all_values = true;
                                            if (where == Where::test) ipscn::test_scenario_origin(o);
                                        }),
                        {}, {}, {}, {}};
    for (const auto &st : simk::stats_records()) {
        run->series[st.owner_name + "/" + st.display_name] = st.values;
        run->indexed[st.owner_name + "/" + st.display_name + "/" + std::to_string(st.index)] = st.values;
    }
    run->entries = simk::log_entries();
    run->handles = simk::log_handles();
    return run;
}

// A test suite over one run of the scenario File, made once for all its
// tests.
template <const char *File, Where Place = Where::shipped>
class Suite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { run = run_scenario(File, {}, Place); }
    static void TearDownTestSuite() {
        delete run;
        run = nullptr;
    }
    static const Series &of(const std::string &owner, const std::string &name) {
        return run->series[owner + "/" + name];
    }
    // The last non-zero value written (the counters fall back to 0).
    static double last_written(const std::string &owner, const std::string &name) {
        double last = 0.0;
        for (const auto &v : of(owner, name))
            if (v.second > 0.0) last = v.second;
        return last;
    }
    static rsvpscn::Run *run;
};
template <const char *File, Where Place>
rsvpscn::Run *Suite<File, Place>::run = nullptr;

}  // namespace rsvpscn
