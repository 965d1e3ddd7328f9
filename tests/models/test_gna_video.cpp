// The video parties gna_video_calling_mgr and gna_video_called_mgr: whole
// conferences between two application hosts over TPAL, UDP and IP, read
// from the debugger transcript of every process and from the statistics;
// the spacing distribution they load; and the parties against the
// scripted TPAL, which hands them the situations a real transport never
// makes. One hop of the test line takes 2 x 1e-4 s of IP service, (bits +
// 224) / 1e6 s and 0.001 s: a SETUP leaves at the row's start s and
// reaches the callee at s + 0.001488, its CONNECT the caller at s +
// 0.003424.
#include <cstdio>
#include <string>
#include <vector>

#include "gna_call_test_support.h"
#include "model_test_support.h"
#include "nmu_dist_support.h"
#include "standard/gna_video.h"
#include "tm_hooks.h"

namespace {

using namespace gct;

class GnaVideo : public mt::FreshLibrary {};

const char *const kCaller = "gna_video_calling_mgr";
const char *const kCalled = "gna_video_called_mgr";
const char *const kCallerSent = "Sending Video Frame to Video Called Client";
const char *const kCalledSent = "Video Called Client Sending Frame";

struct Row {
    double offset, duration;  // seconds after the profile's start at 10 s
};

struct VideoSetup {
    std::vector<Row> rows = {{5.0, 1.0}};
    const char *scaling = "";  // "Traffic Scaling Factor", "" for none
};

std::string video_scenario(const VideoSetup &c) {
    std::string rows;
    for (const Row &r : c.rows) {
        char row[160];
        std::snprintf(row, sizeof row,
                      R"J({"Name": "Video Call", "Start Time Offset": "constant (%g)", "Duration": "constant (%g)"},)J",
                      r.offset, r.duration);
        rows += row;
    }
    rows.pop_back();
    const std::string scaling =
        *c.scaling ? std::string(R"J(, "Traffic Scaling Mode": 0, "Traffic Scaling Factor": )J") + c.scaling : "";
    const std::string transport = R"J("Transport Protocol": [{"Video Conferencing Transport": "udp"}])J";
    std::string t = R"J({"name": "video", "library": "stdmodels",
  "include": ["app_node_models.json", "ip_node_models.json"],
  "attributes": {"duration": 20.0, "IP Interface Addressing Mode": "Manually Addressed"@SCALING},
  "nodes": [
    {"name": "apps", "model": "app_config", "modules": {"config": {
       "Application Definitions": [{"Name": "Video Call", "Description": [{"Video Conferencing": [{
         "Frame Interarrival Time Information": [{"Incoming Stream Interarrival Time": "constant (0.2)",
                                                  "Outgoing Stream Interarrival Time": "constant (0.1)"}],
         "Frame Size Information": [{"Incoming Stream Frame Size": "constant (500)",
                                     "Outgoing Stream Frame Size": "constant (1000)"}],
         "Symbolic Destination Name": "Video Destination"}]}]}]}}},
    {"name": "profiles", "model": "profile_config", "modules": {"config": {"Profile Specification": [
       {"Profile Name": "Calls", "Operation Mode": 2, "Start Time": "constant (10)", "Duration": "End of Simulation",
        "Applications": [@ROWS]}]}}},
    {"name": "caller", "model": "app_host",
     "modules": {"tpal": {"Address": "caller"},
                 "ip": {"default gateway": "10.0.0.2",
                        "ip addr info": [{"address": "10.0.0.1", "subnet mask": "255.255.255.0"}]},
                 "app": {"Workstation Type": 1, "Supported Profiles": [{"Profile Name": "Calls"}], @TRANSPORT,
                         "Destination Preferences": [{"Symbolic Name": "Video Destination",
                                                      "Actual Name": [{"Name": "callee", "Selection Weight": 1.0}]}]}}},
    {"name": "callee", "model": "app_host",
     "modules": {"tpal": {"Address": "callee"},
                 "ip": {"default gateway": "10.0.0.1",
                        "ip addr info": [{"address": "10.0.0.2", "subnet mask": "255.255.255.0"}]},
                 "app": {"Workstation Type": 0, @TRANSPORT}}}],
  "links": [{"name": "L", "kind": "duplex", "attributes": {"data rate": 1000000.0, "delay": 0.001},
             "ends": [{"node": "caller", "transmitter": "tx0", "receiver": "rx0"},
                      {"node": "callee", "transmitter": "tx0", "receiver": "rx0"}]}]})J";
    for (const auto &[key, value] : std::vector<std::pair<std::string, std::string>>{
             {"@SCALING", scaling}, {"@ROWS", rows}, {"@TRANSPORT", transport}, {"@TRANSPORT", transport}})
        t = mt::replaced(t, key, value);
    return t;
}

