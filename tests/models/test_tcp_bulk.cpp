// test_tcp_bulk.cpp: the test scenario tests/data/scenarios/tcp_bulk.json, run as
// the README's command runs it (the model library first, then the test
// models for the scripted applications): a client sends 1000 packets of
// 1000 octets to a server over a 10 Mbit/s link that loses one data
// segment mid-transfer; both sides close.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ip_scenario_run.h"
#include "tcp_conn_test_support.h"

namespace {

using namespace tcpct;

class TcpBulk : public mt::FreshLibrary {};

// Every packet arrives whole and in order after the loss, recovered by a
// fast retransmit without a retransmission timeout; both applications are
// told the connection opened and closed.
TEST_F(TcpBulk, EveryPacketArrivesAfterTheLoss) {
    static std::string odb;
    odb.clear();
    const std::string text = ipscn::test_scenario_text("tcp_bulk.json");
    const tcpt::Outcome o = tcpt::run(text, [](simk::RunOptions &r) {
        model_library_first(r);
        ipscn::test_scenario_origin(r);
        r.trace_labels = {"tcp_retransmissions"};
        r.odb_sink = [](const std::string &line) { odb += line + "\n"; };
    });
    ASSERT_EQ(o.result.status, 0) << o.fatal();

    const auto packets = o.lines("server.app packet at ");
    ASSERT_EQ(packets.size(), 1000u);
    long long last_id = -1;
    for (const auto &p : packets) {
        EXPECT_NE(p.find(": bytes 1000 created 1 id "), std::string::npos) << p;
        const long long id = std::stoll(p.substr(p.find(" id ") + 4));
        EXPECT_GT(id, last_id) << "in the order sent: " << p;
        last_id = id;
    }
    const simk::StatRecord *bytes = o.stat("TCP.Traffic Received (bytes)", "server.tcp");
    const simk::StatRecord *count = o.stat("TCP.Traffic Received (packets)", "server.tcp");
    ASSERT_TRUE(bytes && count);
    EXPECT_EQ(bytes->sum, 1000000.0);
    EXPECT_EQ(count->sum, 1000.0);

    for (const char *app : {"client.app status ", "server.app status "}) {
        const auto st = o.lines(app);
        ASSERT_EQ(st.size(), 2u) << app;
        EXPECT_NE(st[0].find(" status 2 "), std::string::npos) << st[0];
        EXPECT_NE(st[1].find(" status 3 "), std::string::npos) << st[1];
    }
    EXPECT_EQ(o.log_count("TCP is retransmitting data segments"), 1) << kt::joined(o.logs);
    // One fast retransmit, the lost segment's: the server keeps every
    // out-of-order segment up to the right edge of the window it advertised
    // (rcv_nxt plus the window), so no tail is cut off to be sent again.
    EXPECT_EQ(kt::count_of(odb, "Fast Retransmit Threshold Reached: Resending Segment"), 1) << odb;
    EXPECT_EQ(kt::count_of(odb, "Retransmission Timeout Expired"), 0) << odb;
    // The managers print their connection tables at the end.
    EXPECT_EQ(kt::count_of(o.out, "TCP Connection Information"), 2) << o.out;
    const simk::StatRecord *active = o.stat("TCP.Active Connection Count", "client.tcp");
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->last, -1.0) << "the client's connection ended after TIME-WAIT";
}

}  // namespace
