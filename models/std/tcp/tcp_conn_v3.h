/*
 * tcp_conn_v3.h: the TCP connection process tcp_conn_v3 and its function
 * block: the connection's state-variable record, the event codes through
 * which its functions report to the state machine, and every function of
 * the block.
 *
 * Sources: tcp_conn_v3.cpp (the process model), tcp_conn_common.cpp (the
 * parameter copy, sequence comparisons, event analysis, reports and timer
 * grid), tcp_conn_notify.cpp (application notifications, abort and
 * statistics), tcp_seg_accept.cpp (segment acceptance), tcp_conn_send.cpp
 * (the send path and the retransmission timer), tcp_conn_timers.cpp (the
 * persist and delayed-ACK timers, SYN, FIN and window scaling),
 * tcp_conn_receive.cpp (the receive path and delivery to the application),
 * tcp_conn_ack.cpp (acknowledgements and congestion control) and
 * tcp_conn_sack.cpp (selective acknowledgement).
 *
 * Every connection is one tcp_conn_v3 process created and driven by the
 * node's tcp_manager_v3 (tcp_manager_v3.h). The functions of the block
 * take no record: they work on the record of the running connection,
 * reached through the kernel's current-state pointer SimI_Mod_State_Ptr,
 * which the kernel also sets for a call scheduled by the connection.
 */
#ifndef TCP_CONN_V3_H
#define TCP_CONN_V3_H

#include <sim_kernel.h>

#include "ip_addr_v4.h"
#include "llm_support.h"
#include "sim_fsm.h"
#include "tcp_manager_v3.h"
#include "tcp_seg_sup.h"

/* Sequence numbers, acknowledgement numbers, windows and octet counts. */
typedef unsigned int TcpT_Seq;

/* Event codes of TcpT_Mgr_Event as the connection reads and rewrites them
 * (1 to 7 are the manager's, TcpC_Ev_* of tcp_manager_v3.h). */
#define TcpC_Ev_Syn_Refused 0
#define TcpC_Ev_Syn_Accepted 8      /* SYN accepted in LISTEN; SYN without ACK of ours in SYN_SENT */
#define TcpC_Ev_Syn_Ack_Rcvd 9      /* SYN with the ACK of our SYN in SYN_SENT */
#define TcpC_Ev_Ack_Of_Syn 10       /* the ACK of our SYN in SYN_RCVD */
#define TcpC_Ev_Fin_Rcvd 11         /* the peer's FIN reached in sequence */
#define TcpC_Ev_Fin_Acked 12        /* our FIN acknowledged */
#define TcpC_Ev_Fin_Rcvd_Acked 13   /* both at once */
#define TcpC_Ev_Time_Wait_Expiry 17 /* the TIME-WAIT self interrupt */
#define TcpC_Ev_Passive_Reset 18    /* RST in SYN_RCVD of a passive connection */
#define TcpC_Ev_Reset 19            /* RST, or a SYN where none may come, when synchronized */

/* The TIME-WAIT wait, seconds. */
#define TcpC_Time_Wait_Duration 10.0

/* Largest receive buffers: without window scaling, and with it. */
#define TcpC_Max_Rcv_Buff 65535u
#define TcpC_Max_Scaled_Rcv_Buff 1073725440u

/* Slow-start thresholds at start-up. */
#define TcpC_Ssthresh_Start 65536u
#define TcpC_Ssthresh_Scaled_Start 1073725440u

/* No transmission being retransmitted (transmission_start_time). */
#define TcpC_No_Transmission_Time 1e100

/* Size of the two label texts of the record. */
#define TcpC_Label_Size 32

/* A record of the segment reordering list: an out-of-order segment's first
 * data octet, its payload (owned by the record) and its PSH. */
typedef struct TcpT_Seg_Record {
    TcpT_Seq seq;
    Packet *data;
    int push;
} TcpT_Seg_Record;

