/*
 * nmu_bgutil.cpp: background utilization (nmu_bgutil_*), the static series.
 *
 * A series is read once per object into an entry array that always starts
 * at time 0 (a leading {0.0, 0.0} entry when the first row is later), so
 * every query time from the start of the simulation on has an entry in
 * force. The point query keeps a forward-only cursor: its users ask in
 * non-decreasing time, so a query costs O(1) amortised. The interval
 * average starts from the cursor and walks back or forward to the entry in
 * force at the interval's start, leaving the cursor alone.
 *
 * The fatal texts of a series that cannot be read name the point-to-point
 * pipeline stage and "link" for every object, CPU modules included: they
 * are the texts users know from the link's transmission delay stage.
 *
 * Per-simulation state (freed or cleared by the library reset): the
 * states created, their pool, the traffic scaling factor and the
 * statistic update interval.
 */
#include "nmu_bgutil.h"

#include <climits>
#include <cstdio>

#include "sim_library.h"

namespace {

const char *const NmuC_Bgutil_Fatal_Head =
    "Error in point-to-point transmission delay pipeline stage (dpt_txdel_bgutil):";
const char *const NmuC_Bgutil_Row_Tail = "\"background utilization\" on link.";

/* The states of this simulation (the package's), for the reset. */
PrgT_List *nmu_bgutil_states = NULL;
Pmohandle nmu_bgutil_state_pool = NULL;

int nmu_bgutil_scaling_read = 0;
double nmu_bgutil_scaling_factor = 1.0;

int nmu_bgutil_interval_read = 0;
double nmu_bgutil_update_interval = 1.0;

void nmu_bgutil_reset(void) {
    if (nmu_bgutil_states != NULL) {
        int n = prim_prg_list_size(nmu_bgutil_states);
        for (int i = 0; i < n; i++) {
            NmuT_Bgutil_Static_State *state = (NmuT_Bgutil_Static_State *)prim_prg_list_access(nmu_bgutil_states, i);
            prim_prg_mem_free(state->entries);
            prim_prg_mem_free(state);
        }
        prim_prg_list_destroy(nmu_bgutil_states);
        nmu_bgutil_states = NULL;
    }
    nmu_bgutil_state_pool = NULL;
    nmu_bgutil_scaling_read = 0;
    nmu_bgutil_scaling_factor = 1.0;
    nmu_bgutil_interval_read = 0;
    nmu_bgutil_update_interval = 1.0;
}

}  // namespace

SIM_LIBRARY_RESET(nmu_bgutil_reset);

namespace {

/* The simulation's "Traffic Scaling Factor", read at the first call. */
double nmu_bgutil_scaling_factor_get(void) {
    if (nmu_bgutil_scaling_read) return nmu_bgutil_scaling_factor;
    nmu_bgutil_scaling_read = 1;
    nmu_bgutil_scaling_factor = 1.0;
    if (prim_ima_sim_attr_exists("Traffic Scaling Factor") &&
        !prim_ima_sim_attr_get(PRIMC_SIM_ATTR_DOUBLE, "Traffic Scaling Factor", &nmu_bgutil_scaling_factor))
        prim_sim_end("Error in NMU background utilization package:",
                     "Unable to read the simulation attribute \"Traffic Scaling Factor\" as a number.", NULL, NULL);
    return nmu_bgutil_scaling_factor;
}

/* A row's "time" and "background utilization" (percent, unscaled); a
 * missing one ends the simulation. */
NmuT_Bgutil_Static_Entry nmu_bgutil_row_read(Objid row) {
    NmuT_Bgutil_Static_Entry value = {0.0, 0.0};
    if (!prim_ima_obj_attr_get(row, "time", &value.time))
        prim_sim_end(NmuC_Bgutil_Fatal_Head, "Unable to get attribute \"time\" from compound attribute",
                     NmuC_Bgutil_Row_Tail, NULL);
    if (!prim_ima_obj_attr_get(row, "background utilization", &value.utilization))
        prim_sim_end(NmuC_Bgutil_Fatal_Head,
                     "Unable to get attribute \"background utilization\" from compound attribute", NmuC_Bgutil_Row_Tail,
                     NULL);
    return value;
}

}  // namespace

NmuT_Bgutil_Static_Entry *nmu_bgutil_static_attr_get(Objid obj, int *index_max_ptr) {
    const double scaling = nmu_bgutil_scaling_factor_get();
    *index_max_ptr = -1;
    int compound = PRIMC_OBJID_INVALID;
    if (!prim_ima_obj_attr_get(obj, "background utilization", &compound) ||
        prim_id_to_type(compound) != PRIMC_OBJTYPE_COMPOUND)
        prim_sim_end(NmuC_Bgutil_Fatal_Head, "Unable to get attribute \"background utilization\" from link.", NULL,
                     NULL);
    const int n = prim_topo_child_count(compound, PRIMC_OBJTYPE_COMPOUND_ROW);
    if (n <= 0) return NULL;

    /* Every row is read once before anything is allocated, so a row that
     * ends the simulation leaves nothing behind. */
    for (int i = 0; i < n; i++) nmu_bgutil_row_read(prim_topo_child(compound, PRIMC_OBJTYPE_COMPOUND_ROW, i));
    const NmuT_Bgutil_Static_Entry first =
        nmu_bgutil_row_read(prim_topo_child(compound, PRIMC_OBJTYPE_COMPOUND_ROW, 0));
    if (n == 1 && first.utilization == 0.0) return NULL;

    /* The series starts at 0 with no load; that leading entry is the first
     * accepted one, so no row can go before it. */
    const int size = first.time == 0.0 ? n : n + 1;
    NmuT_Bgutil_Static_Entry *entries =
        (NmuT_Bgutil_Static_Entry *)prim_prg_mem_alloc((size_t)size * sizeof(NmuT_Bgutil_Static_Entry));
    int accepted = 0;
    if (first.time != 0.0) entries[accepted++] = NmuT_Bgutil_Static_Entry{0.0, 0.0};
    for (int i = 0; i < n; i++) {
        const NmuT_Bgutil_Static_Entry row =
            nmu_bgutil_row_read(prim_topo_child(compound, PRIMC_OBJTYPE_COMPOUND_ROW, i));
        const double last_time = accepted > 0 ? entries[accepted - 1].time : -1.0;
        if (!(row.time > last_time)) {
            char text[160];
            std::snprintf(text, sizeof text, "Time (%f) is less than or equal to the time (%f) for the previous entry.",
                          row.time, last_time);
            prim_sim_message("Ignoring the background utilization entry as specified.", text);
            continue;
        }
        entries[accepted++] = NmuT_Bgutil_Static_Entry{row.time, row.utilization / 100.0 * scaling};
    }
    *index_max_ptr = accepted - 1;
    return entries;
}

