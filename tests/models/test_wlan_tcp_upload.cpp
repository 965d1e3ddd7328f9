// The wireless uploads of the test scenarios: one mobile
// (tests/data/scenarios/wlan_tcp_upload.json) and ten (wlan_tcp_upload_10.json) send more than 60 s can carry
// to the wired server through the router, which is the wireless LAN's
// access point. The goodput from the first opening (1 s) on must lie
// between two bounds the test works out from the MAC's timing and the
// scenario's attributes. A data frame of L datagram bits holds the channel
// for t(L) = (L + header) / "Data Rate" + SIFS + the ACK + the guard, and
// the next deference ends DIFS later. With full segments (the MTU less 40
// octets of TCP and IP header) and at least one acknowledgement (a bare
// 40-octet datagram) per two segments:
//   U = payload / (t(MTU) + t(ACK) / 2)                  no backoff at all;
//   E = payload / (t(MTU) + B + (t(ACK) + B) / 2)        a mean backoff B
// of cw_min / 2 slots before every frame. The goodput is at most U and at
// least 70 % of E.
//
// wlan_snoop_upload.json is the one-mobile upload through
// "wlan_router_snoop" with the agent on and the error generator dropping
// nothing: the server sends no data, so the agent follows no connection,
// caches nothing and passes every segment unchanged, and the same bounds
// hold.
#include <gtest/gtest.h>

#include <string>

#include "ip_rte_v4_test_support.h"
#include "results.h"
#include "wlan_mac_sv.h"

