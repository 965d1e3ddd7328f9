// test_tcp_conn_receive.cpp: the TCP connection's receive path: segments
// into the receive buffer and the reordering list, the transfer to the
// socket buffer, delivery to the application and the receive window, on
// a connection record driven inside a hook module; the record's
// acknowledgements reach a "wire" module and its deliveries an "app"
// module.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tcp_conn_test_support.h"

namespace {

using namespace tcpct;

const TcpT_Seq kTop = 0xFFFFFFFFu;

// What the wire and the application saw, in order.
std::vector<std::string> &seen() {
    static std::vector<std::string> v;
    return v;
}

// The hook modules around the probe: segments the record sends (stream 0)
// reach "wire", which notes "ack <ack_num> flags <f>"; packets it delivers
// (stream 1) reach "app", which notes each interrupt as "app <waiting
// packets> status <s> urgent <u>" and takes them all.
void wire_and_app(kt::Scenario &s) {
    seen().clear();
    tm_hooks()["wire"] = [](TmHookCtx &) {
        if (prim_intrpt_type() != PRIMC_INTRPT_STRM) return;
        Packet *seg = prim_pk_get(prim_intrpt_strm());
        TcpT_Seg_Fields *f = nullptr;
        prim_pk_nfd_access(seg, TcpC_Seg_Fields_Field, &f);
        seen().push_back("ack " + std::to_string((unsigned)f->ack_num) + " flags " + std::to_string(f->ack ? 16 : 0) +
                         " len " + std::to_string(f->data_length));
        prim_pk_destroy(seg);
    };
    tm_hooks()["app"] = [](TmHookCtx &) {
        if (prim_intrpt_type() != PRIMC_INTRPT_STRM) return;
        const int strm = prim_intrpt_strm();
        Ici *ici = prim_intrpt_ici();
        int status = -1, urgent = -1;
        prim_ici_attr_get(ici, "status", &status);
        prim_ici_attr_get(ici, "urgent", &urgent);
        seen().push_back("app " + std::to_string(prim_strm_pk_count(strm)) + " status " + std::to_string(status) +
                         " urgent " + std::to_string(urgent));
        while (prim_strm_pk_count(strm) > 0) prim_pk_destroy(prim_pk_get(strm));
        if (ici != nullptr) prim_ici_destroy(ici);
    };
    s.module("wire", "tm_hook").module("app", "tm_hook").stream("probe", 0, "wire", 0).stream("probe", 1, "app", 0);
}

tcpt::Outcome receive_run(std::function<void()> body) { return hook_run(std::move(body), 5.0, {}, wire_and_app); }

// A receiving connection whose first expected octet is `base`; the
// sender's application packets (sizes in octets) make one stream of
// octets, offset 0 at base, from which segments are cut.
struct Receiver {
    TcpT_Conn_Block tcb{};
    TcpT_Conn_Sv rec{};
    TcpT_Mgr_Event ev{TcpC_Ev_Seg_Arrival, nullptr, 0, 0};
    Sarhandle stream = nullptr;
    std::vector<long long> trees;  // the originals' tree ids, in order
    TcpT_Seq base;

