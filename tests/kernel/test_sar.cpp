// Segmentation and reassembly buffers: cuts, flushes and labels of the
// source and labelled kinds, reassembly of originals (stale partial ones,
// duplicates, two receivers), segments of segments, what an original keeps
// through the TCP path, the run-ending errors, and a seeded property run of
// a lossy, reordering transfer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kcore.h"
#include "kernel_test_support.h"

using namespace kt;

namespace {

// A structure field whose live records are counted.
int g_recs_live = 0;
void *rec_copy(const void *rec, size_t size) {
    ++g_recs_live;
    void *c = std::malloc(size);
    std::memcpy(c, rec, size);
    return c;
}
void rec_free(void *rec) {
    --g_recs_live;
    std::free(rec);
}

const PrimT_Pk_Field_Def kAppFields[] = {{"seq", PRIMC_FD_TYPE_INTEGER, 32}, {"rec", PRIMC_FD_TYPE_STRUCT, 0}};

class Sar : public KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        prim_pk_format_define("tsar_app", 0, kAppFields, 2);
        g_recs_live = 0;
    }
    void TearDown() override {
        EXPECT_EQ(g_recs_live, 0) << "structure records leaked or freed twice";
        KernelTest::TearDown();
    }

    // Returns a new "tsar_app" packet of `bits` bits carrying seq in its
    // field and in a structure, remembered under `name` for contents().
    Packet *app(const std::string &name, Pk_Size bits, int seq = 0) {
        Packet *pk = prim_pk_create_fmt("tsar_app");
        prim_pk_nfd_set(pk, "seq", seq);
        int *rec = static_cast<int *>(std::malloc(sizeof(int)));
        ++g_recs_live;
        *rec = seq * 7;
        prim_pk_nfd_set(pk, "rec", rec, rec_copy, rec_free, sizeof(int));
        prim_pk_total_size_set(pk, bits);
        names[prim_pk_id(pk)] = name;
        return pk;
    }

    // What a buffer holds, from its print: "A0-99@10" for bits 0..99 of
    // original A under label 10 (labelled buffers, with `labels`), "A0-49!"
    // for received bits of a complete original (reassembly buffers).
    std::string contents(Sarhandle buf, bool labels = false) {
        ::testing::internal::CaptureStdout();
        prim_sar_buf_print(buf);
        const std::string out = ::testing::internal::GetCapturedStdout();
        std::string text;
        size_t pos = 0;
        while (pos < out.size()) {
            const size_t nl = out.find('\n', pos);
            const std::string line = out.substr(pos, nl - pos);
            pos = nl + 1;
            const int id = std::atoi(line.c_str() + line.find("packet ") + 7);
            std::string item = names.count(id) ? names[id] : "#" + std::to_string(id);
            const size_t bits = line.find(": bits ");
            if (bits == std::string::npos) {
                item += "-";  // an empty original
            } else {
                long long lo = 0, hi = 0;
                std::sscanf(line.c_str() + bits, ": bits %lld..%lld", &lo, &hi);
                item += std::to_string(lo) + "-" + std::to_string(hi);
            }
            const size_t label = line.find(", label ");
            if (labels && label != std::string::npos) item += "@" + line.substr(label + 8);
            if (line.find(", complete") != std::string::npos) item += "!";
            text += (text.empty() ? "" : " ") + item;
        }
        return text;
    }

    // The bits a segment carries, in contents() form; consumes seg (NULL: "none").
    std::string carried(Packet *seg) {
        if (seg == nullptr) return "none";
        Sarhandle b = prim_sar_buf_create(1, 0);
        prim_sar_rsgbuf_seg_insert(b, seg, 0);
        std::string text = contents(b);
        prim_sar_buf_destroy(b);
        return text;
    }

    std::map<int, std::string> names;
};

int seq_of(Packet *pk) {
    int seq = -1;
    prim_pk_nfd_access(pk, "seq", &seq);
    return seq;
}

int rec_of(Packet *pk) {
    int *rec = nullptr;
    prim_pk_nfd_access(pk, "rec", &rec);
    return rec ? *rec : -1;
}

