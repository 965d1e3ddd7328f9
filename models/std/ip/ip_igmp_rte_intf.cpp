/*
 * ip_igmp_rte_intf.cpp: the IGMP version 2 router side of one
 * multicast-enabled IP interface of a multicast router.
 *
 * It takes part in the querier election of the interface's network (the
 * lowest interface address queries), sends general queries while it is
 * the querier, and keeps one ip_igmp_rte_grp child per group with members
 * on the interface: every report, Leave Group message and group-specific
 * query for a group goes to that group's process, created by the group's
 * first report.
 *
 * States: INIT (forced) -> QUERIER; QUERIER and NON-QUERIER wait for the
 * next event; REPORT_RECVD, LEAVE_RECVD, GS_QUERY_RECVD, TIMER_EXPD and
 * QUERY_RECVD are forced and go back to one of the two.
 */
#include <cstdio>

#include "ip_dgram_sup.h"
#include "ip_higher_layer_proto_reg.h"
#include "ip_igmp_support.h"
#include "ip_rte_v4.h"
#include "nmu_notif_log.h"
#include "nmu_text.h"
#include "sim_fsm.h"
#include "sim_library.h"

namespace {

// Per-process state, one set for each interface. The attribute record is shared through module
// memory with the other IGMP processes of the node, and the group list is shared with the
// interface's group processes, which remove their own elements from it.
struct IpT_Igmp_Rte_Intf_Sv {
    int fsm_position;
    IpT_Igmp_Attributes *igmp_attrs_ptr;
    IpT_Ptc_Mem *ip_ptc_mem_ptr;
    Prohandle own_ph;
    // The process that created this one, namely IP; it receives the scheduled query datagrams.
    Prohandle parent_ph;
    int own_process_id;
    PrgT_List *ip_grp_list_ptr; /* IpT_Igmp_Rte_Grp_Elem* */
    int ip_interface;
    // Compared with the source address of incoming queries to decide the election.
    IpT_Address ip_addr;
    // The waiting state last left: 0 for QUERIER, 1 for NON-QUERIER. REPORT_RECVD can be entered
    // from both and uses this to find its way back.
    int prev_state;
    // Startup queries still to be sent. It goes on falling below zero once they are done, and the
    // code just tests whether it is below 1.
    int initial_query_msg_count;
    // At most one of the two flags is set, because a router is either the querier and times its
    // own queries or is waiting for another querier to fall silent. That is why one event handle
    // serves both timers.
    int query_timer_on;
    int other_querier_pres_timer_on;
    Evhandle timer_evh;
    double other_querier_pres_timer_value;
    Prohandle pim_sm_process_handle;
    Stathandle locl_num_igmp_sent_bps_hndl;
    Stathandle locl_num_igmp_sent_pps_hndl;
    Stathandle locl_num_igmp_recvd_bps_hndl;
    Stathandle locl_num_igmp_recvd_pps_hndl;
};

/* The event being served: its code and the message handed on. */
struct IpT_Igmp_Rte_Intf_Tv {
    int code = -1;
    // Set for a report, a leave or an accepted group-specific query, NULL for other events.
    // Whoever handles the event owns the message and must pass it on or destroy it.
    Packet *msg = NULL;
};

using Sv = IpT_Igmp_Rte_Intf_Sv;
using Tv = IpT_Igmp_Rte_Intf_Tv;

// Event codes, numbered apart from the timer types below, although the two timer events happen to
// have the same values as their types.
enum {
    IpC_Igmp_Rte_Query_Timer_Expd = 0,
    IpC_Igmp_Rte_Other_Querier_Timer_Expd = 1,
    IpC_Igmp_Rte_Query_Recvd = 2,
    IpC_Igmp_Rte_Leave_Recvd = 3,
    IpC_Igmp_Rte_Report_Recvd = 4,
    IpC_Igmp_Rte_Gs_Query_Recvd = 5,
    IpC_Igmp_Rte_Invalid = -1
};

/* Timer types (their self-interrupt codes). */
enum { IpC_Igmp_Rte_Query_Timer = 0, IpC_Igmp_Rte_Other_Querier_Timer = 1 };

}  // namespace

