// dist.cpp: the run's random-number generator and the named distributions.
//
// One generator serves the whole run: xoshiro256**, its state filled from
// the run's seed by splitmix64. Every transform below is written out here
// (no library distribution classes, whose algorithms differ between library
// versions), so a seed gives the same numbers on every build.
//
// A loaded distribution is a kind and its precomputed parameters;
// prim_dist_outcome is one switch on the kind.
//
//   name          arguments          method
//   constant      value              the value
//   uniform       min, max           min + (max - min) U, in [min, max)
//   uniform_int   min, max           integers ceil(min)..floor(max), inclusive
//   exponential   mean               -mean ln(1 - U)
//   normal        mean, variance     polar method (the second value is kept)
//   lognormal     mean, variance     exp of a normal; the arguments are the
//                                    mean and variance of the result
//   pareto        location, shape    location / U^(1/shape)
//   poisson       mean               mean < 10: multiplying uniforms;
//                                    otherwise transformed rejection with
//                                    squeeze (PTRS), O(1) expected draws
//   erlang        order, mean        order <= 16: -(mean/order) ln(U1...Uk);
//                                    above, a gamma(order) draw (same law)
//   weibull       shape, scale       scale (-ln(1 - U))^(1/shape)
//   chi_square    degrees            gamma(degrees / 2, scale 2)
//
// Gamma draws use the squeeze method of Marsaglia and Tsang (shape < 1 is
// raised by one and corrected by U^(1/shape)).
//
// prim_dist_load answers NULL for an unknown name and for arguments that
// make no sense: non-finite values, a negative mean, variance, or location
// and shape that are not positive, max < min, uniform_int bounds with no
// integer between them or beyond 2^52, an order below 1, degrees not
// positive. Callers report it. An erlang order's fractional part is ignored.
#include <cmath>
#include <cstring>

#include "kcore.h"
#include "room.h"
#include "util.h"

