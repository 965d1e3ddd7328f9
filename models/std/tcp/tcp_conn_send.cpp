/*
 * tcp_conn_send.cpp: the connection's send path (tcp_conn_v3.h): the SEND
 * command, the one segment builder every sender goes through, new data
 * cut from the send buffer, retransmission runs from the retransmission
 * buffer, and the retransmission timer with its backoff and limits.
 *
 * Buffer sizes are kept by the kernel in bits; everything here counts
 * octets (bits / 8).
 */
#include <cstdio>
#include <string>

#include "tcp_conn_v3.h"
#include "tcp_notif_log_support.h"

namespace {

using Sv = TcpT_Conn_Sv;

/* Per-connection statistics exist for the first 31 connections only. */
const int tcp_conn_stat_ids = 32;

// A missing buffer counts as empty. The division would drop an incomplete octet, which is why
// tcp_command_send pads packets to whole ones.
TcpT_Seq tcp_octets(Sarhandle buf) { return buf != NULL ? (TcpT_Seq)(prim_sar_buf_size(buf) / 8) : 0; }

Pk_Size tcp_bits(TcpT_Seq octets) { return (Pk_Size)octets * 8; }

void tcp_trace(const Sv *sv, const char *l1, const char *l2 = NULL) {
    if (sv->tcp_trace_active) prim_prg_odb_print_major(l1, l2, (const char *)NULL);
}

/* A SACK recovery is under way with holes left to resend. */
int tcp_sack_holes_pending(const Sv *sv) { return tcp_sack_recovery_active() && sv->scoreboard_ptr->more_retran; }

// Tells how many octets may go out now, trying the cases in order: a fast retransmit ignores both
// windows, a SACK recovery with open holes goes by pipe, and otherwise the windows, the queued
// data and the Nagle rule decide.
TcpT_Seq tcp_data_size(const Sv *sv, int full_segment_rule) {
    if (sv->fast_retransmit_occurring) return (TcpT_Seq)sv->snd_mss;
    if (tcp_sack_holes_pending(sv)) {
        /* In recovery the estimate of octets in flight bounds the sending. */
        const long long room = (long long)sv->cwnd - sv->pipe;
        // With cwnd 8000, pipe 7400 and snd_mss 1000 the room is 600. The signed wide type keeps a
        // pipe larger than cwnd from wrapping into a huge allowance.
        if (room >= sv->snd_mss) return (TcpT_Seq)sv->snd_mss;
        return room > 0 ? (TcpT_Seq)room : 0;
    }
    const TcpT_Seq b = tcp_octets(sv->snd_buf);
    if (b == 0) return 0;
    const TcpT_Seq w = sv->snd_wnd < sv->cwnd ? sv->snd_wnd : sv->cwnd;
    const TcpT_Seq edge = sv->snd_una + w;
    // The usable window runs from snd_nxt to the edge: snd_una 1000, w 4000 and snd_nxt 3000 leave
    // 2000. If the window has shrunk below snd_nxt the answer is 0 rather than a wrapped
    // difference.
    const TcpT_Seq u = tcp_seq_lt(sv->snd_nxt, edge) ? edge - sv->snd_nxt : 0;
    const TcpT_Seq mss = (TcpT_Seq)sv->snd_mss;
    if (full_segment_rule && u >= mss && b >= mss) return mss;
    // Nagle's rule: while octets are outstanding, a short segment waits. The full-segment test has
    // to come first, or complete segments would be held back too.
    if (sv->nagle_active && tcp_seq_gt(sv->snd_nxt, sv->snd_una)) return 0;
    return u < b ? u : b;
}

void tcp_retrans_schedule_fail(const char *second_line) {
    tcp_conn_warn("Unable to schedule retransmission timeout.", second_line, NULL);
}

}  // namespace

// Writes for connection ids of 32 and above, or without a control block, are silently dropped, so
// callers need no test of their own.
void tcp_conn_stat_write(Stathandle stat, double value) {
    const Sv *sv = tcp_conn_sv();
    if (sv->tcb_ptr != NULL && sv->tcb_ptr->conn_id < tcp_conn_stat_ids) prim_stat_write(stat, value);
}

