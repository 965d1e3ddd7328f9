// How the IP router hands datagrams down: fragmentation to the interface
// MTU, time to live, broadcast copies, the sent and processing-delay
// statistics, slot-based processing and the output-queue hand-over. A
// router sits between lower-layer hook nodes on links without delay; the
// hooks inject datagrams at 1.0 s and write down every packet that reaches
// them, which is compared with values worked out by hand. Nothing may be
// left in use after a run.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ip_rte_v4_main.h"
#include "ip_rte_v4_test_support.h"
#include "ip_transport_test_support.h"

namespace {

using iptr::Dgram;

// Manually addressed interface rows 10.0.<k+1>.1/24 with the given MTUs and
// extra members per row.
std::string rows(const std::vector<int> &mtus, const std::vector<std::string> &extra = {}) {
    std::string out;
    for (size_t k = 0; k < mtus.size(); k++) {
        out += std::string(k ? ", " : "") + R"({"address": "10.0.)" + std::to_string(k + 1) +
               R"(.1", "subnet mask": "255.255.255.0", "mtu": )" + std::to_string(mtus[k]) +
               (k < extra.size() && !extra[k].empty() ? ", " + extra[k] : "") + "}";
    }
    return R"("ip addr info": [)" + out + "]";
}

// A router "r" of node model "rt" (ip_router, one port per MTU, the given
// transports), one lower-layer node n<k> per port on an ideal link.
ipscn::Scenario router_scenario(const std::vector<int> &mtus, const std::string &ip_values = "",
                                const std::vector<iptr::Transport> &transports = {},
                                const std::vector<std::string> &row_extra = {}) {
    ipscn::Scenario s;
    s.attributes = R"("duration": 2.0, "IP Interface Addressing Mode": "Manually Addressed")";
    s.extra = iptr::kLinkModels;
    s.models = {iptr::node_model("rt", "ip_router", (int)mtus.size(), transports), iptr::kLlModel};
    s.nodes = {iptr::node("r", "rt",
                          R"("ip": {)" + rows(mtus, row_extra) + (ip_values.empty() ? "" : ", " + ip_values) + "}")};
    for (size_t k = 0; k < mtus.size(); k++) {
        const std::string n = "n" + std::to_string(k);
        s.nodes.push_back(iptr::node(n, "ll"));
        s.links.push_back(iptr::link("ideal", "r", (int)k, n, 0));
    }
    return s;
}

// A final fragment of a 1480-byte-payload datagram (368 payload bytes,
// 388 bytes) that carries the whole datagram, as an earlier hop cut it.
Packet *final_fragment_to_n3() {
    Packet *whole = iptr::dgram_make({.dest = "10.0.4.9", .payload_bytes = 1480, .ident = 5});
    Packet *frag = prim_pk_copy(whole);
    Packet *data = nullptr;
    prim_pk_nfd_get(frag, IpC_Dgram_Data_Field, &data);
    prim_pk_destroy(data);
    IpT_Dgram_Fields *f = nullptr;
    prim_pk_nfd_access(frag, IpC_Dgram_Fields_Field, &f);
    f->frag = 1;
    f->frag_len = 368;
    prim_pk_total_size_set(frag, 388 * 8);
    prim_pk_nfd_set(frag, IpC_Dgram_Whole_Field, whole);
    return frag;
}

