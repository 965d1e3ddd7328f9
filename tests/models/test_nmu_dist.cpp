// Distributions: texts parsed into kernel, own and scripted generators with
// the right arguments, means and variances; refused texts; unknown names;
// scripted replay; the free-standing generators; reproducibility.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "nmu_dist_support.h"
#include "util.h"

namespace {

// Runs body in the begin-simulation invocation of a one-module scenario
// whose model directory holds the test data files. With odb set, the
// debugger is on and its lines are collected there.
simk::RunResult run_in_sim(std::function<void()> body, uint64_t seed = 1, std::vector<std::string> *odb = nullptr) {
    // Assigning replaces the hook left by an earlier run, so a test may call this several times.
    // The hook keeps its own copy of body, but whatever body captured by reference must outlive
    // the run.
    tm_hooks()["a"] = [body](TmHookCtx &c) {
        // Later invocations return at once, so body runs once per simulation and its draws and
        // loads are not repeated.
        if (c.invocation != 0) return;
        kt::std_library_reset();
        body();
    };
    std::string text = kt::Scenario().module("a").text();
    // Puts model_dirs in front as the first member: substr(1) drops the opening brace of the
    // scenario text, and the new prefix supplies it again together with the comma. This needs a
    // text that starts with the brace and holds at least one member of its own.
    text = "{\"model_dirs\":[\"" PMSIM_TEST_DATA_DIR "/gdf\"]," + text.substr(1);
    simk::RunOptions o = kt::options_for(text);
    o.seed = seed;
    // The sink keeps the bare pointer, so the caller's vector must live until the run is over.
    // Without odb the options keep their debugger defaults.
    if (odb != nullptr) {
        o.debug = true;
        o.odb_sink = [odb](const std::string &line) { odb->push_back(line); };
    }
    return simk::run(o);
}

// Draws n values in order and so moves on both the state of the handle and the shared generator; a
// second call continues where the first stopped.
std::vector<double> outcomes(NmuT_Dist_Handle *h, int n) {
    std::vector<double> v;
    for (int i = 0; i < n; i++) v.push_back(nmu_dist_outcome(h));
    return v;
}

// The exact fatal lines for a refused text. The text is put between the quotes unchanged, blanks
// included, so a message that trims or shortens it does not match.
std::vector<std::string> invalid_text_lines(const std::string &text) {
    return {"Error loading distribution \"" + text + "\"", "Please check the input string ....."};
}

// Counts occurrences, overlapping ones included, because the search resumes one character after
// each hit. The tests use it to show that a message appears exactly once and not merely somewhere.
size_t count_of(const std::string &haystack, const std::string &needle) {
    size_t n = 0;
    for (size_t pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1)) n++;
    return n;
}

class NmuDist : public kt::KernelTest {};

// ---- texts into generators ----

