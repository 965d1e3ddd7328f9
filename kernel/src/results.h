// results.h: statistics, the simulation log and the results file of a run.
//
// stats.cpp collects the values that models write to their statistics,
// log.cpp keeps the simulation-log entries, results.cpp writes both (with
// the run's summary) into an SQLite file at the end of the run and reads
// such files back for the export sub-command.
//
// The statistics and log rooms (room.h) call stats_begin_run() and
// log_begin_run() when a run begins; the runner calls results_write() /
// results_summary_lines() after it. The read-only views
// and the *_for / *_at entry points below exist for results.cpp and for the
// kernel's tests, which pass owners and times explicitly instead of relying
// on a running process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "sim_kernel.h"

namespace simk {

// ------------------------------------------------------------------
// Statistics
// ------------------------------------------------------------------

struct StatsConfig {
    double duration = 100.0;         // run length; <= 0 or not finite is taken as 1.0
    int num_collect_values = 100;    // buckets per statistic; < 1 is taken as 1
    bool record_all_values = false;  // also keep every (time, value) written
    // false: nothing will read the values (no results file, no test), so a
    // write only counts its sample (and still recognises a pulse's closing
    // 0.0): no sums, extremes, latest value or buckets.
    bool collect_values = true;
};
// Forgets every statistic of the previous run; handles of that run become
// invalid.
void stats_begin_run(const StatsConfig &cfg);

// Registration with an explicit owner module (prim_stat_reg passes
// current_module() for local statistics). Global statistics belong to the
// top whatever `owner` is. Invalid input gives the all-zero handle.
Stathandle stats_reg_for(Objid owner, const char *name, int index, int kind);
// A write at an explicit time (prim_stat_write passes now()). Times outside
// [0, duration] are clamped into the first / last bucket.
void stats_write_at(Stathandle stat, double value, double time);

size_t stats_count();            // statistics registered this run
int64_t stats_dropped_writes();  // writes ignored: invalid handle or NaN value
int64_t stats_bad_registrations();

// One collection interval of a statistic. Only samples count here: a 0.0
// that closes a pulse is not a sample.
struct StatBucket {
    double sum = 0.0;
    double min = 0.0;
    double max = 0.0;
    int64_t count = 0;
};

struct alignas(64) StatRecord {
    // What every write reads and writes, in the record's first cache line:
    // the previous write of any kind, for recognising a pulse's closing 0.0
    // (its invocation and time, and whether it closed a pulse itself), and
    // the run's totals.
    uint64_t prev_invocation = 0;
    double prev_time = 0.0;
    int64_t count = 0;  // samples over the whole run
    double sum = 0.0, min = 0.0, max = 0.0;
    double last = 0.0;  // the latest sample (in write order)
    bool written = false;
    bool prev_closed = false;
    // Then the latest sample's time and the buckets, on the next line.
    double last_time = 0.0;
    std::vector<StatBucket> buckets;  // num_collect_values, allocated at the first sample

    std::string name;          // as registered (part of the registration key)
    std::string display_name;  // prim_stat_rename; starts as name
    std::string annotation;    // prim_stat_annotate
    Objid owner = PRIMC_OBJID_INVALID;
    std::string owner_name;  // hierarchical name of owner, "" when invalid
    int kind = PRIMC_STAT_LOCAL;
    int index = -1;
    bool rate = false;  // name ends in "/sec)"

    int64_t pulses_closed = 0;
    std::vector<std::pair<double, double>> values;  // (time, value), record-all only
};

// Every statistic of the run, by stat_id - 1.
const std::vector<StatRecord> &stats_records();
// The effective configuration (after the adjustments noted on StatsConfig).
const StatsConfig &stats_config();
double stats_bucket_width();
// Value of one bucket: sum / width for rate statistics, the mean of the
// samples otherwise (0.0 for an empty bucket).
double stats_bucket_value(const StatRecord &stat, const StatBucket &bucket);

// Hierarchical name of a statistic's or log entry's owner; "" for
// PRIMC_OBJID_INVALID and for ids the object database does not hold.
std::string owner_name_of(Objid owner);

// ------------------------------------------------------------------
// Simulation log
// ------------------------------------------------------------------

struct LogConfig {
    bool to_console = false;  // also print every stored entry on standard output
};
// Forgets every handle and entry; handles of the previous run become invalid.
void log_begin_run(const LogConfig &cfg);

// Stores an already formatted entry at an explicit time and owner module,
// with the same limit rule as prim_prg_log_entry_write (which passes now()
// and current_module()).
void log_write_at(Loghandle log, double time, Objid owner, const char *text);

size_t log_entry_count();        // entries stored this run
int64_t log_suppressed_count();  // entries past their handle's limit
int64_t log_ignored_writes();    // writes to invalid handles

struct LogHandleRecord {
    int category = 0;
    std::string subject, log_class;
    int limit = 0;  // entries stored at most; <= 0 stores none
    int64_t stored = 0;
    int64_t suppressed = 0;
};

struct LogEntry {
    double time = 0.0;
    int log_id = 0;
    std::string owner;  // hierarchical name of the writing module, "" when none
    std::string text;
};

const std::vector<LogHandleRecord> &log_handles();  // by log_id - 1
const std::vector<LogEntry> &log_entries();         // in write order

// ------------------------------------------------------------------
// Results file
// ------------------------------------------------------------------

struct RunSummary {
    std::string scenario_name, scenario_path, library;
    uint64_t seed = 0;
    double duration = 0.0, end_time = 0.0;
    uint64_t events = 0;
    double wall_seconds = 0.0;
    bool fatal = false;
    bool interrupted = false;  // stopped before its end (a signal)
    std::vector<std::string> fatal_lines;
    std::vector<std::pair<std::string, std::string>> attributes;  // simulation attributes as text
    std::vector<std::pair<std::string, int64_t>> counters;        // e.g. "dropped interrupts"
};

// Writes the run (summary, statistic definitions, collected values, log
// entries) into a new SQLite file at path, replacing an existing file only
// once the new one is complete. false + error on failure.
bool results_write(const std::string &path, const RunSummary &summary, std::string &error);
// Lists the statistics of a results file: a header, then one line per
// statistic "id<TAB>owner<TAB>name<TAB>index<TAB>count<TAB>mean<TAB>min<TAB>max
// <TAB>rate (/s)" (the values with nine significant digits; "-" for the
// mean, minimum and maximum of a statistic without samples). The last
// column is a rate statistic's sum over the run's end time, "-" for any
// other statistic (and for a run that ended at 0).
bool results_list(const std::string &db_path, std::ostream &out, std::string &error);
// Exports the bucket values (all, or those of statistics whose name, display
// name or owner contains `filter`) as CSV: a header, one row per bucket.
bool results_export_csv(const std::string &db_path, const std::string &filter, std::ostream &out, std::string &error);
// Text lines for the runner's end-of-run report.
std::vector<std::string> results_summary_lines();

// One CSV field, quoted when it holds a comma, a quote, CR or LF (quotes
// doubled).
std::string csv_field(const std::string &text);

}  // namespace simk
