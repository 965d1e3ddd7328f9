/*
 * ip_rte_v4_stats.cpp: the packet statistics of the IP routing process and
 * the one way it drops a datagram.
 *
 * Every count is an impulse: the value and then 0.0 at the same simulated
 * time, so that a rate statistic sees one event. With background traffic
 * (do_bgutil 1) a count first writes the background packets that crossed
 * the node since the previous count, as samples spread over the elapsed
 * time. A drop writes the local and the global "IP.Traffic Dropped
 * (packets/sec)" and frees the datagram's route indication with it.
 *
 * The end-of-simulation flush writes only the background samples: it
 * counts no datagram, so it records no unit of its own. An interface load
 * asked for at time 0 is 0.0 (no time has passed to average over).
 */
#include <cstdio>

#include "ip_rte_v4_main.h"
#include "nmu_bgutil.h"
#include "nmu_bgutil_routed.h"

namespace {

/* Spread rate (packets or bits per second) over (last, now] as samples. */
void ip_rte_bgutil_samples_write(Stathandle stat, double rate, double last, double now) {
    const double elapsed = now - last;
    const int n = nmu_bgutil_num_updates_get(elapsed);
    if (n <= 0) return;
    const double mean = rate * elapsed / n;
    for (int k = 0; k < n; k++)
        prim_stat_write_t(stat, mean - 0.2 * mean + prim_dist_uniform(2 * 0.2 * mean), last + k * elapsed / n);
}

/* The background rate since the last count, or 0.0. */
double ip_rte_bgutil_rate_get(const IpT_Rte_V4_Sv *sv, Packet *dgram, NmuT_Bgutil_Routed_State *routed_state,
                              double now) {
    if (sv->do_bgutil != 1) return 0.0;
    double rate = 0.0, deviation = 0.0;
    if (dgram != NULL)
        nmu_bgutil_routed_utilization_get(routed_state, dgram, now, 1.0, &rate, &deviation, 1);
    else
        nmu_bgutil_routed_table_purge_stale(now, &routed_state->routed_table, &rate, &deviation);
    return rate;
}

void ip_rte_impulse_write(Stathandle stat) {
    prim_stat_write(stat, 1.0);
    prim_stat_write(stat, 0.0);
}

}  // namespace

void ip_rte_pk_stats_update(IpT_Rte_V4_Sv *sv, Packet *dgram, double *last_update_ptr,
                            NmuT_Bgutil_Routed_State *routed_state, Stathandle *stat_ptr) {
    const double now = prim_sim_time();
    const double rate = ip_rte_bgutil_rate_get(sv, dgram, routed_state, now);
    if (sv->do_bgutil == 1 && rate != 0.0) ip_rte_bgutil_samples_write(*stat_ptr, rate, *last_update_ptr, now);
    if (dgram != NULL) prim_stat_write(*stat_ptr, 1.0);
    *last_update_ptr = now;
}

namespace {

/* One datagram counted on a total statistic and, by its destination type,
 * on the multicast or broadcast one; another type ends the run with
 * error_text. */
void ip_rte_dest_type_count(IpT_Rte_V4_Sv *sv, Packet *dgram, int dest_type, double *last_update_ptr,
                            NmuT_Bgutil_Routed_State *routed_state, Stathandle *total, Stathandle mcast,
                            Stathandle bcast, const char *error_text) {
    ip_rte_pk_stats_update(sv, dgram, last_update_ptr, routed_state, total);
    prim_stat_write(*total, 0.0);
    switch (dest_type) {
    case IpC_Dgram_Dest_Unicast:
        break;
    case IpC_Dgram_Dest_Multicast:
        ip_rte_impulse_write(mcast);
        break;
    case IpC_Dgram_Dest_Broadcast:
        ip_rte_impulse_write(bcast);
        break;
    default:
        ip_rte_error(error_text);
    }
}

}  // namespace