// Each text must give a handle of the named generator loaded with exactly
// the listed arguments: its outcomes equal those of a reference generator
// loaded with them, drawn from the same generator state.
TEST_F(NmuDist, TextsLoadTheNamedGeneratorWithTheirArguments) {
    // Chooses the reference the outcomes are compared with: a distribution loaded directly from
    // the kernel, or the free-standing Pareto function. It also tells whether kernel_dist must be
    // set.
    enum Kind { Kernel, OwnPareto };
    struct Case {
        const char *text;
        const char *name;
        double a1, a2;
        Kind kind;
        double mean, variance;  // NAN: not in the table of means
    };
    // The moments come from the textbook formulas. Uniform (1, 5) has variance (5 - 1)^2 / 12 =
    // 16/12, erlang of order 2 and mean 6 has 6^2 / 2 = 18, and chi-square with 3 degrees of
    // freedom has 2 * 3 = 6. For normal the second argument is the variance itself, so 0.5 comes
    // back unchanged.
    const std::vector<Case> cases = {
        {"exponential (10)", "exponential", 10.0, 0.0, Kernel, 10.0, 100.0},
        {"uniform (1, 5)", "uniform", 1.0, 5.0, Kernel, 3.0, 16.0 / 12.0},
        {"uniform (2, 4, 9)", "uniform", 2.0, 4.0, Kernel, 3.0, 1.0 / 3.0},  // extra argument ignored
        {"normal(2,0.5)", "normal", 2.0, 0.5, Kernel, 2.0, 0.5},
        {"  constant   ( 7 ) ", "constant", 7.0, 0.0, Kernel, 7.0, 0.0},
        {"exponential", "exponential", 0.0, 0.0, Kernel, 0.0, 0.0},  // missing arguments read 0.0
        {"poisson (4)", "poisson", 4.0, 0.0, Kernel, 4.0, 4.0},
        {"erlang (2, 6)", "erlang", 2.0, 6.0, Kernel, 6.0, 18.0},
        {"chi_square (3)", "chi_square", 3.0, 0.0, Kernel, 3.0, 6.0},
        // Weibull of shape 1 is the exponential of mean = scale.
        {"weibull (1, 2)", "weibull", 1.0, 2.0, Kernel, 2.0, 4.0},
        {"weibull (2, 3)", "weibull", 2.0, 3.0, Kernel, 3.0 * std::tgamma(1.5),
         9.0 * (std::tgamma(2.0) - std::tgamma(1.5) * std::tgamma(1.5))},
        {"pareto (1, 3)", "pareto", 1.0, 3.0, Kernel, NAN, NAN},
        {"lognormal (4, 2)", "lognormal", 4.0, 2.0, Kernel, NAN, NAN},
        {"nmu_pareto (1, 2.5)", "nmu_pareto", 1.0, 2.5, OwnPareto, NAN, NAN},
    };
    auto r = run_in_sim([&] {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.text);
            EXPECT_EQ(nmu_dist_text_valid(c.text), 1);
            NmuT_Dist_Handle *h = nmu_dist_load_from_string(c.text);
            // A failing ASSERT inside the lambda leaves only the lambda: the remaining cases are
            // skipped, but the run goes on and the status check below is still reached.
            ASSERT_NE(h, nullptr);
            EXPECT_STREQ(h->name, c.name);
            EXPECT_EQ(h->arg1, c.a1);
            EXPECT_EQ(h->arg2, c.a2);
            EXPECT_EQ(h->ref_count, 1);
            EXPECT_EQ(h->kernel_dist != nullptr, c.kind == Kernel);
            // NAN compares unequal to everything, itself included, so the marker can only be
            // recognised with isnan.
            if (!std::isnan(c.mean)) {
                EXPECT_NEAR(nmu_dist_mean_compute(h), c.mean, 1e-12);
                EXPECT_NEAR(nmu_dist_variance_compute(h), c.variance, 1e-12);
            }

            // Both sequences start from the same seed, which makes them comparable value by value.
            // The seed is set after the load and the moment calls, so nothing those may draw can
            // shift the sequence.
            simk::rng_seed(77);
            std::vector<double> got = outcomes(h, 6);
            simk::rng_seed(77);
            std::vector<double> expect;
            if (c.kind == Kernel) {
                // The reference is loaded after the reseed, so equality also relies on
                // prim_dist_load taking no random numbers.
                Distribution *ref = prim_dist_load(c.name, c.a1, c.a2);
                ASSERT_NE(ref, nullptr);
                for (int i = 0; i < 6; i++) expect.push_back(prim_dist_outcome(ref));
                prim_dist_unload(ref);
            } else {
                for (int i = 0; i < 6; i++) expect.push_back(nmu_dist_pareto_outcome(c.a1, c.a2));
            }
            // Compared exactly and not within a tolerance: same generator, same arguments and same
            // state must give identical doubles.
            EXPECT_EQ(got, expect);
            nmu_dist_destroy(h);
        }
    });
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
}

