// The common IP route table: longest prefix, distance ties, duplicates,
// static rows, printing, custom protocol numbers, the simulation's dynamic
// routing protocol, next-hop resolution (custom major ports, loops), the
// local gateway, and redistribution into the stand-in routing protocol.
//
// The stand-in routing-protocol model lives in the model library, while the
// runs here load the test models: a "tm_hook" module hosts it, running the
// stand-in's exported entry points on its own state block for every
// interrupt the module receives, so the kernel's context (module, interrupt,
// ICI) is the hosting module's; the hosting process's release at the end of
// the run runs the stand-in's release on that block.
#include <dlfcn.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ip_cmn_rte_table.h"
#include "ip_notif_log_support.h"
#include "ip_rtab.h"
#include "ip_rte_proto_stub.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nato.h"
#include "nmu_pr.h"
#include "results.h"

extern "C" {
void ip_rte_proto_stub(void);
int ip_rte_proto_stub_init(void **block_out);
void ip_rte_proto_stub_release(void);
void ip_rte_proto_stub_svar(void *block, const char *name, void **addr_out);
}

namespace {

using mt::addr;

using mt::dotted;

// The port pair of routes that are not custom. Lookup and the static-row parser are expected to
// report the same value for such routes.
const IpT_Port_Info kNoPorts = {IpC_Port_Unspecified, IpC_Port_Unspecified};

// Counts the elements in use of a named pool. Name and size must match the table code's own pool,
// otherwise the count says nothing about its entries; the callers therefore pass the type's name
// with its sizeof.
int pool_in_use(const char *name, size_t size) { return prim_prg_pmo_in_use(prim_prg_pmo_define(name, size, 64)); }
int entries_in_use() { return pool_in_use("IpT_Cmn_Rte_Table_Entry", sizeof(IpT_Cmn_Rte_Table_Entry)); }
int tables_in_use() { return pool_in_use("IpT_Cmn_Rte_Table", sizeof(IpT_Cmn_Rte_Table)); }

// The log is copied after the run has ended, so tests check it outside the body. The member out
// stays empty unless run_in_sim was asked to capture.
struct RunOut {
    simk::RunResult result;
    std::vector<std::string> log;  // texts of the log entries
    std::string out;               // standard output
};

// Runs body in the begin-simulation invocation of a one-module node "a"
// (whose module attributes are `module_extra`), with the IP log handles and
// an "ip_table" holding `owned` addresses of the node.
RunOut run_in_sim(const std::function<void()> &body, const std::string &module_extra = "",
                  const std::string &sim_attrs = "", bool capture_stdout = false) {
    kt::std_library_register();
    tm_reset();
    // The hook holds body by reference, which works because kt::run finishes before run_in_sim
    // returns. The hook ignores later invocations, so body runs once per call.
    tm_hooks()["a"] = [&body](TmHookCtx &c) {
        if (c.invocation != 0) return;
        // The library is reset before the log handles and the address table are made, so that
        // nothing carried over from an earlier run in the same process affects this one.
        kt::std_library_reset();
        ip_notif_log_handles_init();
        NatoT_Table *t = nato_table_build_start("ip_table", 1);
        nato_table_address_register(t, (int)addr(10, 0, 0, 1), 0, prim_topo_parent(prim_id_self()));
        // The counts are compared with their values just before body instead of with zero. A body
        // must therefore destroy each table it creates and free each route it takes out of a list;
        // an early return from a failed ASSERT in it shows up here as well.
        const int tables0 = tables_in_use(), entries0 = entries_in_use();
        body();
        EXPECT_EQ(tables_in_use(), tables0) << "every table released";
        EXPECT_EQ(entries_in_use(), entries0) << "every route released";
    };
    kt::Scenario s;
    // module_extra is raw JSON text such as "attributes":{...}, handed to the scenario as it is,
    // and sim_attrs likewise for the simulation's attributes.
    s.module("a", "tm_hook", module_extra);
    s.extra_attributes = sim_attrs;
    RunOut o;
    if (capture_stdout) testing::internal::CaptureStdout();
    o.result = kt::run(s);
    if (capture_stdout) o.out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
    for (const auto &e : simk::log_entries()) o.log.push_back(e.text);
    return o;
}

struct Route {
    IpT_Address dest, mask, next_hop;
    int src_proto, admin_distance;
    IpT_Port_Info ports;
};

// Adds the routes with metric 1 and no source object. An add answers -1 when the route was taken
// and 0 when it was refused, so lists passed here must not contain a route the table regards as a
// duplicate.
void add_all(IpT_Cmn_Rte_Table *t, const std::vector<Route> &routes) {
    for (const auto &r : routes)
        EXPECT_EQ(Ip_Cmn_Rte_Table_Entry_Add(t, nullptr, r.dest, r.mask, r.next_hop, r.ports, 1, r.src_proto,
                                             r.admin_distance),
                  -1)
            << dotted(r.dest) << "/" << dotted(r.mask);
}

class IpCmnRteTable : public kt::KernelTest {};

// ---------------------------------------------------------------------
// Lookup
// ---------------------------------------------------------------------

struct LookupCase {
    // A result of 0 means no route was found; next_hop and src_proto are then not compared.
    const char *what;
    std::vector<Route> routes;
    IpT_Address dest;
    int result;
    IpT_Address next_hop;  // expected when found
    int src_proto;
};

const IpT_Address m8 = addr(255, 0, 0, 0), m16 = addr(255, 255, 0, 0), m0 = 0;
const IpT_Port_Info kPorts12 = {1, 2};

TEST_F(IpCmnRteTable, LongestPrefixThenDistanceThenEarliest) {
    const std::vector<LookupCase> cases = {
        {"masks win over distances",
         {{addr(10, 0, 0, 0), m8, addr(1, 0, 0, 8), 6, 110, kNoPorts},
          {addr(10, 1, 0, 0), m16, addr(1, 0, 0, 16), 6, 120, kNoPorts}},
         addr(10, 1, 2, 3),
         -1,
         addr(1, 0, 0, 16),
         6},
        {"outside the longer prefix the shorter answers",
         {{addr(10, 0, 0, 0), m8, addr(1, 0, 0, 8), 6, 110, kNoPorts},
          {addr(10, 1, 0, 0), m16, addr(1, 0, 0, 16), 6, 120, kNoPorts}},
         addr(10, 2, 0, 1),
         -1,
         addr(1, 0, 0, 8),
         6},
        {"custom 120 then 110: the smaller distance",
         {{addr(20, 0, 0, 0), m8, addr(2, 0, 0, 120), 100, 120, kPorts12},
          {addr(20, 0, 0, 0), m8, addr(2, 0, 0, 110), 100, 110, kPorts12}},
         addr(20, 9, 9, 9),
         -1,
         addr(2, 0, 0, 110),
         100},
        {"equal mask and distance: the first added",
         {{addr(30, 1, 0, 0), m16, addr(3, 0, 0, 1), 6, 0, kNoPorts},
          {addr(30, 1, 9, 9), m16, addr(3, 0, 0, 2), 6, 0, kNoPorts}},
         addr(30, 1, 4, 4),
         -1,
         addr(3, 0, 0, 1),
         6},
        {"the default route matches everything",
         {{0, m0, addr(4, 0, 0, 1), 6, 0, kNoPorts}},
         addr(99, 1, 2, 3),
         -1,
         addr(4, 0, 0, 1),
         6},
        {"the default route loses to any longer mask",
         {{0, m0, addr(4, 0, 0, 1), 6, 0, kNoPorts}, {addr(99, 0, 0, 0), m8, addr(4, 0, 0, 2), 6, 50, kNoPorts}},
         addr(99, 1, 2, 3),
         -1,
         addr(4, 0, 0, 2),
         6},
        {"masks compare unsigned: /1 beats /0",
         {{0, m0, addr(5, 0, 0, 1), 6, 0, kNoPorts},
          {addr(128, 0, 0, 0), addr(128, 0, 0, 0), addr(5, 0, 0, 2), 6, 0, kNoPorts}},
         addr(200, 1, 1, 1),
         -1,
         addr(5, 0, 0, 2),
         6},
        {"no match", {{addr(10, 0, 0, 0), m8, addr(1, 0, 0, 8), 6, 0, kNoPorts}}, addr(11, 0, 0, 1), 0, 0, 0},
    };
    run_in_sim([&] {
        for (const auto &c : cases) {
            // A new table for each case keeps the routes of one case from answering another's
            // lookup.
            IpT_Cmn_Rte_Table *t = ip_cmn_rte_table_create(prim_topo_parent(prim_id_self()));
            add_all(t, c.routes);
            // The start values are ones no route supplies, so an output that the lookup failed to
            // write, or wrote without a match, is noticed.
            IpT_Address next_hop = addr(7, 7, 7, 7);
            IpT_Port_Info ports = {-5, -5};
            int proto = -5;
            EXPECT_EQ(ip_cmn_rte_table_lookup(IpC_Rte_Lookup_Unused_Arg, t, c.dest, &next_hop, &ports, &proto),
                      c.result)
                << c.what;
            if (c.result == -1) {
                EXPECT_EQ(dotted(next_hop), dotted(c.next_hop)) << c.what;
                EXPECT_EQ(proto, c.src_proto) << c.what;
                // Protocol numbers from 100 up are custom and come back with their ports, here (1,
                // 2); the built-in ones report both ports as unspecified.
                const IpT_Port_Info want = c.src_proto >= 100 ? kPorts12 : kNoPorts;
                EXPECT_EQ(ports.major_port, want.major_port) << c.what;
                EXPECT_EQ(ports.minor_port, want.minor_port) << c.what;
            } else {
                EXPECT_EQ(next_hop, addr(7, 7, 7, 7)) << c.what << ": nothing written";
                EXPECT_EQ(proto, -5) << c.what;
            }
            ip_cmn_rte_table_destroy(t);
        }
    });
}

// ---------------------------------------------------------------------
// Adding, duplicates, update, delete, exists
// ---------------------------------------------------------------------

struct AddCase {
    const char *what;
    Route route;
    int expect;
};

TEST_F(IpCmnRteTable, DuplicatesUpdateDeleteExists) {
    const IpT_Address n10 = addr(10, 0, 0, 0), n20 = addr(20, 0, 0, 0);
    // With a static route at distance 0 for 10/8, another static and a RIP route at 120 are both
    // refused: for a built-in protocol the same network and mask are enough. A custom route is
    // refused only if the distance is equal too, so 90 is taken beside 0, and 110 beside 120,
    // while protocol 101 at 110 fails against protocol 100 at 110. Five of the nine adds succeed.
    const std::vector<AddCase> adds = {
        {"static", {n10, m8, addr(1, 1, 1, 1), 6, 0, kNoPorts}, -1},
        {"second static for the network", {n10, m8, addr(1, 1, 1, 2), 6, 0, kNoPorts}, 0},
        {"RIP for the same network", {n10, m8, addr(1, 1, 1, 3), 2, 120, kNoPorts}, 0},
        {"same network, other mask", {n10, m16, addr(1, 1, 1, 4), 2, 120, kNoPorts}, -1},
        {"custom at another distance than the static", {n10, m8, addr(1, 1, 1, 5), 100, 90, kPorts12}, -1},
        {"custom 120", {n20, m8, addr(2, 2, 2, 1), 100, 120, kPorts12}, -1},
        {"custom 110", {n20, m8, addr(2, 2, 2, 2), 100, 110, kPorts12}, -1},
        {"custom 110 again (other custom protocol)", {n20, m8, addr(2, 2, 2, 3), 101, 110, kPorts12}, 0},
        {"OSPF after the customs", {n20, m8, addr(2, 2, 2, 4), 1, 110, kNoPorts}, 0},
    };
    run_in_sim([&] {
        IpT_Cmn_Rte_Table *t = ip_cmn_rte_table_create(prim_topo_parent(prim_id_self()));
        EXPECT_EQ(t->enabled_protocols, 0);
        EXPECT_EQ(t->ready_protocols, 0);
        EXPECT_EQ(t->rip_process_record, nullptr);
        EXPECT_EQ(t->bgp_process_record, nullptr);
        // The address of the case serves as the source object, so the loop has to go by reference:
        // the first route's pointer is compared with &adds[0] further down.
        for (const auto &a : adds)
            EXPECT_EQ(Ip_Cmn_Rte_Table_Entry_Add(t, (void *)&a, a.route.dest, a.route.mask, a.route.next_hop,
                                                 a.route.ports, 3, a.route.src_proto, a.route.admin_distance),
                      a.expect)
                << a.what;
        // This is the table's own list and not a copy. After the deletions below, the same pointer
        // reports the smaller sizes.
        PrgT_List *routes = ip_cmn_rte_table_route_list_get(t);
        ASSERT_EQ(prim_prg_list_size(routes), 5);
        // Insertion order, fields and redistribution bits.
        const IpT_Address next_hops[] = {addr(1, 1, 1, 1), addr(1, 1, 1, 4), addr(1, 1, 1, 5), addr(2, 2, 2, 1),
                                         addr(2, 2, 2, 2)};
        for (int i = 0; i < 5; i++) {
            auto *r = (IpT_Cmn_Rte_Table_Entry *)prim_prg_list_access(routes, i);
            EXPECT_EQ(r->next_hop, next_hops[i]) << i;
            EXPECT_EQ(r->metric, 3);
            EXPECT_EQ(r->insert_time, 0.0);
            // A custom route starts with all bits set, as if it had already gone to each protocol;
            // the others start at 0, and stay there because no protocol is enabled in this table.
            EXPECT_EQ(r->redist_bits, ip_cmn_rte_table_entry_src_proto_get(r) >= 100 ? -1 : 0) << i;
        }
        auto *first = (IpT_Cmn_Rte_Table_Entry *)prim_prg_list_access(routes, 0);
        EXPECT_EQ(ip_cmn_rte_table_entry_src_obj_ptr_get(first), (void *)&adds[0]);

        // The two forms of the check answer differently: the one with a distance gives 1 for a
        // hit, the one without gives -1, and both give 0 for a miss. For 10/8 at distance 120 the
        // first finds nothing, as the RIP route was refused, while the second still finds the
        // network.
        struct ExistsCase {
            IpT_Address dest, mask;
            int distance, exists3, exists2;
        };
        for (const auto &e : std::vector<ExistsCase>{{n10, m8, 0, 1, -1},
                                                     {n10, m8, 90, 1, -1},
                                                     {n10, m8, 120, 0, -1},
                                                     {n20, m8, 110, 1, -1},
                                                     {n20, m16, 110, 0, 0}}) {
            EXPECT_EQ(Ip_Cmn_Rte_Table_Entry_Exists(t, e.dest, e.mask, e.distance), e.exists3) << dotted(e.dest);
            EXPECT_EQ(ip_cmn_rte_table_entry_exists(t, e.dest, e.mask), e.exists2) << dotted(e.dest);
        }

        // Update: two matching routes are both updated and answer 0.
        EXPECT_EQ(Ip_Cmn_Rte_Table_Entry_Update(t, n20, m8, 100, 42), 0);
        EXPECT_EQ(((IpT_Cmn_Rte_Table_Entry *)prim_prg_list_access(routes, 3))->metric, 42);
        EXPECT_EQ(((IpT_Cmn_Rte_Table_Entry *)prim_prg_list_access(routes, 4))->metric, 42);
        // An answer of -1 means exactly one route was updated. Zero covers both no match and
        // several, so it does not tell a caller that the table is unchanged: above, two metrics
        // became 42 with the answer 0.
        EXPECT_EQ(Ip_Cmn_Rte_Table_Entry_Update(t, n10, m8, 6, 7), -1);
        EXPECT_EQ(first->metric, 7);
        EXPECT_EQ(Ip_Cmn_Rte_Table_Entry_Update(t, n10, m8, 2, 7), 0) << "no RIP route for it";

        // Delete removes the first match only.
        EXPECT_EQ(Ip_Cmn_Rte_Table_Entry_Delete(t, n20, m8, 100), -1);
        ASSERT_EQ(prim_prg_list_size(routes), 4);
        // The route at distance 120 was added first and is the one removed, so the 110 route moves
        // up from position 4 to 3.
        EXPECT_EQ(((IpT_Cmn_Rte_Table_Entry *)prim_prg_list_access(routes, 3))->next_hop, addr(2, 2, 2, 2));
        EXPECT_EQ(Ip_Cmn_Rte_Table_Entry_Delete(t, n20, m8, 101), 0);
        EXPECT_EQ(Ip_Cmn_Rte_Table_Entry_Delete(t, n20, m8, 100), -1);
        EXPECT_EQ(Ip_Cmn_Rte_Table_Entry_Delete(t, n20, m8, 100), 0);
        EXPECT_EQ(prim_prg_list_size(routes), 3);

        // A route taken out of the list is freed by its owner.
        auto *out = (IpT_Cmn_Rte_Table_Entry *)prim_prg_list_remove(routes, 0);
        EXPECT_EQ(ip_cmn_rte_table_entry_free(out), -1);
        ip_cmn_rte_table_destroy(t);
    });
}

// ---------------------------------------------------------------------
// Static routes from the "static routing table" attribute
// ---------------------------------------------------------------------

TEST_F(IpCmnRteTable, StaticRowsFirstRowForANetworkWins) {
    const std::string rows =
        R"("attributes":{"static routing table":[)"
        R"({"Destination Address":"10.1.2.3","Subnet Mask":"255.255.0.0","Next Hop":"10.0.0.254"},)"
        R"({"Destination Address":"192.168.5.7","Subnet Mask":"0.0.0.0","Next Hop":"10.0.0.253"},)"
        R"({"Destination Address":"10.1.0.0","Subnet Mask":"255.255.0.0","Next Hop":"10.0.0.99"},)"
        R"({"Destination Address":"172.16.0.0","Subnet Mask":"0.0.0.0","Next Hop":"10.0.0.252"}]})";
    struct Want {
        IpT_Address dest, mask, next_hop;
    };
    const std::vector<Want> want = {{addr(10, 1, 0, 0), m16, addr(10, 0, 0, 254)},
                                    {addr(192, 168, 5, 0), addr(255, 255, 255, 0), addr(10, 0, 0, 253)},
                                    {addr(172, 16, 0, 0), m16, addr(10, 0, 0, 252)}};
    run_in_sim(
        [&] {
            // The attribute is compound, so reading it yields the id of an object that holds the
            // rows; the parser is given that id.
            int compound = PRIMC_OBJID_INVALID;
            ASSERT_NE(prim_ima_obj_attr_get(prim_id_self(), "static routing table", &compound), 0);
            IpT_Cmn_Rte_Table *t = ip_cmn_rte_table_create(prim_topo_parent(prim_id_self()));
            EXPECT_EQ(ip_rte_table_parse(compound, t), -1);
            PrgT_List *routes = ip_cmn_rte_table_route_list_get(t);
            ASSERT_EQ(prim_prg_list_size(routes), (int)want.size());
            for (size_t i = 0; i < want.size(); i++) {
                auto *r = (IpT_Cmn_Rte_Table_Entry *)prim_prg_list_access(routes, (int)i);
                EXPECT_EQ(dotted(r->dest), dotted(want[i].dest)) << i;
                EXPECT_EQ(dotted(r->mask), dotted(want[i].mask)) << i;
                EXPECT_EQ(dotted(r->next_hop), dotted(want[i].next_hop)) << i;
                EXPECT_EQ(r->src_proto, IpC_Rte_Static);
                EXPECT_EQ(r->admin_distance, 0);
                EXPECT_EQ(r->metric, 0);
                EXPECT_EQ(r->src_obj_ptr, nullptr);
                EXPECT_EQ(r->port_info.major_port, IpC_Port_Unspecified);
                EXPECT_EQ(r->port_info.minor_port, IpC_Port_Unspecified);
            }
            ip_cmn_rte_table_destroy(t);
        },
        rows);
}

// ---------------------------------------------------------------------
// Printing
// ---------------------------------------------------------------------

TEST_F(IpCmnRteTable, PrintedTable) {
    // The header is expected twice, since the table is printed once empty and once with its four
    // routes, and an empty table prints the header too.
    const std::string header =
        "\tDestination\t      Mask\t     Next Hop\t      Port Info\tMetric\tAdmin Distance\tProtocol\tIns. Time\n"
        "\t-----------\t      ----\t     --------\t      ---------\t------\t--------------\t--------\t---------\n";
    RunOut o = run_in_sim(
        [] {
            IpT_Cmn_Rte_Table *t = ip_cmn_rte_table_create(prim_topo_parent(prim_id_self()));
            EXPECT_EQ(ip_cmn_rte_table_print(t), -1);
            // The protocol column depends on this registration: the id it returns is printed as
            // my_igp, whereas 50 below is neither built in nor registered and prints as invalid.
            const int id = Ip_Cmn_Rte_Table_Custom_Rte_Protocol_Register("my_igp");
            Ip_Cmn_Rte_Table_Entry_Add(t, nullptr, addr(10, 0, 0, 0), m8, addr(10, 0, 0, 1), kNoPorts, 3, 6, 0);
            Ip_Cmn_Rte_Table_Entry_Add(t, nullptr, addr(20, 0, 0, 0), m8, addr(10, 0, 0, 2), {1, 2}, 4, id, 90);
            Ip_Cmn_Rte_Table_Entry_Add(t, nullptr, addr(30, 0, 0, 0), m8, addr(10, 0, 0, 3), kNoPorts, 5, 2, 120);
            Ip_Cmn_Rte_Table_Entry_Add(t, nullptr, addr(40, 0, 0, 0), m8, addr(10, 0, 0, 4), kNoPorts, 6, 50, 1);
            ip_cmn_rte_table_print(t);
            ip_cmn_rte_table_destroy(t);
        },
        "", "", true);
    const std::string want =
        header + "\n\t\t\tZERO ENTRIES IN THE IP ROUTE TABLE.\n" + header +
        "\t 10.0.0.0\t  255.0.0.0\t     10.0.0.1\tNot Used\t\t3\t0\tSTATIC\t\t0.000000\n"
        "\t 20.0.0.0\t  255.0.0.0\t     10.0.0.2\t(1, 2)\t\t4\t90\tmy_igp\t\t0.000000\n"
        "\t 30.0.0.0\t  255.0.0.0\t     10.0.0.3\tNot Used\t\t5\t120\tRIP\t\t0.000000\n"
        "\t 40.0.0.0\t  255.0.0.0\t     10.0.0.4\tNot Used\t\t6\t1\tINVALID ROUTING PROTOCOL\t\t0.000000\n";
    EXPECT_EQ(o.out, want);
}

// With the trace label on, adding and deleting trace the route; STATIC is
// not named in traces.
TEST_F(IpCmnRteTable, AddAndDeleteTraces) {
    // The sink and the hook have no captures, so the collected lines are static, and being static
    // they must be cleared before the run.
    static std::vector<std::string> odb;
    odb.clear();
    kt::std_library_register();
    tm_reset();
    tm_hooks()["a"] = [](TmHookCtx &c) {
        if (c.invocation != 0) return;
        kt::std_library_reset();
        IpT_Cmn_Rte_Table *t = ip_cmn_rte_table_create(prim_topo_parent(prim_id_self()));
        Ip_Cmn_Rte_Table_Entry_Add(t, nullptr, addr(10, 0, 0, 0), m8, addr(10, 0, 0, 1), kNoPorts, 3, 6, 0);
        Ip_Cmn_Rte_Table_Entry_Add(t, nullptr, addr(20, 0, 0, 0), m8, addr(10, 0, 0, 2), kNoPorts, 4, 1, 110);
        Ip_Cmn_Rte_Table_Entry_Delete(t, addr(20, 0, 0, 0), m8, 1);
        ip_cmn_rte_table_destroy(t);
    };
    // The run is set up by hand instead of through run_in_sim, because the trace label and the
    // sink have to be put into the run options.
    auto o = kt::options_for(kt::Scenario().module("a").text());
    o.trace_labels = {"ip_cmn_rte_table"};
    o.odb_sink = [](const std::string &line) { odb.push_back(line); };
    auto r = simk::run(o);
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    const std::string all = kt::joined(odb);
    const char *lines[] = {
        "Adding the following route to the Common IP Routing Table:",
        "Dest |10.0.0.0|, Mask |255.0.0.0|, Next Hop |10.0.0.1|, O/P Intf. |2147483646|, Metric |3| and Src. "
        "Proto. |INVALID ROUTING PROTOCOL|.",
        "Dest |20.0.0.0|, Mask |255.0.0.0|, Next Hop |10.0.0.2|, O/P Intf. |2147483646|, Metric |4| and Src. "
        "Proto. |OSPF|.",
        "Deleting the following route to the Common IP Routing Table:",
    };
    // Each search starts where the previous text was found, so the texts must appear in this
    // order; other lines may stand between them.
    size_t pos = 0;
    for (const char *l : lines) {
        size_t at = all.find(l, pos);
        EXPECT_NE(at, std::string::npos) << l << "\n--- in ---\n" << all;
        if (at != std::string::npos) pos = at;
    }
}

// ---------------------------------------------------------------------
// Custom protocol numbers and the simulation's dynamic routing protocol
// ---------------------------------------------------------------------

TEST_F(IpCmnRteTable, CustomProtocolIdsFrom100) {
    // The second round expects the same answers as the first: "alpha" is unknown at the start and
    // numbering begins at 100 again. Registrations must therefore not outlive a simulation,
    // although both rounds run in one process.
    for (int run = 0; run < 2; run++) {
        run_in_sim([] {
            EXPECT_EQ(ip_cmn_rte_table_custom_rte_protocol_id_get("alpha"), -1) << "nothing before the first";
            EXPECT_EQ(ip_cmn_rte_table_custom_rte_protocol_label_get(100), nullptr);
            struct Reg {
                const char *label;
                int id;
            };
            for (const auto &r : std::vector<Reg>{{"alpha", 100}, {"beta", 101}, {"alpha", 100}, {"gamma", 102}})
                EXPECT_EQ(Ip_Cmn_Rte_Table_Custom_Rte_Protocol_Register(r.label), r.id) << r.label;
            // An array has an address of its own, unlike a literal that might be shared, so a
            // comparison of pointers in place of text would give "beta" a new id.
            char label[] = "beta";
            EXPECT_EQ(Ip_Cmn_Rte_Table_Custom_Rte_Protocol_Register(label), 101) << "compared as text";
            EXPECT_EQ(ip_cmn_rte_table_custom_rte_protocol_id_get("gamma"), 102);
            EXPECT_EQ(ip_cmn_rte_table_custom_rte_protocol_id_get("delta"), -1);
            EXPECT_STREQ(ip_cmn_rte_table_custom_rte_protocol_label_get(101), "beta");
            // Both calls must return the same pointer, which would fail if the label were copied
            // for each caller.
            EXPECT_EQ(ip_cmn_rte_table_custom_rte_protocol_label_get(101),
                      ip_cmn_rte_table_custom_rte_protocol_label_get(101))
                << "the stored label";
            EXPECT_EQ(ip_cmn_rte_table_custom_rte_protocol_label_get(103), nullptr);
        });
    }
}

// expect is the number answered for the attribute's text. A custom name gives its registered id,
// 101 in these cases because "other" takes 100 first; an unregistered name gives -99, the same as
// the default, though its text is still copied to the buffer.
struct DynCase {
    const char *attr;  // "" for no attribute
    bool register_custom;
    int expect;
    const char *text;
};

TEST_F(IpCmnRteTable, DynamicRoutingProtocolOfTheSimulation) {
    const std::vector<DynCase> cases = {
        {"", false, -99, "Default"},  {"Default", false, -99, "Default"}, {"RIP", false, 0, "RIP"},
        {"IGRP", false, 1, "IGRP"},   {"OSPF", false, 2, "OSPF"},         {"BGP", false, 3, "BGP"},
        {"EIGRP", false, 4, "EIGRP"}, {"my_igp", true, 101, "my_igp"},    {"my_igp", false, -99, "my_igp"},
    };
    for (const auto &c : cases) {
        // An empty attr leaves the attribute out of the scenario altogether, which is a different
        // case from setting it to "Default".
        const std::string attrs = *c.attr ? std::string("\"IP Dynamic Routing Protocol\":\"") + c.attr + "\"" : "";
        run_in_sim(
            [&] {
                if (c.register_custom) {
                    Ip_Cmn_Rte_Table_Custom_Rte_Protocol_Register("other");
                    Ip_Cmn_Rte_Table_Custom_Rte_Protocol_Register("my_igp");
                }
                char buf[32] = "untouched";
                EXPECT_EQ(ip_dyn_rte_protocol_obtain(NMU_TEXT_BUF(buf)), c.expect) << c.attr;
                EXPECT_STREQ(buf, c.text);
                // The second buffer is there to show that the answer is now remembered: the number
                // comes back the same, but the text is written by the first call of a simulation
                // only.
                char again[32] = "untouched";
                EXPECT_EQ(ip_dyn_rte_protocol_obtain(NMU_TEXT_BUF(again)), c.expect) << "stored";
                EXPECT_STREQ(again, "untouched") << "later calls leave the buffer alone";
            },
            "", attrs);
    }
    // A buffer too small for the text gets it cut, never overrun.
    run_in_sim(
        [] {
            // Five bytes hold four characters and the terminator, hence "EIGR". The number is
            // still 4, so the protocol is recognized from the full text and not from the shortened
            // one.
            char small[5];
            EXPECT_EQ(ip_dyn_rte_protocol_obtain(NMU_TEXT_BUF(small)), 4);
            EXPECT_STREQ(small, "EIGR");
        },
        "", "\"IP Dynamic Routing Protocol\":\"EIGRP\"");
    run_in_sim([] {
        IpT_Dyn_Rte_Info *info = ip_dyn_rte_info_create();
        ASSERT_NE(info, nullptr);
        // The three words are combined with OR, so a single nonzero bit in one of them makes the
        // check fail.
        EXPECT_EQ(info->word0 | info->word1 | info->word2, 0);
        prim_prg_mem_free(info);
    });
}

// ---------------------------------------------------------------------
// Next hop to output interface
// ---------------------------------------------------------------------

struct Intf {
    // index is the number that a custom route's major port refers to. It is separate from the
    // position in the interface list, and the tests make the two differ on purpose.
    int index;
    IpT_Address address, mask;
    int stream;
};

// Builds one interface per entry and appends it, so list position i, given[i] and the returned
// element i are the same interface. The list keeps plain pointers; the caller has to pass both the
// list and the vector to free_intfs.
std::vector<IpT_Interface_Info *> make_intfs(PrgT_List *list, const std::vector<Intf> &given) {
    std::vector<IpT_Interface_Info *> made;
    for (const auto &s : given) {
        auto *i = new IpT_Interface_Info{};
        i->index = s.index;
        i->addr_range = ip_address_range_create(s.address, s.mask);
        i->output_stream = s.stream;
        prim_prg_list_insert(list, i, PRGC_LISTPOS_TAIL);
        made.push_back(i);
    }
    return made;
}

// Each address range was allocated separately and is destroyed before the interface that points to
// it. The list is destroyed as well, so the caller must not use it afterwards.
void free_intfs(PrgT_List *list, std::vector<IpT_Interface_Info *> &made) {
    for (auto *i : made) {
        ip_address_range_destroy(i->addr_range);
        delete i;
    }
    made.clear();
    prim_prg_list_destroy(list);
}

// The answer is the interface's output stream, or -1 when no interface can be reached; pos and
// resolved are then placeholders and are not compared.
struct FwdCase {
    const char *what;
    IpT_Address next_hop;
    int src_proto;
    IpT_Port_Info ports;
    int stream;                                 // answer
    int pos;                                    // list position written (when stream != -1)
    IpT_Address resolved;                       // next hop after the search (when stream != -1)
    int major_port_errors, major_port_invalid;  // log entries written
};

TEST_F(IpCmnRteTable, NextHopToOutputInterface) {
    // List positions 0 and 1 hold interfaces of index 1 and 0.
    const std::vector<Intf> intfs = {{1, addr(10, 0, 1, 1), addr(255, 255, 255, 0), 11},
                                     {0, addr(10, 0, 0, 1), addr(255, 255, 255, 0), 10}};
    const std::vector<Route> routes = {
        {addr(50, 0, 0, 0), m8, addr(10, 0, 1, 7), 6, 0, kNoPorts},  // to an interface
        {addr(51, 0, 0, 0), m8, addr(50, 1, 1, 1), 6, 0, kNoPorts},  // two steps
        {addr(60, 0, 0, 0), m8, addr(70, 0, 0, 1), 6, 0, kNoPorts},  // loop 60 -> 70 -> 60
        {addr(70, 0, 0, 0), m8, addr(60, 0, 0, 1), 6, 0, kNoPorts},
        {addr(80, 0, 0, 0), m8, addr(80, 0, 0, 1), 6, 0, kNoPorts},  // resolves to itself
        {addr(90, 0, 0, 0), m8, addr(91, 0, 0, 1), 6, 0, kNoPorts},  // 91 -> 92 -> 90 -> 91 ...
        {addr(91, 0, 0, 0), m8, addr(92, 0, 0, 1), 6, 0, kNoPorts},
        {addr(92, 0, 0, 0), m8, addr(90, 0, 0, 1), 6, 0, kNoPorts},
        {addr(55, 0, 0, 0), m8, addr(10, 0, 0, 9), 100, 0, {0, 3}},  // custom by major port
    };
    const std::vector<FwdCase> cases = {
        {"on an interface's network", addr(10, 0, 0, 5), 6, kNoPorts, 10, 1, addr(10, 0, 0, 5), 0, 0},
        {"through one route", addr(50, 2, 3, 4), 6, kNoPorts, 11, 0, addr(10, 0, 1, 7), 0, 0},
        {"through two routes", addr(51, 0, 0, 9), 6, kNoPorts, 11, 0, addr(10, 0, 1, 7), 0, 0},
        {"no route", addr(99, 0, 0, 1), 6, kNoPorts, -1, 0, 0, 0, 0},
        {"a loop of two ends", addr(60, 0, 0, 5), 6, kNoPorts, -1, 0, 0, 0, 0},
        {"a next hop resolving to itself ends", addr(80, 0, 0, 1), 6, kNoPorts, -1, 0, 0, 0, 0},
        {"a loop of three ends", addr(90, 0, 0, 5), 6, kNoPorts, -1, 0, 0, 0, 0},
        {"custom with a minor port: by major port", addr(99, 9, 9, 9), 100, {0, 3}, 10, 1, addr(99, 9, 9, 9), 0, 0},
        {"custom major port 1", addr(99, 9, 9, 9), 100, {1, 0}, 11, 0, addr(99, 9, 9, 9), 0, 0},
        {"custom with an absent major port", addr(10, 0, 0, 5), 100, {2, 0}, -1, 0, 0, 0, 1},
        {"custom without a minor port on another interface",
         addr(10, 0, 0, 5),
         100,
         {1, IpC_Port_Unspecified},
         10,
         1,
         addr(10, 0, 0, 5),
         1,
         0},
        {"custom without a minor port on its interface",
         addr(10, 0, 0, 5),
         100,
         {0, IpC_Port_Unspecified},
         10,
         1,
         addr(10, 0, 0, 5),
         0,
         0},
        {"a custom route on the way selects by its major port", addr(55, 1, 1, 1), 6, kNoPorts, 10, 1,
         addr(10, 0, 0, 9), 0, 0},
    };
    for (const auto &c : cases) {
        RunOut o = run_in_sim([&] {
            // The registration makes 100 a known custom protocol, the number that the cases and
            // the 55/8 route use.
            ASSERT_EQ(Ip_Cmn_Rte_Table_Custom_Rte_Protocol_Register("my_igp"), 100);
            IpT_Cmn_Rte_Table *t = ip_cmn_rte_table_create(prim_topo_parent(prim_id_self()));
            add_all(t, routes);
            PrgT_List *list = prim_prg_list_create();
            auto made = make_intfs(list, intfs);
            // The call takes these by address and moves next_hop along as routes are followed, so
            // each case is copied into locals first.
            IpT_Address next_hop = c.next_hop;
            int pos = -7, proto = c.src_proto;
            IpT_Interface_Info *intf = nullptr;
            IpT_Port_Info ports = c.ports;
            EXPECT_EQ(ip_rte_dgram_fwding_parameters_obtain(t, list, &next_hop, &pos, &intf, &ports, &proto), c.stream)
                << c.what;
            if (c.stream != -1) {
                EXPECT_EQ(pos, c.pos) << c.what;
                EXPECT_EQ(intf, made[(size_t)c.pos]) << c.what;
                EXPECT_EQ(dotted(next_hop), dotted(c.resolved)) << c.what;
            }
            free_intfs(list, made);
            ip_cmn_rte_table_destroy(t);
        });
        int errors = 0, invalid = 0;
        for (const auto &text : o.log) {
            if (text.find("could not\n be reached on the major port") != std::string::npos) errors++;
            if (text.find("is invalid\n on the node.") != std::string::npos) invalid++;
        }
        EXPECT_EQ(errors, c.major_port_errors) << c.what;
        EXPECT_EQ(invalid, c.major_port_invalid) << c.what;
        // The total must equal the two expected kinds together, so an entry of some other kind
        // also fails the case.
        EXPECT_EQ(o.log.size(), (size_t)(c.major_port_errors + c.major_port_invalid)) << c.what;
        if (c.major_port_invalid) {
            EXPECT_NE(o.log[0].find("[2]"), std::string::npos) << o.log[0];
        }
    }
}

// ---------------------------------------------------------------------
// Local gateway
// ---------------------------------------------------------------------

IpT_Address g_gateway_of_second(IpT_Address a, IpT_Address) {
    return a == addr(10, 0, 1, 1) ? addr(10, 0, 1, 254) : IpC_Address_Invalid;
}

TEST_F(IpCmnRteTable, LocalGateway) {
    struct GwCase {
        const char *what;
        std::vector<Intf> intfs;
        IpT_Known_Gateway_Proc proc;
        // result is -1 when a gateway was found and 0 otherwise. The multi-homed warning depends
        // on the number of interfaces and not on the outcome: it is expected with two interfaces
        // both on success and on failure.
        int result;
        IpT_Address gateway;
        int multihomed_warnings, gateway_errors;
    };
    const Intf i0 = {0, addr(10, 0, 0, 1), addr(255, 255, 255, 0), 10};
    const Intf i1 = {1, addr(10, 0, 1, 1), addr(255, 255, 255, 0), 11};
    const std::vector<GwCase> cases = {
        {"the second interface knows one", {i0, i1}, g_gateway_of_second, -1, addr(10, 0, 1, 254), 1, 0},
        {"one interface, no gateway known", {i0}, g_gateway_of_second, 0, IpC_Address_Invalid, 0, 1},
        {"the stand-in knows none", {i0, i1}, nullptr, 0, IpC_Address_Invalid, 1, 1},
    };
    for (const auto &c : cases) {
        RunOut o = run_in_sim([&] {
            // Set for each case, including to nullptr, so the procedure of the previous case is
            // not left in force.
            ip_rte_known_gateway_proc_set(c.proc);
            PrgT_List *list = prim_prg_list_create();
            auto made = make_intfs(list, c.intfs);
            // The start value must be overwritten even on failure, when the invalid address is
            // expected.
            IpT_Address gw = addr(1, 2, 3, 4);
            EXPECT_EQ(ip_rte_local_gateway_find(list, &gw), c.result) << c.what;
            EXPECT_EQ(dotted(gw), dotted(c.gateway)) << c.what;
            free_intfs(list, made);
        });
        int warnings = 0, errors = 0;
        for (const auto &text : o.log) {
            if (text.find("non-routing multi-homed") != std::string::npos) warnings++;
            if (text.find("The last interface checked was") != std::string::npos) {
                errors++;
                const Intf &last = c.intfs.back();
                EXPECT_NE(text.find("checked was " + dotted(last.address) + "\nwhose subnet mask is " +
                                    dotted(last.mask) + "."),
                          std::string::npos)
                    << text;
            }
        }
        EXPECT_EQ(warnings, c.multihomed_warnings) << c.what;
        EXPECT_EQ(errors, c.gateway_errors) << c.what;
    }
}

// ---------------------------------------------------------------------
// Redistribution into the stand-in routing protocol
// ---------------------------------------------------------------------

std::map<Objid, void *> g_stub_blocks;

// Runs an entry point of the stand-in on the hosting module's block.
void stub_on_block(void (*entry)(void)) {
    void *saved = SimI_Mod_State_Ptr;
    SimI_Mod_State_Ptr = g_stub_blocks[prim_id_self()];
    entry();
    SimI_Mod_State_Ptr = saved;
}

// Runs the stand-in for the hosting module's interrupt.
void stub_drive() {
    // The reference creates an empty slot on a module's first interrupt, and init stores the new
    // block in it. If init fails, the ASSERT leaves this function before the entry point can run
    // on a null block.
    void *&block = g_stub_blocks[prim_id_self()];
    if (block == nullptr) {
        ASSERT_EQ(ip_rte_proto_stub_init(&block), -1);
    }
    stub_on_block(ip_rte_proto_stub);
}

template <class T>
T *stub_svar(const char *module, const char *name) {
    // Looks up a state variable's address by name. The cast is unchecked, so T must be the
    // variable's real type, and the module must have had an interrupt already or it has no block.
    // What comes back is the live variable: tests write through it as well as read.
    void *where = nullptr;
    ip_rte_proto_stub_svar(g_stub_blocks[kt::mod(module)], name, &where);
    EXPECT_NE(where, nullptr) << name;
    return static_cast<T *>(where);
}

struct Received {
    IpT_Address dest, mask;
    int cost, metric_type;
    IpT_Address fwd_addr;
};

std::vector<Received> injections(const char *module) {
    std::vector<Received> out;
    PrgT_List *list = *stub_svar<PrgT_List *>(module, "received_list");
    for (int i = 0; i < prim_prg_list_size(list); i++) {
        auto *r = (IpT_Rte_Proto_Stub_Ici *)prim_prg_list_access(list, i);
        // The received list also holds interrupts of other kinds, such as the table import with
        // code 1, so only those with code 10 are taken as injected routes.
        if (r->code == 10) out.push_back({r->dest, r->mask, r->cost, r->metric_type, r->fwd_addr});
    }
    return out;
}

void expect_injections(const char *module, const std::vector<Received> &want, const char *when) {
    const auto got = injections(module);
    // The sizes are compared first because the loop indexes got by want's length. A mismatch ends
    // this helper but not the test that called it.
    ASSERT_EQ(got.size(), want.size()) << module << " " << when;
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(dotted(got[i].dest), dotted(want[i].dest)) << module << " " << when << " " << i;
        EXPECT_EQ(dotted(got[i].mask), dotted(want[i].mask)) << module << " " << i;
        EXPECT_EQ(got[i].cost, want[i].cost) << module << " " << i;
        EXPECT_EQ(got[i].metric_type, want[i].metric_type) << module << " " << i;
        EXPECT_EQ(dotted(got[i].fwd_addr), dotted(want[i].fwd_addr)) << module << " " << i;
    }
}

