// The radio pipeline stages of the model library, each on transmission
// data set by hand (receiver groups, channel match, range, antenna gains,
// power and the signal lock, noise, interference, SNR, bit error rate, bit
// errors, error correction), then all of them through the kernel's radio
// pipeline: delivery time and stream, the range, and a collision.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "dra_ber.h"
#include "dra_bkgnoise.h"
#include "dra_closure_all.h"
#include "dra_error.h"
#include "dra_inoise.h"
#include "dra_power.h"
#include "dra_ragain.h"
#include "dra_slots.h"
#include "dra_snr.h"
#include "dra_tagain.h"
#include "dra_txdel.h"
#include "model_test_support.h"
#include "radio_test_support.h"
#include "util.h"
#include "wlan_chanmatch.h"
#include "wlan_ecc.h"
#include "wlan_propdel.h"
#include "wlan_rxgroup.h"
#include "wlan_support.h"

namespace {

using Lines = std::vector<std::string>;
using mt::obj;

// Nodes n1 (at the origin) and n2 of subnet "lan", n3 of subnet "far", each
// with a radio transmitter "tx" and receiver "rx" of one channel that no
// stream reaches, and the control node "ctl" whose hook runs the test.
std::string stage_fixture(const std::string &sim_attrs, const std::string &top) {
    return R"({"name":"stages",)" + top + R"("attributes":{"duration":1.0)" + sim_attrs + R"(},
  "node_models":{
    "radio":{"modules":[{"name":"tx","kind":"ra_tx","channels":[{"data rate":1e6}]},
                        {"name":"rx","kind":"ra_rx","channels":[{"data rate":1e6}]}]},
    "ctl":{"modules":[{"name":"a","process model":"tm_hook"}]}},
  "nodes":[{"name":"ctl","model":"ctl"}],
  "subnets":[{"name":"lan","nodes":[{"name":"n1","model":"radio"},{"name":"n2","model":"radio","geo_x":100.0}]},
             {"name":"far","nodes":[{"name":"n3","model":"radio"}]}]})";
}

// Runs body at time 0 of a simulation of the fixture with the model library
// loaded; answers the run's fatal lines (none when it finished).
Lines run_stages(const std::function<void()> &body, const std::string &sim_attrs = "", const std::string &top = "") {
    tm_reset();
    tm_hooks()["a"] = [&body](TmHookCtx &c) {
        if (c.invocation == 0) body();
    };
    const simk::RunResult r = simk::run(mt::with_model_library(stage_fixture(sim_attrs, top)));
    tm_reset();
    EXPECT_TRUE(r.error.empty()) << r.error;
    return r.fatal_lines;
}

// Channel 0 of a radio transceiver ("lan.n1.rx").
Objid channel(const std::string &module) {
    const Objid m = obj(module);
    int compound = 0;
    prim_ima_obj_attr_get(m, "channel", &compound);
    const int type =
        prim_id_to_type(m) == PRIMC_OBJTYPE_RA_TX ? PRIMC_OBJTYPE_RA_TX_CHANNEL : PRIMC_OBJTYPE_RA_RX_CHANNEL;
    return prim_topo_child(compound, type, 0);
}

int lock_of(Objid ch) {
    int lock = -1;
    prim_ima_obj_attr_get(ch, "signal lock", &lock);
    return lock;
}

// A data frame of `bits` bits with transmission data: both ends on one
// channel (22 MHz at 2.401 GHz, 11 Mbit/s, code 0, bpsk), 0.1 W, the
// receiver channel n2's, received as valid.
Packet *frame(Pk_Size bits = 1000) {
    Packet *pk = prim_pk_create_fmt(WlanC_Data_Format);
    prim_pk_total_size_set(pk, bits);
    prim_td_attach(pk);
    for (int slot : {DraC_Tx_Freq, DraC_Rx_Freq}) prim_td_set_dbl(pk, slot, 2.401e9);
    for (int slot : {DraC_Tx_Bw, DraC_Rx_Bw}) prim_td_set_dbl(pk, slot, 22e6);
    for (int slot : {DraC_Tx_Drate, DraC_Rx_Drate}) prim_td_set_dbl(pk, slot, 11e6);
    for (int slot : {DraC_Tx_Code, DraC_Rx_Code}) prim_td_set_dbl(pk, slot, 0.0);
    void *bpsk = const_cast<void *>(prim_tbl_mod_find("bpsk"));
    for (int slot : {DraC_Tx_Mod, DraC_Rx_Mod}) prim_td_set_ptr(pk, slot, bpsk);
    prim_td_set_dbl(pk, DraC_Tx_Power, 0.1);
    prim_td_set_int(pk, DraC_Rx_Channel, channel("lan.n2.rx"));
    prim_td_set_int(pk, DraC_Match_Status, DraC_Match_Valid);
    return pk;
}

