// The packet error generator between a scripted upper and lower
// neighbour: its drop window in the send direction, what always passes,
// the receive direction, the ICIs that go on with the datagrams, its
// statistics and its prints.
#include <string>
#include <vector>

#include "snoop_test_support.h"

namespace {

using snt::ack;
using snt::data;
using snt::Harness;
using snt::Seg;

class Peg : public mt::FreshLibrary {};

Seg with(Seg s, bool syn, bool fin) {
    s.syn = syn;
    s.fin = fin;
    return s;
}
Seg body(Seg s, Seg::Body b) {
    s.body = b;
    return s;
}

// Every datagram of the script, and whether it is dropped when dropping is
// on: in the send direction exactly the TCP segments without SYN or FIN
// whose time lies in [5m + 3, 5m + 5).
struct Step {
    double t;
    bool send_direction;
    Seg seg;
    bool dropped_when_on;
};
const std::vector<Step> &script() {
    static const std::vector<Step> steps = {
        {2.999, true, data(1000, 100), false},
        {3.0, true, data(1100, 100), true},
        {3.2, false, ack(1100), false},
        {3.5, true, data(1, 0), true},  // the fixed host's pure acknowledgement
        {3.6, true, with(data(0, 0), true, false), false},
        {3.7, true, with(data(1200, 0), false, true), false},
        {3.8, true, body(data(0, 300), Seg::Udp), false},
        {3.9, true, body(data(0, 0), Seg::None), false},
        {4.5, false, ack(1100, 20), false},
        {4.999, true, data(1200, 100), true},
        {5.0, true, data(1300, 100), false},
        {8.5, true, data(1400, 100), true},
        {13.2, true, data(1500, 100), true},
        {15.0, true, data(1600, 100), false},
    };
    return steps;
}

TEST_F(Peg, DropsInTheSendDirectionOnlyInItsWindow) {
    for (int rate : {0, 1}) {
        SCOPED_TRACE(rate);
        tm_reset();
        kt::std_library_reset();
        Harness h(snt::kPeg, "\"peg_send_drop_rate\": " + std::to_string(rate) + ", \"peg_recv_drop_rate\": 7");
        std::vector<std::string> want;
        std::string printed = "Send Drop Rate: " + std::to_string(rate) + "\nRecv Drop Rate: 7\n";
        int send_total = 0, dropped = 0;
        for (size_t k = 0; k < script().size(); k++) {
            const Step &st = script()[k];
            // A next hop of its own for each, to see the ICI go on with it.
            const IpT_Address hop = mt::addr(10, 1, 0, 100 + (unsigned)k);
            if (st.send_direction) {
                h.down(st.t, st.seg, hop);
                send_total++;
            } else {
                h.up(st.t, st.seg);
            }
            if (st.seg.body == Seg::None) printed += "Unable to extract TCP packet from ip";
            if (rate && st.dropped_when_on) {
                printed += "Packet droped.  send_total_pkcnt == " + std::to_string(send_total) + " && \n";
                dropped++;
                continue;
            }
            char time[16];
            std::snprintf(time, sizeof time, "%.3f", st.t);
            want.push_back(std::string(time) + (st.send_direction ? " arp " : " ip ") + "#" + std::to_string(k) +
                           (st.send_direction ? " next " + mt::dotted(hop) : ""));
        }
        h.run(16.0);
        std::vector<std::string> got;
        for (const std::string &a : h.arrivals()) {
            // "<time> <side> <segment> sent <k>[ next <hop>]" -> "<time> <side> #<k>[ next <hop>]"
            const size_t side_end = a.find(' ', a.find(' ') + 1);
            const size_t sent = a.find(" sent ");
            ASSERT_NE(sent, std::string::npos) << a;
            got.push_back(a.substr(0, side_end) + " #" + a.substr(sent + 6));
        }
        EXPECT_EQ(got, want);
        EXPECT_EQ(h.out(), printed);
        std::vector<double> drop_writes;
        for (int n = 0; n <= dropped; n++) drop_writes.push_back(n);
        EXPECT_EQ(snt::stat_values("mut", "send_drop_pkcnt"), drop_writes);
        EXPECT_EQ(snt::stat_values("mut", "send_total_pkcnt").back(), (double)send_total);
        EXPECT_EQ(snt::stat_values("mut", "recv_total_pkcnt").back(), 2.0);
        EXPECT_EQ(snt::stat_values("mut", "recv_drop_pkcnt"), (std::vector<double>{0}));
    }
}

}  // namespace

// A rate that is not an integer: without the generator's schema it ends
// the run at start-up naming the module and the attribute, before the
// rates are printed; with the schema the reader refuses it before the run.
TEST_F(Peg, ARateThatIsNotAnIntegerIsRefused) {
    struct Case {
        const char *what;
        std::string attributes, include;
        int status;
    };
    const Case cases[] = {
        {"declared by the node model", R"("peg_send_drop_rate": 0.5, "peg_recv_drop_rate": 0)", "", 1},
        {"declared by the node model as a text", R"("peg_send_drop_rate": 0, "peg_recv_drop_rate": "often")", "",
         1},
        {"against the generator's schema", R"("peg_send_drop_rate": 0.5)", R"("include": ["models/snoop_peg.json"])",
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tm_reset();
        kt::Scenario s;
        s.module("mut", "peg", "\"attributes\": {" + c.attributes + "}");
        s.top = c.include;
        simk::RunOptions o = kt::options_for(s.text());
        o.scenario_path = PMSIM_SOURCE_DIR "/scenarios/test-scenario.json";
        o.library = PMSIM_LIB_DIR "/libstdmodels.so";
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const simk::RunResult r = simk::run(o);
        testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r.status, c.status) << r.error << kt::joined(r.fatal_lines);
        EXPECT_EQ(out.find("Drop Rate:"), std::string::npos) << out;
        const std::string attr = c.attributes.find("often") != std::string::npos ? "peg_recv_drop_rate"
                                                                                  : "peg_send_drop_rate";
        if (c.status == 1) {
            ASSERT_EQ(r.fatal_lines.size(), 1u) << kt::joined(r.fatal_lines);
            EXPECT_NE(r.fatal_lines[0].find("node.mut"), std::string::npos) << r.fatal_lines[0];
            EXPECT_NE(r.fatal_lines[0].find("\"" + attr + "\""), std::string::npos) << r.fatal_lines[0];
        } else {
            EXPECT_NE(r.error.find(attr), std::string::npos) << r.error;
        }
        for (const auto &[what, count] : r.leaks) EXPECT_EQ(count, 0) << what;
    }
}