/* Pool names of the selective-acknowledgement records, and the objects per
 * pool block. */
#define TcpC_Scoreboard_Entry_Pool "Scoreboard Entry"
#define TcpC_Sackblock_Pool "Sackblock"
#define TcpC_Sack_Pool_Block 32

/* A block of sequence space [start, end): a block of the SACK list, or a
 * hole to retransmit. */
typedef struct TcpT_Sackblock {
    TcpT_Seq start;
    TcpT_Seq end;
} TcpT_Sackblock;

/* A block the peer reported holding, [start, end). The hole before it runs
 * from the previous entry's end (snd_una for the first) to start; of that
 * hole, [retran_end, start) has not been retransmitted yet. */
typedef struct TcpT_Scoreboard_Entry {
    TcpT_Seq start;
    TcpT_Seq end;
    TcpT_Seq retran_end;
} TcpT_Scoreboard_Entry;

/* The sender's record of the blocks the peer holds above snd_una. The
 * connection is in SACK recovery while snd_una lies before recovery_end;
 * last_retran is where the last retransmitted hole ended; more_retran is 1
 * while holes remain to be resent. */
typedef struct TcpT_Scoreboard {
    TcpT_Seq recovery_end;
    TcpT_Seq last_retran;
    int more_retran;
    PrgT_List *entries; /* TcpT_Scoreboard_Entry, ascending, not overlapping */
} TcpT_Scoreboard;

/* The receiver's out-of-order blocks, most recent first, neither
 * overlapping nor touching. */
typedef struct TcpT_Sacklist {
    PrgT_List *blocks; /* TcpT_Sackblock */
} TcpT_Sacklist;

/* The connection's state-variable record: the position word, then the
 * fields of TCP_CONN_V3_FIELDS in the list's order, each a named variable
 * of tcp_conn_v3 (tcp_conn_v3_svar). The record starts zero-filled. */
