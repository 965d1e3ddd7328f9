// The IP router's main loop (ip_rte_v4 after its start-up): one router
// between two lower-layer hook nodes (on links) and an "ip_encap" hook module,
// manual addresses, "service_rate" 10 datagrams per second. The hooks
// inject datagrams at 1.0 s; what the lower layers receive and what
// reaches "ip_encap" (with its route indication) are compared with values
// worked out by hand. Nothing may be left in use after a run.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "ip_dgram_sup.h"
#include "ip_igmp_support.h"
#include "ip_rte_v4_main.h"
#include "ip_rte_v4_test_support.h"
#include "ip_stand_in.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_devices.h"
#include "nmu_pr.h"
#include "results.h"

namespace {

// Start-up keeps an interface row only when it has a link, so each
// lower-layer hook sits on a node of its own, joined to the router by a
// point-to-point link without transmission or propagation delay.
const char *kScenario = R"({"name": "t",
  "attributes": {"duration": 5.0, "IP Interface Addressing Mode": "Manually Addressed"},
  "link_models": {"ppp": {"kind": "duplex", "attributes": {"data rate": 0.0}}},
  "node_models": {"rt": {"modules": [
      {"name": "ip", "process model": "ip_rte_v4", "attributes": {"service_rate": 10.0, "gateway": 1,
        "multicast routing": 0, "multicast routing protocol": 0, "default gateway": "0.0.0.0", )" IPSCN_IGMP_ATTRS R"(
        "ip addr info": [
          {"address": "10.0.1.1", "subnet mask": "255.255.255.0", "mtu": 1500, "compression info": "None", "multicast": 0},
          {"address": "10.0.2.1", "subnet mask": "255.255.255.0", "mtu": 1500, "compression info": "None", "multicast": 0}],
        "static routing table": [{"Destination Address": "192.168.7.0", "Subnet Mask": "255.255.255.0",
          "Next Hop": "10.0.2.2"}]}},
      {"name": "ip_encap", "process model": "tm_hook"},
      {"name": "tx0", "kind": "pt_tx"}, {"name": "rx0", "kind": "pt_rx"},
      {"name": "tx1", "kind": "pt_tx"}, {"name": "rx1", "kind": "pt_rx"}],
    "streams": [{"src": "ip", "src stream": 0, "dest": "ip_encap", "dest stream": 0},
      {"src": "ip_encap", "src stream": 0, "dest": "ip", "dest stream": 0},
      {"src": "ip", "src stream": 1, "dest": "tx0", "dest stream": 0, "attributes": {"ip addr index": 0}},
      {"src": "rx0", "src stream": 0, "dest": "ip", "dest stream": 1, "attributes": {"ip addr index": 0}},
      {"src": "ip", "src stream": 2, "dest": "tx1", "dest stream": 0, "attributes": {"ip addr index": 1}},
      {"src": "rx1", "src stream": 0, "dest": "ip", "dest stream": 2, "attributes": {"ip addr index": 1}}]},
    "ll0": {"modules": [{"name": "ll0", "process model": "tm_hook"},
      {"name": "tx0", "kind": "pt_tx"}, {"name": "rx0", "kind": "pt_rx"}],
    "streams": [{"src": "ll0", "src stream": 0, "dest": "tx0", "dest stream": 0},
      {"src": "rx0", "src stream": 0, "dest": "ll0", "dest stream": 0}]},
    "ll1": {"modules": [{"name": "ll1", "process model": "tm_hook"},
      {"name": "tx0", "kind": "pt_tx"}, {"name": "rx0", "kind": "pt_rx"}],
    "streams": [{"src": "ll1", "src stream": 0, "dest": "tx0", "dest stream": 0},
      {"src": "rx0", "src stream": 0, "dest": "ll1", "dest stream": 0}]}},
  "nodes": [{"name": "r", "model": "rt"}, {"name": "n0", "model": "ll0"}, {"name": "n1", "model": "ll1"}],
  "links": [{"name": "L0", "model": "ppp", "ends": [{"node": "r", "transmitter": "tx0", "receiver": "rx0"},
      {"node": "n0", "transmitter": "tx0", "receiver": "rx0"}]},
    {"name": "L1", "model": "ppp", "ends": [{"node": "r", "transmitter": "tx1", "receiver": "rx1"},
      {"node": "n1", "transmitter": "tx0", "receiver": "rx0"}]}]})";

// Returns a new datagram to dest (payload bytes, protocol, ident; TTL -1).
Packet *dgram(const char *dest, int bytes, int protocol = 17, int ident = 0, bool record_route = false) {
    Packet *pk = prim_pk_create_fmt(IpC_Dgram_Format);
    prim_pk_bulk_size_set(pk, bytes * 8);
    IpT_Dgram_Fields *f = ip_dgram_fdstruct_create();
    f->orig_len = f->frag_len = bytes;
    f->ident = ident;
    f->frag = 0;
    f->protocol = protocol;
    f->dest_addr = ip_address_create(dest);
    f->src_addr = ip_address_create("10.0.1.9");
    f->options_present = record_route ? 1 : 0;
    prim_pk_nfd_set(pk, IpC_Dgram_Fields_Field, f, ip_dgram_fdstruct_copy, ip_dgram_fdstruct_destroy, sizeof *f);
    if (record_route) {
        IpT_Dgram_Options *o = ip_dgram_options_struct_create();
        o->type = IpC_Dgram_Option_Record_Route;
        prim_pk_nfd_set(pk, IpC_Dgram_Options_Field, o, ip_dgram_options_struct_copy, ip_dgram_options_struct_destroy,
                        sizeof *o);
    }
    return pk;
}

// What came up to "ip_encap": header and route indication; releases all.
void encap_receive() {
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    IpT_Dgram_Fields *f = nullptr;
    prim_pk_nfd_access(pk, IpC_Dgram_Fields_Field, &f);
    Ici *ici = prim_pk_ici_get(pk);
    IpT_Rte_Ind_Ici_Fields *r = nullptr;
    if (ici) prim_ici_attr_get(ici, IpC_Rte_Ind_Ici_Attr, &r);
    IpT_Dgram_Options *o = nullptr;
    const int rr = f->options_present && prim_pk_nfd_access(pk, IpC_Dgram_Options_Field, &o) && o ? o->length : -1;
    char line[160];
    std::snprintf(line, sizeof line, "up %.10g %s p%d id%d if %s/%d/%d rr %d", prim_sim_time(),
                  mt::dotted(f->dest_addr).c_str(), f->protocol, f->ident,
                  r ? mt::dotted(r->interface_received).c_str() : "-", r ? r->major_port_received : -9,
                  r ? r->minor_port_received : -9, rr);
    tm_journal().push_back(line);
    prim_pk_ici_set(pk, nullptr);
    ip_rte_ind_ici_fdstruct_destroy(r);
    if (ici) prim_ici_destroy(ici);
    prim_pk_destroy(pk);
}