int accept_of(Packet *pk) {
    int accept = -1;
    prim_pk_nfd_access(pk, "Accept", &accept);
    return accept;
}

TEST(RadioStages, ReceiverGroupIsTheOtherNodesOfTheSubnet) {
    EXPECT_EQ(run_stages([] {
                  struct Case {
                      const char *tx, *rx;
                      int in;
                  };
                  for (const Case &c : {Case{"lan.n1.tx", "lan.n2.rx", 1}, Case{"lan.n2.tx", "lan.n1.rx", 1},
                                        Case{"lan.n1.tx", "lan.n1.rx", 0}, Case{"lan.n1.tx", "far.n3.rx", 0},
                                        Case{"far.n3.tx", "lan.n2.rx", 0}})
                      EXPECT_EQ(wlan_rxgroup(channel(c.tx), channel(c.rx)), c.in) << c.tx << " -> " << c.rx;
              }),
              Lines{});
}

TEST(RadioStages, TransmissionDelayAndClosure) {
    run_stages([] {
        Packet *pk = frame(1100);
        dra_txdel(pk);
        EXPECT_DOUBLE_EQ(prim_td_get_dbl(pk, DraC_Tx_Delay), 1100 / 11e6);
        dra_closure_all(pk);
        EXPECT_EQ(prim_td_get_int(pk, DraC_Closure), 1);
        prim_pk_destroy(pk);
    });
}

TEST(RadioStages, ChannelMatch) {
    run_stages([] {
        struct Case {
            const char *what;
            int slot;  // the receiver's (or transmitter's) slot that differs
            double value;
            const char *modulation;  // the receiver's, when not null
            int status;
        };
        const std::vector<Case> cases = {
            {"equal", DraC_Rx_Code, 0.0, nullptr, DraC_Match_Valid},
            {"other rate", DraC_Rx_Drate, 2e6, nullptr, DraC_Match_Ignore},
            {"other transmitter rate", DraC_Tx_Drate, 5.5e6, nullptr, DraC_Match_Ignore},
            {"band shifted by half", DraC_Rx_Freq, 2.412e9, nullptr, DraC_Match_Noise},
            {"narrower band", DraC_Rx_Bw, 11e6, nullptr, DraC_Match_Noise},
            {"other code", DraC_Rx_Code, 3.0, nullptr, DraC_Match_Noise},
            {"other modulation", DraC_Rx_Code, 0.0, "qpsk", DraC_Match_Noise},
            {"touching above", DraC_Rx_Freq, 2.423e9, nullptr, DraC_Match_Noise},
            {"touching below", DraC_Rx_Freq, 2.379e9, nullptr, DraC_Match_Noise},
            {"just above", DraC_Rx_Freq, 2.423e9 + 1.0, nullptr, DraC_Match_Ignore},
            {"just below", DraC_Rx_Freq, 2.379e9 - 1.0, nullptr, DraC_Match_Ignore},
        };
        for (const Case &c : cases) {
            Packet *pk = frame();
            prim_td_set_dbl(pk, c.slot, c.value);
            if (c.modulation) prim_td_set_ptr(pk, DraC_Rx_Mod, const_cast<void *>(prim_tbl_mod_find(c.modulation)));
            wlan_chanmatch(pk);
            EXPECT_EQ(prim_td_get_int(pk, DraC_Match_Status), c.status) << c.what;
            prim_pk_destroy(pk);
        }
    });
}

