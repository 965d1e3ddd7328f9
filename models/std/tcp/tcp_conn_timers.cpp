/*
 * tcp_conn_timers.cpp: the connection's persist probe, its delayed
 * acknowledgements, the SYN and the FIN with their retransmission timers,
 * and the window-scale negotiation carried by the SYNs (tcp_conn_v3.h).
 */
#include <cmath>
#include <cstdio>

#include "tcp_conn_v3.h"

namespace {

using Sv = TcpT_Conn_Sv;

// The largest shift taken from a peer. tcp_window_scale_option_process lowers anything above it,
// so a requested 15 becomes 14.
const int tcp_max_wnd_scale = 14;

// Either trace switch is enough to print the line. The NULL that ends the variable argument list
// is cast, because a bare NULL may be passed as an int there.
void tcp_ext_trace(const Sv *sv, const char *line) {
    if (sv->tcp_trace_active || sv->tcp_extns_trace_active) prim_prg_odb_print_major(line, (const char *)NULL);
}

// The acknowledgement is numbered snd_nxt and leaves snd_nxt alone, since a segment without data,
// SYN or FIN uses up no sequence number.
void tcp_dataless_ack_send(Sv *sv) { tcp_seg_send(NULL, sv->snd_nxt, TcpC_Flag_Ack); }

}  // namespace

/* ---- persist ---- */

void tcp_timeout_persist(void *, int) {
    Sv *sv = tcp_conn_sv();
    if (sv->tcp_trace_active) {
        char line[160];
        std::snprintf(line, sizeof line, "<SND.UNA = %u> <SND.MAX = %u> <SND.NXT = %u> <SND.WND = %u>", sv->snd_una,
                      sv->snd_max, sv->snd_nxt, sv->snd_wnd);
        prim_prg_odb_print_major("Persistence Timeout Expired: Sending one octet of data", line, (const char *)NULL);
    }
    // Buffer sizes are in bits, so 8 asks for one octet. NULL means that nothing could be taken,
    // and the probe is given up before any sequence variable changes.
    Packet *octet = prim_sar_srcbuf_seg_remove(sv->snd_buf, 8);
    if (octet == NULL) {
        tcp_conn_warn("Unable to get single-byte segment from unsent data buffer.",
                      "Will not send segment although persistence timeout has expired.", NULL);
        return;
    }
    int flags = TcpC_Flag_Ack;
    if (sv->snd_up_valid && tcp_seq_ge(sv->snd_up, sv->snd_max)) flags |= TcpC_Flag_Urg;
    // The copy goes to the retransmission buffer and the original to tcp_seg_send, so a lost probe
    // can be sent again like other data.
    prim_sar_rsgbuf_seg_insert(sv->una_buf, prim_pk_copy(octet), 0);
    tcp_retrans_timer_start("No retransmission will take place.");
    tcp_seg_send(octet, sv->snd_nxt, flags);
    sv->snd_nxt += 1;
    if (tcp_seq_ge(sv->snd_nxt, sv->snd_max)) sv->snd_max += 1;
}

/* ---- delayed acknowledgements ---- */

void tcp_ack_schedule(void) {
    switch (tcp_conn_sv()->tcp_del_ack_scheme) {
    case 0:
        tcp_clock_based_ack_schedule();
        break;
    case 1:
        tcp_seg_and_timer_based_ack_schedule();
        break;
    default:
        /* Acknowledgements leave only on segments sent for other reasons. */
        break;
    }
}

void tcp_clock_based_ack_schedule(void) {
    Sv *sv = tcp_conn_sv();
    // While ack_evh is valid no second call is made, so segments that arrive in the meantime share
    // one acknowledgement.
    if (prim_ev_valid(sv->ack_evh)) return;
    // tcp_fin_schedule sets the delay to 0, so from the CLOSE onwards this branch acknowledges at
    // once.
    if (sv->max_ack_delay == 0.0) {
        tcp_dataless_ack_send(sv);
        return;
    }
    const double at = Tcp_Fasttimo_Next_Timeout_Time_Obtain(prim_sim_time(), sv->max_ack_delay);
    sv->ack_evh = prim_intrpt_schedule_call(at, 0, tcp_timeout_delay_ack, NULL);
    if (!prim_ev_valid(sv->ack_evh))
        tcp_conn_warn("Unable to schedule dataless acknowledgement.",
                      "Received data will not be acknowledged until a segment is sent.", NULL);
}

void tcp_seg_and_timer_based_ack_schedule(void) {
    Sv *sv = tcp_conn_sv();
    // The first unacknowledged segment makes the count 1 and waits for the timer; the second makes
    // it 2, resets it and is acknowledged immediately.
    if (++sv->tcp_segments_rcvd_without_sending_ack < 2) {
        tcp_clock_based_ack_schedule();
        return;
    }
    sv->tcp_segments_rcvd_without_sending_ack = 0;
    /* The acknowledgement cancels a pending delayed one as it leaves. */
    tcp_dataless_ack_send(sv);
    if (prim_ev_valid(sv->ack_evh) && prim_ev_pending(sv->ack_evh)) prim_ev_cancel(sv->ack_evh);
}