namespace simk {
namespace {

enum class Kind : uint8_t {
    Constant,
    Uniform,
    UniformInt,
    Exponential,
    Normal,
    Lognormal,
    Pareto,
    PoissonSmall,
    PoissonPtrs,
    ErlangProduct,
    Gamma,
    Weibull,
};

constexpr uint64_t splitmix64(uint64_t &x) {
    uint64_t z = (x += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

constexpr uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

struct Xoshiro {
    uint64_t s[4];

    static constexpr Xoshiro seeded(uint64_t seed) {
        Xoshiro g{};
        for (auto &w : g.s) w = splitmix64(seed);
        return g;
    }

    uint64_t next() {
        const uint64_t result = rotl(s[1] * 5, 7) * 9;
        const uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        return result;
    }
};

// The room's state: the run's generator (seed 1 until the first run) and
// the number of distributions loaded and not yet unloaded.
struct DistState {
    Xoshiro rng = Xoshiro::seeded(1);
    int64_t loaded = 0;
};

RoomState<DistState> g_dist;

double u01() { return static_cast<double>(g_dist->rng.next() >> 11) * 0x1.0p-53; }
// Uniform in (0, 1], safe to take a logarithm of.
double u01_open0() { return 1.0 - u01(); }

}  // namespace

void rng_seed(uint64_t seed) { g_dist->rng = Xoshiro::seeded(seed); }
double rng_uniform01() { return u01(); }

namespace {
void dist_begin_run(const RunSetup &setup) { rng_seed(setup.seed); }
int64_t dist_counted() { return g_dist->loaded; }
}  // namespace

const Room dist_room = {"distributions", dist_begin_run, nullptr, dist_counted, "leaked distributions"};

}  // namespace simk

// A loaded distribution: its kind and precomputed parameters.
struct Distribution {
    simk::Kind kind;
    double p[6];
    bool has_spare;  // normal draws come in pairs; the second waits here
    double spare;
};

namespace simk {
namespace {

// A standard normal draw (polar method).
[[gnu::noinline]] double std_normal(Distribution *d) {
    if (d->has_spare) {
        d->has_spare = false;
        return d->spare;
    }
    double u, v, s;
    do {
        u = 2.0 * u01() - 1.0;
        v = 2.0 * u01() - 1.0;
        s = u * u + v * v;
    } while (s >= 1.0 || s == 0.0);
    const double m = std::sqrt(-2.0 * std::log(s) / s);
    d->spare = v * m;
    d->has_spare = true;
    return u * m;
}

// Gamma parameters: p[0] scale, p[1] d = shape' - 1/3, p[2] 1/sqrt(9d),
// p[3] 1/shape when shape < 1 (shape' = shape + 1), else 0.
void gamma_prepare(Distribution &d, double shape, double scale) {
    d.kind = Kind::Gamma;
    const double sh = shape < 1.0 ? shape + 1.0 : shape;
    d.p[0] = scale;
    d.p[1] = sh - 1.0 / 3.0;
    d.p[2] = 1.0 / std::sqrt(9.0 * d.p[1]);
    d.p[3] = shape < 1.0 ? 1.0 / shape : 0.0;
}

[[gnu::noinline]] double gamma_draw(Distribution *d) {
    const double dd = d->p[1], c = d->p[2];
    double x, v;
    for (;;) {
        do {
            x = std_normal(d);
            v = 1.0 + c * x;
        } while (v <= 0.0);
        v = v * v * v;
        const double u = u01_open0();
        const double x2 = x * x;
        if (u < 1.0 - 0.0331 * x2 * x2) break;
        if (std::log(u) < 0.5 * x2 + dd * (1.0 - v + std::log(v))) break;
    }
    double g = dd * v;
    if (d->p[3] != 0.0) g *= std::pow(u01_open0(), d->p[3]);
    return g * d->p[0];
}

// PTRS parameters: p[0] mean, p[1] log(mean), p[2] b, p[3] a,
// p[4] log(1/alpha), p[5] v_r.
void poisson_prepare(Distribution &d, double mean) {
    if (mean < 10.0) {
        d.kind = Kind::PoissonSmall;
        d.p[0] = std::exp(-mean);
        return;
    }
    d.kind = Kind::PoissonPtrs;
    const double b = 0.931 + 2.53 * std::sqrt(mean);
    d.p[0] = mean;
    d.p[1] = std::log(mean);
    d.p[2] = b;
    d.p[3] = -0.059 + 0.02483 * b;
    d.p[4] = std::log(1.1239 + 1.1328 / (b - 3.4));
    d.p[5] = 0.9277 - 3.6224 / (b - 2.0);
}

[[gnu::noinline]] double poisson_small(const Distribution *d) {
    double prod = u01();
    int k = 0;
    while (prod > d->p[0]) {
        prod *= u01();
        k++;
    }
    return k;
}

[[gnu::noinline]] double poisson_ptrs(const Distribution *d) {
    const double mean = d->p[0], b = d->p[2], a = d->p[3];
    for (;;) {
        const double u = u01() - 0.5;
        const double v = u01();
        const double us = 0.5 - std::fabs(u);
        const double k = std::floor((2.0 * a / us + b) * u + mean + 0.43);
        if (us >= 0.07 && v <= d->p[5]) return k;
        if (k < 0.0 || (us < 0.013 && v > us)) continue;
        if (std::log(v) + d->p[4] - std::log(a / (us * us) + b) <= -mean + k * d->p[1] - std::lgamma(k + 1.0)) return k;
    }
}

[[gnu::noinline]] double erlang_product(const Distribution *d) {
    const int k = static_cast<int>(d->p[1]);
    double prod = 1.0;
    for (int i = 0; i < k; i++) prod *= u01_open0();
    return d->p[0] * (0.0 - std::log(prod));
}

bool fin(double x) { return std::isfinite(x); }

// Each prepare checks the arguments and fills d; false rejects them.
bool prep_constant(Distribution &d, double value, double) {
    d.kind = Kind::Constant;
    d.p[0] = value;
    return fin(value);
}

bool prep_uniform(Distribution &d, double lo, double hi) {
    d.kind = Kind::Uniform;
    d.p[0] = lo;
    d.p[1] = hi - lo;
    return fin(lo) && fin(hi) && hi >= lo && fin(hi - lo);
}

bool prep_uniform_int(Distribution &d, double lo, double hi) {
    if (!fin(lo) || !fin(hi) || std::fabs(lo) > 0x1.0p52 || std::fabs(hi) > 0x1.0p52) return false;
    d.kind = Kind::UniformInt;
    d.p[0] = std::ceil(lo);
    d.p[1] = std::floor(hi);
    return d.p[1] >= d.p[0];
}

bool prep_exponential(Distribution &d, double mean, double) {
    d.kind = Kind::Exponential;
    d.p[0] = mean;
    return fin(mean) && mean >= 0.0;
}

bool prep_normal(Distribution &d, double mean, double variance) {
    d.kind = Kind::Normal;
    d.p[0] = mean;
    d.p[1] = std::sqrt(variance);
    return fin(mean) && fin(variance) && variance >= 0.0;
}

bool prep_lognormal(Distribution &d, double mean, double variance) {
    if (!fin(mean) || !fin(variance) || mean <= 0.0 || variance < 0.0) return false;
    const double s2 = std::log1p(variance / (mean * mean));
    d.kind = Kind::Lognormal;
    d.p[0] = std::log(mean) - 0.5 * s2;
    d.p[1] = std::sqrt(s2);
    return fin(d.p[0]) && fin(d.p[1]);
}

bool prep_pareto(Distribution &d, double location, double shape) {
    d.kind = Kind::Pareto;
    d.p[0] = location;
    d.p[1] = -1.0 / shape;
    return fin(location) && fin(shape) && location > 0.0 && shape > 0.0;
}

bool prep_poisson(Distribution &d, double mean, double) {
    if (!fin(mean) || mean < 0.0) return false;
    poisson_prepare(d, mean);
    return true;
}

constexpr int kErlangProductMax = 16;

bool prep_erlang(Distribution &d, double order, double mean) {
    if (!fin(order) || !fin(mean) || order < 1.0 || order > 1e9 || mean < 0.0) return false;
    const double k = std::floor(order);
    if (k > kErlangProductMax) {
        gamma_prepare(d, k, mean / k);
        return true;
    }
    d.kind = Kind::ErlangProduct;
    d.p[0] = mean / k;
    d.p[1] = k;
    return true;
}

bool prep_weibull(Distribution &d, double shape, double scale) {
    d.kind = Kind::Weibull;
    d.p[0] = 1.0 / shape;
    d.p[1] = scale;
    return fin(shape) && fin(scale) && shape > 0.0 && scale > 0.0;
}

bool prep_chi_square(Distribution &d, double degrees, double) {
    if (!fin(degrees) || degrees <= 0.0) return false;
    gamma_prepare(d, 0.5 * degrees, 2.0);
    return true;
}

struct Served {
    const char *name;
    bool (*prepare)(Distribution &, double, double);
};

// The distributions prim_dist_load serves; prg_tfile_name_list_get lists
// exactly these.
constexpr Served kServed[] = {
    {"constant", prep_constant},       {"uniform", prep_uniform},       {"uniform_int", prep_uniform_int},
    {"exponential", prep_exponential}, {"normal", prep_normal},         {"lognormal", prep_lognormal},
    {"pareto", prep_pareto},           {"poisson", prep_poisson},       {"erlang", prep_erlang},
    {"weibull", prep_weibull},         {"chi_square", prep_chi_square},
};

constexpr int kTfileKindDistributions = 15;

}  // namespace
}  // namespace simk

extern "C" {

// Returns a new distribution (prim_dist_unload), or NULL for an unknown name
// or arguments it rejects.
Distribution *prim_dist_load(const char *name, double arg1, double arg2) {
    if (!name) return nullptr;
    for (const auto &s : simk::kServed) {
        if (std::strcmp(s.name, name) != 0) continue;
        Distribution d{};
        if (!s.prepare(d, arg1, arg2)) return nullptr;
        simk::g_dist->loaded++;
        return new Distribution(d);
    }
    return nullptr;
}

// The draws of more than a few operations stay out of line, so the simple
// kinds (the common ones) run without saving registers.
double prim_dist_outcome(Distribution *d) {
    using simk::Kind;
    using simk::u01;
    if (!d) return 0.0;
    switch (d->kind) {
    case Kind::Exponential:
        return d->p[0] * (0.0 - std::log(simk::u01_open0()));
    case Kind::Constant:
        return d->p[0];
    case Kind::Uniform:
        return d->p[0] + d->p[1] * u01();
    case Kind::UniformInt: {
        const double x = d->p[0] + std::floor(u01() * (d->p[1] - d->p[0] + 1.0));
        return x > d->p[1] ? d->p[1] : x;
    }
    case Kind::Normal:
        return d->p[0] + d->p[1] * simk::std_normal(d);
    case Kind::Lognormal:
        return std::exp(d->p[0] + d->p[1] * simk::std_normal(d));
    case Kind::Pareto:
        return d->p[0] * std::pow(simk::u01_open0(), d->p[1]);
    case Kind::PoissonSmall:
        return simk::poisson_small(d);
    case Kind::PoissonPtrs:
        return simk::poisson_ptrs(d);
    case Kind::ErlangProduct:
        return simk::erlang_product(d);
    case Kind::Gamma:
        return simk::gamma_draw(d);
    case Kind::Weibull:
        return d->p[1] * std::pow(0.0 - std::log(simk::u01_open0()), d->p[0]);
    }
    return 0.0;
}

// Consumes dist; NULL is ignored.
void prim_dist_unload(Distribution *dist) {
    if (!dist) return;
    simk::g_dist->loaded--;
    delete dist;
}

double prim_dist_uniform(double limit) { return limit * simk::u01(); }

// Returns a new list of new strings: for kind 15 the names prim_dist_load
// serves, for any other kind none.
PrgT_List *prg_tfile_name_list_get(int kind) {
    PrgT_List *list = prim_prg_list_create();
    if (kind != simk::kTfileKindDistributions) return list;
    for (const auto &s : simk::kServed)
        prim_prg_list_insert(list, prim_prg_mem_copy_create(s.name, std::strlen(s.name) + 1), PRGC_LISTPOS_TAIL);
    return list;
}

}  // extern "C"