// Cuts, accesses and flushes at the front work alike on the source and the
// labelled kinds; sizes out of bounds give the failure answers.
TEST_F(Sar, FrontOperationsOfTheSourceAndLabelledKinds) {
    struct Case {
        const char *name;
        std::function<std::string(Sarhandle)> op;  // what the operation answered
        std::string answer;
        std::string left;  // what the buffer holds afterwards
        Pk_Size size;      // and its size
    };
    auto remove = [this](Pk_Size n) {
        return [this, n](Sarhandle b) { return carried(prim_sar_srcbuf_seg_remove(b, n)); };
    };
    auto access = [this](Pk_Size n) {
        return [this, n](Sarhandle b) { return carried(prim_sar_srcbuf_seg_access(b, n)); };
    };
    auto flush = [](Pk_Size n) {
        return [n](Sarhandle b) { return std::to_string(prim_sar_srcbuf_bits_flush(b, n)); };
    };
    const std::vector<Case> cases = {
        {"cut inside the first original", remove(30), "A0-29", "A30-99 B0-49", 120},
        {"cut across two originals", remove(120), "A0-99 B0-19", "B20-49", 30},
        {"cut larger than the content gives the rest", remove(500), "A0-99 B0-49", "", 0},
        {"cut of no bits", remove(0), "none", "A0-99 B0-49", 150},
        {"cut of negative bits", remove(-8), "none", "A0-99 B0-49", 150},
        {"access leaves size and order", access(120), "A0-99 B0-19", "A0-99 B0-49", 150},
        {"access of no bits", access(0), "none", "A0-99 B0-49", 150},
        {"flush inside", flush(30), "-1", "A30-99 B0-49", 120},
        {"flush of everything", flush(150), "-1", "", 0},
        {"flush past the end answers 0 and empties", flush(151), "0", "", 0},
        {"flush of no bits", flush(0), "-1", "A0-99 B0-49", 150},
        {"flush of negative bits", flush(-1), "0", "A0-99 B0-49", 150},
    };
    for (int kind : {0, 1}) {
        for (const Case &c : cases) {
            Sarhandle b = prim_sar_buf_create(kind, kind == 0 ? 1 : 0);
            if (kind == 0) {
                prim_sar_segbuf_pk_insert(b, app("A", 100), 0);
                prim_sar_segbuf_pk_insert(b, app("B", 50), 4);
            } else {
                prim_sar_rsgbuf_seg_insert(b, app("A", 100), 7);
                prim_sar_rsgbuf_seg_insert(b, app("B", 50), 3);
            }
            EXPECT_EQ(c.op(b), c.answer) << "kind " << kind << ": " << c.name;
            EXPECT_EQ(contents(b), c.left) << "kind " << kind << ": " << c.name;
            EXPECT_EQ(prim_sar_buf_size(b), c.size) << "kind " << kind << ": " << c.name;
            prim_sar_buf_destroy(b);
        }
        Sarhandle empty = prim_sar_buf_create(kind, 0);
        EXPECT_EQ(prim_sar_srcbuf_seg_remove(empty, 10), nullptr);
        EXPECT_EQ(prim_sar_srcbuf_seg_access(empty, 10), nullptr);
        EXPECT_EQ(prim_sar_srcbuf_bits_flush(empty, 1), 0);
        EXPECT_EQ(prim_sar_srcbuf_bits_flush(empty, 0), -1);
        prim_sar_buf_destroy(empty);
    }
}

// Labels of a labelled buffer: found (-1) with start and length, or not
// found (0) with both -1; the most recent of a repeated label; a label
// kept by what a flush or a middle cut leaves; flushes in the middle.
TEST_F(Sar, LabelsAndMiddleFlushes) {
    struct Range {
        int answer;
        Pk_Size start, len;
        bool operator==(const Range &o) const { return answer == o.answer && start == o.start && len == o.len; }
    };
    struct Case {
        const char *name;
        std::function<int(Sarhandle)> before;  // answer of the change made first (-1 for none)
        int answer;
        uint32_t label;
        Range range;
        std::string left;
    };
    auto none = [](Sarhandle) { return -1; };
    auto flush = [](Pk_Size n) { return [n](Sarhandle b) { return prim_sar_srcbuf_bits_flush(b, n); }; };
    auto flush_abs = [](Pk_Size at, Pk_Size n) {
        return [at, n](Sarhandle b) { return prim_sar_rsgbuf_bits_flush_abs(b, at, n); };
    };
    const std::string all = "A0-99@10 B0-49@20 C0-79@10";
    const std::vector<Case> cases = {
        {"a label held once", none, -1, 20, {-1, 100, 50}, all},
        {"a repeated label finds the most recent piece", none, -1, 10, {-1, 150, 80}, all},
        {"an unknown label", none, -1, 99, {0, -1, -1}, all},
        {"a label after a flush of the head counts from the new front",
         flush(120),
         -1,
         20,
         {-1, 0, 30},
         "B20-49@20 C0-79@10"},
        {"a label whose bits are all flushed", flush(150), -1, 20, {0, -1, -1}, "C0-79@10"},
        {"the older piece of a label once the newer is cut out",
         flush_abs(150, 80),
         -1,
         10,
         {-1, 0, 100},
         "A0-99@10 B0-49@20"},
        {"a middle flush across two pieces", flush_abs(90, 20), -1, 20, {-1, 90, 40}, "A0-89@10 B10-49@20 C0-79@10"},
        {"a middle flush inside one piece keeps its label on both parts",
         flush_abs(110, 10),
         -1,
         20,
         {-1, 100, 40},
         "A0-99@10 B0-9@20 B20-49@20 C0-79@10"},
        {"a flush at the end", flush_abs(200, 30), -1, 10, {-1, 150, 50}, "A0-99@10 B0-49@20 C0-49@10"},
        {"a flush from the front", flush_abs(0, 110), -1, 20, {-1, 0, 40}, "B10-49@20 C0-79@10"},
        {"a flush past the end removes nothing", flush_abs(200, 31), 0, 20, {-1, 100, 50}, all},
        {"a flush of a negative range removes nothing", flush_abs(-1, 5), 0, 20, {-1, 100, 50}, all},
        {"a flush of negative bits removes nothing", flush_abs(5, -1), 0, 20, {-1, 100, 50}, all},
    };
    for (const Case &c : cases) {
        Sarhandle b = prim_sar_buf_create(1, 4);
        prim_sar_rsgbuf_seg_insert(b, app("A", 100), 10);
        prim_sar_rsgbuf_seg_insert(b, app("B", 50), 20);
        prim_sar_rsgbuf_seg_insert(b, app("C", 80), 10);
        EXPECT_EQ(c.before(b), c.answer) << c.name;
        Range r{0, 0, 0};
        r.answer = prim_sar_rsgbuf_lbl_seg_range_get(b, c.label, &r.start, &r.len);
        EXPECT_TRUE(r == c.range) << c.name << ": answered " << r.answer << " start " << r.start << " len " << r.len;
        EXPECT_EQ(contents(b, true), c.left) << c.name;
        prim_sar_buf_destroy(b);
    }
}

