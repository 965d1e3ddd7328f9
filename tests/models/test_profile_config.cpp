// The profile configuration: what profile_config publishes from its
// module's "Profile Specification" (read by a probe at its third zero-delay
// self interrupt, when the profiles exist whatever the module order), the
// warnings it logs, the runs it ends and what they say, and the shipped
// scenario scenarios/app_profiles.json.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "kernel_test_support.h"
#include "nmu_data_def.h"
#include "nmu_dist_support.h"
#include "profile_config.h"
#include "results_query.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;
using Lines = std::vector<std::string>;

class ProfileConfig : public mt::FreshLibrary {
  protected:
    void TearDown() override {
        std::remove(results.c_str());
        mt::FreshLibrary::TearDown();
    }
    const std::string results =
        (std::filesystem::temp_directory_path() / ("pmsim-profile-config-" + std::to_string(getpid()) + ".sqlite"))
            .string();
};

// The two applications every scenario here defines.
const char *const kApplications = R"J({"Application Definitions": [
    {"Name": "Ftp Light", "Description": [{"Ftp": [{"Inter-Request Time": "constant (20)", "File Size": "constant (10000)"}]}]},
    {"Name": "Web", "Description": [{"Http": [{"Page Interarrival Time": "constant (60)"}]}]}]})J";

// One node: the module "apps" (application_config, attributes apps), the
// module "config" (profile_config, attributes config) and the probe
// (tm_hook), in that order or with "config" first.
struct ProfileScenario {
    std::string config;  // the attributes of "config", JSON
    std::string apps = kApplications;
    bool config_first = false;
    std::string text() const {
        const std::string apps_module =
            R"J({"name": "apps", "process model": "application_config", "attributes": )J" + apps + "}";
        const std::string config_module =
            R"J({"name": "config", "process model": "profile_config", "attributes": )J" + config + "}";
        const std::string modules =
            config_first ? config_module + ", " + apps_module : apps_module + ", " + config_module;
        return R"J({"name": "t", "model_dirs": [")J" PMSIM_TEST_DATA_DIR
               R"J(/gdf"], "include": ["models/applications.json"], "attributes": {"duration": 10.0},
                 "node_models": {"nm": {"modules": [)J" +
               modules + R"J(, {"name": "probe", "process model": "tm_hook"}]}},
                 "nodes": [{"name": "node", "model": "nm"}]})J";
    }
};

// The attributes of "config" with the rows of "Profile Specification".
std::string profiles(const std::string &rows) { return R"J({"Profile Specification": )J" + rows + "}"; }

// Runs the scenario (its results into results); the probe calls inspect at
// its third zero-delay self interrupt, when the profiles are published.
simk::RunResult run_probed(const std::string &scenario_text, const std::function<void()> &inspect,
                           const std::string &results) {
    return mt::run_with_probe(
        scenario_text, 3, [] {}, inspect, results);
}

// The texts of the run's entries under "Application", in order, each
// checked to be of class "Setup", owner owner and at time 0.
Lines application_entries(const std::string &results, const std::string &owner) {
    Lines texts;
    for (const auto &row :
         kt::results_query(results, "SELECT class, owner, time, text FROM log WHERE subject = 'Application'")) {
        EXPECT_EQ(row[0], "Setup");
        EXPECT_EQ(row[1], owner);
        EXPECT_EQ(std::stod(row[2]), 0.0);
        texts.push_back(row[3]);
    }
    return texts;
}

// Each entry begins with its opening, in order.
void expect_openings(const Lines &entries, const Lines &openings) {
    ASSERT_EQ(entries.size(), openings.size()) << kt::joined(entries);
    for (size_t i = 0; i < entries.size(); i++)
        EXPECT_EQ(entries[i].rfind(openings[i], 0), 0u) << "entry " << i << ":\n" << entries[i];
}

