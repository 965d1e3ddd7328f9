// Background traffic through the IP router: with an imported traffic
// matrix a router absorbs the tracers of the datagrams it receives; its
// service of later datagrams waits for the background estimate, and its
// received count carries the background packets since the previous count,
// the end of the simulation flushing the rest. One router ("service_rate"
// 10 datagrams per second) below an "ip_encap" hook that records when each
// datagram comes up, fed by a lower-layer hook node on a link without
// delay.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ip_dgram_sup.h"
#include "ip_rte_v4_main.h"
#include "ip_scenario_run.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_bgutil_routed.h"
#include "nmu_pr.h"
#include "results.h"

namespace {

const char *kRouter = R"({"name": "t",
  "attributes": {"duration": 20.0, "IP Interface Addressing Mode": "Manually Addressed"},
  "link_models": {"ppp": {"kind": "duplex", "attributes": {"data rate": 0.0}}},
  "node_models": {"rt": {"modules": [
      {"name": "ip", "process model": "ip_rte_v4", "attributes": {"service_rate": 10.0, "gateway": 1,
        "multicast routing": 0, "multicast routing protocol": 0, "default gateway": "0.0.0.0", )" IPSCN_IGMP_ATTRS R"(
        "ip addr info": [
          {"address": "10.0.1.1", "subnet mask": "255.255.255.0", "mtu": 1500, "compression info": "None", "multicast": 0},
          {"address": "10.0.2.1", "subnet mask": "255.255.255.0", "mtu": 1500, "compression info": "None", "multicast": 0}]}},
      {"name": "ip_encap", "process model": "tm_hook"},
      {"name": "tx0", "kind": "pt_tx"}, {"name": "rx0", "kind": "pt_rx"},
      {"name": "tx1", "kind": "pt_tx"}, {"name": "rx1", "kind": "pt_rx"}],
    "streams": [{"src": "ip", "src stream": 0, "dest": "ip_encap", "dest stream": 0},
      {"src": "ip_encap", "src stream": 0, "dest": "ip", "dest stream": 0},
      {"src": "ip", "src stream": 1, "dest": "tx0", "dest stream": 0, "attributes": {"ip addr index": 0}},
      {"src": "rx0", "src stream": 0, "dest": "ip", "dest stream": 1, "attributes": {"ip addr index": 0}},
      {"src": "ip", "src stream": 2, "dest": "tx1", "dest stream": 0, "attributes": {"ip addr index": 1}},
      {"src": "rx1", "src stream": 0, "dest": "ip", "dest stream": 2, "attributes": {"ip addr index": 1}}]},
    "ll": {"modules": [{"name": "ll", "process model": "tm_hook"},
      {"name": "tx0", "kind": "pt_tx"}, {"name": "rx0", "kind": "pt_rx"}],
    "streams": [{"src": "ll", "src stream": 0, "dest": "tx0", "dest stream": 0},
      {"src": "rx0", "src stream": 0, "dest": "ll", "dest stream": 0}]}},
  "nodes": [{"name": "r", "model": "rt"}, {"name": "n0", "model": "ll"}, {"name": "n1", "model": "ll"}],
  "links": [{"name": "L0", "model": "ppp", "ends": [{"node": "r", "transmitter": "tx0", "receiver": "rx0"},
      {"node": "n0", "transmitter": "tx0", "receiver": "rx0"}]},
    {"name": "L1", "model": "ppp", "ends": [{"node": "r", "transmitter": "tx1", "receiver": "rx1"},
      {"node": "n1", "transmitter": "tx0", "receiver": "rx0"}]}])";

const char kMatrix[] = R"(, "traffic_matrix": {"flows": [{"source": "n0", "destination": "r",
    "intervals": [{"start": 0, "end": 20, "bits": 8000, "packets": 10}]}]})";