// Distances against the range; the delays are written in every case.
TEST(RadioStages, RangeAndPropagationDelay) {
    struct Case {
        double start, end;
        int status;
    };
    auto check = [](const std::vector<Case> &cases) {
        for (const Case &c : cases) {
            Packet *pk = frame();
            prim_td_set_dbl(pk, DraC_Start_Dist, c.start);
            prim_td_set_dbl(pk, DraC_End_Dist, c.end);
            wlan_propdel(pk);
            EXPECT_EQ(prim_td_get_int(pk, DraC_Match_Status), c.status) << c.start << " .. " << c.end;
            EXPECT_DOUBLE_EQ(prim_td_get_dbl(pk, DraC_Start_Prop_Delay), c.start / 3e8);
            EXPECT_DOUBLE_EQ(prim_td_get_dbl(pk, DraC_End_Prop_Delay), c.end / 3e8);
            prim_pk_destroy(pk);
        }
    };
    run_stages(
        [&] {
            check({{300.0, 300.0, DraC_Match_Valid},
                   {0.0, 0.0, DraC_Match_Valid},
                   {300.5, 100.0, DraC_Match_Ignore},
                   {100.0, 300.5, DraC_Match_Ignore}});
            EXPECT_EQ(wlan_max_distance, 300.0);
        },
        ",\"Wireless LAN Range (meters)\":300.0");
    // The next simulation, without a range, has none.
    run_stages([&] {
        EXPECT_EQ(wlan_max_distance, 1e100);
        check({{3e7, 3e8, DraC_Match_Valid}});
    });
}

// No pattern: 0 dB. With one, the direction to the other end in the
// antenna's frame: straight above or below it (elevation +-90, azimuth 0),
// along its axis, or across it.
TEST(RadioStages, AntennaGains) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("pmsim_stage_patterns_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "dish.gdf") << "0 -180 10\n0 0 10\n0 180 10\n90 -180 -20\n90 0 0\n90 180 -20\n"
                                       "180 -180 -30\n180 0 -30\n180 180 -30\n";
    run_stages(
        [] {
            struct Case {
                const char *what;
                double other[3];  // the other end's position; this end is at the origin
                double angle3;    // the third pointing angle
                double gain;
            };
            const std::vector<Case> cases = {
                {"straight above", {0.0, 0.0, 100.0}, 90.0, 10.0},
                {"straight below", {0.0, 0.0, -100.0}, 90.0, -30.0},
                {"along the axis", {100.0, 0.0, 0.0}, 0.0, 10.0},
                {"across the axis", {0.0, 0.0, 100.0}, 0.0, -20.0},
            };
            void *dish = const_cast<void *>(prim_tbl_pat_find("dish"));
            ASSERT_NE(dish, nullptr);
            for (const Case &c : cases) {
                for (bool tx : {true, false}) {
                    SCOPED_TRACE(std::string(c.what) + (tx ? " (transmitter)" : " (receiver)"));
                    Packet *pk = frame();
                    for (int i = 0; i < 3; i++) prim_td_set_dbl(pk, (tx ? DraC_Rx_X : DraC_Tx_X) + i, c.other[i]);
                    prim_td_set_dbl(pk, (tx ? DraC_Tx_Point_Angles : DraC_Rx_Point_Angles) + 2, c.angle3);
                    (tx ? dra_tagain : dra_ragain)(pk);
                    EXPECT_EQ(prim_td_get_dbl(pk, tx ? DraC_Tx_Gain : DraC_Rx_Gain), 0.0) << "no pattern";
                    prim_td_set_ptr(pk, tx ? DraC_Tx_Pattern : DraC_Rx_Pattern, dish);
                    (tx ? dra_tagain : dra_ragain)(pk);
                    EXPECT_NEAR(prim_td_get_dbl(pk, tx ? DraC_Tx_Gain : DraC_Rx_Gain), c.gain, 1e-6);
                    prim_pk_destroy(pk);
                }
            }
        },
        "", "\"model_dirs\":[\"" + dir.string() + "\"],");
    std::filesystem::remove_all(dir);
}

TEST(RadioStages, ReceivedPower) {
    run_stages([] {
        struct Case {
            const char *what;
            std::function<void(Packet *)> set;
            double power;
        };
        const std::vector<Case> cases = {
            {"same place: no path loss", [](Packet *) {}, 0.1},
            {"100 m", [](Packet *pk) { prim_td_set_dbl(pk, DraC_Start_Dist, 100.0); }, 9.796438e-10},
            {"half the band", [](Packet *pk) { prim_td_set_dbl(pk, DraC_Rx_Freq, 2.412e9); }, 0.05},
            {"path loss given", [](Packet *pk) { prim_td_set_dbl(pk, DraC_Rcvd_Power, 1e-3); }, 1e-4},
            {"gains",
             [](Packet *pk) {
                 prim_td_set_dbl(pk, DraC_Tx_Gain, 10.0);
                 prim_td_set_dbl(pk, DraC_Rx_Gain, -3.0);
             },
             0.1 * 10.0 * std::pow(10.0, -0.3)},
        };
        for (const Case &c : cases) {
            Packet *pk = frame();
            c.set(pk);
            dra_power(pk);
            EXPECT_NEAR(prim_td_get_dbl(pk, DraC_Rcvd_Power), c.power, c.power * 1e-6) << c.what;
            prim_td_set_int(pk, DraC_Rx_Channel, 0);
            prim_pk_destroy(pk);
            prim_ima_obj_attr_set(channel("lan.n2.rx"), "signal lock", 0);
        }
    });
}

