// ip_rte_v4_test_support.h: what the tests of the IP router (ip_rte_v4)
// share: scenario runs with a probe node (on the runs of ip_scenario_run.h),
// the probe's views of the router's state block, the stand-in journal, and
// small node-model texts.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ip_rte_v4_sv.h"
#include "ip_scenario_run.h"
#include "ip_stand_in.h"
#include "kernel_test_support.h"
#include "model_test_support.h"

namespace iprt {

using ipscn::file_text;
using ipscn::kProbeModel;
using ipscn::obj;
using ipscn::Outcome;

template <class T>
inline T svar(const std::string &ip_module, const char *name) {
    void *addr = nullptr;
    prim_ima_obj_svar_get(obj(ip_module), name, &addr);
    EXPECT_NE(addr, nullptr) << ip_module << " " << name;
    return addr ? *static_cast<T *>(addr) : T{};
}

// The whole state block of an IP module's process (the frame exposes its
// named variables one by one; the block starts before the first of them).
inline IpT_Rte_V4_Sv *ip_sv(const std::string &ip_module) {
    void *addr = nullptr;
    prim_ima_obj_svar_get(obj(ip_module), "is_ip_initialized", &addr);
    EXPECT_NE(addr, nullptr) << ip_module;
    return addr ? reinterpret_cast<IpT_Rte_V4_Sv *>(static_cast<char *>(addr) -
                                                    offsetof(IpT_Rte_V4_Sv, is_ip_initialized))
                : nullptr;
}

// An interface table as "index@position mtu rate type link-set" texts.
inline std::string interfaces(const std::string &ip_module) {
    auto *table = svar<PrgT_List *>(ip_module, "interface_table_ptr");
    std::string out;
    for (int i = 0; table && i < prim_prg_list_size(table); i++) {
        auto *e = static_cast<IpT_Interface_Info *>(prim_prg_list_access(table, i));
        char line[160];
        std::snprintf(line, sizeof line, "%d@%d %s/%s net %s mtu %d rate %g type %d out %d in %d link %s mc %d; ",
                      e->index, i, mt::dotted(e->addr_range->address).c_str(),
                      mt::dotted(e->addr_range->subnet_mask).c_str(), mt::dotted(e->network).c_str(), e->mtu,
                      e->data_rate, e->intf_type, e->output_stream, e->input_stream,
                      e->link_objid == PRIMC_OBJID_INVALID ? "none" : "yes", e->multicast);
        out += line;
    }
    return out;
}

inline std::string events() {
    std::string out;
    const PrgT_List *list = ip_stand_in_events();
    for (int i = 0; list && i < prim_prg_list_size(list); i++) {
        auto *e = static_cast<const IpT_Stand_In_Event *>(prim_prg_list_access(list, i));
        char name[64] = "";
        prim_ima_obj_attr_text_get(e->node, "name", name, sizeof name);
        out += std::string(name) + ":" + e->model + ":" + e->event + ":" + std::to_string(e->value) + " ";
    }
    return out;
}

// The IGMP children of IP modules ("<node>.ip"): "<node>:ip_igmp_host "
// for a live host process, "<node>:ip_igmp_rte_intf@<index> " for the live
// router-interface process of each interface.
inline std::string igmp_children(const std::vector<std::string> &ip_modules) {
    std::string out;
    for (const std::string &m : ip_modules) {
        const std::string node = m.substr(0, m.find('.'));
        const IpT_Rte_V4_Sv *sv = ip_sv(m);
        if (sv == nullptr) continue;
        if (prim_pro_valid(sv->igmp_host_process_handle)) out += node + ":ip_igmp_host ";
        for (int i = 0; i < prim_prg_list_size(sv->interface_table_ptr); i++) {
            auto *e = static_cast<IpT_Interface_Info *>(prim_prg_list_access(sv->interface_table_ptr, i));
            if (prim_pro_valid(e->igmp_rte_intf_prohandle))
                out += node + ":ip_igmp_rte_intf@" + std::to_string(e->index) + " ";
        }
    }
    return out;
}

// Runs a scenario (its text, read from the scenarios directory so that its
// include resolves) with a probe node added: `check` runs at time 1.0,
// after every start-up; then the probe pokes every IP module named in
// `poke` with a remote interrupt so that its first-event step runs, and
// `after` runs at 2.0. `at_start` runs in the probe's begin-simulation
// invocation, before any IP process has started (the probe node comes
// first); `tweak` adjusts the run's options (trace labels, debugger sink,
// duration). Nothing may be left in use after the run.

class IpRteV4 : public kt::KernelTest {
  protected:
    Outcome run(std::string scenario, std::function<std::string()> check, std::vector<std::string> poke = {},
                std::function<std::string()> after = nullptr,
                std::vector<std::pair<std::string, std::string>> sets = {},
                std::function<void(simk::RunOptions &)> tweak = nullptr,
                std::function<std::string()> at_start = nullptr) {
        static std::function<std::string()> s_check, s_after, s_at_start;
        static std::vector<std::string> s_poke;
        s_check = std::move(check);
        s_after = std::move(after);
        s_at_start = std::move(at_start);
        s_poke = std::move(poke);
        tm_hooks()["probe"] = [](TmHookCtx &c) {
            if (c.invocation == 0 && s_at_start) kt::note(s_at_start());
            if (c.invocation == 0) prim_intrpt_schedule_self(1.0, 0);
            if (c.invocation == 1) {
                kt::note(s_check ? s_check() : "");
                for (const auto &m : s_poke) prim_intrpt_schedule_remote(1.5, 9, obj(m));
                prim_intrpt_schedule_self(2.0, 0);
            }
            if (c.invocation == 2 && s_after) kt::note(s_after());
        };
        // Add the probe node model and a probe node.
        const size_t nm = scenario.find("\"node_models\": {");
        if (nm != std::string::npos)
            scenario.insert(nm + 16, std::string(kProbeModel) + (scenario[nm + 16] == '}' ? "" : ","));
        else
            scenario.insert(scenario.find("\"nodes\": ["), std::string("\"node_models\": {") + kProbeModel + "},");
        const size_t nodes = scenario.find("\"nodes\": [") + 10;
        scenario.insert(nodes,
                        std::string(R"({"name": "probe", "model": "probe"})") + (scenario[nodes] == ']' ? "" : ","));
        return ipscn::run_text(scenario, std::move(sets), std::move(tweak));
    }

