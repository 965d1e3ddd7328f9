// The base-traffic agenda: a node's conversations walked from the traffic
// matrix (offsets, the cut at the duration, traffic-free intervals
// collapsed, the packet-size deviation, the final zero event), the
// destination-to-source events of a node that only receives, the empty
// agenda, the exhausted agenda, the node address registry, the traces and
// the map print; then the agenda walked by a tracer source in every node.
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "basetraf_test_support.h"
#include "ip_dgram_sup.h"
#include "ip_rte_v4.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_basetraf.h"
#include "nmu_pr.h"
#include "nmu_tan.h"

namespace {

class NmuBasetraf : public mt::FreshLibrary {};

// Node models: "probe" runs the test hook "probe"; "plain" runs nothing;
// "src" has an "ip" hook module (the tracer source's parent in the last
// test).
const char kModels[] = R"("node_models": {
  "probe": {"modules": [{"name": "probe", "process model": "tm_hook"}]},
  "plain": {"modules": [{"name": "m"}]},
  "src": {"modules": [{"name": "ip", "process model": "tm_hook"}]}})";

struct Node {
    std::string name, model;
};

// Nodes of subnet "lan", then the flows of the matrix (JSON list members).
std::string scenario(const std::vector<Node> &nodes, const std::string &flows, double duration, double delay = 5.0,
                     const std::string &more_attributes = "") {
    std::string n;
    for (const Node &node : nodes)
        n += (n.empty() ? "" : ", ") + std::string(R"({"name": ")") + node.name + R"(", "model": ")" + node.model +
             "\"}";
    char attrs[128];
    std::snprintf(attrs, sizeof attrs, R"("duration": %g, "Background Traffic Start Delay": %g)", duration, delay);
    return std::string(R"({"name": "t", "attributes": {)") + attrs + more_attributes + "}, " + kModels +
           R"(, "subnets": [{"name": "lan", "nodes": [)" + n + R"(]}], "traffic_matrix": {"flows": [)" + flows + "]}}";
}