// The openings of the four warnings, as the application log writes them.
std::string serial_ordered(const std::string &profile, const std::string &app) {
    return "WARNING(S):\n All applications defined below '" + app + "' application\n in profile '" + profile +
           "' in profile configuration utility\n will never start.";
}
std::string serial_random(const std::string &profile) {
    return "WARNING(S):\n Some applications defined in profile '" + profile +
           "' in profile\n configuration utility will never start.";
}
std::string missing(const std::string &profile, const std::string &app) {
    return "WARNING(S):\n Application '" + app + "' in profile '" + profile + "' is unknown.";
}
std::string repetition_ignored(const std::string &profile) {
    return "WARNING(S):\n The profile '" + profile +
           "' defined in profile configuration\n object will not repeat although its repeatability\n is set to "
           "'Unlimited'.";
}

// The four lines that end a run for an endless concurrent repetition.
Lines endless(const std::string &what) {
    return {"Configuration error in 'Profile Configuration' object",
            what + " is set to repeat itself concurrently for an",
            "unlimited number of times with an inter-repetition of zero", "This would lead to an unfinite loop."};
}

// ---- reading what was published ----

GnaT_Profile_Desc *profile_of(const char *name) {
    auto *p = static_cast<GnaT_Profile_Desc *>(nmu_data_def_entry_access(GnaC_Profile_Descriptions_Category, name));
    EXPECT_NE(p, nullptr) << name << " is not published";
    if (p != nullptr) {
        EXPECT_STREQ(p->name, name);
    }
    return p;
}

GnaT_App_Desc *app_of(const char *name) {
    return static_cast<GnaT_App_Desc *>(nmu_data_def_entry_access(GnaC_App_Descriptions_Category, name));
}

// The outcome of a constant distribution (NaN when there is none).
double constant(NmuT_Dist_Handle *dist) {
    EXPECT_NE(dist, nullptr);
    return dist != nullptr ? nmu_dist_outcome(dist) : std::nan("");
}

// What a published profile row holds: the application's name (nullptr for
// none) and the constants of its distributions, -1 for NULL.
struct RowSeen {
    const char *application;
    double start_time_offset, duration, inter_repetition_time, number_of_repetitions;
    int repetition_pattern;
};
constexpr double kNull = -1.0;

double value_of(NmuT_Dist_Handle *dist) { return dist == nullptr ? kNull : nmu_dist_outcome(dist); }

void expect_row(const GnaT_Profile_App_Row &row, const RowSeen &seen) {
    if (seen.application == nullptr) {
        EXPECT_EQ(row.application, nullptr);
    } else {
        EXPECT_EQ(row.application, app_of(seen.application)) << seen.application;
    }
    EXPECT_EQ(value_of(row.start_time_offset), seen.start_time_offset);
    EXPECT_EQ(value_of(row.duration), seen.duration);
    EXPECT_EQ(value_of(row.inter_repetition_time), seen.inter_repetition_time);
    EXPECT_EQ(value_of(row.number_of_repetitions), seen.number_of_repetitions);
    EXPECT_EQ(row.repetition_pattern, seen.repetition_pattern);
}

// The rows of a profile, as seen.
void expect_rows(const GnaT_Profile_Desc *p, const std::vector<RowSeen> &rows) {
    ASSERT_EQ(p->application_row_count, (int)rows.size()) << p->name;
    if (rows.empty()) {
        EXPECT_EQ(p->application_rows, nullptr) << "no array without rows";
        return;
    }
    ASSERT_NE(p->application_rows, nullptr);
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE("row " + std::to_string(i));
        expect_row(p->application_rows[i], rows[i]);
    }
}

// ---- publishing ----

