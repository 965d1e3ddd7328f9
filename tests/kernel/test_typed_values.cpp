// Typed value passing: what each kind of caller variable does with each
// type of packet field, ICI attribute, object attribute and simulation
// attribute; the copy refusal for structures without a copy procedure; and
// a packet's attached ICI after that ICI is destroyed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kcore.h"
#include "kernel_test_support.h"
#include "packet.h"

using namespace kt;

namespace {

// One field of each of six types; set_field and the tests pick among them by name. define_formats
// passes the length of this table as a literal, so the two have to change together.
const PrimT_Pk_Field_Def kFields[] = {
    {"i", PRIMC_FD_TYPE_INTEGER, 32}, {"d", PRIMC_FD_TYPE_DOUBLE, 64}, {"o", PRIMC_FD_TYPE_OBJID, 32},
    {"p", PRIMC_FD_TYPE_PACKET, 0},   {"s", PRIMC_FD_TYPE_STRUCT, 16}, {"ptr", PRIMC_FD_TYPE_POINTER, 0},
};
// ICI attributes cover four kinds, with no packet or structure among them. The literal count in
// define_formats goes with this table too.
const PrimT_Ici_Attr_Def kAttrs[] = {{"i", PRIMC_FD_TYPE_INTEGER, 0, 0.0},
                                     {"d", PRIMC_FD_TYPE_DOUBLE, 0, 0.0},
                                     {"o", PRIMC_FD_TYPE_OBJID, 0, 0.0},
                                     {"ptr", PRIMC_FD_TYPE_POINTER, 0, 0.0}};

// The counts 6 and 4 are the lengths of the two tables. A row added without raising its count
// would not be part of the format, and a count above the length would read past the array.
void define_formats() {
    prim_pk_format_define("ttv_all", 0, kFields, 6);
    prim_ici_format_define("ttv_ici", kAttrs, 4);
}

// Only the address matters: tests store &g_target and compare the pointer they get back with it.
int g_target = 0;
// Counts the calls of struct_free across the whole test program. The fixture does not clear it, so
// a test that checks it sets it to 0 first.
int g_struct_frees = 0;
// Ends in std::free, so a record handed over with this procedure must come from malloc or calloc.
// The address of a variable has to be set without it.
void struct_free(void *rec) {
    ++g_struct_frees;
    std::free(rec);
}
// Gives the copy a record of its own with the same bytes, so that the original and the copy can
// each be passed to struct_free. At least size bytes must be readable at rec.
void *struct_copy(const void *rec, size_t size) {
    void *c = std::malloc(size);
    std::memcpy(c, rec, size);
    return c;
}

// The values a caller can pass, by name.
enum class Val { Int3, Dbl3, Dbl2_5, Packet, Struct, Pointer, Null };
// The enumerator's position is the index, so the names must stay in the order of Val: Dbl2_5 is 2
// and gives "double 2.5".
const char *val_name(Val v) {
    static const char *names[] = {"int 3", "double 3.0", "double 2.5", "packet", "structure", "pointer", "nullptr"};
    return names[static_cast<int>(v)];
}

// Sets field `field` of pk to the value v; frees whatever was not consumed.
int set_field(Packet *pk, const char *field, Val v) {
    // No type tag goes with the value, so the C++ type of the argument is what tells 3 from 3.0 or
    // a packet from a plain pointer. That is why each kind has a call of its own. The result is
    // passed on as it is: -1 when the value was stored, 0 when it was refused.
    switch (v) {
    case Val::Int3:
        return prim_pk_nfd_set(pk, field, 3);
    case Val::Dbl3:
        return prim_pk_nfd_set(pk, field, 3.0);
    case Val::Dbl2_5:
        return prim_pk_nfd_set(pk, field, 2.5);
    case Val::Packet: {
        Packet *inner = prim_pk_create(8);
        int r = prim_pk_nfd_set(pk, field, inner);
        // A refused packet still belongs to the caller and would stay in use if it were not
        // destroyed here. A stored one belongs to pk and goes with it.
        if (r == 0) prim_pk_destroy(inner);
        return r;
    }
    case Val::Struct: {
        void *rec = std::calloc(1, 4);
        int r = prim_pk_nfd_set(pk, field, rec, struct_copy, struct_free, 4);
        // The same ownership rule for the record. It goes to std::free directly, so g_struct_frees
        // counts only what is freed through the procedure given with the field.
        if (r == 0) std::free(rec);
        return r;
    }
    case Val::Pointer:
        return prim_pk_nfd_set(pk, field, &g_target);
    // A null pointer is a value like any other for a pointer field: the field counts as set
    // afterwards, not as empty.
    case Val::Null:
        return prim_pk_nfd_set(pk, field, nullptr);
    }
    // Every enumerator returns above, so this is reached only by a value outside Val, which gets
    // the answer of a refusal.
    return 0;
}

class TypedValues : public KernelTest {
  protected:
    // Runs before each test. The override hides the base version, which therefore has to be called
    // by name, and it comes before the formats are defined.
    void SetUp() override {
        KernelTest::SetUp();
        define_formats();
    }
};

// Every value kind against every field type: what is stored, and what is
// refused without consuming anything.
TEST_F(TypedValues, PacketFieldStoresConvertOrRefuse) {
    struct Case {
        const char *field;
        Val value;
        bool stored;
    };
    // Numbers cross when the value survives: 3.0 goes into "i" but 2.5 does not, and "o" takes 3
    // and refuses 2.5 in the same way. Addresses do not cross at all: "ptr" refuses a packet and a
    // structure although both are passed as pointers, and "p" and "s" refuse a plain pointer.
    const Case cases[] = {
        {"i", Val::Int3, true},      {"i", Val::Dbl3, true},     {"i", Val::Dbl2_5, false},
        {"i", Val::Packet, false},   {"i", Val::Pointer, false}, {"i", Val::Struct, false},
        {"o", Val::Int3, true},      {"o", Val::Dbl2_5, false},  {"d", Val::Int3, true},
        {"d", Val::Dbl2_5, true},    {"d", Val::Pointer, false}, {"p", Val::Packet, true},
        {"p", Val::Int3, false},     {"p", Val::Pointer, false}, {"s", Val::Struct, true},
        {"s", Val::Pointer, false},  {"s", Val::Dbl3, false},    {"ptr", Val::Pointer, true},
        {"ptr", Val::Null, true},    {"ptr", Val::Int3, false},  {"ptr", Val::Packet, false},
        {"ptr", Val::Struct, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(val_name(c.value)) + " into field " + c.field);
        // A new packet for each case, so a field that reads as unset after a refusal was not set
        // by an earlier case.
        Packet *pk = prim_pk_create_fmt("ttv_all");
        // One flag gives both expectations: a stored value answers -1 and leaves the field set, a
        // refused one answers 0 and leaves it unset.
        EXPECT_EQ(set_field(pk, c.field, c.value), c.stored ? -1 : 0);
        EXPECT_EQ(prim_pk_nfd_is_set(pk, c.field), c.stored ? 1 : 0);
        prim_pk_destroy(pk);
    }
}

// The probes that used to corrupt memory: integers and doubles cross over
// where nothing is lost, and a refused read leaves the variable and its
// neighbour alone.
TEST_F(TypedValues, NumbersCrossOverOnlyWhenNothingIsLost) {
    Packet *pk = prim_pk_create_fmt("ttv_all");
    // The kinds are crossed on purpose: the integer field is given the double 3.0 and the double
    // field the integer 2. The first two reads then use each field's own kind, and the next two
    // cross over again.
    ASSERT_EQ(prim_pk_nfd_set(pk, "i", 3.0), -1);
    ASSERT_EQ(prim_pk_nfd_set(pk, "d", 2), -1);
    int i = 0;
    double d = 0.0;
    ASSERT_EQ(prim_pk_nfd_access(pk, "i", &i), -1);
    ASSERT_EQ(prim_pk_nfd_access(pk, "d", &d), -1);
    EXPECT_EQ(i, 3);
    EXPECT_EQ(d, 2.0);
    // d still holds 2.0 from the read above, so a call that answered -1 without writing would fail
    // the check for 3.0.
    ASSERT_EQ(prim_pk_nfd_access(pk, "i", &d), -1) << "an integer field reads into a double";
    EXPECT_EQ(d, 3.0);
    ASSERT_EQ(prim_pk_nfd_access(pk, "d", &i), -1) << "a whole double reads into an int";
    EXPECT_EQ(i, 2);

    ASSERT_EQ(prim_pk_nfd_set(pk, "d", 2.5), -1);
    // A double is wider than an int, so writing one through the address of value would run on into
    // next. The start values -7 and 99 differ from anything the reads could deliver and show such
    // a write.
    struct {
        int value;
        int next;
    } words = {-7, 99};
    EXPECT_EQ(prim_pk_nfd_access(pk, "d", &words.value), 0);
    EXPECT_EQ(prim_pk_nfd_get(pk, "d", &words.value), 0) << "a refused get takes nothing out";
    EXPECT_EQ(words.value, -7);
    EXPECT_EQ(words.next, 99);
    EXPECT_EQ(prim_pk_nfd_is_set(pk, "d"), 1);

    // Huge doubles do not become integers.
    ASSERT_EQ(prim_pk_nfd_set(pk, "d", 1e12), -1);
    // 1e12 has no fraction, so wholeness alone would let it through. It is refused because it lies
    // past 2147483647, the largest 32-bit int, and the write below is refused for the same reason.
    EXPECT_EQ(prim_pk_nfd_access(pk, "d", &i), 0);
    EXPECT_EQ(prim_pk_nfd_set(pk, "i", 1e12), 0);

    // Pointers and packets are read only as what they are.
    void *p = &words;
    Packet *carried = nullptr;
    ASSERT_EQ(prim_pk_nfd_set(pk, "ptr", &g_target), -1);
    // A Packet ** asks for a packet, not for any pointer. It is refused here, while the int **
    // further down reads the same field.
    EXPECT_EQ(prim_pk_nfd_access(pk, "ptr", &carried), 0);
    // p points at words before this call, so the comparison that follows shows that the integer
    // was not written over it.
    EXPECT_EQ(prim_pk_nfd_access(pk, "i", &p), 0);
    EXPECT_EQ(p, &words);
    ASSERT_EQ(prim_pk_nfd_access(pk, "ptr", &p), -1);
    EXPECT_EQ(p, &g_target);
    int *typed = nullptr;
    ASSERT_EQ(prim_pk_nfd_access(pk, "ptr", &typed), -1) << "any T** reads a pointer";
    EXPECT_EQ(typed, &g_target);

    // Indexed fields follow the same rules.
    ASSERT_EQ(prim_pk_fd_set(pk, 0, PRIMC_FD_TYPE_INTEGER, 4.0, 0), -1);
    // The set above converted 4.0 to an integer, and this read converts it back into a double.
    // With 4.5 the set itself is refused, since the fraction would be lost.
    ASSERT_EQ(prim_pk_fd_access(pk, 0, &d), -1);
    EXPECT_EQ(d, 4.0);
    EXPECT_EQ(prim_pk_fd_set(pk, 0, PRIMC_FD_TYPE_INTEGER, 4.5, 0), 0);
    prim_pk_destroy(pk);

    // Without a format the type comes from the set call itself: the integer 7 is stored as a
    // double because the call says so, and is read back as 7.0. A pointer type does not take the
    // integer 1.
    Packet *raw = prim_pk_create(0);
    ASSERT_EQ(prim_pk_fd_set(raw, 3, PRIMC_FD_TYPE_DOUBLE, 7, 8), -1);
    ASSERT_EQ(prim_pk_fd_get(raw, 3, &d), -1);
    EXPECT_EQ(d, 7.0);
    EXPECT_EQ(prim_pk_fd_set(raw, 4, PRIMC_FD_TYPE_POINTER, 1, 0), 0);
    prim_pk_destroy(raw);
}

// Attributes convert as packet fields do: whole numbers cross between "i" and "d" both ways, and
// pointers stay apart from numbers. Setting and reading are tested separately because either one
// can refuse.
TEST_F(TypedValues, IciAttributesConvertOrRefuse) {
    Ici *ici = prim_ici_create("ttv_ici");
    ASSERT_EQ(prim_ici_attr_set(ici, "i", 5.0), -1);
    ASSERT_EQ(prim_ici_attr_set(ici, "d", 5), -1);
    // The attribute already holds 5 from the set above. The later read still gives 5, so a refused
    // write leaves the old value in place.
    EXPECT_EQ(prim_ici_attr_set(ici, "i", 5.5), 0);
    EXPECT_EQ(prim_ici_attr_set(ici, "ptr", 5), 0);
    // An object id is a number here, so a pointer does not fit it.
    EXPECT_EQ(prim_ici_attr_set(ici, "o", &g_target), 0);
    ASSERT_EQ(prim_ici_attr_set(ici, "ptr", &g_target), -1);
    int i = 0;
    double d = 0;
    void *p = nullptr;
    ASSERT_EQ(prim_ici_attr_get(ici, "i", &i), -1);
    EXPECT_EQ(i, 5);
    ASSERT_EQ(prim_ici_attr_get(ici, "d", &d), -1);
    EXPECT_EQ(d, 5.0);
    ASSERT_EQ(prim_ici_attr_get(ici, "d", &i), -1);
    EXPECT_EQ(i, 5);
    EXPECT_EQ(prim_ici_attr_get(ici, "i", &p), 0);
    EXPECT_EQ(prim_ici_attr_get(ici, "ptr", &i), 0);
    ASSERT_EQ(prim_ici_attr_get(ici, "ptr", &p), -1);
    EXPECT_EQ(p, &g_target);
    // Addresses travel as unsigned and come back unchanged.
    ASSERT_EQ(prim_ici_attr_set(ici, "i", 0xC0A80001u), -1);
    // 0xC0A80001 is 3232235521, more than an int can hold; the same 32 bits read as an int are
    // -1062731775. The unsigned variable has to get back the exact value that was set.
    unsigned u = 0;
    ASSERT_EQ(prim_ici_attr_get(ici, "i", &u), -1);
    EXPECT_EQ(u, 0xC0A80001u);
    prim_ici_destroy(ici);
}

// A mismatch names what was refused, so the debugger shows the cause.
TEST_F(TypedValues, RefusalsAreReportedWithTheirNames) {
    // One refusal from each of four calls, made inside a run because the last two need a running
    // module and its simulation. The results are ignored: the test is about the text each refusal
    // leaves behind. Everything made here is destroyed here, so the hook can run any number of
    // times.
    tm_hooks()["m"] = [](TmHookCtx &) {
        Packet *pk = prim_pk_create_fmt("ttv_all");
        prim_pk_nfd_set(pk, "i", 2.5);
        prim_pk_destroy(pk);
        Ici *ici = prim_ici_create("ttv_ici");
        double d = 0.0;
        prim_ici_attr_get(ici, "ptr", &d);
        prim_ici_destroy(ici);
        int n = 0;
        prim_ima_obj_attr_get(prim_id_self(), "label", &n);
        prim_ima_sim_attr_get(PRIMC_SIM_ATTR_DOUBLE, "duration", &n);
    };
    std::vector<std::string> lines;
    Scenario s;
    s.module("m", "tm_hook", "\"attributes\": {\"label\": \"text\"}");
    auto o = options_for(s.text());
    o.debug = true;
    // The sink appends to a local vector by reference, which works because run() returns before
    // the vector goes out of scope.
    o.odb_sink = [&](const std::string &l) { lines.push_back(l); };
    ASSERT_EQ(simk::run(o).status, 0);
    const std::string all = joined(lines);
    // Each message is searched for within all the collected output, so other lines and their order
    // do not matter. Names are part of the expected text: renaming module m or the attribute label
    // in the scenario means changing it here too.
    for (const char *expected :
         {"prim_pk_nfd_set: field \"i\" of packet format \"ttv_all\" (integer): a double value refused",
          "prim_ici_attr_get: attribute \"ptr\" of ICI format \"ttv_ici\" (pointer): a double variable refused",
          "prim_ima_obj_attr_get: attribute \"label\" of object node.m (string): an integer variable refused",
          "prim_ima_sim_attr_get: simulation attribute \"duration\" read as type 0 into an integer variable"}) {
        EXPECT_NE(all.find(expected), std::string::npos) << expected << "\n" << all;
    }
}

// Object attributes read by the caller's kind: inferred integer literals
// read as doubles, whole doubles as integers; texts only as texts.
TEST_F(TypedValues, ObjectAttributesConvertOnRead) {
    // The start values cannot be mistaken for results. The return codes begin at 9, which is
    // neither 0 nor -1, and the numbers at -1, so a read that was skipped or refused shows in the
    // checks.
    struct Result {
        int n_int = -1, speed_int = -1, text_int = -1, whole_int = -1, toggle_int = -1, declared_int = -1;
        double speed = -1, n = -1, declared = -1;
        char label[8] = "";
        int ok_n_int = 9, ok_text_int = 9, ok_label = 9, ok_speed_text = 9;
    };
    // Static so that the hook can use it without a capture. It is cleared before the run because a
    // static keeps its values if the test is repeated in the same process.
    static Result got;
    got = Result{};
    tm_hooks()["m"] = [](TmHookCtx &) {
        const Objid self = prim_id_self();
        // N is 2.5 in the scenario: the int read is refused and leaves n_int at -1, then the same
        // attribute is read into a double.
        got.ok_n_int = prim_ima_obj_attr_get(self, "N", &got.n_int);
        prim_ima_obj_attr_get(self, "N", &got.n);
        got.ok_text_int = prim_ima_obj_attr_get(self, "Count Text", &got.text_int);
        prim_ima_obj_attr_get(self, "Propagation Speed", &got.speed);
        prim_ima_obj_attr_get(self, "Propagation Speed", &got.speed_int);
        prim_ima_obj_attr_get(self, "Whole", &got.whole_int);
        prim_ima_obj_attr_get(self, "Flag", &got.toggle_int);
        prim_ima_obj_attr_get(self, "Declared", &got.declared);
        prim_ima_obj_attr_get(self, "Declared", &got.declared_int);
        got.ok_label = prim_ima_obj_attr_get(self, "Count Text", got.label);
        char speed_text[32];
        got.ok_speed_text = prim_ima_obj_attr_get(self, "Propagation Speed", speed_text);
        // Writes convert by the same rules.
        prim_ima_obj_attr_set(self, "Whole", 6);
        // The writes have to follow the reads above. Once N is 7 a read into an int would succeed,
        // and the checks made for 2.5 after the run would fail.
        prim_ima_obj_attr_set(self, "N", 7);
        // The scenario gives this attribute as 300000000, with no decimal point, so it is an
        // integer and a fraction is refused.
        EXPECT_EQ(prim_ima_obj_attr_set(self, "Propagation Speed", 1.5), 0) << "1.5 does not fit an integer";
        EXPECT_EQ(prim_ima_obj_attr_set(self, "Count Text", 3), 0);
        EXPECT_EQ(prim_ima_obj_attr_set(self, "Count Text", "4"), -1);
        // Both attributes began as doubles, 4.0 and 2.5, and were written with integers. Whole is
        // read back as a double and N as an int.
        double whole = 0;
        int n = 0;
        prim_ima_obj_attr_get(self, "Whole", &whole);
        prim_ima_obj_attr_get(self, "N", &n);
        EXPECT_EQ(whole, 6.0);
        EXPECT_EQ(n, 7);
    };
    Scenario s;
    // Without a declaration the literal decides the type: 2.5 and 4.0 are doubles, 300000000 is an
    // integer and the quoted digits are a text. Declared states its type, so its default of 3 is
    // held as a double.
    s.module("m", "tm_hook",
             "\"attributes\": {\"N\": 2.5, \"Count Text\": \"1000000\", \"Propagation Speed\": 300000000, "
             "\"Whole\": 4.0, \"Flag\": true, \"Declared\": {\"type\": \"double\", \"default\": 3}}");
    ASSERT_EQ(run(s).status, 0);
    EXPECT_EQ(got.ok_n_int, 0) << "2.5 is not an integer";
    EXPECT_EQ(got.n_int, -1);
    EXPECT_EQ(got.n, 2.5);
    EXPECT_EQ(got.ok_text_int, 0) << "a text is not a number";
    EXPECT_EQ(got.text_int, -1);
    EXPECT_EQ(got.speed, 3e8) << "an integer literal reads as a double";
    EXPECT_EQ(got.speed_int, 300000000);
    EXPECT_EQ(got.whole_int, 4);
    EXPECT_EQ(got.toggle_int, 1);
    EXPECT_EQ(got.declared, 3.0) << "the declared type holds over the literal's";
    EXPECT_EQ(got.declared_int, 3);
    EXPECT_EQ(got.ok_label, -1);
    EXPECT_STREQ(got.label, "1000000") << "cut to the array, terminated";
    EXPECT_EQ(got.ok_speed_text, 0) << "a number is not a text";
}

// A read names a type and passes a variable, and these two have to agree. The second read is
// refused although 12.0 would fit an int, because it asks for a double; the last one asks for an
// integer, passes an int and gets 12.
TEST_F(TypedValues, SimulationAttributesNeedTheKindOfTheirReadType) {
    static int results[6];
    static double dur = 0;
    // Filled by the last read, which asks for "duration", hence the check against 12.
    static int seed = 0;
    tm_hooks()["m"] = [](TmHookCtx &) {
        int i = 0;
        double d = 0;
        char text[16];
        results[0] = prim_ima_sim_attr_get(PRIMC_SIM_ATTR_DOUBLE, "duration", &dur);
        results[1] = prim_ima_sim_attr_get(PRIMC_SIM_ATTR_DOUBLE, "duration", &i);
        results[2] = prim_ima_sim_attr_get(PRIMC_SIM_ATTR_INTEGER, "seed", &d);
        results[3] = prim_ima_sim_attr_get(PRIMC_SIM_ATTR_STRING, "net_name", &i);
        results[4] = prim_ima_sim_attr_get(PRIMC_SIM_ATTR_INTEGER, "seed", text);
        results[5] = prim_ima_sim_attr_get(PRIMC_SIM_ATTR_INTEGER, "duration", &seed);
    };
    Scenario s;
    s.module("m");
    // A whole number, since the integer read of the duration would be refused for a value such as
    // 12.5.
    s.duration = 12.0;
    ASSERT_EQ(run(s).status, 0);
    EXPECT_EQ(results[0], -1);
    EXPECT_EQ(dur, 12.0);
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(results[k], 0) << "read " << k;
    EXPECT_EQ(results[5], -1) << "a whole double reads as an integer";
    EXPECT_EQ(seed, 12);
}

// A structure that each copy would free cannot be copied.
TEST_F(TypedValues, CopyRefusesAStructureWithoutCopyProcedure) {
    Packet *pk = prim_pk_create_fmt("ttv_all");
    g_struct_frees = 0;
    ASSERT_EQ(prim_pk_nfd_set(pk, "s", std::calloc(1, 4), nullptr, struct_free, 4), -1);
    // A plain try instead of EXPECT_THROW, because the message of the exception is checked too. If
    // the copy is made after all, it is destroyed before the failure is recorded.
    try {
        Packet *c = prim_pk_copy(pk);
        prim_pk_destroy(c);
        ADD_FAILURE() << "the copy was made";
    } catch (const simk::SimEnd &e) {
        // Ends the test here if there are no lines, since indexing an empty vector is undefined.
        ASSERT_FALSE(e.lines.empty());
        EXPECT_NE(e.lines[0].find("field \"s\" of packet format \"ttv_all\""), std::string::npos) << e.lines[0];
    }
    // Nothing was copied: the original is the only packet, and it frees
    // its record once. Carried inside another packet, the same field stops
    // the outer copy too.
    Packet *outer = prim_pk_create_fmt("ttv_all");
    // outer owns pk from here on, so only outer is destroyed. The count of 1 after that shows that
    // the carried packet's record was freed once, and that neither refused copy freed it.
    ASSERT_EQ(prim_pk_nfd_set(outer, "p", pk), -1);
    EXPECT_THROW(prim_pk_copy(outer), simk::SimEnd);
    prim_pk_destroy(outer);
    EXPECT_EQ(g_struct_frees, 1);

    // Neither procedure: the record is the caller's and copies share it.
    int shared = 0;
    Packet *plain = prim_pk_create_fmt("ttv_all");
    // shared is a local variable, so no procedure may free it. The twin gets the same address, and
    // destroying both packets leaves the variable alone.
    ASSERT_EQ(prim_pk_nfd_set(plain, "s", &shared, nullptr, nullptr, sizeof shared), -1);
    Packet *twin = prim_pk_copy(plain);
    int *seen = nullptr;
    ASSERT_EQ(prim_pk_nfd_access(twin, "s", &seen), -1);
    EXPECT_EQ(seen, &shared);
    prim_pk_destroy(twin);
    prim_pk_destroy(plain);
}

// The refusal holds however the packet came to hold the structure: after
// fields that held packets or structures were replaced or taken out, and
// when the structure is set on a packet already carried. Once the
// structure is taken out again, the packet copies.
TEST_F(TypedValues, CopyRefusesAStructureWithoutCopyProcedureAfterFieldChanges) {
    // The record is an ordinary one that struct_free can release. What makes a structure
    // uncopyable is the nullptr given in place of the copy procedure.
    auto bad = [] { return std::calloc(1, 4); };
    struct Case {
        const char *name;
        // The caller owns the returned packet and has to destroy it.
        std::function<Packet *()> build;  // returns the packet to copy, holding a bad structure
    };
    const Case cases[] = {
        {"an indexed packet replaced by an integer, then the structure at another index",
         [&] {
             Packet *pk = prim_pk_create(0);
             EXPECT_EQ(prim_pk_fd_set(pk, 0, PRIMC_FD_TYPE_PACKET, prim_pk_create(8), 8), -1);
             EXPECT_EQ(prim_pk_fd_set(pk, 0, PRIMC_FD_TYPE_INTEGER, 5, 32), -1);
             EXPECT_EQ(prim_pk_fd_set(pk, 1, PRIMC_FD_TYPE_STRUCT, bad(), nullptr, struct_free, 4, 32), -1);
             return pk;
         }},
        {"a carried packet taken out, then the structure",
         [&] {
             Packet *pk = prim_pk_create_fmt("ttv_all");
             EXPECT_EQ(prim_pk_nfd_set(pk, "p", prim_pk_create(8)), -1);
             Packet *out = nullptr;
             EXPECT_EQ(prim_pk_nfd_get(pk, "p", &out), -1);
             // The get moved the packet out to the caller, so destroying pk later would not reach
             // it.
             prim_pk_destroy(out);
             EXPECT_EQ(prim_pk_nfd_set(pk, "s", bad(), nullptr, struct_free, 4), -1);
             return pk;
         }},
        {"a copyable structure replaced by one without a copy procedure",
         [&] {
             Packet *pk = prim_pk_create_fmt("ttv_all");
             EXPECT_EQ(prim_pk_nfd_set(pk, "s", bad(), struct_copy, struct_free, 4), -1);
             EXPECT_EQ(prim_pk_nfd_set(pk, "s", bad(), nullptr, struct_free, 4), -1);
             return pk;
         }},
        {"the structure set on a packet its carrier already holds",
         [&] {
             Packet *outer = prim_pk_create_fmt("ttv_all");
             EXPECT_EQ(prim_pk_nfd_set(outer, "p", prim_pk_create_fmt("ttv_all")), -1);
             Packet *inner = nullptr;
             // An access, not a get: inner stays in outer and is only borrowed here. That is why
             // outer alone is returned and destroyed.
             EXPECT_EQ(prim_pk_nfd_access(outer, "p", &inner), -1);
             EXPECT_EQ(prim_pk_nfd_set(inner, "s", bad(), nullptr, struct_free, 4), -1);
             return outer;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Packet *pk = c.build();
        // Set after build(), which in one case replaces a structure that has a free procedure.
        // Only frees made by the refused copy or by the final destroy may count, and together they
        // must come to 1.
        g_struct_frees = 0;
        // Taken after build() too, so that it includes carried packets. The same number after the
        // exception means that no partly made copy stays behind, also when the structure sits in
        // an inner packet.
        const int held = simk::packets_in_use();
        EXPECT_THROW(prim_pk_copy(pk), simk::SimEnd);
        EXPECT_EQ(simk::packets_in_use(), held) << "nothing was copied";
        prim_pk_destroy(pk);
        EXPECT_EQ(g_struct_frees, 1);
    }

    // Taken out, the structure no longer stops a copy.
    Packet *pk = prim_pk_create_fmt("ttv_all");
    ASSERT_EQ(prim_pk_nfd_set(pk, "s", bad(), nullptr, struct_free, 4), -1);
    void *rec = nullptr;
    ASSERT_EQ(prim_pk_nfd_get(pk, "s", &rec), -1);
    // The get handed the record to the caller, and pk no longer frees it.
    std::free(rec);
    Packet *c = prim_pk_copy(pk);
    ASSERT_NE(c, nullptr);
    prim_pk_destroy(c);
    prim_pk_destroy(pk);
}

// An attached ICI that is destroyed reads as NULL, also once a new ICI
// has taken its record.
TEST_F(TypedValues, AttachedIciReadsNullOnceDestroyed) {
    Packet *pk = prim_pk_create(8);
    Ici *first = prim_ici_create("ttv_ici");
    prim_pk_ici_set(pk, first);
    Packet *copy = prim_pk_copy(pk);
    EXPECT_EQ(prim_pk_ici_get(pk), first);
    // The copy refers to the same ICI as the original; the ICI itself is not duplicated.
    EXPECT_EQ(prim_pk_ici_get(copy), first);
    prim_ici_destroy(first);
    // Made right after the first is destroyed, so it may sit at the very address the first one
    // had. A packet that remembered nothing but that address would show it as attached.
    Ici *second = prim_ici_create("ttv_ici");
    EXPECT_EQ(prim_pk_ici_get(pk), nullptr);
    EXPECT_EQ(prim_pk_ici_get(copy), nullptr);
    prim_pk_ici_set(pk, second);
    EXPECT_EQ(prim_pk_ici_get(pk), second);
    prim_pk_ici_set(pk, nullptr);
    EXPECT_EQ(prim_pk_ici_get(pk), nullptr);
    // Attaching does not pass ownership. The ICI is destroyed by whoever made it, and here pk was
    // detached from it just before.
    prim_ici_destroy(second);
    prim_pk_destroy(copy);
    prim_pk_destroy(pk);
}

}  // namespace
