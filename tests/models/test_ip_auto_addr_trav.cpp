// Network and node traversal for IP auto-addressing, on small scenarios of
// stand-in IP processes (tm_ip, tm_ipx) run with the model library: which
// interfaces share a network, which interface a link or radio transceiver
// belongs to, the interface tables, their lookups and the text form.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ip_auto_addr_trav.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_gw.h"
#include "nmu_pr.h"
#include "util.h"

namespace {

// ---- helpers ----

using mt::obj;

std::string name_of(Objid o) {
    char name[PRIMC_TEXT_SIZE] = "";
    prim_ima_obj_attr_text_get(o, "name", name, sizeof name);
    return o == PRIMC_OBJID_INVALID ? "-" : name;
}

// A table as "link:index" texts.
std::vector<std::string> table_text(const PrgT_List *table) {
    std::vector<std::string> out;
    for (int i = 0; i < prim_prg_list_size(table); i++) {
        auto *e = static_cast<const IpT_Link_Iface_Entry *>(prim_prg_list_access(table, i));
        out.push_back(name_of(e->link) + ":" + std::to_string(e->index));
    }
    return out;
}

// The link interface table that an IP module exposes.
const PrgT_List *link_table_of(Objid ip_module) {
    void *addr = nullptr;
    prim_ima_obj_svar_get(ip_module, "link_iface_table_ptr", &addr);
    return addr ? *static_cast<PrgT_List **>(addr) : nullptr;
}

// Consumes a table built by a test.
void table_free(PrgT_List *table) {
    while (prim_prg_list_size(table) > 0)
        ip3_link_iface_entry_destroy(
            static_cast<IpT_Link_Iface_Entry *>(prim_prg_list_remove(table, PRGC_LISTPOS_HEAD)));
    prim_prg_list_destroy(table);
}

// Collects the network of one interface the way automatic addressing does:
// the starting interface (with its node's IP module and gateway flag) is the
// first member and a visited interface, then the walk runs under nmu_gw. Members as "node link gateway" texts; the
// start's interface index (written by the walk) in *start_index.
std::vector<std::string> network_of(const std::string &node, const std::string &link, int *start_index = nullptr) {
    IpT_Interface_Collection *collection = ip3_interface_collection_create();
    IpT_Net_Trav_Interface *start = ip3_net_trav_interface_create();
    start->node = obj(node);
    start->link = obj(link);
    int has_ip = 0;
    ip3_net_trav_object_useful_query(collection, start, &has_ip);  // its IP module and gateway flag
    EXPECT_EQ(has_ip, 1) << node;
    ip3_net_trav_collection_handler(collection, start);
    ip3_net_trav_interface_visited_list_add(collection, start->node, start->link);
    nmu_gw(start, ip3_net_trav_neighbor_query, ip3_net_trav_object_useful_query, ip3_net_trav_collection_handler,
           collection, ip3_net_trav_through_neighbor_query, ip3_net_trav_interface_dealloc);
    if (start_index) *start_index = start->index;
    ip3_net_trav_interface_dealloc(start);
    std::vector<std::string> members;
    for (int i = 0; i < prim_prg_list_size(collection->members); i++) {
        auto *m = static_cast<const IpT_Net_Trav_Interface *>(prim_prg_list_access(collection->members, i));
        EXPECT_EQ(m->ip_module, prim_id_from_name(m->node, PRIMC_OBJTYPE_ANY, "ip")) << name_of(m->node);
        members.push_back(name_of(m->node) + " " + name_of(m->link) + " " + std::to_string(m->gateway));
    }
    ip3_interface_collection_free(collection);
    return members;
}

using Texts = std::vector<std::string>;

// The records of the package's pools still alive.
int trav_records_in_use() {
    return prim_prg_pmo_in_use(prim_prg_pmo_define("IpT_Link_Iface_Entry", sizeof(IpT_Link_Iface_Entry), 64)) +
           prim_prg_pmo_in_use(prim_prg_pmo_define("IpT_Net_Trav_Interface", sizeof(IpT_Net_Trav_Interface), 64)) +
           prim_prg_pmo_in_use(prim_prg_pmo_define("IpT_Net_Trav_Node", sizeof(IpT_Net_Trav_Node), 64)) +
           prim_prg_pmo_in_use(prim_prg_pmo_define("IpT_Node_Trav_Object", sizeof(IpT_Node_Trav_Object), 64));
}

// Runs a scenario with the test models and the model library; its node
// "probe" calls `check` at time 1.0, after every IP has built its tables.
// Nothing of the package may be left once the run is over.
class IpAutoAddrTrav : public kt::KernelTest {
  protected:
    void run(const std::string &scenario, std::function<void()> check) {
        static std::function<void()> probe_check;
        probe_check = std::move(check);
        tm_hooks()["probe"] = [](TmHookCtx &c) {
            if (c.invocation == 0) prim_intrpt_schedule_self(1.0, 0);
            if (c.invocation == 1) {
                probe_check();
                kt::note("checked");
            }
        };
        simk::RunOptions o = kt::options_for(scenario);
        o.extra_libraries = {PMSIM_LIB_DIR "/libstdmodels.so"};
        kt::std_library_reset();
        const int heap0 = simk::mem_heap_blocks_in_use(), pools0 = simk::pools_in_use_total();
        auto r = simk::run(o);
        ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
        EXPECT_EQ(kt::joined(tm_journal()), "checked\n");
        EXPECT_EQ(trav_records_in_use(), 0) << "traversal records or table entries left after the run";
        kt::std_library_reset();  // the registry's records
        EXPECT_EQ(simk::mem_heap_blocks_in_use(), heap0) << "memory left after the run";
        EXPECT_EQ(simk::pools_in_use_total(), pools0) << "pool objects left after the run";
        tm_journal().clear();
    }
};

const char *kProbeModel = R"("probe": {"modules": [{"name": "probe", "process model": "tm_hook"}]})";

// ---- networks ----

// Subnet "campus": hosts h1, h2 and router r1's port 0 on the switch sw
// (a node without IP); r1's port 1 and r2's port 0 on the point-to-point
// link L_rr; r2's port 1 to host h3; r2's port 2 and the hosts h4, h5 on the
// bus B1. Interface index n of a router: its transceiver pair n (the bus
// pair is 2).
std::string networks() {
    return std::string(R"({"name": "net", "attributes": {"duration": 2.0},
  "node_models": {
    "host": {"modules": [
        {"name": "ip", "process model": "tm_ip",
         "attributes": {"ip addr info": [{"address": "10.0.0.1", "subnet mask": "255.0.0.0"}]}},
        {"name": "tx", "kind": "pt_tx"}, {"name": "rx", "kind": "pt_rx"}],
      "streams": [
        {"src": "ip", "src stream": 0, "dest": "tx", "dest stream": 0, "attributes": {"ip addr index": 0}},
        {"src": "rx", "src stream": 0, "dest": "ip", "dest stream": 0, "attributes": {"ip addr index": 0}}]},
    "bus_host": {"modules": [
        {"name": "ip", "process model": "tm_ip"}, {"name": "btx", "kind": "bus_tx"}, {"name": "brx", "kind": "bus_rx"}],
      "streams": [
        {"src": "ip", "src stream": 0, "dest": "btx", "dest stream": 0, "attributes": {"ip addr index": 0}},
        {"src": "brx", "src stream": 0, "dest": "ip", "dest stream": 0, "attributes": {"ip addr index": 0}}]},
    "router": {"modules": [
        {"name": "ip", "process model": "tm_ip", "attributes": {"gateway": 1}},
        {"name": "tx0", "kind": "pt_tx"}, {"name": "rx0", "kind": "pt_rx"},
        {"name": "tx1", "kind": "pt_tx"}, {"name": "rx1", "kind": "pt_rx"},
        {"name": "btx", "kind": "bus_tx"}, {"name": "brx", "kind": "bus_rx"}],
      "streams": [
        {"src": "ip", "src stream": 0, "dest": "tx0", "dest stream": 0, "attributes": {"ip addr index": 0}},
        {"src": "rx0", "src stream": 0, "dest": "ip", "dest stream": 0, "attributes": {"ip addr index": 0}},
        {"src": "ip", "src stream": 1, "dest": "tx1", "dest stream": 0, "attributes": {"ip addr index": 1}},
        {"src": "rx1", "src stream": 0, "dest": "ip", "dest stream": 1, "attributes": {"ip addr index": 1}},
        {"src": "ip", "src stream": 2, "dest": "btx", "dest stream": 0, "attributes": {"ip addr index": 2}},
        {"src": "brx", "src stream": 0, "dest": "ip", "dest stream": 2, "attributes": {"ip addr index": 2}}]},
    "switch": {"modules": [{"name": "fabric"},
        {"name": "tx0", "kind": "pt_tx"}, {"name": "rx0", "kind": "pt_rx"},
        {"name": "tx1", "kind": "pt_tx"}, {"name": "rx1", "kind": "pt_rx"},
        {"name": "tx2", "kind": "pt_tx"}, {"name": "rx2", "kind": "pt_rx"}],
      "streams": [
        {"src": "rx0", "src stream": 0, "dest": "fabric", "dest stream": 0},
        {"src": "rx1", "src stream": 0, "dest": "fabric", "dest stream": 1},
        {"src": "rx2", "src stream": 0, "dest": "fabric", "dest stream": 2},
        {"src": "fabric", "src stream": 0, "dest": "tx0", "dest stream": 0},
        {"src": "fabric", "src stream": 1, "dest": "tx1", "dest stream": 0},
        {"src": "fabric", "src stream": 2, "dest": "tx2", "dest stream": 0}]},
    )") + kProbeModel +
           R"(},
  "subnets": [{"name": "campus",
    "nodes": [{"name": "h1", "model": "host"}, {"name": "h2", "model": "host"}, {"name": "sw", "model": "switch"},
              {"name": "r1", "model": "router"}, {"name": "r2", "model": "router"}, {"name": "h3", "model": "host"},
              {"name": "h4", "model": "bus_host"}, {"name": "h5", "model": "bus_host"},
              {"name": "probe", "model": "probe"}],
    "links": [
      {"name": "L_h1", "kind": "duplex", "ends": [{"node": "h1", "transmitter": "tx", "receiver": "rx"},
                                                  {"node": "sw", "transmitter": "tx0", "receiver": "rx0"}]},
      {"name": "L_h2", "kind": "duplex", "ends": [{"node": "sw", "transmitter": "tx1", "receiver": "rx1"},
                                                  {"node": "h2", "transmitter": "tx", "receiver": "rx"}]},
      {"name": "L_r1", "kind": "duplex", "ends": [{"node": "r1", "transmitter": "tx0", "receiver": "rx0"},
                                                  {"node": "sw", "transmitter": "tx2", "receiver": "rx2"}]},
      {"name": "L_rr", "kind": "duplex", "ends": [{"node": "r1", "transmitter": "tx1", "receiver": "rx1"},
                                                  {"node": "r2", "transmitter": "tx0", "receiver": "rx0"}]},
      {"name": "L_h3", "kind": "duplex", "ends": [{"node": "r2", "transmitter": "tx1", "receiver": "rx1"},
                                                  {"node": "h3", "transmitter": "tx", "receiver": "rx"}]},
      {"name": "B1", "kind": "bus", "taps": [
        {"node": "r2", "module": "btx"}, {"node": "r2", "module": "brx"},
        {"node": "h4", "module": "btx"}, {"node": "h4", "module": "brx"},
        {"node": "h5", "module": "btx"}, {"node": "h5", "module": "brx"}]}]}]})";
}

