/*
 * nmu_bgutil_routed.h: background utilization (nmu_bgutil_*), the routed
 * tracer conversations (nmu_bgutil_routed.cpp) and the queueing delay that
 * background load adds to explicit packets (nmu_bgutil_delay.cpp).
 *
 * Background traffic between nodes is announced by "bgutil_tracer" packets
 * carried in datagrams flagged with encapsulation flag 31. Every router,
 * interface or link that forwards one absorbs it into its routed state: a
 * table of live conversations sorted by expiry, with running totals of
 * load, packet rate and the rate-weighted packet-size standard deviation.
 * The delay functions turn those totals (and, for links, the static series
 * of nmu_bgutil.h) into the wait an explicit packet sees, through the
 * kernel's G/G/1 estimator and the three procedures below.
 *
 * Routed states, conversations, work states, the traffic configuration
 * record made from the defaults and the distributions of the work states
 * are the package's: created on first need, kept for the simulation and
 * freed by the library reset. Callers borrow them.
 */
#ifndef NMU_BGUTIL_ROUTED_H
#define NMU_BGUTIL_ROUTED_H

#include <sim_kernel.h>

#include "nmu_bgutil.h"
#include "nmu_dist_support.h"

/* The packet format of the tracers. */
#define NmuC_Bgutil_Tracer_Format "bgutil_tracer"
/* The encapsulation flag of a datagram that carries a tracer. */
#define NmuC_Bgutil_Tracer_Encap_Flag 31
/* "No time": a table without conversations has this next expiry. */
#define NmuC_Bgutil_No_Expiry 1e100

/* One live conversation, identified by (src_objid, dest_objid). */
typedef struct NmuT_Bgutil_Routed_Elem {
    Objid src_objid;
    Objid dest_objid;
    double expiry; /* absorption time + hold time */
    double load;   /* bandwidth / the capacity given at absorption */
    double pps;
    double pk_size_std_dev;
} NmuT_Bgutil_Routed_Elem;

/* The live conversations with their totals (held by value). */
typedef struct NmuT_Bgutil_Routed_Table {
    double total_load;
    double total_pps;
    double pk_size_std_dev;  /* packet-rate-weighted mean of the conversations' */
    double next_expiry;      /* earliest expiry; NmuC_Bgutil_No_Expiry when empty */
    PrgT_List conversations; /* NmuT_Bgutil_Routed_Elem*, ascending expiry */
} NmuT_Bgutil_Routed_Table;

/* The routed background of one router, interface or link channel. */
typedef struct NmuT_Bgutil_Routed_State {
    PrimT_Qwait_Handle qwait_handle;
    void *work_state; /* NmuT_Bgutil_Router_Work_State or _Link_: set by the delay that owns it */
    NmuT_Bgutil_Routed_Table routed_table;
    int tracer_seen;
    double last_utilization;
    double explicit_tx_sum;
    double explicit_count;
} NmuT_Bgutil_Routed_State;

/* The traffic configuration of background estimation (the data-definition
 * entry "Bgutil Traffic Config", or the defaults). Distribution type codes:
 * 0 constant, 1 exponential, 2 pareto, 3 uniform, 4 normal, 5 constant. */
typedef struct NmuT_Bgutil_Traffic_Config {
    int qwait_param_1; /* 150 */
    int qwait_param_2; /* 100 */
    char interarrival_dist_name[32];
    double pk_size_location; /* bits; / data rate = the minimum transmission time */
    double pk_size_variance; /* negative: not given */
    char pk_size_dist_name[32];
    double interarrival_variance; /* negative: not given */
    double interarrival_location;
    int pk_size_dist_type;
    int interarrival_dist_type;
    double interarrival_scv; /* negative: not given */
    double pk_size_scv;      /* negative: not given */
} NmuT_Bgutil_Traffic_Config;

#define NmuC_Bgutil_Work_Kind_Link 0
#define NmuC_Bgutil_Work_Kind_Router 1

/* The work state handed to the estimator. Router states use the leading
 * fields only (kind 1); link states (kind 0) all of them. */
typedef struct NmuT_Bgutil_Work_State {
    int kind;
    double service_time; /* router: the explicit processing delay; link: mean background transmission time */
    double utilization;  /* router: pps x service time; link: routed load as a fraction of the rate */
    int size_dist_flag;  /* 0 constant, 1 exponential transmission time */
    int warned;          /* the over-100 % warning was written for this object */
    double ia_rate;      /* the rate ia_dist was loaded for; -1.0 none */
    NmuT_Dist_Handle *ia_dist;
    NmuT_Dist_Handle *service_dist;
    double service_dist_mean; /* the mean service_dist was loaded for; -1.0 none */
    /* Links only. */
    NmuT_Bgutil_Static_State *static_state;
    double data_rate;   /* bits/s */
    Objid notify_objid; /* the transmitter channel (object type 24) */
    double busy_until;  /* end of the busy period announced last */
} NmuT_Bgutil_Work_State;

/* ---- Routed conversations ---- */

/* A new routed state (the package's) with its estimator handle. The first
 * creation of a simulation reads the traffic configuration. */