    Receiver(TcpT_Seq base_seq, TcpT_Seq buff, double thresh, const std::vector<int> &packets) : base(base_seq) {
        tcb.conn_id = 1;
        tcb.app_strm = 1;
        tcb.local_port = 80;
        tcb.rem_port = 1025;
        tcb.rem_addr = ip_address_create("10.0.0.2");
        tcb.local_addr = ip_address_create("10.0.0.1");
        rec.tcb_ptr = &tcb;
        rec.ev_ptr = &ev;
        rec.rcv_buf = prim_sar_buf_create(1, 0);
        rec.sock_buf = prim_sar_buf_create(2, 0);
        rec.rcv_rec_list = prim_prg_list_create();
        rec.net_ici_ptr = prim_ici_create("ip_encap_req_v4");
        rec.rcv_nxt = rec.rcv_buf_seq = base;
        rec.rcv_buff = buff;
        rec.rcv_wnd = buff;
        rec.rcv_buf_usage_thresh = thresh;
        rec.snd_mss = 1000;
        rec.snd_nxt = 777;
        // A requested acknowledgement shows as a delayed one pending.
        rec.tcp_del_ack_scheme = 0;
        rec.max_ack_delay = 1.0;
        stream = prim_sar_buf_create(1, 0);
        for (int size : packets) {
            Packet *pk = prim_pk_create((Pk_Size)size * 8);
            trees.push_back((long long)prim_pk_tree_id(pk));
            prim_sar_rsgbuf_seg_insert(stream, pk, 0);
        }
    }
    ~Receiver() {
        if (prim_ev_valid(rec.ack_evh) && prim_ev_pending(rec.ack_evh)) prim_ev_cancel(rec.ack_evh);
        while (prim_prg_list_size(rec.rcv_rec_list) > 0) {
            auto *r = static_cast<TcpT_Seg_Record *>(prim_prg_list_remove(rec.rcv_rec_list, PRGC_LISTPOS_HEAD));
            prim_pk_destroy(r->data);
            prim_prg_mem_free(r);
        }
        prim_prg_list_destroy(rec.rcv_rec_list);
        for (Sarhandle b : {rec.rcv_buf, rec.sock_buf, stream}) prim_sar_buf_destroy(b);
        prim_ici_destroy(rec.net_ici_ptr);
    }

    // Octets [a, b) of the stream, as segments of the originals.
    Packet *range(TcpT_Seq a, TcpT_Seq b) {
        Sarhandle tmp = prim_sar_buf_create(1, 0);
        prim_sar_rsgbuf_seg_insert(tmp, prim_sar_srcbuf_seg_access(stream, (Pk_Size)b * 8), 0);
        prim_sar_srcbuf_bits_flush(tmp, (Pk_Size)a * 8);
        Packet *seg = prim_sar_srcbuf_seg_remove(tmp, (Pk_Size)(b - a) * 8);
        prim_sar_buf_destroy(tmp);
        return seg;
    }

    // A segment carrying octets [a, b) (none when b == a) arrives accepted.
    void arrive(TcpT_Seq a, TcpT_Seq b, int flags = TcpC_Flag_Ack, int urgent_pointer = 0) {
        Packet *seg = prim_pk_create_fmt(TcpC_Seg_Format);
        TcpT_Seg_Fields *f = tcp_seg_fdstruct_create();
        f->seq_num = (int)(base + a);
        f->data_length = (int)(b - a) + ((flags & TcpC_Flag_Fin) ? 1 : 0);
        f->urgent_pointer = urgent_pointer;
        prim_pk_nfd_set(seg, TcpC_Seg_Fields_Field, f, tcp_seg_fdstruct_copy, tcp_seg_fdstruct_destroy,
                        sizeof(TcpT_Seg_Fields));
        if (b > a) prim_pk_nfd_set(seg, TcpC_Seg_Data_Field, range(a, b));
        rec.seg_seq = base + a;
        rec.seg_len = (TcpT_Seq)f->data_length;
        ev.flags = flags;
        with_record(rec, [&] { tcp_seg_receive(seg, flags); });
        prim_pk_destroy(seg);
    }

    TcpT_Seq next() const { return rec.rcv_nxt - base; }  // rcv_nxt as an offset
    TcpT_Seq in_rcv_buf() const { return (TcpT_Seq)(prim_sar_buf_size(rec.rcv_buf) / 8); }
    TcpT_Seq in_sock_buf() const { return (TcpT_Seq)(prim_sar_buf_size(rec.sock_buf) / 8); }
    int stored() const { return prim_prg_list_size(rec.rcv_rec_list); }
    bool ack_requested() const { return prim_ev_valid(rec.ack_evh) && prim_ev_pending(rec.ack_evh); }

