/*
 * tcp_conn_common.cpp: what every function of a TCP connection shares: the
 * copy of the node's parameters into the record, the comparisons of
 * sequence numbers, the event analysis at the start of every exit, the
 * fatal error, warning and illegal-event reports, the status indication
 * and the tick grid of the timers (tcp_conn_v3.h).
 */
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tcp_api.h"
#include "tcp_conn_v3.h"

// Gives the other connection code its shared helpers: modulo sequence tests, loading of
// parameters, event lookup, reports and timer rounding. Apart from the timer and sequence
// arithmetic and the plain reports, the helpers work on the record that tcp_conn_sv() returns.
// tcp_ev_analyze refreshes the state name and trace flags there before it yields the event, and
// code such as the receive path reads those flags later. The event is either the one shared record
// declared here, reused for every self interrupt, or the invoker's argument memory.
TcpT_Mgr_Event event_record;

namespace {

const char *const tcp_conn_error_heading = "Error in TCP socket process (tcp_conn_v3):";
const char *const tcp_conn_warn_heading = "Warning from TCP socket process (tcp_conn_v3):";

// Half of the 32-bit number space. A forward distance below it counts as ahead; at exactly this
// distance neither number is before the other.
const TcpT_Seq tcp_seq_half = 0x80000000u;

}  // namespace

/* ---- sequence comparisons ---- */

int tcp_seq_lt(TcpT_Seq a, TcpT_Seq b) {
    // Unsigned subtraction wraps, so order survives the rollover: with a = 0xFFFFFFF0 and b =
    // 0x10, d is 0x20 and a comes first.
    const TcpT_Seq d = b - a;
    return d != 0 && d < tcp_seq_half;
}

// Equal numbers give distance 0 and pass. At a distance of exactly half the space both this and
// tcp_seq_gt answer 0, so neither can replace the negation of the other.
int tcp_seq_le(TcpT_Seq a, TcpT_Seq b) { return (TcpT_Seq)(b - a) < tcp_seq_half; }

int tcp_seq_gt(TcpT_Seq a, TcpT_Seq b) { return tcp_seq_lt(b, a); }

int tcp_seq_ge(TcpT_Seq a, TcpT_Seq b) { return tcp_seq_le(b, a); }

/* ---- parameter copy ---- */

void tcp_conn_sv_init(void) {
    TcpT_Conn_Sv *sv = tcp_conn_sv();
    // The pointer is dereferenced unchecked, so it must be set before this runs.
    const TcpT_Params *p = sv->tcp_parameter_ptr;
    sv->snd_mss = p->max_seg_size;
    sv->rcv_buff = (TcpT_Seq)p->rcv_buff_size;
    sv->rcv_buf_usage_thresh = p->rcv_buff_usage_thresh;
    sv->window_scaling_enabled = p->window_scaling_enabled;
    sv->tcp_del_ack_scheme = p->delayed_ack_scheme;
    sv->max_ack_delay = p->max_ack_delay;
    sv->sack_enabled = p->sack_enabled;
    sv->nagle_active = p->nagle_enabled;
    sv->karns_algo_enabled = p->karns_algo_enabled;
    sv->max_retrans_mode = p->max_retrans_mode;
    sv->max_connect_retrans_attempts = p->max_connect_retrans_attempts;
    sv->max_data_retrans_attempts = p->max_data_retrans_attempts;
    sv->max_connect_retrans_interval = p->max_connect_retrans_interval;
    sv->max_data_retrans_interval = p->max_data_retrans_interval;
    // Only the starting value of the timeout comes from here; its limits are the two fields below.
    sv->retrans_rto = p->initial_rto;
    sv->rto_min = p->min_rto;
    sv->rto_max = p->max_rto;
    sv->rtt_gain = p->rtt_gain;
    sv->rtt_dev_gain = p->rtt_dev_gain;
    sv->rtt_dev_coef = p->rtt_dev_coef;
    sv->timer_gran = p->timer_granularity;
    sv->persist_timeout = p->persistence_timeout;
    // Not a parameter: the receive path steps snd_nxt back when this is 1, so it has to start at
    // 0.
    sv->fin_segment_sent = 0;
}

/* ---- event analysis and reports ---- */

TcpT_Mgr_Event *tcp_ev_analyze(const char *state_name) {
    TcpT_Conn_Sv *sv = tcp_conn_sv();
    /* Every event names the state: a bounded copy, no formatting. */
    char *to = sv->tcb_ptr->state_name;
    // One byte is kept for the terminator and a longer name is cut. The sizeof bound holds only
    // while state_name is an array inside the block, not a pointer.
    const size_t n = strnlen(state_name, sizeof sv->tcb_ptr->state_name - 1);
    std::memcpy(to, state_name, n);
    to[n] = '\0';
    if (SimE_Debug) {
        // The connection's own label switches on all three traces; otherwise each depends on its
        // general label.
        const int own = prim_prg_odb_ltrace_active(sv->tcp_conn_id_str) != 0;
        sv->tcp_trace_active = own || prim_prg_odb_ltrace_active("tcp");
        sv->tcp_retransmission_trace_active = own || prim_prg_odb_ltrace_active("tcp_retransmissions");
        sv->tcp_extns_trace_active = own || prim_prg_odb_ltrace_active("tcp_extensions");
    } else {
        // Cleared on every event, so flags set earlier do not outlast debugging.
        sv->tcp_trace_active = 0;
        sv->tcp_retransmission_trace_active = 0;
        sv->tcp_extns_trace_active = 0;
    }
    if (prim_intrpt_type() == PRIMC_INTRPT_SELF) {
        // Only the code is filled in. The next self interrupt, of any connection, overwrites it,
        // so the pointer must not be kept beyond this event.
        event_record.code = prim_intrpt_code();
        return &event_record;
    }
    TcpT_Mgr_Event *ev = static_cast<TcpT_Mgr_Event *>(prim_pro_argmem_access());
    if (ev == NULL)
        tcp_conn_error("Unable to get event pointer from argument memory.",
                       "Socket process invoked without event specification.", NULL);
    return ev;
}

