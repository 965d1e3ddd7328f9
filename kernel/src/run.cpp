// run.cpp: one run of a scenario, from reading the file to the results.
//
// Order: read the scenario -> open the model libraries -> begin every room
// (room.h) -> the libraries' resets -> create every root process -> invoke
// each once (begin simulation, scenario order) -> deliver events up to
// "duration" -> end-of-simulation interrupts, then calls scheduled for the
// end -> the release hooks of the processes still alive -> the libraries'
// resets -> the rooms' teardown -> count what is still in use -> destroy
// the packets left alive (counted as leaks) -> write the results file. An interrupted run (run_interrupt) leaves the delivery at
// its next progress point and skips the end of the simulation; the rest
// follows as usual.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core_internal.h"
#include "core_run.h"
#include "packet.h"
#include "results.h"
#include "room.h"
#include "run.h"

namespace simk {

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t g_interrupted = 0;

// The text of a number for a setting, read back exactly.
std::string exact_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Whether the results file can be written where it is asked for: its
// directory exists and may be written, and the name is not a directory.
// Checked before the scenario is read, so a bad name costs no run.
bool results_creatable(const std::string &path, std::string &err) {
    std::error_code ec;
    const std::filesystem::path p(path);
    if (std::filesystem::is_directory(p, ec)) {
        err = "results file \"" + path + "\": is a directory";
        return false;
    }
    std::filesystem::path dir = p.parent_path();
    if (dir.empty()) dir = ".";
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        err = "results file \"" + path + "\": cannot be created in \"" + dir.string() + "\" (" + std::strerror(errno) +
              ")";
        return false;
    }
    return true;
}

double sim_attr_double(const char *name, double dflt) {
    double v = dflt;
    if (prim_ima_sim_attr_exists(name)) prim_ima_sim_attr_get(PRIMC_SIM_ATTR_DOUBLE, name, &v);
    return v;
}

int sim_attr_int(const char *name, int dflt) {
    int v = dflt;
    if (prim_ima_sim_attr_exists(name)) prim_ima_sim_attr_get(PRIMC_SIM_ATTR_INTEGER, name, &v);
    return v;
}

std::vector<std::pair<std::string, std::string>> sim_attrs_as_text() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto &a : objdb().sim_attrs) {
        std::string v;
        switch (a.type) {
        case AttrType::Double:
            v = std::to_string(a.dval);
            break;
        case AttrType::String:
            v = a.sval;
            break;
        default:
            v = std::to_string(a.ival);
            break;
        }
        out.emplace_back(a.name, v);
    }
    return out;
}

bool load_scenario(const RunOptions &o, std::vector<std::pair<std::string, std::string>> sets, std::string &err) {
    if (o.duration) sets.emplace_back("duration", exact_text(*o.duration));
    if (o.seed) sets.emplace_back("seed", std::to_string(*o.seed));
    if (!o.scenario_text.empty()) return scenario_load_text(o.scenario_text, o.scenario_path, sets, err);
    return scenario_load(o.scenario_path, sets, err);
}

void print_fatal(const std::vector<std::string> &lines) {
    std::fprintf(stderr, "Simulation ended by a fatal error at time %.9g:\n", run_state().now);
    for (const auto &l : lines) std::fprintf(stderr, "    %s\n", l.c_str());
}

// Runs every library's reset at the end of a run, so that what the
// packages hold for the simulation is given back before the count. A fatal
// error in a reset fails a run that had none.
void libraries_reset(const std::vector<Library *> &libs, RunResult &res) {
    for (Library *lib : libs) {
        auto reset = reinterpret_cast<void (*)(void)>(library_symbol(lib, "sim_library_reset"));
        if (!reset) continue;
        try {
            reset();
        } catch (const SimEnd &e) {
            print_fatal(e.lines);
            if (res.status == 0) {
                res.status = 1;
                res.fatal_lines = e.lines;
            }
        }
    }
}

}  // namespace

void run_interrupt() { g_interrupted = 1; }

