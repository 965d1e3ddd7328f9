// wlan_scenario_results.h: runs a wireless test scenario (its file in
// tests/data/scenarios/) as the README's command runs it (the model library first, then the test models for the
// scripted applications) with a results file, and reads the statistics
// back from that file.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

#include "ip_scenario_run.h"
#include "results.h"
#include "tcp_conn_test_support.h"

namespace wlanres {

// One statistic as the results file lists it.
struct Listed {
    long long count = 0;  // values written
    double mean = 0, min = 0, max = 0;
    double rate = -1;  // a rate statistic's sum over the run's end time; -1 for "-"
    double sum() const { return mean * (double)count; }
};

// The statistics of a results file by (owner, name, index).
class Results {
  public:
    explicit Results(const std::string &path) {
        std::ostringstream listed;
        std::string error;
        EXPECT_TRUE(simk::results_list(path, listed, error)) << path << ": " << error;
        std::istringstream lines(listed.str());
        std::string line;
        std::getline(lines, line);  // the header
        while (std::getline(lines, line)) {
            std::istringstream f(line);
            std::string id, owner, name, index, count, mean, min, max, rate;
            std::getline(f, id, '\t');
            std::getline(f, owner, '\t');
            std::getline(f, name, '\t');
            std::getline(f, index, '\t');
            std::getline(f, count, '\t');
            std::getline(f, mean, '\t');
            std::getline(f, min, '\t');
            std::getline(f, max, '\t');
            std::getline(f, rate, '\t');
            Listed l;
            if (rate != "-") l.rate = std::stod(rate);
            l.count = std::stoll(count);
            if (l.count > 0) {
                l.mean = std::stod(mean);
                l.min = std::stod(min);
                l.max = std::stod(max);
            }
            stats_[{owner, name, std::stoi(index)}] = l;
        }
    }
    // The statistic; a test failure, and an empty record, when the file
    // does not hold it.
    Listed get(const std::string &owner, const std::string &name, int index = -1) const {
        const auto it = stats_.find({owner, name, index});
        EXPECT_NE(it, stats_.end()) << owner << " \"" << name << "\" " << index;
        return it == stats_.end() ? Listed{} : it->second;
    }

  private:
    std::map<std::tuple<std::string, std::string, int>, Listed> stats_;
};

// A finished run of a test scenario and its results file (removed with
// the object). A duration above 0 ends the run earlier than the file says,
// with a collection bucket per second.
struct ScenarioRun {
    tcpt::Outcome outcome;
    std::string results_path;
    explicit ScenarioRun(const std::string &file, double duration = 0)
        : results_path(::testing::TempDir() + "/" + file + ".results.sqlite") {
        const std::string path = results_path;
        outcome = tcpt::run(ipscn::test_scenario_text(file), [path, duration](simk::RunOptions &o) {
            tcpct::model_library_first(o);
            ipscn::test_scenario_origin(o);
            o.results_path = path;
            if (duration > 0) {
                o.duration = duration;
                o.sets.push_back({"num_collect_values", std::to_string((int)duration)});
            }
        });
    }
    ~ScenarioRun() { std::remove(results_path.c_str()); }
    Results results() const { return Results(results_path); }
    // The in-memory record of a statistic (with its collection buckets);
    // NULL when the run has none.
    const simk::StatRecord *record(const std::string &owner, const std::string &name, int index = -1) const {
        for (const auto &s : outcome.stats)
            if (s.name == name && s.owner_name == owner && s.index == index) return &s;
        return nullptr;
    }
};

}  // namespace wlanres
