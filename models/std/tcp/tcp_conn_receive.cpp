/*
 * tcp_conn_receive.cpp: the connection's receive path (tcp_conn_v3.h): the
 * data of accepted segments into the receive buffer, out-of-order segments
 * into the reordering list until the gap fills, in-order data on to the
 * socket buffer where the application's packets are rebuilt, the RECEIVE
 * command, the delivery of whole packets and the receive window.
 *
 * rcv_buf (labelled by sequence number) holds in-order octets not yet
 * passed on; it is what the advertised window counts. sock_buf rebuilds
 * the application's packets from the octets passed on. rcv_nxt is always
 * derived from the amounts held: rcv_buf_seq (the first octet not yet
 * delivered) plus the octets of both buffers.
 *
 * Model-wide, for one run: the pool of reordering records, a scratch
 * buffer that trims data beyond the advertised window's right edge, and
 * the flag of the one-time low-buffer warning.
 */
#include <cmath>
#include <cstdio>

#include "sim_library.h"
#include "tcp_api.h"
#include "tcp_conn_v3.h"

namespace {

using Sv = TcpT_Conn_Sv;

const char *const tcp_seg_record_pool_name = "tcp2 segment record";
const int tcp_seg_records_per_block = 32;
const int tcp_conn_stat_ids = 32;

Pmohandle tcp_seg_record_pool;
Sarhandle tcp_scratch_buf;
int tcp_low_buffer_warned;

void tcp_receive_reset(void) {
    tcp_seg_record_pool = NULL;
    if (tcp_scratch_buf != NULL) prim_sar_buf_destroy(tcp_scratch_buf);
    tcp_scratch_buf = NULL;
    tcp_low_buffer_warned = 0;
}
SIM_LIBRARY_RESET(tcp_receive_reset);

TcpT_Seq tcp_octets(Sarhandle buf) { return (TcpT_Seq)(prim_sar_buf_size(buf) / 8); }

Pk_Size tcp_bits(TcpT_Seq octets) { return (Pk_Size)octets * 8; }

void tcp_trace(const Sv *sv, const char *l1, const char *l2 = NULL) {
    if (sv->tcp_trace_active) prim_prg_odb_print_major(l1, l2, (const char *)NULL);
}

/* rcv_nxt from the amounts held: the first sequence number after them. */
void tcp_rcv_nxt_recompute(Sv *sv) {
    sv->rcv_nxt = sv->rcv_buf_seq + tcp_octets(sv->rcv_buf) + tcp_octets(sv->sock_buf);
}

/* Appends data to rcv_buf under label and discards its first `head`
 * octets where they landed (a piece is located by its label). */
void tcp_rcv_buf_insert(Sv *sv, Packet *data, TcpT_Seq label, TcpT_Seq head) {
    prim_sar_rsgbuf_seg_insert(sv->rcv_buf, data, label);
    if (head == 0) return;
    Pk_Size start = -1, len = -1;
    if (prim_sar_rsgbuf_lbl_seg_range_get(sv->rcv_buf, label, &start, &len) == -1)
        prim_sar_rsgbuf_bits_flush_abs(sv->rcv_buf, start, tcp_bits(head) < len ? tcp_bits(head) : len);
}

/* Takes the stored records that the data held now reaches, in order: a
 * record wholly behind rcv_nxt is destroyed; any other is appended with the
 * octets before rcv_nxt cut from its own start. Records are compared with
 * rcv_nxt as it stands after each one, so stored records that overlap one
 * another are cut too. */
void tcp_rcv_rec_list_merge(Sv *sv, int *push, TcpT_Seq *push_label) {
    int i = 0;
    while (i < prim_prg_list_size(sv->rcv_rec_list)) {
        TcpT_Seg_Record *rec = static_cast<TcpT_Seg_Record *>(prim_prg_list_access(sv->rcv_rec_list, i));
        if (rec == NULL) {
            tcp_conn_warn("Unable to get segment record from reordering list.", "Skipping to next record in list.",
                          NULL);
            ++i;
            continue;
        }
        /* Ascending: the records after one beyond rcv_nxt lie beyond it too. */
        if (!tcp_seq_le(rec->seq, sv->rcv_nxt)) break;
        prim_prg_list_remove(sv->rcv_rec_list, i);
        const TcpT_Seq len = rec->data != NULL ? (TcpT_Seq)(prim_pk_total_size_get(rec->data) / 8) : 0;
        const TcpT_Seq covered = sv->rcv_nxt - rec->seq;
        char line[128];
        if (covered >= len) {
            if (sv->tcp_trace_active) {
                std::snprintf(line, sizeof line, "data. Destroying it from Seq: %u of size: %d bytes", rec->seq,
                              (int)len);
                tcp_trace(sv, "Retransmitted TCP segment includes already stored", line);
            }
            if (rec->data != NULL) prim_pk_destroy(rec->data);
        } else {
            if (rec->push) {
                *push = 1;
                *push_label = rec->seq;
            }
            tcp_rcv_buf_insert(sv, rec->data, rec->seq, covered);
            if (covered > 0 && sv->tcp_trace_active) {
                std::snprintf(line, sizeof line, "cannot fit one complete segment. Flushing: %d bytes", (int)covered);
                tcp_trace(sv, "Remaining amount of the retransmitted segment.", line);
            }
            tcp_rcv_nxt_recompute(sv);
            if (sv->tcp_trace_active) {
                std::snprintf(line, sizeof line, "Updating Rcv_nxt to %u (rcv_buf_seq is %u)", sv->rcv_nxt,
                              sv->rcv_buf_seq);
                tcp_trace(sv, line);
            }
        }
        prim_prg_mem_free(rec);
    }
}

/* In-order or overlapping data (seg_seq at or before rcv_nxt). */
void tcp_in_order_receive(Sv *sv, Packet *data, int *push, TcpT_Seq *push_label) {
    const TcpT_Seq seg_seq = sv->seg_seq;
    if (tcp_seq_lt(seg_seq, sv->rcv_nxt)) {
        if (sv->tcp_trace_active) {
            char line[96];
            std::snprintf(line, sizeof line, "Initial Overlap Sequence: %d \trcv_nxt: %d.", (int)seg_seq,
                          (int)sv->rcv_nxt);
            tcp_trace(sv, "Overlapping TCP segment data received.", line);
        }
        tcp_rcv_buf_insert(sv, data, seg_seq, sv->rcv_nxt - seg_seq);
        tcp_rcv_nxt_recompute(sv);
        return;
    }
    prim_sar_rsgbuf_seg_insert(sv->rcv_buf, data, seg_seq);
    tcp_rcv_nxt_recompute(sv);
    if (prim_prg_list_size(sv->rcv_rec_list) == 0) return;
    const TcpT_Seg_Record *first = static_cast<TcpT_Seg_Record *>(prim_prg_list_access(sv->rcv_rec_list, 0));
    const int excess = first != NULL ? (int)(sv->seg_len - (first->seq - seg_seq)) : 0;
    if (excess > 0 && sv->tcp_trace_active) {
        char line[96];
        std::snprintf(line, sizeof line, "Amount of Excess Retransmission: %d \tRcv_nxt: %u\n", excess, sv->rcv_nxt);
        prim_prg_odb_print_major("Retransmitted TCP segment contains more data",
                                 "than what this socket process already contains.", line, (const char *)NULL);
    }
    tcp_rcv_rec_list_merge(sv, push, push_label);
}

/* Octets of rcv_buf to pass on to sock_buf: all of them without a
 * threshold; else whole thresholds, or, on a push, up to the end of the
 * pushed data and whole thresholds beyond it. */
TcpT_Seq tcp_transfer_size(const Sv *sv, TcpT_Seq held, int push, TcpT_Seq push_label) {
    const double t = sv->rcv_buf_usage_thresh * (double)sv->rcv_buff;
    if (t == 0.0) return held;
    double m = t;
    if (push) {
        Pk_Size start = -1, len = -1;
        prim_sar_rsgbuf_lbl_seg_range_get(sv->rcv_buf, push_label, &start, &len);
        m = start == -1 || len == -1 ? (double)held : (double)((start + len) / 8);
    }
    if ((double)held - m >= t) m += std::floor(((double)held - m) / t) * t;
    return (TcpT_Seq)m;
}

void tcp_sock_buf_transfer(Sv *sv, int push, TcpT_Seq push_label) {
    const TcpT_Seq held = tcp_octets(sv->rcv_buf);
    const double t = sv->rcv_buf_usage_thresh * (double)sv->rcv_buff;
    if ((double)held < t && !push) return;
    const TcpT_Seq m = tcp_transfer_size(sv, held, push, push_label);
    if (m == 0) return;
    Packet *seg = prim_sar_srcbuf_seg_remove(sv->rcv_buf, tcp_bits(m));
    if (seg != NULL) prim_sar_rsmbuf_seg_insert(sv->sock_buf, seg);
    if (sv->tcp_trace_active) {
        char l1[80], l2[64];
        std::snprintf(l1, sizeof l1, "Transferring %d bytes from RCV_BUFF to the SOCKET buffer.", (int)m);
        std::snprintf(l2, sizeof l2, "%d bytes remaining in RCV_BUFF.", (int)tcp_octets(sv->rcv_buf));
        tcp_trace(sv, l1, l2);
    }
}

/* Once per run, under the connection's trace: the buffer space left is no
 * more than one segment. */
void tcp_low_buffer_warn(const Sv *sv) {
    const TcpT_Seq held = tcp_octets(sv->rcv_buf);
    if ((long long)sv->rcv_buff - (long long)held > (long long)sv->snd_mss) return;
    if (!sv->tcp_trace_active || tcp_low_buffer_warned) return;
    tcp_low_buffer_warned = 1;
    char size[64], usage[64], space[64], mss[64];
    std::snprintf(size, sizeof size, "\tReceive buffer size (RCV.BUFF): %u bytes", sv->rcv_buff);
    std::snprintf(usage, sizeof usage, "\tReceive buffer usage: %u bytes", held);
    std::snprintf(space, sizeof space, "\tFree receive buffer space: %lld bytes",
                  (long long)sv->rcv_buff - (long long)held);
    std::snprintf(mss, sizeof mss, "\tMaximum segment size (MSS): %d bytes", sv->snd_mss);
    prim_prg_odb_print_major("Warning from TCP socket process (tcp_conn_v3):",
                             "TCP performance results may be altered due the following reasons:", size, usage, space,
                             mss, "The free buffer space is not more than one MSS: the advertized window",
                             "is set to 1 MSS until the application takes data. To avoid this:",
                             "\t 1. Increase the RCV.BUFF setting.", "\t 2. Decrease the RCV.BUFF Usage threshold.",
                             "This warning message will not be repeated for future similar cases.", (const char *)NULL);
}

/* Out-of-order data: kept in the reordering list (what lies beyond the
 * right edge of the window this side advertised is cut off) and
 * acknowledged at once. Answers 0 when nothing was kept (an
 * acknowledgement has been asked for). */
int tcp_out_of_order_receive(Sv *sv, Packet *data, int flags) {
    const TcpT_Seq seg_seq = sv->seg_seq;
    TcpT_Seq len = (TcpT_Seq)(prim_pk_total_size_get(data) / 8);
    /* rcv_nxt plus the window that rcv_buf alone leaves: the octets the
     * socket buffer holds for the application lie below rcv_nxt and do not
     * count against the window, so they move the edge up too. */
    const TcpT_Seq edge = sv->rcv_buf_seq + tcp_octets(sv->sock_buf) + sv->rcv_buff;
    if (tcp_seq_gt(seg_seq + len, edge)) {
        const TcpT_Seq room = tcp_seq_lt(seg_seq, edge) ? edge - seg_seq : 0;
        const TcpT_Seq keep = room < len ? room : len;
        if (tcp_scratch_buf == NULL) tcp_scratch_buf = prim_sar_buf_create(1, 0);
        prim_sar_rsgbuf_seg_insert(tcp_scratch_buf, data, seg_seq);
        data = keep > 0 ? prim_sar_srcbuf_seg_remove(tcp_scratch_buf, tcp_bits(keep)) : NULL;
        prim_sar_srcbuf_bits_flush(tcp_scratch_buf, prim_sar_buf_size(tcp_scratch_buf));
        len = keep;
    }
    if (data == NULL) {
        tcp_ack_schedule();
        return 0;
    }
    if (tcp_seg_record_pool == NULL)
        tcp_seg_record_pool =
            prim_prg_pmo_define(tcp_seg_record_pool_name, sizeof(TcpT_Seg_Record), tcp_seg_records_per_block);
    TcpT_Seg_Record *rec = static_cast<TcpT_Seg_Record *>(prim_prg_pmo_alloc(tcp_seg_record_pool));
    if (rec == NULL) {
        prim_pk_destroy(data);
        tcp_conn_error("Unable to create segment reordering record.", NULL, NULL);
    }
    rec->seq = seg_seq;
    rec->data = data;
    rec->push = (flags & TcpC_Flag_Psh) != 0;
    const int n = prim_prg_list_size(sv->rcv_rec_list);
    int pos = 0;
    const TcpT_Seg_Record *at = NULL;
    for (; pos < n; ++pos) {
        at = static_cast<TcpT_Seg_Record *>(prim_prg_list_access(sv->rcv_rec_list, pos));
        if (at != NULL && tcp_seq_le(seg_seq, at->seq)) break;
        at = NULL;
    }
    if (at != NULL && at->seq == seg_seq) {
        prim_pk_destroy(rec->data);
        prim_prg_mem_free(rec);
    } else {
        prim_prg_list_insert(sv->rcv_rec_list, rec, pos < n ? pos : PRGC_LISTPOS_TAIL);
        if (tcp_sack_in_use()) tcp_sacklist_update_block(seg_seq, seg_seq + len);
    }
    /* The duplicate acknowledgement that drives the peer's fast retransmit. */
    tcp_seg_send(NULL, sv->snd_nxt, TcpC_Flag_Ack);
    return 1;
}

/* One delivered packet in a group of received-traffic statistics: the
 * totals, and the rates as pulses. */
void tcp_received_stats_group_write(Stathandle bytes, Stathandle packets, Stathandle bytes_sec, Stathandle packets_sec,
                                    double octets) {
    prim_stat_write(bytes, octets);
    prim_stat_write(packets, 1.0);
    prim_stat_write(bytes_sec, octets);
    prim_stat_write(bytes_sec, 0.0);
    prim_stat_write(packets_sec, 1.0);
    prim_stat_write(packets_sec, 0.0);
}

void tcp_received_stats_write(Sv *sv, double octets) {
    if (sv->tcb_ptr->conn_id < tcp_conn_stat_ids)
        tcp_received_stats_group_write(sv->tcp_thruput_byte, sv->tcp_thruput_packets, sv->tcp_thruput_byte_sec,
                                       sv->tcp_thruput_packets_sec, octets);
    tcp_received_stats_group_write(sv->byte_thru_handle, sv->packet_thru_handle, sv->byte_sec_thru_handle,
                                   sv->packet_sec_thru_handle, octets);
}

/* Sends a delivered packet to the application: with a "tcp_status_ind"
 * (status 1) and a stream interrupt when it is the last of its batch,
 * else quietly. */
void tcp_app_packet_send(Sv *sv, Packet *pk, int interrupt, int urgent) {
    const int strm = sv->tcb_ptr->app_strm;
    if (!interrupt) {
        Ici *before = prim_ici_install(NULL);
        prim_pk_send_quiet(pk, strm);
        prim_ici_install(before);
        return;
    }
    Ici *ind = prim_ici_create(TcpC_Status_Ind_Ici_Format);
    if (ind == NULL) tcp_conn_error("Unable to successfully create the status indication ICI.", NULL, NULL);
    prim_ici_attr_set(ind, TcpC_Status_Conn_Id, sv->tcb_ptr->conn_id);
    prim_ici_attr_set(ind, TcpC_Status_Status, TcpC_Status_Data);
    if (!prim_ici_attr_set(ind, TcpC_Status_Urgent, urgent))
        tcp_conn_warn("Unable to set urgent field in status indication ICI.", NULL, NULL);
    Ici *before = prim_ici_install(ind);
    prim_pk_send(pk, strm);
    prim_ici_install(before);
}

/* Delivers complete packets while the application waits for them or
 * urgent data is pending. */
void tcp_sock_buf_deliver(Sv *sv) {
    if (sv->num_pks_req <= 0 && !sv->rcv_up_valid) return;
    int urgent = 0;
    for (int c = prim_sar_rsmbuf_pk_count(sv->sock_buf); c > 0; c = prim_sar_rsmbuf_pk_count(sv->sock_buf)) {
        Packet *pk = prim_sar_rsmbuf_pk_remove(sv->sock_buf);
        if (pk == NULL) tcp_conn_error("Unable to get application packet from received data buffer.", NULL, NULL);
        if (sv->end_to_end_meas) {
            const double delay = prim_sim_time() - prim_pk_stamp_time_get(pk);
            prim_stat_write(sv->tcp_delay_handle, delay);
            prim_stat_write(sv->tcp_global_delay_handle, delay);
            if (sv->tcb_ptr->conn_id < tcp_conn_stat_ids) prim_stat_write(sv->tcp_ete_delay_handle, delay);
        }
        const TcpT_Seq octets = (TcpT_Seq)(prim_pk_total_size_get(pk) / 8);
        tcp_received_stats_write(sv, (double)octets);
        if (sv->tcp_trace_active) {
            char line[128];
            std::snprintf(line, sizeof line, "Packet id (%lld), tree id (%lld), sequence number (%u)",
                          (long long)prim_pk_id(pk), (long long)prim_pk_tree_id(pk), sv->rcv_buf_seq);
            tcp_trace(sv, "Forwarding packet to application:", line);
        }
        if (sv->rcv_up_valid && tcp_seq_ge(sv->rcv_up, sv->rcv_buf_seq)) urgent = 1;
        sv->rcv_buf_seq += octets;
        if (sv->num_pks_req > 0) sv->num_pks_req -= 1;
        /* Urgent data ends with this packet before the batch's end is
         * judged, so that the last packet delivered always interrupts. */
        if (sv->rcv_up_valid && tcp_seq_gt(sv->rcv_buf_seq, sv->rcv_up)) sv->rcv_up_valid = 0;
        const int last = (sv->num_pks_req == 0 && !sv->rcv_up_valid) || c == 1;
        tcp_app_packet_send(sv, pk, last, urgent);
        if (sv->num_pks_req < 1 && !sv->rcv_up_valid) break;
    }
}

/* The window opens only by at least one segment or half the buffer; a full
 * buffer with no complete packet to deliver still advertises one segment,
 * so that the transfer the next segment triggers can proceed. */
void tcp_rcv_wnd_recompute(Sv *sv) {
    const TcpT_Seq held = tcp_octets(sv->rcv_buf);
    if (held >= sv->rcv_buff) {
        sv->rcv_wnd = prim_sar_rsmbuf_pk_count(sv->sock_buf) == 0 ? (TcpT_Seq)sv->snd_mss : 0;
        return;
    }
    const TcpT_Seq space = sv->rcv_buff - held;
    const TcpT_Seq half = sv->rcv_buff / 2;
    const TcpT_Seq step = half < (TcpT_Seq)sv->snd_mss ? half : (TcpT_Seq)sv->snd_mss;
    if (sv->rcv_wnd + step <= space) sv->rcv_wnd = space;
}

}  // namespace

