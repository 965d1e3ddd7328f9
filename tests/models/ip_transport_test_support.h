// ip_transport_test_support.h: IP scenarios with traffic, for the tests of
// forwarding, fragmentation, compression and the encapsulation process
// (on the runs of ip_scenario_run.h).
//
// Nodes carry the stand-in transport "tm_transport" above their
// "ip_encap", or are lower-layer hook nodes ("ll" model: one tm_hook module
// on a point-to-point port) that inject datagrams at 1.0 s and write down
// every packet that reaches them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ip_dgram_sup.h"
#include "ip_scenario_run.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "results.h"

namespace iptr {

// A transport module: its name, its module attributes (JSON members) and
// its process model.
struct Transport {
    std::string module;
    std::string attrs;
    std::string model = "tm_transport";
};

// A node model "name": the "ip" module of a shipped model, an encapsulation
// module "ip_encap" running encap_model, the transports above it (encap
// stream k + 1 to and from transport k's stream 0) and `ports`
// point-to-point ports tx<k>/rx<k> (interface k).
inline std::string node_model(const std::string &name, const std::string &base, int ports,
                              const std::vector<Transport> &transports,
                              const std::string &encap_model = "ip_encap_v4") {
    auto strm = [](const std::string &src, int si, const std::string &dest, int di, const std::string &attrs = "") {
        return R"({"src": ")" + src + R"(", "src stream": )" + std::to_string(si) + R"(, "dest": ")" + dest +
               R"(", "dest stream": )" + std::to_string(di) + (attrs.empty() ? "" : ", " + attrs) + "}";
    };
    std::string mods =
        ipscn::shipped_ip_module(base) + R"(, {"name": "ip_encap", "process model": ")" + encap_model + "\"}";
    std::string strms = strm("ip", 0, "ip_encap", 0) + ", " + strm("ip_encap", 0, "ip", 0);
    for (size_t k = 0; k < transports.size(); k++) {
        const Transport &t = transports[k];
        mods += R"(, {"name": ")" + t.module + R"(", "process model": ")" + t.model + R"(", "attributes": {)" +
                t.attrs + "}}";
        strms += ", " + strm("ip_encap", (int)k + 1, t.module, 0) + ", " + strm(t.module, 0, "ip_encap", (int)k + 1);
    }
    for (int k = 0; k < ports; k++) {
        const std::string s = std::to_string(k), index = R"("attributes": {"ip addr index": )" + s + "}";
        mods += R"(, {"name": "tx)" + s + R"(", "kind": "pt_tx"}, {"name": "rx)" + s + R"(", "kind": "pt_rx"})";
        strms += ", " + strm("ip", k + 1, "tx" + s, 0, index) + ", " + strm("rx" + s, 0, "ip", k + 1, index);
    }
    return "\"" + name + "\": {\"modules\": [" + mods + "], \"streams\": [" + strms + "]}";
}

// The lower-layer hook node model.
inline const char *kLlModel = R"("ll": {"modules": [{"name": "ll", "process model": "tm_hook"},
    {"name": "tx0", "kind": "pt_tx"}, {"name": "rx0", "kind": "pt_rx"}],
  "streams": [{"src": "ll", "src stream": 0, "dest": "tx0", "dest stream": 0},
    {"src": "rx0", "src stream": 0, "dest": "ll", "dest stream": 0}]})";

// Link models: "ppp" (1 Mbit/s, 1 ms) and "ideal" (no delay at all).
inline const char *kLinkModels = R"(, "link_models": {"ppp": {"kind": "duplex", "attributes": {"data rate": 1e6,
    "delay": 0.001}}, "ideal": {"kind": "duplex", "attributes": {"data rate": 0.0}}})";

// A link of a link model between node a's port ia and node b's port ib.
inline std::string link(const std::string &model, const std::string &a, int ia, const std::string &b, int ib) {
    auto end = [](const std::string &n, int i) {
        return R"({"node": ")" + n + R"(", "transmitter": "tx)" + std::to_string(i) + R"(", "receiver": "rx)" +
               std::to_string(i) + R"("})";
    };
    return R"({"name": ")" + a + std::to_string(ia) + "-" + b + std::to_string(ib) + R"(", "model": ")" + model +
           R"(", "ends": [)" + end(a, ia) + ", " + end(b, ib) + "]}";
}

// A node with overrides of its modules (JSON members "module": {...}).
inline std::string node(const std::string &name, const std::string &model, const std::string &modules = "") {
    return R"({"name": ")" + name + R"(", "model": ")" + model + "\"" +
           (modules.empty() ? "" : R"(, "modules": {)" + modules + "}") + "}";
}

// A datagram as a lower layer would hand it to IP.
struct Dgram {
    std::string dest;
    int payload_bytes = 100;
    int ttl = -1;
    int ident = 1;
    std::string src = "10.0.1.9";
    int protocol = 17;
};