// The print: one line per piece, on standard output.
TEST_F(Sar, PrintShowsEveryPiece) {
    Sarhandle lab = prim_sar_buf_create(1, 0), rsm = prim_sar_buf_create(2, 0);
    Packet *a = app("A", 100), *b = prim_pk_create(0);
    const int a_id = prim_pk_id(a), b_id = prim_pk_id(b);
    prim_sar_rsgbuf_seg_insert(lab, a, 4000000000u);
    prim_sar_rsgbuf_seg_insert(lab, b, 1);
    prim_sar_rsmbuf_seg_insert(rsm, prim_sar_srcbuf_seg_remove(lab, 30));
    ::testing::internal::CaptureStdout();
    prim_sar_buf_print(lab);
    prim_sar_buf_print(rsm);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "    packet " + std::to_string(a_id) + " \"tsar_app\": bits 30..99 of 100, label 4000000000\n" +
                  "    packet " + std::to_string(b_id) + " \"\": no bits of 0, label 1\n" + "    packet " +
                  std::to_string(a_id) + " \"tsar_app\": bits 0..29 of 100 received\n");
    prim_sar_buf_destroy(lab);
    prim_sar_buf_destroy(rsm);
}

// Reassembly: bits count once, incomplete originals never hold back
// complete ones, the earliest first bit comes out first, and the packet
// that comes out is the original itself only when nothing else refers to it.
TEST_F(Sar, ReassemblyOfWholeOriginals) {
    Sarhandle src = prim_sar_buf_create(0, 1);
    Packet *a = app("A", 100, 1);
    const int a_id = prim_pk_id(a);
    prim_sar_segbuf_pk_insert(src, a, 0);
    prim_sar_segbuf_pk_insert(src, app("B", 60, 2), 0);
    Sarhandle rsm = prim_sar_buf_create(2, 0);
    EXPECT_EQ(prim_sar_rsmbuf_pk_remove(rsm), nullptr);

    Packet *a_head = prim_sar_srcbuf_seg_remove(src, 50);
    prim_sar_rsmbuf_seg_insert(rsm, prim_pk_copy(a_head));
    prim_sar_rsmbuf_seg_insert(rsm, a_head);  // a duplicate: nothing counts twice
    EXPECT_EQ(prim_sar_buf_size(rsm), 50);
    EXPECT_EQ(prim_sar_rsmbuf_pk_count(rsm), 0);
    EXPECT_EQ(prim_sar_rsmbuf_pk_remove(rsm), nullptr) << "only a partial original is held";

    prim_sar_rsmbuf_seg_insert(rsm, app("C", 40, 3));      // a whole packet is complete at once
    Packet *b_seg = prim_sar_srcbuf_seg_access(src, 110);  // A50-99 B0-59; src keeps its copy
    prim_sar_rsmbuf_seg_insert(rsm, b_seg);
    EXPECT_EQ(contents(rsm), "A0-99! C0-39! B0-59!");
    EXPECT_EQ(prim_sar_buf_size(rsm), 200);
    EXPECT_EQ(prim_sar_rsmbuf_pk_count(rsm), 3);

    // A's first bit arrived first, C's next: that order, whatever completed first.
    Packet *out_a = prim_sar_rsmbuf_pk_remove(rsm);
    EXPECT_EQ(seq_of(out_a), 1);
    EXPECT_NE(prim_pk_id(out_a), a_id) << "the source still holds A's bits: a copy comes out";
    Packet *out_c = prim_sar_rsmbuf_pk_remove(rsm);
    EXPECT_EQ(seq_of(out_c), 3);
    EXPECT_EQ(names[prim_pk_id(out_c)], "C") << "nothing else refers to C: it comes out itself";
    EXPECT_EQ(prim_sar_buf_size(rsm), 60);
    prim_pk_destroy(prim_sar_rsmbuf_pk_remove(rsm));
    EXPECT_EQ(prim_sar_buf_size(rsm), 0);
    EXPECT_EQ(prim_pk_total_size_get(out_a), 100);
    EXPECT_EQ(rec_of(out_a), 7);
    prim_pk_destroy(out_a);
    prim_pk_destroy(out_c);

    // An incomplete original ahead of a complete one (a stale entry).
    prim_sar_rsmbuf_seg_insert(rsm, prim_sar_srcbuf_seg_remove(src, 30));  // A50-79
    prim_sar_rsmbuf_seg_insert(rsm, app("D", 16, 4));
    EXPECT_EQ(prim_sar_rsmbuf_pk_count(rsm), 1);
    Packet *d = prim_sar_rsmbuf_pk_remove(rsm);
    EXPECT_EQ(seq_of(d), 4);
    prim_pk_destroy(d);
    EXPECT_EQ(prim_sar_rsmbuf_pk_remove(rsm), nullptr);
    EXPECT_EQ(contents(rsm), "A50-79");
    prim_sar_buf_destroy(rsm);  // with the partial original
    prim_sar_buf_destroy(src);
}