// The frame times of one party: the first at first whatever the end, then
// one every spacing up to the last whose successor passes end.
std::vector<double> frame_clock(double first, double spacing, double end) {
    std::vector<double> out = {first};
    while (out.back() + spacing <= end + 1e-12) out.push_back(out.back() + spacing);
    return out;
}

void expect_times(const std::vector<double> &got, const std::vector<double> &want, const char *what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-9) << what << " " << k;
}

// Whole conferences: each party's first frame at once (the caller's at the
// CONNECT, the called party's at the SETUP), the spacing its
// distribution text's first argument divided by the caller's factor (the
// called party's taken from the SETUP and loaded anew for every call),
// sizes unscaled, the caller's CLOSE at the end time, or at once when the
// CONNECT comes after it; the callee's manager starts a listening party
// for every call.
TEST_F(GnaVideo, ConferencesRunFromSetupToClose) {
    struct Case {
        const char *name;
        VideoSetup setup;
        double factor;  // the callers' traffic scaling factor
        int parties;    // called parties created, one still listening
    };
    VideoSetup half;
    half.scaling = "0.5";
    VideoSetup two;
    two.rows = {{5.0, 0.5}, {6.0, 0.5}};
    VideoSetup late;  // the CONNECT (15.003424) and the SETUP (15.001488) after the end
    late.rows = {{5.0, 0.001}};
    const Case cases[] = {
        {"one call", VideoSetup{}, 1.0, 2},
        {"factor 0.5", half, 0.5, 2},
        {"two calls", two, 1.0, 3},
        {"CONNECT after the end", late, 1.0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tm_reset();
        const Call call = run_call(video_scenario(c.setup));
        ASSERT_EQ(call.result.status, 0) << call.result.error << kt::joined(call.result.fatal_lines);
        std::vector<double> caller_frames, called_frames, closes;
        for (const Row &r : c.setup.rows) {
            const double start = 10.0 + r.offset, end = start + r.duration;
            const double connect_in = start + 0.003424, setup_in = start + 0.001488;
            for (double t : frame_clock(connect_in, 0.1 / c.factor, end)) caller_frames.push_back(t);
            for (double t : frame_clock(setup_in, 0.2 / c.factor, end)) called_frames.push_back(t);
            closes.push_back(std::max(end, connect_in));
        }
        expect_times(call.times_of(kCaller, kCallerSent), caller_frames, "caller's frames");
        expect_times(call.times_of(kCalled, kCalledSent), called_frames, "called party's frames");
        expect_times(call.times_of(kCaller, "Sending CLOSE Command to Video Called Client"), closes, "CLOSEs");
        const int calls = (int)c.setup.rows.size();
        EXPECT_EQ(count_of(call, kCaller, "Schedule CLOSE Command to send to Video Called Client"), calls);
        EXPECT_EQ(count_of(call, kCalled, "Video Called Client Stops Sending Frames"), calls);
        EXPECT_EQ(count_of(call, kCaller, "Connection Closed at Video Calling Client"), calls);
        EXPECT_EQ(count_of(call, kCalled, "Connection Closed at Video Called Client"), calls);
        EXPECT_EQ(count_of(call, kCalled, "-- state (open): enter executives"), c.parties);
        EXPECT_EQ(count_of(call, kCaller, "-- state (end): enter executives"), calls);
        // The callee registers "Video Conferencing" once per party, "Voice" once.
        EXPECT_EQ(count_of(call, "tpal_v3", "wait -> reg (on remote 4)") - 1, c.parties);
        const simk::StatRecord *received = stat_of("Video Calling Party.Traffic Received (bytes/sec)", "caller.app");
        ASSERT_NE(received, nullptr);
        EXPECT_EQ(received->max, 500.0);
        EXPECT_EQ(received->min, 500.0);
        const simk::StatRecord *called_received =
            stat_of("Video Called Party.Traffic Received (bytes/sec)", "callee.app");
        ASSERT_NE(called_received, nullptr);
        EXPECT_EQ(called_received->max, 1000.0);
        EXPECT_EQ(called_received->count, (long long)(caller_frames.size() + closes.size()));
    }
}

// The statistics of a conference under their names and kinds: the same
// "Video Conferencing" names as scalar local ones on each host and as
// global ones, "Video Calling Party" indexed (index 0, annotated) and
// "Video Called Party" at index -1; no delay variation, no local delay.
TEST_F(GnaVideo, StatisticsAreTheVideoOnes) {
    const Call call = run_call(video_scenario(VideoSetup{}));
    ASSERT_EQ(call.result.status, 0) << call.result.error << kt::joined(call.result.fatal_lines);
    const std::string sent = "Video Conferencing.Traffic Sent (packets/sec)";
    int local = 0, global = 0;
    for (const simk::StatRecord &s : simk::stats_records()) {
        if (s.name.rfind("Video", 0) == 0) {
            EXPECT_EQ(s.name.find("Variation"), std::string::npos) << s.name;
        }
        if (s.kind == PRIMC_STAT_LOCAL) {
            EXPECT_NE(s.name, "Video Conferencing.Packet End-to-End Delay (sec)")
                << "a local delay on " << s.owner_name;
        }
        if (s.name != sent) continue;
        (s.kind == PRIMC_STAT_GLOBAL ? global : local)++;
        EXPECT_EQ(s.index, -1);
    }
    EXPECT_EQ(local, 2) << "one on each host";
    EXPECT_EQ(global, 1);
    const simk::StatRecord *calling = stat_of("Video Calling Party.Packet End-to-End Delay (sec)", "caller.app");
    ASSERT_NE(calling, nullptr);
    EXPECT_EQ(calling->index, 0);
    EXPECT_EQ(calling->annotation, "Calls / Video Call");
    const simk::StatRecord *called = stat_of("Video Called Party.Packet End-to-End Delay (sec)", "callee.app");
    ASSERT_NE(called, nullptr);
    EXPECT_EQ(called->index, -1);
    EXPECT_NEAR(called->min, 0.001432, 1e-9) << "the CLOSE";
}

// The spacing of a call: a constant whose argument the factor divides.
TEST_F(GnaVideo, TheSpacingIsTheTextsArgumentOverTheFactor) {
    std::vector<double> got;
    tm_hooks()["m"] = [&got](TmHookCtx &c) {
        if (c.invocation != 0) return;
        for (const double factor : {2.0, 0.5, 1.0}) {
            NmuT_Dist_Handle *d = gna_video_spacing_load("constant (0.1)", factor);
            got.push_back(nmu_dist_outcome(d));
            nmu_dist_destroy(d);
        }
    };
    kt::Scenario s;
    s.module("m");
    const simk::RunResult r = simk::run(mt::with_model_library(s.text()));
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    for (const auto &leak : r.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    ASSERT_EQ(got.size(), 3u);
    EXPECT_NEAR(got[0], 0.05, 1e-15);
    EXPECT_NEAR(got[1], 0.2, 1e-15);
    EXPECT_NEAR(got[2], 0.1, 1e-15);
}

// ---- the parties against the scripted TPAL ----

// A caller (one call of 1 s from 15 s) or a callee whose TPAL is the
// scripted one. A callee's first OPEN is its video party's (session 1).
std::string scripted(bool caller, const std::string &script, const std::string &tpal_more) {
    return scripted_tpal(video_scenario(VideoSetup{}), caller ? "caller" : "callee", script, tpal_more);
}

const PartyKind kVideoParty = {
    "Video",
    kCaller,
    kCalled,
    "Video Call",
    9,
    scripted,
    1,
    "video attributes",
    "Received unexpected command.",
    "Called Video Application unable to access the fields structure from incoming SETUP message",
    // The CONNECT, the call's one frame (the SETUP's frame size), the CLOSE
    // CONFIRM.
    {"at 1: session 1 strm 1 bytes 64 format gna service type=9 command=202 ",
     "at 1: session 1 strm 1 bytes 100 format gna service type=9 command=0 ",
     "at 2: session 1 strm 1 bytes 1 format gna service type=9 command=5 "},
    "close",
    [](const Call &call) { EXPECT_EQ(count_of(call, kCalled, "Video Called Client Stops Sending Frames"), 1); },
};
INSTANTIATE_TEST_SUITE_P(Video, GnaCallParty, ::testing::Values(&kVideoParty));

}  // namespace