// One router, four interfaces: MTU 1500 (n0, the sender), 576 (n1), 20
// (n2) and 200 (n3); 10000 datagrams per second, so the k-th datagram
// leaves at 1.0 + k x 0.0001.
TEST(IpRteV4Forward, FragmentsTimeToLiveAndTinyMtu) {
    iptr::ll_hook_install();
    iptr::ll_sends() = {{"n0",
                         {
                             [] { return iptr::dgram_make({.dest = "10.0.2.9", .payload_bytes = 1480, .ident = 1}); },
                             [] { return iptr::dgram_make({.dest = "10.0.2.9", .payload_bytes = 556, .ident = 2}); },
                             [] { return iptr::dgram_make({.dest = "10.0.3.9", .payload_bytes = 100, .ident = 3}); },
                             [] { return iptr::dgram_make({.dest = "10.0.2.9", .ttl = 1, .ident = 4}); },
                             final_fragment_to_n3,
                         }}};
    testing::internal::CaptureStderr();
    const ipscn::Outcome o = iptr::run(router_scenario({1500, 576, 20, 200}));
    const std::string messages = testing::internal::GetCapturedStderr();
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    // 1500 bytes at MTU 576: 556 + 556 + 368 payload bytes, the last
    // carrying the whole datagram; 576 bytes exactly the MTU: one datagram;
    // the 388-byte final fragment at MTU 200: 180 + 180 + 8, passing on the
    // whole datagram it carried.
    EXPECT_EQ(iptr::ll_seen(),
              "n1 1.0001 bits 4608 frag 1 len 556 ttl 31 src 10.0.1.9 whole -; "
              "n1 1.0001 bits 4608 frag 1 len 556 ttl 31 src 10.0.1.9 whole -; "
              "n1 1.0001 bits 3104 frag 1 len 368 ttl 31 src 10.0.1.9 whole 12000/1480; "
              "n1 1.0002 bits 4608 frag 0 len 556 ttl 31 src 10.0.1.9 whole -; "
              "n3 1.0005 bits 1600 frag 1 len 180 ttl 31 src 10.0.1.9 whole -; "
              "n3 1.0005 bits 1600 frag 1 len 180 ttl 31 src 10.0.1.9 whole -; "
              "n3 1.0005 bits 224 frag 1 len 8 ttl 31 src 10.0.1.9 whole 12000/1480; ");
    // One sent count per fragment; the MTU-20 and the TTL-1 datagrams are
    // dropped.
    EXPECT_EQ(iptr::writes("r.ip", "IP.Traffic Sent (packets/sec)"),
              "1.0001:1 1.0001:0 1.0001:1 1.0001:0 1.0001:1 1.0001:0 1.0002:1 1.0002:0 "
              "1.0005:1 1.0005:0 1.0005:1 1.0005:0 1.0005:1 1.0005:0 ");
    EXPECT_EQ(iptr::writes("r.ip", "IP.Traffic Dropped (packets/sec)"), "1.0003:1 1.0003:0 1.0004:1 1.0004:0 ");
    // From arrival at 1.0 to the hand-over; the TTL drop records none.
    EXPECT_EQ(iptr::writes("r.ip", "IP.Processing Delay (sec)"),
              "1.0001:0.0001 1.0002:0.0002 1.0003:0.0003 1.0005:0.0005 ");
    EXPECT_NE(messages.find("The MTU (20 bytes) of interface 10.0.3.1 (index 2) leaves no room for the payload"),
              std::string::npos)
        << messages;
    std::string ttl_log;
    for (const auto &l : o.logs)
        if (l.find("10.0.1.1") != std::string::npos && l.find("10.0.2.9") != std::string::npos) ttl_log = l;
    EXPECT_NE(ttl_log, "") << kt::joined(o.logs);
}

