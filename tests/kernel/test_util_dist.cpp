// The run's generator and the named distributions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "sim_kernel.h"
#include "util.h"

namespace {

// Takes n outcomes from d in order. The values depend on the last rng_seed and on whatever has
// been drawn since, so a test that needs repeatable numbers seeds first. d stays loaded, and
// unloading it is left to the caller.
std::vector<double> draws(Distribution *d, int n) {
    std::vector<double> v(n);
    for (auto &x : v) x = prim_dist_outcome(d);
    return v;
}

TEST(UtilDist, GeneratorSequenceIsFixedForASeed) {
    // xoshiro256** seeded through splitmix64; the values are the top 53 bits
    // of the first outputs, computed independently of this code.
    struct Case {
        uint64_t seed;
        // Integers below 2^53, so each one converts to a double without rounding.
        std::vector<uint64_t> top53;
    };
    const std::vector<Case> cases = {
        {1, {0x167e55eda1f8e2, 0x10a76ab2c8e6c9, 0x125f12eac10548, 0xc85c38f784cd4}},
        {12345, {0x17cd46c6e82c1a, 0x4295540c6f4d1, 0x1ed3a2dbd32a9a, 0x18c009189d2dc}},
    };
    for (const auto &c : cases) {
        simk::rng_seed(c.seed);
        // Exact equality is sound here because scaling by 2^-53 changes only the exponent. The
        // first value for seed 1, 0x167e55eda1f8e2, becomes about 0.703.
        for (uint64_t expect : c.top53) EXPECT_EQ(simk::rng_uniform01(), static_cast<double>(expect) * 0x1.0p-53);
    }
}

TEST(UtilDist, SameSeedSameDrawsAcrossDistributions) {
    const char *names[] = {"exponential", "normal", "poisson", "erlang", "chi_square"};
    // Seeding first makes the result depend on the seed alone, and loading each distribution anew
    // keeps anything a sampler might remember from leaking into the next run. One sample is 5 * 50
    // values plus a final uniform, 251 in all.
    auto sample = [&](uint64_t seed) {
        simk::rng_seed(seed);
        std::vector<double> out;
        for (const char *n : names) {
            Distribution *d = prim_dist_load(n, 3.0, 2.0);
            for (double x : draws(d, 50)) out.push_back(x);
            prim_dist_unload(d);
        }
        // A closing draw straight from the generator shows that both runs also left it at the same
        // point in its sequence.
        out.push_back(prim_dist_uniform(10.0));
        return out;
    };
    const auto a = sample(99);
    EXPECT_EQ(sample(99), a);
    // Guards against samplers that ignore the seed, which would pass the equality check above.
    EXPECT_NE(sample(100), a);
}

TEST(UtilDist, SampleMomentsMatchTheory) {
    struct Case {
        const char *name;
        // Passed to prim_dist_load unchanged, and their meaning differs by name. For normal and
        // lognormal they are mean and variance, while for erlang they are shape and mean: (3, 6)
        // gives variance 6 * 6 / 3 = 12.
        double a1, a2;
        double mean, variance;
    };
    // Weibull moments use gamma(1 + 1/shape) and gamma(1 + 2/shape). Shape 2 needs gamma(1.5) and
    // gamma(2) = 1, and shape 0.8 needs gamma(2.25) and gamma(3.5).
    const double g15 = std::tgamma(1.5), g225 = std::tgamma(2.25);
    const std::vector<Case> cases = {
        {"constant", 3.5, 0, 3.5, 0},
        {"uniform", 2, 6, 4, 16.0 / 12},
        {"uniform_int", 1, 6, 3.5, 35.0 / 12},
        {"exponential", 2, 0, 2, 4},
        {"normal", 5, 4, 5, 4},
        {"lognormal", 2, 3, 2, 3},
        {"pareto", 1, 10, 10.0 / 9, 10.0 / (81 * 8)},
        {"poisson", 3, 0, 3, 3},
        {"poisson", 50, 0, 50, 50},
        {"poisson", 1000, 0, 1000, 1000},
        {"erlang", 3, 6, 6, 12},
        {"erlang", 40, 8, 8, 1.6},
        {"weibull", 2, 3, 3 * g15, 9 * (1 - g15 * g15)},
        {"weibull", 0.8, 1, g225, std::tgamma(3.5) - g225 * g225},
        {"chi_square", 3, 0, 3, 6},
        {"chi_square", 0.5, 0, 0.5, 1},
    };
    const int n = 200000;
    // One fixed seed serves the whole table, so the outcome is repeatable. Adding or moving a case
    // shifts the random numbers that later cases receive.
    simk::rng_seed(2024);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "(" + std::to_string(c.a1) + ", " + std::to_string(c.a2) + ")");
        Distribution *d = prim_dist_load(c.name, c.a1, c.a2);
        ASSERT_NE(d, nullptr);
        double sum = 0, sum2 = 0;
        for (int i = 0; i < n; i++) {
            double x = prim_dist_outcome(d);
            sum += x;
            sum2 += x * x;
        }
        prim_dist_unload(d);
        const double m = sum / n;
        // Unbiased sample variance computed from the two running sums, so the draws need not be
        // stored.
        const double v = (sum2 - n * m * m) / (n - 1);
        // Six standard errors of the mean. For exponential with mean 2 that is 6 * sqrt(4 /
        // 200000), about 0.027. The 1e-9 keeps a usable tolerance for "constant", whose variance
        // is 0.
        EXPECT_NEAR(m, c.mean, 6 * std::sqrt(c.variance / n) + 1e-9);
        // The variance gets a relative tolerance of 4 percent, so poisson with mean 1000 may be
        // off by 40.
        EXPECT_NEAR(v, c.variance, 0.04 * c.variance + 1e-9);
    }
}

