// tm_radio.cpp: recording radio pipeline stages for the kernel's tests,
// and the radio benchmark's station model (tm_radio_bench).
//
// The working stages compute what a wireless LAN's stages do:
// a receiver hears every other node of its subnet; the transmission delay
// is size / rate; a channel matches when bands, rates, codes and
// modulations agree (another rate or a disjoint band is ignored, any other
// difference is noise); the power stage takes the channel's signal lock
// for one valid frame at a time and computes free-space received power;
// bit errors are drawn per segment of constant SNR; error correction
// writes the verdict into the frame's "Accept" and releases the lock. The
// exported recording stages (tm_rec_*) journal each call, run the working
// stage, then the test's hook.
#include "tm_radio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "sim_fsm.h"
#include "sim_library.h"
#include "tm_hooks.h"

namespace {

constexpr double kLight = 3e8;

double range_m = 1e100;  // "Wireless LAN Range (meters)", read at the first frame that finds it

void radio_reset() { range_m = 1e100; }
SIM_LIBRARY_RESET(radio_reset);

void radio_formats() {
    static const PrimT_Pk_Field_Def fields[] = {
        {"seq", PRIMC_FD_TYPE_INTEGER, 0}, {"sender", PRIMC_FD_TYPE_INTEGER, 0}, {"Accept", PRIMC_FD_TYPE_INTEGER, 0}};
    prim_pk_format_define("tm_radio_frame", 0, fields, 3);
}
SIM_LIBRARY_REGISTRATION(radio_formats);

std::string name_of(Objid obj) {
    char buf[64] = "";
    prim_ima_obj_attr_text_get(obj, "name", buf, sizeof buf);
    return buf;
}

// "<node>.<module>/<k>" for a channel row.
std::string channel_label(Objid row) {
    const Objid module = prim_topo_parent(prim_topo_parent(row));
    return name_of(prim_topo_parent(module)) + "." + name_of(module) + "/" + name_of(row);
}

int lock_of(Objid channel) {
    int lock = 0;
    if (!prim_ima_obj_attr_get(channel, "signal lock", &lock))
        prim_sim_end("Error in the test power stage:", "Unable to get signal lock flag from channel attribute.",
                     nullptr, nullptr);
    return lock;
}

void lock_set(Objid channel, int value) { prim_ima_obj_attr_set(channel, "signal lock", value); }

// ---- the working stages ----

int rxgroup(Objid tx, Objid rx) {
    const Objid tx_node = prim_topo_parent(prim_topo_parent(prim_topo_parent(tx)));
    const Objid rx_node = prim_topo_parent(prim_topo_parent(prim_topo_parent(rx)));
    return tx_node != rx_node && prim_topo_parent(tx_node) == prim_topo_parent(rx_node) ? 1 : 0;
}

void txdel(Packet *pk) {
    prim_td_set_dbl(pk, 4, static_cast<double>(prim_pk_total_size_get(pk)) / prim_td_get_dbl(pk, 21));
}

void closure(Packet *pk) { prim_td_set_int(pk, 8, 1); }

void chanmatch(Packet *pk) {
    const double ft = prim_td_get_dbl(pk, 19), bt = prim_td_get_dbl(pk, 20), fr = prim_td_get_dbl(pk, 24),
                 br = prim_td_get_dbl(pk, 25);
    int status = 1;
    if (ft > fr + br || ft + bt < fr || prim_td_get_dbl(pk, 21) != prim_td_get_dbl(pk, 26))
        status = 2;
    else if (ft == fr && bt == br && prim_td_get_dbl(pk, 23) == prim_td_get_dbl(pk, 27) &&
             prim_td_get_ptr(pk, 43) == prim_td_get_ptr(pk, 44))
        status = 0;
    prim_td_set_int(pk, 45, status);
}

// The antenna gain towards the other end: pattern in slot `pat`, the other
// end's position minus this end's in d, pointing angles from slot `angles`.
double antenna_gain(Packet *pk, int pat, const double d[3], int angles, double to_rad) {
    const void *pattern = prim_td_get_ptr(pk, pat);
    if (!pattern) return 0.0;
    const double b = prim_td_get_dbl(pk, angles + 1) * to_rad;
    const double tau = ((90.0 - prim_td_get_dbl(pk, angles + 2)) - prim_td_get_dbl(pk, angles)) * to_rad;
    const double eps = (prim_td_get_dbl(pk, angles + 3) - prim_td_get_dbl(pk, angles + 1)) * to_rad;
    const double x1 = d[0] * std::cos(b) - d[1] * std::sin(b), y1 = d[0] * std::sin(b) + d[1] * std::cos(b), z1 = d[2];
    const double u = x1 * std::cos(tau) - z1 * std::sin(tau), z2 = x1 * std::sin(tau) + z1 * std::cos(tau);
    const double x2 = u * std::cos(eps) + y1 * std::sin(eps), y2 = y1 * std::cos(eps) - u * std::sin(eps);
    const double x3 = x2 * std::cos(b) + y2 * std::sin(b), y3 = y2 * std::cos(b) - x2 * std::sin(b), z3 = z2;
    const double r = std::sqrt(x3 * x3 + y3 * y3);
    double elevation = z3 < 0.0 ? -90.0 : 90.0, azimuth = 0.0;
    if (r != 0.0) {
        elevation = std::atan(z3 / r) / to_rad;
        azimuth = std::acos(x3 / r) / to_rad;
        if (y3 > 0.0) azimuth = -azimuth;
    }
    return prim_tbl_pat_gain(pattern, 90.0 - elevation, azimuth);
}

void tagain(Packet *pk) {
    double d[3];
    for (int i = 0; i < 3; ++i) d[i] = prim_td_get_dbl(pk, 35 + i) - prim_td_get_dbl(pk, 30 + i);
    prim_td_set_dbl(pk, 58, antenna_gain(pk, 57, d, 61, 1.0 / (180.0 / 3.1415927)));
}

void ragain(Packet *pk) {
    double d[3];
    for (int i = 0; i < 3; ++i) d[i] = prim_td_get_dbl(pk, 30 + i) - prim_td_get_dbl(pk, 35 + i);
    prim_td_set_dbl(pk, 59, antenna_gain(pk, 60, d, 65, 1.0 / 57.29578));
}

void propdel(Packet *pk) {
    if (range_m == 1e100 && prim_ima_sim_attr_exists("Wireless LAN Range (meters)") == -1)
        prim_ima_sim_attr_get(PRIMC_SIM_ATTR_DOUBLE, "Wireless LAN Range (meters)", &range_m);
    const double start = prim_td_get_dbl(pk, 7), end = prim_td_get_dbl(pk, 55);
    if (start > range_m || end > range_m) prim_td_set_int(pk, 45, 2);
    prim_td_set_dbl(pk, 9, start / kLight);
    prim_td_set_dbl(pk, 56, end / kLight);
}

void power(Packet *pk) {
    if (prim_td_get_int(pk, 45) == 0) {
        const Objid channel = prim_td_get_int(pk, 6);
        if (prim_td_is_set(pk, 69) || lock_of(channel) != 0)
            prim_td_set_int(pk, 45, 1);
        else
            lock_set(channel, 1);
    }
    const double p = prim_td_get_dbl(pk, 22), ft = prim_td_get_dbl(pk, 19), bt = prim_td_get_dbl(pk, 20);
    const double lambda = kLight / (ft + bt / 2.0);
    double loss = 1.0;
    if (prim_td_is_set(pk, 11)) {
        loss = prim_td_get_dbl(pk, 11);
    } else {
        const double d = prim_td_get_dbl(pk, 7);
        if (d > 0.0) loss = lambda * lambda / (d * 157.91367 * d);
    }
    const double fr = prim_td_get_dbl(pk, 24), br = prim_td_get_dbl(pk, 25);
    const double in_band = p * (std::min(fr + br, ft + bt) - std::max(fr, ft)) / bt;
    const double gains =
        std::pow(10.0, prim_td_get_dbl(pk, 58) / 10.0) * std::pow(10.0, prim_td_get_dbl(pk, 59) / 10.0);
    prim_td_set_dbl(pk, 11, in_band * gains * loss);
}

void bkgnoise(Packet *pk) {
    const double nf = prim_td_get_dbl(pk, 46), b = prim_td_get_dbl(pk, 25);
    prim_td_set_dbl(pk, 47, ((nf - 1.0) * 290.0 + 290.0) * b * 1.379e-23 + b * 1e-26);
}

void inoise(Packet *a, Packet *b) {
    if (prim_td_get_dbl(a, 10) == prim_sim_time()) return;
    prim_td_set_int(a, 3, prim_td_get_int(a, 3) + 1);
    prim_td_set_int(b, 3, prim_td_get_int(b, 3) + 1);
    if (prim_td_get_int(b, 45) == 0) prim_td_set_dbl(b, 48, prim_td_get_dbl(b, 48) + prim_td_get_dbl(a, 11));
    if (prim_td_get_int(a, 45) == 0) prim_td_set_dbl(a, 48, prim_td_get_dbl(a, 48) + prim_td_get_dbl(b, 11));
}

void snr(Packet *pk) {
    prim_td_set_dbl(pk, 49,
                    10.0 * std::log10(prim_td_get_dbl(pk, 11) / (prim_td_get_dbl(pk, 48) + prim_td_get_dbl(pk, 47))));
    prim_td_set_dbl(pk, 50, prim_sim_time());
}

void ber(Packet *pk) {
    prim_td_set_dbl(pk, 52,
                    prim_tbl_mod_ber(prim_td_get_ptr(pk, 44), prim_td_get_dbl(pk, 49) + prim_td_get_dbl(pk, 51)));
}

// Bit errors of the segment since the last SNR: a binomial draw by inversion.
void error(Packet *pk) {
    double p = prim_td_get_dbl(pk, 52);
    const long long n = static_cast<long long>((prim_sim_time() - prim_td_get_dbl(pk, 50)) * prim_td_get_dbl(pk, 26));
    long long k = 0;
    if (p >= 1.0) {
        k = n;
    } else if (p > 0.0 && n > 0) {
        const bool mirrored = p > 0.5;
        if (mirrored) p = 1.0 - p;
        const double u = prim_dist_uniform(1.0), nn = static_cast<double>(n);
        double sum = 0.0;
        for (k = 0; k <= n; ++k) {
            const double kk = static_cast<double>(k);
            sum += std::exp(std::lgamma(nn + 1) - std::lgamma(kk + 1) - std::lgamma(nn - kk + 1) + kk * std::log(p) +
                            (nn - kk) * std::log(1.0 - p));
            if (sum >= u) break;
        }
        if (k > n) k = n;
        if (mirrored) k = n - k;
    }
    prim_td_set_int(pk, 41, prim_td_get_int(pk, 41) + static_cast<int>(k));
    prim_td_set_dbl(pk, 54, n != 0 ? static_cast<double>(k) / static_cast<double>(n) : p);
}

void ecc(Packet *pk) {
    int verdict = 0;
    if (!prim_td_is_set(pk, 69)) {
        const double size = static_cast<double>(prim_pk_total_size_get(pk));
        verdict = size == 0.0 || prim_td_get_int(pk, 41) / size <= prim_td_get_dbl(pk, 53) ? 1 : 0;
    }
    prim_pk_nfd_set(pk, "Accept", verdict);
    prim_td_set_int(pk, 42, 1);
    lock_set(prim_td_get_int(pk, 6), 0);
}

// ---- the recording stages ----

void journal(const char *stage, const std::string &what) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%.9g %s %s", prim_sim_time(), stage, what.c_str());
    tm_journal().push_back(buf);
}