#define TCP_CONN_V3_FIELDS(F)                                                                  \
    F(TcpT_Conn_Block *, tcb_ptr)                                                              \
    F(TcpT_Params *, tcp_parameter_ptr)                                                        \
    F(TcpT_Mgr_Event *, ev_ptr)                                                                \
    F(Evhandle, ack_evh)                                                                       \
    F(Evhandle, retrans_evh)                                                                   \
    F(Evhandle, persist_evh)                                                                   \
    F(Evhandle, time_wait_evh)                                                                 \
    F(Sarhandle, snd_buf)        /* kind 0: data not yet sent */                               \
    F(Sarhandle, una_buf)        /* kind 1: sent, not yet acknowledged */                      \
    F(Sarhandle, rcv_buf)        /* kind 1: received, being put in order */                    \
    F(Sarhandle, sock_buf)       /* kind 2: ready for the application */                       \
    F(PrgT_List *, rcv_rec_list) /* TcpT_Seg_Record, ascending by seq */                       \
    F(int, snd_mss)                                                                            \
    F(Ici *, net_ici_ptr) /* "ip_encap_req_v4" */                                              \
    F(double, rcv_buf_usage_thresh)                                                            \
    F(int, sess_svr_id)                                                                        \
    F(int, tcp_conn_info_reg)                                                                  \
    F(LlmT_Lan_Handle *, my_lanhandle)                                                         \
    F(int, sess_wkstn_id)                                                                      \
    F(double, retrans_rtt)                                                                     \
    F(double, retrans_rtt_dev)                                                                 \
    F(double, rtt_gain)                                                                        \
    F(double, rtt_dev_gain)                                                                    \
    F(double, rtt_dev_coef)                                                                    \
    F(int, rtt_active)                                                                         \
    F(double, rtt_base_time)                                                                   \
    F(TcpT_Seq, rtt_seq)                                                                       \
    F(double, rto_min)                                                                         \
    F(double, rto_max)                                                                         \
    F(double, retrans_rto)                                                                     \
    F(double, retrans_backoff)                                                                 \
    F(double, current_rto)                                                                     \
    F(TcpT_Seq, snd_una)                                                                       \
    F(TcpT_Seq, snd_max)                                                                       \
    F(TcpT_Seq, snd_nxt)                                                                       \
    F(TcpT_Seq, snd_wnd)                                                                       \
    F(TcpT_Seq, snd_up)                                                                        \
    F(TcpT_Seq, snd_wl1)                                                                       \
    F(TcpT_Seq, snd_wl2)                                                                       \
    F(TcpT_Seq, iss)                                                                           \
    F(TcpT_Seq, snd_fin_seq)                                                                   \
    F(int, snd_fin_valid)                                                                      \
    F(int, snd_up_valid)                                                                       \
    F(TcpT_Seq, rcv_nxt)                                                                       \
    F(TcpT_Seq, rcv_up)                                                                        \
    F(TcpT_Seq, irs)                                                                           \
    F(TcpT_Seq, rcv_fin_seq)                                                                   \
    F(int, rcv_fin_valid)                                                                      \
    F(int, rcv_up_valid)                                                                       \
    F(TcpT_Seq, rcv_buf_seq)                                                                   \
    F(TcpT_Seq, seg_seq)                                                                       \
    F(TcpT_Seq, seg_ack)                                                                       \
    F(TcpT_Seq, seg_len)                                                                       \
    F(TcpT_Seq, rcv_buff)                                                                      \
    F(TcpT_Seq, rcv_wnd)                                                                       \
    F(TcpT_Seq, rcv_wnd_last)                                                                  \
    F(TcpT_Seq, cwnd)                                                                          \
    F(TcpT_Seq, ssthresh)                                                                      \
    F(int, tcp_trace_active)                                                                   \
    F(int, tcp_retransmission_trace_active)                                                    \
    F(int, tcp_extns_trace_active)                                                             \
    F(int, nagle_active)                                                                       \
    F(int, end_to_end_meas)                                                                    \
    F(double, max_ack_delay)                                                                   \
    F(double, timer_gran)                                                                      \
    F(double, persist_timeout)                                                                 \
    F(int, karns_algo_enabled)                                                                 \
    F(TcpT_Seq, max_retrans_seq)                                                               \
    F(int, syn_rcvd)                                                                           \
    F(int, conn_estab)                                                                         \
    F(int, num_pks_req)                                                                        \
    F(double, last_snd_time)                                                                   \
    F(int, dup_una_buf_init)                                                                   \
    F(int, create_dup_una_buf)                                                                 \
    F(Sarhandle, dup_una_buf)                                                                  \
    F(int, passive)                                                                            \
    F(IpT_Address, passive_rem_addr)                                                           \
    F(int, passive_rem_port)                                                                   \
    F(int, tcp_app_notified)                                                                   \
    F(Stathandle, packet_thru_handle)                                                          \
    F(Stathandle, byte_thru_handle)                                                            \
    F(Stathandle, packet_sec_thru_handle)                                                      \
    F(Stathandle, byte_sec_thru_handle)                                                        \
    F(Stathandle, tcp_delay_handle)                                                            \
    F(Stathandle, tcp_global_delay_handle)                                                     \
    F(Stathandle, tcp_ete_delay_handle)                                                        \
    F(Stathandle, tcp_rcv_seg_seq_no_handle)                                                   \
    F(Stathandle, tcp_rcv_seg_ack_no_handle)                                                   \
    F(Stathandle, tcp_sent_seg_seq_no_handle)                                                  \
    F(Stathandle, tcp_sent_seg_ack_no_handle)                                                  \
    F(Stathandle, tcp_cwnd_size_handle)                                                        \
    F(Stathandle, tcp_mean_seg_rtt_handle)                                                     \
    F(Stathandle, tcp_mean_seg_rtt_dev_handle)                                                 \
    F(Stathandle, tcp_thruput_byte)                                                            \
    F(Stathandle, tcp_thruput_byte_sec)                                                        \
    F(Stathandle, tcp_thruput_packets)                                                         \
    F(Stathandle, tcp_thruput_packets_sec)                                                     \
    F(Stathandle, tcp_remote_rcv_win)                                                          \
    F(Stathandle, tcp_rto_handle)                                                              \
    F(int, tcp_del_ack_scheme)                                                                 \
    F(int, tcp_segments_rcvd_without_sending_ack)                                              \
    F(int, wnd_scale_sent)                                                                     \
    F(int, wnd_scale_rcvd)                                                                     \
    F(int, snd_scale)                                                                          \
    F(int, rcv_scale)                                                                          \
    F(int, requested_snd_scale)                                                                \
    F(int, requested_rcv_scale)                                                                \
    F(int, window_scaling_enabled)                                                             \
    F(int, tcp_flavor) /* 0 neither, 1 fast retransmit, 2 fast retransmit and fast recovery */ \
    F(int, dup_ack_cnt)                                                                        \
    F(int, sack_enabled)                                                                       \
    F(int, sack_permit_rcvd)                                                                   \
    F(int, sack_permit_sent)                                                                   \
    F(TcpT_Scoreboard *, scoreboard_ptr)                                                       \
    F(TcpT_Sacklist *, sacklist_ptr)                                                           \
    F(int, pipe)                                                                               \
    F(int, fast_retransmit_occurring)                                                          \
    F(Pmohandle, scoreboard_entry_pmh)                                                         \
    F(Pmohandle, sackblock_pmh)                                                                \
    F(int, tcp_scoreboard_and_sacklist_ptr_valid)                                              \
    F(char[TcpC_Label_Size], tcp_conn_id_str)                                                  \
    F(char[TcpC_Label_Size], tcp_local_key_str)                                                \
    F(int, max_retrans_mode)                                                                   \
    F(int, max_connect_retrans_attempts)                                                       \
    F(double, max_connect_retrans_interval)                                                    \
    F(int, max_data_retrans_attempts)                                                          \
    F(double, max_data_retrans_interval)                                                       \
    F(int, max_retrans_attempts)                                                               \
    F(double, max_retrans_interval)                                                            \
    F(Evhandle, max_retrans_evh)                                                               \
    F(int, num_retrans_attempts)                                                               \
    F(double, transmission_start_time)                                                         \
    F(int, close_indicated_to_app)                                                             \
    F(int, local_dt_key)                                                                       \
    F(int, fin_segment_sent)