IpT_Cmn_Rte_Table_Entry *route_at(IpT_Cmn_Rte_Table *t, int i) {
    return (IpT_Cmn_Rte_Table_Entry *)prim_prg_list_access(t->route_list, i);
}

// IP ("ip", a hook) and three stand-ins: RIP, OSPF (router id 1.1.1.1) and a
// custom protocol. Routes wait until every enabled protocol is ready, then
// go by the redistribution matrix; a RIP route never goes into RIP, a custom
// route nowhere, and OSPF's host route is only reported.
TEST_F(IpCmnRteTable, RedistributionIntoTheStandInOnceReady) {
    kt::std_library_register();
    tm_reset();
    g_stub_blocks.clear();
    static IpT_Cmn_Rte_Table *table;
    static int custom_id;
    // Set as the hook's last step. A failed ASSERT inside the hook returns from the hook only, and
    // a second invocation that did not take place would go unnoticed; the check of this value
    // after the run catches both.
    static int checked;
    checked = 0;
    const IpT_Address s1 = addr(10, 0, 0, 0), r1 = addr(20, 0, 0, 0), o1 = addr(30, 0, 0, 0), host = addr(10, 0, 0, 1),
                      c1 = addr(50, 0, 0, 0), s2 = addr(60, 0, 0, 0);
    const IpT_Address host_mask = addr(255, 255, 255, 255);
    const IpT_Address nh = addr(10, 0, 0, 254);
    // The three protocol modules name "stub" as their hook, so these two entries serve them all,
    // and stub_drive finds the right block from the current module's id.
    tm_hooks()["stub"] = [](TmHookCtx &) { stub_drive(); };
    tm_hooks()["stub:release"] = [](TmHookCtx &) { stub_on_block(ip_rte_proto_stub_release); };
    tm_hooks()["ip"] = [&](TmHookCtx &c) {
        const Objid node = prim_topo_parent(prim_id_self());
        if (c.invocation == 0) {
            kt::std_library_reset();
            ip_notif_log_handles_init();
            NatoT_Table *t = nato_table_build_start("ip_table", 1);
            nato_table_address_register(t, (int)host, 0, node);
            NatoT_Table *nets = nato_table_build_start("ip_networks_table", 1);
            nato_table_address_register(nets, (int)addr(10, 0, 0, 0), 0, node);
            nato_table_address_register(nets, (int)addr(20, 0, 0, 0), 0, node);
            table = ip_cmn_rte_table_create(node);
            NmuPrT_Process_Record *ip = nmu_pr_process_register(node, prim_id_self(), prim_pro_self(), "ip_rte_v4");
            nmu_pr_attr_set(ip, "protocol", NmuPrC_String, "ip", "ip route table", NmuPrC_Pointer, (void *)table,
                            (const char *)NULL);
            custom_id = Ip_Cmn_Rte_Table_Custom_Rte_Protocol_Register("my_igp");
            // Nothing enabled: the add redistributes at once into nothing.
            Ip_Cmn_Rte_Table_Entry_Add(table, nullptr, s1, m8, nh, kNoPorts, 0, IpC_Rte_Static, 0);
            EXPECT_EQ(route_at(table, 0)->redist_bits, 0);
            // From here on two protocols are enabled but not ready, so the routes added next are
            // stored without being injected and their bits stay 0.
            table->enabled_protocols = IpC_Rte_Bit_Rip | IpC_Rte_Bit_Ospf;
            Ip_Cmn_Rte_Table_Entry_Add(table, nullptr, r1, m8, addr(10, 0, 0, 2), kNoPorts, 1, IpC_Rte_Rip, 120);
            Ip_Cmn_Rte_Table_Entry_Add(table, nullptr, o1, m8, addr(10, 0, 0, 3), kNoPorts, 1, IpC_Rte_Ospf, 110);
            Ip_Cmn_Rte_Table_Entry_Add(table, nullptr, host, host_mask, addr(10, 0, 0, 4), kNoPorts, 1, IpC_Rte_Ospf,
                                       110);
            Ip_Cmn_Rte_Table_Entry_Add(table, nullptr, c1, m8, addr(10, 0, 0, 5), {0, 0}, 1, custom_id, 90);
            ip_cmn_rte_table_redistribute(table);  // not ready: nothing happens
            // The custom route at position 4 is left out, because its bits are -1 from the start.
            for (int i = 0; i < 4; i++) EXPECT_EQ(route_at(table, i)->redist_bits, 0) << i;
            // Start the protocols (code 0), then continue after them.
            for (const char *m : {"rip", "ospf", "custom"}) prim_intrpt_schedule_remote(prim_sim_time(), 0, kt::mod(m));
            // Scheduled after the three remote interrupts and for the same time, so that the
            // protocols have started when this module's next invocation runs.
            prim_intrpt_schedule_self(prim_sim_time(), 0);
            return;
        }
        if (c.invocation != 1) return;
        // Started: slots, ready bits; the custom protocol has neither.
        EXPECT_EQ(table->ready_protocols, IpC_Rte_Bit_Rip | IpC_Rte_Bit_Ospf);
        EXPECT_EQ(table->rip_process_record, *stub_svar<NmuPrT_Process_Record *>("rip", "own_process_record"));
        EXPECT_EQ(table->ospf_process_record, *stub_svar<NmuPrT_Process_Record *>("ospf", "own_process_record"));
        EXPECT_EQ(table->igrp_process_record, nullptr);
        EXPECT_EQ(*stub_svar<int>("custom", "src_proto"), custom_id) << "the stand-in shares the custom id";
        EXPECT_EQ(*stub_svar<int>("custom", "started"), 1);
        expect_injections("rip", {}, "before");

        ip_cmn_rte_table_redistribute(table);
        // The two protocols are told different things about the same route: RIP receives cost 0,
        // metric type -1 and the route's next hop as forwarding address, OSPF receives cost 100,
        // type 1 and no forwarding address.
        const Received to_rip_s1 = {s1, m8, 0, -1, nh}, to_rip_o1 = {o1, m8, 0, -1, addr(10, 0, 0, 3)};
        const Received to_ospf_s1 = {s1, m8, 100, 1, 0}, to_ospf_r1 = {r1, m8, 100, 1, 0};
        expect_injections("rip", {to_rip_s1, to_rip_o1}, "after redistribute");
        expect_injections("ospf", {to_ospf_s1, to_ospf_r1}, "after redistribute");
        expect_injections("custom", {}, "after redistribute");
        // A bit records that the route has gone to that protocol. The static route has both, the
        // RIP route has OSPF's, the OSPF route has RIP's, the OSPF host route has none, and the
        // custom route keeps -1.
        const int bits[] = {IpC_Rte_Bit_Rip | IpC_Rte_Bit_Ospf, IpC_Rte_Bit_Ospf, IpC_Rte_Bit_Rip, 0, -1};
        for (int i = 0; i < 5; i++) EXPECT_EQ(route_at(table, i)->redist_bits, bits[i]) << i;

        // Ready now: a new static route goes at once, to RIP first.
        Ip_Cmn_Rte_Table_Entry_Add(table, nullptr, s2, m8, nh, kNoPorts, 0, IpC_Rte_Static, 0);
        const Received to_rip_s2 = {s2, m8, 0, -1, nh}, to_ospf_s2 = {s2, m8, 100, 1, 0};
        expect_injections("rip", {to_rip_s1, to_rip_o1, to_rip_s2}, "after the add");
        expect_injections("ospf", {to_ospf_s1, to_ospf_r1, to_ospf_s2}, "after the add");
        EXPECT_EQ(route_at(table, 5)->redist_bits, IpC_Rte_Bit_Rip | IpC_Rte_Bit_Ospf);

        // A second pass injects nothing new (the host route is reported again).
        ip_cmn_rte_table_redistribute(table);
        // The counts stay at three because the bits set in the first pass stop a second injection.
        EXPECT_EQ(injections("rip").size(), 3u);
        EXPECT_EQ(injections("ospf").size(), 3u);

        // OSPF answers the lookup of its route through its procedure.
        auto *answer = stub_svar<IpT_Rte_Proto_Stub_Answer>("ospf", "lookup_answer");
        answer->next_hop = addr(9, 9, 9, 9);
        answer->result = -1;
        IpT_Address next_hop = 0;
        IpT_Port_Info ports = {-5, -5};
        int proto = 0;
        EXPECT_EQ(
            ip_cmn_rte_table_lookup(IpC_Rte_Lookup_Unused_Arg, table, addr(30, 1, 2, 3), &next_hop, &ports, &proto),
            -1);
        EXPECT_EQ(dotted(next_hop), "9.9.9.9");
        EXPECT_EQ(proto, IpC_Rte_Ospf);
        EXPECT_EQ(ports.major_port, -5) << "the ports stay";
        EXPECT_EQ(answer->calls, 1);
        EXPECT_EQ(answer->last_network_index, IpC_Rte_No_Network_Index);
        EXPECT_EQ(dotted(answer->last_dest), "30.0.0.0");
        answer->result = 0;
        EXPECT_EQ(
            ip_cmn_rte_table_lookup(IpC_Rte_Lookup_Unused_Arg, table, addr(30, 1, 2, 3), &next_hop, &ports, &proto), 0)
            << "the procedure's answer is the lookup's";

        // RIP is handed the index of its route's network.
        auto *rip_answer = stub_svar<IpT_Rte_Proto_Stub_Answer>("rip", "lookup_answer");
        rip_answer->next_hop = addr(8, 8, 8, 8);
        rip_answer->result = -1;
        EXPECT_EQ(
            ip_cmn_rte_table_lookup(IpC_Rte_Lookup_Unused_Arg, table, addr(20, 1, 1, 1), &next_hop, &ports, &proto),
            -1);
        EXPECT_EQ(dotted(next_hop), "8.8.8.8");
        EXPECT_EQ(proto, IpC_Rte_Rip);
        EXPECT_EQ(rip_answer->last_network_index, ip_rtab_network_convert(addr(20, 0, 0, 0)));
        EXPECT_EQ(rip_answer->last_network_index, 1);

        // OSPF's record offers its router id, the state variable.
        PrgT_List *found = prim_prg_list_create();
        // The protocol's record is found by node and protocol name, which is how a module that
        // knows neither its process nor its module id can reach it.
        ASSERT_EQ(nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, node, "protocol",
                                          NmuPrC_String, "ospf", (const char *)NULL),
                  -1);
        ASSERT_EQ(prim_prg_list_size(found), 1);
        auto *ospf = (NmuPrT_Process_Record *)prim_prg_list_access(found, 0);
        IpT_Address *router_id = nullptr;
        EXPECT_EQ(nmu_pr_attr_get(ospf, "router id", NmuPrC_Pointer, &router_id), -1);
        // The addresses are compared, not the values: the record offers a pointer to the live
        // state variable, so a later change of the router id would be seen through it.
        EXPECT_EQ(router_id, stub_svar<IpT_Address>("ospf", "ospf_router_id"));
        EXPECT_EQ(dotted(*router_id), "1.1.1.1");
        Objid module = PRIMC_OBJID_INVALID;
        EXPECT_EQ(nmu_pr_attr_get(ospf, "module objid", NmuPrC_Objid, &module), -1);
        EXPECT_EQ(module, kt::mod("ospf"));
        ASSERT_EQ(nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, node, "protocol",
                                          NmuPrC_String, "my_igp", (const char *)NULL),
                  -1);
        auto *custom = (NmuPrT_Process_Record *)prim_prg_list_access(found, 0);
        EXPECT_EQ(nmu_pr_attr_get(custom, "router id", NmuPrC_Pointer, &router_id), 0) << "OSPF only";
        void *info = nullptr;
        EXPECT_EQ(nmu_pr_attr_get(custom, "routing information", NmuPrC_Pointer, &info), -1);
        prim_prg_list_destroy(found);

        // A table import goes to the protocol as a forced remote interrupt.
        Ici *ici = prim_ici_create("ip_rte_table_import");
        ASSERT_NE(ici, nullptr);
        prim_ici_attr_set(ici, "Start Marker", 3);
        prim_ici_attr_set(ici, "End Marker", 9);
        // The ICI must be installed when the interrupt is forced, as that is how it travels to the
        // receiver. The one installed before is put back first, and then the ICI is destroyed.
        Ici *before = prim_ici_install(ici);
        prim_intrpt_force_remote(IpC_Rte_Proto_Import_Code, kt::mod("ospf"));
        prim_ici_install(before);
        prim_ici_destroy(ici);
        PrgT_List *received = *stub_svar<PrgT_List *>("ospf", "received_list");
        // The forced interrupt has been handled by the time the call returns. OSPF had received
        // three injections, so the import is the fourth entry, at position 3.
        ASSERT_EQ(prim_prg_list_size(received), 4);
        auto *imp = (IpT_Rte_Proto_Stub_Ici *)prim_prg_list_access(received, 3);
        EXPECT_EQ(imp->code, 1);
        EXPECT_EQ(imp->start_marker, 3);
        EXPECT_EQ(imp->end_marker, 9);

        ip_cmn_rte_table_destroy(table);
        checked = 1;
    };
    kt::Scenario s;
    s.module("ip");
    s.module("rip", "tm_hook", R"("attributes":{"hook":"stub","routing protocol":"rip"})");
    s.module("ospf", "tm_hook", R"("attributes":{"hook":"stub","routing protocol":"ospf","router id":"1.1.1.1"})");
    s.module("custom", "tm_hook", R"("attributes":{"hook":"stub","routing protocol":"my_igp"})");
    // Taken before the run and compared after it, which shows whether the release hooks freed the
    // entries of the received lists.
    const int ici_pool0 = pool_in_use("IpT_Rte_Proto_Stub_Ici", sizeof(IpT_Rte_Proto_Stub_Ici));
    auto r = kt::run(s);
    EXPECT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(pool_in_use("IpT_Rte_Proto_Stub_Ici", sizeof(IpT_Rte_Proto_Stub_Ici)), ici_pool0)
        << "the stand-ins release what they kept at the end";
    int host_warnings = 0;
    for (const auto &e : simk::log_entries())
        if (e.text.find("will not be redistributed") != std::string::npos) {
            host_warnings++;
            EXPECT_NE(e.text.find("[10.0.0.1]"), std::string::npos) << e.text;
        }
    // Two passes ran with both protocols ready and each met the host route. The earlier call in
    // the first invocation did nothing, and adding 60/8 handles the new route alone.
    EXPECT_EQ(host_warnings, 2) << "once per redistribution pass";
    // The release hook frees what a block holds but not the block itself, so the blocks are given
    // back here, after the run that used them.
    for (auto &b : g_stub_blocks) Vos_Catmem_Dealloc(b.second);
    g_stub_blocks.clear();
}

