// The IP router's main loop (ip_rte_v4 after its start-up): one router
// between two lower-layer hook nodes (on links) and an "ip_encap" hook module,
// manual addresses, "service_rate" 10 datagrams per second. The hooks
// inject datagrams at 1.0 s; what the lower layers receive and what
// reaches "ip_encap" (with its route indication) are compared with values
// worked out by hand. Nothing may be left in use after a run.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ip_dgram_sup.h"
#include "ip_rte_v4_main.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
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
        "multicast routing": 0, "multicast routing protocol": 0, "default gateway": "0.0.0.0",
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
    std::snprintf(line, sizeof line, "up %g %s p%d id%d if %s/%d/%d rr %d", prim_sim_time(),
                  mt::dotted(f->dest_addr).c_str(), f->protocol, f->ident,
                  r ? mt::dotted(r->interface_received).c_str() : "-", r ? r->major_port_received : -9,
                  r ? r->minor_port_received : -9, rr);
    tm_journal().push_back(line);
    prim_pk_ici_set(pk, nullptr);
    ip_rte_ind_ici_fdstruct_destroy(r);
    if (ici) prim_ici_destroy(ici);
    prim_pk_destroy(pk);
}

// What the lower layers received, in arrival order (the links have no
// delay): time, destination, interface position, TTL, identification and
// record-route length.
std::string &lower_seen() {
    static std::string seen;
    return seen;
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

class IpRteV4Main : public kt::KernelTest {
  protected:
    simk::RunResult run(const std::string &scenario = kScenario) {
        simk::RunOptions o = kt::options_for(scenario);
        o.library = PMSIM_LIB_DIR "/libstdmodels.so";
        o.extra_libraries = {PMSIM_LIB_DIR "/libtestmodels.so"};
        o.record_all_values = true;
        simk::RunResult r = simk::run(o);
        for (const auto &leak : r.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
        return r;
    }
};

// Received, locally originated and refused datagrams at one router.
TEST_F(IpRteV4Main, RoutesDeliversQueuesAndDiscards) {
    static std::string fwd, up;
    tm_hooks()["ip_encap"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            const Objid m = prim_id_self();
            auto *rec = nmu_pr_process_register(prim_topo_parent(m), m, prim_pro_self(), "tm_ip_encap");
            nmu_pr_attr_set(rec, "protocol", NmuPrC_String, "ip_encap", (const char *)NULL);
            prim_intrpt_schedule_self(2.0, 0);
            return;
        }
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
    lower_seen().clear();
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
        {"incoming CAR profile of status 1",
         {{row0, R"("compression info": "None", "multicast": 0,
            "QoS info": [{"Incoming CAR Profile": "All Traffic Limit"}]})"}},
         {"192.168.7.5"},
         {},
         "",
         "",
         "CAR policer not available"},
    };
    static const Case *current;
    static std::string fwd;
    for (const Case &c : cases) {
        current = &c;
        fwd = "unread";
        std::string scenario = kScenario;
        for (const auto &sub : c.subs) {
            const size_t at = scenario.find(sub.first);
            ASSERT_NE(at, std::string::npos) << c.what << ": " << sub.first;
            scenario.replace(at, sub.first.size(), sub.second);
        }
        tm_hooks()["ip_encap"] = [](TmHookCtx &h) {
            if (h.invocation == 0) {
                const Objid m = prim_id_self();
                auto *rec = nmu_pr_process_register(prim_topo_parent(m), m, prim_pro_self(), "tm_ip_encap");
                nmu_pr_attr_set(rec, "protocol", NmuPrC_String, "ip_encap", (const char *)NULL);
                prim_intrpt_schedule_self(2.0, 0);
                return;
            }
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
        lower_seen().clear();
        const simk::RunResult r = run(scenario);
        if (!c.fatal.empty()) {
            EXPECT_EQ(r.status, 1) << c.what;
            EXPECT_NE(kt::joined(r.fatal_lines).find(c.fatal), std::string::npos)
                << c.what << ": " << kt::joined(r.fatal_lines);
            continue;
        }
        ASSERT_EQ(r.status, 0) << c.what << ": " << kt::joined(r.fatal_lines) << r.error;
        EXPECT_EQ(fwd, c.fwd) << c.what;
        EXPECT_EQ(writes("IP.Traffic Dropped (packets/sec)", PRIMC_STAT_LOCAL), c.drops) << c.what;
        EXPECT_EQ(writes("IP.Traffic Dropped (packets/sec)", PRIMC_STAT_GLOBAL), c.drops) << c.what;
        EXPECT_EQ(kt::joined(tm_journal()), "") << c.what;
        tm_journal().clear();
    }
}

}  // namespace