// Every field as given, and the special texts as NULL: a row of "Web"
// (found in either module order, so profile_config parses after
// application_config), a "None" row with every field, the schema's
// defaults ("None" repetitions draw 0 every time).
TEST_F(ProfileConfig, EveryFieldIsPublishedAsGiven) {
    for (bool config_first : {false, true}) {
        SCOPED_TRACE(config_first ? "profile_config first" : "application_config first");
        ProfileScenario s;
        s.config_first = config_first;
        s.config = profiles(R"J([
            {"Profile Name": "Full", "Operation Mode": 1, "Start Time": "constant (7)", "Duration": "constant (50)",
             "Repeatability": [{"Inter-repetition Time": "constant (30)", "Number of Repetitions": "constant (3)", "Repetition Pattern": 1}],
             "Applications": [
               {"Name": "Web", "Start Time Offset": "constant (2)", "Duration": "constant (4)",
                "Repeatability": [{"Inter-repetition Time": "constant (6)", "Number of Repetitions": "constant (2)", "Repetition Pattern": 1}]},
               {"Name": "None", "Start Time Offset": "Never", "Duration": "constant (8)",
                "Repeatability": [{"Inter-repetition Time": "constant (9)", "Number of Repetitions": "Unlimited"}]}]},
            {"Profile Name": "Defaults", "Applications": [{"Name": "Ftp Light", "Duration": "constant (1)"}]},
            {"Profile Name": "Empty", "Duration": "constant (5)", "Repeatability": [{"Number of Repetitions": "Unlimited"}]}])J");
        const simk::RunResult r = run_probed(
            s.text(),
            [] {
                if (GnaT_Profile_Desc *p = profile_of("Full")) {
                    EXPECT_EQ(p->operation_mode, 1);
                    EXPECT_EQ(constant(p->start_time), 7.0);
                    EXPECT_EQ(constant(p->duration), 50.0);
                    EXPECT_EQ(constant(p->inter_repetition_time), 30.0);
                    EXPECT_EQ(constant(p->number_of_repetitions), 3.0);
                    EXPECT_EQ(p->repetition_pattern, 1);
                    expect_rows(p, {{"Web", 2.0, 4.0, 6.0, 2.0, 1}, {nullptr, kNull, 8.0, 9.0, kNull, 0}});
                }
                if (GnaT_Profile_Desc *p = profile_of("Defaults")) {
                    EXPECT_EQ(p->operation_mode, 2);
                    EXPECT_EQ(constant(p->start_time), 10.0);
                    EXPECT_EQ(p->duration, nullptr) << "End of Simulation";
                    EXPECT_EQ(constant(p->inter_repetition_time), 300.0);
                    EXPECT_EQ(p->repetition_pattern, 0);
                    ASSERT_NE(p->number_of_repetitions, nullptr);
                    for (int i = 0; i < 10; i++) EXPECT_EQ(nmu_dist_outcome(p->number_of_repetitions), 0.0);
                    expect_rows(p, {{"Ftp Light", 5.0, 1.0, 300.0, 0.0, 0}});
                    ASSERT_NE(p->application_rows[0].number_of_repetitions, nullptr);
                    for (int i = 0; i < 10; i++)
                        EXPECT_EQ(nmu_dist_outcome(p->application_rows[0].number_of_repetitions), 0.0);
                }
                if (GnaT_Profile_Desc *p = profile_of("Empty")) {
                    EXPECT_EQ(p->number_of_repetitions, nullptr) << "Unlimited";
                    expect_rows(p, {});
                }
                void *my_objid = nullptr;
                prim_ima_obj_svar_get(kt::mod("config"), "my_objid", &my_objid);
                ASSERT_NE(my_objid, nullptr);
                EXPECT_EQ(*static_cast<Objid *>(my_objid), kt::mod("config"));
            },
            results);
        EXPECT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
        expect_openings(application_entries(results, "node.config"), {});
    }
}

// A later profile of a name replaces the earlier; both profiles are
// freed at the end (the fixture's count).
TEST_F(ProfileConfig, TheLaterOfTwoProfilesOfOneNameIsPublished) {
    ProfileScenario s;
    s.config = profiles(R"J([{"Profile Name": "Twin", "Start Time": "constant (1)"},
                              {"Profile Name": "Other"},
                              {"Profile Name": "Twin", "Start Time": "constant (2)"}])J");
    const simk::RunResult r = run_probed(
        s.text(),
        [] {
            if (GnaT_Profile_Desc *p = profile_of("Twin")) {
                EXPECT_EQ(constant(p->start_time), 2.0);
            }
            profile_of("Other");
        },
        results);
    EXPECT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
}