namespace {

using ipscn::Outcome;

// What the probe reads from the running scenario.
struct Read {
    double rate = 0, sifs = 0, slot = 0, difs = 0;
    int cw_min = 0, mtu = 0;
};

template <typename T>
T svar_of(const char *module, const char *name) {
    void *addr = nullptr;
    prim_ima_obj_svar_get(mt::obj(module), name, &addr);
    EXPECT_NE(addr, nullptr) << name;
    return addr ? *static_cast<T *>(addr) : T{};
}

Read read_scenario() {
    Read r;
    Objid params = PRIMC_OBJID_INVALID;
    prim_ima_obj_attr_get(mt::obj("wlan.mobile_0.mac"), "Wireless LAN Parameters", &params);
    prim_ima_obj_attr_get(prim_topo_child(params, PRIMC_OBJTYPE_COMPOUND_ROW, 0), "Data Rate", &r.rate);
    r.sifs = svar_of<double>("wlan.mobile_0.mac", "sifs_time");
    r.slot = svar_of<double>("wlan.mobile_0.mac", "slot_time");
    r.difs = svar_of<double>("wlan.mobile_0.mac", "difs_time");
    r.cw_min = svar_of<int>("wlan.mobile_0.mac", "cw_min");
    Objid rows = PRIMC_OBJID_INVALID;
    prim_ima_obj_attr_get(mt::obj("wlan.mobile_0.ip"), "ip addr info", &rows);
    prim_ima_obj_attr_get(prim_topo_child(rows, PRIMC_OBJTYPE_COMPOUND_ROW, 0), "mtu", &r.mtu);
    return r;
}

struct Bounds {
    double upper, expected;
};

Bounds bounds(const Read &r) {
    const double payload = (r.mtu - 40) * 8.0, ack = 40 * 8.0;
    auto t = [&r](double bits) {
        return (bits + WlanC_Data_Header_Bits) / r.rate + r.sifs + WlanC_Response_Time + WlanC_Guard_Time + r.difs;
    };
    const double backoff = r.cw_min / 2.0 * r.slot;
    return {payload / (t(r.mtu * 8.0) + t(ack) / 2), payload / (t(r.mtu * 8.0) + backoff + (t(ack) + backoff) / 2)};
}

const simk::StatRecord *stat(const std::string &name, const std::string &owner) {
    for (const auto &st : simk::stats_records())
        if (st.name == name && st.owner_name == owner && st.index == -1) return &st;
    return nullptr;
}

// An optimised build runs the scenarios as written; an unoptimised one (the
// sanitizer build, some forty times slower) stops them after 10 s of
// transfer, long enough for the goodput to settle within the bounds.
#ifdef NDEBUG
constexpr bool kShortRun = false;
#else
constexpr bool kShortRun = true;
#endif

struct Upload {
    Outcome outcome;
    Read read;
};

struct Case {
    const char *file;
    int mobiles;
    bool through_agent;  // the router is "wlan_router_snoop"
};

class UploadRuns : public iprt::IpRteV4 {
  protected:
    // Runs an upload test scenario; the probe reads the timing at 1.0 s. With
    // record_all, every statistic write is kept.
    Upload upload(const std::string &file, bool record_all = false) {
        static Read seen;
        seen = Read{};
        Upload u;
        u.outcome = run(
            ipscn::test_scenario_text(file),
            [] {
                seen = read_scenario();
                return std::string();
            },
            {}, nullptr, {},
            [record_all](simk::RunOptions &o) {
                ipscn::test_scenario_origin(o);
                if (kShortRun) o.duration = 11.0;
                o.record_all_values = record_all;
            });
        u.read = seen;
        return u;
    }
};

class WlanTcpUploads : public UploadRuns, public ::testing::WithParamInterface<Case> {};
class WlanUpload : public UploadRuns {};

// The agent on the router follows no connection and caches nothing; the
// generator drops nothing. Every segment from the mobile but the SYN (no
// ACK flag) belongs to no followed connection; the server's
// acknowledgements carry no payload and make no entry.
void check_agent_untouched(const std::string &out, double server_packets) {
    const simk::StatRecord *cached = stat("curr_cached", "wlan.router.snoop");
    const simk::StatRecord *from_mobile = stat("mob_pkt_cnt", "wlan.router.snoop");
    ASSERT_TRUE(cached && from_mobile);
    EXPECT_EQ(cached->max, 0.0);
    for (const char *dropped : {"send_drop_pkcnt", "recv_drop_pkcnt"}) {
        const simk::StatRecord *drops = stat(dropped, "wlan.router.peg");
        ASSERT_NE(drops, nullptr) << dropped;
        EXPECT_EQ(drops->max, 0.0) << dropped;
    }
    EXPECT_GT(from_mobile->last, server_packets);
    EXPECT_EQ((double)kt::count_of(out, "Received packet with unknown connection\n"), from_mobile->last - 1);
    for (const char *never : {"Cached packet", "Duplicate ack", "Retx Connection", "Received new ack"})
        EXPECT_EQ(kt::count_of(out, never), 0) << never;
}

// Every packet the server counts is whole, no connection aborts, each
// mobile's connection delivers data, and the goodput lies between the
// bounds.
TEST_P(WlanTcpUploads, GoodputWithinWhatTheMacAllows) {
    const Case c = GetParam();
    ::testing::internal::CaptureStdout();
    const Upload u = upload(c.file);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(u.outcome.result.status, 0) << u.outcome.fatal();
    ASSERT_GT(u.read.rate, 0.0);
    ASSERT_GT(u.read.mtu, 40);
    const Bounds b = bounds(u.read);
    EXPECT_NEAR(b.upper, 8.34e6, 0.005e6) << "the attributes of the scenario";
    EXPECT_NEAR(b.expected, 6.26e6, 0.005e6) << "the attributes of the scenario";

    const simk::StatRecord *bytes = stat("TCP.Traffic Received (bytes)", "server.tcp");
    const simk::StatRecord *packets = stat("TCP.Traffic Received (packets)", "server.tcp");
    ASSERT_TRUE(bytes && packets);
    EXPECT_EQ(bytes->sum, 1460.0 * packets->sum);
    EXPECT_EQ(u.outcome.result.end_time, kShortRun ? 11.0 : 60.0);
    const double goodput = bytes->sum * 8 / (u.outcome.result.end_time - 1.0);
    EXPECT_LE(goodput, b.upper);
    EXPECT_GE(goodput, 0.7 * b.expected);

    // The server's connections, numbered from 1 in the order they opened.
    int connections = 0;
    for (const auto &st : simk::stats_records()) {
        if (st.name == "TCP.Connection Aborts") {
            EXPECT_EQ(st.count, 0) << st.owner_name;
        }
        if (st.name != "TCP Connection.Traffic Received (bytes)" || st.owner_name != "server.tcp") continue;
        ++connections;
        EXPECT_GT(st.sum, 0.0) << "connection " << st.index;
    }
    EXPECT_EQ(connections, c.mobiles);
    if (c.through_agent) check_agent_untouched(out, packets->sum);
}

// On an upload the agent keeps no state, so on the same seed the server
// receives through the Snoop router exactly what it receives through the
// plain one.
TEST_F(WlanUpload, TheAgentChangesNothingOnAnUpload) {
    double received[2] = {-1, -2};
    const char *files[2] = {"wlan_tcp_upload.json", "wlan_snoop_upload.json"};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(files[k]);
        ::testing::internal::CaptureStdout();
        const Upload u = upload(files[k]);
        ::testing::internal::GetCapturedStdout();
        ASSERT_EQ(u.outcome.result.status, 0) << u.outcome.fatal();
        const simk::StatRecord *packets = stat("TCP.Traffic Received (packets)", "server.tcp");
        ASSERT_NE(packets, nullptr);
        received[k] = packets->sum;
    }
    EXPECT_GT(received[0], 0.0);
    EXPECT_EQ(received[1], received[0]);
}

// The mobile MAC writes its retransmission attempts as one pulse per frame
// (the count, then 0.0), mostly pulses of 0: each pulse is two writes and
// one sample.
TEST_F(WlanUpload, APulseIsOneSampleOfItsTwoWrites) {
    ::testing::internal::CaptureStdout();
    const Upload u = upload("wlan_tcp_upload.json", true);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(u.outcome.result.status, 0) << u.outcome.fatal();
    const simk::StatRecord *attempts = stat("Wireless Lan.Retransmission Attempts (packets)", "wlan.mobile_0.mac");
    ASSERT_NE(attempts, nullptr);
    EXPECT_GT(attempts->count, 1000);
    EXPECT_EQ((int64_t)attempts->values.size(), 2 * attempts->count);
    double sum = 0;
    for (size_t i = 0; i < attempts->values.size(); i += 2) sum += attempts->values[i].second;
    EXPECT_EQ(sum, attempts->sum) << "the samples are the pulses' values";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, WlanTcpUploads,
                         ::testing::Values(Case{"wlan_tcp_upload.json", 1, false},
                                           Case{"wlan_tcp_upload_10.json", 10, false},
                                           Case{"wlan_snoop_upload.json", 1, true}),
                         [](const ::testing::TestParamInfo<Case> &i) {
                             return std::to_string(i.param.mobiles) + "Mobiles" +
                                    (i.param.through_agent ? "ThroughTheSnoopAgent" : "");
                         });

}  // namespace