void recorded(const char *stage, void (*work)(Packet *), Packet *pk) {
    journal(stage, tm_radio_label(pk));
    work(pk);
    auto it = tm_radio_hooks().stage.find(stage);
    if (it != tm_radio_hooks().stage.end()) it->second(pk);
}

// ---- the benchmark's station ----

// Stations take turns: station 0 sends the first frame; a station that
// receives a frame from the station before it (modulo "stations") sends
// the next one on output stream 3, a DIFS (50 microseconds) later, as a
// MAC would. Frames are 12,256 bits.
struct BenchSv {
    int fsm_position;
    int station, stations;
};

void bench_send(int station, int seq) {
    Packet *pk = prim_pk_create_fmt("tm_radio_frame");
    prim_pk_nfd_set(pk, "seq", seq);
    prim_pk_nfd_set(pk, "sender", station);
    prim_pk_total_size_set(pk, 12256);
    prim_pk_send_delayed(pk, 3, 50e-6);
    ++tm_radio_frames();
}

void bench_init(BenchSv *sv, SimT_Fsm_No_Temps *) {
    prim_ima_obj_attr_get(prim_id_self(), "station", &sv->station);
    prim_ima_obj_attr_get(prim_id_self(), "stations", &sv->stations);
    if (sv->station == 0) bench_send(0, 0);
}