TEST_F(NmuDist, ScaledTextsScaleOnlyTheFirstArgument) {
    struct Case {
        const char *text;
        double scale;
        double a1, a2;
    };
    // Uniform (2, 6) scaled by 0.5 becomes (1, 6), not (1, 3): the upper bound stays as written.
    // All products here are exact in binary, which allows EXPECT_EQ.
    const std::vector<Case> cases = {
        {"exponential (10)", 0.5, 5.0, 0.0},
        {"uniform (2, 6)", 0.5, 1.0, 6.0},
        {"normal (3, 4)", 2.0, 6.0, 4.0},
        {"constant (8)", 1.0, 8.0, 0.0},
    };
    auto r = run_in_sim([&] {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.text);
            NmuT_Dist_Handle *h = nmu_dist_scaled_load_from_string(c.text, c.scale);
            EXPECT_EQ(h->arg1, c.a1);
            EXPECT_EQ(h->arg2, c.a2);
            EXPECT_NE(h->kernel_dist, nullptr);
            nmu_dist_destroy(h);
        }
    });
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
}

// Unfilled dialog defaults, "unset", the empty text and a scripted text
// without exactly one file end the simulation naming the whole text.
TEST_F(NmuDist, RefusedTextsEndTheSimulation) {
    struct Case {
        // Selects the load to try: the scaled one with factor 2.0, or the plain one preceded by
        // the validity check.
        const char *text;
        bool scaled;
    };
    // One placeholder is enough to refuse a text, in either position, as "uniform (1, max)" and
    // "erlang (order, 3)" show. Arguments do not rescue "unset", and " ( , ) " counts as empty
    // because it holds nothing but delimiters.
    const std::vector<Case> cases = {
        {"exponential (mean)", false},
        {"normal (2, variance)", false},
        {"uniform (min, max)", false},
        {"uniform (1, max)", false},
        {"erlang (order, 3)", false},
        {"pareto (location, shape)", false},
        {"weibull (shape, 2)", false},
        {"weibull (1, scale)", false},
        {"gamma (2, shape)", false},
        {"unset", false},
        {"unset (3)", false},
        {"", false},
        {" ( , ) ", false},
        {"scripted", false},
        {"scripted (a, b)", false},
        {"binomial (5, success_prob)", true},
        {"exponential (mean)", true},
        {"unset", true},
        {"scripted", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.scaled ? " (scaled)" : ""));
        // Set only after the load call, so it stays false when the load ends the simulation
        // instead of returning. Each case needs a run of its own, since a refused text finishes
        // the run.
        bool returned = false;
        auto r = run_in_sim([&] {
            if (c.scaled) {
                nmu_dist_scaled_load_from_string(c.text, 2.0);
            } else {
                // Has to come before the load, which does not return for these texts.
                EXPECT_EQ(nmu_dist_text_valid(c.text), 0) << "the check refuses what the load refuses";
                nmu_dist_load_from_string(c.text);
            }
            returned = true;
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(returned);
        // Comparing the whole vector also rules out extra fatal lines.
        EXPECT_EQ(r.fatal_lines, invalid_text_lines(c.text));
    }
}

// "success_prob" is a placeholder for the scaled load only: the plain load
// passes it on, and binomial, served by no generator, becomes a constant.
TEST_F(NmuDist, SuccessProbabilityIsRefusedOnlyByTheScaledLoad) {
    // The warning goes to standard error, so the capture must begin before the run.
    testing::internal::CaptureStderr();
    // A start value no correct run yields, so an unexecuted body cannot pass as the expected 5.0.
    double first = -1.0;
    auto r = run_in_sim([&] {
        NmuT_Dist_Handle *h = nmu_dist_load_from_string("binomial (5, success_prob)");
        first = nmu_dist_outcome(h);
        nmu_dist_destroy(h);
    });
    // The capture is ended before the first ASSERT; otherwise a failed status check would leave
    // the test with standard error still redirected.
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    // The constant takes over the first argument, 5. The placeholder does not read as a number and
    // therefore shows up as 0.00 in the warning.
    EXPECT_EQ(first, 5.0);
    EXPECT_NE(err.find("Unable to load specified distribution \"binomial (5.00, 0.00)\"."), std::string::npos) << err;
}

// ---- names no generator serves ----

TEST_F(NmuDist, UnservedNamesBecomeConstantsAfterAWarning) {
    testing::internal::CaptureStderr();
    auto r = run_in_sim([] {
        NmuT_Dist_Handle *bogus = nmu_dist_load_from_string("bogus (3)");
        EXPECT_STREQ(bogus->name, "bogus");
        EXPECT_NE(bogus->kernel_dist, nullptr);
        // Four equal draws show that the replacement is a true constant of the first argument,
        // although the handle keeps the requested name.
        EXPECT_EQ(outcomes(bogus, 4), std::vector<double>(4, 3.0));
        nmu_dist_destroy(bogus);

        // A served name whose arguments the kernel refuses.
        NmuT_Dist_Handle *neg = nmu_dist_load("exponential", -1.0, 0.0);
        EXPECT_EQ(outcomes(neg, 2), std::vector<double>(2, -1.0));
        nmu_dist_destroy(neg);

        // A blank cuts the name: "smoothed" with first argument "pareto".
        NmuT_Dist_Handle *cut = nmu_dist_load_from_string("smoothed pareto (1, 2)");
        EXPECT_STREQ(cut->name, "smoothed");
        // "pareto" does not read as a number and gives 0.0, "1" becomes the second argument and
        // "2" is dropped. The constant is made from the first argument, hence 0.0, and the warning
        // shows (0.00, 1.00).
        EXPECT_EQ(nmu_dist_outcome(cut), 0.0);
        nmu_dist_destroy(cut);

        // Loaded by name, "smoothed pareto" is the own generator: no warning.
        NmuT_Dist_Handle *sp = nmu_dist_load("smoothed pareto", 1.0, 2.0);
        EXPECT_EQ(sp->kernel_dist, nullptr);
        simk::rng_seed(5);
        std::vector<double> got = outcomes(sp, 5);
        // The generator is rewound, then the loop draws one reference value per comparison. The
        // expected value must be evaluated exactly once for each x to stay in step.
        simk::rng_seed(5);
        for (double x : got) EXPECT_EQ(x, nmu_dist_smoothed_pareto_outcome(1.0, 2.0));
        nmu_dist_destroy(sp);

        // Names are kept to 63 characters.
        std::string long_name(80, 'x');
        // 80 characters go in and 63 remain. No generator serves this name either, so the load
        // adds the fourth warning counted at the end.
        NmuT_Dist_Handle *lng = nmu_dist_load(long_name.c_str(), 1.0, 0.0);
        EXPECT_EQ(std::strlen(lng->name), 63u);
        nmu_dist_destroy(lng);
    });
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    // Each line must appear exactly once although several outcomes were drawn from the handles:
    // the warning belongs to the load, not to the draw.
    for (const char *line : {
             "Unable to load specified distribution \"bogus (3.00, 0.00)\".",
             "Loading a \"constant (3.00)\" distribution instead.",
             "Unable to load specified distribution \"exponential (-1.00, 0.00)\".",
             "Loading a \"constant (-1.00)\" distribution instead.",
             "Unable to load specified distribution \"smoothed (0.00, 1.00)\".",
             "Loading a \"constant (0.00)\" distribution instead.",
         })
        EXPECT_EQ(count_of(err, line), 1u) << line << "\n" << err;
    EXPECT_EQ(count_of(err, "Unable to load specified distribution"), 4u) << err;  // three above and the long name
}

// The name nmu_pareto has a generator and draws normally, but the moment functions do not know it.
// They hand back the first argument as mean and the second as variance, each with its own warning,
// and these are not the moments of a Pareto distribution.
TEST_F(NmuDist, MeansOfNamesOutsideTheTableAreTheArguments) {
    testing::internal::CaptureStderr();
    auto r = run_in_sim([] {
        NmuT_Dist_Handle *h = nmu_dist_load("nmu_pareto", 2.0, 3.0);
        EXPECT_EQ(nmu_dist_mean_compute(h), 2.0);
        EXPECT_EQ(nmu_dist_variance_compute(h), 3.0);
        nmu_dist_destroy(h);
    });
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    EXPECT_EQ(count_of(err, "Unknown Distribution: Returning first argument as mean"), 1u) << err;
    EXPECT_EQ(count_of(err, "Unknown Distribution: Returning seconds argument as variance"), 1u) << err;
}

// ---- scripted distributions ----

TEST_F(NmuDist, ScriptedTextsReplayTheFileInACycle) {
    auto r = run_in_sim([] {
        NmuT_Dist_Handle *h = nmu_dist_load_from_string("scripted (nmu_dist_replay)");
        EXPECT_STREQ(h->name, "scripted");
        EXPECT_EQ(h->kernel_dist, nullptr);
        EXPECT_EQ(h->value_count, 3);  // the comment and the blank line are no values
        // Seven draws from three values pass the end twice: the fourth and the seventh draw start
        // again at 0.5.
        EXPECT_EQ(outcomes(h, 7), (std::vector<double>{0.5, 1.25, 2.0, 0.5, 1.25, 2.0, 0.5}));

        // The reader serves any index the caller keeps.
        int index = 2;
        EXPECT_EQ(nmu_dist_scripted_file_outcome(h, &index), 2.0);
        EXPECT_EQ(index, 0);
        EXPECT_EQ(nmu_dist_scripted_file_outcome(h, &index), 0.5);
        EXPECT_EQ(index, 1);
        nmu_dist_destroy(h);

        // The scale does not apply to recorded values.
        NmuT_Dist_Handle *s = nmu_dist_scaled_load_from_string("scripted (nmu_dist_replay)", 10.0);
        // A factor of 10 would turn 0.5 into 5.0 if it were applied. The new handle also begins at
        // the first value, whatever the previous one had replayed.
        EXPECT_EQ(outcomes(s, 4), (std::vector<double>{0.5, 1.25, 2.0, 0.5}));
        nmu_dist_destroy(s);
    });
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
}

// Handles whose file could not be read (or had no values) are returned;
// their first outcome ends the simulation naming the file.
class NmuDistScriptedWithoutValues : public NmuDist {
  protected:
    void TearDown() override {
        nmu_dist_destroy(handle);  // the run ended before the test could
        NmuDist::TearDown();
    }
    // Owned by the fixture because a fatal outcome ends the run before the lambda could free it. A
    // test that destroys the handle itself must reset this to nullptr, or TearDown would destroy
    // it a second time.
    NmuT_Dist_Handle *handle = nullptr;
};

TEST_F(NmuDistScriptedWithoutValues, UnreadableFile) {
    std::vector<std::string> odb;
    // Only loads and draws nothing, so the run must end normally with status 0. The seed is
    // spelled out merely to reach the odb parameter behind it.
    auto r = run_in_sim([this] { handle = nmu_dist_load_from_string("scripted (nmu_dist_missing)"); }, 1, &odb);
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->value_count, 0);
    const std::string text = kt::joined(odb);
    for (const char *line : {
             "Unable to read file: \"nmu_dist_missing\". Please check the name of the file you entered",
             "Use \"zr_manfile -find -m nmu_dist_missing\" to verify that",
             "file is contained in one of the directories in your \"mod_dirs\".",
         })
        EXPECT_EQ(count_of(text, line), 1u) << line << "\n" << text;
    nmu_dist_destroy(handle);
    // Cleared before the next run, which may end before it assigns a new handle.
    handle = nullptr;

    // The second run draws as well, and it is the draw that makes the run fail.
    r = run_in_sim([this] {
        handle = nmu_dist_load_from_file("scripted", "nmu_dist_missing");
        nmu_dist_outcome(handle);
    });
    EXPECT_EQ(r.status, 1);
    // An ASSERT, because the next line reads element 1 and would run past the end of a shorter
    // vector.
    ASSERT_GE(r.fatal_lines.size(), 2u);
    EXPECT_NE(r.fatal_lines[1].find("\"nmu_dist_missing\""), std::string::npos) << kt::joined(r.fatal_lines);
}

