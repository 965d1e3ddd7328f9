// test_tcp_conn_ack.cpp: a connection's acknowledgement test on its
// record: duplicate counting, fast retransmit and recovery, congestion
// window growth, round-trip sampling, release of acknowledged data, the
// retransmission timer, the send window and the persist timer.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "tcp_conn_record.h"

namespace {

using tcprec::Conn;
using tcprec::with_record;
using Seg = Conn::Seg;

class TcpAckRecord : public mt::FreshLibrary {};

// The last value of connection id's statistic, or -1 when never written.
double stat_last(const tcpt::Outcome &o, const std::string &name, int id) {
    const simk::StatRecord *s = o.stat(name, "record", id);
    return s != nullptr && s->count > 0 ? s->last : -1.0;
}

// Each new acknowledgement of 1000 octets: slow start by one segment up
// to ssthresh, never past it, then congestion avoidance by mss*mss/cwnd
// in integer arithmetic.
TEST_F(TcpAckRecord, CongestionWindowGrowth) {
    static const struct {
        const char *what;
        TcpT_Seq cwnd, ssthresh;
        std::vector<TcpT_Seq> after;  // cwnd after each new ACK
    } cases[] = {
        {"slow start stops at ssthresh", 2000, 2500, {2500, 2900}},
        {"congestion avoidance adds 333", 3000, 2000, {3333, 3633}},
        {"slow start below the threshold", 1000, 65536, {2000, 3000}},
    };
    tcprec::Run r = tcprec::run([] {
        int id = 1;
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            Conn k(8000, id++);
            k.rec.cwnd = c.cwnd;
            k.rec.ssthresh = c.ssthresh;
            TcpT_Seq ack = 1000;
            for (TcpT_Seq want : c.after) {
                ack += 1000;
                EXPECT_EQ(k.ack({ack}), 1);
                EXPECT_EQ(k.rec.cwnd, want);
            }
            EXPECT_EQ(k.rec.snd_una, ack);
            EXPECT_EQ(k.una_octets(), 8000u - (ack - 1000));
        }
    });
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
    EXPECT_EQ(stat_last(r.o, "TCP Connection.Congestion Window Size (bytes)", 1), 2900.0);
    EXPECT_EQ(stat_last(r.o, "TCP Connection.Received Segment Ack Number", 3), 3000.0);
}

// Three duplicates of 1000 with 8000 outstanding, then two more, then the
// acknowledgement of everything.
TEST_F(TcpAckRecord, FastRetransmitByFlavour) {
    static const struct {
        const char *what;
        int flavor;
        TcpT_Seq cwnd, window;
        TcpT_Seq ssthresh;     // after the third duplicate
        TcpT_Seq cwnd3, nxt3;  // after the third duplicate
        TcpT_Seq cwnd5;        // after the fifth
        TcpT_Seq cwnd_new;     // after the new ACK
        int resent;            // segments sent
    } cases[] = {
        {"flavour 2: halved, resent, inflated, deflated", 2, 8000, 16000, 4000, 7000, 9000, 9000, 4250, 1},
        {"flavour 2: the smaller window halves", 2, 8000, 4000, 2000, 5000, 9000, 7000, 2500, 1},
        {"flavour 2: ssthresh at least two segments", 2, 1500, 16000, 2000, 5000, 9000, 7000, 2500, 1},
        {"flavour 1: slow start from one segment after the resend", 1, 8000, 16000, 4000, 1000, 2000, 1000, 2000, 1},
        {"flavour 0: no fast retransmit", 0, 8000, 16000, 65536, 8000, 9000, 8000, 9000, 0},
    };
    tcprec::Run r = tcprec::run([] {
        int id = 1;
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            Conn k(8000, id++);
            k.rec.tcp_flavor = c.flavor;
            k.rec.cwnd = c.cwnd;
            k.rec.snd_wnd = c.window;
            k.rec.rtt_active = 1;
            k.rec.rtt_seq = 1000;
            // A retransmission series under way.
            k.rec.retrans_backoff = 4.0;
            k.rec.num_retrans_attempts = 2;
            with_record(k.rec, [] { tcp_retrans_timer_start("none"); });
            for (int i = 1; i <= 2; ++i) {
                EXPECT_EQ(k.ack({1000, c.window}), 1);
                EXPECT_EQ(k.rec.dup_ack_cnt, i);
                EXPECT_EQ(k.rec.cwnd, c.cwnd);
            }
            EXPECT_EQ(k.ack({1000, c.window}), 1);
            EXPECT_EQ(k.rec.ssthresh, c.ssthresh);
            EXPECT_EQ(k.rec.cwnd, c.cwnd3);
            EXPECT_EQ(k.rec.snd_nxt, c.nxt3);
            // Timing restarts with the resent segment.
            EXPECT_EQ(k.rec.rtt_seq, c.resent ? 2000u : 1000u);
            EXPECT_EQ(k.rec.retrans_backoff, c.resent ? 1.0 : 4.0);
            EXPECT_TRUE(k.pending(k.rec.retrans_evh));
            k.ack({1000, c.window});
            k.ack({1000, c.window});
            EXPECT_EQ(k.rec.dup_ack_cnt, 5);
            EXPECT_EQ(k.rec.cwnd, c.cwnd5);
            // The new ACK leaves rtt_seq's sample aside (rtt_active 0
            // after a resend; otherwise Karn's rule keeps current_rto).
            k.rec.max_retrans_seq = 9000;
            EXPECT_EQ(k.ack({9000, c.window}), 1);
            EXPECT_EQ(k.rec.cwnd, c.cwnd_new);
            EXPECT_EQ(k.rec.dup_ack_cnt, 0);
            EXPECT_EQ(k.rec.current_rto, 3.0);
        }
    });
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
    for (int id = 1; id <= 5; ++id) {
        const simk::StatRecord *sent = r.o.stat("TCP Connection.Sent Segment Sequence Number", "record", id);
        ASSERT_NE(sent, nullptr);
        EXPECT_EQ(sent->count, cases[id - 1].resent) << cases[id - 1].what;
        if (sent->count > 0) {
            EXPECT_EQ(sent->last, 1000.0) << "the resend starts at snd_una";
        }
    }
    EXPECT_EQ(r.o.log_count("TCP is retransmitting data segments"), 1) << "written once";
}

