// stats.cpp: statistics of one run.
//
// A statistic is registered once per (owner module, name, index) for local
// statistics and once per (name, index) for global ones; registering again
// answers the same handle. Handles carry the statistic's 1-based id and the
// run's generation, so a handle kept from an earlier run is invalid.
//
// Values are collected into num_collect_values buckets of equal width over
// [0, duration]. A write costs O(1) and allocates nothing, except the
// statistic's first sample (which sizes its buckets once) and the record-all
// mode (amortised append).
//
// Pulses: a model draws a spike (a count written as an impulse) by writing
// its value and then 0.0 at the same time. That 0.0 closes the pulse and is
// not a sample, for rate and non-rate statistics alike, when the invocation
// that wrote the value writes it, at the value's time, as its next write to
// the statistic; the value may be anything, 0.0 included, so a pulse of 0
// is one sample of 0 like any other. The kernel numbers the invocations
// (current_invocation(): a process's invocation, a scheduled call, the
// kernel's own work for one event), so a 0.0 that another event writes at
// the same instant stays a sample. A closing write cannot itself open a
// pulse: (v, 0.0, 0.0) in one invocation is two samples, v and 0.0.
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "kcore.h"
#include "objdb.h"
#include "results.h"
#include "room.h"

namespace simk {
namespace {

struct StatsState {
    StatsConfig cfg;
    double width = 1.0;             // bucket width
    double buckets_per_time = 1.0;  // num_collect_values / duration
    int generation = 1;             // changes at every run, never 0
    std::vector<StatRecord> stats;
    std::unordered_map<std::string, int> by_key;  // registration key -> stat_id
    int64_t dropped_writes = 0;
    int64_t bad_registrations = 0;
};

RoomState<StatsState> g_stats;
StatsState &state() { return *g_stats; }

std::string reg_key(Objid owner, const std::string &name, int index, int kind) {
    std::string key = std::to_string(kind);
    key += '\x1f';
    if (kind == PRIMC_STAT_LOCAL) key += std::to_string(owner);
    key += '\x1f';
    key += std::to_string(index);
    key += '\x1f';
    key += name;
    return key;
}

bool is_rate_name(const std::string &name) {
    static const std::string suffix = "/sec)";
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

Stathandle make_handle(int id) {
    Stathandle h{};
    h.stat_id = id;
    h.reserved[0] = state().generation;
    return h;
}

StatRecord *lookup(Stathandle h) {
    StatsState &s = state();
    if (h.stat_id < 1 || static_cast<size_t>(h.stat_id) > s.stats.size()) return nullptr;
    if (h.reserved[0] != s.generation) return nullptr;
    return &s.stats[h.stat_id - 1];
}

size_t bucket_of(double time) {
    const StatsState &s = state();
    const size_t n = static_cast<size_t>(s.cfg.num_collect_values);
    if (!(time > 0.0)) return 0;  // negative and NaN times land in the first bucket
    const double pos = std::floor(time * s.buckets_per_time);
    if (pos >= static_cast<double>(n)) return n - 1;
    return static_cast<size_t>(pos);
}

void add_sample(StatBucket &b, double value) {
    if (b.count == 0 || value < b.min) b.min = value;
    if (b.count == 0 || value > b.max) b.max = value;
    b.sum += value;
    ++b.count;
}

void record_sample(StatRecord &st, double value, double time) {
    if (st.count == 0 || value < st.min) st.min = value;
    if (st.count == 0 || value > st.max) st.max = value;
    st.sum += value;
    ++st.count;
    st.last = value;
    st.last_time = time;
    if (st.buckets.empty()) st.buckets.assign(static_cast<size_t>(state().cfg.num_collect_values), StatBucket{});
    add_sample(st.buckets[bucket_of(time)], value);
}

// Whether this write is the 0.0 that ends a pulse whose value the same
// invocation wrote, at the same time, as its write before.
bool closes_pulse(const StatRecord &st, double value, double time, uint64_t invocation) {
    return value == 0.0 && st.written && !st.prev_closed && st.prev_invocation == invocation && st.prev_time == time;
}

}  // namespace

void stats_begin_run(const StatsConfig &cfg) {
    StatsState &s = state();
    const int generation = s.generation == INT32_MAX ? 1 : s.generation + 1;
    s = StatsState{};
    s.generation = generation;
    s.cfg = cfg;
    if (!(s.cfg.duration > 0.0) || !std::isfinite(s.cfg.duration)) s.cfg.duration = 1.0;
    if (s.cfg.num_collect_values < 1) s.cfg.num_collect_values = 1;
    s.width = s.cfg.duration / s.cfg.num_collect_values;
    s.buckets_per_time = s.cfg.num_collect_values / s.cfg.duration;
}

namespace {
void stats_room_begin(const RunSetup &setup) {
    stats_begin_run(
        StatsConfig{setup.duration, setup.num_collect_values, setup.record_all_values, setup.collect_values});
}
}  // namespace

const Room stats_room = {"statistics", stats_room_begin, nullptr, nullptr, nullptr};

Stathandle stats_reg_for(Objid owner, const char *name, int index, int kind) {
    StatsState &s = state();
    if (name == nullptr || *name == '\0' || (kind != PRIMC_STAT_LOCAL && kind != PRIMC_STAT_GLOBAL) || index < -1) {
        ++s.bad_registrations;
        return Stathandle{};
    }
    if (kind == PRIMC_STAT_GLOBAL) owner = PRIMC_OBJID_TOP;
    const std::string reg_name = name;
    auto [it, inserted] = s.by_key.try_emplace(reg_key(owner, reg_name, index, kind), 0);
    if (!inserted) return make_handle(it->second);

    StatRecord st;
    st.name = reg_name;
    st.display_name = reg_name;
    st.owner = owner;
    st.owner_name = owner_name_of(owner);
    st.kind = kind;
    st.index = index;
    st.rate = is_rate_name(reg_name);
    s.stats.push_back(std::move(st));
    it->second = static_cast<int>(s.stats.size());
    return make_handle(it->second);
}

void stats_write_at(Stathandle stat, double value, double time) {
    StatRecord *st = lookup(stat);
    if (st == nullptr || std::isnan(value)) {
        ++state().dropped_writes;
        return;
    }
    const uint64_t invocation = current_invocation();
    const bool closing = closes_pulse(*st, value, time, invocation);
    st->written = true;
    st->prev_closed = closing;
    st->prev_invocation = invocation;
    st->prev_time = time;
    if (state().cfg.record_all_values) st->values.emplace_back(time, value);
    if (closing) {
        ++st->pulses_closed;
        return;
    }
    if (!state().cfg.collect_values) {
        ++st->count;
        return;
    }
    record_sample(*st, value, time);
}

std::string owner_name_of(Objid owner) {
    if (owner == PRIMC_OBJID_INVALID || objdb().obj(owner) == nullptr) return "";
    return obj_hname(owner);
}

size_t stats_count() { return state().stats.size(); }
int64_t stats_dropped_writes() { return state().dropped_writes; }
int64_t stats_bad_registrations() { return state().bad_registrations; }
const std::vector<StatRecord> &stats_records() { return state().stats; }
const StatsConfig &stats_config() { return state().cfg; }
double stats_bucket_width() { return state().width; }

double stats_bucket_value(const StatRecord &stat, const StatBucket &bucket) {
    if (stat.rate) return bucket.sum / state().width;
    return bucket.count > 0 ? bucket.sum / static_cast<double>(bucket.count) : 0.0;
}

}  // namespace simk

// ------------------------------------------------------------------
// Model-facing operations
// ------------------------------------------------------------------

Stathandle prim_stat_reg(const char *name, int index, int kind) {
    return simk::stats_reg_for(simk::current_module(), name, index, kind);
}

int prim_stat_valid(Stathandle stat) { return simk::lookup(stat) != nullptr ? 1 : 0; }

void prim_stat_write(Stathandle stat, double value) { simk::stats_write_at(stat, value, simk::now()); }

void prim_stat_write_t(Stathandle stat, double value, double time) { simk::stats_write_at(stat, value, time); }

void prim_stat_annotate(Stathandle stat, const char *text) {
    if (simk::StatRecord *st = simk::lookup(stat)) st->annotation = text != nullptr ? text : "";
}

void prim_stat_rename(Stathandle stat, const char *name) {
    simk::StatRecord *st = simk::lookup(stat);
    if (st != nullptr && name != nullptr && *name != '\0') st->display_name = name;
}
