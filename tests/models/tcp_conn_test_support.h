// tcp_conn_test_support.h: helpers of the tests of the TCP connection
// process and its function block: a connection made and driven by a hook
// module as a manager would, a record run with the current-state pointer on
// it, the node parameters the tests start from, and runs of two hosts (h1
// with a scripted application, h2 with a scripted TCP peer) with readers
// of what the peer received. The model library goes
// first in these runs, so that tcp_conn_v3 is the library's and not the
// recording stand-in of the test models.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "nmu_dt.h"
#include "tcp_api.h"
#include "tcp_conn_v3.h"
#include "tcp_scenario.h"

namespace tcpct {

// Options that put the model library before the test models.
inline void model_library_first(simk::RunOptions &o) {
    o.library = PMSIM_LIB_DIR "/libstdmodels.so";
    o.extra_libraries = {PMSIM_LIB_DIR "/libtestmodels.so"};
}

// Parameters of a node as the manager would read them.
inline TcpT_Params params_default() {
    TcpT_Params p{};
    p.max_seg_size = 536;
    p.rcv_buff_size = 8760;
    p.rcv_buff_usage_thresh = 0.25;
    p.delayed_ack_scheme = 1;
    p.max_ack_delay = 0.2;
    p.fast_retransmit_enabled = 1;
    p.fast_recovery_enabled = 1;
    p.karns_algo_enabled = 1;
    p.nagle_enabled = 0;
    p.max_connect_retrans_attempts = 3;
    p.max_data_retrans_attempts = 8;
    p.max_connect_retrans_interval = 30.0;
    p.max_data_retrans_interval = 120.0;
    p.initial_rto = 3.0;
    p.min_rto = 1.0;
    p.max_rto = 64.0;
    p.rtt_gain = 0.125;
    p.rtt_dev_gain = 0.25;
    p.rtt_dev_coef = 4.0;
    p.timer_granularity = 0.5;
    p.persistence_timeout = 1.0;
    return p;
}

// A connection that a hook module makes and drives itself, as a manager
// would: its TCB, the node's parameters, the parent memory and the event
// record. Indications of the connection reach the hook's module.
struct HookConn {
    TcpT_Params params = params_default();
    TcpT_Conn_Block tcb{};
    TcpT_Conn_Ptc_Mem mem{};
    TcpT_Mgr_Event ev{};
    Prohandle pro{};
};

inline NmuT_Dt_Table *hook_keys;

inline void hook_conn_create(HookConn &c, int conn_id) {
    if (hook_keys == nullptr) hook_keys = nmu_dt_table_create("TCP", 4);
    c.tcb.conn_id = conn_id;
    c.tcb.app_objid = prim_id_self();
    std::snprintf(c.tcb.state_name, sizeof c.tcb.state_name, "OPEN");
    c.tcb.local_port = 1024;
    c.tcb.rem_port = 80;
    c.tcb.rem_addr = IpI_Default_Addr;
    c.tcb.local_addr = IpC_Address_Invalid;
    c.tcb.key_table = hook_keys;
    c.tcb.local_key = (int)nmu_dt_item_insert(hook_keys, &c.tcb);
    c.tcb.remote_key = -1;
    c.mem = {&c.tcb, &c.params};
    c.pro = prim_pro_create(TcpC_Conn_Model_Name, &c.mem);
    ASSERT_TRUE(prim_pro_valid(c.pro));
}

inline void hook_conn_event(HookConn &c, int code) {
    c.ev = TcpT_Mgr_Event{code, nullptr, 0, 0};
    prim_pro_invoke(c.pro, &c.ev);
    c.ev = TcpT_Mgr_Event{};
}

// Runs a scenario of one hook module "probe": body at its first
// invocation; every remote interrupt it gets is noted as "remote <code>
// status <s>" and its ICI destroyed. `more` adds modules and streams.
inline tcpt::Outcome hook_run(std::function<void()> body, double duration = 20.0,
                              const std::vector<std::string> &labels = {},
                              const std::function<void(kt::Scenario &)> &more = nullptr) {
    static std::function<void()> s_body;
    s_body = std::move(body);
    hook_keys = nullptr;
    tm_hooks()["probe"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            s_body();
            return;
        }
        if (prim_intrpt_type() != PRIMC_INTRPT_REMOTE) return;
        Ici *ici = prim_intrpt_ici();
        int status = -1;
        if (ici != nullptr) prim_ici_attr_get(ici, "status", &status);
        kt::note("remote " + std::to_string(prim_intrpt_code()) + " status " + std::to_string(status));
        if (ici != nullptr) prim_ici_destroy(ici);
    };
    tm_hooks()["probe:release"] = [](TmHookCtx &) {
        if (hook_keys != nullptr) nmu_dt_table_destroy(hook_keys);
        hook_keys = nullptr;
    };
    kt::Scenario s;
    s.module("probe", "tm_hook");
    if (more) more(s);
    s.duration = duration;
    static std::vector<std::string> s_labels;
    s_labels = labels;
    return tcpt::run(s.text(), [](simk::RunOptions &o) {
        model_library_first(o);
        o.trace_labels = s_labels;
    });
}

