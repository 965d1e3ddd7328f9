// ICIs: formats, defaults, typed attributes, destruction and the
// generation-checked references that interrupts and installations hold.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format.h"
#include "ici.h"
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

// Only its address matters: it is the value stored in the pointer attribute, and a non-null start
// that the null default must overwrite.
int g_target;

// Each row is a name, a type, an integer default and a double default. "n" and "obj" start from
// the third column (7 and 42), "x" from the fourth (2.5), and "ptr" starts as null.
const PrimT_Ici_Attr_Def kAllAttrs[] = {
    {"n", PRIMC_FD_TYPE_INTEGER, 7, 0.0},
    {"x", PRIMC_FD_TYPE_DOUBLE, 0, 2.5},
    {"obj", PRIMC_FD_TYPE_OBJID, 42, 0.0},
    {"ptr", PRIMC_FD_TYPE_POINTER, 0, 0.0},
};

// More attributes than fit inline in an ICI record.
constexpr int kBigAttrs = 12;
// Names a0 to a11, in index order, so that entry i can be given default i in define_formats.
std::vector<std::string> big_names() {
    std::vector<std::string> names;
    for (int i = 0; i < kBigAttrs; ++i) names.push_back(numbered("a", i));
    return names;
}

// Runs before every test of the fixture, so the same definitions are made many times in one
// process. That works because an identical definition is accepted again; changing a default
// between calls would end the run.
void define_formats() {
    prim_ici_format_define("tici_all", kAllAttrs, 4);
    static const std::vector<std::string> names = big_names();
    std::vector<PrimT_Ici_Attr_Def> big;
    // The name pointers come from the static vector and stay valid after the return, while this
    // array of definitions does not. Attribute a5 defaults to 5, which NewIciHasTheDefaults relies
    // on.
    for (int i = 0; i < kBigAttrs; ++i)
        big.push_back({names[static_cast<size_t>(i)].c_str(), PRIMC_FD_TYPE_INTEGER, i, 0.0});
    prim_ici_format_define("tici_big", big.data(), kBigAttrs);
}

// Compares the live count with the one taken before the test rather than with zero, so ICIs that
// existed earlier do not count. Every test must destroy what it creates.
class IciTest : public ::testing::Test {
  protected:
    void SetUp() override {
        define_formats();
        live_before_ = simk::icis_in_use();
    }
    // Also runs when an ASSERT ends a test early; ICIs not yet destroyed at that point are then
    // reported here as well, as a second failure.
    void TearDown() override { EXPECT_EQ(simk::icis_in_use(), live_before_) << "ICIs leaked"; }
    int live_before_ = 0;
};

TEST_F(IciTest, NewIciHasTheDefaults) {
    Ici *ici = prim_ici_create("tici_all");
    ASSERT_NE(ici, nullptr);
    // The starting values differ from the defaults, so a get that reports success (-1) without
    // writing is noticed: n must go from 0 to 7 and ptr from an address to null.
    int n = 0;
    double x = 0;
    Objid obj = 0;
    void *ptr = &g_target;
    ASSERT_EQ(prim_ici_attr_get(ici, "n", &n), -1);
    ASSERT_EQ(prim_ici_attr_get(ici, "x", &x), -1);
    ASSERT_EQ(prim_ici_attr_get(ici, "obj", &obj), -1);
    ASSERT_EQ(prim_ici_attr_get(ici, "ptr", &ptr), -1);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(x, 2.5);
    EXPECT_EQ(obj, 42);
    EXPECT_EQ(ptr, nullptr);
    char name[PRIMC_NAME_SIZE];
    prim_ici_format(ici, name);
    EXPECT_STREQ(name, "tici_all");
    prim_ici_destroy(ici);

    // A reused record starts from the defaults again, not from its last values.
    Ici *a = prim_ici_create("tici_big");
    // Values from 1000 up cannot be mistaken for the defaults 0 to 11, so anything left in a
    // reused record would show.
    for (int i = 0; i < kBigAttrs; ++i) prim_ici_attr_set(a, numbered("a", i).c_str(), 1000 + i);
    prim_ici_destroy(a);
    // Nothing checks that this is the record just destroyed; the defaults must hold either way.
    Ici *b = prim_ici_create("tici_big");
    for (int i = 0; i < kBigAttrs; ++i) {
        int v = -1;
        ASSERT_EQ(prim_ici_attr_get(b, numbered("a", i).c_str(), &v), -1);
        EXPECT_EQ(v, i);
    }
    prim_ici_destroy(b);
}

