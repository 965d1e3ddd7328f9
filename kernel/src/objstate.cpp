// objstate.cpp: the models' word of state per object and the background
// busy periods announced to objects (sim_kernel.h).
//
// Both live in the object database's records, which a run's loading makes
// anew: every object starts a run with no state and no announcements.
#include <cmath>
#include <cstdio>

#include "kcore.h"
#include "objdb.h"
#include "results.h"

namespace {

const char *const kNotifiedStatNames[3] = {"Background.Busy Time (sec)", "Background.Bits", "Background.Packets"};

void notify_refuse(const char *why, Objid obj, int kind) {
    char line[160];
    std::snprintf(line, sizeof line, "prim_ima_obj_event_notify: %s (object %d, kind %d); the period is ignored.", why,
                  obj, kind);
    prim_sim_message(line, nullptr);
}

}  // namespace

void *prim_ima_obj_state_get(Objid obj) {
    const simk::Object *o = simk::objdb().obj(obj);
    return o ? o->user_state : nullptr;
}

void prim_ima_obj_state_set(Objid obj, void *state) {
    simk::Object *o = simk::objdb().obj(obj);
    if (o) o->user_state = state;
}

void prim_ima_obj_event_notify(Objid obj, int kind, double start, double end, double bits, double packets) {
    simk::Object *o = simk::objdb().obj(obj);
    if (o == nullptr) return notify_refuse("no such object", obj, kind);
    if (kind != 0) return notify_refuse("only kind 0 (busy period) is served", obj, kind);
    if (!std::isfinite(start) || !std::isfinite(end) || !std::isfinite(bits) || !std::isfinite(packets))
        return notify_refuse("a value is not finite", obj, kind);
    if (!o->notified) {
        for (int i = 0; i < 3; i++)
            o->notified_stats[i] = simk::stats_reg_for(obj, kNotifiedStatNames[i], -1, PRIMC_STAT_LOCAL);
        o->notified = true;
    }
    o->notified_busy += end > start ? end - start : 0.0;
    o->notified_bits += bits;
    o->notified_packets += packets;
    simk::stats_write_at(o->notified_stats[0], o->notified_busy, end);
    simk::stats_write_at(o->notified_stats[1], o->notified_bits, end);
    simk::stats_write_at(o->notified_stats[2], o->notified_packets, end);
}
