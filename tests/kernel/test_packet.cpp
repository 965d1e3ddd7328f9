// Packets: formats, fields of every type, size accounting, copies and
// destruction (with structure procedures counted), ids, encapsulation,
// printing, and a randomised stress run. Every test must leave the live
// packet count and the live structure records as it found them.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "format.h"
#include "kcore.h"
#include "kernel_test_support.h"
#include "packet.h"
#include "sim_kernel.h"

namespace {

// prefix followed by the decimal k ("f3").
std::string numbered(const char *prefix, int k) {
    std::string s(prefix);
    s += std::to_string(k);
    return s;
}

// A structure-field record whose copies and frees are counted.
struct Rec {
    int value;
};
// Raised by rec_new and rec_copy, lowered by rec_free. The fixture zeroes it before a test and
// expects 0 after it: a positive rest is a leak, a negative one a double free.
int g_recs_live = 0;
// Counts calls of the copy procedure only; records made by rec_new are not included, so a test can
// tell how often a packet copy duplicated a record.
int g_rec_copies = 0;
// Counts each call of rec_free, those a test makes itself for records it owns as well as those
// made for a packet.
int g_rec_frees = 0;
int g_rec_prints = 0;

// The record belongs to the caller until a set succeeds. It must come from malloc, since rec_free
// gives it back with free.
Rec *rec_new(int value) {
    ++g_recs_live;
    Rec *r = static_cast<Rec *>(std::malloc(sizeof(Rec)));
    r->value = value;
    return r;
}

// Copies as many bytes as it is told; the sets in these tests all give sizeof(Rec). The copy
// counts as one more live record, to be freed on its own.
void *rec_copy(const void *rec, size_t size) {
    ++g_rec_copies;
    ++g_recs_live;
    void *c = std::malloc(size);
    std::memcpy(c, rec, size);
    return c;
}

// Serves both as the free procedure handed over with a field and as the call a test uses for a
// record it has taken out or failed to set.
void rec_free(void *rec) {
    ++g_rec_frees;
    --g_recs_live;
    std::free(rec);
}

void rec_print(const void *rec, PrgT_List *lines) {
    ++g_rec_prints;
    for (int k = 0; k < 2; ++k) {
        char *s = static_cast<char *>(prim_prg_mem_alloc(32));
        std::snprintf(s, 32, "rec line %d value=%d", k, static_cast<const Rec *>(rec)->value);
        prim_prg_list_insert(lines, s, PRGC_LISTPOS_TAIL);
    }
}

// The order matters: calls by index and the table in field_cases use these positions, 0 for "i" up
// to 5 for "ptr". The last column is the size in bits; -1 on the packet field stands for the
// carried packet's own total, and 0 adds nothing.
const PrimT_Pk_Field_Def kAllFields[] = {
    {"i", PRIMC_FD_TYPE_INTEGER, 8}, {"d", PRIMC_FD_TYPE_DOUBLE, 64}, {"o", PRIMC_FD_TYPE_OBJID, 32},
    {"p", PRIMC_FD_TYPE_PACKET, -1}, {"s", PRIMC_FD_TYPE_STRUCT, 16}, {"ptr", PRIMC_FD_TYPE_POINTER, 0},
};
// Counted from creation, before any field is set, so a new tpk_all packet measures 100 bits.
constexpr Pk_Size kAllFixed = 100;

const PrimT_Pk_Field_Def kInnerFields[] = {{"x", PRIMC_FD_TYPE_INTEGER, 4}};
// With x set, an inner packet totals 20 + 4 = 24 bits, the figure that the carrying packets below
// inherit.
constexpr Pk_Size kInnerFixed = 20;

// Two packet fields: one counted at a fixed 0 bits, one inheriting.
const PrimT_Pk_Field_Def kCarrierFields[] = {{"a", PRIMC_FD_TYPE_PACKET, 0}, {"b", PRIMC_FD_TYPE_PACKET, -1}};

// A header of declared size and three fields of variable size (declared
// with 0 bits), one of each kind that sizes differ for.
const PrimT_Pk_Field_Def kVarFields[] = {{"body", PRIMC_FD_TYPE_STRUCT, 0},
                                         {"n", PRIMC_FD_TYPE_INTEGER, 0},
                                         {"pk", PRIMC_FD_TYPE_PACKET, 0},
                                         {"hdr", PRIMC_FD_TYPE_STRUCT, 64}};
// Example used below: with a 608-bit body and the 64-bit header set, the total is 32 + 608 + 64 =
// 704.
constexpr Pk_Size kVarFixed = 32;

// More fields than fit inline in a packet record.
constexpr int kBigFields = 20;
std::vector<std::string> big_names() {
    std::vector<std::string> names;
    for (int i = 0; i < kBigFields; ++i) names.push_back(numbered("f", i));
    return names;
}

// Called before every test and once more after a test clears the formats. Repeating it is fine
// because the definitions never change. The print procedure comes last since it attaches to a
// format and field that must already exist.
void define_formats() {
    prim_pk_format_define("tpk_all", kAllFixed, kAllFields, 6);
    prim_pk_format_define("tpk_inner", kInnerFixed, kInnerFields, 1);
    prim_pk_format_define("tpk_carrier", 0, kCarrierFields, 2);
    prim_pk_format_define("tpk_var", kVarFixed, kVarFields, 4);
    static const std::vector<std::string> names = big_names();
    std::vector<PrimT_Pk_Field_Def> big;
    // Every field is 1 bit wide and the fixed size is 0, so the total of a tpk_big packet equals
    // the number of fields set. The name pointers come from the static vector and outlive this
    // call.
    for (const std::string &n : names) big.push_back({n.c_str(), PRIMC_FD_TYPE_INTEGER, 1});
    prim_pk_format_define("tpk_big", 0, big.data(), kBigFields);
    prim_pk_format_print_proc_set("tpk_all", "s", rec_print);
}

// The caller owns the result until it is put into a field of another packet; from then on it is
// destroyed with its carrier.
Packet *inner_new(int x) {
    Packet *pk = prim_pk_create_fmt("tpk_inner");
    prim_pk_nfd_set(pk, "x", x);
    return pk;
}

// Reads without taking the value out. No test stores -1 in x, so that answer means the read wrote
// nothing.
int inner_x(Packet *pk) {
    int x = -1;
    prim_pk_nfd_access(pk, "x", &x);
    return x;
}

// Takes the live packet count as a baseline and compares after the test, so packets that existed
// before do not matter. The record counters start at 0, which lets tests assert exact numbers of
// copies and frees.
class PacketTest : public ::testing::Test {
  protected:
    void SetUp() override {
        define_formats();
        live_before_ = simk::packets_in_use();
        g_recs_live = g_rec_copies = g_rec_frees = g_rec_prints = 0;
    }
    void TearDown() override {
        EXPECT_EQ(simk::packets_in_use(), live_before_) << "packets leaked or destroyed twice";
        EXPECT_EQ(g_recs_live, 0) << "structure records leaked or freed twice";
    }
    int live_before_ = 0;
};

// A variable of each kind a field can be read into.
struct Out {
    // Also takes object ids, as read_into shows.
    int i = 0;
    double d = 0.0;
    Packet *pk = nullptr;
    void *p = nullptr;
};

// Calls read with the member of o that fits a field of `type`.
template <class Read>
int read_into(int type, Out &o, Read read) {
    // The callable is instantiated for all four pointer types, so it has to be generic; the
    // run-time type only decides which instance is called. Structure and pointer fields both fall
    // to the default and are read as void pointers. The result is the call's own: -1 for success,
    // 0 for failure.
    switch (type) {
    case PRIMC_FD_TYPE_INTEGER:
    case PRIMC_FD_TYPE_OBJID:
        return read(&o.i);
    case PRIMC_FD_TYPE_DOUBLE:
        return read(&o.d);
    case PRIMC_FD_TYPE_PACKET:
        return read(&o.pk);
    default:
        return read(&o.p);
    }
}

// ---- fields ----

struct FieldCase {
    // One row per field type. The callbacks hide the differing value types, so one loop can take
    // each field through the same sequence of set, read and take.
    const char *field;
    int index;  // position in tpk_all
    int type;
    std::function<int(Packet *)> set;
    std::function<void(const Out &)> expect;
    std::function<void(const Out &)> release;  // frees a value taken out
};

// Holds one row for each position of tpk_all. Numbers and plain pointers need no release; the
// carried packet and the record must be freed by whoever takes them out.
std::vector<FieldCase> field_cases() {
    // Static because the lambdas run after this function has returned, and they compare against
    // its address.
    static int target;
    auto none = [](const Out &) {};
    return {
        {"i", 0, PRIMC_FD_TYPE_INTEGER, [](Packet *pk) { return prim_pk_nfd_set(pk, "i", -12345); },
         [](const Out &o) { EXPECT_EQ(o.i, -12345); }, none},
        {"d", 1, PRIMC_FD_TYPE_DOUBLE, [](Packet *pk) { return prim_pk_nfd_set(pk, "d", 0.125); },
         [](const Out &o) { EXPECT_EQ(o.d, 0.125); }, none},
        {"o", 2, PRIMC_FD_TYPE_OBJID, [](Packet *pk) { return prim_pk_nfd_set(pk, "o", static_cast<Objid>(77)); },
         [](const Out &o) { EXPECT_EQ(o.i, 77); }, none},
        {"p", 3, PRIMC_FD_TYPE_PACKET, [](Packet *pk) { return prim_pk_nfd_set(pk, "p", inner_new(9)); },
         [](const Out &o) { EXPECT_EQ(inner_x(o.pk), 9); }, [](const Out &o) { prim_pk_destroy(o.pk); }},
        {"s", 4, PRIMC_FD_TYPE_STRUCT,
         [](Packet *pk) {
             // On success the packet owns the new record, along with the procedures to copy and
             // free it.
             return prim_pk_nfd_set(pk, "s", static_cast<void *>(rec_new(31)), rec_copy, rec_free, sizeof(Rec));
         },
         [](const Out &o) { EXPECT_EQ(static_cast<Rec *>(o.p)->value, 31); }, [](const Out &o) { rec_free(o.p); }},
        {"ptr", 5, PRIMC_FD_TYPE_POINTER,
         [](Packet *pk) { return prim_pk_nfd_set(pk, "ptr", static_cast<void *>(&target)); },
         [](const Out &o) { EXPECT_EQ(o.p, &target); }, none},
    };
}

// Takes each field through its life: unset, set, read by name and by index, taken out, unset
// again. Reading leaves the value in place; taking it out passes it to the test.
TEST_F(PacketTest, NamedFieldsOfEveryTypeSetAccessGet) {
    for (const FieldCase &c : field_cases()) {
        SCOPED_TRACE(c.field);
        Packet *pk = prim_pk_create_fmt("tpk_all");
        Out out{};
        auto access = [&](Out &o) {
            return read_into(c.type, o, [&](auto *v) { return prim_pk_nfd_access(pk, c.field, v); });
        };
        auto get = [&](Out &o) {
            return read_into(c.type, o, [&](auto *v) { return prim_pk_nfd_get(pk, c.field, v); });
        };
        // On an unset field all three calls answer 0; access and get do not hand out a default
        // value.
        EXPECT_EQ(prim_pk_nfd_is_set(pk, c.field), 0);
        EXPECT_EQ(access(out), 0);
        EXPECT_EQ(get(out), 0);

        ASSERT_EQ(c.set(pk), -1);
        EXPECT_EQ(prim_pk_nfd_is_set(pk, c.field), 1);
        ASSERT_EQ(access(out), -1);
        c.expect(out);
        // Name and index must lead to the same value. The fresh Out keeps the earlier result from
        // standing in for this one.
        Out by_index{};
        ASSERT_EQ(read_into(c.type, by_index, [&](auto *v) { return prim_pk_fd_access(pk, c.index, v); }), -1);
        c.expect(by_index);

        // get takes the value out: it now belongs to the caller.
        Out taken{};
        ASSERT_EQ(get(taken), -1);
        c.expect(taken);
        EXPECT_EQ(prim_pk_nfd_is_set(pk, c.field), 0);
        EXPECT_EQ(get(out), 0);
        EXPECT_EQ(read_into(c.type, out, [&](auto *v) { return prim_pk_fd_get(pk, c.index, v); }), 0);
        // The packet goes first, then the taken value. If the packet still held on to it, the
        // carried packet or the record would be freed twice and TearDown would see the counts off.
        prim_pk_destroy(pk);
        c.release(taken);
    }
}

// Without a format the type and the size come from each call, and any index from 0 to 63 may be
// used in any order.
TEST_F(PacketTest, IndexedFieldsOnUnformattedPackets) {
    Packet *pk = prim_pk_create(0);
    int rec_size = static_cast<int>(sizeof(Rec));
    ASSERT_EQ(prim_pk_fd_set(pk, 0, PRIMC_FD_TYPE_INTEGER, 5, 8), -1);
    ASSERT_EQ(prim_pk_fd_set(pk, 1, PRIMC_FD_TYPE_DOUBLE, 1.5, 16), -1);
    ASSERT_EQ(prim_pk_fd_set(pk, 2, PRIMC_FD_TYPE_OBJID, static_cast<Objid>(4), 1), -1);
    ASSERT_EQ(prim_pk_fd_set(pk, 63, PRIMC_FD_TYPE_PACKET, inner_new(3), -1), -1);  // grows the storage
    ASSERT_EQ(prim_pk_fd_set(pk, 40, PRIMC_FD_TYPE_STRUCT, static_cast<void *>(rec_new(8)), rec_copy, rec_free,
                             sizeof(Rec), rec_size),
              -1);
    // The total is the sum of the sizes passed, with 20 + 4 = 24 for the carried packet because of
    // the -1. The record counts rec_size bits, simply the number passed; it need not match the
    // bytes stored.
    EXPECT_EQ(prim_pk_total_size_get(pk), 8 + 16 + 1 + (kInnerFixed + 4) + rec_size);

    Out o{};
    ASSERT_EQ(prim_pk_fd_access(pk, 0, &o.i), -1);
    EXPECT_EQ(o.i, 5);
    ASSERT_EQ(prim_pk_fd_access(pk, 1, &o.d), -1);
    EXPECT_EQ(o.d, 1.5);
    ASSERT_EQ(prim_pk_fd_access(pk, 2, &o.i), -1);
    EXPECT_EQ(o.i, 4);
    ASSERT_EQ(prim_pk_fd_access(pk, 40, &o.p), -1);
    EXPECT_EQ(static_cast<Rec *>(o.p)->value, 8);
    EXPECT_EQ(prim_pk_fd_access(pk, 30, &o.i), 0) << "a gap below the highest index is unset";

    // The fields survive the storage growth and a copy.
    Packet *c = prim_pk_copy(pk);
    // Taken from the copy, so it is the copy's own inner packet and now ours to destroy. The
    // original still carries its own, which goes with pk at the end.
    ASSERT_EQ(prim_pk_fd_get(c, 63, &o.pk), -1);
    EXPECT_EQ(inner_x(o.pk), 3);
    prim_pk_destroy(o.pk);
    EXPECT_EQ(prim_pk_fd_get(c, 63, &o.pk), 0);

    // Bad indexes, types and sizes fail and consume nothing.
    Packet *spare = inner_new(1);
    // Index 64 is one past the last. The refused packet stays with the test, which is why spare is
    // destroyed further down.
    EXPECT_EQ(prim_pk_fd_set(pk, 64, PRIMC_FD_TYPE_PACKET, spare, 0), 0);
    EXPECT_EQ(prim_pk_fd_set(pk, -1, PRIMC_FD_TYPE_INTEGER, 1, 0), 0);
    EXPECT_EQ(prim_pk_fd_set(pk, 5, 99, 1, 0), 0);
    EXPECT_EQ(prim_pk_fd_set(pk, 5, PRIMC_FD_TYPE_INTEGER, 1, -1), 0) << "-1 is for packet values only";
    EXPECT_EQ(prim_pk_fd_set(pk, 5, PRIMC_FD_TYPE_PACKET, static_cast<Packet *>(nullptr), 0), 0);
    EXPECT_EQ(prim_pk_fd_set(pk, 5, PRIMC_FD_TYPE_PACKET, pk, 0), 0) << "a packet cannot carry itself";
    EXPECT_EQ(prim_pk_fd_get(pk, 64, &o.i), 0);
    prim_pk_destroy(spare);
    prim_pk_destroy(c);
    prim_pk_destroy(pk);
}

// A record's field storage is sized to its field count: copies of packets
// with every count around the storage's size steps keep every value, and a
// copy grows past its own storage when a higher index is set.
TEST_F(PacketTest, IndexedFieldsSurviveCopiesAndGrowthAtEveryStorageSize) {
    const int before = simk::packets_in_use();
    // Runs from a single field up to the full 64. For each n the fields hold 100 + index and count
    // 1 bit, so value, position and total can all be checked.
    for (int n : {1, 2, 3, 4, 5, 8, 9, 17, 64}) {
        SCOPED_TRACE("fields 0.." + std::to_string(n - 1));
        Packet *pk = prim_pk_create(0);
        for (int k = 0; k < n; ++k) ASSERT_EQ(prim_pk_fd_set(pk, k, PRIMC_FD_TYPE_INTEGER, 100 + k, 1), -1);
        Packet *c = prim_pk_copy(pk);
        // Destroyed before the copy is read, so the copy cannot be leaning on the original's
        // storage.
        prim_pk_destroy(pk);
        if (n < 64) {
            // Index n is one past what the copy holds. For n = 4 the copy arrives with fields 0 to
            // 3, gets field 4 and then totals 5 bits.
            ASSERT_EQ(prim_pk_fd_set(c, n, PRIMC_FD_TYPE_INTEGER, 100 + n, 1), -1);
        }
        // At n = 64 every index is already in use and nothing was added, so 64 fields are
        // expected, not 65.
        const int set = n < 64 ? n + 1 : n;
        EXPECT_EQ(prim_pk_total_size_get(c), set);
        for (int k = 0; k < set; ++k) {
            int v = -1;
            ASSERT_EQ(prim_pk_fd_access(c, k, &v), -1) << "index " << k;
            EXPECT_EQ(v, 100 + k) << "index " << k;
        }
        prim_pk_destroy(c);
    }
    EXPECT_EQ(simk::packets_in_use(), before);
}

// On a formatted packet the format decides: an index beyond its fields or a different type is
// refused, and a size passed for a field declared with one is ignored.
TEST_F(PacketTest, IndexedFieldsOnFormattedPacketsFollowTheFormat) {
    Packet *pk = prim_pk_create_fmt("tpk_all");
    // Position 0 is the integer "i" (8 bits, whatever size is passed).
    EXPECT_EQ(prim_pk_fd_set(pk, 0, PRIMC_FD_TYPE_DOUBLE, 1.0, 8), 0) << "type must match the format's field";
    EXPECT_EQ(prim_pk_fd_set(pk, 6, PRIMC_FD_TYPE_INTEGER, 1, 8), 0) << "tpk_all has 6 fields";
    ASSERT_EQ(prim_pk_fd_set(pk, 0, PRIMC_FD_TYPE_INTEGER, 42, 1000), -1);
    // 100 + 8, although 1000 was passed as the size.
    EXPECT_EQ(prim_pk_total_size_get(pk), kAllFixed + 8);
    int i = 0;
    ASSERT_EQ(prim_pk_nfd_access(pk, "i", &i), -1);
    EXPECT_EQ(i, 42);
    prim_pk_destroy(pk);
}

// Names are resolved through a cache keyed by the caller's pointer; a
// buffer reused for another name must not hit the stale entry.
TEST_F(PacketTest, FieldNamesResolveThroughAnyPointer) {
    kt::strict_names_off();  // its subject: the answers to unknown names
    Packet *pk = prim_pk_create_fmt("tpk_all");
    char buf[16];
    std::strcpy(buf, "i");
    // The same address holds "i", then "d", then an unknown name. A stale hit would send 2.5 to
    // the integer field, or let the unknown name succeed.
    ASSERT_EQ(prim_pk_nfd_set(pk, buf, 5), -1);
    std::strcpy(buf, "d");
    ASSERT_EQ(prim_pk_nfd_set(pk, buf, 2.5), -1);
    std::strcpy(buf, "zz");
    EXPECT_EQ(prim_pk_nfd_set(pk, buf, 1), 0);
    int i = 0;
    double d = 0;
    ASSERT_EQ(prim_pk_nfd_access(pk, "i", &i), -1);
    ASSERT_EQ(prim_pk_nfd_access(pk, "d", &d), -1);
    EXPECT_EQ(i, 5);
    EXPECT_EQ(d, 2.5);
    prim_pk_destroy(pk);

    // Many names of one format through fresh strings each time.
    Packet *big = prim_pk_create_fmt("tpk_big");
    // Each name is a temporary string, gone after the call, so later names may or may not arrive
    // at the same address. Field k holds 3k, for example 21 in f7.
    for (int k = 0; k < kBigFields; ++k) ASSERT_EQ(prim_pk_nfd_set(big, numbered("f", k).c_str(), k * 3), -1);
    // Reads in the opposite order to the sets, and twice, so the second round looks up names that
    // were all resolved before.
    for (int round = 0; round < 2; ++round) {
        for (int k = kBigFields - 1; k >= 0; --k) {
            std::string name = numbered("f", k);
            int v = -1;
            ASSERT_EQ(prim_pk_nfd_access(big, name.c_str(), &v), -1);
            EXPECT_EQ(v, k * 3) << name;
        }
    }
    // 20 fields of 1 bit; the reads added nothing.
    EXPECT_EQ(prim_pk_total_size_get(big), kBigFields);
    prim_pk_destroy(big);
}

// A kept field name answers as its text does on packets of formats that
// hold it at different positions, more formats than it keeps, and a format
// defined anew under the same name with another layout.
TEST_F(PacketTest, KeptFieldNamesFollowEachPacketsFormat) {
    // The field "k" sits at position 0, 1 and 2 in the three formats. A position remembered for
    // one of them would be wrong for the others.
    const PrimT_Pk_Field_Def first[] = {{"k", PRIMC_FD_TYPE_INTEGER, 0}};
    const PrimT_Pk_Field_Def second[] = {{"a", PRIMC_FD_TYPE_INTEGER, 0}, {"k", PRIMC_FD_TYPE_INTEGER, 0}};
    const PrimT_Pk_Field_Def third[] = {
        {"a", PRIMC_FD_TYPE_INTEGER, 0}, {"b", PRIMC_FD_TYPE_INTEGER, 0}, {"k", PRIMC_FD_TYPE_INTEGER, 0}};
    prim_pk_format_define("tpk_k1", 0, first, 1);
    prim_pk_format_define("tpk_k2", 0, second, 2);
    prim_pk_format_define("tpk_k3", 0, third, 3);
    // Static, so that what it keeps lasts from one packet to the next, and so that the lambda
    // below can use it without capturing it.
    static PrimT_Nfd_Name k = PRIM_NFD_NAME("k");
    // Sets through the kept name, reads through the text and the kept name, then takes the value
    // out through the kept name. A failed ASSERT leaves only this lambda; its packet then also
    // shows up as a leak in TearDown.
    auto round_trip = [](const char *format, int value) {
        SCOPED_TRACE(format);
        Packet *pk = prim_pk_create_fmt(format);
        ASSERT_EQ(prim_pk_nfd_set(pk, &k, value), -1);
        int seen = -1;
        ASSERT_EQ(prim_pk_nfd_access(pk, "k", &seen), -1) << "the text finds what the kept name set";
        EXPECT_EQ(seen, value);
        seen = -1;
        ASSERT_EQ(prim_pk_nfd_access(pk, &k, &seen), -1);
        EXPECT_EQ(seen, value);
        EXPECT_EQ(prim_pk_nfd_is_set(pk, "a"), 0) << "no other field was written";
        seen = -1;
        ASSERT_EQ(prim_pk_nfd_get(pk, &k, &seen), -1);
        EXPECT_EQ(seen, value);
        EXPECT_EQ(prim_pk_nfd_is_set(pk, "k"), 0) << "get takes the value out";
        prim_pk_destroy(pk);
    };
    // tpk_k2 comes up again after tpk_k3, and the second pass returns to tpk_k1 after the others.
    // The value differs on every trip, so an old one cannot pass for the new.
    for (int pass = 0; pass < 2; ++pass) {
        round_trip("tpk_k1", 10 + pass);
        round_trip("tpk_k2", 20 + pass);
        round_trip("tpk_k3", 30 + pass);
        round_trip("tpk_k2", 40 + pass);
    }

    // The formats forgotten (as between runs) and one defined again with
    // the name elsewhere: the position kept for the old one does not apply.
    simk::formats_clear();
    define_formats();
    // "k" moves from position 0 to position 2 under an unchanged format name, so the format's name
    // alone cannot tell whether a kept position still holds.
    prim_pk_format_define("tpk_k1", 0, third, 3);
    round_trip("tpk_k1", 50);

    kt::strict_names_off();  // an unknown kept name fails as its text does
    static PrimT_Nfd_Name missing = PRIM_NFD_NAME("zz");
    Packet *pk = prim_pk_create_fmt("tpk_k1");
    int v = 0;
    EXPECT_EQ(prim_pk_nfd_set(pk, &missing, 1), 0);
    EXPECT_EQ(prim_pk_nfd_access(pk, &missing, &v), 0);
    // The cast selects the form that takes a kept name instead of text; a null one answers 0.
    EXPECT_EQ(prim_pk_nfd_access(pk, static_cast<PrimT_Nfd_Name *>(nullptr), &v), 0);
    prim_pk_destroy(pk);
}

// Covers the refusals: unknown formats and fields, a packet without a format, null packets and
// null packet values. A failed call changes neither the packet's size nor the ownership of the
// value offered.
TEST_F(PacketTest, UnknownFormatsAndFieldsFail) {
    kt::strict_names_off();  // its subject: the answers to unknown names
    EXPECT_EQ(prim_pk_create_fmt("tpk_no_such_format"), nullptr);
    EXPECT_EQ(prim_pk_create_fmt(nullptr), nullptr);
    EXPECT_EQ(prim_pk_create(-1), nullptr);

    Packet *pk = prim_pk_create_fmt("tpk_all");
    Packet *unformatted = prim_pk_create(10);
    Packet *spare = inner_new(1);
    int v = 0;
    // The value itself is a valid packet, so only the field name is at fault. The spare stays ours
    // and is destroyed below.
    EXPECT_EQ(prim_pk_nfd_set(pk, "nope", spare), 0) << "nothing consumed";
    EXPECT_EQ(prim_pk_nfd_get(pk, "nope", &v), 0);
    EXPECT_EQ(prim_pk_nfd_access(pk, "nope", &v), 0);
    EXPECT_EQ(prim_pk_nfd_is_set(pk, "nope"), 0);
    EXPECT_EQ(prim_pk_nfd_set(unformatted, "i", 1), 0);
    EXPECT_EQ(prim_pk_nfd_set(nullptr, "i", 1), 0);
    EXPECT_EQ(prim_pk_nfd_set(pk, "p", static_cast<Packet *>(nullptr)), 0);
    EXPECT_EQ(prim_pk_total_size_get(pk), kAllFixed) << "failed sets add nothing";

    // A print procedure needs a known format, a known field and a structure field; each call here
    // breaks one of these.
    EXPECT_EQ(prim_pk_format_print_proc_set("tpk_no_such_format", "s", rec_print), 0);
    EXPECT_EQ(prim_pk_format_print_proc_set("tpk_all", "nope", rec_print), 0);
    EXPECT_EQ(prim_pk_format_print_proc_set("tpk_all", "i", rec_print), 0) << "structure fields only";

    char name[PRIMC_NAME_SIZE];
    prim_pk_format(pk, name);
    EXPECT_STREQ(name, "tpk_all");
    prim_pk_format(unformatted, name);
    EXPECT_STREQ(name, "");
    prim_pk_destroy(spare);
    prim_pk_destroy(unformatted);
    prim_pk_destroy(pk);
    prim_pk_destroy(nullptr);
}

// ---- sizes ----

struct SizeCase {
    // A row builds a packet and names the sizes it must end with; expect_sizes becomes its owner.
    // The bulk is part of the total: a 30-bit bulk on a 100-bit packet gives 130 and 30.
    const char *what;
    std::function<Packet *()> build;
    Pk_Size total;
    Pk_Size bulk;
};

// Builds each case's packet, checks its sizes and destroys it.
void expect_sizes(const std::vector<SizeCase> &cases) {
    for (const SizeCase &c : cases) {
        // Set before the build, because many builders contain expectations of their own and their
        // failures should carry the case's label too.
        SCOPED_TRACE(c.what);
        Packet *pk = c.build();
        EXPECT_EQ(prim_pk_total_size_get(pk), c.total);
        EXPECT_EQ(prim_pk_bulk_size_get(pk), c.bulk);
        prim_pk_destroy(pk);
    }
}

// The rules covered: a field adds its bits when it goes from unset to set, replacing its value
// adds nothing, and taking it out removes them. Bulk is counted once, and an explicit total stands
// until something changes it.
TEST_F(PacketTest, SizeAccounting) {
    const Pk_Size inner_total = kInnerFixed + 4;  // tpk_inner with x set
    std::vector<SizeCase> cases = {
        {"fixed size of a new formatted packet", [] { return prim_pk_create_fmt("tpk_all"); }, kAllFixed, 0},
        {"unformatted packet of a given size", [] { return prim_pk_create(1234); }, 1234, 0},
        {"first sets add the field sizes",
         [] {
             // 100 + 8 + 64 + 32 = 204. The pointer field is declared with 0 bits and adds
             // nothing.
             Packet *pk = prim_pk_create_fmt("tpk_all");
             prim_pk_nfd_set(pk, "i", 1);
             prim_pk_nfd_set(pk, "d", 1.0);
             prim_pk_nfd_set(pk, "o", 1);
             prim_pk_nfd_set(pk, "ptr", static_cast<void *>(nullptr));
             return pk;
         },
         kAllFixed + 8 + 64 + 32, 0},
        {"replacing a set field adds nothing",
         [] {
             // Three sets of one 8-bit field give 108, not 124.
             Packet *pk = prim_pk_create_fmt("tpk_all");
             for (int k = 0; k < 3; ++k) prim_pk_nfd_set(pk, "i", k);
             return pk;
         },
         kAllFixed + 8, 0},
        {"taking a value out removes what setting it added",
         [] {
             Packet *pk = prim_pk_create_fmt("tpk_all");
             int v;
             prim_pk_nfd_set(pk, "i", 1);
             prim_pk_nfd_get(pk, "i", &v);
             return pk;
         },
         kAllFixed, 0},
        {"a value taken out and set again counts once",
         [] {
             Packet *pk = prim_pk_create_fmt("tpk_all");
             int v;
             // Each round adds 8 bits and takes them off again; only the last set remains, giving
             // 108.
             for (int k = 0; k < 3; ++k) {
                 prim_pk_nfd_set(pk, "i", k);
                 prim_pk_nfd_get(pk, "i", &v);
             }
             prim_pk_nfd_set(pk, "i", 9);
             return pk;
         },
         kAllFixed + 8, 0},
        {"-1 adds the carried packet's total when set",
         [] {
             Packet *pk = prim_pk_create_fmt("tpk_all");
             // The outer packet owns it after the set, but the pointer stays usable while the
             // outer one lives. The 24 bits counted at that moment stay 24, so the total is 124
             // and not 1124.
             Packet *in = inner_new(1);
             prim_pk_nfd_set(pk, "p", in);
             prim_pk_bulk_size_set(in, 1000);  // later growth of the carried packet is not counted
             return pk;
         },
         kAllFixed + inner_total, 0},
        {"a 0-bit packet field adds nothing; replacing a -1 field does not re-add",
         [] {
             // "a" adds 0 and "b" adds 24. The packet that then replaces "b" totals 24 + 500 =
             // 524, yet the carrier stays at 24. The packet replaced must be destroyed by the set,
             // or the live count would end too high.
             Packet *pk = prim_pk_create_fmt("tpk_carrier");
             prim_pk_nfd_set(pk, "a", inner_new(1));
             prim_pk_nfd_set(pk, "b", inner_new(1));
             Packet *bigger = inner_new(2);
             prim_pk_bulk_size_set(bigger, 500);
             prim_pk_nfd_set(pk, "b", bigger);
             return pk;
         },
         inner_total, 0},
        {"bulk set twice counts the last bulk only",
         [] {
             Packet *pk = prim_pk_create_fmt("tpk_all");
             prim_pk_bulk_size_set(pk, 50);
             prim_pk_bulk_size_set(pk, 30);
             return pk;
         },
         kAllFixed + 30, 30},
        {"total override, negative rejected",
         [] {
             // The override replaces the 108 bits reached so far with 7. The refused negative
             // values answer 0 and change nothing, and setting "i" again adds nothing because it
             // is already set.
             Packet *pk = prim_pk_create_fmt("tpk_all");
             prim_pk_nfd_set(pk, "i", 1);
             EXPECT_EQ(prim_pk_total_size_set(pk, 7), -1);
             EXPECT_EQ(prim_pk_total_size_set(pk, -1), 0);
             EXPECT_EQ(prim_pk_bulk_size_set(pk, -1), 0);
             prim_pk_nfd_set(pk, "i", 2);  // already set: still 7
             return pk;
         },
         7, 0},
        {"a copy has the same sizes",
         [] {
             // 100 + 16 + 3 = 119. The original is destroyed before the copy is measured, and
             // expect_sizes destroys the copy.
             Packet *pk = prim_pk_create_fmt("tpk_all");
             prim_pk_nfd_set(pk, "s", static_cast<void *>(rec_new(1)), rec_copy, rec_free, sizeof(Rec));
             prim_pk_bulk_size_set(pk, 3);
             Packet *c = prim_pk_copy(pk);
             prim_pk_destroy(pk);
             return c;
         },
         kAllFixed + 16 + 3, 3},
    };
    expect_sizes(cases);
}

// Fields declared with 0 bits count the size each indexed set passes;
// fields declared with a size keep it.
TEST_F(PacketTest, VariableSizeFieldsCountTheSizeTheySetWith) {
    // Positions in kVarFields; the order here has to follow that table.
    enum { kBody, kN, kPk, kHdr };
    // Makes the record and hands it over in one step. Were the set refused, nobody would free the
    // record and TearDown would report it, so this suits only sets that are expected to work.
    auto set_rec = [](Packet *pk, int index, int bits) {
        return prim_pk_fd_set(pk, index, PRIMC_FD_TYPE_STRUCT, static_cast<void *>(rec_new(index)), rec_copy, rec_free,
                              sizeof(Rec), bits);
    };
    // Passes the record from the packet to the test, which has to free it. The ASSERT ends only
    // this lambda when it fails.
    auto take_body = [](Packet *pk) {
        void *r = nullptr;
        ASSERT_EQ(prim_pk_nfd_get(pk, "body", &r), -1);
        rec_free(r);
    };
    auto var = [] { return prim_pk_create_fmt("tpk_var"); };
    const Pk_Size inner_total = kInnerFixed + 4;
    // The builders capture the helpers above by reference. This holds because expect_sizes runs
    // them all before the function returns.
    std::vector<SizeCase> cases = {
        {"a variable structure field counts the size passed",
         [&] {
             Packet *pk = var();
             EXPECT_EQ(set_rec(pk, kBody, 608), -1);
             return pk;
         },
         kVarFixed + 608, 0},
        {"variable fields of each kind: 0 bits, 1 bit, a large size",
         [&] {
             // The carried packet measures 24 bits but counts as the 2^30 passed. The structure is
             // set, though it adds 0 bits. The expected sum is built in Pk_Size, giving 32 + 1 +
             // 1073741824.
             Packet *pk = var();
             EXPECT_EQ(set_rec(pk, kBody, 0), -1);
             EXPECT_EQ(prim_pk_fd_set(pk, kN, PRIMC_FD_TYPE_INTEGER, 7, 1), -1);
             EXPECT_EQ(prim_pk_fd_set(pk, kPk, PRIMC_FD_TYPE_PACKET, inner_new(1), 1 << 30), -1);
             return pk;
         },
         kVarFixed + 1 + (Pk_Size{1} << 30), 0},
        {"-1 on a variable packet field counts the carried packet's total",
         [&] {
             // 32 + 24 = 56: the inner packet's own total is used because no size was given for
             // it.
             Packet *pk = var();
             EXPECT_EQ(prim_pk_fd_set(pk, kPk, PRIMC_FD_TYPE_PACKET, inner_new(1), -1), -1);
             return pk;
         },
         kVarFixed + inner_total, 0},
        {"a declared field keeps its size, whatever is passed",
         [&] {
             // The header counts its declared 64 bits although 8 were passed, while the body
             // counts the 608 passed: 704 in all.
             Packet *pk = var();
             EXPECT_EQ(set_rec(pk, kHdr, 8), -1);
             EXPECT_EQ(set_rec(pk, kBody, 608), -1);
             return pk;
         },
         kVarFixed + 64 + 608, 0},
        {"setting a variable field again replaces its bits",
         [&] {
             // Unlike a field with a declared size, a variable one swaps its old bits for the new:
             // 608 becomes 96 and 16 becomes 40, so the total is 32 + 96 + 40 = 168.
             Packet *pk = var();
             EXPECT_EQ(set_rec(pk, kBody, 608), -1);
             EXPECT_EQ(set_rec(pk, kBody, 96), -1);
             EXPECT_EQ(prim_pk_fd_set(pk, kN, PRIMC_FD_TYPE_INTEGER, 1, 16), -1);
             EXPECT_EQ(prim_pk_fd_set(pk, kN, PRIMC_FD_TYPE_INTEGER, 2, 40), -1);
             return pk;
         },
         kVarFixed + 96 + 40, 0},
        {"setting a declared field again adds nothing",
         [&] {
             Packet *pk = var();
             EXPECT_EQ(set_rec(pk, kHdr, 64), -1);
             EXPECT_EQ(set_rec(pk, kHdr, 500), -1);
             return pk;
         },
         kVarFixed + 64, 0},
        {"a set by name adds nothing to an unset variable field and keeps a set one's bits",
         [&] {
             // A set by name has no size argument. "n" was unset and so counts 0 bits; the body
             // had 608 and keeps them with its new record, which leaves 640.
             Packet *pk = var();
             EXPECT_EQ(prim_pk_nfd_set(pk, "n", 3), -1);
             EXPECT_EQ(set_rec(pk, kBody, 608), -1);
             EXPECT_EQ(prim_pk_nfd_set(pk, "body", static_cast<void *>(rec_new(2)), rec_copy, rec_free, sizeof(Rec)),
                       -1);
             return pk;
         },
         kVarFixed + 608, 0},
        {"taking a variable field out takes its bits off",
         [&] {
             // 32 + 64 + 608 = 704, less the 608 bits of the body, leaves 96.
             Packet *pk = var();
             EXPECT_EQ(set_rec(pk, kHdr, 64), -1);
             EXPECT_EQ(set_rec(pk, kBody, 608), -1);
             take_body(pk);
             return pk;
         },
         kVarFixed + 64, 0},
        {"taken out by position, then set again with another size",
         [&] {
             Packet *pk = var();
             // 200 bits are added and taken off again, then 24 added. The old size must not come
             // back with the second set, so the end is 32 + 24 = 56.
             EXPECT_EQ(prim_pk_fd_set(pk, kN, PRIMC_FD_TYPE_INTEGER, 5, 200), -1);
             int v = 0;
             EXPECT_EQ(prim_pk_fd_get(pk, kN, &v), -1);
             EXPECT_EQ(prim_pk_total_size_get(pk), kVarFixed);
             EXPECT_EQ(prim_pk_fd_set(pk, kN, PRIMC_FD_TYPE_INTEGER, 6, 24), -1);
             return pk;
         },
         kVarFixed + 24, 0},
        {"a total set over the fields loses the body's bits when it is taken out",
         [&] {
             Packet *pk = var();
             EXPECT_EQ(set_rec(pk, kBody, 608), -1);
             EXPECT_EQ(set_rec(pk, kHdr, 64), -1);
             // Replaces the sum of 704 by 672. Taking the body out subtracts its 608 bits from
             // whatever the total is now, leaving 64; the total is not added up afresh from the
             // fields still set.
             EXPECT_EQ(prim_pk_total_size_set(pk, 84 * 8), -1);
             take_body(pk);
             return pk;
         },
         64, 0},
        {"a copy counts the same bits, and loses them with its body",
         [&] {
             Packet *pk = var();
             EXPECT_EQ(set_rec(pk, kBody, 608), -1);
             EXPECT_EQ(set_rec(pk, kHdr, 64), -1);
             // The bits counted for each field travel with the copy: taking the body out of the
             // copy brings it from 704 to 96, while the original stays at 704.
             Packet *c = prim_pk_copy(pk);
             EXPECT_EQ(prim_pk_total_size_get(c), kVarFixed + 64 + 608);
             take_body(c);
             EXPECT_EQ(prim_pk_total_size_get(pk), kVarFixed + 64 + 608) << "the original keeps its body";
             prim_pk_destroy(pk);
             return c;
         },
         kVarFixed + 64, 0},
        {"a size no field can have is refused and consumes nothing",
         [&] {
             Packet *pk = var();
             EXPECT_EQ(prim_pk_fd_set(pk, kN, PRIMC_FD_TYPE_INTEGER, 1, -1), 0) << "-1 is for packet values only";
             // Made here and not through set_rec, because the refused set leaves the record with
             // the test, which must still be able to free it.
             Rec *r = rec_new(1);
             EXPECT_EQ(prim_pk_fd_set(pk, kBody, PRIMC_FD_TYPE_STRUCT, static_cast<void *>(r), rec_copy, rec_free,
                                      sizeof(Rec), -2),
                       0);
             rec_free(r);
             EXPECT_EQ(prim_pk_nfd_is_set(pk, "n") + prim_pk_nfd_is_set(pk, "body"), 0);
             return pk;
         },
         kVarFixed, 0},
        {"on an unformatted packet a field set again counts its latest size",
         [&] {
             // Fields without a format behave like variable ones: the 48 bits replace the 8, so
             // the total is 10 + 48 = 58.
             Packet *pk = prim_pk_create(10);
             EXPECT_EQ(prim_pk_fd_set(pk, 2, PRIMC_FD_TYPE_INTEGER, 1, 8), -1);
             EXPECT_EQ(prim_pk_fd_set(pk, 2, PRIMC_FD_TYPE_INTEGER, 2, 48), -1);
             return pk;
         },
         10 + 48, 0},
    };
    expect_sizes(cases);
}

// ---- copies, destruction, structure procedures ----

TEST_F(PacketTest, StructureProceduresOnCopyReplaceGetAndDestroy) {
    Packet *pk = prim_pk_create_fmt("tpk_all");
    // Kept in a variable so that its address can be compared with the copy's record, and so that
    // the same record can be set a second time.
    Rec *r = rec_new(5);
    ASSERT_EQ(prim_pk_nfd_set(pk, "s", static_cast<void *>(r), rec_copy, rec_free, sizeof(Rec)), -1);

    Packet *c = prim_pk_copy(pk);
    EXPECT_EQ(g_rec_copies, 1);
    void *cr = nullptr;
    ASSERT_EQ(prim_pk_nfd_access(c, "s", &cr), -1);
    EXPECT_NE(cr, r) << "a copy gets its own record";
    EXPECT_EQ(static_cast<Rec *>(cr)->value, 5);

    // Setting the same record again keeps it; another record replaces it.
    ASSERT_EQ(prim_pk_nfd_set(pk, "s", static_cast<void *>(r), rec_copy, rec_free, sizeof(Rec)), -1);
    // Had the set freed the old value first, the field would now point at freed memory, since the
    // old and the new record are the same.
    EXPECT_EQ(g_rec_frees, 0);
    ASSERT_EQ(prim_pk_nfd_set(pk, "s", static_cast<void *>(rec_new(6)), rec_copy, rec_free, sizeof(Rec)), -1);
    EXPECT_EQ(g_rec_frees, 1) << "the replaced record is freed";

    // The copy's record is its own, so destroying the copy makes one more free and leaves the
    // record in pk alone.
    prim_pk_destroy(c);
    EXPECT_EQ(g_rec_frees, 2);

    void *taken = nullptr;
    ASSERT_EQ(prim_pk_nfd_get(pk, "s", &taken), -1);
    prim_pk_destroy(pk);
    EXPECT_EQ(g_rec_frees, 2) << "a record taken out is not freed with the packet";
    rec_free(taken);
}

// With neither a copy nor a free procedure the packet holds just the pointer. The original and its
// copy point to the same record, and its owner must keep it alive longer than both.
TEST_F(PacketTest, StructureWithoutProceduresIsSharedAndNotFreed) {
    Rec local{11};
    Packet *pk = prim_pk_create_fmt("tpk_all");
    ASSERT_EQ(prim_pk_nfd_set(pk, "s", static_cast<void *>(&local), static_cast<PrimT_Fd_Copy_Proc>(nullptr),
                              static_cast<PrimT_Fd_Free_Proc>(nullptr), sizeof(Rec)),
              -1);
    Packet *c = prim_pk_copy(pk);
    void *p = nullptr;
    ASSERT_EQ(prim_pk_nfd_access(c, "s", &p), -1);
    EXPECT_EQ(p, &local);
    prim_pk_destroy(c);
    prim_pk_destroy(pk);  // ASan would catch a free of the stack record
    EXPECT_EQ(local.value, 11);
}

// outer carries mid, which carries inner and a record. A copy must duplicate all three packets and
// the record, and a destroy must remove the whole chain.
TEST_F(PacketTest, NestedPacketsAreCopiedDeeplyAndDestroyedRecursively) {
    int before = simk::packets_in_use();
    Packet *inner = inner_new(1);
    Packet *mid = prim_pk_create_fmt("tpk_all");
    prim_pk_nfd_set(mid, "p", inner);
    prim_pk_nfd_set(mid, "s", static_cast<void *>(rec_new(2)), rec_copy, rec_free, sizeof(Rec));
    Packet *outer = prim_pk_create_fmt("tpk_carrier");
    prim_pk_nfd_set(outer, "a", mid);
    EXPECT_EQ(simk::packets_in_use(), before + 3);

    Packet *copy = prim_pk_copy(outer);
    EXPECT_EQ(simk::packets_in_use(), before + 6);
    EXPECT_EQ(g_rec_copies, 1) << "the structure two levels down is copied";

    // Access only lends these pointers: both packets still belong to the copy and must not be
    // destroyed by the test.
    Packet *cmid = nullptr;
    Packet *cinner = nullptr;
    ASSERT_EQ(prim_pk_nfd_access(copy, "a", &cmid), -1);
    ASSERT_EQ(prim_pk_nfd_access(cmid, "p", &cinner), -1);
    EXPECT_NE(cmid, mid);
    EXPECT_NE(cinner, inner);
    // Carried packets follow the same rule as the outer one: the copy gets a new id and keeps the
    // tree id of its original.
    EXPECT_EQ(prim_pk_tree_id(cinner), prim_pk_tree_id(inner));
    EXPECT_NE(prim_pk_id(cinner), prim_pk_id(inner));

    prim_pk_nfd_set(cinner, "x", 99);
    EXPECT_EQ(inner_x(inner), 1) << "the copy shares nothing with the original";

    // Takes mid, inner and their record along. Three packets and one record remain, those of the
    // copy, and its value 99 is still readable.
    prim_pk_destroy(outer);
    EXPECT_EQ(simk::packets_in_use(), before + 3);
    EXPECT_EQ(g_recs_live, 1);
    EXPECT_EQ(inner_x(cinner), 99);
    prim_pk_destroy(copy);
    EXPECT_EQ(simk::packets_in_use(), before);
}

// Follows one packet through a copy and a copy of that copy: tree id, times, ICI and flags carry
// over, while the id and the queue link do not.
TEST_F(PacketTest, IdsTreeIdsTimesAndIci) {
    Packet *a = prim_pk_create(8);
    Packet *b = prim_pk_create_fmt("tpk_inner");
    EXPECT_GT(prim_pk_id(a), 0);
    EXPECT_GT(prim_pk_id(b), prim_pk_id(a)) << "ids increase";
    EXPECT_EQ(prim_pk_tree_id(a), prim_pk_id(a));
    EXPECT_EQ(prim_pk_stamp_time_get(a), prim_pk_creation_time_get(a));

    static const PrimT_Ici_Attr_Def attr = {"n", PRIMC_FD_TYPE_INTEGER, 0, 0.0};
    prim_ici_format_define("tpk_ici", &attr, 1);
    Ici *ici = prim_ici_create("tpk_ici");
    prim_pk_ici_set(a, ici);
    prim_pk_encap_flag_set(a, 3);
    // Linked by hand, so that there is something a copy could wrongly take over. The link is
    // removed again before the packets are destroyed.
    simk::pk_queue_next_set(a, b);

    Packet *c = prim_pk_copy(a);
    Packet *cc = prim_pk_copy(c);
    EXPECT_GT(prim_pk_id(c), prim_pk_id(b));
    EXPECT_GT(prim_pk_id(cc), prim_pk_id(c));
    EXPECT_EQ(prim_pk_tree_id(c), prim_pk_id(a));
    EXPECT_EQ(prim_pk_tree_id(cc), prim_pk_id(a)) << "a copy of a copy stays in the original's tree";
    EXPECT_EQ(prim_pk_creation_time_get(cc), prim_pk_creation_time_get(a));
    EXPECT_EQ(prim_pk_stamp_time_get(cc), prim_pk_stamp_time_get(a));
    EXPECT_EQ(prim_pk_ici_get(cc), ici) << "the ICI is shared";
    EXPECT_EQ(prim_pk_encap_flag_is_set(cc, 3), 1);
    EXPECT_EQ(simk::pk_queue_next(c), nullptr) << "a copy sits in no queue";
    EXPECT_EQ(simk::pk_queue_next(a), b);
    simk::pk_queue_next_set(a, nullptr);

    // Taken while three packets still point at the ICI. Destroying them must not change it, so the
    // test destroys the ICI itself at the end.
    int icis = simk::icis_in_use();
    prim_pk_destroy(a);
    prim_pk_destroy(b);
    prim_pk_destroy(c);
    prim_pk_destroy(cc);
    EXPECT_EQ(simk::icis_in_use(), icis) << "destroying packets leaves their ICI alone";
    EXPECT_NE(simk::ici_resolve(simk::ici_capture(ici)), nullptr);
    prim_ici_destroy(ici);
}

// Creation and stamp times come from the clock, so they are checked in a
// run whose clock is past 0: an unstamped packet's stamp time is its
// creation time, and copies keep the original's times.
TEST(PacketTimes, UnstampedPacketsAndCopiesKeepTheCreationTime) {
    tm_reset();
    // This test does not use the fixture, so it does its own check that the live packet count
    // comes back.
    const int live = simk::packets_in_use();
    tm_hooks()["a"] = [](TmHookCtx &c) {
        // Static because the packets are created in one invocation and used in a later one.
        static Packet *pk, *copy;
        auto times = [](const char *what, Packet *p) {
            kt::note(std::string(what) + " created " + std::to_string(prim_pk_creation_time_get(p)) + " stamped " +
                     std::to_string(prim_pk_stamp_time_get(p)));
        };
        // The first invocation only schedules the next two, at 2.5 and 4.0. The packet is made at
        // 2.5 and copied at 4.0, so a copy that took its times from the clock would show 4.000000.
        if (c.invocation == 0) {
            prim_intrpt_schedule_self(2.5, 0);
            prim_intrpt_schedule_self(4.0, 0);
        } else if (c.invocation == 1) {
            pk = prim_pk_create(8);
            times("new", pk);
        } else {
            copy = prim_pk_copy(pk);
            times("copy", copy);
            // Moves the copy's stamp time to 4.0. Its creation time and both times of the original
            // stay at 2.5, and a further copy takes over the new stamp.
            prim_pk_stamp(copy);
            times("stamped copy", copy);
            times("original", pk);
            Packet *again = prim_pk_copy(copy);
            times("copy of the stamped copy", again);
            for (Packet *p : {pk, copy, again}) prim_pk_destroy(p);
        }
    };
    auto r = kt::run(kt::Scenario().module("a"));
    // A run that ended early is reported with its own messages here, before the journal is
    // compared.
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    EXPECT_EQ(kt::joined(tm_journal()),
              "new created 2.500000 stamped 2.500000\n"
              "copy created 2.500000 stamped 2.500000\n"
              "stamped copy created 2.500000 stamped 4.000000\n"
              "original created 2.500000 stamped 2.500000\n"
              "copy of the stamped copy created 2.500000 stamped 4.000000\n");
    EXPECT_EQ(simk::packets_in_use(), live);
    tm_reset();
}

// The fixture adds to this: the live count must have gone down once, not twice.
TEST_F(PacketTest, DestroyingTwiceEndsTheRun) {
    Packet *pk = prim_pk_create(1);
    prim_pk_destroy(pk);
    EXPECT_THROW(prim_pk_destroy(pk), simk::SimEnd);
}

// ---- encapsulation ----

TEST_F(PacketTest, EncapFlagsSeeCarriedPackets) {
    // Flags 0 and 31 are the lowest and highest used here; 32 and -1 simply answer 0. The flag is
    // set on the innermost packet, and the test asks the outermost.
    Packet *inner = inner_new(1);
    prim_pk_encap_flag_set(inner, 31);
    Packet *mid = prim_pk_create_fmt("tpk_all");
    prim_pk_nfd_set(mid, "p", inner);
    Packet *outer = prim_pk_create_fmt("tpk_carrier");
    prim_pk_encap_flag_set(outer, 0);
    prim_pk_nfd_set(outer, "b", mid);

    EXPECT_EQ(prim_pk_encap_flag_is_set(outer, 31), 1) << "two levels down";
    EXPECT_EQ(prim_pk_encap_flag_is_set(outer, 0), 1);
    EXPECT_EQ(prim_pk_encap_flag_is_set(mid, 0), 0) << "flags do not flow inwards";
    EXPECT_EQ(prim_pk_encap_flag_is_set(outer, 5), 0);
    EXPECT_EQ(prim_pk_encap_flag_is_set(outer, 32), 0);
    EXPECT_EQ(prim_pk_encap_flag_is_set(outer, -1), 0);

    // Taking mid out takes inner along with it, so outer loses flag 31. Destroying the taken
    // packet then destroys both.
    Packet *taken = nullptr;
    ASSERT_EQ(prim_pk_nfd_get(outer, "b", &taken), -1);
    EXPECT_EQ(prim_pk_encap_flag_is_set(outer, 31), 0) << "a packet taken out no longer counts";
    prim_pk_destroy(taken);
    prim_pk_destroy(outer);
}

TEST_F(PacketTest, EncapPacketGetReturnsAnIndependentCopy) {
    // outer(carrier): a = mid(all) carrying inner(x=1), b = inner(x=2).
    // Depth-first in field order finds the inner packet inside "a" first.
    Packet *mid = prim_pk_create_fmt("tpk_all");
    prim_pk_nfd_set(mid, "p", inner_new(1));
    Packet *outer = prim_pk_create_fmt("tpk_carrier");
    prim_pk_nfd_set(outer, "a", mid);
    prim_pk_nfd_set(outer, "b", inner_new(2));

    Packet *got = nullptr;
    // The result is a new packet which the caller has to destroy; the one inside outer stays where
    // it is.
    ASSERT_EQ(prim_pk_encap_pk_get(outer, "tpk_inner", &got), -1);
    EXPECT_EQ(inner_x(got), 1);
    Packet *got_mid = nullptr;
    ASSERT_EQ(prim_pk_encap_pk_get(outer, "tpk_all", &got_mid), -1);
    EXPECT_NE(got_mid, mid);
    Packet *none = nullptr;
    EXPECT_EQ(prim_pk_encap_pk_get(outer, "tpk_carrier", &none), 0) << "the packet itself is not carried";
    EXPECT_EQ(prim_pk_encap_pk_get(outer, "tpk_big", &none), 0);
    EXPECT_EQ(prim_pk_encap_pk_get(outer, "tpk_no_such_format", &none), 0);
    // A search that finds nothing leaves the caller's pointer alone.
    EXPECT_EQ(none, nullptr);

    // Removes the packets that were found inside it. The two copies must live on, and each is
    // destroyed separately.
    prim_pk_destroy(outer);
    prim_pk_nfd_set(got, "x", 7);  // still usable after the original is gone
    EXPECT_EQ(inner_x(got), 7);
    prim_pk_destroy(got);
    prim_pk_destroy(got_mid);
}

// ---- definitions ----

TEST_F(PacketTest, FormatRedefinition) {
    const PrimT_Pk_Field_Def f1[] = {{"a", PRIMC_FD_TYPE_INTEGER, 8}, {"b", PRIMC_FD_TYPE_PACKET, -1}};
    EXPECT_EQ(prim_pk_format_define("tpk_redef", 16, f1, 2), -1);
    EXPECT_EQ(prim_pk_format_define("tpk_redef", 16, f1, 2), -1) << "an identical definition is accepted";

    // Each array differs from f1 in one place: 9 bits for 8, an object id for an integer, or "c"
    // for "b". Any single difference has to count as a conflict.
    const PrimT_Pk_Field_Def other_size[] = {{"a", PRIMC_FD_TYPE_INTEGER, 9}, {"b", PRIMC_FD_TYPE_PACKET, -1}};
    const PrimT_Pk_Field_Def other_type[] = {{"a", PRIMC_FD_TYPE_OBJID, 8}, {"b", PRIMC_FD_TYPE_PACKET, -1}};
    const PrimT_Pk_Field_Def other_name[] = {{"a", PRIMC_FD_TYPE_INTEGER, 8}, {"c", PRIMC_FD_TYPE_PACKET, -1}};
    struct Conflict {
        const char *what;
        Pk_Size fixed;
        const PrimT_Pk_Field_Def *fields;
        int n;
    };
    // The first two rows pass f1 itself with another fixed size or only its first field, so a
    // shorter list that matches as far as it goes is a conflict too.
    for (const Conflict &c : std::vector<Conflict>{{"fixed size", 17, f1, 2},
                                                   {"field count", 16, f1, 1},
                                                   {"field size", 16, other_size, 2},
                                                   {"field type", 16, other_type, 2},
                                                   {"field name", 16, other_name, 2}}) {
        SCOPED_TRACE(c.what);
        try {
            prim_pk_format_define("tpk_redef", c.fixed, c.fields, c.n);
            ADD_FAILURE() << "a conflicting definition was accepted";
        } catch (const simk::SimEnd &e) {
            ASSERT_FALSE(e.lines.empty());
            EXPECT_NE(e.lines[0].find("tpk_redef"), std::string::npos) << "the message names the format";
        }
    }
    // The first definition is still the one in force.
    Packet *pk = prim_pk_create_fmt("tpk_redef");
    // 16 and not the 17 of the first refused definition.
    EXPECT_EQ(prim_pk_total_size_get(pk), 16);
    EXPECT_EQ(prim_pk_nfd_set(pk, "a", 1), -1);
    prim_pk_destroy(pk);
}

TEST_F(PacketTest, InvalidFormatDefinitionsEndTheRun) {
    kt::strict_names_off();  // its subject: the answers to unknown names
    // The same name twice is refused even though the types differ.
    const PrimT_Pk_Field_Def dup[] = {{"a", PRIMC_FD_TYPE_INTEGER, 1}, {"a", PRIMC_FD_TYPE_DOUBLE, 1}};
    const PrimT_Pk_Field_Def bad_type[] = {{"a", 42, 1}};
    // The size -1 is meant for packet fields, which have a carried total to inherit; an integer
    // has none.
    const PrimT_Pk_Field_Def inherit_int[] = {{"a", PRIMC_FD_TYPE_INTEGER, -1}};
    const PrimT_Pk_Field_Def no_name[] = {{nullptr, PRIMC_FD_TYPE_INTEGER, 1}};
    // As many characters as the name buffer has bytes, which leaves no room for the terminating
    // zero. One character fewer, as in max_name, is the longest name that fits, and it must come
    // back whole.
    const std::string long_name(PRIMC_NAME_SIZE, 'n');
    const std::string max_name(PRIMC_NAME_SIZE - 1, 'm');
    EXPECT_THROW(prim_pk_format_define("tpk_dup", 0, dup, 2), simk::SimEnd);
    EXPECT_THROW(prim_pk_format_define("tpk_bad_type", 0, bad_type, 1), simk::SimEnd);
    EXPECT_THROW(prim_pk_format_define("tpk_inherit_int", 0, inherit_int, 1), simk::SimEnd);
    EXPECT_THROW(prim_pk_format_define("tpk_no_name", 0, no_name, 1), simk::SimEnd);
    EXPECT_THROW(prim_pk_format_define("tpk_negative", -1, nullptr, 0), simk::SimEnd);
    EXPECT_THROW(prim_pk_format_define(long_name.c_str(), 0, nullptr, 0), simk::SimEnd);
    EXPECT_EQ(prim_pk_create_fmt("tpk_dup"), nullptr) << "a rejected format is not registered";

    EXPECT_EQ(prim_pk_format_define(max_name.c_str(), 0, nullptr, 0), -1);
    Packet *pk = prim_pk_create_fmt(max_name.c_str());
    char name[PRIMC_NAME_SIZE];
    prim_pk_format(pk, name);
    EXPECT_EQ(max_name, name);
    prim_pk_destroy(pk);
}

// ---- printing ----

TEST_F(PacketTest, PrintShowsHeaderAndSetFields) {
    // Sets a number, a record and a carried packet and leaves the rest unset. The record's lines
    // come from rec_print, which define_formats attached to the field.
    Packet *pk = prim_pk_create_fmt("tpk_all");
    prim_pk_nfd_set(pk, "i", 4321);
    prim_pk_nfd_set(pk, "s", static_cast<void *>(rec_new(66)), rec_copy, rec_free, sizeof(Rec));
    Packet *in = inner_new(1);
    // The id is needed to recognise the carried packet's own header line in the output.
    int in_id = prim_pk_id(in);
    prim_pk_nfd_set(pk, "p", in);

    ::testing::internal::CaptureStdout();
    prim_pk_print(pk);
    std::string text = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find("tpk_all"), std::string::npos) << text;
    EXPECT_NE(text.find(numbered("packet ", prim_pk_id(pk))), std::string::npos) << text;
    EXPECT_NE(text.find("i (integer): 4321"), std::string::npos) << text;
    EXPECT_NE(text.find("rec line 0 value=66"), std::string::npos) << text;
    EXPECT_NE(text.find("rec line 1 value=66"), std::string::npos) << text;
    EXPECT_NE(text.find(numbered("packet ", in_id) + ", format \"tpk_inner\""), std::string::npos) << text;
    EXPECT_EQ(text.find("d (double)"), std::string::npos) << "unset fields are not printed";
    // One call for the one record, although it produced two lines.
    EXPECT_EQ(g_rec_prints, 1);
    prim_pk_destroy(pk);
}

