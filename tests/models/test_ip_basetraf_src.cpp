// The background-traffic tracer source under a test parent that plays IP:
// two nodes lan.a and lan.b, one traffic-matrix flow a -> b of one interval
// {0, 10, 8000 bits, 10 packets}; every datagram the sources hand over is
// recorded with its header and its tracer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "basetraf_test_support.h"
#include "ip_dgram_sup.h"
#include "ip_rte_v4.h"
#include "ip_scenario_run.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "results.h"

namespace {

class IpBasetrafSrc : public mt::FreshLibrary {};

// A Sent is a copy of what the tests look at after the run, since take destroys both the datagram
// and its tracer as soon as they are recorded. When has_data is false, the members from hold down
// to ete_copy still have the zeros and false that take starts with, so a zero bandwidth alone does
// not tell an empty datagram from a tracer of rate zero.
struct Sent {
    std::string node;
    double time;
    IpT_Dgram_Fields fields;
    long bulk;
    bool has_data;
    bool encap_flag;
    double hold, bandwidth, pps, std_dev;
    Objid src_objid, dest_objid;
    bool ete_copy;
};

std::vector<Sent> &sent() {
    static std::vector<Sent> s;
    return s;
}

// Runs as the parent's receiving hook, inside the simulation, so prim_sim_time gives the sending
// time. The hook owns the datagram: it must destroy it, and the tracer it takes out, or the leak
// counts that run checks are no longer zero.
void take(const std::string &node, Packet *dgram) {
    Sent s{node, prim_sim_time(), {}, (long)prim_pk_bulk_size_get(dgram), false, false, 0, 0, 0, 0, 0, 0, false};
    IpT_Dgram_Fields *f = NULL;
    if (prim_pk_nfd_access(dgram, "fields", &f) && f != NULL) s.fields = *f;
    // The flag has to be read while the tracer is still inside the datagram, because the
    // prim_pk_nfd_get on "data" below takes the tracer out.
    s.encap_flag = prim_pk_encap_flag_is_set(dgram, 31) != 0;
    Packet *tracer = NULL;
    if (prim_pk_nfd_is_set(dgram, "data") && prim_pk_nfd_get(dgram, "data", &tracer) && tracer != NULL) {
        s.has_data = true;
        prim_pk_nfd_get(tracer, "hold_time", &s.hold);
        prim_pk_nfd_get(tracer, "bandwidth", &s.bandwidth);
        prim_pk_nfd_get(tracer, "packets_per_sec", &s.pps);
        prim_pk_nfd_get(tracer, "pk_size_std_dev", &s.std_dev);
        prim_pk_nfd_get(tracer, "src_objid", &s.src_objid);
        prim_pk_nfd_get(tracer, "dest_objid", &s.dest_objid);
        Stathandle *ete = NULL;
        if (prim_pk_nfd_get(tracer, "ETE Stathandle", &ete) && ete != NULL) {
            // Registers the source's local delay statistic a second time and compares the two
            // handles byte by byte. The tracer carries its own allocated handle, which is why ete
            // is freed here apart from the packet.
            Stathandle own = prim_stat_reg("IP.Background Traffic Delay --> (sec)", -1, PRIMC_STAT_LOCAL);
            s.ete_copy = std::memcmp(ete, &own, sizeof own) == 0;
            prim_prg_mem_free(ete);
        }
        prim_pk_destroy(tracer);
    }
    sent().push_back(s);
    prim_pk_destroy(dgram);
}

struct SrcRun {
    simk::RunResult result;
    std::vector<std::string> odb;
};

// The attributes text is spliced in directly after "duration": 200, so a non-empty argument must
// begin with a comma, as in the cases of TracersOfAnInterval. The previous run's records are
// cleared first, and those of this run stay in sent() after the return.
SrcRun run(const std::string &attributes, const std::string &interval = R"({"start": 0, "end": 10, "bits": 8000,
        "packets": 10})") {
    sent().clear();
    bt::parent_hooks_install([](const std::string &) { return true; }, take);
    const std::string text = R"({"name": "t", "attributes": {"duration": 200)" + attributes +
                             R"(}, "node_models": {"src": {"modules": [{"name": "ip", "process model": "tm_hook"}]}},
        "subnets": [{"name": "lan", "nodes": [{"name": "a", "model": "src"}, {"name": "b", "model": "src"}]}],
        "traffic_matrix": {"flows": [{"source": "lan.a", "destination": "lan.b", "intervals": [)" +
                             interval + "]}]}}";
    // The trace sink has no captures and reaches the result through this static pointer, which is
    // set again on each call because r is a new local each time.
    static SrcRun *current;
    SrcRun r;
    current = &r;
    simk::RunOptions o = mt::with_model_library(text);
    o.trace_labels = {"ip_basetraf_src"};
    o.odb_sink = [](const std::string &line) { current->odb.push_back(line); };
    r.result = simk::run(o);
    for (const auto &leak : r.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    return r;
}

// Keeps the sending order, so index k of the result is the node's k-th datagram.
std::vector<Sent> of(const std::string &node) {
    std::vector<Sent> out;
    for (const Sent &s : sent())
        if (s.node == node) out.push_back(s);
    return out;
}

// The tracers of the flow's one loaded interval: hold times, spacing and
// rates under the four settings.
TEST_F(IpBasetrafSrc, TracersOfAnInterval) {
    // The flow gives 8000 bits / 10 s = 800 bit/s and 10 packets / 10 s = 1 packet/s; a scaling
    // factor of 2.0 doubles both. Two tracers per interval lie 10 / 2 = 5 s apart. With redundancy
    // 0 a hold of 5.05 s just outlasts that gap, while by default the first tracer's 11.0 s
    // reaches past the second tracer and the interval's end.
    struct Case {
        const char *attributes;
        std::vector<double> holds;  // of the interval's tracers, in order
        double spacing, bandwidth, pps;
    } cases[] = {
        {"", {11.0, 6.0}, 5.0, 800.0, 1.0},
        {R"(, "Tracer Packet Redundancy": 0)", {5.05, 5.05}, 5.0, 800.0, 1.0},
        {R"(, "Tracer Packets Per Interval": 1)", {12.0}, 0.0, 800.0, 1.0},
        {R"(, "Traffic Scaling Factor": 2.0)", {11.0, 6.0}, 5.0, 1600.0, 2.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attributes);
        const SrcRun r = run(c.attributes);
        ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
        const std::vector<Sent> a = of("a");
        // Strictly more datagrams than holds are needed, because the entry right after the
        // interval's tracers is read below as the zero event's tracer.
        ASSERT_GT(a.size(), c.holds.size());
        // The default start delay is 30 s; the agenda spreads over 10 s more.
        EXPECT_GE(a[0].time, 40.0);
        EXPECT_LT(a[0].time, 50.0);
        for (size_t k = 0; k < c.holds.size(); k++) {
            EXPECT_NEAR(a[k].hold, c.holds[k], 1e-9) << k;
            // Times are compared with the first tracer's, since the start itself may lie anywhere
            // from 40 to 50 s.
            EXPECT_NEAR(a[k].time - a[0].time, k * c.spacing, 1e-9) << k;
            EXPECT_DOUBLE_EQ(a[k].bandwidth, c.bandwidth);
            EXPECT_DOUBLE_EQ(a[k].pps, c.pps);
        }
        // Then the final zero event's first tracer, 10 s after the start.
        const Sent &zero = a[c.holds.size()];
        EXPECT_NEAR(zero.time - a[0].time, 10.0, 1e-9);
        EXPECT_EQ(zero.bandwidth, 0.0);
        // The trace shows the rates unscaled.
        std::string all;
        for (const auto &l : r.odb) all += l + "\n";
        char line[128];
        // The field widths and precisions have to match the source's trace format exactly, as the
        // text is searched for literally. With the scaling factor 2.0 the tracer carries 1600 and
        // 2.0, yet the line must still read 800.00000 and 1.00000.
        std::snprintf(line, sizeof line, "%20.5f %19.5f %19.3f %19.3f", 800.0, 1.0, 0.0, c.holds[0]);
        EXPECT_NE(all.find(line), std::string::npos) << all;
    }
}

// What the carrier datagram and its tracer hold; lan.b, a destination
// only, sends one empty datagram back to lan.a.
TEST_F(IpBasetrafSrc, CarrierDatagramAndDestinationToSource) {
    const SrcRun r = run("");
    ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
    const std::vector<Sent> a = of("a"), b = of("b");
    ASSERT_FALSE(a.empty());
    const Sent &t = a[0];
    EXPECT_TRUE(t.has_data);
    EXPECT_TRUE(t.encap_flag) << "the tracer's flag 31 shows through the datagram";
    EXPECT_EQ(t.bulk, 0);
    EXPECT_EQ(t.fields.dest_addr, mt::addr(10, 1, 0, 2));
    EXPECT_EQ(t.fields.protocol, -2);
    EXPECT_EQ(t.fields.connection_class, 0);
    EXPECT_EQ(t.fields.orig_len, 0);
    EXPECT_EQ(t.fields.frag_len, 0);
    EXPECT_EQ(t.fields.frag, 0);
    EXPECT_EQ(t.fields.ident, -1);
    EXPECT_EQ(t.fields.comp_method, 0);
    EXPECT_EQ(t.fields.original_size, 160);
    EXPECT_EQ(t.fields.src_addr, IpC_Address_Invalid) << "IP sets the source";
    EXPECT_EQ(t.fields.ttl, -1);
    EXPECT_TRUE(t.ete_copy) << "a copy of the source's delay statistic";
    // The two ids name different kinds of object: the source is given as its module, the
    // destination as its node. The conversation texts checked below show the same pairing,
    // lan.a.ip to lan.b.
    EXPECT_EQ(t.src_objid, mt::obj("lan.a.ip"));
    EXPECT_EQ(t.dest_objid, mt::obj("lan.b"));
    ASSERT_EQ(b.size(), 1u);
    EXPECT_FALSE(b[0].has_data);
    EXPECT_EQ(b[0].fields.dest_addr, mt::addr(10, 1, 0, 1));
    EXPECT_EQ(b[0].fields.protocol, -2);
    // The datagram back leaves before 35 s, hence ahead of lan.a's tracers, which start at 40 s at
    // the earliest.
    EXPECT_GE(b[0].time, 30.0);
    EXPECT_LT(b[0].time, 35.0);
    std::string all;
    for (const auto &l : r.odb) all += l + "\n";
    EXPECT_NE(all.find("Generating Destination to Source packet"), std::string::npos) << all;
    EXPECT_NE(all.find("Conversation from dest (lan.b.ip) to src (lan.a)."), std::string::npos) << all;
    EXPECT_NE(all.find("Conversation from src (lan.a.ip) to dest (lan.b)."), std::string::npos) << all;
    EXPECT_NE(all.find("Repeating tracer packet for iteration (1)."), std::string::npos) << all;
}

}  // namespace

namespace {

// The shipped background scenario: host_a's source sends its tracers
// through the router to host_b, whose IP writes the delay of each loaded
// tracer into host_a's statistic; host_b sends one datagram back.
TEST_F(IpBasetrafSrc, ShippedBackgroundScenario) {
    // The four tracers come in two pairs. The first pair is 5 s apart with holds 11.0 and 6.0, the
    // second 60 - 10 = 50 s apart with holds ten times as long, 110.0 and 60.0. Redundancy 0
    // scales alike: 5.05 for a gap of 5, 50.5 for a gap of 50.
    struct Case {
        std::vector<std::pair<std::string, std::string>> sets;
        std::vector<double> holds;  // with their offsets from the first tracer
        std::vector<double> offsets;
    } cases[] = {
        {{}, {11.0, 6.0, 110.0, 60.0}, {0.0, 5.0, 10.0, 60.0}},
        {{{"Tracer Packet Redundancy", "0"}}, {5.05, 5.05, 50.5, 50.5}, {0.0, 5.0, 10.0, 60.0}},
    };
    for (const Case &c : cases) {
        // The debugger lines with the time they were printed at.
        std::vector<std::pair<double, std::string>> lines;
        // A static pointer lets the captureless callbacks reach this case's vector; it is set anew
        // before each run.
        static std::vector<std::pair<double, std::string>> *s_lines;
        s_lines = &lines;
        const ipscn::Outcome o = ipscn::run_text(
            ipscn::file_text(PMSIM_SOURCE_DIR "/scenarios/ip_background.json"), c.sets, [](simk::RunOptions &opt) {
                opt.trace_labels = {"ip_basetraf_src"};
                opt.record_all_values = true;
                opt.odb_sink = [](const std::string &line) { s_lines->push_back({prim_sim_time(), line}); };
            });
        ASSERT_EQ(o.result.status, 0) << o.fatal();
        std::vector<std::pair<double, double>> values;  // time, hold
        int back = 0, from_others = 0;
        for (size_t k = 0; k < lines.size(); k++) {
            const std::string &t = lines[k].second;
            if (t == "Generating Destination to Source packet") {
                back++;
                EXPECT_GE(lines[k].first, 30.0);
                EXPECT_LT(lines[k].first, 35.0);
            }
            if (t.find("Conversation from src (") == 0 && t.find("(host_a.ip)") == std::string::npos) from_others++;
            double bps, pps, dev, hold;
            // A traced line counts as a tracer's row when it begins with four numbers. Titles and
            // conversation lines stop the scan at their first word, and the dashes test keeps
            // separator rows out.
            if (std::sscanf(t.c_str(), "%lf %lf %lf %lf", &bps, &pps, &dev, &hold) == 4 &&
                t.find("---") == std::string::npos)
                values.push_back({lines[k].first, hold});
        }
        EXPECT_EQ(back, 1) << "host_b's one destination-to-source datagram";
        EXPECT_EQ(from_others, 0) << "the router's and host_b's sources send no tracer";
        ASSERT_EQ(values.size(), c.holds.size());
        EXPECT_GE(values[0].first, 40.0);
        EXPECT_LT(values[0].first, 50.0);
        for (size_t k = 0; k < values.size(); k++) {
            EXPECT_NEAR(values[k].second, c.holds[k], 1e-9) << k;
            EXPECT_NEAR(values[k].first - values[0].first, c.offsets[k], 1e-6) << k;
        }
        char first_line[128];
        std::snprintf(first_line, sizeof first_line, "%20.5f %19.5f %19.3f %19.3f", 800.0, 1.0, 0.0, c.holds[0]);
        bool seen = false;
        for (const auto &l : lines) seen = seen || l.second == first_line;
        EXPECT_TRUE(seen) << first_line;
        // Four rows are traced but two delays are expected, since the delay is written for loaded
        // tracers alone. The statistic belongs to host_a although host_b's IP does the writing, so
        // the owner name has to be host_a.ip.
        int delays = 0;
        for (const auto &st : simk::stats_records())
            if (st.name == "IP.Background Traffic Delay --> (sec)" && st.owner_name == "host_a.ip")
                delays += (int)st.values.size();
        EXPECT_EQ(delays, 2) << "the two loaded tracers";
    }
}

}  // namespace
