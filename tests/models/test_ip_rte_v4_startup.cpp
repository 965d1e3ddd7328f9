// The IP router's start-up (ip_rte_v4) in small test networks: the order of
// the start-up steps across the network, which interface rows become
// entries, the routing protocols started, the multicast children and the
// RSVP start, the diagnostic tables, the IP cloud's latency, the network
// overlap check, the CAR statistics of the first event, a run of the
// shipped node models past its end and the length of "process model".
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ip_cmn_rte_table.h"
#include "ip_rte_v4_test_support.h"
#include "nmu_pr.h"
#include "results.h"

extern "C" void ip_rte_v4_diag(void);

using namespace iprt;

namespace {

// ---- scenario texts ----

std::string strm(const std::string &src, int si, const std::string &dest, int di, int index = -1) {
    std::string s = R"({"src": ")" + src + R"(", "src stream": )" + std::to_string(si) + R"(, "dest": ")" + dest +
                    R"(", "dest stream": )" + std::to_string(di);
    if (index >= 0) s += R"(, "attributes": {"ip addr index": )" + std::to_string(index) + "}";
    return s + "}";
}

// A node model: "ip" (its process model and attribute definitions),
// "ip_encap" on stream 0 both ways, then what the case adds.
struct NodeModel {
    std::string name, modules, streams, attributes;
    NodeModel(const std::string &n, const std::string &ip_attrs, const std::string &ip_model = "ip_rte_v4") : name(n) {
        modules = R"({"name": "ip", "process model": ")" + ip_model + R"(", "attributes": {)" IPSCN_IGMP_ATTRS +
                  ip_attrs + R"(}}, {"name": "ip_encap", "process model": "ip_encap_v4"})";
        streams = strm("ip", 0, "ip_encap", 0) + ", " + strm("ip_encap", 0, "ip", 0);
    }
    NodeModel &module(const std::string &json) {
        modules += ", " + json;
        return *this;
    }
    NodeModel &stream(const std::string &src, int si, const std::string &dest, int di, int index = -1) {
        streams += ", " + strm(src, si, dest, di, index);
        return *this;
    }
    // Interface row i the shipped way: "tx<i>"/"rx<i>" on IP streams i + 1.
    NodeModel &pt_iface(int i, bool with_output = true) {
        const std::string k = std::to_string(i);
        module(R"({"name": "tx)" + k + R"(", "kind": "pt_tx"}, {"name": "rx)" + k + R"(", "kind": "pt_rx"})");
        if (with_output) stream("ip", i + 1, "tx" + k, 0, i);
        return stream("rx" + k, 0, "ip", i + 1, i);
    }
    std::string text() const {
        return "\"" + name + R"(": {)" + attributes + R"("modules": [)" + modules + R"(], "streams": [)" + streams +
               "]}";
    }
};

// The "ip" attribute definitions of a test node: a router (gateway 1) or a
// host with a default gateway.
std::string ip_attrs(int gateway, const std::string &rows, int mcast_router = 0, int mcast_protocol = 0) {
    return R"("service_rate": 10000.0, "gateway": )" + std::to_string(gateway) + R"(, "multicast routing": )" +
           std::to_string(mcast_router) + R"(, "multicast routing protocol": )" + std::to_string(mcast_protocol) +
           R"(, "default gateway": "10.0.0.254", "ip addr info": [)" + rows + "]";
}

std::string row(const std::string &address, const std::string &more = "", const std::string &mask = "255.255.255.0") {
    return R"({"address": ")" + address + R"(", "subnet mask": ")" + mask +
           R"(", "mtu": 1500, "compression info": "None")" + more + "}";
}

// A node without processes that ends the test nodes' links: t<i>/r<i>.
std::string peer_model() {
    std::string modules;
    for (int i = 0; i < 8; i++)
        modules += (i ? ", " : "") + std::string(R"({"name": "t)") + std::to_string(i) +
                   R"(", "kind": "pt_tx"}, {"name": "r)" + std::to_string(i) + R"(", "kind": "pt_rx"})";
    return R"("peer": {"modules": [)" + modules + "]}";
}

// A link from interface i of node to the peer's transceivers p.
std::string link(const std::string &node, int i, int p) {
    const std::string k = std::to_string(i), q = std::to_string(p);
    return R"({"name": "L)" + node + k + R"(", "model": "ppp", "ends": [{"node": ")" + node +
           R"(", "transmitter": "tx)" + k + R"(", "receiver": "rx)" + k + R"("}, {"node": "peer", "transmitter": "t)" +
           q + R"(", "receiver": "r)" + q + R"("}]})";
}