// Sets each attribute through the call that fits its type and reads it back twice through a fresh
// variable. All cases share one ICI, so a set that spilled into another attribute can be seen at
// the end.
TEST_F(IciTest, TypedSetAndGet) {
    struct Out {
        int i = 0;
        double d = 0.0;
        void *p = nullptr;
    };
    // The members are plain function pointers, so the lambdas in the table cannot capture
    // anything. That is why the pointer case uses the global g_target.
    struct Case {
        const char *attr;
        int (*set)(Ici *);
        int (*get)(Ici *, const char *, Out &);  // into the variable that fits the attribute
        void (*expect)(const Out &);
    };
    // The variable's type picks the form of the get call. An object id is read through the int
    // member, so "obj" shares this reader with "n".
    auto get_int = [](Ici *i, const char *a, Out &o) { return prim_ici_attr_get(i, a, &o.i); };
    auto get_dbl = [](Ici *i, const char *a, Out &o) { return prim_ici_attr_get(i, a, &o.d); };
    auto get_ptr = [](Ici *i, const char *a, Out &o) { return prim_ici_attr_get(i, a, &o.p); };
    const Case cases[] = {
        {"n", [](Ici *i) { return prim_ici_attr_set(i, "n", -9); }, get_int, [](const Out &o) { EXPECT_EQ(o.i, -9); }},
        {"x", [](Ici *i) { return prim_ici_attr_set(i, "x", 1e-9); }, get_dbl,
         [](const Out &o) { EXPECT_EQ(o.d, 1e-9); }},
        {"obj", [](Ici *i) { return prim_ici_attr_set(i, "obj", static_cast<Objid>(PRIMC_OBJID_INVALID)); }, get_int,
         [](const Out &o) { EXPECT_EQ(o.i, PRIMC_OBJID_INVALID); }},
        {"ptr", [](Ici *i) { return prim_ici_attr_set(i, "ptr", static_cast<void *>(&g_target)); }, get_ptr,
         [](const Out &o) { EXPECT_EQ(o.p, &g_target); }},
    };
    Ici *ici = prim_ici_create("tici_all");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attr);
        EXPECT_EQ(prim_ici_attr_exists(ici, c.attr), 1);
        ASSERT_EQ(c.set(ici), -1);
        // Each read gets its own zeroed Out, so the second check cannot pass on the value left by
        // the first.
        Out out{};
        ASSERT_EQ(c.get(ici, c.attr, out), -1);
        c.expect(out);
        Out again{};
        ASSERT_EQ(c.get(ici, c.attr, again), -1) << "reading does not take the value out";
        c.expect(again);
    }
    // Each set touched its own attribute only.
    int n = 0;
    prim_ici_attr_get(ici, "n", &n);
    // "n" was set first; -9 must have survived the three sets that followed.
    EXPECT_EQ(n, -9);
    prim_ici_destroy(ici);
}