void tcp_seg_receive(Packet *segment, int flags) {
    Sv *sv = tcp_conn_sv();
    const TcpT_Seq rcv_nxt_before = sv->rcv_nxt;
    int push = 0;
    TcpT_Seq push_label = 0;
    if (flags & TcpC_Flag_Urg) {
        TcpT_Seg_Fields *f = NULL;
        prim_pk_nfd_access(segment, TcpC_Seg_Fields_Field, &f);
        const TcpT_Seq up = f != NULL ? (TcpT_Seq)f->urgent_pointer : 0;
        if (!sv->rcv_up_valid || tcp_seq_gt(up, sv->rcv_up)) sv->rcv_up = up;
        sv->rcv_up_valid = 1;
    }
    if (flags & TcpC_Flag_Fin) {
        sv->seg_len -= 1;
        sv->rcv_fin_valid = 1;
        sv->rcv_fin_seq = sv->seg_seq + sv->seg_len;
    }
    if (prim_pk_nfd_is_set(segment, TcpC_Seg_Data_Field)) {
        Packet *data = NULL;
        if (!prim_pk_nfd_get(segment, TcpC_Seg_Data_Field, &data) || data == NULL)
            tcp_conn_error("Unable to get data from received TCP segment.", NULL, NULL);
        if (tcp_seq_le(sv->seg_seq, sv->rcv_nxt)) {
            if (flags & TcpC_Flag_Psh) {
                push = 1;
                push_label = sv->seg_seq;
            }
            tcp_in_order_receive(sv, data, &push, &push_label);
            tcp_sock_buf_transfer(sv, push, push_label);
            if (tcp_sack_in_use() && sv->sacklist_ptr != NULL && prim_prg_list_size(sv->sacklist_ptr->blocks) > 0)
                tcp_sacklist_update_newack(sv->rcv_nxt);
            tcp_low_buffer_warn(sv);
        } else if (!tcp_out_of_order_receive(sv, data, flags)) {
            return;
        }
    }
    const TcpT_Seq advanced = sv->rcv_nxt - rcv_nxt_before;
    sv->rcv_wnd = advanced < sv->rcv_wnd ? sv->rcv_wnd - advanced : 0;
    int *code = &sv->ev_ptr->code;
    if (sv->rcv_fin_valid && sv->rcv_fin_seq == sv->rcv_nxt) {
        *code =
            *code == TcpC_Ev_Fin_Acked || *code == TcpC_Ev_Fin_Rcvd_Acked ? TcpC_Ev_Fin_Rcvd_Acked : TcpC_Ev_Fin_Rcvd;
        /* The acknowledgements that follow carry our FIN's number, which the
         * peer's sequence test takes. */
        if (sv->fin_segment_sent == 1) sv->snd_nxt -= 1;
        sv->rcv_nxt += 1;
    }
    if (tcp_seq_gt(sv->rcv_nxt, rcv_nxt_before) && *code != TcpC_Ev_Fin_Rcvd) tcp_ack_schedule();
}

void tcp_command_receive(int count) {
    Sv *sv = tcp_conn_sv();
    sv->num_pks_req += count;
    if (sv->tcp_trace_active) {
        char line[64];
        std::snprintf(line, sizeof line, "Application now waiting for %d packets.", sv->num_pks_req);
        tcp_trace(sv, "TCP received command: RECEIVE", line);
    }
}

void tcp_rcv_buf_process(void) {
    Sv *sv = tcp_conn_sv();
    tcp_sock_buf_deliver(sv);
    tcp_rcv_wnd_recompute(sv);
}