TEST_F(IpAutoAddrTrav, InterfacesOfOneNetworkAreCollectedAndRoutersAreNotCrossed) {
    // Two simulations in one process give the same answers: the registry
    // that the stand-ins fill (from the test-model library) is the model
    // library's, reset by the kernel before each run.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        run(networks(), [] {
            EXPECT_EQ(ip3_node_has_ip(obj("campus.h1")), 1);
            EXPECT_EQ(ip3_node_has_ip(obj("campus.sw")), 0);
            EXPECT_EQ(prim_prg_list_size(NmuI_Pr_Process_Registry), 7) << "one \"ip\" record per IP node";

            EXPECT_EQ(table_text(link_table_of(obj("campus.r1.ip"))), (Texts{"L_r1:0", "L_rr:1"}));
            EXPECT_EQ(table_text(link_table_of(obj("campus.r2.ip"))), (Texts{"L_rr:0", "L_h3:1", "B1:2"}));
            EXPECT_EQ(table_text(link_table_of(obj("campus.h5.ip"))), (Texts{"B1:0"}));

            int index = -9;
            // Through the switch: r1's port, but not r1's other interface.
            EXPECT_EQ(network_of("campus.h1", "campus.L_h1", &index), (Texts{"h1 L_h1 0", "h2 L_h2 0", "r1 L_r1 1"}));
            EXPECT_EQ(index, 0);
            EXPECT_EQ(network_of("campus.h2", "campus.L_h2"), (Texts{"h2 L_h2 0", "h1 L_h1 0", "r1 L_r1 1"}));
            // Two routers on a point-to-point link.
            EXPECT_EQ(network_of("campus.r1", "campus.L_rr", &index), (Texts{"r1 L_rr 1", "r2 L_rr 1"}));
            EXPECT_EQ(index, 1);
            // A bus: r2's bus interface and the two hosts, in tap order.
            EXPECT_EQ(network_of("campus.h4", "campus.B1"), (Texts{"h4 B1 0", "r2 B1 1", "h5 B1 0"}));
            EXPECT_EQ(network_of("campus.r2", "campus.B1", &index), (Texts{"r2 B1 1", "h4 B1 0", "h5 B1 0"}));
            EXPECT_EQ(index, 2);
            EXPECT_EQ(network_of("campus.h3", "campus.L_h3"), (Texts{"h3 L_h3 0", "r2 L_h3 1"}));
        });
    }
}