// Overwrites retrans_evh without cancelling an earlier event, so callers must know that none is
// pending; tcp_retrans_timeout_check_and_schedule makes that test.
Evhandle tcp_retrans_timer_start(const char *fault_second_line) {
    Sv *sv = tcp_conn_sv();
    const double at = Tcp_Slowtimo_Next_Timeout_Time_Obtain(prim_sim_time(), sv->current_rto, sv->timer_gran);
    sv->retrans_evh = prim_intrpt_schedule_call(at, 0, tcp_timeout_retrans, NULL);
    if (!prim_ev_valid(sv->retrans_evh)) tcp_retrans_schedule_fail(fault_second_line);
    return sv->retrans_evh;
}

/* ---- SEND ---- */

void tcp_command_send(Packet *packet, int flags) {
    // SEND just queues the packet in snd_buf. Cutting segments and transmitting them is the work
    // of tcp_snd_data_process.
    Sv *sv = tcp_conn_sv();
    const int urgent = (flags & TcpC_Flag_Urg) != 0;
    if (sv->tcp_trace_active) {
        char line[128];
        std::snprintf(line, sizeof line, "Packet id (%lld), tree id (%lld) %s", (long long)prim_pk_id(packet),
                      (long long)prim_pk_tree_id(packet), urgent ? "[URGENT]" : "");
        tcp_trace(sv, "TCP received command: SEND", line);
    }
    const Pk_Size bits = prim_pk_total_size_get(packet);
    if (bits == 0) {
        prim_pk_destroy(packet);
        tcp_conn_error("Received zero-size packet from application.",
                       "All data packets sent to TCP must have nonzero size.", NULL);
    }
    // Sequence numbers count octets, so the size is rounded up to whole ones: 13 bits become 16.
    if (bits % 8 != 0) prim_pk_total_size_set(packet, bits + (8 - bits % 8));
    if (sv->end_to_end_meas) prim_pk_stamp(packet);
    prim_sar_segbuf_pk_insert(sv->snd_buf, packet, 0);
    if (urgent) {
        // snd_up names the last urgent octet, hence the -1 below: snd_max 5000 with 300 octets
        // queued gives 5299. The packet has to be in snd_buf already, or its own octets would be
        // missing from the sum.
        sv->snd_up_valid = 1;
        /* The queued octets follow everything sent, whether or not a
         * timeout has pulled snd_nxt back inside it. */
        sv->snd_up = sv->snd_max + tcp_octets(sv->snd_buf) - 1;
    }
}

/* ---- the segment builder ---- */