// Registers the current module as the node's "ip_encap" and schedules its
// self interrupts (times in order).
void encap_register(std::initializer_list<double> times) {
    const Objid m = prim_id_self();
    auto *rec = nmu_pr_process_register(prim_topo_parent(m), m, prim_pro_self(), "tm_ip_encap");
    nmu_pr_attr_set(rec, "protocol", NmuPrC_String, "ip_encap", (const char *)NULL);
    for (double t : times) prim_intrpt_schedule_self(t, 0);
}

// What the lower layers received, in arrival order (the links have no
// delay): time, destination, interface position, TTL, identification and
// record-route length.
std::string &lower_seen() {
    static std::string seen;
    return seen;
}

// The same arrivals as time (ten digits), size in bits and compression
// method.
std::string &lower_sizes() {
    static std::string sizes;
    return sizes;
}

void lower_receive(int pos) {
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    IpT_Dgram_Fields *f = nullptr;
    prim_pk_nfd_access(pk, IpC_Dgram_Fields_Field, &f);
    IpT_Dgram_Options *o = nullptr;
    const int rr = f->options_present && prim_pk_nfd_access(pk, IpC_Dgram_Options_Field, &o) && o ? o->length : -1;
    char line[160];
    std::snprintf(line, sizeof line, "%g %s pos %d ttl %d id %d rr %d; ", prim_sim_time(),
                  mt::dotted(f->dest_addr).c_str(), pos, f->ttl, f->ident, rr);
    lower_seen() += line;
    std::snprintf(line, sizeof line, "%.10g %d bits m%d; ", prim_sim_time(), (int)prim_pk_total_size_get(pk),
                  f->comp_method);
    lower_sizes() += line;
    prim_pk_destroy(pk);
}

// The recorded writes of a statistic as "time:value" texts.
std::string writes(const char *name, int kind) {
    std::string out;
    for (const auto &st : simk::stats_records()) {
        if (st.name != name || st.kind != kind) continue;
        for (const auto &v : st.values) {
            char one[48];
            std::snprintf(one, sizeof one, "%g:%g ", v.first, v.second);
            out += one;
        }
    }
    return out;
}

// The run's log entries as "time first-line [no-route destination]" texts.
std::string log_lines() {
    std::string out;
    for (const auto &e : simk::log_entries()) {
        char one[64];
        std::snprintf(one, sizeof one, "%g ", e.time);
        out += one + e.text.substr(0, e.text.find('\n'));
        const std::string key = "not have a route to the destination\n";
        const size_t at = e.text.find(key);
        if (at != std::string::npos)
            out += " " + e.text.substr(at + key.size(), e.text.find(".\n", at + key.size()) - at - key.size());
        out += " | ";
    }
    return out;
}

using Subs = std::vector<std::pair<std::string, std::string>>;

// The scenario with each text of subs replaced (its first occurrence).
std::string varied(const Subs &subs) {
    std::string scenario = kScenario;
    for (const auto &[from, to] : subs) {
        const size_t at = scenario.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) scenario.replace(at, from.size(), to);
    }
    return scenario;
}

// Checks how a case's run ended: with the fatal text expected, or
// normally. True for a normal end, whose outcome the case then compares.
bool ended_normally(const simk::RunResult &r, const std::string &fatal, const char *what) {
    if (!fatal.empty()) {
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_NE(kt::joined(r.fatal_lines).find(fatal), std::string::npos)
            << what << ": " << kt::joined(r.fatal_lines);
        return false;
    }
    EXPECT_EQ(r.status, 0) << what << ": " << kt::joined(r.fatal_lines) << r.error;
    return r.status == 0;
}

// The local and the global drop counts each hold the writes given.
void expect_drops(const std::string &drops, const char *what) {
    EXPECT_EQ(writes("IP.Traffic Dropped (packets/sec)", PRIMC_STAT_LOCAL), drops) << what;
    EXPECT_EQ(writes("IP.Traffic Dropped (packets/sec)", PRIMC_STAT_GLOBAL), drops) << what;
}

