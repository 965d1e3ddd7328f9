// test_tcp_conn_v3.cpp: the TCP connection's record and common operations,
// its segment acceptance, notifications, abort and statistics, and the
// connection process in a live connection. The model library goes first in
// these runs, so that the manager creates the library's tcp_conn_v3 and
// not the recording stand-in of the test models.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ip_higher_layer_proto_reg.h"
#include "nmu_dt.h"
#include "nmu_pr.h"
#include "tcp_api.h"
#include "tcp_conn_test_support.h"
#include "tcp_conn_v3.h"
#include "tcp_notif_log_support.h"
#include "tcp_scenario.h"

namespace {

using namespace tcpct;

const TcpT_Seq kTop = 0xFFFFFFFFu;  // 2^32 - 1

// ---- sequence comparisons and the timer grid: plain functions ----

TEST(TcpSeqCompare, ModuloTwoToTheThirtyTwo) {
    struct Case {
        TcpT_Seq a, b;
        int lt, le, gt, ge;
    } cases[] = {
        {kTop - 15, 16, 1, 1, 0, 0},  // across the wrap
        {16, kTop - 15, 0, 0, 1, 1},
        {7, 7, 0, 1, 0, 1},
        {kTop, kTop, 0, 1, 0, 1},
        {100, 0x80000000u + 100, 0, 0, 0, 0},  // 2^31 apart: neither way
        {0x80000000u + 100, 100, 0, 0, 0, 0},
        {100, 0x80000000u + 99, 1, 1, 0, 0},  // just under 2^31 ahead
        {0, 0x7FFFFFFFu, 1, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " vs " + std::to_string(c.b));
        EXPECT_EQ(tcp_seq_lt(c.a, c.b), c.lt);
        EXPECT_EQ(tcp_seq_le(c.a, c.b), c.le);
        EXPECT_EQ(tcp_seq_gt(c.a, c.b), c.gt);
        EXPECT_EQ(tcp_seq_ge(c.a, c.b), c.ge);
    }
}

TEST(TcpTimerGrid, TimeoutsAndRoundTripsEndOnTicks) {
    struct Timeout {
        double now, timeout, g, expiry;
    } timeouts[] = {
        {1.3, 1.0, 0.5, 2.5}, {1.5, 1.0, 0.5, 2.5}, {1.3, 3.0, -1.0, 4.3}, {0.0, 1.0, 0.5, 1.0}, {2.01, 0.2, 0.5, 3.0},
    };
    for (const Timeout &t : timeouts)
        EXPECT_NEAR(Tcp_Slowtimo_Next_Timeout_Time_Obtain(t.now, t.timeout, t.g), t.expiry, 1e-9)
            << "timeout " << t.timeout << " from " << t.now << " on grid " << t.g;
    struct Trip {
        double start, now, g, measured;
    } trips[] = {
        {1.3, 2.6, 0.5, 1.5}, {1.3, 1.4, 0.5, 0.0}, {1.3, 1.5, 0.5, 0.5}, {1.3, 2.6, -1.0, 1.3}, {1.0, 1.0, 0.5, 0.5},
    };
    for (const Trip &t : trips)
        EXPECT_NEAR(Tcp_Slowtimo_Elapsed_Time_Obtain(t.now, t.start, t.g), t.measured, 1e-9)
            << "round trip " << t.start << " -> " << t.now << " on grid " << t.g;
    struct Fast {
        double now, delay, expiry;
    } fast[] = {{1.3, 0.2, 1.4}, {1.0, 0.2, 1.2}, {1.3, 0.0, 1.3}, {0.05, 0.2, 0.2}};
    for (const Fast &f : fast)
        EXPECT_NEAR(Tcp_Fasttimo_Next_Timeout_Time_Obtain(f.now, f.delay), f.expiry, 1e-9)
            << "delay " << f.delay << " from " << f.now;
}

// ---- runs ----

class TcpConnRecord : public mt::FreshLibrary {};

TEST_F(TcpConnRecord, ParameterCopyLeavesTheRestZero) {
    tcpt::Outcome r = hook_run([] {
        TcpT_Params p = params_default();
        p.rcv_buff_size = 12345;
        p.window_scaling_enabled = 1;
        p.sack_enabled = 1;
        p.nagle_enabled = 1;
        p.max_retrans_mode = 1;
        TcpT_Conn_Sv rec{};
        rec.tcp_parameter_ptr = &p;
        rec.fin_segment_sent = 1;
        with_record(rec, tcp_conn_sv_init);
        EXPECT_EQ(rec.snd_mss, 536);
        EXPECT_EQ(rec.rcv_buff, 12345u);
        EXPECT_EQ(rec.rcv_buf_usage_thresh, 0.25);
        EXPECT_EQ(rec.window_scaling_enabled, 1);
        EXPECT_EQ(rec.tcp_del_ack_scheme, 1);
        EXPECT_EQ(rec.max_ack_delay, 0.2);
        EXPECT_EQ(rec.sack_enabled, 1);
        EXPECT_EQ(rec.nagle_active, 1);
        EXPECT_EQ(rec.karns_algo_enabled, 1);
        EXPECT_EQ(rec.max_retrans_mode, 1);
        EXPECT_EQ(rec.max_connect_retrans_attempts, 3);
        EXPECT_EQ(rec.max_data_retrans_attempts, 8);
        EXPECT_EQ(rec.max_connect_retrans_interval, 30.0);
        EXPECT_EQ(rec.max_data_retrans_interval, 120.0);
        EXPECT_EQ(rec.retrans_rto, 3.0);
        EXPECT_EQ(rec.rto_min, 1.0);
        EXPECT_EQ(rec.rto_max, 64.0);
        EXPECT_EQ(rec.rtt_gain, 0.125);
        EXPECT_EQ(rec.rtt_dev_gain, 0.25);
        EXPECT_EQ(rec.rtt_dev_coef, 4.0);
        EXPECT_EQ(rec.timer_gran, 0.5);
        EXPECT_EQ(rec.persist_timeout, 1.0);
        EXPECT_EQ(rec.fin_segment_sent, 0);
        // Fast retransmit and recovery are not copied; nothing else is set.
        EXPECT_EQ(rec.tcp_flavor, 0);
        EXPECT_EQ(rec.rcv_wnd, 0u);
        EXPECT_EQ(rec.cwnd, 0u);
        EXPECT_EQ(rec.current_rto, 0.0);
        EXPECT_EQ(rec.ssthresh, 0u);
    });
    EXPECT_EQ(r.result.status, 0);
}

TEST_F(TcpConnRecord, StateVariablesByName) {
    void *lib = dlopen(PMSIM_LIB_DIR "/libstdmodels.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    auto svar = reinterpret_cast<void (*)(void *, const char *, void **)>(dlsym(lib, "tcp_conn_v3_svar"));
    ASSERT_NE(svar, nullptr);
    TcpT_Conn_Sv rec{};
    const struct {
        const char *name;
        void *addr;
    } cases[] = {
        {"tcb_ptr", &rec.tcb_ptr},
        {"ev_ptr", &rec.ev_ptr},
        {"snd_nxt", &rec.snd_nxt},
        {"tcp_thruput_byte_sec", &rec.tcp_thruput_byte_sec},
        {"tcp_local_key_str", &rec.tcp_local_key_str},
        {"fin_segment_sent", &rec.fin_segment_sent},
        {"fsm_position", nullptr},  // the frame's, not a variable of the connection
        {"snd_nxt ", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
    };
    for (const auto &c : cases) {
        void *got = &rec;
        svar(&rec, c.name, &got);
        EXPECT_EQ(got, c.addr) << (c.name ? c.name : "(null)");
    }
    dlclose(lib);
}

// The event analysis inside a process invoked with an event record, and
// on its own self interrupt: the state left goes into the TCB, the trace
// flags follow the labels, and the event comes from the argument memory
// or, for the self interrupt, from the shared record with its code.
TEST_F(TcpConnRecord, EventAnalysis) {
    const struct {
        std::vector<std::string> labels;
        int trace, retransmission, extensions;
    } cases[] = {
        {{}, 0, 0, 0},
        {{"tcp_conn_id_7"}, 1, 1, 1},
        {{"tcp"}, 1, 0, 0},
        {{"tcp_retransmissions"}, 0, 1, 0},
        {{"tcp_extensions", "tcp_conn_id_8"}, 0, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(kt::joined(c.labels));
        static TcpT_Conn_Block tcb;
        static TcpT_Conn_Sv rec;
        static TcpT_Mgr_Event ev;
        static std::vector<std::string> seen;
        tcb = TcpT_Conn_Block{};
        rec = TcpT_Conn_Sv{};
        rec.tcb_ptr = &tcb;
        std::snprintf(rec.tcp_conn_id_str, sizeof rec.tcp_conn_id_str, "tcp_conn_id_7");
        seen.clear();
        // The inner process analyses each of its invocations.
        tm_hooks()["inner"] = [](TmHookCtx &h) {
            TcpT_Mgr_Event *got = nullptr;
            const char *state = h.invocation == 0 ? "SYN_RCVD" : "TIME_WAIT";
            with_record(rec, [&] { got = tcp_ev_analyze(state); });
            char line[160];
            std::snprintf(line, sizeof line, "%d %s %s code %d flags %d %d %d", h.invocation, tcb.state_name,
                          got == &ev             ? "argmem"
                          : got == &event_record ? "shared"
                                                 : "other",
                          got ? got->code : -1, rec.tcp_trace_active, rec.tcp_retransmission_trace_active,
                          rec.tcp_extns_trace_active);
            seen.push_back(line);
            if (h.invocation == 0) prim_intrpt_schedule_self(1.0, TcpC_Ev_Time_Wait_Expiry);
        };
        tcpt::Outcome r = hook_run(
            [] {
                static Prohandle inner;
                inner = prim_pro_create("tm_hook", const_cast<char *>("inner"));
                ev = TcpT_Mgr_Event{TcpC_Ev_Receive, nullptr, 2, 0};
                prim_pro_invoke(inner, &ev);
            },
            5.0, c.labels);
        ASSERT_EQ(r.result.status, 0) << r.fatal();
        const std::string flags =
            std::to_string(c.trace) + " " + std::to_string(c.retransmission) + " " + std::to_string(c.extensions);
        EXPECT_EQ(seen, (std::vector<std::string>{"0 SYN_RCVD argmem code 4 flags " + flags,
                                                  "1 TIME_WAIT shared code 17 flags " + flags}));
    }
}

// A segment of the acceptance table, and what the tests make of it.
struct AcceptCase {
    const char *what;
    TcpT_Seq rcv_nxt, rcv_wnd, seg_seq, seg_len;
    int snd_fin_valid;
    int flags;
    int accepted;
    bool ack_requested;  // tcp_ack_schedule
    bool ack_checked;    // tcp_ack_check run by the window test itself
    int code_after;
};

TEST_F(TcpConnRecord, SequenceAcceptanceTable) {
    static const AcceptCase cases[] = {
        {"inside the window", 1000, 500, 1200, 100, 0, TcpC_Flag_Ack, 1, false, false, 7},
        {"zero length at the left edge", 1000, 500, 1000, 0, 0, TcpC_Flag_Ack, 1, false, false, 7},
        {"straddles the left edge", 1000, 500, 950, 100, 0, TcpC_Flag_Ack, 1, false, false, 7},
        {"old duplicate", 1000, 500, 800, 100, 0, TcpC_Flag_Ack, 0, true, false, 7},
        {"at the right edge", 1000, 500, 1500, 10, 0, TcpC_Flag_Ack, 0, true, false, 7},
        {"closed window, zero length at rcv_nxt", 1000, 0, 1000, 0, 0, TcpC_Flag_Ack, 1, false, false, 7},
        {"closed window, zero length past rcv_nxt", 1000, 0, 1001, 0, 0, TcpC_Flag_Ack, 0, true, false, 7},
        {"closed window, one octet at rcv_nxt", 1000, 0, 1000, 1, 0, TcpC_Flag_Ack, 1, false, false, 7},
        {"closed window, two octets at rcv_nxt", 1000, 0, 1000, 2, 0, TcpC_Flag_Ack, 0, true, true, 7},
        {"closed window, two octets with RST", 1000, 0, 1000, 2, 0, TcpC_Flag_Rst, 0, true, false, 19},
        {"closed window, two octets with SYN", 1000, 0, 1000, 2, 0, TcpC_Flag_Syn | TcpC_Flag_Ack, 0, true, false, 19},
        {"closed window, two octets before rcv_nxt", 1000, 0, 999, 2, 0, TcpC_Flag_Ack, 0, true, false, 7},
        {"retransmission ending at rcv_nxt, after our FIN", 1000, 500, 900, 100, 1, TcpC_Flag_Ack, 1, false, false, 7},
        {"retransmission ending at rcv_nxt, before our FIN", 1000, 500, 900, 100, 0, TcpC_Flag_Ack, 0, true, false, 7},
        {"FIN at rcv_nxt - 1, after our FIN", 1000, 500, 999, 1, 1, TcpC_Flag_Fin | TcpC_Flag_Ack, 1, false, false, 7},
        {"FIN at rcv_nxt - 1, before our FIN", 1000, 500, 999, 1, 0, TcpC_Flag_Fin | TcpC_Flag_Ack, 0, true, false, 7},
        {"ACK at rcv_nxt - 1, after our FIN", 1000, 500, 999, 0, 1, TcpC_Flag_Ack, 1, false, false, 7},
        {"ACK at rcv_nxt - 1, before our FIN", 1000, 500, 999, 0, 0, TcpC_Flag_Ack, 0, true, false, 7},
        {"inside a window across the wrap", kTop - 99, 500, 50, 10, 0, TcpC_Flag_Ack, 1, false, false, 7},
        {"straddles a left edge just before the wrap", 5, 500, kTop - 9, 20, 0, TcpC_Flag_Ack, 1, false, false, 7},
        {"right edge across the wrap", kTop - 99, 500, 400, 1, 0, TcpC_Flag_Ack, 0, true, false, 7},
    };
    tcpt::Outcome r = hook_run([] {
        for (const AcceptCase &c : cases) {
            SCOPED_TRACE(c.what);
            TcpT_Conn_Block tcb{};
            tcb.conn_id = 3;
            Packet *seg = prim_pk_create_fmt(TcpC_Seg_Format);
            TcpT_Seg_Fields *f = tcp_seg_fdstruct_create();
            f->seq_num = (int)c.seg_seq;
            f->data_length = (int)c.seg_len;
            // Beyond snd_max: an ACK test run by the window test stops at once.
            f->ack_num = 777;
            prim_pk_nfd_set(seg, TcpC_Seg_Fields_Field, f, tcp_seg_fdstruct_copy, tcp_seg_fdstruct_destroy,
                            sizeof(TcpT_Seg_Fields));
            TcpT_Mgr_Event ev{TcpC_Ev_Seg_Arrival, seg, 0, c.flags};
            TcpT_Conn_Sv rec{};
            rec.tcb_ptr = &tcb;
            rec.ev_ptr = &ev;
            rec.rcv_nxt = c.rcv_nxt;
            rec.rcv_wnd = c.rcv_wnd;
            rec.snd_fin_valid = c.snd_fin_valid;
            // A requested acknowledgement shows as a delayed one pending.
            rec.tcp_del_ack_scheme = 0;
            rec.max_ack_delay = 1.0;
            int accepted = -1;
            with_record(rec, [&] { accepted = tcp_seq_check(); });
            EXPECT_EQ(accepted, c.accepted);
            EXPECT_EQ(rec.seg_seq, c.seg_seq);
            EXPECT_EQ(rec.seg_len, c.seg_len);
            EXPECT_EQ(ev.code, c.code_after);
            EXPECT_EQ(prim_ev_valid(rec.ack_evh) != 0, c.ack_requested != 0);
            if (prim_ev_valid(rec.ack_evh)) prim_ev_cancel(rec.ack_evh);
            // The ACK test read the acknowledgement number.
            EXPECT_EQ(rec.seg_ack, c.ack_checked ? 777u : 0u);
            prim_pk_destroy(seg);
        }
    });
    EXPECT_EQ(r.result.status, 0);
}

TEST_F(TcpConnRecord, FlagTests) {
    tcpt::Outcome r = hook_run([] {
        const struct {
            int flags, rst, syn, fin, code_after;
        } cases[] = {
            {TcpC_Flag_Ack, 1, 1, 0, 7},
            {TcpC_Flag_Rst | TcpC_Flag_Ack, 0, 1, 0, 19},
            {TcpC_Flag_Syn, 1, 0, 0, 19},
            {TcpC_Flag_Fin | TcpC_Flag_Ack, 1, 1, 1, 7},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.flags);
            TcpT_Mgr_Event ev{TcpC_Ev_Seg_Arrival, nullptr, 0, c.flags};
            TcpT_Conn_Sv rec{};
            rec.ev_ptr = &ev;
            with_record(rec, [&] {
                EXPECT_EQ(tcp_rst_check(), c.rst);
                EXPECT_EQ(tcp_syn_check(), c.syn);
                EXPECT_EQ(tcp_fin_check(), c.fin);
            });
            EXPECT_EQ(ev.code, c.code_after);
        }
    });
    EXPECT_EQ(r.result.status, 0);
}

// The received sequence number is written for ids below 32 only.
TEST_F(TcpConnRecord, ReceivedSequenceNumberStatistic) {
    tcpt::Outcome r = hook_run([] {
        for (int id : {31, 32}) {
            TcpT_Conn_Block tcb{};
            tcb.conn_id = id;
            Packet *seg = prim_pk_create_fmt(TcpC_Seg_Format);
            TcpT_Seg_Fields *f = tcp_seg_fdstruct_create();
            f->seq_num = 4000 + id;
            prim_pk_nfd_set(seg, TcpC_Seg_Fields_Field, f, tcp_seg_fdstruct_copy, tcp_seg_fdstruct_destroy,
                            sizeof(TcpT_Seg_Fields));
            TcpT_Mgr_Event ev{TcpC_Ev_Seg_Arrival, seg, 0, TcpC_Flag_Ack};
            TcpT_Conn_Sv rec{};
            rec.tcb_ptr = &tcb;
            rec.ev_ptr = &ev;
            rec.rcv_nxt = 4000;
            rec.rcv_wnd = 1000;
            rec.tcp_rcv_seg_seq_no_handle =
                prim_stat_reg("TCP Connection.Received Segment Sequence Number", id, PRIMC_STAT_LOCAL);
            with_record(rec, [] { tcp_seq_check(); });
            prim_pk_destroy(seg);
        }
    });
    ASSERT_EQ(r.result.status, 0);
    int seen = 0;
    for (const auto &s : r.stats) {
        if (s.name != "TCP Connection.Received Segment Sequence Number") continue;
        ++seen;
        if (s.index == 31) {
            EXPECT_EQ(s.count, 1);
            EXPECT_EQ(s.last, 4031.0);
        } else {
            EXPECT_EQ(s.count, 0) << "id " << s.index;
        }
    }
    EXPECT_EQ(seen, 2);
}

// ---- the connection process driven by a hook module ----

class TcpConnHarness : public mt::FreshLibrary {};

TEST_F(TcpConnHarness, InvocationWithoutEventEndsTheRun) {
    static HookConn c;
    c = HookConn{};
    tcpt::Outcome r = hook_run([] {
        hook_conn_create(c, 1);
        prim_pro_invoke(c.pro, nullptr);
    });
    ASSERT_EQ(r.result.status, 1);
    EXPECT_EQ(r.result.fatal_lines, (std::vector<std::string>{"Error in TCP socket process (tcp_conn_v3):",
                                                              "Unable to get event pointer from argument memory.",
                                                              "Socket process invoked without event specification."}));
}

// The receive buffer is limited at start-up, with one log entry however
// many connections meet the limit.
TEST_F(TcpConnHarness, ReceiveBufferLimit) {
    static const struct {
        int rcv_buff, scaling;
        const char *rcv_wnd, *ssthresh;
        int logged;
    } cases[] = {
        {100000, 0, "65535", "65536", 1},
        {65535, 0, "65535", "65536", 0},
        {100000, 1, "100000", "1073725440", 0},
        {2000000000, 1, "1073725440", "1073725440", 1},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::to_string(k.rcv_buff) + (k.scaling ? " with" : " without") + " window scaling");
        static HookConn conns[2];
        static int rcv_buff, scaling;
        rcv_buff = k.rcv_buff;
        scaling = k.scaling;
        tcpt::Outcome r = hook_run([] {
            for (int i = 0; i < 2; ++i) {
                conns[i] = HookConn{};
                conns[i].params.rcv_buff_size = rcv_buff;
                conns[i].params.window_scaling_enabled = scaling;
                hook_conn_create(conns[i], i + 1);
                hook_conn_event(conns[i], TcpC_Ev_Passive_Open);
            }
            prim_pro_diag(conns[0].pro);
        });
        ASSERT_EQ(r.result.status, 0) << r.fatal();
        EXPECT_NE(r.out.find(std::string("RCV.WND: ") + std::string(12 - std::strlen(k.rcv_wnd), ' ') + k.rcv_wnd),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(std::string("ssthresh: ") + std::string(12 - std::strlen(k.ssthresh), ' ') + k.ssthresh),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.log_count("exceeds the maximum allowed value"), k.logged);
    }
}

// Ids from 32 register the six node statistics only; id 31 all twenty,
// the per-connection ones annotated.
TEST_F(TcpConnHarness, StatisticsByConnectionId) {
    static HookConn conns[2];
    tcpt::Outcome r = hook_run([] {
        for (int i = 0; i < 2; ++i) {
            conns[i] = HookConn{};
            hook_conn_create(conns[i], 31 + i);
            hook_conn_event(conns[i], TcpC_Ev_Active_Open);
        }
    });
    ASSERT_EQ(r.result.status, 0) << r.fatal();
    const char *per_conn[] = {
        "TCP Connection.Delay (sec)",
        "TCP Connection.Received Segment Sequence Number",
        "TCP Connection.Received Segment Ack Number",
        "TCP Connection.Sent Segment Sequence Number",
        "TCP Connection.Sent Segment Ack Number",
        "TCP Connection.Congestion Window Size (bytes)",
        "TCP Connection.Segment Round Trip Time (sec)",
        "TCP Connection.Segment Round Trip Time Deviation",
        "TCP Connection.Traffic Received (bytes)",
        "TCP Connection.Traffic Received (packets)",
        "TCP Connection.Traffic Received (bytes/sec)",
        "TCP Connection.Traffic Received (packets/sec)",
        "TCP Connection.Remote Receive Window Size (bytes)",
        "TCP Connection.Retransmission Timeout (seconds)",
    };
    std::vector<std::string> registered;
    int node_local = 0, node_global = 0;
    for (const auto &s : r.stats) {
        if (s.name.rfind("TCP Connection.", 0) == 0) {
            EXPECT_EQ(s.index, 31) << s.name;
            EXPECT_EQ(s.kind, PRIMC_STAT_LOCAL) << s.name;
            EXPECT_EQ(s.annotation, "(Conn 31, Port 1024) <--> Passive Session (HTTP)") << s.name;
            registered.push_back(s.name);
        } else if (s.name.rfind("TCP.", 0) == 0) {
            EXPECT_EQ(s.index, -1) << s.name;
            (s.kind == PRIMC_STAT_GLOBAL ? node_global : node_local)++;
            if (s.kind == PRIMC_STAT_GLOBAL) {
                EXPECT_EQ(s.name, "TCP.Delay (sec)");
            }
        }
    }
    EXPECT_EQ(registered, std::vector<std::string>(std::begin(per_conn), std::end(per_conn)));
    EXPECT_EQ(node_local, 5);
    EXPECT_EQ(node_global, 1);
}

// ---- send sizes, FIN scheduling and window scaling on a bare record ----

// A record with snd_mss 1000 whose send buffer holds `queued` octets.
struct SendRecord {
    TcpT_Conn_Block tcb{};
    TcpT_Conn_Sv rec{};
    explicit SendRecord(int queued) {
        rec.tcb_ptr = &tcb;
        rec.snd_mss = 1000;
        rec.snd_buf = prim_sar_buf_create(0, 0);
        rec.una_buf = prim_sar_buf_create(1, 0);
        if (queued > 0) {
            prim_sar_segbuf_pk_insert(rec.snd_buf, prim_pk_create((Pk_Size)queued * 8), 0);
        }
    }
    ~SendRecord() {
        prim_sar_buf_destroy(rec.snd_buf);
        prim_sar_buf_destroy(rec.una_buf);
    }
};

TEST_F(TcpConnRecord, NewDataAndRetransmissionSizes) {
    const struct {
        const char *what;
        int queued;
        TcpT_Seq una, nxt, wnd, cwnd;
        int nagle, fast_retransmit;
        TcpT_Seq size, total;  // tcp_snd_data_size, tcp_snd_total_data_size
    } cases[] = {
        {"nothing queued", 0, 1000, 1000, 4000, 4000, 0, 0, 0, 0},
        {"full segments while the window allows", 2500, 1000, 1000, 4000, 4000, 0, 0, 1000, 2500},
        {"the tail", 500, 1000, 3000, 4000, 4000, 0, 0, 500, 500},
        {"the smaller of the windows bounds it", 2500, 1000, 1000, 4000, 700, 0, 0, 700, 700},
        {"window used up", 2500, 1000, 5000, 4000, 4000, 0, 0, 0, 0},
        {"window edge wrapping past 2^32", 2500, 4294967000u, 4294967000u, 4000, 4000, 0, 0, 1000, 2500},
        {"Nagle holds a small segment while data is out", 500, 1000, 2000, 4000, 4000, 1, 0, 0, 0},
        {"Nagle lets a full segment go", 2500, 1000, 2000, 4000, 4000, 1, 0, 1000, 0},
        {"Nagle with nothing outstanding", 500, 1000, 1000, 4000, 4000, 1, 0, 500, 500},
        {"fast retransmit: one segment", 0, 1000, 1000, 0, 0, 0, 1, 1000, 1000},
    };
    tcpt::Outcome r = hook_run([&cases] {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            SendRecord s(c.queued);
            s.rec.snd_una = c.una;
            s.rec.snd_nxt = c.nxt;
            s.rec.snd_wnd = c.wnd;
            s.rec.cwnd = c.cwnd;
            s.rec.nagle_active = c.nagle;
            s.rec.fast_retransmit_occurring = c.fast_retransmit;
            TcpT_Seq size = 0, total = 0;
            with_record(s.rec, [&] {
                size = tcp_snd_data_size();
                total = tcp_snd_total_data_size();
            });
            EXPECT_EQ(size, c.size);
            EXPECT_EQ(total, c.total);
        }
    });
    ASSERT_EQ(r.result.status, 0) << r.fatal();
}

// CLOSE with data queued places the FIN after it and sends nothing yet.
TEST_F(TcpConnRecord, FinScheduledBehindQueuedData) {
    tcpt::Outcome r = hook_run([] {
        SendRecord s(3000);
        s.rec.snd_nxt = s.rec.snd_max = 5000;
        s.rec.max_ack_delay = 0.2;
        with_record(s.rec, tcp_fin_schedule);
        EXPECT_EQ(s.rec.snd_fin_valid, 1);
        EXPECT_EQ(s.rec.snd_fin_seq, 8000u);
        EXPECT_EQ(s.rec.snd_nxt, 5000u);
        EXPECT_EQ(s.rec.fin_segment_sent, 0);
        EXPECT_EQ(s.rec.max_ack_delay, 0.0);
    });
    ASSERT_EQ(r.result.status, 0) << r.fatal();
}

// The peer's requested shift is taken up to 14, and both shifts apply only
// when both sides offered one.
TEST_F(TcpConnRecord, WindowScaleNegotiation) {
    const struct {
        const char *what;
        int enabled, offered, sent;
        int snd_scale, rcv_scale;
    } cases[] = {
        {"both offered", 1, 3, 1, 3, 2},
        {"a peer's 20 is taken as 14", 1, 20, 1, 14, 2},
        {"the peer offered none", 1, -1, 1, 0, 0},
        {"we offered none", 1, 3, 0, 0, 0},
        {"scaling off: the option is ignored", 0, 3, 1, 0, 0},
    };
    tcpt::Outcome r = hook_run([&cases] {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            SendRecord s(0);
            s.rec.window_scaling_enabled = c.enabled;
            s.rec.wnd_scale_sent = c.sent;
            s.rec.requested_rcv_scale = 2;
            Packet *syn = prim_pk_create_fmt(TcpC_Seg_Format);
            if (c.offered >= 0) prim_pk_nfd_set(syn, TcpC_Seg_Wnd_Scale_Option_Field, c.offered);
            with_record(s.rec, [&] {
                tcp_window_scale_option_process(syn);
                tcp_window_scaling_initialize();
            });
            EXPECT_EQ(s.rec.snd_scale, c.snd_scale);
            EXPECT_EQ(s.rec.rcv_scale, c.rcv_scale);
            prim_pk_destroy(syn);
        }
    });
    ASSERT_EQ(r.result.status, 0) << r.fatal();
}