void tcp_seg_send(Packet *data, TcpT_Seq seq, int flags) {
    // Builds and sends one segment, with data NULL for a pure control segment. It neither moves
    // snd_nxt, nor keeps a copy for resending, nor starts the retransmission timer; those are left
    // to the callers.
    Sv *sv = tcp_conn_sv();
    const TcpT_Conn_Block *tcb = sv->tcb_ptr;
    Packet *seg = prim_pk_create_fmt(TcpC_Seg_Format);
    if (seg == NULL) tcp_conn_error("Unable to create TCP segment.", NULL, NULL);
    TcpT_Seg_Fields *f = tcp_seg_fdstruct_create();
    f->src_port = tcb->local_port;
    f->dest_port = tcb->rem_port;
    f->seq_num = (int)seq;
    f->local_key = tcb->local_key;
    f->remote_key = tcb->remote_key;
    // This segment carries the acknowledgement, so a pending acknowledgement timer has become
    // needless and is taken down.
    if (flags & TcpC_Flag_Ack) {
        f->ack = 1;
        f->ack_num = (int)sv->rcv_nxt;
        if (prim_ev_valid(sv->ack_evh) && prim_ev_pending(sv->ack_evh) && prim_ev_cancel(sv->ack_evh) != -1)
            tcp_conn_warn("Unable to cancel acknowledgement timer.",
                          "A dataless acknowledgement may be sent inappropriately.", NULL);
    }
    // With scaling the window is sent shifted: rcv_wnd 100000 and rcv_scale 2 go out as 25000.
    // rcv_wnd_last keeps the unshifted value.
    f->rcv_win = (int)(sv->window_scaling_enabled ? sv->rcv_wnd >> sv->rcv_scale : sv->rcv_wnd);
    sv->rcv_wnd_last = sv->rcv_wnd;
    if (sv->tcp_extns_trace_active) {
        char line[64];
        std::snprintf(line, sizeof line, "The receive window just sent is %d.", f->rcv_win);
        prim_prg_odb_print_major(line, (const char *)NULL);
    }
    TcpT_Seq seg_len = 0;
    if (data != NULL) {
        seg_len = (TcpT_Seq)(prim_pk_total_size_get(data) / 8);
        if (!prim_pk_nfd_set(seg, TcpC_Seg_Data_Field, data))
            tcp_conn_error("Unable to set data in TCP segment.", NULL, NULL);
    }
    // Blocks are reported while out-of-order data is held; the test also spares tcp_sackoption_set
    // its warning in the ordinary case of an empty list.
    if (sv->sack_permit_sent && sv->sack_permit_rcvd && sv->rcv_rec_list != NULL &&
        prim_prg_list_size(sv->rcv_rec_list) > 0)
        tcp_sackoption_set(seg);
    f->push = (flags & TcpC_Flag_Psh) != 0;
    f->rst = (flags & TcpC_Flag_Rst) != 0;
    if (flags & TcpC_Flag_Urg) {
        f->urg = 1;
        f->urgent_pointer = (int)sv->snd_up;
    }
    if (flags & TcpC_Flag_Syn) {
        f->syn = 1;
        // SYN takes up one sequence number, so it counts in seg_len. Without data max_retrans_seq
        // is then snd_una itself.
        seg_len += 1;
        sv->max_retrans_seq = sv->snd_una + seg_len - 1;
        if (!prim_pk_nfd_set(seg, TcpC_Seg_Mss_Option_Field, sv->snd_mss))
            tcp_conn_error("Unable to set MSS option in TCP segment.", NULL, NULL);
        const int with_ack = (flags & TcpC_Flag_Ack) != 0;
        // A first SYN offers scaling freely, but a SYN with ACK may include it only if the peer
        // offered it. SACK-Permitted below follows the same rule.
        if (sv->window_scaling_enabled && (!with_ack || sv->wnd_scale_rcvd)) {
            // Finds the smallest shift that lets the window field cover rcv_buff. For 200000
            // octets 65536 and 131072 are too small and 262144 is enough, so the shift is 2. TCP
            // allows no shift above 14.
            while (sv->requested_rcv_scale < 14 && (65536u << sv->requested_rcv_scale) < sv->rcv_buff)
                sv->requested_rcv_scale++;
            if (!prim_pk_nfd_set(seg, TcpC_Seg_Wnd_Scale_Option_Field, sv->requested_rcv_scale))
                tcp_conn_error("Unable to set Window Scaling Option in TCP SYN segment.", NULL, NULL);
            sv->wnd_scale_sent = 1;
            if (sv->tcp_extns_trace_active || sv->tcp_trace_active) {
                char line[64];
                std::snprintf(line, sizeof line, "Requested a window scaling factor of %d.", sv->requested_rcv_scale);
                prim_prg_odb_print_major(line, (const char *)NULL);
            }
        }
        if (sv->sack_enabled && (!with_ack || sv->sack_permit_rcvd)) {
            if (!prim_pk_nfd_set(seg, TcpC_Seg_Sack_Permit_Option_Field, 1))
                tcp_conn_error("Unable to set SACK-Permitted Option in TCP SYN segment.", NULL, NULL);
            // Records this side's half of the agreement that tcp_sack_in_use tests.
            sv->sack_permit_sent = 1;
            if (sv->tcp_extns_trace_active || sv->tcp_trace_active)
                prim_prg_odb_print_major("Sent a SACK-Permitted Option.", (const char *)NULL);
        }
    }
    if (flags & TcpC_Flag_Fin) {
        f->fin = 1;
        seg_len += 1;
    }
    if (sv->tcp_trace_active) tcp_seg_msg_print("Sending -->", seq, sv->rcv_nxt, seg_len, flags);
    // data_length counts sequence numbers, not payload: SYN and FIN add one each, so a bare FIN
    // has length 1.
    f->data_length = (int)seg_len;
    if (!prim_pk_nfd_set(seg, TcpC_Seg_Fields_Field, f, tcp_seg_fdstruct_copy, tcp_seg_fdstruct_destroy,
                         sizeof(TcpT_Seg_Fields)))
        tcp_conn_error("Unable to set header in TCP segment.", NULL, NULL);
    prim_ici_attr_set(sv->net_ici_ptr, "dest_addr", tcb->rem_addr);
    prim_ici_attr_set(sv->net_ici_ptr, "src_addr", tcb->local_addr);
    prim_ici_attr_set(sv->net_ici_ptr, "Type of Service", tcb->tos);
    // The addresses travel with the segment through the installed ICI. The previous one is put
    // back after the send so that it stays in force for whatever is sent next.
    Ici *before = prim_ici_install(sv->net_ici_ptr);
    prim_pk_send_forced(seg, 0);
    prim_ici_install(before);
    tcp_conn_stat_write(sv->tcp_sent_seg_seq_no_handle, (double)seq);
    tcp_conn_stat_write(sv->tcp_sent_seg_ack_no_handle, (double)sv->rcv_nxt);
}