class IpRteV4Main : public kt::KernelTest {
  protected:
    simk::RunResult run(const std::string &scenario = kScenario,
                        std::function<void(simk::RunOptions &)> tweak = nullptr) {
        lower_seen().clear();
        lower_sizes().clear();
        simk::RunOptions o = kt::options_for(scenario);
        o.library = PMSIM_LIB_DIR "/libstdmodels.so";
        o.extra_libraries = {PMSIM_LIB_DIR "/libtestmodels.so"};
        o.record_all_values = true;
        if (tweak) tweak(o);
        simk::RunResult r = simk::run(o);
        for (const auto &leak : r.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
        return r;
    }
};

// Received, locally originated and refused datagrams at one router.
TEST_F(IpRteV4Main, RoutesDeliversQueuesAndDiscards) {
    static std::string fwd, up;
    tm_hooks()["ip_encap"] = [](TmHookCtx &c) {
        if (c.invocation == 0) return encap_register({2.0});
        if (prim_intrpt_type() == PRIMC_INTRPT_STRM) return encap_receive();
        prim_pk_send(dgram("192.168.7.9", 100), 0);          // ident 0 -> 1
        prim_pk_send(dgram("192.168.7.9", 100, 17, 77), 0);  // keeps 77
        prim_pk_send(dgram("192.168.7.9", 100), 0);          // ident 0 -> 2
        prim_pk_send(dgram("10.0.2.255", 100), 0);           // own directed broadcast: not delivered here
    };
    tm_hooks()["ll0"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            prim_intrpt_schedule_self(1.0, 0);
            return;
        }
        if (prim_intrpt_type() == PRIMC_INTRPT_STRM) return lower_receive(0);
        prim_pk_send(dgram("192.168.7.5", 100, 17, 5, true), 0);  // forwarded, record route grows
        prim_pk_send(dgram("192.168.7.6", 100, 17, 6), 0);        // waits for the first service
        prim_pk_send(dgram("10.0.1.1", 100, 17, 7, true), 0);     // for the router, option unchanged
        prim_pk_send(dgram("10.0.2.255", 100, 17, 8), 0);         // directed broadcast from outside: delivered
        prim_pk_send(dgram("255.255.255.255", 100, 17, 9), 0);    // limited broadcast from outside: delivered
        prim_pk_send(dgram("172.16.0.1", 100, 17, 10), 0);        // no route: logged, dropped after service
        prim_pk_send(prim_pk_create(800), 0);                     // another format: dropped
    };
    tm_hooks()["ll1"] = [](TmHookCtx &c) {
        if (c.invocation == 0) prim_intrpt_schedule_self(4.0, 0);
        if (c.invocation == 0) return;
        if (prim_intrpt_type() == PRIMC_INTRPT_STRM) return lower_receive(1);
        fwd = lower_seen();
        up = kt::joined(tm_journal());
    };
    const simk::RunResult r = run();
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines) << r.error;
    // Forwarded datagrams lose one unit of TTL; locally originated ones
    // keep the 32 they were given.
    EXPECT_EQ(fwd,
              "1.1 192.168.7.5 pos 1 ttl 31 id 5 rr 1; "
              "1.2 192.168.7.6 pos 1 ttl 31 id 6 rr -1; "
              "2.1 192.168.7.9 pos 1 ttl 32 id 1 rr -1; "
              "2.2 192.168.7.9 pos 1 ttl 32 id 77 rr -1; "
              "2.3 192.168.7.9 pos 1 ttl 32 id 2 rr -1; "
              "2.4 10.0.2.255 pos 1 ttl 32 id 3 rr -1; ");
    EXPECT_EQ(up,
              "up 1.3 10.0.1.1 p17 id7 if 10.0.1.1/0/2147483646 rr 0\n"
              "up 1.4 10.0.2.255 p17 id8 if 10.0.1.1/0/2147483646 rr -1\n"
              "up 1.5 255.255.255.255 p17 id9 if 10.0.1.1/0/2147483646 rr -1\n");
    // The foreign format is dropped at its arrival (1.0); the route-less
    // datagram is only marked for discard by the decision, queued sixth and
    // dropped at its service completion (1.6); each drop counts once locally
    // and once globally.
    EXPECT_EQ(writes("IP.Traffic Dropped (packets/sec)", PRIMC_STAT_LOCAL), "1:1 1:0 1.6:1 1.6:0 ");
    EXPECT_EQ(writes("IP.Traffic Dropped (packets/sec)", PRIMC_STAT_GLOBAL), "1:1 1:0 1.6:1 1.6:0 ");
    // Six IP datagrams received at 1.0 (the foreign format is not counted),
    // two of them broadcasts; the locally originated ones are not counted.
    EXPECT_EQ(writes("IP.Traffic Received (packets/sec)", PRIMC_STAT_LOCAL),
              "1:1 1:0 1:1 1:0 1:1 1:0 1:1 1:0 1:1 1:0 1:1 1:0 ");
    EXPECT_EQ(writes("IP.Broadcast Traffic Received (packets/sec)", PRIMC_STAT_LOCAL), "1:1 1:0 1:1 1:0 ");
    EXPECT_EQ(writes("IP.Multicast Traffic Received (packets/sec)", PRIMC_STAT_LOCAL), "");
    // Busy from 1.0 to 1.6 (six datagrams at 0.1 s) and 2.0 to 2.4 (four).
    EXPECT_EQ(writes("IP.CPU Utilization", PRIMC_STAT_LOCAL), "1:100 1.6:0 2:100 2.4:0 ");
    // One log entry per refused datagram, written at its arrival.
    EXPECT_EQ(log_lines(), "1 ERROR(S): 172.16.0.1 | 1 WARNING(S): | ");
}

// Variants of the scenario, one per case: the text substitutions, the
// destinations lower layer 0 sends at 1.0 and ip_encap at 2.0 (identities
// 1, 2, ... from the hook, 0 from ip_encap), and the outcome: forwarding
// records, local drops, or the text of the run's fatal end.
TEST_F(IpRteV4Main, RoutingVariantsAndStandInEnds) {
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> subs;
        std::vector<std::string> from_below, from_encap;
        std::string fwd, drops, fatal;
    };
    const std::string gw = R"("default gateway": "0.0.0.0")";
    const std::string row0 = R"("compression info": "None", "multicast": 0})";
    // The idle state writes 0.0 to "IP.CPU Utilization" at every return
    // while the central processor is free: an IP cloud, which serves
    // nothing, writes only those.
    const Case cases[] = {
        {"router: no route, default gateway",
         {{gw, R"("default gateway": "10.0.2.2")"}},
         {"172.16.0.1"},
         {},
         "1.1 172.16.0.1 pos 1 ttl 31 id 1 rr -1; ",
         "",
         ""},
        {"host: foreign unicast discarded, own traffic via the cached gateway or on its network",
         {{gw, R"("default gateway": "10.0.2.2")"}, {R"("gateway": 1)", R"("gateway": 0)"}},
         {"192.168.7.5"},
         {"172.16.0.1", "10.0.1.7", "192.168.7.9"},
         "2.1 172.16.0.1 pos 1 ttl 32 id 1 rr -1; "
         "2.2 10.0.1.7 pos 0 ttl 32 id 2 rr -1; "
         "2.3 192.168.7.9 pos 1 ttl 32 id 3 rr -1; ",
         "1.1:1 1.1:0 ",
         ""},
        {"multicast from outside on a non-multicast interface", {}, {"224.0.0.5"}, {}, "", "1:1 1:0 ", ""},
        {"service_rate 4: 0.25 s per datagram, the second waits",
         {{R"("service_rate": 10.0)", R"("service_rate": 4.0)"}},
         {"192.168.7.5", "192.168.7.6"},
         {},
         "1.25 192.168.7.5 pos 1 ttl 31 id 1 rr -1; "
         "1.5 192.168.7.6 pos 1 ttl 31 id 2 rr -1; ",
         "",
         ""},
        {"incoming CAR profile of status 1: a datagram within the bucket passes",
         {{row0, R"("compression info": "None", "multicast": 0,
            "QoS info": [{"Incoming CAR Profile": "All Traffic Limit"}]})"}},
         {"192.168.7.5"},
         {},
         "1.1 192.168.7.5 pos 1 ttl 31 id 1 rr -1; ",
         "",
         ""},
    };
    static const Case *current;
    static std::string fwd;
    for (const Case &c : cases) {
        current = &c;
        fwd = "unread";
        const std::string scenario = varied(c.subs);
        tm_hooks()["ip_encap"] = [](TmHookCtx &h) {
            if (h.invocation == 0) return encap_register({2.0});
            if (prim_intrpt_type() == PRIMC_INTRPT_STRM) return encap_receive();
            for (const auto &d : current->from_encap) prim_pk_send(dgram(d.c_str(), 100), 0);
        };
        tm_hooks()["ll0"] = [](TmHookCtx &h) {
            if (h.invocation == 0) {
                prim_intrpt_schedule_self(1.0, 0);
                return;
            }
            if (prim_intrpt_type() == PRIMC_INTRPT_STRM) return lower_receive(0);
            int ident = 1;
            for (const auto &d : current->from_below) prim_pk_send(dgram(d.c_str(), 100, 17, ident++), 0);
        };
        tm_hooks()["ll1"] = [](TmHookCtx &h) {
            if (h.invocation == 0) prim_intrpt_schedule_self(4.0, 0);
            if (h.invocation == 0) return;
            if (prim_intrpt_type() == PRIMC_INTRPT_STRM) return lower_receive(1);
            fwd = lower_seen();
        };
        if (!ended_normally(run(scenario), c.fatal, c.what)) continue;
        EXPECT_EQ(fwd, c.fwd) << c.what;
        expect_drops(c.drops, c.what);
        EXPECT_EQ(kt::joined(tm_journal()), "") << c.what;
        tm_journal().clear();
    }
}

