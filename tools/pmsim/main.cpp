// pmsim: the command-line runner.
//
//   pmsim [run] [SCENARIO] [options]    run a scenario (default: the shipped one)
//   pmsim stats list RESULTS            list the statistics of a results file
//   pmsim stats export RESULTS [--filter TEXT] [--output FILE]
//                                       export collected values as CSV
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "results.h"
#include "run.h"

namespace fs = std::filesystem;

namespace {

// Printed as it stands by main for a leading --help or -h. Nothing ties this text to the parsers,
// so an option added or changed in run_command or stats_command has to be changed here by hand as
// well, and so do the exit statuses.
const char *kUsage =
    "usage: pmsim [run] [SCENARIO] [options]\n"
    "       pmsim stats list RESULTS\n"
    "       pmsim stats export RESULTS [--filter TEXT] [--output FILE]\n"
    "\n"
    "Run options:\n"
    "  --duration SECONDS   simulated time to run (sets \"duration\")\n"
    "  --seed N             random seed (sets \"seed\")\n"
    "  --set NAME=VALUE     set a simulation attribute (repeatable)\n"
    "  --trace LABEL        switch a debugger trace label on (repeatable; \"all\" traces everything)\n"
    "  --debug              debugger output without labels\n"
    "  --strict             end the run at a field, ICI attribute or format name that its format\n"
    "                       or the library does not define (default: answer 0, warn under --debug)\n"
    "  --results FILE       results file (default: <scenario>.results.sqlite in the current directory)\n"
    "  --no-results         write no results file\n"
    "  --library NAME|PATH  model library (default: the scenario's, else stdmodels); repeat it to\n"
    "                       add libraries, searched in the order given\n"
    "  --record-all         record every statistic value, not only the collected buckets\n"
    "  --log-console        print simulation-log entries as they are written\n"
    "  --quiet              no progress line and no summary\n"
    "\n"
    "Exit status: 0 finished, 1 ended by a fatal error, 2 bad input (nothing run),\n"
    "130 interrupted (Ctrl-C: the results hold what was collected so far).\n";

// Resolves the /proc/self/exe link to the running binary and drops the file name, so the result
// does not depend on how the program was started. If the link cannot be read, the current
// directory stands in. run_command builds the library search directories from it.
fs::path exe_dir() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : p.parent_path();
}

// A bad command line: one line on standard error, exit status 2.
int usage_error(const std::string &msg) {
    // The status is handed back rather than passed to exit, so a parser can refuse its input with
    // a single return statement.
    std::fprintf(stderr, "pmsim: %s (pmsim --help lists the options)\n", msg.c_str());
    return 2;
}

std::string quoted(const std::string &s) { return "\"" + s + "\""; }

// A stats command that could not do its work: one line, the exit status.
int stats_failure(const std::string &msg, int status) {
    std::fprintf(stderr, "pmsim: %s\n", msg.c_str());
    return status;
}

