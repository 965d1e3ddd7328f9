/*
 * tcp_conn_v3.cpp: the TCP connection process, one per connection, created
 * and driven by the node's tcp_manager_v3 (tcp_conn_v3.h).
 *
 * The connection state machine: init (forced: the start-up, then LISTEN
 * for a passive OPEN or, after the SYN, SYN_SENT for an active one),
 * LISTEN, SYN_RCVD, SYN_SENT, ESTAB, FINWAIT1, FINWAIT2, TIME_WAIT,
 * CLOSING, CLOSE_WAIT, LAST_ACK and CLOSED. Every exit analyses the event
 * (a command of the application, a segment, or the TIME-WAIT self
 * interrupt), hands it to the function block, which rewrites the event
 * code to say what it did, and the transitions follow the rewritten code;
 * every state's default leads back to itself. An ABORT (code 6) or a
 * reset found in a segment (code 19) is carried out by the enter
 * executives of the state returned to: the process aborts, with a RST at
 * snd_nxt from SYN_RCVD, ESTAB, FINWAIT1, FINWAIT2 and CLOSE_WAIT on an
 * ABORT. TIME_WAIT tells the application the connection is closed and
 * waits 10 s (self interrupt 17, restarted by every other event) before
 * CLOSED, which destroys the process. The termination (run by the kernel
 * once the destroying invocation has returned) reports the end to the
 * manager (remote code 10) and, unless it was told in TIME_WAIT, to the
 * application, and frees everything the connection holds. The diagnostic
 * entry point prints the connection's sequence, window, congestion and
 * timeout variables and its buffers.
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

// Identifiers of the states: the transition tables name them as targets, and the rows of states[]
// carry them in this same order.
enum {
    TcpC_St_Init,
    TcpC_St_Listen,
    TcpC_St_Syn_Rcvd,
    TcpC_St_Syn_Sent,
    TcpC_St_Estab,
    TcpC_St_Finwait1,
    TcpC_St_Finwait2,
    TcpC_St_Time_Wait,
    TcpC_St_Closing,
    TcpC_St_Close_Wait,
    TcpC_St_Last_Ack,
    TcpC_St_Closed
};

const char *const tcp_ind_ici_fault = "Unable to create or initialize status indication ICI.";
const char *const tcp_old_retrans_cancel_fault = "Unable to cancel old retransmission timeout.";
const char *const tcp_spurious_resets = "Spurious resets might be sent out.";
const int tcp_conn_stat_ids = 32;

// Prints one to three lines. The list ends at the first NULL, so an omitted l2 or l3 cuts it
// short.
void tcp_trace(const Sv *sv, const char *l1, const char *l2 = NULL, const char *l3 = NULL) {
    if (sv->tcp_trace_active) prim_prg_odb_print_major(l1, l2, l3, (const char *)NULL);
}

// Answers -1 while no event has been analysed, so the guards, the abort rule and the termination
// can ask without testing ev_ptr themselves.
int tcp_code(const Sv *sv) { return sv->ev_ptr != NULL ? sv->ev_ptr->code : -1; }

// The name lives in the TCB, where tcp_conn_diag reads it. A name too long for the array is
// truncated.
void tcp_state_name_set(Sv *sv, const char *name) {
    std::snprintf(sv->tcb_ptr->state_name, sizeof sv->tcb_ptr->state_name, "%s", name);
}

/* The abort rule of the enter executives: on an ABORT or a reset the
 * connection aborts (after a RST at snd_nxt on an ABORT, where rst_on_abort
 * says so) and the state's own work is skipped (answer 1). */
int tcp_abort_rule(Sv *sv, int rst_on_abort) {
    const int code = tcp_code(sv);
    if (code != TcpC_Ev_Abort && code != TcpC_Ev_Reset) return 0;
    // The RST leaves before tcp_conn_abort, while the connection is still intact. A reset by the
    // peer is not answered with a RST, whatever rst_on_abort says.
    if (code == TcpC_Ev_Abort && rst_on_abort) tcp_seg_send(NULL, sv->snd_nxt, TcpC_Flag_Rst);
    tcp_conn_abort();
    return 1;
}

// FINWAIT1 and CLOSE_WAIT call this as well as ESTAB, because SYN_RCVD can go straight to either
// of them. The test of conn_estab keeps later entries of those states from announcing the open
// again.
void tcp_open_notify(Sv *sv, const char *state) {
    if (sv->conn_estab == 0) tcp_conn_app_notify_open(state);
}

/* Records the connection in the node's LAN session table once. */
void tcp_lan_session_record(Sv *sv) {
    if (sv->my_lanhandle == NULL || sv->tcp_conn_info_reg) return;
    const TcpT_Conn_Block *tcb = sv->tcb_ptr;
    if (llm_trans_new_session(sv->my_lanhandle, &sv->sess_wkstn_id, tcb->rem_port, tcb->local_port) == 0)
        tcp_conn_warn("Unable to create tcp connection record in the tcp connection table", NULL, NULL);
    // Set even when the record could not be created, so the attempt and its warning are not
    // repeated on the next entry.
    sv->tcp_conn_info_reg = 1;
}

// The tag is only built when prim_sim_debug() answers 1, which spares other runs the formatting on
// each exit of SYN_SENT and SYN_RCVD.
void tcp_tag_set(const Sv *sv, const char *kind) {
    if (prim_sim_debug() != 1) return;
    const TcpT_Conn_Block *tcb = sv->tcb_ptr;
    char tag[192];
    std::snprintf(tag, sizeof tag, "%s [%s (%d) -> %s (%d); conn id %d]", kind,
                  ip_address_dotted(tcb->local_addr).c_str(), tcb->local_port, ip_address_dotted(tcb->rem_addr).c_str(),
                  tcb->rem_port, tcb->conn_id);
    prim_pro_tag_set(prim_pro_self(), tag);
}

/* Cancels a pending timer call; a failure is warned with the two lines. */
void tcp_timer_cancel(Evhandle ev, const char *l1, const char *l2 = NULL) {
    // The result -1 counts as success here, and anything else leads to the warning. An invalid or
    // already finished event is passed over silently, so callers need not check the handle first.
    if (prim_ev_valid(ev) && prim_ev_pending(ev) && prim_ev_cancel(ev) != -1) tcp_conn_warn(l1, l2, NULL);
}

// The two timers belong together: one repeats the segment, the other limits how long that goes on.
// Cancelling only the first could still end the connection through the second.
void tcp_retrans_timers_cancel(Sv *sv) {
    tcp_timer_cancel(sv->retrans_evh, "Unable to cancel pending retransmission timeout.");
    tcp_timer_cancel(sv->max_retrans_evh, tcp_old_retrans_cancel_fault, tcp_spurious_resets);
}

// Called directly after tcp_send_window_update, so that the statistic shows the window as the
// update left it.
void tcp_conn_stat_remote_window(Sv *sv) { tcp_conn_stat_write(sv->tcp_remote_rcv_win, (double)sv->snd_wnd); }

TcpT_Seg_Fields *tcp_seg_fields(Packet *seg) {
    TcpT_Seg_Fields *f = NULL;
    // f stays NULL when the segment has no header field, which the LISTEN and SYN_SENT handlers
    // test for. Callers use the pointer only before tcp_segment_done destroys the packet.
    prim_pk_nfd_access(seg, TcpC_Seg_Fields_Field, &f);
    return f;
}

/* A peer's MSS option of 0 is not taken (no segment could carry data):
 * one protocol log entry names the connection and the option. */
