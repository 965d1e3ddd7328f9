// tcp_conn_record.h: a TCP connection record in the middle of a transfer,
// driven by calling the connection's functions on it inside a hook
// process, for the tests of acknowledgement processing and selective
// acknowledgement.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tcp_conn_v3.h"
#include "tcp_notif_log_support.h"
#include "tcp_scenario.h"

namespace tcprec {

// Runs body with the current-state pointer on rec, as inside the
// connection's invocation.
inline void with_record(TcpT_Conn_Sv &rec, const std::function<void()> &body) {
    void *before = SimI_Mod_State_Ptr;
    SimI_Mod_State_Ptr = &rec;
    body();
    SimI_Mod_State_Ptr = before;
}

struct Run {
    tcpt::Outcome o;
    std::vector<std::string> odb;  // the debugger's output
};

// Runs body in the first invocation of a hook module (the TCP log set
// up), with the debugger's
// output collected under the given trace labels.
inline Run run(std::function<void()> body, const std::vector<std::string> &labels = {}) {
    static std::function<void()> s_body;
    static std::vector<std::string> s_labels;
    static Run *current;
    Run r;
    current = &r;
    s_body = std::move(body);
    s_labels = labels;
    tm_hooks()["record"] = [](TmHookCtx &c) {
        if (c.invocation != 0) return;
        tcp_notification_log_init();
        s_body();
    };
    kt::Scenario s;
    s.module("record", "tm_hook");
    s.duration = 5.0;
    r.o = tcpt::run(s.text(), [](simk::RunOptions &o) {
        o.trace_labels = s_labels;
        o.odb_sink = [](const std::string &line) { current->odb.push_back(line); };
    });
    return r;
}

// Connection `id`'s record with snd_mss 1000: `outstanding` octets sent
// from snd_una 1000 and held in the retransmission buffer, a peer window
// of 16000 last set by its segment 5000 acknowledging 1000, fast
// retransmit and recovery, Karn's rule, no timer grid. Its statistics
// are registered under the id.
struct Conn {
    TcpT_Conn_Block tcb{};
    TcpT_Conn_Sv rec{};
    TcpT_Mgr_Event ev{};

    explicit Conn(TcpT_Seq outstanding = 0, int id = 1) {
        tcb.conn_id = id;
        rec.tcb_ptr = &tcb;
        rec.ev_ptr = &ev;
        rec.snd_mss = 1000;
        rec.snd_buf = prim_sar_buf_create(0, 0);
        rec.una_buf = prim_sar_buf_create(1, 0);
        rec.net_ici_ptr = prim_ici_create("ip_encap_req_v4");
        rec.snd_una = 1000;
        rec.snd_nxt = rec.snd_max = 1000 + outstanding;
        if (outstanding > 0) prim_sar_rsgbuf_seg_insert(rec.una_buf, prim_pk_create((Pk_Size)outstanding * 8), 0);
        rec.snd_wnd = 16000;
        rec.snd_wl1 = 5000;
        rec.snd_wl2 = 1000;
        rec.cwnd = 2000;
        rec.ssthresh = 65536;
        rec.rcv_nxt = 5000;
        rec.rcv_wnd = 8760;
        rec.tcp_flavor = 2;
        rec.karns_algo_enabled = 1;
        rec.retrans_rtt = rec.retrans_rto = rec.current_rto = 3.0;
        rec.retrans_backoff = 1.0;
        rec.rtt_gain = 0.125;
        rec.rtt_dev_gain = 0.25;
        rec.rtt_dev_coef = 4.0;
        rec.rto_min = 1.0;
        rec.rto_max = 64.0;
        rec.timer_gran = -1.0;
        rec.persist_timeout = 1.0;
        rec.tcp_del_ack_scheme = 0;
        rec.max_ack_delay = 0.2;
        rec.transmission_start_time = TcpC_No_Transmission_Time;
        const struct {
            Stathandle *h;
            const char *name;
        } stats[] = {
            {&rec.tcp_rcv_seg_ack_no_handle, "TCP Connection.Received Segment Ack Number"},
            {&rec.tcp_sent_seg_seq_no_handle, "TCP Connection.Sent Segment Sequence Number"},
            {&rec.tcp_cwnd_size_handle, "TCP Connection.Congestion Window Size (bytes)"},
            {&rec.tcp_mean_seg_rtt_handle, "TCP Connection.Segment Round Trip Time (sec)"},
            {&rec.tcp_mean_seg_rtt_dev_handle, "TCP Connection.Segment Round Trip Time Deviation"},
            {&rec.tcp_rto_handle, "TCP Connection.Retransmission Timeout (seconds)"},
            {&rec.tcp_remote_rcv_win, "TCP Connection.Remote Receive Window Size (bytes)"},
        };
        for (const auto &s : stats) *s.h = prim_stat_reg(s.name, id, PRIMC_STAT_LOCAL);
    }
    ~Conn() {
        for (Evhandle ev : {rec.retrans_evh, rec.max_retrans_evh, rec.persist_evh, rec.ack_evh})
            if (prim_ev_valid(ev)) prim_ev_cancel(ev);
        with_record(rec, tcp_sack_memory_free);
        for (Sarhandle b : {rec.snd_buf, rec.una_buf}) prim_sar_buf_destroy(b);
        if (rec.dup_una_buf_init) prim_sar_buf_destroy(rec.dup_una_buf);
        prim_ici_destroy(rec.net_ici_ptr);
    }
    Conn(const Conn &) = delete;
    Conn &operator=(const Conn &) = delete;