std::string flow(const char *src, const char *dst, const std::string &intervals = "") {
    return std::string(R"({"source": "lan.)") + src + R"(", "destination": "lan.)" + dst + R"(", "intervals": [)" +
           intervals + "]}";
}

// Intervals {start, end, bits, packets}.
std::string intervals(const std::vector<std::vector<double>> &rows) {
    std::string out;
    for (const auto &r : rows) {
        char one[160];
        std::snprintf(one, sizeof one, R"({"start": %g, "end": %g, "bits": %g, "packets": %g})", r[0], r[1], r[2],
                      r[3]);
        out += (out.empty() ? "" : ", ") + std::string(one);
    }
    return out;
}

Objid node_of(const std::string &name) { return prim_id_from_name(prim_id_from_name(0, 0, "lan"), 0, name.c_str()); }

std::string hname_of(Objid obj) {
    if (obj == PRIMC_OBJID_INVALID) return "-";
    char name[NmuC_Tan_Hname_Size];
    nmu_tan_hname_get(obj, NMU_TEXT_BUF(name));
    return name;
}

std::string own_name() { return hname_of(prim_topo_parent(prim_id_self())); }

// Registers node lan.<name> with address 10.0.0.<last>.
void reg(const std::string &name, unsigned last) {
    ASSERT_EQ(nmu_basetraf_node_addr_reg(node_of(name), 0, ip_address_create_dynamic(mt::addr(10, 0, 0, last))), -1);
}

// "start-end bits/packets peer" per event ("src peer at t" for a
// destination-to-source event), then the peers with their deviations.
std::string agenda_text(const NmuT_Basetraf_Agenda &a) {
    std::string out;
    char line[256];
    for (int k = 0; k < a.event_count; k++) {
        const NmuT_Basetraf_Event &e = a.events[k];
        const std::string peer = hname_of(a.dests[e.dest_index].node_objid);
        if (e.end_time == -1.0)
            std::snprintf(line, sizeof line, "src %s at %g; ", peer.c_str(), e.start_time);
        else
            std::snprintf(line, sizeof line, "%g-%g %g/%g %s; ", e.start_time, e.end_time, e.bits, e.packets,
                          peer.c_str());
        out += line;
    }
    out += "| peers:";
    for (int d = 0; d < a.dest_count; d++) {
        std::snprintf(line, sizeof line, " %s %.6f", hname_of(a.dests[d].node_objid).c_str(),
                      a.dests[d].pk_size_std_dev);
        out += line;
    }
    return out;
}

void agenda_free(NmuT_Basetraf_Agenda &a) {
    prim_prg_mem_free(a.events);
    prim_prg_mem_free(a.dests);
}

using bt::interfaces_free;
using bt::ip_record_register;

struct Outcome {
    simk::RunResult result;
    std::vector<std::string> odb;  // the debugger lines
    std::string journal;
};

// Runs the scenario with `body` in the begin-simulation invocation of every
// probe; the body's text goes to the journal, and so does every later
// invocation of a probe (no case schedules one).
Outcome run(const std::string &text, std::function<std::string()> body, bool trace = false) {
    static std::function<std::string()> s_body;
    static std::vector<std::string> *s_odb;
    s_body = std::move(body);
    tm_hooks()["probe"] = [](TmHookCtx &c) {
        if (c.invocation > 0)
            kt::note(own_name() + " woken at " + std::to_string(prim_sim_time()));
        else if (s_body)
            kt::note(s_body());
    };
    Outcome o;
    s_odb = &o.odb;
    simk::RunOptions opts = mt::with_model_library(text);
    if (trace) opts.trace_labels = {"basetraf"};
    opts.odb_sink = [](const std::string &line) { s_odb->push_back(line); };
    o.result = simk::run(opts);
    o.journal = kt::joined(tm_journal());
    tm_journal().clear();
    for (const auto &leak : o.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    return o;
}

// The agenda of lan.me towards lan.p (registered, like lan.q when asked),
// built with delay 5 and spread 0: every offset is 5.
TEST_F(NmuBasetraf, ConversationsBecomeShiftedEventsCutAtTheDuration) {
    struct Case {
        const char *what;
        std::string flows;
        double duration;
        std::string expected;
    };
    const Case cases[] = {
        {"traffic-free intervals collapse; mean sizes 800 and 400",
         flow("me", "p", intervals({{0, 10, 8000, 10}, {10, 20, 0, 0}, {20, 30, 0, 0}, {30, 40, 4000, 10}})), 1000,
         "5-15 8000/10 lan.p; 15-35 0/0 lan.p; 35-45 4000/10 lan.p; 45-145 0/0 lan.p; | peers: lan.p 200.000000"},
        {"an interval past the duration stops the walk; the final event starts at its end",
         flow("me", "p", intervals({{0, 10, 1000, 1}, {10, 20, 0, 0}, {40, 50, 100, 1}, {50, 60, 5, 5}})), 30,
         "5-15 1000/1 lan.p; 15-25 0/0 lan.p; 55-155 0/0 lan.p; | peers: lan.p 0.000000"},
        {"the first interval past the duration: only the final event", flow("me", "p", intervals({{0, 10, 1000, 1}})),
         3, "15-115 0/0 lan.p; | peers: lan.p 0.000000"},
        {"a conversation without intervals has no events", flow("me", "p"), 1000, "| peers: lan.p 0.000000"},
        {"bits without packets give no mean size",
         flow("me", "p", intervals({{0, 10, 800, 0}, {10, 20, 800, 2}, {20, 30, 1200, 2}})), 1000,
         "5-15 800/0 lan.p; 15-25 800/2 lan.p; 25-35 1200/2 lan.p; 35-135 0/0 lan.p; | peers: lan.p 100.000000"},
        {"equal sizes: no deviation, whatever the rounding",
         flow("me", "p", intervals({{0, 1, 0.3, 3}, {1, 2, 0.3, 3}, {2, 3, 0.3, 3}})), 1000,
         "5-6 0.3/3 lan.p; 6-7 0.3/3 lan.p; 7-8 0.3/3 lan.p; 8-108 0/0 lan.p; | peers: lan.p 0.000000"},
        {"unregistered peers are left out",
         flow("me", "x", intervals({{0, 10, 80, 1}})) + ", " + flow("x", "me") + ", " +
             flow("me", "p", intervals({{0, 10, 80, 1}})),
         1000, "5-15 80/1 lan.p; 15-115 0/0 lan.p; | peers: - 0.000000 - 0.000000 lan.p 0.000000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = run(scenario({{"me", "probe"}, {"p", "plain"}, {"x", "plain"}}, c.flows, c.duration), [] {
            reg("p", 2);
            NmuT_Basetraf_Agenda a = nmu_basetraf_agenda_build(0, 0, 5.0, 0.0);
            std::string text = agenda_text(a);
            agenda_free(a);
            return text;
        });
        ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines) << o.result.error;
        EXPECT_EQ(o.journal, c.expected + "\n");
    }
}

