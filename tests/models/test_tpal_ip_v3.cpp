// The TPAL<->IP address map: registrations with hierarchical names, the
// three passes of the lookup by name, the lookup by address, the traces, the
// print and the failures, run inside a small network of hook modules.
#include <cstdio>
#include <string>
#include <vector>

#include "kcore.h"
#include "model_test_support.h"
#include "tpal_ip_v3.h"
#include "tpal_scenario.h"
#include "tpal_support.h"

namespace {

// Node "server" in subnet campus of the top-level subnet top and node
// "solo" at the top, each with a hook module "h" (hook keys "server",
// "solo").
std::string map_scenario() { return tpt::nested_hook_scenario("server", "campus", "top", "solo"); }

IpT_Address ip(const char *text) { return ip_address_create(text); }

// The entry's index in the map, "none" for null.
std::string index_of(const TpalT_Ip_Map_Entry *e) {
    for (int i = 0; TpalI_Ip_Map != nullptr && i < prim_prg_list_size(TpalI_Ip_Map); ++i)
        if (prim_prg_list_access(TpalI_Ip_Map, i) == e) return std::to_string(i);
    return "none";
}

class TpalIpMap : public mt::FreshLibrary {};

TEST_F(TpalIpMap, RegistrationsAndLookups) {
    static std::vector<std::string> seen;
    static bool null_before = false, default_is_constant = false;
    static std::string server_hier, solo_hier;
    seen.clear();
    tm_hooks()["server"] = [](TmHookCtx &c) {
        if (c.invocation != 0) return;
        null_before = tpal_ip_addr_to_name(ip("0.0.0.0")) == nullptr;
        TpalT_Ip_Map_Entry *first = tpal_ip_addr_register("server", ip("10.0.0.1"), ip("255.255.255.0"));
        tpal_ip_addr_register("server", ip("10.0.1.1"), ip("255.255.255.0"));
        const TpalT_Ip_Map_Entry *unspec = tpal_ip_addr_to_name(ip("0.0.0.0"));
        default_is_constant = unspec != nullptr && unspec->tpal_addr == TpalC_Host_Unspec;
        server_hier = first->hier_name;
        seen = {
            index_of(tpal_ip_addr_from_name(ip("10.0.1.0"), "server")),              // pass 1: the caller's network
            index_of(tpal_ip_addr_from_name(ip("192.168.0.0"), "server")),           // pass 2: the first registered
            index_of(tpal_ip_addr_from_name(ip("10.0.1.0"), "server..campus.top")),  // pass 3
            index_of(tpal_ip_addr_from_name(ip("10.0.1.0"), "server.campus.top")),   // one dot: none
            index_of(tpal_ip_addr_from_name(ip("10.0.1.0"), TpalC_Host_Unspec)),
            index_of(tpal_ip_addr_from_name(ip("10.0.1.0"), "nobody")),
            index_of(tpal_ip_addr_to_name(ip("10.0.1.1"))),
            index_of(tpal_ip_addr_to_name(ip("10.0.0.2"))),
        };
    };
    tm_hooks()["solo"] = [](TmHookCtx &c) {  // later: a node at the top has an empty hierarchical name
        if (c.invocation == 0) {
            prim_intrpt_schedule_self(1.0, 0);
            return;
        }
        solo_hier = tpal_ip_addr_register("solo", ip("10.0.2.1"), ip("255.255.255.0"))->hier_name;
    };
    tpt::Outcome r = tpt::run(map_scenario());
    ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
    EXPECT_TRUE(null_before);
    EXPECT_TRUE(default_is_constant);
    EXPECT_EQ(server_hier, ".campus.top");
    EXPECT_EQ(solo_hier, "");
    EXPECT_EQ(seen, (std::vector<std::string>{"2", "1", "1", "none", "0", "none", "2", "none"}));
}

// The traces of a registration and of each lookup outcome, line by line.
TEST_F(TpalIpMap, Traces) {
    tm_hooks()["server"] = [](TmHookCtx &c) {
        if (c.invocation != 0) return;
        tpal_ip_addr_register("server", ip("10.0.0.1"), ip("255.255.255.0"));
        tpal_ip_addr_from_name(ip("10.0.0.0"), "server");
        tpal_ip_addr_from_name(ip("10.9.0.0"), "server");
        tpal_ip_addr_from_name(ip("10.9.0.0"), "x");
        tpal_ip_addr_to_name(ip("10.0.0.1"));
        tpal_ip_addr_to_name(ip("10.0.0.9"));
    };
    tpt::Outcome r = tpt::run(map_scenario(), {"tpal_ip"});
    ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
    // Major lines come after a "*" line, minor ones indented.
    EXPECT_EQ(r.odb, (std::vector<std::string>{
                         "  Adding: TPAL Address <-> IP Address     Subnet Mask Address",
                         "          ------------     ----------     -------------------",
                         "                server <-> 10.0.0.1       255.255.255.0",
                         "*",
                         "Looking up IP address for TPAL address (server)",
                         "  local host IP address: (10.0.0.1)",
                         "*",
                         "Looking up IP address for TPAL address (server)",
                         "  IP address: (10.0.0.1)",
                         "*",
                         "Looking up IP address for TPAL address (x)",
                         "  Unable to find map entry.",
                         "*",
                         "Looking up TPAL address for IP address (10.0.0.1)\n",
                         "  TPAL address: server",
                         "*",
                         "Looking up TPAL address for IP address (10.0.0.9)\n",
                         "  Unable to find map entry.",
                     }));
}

TEST_F(TpalIpMap, PrintOfTheMap) {
    tm_hooks()["server"] = [](TmHookCtx &c) {
        if (c.invocation != 0) return;
        tpal_ip_addr_register("server", ip("10.0.0.1"), ip("255.255.255.0"));
        std::fflush(stdout);
        std::printf("<diag>");
        tpal_ip_addr_map_print();
        std::printf("</diag>");
    };
    tpt::Outcome r = tpt::run(map_scenario());
    ASSERT_EQ(r.result.status, 0) << r.result.error << kt::joined(r.result.fatal_lines);
    EXPECT_EQ(tpt::diag_texts(r.out),
              std::vector<std::string>{
                  "TPAL to IP address map:\n"
                  "TPAL \"Unspecified TPAL Host\" corresponds to IP Address (0.0.0.0) and Subnet_Mask (0.0.0.0)\n"
                  "TPAL \"server.campus.top\" corresponds to IP Address (10.0.0.1) and Subnet_Mask (255.255.255.0)\n"});
}

// A registrant outside the model (its ancestors have no readable "name")
// ends the run with the map's heading; the default entry it made is
// released with the map.
TEST_F(TpalIpMap, RegistrationWithoutSubnetNameEndsTheRun) {
    try {
        tpal_ip_addr_register("x", ip("10.0.0.1"), ip("255.0.0.0"));
        FAIL() << "the run must end";
    } catch (const simk::SimEnd &e) {
        EXPECT_EQ(e.lines, (std::vector<std::string>{"Error in TPAL<->IP address mapping code (tpal_ip):",
                                                     "Unable to get name attribute from subnet object."}));
    }
}

}  // namespace
