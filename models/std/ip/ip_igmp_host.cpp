/*
 * ip_igmp_host.cpp: the IGMP version 2 host process, one per node that is
 * not a multicast router under PIM-SM, for all its IP interfaces.
 *
 * IP invokes it with an application's join or leave of a group on an
 * interface and with every IGMP datagram the node receives (IpT_Ptc_Mem).
 * It keeps the joined groups per interface, sends unsolicited reports on
 * a join, answers queries after a random delay, drops its answer when
 * another member of the group reports first, and sends a Leave Group
 * message when the last application leaves a group it reported last.
 *
 * States: INIT (forced) -> IDLE (unforced; classifies the event) -> one
 * of JOIN, LEAVE, QUERY, REPORT, TIMER (forced) -> IDLE.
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

/* The log handles, created once per run by the first host process. */
#define IP_IGMP_HOST_LOG_HANDLES(X)                                                                             \
    X(ip_igmp_host_config_warn_loghndl, PRIMC_LOG_CONFIG, "IGMP Host", "Model_Configuration_Warning", NULL, 25) \
    X(ip_igmp_host_lowlevel_error_loghndl, PRIMC_LOG_LOWLEVEL, "IGMP Host", "Model_Internals_Error", NULL, 25)
// Turns the handle list above into the two log handles and ip_igmp_host_log_handles_create, which
// ip_igmp_host_sv_init reaches through ip_igmp_host_log_handles_init. A further log handle only
// needs another row in that list.
NMU_NOTIF_LOG_HANDLES_DEFINE(IP_IGMP_HOST_LOG_HANDLES, ip_igmp_host)