std::string net(const std::vector<NodeModel> &models, const std::string &nodes, const std::string &links,
                const std::string &attributes = "") {
    std::string m = peer_model();
    for (const auto &nm : models) m += ", " + nm.text();
    return R"({"name": "t", "include": ["ip_node_models.json"],
  "attributes": {"duration": 3.0, "IP Interface Addressing Mode": "Manually Addressed")" +
           attributes + R"(},
  "link_models": {"ppp": {"kind": "duplex", "attributes": {"data rate": 1e6}}},
  "node_models": {)" +
           m + R"(},
  "nodes": [{"name": "peer", "model": "peer"}, )" +
           nodes + R"(],
  "links": [)" +
           links + "]}";
}

std::string stub(const std::string &module, const std::string &protocol) {
    return R"({"name": ")" + module +
           R"(", "process model": "ip_rte_proto_stub", "attributes": {"routing protocol": ")" + protocol + R"("}})";
}

std::string name_of(Objid o) {
    char name[64] = "";
    prim_ima_obj_attr_text_get(o, "name", name, sizeof name);
    return name;
}

// "node.module" of the current process.
std::string here() { return name_of(prim_topo_parent(prim_id_self())) + "." + name_of(prim_id_self()); }

// The journal's events of one node as "model:event:value" texts.
std::string events_of(const std::string &node) {
    std::string out;
    const PrgT_List *list = ip_stand_in_events();
    for (int i = 0; list && i < prim_prg_list_size(list); i++) {
        auto *e = static_cast<const IpT_Stand_In_Event *>(prim_prg_list_access(list, i));
        if (name_of(e->node) == node)
            out += std::string(e->model) + ":" + e->event + ":" + std::to_string(e->value) + " ";
    }
    return out;
}

// "rsvp <status> ": the RSVP process's status word, 1 once IP started it.
std::string rsvp_status_of(const std::string &module) {
    void *status = nullptr;
    prim_ima_obj_svar_get(obj(module), "rsvp_status", &status);
    return "rsvp " + (status ? std::to_string(*static_cast<int *>(status)) : std::string("?")) + " ";
}

// "custom_mrp " when the node's custom multicast routing process has
// published its record (with a table), else "".
std::string custom_mrp_record_of(const std::string &node) {
    PrgT_List *records = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, records, "node objid", NmuPrC_Objid, obj(node), "protocol",
                            NmuPrC_String, "custom_mrp", (const char *)NULL);
    void *table = nullptr;
    if (prim_prg_list_size(records) == 1)
        nmu_pr_attr_get((NmuPrT_Process_Record *)prim_prg_list_access(records, 0), "multicast route table",
                        NmuPrC_Pointer, &table);
    prim_prg_list_destroy(records);
    return table != nullptr ? "custom_mrp " : "";
}

std::string groups_of(const std::string &ip_module) {
    auto *list = svar<PrgT_List *>(ip_module, "mcast_addr_list_ptr");
    std::string out;
    for (int i = 0; list && i < prim_prg_list_size(list); i++) {
        auto *m = static_cast<IpT_Mcast_Addr_Info *>(prim_prg_list_access(list, i));
        out += mt::dotted(m->group_addr) + "@" + std::to_string(m->intf_index) + " ";
    }
    return out;
}

int log_count(const std::string &part) {
    int n = 0;
    for (const auto &e : simk::log_entries()) n += e.text.find(part) != std::string::npos;
    return n;
}

// ---- the debugger trace as start-up steps and invocations ----

// The kernel calls the debugger sink inside the invocation it traces, so
// the current module is the traced one. Each start-up step of an IP process
// becomes "<node>:<step>" (A init enter, B init exit, C wait exit,
// D cmn_rte_tbl exit, E init_too exit); each invocation of a model named in
// `watched` on a remote interrupt becomes "<node.module>:remote <code>@<time>".
struct StepTrace {
    std::vector<std::string> watched;
    std::vector<std::string> stack;  // models being invoked, innermost last
    std::string steps, invocations;
    std::function<void(char step)> on_step;

