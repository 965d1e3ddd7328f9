/*
 * nmu_bgutil_delay.cpp: background utilization (nmu_bgutil_*), the
 * queueing delay that background load adds to explicit packets.
 *
 * A router or link channel that carries background keeps a routed state
 * (nmu_bgutil_routed.cpp) whose estimator handle the kernel's G/G/1
 * estimate updates; the work state beside it tells the three procedures of
 * this file what one background job costs, how far apart jobs arrive and
 * how much work a long interval leaves in the queue (M/D/1, Pollaczek-
 * Khinchine or Kingman, clamped between a lower bound of what cannot have
 * been served and an upper bound of what can have arrived). Link channels
 * announce the background busy time they compute to the channel object,
 * so the channel's statistics include it; at the end of the simulation the
 * links whose transmission delay model is a background one announce the
 * rest up to the end.
 *
 * A link of data rate 0 (no transmission delay) gets no background delay
 * and no state: its rate would divide every background job size.
 *
 * Per-simulation state (freed or cleared by the library reset): the
 * traffic configuration when made from the defaults, every work state
 * with its distributions, the links' one-word object-state records, the
 * over-100 % log handle and counters, and whether the links' first delay
 * has been asked for.
 */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "nmu_bgutil_routed.h"
#include "nmu_data_def.h"
#include "nmu_notif_log.h"
#include "nmu_tan.h"
#include "sim_library.h"

/* The over-100 % warnings' log, created at the first warning of the run;
 * its limit also bounds how many warnings are written. */
#define NmuC_Bgutil_Results_Limit_Attr "NMU Bgutil Results Log Message Limit"
#define NmuC_Bgutil_Results_Default_Limit 30
#define NMU_BGUTIL_LOG_HANDLES(X)                                                                          \
    X(NmuI_Bgutil_Results_Warn_Loghndl, PRIMC_LOG_RESULTS, "Background Utilization", "Unexpected_Results", \
      NmuC_Bgutil_Results_Limit_Attr, NmuC_Bgutil_Results_Default_Limit)
NMU_NOTIF_LOG_HANDLES_DEFINE(NMU_BGUTIL_LOG_HANDLES, nmu_bgutil)

namespace {

/* The configuration of this simulation; traf_config_default is set when
 * the package made it (and frees it). */
NmuT_Bgutil_Traffic_Config *traf_config_info_ptr = NULL;
NmuT_Bgutil_Traffic_Config *traf_config_default = NULL;

// The reset tells the two kinds of block apart by their first int: -1 marks a record, while any
// other value is taken as the kind of a work state. A work state must therefore start with its
// kind, and no kind may be -1.
PrgT_List *nmu_bgutil_blocks = NULL; /* work states and one-word records of this simulation */
Pmohandle nmu_bgutil_router_work_pool = NULL;
Pmohandle nmu_bgutil_link_work_pool = NULL;

/* The over-100 % warnings. */
int NmuI_Bgutil_Results_Logs_Reported = 1;
int NmuI_Bgutil_Results_Log_Limit = NmuC_Bgutil_Results_Default_Limit;
int nmu_bgutil_log_limit_read = 0;

/* Links: the first delay of the simulation has been asked for, and whether
 * a traffic matrix is imported (tracers may come). */
int nmu_bgutil_link_first_done = 0;
int nmu_bgutil_link_tracers_possible = 0;

// Both pointers are cleared after the destroy, since the code that draws from a distribution tests
// them for NULL first.
void nmu_bgutil_work_dists_destroy(NmuT_Bgutil_Work_State *work) {
    if (work->ia_dist != NULL) nmu_dist_destroy(work->ia_dist);
    if (work->service_dist != NULL) nmu_dist_destroy(work->service_dist);
    work->ia_dist = NULL;
    work->service_dist = NULL;
}

// Empties the block list from the head, so each block leaves the list before it is freed. The pool
// handles are just dropped, because their blocks were freed one by one through the list. The
// configuration in use is likewise only forgotten: unless it is the default made here, it belongs
// to the data definition registry.
void nmu_bgutil_delay_reset(void) {
    if (nmu_bgutil_blocks != NULL) {
        while (prim_prg_list_size(nmu_bgutil_blocks) > 0) {
            void *block = prim_prg_list_remove(nmu_bgutil_blocks, PRGC_LISTPOS_HEAD);
            // The distributions hang off the work state, so they have to go before the block that
            // points to them.
            if (*(const int *)block != -1) nmu_bgutil_work_dists_destroy((NmuT_Bgutil_Work_State *)block);
            prim_prg_mem_free(block);
        }
        prim_prg_list_destroy(nmu_bgutil_blocks);
        nmu_bgutil_blocks = NULL;
    }
    prim_prg_mem_free(traf_config_default);
    traf_config_default = NULL;
    traf_config_info_ptr = NULL;
    nmu_bgutil_router_work_pool = NULL;
    nmu_bgutil_link_work_pool = NULL;
    NmuI_Bgutil_Results_Logs_Reported = 1;
    NmuI_Bgutil_Results_Log_Limit = NmuC_Bgutil_Results_Default_Limit;
    nmu_bgutil_log_limit_read = 0;
    nmu_bgutil_link_first_done = 0;
    nmu_bgutil_link_tracers_possible = 0;
}

}  // namespace

SIM_LIBRARY_RESET(nmu_bgutil_delay_reset);