// ---- delivery, node kinds, processing schemes and local sources ----

// A heap copy of a statistic handle, as a tracer's "ETE Stathandle" holds.
void *stathandle_copy(const void *rec, size_t size) {
    void *copy = prim_prg_mem_alloc(size);
    std::memcpy(copy, rec, size);
    return copy;
}

// A background-traffic tracer datagram for the router (protocol -2, the
// tracer stamped now inside it, encapsulation flag 31) whose tracer carries
// a copy of ete.
Packet *tracer_dgram(double bandwidth, int ident, Stathandle ete) {
    Packet *tracer = prim_pk_create_fmt(IpC_Bgutil_Tracer_Format);
    prim_pk_nfd_set(tracer, "bandwidth", bandwidth);
    prim_pk_nfd_set(tracer, "ETE Stathandle", stathandle_copy(&ete, sizeof ete), stathandle_copy, prim_prg_mem_free,
                    sizeof ete);
    prim_pk_stamp(tracer);
    Packet *pk = dgram("10.0.1.1", 40, IpC_Protocol_Bgutil_Tracer, ident);
    prim_pk_nfd_set(pk, IpC_Dgram_Data_Field, tracer);
    prim_pk_encap_flag_set(pk, IpC_Bgutil_Tracer_Encap_Flag);
    return pk;
}

// The `count` fragments of a UDP datagram for dest, 100 bytes each; the
// last holds the whole datagram.
std::vector<Packet *> fragments(const char *dest, int ident, int count = 3) {
    Packet *whole = dgram(dest, 100 * count, 17, ident);
    std::vector<Packet *> out;
    for (int i = 0; i < count; i++) {
        Packet *frag = prim_pk_copy(whole);
        IpT_Dgram_Fields *f = nullptr;
        prim_pk_nfd_access(frag, IpC_Dgram_Fields_Field, &f);
        f->frag_len = 100;
        f->frag = 1;
        prim_pk_bulk_size_set(frag, 800);
        out.push_back(frag);
    }
    prim_pk_nfd_set(out.back(), IpC_Dgram_Whole_Field, whole);
    return out;
}

// Sends a class D datagram from "ip_encap" with the ports in its
// "ip_rte_req_v4" ICI.
void encap_class_d_send(const char *group, int major, int minor) {
    Ici *ici = prim_ici_create("ip_rte_req_v4");
    prim_ici_attr_set(ici, "multicast_major_port", major);
    prim_ici_attr_set(ici, "multicast_minor_port", minor);
    prim_ici_install(ici);
    prim_pk_send(dgram(group, 100), 0);
    prim_ici_install(nullptr);
}

// Hands a datagram to the router's IP as a child process does: in the
// shared block, with the ports a class D datagram leaves by.
void child_send(Packet *pk, int major = 0, int minor = 0) {
    IpT_Rte_V4_Sv *sv = iprt::ip_sv("r.ip");
    sv->ip_ptc_mem_ptr->child_pkptr = pk;
    sv->ip_ptc_mem_ptr->major_port = major;
    sv->ip_ptc_mem_ptr->minor_port = minor;
    prim_pro_invoke(sv->own_prohandle, nullptr);
}