void tcp_mss_option_zero_log(const Sv *sv, int mss) {
    const TcpT_Conn_Block *tcb = sv->tcb_ptr;
    prim_prg_log_entry_write(tcp_prot_log_handle,
                             "ERROR(S):\n"
                             " The remote TCP sent a Maximum Segment\n"
                             " Size option of %d octets in its SYN;\n"
                             " the option is ignored\n"
                             "\n"
                             " Local Port: %d, Remote Port: %d\n"
                             " Remote Address: %s\n"
                             "\n"
                             " The connection keeps its maximum segment\n"
                             " size of %d octets",
                             mss, tcb->local_port, tcb->rem_port, ip_address_dotted(tcb->rem_addr).c_str(),
                             sv->snd_mss);
}

/* The options of the peer's SYN: its MSS lowers ours (an MSS of 0 is
 * ignored); its window scale and SACK permission are noted. */
void tcp_syn_options_take(Sv *sv, Packet *seg, const char *mss_fault) {
    if (prim_pk_nfd_is_set(seg, TcpC_Seg_Mss_Option_Field)) {
        int mss = 0;
        // Both sides of the size comparison are unsigned, and the option can only lower snd_mss.
        // With our 1460, a peer's 536 gives 536, while a peer's 4000 leaves 1460.
        if (!prim_pk_nfd_get(seg, TcpC_Seg_Mss_Option_Field, &mss))
            tcp_conn_warn(mss_fault, "Ignoring option.", NULL);
        else if (mss == 0)
            tcp_mss_option_zero_log(sv, mss);
        else if ((unsigned)mss < (unsigned)sv->snd_mss)
            sv->snd_mss = mss;
    }
    if (sv->window_scaling_enabled) tcp_window_scale_option_process(seg);
    if (sv->sack_enabled && prim_pk_nfd_is_set(seg, TcpC_Seg_Sack_Permit_Option_Field)) sv->sack_permit_rcvd = 1;
}

// Called once our SYN has been acknowledged and the peer's has arrived, from SYN_SENT or SYN_RCVD.
// Only then is it known what both SYNs carried, so neither extension is switched on earlier.
void tcp_sync_extensions_initialize(Sv *sv) {
    if (sv->window_scaling_enabled) tcp_window_scaling_initialize();
    if (sv->sack_enabled && sv->sack_permit_sent && sv->sack_permit_rcvd) tcp_sack_initialize();
}

// Ends the handling of a segment or of a refused command. Clearing the pointer matters because the
// event is still read by the transitions and the next enter executive, and a second call must not
// destroy the packet again. Whatever is to outlive the event has to be taken out of the packet
// before this.
void tcp_segment_done(Sv *sv) {
    if (sv->ev_ptr->packet != NULL) prim_pk_destroy(sv->ev_ptr->packet);
    sv->ev_ptr->packet = NULL;
}

/* An event the state does not handle: reported, and the packet it brought
 * (a SEND's) is not kept. */
void tcp_illegal_event(Sv *sv, const char *state) {
    tcp_ev_error(sv->ev_ptr->code, state);
    tcp_segment_done(sv);
}

/* ---- start-up ---- */

void tcp_flavor_derive(Sv *sv) {
    // Flavor 0 means neither algorithm, 1 fast retransmit alone and 2 both. Fast recovery cannot
    // stand without fast retransmit, so asking for it alone is logged and also gives 2.
    const TcpT_Params *p = sv->tcp_parameter_ptr;
    if (p->fast_retransmit_enabled)
        sv->tcp_flavor = p->fast_recovery_enabled ? 2 : 1;
    else if (p->fast_recovery_enabled) {
        tcp_reno_without_tahoe_log_write();
        sv->tcp_flavor = 2;
    } else
        sv->tcp_flavor = 0;
    // SACK works only on top of flavor 2, so 0 and 1 are raised to it with a warning and a log
    // entry.
    if (sv->sack_enabled && sv->tcp_flavor != 2) {
        tcp_conn_warn("Fast Retransmit/Fast Recovery is automatically being enabled.", NULL, NULL);
        tcp_sack_without_frfr_log_write();
        sv->tcp_flavor = 2;
    }
}

// The limit depends on whether scaling may be used, as an unscaled window field cannot express a
// larger buffer. The log entry is written before the buffer is cut, because it reports the size
// that was asked for. The receive window then starts as the whole buffer, which holds until data
// arrives.
void tcp_rcv_buff_limit(Sv *sv) {
    const TcpT_Seq limit = sv->window_scaling_enabled ? TcpC_Max_Scaled_Rcv_Buff : TcpC_Max_Rcv_Buff;
    if (sv->rcv_buff > limit) {
        tcp_rcvbuff_truncate_log_write((int)sv->rcv_buff, (int)limit);
        sv->rcv_buff = limit;
    }
    sv->rcv_wnd = sv->rcv_buff;
    sv->ssthresh = sv->window_scaling_enabled ? TcpC_Ssthresh_Scaled_Start : TcpC_Ssthresh_Start;
}

// dup_una_buf is not created here. tcp_passive_reset relies on that when it puts its old handle
// back before calling this.
void tcp_buffers_create(Sv *sv) {
    sv->snd_buf = prim_sar_buf_create(0, 0);
    sv->una_buf = prim_sar_buf_create(1, 0);
    sv->rcv_buf = prim_sar_buf_create(1, 0);
    sv->sock_buf = prim_sar_buf_create(2, 0);
}

// Works through the addresses of the handles so that each can be set to NULL. Buffers that were
// never created are skipped, and a second call finds nothing left to destroy.
void tcp_buffers_destroy(Sv *sv) {
    Sarhandle *buffers[] = {&sv->snd_buf, &sv->una_buf, &sv->rcv_buf, &sv->sock_buf, &sv->dup_una_buf};
    for (Sarhandle *b : buffers) {
        if (*b != NULL) prim_sar_buf_destroy(*b);
        *b = NULL;
    }
}

// Frees the records with the packets they hold but leaves the list itself, which a connection
// returning to LISTEN goes on using. Each pass removes one entry, so the loop ends even if an
// entry is NULL.
void tcp_rcv_rec_list_empty(Sv *sv) {
    while (prim_prg_list_size(sv->rcv_rec_list) > 0) {
        TcpT_Seg_Record *rec =
            static_cast<TcpT_Seg_Record *>(prim_prg_list_remove(sv->rcv_rec_list, PRGC_LISTPOS_HEAD));
        if (rec == NULL) continue;
        if (rec->data != NULL) prim_pk_destroy(rec->data);
        prim_prg_mem_free(rec);
    }
}

/* ---- init ---- */