namespace {

// Hands the block over to the reset, which frees it. A block kept here must not be freed anywhere
// else.
void nmu_bgutil_block_keep(void *block) {
    if (nmu_bgutil_blocks == NULL) nmu_bgutil_blocks = prim_prg_list_create();
    prim_prg_list_insert(nmu_bgutil_blocks, block, PRGC_LISTPOS_TAIL);
}

/* A one-word object-state record holding state (the package's). */
void **nmu_bgutil_word_record_create(void *state) {
    /* The leading int marks the block as a record for the reset. */
    struct Word {
        int kind;
        void *state;
    };
    auto *w = (Word *)prim_prg_mem_alloc(sizeof(Word));
    w->kind = -1;
    w->state = state;
    nmu_bgutil_block_keep(w);
    // The caller gets the address of the state field, not of the block, so whoever reads the
    // object state finds the pointer with one dereference and never sees the leading int. The
    // block's own address stays in the list for the reset.
    return &w->state;
}

// The first call looks the configuration up, and later calls reuse the pointer until the reset
// clears it.
const NmuT_Bgutil_Traffic_Config *nmu_bgutil_config(void) {
    return traf_config_info_ptr != NULL ? traf_config_info_ptr : nmu_bgutil_config_info_retrieve();
}

std::string nmu_bgutil_hname(Objid obj) {
    char name[NmuC_Tan_Hname_Size];
    nmu_tan_hname_get(obj, NMU_TEXT_BUF(name));
    return name;
}

/* Announces the busy period [p, q] of background work to the channel. */
void nmu_bgutil_busy_announce(NmuT_Bgutil_Work_State *work, double p, double q, double packets) {
    // The fifth argument is the amount of data carried in the period: a channel of 1e6 bit/s that
    // is busy for 0.002 s reports 2000 bits.
    prim_ima_obj_event_notify(work->notify_objid, 0, p, q, work->data_rate * (q - p), packets);
}

// The mark moves forward only, so a shorter period reported later cannot reopen time that is
// already covered. The end-of-simulation pass starts from this mark.
void nmu_bgutil_busy_until_move(NmuT_Bgutil_Work_State *work, double t) {
    if (t > work->busy_until) work->busy_until = t;
}

/* The over-100 % check of a work state at utilization u. */
void nmu_bgutil_overload_check(NmuT_Bgutil_Work_State *work, double u) {
    // Utilization is a fraction here, so 1.0 is full load and already counts as overload.
    if (u < 1.0) return;
    if (!nmu_bgutil_log_limit_read) {
        nmu_bgutil_log_limit_read = 1;
        NmuI_Bgutil_Results_Log_Limit =
            nmu_notif_log_limit_get(NmuC_Bgutil_Results_Limit_Attr, NmuC_Bgutil_Results_Default_Limit);
    }
    // The counter starts at 1 and must be below the limit, so a limit of 30 lets 29 warnings
    // through. The next overload check after that finds 30 == 30 and writes the closing notice.
    // The warned flag keeps one busy object from using up the whole allowance.
    if (NmuI_Bgutil_Results_Logs_Reported < NmuI_Bgutil_Results_Log_Limit && !work->warned) {
        nmu_bgutil_notif_log_handles_init();
        if (work->kind == NmuC_Bgutil_Work_Kind_Router)
            nmu_bgutil_nl_cap_router_bgutil(u);
        else
            nmu_bgutil_nl_cap_link_bgutil(work->notify_objid, u);
        NmuI_Bgutil_Results_Logs_Reported++;
        work->warned = 1;
    } else if (NmuI_Bgutil_Results_Logs_Reported == NmuI_Bgutil_Results_Log_Limit) {
        nmu_bgutil_notif_log_handles_init();
        nmu_bgutil_nl_cap_end();
        // Stepping past the limit makes both tests fail from now on, so the closing notice appears
        // once per simulation.
        NmuI_Bgutil_Results_Logs_Reported++;
    }
}

/* When the load more than doubled while the carried work has not drained,
 * a first estimate at the last estimate's time without jobs (the kernel's
 * estimator then keeps its carried work as it is); u becomes the last
 * utilization. */
void nmu_bgutil_qwait_resync(NmuT_Bgutil_Routed_State *state, double t, double u) {
    // With a last utilization of 0.2, a new load of 0.5 passes the test (0.5 > 0.4) and one of 0.4
    // does not. After a load of 0, any positive load passes while carried work remains.
    if (state->qwait_handle.busy_until > t && u > 2.0 * state->last_utilization)
        prim_dist_qwait_est(state->qwait_handle.last_time, 0.0, state->work_state, 0.0, &state->qwait_handle);
    // Updated on each call, resync or not, so the next comparison is with the estimate just before
    // it and not with the last one that jumped.
    state->last_utilization = u;
}

// Both callers fill this by position in a braced list, so a change in the order of the fields has
// to be made there too.
struct NmuT_Bgutil_Delay_Trace {
    const char *const *labels; /* the eight minor labels */
    int pk_id;
    double own_delay, insert_time, utilization, pps, service_time;
    const char *dist;
    double delay;
};

void nmu_bgutil_delay_trace(const NmuT_Bgutil_Delay_Trace &t) {
    // Leaving first keeps the eight lines from being formatted for each packet when the trace is
    // off.
    if (!prim_prg_odb_ltrace_active("bgutil_delay")) return;
    char l[8][96];
    std::snprintf(l[0], sizeof l[0], "%s%20d", t.labels[0], t.pk_id);
    std::snprintf(l[1], sizeof l[1], "%s%20.12f", t.labels[1], t.own_delay);
    std::snprintf(l[2], sizeof l[2], "%s%20.12f", t.labels[2], t.insert_time);
    std::snprintf(l[3], sizeof l[3], "%s%20.12f", t.labels[3], t.utilization);
    std::snprintf(l[4], sizeof l[4], "%s%20.12f", t.labels[4], t.pps);
    std::snprintf(l[5], sizeof l[5], "%s%20.12f", t.labels[5], t.service_time);
    std::snprintf(l[6], sizeof l[6], "%s%20s", t.labels[6], t.dist);
    std::snprintf(l[7], sizeof l[7], "%s%20.12f", t.labels[7], t.delay);
    prim_prg_odb_print_major("Calculated a background utilization delay for an explicitly modeled packet.",
                             (const char *)NULL);
    prim_prg_odb_print_minor(l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7], (const char *)NULL);
}

