// Router device functions: the firewall's decisions on a table of datagrams
// (with the ports they yield, the datagram left as it came), latencies
// drawn again below 0.0 and the end of a latency that never stops drawing
// below it, the device predicates, the slot table and interface-slot map
// with their warnings, errors and prints, unreadable rows, and the reset
// that releases everything the package created.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ip_dgram_sup.h"
#include "ip_notif_log_support.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_devices.h"
#include "results.h"
#include "tcp_seg_sup.h"
#include "util.h"

namespace {

// ---- the network: subnet "campus" with one node per entry ----

struct Node {
    std::string name, attributes, ip_attributes;  // JSON members of the node model and of its "ip" module
};

// Builds the scenario text with one node model per node, named m_ plus the node name, and one ip
// module in each. The attribute texts are pasted unchanged between braces, so they must be
// comma-separated JSON members without outer braces or a trailing comma; an empty text gives {}.
// Names are not escaped either.
std::string network(const std::vector<Node> &nodes) {
    std::string models, members;
    for (const auto &n : nodes) {
        if (!models.empty()) models += ",", members += ",";
        models += "\"m_" + n.name + "\":{\"attributes\":{" + n.attributes +
                  "},\"modules\":[{\"name\":\"ip\",\"process model\":\"tm_hook\",\"attributes\":{" + n.ip_attributes +
                  "}}]}";
        members += "{\"name\":\"" + n.name + "\",\"model\":\"m_" + n.name + "\"}";
    }
    return R"({"name":"net","attributes":{"duration":1.0},"node_models":{)" + models +
           R"(},"subnets":[{"name":"campus","nodes":[)" + members + "]}]}";
}

// Goes up from the calling module to its node and on to the subnet, then looks the name up there.
// It therefore works from inside a module of a campus node, not before or after the run.
Objid node_named(const char *name) {
    Objid campus = prim_topo_parent(prim_topo_parent(prim_id_self()));
    return prim_id_from_name(campus, PRIMC_OBJTYPE_NODE, name);
}

Objid own_node() { return prim_topo_parent(prim_id_self()); }

bool is_ip_dgram(Packet *pk) {
    char format[PRIMC_NAME_SIZE];
    prim_pk_format(pk, format);
    return std::string(format) == IpC_Dgram_Format;
}

// A segment or datagram of the library's transport formats with its ports.
template <class Fields>
Packet *transport(const char *format, const char *field, int src, int dest, PrimT_Fd_Copy_Proc copy,
                  PrimT_Fd_Free_Proc free) {
    Packet *pk = prim_pk_create_fmt(format);
    // The structure is handed to the packet along with its copy and free procedures, so it must
    // come from the allocator that the free procedure expects and must not be released here. Of
    // its members, the two ports are set.
    auto *f = static_cast<Fields *>(prim_prg_mem_alloc(sizeof(Fields)));
    f->src_port = src;
    f->dest_port = dest;
    prim_pk_nfd_set(pk, field, f, copy, free, sizeof(Fields));
    return pk;
}
Packet *tcp(int src, int dest) {
    return transport<TcpT_Seg_Fields>(TcpC_Seg_Format, TcpC_Seg_Fields_Field, src, dest, tcp_seg_fdstruct_copy,
                                      tcp_seg_fdstruct_destroy);
}
Packet *udp(int src, int dest) {
    return transport<UdpT_Dgram_Fields>(UdpC_Dgram_Format, UdpC_Dgram_Fields_Field, src, dest, udp_dgram_fdstruct_copy,
                                        udp_dgram_fdstruct_destroy);
}

// A datagram of that protocol and fragment flag carrying data (may be NULL)
// and, for a last fragment, the whole datagram.
Packet *dgram(int protocol, int frag, Packet *data, Packet *whole = nullptr) {
    Packet *pk = prim_pk_create_fmt(IpC_Dgram_Format);
    IpT_Dgram_Fields *f = ip_dgram_fdstruct_create();
    f->protocol = protocol;
    f->frag = frag;
    prim_pk_nfd_set(pk, IpC_Dgram_Fields_Field, f, ip_dgram_fdstruct_copy, ip_dgram_fdstruct_destroy, sizeof *f);
    // A null argument leaves the field unset rather than storing null. The "no data" case depends
    // on this, and so does the last fragment, which carries the whole datagram but no data.
    if (data != nullptr) prim_pk_nfd_set(pk, IpC_Dgram_Data_Field, data);
    if (whole != nullptr) prim_pk_nfd_set(pk, IpC_Dgram_Whole_Field, whole);
    return pk;
}

// Runs body in the first node's ip module at its first invocation, with
// the library as a new simulation has it and the IP log handles created.
simk::RunResult run_in_device(const std::vector<Node> &nodes, const std::function<void()> &body,
                              simk::RunOptions *options = nullptr) {
    kt::std_library_register();
    const std::string first = nodes.front().name;
    // Every ip module of the scenario calls this hook, so the invocation number and the node name
    // together limit body to one run in the first node. Both captures are by value because the
    // hook stays registered after this function has returned.
    tm_hooks()["ip"] = [body, first](TmHookCtx &c) {
        char name[64] = "";
        prim_ima_obj_attr_text_get(own_node(), "name", name, sizeof name);
        if (c.invocation != 0 || first != name) return;
        kt::std_library_reset();
        ip_notif_log_handles_init();
        body();
    };
    // The caller's options survive except for scenario text, scenario path and library, which come
    // from the base options. With no options given, the other members keep their defaults, not
    // what options_for put in base.
    simk::RunOptions o = options != nullptr ? *options : simk::RunOptions{};
    simk::RunOptions base = kt::options_for(network(nodes));
    o.scenario_text = base.scenario_text;
    o.scenario_path = base.scenario_path;
    o.library = base.library;
    return simk::run(o);
}

std::vector<std::string> entries_on(Loghandle h) {
    std::vector<std::string> out;
    for (const auto &e : simk::log_entries())
        if (e.log_id == h.log_id) out.push_back(e.text);
    return out;
}

std::string proxy_row(const char *application, int deployed, const char *latency) {
    return std::string("{\"Application\":\"") + application +
           "\",\"Proxy Server Deployed\":" + std::to_string(deployed) + ",\"Latency (secs)\":\"" + latency + "\"}";
}

std::string proxy_info(const std::vector<std::string> &rows) {
    std::string text = "\"Proxy Server Information\":[";
    for (size_t i = 0; i < rows.size(); i++) text += (i ? "," : "") + rows[i];
    return text + "]";
}

// "fw": the first Http row refuses with 0.25 s, Email passes at once, and
// of the two "Other Applications" rows the last one decides (passes with
// 0.5 s). "ftp_only" has no "Other Applications" row.
const std::vector<Node> kFirewalls = {
    {"fw",
     proxy_info({proxy_row("Http", 0, "constant (0.25)"), proxy_row("Other Applications", 0, "constant (3)"),
                 proxy_row("Email", 1, "None"), proxy_row("Other Applications", 1, "constant (0.5)"),
                 proxy_row("Http", 1, "constant (9)")}),
     ""},
    {"ftp_only", proxy_info({proxy_row("Ftp", 1, "constant (0.1)")}), ""},
};

// The reset is nested inside the base fixture's own steps, last in SetUp and first in TearDown, so
// the library is released while whatever the base set up still stands.
class NmuDevices : public kt::KernelTest {
  protected:
    void SetUp() override {
        kt::KernelTest::SetUp();
        kt::std_library_reset();
    }
    void TearDown() override {
        kt::std_library_reset();
        kt::KernelTest::TearDown();
    }
};

// ---- application names ----

TEST(NmuDevicesNames, ApplicationNamesGiveTheirPorts) {
    // The result -8 marks "Other Applications" and -10 a name that matches nothing, which includes
    // the empty string and a null pointer. Both are negative, so neither can be mistaken for a
    // real port.
    const std::vector<std::pair<const char *, int>> cases = {
        {"Custom Application", 103},
        {"Database", 101},
        {"Email", 25},
        {"Ftp", 20},
        {"Http", 80},
        {"Print", 102},
        {"Remote Login", 23},
        {"Video Conferencing", 100},
        {"Voice", 104},
        {"Other Applications", -8},
        {"http", -10},  // names are compared exactly
        {"Http ", -10},
        {"", -10},
        {nullptr, -10},
    };
    for (const auto &[name, port] : cases)
        EXPECT_EQ(nmu_dv_port_from_application_name(name), port) << (name ? name : "(null)");
}

// ---- the firewall ----

TEST_F(NmuDevices, FirewallDecisionsAndThePortsTheyRestOn) {
    // build defers making the packet until the case is reached inside the running module, so that
    // no packet exists before the simulation does. src, dest and frag are what
    // nmu_dv_port_info_get should give; decision and latency are what the firewall should give for
    // the named table.
    struct Case {
        const char *what;
        std::function<Packet *()> build;
        int src, dest, frag;
        const char *table;
        int decision;
        double latency;
    };
    // The fw table makes the reason for a result visible in its latency. Ports 25 and 80 pass with
    // 0.0 through Email, while port 80 alone would be refused with 0.25, so the source port was
    // tried first. Port 21 has no row and gets 0.5 from the last "Other Applications" row, not 3
    // from the earlier one. Ports -10 and -9 stand for a source and destination that could not be
    // read; such a packet takes 0.5 as well, unless it is a fragment that is not the last, which
    // passes with 0.0.
    std::vector<Case> cases = {
        {"HTTP request to port 80", [] { return dgram(6, 0, tcp(5000, 80)); }, 5000, 80, 0, "fw", 0, 0.25},
        {"HTTP answer from port 80", [] { return dgram(6, 0, tcp(80, 5000)); }, 80, 5000, 0, "fw", 0, 0.25},
        {"the source port names the application first", [] { return dgram(6, 0, tcp(25, 80)); }, 25, 80, 0, "fw", 1,
         0.0},
        {"UDP of no application: the last Other Applications row", [] { return dgram(17, 0, udp(5000, 6000)); }, 5000,
         6000, 0, "fw", 1, 0.5},
        {"an application port without a row", [] { return dgram(6, 0, tcp(5000, 21)); }, 5000, 21, 0, "fw", 1, 0.5},
        {"ICMP passes", [] { return dgram(1, 0, udp(5000, 80)); }, 5000, 80, 0, "fw", 1, 0.0},
        {"port 520 passes", [] { return dgram(17, 0, udp(520, 30000)); }, 520, 30000, 0, "fw", 1, 0.0},
        {"port 179 passes", [] { return dgram(6, 0, tcp(40000, 179)); }, 40000, 179, 0, "fw", 1, 0.0},
        {"a fragment that is not the last passes", [] { return dgram(6, 1, tcp(5000, 80)); }, -10, -9, 1, "fw", 1, 0.0},
        {"the last fragment: ports of the whole datagram",
         [] { return dgram(6, 1, nullptr, dgram(6, 0, tcp(5000, 80))); }, 5000, 80, 0, "fw", 0, 0.25},
        {"no data", [] { return dgram(6, 0, nullptr); }, -10, -9, 0, "fw", 1, 0.5},
        {"data of another format", [] { return dgram(6, 0, prim_pk_create(800)); }, -10, -9, 0, "fw", 1, 0.5},
        {"not a datagram", [] { return tcp(5000, 80); }, -10, -9, 0, "fw", 1, 0.5},
        {"no Other Applications row: refused", [] { return dgram(17, 0, udp(5000, 6000)); }, 5000, 6000, 0, "ftp_only",
         0, 0.0},
        {"no row of the application: refused", [] { return dgram(6, 0, tcp(5000, 80)); }, 5000, 80, 0, "ftp_only", 0,
         0.0},
        {"the application's row", [] { return dgram(6, 0, tcp(5000, 20)); }, 5000, 20, 0, "ftp_only", 1, 0.1},
    };
    // The segment goes to port 80, which fw would refuse with 0.25 under TCP. Passing with 0.0
    // shows that the protocol settles the matter before the ports. The lambda copies protocol
    // because the loop variable is gone when build runs.
    for (int protocol : {81, 88, 180, 2, -2})
        cases.push_back({"a protocol every firewall passes", [protocol] { return dgram(protocol, 0, tcp(5000, 80)); },
                         5000, 80, 0, "fw", 1, 0.0});

    auto r = run_in_device(kFirewalls, [&] {
        PrgT_List *tables[2] = {nullptr, nullptr};
        nmu_dv_proxy_info_table_build(node_named("fw"), &tables[0]);
        nmu_dv_proxy_info_table_build(node_named("ftp_only"), &tables[1]);
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            Packet *pk = c.build();
            // Reading the ports of a datagram means getting at the packet inside it. The size and
            // the carried packet pointers are noted first, so a packet that was taken out and
            // lost, or put back as a copy, shows up at the end.
            const Pk_Size size_before = prim_pk_total_size_get(pk);
            Packet *data_before = nullptr, *whole_before = nullptr;
            const bool is_dgram = is_ip_dgram(pk);
            if (is_dgram) {
                prim_pk_nfd_access(pk, IpC_Dgram_Data_Field, &data_before);
                prim_pk_nfd_access(pk, IpC_Dgram_Whole_Field, &whole_before);
            }

            // None of these start values is expected in any case, so an output the function fails
            // to write shows up as a mismatch. The -7.0 below serves the same purpose.
            int src = 0, dest = 0, frag = -1;
            nmu_dv_port_info_get(pk, &src, &dest, &frag);
            EXPECT_EQ(src, c.src);
            EXPECT_EQ(dest, c.dest);
            EXPECT_EQ(frag, c.frag);

            double latency = -7.0;
            const int decision = nmu_dv_firewall_accept(pk, tables[std::string(c.table) == "fw" ? 0 : 1], &latency);
            EXPECT_EQ(decision != 0, c.decision != 0);
            EXPECT_DOUBLE_EQ(latency, c.latency);

            // The datagram leaves as it came: same size, same carried packets.
            EXPECT_EQ(prim_pk_total_size_get(pk), size_before);
            if (is_dgram) {
                Packet *data_after = nullptr, *whole_after = nullptr;
                prim_pk_nfd_access(pk, IpC_Dgram_Data_Field, &data_after);
                prim_pk_nfd_access(pk, IpC_Dgram_Whole_Field, &whole_after);
                EXPECT_EQ(data_after, data_before);
                EXPECT_EQ(whole_after, whole_before);
            }
            prim_pk_destroy(pk);
        }
    });
    EXPECT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
}

