// radio_test_support.h: wireless scenarios of test models for the radio
// tests.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "tm_radio.h"

namespace kt {

// One subnet "lan" of nodes n1, n2, ... of the model "station": a "mac"
// (the hook model, key "mac") wired to a radio transmitter "tx" and a
// radio receiver "rx" with the same channels. The mac's output stream k
// feeds the transmitter's channel k; the receiver's channel k comes up on
// the mac's input stream k. Every stage is named `stages` + its name, or
// what `named` gives for it.
struct RadioNet {
    std::vector<std::string> nodes;  // per node: more members of its object ("geo_x": 300.0, ...)
    std::vector<std::string> channels{R"("data rate": 1e6, "min frequency": 2.4e9, "bandwidth": 1e6)"};
    std::string statwires;         // members of the model's "statwires" list
    std::string sim_attrs;         // more simulation attributes (JSON members)
    std::string tx_attrs;          // more attributes of the transmitter (JSON members), after the stage names
    std::string tx_channel_attrs;  // more attributes of each transmitter channel (JSON members)
    std::string top;               // more members of the scenario's top object
    std::string stages = "tm_rec_";
    std::map<std::string, std::string> named;  // stage ("rxgroup", ...) -> procedure

    std::string stage(const char *s) const {
        auto it = named.find(s);
        return it != named.end() ? it->second : stages + s;
    }
    double duration = 10.0;

    std::string text() const {
        std::string ch, tx_ch, tx_st, rx_st, streams, nodes_json;
        for (const auto &c : channels) {
            ch += (ch.empty() ? "" : ",") + ("{" + c + "}");
            tx_ch +=
                (tx_ch.empty() ? "" : ",") + ("{" + c + (tx_channel_attrs.empty() ? "" : "," + tx_channel_attrs) + "}");
        }
        for (const char *s : {"rxgroup", "txdel", "closure", "chanmatch", "tagain", "propdel"})
            tx_st += (tx_st.empty() ? "" : ",") + std::string("\"") + s + " model\":\"" + stage(s) + "\"";
        for (const char *s : {"ragain", "power", "bkgnoise", "inoise", "snr", "ber", "error", "ecc"})
            rx_st += (rx_st.empty() ? "" : ",") + std::string("\"") + s + " model\":\"" + stage(s) + "\"";
        if (!tx_attrs.empty()) tx_st += "," + tx_attrs;
        for (size_t k = 0; k < channels.size(); ++k) {
            const std::string i = std::to_string(k);
            streams += (k ? "," : "") + std::string(R"({"src":"mac","src stream":)") + i +
                       R"(,"dest":"tx","dest stream":)" + i + R"(},{"src":"rx","src stream":)" + i +
                       R"(,"dest":"mac","dest stream":)" + i + "}";
        }
        for (size_t n = 0; n < nodes.size(); ++n)
            nodes_json += (n ? "," : "") + std::string(R"({"name":"n)") + std::to_string(n + 1) +
                          R"(","model":"station")" + (nodes[n].empty() ? "" : "," + nodes[n]) + "}";
        return R"({"name":"radio",)" + (top.empty() ? "" : top + ",") + R"("attributes":{"duration":)" +
               std::to_string(duration) + (sim_attrs.empty() ? "" : "," + sim_attrs) + R"(},
  "node_models":{"station":{"modules":[
    {"name":"mac","process model":"tm_hook"},
    {"name":"tx","kind":"ra_tx","channels":[)" +
               tx_ch + R"(],"attributes":{)" + tx_st + R"(}},
    {"name":"rx","kind":"ra_rx","channels":[)" +
               ch + R"(],"attributes":{)" + rx_st + R"(}}],
    "streams":[)" +
               streams + R"(],"statwires":[)" + statwires + R"(]}},
  "subnets":[{"name":"lan","nodes":[)" +
               nodes_json + "]}]}";
    }
};

// The name of the node of the current process.
inline std::string node_name() {
    char buf[64] = "";
    prim_ima_obj_attr_text_get(prim_topo_parent(prim_id_self()), "name", buf, sizeof buf);
    return buf;
}

// Returns a new frame of `bits` bits with the sequence number seq.
inline Packet *radio_frame(int seq, Pk_Size bits = 1000) {
    Packet *pk = prim_pk_create_fmt("tm_radio_frame");
    prim_pk_nfd_set(pk, "seq", seq);
    prim_pk_total_size_set(pk, bits);
    return pk;
}

inline int frame_field(Packet *pk, const char *field) {
    int v = -1;
    prim_pk_nfd_access(pk, field, &v);
    return v;
}

// Journals "<time> <node> got f<seq> on <stream> accept=<Accept>" for the
// frame of the current stream interrupt and destroys it.
inline void journal_arrival() {
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.9g %s got f%d on %d accept=%d", prim_sim_time(), node_name().c_str(),
                  frame_field(pk, "seq"), prim_intrpt_strm(), frame_field(pk, "Accept"));
    note(buf);
    prim_pk_destroy(pk);
}

// The journal lines that contain `what`.
inline std::vector<std::string> lines_with(const std::string &what) {
    std::vector<std::string> out;
    for (const auto &l : tm_journal())
        if (l.find(what) != std::string::npos) out.push_back(l);
    return out;
}

// The slot table's numbers the tests use.
enum Slot {
    kTdOverlaps = 3,
    kTdTxDelay = 4,
    kTdRxChannel = 6,
    kTdDistStart = 7,
    kTdClosure = 8,
    kTdPropStart = 9,
    kTdRxEnd = 10,
    kTdPower = 11,
    kTdAccepted = 42,
    kTdMatch = 45,
    kTdInterference = 48,
    kTdDistEnd = 55,
    kTdPropEnd = 56,
};

}  // namespace kt