// ---- warnings ----

struct WarningCase {
    const char *what;
    std::string rows;  // "Profile Specification"
    Lines openings;    // the entries under "Application", in order
    std::function<void()> inspect = [] {};
};

// Each case logs exactly its warnings, in order, and publishes its
// profile.
TEST_F(ProfileConfig, WarningsNameTheRowsThatCannotRunAsConfigured) {
    const std::vector<WarningCase> cases = {
        {"serial ordered: End of Profile in rows 1 and 2 of three warns, in row 3 not",
         R"J([{"Profile Name": "P", "Operation Mode": 1, "Applications": [
              {"Name": "Web"}, {"Name": "Ftp Light"}, {"Name": "Web"}]}])J",
         {serial_ordered("P", "Web"), serial_ordered("P", "Ftp Light")}},
        {"serial ordered: a duration in row 1, End of Profile in rows 2 and 3",
         R"J([{"Profile Name": "P", "Operation Mode": 1, "Applications": [
              {"Name": "Web", "Duration": "constant (3)"}, {"Name": "Ftp Light"}, {"Name": "Web"}]}])J",
         {serial_ordered("P", "Ftp Light")}},
        {"serial ordered: an unknown last row still counts, so the row before it warns",
         R"J([{"Profile Name": "P", "Operation Mode": 1, "Applications": [{"Name": "Web"}, {"Name": "Mail"}]}])J",
         {serial_ordered("P", "Web"), missing("P", "Mail")},
         [] {
             if (GnaT_Profile_Desc *p = profile_of("P"))
                 expect_rows(p, {{"Web", 5.0, kNull, 300.0, 0.0, 0}, {nullptr, kNull, kNull, kNull, kNull, 0}});
         }},
        {"serial random with one row never warns",
         R"J([{"Profile Name": "P", "Operation Mode": 0, "Applications": [{"Name": "Web"}]}])J",
         {}},
        {"serial random with two rows warns for the row that lasts to the end",
         R"J([{"Profile Name": "R", "Operation Mode": 0, "Applications": [
              {"Name": "Web", "Duration": "constant (3)"}, {"Name": "Ftp Light"}]}])J",
         {serial_random("R")}},
        {"simultaneous rows never warn",
         R"J([{"Profile Name": "P", "Operation Mode": 2, "Applications": [{"Name": "Web"}, {"Name": "Ftp Light"}]}])J",
         {}},
        {"Unlimited with End of Simulation: one repetition warning, no repeat",
         R"J([{"Profile Name": "Always", "Duration": "End of Simulation",
               "Repeatability": [{"Number of Repetitions": "Unlimited"}]}])J",
         {repetition_ignored("Always")},
         [] {
             if (GnaT_Profile_Desc *p = profile_of("Always")) {
                 EXPECT_EQ(p->duration, nullptr);
                 EXPECT_EQ(p->number_of_repetitions, nullptr);
             }
         }},
        {"Unlimited with a duration repeats without a warning",
         R"J([{"Profile Name": "Often", "Duration": "constant (60)",
               "Repeatability": [{"Number of Repetitions": "Unlimited"}]}])J",
         {}},
        {"an unknown name: one warning, a row with only its NULL application, counted",
         R"J([{"Profile Name": "P", "Applications": [{"Name": "Nowhere", "Duration": "constant (3)"}, {"Name": "Web"}]}])J",
         {missing("P", "Nowhere")},
         [] {
             if (GnaT_Profile_Desc *p = profile_of("P"))
                 expect_rows(p, {{nullptr, kNull, kNull, kNull, kNull, 0}, {"Web", 5.0, kNull, 300.0, 0.0, 0}});
         }},
    };
    for (const WarningCase &c : cases) {
        SCOPED_TRACE(c.what);
        ProfileScenario s;
        s.config = profiles(c.rows);
        const simk::RunResult r = run_probed(s.text(), c.inspect, results);
        EXPECT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
        expect_openings(application_entries(results, "node.config"), c.openings);
    }
}

