// The transport packet formats: "tcp_seg_v2" and "udp_dgram_v2" with their
// sizes, the "fields" records and their copy and free procedures, and the
// ports read in place from a segment or datagram carried in an IP datagram.
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ip_dgram_sup.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "tcp_seg_sup.h"

namespace {

Pmohandle tcp_fields_pool() { return prim_prg_pmo_define("Tcp segment fields", sizeof(TcpT_Seg_Fields), 1000); }
Pmohandle udp_fields_pool() { return prim_prg_pmo_define("UDP Datagram fields", sizeof(UdpT_Dgram_Fields), 1000); }

void run_in_sim(const std::function<void()> &body) {
    kt::std_library_register();
    tm_reset();
    tm_hooks()["a"] = [&body](TmHookCtx &c) {
        if (c.invocation == 0) body();
    };
    auto r = kt::run(kt::Scenario().module("a"));
    EXPECT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
}

// What the test needs of a format: how to make a header with two ports and
// where its procedures and pool are.
struct FormatCase {
    const char *format;
    int size_bits;
    size_t record_size;
    std::function<void *(int src, int dest)> record;  // a new heap record
    PrimT_Fd_Copy_Proc copy;
    PrimT_Fd_Free_Proc free;
    std::function<Pmohandle()> pool;
    std::function<std::pair<int, int>(const void *)> ports;
};

std::vector<FormatCase> format_cases() {
    return {
        {"tcp_seg_v2", 160, sizeof(TcpT_Seg_Fields),
         [](int src, int dest) {
             auto *f = static_cast<TcpT_Seg_Fields *>(prim_prg_mem_alloc(sizeof(TcpT_Seg_Fields)));
             f->src_port = src;
             f->dest_port = dest;
             f->seq_num = 1000;
             f->remote_key = 7;
             return static_cast<void *>(f);
         },
         tcp_seg_fdstruct_copy, tcp_seg_fdstruct_destroy, tcp_fields_pool,
         [](const void *rec) {
             const auto *f = static_cast<const TcpT_Seg_Fields *>(rec);
             return std::make_pair(f->src_port, f->dest_port);
         }},
        {"udp_dgram_v2", 64, sizeof(UdpT_Dgram_Fields),
         [](int src, int dest) {
             auto *f = static_cast<UdpT_Dgram_Fields *>(prim_prg_mem_alloc(sizeof(UdpT_Dgram_Fields)));
             f->src_port = src;
             f->dest_port = dest;
             f->length = 512;
             return static_cast<void *>(f);
         },
         udp_dgram_fdstruct_copy, udp_dgram_fdstruct_destroy, udp_fields_pool,
         [](const void *rec) {
             const auto *f = static_cast<const UdpT_Dgram_Fields *>(rec);
             return std::make_pair(f->src_port, f->dest_port);
         }},
    };
}

class TcpSegSupport : public kt::KernelTest {};

// Fixed size, a "fields" of 0 bits, copies with records of their own from
// the pool, and every record freed with its packet.
TEST_F(TcpSegSupport, FormatsSizesAndFieldRecords) {
    for (const FormatCase &c : format_cases()) {
        SCOPED_TRACE(c.format);
        run_in_sim([&] {
            const int pooled0 = prim_prg_pmo_in_use(c.pool());
            Packet *pk = prim_pk_create_fmt(c.format);
            ASSERT_NE(pk, nullptr);
            EXPECT_EQ(prim_pk_total_size_get(pk), c.size_bits);
            void *rec = c.record(1024, 80);
            ASSERT_EQ(prim_pk_nfd_set(pk, "fields", rec, c.copy, c.free, c.record_size), -1);
            EXPECT_EQ(prim_pk_total_size_get(pk), c.size_bits) << "\"fields\" adds no bits";

            Packet *copy = prim_pk_copy(pk);
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(prim_prg_pmo_in_use(c.pool()), pooled0 + 1);
            void *copied = nullptr;
            ASSERT_EQ(prim_pk_nfd_access(copy, "fields", &copied), -1);
            EXPECT_NE(copied, rec);
            EXPECT_EQ(std::memcmp(copied, rec, c.record_size), 0) << "the copy holds every field";
            prim_pk_destroy(copy);
            EXPECT_EQ(prim_prg_pmo_in_use(c.pool()), pooled0) << "the copy's record is back in the pool";
            prim_pk_destroy(pk);
            c.free(nullptr);  // ignored
        });
    }
}

// IP's classifiers read the ports in place from the packet an IP datagram
// carries in "data", changing nothing.
TEST_F(TcpSegSupport, PortsReadInPlaceThroughAnIpDatagram) {
    for (const FormatCase &c : format_cases()) {
        SCOPED_TRACE(c.format);
        run_in_sim([&] {
            Packet *inner = prim_pk_create_fmt(c.format);
            void *rec = c.record(5060, 23);
            ASSERT_EQ(prim_pk_nfd_set(inner, "fields", rec, c.copy, c.free, c.record_size), -1);
            Packet *dgram = prim_pk_create_fmt(IpC_Dgram_Format);
            ASSERT_NE(dgram, nullptr);
            ASSERT_EQ(prim_pk_nfd_set(dgram, IpC_Dgram_Data_Field, inner), -1);

            Packet *carried = nullptr;
            ASSERT_EQ(prim_pk_nfd_access(dgram, IpC_Dgram_Data_Field, &carried), -1);
            void *fields = nullptr;
            ASSERT_EQ(prim_pk_nfd_access(carried, "fields", &fields), -1);
            EXPECT_EQ(fields, rec) << "read in place, not a copy";
            EXPECT_EQ(c.ports(fields), std::make_pair(5060, 23));
            prim_pk_destroy(dgram);
        });
    }
}

}  // namespace