    // Everything held passed on: the originals that come out complete,
    // "<octets> tree <k>" with k the original's place in the stream.
    std::vector<std::string> rebuilt() {
        if (in_rcv_buf() > 0)
            prim_sar_rsmbuf_seg_insert(rec.sock_buf,
                                       prim_sar_srcbuf_seg_remove(rec.rcv_buf, prim_sar_buf_size(rec.rcv_buf)));
        std::vector<std::string> out;
        while (Packet *pk = prim_sar_rsmbuf_pk_remove(rec.sock_buf)) {
            int k = -1;
            for (size_t i = 0; i < trees.size(); ++i)
                if (trees[i] == (long long)prim_pk_tree_id(pk)) k = (int)i;
            out.push_back(std::to_string(prim_pk_total_size_get(pk) / 8) + " tree " + std::to_string(k));
            prim_pk_destroy(pk);
        }
        return out;
    }
};

class TcpReceive : public mt::FreshLibrary {};

const std::vector<std::string> kFourIntact = {"1000 tree 0", "1000 tree 1", "1000 tree 2", "1000 tree 3"};

// Segments out of order wait in the reordering list, each answered at
// once with an acknowledgement of rcv_nxt; the gap filled, everything held
// passes on in order and rcv_nxt jumps past it. Retransmissions and stored
// records that overlap are cut so that every octet is held exactly once.
TEST_F(TcpReceive, ReorderingAndOverlaps) {
    struct Arrival {
        TcpT_Seq a, b;
    };
    static const struct Case {
        const char *what;
        TcpT_Seq base;
        std::vector<Arrival> before;  // arrivals before the one that fills the gap
        int stored, immediate_acks;
        Arrival fill;
        TcpT_Seq next;  // rcv_nxt after the fill, as an offset
        std::vector<Arrival> after;
    } cases[] = {
        {"segments 2, 3, then 1", 1000, {{1000, 2000}, {2000, 3000}}, 2, 2, {0, 1000}, 3000, {{3000, 4000}}},
        {"the same across the wrap of sequence numbers",
         kTop - 1500,
         {{1000, 2000}, {2000, 3000}},
         2,
         2,
         {0, 1000},
         3000,
         {{3000, 4000}}},
        {"a duplicate of a stored segment is dropped and still acknowledged",
         1000,
         {{2000, 3000}, {2000, 3000}, {1000, 2000}},
         2,
         3,
         {0, 1000},
         3000,
         {{3000, 4000}}},
        {"a retransmission covering two stored records and half a third",
         1000,
         {{0, 500}, {1000, 1500}, {1500, 2000}, {2000, 2500}},
         3,
         3,
         {500, 2250},
         2500,
         {{2500, 4000}}},
        {"stored records overlapping each other",
         1000,
         {{0, 1000}, {2500, 3500}, {2000, 3000}},
         2,
         2,
         {1000, 2000},
         3500,
         {{3500, 4000}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        static const Case *k;
        k = &c;
        tcpt::Outcome r = receive_run([] {
            Receiver rx(k->base, 65535, 0.0, {1000, 1000, 1000, 1000});
            for (const Arrival &a : k->before) rx.arrive(a.a, a.b);
            // The first arrival of the retransmission and overlap cases is in order.
            const TcpT_Seq held = k->before[0].a == 0 ? k->before[0].b : 0;
            EXPECT_EQ(rx.next(), held);
            EXPECT_EQ(rx.stored(), k->stored);
            EXPECT_EQ(seen().size(), (size_t)k->immediate_acks);
            for (const std::string &l : seen())
                EXPECT_EQ(l, "ack " + std::to_string(k->base + held) + " flags 16 len 0");
            rx.arrive(k->fill.a, k->fill.b);
            EXPECT_EQ(rx.next(), k->next);
            EXPECT_EQ(rx.stored(), 0);
            EXPECT_EQ(rx.in_sock_buf(), k->next) << "threshold 0: everything passes on";
            EXPECT_TRUE(rx.ack_requested());
            for (const Arrival &a : k->after) rx.arrive(a.a, a.b);
            EXPECT_EQ(rx.next(), 4000u);
            EXPECT_EQ(rx.rebuilt(), kFourIntact);
        });
        ASSERT_EQ(r.result.status, 0) << r.fatal();
    }
}

// A stored record reached by a retransmission is cut at its own start:
// the data ahead of it in the receive buffer stays whole.
TEST_F(TcpReceive, StoredRecordCutAtItsOwnStart) {
    tcpt::Outcome r = receive_run([] {
        Receiver rx(1000, 10000, 0.9, {1000, 1000, 1000});
        rx.arrive(0, 1000);
        rx.arrive(2000, 3000);
        rx.arrive(1000, 2500);  // runs 500 octets into the stored record
        EXPECT_EQ(rx.next(), 3000u);
        EXPECT_EQ(rx.in_rcv_buf(), 3000u) << "below the threshold: nothing passed on";
        EXPECT_EQ(rx.rebuilt(), (std::vector<std::string>{"1000 tree 0", "1000 tree 1", "1000 tree 2"}));
    });
    ASSERT_EQ(r.result.status, 0) << r.fatal();
}

// Data beyond the buffer space is cut off before it is stored; a segment
// wholly beyond it is reduced to an acknowledgement request.
TEST_F(TcpReceive, DataBeyondTheBufferSpace) {
    tcpt::Outcome r = receive_run([] {
        Receiver rx(1000, 3500, 0.0, {1000, 1000, 1000, 1000});
        rx.arrive(2000, 4000);  // half of it beyond 3500
        ASSERT_EQ(rx.stored(), 1);
        const auto *first = static_cast<TcpT_Seg_Record *>(prim_prg_list_access(rx.rec.rcv_rec_list, 0));
        EXPECT_EQ(prim_pk_total_size_get(first->data) / 8, 1500);
        EXPECT_EQ(seen().size(), 1u);
        EXPECT_FALSE(rx.ack_requested());
        Receiver beyond(1000, 3500, 0.0, {1000, 1000, 1000, 1000});
        beyond.arrive(3500, 4000);
        EXPECT_EQ(beyond.stored(), 0);
        EXPECT_TRUE(beyond.ack_requested());
    });
    ASSERT_EQ(r.result.status, 0) << r.fatal();
    EXPECT_EQ(seen().size(), 1u) << "no immediate acknowledgement for data not kept";
}

// The edge is that of the window this side advertised, rcv_nxt plus the
// free receive buffer: octets already passed on to the socket buffer (and
// not yet asked for by the application) do not count against the window,
// so out-of-order data up to 3500 octets beyond rcv_nxt is kept whole.
TEST_F(TcpReceive, OutOfOrderDataUpToTheAdvertisedEdge) {
    tcpt::Outcome r = receive_run([] {
        Receiver rx(1000, 3500, 0.0, {1000, 1000, 1000, 1000, 1000});
        rx.arrive(0, 1000);  // in order, passed on at once (threshold 0)
        ASSERT_EQ(rx.in_sock_buf(), 1000u);
        ASSERT_EQ(rx.next(), 1000u);
        rx.arrive(2000, 4000);  // wholly inside the window: 1000 + 3500
        rx.arrive(4000, 5000);  // half of it beyond the edge
        ASSERT_EQ(rx.stored(), 2);
        const auto *first = static_cast<TcpT_Seg_Record *>(prim_prg_list_access(rx.rec.rcv_rec_list, 0));
        const auto *second = static_cast<TcpT_Seg_Record *>(prim_prg_list_access(rx.rec.rcv_rec_list, 1));
        EXPECT_EQ(prim_pk_total_size_get(first->data) / 8, 2000);
        EXPECT_EQ(prim_pk_total_size_get(second->data) / 8, 500);
    });
    ASSERT_EQ(r.result.status, 0) << r.fatal();
}

// The transfer to the socket buffer: whole thresholds of the buffer, or on
// a push up to the end of the pushed data and whole thresholds beyond.
TEST_F(TcpReceive, TransferBySizeAndPush) {
    struct Arrival {
        TcpT_Seq a, b;
        int flags;
    };
    const int ack = TcpC_Flag_Ack, psh = TcpC_Flag_Ack | TcpC_Flag_Psh;
    static const struct Case {
        const char *what;
        double thresh;
        std::vector<Arrival> arrivals;
        TcpT_Seq moved, left;
    } cases[] = {
        {"12000 held, threshold 5000: two thresholds", 0.5, {{0, 12000, ack}}, 10000, 2000},
        {"4000 held: nothing", 0.5, {{0, 4000, ack}}, 0, 4000},
        {"a push ending 1500 in", 0.5, {{0, 1500, psh}}, 1500, 0},
        {"7000 held, the push ending at 1500", 0.5, {{1500, 7000, ack}, {0, 1500, psh}}, 6500, 500},
        {"a stored push that fills in", 0.5, {{1000, 1500, psh}, {0, 1000, ack}}, 1500, 0},
        {"threshold 0: every octet at once", 0.0, {{0, 700, ack}, {700, 1200, ack}}, 1200, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        static const Case *k;
        k = &c;
        tcpt::Outcome r = receive_run([] {
            Receiver rx(1000, 10000, k->thresh, {12000});
            for (const Arrival &a : k->arrivals) rx.arrive(a.a, a.b, a.flags);
            EXPECT_EQ(rx.in_sock_buf(), k->moved);
            EXPECT_EQ(rx.in_rcv_buf(), k->left);
        });
        ASSERT_EQ(r.result.status, 0) << r.fatal();
    }
}

// The peer's FIN: reached in order it moves rcv_nxt on by one and sets the
// code (13 after this side's FIN was acknowledged in the same segment),
// and with our FIN sent snd_nxt steps back onto it; one beyond a gap waits
// until the gap fills. The window shrinks by what arrived.
TEST_F(TcpReceive, FinAndWindow) {
    static const struct Case {
        const char *what;
        int code_before, fin_sent;
        bool gap;
        int code_after;
        TcpT_Seq snd_nxt;
    } cases[] = {
        {"FIN alone", TcpC_Ev_Seg_Arrival, 0, false, TcpC_Ev_Fin_Rcvd, 777},
        {"FIN with our FIN acknowledged", TcpC_Ev_Fin_Acked, 1, false, TcpC_Ev_Fin_Rcvd_Acked, 776},
        {"FIN with our FIN sent", TcpC_Ev_Seg_Arrival, 1, false, TcpC_Ev_Fin_Rcvd, 776},
        {"FIN beyond a gap", TcpC_Ev_Seg_Arrival, 0, true, TcpC_Ev_Fin_Rcvd, 777},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        static const Case *k;
        k = &c;
        tcpt::Outcome r = receive_run([] {
            Receiver rx(1000, 10000, 0.0, {2000});
            rx.rec.fin_segment_sent = k->fin_sent;
            if (k->gap) {
                rx.arrive(1000, 2000, TcpC_Flag_Ack | TcpC_Flag_Fin);
                EXPECT_EQ(rx.ev.code, TcpC_Ev_Seg_Arrival);
                EXPECT_EQ(rx.next(), 0u);
                rx.arrive(0, 1000);
            } else {
                rx.arrive(0, 2000);
                EXPECT_EQ(rx.rec.rcv_wnd, 8000u);
                rx.ev.code = k->code_before;
                rx.arrive(2000, 2000, TcpC_Flag_Ack | TcpC_Flag_Fin);
            }
            EXPECT_EQ(rx.ev.code, k->code_after);
            EXPECT_EQ(rx.next(), 2001u);
            EXPECT_EQ(rx.rec.snd_nxt, k->snd_nxt);
            EXPECT_EQ(rx.rec.rcv_wnd, 8000u) << "the FIN's octet is not counted";
        });
        ASSERT_EQ(r.result.status, 0) << r.fatal();
    }
}

// Delivery: complete packets go to the application as far as it asked,
// only the last of a batch with the stream interrupt and the indication;
// urgent data goes without a request.
TEST_F(TcpReceive, DeliveryOfWholePackets) {
    static const struct Case {
        const char *what;
        int requested, urgent_pointer;  // urgent_pointer as an offset, -1 none
        std::vector<std::string> app;
        int pending, delivered;
        int conn_id = 1;  // from 32 on, no per-connection statistics
    } cases[] = {
        {"RECEIVE 5 with 3 complete", 5, -1, {"app 3 status 1 urgent 0"}, 2, 3},
        {"RECEIVE 2 with 3 complete", 2, -1, {"app 2 status 1 urgent 0"}, 0, 2},
        {"no RECEIVE", 0, -1, {}, 0, 0},
        {"no RECEIVE, urgent data in the second packet", 0, 1500, {"app 2 status 1 urgent 1"}, 0, 2},
        {"connection 32", 2, -1, {"app 2 status 1 urgent 0"}, 0, 2, 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        static const Case *k;
        k = &c;
        tcpt::Outcome r = receive_run([] {
            Receiver rx(1000, 10000, 0.0, {1000, 1000, 1000, 500});
            rx.tcb.conn_id = k->conn_id;
            rx.rec.packet_thru_handle = prim_stat_reg("TCP.Traffic Received (packets)", -1, PRIMC_STAT_LOCAL);
            rx.rec.byte_thru_handle = prim_stat_reg("TCP.Traffic Received (bytes)", -1, PRIMC_STAT_LOCAL);
            rx.rec.tcp_thruput_byte_sec =
                prim_stat_reg("TCP Connection.Traffic Received (bytes/sec)", k->conn_id, PRIMC_STAT_LOCAL);
            const int urg = k->urgent_pointer >= 0 ? TcpC_Flag_Urg : 0;
            rx.arrive(0, 3200, TcpC_Flag_Ack | urg, (int)(rx.base + k->urgent_pointer));
            with_record(rx.rec, [] { tcp_command_receive(k->requested); });
            with_record(rx.rec, tcp_rcv_buf_process);
            EXPECT_EQ(rx.rec.num_pks_req, k->pending);
            EXPECT_EQ(rx.rec.rcv_buf_seq, rx.base + 1000u * k->delivered);
            EXPECT_EQ(rx.rec.rcv_up_valid, 0);
        });
        ASSERT_EQ(r.result.status, 0) << r.fatal();
        EXPECT_EQ(seen(), c.app);
        const simk::StatRecord *bytes = r.stat("TCP.Traffic Received (bytes)", "probe");
        const simk::StatRecord *packets = r.stat("TCP.Traffic Received (packets)", "probe");
        const simk::StatRecord *rate = r.stat("TCP Connection.Traffic Received (bytes/sec)", "probe", c.conn_id);
        ASSERT_TRUE(bytes && packets && rate);
        EXPECT_EQ(bytes->sum, 1000.0 * c.delivered);
        EXPECT_EQ(packets->sum, 1.0 * c.delivered);
        EXPECT_EQ(rate->pulses_closed, c.conn_id < 32 ? c.delivered : 0) << "each rate written as a pulse";
    }
}

// The window recomputed after delivery opens only by at least one segment
// (or half the buffer); a full buffer without a complete packet still
// advertises one segment.
TEST_F(TcpReceive, WindowReopening) {
    static const struct Case {
        const char *what;
        TcpT_Seq buff, held, wnd_before;
        int complete_waiting;
        TcpT_Seq wnd_after;
    } cases[] = {
        {"opens by a segment", 10000, 2000, 7000, 0, 8000},
        {"less than a segment: stays", 10000, 2000, 7500, 0, 7500},
        {"half a small buffer is enough", 1200, 0, 600, 0, 1200},
        {"full, no complete packet: one segment", 4000, 4000, 0, 0, 1000},
        {"full with a complete packet waiting: closed", 4000, 4000, 0, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        static const Case *k;
        k = &c;
        tcpt::Outcome r = receive_run([] {
            Receiver rx(1000, k->buff, 1.0, {1000, 4000});
            if (k->complete_waiting) prim_sar_rsmbuf_seg_insert(rx.rec.sock_buf, rx.range(0, 1000));
            if (k->held > 0) prim_sar_rsgbuf_seg_insert(rx.rec.rcv_buf, rx.range(1000, 1000 + k->held), 0);
            rx.rec.rcv_wnd = k->wnd_before;
            with_record(rx.rec, tcp_rcv_buf_process);
            EXPECT_EQ(rx.rec.rcv_wnd, k->wnd_after);
        });
        ASSERT_EQ(r.result.status, 0) << r.fatal();
    }
}

// Little buffer space left warns once per run, under the connection's
// trace only; the next run warns again.
TEST_F(TcpReceive, LowBufferWarningOncePerRun) {
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        tcpt::Outcome r = hook_run(
            [] {
                Receiver quiet(1000, 3000, 1.0, {3000});
                quiet.arrive(0, 2500);
                for (TcpT_Seq octets : {1500u, 2000u, 2500u}) {
                    Receiver rx(1000, 3000, 1.0, {3000});
                    rx.rec.tcp_trace_active = 1;
                    rx.arrive(0, octets);
                }
            },
            5.0, {"tcp"}, wire_and_app);
        ASSERT_EQ(r.result.status, 0) << r.fatal();
        size_t n = 0;
        for (size_t at = r.out.find("TCP performance results may be altered"); at != std::string::npos;
             at = r.out.find("TCP performance results may be altered", at + 1))
            ++n;
        EXPECT_EQ(n, 1u) << r.out;
        for (const char *line :
             {"Warning from TCP socket process (tcp_conn_v3):", "\t 1. Increase the RCV.BUFF setting.",
              "This warning message will not be repeated for future similar cases."})
            EXPECT_NE(r.out.find(line), std::string::npos) << line;
    }
}

// Over the link: segments 2 and 3 of the peer are each answered at once
// with an acknowledgement of segment 1's start; when 1 arrives all three
// pass on, acknowledged together, and the application gets the three
// packets in one batch (only the last one interrupts).
TEST_F(TcpReceive, OutOfOrderOverTheLink) {
    const std::string more = "\"ack\": 250001, \"window\": 8760, \"payload\": 100";
    NetRun r = net_run({tcpt::app_node("h1", kH1, kH2, {open_row(1.0), cmd_row(1.5, "receive") + ", \"count\": 3"}),
                        answering_peer({seg_row(2.0, "ACK", 5101, more), seg_row(2.1, "ACK", 5201, more),
                                        seg_row(2.2, "ACK", 5001, more)})});
    ASSERT_EQ(r.o.result.status, 0) << r.o.fatal();
    EXPECT_EQ(peer_acks(r.o), (std::vector<std::string>{"2.0038 ack 5001", "2.1038 ack 5001", "2.4015 ack 5301"}));
    const auto packets = r.o.lines("h1.app packet at ");
    ASSERT_EQ(packets.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NE(packets[i].find("at 2.2"), std::string::npos) << packets[i];
        EXPECT_NE(packets[i].find(": bytes 100 "), std::string::npos) << packets[i];
        EXPECT_EQ(packets[i].find(" quiet") != std::string::npos, i < 2) << packets[i];
    }
}

}  // namespace
