// The output queue of an IP interface, driven by a test parent that plays
// the IP router's part: the shared block with an interface list and IP's
// statistic handles, one output-queue child per interface, and datagrams
// handed over as argument memory with their "ip_arp_req_v4" ICI. The
// interfaces' output streams lead to a sink that records what leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ip_notif_log_support.h"
#include "ip_qos_car_policer.h"
#include "ip_qos_notif_log_support.h"
#include "ip_qos_test_support.h"
#include "ip_rte_v4.h"
#include "ip_scenario_run.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_bgutil_routed.h"
#include "nmu_data_def.h"
#include "nmu_qm.h"
#include "results.h"
#include "rsvp_mem_support.h"

namespace {

class IpOutputIface : public mt::FreshLibrary {};

struct Iface {
    int scheme = 3;
    const char *profile = "ToS Based";
    int buffer = 100000;
    int type = IpC_Intf_Type_Point_To_Point;
    std::string rsvp = "";  // the "RSVP Info" rows, JSON
};

struct Arrival {
    double time;
    int tos = 0;
    long bits = 1000;
    int txtype = 1;
    int iface = 0;
    bool ici = true;
    int src_port = -1, dest_port = -1;  // a UDP datagram with these ports inside when either is set
    IpT_Address src = mt::addr(10, 0, 0, 1);
};

struct Departure {
    double time;
    int tos;
    bool ici;  // an ICI was installed with the send
    int next_addr, connection_class, minor_port;
};

struct Env {
    std::vector<Iface> ifaces{Iface{}};
    std::vector<Arrival> arrivals;
    std::vector<std::pair<double, std::function<void()>>> steps;  // more steps in the parent
    std::function<void()> before_create;                          // in the parent, before the children
    int first_pos = -1;                                           // the interface position given at creation
    std::vector<std::string> labels;
    std::string extra_attributes;  // simulation attributes, JSON members
    double duration = 10.0;
};

struct Parent {
    IpT_Output_Iface_Shared_Mem shared{};
    PrgT_List *ifaces = nullptr;
    std::vector<IpT_Interface_Info> entries;
    std::vector<Prohandle> children;
    Stathandle dropped_l{}, dropped_g{}, sent{}, mcast{}, bcast{};
    std::vector<Departure> out;
    std::vector<std::string> odb;
};

Parent &parent() {
    static Parent p;
    return p;
}

const Env *g_env;

std::string addr_info(const std::vector<Iface> &ifaces) {
    std::string rows;
    for (const Iface &f : ifaces) {
        if (!rows.empty()) rows += ", ";
        rows += "{\"QoS info\": [{\"Queuing Scheme\": " + std::to_string(f.scheme) + ", \"Queuing Profile\": \"" +
                f.profile + "\", \"Buffer Size\": " + std::to_string(f.buffer) +
                (f.rsvp.empty() ? "" : ", \"RSVP Info\": " + f.rsvp) + "}]}";
    }
    return "\"attributes\": {\"ip addr info\": [" + rows + "]}";
}

void hand_over(const Arrival &a) {
    Parent &p = parent();
    Packet *pk = qt::dgram(qt::Dgram{
        .bits = a.bits, .tos = a.tos, .src_port = a.src_port, .dest_port = a.dest_port, .ici = a.ici, .src = a.src});
    if (Ici *ici = prim_pk_ici_get(pk)) {
        prim_ici_attr_set(ici, "pkt_txtype", a.txtype);
        prim_ici_attr_set(ici, "next_addr", (int)mt::addr(10, 0, 0, 7));
        prim_ici_attr_set(ici, "connection_class", 3);
        prim_ici_attr_set(ici, "minor_port", 5);
    }
    p.shared.output_stream = a.iface;
    p.shared.iface_pos = a.iface;
    prim_pro_invoke(p.children[a.iface], pk);
}

void parent_hook(TmHookCtx &c) {
    Parent &p = parent();
    const Env &env = *g_env;
    if (c.invocation == 0) {
        ip_notif_log_handles_init();
        ip_rte_qos_attr_config_info(NULL);
        if (env.before_create) env.before_create();
        p.dropped_l = prim_stat_reg("IP.Traffic Dropped (packets/sec)", -1, PRIMC_STAT_LOCAL);
        p.dropped_g = prim_stat_reg("IP.Traffic Dropped (packets/sec)", -1, PRIMC_STAT_GLOBAL);
        p.sent = prim_stat_reg("IP.Traffic Sent (packets/sec)", -1, PRIMC_STAT_LOCAL);
        p.mcast = prim_stat_reg("IP.Multicast Traffic Sent (packets/sec)", -1, PRIMC_STAT_LOCAL);
        p.bcast = prim_stat_reg("IP.Broadcast Traffic Sent (packets/sec)", -1, PRIMC_STAT_LOCAL);
        p.entries.assign(env.ifaces.size(), IpT_Interface_Info{});
        p.ifaces = prim_prg_list_create();
        for (size_t i = 0; i < env.ifaces.size(); i++) {
            IpT_Interface_Info &e = p.entries[i];
            e.index = (int)i;
            e.intf_type = env.ifaces[i].type;
            e.output_stream = (int)i;
            e.data_rate = 1e6;
            e.queuing_scheme = env.ifaces[i].scheme;
            prim_prg_list_insert(p.ifaces, &e, PRGC_LISTPOS_TAIL);
        }
        p.shared.iface_table = p.ifaces;
        p.shared.locl_pkts_dropped_hndl_ptr = &p.dropped_l;
        p.shared.globl_pkts_dropped_hndl_ptr = &p.dropped_g;
        p.shared.locl_pkts_sent_hndl_ptr = &p.sent;
        p.shared.locl_mcasts_sent_hndl_ptr = &p.mcast;
        p.shared.locl_bcasts_sent_hndl_ptr = &p.bcast;
        for (size_t i = 0; i < env.ifaces.size(); i++) {
            p.children.push_back(prim_pro_create("ip_output_iface", &p.shared));
            p.shared.iface_pos = env.first_pos >= 0 ? env.first_pos : (int)i;
            prim_pro_invoke(p.children.back(), NULL);
        }
        for (size_t i = 0; i < env.arrivals.size(); i++) prim_intrpt_schedule_self(env.arrivals[i].time, (int)i);
        for (size_t i = 0; i < env.steps.size(); i++) prim_intrpt_schedule_self(env.steps[i].first, 1000 + (int)i);
        return;
    }
    if (prim_intrpt_type() != PRIMC_INTRPT_SELF) return;
    const int code = prim_intrpt_code();
    if (code >= 1000)
        env.steps[code - 1000].second();
    else
        hand_over(env.arrivals[code]);
}

void sink_hook(TmHookCtx &c) {
    if (c.invocation == 0 || prim_intrpt_type() != PRIMC_INTRPT_STRM) return;
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    Departure d{prim_sim_time(), qt::header(pk)->tos, false, 0, 0, 0};
    if (Ici *ici = prim_intrpt_ici()) {
        d.ici = true;
        prim_ici_attr_get(ici, "next_addr", &d.next_addr);
        prim_ici_attr_get(ici, "connection_class", &d.connection_class);
        prim_ici_attr_get(ici, "minor_port", &d.minor_port);
    }
    EXPECT_EQ(prim_pk_ici_get(pk), nullptr) << "the datagram's own ICI is gone";
    parent().out.push_back(d);
    qt::release(pk);
}

simk::RunResult run(const Env &env) {
    parent() = Parent{};
    g_env = &env;
    tm_hooks()["a"] = parent_hook;
    tm_hooks()["a:release"] = [](TmHookCtx &) {
        prim_prg_list_destroy(parent().ifaces);
        parent().ifaces = nullptr;
    };
    tm_hooks()["sink"] = sink_hook;
    kt::Scenario s;
    s.extra_attributes = env.extra_attributes;
    s.duration = env.duration;
    s.module("a", "tm_hook", addr_info(env.ifaces)).module("sink", "tm_hook");
    for (size_t i = 0; i < env.ifaces.size(); i++) s.stream("a", (int)i, "sink", (int)i);
    simk::RunOptions o = mt::with_model_library(s.text());
    o.record_all_values = true;
    o.trace_labels = env.labels;
    o.odb_sink = [](const std::string &line) { parent().odb.push_back(line); };
    simk::RunResult r = simk::run(o);
    for (const auto &leak : r.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    return r;
}

// The values of the statistic with that display name, "time:value ".
std::string values(const std::string &display) {
    std::string out;
    for (const auto &st : simk::stats_records()) {
        if (st.display_name != display) continue;
        for (const auto &v : st.values) {
            char one[64];
            std::snprintf(one, sizeof one, "%.9g:%.9g ", v.first, v.second);
            out += one;
        }
    }
    return out;
}

std::vector<std::string> display_names_of(const char *prefix) {
    std::vector<std::string> out;
    for (const auto &st : simk::stats_records())
        if (st.name.rfind(prefix, 0) == 0) out.push_back(st.display_name + " @" + std::to_string(st.index));
    return out;
}

std::string departures() {
    std::string out;
    for (const Departure &d : parent().out) {
        char one[48];
        std::snprintf(one, sizeof one, "%.9g:%d ", d.time, d.tos);
        out += one;
    }
    return out;
}

void expect_ok(const simk::RunResult &r) { EXPECT_EQ(r.status, 0) << kt::joined(r.fatal_lines) << r.error; }

// ---- service order of the four disciplines ----

TEST_F(IpOutputIface, DisciplinesServeInTheirOrder) {
    const long big = 8000;
    struct Case {
        const char *name;
        int scheme;
        std::vector<Arrival> arrivals;
        const char *departures;
    } cases[] = {
        {"FIFO keeps arrival order",
         1,
         {{0.0, 0}, {0.0001, 7}, {0.0002, 3}, {0.0003, 0}},
         "0.001:0 0.002:7 0.003:3 0.004:0 "},
        {"PQ serves the highest queue first",
         3,
         {{0.0, 0}, {0.0001, 0}, {0.0002, 7}, {0.0003, 7}},
         "0.001:0 0.002:7 0.003:7 0.004:0 "},
        // Finish times 0.009, 0.012, 0.018, 0.024, 0.027, 0.036 (total weight 360).
        {"WFQ by finish time",
         2,
         {{0.0, 0}, {0.0, 2}, {0.0, 3}, {0.0, 2}, {0.0, 3}, {0.0, 2}, {0.0, 3}},
         "0.001:0 0.002:3 0.003:2 0.004:3 0.005:2 0.006:3 0.007:2 "},
        // Byte counts 2000 (queue 0) and 4000 (queue 1), 1000 bytes a datagram.
        {"CQ by byte count",
         4,
         {{0.0, 0},
          {0.0, 0, big},
          {0.0, 0, big},
          {0.0, 0, big},
          {0.0, 0, big},
          {0.0, 0, big},
          {0.0, 1, big},
          {0.0, 1, big}},
         "0.001:0 0.009:0 0.017:0 0.025:0 0.033:1 0.041:1 0.049:0 0.057:0 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Env env;
        env.ifaces[0].scheme = c.scheme;
        if (c.scheme == 1) env.ifaces[0].profile = "FIFO Profile";
        env.arrivals = c.arrivals;
        expect_ok(run(env));
        EXPECT_EQ(departures(), c.departures);
    }
}

// A datagram of 1,001 bits counts 125 bytes against the quantum: sixteen
// of them (2000 bytes) still leave the queue current, so seventeen queue-0
// datagrams leave before the queue-1 one (with 126 bytes, sixteen would).
TEST_F(IpOutputIface, CustomQueuingCountsWholeBytes) {
    Env env;
    env.ifaces[0].scheme = 4;
    env.arrivals.push_back({0.0, 0});
    for (int i = 0; i < 18; i++) env.arrivals.push_back({0.0, 0, 1001});
    env.arrivals.push_back({0.0, 1});
    expect_ok(run(env));
    std::string order;
    for (const Departure &d : parent().out) order += std::to_string(d.tos);
    EXPECT_EQ(order, "0" + std::string(17, '0') + "1" + "0");
}

// After the buffer empties the virtual clock starts again at 0; a later
// burst is then ordered as the first one was. A queue of weight below 1
// adds nothing to the active sum, and with the sum at 0 the clock stays.
TEST_F(IpOutputIface, WfqVirtualClockRestartsAndFractionalWeights) {
    Env env;
    env.ifaces[0].scheme = 2;
    for (double t : {0.0, 1.0})
        for (int tos : {0, 2, 3}) env.arrivals.push_back({t, tos});
    expect_ok(run(env));
    EXPECT_EQ(departures(), "0.001:0 0.002:3 0.003:2 1.001:0 1.002:3 1.003:2 ");

    // A profile whose queues weigh 0.5 and 2: the half-weight queue never
    // adds to the active sum, so behind an idle half-weight datagram the
    // sum is 0 and the clock cannot move; nothing divides by it.
    Env frac;
    frac.ifaces[0].scheme = 2;
    frac.ifaces[0].profile = "Half";
    frac.before_create = [] {
        IpT_Qos_Profile *p = ip_qos_profile_create("Half", 2, 500);
        ip_qos_queue_set(p, 0, 0.5, 2000, 500.0);
        ip_qos_queue_set(p, 1, 2.0, 2000, 500.0);
        ip_qos_match_append(p, 1, 1, IpC_Qos_Any, IpC_Qos_Any, IpC_Qos_Any);
        nmu_data_def_entry_insert(IpC_Qos_Wfq_Profiles_Category, "Half", p);
    };
    frac.arrivals = {{0.0, 0}, {0.0005, 0}, {0.0006, 0}, {0.0007, 1}};
    expect_ok(run(frac));
    // Queue 0 datagrams carry virtual arrival 0 (clock frozen at an active
    // sum of 0); queue 1's datagram, weight 2 of 2.5, finishes first.
    EXPECT_EQ(departures(), "0.001:0 0.002:1 0.003:0 0.004:0 ");
}

// Queues that empty and receive again within one busy period ("ToS
// Based": weight 10 (ToS + 1) of 360; 1000 bits take 1 ms, so a datagram of
// ToS 5, 7 and 3 finishes 0.006, 0.0045 and 0.009 after its start). Each
// queue that empties takes its weight out of the active sum, and the
// virtual clock runs faster for it:
//   0.0 ms  ToS 5 at the idle server: clock 0, active sum 60
//   0.1 ms  ToS 7: clock 0.0006 (finish 0.0051), sum 140
//   0.8 ms  ToS 3: clock 0.0024 (finish 0.0114), sum 180
//   1.0 ms  queue 5 empty: clock 0 (its last finish), sum 120; ToS 7 goes
//   1.9 ms  ToS 5 again: clock 0.0027 (finish 0.0087), sum 180
//   2.0 ms  queue 7 empty: clock 0.0051, sum 100; ToS 5 (0.0087) goes
//   2.7 ms  ToS 7 again: clock 0.00762 (finish 0.01212), sum 180
//   3.0 ms  ToS 3 (0.0114) goes before ToS 7 (0.01212)
// With the sums kept at 180 and 240 the second ToS 7 datagram would finish
// at 0.01065 and leave before the ToS 3 one.
TEST_F(IpOutputIface, WfqQueuesThatEmptyAndFillAgainInOneBusyPeriod) {
    Env env;
    env.ifaces[0].scheme = 2;
    env.arrivals = {{0.0, 5}, {0.0001, 7}, {0.0008, 3}, {0.0019, 5}, {0.0027, 7}};
    expect_ok(run(env));
    EXPECT_EQ(departures(), "0.001:5 0.002:7 0.003:5 0.004:3 0.005:7 ");
}

// ---- statistics of an idle interface ----

TEST_F(IpOutputIface, IdleInterfaceSendsAtOnce) {
    for (int scheme : {1, 3}) {
        SCOPED_TRACE(scheme);
        Env env;
        env.ifaces[0].scheme = scheme;
        if (scheme == 1) env.ifaces[0].profile = "FIFO Profile";
        env.arrivals = {{0.0, 5}, {0.5, 7}};
        expect_ok(run(env));
        EXPECT_EQ(departures(), "0.001:5 0.501:7 ");
        const std::string s = scheme == 1 ? "FIFO" : "PQ";
        const std::string q = scheme == 1 ? "Q0" : "Q5";
        EXPECT_EQ(values(s + " Queuing Delay IF0 " + q), scheme == 1 ? "0.001:0.001 0.501:0.001 " : "0.001:0.001 ");
        EXPECT_EQ(values(s + " Buffer Usage (packets) IF0 " + q), "0:0 ") << "only the registration's 0.0";
        EXPECT_EQ(values(s + " Buffer Usage (bytes) IF0 " + q), "0:0 ");
        EXPECT_EQ(values(s + " Traffic Received (bits/sec) IF0 " + q),
                  scheme == 1 ? "0:1000 0:0 0.5:1000 0.5:0 " : "0:1000 0:0 ");
        EXPECT_EQ(values(s + " Traffic Sent (packets/sec) IF0 " + q),
                  scheme == 1 ? "0.001:1 0.001:0 0.501:1 0.501:0 " : "0.001:1 0.001:0 ");
        EXPECT_EQ(values("Total Buffer Size (bytes) IF0"), "") << "nothing was queued";
        if (scheme == 1) {
            EXPECT_EQ(display_names_of("IP Interface.Queuing Delay").size(), 1u)
                << "under FIFO every datagram counts for Q0";
        }
    }
}

// Without background traffic each transmission writes exactly 1.0 then 0.0
// to IP's sent statistic.
TEST_F(IpOutputIface, IpSentStatisticWithoutBackground) {
    Env env;
    env.ifaces[0].scheme = 1;
    env.ifaces[0].profile = "FIFO Profile";
    env.arrivals = {{0.0, 0}, {0.0, 0}};
    expect_ok(run(env));
    EXPECT_EQ(values("IP.Traffic Sent (packets/sec)"), "0.001:1 0.001:0 0.002:1 0.002:0 ");
}

// With a routed background rate of 100 packets/s, 2 s since the last
// update and an update interval of 200 / (10 x 40) = 0.5 s, the sent
// statistic gets four values in [40, 60) at 0, 0.5, 1.0 and 1.5 s, then
// the datagram's 1.0 and 0.0 at 2.0 s.
TEST_F(IpOutputIface, IpSentStatisticWithBackground) {
    Env env;
    env.ifaces[0].profile = "FIFO Profile";
    env.ifaces[0].scheme = 1;
    env.duration = 200.0;
    env.extra_attributes = "\"num_collect_values\": 40";
    env.before_create = [] {
        Parent &p = parent();
        p.shared.do_bgutil = 1;
        p.shared.sent_bgutil_routed_state = nmu_bgutil_routed_state_create();
        p.shared.sent_last_stat_update_time = 0.0;
        // A conversation of 100 packets/s held for 100 s, absorbed now.
        Packet *tracer = prim_pk_create_fmt("bgutil_tracer");
        prim_pk_nfd_set(tracer, "src_objid", 1);
        prim_pk_nfd_set(tracer, "dest_objid", 2);
        prim_pk_nfd_set(tracer, "hold_time", 100.0);
        prim_pk_nfd_set(tracer, "bandwidth", 8000.0);
        prim_pk_nfd_set(tracer, "packets_per_sec", 100.0);
        prim_pk_nfd_set(tracer, "pk_size_std_dev", 0.0);
        prim_pk_encap_flag_set(tracer, 31);
        Packet *carrier = qt::dgram(qt::Dgram{.ici = false});
        prim_pk_nfd_set(carrier, "data", tracer);
        double rate = 0.0, dev = 0.0;
        nmu_bgutil_routed_utilization_get(p.shared.sent_bgutil_routed_state, carrier, 0.0, 1.0, &rate, &dev, 1);
        prim_pk_destroy(carrier);
    };
    env.arrivals = {{1.999, 0}};
    expect_ok(run(env));
    std::vector<std::pair<double, double>> sent;
    for (const auto &st : simk::stats_records())
        if (st.name == "IP.Traffic Sent (packets/sec)") sent = st.values;
    ASSERT_EQ(sent.size(), 6u) << values("IP.Traffic Sent (packets/sec)");
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(sent[i].first, 0.5 * i, 1e-9) << i;
        EXPECT_GE(sent[i].second, 40.0) << i;
        EXPECT_LT(sent[i].second, 60.0) << i;
    }
    EXPECT_NEAR(sent[4].first, 2.0, 1e-9);
    EXPECT_EQ(sent[4].second, 1.0);
    EXPECT_NEAR(sent[5].first, 2.0, 1e-9);
    EXPECT_EQ(sent[5].second, 0.0);
    EXPECT_NEAR(parent().shared.sent_last_stat_update_time, 2.0, 1e-9);
}

// Queued datagrams: buffer usage rises and falls, the total buffer follows.
TEST_F(IpOutputIface, BufferUsageOfQueuedDatagrams) {
    Env env;
    env.arrivals = {{0.0, 0}, {0.0001, 0}, {0.0002, 7}, {0.0003, 7}};
    expect_ok(run(env));
    EXPECT_EQ(values("PQ Buffer Usage (packets) IF0 Q7"), "0.0002:0 0.0002:1 0.0003:2 0.001:1 0.002:0 ");
    EXPECT_EQ(values("PQ Buffer Usage (packets) IF0 Q0"), "0:0 0.0001:1 0.003:0 ");
    EXPECT_EQ(values("PQ Buffer Usage (bytes) IF0 Q7"), "0.0002:0 0.0002:125 0.0003:250 0.001:125 0.002:0 ");
    EXPECT_EQ(values("Total Buffer Size (bytes) IF0"), "0.0001:125 0.0002:250 0.0003:375 0.001:250 0.002:125 0.003:0 ");
    EXPECT_EQ(values("PQ Queuing Delay IF0 Q0"), "0.001:0.001 0.004:0.0039 ");
    EXPECT_EQ(values("PQ Queuing Delay IF0 Q7"), "0.002:0.0018 0.003:0.0027 ");
}

// A buffer of 1000 bytes holds one 8000-bit datagram: behind the one in
// transmission, one is queued and the next two are dropped. Drops write the queue's and IP's dropped
// pulses, warn once, and leave the queues and the active weight alone.
TEST_F(IpOutputIface, SmallBufferDrops) {
    Env env;
    env.ifaces[0].scheme = 2;
    env.ifaces[0].buffer = 1000;
    env.arrivals = {{0.0, 2, 8000}, {0.0, 2, 8000}, {0.0, 3, 8000}, {0.0, 3, 8000}};
    expect_ok(run(env));
    EXPECT_EQ(departures(), "0.008:2 0.016:2 ");
    EXPECT_EQ(values("WFQ Traffic Dropped (packets/sec) IF0 Q3"), "0:1 0:0 0:1 0:0 ");
    EXPECT_EQ(values("WFQ Traffic Dropped (bits/sec) IF0 Q3"), "0:8000 0:0 0:8000 0:0 ");
    EXPECT_EQ(values("WFQ Traffic Received (packets/sec) IF0 Q3"), "0:1 0:0 0:1 0:0 ");
    std::string local, global;
    for (const auto &st : simk::stats_records()) {
        if (st.name != "IP.Traffic Dropped (packets/sec)") continue;
        std::string &out = st.kind == PRIMC_STAT_GLOBAL ? global : local;
        for (const auto &v : st.values) out += std::to_string((int)v.second);
    }
    EXPECT_EQ(local, "1010");
    EXPECT_EQ(global, "1010");
    int warnings = 0;
    for (const auto &e : simk::log_entries()) warnings += e.text.find("congestion") != std::string::npos;
    EXPECT_EQ(warnings, 1) << "the drop warning is written once per process";
}

// ---- transmission types and the ARP ICI ----

TEST_F(IpOutputIface, TransmissionTypesAndArpIci) {
    struct Case {
        int type, txtype;
        const char *mcast, *bcast;
    } cases[] = {
        {IpC_Intf_Type_Broadcast, 1, "", ""},
        {IpC_Intf_Type_Broadcast, 2, "0.001:1 0.001:0 ", ""},
        {IpC_Intf_Type_Point_To_Point, 3, "", "0.001:1 0.001:0 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.txtype);
        Env env;
        env.ifaces[0].type = c.type;
        env.arrivals = {{0.0, 0, 1000, c.txtype}};
        expect_ok(run(env));
        ASSERT_EQ(parent().out.size(), 1u);
        const Departure &d = parent().out[0];
        EXPECT_EQ(d.ici, c.type == IpC_Intf_Type_Broadcast);
        if (d.ici) {
            EXPECT_EQ((IpT_Address)d.next_addr, mt::addr(10, 0, 0, 7));
            EXPECT_EQ(d.connection_class, 3);
            EXPECT_EQ(d.minor_port, 5);
        }
        EXPECT_EQ(values("IP.Multicast Traffic Sent (packets/sec)"), c.mcast);
        EXPECT_EQ(values("IP.Broadcast Traffic Sent (packets/sec)"), c.bcast);
    }
}

// ---- fatal ends ----

TEST_F(IpOutputIface, FatalEnds) {
    struct Case {
        const char *name;
        std::function<void(Env &)> set;
        std::vector<std::string> lines;
    } cases[] = {
        {"no datagram",
         [](Env &e) {
             e.steps = {{0.0, [] { prim_pro_invoke(parent().children[0], NULL); }}};
         },
         {"Error in ip_output_iface process model\n", "Unable to get the packet from the parent process ip_rte_v4", "",
          ""}},
        {"no ICI",
         [](Env &e) {
             e.arrivals = {{0.0, 0, 1000, 1, 0, false}};
         },
         {"Error in ip_output_iface process model\n", "The ICI 'qos_ici_ptr' is NIL.", "", ""}},
        {"no interface", [](Env &e) { e.first_pos = 4; }, {"Unable to access the interface list", "", "", ""}},
        {"uncategorised transmission",
         [](Env &e) {
             e.arrivals = {{0.0, 0, 1000, 4}};
         },
         {"Error in ip_output_iface process model :", "IP Datagram transmission not categorized.",
          "Check simulation log messages from the IP model for more information.",
          "Simulation Logging can be enabled/disabled in the Simulation Editor."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Env env;
        c.set(env);
        const simk::RunResult r = run(env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.fatal_lines, c.lines);
    }
}

// ---- RSVP start-up and traffic control ----

TEST_F(IpOutputIface, RsvpInterfaceStartUpAndTrafficControl) {
    Env env;
    env.ifaces[0].scheme = 2;
    env.ifaces[0].rsvp = "[{\"RSVP Status\": 1, \"Max Reservable Bandwidth\": 75.0}]";
    static RsvpT_Session session;
    static RsvpT_Tspec tspec;
    static RsvpT_Tc_Request request;
    static int result_within_call, handle_within_call;
    session = RsvpT_Session{mt::addr(10, 0, 9, 9), 5000, 17};
    tspec = RsvpT_Tspec{50000.0, 10000.0};
    request = RsvpT_Tc_Request{1, 0, 0, &session, &tspec, 0, nullptr};
    result_within_call = handle_within_call = 0;
    env.steps = {{0.5, [] {
                      parent().shared.pending_tc_request = &request;
                      prim_pro_invoke(parent().children[0], NULL);
                      result_within_call = request.result;
                      handle_within_call = request.handle;
                      EXPECT_EQ(parent().shared.pending_tc_request, nullptr) << "the request was taken";
                  }}};
    env.arrivals = {{0.0, 0}, {0.0, 0}};
    expect_ok(run(env));
    EXPECT_EQ(result_within_call, -1);
    EXPECT_GT(handle_within_call, 0);
    EXPECT_EQ(display_names_of("IP Interface.RSVP"),
              (std::vector<std::string>{"RSVP Allocated Bandwidth (bytes/sec)IF0 @0",
                                        "RSVP Allocated Buffer (bytes) IF0 @0"}));
    EXPECT_EQ(display_names_of("IP Interface.Total"), (std::vector<std::string>{"Total Buffer Size (bytes) IF0 @0"}));
    // Registered in that order, before any per-queue statistic.
    std::vector<std::string> first;
    for (const auto &st : simk::stats_records())
        if (st.name.rfind("IP Interface.", 0) == 0 && first.size() < 3) first.push_back(st.name);
    EXPECT_EQ(first,
              (std::vector<std::string>{"IP Interface.RSVP Allocated Bandwidth", "IP Interface.RSVP Allocated Buffer",
                                        "IP Interface.Total Buffer Size (bytes)"}));
    EXPECT_EQ(departures(), "0.001:0 0.002:0 ") << "one queue for all traffic";
}

// ---- RSVP reservations ----
//
// Interface 0 at 1,000,000 bits/s with "Buffer Size" 100000 and RSVP on
// (M = 75): queue 0 weighs 25 under WFQ, counts 50,000 bytes under CQ.

// A traffic-control request for interface 0, as RSVP builds it.
struct Tc {
    int type;
    double rate = 50000.0, size = 10000.0;  // the Tspec of types 1 and 2
    int handle_of = 0;                      // types 2 to 5: the handle of that earlier request
    int dest_port = 5000;                   // the flow destination's (type 1)
    IpT_Address src = mt::addr(10, 0, 0, 1);
    int src_port = 4000;  // the filter of types 4 and 5
    int handle = -1;      // given instead of handle_of when not -1
};

// The answers, in request order, and the total weights the probes saw.
struct TcLog {
    std::vector<int> results, handles;
    std::vector<double> weights;
};
TcLog &tc_log() {
    static TcLog log;
    return log;
}

// Serves a request as IP does (pending in the shared block, the queue
// invoked with no argument); the answer is there when the call returns.
RsvpT_Tc_Request tc_serve(const Tc &tc) {
    RsvpT_Session session{mt::addr(10, 0, 9, 9), tc.dest_port, 17};
    RsvpT_Tspec tspec{tc.rate, tc.size};
    RsvpT_Sender sender{tc.src, tc.src_port};
    const int handle = tc.handle != -1 ? tc.handle : tc.type == 1 ? 0 : tc_log().handles.at(tc.handle_of);
    RsvpT_Tc_Request req{tc.type, 0, 0, &session, &tspec, handle, &sender};
    parent().shared.pending_tc_request = &req;
    prim_pro_invoke(parent().children[0], NULL);
    return req;
}

void tc(const Tc &t) {
    const RsvpT_Tc_Request req = tc_serve(t);
    tc_log().results.push_back(req.result);
    tc_log().handles.push_back(req.handle);
}

// The total weight W, read from the trace of a flow that every state
// refuses (8 r below the link, w = 96, k = 192,000): WFQ shows
// (100 - W) / 800 x C, CQ (200,000 - W) x C / 1,600,000.
void tc_weight_probe() {
    const size_t from = parent().odb.size();
    tc_serve(Tc{1, 120000.0, 1.0});
    const std::string key = "Available bandwidth (bytes/sec):\t";
    double available = -1.0;
    for (size_t k = from; k < parent().odb.size(); k++)
        if (auto at = parent().odb[k].find(key); at != std::string::npos)
            available = std::stod(parent().odb[k].substr(at + key.size()));
    const bool cq = parent().entries[0].queuing_scheme == IpC_Intf_Queuing_Custom;
    tc_log().weights.push_back(cq ? 200000.0 - available * 1.6 : 100.0 - available * 800.0 / 1e6);
}

Env rsvp_env(int scheme = 2, const char *row = "\"RSVP Status\": 1, \"Max Reservable Bandwidth\": 75.0") {
    tc_log() = TcLog{};
    Env env;
    env.ifaces[0].scheme = scheme;
    env.ifaces[0].rsvp = std::string("[{") + row + "}]";
    env.labels = {"ip_rsvp"};
    return env;
}

// Steps at time t serving the requests in order.
std::pair<double, std::function<void()>> at(double t, std::vector<Tc> requests) {
    return {t, [requests] {
                for (const Tc &r : requests) tc(r);
            }};
}
std::pair<double, std::function<void()>> probe(double t) { return {t, tc_weight_probe}; }

int odb_count(const std::string &text) {
    int n = 0;
    for (const std::string &line : parent().odb)
        for (size_t p = line.find(text); p != std::string::npos; p = line.find(text, p + 1)) n++;
    return n;
}

// The number of values of a statistic.
size_t count_of(const std::string &display) {
    size_t n = 0;
    for (const auto &st : simk::stats_records())
        if (st.display_name == display) n += st.values.size();
    return n;
}

const char *kBandwidth = "RSVP Allocated Bandwidth (bytes/sec)IF0";
const char *kBuffer = "RSVP Allocated Buffer (bytes) IF0";

TEST_F(IpOutputIface, RsvpAdmission) {
    const char *f50 =
        "\"RSVP Status\": 1, \"Max Reservable Bandwidth\": 75.0, \"Per Flow Max Reservable Bandwidth\": 50.0";
    struct Case {
        const char *name;
        int scheme;
        const char *row;
        std::vector<Tc> requests;
        std::vector<int> results;
        std::vector<std::string> traces;  // each seen in the trace
        double weight;                    // W afterwards; negative: not probed (the per-flow limit refuses the probe)
        const char *bandwidth, *buffer;   // the statistics' values
    } cases[] = {
        {"WFQ: w = 40 fits 100 - 25, the second does not fit 100 - 65",
         2,
         nullptr,
         {{1}, {1}},
         {-1, 0},
         {"RSVP queue creation succeeded", "Unsufficient bandwidth", "Requested bandwidth (bytes/sec):\t50000.000000",
          "Available bandwidth (bytes/sec):\t43750.000000", "RSVP queue creation failed"},
         65.0,
         "0.5:0 0.5:50000 ",
         "0.5:0 0.5:10000 "},
        {"per flow: 8 x 70,000 > 50 x 1,000,000 / 100",
         2,
         f50,
         {{1, 70000.0}},
         {0},
         {"Trying to allocate too much bandwidth for a single flow",
          "Requested bandwidth for the flow (bytes/sec):\t70000.000000",
          "Max reservable bandwidth per flow (bytes/sec):\t62500.000000"},
         -1.0,
         "",
         ""},
        {"buffer: 80,000 > 75,000, then 70,000 > 75,000 - 10,000",
         2,
         nullptr,
         {{1, 10000.0, 80000.0}, {1, 10000.0, 10000.0}, {1, 10000.0, 70000.0, 0, 5001}},
         {0, -1, 0},
         {"Unsufficient buffer space", "Requested buffer (bytes):\t80000.000000",
          "Available buffer (bytes):\t75000.000000", "Available buffer (bytes):\t65000.000000"},
         33.0,
         "0.5:0 0.5:10000 ",
         "0.5:0 0.5:10000 "},
        {"CQ: k = 80,000 fits 200,000 - 50,000, the second does not fit 70,000",
         4,
         nullptr,
         {{1}, {1}},
         {-1, 0},
         {"Available bandwidth (bytes/sec):\t93750.000000", "Available bandwidth (bytes/sec):\t43750.000000",
          "Unsufficient bandwidth"},
         130000.0,
         "0.5:0 0.5:50000 ",
         "0.5:0 0.5:10000 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Env env = c.row ? rsvp_env(c.scheme, c.row) : rsvp_env(c.scheme);
        env.steps = {at(0.5, c.requests)};
        if (c.weight >= 0.0) env.steps = {probe(0.1), at(0.5, c.requests), probe(0.9)};
        expect_ok(run(env));
        EXPECT_EQ(tc_log().results, c.results);
        for (size_t k = 0; k < c.results.size(); k++)
            if (c.results[k] == -1)
                EXPECT_GT(tc_log().handles[k], 0) << k;
            else
                EXPECT_EQ(tc_log().handles[k], 0) << k << ": a refused flow has no handle";
        for (const std::string &t : c.traces) EXPECT_GE(odb_count(t), 1) << t;
        if (c.weight >= 0.0) {
            ASSERT_EQ(tc_log().weights.size(), 2u);
            EXPECT_NEAR(tc_log().weights[0], c.scheme == 2 ? 25.0 : 50000.0, 1e-6) << "the start-up's W";
            EXPECT_NEAR(tc_log().weights[1], c.weight, 1e-6);
        }
        EXPECT_EQ(values(kBandwidth), c.bandwidth);
        EXPECT_EQ(values(kBuffer), c.buffer);
    }
}

// Handles come from a counter and are never given twice, also after a
// deletion.
TEST_F(IpOutputIface, RsvpHandlesAreNeverReused) {
    Env env = rsvp_env();
    env.steps = {at(0.5, {{1, 10000.0}, {3, 0, 0, 0}, {1, 10000.0}, {3, 0, 0, 2}, {1, 10000.0}})};
    expect_ok(run(env));
    EXPECT_EQ(tc_log().results, (std::vector<int>{-1, -1, -1, -1, -1}));
    const auto &h = tc_log().handles;
    EXPECT_GT(h[0], 0);
    EXPECT_NE(h[2], h[0]);
    EXPECT_NE(h[4], h[0]);
    EXPECT_NE(h[4], h[2]);
}

// RSVP off on a WFQ interface answers every type 0; a FIFO interface with
// RSVP on, or a request without the records its type reads, ends the run.
TEST_F(IpOutputIface, RsvpDisabledAndImpossibleRequests) {
    {
        Env env = rsvp_env(2, "\"RSVP Status\": 0, \"Max Reservable Bandwidth\": 75.0");
        env.steps = {at(0.5, {{1},
                              {2, 50000.0, 10000.0, 0, 5000, 0, 0, 1},
                              {3, 0, 0, 0, 5000, 0, 0, 1},
                              {4, 0, 0, 0, 5000, 0, 0, 1},
                              {5, 0, 0, 0, 5000, 0, 0, 1}})};
        expect_ok(run(env));
        EXPECT_EQ(tc_log().results, (std::vector<int>{0, 0, 0, 0, 0}));
        EXPECT_EQ(odb_count("RSVP is disabled on this interface."), 5);
        EXPECT_EQ(values(kBandwidth), "");
    }
    const std::vector<std::string> header = {"Error in ip_output_iface process model\n"};
    struct Case {
        const char *name;
        int scheme;
        std::function<void()> step;
        const char *text;
    } cases[] = {
        {"FIFO with RSVP on", 1, [] { tc(Tc{1}); }, "WFQ or Custom Queuing should be enabled for RSVP."},
        {"Add Flowspec without its flow destination", 2,
         [] {
             RsvpT_Tspec tspec{50000.0, 10000.0};
             RsvpT_Tc_Request req{1, 0, 0, nullptr, &tspec, 0, nullptr};
             parent().shared.pending_tc_request = &req;
             prim_pro_invoke(parent().children[0], NULL);
         },
         "An RSVP traffic-control request of type 1 (Add Flowspec) came without its flow destination."},
        {"Add Filter without its filter", 2,
         [] {
             RsvpT_Tc_Request req{4, 0, 0, nullptr, nullptr, 1, nullptr};
             parent().shared.pending_tc_request = &req;
             prim_pro_invoke(parent().children[0], NULL);
         },
         "An RSVP traffic-control request of type 4 (Add Filter) came without its filter."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Env env = rsvp_env(c.scheme);
        if (c.scheme == 1) env.ifaces[0].profile = "FIFO Profile";
        env.steps = {{0.5, c.step}};
        const simk::RunResult r = run(env);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.fatal_lines, (std::vector<std::string>{header[0], c.text, "", ""}));
    }
}

// Modify Flowspec from a 50,000 bytes/s flow (w = 40, W = 65).
TEST_F(IpOutputIface, RsvpModify) {
    struct Case {
        double rate;
        int result;
        double weight;
        const char *bandwidth;
    } cases[] = {
        {60000.0, -1, 73.0, "0.5:0 0.5:50000 0.6:50000 0.6:60000 "},
        {30000.0, -1, 49.0, "0.5:0 0.5:50000 0.6:50000 0.6:30000 "},
        {100000.0, 0, 65.0, "0.5:0 0.5:50000 "},  // w = 80 > 75 with the share removed
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        Env env = rsvp_env();
        env.steps = {at(0.5, {{1}}), at(0.6, {{2, c.rate, 10000.0, 0}}), probe(0.7)};
        expect_ok(run(env));
        EXPECT_EQ(tc_log().results, (std::vector<int>{-1, c.result}));
        EXPECT_NEAR(tc_log().weights.at(0), c.weight, 1e-6);
        EXPECT_EQ(values(kBandwidth), c.bandwidth);
        EXPECT_EQ(values(kBuffer), c.result == -1 ? "0.5:0 0.5:10000 0.6:10000 0.6:10000 " : "0.5:0 0.5:10000 ");
        if (c.result == 0) {
            EXPECT_EQ(odb_count("RSVP queue parameters modification failed"), 1);
        }
    }
    Env env = rsvp_env();
    env.steps = {at(0.5, {{1}, {2, 60000.0, 10000.0, 0, 5000, 0, 0, 77}})};
    expect_ok(run(env));
    EXPECT_EQ(tc_log().results, (std::vector<int>{-1, 0})) << "an unknown handle";
}

// An empty queue that is not in service goes at once: its share, its
// filter and its position; the later queue moves down and its datagrams
// count in the statistics of the lower position.
TEST_F(IpOutputIface, RsvpDeleteAtOnce) {
    Env env = rsvp_env();
    env.steps = {at(0.5, {{1, 20000.0}, {1, 20000.0, 10000.0, 0, 5001}}), at(0.6, {{3, 0, 0, 0}}), probe(0.7)};
    env.arrivals = {{0.55, 0, 1000, 1, 0, true, 4000, 5001},
                    {1.0, 0, 1000, 1, 0, true, 4000, 5001},
                    {2.0, 0, 1000, 1, 0, true, 4000, 5000}};
    expect_ok(run(env));
    EXPECT_EQ(tc_log().results, (std::vector<int>{-1, -1, -1}));
    EXPECT_NEAR(tc_log().weights.at(0), 41.0, 1e-6) << "25 + 16, the deleted 16 gone";
    EXPECT_EQ(values(kBandwidth), "0.5:0 0.5:20000 0.5:20000 0.5:40000 0.6:40000 0.6:20000 ");
    EXPECT_EQ(values(kBuffer), "0.5:0 0.5:10000 0.5:10000 0.5:20000 0.6:20000 0.6:10000 ");
    EXPECT_EQ(odb_count("RSVP queue deletion succeeded"), 1);
    EXPECT_EQ(count_of("WFQ Queuing Delay IF0 Q2"), 1u) << "port 5001 before the deletion";
    EXPECT_EQ(count_of("WFQ Queuing Delay IF0 Q1"), 1u) << "port 5001 after it";
    EXPECT_EQ(count_of("WFQ Queuing Delay IF0 Q0"), 1u) << "port 5000 has no filter any more";
}

// A queue that holds datagrams, or is in transmission, answers -1 at once
// and releases its bandwidth; it keeps its filter and takes its flow's
// datagrams until the transmission that empties it ends, then goes with
// its buffer. Its handle answers nothing in between.
TEST_F(IpOutputIface, RsvpPostponedDeletion) {
    auto dgram = [](double t, int port) { return Arrival{t, 0, 1000, 1, 0, true, 4000, port}; };
    {
        Env env = rsvp_env();
        // 6000 goes at once (queue 0), two 5000 wait in queue 1; one more
        // arrives after the delete. They leave at 1.002, 1.003, 1.004.
        env.arrivals = {dgram(1.0, 6000), dgram(1.0, 5000), dgram(1.0, 5000), dgram(1.0015, 5000)};
        env.steps = {at(0.5, {{1}}),
                     at(1.0001, {{3, 0, 0, 0}, {3, 0, 0, 0}, {2, 60000.0, 10000.0, 0}, {4, 0, 0, 0}, {5, 0, 0, 0}}),
                     probe(1.0002), probe(1.1)};
        expect_ok(run(env));
        EXPECT_EQ(tc_log().results, (std::vector<int>{-1, -1, 0, 0, 0, 0}));
        EXPECT_EQ(odb_count("The RSVP queue to delete has 2 packets\n"), 1);
        EXPECT_EQ(odb_count("RSVP queue deletion is postponed - queue not empty"), 1);
        EXPECT_EQ(odb_count("RSVP actual queue deletion succeeded"), 1);
        EXPECT_EQ(values(kBandwidth), "0.5:0 0.5:50000 1.0001:50000 1.0001:0 ");
        EXPECT_EQ(values(kBuffer), "0.5:0 0.5:10000 1.004:10000 1.004:0 ");
        EXPECT_NEAR(tc_log().weights.at(0), 25.0, 1e-6) << "the share went with the request";
        EXPECT_NEAR(tc_log().weights.at(1), 25.0, 1e-6);
        EXPECT_EQ(count_of("WFQ Queuing Delay IF0 Q1"), 3u) << "the late datagram still entered the queue";
        EXPECT_EQ(departures(), "1.001:0 1.002:0 1.003:0 1.004:0 ");
    }
    {
        // Empty but in transmission.
        Env env = rsvp_env();
        env.arrivals = {dgram(1.0, 5000)};
        env.steps = {at(0.5, {{1}}), at(1.0005, {{3, 0, 0, 0}})};
        expect_ok(run(env));
        EXPECT_EQ(tc_log().results, (std::vector<int>{-1, -1}));
        EXPECT_EQ(odb_count("The RSVP queue to delete has"), 0);
        EXPECT_EQ(odb_count("RSVP queue deletion is postponed - queue not empty"), 1);
        EXPECT_EQ(values(kBuffer), "0.5:0 0.5:10000 1.001:10000 1.001:0 ");
    }
    {
        // Two queues marked; each goes when it empties, whichever goes first.
        Env env = rsvp_env();
        env.arrivals = {dgram(1.0, 6000), dgram(1.0, 5000), dgram(1.0, 5000), dgram(1.0, 5001), dgram(1.0, 5001)};
        env.steps = {at(0.5, {{1, 20000.0}, {1, 20000.0, 10000.0, 0, 5001}}), at(1.0001, {{3, 0, 0, 1}, {3, 0, 0, 0}}),
                     probe(1.1)};
        expect_ok(run(env));
        EXPECT_EQ(tc_log().results, (std::vector<int>{-1, -1, -1, -1}));
        EXPECT_EQ(odb_count("RSVP actual queue deletion succeeded"), 2);
        EXPECT_EQ(values(kBuffer).substr(values(kBuffer).size() - 2), "0 ");
        EXPECT_NEAR(tc_log().weights.at(0), 25.0, 1e-6);
        EXPECT_EQ(parent().out.size(), 5u) << "no datagram destroyed";
    }
}

// Add Filter fills the flow's wildcard filter, then adds one per sender;
// Delete Filter removes that sender's. The classifier reads from the last
// filter, so the flow's datagrams from a listed sender go to the queue.
TEST_F(IpOutputIface, RsvpFilters) {
    static std::string filters_seen;
    filters_seen = "";
    Env env = rsvp_env();
    const IpT_Address a = mt::addr(10, 0, 0, 1), b = mt::addr(10, 0, 0, 2);
    env.steps = {
        at(0.5, {{1}, {4, 0, 0, 0, 5000, a, 4000}, {4, 0, 0, 0, 5000, b, 4001}}),
        {0.6,
         [] {
             const size_t from = parent().odb.size();
             prim_pro_diag(parent().children[0]);
             for (size_t k = from; k < parent().odb.size(); k++) {
                 const std::string &l = parent().odb[k];
                 if (l.find("Source port") != std::string::npos || l.find("Destination port") != std::string::npos)
                     filters_seen += l.substr(l.find('\t')) + ";";
             }
         }},
        at(0.7, {{5, 0, 0, 0, 5000, mt::addr(10, 0, 0, 3), 9}, {5, 0, 0, 0, 5000, a, 4000}})};
    env.arrivals = {{0.65, 0, 1000, 1, 0, true, 4000, 5000, a},
                    {0.66, 0, 1000, 1, 0, true, 4001, 5000, b},
                    {0.67, 0, 1000, 1, 0, true, 4002, 5000, b},
                    {1.0, 0, 1000, 1, 0, true, 4000, 5000, a},
                    {1.1, 0, 1000, 1, 0, true, 4001, 5000, b}};
    env.labels = {"ip_rsvp", "ip_qos"};
    expect_ok(run(env));
    EXPECT_EQ(tc_log().results, (std::vector<int>{-1, -1, -1, 0, -1}));
    // Queue 0's all-wildcard filter, the filled one, the appended one.
    EXPECT_EQ(filters_seen, "\t\t-1;\t-1;\t\t4000;\t5000;\t\t4001;\t5000;");
    EXPECT_EQ(odb_count("RSVP queue sender addition succeeded"), 2);
    EXPECT_EQ(odb_count("RSVP queue sender removal failed"), 1);
    EXPECT_EQ(odb_count("RSVP queue sender removal succeeded"), 1);
    // Queue 1: 4000 and 4001 before the removal, 4001 after; queue 0: the
    // unlisted port 4002 and 4000 after its filter went.
    EXPECT_EQ(count_of("WFQ Queuing Delay IF0 Q1"), 3u);
    EXPECT_EQ(count_of("WFQ Queuing Delay IF0 Q0"), 2u);
}

// ---- statistic names and slots ----

// A WFQ queue with RED and a CQ queue with WRED; each set's index is the
// node's slot count when it was registered.
TEST_F(IpOutputIface, StatisticDisplayNames) {
    Env env;
    env.ifaces = {Iface{.scheme = 2, .profile = "Red"}, Iface{.scheme = 4, .profile = "Red"}};
    env.before_create = [] {
        for (const char *category : {IpC_Qos_Wfq_Profiles_Category, IpC_Qos_Custom_Profiles_Category}) {
            const bool wfq = std::string(category) == IpC_Qos_Wfq_Profiles_Category;
            IpT_Qos_Profile *p = ip_qos_profile_create("Red", 2, 500);
            ip_qos_queue_set(p, 0, 10.0, 2000, 500.0);
            ip_qos_queue_set(p, 1, 20.0, 4000, 500.0);
            p->queue_params[1]->red_status = wfq ? IpC_Qos_Red_On : IpC_Qos_Red_Weighted;
            p->queue_params[1]->red_min_threshold = 5;
            p->queue_params[1]->red_max_threshold = 15;
            p->queue_params[1]->red_exponential_weight = 9;
            p->queue_params[1]->red_mark_prob_denominator = 10;
            ip_qos_match_append(p, 1, 1, IpC_Qos_Any, IpC_Qos_Any, IpC_Qos_Any);
            nmu_data_def_entry_insert(category, "Red", p);
        }
    };
    env.arrivals = {{0.0, 1, 1000, 1, 0}, {0.1, 1, 1000, 1, 1}};
    expect_ok(run(env));
    std::vector<std::string> names;
    for (const auto &st : simk::stats_records())
        if (st.name.rfind("IP Interface.", 0) == 0) names.push_back(st.display_name + " @" + std::to_string(st.index));
    EXPECT_EQ(names, (std::vector<std::string>{
                         "Total Buffer Size (bytes) IF0 @0",
                         "Total Buffer Size (bytes) IF1 @1",
                         "WFQ Buffer Usage (packets) IF0 Q1 @0",
                         "WFQ Buffer Usage (bytes) IF0 Q1 @0",
                         "WFQ Queuing Delay IF0 Q1 @0",
                         "WFQ Traffic Dropped (packets/sec) IF0 Q1 @0",
                         "WFQ Traffic Dropped (bits/sec) IF0 Q1 @0",
                         "WFQ Traffic Sent (packets/sec) IF0 Q1 @0",
                         "WFQ Traffic Sent (bits/sec) IF0 Q1 @0",
                         "WFQ Traffic Received (packets/sec) IF0 Q1 @0",
                         "WFQ Traffic Received (bits/sec) IF0 Q1 @0",
                         "RED Average Queue Size IF0 Q1 @0",
                         "CQ Buffer Usage (packets) IF1 Q1 @1",
                         "CQ Buffer Usage (bytes) IF1 Q1 @1",
                         "CQ Queuing Delay IF1 Q1 @1",
                         "CQ Traffic Dropped (packets/sec) IF1 Q1 @1",
                         "CQ Traffic Dropped (bits/sec) IF1 Q1 @1",
                         "CQ Traffic Sent (packets/sec) IF1 Q1 @1",
                         "CQ Traffic Sent (bits/sec) IF1 Q1 @1",
                         "CQ Traffic Received (packets/sec) IF1 Q1 @1",
                         "CQ Traffic Received (bits/sec) IF1 Q1 @1",
                         "WRED Average Queue Size IF1 Q1 @1",
                     }))
        << "queue 0 of either interface received nothing and registered nothing";
}

// Three interfaces of 40 queues: the first 100 queues to receive a datagram
// take indexes 0 to 99 and keep writing; the 101st writes the dimension
// warning once and no statistic.
TEST_F(IpOutputIface, NodeLimitOfQueueStatisticSets) {
    Env env;
    env.ifaces.assign(3, Iface{.scheme = 3, .profile = "Forty"});
    env.before_create = [] {
        IpT_Qos_Profile *p = ip_qos_profile_create("Forty", 40, 500);
        for (int q = 0; q < 40; q++) {
            ip_qos_queue_set(p, q, 1.0, 2000, 500.0);
            ip_qos_match_append(p, q, IpC_Qos_Any, q, IpC_Qos_Any, IpC_Qos_Any);
        }
        nmu_data_def_entry_insert(IpC_Qos_Priority_Profiles_Category, "Forty", p);
    };
    // Queue q of interface i gets its datagram at time 0.01 x (40 i + q):
    // protocol q picks the queue.
    static std::vector<int> protocols;
    protocols.clear();
    for (int i = 0; i < 3; i++)
        for (int q = 0; q < 40; q++) {
            const int k = 40 * i + q;
            env.steps.push_back({0.01 * k + 0.001, [k] {
                                     Packet *pk = qt::dgram(qt::Dgram{.protocol = k % 40});
                                     prim_ici_attr_set(prim_pk_ici_get(pk), "pkt_txtype", 1);
                                     parent().shared.iface_pos = k / 40;
                                     prim_pro_invoke(parent().children[k / 40], pk);
                                 }});
        }
    // The first interface's queue 0 receives again after the limit.
    env.steps.push_back({2.0, [] {
                             Packet *pk = qt::dgram(qt::Dgram{.protocol = 0});
                             prim_ici_attr_set(prim_pk_ici_get(pk), "pkt_txtype", 1);
                             parent().shared.iface_pos = 0;
                             prim_pro_invoke(parent().children[0], pk);
                         }});
    expect_ok(run(env));
    EXPECT_EQ(parent().out.size(), 121u) << "every datagram is still sent";
    int sets = 0, max_index = -1;
    for (const auto &st : simk::stats_records())
        if (st.name == "IP Interface.Queuing Delay") {
            sets++;
            max_index = std::max(max_index, st.index);
        }
    EXPECT_EQ(sets, 100);
    EXPECT_EQ(max_index, 99);
    EXPECT_EQ(values("PQ Queuing Delay IF2 Q19").empty(), false) << "the 100th set writes";
    EXPECT_EQ(values("PQ Queuing Delay IF0 Q0"), "0.002:0.001 2.001:0.001 ") << "sets keep writing";
    int warnings = 0;
    double when = -1.0;
    for (const auto &e : simk::log_entries())
        if (e.text.find("'IP interface'") != std::string::npos || e.text.find("IP interface") != std::string::npos) {
            warnings++;
            when = e.time;
        }
    EXPECT_EQ(warnings, 1);
    EXPECT_NEAR(when, 1.001, 1e-9) << "written by the 101st queue";
}

// ---- the diagnostic print ----

TEST_F(IpOutputIface, DiagnosticInformationPrint) {
    Env env;
    env.labels = {"ip_qos"};
    env.arrivals = {{0.0, 0}, {0.0, 7}};
    static Prohandle fresh;
    static std::string before;
    env.steps = {{0.0, [] {
                      // A queue that has not run its start-up yet prints the box.
                      fresh = prim_pro_create("ip_output_iface", &parent().shared);
                      testing::internal::CaptureStdout();
                      prim_pro_diag(fresh);
                      before = testing::internal::GetCapturedStdout();
                      prim_pro_diag(parent().children[0]);
                  }}};
    expect_ok(run(env));
    const char *rule = "\t\t**********************************************************************\n";
    EXPECT_EQ(before, std::string(rule) +
                          "\t\t* The output interface process in this node has not been intialized. *\n"
                          "\t\t* Any process has to receive at least its \"BEGSIM\" interrupt         *\n"
                          "\t\t* before it can be queried.\t\t\t\t\t\t\t\t          *\n" +
                          rule);
    const auto &odb = parent().odb;
    std::string all;
    for (const auto &l : odb) all += l + "|";
    EXPECT_NE(all.find("Priority Queuing Parameters (IF 0 Queue 7)"), std::string::npos) << all;
    EXPECT_NE(all.find("Current Queue Size:\t1"), std::string::npos) << all;
    EXPECT_NE(all.find("Type of service: \t7"), std::string::npos) << all;
    EXPECT_NE(all.find("Source address:\t\tInvalid"), std::string::npos) << all;
    EXPECT_NE(all.find("RED/WRED is disabled"), std::string::npos) << all;
    EXPECT_NE(all.find("*** The Packet is Sent ***"), std::string::npos) << all;
    EXPECT_NE(all.find("Packet"), std::string::npos) << all;
}

}  // namespace

// ---- the queuing test scenario (ip_queuing.json) ----

// Four datagrams of 1000 bits reach the router's PQ interface 0.1 ms apart
// (ToS 0, 0, 7, 7) at 1.00021 s; one takes 0.001 s to send, so they leave
// in the order 0, 2, 3, 1 after (i + 1) x 0.001 - i x 0.0001 s.
TEST_F(IpOutputIface, QueuingScenarioFile) {
    const ipscn::Outcome o =
        ipscn::run_text(ipscn::test_scenario_text("ip_queuing.json"), {}, [](simk::RunOptions &opt) {
            ipscn::test_scenario_origin(opt);
            opt.record_all_values = true;
        });
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    std::vector<double> q0, q7;
    for (const auto &st : simk::stats_records()) {
        if (st.owner_name != "router.ip") continue;
        if (st.display_name == "PQ Queuing Delay IF1 Q0")
            for (const auto &v : st.values) q0.push_back(v.second);
        if (st.display_name == "PQ Queuing Delay IF1 Q7")
            for (const auto &v : st.values) q7.push_back(v.second);
    }
    ASSERT_EQ(q0.size(), 2u);
    ASSERT_EQ(q7.size(), 2u);
    EXPECT_NEAR(q0[0], 0.001, 1e-9);
    EXPECT_NEAR(q0[1], 0.0039, 1e-9);
    EXPECT_NEAR(q7[0], 0.0018, 1e-9);
    EXPECT_NEAR(q7[1], 0.0027, 1e-9);
    std::string usage7, usage0;
    for (const auto &st : simk::stats_records()) {
        if (st.owner_name != "router.ip") continue;
        for (const auto &v : st.values) {
            if (st.display_name == "PQ Buffer Usage (packets) IF1 Q7") usage7 += std::to_string((int)v.second);
            if (st.display_name == "PQ Buffer Usage (packets) IF1 Q0") usage0 += std::to_string((int)v.second);
        }
    }
    EXPECT_EQ(usage7, "01210");
    EXPECT_EQ(usage0, "010");
    int received = 0;
    for (size_t at = o.checked.find("udp got"); at != std::string::npos; at = o.checked.find("udp got", at + 1))
        received++;
    EXPECT_EQ(received, 4) << o.checked;
}

// ---- what the queue relies on of its neighbours ----

// The shared block's fields in the order the queue reads them, and the
// deletion mark of every queue the set-up builds.
TEST_F(IpOutputIface, NeighbourContracts) {
    using S = IpT_Output_Iface_Shared_Mem;
    const size_t order[] = {offsetof(S, iface_table),
                            offsetof(S, output_stream),
                            offsetof(S, iface_pos),
                            offsetof(S, locl_pkts_dropped_hndl_ptr),
                            offsetof(S, globl_pkts_dropped_hndl_ptr),
                            offsetof(S, locl_pkts_sent_hndl_ptr),
                            offsetof(S, locl_mcasts_sent_hndl_ptr),
                            offsetof(S, locl_bcasts_sent_hndl_ptr),
                            offsetof(S, sent_bgutil_routed_state),
                            offsetof(S, sent_last_stat_update_time),
                            offsetof(S, do_bgutil),
                            offsetof(S, num_queue_stats_used),
                            offsetof(S, rsvp_stat_index),
                            offsetof(S, pending_tc_request)};
    for (size_t k = 1; k < sizeof order / sizeof order[0]; k++) EXPECT_LT(order[k - 1], order[k]) << k;
    static int marks;
    marks = -1;
    Env env;
    env.ifaces[0].scheme = 2;
    env.steps = {{0.0, [] {
                      NmuT_Qm_Info *qm = Nmu_Qm_Info_Create(0, 1e6, ip_qos_info_assign);
                      marks = 0;
                      for (int q = 0; q < Nmu_Qm_Queues_Num_Get(qm); q++) marks += qm->queues[q]->deletion_mark;
                      // Both times the queue writes on the datagram's ICI are doubles.
                      Ici *ici = prim_ici_create("ip_arp_req_v4");
                      EXPECT_TRUE(prim_ici_attr_set(ici, "arrival_time", 1.25));
                      EXPECT_TRUE(prim_ici_attr_set(ici, "virtual_arrival_time", 2.5));
                      double t = 0.0;
                      prim_ici_attr_get(ici, "virtual_arrival_time", &t);
                      EXPECT_EQ(t, 2.5);
                      prim_ici_destroy(ici);
                      Nmu_Qm_Info_Destroy(qm);
                  }}};
    expect_ok(run(env));
    EXPECT_EQ(marks, 0);
}

// ---- the RSVP queues test scenario (ip_rsvp_queues.json) ----

// The router's RSVP stand-in reserves 50,000 bytes/s for UDP port 5000 of
// host_b on the slow interface (w = 40, W = 65) and lets host_a's port
// 4000 into it; a second flow does not fit; the reservation goes at 2.0 s.
// Four 1000-bit datagrams reach the interface 1e-4 s apart from 1.00021 s
// (ports 6000, 6000, 5000, 5000), 1 ms each to send. The first goes at
// once; then the reserved queue's head finishes at virtual 2.145e-3
// against queue 0's 2.86e-3, so the first 5000 leaves before the second
// 6000, and the second 5000 (3.77e-3) last. Without the reservation all
// four would leave in arrival order. At 3.0 s port 5000 has no filter.
TEST_F(IpOutputIface, RsvpQueuesScenarioFile) {
    const ipscn::Outcome o =
        ipscn::run_text(ipscn::test_scenario_text("ip_rsvp_queues.json"), {}, [](simk::RunOptions &opt) {
            ipscn::test_scenario_origin(opt);
            opt.record_all_values = true;
        });
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    std::map<std::string, std::vector<std::pair<double, double>>> series;
    for (const auto &st : simk::stats_records())
        if (st.owner_name == "router.tc" || st.owner_name == "router.ip")
            for (const auto &v : st.values) series[st.display_name].push_back(v);
    auto values_of = [&](const std::string &name) {
        std::vector<double> out;
        for (const auto &v : series[name]) out.push_back(v.second);
        return out;
    };
    EXPECT_EQ(values_of("RSVP TC Requester.Result"), (std::vector<double>{-1, -1, 0, -1}));
    const std::vector<double> handles = values_of("RSVP TC Requester.Handle");
    ASSERT_EQ(handles.size(), 2u);
    EXPECT_GT(handles[0], 0.0);
    EXPECT_EQ(handles[1], 0.0);
    EXPECT_EQ(values_of("RSVP Allocated Bandwidth (bytes/sec)IF1"), (std::vector<double>{0, 50000, 50000, 0}));
    EXPECT_EQ(values_of("RSVP Allocated Buffer (bytes) IF1"), (std::vector<double>{0, 10000, 10000, 0}));
    std::vector<double> times;
    for (const auto &v : series["RSVP Allocated Buffer (bytes) IF1"]) times.push_back(v.first);
    EXPECT_EQ(times, (std::vector<double>{0.5, 0.5, 2.0, 2.0}));
    const std::vector<double> q0 = values_of("WFQ Queuing Delay IF1 Q0"), q1 = values_of("WFQ Queuing Delay IF1 Q1");
    ASSERT_EQ(q0.size(), 3u);
    ASSERT_EQ(q1.size(), 2u);
    EXPECT_NEAR(q0[0], 0.001, 1e-9);
    EXPECT_NEAR(q0[1], 0.0029, 1e-9);
    EXPECT_NEAR(q0[2], 0.001, 1e-9) << "after the deletion, port 5000 goes to queue 0";
    EXPECT_NEAR(q1[0], 0.0018, 1e-9);
    EXPECT_NEAR(q1[1], 0.0037, 1e-9);
    int received = 0;
    for (size_t at = o.checked.find("udp got"); at != std::string::npos; at = o.checked.find("udp got", at + 1))
        received++;
    EXPECT_EQ(received, 5) << o.checked;
    for (const auto &leak : o.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
}