// The same original reassembled in two buffers comes out of each as a
// packet of its own.
TEST_F(Sar, TwoReceiversGetIndependentPackets) {
    Sarhandle src = prim_sar_buf_create(0, 0);
    prim_sar_segbuf_pk_insert(src, app("A", 90, 5), 0);
    Sarhandle r1 = prim_sar_buf_create(2, 0), r2 = prim_sar_buf_create(2, 4);
    while (Packet *seg = prim_sar_srcbuf_seg_remove(src, 40)) {
        prim_sar_rsmbuf_seg_insert(r1, prim_pk_copy(seg));
        prim_sar_rsmbuf_seg_insert(r2, seg);
    }
    Packet *p1 = prim_sar_rsmbuf_pk_remove(r1);
    Packet *p2 = prim_sar_rsmbuf_pk_remove(r2);
    ASSERT_NE(p1, nullptr);
    ASSERT_NE(p2, nullptr);
    EXPECT_NE(p1, p2);
    prim_pk_nfd_set(p1, "seq", 6);
    EXPECT_EQ(seq_of(p2), 5);
    prim_pk_destroy(p1);
    EXPECT_EQ(rec_of(p2), 35);
    prim_pk_destroy(p2);
    prim_sar_buf_destroy(r1);
    prim_sar_buf_destroy(r2);
    prim_sar_buf_destroy(src);
}

