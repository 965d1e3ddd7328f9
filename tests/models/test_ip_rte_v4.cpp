// The IP router's data model and start-up (ip_rte_v4), on the shipped node
// models (scenarios/ip_node_models.json) and small variants of them, run
// with the model library and a probe of the test models: the interface
// tables, the registry record, the address and route tables, the children
// created and the start-up's fatal ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ip_cmn_rte_table.h"
#include "ip_rtab.h"
#include "ip_rte_v4_test_support.h"
#include "nmu_pr.h"

using namespace iprt;

namespace {

// The shipped scenario: host, router, host on point-to-point links.
std::string three_node_tables() {
    // Collects the state of all three nodes into one string, so a test can compare a whole
    // start-up at once and compare one run with another.
    std::string out = interfaces("h1.ip") + "| " + interfaces("r.ip") + "| " + interfaces("h2.ip") + "\n";
    // Adds one digit per address, so "1111" means that all four interface addresses are
    // registered.
    for (const char *a : {"10.0.1.2", "10.0.1.1", "10.0.2.1", "10.0.2.2"})
        out += std::to_string(ip_rtab_addr_exists(ip_address_create(a)));
    out += " nets " + std::to_string(ip_rtab_num_networks_registered()) + "\n";
    auto *table = svar<IpT_Cmn_Rte_Table *>("r.ip", "ip_route_table");
    PrgT_List *routes = ip_cmn_rte_table_route_list_get(table);
    for (int i = 0; i < prim_prg_list_size(routes); i++) {
        auto *r = static_cast<IpT_Cmn_Rte_Table_Entry *>(prim_prg_list_access(routes, i));
        out += "route " + mt::dotted(r->dest) + "/" + mt::dotted(r->mask) + " via " + mt::dotted(r->next_hop) +
               " proto " + std::to_string(r->src_proto) + " metric " + std::to_string(r->metric) + " distance " +
               std::to_string(r->admin_distance) + "\n";
    }
    PrgT_List *found = prim_prg_list_create();
    // The attribute list ends with a null pointer. The cast gives the end marker a pointer type
    // whatever NULL expands to.
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "protocol", NmuPrC_String, "ip", (const char *)NULL);
    out += "ip records " + std::to_string(prim_prg_list_size(found));
    for (int i = 0; i < prim_prg_list_size(found); i++) {
        auto *rec = static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, i));
        void *p = nullptr;
        Objid module = PRIMC_OBJID_INVALID;
        // The dash stays when a record has no "gateway node" value, which is how the two hosts are
        // told from the router in the expected text.
        char gw[16] = "-";
        NmuT_Text_Buf buf{gw, sizeof gw};
        nmu_pr_attr_get(rec, "module objid", NmuPrC_Objid, &module);
        nmu_pr_attr_get(rec, "gateway node", NmuPrC_String, &buf);
        // Here -1 is the result for an attribute that was found. The flag starts at 1 and a single
        // missing attribute clears it for good, since later results are combined with "and".
        int complete = 1;
        for (const char *a : {"address", "interface information", "multicast address list", "ip route table",
                              "ip table handle", "ip networks table handle"})
            complete &= nmu_pr_attr_get(rec, a, NmuPrC_Pointer, &p) == -1;
        // The "address" attribute holds the address of the list pointer, not the list, hence the
        // double pointer. Behind it must be the very list that the interface information refers
        // to, not a copy of it.
        auto **list_ptr = static_cast<PrgT_List **>(nullptr);
        nmu_pr_attr_get(rec, "address", NmuPrC_Pointer, &list_ptr);
        IpT_Info *info = nullptr;
        nmu_pr_attr_get(rec, "interface information", NmuPrC_Pointer, &info);
        complete &= *list_ptr == info->interface_table;
        out += std::string(" ") + gw + (complete ? "+" : "!");
    }
    // The list was created by this function, so it is released here, after the last record has
    // been read.
    prim_prg_list_destroy(found);
    return out + "\n" + events() + igmp_children({"h1.ip", "r.ip", "h2.ip"});
}

