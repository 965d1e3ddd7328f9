// Defaults in one place: where a model falls back to a value of its own
// when one of its attributes is absent (a file written without the
// schemas of scenarios/models/), that value is the schema's default. Each
// model runs with the attribute left out, and a probe reads what it took.
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <functional>
#include <sstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ip_arp_v4_mod.h"
#include "ip_rte_v4_sv.h"
#include "model_test_support.h"
#include "objdb.h"
#include "tm_hooks.h"

namespace {

// The default a schema gives an attribute of a process model, or one of
// the attributes of its row 0 (`row`), as a number: the schema file is
// read as the scenario reader reads it, into a module of that model.
double schema_default(const std::string &file, const std::string &model, const std::string &attr,
                      const std::string &row = "") {
    const std::string text = R"({"include": ["models/)" + file + R"("], "node_models": {"m": {"modules": [)"
                             R"({"name": "x", "process model": ")" +
                             model + R"("}]}}, "nodes": [{"name": "n", "model": "m"}]})";
    std::string err;
    if (!simk::scenario_load_text(text, PMSIM_SOURCE_DIR "/scenarios/defaults.json", {}, err)) {
        ADD_FAILURE() << err;
        return -1e300;
    }
    const simk::ObjDb &db = simk::objdb();
    const simk::Object *holder = &db.objects.at(static_cast<size_t>(mt::obj("n.x")));
    const simk::Attr *a = holder->find_attr(attr.c_str());
    if (a != nullptr && !row.empty()) {
        const simk::Object &compound = db.objects.at(static_cast<size_t>(a->ival));
        if (compound.children.empty()) {
            ADD_FAILURE() << attr << " has no row in the schema";
            return -1e300;
        }
        holder = &db.objects.at(static_cast<size_t>(compound.children[0]));
        a = holder->find_attr(row.c_str());
    }
    if (a == nullptr) {
        ADD_FAILURE() << model << " has no schema attribute " << attr << " " << row;
        return -1e300;
    }
    const double v = a->type == simk::AttrType::Double ? a->dval : static_cast<double>(a->ival);
    simk::objdb() = simk::ObjDb{};
    return v;
}

// The attributes of a process model's schema (its JSON object), less one.
std::string schema_attributes_without(const std::string &file, const std::string &model, const std::string &attr) {
    std::ifstream in(PMSIM_SOURCE_DIR "/scenarios/models/" + file);
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(text.str());
    nlohmann::ordered_json attrs = j["process_models"][model]["attributes"];
    attrs.erase(attr);
    return attrs.dump();
}

template <class Sv, class T>
Sv *sv_from(const char *module, const char *svar, T Sv::*member) {
    void *addr = nullptr;
    prim_ima_obj_svar_get(mt::obj(module), svar, &addr);
    if (addr == nullptr) return nullptr;
    const Sv *probe = nullptr;
    const size_t offset = reinterpret_cast<size_t>(&(probe->*member));
    return reinterpret_cast<Sv *>(static_cast<char *>(addr) - offset);
}

template <class T>
double svar_value(const char *module, const char *svar) {
    void *addr = nullptr;
    prim_ima_obj_svar_get(mt::obj(module), svar, &addr);
    EXPECT_NE(addr, nullptr) << module << " " << svar;
    return addr ? static_cast<double>(*static_cast<T *>(addr)) : -1e300;
}

// One model run without the attributes a fallback stands in for.
struct Fallback {
    const char *what;
    const char *model;        // the module "node.mut"
    std::string attributes;   // what the module is given (JSON object members)
    std::string sim_attrs;    // more simulation attributes (JSON members)
    const char *file;         // the schema file
    // (attribute, row attribute or "") -> the value the model took, read
    // after its first invocation
    std::vector<std::pair<std::pair<std::string, std::string>, std::function<double()>>> values;
};

IpT_Arp_V4_Sv *arp() { return sv_from("node.mut", "my_id", &IpT_Arp_V4_Sv::my_id); }
IpT_Rte_V4_Sv *ip() { return sv_from("node.mut", "own_id", &IpT_Rte_V4_Sv::own_id); }

TEST(SchemaDefaults, FallbacksOfTheModelsAreTheSchemasDefaults) {
    const std::string arp_params = "ARP Parameters";
    const Fallback cases[] = {
        {"ARP without \"ARP Parameters\"",
         "ip_arp_v4_mod",
         "",
         R"("ARP Sim Efficiency": "Disabled")",
         "ip.json",
         {{{arp_params, "Cache Size"}, [] { return (double)arp()->cache_max_size; }},
          {{arp_params, "Response Wait Time"}, [] { return arp()->wait_time; }},
          {{arp_params, "Request Retry Limit"}, [] { return (double)arp()->arpreq_max_retry; }},
          {{arp_params, "Age Timeout"}, [] { return arp()->max_age_timeout; }},
          {{arp_params, "Maximum Queue Size"}, [] { return (double)arp()->max_queue_size; }},
          {{arp_params, "Timer Granularity"}, [] { return arp()->arp_gran; }},
          {{arp_params, "Response Mode"}, [] { return (double)arp()->arp_resp_mode; }}}},
        {"IP without \"ip processing scheme\"",
         "ip_rte_v4",
         "\"attributes\": " + schema_attributes_without("ip.json", "ip_rte_v4", "ip processing scheme"),
         "",
         "ip.json",
         {{{"ip processing scheme", ""}, [] { return (double)ip()->processing_scheme; }}}},
        {"the Snoop agent without \"snoop_enable\"",
         "snoop_recv",
         R"("attributes": {"timeout_int": 0.1})",
         "",
         "snoop_peg.json",
         {{{"snoop_enable", ""}, [] { return svar_value<int>("node.mut", "snoop_enable"); }}}},
        {"the packet error generator without its rates",
         "peg",
         "",
         "",
         "snoop_peg.json",
         {{{"peg_send_drop_rate", ""}, [] { return svar_value<int>("node.mut", "send_drop_rate"); }},
          {{"peg_recv_drop_rate", ""}, [] { return svar_value<int>("node.mut", "recv_drop_rate"); }}}},
    };
    for (const Fallback &c : cases) {
        SCOPED_TRACE(c.what);
        static std::vector<double> taken;
        static const Fallback *running;
        taken.clear();
        running = &c;
        tm_reset();
        tm_hooks()["probe"] = [](TmHookCtx &h) {
            if (h.invocation != 0) return;
            for (const auto &v : running->values) taken.push_back(v.second());
            prim_sim_end("probe: read", NULL, NULL, NULL);
        };
        kt::Scenario s;
        s.module("mut", c.model, c.attributes).module("probe");
        s.extra_attributes = c.sim_attrs;
        simk::RunOptions o = mt::with_model_library(s.text());
        o.extra_libraries = {o.library};  // the model library's processes before the test models'
        o.library = PMSIM_LIB_DIR "/libstdmodels.so";
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        simk::run(o);
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        tm_reset();
        ASSERT_EQ(taken.size(), c.values.size()) << "the probe ran after the model's first invocation";
        for (size_t k = 0; k < c.values.size(); ++k) {
            const auto &[attr, row] = c.values[k].first;
            EXPECT_EQ(taken[k], schema_default(c.file, c.model, attr, row)) << attr << " " << row;
        }
    }
}

}  // namespace