// A limited broadcast from the router's own transport leaves on each of its
// three interfaces with that interface's address as source; interface 1
// has an output queue, which writes that datagram's sent count (IP writes
// the other two) and sends it once its transmission time is over, after
// the copy of interface 2. A multicast datagram (default major
// port 0, multicast enabled there) counts as sent and as multicast sent.
TEST(IpRteV4Forward, LimitedBroadcastOneCopyPerInterface) {
    iptr::ll_hook_install();
    iptr::ll_sends().clear();
    const ipscn::Outcome o = iptr::run(
        router_scenario({1500, 1500, 1500}, "",
                        {{"udp", R"("destination": "255.255.255.255", "start time": 0.5, "payload bits": 800)"},
                         {"mcast", R"("destination": "224.0.1.1", "start time": 0.6, "payload bits": 800)"}},
                        {R"("multicast": 1)", R"("QoS info": [{"Queuing Scheme": 1}])", ""}),
        [] { return iprt::events(); });
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    EXPECT_EQ(iptr::ll_seen(),
              "n0 0.5001 bits 960 frag 0 len 100 ttl 32 src 10.0.1.1 whole -; "
              "n2 0.5001 bits 960 frag 0 len 100 ttl 32 src 10.0.3.1 whole -; "
              "n1 0.5001 bits 960 frag 0 len 100 ttl 32 src 10.0.2.1 whole -; "
              "n0 0.6001 bits 960 frag 0 len 100 ttl 32 src 10.0.1.1 whole -; ");
    EXPECT_EQ(iptr::writes("r.ip", "IP.Traffic Sent (packets/sec)"),
              "0.5001:1 0.5001:0 0.5001:1 0.5001:0 0.5001:1 0.5001:0 0.6001:1 0.6001:0 ");
    EXPECT_EQ(iptr::writes("r.ip", "IP.Broadcast Traffic Sent (packets/sec)"),
              "0.5001:1 0.5001:0 0.5001:1 0.5001:0 0.5001:1 0.5001:0 ");
    EXPECT_EQ(iptr::writes("r.ip", "IP.Multicast Traffic Sent (packets/sec)"), "0.6001:1 0.6001:0 ");
    EXPECT_EQ(iptr::writes("r.ip", "IP.Processing Delay (sec)"),
              "0.5001:0.0001 0.5001:0.0001 0.5001:0.0001 0.6001:0.0001 ");
    EXPECT_EQ(iptr::writes("r.ip", "IP.Traffic Dropped (packets/sec)"), "");
}

// Slot-based processing: slot 0 (100 datagrams/s) serves interface 0, slot
// 1 (50/s) interfaces 1 and 2; the central processor serves 1000/s. A
// datagram that changes slots passes the central buffer, one that stays
// is sent by its slot at once, a local one goes from the central processor
// to its output slot.
TEST(IpRteV4Forward, SlotBasedPaths) {
    iptr::ll_hook_install();
    iptr::ll_sends() = {{"n0", {[] { return iptr::dgram_make({.dest = "10.0.2.9"}); }}},
                        {"n1", {[] { return iptr::dgram_make({.dest = "10.0.3.9", .src = "10.0.2.9"}); }}}};
    const std::string slots =
        R"("service_rate": 1000.0, "ip processing scheme": 1, "slot info": [
          {"Processor Speed": 100.0, "Buffer Capacity": 1e6, "Interface List": [{"Interface Index": 0}]},
          {"Processor Speed": 50.0, "Buffer Capacity": 1e6,
           "Interface List": [{"Interface Index": 1}, {"Interface Index": 2}]}])";
    const ipscn::Outcome o = iptr::run(router_scenario(
        {1500, 1500, 1500}, slots, {{"udp", R"("destination": "10.0.1.9", "start time": 0.5, "payload bits": 800)"}}));
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    // Local: central 0.001 + slot 0 0.01. Staying on slot 1: 0.02.
    // Changing slots: slot 0 0.01 + central 0.001, then it waits for slot 1
    // until 1.02 and takes its 0.02.
    EXPECT_EQ(iptr::ll_seen(),
              "n0 0.511 bits 960 frag 0 len 100 ttl 32 src 10.0.1.1 whole -; "
              "n2 1.02 bits 960 frag 0 len 100 ttl 31 src 10.0.2.9 whole -; "
              "n1 1.04 bits 960 frag 0 len 100 ttl 31 src 10.0.1.9 whole -; ");
}

// Slot-based processing, a directed broadcast from the router's own
// transport: the central processor hands it to the slot of the broadcast
// interface, whose processor then sends it there (the decision names no
// outgoing position for a broadcast). Central 0.001 + slot 1 0.02.
TEST(IpRteV4Forward, SlotBasedDirectedBroadcastLeavesOnItsInterface) {
    iptr::ll_hook_install();
    iptr::ll_sends().clear();
    const std::string slots =
        R"("service_rate": 1000.0, "ip processing scheme": 1, "slot info": [
          {"Processor Speed": 100.0, "Buffer Capacity": 1e6, "Interface List": [{"Interface Index": 0}]},
          {"Processor Speed": 50.0, "Buffer Capacity": 1e6, "Interface List": [{"Interface Index": 1}]}])";
    const ipscn::Outcome o = iptr::run(router_scenario(
        {1500, 1500}, slots, {{"udp", R"("destination": "10.0.2.255", "start time": 0.5, "payload bits": 800)"}}));
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    EXPECT_EQ(iptr::ll_seen(), "n1 0.521 bits 960 frag 0 len 100 ttl 32 src 10.0.2.1 whole -; ");
    EXPECT_EQ(iptr::writes("r.ip", "IP.Broadcast Traffic Sent (packets/sec)"), "0.521:1 0.521:0 ");
}