/* ---- how much to send ---- */

TcpT_Seq tcp_snd_data_size(void) { return tcp_data_size(tcp_conn_sv(), 1); }

// Leaves out the full-segment shortcut, so outside a fast retransmit and a SACK recovery the
// answer may span several segments, which tcp_run_send cuts up.
TcpT_Seq tcp_snd_total_data_size(void) { return tcp_data_size(tcp_conn_sv(), 0); }

/* ---- new data ---- */

void tcp_snd_buf_process(void) {
    Sv *sv = tcp_conn_sv();
    int flags = 0;
    int sent = 0;
    // The allowance is worked out anew after each segment, because sending moves snd_nxt and, in a
    // recovery, pipe.
    for (TcpT_Seq len = tcp_snd_data_size(); len > 0; len = tcp_snd_data_size()) {
        /* The recovery's allowance may exceed what is queued. */
        const TcpT_Seq queued = tcp_octets(sv->snd_buf);
        if (queued == 0) break;
        if (len > queued) len = queued;
        Packet *seg = prim_sar_srcbuf_seg_remove(sv->snd_buf, tcp_bits(len));
        if (seg == NULL) tcp_conn_error("Unable to get segment from send buffer.", NULL, NULL);
        flags |= TcpC_Flag_Ack;
        if (sv->snd_up_valid && tcp_seq_ge(sv->snd_up, sv->snd_nxt)) flags |= TcpC_Flag_Urg;
        if (prim_sar_buf_size(sv->snd_buf) == 0) flags |= TcpC_Flag_Psh;
        const double now = prim_sim_time();
        // Nothing is in flight and the connection has been idle for longer than the RTO, so the
        // old cwnd says little about the path and sending restarts from one segment. ssthresh is
        // raised first, while the old cwnd is still known: cwnd 8000 over ssthresh 4000 leaves
        // ssthresh 8000, and slow start can climb back.
        if (sv->snd_nxt == sv->snd_una && now - sv->last_snd_time > sv->current_rto) {
            if (sv->cwnd > sv->ssthresh) sv->ssthresh = sv->cwnd;
            sv->cwnd = (TcpT_Seq)sv->snd_mss;
            tcp_conn_stat_write(sv->tcp_cwnd_size_handle, (double)sv->cwnd);
        }
        sv->last_snd_time = now;
        // una_buf gets a copy because the segment itself goes to tcp_seg_send; later resending is
        // served from this buffer.
        prim_sar_rsgbuf_seg_insert(sv->una_buf, prim_pk_copy(seg), 0);
        // One round-trip sample runs at a time, so segments sent meanwhile are not timed.
        if (!sv->rtt_active) {
            sv->rtt_active = 1;
            sv->rtt_base_time = now;
            sv->rtt_seq = sv->snd_nxt;
        }
        tcp_seg_send(seg, sv->snd_nxt, flags);
        sv->snd_nxt += len;
        // snd_max advances by len together with snd_nxt, which keeps them equal if they were equal
        // before the segment. tcp_snd_data_process therefore holds new data back while snd_nxt is
        // below snd_max.
        if (tcp_seq_ge(sv->snd_nxt, sv->snd_max)) sv->snd_max += len;
        if (tcp_sack_recovery_active()) sv->pipe += (int)len;
        sent = 1;
    }
    // The FIN goes out once snd_nxt has reached its sequence number. Moving snd_nxt past that
    // number keeps a later call from sending it again.
    if (sv->snd_fin_valid && sv->snd_nxt == sv->snd_fin_seq) {
        if (tcp_seq_ge(sv->snd_nxt, sv->snd_max)) sv->snd_max += 1;
        tcp_seg_send(NULL, sv->snd_nxt, TcpC_Flag_Fin | TcpC_Flag_Ack);
        sv->snd_nxt += 1;
        sv->fin_segment_sent = 1;
        sent = 1;
    }
    if (sent) tcp_retrans_timeout_check_and_schedule();
}