void init_enter(Sv *sv, Tv *) {
    tcp_notification_log_init();
    // The manager passes the parameters and the TCB in the memory shared with this process.
    // Nothing below can work without both, hence an error and not a warning.
    const TcpT_Conn_Ptc_Mem *mem = static_cast<const TcpT_Conn_Ptc_Mem *>(prim_pro_parmem_access());
    if (mem == NULL || mem->params == NULL || mem->tcb == NULL)
        tcp_conn_error("Unable to get TCB from TCP manager process.", NULL, NULL);
    sv->tcp_parameter_ptr = mem->params;
    // The code below uses snd_mss, rcv_buff and retrans_rto without setting them, so it has to
    // stay behind this call.
    tcp_conn_sv_init();
    sv->tcb_ptr = mem->tcb;
    TcpT_Conn_Block *tcb = sv->tcb_ptr;
    // init is a forced state without an exit executive, so the OPEN that created the process is
    // analysed here. The transitions out of init test its code.
    sv->ev_ptr = tcp_ev_analyze("INIT");
    sv->net_ici_ptr = prim_ici_create("ip_encap_req_v4");
    if (sv->net_ici_ptr == NULL) tcp_conn_error("Unable to create ICI for addressing outgoing segments.", NULL, NULL);
    prim_ici_attr_set(sv->net_ici_ptr, "Type of Service", tcb->tos);
    std::snprintf(sv->tcp_conn_id_str, sizeof sv->tcp_conn_id_str, "tcp_conn_id_%d", tcb->conn_id);
    std::snprintf(sv->tcp_local_key_str, sizeof sv->tcp_local_key_str, "tcp_local_key_%d", tcb->local_key);
    sv->my_lanhandle = tcb->lan_handle;
    // A copy of the key is kept in the connection, and tcp_conn_terminate uses it to take the
    // entry out of the key table.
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
    // Sending starts with a congestion window of one segment.
    sv->cwnd = (TcpT_Seq)sv->snd_mss;
    // No round trip has been measured yet, so the smoothed time starts at the configured timeout
    // and its deviation at 0.
    sv->retrans_rtt = sv->retrans_rto;
    sv->current_rto = sv->retrans_rto;
    sv->retrans_rtt_dev = 0.0;
    tcp_flavor_derive(sv);
    sv->create_dup_una_buf = 0;
    sv->dup_una_buf_init = 0;
    sv->close_indicated_to_app = 0;
    // An active OPEN knows its peer already. A passive one registers its statistics in
    // tcp_listen_syn, when the first SYN tells who the peer is.
    if (tcp_code(sv) == TcpC_Ev_Active_Open) {
        tcp_connection_statistics_register();
        tcp_connection_statistics_rename(1);
    }
    sv->tcp_conn_info_reg = 0;
    sv->sess_wkstn_id = -1;
    sv->sess_svr_id = -1;
    // The limits for connection set-up apply until estab_enter replaces them with those for data.
    sv->max_retrans_attempts = sv->max_connect_retrans_attempts;
    sv->max_retrans_interval = sv->max_connect_retrans_interval;
    sv->num_retrans_attempts = 0;
    sv->transmission_start_time = TcpC_No_Transmission_Time;
}

/* ---- commands ---- */

/* SEND, RECEIVE and CLOSE in the states that take them; ABORT is carried
 * out by the enter executives of the state returned to. */
void tcp_command(Sv *sv, const char *state, int send, int receive, int close) {
    TcpT_Mgr_Event *ev = sv->ev_ptr;
    // The order of the tests decides what is an error. A RECEIVE that the state does not take is
    // only traced, whereas a refused SEND or CLOSE reaches tcp_illegal_event, which also destroys
    // a SEND's packet. An accepted CLOSE is merely traced because the transition does the work. An
    // ABORT passes through untouched.
    if (ev->code == TcpC_Ev_Send && send)
        tcp_command_send(ev->packet, ev->flags);
    else if (ev->code == TcpC_Ev_Receive && receive)
        tcp_command_receive(ev->count);
    else if (ev->code == TcpC_Ev_Receive)
        tcp_trace(sv, "RECEIVE command ignored: connection closing");
    else if (ev->code == TcpC_Ev_Close && close)
        tcp_trace(sv, "TCP received command: CLOSE");
    else if (ev->code != TcpC_Ev_Abort)
        tcp_illegal_event(sv, state);
}

/* The exit of a state: the event analysed, then a segment handled by
 * `segment`, or a command as tcp_command takes it. */
void tcp_state_exit(Sv *sv, const char *state, void (*segment)(Sv *), int send, int receive, int close) {
    // ev_ptr must be set before anything else, since the handlers and the guards read it. A
    // handler that leaves the code as it was sends the connection back to the same state by the
    // default transition.
    sv->ev_ptr = tcp_ev_analyze(state);
    if (sv->ev_ptr->code == TcpC_Ev_Seg_Arrival)
        segment(sv);
    else
        tcp_command(sv, state, send, receive, close);
}

/* ---- LISTEN ---- */

void listen_enter(Sv *sv, Tv *) {
    TcpT_Conn_Block *tcb = sv->tcb_ptr;
    tcp_state_name_set(sv, "LISTEN");
    sv->passive = 1;
    // LISTEN is entered again after a refused or reset peer, so backoff, timeout and retry counts
    // are put back for the next one.
    sv->retrans_backoff = 1.0;
    sv->current_rto = sv->retrans_rto;
    sv->max_retrans_attempts = sv->max_connect_retrans_attempts;
    sv->max_retrans_interval = sv->max_connect_retrans_interval;
    sv->num_retrans_attempts = 0;
    sv->transmission_start_time = TcpC_No_Transmission_Time;
    // Saved on each entry, which is why tcp_listen_syn and tcp_passive_reset must restore the
    // TCB's remote address and port before coming back. Otherwise the former peer would be saved
    // as the one to listen for.
    sv->passive_rem_addr = tcb->rem_addr;
    sv->passive_rem_port = tcb->rem_port;
    if (tcb->local_port == -1) {
        tcp_conn_warn("An OPEN PASSIVE command was issued,", "but no local port was specified.",
                      "Aborting connection.");
        // Rewriting the code lets the abort rule just below carry out the abort as if the
        // application had asked for it.
        sv->ev_ptr->code = TcpC_Ev_Abort;
    }
    if (tcp_abort_rule(sv, 0)) return;
    tcp_tag_set(sv, "Passive");
}

/* The data a SYN carries begins after the SYN's own octet. */
void tcp_syn_data_receive(Sv *sv, Packet *seg, const TcpT_Seg_Fields *f) {
    // data_length counts the SYN's octet. A SYN numbered 1000 with data_length 101 therefore
    // delivers 100 octets starting at 1001. Afterwards seg_seq goes back to 1000, which the trace
    // in tcp_listen_syn prints.
    sv->seg_seq = (TcpT_Seq)f->seq_num + 1;
    sv->seg_len = (TcpT_Seq)f->data_length - 1;
    tcp_seg_receive(seg, sv->ev_ptr->flags);
    sv->seg_seq = (TcpT_Seq)f->seq_num;
}

/* The peer's SYN offered to the application: refused, a RST answers it
 * (code 0) and the listening addresses come back; accepted, the connection
 * takes the peer's numbers, options and window (code 8). */
void tcp_listen_syn(Sv *sv, Packet *seg, const TcpT_Seg_Fields *f) {
    sv->syn_rcvd = 1;
    sv->seg_seq = (TcpT_Seq)f->seq_num;
    sv->irs = sv->seg_seq;
    // The SYN takes one number, so after a SYN numbered 5000 the next octet expected, and the
    // first to be passed on, is 5001.
    sv->rcv_nxt = sv->rcv_buf_seq = sv->seg_seq + 1;
    tcp_connection_statistics_register();
    tcp_connection_statistics_rename(0);
    if (tcp_conn_app_open_indicate() == TcpC_Accept_Status_Refuse) {
        // No transition of LISTEN matches this code, so the default leads back and listen_enter
        // runs again without aborting. The refusal is handled before the options and window are
        // read, so the refused peer leaves none of them behind.
        sv->ev_ptr->code = TcpC_Ev_Syn_Refused;
        tcp_seg_send(NULL, sv->snd_nxt, TcpC_Flag_Rst);
        /* Still listening for the peers it listened for, not only for the
         * refused one the manager matched the SYN to; a SYN it sends later
         * acknowledges no refused SYN. */
        sv->tcb_ptr->rem_addr = sv->passive_rem_addr;
        sv->tcb_ptr->rem_port = sv->passive_rem_port;
        sv->syn_rcvd = 0;
        return;
    }
    tcp_syn_options_take(sv, seg, "Unable to get MSS option from SYN segment.");
    tcp_send_window_update(sv->seg_seq, sv->seg_ack, (TcpT_Seq)f->rcv_win);
    tcp_conn_stat_remote_window(sv);
    if (prim_pk_nfd_is_set(seg, TcpC_Seg_Data_Field)) tcp_syn_data_receive(sv, seg, f);
    if (sv->tcp_trace_active) {
        const TcpT_Conn_Block *tcb = sv->tcb_ptr;
        char l1[96], l2[64];
        std::snprintf(l1, sizeof l1, "SYN received; remote socket: IP Address (%s), port (%d)",
                      ip_address_dotted(tcb->rem_addr).c_str(), tcb->rem_port);
        std::snprintf(l2, sizeof l2, "Initial Receive Sequence Number: (%u)", sv->seg_seq);
        tcp_trace(sv, l1, l2);
    }
    // Set last, after tcp_syn_data_receive, so that the guard is sure to find this code. The
    // transition then sends our SYN with an ACK and enters SYN_RCVD.
    sv->ev_ptr->code = TcpC_Ev_Syn_Accepted;
}