// lan.me only receives, from lan.p1 and lan.p2 (matrix order): two
// destination-to-source events in [delay, delay + spread/2) and nothing
// else. The build consumed its sources: a second build finds none. The
// empty agenda answers 0 to its walk, schedules nothing and has no event.
TEST_F(NmuBasetraf, ANodeThatOnlyReceivesGetsOneEventPerSource) {
    const std::string flows =
        flow("p1", "me", intervals({{0, 10, 80, 1}})) + ", " + flow("p2", "me", intervals({{0, 5, 8, 1}}));
    const Outcome o = run(scenario({{"p2", "plain"}, {"me", "probe"}, {"p1", "plain"}}, flows, 100), [] {
        reg("p2", 2);
        reg("p1", 1);
        NmuT_Basetraf_Agenda a = nmu_basetraf_agenda_build(0, 0, 3.0, 10.0);
        std::string text = std::to_string(a.event_count) + " events, peers";
        for (int d = 0; d < a.dest_count; d++) text += " " + hname_of(a.dests[d].node_objid);
        text += ":";
        for (int k = 0; k < a.event_count; k++) {
            const NmuT_Basetraf_Event &e = a.events[k];
            const bool in_window = e.start_time >= 3.0 && e.start_time < 8.0;
            const bool in_order = k == 0 || a.events[k - 1].start_time <= e.start_time;
            text += std::string(in_window ? " in window" : " OUT") + (in_order ? "" : " OUT OF ORDER") +
                    (e.end_time == -1.0 && e.bits == 0.0 && e.packets == 0.0 ? "" : " WITH TRAFFIC");
        }
        agenda_free(a);
        NmuT_Basetraf_Agenda again = nmu_basetraf_agenda_build(0, 0, 3.0, 10.0);
        text += "; again " + std::to_string(again.event_count) + " events, position " + std::to_string(again.position);
        const int walk = nmu_basetraf_next_event_schedule(&again);
        text += ", walk " + std::to_string(walk) + ", event " +
                (nmu_basetraf_event_data_get(&again) == NULL ? "none" : "SOME");
        return text;
    });
    ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
    EXPECT_EQ(o.journal,
              "2 events, peers lan.p1 lan.p2: in window in window; again 0 events, position -1, walk 0, "
              "event none\n");
}

// The builds' traces, a node outside the matrix included, and the map
// print on standard output.
TEST_F(NmuBasetraf, TracesAndTheMapPrintExactly) {
    const std::string flows = flow("p", "me", intervals({{0, 4, 10, 1}})) + ", " +
                              flow("me", "p", intervals({{0, 10, 8000, 10}, {10, 20, 0, 0}}));
    testing::internal::CaptureStdout();
    const Outcome o = run(
        scenario({{"me", "probe"}, {"p", "plain"}, {"out", "probe"}}, flows, 100),
        [] {
            if (own_name() == "lan.me") {
                reg("p", 2);
                nmu_basetraf_dest_to_src_map_build();
                nmu_basetraf_dest_to_src_map_print();
                std::fflush(stdout);
            }
            NmuT_Basetraf_Agenda a = nmu_basetraf_agenda_build(0, 0, 5.0, 0.0);
            agenda_free(a);
            return std::string();
        },
        true);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
    EXPECT_EQ(out,
              "Destination (lan.p) has (1) source(s):\n\t(lan.me)\nDestination (lan.me) has (1) source(s):\n"
              "\t(lan.p)\n");
    EXPECT_EQ(kt::joined(o.odb),
              "*\n"
              "Source node (lan.me) building a basetraf agenda.\n"
              "  ==> To source (lan.p)\n"
              "      At time (5.000000)\n"
              "  Sending dest to src packet at (5.000000)\n"
              "  ==> To destination (lan.p)\n"
              "      All specified times will be have an added offset of (5.000000)\n"
              "            start time            end time            bits/sec             pks/sec\n"
              "               5.00000            15.00000             800.000               1.000\n"
              "              15.00000            25.00000               0.000               0.000\n"
              "      pk_size_std_dev:                   0.0000000000\n"
              "      conversation_pk_size_mean:       800.0000000000\n"
              "  Adding final event to set bits and pks to 0.0 at start time:             25.00000\n"
              "              25.00000           125.00000               0.000               0.000\n"
              "*\n"
              "Source node (lan.out) building a basetraf agenda.\n"
              "  Hierachical name is not in TIM or is not source of basetraf traffic\n");
}

