// The ICI formats of requests to ARP ("ip_arp_req_v4") and to the IP
// routing process ("ip_rte_req_v4"): their attributes, the type of each and
// the defaults that a sender who does not set one relies on.
#include <string>
#include <vector>

#include "ip_addr_v4.h"
#include "kernel_test_support.h"
#include "model_test_support.h"

namespace {

enum class Kind { Integer, Double, Pointer };

struct AttrCase {
    const char *format;
    const char *attr;
    Kind kind;
    int int_default;  // integers
};

const std::vector<AttrCase> &attr_cases() {
    static const std::vector<AttrCase> cases = {
        {"ip_arp_req_v4", "next_addr", Kind::Integer, (int)IpC_Address_Invalid},
        {"ip_arp_req_v4", "connection_class", Kind::Integer, 0},
        {"ip_arp_req_v4", "minor_port", Kind::Integer, 0x7ffffffe},
        {"ip_arp_req_v4", "incoming_iface", Kind::Integer, 0x7ffffffe},
        {"ip_arp_req_v4", "pkt_txtype", Kind::Integer, 0},
        {"ip_arp_req_v4", "arrival_time", Kind::Double, 0},
        {"ip_arp_req_v4", "virtual_arrival_time", Kind::Double, 0},
        {"ip_rte_req_v4", "type", Kind::Integer, 0},
        {"ip_rte_req_v4", "multicast_group_address", Kind::Integer, 0},
        {"ip_rte_req_v4", "multicast_major_port", Kind::Integer, 0},
        {"ip_rte_req_v4", "multicast_minor_port", Kind::Integer, 0},
        {"ip_rte_req_v4", "mcast_type", Kind::Integer, 0},
        {"ip_rte_req_v4", "RSVP Traffic Control Request", Kind::Pointer, 0},
        {"ip_rte_req_v4", "RSVP Packet Route Info", Kind::Pointer, 0},
    };
    return cases;
}

class IpIciFormats : public kt::KernelTest {};

// Each attribute exists with its default and keeps a value of its type: an
// integer attribute refuses a fraction, a double keeps one, a pointer
// attribute holds a pointer.
TEST_F(IpIciFormats, AttributesTypesAndDefaults) {
    kt::std_library_register();
    int target = 0;
    tm_hooks()["a"] = [&](TmHookCtx &c) {
        if (c.invocation != 0) return;
        for (const AttrCase &a : attr_cases()) {
            SCOPED_TRACE(std::string(a.format) + " / " + a.attr);
            Ici *ici = prim_ici_create(a.format);
            ASSERT_NE(ici, nullptr);
            EXPECT_EQ(prim_ici_attr_exists(ici, a.attr), 1);
            switch (a.kind) {
            case Kind::Integer: {
                int v = 12345;
                EXPECT_EQ(prim_ici_attr_get(ici, a.attr, &v), -1);
                EXPECT_EQ(v, a.int_default);
                EXPECT_EQ(prim_ici_attr_set(ici, a.attr, 0.5), 0) << "an integer attribute took a fraction";
                EXPECT_EQ(prim_ici_attr_set(ici, a.attr, IpC_Address_Invalid - 1u), -1);
                IpT_Address addr = 0;
                EXPECT_EQ(prim_ici_attr_get(ici, a.attr, &addr), -1);
                EXPECT_EQ(addr, IpC_Address_Invalid - 1u);
                break;
            }
            case Kind::Double: {
                double v = -1.0;
                EXPECT_EQ(prim_ici_attr_get(ici, a.attr, &v), -1);
                EXPECT_EQ(v, 0.0);
                EXPECT_EQ(prim_ici_attr_set(ici, a.attr, 2.25), -1);
                EXPECT_EQ(prim_ici_attr_get(ici, a.attr, &v), -1);
                EXPECT_EQ(v, 2.25);
                break;
            }
            case Kind::Pointer: {
                void *p = &target;
                EXPECT_EQ(prim_ici_attr_get(ici, a.attr, &p), -1);
                EXPECT_EQ(p, nullptr);
                EXPECT_EQ(prim_ici_attr_set(ici, a.attr, &target), -1);
                EXPECT_EQ(prim_ici_attr_get(ici, a.attr, &p), -1);
                EXPECT_EQ(p, &target);
                break;
            }
            }
            prim_ici_destroy(ici);
        }
        // The two formats hold only their own seven attributes.
        Ici *arp = prim_ici_create("ip_arp_req_v4");
        Ici *rte = prim_ici_create("ip_rte_req_v4");
        EXPECT_EQ(prim_ici_attr_exists(arp, "type"), 0);
        EXPECT_EQ(prim_ici_attr_exists(rte, "next_addr"), 0);
        prim_ici_destroy(arp);
        prim_ici_destroy(rte);
    };
    auto r = kt::run(kt::Scenario().module("a"));
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
}

}  // namespace