    void line(const std::string &l) {
        const std::string invoking = "invoking process (\"", returning = "returning from process (\"";
        if (l.rfind(invoking, 0) == 0) {
            const std::string model = l.substr(invoking.size(), l.find('"', invoking.size()) - invoking.size());
            stack.push_back(model);
            for (const auto &w : watched)
                if (w == model && prim_intrpt_type() == PRIMC_INTRPT_REMOTE) {
                    char t[32];
                    std::snprintf(t, sizeof t, "@%g ", prim_sim_time());
                    invocations += here() + ":remote " + std::to_string(prim_intrpt_code()) + t;
                }
            return;
        }
        if (l.rfind(returning, 0) == 0) {
            if (!stack.empty()) stack.pop_back();
            return;
        }
        if (stack.empty() || stack.back() != "ip_rte_v4") return;
        static const struct {
            const char *section;
            char step;
        } sections[] = {{"-- state (init): enter executives", 'A'},
                        {"-- state (init): exit executives", 'B'},
                        {"-- state (wait): exit executives", 'C'},
                        {"-- state (cmn_rte_tbl): exit executives", 'D'},
                        {"-- state (init_too): exit executives", 'E'}};
        for (const auto &s : sections)
            if (l == s.section) {
                steps += name_of(prim_topo_parent(prim_id_self())) + ":" + s.step + " ";
                if (on_step) on_step(s.step);
            }
    }
    std::function<void(simk::RunOptions &)> options() {
        return [this](simk::RunOptions &o) {
            o.trace_labels = {"all"};
            o.odb_sink = [this](const std::string &l) { line(l); };
        };
    }
};

class IpRteV4Startup : public IpRteV4 {};

// Every IP process of the network completes a step before any runs the
// next, all at time 0; the first later event runs step E.
TEST_F(IpRteV4Startup, EveryIpCompletesEachStepBeforeAnyRunsTheNext) {
    StepTrace trace;
    const Outcome o = run(shipped(), nullptr, {"h1.ip", "r.ip", "h2.ip"}, nullptr, {}, trace.options());
    ASSERT_EQ(o.result.status, 0) << fatal(o);
    EXPECT_EQ(trace.steps,
              "h1:A r:A h2:A h1:B r:B h2:B h1:C r:C h2:C h1:D r:D h2:D "
              "h1:E r:E h2:E ");
}

// Rows that do not become entries: row 1 has no output stream (warned),
// row 3 has streams but no link (skipped silently); row 4 is a radio
// interface reached through a module without process: an entry without a
// link, with the defaults of a new entry (1e15 bit/s, link 0x80000001).
TEST_F(IpRteV4Startup, InterfaceRowsWithoutOutputStreamLinkOrWire) {
    NodeModel n("rows", ip_attrs(1, row("10.0.0.1") + ", " + row("10.0.1.1") + ", " + row("10.0.2.1") + ", " +
                                        row("10.0.3.1") + ", " + row("10.0.4.1")));
    n.pt_iface(0).pt_iface(1, false).pt_iface(2).pt_iface(3);
    n.module(R"({"name": "mac"}, )" + mt::radio_transceiver("ra_tx4", true) + ", " +
             mt::radio_transceiver("ra_rx4", false))
        .stream("ip", 5, "mac", 0, 4)
        .stream("mac", 0, "ra_tx4", 0)
        .stream("ra_rx4", 0, "mac", 1)
        .stream("mac", 1, "ip", 5, 4);
    const std::string scenario =
        net({n}, R"({"name": "n", "model": "rows"})", link("n", 0, 0) + ", " + link("n", 2, 2));
    const Outcome o = run(scenario, [] {
        std::string out = interfaces("n.ip") + "\n";
        auto *table = svar<PrgT_List *>("n.ip", "interface_table_ptr");
        auto *radio = static_cast<IpT_Interface_Info *>(prim_prg_list_access(table, 2));
        char line[64];
        std::snprintf(line, sizeof line, "radio link %#x rate %.0f\n", (unsigned)radio->link_objid, radio->data_rate);
        out += line;
        out += "row warnings " + std::to_string(log_count("Could not map the")) + " row 1 " +
               std::to_string(log_count("Could not map the 1'th row")) + "\n";
        return out;
    });
    ASSERT_EQ(o.result.status, 0) << fatal(o);
    EXPECT_EQ(o.checked,
              "0@0 10.0.0.1/255.255.255.0 net 10.0.0.0 mtu 1500 rate 1e+06 type 1 out 1 in 1 link yes mc 0; "
              "2@1 10.0.2.1/255.255.255.0 net 10.0.2.0 mtu 1500 rate 1e+06 type 1 out 3 in 3 link yes mc 0; "
              "4@2 10.0.4.1/255.255.255.0 net 10.0.4.0 mtu 1500 rate 1e+15 type 2 out 5 in 5 link none mc 0; \n"
              "radio link 0x80000001 rate 1000000000000000\n"
              "row warnings 1 row 1 1\n\n");
}

// ---- routing protocols ----

