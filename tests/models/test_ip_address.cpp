// The IPv4 address package: dotted text, classes and masks, stepping,
// ranges, and multicast memberships kept in a node's "ip" registry record.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ip_addr_v4.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_pr.h"

namespace {

using mt::addr;

using mt::dotted;

// Handle of the pool that membership records are taken from. The tests read its in-use count as a
// difference from a starting value, so the name has to denote the pool ip_mcast_addr_info_add
// allocates from, otherwise the count would not move.
Pmohandle mcast_pool() {
    return prim_prg_pmo_define("IpT_Mcast_Addr_Info data structures", sizeof(IpT_Mcast_Addr_Info), 100);
}

// Every test starts from a fresh simulation's state of the package.
class IpAddress : public mt::FreshLibrary {};

// ---- dotted text ----

// Every address prints as its four octets and parses back to itself, except
// the unset marker, which prints "Invalid" (and "Invalid" reads 0.0.0.0).
TEST_F(IpAddress, PrintParseRoundTripOverLargeSample) {
    std::vector<IpT_Address> sample = {0u,          1u,          0x7fffffffu, 0x80000000u, 0xfffffffeu,
                                       0xffffffffu, 0xfefefefdu, 0xfefefeffu, 0xfefefffeu, 0x0a000001u};
    // The product is computed in 64 bits and cut to its low 32, which scatters the sample over the
    // whole address range. For i = 1 it gives 0x9e3779b1, that is 158.55.121.177.
    for (uint64_t i = 0; i < 300000; ++i) sample.push_back(static_cast<IpT_Address>(i * 0x9e3779b1u + (i >> 3)));
    // Runs the first and second octets through all 256 values in opposite directions; a = 200
    // gives 200.55.100.7.
    for (unsigned a = 0; a < 256; ++a) sample.push_back(addr(a, 255 - a, a / 2, 7));
    int checked = 0;
    for (IpT_Address a : sample) {
        // The marker cannot make the round trip: it prints a word, and that word reads back as 0.
        // It is checked on its own after the loop.
        if (a == IpC_Address_Invalid) continue;
        std::string expect = std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
                             std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
        // The expected text is built from shifts alone, so the printer is compared with something
        // that does not use the package. The parse then starts from the printer's own output.
        std::string text = dotted(a);
        ASSERT_EQ(text, expect) << "address " << std::hex << a;
        ASSERT_EQ(ip_address_create(text.c_str()), a) << text;
        ++checked;
    }
    // The sample holds 10 + 300000 + 256 = 300266 addresses. The bound leaves room for skipped
    // markers but fails if the loop skips more than a few.
    EXPECT_GT(checked, 300000);
    EXPECT_EQ(dotted(IpC_Address_Invalid), "Invalid");
    EXPECT_EQ(ip_address_create("Invalid"), 0u);
}

// One text for the lenient parser. When message is false, standard error has to stay empty, so a
// case also fails on an unexpected message.
struct ParseCase {
    const char *text;
    IpT_Address expect;
    bool message;  // the "Illegal format" console message is written
};

TEST_F(IpAddress, ParseFieldRules) {
    const std::vector<ParseCase> cases = {
        {"10.0.0.256", IpC_Address_Invalid, true},
        {"10.0.0.1.99", addr(10, 0, 0, 1), false},   // text after the fourth field is ignored
        {"10.0.0.1.999", addr(10, 0, 0, 1), false},  // even when it would be out of range
        {"1.2", addr(1, 2, 0, 0), false},
        {"10", addr(10, 0, 0, 0), false},
        {"", 0u, false},
        {"1..3", addr(1, 0, 3, 0), false},  // a field without digits is 0
        {" 10. +1.-0.7x", addr(10, 1, 0, 7), false},
        {"-1.0.0.0", IpC_Address_Invalid, true},
        {"300", IpC_Address_Invalid, true},
        {"1.2.3.99999999999999999999", IpC_Address_Invalid, true},
        {"255.255.255.255", 0xffffffffu, false},
        {"254.254.254.254", IpC_Address_Invalid, false},  // the marker itself reads as the marker
    };
    for (const auto &c : cases) {
        // The capture spans just the one parse, so err holds what this text caused and nothing
        // from earlier cases.
        testing::internal::CaptureStderr();
        IpT_Address got = ip_address_create(c.text);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, c.expect) << '"' << c.text << '"';
        if (c.message) {
            // The refused text has to be quoted whole in the message, not merely the field that
            // was out of range.
            EXPECT_NE(err.find(std::string("Illegal format for IP address (") + c.text + ")"), std::string::npos)
                << err;
            EXPECT_NE(err.find("passed to ip_address_create ()."), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "") << '"' << c.text << '"';
        }
    }
}