RunResult run(const RunOptions &o) {
    RunResult res;
    std::string err;
    if (!o.results_path.empty() && !results_creatable(o.results_path, err)) {
        res.status = 2;
        res.error = err;
        return res;
    }
    if (!load_scenario(o, o.sets, err)) {
        res.status = 2;
        res.error = err;
        return res;
    }
    std::string libname = !o.library.empty() ? o.library : (!objdb().library.empty() ? objdb().library : "stdmodels");
    std::vector<std::string> names{libname};
    names.insert(names.end(), o.extra_libraries.begin(), o.extra_libraries.end());
    std::vector<Library *> libs;
    std::string libpaths;
    for (const auto &name : names) {
        std::string path = library_resolve(name, o.library_dirs);
        if (path.empty()) {
            res.status = 2;
            res.error = "model library \"" + name + "\" not found";
            return res;
        }
        Library *lib = library_open(path, err);
        if (!lib) {
            res.status = 2;
            res.error = err;
            return res;
        }
        libs.push_back(lib);
        libpaths += (libpaths.empty() ? "" : ":") + path;
    }

    RunSetup setup;
    setup.libraries = libs;
    setup.duration = sim_attr_double("duration", 100.0);
    setup.seed = static_cast<uint64_t>(sim_attr_int("seed", 1));
    setup.num_collect_values = sim_attr_int("num_collect_values", 100);
    setup.record_all_values = o.record_all_values;
    setup.collect_values = o.collect_values;
    setup.log_to_console = o.log_to_console;
    setup.mod_dirs = objdb().mod_dirs;
    setup.trace_labels = o.trace_labels;
    setup.debug = o.debug;
    setup.odb_sink = o.odb_sink;
    const double duration = setup.duration;
    // A room that finds the scenario cannot run ends it before its first
    // event; the run still goes through its end (release, teardown, count).
    std::vector<std::string> start_error;
    try {
        rooms_begin_run(setup);
    } catch (const SimEnd &e) {
        start_error = e.lines;
    }
    Run &r = run_state();

    const auto t0 = Clock::now();
    auto last_report = t0;
    uint64_t last_events = 0;
    const bool show_progress = o.progress && isatty(STDERR_FILENO);
    auto progress = [&]() {
        auto t = Clock::now();
        double dt = std::chrono::duration<double>(t - last_report).count();
        if (dt < 0.5) return;
        double rate = static_cast<double>(r.events - last_events) / dt;
        std::fprintf(stderr, "\r  simulated time %.6g of %.6g s, %.3g events/s   ", r.now, duration, rate);
        last_report = t;
        last_events = r.events;
    };

    RunSummary summary;
    // What the rooms count is the run's from the libraries' resets on (what
    // a reset releases or keeps from an earlier run is not this run's).
    std::vector<std::pair<std::string, int64_t>> in_use_at_start = rooms_in_use();
    try {
        for (Library *lib : libs)
            if (auto reset = reinterpret_cast<void (*)(void)>(library_symbol(lib, "sim_library_reset"))) reset();
        in_use_at_start = rooms_in_use();
        if (!start_error.empty()) throw SimEnd{start_error};
        core_start_roots();
        const bool to_the_end = core_loop([&]() {
            if (g_interrupted) return false;
            if (show_progress) progress();
            return true;
        });
        if (to_the_end)
            core_end_phase();
        else
            summary.interrupted = true;
    } catch (const SimEnd &e) {
        res.status = 1;
        res.fatal_lines = e.lines;
        summary.fatal = true;
        summary.fatal_lines = e.lines;
        print_fatal(e.lines);
    }
    if (show_progress) std::fprintf(stderr, "\n");
    res.wall_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    res.events = r.events;
    res.end_time = r.now;
    res.dropped_intrpts = r.dropped_intrpts;
    res.dropped_packets = r.dropped_packets;
    res.link_losses = r.link_losses;

    // The models free what their live processes own (an error there fails
    // a run that had none), the libraries' resets free what the packages
    // hold for the simulation, then the rooms give back what they hold
    // (queued packets, state blocks); what is still in use after that was
    // left by the models.
    std::vector<std::string> release_error = core_release_processes();
    if (!release_error.empty() && res.status == 0) {
        res.status = 1;
        res.fatal_lines = std::move(release_error);
    }
    libraries_reset(libs, res);
    if (res.status == 1 && !summary.fatal) {  // an error at the end: the results say so too
        summary.fatal = true;
        summary.fatal_lines = res.fatal_lines;
    }
    if (summary.interrupted && res.status == 0) res.status = 3;
    rooms_teardown();
    const std::vector<std::pair<std::string, int64_t>> in_use_at_end = rooms_in_use();
    for (size_t i = 0; i < in_use_at_end.size(); ++i)
        res.leaks.emplace_back(in_use_at_end[i].first, in_use_at_end[i].second - in_use_at_start[i].second);
    // After the count, so that what a leaked packet holds (structures,
    // carried packets) is counted as the models left it; the next run then
    // starts with no packet alive.
    packets_release_alive();

    summary.scenario_name = objdb().scenario_name;
    summary.scenario_path = objdb().scenario_path;
    summary.library = libpaths;
    summary.seed = setup.seed;
    summary.duration = duration;
    summary.end_time = res.end_time;
    summary.events = res.events;
    summary.wall_seconds = res.wall_seconds;
    summary.attributes = sim_attrs_as_text();
    summary.counters = {{"dropped interrupts", res.dropped_intrpts},
                        {"dropped packets", res.dropped_packets},
                        {"link losses", res.link_losses}};
    summary.counters.insert(summary.counters.end(), res.leaks.begin(), res.leaks.end());
    if (!o.results_path.empty() && !results_write(o.results_path, summary, err)) {
        std::fprintf(stderr, "Could not write the results file: %s\n", err.c_str());
        if (res.status == 0) res.status = 1;
    }
    res.summary = results_summary_lines();
    g_interrupted = 0;
    return res;
}

}  // namespace simk