void tcp_listen_segment(Sv *sv) {
    Packet *seg = sv->ev_ptr->packet;
    const TcpT_Seg_Fields *f = tcp_seg_fields(seg);
    const int flags = sv->ev_ptr->flags;
    if (f == NULL) {
        tcp_conn_warn("In LISTEN state, received a segment without header.", "Segment will be ignored.", NULL);
    } else if (flags & TcpC_Flag_Rst) {
        tcp_trace(sv, "Received RST; ignored.");
    } else if (flags & TcpC_Flag_Ack) {
        // In LISTEN nothing has been sent that could be acknowledged, so an ACK is refused even if
        // a SYN comes with it. The RST takes its number from the ACK, where the peer expects our
        // next octet.
        tcp_trace(sv, "Received unexpected ACK; replying with RST.");
        sv->seg_ack = (TcpT_Seq)f->ack_num;
        tcp_seg_send(NULL, sv->seg_ack, TcpC_Flag_Rst);
    } else if (flags & TcpC_Flag_Syn) {
        tcp_listen_syn(sv, seg, f);
    } else {
        tcp_conn_warn("In LISTEN state, received a non-SYN segment.", "Segment will be ignored.", NULL);
    }
    tcp_segment_done(sv);
}

void listen_exit(Sv *sv, Tv *) {
    sv->ev_ptr = tcp_ev_analyze("LISTEN");
    const int code = sv->ev_ptr->code;
    // An active OPEN is kept away from tcp_command, which would report it as illegal. Its
    // transition sends the SYN. A SEND is first handed over by tcp_command and then also turns the
    // connection active.
    if (code == TcpC_Ev_Seg_Arrival)
        tcp_listen_segment(sv);
    else if (code != TcpC_Ev_Active_Open)
        tcp_command(sv, "LISTEN", 1, 1, 1);
}

/* ---- SYN_SENT ---- */

void syn_sent_enter(Sv *sv, Tv *) {
    const TcpT_Conn_Block *tcb = sv->tcb_ptr;
    tcp_state_name_set(sv, "SYN_SENT");
    // After crossed opens the connection goes on to SYN_RCVD. With passive at 0, a reset there
    // aborts it instead of putting it back to LISTEN.
    sv->passive = 0;
    tcp_lan_session_record(sv);
    // A SEND in LISTEN can lead here with whatever remote address the passive OPEN named, so the
    // address may still be incomplete. The rewritten code makes the abort rule end the connection.
    if (tcb->local_port == -1 || tcb->rem_port == -1 || tcb->rem_addr == IpI_Default_Addr) {
        tcp_conn_warn("An ACTIVE OPEN or SEND command was issued,",
                      "but complete address information has not been specified.", "Aborting connection.");
        sv->ev_ptr->code = TcpC_Ev_Abort;
    }
    tcp_abort_rule(sv, 0);
}

/* The peer's SYN reached SYN_SENT: with the ACK of ours the connection is
 * open (code 9); without it the opens crossed (code 8). */
void tcp_syn_sent_syn(Sv *sv, Packet *seg, const TcpT_Seg_Fields *f, int flags) {
    sv->syn_rcvd = 1;
    sv->seg_seq = (TcpT_Seq)f->seq_num;
    // The peer has answered, so our SYN is no longer repeated. A failure here goes to
    // tcp_conn_error, while the other cancellations only warn.
    if (prim_ev_valid(sv->retrans_evh) && prim_ev_pending(sv->retrans_evh) && prim_ev_cancel(sv->retrans_evh) != -1)
        tcp_conn_error("Unable to cancel pending retransmission timeout.", NULL, NULL);
    tcp_timer_cancel(sv->max_retrans_evh, tcp_old_retrans_cancel_fault, tcp_spurious_resets);
    sv->irs = sv->seg_seq;
    sv->rcv_nxt = sv->rcv_buf_seq = sv->seg_seq + 1;
    // When the segment has an ACK, seg_ack was already set by tcp_syn_sent_segment, so the update
    // works with this segment's number.
    tcp_send_window_update(sv->seg_seq, sv->seg_ack, (TcpT_Seq)f->rcv_win);
    tcp_conn_stat_remote_window(sv);
    tcp_syn_options_take(sv, seg, "Unable to get MSS option from received segment.");
    if (flags & TcpC_Flag_Ack) {
        sv->seg_ack = (TcpT_Seq)f->ack_num;
        tcp_conn_stat_write(sv->tcp_rcv_seg_ack_no_handle, (double)sv->seg_ack);
        sv->snd_una = sv->seg_ack;
        if (prim_ev_valid(sv->retrans_evh) && prim_ev_pending(sv->retrans_evh) && prim_ev_cancel(sv->retrans_evh) != -1)
            tcp_conn_error("Unable to cancel pending retransmission timeout.", NULL, NULL);
        tcp_timer_cancel(sv->max_retrans_evh, tcp_old_retrans_cancel_fault, tcp_spurious_resets);
    }
    // With iss 1000, an ACK of 1001 has moved snd_una to 1001 and the connection is open. Without
    // an ACK snd_una is still 1000, which marks crossed opens.
    if (tcp_seq_gt(sv->snd_una, sv->iss)) {
        sv->ev_ptr->code = TcpC_Ev_Syn_Ack_Rcvd;
        tcp_trace(sv, "SYN ACK received.");
        tcp_sync_extensions_initialize(sv);
        tcp_ack_schedule();
        return;
    }
    sv->ev_ptr->code = TcpC_Ev_Syn_Accepted;
    tcp_trace(sv, "SYN received.");
    tcp_timer_cancel(sv->ack_evh, "Unable to cancel dataless acknowledgement timeout.");
    // Scheduled for the current time and not sent directly, so the acknowledgement leaves after
    // this invocation has finished and the connection is in SYN_RCVD. A delayed one still pending
    // is cancelled first, because its handle is overwritten here.
    sv->ack_evh = prim_intrpt_schedule_call(prim_sim_time(), 0, tcp_timeout_delay_ack, NULL);
    if (!prim_ev_valid(sv->ack_evh))
        tcp_conn_warn("Unable to schedule dataless ACK.", "SYN will not be acknowledged unless a segment is sent.",
                      NULL);
}