struct ProtoCase {
    std::string what;
    std::string rows;           // the router's two rows
    std::string modules;        // its routing-protocol stand-ins
    std::string attributes;     // simulation attributes
    std::string expected;       // at time 1.0, or at the first step D when the run ends there
    std::string invocations;    // the stand-ins' remote interrupts
    std::string fatal_message;  // "" when the run completes
};

std::string protocols_of(const std::string &ip_module) {
    auto *sv = ip_sv(ip_module);
    std::string out = "mask " + std::to_string(sv->routing_protos) + " rows";
    auto *table = sv->interface_table_ptr;
    for (int i = 0; i < prim_prg_list_size(table); i++) {
        auto *e = static_cast<IpT_Interface_Info *>(prim_prg_list_access(table, i));
        out += " " + std::to_string(e->routing_protocol) + "/mc" + std::to_string(e->multicast);
    }
    IpT_Cmn_Rte_Table *rt = sv->ip_route_table;
    out += " records";
    const struct {
        const char *name;
        NmuPrT_Process_Record *record;
    } slots[] = {{"ospf", rt->ospf_process_record}, {"rip", rt->rip_process_record}};
    for (const auto &s : slots) {
        if (s.record == nullptr) continue;
        Objid module = PRIMC_OBJID_INVALID;
        nmu_pr_attr_get(s.record, "module objid", NmuPrC_Objid, &module);
        out += std::string(" ") + s.name + "=" + name_of(module);
    }
    return out;
}

TEST_F(IpRteV4Startup, RoutingProtocolsAreFoundAndStarted) {
    const std::string custom_rows = row("10.0.0.1", R"(, "routing protocol": "my_igp")") + ", " +
                                    row("10.0.1.1", R"(, "routing protocol": "my_igp")");
    const std::string rip_ospf = row("10.0.0.1", R"(, "routing protocol": "RIP", "multicast": 0)") + ", " +
                                 row("10.0.1.1", R"(, "routing protocol": "OSPF", "multicast": 0)");
    const std::vector<ProtoCase> cases = {
        {"RIP and OSPF rows", rip_ospf, stub("rip", "rip") + ", " + stub("ospf", "ospf"), "",
         "mask 5 rows 0/mc0 2/mc1 records ospf=ospf rip=rip", "n.ospf:remote 0@0 n.rip:remote 0@0 ", ""},
        {"RIP and OSPF rows, routing tables imported", rip_ospf, stub("rip", "rip") + ", " + stub("ospf", "ospf"),
         R"(, "IP Routing Table Export/Import": 2)", "mask 5 rows 0/mc0 2/mc1 records ospf=ospf rip=rip", "",
         // Step D imports the table: the scenario ships no file, so the run ends there.
         "Unable to open the external file t-ip_routes.gdf\n"
         "Currently the simulation attribute \"IP Routing Table Export/Import\" is set to \"Import\".\n"
         "Make sure that this file exists in the directory where this network model is located.\n"
         "If it does not, rerun your simulation with the above attribute set to \"Export\".\n"},
        {"OSPF forced by IP Dynamic Routing Protocol",
         row("10.0.0.1", R"(, "routing protocol": "RIP")") + ", " + row("10.0.1.1", R"(, "routing protocol": "None")"),
         stub("ospf", "ospf"), R"(, "IP Dynamic Routing Protocol": "OSPF")",
         "mask 4 rows 2/mc1 2/mc1 records ospf=ospf", "n.ospf:remote 0@0 ", ""},
        {"two rows of one custom protocol", custom_rows, stub("custom", "my_igp"), "",
         "mask 0 rows 100/mc0 100/mc0 records", "n.custom:remote 0@0 ", ""},
    };
    for (const auto &c : cases) {
        NodeModel n("rtr", ip_attrs(1, c.rows));
        n.pt_iface(0).pt_iface(1).module(c.modules);
        const std::string scenario =
            net({n}, R"({"name": "n", "model": "rtr"})", link("n", 0, 0) + ", " + link("n", 1, 1), c.attributes);
        StepTrace trace;
        trace.watched = {"ip_rte_proto_stub"};
        static std::string at_d;
        at_d.clear();
        trace.on_step = [](char step) {
            if (step == 'D' && at_d.empty()) at_d = protocols_of("n.ip");
        };
        const Outcome o = run(
            scenario, [] { return protocols_of("n.ip"); }, {}, nullptr, {}, trace.options());
        if (c.fatal_message.empty()) {
            ASSERT_EQ(o.result.status, 0) << c.what << ": " << fatal(o);
            EXPECT_EQ(o.checked, c.expected + "\n") << c.what;
        } else {
            EXPECT_EQ(fatal(o), c.fatal_message) << c.what;
            EXPECT_EQ(at_d, c.expected) << c.what;
            EXPECT_EQ(trace.steps, "n:A n:B n:C n:D ") << c.what << ": the run ends in step D";
        }
        EXPECT_EQ(trace.invocations, c.invocations) << c.what;
    }
}

