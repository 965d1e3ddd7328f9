// kernel_test_support.h: running small scenarios of test models.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packet.h"
#include "run.h"
#include "sim_kernel.h"
#include "tm_hooks.h"

namespace kt {

// A one-node scenario: modules (name, process model) and streams, in the
// scenario file format.
struct Scenario {
    struct Module {
        std::string name, model, extra;  // extra: more JSON members of the module
    };
    struct Stream {
        std::string src;
        int src_index;
        std::string dest;
        int dest_index;
    };
    std::vector<Module> modules;
    std::vector<Stream> streams;
    double duration = 10.0;
    std::string extra_attributes;  // more simulation attributes, as JSON members

    Scenario &module(const std::string &name, const std::string &model = "tm_hook", const std::string &extra = "") {
        modules.push_back({name, model, extra});
        return *this;
    }
    Scenario &stream(const std::string &src, int si, const std::string &dest, int di) {
        streams.push_back({src, si, dest, di});
        return *this;
    }
    std::string text() const;
};

inline std::string Scenario::text() const {
    std::string m, s;
    for (const auto &mod : modules) {
        if (!m.empty()) m += ",";
        m += "{\"name\":\"" + mod.name + "\",\"process model\":\"" + mod.model + "\"" +
             (mod.extra.empty() ? "" : "," + mod.extra) + "}";
    }
    for (const auto &st : streams) {
        if (!s.empty()) s += ",";
        s += "{\"src\":\"" + st.src + "\",\"src stream\":" + std::to_string(st.src_index) + ",\"dest\":\"" + st.dest +
             "\",\"dest stream\":" + std::to_string(st.dest_index) + "}";
    }
    return "{\"name\":\"t\",\"attributes\":{\"duration\":" + std::to_string(duration) +
           (extra_attributes.empty() ? "" : "," + extra_attributes) + "},\"node_models\":{\"nm\":{\"modules\":[" + m +
           "],\"streams\":[" + s + "]}},\"nodes\":[{\"name\":\"node\",\"model\":\"nm\"}]}";
}

inline simk::RunOptions options_for(const std::string &text) {
    simk::RunOptions o;
    o.scenario_text = text;
    o.scenario_path = "test-scenario.json";
    o.library = PMSIM_LIB_DIR "/libtestmodels.so";
    return o;
}

inline simk::RunResult run_text(const std::string &text) { return simk::run(options_for(text)); }
inline simk::RunResult run(const Scenario &s) { return run_text(s.text()); }

// The module of the current process's node with that name.
inline Objid mod(const char *name) { return prim_id_from_name(prim_topo_parent(prim_id_self()), 0, name); }

inline void note(const std::string &s) { tm_journal().push_back(s); }

inline std::string joined(const std::vector<std::string> &v) {
    std::string out;
    for (const auto &s : v) out += s + "\n";
    return out;
}

// Every test starts with no hooks and ends with no packet or ICI alive.
class KernelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tm_reset();
        pk0 = simk::packets_in_use();
        ici0 = simk::icis_in_use();
    }
    void TearDown() override {
        tm_reset();
        EXPECT_EQ(simk::packets_in_use(), pk0) << "packets leaked";
        EXPECT_EQ(simk::icis_in_use(), ici0) << "ICIs leaked";
    }
    int pk0 = 0, ici0 = 0;
};

}  // namespace kt

#include <dlfcn.h>

namespace kt {

// Defines the model library's packet and ICI formats in this process, once
// (what the kernel does when a run loads the library; runs of the test-model
// library alone do not).
inline void std_library_register() {
    static bool done = false;
    if (done) return;
    void *h = dlopen(PMSIM_LIB_DIR "/libstdmodels.so", RTLD_NOW);
    ASSERT_NE(h, nullptr) << dlerror();
    auto reg = reinterpret_cast<void (*)(void)>(dlsym(h, "sim_library_register"));
    ASSERT_NE(reg, nullptr);
    reg();
    done = true;
}

// Runs the model library's per-simulation resets (what the kernel does
// before a run of a scenario that uses the library).
inline void std_library_reset() {
    void *h = dlopen(PMSIM_LIB_DIR "/libstdmodels.so", RTLD_NOW | RTLD_NOLOAD);
    if (!h) h = dlopen(PMSIM_LIB_DIR "/libstdmodels.so", RTLD_NOW);
    ASSERT_NE(h, nullptr) << dlerror();
    auto reset = reinterpret_cast<void (*)(void)>(dlsym(h, "sim_library_reset"));
    if (reset) reset();
}

}  // namespace kt