NmuT_Bgutil_Routed_State *nmu_bgutil_routed_state_create(void);
/* An empty table by value. */
NmuT_Bgutil_Routed_Table nmu_bgutil_routed_table_create(void);
/* A new conversation with those keys (pool "NmuT_Bgutil_Routed_Elem"). */
NmuT_Bgutil_Routed_Elem *nmu_bgutil_routed_elem_create(Objid src_objid, Objid dest_objid);
/* The list order: 1 when a expires earlier than b, -1 when later, 0 equal. */
int nmu_bgutil_routed_elem_comp_proc(const void *a, const void *b);
/* Adds, refreshes or (load or pps 0 or less) removes the conversation
 * (src, dest); answers total_load, writes total_pps and pk_size_std_dev. */
double nmu_bgutil_routed_table_update(double load, double pps, double pk_size_std_dev, Objid src_objid,
                                      Objid dest_objid, double now, double hold_time, NmuT_Bgutil_Routed_Table *table,
                                      double *pps_ptr, double *std_dev_ptr);
/* Removes the conversations whose expiry is at or before now; answers the
 * totals as nmu_bgutil_routed_table_update does. */
double nmu_bgutil_routed_table_purge_stale(double now, NmuT_Bgutil_Routed_Table *table, double *pps_ptr,
                                           double *std_dev_ptr);
/* Absorbs the tracer of a flag-31 packet (bandwidth / capacity is its
 * load; the tracer copy is taken out of the packet and destroyed; the
 * packet keeps its own), else purges at now. Answers the routed load and
 * writes the packet rate and std dev: with before set the totals before
 * the tracer's update. 0.0 and zeros before any tracer, and for a flagged
 * packet without a tracer (with the "bgutil" error trace). */
double nmu_bgutil_routed_utilization_get(NmuT_Bgutil_Routed_State *state, Packet *pk, double now, double capacity,
                                         double *pps_ptr, double *std_dev_ptr, int before);

/* ---- Queueing delay ---- */

/* The background queueing delay (s) of a packet that a router processes in
 * processing_delay from time t. *slot holds the router's routed state,
 * created at the first tracer-flagged packet; before it the delay is 0.0. */
double nmu_bgutil_router_delay_calculate(Packet *pk, double t, double processing_delay,
                                         NmuT_Bgutil_Routed_State **slot);
/* The background queueing delay (s) of a packet of transmission delay
 * tx_delay on a link channel of data_rate (0 or less: 0.0, no state). The
 * packet carries transmission data: slot 2 its link, slot 13 its queue
 * insert time. The static and routed states come from the slots when
 * given, else from the object states of the link and the channel. */
double nmu_bgutil_link_delay_calculate(Packet *pk, double tx_delay, double data_rate, Objid channel,
                                       NmuT_Bgutil_Static_State **static_slot, NmuT_Bgutil_Routed_State **routed_slot);
/* Schedules the end-of-simulation update of every link whose "txdel model"
 * is "dpt_txdel_bgutil" or "eth_hub_txdel_bgutil". */
void nmu_bgutil_link_schedule_endsim(void);
/* The end-of-simulation update of link (the code): announces the
 * background busy periods of its transmitter channels up to now. */
void nmu_bgutil_link_stat_external_update(void *unused, int link);

/* The estimator's procedures (work_state is an NmuT_Bgutil_Work_State). */
double nmu_bgutil_single_job_work_constant(void *work_state, double time);
double nmu_bgutil_job_interarrival_compute(void *work_state, double rate);
double nmu_bgutil_long_interval_work_in_queue(void *work_state, double start, double end, double r);

/* Reloads the link's service-time distribution for its service_time. */
void nmu_bgutil_service_time_dist_update(NmuT_Bgutil_Work_State *work);
/* The background work (s) in the queue at end after [start, end] that
 * began with r of work, at utilization rho and mean job work s; prints the
 * case under the trace label "bgutil_long_int". */
double nmu_bgutil_long_interval_bgutil_work_calc(double start, double end, double r, double rho, double s,
                                                 double data_rate, int size_dist_flag);
/* The variance of a distribution type with that mean and location. */
double nmu_bgutil_variance_compute(int type, double mean, double location);
/* The traffic configuration: the data-definition entry, else the defaults
 * (a new record of the package's). */
NmuT_Bgutil_Traffic_Config *nmu_bgutil_config_info_retrieve(void);
NmuT_Bgutil_Work_State *nmu_bgutil_router_work_proc_state_create(void);
NmuT_Bgutil_Work_State *nmu_bgutil_link_work_proc_state_create(Objid notify_objid, double data_rate);

/* The over-100 % log ("Background Utilization", "Unexpected_Results"). */
void nmu_bgutil_notif_log_handles_init(void);
void nmu_bgutil_nl_cap_router_bgutil(double utilization);
void nmu_bgutil_nl_cap_link_bgutil(Objid channel, double utilization);
void nmu_bgutil_nl_cap_end(void);

#endif /* NMU_BGUTIL_ROUTED_H */