// ---- endless concurrent repetition ----

struct LoopCase {
    const char *what;
    std::string profile_interval;  // the profile's "Inter-repetition Time"
    int profile_pattern;
    const char *profile_repetitions;
    std::string row;  // the profile's one application row
    Lines fatal;      // the lines the run ends with; none: it runs on
};

// A zero inter-repetition time under concurrent, unlimited repetition ends
// the run at time 0 with the four lines, at the profile's level (the text
// "constant (0)", or a distribution of another spelling that draws only 0)
// and at a row's; a distribution that may draw more than 0, a scripted
// one (its file decides), a serial pattern, a limited number and a row
// that never runs ("None") pass.
TEST_F(ProfileConfig, EndlessConcurrentRepetitionEndsTheRun) {
    const std::string web = R"J({"Name": "Web", "Duration": "constant (3)"})J";
    auto row = [](const char *name, const char *interval, const char *repetitions, int pattern) {
        return std::string(R"J({"Name": ")J") + name + R"J(", "Duration": "constant (3)", "Repeatability": [{
               "Inter-repetition Time": ")J" +
               interval + R"J(", "Number of Repetitions": ")J" + repetitions + R"J(", "Repetition Pattern": )J" +
               std::to_string(pattern) + "}]}";
    };
    const Lines profile_loop = endless("Profile 'Loop'");
    const Lines row_loop = endless("Application 'Web' in profile 'Loop'");
    const std::vector<LoopCase> cases = {
        {"the text constant (0)", "constant (0)", 1, "Unlimited", web, profile_loop},
        {"constant(0.0)", "constant(0.0)", 1, "Unlimited", web, profile_loop},
        {"constant (0.0)", "constant (0.0)", 1, "Unlimited", web, profile_loop},
        {"uniform (0, 0)", "uniform (0, 0)", 1, "Unlimited", web, profile_loop},
        {"exponential (5)", "exponential (5)", 1, "Unlimited", web, {}},
        {"uniform (0, 1)", "uniform (0, 1)", 1, "Unlimited", web, {}},
        {"scripted zeros", "scripted (gna_profile_zeros)", 1, "Unlimited", web, {}},
        {"serial pattern", "constant (0)", 0, "Unlimited", web, {}},
        {"a limited number", "constant (0)", 1, "constant (1000)", web, {}},
        {"a row: constant (0)", "constant (300)", 1, "None", row("Web", "constant (0)", "Unlimited", 1), row_loop},
        {"a row: uniform (0, 0)", "constant (300)", 1, "None", row("Web", "uniform (0, 0)", "Unlimited", 1), row_loop},
        {"a row: exponential (5)", "constant (300)", 1, "None", row("Web", "exponential (5)", "Unlimited", 1), {}},
        {"a row: serial pattern", "constant (300)", 1, "None", row("Web", "constant (0)", "Unlimited", 0), {}},
        {"a row: a limited number", "constant (300)", 1, "None", row("Web", "constant (0)", "constant (4)", 1), {}},
        {"a row that never runs", "constant (300)", 1, "None", row("None", "constant (0)", "Unlimited", 1), {}},
    };
    for (const LoopCase &c : cases) {
        SCOPED_TRACE(c.what);
        ProfileScenario s;
        s.config = profiles(R"J([{"Profile Name": "Loop", "Duration": "constant (60)", "Repeatability": [{
              "Inter-repetition Time": ")J" +
                            c.profile_interval + R"J(", "Number of Repetitions": ")J" + c.profile_repetitions +
                            R"J(", "Repetition Pattern": )J" + std::to_string(c.profile_pattern) +
                            R"J(}], "Applications": [)J" + c.row + "]}]");
        const simk::RunResult r = run_probed(
            s.text(), [] { profile_of("Loop"); }, results);
        if (c.fatal.empty()) {
            EXPECT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.fatal_lines, c.fatal);
            EXPECT_EQ(r.end_time, 0.0);
        }
    }
}

