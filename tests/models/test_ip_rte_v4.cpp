// The IP router's data model and start-up (ip_rte_v4), on the shipped node
// models (scenarios/ip_node_models.json) and small variants of them, run
// with the model library and a probe of the test models: the interface
// tables, the registry record, the address and route tables, the children
// created and the start-up's fatal ends.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ip_cmn_rte_table.h"
#include "ip_rtab.h"
#include "ip_rte_v4_sv.h"
#include "ip_stand_in.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_pr.h"

namespace {

Objid obj(const std::string &hname) {
    Objid o = PRIMC_OBJID_TOP;
    size_t start = 0;
    for (;;) {
        const size_t dot = hname.find('.', start);
        o = prim_id_from_name(o, PRIMC_OBJTYPE_ANY, hname.substr(start, dot - start).c_str());
        if (dot == std::string::npos) return o;
        start = dot + 1;
    }
}

template <class T>
T svar(const std::string &ip_module, const char *name) {
    void *addr = nullptr;
    prim_ima_obj_svar_get(obj(ip_module), name, &addr);
    EXPECT_NE(addr, nullptr) << ip_module << " " << name;
    return addr ? *static_cast<T *>(addr) : T{};
}

// An interface table as "index@position mtu rate type link-set" texts.
std::string interfaces(const std::string &ip_module) {
    auto *table = svar<PrgT_List *>(ip_module, "interface_table_ptr");
    std::string out;
    for (int i = 0; table && i < prim_prg_list_size(table); i++) {
        auto *e = static_cast<IpT_Interface_Info *>(prim_prg_list_access(table, i));
        char line[160];
        std::snprintf(line, sizeof line, "%d@%d %s/%s net %s mtu %d rate %g type %d out %d in %d link %s mc %d; ",
                      e->index, i, mt::dotted(e->addr_range->address).c_str(),
                      mt::dotted(e->addr_range->subnet_mask).c_str(), mt::dotted(e->network).c_str(), e->mtu,
                      e->data_rate, e->intf_type, e->output_stream, e->input_stream,
                      e->link_objid == PRIMC_OBJID_INVALID ? "none" : "yes", e->multicast);
        out += line;
    }
    return out;
}

std::string events() {
    std::string out;
    const PrgT_List *list = ip_stand_in_events();
    for (int i = 0; list && i < prim_prg_list_size(list); i++) {
        auto *e = static_cast<const IpT_Stand_In_Event *>(prim_prg_list_access(list, i));
        char name[64] = "";
        prim_ima_obj_attr_text_get(e->node, "name", name, sizeof name);
        out += std::string(name) + ":" + e->model + ":" + e->event + ":" + std::to_string(e->value) + " ";
    }
    return out;
}

std::string file_text(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const char *kProbeModel = R"("probe": {"modules": [{"name": "probe", "process model": "tm_hook"}]})";

// Runs a scenario (its text, read from the scenarios directory so that its
// include resolves) with a probe node added: `check` runs at time 1.0,
// after every start-up; then the probe pokes every IP module named in
// `poke` with a remote interrupt so that its first-event step runs, and
// `after` runs at 2.0. Nothing may be left in use after the run.
struct Outcome {
    simk::RunResult result;
    std::string checked;
};

class IpRteV4 : public kt::KernelTest {
  protected:
    Outcome run(std::string scenario, std::function<std::string()> check, std::vector<std::string> poke = {},
                std::function<std::string()> after = nullptr,
                std::vector<std::pair<std::string, std::string>> sets = {}) {
        static std::function<std::string()> s_check, s_after;
        static std::vector<std::string> s_poke;
        s_check = std::move(check);
        s_after = std::move(after);
        s_poke = std::move(poke);
        tm_hooks()["probe"] = [](TmHookCtx &c) {
            if (c.invocation == 0) prim_intrpt_schedule_self(1.0, 0);
            if (c.invocation == 1) {
                kt::note(s_check ? s_check() : "");
                for (const auto &m : s_poke) prim_intrpt_schedule_remote(1.5, 9, obj(m));
                prim_intrpt_schedule_self(2.0, 0);
            }
            if (c.invocation == 2 && s_after) kt::note(s_after());
        };
        // Add the probe node model and a probe node.
        const size_t nm = scenario.find("\"node_models\": {");
        if (nm != std::string::npos)
            scenario.insert(nm + 16, std::string(kProbeModel) + (scenario[nm + 16] == '}' ? "" : ","));
        else
            scenario.insert(scenario.find("\"nodes\": ["), std::string("\"node_models\": {") + kProbeModel + "},");
        scenario.insert(scenario.find("\"nodes\": [") + 10, R"({"name": "probe", "model": "probe"},)");
        simk::RunOptions o = kt::options_for(scenario);
        o.scenario_path = PMSIM_SOURCE_DIR "/scenarios/test-scenario.json";
        o.library = PMSIM_LIB_DIR "/libstdmodels.so";
        o.extra_libraries = {PMSIM_LIB_DIR "/libtestmodels.so"};
        o.sets = sets;
        Outcome out;
        out.result = simk::run(o);
        out.checked = kt::joined(tm_journal());
        tm_journal().clear();
        for (const auto &leak : out.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
        return out;
    }
};

std::string shipped() { return file_text(PMSIM_SOURCE_DIR "/scenarios/ip_three_nodes.json"); }

// The shipped scenario: host, router, host on point-to-point links.
std::string three_node_tables() {
    std::string out = interfaces("h1.ip") + "| " + interfaces("r.ip") + "| " + interfaces("h2.ip") + "\n";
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
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "protocol", NmuPrC_String, "ip", (const char *)NULL);
    out += "ip records " + std::to_string(prim_prg_list_size(found));
    for (int i = 0; i < prim_prg_list_size(found); i++) {
        auto *rec = static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, i));
        void *p = nullptr;
        Objid module = PRIMC_OBJID_INVALID;
        char gw[16] = "-";
        NmuT_Text_Buf buf{gw, sizeof gw};
        nmu_pr_attr_get(rec, "module objid", NmuPrC_Objid, &module);
        nmu_pr_attr_get(rec, "gateway node", NmuPrC_String, &buf);
        int complete = 1;
        for (const char *a : {"address", "interface information", "multicast address list", "ip route table",
                              "ip table handle", "ip networks table handle"})
            complete &= nmu_pr_attr_get(rec, a, NmuPrC_Pointer, &p) == -1;
        auto **list_ptr = static_cast<PrgT_List **>(nullptr);
        nmu_pr_attr_get(rec, "address", NmuPrC_Pointer, &list_ptr);
        IpT_Info *info = nullptr;
        nmu_pr_attr_get(rec, "interface information", NmuPrC_Pointer, &info);
        complete &= *list_ptr == info->interface_table;
        out += std::string(" ") + gw + (complete ? "+" : "!");
    }
    prim_prg_list_destroy(found);
    return out + "\n" + events();
}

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
              "h1:ip_icmp:setup:0 h1:ip_igmp_host:setup:0 r:ip_icmp:setup:0 r:ip_igmp_host:setup:0 "
              "h2:ip_icmp:setup:0 h2:ip_igmp_host:setup:0 \n");
    const Outcome second = run(shipped(), three_node_tables);
    EXPECT_EQ(second.checked, first.checked) << "a second run in the same process";
}

}  // namespace

