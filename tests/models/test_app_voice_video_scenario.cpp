// The shipped scenario scenarios/app_voice_video.json: one voice call of
// 10 s and one video call of 10 s from "caller" to "callee" over UDP on a
// 1 Mbit/s link, run with the
// model library alone under the strict mode, every value recorded; its
// results file against values computed by hand. One hop takes 2 x 1e-4 s
// of IP service, the datagram's bits plus 224 bits of UDP and IP headers
// at 1e6 bit/s, and 0.001 s of delay; the two directions never meet at an
// IP processor or on the link.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "model_test_support.h"
#include "results_query.h"

namespace {

class AppVoiceVideoScenario : public mt::FreshLibrary {};

const char *const kPath = PMSIM_SOURCE_DIR "/scenarios/app_voice_video.json";
const char *const kGlobal = "app_voice_video";  // the owner of the global statistics

double hop(double bits) { return 2e-4 + (bits + 224.0) / 1e6 + 0.001; }

simk::RunResult run_shipped(const std::string &text, const std::string &results) {
    simk::RunOptions o;
    o.scenario_path = kPath;
    o.scenario_text = text;
    o.library = PMSIM_LIB_DIR "/libstdmodels.so";
    o.results_path = results;
    o.record_all_values = !results.empty();
    simk::RunResult r = simk::run(o);
    for (const auto &leak : r.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    return r;
}

struct Stat {
    int index;
    std::string annotation;
    long long count;
    double sum;
    std::vector<std::pair<double, double>> values;  // (time, value), a pulse's closing 0.0 left out
};

Stat stat(const std::string &results, const std::string &name, const std::string &owner) {
    const auto rows =
        kt::results_query(results, "SELECT id, idx, annotation, count, sum FROM statistic WHERE name = '" + name +
                                       "' AND owner = '" + owner + "'");
    EXPECT_EQ(rows.size(), 1u) << name << " of " << owner;
    if (rows.size() != 1) return {-2, "", 0, 0.0, {}};
    Stat s{std::stoi(rows[0][1]), rows[0][2], std::stoll(rows[0][3]), std::stod(rows[0][4]), {}};
    const bool pulses = name.find("Traffic") != std::string::npos;
    for (const auto &v : kt::results_query(
             results, "SELECT time, value FROM stat_value WHERE stat_id = " + rows[0][0] + " ORDER BY rowid"))
        if (!pulses || std::stod(v[1]) != 0.0) s.values.push_back({std::stod(v[0]), std::stod(v[1])});
    return s;
}

// The times of the voice packets: first + spacing k, k = 0 .. n - 1.
void expect_clock(const std::vector<std::pair<double, double>> &values, size_t from, double first, size_t n,
                  const char *what) {
    ASSERT_GE(values.size(), from + n) << what;
    for (size_t k = 0; k < n; ++k)
        ASSERT_NEAR(values[from + k].first, first + 0.004 * (double)k, 1e-9) << what << " packet " << k;
}

TEST_F(AppVoiceVideoScenario, ResultsAreAsComputedByHand) {
    const std::string results = testing::TempDir() + "app_voice_video.results.sqlite";
    std::remove(results.c_str());
    const simk::RunResult r = run_shipped(mt::file_text(kPath), results);
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);

    // The SETUP (64 bits) leaves at 15.0, the CONNECT (512) at its arrival,
    // each party's first packet first_pkt_time_adj = 0.008 s after.
    const double setup_in = 15.0 + hop(64), connect_in = setup_in + hop(512);
    EXPECT_NEAR(setup_in, 15.001488, 1e-12);
    EXPECT_NEAR(connect_in, 15.003424, 1e-12);
    const size_t voice = 2498;  // the next would leave at 25.003424, after the end at 25.0
    const double voice_delay = hop(256), close_delay = hop(8);

    const Stat sent = stat(results, "Voice Calling Party.Traffic Sent (packets/sec)", "caller.app");
    EXPECT_EQ(sent.index, 0);
    EXPECT_EQ(sent.annotation, "Calls / Voice Call");
    EXPECT_EQ(sent.count, (long long)voice + 1) << "the voice packets and the CLOSE, not the SETUP";
    expect_clock(sent.values, 0, connect_in + 0.008, voice, "caller");
    ASSERT_EQ(sent.values.size(), voice + 1);
    EXPECT_NEAR(sent.values.back().first, 25.0, 1e-12) << "the CLOSE at the end";

    const Stat called_sent = stat(results, "Voice Called Party.Traffic Sent (packets/sec)", "callee.app");
    EXPECT_EQ(called_sent.index, -1);
    ASSERT_EQ(called_sent.values.size(), voice + 2) << "the CONNECT, the voice packets, the CLOSE CONFIRM";
    EXPECT_NEAR(called_sent.values.front().first, setup_in, 1e-12);
    expect_clock(called_sent.values, 1, setup_in + 0.008, voice, "callee");
    EXPECT_NEAR(called_sent.values.back().first, 25.0 + close_delay, 1e-12);

    const struct {
        const char *name, *owner;
        long long count;
        double sum;
    } sums[] = {
        {"Voice Calling Party.Traffic Sent (bytes/sec)", "caller.app", 2499, 2498 * 32.0 + 1},
        {"Voice Calling Party.Traffic Received (packets/sec)", "caller.app", 2498, 2498},
        {"Voice Calling Party.Traffic Received (bytes/sec)", "caller.app", 2498, 2498 * 32.0},
        {"Voice Application.Traffic Sent (packets/sec)", "caller.app", 2499, 2499},
        {"Voice Application.Traffic Received (packets/sec)", "caller.app", 2498, 2498},
        {"Voice Application.Packet End-to-End Delay (sec)", "caller.app", 2498, 2498 * voice_delay},
        {"Voice Called Party.Traffic Sent (bytes/sec)", "callee.app", 2500, 64 + 2498 * 32.0 + 1},
        {"Voice Called Party.Traffic Received (packets/sec)", "callee.app", 2499, 2499},
        {"Voice Called Party.Traffic Received (bytes/sec)", "callee.app", 2499, 2498 * 32.0 + 1},
        {"Voice Application.Traffic Sent (packets/sec)", "callee.app", 2500, 2500},
        {"Voice Application.Traffic Received (packets/sec)", "callee.app", 2499, 2499},
        {"Voice.Traffic Sent (packets/sec)", kGlobal, 4999, 4999},
        {"Voice.Traffic Received (packets/sec)", kGlobal, 4997, 4997},
        {"Voice.Packet End-to-End Delay (sec)", kGlobal, 4997, 4996 * voice_delay + close_delay},
    };
    for (const auto &c : sums) {
        const Stat s = stat(results, c.name, c.owner);
        EXPECT_EQ(s.count, c.count) << c.name << " of " << c.owner;
        EXPECT_NEAR(s.sum, c.sum, 1e-6) << c.name << " of " << c.owner;
    }

    // Every delay of the caller's is one voice hop, and its variance stays 0.
    const Stat delay = stat(results, "Voice Calling Party.Packet End-to-End Delay (sec)", "caller.app");
    ASSERT_EQ(delay.values.size(), voice);
    for (const auto &v : delay.values) ASSERT_NEAR(v.second, 0.00168, 1e-9) << "at " << v.first;
    const Stat variation = stat(results, "Voice Calling Party.Packet Delay Variation", "caller.app");
    ASSERT_EQ(variation.values.size(), voice);
    for (const auto &v : variation.values) ASSERT_LE(v.second, 1e-15) << "at " << v.first;

    // The called party counts the CLOSE with its delay: 2498 voice delays
    // and one of 0.001432, whose variance is 2498 (d_v - d_c)^2 / 2499^2.
    const Stat called_delay = stat(results, "Voice Called Party.Packet End-to-End Delay (sec)", "callee.app");
    ASSERT_EQ(called_delay.values.size(), voice + 1);
    EXPECT_NEAR(called_delay.values.back().second, 0.001432, 1e-9);
    const Stat called_variation = stat(results, "Voice Called Party.Packet Delay Variation", "callee.app");
    ASSERT_EQ(called_variation.values.size(), voice + 1);
    EXPECT_NEAR(called_variation.values.back().second, 2498 * std::pow(0.00168 - 0.001432, 2) / (2499.0 * 2499.0),
                1e-15);

    EXPECT_TRUE(kt::results_query(results, "SELECT seq FROM log WHERE subject = 'Application'").empty());
}

// The video call from 40 to 50 s: the caller's 1000-byte frames every 0.1 s
// from the CONNECT at 40.003424, the callee's 500-byte frames every 0.2 s
// from the SETUP at 40.001488. The callee's first frame waits behind the
// CONNECT (736 bits on the line until 40.002324); no other datagram meets
// another at an IP processor or on the link.
TEST_F(AppVoiceVideoScenario, TheVideoCallIsAsComputedByHand) {
    const std::string results = testing::TempDir() + "app_voice_video.video.results.sqlite";
    std::remove(results.c_str());
    const simk::RunResult r = run_shipped(mt::file_text(kPath), results);
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);

