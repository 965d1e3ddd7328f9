/*
 * nmu_bgutil_routed.cpp: background utilization (nmu_bgutil_*), the routed
 * tracer conversations.
 *
 * A routed state's table keeps its conversations in a kernel list sorted by
 * expiry, so a purge takes them from the head and the next expiry is the
 * head's. A tracer of a known pair is found by a scan from the head, taken
 * out of the totals and reinserted with its new values and expiry; a tracer
 * whose load or packet rate is 0 or less ends its conversation (a negative
 * value is taken as 0: it would drive the totals negative and zero the
 * conversations that remain).
 *
 * Per-simulation state (freed by the library reset): every routed state
 * created, with its conversations, and their pools.
 */
#include "nmu_bgutil_routed.h"

#include <cstdio>
#include <string>

#include "nmu_tan.h"
#include "sim_library.h"

namespace {

// Keeps, for each routed state, a table of background traffic flows and three running totals over
// them: load, packet rate and a rate-weighted packet size deviation. The utilization query is the
// main path: it unpacks a tracer if the packet carries one, drops conversations that are due,
// folds the tracer in and reports totals from before or after that step. Updates and purges adjust
// the totals incrementally instead of summing the list again, so each list change is paired with a
// matching change to the totals, then a refresh of the next expiry. States register themselves in
// one list, through which the reset releases them.
PrgT_List *nmu_bgutil_routed_states = NULL; /* every routed state of this simulation */
Pmohandle nmu_bgutil_routed_state_pool = NULL;
Pmohandle nmu_bgutil_routed_elem_pool = NULL;
/* The estimator parameters of the traffic configuration, read at the first
 * state of a simulation. */
int nmu_bgutil_qwait_params_read = 0;
int nmu_bgutil_qwait_param_1 = 150;
int nmu_bgutil_qwait_param_2 = 100;

// States are taken off the list before they are freed, so the loop ends on an empty list that can
// then be destroyed. Clearing the pool handles and the read flag makes the next simulation define
// its pools and read its configuration again.
void nmu_bgutil_routed_reset(void) {
    if (nmu_bgutil_routed_states != NULL) {
        while (prim_prg_list_size(nmu_bgutil_routed_states) > 0) {
            auto *state = (NmuT_Bgutil_Routed_State *)prim_prg_list_remove(nmu_bgutil_routed_states, PRGC_LISTPOS_HEAD);
            // The conversation list is embedded in the state, so its elements have to go while the
            // state's memory is still valid.
            prim_prg_list_free(&state->routed_table.conversations);
            prim_prg_list_init(&state->routed_table.conversations);
            prim_prg_mem_free(state);
        }
        prim_prg_list_destroy(nmu_bgutil_routed_states);
        nmu_bgutil_routed_states = NULL;
    }
    nmu_bgutil_routed_state_pool = NULL;
    nmu_bgutil_routed_elem_pool = NULL;
    nmu_bgutil_qwait_params_read = 0;
    nmu_bgutil_qwait_param_1 = 150;
    nmu_bgutil_qwait_param_2 = 100;
}

}  // namespace

SIM_LIBRARY_RESET(nmu_bgutil_routed_reset);