const char *const nmu_bgutil_router_trace_labels[8] = {
    "expl. pk id:                    ", "expl. pk process del:           ", "expl. pk queue insert time:     ",
    "background utilization:         ", "background pks/sec:             ", "background pk mean process del: ",
    "background pk process dist:     ", "background utilization delay:   ",
};
const char *const nmu_bgutil_link_trace_labels[8] = {
    "expl. pk id:                 ", "expl. pk tx del:             ", "expl. pk queue insert time:  ",
    "background utilization:      ", "background pks/sec:          ", "background pk mean tx del:   ",
    "background pk size dist:     ", "background utilization delay:",
};

/* The object that holds a link's static state: the one-word record in the
 * link's object state, created with the state when missing. */
NmuT_Bgutil_Static_State *nmu_bgutil_link_static_state_get(Objid link) {
    // The object state holds the address of a word, and the word holds the state, hence two tests.
    // A link without a series still gets a state, with index_max -1, so its attribute is not read
    // again for each packet.
    auto **word = (NmuT_Bgutil_Static_State **)prim_ima_obj_state_get(link);
    if (word != NULL && *word != NULL) return *word;
    NmuT_Bgutil_Static_State *state = nmu_bgutil_static_state_create(link);
    prim_ima_obj_state_set(link, nmu_bgutil_word_record_create(state));
    return state;
}

}  // namespace

NmuT_Bgutil_Traffic_Config *nmu_bgutil_config_info_retrieve(void) {
    auto *config =
        (NmuT_Bgutil_Traffic_Config *)nmu_data_def_entry_access("Bgutil Traffic Config", "Bgutil Traffic Config");
    // The registry is asked on each call and the defaults are built once, so an entry that appears
    // later takes over from the defaults at the next call.
    if (config == NULL) {
        if (traf_config_default == NULL) {
            traf_config_default = (NmuT_Bgutil_Traffic_Config *)prim_prg_mem_alloc(sizeof(NmuT_Bgutil_Traffic_Config));
            NmuT_Bgutil_Traffic_Config *d = traf_config_default;
            d->qwait_param_1 = 150;
            d->qwait_param_2 = 100;
            std::snprintf(d->interarrival_dist_name, sizeof d->interarrival_dist_name, "exponential");
            // A negative variance or location means "not given": the work formulas test a variance
            // for >= 0.0 before they use it.
            d->pk_size_location = -1.0;
            d->pk_size_variance = -1.0;
            std::snprintf(d->pk_size_dist_name, sizeof d->pk_size_dist_name, "exponential");
            d->interarrival_variance = -1.0;
            d->interarrival_location = -1.0;
            // The type codes, not the names, drive the switches below, where 1 is exponential. A
            // squared coefficient of variation of 1.0 agrees with it, since the variance of an
            // exponential equals its mean squared.
            d->pk_size_dist_type = 1;
            d->interarrival_dist_type = 1;
            d->interarrival_scv = 1.0;
            d->pk_size_scv = 1.0;
        }
        config = traf_config_default;
    }
    traf_config_info_ptr = config;
    return config;
}

namespace {

/* A new work state of the kind from its pool (defined at first use). */
NmuT_Bgutil_Work_State *nmu_bgutil_work_state_create(Pmohandle *pool, const char *pool_name, int kind) {
    if (*pool == NULL) *pool = prim_prg_pmo_define(pool_name, sizeof(NmuT_Bgutil_Work_State), 25);
    auto *work = (NmuT_Bgutil_Work_State *)prim_prg_pmo_alloc(*pool);
    work->kind = kind;
    // No real rate or mean is negative, so -1.0 makes the first use build its distribution instead
    // of matching a stale one.
    work->ia_rate = -1.0;
    work->service_dist_mean = -1.0;
    work->notify_objid = PRIMC_OBJID_INVALID;
    nmu_bgutil_block_keep(work);
    return work;
}

}  // namespace

NmuT_Bgutil_Work_State *nmu_bgutil_router_work_proc_state_create(void) {
    return nmu_bgutil_work_state_create(&nmu_bgutil_router_work_pool, "NmuT_Bgutil_Router_Work_Proc_State",
                                        NmuC_Bgutil_Work_Kind_Router);
}

// The rate must be positive, because job sizes are divided by it; both callers check this
// beforehand. Starting busy_until at 0 lets the final pass cover the time since the start of the
// simulation if nothing moves the mark.
NmuT_Bgutil_Work_State *nmu_bgutil_link_work_proc_state_create(Objid notify_objid, double data_rate) {
    NmuT_Bgutil_Work_State *work = nmu_bgutil_work_state_create(
        &nmu_bgutil_link_work_pool, "NmuT_Bgutil_Link_Work_Proc_State", NmuC_Bgutil_Work_Kind_Link);
    work->notify_objid = notify_objid;
    work->data_rate = data_rate;
    work->busy_until = 0.0;
    return work;
}