// A datagram through the router to n1 (protocol 17), or with pps > 0 a
// tracer datagram (protocol -2, encapsulation flag 31) announcing pps
// packets per second from n0 to n1 for 100 s.
Packet *dgram_to_n1(double pps) {
    Packet *pk = prim_pk_create_fmt(IpC_Dgram_Format);
    prim_pk_bulk_size_set(pk, 800);
    IpT_Dgram_Fields *f = ip_dgram_fdstruct_create();
    f->orig_len = f->frag_len = 100;
    f->ttl = -1;
    f->protocol = pps > 0.0 ? -2 : 17;
    f->dest_addr = ip_address_create("10.0.2.9");
    f->src_addr = ip_address_create("10.0.1.9");
    prim_pk_nfd_set(pk, IpC_Dgram_Fields_Field, f, ip_dgram_fdstruct_copy, ip_dgram_fdstruct_destroy, sizeof *f);
    if (pps > 0.0) {
        Packet *t = prim_pk_create_fmt(NmuC_Bgutil_Tracer_Format);
        prim_pk_nfd_set(t, "src_objid", mt::obj("n0"));
        prim_pk_nfd_set(t, "dest_objid", mt::obj("n1"));
        prim_pk_nfd_set(t, "bandwidth", pps * 800.0);
        prim_pk_nfd_set(t, "packets_per_sec", pps);
        prim_pk_nfd_set(t, "pk_size_std_dev", 0.0);
        prim_pk_nfd_set(t, "hold_time", 100.0);
        prim_pk_nfd_set(pk, IpC_Dgram_Data_Field, t);
        prim_pk_encap_flag_set(pk, NmuC_Bgutil_Tracer_Encap_Flag);
    }
    return pk;
}

constexpr double kTracerAt = 1.0, kFirst = 2.0, kGap = 0.5, kEnd = 20.0;
constexpr int kCount = 30;

// The background samples of a count statistic of r.ip written in [from, to).
double samples(const char *name, double from, double to) {
    double sum = 0.0;
    for (const auto &st : simk::stats_records()) {
        if (st.name != name || st.owner_name != "r.ip") continue;
        for (const auto &[t, v] : st.values)
            if (v != 0.0 && v != 1.0 && t >= from && t < to) sum += v;
    }
    return sum;
}

struct Outcome {
    simk::RunResult result;
    std::vector<double> waits;  // per datagram: its arrival at n1 minus its send time and 0.1 s of service
    std::vector<double> sent;   // arrival times at n1 (the times the router sent them), the tracer's first
    double received_before = 0.0,
           received_after = 0.0;  // samples from the tracer to the first datagram, after the last
    double sent_before = 0.0, sent_after = 0.0;
};