// A valid frame takes a free lock; while it is held, a valid frame becomes
// noise; slot 69 makes one noise without the lock; noise frames neither
// take nor release it.
TEST(RadioStages, SignalLock) {
    run_stages([] {
        const Objid ch = channel("lan.n2.rx");
        Packet *noise = frame();
        prim_td_set_int(noise, DraC_Match_Status, DraC_Match_Noise);
        dra_power(noise);
        EXPECT_EQ(prim_td_get_int(noise, DraC_Match_Status), DraC_Match_Noise);
        EXPECT_EQ(lock_of(ch), 0) << "noise takes no lock";

        Packet *marked = frame();
        prim_td_set_int(marked, DraC_Never_Received, 1);
        dra_power(marked);
        EXPECT_EQ(prim_td_get_int(marked, DraC_Match_Status), DraC_Match_Noise);
        EXPECT_EQ(lock_of(ch), 0);

        Packet *first = frame();
        dra_power(first);
        EXPECT_EQ(prim_td_get_int(first, DraC_Match_Status), DraC_Match_Valid);
        EXPECT_EQ(lock_of(ch), 1);
        Packet *second = frame();
        dra_power(second);
        EXPECT_EQ(prim_td_get_int(second, DraC_Match_Status), DraC_Match_Noise);
        EXPECT_NEAR(prim_td_get_dbl(second, DraC_Rcvd_Power), 0.1, 1e-12) << "noise gets its power";
        EXPECT_EQ(lock_of(ch), 1);
        for (Packet *pk : {noise, marked, first, second}) prim_pk_destroy(pk);
    });
    // A receiver "channel" without the attribute ends the simulation.
    EXPECT_EQ(run_stages([] {
                  Packet *pk = frame();
                  prim_td_set_int(pk, DraC_Rx_Channel, obj("lan.n2"));
                  dra_power(pk);
              }),
              (Lines{PowI_Err_Hdr, "Unable to get signal lock flag from channel attribute."}));
}

TEST(RadioStages, BackgroundNoiseAndSnr) {
    run_stages([] {
        struct Case {
            double figure, bandwidth, noise;
        };
        for (const Case &c : {Case{1.0, 22e6, 8.798042e-14}, Case{2.0, 1e6, 580.0 * 1e6 * 1.379e-23 + 1e-20}}) {
            Packet *pk = frame();
            prim_td_set_dbl(pk, DraC_Rx_Noise_Figure, c.figure);
            prim_td_set_dbl(pk, DraC_Rx_Bw, c.bandwidth);
            dra_bkgnoise(pk);
            EXPECT_NEAR(prim_td_get_dbl(pk, DraC_Bkgnoise), c.noise, c.noise * 1e-6) << c.figure;
            prim_pk_destroy(pk);
        }
        Packet *pk = frame();
        prim_td_set_dbl(pk, DraC_Rcvd_Power, 1e-9);
        prim_td_set_dbl(pk, DraC_Noise_Accum, 1.5e-10);
        prim_td_set_dbl(pk, DraC_Bkgnoise, 0.5e-10);
        prim_td_set_dbl(pk, DraC_Snr_Calc_Time, -1.0);
        dra_snr(pk);
        EXPECT_NEAR(prim_td_get_dbl(pk, DraC_Snr), 10.0 * std::log10(5.0), 1e-12);
        EXPECT_EQ(prim_td_get_dbl(pk, DraC_Snr_Calc_Time), 0.0) << "now";
        prim_pk_destroy(pk);
    });
}

