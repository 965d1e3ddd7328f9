// Transmission data outside the pipeline (prim_td_attach, as link models
// and stage tests prepare packets), the modulation and antenna-pattern
// tables, and the errors they report.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include <unistd.h>

#include "kcore.h"
#include "radio.h"
#include "radio_test_support.h"
#include "util.h"

using namespace kt;

namespace {

class RadioTables : public KernelTest {};

// The lines of the fatal end that `what` raises ("" when it raises none).
std::string fatal_of(const std::function<void()> &what) {
    // Only simk::SimEnd is caught here, so an exception of another type still reaches the test
    // framework. The callers search the returned text for a message; with the "" of a quiet call
    // that search finds nothing, so a fatal end that fails to happen also fails the test.
    try {
        what();
    } catch (const simk::SimEnd &e) {
        return joined(e.lines);
    }
    return "";
}

TEST_F(RadioTables, AttachedSlotsAreSetReadCopiedAndDropped) {
    Packet *pk = prim_pk_create(100);
    prim_td_attach(pk);
    EXPECT_EQ(prim_td_is_set(pk, 13), 0);
    EXPECT_EQ(prim_td_get_dbl(pk, 13), 0.0) << "an unset slot reads 0";
    EXPECT_EQ(prim_td_get_int(pk, 2), 0);
    EXPECT_EQ(prim_td_get_ptr(pk, 44), nullptr);

    int table = 0;
    // Each slot gets a value of one type, and the reads below cross the types on purpose: 2.75 as
    // an integer gives 2, and -7 as a double gives -7.0.
    prim_td_set_dbl(pk, 13, 2.75);
    prim_td_set_int(pk, 2, -7);
    prim_td_set_ptr(pk, 44, &table);
    // The highest valid slot. The range ends just below PRIMC_TD_SLOTS, which the next test uses
    // as its first refused index.
    prim_td_set_dbl(pk, PRIMC_TD_SLOTS - 1, 1.0);
    EXPECT_EQ(prim_td_is_set(pk, 13), 1);
    EXPECT_EQ(prim_td_get_dbl(pk, 13), 2.75);
    EXPECT_EQ(prim_td_get_int(pk, 13), 2) << "a double read as an int is truncated";
    EXPECT_EQ(prim_td_get_dbl(pk, 2), -7.0);
    EXPECT_EQ(prim_td_get_ptr(pk, 44), &table);
    EXPECT_EQ(prim_td_get_int(pk, 44), 0) << "a pointer reads 0 as a number";
    EXPECT_EQ(prim_td_get_ptr(pk, 2), nullptr) << "a number reads NULL as a pointer";

    // The copy is taken while slots 2, 13 and 44 are set. Later writes go to the copy alone, so
    // the original must still read 2.75 in slot 13 and have slot 3 unset, while the copy keeps the
    // -7 it took over.
    Packet *copy = prim_pk_copy(pk);
    prim_td_set_dbl(copy, 13, 9.5);
    prim_td_set_int(copy, 3, 1);
    EXPECT_EQ(prim_td_get_dbl(pk, 13), 2.75) << "the copy has slots of its own";
    EXPECT_EQ(prim_td_is_set(pk, 3), 0);
    EXPECT_EQ(prim_td_get_int(copy, 2), -7);

    prim_td_attach(pk);  // drops what it had
    EXPECT_EQ(prim_td_is_set(pk, 2), 0);
    EXPECT_EQ(prim_td_is_set(pk, 44), 0);
    // Attaching afresh to the original must not disturb the copy, which still holds the 9.5
    // written to it.
    EXPECT_EQ(prim_td_get_dbl(copy, 13), 9.5);
    prim_pk_destroy(pk);
    prim_pk_destroy(copy);  // the sanitizer build sees both blocks freed once
}

TEST_F(RadioTables, BadSlotAccessEndsTheRunWithItsReason) {
    Packet *plain = prim_pk_create(8);
    Packet *with = prim_pk_create(8);
    prim_td_attach(with);
    struct Case {
        const char *what;
        std::function<void()> access;
        std::string expected;
    };
    // The accesses capture `with` and `plain` by reference and run only in the loop below, so both
    // packets must stay alive until that loop is done.
    const Case cases[] = {
        {"slot above the range", [&] { prim_td_get_dbl(with, PRIMC_TD_SLOTS); }, "slot 70 of packet"},
        {"negative slot", [&] { prim_td_set_int(with, -1, 0); }, "prim_td_set_int: slot -1"},
        {"packet without data", [&] { prim_td_get_int(plain, 4); }, "has no transmission data"},
        {"NULL packet", [&] { prim_td_is_set(nullptr, 4); }, "prim_td_is_set: NULL packet"},
    };
    for (const Case &c : cases) {
        const std::string lines = fatal_of(c.access);
        EXPECT_NE(lines.find(c.expected), std::string::npos) << c.what << ": " << lines;
    }
    // The refused accesses left both packets with the test, which still has to destroy them.
    prim_pk_destroy(plain);
    prim_pk_destroy(with);

    // In a run, the run ends with that message.
    tm_hooks()["mac"] = [](TmHookCtx &) {
        Packet *pk = prim_pk_create(8);
        prim_subq_pk_insert(0, pk, PRGC_LISTPOS_TAIL);  // released by the kernel when the run ends
        prim_td_get_dbl(pk, 4);
    };
    RadioNet net;
    net.nodes = {""};
    auto r = run_text(net.text());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(joined(r.fatal_lines).find("prim_td_get_dbl"), std::string::npos) << joined(r.fatal_lines);
}

TEST_F(RadioTables, ModulationsGiveTheirBitErrorRates) {
    const void *bpsk = prim_tbl_mod_find("bpsk");
    ASSERT_NE(bpsk, nullptr);
    EXPECT_EQ(prim_tbl_mod_find("bpsk"), bpsk) << "one name, one pointer";
    EXPECT_EQ(prim_tbl_mod_find("fsk"), nullptr);
    EXPECT_EQ(prim_tbl_mod_find(nullptr), nullptr);
    struct Case {
        const char *modulation;
        double snr_db, ber;
    };
    const double inf = HUGE_VAL, nan = std::nan("");
    // A ratio in dB becomes 10^(dB/10) before the formula applies: 0 dB is 1, so bpsk gives 0.5 *
    // erfc(1) = 0.0786496, and 3 dB is about 1.995. Minus infinity is a ratio of 0 and gives 0.5.
    // NaN is expected to count as the worst case, 0.5, rather than spread into the result, except
    // for "none", which gives 0 whatever the ratio.
    const Case cases[] = {
        {"bpsk", 0.0, 0.0786496},
        {"qpsk", 0.0, 0.0786496},
        {"dpsk", 0.0, 0.5 * std::exp(-1.0)},
        {"bpsk", 10.0, 0.5 * std::erfc(std::sqrt(10.0))},
        {"dpsk", 3.0, 0.5 * std::exp(-std::pow(10.0, 0.3))},
        {"none", 0.0, 0.0},
        {"none", -inf, 0.0},
        {"none", nan, 0.0},
        {"bpsk", -inf, 0.5},
        {"bpsk", nan, 0.5},
        {"dpsk", nan, 0.5},
        {"bpsk", inf, 0.0},
        {"dpsk", inf, 0.0},
    };
    // The tolerance of 5e-8 is half a unit in the last digit of the literal 0.0786496, the least
    // precise of the expected values.
    for (const Case &c : cases)
        EXPECT_NEAR(prim_tbl_mod_ber(prim_tbl_mod_find(c.modulation), c.snr_db), c.ber, 5e-8)
            << c.modulation << " at " << c.snr_db << " dB";
    // The address of an ordinary int stands for a pointer that prim_tbl_mod_find never returned.
    // The call must end with a message naming the function.
    int not_a_table = 0;
    EXPECT_NE(fatal_of([&] { prim_tbl_mod_ber(&not_a_table, 0.0); }).find("prim_tbl_mod_ber"), std::string::npos);
}

// A pattern of three phi by three theta values in a model directory of
// its own.
class RadioPatterns : public RadioTables {
  protected:
    void SetUp() override {
        RadioTables::SetUp();
        // The process id keeps test processes that run at the same time out of each other's
        // directory. Tests within one process share the name, which is why TearDown removes the
        // directory.
        dir = std::filesystem::temp_directory_path() / ("pmsim_patterns_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        // Gains by phi: 10 at phi 0 for each theta; -20, 0, -20 at phi 90 for theta -180, 0, 180;
        // and -30 throughout phi 180. The expected gains in the tests below are worked out from
        // these nine points.
        write("dish",
              "# phi theta gain\n0 -180 10\n0 0 10\n0 180 10\n90 -180 -20\n90 0 0\n90 180 -20\n"
              "180 -180 -30\n180 0 -30\n180 180 -30\n");
        simk::env_set_mod_dirs({dir.string()});
        simk::radio_tables_begin_run();
    }
    void TearDown() override {
        // The steps of SetUp are undone in reverse order, with the base class last.
        simk::radio_tables_begin_run();
        simk::env_set_mod_dirs({});
        std::filesystem::remove_all(dir);
        RadioTables::TearDown();
    }
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before a lookup can read it.
    void write(const std::string &name, const std::string &text) { std::ofstream(dir / (name + ".gdf")) << text; }
    std::filesystem::path dir;
};

TEST_F(RadioPatterns, GainsAtAndBetweenGridPoints) {
    const void *dish = prim_tbl_pat_find("dish");
    ASSERT_NE(dish, nullptr);
    EXPECT_EQ(prim_tbl_pat_find("dish"), dish) << "one name, one pointer";
    EXPECT_EQ(prim_tbl_pat_find("no_such_pattern"), nullptr);
    struct Case {
        double phi, theta, gain;
    };
    // Gains are interpolated linearly in theta, then in phi. For phi 22.5, theta 45: the phi 0 row
    // gives 10, the phi 90 row gives a quarter of the way from 0 to -20, which is -5, and a
    // quarter of the way from 10 to -5 is 6.25.
    const Case cases[] = {
        {90.0, 0.0, 0.0},                            // a grid point
        {0.0, 77.0, 10.0},                           // on the axis every azimuth has the axis's gain
        {45.0, 0.0, 5.0},                            // halfway between two phi values
        {90.0, 90.0, -10.0},                         // halfway between two theta values
        {45.0, 90.0, 0.0},                           // between four points: 10 and -10
        {22.5, 45.0, 6.25},                          // 10 and -5, a quarter of the way
        {135.0, 0.0, -15.0},   {200.0, 0.0, -30.0},  // phi clamped to 180
        {90.0, 270.0, -10.0},                        // theta 270 is -90
        {90.0, -540.0, -20.0},                       // and -540 is -180
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(prim_tbl_pat_gain(dish, c.phi, c.theta), c.gain) << c.phi << ", " << c.theta;
    EXPECT_NE(fatal_of([] { prim_tbl_pat_gain(nullptr, 0.0, 0.0); }).find("prim_tbl_pat_gain"), std::string::npos);
}

TEST_F(RadioPatterns, MalformedFilesAreNamedWithTheirFault) {
    struct Case {
        const char *name, *text, *expected;
    };
    // In "hole" the file names three phi and two theta values, so a full grid has 6 points, but
    // the one at 90, 180 is absent. In "twice" the point 0, 180 appears with two different gains.
    // "short_phi" is a complete grid that stops at phi 90.
    const Case cases[] = {
        {"two_numbers", "0 -180 1\n0 180\n", "data line 2"},
        {"words", "0 -180 one\n", "expected three numbers"},
        {"short_phi", "0 -180 1\n0 180 1\n90 -180 1\n90 180 1\n", "phi must run from 0 to 180"},
        {"hole", "0 -180 1\n0 180 1\n90 -180 1\n180 -180 1\n180 180 1\n", "needs 6 points, the file has 5"},
        {"twice", "0 -180 1\n0 180 1\n0 180 2\n180 -180 1\n180 180 1\n", "given twice"},
    };
    for (const Case &c : cases) {
        write(c.name, c.text);
        const std::string lines = fatal_of([&] { prim_tbl_pat_find(c.name); });
        EXPECT_NE(lines.find(std::string(c.name) + ".gdf is malformed"), std::string::npos) << c.name << ": " << lines;
        EXPECT_NE(lines.find(c.expected), std::string::npos) << c.name << ": " << lines;
    }
}

// A transceiver's pattern is read when the run starts: the kernel puts it
// into slot 57 (transmitter) and 60 (receiver, none here: unset).
TEST_F(RadioPatterns, ANamedPatternReachesTheSlotsAndAMissingOneStopsTheRun) {
    tm_hooks()["mac"] = [](TmHookCtx &c) {
        // The hook runs on both nodes and may be invoked again, so the condition lets just one
        // frame out, from the first invocation on n1. The journal check below expects exactly one
        // gain line.
        if (c.invocation == 0 && node_name() == "n1") prim_pk_send(radio_frame(1), 0);
    };
    tm_radio_hooks().stage["tagain"] = [](Packet *pk) {
        // Comparing pointers is enough because one pattern name gives one pointer.
        EXPECT_EQ(prim_td_get_ptr(pk, 57), prim_tbl_pat_find("dish"));
        EXPECT_EQ(prim_td_is_set(pk, 60), 0);
        char buf[32];
        std::snprintf(buf, sizeof buf, "antenna gain %.3g", prim_td_get_dbl(pk, 58));
        note(buf);
    };
    RadioNet net;
    net.top = "\"model_dirs\": [\"" + dir.string() + "\"]";
    net.nodes = {"", R"("geo_z": 300.0)"};
    net.tx_attrs = R"("antenna pattern": "dish")";
    auto r = run_text(net.text());
    ASSERT_EQ(r.status, 0) << r.error << joined(r.fatal_lines);
    EXPECT_EQ(joined(lines_with("antenna gain")), "antenna gain -20\n") << "the pattern's gain at phi 90, theta 180";

    // The second run must start from an empty journal, or the last check could not tell that no
    // stage ran.
    tm_reset();
    // Looked up directly, an unknown pattern is just NULL. Named by a transmitter it must end the
    // run, with a message that gives the transmitter, the attribute and the file looked for.
    net.tx_attrs = R"("antenna pattern": "horn")";
    r = run_text(net.text());
    EXPECT_EQ(r.status, 1);
    const std::string lines = joined(r.fatal_lines);
    for (const char *e : {"Radio transmitter lan.n1.tx", "\"antenna pattern\"", "horn.gdf"})
        EXPECT_NE(lines.find(e), std::string::npos) << e << " in: " << lines;
    EXPECT_TRUE(tm_journal().empty()) << "no stage ran";
}

}  // namespace
