// The voice parties gna_voice_calling_mgr and gna_voice_called_mgr: the
// encoder computation and the talk-spurt clock they share, run inside a
// hook module; whole calls between two application hosts over TPAL, UDP
// or TCP and IP, read from the debugger transcript of every process
// (which party took which transition, what it printed) and from the
// statistics; and the parties against the scripted TPAL, which hands them
// the situations a real transport never makes.
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "gna_app_records.h"
#include "gna_call_test_support.h"
#include "gna_notif_log_support.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_data_def.h"
#include "results.h"
#include "standard/gna_voice.h"
#include "tm_hooks.h"

namespace {

using namespace gct;

class GnaVoice : public mt::FreshLibrary {};

// ---- the encoder computation and the talk-spurt clock ----

struct Scheme {
    const char *name;
    double frame, lookahead, ratio, rate, silence_rate;
};

// Runs body in a hook module with the schemes published; the run's result.
simk::RunResult run_with_schemes(const std::vector<Scheme> &schemes, const std::function<void()> &body) {
    static std::vector<GnaT_Voice_Encoder> records;
    records.clear();
    for (const Scheme &s : schemes)
        records.push_back({const_cast<char *>(s.name), s.frame, s.lookahead, s.ratio, s.rate, s.silence_rate});
    tm_hooks()["m"] = [&body](TmHookCtx &c) {
        if (c.invocation != 0) return;
        gna_notification_log_init();
        for (GnaT_Voice_Encoder &r : records) nmu_data_def_entry_insert(GnaC_Voice_Encoder_Category, r.name, &r);
        body();
    };
    kt::Scenario s;
    s.module("m");
    const simk::RunResult r = simk::run(mt::with_model_library(s.text()));
    for (const auto &leak : r.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    return r;
}

int default_encoder_entries() {
    int n = 0;
    for (const simk::LogEntry &e : simk::log_entries())
        n += e.text.find("Voice Encoder Parameters for the <") != std::string::npos;
    return n;
}

// Spacing, size, first packet and silence suppression of a scheme, or the
// lines that end the run; a scheme the configuration lacks gets G.711's
// parameters and one log entry.
TEST_F(GnaVoice, EncoderParametersFollowTheScheme) {
    const std::vector<Scheme> schemes = {
        {"G.729", 0.01, 0.005, 1.0, 8000.0, 0.0},
        {"Lookahead D", 0.004, 0.004, 1.0, 64000.0, 64000.0},
        {"Slow DSP", 0.004, 0.0, 0.9, 64000.0, 64000.0},
        {"Both", 0.004, 0.005, 0.9, 64000.0, 64000.0},
    };
    struct Case {
        const char *scheme;
        int frames;
        double factor;
        GnaT_Voice_Encoder_Params want;
        int log_entries;
        std::vector<std::string> fatal;  // empty: the run goes on
    };
    const Case cases[] = {
        {"Missing", 1, 1.0, {0, 0.004, 32.0, 0.008}, 1, {}},
        {"Missing", 3, 2.0, {0, 0.006, 96.0, 0.008}, 1, {}},
        {"G.729", 1, 1.0, {1, 0.01, 10.0, 0.025}, 0, {}},
        {"Lookahead D", 1, 1.0, {0, 0.004, 32.0, 0.012}, 0, {}},
        {"Slow DSP",
         1,
         1.0,
         {},
         0,
         {"The DSP Processing Time in Slow DSP encoder scheme should", "be higher than Frame Size Time (0.004000 secs)",
          "", ""}},
        {"Both",
         1,
         1.0,
         {},
         0,
         {"The Lookahead Size in Both encoder scheme should be lesser", "than DSP Processing time (0.003600 secs)", "",
          ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + " F=" + std::to_string(c.frames));
        GnaT_Voice_Encoder_Params got{-1, -1.0, -1.0, -1.0};
        const simk::RunResult r =
            run_with_schemes(schemes, [&] { gna_voice_encoder_params_compute(c.scheme, c.frames, c.factor, 0, &got); });
        if (!c.fatal.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.fatal_lines, c.fatal);
            continue;
        }
        ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
        EXPECT_EQ(got.silence_suppression, c.want.silence_suppression);
        EXPECT_NEAR(got.pkt_interarrv_time, c.want.pkt_interarrv_time, 1e-15);
        EXPECT_NEAR(got.speech_pkt_size, c.want.speech_pkt_size, 1e-12);
        EXPECT_NEAR(got.first_pkt_time_adj, c.want.first_pkt_time_adj, 1e-15);
        EXPECT_EQ(default_encoder_entries(), c.log_entries);
    }
}

// A spurt lasts until the first packet strictly after its drawn end; the
// silence is measured from that packet, and the packet after it opens the
// next spurt. Without silence suppression the packets keep the spacing.
TEST_F(GnaVoice, TalkSpurtsAndSilencesSpaceThePackets) {
    for (const int suppression : {1, 0}) {
        std::vector<double> times;
        run_with_schemes({}, [&] {
            NmuT_Dist_Handle *talk = nmu_dist_load("constant", 0.010, 0.0);
            NmuT_Dist_Handle *silence = nmu_dist_load("constant", 0.5, 0.0);
            GnaT_Voice_Call call{};
            const GnaT_Voice_Encoder_Params encoder = {suppression, 0.004, 32.0, 0.008};
            double t = 0.0;
            for (int k = 0; k < 6; ++k) {
                times.push_back(t);
                t = gna_voice_next_packet_time(&call, &encoder, t, talk, silence);
            }
            nmu_dist_destroy(talk);
            nmu_dist_destroy(silence);
        });
        const std::vector<double> want = suppression ? std::vector<double>{0.0, 0.004, 0.008, 0.012, 0.512, 0.516}
                                                     : std::vector<double>{0.0, 0.004, 0.008, 0.012, 0.016, 0.020};
        ASSERT_EQ(times.size(), want.size());
        for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(times[k], want[k], 1e-12) << "packet " << k;
    }
}

// ---- whole calls between two application hosts ----

struct Row {
    const char *offset, *duration;
};

struct CallSetup {
    const char *transport = "udp";  // "Voice Transport" of both hosts
    std::vector<Row> rows = {{"constant (5)", "constant (0.1)"}};
    int rows_never = 0;              // rows before them that never start
    const char *incoming = "G.711";  // the caller's incoming scheme (the called party's encoder)
    const char *outgoing = "G.711";
    int frames = 1;
    const char *scaling = "";  // "Traffic Scaling Factor", "" for none
    int callee_workstation_type = 0;
    double duration = 20.0;
};

std::string call_scenario(const CallSetup &c) {
    std::string rows;
    for (int k = 0; k < c.rows_never; ++k) rows += R"J({"Name": "Voice Call", "Start Time Offset": "Never"},)J";
    for (const Row &r : c.rows)
        rows += std::string(R"J({"Name": "Voice Call", "Start Time Offset": ")J") + r.offset + R"J(", "Duration": ")J" +
                r.duration + "\"},";
    rows.pop_back();
    const std::string scaling =
        *c.scaling ? std::string(R"J(, "Traffic Scaling Mode": 0, "Traffic Scaling Factor": )J") + c.scaling : "";
    const std::string transport =
        std::string(R"J("Transport Protocol": [{"Voice Transport": ")J") + c.transport + "\"}]";
    std::string t = R"J({"name": "voice", "library": "stdmodels",
  "include": ["app_node_models.json", "ip_node_models.json"],
  "attributes": {"duration": @DURATION, "IP Interface Addressing Mode": "Manually Addressed"@SCALING},
  "nodes": [
    {"name": "apps", "model": "app_config", "modules": {"config": {
       "Application Definitions": [{"Name": "Voice Call", "Description": [{"Voice": [{
         "Silence Length": [{"Incoming Silence Length": "constant (0.65)", "Outgoing Silence Length": "constant (0.65)"}],
         "Talk Spurt Length": [{"Incoming Talk Spurt Length": "constant (0.352)",
                                "Outgoing Talk Spurt Length": "constant (0.352)"}],
         "Voice Frames per Packet": @FRAMES,
         "Encoder Scheme": [{"Incoming encoder scheme": "@INCOMING", "Outgoing encoder scheme": "@OUTGOING"}],
         "Symbolic Destination Name": "Voice Destination"}]}]}],
       "Voice Encoder Schemes": [
         {"Name": "G.711", "Frame Size": 0.004, "Lookahead Size": 0.0, "DSP Processing Ratio": 1.0,
          "Coding Rate": 64000.0, "Speech Activity Detection": 0},
         {"Name": "G.729", "Frame Size": 0.01, "Lookahead Size": 0.005, "DSP Processing Ratio": 1.0,
          "Coding Rate": 8000.0, "Speech Activity Detection": 1}]}}},
    {"name": "profiles", "model": "profile_config", "modules": {"config": {"Profile Specification": [
       {"Profile Name": "Calls", "Operation Mode": 2, "Start Time": "constant (10)", "Duration": "End of Simulation",
        "Applications": [@ROWS]}]}}},
    {"name": "caller", "model": "app_host",
     "modules": {"tpal": {"Address": "caller"},
                 "ip": {"default gateway": "10.0.0.2",
                        "ip addr info": [{"address": "10.0.0.1", "subnet mask": "255.255.255.0"}]},
                 "app": {"Workstation Type": 1, "Supported Profiles": [{"Profile Name": "Calls"}], @TRANSPORT,
                         "Destination Preferences": [{"Symbolic Name": "Voice Destination",
                                                      "Actual Name": [{"Name": "callee", "Selection Weight": 1.0}]}]}}},
    {"name": "callee", "model": "app_host",
     "modules": {"tpal": {"Address": "callee"},
                 "ip": {"default gateway": "10.0.0.1",
                        "ip addr info": [{"address": "10.0.0.2", "subnet mask": "255.255.255.0"}]},
                 "app": {"Workstation Type": @CALLEE_TYPE, @TRANSPORT}}}],
  "links": [{"name": "L", "kind": "duplex", "attributes": {"data rate": 1000000.0, "delay": 0.001},
             "ends": [{"node": "caller", "transmitter": "tx0", "receiver": "rx0"},
                      {"node": "callee", "transmitter": "tx0", "receiver": "rx0"}]}]})J";
    const std::pair<std::string, std::string> fills[] = {{"@DURATION", std::to_string(c.duration)},
                                                         {"@SCALING", scaling},
                                                         {"@FRAMES", std::to_string(c.frames)},
                                                         {"@INCOMING", c.incoming},
                                                         {"@OUTGOING", c.outgoing},
                                                         {"@ROWS", rows},
                                                         {"@TRANSPORT", transport},
                                                         {"@TRANSPORT", transport},
                                                         {"@CALLEE_TYPE", std::to_string(c.callee_workstation_type)}};
    for (const auto &[key, value] : fills) t = mt::replaced(t, key, value);
    return t;
}