// ---- the connection process under the manager ----

class TcpConnLive : public mt::FreshLibrary {};

TEST_F(TcpConnLive, NotificationsOverAConnectionsLife) {
    const struct {
        const char *what;
        Rows app, peer;
        std::vector<std::string> statuses;
        int rsts;      // RSTs through the send path
        int segments;  // segments the peer got after the handshake
    } cases[] = {
        {"CLOSE: closed in TIME_WAIT, nothing at the end 10 s later",
         {open_row(1.0), cmd_row(2.0, "close")},
         {fin_ack_row(3)},
         {"at 1.00304: conn_id 1 status 2 urgent 0", "at 2.00304: conn_id 1 status 3 urgent 0"},
         0,
         2},
        {"ABORT in ESTAB: a RST, aborted by the abort and by the end",
         {open_row(1.0), cmd_row(2.0, "abort")},
         {},
         {"at 1.00304: conn_id 1 status 2 urgent 0", "at 2: conn_id 1 status 4 urgent 0",
          "at 2: conn_id 1 status 4 urgent 0"},
         1,
         1},
        {"ABORT in TIME_WAIT: nothing more",
         {open_row(1.0), cmd_row(2.0, "close"), cmd_row(3.0, "abort")},
         {fin_ack_row(3)},
         {"at 1.00304: conn_id 1 status 2 urgent 0", "at 2.00304: conn_id 1 status 3 urgent 0"},
         0,
         2},
        {"RST from the peer: aborted twice, no RST back",
         {open_row(1.0)},
         {seg_row(2.0, "RST", 5001)},
         {"at 1.00304: conn_id 1 status 2 urgent 0", "at 2.00152: conn_id 1 status 4 urgent 0",
          "at 2.00152: conn_id 1 status 4 urgent 0"},
         0,
         0},
        {"SYN from the peer in ESTAB: a reset",
         {open_row(1.0)},
         {seg_row(2.0, "SYN", 5001)},
         {"at 1.00304: conn_id 1 status 2 urgent 0", "at 2.00152: conn_id 1 status 4 urgent 0",
          "at 2.00152: conn_id 1 status 4 urgent 0"},
         0,
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        NetRun r = net_run({tcpt::app_node("h1", kH1, kH2, c.app), answering_peer(c.peer)});
        ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
        EXPECT_EQ(statuses(r.o), c.statuses);
        EXPECT_EQ(peer_count(r.o, 250001, "RST"), c.rsts);
        EXPECT_EQ(peer_segments(r.o).size(), (size_t)c.segments);
        const simk::StatRecord *active = r.o.stat("TCP.Active Connection Count");
        ASSERT_NE(active, nullptr);
        EXPECT_EQ(active->count, 2);
        EXPECT_EQ(active->last, -1.0) << "the manager freed the TCB";
    }
}

// The TIME-WAIT timeout arrives as a self interrupt; the connection reads
// it from the shared event record and ends 10 s after TIME_WAIT began
// (the peer's FIN, answering ours).
TEST_F(TcpConnLive, TimeWaitEndsTenSecondsLater) {
    NetRun r = net_run(
        {tcpt::app_node("h1", kH1, kH2, {open_row(1.0), cmd_row(2.0, "close")}), answering_peer({fin_ack_row(3)})},
        11.5);
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
    const simk::StatRecord *active = r.o.stat("TCP.Active Connection Count");
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->count, 1) << "still waiting at 11.5 s";
    r = net_run(
        {tcpt::app_node("h1", kH1, kH2, {open_row(1.0), cmd_row(2.0, "close")}), answering_peer({fin_ack_row(3)})},
        12.5);
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
    EXPECT_EQ(r.o.stat("TCP.Active Connection Count")->last, -1.0);
    const std::string odb = kt::joined(r.odb);
    for (const char *line : {"TIME-WAIT timeout expired.", "TCP received command: CLOSE", "Connection closed."})
        EXPECT_NE(odb.find(line), std::string::npos) << line << "\n" << odb;
}