TEST(RadioStages, Interference) {
    run_stages([] {
        struct Case {
            const char *what;
            double a_end;  // when A's reception ends (now is 0)
            int a_status, b_status;
            double a_noise, b_noise;  // interference afterwards (A 1e-9 W, B 2e-9 W)
            int overlaps;
        };
        const std::vector<Case> cases = {
            {"A ends now", 0.0, DraC_Match_Valid, DraC_Match_Valid, 0.0, 0.0, 0},
            {"both valid", 1e-3, DraC_Match_Valid, DraC_Match_Valid, 2e-9, 1e-9, 1},
            {"B noise", 1e-3, DraC_Match_Valid, DraC_Match_Noise, 2e-9, 0.0, 1},
            {"A noise", 1e-3, DraC_Match_Noise, DraC_Match_Valid, 0.0, 1e-9, 1},
        };
        for (const Case &c : cases) {
            Packet *a = frame(), *b = frame();
            prim_td_set_dbl(a, DraC_Rx_End_Time, c.a_end);
            prim_td_set_dbl(b, DraC_Rx_End_Time, 2e-3);
            prim_td_set_int(a, DraC_Match_Status, c.a_status);
            prim_td_set_int(b, DraC_Match_Status, c.b_status);
            prim_td_set_dbl(a, DraC_Rcvd_Power, 1e-9);
            prim_td_set_dbl(b, DraC_Rcvd_Power, 2e-9);
            prim_td_set_int(b, DraC_Num_Collisions, 2);
            dra_inoise(a, b);
            EXPECT_EQ(prim_td_get_dbl(a, DraC_Noise_Accum), c.a_noise) << c.what;
            EXPECT_EQ(prim_td_get_dbl(b, DraC_Noise_Accum), c.b_noise) << c.what;
            EXPECT_EQ(prim_td_get_int(a, DraC_Num_Collisions), c.overlaps) << c.what;
            EXPECT_EQ(prim_td_get_int(b, DraC_Num_Collisions), 2 + c.overlaps) << c.what;
            prim_pk_destroy(a);
            prim_pk_destroy(b);
        }
    });
}

TEST(RadioStages, BitErrorRate) {
    run_stages([] {
        struct Case {
            const char *modulation;
            double snr, gain, ber;
        };
        for (const Case &c :
             {Case{"bpsk", 0.0, 0.0, 0.5 * std::erfc(1.0)}, Case{"bpsk", -3.0, 3.0, 0.5 * std::erfc(1.0)},
              Case{"dpsk", 3.0, 0.0, 0.5 * std::exp(-std::pow(10.0, 0.3))}, Case{"none", -20.0, 0.0, 0.0}}) {
            Packet *pk = frame();
            prim_td_set_ptr(pk, DraC_Rx_Mod, const_cast<void *>(prim_tbl_mod_find(c.modulation)));
            prim_td_set_dbl(pk, DraC_Snr, c.snr);
            prim_td_set_dbl(pk, DraC_Proc_Gain, c.gain);
            dra_ber(pk);
            EXPECT_NEAR(prim_td_get_dbl(pk, DraC_Ber), c.ber, 1e-12) << c.modulation << " " << c.snr;
            prim_pk_destroy(pk);
        }
    });
}

// The smallest k whose binomial cumulative probability reaches u, by the
// pmf recurrence (independent of the stage's log-gamma terms).
int binomial_inverse(int n, double p, double u) {
    long double q = 1.0L - p, pmf = std::pow(q, (long double)n), cdf = pmf;
    int k = 0;
    while (cdf < u && k < n) {
        pmf *= (long double)(n - k) / (k + 1) * p / q;
        cdf += pmf;
        k++;
    }
    return k;
}