/* ---- retransmission run ---- */

namespace {

/* Sends the run's first `amount` octets in segments of at most snd_mss,
 * from *hole_seq (a hole of a SACK recovery, snd_nxt staying where it is)
 * or, without a hole, from snd_nxt, which advances. */
void tcp_run_send(Sv *sv, Sarhandle run, TcpT_Seq amount, TcpT_Seq *hole_seq) {
    const TcpT_Seq mss = (TcpT_Seq)sv->snd_mss;
    int flags = 0;
    for (TcpT_Seq sent = 0; sent < amount;) {
        // An amount of 2500 with snd_mss 1000 goes out as 1000, 1000 and 500.
        TcpT_Seq len = amount - sent < mss ? amount - sent : mss;
        Packet *seg = prim_sar_srcbuf_seg_remove(run, tcp_bits(len));
        const int failed = seg == NULL;
        if (failed) {
            tcp_conn_warn("Unable to get segment from nonempty retransmission buffer.",
                          "Attempting to send dataless segment instead.", NULL);
            len = 0;
        }
        const TcpT_Seq seq = hole_seq != NULL ? *hole_seq : sv->snd_nxt;
        flags |= TcpC_Flag_Ack;
        if (len < mss) flags |= TcpC_Flag_Psh;
        if (sv->snd_up_valid && tcp_seq_ge(sv->snd_up, sv->snd_una)) flags |= TcpC_Flag_Urg;
        /* A hole's segment carries the FIN when it ends where the FIN sits. */
        const int fin = sv->snd_fin_valid && (hole_seq != NULL ? seq : sv->snd_una) + len == sv->snd_fin_seq;
        if (fin) flags |= TcpC_Flag_Fin;
        tcp_seg_send(seg, seq, flags);
        // The FIN's place is added to len, so sent may end one past amount; the loop's < test
        // still stops there.
        if (fin) len += 1;
        if (hole_seq != NULL)
            *hole_seq += len;
        else
            sv->snd_nxt += len;
        sv->last_snd_time = prim_sim_time();
        tcp_retrans_timeout_check_and_schedule();
        if (!sv->rtt_active) {
            sv->rtt_active = 1;
            sv->rtt_base_time = sv->last_snd_time;
            sv->rtt_seq = sv->snd_nxt;
        }
        /* Nothing more can be cut: the one dataless segment ends the run. */
        if (failed) break;
        sent += len;
    }
}

/* Copies the octets [*start, *start + amount) of the retransmission buffer
 * into run, each at its own place whatever the scoreboard's bookkeeping;
 * octets already acknowledged or never buffered (the FIN's place) are left
 * out and *start moves past the acknowledged ones. Answers the octets
 * copied. */
TcpT_Seq tcp_una_range_copy(const Sv *sv, Sarhandle run, TcpT_Seq *start, TcpT_Seq amount) {
    // Part of the range may be acknowledged already: start 900 and amount 300 with snd_una 1000
    // leave 200 octets from 1000.
    if (tcp_seq_lt(*start, sv->snd_una)) {
        const TcpT_Seq acked = sv->snd_una - *start;
        if (acked >= amount) return 0;
        amount -= acked;
        *start = sv->snd_una;
    }
    const TcpT_Seq offset = *start - sv->snd_una;
    const TcpT_Seq held = tcp_octets(sv->una_buf);
    if (offset >= held) return 0;
    if (amount > held - offset) amount = held - offset;
    // The access reads from the front of the buffer, so it takes offset + amount octets and the
    // first offset are then flushed from run. With snd_una 1000, start 1500 and amount 500, 1000
    // octets are copied and 500 thrown away. una_buf keeps its octets, which may be needed again.
    Packet *front = prim_sar_srcbuf_seg_access(sv->una_buf, tcp_bits(offset + amount));
    if (front == NULL) return 0;
    prim_sar_rsgbuf_seg_insert(run, front, 0);
    if (offset > 0) prim_sar_srcbuf_bits_flush(run, tcp_bits(offset));
    return amount;
}

/* The run of a SACK recovery: the next hole the scoreboard names. */
void tcp_sack_hole_resend(Sv *sv) {
    TcpT_Seq amount = tcp_snd_total_data_size();
    // While holes are pending the amount is at most one segment, so one call resends no more than
    // snd_mss octets and tcp_snd_data_process repeats it.
    if (amount == 0 || !sv->scoreboard_ptr->more_retran) return;
    TcpT_Sackblock *hole = tcp_scoreboard_find_retransmission((int)amount);
    if (hole == NULL) {
        tcp_conn_warn("Unable to find next block to retransmit in SACK scoreboard.",
                      "Will wait for retransmission timeout before retransmitting data.", NULL);
        return;
    }
    // The block is ours, so its bounds are read before it is freed. The scoreboard has already
    // added the whole hole to pipe, including octets that tcp_una_range_copy may leave out.
    TcpT_Seq start = hole->start;
    amount = hole->end - hole->start;
    prim_prg_mem_free(hole);
    /* A later run after the recovery starts from a fresh copy. */
    sv->create_dup_una_buf = 1;
    // The scoreboard can name an empty hole when its search starts at or past recovery_end.
    if (amount == 0) return;
    Sarhandle run = prim_sar_buf_create(1, 0);
    amount = tcp_una_range_copy(sv, run, &start, amount);
    if (amount > 0) tcp_run_send(sv, run, amount, &start);
    prim_sar_buf_destroy(run);
}

}  // namespace

