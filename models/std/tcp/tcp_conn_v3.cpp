/*
 * tcp_conn_v3.cpp: the TCP connection process, one per connection, created
 * and driven by the node's tcp_manager_v3 (tcp_conn_v3.h).
 *
 * This is the connection harness: the whole record, the start-up and the
 * termination of a connection, and a short state machine that runs the
 * function block in a live connection, with the active side of the
 * handshake but without the passive side and the closing sequence:
 *   init (forced): the start-up; an active OPEN sends the SYN and goes to
 *     SYN_SENT, a passive OPEN to LISTEN;
 *   LISTEN: waits for the peer's SYN, registers and annotates the
 *     connection's statistics and offers it to the application; refused,
 *     it answers with a RST and keeps listening; accepted, it takes the
 *     peer's IRS from the SYN and goes to ESTAB with our numbers fixed
 *     (from ISS 1000), without a SYN-ACK;
 *   SYN_SENT: waits for the peer's SYN-ACK, takes the peer's numbers, its
 *     window and options, and goes to ESTAB acknowledging it; SEND queues
 *     data for ESTAB, CLOSE ends the connection;
 *   ESTAB: tells the application the connection is open; SEND and RECEIVE
 *     go to the send and receive paths, segments run the tests of a
 *     synchronized state, CLOSE goes to TIME_WAIT at once;
 *   TIME_WAIT: tells the application the connection is closed, waits 10 s
 *     (self interrupt 17, restarted by every other event), then CLOSED;
 *   CLOSED: destroys the process.
 * An ABORT (code 6) or a reset found in a segment (code 19) is carried out
 * by the enter executives of the state the exit returns to: the process
 * aborts, with a RST at snd_nxt from ESTAB on an ABORT. The termination
 * (run by the kernel once the destroying invocation has returned) reports
 * the end to the manager (remote code 10) and, unless it was told in
 * TIME_WAIT, to the application, and frees everything the connection
 * holds. The diagnostic entry point prints the connection's sequence,
 * window, congestion and timeout variables and its buffers.
 */
#include "tcp_conn_v3.h"

#include <cstdio>

#include "nmu_dt.h"
#include "nmu_qm.h"
#include "sim_fsm.h"
#include "tcp_api.h"
#include "tcp_notif_log_support.h"

