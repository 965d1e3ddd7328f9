// The TPAL<->IPX address map: registrations with hierarchical names, the
// three passes of the lookup by name, the lookup by address, the print and
// the failures, run inside a small network of hook modules.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "kcore.h"
#include "model_test_support.h"
#include "tpal_ipx.h"
#include "tpal_scenario.h"
#include "tpal_support.h"

namespace {

// Node "srv" in subnet lan of subnet campus and node "top" in the top, each
// with a hook module "h" (hook keys "srv", "top").
std::string map_scenario() { return tpt::nested_hook_scenario("srv", "lan", "campus", "top"); }

// The families and a few numbers, made in the run.
struct Numbers {
    Pmohandle net_family, node_family;
    NmuT_Addr *net(const char *t) { return keep(nmu_addr_create(net_family, t)); }
    NmuT_Addr *node(const char *t) { return keep(nmu_addr_create(node_family, t)); }
    NmuT_Addr *keep(NmuT_Addr *a) {
        made.push_back(a);
        return a;
    }
    void destroy() {
        for (NmuT_Addr *a : made) nmu_addr_destroy(a);
        made.clear();
    }
    std::vector<NmuT_Addr *> made;
};

Numbers numbers() {
    nmu_addr_pkg_init();
    return {nmu_addr_family_define("IPX Network Number", 16, 8), nmu_addr_family_define("IPX Node Number", 16, 12), {}};
}

std::string name_of(const TpalT_Ipx_Map_Entry *e) {
    return e == nullptr ? "null" : std::string(e->tpal_addr) + "|" + e->hier_name;
}

class TpalIpx : public mt::FreshLibrary {};

TEST_F(TpalIpx, LookupsByNameAndByAddress) {
    static std::vector<std::string> seen;
    static bool unspec_first = false, unspec_no_addr = false;
    seen.clear();
    tm_hooks()["srv"] = [](TmHookCtx &c) {
        if (c.invocation != 0) return;
        Numbers n = numbers();
        NmuT_Addr *net1 = n.net("1"), *net2 = n.net("2"), *net3 = n.net("3"), *node_a = n.node("a");
        TpalT_Ipx_Map_Entry *first = tpal_ipx_addr_register("srv", node_a, net1);
        TpalT_Ipx_Map_Entry *second = tpal_ipx_addr_register("srv", n.node("b"), net2);
        TpalT_Ipx_Map_Entry *unspec = tpal_ipx_addr_from_name(net1, TpalC_Host_Unspec);
        unspec_first = unspec == prim_prg_list_access(ipx_map_list, 0);
        unspec_no_addr = unspec != nullptr && unspec->net_addr == nullptr && unspec->node_addr == nullptr;
        tpal_ipx_addr_register("dup", n.node("c"), net1);
        tpal_ipx_addr_register("dup", n.node("d"), net1);
        auto index = [](const TpalT_Ipx_Map_Entry *e) {
            for (int i = 0; i < prim_prg_list_size(ipx_map_list); ++i)
                if (prim_prg_list_access(ipx_map_list, i) == e) return std::to_string(i);
            return std::string("none");
        };
        seen = {
            index(tpal_ipx_addr_from_name(net1, "srv")),  // pass 1 skips the entry on net1
            index(tpal_ipx_addr_from_name(net2, "srv")),
            index(tpal_ipx_addr_from_name(net3, "srv")),    // on neither: the earlier
            index(tpal_ipx_addr_from_name(node_a, "srv")),  // another family never equals
            index(tpal_ipx_addr_from_name(net1, "dup")),    // both on net1: pass 2, the earlier
            index(tpal_ipx_addr_from_name(net1, "srv.lan.campus")),
            index(tpal_ipx_addr_from_name(net1, "srv..lan.campus")),
            index(tpal_ipx_addr_from_name(net1, "nobody")),
            index(tpal_ipx_addr_to_name(net2, n.node("b"))),
            index(tpal_ipx_addr_to_name(net1, n.node("b"))),
            index(tpal_ipx_addr_to_name(net1, nullptr)),
            name_of(first) + " " + name_of(second),
        };
        n.destroy();
    };
    tm_hooks()["top"] = [](TmHookCtx &c) {  // later: a node in the top has an empty hierarchical name
        if (c.invocation == 0) {
            prim_intrpt_schedule_self(1.0, 0);
            return;
        }
        Numbers n = numbers();
        seen.push_back(name_of(tpal_ipx_addr_register("top", n.node("e"), n.net("9"))));
        n.destroy();
    };
    tpt::Outcome r = tpt::run(map_scenario(), {"tpal_ipx", "ipx_addr.nil"});
    ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
    EXPECT_TRUE(unspec_first);
    EXPECT_TRUE(unspec_no_addr);
    EXPECT_EQ(seen, (std::vector<std::string>{"2", "1", "1", "1", "3", "none", "1", "none", "2", "none", "none",
                                              "srv|.lan.campus srv|.lan.campus", "top|"}));
    // the traces: the registration paragraph, the pass-1 comparisons, the
    // null lookup's breakpoint without a comparison
    EXPECT_TRUE(tpt::has(r.odb, "Adding: TPAL Address <-> IPX Address (net.node)")) << kt::joined(r.odb);
    EXPECT_TRUE(tpt::has(r.odb, "                 srv <-> 00000001.00000000000a")) << kt::joined(r.odb);
    EXPECT_TRUE(
        tpt::has(r.odb, "Comparing IPX address 0: (Unspecified.Unspecified) tpal address: Unspecified TPAL Host"));
    EXPECT_TRUE(tpt::has(r.odb, "Using IPX address: (00000002.00000000000b)"));
    EXPECT_TRUE(tpt::has(r.odb, "Looking up TPAL address for IPX address (00000001.Unspecified)"));
    EXPECT_TRUE(tpt::has(r.odb, "breakpoint: ipx_addr.nil"));
    EXPECT_EQ(tpt::count(r.odb, "TPAL address: srv"), 1) << "one hit by address, none for the null lookup";
}

TEST_F(TpalIpx, PrintOfAOneRegistrationMap) {
    tm_hooks()["srv"] = [](TmHookCtx &c) {
        if (c.invocation != 0) return;
        Numbers n = numbers();
        tpal_ipx_addr_register("srv", n.node("1b"), n.net("a0"));
        n.destroy();
        std::printf("<map>");
        tpal_ipx_addr_map_print();
        std::printf("</map>");
    };
    tpt::Outcome r = tpt::run(map_scenario());
    ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
    const size_t a = r.out.find("<map>"), b = r.out.find("</map>");
    ASSERT_TRUE(a != std::string::npos && b != std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(a + 5, b - a - 5),
              "TPAL to IPX address map:\n"
              "TPAL \"Unspecified TPAL Host\" corresponds to IPX address (Unspecified.Unspecified)\n"
              "TPAL \"srv.lan.campus\" corresponds to IPX address (000000a0.00000000001b)\n");
}

// A registrant outside the model (its ancestors have no readable "name")
// ends the run with the map's heading; the first entry it made is released
// with the map.
TEST_F(TpalIpx, RegistrationWithoutSubnetNameEndsTheRun) {
    try {
        tpal_ipx_addr_register("x", nullptr, nullptr);
        FAIL() << "the run must end";
    } catch (const simk::SimEnd &e) {
        EXPECT_EQ(e.lines, (std::vector<std::string>{"Error in TPAL<->IPX address mapping code (tpal_ipx):",
                                                     "Unable to get name attribute from subnet object."}));
    }
}

}  // namespace