void tcp_timeout_delay_ack(void *, int) {
    Sv *sv = tcp_conn_sv();
    // The timer's acknowledgement covers the segment counted so far, so the count starts again at
    // 0.
    if (sv->tcp_del_ack_scheme == 1) sv->tcp_segments_rcvd_without_sending_ack = 0;
    tcp_dataless_ack_send(sv);
}

/* ---- SYN and FIN ---- */

void tcp_syn_send(int flags) {
    Sv *sv = tcp_conn_sv();
    // The initial number grows by 250000 a second: at 2 s it is 500000. The modulus is 2^32, which
    // keeps the cast in range and wraps the number after about 17180 s.
    sv->iss = (TcpT_Seq)std::fmod(prim_sim_time() * 250000.0, 1.0 + 4294967295.0);
    sv->snd_una = sv->iss;
    // The SYN occupies the number iss itself, so data starts at iss + 1, and that is also the
    // acknowledgement the peer owes.
    sv->snd_nxt = sv->snd_max = sv->iss + 1;
    tcp_seg_send(NULL, sv->iss, flags | TcpC_Flag_Syn);
    tcp_retrans_timer_start("SYN segment will not be retransmitted.");
}

// Fixes the FIN's sequence number and sends it now only if no data is waiting or unacknowledged.
// With snd_max 1000 and 500 octets (4000 bits) in snd_buf the FIN gets number 1500.
void tcp_fin_schedule(void) {
    Sv *sv = tcp_conn_sv();
    sv->snd_fin_valid = 1;
    /* After everything sent and queued: a timeout may have pulled snd_nxt
     * back inside the data already sent. */
    sv->snd_fin_seq = sv->snd_max + (TcpT_Seq)(prim_sar_buf_size(sv->snd_buf) / 8);
    sv->max_ack_delay = 0.0;
    if (prim_sar_buf_size(sv->una_buf) != 0 || prim_sar_buf_size(sv->snd_buf) != 0) return;
    // The FIN carries an ACK, so a delayed acknowledgement still pending would be superfluous.
    if (prim_ev_valid(sv->ack_evh) && prim_ev_pending(sv->ack_evh) && prim_ev_cancel(sv->ack_evh) != -1)
        tcp_conn_warn("Unable to cancel dataless acknowledgement.", "A spurious dataless acknowledgement may be sent.",
                      NULL);
    tcp_fin_send();
}

void tcp_fin_send(void) {
    Sv *sv = tcp_conn_sv();
    tcp_seg_send(NULL, sv->snd_nxt, TcpC_Flag_Fin | TcpC_Flag_Ack);
    sv->snd_nxt += 1;
    if (tcp_seq_ge(sv->snd_nxt, sv->snd_max)) sv->snd_max += 1;
    // finwait1_enter and last_ack_enter read this flag and skip their sending work once it is set.
    sv->fin_segment_sent = 1;
    tcp_retrans_timer_start("FIN segment will not be retransmitted.");
}

/* ---- window scaling ---- */

void tcp_window_scale_option_process(Packet *segment) {
    Sv *sv = tcp_conn_sv();
    if (!sv->window_scaling_enabled || !prim_pk_nfd_is_set(segment, TcpC_Seg_Wnd_Scale_Option_Field)) return;
    int scale = 0;
    if (!prim_pk_nfd_access(segment, TcpC_Seg_Wnd_Scale_Option_Field, &scale)) {
        tcp_conn_warn("Unable to get Window Scaling Option from SYN segment.", "Ignoring option.", NULL);
        return;
    }
    sv->wnd_scale_rcvd = 1;
    sv->requested_snd_scale = scale > tcp_max_wnd_scale ? tcp_max_wnd_scale : scale;
    char line[64];
    std::snprintf(line, sizeof line, "Received SYN requesting window scale of %d.", sv->requested_snd_scale);
    tcp_ext_trace(sv, line);
}

void tcp_window_scaling_initialize(void) {
    Sv *sv = tcp_conn_sv();
    // Scaling needs the option in both directions. If one SYN lacked it, both factors keep their
    // former values, and the trace reports those.
    if (sv->wnd_scale_sent && sv->wnd_scale_rcvd) {
        sv->snd_scale = sv->requested_snd_scale;
        sv->rcv_scale = sv->requested_rcv_scale;
    }
    char line[96];
    std::snprintf(line, sizeof line, "Send scale factor will be %d and receive scale factor will be %d.", sv->snd_scale,
                  sv->rcv_scale);
    tcp_ext_trace(sv, line);
}