// ---- multicast children and the RSVP start ----

TEST_F(IpRteV4Startup, MulticastChildrenAndRsvpStart) {
    const std::string rsvp_on = R"(, "QoS info": [{"RSVP Info": [{"RSVP Status": 1}]}])";
    struct Case {
        std::string what;
        int gateway, mcast_router, mcast_protocol;
        std::string first_row_more;
        std::string expected;
    } cases[] = {
        {"host under PIM-SM, RSVP interface", 0, 0, 0, rsvp_on, "n:ip_igmp_host rsvp 1 | 224.0.0.1@0 224.0.0.1@1 "},
        {"host under PIM-SM, no RSVP interface", 0, 0, 0, "", "n:ip_igmp_host rsvp 0 | 224.0.0.1@0 224.0.0.1@1 "},
        {"multicast router under PIM-SM, RSVP interface", 1, 1, 0, rsvp_on,
         "n:ip_igmp_rte_intf@0 n:ip_igmp_rte_intf@1 ip_pim_sm:setup:0 rsvp 1 | "
         "224.0.0.1@0 224.0.0.2@0 224.0.0.13@0 224.0.0.1@1 224.0.0.2@1 224.0.0.13@1 "},
        {"multicast router, custom multicast routing, RSVP interface", 1, 1, 1, rsvp_on, "rsvp 0 custom_mrp | "},
        {"host, custom multicast routing, RSVP interface", 0, 0, 1, rsvp_on, "rsvp 0 | "},
        {"router not multicast, custom multicast routing", 1, 0, 1, rsvp_on, "rsvp 0 | "},
    };
    for (const auto &c : cases) {
        NodeModel n("mc", ip_attrs(c.gateway,
                                   row("10.0.0.1", R"(, "multicast": 1)" + c.first_row_more) + ", " +
                                       row("10.0.1.1", R"(, "multicast": 1)"),
                                   c.mcast_router, c.mcast_protocol));
        n.pt_iface(0).pt_iface(1).module(
            R"({"name": "rsvp", "process model": "rsvp", "attributes": {"RSVP Protocol Parameters": )"
            R"({"type": "compound", "row": {"Refresh Interval": 30.0, "Lifetime Multiplier": 3.0, )"
            R"("Blockade Multiplier": 4.0, "Waiting Time": 1.0}, "default": [{}]}}})");
        const std::string scenario =
            net({n}, R"({"name": "n", "model": "mc"})", link("n", 0, 0) + ", " + link("n", 1, 1));
        const Outcome o = run(
            scenario,
            [] {
                return igmp_children({"n.ip"}) + events_of("n") + rsvp_status_of("n.rsvp") + custom_mrp_record_of("n") +
                       "| " + groups_of("n.ip");
            },
            {}, nullptr, {}, ipscn::pim_sm_recorder);
        ASSERT_EQ(o.result.status, 0) << c.what << ": " << fatal(o);
        EXPECT_EQ(o.checked, c.expected + "\n") << c.what;
    }
}

// ---- diagnostics ----

// The diagnostic entry point as the debugger calls it: with the process's
// state block current. Returns what it printed on standard output and on
// the debugger's sink.
std::vector<std::string> *g_diag_lines = nullptr;

std::string diag_of(const std::string &ip_module, void *block) {
    std::vector<std::string> lines;
    g_diag_lines = &lines;
    void *saved = SimI_Mod_State_Ptr;
    SimI_Mod_State_Ptr = block;
    testing::internal::CaptureStdout();
    ip_rte_v4_diag();
    std::string out = testing::internal::GetCapturedStdout();
    SimI_Mod_State_Ptr = saved;
    g_diag_lines = nullptr;
    for (const auto &l : lines) out += l + "\n";
    return ip_module + ":\n" + out;
}