TEST(RadioStages, BitErrors) {
    run_stages([] {
        struct Case {
            const char *what;
            double ber, bits;  // bits: the segment's length at 1 Mbit/s
            int errors;        // -1: drawn (checked against the hand computation)
            double actual;     // -1: errors / bits
        };
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const std::vector<Case> cases = {
            {"rate 0", 0.0, 1000, 0, 0.0},
            {"rate 1", 1.0, 1000, 1000, 1.0},
            {"rate above 1", 1.5, 1000, 1000, 1.0},
            {"zero bits", 0.3, 0, 0, 0.3},
            {"a fraction of a bit", 0.3, 0.6, 0, 0.3},
            {"drawn", 0.05, 400, -1, -1},
            {"drawn, mirrored", 0.9, 400, -1, -1},
            {"drawn, small rate", 1e-4, 12000, -1, -1},
            {"no probability ever reaches the draw", nan, 300, 300, 1.0},
        };
        for (const Case &c : cases) {
            Packet *pk = frame();
            prim_td_set_dbl(pk, DraC_Ber, c.ber);
            prim_td_set_dbl(pk, DraC_Rx_Drate, 1e6);
            prim_td_set_dbl(pk, DraC_Snr_Calc_Time, -c.bits / 1e6);
            prim_td_set_int(pk, DraC_Num_Errs, 7);
            simk::rng_seed(11);
            const double u = prim_dist_uniform(1.0);
            simk::rng_seed(11);
            dra_error(pk);
            const int n = (int)c.bits;
            int want = c.errors;
            if (want < 0) want = c.ber > 0.5 ? n - binomial_inverse(n, 1.0 - c.ber, u) : binomial_inverse(n, c.ber, u);
            EXPECT_EQ(prim_td_get_int(pk, DraC_Num_Errs), 7 + want) << c.what << " (draw " << u << ")";
            const double actual = c.actual >= 0 ? c.actual : (double)want / n;
            EXPECT_NEAR(prim_td_get_dbl(pk, DraC_Actual_Ber), actual, 1e-12) << c.what;
            prim_pk_destroy(pk);
        }
    });
}

// The count by the closed form of every term, C(n, k) p^k q^(n-k) through
// log-gamma, summed until it reaches u.
int binomial_by_log_gamma(int n, double p, double u) {
    const bool mirrored = p > 0.5;
    if (mirrored) p = 1.0 - p;
    const double log_q = std::log(1.0 - p), log_p = std::log(p), lg_n = std::lgamma(n + 1.0);
    double sum = std::exp(n * log_q);
    int k = 0;
    if (!(sum >= u))
        for (k = 1; k < n; k++) {
            sum += std::exp(lg_n - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0) + k * log_p + (n - k) * log_q);
            if (sum >= u) break;
        }
    return mirrored ? n - k : k;
}

// The recurrence from the term before gives the counts of the closed form:
// short and long frames (up to the longest and beyond), rates near 0,
// around the mirror at 0.5 and near 1, and rates where q^n underflows, so
// the first terms are carried scaled (a draw of 1e-300 is reached among
// them; at 100,000 bits the scale starts beyond a double's range). Near 1 the closed form's
// log-gamma rounding (about 1e-11 per term at 18,000 bits) shows: there the
// recurrence is held to the count of a long double sum.
TEST(RadioStages, BitErrorCountFromThePreviousTerm) {
    struct Case {
        int n;
        double p;
    };
    const Case cases[] = {{1, 0.3},      {8, 0.5},      {400, 0.05},     {400, 0.9},        {1500, 1e-12},
                          {12000, 1e-4}, {12000, 0.02}, {18768, 0.4999}, {18768, 0.5},      {18768, 0.5001},
                          {18768, 0.2},  {18768, 0.97}, {18768, 0.03},   {18768, 1 - 1e-9}, {100000, 1e-6},
                          {100000, 0.3}, {2000, 0.999}};
    const double draws[] = {0.0, 1e-300, 1e-12, 1e-6, 0.01, 0.25, 0.5, 0.75, 0.99, 0.999999};
    for (const Case &c : cases) {
        for (double u : draws)
            EXPECT_EQ(dra_error_count(c.n, c.p, u), binomial_by_log_gamma(c.n, c.p, u))
                << "n " << c.n << ", p " << c.p << ", u " << u;
        // (The long double sum starts from q^n too: it needs one above its
        // underflow.)
        if (c.n > 18768 || std::pow(1.0L - std::min(c.p, 1.0 - c.p), (long double)c.n) == 0.0L) continue;
        const double u = 1 - 1e-9;
        const int exact = c.p > 0.5 ? c.n - binomial_inverse(c.n, 1.0 - c.p, u) : binomial_inverse(c.n, c.p, u);
        EXPECT_EQ(dra_error_count(c.n, c.p, u), exact) << "n " << c.n << ", p " << c.p << ", u " << u;
    }
    // Rates at and beyond the ends, no bits, and a rate that is no number.
    EXPECT_EQ(dra_error_count(1000, 0.0, 0.5), 0);
    EXPECT_EQ(dra_error_count(1000, -0.1, 0.5), 0);
    EXPECT_EQ(dra_error_count(1000, 1.0, 0.5), 1000);
    EXPECT_EQ(dra_error_count(0, 0.3, 0.5), 0);
    EXPECT_EQ(dra_error_count(300, std::numeric_limits<double>::quiet_NaN(), 0.5), 300);
}