// The strict check of input texts: four fields of one to three digits, each
// 0 to 255, blanks only around the whole. Every text it accepts parses to
// the address its fields spell; the lenient parse is unchanged for the
// texts it refuses ("10.1.0.x" still gives 10.1.0.0).
TEST_F(IpAddress, StrictTextCheck) {
    const struct {
        const char *text;
        int valid;
        IpT_Address parsed;  // ip_address_create's answer
    } cases[] = {
        {"10.1.0.7", 1, addr(10, 1, 0, 7)},
        {"0.0.0.0", 1, 0u},
        {"255.255.255.255", 1, 0xffffffffu},
        {"010.001.000.007", 1, addr(10, 1, 0, 7)},
        {"  192.0.2.1\t ", 1, addr(192, 0, 2, 1)},
        {"\t224.1.1.1", 1, addr(224, 1, 1, 1)},
        {"10.1.0.x", 0, addr(10, 1, 0, 0)},
        {"10.1.0.7x", 0, addr(10, 1, 0, 7)},
        {"x.1.2.3", 0, addr(0, 1, 2, 3)},
        {"10.1.0.7.9", 0, addr(10, 1, 0, 7)},
        {"10.1.0", 0, addr(10, 1, 0, 0)},
        {"10..0.7", 0, addr(10, 0, 0, 7)},
        {"10.1.0.", 0, addr(10, 1, 0, 0)},
        {".10.1.0", 0, addr(0, 10, 1, 0)},
        {"", 0, 0u},
        {"   ", 0, 0u},
        {"10.1.0.256", 0, IpC_Address_Invalid},
        {"10.1.0.0007", 0, addr(10, 1, 0, 7)},
        {"+10.1.0.7", 0, addr(10, 1, 0, 7)},
        {"10.-1.0.7", 0, IpC_Address_Invalid},
        {"10. 1.0.7", 0, addr(10, 1, 0, 7)},
        {"10.1 .0.7", 0, addr(10, 1, 0, 7)},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ip_address_text_valid(c.text), c.valid) << '"' << c.text << '"';
        // Captured only to keep the messages for out-of-range fields out of the test output; the
        // text is dropped.
        testing::internal::CaptureStderr();
        EXPECT_EQ(ip_address_create(c.text), c.parsed) << '"' << c.text << '"';
        testing::internal::GetCapturedStderr();
    }
    // A null pointer is answered as not valid, so callers of the check need no test of their own.
    EXPECT_EQ(ip_address_text_valid(nullptr), 0);
}

// The printer never writes past the caller's buffer and always terminates.
TEST_F(IpAddress, PrintIntoSmallBuffersIsCutAndTerminated) {
    char buf[24];
    for (size_t size : {size_t(1), size_t(4), size_t(8), size_t(15), size_t(16)}) {
        // The fill is a character no address text contains. Every byte from size onwards must
        // still hold it after the call, which shows a write past the stated size even though buf
        // itself is larger.
        std::memset(buf, 'Z', sizeof buf);
        ip_address_print(NmuT_Text_Buf{buf, size}, addr(192, 168, 100, 200));
        EXPECT_EQ(std::string(buf), std::string("192.168.100.200").substr(0, size - 1));
        for (size_t k = size; k < sizeof buf; ++k) ASSERT_EQ(buf[k], 'Z') << "written past size " << size;
    }
    char mask[8], address[IpC_Address_Text_Size];
    IpT_Address_Range *range = ip_address_range_create(addr(10, 1, 2, 3), addr(255, 255, 0, 0));
    ip_address_range_print(NMU_TEXT_BUF(address), NMU_TEXT_BUF(mask), range);
    EXPECT_STREQ(address, "10.1.2.3");
    EXPECT_STREQ(mask, "255.255");
    ip_address_range_destroy(range);
}

// The constants are unset until the package is initialised, once per
// simulation; the first parse initialises it.
TEST_F(IpAddress, ConstantsSetByFirstParseAndRestoredByReset) {
    // These reads must come before any parse in the test, since the first parse sets the
    // constants.
    EXPECT_EQ(IpI_Default_Addr, IpC_Address_Invalid);
    EXPECT_EQ(IpI_Broadcast_Addr, IpC_Address_Invalid);
    EXPECT_EQ(ip_address_create("1.2.3.4"), addr(1, 2, 3, 4));
    EXPECT_EQ(IpI_Default_Addr, 0u);
    EXPECT_EQ(IpI_Broadcast_Addr, 0xffffffffu);
    // The reset undoes the initialisation, so the explicit call that follows has real work to do
    // and is shown to set both constants without a parse.
    kt::std_library_reset();
    EXPECT_EQ(IpI_Broadcast_Addr, IpC_Address_Invalid);
    ip_address_pkg_init();
    EXPECT_EQ(IpI_Default_Addr, 0u);
    EXPECT_EQ(IpI_Broadcast_Addr, 0xffffffffu);
}