// Whether the results file can be opened for reading; else the reason.
bool results_readable(const std::string &path, std::string &error) {
    std::error_code ec;
    // Directories are tested first because opening one for reading can succeed on Linux and only
    // fail at the first read. With the error_code overload a missing path does not throw; it gives
    // false here and gets its reason from the open below.
    if (fs::is_directory(path, ec)) {
        error = "cannot open results file " + path + ": it is a directory";
        return false;
    }
    std::ifstream in(path);
    if (!in) {
        // errno still holds the reason from the failed open, so nothing that might change it
        // should come between the open and this line.
        error = "cannot open results file " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// A results file that cannot be opened and an --output file that cannot
// be created are bad input (status 2, nothing written); a file that opens
// and cannot be read as results is a failure (status 1).
int stats_command(const std::vector<std::string> &args) {
    // From here on args[0], the sub-command, and args[1], the results file, both exist and can be
    // indexed without further checks.
    if (args.size() < 2) return usage_error("stats needs a sub-command and a results file");
    std::string error;
    if (args[0] == "list") {
        if (!results_readable(args[1], error)) return stats_failure(error, 2);
        if (!simk::results_list(args[1], std::cout, error)) return stats_failure(error, 1);
        return 0;
    }
    if (args[0] != "export") return usage_error("unknown stats sub-command \"" + args[0] + "\"");
    std::string filter, output;
    // Options start after the sub-command and the file. Each one takes the next argument as its
    // value by advancing i, and a repeated option keeps its last value.
    for (size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--filter" && i + 1 < args.size())
            filter = args[++i];
        else if (args[i] == "--output" && i + 1 < args.size())
            output = args[++i];
        else
            return usage_error("unknown export option \"" + args[i] + "\"");
    }
    // Checked before the output is opened, because opening an std::ofstream empties an existing
    // file. A mistyped results path therefore leaves an earlier export untouched.
    if (!results_readable(args[1], error)) return stats_failure(error, 2);
    bool ok;
    // Without --output the CSV goes to standard output; messages go to standard error, so they do
    // not mix with redirected data.
    if (output.empty()) {
        ok = simk::results_export_csv(args[1], filter, std::cout, error);
    } else {
        std::ofstream out(output);
        if (!out) return stats_failure("cannot write " + output, 2);
        ok = simk::results_export_csv(args[1], filter, out, error);
    }
    if (!ok) return stats_failure(error, 1);
    return 0;
}

// Accepts the text only if strtod consumes all of it: "10s" stops at the 's' and is refused. The
// empty string needs its own test, since there the end pointer also sits on a terminating zero.
// Values out of range, infinities and NaN are refused too. out is written even when the result is
// false, so callers must test the result first.
bool parse_double(const std::string &s, double &out) {
    char *end = nullptr;
    errno = 0;
    out = std::strtod(s.c_str(), &end);
    return !s.empty() && *end == '\0' && errno != ERANGE && std::isfinite(out);
}

bool parse_seed(const std::string &s, uint64_t &out) {
    // Digits only, so signs and spaces are refused. The limit of ten characters keeps stoull from
    // overflowing and throwing; 2147483648 has ten digits, gets through here and is refused by the
    // range test below.
    if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stoull(s);
    return out <= 2147483647u;
}

// A trace label: one word of letters, digits, '_', '-' and '.'.
bool trace_label_ok(const std::string &s) {
    // all_of is true for an empty range, hence the separate empty test. The cast matters because
    // isalnum is undefined for negative char values, which bytes above 127 can be.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    });
}

// Ctrl-C: the run stops at its next progress point and writes what it has;
// a second one ends the program at once (the handler resets itself).
void on_interrupt(int) { simk::run_interrupt(); }

void catch_interrupt() {
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    // The handler is installed before the signal is unblocked. A Ctrl-C already pending is
    // delivered on unblocking and then reaches on_interrupt instead of ending the process.
    sigaction(SIGINT, &sa, nullptr);
    // Started with the signal blocked (some launchers do), Ctrl-C would
    // never reach the run.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// Parses every argument into RunOptions, fills in defaults, runs the simulation and turns its
// result into output and an exit status. Any bad argument returns before the run starts.
int run_command(const std::vector<std::string> &args) {
    simk::RunOptions o;
    bool quiet = false, no_results = false;
    std::string results;
    for (size_t i = 0; i < args.size(); ++i) {
        // A reference to the option itself, so it still names the option after value() has moved i
        // on to the next argument.
        const std::string &a = args[i];
        // The option's value; an option given last without one is refused.
        const std::string *v = nullptr;
        auto value = [&]() {
            v = i + 1 < args.size() ? &args[++i] : nullptr;
            return v != nullptr;
        };
        // Relies on value() having been called first. For "--duration -5" the message ends with
        // got "-5"; when the value is missing v is null and that part is left out.
        auto bad_value = [&](const char *expected) {
            return usage_error(a + " needs " + expected + (v ? ", got " + quoted(*v) : std::string()));
        };
        if (a == "--duration") {
            double d;
            if (!value() || !parse_double(*v, d) || d <= 0) return bad_value("a number of seconds above 0");
            o.duration = d;
        } else if (a == "--seed") {
            uint64_t seed;
            if (!value() || !parse_seed(*v, seed)) return bad_value("an integer from 0 to 2147483647");
            o.seed = seed;
        } else if (a == "--set") {
            // Splits at the first '=', so "a=b=c" sets a to "b=c" and "a=" sets an empty value. A
            // missing value gives npos and is refused along with text that has no '='.
            const size_t eq = value() ? v->find('=') : std::string::npos;
            if (eq == std::string::npos || eq == 0) return bad_value("NAME=VALUE (a name, then '=')");
            o.sets.emplace_back(v->substr(0, eq), v->substr(eq + 1));
        } else if (a == "--trace") {
            if (!value() || !trace_label_ok(*v))
                return bad_value("one label of letters, digits, '_', '-' and '.' (repeat --trace for more)");
            o.trace_labels.push_back(*v);
        } else if (a == "--debug") {
            o.debug = true;
        } else if (a == "--strict") {
            // Takes effect at once through a call, unlike the other options, which are gathered in
            // o or in local variables.
            simk::strict_names_set(true);
        } else if (a == "--results") {
            if (!value() || v->empty()) return bad_value("a file name");
            results = *v;
        } else if (a == "--no-results") {
            no_results = true;
        } else if (a == "--library") {
            if (!value() || v->empty()) return bad_value("a name or path");
            // The first --library fills o.library and later ones are appended, which keeps the
            // order given on the command line.
            if (o.library.empty())
                o.library = *v;
            else
                o.extra_libraries.push_back(*v);
        } else if (a == "--record-all") {
            o.record_all_values = true;
        } else if (a == "--log-console") {
            o.log_to_console = true;
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a.rfind("--", 0) == 0) {
            return usage_error("unknown option \"" + a + "\"");
        } else if (o.scenario_path.empty()) {
            o.scenario_path = a;
        } else {
            return usage_error("more than one scenario given");
        }
    }
    const fs::path dir = exe_dir();
    // The default must be in place before the results name is derived from the scenario path
    // below.
    if (o.scenario_path.empty()) o.scenario_path = PMSIM_DEFAULT_SCENARIO;
    o.library_dirs = {(dir / ".." / "lib").string(), dir.string()};
    o.collect_values = !no_results;
    if (!no_results) {
        // stem() drops the directory and the last extension, so "nets/a.json" gives
        // "a.results.sqlite" in the current directory. With --no-results the path stays empty,
        // even if --results was given.
        o.results_path = results.empty() ? fs::path(o.scenario_path).stem().string() + ".results.sqlite" : results;
    }
    o.progress = !quiet;
    // Installed only after parsing, just before the run that the handler is meant to stop.
    catch_interrupt();
    simk::RunResult r = simk::run(o);
    // Bad input found by the run itself, so there is no summary to print, and the error appears
    // even under --quiet.
    if (r.status == 2) {
        std::fprintf(stderr, "pmsim: %s\n", r.error.c_str());
        return 2;
    }
    // Status 2 has already returned, so anything other than 0 and 3 counts as a fatal error.
    const char *how = r.status == 0 ? "finished" : r.status == 3 ? "interrupted" : "ended by a fatal error";
    if (!quiet) {
        std::printf("Scenario %s: %s at simulated time %.6g s\n", o.scenario_path.c_str(), how, r.end_time);
        std::printf("  events: %llu in %.3f s wall time (%.3g events/s)\n", static_cast<unsigned long long>(r.events),
                    r.wall_seconds, r.wall_seconds > 0 ? r.events / r.wall_seconds : 0.0);
        if (r.dropped_intrpts || r.dropped_packets || r.link_losses)
            std::printf(
                "  dropped: %lld interrupts to destroyed processes, %lld packets sent nowhere, %lld lost on links "
                "(loss "
                "model)\n",
                static_cast<long long>(r.dropped_intrpts), static_cast<long long>(r.dropped_packets),
                static_cast<long long>(r.link_losses));
        for (const auto &line : r.summary) std::printf("  %s\n", line.c_str());
        if (!o.results_path.empty()) std::printf("  results: %s\n", o.results_path.c_str());
    } else if (r.status == 3) {
        std::fprintf(stderr, "pmsim: interrupted at simulated time %.6g s\n", r.end_time);
    }
    // 130 follows the shell convention of 128 plus the signal number, SIGINT being 2. Other
    // statuses pass through unchanged.
    return r.status == 3 ? 130 : r.status;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // The command word is cut off, so stats_command sees "list" or "export" as args[0].
    if (!args.empty() && args[0] == "stats") return stats_command({args.begin() + 1, args.end()});
    // Only a leading "run" is removed. A scenario file itself called "stats" can therefore be
    // reached with "pmsim run stats".
    if (!args.empty() && args[0] == "run") args.erase(args.begin());
    return run_command(args);
}