// One scenario variant per case: lower layer 0 sends at 1.0, "ip_encap"
// (or a child, through the shared block) at 2.0 and 2.5; lower layer 1
// reads what the lower layers received, what came up and the case's own
// look at 4.0. Statistics are compared after the run.
TEST_F(IpRteV4Main, DeliveryNodeKindsAndLocalSources) {
    struct Case {
        const char *what = "";
        Subs subs = {};
        std::function<void()> below = nullptr;        // lower layer 0 at 1.0
        std::function<void(double)> local = nullptr;  // at 2.0 and 2.5, from ip_encap
        std::function<std::string()> look = nullptr;  // at 4.0, gives `looked`
        std::string fwd = "", up = "", looked = "";
        std::vector<std::pair<std::string, int>> stats = {};  // their writes give `written`
        std::string written = "", drops = "", logs = "", fatal = "";
    };
    const std::string gw = R"("default gateway": "0.0.0.0")";
    const Subs host = {{gw, R"("default gateway": "10.0.2.2")"}, {R"("gateway": 1)", R"("gateway": 0)"}};
    const std::string rt = R"("rt": {"modules")";
    auto node_attrs = [&](const std::string &attrs) {
        return Subs{{rt, R"("rt": {"attributes": {)" + attrs + R"(}, "modules")"}};
    };
    const std::string cloud = R"x("Packet Latency (secs)": "constant (0.01)", "Packet Discard Ratio": )x";
    const std::string proxy = R"("Proxy Server Information": [{"Application": "Other Applications",
        "Proxy Server Deployed": )";
    const std::string row1 =
        R"("10.0.2.1", "subnet mask": "255.255.255.0", "mtu": 1500, "compression info": "None", "multicast": 0)";
    const Subs mcast1 = {
        {row1,
         R"("10.0.2.1", "subnet mask": "255.255.255.0", "mtu": 1500, "compression info": "None", "multicast": 1)"}};
    auto below_to = [](std::vector<const char *> dests) {
        return [dests] {
            int ident = 1;
            for (const char *d : dests) prim_pk_send(dgram(d, 100, 17, ident++), 0);
        };
    };
    const std::string from_ll0 = "if 10.0.1.1/0/2147483646 rr -1\n";
    const std::pair<std::string, int> cpu = {"IP.CPU Utilization", PRIMC_STAT_LOCAL};
    // The idle state writes 0.0 to "IP.CPU Utilization" at every return
    // while the central processor is free: an IP cloud, which serves
    // nothing, writes only those.
    const Case cases[] = {
        {.what = "three fragments, the carrier of the datagram first, are delivered once with its route indication",
         .below =
             [] {
                 const std::vector<Packet *> f = fragments("10.0.1.1", 5);
                 for (int i : {2, 0, 1}) prim_pk_send(f[i], 0);
             },
         .up = "up 1.3 10.0.1.1 p17 id5 " + from_ll0},
        {.what = "protocol 1 goes to the ICMP child, whose reply leaves towards the sender",
         .below =
             [] {
                 Packet *pk = dgram("10.0.1.1", 100, 1, 5);
                 Packet *echo = prim_pk_create_fmt("ip_icmp_echo");
                 prim_pk_nfd_set(echo, "type", 8);
                 prim_pk_nfd_set(pk, IpC_Dgram_Data_Field, echo);
                 prim_pk_send(pk, 0);
             },
         .look = [] { return lower_sizes(); },
         .fwd = "1.2 10.0.1.9 pos 0 ttl 32 id 5 rr -1; ",
         .looked = "1.2 960 bits m0; "},
        {.what = "tracers: bandwidth 0.0 leaves no statistic, 100.0 writes its delay to both",
         .below =
             [] {
                 const Stathandle ete = prim_stat_reg("tracer ete", -1, PRIMC_STAT_LOCAL);
                 prim_pk_send(tracer_dgram(0.0, 1, ete), 0);
                 prim_pk_send(tracer_dgram(100.0, 2, ete), 0);
             },
         .stats = {{"IP.Background Traffic Delay <-- (sec)", PRIMC_STAT_LOCAL},
                   {"IP.Background Traffic Delay (sec)", PRIMC_STAT_GLOBAL},
                   {"tracer ete", PRIMC_STAT_LOCAL}},
         .written = "1.2:0.2 | 1.2:0.2 | 1.2:0.2 | "},
        {.what = "PIM at a host",
         .subs = host,
         .below = [] { prim_pk_send(dgram("10.0.1.1", 100, IpC_Protocol_Pim, 1), 0); },
         .fatal = "The multicast child process, ip_pim_sm, doesn't exist on this node."},
        {.what = "IP cloud discarding everything",
         .subs = node_attrs(cloud + "100.0"),
         .below = below_to({"192.168.7.5", "10.0.1.1"}),
         .stats = {cpu},
         .written = "1:0 1:0 | ",
         .drops = "1:1 1:0 1:1 1:0 "},
        {.what = "IP cloud without discards: no queue, deliveries leave in order",
         .subs = node_attrs(cloud + "0.0"),
         .below = below_to({"192.168.7.5", "10.0.1.1", "10.0.1.1"}),
         .fwd = "1.01 192.168.7.5 pos 1 ttl 31 id 1 rr -1; ",
         .up = "up 1.01 10.0.1.1 p17 id2 " + from_ll0 + "up 1.010000447 10.0.1.1 p17 id3 " + from_ll0,
         .stats = {cpu, {"IP.Packet Latency (sec)", PRIMC_STAT_LOCAL}},
         .written = "1:0 1:0 1:0 | 1:0.01 1:0.01 1:0.0100004 | "},
        {.what = "firewall: the drawn proxy delay adds to the service",
         .subs = node_attrs(proxy + R"x(1, "Latency (secs)": "constant (0.5)"}])x"),
         .below = below_to({"192.168.7.5", "192.168.7.6"}),
         .fwd = "1.6 192.168.7.5 pos 1 ttl 31 id 1 rr -1; "
                "2.2 192.168.7.6 pos 1 ttl 31 id 2 rr -1; ",
         .stats = {cpu},
         .written = "1:100 2.2:0 | "},
        {.what = "firewall: refused datagrams are dropped and logged",
         .subs = node_attrs(proxy + R"x(0, "Latency (secs)": "None"}])x"),
         .below = below_to({"192.168.7.5", "192.168.7.6"}),
         .drops = "1:1 1:0 1:1 1:0 ",
         .logs = "1 BEHAVIOR: | "},
        {.what = "slot-based: in and out on one slot, served at the slot's rate",
         .subs = {{R"("service_rate": 10.0)", R"("service_rate": 10.0, "ip processing scheme": 1, "slot info": [
            {"Processor Speed": 4.0, "Buffer Capacity": 1e6,
             "Interface List": [{"Interface Index": 0}, {"Interface Index": 1}]}])"}},
         .below = below_to({"192.168.7.5", "192.168.7.6"}),
         .fwd = "1.25 192.168.7.5 pos 1 ttl 31 id 1 rr -1; "
                "1.5 192.168.7.6 pos 1 ttl 31 id 2 rr -1; ",
         .stats = {cpu},
         .written = "| "},
        // Header compression (ratio 0.25, 6e-07 s per bit) on the output
        // interface: the 960-bit TCP datagram is served 0.1 + 320 x 6e-07 s
        // and leaves at 960 - 0.75 x 320 = 720 bits, still marked compressed
        // for the receiver; the UDP one behind it leaves whole.
        {.what = "an output interface's header compression shrinks a forwarded TCP datagram only",
         .subs = {{row1, R"("10.0.2.1", "subnet mask": "255.255.255.0", "mtu": 1500,
            "compression info": "Default TCP/IP Header Compression", "multicast": 0)"}},
         .below =
             [] {
                 prim_pk_send(dgram("192.168.7.5", 100, IpC_Protocol_Tcp, 1), 0);
                 prim_pk_send(dgram("192.168.7.6", 100, 17, 2), 0);
             },
         .look = [] { return lower_sizes(); },
         .fwd = "1.10019 192.168.7.5 pos 1 ttl 31 id 1 rr -1; "
                "1.20019 192.168.7.6 pos 1 ttl 31 id 2 rr -1; ",
         .looked = "1.100192 720 bits m1; 1.200192 960 bits m0; "},
        // Header-compressed datagrams of 960 bits, 1200 before compression
        // (decompression 2e-07 s per bit): 320 - (1200 - 960) = 80 bits to
        // restore add 1.6e-05 s to each service; the one for the router goes
        // up, the forwarded one leaves at its 1200 bits, uncompressed.
        {.what = "a compressed datagram from below is decompressed at this router",
         .below =
             [] {
                 int ident = 1;
                 for (const char *d : {"10.0.1.1", "192.168.7.5"}) {
                     Packet *pk = dgram(d, 100, IpC_Protocol_Tcp, ident++);
                     IpT_Dgram_Fields *f = nullptr;
                     prim_pk_nfd_access(pk, IpC_Dgram_Fields_Field, &f);
                     f->comp_method = IpC_Dgram_Comp_Tcpip_Header;
                     f->original_size = 1200;
                     f->decomp_delay = 2e-07;
                     prim_pk_send(pk, 0);
                 }
             },
         .look = [] { return lower_sizes(); },
         .fwd = "1.20003 192.168.7.5 pos 1 ttl 31 id 2 rr -1; ",
         .up = "up 1.100016 10.0.1.1 p6 id1 " + from_ll0,
         .looked = "1.200032 1200 bits m0; "},
        {.what = "class D from ip_encap leaves by the port of its ICI",
         .subs = mcast1,
         .local =
             [](double t) {
                 if (t > 2.2) return;
                 encap_class_d_send("224.0.0.9", 1, 3);   // multicast interface: sent
                 encap_class_d_send("224.0.0.10", 0, 0);  // not multicast: refused at arrival
             },
         .fwd = "2.1 224.0.0.9 pos 1 ttl 32 id 1 rr -1; ",
         .drops = "2:1 2:0 ",
         .logs = "2 WARNING(S): | "},
        {.what = "a child's datagrams: class D by the ports of the shared block, identities as from ip_encap",
         .subs = mcast1,
         .local =
             [](double t) {
                 if (t > 2.2) return;
                 child_send(dgram("224.0.0.9", 100), 1, 4);
                 child_send(dgram("192.168.7.9", 100));
                 child_send(dgram("192.168.7.9", 100, 17, 33));
             },
         .fwd = "2.1 224.0.0.9 pos 1 ttl 32 id 1 rr -1; "
                "2.2 192.168.7.9 pos 1 ttl 32 id 2 rr -1; "
                "2.3 192.168.7.9 pos 1 ttl 32 id 33 rr -1; "},
        {.what = "host: the gateway of its first off-network datagram is kept",
         .subs = host,
         .local =
             [](double t) {
                 if (t > 2.2) iprt::ip_sv("r.ip")->default_gtwy_addr = ip_address_create("10.0.1.254");
                 prim_pk_send(dgram(t > 2.2 ? "172.16.0.2" : "172.16.0.1", 100), 0);
             },
         .look =
             [] {
                 const IpT_Rte_V4_Sv *sv = iprt::ip_sv("r.ip");
                 return std::to_string(sv->gateway_known) + " " + mt::dotted(sv->next_addr_gateway);
             },
         .fwd = "2.1 172.16.0.1 pos 1 ttl 32 id 1 rr -1; "
                "2.6 172.16.0.2 pos 1 ttl 32 id 2 rr -1; ",
         .looked = "1 10.0.2.2"},
    };
    static const Case *current;
    static std::string fwd, up, looked;
    for (const Case &c : cases) {
        current = &c;
        fwd = up = looked = "unread";
        const std::string scenario = varied(c.subs);
        tm_hooks()["ip_encap"] = [](TmHookCtx &h) {
            if (h.invocation == 0) return encap_register({2.0, 2.5});
            if (prim_intrpt_type() == PRIMC_INTRPT_STRM) return encap_receive();
            if (current->local) current->local(prim_sim_time());
        };
        tm_hooks()["ll0"] = [](TmHookCtx &h) {
            if (h.invocation == 0) prim_intrpt_schedule_self(1.0, 0);
            if (h.invocation == 0) return;
            if (prim_intrpt_type() == PRIMC_INTRPT_STRM) return lower_receive(0);
            if (current->below) current->below();
        };
        tm_hooks()["ll1"] = [](TmHookCtx &h) {
            if (h.invocation == 0) prim_intrpt_schedule_self(4.0, 0);
            if (h.invocation == 0) return;
            if (prim_intrpt_type() == PRIMC_INTRPT_STRM) return lower_receive(1);
            fwd = lower_seen();
            up = kt::joined(tm_journal());
            looked = current->look ? current->look() : "";
        };
        const simk::RunResult r = run(scenario);
        tm_journal().clear();
        if (!ended_normally(r, c.fatal, c.what)) continue;
        EXPECT_EQ(fwd, c.fwd) << c.what;
        EXPECT_EQ(up, c.up) << c.what;
        EXPECT_EQ(looked, c.looked) << c.what;
        std::string written;
        for (const auto &st : c.stats) written += writes(st.first.c_str(), st.second) + "| ";
        EXPECT_EQ(written, c.written) << c.what;
        expect_drops(c.drops, c.what);
        EXPECT_EQ(log_lines(), c.logs) << c.what;
    }
}