// ---------------------------------------------------------------------
// Redistribution into protocols written here
// ---------------------------------------------------------------------

// Modules "rip" and "ospf" are hooks standing in for those protocols: each
// notes every route injected into it ("rip 10.0.0.0"), then runs
// g_on_inject, which may change the table the way a real protocol would.
IpT_Cmn_Rte_Table *g_table;
std::function<void(const std::string &proto, IpT_Address dest)> g_on_inject;

void hook_proto(TmHookCtx &c) {
    // Interrupts other than an injected route, such as the one that begins the simulation, are
    // ignored and leave no note in the journal.
    if (prim_intrpt_type() != PRIMC_INTRPT_REMOTE || prim_intrpt_code() != IpC_Rte_Proto_Inject_Code) return;
    int dest = 0;
    ASSERT_EQ(prim_ici_attr_get(prim_intrpt_ici(), "destination address", &dest), -1);
    // The note is written before the callback runs, so injections that the callback itself causes
    // appear after the one that led to them.
    kt::note(c.key + " " + dotted((IpT_Address)dest));
    if (g_on_inject) g_on_inject(c.key, (IpT_Address)dest);
}

// Runs body in module "ip" once every module has begun, with a table of the
// node whose RIP and OSPF slots hold the hooks' records (nothing enabled or
// ready yet); body's routes must all be released with the table.
void run_with_hook_protos(const std::function<void()> &body) {
    kt::std_library_register();
    tm_reset();
    tm_hooks()["rip"] = hook_proto;
    tm_hooks()["ospf"] = hook_proto;
    tm_hooks()["ip"] = [&body](TmHookCtx &c) {
        const Objid node = prim_topo_parent(prim_id_self());
        if (c.invocation == 0) {
            kt::std_library_reset();
            ip_notif_log_handles_init();
            nato_table_address_register(nato_table_build_start("ip_table", 1), (int)addr(10, 0, 0, 1), 0, node);
            // The node's modules all begin at time 0. Doing the work in a second invocation, from
            // an interrupt scheduled here, lets them begin before body injects anything into them.
            prim_intrpt_schedule_self(0.0, 0);
            return;
        }
        const int entries0 = entries_in_use();
        g_table = ip_cmn_rte_table_create(node);
        // The records give the table the module to interrupt; the process handle is left empty,
        // since the hooks are reached through their module.
        g_table->rip_process_record = nmu_pr_process_register(node, kt::mod("rip"), Prohandle{}, "rip");
        g_table->ospf_process_record = nmu_pr_process_register(node, kt::mod("ospf"), Prohandle{}, "ospf");
        body();
        ip_cmn_rte_table_destroy(g_table);
        g_table = nullptr;
        EXPECT_EQ(entries_in_use(), entries0) << "every route released";
    };
    auto r = kt::run(kt::Scenario().module("ip").module("rip").module("ospf"));
    EXPECT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    // The callback may refer to locals of the test that set it, so it is dropped before they go
    // out of scope and does not carry over to the next case.
    g_on_inject = nullptr;
}