typedef struct TcpT_Conn_Sv {
    int fsm_position; /* the process frame's position word */
    SIM_FSM_DECLARE_FIELDS(TCP_CONN_V3_FIELDS)
} TcpT_Conn_Sv;

/* The event record of every self interrupt of every connection: only its
 * code is set, to the interrupt's code, and it is read only during that
 * invocation. */
extern TcpT_Mgr_Event event_record;

/* The running connection's record. */
static inline TcpT_Conn_Sv *tcp_conn_sv(void) { return static_cast<TcpT_Conn_Sv *>(SimI_Mod_State_Ptr); }

/* ---- record and common operations (tcp_conn_common.cpp) ---- */

/* Comparisons modulo 2^32: 1 or 0. Numbers 2^31 apart compare neither
 * way. */
int tcp_seq_lt(TcpT_Seq a, TcpT_Seq b);
int tcp_seq_le(TcpT_Seq a, TcpT_Seq b);
int tcp_seq_gt(TcpT_Seq a, TcpT_Seq b);
int tcp_seq_ge(TcpT_Seq a, TcpT_Seq b);

/* Copies the node's parameters (tcp_parameter_ptr, borrowed) into the
 * record and clears fin_segment_sent. */
void tcp_conn_sv_init(void);

/* Writes state_name into the TCB, recomputes the three trace flags and
 * returns the event record: event_record with the interrupt's code on a
 * self interrupt, otherwise the argument memory (none is fatal). */