// Resends unacknowledged octets: by the scoreboard's holes during a SACK recovery, otherwise in
// sequence from a duplicate of una_buf that successive calls use up from the front. una_buf itself
// is left intact.
void tcp_una_buf_process(void) {
    Sv *sv = tcp_conn_sv();
    if (prim_sar_buf_size(sv->una_buf) == 0) return;
    if (tcp_sack_recovery_active()) {
        tcp_sack_hole_resend(sv);
    } else {
        // A timeout or a resent hole raises this flag, because the duplicate of an earlier run no
        // longer matches the position to resume from.
        if (sv->create_dup_una_buf) {
            sv->create_dup_una_buf = 0;
            if (sv->dup_una_buf_init) prim_sar_buf_destroy(sv->dup_una_buf);
            sv->dup_una_buf = prim_sar_buf_create(1, 0);
            sv->dup_una_buf_init = 1;
            Packet *all = prim_sar_srcbuf_seg_access(sv->una_buf, prim_sar_buf_size(sv->una_buf));
            if (all != NULL) prim_sar_rsgbuf_seg_insert(sv->dup_una_buf, all, 0);
            /* The copy starts at snd_una; a run resumes at snd_nxt, so octets
             * already resent since the timeout are dropped from its front and
             * every octet keeps its own sequence number. */
            if (tcp_seq_gt(sv->snd_nxt, sv->snd_una))
                prim_sar_srcbuf_bits_flush(sv->dup_una_buf, tcp_bits(sv->snd_nxt - sv->snd_una));
        }
        if (!sv->dup_una_buf_init) return;
        TcpT_Seq amount = tcp_snd_total_data_size();
        if (amount == 0) return;
        const TcpT_Seq held = tcp_octets(sv->dup_una_buf);
        // The run cannot exceed what earlier runs have left in the duplicate.
        if (held < amount) amount = held;
        if (amount == 0) return;
        /* Kind 1 keeps the application's packets as the originals of what is
         * cut from it. */
        Sarhandle run = prim_sar_buf_create(1, 0);
        Packet *chunk = prim_sar_srcbuf_seg_remove(sv->dup_una_buf, tcp_bits(amount));
        if (chunk != NULL) prim_sar_rsgbuf_seg_insert(run, chunk, 0);
        tcp_run_send(sv, run, amount, NULL);
        prim_sar_buf_destroy(run);
    }
    // The FIN goes alone when snd_nxt stands at its place and it has not been sent before;
    // fin_segment_sent keeps this path from sending a second one.
    if (sv->snd_fin_valid && sv->snd_nxt == sv->snd_fin_seq && !sv->fin_segment_sent) {
        sv->fin_segment_sent = 1;
        tcp_seg_send(NULL, sv->snd_nxt, TcpC_Flag_Fin | TcpC_Flag_Ack);
        sv->snd_nxt += 1;
        tcp_retrans_timeout_check_and_schedule();
    }
}

