// The transport packet formats: "tcp_seg_v2" and "udp_dgram_v2" with their
// sizes, the "fields" records and their copy and free procedures, the ports
// read in place from a segment or datagram carried in an IP datagram, the
// header defaults and prints, the segment trace line and the "SACK Option"
// record that each copy of a segment owns.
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

using Lines = std::vector<std::string>;

// Runs body in the first invocation of a one-module simulation; with odb,
// under the debugger, collecting its output there.
void run_in_sim(const std::function<void()> &body, Lines *odb = nullptr) {
    kt::std_library_register();
    tm_reset();
    tm_hooks()["a"] = [&body](TmHookCtx &c) {
        if (c.invocation == 0) body();
    };
    simk::RunOptions o = kt::options_for(kt::Scenario().module("a").text());
    if (odb) {
        o.debug = true;
        o.odb_sink = [odb](const std::string &line) { odb->push_back(line); };
    }
    auto r = simk::run(o);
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

namespace {

Lines pkprint_lines(const TcpT_Seg_Fields *f) {
    PrgT_List *list = prim_prg_list_create();
    tcp_seg_fields_pkprint(f, list);
    return mt::take_lines(list);
}

const Lines fresh_header_lines = {
    "      src_port          int         -1              (16)",
    "      dest_port         int         -1              (16)",
    "      seq_num           int         0               (32)",
    "      ack_num           int         0               (32)",
    "      rcv_win           int         0               (16)",
    "      urgent_pointer    int         0               (16)",
    "      data_length       int         0               (0)",
    "      urg               int         0               (1)",
    "      ack               int         0               (1)",
    "      push              int         0               (1)",
    "      rst               int         0               (1)",
    "      syn               int         0               (1)",
    "      fin               int         0               (1)",
    "      local_key         int         -1              (0)",
    "      remote_key        int         -1              (0)",
};

// A fresh header has no ports and no keys; its print shows every field in
// record order with its nominal width, and the first header of a simulation
// installs that print for "fields", so the kernel's packet print shows it.
TEST_F(TcpSegSupport, FreshHeaderAndItsPrint) {
    Lines fresh, set, odb;
    TcpT_Seg_Fields values{};
    size_t odb_before_print = 0;
    run_in_sim(
        [&] {
            TcpT_Seg_Fields *f = tcp_seg_fdstruct_create();
            values = *f;
            fresh = pkprint_lines(f);
            *f = TcpT_Seg_Fields{1024, 80, (int)4000000000u, 77, 65535, 3, 101, 1, 1, 0, 0, 1, 0, 12, -1};
            set = pkprint_lines(f);
            Packet *seg = prim_pk_create_fmt(TcpC_Seg_Format);
            ASSERT_EQ(prim_pk_nfd_set(seg, TcpC_Seg_Fields_Field, f, tcp_seg_fdstruct_copy, tcp_seg_fdstruct_destroy,
                                      sizeof *f),
                      -1);
            odb_before_print = odb.size();
            prim_pk_print(seg);
            prim_pk_destroy(seg);
        },
        &odb);
    const TcpT_Seg_Fields expect_fresh = {-1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1};
    EXPECT_EQ(std::memcmp(&values, &expect_fresh, sizeof values), 0);
    EXPECT_EQ(fresh, fresh_header_lines);
    ASSERT_EQ(set.size(), 15u);
    EXPECT_EQ(set[0], "      src_port          int         1024            (16)");
    EXPECT_EQ(set[2], "      seq_num           int         -294967296      (32)");
    EXPECT_EQ(set[6], "      data_length       int         101             (0)");
    EXPECT_EQ(set[13], "      local_key         int         12              (0)");
    Lines printed(odb.begin() + static_cast<long>(odb_before_print), odb.end());
    for (const std::string &line : set) {
        bool found = false;
        for (const std::string &p : printed) found = found || p.find(line) != std::string::npos;
        EXPECT_TRUE(found) << "the packet print lacks: " << line;
    }
}

// The trace line of a segment: ACK number only with ACK, the flag words in
// their fixed order, and the data octets without the SYN and FIN octets.
TEST_F(TcpSegSupport, SegmentTraceLine) {
    struct Case {
        const char *prefix;
        unsigned seq, ack, length;
        int flags;
        const char *expect;
    };
    const int syn = TcpC_Flag_Syn, ack = TcpC_Flag_Ack, fin = TcpC_Flag_Fin, rst = TcpC_Flag_Rst;
    const std::vector<Case> cases = {
        {"Sending -->", 100, 999, 1, syn, "Sending --> <SEQ = 100> <CTL = SYN>"},
        {"Sending -->", 100, 0, 101, syn, "Sending --> <SEQ = 100> <CTL = SYN> <DATA: 100 bytes>"},
        {"Sending -->", 5000, 101, 101, syn | ack,
         "Sending --> <SEQ = 5000> <ACK = 101> <CTL = SYN ACK> <DATA: 100 bytes>"},
        {"Receiving <--", 7000, 300, 1, fin | ack, "Receiving <-- <SEQ = 7000> <ACK = 300> <CTL = ACK FIN>"},
        {"Receiving <--", 7000, 0, 1, fin, "Receiving <-- <SEQ = 7000> <CTL = FIN>"},
        {"Sending -->", 0, 0, 0, rst, "Sending --> <SEQ = 0> <CTL = RST>"},
        {"Sending -->", 0, 4000000000u, 0, rst | ack, "Sending --> <SEQ = 0> <ACK = 4000000000> <CTL = ACK RST>"},
        {"Receiving <--", 1, 2, 0, ack, "Receiving <-- <SEQ = 1> <ACK = 2> <CTL = ACK>"},
        {"Sending -->", 4294967295u, 0, 536, ack | TcpC_Flag_Psh,
         "Sending --> <SEQ = 4294967295> <ACK = 0> <CTL = ACK PSH> <DATA: 536 bytes>"},
        {"x", 1, 1, 12, 0x3f, "x <SEQ = 1> <ACK = 1> <CTL = SYN ACK FIN RST PSH URG> <DATA: 10 bytes>"},
        {"x", 1, 0, 0, 0, "x <SEQ = 1> <CTL =>"},
        // A length that cannot hold the SYN and FIN shows no data (it does not
        // wrap around).
        {"x", 1, 0, 1, syn | fin, "x <SEQ = 1> <CTL = SYN FIN>"},
        {"x", 1, 0, 0, syn, "x <SEQ = 1> <CTL = SYN>"},
    };
    Lines odb;
    size_t start = 0;
    run_in_sim(
        [&] {
            start = odb.size();
            for (const Case &c : cases) tcp_seg_msg_print(c.prefix, c.seq, c.ack, c.length, c.flags);
        },
        &odb);
    ASSERT_EQ(odb.size() - start, cases.size());
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(odb[start + i], std::string("  ") + cases[i].expect);
}

// Only a carried packet counts in a segment's or datagram's size: "fields"
// and the options add nothing (the SACK code adds the option's 64 bits per
// block itself). A datagram's length is its total size once "data" is set.
TEST_F(TcpSegSupport, OnlyTheCarriedPacketCountsInTheSize) {
    run_in_sim([] {
        Packet *seg = prim_pk_create_fmt(TcpC_Seg_Format);
        ASSERT_NE(seg, nullptr);
        TcpT_Seg_Fields *f = tcp_seg_fdstruct_create();
        ASSERT_EQ(
            prim_pk_nfd_set(seg, TcpC_Seg_Fields_Field, f, tcp_seg_fdstruct_copy, tcp_seg_fdstruct_destroy, sizeof *f),
            -1);
        ASSERT_EQ(prim_pk_nfd_set(seg, TcpC_Seg_Mss_Option_Field, 1460), -1);
        ASSERT_EQ(prim_pk_nfd_set(seg, TcpC_Seg_Wnd_Scale_Option_Field, 14), -1);
        ASSERT_EQ(prim_pk_nfd_set(seg, TcpC_Seg_Sack_Permit_Option_Field, 1), -1);
        TcpT_Sack_Option *opt = tcp_sack_option_create(2);
        ASSERT_NE(opt, nullptr);
        ASSERT_EQ(prim_pk_nfd_set(seg, TcpC_Seg_Sack_Option_Field, opt, tcp_sack_option_copy, tcp_sack_option_destroy,
                                  sizeof *opt),
                  -1);
        EXPECT_EQ(prim_pk_total_size_get(seg), TcpC_Seg_Header_Bits);
        ASSERT_EQ(prim_pk_nfd_set(seg, TcpC_Seg_Data_Field, prim_pk_create(800)), -1);
        EXPECT_EQ(prim_pk_total_size_get(seg), TcpC_Seg_Header_Bits + 800);
        EXPECT_EQ(prim_pk_nfd_is_set(seg, TcpC_Seg_Mss_Option_Field), 1);
        prim_pk_destroy(seg);

        // A datagram around a 1000-octet application packet.
        Packet *dgram = prim_pk_create_fmt(UdpC_Dgram_Format);
        ASSERT_NE(dgram, nullptr);
        EXPECT_EQ(prim_pk_total_size_get(dgram), UdpC_Dgram_Header_Bits);
        ASSERT_EQ(prim_pk_nfd_set(dgram, UdpC_Dgram_Data_Field, prim_pk_create(8000)), -1);
        UdpT_Dgram_Fields *u = udp_dgram_fdstruct_create();
        EXPECT_EQ(u->src_port, -1);
        EXPECT_EQ(u->dest_port, -1);
        u->length = (int)prim_pk_total_size_get(dgram);
        ASSERT_EQ(prim_pk_nfd_set(dgram, UdpC_Dgram_Fields_Field, u, udp_dgram_fdstruct_copy,
                                  udp_dgram_fdstruct_destroy, sizeof *u),
                  -1);
        EXPECT_EQ(prim_pk_total_size_get(dgram), 8000 + UdpC_Dgram_Header_Bits);
        UdpT_Dgram_Fields *read = nullptr;
        ASSERT_EQ(prim_pk_nfd_access(dgram, UdpC_Dgram_Fields_Field, &read), -1);
        EXPECT_EQ(read->length, 8000 + UdpC_Dgram_Header_Bits);
        EXPECT_EQ(read->checksum, 0);
        prim_pk_destroy(dgram);
    });
}

// Each copy of a segment owns its "SACK Option" record and block array:
// destroying original and copy in either order, or taking the option out of
// one and freeing it after both are gone, reads and frees nothing twice
// (the sanitizer build checks), and the fixture finds no block left.
TEST_F(TcpSegSupport, EachCopyOwnsItsSackOption) {
    const TcpT_Sack_Option_Block blocks[4] = {{2000, 3000}, {5000, 6000}, {8000, 8500}, {4294967000u, 100}};
    for (int order = 0; order < 3; ++order) {
        SCOPED_TRACE(order);
        run_in_sim([&] {
            Packet *seg = prim_pk_create_fmt(TcpC_Seg_Format);
            TcpT_Sack_Option *opt = tcp_sack_option_create(4);
            ASSERT_NE(opt, nullptr);
            ASSERT_EQ(opt->block_count, 4);
            for (int i = 0; i < 4; ++i) opt->blocks[i] = blocks[i];
            ASSERT_EQ(prim_pk_nfd_set(seg, TcpC_Seg_Sack_Option_Field, opt, tcp_sack_option_copy,
                                      tcp_sack_option_destroy, sizeof *opt),
                      -1);
            Packet *copy = prim_pk_copy(seg);
            ASSERT_NE(copy, nullptr);
            TcpT_Sack_Option *copied = nullptr;
            ASSERT_EQ(prim_pk_nfd_access(copy, TcpC_Seg_Sack_Option_Field, &copied), -1);
            ASSERT_NE(copied, nullptr);
            EXPECT_NE(copied, opt);
            EXPECT_NE(copied->blocks, opt->blocks);
            ASSERT_EQ(copied->block_count, 4);
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(copied->blocks[i].left_edge, blocks[i].left_edge) << i;
                EXPECT_EQ(copied->blocks[i].right_edge, blocks[i].right_edge) << i;
            }
            if (order == 0) {
                prim_pk_destroy(seg);
                prim_pk_destroy(copy);
            } else if (order == 1) {
                prim_pk_destroy(copy);
                prim_pk_destroy(seg);
            } else {
                TcpT_Sack_Option *taken = nullptr;
                ASSERT_EQ(prim_pk_nfd_get(copy, TcpC_Seg_Sack_Option_Field, &taken), -1);
                prim_pk_destroy(seg);
                prim_pk_destroy(copy);
                EXPECT_EQ(taken->blocks[3].right_edge, 100u) << "the taken option outlives both segments";
                tcp_sack_option_destroy(taken);
            }
        });
    }
}

// An option holds 1 to 4 blocks.
TEST_F(TcpSegSupport, SackOptionBlockCounts) {
    run_in_sim([] {
        EXPECT_EQ(tcp_sack_option_create(0), nullptr);
        EXPECT_EQ(tcp_sack_option_create(5), nullptr);
        EXPECT_EQ(tcp_sack_option_create(-1), nullptr);
        for (int n = 1; n <= TcpC_Sack_Option_Max_Blocks; ++n) {
            TcpT_Sack_Option *opt = tcp_sack_option_create(n);
            ASSERT_NE(opt, nullptr);
            EXPECT_EQ(opt->block_count, n);
            EXPECT_EQ(opt->blocks[n - 1].right_edge, 0u);
            tcp_sack_option_destroy(opt);
        }
        tcp_sack_option_destroy(nullptr);
    });
}

}  // namespace
