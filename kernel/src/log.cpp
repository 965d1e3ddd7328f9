// log.cpp: the simulation log of one run.
//
// Models create a handle per (category, subject, class) with a limit on the
// entries it stores; entries past the limit are only counted, and are not
// formatted at all, so a chatty model costs little once its limit is reached.
// Handles carry the run's generation, so a handle kept from an earlier run is
// invalid.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kcore.h"
#include "results.h"
#include "room.h"

namespace simk {
namespace {

struct LogState {
    LogConfig cfg;
    int generation = 1;  // changes at every run, never 0
    std::vector<LogHandleRecord> handles;
    std::vector<LogEntry> entries;
    std::vector<char> fmt_buf = std::vector<char>(256);  // reused by every formatted entry
    int64_t suppressed = 0;
    int64_t ignored = 0;
};

RoomState<LogState> g_log;
LogState &state() { return *g_log; }

LogHandleRecord *lookup(Loghandle h) {
    LogState &s = state();
    if (h.log_id < 1 || static_cast<size_t>(h.log_id) > s.handles.size()) return nullptr;
    if (h.reserved != s.generation) return nullptr;
    return &s.handles[h.log_id - 1];
}

// Whether the handle may store one more entry; counts it as suppressed if not.
bool admit(LogHandleRecord &rec) {
    if (rec.stored < rec.limit) return true;
    ++rec.suppressed;
    ++state().suppressed;
    return false;
}

void print_entry(const LogHandleRecord &rec, const LogEntry &e) {
    std::printf("%14.6f  [%s / %s] %s%s%s\n", e.time, rec.subject.c_str(), rec.log_class.c_str(), e.owner.c_str(),
                e.owner.empty() ? "" : ": ", e.text.c_str());
}

void store(LogHandleRecord &rec, int log_id, double time, Objid owner, std::string text) {
    LogState &s = state();
    ++rec.stored;
    s.entries.push_back(LogEntry{time, log_id, owner_name_of(owner), std::move(text)});
    if (s.cfg.to_console) print_entry(rec, s.entries.back());
}

// printf-style formatting into the reused buffer, grown when the text is longer.
std::string format(const char *fmt, va_list ap) {
    std::vector<char> &buf = state().fmt_buf;
    va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(buf.data(), buf.size(), fmt, ap);
    if (n >= 0 && static_cast<size_t>(n) >= buf.size()) {
        buf.resize(static_cast<size_t>(n) + 1);
        n = std::vsnprintf(buf.data(), buf.size(), fmt, again);
    }
    va_end(again);
    if (n < 0) return std::string();
    return std::string(buf.data(), static_cast<size_t>(n));
}

}  // namespace

void log_begin_run(const LogConfig &cfg) {
    LogState &s = state();
    const int generation = s.generation == INT32_MAX ? 1 : s.generation + 1;
    s.handles.clear();
    s.entries.clear();
    s.suppressed = 0;
    s.ignored = 0;
    s.generation = generation;
    s.cfg = cfg;
}

namespace {
void log_room_begin(const RunSetup &setup) { log_begin_run(LogConfig{setup.log_to_console}); }
}  // namespace

const Room log_room = {"log", log_room_begin, nullptr, nullptr, nullptr};

void log_write_at(Loghandle log, double time, Objid owner, const char *text) {
    LogHandleRecord *rec = lookup(log);
    if (rec == nullptr) {
        ++state().ignored;
        return;
    }
    if (!admit(*rec)) return;
    store(*rec, log.log_id, time, owner, text != nullptr ? text : "");
}

size_t log_entry_count() { return state().entries.size(); }
int64_t log_suppressed_count() { return state().suppressed; }
int64_t log_ignored_writes() { return state().ignored; }
const std::vector<LogHandleRecord> &log_handles() { return state().handles; }
const std::vector<LogEntry> &log_entries() { return state().entries; }

}  // namespace simk

// ------------------------------------------------------------------
// Model-facing operations
// ------------------------------------------------------------------

Loghandle prim_prg_log_handle_create(int category, const char *subject, const char *log_class, int limit) {
    if (category < PRIMC_LOG_CONFIG || category > PRIMC_LOG_RESULTS) return Loghandle{};
    simk::LogState &s = simk::state();
    simk::LogHandleRecord rec;
    rec.category = category;
    rec.subject = subject != nullptr ? subject : "";
    rec.log_class = log_class != nullptr ? log_class : "";
    rec.limit = limit;
    s.handles.push_back(std::move(rec));
    Loghandle h{};
    h.log_id = static_cast<int>(s.handles.size());
    h.reserved = s.generation;
    return h;
}

void prim_prg_log_entry_write(Loghandle log, const char *fmt, ...) {
    simk::LogHandleRecord *rec = simk::lookup(log);
    if (rec == nullptr) {
        ++simk::state().ignored;
        return;
    }
    if (!simk::admit(*rec)) return;
    std::string text;
    if (fmt != nullptr) {
        va_list ap;
        va_start(ap, fmt);
        text = simk::format(fmt, ap);
        va_end(ap);
    }
    simk::store(*rec, log.log_id, simk::now(), simk::current_module(), std::move(text));
}
