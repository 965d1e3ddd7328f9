// model_test_support.h: what the model packages' tests share.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ip_addr_v4.h"
#include "kernel_test_support.h"

namespace mt {

// The address a.b.c.d.
constexpr IpT_Address addr(unsigned a, unsigned b, unsigned c, unsigned d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

// The dotted text of an address.
inline std::string dotted(IpT_Address a) {
    char text[IpC_Address_Text_Size];
    ip_address_print(NMU_TEXT_BUF(text), a);
    return text;
}

// The text of a file (a shipped scenario), "" when it cannot be read.
inline std::string file_text(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// text with its first from replaced by to (a scenario variant); a from
// that text lacks fails the test.
inline std::string replaced(std::string text, const std::string &from, const std::string &to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Options for a run of a scenario of test models with the model library
// loaded beside them (its formats defined, its resets run by the kernel).
inline simk::RunOptions with_model_library(const std::string &scenario_text) {
    simk::RunOptions o = kt::options_for(scenario_text);
    o.extra_libraries = {PMSIM_LIB_DIR "/libstdmodels.so"};
    return o;
}

// The same with the model library loaded first and the test library after
// it, so that where both define a process model (the test library has a
// TCP connection process of its own) the model library's runs; includes
// resolve against scenarios/.
inline simk::RunOptions with_model_library_first(const std::string &scenario_text) {
    simk::RunOptions o = kt::options_for(scenario_text);
    o.library = PMSIM_LIB_DIR "/libstdmodels.so";
    o.extra_libraries = {PMSIM_LIB_DIR "/libtestmodels.so"};
    o.scenario_path = PMSIM_SOURCE_DIR "/scenarios/test-scenario.json";
    return o;
}

// Every test starts and ends with no hooks and the model library's globals
// as a new simulation has them; once they are, no packet, ICI, heap block,
// pool object or distribution may be more in use than at the start.
class FreshLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        tm_reset();
        kt::std_library_reset();
        before = kt::in_use();
    }
    void TearDown() override {
        tm_reset();
        kt::std_library_reset();
        kt::expect_none_left(before);
    }
    kt::InUse before;
};

// Runs body in the first invocation of the hook module "m" of a one-node
// scenario with the model library loaded, under the strict mode: the
// module's JSON members and the scenario's top members as given, the
// debugger output to odb_sink when one is given. The run must end well
// and leave nothing in use.
inline void run_in_hook_module(std::function<void()> body, const std::string &module_members = "",
                               const std::string &top = "",
                               std::function<void(const std::string &)> odb_sink = nullptr) {
    static std::function<void()> the_body;
    the_body = std::move(body);
    tm_hooks()["m"] = [](TmHookCtx &c) {
        if (c.invocation == 0) the_body();
    };
    kt::Scenario s;
    s.module("m", "tm_hook", module_members);
    s.top = top;
    ASSERT_TRUE(simk::strict_names());
    simk::RunOptions o = with_model_library(s.text());
    if (odb_sink) o.odb_sink = std::move(odb_sink);
    const simk::RunResult r = simk::run(o);
    EXPECT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    for (const auto &[counter, n] : r.leaks) EXPECT_EQ(n, 0) << counter;
    the_body = nullptr;
}

// The object of a dotted name below the top ("lan.h1.ip").
inline Objid obj(const std::string &hname) {
    Objid o = PRIMC_OBJID_TOP;
    size_t start = 0;
    for (;;) {
        const size_t dot = hname.find('.', start);
        o = prim_id_from_name(o, PRIMC_OBJTYPE_ANY, hname.substr(start, dot - start).c_str());
        if (dot == std::string::npos) return o;
        start = dot + 1;
    }
}

// The strings of a list of new strings (a print procedure's lines), in
// order; frees them and the list.
inline std::vector<std::string> take_lines(PrgT_List *list) {
    std::vector<std::string> out;
    while (prim_prg_list_size(list) > 0) {
        char *line = static_cast<char *>(prim_prg_list_remove(list, PRGC_LISTPOS_HEAD));
        out.push_back(line);
        prim_prg_mem_free(line);
    }
    prim_prg_list_destroy(list);
    return out;
}

// A radio transceiver module with one channel and the test library's
// recording stages (a transceiver that a stream reaches names them all).
inline std::string radio_transceiver(const char *name, bool tx) {
    static const char *const tx_stages[] = {"rxgroup", "txdel", "closure", "chanmatch", "tagain", "propdel"};
    static const char *const rx_stages[] = {"ragain", "power", "bkgnoise", "inoise", "snr", "ber", "error", "ecc"};
    std::string attrs;
    for (const char *st : tx ? std::vector<const char *>(std::begin(tx_stages), std::end(tx_stages))
                             : std::vector<const char *>(std::begin(rx_stages), std::end(rx_stages)))
        attrs += std::string(attrs.empty() ? "" : ",") + "\"" + st + " model\": \"tm_rec_" + st + "\"";
    return std::string("{\"name\": \"") + name + "\", \"kind\": \"" + (tx ? "ra_tx" : "ra_rx") +
           "\", \"channels\": [{\"data rate\": 1e6}], \"attributes\": {" + attrs + "}}";
}

}  // namespace mt
