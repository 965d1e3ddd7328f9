// tcp_conn_test_support.h: helpers of the tests of the TCP connection
// process and its function block: a connection made and driven by a hook
// module as a manager would, a record run with the current-state pointer on
// it, and the node parameters the tests start from. The model library goes
// first in these runs, so that tcp_conn_v3 is the library's and not the
// recording stand-in of the test models.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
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

}  // namespace tcpct
