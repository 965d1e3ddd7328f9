// Datagram reassembly: fragments in any order, the final fragment's ICI on
// the whole datagram, the 120 s timeout, sources kept apart, the duplicate
// rule, the table print, and every record and ICI released.
#include <dlfcn.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ip_dgram_sup.h"
#include "ip_frag_sup.h"
#include "kernel_test_support.h"
#include "model_test_support.h"

namespace {

using mt::addr;

Pmohandle frag_pool() { return prim_prg_pmo_define("ip frag file", sizeof(IpT_Frag_Record), 32); }
Pmohandle fields_pool() { return prim_prg_pmo_define("IP datagram packet fields", sizeof(IpT_Dgram_Fields), 1000); }
Pmohandle rte_ind_pool() {
    return prim_prg_pmo_define("IP route indication ICI fields", sizeof(IpT_Rte_Ind_Ici_Fields), 128);
}

IpT_Dgram_Fields *fields_of(Packet *pk) {
    IpT_Dgram_Fields *f = nullptr;
    prim_pk_nfd_access(pk, IpC_Dgram_Fields_Field, &f);
    return f;
}

// A whole datagram of payload bytes from src.
Packet *datagram(IpT_Address src, int ident, int bytes) {
    Packet *pk = prim_pk_create_fmt(IpC_Dgram_Format);
    prim_pk_bulk_size_set(pk, bytes * 8);
    IpT_Dgram_Fields *f = ip_dgram_fdstruct_create();
    f->orig_len = bytes;
    f->frag_len = bytes;
    f->ident = ident;
    f->src_addr = src;
    f->frag = 0;
    prim_pk_nfd_set(pk, IpC_Dgram_Fields_Field, f, ip_dgram_fdstruct_copy, ip_dgram_fdstruct_destroy, sizeof *f);
    return pk;
}

// Attaches a route indication whose major port marks the packet.
void attach_indication(Packet *pk, int mark) {
    Ici *ici = prim_ici_create(IpC_Rte_Ind_Ici_Format);
    IpT_Rte_Ind_Ici_Fields *r = ip_rte_ind_ici_fdstruct_create();
    r->major_port_received = mark;
    prim_ici_attr_set(ici, IpC_Rte_Ind_Ici_Attr, (void *)r);
    prim_pk_ici_set(pk, ici);
}

int indication_mark(Packet *pk) {
    Ici *ici = prim_pk_ici_get(pk);
    if (ici == nullptr) return -100;
    void *r = nullptr;
    prim_ici_attr_get(ici, IpC_Rte_Ind_Ici_Attr, &r);
    return r ? static_cast<IpT_Rte_Ind_Ici_Fields *>(r)->major_port_received : -200;
}

// The fragments the fragmenting code makes of whole at an MTU: copies with
// the header's frag_len cut to what each carries (frag 1), the last holding
// the whole datagram in "ip_dgram"; each with a route indication marked
// with its number (1, 2, ...). Consumes whole.
std::vector<Packet *> fragments(Packet *whole, const std::vector<int> &lens) {
    std::vector<Packet *> out;
    for (size_t i = 0; i < lens.size(); i++) {
        Packet *frag = prim_pk_copy(whole);
        IpT_Dgram_Fields *f = fields_of(frag);
        f->frag_len = lens[i];
        f->frag = 1;
        prim_pk_bulk_size_set(frag, lens[i] * 8);
        if (i + 1 == lens.size()) prim_pk_nfd_set(frag, IpC_Dgram_Whole_Field, whole);
        attach_indication(frag, (int)i + 1);
        out.push_back(frag);
    }
    return out;
}

// Consumes a datagram handed back by reassembly.
void deliver(Packet *pk) {
    ip_frag_sup_frag_ici_destroy(pk);
    prim_pk_destroy(pk);
}

// A 1500-byte datagram (1480 payload bytes after its 20-byte header) at MTU
// 576: 556 payload bytes per fragment.
const std::vector<int> mtu576 = {556, 556, 368};

std::vector<std::string> g_odb;

// Runs body over the hook invocations of one module (invocation 0 at time
// 0 first); every pooled record it takes must be back at the end.
void run_in_sim(const std::function<void(int)> &body, const std::vector<std::string> &labels = {"ip_frag_test"}) {
    kt::std_library_register();
    tm_reset();
    g_odb.clear();
    static int f0, r0, d0;
    tm_hooks()["a"] = [&body](TmHookCtx &c) {
        if (c.invocation == 0) {
            kt::std_library_reset();
            f0 = prim_prg_pmo_in_use(frag_pool());
            r0 = prim_prg_pmo_in_use(rte_ind_pool());
            d0 = prim_prg_pmo_in_use(fields_pool());
        }
        body(c.invocation);
    };
    kt::Scenario s;
    s.module("a");
    s.duration = 500.0;
    auto o = kt::options_for(s.text());
    o.trace_labels = labels;
    o.odb_sink = [](const std::string &line) { g_odb.push_back(line); };
    testing::internal::CaptureStderr();
    auto r = simk::run(o);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    EXPECT_EQ(prim_prg_pmo_in_use(frag_pool()), f0) << "reassembly records left";
    EXPECT_EQ(prim_prg_pmo_in_use(rte_ind_pool()), r0) << "route indications left";
    EXPECT_EQ(prim_prg_pmo_in_use(fields_pool()), d0) << "headers left";
}

class IpFragSup : public kt::KernelTest {};

// Whatever the order, the datagram comes back at the last fragment, whole
// (1480 payload bytes, not a fragment), with the final fragment's indication; the
// others' indications are released.
TEST_F(IpFragSup, FragmentsInAnyOrder) {
    std::vector<int> order = {1, 2, 3};
    do {
        run_in_sim([&order](int inv) {
            if (inv != 0) return;
            IpT_Frag_Table *table = ip_frag_sup_setup();
            Packet *whole = datagram(addr(10, 0, 0, 1), 9, 1480);
            const int whole_id = prim_pk_id(whole);
            std::vector<Packet *> frags = fragments(whole, mtu576);
            for (size_t k = 0; k < order.size(); k++) {
                Packet *got = ip_frag_sup_insert(table, frags[(size_t)order[k] - 1]);
                if (k + 1 < order.size()) {
                    EXPECT_EQ(got, nullptr) << "after fragment " << order[k];
                    continue;
                }
                ASSERT_NE(got, nullptr);
                EXPECT_EQ(prim_pk_id(got), whole_id);
                EXPECT_EQ(fields_of(got)->frag_len, 1480);
                EXPECT_EQ(indication_mark(got), 3) << "the final fragment's ICI";
                deliver(got);
            }
            EXPECT_EQ(prim_prg_list_size(table->frag_list), 0);
            ip_frag_sup_table_destroy(table);
        });
    } while (std::next_permutation(order.begin(), order.end()));
}

// Not a fragment: handed back unchanged, table untouched.
TEST_F(IpFragSup, UnfragmentedDatagramPassesThrough) {
    run_in_sim([](int inv) {
        if (inv != 0) return;
        IpT_Frag_Table *table = ip_frag_sup_setup();
        Packet *pk = datagram(addr(10, 0, 0, 1), 1, 200);
        attach_indication(pk, 7);
        EXPECT_EQ(ip_frag_sup_insert(table, pk), pk);
        EXPECT_EQ(indication_mark(pk), 7);
        EXPECT_EQ(prim_prg_list_size(table->frag_list), 0);
        deliver(pk);
        ip_frag_sup_table_destroy(table);
    });
}

// The first fragment (the final one, holding the whole datagram) at 0 s; a
// fragment at 120.0 s still joins; an unfragmented datagram at 120.5 s
// passes and leaves the stale records; the last fragment at 120.5 s
// discards its own (with the whole datagram and its ICI) and the other
// stale record next to it, and starts anew.
TEST_F(IpFragSup, TimeoutJoinsAtBoundaryAndDiscardsAfter) {
    static IpT_Frag_Table *table;
    static std::vector<Packet *> frags;
    run_in_sim(
        [](int inv) {
            auto rec = [](int pos) {
                return static_cast<IpT_Frag_Record *>(prim_prg_list_access(table->frag_list, pos));
            };
            if (inv == 0) {
                table = ip_frag_sup_setup();
                frags = fragments(datagram(addr(10, 0, 0, 1), 4, 1480), mtu576);
                EXPECT_EQ(ip_frag_sup_insert(table, frags[2]), nullptr);
                ASSERT_EQ(prim_prg_list_size(table->frag_list), 1);
                EXPECT_NE(rec(0)->whole_dgram, nullptr);
                // A second datagram under way, next to the first in the table.
                std::vector<Packet *> other = fragments(datagram(addr(10, 0, 0, 1), 5, 1480), mtu576);
                EXPECT_EQ(ip_frag_sup_insert(table, other[0]), nullptr);
                deliver(other[1]);
                deliver(other[2]);
                prim_intrpt_schedule_self(120.0, 1);
                prim_intrpt_schedule_self(120.5, 2);
            } else if (inv == 1) {
                EXPECT_EQ(ip_frag_sup_insert(table, frags[0]), nullptr);
                ASSERT_EQ(prim_prg_list_size(table->frag_list), 2);
                EXPECT_EQ(rec(0)->bytes_rcvd, 368 + 556) << "joined at 120.0 s";
                EXPECT_EQ(rec(0)->first_arrival, 0.0);
            } else if (inv == 2) {
                Packet *plain = datagram(addr(10, 0, 0, 1), 4, 100);
                EXPECT_EQ(ip_frag_sup_insert(table, plain), plain);
                deliver(plain);
                EXPECT_EQ(prim_prg_list_size(table->frag_list), 2) << "stale records stay until a walk";
                g_odb.clear();
                EXPECT_EQ(ip_frag_sup_insert(table, frags[1]), nullptr);
                ASSERT_EQ(prim_prg_list_size(table->frag_list), 1) << "both stale records discarded";
                EXPECT_EQ(rec(0)->bytes_rcvd, 556);
                EXPECT_EQ(rec(0)->bytes_expected, 1480);
                EXPECT_EQ(rec(0)->whole_dgram, nullptr);
                EXPECT_EQ(rec(0)->first_arrival, 120.5);
                ip_frag_sup_table_destroy(table);
            }
        },
        {"ip_frag"});
    const std::string out = kt::joined(g_odb);
    EXPECT_NE(out.find("Datagram record (4) is discarded."), std::string::npos) << out;
    EXPECT_NE(out.find("Datagram record (5) is discarded."), std::string::npos) << out;
    EXPECT_NE(out.find("This datagram has not been completed before the timeout expires."), std::string::npos) << out;
    EXPECT_NE(out.find("is first of several"), std::string::npos) << out;
}

// One identification from two sources: two records, each completed by its
// own fragments with its own datagram.
TEST_F(IpFragSup, TwoSourcesKeptApart) {
    run_in_sim([](int inv) {
        if (inv != 0) return;
        IpT_Frag_Table *table = ip_frag_sup_setup();
        Packet *wa = datagram(addr(10, 0, 0, 1), 5, 1480), *wb = datagram(addr(10, 0, 0, 2), 5, 1480);
        const int ida = prim_pk_id(wa), idb = prim_pk_id(wb);
        std::vector<Packet *> a = fragments(wa, mtu576), b = fragments(wb, mtu576);
        EXPECT_EQ(ip_frag_sup_insert(table, a[0]), nullptr);
        EXPECT_EQ(ip_frag_sup_insert(table, b[2]), nullptr);
        EXPECT_EQ(ip_frag_sup_insert(table, b[0]), nullptr);
        EXPECT_EQ(ip_frag_sup_insert(table, a[2]), nullptr);
        EXPECT_EQ(prim_prg_list_size(table->frag_list), 2);
        Packet *got_b = ip_frag_sup_insert(table, b[1]);
        ASSERT_NE(got_b, nullptr);
        EXPECT_EQ(prim_pk_id(got_b), idb);
        EXPECT_EQ(fields_of(got_b)->src_addr, addr(10, 0, 0, 2));
        Packet *got_a = ip_frag_sup_insert(table, a[1]);
        ASSERT_NE(got_a, nullptr);
        EXPECT_EQ(prim_pk_id(got_a), ida);
        deliver(got_a);
        deliver(got_b);
        ip_frag_sup_table_destroy(table);
    });
}

// Completion counts bytes only. A 1112-byte datagram at MTU 576 comes in
// two 556-byte fragments: a duplicate first fragment completes the record
// without the whole datagram (none returned), and the final fragment then
// starts a new record. With three fragments a duplicate overshoots the
// count and the datagram never completes.
TEST_F(IpFragSup, DuplicateBytesCountAgain) {
    run_in_sim([](int inv) {
        if (inv != 0) return;
        IpT_Frag_Table *table = ip_frag_sup_setup();
        std::vector<Packet *> two = fragments(datagram(addr(10, 0, 0, 1), 1, 1112), {556, 556});
        Packet *dup = prim_pk_copy(two[0]);
        attach_indication(dup, 11);
        EXPECT_EQ(ip_frag_sup_insert(table, two[0]), nullptr);
        EXPECT_EQ(ip_frag_sup_insert(table, dup), nullptr);
        EXPECT_EQ(prim_prg_list_size(table->frag_list), 0) << "completed by the count, without a datagram";
        EXPECT_EQ(ip_frag_sup_insert(table, two[1]), nullptr);
        ASSERT_EQ(prim_prg_list_size(table->frag_list), 1);
        auto *rec = static_cast<IpT_Frag_Record *>(prim_prg_list_access(table->frag_list, 0));
        EXPECT_EQ(rec->bytes_rcvd, 556);
        EXPECT_NE(rec->whole_dgram, nullptr);

        std::vector<Packet *> three = fragments(datagram(addr(10, 0, 0, 1), 2, 1480), mtu576);
        Packet *dup2 = prim_pk_copy(three[1]);
        attach_indication(dup2, 12);
        for (Packet *p : {three[0], three[1], dup2, three[2]}) EXPECT_EQ(ip_frag_sup_insert(table, p), nullptr);
        ASSERT_EQ(prim_prg_list_size(table->frag_list), 2);
        rec = static_cast<IpT_Frag_Record *>(prim_prg_list_access(table->frag_list, 1));
        EXPECT_EQ(rec->bytes_rcvd, 2036);
        ip_frag_sup_table_destroy(table);  // releases both held datagrams and their ICIs
    });
}

// The trace of an insertion and the table print.
TEST_F(IpFragSup, TraceAndPrint) {
    static std::vector<int> ids;
    static IpT_Frag_Table *table;
    static std::vector<Packet *> f;
    run_in_sim(
        [](int inv) {
            if (inv == 0) {
                table = ip_frag_sup_setup();
                f = fragments(datagram(addr(10, 0, 0, 1), 3, 1480), mtu576);
                ids.clear();
                for (Packet *p : f) ids.push_back(prim_pk_id(p));
                ip_frag_sup_insert(table, f[2]);
                ip_frag_sup_insert(table, f[0]);
                prim_intrpt_schedule_self(2.5, 1);
            } else if (inv == 1) {
                ip_frag_sup_print(table);
                Packet *got = ip_frag_sup_insert(table, f[1]);
                ASSERT_NE(got, nullptr);
                deliver(got);
                g_odb.push_back("-- empty");
                ip_frag_sup_print(table);
                g_odb.push_back("-- none");
                ip_frag_sup_print(nullptr);
                ip_frag_sup_table_destroy(table);
            }
        },
        {"ip_frag"});
    const std::string out = kt::joined(g_odb);
    auto has = [&out](const std::string &s) { return out.find(s) != std::string::npos; };
    const std::string i3 = std::to_string(ids[2]), i1 = std::to_string(ids[0]), i2 = std::to_string(ids[1]);
    EXPECT_TRUE(has("insert pk (" + i3 + ") into reassembly table")) << out;
    EXPECT_TRUE(has("fragment pk (" + i3 + ") is first of several")) << out;
    EXPECT_TRUE(has("fragment pk (" + i1 + ") adds to previous frags")) << out;
    EXPECT_TRUE(has("fragment pk (" + i2 + ") adds to previous frags")) << out;
    EXPECT_TRUE(has("pk (" + i2 + ") is completing fragment")) << out;
    EXPECT_TRUE(
        has("State of Reassembly Table:\n*\nentry 0: src (10.0.0.1) id (3)\n"
            "bytes_rcvd (924), bytes_expected (1480)\nencap packet rcvd: YES\n"
            "Reassembly timeout: 2.500000\n"))
        << out;
    const size_t empty = out.find("-- empty\n");
    ASSERT_NE(empty, std::string::npos);
    EXPECT_EQ(out.substr(empty), "-- empty\n*\nState of Reassembly Table:\n-- none\n") << "empty table: heading only";
}

}  // namespace