TEST_F(IpAutoAddrTrav, TextFormOfATraversalRecord) {
    run(networks(), [] {
        IpT_Net_Trav_Interface *host = ip3_net_trav_interface_create();
        host->node = obj("campus.h1");
        host->link = obj("campus.L_h1");
        host->ip_module = obj("campus.h1.ip");
        int info = 0;
        ASSERT_EQ(prim_ima_obj_attr_get(host->ip_module, "ip addr info", &info), -1);
        host->row = prim_topo_child(info, PRIMC_OBJTYPE_COMPOUND_ROW, 0);
        host->index = 0;
        IpT_Net_Trav_Interface *router = ip3_net_trav_interface_create();
        router->node = obj("campus.r1");
        router->gateway = 1;

        const std::string host_text =
            "Node: (campus.h1) [NON-ROUTER], Link (campus.L_h1), Index (0), Address (10.0.0.1), Mask (255.0.0.0)\n";
        const std::string router_text =
            "Node: (campus.r1) [ROUTER], Link (invalid.invalid), Index (-1), Address (?), Mask (?)\n";
        char text[256];
        ip3_net_trav_object_string_print(host, NMU_TEXT_BUF(text));
        EXPECT_EQ(text, host_text);
        ip3_net_trav_object_string_print(router, NMU_TEXT_BUF(text));
        EXPECT_EQ(text, router_text);
        char small[10];
        ip3_net_trav_object_string_print(host, NMU_TEXT_BUF(small));
        EXPECT_STREQ(small, "Node: (ca") << "cut to the caller's buffer";

        IpT_Interface_Collection *collection = ip3_interface_collection_create();
        ip3_net_trav_collection_handler(collection, host);
        ip3_net_trav_collection_handler(collection, router);
        testing::internal::CaptureStdout();
        ip3_interface_collection_print(collection);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), host_text + "\n" + router_text + "\n");
        ip3_interface_collection_free(collection);
        ip3_net_trav_interface_dealloc(host);
        ip3_net_trav_interface_dealloc(router);
    });
}