// Octets below snd_max are resent before new ones are taken from snd_buf. Both can happen in one
// call, since the last test looks at snd_nxt again after the resending.
void tcp_snd_data_process(void) {
    Sv *sv = tcp_conn_sv();
    if (tcp_seq_lt(sv->snd_nxt, sv->snd_max)) {
        tcp_una_buf_process();
    } else {
        /* Holes of a SACK recovery while the estimate in flight allows;
         * a run that changes nothing (no octet left to resend) ends it. */
        while (tcp_sack_holes_pending(sv) && tcp_snd_data_size() > 0) {
            const int pipe = sv->pipe;
            tcp_una_buf_process();
            if (sv->pipe == pipe) break;
        }
    }
    if (tcp_seq_ge(sv->snd_nxt, sv->snd_max)) tcp_snd_buf_process();
}

/* ---- the retransmission timer ---- */

void tcp_retrans_timeout_check_and_schedule(void) {
    // Callers may use this after each segment, as a running timer is left alone. A pending reset
    // counts too: once the retry limit is reached, no retransmission may be scheduled beside it.
    Sv *sv = tcp_conn_sv();
    if ((prim_ev_valid(sv->retrans_evh) && prim_ev_pending(sv->retrans_evh)) ||
        (prim_ev_valid(sv->max_retrans_evh) && prim_ev_pending(sv->max_retrans_evh)))
        return;
    tcp_conn_stat_write(sv->tcp_rto_handle, sv->current_rto);
    tcp_retrans_timer_start("No retransmission will take place.");
}

// Resends one segment from snd_una, cuts cwnd to one segment and doubles the RTO. Other
// outstanding octets follow through tcp_snd_data_process, because snd_nxt then lies below snd_max.
void tcp_timeout_retrans(void *, int) {
    Sv *sv = tcp_conn_sv();
    const double now = prim_sim_time();
    if (sv->tcp_trace_active || sv->tcp_retransmission_trace_active) {
        char line[160];
        std::snprintf(line, sizeof line, "<SND.UNA = %u> <RTT = %g> <RTO = %g> <backoff = %d>", sv->snd_una,
                      sv->retrans_rtt, sv->current_rto, (int)sv->retrans_backoff);
        prim_prg_odb_print_major("Retransmission Timeout Expired: Resending Segment", line, (const char *)NULL);
    }
    // A peer may discard blocks it has reported, so they are not relied on after a timeout.
    // Clearing also ends the recovery, which puts later sending back under the ordinary window
    // rules.
    if (sv->sack_permit_sent && sv->sack_permit_rcvd && sv->tcp_scoreboard_and_sacklist_ptr_valid)
        tcp_scoreboard_clear();
    tcp_retransmissions_log_write();
    sv->num_retrans_attempts += 1;
    // The first timeout dates the start of the retry period one RTO back, about when the timer was
    // set. current_rto must be read here, before it is doubled below.
    if (sv->num_retrans_attempts == 1) sv->transmission_start_time = now - sv->current_rto;
    const TcpT_Seq mss = (TcpT_Seq)sv->snd_mss;
    const TcpT_Seq w = sv->snd_wnd < sv->cwnd ? sv->snd_wnd : sv->cwnd;
    // Half the window in use, but no less than two segments: with mss 1000, w 10000 gives 5000 and
    // w 3000 gives 2000. w was taken before cwnd is cut in the next line; afterwards it could not
    // exceed one segment.
    sv->ssthresh = w / 2 > 2 * mss ? w / 2 : 2 * mss;
    sv->cwnd = mss;
    tcp_conn_stat_write(sv->tcp_cwnd_size_handle, (double)sv->cwnd);
    Packet *seg = NULL;
    const TcpT_Seq held = tcp_octets(sv->una_buf);
    if (held > 0) {
        seg = prim_sar_srcbuf_seg_access(sv->una_buf, tcp_bits(held < mss ? held : mss));
        if (seg == NULL)
            tcp_conn_warn("Unable to get segment from nonempty retransmission buffer.",
                          "Attempting to send dataless segment instead.", NULL);
    }
    TcpT_Seq len = seg != NULL ? (TcpT_Seq)(prim_pk_total_size_get(seg) / 8) : 0;
    // A reply to a resent octet cannot be matched to one particular sending, so a sample running
    // at or above snd_una is dropped.
    if (tcp_seq_ge(sv->rtt_seq, sv->snd_una) || sv->karns_algo_enabled) sv->rtt_active = 0;
    int flags;
    // snd_una still at iss means the SYN itself is unacknowledged. It is resent, with ACK if the
    // peer's SYN has arrived, and takes one sequence number in len.
    if (sv->snd_una == sv->iss) {
        flags = TcpC_Flag_Syn | (sv->syn_rcvd ? TcpC_Flag_Ack : 0);
        len += 1;
    } else
        flags = TcpC_Flag_Ack;
    // The FIN rides along when the resent octets end exactly at its place.
    if (sv->snd_fin_valid && sv->snd_una + len == sv->snd_fin_seq) {
        flags |= TcpC_Flag_Fin;
        len += 1;
    }
    sv->create_dup_una_buf = 1;
    // snd_nxt is pulled back to just after the resent segment while snd_max stays. With snd_una
    // 1000, 500 octets resent and snd_max 5000, the next run resumes at 1500.
    sv->snd_nxt = sv->snd_una + len;
    if (len < mss || (len == mss && held == mss && prim_sar_buf_size(sv->snd_buf) == 0)) flags |= TcpC_Flag_Psh;
    if (sv->snd_up_valid && tcp_seq_ge(sv->snd_up, sv->snd_una)) flags |= TcpC_Flag_Urg;
    sv->last_snd_time = now;
    tcp_seg_send(seg, sv->snd_una, flags);
    sv->retrans_backoff *= 2;
    sv->max_retrans_seq = sv->snd_una + len - 1;
    // The backoff doubles up to a cap: with rto_max 64, an RTO of 24 becomes 48 and then 64. The
    // expiry below is computed from the new value.
    sv->current_rto = 2 * sv->current_rto < sv->rto_max ? 2 * sv->current_rto : sv->rto_max;
    tcp_conn_stat_write(sv->tcp_rto_handle, sv->current_rto);
    tcp_conn_retrans_timeout_schedule(Tcp_Slowtimo_Next_Timeout_Time_Obtain(now, sv->current_rto, sv->timer_gran));
}