void tcp_syn_sent_segment(Sv *sv) {
    Packet *seg = sv->ev_ptr->packet;
    const TcpT_Seg_Fields *f = tcp_seg_fields(seg);
    const int flags = sv->ev_ptr->flags;
    if (f == NULL) {
        tcp_trace(sv, "non-SYN segment received; discarded.");
    } else if (flags & TcpC_Flag_Ack) {
        sv->seg_ack = (TcpT_Seq)f->ack_num;
        // A valid ACK lies above iss and not beyond snd_nxt. With iss 1000 and snd_nxt 1001 only
        // 1001 qualifies. This test comes before those of RST and SYN, so a segment that does not
        // belong to our SYN can neither reset nor open the connection.
        if (tcp_seq_le(sv->seg_ack, sv->iss) || tcp_seq_gt(sv->seg_ack, sv->snd_nxt)) {
            if (flags & TcpC_Flag_Rst) {
                tcp_trace(sv, "ACK RST received with invalid ACK number; discarding.");
            } else {
                // Sent at the number the peer acknowledged. A segment that is itself a RST is
                // dropped above without an answer.
                tcp_seg_send(NULL, sv->seg_ack, TcpC_Flag_Rst);
                tcp_trace(sv, "Invalid ACK received; sending RST in response.");
            }
        } else if (flags & TcpC_Flag_Rst) {
            tcp_trace(sv, "ACK RST received; connection reset.");
            // The reset is turned into an ABORT. The default transition returns to SYN_SENT, where
            // syn_sent_enter aborts without sending a RST.
            sv->ev_ptr->code = TcpC_Ev_Abort;
        } else if (flags & TcpC_Flag_Syn) {
            tcp_syn_sent_syn(sv, seg, f, flags);
        } else {
            tcp_trace(sv, "non-SYN segment received; discarded.");
        }
    } else if (flags & TcpC_Flag_Rst) {
        // Without an ACK nothing shows that the reset answers our SYN, so it is not believed.
        tcp_trace(sv, "RST (no ACK) received; discarding.");
    } else if (flags & TcpC_Flag_Syn) {
        tcp_syn_sent_syn(sv, seg, f, flags);
    } else {
        tcp_trace(sv, "non-SYN segment received; discarded.");
    }
    tcp_segment_done(sv);
}

void syn_sent_exit(Sv *sv, Tv *) {
    sv->ev_ptr = tcp_ev_analyze("SYN_SENT");
    if (sv->ev_ptr->code == TcpC_Ev_Seg_Arrival)
        tcp_syn_sent_segment(sv);
    else
        tcp_command(sv, "SYN_SENT", 1, 1, 1);
    tcp_tag_set(sv, "Active ");
}

/* ---- SYN_RCVD ---- */

void syn_rcvd_enter(Sv *sv, Tv *) {
    tcp_state_name_set(sv, "SYN_RCVD");
    // A connection not yet recorded came from LISTEN and is entered under the server's session id.
    // The copy must precede tcp_lan_session_record, which passes sess_wkstn_id on. One that came
    // through SYN_SENT is recorded already and keeps its id.
    if (sv->my_lanhandle != NULL && !sv->tcp_conn_info_reg) sv->sess_wkstn_id = sv->sess_svr_id;
    tcp_lan_session_record(sv);
    tcp_abort_rule(sv, 1);
}

/* A RST in SYN_RCVD puts a passive connection back to listening: the
 * addresses it listened for, fresh buffers and the whole receive window, no
 * timers pending, and nothing left of the reset peer's segments (its FIN,
 * its urgent data) or of the options of its SYN and of the answer to it
 * (the next peer's SYN sets them anew). */
void tcp_passive_reset(Sv *sv) {
    TcpT_Conn_Block *tcb = sv->tcb_ptr;
    tcp_trace(sv, "RST received; returning to LISTEN state.");
    sv->ev_ptr->code = TcpC_Ev_Passive_Reset;
    tcb->rem_addr = sv->passive_rem_addr;
    tcb->rem_port = sv->passive_rem_port;
    sv->syn_rcvd = 0;
    // The options of the reset peer's SYN may have lowered the segment size, and
    // tcp_syn_options_take can only lower it further. Without this line the next peer would
    // inherit the smaller value.
    sv->snd_mss = sv->tcp_parameter_ptr->max_seg_size;
    sv->wnd_scale_rcvd = sv->wnd_scale_sent = 0;
    sv->requested_snd_scale = 0;
    sv->sack_permit_rcvd = sv->sack_permit_sent = 0;
    sv->rcv_wnd = sv->rcv_buff;
    sv->rcv_fin_valid = sv->rcv_up_valid = 0;
    // tcp_buffers_destroy would also destroy dup_una_buf, and tcp_buffers_create would not bring
    // it back. The handle is hidden during the call and then restored.
    Sarhandle dup = sv->dup_una_buf;
    sv->dup_una_buf = NULL;
    tcp_buffers_destroy(sv);
    sv->dup_una_buf = dup;
    tcp_buffers_create(sv);
    tcp_rcv_rec_list_empty(sv);
    tcp_timer_cancel(sv->ack_evh, "Unable to cancel pending acknowledgement timeout.");
    tcp_retrans_timers_cancel(sv);
}

// Leaves the event code alone when the segment is unusable, which keeps the connection in
// SYN_RCVD. Otherwise the code ends as a passive reset, an abort, the ACK of our SYN or a FIN, and
// syn_rcvd_tr or the abort rule acts on it.
void tcp_syn_rcvd_segment(Sv *sv) {
    TcpT_Mgr_Event *ev = sv->ev_ptr;
    Packet *seg = ev->packet;
    if (!tcp_seq_check()) return;
    if (ev->flags & TcpC_Flag_Rst) {
        // A connection that began in LISTEN goes back to listening. One opened actively, including
        // crossed opens, has no such state to return to and is aborted by syn_rcvd_enter.
        if (sv->passive)
            tcp_passive_reset(sv);
        else
            ev->code = TcpC_Ev_Abort;
        return;
    }
    if (!tcp_syn_check() || !(ev->flags & TcpC_Flag_Ack)) return;
    const TcpT_Seg_Fields *f = tcp_seg_fields(seg);
    tcp_sync_extensions_initialize(sv);
    sv->seg_len = (TcpT_Seq)f->data_length;
    // Data is taken before the acknowledgement is judged, and tcp_seg_receive may find a FIN and
    // change the event code. The test further down depends on this order.
    if (sv->seg_len > 0) tcp_seg_receive(seg, ev->flags);
    sv->seg_ack = (TcpT_Seq)f->ack_num;
    tcp_send_window_update(sv->seg_seq, sv->seg_ack, (TcpT_Seq)f->rcv_win);
    tcp_conn_stat_remote_window(sv);
    // With snd_una 1000 and snd_nxt 1001, an ACK of 1001 passes and stops the retransmission of
    // our SYN. An ACK of 1500 covers octets never sent and is answered with a RST.
    if (tcp_seq_le(sv->snd_una, sv->seg_ack) && tcp_seq_le(sv->seg_ack, sv->snd_nxt)) {
        tcp_retrans_timers_cancel(sv);
        sv->snd_una = sv->seg_ack;
        // A FIN found in the same segment keeps its code, so the connection goes directly to
        // CLOSE_WAIT. Overwriting it would lead to ESTAB and lose the FIN.
        if (ev->code != TcpC_Ev_Fin_Rcvd) {
            ev->code = TcpC_Ev_Ack_Of_Syn;
            tcp_trace(sv, "ACK of SYN received.");
        }
    } else {
        tcp_seg_send(NULL, sv->seg_ack, TcpC_Flag_Rst);
    }
}

void syn_rcvd_exit(Sv *sv, Tv *) {
    sv->ev_ptr = tcp_ev_analyze("SYN_RCVD");
    if (sv->ev_ptr->code == TcpC_Ev_Seg_Arrival) {
        tcp_syn_rcvd_segment(sv);
        tcp_segment_done(sv);
    } else {
        tcp_command(sv, "SYN_RCVD", 1, 1, 1);
    }
    tcp_tag_set(sv, "Active ");
}

/* ---- synchronized states ---- */

/* The four tests of a segment in a synchronized state: 1 when it passed. */
int tcp_seg_tests_pass(void) { return tcp_seq_check() && tcp_rst_check() && tcp_syn_check() && tcp_ack_check(); }