void bench_wait(BenchSv *sv, SimT_Fsm_No_Temps *) {
    if (prim_intrpt_type() != PRIMC_INTRPT_STRM) return;
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    int sender = -1, seq = 0;
    prim_pk_nfd_access(pk, "sender", &sender);
    prim_pk_nfd_access(pk, "seq", &seq);
    prim_pk_destroy(pk);
    if ((sender + 1) % sv->stations == sv->station) bench_send(sv->station, seq + 1);
}

using BenchTr = SimT_Fsm_Transition<BenchSv, SimT_Fsm_No_Temps>;
constexpr BenchTr bench_tr[] = {{nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<BenchSv, SimT_Fsm_No_Temps> bench_states[] = {
    {0, "init", SimC_Fsm_Forced, bench_init, nullptr, bench_tr},
    {1, "wait", SimC_Fsm_Unforced, nullptr, bench_wait, bench_tr},
};
constexpr SimT_Fsm_Model<BenchSv, SimT_Fsm_No_Temps> bench_model = {.states = bench_states, .initial_state = 0};

}  // namespace

TmRadioHooks &tm_radio_hooks() {
    static TmRadioHooks hooks;
    return hooks;
}

long long &tm_radio_frames() {
    static long long frames = 0;
    return frames;
}

std::string tm_radio_label(Packet *pk) {
    int seq = -1;  // a packet without "seq" (unformatted, say) is labelled by its id
    std::string label = prim_pk_nfd_is_set(pk, "seq") && prim_pk_nfd_access(pk, "seq", &seq)
                            ? "f" + std::to_string(seq)
                            : "pk" + std::to_string(prim_pk_id(pk));
    if (prim_td_is_set(pk, 6)) label += "@" + channel_label(prim_td_get_int(pk, 6));
    return label;
}

#define TM_RADIO_STAGE(stage) \
    extern "C" PRIM_EXPORT void tm_rec_##stage(Packet *pk) { recorded(#stage, stage, pk); }

TM_RADIO_STAGE(txdel)
TM_RADIO_STAGE(closure)
TM_RADIO_STAGE(chanmatch)
TM_RADIO_STAGE(tagain)
TM_RADIO_STAGE(propdel)
TM_RADIO_STAGE(ragain)
TM_RADIO_STAGE(power)
TM_RADIO_STAGE(bkgnoise)
TM_RADIO_STAGE(snr)
TM_RADIO_STAGE(ber)
TM_RADIO_STAGE(error)
TM_RADIO_STAGE(ecc)

extern "C" PRIM_EXPORT int tm_rec_rxgroup(Objid tx, Objid rx) {
    const auto &hook = tm_radio_hooks().rxgroup;
    const int in = hook ? hook(tx, rx) : rxgroup(tx, rx);
    journal("rxgroup", channel_label(tx) + " " + channel_label(rx) + " " + std::to_string(in));
    return in;
}

extern "C" PRIM_EXPORT void tm_rec_inoise(Packet *a, Packet *b) {
    journal("inoise", tm_radio_label(a) + " " + tm_radio_label(b));
    inoise(a, b);
    if (tm_radio_hooks().inoise) tm_radio_hooks().inoise(a, b);
}

SIM_FSM_MODEL_EXPORT(tm_radio_bench, bench_model)