// The repetition warning is written before the profile is refused.
TEST_F(ProfileConfig, TheRepetitionWarningComesBeforeTheRefusal) {
    ProfileScenario s;
    s.config = profiles(R"J([{"Profile Name": "Loop", "Repeatability": [{
        "Inter-repetition Time": "constant (0)", "Number of Repetitions": "Unlimited", "Repetition Pattern": 1}]}])J");
    const simk::RunResult r = run_probed(
        s.text(), [] {}, results);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.fatal_lines, endless("Profile 'Loop'"));
    expect_openings(application_entries(results, "node.config"), {repetition_ignored("Loop")});
}

// ---- bad input ----

// A module written without the schema that lacks what a profile needs ends
// the run with one line naming it; so does a name that fills the buffer.
TEST_F(ProfileConfig, AttributesThatCannotBeReadEndTheRunWithOneLine) {
    struct Case {
        const char *what;
        std::string rows;
        std::string line;
    };
    const std::string long_name(GnaC_Profile_Config_Text_Max + 1, 'p');
    const std::vector<Case> cases = {
        {"a profile without \"Repeatability\" rows", R"J([{"Profile Name": "P", "Repeatability": []}])J",
         "Profile 'P': attribute \"Repeatability\" of \"Profile Specification\" cannot be read."},
        {"a profile name of 1023 characters", R"J([{"Profile Name": ")J" + long_name + R"J("}])J",
         "Attribute \"Profile Name\" of \"node\" is longer than 1022 characters."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ProfileScenario s;
        s.config = profiles(c.rows);
        const simk::RunResult r = run_probed(
            s.text(), [] { ADD_FAILURE() << "the run went on"; }, results);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.fatal_lines, Lines{c.line});
    }
}

// ---- the run's state ----

// Every profile a run makes is freed at its end: repeated runs that
// publish, replace and end in the middle of a row leave no more in use
// after each than before the first.
TEST_F(ProfileConfig, MemoryStaysFlatOverRepeatedRuns) {
    ProfileScenario published;
    published.config = profiles(R"J([{"Profile Name": "A", "Applications": [{"Name": "Web"}, {"Name": "Gone"}]},
                                     {"Profile Name": "A", "Duration": "constant (9)"}])J");
    ProfileScenario ended;
    ended.config = profiles(R"J([{"Profile Name": "A", "Applications": [{"Name": "Web", "Repeatability": [{
        "Inter-repetition Time": "constant (0)", "Number of Repetitions": "Unlimited", "Repetition Pattern": 1}]}]}])J");
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(run_probed(
                      published.text(), [] {}, "")
                      .status,
                  0);
        EXPECT_EQ(run_probed(
                      ended.text(), [] {}, "")
                      .status,
                  1);
        kt::expect_none_left(before);
    }
}

// ---- the shipped scenario ----

nlohmann::json shipped_scenario() {
    std::ifstream in(PMSIM_SOURCE_DIR "/scenarios/app_profiles.json");
    return nlohmann::json::parse(in);
}