// Segments re-cut through labelled buffers stay segments of their
// originals; a segment put into a source buffer is an original itself.
TEST_F(Sar, SegmentsOfSegments) {
    Sarhandle src = prim_sar_buf_create(0, 0), l1 = prim_sar_buf_create(1, 0), l2 = prim_sar_buf_create(1, 0);
    prim_sar_segbuf_pk_insert(src, app("A", 100, 1), 0);
    prim_sar_segbuf_pk_insert(src, app("B", 100, 2), 0);
    while (Packet *seg = prim_sar_srcbuf_seg_remove(src, 70)) prim_sar_rsgbuf_seg_insert(l1, seg, 0);
    while (Packet *seg = prim_sar_srcbuf_seg_remove(l1, 45)) prim_sar_rsgbuf_seg_insert(l2, seg, 1);
    EXPECT_EQ(contents(l2), "A0-44 A45-89 A90-99 B0-34 B35-79 B80-99");
    Sarhandle rsm = prim_sar_buf_create(2, 0);
    while (Packet *seg = prim_sar_srcbuf_seg_remove(l2, 33)) {
        EXPECT_EQ(prim_sar_pk_is_segment(seg), 1);
        prim_sar_rsmbuf_seg_insert(rsm, seg);
    }
    for (int seq : {1, 2}) {
        Packet *pk = prim_sar_rsmbuf_pk_remove(rsm);
        ASSERT_NE(pk, nullptr);
        EXPECT_EQ(seq_of(pk), seq);
        EXPECT_EQ(prim_pk_total_size_get(pk), 100);
        EXPECT_EQ(prim_sar_pk_is_segment(pk), 0);
        prim_pk_destroy(pk);
    }

    // An application's segment given to a source buffer comes back as itself.
    prim_sar_segbuf_pk_insert(src, app("C", 100, 3), 0);
    Packet *c_head = prim_sar_srcbuf_seg_remove(src, 70);
    names[prim_pk_id(c_head)] = "S";
    Sarhandle tcp = prim_sar_buf_create(0, 0);
    prim_sar_segbuf_pk_insert(tcp, c_head, 0);
    while (Packet *seg = prim_sar_srcbuf_seg_remove(tcp, 30)) prim_sar_rsmbuf_seg_insert(rsm, seg);
    EXPECT_EQ(contents(rsm), "S0-69!");
    Packet *s = prim_sar_rsmbuf_pk_remove(rsm);
    EXPECT_EQ(s, c_head);
    EXPECT_EQ(prim_sar_pk_is_segment(s), 1);
    EXPECT_EQ(prim_pk_total_size_get(s), 70);
    Sarhandle app_rsm = prim_sar_buf_create(2, 0);
    prim_sar_rsmbuf_seg_insert(app_rsm, s);
    prim_sar_rsmbuf_seg_insert(app_rsm, prim_sar_srcbuf_seg_remove(src, 30));
    Packet *c = prim_sar_rsmbuf_pk_remove(app_rsm);
    EXPECT_EQ(seq_of(c), 3);
    prim_pk_destroy(c);
    for (Sarhandle b : {src, l1, l2, rsm, tcp, app_rsm}) prim_sar_buf_destroy(b);
}

// A segment: unformatted, its size the bits cut, created when it was cut;
// a copy keeps that time, its segment status and its originals; an
// integer of 0 bits at index 0 leaves its size alone.
TEST_F(Sar, SegmentPackets) {
    EXPECT_EQ(prim_sar_pk_is_segment(nullptr), 0);
    tm_hooks()["a"] = [this](TmHookCtx &c) {
        static Sarhandle src;
        static Packet *seg;
        if (c.invocation == 0) {
            src = prim_sar_buf_create(0, 1);
            Packet *pk = app("A", 200, 9);
            EXPECT_EQ(prim_sar_pk_is_segment(pk), 0);
            prim_sar_segbuf_pk_insert(src, pk, 1);
            prim_intrpt_schedule_self(2.0, 0);
            return;
        }
        if (c.invocation == 1) {
            seg = prim_sar_srcbuf_seg_remove(src, 64);
            char fmt[PRIMC_NAME_SIZE];
            prim_pk_format(seg, fmt);
            EXPECT_STREQ(fmt, "");
            EXPECT_EQ(prim_pk_total_size_get(seg), 64);
            EXPECT_EQ(prim_pk_creation_time_get(seg), 2.0);
            EXPECT_EQ(prim_pk_fd_set(seg, 0, PRIMC_FD_TYPE_INTEGER, 6, 0), -1);
            EXPECT_EQ(prim_pk_total_size_get(seg), 64);
            prim_intrpt_schedule_self(3.0, 0);
            return;
        }
        Packet *copy = prim_pk_copy(seg);
        EXPECT_EQ(prim_sar_pk_is_segment(copy), 1);
        EXPECT_EQ(prim_pk_creation_time_get(copy), 2.0);
        int service = 0;
        EXPECT_EQ(prim_pk_fd_access(copy, 0, &service), -1);
        EXPECT_EQ(service, 6);
        EXPECT_EQ(carried(copy), "A0-63");
        prim_pk_destroy(seg);
        prim_sar_buf_destroy(src);
    };
    auto r = run(Scenario().module("a"));
    ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
}