TEST(RadioStages, ErrorCorrectionVerdict) {
    run_stages([] {
        struct Case {
            const char *what;
            Pk_Size bits;
            int errors;
            double threshold;
            bool marked;
            int accept;
        };
        const std::vector<Case> cases = {
            {"no errors", 1000, 0, 0.0, false, 1},
            {"at the threshold", 1000, 10, 0.01, false, 1},
            {"above the threshold", 1000, 11, 0.01, false, 0},
            {"size 0", 0, 5, 0.0, false, 1},
            {"slot 69", 1000, 0, 0.5, true, 0},
            {"size 0 with slot 69", 0, 0, 0.0, true, 0},
        };
        const Objid ch = channel("lan.n2.rx");
        for (const Case &c : cases) {
            Packet *pk = frame(c.bits);
            prim_pk_nfd_set(pk, "Accept", 1 - c.accept);
            prim_td_set_int(pk, DraC_Num_Errs, c.errors);
            prim_td_set_dbl(pk, DraC_Ecc_Thresh, c.threshold);
            if (c.marked) prim_td_set_int(pk, DraC_Never_Received, 1);
            prim_ima_obj_attr_set(ch, "signal lock", 1);
            wlan_ecc(pk);
            EXPECT_EQ(accept_of(pk), c.accept) << c.what;
            EXPECT_EQ(prim_td_get_int(pk, DraC_Pk_Accept), 1) << c.what;
            EXPECT_EQ(lock_of(ch), 0) << c.what;
            prim_pk_destroy(pk);
        }
    });
}

// ---- through the kernel's pipeline ----

// Stations of one subnet with the library's stages on four channels (1, 2,
// 5.5 and 11 Mbit/s, 22 MHz at 2.401 GHz, bpsk; the transmitters send at the
// channels' default 0.1 W).
kt::RadioNet library_net() {
    kt::RadioNet net;
    net.channels.clear();
    for (const char *rate : {"1e6", "2e6", "5.5e6", "11e6"})
        net.channels.push_back(std::string(R"("data rate": )") + rate +
                               R"(, "min frequency": 2.401e9, "bandwidth": 22e6, "modulation": "bpsk")");
    net.named = {{"rxgroup", "wlan_rxgroup"},     {"txdel", "dra_txdel"},   {"closure", "dra_closure_all"},
                 {"chanmatch", "wlan_chanmatch"}, {"tagain", "dra_tagain"}, {"propdel", "wlan_propdel"},
                 {"ragain", "dra_ragain"},        {"power", "dra_power"},   {"bkgnoise", "dra_bkgnoise"},
                 {"inoise", "dra_inoise"},        {"snr", "dra_snr"},       {"ber", "dra_ber"},
                 {"error", "dra_error"},          {"ecc", "wlan_ecc"}};
    return net;
}

// n1 sends one 1000-bit frame at 11 Mbit/s: n2, 100 m away, gets it at
// size / rate + distance / c on stream 3 only, accepted; n3, 10 m beyond
// the range, does not.
TEST(RadioStagesPipeline, FrameArrivesAtTheComputedTime) {
    tm_reset();
    tm_hooks()["mac"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            if (kt::node_name() == "n1") prim_pk_send(kt::radio_frame(1, 1000), 3);
            return;
        }
        if (prim_intrpt_type() == PRIMC_INTRPT_STRM) kt::journal_arrival();
    };
    kt::RadioNet net = library_net();
    net.nodes = {"", R"("geo_x": 100.0)", R"("geo_x": 310.0)"};
    net.sim_attrs = "\"Wireless LAN Range (meters)\": 300.0";
    const simk::RunResult r = simk::run(mt::with_model_library(net.text()));
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    char want[96];
    std::snprintf(want, sizeof want, "%.9g n2 got f1 on 3 accept=1", 1000 / 11e6 + 100 / 3e8);
    EXPECT_EQ(kt::joined(tm_journal()), kt::joined({want}));
    tm_reset();
}

