// gna_call_test_support.h: what the tests of the voice and the video
// parties share: runs with every process traced and the transcript kept by
// process model, the statistics and log entries they look at, and a node
// whose TPAL is the scripted one (tm_tpal_script), which hands the parties
// the situations a real transport never makes.
#pragma once

#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "model_test_support.h"
#include "results.h"
#include "tm_hooks.h"

namespace gct {

// One line of the transcript: the process model whose invocation printed
// it (innermost), its time and its text.
struct Said {
    std::string model;
    double time;
    std::string text;
};

struct Call {
    simk::RunResult result;
    std::vector<Said> said;
    // The lines of that model's invocations, in order; only the transitions
    // (" -> ") or only the other lines.
    std::vector<std::string> of(const std::string &model, bool transitions) const {
        std::vector<std::string> out;
        for (const Said &s : said)
            if (s.model == model && (s.text.find(" -> ") != std::string::npos) == transitions) out.push_back(s.text);
        return out;
    }
    std::vector<double> times_of(const std::string &model, const std::string &text) const {
        std::vector<double> out;
        for (const Said &s : said)
            if (s.model == model && s.text == text) out.push_back(s.time);
        return out;
    }
    // The index of the first line of that model with that text after index from, -1 for none.
    int find(const std::string &model, const std::string &text, int from = 0) const {
        for (int i = from; i < (int)said.size(); ++i)
            if (said[i].model == model && said[i].text == text) return i;
        return -1;
    }
};

// Runs o with every process traced, the transcript kept by process
// model; nothing may be left at the end.
inline Call run_traced(simk::RunOptions o) {
    Call call;
    std::vector<std::string> stack;
    o.scenario_path = PMSIM_SOURCE_DIR "/scenarios/test-scenario.json";
    o.trace_labels = {"all"};
    o.odb_sink = [&](const std::string &l) {
        if (l.rfind("invoking process (\"", 0) == 0) {
            stack.push_back(l.substr(19, l.size() - 21));
            return;
        }
        if (l.rfind("returning from process (\"", 0) == 0) {
            if (!stack.empty()) stack.pop_back();
            return;
        }
        if (!stack.empty()) call.said.push_back({stack.back(), prim_sim_time(), l});
    };
    call.result = simk::run(o);
    for (const auto &leak : call.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    return call;
}

// The scenario with the model library alone.
inline Call run_call(const std::string &text) {
    simk::RunOptions o = kt::options_for(text);
    o.library = PMSIM_LIB_DIR "/libstdmodels.so";
    return run_traced(o);
}

inline const simk::StatRecord *stat_of(const std::string &name, const std::string &owner) {
    for (const simk::StatRecord &s : simk::stats_records())
        if (s.name == name && (owner.empty() || s.owner_name == owner)) return &s;
    return nullptr;
}

// The number of lines of that model with that text.
inline int count_of(const Call &call, const std::string &model, const std::string &text) {
    return (int)call.times_of(model, text).size();
}

// The scripted TPAL's journal lines of node's module "tpal" of that kind
// ("req", "pk").
inline std::vector<std::string> script_lines(const std::string &node, const std::string &kind) {
    std::vector<std::string> out;
    for (const std::string &l : tm_journal())
        if (l.rfind(node + ".tpal " + kind + " at ", 0) == 0) out.push_back(l);
    return out;
}

inline int open_failed_entries(const std::string &application) {
    int n = 0;
    for (const simk::LogEntry &e : simk::log_entries())
        n += e.text.find(" for application " + application + "\n") != std::string::npos;
    return n;
}

// The scenario with the model library, then the test models (the
// scripted TPAL).
inline Call run_scripted(const std::string &text) {
    simk::RunOptions o = mt::with_model_library(text);
    o.extra_libraries = {o.library};
    o.library = PMSIM_LIB_DIR "/libstdmodels.so";
    return run_traced(o);
}

// text with node ("caller" or "callee", an "app_host" whose TPAL module
// has only its "Address") on the scripted TPAL, with the script rows and
// more of its attributes.
inline std::string scripted_tpal(std::string t, const std::string &node, const std::string &script,
                                 const std::string &tpal_more = "") {
    t = mt::replaced(t, R"J({"name": ")J" + node + R"J(", "model": "app_host")J",
                     R"J({"name": ")J" + node + R"J(", "model": "scripted_host")J");
    t = mt::replaced(t, "\"nodes\": [", R"J("node_models": {"scripted_host": {"extends": "app_host", "modules": [
        {"name": "tpal", "process model": "tm_tpal_script", "attributes": {"script": [], "confirm opens": true,
                                                                            "keep remote address": true}}]}},
  "nodes": [)J");
    return mt::replaced(t, R"J({"tpal": {"Address": ")J" + node + R"J("},)J",
                        "{\"tpal\": {\"script\": [" + script + "]" + tpal_more + "},");
}

// What the tests shared by both kinds of call (test_gna_call_parties.cpp)
// need of a kind; each kind's file instantiates them with its own.
struct PartyKind {
    const char *name;             // "Voice", "Video": the parties' texts and statistics name it
    const char *caller, *called;  // the parties' process models
    const char *application;      // the profile row's application
    int service_type;             // of every packet
    // The scenario of one call from 15 s with the caller ("caller") or the
    // callee ("callee") on the scripted TPAL (scripted_tpal).
    std::string (*scripted)(bool caller, const std::string &script, const std::string &tpal_more);
    int called_session;                       // the called party's session (the callee's OPENs: video, then voice)
    const char *attributes;                   // the SETUP's attributes in a script row: "voice attributes"
    const char *caller_unexpected;            // the caller's line at a command other than the CONNECT
    const char *setup_unusable;               // the called party's line at a SETUP without attributes
    std::vector<std::string> answered;        // the called party's packets when a SETUP with no time left is answered
    const char *closed_state;                 // the called party's last state
    void (*answered_more)(const Call &call);  // the kind's own checks of that run
};

class GnaCallParty : public mt::FreshLibrary, public ::testing::WithParamInterface<const PartyKind *> {};

}  // namespace gct