// Checks the complete start-up result of the shipped scenario against a literal, then repeats the
// run in the same process.
TEST_F(IpRteV4, ShippedScenarioBuildsTheTablesAtStartUp) {
    const Outcome first = run(shipped(), three_node_tables);
    ASSERT_EQ(first.result.status, 0) << kt::joined(first.result.fatal_lines);
    EXPECT_EQ(first.checked,
              "0@0 10.0.1.2/255.255.255.0 net 10.0.1.0 mtu 1500 rate 1e+06 type 1 out 1 in 1 link yes mc 0; | "
              "0@0 10.0.1.1/255.255.255.0 net 10.0.1.0 mtu 1500 rate 1e+06 type 1 out 1 in 1 link yes mc 0; "
              "1@1 10.0.2.1/255.255.255.0 net 10.0.2.0 mtu 576 rate 64000 type 1 out 2 in 2 link yes mc 0; | "
              "0@0 10.0.2.2/255.255.255.0 net 10.0.2.0 mtu 1500 rate 64000 type 1 out 1 in 1 link yes mc 0; \n"
              "1111 nets 2\n"
              "route 192.168.7.0/255.255.255.0 via 10.0.2.2 proto 6 metric 0 distance 0\n"
              "ip records 3 -+ gateway+ -+\n"
              "h1:ip_igmp_host r:ip_igmp_host h2:ip_igmp_host \n");
    // State left over from the first simulation, such as cached table handles or registered
    // addresses, would change this text.
    const Outcome second = run(shipped(), three_node_tables);
    EXPECT_EQ(second.checked, first.checked) << "a second run in the same process";
}

}  // namespace

namespace {

// Leaves out one attribute at a time from an otherwise complete bare module, so the fatal text can
// be tied to the attribute that is absent.
TEST_F(IpRteV4, StartUpEndsOnBadConfiguration) {
    const std::vector<std::pair<std::string, std::string>> attrs = {
        {"service_rate", R"("service_rate": 10000.0)"},
        {"gateway", R"("gateway": 0)"},
        {"multicast routing", R"("multicast routing": 0)"},
        {"multicast routing protocol", R"("multicast routing protocol": 0)"},
        {"default gateway", R"("default gateway": "10.0.0.9")"},
    };
    // The row spells out mtu, compression and multicast because the bare model does not bring the
    // shipped models' values for them.
    const std::string rows = R"("ip addr info": [{"address": "10.0.0.1", "subnet mask": "255.0.0.0", "mtu": 1500,
        "compression info": "None", "multicast": 0}])";
    struct Case {
        std::string left_out, expected;
    } cases[] = {
        {"default gateway", "An error has been detected by the IP model."},  // manual host without a gateway
        {"service_rate", "Unable to get server processing rate from attribute."},
        {"gateway", "Unable to get gateway status from attribute."},
        {"multicast routing", "Unable to get multicast router status from attribute."},
        {"multicast routing protocol", "Unable to get multicast routing protocol attribute."},
    };
    for (const auto &c : cases) {
        // Starts again from the interface rows for each case and adds the attributes that are not
        // left out, so a case contains four of the five.
        std::string ip_attrs = rows;
        for (const auto &a : attrs)
            if (a.first != c.left_out) ip_attrs += ", " + a.second;
        // Without the shipped models' include, the module has only the
        // attributes the bare model defines.
        std::string text = one_node("bare", "", "", "", bare_model(ip_attrs));
        const std::string include = R"("include": ["ip_node_models.json"],)";
        // The include has to go before the run. If the scenario text no longer contains this exact
        // string, find returns npos and erase throws, so the case can't pass unnoticed with the
        // include still in place.
        text.erase(text.find(include), include.size());
        const Outcome o = run(text, nullptr);
        // Searches anywhere in the fatal text, because the expected sentence need not be its first
        // line.
        EXPECT_NE(fatal(o).find(c.expected), std::string::npos) << c.left_out << ": " << fatal(o) << o.result.error;
    }
}