// A latency that draws below 0.0 is drawn again: every latency given out
// lies in [0, 1) although half the draws are negative.
TEST_F(NmuDevices, NegativeLatenciesAreDrawnAgain) {
    const std::vector<Node> nodes = {{"fw", proxy_info({proxy_row("Other Applications", 1, "uniform (-1, 1)")}), ""}};
    auto r = run_in_device(nodes, [] {
        PrgT_List *table = nullptr;
        nmu_dv_proxy_info_table_build(own_node(), &table);
        Packet *pk = dgram(17, 0, udp(5000, 6000));
        // Starts above the range of valid latencies, so the smallest of the 200 draws replaces it.
        // Without the redraw, the chance that none of them is negative would be one in 2 to the
        // power 200.
        double lowest = 1.0;
        for (int i = 0; i < 200; i++) {
            // Set below zero on each turn: if the call left it unwritten, lowest would drop to
            // -1.0 and the final check would fail.
            double latency = -1.0;
            EXPECT_NE(nmu_dv_firewall_accept(pk, table, &latency), 0);
            EXPECT_LT(latency, 1.0);
            lowest = std::min(lowest, latency);
        }
        EXPECT_GE(lowest, 0.0);
        prim_pk_destroy(pk);
    });
    EXPECT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
}

// A latency that never draws 0.0 or more would hold the check for ever:
// the run ends naming the row and its text.
TEST_F(NmuDevices, ALatencyThatStaysNegativeEndsTheRun) {
    // Ports 5000 and 6000 belong to no application, so the check falls to "Other Applications".
    // That row has index 1, counted from zero, which is the row number in the expected message.
    const std::vector<Node> nodes = {
        {"fw", proxy_info({proxy_row("Http", 1, "None"), proxy_row("Other Applications", 1, "constant (-2)")}), ""}};
    auto r = run_in_device(nodes, [] {
        PrgT_List *table = nullptr;
        nmu_dv_proxy_info_table_build(own_node(), &table);
        // Queued in the module, so that the end of the run destroys it.
        prim_subq_pk_insert(0, dgram(17, 0, udp(5000, 6000)), PRGC_LISTPOS_TAIL);
        double latency = 0.0;
        nmu_dv_firewall_accept(prim_subq_pk_access(0, PRGC_LISTPOS_HEAD), table, &latency);
        // Reached only if the firewall call comes back. The empty journal checked after the run
        // proves that it did not.
        kt::note("returned");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.fatal_lines,
              (std::vector<std::string>{
                  "Error in NMU devices package:",
                  "The \"Latency (secs)\" \"constant (-2)\" of row 1 of \"Proxy Server Information\" of campus.fw "
                  "drew a value below 0.0",
                  "1000 times in a row.", "Give the proxy latency a distribution that yields values of 0.0 or more."}));
    EXPECT_TRUE(tm_journal().empty());
}

// ---- device predicates ----

TEST_F(NmuDevices, DeviceKindsFromNodeAttributes) {
    // probe comes first so that its module runs the body; the other nodes are examined from
    // outside by name. fw gets the cache and latency attributes on top of its proxy rows, so one
    // node answers to three predicates.
    const std::vector<Node> nodes = {
        {"probe", "", ""},
        {"fw", kFirewalls[0].attributes + R"j(,"Cache Hit Rate":0.0,"Packet Latency (secs)":"constant (0.1)")j", ""},
        {"plain", "", ""},
        {"negative_cache", R"("Cache Hit Rate":-0.5)", ""},
    };
    auto r = run_in_device(nodes, [] {
        PrgT_List *table = nullptr;
        EXPECT_EQ(nmu_dv_device_is_firewall(node_named("fw"), &table), 1);
        ASSERT_NE(table, nullptr);
        std::vector<int> ports, deployed;
        for (int i = 0; i < prim_prg_list_size(table); i++) {
            auto *e = static_cast<NmuT_Dv_Proxy_Elem *>(prim_prg_list_access(table, i));
            ports.push_back(e->application_port);
            deployed.push_back(e->deployed);
        }
        // The table keeps the row order and the duplicates, so the choice between repeated rows is
        // left to the firewall check: there the first Http row and the last "Other Applications"
        // row win.
        EXPECT_EQ(ports, (std::vector<int>{80, -8, 25, -8, 80}));
        EXPECT_EQ(deployed, (std::vector<int>{0, 0, 1, 1, 1}));

        // A local list serves as a recognisable address. Were the pointer preset to null, a
        // function that cleared it could not be told from one that left it alone.
        PrgT_List sentinel;
        PrgT_List *untouched = &sentinel;
        EXPECT_EQ(nmu_dv_device_is_firewall(node_named("plain"), &untouched), 0);
        EXPECT_EQ(untouched, &sentinel) << "no table for a node that is no firewall";

        EXPECT_EQ(nmu_dv_device_is_cache_server(node_named("fw")), 1) << "a hit rate of 0.0 is a cache server";
        EXPECT_EQ(nmu_dv_device_is_cache_server(node_named("negative_cache")), 0);
        EXPECT_EQ(nmu_dv_device_is_cache_server(node_named("plain")), 0);
        EXPECT_EQ(nmu_dv_device_is_ipcloud(node_named("fw"), nullptr), 1);
        EXPECT_EQ(nmu_dv_device_is_ipcloud(node_named("plain"), nullptr), 0);
    });
    EXPECT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
}

// ---- slots ----

// Three slots over five interfaces: interface 1 is listed under slots 0
// and 2, interface 3 under none; the indexes 7 and -1 lie outside the node.
const char *kSlotInfo = R"("slot info":[
    {"Processor Speed":5000.0,"Buffer Capacity":1e6,"Interface List":[{"Interface Index":0},{"Interface Index":1}]},
    {"Processor Speed":2500,"Buffer Capacity":64000.0,"Interface List":[{"Interface Index":2},{"Interface Index":7}]},
    {"Processor Speed":100.0,"Buffer Capacity":8000.0,
     "Interface List":[{"Interface Index":1},{"Interface Index":4},{"Interface Index":-1}]}])";