// An IP cloud ("Packet Latency (secs)" constant 0.01) hands datagrams down
// within their arrival, each delayed by the latency or until the previous
// one on its port has left (1 Mbit/s links, 1 ms delay).
TEST(IpRteV4Forward, IpCloudDelaysItsSends) {
    iptr::ll_hook_install();
    iptr::ll_sends() = {{"n0", {[] { return iptr::dgram_make({.dest = "10.0.2.9", .ident = 1}); }}},
                        {"n2", {[] { return iptr::dgram_make({.dest = "10.0.2.9", .ident = 2}); }}}};
    ipscn::Scenario s = router_scenario({1500, 1500, 1500});
    s.models[0].insert(s.models[0].find('{') + 1, R"x("attributes": {"Packet Latency (secs)": "constant (0.01)"}, )x");
    for (std::string &l : s.links) l.replace(l.find("\"ideal\""), 7, "\"ppp\"");
    const ipscn::Outcome o = iptr::run(s);
    ASSERT_EQ(o.result.status, 0) << o.fatal() << o.result.error;
    // Both reach the cloud at 1.00196 (0.96 ms out of n0 and n2, 1 ms on the
    // way); the first leaves after 0.01 s, the second when the first's 960
    // bits are out, 0.96 ms later.
    EXPECT_EQ(iptr::ll_seen(),
              "n1 1.01392 bits 960 frag 0 len 100 ttl 31 src 10.0.1.9 whole -; "
              "n1 1.01488 bits 960 frag 0 len 100 ttl 31 src 10.0.1.9 whole -; ");
    EXPECT_EQ(iptr::writes("r.ip", "IP.Packet Latency (sec)"), "1.00196:0.01 1.00196:0.01096 ");
}

// The compression model, called at 1.0 s on a router's state block: sizes
// and delays by method, with constant ratios (compression 6e-07 s per bit,
// decompression 2e-07 s per bit). Each case is "method ratio protocol
// payload-bytes local" and what it gives: "delay comp_size method
// frag_len decomp_delay".
TEST(IpRteV4Forward, CompressionSizesAndDelays) {
    static const char *kCases[][2] = {
        // TCP/IP header: 40 header bytes shrink to ratio x 320 bits.
        {"1 0.1 6 480 1", "0.000192 3712 1 480 2e-07"},
        {"1 0.1 17 480 1", "0 -1 0 480 2e-07"},
        // Does not fit the MTU of 1500 bytes once compressed: left alone.
        {"1 0.9 6 1500 1", "0 -1 0 1500 2e-07"},
        // Per interface: the whole datagram.
        {"2 0.5 17 480 0", "0.0024 2000 2 480 2e-07"},
        // Per virtual circuit: the payload, at the origin only.
        {"3 0.5 17 1000 1", "0.0048 4160 3 500 2e-07"},
        {"3 0.5 17 1000 0", "0 -1 0 1000 2e-07"},
    };
    const ipscn::Outcome o = iptr::run(router_scenario({1500}), [] {
        IpT_Rte_V4_Sv *sv = iprt::ip_sv("r.ip");
        std::string out;
        for (const auto &c : kCases) {
            int method = 0, protocol = 0, bytes = 0, local = 0;
            double ratio = 0.0;
            std::sscanf(c[0], "%d %lf %d %d %d", &method, &ratio, &protocol, &bytes, &local);
            IpT_Compression_Info scheme = {nullptr, method, prim_dist_load("constant", ratio, 0.0), 6e-07, 2e-07};
            Packet *pk = iptr::dgram_make({.dest = "10.0.1.9", .payload_bytes = bytes, .protocol = protocol});
            IpT_Rte_Ind_Ici_Fields *rec = ip_rte_ind_ici_fdstruct_create();
            rec->out_mtu = 1500;
            rec->in_strm = local ? sv->instrm_from_ip_encap : 1;
            const double delay = ip_rte_comp_delay_and_size_compute(sv, pk, &scheme, rec);
            IpT_Dgram_Fields *f = nullptr;
            prim_pk_nfd_access(pk, IpC_Dgram_Fields_Field, &f);
            char line[160];
            std::snprintf(line, sizeof line, "%g %g %d %d %g", delay, rec->comp_size, f->comp_method, f->frag_len,
                          f->decomp_delay);
            out += std::string(c[0]) + " -> " + line + "\n";
            ip_rte_ind_ici_fdstruct_destroy(rec);
            prim_pk_destroy(pk);
            prim_dist_unload(scheme.ratio_dist);
        }
        return out;
    });
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    std::string expected;
    for (const auto &c : kCases) expected += std::string(c[0]) + " -> " + c[1] + "\n";
    EXPECT_EQ(o.checked, expected + "\n");
}