// What an application's packet keeps through application segments, a TCP
// send buffer, the retransmission buffer, a labelled receive buffer and a
// socket buffer: format, fields, total size, creation and stamp times,
// tree id. Every step runs at its own time.
TEST_F(Sar, AnOriginalKeepsItselfThroughTheTcpPath) {
    struct Path {
        Sarhandle app_seg, snd, una, rcv, sock, app_rsm;
        Packet *pk = nullptr;
        int tree = 0;
    };
    static Path p;
    tm_hooks()["a"] = [this](TmHookCtx &c) {
        const double t = prim_sim_time();
        if (c.invocation < 5) prim_intrpt_schedule_self(t + 1.0, 0);
        switch (c.invocation) {
        case 0:
            p.app_seg = prim_sar_buf_create(0, 1);
            p.snd = prim_sar_buf_create(0, 0);
            p.una = prim_sar_buf_create(1, 0);
            p.rcv = prim_sar_buf_create(1, 0);
            p.sock = prim_sar_buf_create(2, 0);
            p.app_rsm = prim_sar_buf_create(2, 0);
            p.pk = app("A", 3000, 42);
            p.tree = prim_pk_tree_id(p.pk);
            break;
        case 1:  // t = 1: stamped, then cut into application segments with their service type
            prim_pk_stamp(p.pk);
            prim_sar_segbuf_pk_insert(p.app_seg, p.pk, 1);
            while (Packet *seg = prim_sar_srcbuf_seg_remove(p.app_seg, 1000)) {
                prim_pk_fd_set(seg, 0, PRIMC_FD_TYPE_INTEGER, 6, 0);
                prim_sar_segbuf_pk_insert(p.snd, seg, 0);
            }
            break;
        case 2:  // t = 2: TCP segments of 1168 bits; copies kept for retransmission
            for (uint32_t seq = 0; Packet *seg = prim_sar_srcbuf_seg_remove(p.snd, 1168); seq += 146) {
                prim_sar_rsgbuf_seg_insert(p.una, prim_pk_copy(seg), 0);
                prim_sar_rsgbuf_seg_insert(p.rcv, seg, seq);
            }
            break;
        case 3:  // t = 3: the receiver passes data on in two steps; the sender is acknowledged
            prim_sar_rsmbuf_seg_insert(p.sock, prim_sar_srcbuf_seg_remove(p.rcv, 1500));
            prim_sar_rsmbuf_seg_insert(p.sock, prim_sar_srcbuf_seg_remove(p.rcv, 5000));
            EXPECT_EQ(prim_sar_srcbuf_bits_flush(p.una, 3000), -1);
            break;
        case 4: {  // t = 4: the application segments come out, then the packet
            EXPECT_EQ(prim_sar_rsmbuf_pk_count(p.sock), 3);
            while (Packet *seg = prim_sar_rsmbuf_pk_remove(p.sock)) {
                EXPECT_EQ(prim_sar_pk_is_segment(seg), 1);
                int service = 0;
                EXPECT_EQ(prim_pk_fd_access(seg, 0, &service), -1);
                EXPECT_EQ(service, 6);
                EXPECT_EQ(prim_pk_creation_time_get(seg), 1.0);
                prim_sar_rsmbuf_seg_insert(p.app_rsm, seg);
            }
            Packet *pk = prim_sar_rsmbuf_pk_remove(p.app_rsm);
            ASSERT_NE(pk, nullptr);
            EXPECT_EQ(pk, p.pk) << "nothing else refers to it any more";
            char fmt[PRIMC_NAME_SIZE];
            prim_pk_format(pk, fmt);
            EXPECT_STREQ(fmt, "tsar_app");
            EXPECT_EQ(seq_of(pk), 42);
            EXPECT_EQ(rec_of(pk), 294);
            EXPECT_EQ(prim_pk_total_size_get(pk), 3000);
            EXPECT_EQ(prim_pk_creation_time_get(pk), 0.0);
            EXPECT_EQ(prim_pk_stamp_time_get(pk), 1.0);
            EXPECT_EQ(prim_pk_tree_id(pk), p.tree);
            prim_pk_destroy(pk);
            for (Sarhandle b : {p.app_seg, p.snd, p.una, p.rcv, p.sock, p.app_rsm}) {
                EXPECT_EQ(prim_sar_buf_size(b), 0);
                prim_sar_buf_destroy(b);
            }
            break;
        }
        default:
            break;
        }
    };
    auto r = run(Scenario().module("a"));
    ASSERT_EQ(r.status, 0) << joined(r.fatal_lines);
}