TEST_F(IpAddress, FieldsAndDynamicCopies) {
    // Prefilled with a value no octet can have, so an output that is not written shows up in the
    // comparison.
    int o[4] = {-1, -1, -1, -1};
    ip_address_fields_obtain(addr(200, 1, 0, 255), &o[0], &o[1], &o[2], &o[3]);
    EXPECT_EQ(std::vector<int>(o, o + 4), (std::vector<int>{200, 1, 0, 255}));
    // The copy is allocated by the package and belongs to the caller, who gives it back with
    // ip_address_destroy_dynamic.
    IpT_Address *copy = ip_address_create_dynamic(addr(9, 8, 7, 6));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(*copy, addr(9, 8, 7, 6));
    ip_address_destroy_dynamic(copy);
}

// ---- classes and masks ----

struct ClassCase {
    IpT_Address a;
    int cls;
    IpT_Address default_mask;
};

// The addresses lie at or near the ends of each class's first-octet range: 1 to 126, 128 to 191,
// 192 to 223 and 224 to 239. Class D has no network part, so its default mask is 0.
TEST_F(IpAddress, ClassesAndDefaultMasks) {
    const std::vector<ClassCase> cases = {
        {addr(1, 0, 0, 0), IpC_Address_Class_A, addr(255, 0, 0, 0)},
        {addr(126, 255, 255, 255), IpC_Address_Class_A, addr(255, 0, 0, 0)},
        {addr(128, 0, 0, 0), IpC_Address_Class_B, addr(255, 255, 0, 0)},
        {addr(191, 255, 1, 1), IpC_Address_Class_B, addr(255, 255, 0, 0)},
        {addr(192, 0, 0, 1), IpC_Address_Class_C, addr(255, 255, 255, 0)},
        {addr(223, 9, 9, 9), IpC_Address_Class_C, addr(255, 255, 255, 0)},
        {addr(224, 0, 0, 5), IpC_Address_Class_D, 0u},
        {addr(239, 255, 255, 255), IpC_Address_Class_D, 0u},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ip_address_class(c.a), c.cls) << dotted(c.a);
        EXPECT_EQ(ip_default_smask_create(c.a), c.default_mask) << dotted(c.a);
    }
    // A code without a default mask gives 0 and the call returns, unlike the address form, which
    // ends the simulation when it finds no class.
    for (int code : {0, 100, 104, 105, -1}) EXPECT_EQ(ip_default_smask_from_class(code), 0u) << code;
}

// An address of no class ends the simulation, also through the mask
// functions that classify it.
TEST_F(IpAddress, NoClassEndsTheSimulation) {
    // The functions differ in signature and result type. Lambdas without captures fit one plain
    // function pointer, and the int results are discarded because the calls are expected not to
    // return.
    struct Case {
        IpT_Address a;
        int (*call)(IpT_Address);
        const char *text;
    };
    static const std::vector<Case> cases = {
        {addr(127, 0, 0, 1), [](IpT_Address a) { return ip_address_class(a); }, "127.0.0.1"},
        {addr(0, 1, 2, 3), [](IpT_Address a) { return (int)ip_default_smask_create(a); }, "0.1.2.3"},
        {addr(240, 0, 0, 1), [](IpT_Address a) { return ip_smask_address_verify(a, 0xffffffffu); }, "240.0.0.1"},
        {0xffffffffu, [](IpT_Address a) { return ip_address_class(a); }, "255.255.255.255"},
    };
    for (const auto &c : cases) {
        tm_reset();
        tm_hooks()["a"] = [&c](TmHookCtx &ctx) {
            // Hooks may be entered more than once in a run; the check keeps the body to the first
            // entry.
            if (ctx.invocation != 0) return;
            kt::std_library_reset();
            c.call(c.a);
            // Reached only if the call comes back. The note would then appear in tm_journal(), so
            // the empty journal checked after the run proves that it did not.
            kt::note("returned");
        };
        testing::internal::CaptureStderr();
        auto r = kt::run(kt::Scenario().module("a"));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.status, 1) << c.text;
        // The heading names ip_address_class for all cases, including those that enter through the
        // two mask functions, because the classification they rely on is what raises the error.
        EXPECT_EQ(r.fatal_lines, (std::vector<std::string>{"Error in \"ip_address_class ()\":",
                                                           std::string("Unable to determine address class for IP "
                                                                       "address (") +
                                                               c.text + ")"}));
        EXPECT_TRUE(tm_journal().empty()) << "the call returned for " << c.text;
    }
}