TcpT_Mgr_Event *tcp_ev_analyze(const char *state_name);

/* Debugger paragraph for an event a state does not handle. */
void tcp_ev_error(int code, const char *state_name);

/* Ends the simulation with the process heading and up to three lines (the
 * list ends at the first NULL). */
PRIM_NORETURN void tcp_conn_error(const char *l1, const char *l2, const char *l3);

/* Debugger warning with the process heading and up to three lines. */
void tcp_conn_warn(const char *l1, const char *l2, const char *l3);

/* The tick grid of the TCP timers (g: "Timer Granularity", -1 none). */
double Tcp_Slowtimo_Next_Timeout_Time_Obtain(double now, double timeout, double g);
double Tcp_Slowtimo_Elapsed_Time_Obtain(double now, double start, double g);
double Tcp_Fasttimo_Next_Timeout_Time_Obtain(double now, double delay);
double tcp_slowtimo_next_timer_tick_value(double now, double timeout, double g);
double tcp_slowtimio_elapsed_timer_ticks_obtain(double now, double start, double g);
double tcp_fasttimo_next_timer_tick_value(double now, double delay);

/* Sends a "tcp_status_ind" ("conn_id" of the TCB, status) as a remote
 * interrupt with code at target, scheduled now. Answers 1 when scheduled;
 * 0 when the ICI could not be made or filled (ici_fault is warned with
 * second_line); -1 when the interrupt could not be scheduled (sched_fault
 * is warned with second_line). The receiver owns the ICI. */
int tcp_conn_status_ind_send(Objid target, int code, int status, const char *ici_fault, const char *sched_fault,
                             const char *second_line);

/* ---- segment acceptance (tcp_seg_accept.cpp) ---- */

/* The tests of a segment in a synchronized state, on ev_ptr's segment:
 * 1 passes (for tcp_fin_check: carries FIN), 0 stops. tcp_seq_check sets
 * seg_seq and seg_len; the RST and SYN tests set the code to 19. */
int tcp_seq_check(void);
int tcp_rst_check(void);
int tcp_syn_check(void);
int tcp_fin_check(void);

/* ---- acknowledgement processing and congestion control (tcp_conn_ack.cpp) ---- */

/* The ACK test of ev_ptr's segment: 1 goes on with the segment's data, 0
 * stops (the caller drops the segment). May set the event code to 12 (our
 * FIN acknowledged). */
int tcp_ack_check(void);
/* Resends snd_una's segment (or the first hole in SACK recovery) after the
 * third duplicate acknowledgement; window: the one it advertised, octets. */
void tcp_fast_retrans(TcpT_Seq window);
/* snd_wl1, snd_wl2 and snd_wnd (window shifted left by snd_scale). */
void tcp_send_window_update(TcpT_Seq wl1, TcpT_Seq wl2, TcpT_Seq window);

/* ---- send path and retransmission ---- */

/* Consumes packet. */
void tcp_command_send(Packet *packet, int flags);
/* Consumes data (NULL: none). */
void tcp_seg_send(Packet *data, TcpT_Seq seq, int flags);
void tcp_snd_data_process(void);
void tcp_snd_buf_process(void);
void tcp_una_buf_process(void);
TcpT_Seq tcp_snd_data_size(void);
TcpT_Seq tcp_snd_total_data_size(void);
void tcp_retrans_timeout_check_and_schedule(void);
void tcp_timeout_retrans(void *arg, int code);
void tcp_conn_retrans_timeout_schedule(double expiry);
void tcp_connection_on_max_retrans_reset(void *arg, int code);
/* Writes a per-connection statistic (connections with ids below 32 have
 * them). */
void tcp_conn_stat_write(Stathandle stat, double value);
/* Schedules tcp_timeout_retrans on the tick grid one current_rto from now
 * into retrans_evh, without the limit test; when that fails, warns with
 * fault_second_line. */
