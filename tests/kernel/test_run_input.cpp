// Bad input to a run: values the kernel cannot give a meaning, in the
// scenario file and in settings, and bad command-line options of the
// runner. Each is refused with one exact message and status 2 before the
// run starts, leaving an existing results file as it was. A run
// interrupted by SIGINT writes what it collected so far. Under --strict a
// name that a format lacks ends the run, and every shipped and test scenario runs
// clean.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "results_query.h"
#include "run.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Sets = std::vector<std::pair<std::string, std::string>>;

// A scenario of two hosts on a duplex link, with `attributes` as its
// simulation attributes and `more` inserted into the node model, the link
// and the top.
struct Net {
    std::string attributes = R"("IP Dynamic Routing Protocol": {"symbols": {"Default": -99, "RIP": 1}})";
    std::string model_attrs = R"("mtu": 1500)";
    std::string modules = R"({"name": "tx", "kind": "pt_tx"}, {"name": "rx", "kind": "pt_rx"})";
    std::string link_model = R"("attributes": {"data rate": 64000.0, "delay": 0.002})";
    std::string link = R"("model": "serial")";
    std::string node_a = "";
    std::string text() const {
        return R"({"name": "r", "attributes": {)" + attributes + R"(},
  "node_models": {"host": {"attributes": {)" +
               model_attrs + R"(}, "modules": [)" + modules + R"(]}},
  "link_models": {"serial": {"kind": "duplex", )" +
               link_model + R"(}},
  "nodes": [{"name": "a", "model": "host")" +
               node_a + R"(}, {"name": "b", "model": "host"}],
  "links": [{"name": "L", )" +
               link + R"(, "ends": [{"node": "a", "transmitter": "tx", "receiver": "rx"},
                                     {"node": "b", "transmitter": "tx", "receiver": "rx"}]}]})";
    }
};

Net with(void (*edit)(Net &)) {
    Net n;
    edit(n);
    return n;
}