// Runs body with the current-state pointer on rec, as inside the
// connection's invocation.
inline void with_record(TcpT_Conn_Sv &rec, const std::function<void()> &body) {
    void *before = SimI_Mod_State_Ptr;
    SimI_Mod_State_Ptr = &rec;
    body();
    SimI_Mod_State_Ptr = before;
}

// ---- two hosts: the connection under its manager, a scripted peer ----

using Rows = std::vector<std::string>;

inline const char *const kH1 = "10.0.0.1";
inline const char *const kH2 = "10.0.0.2";

inline std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}
inline std::string open_row(double t) {
    return "\"time\": " + num(t) + ", \"action\": \"open\", \"remote address\": \"" + kH2 + "\", \"remote port\": 80";
}
inline std::string listen_row(double t, int port) {
    return "\"time\": " + num(t) + ", \"action\": \"listen\", \"local port\": " + std::to_string(port);
}
inline std::string cmd_row(double t, const std::string &action) {
    return "\"time\": " + num(t) + ", \"action\": \"" + action + "\"";
}
// A segment of the peer from port 80 to the connection's port 1024.
inline std::string seg_row(double t, const std::string &flags, TcpT_Seq seq, const std::string &more = "") {
    return "\"time\": " + num(t) + ", \"flags\": \"" + flags +
           "\", \"src port\": 80, \"dest port\": 1024, \"seq\": " + std::to_string(seq) +
           (more.empty() ? "" : ", " + more);
}

// The peer's answer to a SYN: a SYN-ACK from its IRS 5000 with a window
// of 8760 octets and the given further members (options).
inline std::string syn_ack_row(const std::string &more = "") {
    return "\"answer syn\": true, \"flags\": \"SYN ACK\", \"seq\": 5000, \"ack received\": true, \"window\": 8760" +
           (more.empty() ? "" : ", " + more);
}

// The peer's answer to its k-th segment (our FIN): its own FIN, with the
// ACK of ours.
inline std::string fin_ack_row(int k) {
    return "\"answer\": " + std::to_string(k) +
           ", \"flags\": \"FIN ACK\", \"seq\": 5001, \"ack received\": true, \"window\": 8760";
}

// h2 as a peer that answers the connection's SYN and sends rows.
inline tcpt::Node answering_peer(Rows rows, const std::string &syn_ack_more = "") {
    rows.insert(rows.begin(), syn_ack_row(syn_ack_more));
    return tcpt::peer_node("h2", kH2, kH1, kH1, rows);
}

struct NetRun {
    tcpt::Outcome o;
    std::vector<std::string> odb;
};

// Runs the nodes (h1 first) with the "tcp" trace.
inline NetRun net_run(const std::vector<tcpt::Node> &nodes, double duration = 20.0) {
    static NetRun *current;
    NetRun r;
    current = &r;
    r.o = tcpt::run(tcpt::scenario_text(nodes, duration), [](simk::RunOptions &o) {
        model_library_first(o);
        o.trace_labels = {"tcp"};
        o.odb_sink = [](const std::string &line) { current->odb.push_back(line); };
    });
    return r;
}

// The application's status lines without its prefix.
inline std::vector<std::string> statuses(const tcpt::Outcome &o) {
    std::vector<std::string> v;
    for (const auto &l : o.lines("h1.app status ")) v.push_back(l.substr(std::string("h1.app status ").size()));
    return v;
}