// The warning is not a trace: with the debugger off it goes to standard
// output.
TEST_F(NmuDistScriptedWithoutValues, UnreadableFileWarnsWithTheDebuggerOff) {
    testing::internal::CaptureStdout();
    // No odb vector is passed, so run_in_sim leaves the debugger alone and the warning has to be
    // looked for in the captured output.
    auto r = run_in_sim([this] { handle = nmu_dist_load_from_file("scripted", "nmu_dist_missing"); });
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->value_count, 0);
    for (const char *line : {
             "Unable to read file: \"nmu_dist_missing\". Please check the name of the file you entered",
             "Use \"zr_manfile -find -m nmu_dist_missing\" to verify that",
             "file is contained in one of the directories in your \"mod_dirs\".",
         })
        EXPECT_EQ(count_of(out, line), 1u) << line << "\n" << out;
}

TEST_F(NmuDistScriptedWithoutValues, FileWithoutValues) {
    std::vector<std::string> odb;
    auto r = run_in_sim(
        [this] {
            handle = nmu_dist_load_from_string("scripted (nmu_dist_empty)");
            // Ends the simulation: there is no value to replay. The load before it returned a
            // handle, which TearDown releases.
            nmu_dist_outcome(handle);
        },
        1, &odb);
    EXPECT_EQ(r.status, 1);
    ASSERT_GE(r.fatal_lines.size(), 2u);
    EXPECT_NE(r.fatal_lines[1].find("\"nmu_dist_empty\""), std::string::npos) << kt::joined(r.fatal_lines);
    EXPECT_EQ(count_of(kt::joined(odb), "Unable to read file"), 0u);  // the file itself was read
}

