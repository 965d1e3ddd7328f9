// wlan_mac_test_support.h: wireless LANs around the MAC wlan_mac for its
// tests: nodes of the scripted ARP tm_wlan_arp, the MAC, a radio
// transmitter and receiver of four channels (1, 2, 5.5 and 11 Mbit/s,
// channel 0 for the control frames), and recording nodes whose receiver
// hands every frame it hears to a hook; steps that run inside a MAC's own
// process (through its remote-interrupt seam) at given times.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dra_slots.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_pr.h"
#include "results.h"
#include "wlan_mac_sv.h"

namespace wt {

// A node of the test network. A recorder has only a receiver and the
// recording hook; any other node runs the MAC.
struct Node {
    std::string name;
    double x = 0.0;
    std::string subnet = "lan";
    bool recorder = false;
    // The MAC's module attributes and its "Wireless LAN Parameters" row.
    int station_address = -2;
    double data_rate = 2e6;
    int frag = -1, rts = -1, short_retry = 7, long_retry = 4, ap = 0, buffer = 1000000, phy = 1;
    double lifetime = 0.5, bandwidth = 22e6, min_freq = 2.401e9;
    std::string omit;  // a row attribute left out
    // The node's other modules.
    int arps = 1;         // ARP stand-ins wired to the MAC (input streams 4, 5, ...)
    std::string packets;  // the first stand-in's script ("<time> <bits> <dest|none>;...")
    bool tx = true, rx = true;
    bool gateway = false;    // an "ip" hook that registers "gateway node" "gateway"
    std::string before_mac;  // a hook module run before the MAC (its key)
    // Right after start-up the MAC's contention window is made endless:
    // packets then stay queued and only responses go out by themselves,
    // so that a test can send frames from inside the MAC at its own pace.
    bool hold = false;
};

inline Node station(const std::string &name, double x, int address, bool hold) {
    Node n;
    n.name = name;
    n.x = x;
    n.station_address = address;
    n.hold = hold;
    return n;
}

// A recording node near the stations.
inline Node recorder() {
    Node n;
    n.name = "rec";
    n.x = 3.0;
    n.recorder = true;
    return n;
}

inline std::string num(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    std::string s = buf;
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

inline std::string channels(bool tx, bool with_band) {
    std::string out;
    for (double rate : {1e6, 2e6, 5.5e6, 11e6}) {
        out += std::string(out.empty() ? "" : ",") + "{\"data rate\":" + num(rate) + ",\"modulation\":\"bpsk\"" +
               (tx ? ",\"power\":0.1" : "") + (with_band ? ",\"min frequency\":2.401e9,\"bandwidth\":22e6" : "") + "}";
    }
    return out;
}

inline std::string hook_module(const std::string &name, const std::string &key) {
    return "{\"name\":\"" + name + "\",\"process model\":\"tm_hook\",\"attributes\":{\"hook\":\"" + key + "\"}}";
}

inline std::string stream(const std::string &src, int si, const std::string &dest, int di) {
    return "{\"src\":\"" + src + "\",\"src stream\":" + std::to_string(si) + ",\"dest\":\"" + dest +
           "\",\"dest stream\":" + std::to_string(di) + "}";
}

// The node model of one node.
inline std::string node_model(const Node &n) {
    const std::string tx = R"({"name":"tx","kind":"ra_tx","channels":[)" + channels(true, false) +
                           R"(],"attributes":{"rxgroup model":"wlan_rxgroup","txdel model":"dra_txdel",)"
                           R"("closure model":"dra_closure_all","chanmatch model":"wlan_chanmatch",)"
                           R"("tagain model":"dra_tagain","propdel model":"wlan_propdel"}})";
    const std::string rx = R"({"name":"rx","kind":"ra_rx","channels":[)" + channels(false, n.recorder) +
                           R"(],"attributes":{"ragain model":"dra_ragain","power model":"dra_power",)"
                           R"("bkgnoise model":"dra_bkgnoise","inoise model":"dra_inoise","snr model":"dra_snr",)"
                           R"("ber model":"dra_ber","error model":"dra_error","ecc model":"wlan_ecc"}})";
    std::vector<std::string> mods, streams, wires;
    if (n.recorder) {
        mods = {hook_module("rec", "rec"), rx};
        for (int k = 0; k < 4; ++k) streams.push_back(stream("rx", k, "rec", k));
    } else {
        if (n.gateway) mods.push_back(hook_module("ip", "gateway"));
        if (!n.before_mac.empty()) mods.push_back(hook_module("fix", n.before_mac));
        for (int a = 0; a < n.arps; ++a) {
            const std::string name = a == 0 ? "arp" : "arp" + std::to_string(a + 1);
            mods.push_back("{\"name\":\"" + name +
                           "\",\"process model\":\"tm_wlan_arp\",\"attributes\":{\"packets\":\"" +
                           (a == 0 ? n.packets : std::string()) + "\"}}");
            streams.push_back(stream(name, 0, "mac", 4 + a));
            streams.push_back(stream("mac", 4 + a, name, 0));
        }
        const std::vector<std::pair<std::string, std::string>> row = {
            {"Data Rate", num(n.data_rate)},
            {"Fragmentation Threshold", std::to_string(n.frag)},
            {"Rts Threshold", std::to_string(n.rts)},
            {"Short Retry Limit", std::to_string(n.short_retry)},
            {"Long Retry Limit", std::to_string(n.long_retry)},
            {"Access Point Functionality", std::to_string(n.ap)},
            {"Buffer Size", std::to_string(n.buffer)},
            {"Max Receive Lifetime", num(n.lifetime)},
            {"Channel Settings",
             "[{\"Bandwidth\":" + num(n.bandwidth) + ",\"Min Frequency\":" + num(n.min_freq) + "}]"},
            {"Physical Characteristics", std::to_string(n.phy)}};
        std::string members;
        for (const auto &[attr, value] : row)
            if (attr != n.omit) members += (members.empty() ? "" : ",") + ("\"" + attr + "\":" + value);
        mods.push_back(R"({"name":"mac","process model":"wlan_mac","attributes":{"station_address":)" +
                       std::to_string(n.station_address) + R"(,"Wireless LAN Parameters":[{)" + members + "}]}}");
        mods.push_back(hook_module("drv", "drv-" + n.name));
        if (n.hold) mods.push_back(hook_module("hold", "hold"));
        if (n.tx) {
            mods.push_back(tx);
            for (int k = 0; k < 4; ++k) streams.push_back(stream("mac", k, "tx", k));
            wires.push_back(R"({"src":"tx","src stat":"busy","dest":"mac","dest stat":2,"trigger":"falling"})");
        }
        if (n.rx) {
            mods.push_back(rx);
            for (int k = 0; k < 4; ++k) streams.push_back(stream("rx", k, "mac", k));
            wires.push_back(R"({"src":"rx","src stat":"busy","dest":"mac","dest stat":1,"trigger":"rising"})");
        }
    }
    auto joined = [](const std::vector<std::string> &v) {
        std::string out;
        for (const auto &s : v) out += (out.empty() ? "" : ",") + s;
        return out;
    };
    return "{\"modules\":[" + joined(mods) + "],\"streams\":[" + joined(streams) + "],\"statwires\":[" + joined(wires) +
           "]}";
}

inline std::string scenario(const std::vector<Node> &nodes, double duration = 1.0) {
    std::string models;
    std::map<std::string, std::string> subnets;
    std::vector<std::string> order;
    for (const Node &n : nodes) {
        const std::string model = "m_" + n.subnet + "_" + n.name;
        models += (models.empty() ? "" : ",") + ("\"" + model + "\":" + node_model(n));
        if (!subnets.count(n.subnet)) order.push_back(n.subnet);
        std::string &list = subnets[n.subnet];
        list += (list.empty() ? "" : ",") +
                ("{\"name\":\"" + n.name + "\",\"model\":\"" + model + "\",\"geo_x\":" + num(n.x) + "}");
    }
    std::string subs;
    for (const auto &s : order)
        subs += (subs.empty() ? "" : ",") + ("{\"name\":\"" + s + "\",\"nodes\":[" + subnets[s] + "]}");
    return "{\"name\":\"wlan\",\"attributes\":{\"duration\":" + num(duration) + "},\"node_models\":{" + models +
           "},\"subnets\":[" + subs + "]}";
}

// A frame as the recording node's receiver delivered it.
struct Frame {
    double time = 0.0;
    int stream = -1;  // the receiver channel it came on
    double tx_rate = 0.0;
    int type = 0, accept = -1, packet_id = -1;
    long long bits = 0, body_bits = -1;
    WlanT_Data_Header_Fields data{};
    WlanT_Control_Header_Fields control{};
};

inline std::vector<Frame> &frames() {
    static std::vector<Frame> f;
    return f;
}

// Records every frame the recorders hear into frames().
inline void record_frames() {
    tm_hooks()["rec"] = [](TmHookCtx &) {
        if (prim_intrpt_type() != PRIMC_INTRPT_STRM) return;
        Packet *pk = prim_pk_get(prim_intrpt_strm());
        Frame f;
        f.time = prim_sim_time();
        f.stream = prim_intrpt_strm();
        f.tx_rate = prim_td_get_dbl(pk, DraC_Tx_Drate);
        f.bits = prim_pk_total_size_get(pk);
        prim_pk_nfd_access(pk, "Type", &f.type);
        prim_pk_nfd_access(pk, "Accept", &f.accept);
        void *hdr = nullptr;
        prim_pk_nfd_access(pk, "Wlan Header", &hdr);
        if (f.type == WlanC_Data) {
            prim_pk_nfd_access(pk, "Data Packet ID", &f.packet_id);
            if (hdr) f.data = *static_cast<WlanT_Data_Header_Fields *>(hdr);
            Packet *body = nullptr;
            if (prim_pk_nfd_access(pk, "Frame Body", &body) == -1 && body) f.body_bits = prim_pk_total_size_get(body);
        } else if (hdr) {
            f.control = *static_cast<WlanT_Control_Header_Fields *>(hdr);
        }
        frames().push_back(f);
        prim_pk_destroy(pk);
    };
}

// A step that runs inside a node's MAC at a given time.
struct Step {
    double time;
    std::function<void(WlanT_Mac_State *)> in_mac;
};

// Steps shared by every copy of the hook that runs them.
inline std::shared_ptr<const std::vector<Step>> shared_steps(std::vector<Step> steps) {
    return std::make_shared<const std::vector<Step>>(std::move(steps));
}

// One self interrupt per step, its index the code.
inline void schedule_steps(const std::vector<Step> &steps) {
    for (size_t k = 0; k < steps.size(); ++k) prim_intrpt_schedule_self(steps[k].time, (int)k);
}

inline std::function<void(WlanT_Mac_State *)> &current_step() {
    static std::function<void(WlanT_Mac_State *)> f;
    return f;
}

inline void seam_trampoline(WlanT_Mac_State *sv) { current_step()(sv); }

// Runs the steps, in time order, inside the MAC of that node: its driver
// hook sends the MAC a forced remote interrupt with the seam set.
inline void drive(const std::string &node, std::vector<Step> steps) {
    tm_hooks()["drv-" + node] = [steps = shared_steps(std::move(steps))](TmHookCtx &c) {
        if (c.invocation == 0) {
            schedule_steps(*steps);
            return;
        }
        if (prim_intrpt_type() != PRIMC_INTRPT_SELF) return;
        current_step() = (*steps)[(size_t)prim_intrpt_code()].in_mac;
        WlanI_Mac_Remote_Intrpt_Proc = seam_trampoline;
        prim_intrpt_force_remote(0, kt::mod("mac"));
        WlanI_Mac_Remote_Intrpt_Proc = nullptr;
        current_step() = nullptr;
    };
}

// The state block of a MAC module, found through a named variable.
inline WlanT_Mac_State *mac_block(Objid mac) {
    void *addr = nullptr;
    prim_ima_obj_svar_get(mac, "retry_count", &addr);
    return addr ? static_cast<WlanT_Mac_State *>(
                      static_cast<void *>(static_cast<char *>(addr) - offsetof(WlanT_Mac_State, retry_count)))
                : nullptr;
}

// Runs the steps, in time order, on the state block of that node's MAC
// from outside the MAC (its driver hook, at those times): they read or
// set variables, and call nothing of the MAC.
inline void peek(const std::string &node, std::vector<Step> steps) {
    tm_hooks()["drv-" + node] = [steps = shared_steps(std::move(steps))](TmHookCtx &c) {
        if (c.invocation == 0) {
            schedule_steps(*steps);
            return;
        }
        if (prim_intrpt_type() == PRIMC_INTRPT_SELF)
            (*steps)[(size_t)prim_intrpt_code()].in_mac(mac_block(kt::mod("mac")));
    };
}

// The position word of a state waiting for its next interrupt.
constexpr int waiting(int state) { return 2 * state + 1; }

// The values a statistic of a module ("lan.sta1.mac") received, in order.
inline std::vector<std::pair<double, double>> stat_values(const std::string &owner, const std::string &name) {
    for (const auto &st : simk::stats_records())
        if (st.owner_name == owner && st.name == name) return st.values;
    return {};
}

// The hook of a held node (Node::hold): once, just after time 0, it makes
// the MAC's contention window end never.
inline void hold_hook() {
    tm_hooks()["hold"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            prim_intrpt_schedule_self(1e-9, 0);
            return;
        }
        if (prim_intrpt_type() != PRIMC_INTRPT_SELF) return;
        WlanI_Mac_Remote_Intrpt_Proc = [](WlanT_Mac_State *sv) { sv->cw_end = 1e300; };
        prim_intrpt_force_remote(0, kt::mod("mac"));
        WlanI_Mac_Remote_Intrpt_Proc = nullptr;
    };
}

// Runs the network with the model library (and every value of every
// statistic kept); whether it finishes or ends in an error, the MACs
// leave nothing behind.
inline simk::RunResult run(const std::vector<Node> &nodes, double duration = 1.0,
                           const std::function<void(simk::RunOptions &)> &tweak = nullptr) {
    simk::RunOptions o = mt::with_model_library(scenario(nodes, duration));
    o.record_all_values = true;
    if (tweak) tweak(o);
    simk::RunResult r = simk::run(o);
    for (const auto &[what, count] : r.leaks) EXPECT_EQ(count, 0) << what;
    return r;
}

// The "ip" hook of a gateway node (Node::gateway): it registers the node
// as a gateway.
inline void gateway_hook() {
    tm_hooks()["gateway"] = [](TmHookCtx &c) {
        if (c.invocation != 0) return;
        const Objid self = prim_id_self();
        NmuPrT_Process_Record *rec = nmu_pr_process_register(prim_topo_parent(self), self, prim_pro_self(), "ip");
        nmu_pr_attr_set(rec, "protocol", NmuPrC_String, "ip", "gateway node", NmuPrC_String, "gateway",
                        (const char *)NULL);
    };
}

// A new case of a table: no hooks but the holding one, no frames, the
// recorder on.
inline void next_case() {
    tm_reset();
    hold_hook();
    frames().clear();
    record_frames();
}

// Every test starts and ends with no hooks, no frames and no seam.
class WlanMacTest : public mt::FreshLibrary {
  protected:
    void SetUp() override {
        frames().clear();
        WlanI_Mac_Remote_Intrpt_Proc = nullptr;
        mt::FreshLibrary::SetUp();
        hold_hook();
    }
    void TearDown() override {
        frames().clear();
        WlanI_Mac_Remote_Intrpt_Proc = nullptr;
        mt::FreshLibrary::TearDown();
    }
};

}  // namespace wt