namespace {

/* Takes conversation e out of the table's totals (not out of its list). */
void nmu_bgutil_routed_totals_subtract(NmuT_Bgutil_Routed_Table *table, const NmuT_Bgutil_Routed_Elem *e) {
    // Undoes the weighted average that the update builds, so the total rate must still include e
    // when the deviation is computed; that is why it is stored last.
    table->total_load -= e->load;
    const double remaining_pps = table->total_pps - e->pps;
    double std_dev = 0.0;
    // Example: totals of 400 packets/s at deviation 70, less a conversation of 100 at 40, leave
    // (28000 - 4000) / 300 = 80. With no rate left there is nothing to divide by, and the
    // deviation becomes 0.
    if (remaining_pps > 0.0)
        std_dev = (table->pk_size_std_dev * table->total_pps - e->pps * e->pk_size_std_dev) / remaining_pps;
    /* Rounding may leave a small negative remainder. */
    table->pk_size_std_dev = std_dev > 0.0 ? std_dev : 0.0;
    table->total_pps = remaining_pps;
}

/* No conversation, or totals that rounding or removals left at or below
 * zero: all three totals are 0. */
void nmu_bgutil_routed_totals_settle(NmuT_Bgutil_Routed_Table *table) {
    // The test for an empty list also catches a tiny positive remainder after the last removal,
    // which would otherwise be carried into every later total.
    if (prim_prg_list_size(&table->conversations) == 0 || table->total_load <= 0.0 || table->total_pps <= 0.0) {
        table->total_load = 0.0;
        table->total_pps = 0.0;
        table->pk_size_std_dev = 0.0;
    }
}

// Has to follow any change to the list, because the purge looks at this cached time first and
// skips the list when it lies in the future.
void nmu_bgutil_routed_next_expiry_set(NmuT_Bgutil_Routed_Table *table) {
    auto *head = (const NmuT_Bgutil_Routed_Elem *)prim_prg_list_access(&table->conversations, PRGC_LISTPOS_HEAD);
    table->next_expiry = head != NULL ? head->expiry : NmuC_Bgutil_No_Expiry;
}

// Either output pointer may be NULL when the caller does not need that figure; the load is the
// return value.
double nmu_bgutil_routed_totals_out(const NmuT_Bgutil_Routed_Table *table, double *pps_ptr, double *std_dev_ptr) {
    if (pps_ptr != NULL) *pps_ptr = table->total_pps;
    if (std_dev_ptr != NULL) *std_dev_ptr = table->pk_size_std_dev;
    return table->total_load;
}

// Returns a string object, so the name outlives the local buffer it was read into.
std::string nmu_bgutil_hname(Objid obj) {
    char name[NmuC_Tan_Hname_Size];
    nmu_tan_hname_get(obj, NMU_TEXT_BUF(name));
    return name;
}

// The label is checked first, so an untraced run pays for neither the name lookups nor the
// formatting.
void nmu_bgutil_tracer_trace(Packet *pk, Objid src, Objid dest, double bandwidth, double pps, double std_dev,
                             double hold_time) {
    if (!prim_prg_odb_ltrace_active("bgutil_tracer_pk")) return;
    char major[128], conv[2 * NmuC_Tan_Hname_Size + 64], values[128];
    std::snprintf(major, sizeof major, "Processed background utilization tracer packet encapsulated in packet (%d)",
                  prim_pk_id(pk));
    // The temporary strings live until the end of this call, which keeps their character pointers
    // valid while they are formatted.
    std::snprintf(conv, sizeof conv, "Conversation from src (%s) to dest (%s):", nmu_bgutil_hname(src).c_str(),
                  nmu_bgutil_hname(dest).c_str());
    // The first column is 20 wide and each later one 19 plus a space, which lines the values up
    // under the 20-character headings below.
    std::snprintf(values, sizeof values, "%20.5f %19.5f %19.3f %19.3f", bandwidth, pps, std_dev, hold_time);
    prim_prg_odb_print_major(major, (const char *)NULL);
    prim_prg_odb_print_minor(conv, "            bits/sec             pks/sec     pk size std dev           hold time",
                             "            ========             =======     ===============           =========", values,
                             (const char *)NULL);
}

void nmu_bgutil_routed_total_trace(double load, double pps, double std_dev) {
    if (!prim_prg_odb_ltrace_active("bgutil_routed")) return;
    char values[96];
    std::snprintf(values, sizeof values, "%20.5f %19.5f %19.3f", load, pps, std_dev);
    prim_prg_odb_print_major("Total routed background utilization for all conversations:", (const char *)NULL);
    prim_prg_odb_print_minor("            bits/sec             pks/sec     pk size std dev",
                             "            ========             =======     =============== ", values,
                             (const char *)NULL);
}

}  // namespace

NmuT_Bgutil_Routed_State *nmu_bgutil_routed_state_create(void) {
    // The configuration is consulted once per simulation, and later states reuse the two values.
    // They must be in place before the handle below is created from them.
    if (!nmu_bgutil_qwait_params_read) {
        nmu_bgutil_qwait_params_read = 1;
        const NmuT_Bgutil_Traffic_Config *config = nmu_bgutil_config_info_retrieve();
        nmu_bgutil_qwait_param_1 = config->qwait_param_1;
        nmu_bgutil_qwait_param_2 = config->qwait_param_2;
    }
    if (nmu_bgutil_routed_state_pool == NULL)
        nmu_bgutil_routed_state_pool =
            prim_prg_pmo_define("NmuT_Bgutil_Routed_State", sizeof(NmuT_Bgutil_Routed_State), 25);
    if (nmu_bgutil_routed_states == NULL) nmu_bgutil_routed_states = prim_prg_list_create();
    auto *state = (NmuT_Bgutil_Routed_State *)prim_prg_pmo_alloc(nmu_bgutil_routed_state_pool);
    state->qwait_handle = prim_dist_qwait_gg1_handle_create(
        0.0, nmu_bgutil_single_job_work_constant, nmu_bgutil_job_interarrival_compute,
        nmu_bgutil_long_interval_work_in_queue, 0.0, nmu_bgutil_qwait_param_1, nmu_bgutil_qwait_param_2);
    state->work_state = NULL;
    // The table is stored inside the state, not allocated separately, so it shares the state's
    // lifetime.
    state->routed_table = nmu_bgutil_routed_table_create();
    // Until a first tracer sets this flag, packets without a tracer skip the table and report zero
    // totals.
    state->tracer_seen = 0;
    state->last_utilization = 0.0;
    state->explicit_tx_sum = 0.0;
    state->explicit_count = 0.0;
    // Registration is what lets the reset find and free this state.
    prim_prg_list_insert(nmu_bgutil_routed_states, state, PRGC_LISTPOS_TAIL);
    return state;
}

