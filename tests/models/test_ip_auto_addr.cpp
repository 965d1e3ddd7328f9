// IP automatic addressing of wired networks (ip_auto_addr), on small
// scenarios of the shipped IP node models joined by switches: the addresses
// written back into the rows and read by every router, the fatal texts of
// the configuration checks, and the local-gateway search that reads the
// known-address table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ip_auto_addr.h"
#include "ip_cmn_rte_table.h"
#include "ip_rtab.h"
#include "ip_rte_table_file.h"
#include "ip_rte_v4_sv.h"
#include "ip_scenario_run.h"
#include "log_text_expectations.h"

using namespace ipscn;

namespace {

class IpAutoAddr : public kt::KernelTest {};

// The expected text of a log entry, from the message texts.
std::string log_text(const std::string &key, const std::vector<std::string> &values) {
    static const std::map<std::string, std::string> texts =
        mt::log_texts_read(PMSIM_TEST_DATA_DIR "/ip_log_expected.txt");
    return mt::log_text_filled(texts, key, values);
}

// The addresses of a module's interface table, as the router read them.
std::string table_of(const std::string &ip_module) {
    void *addr = nullptr;
    prim_ima_obj_svar_get(obj(ip_module), "interface_table_ptr", &addr);
    auto *table = addr ? *static_cast<PrgT_List **>(addr) : nullptr;
    std::string out;
    for (int i = 0; table && i < prim_prg_list_size(table); i++) {
        auto *e = static_cast<IpT_Interface_Info *>(prim_prg_list_access(table, i));
        out += (i ? " " : "") + mt::dotted(e->addr_range->address) + "/" + mt::dotted(e->addr_range->subnet_mask);
    }
    return out;
}

// n hosts h1..hn on the switch, the router's port 0 on its last port and
// its port 1 to host "far"; `configure` overrides some nodes' "ip".
Scenario switched(int n_hosts, std::vector<std::pair<std::string, std::string>> configure = {}) {
    Scenario s;
    s.attributes += R"(, "IP Interface Addressing Mode": "Auto Addressed")";
    s.models.push_back(switch_model(n_hosts + 1));
    auto ip_of = [&](const std::string &name) {
        for (const auto &c : configure)
            if (c.first == name) return c.second;
        return std::string();
    };
    for (int k = 1; k <= n_hosts; k++) {
        const std::string h = "h" + std::to_string(k);
        s.nodes.push_back(node(h, "ip_host", ip_of(h)));
        s.links.push_back(link("L" + h, h, 0, "sw", k - 1));
    }
    s.nodes.push_back(node("sw", "sw" + std::to_string(n_hosts + 1)));
    s.nodes.push_back(node("r", "ip_router", ip_of("r")));
    s.nodes.push_back(node("far", "ip_host", ip_of("far")));
    s.links.push_back(link("Lr", "r", 0, "sw", n_hosts));
    s.links.push_back(link("Lfar", "r", 1, "far", 0));
    return s;
}

std::string all_rows(int n_hosts) {
    std::string out;
    for (int k = 1; k <= n_hosts; k++)
        out += "h" + std::to_string(k) + " " + rows("h" + std::to_string(k) + ".ip") + "; ";
    return out + "r " + rows("r.ip") + "; far " + rows("far.ip");
}

// Each case: what the rows hold after start-up, and that the routers read
// the same (their interface tables and "ip_table").
TEST_F(IpAutoAddr, NetworksGetTheirAddressesWrittenBackAndReadByTheRouters) {
    {
        const Outcome o = run(switched(3), [] {
            return all_rows(3) + " | r reads " + table_of("r.ip") + " | h2 reads " + table_of("h2.ip") +
                   " | in ip_table " + std::to_string(ip_rtab_addr_exists(mt::addr(192, 0, 0, 4))) +
                   std::to_string(ip_rtab_addr_exists(mt::addr(192, 0, 1, 2)));
        });
        ASSERT_EQ(o.result.status, 0) << o.fatal();
        EXPECT_EQ(o.checked,
                  "h1 192.0.0.1/255.255.255.0; h2 192.0.0.2/255.255.255.0; h3 192.0.0.3/255.255.255.0; "
                  "r 192.0.0.4/255.255.255.0 192.0.1.1/255.255.255.0; far 192.0.1.2/255.255.255.0 | "
                  "r reads 192.0.0.4/255.255.255.0 192.0.1.1/255.255.255.0 | h2 reads 192.0.0.2/255.255.255.0 | "
                  "in ip_table 11\n");
    }
    {
        // A configured router port with mask "0.0.0.0": its class mask is
        // written back and the network is its own.
        const Outcome o = run(switched(3, {{"r", R"("ip addr info": [{"address": "10.1.1.1", "subnet mask": "0.0.0.0"},
                                                    {"address": "0.0.0.0", "subnet mask": "0.0.0.0"}])"}}),
                              [] { return all_rows(3); });
        ASSERT_EQ(o.result.status, 0) << o.fatal();
        EXPECT_EQ(o.checked,
                  "h1 10.0.0.1/255.0.0.0; h2 10.0.0.2/255.0.0.0; h3 10.0.0.3/255.0.0.0; "
                  "r 10.1.1.1/255.0.0.0 192.0.0.1/255.255.255.0; far 192.0.0.2/255.255.255.0\n");
    }
    {
        // 199 hosts and the router port: 200 interfaces, a class B network.
        const Outcome o = run(switched(199), [] {
            return rows("h1.ip") + " " + rows("h199.ip") + " " + rows("r.ip") + " " + rows("far.ip");
        });
        ASSERT_EQ(o.result.status, 0) << o.fatal();
        EXPECT_EQ(o.checked,
                  "128.0.0.1/255.255.0.0 128.0.0.199/255.255.0.0 128.0.0.200/255.255.0.0 192.0.0.1/255.255.255.0 "
                  "192.0.0.2/255.255.255.0\n");
    }
    {
        // A node connected to nothing gets the next free class C network.
        Scenario s;
        s.attributes += R"(, "IP Interface Addressing Mode": "Auto Addressed")";
        s.nodes = {
            node("lone", "ip_host", R"("ip addr info": [{"address": "0.0.0.0", "subnet mask": "0.0.0.0"}])"),
            node("h", "ip_host", R"("ip addr info": [{"address": "192.0.0.7", "subnet mask": "255.255.255.0"}])")};
        const Outcome o = run(s, [] { return rows("lone.ip") + " reads " + table_of("lone.ip"); });
        ASSERT_EQ(o.result.status, 0) << o.fatal();
        EXPECT_EQ(o.checked, "192.0.1.1/255.255.255.0 reads 192.0.1.1/255.255.255.0\n");
    }
}

// The configuration checks end the run with their texts, before the run
// goes on with a wrong address.
TEST_F(IpAutoAddr, ConflictingConfigurationsEndTheRun) {
    auto row = [](const char *a, const char *m) {
        return std::string(R"("ip addr info": [{"address": ")") + a + R"(", "subnet mask": ")" + m + R"("}])";
    };
    const struct {
        std::vector<std::pair<std::string, std::string>> configure;
        std::string expected;
    } cases[] = {
        {{{"h1", row("10.0.0.1", "255.255.255.0")}, {"h2", row("10.0.0.2", "255.255.0.0")}},
         "IP Address Configuration Error:\nIncompatible subnet masks used: (255.255.0.0) and (255.255.255.0)\n"
         "check interfaces of following node and link against neighbors:\n"},
        {{{"h1", row("10.0.0.1", "255.0.0.0")}, {"h2", row("11.0.0.2", "0.0.0.0")}},
         "IP Address Configuration Error:\nIncompatible subnet addresses used on same network: (10.0.0.0) and "
         "(11.0.0.0)\n\n\n"},
        {{{"h1", row("0.0.0.0", "255.0.0.0")}, {"h2", row("130.1.0.2", "255.0.0.0")}},
         "IP Address Configuration Error:\naddress (130.1.0.2) and subnet mask (255.0.0.0) conflict.\n"
         "Check following interface and its neighbors:\n"},
        {{{"h1", row("10.0.0.1", "255.0.0.0")}, {"far", row("10.0.0.1", "255.0.0.0")}},
         "IP Address Configuration Error:\nConfiguration Error: address (10.0.0.1), mask (255.0.0.0)\n"
         "appears more than once.\n\n"},
    };
    for (const auto &c : cases) {
        const Outcome o = run(switched(2, c.configure), [] { return all_rows(2); });
        EXPECT_EQ(o.result.status, 1);
        EXPECT_EQ(o.fatal().substr(0, c.expected.size()), c.expected) << o.fatal() << o.checked;
    }
}

// Two routers on one network with different routing protocols: the
// configuration log entry names the second, then the run ends.
TEST_F(IpAutoAddr, RoutingProtocolConflictIsLoggedThenEndsTheRun) {
    Scenario s;
    s.attributes += R"(, "IP Interface Addressing Mode": "Auto Addressed")";
    auto row = [](const char *protocol) {
        return std::string(
                   R"("ip addr info": [{"address": "0.0.0.0", "subnet mask": "0.0.0.0", "routing protocol": ")") +
               protocol + "\"}]";
    };
    s.models = {wired_model("router1", "ip_router", 1)};
    s.nodes = {node("r1", "router1", row("RIP")), node("r2", "router1", row("OSPF"))};
    s.links = {link("L", "r1", 0, "r2", 0)};
    const Outcome o = run(s, nullptr);
    const std::string expected =
        "IP Address Configuration Error:\nIncompatible routing protocols have been configured. \n"
        "Check the following router interface against neighbor routers' interfaces:\n";
    EXPECT_EQ(o.fatal().substr(0, expected.size()), expected) << o.fatal();
    EXPECT_EQ(o.logs, std::vector<std::string>{log_text("ipnl_cfgerr_rte_proto_inconsistency", {"0", "t", "r2"})});
}

// One configured 10.0.0.1/255.255.255.248 and six unaddressed interfaces:
// five get .2 to .6; the sixth would be the network's broadcast address.
TEST_F(IpAutoAddr, ExhaustedSubnetEndsTheRunBeforeTheBroadcastAddress) {
    Scenario s =
        switched(6, {{"h1", R"("ip addr info": [{"address": "10.0.0.1", "subnet mask": "255.255.255.248"}])"}});
    const Outcome o = run(s, nullptr);
    EXPECT_EQ(o.result.status, 1);
    EXPECT_EQ(o.fatal(), "IP Address Configuration Error:\nNo more addresses available in subnet (10.0.0.0)\n\n\n\n");
}

// A class whose networks are all known ends the run instead of handing out
// the unset address.
TEST_F(IpAutoAddr, ExhaustedClassEndsTheRun) {
    Scenario s;
    s.nodes = {node("h", "ip_host", R"("ip addr info": [{"address": "10.0.0.1", "subnet mask": "255.0.0.0"}])")};
    const Outcome o = run(s, [] {
        for (unsigned a = 1; a <= 126; a++) ip3_known_subnet_add(mt::addr(a, 0, 0, 0), mt::addr(255, 0, 0, 0));
        ip3_next_available_subnet_checked(IpC_Address_Class_A);
        return std::string("not ended");
    });
    EXPECT_EQ(o.fatal(), "IP Address Configuration Error:\nNo more networks available in class (A)\n\n\n");
}

// Host, router, host with nothing configured; the hosts find their gateway
// in the known-address table, in two runs of one process.
TEST_F(IpAutoAddr, ShippedNodesAreAddressedAndHostsFindTheirGateway) {
    Scenario s;
    s.attributes += R"(, "IP Interface Addressing Mode": "Auto Addressed")";
    s.nodes = {node("a", "ip_host"), node("r", "ip_router"), node("b", "ip_host")};
    s.links = {link("L1", "a", 0, "r", 0), link("L2", "r", 1, "b", 0)};
    for (int pass = 0; pass < 2; pass++) {
        const Outcome o = run(s, [] {
            void *addr = nullptr;
            prim_ima_obj_svar_get(obj("a.ip"), "interface_table_ptr", &addr);
            IpT_Address gateway = 0;
            const int found = ip_rte_local_gateway_find(*static_cast<PrgT_List **>(addr), &gateway);
            return rows("a.ip") + "; " + table_of("r.ip") + "; " + rows("b.ip") + "; gateway " + std::to_string(found) +
                   " " + mt::dotted(gateway);
        });
        ASSERT_EQ(o.result.status, 0) << o.fatal();
        EXPECT_EQ(o.checked,
                  "192.0.0.1/255.255.255.0; 192.0.0.2/255.255.255.0 192.0.1.1/255.255.255.0; "
                  "192.0.1.2/255.255.255.0; gateway -1 192.0.0.2\n")
            << "pass " << pass;
    }
}

// Five radio hosts r1..r5 in one subnet (the top); `configure` overrides
// some nodes' "ip", and a node named in `two_radios` has two radio
// interfaces.
Scenario radio_subnet(std::vector<std::pair<std::string, std::string>> configure, const std::string &two_radios = "") {
    Scenario s;
    s.attributes += R"(, "IP Interface Addressing Mode": "Auto Addressed")";
    s.models = {radio_model("radio1", "ip_host", 1), radio_model("radio2", "ip_host", 2)};
    for (int k = 1; k <= 5; k++) {
        const std::string r = "r" + std::to_string(k);
        std::string ip;
        for (const auto &c : configure)
            if (c.first == r) ip = c.second;
        s.nodes.push_back(node(r, r == two_radios ? "radio2" : "radio1", ip));
    }
    return s;
}

// One network per radio subnet, in registry order; a configured row sets
// the network for all, rows addressed before it move into it, a configured
// row of another network is replaced with a warning, and a node's second
// radio interface is left alone with a warning.
TEST_F(IpAutoAddr, RadioSubnetsGetOneNetwork) {
    auto rows_of_all = [] {
        std::string out;
        for (int k = 1; k <= 5; k++) out += rows("r" + std::to_string(k) + ".ip") + "; ";
        return out + "r1 reads " + table_of("r1.ip") + "; r4 reads " + table_of("r4.ip");
    };
    const std::string one_row_10 = R"("ip addr info": [{"address": "10.0.0.9", "subnet mask": "255.255.0.0"}])";
    const struct {
        const char *name;
        Scenario scenario;
        std::string expected;
        std::vector<std::string> logs;
    } cases[] = {
        {"none configured",
         radio_subnet({}),
         "192.0.0.1/255.255.255.0; 192.0.0.2/255.255.255.0; 192.0.0.3/255.255.255.0; 192.0.0.4/255.255.255.0; "
         "192.0.0.5/255.255.255.0; r1 reads 192.0.0.1/255.255.255.0; r4 reads 192.0.0.4/255.255.255.0\n",
         {}},
        {"the third configured",
         radio_subnet({{"r3", one_row_10}}),
         "10.0.0.3/255.255.0.0; 10.0.0.4/255.255.0.0; 10.0.0.9/255.255.0.0; 10.0.0.1/255.255.0.0; "
         "10.0.0.2/255.255.0.0; r1 reads 10.0.0.3/255.255.0.0; r4 reads 10.0.0.1/255.255.0.0\n",
         {}},
        {"a second configured row in another network",
         radio_subnet({{"r1", one_row_10},
                       {"r3", R"("ip addr info": [{"address": "172.16.0.5", "subnet mask": "255.255.0.0"}])"}}),
         "10.0.0.9/255.255.0.0; 10.0.0.1/255.255.0.0; 10.0.0.2/255.255.0.0; 10.0.0.3/255.255.0.0; "
         "10.0.0.4/255.255.0.0; r1 reads 10.0.0.9/255.255.0.0; r4 reads 10.0.0.3/255.255.0.0\n",
         {log_text("ipnl_protwarn_radio_static_reassign", {"172.16.0.5", "10.0.0.2"})}},
        {"a second radio interface",
         radio_subnet({{"r2", R"("ip addr info": [{"address": "0.0.0.0", "subnet mask": "0.0.0.0"},
                                                  {"address": "0.0.0.0", "subnet mask": "0.0.0.0"}])"}},
                      "r2"),
         "192.0.0.1/255.255.255.0; 192.0.0.2/255.255.255.0 0.0.0.0/0.0.0.0; 192.0.0.3/255.255.255.0; "
         "192.0.0.4/255.255.255.0; 192.0.0.5/255.255.255.0; r1 reads 192.0.0.1/255.255.255.0; "
         "r4 reads 192.0.0.4/255.255.255.0\n",
         {log_text("ipnl_protwarn_radio_staticassignment_req", {})}},
    };
    for (const auto &c : cases) {
        const Outcome o = run(c.scenario, rows_of_all);
        ASSERT_EQ(o.result.status, 0) << c.name << ": " << o.fatal();
        EXPECT_EQ(o.checked, c.expected) << c.name;
        EXPECT_EQ(o.logs, c.logs) << c.name;
    }
    // The node with two radio interfaces uses only the first.
    const Outcome o = run(radio_subnet({{"r2", R"("ip addr info": [{"address": "0.0.0.0", "subnet mask": "0.0.0.0"},
                                                  {"address": "0.0.0.0", "subnet mask": "0.0.0.0"}])"}},
                                       "r2"),
                          [] { return table_of("r2.ip"); });
    EXPECT_EQ(o.checked, "192.0.0.2/255.255.255.0\n");
}

// An "Unnumbered" row of an OSPF interface gets (n + 1) * 256 with n the
// interfaces its node has before it (the hosts start first, so the router
// takes .2); under RIP it is addressed as a row without an address.
TEST_F(IpAutoAddr, UnnumberedRowsUnderOspfAndRip) {
    for (const char *protocol : {"OSPF", "RIP"}) {
        const std::string unnumbered =
            std::string(R"({"address": "Unnumbered", "subnet mask": "0.0.0.0", "routing protocol": ")") + protocol +
            "\"}";
        Scenario s;
        s.attributes += R"(, "IP Interface Addressing Mode": "Auto Addressed")";
        const std::string stub = std::string(R"(, {"name": "proto", "process model": "ip_rte_proto_stub", )") +
                                 R"("attributes": {"routing protocol": ")" +
                                 (std::string(protocol) == "OSPF" ? "ospf" : "rip") + "\"}}";
        s.models = {wired_model("router3", "ip_router", 3, stub), wired_model("router1", "ip_router", 1, stub)};
        s.nodes = {
            node("a", "ip_host"), node("b", "ip_host"),
            node("r", "router3",
                 R"("ip addr info": [{"address": "0.0.0.0", "subnet mask": "0.0.0.0"},
                                           {"address": "0.0.0.0", "subnet mask": "0.0.0.0"}, )" +
                     unnumbered + "]"),
            node("p", "router1",
                 std::string(R"("ip addr info": [)") +
                     (std::string(protocol) == "OSPF" ? unnumbered : R"({"address": "0.0.0.0", "subnet mask": "0.0.0.0",
                                                                   "routing protocol": "RIP"})") +
                     "]")};
        s.links = {link("La", "r", 0, "a", 0), link("Lb", "r", 1, "b", 0), link("Lp", "r", 2, "p", 0)};
        const Outcome o = run(s, [] { return rows("r.ip") + "; " + rows("p.ip") + "; r reads " + table_of("r.ip"); });
        ASSERT_EQ(o.result.status, 0) << protocol << ": " << o.fatal();
        EXPECT_EQ(o.checked, std::string(protocol) == "OSPF"
                                 ? "192.0.0.2/255.255.255.0 192.0.1.2/255.255.255.0 0.0.3.0/255.255.255.255; "
                                   "0.0.1.0/255.255.255.255; r reads 192.0.0.2/255.255.255.0 192.0.1.2/255.255.255.0 "
                                   "0.0.3.0/255.255.255.255\n"
                                 : "192.0.0.2/255.255.255.0 192.0.1.2/255.255.255.0 192.0.2.1/255.255.255.0; "
                                   "192.0.2.2/255.255.255.0; r reads 192.0.0.2/255.255.255.0 192.0.1.2/255.255.255.0 "
                                   "192.0.2.1/255.255.255.0\n")
            << protocol;
    }
}