// Lengths below 0 act as 0 and lengths above 32 act as 32. Length 20 fills two octets and leaves
// four bits for the third, 11110000, which is 240.
TEST_F(IpAddress, MaskLengthsBothWays) {
    const std::vector<std::pair<int, IpT_Address>> from_length = {
        {-5, 0u},
        {0, 0u},
        {1, addr(128, 0, 0, 0)},
        {3, addr(224, 0, 0, 0)},
        {8, addr(255, 0, 0, 0)},
        {20, addr(255, 255, 240, 0)},
        {31, addr(255, 255, 255, 254)},
        {32, 0xffffffffu},
        {40, 0xffffffffu},
    };
    for (const auto &[len, mask] : from_length)
        EXPECT_EQ(dotted(ip_smask_from_length_create(len)), dotted(mask)) << len;
    // Only lengths 0 to 32 can make the round trip; the clamped ones would come back as 0 or 32.
    for (int len = 0; len <= 32; ++len) EXPECT_EQ(ip_smask_length_count(ip_smask_from_length_create(len)), len);
    // Every 1 bit counts, not only the leading ones.
    EXPECT_EQ(ip_smask_length_count(addr(255, 0, 255, 0)), 16);
    EXPECT_EQ(ip_smask_length_count(addr(0, 0, 0, 1)), 1);
}