// Decompression on arrival: the delay per method, from the bits that were
// compressed.
TEST(IpRteV4Forward, DecompressionDelays) {
    const ipscn::Outcome o = iptr::run(router_scenario({1500}), [] {
        IpT_Rte_V4_Sv *sv = iprt::ip_sv("r.ip");
        std::string out;
        // method, current bits, original bits, frag_len
        const int cases[][4] = {{1, 3760, 4000, 480}, {2, 2000, 4000, 480}, {3, 4160, 8160, 500}};
        for (const auto &c : cases) {
            Packet *pk = iptr::dgram_make({.dest = "10.0.1.9", .payload_bytes = 10});
            prim_pk_total_size_set(pk, c[1]);
            IpT_Dgram_Fields *f = nullptr;
            prim_pk_nfd_access(pk, IpC_Dgram_Fields_Field, &f);
            f->comp_method = c[0];
            f->original_size = c[2];
            f->frag_len = c[3];
            f->decomp_delay = 2e-07;
            char one[32];
            std::snprintf(one, sizeof one, "%g ", ip_rte_decomp_delay_compute(sv, pk, f));
            out += one;
            prim_pk_destroy(pk);
        }
        return out;
    });
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    // 80 header bits left compressed; the whole 2000 bits; the 500 payload
    // bytes.
    EXPECT_EQ(o.checked, "1.6e-05 0.0004 0.0008 \n");
}

// Negative draws of the ratio are drawn again (uniform on -1 to 1: about
// half are); a distribution that never draws 0.0 or more ends the run
// naming its scheme after 1000 draws. That end comes within the caller's
// step, with the caller's datagram in hand, so this run is not checked for
// objects left in use.
TEST(IpRteV4Forward, NegativeCompressionRatios) {
    // The distribution of the current case, unloaded after its run (the
    // fatal end leaves no chance to do so within it).
    static Distribution *s_ratio = nullptr;
    static std::function<std::string(const char *, int)> s_compress = [](const char *name, int times) {
        IpT_Compression_Info scheme = {const_cast<char *>(name), IpC_Dgram_Comp_Per_Interface, s_ratio, 6e-07, 2e-07};
        std::string out;
        for (int k = 0; k < times; k++) {
            Packet *pk = iptr::dgram_make({.dest = "10.0.1.9", .payload_bytes = 480});
            IpT_Rte_Ind_Ici_Fields *rec = ip_rte_ind_ici_fdstruct_create();
            prim_subq_pk_insert(0, pk, PRGC_LISTPOS_TAIL);  // the probe's queue is emptied at the end
            ip_rte_comp_delay_and_size_compute(iprt::ip_sv("r.ip"), pk, &scheme, rec);
            if (rec->comp_size < 0.0 || rec->comp_size > 4000.0) out += std::to_string(rec->comp_size) + " ";
            ip_rte_ind_ici_fdstruct_destroy(rec);
        }
        return out.empty() ? std::string("all in range") : out;
    };
    s_ratio = prim_dist_load("uniform", -1.0, 1.0);
    const ipscn::Outcome drawn = iptr::run(router_scenario({1500}), [] { return s_compress("Half", 50); });
    prim_dist_unload(s_ratio);
    ASSERT_EQ(drawn.result.status, 0) << drawn.fatal();
    EXPECT_EQ(drawn.checked, "all in range\n");

    s_ratio = prim_dist_load("uniform", -2.0, -1.0);
    tm_hooks()["probe"] = [](TmHookCtx &c) {
        if (c.invocation == 0) prim_intrpt_schedule_self(1.0, 0);
        if (c.invocation == 1) s_compress("Always Negative", 1);
    };
    simk::RunOptions options = kt::options_for(router_scenario({1500}).text());
    options.scenario_path = PMSIM_SOURCE_DIR "/scenarios/test-scenario.json";
    options.library = PMSIM_LIB_DIR "/libstdmodels.so";
    options.extra_libraries = {PMSIM_LIB_DIR "/libtestmodels.so"};
    const simk::RunResult ended = simk::run(options);
    prim_dist_unload(s_ratio);
    EXPECT_NE(kt::joined(ended.fatal_lines)
                  .find("The compression ratio of the compression scheme \"Always Negative\" stayed below 0.0 in "
                        "1000 draws"),
              std::string::npos)
        << kt::joined(ended.fatal_lines);
    tm_journal().clear();
}