TEST_F(NmuBasetraf, EventPrintByKindOfEvent) {
    const Outcome o = run(
        scenario({{"me", "probe"}}, "", 10),
        [] {
            const NmuT_Basetraf_Event events[] = {{2.5, -1.0, 0, 0, 0}, {3.0, 3.0, 10, 1, 0}, {4.0, 3.5, 10, 1, 0}};
            for (const auto &e : events) nmu_basetraf_event_print(&e);
            return std::string();
        },
        true);
    EXPECT_EQ(kt::joined(o.odb),
              "  Sending dest to src packet at (2.500000)\n"
              "  Negative or 0 length interval at time: 3.00000\n"
              "  Negative or 0 length interval at time: 4.00000\n");
}

// Registrations out of name order are all found again (the look-up is a
// binary search of the sorted list); index 1 stores nothing and finds
// nothing. The node address comes from the "ip" record's first interface.
TEST_F(NmuBasetraf, RegistryAndNodeAddresses) {
    const Outcome o =
        run(scenario({{"me", "probe"}, {"b", "plain"}, {"a", "plain"}, {"c", "plain"}, {"d", "plain"}}, "", 10), [] {
            std::string out;
            for (const char *n : {"c", "a", "d", "b"}) reg(n, static_cast<unsigned>(n[0]));
            IpT_Address *z = ip_address_create_dynamic(1);
            out += "index 1: " + std::to_string(nmu_basetraf_node_addr_reg(node_of("me"), 1, z));
            ip_address_destroy_dynamic(z);
            for (const char *n : {"lan.a", "lan.b", "lan.c", "lan.d", "lan.me", "lan"}) {
                IpT_Address *a = NULL;
                Objid node = 0;
                const int found = nmu_basetraf_node_addr_from_hname(n, 0, &a, &node);
                out += std::string("; ") + n + " " + std::to_string(found) + " " + (a ? mt::dotted(*a) : "NULL") + " " +
                       hname_of(node);
            }
            IpT_Address *a = NULL;
            Objid node = 0;
            const int found = nmu_basetraf_node_addr_from_hname("lan.a", 1, &a, &node);
            out += "; index 1 lan.a " + std::to_string(found) +
                   (a == NULL && node == PRIMC_OBJID_INVALID ? " none" : " SOME");

            // "ip" records: lan.a with two interfaces, lan.b with none.
            static PrgT_List *ifaces[2];
            ip_record_register(node_of("a"), node_of("a"), &ifaces[0],
                               {mt::addr(192, 168, 0, 1), mt::addr(192, 168, 0, 2)});
            ip_record_register(node_of("b"), node_of("b"), &ifaces[1], {});
            for (const char *n : {"a", "b", "c"})
                for (int skip : {0, 1}) {
                    IpT_Address address = 7;
                    const int got = nmu_basetraf_node_addr_get(node_of(n), skip, &address);
                    out += std::string("; get ") + n + (skip ? " skip " : " ") + std::to_string(got) + " " +
                           mt::dotted(address);
                }
            for (PrgT_List *l : ifaces) interfaces_free(l);
            return out;
        });
    ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
    EXPECT_EQ(o.journal,
              "index 1: 0; lan.a -1 10.0.0.97 lan.a; lan.b -1 10.0.0.98 lan.b; lan.c -1 10.0.0.99 lan.c; "
              "lan.d -1 10.0.0.100 lan.d; lan.me 0 NULL -; lan 0 NULL -; index 1 lan.a 0 none; "
              "get a -1 192.168.0.1; get a skip 0 0.0.0.0; get b 0 0.0.0.0; get b skip 0 0.0.0.0; "
              "get c 0 0.0.0.0; get c skip 0 0.0.0.0\n");
}