TEST_F(IpAddress, MaskCoversTheClassNetwork) {
    struct Case {
        IpT_Address a, mask;
        int expect;
    };
    const std::vector<Case> cases = {
        {addr(150, 1, 2, 3), addr(255, 0, 0, 0), 0},
        {addr(150, 1, 2, 3), addr(255, 255, 255, 0), 1},
        {addr(150, 1, 2, 3), addr(255, 255, 0, 255), 1},  // contiguity is not tested
        {addr(10, 1, 2, 3), addr(255, 0, 0, 0), 1},
        {addr(10, 1, 2, 3), addr(254, 0, 0, 0), 0},
        {addr(200, 1, 2, 3), addr(255, 255, 0, 0), 0},
        {addr(200, 1, 2, 3), addr(255, 255, 255, 0), 1},
        {addr(224, 0, 0, 1), 0u, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ip_smask_address_verify(c.a, c.mask), c.expect) << dotted(c.a) << "/" << dotted(c.mask);
}

// ---- stepping ----

struct StepCase {
    // Shared by both stepping tests. A result of -1 means the step stayed inside the network or
    // class, and 0 means it left it; the address is changed in place either way, unless the class
    // cannot be stepped.
    IpT_Address start;
    int arg;  // a mask for ip_address_increment, a class for the network step
    IpT_Address after;
    int result;
};

TEST_F(IpAddress, AddressIncrement) {
    const std::vector<StepCase> cases = {
        {addr(10, 1, 0, 254), (int)addr(255, 255, 255, 0), addr(10, 1, 0, 255), -1},
        {addr(10, 1, 0, 255), (int)addr(255, 255, 255, 0), addr(10, 1, 1, 0), 0},  // left the network
        {addr(10, 0, 255, 255), (int)addr(255, 255, 0, 0), addr(10, 1, 0, 0), 0},
        {addr(10, 0, 255, 255), (int)addr(255, 0, 0, 0), addr(10, 1, 0, 0), -1},  // carry inside the network
        {0xffffffffu, 0, 0u, 0},                                                  // octet 0 wrapped
        {0xfffffffeu, 0, 0xffffffffu, -1},
    };
    for (const auto &c : cases) {
        IpT_Address a = c.start;
        // The mask went into the signed arg field by a cast; casting back restores the same 32
        // bits.
        EXPECT_EQ(ip_address_increment(&a, (IpT_Address)c.arg), c.result) << dotted(c.start);
        EXPECT_EQ(dotted(a), dotted(c.after)) << dotted(c.start);
    }
}

TEST_F(IpAddress, NetworkIncrement) {
    const std::vector<StepCase> cases = {
        {addr(192, 0, 255, 0), IpC_Address_Class_C, addr(192, 1, 0, 0), -1},
        {addr(223, 255, 255, 0), IpC_Address_Class_C, addr(224, 0, 0, 0), 0},
        {addr(255, 255, 255, 9), IpC_Address_Class_C, addr(0, 0, 0, 9), 0},  // wrapped, host octet kept
        {addr(191, 255, 0, 0), IpC_Address_Class_B, addr(192, 0, 0, 0), 0},
        {addr(128, 0, 3, 7), IpC_Address_Class_B, addr(128, 1, 3, 7), -1},  // host octets stay
        {addr(128, 255, 0, 0), IpC_Address_Class_B, addr(129, 0, 0, 0), -1},
        {addr(10, 0, 0, 0), IpC_Address_Class_A, addr(11, 0, 0, 0), -1},
        {addr(125, 1, 2, 3), IpC_Address_Class_A, addr(126, 1, 2, 3), -1},
        {addr(126, 0, 0, 0), IpC_Address_Class_A, addr(127, 0, 0, 0), 0},  // class A ends at 126
        {addr(10, 0, 0, 0), IpC_Address_Class_D, addr(10, 0, 0, 0), 0},    // not a steppable class
    };
    for (const auto &c : cases) {
        IpT_Address a = c.start;
        EXPECT_EQ(ip_net_address_increment(&a, c.arg), c.result) << dotted(c.start) << " class " << c.arg;
        EXPECT_EQ(dotted(a), dotted(c.after)) << dotted(c.start);
    }
}

// Stepping from the first network of a class visits exactly the networks of
// that class, each of them of the class, and then answers 0.
TEST_F(IpAddress, NetworkStepsStayInsideTheirClass) {
    // The counts follow from the first octets: 126 for class A, 64 times 256 = 16384 for class B
    // (128 to 191), and 32 times 65536 = 2097152 for class C (192 to 223).
    struct Case {
        int cls;
        IpT_Address first;
        long networks;
    };
    const std::vector<Case> cases = {
        {IpC_Address_Class_A, addr(1, 0, 0, 0), 126},
        {IpC_Address_Class_B, addr(128, 0, 0, 0), 64L * 256},
        {IpC_Address_Class_C, addr(192, 0, 0, 0), 32L * 65536},
    };
    for (const auto &c : cases) {
        IpT_Address a = c.first;
        // Starts at 1 because the first network is visited without a step. The last step, the one
        // that answers 0, lands outside the class and is not counted.
        long visited = 1;
        while (ip_net_address_increment(&a, c.cls) == -1) {
            ++visited;
            if (ip_address_class(a) != c.cls) {
                ADD_FAILURE() << dotted(a) << " left class " << c.cls;
                // One failure is enough; going on could report one for each of the remaining
                // networks.
                break;
            }
        }
        EXPECT_EQ(visited, c.networks) << "class " << c.cls;
    }
}

// ---- broadcast and ranges (after initialisation) ----

TEST_F(IpAddress, BroadcastAndRangeChecks) {
    // Nothing in this test parses a text, so the constants would otherwise still hold the unset
    // marker.
    ip_address_pkg_init();
    EXPECT_EQ(ip_address_is_broadcast(addr(10, 1, 255, 255), addr(255, 255, 0, 0)), 1);
    EXPECT_EQ(ip_address_is_broadcast(addr(10, 1, 255, 254), addr(255, 255, 0, 0)), 0);
    // An all-ones mask leaves no host bits, so nothing is a broadcast under it, not even
    // 255.255.255.255. With mask 0 all 32 bits are host bits, and the same address is one.
    EXPECT_EQ(ip_address_is_broadcast(addr(10, 1, 255, 255), 0xffffffffu), 0);
    EXPECT_EQ(ip_address_is_broadcast(0xffffffffu, 0xffffffffu), 0);
    EXPECT_EQ(ip_address_is_broadcast(0xffffffffu, 0u), 1);

    struct Case {
        IpT_Address range_addr, range_mask, a;
        int expect;
    };
    const std::vector<Case> cases = {
        {addr(10, 1, 2, 3), addr(255, 255, 0, 0), addr(10, 1, 200, 7), 1},
        {addr(10, 1, 2, 3), addr(255, 255, 0, 0), addr(10, 2, 0, 1), 0},
        {0u, addr(255, 255, 0, 0), 0u, 0},              // no address
        {addr(10, 1, 2, 3), 0u, addr(10, 1, 2, 3), 0},  // no mask
        {addr(192, 0, 2, 1), 0xffffffffu, addr(192, 0, 2, 1), 1},
        {addr(192, 0, 2, 1), 0xffffffffu, addr(192, 0, 2, 2), 0},
    };
    for (const auto &c : cases) {
        IpT_Address_Range *range = ip_address_range_create(c.range_addr, c.range_mask);
        IpT_Address_Range *copy = ip_address_range_copy(range);
        // The original is destroyed before the copy is read, so the checks below hold only if the
        // copy has storage of its own.
        ip_address_range_destroy(range);
        EXPECT_EQ(copy->address, c.range_addr);
        EXPECT_EQ(copy->subnet_mask, c.range_mask);
        EXPECT_EQ(ip_address_range_check(c.a, copy), c.expect)
            << dotted(c.a) << " in " << dotted(c.range_addr) << "/" << dotted(c.range_mask);
        ip_address_range_destroy(copy);
    }
    // Destroying a null range is allowed and does nothing that the test would notice.
    ip_address_range_destroy(nullptr);
}

// ---- local multicast groups ----

TEST_F(IpAddress, NextAvailableMulticastGroups) {
    std::vector<IpT_Address> got;
    for (int i = 0; i < 245; ++i) got.push_back(Ip_Next_Available_Mcast_Addr());
    EXPECT_EQ(dotted(got[0]), "224.0.0.14");
    EXPECT_EQ(dotted(got[1]), "224.0.0.15");
    EXPECT_EQ(dotted(got[241]), "224.0.0.255");
    for (int i = 0; i < 242; ++i) ASSERT_EQ(got[i], addr(224, 0, 0, 14 + i));
    for (int i = 242; i < 245; ++i) EXPECT_EQ(got[i], IpC_Address_Invalid);
    // A new simulation hands the groups out again.
    kt::std_library_reset();
    EXPECT_EQ(dotted(Ip_Next_Available_Mcast_Addr()), "224.0.0.14");
}

// ---- membership records and lists ----

// Debugger lines written during one call of a hook (the run has a trace
// label on, so paragraphs are printed).
std::vector<std::string> g_odb;

// The sink only appends to g_odb, so a test clears it inside the hook just before the calls whose
// lines it wants to compare.
simk::RunResult run_traced(const kt::Scenario &s) {
    auto o = kt::options_for(s.text());
    o.trace_labels = {"ip_address_test"};
    o.odb_sink = [](const std::string &line) { g_odb.push_back(line); };
    return simk::run(o);
}

TEST_F(IpAddress, MembershipListAddGetDelete) {
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation != 0) return;
        kt::std_library_reset();
        // Taken before the first add; all later counts are relative to it, so records already in
        // use do not disturb the test.
        const int in_use = prim_prg_pmo_in_use(mcast_pool());
        PrgT_List *list = prim_prg_list_create();
        ip_mcast_addr_info_add(list, addr(224, 1, 1, 1), 0);
        ip_mcast_addr_info_add(list, addr(224, 1, 1, 1), 2);
        ip_mcast_addr_info_add(list, addr(225, 0, 0, 9), 0);
        EXPECT_EQ(prim_prg_pmo_in_use(mcast_pool()), in_use + 3);

        IpT_Mcast_Addr_Info *hit = ip_mcast_addr_info_get(list, addr(224, 1, 1, 1), 2);
        ASSERT_NE(hit, nullptr);
        // Records sit in the order they were added: index 0 has the same group on interface 0, so
        // a search by group alone would return the wrong one.
        EXPECT_EQ(hit, prim_prg_list_access(list, 1)) << "both group and interface must match";
        EXPECT_EQ(ip_mcast_addr_info_get(list, addr(225, 0, 0, 9), 2), nullptr);

        g_odb.clear();
        ip_mcast_addr_info_delete(list, addr(224, 1, 1, 1), 0);
        EXPECT_TRUE(g_odb.empty());
        EXPECT_EQ(prim_prg_list_size(list), 2);
        EXPECT_EQ(ip_mcast_addr_info_get(list, addr(224, 1, 1, 1), 0), nullptr);
        // Deleting a membership also returns its record to the pool, rather than just unlinking it
        // from the list.
        EXPECT_EQ(prim_prg_pmo_in_use(mcast_pool()), in_use + 2);

        // The same deletion again finds no match: it writes the five-line warning and leaves the
        // other two records alone.
        ip_mcast_addr_info_delete(list, addr(224, 1, 1, 1), 0);  // no longer there
        EXPECT_EQ(g_odb, (std::vector<std::string>{
                             "*", "Warning in ip_addr_v4: ", "Trying to delete IpT_Mcast_Addr_Info data structure for",
                             "the IP group address, 224.1.1.1, and IP interface, 0",
                             "from the given list, but the data structure doesn't exist in the list"}));
        EXPECT_EQ(prim_prg_list_size(list), 2);

        // Freeing the list releases the two remaining records, and destroying it then releases the
        // list itself. The order matters, as the list is still needed to reach its contents. The
        // last count shows that nothing is left in use.
        prim_prg_list_free(list);
        prim_prg_list_destroy(list);
        EXPECT_EQ(prim_prg_pmo_in_use(mcast_pool()), in_use);
    };
    auto r = run_traced(kt::Scenario().module("a"));
    EXPECT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
}