TEST_F(IpRteV4Startup, DiagnosticsPrintTheBannerBeforeStartAndTablesAfter) {
    auto tweak = [](simk::RunOptions &o) {
        o.trace_labels = {"global_table", "global_ip_networks", "ip_interfaces"};
        o.odb_sink = [](const std::string &l) {
            if (g_diag_lines) g_diag_lines->push_back(l);
        };
    };
    auto before = [] {
        void *addr = nullptr;
        prim_ima_obj_svar_get(obj("h1.ip"), "is_ip_initialized", &addr);
        return diag_of("h1.ip", static_cast<char *>(addr) - offsetof(IpT_Rte_V4_Sv, is_ip_initialized));
    };
    auto after = [] { return diag_of("h1.ip", ip_sv("h1.ip")); };
    const Outcome o = run(shipped(), after, {}, nullptr, {}, tweak, before);
    ASSERT_EQ(o.result.status, 0) << fatal(o);
    EXPECT_EQ(o.checked,
              "h1.ip:\n"
              "\t\t***************************************************************\n"
              "\t\t* The IP process in this node has not been intialized.        *\n"
              "\t\t* Any process has to receive atleast its \"BEGSIM\" interrupt   *\n"
              "\t\t* before it can be queried.\t\t\t\t\t\t\t\t   *\n"
              "\t\t***************************************************************\n"
              "\n"
              "h1.ip:\n"
              "  \n"
              "  Global IP Address Mapping Table:\n"
              "  \n"
              "  IP Address\t\tLower Layer Address\n"
              "  ----------\t\t-------------------\n"
              "  (10.0.1.2)\t\t(No physical address)\n"
              "  (10.0.1.1)\t\t(No physical address)\n"
              "  (10.0.2.1)\t\t(No physical address)\n"
              "  (10.0.2.2)\t\t(No physical address)\n"
              "  \n"
              "  Global IP Network Address Information\n"
              "  \n"
              "  IP Network Address   Internal Address\n"
              "  ------------------   ----------------\n"
              "   10.0.1.0" +
                  std::string(19, ' ') +
                  "0\n"
                  "   10.0.2.0" +
                  std::string(19, ' ') +
                  "1\n"
                  "*\n"
                  "IP Interface Table Contents\n\n"
                  "  Interface\tAddress\t\tSubnet Mask\tOutput\tInput\n"
                  "  ---------\t-------\t\t-----------\t------\t-----\n\n"
                  "    [0]\t\t10.0.1.2\t255.255.255.0\t  1\t  1\n\n"
                  "\n");
}

// ---- the IP cloud ----

// A cloud node ("Packet Latency (secs)" present) whose IP module has three
// output streams, one of index 7: the latency draws 0.01 s, and datagrams
// on one stream leave in order, each after the previous one has left.
// Its one interface row has no link (start-up drops it); the IGMP host
// needs a row to set up.
TEST_F(IpRteV4Startup, IpCloudLatencyKeepsEachOutputStreamInOrder) {
    NodeModel n("cloud", ip_attrs(1, row("10.0.9.1")));
    n.attributes = R"x("attributes": {"Packet Latency (secs)": "constant (0.01)"}, )x";
    n.module(R"({"name": "tx0", "kind": "pt_tx"}, {"name": "tx1", "kind": "pt_tx"})")
        .stream("ip", 1, "tx0", 0)
        .stream("ip", 7, "tx1", 0);
    const std::string scenario = net({n}, R"({"name": "c", "model": "cloud"})", "");
    const Outcome o = run(scenario, [] {
        IpT_Rte_V4_Sv *sv = ip_sv("c.ip");
        std::string out = "cloud " + std::to_string(sv->ipcloud_flag) + " ports " +
                          std::to_string(sv->port_last_txn_end_count >= 8) + ":";
        for (int strm : {7, 7, 1, 7}) {
            Packet *pk = prim_pk_create(1000);
            char t[32];
            std::snprintf(t, sizeof t, " %d:%.6g", strm, ip_cloud_latency_determine(sv, 1000000, strm, pk));
            out += t;
            prim_pk_destroy(pk);
        }
        return out;
    });
    ASSERT_EQ(o.result.status, 0) << fatal(o);
    EXPECT_EQ(o.checked, "cloud 1 ports 1: 7:0.01 7:0.011 1:0.01 7:0.012\n");
}

// ---- the network-overlap check ----

