// The PIM-SM test scenario (tests/data/scenarios/ip_pim.json): a source host behind
// "first_hop", the RP "rp", a "transit" router on the shortest path, the
// receiver's router "last_hop" and the receiver "recv", which joins
// 224.1.1.1 at 1.0 s. The source sends 40 datagrams from 2.0 s, 0.15 s
// apart. Sizes: 8160-bit data datagrams, 8384-bit Registers, 416-bit
// Join/Prunes; IP serves a datagram in 1e-4 s; links carry 1e6 bit/s with
// 0.001 s of delay.
//
// recv's join goes out as an IGMP report; last_hop's router group process
// for its interface 0 tells PIM-SM of the member.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ip_rte_v4_test_support.h"
#include "results.h"

namespace {

using iprt::IpRteV4;

struct Impulses {
    std::vector<double> times;  // of the writes of 1.0
};

Impulses impulses(const std::string &owner, const std::string &name) {
    Impulses out;
    for (const auto &st : simk::stats_records())
        if (st.owner_name == owner && st.name == name)
            for (const auto &v : st.values)
                if (v.second == 1.0) out.times.push_back(v.first);
    return out;
}

std::string scenario_with_threshold(double last_hop_threshold) {
    std::string text = ipscn::test_scenario_text("ip_pim.json");
    const size_t node = text.find("\"name\": \"last_hop\"");
    const std::string attr = "\"ip_pim_sm.Source Threshold\": 5.0";
    const size_t at = text.find(attr, node);
    EXPECT_NE(at, std::string::npos);
    if (node != std::string::npos && at != std::string::npos)
        text.replace(at, attr.size(), "\"ip_pim_sm.Source Threshold\": " + std::to_string(last_hop_threshold));
    return text;
}

class IpPimSmScenario : public IpRteV4 {
  protected:
    ipscn::Outcome run_pim(double last_hop_threshold) {
        return run(
            scenario_with_threshold(last_hop_threshold), [] { return std::string(); }, {}, nullptr, {},
            [](simk::RunOptions &o) {
                ipscn::test_scenario_origin(o);
                o.record_all_values = true;
            });
    }
};

const char *const kSent = "PIM-SM.PIM-SM Control Traffic Sent (packets/sec)";
const char *const kReceived = "PIM-SM.PIM-SM Control Traffic Received (packets/sec)";

// The times (and writers) of the results entries of the switch of
// 224.1.1.1 to the tree of 10.0.1.2.
std::vector<double> switches(std::vector<std::string> *owners) {
    std::vector<double> times;
    for (const auto &e : simk::log_entries())
        if (e.text.rfind("RESULT(S):\n This multicast router is switching to a\n Shortest Path Tree (SPT) for the "
                         "Source,\n 10.0.1.2 and the Group, 224.1.1.1.",
                         0) == 0) {
            times.push_back(e.time);
            owners->push_back(e.owner);
        }
    return times;
}

// For each multicast datagram recv's IP counts after 1.5 s (before, only
// the Hello of last_hop, which recv does not accept), the time since the
// datagram of that rank left the source.
std::vector<double> recv_delays() {
    std::vector<double> out;
    for (double t : impulses("recv.ip", "IP.Multicast Traffic Received (packets/sec)").times)
        if (t > 1.5) out.push_back(t - (2.0 + 0.15 * (double)out.size()));
    return out;
}

// Datagrams down the shared tree (src, first_hop's Register, rp, last_hop,
// then last_hop's service and the hop to recv), and natively through
// transit (four hops, seven services).
const double kDataHop = 8160 / 1e6 + 0.001, kService = 1e-4;
const double kShared = 6 * kService + kDataHop + (8384 / 1e6 + 0.001) + kDataHop + kService + kDataHop;
const double kNative = 4 * kDataHop + 7 * kService;

int payloads_received(const ipscn::Outcome &o) {
    int n = 0;
    for (size_t at = o.checked.find("udp got 8000 "); at != std::string::npos;
         at = o.checked.find("udp got 8000 ", at + 1))
        n++;
    return n;
}

TEST_F(IpPimSmScenario, ReceiverSwitchesToTheSourcesTreeAboveTheThreshold) {
    const ipscn::Outcome o = run_pim(5.0);
    ASSERT_EQ(o.result.status, 0) << o.fatal() << o.result.error;

    std::vector<std::string> owners;
    const std::vector<double> at = switches(&owners);
    ASSERT_EQ(at.size(), 1u) << "one switch, by last_hop only";
    EXPECT_NEAR(at[0], 3.028304, 1e-9);
    EXPECT_EQ(owners[0], "last_hop.ip");

    const struct {
        const char *node;
        size_t sent, received;
    } counts[] = {{"first_hop", 43, 3}, {"transit", 3, 3}, {"rp", 2, 44}, {"last_hop", 6, 2}};
    for (const auto &c : counts) {
        EXPECT_EQ(impulses(std::string(c.node) + ".ip", kSent).times.size(), c.sent) << c.node;
        EXPECT_EQ(impulses(std::string(c.node) + ".ip", kReceived).times.size(), c.received) << c.node;
    }
    // The (S, G) Join reaches first_hop through transit before datagram 7
    // leaves the source at 3.05 s.
    const std::vector<double> first_hop_in = impulses("first_hop.ip", kReceived).times;
    ASSERT_FALSE(first_hop_in.empty());
    EXPECT_GT(first_hop_in.back(), 3.028304);
    EXPECT_LT(first_hop_in.back(), 3.05);
    EXPECT_NEAR(first_hop_in.back(), 3.028304 + 4 * 1e-4 + 2 * (416 / 1e6 + 0.001), 1e-9);
    // last_hop's Prune (its last message) reaches rp after datagram 7's
    // Register copy: rp sends its 2 Hellos and its IGMP interfaces' 2
    // general queries at 0 s (one per multicast interface: without
    // "IGMP Sim Efficiency" the queriers send one query per run), then
    // datagrams 0 to 7 down the shared tree, and nothing once it holds the
    // pruned entry.
    const std::vector<double> last_hop_out = impulses("last_hop.ip", kSent).times;
    const std::vector<double> rp_down = impulses("rp.ip", "IP.Multicast Traffic Sent (packets/sec)").times;
    ASSERT_FALSE(last_hop_out.empty());
    EXPECT_EQ(rp_down.size(), 12u);
    for (double t : rp_down) EXPECT_LT(t, last_hop_out.back()) << "rp forwarded after the Prune";

    const std::vector<double> delays = recv_delays();
    EXPECT_EQ(delays.size(), 40u) << "each datagram once";
    EXPECT_EQ(payloads_received(o), 40);
    // Datagrams 0 to 6 down the shared tree, from datagram 7 on natively.
    for (size_t k = 0; k < delays.size(); k++)
        EXPECT_NEAR(delays[k], k < 7 ? kShared : kNative, 1e-9) << "datagram " << k;
}

TEST_F(IpPimSmScenario, BelowTheThresholdEverythingGoesDownTheSharedTree) {
    const ipscn::Outcome o = run_pim(7.0);
    ASSERT_EQ(o.result.status, 0) << o.fatal() << o.result.error;
    std::vector<std::string> owners;
    EXPECT_TRUE(switches(&owners).empty());
    EXPECT_EQ(impulses("transit.ip", kSent).times.size(), 2u) << "its two Hellos only";
    const std::vector<double> delays = recv_delays();
    EXPECT_EQ(delays.size(), 40u);
    EXPECT_EQ(payloads_received(o), 40);
    for (size_t k = 0; k < delays.size(); k++) EXPECT_NEAR(delays[k], kShared, 1e-9) << "datagram " << k;
}

}  // namespace