// Returns a new datagram (header, and a payload packet in "data").
inline Packet *dgram_make(const Dgram &d) {
    Packet *pk = prim_pk_create_fmt(IpC_Dgram_Format);
    prim_pk_bulk_size_set(pk, d.payload_bytes * 8);
    prim_pk_nfd_set(pk, IpC_Dgram_Data_Field, prim_pk_create(d.payload_bytes * 8));
    IpT_Dgram_Fields *f = ip_dgram_fdstruct_create();
    f->orig_len = f->frag_len = d.payload_bytes;
    f->ident = d.ident;
    f->frag = 0;
    f->ttl = d.ttl;
    f->protocol = d.protocol;
    f->dest_addr = ip_address_create(d.dest.c_str());
    f->src_addr = ip_address_create(d.src.c_str());
    f->original_size = d.payload_bytes * 8 + IpC_Dgram_Header_Bits;
    prim_pk_nfd_set(pk, IpC_Dgram_Fields_Field, f, ip_dgram_fdstruct_copy, ip_dgram_fdstruct_destroy, sizeof *f);
    return pk;
}

// What the lower-layer hooks send at 1.0 s, by node name.
inline std::map<std::string, std::vector<Packet *(*)()>> &ll_sends() {
    static std::map<std::string, std::vector<Packet *(*)()>> sends;
    return sends;
}

// One packet that reached a lower-layer hook, as text: node, time, bits,
// header (fragment flag, payload bytes, ttl, source) and the whole datagram
// a final fragment carries (bits/payload bytes).
inline std::string ll_describe(const std::string &node, Packet *pk) {
    IpT_Dgram_Fields *f = nullptr;
    prim_pk_nfd_access(pk, IpC_Dgram_Fields_Field, &f);
    char line[200];
    if (f == nullptr) {
        std::snprintf(line, sizeof line, "%s %.9g bits %lld; ", node.c_str(), prim_sim_time(),
                      (long long)prim_pk_total_size_get(pk));
        return line;
    }
    std::string whole = "-";
    Packet *w = nullptr;
    IpT_Dgram_Fields *wf = nullptr;
    if (prim_pk_nfd_access(pk, IpC_Dgram_Whole_Field, &w) && w != nullptr &&
        prim_pk_nfd_access(w, IpC_Dgram_Fields_Field, &wf) && wf != nullptr)
        whole = std::to_string(prim_pk_total_size_get(w)) + "/" + std::to_string(wf->frag_len);
    std::snprintf(line, sizeof line, "%s %.9g bits %lld frag %d len %d ttl %d src %s whole %s; ", node.c_str(),
                  prim_sim_time(), (long long)prim_pk_total_size_get(pk), f->frag, f->frag_len, f->ttl,
                  mt::dotted(f->src_addr).c_str(), whole.c_str());
    return line;
}

// What reached the lower-layer hooks, in arrival order.
inline std::string &ll_seen() {
    static std::string seen;
    return seen;
}

// Installs the "ll" hook and forgets the previous run's sends and arrivals.
inline void ll_hook_install() {
    ll_seen().clear();
    tm_hooks()["ll"] = [](TmHookCtx &c) {
        char name[64] = "";
        prim_ima_obj_attr_text_get(prim_topo_parent(prim_id_self()), "name", name, sizeof name);
        if (c.invocation == 0) {
            prim_intrpt_schedule_self(1.0, 0);
            return;
        }
        if (prim_intrpt_type() == PRIMC_INTRPT_STRM) {
            Packet *pk = prim_pk_get(prim_intrpt_strm());
            ll_seen() += ll_describe(name, pk);
            prim_pk_destroy(pk);
            return;
        }
        for (auto make : ll_sends()[name]) prim_pk_send(make(), 0);
    };
}

// The writes of a statistic of one module ("r.ip") as "time:value" texts.
inline std::string writes(const std::string &owner, const char *name) {
    std::string out;
    for (const auto &st : simk::stats_records()) {
        if (st.name != name || st.owner_name != owner) continue;
        for (const auto &v : st.values) {
            char one[64];
            std::snprintf(one, sizeof one, "%.9g:%g ", v.first, v.second);
            out += one;
        }
    }
    return out;
}

// Runs a scenario with every statistic value kept and the given trace
// labels.
inline ipscn::Outcome run(const ipscn::Scenario &s, std::function<std::string()> check = nullptr,
                          std::vector<std::string> labels = {}) {
    return ipscn::run(
        s, check ? std::move(check) : [] { return std::string(); }, {},
        [labels](simk::RunOptions &o) {
            o.record_all_values = true;
            for (const auto &l : labels) o.trace_labels.push_back(l);
        });
}

}  // namespace iptr
