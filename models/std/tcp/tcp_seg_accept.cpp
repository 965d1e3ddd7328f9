/*
 * tcp_seg_accept.cpp: the tests an arriving segment passes in a
 * synchronized state before its data is taken: the window test, the RST
 * test, the SYN test and the FIN test (tcp_conn_v3.h). The ACK test comes
 * fourth in the chain; the window test runs the RST, SYN and ACK tests
 * itself for a segment that meets a closed window at its left edge, so
 * that its acknowledgement and window are used.
 */
#include <cstdio>

#include "tcp_conn_v3.h"

namespace {

/* Whether the segment of the record's seg_seq and seg_len may be taken. */
int tcp_seq_acceptable(const TcpT_Conn_Sv *sv) {
    const TcpT_Seq seq = sv->seg_seq, len = sv->seg_len, nxt = sv->rcv_nxt;
    const TcpT_Seq right = nxt + sv->rcv_wnd;
    if (tcp_seq_le(nxt, seq) && tcp_seq_lt(seq, right)) return 1;
    if (len == 0) {
        if (sv->rcv_wnd == 0 && seq == nxt) return 1;
    } else {
        const TcpT_Seq last = seq + len - 1;
        if (tcp_seq_le(nxt, last) && tcp_seq_lt(last, right)) return 1;
        /* A one-octet probe or a lone FIN at the left edge of a closed
         * window. */
        if (len == 1 && seq == nxt) return 1;
        /* After our FIN: a retransmission ending at the left edge. */
        if (sv->snd_fin_valid && nxt == seq + len) return 1;
    }
    /* After our FIN: the peer's retransmitted FIN, or its acknowledgement
     * after both FINs. */
    return sv->snd_fin_valid && nxt == seq + 1;
}

int tcp_ev_flag_check(int flag, const char *trace) {
    TcpT_Conn_Sv *sv = tcp_conn_sv();
    if ((sv->ev_ptr->flags & flag) == 0) return 1;
    if (sv->tcp_trace_active) prim_prg_odb_print_major(trace, (const char *)NULL);
    sv->ev_ptr->code = TcpC_Ev_Reset;
    return 0;
}

}  // namespace

int tcp_seq_check(void) {
    TcpT_Conn_Sv *sv = tcp_conn_sv();
    TcpT_Seg_Fields *f = NULL;
    prim_pk_nfd_access(sv->ev_ptr->packet, TcpC_Seg_Fields_Field, &f);
    if (f == NULL) tcp_conn_error("Unable to read the header of an arriving segment.", NULL, NULL);
    sv->seg_seq = (TcpT_Seq)f->seq_num;
    if (sv->tcb_ptr->conn_id < TcpC_Conn_Info_Entries) prim_stat_write(sv->tcp_rcv_seg_seq_no_handle, sv->seg_seq);
    sv->seg_len = (TcpT_Seq)f->data_length;
    if (tcp_seq_acceptable(sv)) return 1;
    tcp_ack_schedule();
    if (sv->rcv_wnd == 0 && sv->seg_seq == sv->rcv_nxt && tcp_rst_check() && tcp_syn_check()) tcp_ack_check();
    if (sv->tcp_trace_active) {
        char line[160];
        std::snprintf(line, sizeof line, "SEG.SEQ = %u, SEG.LEN = %u; RCV.NXT = %u, RCV.WND = %u", sv->seg_seq,
                      sv->seg_len, sv->rcv_nxt, sv->rcv_wnd);
        prim_prg_odb_print_major("TCP rejecting out-of-window segment:", line, (const char *)NULL);
    }
    return 0;
}

int tcp_rst_check(void) { return tcp_ev_flag_check(TcpC_Flag_Rst, "TCP received RST segment; aborting connection."); }

int tcp_syn_check(void) {
    return tcp_ev_flag_check(TcpC_Flag_Syn, "TCP received unexpected SYN segment; aborting connection.");
}

int tcp_fin_check(void) { return (tcp_conn_sv()->ev_ptr->flags & TcpC_Flag_Fin) != 0; }