TEST_F(IpRteV4Startup, NetworkOverlapCheck) {
    const Outcome o = run(shipped(), [] {
        const struct {
            std::vector<std::pair<const char *, const char *>> ifaces;
        } cases[] = {
            {{{"10.0.0.1", "255.255.255.0"}, {"10.0.0.2", "255.255.0.0"}}},
            {{{"10.0.0.2", "255.255.0.0"}, {"10.0.0.1", "255.255.255.0"}}},
            {{{"10.0.1.1", "255.255.255.0"}, {"10.0.2.1", "255.255.255.0"}}},
            {{{"10.0.1.1", "255.255.255.0"}, {"10.0.2.1", "255.255.255.0"}, {"10.0.1.9", "255.255.255.0"}}},
            {{{"10.0.1.1", "255.255.255.0"}}},
        };
        std::string out;
        for (const auto &c : cases) {
            PrgT_List *list = prim_prg_list_create();
            for (const auto &i : c.ifaces) {
                IpT_Interface_Info *e = ip_interface_info_create();
                e->addr_range = ip_address_range_create(ip_address_create(i.first), ip_address_create(i.second));
                prim_prg_list_insert(list, e, PRGC_LISTPOS_TAIL);
            }
            out += std::to_string(ip_interface_table_verify(list));
            while (prim_prg_list_size(list) > 0)
                ip_interface_info_destroy(
                    static_cast<IpT_Interface_Info *>(prim_prg_list_remove(list, PRGC_LISTPOS_HEAD)));
            prim_prg_list_destroy(list);
        }
        return out;
    });
    ASSERT_EQ(o.result.status, 0) << fatal(o);
    EXPECT_EQ(o.checked, "00101\n");

    // A router whose two interfaces share a network writes the warning once.
    for (const char *mask : {"255.255.0.0", "255.255.255.0"}) {
        NodeModel n("rtr", ip_attrs(1, row("10.0.0.1") + ", " + row("10.0.1.2", "", mask)));
        n.pt_iface(0).pt_iface(1);
        const Outcome r = run(net({n}, R"({"name": "n", "model": "rtr"})", link("n", 0, 0) + ", " + link("n", 1, 1)),
                              [] { return std::to_string(log_count("connected to the same IP subnetwork")); });
        ASSERT_EQ(r.result.status, 0) << fatal(r);
        EXPECT_EQ(r.checked, std::string(mask) == "255.255.0.0" ? "1\n" : "0\n") << mask;
    }
}

// ---- the first later event: CAR statistics ----

// Rows 0, 2 and 3 become the interfaces at positions 0, 1 and 2 (row 1 has
// no link). Each direction counts its profiled interfaces apart; a "None"
// profile gets no statistics; the annotation names the interface index.
TEST_F(IpRteV4Startup, CarStatisticsIndexesCountProfiledInterfacesPerDirection) {
    auto car = [](const char *in, const char *out) {
        return std::string(R"(, "QoS info": [{"Incoming CAR Profile": ")") + in + R"(", "Outgoing CAR Profile": ")" +
               out + R"("}])";
    };
    NodeModel n("car", ip_attrs(1, row("10.0.0.1", car("None", "All Traffic Limit")) + ", " +
                                       row("10.0.1.1", car("All Traffic Limit", "All Traffic Limit")) + ", " +
                                       row("10.0.2.1", car("HTTP Traffic Limit", "None")) + ", " +
                                       row("10.0.3.1", car("All Traffic Limit", "HTTP Traffic Limit"))));
    n.pt_iface(0).pt_iface(1).pt_iface(2).pt_iface(3);
    const std::string scenario =
        net({n}, R"({"name": "n", "model": "car"})", link("n", 0, 0) + ", " + link("n", 2, 2) + ", " + link("n", 3, 3));
    const Outcome o = run(scenario, nullptr, {"n.ip"}, [] {
        IpT_Rte_V4_Sv *sv = ip_sv("n.ip");
        std::string out;
        for (int pos = 0; pos < sv->car_num_interfaces; pos++) {
            out += "pos " + std::to_string(pos) + " " + sv->car_incoming_profile_ptr[pos]->name + "/" +
                   sv->car_outgoing_profile_ptr[pos]->name + ":";
            for (int k = 0; k < IpC_Car_Stats_Per_Intf; k++) {
                const Stathandle h = sv->car_stat_info_ptr[pos * IpC_Car_Stats_Per_Intf + k];
                if (!prim_stat_valid(h)) {
                    out += " -";
                    continue;
                }
                const simk::StatRecord &r = simk::stats_records()[h.stat_id - 1];
                out += " " + std::string(r.name.find("Incoming") != std::string::npos ? "in" : "out") +
                       (r.name.find("bits") != std::string::npos ? "-bits" : "-pkts") + "#" + std::to_string(r.index) +
                       " " + r.annotation;
            }
            out += "\n";
        }
        return out;
    });
    ASSERT_EQ(o.result.status, 0) << fatal(o);
    EXPECT_EQ(
        o.checked,
        "\n"
        "pos 0 None/All Traffic Limit: - - out-pkts#0 IF 0 out-bits#0 IF 0\n"
        "pos 1 HTTP Traffic Limit/None: in-pkts#0 IF 2 in-bits#0 IF 2 - -\n"
        "pos 2 All Traffic Limit/HTTP Traffic Limit: in-pkts#1 IF 3 in-bits#1 IF 3 out-pkts#1 IF 3 out-bits#1 IF 3\n"
        "\n");
}

