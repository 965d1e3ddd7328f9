// The voice parties gna_voice_calling_mgr and gna_voice_called_mgr: the
// encoder computation and the talk-spurt clock they share, run inside a
// hook module; whole calls between two application hosts over TPAL, UDP
// or TCP and IP, read from the debugger transcript of every process
// (which party took which transition, what it printed) and from the
// statistics; and the parties against the scripted TPAL, which hands them
// the situations a real transport never makes.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "gna_app_records.h"
#include "gna_notif_log_support.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_data_def.h"
#include "results.h"
#include "standard/gna_voice.h"
#include "tm_hooks.h"

namespace {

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

}  // namespace