// Every node's IP hook runs the tracer source as its child, one tracer per
// interval: lan.x is outside the matrix and its source stops at once; the
// others still get their sources. Each source hands IP a datagram at its
// events' starts, in order, with the rates of each event (a
// destination-to-source datagram carries none). lan.d sends to lan.c but
// has no IP: lan.c does not hear of it.
TEST_F(NmuBasetraf, TracerSourcesWalkTheirAgendas) {
    const std::string flows = flow("a", "b", intervals({{0, 10, 8000, 10}, {10, 20, 0, 0}, {20, 30, 4000, 5}})) + ", " +
                              flow("b", "c", intervals({{0, 5, 1000, 1}})) + ", " +
                              flow("c", "a", intervals({{0, 10, 100, 1}})) + ", " +
                              flow("d", "c", intervals({{0, 10, 100, 1}}));
    // The "ip" records of every node but lan.d; each datagram handed over
    // becomes a line.
    bt::parent_hooks_install([](const std::string &node) { return node != "d"; },
                             [](const std::string &node, Packet *dgram) {
                                 IpT_Dgram_Fields *f = NULL;
                                 prim_pk_nfd_access(dgram, "fields", &f);
                                 Packet *tracer = NULL;
                                 double bps = 0.0, pps = 0.0;
                                 if (prim_pk_nfd_get(dgram, "data", &tracer) && tracer != NULL) {
                                     prim_pk_nfd_get(tracer, "bandwidth", &bps);
                                     prim_pk_nfd_get(tracer, "packets_per_sec", &pps);
                                     Stathandle *ete = NULL;
                                     if (prim_pk_nfd_get(tracer, "ETE Stathandle", &ete)) prim_prg_mem_free(ete);
                                     prim_pk_destroy(tracer);
                                 }
                                 char line[256];
                                 std::snprintf(line, sizeof line, "lan.%s t=%g peer=lan.%s bps=%g pps=%g", node.c_str(),
                                               prim_sim_time(), bt::parents().names[f->dest_addr].c_str(), bps, pps);
                                 kt::note(line);
                                 prim_pk_destroy(dgram);
                             });
    const Outcome o = run(scenario({{"x", "src"}, {"a", "src"}, {"b", "src"}, {"c", "src"}, {"d", "src"}}, flows, 200,
                                   1.0, ", \"Tracer Packets Per Interval\": 1"),
                          nullptr);
    ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);

    // Per node: its lines without their times, and the times in order.
    std::map<std::string, std::string> lines;
    std::map<std::string, std::vector<double>> times;
    const std::regex line_re(R"((\S+) t=(\S+) (.*))");
    std::string first;
    std::istringstream in(o.journal);
    for (std::string l; std::getline(in, l);) {
        if (first.empty()) first = l;
        std::smatch m;
        if (std::regex_match(l, m, line_re)) {
            lines[m[1]] += m[3].str() + "; ";
            times[m[1]].push_back(std::stod(m[2]));
        } else {
            lines[l.substr(0, l.find(' '))] += l.substr(l.find(' ') + 1) + "; ";
        }
    }
    EXPECT_EQ(bt::parents().stopped, "x d ") << "no agenda, no address: the source is gone";
    EXPECT_EQ(lines["lan.a"],
              "peer=lan.c bps=0 pps=0; peer=lan.b bps=800 pps=1; peer=lan.b bps=0 pps=0; peer=lan.b bps=400 pps=0.5; "
              "peer=lan.b bps=0 pps=0; ");
    EXPECT_EQ(lines["lan.b"], "peer=lan.a bps=0 pps=0; peer=lan.c bps=200 pps=0.2; peer=lan.c bps=0 pps=0; ");
    EXPECT_EQ(lines["lan.c"], "peer=lan.b bps=0 pps=0; peer=lan.a bps=10 pps=0.1; peer=lan.a bps=0 pps=0; ");
    EXPECT_EQ(lines.count("lan.d"), 0u);
    for (const auto &[node, t] : times) {
        SCOPED_TRACE(node);
        ASSERT_GE(t.size(), 3u);
        // The source's event in [1, 6); the conversation offset in [11, 21);
        // then its intervals' starts, 10 s apart for lan.a.
        EXPECT_GE(t[0], 1.0);
        EXPECT_LT(t[0], 6.0);
        EXPECT_GE(t[1], 11.0);
        EXPECT_LT(t[1], 21.0);
        if (node == "lan.a") {
            ASSERT_EQ(t.size(), 5u);
            for (size_t k = 2; k < 5; k++) EXPECT_NEAR(t[k] - t[k - 1], 10.0, 1e-9);
        }
    }
}

}  // namespace