class RunInput : public ::testing::Test {
  protected:
    fs::path dir;
    std::string results;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("pmsim-input-" + std::to_string(getpid()));
        fs::create_directories(dir);
        results = (dir / "r.sqlite").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::string read(const fs::path &p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

// Every value below is refused by the reader: the message names the file,
// the object and the attribute; the run answers status 2 and the results
// file that was there stays as it was.
TEST_F(RunInput, ValuesWithoutMeaningAreRefusedBeforeTheRun) {
    struct Case {
        const char *what;
        std::string scenario;
        Sets sets;
        std::string error;
    };
    const std::string top = "bad.json: ";
    const std::string L = "bad.json: links[0] \"L\": ";
    const std::vector<Case> cases = {
        {"negative duration",
         with([](Net &n) { n.attributes = R"("duration": -5)"; }).text(),
         {},
         top + "simulation attribute \"duration\": -5 is out of range (seconds of simulated time above 0 expected)"},
        {"zero duration as a definition object",
         with([](Net &n) { n.attributes = R"("duration": {"type": "double", "value": 0})"; }).text(),
         {},
         top + "simulation attribute \"duration\": 0 is out of range (seconds of simulated time above 0 expected)"},
        {"no values collected",
         with([](Net &n) { n.attributes = R"("num_collect_values": 0)"; }).text(),
         {},
         top + "simulation attribute \"num_collect_values\": 0 is out of range (at least 1 value collected per "
               "statistic expected)"},
        {"negative seed",
         with([](Net &n) { n.attributes = R"("seed": -1)"; }).text(),
         {},
         top + "simulation attribute \"seed\": -1 is out of range (an integer from 0 to 2147483647 expected)"},
        {"seed beyond 32 bits",
         with([](Net &n) { n.attributes = R"("seed": 3000000000)"; }).text(),
         {},
         top + "simulation attribute \"seed\": 3000000000 is out of range (an integer from 0 to 2147483647 expected)"},
        {"fraction for the seed",
         with([](Net &n) { n.attributes = R"("seed": 1.5)"; }).text(),
         {},
         top + "simulation attribute \"seed\": expected an integer, got 1.5"},
        {"integer attribute beyond 32 bits",
         with([](Net &n) { n.model_attrs = R"("mtu": 3000000000)"; }).text(),
         {},
         top + "node_models \"host\": attribute \"mtu\": 3000000000 is out of range (an integer from -2147483648 to "
               "2147483647 expected)"},
        {"fraction for an integer attribute",
         with([](Net &n) { n.node_a = R"(, "attributes": {"mtu": 2.5})"; }).text(),
         {},
         top + "nodes[0] \"a\": attribute \"mtu\": expected an integer, got 2.5"},
        {"symbol not in the list",
         with([](Net &n) { n.attributes = R"("P": {"symbols": {"Default": -99, "RIP": 1}, "value": "OSPF"})"; }).text(),
         {},
         top + "simulation attribute \"P\": unknown symbol \"OSPF\" (symbols: \"Default\", \"RIP\")"},
        {"negative link rate",
         with([](Net &n) { n.link = R"("kind": "duplex", "attributes": {"data rate": -64000})"; }).text(),
         {},
         L + "attribute \"data rate\": -64000 is out of range (bits/s from 0; 0 means no transmission delay "
             "expected)"},
        {"negative delay over the link model's",
         with([](Net &n) { n.link = R"("model": "serial", "attributes": {"delay": -1.0})"; }).text(),
         {},
         L + "attribute \"delay\": -1 is out of range (seconds from 0 expected)"},
        {"negative rate in a link model nobody uses",
         with([](Net &n) { n.link_model = R"("attributes": {"data rate": -1e6})"; }).text(),
         {},
         top + "link_models \"serial\": attribute \"data rate\": -1000000 is out of range (bits/s from 0; 0 means no "
               "transmission delay expected)"},
        {"negative point-to-point channel rate",
         with([](Net &n) {
             n.modules = R"({"name": "tx", "kind": "pt_tx", "channels": [{"data rate": -2}]},
                                          {"name": "rx", "kind": "pt_rx"})";
         }).text(),
         {},
         top + "node_models \"host\" / modules[0] \"tx\" / channels[0]: attribute \"data rate\": -2 is out of range "
               "(bits/s from 0; 0 means no transmission delay expected)"},
        {"negative radio channel rate",
         with([](Net &n) {
             n.modules += R"(, {"name": "radio", "kind": "ra_tx", "channels": [{"data rate": -1e6}]})";
         }).text(),
         {},
         top + "node_models \"host\" / modules[2] \"radio\" / channels[0]: attribute \"data rate\": -1000000 is out of "
               "range (bits/s from 0; 0 means no transmission delay expected)"},
        {"position beyond a double",
         R"({"node_models": {"h": {}}, "nodes": [{"name": "a", "model": "h", "geo_x": 1e400}]})",
         {},
         top + "JSON syntax error at line 1, column 79 (byte 79): number overflow parsing '1e400'"},
        {"setting a negative duration",
         Net{}.text(),
         {{"duration", "-5"}},
         top + "setting \"duration=-5\": simulation attribute \"duration\": -5 is out of range (seconds of simulated "
               "time above 0 expected)"},
        {"setting an endless duration",
         Net{}.text(),
         {{"duration", "inf"}},
         top + "setting \"duration=inf\": simulation attribute \"duration\": expected a number, got \"inf\""},
        {"setting no values collected",
         Net{}.text(),
         {{"num_collect_values", "-3"}},
         top + "setting \"num_collect_values=-3\": simulation attribute \"num_collect_values\": -3 is out of range "
               "(at least 1 value collected per statistic expected)"},
        {"setting a seed beyond 32 bits",
         Net{}.text(),
         {{"seed", "3000000000"}},
         top + "setting \"seed=3000000000\": simulation attribute \"seed\": 3000000000 is out of range (an integer "
               "from 0 to 2147483647 expected)"},
        {"setting a new integer beyond 32 bits",
         Net{}.text(),
         {{"Big", "-3000000000"}},
         top + "setting \"Big=-3000000000\": simulation attribute \"Big\": \"-3000000000\" is out of range (an "
               "integer from -2147483648 to 2147483647 expected)"},
        {"setting a symbol not in the list",
         Net{}.text(),
         {{"IP Dynamic Routing Protocol", "ISIS"}},
         top + "setting \"IP Dynamic Routing Protocol=ISIS\": simulation attribute \"IP Dynamic Routing Protocol\": "
               "expected an integer or one of the symbols \"Default\", \"RIP\", got \"ISIS\""},
    };
    // The base scenario and the edges of each range load.
    for (const Sets &sets : {Sets{}, Sets{{"duration", "1e-9"}, {"num_collect_values", "1"}, {"seed", "0"}},
                             Sets{{"seed", "2147483647"}, {"IP Dynamic Routing Protocol", "7"}}}) {
        simk::RunOptions o;
        o.scenario_text =
            with([](Net &n) { n.link = R"("model": "serial", "attributes": {"data rate": 0, "delay": 0})"; }).text();
        o.scenario_path = "bad.json";
        o.sets = sets;
        o.library = "no such library";
        EXPECT_EQ(simk::run(o).error, "model library \"no such library\" not found") << "the scenario loads";
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(results) << "earlier results";
        simk::RunOptions o;
        o.scenario_text = c.scenario;
        o.scenario_path = "bad.json";
        o.sets = c.sets;
        o.results_path = results;
        const simk::RunResult r = simk::run(o);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(read(results), "earlier results");
        EXPECT_FALSE(fs::exists(results + ".tmp"));
    }
}

// The runner as a program: its exit status, what it prints on standard
// error, and that it wrote no results file.
struct Program {
    int status = -1;    // exit status, or 128 + the signal that ended it
    std::string error;  // its standard error
};

Program pmsim(const fs::path &dir, const std::vector<std::string> &args, bool sigint_after_start = false) {
    std::vector<std::string> argv{PMSIM_LIB_DIR "/../bin/pmsim"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargs;
    for (std::string &a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    const std::string out = (dir / "stdout").string(), err = (dir / "stderr").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child starts with SIGINT blocked: one sent before the runner
    // installed its handler waits for it instead of ending the program.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    Program p;
    const int rc = posix_spawn(&pid, cargs[0], &fa, &attr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << cargs[0];
        return p;
    }
    if (sigint_after_start) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(pid, SIGINT);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    p.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    std::ifstream in(err);
    std::stringstream ss;
    ss << in.rdbuf();
    p.error = ss.str();
    return p;
}

TEST_F(RunInput, BadCommandLinesAreRefusedInOneLine) {
    const std::string scenario = PMSIM_SOURCE_DIR "/tests/data/scenarios/pingpong.json";
    const std::string hint = " (pmsim --help lists the options)\n";
    const std::string nowhere = (dir / "no such dir" / "r.sqlite").string();
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--duration", "-5"}, "pmsim: --duration needs a number of seconds above 0, got \"-5\"" + hint},
        {{"--duration", "10s"}, "pmsim: --duration needs a number of seconds above 0, got \"10s\"" + hint},
        {{"--duration", "nan"}, "pmsim: --duration needs a number of seconds above 0, got \"nan\"" + hint},
        {{"--duration"}, "pmsim: --duration needs a number of seconds above 0" + hint},
        {{"--seed", "1.5"}, "pmsim: --seed needs an integer from 0 to 2147483647, got \"1.5\"" + hint},
        {{"--seed", "2147483648"}, "pmsim: --seed needs an integer from 0 to 2147483647, got \"2147483648\"" + hint},
        {{"--set", "num_collect_values"},
         "pmsim: --set needs NAME=VALUE (a name, then '='), got \"num_collect_values\"" + hint},
        {{"--set", "=5"}, "pmsim: --set needs NAME=VALUE (a name, then '='), got \"=5\"" + hint},
        {{"--trace", "ip_rte,tcp"},
         "pmsim: --trace needs one label of letters, digits, '_', '-' and '.' (repeat --trace for more), got "
         "\"ip_rte,tcp\"" +
             hint},
        {{"--trace", ""},
         "pmsim: --trace needs one label of letters, digits, '_', '-' and '.' (repeat --trace for more), got \"\"" +
             hint},
        {{"--fast"}, "pmsim: unknown option \"--fast\"" + hint},
        {{"--results", nowhere},
         "pmsim: results file \"" + nowhere + "\": cannot be created in \"" + (dir / "no such dir").string() +
             "\" (No such file or directory)\n"},
        {{"--set", "num_collect_values=0"},
         "pmsim: " + scenario +
             ": setting \"num_collect_values=0\": simulation attribute \"num_collect_values\": 0 is out of range (at "
             "least 1 value collected per statistic expected)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        std::vector<std::string> args{scenario, "--quiet"};
        // Every case but the results file's own writes to `results`.
        if (c.args[0] != "--results") args.insert(args.end(), {"--results", results});
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Program p = pmsim(dir, args);
        EXPECT_EQ(p.status, 2);
        EXPECT_EQ(p.error, c.error);
        EXPECT_FALSE(fs::exists(results));
        EXPECT_FALSE(fs::exists(nowhere));
    }
}

// The stats commands refuse what they cannot use with status 2 and one
// line, writing nothing: a results file that cannot be opened, an output
// file that cannot be created. A readable file that holds no results is a
// failure (status 1); a good one exports.
TEST_F(RunInput, StatsCommandsRefuseFilesTheyCannotUse) {
    ASSERT_EQ(pmsim(dir, {PMSIM_SOURCE_DIR "/scenarios/default.json", "--quiet", "--results", results}).status, 0);
    const std::string missing = (dir / "missing.sqlite").string(), text = (dir / "text.txt").string();
    const std::string csv = (dir / "out.csv").string(), nowhere = (dir / "no such dir" / "out.csv").string();
    std::ofstream(text) << "no results here\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string error;  // its start
    } cases[] = {
        {{"list", missing}, 2, "pmsim: cannot open results file " + missing + ": No such file or directory\n"},
        {{"list", dir.string()}, 2, "pmsim: cannot open results file " + dir.string() + ": it is a directory\n"},
        {{"export", missing, "--output", csv},
         2,
         "pmsim: cannot open results file " + missing + ": No such file or directory\n"},
        {{"export", results, "--output", nowhere}, 2, "pmsim: cannot write " + nowhere + "\n"},
        {{"list", text}, 1, "pmsim: " + text + " is not a results file"},
        {{"export", results, "--output", csv}, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        fs::remove(csv);
        std::vector<std::string> args{"stats"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Program p = pmsim(dir, args);
        EXPECT_EQ(p.status, c.status);
        EXPECT_EQ(p.error.substr(0, c.error.size()), c.error);
        EXPECT_EQ(std::count(p.error.begin(), p.error.end(), '\n'), c.error.empty() ? 0 : 1) << p.error;
        EXPECT_EQ(fs::exists(csv), c.status == 0);
        EXPECT_FALSE(fs::exists(nowhere));
    }
    EXPECT_EQ(read(csv).rfind("owner,name,index,", 0), 0u);
}

// A ball bounced for far longer than a test may take, stopped by SIGINT:
// the runner exits with 130 and the results file holds the statistics
// written until then, marked as interrupted.
// The runner's summary counts the packets a link loses as its loss model
// asks apart from those sent nowhere, and so does the results file.
TEST_F(RunInput, TheSummaryCountsLinkLossesApartFromPacketsSentNowhere) {
    const Program p = pmsim(dir, {PMSIM_SOURCE_DIR "/tests/data/scenarios/tcp_bulk.json", "--library", "stdmodels",
                                  "--library", "testmodels", "--results", results});
    ASSERT_EQ(p.status, 0) << p.error;
    const std::string out = read(dir / "stdout");
    EXPECT_NE(out.find("\n  dropped: 0 interrupts to destroyed processes, 0 packets sent nowhere, 1 lost on links "
                       "(loss model)\n"),
              std::string::npos)
        << out;
    std::map<std::string, std::string> run;
    for (const auto &row : kt::results_query(results, "SELECT key, value FROM run")) run[row[0]] = row[1];
    EXPECT_EQ(run["counter:link losses"], "1");
    EXPECT_EQ(run["counter:dropped packets"], "0");
}

TEST_F(RunInput, ARunInterruptedBySigintWritesWhatItCollected) {
    std::string text = read(PMSIM_SOURCE_DIR "/tests/data/scenarios/pingpong.json");
    const std::string limit = "\"limit\": 100000";
    ASSERT_NE(text.find(limit), std::string::npos);
    text.replace(text.find(limit), limit.size(), "\"limit\": 2147483647");
    const fs::path scenario = dir / "long.json";
    std::ofstream(scenario) << text;

    const Program p = pmsim(dir,
                            {scenario.string(), "--library", PMSIM_LIB_DIR "/libtestmodels.so", "--duration", "1e9",
                             "--quiet", "--results", results},
                            true);
    EXPECT_EQ(p.status, 130);
    EXPECT_EQ(p.error.rfind("pmsim: interrupted at simulated time ", 0), 0u) << p.error;
    ASSERT_TRUE(fs::exists(results));
    std::map<std::string, std::string> run;
    for (const auto &row : kt::results_query(results, "SELECT key, value FROM run")) run[row[0]] = row[1];
    EXPECT_EQ(run["interrupted"], "1");
    EXPECT_EQ(run["fatal"], "0");
    EXPECT_EQ(run["duration"], "1e+09");
    const double end = std::stod(run["end_time"]);
    EXPECT_GT(end, 0.0);
    EXPECT_LT(end, 1e9);
    const auto transits = kt::results_query(
        results, "SELECT count FROM statistic WHERE name = 'Ping Pong.Transit Time (sec)' AND owner = 'left.app'");
    ASSERT_EQ(transits.size(), 1u);
    EXPECT_GT(std::stoll(transits[0][0]), 1000) << "the transits recorded before the signal";
}

// The runner's --strict, which --help lists: the stand-in transport given
// ARP's request format sets "dest_addr", which that format lacks, and the
// run ends naming the model, the attribute and the format; without
// --strict the run finishes as it always has.
TEST_F(RunInput, StrictEndsTheRunAtANameTheFormatLacks) {
    const fs::path scenario = dir / "strict.json";
    std::ofstream(scenario) << R"({"name": "s", "attributes": {"duration": 1},
  "node_models": {"h": {"modules": [{"name": "udp", "process model": "tm_transport",
    "attributes": {"destination": "10.0.0.1", "request format": "ip_arp_req_v4"}}]}},
  "nodes": [{"name": "a", "model": "h"}]})";
    std::vector<std::string> args{scenario.string(), "--library", "stdmodels",   "--library",
                                  "testmodels",      "--quiet",   "--no-results"};
    const Program lenient = pmsim(dir, args);
    EXPECT_EQ(lenient.status, 0) << lenient.error;
    EXPECT_EQ(lenient.error, "");

    args.push_back("--strict");
    const Program strict = pmsim(dir, args);
    EXPECT_EQ(strict.status, 1);
    EXPECT_NE(strict.error.find("\n    Unknown name under strict mode: tm_transport set ICI attribute \"dest_addr\" of "
                                "format \"ip_arp_req_v4\".\n"),
              std::string::npos)
        << strict.error;

    EXPECT_EQ(pmsim(dir, {"--help"}).status, 0);
    EXPECT_NE(read(dir / "stdout").find("\n  --strict "), std::string::npos) << read(dir / "stdout");
}

// The scenarios the runner runs: the shipped ones (the files under
// scenarios/ that have nodes) and the test ones (those under
// tests/data/scenarios/, but the loader's fixtures, which are read, not
// run), as paths.
std::vector<std::string> runnable_scenarios() {
    const std::set<std::string> fixtures = {"campus", "missing_include"};
    std::vector<std::string> paths;
    for (const char *dir : {PMSIM_SOURCE_DIR "/scenarios", PMSIM_SOURCE_DIR "/tests/data/scenarios"})
        for (const auto &e : fs::directory_iterator(dir)) {
            std::ifstream in(e.path());
            std::stringstream text;
            text << in.rdbuf();
            if (e.path().extension() == ".json" && text.str().find("\"nodes\"") != std::string::npos &&
                !fixtures.count(e.path().stem().string()))
                paths.push_back(e.path().string());
        }
    std::sort(paths.begin(), paths.end());
    return paths;
}

class ScenarioUnderStrict : public RunInput, public ::testing::WithParamInterface<std::string> {};

// The sanitizer build (Debug, some forty times slower) stops each run after
// at most 11 s of simulated time, as the wireless upload tests do; a
// Release build runs every scenario for its own "duration".
#ifdef NDEBUG
constexpr double kStrictRunCap = 0.0;  // none
#else
constexpr double kStrictRunCap = 11.0;
#endif

// Every shipped and test scenario, run by the runner under --strict with
// the model and test libraries, finishes with nothing on standard error
// and nothing left over.
TEST_P(ScenarioUnderStrict, RunsCleanWithNothingLeft) {
    const std::string path = GetParam();
    std::vector<std::string> args{path,       "--library", "stdmodels", "--library", "testmodels",
                                  "--strict", "--quiet",   "--results", results};
    std::smatch duration;
    const std::string text = read(path);
    if (kStrictRunCap > 0.0 && std::regex_search(text, duration, std::regex(R"("duration"\s*:\s*([0-9.eE+]+))")) &&
        std::stod(duration[1]) > kStrictRunCap)
        args.insert(args.end(), {"--duration", std::to_string(kStrictRunCap)});
    const Program p = pmsim(dir, args);
    EXPECT_EQ(p.status, 0) << p.error;
    EXPECT_EQ(p.error, "");
    const auto leaks = kt::results_query(results, "SELECT key, value FROM run WHERE key LIKE 'counter:leaked %'");
    EXPECT_FALSE(leaks.empty());
    for (const auto &row : leaks) EXPECT_EQ(row[1], "0") << row[0];
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioUnderStrict, ::testing::ValuesIn(runnable_scenarios()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             // a shipped one by its name, a test one with "test_" before it
                             const bool test = info.param.rfind(PMSIM_SOURCE_DIR "/tests/", 0) == 0;
                             return (test ? "test_" : "") + fs::path(info.param).stem().string();
                         });

}  // namespace