// Reads g_table, so it can be called within body only; after body the table is destroyed and the
// pointer is null.
std::vector<std::string> route_dests() {
    std::vector<std::string> out;
    for (int i = 0; i < prim_prg_list_size(g_table->route_list); i++) out.push_back(dotted(route_at(g_table, i)->dest));
    return out;
}

// Routes are injected, by the walk and by an add, only once every enabled
// protocol is ready; protocols ready but not enabled do not count.
TEST_F(IpCmnRteTable, RedistributionWaitsForEveryEnabledProtocol) {
    struct Case {
        const char *what;
        int enabled, ready;
        std::vector<std::string> injected;
    };
    const int rip = IpC_Rte_Bit_Rip, ospf = IpC_Rte_Bit_Ospf, igrp = IpC_Rte_Bit_Igrp;
    // In the "both ready" case 10/8 is held back when added, as nothing is ready yet, and goes out
    // in the walk, whereas 20/8 goes out during its own add. In the last case OSPF is ready but
    // not enabled: it neither delays RIP nor receives a route.
    const std::vector<Case> cases = {
        {"one of two ready", rip | ospf, rip, {}},
        {"the other one and a protocol not enabled ready", rip | ospf, ospf | igrp, {}},
        {"both ready", rip | ospf, rip | ospf, {"rip 10.0.0.0", "ospf 10.0.0.0", "rip 20.0.0.0", "ospf 20.0.0.0"}},
        {"the enabled one ready, and one not enabled", rip, rip | ospf, {"rip 10.0.0.0", "rip 20.0.0.0"}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        run_with_hook_protos([&] {
            g_table->enabled_protocols = k.enabled;
            Ip_Cmn_Rte_Table_Entry_Add(g_table, nullptr, addr(10, 0, 0, 0), m8, addr(10, 0, 0, 254), kNoPorts, 0,
                                       IpC_Rte_Static, 0);
            g_table->ready_protocols = k.ready;
            ip_cmn_rte_table_redistribute(g_table);
            Ip_Cmn_Rte_Table_Entry_Add(g_table, nullptr, addr(20, 0, 0, 0), m8, addr(10, 0, 0, 254), kNoPorts, 0,
                                       IpC_Rte_Static, 0);
        });
        EXPECT_EQ(tm_journal(), k.injected);
    }
}

// A protocol may delete routes, the one it is given included, while a route
// is injected into it: the walk still visits every route left in list
// order, a deleted route goes nowhere after its deletion, and a route added
// meanwhile (which may take a deleted route's memory) is injected once.
TEST_F(IpCmnRteTable, RedistributionSurvivesRoutesDeletedDuringAnInjection) {
    const IpT_Address a = addr(10, 0, 0, 0), b = addr(20, 0, 0, 0), c = addr(30, 0, 0, 0), d = addr(40, 0, 0, 0),
                      e = addr(50, 0, 0, 0);
    // Deletes a static route, and expects it to be there still, so a callback that ran twice for
    // the same route would fail here.
    auto del = [](IpT_Address dest) {
        EXPECT_EQ(Ip_Cmn_Rte_Table_Entry_Delete(g_table, dest, m8, IpC_Rte_Static), -1);
    };
    struct Case {
        const char *what;
        std::function<void(const std::string &, IpT_Address)> on_inject;
        std::vector<std::string> injected, left;
    };
    const std::vector<Case> cases = {
        {"nothing deleted",
         nullptr,
         {"rip 10.0.0.0", "ospf 10.0.0.0", "rip 20.0.0.0", "ospf 20.0.0.0", "rip 30.0.0.0", "ospf 30.0.0.0",
          "rip 50.0.0.0", "ospf 50.0.0.0"},
         {"10.0.0.0", "20.0.0.0", "30.0.0.0", "50.0.0.0"}},
        {"RIP deletes the routes it is given to 20/8 and, when added, 50/8",
         [&](const std::string &p, IpT_Address dest) {
             if (p == "rip" && (dest == b || dest == e)) del(dest);
         },
         {"rip 10.0.0.0", "ospf 10.0.0.0", "rip 20.0.0.0", "rip 30.0.0.0", "ospf 30.0.0.0", "rip 50.0.0.0"},
         {"10.0.0.0", "30.0.0.0"}},
        {"OSPF deletes the route visited before the one it is given",
         [&](const std::string &p, IpT_Address dest) {
             if (p == "ospf" && dest == b) del(a);
         },
         {"rip 10.0.0.0", "ospf 10.0.0.0", "rip 20.0.0.0", "ospf 20.0.0.0", "rip 30.0.0.0", "ospf 30.0.0.0",
          "rip 50.0.0.0", "ospf 50.0.0.0"},
         {"20.0.0.0", "30.0.0.0", "50.0.0.0"}},
        {"RIP deletes a route the walk has not reached",
         [&](const std::string &p, IpT_Address dest) {
             if (p == "rip" && dest == a) del(c);
         },
         {"rip 10.0.0.0", "ospf 10.0.0.0", "rip 20.0.0.0", "ospf 20.0.0.0", "rip 50.0.0.0", "ospf 50.0.0.0"},
         {"10.0.0.0", "20.0.0.0", "50.0.0.0"}},
        {"RIP replaces the route it is given by a route of its own",
         [&](const std::string &p, IpT_Address dest) {
             if (p != "rip" || dest != b) return;
             del(b);
             EXPECT_EQ(
                 Ip_Cmn_Rte_Table_Entry_Add(g_table, nullptr, d, m8, addr(10, 0, 0, 9), kNoPorts, 1, IpC_Rte_Rip, 120),
                 -1);
         },
         {"rip 10.0.0.0", "ospf 10.0.0.0", "rip 20.0.0.0", "ospf 40.0.0.0", "rip 30.0.0.0", "ospf 30.0.0.0",
          "rip 50.0.0.0", "ospf 50.0.0.0"},
         {"10.0.0.0", "30.0.0.0", "40.0.0.0", "50.0.0.0"}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        run_with_hook_protos([&] {
            // With both protocols enabled and none ready, the three adds are only stored.
            // Readiness and the callback are set afterwards, so the walk below is the first to
            // inject these routes.
            g_table->enabled_protocols = IpC_Rte_Bit_Rip | IpC_Rte_Bit_Ospf;
            for (IpT_Address dest : {a, b, c})
                Ip_Cmn_Rte_Table_Entry_Add(g_table, nullptr, dest, m8, addr(10, 0, 0, 254), kNoPorts, 0, IpC_Rte_Static,
                                           0);
            g_table->ready_protocols = IpC_Rte_Bit_Rip | IpC_Rte_Bit_Ospf;
            g_on_inject = k.on_inject;
            ip_cmn_rte_table_redistribute(g_table);
            // Ready now: the add redistributes at once.
            Ip_Cmn_Rte_Table_Entry_Add(g_table, nullptr, e, m8, addr(10, 0, 0, 254), kNoPorts, 0, IpC_Rte_Static, 0);
            // Checked inside body, while the table still exists. It shows that the walk itself
            // neither loses a route nor brings a deleted one back.
            EXPECT_EQ(route_dests(), k.left);
        });
        EXPECT_EQ(tm_journal(), k.injected);
    }
}

}  // namespace