namespace {

// One node of the shipped models with its "ip" module values, alone on the
// top, plus a second node for its links when `peer` is set.
std::string one_node(const std::string &model, const std::string &ip_values, const std::string &extra_nodes = "",
                     const std::string &links = "", const std::string &node_models = "") {
    return R"({"name": "t", "include": ["ip_node_models.json"],
  "attributes": {"duration": 3.0, "IP Interface Addressing Mode": "Manually Addressed"},
  "link_models": {"ppp": {"kind": "duplex", "attributes": {"data rate": 1e6}}},
  "node_models": {)" +
           node_models + R"(},
  "nodes": [{"name": "n", "model": ")" +
           model + R"(", "modules": {"ip": {)" + ip_values + "}}}" + extra_nodes + R"(],
  "links": [)" +
           links + "]}";
}

std::string fatal(const Outcome &o) { return o.result.status == 1 ? kt::joined(o.result.fatal_lines) : "no fatal end"; }

// A one-interface IP node model "bare" whose "ip" module has exactly the
// attributes given (bare values), so a case can leave one out.
std::string bare_model(const std::string &ip_attrs) {
    return R"("bare": {"modules": [
      {"name": "ip", "process model": "ip_rte_v4", "attributes": {)" +
           ip_attrs + R"(}},
      {"name": "ip_encap", "process model": "ip_encap_v4"}, {"name": "tx0", "kind": "pt_tx"}, {"name": "rx0", "kind": "pt_rx"}],
    "streams": [{"src": "ip", "src stream": 0, "dest": "ip_encap", "dest stream": 0},
      {"src": "ip_encap", "src stream": 0, "dest": "ip", "dest stream": 0},
      {"src": "ip", "src stream": 1, "dest": "tx0", "dest stream": 0, "attributes": {"ip addr index": 0}},
      {"src": "rx0", "src stream": 0, "dest": "ip", "dest stream": 1, "attributes": {"ip addr index": 0}}]})";
}

TEST_F(IpRteV4, StartUpEndsOnBadConfiguration) {
    const std::vector<std::pair<std::string, std::string>> attrs = {
        {"service_rate", R"("service_rate": 10000.0)"},
        {"gateway", R"("gateway": 0)"},
        {"multicast routing", R"("multicast routing": 0)"},
        {"multicast routing protocol", R"("multicast routing protocol": 0)"},
        {"default gateway", R"("default gateway": "10.0.0.9")"},
    };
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
        std::string ip_attrs = rows;
        for (const auto &a : attrs)
            if (a.first != c.left_out) ip_attrs += ", " + a.second;
        const Outcome o = run(one_node("bare", "", "", "", bare_model(ip_attrs)), nullptr);
        EXPECT_NE(fatal(o).find(c.expected), std::string::npos) << c.left_out << ": " << fatal(o) << o.result.error;
    }
}