// Returns the extra wait in seconds. The load is the background packet rate times the cost of one
// packet: 2000 packets/s at 0.0004 s each give 0.8.
double nmu_bgutil_router_delay_calculate(Packet *pk, double t, double processing_delay,
                                         NmuT_Bgutil_Routed_State **slot) {
    if (*slot == NULL) {
        // Without a state there is no background load yet, and only a tracer packet can bring
        // some. Other packets leave with no delay and no allocation.
        if (pk == NULL || !prim_pk_encap_flag_is_set(pk, NmuC_Bgutil_Tracer_Encap_Flag)) return 0.0;
        NmuT_Bgutil_Routed_State *state = nmu_bgutil_routed_state_create();
        NmuT_Bgutil_Work_State *work = nmu_bgutil_router_work_proc_state_create();
        // The processing delay of the packet that creates the state becomes the cost of each
        // background job. The delay passed with later packets goes into the trace only.
        work->service_time = processing_delay;
        state->work_state = work;
        *slot = state;
    }
    NmuT_Bgutil_Routed_State *state = *slot;
    auto *work = (NmuT_Bgutil_Work_State *)state->work_state;
    double pps = 0.0, std_dev = 0.0;
    // The rate argument of 1.0 and the returned utilization play no part in the result: the load
    // is worked out below from pps and the job cost.
    nmu_bgutil_routed_utilization_get(state, pk, t, 1.0, &pps, &std_dev, 1);
    const double rho = pps * work->service_time;
    work->utilization = rho;
    work->size_dist_flag = 0;
    nmu_bgutil_qwait_resync(state, t, rho);
    // The estimate is given the work state, whose utilization, service time and size flag are read
    // by the job procedures, so all three have to be set before this call.
    const double delay = prim_dist_qwait_est(t, pps, work, work->service_time, &state->qwait_handle);
    nmu_bgutil_delay_trace({nmu_bgutil_router_trace_labels, pk != NULL ? prim_pk_id(pk) : -1, processing_delay, t, rho,
                            pps, work->service_time, "Constant", delay});
    return delay;
}

double nmu_bgutil_link_delay_calculate(Packet *pk, double tx_delay, double data_rate, Objid channel,
                                       NmuT_Bgutil_Static_State **static_slot, NmuT_Bgutil_Routed_State **routed_slot) {
    // Written as a negation so that a negative rate or a NaN is turned away as well as 0.
    if (!(data_rate > 0.0)) return 0.0;
    if (!nmu_bgutil_link_first_done) {
        nmu_bgutil_link_first_done = 1;
        nmu_bgutil_link_tracers_possible = prim_tim_init() == -1;
        nmu_bgutil_link_schedule_endsim();
    }
    NmuT_Bgutil_Static_State *static_state = NULL;
    // A caller may hold the two states in slots of its own. Without a slot they live in the object
    // states of the link and of the channel.
    if (static_slot != NULL) {
        if (*static_slot == NULL) *static_slot = nmu_bgutil_static_state_create(prim_td_get_int(pk, 2));
        static_state = *static_slot;
    } else {
        static_state = nmu_bgutil_link_static_state_get(prim_td_get_int(pk, 2));
    }
    // With neither tracers nor a series no background can arise, so the packet leaves before any
    // routed state is made for the channel.
    if (!nmu_bgutil_link_tracers_possible && static_state->index_max < 0) return 0.0;

    NmuT_Bgutil_Routed_State *state =
        routed_slot != NULL ? *routed_slot : (NmuT_Bgutil_Routed_State *)prim_ima_obj_state_get(channel);
    if (state == NULL) {
        state = nmu_bgutil_routed_state_create();
        NmuT_Bgutil_Work_State *created = nmu_bgutil_link_work_proc_state_create(channel, data_rate);
        created->static_state = static_state;
        state->work_state = created;
        if (routed_slot != NULL)
            *routed_slot = state;
        else
            prim_ima_obj_state_set(channel, state);
    }
    auto *work = (NmuT_Bgutil_Work_State *)state->work_state;
    const double t = prim_td_get_dbl(pk, 13);
    // Strict lookup: an entry is in force only after its time. A packet at t = 10 still sees the
    // load from before an entry at 10.
    const double s = nmu_bgutil_static_utilization_get(static_state, t, 1);
    NmuT_Bgutil_Routed_Table *table = &state->routed_table;
    // Walks through the expiries up to the packet's time, with one estimate for each. With t = 10
    // and expiries at 4 and 7, the queue is brought forward to 4, then to 7, each with the load
    // that held until then, and the last pass at 10 gives the delay.
    for (;;) {
        // An expiry exactly at t counts as before the packet, so the packet is judged by the load
        // that remains after it.
        const bool own = table->next_expiry > t;
        double T = t, routed = 0.0, pps = 0.0, std_dev = 0.0;
        if (own) {
            routed = nmu_bgutil_routed_utilization_get(state, pk, t, data_rate, &pps, &std_dev, 1);
        } else {
            /* A conversation expires before the packet's time: the interval
             * up to it has the totals in force before it. */
            T = table->next_expiry;
            // The totals are copied before the call below, which drops the expired conversations
            // from them.
            routed = table->total_load;
            pps = table->total_pps;
            std_dev = table->pk_size_std_dev;
            // Run for its effect on the table. It has to move next_expiry past T, or the loop
            // would not end.
            nmu_bgutil_routed_utilization_get(state, NULL, T, data_rate, NULL, NULL, 1);
        }
        const double u = routed + s;
        // Holds the routed part alone. The long-interval procedure adds the series' average by
        // itself, so storing u here would count the static load twice.
        work->utilization = routed;
        if (own) {
            // Counted in the final pass only, so a packet that crosses several expiries enters the
            // average once.
            state->explicit_tx_sum += tx_delay;
            state->explicit_count += 1.0;
        }
        double rate = 0.0, service = 0.0;
        if (pps > 0.0) {
            // The static load is taken to consist of packets like the routed ones, so the rate
            // grows with the load and the cost per packet stays. Routed 0.2 at 100 packets/s plus
            // static 0.3 gives u = 0.5, a rate of 250 and a service time of 0.002 s, the same as
            // 0.2 / 100.
            rate = pps * u / routed;
            service = u / rate;
        } else {
            // With no routed packets to measure, the background is assumed to look like the
            // explicit traffic so far, which in the final pass includes this packet. Before any
            // such packet, one bit time stands in, which keeps the divisor below above zero.
            service = state->explicit_count > 0.0 && state->explicit_tx_sum > 0.0
                          ? state->explicit_tx_sum / state->explicit_count
                          : 1.0 / data_rate;
            rate = u / service;
        }
        work->service_time = service;
        // Sizes count as constant when their spread is under a tenth of the mean. A deviation of
        // 400 bits at 1e6 bit/s is 0.0004 s, which against a mean of 0.001 s gives 0.4 and so
        // selects varying sizes.
        work->size_dist_flag = (std_dev / data_rate) / service < 0.1 ? 0 : 1;
        nmu_bgutil_qwait_resync(state, T, u);
        // The packet's own transmission joins the queue in the final pass only. The earlier passes
        // add no explicit work, or the packet would wait behind itself.
        const double delay = prim_dist_qwait_est(T, rate, work, own ? tx_delay : 0.0, &state->qwait_handle);
        nmu_bgutil_delay_trace({nmu_bgutil_link_trace_labels, prim_pk_id(pk), tx_delay, t, u, rate, service,
                                work->size_dist_flag == 0 ? "Constant" : "Exponential", delay});
        if (own) {
            // The packet's own wait and transmission occupy the channel too, so the mark moves
            // past them and the final pass will not announce background there.
            nmu_bgutil_busy_until_move(work, prim_sim_time() + delay + tx_delay);
            return delay;
        }
    }
}