// ---- the shipped node models over a whole run ----

// After start-up every IP rests in init_too; remote interrupts at 1.5 run
// step E and the later ones (4.0) are served from idle; the run then lasts
// to its duration (10 s) without a transition error: neither "ip" nor
// "ip_encap" gets the end-of-simulation interrupt.
TEST_F(IpRteV4Startup, ShippedNodeModelsRunPastTheirEnd) {
    auto positions = [] {
        std::string out;
        for (const char *m : {"h1.ip", "r.ip", "h2.ip"}) out += std::to_string(ip_sv(m)->fsm_position) + " ";
        return out;
    };
    static std::function<std::string()> s_positions;
    s_positions = positions;
    const Outcome o = run(shipped(), positions, {"h1.ip", "r.ip", "h2.ip"}, [] {
        for (const char *m : {"h1.ip", "r.ip", "h2.ip"}) prim_intrpt_schedule_remote(4.0, 9, obj(m));
        prim_intrpt_schedule_self(20.0, 0);  // keeps the run going to its duration
        return s_positions();
    });
    ASSERT_EQ(o.result.status, 0) << fatal(o);
    EXPECT_EQ(o.result.end_time, 10.0);
    // Positions: 2 x state + 1 once an unforced state is entered; init_too
    // is state 5, idle state 1.
    EXPECT_EQ(o.checked, "11 11 11 \n3 3 3 \n");
}

// With an imported traffic matrix the first self interrupt turns background
// utilization on: every router gets its received and sent routed states,
// the central processor's waits for the first tracer, and the run goes on.
TEST_F(IpRteV4Startup, ATrafficMatrixTurnsBackgroundUtilizationOn) {
    std::string scenario = shipped();
    scenario.insert(scenario.rfind('}'), R"(, "traffic_matrix": {"flows": [{"source": "h1", "destination": "h2",
        "intervals": [{"start": 0, "end": 10, "bits": 8000, "packets": 10}]}]})");
    const Outcome o = run(scenario, [] {
        std::string out;
        for (const char *m : {"h1.ip", "r.ip", "h2.ip"}) {
            const IpT_Rte_V4_Sv *sv = ip_sv(m);
            out += std::to_string(sv->do_bgutil) + (sv->received_bgutil_routed_state_ptr ? " received" : "") +
                   (sv->sent_bgutil_routed_state_ptr ? " sent" : "") + (sv->bgutil_routed_state_ptr ? " central" : "") +
                   "; ";
        }
        return out;
    });
    ASSERT_EQ(o.result.status, 0) << fatal(o);
    EXPECT_EQ(o.checked, "1 received sent; 1 received sent; 1 received sent; \n");
}

// ---- "process model" into the 20-byte proc_model_name ----

TEST_F(IpRteV4Startup, ProcessModelNameMustFitNineteenCharacters) {
    auto node = [](const char *model) {
        NodeModel n("named", ip_attrs(1, row("10.0.0.1")), model);
        n.pt_iface(0);
        return net({n}, R"({"name": "n", "model": "named"})", link("n", 0, 0));
    };
    const Outcome fits = run(node("tm_ip_rte_v4_alias1"), [] {
        void *addr = nullptr;
        prim_ima_obj_svar_get(obj("n.ip"), "proc_model_name", &addr);
        return std::string(static_cast<const char *>(addr)) + " " + interfaces("n.ip");
    });
    ASSERT_EQ(fits.result.status, 0) << fatal(fits);
    EXPECT_EQ(fits.checked,
              "tm_ip_rte_v4_alias1 0@0 10.0.0.1/255.255.255.0 net 10.0.0.0 mtu 1500 rate 1e+06 type 1 out 1 in 1 "
              "link yes mc 0; \n");
    const Outcome too_long = run(node("tm_ip_rte_v4_alias20"), nullptr);
    EXPECT_EQ(fatal(too_long),
              "Error in IP routing process model (ip_rte_v4):\n"
              "The \"process model\" value \"tm_ip_rte_v4_alias20\" is longer than 19 characters.\n"
              "Check simulation log messages from the IP model for more information.\n"
              "Simulation Logging can be enabled/disabled in the Simulation Editor.\n");
}

}  // namespace
