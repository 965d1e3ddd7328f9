// results.cpp: the results file of a run (SQLite) and its export.
//
// The whole file is written at the end of the run in one transaction with
// prepared statements, into "<path>.tmp" that then replaces <path>, so an
// existing results file survives a failed write. Tables:
//
//   run(key TEXT, value TEXT)
//       results_format ("1", marks a results file), scenario_name,
//       scenario_path, library, seed, duration, end_time, events,
//       wall_seconds, fatal (0/1), interrupted (0/1: stopped by a signal
//       before its end), fatal_line:<n> (1-based), counter:<name>,
//       attr:<simulation attribute>, and the collection's own figures
//       (num_collect_values, bucket_width, record_all_values, statistics,
//       statistic_writes_dropped, statistic_bad_registrations, log_entries,
//       log_suppressed, log_ignored_writes). Numbers are written as text.
//   statistic(id INTEGER PRIMARY KEY, name, display_name, owner, kind, idx,
//             annotation, rate, count, sum, min, max, last, last_time)
//       one row per registered statistic; min/max/last are NULL when it has
//       no sample. owner is the owner module's hierarchical name.
//   stat_bucket(stat_id, bucket, bucket_start, bucket_end, value, count, min, max)
//       one row per bucket that holds at least one sample (empty buckets are
//       not stored); value = sum / width for rate statistics, the mean of
//       the samples otherwise.
//   stat_value(stat_id, time, value)
//       every write, in write order; rows only with record_all_values.
//   log(seq INTEGER PRIMARY KEY, time, log_id, category, subject, class, owner, text)
//   log_handle(id INTEGER PRIMARY KEY, category, subject, class, entry_limit,
//              stored, suppressed)
#include <sqlite3.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "results.h"

