// pmsim: the command-line runner.
//
//   pmsim [run] [SCENARIO] [options]    run a scenario (default: the shipped one)
//   pmsim stats list RESULTS            list the statistics of a results file
//   pmsim stats export RESULTS [--filter TEXT] [--output FILE]
//                                       export collected values as CSV
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "results.h"
#include "run.h"

namespace fs = std::filesystem;

namespace {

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
    "  --results FILE       results file (default: <scenario>.results.sqlite in the current directory)\n"
    "  --no-results         write no results file\n"
    "  --library NAME|PATH  model library (default: the scenario's, else stdmodels); repeat it to\n"
    "                       add libraries, searched in the order given\n"
    "  --record-all         record every statistic value, not only the collected buckets\n"
    "  --log-console        print simulation-log entries as they are written\n"
    "  --quiet              no progress line and no summary\n";

fs::path exe_dir() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : p.parent_path();
}

int usage_error(const std::string &msg) {
    std::fprintf(stderr, "pmsim: %s\n\n%s", msg.c_str(), kUsage);
    return 2;
}

int stats_command(const std::vector<std::string> &args) {
    if (args.size() < 2) return usage_error("stats needs a sub-command and a results file");
    std::string error;
    if (args[0] == "list") {
        if (!simk::results_list(args[1], std::cout, error))
            return std::fprintf(stderr, "pmsim: %s\n", error.c_str()), 1;
        return 0;
    }
    if (args[0] != "export") return usage_error("unknown stats sub-command \"" + args[0] + "\"");
    std::string filter, output;
    for (size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--filter" && i + 1 < args.size())
            filter = args[++i];
        else if (args[i] == "--output" && i + 1 < args.size())
            output = args[++i];
        else
            return usage_error("unknown export option \"" + args[i] + "\"");
    }
    bool ok;
    if (output.empty()) {
        ok = simk::results_export_csv(args[1], filter, std::cout, error);
    } else {
        std::ofstream out(output);
        if (!out) return std::fprintf(stderr, "pmsim: cannot write %s\n", output.c_str()), 1;
        ok = simk::results_export_csv(args[1], filter, out, error);
    }
    if (!ok) return std::fprintf(stderr, "pmsim: %s\n", error.c_str()), 1;
    return 0;
}

bool parse_double(const std::string &s, double &out) {
    char *end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return !s.empty() && end && *end == '\0';
}

int run_command(const std::vector<std::string> &args) {
    simk::RunOptions o;
    bool quiet = false, no_results = false;
    std::string results;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        auto value = [&](const char *what) -> const std::string * {
            if (i + 1 >= args.size()) return nullptr;
            (void)what;
            return &args[++i];
        };
        if (a == "--duration") {
            const std::string *v = value("seconds");
            double d;
            if (!v || !parse_double(*v, d) || d < 0) return usage_error("--duration needs a number of seconds");
            o.duration = d;
        } else if (a == "--seed") {
            const std::string *v = value("seed");
            double d;
            if (!v || !parse_double(*v, d) || d < 0) return usage_error("--seed needs a non-negative integer");
            o.seed = static_cast<uint64_t>(d);
        } else if (a == "--set") {
            const std::string *v = value("NAME=VALUE");
            size_t eq = v ? v->find('=') : std::string::npos;
            if (!v || eq == std::string::npos || eq == 0) return usage_error("--set needs NAME=VALUE");
            o.sets.emplace_back(v->substr(0, eq), v->substr(eq + 1));
        } else if (a == "--trace") {
            const std::string *v = value("label");
            if (!v) return usage_error("--trace needs a label");
            o.trace_labels.push_back(*v);
        } else if (a == "--debug") {
            o.debug = true;
        } else if (a == "--results") {
            const std::string *v = value("file");
            if (!v) return usage_error("--results needs a file name");
            results = *v;
        } else if (a == "--no-results") {
            no_results = true;
        } else if (a == "--library") {
            const std::string *v = value("library");
            if (!v) return usage_error("--library needs a name or path");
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
    if (o.scenario_path.empty()) o.scenario_path = PMSIM_DEFAULT_SCENARIO;
    o.library_dirs = {(dir / ".." / "lib").string(), dir.string()};
    if (!no_results) {
        o.results_path = results.empty() ? fs::path(o.scenario_path).stem().string() + ".results.sqlite" : results;
    }
    o.progress = !quiet;
    simk::RunResult r = simk::run(o);
    if (r.status == 2) {
        std::fprintf(stderr, "pmsim: %s\n", r.error.c_str());
        return 2;
    }
    if (!quiet) {
        std::printf("Scenario %s: %s at simulated time %.6g s\n", o.scenario_path.c_str(),
                    r.status == 0 ? "finished" : "ended by a fatal error", r.end_time);
        std::printf("  events: %llu in %.3f s wall time (%.3g events/s)\n", static_cast<unsigned long long>(r.events),
                    r.wall_seconds, r.wall_seconds > 0 ? r.events / r.wall_seconds : 0.0);
        if (r.dropped_intrpts || r.dropped_packets)
            std::printf("  dropped: %lld interrupts to destroyed processes, %lld packets sent nowhere\n",
                        static_cast<long long>(r.dropped_intrpts), static_cast<long long>(r.dropped_packets));
        for (const auto &line : r.summary) std::printf("  %s\n", line.c_str());
        if (!o.results_path.empty()) std::printf("  results: %s\n", o.results_path.c_str());
    }
    return r.status;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!args.empty() && args[0] == "stats") return stats_command({args.begin() + 1, args.end()});
    if (!args.empty() && args[0] == "run") args.erase(args.begin());
    return run_command(args);
}