// Reads the attribute from the module, not the node, since network puts the slot rows among the ip
// attributes. A failed read is reported with EXPECT because ASSERT cannot be used in a function
// that returns a value.
Objid own_slot_info() {
    int compound = PRIMC_OBJID_INVALID;
    EXPECT_NE(prim_ima_obj_attr_get(prim_id_self(), "slot info", &compound), 0);
    return compound;
}

TEST_F(NmuDevices, InterfaceSlotMapFirstSlotStandsAndUnslottedAreNamed) {
    std::vector<int> map;
    std::vector<std::string> odb;
    simk::RunOptions o;
    o.debug = true;
    o.odb_sink = [&odb](const std::string &line) { odb.push_back(line); };
    auto r = run_in_device(
        {{"router", "", kSlotInfo}},
        [&] {
            // Row by row: slot 0 takes interfaces 0 and 1, slot 1 takes 2 and skips 7, slot 2
            // finds 1 taken, takes 4 and skips -1. Interface 3 keeps the unassigned value -3, so
            // the map reads 0, 0, 1, -3, 2. The verify call hands back the same pointer it was
            // given.
            int *m = nmu_dv_iface_slot_map_create(own_slot_info(), 5);
            EXPECT_EQ(nmu_dv_iface_slot_map_verify(m, 5), m);
            map.assign(m, m + 5);
        },
        &o);
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    EXPECT_EQ(map, (std::vector<int>{0, 0, 1, -3, 2}));

    const auto warnings = entries_on(ip_config_warning_loghndl);
    ASSERT_EQ(warnings.size(), 1u) << "one warning for the interface listed twice, none for 7 and -1";
    EXPECT_NE(warnings[0].find("Interface number 1 has been assigned to\nmore than one slot.\n"
                               "The original slot number is 0.\nThe duplicate slot assignment is 2.\n"),
              std::string::npos)
        << warnings[0];
    const std::string lines = kt::joined(odb);
    EXPECT_NE(lines.find("Interface 1 has been already assigned to slot 0.\n"
                         "Its re-assignment to slot 2 is being ignored.\n"),
              std::string::npos)
        << lines;

    const auto errors = entries_on(ip_config_error_loghndl);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("\n[3]\n"), std::string::npos) << errors[0];
}