// A multicast router under PIM-SM: ip_pim_sm first, then one
// ip_igmp_rte_intf per multicast interface, the default groups; at its
// first later event the output queue of the FIFO interface and the CAR
// arrays (two outgoing profiles get statistic indexes 0 and 1).
TEST_F(IpRteV4, MulticastRouterChildrenQueuesAndCar) {
    // Only the first interface is multicast and has a queuing scheme. Both have an outgoing CAR
    // profile and neither names an incoming one, which is why "None" is expected on the incoming
    // side.
    const std::string ip = R"("multicast routing": 1, "ip addr info": [
        {"address": "10.0.1.1", "subnet mask": "255.255.255.0", "multicast": 1,
         "QoS info": [{"Queuing Scheme": 1, "Outgoing CAR Profile": "All Traffic Limit"}]},
        {"address": "10.0.2.1", "subnet mask": "255.255.255.0",
         "QoS info": [{"Outgoing CAR Profile": "HTTP Traffic Limit"}]}])";
    // Lists each multicast group with its interface index, followed by the recorded events and the
    // IGMP children. The later check repeats the last two, so children created in between would
    // show as a difference.
    auto groups = [] {
        auto *list = svar<PrgT_List *>("n.ip", "mcast_addr_list_ptr");
        std::string out;
        for (int i = 0; i < prim_prg_list_size(list); i++) {
            auto *m = static_cast<IpT_Mcast_Addr_Info *>(prim_prg_list_access(list, i));
            out += mt::dotted(m->group_addr) + "@" + std::to_string(m->intf_index) + " ";
        }
        return out + "\n" + events() + igmp_children({"n.ip", "a.ip", "b.ip"});
    };
    auto car = [] {
        auto **out_profiles = svar<IpT_Car_Profile **>("n.ip", "car_outgoing_profile_ptr");
        auto **in_profiles = svar<IpT_Car_Profile **>("n.ip", "car_incoming_profile_ptr");
        auto *stats = svar<Stathandle *>("n.ip", "car_stat_info_ptr");
        std::string out;
        // The statistics array has four handles per interface, with the incoming one at offset 0
        // and the outgoing one at offset 2. Interface 1 is therefore read at 4 and 6. A handle is
        // expected to be valid only where a profile is set.
        for (int i = 0; i < 2; i++)
            out += std::string(in_profiles[i]->name) + "/" + out_profiles[i]->name + " in " +
                   std::to_string(prim_stat_valid(stats[4 * i])) + " out " +
                   std::to_string(prim_stat_valid(stats[4 * i + 2])) + "; ";
        // Prints "shared" when the queue memory exists and points to the module's own interface
        // table. The null test comes first, so a missing structure prints a dash.
        auto *shared = svar<IpT_Output_Iface_Shared_Mem *>("n.ip", "shared_mem_ptr");
        return out +
               (shared && shared->iface_table == svar<PrgT_List *>("n.ip", "interface_table_ptr") ? "shared" : "-") +
               "\n" + events() + igmp_children({"n.ip", "a.ip", "b.ip"});
    };
    const Outcome o = run(one_node("ip_router", ip, two_peers(), two_peer_links()), groups, {"n.ip"}, car, {},
                          ipscn::pim_sm_recorder);
    ASSERT_EQ(o.result.status, 0) << fatal(o);
    EXPECT_EQ(o.checked,
              "224.0.0.1@0 224.0.0.2@0 224.0.0.13@0 \n"
              "n:ip_pim_sm:setup:0 n:ip_igmp_rte_intf@0 a:ip_igmp_host b:ip_igmp_host \n"
              "None/All Traffic Limit in 0 out 1; None/HTTP Traffic Limit in 0 out 1; shared\n"
              "n:ip_pim_sm:setup:0 n:ip_igmp_rte_intf@0 a:ip_igmp_host b:ip_igmp_host \n");
}

// Step E needs exactly one ip_encap_v4 neighbour.
TEST_F(IpRteV4, FirstEventWithoutEncapsulationEnds) {
    // The node has an IP module and nothing else, so it has zero encapsulation neighbours. The
    // attributes whose absence ends the start-up in the earlier test are set here, so that the run
    // gets past those checks.
    std::string models = R"("noencap": {"modules": [
      {"name": "ip", "process model": "ip_rte_v4", "attributes": {"service_rate": 1.0, "gateway": 1,
       "multicast routing": 0, "multicast routing protocol": 0, )" IPSCN_IGMP_ATTRS R"(
       "ip addr info": [{"address": "10.0.9.1", "subnet mask": "255.255.255.0"}]}}]})";
    const Outcome o = run(one_node("noencap", "", "", "", models), nullptr, {"n.ip"});
    // The same message covers none and several neighbours; this test exercises the case of none.
    EXPECT_NE(fatal(o).find("Error: either zero or several ip_encap modules connected to IP."), std::string::npos)
        << fatal(o);
}

}  // namespace