/* The log handles, created once per run by the first interface process. */
#define IP_IGMP_RTE_LOG_HANDLES(X)                                                                               \
    X(ip_igmp_rte_config_warn_loghndl, PRIMC_LOG_CONFIG, "IGMP Router", "Model_Configuration_Warning", NULL, 25) \
    X(ip_igmp_rte_lowlevel_error_loghndl, PRIMC_LOG_LOWLEVEL, "IGMP Router", "Model_Internals_Error", NULL, 25)
NMU_NOTIF_LOG_HANDLES_DEFINE(IP_IGMP_RTE_LOG_HANDLES, ip_igmp_rte)

namespace {

// Closing text of both low-level log entries, passed as their last %s argument.
const char *const ip_igmp_rte_suggestion =
    "SUGGESTION(S):\n If you have made any changes to ip_igmp_rte_intf\n process model, make sure that the changes "
    "are\n "
    "correct. Otherwise, report this to Quorin\n Technical Support.\n\n";

// Ends the simulation and does not return, so callers need no return after it.
PRIM_NORETURN void ip_igmp_rte_intf_error(const char *line1, const char *line2, const char *line3) {
    prim_sim_end("Error in IGMP Router Interface Process: ", line1, line2, line3);
}

void ip_igmp_rte_log_handles_init(void) { ip_igmp_rte_log_handles_create(); }

// Reports a leave or query for a group with no process. It writes the entry and returns; the
// caller destroys the message and the run goes on.
void ip_igmp_rte_log_found_no_grp_info(IpT_Address grp_addr) {
    char text[IpC_Address_Text_Size];
    ip_address_print(NMU_TEXT_BUF(text), grp_addr);
    prim_prg_log_entry_write(ip_igmp_rte_lowlevel_error_loghndl,
                             "ERROR(S):\n Received a Group-Specific Query or Leave\n message for the group address, "
                             "%s.\n But, no information about this group exists\n in the IP group list maintained by "
                             "this model.\n\nACTION(S):\n Ignoring this Group-Specific Query or Leave\n message.\n\n%s",
                             text, ip_igmp_rte_suggestion);
}

// Reports a group-specific query from a router that should have lost the election to this one. The
// caller then drops the message.
void ip_igmp_rte_log_higher_querier(IpT_Address src_addr) {
    char text[IpC_Address_Text_Size];
    ip_address_print(NMU_TEXT_BUF(text), src_addr);
    prim_prg_log_entry_write(ip_igmp_rte_lowlevel_error_loghndl,
                             "ERROR(S):\n A Group-Specific Query message is received from\n a router, whose IP "
                             "address, %s is higher\n than this router's address.\n\nACTION(S):\n Ignoring this "
                             "Group-Specific Query message.\n\n%s",
                             text, ip_igmp_rte_suggestion);
}

/* A trace that ends in "on: ": the lines, then the one naming the
 * interface. */
void ip_igmp_rte_intf_trace(const Sv *sv, const char *line1, const char *line2) {
    char intf_line[64];
    std::snprintf(intf_line, sizeof intf_line, "IP interface\t\t:\t\t%d.", sv->ip_interface);
    // The line list ends at the first NULL, so passing an absent line2 through would cut off the
    // interface line after it. The end marker is cast because a plain NULL may not be passed as a
    // pointer in a variable argument list.
    if (line2 != NULL)
        prim_prg_odb_print_major(line1, line2, intf_line, (const char *)NULL);
    else
        prim_prg_odb_print_major(line1, intf_line, (const char *)NULL);
}

/* A trace with one interval (%f) that names the interface. */
void ip_igmp_rte_intf_interval_trace(const Sv *sv, const char *fmt, double interval) {
    // The format must hold exactly one conversion, for a double; text beyond 127 characters is cut
    // off.
    char line[128];
    std::snprintf(line, sizeof line, fmt, interval);
    ip_igmp_rte_intf_trace(sv, line, NULL);
}

// Sets up the state from three sources: the attributes in module memory, the argument block from
// IP and the parent memory. The group list and statistics made here are later passed to each group
// process.
void ip_igmp_rte_intf_sv_init(Sv *sv) {
    // Must come first, since reading the attributes below already needs the configuration warning
    // handle.
    ip_igmp_rte_log_handles_init();
    sv->igmp_attrs_ptr = static_cast<IpT_Igmp_Attributes *>(prim_pro_modmem_access());
    // The first interface process to run in the node finds the module memory empty. It reads the
    // attributes, installs them for the others and registers IGMP with IP, so both steps are done
    // once and not once per interface. Group processes rely on the attributes being there.
    if (sv->igmp_attrs_ptr == NULL) {
        sv->igmp_attrs_ptr = ip_igmp_read_attributes(prim_id_self(), ip_igmp_rte_config_warn_loghndl);
        prim_pro_modmem_install(sv->igmp_attrs_ptr);
        int proto = IpC_Igmp_Protocol;
        Ip_Higher_Layer_Protocol_Register("igmp", &proto);
    }
    const auto *arg = static_cast<const IpT_Igmp_Rte_Intf_Arg_Mem *>(prim_pro_argmem_access());
    if (arg == NULL)
        ip_igmp_rte_intf_error("No argument memory is passed by IP process.",
                               "Can't set 'ip_interface', 'ip_addr', and", "'pim_sm_process_handle' state variables.");
    sv->ip_interface = arg->intf_index;
    sv->ip_addr = arg->intf_addr;
    sv->pim_sm_process_handle = arg->pim_sm_prohandle;
    sv->own_ph = prim_pro_self();
    sv->own_process_id = prim_pro_id(sv->own_ph);
    sv->parent_ph = prim_pro_parent(sv->own_ph);
    const IpT_Igmp_Attributes *attrs = sv->igmp_attrs_ptr;
    // Counts the query sent on leaving INIT as well: a count of 2 means that one and one more.
    sv->initial_query_msg_count = attrs->startup_query_count;
    // Robustness times the query interval plus half the response interval, which is in tenths of a
    // second. With 2, 125 and 100 this is 2 * 125 + 0.5 * 10 = 255 seconds.
    sv->other_querier_pres_timer_value =
        attrs->robustness_variable * attrs->query_interval + (1.0 / 2.0) * (attrs->query_response_interval / 10.0);
    sv->query_timer_on = 0;
    sv->other_querier_pres_timer_on = 0;
    // IP's memory with the packet slot. IP puts datagrams in it for this process, and this process
    // puts messages in it for its group processes.
    sv->ip_ptc_mem_ptr = static_cast<IpT_Ptc_Mem *>(prim_pro_parmem_access());
    sv->ip_grp_list_ptr = prim_prg_list_create();
    sv->locl_num_igmp_sent_bps_hndl = prim_stat_reg("IGMP Router.IGMP Traffic Sent (bits/sec)", -1, PRIMC_STAT_LOCAL);
    sv->locl_num_igmp_sent_pps_hndl =
        prim_stat_reg("IGMP Router.IGMP Traffic Sent (packets/sec)", -1, PRIMC_STAT_LOCAL);
    sv->locl_num_igmp_recvd_bps_hndl =
        prim_stat_reg("IGMP Router.IGMP Traffic Received (bits/sec)", -1, PRIMC_STAT_LOCAL);
    sv->locl_num_igmp_recvd_pps_hndl =
        prim_stat_reg("IGMP Router.IGMP Traffic Received (packets/sec)", -1, PRIMC_STAT_LOCAL);
}

/* Classifies the event. The datagram IP handed over is destroyed here;
 * the message goes on (tv->msg) only for a report, a leave and an
 * acceptable group-specific query, and is destroyed otherwise. */
void ip_igmp_rte_intf_get_transition_code(Sv *sv, Tv *tv) {
    // An event left invalid is not an error here, unlike in the group process: both waiting states
    // have a last transition that discards it and stays.
    tv->code = IpC_Igmp_Rte_Invalid;
    int mode = -1;
    // Tells a datagram handed over by IP from an interrupt of one of this process's timers.
    prim_pro_invoker(sv->own_ph, &mode);
    if (mode != PRIMC_PRO_INVOKER_PROCESS) {
        if (prim_intrpt_type() != PRIMC_INTRPT_SELF) return;
        if (prim_intrpt_code() == IpC_Igmp_Rte_Query_Timer) tv->code = IpC_Igmp_Rte_Query_Timer_Expd;
        if (prim_intrpt_code() == IpC_Igmp_Rte_Other_Querier_Timer) tv->code = IpC_Igmp_Rte_Other_Querier_Timer_Expd;
        return;
    }
    Packet *dgram = sv->ip_ptc_mem_ptr->child_pkptr;
    // The slot is emptied at once because the same slot is used again to pass the message on to a
    // group process.
    sv->ip_ptc_mem_ptr->child_pkptr = NULL;
    if (dgram == NULL) return;
    Packet *msg = NULL;
    // This takes the message out of the datagram, so it survives when the datagram is destroyed
    // below.
    prim_pk_nfd_get(dgram, IpC_Dgram_Data_Field, &msg);
    IpT_Dgram_Fields *fields = NULL;
    // Unlike the call above this leaves the fields inside the datagram, so the source address has
    // to be copied before the datagram is destroyed.
    prim_pk_nfd_access(dgram, IpC_Dgram_Fields_Field, &fields);
    const IpT_Address src_addr = fields != NULL ? fields->src_addr : IpC_Address_Invalid;
    prim_pk_destroy(dgram);
    if (msg == NULL) return;
    // Counted before the message is classified, so the received statistics also cover messages
    // that are dropped afterwards.
    ip_igmp_msg_stat_record(sv->locl_num_igmp_recvd_bps_hndl, sv->locl_num_igmp_recvd_pps_hndl, msg);
    int grp_specific = 0;
    const int type = ip_igmp_get_igmp_msg_type(msg, &grp_specific);
    if (type == IpC_Igmp_Membership_Query && grp_specific) {
        if (sv->ip_addr >= src_addr)
            tv->code = IpC_Igmp_Rte_Gs_Query_Recvd;
        else
            ip_igmp_rte_log_higher_querier(src_addr);
    } else if (type == IpC_Igmp_Membership_Query) {
        // The comparison is strict here: only a lower address wins the election. A general query
        // with a higher address, or with this interface's own, leaves the code invalid and changes
        // nothing.
        if (sv->ip_addr > src_addr) {
            tv->code = IpC_Igmp_Rte_Query_Recvd;
            if (ip_igmp_trace_active()) {
                char local[IpC_Address_Text_Size], remote[IpC_Address_Text_Size], line1[64], line2[64];
                ip_address_print(NMU_TEXT_BUF(local), sv->ip_addr);
                ip_address_print(NMU_TEXT_BUF(remote), src_addr);
                std::snprintf(line1, sizeof line1, "Local Router IP Address \t:\t\t%s", local);
                std::snprintf(line2, sizeof line2, "Remote Router IP Address\t:\t\t%s", remote);
                prim_prg_odb_print_major("Received an IGMP Query message from a router with a lower IP address.", line1,
                                         line2, (const char *)NULL);
            }
        }
        // A general query does all its work through the event code, so its message ends here and
        // tv->msg stays NULL.
        prim_pk_destroy(msg);
        return;
    } else if (type == IpC_Igmp_V2_Membership_Report) {
        tv->code = IpC_Igmp_Rte_Report_Recvd;
    } else if (type == IpC_Igmp_Leave_Group) {
        tv->code = IpC_Igmp_Rte_Leave_Recvd;
    }
    // Covers messages of other types and group-specific queries from a higher address; the rest
    // keep their message for the next state.
    if (tv->code == IpC_Igmp_Rte_Invalid)
        prim_pk_destroy(msg);
    else
        tv->msg = msg;
}

/* The scheduled hand-over of one datagram to IP (code: the interface). */
void ip_igmp_rte_intf_ip_process_invoke(void *handover, int) { ip_igmp_ip_handover_run(handover); }

void ip_igmp_rte_intf_send_query_msg(const Sv *sv) {
    Packet *msg =
        ip_igmp_create_igmp_msg(IpC_Igmp_Membership_Query, (int)sv->igmp_attrs_ptr->query_response_interval, 0);
    ip_igmp_msg_stat_record(sv->locl_num_igmp_sent_bps_hndl, sv->locl_num_igmp_sent_pps_hndl, msg);
    ip_igmp_ip_handover_schedule(ip_igmp_rte_intf_ip_process_invoke,
                                 ip_igmp_create_ipdgram(msg, ip_address_create("224.0.0.1")), sv->ip_interface,
                                 sv->own_process_id, sv->parent_ph, sv->ip_ptc_mem_ptr);
}

// Both flags are cleared first because the timers share one handle. Nothing is cancelled here: a
// pending timer must have fired or been cancelled by the caller, or its event would still arrive
// with no handle left to stop it.
void ip_igmp_rte_intf_start_timer(Sv *sv, int type, double interval) {
    sv->query_timer_on = 0;
    sv->other_querier_pres_timer_on = 0;
    sv->timer_evh = prim_intrpt_schedule_self(prim_sim_time() + interval, type);
    if (type == IpC_Igmp_Rte_Query_Timer)
        sv->query_timer_on = 1;
    else
        sv->other_querier_pres_timer_on = 1;
}

/* Hands the message in the packet slot to an existing group process,
 * which consumes it. */
void ip_igmp_rte_intf_invoke_child_process(Sv *sv, const IpT_Igmp_Rte_Grp_Elem *elem, Packet *msg) {
    // The group process takes the message from the slot, empties the slot and destroys the
    // message. It may also remove and release its list element during this call, so elem must not
    // be used afterwards.
    sv->ip_ptc_mem_ptr->child_pkptr = msg;
    prim_pro_invoke(elem->grp_prohandle, NULL);
}

// Creates a group process and runs it for the first time. That one invocation takes it through
// INIT, including the join sent to PIM-SM, and on to its waiting state.
Prohandle ip_igmp_rte_intf_create_invoke_child_process(Sv *sv, IpT_Address grp_addr, Packet *report) {
    // The child gets the same parent memory as this process, which is how it finds the report in
    // the packet slot.
    const Prohandle child = prim_pro_create("ip_igmp_rte_grp", sv->ip_ptc_mem_ptr);
    auto *arg = static_cast<IpT_Igmp_Rte_Grp_Arg_Mem *>(prim_prg_mem_alloc(sizeof(IpT_Igmp_Rte_Grp_Arg_Mem)));
    if (arg == NULL) {
        // The report is not in the slot yet, so it is still this function's to destroy.
        prim_pk_destroy(report);
        ip_igmp_rte_intf_error("Unable to allocate memory for the argument of a group process.", NULL, NULL);
    }
    *arg = IpT_Igmp_Rte_Grp_Arg_Mem{grp_addr,
                                    sv->ip_interface,
                                    sv->pim_sm_process_handle,
                                    sv->ip_grp_list_ptr,
                                    sv->locl_num_igmp_sent_bps_hndl,
                                    sv->locl_num_igmp_sent_pps_hndl,
                                    sv->locl_num_igmp_recvd_bps_hndl,
                                    sv->locl_num_igmp_recvd_pps_hndl};
    // The child destroys this report during its first run and clears the slot; the report's
    // arrival is all it needs to know.
    sv->ip_ptc_mem_ptr->child_pkptr = report;
    prim_pro_invoke(child, arg);
    // The child has copied the values it needs by the time the invocation returns, so the block
    // can go.
    prim_prg_mem_free(arg);
    return child;
}

// The element joins the list after the child's first run. That run does not search the list, and
// the child removes the element itself when the group ends.
void ip_igmp_rte_intf_add_grp_elem(Sv *sv, IpT_Address grp_addr, Packet *report) {
    IpT_Igmp_Rte_Grp_Elem *elem = ip_igmp_rte_grp_elem_alloc();
    const Prohandle child = ip_igmp_rte_intf_create_invoke_child_process(sv, grp_addr, report);
    elem->grp_addr = grp_addr;
    elem->grp_prohandle = child;
    prim_prg_list_insert(sv->ip_grp_list_ptr, elem, PRGC_LISTPOS_TAIL);
}

/* Hands a report, leave or group-specific query to its group. */
void ip_igmp_rte_intf_msg_to_grp(Sv *sv, Tv *tv) {
    // Ownership moves out of tv here; each branch below either hands the message to a group
    // process or destroys it.
    Packet *msg = tv->msg;
    tv->msg = NULL;
    IpT_Address grp_addr = 0;
    int type = 0;
    prim_pk_nfd_access(msg, IpC_Igmp_Group_Address_Field, &grp_addr);
    prim_pk_nfd_access(msg, IpC_Igmp_Type_Field, &type);
    const IpT_Igmp_Rte_Grp_Elem *elem = ip_igmp_rte_get_grp_elem(sv->ip_grp_list_ptr, grp_addr);
    if (elem != NULL) {
        ip_igmp_rte_intf_invoke_child_process(sv, elem, msg);
    } else if (type == IpC_Igmp_V2_Membership_Report) {
        ip_igmp_rte_intf_add_grp_elem(sv, grp_addr, msg);
    } else {
        ip_igmp_rte_log_found_no_grp_info(grp_addr);
        prim_pk_destroy(msg);
    }
}

/* A message the current state does not act on. */
void ip_igmp_rte_intf_msg_discard(Sv *, Tv *tv) {
    // Timer events and general queries carry no message, so NULL is normal here.
    if (tv->msg != NULL) prim_pk_destroy(tv->msg);
    tv->msg = NULL;
}

void init_enter(Sv *sv, Tv *) { ip_igmp_rte_intf_sv_init(sv); }

// Sends the first startup query as soon as the process is created and takes the querier role
// without waiting to hear from others. A query from a lower address can take that role away later.
void init_exit(Sv *sv, Tv *) {
    const int trace = ip_igmp_trace_active();
    if (trace) ip_igmp_rte_intf_trace(sv, "Sending an initial IGMP General Query message on: ", NULL);
    ip_igmp_rte_intf_send_query_msg(sv);
    sv->initial_query_msg_count--;
    // In efficiency mode no query timer is started, so this one query is not followed by periodic
    // ones.
    if (sv->igmp_attrs_ptr->efficiency_flag != 0) return;
    ip_igmp_rte_intf_start_timer(sv, IpC_Igmp_Rte_Query_Timer, sv->igmp_attrs_ptr->startup_query_interval);
    if (trace)
        ip_igmp_rte_intf_interval_trace(sv, "Starting Query timer with Startup Query Interval (%f) value on: ",
                                        sv->igmp_attrs_ptr->startup_query_interval);
}

void querier_exit(Sv *sv, Tv *tv) {
    // Recorded on each exit, before the event is looked at, so that the forced states can tell
    // where they came from.
    sv->prev_state = 0;
    ip_igmp_rte_intf_get_transition_code(sv, tv);
}

void non_querier_exit(Sv *sv, Tv *tv) {
    sv->prev_state = 1;
    ip_igmp_rte_intf_get_transition_code(sv, tv);
}

/* NON-QUERIER: no other querier was heard for the interval. */
void ip_igmp_rte_intf_become_querier(Sv *sv, Tv *) {
    sv->other_querier_pres_timer_on = 0;
    const int trace = ip_igmp_trace_active();
    if (trace) {
        prim_prg_odb_print_major("Other Query Present timer has expired. Changing to Querier mode.",
                                 (const char *)NULL);
        ip_igmp_rte_intf_trace(sv, "Sending an IGMP General Query message on: ", NULL);
    }
    ip_igmp_rte_intf_send_query_msg(sv);
    // Skips the rest of the startup series: the next expiry brings the count to -1, which is below
    // 1, so the normal query interval is used from then on.
    sv->initial_query_msg_count = 0;
    if (sv->igmp_attrs_ptr->efficiency_flag != 0) return;
    ip_igmp_rte_intf_start_timer(sv, IpC_Igmp_Rte_Query_Timer, sv->igmp_attrs_ptr->query_interval);
    if (trace)
        ip_igmp_rte_intf_interval_trace(
            sv, "Starting Query timer with Query Interval (%f) value on: ", sv->igmp_attrs_ptr->query_interval);
}

// Enter function shared by REPORT_RECVD, LEAVE_RECVD and GS_QUERY_RECVD, which differ just in the
// state they go back to.
void msg_to_grp_enter(Sv *sv, Tv *tv) { ip_igmp_rte_intf_msg_to_grp(sv, tv); }

// Sends the next periodic query and sets the timer again. It is entered from QUERIER only, after
// the timer has fired, so there is no event to cancel.
void timer_expd_enter(Sv *sv, Tv *) {
    const int trace = ip_igmp_trace_active();
    if (trace) ip_igmp_rte_intf_trace(sv, "Query timer has expired. Sending an IGMP General Query message on: ", NULL);
    ip_igmp_rte_intf_send_query_msg(sv);
    sv->initial_query_msg_count--;
    // With a startup count of 3, INIT leaves 2. The first expiry leaves 1 and uses the startup
    // interval again; the second leaves 0 and changes to the normal query interval.
    const bool startup_done = sv->initial_query_msg_count < 1;
    const double interval =
        startup_done ? sv->igmp_attrs_ptr->query_interval : sv->igmp_attrs_ptr->startup_query_interval;
    ip_igmp_rte_intf_start_timer(sv, IpC_Igmp_Rte_Query_Timer, interval);
    if (trace)
        ip_igmp_rte_intf_interval_trace(sv,
                                        startup_done
                                            ? "Starting Query timer with Query Interval (%f) value on: "
                                            : "Starting Query timer with Startup Query Interval (%f) value on: ",
                                        interval);
}

// A router with a lower address is querying. A querier gives up its role here, and a non-querier
// starts its waiting time afresh.
void query_recvd_enter(Sv *sv, Tv *) {
    const int trace = ip_igmp_trace_active();
    // The query timer must be stopped, or it would fire in NON-QUERIER, which has no transition
    // that acts on it.
    if (sv->query_timer_on) {
        prim_ev_cancel(sv->timer_evh);
        sv->query_timer_on = 0;
        if (trace)
            prim_prg_odb_print_major("Stopping the Query timer and changing to Non-Querier mode.", (const char *)NULL);
    }
    // Already a non-querier: the old deadline is dropped so that the full time runs again from
    // this query.
    if (sv->other_querier_pres_timer_on) {
        sv->other_querier_pres_timer_on = 0;
        prim_ev_cancel(sv->timer_evh);
    }
    // In efficiency mode no timer watches the other querier, so the router stays in NON-QUERIER.
    if (sv->igmp_attrs_ptr->efficiency_flag != 0) return;
    ip_igmp_rte_intf_start_timer(sv, IpC_Igmp_Rte_Other_Querier_Timer, sv->other_querier_pres_timer_value);
    if (trace) {
        char line[128];
        std::snprintf(line, sizeof line, "Starting/Restarting the Other Querier Present timer with %f value.",
                      sv->other_querier_pres_timer_value);
        prim_prg_odb_print_major(line, (const char *)NULL);
    }
}

bool code_is(const Tv *tv, int code) { return tv->code == code; }
bool is_report(const Sv *, const Tv *tv) { return code_is(tv, IpC_Igmp_Rte_Report_Recvd); }
bool is_leave(const Sv *, const Tv *tv) { return code_is(tv, IpC_Igmp_Rte_Leave_Recvd); }
bool is_query_timer(const Sv *, const Tv *tv) { return code_is(tv, IpC_Igmp_Rte_Query_Timer_Expd); }
bool is_query(const Sv *, const Tv *tv) { return code_is(tv, IpC_Igmp_Rte_Query_Recvd); }
bool is_gs_query(const Sv *, const Tv *tv) { return code_is(tv, IpC_Igmp_Rte_Gs_Query_Recvd); }
bool is_other_querier_timer(const Sv *, const Tv *tv) { return code_is(tv, IpC_Igmp_Rte_Other_Querier_Timer_Expd); }
// The one condition that looks at the state variables and not at the event; it is used on leaving
// REPORT_RECVD.
bool was_querier(const Sv *sv, const Tv *) { return sv->prev_state == 0; }

/* The run has ended: the group list (the group processes are released on
 * their own) and, while the module memory still holds it, the attribute
 * record. */
void ip_igmp_rte_intf_release(Sv *sv) {
    if (sv->ip_grp_list_ptr != NULL) {
        while (prim_prg_list_size(sv->ip_grp_list_ptr) > 0)
            ip_igmp_rte_grp_elem_dealloc(
                static_cast<IpT_Igmp_Rte_Grp_Elem *>(prim_prg_list_remove(sv->ip_grp_list_ptr, PRGC_LISTPOS_HEAD)));
        prim_prg_list_destroy(sv->ip_grp_list_ptr);
        sv->ip_grp_list_ptr = NULL;
    }
    ip_igmp_attributes_release(sv->igmp_attrs_ptr);
    sv->igmp_attrs_ptr = NULL;
}

using Tr = SimT_Fsm_Transition<Sv, Tv>;
enum { INIT, QUERIER, NON_QUERIER, REPORT_RECVD, LEAVE_RECVD, GS_QUERY_RECVD, TIMER_EXPD, QUERY_RECVD };
constexpr Tr init_tr[] = {{nullptr, nullptr, QUERIER}};
// A group-specific query has no entry here, because the querier runs that check itself. It falls
// to the last entry, which destroys the message and stays.
constexpr Tr querier_tr[] = {{is_report, nullptr, REPORT_RECVD},
                             {is_leave, nullptr, LEAVE_RECVD},
                             {is_query_timer, nullptr, TIMER_EXPD},
                             {is_query, nullptr, QUERY_RECVD},
                             {nullptr, ip_igmp_rte_intf_msg_discard, QUERIER}};
// A leave has no entry here, since checking for remaining members is the querier's job. It falls
// to the last entry and is destroyed; this router reacts when the querier's group-specific query
// arrives.
constexpr Tr non_querier_tr[] = {{is_other_querier_timer, ip_igmp_rte_intf_become_querier, QUERIER},
                                 {is_report, nullptr, REPORT_RECVD},
                                 {is_gs_query, nullptr, GS_QUERY_RECVD},
                                 {is_query, nullptr, QUERY_RECVD},
                                 {nullptr, ip_igmp_rte_intf_msg_discard, NON_QUERIER}};
// Reports are handled in both waiting states, so this is the one forced state whose way back
// depends on prev_state.
constexpr Tr report_tr[] = {{was_querier, nullptr, QUERIER}, {nullptr, nullptr, NON_QUERIER}};
// Leaves and query timer expiries are accepted in QUERIER alone, so their states can return there
// without a condition.
constexpr Tr to_querier[] = {{nullptr, nullptr, QUERIER}};
// A query that wins the election leads here from either waiting state; a group-specific query is
// accepted in NON-QUERIER alone.
constexpr Tr to_non_querier[] = {{nullptr, nullptr, NON_QUERIER}};
// The rows follow the order of the enum above.
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {INIT, "INIT", SimC_Fsm_Forced, init_enter, init_exit, init_tr},
    {QUERIER, "QUERIER", SimC_Fsm_Unforced, nullptr, querier_exit, querier_tr},
    {NON_QUERIER, "NON-QUERIER", SimC_Fsm_Unforced, nullptr, non_querier_exit, non_querier_tr},
    {REPORT_RECVD, "REPORT_RECVD", SimC_Fsm_Forced, msg_to_grp_enter, nullptr, report_tr},
    {LEAVE_RECVD, "LEAVE_RECVD", SimC_Fsm_Forced, msg_to_grp_enter, nullptr, to_querier},
    {GS_QUERY_RECVD, "GS_QUERY_RECVD", SimC_Fsm_Forced, msg_to_grp_enter, nullptr, to_non_querier},
    {TIMER_EXPD, "TIMER_EXPD", SimC_Fsm_Forced, timer_expd_enter, nullptr, to_querier},
    {QUERY_RECVD, "QUERY_RECVD", SimC_Fsm_Forced, query_recvd_enter, nullptr, to_non_querier}};