// Failing calls answer 0, or null for a create, and leave the caller's variable and the ICI as
// they were.
TEST_F(IciTest, UnknownFormatsAndAttributesFail) {
    kt::strict_names_off();  // its subject: the answers to unknown names
    EXPECT_EQ(prim_ici_create("tici_no_such_format"), nullptr);
    EXPECT_EQ(prim_ici_create(nullptr), nullptr);
    Ici *ici = prim_ici_create("tici_all");
    // 123 is a marker: the failed get below must not write to the variable.
    int v = 123;
    EXPECT_EQ(prim_ici_attr_set(ici, "nope", 1), 0);
    EXPECT_EQ(prim_ici_attr_get(ici, "nope", &v), 0);
    EXPECT_EQ(v, 123);
    EXPECT_EQ(prim_ici_attr_exists(ici, "nope"), 0);
    // The cast gives the null a type, which selects the int form of the call.
    EXPECT_EQ(prim_ici_attr_get(ici, "n", static_cast<int *>(nullptr)), 0);
    EXPECT_EQ(prim_ici_attr_set(nullptr, "n", 1), 0);
    EXPECT_EQ(prim_ici_attr_exists(nullptr, "n"), 0);

    // Names through a reused buffer resolve by content, not by pointer.
    char buf[8] = "n";
    // The buffer keeps its address while its text changes from "n" to "x". Resolved by address,
    // the second set would go to the integer "n"; reading "x" through a literal shows where 0.75
    // went.
    ASSERT_EQ(prim_ici_attr_set(ici, buf, 5), -1);
    std::snprintf(buf, sizeof buf, "x");
    ASSERT_EQ(prim_ici_attr_set(ici, buf, 0.75), -1);
    double x = 0;
    prim_ici_attr_get(ici, "x", &x);
    EXPECT_EQ(x, 0.75);
    prim_ici_destroy(ici);
    prim_ici_destroy(nullptr);
}

// A reference resolves to its ICI while that ICI lives and to null from its destruction on,
// whatever later happens to the record it pointed at.
TEST_F(IciTest, CapturedReferencesDieWithTheIci) {
    EXPECT_EQ(simk::ici_resolve(simk::ici_capture(nullptr)), nullptr);
    EXPECT_EQ(simk::ici_resolve(simk::IciRef{}), nullptr);

    Ici *ici = prim_ici_create("tici_all");
    simk::IciRef ref = simk::ici_capture(ici);
    EXPECT_EQ(simk::ici_resolve(ref), ici);
    prim_ici_attr_set(ici, "n", 1);
    EXPECT_EQ(simk::ici_resolve(ref), ici) << "changing attributes keeps the reference";
    prim_ici_destroy(ici);
    EXPECT_EQ(simk::ici_resolve(ref), nullptr);
    EXPECT_EQ(simk::ici_resolve(simk::ici_capture(ici)), nullptr) << "a destroyed ICI cannot be captured";

    // New ICIs reuse pooled records; the old reference must stay dead even
    // when its record is live again, and must not become live after another
    // destroy of the reused record either.
    std::vector<Ici *> fresh;
    std::vector<simk::IciRef> refs;
    // refs[i] belongs to fresh[i]. Whether one of the four took over the destroyed record is not
    // checked; the old reference must be dead in both cases.
    for (int i = 0; i < 4; ++i) {
        fresh.push_back(prim_ici_create("tici_all"));
        refs.push_back(simk::ici_capture(fresh.back()));
    }
    EXPECT_EQ(simk::ici_resolve(ref), nullptr);
    for (size_t i = 0; i < fresh.size(); ++i) EXPECT_EQ(simk::ici_resolve(refs[i]), fresh[i]);
    for (Ici *f : fresh) prim_ici_destroy(f);
    for (const simk::IciRef &r : refs) EXPECT_EQ(simk::ici_resolve(r), nullptr);
    Ici *again = prim_ici_create("tici_all");
    EXPECT_EQ(simk::ici_resolve(ref), nullptr);
    for (const simk::IciRef &r : refs) EXPECT_EQ(simk::ici_resolve(r), nullptr);
    EXPECT_EQ(simk::ici_resolve(simk::ici_capture(again)), again);
    prim_ici_destroy(again);
}

// A second destroy throws SimEnd. The test catches it by hand instead of using EXPECT_THROW
// because it also checks the text of the first line.
TEST_F(IciTest, DestroyingTwiceEndsTheRun) {
    Ici *ici = prim_ici_create("tici_all");
    prim_ici_destroy(ici);
    try {
        prim_ici_destroy(ici);
        ADD_FAILURE() << "a double destroy was accepted";
    } catch (const simk::SimEnd &e) {
        ASSERT_FALSE(e.lines.empty());
        EXPECT_NE(e.lines[0].find("already destroyed"), std::string::npos);
    }
}