// Returns the cost in seconds of one background job that starts at the given time. For a link the
// job is announced as it is drawn, so a call has a side effect and must stand for one real job.
double nmu_bgutil_single_job_work_constant(void *work_state, double time) {
    auto *work = (NmuT_Bgutil_Work_State *)work_state;
    if (work->kind == NmuC_Bgutil_Work_Kind_Router) return work->service_time;
    double job = work->service_time;
    if (work->size_dist_flag == 1) {
        // The distribution is rebuilt only when the mean has changed. If the configured type has
        // no distribution, the job keeps the mean as its cost.
        if (work->service_time != work->service_dist_mean) nmu_bgutil_service_time_dist_update(work);
        if (work->service_dist != NULL) job = nmu_dist_outcome(work->service_dist);
    }
    nmu_bgutil_busy_announce(work, time, time + job, 1.0);
    nmu_bgutil_busy_until_move(work, time + job);
    return job;
}

void nmu_bgutil_service_time_dist_update(NmuT_Bgutil_Work_State *work) {
    const NmuT_Bgutil_Traffic_Config *config = nmu_bgutil_config();
    const double s = work->service_time;
    const double a = config->pk_size_location / work->data_rate;
    NmuT_Dist_Handle *dist = NULL;
    switch (config->pk_size_dist_type) {
    case 0:
    case 5:
        dist = nmu_dist_load("constant", s, 0.0);
        break;
    case 1:
        dist = nmu_dist_load("exponential", s, 0.0);
        break;
    case 2:
        // The shape s / (s - a) gives a Pareto with minimum a the mean s: a = 0.001 and s = 0.002
        // give shape 2 and mean 0.002. A minimum at or above the mean allows no such shape, so the
        // size becomes constant.
        dist = a < s ? nmu_dist_load("pareto", a, s / (s - a)) : nmu_dist_load("constant", s, 0.0);
        break;
    case 3:
        // The upper end mirrors the lower one around the mean: a = 0.001 and s = 0.003 span 0.001
        // to 0.005.
        dist = a < s ? nmu_dist_load("uniform", a, 2.0 * s - a) : nmu_dist_load("constant", s, 0.0);
        break;
    case 4:
        // Dividing a size by the rate gives a time, so the variance is divided by the rate
        // squared.
        dist = nmu_dist_load("normal", s, config->pk_size_variance * 64.0 / (work->data_rate * work->data_rate));
        break;
    default:
        break;
    }
    if (work->service_dist != NULL) nmu_dist_destroy(work->service_dist);
    work->service_dist = dist;
    // Recorded even when no distribution was made, so an unknown type is not tried again until the
    // mean changes.
    work->service_dist_mean = s;
}