Evhandle tcp_retrans_timer_start(const char *fault_second_line);

/* ---- receive path (tcp_conn_receive.cpp) ---- */

/* Takes the data of an accepted segment (seg_seq and seg_len set) into the
 * receive buffers; flags are its TcpC_Flag_* bits. Borrows segment (its
 * data is taken out). Sets the code to 11, or 13 after 12, when the peer's
 * FIN is reached. */
void tcp_seg_receive(Packet *segment, int flags);
/* The RECEIVE command: the application takes count more packets. */
void tcp_command_receive(int count);
/* Delivers the complete packets the application waits for (and urgent
 * data) and recomputes the receive window. */
void tcp_rcv_buf_process(void);

/* ---- acknowledgement and persist timers, SYN and FIN ---- */

void tcp_timeout_persist(void *arg, int code);
void tcp_timeout_delay_ack(void *arg, int code);
void tcp_ack_schedule(void);
void tcp_seg_and_timer_based_ack_schedule(void);
void tcp_clock_based_ack_schedule(void);
void tcp_syn_send(int flags);
void tcp_fin_schedule(void);
void tcp_fin_send(void);
/* Borrows segment. */
void tcp_window_scale_option_process(Packet *segment);
void tcp_window_scaling_initialize(void);

/* ---- selective acknowledgement (tcp_conn_sack.cpp) ---- */

/* SACK is in use: this side offered it and the peer's SYN carried it. */
int tcp_sack_in_use(void);
/* SACK is in use, the scoreboard exists and snd_una lies before its
 * recovery_end. */
int tcp_sack_recovery_active(void);
/* Creates the scoreboard and the SACK list when SACK is in use. */
void tcp_sack_initialize(void);
/* Frees both structures with their blocks (again: nothing). */
void tcp_sack_memory_free(void);
/* Puts the first blocks (at most 4) of the SACK list into the segment's
 * "SACK Option" and grows the segment by 64 bits a block. */
void tcp_sackoption_set(Packet *segment);
void tcp_sacklist_print(void);
void tcp_scoreboard_print(void);
/* Takes the segment's option record out of it (the caller's) or NULL. */
TcpT_Sack_Option *tcp_sackoption_get(Packet *segment);
/* Enters the option's blocks into the scoreboard; consumes option. */
void tcp_scoreboard_update_sack(TcpT_Sack_Option *option);
void tcp_scoreboard_update_newack(TcpT_Seq ack);
void tcp_scoreboard_clear(void);
/* The next hole to resend, at most amount octets (a "Sackblock" record the
 * caller frees), or NULL. */
TcpT_Sackblock *tcp_scoreboard_find_retransmission(int amount);
void tcp_sacklist_update_block(TcpT_Seq start, TcpT_Seq end);
void tcp_sacklist_update_newack(TcpT_Seq rcv_nxt);
void tcp_sacklist_clear(void);

/* ---- notifications, abort and statistics (tcp_conn_notify.cpp) ---- */

/* Tells the application once that the connection is aborted, cancels the
 * TIME-WAIT wait and destroys the own process (carried out when the
 * invocation returns). */
void tcp_conn_abort(void);
/* Tells the application that the connection is open; sets conn_estab. */
void tcp_conn_app_notify_open(const char *state_name);
/* Offers the arriving connection to the application (forced remote
 * interrupt 5 with "tcp_open_ind") and answers its "accept status". */
int tcp_conn_app_open_indicate(void);
/* Registers the 6 node statistics and, for ids below 32, the 14
 * per-connection ones. */
void tcp_connection_statistics_register(void);
/* Annotates the per-connection statistics (ids below 32); active: 1 for an
 * active OPEN, 0 for a passive one. */
void tcp_connection_statistics_rename(int active);

#endif /* TCP_CONN_V3_H */