/* ESTAB and FINWAIT1: the tests, then the data. */
void tcp_data_state_segment(Sv *sv) {
    // The tests stop at the first failure and set seg_len, so it may be read only after they pass.
    // A length of 0 is a bare acknowledgement, which tcp_ack_check has dealt with by then.
    if (tcp_seg_tests_pass() && sv->seg_len > 0) tcp_seg_receive(sv->ev_ptr->packet, sv->ev_ptr->flags);
    tcp_segment_done(sv);
}

/* FINWAIT2: a FIN that fails a test is still taken when it is the next
 * octet expected (the tests have set seg_seq and seg_len); one beyond a
 * hole waits for the data before it. */
void tcp_finwait2_segment(Sv *sv) {
    TcpT_Mgr_Event *ev = sv->ev_ptr;
    if (tcp_seg_tests_pass()) {
        if (sv->seg_len > 0) tcp_seg_receive(ev->packet, ev->flags);
    } else if (tcp_fin_check()) {
        // seg_len includes the FIN, which is the segment's last number. With seg_seq 2000 and
        // seg_len 101 the FIN is 2100. It is taken when rcv_nxt is 2100, meaning that the data
        // before it is already here; with rcv_nxt 2050 it is not.
        const TcpT_Seq fin_seq = sv->seg_seq + sv->seg_len - 1;
        if (fin_seq == sv->rcv_nxt) {
            sv->rcv_nxt = fin_seq + 1;
            ev->code = TcpC_Ev_Fin_Rcvd;
        }
    }
    tcp_segment_done(sv);
}

/* TIME_WAIT, CLOSING, CLOSE_WAIT and LAST_ACK: the tests; no data. */
void tcp_closing_state_segment(Sv *sv) {
    // The result of tcp_ack_check is not needed, since no data follows. The call still counts,
    // because CLOSING and LAST_ACK wait for the code that reports the ACK of our FIN.
    if (tcp_seq_check() && tcp_rst_check() && tcp_syn_check()) tcp_ack_check();
    tcp_segment_done(sv);
}

// Runs after each event handled in ESTAB, not just on arrival, because the default transition
// leads back here. This is how received data is passed up and queued data sent without a separate
// trigger.
void estab_enter(Sv *sv, Tv *) {
    tcp_state_name_set(sv, "ESTAB");
    tcp_open_notify(sv, "ESTAB");
    if (tcp_abort_rule(sv, 1)) return;
    sv->passive = 0;
    // From here on the retry limits are those for data, in place of the set-up limits from init or
    // LISTEN.
    sv->max_retrans_attempts = sv->max_data_retrans_attempts;
    sv->max_retrans_interval = sv->max_data_retrans_interval;
    tcp_rcv_buf_process();
    tcp_snd_data_process();
}

void estab_exit(Sv *sv, Tv *) { tcp_state_exit(sv, "ESTAB", tcp_data_state_segment, 1, 1, 1); }

void finwait1_enter(Sv *sv, Tv *) {
    tcp_state_name_set(sv, "FINWAIT1");
    // The abort rule is asked first, so an ABORT that comes after our FIN is still carried out.
    // Once the FIN has been sent, nothing remains to be sent from here.
    if (tcp_abort_rule(sv, 1) || sv->fin_segment_sent == 1) return;
    sv->passive = 0;
    tcp_open_notify(sv, "FINWAIT1");
    tcp_rcv_buf_process();
    tcp_snd_data_process();
}

void finwait1_exit(Sv *sv, Tv *) { tcp_state_exit(sv, "FINWAIT1", tcp_data_state_segment, 0, 1, 0); }

// Our FIN is acknowledged by now, so there is nothing to send. The peer may still deliver data,
// hence only the receive side is served.
void finwait2_enter(Sv *sv, Tv *) {
    tcp_state_name_set(sv, "FINWAIT2");
    if (tcp_abort_rule(sv, 1)) return;
    tcp_rcv_buf_process();
}

void finwait2_exit(Sv *sv, Tv *) {
    sv->ev_ptr = tcp_ev_analyze("FINWAIT2");
    const int code = sv->ev_ptr->code;
    if (code == TcpC_Ev_Seg_Arrival)
        tcp_finwait2_segment(sv);
    else if (code != TcpC_Ev_Fin_Rcvd)
        tcp_command(sv, "FINWAIT2", 0, 1, 0);
}

/* Tells the application once that the connection is closed (status 4
 * after an ABORT or a reset, else 3). */
void tcp_closing_notify(Sv *sv) {
    if (sv->tcp_app_notified) return;
    // Set before the attempt and kept even if it fails, since TIME_WAIT is entered again after
    // each disturbing event. A second try is left to tcp_conn_terminate, which looks at
    // close_indicated_to_app instead.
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
    tcp_state_name_set(sv, "TIME_WAIT");
    // The application is told before the abort rule is applied, so it also hears of a connection
    // that an ABORT or a reset ends on this entry.
    tcp_closing_notify(sv);
    if (tcp_abort_rule(sv, 0)) return;
    sv->time_wait_evh = prim_intrpt_schedule_self(prim_sim_time() + TcpC_Time_Wait_Duration, TcpC_Ev_Time_Wait_Expiry);
    if (!prim_ev_valid(sv->time_wait_evh))
        tcp_conn_warn("Unable to schedule TIME-WAIT timeout.", "Connection may not close properly.", NULL);
}

void time_wait_exit(Sv *sv, Tv *) {
    sv->ev_ptr = tcp_ev_analyze("TIME_WAIT");
    const int code = sv->ev_ptr->code;
    // The expired interrupt needs no cancelling, so the exit returns before the cancellation
    // below, and the transition goes to CLOSED.
    if (code == TcpC_Ev_Time_Wait_Expiry) {
        tcp_trace(sv, "TIME-WAIT timeout expired.");
        return;
    }
    // Segments and commands both fall through to the cancellation. A connection that entered at
    // 100 s and gets a segment at 104 s therefore closes at 114 s, not at 110 s.
    if (code == TcpC_Ev_Seg_Arrival)
        tcp_closing_state_segment(sv);
    else
        tcp_command(sv, "TIME_WAIT", 0, 0, 0);
    /* Every other event restarts the wait (the return to TIME_WAIT
     * schedules it anew). */
    if (prim_ev_cancel(sv->time_wait_evh) != -1) tcp_conn_warn("Unable to cancel TIME-WAIT timeout.", NULL, NULL);
}

void closing_enter(Sv *sv, Tv *) {
    tcp_state_name_set(sv, "CLOSING");
    if (tcp_abort_rule(sv, 0)) return;
    // The peer's FIN can arrive in FINWAIT1 while our own FIN still waits behind queued data, so
    // sending has to go on here.
    tcp_snd_data_process();
}

void closing_exit(Sv *sv, Tv *) { tcp_state_exit(sv, "CLOSING", tcp_closing_state_segment, 0, 0, 0); }

// The peer has finished sending but this side has not. The application can still send, and data
// received before the FIN can still be passed up.
void close_wait_enter(Sv *sv, Tv *) {
    tcp_state_name_set(sv, "CLOSE_WAIT");
    tcp_open_notify(sv, "CLOSE_WAIT");
    if (tcp_abort_rule(sv, 1)) return;
    tcp_rcv_buf_process();
    tcp_snd_data_process();
}