// A router with an OSPF row but no OSPF process ends the run, and what its
// start-up holds is released.
TEST_F(IpAutoAddr, OspfRowWithoutItsProcessEndsTheRun) {
    Scenario s;
    s.models = {wired_model("router1", "ip_router", 1)};
    s.nodes = {
        node("r", "router1",
             R"("ip addr info": [{"address": "10.0.0.1", "subnet mask": "255.0.0.0", "routing protocol": "OSPF"}])"),
        node("h", "ip_host")};
    s.links = {link("L", "r", 0, "h", 0)};
    const Outcome o = run(s, nullptr);
    EXPECT_EQ(o.fatal(),
              "Error: Found none, or more than one NMU Process Record(s) for\n"
              "a routing protocol (RIP/IGRP/OSPF/BGP/EIGRP) in this routing node.\n\n\n");
}

// Two OSPF routers joined by one unnumbered point-to-point link: both rows
// get 0.0.1.0, "ip_table" holds the router ids instead, and each router
// finds the other's router id over the link.
TEST_F(IpAutoAddr, UnnumberedOspfRoutersUseTheirRouterIds) {
    auto ospf = [](const char *id) {
        return std::string(R"(, {"name": "ospf", "process model": "ip_rte_proto_stub", "attributes": )"
                           R"({"routing protocol": "ospf", "router id": ")") +
               id + "\"}}";
    };
    Scenario s;
    s.attributes += R"(, "IP Interface Addressing Mode": "Auto Addressed")";
    s.models = {wired_model("ospf1", "ip_router", 1, ospf("1.1.1.1")),
                wired_model("ospf2", "ip_router", 1, ospf("2.2.2.2"))};
    const std::string row =
        R"("ip addr info": [{"address": "Unnumbered", "subnet mask": "0.0.0.0", "routing protocol": "OSPF"}])";
    s.nodes = {node("r1", "ospf1", row), node("r2", "ospf2", row)};
    s.links = {link("L", "r1", 0, "r2", 0)};
    const Outcome o = run(s, [] {
        void *addr = nullptr;
        prim_ima_obj_svar_get(obj("r1.ip"), "is_ip_initialized", &addr);
        auto *sv =
            reinterpret_cast<IpT_Rte_V4_Sv *>(static_cast<char *>(addr) - offsetof(IpT_Rte_V4_Sv, is_ip_initialized));
        return rows("r1.ip") + " " + rows("r2.ip") + " | ip_table " +
               std::to_string(ip_rtab_addr_exists(mt::addr(0, 0, 1, 0))) +
               std::to_string(ip_rtab_addr_exists(mt::addr(1, 1, 1, 1))) +
               std::to_string(ip_rtab_addr_exists(mt::addr(2, 2, 2, 2))) + " | neighbour of r1 " +
               mt::dotted(ip_obtain_neighbor_router_id(sv, obj("L")));
    });
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    EXPECT_EQ(o.checked, "0.0.1.0/255.255.255.255 0.0.1.0/255.255.255.255 | ip_table 011 | neighbour of r1 2.2.2.2\n");
}

