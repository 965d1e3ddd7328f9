// Segmentation and reassembly benchmark: the TCP path of one segment. An
// application's 1000-octet packets wait in a send buffer (kind 0); each
// 1460-octet segment cut from it leaves a copy in the retransmission buffer
// (kind 1), which is flushed as acknowledged, and goes into the receive
// buffer (kind 1) under its sequence number; the receiver cuts the same
// amount again into its socket buffer (kind 2) and takes out the packets
// that are complete. N segments stay held in each labelled buffer (the
// acknowledgement and the hand-over lag N segments behind), so the cost per
// segment can be compared for few and for many held segments.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "sim_kernel.h"

namespace {

constexpr Pk_Size kAppBits = 1000 * 8;
constexpr Pk_Size kSegBits = 1460 * 8;

struct TcpPath {
    Sarhandle snd = prim_sar_buf_create(0, 0);
    Sarhandle una = prim_sar_buf_create(1, 0);
    Sarhandle rcv = prim_sar_buf_create(1, 0);
    Sarhandle sock = prim_sar_buf_create(2, 0);
    Pk_Size held;  // bits each labelled buffer keeps
    uint32_t seq = 0;

    explicit TcpPath(int segments_held) : held(segments_held * kSegBits) {}
    ~TcpPath() {
        for (Sarhandle b : {snd, una, rcv, sock}) prim_sar_buf_destroy(b);
    }

    // One segment from the application's data to its packets at the receiver.
    void segment() {
        while (prim_sar_buf_size(snd) < kSegBits) {
            Packet *pk = prim_pk_create(kAppBits);
            prim_pk_fd_set(pk, 0, PRIMC_FD_TYPE_INTEGER, 5, 0);  // the service type
            prim_sar_segbuf_pk_insert(snd, pk, 0);
        }
        Packet *seg = prim_sar_srcbuf_seg_remove(snd, kSegBits);
        prim_sar_rsgbuf_seg_insert(una, prim_pk_copy(seg), 0);
        if (prim_sar_buf_size(una) > held) prim_sar_srcbuf_bits_flush(una, kSegBits);
        prim_sar_rsgbuf_seg_insert(rcv, seg, seq);
        seq += static_cast<uint32_t>(kSegBits / 8);
        if (prim_sar_buf_size(rcv) > held) {
            prim_sar_rsmbuf_seg_insert(sock, prim_sar_srcbuf_seg_remove(rcv, kSegBits));
            while (Packet *pk = prim_sar_rsmbuf_pk_remove(sock)) prim_pk_destroy(pk);
        }
    }
};

void BM_SarTcpPath(benchmark::State &state) {
    TcpPath path(static_cast<int>(state.range(0)));
    for (int i = 0; i < 2 * state.range(0) + 1000; ++i) path.segment();  // fill the buffers, warm the pools
    for (auto _ : state) path.segment();
    state.SetItemsProcessed(state.iterations());
    state.counters["segments/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SarTcpPath)->Arg(10)->Arg(10000);

}  // namespace