void ip_rte_total_packets_received_stat_update(IpT_Rte_V4_Sv *sv, int dest_type, Packet *dgram) {
    ip_rte_dest_type_count(sv, dgram, dest_type, &sv->received_last_stat_update_time,
                           sv->received_bgutil_routed_state_ptr, &sv->locl_tot_pkts_rcvd_hndl,
                           sv->locl_num_mcasts_rcvd_hndl, sv->locl_num_bcasts_rcvd_hndl,
                           "Processing uncategorized IP datagram.");
}

void ip_rte_sent_stat_update(IpT_Rte_V4_Sv *sv, int dest_type, Packet *dgram, const char *error_text) {
    ip_rte_dest_type_count(sv, dgram, dest_type, &sv->sent_last_stat_update_time, sv->sent_bgutil_routed_state_ptr,
                           &sv->locl_tot_pkts_sent_hndl, sv->locl_num_mcasts_sent_hndl, sv->locl_num_bcasts_sent_hndl,
                           error_text);
}

void ip_rte_dgram_discard(IpT_Rte_V4_Sv *sv, Packet *dgram, Ici *ici) {
    prim_stat_write(sv->locl_num_pkts_dropped_hndl, 1.0);
    prim_stat_write(sv->globl_num_pkts_dropped_hndl, 1.0);
    prim_stat_write(sv->locl_num_pkts_dropped_hndl, 0.0);
    prim_stat_write(sv->globl_num_pkts_dropped_hndl, 0.0);
    ip_rte_intf_ici_destroy(ici);
    if (dgram != NULL) prim_pk_destroy(dgram);
}

void ip_rte_intf_ici_destroy(Ici *ici) {
    if (ici == NULL) return;
    IpT_Rte_Ind_Ici_Fields *rec = NULL;
    prim_ici_attr_get(ici, IpC_Rte_Ind_Ici_Attr, &rec);
    ip_rte_ind_ici_fdstruct_destroy(rec);
    prim_ici_destroy(ici);
}

void ip_inface_statistic_update(IpT_Rte_V4_Sv *sv, int outstrm, double bits, Packet *dgram) {
    const double now = prim_sim_time();
    const int n = prim_prg_list_size(sv->interface_table_ptr);
    for (int pos = 0; pos < n; pos++) {
        auto *intf = (IpT_Interface_Info *)prim_prg_list_access(sv->interface_table_ptr, pos);
        if (intf->output_stream != outstrm) continue;
        intf->bits_sent += bits;
        double bg_bits = 0.0;
        if (sv->do_bgutil == 1) {
            if (intf->bgutil_routed_state == NULL) intf->bgutil_routed_state = nmu_bgutil_routed_state_create();
            double rate = 0.0, deviation = 0.0;
            nmu_bgutil_routed_utilization_get(intf->bgutil_routed_state, dgram, now, 1.0, &rate, &deviation, 1);
            bg_bits = rate * (now - intf->last_bgutil_update_time);
            intf->bits_sent += bg_bits;
            intf->last_bgutil_update_time = now;
        }
        intf->load = now > 0.0 ? intf->bits_sent / now : 0.0;
        if (prim_prg_odb_ltrace_active("ip_rte_interface_load")) {
            char line[160];
            std::snprintf(line, sizeof line,
                          "Adding explicit (%f) and bgutil (%f) bits to load on interface index (%i)", bits, bg_bits,
                          pos);
            prim_prg_odb_print_major(line, (const char *)NULL);
        }
    }
}

void ip_rte_pk_stats_update_endsim(void *arg, int) {
    auto *sv = (IpT_Rte_V4_Sv *)arg;
    if (sv == NULL) return;
    ip_rte_pk_stats_update(sv, NULL, &sv->received_last_stat_update_time, sv->received_bgutil_routed_state_ptr,
                           &sv->locl_tot_pkts_rcvd_hndl);
    ip_rte_pk_stats_update(sv, NULL, &sv->sent_last_stat_update_time, sv->sent_bgutil_routed_state_ptr,
                           &sv->locl_tot_pkts_sent_hndl);
}