TEST(UtilDist, DrawsStayInTheirRange) {
    simk::rng_seed(5);
    struct Case {
        const char *name;
        double a1, a2;
        std::set<double> values;  // every value seen, for integer draws
    };
    // Bounds are inclusive and may be fractional: 0.5 to 3.5 admits 1, 2 and 3. Equal bounds and a
    // Poisson mean of 0 are valid and give a single value.
    const std::vector<Case> cases = {
        {"uniform_int", -2, 2, {-2, -1, 0, 1, 2}},
        {"uniform_int", 0.5, 3.5, {1, 2, 3}},
        {"uniform_int", 3, 3, {3}},
        {"poisson", 0, 0, {0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Distribution *d = prim_dist_load(c.name, c.a1, c.a2);
        ASSERT_NE(d, nullptr);
        const auto v = draws(d, 5000);
        // Set equality works both ways: no value outside the range may appear, and each expected
        // one must turn up, which 5000 draws make practically certain.
        EXPECT_EQ(std::set<double>(v.begin(), v.end()), c.values);
        prim_dist_unload(d);
    }
    for (const char *name : {"uniform", "poisson"}) {
        SCOPED_TRACE(name);
        // Both names get the same arguments. For uniform they are the bounds of a half-open range,
        // while the Poisson draws are only checked to be whole and not negative.
        Distribution *d = prim_dist_load(name, 20, 21);
        for (double x : draws(d, 20000)) {
            if (name[0] == 'u') {
                ASSERT_GE(x, 20.0);
                ASSERT_LT(x, 21.0);
            } else {
                ASSERT_GE(x, 0.0);
                ASSERT_EQ(x, std::floor(x));
            }
        }
        prim_dist_unload(d);
    }
    for (int i = 0; i < 20000; i++) {
        const double u = prim_dist_uniform(8.0);
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 8.0);
    }
}

TEST(UtilDist, UnknownNamesAndSenselessArgumentsGiveNull) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char *name;
        double a1, a2;
    };
    // Names are matched exactly, including case. Among the rejected arguments are reversed bounds
    // (5, 1), an integer range holding no integer (3.2 to 3.8), and values that are infinite or
    // not a number.
    const std::vector<Case> cases = {
        {nullptr, 1, 1},           {"", 1, 1},           {"gaussian", 1, 1}, {"Exponential", 1, 1},
        {"exponential", -1, 0},    {"normal", 0, -1},    {"normal", inf, 1}, {"uniform", 5, 1},
        {"uniform_int", 3.2, 3.8}, {"erlang", 0.5, 1},   {"erlang", 2, -1},  {"pareto", 0, 2},
        {"pareto", 1, 0},          {"weibull", 0, 1},    {"weibull", 1, -1}, {"chi_square", 0, 0},
        {"lognormal", 0, 1},       {"lognormal", 1, -1}, {"poisson", -1, 0}, {"constant", nan, 0},
    };
    for (const auto &c : cases) {
        // Building a std::string from a null pointer is undefined, so the null name is replaced by
        // a label for the trace.
        SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + "(" + std::to_string(c.a1) + ", " +
                     std::to_string(c.a2) + ")");
        EXPECT_EQ(prim_dist_load(c.name, c.a1, c.a2), nullptr);
    }
    // A null handle is accepted by both calls, and drawing from it yields 0.
    EXPECT_EQ(prim_dist_outcome(nullptr), 0.0);
    prim_dist_unload(nullptr);
}

TEST(UtilDist, NameListIsExactlyWhatLoadServes) {
    PrgT_List *names = prg_tfile_name_list_get(15);
    std::set<std::string> listed;
    for (int i = 0; i < prim_prg_list_size(names); i++) {
        const char *n = static_cast<const char *>(prim_prg_list_access(names, i));
        // The pointer belongs to the list, so the set stores a copy that remains valid after the
        // list is freed below.
        listed.insert(n);
        Distribution *d = prim_dist_load(n, 1.0, 2.0);  // (1, 2) suits every served distribution
        EXPECT_NE(d, nullptr) << n;
        prim_dist_unload(d);
    }
    // The set drops duplicates, so equal sizes mean that no name is listed twice.
    EXPECT_EQ(listed.size(), static_cast<size_t>(prim_prg_list_size(names)));
    const std::set<std::string> served = {"constant", "uniform", "uniform_int", "exponential", "normal",    "lognormal",
                                          "pareto",   "poisson", "erlang",      "weibull",     "chi_square"};
    EXPECT_EQ(listed, served);
    // Freeing releases the name strings, and destroying then releases the list itself, so the
    // order matters.
    prim_prg_list_free(names);
    prim_prg_list_destroy(names);

    PrgT_List *other = prg_tfile_name_list_get(3);
    // A type without names here still gives a real, empty list that has to be destroyed.
    EXPECT_EQ(prim_prg_list_size(other), 0);
    prim_prg_list_destroy(other);
}

}  // namespace