// Calls made directly, where a run does not reach them: a reassembled
// datagram whose fragments came without route indication (IP gives every
// arrival one) is delivered by a "child" module whose output stream 0
// leads to ip_encap's input 1; the end-of-run flush without background
// traffic, after one received datagram (0.5 s; it also lets IP find
// ip_encap); the load of an interface at time 0 and at 1.0.
TEST_F(IpRteV4Main, DeliveryWithoutIndicationFlushAndLoadByDirectCalls) {
    const std::string scenario =
        varied({{R"({"name": "ip_encap", "process model": "tm_hook"},)",
                 R"({"name": "ip_encap", "process model": "tm_hook"}, {"name": "child", "process model": "tm_hook"},)"},
                {R"("streams": [)",
                 R"("streams": [{"src": "child", "src stream": 0, "dest": "ip_encap", "dest stream": 1},)"}});
    tm_hooks()["ip_encap"] = [](TmHookCtx &h) {
        if (h.invocation == 0) return encap_register({});
        if (prim_intrpt_type() == PRIMC_INTRPT_STRM) encap_receive();
    };
    tm_hooks()["ll0"] = [](TmHookCtx &h) {
        if (h.invocation == 0) prim_intrpt_schedule_self(0.5, 0);
        if (h.invocation > 0 && prim_intrpt_type() == PRIMC_INTRPT_SELF) prim_pk_send(dgram("192.168.7.5", 100), 0);
    };
    tm_hooks()["child"] = [](TmHookCtx &h) {
        static IpT_Rte_V4_Sv own;
        static IpT_Interface_Info intf;
        auto load = [] {
            ip_inface_statistic_update(&own, 1, 800.0, nullptr);
            char line[64];
            std::snprintf(line, sizeof line, "load %g: bits %g load %g", prim_sim_time(), intf.bits_sent, intf.load);
            tm_journal().push_back(line);
        };
        if (h.invocation == 0) {
            own = {};
            intf = {};
            intf.output_stream = 1;
            own.interface_table_ptr = prim_prg_list_create();
            prim_prg_list_insert(own.interface_table_ptr, &intf, PRGC_LISTPOS_TAIL);
            load();
            prim_intrpt_schedule_self(1.0, 0);
            return;
        }
        if (prim_intrpt_type() != PRIMC_INTRPT_SELF) return;
        load();
        prim_prg_list_destroy(own.interface_table_ptr);
        IpT_Rte_V4_Sv *sv = iprt::ip_sv("r.ip");
        ip_rte_pk_stats_update_endsim(sv, 0);
        for (Packet *f : fragments("10.0.1.1", 5))
            ip_rte_datagram_higher_layer_forward(sv, f, ip_address_create("10.0.1.1"));
    };
    const simk::RunResult r = run(scenario);
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines) << r.error;
    EXPECT_EQ(kt::joined(tm_journal()),
              "load 0: bits 800 load 0\n"
              "load 1: bits 1600 load 1600\n"
              "up 1 10.0.1.1 p17 id5 if 0.0.0.0/-1/0 rr -1\n");
    tm_journal().clear();
    EXPECT_EQ(writes("IP.Traffic Received (packets/sec)", PRIMC_STAT_LOCAL), "0.5:1 0.5:0 ");
    // Only the forwarded datagram's send (served 0.5 to 0.6); the flush
    // adds nothing.
    EXPECT_EQ(writes("IP.Traffic Sent (packets/sec)", PRIMC_STAT_LOCAL), "0.6:1 0.6:0 ");
}