NmuT_Bgutil_Routed_Table nmu_bgutil_routed_table_create(void) {
    NmuT_Bgutil_Routed_Table table{};
    // The zero left by the initializer would read as an expiry already due, so an empty table gets
    // the no-expiry mark instead.
    table.next_expiry = NmuC_Bgutil_No_Expiry;
    prim_prg_list_init(&table.conversations);
    return table;
}

// Fills in only the pair that identifies the conversation. The caller must set load, rate,
// deviation and expiry before the sorted insert, which reads the expiry.
NmuT_Bgutil_Routed_Elem *nmu_bgutil_routed_elem_create(Objid src_objid, Objid dest_objid) {
    if (nmu_bgutil_routed_elem_pool == NULL)
        nmu_bgutil_routed_elem_pool =
            prim_prg_pmo_define("NmuT_Bgutil_Routed_Elem", sizeof(NmuT_Bgutil_Routed_Elem), 50);
    auto *e = (NmuT_Bgutil_Routed_Elem *)prim_prg_pmo_alloc(nmu_bgutil_routed_elem_pool);
    e->src_objid = src_objid;
    e->dest_objid = dest_objid;
    return e;
}

// A result of 1 places a nearer the head, the reverse of the qsort convention: expiry 5 against 9
// gives 1, so 5 comes first. The purge depends on this order, since it stops at the first
// conversation not yet due.
int nmu_bgutil_routed_elem_comp_proc(const void *a, const void *b) {
    const double ea = ((const NmuT_Bgutil_Routed_Elem *)a)->expiry;
    const double eb = ((const NmuT_Bgutil_Routed_Elem *)b)->expiry;
    if (ea < eb) return 1;
    if (ea > eb) return -1;
    return 0;
}

// Replaces, adds or ends the conversation of one source and destination pair and returns the
// resulting totals. It does not drop stale conversations; the utilization query purges before
// calling it.
double nmu_bgutil_routed_table_update(double load, double pps, double pk_size_std_dev, Objid src_objid,
                                      Objid dest_objid, double now, double hold_time, NmuT_Bgutil_Routed_Table *table,
                                      double *pps_ptr, double *std_dev_ptr) {
    // Written as negated comparisons so that a NaN, which compares false with everything, also
    // counts as a removal and stays out of the totals.
    const bool removal = !(load > 0.0) || !(pps > 0.0);
    NmuT_Bgutil_Routed_Elem *e = NULL;
    const int n = prim_prg_list_size(&table->conversations);
    for (int i = 0; i < n; i++) {
        auto *c = (NmuT_Bgutil_Routed_Elem *)prim_prg_list_access(&table->conversations, i);
        // Direction matters: A to B and B to A are separate conversations.
        if (c->src_objid != src_objid || c->dest_objid != dest_objid) continue;
        prim_prg_list_remove(&table->conversations, i);
        // The old values must leave the totals before the record is reused and overwritten below.
        nmu_bgutil_routed_totals_subtract(table, c);
        if (removal)
            prim_prg_mem_free(c);
        else
            e = c;
        // Stopping here is also what keeps the count taken before the loop valid, as the list is
        // now one shorter.
        break;
    }
    if (!removal) {
        if (e == NULL) e = nmu_bgutil_routed_elem_create(src_objid, dest_objid);
        e->load = load;
        e->pps = pps;
        e->pk_size_std_dev = pk_size_std_dev;
        // Example: a tracer at time 100 with a hold time of 30 expires at 130, and a purge at
        // exactly 130 already removes it. A newer tracer for the pair restarts the period.
        e->expiry = now + hold_time;
        table->total_load += load;
        const double old_pps = table->total_pps;
        table->total_pps = old_pps + pps;
        // Average weighted by packet rate, which needs the rate from before the addition: 100
        // packets/s at deviation 40 joined by 300 at 80 give (4000 + 24000) / 400 = 70.
        table->pk_size_std_dev = (table->pk_size_std_dev * old_pps + pk_size_std_dev * pps) / table->total_pps;
        // Inserted only now because the position depends on the new expiry.
        prim_prg_list_insert_sorted(&table->conversations, e, nmu_bgutil_routed_elem_comp_proc);
    }
    nmu_bgutil_routed_next_expiry_set(table);
    nmu_bgutil_routed_totals_settle(table);
    return nmu_bgutil_routed_totals_out(table, pps_ptr, std_dev_ptr);
}