namespace {

/* One group joined on one interface. */
struct IpT_Igmp_Host_Grp_Elem {
    // The group address and the interface index together identify an element. A second join of the
    // same pair raises apps_joined instead of adding an element, so an interface's list holds a
    // group at most once.
    IpT_Address grp_addr;
    int intf;
    // Meaningful only while timer_running is 1. After an expiry or a cancellation it still holds
    // the old event, so test the flag before using it.
    Evhandle timer_evh;
    // Interrupt code of this element's timer, taken from the process-wide counter timer_id. It is
    // the only link from an expired timer back to its group, so it must differ between all
    // elements of the process, across interfaces too.
    int timer_code;
    int timer_running;
    // Repetitions of the join's report still to be sent. Each timer expiry uses up one, even when
    // a query has moved that timer forward, and a report from another member sets the rest to 0.
    int unsolicited_reports_left;
    // 1 after this host has sent a report for the group, 0 after another member's report was
    // heard. It decides whether the last leave sends a Leave Group message.
    int last_reporter;
    // Number of applications that joined and have not left yet. The element is removed when a
    // leave brings it to 0.
    int apps_joined;
};

// State kept between events. ip_ptc_mem_ptr is memory shared with IP, which carries each request's
// code, group, interface and datagram. igmp_attrs_ptr points to a record that is also installed as
// module memory.
struct IpT_Igmp_Host_Sv {
    int fsm_position;
    IpT_Igmp_Attributes *igmp_attrs_ptr;
    Prohandle parent_ph;
    IpT_Ptc_Mem *ip_ptc_mem_ptr;
    Prohandle own_ph;
    // The position in the outer list is the interface index, so the inner lists must stay in place
    // even when they are empty.
    PrgT_List *ip_grp_list_ptr; /* one PrgT_List of IpT_Igmp_Host_Grp_Elem* per interface */
    // Next unused timer code. It only counts up, so a group that is left and joined again gets a
    // new code, and an interrupt meant for the old element cannot match the new one.
    int timer_id;
    int own_process_id;
    Stathandle locl_num_igmp_sent_bps_hndl;
    Stathandle locl_num_igmp_sent_pps_hndl;
    Stathandle locl_num_igmp_recvd_bps_hndl;
    Stathandle locl_num_igmp_recvd_pps_hndl;
};

/* The event being served: its code and, for a query or a report, the
 * message and the interface it came in on. */
struct IpT_Igmp_Host_Tv {
    int code = -1;
    Packet *msg = NULL;
    int grp_specific = 0;
    int intf = -1;
};

using Sv = IpT_Igmp_Host_Sv;
using Tv = IpT_Igmp_Host_Tv;

// Event codes set by ip_igmp_host_get_transition_code. They are not the state numbers of the enum
// near the end of the file: a join has code 4 here, while the state JOIN is 2.
enum {
    IpC_Igmp_Host_Timer = 0,
    IpC_Igmp_Host_Report = 1,
    IpC_Igmp_Host_Query = 2,
    IpC_Igmp_Host_Leave = 3,
    IpC_Igmp_Host_Join = 4,
    IpC_Igmp_Host_Invalid = -1
};

const char *const ip_igmp_host_error_header = "Error in IGMP Host Process:";

// Pool shared by all host processes, defined by the first allocation of a simulation. The reset
// drops the handle so that the next simulation defines its own pool instead of using one from the
// previous run.
Pmohandle ip_igmp_host_grp_elem_pool = NULL;

void ip_igmp_host_reset(void) { ip_igmp_host_grp_elem_pool = NULL; }
SIM_LIBRARY_RESET(ip_igmp_host_reset);

// Ends the simulation and does not return. Callers depend on this and carry on without a fallback,
// for example ip_igmp_host_intf_list, which reads the list right after its range check.
PRIM_NORETURN void ip_igmp_host_error(const char *line1, const char *line2) {
    prim_sim_end(ip_igmp_host_error_header, line1, line2, NULL);
}

void ip_igmp_host_log_handles_init(void) { ip_igmp_host_log_handles_create(); }

// One text serves both cases, a report and an application's leave for a group that is not in the
// table. Neither ends the run; the event is dropped after the entry is written.
void ip_igmp_host_log_found_no_grp_info(IpT_Address grp_addr, int intf) {
    char text[IpC_Address_Text_Size];
    ip_address_print(NMU_TEXT_BUF(text), grp_addr);
    prim_prg_log_entry_write(ip_igmp_host_lowlevel_error_loghndl,
                             "ERROR(S):\n Received a IGMP Membership Report message or\n a Leave request from an "
                             "application for the\n IP group, %s and IP interface, %d.\n But, no information for this "
                             "group is found\n in the list maintained by this model.\n\nACTION(S):\n Ignoring the "
                             "IGMP Membership Report message or\n the Leave request.\n\nSUGGESTION(S):\n If you have "
                             "made any changes to ip_igmp_host\n process model, make sure that the changes\n are "
                             "correct. Otherwise, report this to Quorin\n Technical Support.\n\n",
                             text, intf);
}

// Reached when a timer's code matches no element. Leaving a group cancels its timer before the
// element is freed, so normal leaves do not lead here.
void ip_igmp_host_log_expired_timer(void) {
    prim_prg_log_entry_write(ip_igmp_host_lowlevel_error_loghndl, "%s",
                             "ERROR(S):\n A Delay timer has expired but, could not\n find the corresponding IP group "
                             "information.\n\nACTION(S):\n Ignoring this timer.\n\nSUGGESTION(S):\n If you have made "
                             "any changes to ip_igmp_host\n process model, make sure that the changes\n are correct. "
                             "Otherwise, report this to Quorin\n Technical Support.\n\n");
}

IpT_Igmp_Host_Grp_Elem *ip_igmp_host_grp_elem_alloc(void) {
    if (ip_igmp_host_grp_elem_pool == NULL)
        ip_igmp_host_grp_elem_pool =
            prim_prg_pmo_define("IpT_Igmp_Host_Grp_Elem data structures", sizeof(IpT_Igmp_Host_Grp_Elem), 100);
    auto *elem = static_cast<IpT_Igmp_Host_Grp_Elem *>(prim_prg_pmo_alloc(ip_igmp_host_grp_elem_pool));
    if (elem == NULL)
        ip_igmp_host_error("Couldn't allocate memory for IpT_Igmp_Host_Grp_Elem data",
                           "structure from the pooled memory.");
    return elem;
}

void ip_igmp_host_grp_elem_dealloc(IpT_Igmp_Host_Grp_Elem *elem) {
    if (elem != NULL) prim_prg_mem_free(elem);
}

/* The inner list of an interface; an index outside the node's interfaces
 * ends the run naming it. */
PrgT_List *ip_igmp_host_intf_list(const Sv *sv, int intf) {
    // Valid indexes run from 0 to the number of "ip addr info" rows less one. With 3 rows, 2 is
    // accepted while 3 and -1 end the run. The index comes from IP's major_port, so this check
    // guards every lookup by group.
    if (intf < 0 || intf >= prim_prg_list_size(sv->ip_grp_list_ptr)) {
        char line[96];
        std::snprintf(line, sizeof line, "IP named interface index %d, which this node does not have.", intf);
        ip_igmp_host_error("A group request or an IGMP message for an unknown interface:", line);
    }
    return static_cast<PrgT_List *>(prim_prg_list_access(sv->ip_grp_list_ptr, intf));
}

// Linear search of one interface's list, giving NULL when the group is not joined there. An
// unknown interface ends the run instead. pos_ptr may be NULL, and *pos_ptr is written only on a
// match.
IpT_Igmp_Host_Grp_Elem *ip_igmp_host_get_grp_elem(const Sv *sv, IpT_Address grp_addr, int intf, int *pos_ptr) {
    PrgT_List *list = ip_igmp_host_intf_list(sv, intf);
    const int n = prim_prg_list_size(list);
    for (int pos = 0; pos < n; pos++) {
        auto *elem = static_cast<IpT_Igmp_Host_Grp_Elem *>(prim_prg_list_access(list, pos));
        if (elem->grp_addr != grp_addr) continue;
        if (pos_ptr != NULL) *pos_ptr = pos;
        return elem;
    }
    return NULL;
}

/* One interface's elements for the traces (two columns) or the
 * diagnostic (three). */
void ip_igmp_host_grp_info_print(const PrgT_List *list, int with_apps) {
    const int n = prim_prg_list_size(list);
    for (int pos = 0; pos < n; pos++) {
        const auto *elem = static_cast<const IpT_Igmp_Host_Grp_Elem *>(prim_prg_list_access(list, pos));
        char text[IpC_Address_Text_Size], line[96];
        ip_address_print(NMU_TEXT_BUF(text), elem->grp_addr);
        if (with_apps)
            std::snprintf(line, sizeof line, "%s               \t\t%d   \t\t\t%d", text, elem->intf, elem->apps_joined);
        else
            std::snprintf(line, sizeof line, "%s               \t\t%d", text, elem->intf);
        prim_prg_odb_print_minor(line, (const char *)NULL);
    }
}

void ip_igmp_host_igmp_msgs_sent_stat_update(const Sv *sv, Packet *msg) {
    ip_igmp_msg_stat_record(sv->locl_num_igmp_sent_bps_hndl, sv->locl_num_igmp_sent_pps_hndl, msg);
}

/* The scheduled hand-over of one datagram to IP (code: the interface). */
void ip_igmp_host_ip_process_invoke(void *handover, int) { ip_igmp_ip_handover_run(handover); }

// Common path of reports and leaves: builds the message, counts it as sent, wraps it in a datagram
// for dest and schedules the hand-over to IP. IP is thus not called from inside the event being
// served, which it may itself have invoked.
void ip_igmp_host_msg_send(const Sv *sv, int type, IpT_Address grp_addr, IpT_Address dest, int intf) {
    Packet *msg = ip_igmp_create_igmp_msg(type, 0, grp_addr);
    ip_igmp_host_igmp_msgs_sent_stat_update(sv, msg);
    ip_igmp_ip_handover_schedule(ip_igmp_host_ip_process_invoke, ip_igmp_create_ipdgram(msg, dest), intf,
                                 sv->own_process_id, sv->parent_ph, sv->ip_ptc_mem_ptr);
}

// The report is addressed to the group it reports, so the other members on the network hear it too
// and can drop their own answers, as ip_igmp_host_cancel_timer_for_grp does here.
void ip_igmp_host_report_send(const Sv *sv, const IpT_Igmp_Host_Grp_Elem *elem) {
    ip_igmp_host_msg_send(sv, IpC_Igmp_V2_Membership_Report, elem->grp_addr, elem->grp_addr, elem->intf);
}

// Overwrites timer_evh without cancelling, so no timer of the element may be pending at the call.
// Otherwise the earlier event would still fire with the same code and could no longer be
// cancelled.
void ip_igmp_host_timer_schedule(IpT_Igmp_Host_Grp_Elem *elem, double delay) {
    elem->timer_running = 1;
    elem->timer_evh = prim_intrpt_schedule_self(prim_sim_time() + delay, elem->timer_code);
}

// Does nothing when no timer is pending, so callers need not check first. Clearing the flag keeps
// a later call from cancelling an event that is already gone.
void ip_igmp_host_timer_cancel(IpT_Igmp_Host_Grp_Elem *elem) {
    if (!elem->timer_running) return;
    prim_ev_cancel(elem->timer_evh);
    elem->timer_running = 0;
}

void ip_igmp_host_sv_init(Sv *sv) {
    ip_igmp_host_log_handles_init();
    sv->own_ph = prim_pro_self();
    sv->own_process_id = prim_pro_id(sv->own_ph);
    sv->parent_ph = prim_pro_parent(sv->own_ph);
    sv->ip_ptc_mem_ptr = static_cast<IpT_Ptc_Mem *>(prim_pro_parmem_access());
    const Objid module = prim_id_self();
    Objid addr_info = PRIMC_OBJID_INVALID;
    int rows = 0;
    if (prim_ima_obj_attr_exists(module, "ip addr info") && prim_ima_obj_attr_get(module, "ip addr info", &addr_info) &&
        addr_info != PRIMC_OBJID_INVALID)
        rows = prim_topo_child_count(addr_info, PRIMC_OBJTYPE_COMPOUND_ROW);
    // The row count fixes the number of interface lists for the whole run. A node without rows
    // cannot hold a group anywhere, so the run ends here rather than at the first join.
    if (rows < 1) ip_igmp_host_error("No IP interfaces are specified for this node", NULL);
    sv->ip_grp_list_ptr = prim_prg_list_create();
    for (int row = 0; row < rows; row++)
        prim_prg_list_insert(sv->ip_grp_list_ptr, prim_prg_list_create(), PRGC_LISTPOS_TAIL);
    sv->timer_id = 0;
    sv->igmp_attrs_ptr = static_cast<IpT_Igmp_Attributes *>(prim_pro_modmem_access());
    // The attribute record belongs to the module. A record that is already installed is used as it
    // is; otherwise this process reads the attributes and installs the result for later users.
    if (sv->igmp_attrs_ptr == NULL) {
        sv->igmp_attrs_ptr = ip_igmp_read_attributes(module, ip_igmp_host_config_warn_loghndl);
        prim_pro_modmem_install(sv->igmp_attrs_ptr);
    }
    sv->locl_num_igmp_sent_bps_hndl = prim_stat_reg("IGMP Host.IGMP Traffic Sent (bits/sec)", -1, PRIMC_STAT_LOCAL);
    sv->locl_num_igmp_sent_pps_hndl = prim_stat_reg("IGMP Host.IGMP Traffic Sent (packets/sec)", -1, PRIMC_STAT_LOCAL);
    sv->locl_num_igmp_recvd_bps_hndl =
        prim_stat_reg("IGMP Host.IGMP Traffic Received (bits/sec)", -1, PRIMC_STAT_LOCAL);
    sv->locl_num_igmp_recvd_pps_hndl =
        prim_stat_reg("IGMP Host.IGMP Traffic Received (packets/sec)", -1, PRIMC_STAT_LOCAL);
}

/* Classifies the event; a received datagram is destroyed here and its
 * message, recorded as received, kept in the temporaries. */
void ip_igmp_host_get_transition_code(const Sv *sv, Tv *tv) {
    int mode = -1;
    prim_pro_invoker(sv->own_ph, &mode);
    // An event that does not come from another process can only be one of this process's own
    // timers, recognised as a self interrupt. Other interrupt kinds stay invalid and end the run
    // in idle_exit.
    if (mode != PRIMC_PRO_INVOKER_PROCESS) {
        tv->code = prim_intrpt_type() == PRIMC_INTRPT_SELF ? IpC_Igmp_Host_Timer : IpC_Igmp_Host_Invalid;
        return;
    }
    IpT_Ptc_Mem *ptc = sv->ip_ptc_mem_ptr;
    if (ptc->req_code == IpC_Ptc_Req_Join) {
        tv->code = IpC_Igmp_Host_Join;
        return;
    }
    if (ptc->req_code == IpC_Ptc_Req_Leave) {
        tv->code = IpC_Igmp_Host_Leave;
        return;
    }
    tv->code = IpC_Igmp_Host_Invalid;
    if (ptc->req_code != IpC_Ptc_Req_Dgram) return;
    Packet *dgram = ptc->child_pkptr;
    // The process takes the datagram over from the shared memory. Without clearing the pointer,
    // that memory would go on naming a packet that is destroyed a few lines below.
    ptc->child_pkptr = NULL;
    tv->intf = ptc->major_port;
    if (dgram == NULL) return;
    Packet *msg = NULL;
    // The message must be taken out of the datagram before the datagram is destroyed, because the
    // QUERY and REPORT states still read it.
    prim_pk_nfd_get(dgram, IpC_Dgram_Data_Field, &msg);
    prim_pk_destroy(dgram);
    if (msg == NULL) return;
    ip_igmp_msg_stat_record(sv->locl_num_igmp_recvd_bps_hndl, sv->locl_num_igmp_recvd_pps_hndl, msg);
    // Also sets tv->grp_specific, which ip_igmp_host_query later uses to tell a query for one
    // group from a general one.
    const int type = ip_igmp_get_igmp_msg_type(msg, &tv->grp_specific);
    if (type == IpC_Igmp_Membership_Query)
        tv->code = IpC_Igmp_Host_Query;
    else if (type == IpC_Igmp_V2_Membership_Report)
        tv->code = IpC_Igmp_Host_Report;
    // From here on either the message has been destroyed or tv->msg owns it. The query or report
    // handler that takes it over reads its fields, destroys it and clears the pointer.
    if (tv->code == IpC_Igmp_Host_Invalid)
        prim_pk_destroy(msg);
    else
        tv->msg = msg;
}

// The first join of a group on an interface creates the element and reports it at once. Further
// joins are only counted and send nothing, since the network already knows of the membership.
void ip_igmp_host_join_grp(Sv *sv, IpT_Address grp_addr, int intf) {
    const int trace = ip_igmp_trace_active();
    if (trace) ip_igmp_grp_trace("Received a Join request from an application for: ", grp_addr, intf, NULL);
    IpT_Igmp_Host_Grp_Elem *elem = ip_igmp_host_get_grp_elem(sv, grp_addr, intf, NULL);
    if (elem != NULL) {
        elem->apps_joined++;
        return;
    }
    elem = ip_igmp_host_grp_elem_alloc();
    elem->grp_addr = grp_addr;
    elem->intf = intf;
    elem->apps_joined = 1;
    elem->timer_code = sv->timer_id++;
    // The report sent at the end of this method counts as the first of robustness_variable
    // reports. With a value of 3, two are left for the timer.
    elem->unsolicited_reports_left = sv->igmp_attrs_ptr->robustness_variable - 1;
    elem->last_reporter = 1;
    // With efficiency_flag at 0 the join report is repeated after unsolicited_report_interval.
    // With any other value the report below is the only unsolicited one, so the remaining count is
    // cleared.
    if (sv->igmp_attrs_ptr->efficiency_flag == 0)
        ip_igmp_host_timer_schedule(elem, sv->igmp_attrs_ptr->unsolicited_report_interval);
    else
        elem->unsolicited_reports_left = 0;
    prim_prg_list_insert(ip_igmp_host_intf_list(sv, intf), elem, PRGC_LISTPOS_TAIL);
    if (trace) {
        ip_igmp_grp_trace("Adding group membership information for: ", grp_addr, intf,
                          "to the table, which is maintained by IGMP Host process.");
        ip_igmp_grp_trace("Sending an IGMP Unsolicited Membership Report message for: ", grp_addr, intf,
                          "Starting Delay timer for the above group.");
    }
    ip_igmp_host_report_send(sv, elem);
}

void ip_igmp_host_missing_grp(IpT_Address grp_addr, int intf) {
    if (ip_igmp_trace_active())
        ip_igmp_grp_trace("Group membership information for: ", grp_addr, intf,
                          "doesn't exist in the list, which is maintained by IGMP Host process.");
    ip_igmp_host_log_found_no_grp_info(grp_addr, intf);
}

// Undoes one join. If two applications have joined, the first leave lowers apps_joined from 2 to 1
// and returns; the second brings it to 0, removes the element and may send a Leave Group message.
void ip_igmp_host_leave_grp(Sv *sv, IpT_Address grp_addr, int intf) {
    const int trace = ip_igmp_trace_active();
    if (trace) ip_igmp_grp_trace("Received a Leave request from an application for: ", grp_addr, intf, NULL);
    int pos = -1;
    IpT_Igmp_Host_Grp_Elem *elem = ip_igmp_host_get_grp_elem(sv, grp_addr, intf, &pos);
    if (elem == NULL) {
        ip_igmp_host_missing_grp(grp_addr, intf);
        return;
    }
    if (--elem->apps_joined > 0) return;
    prim_prg_list_remove(ip_igmp_host_intf_list(sv, intf), pos);
    if (trace)
        ip_igmp_grp_trace("Removing the group membership information for: ", grp_addr, intf,
                          "from the table, which is maintained by IGMP Host process.");
    // The timer has to go before the element is freed, or its interrupt would arrive later with a
    // code that no element carries.
    ip_igmp_host_timer_cancel(elem);
    if (elem->last_reporter == 1) {
        if (trace) ip_igmp_grp_trace("Sending an IGMP Leave Group message for: ", grp_addr, intf, NULL);
        ip_igmp_host_msg_send(sv, IpC_Igmp_Leave_Group, grp_addr, ip_address_create("224.0.0.2"), intf);
    }
    ip_igmp_host_grp_elem_dealloc(elem);
}

/* Starts the element's report timer for a query with bound max_delay
 * seconds, or brings a later one forward. */
void ip_igmp_host_start_timer_for_grp(IpT_Igmp_Host_Grp_Elem *elem, double max_delay) {
    // Each call draws its own delay, which spreads the answers of different groups and hosts over
    // the allowed time. With a bound of 10 seconds and a draw of 3.2, the delay is 6.8 seconds.
    const double delay = max_delay - prim_dist_uniform(max_delay);
    if (elem->timer_running) {
        // A pending timer that fires no later than the new delay already answers the query in
        // time. For a new delay of 6.8 seconds, a timer with 4 seconds left is kept, while one
        // with 9 seconds left is cancelled and restarted at 6.8.
        if (prim_ev_time(elem->timer_evh) - prim_sim_time() <= delay) return;
        prim_ev_cancel(elem->timer_evh);
    }
    ip_igmp_host_timer_schedule(elem, delay);
}

void ip_igmp_host_start_timer_for_grps_on_intf(PrgT_List *list, double max_delay) {
    const int n = prim_prg_list_size(list);
    for (int pos = 0; pos < n; pos++)
        ip_igmp_host_start_timer_for_grp(static_cast<IpT_Igmp_Host_Grp_Elem *>(prim_prg_list_access(list, pos)),
                                         max_delay);
}

void ip_igmp_host_query(Sv *sv, Tv *tv) {
    int max_resp_time = 0;
    IpT_Address grp_addr = 0;
    prim_pk_nfd_access(tv->msg, IpC_Igmp_Max_Resp_Time_Field, &max_resp_time);
    prim_pk_nfd_access(tv->msg, IpC_Igmp_Group_Address_Field, &grp_addr);
    prim_pk_destroy(tv->msg);
    tv->msg = NULL;
    // The field counts tenths of a second, so 100 becomes a bound of 10.0 seconds and 5 becomes
    // 0.5.
    const double max_delay = max_resp_time / 10.0;
    const int trace = ip_igmp_trace_active();
    char head[96];
    if (tv->grp_specific) {
        IpT_Igmp_Host_Grp_Elem *elem = ip_igmp_host_get_grp_elem(sv, grp_addr, tv->intf, NULL);
        if (trace) {
            char text[IpC_Address_Text_Size], grp_line[64];
            ip_address_print(NMU_TEXT_BUF(text), grp_addr);
            std::snprintf(head, sizeof head,
                          "An IGMP Group-Specific Query message is received on interface %d for: ", tv->intf);
            std::snprintf(grp_line, sizeof grp_line, "IP Group Address\t\t:\t\t%s", text);
            prim_prg_odb_print_major(head, grp_line, (const char *)NULL);
        }
        // A query for a group that this host has not joined on that interface needs no answer and
        // is not logged, unlike a report or a leave for an unknown group.
        if (elem == NULL) return;
        if (trace) ip_igmp_grp_trace("Starting delay timer for: ", grp_addr, tv->intf, NULL);
        ip_igmp_host_start_timer_for_grp(elem, max_delay);
        return;
    }
    // A general query asks about every group of the interface it arrived on. Groups joined on
    // other interfaces keep their timers unchanged.
    PrgT_List *list = ip_igmp_host_intf_list(sv, tv->intf);
    if (trace) {
        std::snprintf(head, sizeof head, "An IGMP General Query message is received on interface %d.", tv->intf);
        prim_prg_odb_print_major(
            head, "Starting delay timer for the following group(s): ", "IP Group Address\t\tIP Interface",
            "----------------\t\t------------", (const char *)NULL);
        ip_igmp_host_grp_info_print(list, 0);
        prim_prg_odb_print_minor("Starting delay timers for the above group(s).", (const char *)NULL);
    }
    ip_igmp_host_start_timer_for_grps_on_intf(list, max_delay);
}

/* Another member's report: this host's answer and any remaining
 * unsolicited repetitions are dropped. */
void ip_igmp_host_cancel_timer_for_grp(IpT_Igmp_Host_Grp_Elem *elem) {
    if (elem->timer_running && ip_igmp_trace_active())
        prim_prg_odb_print_minor("Cancelling the delay timer for this group.", (const char *)NULL);
    // One report per group is enough for the router, so this host's pending one is withdrawn.
    // Clearing last_reporter also means that a later leave sends no message, unless this host
    // reports the group again first.
    ip_igmp_host_timer_cancel(elem);
    elem->last_reporter = 0;
    elem->unsolicited_reports_left = 0;
}

void ip_igmp_host_report(Sv *sv, Tv *tv) {
    IpT_Address grp_addr = 0;
    prim_pk_nfd_access(tv->msg, IpC_Igmp_Group_Address_Field, &grp_addr);
    prim_pk_destroy(tv->msg);
    tv->msg = NULL;
    if (ip_igmp_trace_active())
        ip_igmp_grp_trace("Received an IGMP Membership Report message for: ", grp_addr, tv->intf, NULL);
    IpT_Igmp_Host_Grp_Elem *elem = ip_igmp_host_get_grp_elem(sv, grp_addr, tv->intf, NULL);
    if (elem == NULL)
        ip_igmp_host_missing_grp(grp_addr, tv->intf);
    else
        ip_igmp_host_cancel_timer_for_grp(elem);
}

// The interrupt carries only the timer code, so the lists of all interfaces are searched until an
// element with that code turns up. Both loops stop at the first match, which is enough because
// codes are not reused.
void ip_igmp_host_timer_expired(Sv *sv, int code) {
    IpT_Igmp_Host_Grp_Elem *elem = NULL;
    const int n_intf = prim_prg_list_size(sv->ip_grp_list_ptr);
    for (int intf = 0; intf < n_intf && elem == NULL; intf++) {
        auto *list = static_cast<PrgT_List *>(prim_prg_list_access(sv->ip_grp_list_ptr, intf));
        const int n = prim_prg_list_size(list);
        for (int pos = 0; pos < n && elem == NULL; pos++) {
            auto *e = static_cast<IpT_Igmp_Host_Grp_Elem *>(prim_prg_list_access(list, pos));
            if (e->timer_code == code) elem = e;
        }
    }
    if (elem == NULL) {
        ip_igmp_host_log_expired_timer();
        return;
    }
    const int trace = ip_igmp_trace_active();
    if (trace) ip_igmp_grp_trace("Delay timer expired for: ", elem->grp_addr, elem->intf, NULL);
    // Must come before the restart below, which sets the flag again. Cleared afterwards, it would
    // hide the new timer from ip_igmp_host_timer_cancel.
    elem->timer_running = 0;
    // With robustness_variable at 3, the join sends one report and leaves a count of 2. The first
    // expiry lowers it to 1, restarts the timer and reports; the second lowers it to 0 and reports
    // without a restart, three reports in all. An answer to a query with the count at 0 skips the
    // restart in the same way.
    if (elem->unsolicited_reports_left > 0 && --elem->unsolicited_reports_left > 0) {
        ip_igmp_host_timer_schedule(elem, sv->igmp_attrs_ptr->unsolicited_report_interval);
        if (trace)
            prim_prg_odb_print_minor(
                "Restarting the Delay timer to send the next Unsolicited IGMP Membership Report message.",
                (const char *)NULL);
    }
    elem->last_reporter = 1;
    if (trace)
        prim_prg_odb_print_minor("Sending an IGMP Membership Report message for the above group.", (const char *)NULL);
    ip_igmp_host_report_send(sv, elem);
}

// The state variables are filled first. The process then registers the protocol number of IGMP
// under the name "igmp" with IP's table of higher-layer protocols.
void init_enter(Sv *sv, Tv *) {
    ip_igmp_host_sv_init(sv);
    int proto = IpC_Igmp_Protocol;
    Ip_Higher_Layer_Protocol_Register("igmp", &proto);
}

void idle_exit(Sv *sv, Tv *tv) {
    ip_igmp_host_get_transition_code(sv, tv);
    // TIMER is the transition without a condition, so an invalid code that got past this check
    // would be handled as an expired timer.
    if (tv->code == IpC_Igmp_Host_Invalid) ip_igmp_host_error("An invalid event has occured.", NULL);
}

// Group and interface are read straight from the shared memory rather than from the temporaries.
// This works because JOIN and LEAVE are forced states, entered in the same invocation that
// delivered the request.
void join_enter(Sv *sv, Tv *) {
    ip_igmp_host_join_grp(sv, sv->ip_ptc_mem_ptr->mcast_addr, sv->ip_ptc_mem_ptr->major_port);
}
void leave_enter(Sv *sv, Tv *) {
    ip_igmp_host_leave_grp(sv, sv->ip_ptc_mem_ptr->mcast_addr, sv->ip_ptc_mem_ptr->major_port);
}
void query_enter(Sv *sv, Tv *tv) { ip_igmp_host_query(sv, tv); }
void report_enter(Sv *sv, Tv *tv) { ip_igmp_host_report(sv, tv); }
// The interrupt code is the timer_code given to ip_igmp_host_timer_schedule, which is how the
// expired timer finds its element again.
void timer_enter(Sv *sv, Tv *) { ip_igmp_host_timer_expired(sv, prim_intrpt_code()); }

bool is_join(const Sv *, const Tv *tv) { return tv->code == IpC_Igmp_Host_Join; }
bool is_leave(const Sv *, const Tv *tv) { return tv->code == IpC_Igmp_Host_Leave; }
bool is_query(const Sv *, const Tv *tv) { return tv->code == IpC_Igmp_Host_Query; }
bool is_report(const Sv *, const Tv *tv) { return tv->code == IpC_Igmp_Host_Report; }

// Prints the table only while the IGMP trace is active, with a third column for the number of
// applications joined.
void ip_igmp_host_diag(Sv *sv) {
    if (!ip_igmp_trace_active()) return;
    prim_prg_odb_print_major(
        "Contents of group membership information list: ", "IP Group Address\t\tIP Interface\t# of Apps Joined",
        "----------------\t------------\t----------------", (const char *)NULL);
    const int n = prim_prg_list_size(sv->ip_grp_list_ptr);
    for (int intf = 0; intf < n; intf++)
        ip_igmp_host_grp_info_print(static_cast<PrgT_List *>(prim_prg_list_access(sv->ip_grp_list_ptr, intf)), 1);
}

/* The run has ended: the group table and, while the module memory still
 * holds it, the attribute record. */
void ip_igmp_host_release(Sv *sv) {
    if (sv->ip_grp_list_ptr != NULL) {
        while (prim_prg_list_size(sv->ip_grp_list_ptr) > 0) {
            // The elements are freed before the list that holds them, and the inner lists before
            // the outer one, because the pointers to each level are kept only in the level above.
            auto *list = static_cast<PrgT_List *>(prim_prg_list_remove(sv->ip_grp_list_ptr, PRGC_LISTPOS_HEAD));
            while (prim_prg_list_size(list) > 0)
                ip_igmp_host_grp_elem_dealloc(
                    static_cast<IpT_Igmp_Host_Grp_Elem *>(prim_prg_list_remove(list, PRGC_LISTPOS_HEAD)));
            prim_prg_list_destroy(list);
        }
        prim_prg_list_destroy(sv->ip_grp_list_ptr);
        sv->ip_grp_list_ptr = NULL;
    }
    ip_igmp_attributes_release(sv->igmp_attrs_ptr);
    sv->igmp_attrs_ptr = NULL;
}

using Tr = SimT_Fsm_Transition<Sv, Tv>;
enum { INIT, IDLE, JOIN, LEAVE, QUERY, REPORT, TIMER };
constexpr Tr to_idle[] = {{nullptr, nullptr, IDLE}};
// The four tests compare the code that idle_exit has just stored and exclude one another. What
// remains is the timer code, so TIMER needs no test of its own.
constexpr Tr idle_tr[] = {{is_join, nullptr, JOIN},
                          {is_leave, nullptr, LEAVE},
                          {is_query, nullptr, QUERY},
                          {is_report, nullptr, REPORT},
                          {nullptr, nullptr, TIMER}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {{INIT, "INIT", SimC_Fsm_Forced, init_enter, nullptr, to_idle},
                                             {IDLE, "IDLE", SimC_Fsm_Unforced, nullptr, idle_exit, idle_tr},
                                             {JOIN, "JOIN", SimC_Fsm_Forced, join_enter, nullptr, to_idle},
                                             {LEAVE, "LEAVE", SimC_Fsm_Forced, leave_enter, nullptr, to_idle},
                                             {QUERY, "QUERY", SimC_Fsm_Forced, query_enter, nullptr, to_idle},
                                             {REPORT, "REPORT", SimC_Fsm_Forced, report_enter, nullptr, to_idle},
                                             {TIMER, "TIMER", SimC_Fsm_Forced, timer_enter, nullptr, to_idle}};
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(Sv, igmp_attrs_ptr),  SIM_FSM_SVAR(Sv, parent_ph),
                                   SIM_FSM_SVAR(Sv, ip_ptc_mem_ptr),  SIM_FSM_SVAR(Sv, own_ph),
                                   SIM_FSM_SVAR(Sv, ip_grp_list_ptr), SIM_FSM_SVAR(Sv, timer_id),
                                   SIM_FSM_SVAR(Sv, own_process_id)};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = INIT,
                                          .diag = ip_igmp_host_diag,
                                          .release = ip_igmp_host_release,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(ip_igmp_host, model)