// Segments of the peer run the tests of a synchronized state: in sequence
// they reach the receive path (pushed, the data goes to the application,
// which asked for a packet); out of the window they are acknowledged and
// dropped.
TEST_F(TcpConnLive, SegmentsInEstab) {
    NetRun r = net_run({tcpt::app_node("h1", kH1, kH2, {open_row(1.0), cmd_row(1.5, "receive")}),
                        answering_peer({seg_row(2.0, "PSH|ACK", 5001, "\"payload\": 100"),
                                        seg_row(3.0, "ACK", 90000, "\"payload\": 100")})});
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
    EXPECT_EQ(statuses(r.o), std::vector<std::string>{"at 1.00304: conn_id 1 status 2 urgent 0"});
    const auto delivered = r.o.lines("h1.app packet at ");
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_NE(delivered[0].find(": bytes 100 "), std::string::npos) << delivered[0];
    EXPECT_NE(delivered[0].find(" conn_id 1 status 1 urgent 0"), std::string::npos) << delivered[0];
    // The first segment's acknowledgement (0) lies below snd_una: ignored,
    // and its data still taken. The SYN-ACK's is the other one written.
    const simk::StatRecord *ack = r.o.stat("TCP Connection.Received Segment Ack Number", "h1.tcp", 1);
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->count, 2);
    EXPECT_EQ(ack->last, 0.0);
    // The data is acknowledged; the segment outside the window asks for an
    // acknowledgement of rcv_nxt at once.
    const auto acks = peer_segments(r.o);
    ASSERT_EQ(acks.size(), 2u);
    for (const auto &ack : acks) {
        EXPECT_NE(ack.find(" seq 250001 ack 5101 "), std::string::npos) << ack;
        EXPECT_NE(ack.find(" flags ACK "), std::string::npos) << ack;
    }
    const simk::StatRecord *seq = r.o.stat("TCP Connection.Received Segment Sequence Number", "h1.tcp", 1);
    ASSERT_NE(seq, nullptr);
    EXPECT_EQ(seq->count, 2);
    EXPECT_EQ(seq->last, 90000.0);
    const std::string odb = kt::joined(r.odb);
    EXPECT_NE(odb.find("SEG.SEQ = 90000, SEG.LEN = 100; RCV.NXT = 5101, RCV.WND = 8660"), std::string::npos) << odb;
    EXPECT_NE(odb.find("TCP received an old duplicate ACK; ignoring."), std::string::npos) << odb;
}