// Every unslotted interface is named, however long the list grows; a map
// with every interface slotted reports nothing.
TEST_F(NmuDevices, UnslottedListIsWrittenInFull) {
    std::string expected;
    // Ten one-digit, ninety two-digit and three hundred three-digit numbers make 1090 digits, and
    // 399 separators add 798, so the text has 1888 characters. The assertion after the loop keeps
    // the list beyond 1024 if the count is ever changed.
    for (int i = 0; i < 400; i++) expected += (i ? ", " : "") + std::to_string(i);
    ASSERT_GT(expected.size(), 1024u);
    auto r = run_in_device({{"router", "", ""}}, [] {
        // A fresh map has no interface assigned, so verify has to name all 400. The second map is
        // filled by hand and must add no entry, which is why one error is expected in total.
        nmu_dv_iface_slot_map_verify(nmu_dv_iface_slot_map_init(400), 400);
        int *full = nmu_dv_iface_slot_map_init(2);
        full[0] = 0;
        full[1] = 1;
        nmu_dv_iface_slot_map_verify(full, 2);
    });
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    const auto errors = entries_on(ip_config_error_loghndl);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("\n[" + expected + "]\n"), std::string::npos);
}

TEST_F(NmuDevices, SlotTableFromRowsAndPrints) {
    std::string out;
    auto r = run_in_device({{"router", "", kSlotInfo}}, [&] {
        PrgT_List *slots = prim_prg_list_create();
        nmu_dv_slot_table_build(slots, own_slot_info());
        ASSERT_EQ(prim_prg_list_size(slots), 3);
        const double speeds[] = {5000.0, 2500.0, 100.0}, capacities[] = {1e6, 64000.0, 8000.0};
        for (int i = 0; i < 3; i++) {
            auto *s = static_cast<NmuT_Dv_Slot_Elem *>(prim_prg_list_access(slots, i));
            EXPECT_EQ(s->processor_speed, speeds[i]);
            EXPECT_EQ(s->buffer_capacity, capacities[i]);
            EXPECT_EQ(s->busy, 0);
            ASSERT_NE(s->pk_list, nullptr);
            EXPECT_EQ(prim_prg_list_size(s->pk_list), 0);
            EXPECT_EQ(s->buffer_usage_pkts, 0.0);
            EXPECT_EQ(s->buffer_usage_bits, 0.0);
            EXPECT_EQ(s->count, 0);
        }
        auto *busy = static_cast<NmuT_Dv_Slot_Elem *>(prim_prg_list_access(slots, 1));
        busy->busy = 1;
        busy->buffer_usage_bits = 1200.0;
        busy->buffer_usage_pkts = 3.0;
        int *map = nmu_dv_iface_slot_map_create(own_slot_info(), 5);

        // An empty slot list prints the line saying that slot based processing is not in use, and
        // a null map prints nothing; hence the expected text ends with that line.
        PrgT_List *none = prim_prg_list_create();
        // Capture starts after the last assertion that can leave the body early, so it is not left
        // open.
        testing::internal::CaptureStdout();
        nmu_dv_slot_table_print(slots);
        nmu_dv_iface_slot_map_print(map, 5);
        nmu_dv_slot_table_print(none);
        nmu_dv_iface_slot_map_print(nullptr, 5);
        out = testing::internal::GetCapturedStdout();
        prim_prg_list_destroy(none);
        prim_prg_list_destroy(slots);
    });
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    EXPECT_EQ(out,
              "\n\n"
              "                   ***** Slot Information Table *****\n\n"
              "Slot        Processor          Buffer           Buffer Usage        Processor\n"
              "Index   Speed (pkts/sec)   Capacity (bits)   in bits     in pkts     Status\n"
              "-----   ----------------   ---------------   -------     -------    ---------\n"
              "   0           5000           1000000            0           0        Idle\n"
              "   1           2500             64000         1200           3        Busy\n"
              "   2            100              8000            0           0        Idle\n"
              "\n\n"
              "                   ** Interface-Slot Mapping Table **\n\n"
              "                    Interface Index   Asssigned Slot\n"
              "                    ---------------   --------------\n"
              "                           0                0\n"
              "                           1                0\n"
              "                           2                1\n"
              "                           3            unspecified\n"
              "                           4                2\n"
              "\n\n"
              "                   ***** Slot Information Table *****\n\n"
              "               --- Slot based processing is not in use ---\n");
}