    // Runs a shipped scenario (its file in scenarios/) with every value
    // recorded into the results file `results`; `check` runs at 1.0.
    Outcome run_shipped(const std::string &file, std::function<std::string()> check, const std::string &results) {
        return run(ipscn::file_text(std::string(PMSIM_SOURCE_DIR "/scenarios/") + file), std::move(check), {}, nullptr,
                   {}, [results](simk::RunOptions &opt) {
                       opt.record_all_values = true;
                       opt.results_path = results;
                   });
    }
    // The same for a test scenario (its file in tests/data/scenarios/).
    Outcome run_test_scenario(const std::string &file, std::function<std::string()> check, const std::string &results) {
        return run(ipscn::test_scenario_text(file), std::move(check), {}, nullptr, {},
                   [results](simk::RunOptions &opt) {
                       ipscn::test_scenario_origin(opt);
                       opt.record_all_values = true;
                       opt.results_path = results;
                   });
    }
};

inline std::string shipped() { return file_text(PMSIM_SOURCE_DIR "/scenarios/ip_three_nodes.json"); }

// One node of the shipped models with its "ip" module values, alone on the
// top, plus a second node for its links when `peer` is set.
inline std::string one_node(const std::string &model, const std::string &ip_values, const std::string &extra_nodes = "",
                            const std::string &links = "", const std::string &node_models = "") {
    return R"({"name": "t", "include": ["ip_node_models.json"],
  "attributes": {"duration": 3.0, "IP Interface Addressing Mode": "Manually Addressed"},
  "link_models": {"ppp": {"kind": "duplex", "attributes": {"data rate": 1e6}}},
  "node_models": {)" +
           node_models + R"(},
  "nodes": [{"name": "n", "model": ")" +
           model + R"(", "modules": {"ip": {)" + ip_values + "}}}" + extra_nodes + R"(],
  "links": [)" +
           links + "]}";
}

// Two hosts "a" (10.0.1.2) and "b" (10.0.2.2) for one_node's extra nodes,
// and their links to interfaces 0 and 1 of node "n".
inline std::string two_peers() {
    return R"(, {"name": "a", "model": "ip_host", "modules": {"ip": {"default gateway": "10.0.1.1",
        "ip addr info": [{"address": "10.0.1.2", "subnet mask": "255.255.255.0"}]}}},
      {"name": "b", "model": "ip_host", "modules": {"ip": {"default gateway": "10.0.2.1",
        "ip addr info": [{"address": "10.0.2.2", "subnet mask": "255.255.255.0"}]}}})";
}
inline std::string two_peer_links() {
    return R"({"name": "L1", "model": "ppp", "ends": [{"node": "n", "transmitter": "tx0", "receiver": "rx0"},
        {"node": "a", "transmitter": "tx0", "receiver": "rx0"}]},
      {"name": "L2", "model": "ppp", "ends": [{"node": "n", "transmitter": "tx1", "receiver": "rx1"},
        {"node": "b", "transmitter": "tx0", "receiver": "rx0"}]})";
}

inline std::string fatal(const Outcome &o) { return o.fatal(); }

// A one-interface IP node model "bare" whose "ip" module has exactly the
// attributes given (bare values), so a case can leave one out.
inline std::string bare_model(const std::string &ip_attrs) {
    return R"("bare": {"modules": [
      {"name": "ip", "process model": "ip_rte_v4", "attributes": {)" +
           ip_attrs + R"(}},
      {"name": "ip_encap", "process model": "ip_encap_v4"}, {"name": "tx0", "kind": "pt_tx"}, {"name": "rx0", "kind": "pt_rx"}],
    "streams": [{"src": "ip", "src stream": 0, "dest": "ip_encap", "dest stream": 0},
      {"src": "ip_encap", "src stream": 0, "dest": "ip", "dest stream": 0},
      {"src": "ip", "src stream": 1, "dest": "tx0", "dest stream": 0, "attributes": {"ip addr index": 0}},
      {"src": "rx0", "src stream": 0, "dest": "ip", "dest stream": 1, "attributes": {"ip addr index": 0}}]})";
}

}  // namespace iprt