    const double setup_in = 40.0 + hop(64), connect_in = setup_in + hop(512);
    EXPECT_NEAR(setup_in, 40.001488, 1e-12);
    EXPECT_NEAR(connect_in, 40.003424, 1e-12);
    const double first_return = 40.001588 + 0.000736 + 4224.0 / 1e6 + 0.001 + 0.0001;
    EXPECT_NEAR(first_return - setup_in, 0.00616, 1e-12);
    const double return_delay = hop(4000), frame_delay = hop(8000), close_delay = hop(8);

    const Stat sent = stat(results, "Video Calling Party.Traffic Sent (packets/sec)", "caller.app");
    EXPECT_EQ(sent.index, 0);
    EXPECT_EQ(sent.annotation, "Calls / Video Call");
    ASSERT_EQ(sent.values.size(), 101u) << "100 frames and the CLOSE";
    for (size_t j = 0; j < 100; ++j)
        ASSERT_NEAR(sent.values[j].first, connect_in + 0.1 * (double)j, 1e-9) << "frame " << j;
    EXPECT_NEAR(sent.values.back().first, 50.0, 1e-12) << "the CLOSE at the end";

    const Stat called_sent = stat(results, "Video Called Party.Traffic Sent (packets/sec)", "callee.app");
    EXPECT_EQ(called_sent.index, -1);
    ASSERT_EQ(called_sent.values.size(), 52u) << "the CONNECT, 50 frames, the CLOSE CONFIRM";
    for (size_t k = 0; k < 51; ++k)
        ASSERT_NEAR(called_sent.values[k].first, setup_in + 0.2 * (double)(k == 0 ? 0 : k - 1), 1e-9) << k;
    EXPECT_NEAR(called_sent.values.back().first, 50.0 + close_delay, 1e-12);