void tcp_ev_error(int code, const char *state_name) {
    char line[128];
    std::snprintf(line, sizeof line, "TCP connection error in state (%s) - Illegal Event (%d)", state_name, code);
    prim_prg_odb_print_major(line, (const char *)NULL);
}

void tcp_conn_error(const char *l1, const char *l2, const char *l3) {
    // The first NULL line ends the report: (x, NULL, z) prints only x.
    prim_sim_end(tcp_conn_error_heading, l1, l1 ? l2 : NULL, l1 && l2 ? l3 : NULL);
}

void tcp_conn_warn(const char *l1, const char *l2, const char *l3) {
    prim_prg_odb_print_major(tcp_conn_warn_heading, l1, l1 ? l2 : NULL, l1 && l2 ? l3 : NULL, (const char *)NULL);
}

// Answers 1 when scheduled, 0 when the ICI could not be prepared and -1 when scheduling failed;
// both failures have already been warned about.
int tcp_conn_status_ind_send(Objid target, int code, int status, const char *ici_fault, const char *sched_fault,
                             const char *second_line) {
    const TcpT_Conn_Sv *sv = tcp_conn_sv();
    Ici *ind = prim_ici_create(TcpC_Status_Ind_Ici_Format);
    if (ind == NULL || !prim_ici_attr_set(ind, TcpC_Status_Conn_Id, sv->tcb_ptr->conn_id) ||
        !prim_ici_attr_set(ind, TcpC_Status_Status, status)) {
        if (ind != NULL) prim_ici_destroy(ind);
        tcp_conn_warn(ici_fault, second_line, NULL);
        return 0;
    }
    // The scheduled interrupt takes the installed ICI. The previous one is put back straight
    // after, or the caller's later interrupts would carry this indication.
    Ici *before = prim_ici_install(ind);
    const Evhandle ev = prim_intrpt_schedule_remote(prim_sim_time(), code, target);
    prim_ici_install(before);
    if (!prim_ev_valid(ev)) {
        /* No receiver will own it. */
        prim_ici_destroy(ind);
        tcp_conn_warn(sched_fault, second_line, NULL);
        return -1;
    }
    return 1;
}

/* ---- timer grid ---- */

double Tcp_Slowtimo_Next_Timeout_Time_Obtain(double now, double timeout, double g) {
    // A granularity of -1.0 turns the grid off and gives exact times.
    if (g == -1.0) return now + timeout;
    return tcp_slowtimo_next_timer_tick_value(now, timeout, g);
}

double tcp_slowtimo_next_timer_tick_value(double now, double timeout, double g) {
    // Rounds up twice, first the start and then the expiry. With now 1.2, timeout 1.0 and g 0.5
    // the start becomes tick 3 (1.5) and the expiry tick 5 (2.5), not 2.2.
    const long long first_tick = (long long)std::ceil(now / g);
    const long long last_tick = (long long)std::ceil(((double)first_tick * g + timeout) / g);
    return (double)last_tick * g;
}

double Tcp_Slowtimo_Elapsed_Time_Obtain(double now, double start, double g) {
    if (g == -1.0) return now - start;
    return tcp_slowtimio_elapsed_timer_ticks_obtain(now, start, g) * g;
}

double tcp_slowtimio_elapsed_timer_ticks_obtain(double now, double start, double g) {
    const double c = std::ceil(start / g);
    const double f = std::floor(now / g);
    // No tick has passed since the start: start 1.2 and now 1.4 with g 0.5 give c = 3 and f = 2.
    if (c - f > 0.001) return 0.0;
    if (f == c) return 1.0;
    // Both end ticks count: start 1.2 and now 2.5 with g 0.5 give c = 3, f = 5 and 3 ticks, hence
    // 1.5 seconds.
    return (double)(long long)(f - c + 1.0);
}

double Tcp_Fasttimo_Next_Timeout_Time_Obtain(double now, double delay) {
    // Also keeps a zero delay out of the division in the tick function.
    if (delay == 0.0) return now;
    return tcp_fasttimo_next_timer_tick_value(now, delay);
}

double tcp_fasttimo_next_timer_tick_value(double now, double delay) {
    const double tick = std::ceil(now / delay) * delay;
    // A tick that falls on now would fire at once, so a full delay is used instead: with delay
    // 0.5, now 2.1 gives 2.5, and now 2.0 also gives 2.5.
    if (std::fabs(tick - now) < 0.001) return now + delay;
    return tick;
}