// Returns the gap in seconds to the next background job. The rate must be above zero, as the mean
// gap is its inverse.
double nmu_bgutil_job_interarrival_compute(void *work_state, double rate) {
    auto *work = (NmuT_Bgutil_Work_State *)work_state;
    // A distribution serves all rates within 1 % of the one it was built for: one made for 100
    // jobs/s is kept at 100.5 and replaced at 102. This avoids a rebuild for small changes in
    // load.
    if (work->ia_dist != NULL && std::fabs(work->ia_rate - rate) < 0.01 * work->ia_rate)
        return nmu_dist_outcome(work->ia_dist);
    const NmuT_Bgutil_Traffic_Config *config = nmu_bgutil_config();
    const double m = 1.0 / rate;
    const double loc = config->interarrival_location;
    NmuT_Dist_Handle *dist = NULL;
    switch (config->interarrival_dist_type) {
    case 1:
        dist = nmu_dist_load("exponential", m, 0.0);
        break;
    case 2:
        if (m > loc) dist = nmu_dist_load("pareto", loc, m / (m - loc));
        break;
    case 3:
        if (m > loc) dist = nmu_dist_load("uniform", loc, 2.0 * m - loc);
        break;
    case 4:
        dist = nmu_dist_load("normal", m, config->interarrival_variance);
        break;
    default:
        break;
    }
    // Reached for constant gaps, for other types without a case, and when the location leaves no
    // room below the mean. The gap is then exactly the mean, and an earlier distribution stays
    // with the rate it was built for.
    if (dist == NULL) return m;
    if (work->ia_dist != NULL) nmu_dist_destroy(work->ia_dist);
    work->ia_dist = dist;
    work->ia_rate = rate;
    return nmu_dist_outcome(dist);
}

// Variance of a uniform (3) or Pareto (2) distribution given its mean and lower end; other types
// yield 0. A uniform from 1 with mean 3 gives 4 / 3, and a Pareto from 2 with mean 3 has shape 3
// and variance 3.
double nmu_bgutil_variance_compute(int type, double mean, double location) {
    if (location >= mean) return 0.0;
    if (type == 3) return (mean - location) * (mean - location) / 3.0;
    if (type == 2) {
        const double alpha = mean / (mean - location);
        // A Pareto of shape 2 or less has no finite variance, so the mean squared takes its place
        // to keep the queue formulas finite.
        if (alpha <= 2.0) return mean * mean;
        return alpha * location * location / ((alpha - 1.0) * (alpha - 1.0) * (alpha - 2.0));
    }
    return 0.0;
}

// Estimates the background work, in seconds, left in the queue at end, when r seconds of work were
// waiting at start. It takes a steady-state mean and holds it between two bounds, because a short
// interval or a large backlog may keep the queue far from its steady state.
double nmu_bgutil_long_interval_bgutil_work_calc(double start, double end, double r, double rho, double s,
                                                 double data_rate, int size_dist_flag) {
    if (rho == 0.0 || s == 0.0) return 0.0;
    const double T = end - start;
    int which = 0;
    double result = 0.0;
    // The backlog alone fills the interval, so no background job is served and all that arrives
    // stays: a load of 0.3 over 10 s leaves 3 s of work.
    if (r >= T) {
        which = 1;
        result = rho * T;
    } else {
        const double b = s / rho; /* mean interarrival time */
        // What arrives in T less the most that can be served once the backlog is gone. With T =
        // 10, r = 2 and rho = 0.5 this is 5 - 8 = -3. A negative bound does no harm, since it is
        // returned only when it exceeds a value that is not negative.
        const double lower = rho * T - (T - r);
        const double spread = (T - r) / b;
        // What arrives during the backlog plus a random surplus that grows with the square root of
        // the expected arrivals afterwards. For the same numbers and s = 0.002, b is 0.004, 2000
        // jobs are expected in the last 8 s, and the bound is 1 + 0.002 * 44.7, about 1.09.
        const double upper = rho * r + s * std::sqrt(spread > 0.0 ? spread : 0.0);
        // At full load or more the queue has no steady state and the formulas below would divide
        // by zero or turn negative, so the larger bound is used.
        if (rho >= 1.0) {
            which = lower > upper ? 2 : 3;
            result = lower > upper ? lower : upper;
        } else {
            const NmuT_Bgutil_Traffic_Config *c = nmu_bgutil_config();
            const int ia_type = c->interarrival_dist_type;
            const double scale = 2.0 * b * (1.0 - rho);
            double w = 0.0;
            // Constant job sizes. Exponential gaps with s = 0.002 and rho = 0.5 give a mean of
            // 0.001 s. With constant gaps (type 0) w stays 0, since evenly spaced equal jobs below
            // full load do not queue.
            if (size_dist_flag == 0) {
                if (ia_type == 1)
                    w = s * rho / (2.0 * (1.0 - rho));
                else if (ia_type != 0)
                    w = (c->interarrival_variance >= 0.0
                             ? c->interarrival_variance
                             : nmu_bgutil_variance_compute(ia_type, b, c->interarrival_location)) /
                        scale;
            } else {
                // The size variance comes from the first source given: the squared coefficient of
                // variation, then the variance itself, then the shape of the distribution. The gap
                // variance below follows the same order.
                const double vs =
                    c->pk_size_scv >= 0.0 ? s * s * c->pk_size_scv
                    : c->pk_size_variance >= 0.0
                        ? c->pk_size_variance * 64.0 / (data_rate * data_rate)
                        : nmu_bgutil_variance_compute(c->pk_size_dist_type, s, c->pk_size_location / data_rate);
                if (ia_type == 1) {
                    // With vs = s * s, as for exponential sizes, s = 0.002 and b = 0.004 give
                    // 0.002 s, twice the wait for constant sizes.
                    w = (s * s + vs) / scale;
                } else {
                    const double va = c->interarrival_scv >= 0.0 ? b * b * c->interarrival_scv
                                      : c->interarrival_variance >= 0.0
                                          ? c->interarrival_variance
                                          : nmu_bgutil_variance_compute(ia_type, b, c->interarrival_location);
                    w = (vs + va) / scale;
                }
            }
            // The bounds can cross, and then neither this case nor the next applies and the lower
            // bound wins: work that cannot have been served must still be there.
            if (w >= upper && upper >= lower) {
                which = 4;
                result = upper;
            } else if (lower <= w && w <= upper) {
                which = 5;
                result = w;
            } else {
                which = 6;
                result = lower;
            }
        }
    }
    if (prim_prg_odb_ltrace_active("bgutil_long_int"))
        std::printf("case (%d) (%5.3f) background_work_in_q (%6.10f)\n", which, prim_sim_time(), result);
    return result;
}