// The node's stand-in "ip" records: the IP router's record publishes the
// membership list; here a test module registers it.
struct IpRecordFixture {
    // The record publishes a pointer to the list, not its contents, so what the register functions
    // do through the record is visible in memberships(). Set node and list before use; the test
    // that creates the list frees it.
    PrgT_List *list = nullptr;
    Objid node = PRIMC_OBJID_INVALID;

    void register_ip(PrgT_List *published) {
        // The record carries the calling module's id but whatever node the fixture holds, which
        // lets one module place records under several nodes.
        NmuPrT_Process_Record *rec = nmu_pr_process_register(node, prim_id_self(), prim_pro_self(), "ip_rte_v4");
        // The attributes are a variable argument list ended by a null pointer. The casts give the
        // list and the terminator true pointer types, since a bare NULL need not be passed as a
        // pointer.
        nmu_pr_attr_set(rec, "protocol", NmuPrC_String, "ip", "multicast address list", NmuPrC_Pointer,
                        (void *)published, (const char *)NULL);
    }
    std::vector<std::string> memberships() const {
        std::vector<std::string> out;
        for (int i = 0; i < prim_prg_list_size(list); ++i) {
            auto *info = static_cast<IpT_Mcast_Addr_Info *>(prim_prg_list_access(list, i));
            out.push_back(dotted(info->group_addr) + "@" + std::to_string(info->intf_index));
        }
        return out;
    }
};