namespace simk {
namespace {

const char *const kFormatVersion = "1";

// The INSERT statements below, except the one for run, name no columns, so their values must
// follow the column order given here. An INTEGER PRIMARY KEY column is SQLite's own rowid, which
// makes the join on statistic.id a direct lookup. The run table puts no constraint on key, so a
// repeated key would give two rows rather than an error.
const char *const kSchema =
    "CREATE TABLE run(key TEXT, value TEXT);"
    "CREATE TABLE statistic(id INTEGER PRIMARY KEY, name TEXT, display_name TEXT, owner TEXT,"
    " kind INTEGER, idx INTEGER, annotation TEXT, rate INTEGER, count INTEGER, sum REAL,"
    " min REAL, max REAL, last REAL, last_time REAL);"
    "CREATE TABLE stat_bucket(stat_id INTEGER, bucket INTEGER, bucket_start REAL, bucket_end REAL,"
    " value REAL, count INTEGER, min REAL, max REAL);"
    "CREATE TABLE stat_value(stat_id INTEGER, time REAL, value REAL);"
    "CREATE TABLE log(seq INTEGER PRIMARY KEY, time REAL, log_id INTEGER, category INTEGER,"
    " subject TEXT, class TEXT, owner TEXT, text TEXT);"
    "CREATE TABLE log_handle(id INTEGER PRIMARY KEY, category INTEGER, subject TEXT, class TEXT,"
    " entry_limit INTEGER, stored INTEGER, suppressed INTEGER);";

// Shortest text that reads back as the same double.
std::string num_text(double v) {
    // std::to_chars ignores the locale and writes no terminating NUL, so the string is built from
    // the end pointer it returns. The shortest form of a double takes at most 24 characters, so 64
    // bytes cannot run out. 0.1 gives "0.1", not a long decimal expansion.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

// A value as the console lists it: nine significant digits.
std::string console_number(double v) {
    // The longest output, such as "-1.23456789e-308", is 16 characters and fits. 2.0/3 prints as
    // 0.666666667, and 1234567890.5 as 1.23456789e+09, so this form loses digits and suits display
    // only.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

// Owns one prepared statement and finalizes it on scope exit; finalizing a null handle does
// nothing. Declare a Stmt after its Db so that it is destroyed first: sqlite3_close refuses to
// close a connection that still has live statements.
class Stmt {
  public:
    Stmt() = default;
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;
    ~Stmt() { sqlite3_finalize(st_); }
    sqlite3_stmt *get() const { return st_; }
    // The address goes to sqlite3_prepare_v2, which overwrites the handle without finalizing an
    // earlier one, so prepare each Stmt only once.
    sqlite3_stmt **out() { return &st_; }

  private:
    sqlite3_stmt *st_ = nullptr;
};

// Owns one SQLite connection. Copying is disabled because two owners would close the same handle
// twice.
class Db {
  public:
    Db() = default;
    Db(const Db &) = delete;
    Db &operator=(const Db &) = delete;
    ~Db() { sqlite3_close(db_); }
    bool open(const std::string &path, int flags) {
        // SQLite normally sets the handle even when opening fails, which lets errmsg() describe
        // the failure and leaves the destructor something to close. The handle stays null only
        // when memory for it ran out.
        return sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) == SQLITE_OK;
    }
    void close() {
        sqlite3_close(db_);
        // Clearing the handle makes the destructor's later sqlite3_close a no-op after an explicit
        // close.
        db_ = nullptr;
    }
    const char *errmsg() const { return db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory"; }
    bool exec(const char *sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    bool prepare(const char *sql, Stmt &st) { return sqlite3_prepare_v2(db_, sql, -1, st.out(), nullptr) == SQLITE_OK; }

  private:
    sqlite3 *db_ = nullptr;
};

void bind_one(sqlite3_stmt *st, int i, double v) { sqlite3_bind_double(st, i, v); }
void bind_one(sqlite3_stmt *st, int i, int64_t v) { sqlite3_bind_int64(st, i, v); }
// Without this overload an int argument would be ambiguous between double and int64_t. Unsigned
// types such as size_t have no exact match here either, which is why callers cast them to int64_t.
void bind_one(sqlite3_stmt *st, int i, int v) { sqlite3_bind_int64(st, i, v); }
void bind_one(sqlite3_stmt *st, int i, const std::string &v) {
    // SQLITE_STATIC makes SQLite keep the pointer instead of copying the text, so the string must
    // stay alive and unchanged until the statement has been stepped. insert_row meets this because
    // it steps while its reference arguments are still alive.
    sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
}
void bind_one(sqlite3_stmt *st, int i, const std::optional<double> &v) {
    if (v)
        sqlite3_bind_double(st, i, *v);
    else
        sqlite3_bind_null(st, i);
}

// Binds the arguments to parameters 1..n, inserts the row and resets.
template <class... A>
bool insert_row(Stmt &st, const A &...args) {
    // The comma fold runs left to right, so ++i numbers the parameters in argument order:
    // insert_row(st, key, value) binds key to 1 and value to 2. The argument count has to match
    // the number of question marks in the SQL.
    int i = 0;
    (bind_one(st.get(), ++i, args), ...);
    const int rc = sqlite3_step(st.get());
    // Reset makes the statement ready for the next row but keeps its bindings. The old text
    // pointers are not read again, since the next call rebinds each parameter before it steps. rc
    // is saved first because the result of the step decides success.
    sqlite3_reset(st.get());
    return rc == SQLITE_DONE;
}

std::string column_text(sqlite3_stmt *st, int col) {
    // The text is fetched before its byte count, because sqlite3_column_bytes then gives the
    // length of the converted UTF-8 form. SQLite's buffer is valid only until the next step or
    // conversion, hence the copy. A NULL column becomes an empty string.
    const unsigned char *t = sqlite3_column_text(st, col);
    return t != nullptr
               ? std::string(reinterpret_cast<const char *>(t), static_cast<size_t>(sqlite3_column_bytes(st, col)))
               : std::string();
}

// ---- writing ----

std::vector<std::pair<std::string, std::string>> run_rows(const RunSummary &s) {
    std::vector<std::pair<std::string, std::string>> rows = {
        {"results_format", kFormatVersion},         {"scenario_name", s.scenario_name},
        {"scenario_path", s.scenario_path},         {"library", s.library},
        {"seed", std::to_string(s.seed)},           {"duration", num_text(s.duration)},
        {"end_time", num_text(s.end_time)},         {"events", std::to_string(s.events)},
        {"wall_seconds", num_text(s.wall_seconds)}, {"fatal", s.fatal ? "1" : "0"},
        {"interrupted", s.interrupted ? "1" : "0"},
    };
    for (size_t i = 0; i < s.fatal_lines.size(); ++i)
        rows.emplace_back("fatal_line:" + std::to_string(i + 1), s.fatal_lines[i]);
    // The prefixes keep counter and attribute names chosen elsewhere from colliding with the fixed
    // keys above.
    for (const auto &[name, value] : s.counters) rows.emplace_back("counter:" + name, std::to_string(value));
    for (const auto &[name, value] : s.attributes) rows.emplace_back("attr:" + name, value);
    // From here on the figures come from the live statistics and log state rather than from the
    // summary, so this has to run before stats_begin_run() or log_begin_run() clears them for
    // another run.
    rows.emplace_back("num_collect_values", std::to_string(stats_config().num_collect_values));
    rows.emplace_back("bucket_width", num_text(stats_bucket_width()));
    rows.emplace_back("record_all_values", stats_config().record_all_values ? "1" : "0");
    rows.emplace_back("statistics", std::to_string(stats_count()));
    rows.emplace_back("statistic_writes_dropped", std::to_string(stats_dropped_writes()));
    rows.emplace_back("statistic_bad_registrations", std::to_string(stats_bad_registrations()));
    rows.emplace_back("log_entries", std::to_string(log_entry_count()));
    rows.emplace_back("log_suppressed", std::to_string(log_suppressed_count()));
    rows.emplace_back("log_ignored_writes", std::to_string(log_ignored_writes()));
    return rows;
}

bool write_run(Db &db, const RunSummary &summary) {
    Stmt st;
    if (!db.prepare("INSERT INTO run(key, value) VALUES(?, ?)", st)) return false;
    // The loop keeps the returned vector alive while it runs, so the key and value pointers bound
    // for each row stay valid.
    for (const auto &[key, value] : run_rows(summary))
        if (!insert_row(st, key, value)) return false;
    return true;
}

// Turns a figure that means nothing without samples into NULL, so a reader can tell "never
// sampled" from a real 0.0. last_time is treated this way too, while sum is stored as it stands.
std::optional<double> if_sampled(const StatRecord &s, double v) {
    return s.count > 0 ? std::optional<double>(v) : std::nullopt;
}

bool write_statistics(Db &db) {
    Stmt st;
    if (!db.prepare("INSERT INTO statistic VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)", st)) return false;
    const auto &stats = stats_records();
    for (size_t i = 0; i < stats.size(); ++i) {
        const StatRecord &s = stats[i];
        // Row ids are the position plus one, so stats[0] gets id 1. write_buckets and write_values
        // compute stat_id the same way, and the export's join depends on the three agreeing.
        if (!insert_row(st, static_cast<int64_t>(i + 1), s.name, s.display_name, s.owner_name, s.kind, s.index,
                        s.annotation, s.rate ? 1 : 0, s.count, s.sum, if_sampled(s, s.min), if_sampled(s, s.max),
                        if_sampled(s, s.last), if_sampled(s, s.last_time)))
            return false;
    }
    return true;
}

bool write_buckets(Db &db) {
    Stmt st;
    if (!db.prepare("INSERT INTO stat_bucket VALUES(?,?,?,?,?,?,?,?)", st)) return false;
    const double width = stats_bucket_width();
    const double duration = stats_config().duration;
    const auto &stats = stats_records();
    for (size_t i = 0; i < stats.size(); ++i) {
        const StatRecord &s = stats[i];
        // The bucket vector is allocated at a statistic's first sample, so one without samples
        // adds no rows here.
        for (size_t b = 0; b < s.buckets.size(); ++b) {
            const StatBucket &bk = s.buckets[b];
            // Skipped buckets leave gaps in the numbering: b is the bucket's position in the run,
            // not a count of the rows written.
            if (bk.count == 0) continue;
            // The last bucket ends at the configured duration itself, not at a product that
            // rounding could shift. With a width of 2.5, four buckets and a duration of 10, bucket
            // 1 covers 2.5 to 5 and bucket 3 covers 7.5 to 10.
            const double end = b + 1 == s.buckets.size() ? duration : static_cast<double>(b + 1) * width;
            if (!insert_row(st, static_cast<int64_t>(i + 1), static_cast<int64_t>(b), static_cast<double>(b) * width,
                            end, stats_bucket_value(s, bk), bk.count, bk.min, bk.max))
                return false;
        }
    }
    return true;
}

bool write_values(Db &db) {
    Stmt st;
    if (!db.prepare("INSERT INTO stat_value VALUES(?,?,?)", st)) return false;
    const auto &stats = stats_records();
    // No check of record_all_values is needed, since the vectors hold entries only when it is on.
    // Rows are grouped by statistic and keep write order within each one, not across statistics.
    for (size_t i = 0; i < stats.size(); ++i)
        for (const auto &[time, value] : stats[i].values)
            if (!insert_row(st, static_cast<int64_t>(i + 1), time, value)) return false;
    return true;
}

bool write_log(Db &db) {
    Stmt hs, es;
    if (!db.prepare("INSERT INTO log_handle VALUES(?,?,?,?,?,?,?)", hs)) return false;
    if (!db.prepare("INSERT INTO log VALUES(?,?,?,?,?,?,?,?)", es)) return false;
    const auto &handles = log_handles();
    for (size_t i = 0; i < handles.size(); ++i) {
        const LogHandleRecord &h = handles[i];
        if (!insert_row(hs, static_cast<int64_t>(i + 1), h.category, h.subject, h.log_class, h.limit, h.stored,
                        h.suppressed))
            return false;
    }
    const auto &entries = log_entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        const LogEntry &e = entries[i];
        // log_id counts from 1, so an entry with log_id 3 uses handles[2]. The index is not
        // checked: each stored entry must carry the id of an existing handle. The handle's fields
        // are copied into the entry's row so that the log table can be read without a join.
        const LogHandleRecord &h = handles[static_cast<size_t>(e.log_id - 1)];
        if (!insert_row(es, static_cast<int64_t>(i + 1), e.time, e.log_id, h.category, h.subject, h.log_class, e.owner,
                        e.text))
            return false;
    }
    return true;
}

bool write_all(Db &db, const RunSummary &summary) {
    return db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;") && db.exec("BEGIN") && db.exec(kSchema) &&
           write_run(db, summary) && write_statistics(db) && write_buckets(db) && write_values(db) && write_log(db) &&
           db.exec("COMMIT");
}

// ---- reading ----

bool open_results(Db &db, const std::string &path, std::string &error) {
    // Read-only mode also keeps a mistyped path from creating an empty database.
    if (!db.open(path, SQLITE_OPEN_READONLY)) {
        error = "cannot open results file " + path + ": " + db.errmsg();
        return false;
    }
    Stmt st;
    // SQLite reads the file lazily, so a file that is not a database usually opens without
    // complaint and fails here, as does a database without a run table.
    if (!db.prepare("SELECT value FROM run WHERE key = 'results_format'", st)) {
        error = path + " is not a results file (" + db.errmsg() + ")";
        return false;
    }
    // This catches a database that has a run table but no marker row. Only the row's presence is
    // tested, not its value.
    if (sqlite3_step(st.get()) != SQLITE_ROW) {
        error = path + " is not a results file (no format marker)";
        return false;
    }
    return true;
}

// Takes the code that ended a row loop. Only SQLITE_DONE means that the rows ran out; anything
// else is a read error partway through, and the rows already sent to the output stream stay there.
bool finish_query(Db &db, int rc, const std::string &path, std::string &error) {
    if (rc == SQLITE_DONE) return true;
    error = "reading results file " + path + ": " + db.errmsg();
    return false;
}

}  // namespace

bool results_write(const std::string &path, const RunSummary &summary, std::string &error) {
    // The temporary file sits next to the target, so the final rename stays within one directory.
    const std::string tmp = path + ".tmp";
    // A leftover file from an interrupted write would already hold the tables and make CREATE
    // TABLE fail. The result is ignored because there is normally nothing to remove.
    std::remove(tmp.c_str());
    Db db;
    if (!db.open(tmp, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) {
        error = "cannot create results file " + path + ": " + db.errmsg();
        std::remove(tmp.c_str());
        return false;
    }
    if (!write_all(db, summary)) {
        // The message is read before close() because it belongs to the connection.
        error = "writing results file " + path + ": " + db.errmsg();
        db.close();
        std::remove(tmp.c_str());
        return false;
    }
    // The connection is closed before the rename so that SQLite no longer holds the file when it
    // takes its final name. The write functions' statements are already finalized by then, as they
    // were local to those functions.
    db.close();
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        error = "cannot replace results file " + path;
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

bool results_list(const std::string &db_path, std::ostream &out, std::string &error) {
    Db db;
    if (!open_results(db, db_path, error)) return false;
    // A rate statistic's sum over the run's end time: its mean rate. No
    // rate for a run that ended at 0 (or a file without its end time).
    double end_time = 0.0;
    {
        Stmt et;
        // run.value is text, so sqlite3_column_double parses it: "12.5" reads as 12.5. If the
        // query fails or finds no row, end_time stays 0.0 and the list is still produced, without
        // rates.
        if (db.prepare("SELECT value FROM run WHERE key = 'end_time'", et) && sqlite3_step(et.get()) == SQLITE_ROW)
            end_time = sqlite3_column_double(et.get(), 0);
    }
    Stmt st;
    if (!db.prepare("SELECT id, owner, display_name, idx, count, sum, min, max, rate FROM statistic ORDER BY id", st)) {
        error = db_path + " is not a results file (" + db.errmsg() + ")";
        return false;
    }
    out << "id\towner\tname\tindex\tcount\tmean\tmin\tmax\trate (/s)\n";
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        sqlite3_stmt *s = st.get();
        // The count decides whether the mean and extremes are shown. It has to be tested first,
        // because a NULL minimum would read back as 0.0 and the mean would divide by zero.
        const int64_t count = sqlite3_column_int64(s, 4);
        const double sum = sqlite3_column_double(s, 5);
        out << sqlite3_column_int64(s, 0) << '\t' << column_text(s, 1) << '\t' << column_text(s, 2) << '\t'
            << sqlite3_column_int64(s, 3) << '\t' << count;
        // A statistic without samples has no mean, minimum or maximum.
        if (count == 0)
            out << "\t-\t-\t-";
        else
            out << '\t' << console_number(sum / (double)count) << '\t' << console_number(sqlite3_column_double(s, 6))
                << '\t' << console_number(sqlite3_column_double(s, 7));
        const bool rate = sqlite3_column_int64(s, 8) != 0;
        // The divisor is the whole run, unlike a bucket's value, which uses the bucket width. A
        // sum of 30 from 10 samples in a run that ended at 60 lists a mean of 3 and a rate of 0.5.
        out << '\t' << (rate && end_time > 0.0 ? console_number(sum / end_time) : "-") << '\n';
    }
    return finish_query(db, rc, db_path, error);
}

bool results_export_csv(const std::string &db_path, const std::string &filter, std::ostream &out, std::string &error) {
    Db db;
    if (!open_results(db, db_path, error)) return false;
    Stmt st;
    // ?1 appears four times but is one parameter, bound once. instr looks for a plain,
    // case-sensitive substring, so % and _ in the filter are ordinary characters. Ordering by
    // rowid returns the buckets as write_buckets inserted them: by statistic, then by bucket.
    const char *sql =
        "SELECT s.owner, s.display_name, s.idx, b.bucket_start, b.bucket_end, b.value, b.count, b.min, b.max"
        " FROM stat_bucket b JOIN statistic s ON s.id = b.stat_id"
        " WHERE ?1 = '' OR instr(s.name, ?1) > 0 OR instr(s.display_name, ?1) > 0 OR instr(s.owner, ?1) > 0"
        " ORDER BY b.rowid";
    if (!db.prepare(sql, st)) {
        error = db_path + " is not a results file (" + db.errmsg() + ")";
        return false;
    }
    // The filter is bound without a copy, which works because the caller's string outlives the
    // statement.
    bind_one(st.get(), 1, filter);
    out << "owner,name,index,bucket_start,bucket_end,value,count,min,max\n";
    sqlite3_stmt *s = st.get();
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        out << csv_field(column_text(s, 0)) << ',' << csv_field(column_text(s, 1)) << ',' << sqlite3_column_int64(s, 2);
        // Columns 3 to 5 are the bucket's start, end and value. They are written with num_text so
        // the CSV reads back to the same doubles: a third appears as 0.3333333333333333, where
        // results_list would show 0.333333333.
        for (int col = 3; col <= 5; ++col) out << ',' << num_text(sqlite3_column_double(s, col));
        out << ',' << sqlite3_column_int64(s, 6) << ',' << num_text(sqlite3_column_double(s, 7)) << ','
            << num_text(sqlite3_column_double(s, 8)) << '\n';
    }
    return finish_query(db, rc, db_path, error);
}

// Works from the statistics and log still in memory, not from a results file, so it does not
// depend on results_write having succeeded. The first two lines are always present; the other
// three appear only when their counter is above zero.
std::vector<std::string> results_summary_lines() {
    size_t written = 0;
    int64_t samples = 0;
    for (const StatRecord &s : stats_records()) {
        written += s.written ? 1 : 0;
        samples += s.count;
    }
    std::vector<std::string> lines;
    lines.push_back("Statistics: " + std::to_string(stats_count()) + " registered, " + std::to_string(written) +
                    " written, " + std::to_string(samples) + " values collected");
    lines.push_back("Log: " + std::to_string(log_handles().size()) + " handles, " + std::to_string(log_entry_count()) +
                    " entries stored, " + std::to_string(log_suppressed_count()) + " suppressed");
    if (stats_dropped_writes() > 0)
        lines.push_back("Statistic writes ignored (invalid handle or NaN value): " +
                        std::to_string(stats_dropped_writes()));
    if (stats_bad_registrations() > 0)
        lines.push_back("Statistic registrations refused: " + std::to_string(stats_bad_registrations()));
    if (log_ignored_writes() > 0)
        lines.push_back("Log writes to invalid handles: " + std::to_string(log_ignored_writes()));
    return lines;
}

std::string csv_field(const std::string &text) {
    // Text without special characters is returned unchanged; empty text takes this path too and
    // gives an empty field without quotes.
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        // Each quote is written twice inside the enclosing pair, so say "hi", ok becomes "say
        // ""hi"", ok". Line breaks are kept as they are, so one record can span several lines.
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace simk