// What counts as a duplicate: no data and the window unchanged after
// scaling. Anything else resets a count below 3 and keeps one of 3 or
// more.
TEST_F(TcpAckRecord, DuplicateClassification) {
    static const struct {
        const char *what;
        int snd_scale;
        int count_before;
        TcpT_Seq window, len, outstanding;
        int result, count_after;
    } cases[] = {
        {"a duplicate", 0, 1, 16000, 0, 8000, 1, 2},
        {"a changed window is not counted", 0, 2, 12000, 0, 8000, 1, 0},
        {"a changed window keeps a count of 3", 0, 3, 12000, 0, 8000, 1, 3},
        {"data is not counted", 0, 2, 16000, 100, 8000, 1, 0},
        {"scaled: 4000 << 2 is the same window", 2, 1, 4000, 0, 8000, 1, 2},
        {"scaled: 16000 << 2 is another window", 2, 1, 16000, 0, 8000, 1, 0},
        {"nothing outstanding: dropped", 0, 1, 16000, 0, 0, 0, 1},
    };
    tcprec::Run r = tcprec::run([] {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            Conn k(c.outstanding);
            k.rec.snd_scale = c.snd_scale;
            k.rec.dup_ack_cnt = c.count_before;
            EXPECT_EQ(k.ack({1000, c.window, c.len}), c.result);
            EXPECT_EQ(k.rec.dup_ack_cnt, c.count_after);
            EXPECT_EQ(k.rec.snd_una, 1000u);
        }
    });
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
}

// Acknowledgements outside [snd_una, snd_max] and segments without ACK.
TEST_F(TcpAckRecord, AcknowledgementsOutOfRange) {
    static const struct {
        const char *what;
        Seg seg;
        int count_before;
        int result, count_after;
        bool ack_requested;
        const char *trace;
    } cases[] = {
        {"above snd_max: answered with an ACK and dropped",
         {9001},
         0,
         0,
         0,
         true,
         "TCP received ACK of data not yet sent; sending ACK."},
        {"old, on data: the data is still taken",
         {900, 3000, 100, 5001},
         2,
         1,
         0,
         false,
         "TCP received an old duplicate ACK; ignoring."},
        {"old: a count of 3 or more stays", {900, 3000, 0, 5001}, 4, 1, 4, false, "old duplicate ACK"},
        {"no ACK flag",
         {1000, 16000, 0, 5000, TcpC_Flag_Psh},
         1,
         0,
         1,
         false,
         "TCP received non-ACK segment; aborting connection."},
    };
    tcprec::Run r = tcprec::run(
        [] {
            for (const auto &c : cases) {
                SCOPED_TRACE(c.what);
                Conn k(8000);
                k.rec.tcp_trace_active = 1;
                k.rec.dup_ack_cnt = c.count_before;
                EXPECT_EQ(k.ack(c.seg), c.result);
                EXPECT_EQ(k.rec.dup_ack_cnt, c.count_after);
                EXPECT_EQ(k.pending(k.rec.ack_evh), c.ack_requested);
                // Nothing released, no window or persist work.
                EXPECT_EQ(k.rec.snd_una, 1000u);
                EXPECT_EQ(k.una_octets(), 8000u);
                EXPECT_EQ(k.rec.snd_wnd, 16000u);
                EXPECT_EQ(k.rec.snd_wl1, 5000u);
            }
        },
        {"tcp"});
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
    const std::string odb = kt::joined(r.odb);
    for (const auto &c : cases) EXPECT_NE(odb.find(c.trace), std::string::npos) << c.trace << "\n" << odb;
    EXPECT_EQ(r.o.log_count("ACK received for data not yet sent"), 1);
}

