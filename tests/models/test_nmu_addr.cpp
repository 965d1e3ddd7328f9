// The address family package: families, creation from text, copies,
// comparison, stepping, text forms and prints, and the release of families
// between runs.
#include <cstring>
#include <string>
#include <vector>

#include "model_test_support.h"
#include "nmu_addr.h"

namespace {

// Turns a null address and a failed conversion into words, so refused creations can be compared as
// plain text. The buffer has one place more than the digits for the NUL, and returning through
// c_str cuts the text there. The x filling would show up if a digit or the NUL were not written.
std::string text_of(const NmuT_Addr *a) {
    if (a == nullptr) return "null";
    std::string buf(a->family->num_digits + 1, 'x');
    if (!nmu_addr_to_string(a, buf.data())) return "failed";
    return buf.c_str();
}

// Finds a family by its digit pool, which is the handle nmu_addr_family_define returns, and gives
// the family's own count of live addresses. The result is -1 if no listed family has that handle.
int in_use(Pmohandle family) {
    for (int i = 0; i < prim_prg_list_size(nmu_addr_pkg_addr_cat_list); ++i) {
        auto *f = static_cast<NmuT_Addr_Family *>(prim_prg_list_access(nmu_addr_pkg_addr_cat_list, i));
        if (f->digit_pool == family) return f->handles_in_use;
    }
    return -1;
}

class NmuAddr : public mt::FreshLibrary {
  protected:
    void SetUp() override {
        mt::FreshLibrary::SetUp();
        // Comes after the base set-up, because a library reset leaves the package uninitialized,
        // as DefineAndUndefine checks.
        nmu_addr_pkg_init();
    }
};

TEST_F(NmuAddr, CreateFromText) {
    Pmohandle net = nmu_addr_family_define("IPX Network Number", NmuC_Addr_Radix_Hex, 8);
    ASSERT_NE(net, nullptr);
    // Short texts are filled with zeros on the left and come back in lower case. Nine digits for
    // an eight-digit family, an empty text and any character that is not a hex digit are refused.
    const struct {
        const char *text;
        const char *expect;
    } cases[] = {
        {"1A", "0000001a"}, {"ABCDEF01", "abcdef01"}, {"0", "00000000"}, {"123456789", "null"},
        {"", "null"},       {"12G4", "null"},         {"g", "null"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        NmuT_Addr *a = nmu_addr_create(net, c.text);
        EXPECT_EQ(text_of(a), c.expect);
        // Accepted addresses are destroyed within their own pass, so the count starts each case at
        // 0.
        EXPECT_EQ(in_use(net), a ? 1 : 0) << "a refused text restores the count";
        if (a) {
            EXPECT_EQ(nmu_addr_destroy(a), -1);
        }
    }
    EXPECT_EQ(nmu_addr_create(net, nullptr), nullptr);
    EXPECT_EQ(nmu_addr_create(nullptr, "1"), nullptr);
    EXPECT_EQ(prim_prg_pmo_in_use(net), 0) << "no digit storage kept by a refused text";
}

TEST_F(NmuAddr, DefineAndUndefine) {
    for (int radix : {2, 8, 10, 3}) EXPECT_EQ(nmu_addr_family_define("dec", radix, 8), nullptr) << radix;
    EXPECT_EQ(nmu_addr_family_define("empty", 16, 0), nullptr);
    EXPECT_EQ(nmu_addr_family_define("NMU Address Handles", 16, 4), nullptr) << "another pool's name";
    EXPECT_EQ(nmu_addr_family_define(nullptr, 16, 4), nullptr);

    Pmohandle net = nmu_addr_family_define("net", 16, 8);
    // The eight-digit text below confirms that the 4 passed here had no effect.
    EXPECT_EQ(nmu_addr_family_define("net", 16, 4), net) << "the existing family, whatever the digit count";
    NmuT_Addr *a = nmu_addr_create(net, "1");
    EXPECT_EQ(text_of(a), "00000001");
    // A refused undefine leaves the family working, so b can still be created. Both addresses have
    // to be destroyed before the undefine succeeds.
    EXPECT_EQ(nmu_addr_family_undefine(net), 0) << "an address is live";
    NmuT_Addr *b = nmu_addr_create(net, "2");
    EXPECT_EQ(text_of(b), "00000002") << "still usable";
    EXPECT_EQ(nmu_addr_destroy(b), -1);
    EXPECT_EQ(nmu_addr_destroy(a), -1);
    EXPECT_EQ(nmu_addr_family_undefine(net), -1);
    EXPECT_EQ(nmu_addr_family_undefine(net), 0) << "no family has that handle now";
    EXPECT_EQ(nmu_addr_family_undefine(nullptr), 0);

    // the same name again, in the same run, with another digit count
    Pmohandle net4 = nmu_addr_family_define("net", 16, 4);
    ASSERT_NE(net4, nullptr);
    NmuT_Addr *c = nmu_addr_create(net4, "ff");
    EXPECT_EQ(text_of(c), "00ff");
    // Five digits would have fitted the earlier eight-digit family; the refusal shows the new
    // count of 4 in force.
    EXPECT_EQ(nmu_addr_create(net4, "12345"), nullptr);
    nmu_addr_destroy(c);

    // and in the next run: the family is gone with the end of this one
    kt::std_library_reset();
    EXPECT_EQ(nmu_addr_pkg_initialized, 0);
    // The reset cleared the package, so it is initialized again before a family is defined.
    nmu_addr_pkg_init();
    Pmohandle net12 = nmu_addr_family_define("net", 16, 12);
    NmuT_Addr *d = nmu_addr_create(net12, "1");
    EXPECT_EQ(text_of(d), "000000000001");
    nmu_addr_destroy(d);
}

// The package's rule: an address whose family counts no live address is
// not freed. The record is the test's own, holding the fields of an
// address already destroyed.
TEST_F(NmuAddr, DestroyWithTheFamilyCountAtZeroFreesNothing) {
    Pmohandle net = nmu_addr_family_define("net", 16, 8);
    NmuT_Addr *a = nmu_addr_create(net, "1");
    // The fields are copied while the address is still live; after the destroy below, its record
    // must not be read.
    NmuT_Addr fields = *a;
    EXPECT_EQ(nmu_addr_destroy(a), -1);
    // Counted after the real destroy, so any difference later can come only from the second one.
    const int handles = prim_prg_pmo_in_use(nmu_addr_pkg_addr_handles);
    EXPECT_EQ(nmu_addr_destroy(&fields), 0);
    EXPECT_EQ(in_use(net), 0);
    EXPECT_EQ(prim_prg_pmo_in_use(nmu_addr_pkg_addr_handles), handles);
    EXPECT_EQ(nmu_addr_destroy(nullptr), 0);
}

TEST_F(NmuAddr, IncrementAndDecrement) {
    Pmohandle f4 = nmu_addr_family_define("four", 16, 4);
    // A step carries or borrows across digits: 00ff + 1 turns both f digits to 0 and raises the
    // next one, giving 0100. At ffff going up and 0000 going down there is no room, so the result
    // is 0 and the value stays, without wrapping.
    const struct {
        const char *from;
        bool up;
        int result;
        const char *to;
    } cases[] = {
        {"00ff", true, -1, "0100"},  {"ffff", true, 0, "ffff"},  {"0001", true, -1, "0002"},
        {"0100", false, -1, "00ff"}, {"0000", false, 0, "0000"}, {"f000", false, -1, "efff"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.from) + (c.up ? " + 1" : " - 1"));
        NmuT_Addr *a = nmu_addr_create(f4, c.from);
        EXPECT_EQ(c.up ? nmu_addr_increment(a) : nmu_addr_decrement(a), c.result);
        EXPECT_EQ(text_of(a), c.to);
        nmu_addr_destroy(a);
    }
    EXPECT_EQ(nmu_addr_increment(nullptr), 0);
}

TEST_F(NmuAddr, EqualityCopiesAndTheLowFourBits) {
    Pmohandle x = nmu_addr_family_define("x", 16, 4), y = nmu_addr_family_define("y", 16, 4);
    NmuT_Addr *a = nmu_addr_create(x, "12ab"), *b = nmu_addr_create(y, "12ab");
    EXPECT_EQ(nmu_addr_equal(a, b), 0) << "equal parameters, different families";
    // A digit's value is in the high four bits of its byte, so the first digit goes from 0x10 to
    // 0x15 and still reads as 1.
    for (int i = 0; i < 4; ++i) a->digits[i] |= 0x05;  // low four bits are no part of the value
    EXPECT_EQ(text_of(a), "12ab");
    NmuT_Addr *c = nmu_addr_copy(a, 0);
    // A copy counts as a live address of the same family and needs its own destroy.
    EXPECT_EQ(in_use(x), 2);
    EXPECT_EQ(nmu_addr_equal(a, c), 1);
    EXPECT_EQ(c->digits[0] & 0x0f, 0) << "a copy writes digit values only";
    EXPECT_EQ(nmu_addr_increment(a), -1);
    // The last digit b is stored as 0xb5 after the change above; the step raises the high half to
    // c and leaves the 5.
    EXPECT_EQ(a->digits[3], 0xc5) << "a step keeps the low bits";
    EXPECT_EQ(nmu_addr_equal(a, c), 0);
    // chartohex replaces only the high half of the byte: F over 0x0a gives 0xfa.
    unsigned char d = 0x0a;
    EXPECT_EQ(chartohex('F', &d), -1);
    EXPECT_EQ(d, 0xfa);
    EXPECT_EQ(chartohex('z', &d), 0);
    EXPECT_EQ(d, 0x0a) << "a refused character sets the value 0, keeping the low bits";
    char ch = '?';
    d = 0xb7;
    EXPECT_EQ(hextochar(&d, &ch), -1);
    EXPECT_EQ(ch, 'b');
    EXPECT_EQ(nmu_addr_equal(a, nullptr), 0);
    EXPECT_EQ(nmu_addr_copy(nullptr, 0), nullptr);
    for (NmuT_Addr *p : {a, b, c}) nmu_addr_destroy(p);
}

TEST_F(NmuAddr, TextFormsAndPrints) {
    Pmohandle node = nmu_addr_family_define("IPX Node Number", 16, 12);
    NmuT_Addr *a = nmu_addr_create(node, "a1");
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(nmu_addr_to_string(a, buf), -1);
    // The comparison covers 14 bytes: twelve digits, the NUL and one x that must remain untouched.
    // The length is passed because the literal contains a NUL.
    EXPECT_EQ(std::string(buf, 14), std::string("0000000000a1\0x", 14)) << "twelve digits and the NUL";
    EXPECT_EQ(nmu_addr_to_string(a, nullptr), 0);

    // The name is wider than the 50-character column and the address has 600 digits, so the output
    // check shows that neither is cut short.
    const std::string long_name(200, 'n');
    Pmohandle wide = nmu_addr_family_define(long_name.c_str(), 16, 600);
    NmuT_Addr *w = nmu_addr_create(wide, "f");
    testing::internal::CaptureStdout();
    EXPECT_EQ(nmu_addr_print(a), -1);
    EXPECT_EQ(nmu_addr_print(w), -1);
    EXPECT_EQ(nmu_addr_families_print(), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    char line[128];
    // The formats pad but do not truncate. The 200-character name therefore gets no padding, and
    // its line is written out by hand below. The last column is the family's live address count, 1
    // for each.
    std::snprintf(line, sizeof line, "  %-50s\t%-5s\t%-6d\t%-6d\n", "IPX Node Number", "HEX", 12, 1);
    EXPECT_EQ(out, "'0000000000a1'\n'" + std::string(599, '0') + "f'\n" + line + "  " + long_name +
                       "\tHEX  \t600   \t1     \n");
    // The addresses go first, since a family with a live one cannot be undefined. Once both
    // families are gone, the list print returns 0 and writes nothing.
    nmu_addr_destroy(a);
    nmu_addr_destroy(w);
    EXPECT_EQ(nmu_addr_family_undefine(node), -1);
    EXPECT_EQ(nmu_addr_family_undefine(wide), -1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(nmu_addr_families_print(), 0) << "an empty list";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