// Destroying a handle releases everything its load allocated, the scripted
// values included.
TEST_F(NmuDist, DestroyReleasesWhatTheLoadAllocated) {
    auto r = run_in_sim([] {
        nmu_dist_destroy(nmu_dist_load("constant", 1.0, 0.0));  // fetches the kernel's name list once
        // The baseline is taken after the warm-up load, since blocks that stay allocated after the
        // first load would otherwise look like a leak of the first text.
        const int before = simk::mem_heap_blocks_in_use();
        const char *texts[] = {"exponential (2)", "nmu_pareto (1, 2)", "scripted (nmu_dist_replay)",
                               "scripted (nmu_dist_missing)"};
        // The list covers a kernel generator, an own generator, a script with values and one whose
        // file is missing, as each load allocates different things.
        for (const char *text : texts) {
            NmuT_Dist_Handle *h = nmu_dist_load_from_string(text);
            // Proves that the load allocates at all; without it the check after the destroy could
            // pass with nothing to release.
            EXPECT_GT(simk::mem_heap_blocks_in_use(), before) << text;
            nmu_dist_destroy(h);
            EXPECT_EQ(simk::mem_heap_blocks_in_use(), before) << text;
        }
    });
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
}

// ---- free-standing generators ----

TEST_F(NmuDist, OwnGeneratorsFollowTheirLaws) {
    auto r = run_in_sim([] {
        // Large enough for the tolerances below: the mean of 100000 exponential draws with mean 2
        // has a standard error of about 2 / 316 = 0.006, against an allowed 0.04. The run uses the
        // fixed default seed, so the result does not vary between runs.
        const int n = 100000;
        // Gathers both sums in one pass and gets the variance as the mean of the squares minus the
        // square of the mean. Results go out through pointers because ASSERT needs a function
        // returning void; after a non-finite draw it returns early and leaves mean and var
        // unwritten.
        auto moments = [n](const std::function<double()> &draw, double *mean, double *var, double *min) {
            double s = 0.0, s2 = 0.0;
            *min = INFINITY;
            for (int i = 0; i < n; i++) {
                double x = draw();
                ASSERT_TRUE(std::isfinite(x));
                s += x;
                s2 += x * x;
                *min = std::min(*min, x);
            }
            *mean = s / n;
            *var = s2 / n - *mean * *mean;
        };
        double mean, var, min;

        moments([] { return nmu_dist_exponential_outcome(2.0); }, &mean, &var, &min);
        EXPECT_NEAR(mean, 2.0, 0.04);
        EXPECT_NEAR(var, 4.0, 0.2);
        EXPECT_GT(min, 0.0);

        // Pareto: location 1, shape 3 has mean 1.5; nothing below the location.
        moments([] { return nmu_dist_pareto_outcome(1.0, 3.0); }, &mean, &var, &min);
        // The mean is 3 * 1 / (3 - 1) = 1.5. The variance is left unchecked: at shape 3 the fourth
        // moment is infinite, so a sample variance settles too slowly for a tight bound.
        EXPECT_NEAR(mean, 1.5, 0.02);
        EXPECT_GE(min, 1.0);

        // Here the second argument is the standard deviation, as the square root in the check
        // shows, whereas the normal distribution loaded by name takes a variance.
        moments([] { return nmu_dist_normal_box_mueller_outcome(3.0, 2.0); }, &mean, &var, &min);
        EXPECT_NEAR(mean, 3.0, 0.04);
        EXPECT_NEAR(std::sqrt(var), 2.0, 0.04);

        // Smoothed Pareto: the exponential body covers (0, location] with
        // probability 1 - e^-shape, the tail lies above.
        int body = 0;
        for (int i = 0; i < n; i++) {
            double x = nmu_dist_smoothed_pareto_outcome(1.0, 1.0);
            ASSERT_TRUE(std::isfinite(x));
            ASSERT_GT(x, 0.0);
            // The location itself counts as body. With shape 1 the expected share is 1 - 1/e,
            // about 0.632, and the standard error of the share is about 0.0015.
            if (x <= 1.0) body++;
        }
        EXPECT_NEAR(body / double(n), 1.0 - std::exp(-1.0), 0.01);

        // Only finite and positive draws are required of this variant; mean and var are filled in
        // but not compared with anything.
        for (double shape : {1.5, 2.0, 3.0}) {
            moments([shape] { return nmu_dist_smoothed_pareto_first_outcome(1.0, shape); }, &mean, &var, &min);
            EXPECT_GT(min, 0.0) << shape;
        }

        // A lognormal fitted to mean 4 and variance 2.
        double mu = -1.0, sigma = -1.0;
        // Mean 4 and variance 2 give s2 = ln(1 + 2/16), about 0.118, so sigma is about 0.343 and
        // mu = ln 4 - s2/2 about 1.327. Feeding normal draws with these parameters through the
        // exponential must bring back 4 and 2.
        nmu_dist_lognormal_parameters_get(4.0, 2.0, &mu, &sigma);
        moments(
            [mu, sigma] {
                return nmu_dist_lognormal_from_normal_outcome(nmu_dist_normal_box_mueller_outcome(mu, sigma));
            },
            &mean, &var, &min);
        EXPECT_NEAR(mean, 4.0, 0.03);
        EXPECT_NEAR(var, 2.0, 0.1);
    });
    ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
}