// A listener offers the peer's SYN to the application: refused, it answers
// with a RST at snd_nxt (0, no SYN sent yet) and keeps listening; accepted,
// it takes the peer's sequence numbers, answers with its SYN-ACK and is
// open once the peer acknowledges that.
TEST_F(TcpConnLive, OfferedConnection) {
    const struct {
        const char *what;
        std::string app_attrs;
        int accept;
        std::vector<std::string> statuses;
        int rsts;
        int received;  // acknowledgements of the data after the SYN
    } cases[] = {
        // Refused and still listening, it answers the peer's two ACKs with
        // RSTs at their acknowledgement numbers (0) too.
        {"refused", "\"accept status\": 6", 6, {}, 3, 0},
        {"accepted by the default", "", 0, {"at 1.00456: conn_id 1 status 2 urgent 0"}, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Rows peer = {"\"time\": 1.0, \"flags\": \"SYN\", \"src port\": 1025, \"dest port\": 80, \"seq\": 7000",
                     "\"answer\": 1, \"flags\": \"ACK\", \"seq\": 7001, \"ack received\": true, \"window\": 8760",
                     "\"time\": 2.0, \"flags\": \"PSH ACK\", \"src port\": 1025, \"dest port\": 80, \"seq\": 7001, "
                     "\"ack\": 0, \"window\": 8760, \"payload\": 10"};
        NetRun r = net_run({tcpt::app_node("h1", kH1, kH2, {listen_row(0.5, 80)}, c.app_attrs),
                            tcpt::peer_node("h2", kH2, kH1, kH1, peer)});
        ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
        const auto offers = r.o.lines("h1.app open ind ");
        ASSERT_EQ(offers.size(), 1u);
        EXPECT_EQ(offers[0], "h1.app open ind at 1.00152: conn id 1 rem addr 10.0.0.2 rem port 1025 accept " +
                                 std::to_string(c.accept));
        EXPECT_EQ(statuses(r.o), c.statuses);
        EXPECT_EQ(peer_count(r.o, 0, "RST"), c.rsts);
        // The data after the SYN is taken and acknowledged.
        int received = 0;
        for (const auto &l : peer_segments(r.o)) received += l.find(" ack 7011 ") != std::string::npos;
        EXPECT_EQ(received, c.received);
        // Registered at the SYN, refused or not.
        EXPECT_NE(r.o.stat("TCP Connection.Delay (sec)", "h1.tcp", 1), nullptr);
    }
}

// The annotation of a passive connection names the peer's node and the
// application of the well-known local port, with the peer's port.
TEST_F(TcpConnLive, PassiveAnnotation) {
    Rows app;
    for (int port : {81, 82, 83, 84, 80}) app.push_back(listen_row(0.5, port));  // ids 1 to 5
    tcpt::Node h1 = tcpt::app_node("h1", kH1, kH2, app);
    tcpt::Node peer =
        tcpt::peer_node("node_3", kH2, kH1, kH1,
                        {"\"time\": 1.0, \"flags\": \"SYN\", \"src port\": 1025, \"dest port\": 80, \"seq\": 1"});
    std::string text = tcpt::scenario_text({h1, peer});
    // Put the peer into the subnet "subnet_a".
    const size_t start = text.find("{\"name\": \"node_3\", \"model\"");
    ASSERT_NE(start, std::string::npos);
    size_t end = start;
    for (int depth = 0;; ++end) {
        depth += text[end] == '{' ? 1 : text[end] == '}' ? -1 : 0;
        if (depth == 0) break;
    }
    const std::string node = text.substr(start, end + 1 - start);
    text.erase(start - 2, end + 1 - (start - 2));
    text = tcpt::replaced(text, "], \"links\": [",
                          "], \"subnets\": [{\"name\": \"subnet_a\", \"nodes\": [" + node + "]}], \"links\": [");
    text = tcpt::replaced(text, "{\"node\": \"node_3\"", "{\"node\": \"subnet_a.node_3\"");
    const tcpt::Outcome o = tcpt::run(text, model_library_first);
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    const simk::StatRecord *s = o.stat("TCP Connection.Retransmission Timeout (seconds)", "h1.tcp", 5);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->annotation, "(Conn 5, Port 1025) <--> subnet_a_node_3 (HTTP)");
    EXPECT_EQ(o.stat("TCP Connection.Delay (sec)", "h1.tcp", 4), nullptr) << "listeners without SYN register none";
}

}  // namespace

