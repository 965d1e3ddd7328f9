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

void ip_rte_error(const char *msg) {
    prim_sim_end("Error in IP routing process model (ip_rte_v4):", msg,
                 "Check simulation log messages from the IP model for more information.",
                 "Simulation Logging can be enabled/disabled in the Simulation Editor.");
}

void ip_rte_warn(const char *msg) { prim_sim_message("Warning from IP routing process model (ip_rte_v4):", msg); }

namespace {

enum { St_Arrival, St_Idle, St_Svc_Start, St_Svc_Compl, St_Init, St_Init_Too, St_Wait, St_Cmn_Rte_Tbl, St_Mcast_Rsvp };

/* ---- conditions (on the classification of the idle or init_too exit;
 * a child's direct invocation is an arrival whatever the interrupt) ---- */

bool invoked_by_child() {
    int mode = PRIMC_PRO_INVOKER_KERNEL;
    prim_pro_invoker(prim_pro_self(), &mode);
    return mode == PRIMC_PRO_INVOKER_PROCESS;
}
bool is_self(const Sv *, const Tv *) { return !invoked_by_child() && prim_intrpt_type() == PRIMC_INTRPT_SELF; }
bool is_arrival(const Sv *, const Tv *tv) { return tv->child_invoked || tv->intrpt_type == PRIMC_INTRPT_STRM; }
bool is_svc_compl(const Sv *, const Tv *tv) { return !tv->child_invoked && tv->intrpt_type == PRIMC_INTRPT_SELF; }
bool is_remote(const Sv *, const Tv *tv) { return !tv->child_invoked && tv->intrpt_type == PRIMC_INTRPT_REMOTE; }
bool is_served_now(const Sv *sv, const Tv *tv) { return tv->inserted && sv->server_status != 1; }
bool is_queue_left(const Sv *sv, const Tv *) { return sv->queue_empty == 0; }

/* ---- executives ---- */

void init_enter(Sv *sv, Tv *) { ip_rte_startup_step_a(sv); }
void init_exit(Sv *sv, Tv *) { ip_rte_startup_step_b(sv); }
void wait_exit(Sv *sv, Tv *) { ip_rte_startup_step_c(sv); }
void cmn_rte_tbl_enter(Sv *, Tv *) { prim_intrpt_schedule_self(prim_sim_time(), 0); }
void cmn_rte_tbl_exit(Sv *sv, Tv *) { ip_rte_startup_step_d(sv); }
void init_too_exit(Sv *sv, Tv *tv) {
    ip_rte_startup_step_e(sv);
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
    NatoT_Table *table = nato_table_handle_get("ip_table");
    if (table == NULL) ip_rte_error("Error at function ip_rtab_print: global ip_table_handle is invalid");
    prim_prg_odb_print_minor("", "Global IP Address Mapping Table:", "", "IP Address\t\tLower Layer Address",
                             "----------\t\t-------------------", (const char *)NULL);
    for (int i = 0; i < nato_table_size(table); i++) {
        NatoT_Entry *entry = nato_table_entry_get(table, i);
        char addr[IpC_Address_Text_Size], line[128];
        ip_address_print(NMU_TEXT_BUF(addr), (IpT_Address)nato_table_entry_major_addr_get(entry));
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
        std::snprintf(line, sizeof line, " %-15s          %3d", addr, i);
        prim_prg_odb_print_minor(line, (const char *)NULL);
    }
}

void ip_rte_v4_diag_print(Sv *sv) {
    if (!sv->is_ip_initialized) {
        std::printf("\t\t***************************************************************\n");
        std::printf("\t\t* The IP process in this node has not been intialized.        *\n");
        std::printf("\t\t* Any process has to receive atleast its \"BEGSIM\" interrupt   *\n");
        std::printf("\t\t* before it can be queried.\t\t\t\t\t\t\t\t   *\n");
        std::printf("\t\t***************************************************************\n");
        return;
    }
    if (!prim_sim_debug()) return;
    if (prim_prg_odb_ltrace_active("ip_frag")) ip_frag_sup_print(sv->dgram_list_ptr);
    if (prim_prg_odb_ltrace_active("global_table")) ip_rtab_print();
    if (prim_prg_odb_ltrace_active("global_ip_networks")) ip_networks_print();
    if (prim_prg_odb_ltrace_active("ip_rte_table")) ip_cmn_rte_table_print(sv->ip_route_table);
    if (prim_prg_odb_ltrace_active("ip_interfaces")) ip_rte_interface_table_print(sv);
    if (prim_prg_odb_ltrace_active("ip_rte_slot")) {
        nmu_dv_slot_table_print(sv->slot_table_ptr);
        if (sv->slot_iface_map_lptr) nmu_dv_iface_slot_map_print(sv->slot_iface_map_lptr, sv->num_interfaces);
    }
    if (prim_prg_odb_ltrace_active("car")) ip_rte_car_information_print(sv);
}

/* ---- tables ---- */

using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_idle[] = {{nullptr, nullptr, St_Idle}};
constexpr Tr idle_tr[] = {
    {is_arrival, nullptr, St_Arrival}, {is_svc_compl, nullptr, St_Svc_Compl}, {is_remote, nullptr, St_Mcast_Rsvp}};
constexpr Tr arrival_tr[] = {{is_served_now, nullptr, St_Svc_Start}, {nullptr, nullptr, St_Idle}};
constexpr Tr svc_compl_tr[] = {{is_queue_left, nullptr, St_Svc_Start}, {nullptr, nullptr, St_Idle}};
constexpr Tr init_tr[] = {{nullptr, nullptr, St_Wait}};
constexpr Tr wait_tr[] = {{is_self, nullptr, St_Cmn_Rte_Tbl}};
constexpr Tr cmn_rte_tbl_tr[] = {{is_self, nullptr, St_Init_Too}};
constexpr Tr init_too_tr[] = {{is_arrival, nullptr, St_Arrival}, {is_remote, nullptr, St_Mcast_Rsvp}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {"arrival", 1, arrival_enter, nullptr, arrival_tr},
    {"idle", 0, idle_enter, idle_exit, idle_tr},
    {"svc_start", 1, svc_start_enter, nullptr, to_idle},
    {"svc_compl", 1, svc_compl_enter, nullptr, svc_compl_tr},
    {"init", 0, init_enter, init_exit, init_tr},
    {"init_too", 0, nullptr, init_too_exit, init_too_tr},
    {"wait", 0, nullptr, wait_exit, wait_tr},
    {"cmn_rte_tbl", 0, cmn_rte_tbl_enter, cmn_rte_tbl_exit, cmn_rte_tbl_tr},
    {"MCAST_RSVP", 1, mcast_rsvp_enter, nullptr, to_idle},
};

#define SV(f) SIM_FSM_SVAR(Sv, f)
constexpr SimT_Fsm_Svar svars[] = {
    SV(is_ip_initialized),
    SV(shared_mem_ptr),
    SV(queue_empty),
    SV(cpu_code),
    SV(num_interfaces),
    SV(service_rate),
    SV(own_id),
    SV(arp_iciptr),
    SV(dgram_list_ptr),
    SV(interface_table_ptr),
    SV(radio_intf_list_ptr),
    SV(slot_table_ptr),
    SV(ip_info_ptr),
    SV(ip_route_table),
    SV(link_iface_table_ptr),
    SV(own_node_objid),
    SV(own_prohandle),
    SV(own_process_record_handle),
    SV(proc_model_name),
    SV(instrm_from_ip_encap),
    SV(outstrm_to_ip_encap),
    SV(gateway_status),
    SV(gateway_known),
    SV(next_addr_gateway),
    SV(comp_attr_objid),
    SV(subnet_objid),
    SV(mcast_addr_list_ptr),
    SV(do_bgutil),
    SV(bgutil_routed_state_ptr),
    SV(received_bgutil_routed_state_ptr),
    SV(sent_bgutil_routed_state_ptr),
    SV(received_last_stat_update_time),
    SV(sent_last_stat_update_time),
    SV(ip_ptc_mem_ptr),
    SV(default_gtwy_addr),
    SV(default_gtwy_available),
    SV(server_status),
    SV(central_server_status),
    SV(processing_scheme),
    SV(slot_iface_map_lptr),
    SV(local_utilization_stathandle),
    SV(locl_tot_pkts_sent_hndl),
    SV(locl_num_mcasts_sent_hndl),
    SV(locl_num_bcasts_sent_hndl),
    SV(locl_tot_pkts_rcvd_hndl),
    SV(locl_num_mcasts_rcvd_hndl),
    SV(locl_num_bcasts_rcvd_hndl),
    SV(locl_num_pkts_dropped_hndl),
    SV(globl_num_pkts_dropped_hndl),
    SV(ip_rte_pkt_latency_stathandle),
    SV(routing_protos),
    SV(globl_tracer_ete_delay_hndl),
    SV(local_tracer_in_ete_hndl),
    SV(dgram_compressed_size),
    SV(iface_addressing_mode),
    SV(within_lan_node),
    SV(ip_icmp_process_id),
    SV(icmp_process_handle),
    SV(ip_basetraf_process_id),
    SV(dgram_id),
    SV(firewall_flag),
    SV(proxy_info_table_lptr),
    SV(ipcloud_flag),
    SV(port_last_txn_end_time),
    SV(packet_discard_probability),
    SV(packet_latency_dist_handle),
    SV(local_pkt_latency_stat),
    SV(router_id_assigned),
    SV(unnumbered_interface_exists),
    SV(igmp_host_process_handle),
    SV(multicast_router),
    SV(pim_sm_process_handle),
    SV(car_incoming_profile_ptr),
    SV(car_incoming_info_ptr),
    SV(car_outgoing_profile_ptr),
    SV(car_outgoing_info_ptr),
    SV(car_stat_info_ptr),
    SV(custom_mrp_process_handle),
    SV(mcast_rte_protocol),
    SV(rsvp_status),
    SV(node_is_cache_server),
};
#undef SV

constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = St_Init,
                                          .diag = ip_rte_v4_diag_print,
                                          .terminate = ip_rte_sv_release,
                                          .release = ip_rte_sv_release,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(ip_rte_v4, model)