// A round-trip sample of 2.0 s against a smoothed 1.0 s and a deviation
// of 0.5 s gives 1.125 s, 0.625 s and a timeout of 3.625 s before the
// clamp; under Karn's rule a sample of resent data leaves the timeout in
// use at its backed-off value.
TEST_F(TcpAckRecord, RoundTripSampleAndTimeout) {
    static const struct {
        const char *what;
        int karn;
        TcpT_Seq rtt_seq, max_retrans_seq;
        double rto_min, rto_max;
        double rtt, dev, rto, current_rto;
    } cases[] = {
        {"fresh data", 1, 1500, 999, 1.0, 64.0, 1.125, 0.625, 3.625, 3.625},
        {"clamped to the ceiling", 1, 1500, 999, 1.0, 3.0, 1.125, 0.625, 3.0, 3.0},
        {"raised to the floor", 1, 1500, 999, 5.0, 64.0, 1.125, 0.625, 5.0, 5.0},
        {"Karn: resent data keeps the backed-off timeout", 1, 1500, 1500, 1.0, 64.0, 1.125, 0.625, 3.625, 12.0},
        {"Karn off: taken", 0, 1500, 1500, 1.0, 64.0, 1.125, 0.625, 3.625, 3.625},
        {"the timed octet not acknowledged: no sample", 1, 2000, 999, 1.0, 64.0, 1.0, 0.5, 3.0, 12.0},
    };
    tcprec::Run r = tcprec::run([] {
        int id = 1;
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            Conn k(8000, id++);
            k.rec.retrans_rtt = 1.0;
            k.rec.retrans_rtt_dev = 0.5;
            k.rec.current_rto = 12.0;
            k.rec.rto_min = c.rto_min;
            k.rec.rto_max = c.rto_max;
            k.rec.karns_algo_enabled = c.karn;
            k.rec.rtt_active = 1;
            k.rec.rtt_seq = c.rtt_seq;
            k.rec.rtt_base_time = prim_sim_time() - 2.0;
            k.rec.max_retrans_seq = c.max_retrans_seq;
            EXPECT_EQ(k.ack({2000}), 1);
            EXPECT_DOUBLE_EQ(k.rec.retrans_rtt, c.rtt);
            EXPECT_DOUBLE_EQ(k.rec.retrans_rtt_dev, c.dev);
            EXPECT_DOUBLE_EQ(k.rec.retrans_rto, c.rto);
            EXPECT_DOUBLE_EQ(k.rec.current_rto, c.current_rto);
            EXPECT_EQ(k.rec.rtt_active, c.rtt_seq == 2000 ? 1 : 0);
        }
    });
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
    EXPECT_EQ(stat_last(r.o, "TCP Connection.Segment Round Trip Time (sec)", 1), 1.125);
    EXPECT_EQ(stat_last(r.o, "TCP Connection.Segment Round Trip Time Deviation", 1), 0.625);
    EXPECT_EQ(stat_last(r.o, "TCP Connection.Retransmission Timeout (seconds)", 1), 3.625);
    EXPECT_EQ(stat_last(r.o, "TCP Connection.Retransmission Timeout (seconds)", 4), -1.0) << "Karn: not taken";
    EXPECT_EQ(stat_last(r.o, "TCP Connection.Segment Round Trip Time (sec)", 4), 1.125);
    EXPECT_EQ(stat_last(r.o, "TCP Connection.Segment Round Trip Time (sec)", 6), -1.0);
}