// A row value that cannot be read ends the run naming the row, its
// compound attribute, the object and the attribute.
TEST_F(NmuDevices, UnreadableRowValuesEndTheRun) {
    struct Case {
        Node node;
        std::function<void()> body;
        std::string line;
    };
    // One value is text where a number is needed and the other, 2.5, is a number where an integer
    // is needed. The slot row hangs on the ip module and the proxy row on the node, so the
    // messages name campus.router.ip and campus.fw.
    const std::vector<Case> cases = {
        {{"router", "", R"("slot info":[{"Processor Speed":"fast","Buffer Capacity":1.0,"Interface List":[]}])"},
         [] { nmu_dv_slot_elem_create(prim_topo_child(own_slot_info(), PRIMC_OBJTYPE_COMPOUND_ROW, 0)); },
         "The attribute \"Processor Speed\" of row 0 of \"slot info\" of campus.router.ip cannot be read as a "
         "number."},
        {{"fw", proxy_info({R"j({"Application":"Ftp","Proxy Server Deployed":2.5,"Latency (secs)":"None"})j"}), ""},
         [] {
             PrgT_List *table = nullptr;
             nmu_dv_device_is_firewall(own_node(), &table);
         },
         "The attribute \"Proxy Server Deployed\" of row 0 of \"Proxy Server Information\" of campus.fw cannot be "
         "read as an integer."},
    };
    for (const auto &c : cases) {
        auto r = run_in_device({c.node}, [&c] {
            c.body();
            kt::note("returned");
        });
        EXPECT_EQ(r.status, 1) << r.error;
        EXPECT_EQ(r.fatal_lines, (std::vector<std::string>{"Error in NMU devices package:", c.line}));
        EXPECT_TRUE(tm_journal().empty());
        tm_reset();
    }
}