// A radio interface (type 2) reaches its ARP module ("arp0", a hook here)
// with "next_addr", "connection_class" and "minor_port" on the request of
// the send, straight from IP or through the interface's output queue (the
// pass-through stand-in copies them into its own request).
TEST(IpRteV4Forward, TypeTwoInterfaceHandsOverTheArpRequest) {
    tm_hooks()["arp0"] = [](TmHookCtx &c) {
        if (c.invocation == 0 || prim_intrpt_type() != PRIMC_INTRPT_STRM) return;
        Packet *pk = prim_pk_get(prim_intrpt_strm());
        Ici *ici = prim_intrpt_ici();
        int next = 0, cc = -1, minor = -1;
        if (ici != nullptr) {
            prim_ici_attr_get(ici, "next_addr", &next);
            prim_ici_attr_get(ici, "connection_class", &cc);
            prim_ici_attr_get(ici, "minor_port", &minor);
        }
        char line[128];
        std::snprintf(line, sizeof line, "arp %.9g next %s cc %d minor %d", prim_sim_time(),
                      mt::dotted((IpT_Address)next).c_str(), cc, minor);
        tm_journal().push_back(line);
        prim_pk_destroy(pk);
    };
    for (const std::string queue : {"0", "1"}) {
        std::string model = ipscn::radio_model("rr", "ip_router", 1);
        model.replace(model.find(R"({"name": "arp0"})"), 16, R"({"name": "arp0", "process model": "tm_hook"})");
        const std::string encap = R"({"name": "ip_encap", "process model": "ip_encap_v4"})";
        model.insert(model.find(encap) + encap.size(),
                     R"(, {"name": "udp", "process model": "tm_transport", "attributes": {"destination": "10.0.1.9",
                       "connection class": 3, "payload bits": 800}})");
        const std::string streams = R"("streams": [)";
        model.insert(model.find(streams) + streams.size(),
                     R"({"src": "ip_encap", "src stream": 1, "dest": "udp", "dest stream": 0},
                       {"src": "udp", "src stream": 0, "dest": "ip_encap", "dest stream": 1}, )");
        ipscn::Scenario s;
        s.attributes = R"("duration": 2.0, "IP Interface Addressing Mode": "Manually Addressed")";
        s.models = {model};
        s.nodes = {iptr::node("r", "rr",
                              R"("ip": {"ip addr info": [{"address": "10.0.1.1", "subnet mask": "255.255.255.0",
                                 "QoS info": [{"Queuing Scheme": )" +
                                  queue + "}]}]}")};
        const ipscn::Outcome o = iptr::run(s);
        ASSERT_EQ(o.result.status, 0) << o.fatal();
        EXPECT_EQ(o.checked, "arp 0.5001 next 10.0.1.9 cc 3 minor 0\n\n") << "queuing scheme " << queue;
    }
}

}  // namespace