    // SACK in use, its structures made.
    void sack_on() {
        rec.sack_permit_sent = rec.sack_permit_rcvd = 1;
        with_record(rec, tcp_sack_initialize);
    }

    // A segment of the peer: its header, a payload of len octets and the
    // "SACK Option" of the given blocks.
    struct Seg {
        TcpT_Seq ack;
        TcpT_Seq window = 16000;  // as advertised, before scaling
        TcpT_Seq len = 0;
        TcpT_Seq seq = 5000;
        int flags = TcpC_Flag_Ack;
        std::vector<TcpT_Sack_Option_Block> sack = {};
    };

    // Runs the ACK test on the segment and answers its result.
    int ack(const Seg &s) {
        Packet *seg = prim_pk_create_fmt(TcpC_Seg_Format);
        TcpT_Seg_Fields *f = tcp_seg_fdstruct_create();
        f->seq_num = (int)s.seq;
        f->ack_num = (int)s.ack;
        f->rcv_win = (int)s.window;
        f->data_length = (int)s.len;
        f->ack = (s.flags & TcpC_Flag_Ack) != 0;
        prim_pk_nfd_set(seg, TcpC_Seg_Fields_Field, f, tcp_seg_fdstruct_copy, tcp_seg_fdstruct_destroy,
                        sizeof(TcpT_Seg_Fields));
        if (s.len > 0) prim_pk_nfd_set(seg, TcpC_Seg_Data_Field, prim_pk_create((Pk_Size)s.len * 8));
        if (!s.sack.empty()) {
            TcpT_Sack_Option *opt = tcp_sack_option_create((int)s.sack.size());
            for (size_t i = 0; i < s.sack.size(); ++i) opt->blocks[i] = s.sack[i];
            prim_pk_nfd_set(seg, TcpC_Seg_Sack_Option_Field, opt, tcp_sack_option_copy, tcp_sack_option_destroy,
                            sizeof *opt);
        }
        ev = TcpT_Mgr_Event{TcpC_Ev_Seg_Arrival, seg, 0, s.flags};
        rec.seg_seq = s.seq;
        rec.seg_len = s.len;
        int result = -1;
        with_record(rec, [&] { result = tcp_ack_check(); });
        prim_pk_destroy(seg);
        return result;
    }

    TcpT_Seq una_octets() const { return (TcpT_Seq)(prim_sar_buf_size(rec.una_buf) / 8); }
    bool pending(Evhandle ev) const { return prim_ev_valid(ev) && prim_ev_pending(ev); }
};

}  // namespace tcprec
