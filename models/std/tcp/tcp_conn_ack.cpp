/*
 * tcp_conn_ack.cpp: what a connection does with the acknowledgement field
 * of an arriving segment (tcp_conn_v3.h): it releases acknowledged data,
 * counts duplicate acknowledgements and runs fast retransmit and fast
 * recovery at the third, grows the congestion window by slow start and
 * congestion avoidance, samples the round-trip time, recomputes the
 * retransmission timeout, restarts the retransmission timer, takes the
 * peer's window and arms the persist timer.
 *
 * Two rules differ from the plain textbook reading:
 * - An acknowledgement below snd_una is ignored but the segment goes on,
 *   so its data is still taken: a peer whose only copy of the data carries
 *   a stale acknowledgement would otherwise never get it in.
 * - An acknowledgement that passes snd_nxt (possible while a resend run is
 *   under way) pulls snd_nxt up to snd_una and has the next run copy the
 *   retransmission buffer afresh, so that every resent octet keeps its own
 *   sequence number.
 */
#include <cmath>
#include <cstdio>

#include "tcp_conn_v3.h"
#include "tcp_notif_log_support.h"

namespace {

using Sv = TcpT_Conn_Sv;

void tcp_trace(const Sv *sv, const char *l1, const char *l2 = NULL) {
    if (sv->tcp_trace_active) prim_prg_odb_print_major(l1, l2, (const char *)NULL);
}

void tcp_cwnd_stat(const Sv *sv) { tcp_conn_stat_write(sv->tcp_cwnd_size_handle, (double)sv->cwnd); }

/* Hands a "SACK Option" of the segment to the scoreboard when SACK is in
 * use. */
void tcp_ack_sack_option_take(Packet *seg) {
    if (!tcp_sack_in_use() || !prim_pk_nfd_is_set(seg, TcpC_Seg_Sack_Option_Field)) return;
    TcpT_Sack_Option *option = tcp_sackoption_get(seg);
    if (option == NULL) {
        tcp_conn_warn("Unable to process the SACK Option in the received packet.", NULL, NULL);
        return;
    }
    tcp_scoreboard_update_sack(option);
}

int tcp_scoreboard_has_entries(const Sv *sv) {
    return sv->scoreboard_ptr != NULL && prim_prg_list_size(sv->scoreboard_ptr->entries) > 0;
}

/* Ends a retransmission series whose timer (or limit event) is pending:
 * backoff, attempt count and series start back to their rest values and
 * the pending event cancelled. Answers 1 when one was pending. */
int tcp_retrans_series_end(Sv *sv) {
    const int timer = prim_ev_valid(sv->retrans_evh) && prim_ev_pending(sv->retrans_evh);
    const int limit = prim_ev_valid(sv->max_retrans_evh) && prim_ev_pending(sv->max_retrans_evh);
    if (!timer && !limit) return 0;
    sv->retrans_backoff = 1.0;
    sv->num_retrans_attempts = 0;
    sv->transmission_start_time = TcpC_No_Transmission_Time;
    if (timer) {
        if (prim_ev_cancel(sv->retrans_evh) != -1)
            tcp_conn_warn("Unable to cancel old retransmission timeout.", "Spurious retransmission may take place.",
                          NULL);
    } else if (prim_ev_cancel(sv->max_retrans_evh) != -1) {
        tcp_conn_warn("Unable to cancel old retransmission timeout.", "Spurious resets might be sent out.", NULL);
    }
    return 1;
}

/* Releases the D octets of sequence space a new acknowledgement covers
 * (the FIN takes a place in sequence space but no octet of the buffer). */
void tcp_ack_release(Sv *sv) {
    const TcpT_Seq d = sv->seg_ack - sv->snd_una;
    if (sv->snd_fin_valid && tcp_seq_gt(sv->seg_ack, sv->snd_fin_seq)) {
        if (d > 1 && prim_sar_srcbuf_bits_flush(sv->una_buf, (Pk_Size)(d - 1) * 8) != -1)
            tcp_conn_warn("Unable to flush acknowledged data up to FIN.", "Data may be inappropriately retransmitted.",
                          NULL);
        sv->snd_una = sv->seg_ack;
        sv->ev_ptr->code = TcpC_Ev_Fin_Acked;
    } else {
        if (prim_sar_srcbuf_bits_flush(sv->una_buf, (Pk_Size)d * 8) != -1)
            tcp_conn_warn("Unable to flush acknowledged data from buffer.",
                          "Data may be inappropriately retransmitted.", NULL);
        sv->snd_una = sv->seg_ack;
    }
    if (tcp_seq_lt(sv->snd_nxt, sv->snd_una)) {
        sv->snd_nxt = sv->snd_una;
        sv->create_dup_una_buf = 1;
    }
    if (sv->snd_up_valid && tcp_seq_gt(sv->seg_ack, sv->snd_up)) sv->snd_up_valid = 0;
}

/* One round-trip sample; under Karn's rule a sample of retransmitted data
 * feeds the estimators but leaves the (backed-off) timeout in use. */
void tcp_rtt_sample(Sv *sv) {
    if (!sv->rtt_active || !tcp_seq_lt(sv->rtt_seq, sv->seg_ack)) return;
    const int karn = sv->karns_algo_enabled == 1 && tcp_seq_le(sv->rtt_seq, sv->max_retrans_seq);
    sv->rtt_active = 0;
    const double m = Tcp_Slowtimo_Elapsed_Time_Obtain(prim_sim_time(), sv->rtt_base_time, sv->timer_gran);
    const double err = m - sv->retrans_rtt;
    sv->retrans_rtt_dev += sv->rtt_dev_gain * (std::fabs(err) - sv->retrans_rtt_dev);
    sv->retrans_rtt += sv->rtt_gain * err;
    double rto = sv->retrans_rtt + sv->rtt_dev_coef * sv->retrans_rtt_dev;
    if (rto < sv->rto_min) rto = sv->rto_min;
    if (rto > sv->rto_max) rto = sv->rto_max;
    sv->retrans_rto = rto;
    if (!karn) {
        sv->current_rto = rto;
        tcp_conn_stat_write(sv->tcp_rto_handle, sv->current_rto);
    }
    tcp_conn_stat_write(sv->tcp_mean_seg_rtt_handle, sv->retrans_rtt);
    tcp_conn_stat_write(sv->tcp_mean_seg_rtt_dev_handle, sv->retrans_rtt_dev);
}

/* Deflation after fast recovery, then slow start up to ssthresh or
 * congestion avoidance. */
void tcp_cwnd_grow(Sv *sv) {
    const TcpT_Seq mss = (TcpT_Seq)sv->snd_mss;
    if (sv->dup_ack_cnt >= 3 && sv->tcp_flavor == 2) sv->cwnd = sv->ssthresh;
    if (sv->cwnd < sv->ssthresh) {
        sv->cwnd = sv->cwnd + mss < sv->ssthresh ? sv->cwnd + mss : sv->ssthresh;
    } else {
        sv->cwnd += (mss * mss) / sv->cwnd;
    }
    tcp_cwnd_stat(sv);
    sv->dup_ack_cnt = 0;
}

void tcp_new_ack(Sv *sv, Packet *seg) {
    tcp_ack_release(sv);
    tcp_rtt_sample(sv);
    if (tcp_sack_in_use()) {
        tcp_ack_sack_option_take(seg);
        if (tcp_scoreboard_has_entries(sv)) tcp_scoreboard_update_newack(sv->seg_ack);
    }
    tcp_cwnd_grow(sv);
    /* Whatever is still outstanding (data, or a FIN alone) keeps a timer. */
    if (tcp_retrans_series_end(sv) && tcp_seq_gt(sv->snd_max, sv->snd_una))
        tcp_retrans_timer_start("No retransmission will take place.");
}

/* A duplicate acknowledgement: answers the result of the ACK test. */
int tcp_dup_ack(Sv *sv, Packet *seg, TcpT_Seq window) {
    if (!tcp_seq_gt(sv->snd_max, sv->snd_una)) {
        tcp_trace(sv, "TCP received a duplicate ACK, but there is no outstanding data.");
        return 0;
    }
    sv->dup_ack_cnt += 1;
    if (sv->tcp_trace_active) {
        char line[80];
        std::snprintf(line, sizeof line, "TCP received consecutive duplicate ACK number %d.", sv->dup_ack_cnt);
        tcp_trace(sv, line);
    }
    tcp_ack_sack_option_take(seg);
    if (sv->tcp_flavor != 0 && sv->dup_ack_cnt == 3) {
        if (tcp_sack_in_use() && sv->scoreboard_ptr != NULL) {
            if (!tcp_scoreboard_has_entries(sv)) {
                tcp_trace(sv, "Performing Fast Retransmit, but no SACK Options have been received.",
                          "Retransmission will proceed as if SACK were not enabled.");
            } else {
                sv->scoreboard_ptr->recovery_end = sv->snd_max;
                sv->scoreboard_ptr->last_retran = sv->snd_una;
            }
        }
        tcp_fast_retrans(window);
        return 1;
    }
    if (sv->tcp_flavor == 2 && sv->dup_ack_cnt > 3 && !tcp_sack_recovery_active()) sv->cwnd += (TcpT_Seq)sv->snd_mss;
    tcp_cwnd_stat(sv);
    return 1;
}

/* The peer's window by the RFC 793 rule, and the persist timer. */
void tcp_ack_window(Sv *sv, const TcpT_Seg_Fields *f) {
    if (tcp_seq_lt(sv->snd_wl1, sv->seg_seq) || (sv->snd_wl1 == sv->seg_seq && tcp_seq_le(sv->snd_wl2, sv->seg_ack))) {
        tcp_send_window_update(sv->seg_seq, sv->seg_ack, (TcpT_Seq)f->rcv_win);
        tcp_conn_stat_write(sv->tcp_remote_rcv_win, (double)sv->snd_wnd);
        if (prim_ev_valid(sv->persist_evh) && prim_ev_pending(sv->persist_evh) && prim_ev_cancel(sv->persist_evh) != -1)
            tcp_conn_warn("Unable to cancel retransmission timeout.", "Spurious retransmission may take place.", NULL);
    }
    if (sv->snd_una == sv->snd_max && sv->snd_wnd == 0 &&
        !(prim_ev_valid(sv->persist_evh) && prim_ev_pending(sv->persist_evh))) {
        const double at = Tcp_Slowtimo_Next_Timeout_Time_Obtain(prim_sim_time(), sv->persist_timeout, sv->timer_gran);
        sv->persist_evh = prim_intrpt_schedule_call(at, 0, tcp_timeout_persist, NULL);
        if (!prim_ev_valid(sv->persist_evh))
            tcp_conn_warn("Unable to schedule persistence timeout.",
                          "Remote receive window size is closed but will not be polled.", NULL);
    }
}

}  // namespace