// A new acknowledgement releases what it covers (the FIN's place holds no
// octet), pulls snd_nxt up when it passed it, and restarts the
// retransmission timer while anything is outstanding.
TEST_F(TcpAckRecord, NewAcknowledgementRelease) {
    static const struct {
        const char *what;
        TcpT_Seq outstanding, nxt;
        int fin;  // our FIN at 1000 + outstanding
        TcpT_Seq ack;
        TcpT_Seq left, nxt_after;
        int dup_copy, code, timer;
    } cases[] = {
        {"part of the data", 3000, 4000, 0, 2000, 2000, 4000, 0, 7, 1},
        {"all of it", 3000, 4000, 0, 4000, 0, 4000, 0, 7, 0},
        {"the FIN with 100 octets: 100 released, code 12", 100, 1101, 1, 1101, 0, 1101, 0, 12, 0},
        {"the data before the FIN: the FIN keeps a timer", 100, 1101, 1, 1100, 0, 1101, 0, 7, 1},
        {"past snd_nxt during a resend run", 3000, 2000, 0, 3000, 1000, 3000, 1, 7, 1},
        {"short of snd_nxt during a resend run", 3000, 2000, 0, 1500, 2500, 2000, 0, 7, 1},
    };
    tcprec::Run r = tcprec::run(
        [] {
            for (const auto &c : cases) {
                SCOPED_TRACE(c.what);
                Conn k(c.outstanding);
                k.rec.snd_max += c.fin;
                k.rec.snd_nxt = c.nxt;
                k.rec.snd_fin_valid = c.fin;
                k.rec.snd_fin_seq = 1000 + c.outstanding;
                with_record(k.rec, [] { tcp_retrans_timer_start("none"); });
                EXPECT_EQ(k.ack({c.ack}), 1);
                EXPECT_EQ(k.ev.code, c.code);
                EXPECT_EQ(k.una_octets(), c.left);
                EXPECT_EQ(k.rec.snd_una, c.ack);
                EXPECT_EQ(k.rec.snd_nxt, c.nxt_after);
                EXPECT_EQ(k.rec.create_dup_una_buf, c.dup_copy);
                EXPECT_EQ(k.pending(k.rec.retrans_evh), c.timer != 0);
            }
        },
        {"tcp"});
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
    EXPECT_EQ(kt::joined(r.odb).find("Unable to flush"), std::string::npos) << kt::joined(r.odb);
}

// The peer's window is taken from a segment newer by the RFC 793 rule,
// scaled; with everything acknowledged and the window closed the persist
// timer runs, once, until a window opens it again.
TEST_F(TcpAckRecord, SendWindowAndPersist) {
    static const struct {
        const char *what;
        TcpT_Seq wl1, wl2, seq, ack, window;
        int scale;
        TcpT_Seq snd_wnd;
    } cases[] = {
        {"newer segment", 5000, 1000, 5001, 1000, 9000, 0, 9000},
        {"same segment, acknowledgement not older", 5000, 1000, 5000, 1000, 9000, 0, 9000},
        {"same segment, older acknowledgement", 5000, 1500, 5000, 1000, 9000, 0, 16000},
        {"older segment", 5000, 1000, 4999, 1000, 9000, 0, 16000},
        {"scaled by 3", 5000, 1000, 5001, 1000, 1000, 3, 8000},
    };
    tcprec::Run r = tcprec::run([] {
        int id = 1;
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            Conn k(8000, id++);
            k.rec.snd_wl1 = c.wl1;
            k.rec.snd_wl2 = c.wl2;
            k.rec.snd_scale = c.scale;
            EXPECT_EQ(k.ack({c.ack, c.window, 10, c.seq}), 1);
            EXPECT_EQ(k.rec.snd_wnd, c.snd_wnd);
            const bool taken = c.snd_wnd != 16000;
            EXPECT_EQ(k.rec.snd_wl1, taken ? c.seq : c.wl1);
            EXPECT_EQ(k.rec.snd_wl2, taken ? c.ack : c.wl2);
        }
        Conn k(3000, 9);
        EXPECT_EQ(k.ack({4000, 0, 0, 5001}), 1);
        EXPECT_EQ(k.rec.snd_wnd, 0u);
        ASSERT_TRUE(k.pending(k.rec.persist_evh));
        EXPECT_EQ(prim_ev_time(k.rec.persist_evh), prim_sim_time() + 1.0);
        const Evhandle first = k.rec.persist_evh;
        // Data in an older segment: no window update, the timer left alone.
        EXPECT_EQ(k.ack({4000, 0, 10, 5000}), 1);
        EXPECT_TRUE(k.pending(first));
        EXPECT_EQ(prim_ev_time(k.rec.persist_evh), prim_ev_time(first));
        // The window opens: the timer goes and is not armed again.
        EXPECT_EQ(k.ack({4000, 4000, 0, 5002}), 1);
        EXPECT_FALSE(k.pending(first));
        EXPECT_FALSE(k.pending(k.rec.persist_evh));
    });
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
    EXPECT_EQ(stat_last(r.o, "TCP Connection.Remote Receive Window Size (bytes)", 5), 8000.0);
    EXPECT_EQ(stat_last(r.o, "TCP Connection.Remote Receive Window Size (bytes)", 4), -1.0);
}