TEST_F(IpAddress, MulticastRegisterWithOneIpRecord) {
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation != 0) return;
        kt::std_library_reset();
        IpRecordFixture f;
        f.node = prim_topo_parent(prim_id_self());
        f.list = prim_prg_list_create();
        f.register_ip(f.list);
        // A record of another protocol on the same node is not a candidate.
        nmu_pr_attr_set(nmu_pr_process_register(f.node, prim_id_self(), prim_pro_self(), "tcp"), "protocol",
                        NmuPrC_String, "tcp", (const char *)NULL);

        g_odb.clear();
        // Four joins leave three memberships. The repeated join adds nothing and writes nothing,
        // while the same group on another interface is a membership of its own.
        Ip_Address_Multicast_Register(addr(224, 0, 1, 1), 0, f.node);
        Ip_Address_Multicast_Register(addr(224, 0, 1, 1), 0, f.node);  // already joined
        Ip_Address_Multicast_Register(addr(224, 0, 1, 1), 1, f.node);
        Ip_Address_Multicast_Register(addr(239, 255, 255, 255), 3, f.node);
        EXPECT_TRUE(g_odb.empty());
        EXPECT_EQ(f.memberships(), (std::vector<std::string>{"224.0.1.1@0", "224.0.1.1@1", "239.255.255.255@3"}));

        Ip_Address_Multicast_Register(addr(192, 0, 2, 1), 0, f.node);  // not class D
        Ip_Address_Multicast_Register(addr(240, 0, 0, 1), 0, f.node);
        EXPECT_EQ(g_odb, (std::vector<std::string>{
                             "  Unable to register (192.0.2.1) as a multicast address.  Not a class D address.",
                             "  Unable to register (240.0.0.1) as a multicast address.  Not a class D address."}));
        EXPECT_EQ(f.memberships().size(), 3u);

        g_odb.clear();
        Ip_Address_Multicast_Deregister(addr(224, 0, 1, 1), 0, f.node);
        EXPECT_EQ(f.memberships(), (std::vector<std::string>{"224.0.1.1@1", "239.255.255.255@3"}));
        EXPECT_TRUE(g_odb.empty());
        Ip_Address_Multicast_Deregister(addr(224, 0, 1, 1), 0, f.node);  // not joined: the warning
        // The warning has the five lines checked in full by the list test; only the fourth, which
        // names group and interface, depends on the arguments.
        ASSERT_EQ(g_odb.size(), 5u);
        EXPECT_EQ(g_odb[3], "the IP group address, 224.0.1.1, and IP interface, 0");
        EXPECT_EQ(f.memberships().size(), 2u);

        prim_prg_list_free(f.list);
        prim_prg_list_destroy(f.list);
    };
    auto r = run_traced(kt::Scenario().module("a"));
    EXPECT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
}

