// kernel_test_support.h: running small scenarios of test models.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "packet.h"
#include "room.h"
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
    std::string top;               // more members of the scenario itself ("model_dirs"), as JSON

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
    return "{\"name\":\"t\"," + (top.empty() ? "" : top + ",") + "\"attributes\":{\"duration\":" +
           std::to_string(duration) +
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

// Every test starts under the strict mode for names inside formats
// (every_test_strict.cpp). A test whose subject is the lenient answer to an
// unknown field, attribute or format (0 or NULL, a debugger warning) turns
// it off for the rest of its own case; the next test starts strict again.
inline void strict_names_off() { simk::strict_names_set(false); }

inline std::string joined(const std::vector<std::string> &v) {
    std::string out;
    for (const auto &s : v) out += s + "\n";
    return out;
}

// How many times part occurs in text (overlapping occurrences count).
inline int count_of(const std::string &text, const std::string &part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// What the kernel's counting rooms hold now (packets, ICIs, heap blocks,
// pool objects, distributions).
using InUse = std::vector<std::pair<std::string, int64_t>>;
inline InUse in_use() { return simk::rooms_in_use(); }

// Fails the running test for every kind of object of which another number
// is in use than `before` says.
inline void expect_none_left(const InUse &before) {
    const InUse now = in_use();
    ASSERT_EQ(now.size(), before.size());
    for (size_t i = 0; i < now.size(); ++i)
        EXPECT_EQ(now[i].second, before[i].second)
            << now[i].first << ": " << now[i].second << " in use after the test, " << before[i].second << " before";
}

void loaded_libraries_reset();

// Every test starts with no hooks and ends with no packet, ICI, heap block,
// pool object or distribution more in use than at its start. The model
// libraries' per-simulation globals (which the next run's reset releases)
// are reset at both ends, so they count for neither this test nor the next.
class KernelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tm_reset();
        loaded_libraries_reset();
        before = in_use();
    }
    void TearDown() override {
        tm_reset();
        loaded_libraries_reset();
        expect_none_left(before);
    }
    InUse before;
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

// Runs the per-simulation resets of the model libraries this process has
// loaded (what a run does first), loading none.
inline void loaded_libraries_reset() {
    for (const char *lib : {PMSIM_LIB_DIR "/libstdmodels.so", PMSIM_LIB_DIR "/libtestmodels.so"}) {
        void *h = dlopen(lib, RTLD_NOW | RTLD_NOLOAD);
        if (!h) continue;
        if (auto reset = reinterpret_cast<void (*)(void)>(dlsym(h, "sim_library_reset"))) reset();
        dlclose(h);
    }
}

}  // namespace kt