// Row k of a module's "ip addr info".
Objid row_of(const std::string &ip_module, int k) {
    Objid comp = PRIMC_OBJID_INVALID;
    prim_ima_obj_attr_get(obj(ip_module), "ip addr info", &comp);
    return prim_topo_child(comp, PRIMC_OBJTYPE_COMPOUND_ROW, k);
}

// The text a FILE* received.
std::string written(const std::function<void(FILE *)> &write) {
    FILE *f = std::tmpfile();
    write(f);
    std::rewind(f);
    std::string out;
    for (int ch; (ch = std::fgetc(f)) != EOF;) out += (char)ch;
    std::fclose(f);
    return out;
}

// Host, router, host under "Auto Addressed/Export": the address file lists
// the addresses chosen; in the same run, the trace of an addressing
// conflict and the interface lines of the routing-table file.
TEST_F(IpAutoAddr, AddressExportConflictTraceAndInterfaceLines) {
    char pattern[] = "/tmp/pmsim_addr_XXXXXX";
    const std::string dir = mkdtemp(pattern);
    Scenario s;
    s.attributes += R"(, "IP Interface Addressing Mode": "Auto Addressed/Export")";
    s.extra = R"(, "model_dirs": [")" + dir + R"("])";
    s.nodes = {node("a", "ip_host"), node("r", "ip_router"), node("b", "ip_host")};
    s.links = {link("L1", "a", 0, "r", 0), link("L2", "r", 1, "b", 0)};
    const Outcome o = run(
        s,
        [] {
            std::string out;
            // The conflict trace, for two members of L1.
            IpT_Net_Trav_Interface *first = ip3_net_trav_interface_create();
            IpT_Net_Trav_Interface *second = ip3_net_trav_interface_create();
            *first = {obj("a"), 0, obj("L1"), obj("a.ip"), row_of("a.ip", 0), 0, -1};
            *second = {obj("r"), 1, obj("L1"), obj("r.ip"), row_of("r.ip", 0), 0, -1};
            testing::internal::CaptureStdout();
            ip3_addressing_conflict(first, mt::addr(192, 0, 0, 1), second, mt::addr(192, 0, 0, 2));
            out += testing::internal::GetCapturedStdout() + "|";
            ip3_net_trav_interface_dealloc(first);
            ip3_net_trav_interface_dealloc(second);

            // The router's interface lines, and the check of a block's.
            void *addr = nullptr;
            prim_ima_obj_svar_get(obj("r.ip"), "interface_table_ptr", &addr);
            const PrgT_List *intfs = *static_cast<PrgT_List **>(addr);
            for (const auto &c : std::vector<std::pair<int, int>>{
                     {2, IpC_Intf_Rte_Proto_None}, {1, IpC_Intf_Rte_Proto_None}, {2, IpC_Intf_Rte_Proto_Rip}})
                out +=
                    written([&](FILE *f) { ip_cmn_rte_table_export_iface_addr_print(intfs, c.first, f, c.second); }) +
                    "|";
            const struct {
                std::vector<const char *> lines;
                int protocol;
            } blocks[] = {
                {{"START_ROUTING_TABLE", "5,0,2,2", "r.x", "0,192.0.0.2,255.255.255.0", "1,192.0.1.1,255.255.255.0",
                  "END_ROUTING_TABLE"},
                 IpC_Intf_Rte_Proto_None},
                {{"START_ROUTING_TABLE", "5,0,2,2", "r.x", "0,192.0.0.2,255.255.255.0", "1,192.0.1.1,255.255.255.0",
                  "END_ROUTING_TABLE"},
                 IpC_Intf_Rte_Proto_Rip},  // no interface runs it
                {{"START_ROUTING_TABLE", "5,0,2,2", "r.x", "0,192.0.0.2,255.255.0.0", "1,192.0.1.1,255.255.255.0",
                  "END_ROUTING_TABLE"},
                 IpC_Intf_Rte_Proto_None},  // another mask
                {{"START_ROUTING_TABLE", "5,0,1,2", "r.x", "0,192.0.0.2,255.255.255.0", "END_ROUTING_TABLE"},
                 IpC_Intf_Rte_Proto_None},  // one interface declared
                {{"START_ROUTING_TABLE", "5,0,2", "r.x", "0,192.0.0.2,255.255.255.0", "1,192.0.1.1,255.255.255.0",
                  "END_ROUTING_TABLE"},
                 IpC_Intf_Rte_Proto_None},  // three columns
                {{"START_ROUTING_TABLE", "5,0,2,2", "r.x", "0,192.0.0.2,255.255.255.0"},
                 IpC_Intf_Rte_Proto_None},  // past the end of the list
            };
            for (const auto &b : blocks) {
                PrgT_List *lines = prim_prg_list_create();
                for (const char *l : b.lines) prim_prg_list_insert(lines, (void *)l, PRGC_LISTPOS_TAIL);
                out += std::to_string(ip_cmn_rte_table_import_iface_address_check(0, intfs, lines, b.protocol)) + " ";
                prim_prg_list_destroy(lines);
            }
            return out;
        },
        {{"net_name", "tnet"}}, [](simk::RunOptions &opt) { opt.trace_labels = {"ip_addresses"}; });
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    EXPECT_EQ(o.checked,
              "\n***************************\nAddressing Conflict Between:\nFirst Interface with address (192.0.0.1)\n"
              "Node: (t.a) [NON-ROUTER], Link (t.L1), Index (0), Address (192.0.0.1), Mask (255.255.255.0)\n\n"
              "\nSecond Interface with address (192.0.0.2)\n"
              "Node: (t.r) [ROUTER], Link (t.L1), Index (0), Address (192.0.0.2), Mask (255.255.255.0)\n\n|"
              "0,192.0.0.2,255.255.255.0\n1,192.0.1.1,255.255.255.0\n|0,192.0.0.2,255.255.255.0\n||"
              "-1 0 0 0 0 0 \n");
    std::ifstream in(dir + "/tnet-ip_addresses.gdf");
    std::stringstream text;
    text << in.rdbuf();
    const std::string heading =
        "# Iface Index   IP Address       Subnet Mask      Connected Link\n"
        "# -----------   ---------------  ---------------  ----------------\n";
    EXPECT_EQ(text.str(),
              "# \n# File name: tnet-ip_addresses.gdf\n"
              "# Purpose:   Contains IP address information for all active \n"
              "#            interfaces in the network model: tnet\n"
              "#            (created by exporting this information from the model.)\n# "
              "\n\n# Node Name: a\n" +
                  heading +
                  "       0        192.0.0.1        255.255.255.0    L1\n"
                  "\n\n# Node Name: r\n" +
                  heading +
                  "       0        192.0.0.2        255.255.255.0    L1\n"
                  "       1        192.0.1.1        255.255.255.0    L2\n"
                  "\n\n# Node Name: b\n" +
                  heading + "       0        192.0.1.2        255.255.255.0    L2\n");
    std::filesystem::remove_all(dir);
}

}  // namespace