// Slot-based processing, one slot at 4 datagrams per second: four
// datagrams received at 4.8 s are all still in the slot's queue when the
// run ends at 5.0 s (the first would finish at 5.05 s). They go with their
// route indications: the run leaves no packet and no ICI (run() checks
// every leak counter).
TEST_F(IpRteV4Main, DatagramsLeftInASlotQueueGoWithTheirRouteIndications) {
    static int queued_at_end;
    queued_at_end = -1;
    tm_hooks()["ip_encap"] = [](TmHookCtx &c) {
        if (c.invocation == 0) encap_register({});
    };
    tm_hooks()["ll0"] = [](TmHookCtx &c) {
        if (c.invocation == 0) prim_intrpt_schedule_self(4.8, 0);
        if (c.invocation == 0 || prim_intrpt_type() != PRIMC_INTRPT_SELF) return;
        for (int ident = 1; ident <= 4; ident++) prim_pk_send(dgram("192.168.7.5", 100, 17, ident), 0);
    };
    tm_hooks()["ll1"] = [](TmHookCtx &c) {
        if (c.invocation == 0) prim_intrpt_schedule_self(4.99, 0);
        if (c.invocation == 0 || prim_intrpt_type() != PRIMC_INTRPT_SELF) return;
        const IpT_Rte_V4_Sv *sv = iprt::ip_sv("r.ip");
        const auto *slot = static_cast<const NmuT_Dv_Slot_Elem *>(prim_prg_list_access(sv->slot_table_ptr, 0));
        queued_at_end = prim_prg_list_size(slot->pk_list);
    };
    const simk::RunResult r =
        run(varied({{R"("service_rate": 10.0)", R"("service_rate": 10.0, "ip processing scheme": 1, "slot info": [
            {"Processor Speed": 4.0, "Buffer Capacity": 1e6,
             "Interface List": [{"Interface Index": 0}, {"Interface Index": 1}]}])"}}));
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines) << r.error;
    EXPECT_EQ(queued_at_end, 4);
}

// The CAR profile "All Traffic Limit": 2 Mbit/s, normal burst 1 Mbit,
// excess burst 2 Mbit, so at most 1000000 bits of debt.
class IpRteV4MainCar : public IpRteV4Main {
  protected:
    // Lower layer 0 sends `count` datagrams of 400160 bits (50000 payload
    // bytes) for 192.168.7.5 at 1.0 s; interface 1, given the MTU 65535 so
    // that they leave whole, and the text qos added to its row. Returns
    // what lower layer 1 received.
    std::string burst(int count, const std::string &qos, Subs subs) {
        static int s_count;
        static std::string s_seen;
        s_count = count;
        s_seen = "unread";
        subs.push_back({R"("mtu": 1500, "compression info": "None", "multicast": 0}])",
                        R"("mtu": 65535, "compression info": "None", "multicast": 0)" + qos + "}]"});
        tm_hooks()["ip_encap"] = [](TmHookCtx &c) {
            if (c.invocation == 0) encap_register({});
        };
        tm_hooks()["ll0"] = [](TmHookCtx &c) {
            if (c.invocation == 0) prim_intrpt_schedule_self(1.0, 0);
            if (c.invocation == 0 || prim_intrpt_type() != PRIMC_INTRPT_SELF) return;
            for (int ident = 1; ident <= s_count; ident++) prim_pk_send(dgram("192.168.7.5", 50000, 17, ident), 0);
        };
        tm_hooks()["ll1"] = [](TmHookCtx &c) {
            if (c.invocation == 0) prim_intrpt_schedule_self(4.0, 0);
            if (c.invocation == 0) return;
            if (prim_intrpt_type() == PRIMC_INTRPT_STRM) return lower_receive(1);
            s_seen = lower_seen();
        };
        const simk::RunResult r = run(varied(subs));
        EXPECT_EQ(r.status, 0) << kt::joined(r.fatal_lines) << r.error;
        return s_seen;
    }
};

// An incoming profile on interface 0: six datagrams at 1.0 s find 1000000
// tokens; the first two conform on tokens, the next two on debt (200480,
// then 600640), the last two would owe 1000800, above the 1000000 allowed,
// and are dropped at their arrival.
TEST_F(IpRteV4MainCar, IncomingCarDropsTheBurstAboveTheBucket) {
    const std::string row0 = R"("compression info": "None", "multicast": 0})";
    EXPECT_EQ(burst(6, "", {{row0, R"("compression info": "None", "multicast": 0,
        "QoS info": [{"Incoming CAR Profile": "All Traffic Limit"}]})"}}),
              "1.1 192.168.7.5 pos 1 ttl 31 id 1 rr -1; "
              "1.2 192.168.7.5 pos 1 ttl 31 id 2 rr -1; "
              "1.3 192.168.7.5 pos 1 ttl 31 id 3 rr -1; "
              "1.4 192.168.7.5 pos 1 ttl 31 id 4 rr -1; ");
    EXPECT_EQ(writes("IP Interface.CAR Incoming Traffic Dropped (packets/sec)", PRIMC_STAT_LOCAL), "1:1 1:0 1:1 1:0 ");
    EXPECT_EQ(writes("IP Interface.CAR Incoming Traffic Dropped (bits/sec)", PRIMC_STAT_LOCAL),
              "1:400160 1:0 1:400160 1:0 ");
    EXPECT_EQ(writes("IP.Traffic Dropped (packets/sec)", PRIMC_STAT_LOCAL), "1:1 1:0 1:1 1:0 ");
}

// An outgoing profile on interface 1, served 0.01 s apart ("service_rate"
// 100), so the bucket gains 20000 bits before each send. At 1.01 it holds
// 1000000 tokens (capped): 599840 left; 1.02: 219680 left; 1.03: 160480
// owed; 1.04: 140480 after the refill, 540640 owed (160480 + 540640 =
// 701120 compounded); 1.05: 920800 owed. At 1.06 and 1.07 the debt would
// be 1300960 and 1280960, above 1000000: both are dropped before sending,
// counted in the outgoing CAR pair and as IP drops.
TEST_F(IpRteV4MainCar, OutgoingCarDropsTheBurstAboveTheBucketBeforeSending) {
    EXPECT_EQ(burst(7, R"(, "QoS info": [{"Outgoing CAR Profile": "All Traffic Limit"}])",
                    {{R"("service_rate": 10.0)", R"("service_rate": 100.0)"}}),
              "1.01 192.168.7.5 pos 1 ttl 31 id 1 rr -1; "
              "1.02 192.168.7.5 pos 1 ttl 31 id 2 rr -1; "
              "1.03 192.168.7.5 pos 1 ttl 31 id 3 rr -1; "
              "1.04 192.168.7.5 pos 1 ttl 31 id 4 rr -1; "
              "1.05 192.168.7.5 pos 1 ttl 31 id 5 rr -1; ");
    EXPECT_EQ(writes("IP Interface.CAR Outgoing Traffic Dropped (packets/sec)", PRIMC_STAT_LOCAL),
              "1.06:1 1.06:0 1.07:1 1.07:0 ");
    EXPECT_EQ(writes("IP Interface.CAR Outgoing Traffic Dropped (bits/sec)", PRIMC_STAT_LOCAL),
              "1.06:400160 1.06:0 1.07:400160 1.07:0 ");
    EXPECT_EQ(writes("IP Interface.CAR Incoming Traffic Dropped (packets/sec)", PRIMC_STAT_LOCAL), "");
    expect_drops("1.06:1 1.06:0 1.07:1 1.07:0 ", "outgoing CAR");
}

// A multicast router under PIM-SM: every IGMP datagram that arrives on a
// multicast interface goes to that interface's IGMP process whatever its
// destination (a report or a group-specific query is addressed to a group
// the router never joins), while other traffic for such a group still goes
// to PIM-SM fragment by fragment. The interface process counts the four
// messages it receives (the general query from a higher address and the
// group-specific query while querier change nothing); the report creates
// the group, whose join and, at the leave, leave reach the PIM-SM
// stand-in's journal before the two fragments.
TEST_F(IpRteV4Main, IgmpAtAMulticastRouterGoesToTheInterfaceProcess) {
    const Subs subs = {
        {R"("multicast routing": 0)", R"("multicast routing": 1)"},
        {R"("10.0.1.1", "subnet mask": "255.255.255.0", "mtu": 1500, "compression info": "None", "multicast": 0)",
         R"("10.0.1.1", "subnet mask": "255.255.255.0", "mtu": 1500, "compression info": "None", "multicast": 1)"}};
    static std::string seen;
    seen = "unread";
    tm_hooks()["ip_encap"] = [](TmHookCtx &h) {
        if (h.invocation == 0) return encap_register({});
        if (prim_intrpt_type() == PRIMC_INTRPT_STRM) return encap_receive();
    };
    tm_hooks()["ll0"] = [](TmHookCtx &h) {
        if (h.invocation == 0) prim_intrpt_schedule_self(1.0, 0);
        if (h.invocation == 0 || prim_intrpt_type() == PRIMC_INTRPT_STRM) return;
        struct Msg {
            const char *dest;
            int type, max_resp;
            const char *grp;
        };
        const Msg msgs[] = {{"224.1.1.1", IpC_Igmp_V2_Membership_Report, 0, "224.1.1.1"},
                            {"224.1.1.1", IpC_Igmp_Membership_Query, 10, "224.1.1.1"},
                            {"224.0.0.1", IpC_Igmp_Membership_Query, 100, "0.0.0.0"},
                            {"224.0.0.2", IpC_Igmp_Leave_Group, 0, "224.1.1.1"}};
        int ident = 1;
        for (const Msg &m : msgs) {
            Packet *pk = dgram(m.dest, 8, IpC_Igmp_Protocol, ident++);
            prim_pk_nfd_set(pk, IpC_Dgram_Data_Field,
                            ip_igmp_create_igmp_msg(m.type, m.max_resp, ip_address_create(m.grp)));
            prim_pk_send(pk, 0);
        }
        for (Packet *frag : fragments("224.1.1.1", 9, 2)) prim_pk_send(frag, 0);
    };
    tm_hooks()["ll1"] = [](TmHookCtx &h) {
        if (h.invocation == 0) prim_intrpt_schedule_self(4.0, 0);
        if (h.invocation == 0 || prim_intrpt_type() == PRIMC_INTRPT_STRM) return;
        seen.clear();
        const PrgT_List *events = ip_stand_in_events();
        for (int i = 0; events != NULL && i < prim_prg_list_size(events); i++) {
            const auto *e = static_cast<const IpT_Stand_In_Event *>(prim_prg_list_access(events, i));
            if (e->time > 0.0) seen += std::string(e->model) + ":" + e->event + " ";
        }
    };
    const simk::RunResult r = run(varied(subs), ipscn::pim_sm_recorder);
    tm_journal().clear();
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines) << r.error;
    EXPECT_EQ(seen,
              "ip_pim_sm:igmp join ip_pim_sm:igmp group ip_pim_sm:igmp leave ip_pim_sm:igmp group "
              "ip_pim_sm:dgram ip_pim_sm:dgram ");
    EXPECT_EQ(writes("IGMP Router.IGMP Traffic Received (packets/sec)", PRIMC_STAT_LOCAL),
              "1.1:1 1.1:0 1.2:1 1.2:0 1.3:1 1.3:0 1.4:1 1.4:0 ");
}

}  // namespace