void close_wait_exit(Sv *sv, Tv *) {
    sv->ev_ptr = tcp_ev_analyze("CLOSE_WAIT");
    // Kept apart from the event because tcp_command runs before the RECEIVE is looked at again.
    const int code = sv->ev_ptr->code;
    if (code == TcpC_Ev_Seg_Arrival) {
        tcp_closing_state_segment(sv);
        return;
    }
    tcp_command(sv, "CLOSE_WAIT", 1, 1, 1);
    if (code != TcpC_Ev_Receive) return;
    // The size is in bits, so the test asks for at least one whole octet. With nothing left in the
    // socket buffer no further data can come, as the peer has already closed.
    if (prim_sar_buf_size(sv->sock_buf) / 8 > 0)
        tcp_rcv_buf_process();
    else
        tcp_trace(sv, "RECEIVE command ignored: connection closing");
}

void last_ack_enter(Sv *sv, Tv *) {
    tcp_state_name_set(sv, "LAST_ACK");
    // Our FIN may still be waiting behind unsent or unacknowledged data when LAST_ACK is entered.
    // Sending goes on until fin_segment_sent shows that it has left.
    if (tcp_abort_rule(sv, 0) || sv->fin_segment_sent == 1) return;
    tcp_snd_data_process();
}

void last_ack_exit(Sv *sv, Tv *) { tcp_state_exit(sv, "LAST_ACK", tcp_closing_state_segment, 0, 0, 0); }

/* ---- CLOSED ---- */

void closed_enter(Sv *sv, Tv *) {
    TcpT_Conn_Block *tcb = sv->tcb_ptr;
    tcp_state_name_set(sv, "CLOSED");
    if (sv->my_lanhandle != NULL)
        llm_trans_conn_record_free(sv->my_lanhandle, sv->sess_wkstn_id, tcb->rem_port, tcb->local_port);
    // The process is only marked for destruction here. The termination runs after this invocation
    // has returned, so the SACK state below can still be reached through sv.
    if (!prim_pro_destroy(prim_pro_self())) tcp_conn_error("Unable to destroy socket process.", NULL, NULL);
    if (sv->sack_permit_sent && sv->sack_permit_rcvd) tcp_sack_memory_free();
}

/* ---- termination and release ---- */

/* Frees what the connection holds (not its TCB, which is the manager's). */
void tcp_conn_holdings_free(Sv *sv) {
    // Shared by the normal end and the release at the end of the run. It does not touch the TCB,
    // because in the second case that is already gone.
    tcp_buffers_destroy(sv);
    if (sv->rcv_rec_list != NULL) {
        // The records must go before the list, as destroying the list alone would not free the
        // packets they hold.
        tcp_rcv_rec_list_empty(sv);
        prim_prg_list_destroy(sv->rcv_rec_list);
        sv->rcv_rec_list = NULL;
    }
    tcp_sack_memory_free();
    // A timer left pending would later call into a connection that no longer exists. The results
    // are ignored, since nothing could be done about a failure at this point.
    for (Evhandle ev : {sv->ack_evh, sv->retrans_evh, sv->max_retrans_evh, sv->persist_evh, sv->time_wait_evh})
        if (prim_ev_valid(ev) && prim_ev_pending(ev)) prim_ev_cancel(ev);
}

void tcp_conn_terminate(Sv *sv) {
    TcpT_Conn_Block *tcb = sv->tcb_ptr;
    tcp_trace(sv, "Connection closed.");
    // Removes the connection's entry, so that its local key no longer leads to a process that is
    // ending.
    nmu_dt_item_remove(tcb->key_table, (NmuT_Dt_Key)sv->local_dt_key);
    if (sv->net_ici_ptr != NULL) prim_ici_destroy(sv->net_ici_ptr);
    sv->net_ici_ptr = NULL;
    // The last event tells how the connection ended. An ABORT or a reset is reported as aborted,
    // and anything else, such as the TIME-WAIT expiry, as closed.
    const int code = tcp_code(sv);
    const int status = code == TcpC_Ev_Abort || code == TcpC_Ev_Reset ? TcpC_Status_Aborted : TcpC_Status_Closed;
    tcp_state_name_set(sv, "CLOSED");
    tcp_conn_status_ind_send(prim_id_self(), TcpC_Mgr_Conn_Ended, status, tcp_ind_ici_fault,
                             "Unable to schedule remote interrupt to TCP manager.",
                             "TCP manager process will not be notified that this connection has closed.");
    // Connections that end without passing TIME_WAIT, for example from LAST_ACK or by an abort,
    // have told the application nothing yet. The same holds if the attempt in TIME_WAIT had no
    // ICI.
    if (sv->close_indicated_to_app == 0)
        tcp_conn_status_ind_send(tcb->app_objid, 0, status, tcp_ind_ici_fault,
                                 "Unable to schedule remote interrupt to the application.",
                                 "The application process will not be notified that this connection has closed.");
    tcp_conn_holdings_free(sv);
}

/* Still alive when the run ends: the manager has freed the TCB already. */
void tcp_conn_release(Sv *sv) {
    // Neither the key table entry nor the notifications of tcp_conn_terminate are dealt with here,
    // because all of them need the TCB.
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
    // The urgent numbers mean something only while their flags are set, so they are left out
    // otherwise.
    if (sv->snd_up_valid) std::printf("Last octet of outgoing URGENT data: %u\n", sv->snd_up);
    if (sv->rcv_up_valid) std::printf("Last octet of incoming URGENT data: %u\n", sv->rcv_up);
    const struct {
        const char *heading;
        Sarhandle buf;
    } buffers[] = {{"\nUnsent data buffer:", sv->snd_buf},
                   {"\nUnacknowledged data buffer (retransmission buffer):", sv->una_buf},
                   {"\nReassembly buffer:", sv->rcv_buf},
                   {"\nSocket buffer:", sv->sock_buf}};
    // With this trace label the contents of the buffers replace the summary of their sizes that
    // follows.
    if (prim_prg_odb_ltrace_active("tcp buffers")) {
        for (const auto &b : buffers) {
            std::printf("%s\n", b.heading);
            // Flushed so that the heading appears ahead of what prim_sar_buf_print writes, however
            // that output is buffered.
            std::fflush(stdout);
            prim_sar_buf_print(b.buf);
        }
        return;
    }
    // Sizes are kept in bits, hence the division by 8: 4000 bits are shown as 500 bytes.
    std::printf("\nUnsent data buffer contains %d bytes.\n", (int)(prim_sar_buf_size(sv->snd_buf) / 8));
    std::printf("Retransmission buffer contains %d bytes.\n", (int)(prim_sar_buf_size(sv->una_buf) / 8));
    std::printf("Reassembly buffer contains %d bytes.\n", (int)(prim_sar_buf_size(sv->rcv_buf) / 8));
    std::printf("Socket buffer contains %d bytes (%d complete packets).\n", (int)(prim_sar_buf_size(sv->sock_buf) / 8),
                prim_sar_rsmbuf_pk_count(sv->sock_buf));
}

/* ---- transitions ---- */

bool is_passive_open(const Sv *sv, const Tv *) { return tcp_code(sv) == TcpC_Ev_Passive_Open; }
bool is_active_open(const Sv *sv, const Tv *) { return tcp_code(sv) == TcpC_Ev_Active_Open; }
// True in LISTEN after an accepted SYN and in SYN_SENT after crossed opens. Both lead to SYN_RCVD,
// but only LISTEN still has to send its own SYN.
bool is_syn_accepted(const Sv *sv, const Tv *) { return tcp_code(sv) == TcpC_Ev_Syn_Accepted; }
bool is_send(const Sv *sv, const Tv *) { return tcp_code(sv) == TcpC_Ev_Send; }
bool is_close(const Sv *sv, const Tv *) { return tcp_code(sv) == TcpC_Ev_Close; }
bool is_ack_of_syn(const Sv *sv, const Tv *) { return tcp_code(sv) == TcpC_Ev_Ack_Of_Syn; }
bool is_passive_reset(const Sv *sv, const Tv *) { return tcp_code(sv) == TcpC_Ev_Passive_Reset; }
bool is_fin_rcvd(const Sv *sv, const Tv *) { return tcp_code(sv) == TcpC_Ev_Fin_Rcvd; }
bool is_syn_ack_rcvd(const Sv *sv, const Tv *) { return tcp_code(sv) == TcpC_Ev_Syn_Ack_Rcvd; }
// No state handler above writes this code; it comes back from the function block when the peer has
// acknowledged our FIN. The same is true of the combined code tested next.
bool is_fin_acked(const Sv *sv, const Tv *) { return tcp_code(sv) == TcpC_Ev_Fin_Acked; }
bool is_fin_rcvd_acked(const Sv *sv, const Tv *) { return tcp_code(sv) == TcpC_Ev_Fin_Rcvd_Acked; }
bool is_time_wait_expiry(const Sv *sv, const Tv *) { return tcp_code(sv) == TcpC_Ev_Time_Wait_Expiry; }