const char *const kCaller = "gna_voice_calling_mgr";
const char *const kCalled = "gna_voice_called_mgr";

// The voice service's registrations with TPAL: the callee's TPAL takes one
// registration per listening party and one for its video party.
int voice_registrations(const Call &call) { return count_of(call, "tpal_v3", "wait -> reg (on remote 4)") - 1; }

// Whole calls: the SETUP, the CONNECT, voice both ways, the CLOSE and one
// CLOSE CONFIRM, then each party ends on TPAL's close indication; the
// callee's manager keeps each 18 and starts the next listening party.
TEST_F(GnaVoice, CallsRunFromSetupToClose) {
    struct Case {
        const char *name;
        CallSetup setup;
        int caller_voice, called_voice;                   // voice packets sent
        std::vector<std::string> caller_end, called_end;  // their last transitions
        int parties;                                      // called parties created (one still listening)
        int opened;                                       // of them, those TPAL opened (20)
        double called_first = 0.0, called_spacing = 0.0;  // the called party's clock (0: not looked at)
        double called_bytes = 0.0;                        // its voice packets' size (0: not looked at)
    };
    CallSetup tcp;
    tcp.transport = "tcp";
    CallSetup three;
    three.rows = {
        {"constant (5)", "constant (0.1)"}, {"constant (6)", "constant (0.1)"}, {"constant (7)", "constant (0.1)"}};
    CallSetup late;
    late.rows = {{"constant (5)", "constant (0.005)"}};
    CallSetup encoder;
    encoder.incoming = "G.729";
    encoder.frames = 2;
    encoder.scaling = "0.5";
    const std::vector<std::string> udp_caller_end = {"idle -> idle (on remote 18)", "idle -> end (on remote 66)"};
    const Case cases[] = {
        // Caller: CONNECT at 15.003424, packets from 15.011424 every 0.004
        // up to 15.1; called: SETUP at 15.001488, packets from 15.009488.
        {"udp", CallSetup{}, 23, 23, udp_caller_end, {"idle -> closed (on remote 66)"}, 2, 2},
        // Over TCP a passive session opens with its caller: the listening
        // party waits in open.
        {"tcp", tcp, -1, -1, {"idle -> end (on remote 66)"}, {"idle -> closed (on remote 66)"}, 2, 1},
        // The SETUP carries the caller's incoming G.729, F 2 and its factor
        // 0.5 to the called party: 20 bytes every 0.01 x 2 / 0.5 s from
        // 0.025 s after the CONNECT (15.001488); the caller sends every
        // 0.004 x 2 / 0.5 s from 15.011424.
        {"the caller's incoming encoder",
         encoder,
         6,
         2,
         udp_caller_end,
         {"idle -> closed (on remote 66)"},
         2,
         2,
         15.026488,
         0.04,
         20.0},
        {"three calls", three, 3 * 23, 3 * 23, udp_caller_end, {"idle -> closed (on remote 66)"}, 4, 4},
        // Neither first packet comes before the end at 15.005: the caller
        // still closes at the end, the called party only answers.
        {"first packet after the end", late, 0, 0, udp_caller_end, {"idle -> closed (on remote 66)"}, 2, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tm_reset();
        const Call call = run_call(call_scenario(c.setup));
        ASSERT_EQ(call.result.status, 0) << call.result.error << kt::joined(call.result.fatal_lines);
        const int calls = (int)c.setup.rows.size();
        // The order of one call's messages.
        int at = 0;
        for (const auto &[model, text] : std::vector<std::pair<const char *, const char *>>{
                 {kCaller, "Sending SETUP Command to Voice Called Client\n"},
                 {kCalled, "Received SETUP Command from Voice Calling Client"},
                 {kCalled, "Sending CONNECT Command to Voice Calling Client"},
                 {kCaller, "Received CONNECT Message from Voice Called Client"},
                 {kCaller, "Sending CLOSE Command to Voice Called Client"},
                 {kCalled, "Receiving CLOSE command."},
                 {kCaller, "Receiving CLOSE CONFIRM command."}}) {
            if (std::string(text).back() == '\n') {
                at = call.find(model, "TPAL Connection Established in Voice Calling Client\n" + std::string(text), at);
            } else {
                at = call.find(model, text, at);
            }
            ASSERT_GE(at, 0) << model << ": " << text;
        }
        EXPECT_EQ(count_of(call, kCaller, "Sending CLOSE Command to Voice Called Client"), calls);
        EXPECT_EQ(count_of(call, kCaller, "Receiving CLOSE CONFIRM command."), calls);
        EXPECT_EQ(count_of(call, kCalled, "Sending CONNECT Command to Voice Calling Client"), calls);
        if (c.caller_voice >= 0) {
            EXPECT_EQ(count_of(call, kCaller, "Sending Voice packet to Voice Called Client"), c.caller_voice);
            EXPECT_EQ(count_of(call, kCalled, "Sending Voice packet to Voice Calling Client"), c.called_voice);
        }
        if (c.called_spacing > 0.0) {
            const std::vector<double> sent = call.times_of(kCalled, "Sending Voice packet to Voice Calling Client");
            for (size_t k = 0; k < sent.size(); ++k)
                EXPECT_NEAR(sent[k], c.called_first + c.called_spacing * (double)k, 1e-9) << "packet " << k;
            const simk::StatRecord *bytes = stat_of("Voice Calling Party.Traffic Received (bytes/sec)", "caller.app");
            ASSERT_NE(bytes, nullptr);
            EXPECT_EQ(bytes->min, c.called_bytes);
            EXPECT_EQ(bytes->max, c.called_bytes);
        }
        const std::vector<std::string> caller = call.of(kCaller, true), called = call.of(kCalled, true);
        ASSERT_GE(caller.size(), c.caller_end.size());
        EXPECT_EQ(std::vector<std::string>(caller.end() - c.caller_end.size(), caller.end()), c.caller_end);
        ASSERT_FALSE(called.empty());
        EXPECT_EQ(called.back(), c.called_end.back());
        EXPECT_EQ(count_of(call, kCaller, "-- state (end): enter executives"), calls);
        EXPECT_EQ(count_of(call, kCalled, "-- state (closed): enter executives"), calls);
        EXPECT_EQ(count_of(call, kCalled, "-- state (open): enter executives"), c.parties);
        EXPECT_EQ(count_of(call, kCalled, "open -> connect (on remote 20)"), c.opened);
        EXPECT_EQ(voice_registrations(call), c.parties);
    }
}

// ---- the parties against the scripted TPAL ----

// A caller ("n", workstation type 1, one call of call_duration from 15 s)
// or a callee ("n", workstation type 0) whose TPAL is the scripted one,
// with script rows and more of its TPAL's attributes. A callee's first
// OPEN is its video party's, the second its voice party's (session 2, the
// latest, which rows without a session act on).
std::string scripted_scenario(bool caller, const std::string &script, const std::string &tpal_more = "",
                              const char *call_duration = "constant (0.1)") {
    const std::string t =
        gct::scripted_tpal(mt::replaced(call_scenario(CallSetup{}), "\"duration\": 20.000000", "\"duration\": 20.0"),
                           caller ? "caller" : "callee", script, tpal_more);
    return mt::replaced(t, "\"constant (0.1)\"", std::string("\"") + call_duration + "\"");
}

// Two CLOSE CONFIRMs: the first closes the session, the second closes
// nothing again; neither counts as received traffic.
TEST_F(GnaVoice, ASecondCloseConfirmClosesNothing) {
    const Call call = run_scripted(scripted_scenario(
        true,
        R"J({"action": "data", "time": 15.01, "bytes": 64, "fields": [{"field": "command", "value": 202}]},
      {"action": "data", "time": 15.2, "bytes": 1, "fields": [{"field": "command", "value": 5}]},
      {"action": "data", "time": 15.2, "bytes": 1, "fields": [{"field": "command", "value": 5}]},
      {"action": "close ind", "after": 1, "on": "close"})J"));
    ASSERT_EQ(call.result.status, 0) << call.result.error << kt::joined(call.result.fatal_lines);
    int closes = 0;
    for (const std::string &l : script_lines("caller", "req")) closes += l.find(": code 2 ") != std::string::npos;
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(count_of(call, kCaller, "Receiving CLOSE CONFIRM command."), 2);
    const simk::StatRecord *received = stat_of("Voice Calling Party.Traffic Received (packets/sec)", "caller.app");
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->count, 0);
    // The SETUP, 21 voice packets from 15.018 (the CONNECT at 15.01) to
    // 15.098, the CLOSE at the end, 15.1.
    const std::vector<std::string> pks = script_lines("caller", "pk");
    ASSERT_EQ(pks.size(), 23u) << kt::joined(pks);
    EXPECT_NE(pks.front().find("command=201"), std::string::npos) << pks.front();
    EXPECT_NE(pks.back().find("command=2 "), std::string::npos) << pks.back();
    EXPECT_EQ(call.of(kCaller, true).back(), "idle -> end (on remote 66)");
}

// A caller of statistic index 32 writes no "Voice Calling Party"
// statistic but its "Voice Application" and "Voice" ones, and makes no
// write to a handle it did not register; an OPEN to a node that runs no
// called party is dropped and logged.
TEST_F(GnaVoice, StatisticIndexAndDroppedOpen) {
    CallSetup index32;
    index32.rows_never = 32;
    {
        const Call call = run_call(call_scenario(index32));
        ASSERT_EQ(call.result.status, 0) << kt::joined(call.result.fatal_lines);
        for (const simk::StatRecord &s : simk::stats_records())
            EXPECT_NE(s.name.rfind("Voice Calling Party.", 0), 0u) << s.name;
        const simk::StatRecord *local = stat_of("Voice Application.Traffic Sent (packets/sec)", "caller.app");
        ASSERT_NE(local, nullptr);
        EXPECT_EQ(local->count, 24) << "23 voice packets and the CLOSE";
        const simk::StatRecord *global = stat_of("Voice.Traffic Received (packets/sec)", "");
        ASSERT_NE(global, nullptr);
        EXPECT_EQ(global->count, 23 + 23 + 1);
        EXPECT_EQ(simk::stats_dropped_writes(), 0)
            << "nothing is written to the party's unregistered group, nor to the called party's it lacks";
    }
    tm_reset();
    CallSetup no_party;
    no_party.callee_workstation_type = 1;
    const Call call = run_call(call_scenario(no_party));
    ASSERT_EQ(call.result.status, 0) << kt::joined(call.result.fatal_lines);
    EXPECT_EQ(open_failed_entries("Voice Call"), 1);
    EXPECT_EQ(call.of(kCaller, true), (std::vector<std::string>{"open -> end (on remote 130)"}));
}

std::string scripted_call(bool caller, const std::string &script, const std::string &tpal_more) {
    return scripted_scenario(caller, script, tpal_more);
}

const PartyKind kVoiceParty = {
    "Voice",
    kCaller,
    kCalled,
    "Voice Call",
    10,
    scripted_call,
    2,
    "voice attributes",
    "Voice Application Received Unexpected Command.",
    "Voice Application unable to access the fields structure from incoming SETUP message",
    // The CONNECT and the CLOSE CONFIRM: the call ends before its first packet.
    {"at 1: session 2 strm 1 bytes 64 format gna service type=10 command=202 ",
     "at 2: session 2 strm 1 bytes 1 format gna service type=10 command=5 "},
    "closed",
    [](const Call &) { EXPECT_EQ(default_encoder_entries(), 1) << "the SETUP's scheme \"Unknown\""; },
};
INSTANTIATE_TEST_SUITE_P(Voice, GnaCallParty, ::testing::Values(&kVoiceParty));

}  // namespace
