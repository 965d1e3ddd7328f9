// qwait.cpp: the G/G/1 waiting-time estimator (sim_kernel.h).
//
// The handle carries the background work left at the last estimate. A new
// estimate first lets the gap since then happen: job by job while the gap is
// short (each interarrival drains the server, each arrival adds its work),
// in one step through the model's interval procedure when the gap is long or
// too many jobs have been drawn in it. What is in the queue at the estimate's
// time is the wait; the explicit packet's own service then joins it.
#include <cmath>

#include "sim_kernel.h"

namespace {

// A procedure's answer as usable work or time: negative or not finite is 0.
double usable(double v) { return std::isfinite(v) && v > 0.0 ? v : 0.0; }

// The work at end after [start, end] that began with work r at start.
double interval_fill(const PrimT_Qwait_Handle &h, void *work_state, double start, double end, double r) {
    const double added = h.interval_work ? usable(h.interval_work(work_state, start, end, r)) : 0.0;
    const double length = end - start;
    // Work that outlasts the interval is not served in it: it is still there.
    return r >= length ? (r - length) + added : added;
}

// The work at t after the gap [s, t] that began with work w.
double gap_fill(const PrimT_Qwait_Handle &h, void *work_state, double rate, double s, double t, double w) {
    if (!(rate > 0.0) || !std::isfinite(rate)) return std::fmax(0.0, w - (t - s));
    if (h.max_jobs < 1 || t - s > static_cast<double>(h.long_gap) / rate) return interval_fill(h, work_state, s, t, w);
    int jobs = 0;
    for (;;) {
        const double ia = h.interarrival ? usable(h.interarrival(work_state, rate)) : 1.0 / rate;
        if (s + ia > t) break;
        s += ia;
        w = std::fmax(0.0, w - ia);
        if (h.job_work) w += usable(h.job_work(work_state, s));
        if (++jobs >= h.max_jobs) return s < t ? interval_fill(h, work_state, s, t, w) : w;
    }
    return std::fmax(0.0, w - (t - s));
}

}  // namespace

PrimT_Qwait_Handle prim_dist_qwait_gg1_handle_create(double busy_until, PrimT_Qwait_Job_Work_Proc job_work,
                                                     PrimT_Qwait_Interarrival_Proc interarrival,
                                                     PrimT_Qwait_Interval_Work_Proc interval_work, double last_time,
                                                     int max_jobs, int long_gap) {
    PrimT_Qwait_Handle h{};
    h.busy_until = busy_until;
    h.job_work = job_work;
    h.interarrival = interarrival;
    h.interval_work = interval_work;
    h.last_time = last_time;
    h.max_jobs = max_jobs;
    h.long_gap = long_gap < 0 ? 0 : long_gap;
    h.work = 0.0;
    return h;
}

double prim_dist_qwait_est(double time, double rate, void *work_state, double service_time,
                           PrimT_Qwait_Handle *handle) {
    if (handle == nullptr) return 0.0;
    PrimT_Qwait_Handle &h = *handle;
    const double t = std::isfinite(time) && time > h.last_time ? time : h.last_time;
    const double wait = usable(gap_fill(h, work_state, rate, h.last_time, t, h.work));
    h.work = wait + usable(service_time);
    h.last_time = t;
    h.busy_until = t + h.work;
    return wait;
}