// The shipped scenario's profiles as published, against values worked out
// from its rows and the schema's defaults: start time 10, inter-repetition
// time 300, no repetitions (0), serial repetition; rows starting 5 after
// the profile, with the profile's repeatability.
TEST_F(ProfileConfig, TheShippedProfilesArePublishedAsWorkedOut) {
    const nlohmann::json scenario = shipped_scenario();
    ProfileScenario s;
    s.apps = scenario["nodes"][0]["modules"]["config"].dump();
    s.config = scenario["nodes"][1]["modules"]["config"].dump();
    const simk::RunResult r = run_probed(
        s.text(),
        [] {
            struct Seen {
                const char *name;
                int mode;
                double duration, repetitions;
                std::vector<RowSeen> rows;
            };
            const std::vector<Seen> seen = {
                {"Office",
                 1,
                 kNull,
                 0.0,
                 {{"Ftp Light", 5.0, kNull, 300.0, 0.0, 0},
                  {nullptr, kNull, kNull, kNull, kNull, 0},
                  {"Web", 5.0, kNull, 300.0, 0.0, 0}}},
                {"Random One", 0, kNull, 0.0, {{"Web", 5.0, kNull, 300.0, 0.0, 0}}},
                {"Random Two",
                 0,
                 kNull,
                 0.0,
                 {{"Ftp Light", 5.0, kNull, 300.0, 0.0, 0}, {"Web", 5.0, 100.0, 300.0, 0.0, 0}}},
                {"Forever", 2, kNull, kNull, {{"Web", 5.0, 10.0, 300.0, 0.0, 0}}},
                {"Once", 2, 100.0, 0.0, {{"Ftp Light", 5.0, 20.0, 300.0, 0.0, 0}}},
            };
            for (const Seen &e : seen) {
                SCOPED_TRACE(e.name);
                GnaT_Profile_Desc *p = profile_of(e.name);
                if (p == nullptr) continue;
                EXPECT_EQ(p->operation_mode, e.mode);
                EXPECT_EQ(constant(p->start_time), 10.0);
                EXPECT_EQ(value_of(p->duration), e.duration);
                EXPECT_EQ(constant(p->inter_repetition_time), 300.0);
                EXPECT_EQ(value_of(p->number_of_repetitions), e.repetitions);
                EXPECT_EQ(p->repetition_pattern, 0);
                expect_rows(p, e.rows);
            }
        },
        results);
    EXPECT_EQ(r.status, 0) << kt::joined(r.fatal_lines);
}

// scenarios/app_profiles.json with the model library alone: it ends at
// time 0 with the four warnings of "profiles.config" in row order and none
// from "apps"; with a sixth profile that repeats without end it ends with
// the four lines instead.
TEST_F(ProfileConfig, TheShippedScenarioLogsItsFourWarnings) {
    struct Variant {
        const char *what;
        std::string sixth;  // a profile appended, JSON; empty: none
        Lines fatal;
    };
    const std::vector<Variant> variants = {
        {"as shipped", "", {}},
        {"Loop",
         R"J({"Profile Name": "Loop", "Duration": "constant (60)", "Repeatability": [{"Inter-repetition Time": "constant (0)",
              "Number of Repetitions": "Unlimited", "Repetition Pattern": 1}]})J",
         endless("Profile 'Loop'")},
        {"Loop2",
         R"J({"Profile Name": "Loop2", "Duration": "constant (60)", "Repeatability": [{"Inter-repetition Time": "constant(0.0)",
              "Number of Repetitions": "Unlimited", "Repetition Pattern": 1}]})J",
         endless("Profile 'Loop2'")},
        {"Row Loop",
         R"J({"Profile Name": "Row Loop", "Applications": [{"Name": "Web", "Duration": "constant (3)", "Repeatability": [{
              "Inter-repetition Time": "constant (0)", "Number of Repetitions": "Unlimited", "Repetition Pattern": 1}]}]})J",
         endless("Application 'Web' in profile 'Row Loop'")},
    };
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.what);
        nlohmann::json scenario = shipped_scenario();
        if (!v.sixth.empty())
            scenario["nodes"][1]["modules"]["config"]["Profile Specification"].push_back(
                nlohmann::json::parse(v.sixth));
        simk::RunOptions o;
        o.scenario_text = scenario.dump();
        o.scenario_path = PMSIM_SOURCE_DIR "/scenarios/app_profiles.json";
        o.library = PMSIM_LIB_DIR "/libstdmodels.so";
        o.results_path = results;
        const simk::RunResult r = simk::run(o);
        EXPECT_EQ(r.status, v.fatal.empty() ? 0 : 1) << r.error << kt::joined(r.fatal_lines);
        EXPECT_EQ(r.fatal_lines, v.fatal);
        EXPECT_EQ(r.end_time, 0.0);
        for (const auto &leak : r.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
        const Lines entries = application_entries(results, "profiles.config");
        expect_openings(entries, {serial_ordered("Office", "Ftp Light"), missing("Office", "Unknown App"),
                                  serial_random("Random Two"), repetition_ignored("Forever")});
    }
}

}  // namespace