namespace {

using Sv = TcpT_Conn_Sv;
using Tv = SimT_Fsm_No_Temps;

/* Our starting number for a connection accepted in LISTEN, which the
 * harness opens without a SYN of its own. */
const TcpT_Seq tcp_harness_iss = 1000;

enum { TcpC_St_Init, TcpC_St_Listen, TcpC_St_Syn_Sent, TcpC_St_Estab, TcpC_St_Time_Wait, TcpC_St_Closed };

const char *const tcp_ind_ici_fault = "Unable to create or initialize status indication ICI.";

void tcp_trace(const Sv *sv, const char *l1, const char *l2 = NULL, const char *l3 = NULL) {
    if (sv->tcp_trace_active) prim_prg_odb_print_major(l1, l2, l3, (const char *)NULL);
}

int tcp_code(const Sv *sv) { return sv->ev_ptr != NULL ? sv->ev_ptr->code : -1; }

/* The abort rule of the enter executives: on an ABORT or a reset the
 * connection aborts (after a RST at snd_nxt on an ABORT, where rst_on_abort
 * says so) and the state's own work is skipped (answer 1). */
int tcp_abort_rule(Sv *sv, int rst_on_abort) {
    const int code = tcp_code(sv);
    if (code != TcpC_Ev_Abort && code != TcpC_Ev_Reset) return 0;
    if (code == TcpC_Ev_Abort && rst_on_abort) tcp_seg_send(NULL, sv->snd_nxt, TcpC_Flag_Rst);
    tcp_conn_abort();
    return 1;
}

/* Puts a connection accepted in LISTEN into the synchronized state, the
 * peer's SYN having been irs. */
void tcp_harness_synchronize(Sv *sv, TcpT_Seq irs) {
    sv->iss = tcp_harness_iss;
    sv->snd_una = sv->snd_nxt = sv->snd_max = tcp_harness_iss + 1;
    sv->syn_rcvd = 1;
    sv->irs = irs;
    sv->rcv_nxt = sv->rcv_buf_seq = irs + 1;
    sv->snd_wnd = sv->rcv_wnd;
}

/* ---- start-up ---- */

void tcp_flavor_derive(Sv *sv) {
    const TcpT_Params *p = sv->tcp_parameter_ptr;
    if (p->fast_retransmit_enabled)
        sv->tcp_flavor = p->fast_recovery_enabled ? 2 : 1;
    else if (p->fast_recovery_enabled) {
        tcp_reno_without_tahoe_log_write();
        sv->tcp_flavor = 2;
    } else
        sv->tcp_flavor = 0;
    if (sv->sack_enabled && sv->tcp_flavor != 2) {
        tcp_conn_warn("Fast Retransmit/Fast Recovery is automatically being enabled.", NULL, NULL);
        tcp_sack_without_frfr_log_write();
        sv->tcp_flavor = 2;
    }
}

void tcp_rcv_buff_limit(Sv *sv) {
    const TcpT_Seq limit = sv->window_scaling_enabled ? TcpC_Max_Scaled_Rcv_Buff : TcpC_Max_Rcv_Buff;
    if (sv->rcv_buff > limit) {
        tcp_rcvbuff_truncate_log_write((int)sv->rcv_buff, (int)limit);
        sv->rcv_buff = limit;
    }
    sv->rcv_wnd = sv->rcv_buff;
    sv->ssthresh = sv->window_scaling_enabled ? TcpC_Ssthresh_Scaled_Start : TcpC_Ssthresh_Start;
}

void tcp_buffers_create(Sv *sv) {
    sv->snd_buf = prim_sar_buf_create(0, 0);
    sv->una_buf = prim_sar_buf_create(1, 0);
    sv->rcv_buf = prim_sar_buf_create(1, 0);
    sv->sock_buf = prim_sar_buf_create(2, 0);
}

void init_enter(Sv *sv, Tv *) {
    tcp_notification_log_init();
    const TcpT_Conn_Ptc_Mem *mem = static_cast<const TcpT_Conn_Ptc_Mem *>(prim_pro_parmem_access());
    if (mem == NULL || mem->params == NULL || mem->tcb == NULL)
        tcp_conn_error("Unable to get TCB from TCP manager process.", NULL, NULL);
    sv->tcp_parameter_ptr = mem->params;
    tcp_conn_sv_init();
    sv->tcb_ptr = mem->tcb;
    TcpT_Conn_Block *tcb = sv->tcb_ptr;
    sv->ev_ptr = tcp_ev_analyze("INIT");
    sv->net_ici_ptr = prim_ici_create("ip_encap_req_v4");
    if (sv->net_ici_ptr == NULL) tcp_conn_error("Unable to create ICI for addressing outgoing segments.", NULL, NULL);
    prim_ici_attr_set(sv->net_ici_ptr, "Type of Service", tcb->tos);
    std::snprintf(sv->tcp_conn_id_str, sizeof sv->tcp_conn_id_str, "tcp_conn_id_%d", tcb->conn_id);
    std::snprintf(sv->tcp_local_key_str, sizeof sv->tcp_local_key_str, "tcp_local_key_%d", tcb->local_key);
    sv->my_lanhandle = tcb->lan_handle;
    sv->local_dt_key = tcb->local_key;
    tcp_rcv_buff_limit(sv);
    if (sv->tcp_trace_active) {
        char remote[96], local[48];
        std::snprintf(remote, sizeof remote, "remote socket: IP Address (%s), port (%d)",
                      ip_address_dotted(tcb->rem_addr).c_str(), tcb->rem_port);
        std::snprintf(local, sizeof local, "local port: (%d)", tcb->local_port);
        tcp_trace(sv, "Opening TCP Connection:", remote, local);
    }
    tcp_buffers_create(sv);
    sv->rcv_rec_list = prim_prg_list_create();
    if (sv->rcv_rec_list == NULL) tcp_conn_error("Unable to create segment reordering list.", NULL, NULL);
    sv->cwnd = (TcpT_Seq)sv->snd_mss;
    sv->retrans_rtt = sv->retrans_rto;
    sv->current_rto = sv->retrans_rto;
    sv->retrans_rtt_dev = 0.0;
    tcp_flavor_derive(sv);
    sv->create_dup_una_buf = 0;
    sv->dup_una_buf_init = 0;
    sv->close_indicated_to_app = 0;
    if (tcp_code(sv) == TcpC_Ev_Active_Open) {
        tcp_connection_statistics_register();
        tcp_connection_statistics_rename(1);
    }
    sv->tcp_conn_info_reg = 0;
    sv->sess_wkstn_id = -1;
    sv->sess_svr_id = -1;
    sv->max_retrans_attempts = sv->max_connect_retrans_attempts;
    sv->max_retrans_interval = sv->max_connect_retrans_interval;
    sv->num_retrans_attempts = 0;
    sv->transmission_start_time = TcpC_No_Transmission_Time;
}

/* ---- LISTEN ---- */

void tcp_tag_set(const Sv *sv, const char *kind) {
    if (prim_sim_debug() != 1) return;
    const TcpT_Conn_Block *tcb = sv->tcb_ptr;
    char tag[192];
    std::snprintf(tag, sizeof tag, "%s [%s (%d) -> %s (%d); conn id %d]", kind,
                  ip_address_dotted(tcb->local_addr).c_str(), tcb->local_port, ip_address_dotted(tcb->rem_addr).c_str(),
                  tcb->rem_port, tcb->conn_id);
    prim_pro_tag_set(prim_pro_self(), tag);
}

void listen_enter(Sv *sv, Tv *) {
    TcpT_Conn_Block *tcb = sv->tcb_ptr;
    std::snprintf(tcb->state_name, sizeof tcb->state_name, "LISTEN");
    sv->passive = 1;
    sv->retrans_backoff = 1.0;
    sv->current_rto = sv->retrans_rto;
    sv->max_retrans_attempts = sv->max_connect_retrans_attempts;
    sv->max_retrans_interval = sv->max_connect_retrans_interval;
    sv->num_retrans_attempts = 0;
    sv->transmission_start_time = TcpC_No_Transmission_Time;
    sv->passive_rem_addr = tcb->rem_addr;
    sv->passive_rem_port = tcb->rem_port;
    if (tcb->local_port == -1) {
        tcp_conn_warn("An OPEN PASSIVE command was issued,", "but no local port was specified.",
                      "Aborting connection.");
        sv->ev_ptr->code = TcpC_Ev_Abort;
    }
    if (tcp_abort_rule(sv, 0)) return;
    tcp_tag_set(sv, "Passive");
}

/* The SYN offered to the application: refused, a RST answers it (code 0);
 * accepted, the connection takes the peer's numbers (code 8). */
void tcp_listen_syn(Sv *sv, const TcpT_Seg_Fields *f) {
    sv->syn_rcvd = 1;
    sv->seg_seq = (TcpT_Seq)f->seq_num;
    sv->irs = sv->seg_seq;
    sv->rcv_nxt = sv->rcv_buf_seq = sv->seg_seq + 1;
    tcp_connection_statistics_register();
    tcp_connection_statistics_rename(0);
    if (tcp_conn_app_open_indicate() == TcpC_Accept_Status_Refuse) {
        sv->ev_ptr->code = TcpC_Ev_Syn_Refused;
        tcp_seg_send(NULL, sv->snd_nxt, TcpC_Flag_Rst);
        return;
    }
    tcp_harness_synchronize(sv, sv->irs);
    sv->ev_ptr->code = TcpC_Ev_Syn_Accepted;
}

void tcp_listen_segment(Sv *sv) {
    Packet *seg = sv->ev_ptr->packet;
    TcpT_Seg_Fields *f = NULL;
    prim_pk_nfd_access(seg, TcpC_Seg_Fields_Field, &f);
    const int flags = sv->ev_ptr->flags;
    if (f == NULL) {
        tcp_conn_warn("In LISTEN state, received a segment without header.", "Segment will be ignored.", NULL);
    } else if (flags & TcpC_Flag_Rst) {
        tcp_trace(sv, "Received RST; ignored.");
    } else if (flags & TcpC_Flag_Ack) {
        tcp_trace(sv, "Received unexpected ACK; replying with RST.");
        sv->seg_ack = (TcpT_Seq)f->ack_num;
        tcp_seg_send(NULL, sv->seg_ack, TcpC_Flag_Rst);
    } else if (flags & TcpC_Flag_Syn) {
        tcp_listen_syn(sv, f);
    } else {
        tcp_conn_warn("In LISTEN state, received a non-SYN segment.", "Segment will be ignored.", NULL);
    }
    prim_pk_destroy(seg);
}

/* The commands every state before the closing ones takes. */
void tcp_common_command(Sv *sv, const char *state) {
    TcpT_Mgr_Event *ev = sv->ev_ptr;
    switch (ev->code) {
    case TcpC_Ev_Send:
        tcp_command_send(ev->packet, ev->flags);
        break;
    case TcpC_Ev_Receive:
        tcp_command_receive(ev->count);
        break;
    case TcpC_Ev_Close:
        tcp_trace(sv, "TCP received command: CLOSE");
        break;
    case TcpC_Ev_Abort:
        break;
    default:
        tcp_ev_error(ev->code, state);
    }
}

void listen_exit(Sv *sv, Tv *) {
    sv->ev_ptr = tcp_ev_analyze("LISTEN");
    if (sv->ev_ptr->code == TcpC_Ev_Seg_Arrival)
        tcp_listen_segment(sv);
    else if (sv->ev_ptr->code != TcpC_Ev_Active_Open)
        tcp_common_command(sv, "LISTEN");
}

/* ---- SYN_SENT ---- */

void syn_sent_enter(Sv *sv, Tv *) {
    std::snprintf(sv->tcb_ptr->state_name, sizeof sv->tcb_ptr->state_name, "SYN_SENT");
    sv->passive = 0;
    tcp_abort_rule(sv, 0);
}

/* Cancels the SYN's retransmission timeout and a pending limit call. */
void tcp_syn_timers_cancel(Sv *sv) {
    if (prim_ev_valid(sv->retrans_evh) && prim_ev_pending(sv->retrans_evh) && prim_ev_cancel(sv->retrans_evh) != -1)
        tcp_conn_error("Unable to cancel pending retransmission timeout.", NULL, NULL);
    if (prim_ev_valid(sv->max_retrans_evh) && prim_ev_pending(sv->max_retrans_evh) &&
        prim_ev_cancel(sv->max_retrans_evh) != -1)
        tcp_conn_warn("Unable to cancel old retransmission timeout.", "Spurious resets might be sent out.", NULL);
}

/* The options of the peer's SYN: a smaller MSS than ours becomes ours;
 * its window scale and its SACK permission are noted. */
void tcp_syn_options_take(Sv *sv, Packet *seg, const char *mss_fault) {
    if (prim_pk_nfd_is_set(seg, TcpC_Seg_Mss_Option_Field)) {
        int mss = 0;
        if (!prim_pk_nfd_access(seg, TcpC_Seg_Mss_Option_Field, &mss))
            tcp_conn_warn(mss_fault, "Ignoring option.", NULL);
        else if ((unsigned)mss < (unsigned)sv->snd_mss)
            sv->snd_mss = mss;
    }
    if (sv->window_scaling_enabled) tcp_window_scale_option_process(seg);
    if (sv->sack_enabled && prim_pk_nfd_is_set(seg, TcpC_Seg_Sack_Permit_Option_Field)) sv->sack_permit_rcvd = 1;
}

/* A segment while our SYN is out: an unacceptable ACK is answered with a
 * RST, an acceptable RST resets the connection (code 6), and a SYN
 * synchronizes it: with the ACK of our SYN the connection is open (code
 * 9), without it both SYNs crossed (code 8, the ACK leaves at once). */
void tcp_syn_sent_segment(Sv *sv, Packet *seg) {
    TcpT_Mgr_Event *ev = sv->ev_ptr;
    TcpT_Seg_Fields *f = NULL;
    prim_pk_nfd_access(seg, TcpC_Seg_Fields_Field, &f);
    if (f == NULL) {
        tcp_conn_warn("In SYN_SENT state, received a segment without header.", "Segment will be ignored.", NULL);
        return;
    }
    const int flags = ev->flags;
    if (flags & TcpC_Flag_Ack) {
        sv->seg_ack = (TcpT_Seq)f->ack_num;
        if (tcp_seq_le(sv->seg_ack, sv->iss) || tcp_seq_gt(sv->seg_ack, sv->snd_nxt)) {
            if (flags & TcpC_Flag_Rst) {
                tcp_trace(sv, "ACK RST received with invalid ACK number; discarding.");
            } else {
                tcp_seg_send(NULL, sv->seg_ack, TcpC_Flag_Rst);
                tcp_trace(sv, "Invalid ACK received; sending RST in response.");
            }
            return;
        }
        if (flags & TcpC_Flag_Rst) {
            tcp_trace(sv, "ACK RST received; connection reset.");
            ev->code = TcpC_Ev_Abort;
            return;
        }
    } else if (flags & TcpC_Flag_Rst) {
        tcp_trace(sv, "RST (no ACK) received; discarding.");
        return;
    }
    if (!(flags & TcpC_Flag_Syn)) {
        tcp_trace(sv, "non-SYN segment received; discarded.");
        return;
    }
    sv->syn_rcvd = 1;
    sv->seg_seq = (TcpT_Seq)f->seq_num;
    tcp_syn_timers_cancel(sv);
    sv->irs = sv->seg_seq;
    sv->rcv_nxt = sv->rcv_buf_seq = sv->seg_seq + 1;
    tcp_send_window_update(sv->seg_seq, sv->seg_ack, (TcpT_Seq)f->rcv_win);
    tcp_conn_stat_write(sv->tcp_remote_rcv_win, (double)sv->snd_wnd);
    tcp_syn_options_take(sv, seg, "Unable to get MSS option from received segment.");
    if (flags & TcpC_Flag_Ack) {
        sv->seg_ack = (TcpT_Seq)f->ack_num;
        tcp_conn_stat_write(sv->tcp_rcv_seg_ack_no_handle, (double)sv->seg_ack);
        sv->snd_una = sv->seg_ack;
        tcp_syn_timers_cancel(sv);
    }
    if (tcp_seq_gt(sv->snd_una, sv->iss)) {
        ev->code = TcpC_Ev_Syn_Ack_Rcvd;
        tcp_trace(sv, "SYN ACK received.");
        if (sv->window_scaling_enabled) tcp_window_scaling_initialize();
        if (sv->sack_enabled && sv->sack_permit_sent && sv->sack_permit_rcvd) tcp_sack_initialize();
        tcp_ack_schedule();
        return;
    }
    ev->code = TcpC_Ev_Syn_Accepted;
    tcp_trace(sv, "SYN received.");
    if (prim_ev_valid(sv->ack_evh) && prim_ev_pending(sv->ack_evh) && prim_ev_cancel(sv->ack_evh) != -1)
        tcp_conn_warn("Unable to cancel dataless acknowledgement timeout.", NULL, NULL);
    sv->ack_evh = prim_intrpt_schedule_call(prim_sim_time(), 0, tcp_timeout_delay_ack, NULL);
    if (!prim_ev_valid(sv->ack_evh))
        tcp_conn_warn("Unable to schedule dataless ACK.", "SYN will not be acknowledged unless a segment is sent.",
                      NULL);
}

void syn_sent_exit(Sv *sv, Tv *) {
    sv->ev_ptr = tcp_ev_analyze("SYN_SENT");
    TcpT_Mgr_Event *ev = sv->ev_ptr;
    if (ev->code != TcpC_Ev_Seg_Arrival) {
        tcp_common_command(sv, "SYN_SENT");
        return;
    }
    tcp_syn_sent_segment(sv, ev->packet);
    prim_pk_destroy(ev->packet);
}

/* ---- ESTAB ---- */

void estab_enter(Sv *sv, Tv *) {
    std::snprintf(sv->tcb_ptr->state_name, sizeof sv->tcb_ptr->state_name, "ESTAB");
    if (sv->conn_estab == 0) tcp_conn_app_notify_open("ESTAB");
    if (tcp_abort_rule(sv, 1)) return;
    sv->passive = 0;
    sv->max_retrans_attempts = sv->max_data_retrans_attempts;
    sv->max_retrans_interval = sv->max_data_retrans_interval;
    tcp_rcv_buf_process();
    tcp_snd_data_process();
}

void estab_exit(Sv *sv, Tv *) {
    sv->ev_ptr = tcp_ev_analyze("ESTAB");
    TcpT_Mgr_Event *ev = sv->ev_ptr;
    if (ev->code != TcpC_Ev_Seg_Arrival) {
        tcp_common_command(sv, "ESTAB");
        return;
    }
    if (tcp_seq_check() && tcp_rst_check() && tcp_syn_check() && tcp_ack_check() && sv->seg_len > 0)
        tcp_seg_receive(ev->packet, ev->flags);
    prim_pk_destroy(ev->packet);
}

/* ---- TIME_WAIT ---- */

/* Tells the application once that the connection is closed (status 4
 * after an ABORT or a reset, else 3). */
void tcp_closing_notify(Sv *sv) {
    if (sv->tcp_app_notified) return;
    sv->tcp_app_notified = 1;
    const int code = tcp_code(sv);
    const int status = code == TcpC_Ev_Abort || code == TcpC_Ev_Reset ? TcpC_Status_Aborted : TcpC_Status_Closed;
    const int sent = tcp_conn_status_ind_send(sv->tcb_ptr->app_objid, 0, status, tcp_ind_ici_fault,
                                              "Unable to schedule remote interrupt at application.",
                                              "Application will not be notified that this connection has closed.");
    /* Without an ICI nothing was tried: the termination tries again. */
    if (sent != 0) sv->close_indicated_to_app = 1;
}

void time_wait_enter(Sv *sv, Tv *) {
    std::snprintf(sv->tcb_ptr->state_name, sizeof sv->tcb_ptr->state_name, "TIME_WAIT");
    tcp_closing_notify(sv);
    if (tcp_abort_rule(sv, 0)) return;
    sv->time_wait_evh = prim_intrpt_schedule_self(prim_sim_time() + TcpC_Time_Wait_Duration, TcpC_Ev_Time_Wait_Expiry);
    if (!prim_ev_valid(sv->time_wait_evh))
        tcp_conn_warn("Unable to schedule TIME-WAIT timeout.", "Connection may not close properly.", NULL);
}

void time_wait_exit(Sv *sv, Tv *) {
    sv->ev_ptr = tcp_ev_analyze("TIME_WAIT");
    TcpT_Mgr_Event *ev = sv->ev_ptr;
    switch (ev->code) {
    case TcpC_Ev_Time_Wait_Expiry:
        tcp_trace(sv, "TIME-WAIT timeout expired.");
        return;
    case TcpC_Ev_Receive:
        tcp_trace(sv, "RECEIVE command ignored: connection closing");
        break;
    case TcpC_Ev_Abort:
        break;
    case TcpC_Ev_Seg_Arrival:
        if (tcp_seq_check() && tcp_rst_check() && tcp_syn_check()) tcp_ack_check();
        prim_pk_destroy(ev->packet);
        break;
    default:
        tcp_ev_error(ev->code, "TIME_WAIT");
    }
    /* Every other event restarts the wait (the return to TIME_WAIT
     * schedules it anew). */
    if (prim_ev_cancel(sv->time_wait_evh) != -1) tcp_conn_warn("Unable to cancel TIME-WAIT timeout.", NULL, NULL);
}

/* ---- CLOSED ---- */

void closed_enter(Sv *sv, Tv *) {
    TcpT_Conn_Block *tcb = sv->tcb_ptr;
    std::snprintf(tcb->state_name, sizeof tcb->state_name, "CLOSED");
    if (sv->my_lanhandle != NULL)
        llm_trans_conn_record_free(sv->my_lanhandle, sv->sess_wkstn_id, tcb->rem_port, tcb->local_port);
    if (!prim_pro_destroy(prim_pro_self())) tcp_conn_error("Unable to destroy socket process.", NULL, NULL);
    if (sv->sack_permit_sent && sv->sack_permit_rcvd) tcp_sack_memory_free();
}

/* ---- termination and release ---- */

void tcp_evh_cancel(Evhandle ev) {
    if (prim_ev_valid(ev) && prim_ev_pending(ev)) prim_ev_cancel(ev);
}

/* Frees what the connection holds (not its TCB, which is the manager's). */
void tcp_conn_holdings_free(Sv *sv) {
    Sarhandle *buffers[] = {&sv->snd_buf, &sv->una_buf, &sv->rcv_buf, &sv->sock_buf, &sv->dup_una_buf};
    for (Sarhandle *b : buffers) {
        if (*b != NULL) prim_sar_buf_destroy(*b);
        *b = NULL;
    }
    if (sv->rcv_rec_list != NULL) {
        while (prim_prg_list_size(sv->rcv_rec_list) > 0) {
            TcpT_Seg_Record *rec =
                static_cast<TcpT_Seg_Record *>(prim_prg_list_remove(sv->rcv_rec_list, PRGC_LISTPOS_HEAD));
            if (rec == NULL) continue;
            if (rec->data != NULL) prim_pk_destroy(rec->data);
            prim_prg_mem_free(rec);
        }
        prim_prg_list_destroy(sv->rcv_rec_list);
        sv->rcv_rec_list = NULL;
    }
    tcp_sack_memory_free();
    for (Evhandle ev : {sv->ack_evh, sv->retrans_evh, sv->max_retrans_evh, sv->persist_evh, sv->time_wait_evh})
        tcp_evh_cancel(ev);
}

void tcp_conn_terminate(Sv *sv) {
    TcpT_Conn_Block *tcb = sv->tcb_ptr;
    tcp_trace(sv, "Connection closed.");
    nmu_dt_item_remove(tcb->key_table, (NmuT_Dt_Key)sv->local_dt_key);
    if (sv->net_ici_ptr != NULL) prim_ici_destroy(sv->net_ici_ptr);
    sv->net_ici_ptr = NULL;
    const int code = tcp_code(sv);
    const int status = code == TcpC_Ev_Abort || code == TcpC_Ev_Reset ? TcpC_Status_Aborted : TcpC_Status_Closed;
    std::snprintf(tcb->state_name, sizeof tcb->state_name, "CLOSED");
    tcp_conn_status_ind_send(prim_id_self(), TcpC_Mgr_Conn_Ended, status, tcp_ind_ici_fault,
                             "Unable to schedule remote interrupt to TCP manager.",
                             "TCP manager process will not be notified that this connection has closed.");
    if (sv->close_indicated_to_app == 0)
        tcp_conn_status_ind_send(tcb->app_objid, 0, status, tcp_ind_ici_fault,
                                 "Unable to schedule remote interrupt to the application.",
                                 "The application process will not be notified that this connection has closed.");
    tcp_conn_holdings_free(sv);
}

/* Still alive when the run ends: the manager has freed the TCB already. */
void tcp_conn_release(Sv *sv) {
    if (sv->net_ici_ptr != NULL) prim_ici_destroy(sv->net_ici_ptr);
    sv->net_ici_ptr = NULL;
    tcp_conn_holdings_free(sv);
}

/* ---- diagnostic print ---- */

void tcp_conn_diag(Sv *sv) {
    const TcpT_Conn_Block *tcb = sv->tcb_ptr;
    std::printf("Connection State: %s\n", tcb->state_name);
    std::printf("Type of Service:  %s\n", nmu_qm_tos_value_to_tos_name_convert(tcb->tos));
    std::printf("\nLocal Port: (%4d)\tRemote Port: (%4d)\n", tcb->local_port, tcb->rem_port);
    std::printf("Remote Address: (%s)  Advertised Local IP Address: (%s)\n", ip_address_dotted(tcb->rem_addr).c_str(),
                ip_address_dotted(tcb->local_addr).c_str());
    std::printf("\nSend Sequence Variables          Receive Sequence Variables\n");
    std::printf("-----------------------          --------------------------\n");
    std::printf(" SND.UNA: %12u\n", sv->snd_una);
    std::printf(" SND.MAX: %12u\n", sv->snd_max);
    std::printf(" SND.NXT: %12u             RCV.NXT: %12u\n", sv->snd_nxt, sv->rcv_nxt);
    std::printf(" SND.WND: %12u             RCV.WND: %12u\n", sv->snd_wnd, sv->rcv_wnd);
    std::printf(" SND.WL1: %12u\n", sv->snd_wl1);
    std::printf(" SND.WL2: %12u\n", sv->snd_wl2);
    std::printf("     ISS: %12u                 IRS: %12u\n", sv->iss, sv->irs);
    std::printf("\nCongestion Control Variables\n----------------------------\n");
    std::printf("       cwnd: %12u\n   ssthresh: %12u\n", sv->cwnd, sv->ssthresh);
    std::printf("\nRetransmission Timeout Variables\n--------------------------------\n");
    std::printf("          RTO: %7.3f sec\n", sv->current_rto);
    std::printf(" smoothed RTT: %7.3f sec\n", sv->retrans_rtt);
    std::printf(" mean RTT dev: %7.3f sec\n", sv->retrans_rtt_dev);
    std::printf("rtt base time: %7.3f sec\n", sv->rtt_base_time);
    std::printf("\nReceive requests pending: %d\n", sv->num_pks_req);
    std::printf("Sequence number of next packet to be forwarded: %u\n", sv->rcv_buf_seq);
    if (sv->snd_up_valid) std::printf("Last octet of outgoing URGENT data: %u\n", sv->snd_up);
    if (sv->rcv_up_valid) std::printf("Last octet of incoming URGENT data: %u\n", sv->rcv_up);
    const struct {
        const char *heading;
        Sarhandle buf;
    } buffers[] = {{"\nUnsent data buffer:", sv->snd_buf},
                   {"\nUnacknowledged data buffer (retransmission buffer):", sv->una_buf},
                   {"\nReassembly buffer:", sv->rcv_buf},
                   {"\nSocket buffer:", sv->sock_buf}};
    if (prim_prg_odb_ltrace_active("tcp buffers")) {
        for (const auto &b : buffers) {
            std::printf("%s\n", b.heading);
            std::fflush(stdout);
            prim_sar_buf_print(b.buf);
        }
        return;
    }
    std::printf("\nUnsent data buffer contains %d bytes.\n", (int)(prim_sar_buf_size(sv->snd_buf) / 8));
    std::printf("Retransmission buffer contains %d bytes.\n", (int)(prim_sar_buf_size(sv->una_buf) / 8));
    std::printf("Reassembly buffer contains %d bytes.\n", (int)(prim_sar_buf_size(sv->rcv_buf) / 8));
    std::printf("Socket buffer contains %d bytes (%d complete packets).\n", (int)(prim_sar_buf_size(sv->sock_buf) / 8),
                prim_sar_rsmbuf_pk_count(sv->sock_buf));
}

/* ---- transitions ---- */

bool is_passive_open(const Sv *sv, const Tv *) { return tcp_code(sv) == TcpC_Ev_Passive_Open; }
bool is_active_open(const Sv *sv, const Tv *) { return tcp_code(sv) == TcpC_Ev_Active_Open; }
bool is_syn_accepted(const Sv *sv, const Tv *) { return tcp_code(sv) == TcpC_Ev_Syn_Accepted; }
bool is_syn_ack(const Sv *sv, const Tv *) { return tcp_code(sv) == TcpC_Ev_Syn_Ack_Rcvd; }
bool is_close(const Sv *sv, const Tv *) { return tcp_code(sv) == TcpC_Ev_Close; }
bool is_time_wait_expiry(const Sv *sv, const Tv *) { return tcp_code(sv) == TcpC_Ev_Time_Wait_Expiry; }

void init_to_syn_sent(Sv *, Tv *) { tcp_syn_send(0); }
void syn_sent_to_estab(Sv *, Tv *) { tcp_ack_schedule(); }

using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr init_tr[] = {{is_passive_open, nullptr, TcpC_St_Listen},
                          {is_active_open, init_to_syn_sent, TcpC_St_Syn_Sent}};
constexpr Tr listen_tr[] = {
    {is_syn_accepted, nullptr, TcpC_St_Estab}, {is_close, nullptr, TcpC_St_Closed}, {nullptr, nullptr, TcpC_St_Listen}};
constexpr Tr syn_sent_tr[] = {{is_syn_ack, syn_sent_to_estab, TcpC_St_Estab},
                              {is_close, nullptr, TcpC_St_Closed},
                              {nullptr, nullptr, TcpC_St_Syn_Sent}};
constexpr Tr estab_tr[] = {{is_close, nullptr, TcpC_St_Time_Wait}, {nullptr, nullptr, TcpC_St_Estab}};
constexpr Tr time_wait_tr[] = {{is_time_wait_expiry, nullptr, TcpC_St_Closed}, {nullptr, nullptr, TcpC_St_Time_Wait}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {"init", 1, init_enter, nullptr, init_tr},
    {"LISTEN", 0, listen_enter, listen_exit, listen_tr},
    {"SYN_SENT", 0, syn_sent_enter, syn_sent_exit, syn_sent_tr},
    {"ESTAB", 0, estab_enter, estab_exit, estab_tr},
    {"TIME_WAIT", 0, time_wait_enter, time_wait_exit, time_wait_tr},
    {"CLOSED", 0, closed_enter, nullptr, {}},
};

#define TCP_SV(field) SIM_FSM_SVAR(TcpT_Conn_Sv, field)
constexpr SimT_Fsm_Svar svars[] = {
    TCP_SV(tcb_ptr),
    TCP_SV(tcp_parameter_ptr),
    TCP_SV(ev_ptr),
    TCP_SV(ack_evh),
    TCP_SV(retrans_evh),
    TCP_SV(persist_evh),
    TCP_SV(time_wait_evh),
    TCP_SV(snd_buf),
    TCP_SV(una_buf),
    TCP_SV(rcv_buf),
    TCP_SV(sock_buf),
    TCP_SV(rcv_rec_list),
    TCP_SV(snd_mss),
    TCP_SV(net_ici_ptr),
    TCP_SV(rcv_buf_usage_thresh),
    TCP_SV(sess_svr_id),
    TCP_SV(tcp_conn_info_reg),
    TCP_SV(my_lanhandle),
    TCP_SV(sess_wkstn_id),
    TCP_SV(retrans_rtt),
    TCP_SV(retrans_rtt_dev),
    TCP_SV(rtt_gain),
    TCP_SV(rtt_dev_gain),
    TCP_SV(rtt_dev_coef),
    TCP_SV(rtt_active),
    TCP_SV(rtt_base_time),
    TCP_SV(rtt_seq),
    TCP_SV(rto_min),
    TCP_SV(rto_max),
    TCP_SV(retrans_rto),
    TCP_SV(retrans_backoff),
    TCP_SV(current_rto),
    TCP_SV(snd_una),
    TCP_SV(snd_max),
    TCP_SV(snd_nxt),
    TCP_SV(snd_wnd),
    TCP_SV(snd_up),
    TCP_SV(snd_wl1),
    TCP_SV(snd_wl2),
    TCP_SV(iss),
    TCP_SV(snd_fin_seq),
    TCP_SV(snd_fin_valid),
    TCP_SV(snd_up_valid),
    TCP_SV(rcv_nxt),
    TCP_SV(rcv_up),
    TCP_SV(irs),
    TCP_SV(rcv_fin_seq),
    TCP_SV(rcv_fin_valid),
    TCP_SV(rcv_up_valid),
    TCP_SV(rcv_buf_seq),
    TCP_SV(seg_seq),
    TCP_SV(seg_ack),
    TCP_SV(seg_len),
    TCP_SV(rcv_buff),
    TCP_SV(rcv_wnd),
    TCP_SV(rcv_wnd_last),
    TCP_SV(cwnd),
    TCP_SV(ssthresh),
    TCP_SV(tcp_trace_active),
    TCP_SV(tcp_retransmission_trace_active),
    TCP_SV(tcp_extns_trace_active),
    TCP_SV(nagle_active),
    TCP_SV(end_to_end_meas),
    TCP_SV(max_ack_delay),
    TCP_SV(timer_gran),
    TCP_SV(persist_timeout),
    TCP_SV(karns_algo_enabled),
    TCP_SV(max_retrans_seq),
    TCP_SV(syn_rcvd),
    TCP_SV(conn_estab),
    TCP_SV(num_pks_req),
    TCP_SV(last_snd_time),
    TCP_SV(dup_una_buf_init),
    TCP_SV(create_dup_una_buf),
    TCP_SV(dup_una_buf),
    TCP_SV(passive),
    TCP_SV(passive_rem_addr),
    TCP_SV(passive_rem_port),
    TCP_SV(tcp_app_notified),
    TCP_SV(packet_thru_handle),
    TCP_SV(byte_thru_handle),
    TCP_SV(packet_sec_thru_handle),
    TCP_SV(byte_sec_thru_handle),
    TCP_SV(tcp_delay_handle),
    TCP_SV(tcp_global_delay_handle),
    TCP_SV(tcp_ete_delay_handle),
    TCP_SV(tcp_rcv_seg_seq_no_handle),
    TCP_SV(tcp_rcv_seg_ack_no_handle),
    TCP_SV(tcp_sent_seg_seq_no_handle),
    TCP_SV(tcp_sent_seg_ack_no_handle),
    TCP_SV(tcp_cwnd_size_handle),
    TCP_SV(tcp_mean_seg_rtt_handle),
    TCP_SV(tcp_mean_seg_rtt_dev_handle),
    TCP_SV(tcp_thruput_byte),
    TCP_SV(tcp_thruput_byte_sec),
    TCP_SV(tcp_thruput_packets),
    TCP_SV(tcp_thruput_packets_sec),
    TCP_SV(tcp_remote_rcv_win),
    TCP_SV(tcp_rto_handle),
    TCP_SV(tcp_del_ack_scheme),
    TCP_SV(tcp_segments_rcvd_without_sending_ack),
    TCP_SV(wnd_scale_sent),
    TCP_SV(wnd_scale_rcvd),
    TCP_SV(snd_scale),
    TCP_SV(rcv_scale),
    TCP_SV(requested_snd_scale),
    TCP_SV(requested_rcv_scale),
    TCP_SV(window_scaling_enabled),
    TCP_SV(tcp_flavor),
    TCP_SV(dup_ack_cnt),
    TCP_SV(sack_enabled),
    TCP_SV(sack_permit_rcvd),
    TCP_SV(sack_permit_sent),
    TCP_SV(scoreboard_ptr),
    TCP_SV(sacklist_ptr),
    TCP_SV(pipe),
    TCP_SV(fast_retransmit_occurring),
    TCP_SV(scoreboard_entry_pmh),
    TCP_SV(sackblock_pmh),
    TCP_SV(tcp_scoreboard_and_sacklist_ptr_valid),
    TCP_SV(tcp_conn_id_str),
    TCP_SV(tcp_local_key_str),
    TCP_SV(max_retrans_mode),
    TCP_SV(max_connect_retrans_attempts),
    TCP_SV(max_connect_retrans_interval),
    TCP_SV(max_data_retrans_attempts),
    TCP_SV(max_data_retrans_interval),
    TCP_SV(max_retrans_attempts),
    TCP_SV(max_retrans_interval),
    TCP_SV(max_retrans_evh),
    TCP_SV(num_retrans_attempts),
    TCP_SV(transmission_start_time),
    TCP_SV(close_indicated_to_app),
    TCP_SV(local_dt_key),
    TCP_SV(fin_segment_sent),
};
#undef TCP_SV

constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = TcpC_St_Init,
                                          .diag = tcp_conn_diag,
                                          .terminate = tcp_conn_terminate,
                                          .release = tcp_conn_release,
                                          .svars = svars};

}  // namespace

SIM_FSM_MODEL_EXPORT(tcp_conn_v3, model)