// ---- release ----

// Everything the package created goes with the library reset: slot
// elements with their lists and a packet still queued in one, maps, proxy
// tables with their elements.
TEST_F(NmuDevices, ResetReleasesEverythingThePackageCreated) {
    auto r = run_in_device({{"fw", kFirewalls[0].attributes, kSlotInfo}}, [] {
        // The handles are obtained by defining the pools again under the package's names. That
        // happens before the baselines are read, so whatever defining them allocates is already
        // counted in blocks0.
        Pmohandle slot_pool = prim_prg_pmo_define("Slot Info allocation block", sizeof(NmuT_Dv_Slot_Elem), 10);
        Pmohandle proxy_pool = prim_prg_pmo_define("Proxy Info allocation block", sizeof(NmuT_Dv_Proxy_Elem), 11);
        const int blocks0 = simk::mem_heap_blocks_in_use(), packets0 = simk::packets_in_use();
        const int slots0 = prim_prg_pmo_in_use(slot_pool), proxies0 = prim_prg_pmo_in_use(proxy_pool);

        PrgT_List *slots = prim_prg_list_create();
        nmu_dv_slot_table_build(slots, own_slot_info());
        auto *slot = static_cast<NmuT_Dv_Slot_Elem *>(prim_prg_list_access(slots, 0));
        // Nobody in the test destroys this packet, so the packet count returns to its baseline
        // through the reset alone.
        prim_prg_list_insert(slot->pk_list, prim_pk_create(100), PRGC_LISTPOS_TAIL);
        nmu_dv_iface_slot_map_verify(nmu_dv_iface_slot_map_create(own_slot_info(), 5), 5);
        PrgT_List *table = nullptr;
        ASSERT_EQ(nmu_dv_device_is_firewall(own_node(), &table), 1);
        prim_prg_list_destroy(slots);  // the caller's list; its elements are the package's
        // The list is gone, but its 3 slot elements are still in use, as are the 5 proxy elements,
        // one for each row of fw.
        EXPECT_EQ(prim_prg_pmo_in_use(slot_pool), slots0 + 3);
        EXPECT_EQ(prim_prg_pmo_in_use(proxy_pool), proxies0 + 5);

        // After this call slots, slot and table point to released memory, so the checks that
        // follow read counts alone. The heap count covers what the two pools do not show, such as
        // the interface-slot map.
        kt::std_library_reset();
        EXPECT_EQ(prim_prg_pmo_in_use(slot_pool), slots0);
        EXPECT_EQ(prim_prg_pmo_in_use(proxy_pool), proxies0);
        EXPECT_EQ(simk::packets_in_use(), packets0);
        EXPECT_EQ(simk::mem_heap_blocks_in_use(), blocks0);
    });
    EXPECT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
}

}  // namespace