NmuT_Bgutil_Static_State *nmu_bgutil_static_state_create(Objid obj) {
    int index_max = -1;
    NmuT_Bgutil_Static_Entry *entries = nmu_bgutil_static_attr_get(obj, &index_max);
    if (nmu_bgutil_state_pool == NULL)
        nmu_bgutil_state_pool = prim_prg_pmo_define("NmuT_Bgutil_Static_State", sizeof(NmuT_Bgutil_Static_State), 25);
    if (nmu_bgutil_states == NULL) nmu_bgutil_states = prim_prg_list_create();
    NmuT_Bgutil_Static_State *state = (NmuT_Bgutil_Static_State *)prim_prg_pmo_alloc(nmu_bgutil_state_pool);
    state->entries = entries;
    state->cur_index = 0;
    state->index_max = index_max;
    prim_prg_list_insert(nmu_bgutil_states, state, PRGC_LISTPOS_TAIL);
    return state;
}

double nmu_bgutil_static_utilization_get(NmuT_Bgutil_Static_State *state, double time, int strict) {
    if (state == NULL || state->index_max < 0) return 0.0;
    while (state->cur_index < state->index_max) {
        const double next = state->entries[state->cur_index + 1].time;
        if (strict ? !(time > next) : !(time >= next)) break;
        state->cur_index++;
    }
    return state->entries[state->cur_index].utilization;
}

double nmu_bgutil_static_utilization_weighted_av_get(NmuT_Bgutil_Static_State *state, double start, double end,
                                                     int *index_ptr) {
    if (state == NULL || state->index_max < 0) {
        *index_ptr = -1;
        return 0.0;
    }
    const NmuT_Bgutil_Static_Entry *e = state->entries;
    const int last = state->index_max;
    int i = state->cur_index < last ? state->cur_index : last;
    while (i > 0 && start < e[i].time) i--;
    while (i < last && start >= e[i + 1].time) i++;
    if (i == last || end < e[i + 1].time) {
        *index_ptr = i;
        return e[i].utilization;
    }
    /* Here start < e[i + 1].time <= end: the length is positive. */
    double sum = (e[i + 1].time - start) * e[i].utilization;
    i++;
    while (i < last && end > e[i + 1].time) {
        sum += (e[i + 1].time - e[i].time) * e[i].utilization;
        i++;
    }
    sum += (end - e[i].time) * e[i].utilization;
    *index_ptr = i;
    return sum / (end - start);
}

double nmu_bgutil_static_next_time_get(NmuT_Bgutil_Static_State *state) {
    if (state == NULL || state->index_max < 0 || state->cur_index == state->index_max) return -1.0;
    if (state->cur_index > state->index_max) {
        prim_sim_message("nmu_bgutil_static_next_time_get: bgutil_static_state_ptr->cur_index",
                         "greater than bgutil_static_state_ptr->index_max.");
        return -1.0;
    }
    return state->entries[state->cur_index + 1].time;
}

double nmu_bgutil_dist_utilization(double utilization, double spread) {
    if (!(utilization > 0.0)) return 0.0;
    const double capped = utilization < 0.9999 ? utilization : 0.9999;
    const double q = 1.0 / (1.0 - capped);
    const double d = spread * q;
    const double r = q - d > 1.0 ? (q - d) + prim_dist_uniform(2.0 * d) : 1.0 + prim_dist_uniform(2.0 * (q - 1.0));
    return 1.0 - 1.0 / r;
}

double nmu_bgutil_dist_uniform_utilization(double utilization, double spread) {
    if (!(utilization > 0.0)) return 0.0;
    const double m = utilization < 0.99 ? utilization : 0.99;
    double d = spread * utilization;
    if (m + d > 0.999) d = 0.999 - m;
    const double r = (m - d) + prim_dist_uniform(2.0 * d);
    return r < 0.999 ? r : 0.999;
}

int nmu_bgutil_num_updates_get(double elapsed) {
    if (!nmu_bgutil_interval_read) {
        nmu_bgutil_interval_read = 1;
        int count = 100;
        double duration = 1000.0;
        prim_ima_sim_attr_get(PRIMC_SIM_ATTR_INTEGER, "num_collect_values", &count);
        prim_ima_sim_attr_get(PRIMC_SIM_ATTR_DOUBLE, "duration", &duration);
        nmu_bgutil_update_interval = (duration != 0.0 && count != 0) ? duration / (count * 10.0) : 1.0;
    }
    if (!(elapsed > nmu_bgutil_update_interval)) return 1;
    const double updates = elapsed / nmu_bgutil_update_interval;
    if (!(updates < (double)INT_MAX)) return INT_MAX;
    return updates < 1.0 ? 1 : (int)updates;
}