namespace {

using namespace tcpct;

// The peer never acknowledges anything, so the one
// segment cwnd allows is resent with a doubling timeout up to its ceiling
// until the limit resets the connection with a RST at snd_nxt. Arrival
// times at the peer: the dataless RST crosses the link 8 ms sooner than a
// segment with 1000 octets.
TEST_F(TcpConnLive, RetransmissionBackoffAndLimit) {
    const struct {
        const char *what;
        std::string thresholds;
        std::vector<std::string> segments;
        const char *limit_text;
    } cases[] = {
        {"mode 0, 3 attempts: the third retransmission is followed by the limit",
         "{\"Mode\": 0, \"Maximum Data Attempts\": 3}",
         {"0.000 seq 250001 len 1000 flags ACK payload 1000", "1.000 seq 250001 len 1000 flags ACK payload 1000",
          "3.000 seq 250001 len 1000 flags ACK payload 1000", "7.000 seq 250001 len 1000 flags ACK payload 1000",
          "10.992 seq 251001 len 0 flags RST payload 0"},
         " 3 attempts"},
        {"mode 1, 10 s: the limit exactly 10 s after the first transmission",
         "{\"Mode\": 1, \"Maximum Data Interval\": 10.0}",
         {"0.000 seq 250001 len 1000 flags ACK payload 1000", "1.000 seq 250001 len 1000 flags ACK payload 1000",
          "3.000 seq 250001 len 1000 flags ACK payload 1000", "7.000 seq 250001 len 1000 flags ACK payload 1000",
          "9.992 seq 251001 len 0 flags RST payload 0"},
         " 10.00 seconds"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        tcpt::Node h1 = tcpt::app_node("h1", kH1, kH2, {open_row(1.0), cmd_row(2.0, "send") + ", \"size\": 2500"});
        h1.modules =
            "\"tcp\": {\"TCP Parameters\": [{\"Maximum Segment Size\": 1000, \"Initial RTO\": 1.0, "
            "\"Maximum RTO\": 4.0, \"Timer Granularity\": -1, \"Retransmission Thresholds\": [" +
            c.thresholds + "]}]}";
        NetRun r = net_run({h1, answering_peer({})}, 30.0);
        ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
        EXPECT_EQ(peer_digest(r.o), c.segments);
        EXPECT_EQ(r.o.log_count(c.limit_text), 1) << kt::joined(r.o.logs);
        const auto st = statuses(r.o);
        ASSERT_EQ(st.size(), 3u);
        EXPECT_NE(st[1].find("status 4"), std::string::npos) << st[1];
        EXPECT_NE(st[2].find("status 3"), std::string::npos) << st[2];
        const simk::StatRecord *rto = r.o.stat("TCP Connection.Retransmission Timeout (seconds)", "h1.tcp", 1);
        ASSERT_NE(rto, nullptr);
        EXPECT_EQ(rto->last, 4.0) << "doubled up to the ceiling";
    }
}

// New data carries URG while the urgent pointer (its last urgent octet)
// lies at or after the segment's start; PSH marks the segment that empties
// the send buffer.
TEST_F(TcpConnLive, UrgentAndPushOnNewData) {
    const struct {
        const char *what;
        std::string send;
        std::vector<std::string> segments;  // "seq <n> up <u> ... flags <f>"
    } cases[] = {
        {"plain", ", \"size\": 200", {"seq 250001 up 0 flags PSH|ACK"}},
        {"urgent", ", \"size\": 200, \"urgent\": true", {"seq 250001 up 250200 flags PSH|ACK|URG"}},
        {"urgent beyond one segment", ", \"size\": 1500, \"urgent\": true", {"seq 250001 up 251500 flags ACK|URG"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        tcpt::Node h1 = tcpt::app_node("h1", kH1, kH2, {open_row(1.0), cmd_row(2.0, "send") + c.send});
        h1.modules = "\"tcp\": {\"TCP Parameters\": [{\"Maximum Segment Size\": 1000}]}";
        NetRun r = net_run({h1, answering_peer({})}, 2.5);
        ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
        std::vector<std::string> got;
        for (const PeerSeg &p : peer_parsed(r.o))
            got.push_back("seq " + std::to_string(p.seq) + " up " + std::to_string(p.up) + " flags " + p.flags);
        EXPECT_EQ(got, c.segments);
    }
}

// A zero-size packet from the application ends the run.
TEST_F(TcpConnLive, ZeroSizePacketIsFatal) {
    NetRun r = net_run(
        {tcpt::app_node("h1", kH1, kH2, {open_row(1.0), cmd_row(2.0, "send") + ", \"size\": 0"}), answering_peer({})});
    ASSERT_EQ(r.o.result.status, 1);
    const std::string fatal = r.o.fatal();
    for (const char *line :
         {"Received zero-size packet from application.", "All data packets sent to TCP must have nonzero size."})
        EXPECT_NE(fatal.find(line), std::string::npos) << fatal;
    EXPECT_TRUE(peer_segments(r.o).empty());
}

// Acknowledgement requests (here from segments outside the window, which
// ask for one) under each scheme and delay. A dataless ACK crosses the link
// in 1.52 ms; an answer at once follows the request's own crossing.
TEST_F(TcpConnLive, DelayedAcknowledgement) {
    const struct {
        const char *what;
        std::string params;
        std::vector<double> arrivals;  // peer send times of the segments
        std::vector<std::string> acks;
    } cases[] = {
        {"clock based, 0.2 s: the next tick after 1.3 s", "\"Maximum ACK Delay\": 0.2", {1.3}, {"1.4015 ack 5001"}},
        {"clock based, 0.2 s: a request just after 1.0 s waits for 1.2 s",
         "\"Maximum ACK Delay\": 0.2",
         {1.0},
         {"1.2015 ack 5001"}},
        {"clock based, one ACK for requests within the delay",
         "\"Maximum ACK Delay\": 0.2",
         {1.3, 1.35},
         {"1.4015 ack 5001"}},
        // Without delay the SYN-ACK is acknowledged twice (by the SYN rules
        // and by the transition to ESTAB): the second ACK shows here.
        {"no delay: at once", "\"Maximum ACK Delay\": 0.0", {1.3}, {"0.5049 ack 5001", "1.3031 ack 5001"}},
        {"segment and clock based: the second request at once",
         "\"Delayed ACK Mechanism\": 1, \"Maximum ACK Delay\": 0.2",
         {1.3, 1.35},
         {"1.3531 ack 5001"}},
        {"segment and clock based: the first alone waits for the timer",
         "\"Delayed ACK Mechanism\": 1, \"Maximum ACK Delay\": 0.2",
         {1.3},
         {"1.4015 ack 5001"}},
        {"another scheme: no ACK", "\"Delayed ACK Mechanism\": 2", {1.3, 1.35}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Rows peer;
        for (double t : c.arrivals) peer.push_back(seg_row(t, "ACK", 90000, "\"payload\": 10"));
        tcpt::Node h1 = tcpt::app_node("h1", kH1, kH2, {open_row(0.5)});
        h1.modules = "\"tcp\": {\"TCP Parameters\": [{" + c.params + "}]}";
        NetRun r = net_run({h1, answering_peer(peer)}, 3.0);
        ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
        EXPECT_EQ(peer_acks(r.o), c.acks);
    }
}

}  // namespace

namespace {

// The active OPEN: a SYN from the clock's ISS with our options, the peer's
// SYN-ACK taken (its numbers, window, MSS and options), the ACK of it, and
// the application told once the connection is open.
TEST_F(TcpConnLive, ActiveOpenHandshake) {
    const std::vector<std::string> syn_fields = {"seq", "len", "flags", "mss", "wscale", "sackp"};
    const struct {
        const char *what;
        double open;
        std::string params, syn_ack;
        std::string syn, ack;             // seg_fields of our SYN and of the handshake ACK
        std::vector<std::string> data;    // "seq <n> payload <p>" of data sent at open + 1 s
        const char *odb;                  // a debugger line of the run
        Rows peer = {};                   // more segments of the peer
        const char *peer_sees = nullptr;  // a text of a segment the peer got
    } cases[] = {
        {"ISS from the clock at 2.0 s; the peer's smaller MSS is taken",
         2.0,
         "",
         "\"MSS Option\": 500",
         "seq 500000 len 1 flags SYN mss 1000 wscale - sackp -",
         "seq 500001 ack 5001 win 8760 flags ACK",
         {"seq 500001 payload 500", "seq 500501 payload 500"},
         "SYN ACK received."},
        {"the ISS wraps at 20000 s",
         20000.0,
         "",
         "",
         "seq 705032704 len 1 flags SYN mss 1000 wscale - sackp -",
         "seq 705032705 ack 5001 win 8760 flags ACK",
         {"seq 705032705 payload 1000"},
         nullptr},
        {"window scaling: shift 1 for a 100000-octet buffer, the peer's 20 taken as 14",
         1.0,
         ", \"Window Scaling\": 1, \"Receive Buffer\": 100000",
         "\"Window Scaling Option\": 20",
         "seq 250000 len 1 flags SYN mss 1000 wscale 1 sackp -",
         "seq 250001 ack 5001 win 50000 flags ACK",
         {"seq 250001 payload 1000"},
         "Send scale factor will be 14 and receive scale factor will be 1."},
        {"window scaling the peer did not offer: no shift",
         1.0,
         ", \"Window Scaling\": 1, \"Receive Buffer\": 65536",
         "",
         "seq 250000 len 1 flags SYN mss 1000 wscale 0 sackp -",
         "seq 250001 ack 5001 win 65536 flags ACK",
         {"seq 250001 payload 1000"},
         "Send scale factor will be 0 and receive scale factor will be 0."},
        {"SACK permitted both ways",
         1.0,
         ", \"Selective ACK (SACK)\": 1",
         "\"SACK-Permitted Option\": 1",
         "seq 250000 len 1 flags SYN mss 1000 wscale - sackp 1",
         "seq 250001 ack 5001 win 8760 flags ACK",
         {"seq 250001 payload 0", "seq 250001 payload 1000"},
         nullptr,
         {seg_row(1.5, "ACK", 6001, "\"payload\": 100")},
         " sack 6001-6101 "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        tcpt::Node h1 =
            tcpt::app_node("h1", kH1, kH2, {open_row(c.open), cmd_row(c.open + 1.0, "send") + ", \"size\": 1500"});
        h1.modules = "\"tcp\": {\"TCP Parameters\": [{\"Maximum Segment Size\": 1000" + c.params + "}]}";
        NetRun r = net_run({h1, answering_peer(c.peer, c.syn_ack)}, c.open + 1.5);
        ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
        const auto all = peer_all_segments(r.o);
        ASSERT_GE(all.size(), 2u);
        EXPECT_EQ(seg_fields(all[0], syn_fields), c.syn);
        EXPECT_EQ(seg_fields(all[1], {"seq", "ack", "win", "flags"}), c.ack);
        EXPECT_EQ(seg_fields(peer_segments(r.o), {"seq", "payload"}), c.data);
        const auto st = statuses(r.o);
        ASSERT_EQ(st.size(), 1u);
        EXPECT_NE(st[0].find("status 2"), std::string::npos) << st[0];
        const std::string odb = kt::joined(r.odb);
        if (c.odb) {
            EXPECT_NE(odb.find(c.odb), std::string::npos) << odb;
        }
        // With SACK in use, data held out of order is reported to the peer.
        if (c.peer_sees) {
            EXPECT_NE(kt::joined(peer_all_segments(r.o)).find(c.peer_sees), std::string::npos);
        }
    }
}

// A peer's "MSS Option" of 0, in the SYN-ACK (SYN_SENT) or in the SYN a
// listener takes (LISTEN), is not taken: the connection keeps its segment
// size of 1000, writes one protocol log entry naming itself and the
// option, and its 3000 octets reach the peer's application.
TEST_F(TcpConnLive, PeerMssOptionOfZeroIsIgnored) {
    const std::string acknowledging = "\"reassemble\": true, \"acknowledge\": true, \"ack window\": 65535";
    const struct {
        const char *what;
        Rows app, peer;
        std::string peer_attrs;
        const char *names;  // the connection in the log entry
    } cases[] = {
        {"in the SYN-ACK",
         {open_row(1.0), cmd_row(2.0, "send") + ", \"size\": 3000"},
         {syn_ack_row("\"MSS Option\": 0")},
         acknowledging,
         " Local Port: 1024, Remote Port: 80\n Remote Address: 10.0.0.2\n"},
        {"in the SYN of a listener's peer",
         {listen_row(0.5, 80), cmd_row(2.0, "send") + ", \"size\": 3000"},
         {"\"time\": 1.0, \"flags\": \"SYN\", \"src port\": 1025, \"dest port\": 80, \"seq\": 7000, \"MSS Option\": 0",
          "\"answer\": 1, \"flags\": \"ACK\", \"seq\": 7001, \"ack received\": true, \"window\": 65535"},
         acknowledging + ", \"ack seq\": 7001",
         " Local Port: 80, Remote Port: 1025\n Remote Address: 10.0.0.2\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        tcpt::Node h1 = tcpt::app_node("h1", kH1, kH2, c.app);
        h1.modules = "\"tcp\": {\"TCP Parameters\": [{\"Maximum Segment Size\": 1000}]}";
        tcpt::Node h2 = tcpt::peer_node("h2", kH2, kH1, kH1, c.peer);
        h2.model = tcpt::replaced(h2.model, "\"remote address\": ", c.peer_attrs + ", \"remote address\": ");
        NetRun r = net_run({h1, h2}, 10.0);
        ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
        int largest = 0, octets = 0;
        for (const PeerSeg &seg : peer_parsed(r.o)) {
            largest = std::max(largest, seg.payload);
            octets += seg.payload;
        }
        EXPECT_EQ(largest, 1000) << "the connection's own segment size";
        EXPECT_EQ(octets, 3000);
        EXPECT_EQ(r.o.lines("h2.tcp packet at "),
                  std::vector<std::string>{"h2.tcp packet at 2.02888: bytes 3000 created 2"});
        EXPECT_EQ(r.o.log_count("Size option of 0 octets in its SYN;"), 1) << kt::joined(r.o.logs);
        EXPECT_EQ(r.o.log_count(c.names), 1) << kt::joined(r.o.logs);
        EXPECT_EQ(r.o.log_count("keeps its maximum segment\n size of 1000 octets"), 1) << kt::joined(r.o.logs);
    }
}

// What SYN_SENT does with segments other than the SYN-ACK: an unacceptable
// ACK gets a RST at its number, an acceptable RST aborts, a RST without
// ACK and a segment without SYN are dropped; only the SYN-ACK opens.
TEST_F(TcpConnLive, SynSentSegments) {
    const struct {
        const char *what;
        std::string first;  // the peer's answer to the SYN, before a real SYN-ACK at 1.5 s
        std::vector<std::string> rsts;
        std::vector<std::string> statuses;
    } cases[] = {
        {"an ACK of something never sent",
         "\"flags\": \"SYN ACK\", \"seq\": 5000, \"ack\": 77",
         {"seq 77 flags RST"},
         {"status 2"}},
        {"an ACK of the ISS itself",
         "\"flags\": \"ACK\", \"seq\": 5000, \"ack\": 250000",
         {"seq 250000 flags RST"},
         {"status 2"}},
        {"a RST with an unacceptable ACK", "\"flags\": \"RST ACK\", \"seq\": 5000, \"ack\": 77", {}, {"status 2"}},
        {"a RST without ACK", "\"flags\": \"RST\", \"seq\": 5000", {}, {"status 2"}},
        {"an ACK without SYN", "\"flags\": \"ACK\", \"seq\": 5000, \"ack received\": true", {}, {"status 2"}},
        // The later SYN-ACK finds no connection: the manager answers it.
        {"a RST acknowledging the SYN",
         "\"flags\": \"RST ACK\", \"seq\": 5000, \"ack received\": true",
         {"seq 250001 flags RST"},
         {"status 4", "status 4"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Rows peer = {"\"answer\": 1, " + c.first, seg_row(1.5, "SYN ACK", 5000, "\"ack\": 250001, \"window\": 8760")};
        NetRun r =
            net_run({tcpt::app_node("h1", kH1, kH2, {open_row(1.0)}), tcpt::peer_node("h2", kH2, kH1, kH1, peer)}, 2.0);
        ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
        std::vector<std::string> rsts;
        for (const auto &l : peer_all_segments(r.o))
            if (seg_field(l, "flags") == "RST") rsts.push_back(seg_fields(l, {"seq", "flags"}));
        EXPECT_EQ(rsts, c.rsts);
        std::vector<std::string> st;
        for (const auto &s : statuses(r.o)) st.push_back(s.substr(s.find("status ")).substr(0, 8));
        EXPECT_EQ(st, c.statuses);
    }
}

}  // namespace

namespace {

// ---- a connection record driven by the test from h1's TCP module ----

// h1's "tcp" module is a hook in place of the manager. The test sets up a
// connection record with the fields it wants and runs the send path's
// functions on it, step k at k + 1 seconds; the segments go through h1's
// IP to h2's scripted peer. The kernel would run a timer the functions
// start with the hook's record current, so pending timers are cancelled
// after each step and a test calls a timeout itself.
struct BareConn {
    TcpT_Conn_Block tcb{};
    TcpT_Conn_Sv rec{};
};
using Step = std::function<void(TcpT_Conn_Sv &)>;

void bare_setup(BareConn &c) {
    tcp_notification_log_init();
    const Objid self = prim_id_self();
    NmuPrT_Process_Record *reg = nmu_pr_process_register(prim_topo_parent(self), self, prim_pro_self(), "tm_hook");
    nmu_pr_attr_set(reg, "protocol", NmuPrC_String, "tcp", (const char *)NULL);
    int protocol = 6;
    Ip_Higher_Layer_Protocol_Register("tcp", &protocol);
    TcpT_Conn_Block &tcb = c.tcb;
    tcb.conn_id = 40;  // no per-connection statistics
    tcb.local_port = 1024;
    tcb.rem_port = 80;
    tcb.rem_addr = ip_address_create(kH2);
    tcb.local_addr = ip_address_create(kH1);
    tcb.local_key = tcb.remote_key = -1;
    TcpT_Conn_Sv &rec = c.rec;
    rec.tcb_ptr = &tcb;
    std::snprintf(rec.tcp_conn_id_str, sizeof rec.tcp_conn_id_str, "tcp_conn_id_40");
    rec.net_ici_ptr = prim_ici_create("ip_encap_req_v4");
    rec.snd_buf = prim_sar_buf_create(0, 0);
    rec.una_buf = prim_sar_buf_create(1, 0);
    rec.snd_mss = 1000;
    rec.iss = 999;
    rec.snd_una = rec.snd_nxt = rec.snd_max = 1000;
    rec.syn_rcvd = 1;
    rec.rcv_nxt = 5001;
    rec.rcv_buff = rec.rcv_wnd = 8760;
    rec.snd_wnd = rec.cwnd = 4000;
    rec.ssthresh = 65536;
    rec.retrans_rto = rec.current_rto = 1.0;
    rec.rto_max = 4.0;
    rec.timer_gran = 0.5;
    rec.retrans_backoff = 1.0;
    rec.max_retrans_mode = 2;  // no limit
    rec.transmission_start_time = TcpC_No_Transmission_Time;
    rec.max_ack_delay = 0.2;
}

void bare_timers_cancel(TcpT_Conn_Sv &rec) {
    for (Evhandle ev : {rec.ack_evh, rec.retrans_evh, rec.max_retrans_evh, rec.persist_evh})
        if (prim_ev_valid(ev)) prim_ev_cancel(ev);
}

struct BareRun {
    tcpt::Outcome o;
    std::vector<std::string> odb;
    std::vector<std::string> segments;  // the peer's journal lines of the segments it received
};

// peer_attrs: more attributes of the peer's module (JSON members); at: the
// steps' times when they are not 1, 2, ... s.
BareRun bare_run(std::vector<Step> steps, const std::string &peer_attrs = "", std::vector<double> at = {}) {
    static BareConn *conn;
    static std::vector<Step> *s_steps;
    static std::vector<double> *s_at;
    static BareRun *current;
    BareConn c;
    BareRun r;
    for (size_t k = at.size(); k < steps.size(); ++k) at.push_back(k + 1.0);
    conn = &c;
    s_steps = &steps;
    s_at = &at;
    current = &r;
    tm_hooks()["tcp"] = [](TmHookCtx &h) {
        if (h.invocation == 0) {
            bare_setup(*conn);
            for (size_t k = 0; k < s_steps->size(); ++k) prim_intrpt_schedule_self((*s_at)[k], (int)k);
            return;
        }
        if (prim_intrpt_type() == PRIMC_INTRPT_STRM) {
            Ici *ici = prim_intrpt_ici();
            prim_pk_destroy(prim_pk_get(prim_intrpt_strm()));
            if (ici != nullptr) prim_ici_destroy(ici);
            return;
        }
        if (prim_intrpt_type() != PRIMC_INTRPT_SELF) return;
        with_record(conn->rec, [] {
            (*s_steps)[prim_intrpt_code()](conn->rec);
            bare_timers_cancel(conn->rec);
        });
    };
    tm_hooks()["tcp:release"] = [](TmHookCtx &) {
        TcpT_Conn_Sv &rec = conn->rec;
        for (Sarhandle b : {rec.snd_buf, rec.una_buf, rec.dup_una_buf})
            if (b != nullptr) prim_sar_buf_destroy(b);
        prim_ici_destroy(rec.net_ici_ptr);
    };
    tcpt::Node h1 = tcpt::app_node("h1", kH1, kH2, {});
    h1.model = tcpt::replaced(h1.model, tcpt::kTcpModel, "\"process model\": \"tm_hook\",");
    tcpt::Node h2 = tcpt::peer_node("h2", kH2, kH1, kH1, {});
    if (!peer_attrs.empty())
        h2.model = tcpt::replaced(h2.model, "\"remote address\": ", peer_attrs + ", \"remote address\": ");
    r.o = tcpt::run(tcpt::scenario_text({h1, h2}, at.back() + 1.0), [](simk::RunOptions &o) {
        model_library_first(o);
        o.trace_labels = {"tcp"};  // the debugger's output on; the record traces nothing
        o.odb_sink = [](const std::string &line) { current->odb.push_back(line); };
    });
    r.segments = peer_all_segments(r.o);
    return r;
}

Packet *app_packet(int octets) { return prim_pk_create((Pk_Size)octets * 8); }

// The one segment builder: header flags, options of a SYN, the FIN's place
// in data_length and the advertised window.
TEST_F(TcpConnLive, SegmentBuilder) {
    struct Case {
        const char *what;
        int scaling, sack, offered;  // window scaling, SACK, the peer's SYN had both options
        TcpT_Seq rcv_buff, rcv_wnd;
        int rcv_scale, payload, flags;
        const char *seen;  // "win <w> len <l> flags <f> mss <m> wscale <s> sackp <p> payload <n>"
    };
    const int syn = TcpC_Flag_Syn, syn_ack = TcpC_Flag_Syn | TcpC_Flag_Ack;
    static const Case cases[] = {
        {"SYN without extensions", 0, 0, 0, 8760, 8760, 0, 0, syn,
         "win 8760 len 1 flags SYN mss 1000 wscale - sackp - payload 0"},
        {"SYN, scaling, 100000-octet buffer: shift 1", 1, 0, 0, 100000, 8760, 0, 0, syn,
         "win 8760 len 1 flags SYN mss 1000 wscale 1 sackp - payload 0"},
        {"SYN, scaling, 65536-octet buffer: shift 0", 1, 0, 0, 65536, 8760, 0, 0, syn,
         "win 8760 len 1 flags SYN mss 1000 wscale 0 sackp - payload 0"},
        {"SYN, scaling, a buffer beyond any shift: 14", 1, 0, 0, 4000000000u, 8760, 0, 0, syn,
         "win 8760 len 1 flags SYN mss 1000 wscale 14 sackp - payload 0"},
        {"SYN with SACK enabled", 0, 1, 0, 8760, 8760, 0, 0, syn,
         "win 8760 len 1 flags SYN mss 1000 wscale - sackp 1 payload 0"},
        {"SYN+ACK to a SYN without options: none of ours", 1, 1, 0, 100000, 8760, 0, 0, syn_ack,
         "win 8760 len 1 flags SYN|ACK mss 1000 wscale - sackp - payload 0"},
        {"SYN+ACK to a SYN with both options: both", 1, 1, 1, 100000, 8760, 0, 0, syn_ack,
         "win 8760 len 1 flags SYN|ACK mss 1000 wscale 1 sackp 1 payload 0"},
        {"SYN and FIN with 100 octets", 0, 0, 0, 8760, 8760, 0, 100, syn | TcpC_Flag_Fin,
         "win 8760 len 102 flags FIN|SYN mss 1000 wscale - sackp - payload 100"},
        {"no scaling in use: rcv_wnd itself", 0, 0, 0, 65535, 65535, 3, 0, TcpC_Flag_Ack,
         "win 65535 len 0 flags ACK mss - wscale - sackp - payload 0"},
        {"scaling in use, rcv_scale 3: 100000 advertised as 12500", 1, 0, 0, 100000, 100000, 3, 0, TcpC_Flag_Ack,
         "win 12500 len 0 flags ACK mss - wscale - sackp - payload 0"},
    };
    BareRun r = bare_run({[](TcpT_Conn_Sv &rec) {
        const TcpT_Conn_Sv base = rec;
        for (const Case &c : cases) {
            rec = base;
            rec.window_scaling_enabled = c.scaling;
            rec.sack_enabled = c.sack;
            rec.wnd_scale_rcvd = rec.sack_permit_rcvd = c.offered;
            rec.rcv_buff = c.rcv_buff;
            rec.rcv_wnd = c.rcv_wnd;
            rec.rcv_scale = c.rcv_scale;
            tcp_seg_send(c.payload > 0 ? app_packet(c.payload) : nullptr, 1000, c.flags);
        }
        rec = base;
    }});
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
    ASSERT_EQ(r.segments.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(seg_fields(r.segments[i], {"win", "len", "flags", "mss", "wscale", "sackp", "payload"}),
                  cases[i].seen)
            << cases[i].what;
}

// New data: cut in segments the windows allow, PSH on the one that empties
// the send buffer, a copy of each kept for retransmission, and a queued
// FIN in a segment of its own; an application packet of a size that is no
// whole number of octets is stored rounded up.
TEST_F(TcpConnLive, NewDataSegments) {
    static Pk_Size stored;
    static TcpT_Seq una_octets, nxt, max;
    static int timer;
    BareRun r = bare_run({[](TcpT_Conn_Sv &rec) {
        rec.last_snd_time = prim_sim_time();  // not idle
        tcp_command_send(prim_pk_create(1001), 0);
        stored = prim_sar_buf_size(rec.snd_buf);
        prim_sar_srcbuf_bits_flush(rec.snd_buf, stored);
        tcp_command_send(app_packet(2500), 0);
        rec.snd_fin_valid = 1;
        rec.snd_fin_seq = 3500;
        tcp_snd_data_process();
        una_octets = (TcpT_Seq)(prim_sar_buf_size(rec.una_buf) / 8);
        nxt = rec.snd_nxt;
        max = rec.snd_max;
        timer = prim_ev_valid(rec.retrans_evh);
    }});
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
    EXPECT_EQ(stored, 1008);
    EXPECT_EQ(seg_fields(r.segments, {"seq", "len", "flags", "payload"}),
              (std::vector<std::string>{
                  "seq 1000 len 1000 flags ACK payload 1000", "seq 2000 len 1000 flags ACK payload 1000",
                  "seq 3000 len 500 flags PSH|ACK payload 500", "seq 3500 len 1 flags FIN|ACK payload 0"}));
    EXPECT_EQ(una_octets, 2500u);
    EXPECT_EQ(nxt, 3501u);
    EXPECT_EQ(max, 3501u);
    EXPECT_EQ(timer, 1);
}

// The persist timeout probes a closed window with one octet of the send
// buffer, keeps its copy for retransmission and arms the retransmission
// timer; with nothing queued it warns and sends nothing.
TEST_F(TcpConnLive, PersistProbe) {
    static std::vector<std::string> after;
    after.clear();
    BareRun r =
        bare_run({[](TcpT_Conn_Sv &rec) {
                      rec.snd_wnd = 0;
                      tcp_command_send(app_packet(300), 0);
                      tcp_timeout_persist(nullptr, 0);
                      char line[160];
                      std::snprintf(line, sizeof line, "nxt %u max %u queued %lld kept %lld timer %.1f", rec.snd_nxt,
                                    rec.snd_max, (long long)prim_sar_buf_size(rec.snd_buf) / 8,
                                    (long long)prim_sar_buf_size(rec.una_buf) / 8, prim_ev_time(rec.retrans_evh));
                      after.push_back(line);
                  },
                  [](TcpT_Conn_Sv &rec) {
                      prim_sar_srcbuf_bits_flush(rec.snd_buf, prim_sar_buf_size(rec.snd_buf));
                      tcp_timeout_persist(nullptr, 0);
                      after.push_back("nxt " + std::to_string(rec.snd_nxt) + " timer " +
                                      std::to_string(prim_ev_valid(rec.retrans_evh)));
                  }});
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
    EXPECT_EQ(seg_fields(r.segments, {"seq", "len", "flags", "payload"}),
              (std::vector<std::string>{"seq 1000 len 1 flags ACK payload 1"}));
    // The timer: one RTO (1 s) from 1.0 s on the 0.5 s grid.
    EXPECT_EQ(after, (std::vector<std::string>{"nxt 1001 max 1001 queued 299 kept 1 timer 2.0", "nxt 1001 timer 0"}));
    const std::string odb = kt::joined(r.odb);
    for (const char *line : {"Unable to get single-byte segment from unsent data buffer.",
                             "Will not send segment although persistence timeout has expired."})
        EXPECT_NE(odb.find(line), std::string::npos) << odb;
}

}  // namespace

namespace {

// Timeouts of one segment: the timer's own segment resent each time, the
// timeout doubled up to its 4 s ceiling on the 0.5 s tick grid, ssthresh
// halved but never below 2 x MSS and cwnd back to one segment. Between
// them a run finds no unsent data and resends nothing, then resends only
// as much as has been queued since.
TEST_F(TcpConnLive, RetransmissionTimeouts) {
    static std::vector<std::string> after;
    after.clear();
    const Step timeout = [](TcpT_Conn_Sv &rec) {
        tcp_timeout_retrans(nullptr, 0);
        char line[128];
        std::snprintf(line, sizeof line, "at %.1f: next %.1f rto %.0f ssthresh %u cwnd %u nxt %u", prim_sim_time(),
                      prim_ev_time(rec.retrans_evh), rec.current_rto, rec.ssthresh, rec.cwnd, rec.snd_nxt);
        after.push_back(line);
    };
    BareRun r = bare_run({[](TcpT_Conn_Sv &rec) {
                              rec.last_snd_time = prim_sim_time();
                              rec.snd_wnd = rec.cwnd = 8000;
                              tcp_command_send(app_packet(3000), 0);
                              tcp_snd_data_process();
                              after.push_back("first timer " + num(prim_ev_time(rec.retrans_evh)));
                          },
                          timeout,
                          [](TcpT_Conn_Sv &rec) {
                              rec.cwnd = 4000;
                              tcp_snd_data_process();
                              after.push_back("nothing unsent: nxt " + std::to_string(rec.snd_nxt));
                              tcp_command_send(app_packet(500), 0);
                              tcp_snd_data_process();
                              after.push_back("500 queued: nxt " + std::to_string(rec.snd_nxt));
                          },
                          timeout, timeout},
                         "", {1.2, 2.5, 3.0, 4.5, 8.5});
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
    EXPECT_EQ(after, (std::vector<std::string>{
                         "first timer 2.500",
                         "at 2.5: next 4.5 rto 2 ssthresh 4000 cwnd 1000 nxt 2000",
                         "nothing unsent: nxt 2000",
                         "500 queued: nxt 2500",
                         "at 4.5: next 8.5 rto 4 ssthresh 2000 cwnd 1000 nxt 2000",
                         "at 8.5: next 12.5 rto 4 ssthresh 2000 cwnd 1000 nxt 2000",
                     }));
    EXPECT_EQ(seg_fields(r.segments, {"seq", "len", "flags"}),
              (std::vector<std::string>{"seq 1000 len 1000 flags ACK", "seq 2000 len 1000 flags ACK",
                                        "seq 3000 len 1000 flags PSH|ACK", "seq 1000 len 1000 flags ACK",
                                        "seq 2000 len 500 flags PSH|ACK", "seq 1000 len 1000 flags ACK",
                                        "seq 1000 len 1000 flags ACK"}));
}

// A run after a timeout resumes at snd_nxt with the octets that belong
// there. [1000, 4000) go out as two application packets of 1500 octets;
// the peer loses [2000, 4000). After the timeout has resent [1000, 2000),
// cwnd is raised to 3000 and a third packet queued: the runs resend [2000,
// 3000) and [3000, 4000) under their own numbers, and once everything is
// taken as acknowledged the third packet follows. The peer, reassembling
// what it accepts in sequence order, gets every packet whole and in order.
TEST_F(TcpConnLive, RetransmissionRunKeepsOctetsAtTheirNumbers) {
    BareRun r = bare_run({[](TcpT_Conn_Sv &rec) {
                              rec.last_snd_time = prim_sim_time();
                              tcp_seg_send(nullptr, rec.iss, TcpC_Flag_Syn);
                              tcp_command_send(app_packet(1500), 0);
                              tcp_command_send(app_packet(1500), 0);
                              tcp_snd_data_process();
                          },
                          [](TcpT_Conn_Sv &rec) {
                              tcp_timeout_retrans(nullptr, 0);
                              rec.cwnd = 3000;
                              tcp_command_send(app_packet(1000), 0);
                              tcp_snd_data_process();
                              tcp_snd_data_process();
                              // Everything acknowledged, as the ACK test would do it.
                              prim_sar_srcbuf_bits_flush(rec.una_buf, prim_sar_buf_size(rec.una_buf));
                              rec.snd_una = rec.snd_max;
                              tcp_snd_data_process();
                          }},
                         "\"reassemble\": true, \"lose\": \"3 4\"");
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
    EXPECT_EQ(seg_fields(r.segments, {"seq", "flags", "payload"}),
              (std::vector<std::string>{"seq 999 flags SYN payload 0", "seq 1000 flags ACK payload 1000",
                                        "seq 2000 flags ACK payload 1000", "seq 3000 flags PSH|ACK payload 1000",
                                        "seq 1000 flags ACK payload 1000", "seq 2000 flags ACK payload 1000",
                                        "seq 3000 flags ACK payload 1000", "seq 4000 flags PSH|ACK payload 1000"}));
    std::vector<std::string> packets;
    for (const auto &l : r.o.lines("h2.tcp packet at ")) packets.push_back(l.substr(l.find(": ") + 2));
    EXPECT_EQ(packets,
              (std::vector<std::string>{"bytes 1500 created 1", "bytes 1500 created 1", "bytes 1000 created 2"}));
}

// The first step of a run: 3000 octets sent as [1000, 4000).
void send_3000(TcpT_Conn_Sv &rec) {
    rec.last_snd_time = prim_sim_time();
    tcp_command_send(app_packet(3000), 0);
    tcp_snd_data_process();
}

// Everything sent acknowledged, as the ACK test would take it (snd_nxt
// pulled up to snd_una), and the window open again: what is queued goes.
void all_sent_acknowledged(TcpT_Conn_Sv &rec) {
    prim_sar_srcbuf_bits_flush(rec.una_buf, prim_sar_buf_size(rec.una_buf));
    rec.snd_una = rec.snd_nxt = rec.snd_max;
    rec.cwnd = 4000;
    tcp_snd_data_process();
}

// A run whose cut from its temporary buffer yields nothing (here a segment
// size of 0, as a peer's MSS option of 0 would leave it) warns, sends the
// one dataless segment the warning announces and ends.
TEST_F(TcpConnLive, RetransmissionRunWithAFailedCut) {
    static TcpT_Seq nxt;
    BareRun r = bare_run({send_3000, [](TcpT_Conn_Sv &rec) {
                              tcp_timeout_retrans(nullptr, 0);
                              rec.snd_mss = 0;
                              rec.cwnd = 3000;
                              tcp_command_send(app_packet(500), 0);
                              tcp_snd_data_process();
                              nxt = rec.snd_nxt;
                          }});
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
    ASSERT_EQ(r.segments.size(), 5u);
    EXPECT_EQ(seg_fields(r.segments[4], {"seq", "len", "flags", "payload"}), "seq 2000 len 0 flags ACK payload 0");
    EXPECT_EQ(nxt, 2000u);
    const std::string odb = kt::joined(r.odb);
    for (const char *line :
         {"Unable to get segment from nonempty retransmission buffer.", "Attempting to send dataless segment instead."})
        EXPECT_NE(odb.find(line), std::string::npos) << odb;
}

// A CLOSE while a timeout has pulled snd_nxt back places the FIN after all
// data sent and queued, not after snd_nxt: [1000, 4000) is out, the timeout
// resends [1000, 2000), 1000 more octets are queued and the application
// closes. Once everything sent is acknowledged the queued octets go out at
// 4000 and the FIN follows them at 5000.
TEST_F(TcpConnLive, CloseDuringARetransmissionPutsTheFinAfterAllData) {
    static TcpT_Seq fin_seq;
    BareRun r = bare_run({send_3000, [](TcpT_Conn_Sv &rec) {
                              tcp_timeout_retrans(nullptr, 0);
                              tcp_command_send(app_packet(1000), 0);
                              tcp_fin_schedule();
                              fin_seq = rec.snd_fin_seq;
                              all_sent_acknowledged(rec);
                          }});
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
    EXPECT_EQ(fin_seq, 5000u);
    EXPECT_EQ(seg_fields(r.segments, {"seq", "len", "flags"}),
              (std::vector<std::string>{"seq 1000 len 1000 flags ACK", "seq 2000 len 1000 flags ACK",
                                        "seq 3000 len 1000 flags PSH|ACK", "seq 1000 len 1000 flags ACK",
                                        "seq 4000 len 1000 flags PSH|ACK", "seq 5000 len 1 flags FIN|ACK"}));
}

// Urgent data queued while a timeout has pulled snd_nxt back: the urgent
// pointer names the last octet queued (4499, behind [1000, 4000) already
// sent), and the segment that carries it once everything sent is
// acknowledged is marked urgent.
TEST_F(TcpConnLive, UrgentSendDuringARetransmission) {
    static TcpT_Seq up_after_send;
    BareRun r = bare_run({send_3000, [](TcpT_Conn_Sv &rec) {
                              tcp_timeout_retrans(nullptr, 0);
                              tcp_command_send(app_packet(500), TcpC_Flag_Urg);
                              up_after_send = rec.snd_up;
                              all_sent_acknowledged(rec);
                          }});
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
    EXPECT_EQ(up_after_send, 4499u);
    ASSERT_EQ(r.segments.size(), 5u);
    EXPECT_EQ(seg_fields(r.segments[4], {"seq", "up", "len", "flags"}), "seq 4000 up 4499 len 500 flags PSH|ACK|URG");
}

}  // namespace

namespace {

// Urgent data queued behind a closed window: the urgent pointer names the
// last octet queued, and the segment that goes out once the window opens
// carries it.
TEST_F(TcpConnLive, UrgentBehindAClosedWindow) {
    static TcpT_Seq up_after_send;
    BareRun r = bare_run({[](TcpT_Conn_Sv &rec) {
        rec.last_snd_time = prim_sim_time();
        rec.snd_wnd = 0;
        tcp_command_send(app_packet(300), 0);
        tcp_snd_data_process();
        tcp_command_send(app_packet(200), TcpC_Flag_Urg);
        up_after_send = rec.snd_up;
        rec.snd_wnd = 4000;
        tcp_snd_data_process();
    }});
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
    EXPECT_EQ(up_after_send, 1499u);
    EXPECT_EQ(seg_fields(r.segments, {"seq", "up", "len", "flags"}),
              (std::vector<std::string>{"seq 1000 up 1499 len 500 flags PSH|ACK|URG"}));
}

}  // namespace