// Returns the work left at end. For a link it also announces the busy time of the interval, which
// the final pass calls it for, ignoring the result.
double nmu_bgutil_long_interval_work_in_queue(void *work_state, double start, double end, double r) {
    auto *work = (NmuT_Bgutil_Work_State *)work_state;
    if (work->kind == NmuC_Bgutil_Work_Kind_Router) {
        nmu_bgutil_overload_check(work, work->utilization);
        // The rate of 0.0 is not used, because it enters only for varying sizes and routers have
        // constant ones.
        return nmu_bgutil_long_interval_bgutil_work_calc(start, end, r, work->utilization, work->service_time, 0.0, 0);
    }
    NmuT_Bgutil_Static_State *series = work->static_state;
    int index = -1;
    const double u = work->utilization + nmu_bgutil_static_utilization_weighted_av_get(series, start, end, &index);
    nmu_bgutil_overload_check(work, u);
    const double w = nmu_bgutil_long_interval_bgutil_work_calc(start, end, r, u, work->service_time, work->data_rate,
                                                               work->size_dist_flag);
    // The final pass sets a service time of 0 for a channel without routed load; the packet count
    // is then 0 instead of a division by zero.
    auto packets = [work](double length) { return work->service_time > 0.0 ? length / work->service_time : 0.0; };
    const double a = start + r;
    // Background gets the channel once the backlog is done, at a. If that is not before end, or
    // the load is full, there are no gaps to show and one unbroken period is announced.
    if (end <= a || u >= 1.0) {
        const double q = end <= a ? a + w : end + w;
        nmu_bgutil_busy_announce(work, a, q, packets(q - a));
        nmu_bgutil_busy_until_move(work, q);
        return w;
    }
    const double b = end + w;
    // Below full load the span is cut into equal slices, each busy for its share of the load, so
    // that the channel's statistics follow the load over time instead of showing one block.
    const int n = nmu_bgutil_num_updates_get(b - a);
    const double h = (b - a) / n;
    if (!(h > 0.0)) return w;
    for (int k = 0; k < n; k++) {
        const double s = a + k * h;
        double static_part = 0.0;
        if (series != NULL && index >= 0) {
            const NmuT_Bgutil_Static_Entry *e = series->entries;
            // A slice that lies within the entry at index takes its value directly. Otherwise the
            // average is computed and index moves to the entry found, which the following slices
            // then try first. The first slice may lie before index, as the average above left it
            // at the interval's end.
            const bool inside = s >= e[index].time && (index == series->index_max || s + h < e[index + 1].time);
            static_part =
                inside ? e[index].utilization : nmu_bgutil_static_utilization_weighted_av_get(series, s, s + h, &index);
        }
        double step_u = work->utilization + static_part;
        if (step_u == 0.0) continue;
        step_u = std::fmin(step_u, 1.0);
        // The share varies by up to a fifth either way: a load of 0.5 in a slice of 2 s gives
        // between 0.8 and 1.2 s of busy time, placed at the start of the slice.
        const double busy = h * nmu_bgutil_dist_uniform_utilization(step_u, 0.2);
        nmu_bgutil_busy_announce(work, s, s + busy, packets(busy));
    }
    // Moves to the end of the whole span, past the last busy part, so the idle rests of the slices
    // count as covered too.
    nmu_bgutil_busy_until_move(work, b);
    return w;
}

void nmu_bgutil_link_schedule_endsim(void) {
    const int n = prim_topo_object_count(PRIMC_OBJTYPE_LINK);
    for (int i = 0; i < n; i++) {
        const Objid link = prim_topo_object(PRIMC_OBJTYPE_LINK, i);
        char model[64] = "";
        if (!prim_ima_obj_attr_get(link, "txdel model", model)) continue;
        if (std::strcmp(model, "dpt_txdel_bgutil") != 0 && std::strcmp(model, "eth_hub_txdel_bgutil") != 0) continue;
        // The link's id travels as the interrupt code and comes back as the second argument of the
        // called procedure.
        prim_intrpt_schedule_call(PRIMC_TIME_ENDSIM, link, nmu_bgutil_link_stat_external_update, NULL);
    }
}