int tcp_ack_check(void) {
    Sv *sv = tcp_conn_sv();
    Packet *seg = sv->ev_ptr->packet;
    if ((sv->ev_ptr->flags & TcpC_Flag_Ack) == 0) {
        tcp_trace(sv, "TCP received non-ACK segment; aborting connection.");
        return 0;
    }
    TcpT_Seg_Fields *f = NULL;
    prim_pk_nfd_access(seg, TcpC_Seg_Fields_Field, &f);
    if (f == NULL) tcp_conn_error("Unable to get the header fields from the received packet.", NULL, NULL);
    sv->seg_ack = (TcpT_Seq)f->ack_num;
    tcp_conn_stat_write(sv->tcp_rcv_seg_ack_no_handle, (double)sv->seg_ack);
    if (tcp_seq_lt(sv->seg_ack, sv->snd_una)) {
        if (sv->dup_ack_cnt < 3) sv->dup_ack_cnt = 0;
        tcp_trace(sv, "TCP received an old duplicate ACK; ignoring.");
        return 1;
    }
    if (sv->seg_ack == sv->snd_una) {
        const TcpT_Seq window = (TcpT_Seq)f->rcv_win << sv->snd_scale;
        if (sv->seg_len == 0 && window == sv->snd_wnd) return tcp_dup_ack(sv, seg, window);
        if (sv->dup_ack_cnt != 0) tcp_trace(sv, "TCP received a duplicate ACK containing new data or a window update.");
        tcp_ack_sack_option_take(seg);
        if (sv->dup_ack_cnt < 3) sv->dup_ack_cnt = 0;
    } else if (tcp_seq_gt(sv->seg_ack, sv->snd_max)) {
        tcp_trace(sv, "TCP received ACK of data not yet sent; sending ACK.");
        tcp_ack_unsent_log_write();
        tcp_ack_schedule();
        return 0;
    } else {
        tcp_new_ack(sv, seg);
    }
    tcp_ack_window(sv, f);
    return 1;
}