// These four adapt the function block to the signature of a transition's action. The arguments are
// unused because the functions find the connection through tcp_conn_sv().
void syn_send(Sv *, Tv *) { tcp_syn_send(0); }
void syn_ack_send(Sv *, Tv *) { tcp_syn_send(TcpC_Flag_Ack); }
void fin_schedule(Sv *, Tv *) { tcp_fin_schedule(); }
void ack_schedule(Sv *, Tv *) { tcp_ack_schedule(); }

using Tr = SimT_Fsm_Transition<Sv, Tv>;
// There is no default row, since the process is created by an OPEN and init cannot wait for
// another event.
constexpr Tr init_tr[] = {{is_passive_open, nullptr, TcpC_St_Listen}, {is_active_open, syn_send, TcpC_St_Syn_Sent}};
// The row without a guard is the default and stands last. A CLOSE goes straight to CLOSED, because
// no peer has been answered and no FIN is owed. A SEND and an active OPEN both send a SYN and turn
// the listener into the opening side.
constexpr Tr listen_tr[] = {{is_syn_accepted, syn_ack_send, TcpC_St_Syn_Rcvd},
                            {is_send, syn_send, TcpC_St_Syn_Sent},
                            {is_close, nullptr, TcpC_St_Closed},
                            {is_active_open, syn_send, TcpC_St_Syn_Sent},
                            {nullptr, nullptr, TcpC_St_Listen}};
// A CLOSE is possible before our SYN is acknowledged: the FIN is scheduled and ESTAB is skipped.
// The same happens when the ACK of our SYN brings a FIN.
constexpr Tr syn_rcvd_tr[] = {{is_ack_of_syn, nullptr, TcpC_St_Estab},
                              {is_close, fin_schedule, TcpC_St_Finwait1},
                              {is_passive_reset, nullptr, TcpC_St_Listen},
                              {is_fin_rcvd, ack_schedule, TcpC_St_Close_Wait},
                              {nullptr, nullptr, TcpC_St_Syn_Rcvd}};
// A CLOSE needs no FIN here, because the connection was never established. An ACK of our SYN leads
// to ESTAB, and a bare SYN to SYN_RCVD.
constexpr Tr syn_sent_tr[] = {{is_syn_accepted, ack_schedule, TcpC_St_Syn_Rcvd},
                              {is_syn_ack_rcvd, ack_schedule, TcpC_St_Estab},
                              {is_close, nullptr, TcpC_St_Closed},
                              {nullptr, nullptr, TcpC_St_Syn_Sent}};
constexpr Tr estab_tr[] = {{is_close, fin_schedule, TcpC_St_Finwait1},
                           {is_fin_rcvd, ack_schedule, TcpC_St_Close_Wait},
                           {nullptr, nullptr, TcpC_St_Estab}};
// Three ways out, depending on what arrived first: the peer's FIN alone leads to CLOSING, the ACK
// of ours alone to FINWAIT2, and both together directly to TIME_WAIT.
constexpr Tr finwait1_tr[] = {{is_fin_rcvd, ack_schedule, TcpC_St_Closing},
                              {is_fin_acked, nullptr, TcpC_St_Finwait2},
                              {is_fin_rcvd_acked, nullptr, TcpC_St_Time_Wait},
                              {nullptr, nullptr, TcpC_St_Finwait1}};
constexpr Tr finwait2_tr[] = {{is_fin_rcvd, ack_schedule, TcpC_St_Time_Wait}, {nullptr, nullptr, TcpC_St_Finwait2}};
constexpr Tr time_wait_tr[] = {{is_time_wait_expiry, nullptr, TcpC_St_Closed}, {nullptr, nullptr, TcpC_St_Time_Wait}};
// Both FINs have been sent in this state, so only the acknowledgement of ours is awaited.
constexpr Tr closing_tr[] = {{is_fin_acked, nullptr, TcpC_St_Time_Wait}, {nullptr, nullptr, TcpC_St_Closing}};
constexpr Tr close_wait_tr[] = {{is_close, fin_schedule, TcpC_St_Last_Ack}, {nullptr, nullptr, TcpC_St_Close_Wait}};
constexpr Tr last_ack_tr[] = {{is_fin_acked, nullptr, TcpC_St_Closed}, {nullptr, nullptr, TcpC_St_Last_Ack}};
// init is forced and passes through at once, while the others wait for an event between enter and
// exit. CLOSED has neither exit nor transitions, because its enter executive destroys the process.
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {TcpC_St_Init, "init", SimC_Fsm_Forced, init_enter, nullptr, init_tr},
    {TcpC_St_Listen, "LISTEN", SimC_Fsm_Unforced, listen_enter, listen_exit, listen_tr},
    {TcpC_St_Syn_Rcvd, "SYN_RCVD", SimC_Fsm_Unforced, syn_rcvd_enter, syn_rcvd_exit, syn_rcvd_tr},
    {TcpC_St_Syn_Sent, "SYN_SENT", SimC_Fsm_Unforced, syn_sent_enter, syn_sent_exit, syn_sent_tr},
    {TcpC_St_Estab, "ESTAB", SimC_Fsm_Unforced, estab_enter, estab_exit, estab_tr},
    {TcpC_St_Finwait1, "FINWAIT1", SimC_Fsm_Unforced, finwait1_enter, finwait1_exit, finwait1_tr},
    {TcpC_St_Finwait2, "FINWAIT2", SimC_Fsm_Unforced, finwait2_enter, finwait2_exit, finwait2_tr},
    {TcpC_St_Time_Wait, "TIME_WAIT", SimC_Fsm_Unforced, time_wait_enter, time_wait_exit, time_wait_tr},
    {TcpC_St_Closing, "CLOSING", SimC_Fsm_Unforced, closing_enter, closing_exit, closing_tr},
    {TcpC_St_Close_Wait, "CLOSE_WAIT", SimC_Fsm_Unforced, close_wait_enter, close_wait_exit, close_wait_tr},
    {TcpC_St_Last_Ack, "LAST_ACK", SimC_Fsm_Unforced, last_ack_enter, last_ack_exit, last_ack_tr},
    {TcpC_St_Closed, "CLOSED", SimC_Fsm_Unforced, closed_enter, nullptr, {}},
};

constexpr auto svars = SIM_FSM_FIELD_SVARS(TcpT_Conn_Sv, TCP_CONN_V3_FIELDS);

// terminate and release are alternatives: the first serves a connection that destroyed itself in
// CLOSED or by an abort, the second one still alive when the run ends.
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = TcpC_St_Init,
                                          .diag = tcp_conn_diag,
                                          .terminate = tcp_conn_terminate,
                                          .release = tcp_conn_release,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

// Everything above is in an unnamed namespace, so the model can be reached from elsewhere only
// through this export.
SIM_FSM_MODEL_EXPORT(tcp_conn_v3, model)