// Every segment h2's peer received, each as "seq <n> ... flags <names>".
inline std::vector<std::string> peer_all_segments(const tcpt::Outcome &o) { return o.lines("h2.tcp seg at "); }

// The segments h2's peer received after the handshake: without the SYN and
// the dataless ACK right after it that completes the handshake.
inline std::vector<std::string> peer_segments(const tcpt::Outcome &o) {
    std::vector<std::string> v;
    bool after_syn = false;
    for (const auto &l : peer_all_segments(o)) {
        const bool syn = l.find(" flags SYN ") != std::string::npos;
        const bool handshake_ack = after_syn && l.find(" flags ACK ") != std::string::npos &&
                                   l.find(" payload 0") == l.size() - std::strlen(" payload 0");
        after_syn = syn;
        if (!syn && !handshake_ack) v.push_back(l);
    }
    return v;
}

// Segments the peer received with exactly these flags at seq.
inline int peer_count(const tcpt::Outcome &o, TcpT_Seq seq, const std::string &flags) {
    int n = 0;
    for (const auto &l : peer_segments(o))
        n += l.find(" seq " + std::to_string(seq) + " ") != std::string::npos &&
             l.find(" flags " + flags + " ") != std::string::npos;
    return n;
}

// One segment the peer received, read back from its journal line.
struct PeerSeg {
    double t = 0;
    unsigned seq = 0, ack = 0;
    int up = 0, len = 0, payload = 0;
    char flags[64] = "";
};

inline std::vector<PeerSeg> peer_parsed(const tcpt::Outcome &o) {
    std::vector<PeerSeg> v;
    for (const auto &l : peer_segments(o)) {
        PeerSeg s;
        std::sscanf(l.c_str(), "h2.tcp seg at %lf:", &s.t);
        std::sscanf(l.c_str() + l.find(" seq "), " seq %u ack %u", &s.seq, &s.ack);
        std::sscanf(l.c_str() + l.find(" up "), " up %d len %d flags %63s", &s.up, &s.len, s.flags);
        std::sscanf(l.c_str() + l.find(" payload "), " payload %d", &s.payload);
        v.push_back(s);
    }
    return v;
}

// The peer's received segments as "<time - first> seq <n> len <l> flags <f>
// payload <p>", times relative to the first segment's arrival.
inline std::vector<std::string> peer_digest(const tcpt::Outcome &o) {
    std::vector<std::string> v;
    const std::vector<PeerSeg> segs = peer_parsed(o);
    for (const PeerSeg &s : segs) {
        char line[128];
        std::snprintf(line, sizeof line, "%.3f seq %u len %d flags %s payload %d", s.t - segs[0].t, s.seq, s.len,
                      s.flags, s.payload);
        v.push_back(line);
    }
    return v;
}

// The ACKs the peer got, as "<arrival time> ack <n>".
inline std::vector<std::string> peer_acks(const tcpt::Outcome &o) {
    std::vector<std::string> v;
    for (const PeerSeg &s : peer_parsed(o)) {
        char line[64];
        std::snprintf(line, sizeof line, "%.4f ack %u", s.t, s.ack);
        v.push_back(line);
    }
    return v;
}

// The value after " <name> " in a journal line of the peer ("" when
// absent).
inline std::string seg_field(const std::string &line, const std::string &name) {
    const size_t at = line.find(" " + name + " ");
    if (at == std::string::npos) return "";
    const size_t start = at + name.size() + 2;
    return line.substr(start, line.find_first_of(" :", start) - start);
}

// A segment line reduced to the named fields, "<name> <value> ...".
inline std::string seg_fields(const std::string &line, const std::vector<std::string> &names) {
    std::string out;
    for (const auto &n : names) out += (out.empty() ? "" : " ") + n + " " + seg_field(line, n);
    return out;
}

inline std::vector<std::string> seg_fields(const std::vector<std::string> &lines,
                                           const std::vector<std::string> &names) {
    std::vector<std::string> v;
    for (const auto &l : lines) v.push_back(seg_fields(l, names));
    return v;
}

}  // namespace tcpct