void tcp_fast_retrans(TcpT_Seq window) {
    Sv *sv = tcp_conn_sv();
    if (sv->tcp_trace_active || sv->tcp_retransmission_trace_active) {
        char line[160];
        std::snprintf(line, sizeof line, "<SND.UNA = %u> <RTT = %g> <RTO = %g> <backoff = %d>", sv->snd_una,
                      sv->retrans_rtt, sv->current_rto, (int)sv->retrans_backoff);
        prim_prg_odb_print_major("Fast Retransmit Threshold Reached: Resending Segment", line, (const char *)NULL);
    }
    tcp_retransmissions_log_write();
    sv->rtt_active = 0;
    sv->create_dup_una_buf = 1;
    const TcpT_Seq mss = (TcpT_Seq)sv->snd_mss;
    const TcpT_Seq w = sv->cwnd < window ? sv->cwnd : window;
    sv->ssthresh = w / 2 > 2 * mss ? w / 2 : 2 * mss;
    const int recovery = tcp_sack_recovery_active();
    if (recovery) sv->pipe = (int)(sv->snd_nxt - sv->snd_una) - sv->dup_ack_cnt * (int)mss - (int)mss;
    const TcpT_Seq saved_nxt = sv->snd_nxt;
    sv->snd_nxt = sv->snd_una;
    sv->cwnd = mss;
    sv->fast_retransmit_occurring = 1;
    tcp_una_buf_process();
    sv->fast_retransmit_occurring = 0;
    if (sv->tcp_flavor == 2) {
        if (tcp_seq_gt(saved_nxt, sv->snd_nxt)) sv->snd_nxt = saved_nxt;
        sv->cwnd = sv->ssthresh + (recovery ? 0 : (TcpT_Seq)sv->dup_ack_cnt * mss);
    } else {
        sv->cwnd = mss;
    }
    tcp_cwnd_stat(sv);
    tcp_retrans_series_end(sv);
    tcp_retrans_timer_start("No retransmission will take place.");
}

void tcp_send_window_update(TcpT_Seq wl1, TcpT_Seq wl2, TcpT_Seq window) {
    Sv *sv = tcp_conn_sv();
    sv->snd_wl1 = wl1;
    sv->snd_wl2 = wl2;
    sv->snd_wnd = window << sv->snd_scale;
    if (sv->tcp_trace_active) {
        char line[64];
        std::snprintf(line, sizeof line, "The new send window is %d.", (int)sv->snd_wnd);
        tcp_trace(sv, line);
    }
}