// The timer handle, the statistic handles and fsm_position are not listed. Entries name struct
// members, so renaming a field means changing its entry too.
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(Sv, igmp_attrs_ptr),
                                   SIM_FSM_SVAR(Sv, ip_ptc_mem_ptr),
                                   SIM_FSM_SVAR(Sv, own_ph),
                                   SIM_FSM_SVAR(Sv, parent_ph),
                                   SIM_FSM_SVAR(Sv, own_process_id),
                                   SIM_FSM_SVAR(Sv, ip_grp_list_ptr),
                                   SIM_FSM_SVAR(Sv, ip_interface),
                                   SIM_FSM_SVAR(Sv, ip_addr),
                                   SIM_FSM_SVAR(Sv, prev_state),
                                   SIM_FSM_SVAR(Sv, initial_query_msg_count),
                                   SIM_FSM_SVAR(Sv, query_timer_on),
                                   SIM_FSM_SVAR(Sv, other_querier_pres_timer_on),
                                   SIM_FSM_SVAR(Sv, other_querier_pres_timer_value),
                                   SIM_FSM_SVAR(Sv, pim_sm_process_handle)};
// Unlike the group model this one has a release function, since the interface process owns the
// group list.
constexpr SimT_Fsm_Model<Sv, Tv> model = {
    .states = states, .initial_state = INIT, .release = ip_igmp_rte_intf_release, .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(ip_igmp_rte_intf, model)
