// run.h: running one scenario. Used by the command-line runner, the tests
// and the benchmarks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace simk {

struct RunOptions {
    std::string scenario_path;                 // a scenario file, or
    std::string scenario_text;                 // the scenario itself (tests); origin = scenario_path
    std::string library;                       // model library: a path, or a name looked up in library_dirs
    std::vector<std::string> extra_libraries;  // more libraries, searched after it in this order
    std::vector<std::string> library_dirs;     // where library names are looked up
    std::optional<double> duration;            // overrides the "duration" attribute
    std::optional<uint64_t> seed;              // overrides the "seed" attribute
    std::vector<std::pair<std::string, std::string>> sets;  // NAME=VALUE simulation attributes
    std::vector<std::string> trace_labels;                  // debugger trace labels; "all" traces every process
    bool debug = false;                                     // debugger on without labels
    std::string results_path;                               // SQLite results file; "" writes none
    bool record_all_values = false;
    // false when nothing reads the statistics' values after the run (no
    // results file, no caller looking): writes then only count samples.
    bool collect_values = true;
    bool log_to_console = false;
    bool progress = false;  // progress line on standard error
    // Debugger output sink; standard output when empty.
    std::function<void(const std::string &)> odb_sink;
};

struct RunResult {
    int status = 0;     // 0 finished, 1 ended by a fatal error, 2 could not start, 3 interrupted
    std::string error;  // why it could not start
    std::vector<std::string> fatal_lines;
    uint64_t events = 0;  // events delivered (begin-simulation invocations included)
    double end_time = 0.0;
    double wall_seconds = 0.0;
    int64_t dropped_intrpts = 0;  // interrupts addressed to destroyed processes
    int64_t dropped_packets = 0;  // packets sent nowhere (unconnected streams, no process)
    int64_t link_losses = 0;      // packets a link lost as its loss model asks ("drop packets")
    // Objects the run left in use after its teardown, by leak counter (every
    // counting room, zeros included): "leaked packets", "leaked ICIs", ...
    std::vector<std::pair<std::string, int64_t>> leaks;
    std::vector<std::string> summary;  // the statistics part of the end-of-run report
};

// Runs one scenario to its end. Never throws for model or scenario errors.
RunResult run(const RunOptions &options);

// Asks the run in progress (or, when called before it, the next one) to
// stop where it next reports progress (every 65536 events): it then skips
// the end of the simulation, writes what it collected so far marked as
// interrupted, and answers status 3. Only sets a flag, so a signal handler
// may call it.
void run_interrupt();

// Strict mode for names inside formats, for this process until set again
// (off at first): while it is on, reading or writing a named field that a
// packet's format does not define (any named field of an unformatted
// packet), reading or writing an ICI attribute that the ICI's format does
// not define, and creating a packet or an ICI of a format that does not
// exist end the run (outside a run: throw SimEnd) naming the process model,
// the format and the name. Off, they answer 0 (NULL for a creation) with a
// debugger warning. Asking first never ends a run: prim_pk_nfd_is_set,
// prim_ici_attr_exists, prim_pk_format and prim_ici_format.
void strict_names_set(bool on);
bool strict_names();

// Finds a model library by name ("stdmodels" -> "<dir>/libstdmodels.so") or
// path; "" when not found.
std::string library_resolve(const std::string &name, const std::vector<std::string> &dirs);

}  // namespace simk
