/*
 * ip_rte_v4.cpp: the IP routing process model ip_rte_v4, its state machine,
 * its diagnostic tables and its release hook.
 *
 * States in declaration order: arrival, idle, svc_start, svc_compl, init,
 * init_too, wait, cmn_rte_tbl, MCAST_RSVP; init is the initial state. The
 * start-up (ip_rte_v4_startup.cpp) runs over the begin-simulation invocation
 * (init enter) and three self interrupts at the current time (init exit,
 * wait exit, cmn_rte_tbl exit), so that every IP process of the network
 * completes one step before any runs the next; the first later stream
 * interrupt, child invocation or remote interrupt runs the init_too exit and
 * is then served.
 *
 * Datagram service (idle, arrival, svc_start, svc_compl) is in
 * ip_rte_v4_main.cpp; the idle and init_too exits classify each event into
 * the temporaries (IpT_Rte_V4_Tv) that the transitions read. MCAST_RSVP
 * serves the remote requests of the node's other modules
 * (ip_rte_v4_remote.cpp).
 */
#include <cstdio>

#include "ip_cmn_rte_table.h"
#include "ip_frag_sup.h"
#include "ip_rte_v4_main.h"
#include "nato.h"
#include "nmu_devices.h"
#include "sim_fsm.h"

using Sv = IpT_Rte_V4_Sv;
using Tv = IpT_Rte_V4_Tv;

// Ends the run through prim_sim_end, and callers depend on it not returning: ip_rtab_print uses
// its table pointer right after the NULL test, with no return of its own.
void ip_rte_error(const char *msg) {
    prim_sim_end("Error in IP routing process model (ip_rte_v4):", msg,
                 "Check simulation log messages from the IP model for more information.",
                 "Simulation Logging can be enabled/disabled in the Simulation Editor.");
}

// Unlike ip_rte_error, this prints its message and returns, so the caller must be able to carry on
// with the condition it reports.
void ip_rte_warn(const char *msg) { prim_sim_message("Warning from IP routing process model (ip_rte_v4):", msg); }