// Connections from id 32 have no statistics of their own.
TEST_F(TcpAckRecord, StatisticsBelowId32Only) {
    tcprec::Run r = tcprec::run([] {
        for (int id : {31, 32}) {
            Conn k(8000, id);
            k.rec.rtt_active = 1;
            k.rec.rtt_seq = 1000;
            k.rec.rtt_base_time = prim_sim_time() - 1.0;
            k.rec.karns_algo_enabled = 0;
            EXPECT_EQ(k.ack({2000, 9000, 0, 5001}), 1);
        }
    });
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
    int written = 0;
    for (const auto &s : r.o.stats) {
        if (s.name.rfind("TCP Connection.", 0) != 0 || s.name.find("Sent Segment") != std::string::npos) continue;
        if (s.index == 32) {
            EXPECT_EQ(s.count, 0) << s.name;
        } else {
            EXPECT_GT(s.count, 0) << s.name;
            ++written;
        }
    }
    EXPECT_EQ(written, 6);
}

// ---- over the network, against a receiving peer ----

using tcprec::net_run;
using tcprec::NetRun;
using tcprec::receiver;
using tcprec::send_row;

class TcpAckLive : public mt::FreshLibrary {};

// n application packets of 1000 octets created at t, as the peer rebuilds
// them.
std::vector<std::string> packets_of(int n, const char *t = "2") {
    return std::vector<std::string>((size_t)n, std::string("bytes 1000 created ") + t);
}