// Bad kinds, options, handles and packets end the run, naming the
// operation and the value.
TEST_F(Sar, BadArgumentsEndTheRun) {
    static Sarhandle src, rsm, dead;
    static Packet *refused;
    src = prim_sar_buf_create(0, 0);
    rsm = prim_sar_buf_create(2, 0);
    dead = prim_sar_buf_create(1, 0);
    prim_sar_buf_destroy(dead);
    struct Case {
        const char *name;
        std::function<void()> op;
        std::vector<std::string> words;  // the first line names them
    };
    const std::vector<Case> cases = {
        {"unknown kind", [] { prim_sar_buf_create(3, 0); }, {"prim_sar_buf_create", "kind 3"}},
        {"unknown buffer option", [] { prim_sar_buf_create(2, 2); }, {"prim_sar_buf_create", "option 2"}},
        {"unknown insertion option",
         [] { prim_sar_segbuf_pk_insert(src, refused = prim_pk_create(8), 7); },
         {"prim_sar_segbuf_pk_insert", "option 7"}},
        {"NULL handle", [] { prim_sar_buf_size(nullptr); }, {"prim_sar_buf_size", "NULL buffer handle"}},
        {"destroyed handle", [] { prim_sar_buf_destroy(dead); }, {"prim_sar_buf_destroy", "names no buffer"}},
        {"not a handle",
         [] { prim_sar_buf_print(reinterpret_cast<Sarhandle>(uintptr_t{0x12345})); },
         {"prim_sar_buf_print", "names no buffer"}},
        {"cut from a reassembly buffer",
         [] { prim_sar_srcbuf_seg_remove(rsm, 8); },
         {"prim_sar_srcbuf_seg_remove", "kind 2", "kind 0", "or 1"}},
        {"label of a source buffer",
         [] { prim_sar_rsgbuf_lbl_seg_range_get(src, 0, nullptr, nullptr); },
         {"prim_sar_rsgbuf_lbl_seg_range_get", "kind 0", "kind 1"}},
        {"reassembly from a source buffer",
         [] { prim_sar_rsmbuf_pk_remove(src); },
         {"prim_sar_rsmbuf_pk_remove", "kind 0", "kind 2"}},
        {"NULL packet",
         [] { prim_sar_rsmbuf_seg_insert(rsm, nullptr); },
         {"prim_sar_rsmbuf_seg_insert", "NULL packet"}},
    };
    for (const Case &c : cases) {
        try {
            c.op();
            ADD_FAILURE() << c.name << ": the run goes on";
        } catch (const simk::SimEnd &e) {
            ASSERT_FALSE(e.lines.empty()) << c.name;
            for (const std::string &w : c.words)
                EXPECT_NE(e.lines[0].find(w), std::string::npos) << c.name << ": " << e.lines[0];
        }
    }
    EXPECT_EQ(prim_sar_buf_size(src), 0) << "the insertion refused for its option took nothing";
    prim_pk_destroy(refused);
    prim_sar_buf_destroy(src);
    prim_sar_buf_destroy(rsm);
}