// Without exactly one "ip" record on the node nothing changes: none at all,
// one on another node only, or two on the node.
TEST_F(IpAddress, MulticastRegisterNeedsExactlyOneIpRecord) {
    // The number of "ip" records on the node under test, and whether a further one is registered
    // under a different node id.
    struct Case {
        const char *name;
        int records_on_node;
        bool record_elsewhere;
    };
    static const std::vector<Case> cases = {{"none", 0, false}, {"other node only", 0, true}, {"two", 2, false}};
    for (const auto &k : cases) {
        tm_reset();
        tm_hooks()["a"] = [&k](TmHookCtx &c) {
            if (c.invocation != 0) return;
            kt::std_library_reset();
            IpRecordFixture f;
            f.node = prim_topo_parent(prim_id_self());
            f.list = prim_prg_list_create();
            // A membership is put in beforehand so that a deregistration that wrongly went ahead
            // would have something to remove and would show in the list.
            ip_mcast_addr_info_add(f.list, addr(224, 9, 9, 9), 0);
            for (int i = 0; i < k.records_on_node; ++i) f.register_ip(f.list);
            if (k.record_elsewhere) {
                IpRecordFixture other;
                // Any id other than f.node will do. The foreign record publishes the same list, so
                // picking it by mistake would change f.list and be caught.
                other.node = f.node + 1000;
                other.register_ip(f.list);
            }
            g_odb.clear();
            Ip_Address_Multicast_Register(addr(224, 0, 1, 1), 0, f.node);
            Ip_Address_Multicast_Deregister(addr(224, 9, 9, 9), 0, f.node);
            // Both calls report the cause and return, and the lines are the same whether there are
            // no records or too many.
            EXPECT_EQ(g_odb,
                      (std::vector<std::string>{
                          "*",
                          "Unable to register (224.0.1.1) as a multicast address.  Either zero or several ip "
                          "modules in node",
                          "  Unable to de-register multicast address (224.9.9.9).  Either zero or several ip modules "
                          "in node"}))
                << k.name;
            EXPECT_EQ(f.memberships(), (std::vector<std::string>{"224.9.9.9@0"})) << k.name;
            prim_prg_list_free(f.list);
            prim_prg_list_destroy(f.list);
        };
        auto r = run_traced(kt::Scenario().module("a"));
        EXPECT_EQ(r.status, 0) << k.name << kt::joined(r.fatal_lines);
    }
}

// Two simulations in one process answer alike: the constants, the group
// counter and the pool start afresh.
TEST_F(IpAddress, TwoRunsGiveTheSameAnswers) {
    // Each run writes one line holding all its answers, and the two lines are compared as a whole.
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation != 0) return;
        kt::std_library_reset();
        const int in_use = prim_prg_pmo_in_use(mcast_pool());
        // Read before anything is parsed, so both constants print as "Invalid"; the parse that
        // follows is made only for its side effect of setting them.
        std::string line = dotted(IpI_Broadcast_Addr) + " " + dotted(IpI_Default_Addr);
        ip_address_create("10.0.0.1");
        line += " " + dotted(IpI_Broadcast_Addr) + " " + dotted(IpI_Default_Addr);
        for (int i = 0; i < 3; ++i) line += " " + dotted(Ip_Next_Available_Mcast_Addr());
        IpRecordFixture f;
        f.node = prim_topo_parent(prim_id_self());
        f.list = prim_prg_list_create();
        f.register_ip(f.list);
        Ip_Address_Multicast_Register(Ip_Next_Available_Mcast_Addr(), 2, f.node);
        for (const auto &m : f.memberships()) line += " " + m;
        line += " in use " + std::to_string(prim_prg_pmo_in_use(mcast_pool()) - in_use);
        prim_prg_list_free(f.list);
        prim_prg_list_destroy(f.list);
        kt::note(line);
    };
    auto r1 = kt::run(kt::Scenario().module("a"));
    auto r2 = kt::run(kt::Scenario().module("a"));
    ASSERT_EQ(r1.status, 0);
    ASSERT_EQ(r2.status, 0);
    // The journal is not cleared between the runs, so it holds one entry from each, in run order.
    ASSERT_EQ(tm_journal().size(), 2u);
    EXPECT_EQ(tm_journal()[0],
              "Invalid Invalid 255.255.255.255 0.0.0.0 224.0.0.14 224.0.0.15 224.0.0.16 224.0.0.17@2 in use 1");
    EXPECT_EQ(tm_journal()[1], tm_journal()[0]);
}

}  // namespace