// Chooses what happens at expiry: another tcp_timeout_retrans, or the reset once a limit is
// reached. Modes other than 0 and 1 set no limit.
void tcp_conn_retrans_timeout_schedule(double expiry) {
    Sv *sv = tcp_conn_sv();
    int limit = 0;
    double at = expiry;
    // With max_retrans_attempts 3, the call after the third resending finds 4 > 3. That resending
    // still gets its full waiting time before the reset.
    if (sv->max_retrans_mode == 0)
        limit = sv->num_retrans_attempts + 1 > sv->max_retrans_attempts;
    else if (sv->max_retrans_mode == 1 && expiry - sv->transmission_start_time > sv->max_retrans_interval) {
        limit = 1;
        // The reset comes when the allowed interval ends, not at the later expiry: start 10,
        // interval 60 and expiry 75 give 70.
        at = sv->transmission_start_time + sv->max_retrans_interval;
    }
    if (limit) {
        sv->max_retrans_evh = prim_intrpt_schedule_call(at, 10, tcp_connection_on_max_retrans_reset, NULL);
        if (!prim_ev_valid(sv->max_retrans_evh))
            tcp_retrans_schedule_fail("No RST will be sent after retransmission limit.");
        return;
    }
    sv->retrans_evh = prim_intrpt_schedule_call(at, 0, tcp_timeout_retrans, NULL);
    if (!prim_ev_valid(sv->retrans_evh)) tcp_retrans_schedule_fail("No retransmission will take place.");
}

void tcp_connection_on_max_retrans_reset(void *, int) {
    Sv *sv = tcp_conn_sv();
    char limit[64];
    // The limit is worded for the mode in force, and the trace and the log share the text.
    if (sv->max_retrans_mode == 0)
        std::snprintf(limit, sizeof limit, " %d attempts", sv->max_retrans_attempts);
    else
        std::snprintf(limit, sizeof limit, " %4.2f seconds", sv->max_retrans_interval);
    if (sv->tcp_trace_active) {
        const std::string second = std::string("The configured maximum limit is ") + limit;
        prim_prg_odb_print_major(" The maximum limit on retranmission tries has been reached", second.c_str(),
                                 (const char *)NULL);
    }
    tcp_max_retransmit_limit_reached_log_write(limit);
    // The RST has to precede the abort, because tcp_seg_send takes ports, keys and addresses from
    // the connection's control block.
    tcp_seg_send(NULL, sv->snd_nxt, TcpC_Flag_Rst);
    tcp_conn_abort();
}