// With Nagle on, a short segment waits while data is outstanding and
// leaves on the acknowledgement (at 2.6 s); a full one leaves at once. The
// first 1000 octets, acknowledged at 2.2 s, open cwnd to 2000.
TEST_F(TcpAckLive, NagleHoldsShortSegmentsOnly) {
    const struct {
        const char *what;
        int second;
        bool waits;
    } cases[] = {{"500 octets wait", 500, true}, {"1000 octets go", 1000, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        NetRun r = net_run("\"Nagle's SWS Avoidance\": 1",
                           {send_row(2.0, 1000), send_row(2.3, 1000), send_row(2.35, c.second)}, "\"reassemble\": true",
                           {tcprec::ack_row(2.2, 1000), tcprec::ack_row(2.6, 2000)});
        ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
        const auto segs = r.segments();
        std::vector<tcprec::PeerSeg> data;
        for (const auto &s : segs)
            if (s.payload > 0) data.push_back(s);
        ASSERT_GE(data.size(), 3u);
        EXPECT_EQ(data[2].seq, 2000u);
        EXPECT_EQ(data[2].payload, c.second);
        if (c.waits)
            EXPECT_GT(data[2].t, 2.6);
        else
            EXPECT_LT(data[2].t, 2.4);
    }
}

// The peer loses the fifth of eight segments; the three duplicate
// acknowledgements of the three after it resend it at once with fast
// retransmit, and only at the timeout without.
TEST_F(TcpAckLive, ThirdDuplicateResendsAtOnce) {
    const struct {
        const char *what;
        std::string params;
        bool fast;
    } cases[] = {
        {"fast retransmit and recovery", "", true},
        {"fast retransmit", "\"Fast Recovery\": 0", true},
        {"neither", "\"Fast Retransmit\": 0, \"Fast Recovery\": 0", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        NetRun r = net_run(c.params, {send_row(2.0, 1000, 8)}, receiver("7"));
        ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
        const auto segs = r.segments();
        double last_new = 0, resend = 0;
        int sent_4000 = 0;
        for (const auto &s : segs) {
            if (s.payload == 0) continue;
            if (s.seq == 4000 && ++sent_4000 == 2) resend = s.t;
            if (s.seq == 7000) last_new = s.t;
        }
        ASSERT_EQ(sent_4000, 2);
        if (c.fast) {
            EXPECT_LT(resend - last_new, 0.05) << "right after the third duplicate";
            EXPECT_EQ(r.odb_count("Fast Retransmit Threshold Reached: Resending Segment"), 1);
            EXPECT_EQ(r.odb_count("Retransmission Timeout Expired"), 0);
        } else {
            EXPECT_GT(resend - last_new, 0.5) << "at the timeout";
            EXPECT_EQ(r.odb_count("Fast Retransmit Threshold Reached"), 0);
        }
        EXPECT_EQ(r.packets(), packets_of(8));
    }
}

// After an idle time longer than the timeout in use the window restarts
// from one segment (written to the statistic); a short pause keeps it.
TEST_F(TcpAckLive, IdleRestart) {
    const struct {
        const char *what;
        double again;
        double lowest_cwnd;
    } cases[] = {{"idle 8 s", 10.0, 1000}, {"idle 0.1 s", 2.2, 2000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        NetRun r = net_run("", {send_row(2.0, 1000, 4), send_row(c.again, 1000, 3)}, receiver());
        ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
        const simk::StatRecord *cwnd = r.o.stat("TCP Connection.Congestion Window Size (bytes)", "h1.tcp", 1);
        ASSERT_NE(cwnd, nullptr);
        EXPECT_EQ(cwnd->min, c.lowest_cwnd);
        EXPECT_EQ(r.packets().size(), 7u);
    }
}

// Every octet resent after losses and timeouts goes out at its own
// sequence number, so the peer rebuilds every application packet whole and
// in order: after a timeout whose resend is acknowledged together with the
// segments the peer held (the acknowledgement passes snd_nxt) with data
// still queued; after two losses in one window and a timeout; and, with
// flavour 2 and a short timeout, when the fast retransmit's resend is lost
// too, the timeout resends it and the duplicates still arriving inflate
// cwnd for runs from snd_nxt.
TEST_F(TcpAckLive, ResentOctetsKeepTheirNumbers) {
    const struct {
        const char *what;
        std::string params;
        std::string lose;
        int timeouts;  // at least
        int fast;      // fast retransmits, at least
    } cases[] = {
        {"timeout, then an acknowledgement past snd_nxt", "\"Fast Retransmit\": 0, \"Fast Recovery\": 0", "6", 1, 0},
        {"two losses in one window and a timeout", "\"Fast Retransmit\": 0, \"Fast Recovery\": 0", "6 8", 1, 0},
        {"flavour 2: the fast resend lost, a timeout, inflation",
         "\"Initial RTO\": 0.03, \"Minimum RTO\": 0.03, \"Maximum RTO\": 0.03", "7 12", 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        NetRun r = net_run(c.params, tcprec::mixed_sends(), receiver(c.lose), {}, 0, 30.0);
        ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
        EXPECT_EQ(r.packets(), tcprec::mixed_packets()) << testing::PrintToString(r.data_segments());
        EXPECT_GE(r.odb_count("Retransmission Timeout Expired"), c.timeouts);
        EXPECT_GE(r.odb_count("Fast Retransmit Threshold Reached"), c.fast);
    }
}

// After a timeout has resent [1000, 2000), an acknowledgement inside it
// (1500) lets a run resume at snd_nxt (2000) with the octets that belong
// there, and the data queued meanwhile follows. The peer loses the first
// [1000, 2000) and drops the [2000, 3000) that came before the gap.
TEST_F(TcpAckLive, AcknowledgementInsideTheResentSegment) {
    NetRun r = net_run("", {send_row(2.0, 1000), send_row(2.0, 2000), send_row(3.0, 2000)},
                       "\"reassemble\": true, \"lose\": \"4\"",
                       {tcprec::answer_row(3, 1000), tcprec::answer_row(6, 1500), tcprec::answer_row(8, 3500),
                        tcprec::answer_row(10, 5000)});
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
    EXPECT_EQ(r.data_segments(), (std::vector<std::string>{"0 1000", "1000 1000", "2000 1000", "1000 1000", "2000 1000",
                                                           "3000 500", "3500 1000", "4500 500"}));
    EXPECT_EQ(r.packets(),
              (std::vector<std::string>{"bytes 1000 created 2", "bytes 2000 created 2", "bytes 2000 created 3"}));
    EXPECT_EQ(r.odb_count("Retransmission Timeout Expired"), 1);
}

}  // namespace
