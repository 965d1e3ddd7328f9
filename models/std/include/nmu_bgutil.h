/*
 * nmu_bgutil.h: background utilization (nmu_bgutil_*), the static series.
 *
 * A CPU resource module or a link may carry a "background utilization"
 * attribute: rows of "time" (seconds) and "background utilization"
 * (percent) describing a load that is not modelled packet by packet and
 * changes in steps. The package reads such a list into a static state and
 * answers the utilization in force at a time, its time-weighted average
 * over an interval and the time of its next change. It also offers the two
 * randomisations that the background users apply to a nominal utilization,
 * and the number of statistic updates into which an elapsed interval is
 * divided.
 *
 * States come from the pool "NmuT_Bgutil_Static_State" and live until the
 * end of the simulation; the library reset frees them with their series.
 * The "Traffic Scaling Factor" and the statistic update interval are read
 * once per simulation. The queries borrow the state they are given (NULL
 * answers as no background).
 */
#ifndef NMU_BGUTIL_H
#define NMU_BGUTIL_H

#include <sim_kernel.h>

/* One step of a series: in force from `time` until the next entry's time. */
typedef struct NmuT_Bgutil_Static_Entry {
    double time;        /* seconds */
    double utilization; /* fraction: the row's percent / 100 x the traffic scaling factor */
} NmuT_Bgutil_Static_Entry;

/* The series of one object. */
typedef struct NmuT_Bgutil_Static_State {
    NmuT_Bgutil_Static_Entry *entries; /* ascending in time; NULL without a series */
    int cur_index;                     /* the entry in force at the last point query; 0 at creation */
    int index_max;                     /* index of the last entry; -1: the object has no background */
} NmuT_Bgutil_Static_State;

/* Returns a new state (the package's: freed by its reset) holding the
 * series of obj's "background utilization" attribute. Ends the simulation
 * when the attribute or a row's "time" or "background utilization" cannot
 * be read. */
NmuT_Bgutil_Static_State *nmu_bgutil_static_state_create(Objid obj);

/* Returns a new entry array (the caller's, prim_prg_mem_free) of obj's
 * series, and its last index through index_max_ptr; NULL and -1 when the
 * attribute has no rows or a single row of 0 %. The series starts at time
 * 0: a first row later than 0 is preceded by {0.0, 0.0}. A row not later
 * than the last accepted one is skipped with a console message. The first
 * call of a simulation reads "Traffic Scaling Factor" (1.0 when absent). */
NmuT_Bgutil_Static_Entry *nmu_bgutil_static_attr_get(Objid obj, int *index_max_ptr);

/* The utilization in force at time: the cursor moves forward while the
 * next entry's time is reached (time >= it; time > it with strict set) and
 * never back. 0.0 without a series. */
double nmu_bgutil_static_utilization_get(NmuT_Bgutil_Static_State *state, double time, int strict);

/* The time-weighted average utilization over [start, end], without moving
 * the cursor; *index_ptr receives the index of the last entry summed (the
 * entry in force at end), -1 without a series (answer 0.0). */
double nmu_bgutil_static_utilization_weighted_av_get(NmuT_Bgutil_Static_State *state, double start, double end,
                                                     int *index_ptr);

/* The time of the entry after the cursor's; -1.0 when there is none (a
 * cursor beyond the last entry also gives a console message). */
double nmu_bgutil_static_next_time_get(NmuT_Bgutil_Static_State *state);

/* Randomised utilization drawn in the queue-length domain around
 * 1 / (1 - utilization) (utilization capped at 0.9999); in [0, 1). A
 * utilization of 0 or less answers 0.0 without a draw. */
double nmu_bgutil_dist_utilization(double utilization, double spread);

/* Randomised utilization drawn uniformly around the value (capped at
 * 0.99, the result below 0.999). A utilization of 0 or less answers 0.0
 * without a draw. */
double nmu_bgutil_dist_uniform_utilization(double utilization, double spread);

/* Number of statistic updates (at least 1) for an elapsed time: its
 * integer number of update intervals, the interval being duration /
 * (num_collect_values x 10), read at the first call of a simulation (1.0
 * when either is 0). */
int nmu_bgutil_num_updates_get(double elapsed);

#endif /* NMU_BGUTIL_H */