// For each channel of the link's transmitters, announces the background from the channel's
// busy_until to the end of the simulation. It needs no earlier packet: a missing series or channel
// state is made or replaced here.
void nmu_bgutil_link_stat_external_update(void *, int link) {
    const double now = prim_sim_time();
    NmuT_Bgutil_Static_State *series = nmu_bgutil_link_static_state_get(link);
    const int tx_count = prim_topo_assoc_count(link, PRIMC_TOPO_ASSOC_IN, PRIMC_OBJTYPE_PT_TX);
    for (int i = 0; i < tx_count; i++) {
        const Objid tx = prim_topo_assoc(link, PRIMC_TOPO_ASSOC_IN, PRIMC_OBJTYPE_PT_TX, i);
        Objid channels = PRIMC_OBJID_INVALID;
        if (!prim_ima_obj_attr_get(tx, "channel", &channels)) continue;
        const int rows = prim_topo_child_count(channels, PRIMC_OBJTYPE_PT_TX_CHANNEL);
        for (int j = 0; j < rows; j++) {
            const Objid row = prim_topo_child(channels, PRIMC_OBJTYPE_PT_TX_CHANNEL, j);
            auto *state = (NmuT_Bgutil_Routed_State *)prim_ima_obj_state_get(row);
            // No packet has set up this channel, so the series is its only load. The work state
            // made here starts at busy_until 0, and one call covers the whole run.
            if (state == NULL) {
                double rate = 0.0;
                if (!prim_ima_obj_attr_get(row, "data rate", &rate) || !(rate > 0.0)) continue;
                NmuT_Bgutil_Work_State *work = nmu_bgutil_link_work_proc_state_create(row, rate);
                work->utilization = 0.0;
                // With no packet to measure, a nominal cost is used: 0.001 s at a rate of 1e6. It
                // affects the queue estimate and the packet counts, while the load itself comes
                // from the series.
                work->service_time = 1000.0 / rate;
                work->static_state = series;
                nmu_bgutil_long_interval_work_in_queue(work, work->busy_until, now, 0.0);
                continue;
            }
            auto *work = (NmuT_Bgutil_Work_State *)state->work_state;
            NmuT_Bgutil_Routed_Table *table = &state->routed_table;
            // Steps through the expiries as the link delay does, so each stretch is announced with
            // the routed load that held in it, and ends with the stretch up to now.
            for (bool last = false; !last;) {
                double T = now, load = 0.0, pps = 0.0;
                if (table->next_expiry > now) {
                    load = nmu_bgutil_routed_table_purge_stale(now, table, &pps, NULL);
                    last = true;
                } else {
                    T = table->next_expiry;
                    // Read before the purge below, which takes the expired load out of the totals
                    // and moves next_expiry on.
                    load = table->total_load;
                    pps = table->total_pps;
                    nmu_bgutil_routed_table_purge_stale(T, table, NULL, NULL);
                }
                work->utilization = load;
                // A cost of 0 makes the remaining work and the packet counts 0, but the series'
                // busy time is still announced.
                work->service_time = load > 0.0 && pps > 0.0 ? load / pps : 0.0;
                /* An interval that the announced busy time already covers
                 * has nothing left to announce. */
                if (work->busy_until < T) nmu_bgutil_long_interval_work_in_queue(work, work->busy_until, T, 0.0);
            }
        }
    }
}

void nmu_bgutil_notif_log_handles_init(void) { nmu_bgutil_log_handles_create(); }

// The node is found from the running module, so the call has to come from within the router's own
// process. The utilization is a fraction: 1.25 is printed as 125.00%.
void nmu_bgutil_nl_cap_router_bgutil(double utilization) {
    const std::string node = nmu_bgutil_hname(prim_topo_parent(prim_id_self()));
    prim_prg_log_entry_write(
        NmuI_Bgutil_Results_Warn_Loghndl,
        "WARNING:\n This node (%s) has greater than 100%% offered background\n utilization load.\n\n The offered "
        "background utilization load is currently\n (%.2f%%) of this node's maximum packet fowarding "
        "rate.\n\nEFFECTS:\n "
        "Large offered background utilization loads (including\n loads near 100%%) can cause long queueing delays "
        "and\n "
        "may lead to dropped and/or retransmitted packets.\n\nSUGGESTIONS:\n Increasing the switching speed or "
        "forwarding rate of\n this node will increase its capacity to handle the\n offered background utilization "
        "load. To change the\n switching speed or forwarding rate attribute, you may\n have to use the parent node "
        "model or derive a new node\n model.\n\n To examine this node's load during the rest of the\n simulation you "
        "can probe its throughput statistics.\n\n This warning will not be repeated again for this object.\n",
        node.c_str(), utilization * 100.0);
}

void nmu_bgutil_nl_cap_link_bgutil(Objid channel, double utilization) {
    /* The channel row's compound belongs to the transmitter, the
     * transmitter to its node. */
    const Objid tx = prim_topo_parent(prim_topo_parent(channel));
    // The first outgoing link is taken as the one that the transmitter feeds.
    const Objid link = prim_topo_assoc(tx, PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_LINK, 0);
    const std::string link_name = nmu_bgutil_hname(link);
    const std::string node = nmu_bgutil_hname(prim_topo_parent(tx));
    prim_prg_log_entry_write(
        NmuI_Bgutil_Results_Warn_Loghndl,
        "WARNING:\n This link (%s) has greater than 100%%\n offered background utilization load.\n\n The offered "
        "background utilization load for this link's\n transmitter channel in node (%s) is currently\n (%.2f%%) of "
        "the channel's maximum transmission rate.\n\nEFFECTS:\n Large offered background utilization loads "
        "(including\n loads near 100%%) can cause long queueing delays and\n may lead to dropped and/or retransmitted "
        "packets.\n\nSUGGESTIONS:\n Increasing the transmission speed of this link will\n increase its capacity to "
        "handle the offered background\n utilization load.\n\n To examine this link's load during the rest of the\n "
        "simulation you can probe its throughput statistics.\n\n This warning will not be repeated again for this\n "
        "transmitter channel.\n",
        link_name.c_str(), node.c_str(), utilization * 100.0);
}

void nmu_bgutil_nl_cap_end(void) {
    prim_prg_log_entry_write(NmuI_Bgutil_Results_Warn_Loghndl,
                             "WARNING:\n No more \"greater than 100%% offered background\n utilization load\" log "
                             "messages for the rest of\n this simulation.\n");
}