// These functions only compute from their arguments, so this test and the next use plain TEST and
// run no simulation.
TEST(NmuDistParameters, LognormalFit) {
    double mu = -1.0, sigma = -1.0;
    // A mean of zero has no logarithm, so both outputs are set to 0.0 whatever the variance.
    // Starting them at -1.0 shows that they are really written.
    nmu_dist_lognormal_parameters_get(0.0, 5.0, &mu, &sigma);
    EXPECT_EQ(mu, 0.0);
    EXPECT_EQ(sigma, 0.0);
    // Variance e - 1 at mean 1: s2 = 1.
    nmu_dist_lognormal_parameters_get(1.0, std::exp(1.0) - 1.0, &mu, &sigma);
    // s2 = ln(1 + (e - 1) / 1) = 1, so sigma is 1 and mu = ln 1 - 1/2 = -0.5.
    EXPECT_NEAR(sigma, 1.0, 1e-12);
    EXPECT_NEAR(mu, -0.5, 1e-12);
    EXPECT_DOUBLE_EQ(nmu_dist_lognormal_from_normal_outcome(std::log(7.0)), 7.0);
}

TEST(NmuDistParameters, ParameterTexts) {
    struct Case {
        const char *text;
        double a1, a2;
    };
    // Comma, colon, semicolon and blank all separate tokens, and a run of them counts as one
    // separator. A token that does not read still takes its place, so "abc 4" gives (0, 4) and not
    // (4, 0).
    const std::vector<Case> cases = {
        {"3.5, 2", 3.5, 2.0},
        {"1:2;3", 1.0, 2.0},         // third token ignored
        {";; 4 ,, 5e-1", 4.0, 0.5},  // runs of delimiters
        {"abc 4", 0.0, 4.0},         // a token that does not read stays 0.0
        {"7", 7.0, 0.0},
        {"", 0.0, 0.0},
        {" , ", 0.0, 0.0},
    };
    for (const auto &c : cases) {
        // The parser writes into its input, so it gets a writable copy; the + 1 takes the
        // terminating zero along.
        std::vector<char> buf(c.text, c.text + std::strlen(c.text) + 1);
        // Start values no case expects, so an output the parser leaves untouched is noticed even
        // where 0.0 is the answer.
        double a1 = -9.0, a2 = -9.0;
        nmu_dist_parameters_get(buf.data(), &a1, &a2);
        EXPECT_EQ(a1, c.a1) << '"' << c.text << '"';
        EXPECT_EQ(a2, c.a2) << '"' << c.text << '"';
    }
    // An array, not a pointer to a literal, because the first delimiter is overwritten and "1,2"
    // becomes "1".
    char text[] = "1,2";
    nmu_dist_parameters_get(text, nullptr, nullptr);  // outputs may be omitted
    EXPECT_STREQ(text, "1");                          // the text is cut in place
}