namespace {

// The rows of states[] below stand in this same order and repeat these enumerators as their first
// field. Keep both lists in step when a state is added or moved.
enum { St_Arrival, St_Idle, St_Svc_Start, St_Svc_Compl, St_Init, St_Init_Too, St_Wait, St_Cmn_Rte_Tbl, St_Mcast_Rsvp };

/* ---- conditions (on the classification of the idle or init_too exit;
 * a child's direct invocation is an arrival whatever the interrupt) ---- */

bool invoked_by_child() {
    // Starts as the kernel mode, so that if the call sets no mode the invocation counts as a
    // kernel event and not as a child's.
    int mode = PRIMC_PRO_INVOKER_KERNEL;
    prim_pro_invoker(prim_pro_self(), &mode);
    return mode == PRIMC_PRO_INVOKER_PROCESS;
}
// Asks the kernel directly instead of reading the temporaries: the exits of wait and cmn_rte_tbl
// run a start-up step without ip_rte_event_classify, so tv holds no classification there.
bool is_self(const Sv *, const Tv *) { return !invoked_by_child() && prim_intrpt_type() == PRIMC_INTRPT_SELF; }
// This test and the next two exclude one another: a child's invocation counts here even when the
// current interrupt is a self or remote one, and the other two reject it.
bool is_arrival(const Sv *, const Tv *tv) { return tv->child_invoked || tv->intrpt_type == PRIMC_INTRPT_STRM; }
bool is_svc_compl(const Sv *, const Tv *tv) { return !tv->child_invoked && tv->intrpt_type == PRIMC_INTRPT_SELF; }
bool is_remote(const Sv *, const Tv *tv) { return !tv->child_invoked && tv->intrpt_type == PRIMC_INTRPT_REMOTE; }
// A datagram inserted while server_status is 1 fails this test and the process goes back to idle;
// it is reached later, when a service completion finds the queue not empty.
bool is_served_now(const Sv *sv, const Tv *tv) { return tv->inserted && sv->server_status != 1; }
// Read after the svc_compl enter executive has run, so it sees the queue as that completion left
// it.
bool is_queue_left(const Sv *sv, const Tv *) { return sv->queue_empty == 0; }

/* ---- executives ---- */

void init_enter(Sv *sv, Tv *) { ip_rte_startup_step_a(sv); }
void init_exit(Sv *sv, Tv *) { ip_rte_startup_step_b(sv); }
void wait_exit(Sv *sv, Tv *) { ip_rte_startup_step_c(sv); }
// Scheduled for the current time, so the state ends without simulated time passing, yet in a
// separate event: step d runs after this invocation has returned to the kernel.
void cmn_rte_tbl_enter(Sv *, Tv *) { prim_intrpt_schedule_self(prim_sim_time(), 0); }
void cmn_rte_tbl_exit(Sv *sv, Tv *) { ip_rte_startup_step_d(sv); }
void init_too_exit(Sv *sv, Tv *tv) {
    ip_rte_startup_step_e(sv);
    // Must come before the transitions are tested, since init_too_tr reads these temporaries to
    // route the very event that ended the start-up.
    ip_rte_event_classify(tv);
}
void idle_enter(Sv *sv, Tv *) { ip_rte_idle_enter(sv); }
void idle_exit(Sv *, Tv *tv) { ip_rte_event_classify(tv); }
void arrival_enter(Sv *sv, Tv *tv) { ip_rte_arrival_process(sv, tv); }
void svc_start_enter(Sv *sv, Tv *) { ip_rte_svc_start(sv); }
void svc_compl_enter(Sv *sv, Tv *) { ip_rte_svc_compl(sv); }

void mcast_rsvp_enter(Sv *sv, Tv *) { ip_rte_remote_request_serve(sv); }

/* ---- diagnostics ---- */

void ip_rtab_print(void) {
    // The handle is looked up by name on each call; a missing table ends the run, while an empty
    // one prints just the heading.
    NatoT_Table *table = nato_table_handle_get("ip_table");
    if (table == NULL) ip_rte_error("Error at function ip_rtab_print: global ip_table_handle is invalid");
    // The argument list ends at the NULL, which is cast because a bare NULL may be passed as an
    // integer in a variable argument list.
    prim_prg_odb_print_minor("", "Global IP Address Mapping Table:", "", "IP Address\t\tLower Layer Address",
                             "----------\t\t-------------------", (const char *)NULL);
    for (int i = 0; i < nato_table_size(table); i++) {
        NatoT_Entry *entry = nato_table_entry_get(table, i);
        char addr[IpC_Address_Text_Size], line[128];
        ip_address_print(NMU_TEXT_BUF(addr), (IpT_Address)nato_table_entry_major_addr_get(entry));
        // A column of -1 marks an entry with no lower-layer address. The loop keeps the last
        // column that has one: with none, 7, none it prints "7 (Type 1)", and with columns 0 and 2
        // both set it prints column 2 alone.
        int column = -1, lower = NatoC_Lower_Layer_Addr_None;
        for (int c = 0; c < 3; c++) {
            const int a = nato_table_entry_phys_addr_get(entry, c);
            if (a != NatoC_Lower_Layer_Addr_None) column = c, lower = a;
        }
        if (column >= 0)
            std::snprintf(line, sizeof line, "(%s)\t\t%d (Type %d)", addr, lower, column);
        else
            std::snprintf(line, sizeof line, "(%s)\t\t(No physical address)", addr);
        prim_prg_odb_print_minor(line, (const char *)NULL);
    }
}

void ip_networks_print(void) {
    NatoT_Table *table = nato_table_handle_get("ip_networks_table");
    if (table == NULL) ip_rte_error("Error at function ip_networks_print: global ip_networks_table_handle is invalid");
    prim_prg_odb_print_minor("", "Global IP Network Address Information", "", "IP Network Address   Internal Address",
                             "------------------   ----------------", (const char *)NULL);
    for (int i = 0; i < nato_table_size(table); i++) {
        char addr[IpC_Address_Text_Size], line[128];
        ip_address_print(NMU_TEXT_BUF(addr),
                         (IpT_Address)nato_table_entry_major_addr_get(nato_table_entry_get(table, i)));
        // The internal address of a network is its row index in the table, so the first entry
        // prints 0. The width of 15 fits the longest dotted IPv4 address and keeps the columns
        // aligned.
        std::snprintf(line, sizeof line, " %-15s          %3d", addr, i);
        prim_prg_odb_print_minor(line, (const char *)NULL);
    }
}

void ip_rte_v4_diag_print(Sv *sv) {
    // Returns before the state variables printed below are touched. The notice goes through
    // std::printf and precedes the debugger test, so it appears with or without the debugger.
    if (!sv->is_ip_initialized) {
        std::printf("\t\t***************************************************************\n");
        std::printf("\t\t* The IP process in this node has not been intialized.        *\n");
        std::printf("\t\t* Any process has to receive atleast its \"BEGSIM\" interrupt   *\n");
        std::printf("\t\t* before it can be queried.\t\t\t\t\t\t\t\t   *\n");
        std::printf("\t\t***************************************************************\n");
        return;
    }
    if (!prim_sim_debug()) return;
    // The trace labels are tested independently, so several tables can print in one call.
    if (prim_prg_odb_ltrace_active("ip_frag")) ip_frag_sup_print(sv->dgram_list_ptr);
    if (prim_prg_odb_ltrace_active("global_table")) ip_rtab_print();
    if (prim_prg_odb_ltrace_active("global_ip_networks")) ip_networks_print();
    if (prim_prg_odb_ltrace_active("ip_rte_table")) ip_cmn_rte_table_print(sv->ip_route_table);
    if (prim_prg_odb_ltrace_active("ip_interfaces")) ip_rte_interface_table_print(sv);
    if (prim_prg_odb_ltrace_active("ip_rte_slot")) {
        nmu_dv_slot_table_print(sv->slot_table_ptr);
        // The slot-to-interface map can be absent, in which case the slot table prints alone.
        if (sv->slot_iface_map_lptr) nmu_dv_iface_slot_map_print(sv->slot_iface_map_lptr, sv->num_interfaces);
    }
    if (prim_prg_odb_ltrace_active("car")) ip_rte_car_information_print(sv);
}

/* ---- tables ---- */

using Tr = SimT_Fsm_Transition<Sv, Tv>;
// A null condition makes the row unconditional. svc_start and MCAST_RSVP share this table.
constexpr Tr to_idle[] = {{nullptr, nullptr, St_Idle}};
// No default row: the three conditions exclude one another, so their order does not matter.
constexpr Tr idle_tr[] = {
    {is_arrival, nullptr, St_Arrival}, {is_svc_compl, nullptr, St_Svc_Compl}, {is_remote, nullptr, St_Mcast_Rsvp}};
// The unconditional row stands last as the fallback for a datagram that was not inserted or that
// finds server_status at 1.
constexpr Tr arrival_tr[] = {{is_served_now, nullptr, St_Svc_Start}, {nullptr, nullptr, St_Idle}};
constexpr Tr svc_compl_tr[] = {{is_queue_left, nullptr, St_Svc_Start}, {nullptr, nullptr, St_Idle}};
constexpr Tr init_tr[] = {{nullptr, nullptr, St_Wait}};
// wait has no enter executive, so the self interrupt that ends it must be scheduled elsewhere.
constexpr Tr wait_tr[] = {{is_self, nullptr, St_Cmn_Rte_Tbl}};
constexpr Tr cmn_rte_tbl_tr[] = {{is_self, nullptr, St_Init_Too}};
// Unlike idle, this state has no row for a self interrupt.
constexpr Tr init_too_tr[] = {{is_arrival, nullptr, St_Arrival}, {is_remote, nullptr, St_Mcast_Rsvp}};
// Forced states are passed through within one invocation, while unforced ones block until the
// next. A stream interrupt in idle thus runs idle exit, arrival, possibly svc_start, then idle
// enter in one go, which is why the temporaries set at the exit are still valid in arrival and its
// transitions.
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {St_Arrival, "arrival", SimC_Fsm_Forced, arrival_enter, nullptr, arrival_tr},
    {St_Idle, "idle", SimC_Fsm_Unforced, idle_enter, idle_exit, idle_tr},
    {St_Svc_Start, "svc_start", SimC_Fsm_Forced, svc_start_enter, nullptr, to_idle},
    {St_Svc_Compl, "svc_compl", SimC_Fsm_Forced, svc_compl_enter, nullptr, svc_compl_tr},
    {St_Init, "init", SimC_Fsm_Unforced, init_enter, init_exit, init_tr},
    {St_Init_Too, "init_too", SimC_Fsm_Unforced, nullptr, init_too_exit, init_too_tr},
    {St_Wait, "wait", SimC_Fsm_Unforced, nullptr, wait_exit, wait_tr},
    {St_Cmn_Rte_Tbl, "cmn_rte_tbl", SimC_Fsm_Unforced, cmn_rte_tbl_enter, cmn_rte_tbl_exit, cmn_rte_tbl_tr},
    {St_Mcast_Rsvp, "MCAST_RSVP", SimC_Fsm_Forced, mcast_rsvp_enter, nullptr, to_idle},
};

constexpr auto svars = SIM_FSM_FIELD_SVARS(IpT_Rte_V4_Sv, IP_RTE_V4_FIELDS);

// The same hook serves terminate and release, so cleanup is identical whichever of the two ends
// the process.
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = St_Init,
                                          .diag = ip_rte_v4_diag_print,
                                          .terminate = ip_rte_sv_release,
                                          .release = ip_rte_sv_release,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(ip_rte_v4, model)