double nmu_bgutil_routed_table_purge_stale(double now, NmuT_Bgutil_Routed_Table *table, double *pps_ptr,
                                           double *std_dev_ptr) {
    // When nothing is due, the list is left alone and the stored totals are returned as they
    // stand.
    if (table->next_expiry <= now) {
        for (;;) {
            auto *head = (NmuT_Bgutil_Routed_Elem *)prim_prg_list_access(&table->conversations, PRGC_LISTPOS_HEAD);
            if (head == NULL || head->expiry > now) break;
            prim_prg_list_remove(&table->conversations, PRGC_LISTPOS_HEAD);
            // Reads the conversation's values, so it must come before the free.
            nmu_bgutil_routed_totals_subtract(table, head);
            prim_prg_mem_free(head);
        }
        nmu_bgutil_routed_next_expiry_set(table);
        nmu_bgutil_routed_totals_settle(table);
    }
    return nmu_bgutil_routed_totals_out(table, pps_ptr, std_dev_ptr);
}

// A nonzero before asks for the totals without the arriving tracer's effect, though the tracer is
// still recorded for later calls. The state may be NULL only when the packet carries no tracer.
double nmu_bgutil_routed_utilization_get(NmuT_Bgutil_Routed_State *state, Packet *pk, double now, double capacity,
                                         double *pps_ptr, double *std_dev_ptr, int before) {
    double load = 0.0, pps = 0.0, std_dev = 0.0;
    if (pk != NULL && prim_pk_encap_flag_is_set(pk, NmuC_Bgutil_Tracer_Encap_Flag)) {
        Packet *tracer = NULL;
        // An unreadable tracer yields zero for all three figures and leaves the table untouched.
        if (!prim_pk_encap_pk_get(pk, NmuC_Bgutil_Tracer_Format, &tracer) || tracer == NULL) {
            if (prim_prg_odb_ltrace_active("bgutil"))
                prim_prg_odb_print_major("Error: Unable to get background utilization tracer packet.",
                                         (const char *)NULL);
            if (pps_ptr != NULL) *pps_ptr = 0.0;
            if (std_dev_ptr != NULL) *std_dev_ptr = 0.0;
            return 0.0;
        }
        Objid src = PRIMC_OBJID_INVALID, dest = PRIMC_OBJID_INVALID;
        double bandwidth = 0.0, tracer_pps = 0.0, tracer_std = 0.0, hold_time = 0.0;
        prim_pk_nfd_get(tracer, "src_objid", &src);
        prim_pk_nfd_get(tracer, "dest_objid", &dest);
        prim_pk_nfd_get(tracer, "bandwidth", &bandwidth);
        prim_pk_nfd_get(tracer, "packets_per_sec", &tracer_pps);
        prim_pk_nfd_get(tracer, "pk_size_std_dev", &tracer_std);
        prim_pk_nfd_get(tracer, "hold_time", &hold_time);
        state->tracer_seen = 1;
        // The tracer is consumed here, so its fields are copied into locals first.
        prim_pk_destroy(tracer);
        // Turns bandwidth into a fraction of the capacity: 2,000,000 over 10,000,000 gives 0.2.
        // Without a positive capacity the bandwidth itself is used as the load.
        const double tracer_load = capacity > 0.0 ? bandwidth / capacity : bandwidth;
        // Purging first keeps expired conversations out of both the before and the after figures.
        load = nmu_bgutil_routed_table_purge_stale(now, &state->routed_table, &pps, &std_dev);
        double after_pps = 0.0, after_std = 0.0;
        const double after_load =
            nmu_bgutil_routed_table_update(tracer_load, tracer_pps, tracer_std, src, dest, now, hold_time,
                                           &state->routed_table, &after_pps, &after_std);
        if (!before) {
            load = after_load;
            pps = after_pps;
            std_dev = after_std;
        }
        nmu_bgutil_tracer_trace(pk, src, dest, bandwidth, tracer_pps, tracer_std, hold_time);
    } else if (state != NULL && state->tracer_seen) {
        load = nmu_bgutil_routed_table_purge_stale(now, &state->routed_table, &pps, &std_dev);
    }
    if (pps_ptr != NULL) *pps_ptr = pps;
    if (std_dev_ptr != NULL) *std_dev_ptr = std_dev;
    nmu_bgutil_routed_total_trace(load, pps, std_dev);
    return load;
}