    const struct {
        const char *name, *owner;
        long long count;
        double sum;
    } sums[] = {
        {"Video Calling Party.Traffic Sent (bytes/sec)", "caller.app", 101, 100001},
        {"Video Calling Party.Traffic Received (bytes/sec)", "caller.app", 50, 25000},
        {"Video Calling Party.Packet End-to-End Delay (sec)", "caller.app", 50, 0.00616 + 49 * return_delay},
        {"Video Conferencing.Traffic Sent (packets/sec)", "caller.app", 101, 101},
        {"Video Called Party.Traffic Sent (bytes/sec)", "callee.app", 52, 25065},
        {"Video Called Party.Traffic Received (packets/sec)", "callee.app", 101, 101},
        {"Video Called Party.Traffic Received (bytes/sec)", "callee.app", 101, 100001},
        {"Video Called Party.Packet End-to-End Delay (sec)", "callee.app", 101, 100 * frame_delay + close_delay},
        {"Video Conferencing.Traffic Sent (packets/sec)", kGlobal, 153, 153},
        {"Video Conferencing.Packet End-to-End Delay (sec)", kGlobal, 151,
         0.00616 + 49 * return_delay + 100 * frame_delay + close_delay},
    };
    for (const auto &c : sums) {
        const Stat s = stat(results, c.name, c.owner);
        EXPECT_EQ(s.count, c.count) << c.name << " of " << c.owner;
        EXPECT_NEAR(s.sum, c.sum, 1e-9) << c.name << " of " << c.owner;
    }
    EXPECT_NEAR(0.00616 + 49 * return_delay, 0.271936, 1e-9);
    EXPECT_NEAR(100 * frame_delay + close_delay, 0.943832, 1e-9);

    const Stat delay = stat(results, "Video Calling Party.Packet End-to-End Delay (sec)", "caller.app");
    ASSERT_EQ(delay.values.size(), 50u);
    EXPECT_NEAR(delay.values.front().second, 0.00616, 1e-9);
    for (size_t k = 1; k < delay.values.size(); ++k) ASSERT_NEAR(delay.values[k].second, 0.005424, 1e-9) << k;
    EXPECT_TRUE(kt::results_query(results, "SELECT id FROM statistic WHERE name LIKE 'Video%Variation%'").empty());
}

// A run that ends during a call leaves nothing behind: both parties and
// the listening one are released with their buffers, ICIs, records and
// distributions.
TEST_F(AppVoiceVideoScenario, ARunThatEndsDuringTheCallLeavesNothing) {
    for (const char *duration : {"20.0", "45.0"}) {
        SCOPED_TRACE(duration);
        const simk::RunResult r = run_shipped(
            mt::replaced(mt::file_text(kPath), "\"duration\": 60.0", std::string("\"duration\": ") + duration), "");
        ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
        EXPECT_EQ(r.end_time, std::stod(duration));
    }
}

}  // namespace
