// tcp_conn_record.h: for the tests of acknowledgement processing and
// selective acknowledgement: a TCP connection record in the middle of a
// transfer, driven by calling the connection's functions on it inside a
// hook process; and a connection over IP to tcp_test_peer playing the
// receiver.
#pragma once

#include <cstdio>
#include <functional>
#include <iterator>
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

// ---- over the network ----

inline const char *const kH1 = "10.0.0.1";
inline const char *const kH2 = "10.0.0.2";

// The first data octet of a connection opened at 1 s (its ISS + 1).
constexpr TcpT_Seq kFirstOctet = 250001;

// An application row of h1 ("send": `count` packets of `size` octets).
inline std::string send_row(double t, int size, int count = 1) {
    char row[128];
    std::snprintf(row, sizeof row, "\"time\": %.4f, \"action\": \"send\", \"size\": %d, \"count\": %d", t, size, count);
    return row;
}

// A scripted segment of the peer at t acknowledging `acked` octets of data.
inline std::string ack_row(double t, TcpT_Seq acked, int window = 65535) {
    char row[160];
    std::snprintf(row, sizeof row,
                  "\"time\": %.4f, \"flags\": \"ACK\", \"src port\": 80, \"dest port\": 1024, \"seq\": 5001, "
                  "\"ack\": %u, \"window\": %d",
                  t, kFirstOctet + acked, window);
    return row;
}

// Application packets of varied sizes, one every millisecond from 2 s,
// and what the peer rebuilds of them: each packet whole, in order, with its
// size and creation time.
inline const int kMixedSizes[] = {1500, 700, 1200, 900, 1300, 600, 1100, 800, 1400, 1000, 500, 1600, 950, 1050};

inline std::vector<std::string> mixed_sends() {
    std::vector<std::string> rows;
    for (size_t k = 0; k < std::size(kMixedSizes); ++k) rows.push_back(send_row(2.0 + 0.001 * k, kMixedSizes[k]));
    return rows;
}

inline std::vector<std::string> mixed_packets() {
    std::vector<std::string> v;
    for (size_t k = 0; k < std::size(kMixedSizes); ++k) {
        char line[64];
        std::snprintf(line, sizeof line, "bytes %d created %g", kMixedSizes[k], 2.0 + 0.001 * k);
        v.push_back(line);
    }
    return v;
}

// A segment the peer answers its k-th received segment with,
// acknowledging `acked` octets of data.
inline std::string answer_row(int k, TcpT_Seq acked, int window = 65535) {
    char row[160];
    std::snprintf(row, sizeof row, "\"answer\": %d, \"flags\": \"ACK\", \"seq\": 5001, \"ack\": %u, \"window\": %d", k,
                  kFirstOctet + acked, window);
    return row;
}

struct PeerSeg {
    double t = 0;
    TcpT_Seq seq = 0;  // relative to kFirstOctet
    int len = 0, payload = 0;
    std::string flags;
};

struct NetRun {
    tcpt::Outcome o;
    std::vector<std::string> odb;
    // The segments the peer received, in order.
    std::vector<PeerSeg> segments() const {
        std::vector<PeerSeg> v;
        for (const auto &l : o.lines("h2.tcp seg at ")) {
            PeerSeg s;
            unsigned seq = 0;
            char flags[64] = "";
            std::sscanf(l.c_str(), "h2.tcp seg at %lf:", &s.t);
            std::sscanf(l.c_str() + l.find(" seq "), " seq %u", &seq);
            std::sscanf(l.c_str() + l.find(" len "), " len %d flags %63s", &s.len, flags);
            std::sscanf(l.c_str() + l.find(" payload "), " payload %d", &s.payload);
            s.seq = seq - kFirstOctet;
            s.flags = flags;
            v.push_back(s);
        }
        return v;
    }
    // The data segments as "<seq> <payload>", relative sequence numbers.
    std::vector<std::string> data_segments() const {
        std::vector<std::string> v;
        for (const PeerSeg &s : segments())
            if (s.payload > 0) v.push_back(std::to_string(s.seq) + " " + std::to_string(s.payload));
        return v;
    }
    // The application packets the peer rebuilt, "bytes <n> created <t>".
    std::vector<std::string> packets() const {
        std::vector<std::string> v;
        for (const auto &l : o.lines("h2.tcp packet at ")) v.push_back(l.substr(l.find(": ") + 2));
        return v;
    }
    int odb_count(const std::string &part) const {
        int n = 0;
        for (const auto &l : odb) n += l.find(part) != std::string::npos;
        return n;
    }
};

// h1's application opens a connection to h2 at 1 s and runs `rows`; its TCP
// has the "TCP Parameters" members `params` besides an MSS of 1000 and no
// timer grid. h2's peer answers the
// SYN with a window of 65535 (and SACK permitted with `sack`), has the
// module attributes `peer_attrs` and sends `peer_rows`. The connection is
// traced ("tcp").
inline NetRun net_run(const std::string &params, std::vector<std::string> rows, const std::string &peer_attrs,
                      const std::vector<std::string> &peer_rows = {}, int sack = 0, double duration = 20.0) {
    static NetRun *current;
    NetRun r;
    current = &r;
    rows.insert(rows.begin(), "\"time\": 1.0, \"action\": \"open\", \"remote address\": \"" + std::string(kH2) +
                                  "\", \"remote port\": 80");
    tcpt::Node h1 = tcpt::app_node("h1", kH1, kH2, rows);
    h1.modules = "\"tcp\": {\"TCP Parameters\": [{\"Maximum Segment Size\": 1000, \"Timer Granularity\": -1" +
                 (params.empty() ? "" : ", " + params) + "}]}";
    std::vector<std::string> script = {
        std::string("\"answer syn\": true, \"flags\": \"SYN ACK\", \"seq\": 5000, \"ack received\": true, "
                    "\"window\": 65535") +
        (sack ? ", \"SACK-Permitted Option\": 1" : "")};
    script.insert(script.end(), peer_rows.begin(), peer_rows.end());
    tcpt::Node h2 = tcpt::peer_node("h2", kH2, kH1, kH1, script);
    if (!peer_attrs.empty())
        h2.model = tcpt::replaced(h2.model, "\"remote address\": ", peer_attrs + ", \"remote address\": ");
    r.o = tcpt::run(tcpt::scenario_text({h1, h2}, duration), [](simk::RunOptions &o) {
        o.library = PMSIM_LIB_DIR "/libstdmodels.so";
        o.extra_libraries = {PMSIM_LIB_DIR "/libtestmodels.so"};
        o.trace_labels = {"tcp"};
        o.odb_sink = [](const std::string &line) { current->odb.push_back(line); };
    });
    return r;
}

// The peer attributes of a receiver that acknowledges each segment at once
// (advertising 65535) and loses the received segments `lose` (1 is the SYN,
// 2 the handshake's ACK, 3 the first data segment).
inline std::string receiver(const std::string &lose = "", int sack = 0) {
    return "\"reassemble\": true, \"acknowledge\": true, \"ack window\": 65535, \"lose\": \"" + lose + "\"" +
           (sack ? ", \"sack\": true" : "");
}

}  // namespace tcprec