// ---- stress ----

// Random creations, copies, sets (nesting packets several levels deep),
// takes and destructions; everything must come back.
TEST_F(PacketTest, RandomisedStressEndsWithNothingLive) {
    kt::strict_names_off();  // its subject: the answers to unknown names
    // The fixed seed makes each run take the same steps, so a failure can be repeated.
    std::mt19937 rng(12345);
    // Gives 0 to n - 1, so n must be above 0. Picks from `live` are made only after the empty case
    // has been dealt with.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // Holds only packets the test owns directly. One that gets nested leaves the list, since its
    // carrier now destroys it; one that is taken out joins it.
    std::vector<Packet *> live;
    const char *formats[] = {"tpk_all", "tpk_inner", "tpk_carrier", "tpk_big"};
    int before = simk::packets_in_use();

    for (int step = 0; step < 20000; ++step) {
        // 0 to 2 create, 3 copies, 4 nests, 5 sets records, 6 takes a packet out, 7 sets integers,
        // and 8 and 9 destroy. A 4 with a single live packet also ends in the last branch and
        // destroys it.
        int op = pick(10);
        if (simk::packets_in_use() - before > 4000) op = 9;  // keep nested copies from growing without bound
        if (live.empty() || op < 3) {
            // Four formats and, for 4, an unformatted packet of 0 to 99 bits.
            int f = pick(5);
            live.push_back(f == 4 ? prim_pk_create(pick(100)) : prim_pk_create_fmt(formats[f]));
            continue;
        }
        size_t at = static_cast<size_t>(pick(static_cast<int>(live.size())));
        Packet *pk = live[at];
        if (op == 3) {
            Packet *c = prim_pk_copy(pk);
            ASSERT_EQ(prim_pk_total_size_get(c), prim_pk_total_size_get(pk));
            ASSERT_EQ(prim_pk_tree_id(c), prim_pk_tree_id(pk));
            live.push_back(c);
        } else if (op == 4 && live.size() > 1) {
            // Nest another live packet: it is consumed.
            size_t other = static_cast<size_t>(pick(static_cast<int>(live.size())));
            // A packet cannot carry itself, so the step is dropped.
            if (other == at) continue;
            Packet *carried = live[other];
            // Position 0 fits the field "a" of tpk_carrier, position 3 fits "p" of tpk_all, and an
            // unformatted packet accepts either. A refusal consumes nothing, so the same packet
            // can be offered again under "b" and then "p".
            int ok = prim_pk_fd_set(pk, pick(4) == 0 ? 3 : 0, PRIMC_FD_TYPE_PACKET, carried, -1);
            if (ok == 0) ok = prim_pk_nfd_set(pk, "b", carried);
            if (ok == 0) ok = prim_pk_nfd_set(pk, "p", carried);
            if (ok == -1) {
                // Fills the gap with the last entry. This may move pk to another place, so `at`
                // must not be used after it.
                live[other] = live.back();
                live.pop_back();
            }
        } else if (op == 5) {
            // A failed set consumes nothing: the record stays ours.
            Rec *r = rec_new(step);
            if (prim_pk_nfd_set(pk, "s", static_cast<void *>(r), rec_copy, rec_free, sizeof(Rec)) == 0) rec_free(r);
            Rec *q = rec_new(step);
            // The position is random, so formatted packets mostly refuse: in the formats used here
            // only position 4 of tpk_all holds a structure.
            if (prim_pk_fd_set(pk, pick(64), PRIMC_FD_TYPE_STRUCT, static_cast<void *>(q), rec_copy, rec_free,
                               sizeof(Rec), 8) == 0)
                rec_free(q);
        } else if (op == 6) {
            Packet *out = nullptr;
            // tpk_all has "p" and tpk_carrier has "a". The second get runs only when the first
            // fails, so at most one packet comes out per step and none is lost by overwriting
            // `out`.
            if (prim_pk_nfd_get(pk, "p", &out) == -1 || prim_pk_nfd_get(pk, "a", &out) == -1) live.push_back(out);
        } else if (op == 7) {
            // Many packets have neither field. The answers are ignored, and unknown names are
            // expected here.
            prim_pk_nfd_set(pk, numbered("f", pick(kBigFields)).c_str(), step);
            prim_pk_nfd_set(pk, "i", step);
        } else {
            prim_pk_destroy(pk);
            live[at] = live.back();
            live.pop_back();
        }
    }
    // Nested packets are not in the list; they go with their carriers, and so do the records.
    for (Packet *pk : live) prim_pk_destroy(pk);
    EXPECT_EQ(simk::packets_in_use(), before);
}

}  // namespace