// ---- inside a node ----

// Node m (model "multi") reaches its peer p over six links:
//   La  (duplex, tx/rx):     ip -> arp -> mac -> tx, rx -> mac -> arp -> ip (index 2 next to ip)
//   Lb  (duplex, tx2/rx2):   mac2 only, no stream path to ip
//   Lc  (duplex, tx3/rx3):   only through the IPX module (index 3 next to ip)
//   Ld  (simplex p -> m):    rx4 -> mac4 -> ip (index 4)
//   Le1, Le2 (duplex):       tx5a/rx5a and tx5b/rx5b both under mac5 (index 5)
// Node w (model "radio"): ip with two radio interfaces ra_tx0/ra_rx0
// (index 0, through a MAC) and ra_tx1/ra_rx1 (index 1), and a receiver
// ra_rx2 that also leads to index 1.
std::string node_walks() {
    auto strm = [](const char *src, int si, const char *dest, int di, int index = -1) {
        std::string s = std::string(R"({"src": ")") + src + R"(", "src stream": )" + std::to_string(si) +
                        R"(, "dest": ")" + dest + R"(", "dest stream": )" + std::to_string(di);
        if (index >= 0) s += R"(, "attributes": {"ip addr index": )" + std::to_string(index) + "}";
        return s + "}";
    };
    const std::vector<std::string> multi = {
        strm("ip", 0, "arp", 0, 2),  strm("arp", 0, "mac", 0),    strm("mac", 0, "tx", 0),
        strm("rx", 0, "mac", 1),     strm("mac", 1, "arp", 1),    strm("arp", 1, "ip", 0, 2),
        strm("rx2", 0, "mac2", 0),   strm("mac2", 0, "tx2", 0),   strm("ip", 1, "ipx", 0, 3),
        strm("ipx", 0, "mac3", 0),   strm("mac3", 0, "tx3", 0),   strm("rx3", 0, "mac3", 1),
        strm("mac3", 1, "ipx", 1),   strm("ipx", 1, "ip", 1, 3),  strm("rx4", 0, "mac4", 0),
        strm("mac4", 0, "ip", 2, 4), strm("ip", 2, "mac5", 0, 5), strm("mac5", 0, "tx5a", 0),
        strm("mac5", 1, "tx5b", 0),  strm("rx5a", 0, "mac5", 1),  strm("rx5b", 0, "mac5", 2),
        strm("mac5", 2, "ip", 3, 5),
    };
    const std::vector<std::string> radio = {
        strm("ip", 0, "mac", 0, 0),    strm("mac", 0, "ra_tx0", 0),   strm("ra_rx0", 0, "mac", 1),
        strm("mac", 1, "ip", 0, 0),    strm("ip", 1, "ra_tx1", 0, 1), strm("ra_rx1", 0, "ip", 1, 1),
        strm("ra_rx2", 0, "ip", 2, 1),
    };
    auto joined = [](const std::vector<std::string> &v) {
        std::string s;
        for (const auto &x : v) s += (s.empty() ? "" : ",") + x;
        return s;
    };
    auto duplex = [](const char *name, const char *m_tx, const char *m_rx, const char *p_tx, const char *p_rx,
                     bool peer_first) {
        const std::string m =
            std::string(R"({"node": "m", "transmitter": ")") + m_tx + R"(", "receiver": ")" + m_rx + R"("})";
        const std::string p =
            std::string(R"({"node": "p", "transmitter": ")") + p_tx + R"(", "receiver": ")" + p_rx + R"("})";
        return std::string(R"({"name": ")") + name + R"(", "kind": "duplex", "ends": [)" +
               (peer_first ? p + "," + m : m + "," + p) + "]}";
    };
    std::string peer_modules;
    for (int i = 1; i <= 6; i++)
        peer_modules += (i > 1 ? "," : "") + std::string(R"({"name": "t)") + std::to_string(i) +
                        R"(", "kind": "pt_tx"}, {"name": "r)" + std::to_string(i) + R"(", "kind": "pt_rx"})";
    return std::string(R"({"name": "net", "attributes": {"duration": 2.0},
  "node_models": {
    "multi": {"modules": [
        {"name": "ip", "process model": "tm_ip"}, {"name": "ipx", "process model": "tm_ipx"},
        {"name": "arp"}, {"name": "mac"}, {"name": "mac2"}, {"name": "mac3"}, {"name": "mac4"}, {"name": "mac5"},
        {"name": "tx", "kind": "pt_tx"}, {"name": "rx", "kind": "pt_rx"},
        {"name": "tx2", "kind": "pt_tx"}, {"name": "rx2", "kind": "pt_rx"},
        {"name": "tx3", "kind": "pt_tx"}, {"name": "rx3", "kind": "pt_rx"},
        {"name": "rx4", "kind": "pt_rx"},
        {"name": "tx5a", "kind": "pt_tx"}, {"name": "rx5a", "kind": "pt_rx"},
        {"name": "tx5b", "kind": "pt_tx"}, {"name": "rx5b", "kind": "pt_rx"}],
      "streams": [)") +
           joined(multi) + R"(]},
    "peer": {"modules": [)" +
           peer_modules + R"(]},
    "radio": {"modules": [
        {"name": "ip", "process model": "tm_ip"}, {"name": "mac"}, )" +
           mt::radio_transceiver("ra_tx0", true) + "," + mt::radio_transceiver("ra_rx0", false) + "," +
           mt::radio_transceiver("ra_tx1", true) + "," + mt::radio_transceiver("ra_rx1", false) + "," +
           mt::radio_transceiver("ra_rx2", false) + R"(],
      "streams": [)" +
           joined(radio) + R"(]},
    )" + kProbeModel +
           R"(},
  "nodes": [{"name": "m", "model": "multi"}, {"name": "p", "model": "peer"}, {"name": "w", "model": "radio"},
            {"name": "probe", "model": "probe"}],
  "links": [)" +
           duplex("La", "tx", "rx", "t1", "r1", false) + "," + duplex("Lb", "tx2", "rx2", "t2", "r2", true) + "," +
           duplex("Lc", "tx3", "rx3", "t3", "r3", false) +
           R"(, {"name": "Ld", "kind": "simplex", "ends": [{"node": "p", "transmitter": "t4"}, {"node": "m", "receiver": "rx4"}]},)" +
           duplex("Le1", "tx5a", "rx5a", "t5", "r5", false) + "," + duplex("Le2", "tx5b", "rx5b", "t6", "r6", true) +
           "]}";
}

TEST_F(IpAutoAddrTrav, LinkInterfaceTableFollowsStreamsToIpButNeverThroughIpx) {
    run(node_walks(), [] {
        const PrgT_List *table = link_table_of(obj("m.ip"));
        // Outgoing links first, then the incoming one; -1 where no stream
        // path reaches IP or the only one passes the IPX module.
        EXPECT_EQ(table_text(table), (Texts{"La:2", "Lb:-1", "Lc:-1", "Le1:5", "Le2:5", "Ld:4"}));
        EXPECT_EQ(table_text(link_table_of(obj("p.ip"))), Texts{}) << "a node without IP has no process, no table";

        struct Case {
            const char *link;
            int result, index;
            const char *transceiver;
        };
        const Case cases[] = {
            {"La", -1, 2, "m.tx"},   // from the transmitter: the stream next to IP
            {"Lb", 0, -1, "m.tx2"},  // no stream path to IP
            {"Lc", 0, -1, "m.tx3"},  // only through IPX
            {"Ld", -1, 4, "m.rx4"},  // from the receiver: the stream into IP
            {"Le2", -1, 5, "m.tx5b"},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.link);
            int index = -9;
            EXPECT_EQ(ip3_interface_from_link(obj("m"), obj(c.link), &index), c.result);
            EXPECT_EQ(index, c.index);
            Objid transceiver = 0;
            EXPECT_EQ(ip3_transceiver_from_link(obj("m"), obj(c.link), &transceiver), -1);
            EXPECT_EQ(transceiver, obj(c.transceiver));
        }
        int index = -9;
        EXPECT_EQ(ip3_interface_from_link(obj("p"), obj("La"), &index), 0) << "p has no \"ip\" record";
        EXPECT_EQ(index, -1);
        Objid transceiver = 0;
        EXPECT_EQ(ip3_transceiver_from_link(obj("p"), obj("Ld"), &transceiver), -1);
        EXPECT_EQ(transceiver, obj("p.t4"));
        EXPECT_EQ(ip3_transceiver_from_link(obj("w"), obj("La"), &transceiver), 0) << "w is on no such link";
        EXPECT_EQ(transceiver, PRIMC_OBJID_INVALID);
        EXPECT_EQ(ip3_transceiver_from_link(obj("m"), obj("m.ip"), &transceiver), 0) << "not a link";

        // Lookups on the table: interface 5 owns two links.
        struct Lookup {
            int index, n;
            const char *link;
        };
        for (const Lookup &l : {Lookup{5, 0, "Le1"}, Lookup{5, 1, "Le2"}, Lookup{5, 2, nullptr}, Lookup{2, 0, "La"},
                                Lookup{2, 1, nullptr}, Lookup{7, 0, nullptr}}) {
            SCOPED_TRACE(std::to_string(l.index) + " " + std::to_string(l.n));
            EXPECT_EQ(ip3_link_iface_link_from_index(table, l.index, l.n), l.link ? obj(l.link) : PRIMC_OBJID_INVALID);
        }
        EXPECT_EQ(ip3_link_iface_link_count_from_index(table, 5), 2);
        EXPECT_EQ(ip3_link_iface_link_count_from_index(table, -1), 2);
        EXPECT_EQ(ip3_link_iface_link_count_from_index(table, 9), 0);
        EXPECT_EQ(ip3_link_iface_index_from_link(table, obj("Ld")), 4);
        EXPECT_EQ(ip3_link_iface_index_from_link(table, obj("m.ip")), -1);
        EXPECT_EQ(ip3_link_iface_entry_from_link(table, obj("Le2")),
                  static_cast<IpT_Link_Iface_Entry *>(prim_prg_list_access(table, 4)));
        EXPECT_EQ(ip3_link_iface_entry_from_link(nullptr, obj("La")), nullptr);
    });
}

TEST_F(IpAutoAddrTrav, RadioInterfaceTableHasOneEntryPerInterfaceReached) {
    run(node_walks(), [] {
        PrgT_List *radio = prim_prg_list_create();
        ip3_radio_iface_table_build(obj("w"), radio);
        EXPECT_EQ(table_text(radio), (Texts{"-:0", "-:1"})) << "ra_rx2 reaches index 1 again";
        int index = -9;
        EXPECT_EQ(ip3_interface_from_radio_transceiver(obj("w.ra_rx0"), &index), -1);
        EXPECT_EQ(index, 0);
        EXPECT_EQ(ip3_radio_iface_index_lookup(radio, 1), -1);
        EXPECT_EQ(ip3_radio_iface_index_lookup(radio, 2), 0);

        PrgT_List *none = prim_prg_list_create();
        ip3_radio_iface_table_build(obj("m"), none);
        EXPECT_EQ(prim_prg_list_size(none), 0) << "a node without radio transceivers";
        prim_prg_list_destroy(none);

        // The interface is a radio interface only when the table has it and
        // it is a row of the interface table.
        ip3_link_iface_entry_add(radio, PRIMC_OBJID_INVALID, 3);
        struct Case {
            int index, rows, expect;
        };
        for (const Case &c : {Case{0, 4, 1}, Case{1, 4, 1}, Case{3, 4, 1}, Case{3, 3, 0}, Case{2, 4, 0}, Case{-1, 4, 0},
                              Case{0, 0, 0}, Case{1, 1, 0}}) {
            SCOPED_TRACE(std::to_string(c.index) + " of " + std::to_string(c.rows));
            EXPECT_EQ(ip3_interface_is_radio_verify(radio, c.index, c.rows), c.expect);
        }
        ip3_link_iface_entry_add(radio, PRIMC_OBJID_INVALID, -1);
        EXPECT_EQ(ip3_interface_is_radio_verify(radio, -1, 4), 0) << "a negative index is no row";
        EXPECT_EQ(ip3_interface_is_radio_verify(nullptr, 0, 4), 0);
        table_free(radio);
    });
}

}  // namespace