// A seeded transfer: an application cuts its packets into segments for TCP,
// TCP cuts segments at arbitrary bit counts, keeps copies for
// retransmission, loses, duplicates and reorders them, retransmits re-cut
// runs through a scratch labelled buffer, trims overlaps at the receiver
// through labels, and reassembles through two reassembly buffers. Every
// packet comes out intact and in order, and nothing is left.
TEST_F(Sar, LossyTransferRebuildsEveryPacketInOrder) {
    for (uint64_t seed = 1; seed <= 25; ++seed) {
        std::mt19937_64 rng(seed);
        auto draw = [&rng](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
        auto chance = [&rng](double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < p; };
        Sarhandle app_seg = prim_sar_buf_create(0, 1), snd = prim_sar_buf_create(0, 0), una = prim_sar_buf_create(1, 0);
        Sarhandle rcv = prim_sar_buf_create(1, 0), sock = prim_sar_buf_create(2, 0),
                  app_rsm = prim_sar_buf_create(2, 0);
        struct InFlight {
            Pk_Size seq;
            Packet *seg;
        };
        std::vector<InFlight> net;
        std::map<Pk_Size, Packet *> ooo;  // the receiver's out-of-order segments by sequence
        std::vector<Pk_Size> sizes;       // of the packets sent, by seq
        Pk_Size written = 0, snd_nxt = 0, snd_una = 0, rcv_nxt = 0;
        int got = 0;
        const int n_packets = 30;
        bool lossy = true;
        auto transmit = [&](Pk_Size seq, Packet *seg) {
            if (lossy && chance(0.15)) {
                prim_pk_destroy(seg);
                return;
            }
            if (chance(0.1)) net.push_back({seq, prim_pk_copy(seg)});
            net.push_back({seq, seg});
        };
        // Takes in-order data into rcv (trimming what it already holds through the label).
        auto take_in = [&](Pk_Size seq, Packet *seg) {
            const Pk_Size len = prim_pk_total_size_get(seg);
            if (seq + len <= rcv_nxt) {
                prim_pk_destroy(seg);
                return;
            }
            prim_sar_rsgbuf_seg_insert(rcv, seg, static_cast<uint32_t>(seq));
            if (seq < rcv_nxt) {
                Pk_Size start = 0, have = 0;
                ASSERT_EQ(prim_sar_rsgbuf_lbl_seg_range_get(rcv, static_cast<uint32_t>(seq), &start, &have), -1);
                ASSERT_EQ(have, len);
                ASSERT_EQ(prim_sar_rsgbuf_bits_flush_abs(rcv, start, rcv_nxt - seq), -1);
            }
            rcv_nxt = seq + len;
        };
        for (int step = 0; got < n_packets; ++step) {
            ASSERT_LT(step, 100000) << "seed " << seed << ": the transfer does not end";
            if (step == 5000) lossy = false;
            const int action = static_cast<int>(draw(0, 9));
            if (action == 0 && static_cast<int>(sizes.size()) < n_packets) {  // the application writes
                const Pk_Size bits = draw(1, 4000);
                prim_sar_segbuf_pk_insert(app_seg, app("P", bits, static_cast<int>(sizes.size())), 1);
                sizes.push_back(bits);
                while (Packet *s = prim_sar_srcbuf_seg_remove(app_seg, draw(1, 3000))) {
                    written += prim_pk_total_size_get(s);
                    prim_sar_segbuf_pk_insert(snd, s, 0);
                }
            } else if (action <= 3 && prim_sar_buf_size(snd) > 0) {  // new data
                Packet *seg = prim_sar_srcbuf_seg_remove(snd, draw(1, 2500));
                const Pk_Size len = prim_pk_total_size_get(seg);
                prim_sar_rsgbuf_seg_insert(una, prim_pk_copy(seg), 0);
                transmit(snd_nxt, seg);
                snd_nxt += len;
            } else if (action == 4 && prim_sar_buf_size(una) > 0) {  // a retransmission run, re-cut
                Sarhandle dup = prim_sar_buf_create(1, 0);
                prim_sar_rsgbuf_seg_insert(dup, prim_sar_srcbuf_seg_access(una, prim_sar_buf_size(una)), 0);
                for (Pk_Size seq = snd_una; Packet *seg = prim_sar_srcbuf_seg_remove(dup, draw(1, 2000));) {
                    const Pk_Size len = prim_pk_total_size_get(seg);
                    transmit(seq, seg);
                    seq += len;
                }
                prim_sar_buf_destroy(dup);
            } else if (action <= 7 && !net.empty()) {  // an arrival, in any order
                const size_t k = static_cast<size_t>(draw(0, static_cast<int64_t>(net.size()) - 1));
                InFlight f = net[k];
                net.erase(net.begin() + static_cast<std::ptrdiff_t>(k));
                if (f.seq > rcv_nxt) {
                    auto [it, fresh] = ooo.emplace(f.seq, f.seg);
                    if (!fresh) prim_pk_destroy(f.seg);
                } else {
                    take_in(f.seq, f.seg);
                    while (!ooo.empty() && ooo.begin()->first <= rcv_nxt) {
                        auto it = ooo.begin();
                        take_in(it->first, it->second);
                        ooo.erase(it);
                    }
                }
                const Pk_Size acked = rcv_nxt - snd_una;
                ASSERT_EQ(prim_sar_srcbuf_bits_flush(una, acked), -1);
                snd_una = rcv_nxt;
            } else if (action <= 9 && prim_sar_buf_size(rcv) > 0) {  // passed on to the socket
                Packet *seg = prim_sar_srcbuf_seg_remove(rcv, draw(1, 6000));
                if (chance(0.2)) prim_sar_rsmbuf_seg_insert(sock, prim_pk_copy(seg));  // a duplicate
                prim_sar_rsmbuf_seg_insert(sock, seg);
                while (Packet *s = prim_sar_rsmbuf_pk_remove(sock)) {
                    prim_sar_rsmbuf_seg_insert(app_rsm, s);
                    while (Packet *pk = prim_sar_rsmbuf_pk_remove(app_rsm)) {
                        ASSERT_EQ(seq_of(pk), got) << "seed " << seed;
                        ASSERT_EQ(prim_pk_total_size_get(pk), sizes[static_cast<size_t>(got)]) << "seed " << seed;
                        ASSERT_EQ(rec_of(pk), got * 7) << "seed " << seed;
                        ASSERT_EQ(prim_sar_pk_is_segment(pk), 0);
                        prim_pk_destroy(pk);
                        ++got;
                    }
                }
            }
            ASSERT_EQ(prim_sar_buf_size(una), snd_nxt - snd_una) << "seed " << seed;
            ASSERT_EQ(prim_sar_buf_size(snd) + snd_nxt, written) << "seed " << seed;
        }
        for (const InFlight &f : net) prim_pk_destroy(f.seg);
        for (auto &[seq, seg] : ooo) prim_pk_destroy(seg);
        for (Sarhandle b : {app_seg, snd, una, rcv, sock, app_rsm}) {
            EXPECT_EQ(prim_sar_buf_size(b), 0) << "seed " << seed;
            prim_sar_buf_destroy(b);
        }
    }
}

}  // namespace