class IpRteV4Bgutil : public kt::KernelTest {
  protected:
    // n0 sends a tracer of pps packets/s at 1.0 s (none for 0), then kCount
    // datagrams kGap apart from 2.0 s, all to n1.
    Outcome run(const std::string &scenario, double pps) {
        static double s_pps;
        static Outcome *s_out;
        s_pps = pps;
        Outcome out;
        s_out = &out;
        tm_hooks()["ip_encap"] = [](TmHookCtx &c) {
            if (c.invocation != 0) return;
            const Objid m = prim_id_self();
            auto *rec = nmu_pr_process_register(prim_topo_parent(m), m, prim_pro_self(), "tm_ip_encap");
            nmu_pr_attr_set(rec, "protocol", NmuPrC_String, "ip_encap", (const char *)NULL);
        };
        tm_hooks()["ll"] = [](TmHookCtx &c) {
            const bool sender = prim_topo_parent(prim_id_self()) == mt::obj("n0");
            if (c.invocation == 0) {
                if (!sender) return;
                if (s_pps > 0.0) prim_intrpt_schedule_self(kTracerAt, 1);
                for (int k = 0; k < kCount; k++) prim_intrpt_schedule_self(kFirst + k * kGap, 0);
                prim_intrpt_schedule_self(1e9, 2);  // keeps the run going to its duration
                return;
            }
            if (prim_intrpt_type() == PRIMC_INTRPT_STRM) {
                Packet *pk = prim_pk_get(prim_intrpt_strm());
                IpT_Dgram_Fields *f = nullptr;
                prim_pk_nfd_access(pk, IpC_Dgram_Fields_Field, &f);
                if (f != nullptr && f->protocol == 17) {
                    const int k = static_cast<int>(s_out->waits.size());
                    s_out->waits.push_back(prim_sim_time() - (kFirst + k * kGap) - 0.1);
                }
                s_out->sent.push_back(prim_sim_time());
                prim_pk_destroy(pk);
                return;
            }
            if (prim_intrpt_code() < 2) prim_pk_send(dgram_to_n1(prim_intrpt_code() * s_pps), 0);
        };
        simk::RunOptions o = kt::options_for(scenario);
        o.library = PMSIM_LIB_DIR "/libstdmodels.so";
        o.extra_libraries = {PMSIM_LIB_DIR "/libtestmodels.so"};
        o.record_all_values = true;
        // The lower-layer hosts are in no IP table: forwarding to them says
        // so on the console.
        testing::internal::CaptureStderr();
        out.result = simk::run(o);
        testing::internal::GetCapturedStderr();
        for (const auto &leak : out.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
        if (out.sent.size() < 2) return out;
        const double last_in = kFirst + (kCount - 1) * kGap;
        out.received_before = samples("IP.Traffic Received (packets/sec)", kTracerAt, kFirst);
        out.received_after = samples("IP.Traffic Received (packets/sec)", last_in, kEnd + 1.0);
        out.sent_before = samples("IP.Traffic Sent (packets/sec)", out.sent.front(), out.sent[1]);
        out.sent_after = samples("IP.Traffic Sent (packets/sec)", out.sent.back(), kEnd + 1.0);
        return out;
    }
};

double mean(const std::vector<double> &v) {
    double sum = 0.0;
    for (double x : v) sum += x;
    return v.empty() ? 0.0 : sum / v.size();
}

TEST_F(IpRteV4Bgutil, TracersDelayTheServiceAndCarryBackgroundCounts) {
    const std::string with_matrix = std::string(kRouter) + kMatrix + "}";
    const Outcome none = run(std::string(kRouter) + "}", 0.0);
    const Outcome quiet = run(with_matrix, 0.0);
    const Outcome low = run(with_matrix, 2.0);
    const Outcome high = run(with_matrix, 7.0);
    for (const Outcome *o : {&none, &quiet, &low, &high}) {
        ASSERT_EQ(o->result.status, 0) << kt::joined(o->result.fatal_lines) << o->result.error;
        ASSERT_EQ(o->waits.size(), static_cast<size_t>(kCount));
    }
    // Without a matrix, or with one but no tracer, every service takes its
    // 0.1 s exactly; background waits grow with the load (20 % and 70 %).
    for (const Outcome *o : {&none, &quiet})
        for (double w : o->waits) EXPECT_NEAR(w, 0.0, 1e-9);
    EXPECT_GT(mean(low.waits), 0.0);
    EXPECT_GT(mean(high.waits), 3.0 * mean(low.waits));
    // The tracer's own service is not delayed: it is the first the router
    // knows of background.
    EXPECT_DOUBLE_EQ(high.sent.front(), kTracerAt + 0.1);
    // 7 background packets/s received from the tracer's arrival to the
    // first datagram's, and from the last datagram's to the end; sent from
    // the tracer's forwarding to the first datagram's and from the last
    // one's to the end (samples each within 20 % of their mean).
    const double last_in = kFirst + (kCount - 1) * kGap;
    EXPECT_NEAR(high.received_before, 7.0 * (kFirst - kTracerAt), 0.05 * 7.0);
    EXPECT_NEAR(high.received_after, 7.0 * (kEnd - last_in), 0.05 * 7.0 * (kEnd - last_in));
    const double first_out = high.sent[1] - high.sent.front(), last_out = kEnd - high.sent.back();
    EXPECT_NEAR(high.sent_before, 7.0 * first_out, 0.05 * 7.0 * first_out);
    EXPECT_NEAR(high.sent_after, 7.0 * last_out, 0.05 * 7.0 * last_out);
    for (const Outcome *o : {&none, &quiet})
        EXPECT_EQ(o->received_before + o->received_after + o->sent_before + o->sent_after, 0.0);
}

}  // namespace