// A multicast router under PIM-SM: ip_pim_sm first, then one
// ip_igmp_rte_intf per multicast interface, the default groups; at its
// first later event the output queue of the FIFO interface and the CAR
// arrays (two outgoing profiles get statistic indexes 0 and 1).
TEST_F(IpRteV4, MulticastRouterChildrenQueuesAndCar) {
    const std::string ip = R"("multicast routing": 1, "ip addr info": [
        {"address": "10.0.1.1", "subnet mask": "255.255.255.0", "multicast": 1,
         "QoS info": [{"Queuing Scheme": 1, "Outgoing CAR Profile": "All Traffic Limit"}]},
        {"address": "10.0.2.1", "subnet mask": "255.255.255.0",
         "QoS info": [{"Outgoing CAR Profile": "HTTP Traffic Limit"}]}])";
    const std::string peers = R"(, {"name": "a", "model": "ip_host", "modules": {"ip": {"default gateway": "10.0.1.1",
        "ip addr info": [{"address": "10.0.1.2", "subnet mask": "255.255.255.0"}]}}},
      {"name": "b", "model": "ip_host", "modules": {"ip": {"default gateway": "10.0.2.1",
        "ip addr info": [{"address": "10.0.2.2", "subnet mask": "255.255.255.0"}]}}})";
    const std::string links =
        R"({"name": "L1", "model": "ppp", "ends": [{"node": "n", "transmitter": "tx0", "receiver": "rx0"},
        {"node": "a", "transmitter": "tx0", "receiver": "rx0"}]},
      {"name": "L2", "model": "ppp", "ends": [{"node": "n", "transmitter": "tx1", "receiver": "rx1"},
        {"node": "b", "transmitter": "tx0", "receiver": "rx0"}]})";
    auto groups = [] {
        auto *list = svar<PrgT_List *>("n.ip", "mcast_addr_list_ptr");
        std::string out;
        for (int i = 0; i < prim_prg_list_size(list); i++) {
            auto *m = static_cast<IpT_Mcast_Addr_Info *>(prim_prg_list_access(list, i));
            out += mt::dotted(m->group_addr) + "@" + std::to_string(m->intf_index) + " ";
        }
        return out + "\n" + events();
    };
    auto car = [] {
        auto **out_profiles = svar<IpT_Car_Profile **>("n.ip", "car_outgoing_profile_ptr");
        auto **in_profiles = svar<IpT_Car_Profile **>("n.ip", "car_incoming_profile_ptr");
        auto *stats = svar<Stathandle *>("n.ip", "car_stat_info_ptr");
        std::string out;
        for (int i = 0; i < 2; i++)
            out += std::string(in_profiles[i]->name) + "/" + out_profiles[i]->name + " in " +
                   std::to_string(prim_stat_valid(stats[4 * i])) + " out " +
                   std::to_string(prim_stat_valid(stats[4 * i + 2])) + "; ";
        auto *shared = svar<IpT_Output_Iface_Shared_Mem *>("n.ip", "shared_mem_ptr");
        return out +
               (shared && shared->iface_table == svar<PrgT_List *>("n.ip", "interface_table_ptr") ? "shared" : "-") +
               "\n" + events();
    };
    const Outcome o = run(one_node("ip_router", ip, peers, links), groups, {"n.ip"}, car);
    ASSERT_EQ(o.result.status, 0) << fatal(o);
    EXPECT_EQ(o.checked,
              "224.0.0.1@0 224.0.0.2@0 224.0.0.13@0 \n"
              "n:ip_icmp:setup:0 n:ip_pim_sm:setup:0 n:ip_igmp_rte_intf:setup:0 a:ip_icmp:setup:0 "
              "a:ip_igmp_host:setup:0 b:ip_icmp:setup:0 b:ip_igmp_host:setup:0 \n"
              "None/All Traffic Limit in 0 out 1; None/HTTP Traffic Limit in 0 out 1; shared\n"
              "n:ip_icmp:setup:0 n:ip_pim_sm:setup:0 n:ip_igmp_rte_intf:setup:0 a:ip_icmp:setup:0 "
              "a:ip_igmp_host:setup:0 b:ip_icmp:setup:0 b:ip_igmp_host:setup:0 n:ip_output_iface:setup:0 \n");
}

// Step E needs exactly one ip_encap_v4 neighbour.
TEST_F(IpRteV4, FirstEventWithoutEncapsulationEnds) {
    std::string models = R"("noencap": {"modules": [
      {"name": "ip", "process model": "ip_rte_v4", "attributes": {"service_rate": 1.0, "gateway": 1,
       "multicast routing": 0, "multicast routing protocol": 0, "ip addr info": []}}]})";
    const Outcome o = run(one_node("noencap", "", "", "", models), nullptr, {"n.ip"});
    EXPECT_NE(fatal(o).find("Error: either zero or several ip_encap modules connected to IP."), std::string::npos)
        << fatal(o);
}

}  // namespace
