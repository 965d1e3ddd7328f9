/*
 * ip_igmp_rte_grp.cpp: the IGMP version 2 router state of one group on one
 * interface of a multicast router.
 *
 * The interface's ip_igmp_rte_intf creates it on the group's first report
 * and hands it every later report, Leave Group message and group-specific
 * query for the group (in the packet slot of IP's parent memory, which it
 * shares). It tells the node's PIM-SM process of the group's first member
 * and of its last member's departure, runs the group membership timer
 * and, on the querier, the group-specific queries after a leave. When the
 * group has no members left it removes its element from the interface's
 * group list and destroys itself.
 *
 * States: INIT (forced) -> MEMBERS PRESENT; MEMBERS PRESENT and CHECKING
 * MEMBERS wait for the next event; REPORT_RECVD, LEAVE_RECVD,
 * REXMT_TIMER_EXPD and GS_QUERY_RECVD are forced.
 */
#include <cstdio>

#include "ip_igmp_support.h"
#include "ip_rte_v4.h"
#include "sim_fsm.h"

namespace {

// Per-process state, filled in by INIT's enter function except for the two event handles, which
// are set when a timer is started. Each handle has a meaning only while its flag is 1. A group
// process may wait on both timers at once, so unlike the interface process it needs two handles.
struct IpT_Igmp_Rte_Grp_Sv {
    int fsm_position;
    IpT_Ptc_Mem *ip_ptc_mem_ptr;
    PrgT_List *ip_grp_list_ptr; /* the interface's IpT_Igmp_Rte_Grp_Elem* */
    IpT_Address ip_grp_addr;
    int ip_interface;
    Prohandle own_ph;
    // The process two levels up, above the interface process; query datagrams are scheduled for
    // delivery to it.
    Prohandle ip_ph;
    int own_process_id;
    IpT_Igmp_Attributes *igmp_attrs_ptr;
    // 1 while the membership timer's event is pending. It must be cleared as soon as the event
    // fires or is cancelled, because restarting the timer cancels whatever event the flag says is
    // pending.
    int grp_timer_on;
    int grp_rexmt_timer_on;
    // Both durations are in seconds, although two of the attributes they come from are in tenths
    // of a second.
    double grp_timer_value;
    double grp_timer_star_for_querier_value;
    Evhandle grp_timer_evh;
    Evhandle grp_rexmt_timer_evh;
    Prohandle pim_sm_process_handle;
    // These handles come from the interface process, so a query sent for this group counts in the
    // same statistics as that interface's general queries.
    Stathandle locl_num_igmp_sent_bps_hndl;
    Stathandle locl_num_igmp_sent_pps_hndl;
    Stathandle locl_num_igmp_recvd_bps_hndl;
    Stathandle locl_num_igmp_recvd_pps_hndl;
};

/* The event being served and, for a group-specific query, its "max resp
 * time" (tenths of a second). */
struct IpT_Igmp_Rte_Grp_Tv {
    // Equal to IpC_Igmp_Grp_Invalid, so an event that is not recognised matches none of the
    // transition conditions.
    int code = -1;
    int max_resp_time = 0;
};

using Sv = IpT_Igmp_Rte_Grp_Sv;
using Tv = IpT_Igmp_Rte_Grp_Tv;

// Event codes of the state machine. They are a separate numbering from the timer types below: the
// retransmit timer interrupts with code 1 but becomes event 2, so the two must not be mixed.
enum {
    IpC_Igmp_Grp_Report_Recvd = 0,
    IpC_Igmp_Grp_Leave_Recvd = 1,
    IpC_Igmp_Grp_Rexmt_Timer_Expd = 2,
    IpC_Igmp_Grp_Gs_Query_Recvd = 3,
    IpC_Igmp_Grp_Timer_Expd = 4,
    IpC_Igmp_Grp_Invalid = -1
};

/* Timer types (their self-interrupt codes). */
enum { IpC_Igmp_Grp_Membership_Timer = 0, IpC_Igmp_Grp_Rexmt_Timer = 1 };

// Ends the simulation and does not return, which is why callers go on to use a pointer right after
// checking it without a return of their own.
PRIM_NORETURN void ip_igmp_rte_grp_error(const char *line1, const char *line2, const char *line3) {
    prim_sim_end("Error in IGMP Router Group Process: ", line1, line2, line3);
}

void ip_igmp_rte_grp_trace(const Sv *sv, const char *head, const char *tail) {
    ip_igmp_grp_trace(head, sv->ip_grp_addr, sv->ip_interface, tail);
}

// The line is taken as a reference to a 128-character array so that sizeof gives the array's size,
// not a pointer's. Longer text is cut off at 127 characters. The format must hold exactly one
// conversion, for a double.
void ip_igmp_rte_grp_interval_line(char (&line)[128], const char *fmt, double interval) {
    std::snprintf(line, sizeof line, fmt, interval);
}

// Runs once, inside the invocation that creates the process. The interface process has to have
// installed the attributes in module memory and passed the argument block before that.
void ip_igmp_rte_grp_sv_init(Sv *sv) {
    sv->igmp_attrs_ptr = static_cast<IpT_Igmp_Attributes *>(prim_pro_modmem_access());
    if (sv->igmp_attrs_ptr == NULL)
        ip_igmp_rte_grp_error("Pointer to IGMP Attributes is not installed in", "the module memory.", NULL);
    // The interface process frees this block as soon as the first invocation returns, so each
    // value needed later is copied and the pointer is not kept.
    const auto *arg = static_cast<const IpT_Igmp_Rte_Grp_Arg_Mem *>(prim_pro_argmem_access());
    if (arg == NULL)
        ip_igmp_rte_grp_error("No argument memory is passed by IGMP Router Interface process.",
                              "Can't set 'ip_interface', 'ip_grp_addr', 'pim_sm_process_handle'",
                              "and 'ip_grp_list_ptr' and statistic handles state variables.");
    sv->ip_grp_addr = arg->grp_addr;
    sv->ip_interface = arg->intf_index;
    sv->pim_sm_process_handle = arg->pim_sm_prohandle;
    sv->ip_grp_list_ptr = arg->grp_list_ptr;
    sv->locl_num_igmp_sent_bps_hndl = arg->sent_bps_hndl;
    sv->locl_num_igmp_sent_pps_hndl = arg->sent_pps_hndl;
    sv->locl_num_igmp_recvd_bps_hndl = arg->recvd_bps_hndl;
    sv->locl_num_igmp_recvd_pps_hndl = arg->recvd_pps_hndl;
    sv->own_ph = prim_pro_self();
    sv->own_process_id = prim_pro_id(sv->own_ph);
    sv->ip_ph = prim_pro_parent(prim_pro_parent(sv->own_ph));
    sv->ip_ptc_mem_ptr = static_cast<IpT_Ptc_Mem *>(prim_pro_parmem_access());
    sv->grp_timer_on = 0;
    sv->grp_rexmt_timer_on = 0;
    const IpT_Igmp_Attributes *attrs = sv->igmp_attrs_ptr;
    // The response interval is in tenths of a second, hence the division. With robustness 2, query
    // interval 125 and response interval 100 the group lives 2 * 125 + 10 = 260 seconds after its
    // latest report.
    sv->grp_timer_value = attrs->robustness_variable * attrs->query_interval + attrs->query_response_interval / 10.0;
    // How long the group survives a leave without a new report. An interval of 10 tenths and a
    // count of 2 give 1.0 * 2 = 2 seconds.
    sv->grp_timer_star_for_querier_value = (attrs->last_member_query_interval / 10.0) * attrs->last_member_query_count;
    /* The first report has done its work by creating the process. */
    if (sv->ip_ptc_mem_ptr != NULL && sv->ip_ptc_mem_ptr->child_pkptr != NULL) {
        prim_pk_destroy(sv->ip_ptc_mem_ptr->child_pkptr);
        // The slot is shared with the interface process and IP, so a pointer to the destroyed
        // packet must not stay in it.
        sv->ip_ptc_mem_ptr->child_pkptr = NULL;
    }
}

/* Classifies the event; the message handed over is destroyed. */
void ip_igmp_rte_grp_get_transition_code(Sv *sv, Tv *tv) {
    tv->code = IpC_Igmp_Grp_Invalid;
    int mode = -1;
    // The mode tells a message handed over by the interface process from an interrupt of this
    // process's own timers.
    prim_pro_invoker(sv->own_ph, &mode);
    if (mode != PRIMC_PRO_INVOKER_PROCESS) {
        // The code stays invalid here, and the exit function that called this then ends the
        // simulation.
        if (prim_intrpt_type() != PRIMC_INTRPT_SELF) return;
        if (prim_intrpt_code() == IpC_Igmp_Grp_Membership_Timer) {
            // The event has fired and can no longer be cancelled. Clearing the flag first keeps a
            // later restart or the final clean-up from cancelling a spent handle.
            sv->grp_timer_on = 0;
            tv->code = IpC_Igmp_Grp_Timer_Expd;
        } else if (prim_intrpt_code() == IpC_Igmp_Grp_Rexmt_Timer) {
            sv->grp_rexmt_timer_on = 0;
            tv->code = IpC_Igmp_Grp_Rexmt_Timer_Expd;
        }
        return;
    }
    // Taking the message out of the slot makes this process its owner; it is destroyed at the end
    // of this function whatever its type.
    Packet *msg = sv->ip_ptc_mem_ptr->child_pkptr;
    sv->ip_ptc_mem_ptr->child_pkptr = NULL;
    if (msg == NULL) return;
    int grp_specific = 0;
    const int type = ip_igmp_get_igmp_msg_type(msg, &grp_specific);
    if (type == IpC_Igmp_V2_Membership_Report) {
        tv->code = IpC_Igmp_Grp_Report_Recvd;
    } else if (type == IpC_Igmp_Leave_Group) {
        tv->code = IpC_Igmp_Grp_Leave_Recvd;
    } else if (type == IpC_Igmp_Membership_Query && grp_specific) {
        // A general query does not get here with a valid code: it would leave the code invalid and
        // end the run. The interface process keeps general queries to itself.
        tv->code = IpC_Igmp_Grp_Gs_Query_Recvd;
        // The value has to be copied now, since the message is gone by the time GS_QUERY_RECVD
        // computes the new timer from it.
        prim_pk_nfd_access(msg, IpC_Igmp_Max_Resp_Time_Field, &tv->max_resp_time);
    }
    prim_pk_destroy(msg);
}

// Schedules a self-interrupt the given number of seconds from now, with the timer type as its
// code. It does not cancel an earlier event of that type: the caller must make sure none is
// pending, or its handle would be overwritten and the old event would still fire.
void ip_igmp_rte_grp_start_timer(Sv *sv, int type, double interval) {
    const Evhandle evh = prim_intrpt_schedule_self(prim_sim_time() + interval, type);
    if (type == IpC_Igmp_Grp_Membership_Timer) {
        sv->grp_timer_evh = evh;
        sv->grp_timer_on = 1;
    } else {
        sv->grp_rexmt_timer_evh = evh;
        sv->grp_rexmt_timer_on = 1;
    }
}

// Replaces the remaining time instead of adding to it, and also works when the timer is not
// running.
void ip_igmp_rte_grp_restart_grp_timer(Sv *sv, double interval) {
    if (sv->grp_timer_on) prim_ev_cancel(sv->grp_timer_evh);
    sv->grp_timer_on = 0;
    ip_igmp_rte_grp_start_timer(sv, IpC_Igmp_Grp_Membership_Timer, interval);
}

/* The scheduled hand-over of one datagram to IP (code: the interface). */
void ip_igmp_rte_grp_ip_process_invoke(void *handover, int) { ip_igmp_ip_handover_run(handover); }

// Sends the query to the group's own address, which is also the group named in the message. The
// maximum response time goes out in tenths of a second, as the attribute holds it, with any
// fraction dropped by the cast. Delivery to IP is scheduled, not made by a direct call from here.
void ip_igmp_rte_grp_send_gs_query_msg(const Sv *sv) {
    Packet *msg = ip_igmp_create_igmp_msg(IpC_Igmp_Membership_Query,
                                          (int)sv->igmp_attrs_ptr->last_member_query_interval, sv->ip_grp_addr);
    ip_igmp_msg_stat_record(sv->locl_num_igmp_sent_bps_hndl, sv->locl_num_igmp_sent_pps_hndl, msg);
    ip_igmp_ip_handover_schedule(ip_igmp_rte_grp_ip_process_invoke, ip_igmp_create_ipdgram(msg, sv->ip_grp_addr),
                                 sv->ip_interface, sv->own_process_id, sv->ip_ph, sv->ip_ptc_mem_ptr);
}

// Tells PIM-SM of a join or a leave for this group on this interface. The call invokes the PIM-SM
// process directly, so it runs before the next step here.
void ip_igmp_rte_grp_notify_router(const Sv *sv, int request) {
    IpT_Igmp_Rte_Pim_Sm_Arg_Mem *note = ip_igmp_rte_pim_sm_arg_mem_alloc();
    note->request = request;
    note->grp_addr = sv->ip_grp_addr;
    note->intf_index = sv->ip_interface;
    prim_pro_invoke(sv->pim_sm_process_handle, note);
}

// Cancels just the retransmit timer. The membership timer is not running on either path to this
// point: it has just expired, or efficiency mode is on and it was not started.
void ip_igmp_rte_grp_destroy_self(Sv *sv) {
    if (sv->grp_rexmt_timer_on) prim_ev_cancel(sv->grp_rexmt_timer_evh);
    sv->grp_rexmt_timer_on = 0;
    prim_pro_destroy(sv->own_ph);
}

/* The group has no member left: PIM-SM is told, the element goes and the
 * process destroys itself (no transition follows). */
void ip_igmp_rte_grp_end(Sv *sv, const char *reason) {
    if (ip_igmp_trace_active()) ip_igmp_rte_grp_trace(sv, "Group Membership timer has expired for: ", reason);
    ip_igmp_rte_grp_notify_router(sv, IpC_Igmp_Pim_Sm_Leave);
    // Without this the interface process would find the element on the next report and invoke a
    // destroyed process. With it gone, that report creates a new group process.
    ip_igmp_rte_delete_grp_elem(sv->ip_grp_list_ptr, sv->ip_grp_addr);
    ip_igmp_rte_grp_destroy_self(sv);
}

void init_enter(Sv *sv, Tv *) { ip_igmp_rte_grp_sv_init(sv); }

// INIT is forced, so this runs in the same invocation as its enter function. The first report is
// therefore dealt with here and does not pass through REPORT_RECVD, which is why the join is
// announced and the membership timer started in this place.
void init_exit(Sv *sv, Tv *) {
    const int trace = ip_igmp_trace_active();
    if (trace)
        ip_igmp_rte_grp_trace(sv, "Received an IGMP Membership Report message for: ",
                              "A local host has joined the above group. Notifying PIM-SM router process.");
    ip_igmp_rte_grp_notify_router(sv, IpC_Igmp_Pim_Sm_Join);
    // In efficiency mode membership does not age: no membership timer runs, and a leave ends the
    // group at once.
    if (sv->igmp_attrs_ptr->efficiency_flag != 0) return;
    ip_igmp_rte_grp_start_timer(sv, IpC_Igmp_Grp_Membership_Timer, sv->grp_timer_value);
    if (trace) {
        char line[128];
        ip_igmp_rte_grp_interval_line(line, "Starting the Group Membership timer with value, %f for the above group.",
                                      sv->grp_timer_value);
        prim_prg_odb_print_minor(line, (const char *)NULL);
    }
}

// Runs when an event arrives in MEMBERS PRESENT, before the transition is chosen. When it ends the
// group, the process has already asked for its own destruction on return.
void members_present_exit(Sv *sv, Tv *tv) {
    ip_igmp_rte_grp_get_transition_code(sv, tv);
    if (tv->code == IpC_Igmp_Grp_Invalid) ip_igmp_rte_grp_error("An invalid event has occured.", NULL, NULL);
    // In efficiency mode a leave is taken as the last member's, with no group-specific query to
    // check. Otherwise a leave goes on to LEAVE_RECVD.
    if (tv->code == IpC_Igmp_Grp_Timer_Expd ||
        (tv->code == IpC_Igmp_Grp_Leave_Recvd && sv->igmp_attrs_ptr->efficiency_flag != 0))
        ip_igmp_rte_grp_end(sv, "There are no local members for the above group. Notifying PIM-SM router process.");
}

// Here the membership timer holds the shortened time set by a leave or a group-specific query, so
// its expiry means that no report arrived in that time.
void checking_members_exit(Sv *sv, Tv *tv) {
    ip_igmp_rte_grp_get_transition_code(sv, tv);
    if (tv->code == IpC_Igmp_Grp_Invalid) ip_igmp_rte_grp_error("An invalid event has occured.", NULL, NULL);
    if (tv->code == IpC_Igmp_Grp_Timer_Expd)
        ip_igmp_rte_grp_end(
            sv, "There are no more any local members for the above group. Notifying PIM-SM router process.");
}

void report_recvd_enter(Sv *sv, Tv *) {
    const int trace = ip_igmp_trace_active();
    // Stays empty in efficiency mode, where no timer is restarted; the trace below then gets NULL
    // in place of a timer line.
    char line[128] = "";
    if (sv->igmp_attrs_ptr->efficiency_flag == 0) {
        ip_igmp_rte_grp_restart_grp_timer(sv, sv->grp_timer_value);
        ip_igmp_rte_grp_interval_line(line, "Restarting the Group Membership timer with value, %f for the above group.",
                                      sv->grp_timer_value);
    }
    if (trace) ip_igmp_rte_grp_trace(sv, "Received an IGMP Membership Report message for: ", line[0] ? line : NULL);
    // The retransmit timer is running only if the report came while a leave was being checked.
    // Stopping it ends the series of queries, as the group is now known to have a member.
    if (!sv->grp_rexmt_timer_on) return;
    prim_ev_cancel(sv->grp_rexmt_timer_evh);
    sv->grp_rexmt_timer_on = 0;
    if (trace)
        prim_prg_odb_print_minor("Cancelling the Group Membership Retransmit timer for the above group.",
                                 (const char *)NULL);
}

/* One retransmission interval, then a group-specific query. */
void ip_igmp_rte_grp_rexmt_and_query(Sv *sv, int trace) {
    const double rexmt_interval = sv->igmp_attrs_ptr->last_member_query_interval / 10.0;
    // No cancel is needed first: a leave arrives here from MEMBERS PRESENT, where this timer is
    // off, and an expiry has just cleared the flag.
    ip_igmp_rte_grp_start_timer(sv, IpC_Igmp_Grp_Rexmt_Timer, rexmt_interval);
    if (trace) {
        char line[128];
        ip_igmp_rte_grp_interval_line(
            line, "Starting the Group Membership Retransmit timer with value, %f for the above group.", rexmt_interval);
        prim_prg_odb_print_minor(line, "Sending an IGMP Group-Specific Query message for the above group.",
                                 (const char *)NULL);
    }
    ip_igmp_rte_grp_send_gs_query_msg(sv);
}

// Cuts the group's remaining time to the short check period and sends the first query. With an
// interval of 10 tenths and a count of 2 the group has 2 seconds, with queries at 0 and 1 second,
// and a report in between restores the full time.
void leave_recvd_enter(Sv *sv, Tv *) {
    const int trace = ip_igmp_trace_active();
    ip_igmp_rte_grp_restart_grp_timer(sv, sv->grp_timer_star_for_querier_value);
    if (trace) {
        char line[128];
        ip_igmp_rte_grp_interval_line(line, "Restarting the Group Membership timer with value, %f for the above group.",
                                      sv->grp_timer_star_for_querier_value);
        ip_igmp_rte_grp_trace(sv, "Received an IGMP Leave Group message for: ", line);
    }
    ip_igmp_rte_grp_rexmt_and_query(sv, trace);
}

// Sends the next query but leaves the membership timer alone, so the deadline set at the leave
// stands and ends the series.
void rexmt_timer_expd_enter(Sv *sv, Tv *) {
    const int trace = ip_igmp_trace_active();
    if (trace) ip_igmp_rte_grp_trace(sv, "Group Membership Retransmit timer has expired for: ", NULL);
    ip_igmp_rte_grp_rexmt_and_query(sv, trace);
}

// Follows the check that another router, the querier, is making. Only the membership timer is
// shortened; this router sends no queries of its own for it and starts no retransmit timer.
void gs_query_recvd_enter(Sv *sv, Tv *tv) {
    if (sv->igmp_attrs_ptr->efficiency_flag != 0) {
        if (ip_igmp_trace_active())
            ip_igmp_rte_grp_trace(sv, "Received an IGMP Group-Specific Query message for: ", NULL);
        return;
    }
    // The time comes from the querier's message, the count from this router's attributes: 10
    // tenths and a count of 2 give 2 seconds.
    const double interval = (tv->max_resp_time / 10.0) * sv->igmp_attrs_ptr->last_member_query_count;
    ip_igmp_rte_grp_restart_grp_timer(sv, interval);
    if (ip_igmp_trace_active()) {
        char line[128];
        ip_igmp_rte_grp_interval_line(line, "Restarting the Group Membership timer with value, %f for the above group.",
                                      interval);
        ip_igmp_rte_grp_trace(sv, "Received an IGMP Group-Specific Query message for: ", line);
    }
}

bool code_is(const Tv *tv, int code) { return tv->code == code; }
// The conditions ignore the state variables but must take them, to fit the function type of the
// transition table.
bool is_report(const Sv *, const Tv *tv) { return code_is(tv, IpC_Igmp_Grp_Report_Recvd); }
bool is_leave(const Sv *, const Tv *tv) { return code_is(tv, IpC_Igmp_Grp_Leave_Recvd); }
bool is_gs_query(const Sv *, const Tv *tv) { return code_is(tv, IpC_Igmp_Grp_Gs_Query_Recvd); }
bool is_rexmt_timer(const Sv *, const Tv *tv) { return code_is(tv, IpC_Igmp_Grp_Rexmt_Timer_Expd); }

using Tr = SimT_Fsm_Transition<Sv, Tv>;
enum { INIT, MEMBERS_PRESENT, CHECKING_MEMBERS, REPORT_RECVD, LEAVE_RECVD, REXMT_TIMER_EXPD, GS_QUERY_RECVD };
constexpr Tr to_members_present[] = {{nullptr, nullptr, MEMBERS_PRESENT}};
constexpr Tr to_checking_members[] = {{nullptr, nullptr, CHECKING_MEMBERS}};
// Two events have no entry. A membership timer expiry has already destroyed the process in the
// exit function, and the retransmit timer is off in this state because REPORT_RECVD cancels it.
constexpr Tr members_present_tr[] = {
    {is_report, nullptr, REPORT_RECVD}, {is_leave, nullptr, LEAVE_RECVD}, {is_gs_query, nullptr, GS_QUERY_RECVD}};
/* A leave or a group-specific query while checking changes nothing (its
 * message is already destroyed). */
constexpr Tr checking_members_tr[] = {{is_rexmt_timer, nullptr, REXMT_TIMER_EXPD},
                                      {is_report, nullptr, REPORT_RECVD},
                                      {nullptr, nullptr, CHECKING_MEMBERS}};
// The rows follow the order of the enum above. The forced states do their work on entry and pass
// straight on to a waiting state.
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {INIT, "INIT", SimC_Fsm_Forced, init_enter, init_exit, to_members_present},
    {MEMBERS_PRESENT, "MEMBERS PRESENT", SimC_Fsm_Unforced, nullptr, members_present_exit, members_present_tr},
    {CHECKING_MEMBERS, "CHECKING MEMBERS", SimC_Fsm_Unforced, nullptr, checking_members_exit, checking_members_tr},
    {REPORT_RECVD, "REPORT_RECVD", SimC_Fsm_Forced, report_recvd_enter, nullptr, to_members_present},
    {LEAVE_RECVD, "LEAVE_RECVD", SimC_Fsm_Forced, leave_recvd_enter, nullptr, to_checking_members},
    {REXMT_TIMER_EXPD, "REXMT_TIMER_EXPD", SimC_Fsm_Forced, rexmt_timer_expd_enter, nullptr, to_checking_members},
    {GS_QUERY_RECVD, "GS_QUERY_RECVD", SimC_Fsm_Forced, gs_query_recvd_enter, nullptr, to_checking_members}};
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(Sv, ip_ptc_mem_ptr),
                                   SIM_FSM_SVAR(Sv, ip_grp_list_ptr),
                                   SIM_FSM_SVAR(Sv, ip_grp_addr),
                                   SIM_FSM_SVAR(Sv, ip_interface),
                                   SIM_FSM_SVAR(Sv, own_ph),
                                   SIM_FSM_SVAR(Sv, ip_ph),
                                   SIM_FSM_SVAR(Sv, own_process_id),
                                   SIM_FSM_SVAR(Sv, igmp_attrs_ptr),
                                   SIM_FSM_SVAR(Sv, grp_timer_on),
                                   SIM_FSM_SVAR(Sv, grp_rexmt_timer_on),
                                   SIM_FSM_SVAR(Sv, grp_timer_value),
                                   SIM_FSM_SVAR(Sv, grp_timer_star_for_querier_value),
                                   SIM_FSM_SVAR(Sv, pim_sm_process_handle)};
// No release function is given: the group list and the attributes this process points to are
// released by the interface process.
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states, .initial_state = INIT, .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

// The interface process creates this process by the name "ip_igmp_rte_grp", so the two must be
// changed together.
SIM_FSM_MODEL_EXPORT(ip_igmp_rte_grp, model)