TEST_F(IciTest, FormatDefinitions) {
    kt::strict_names_off();  // its subject: the answers to unknown names
    const PrimT_Ici_Attr_Def one[] = {{"a", PRIMC_FD_TYPE_INTEGER, 1, 0.0}, {"b", PRIMC_FD_TYPE_DOUBLE, 0, 0.5}};
    EXPECT_EQ(prim_ici_format_define("tici_redef", one, 2), -1);
    EXPECT_EQ(prim_ici_format_define("tici_redef", one, 2), -1) << "an identical definition is accepted";

    // Each of these three differs from `one` in a single value: default 2 for 1, default 0.6 for
    // 0.5, or an object id for an integer.
    const PrimT_Ici_Attr_Def other_int[] = {{"a", PRIMC_FD_TYPE_INTEGER, 2, 0.0}, {"b", PRIMC_FD_TYPE_DOUBLE, 0, 0.5}};
    const PrimT_Ici_Attr_Def other_dbl[] = {{"a", PRIMC_FD_TYPE_INTEGER, 1, 0.0}, {"b", PRIMC_FD_TYPE_DOUBLE, 0, 0.6}};
    const PrimT_Ici_Attr_Def other_type[] = {{"a", PRIMC_FD_TYPE_OBJID, 1, 0.0}, {"b", PRIMC_FD_TYPE_DOUBLE, 0, 0.5}};
    // The two entries are alike in everything, and the repeated name is still refused.
    const PrimT_Ici_Attr_Def dup[] = {{"a", PRIMC_FD_TYPE_INTEGER, 1, 0.0}, {"a", PRIMC_FD_TYPE_INTEGER, 1, 0.0}};
    const PrimT_Ici_Attr_Def packet[] = {{"a", PRIMC_FD_TYPE_PACKET, 0, 0.0}};
    const PrimT_Ici_Attr_Def structure[] = {{"a", PRIMC_FD_TYPE_STRUCT, 0, 0.0}};
    struct Bad {
        const char *what;
        const char *name;
        const PrimT_Ici_Attr_Def *attrs;
        int n;
    };
    // The first four rows clash with the accepted tici_redef; the count row passes only the first
    // entry of the same array. The last three use new names and are refused for their own content.
    for (const Bad &b : std::vector<Bad>{{"integer default", "tici_redef", other_int, 2},
                                         {"double default", "tici_redef", other_dbl, 2},
                                         {"attribute type", "tici_redef", other_type, 2},
                                         {"attribute count", "tici_redef", one, 1},
                                         {"duplicate attribute", "tici_dup", dup, 2},
                                         {"packet attribute", "tici_packet", packet, 1},
                                         {"structure attribute", "tici_struct", structure, 1}}) {
        SCOPED_TRACE(b.what);
        try {
            prim_ici_format_define(b.name, b.attrs, b.n);
            ADD_FAILURE() << "the definition was accepted";
        } catch (const simk::SimEnd &e) {
            ASSERT_FALSE(e.lines.empty());
            EXPECT_NE(e.lines[0].find(b.name), std::string::npos) << "the message names the format";
        }
    }
    // A refused definition registers nothing, so its name stays unknown.
    EXPECT_EQ(prim_ici_create("tici_packet"), nullptr);
    Ici *ici = prim_ici_create("tici_redef");
    int a = 0;
    prim_ici_attr_get(ici, "a", &a);
    EXPECT_EQ(a, 1) << "the first definition stays in force";
    prim_ici_destroy(ici);
}

// Looks for fragments of the output, not its layout. Only "n" is set here, so "x: 2.5" and "obj:
// 42" show that attributes still at their defaults are printed too.
TEST_F(IciTest, PrintShowsFormatAndAttributes) {
    Ici *ici = prim_ici_create("tici_all");
    prim_ici_attr_set(ici, "n", 31);
    ::testing::internal::CaptureStdout();
    prim_ici_print(ici);
    std::string text = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find("tici_all"), std::string::npos) << text;
    EXPECT_NE(text.find("n: 31"), std::string::npos) << text;
    EXPECT_NE(text.find("x: 2.5"), std::string::npos) << text;
    EXPECT_NE(text.find("obj: 42"), std::string::npos) << text;
    prim_ici_destroy(ici);
}

}  // namespace
