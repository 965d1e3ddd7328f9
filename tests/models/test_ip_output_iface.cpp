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
    Packet *pk = qt::dgram(qt::Dgram{.bits = a.bits, .tos = a.tos, .ici = a.ici});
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
    static RsvpT_Tc_Request request;
    static int result_within_call;
    request = RsvpT_Tc_Request{1, 0, 0};
    result_within_call = 0;
    env.steps = {{0.5, [] {
                      parent().shared.pending_tc_request = &request;
                      prim_pro_invoke(parent().children[0], NULL);
                      result_within_call = request.result;
                      EXPECT_EQ(parent().shared.pending_tc_request, nullptr) << "the request was taken";
                  }}};
    env.arrivals = {{0.0, 0}, {0.0, 0}};
    expect_ok(run(env));
    EXPECT_EQ(result_within_call, -1);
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

// ---- the shipped queuing scenario ----

// Four datagrams of 1000 bits reach the router's PQ interface 0.1 ms apart
// (ToS 0, 0, 7, 7) at 1.00021 s; one takes 0.001 s to send, so they leave
// in the order 0, 2, 3, 1 after (i + 1) x 0.001 - i x 0.0001 s.
TEST_F(IpOutputIface, ShippedQueuingScenario) {
    const ipscn::Outcome o = ipscn::run_text(ipscn::file_text(PMSIM_SOURCE_DIR "/scenarios/ip_queuing.json"), {},
                                             [](simk::RunOptions &opt) { opt.record_all_values = true; });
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