// ---- reproducibility ----

std::vector<double> mixed_draws() {
    // Must be called inside a simulation, since it loads distributions. It yields 4 * 20 values
    // from handles and 2 * 20 from free-standing functions, 120 in all, always in the same order.
    std::vector<double> v;
    const char *texts[] = {"exponential (2)", "uniform (0, 10)", "normal (0, 1)", "nmu_pareto (1, 2)"};
    for (const char *text : texts) {
        NmuT_Dist_Handle *h = nmu_dist_load_from_string(text);
        for (double x : outcomes(h, 20)) v.push_back(x);
        nmu_dist_destroy(h);
    }
    // Drawn after the handles from wherever these left the generator, so a change in how many
    // numbers an earlier source consumes would show up here too.
    for (int i = 0; i < 20; i++) v.push_back(nmu_dist_normal_box_mueller_outcome(0.0, 1.0));
    for (int i = 0; i < 20; i++) v.push_back(nmu_dist_smoothed_pareto_outcome(1.0, 1.5));
    return v;
}

TEST_F(NmuDist, SameSeedSameOutcomesInEveryRun) {
    std::vector<double> first, second, other;
    ASSERT_EQ(run_in_sim([&] { first = mixed_draws(); }, 11).status, 0);
    ASSERT_EQ(run_in_sim([&] { second = mixed_draws(); }, 11).status, 0);
    ASSERT_EQ(run_in_sim([&] { other = mixed_draws(); }, 12).status, 0);
    // Guards the comparison below: two empty vectors would also be equal.
    EXPECT_EQ(first.size(), 120u);
    EXPECT_EQ(first, second);
    // Another seed must change the sequence; otherwise the equality above could come from a
    // generator that ignores its seed.
    EXPECT_NE(first, other);
}

}  // namespace