// The lossy router's radio (scenarios/wlan_nodes.json,
// "wlan_router_snoop_lossy": 4.13e-8 W on each channel) 2 m from a station:
// free space at the channel's centre, 2.412 GHz, gives 4.13e-8 x (0.124378 /
// (4 pi 2))^2 = 1.0115e-12 W; the noise is kTB (290 K, 22 MHz, noise figure
// 1) plus the ambient 1e-26 W/Hz over the band, 8.7980e-14 W; so the SNR is
// 11.497 (10.606 dB) and BPSK's bit error rate 1/2 erfc(sqrt(11.497)) =
// 8.13e-7. A data frame of 1460 octets (12256 bits with the TCP/IP and MAC
// headers) is then lost with probability 0.99 %, a 112-bit ACK 0.009 %.
TEST(RadioStagesPipeline, LossyRouterPowerGivesOnePercentFrameLoss) {
    struct Got {
        double power = 0, noise = 0, snr_db = 0, ber = 0;
    };
    static std::vector<Got> got;
    got.clear();
    tm_reset();
    tm_hooks()["mac"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            if (kt::node_name() == "n1") prim_pk_send(kt::radio_frame(1, 12256), 3);
        } else if (prim_intrpt_type() == PRIMC_INTRPT_STRM) {
            Packet *pk = prim_pk_get(prim_intrpt_strm());
            got.push_back({prim_td_get_dbl(pk, DraC_Rcvd_Power), prim_td_get_dbl(pk, DraC_Bkgnoise),
                           prim_td_get_dbl(pk, DraC_Snr), prim_td_get_dbl(pk, DraC_Ber)});
            prim_pk_destroy(pk);
        }
    };
    kt::RadioNet net = library_net();
    net.tx_channel_attrs = R"("power": 4.13e-8)";
    net.nodes = {"", R"("geo_x": 2.0)"};
    const simk::RunResult r = simk::run(mt::with_model_library(net.text()));
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    tm_reset();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NEAR(got[0].power, 1.0115e-12, 0.0001e-12);
    EXPECT_NEAR(got[0].noise, 8.7980e-14, 0.0001e-14);
    EXPECT_NEAR(std::pow(10.0, got[0].snr_db / 10.0), 11.497, 0.001);
    EXPECT_NEAR(got[0].ber, 8.13e-7, 0.005e-7);
    EXPECT_NEAR(1.0 - std::pow(1.0 - got[0].ber, 12256), 0.0099, 0.00005) << "a data frame";
    EXPECT_NEAR(1.0 - std::pow(1.0 - got[0].ber, 112), 0.00009, 0.000005) << "an ACK";
}

// n2 and n3, 100 m on either side of n1, send equal frames half a frame
// apart: at n1 the first takes the lock and is decoded at about 0 dB for
// its second half (bit error rate about 0.08), so it arrives damaged; the
// second is noise there and never arrives.
TEST(RadioStagesPipeline, OverlappingFramesCollide) {
    static std::vector<std::pair<double, double>> snr_ber;
    snr_ber.clear();
    tm_reset();
    const double duration = 1000 / 11e6;
    tm_hooks()["mac"] = [duration](TmHookCtx &c) {
        const std::string node = kt::node_name();
        if (c.invocation == 0) {
            if (node == "n2") prim_pk_send(kt::radio_frame(2, 1000), 3);
            if (node == "n3") prim_intrpt_schedule_self(duration / 2, 0);
        } else if (prim_intrpt_type() == PRIMC_INTRPT_SELF) {
            prim_pk_send(kt::radio_frame(3, 1000), 3);
        } else if (prim_intrpt_type() == PRIMC_INTRPT_STRM) {
            Packet *pk = prim_pk_get(prim_intrpt_strm());
            if (node == "n1") {
                snr_ber.push_back({prim_td_get_dbl(pk, DraC_Snr), prim_td_get_dbl(pk, DraC_Ber)});
                kt::note("n1 got f" + std::to_string(kt::frame_field(pk, "seq")) +
                         " accept=" + std::to_string(kt::frame_field(pk, "Accept")));
            }
            prim_pk_destroy(pk);
        }
    };
    kt::RadioNet net = library_net();
    net.nodes = {"", R"("geo_x": -100.0)", R"("geo_x": 100.0)"};
    const simk::RunResult r = simk::run(mt::with_model_library(net.text()));
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    EXPECT_EQ(kt::joined(tm_journal()), "n1 got f2 accept=0\n");
    ASSERT_EQ(snr_ber.size(), 1u);
    EXPECT_NEAR(snr_ber[0].first, 0.0, 0.01) << "equal powers: about 0 dB";
    EXPECT_NEAR(snr_ber[0].second, 0.5 * std::erfc(1.0), 0.002);
    tm_reset();
}

}  // namespace
