/*
 * ip_rte_v4_sv.h: the state block of the IP routing process ip_rte_v4 and
 * the functions its sources share (ip_rte_v4.cpp: the state machine;
 * ip_rte_v4_startup.cpp: the start-up steps; ip_rte_v4_support.cpp: node
 * types, IP cloud, unnumbered interfaces, multicast children and RSVP glue;
 * ip_rte_v4_qos.cpp: output queues and CAR set-up).
 *
 * Every variable of IP_RTE_V4_FIELDS is reachable by name through
 * ip_rte_v4_svar; automatic addressing reads "link_iface_table_ptr" of
 * neighbouring IP processes.
 * Functions that work on the process take its state block first.
 */
#ifndef IP_RTE_V4_SV_H
#define IP_RTE_V4_SV_H

#include <sim_kernel.h>

#include "ip_addr_v4.h"
#include "ip_cmn_rte_table.h"
#include "ip_frag_sup.h"
#include "ip_qos_support.h"
#include "ip_rte_v4.h"
#include "nmu_bgutil_routed.h"
#include "nmu_dist_support.h"
#include "nmu_pr.h"
#include "sim_fsm.h"

/* Length of proc_model_name, terminator included. */
#define IpC_Rte_Proc_Model_Name_Size 20

/* The state block: the position word, then these fields in the list's
 * order. */
#define IP_RTE_V4_FIELDS(F)                                                                           \
    F(int, is_ip_initialized)                                                                         \
    F(IpT_Output_Iface_Shared_Mem *, shared_mem_ptr)                                                  \
    F(int, queue_empty)                                                                               \
    F(int, cpu_code)                                                                                  \
    F(int, num_interfaces)                                                                            \
    F(double, service_rate)                                                                           \
    F(Objid, own_id)                                                                                  \
    F(Ici *, arp_iciptr)                                                                              \
    F(IpT_Frag_Table *, dgram_list_ptr)                                                               \
    F(PrgT_List *, interface_table_ptr) /* IpT_Interface_Info*, owned */                              \
    F(PrgT_List *, radio_intf_list_ptr) /* IpT_Link_Iface_Entry*, start-up only */                    \
    F(PrgT_List *, slot_table_ptr)      /* NmuT_Dv_Slot_Elem* */                                      \
    F(IpT_Info *, ip_info_ptr)                                                                        \
    F(IpT_Cmn_Rte_Table *, ip_route_table)                                                            \
    F(PrgT_List *, link_iface_table_ptr) /* IpT_Link_Iface_Entry*, owned */                           \
    F(Objid, own_node_objid)                                                                          \
    F(Prohandle, own_prohandle)                                                                       \
    F(NmuPrT_Process_Record *, own_process_record_handle)                                             \
    F(char[IpC_Rte_Proc_Model_Name_Size], proc_model_name)                                            \
    F(int, instrm_from_ip_encap)                                                                      \
    F(int, outstrm_to_ip_encap)                                                                       \
    F(int, gateway_status)                                                                            \
    F(int, gateway_known)                                                                             \
    F(IpT_Address, next_addr_gateway)                                                                 \
    F(Objid, comp_attr_objid)                                                                         \
    F(Objid, subnet_objid)                                                                            \
    F(PrgT_List *, mcast_addr_list_ptr) /* IpT_Mcast_Addr_Info*, owned */                             \
    F(int, do_bgutil)                                                                                 \
    F(NmuT_Bgutil_Routed_State *, bgutil_routed_state_ptr)          /* the package's */               \
    F(NmuT_Bgutil_Routed_State *, received_bgutil_routed_state_ptr) /* the package's */               \
    F(NmuT_Bgutil_Routed_State *, sent_bgutil_routed_state_ptr)     /* the package's */               \
    F(double, received_last_stat_update_time)                                                         \
    F(double, sent_last_stat_update_time)                                                             \
    F(IpT_Ptc_Mem *, ip_ptc_mem_ptr)                                                                  \
    F(IpT_Address, default_gtwy_addr)                                                                 \
    F(int, default_gtwy_available)                                                                    \
    F(int, server_status)                                                                             \
    F(int, central_server_status)                                                                     \
    F(int, processing_scheme)                                                                         \
    F(int *, slot_iface_map_lptr)                                                                     \
    F(Stathandle, local_utilization_stathandle)                                                       \
    F(Stathandle, locl_tot_pkts_sent_hndl)                                                            \
    F(Stathandle, locl_num_mcasts_sent_hndl)                                                          \
    F(Stathandle, locl_num_bcasts_sent_hndl)                                                          \
    F(Stathandle, locl_tot_pkts_rcvd_hndl)                                                            \
    F(Stathandle, locl_num_mcasts_rcvd_hndl)                                                          \
    F(Stathandle, locl_num_bcasts_rcvd_hndl)                                                          \
    F(Stathandle, locl_num_pkts_dropped_hndl)                                                         \
    F(Stathandle, globl_num_pkts_dropped_hndl)                                                        \
    F(Stathandle, ip_rte_pkt_latency_stathandle)                                                      \
    F(int, routing_protos)                                                                            \
    F(Stathandle, globl_tracer_ete_delay_hndl)                                                        \
    F(Stathandle, local_tracer_in_ete_hndl)                                                           \
    F(double, dgram_compressed_size)                                                                  \
    F(int, iface_addressing_mode)                                                                     \
    F(int, within_lan_node)                                                                           \
    F(int, ip_icmp_process_id)                                                                        \
    F(Prohandle, icmp_process_handle)                                                                 \
    F(int, ip_basetraf_process_id)                                                                    \
    F(int, dgram_id)                                                                                  \
    F(int, firewall_flag)                                                                             \
    F(PrgT_List *, proxy_info_table_lptr)                                                             \
    F(int, ipcloud_flag)                                                                              \
    F(double *, port_last_txn_end_time) /* per output stream index of the IP module */                \
    F(int, port_last_txn_end_count)     /* elements of port_last_txn_end_time */                      \
    F(double, packet_discard_probability)                                                             \
    F(NmuT_Dist_Handle *, packet_latency_dist_handle)                                                 \
    F(Stathandle, local_pkt_latency_stat)                                                             \
    F(int, router_id_assigned)                                                                        \
    F(int, unnumbered_interface_exists)                                                               \
    F(Prohandle, igmp_host_process_handle)                                                            \
    F(int, multicast_router)                                                                          \
    F(Prohandle, pim_sm_process_handle)                                                               \
    F(IpT_Car_Profile **, car_incoming_profile_ptr)                                                   \
    F(IpT_Car_State **, car_incoming_info_ptr)                                                        \
    F(IpT_Car_Profile **, car_outgoing_profile_ptr)                                                   \
    F(IpT_Car_State **, car_outgoing_info_ptr)                                                        \
    F(Stathandle *, car_stat_info_ptr) /* four per interface position */                              \
    F(int, car_num_interfaces)         /* elements of the five CAR arrays */                          \
    F(Prohandle, custom_mrp_process_handle)                                                           \
    F(int, mcast_rte_protocol)                                                                        \
    F(int, rsvp_status)                                                                               \
    F(int, node_is_cache_server)                                                                      \
    /* Start-up scratch: */                                                                           \
    F(PrgT_List *, custom_rte_proto_names) /* step C's custom routing protocol names, owned copies */ \
    F(int, startup_intrpt_type)            /* the type of the interrupt each step ran on */           \
    F(int, first_event_invoke_mode)
typedef struct IpT_Rte_V4_Sv {
    int fsm_position; /* the frame's position word */
    SIM_FSM_DECLARE_FIELDS(IP_RTE_V4_FIELDS)
} IpT_Rte_V4_Sv;

/* The four statistics handles of one interface in car_stat_info_ptr. */
#define IpC_Car_Stat_In_Pkts 0
#define IpC_Car_Stat_In_Bits 1
#define IpC_Car_Stat_Out_Pkts 2
#define IpC_Car_Stat_Out_Bits 3
#define IpC_Car_Stats_Per_Intf 4

/* ---- errors (ip_rte_v4.cpp) ---- */

/* Ends the run with the IP fatal-error lines around msg. */
PRIM_NORETURN void ip_rte_error(const char *msg);
/* Writes the IP warning heading and msg to the simulation messages. */
void ip_rte_warn(const char *msg);

/* ---- start-up steps (ip_rte_v4_startup.cpp) ---- */

void ip_rte_startup_step_a(IpT_Rte_V4_Sv *sv);
void ip_rte_startup_step_b(IpT_Rte_V4_Sv *sv);
void ip_rte_startup_step_c(IpT_Rte_V4_Sv *sv);
void ip_rte_startup_step_d(IpT_Rte_V4_Sv *sv);
void ip_rte_startup_step_e(IpT_Rte_V4_Sv *sv);
/* The streams of interface row index (-1 when none) and the interface type
 * of its output stream. */
void ip_stream_from_iface_index(int index, int *input_ptr, int *output_ptr, int *type_ptr);
/* Finds, stores and (start 1) starts the routing-protocol processes of mask
 * and of the custom names; the names list stays the caller's. */
void ip_local_dyn_route_protos_invoke(IpT_Rte_V4_Sv *sv, int mask, int start, PrgT_List *custom_names);
void ip_rtab_local_addr_register(IpT_Rte_V4_Sv *sv, IpT_Address addr);
void ip_rtab_local_network_register(IpT_Rte_V4_Sv *sv, IpT_Address network);
/* The simulation-wide "IP Routing Table Export/Import" value (-1 unset). */
int ip_rte_table_export_import_value(void);
/* Prints the interface table (debugger). */
void ip_rte_interface_table_print(const IpT_Rte_V4_Sv *sv);
/* Frees everything the state block owns (the release hook). */
void ip_rte_sv_release(IpT_Rte_V4_Sv *sv);

/* ---- node types, IP cloud, multicast and RSVP (ip_rte_v4_support.cpp) ---- */

/* Returns a new entry with the defaults (the caller owns it; freed with
 * ip_interface_info_destroy, which also frees its address range). */
IpT_Interface_Info *ip_interface_info_create(void);
void ip_interface_info_destroy(IpT_Interface_Info *info);
/* 1 when no two interfaces of the list share a network, else 0. */
int ip_interface_table_verify(const PrgT_List *intf_list);
void ip_dev_ipcloud_var_init(IpT_Rte_V4_Sv *sv, Objid node, Objid module);
/* The IP-cloud latency of dgram leaving on out_strm at rate bits/s. */
double ip_cloud_latency_determine(IpT_Rte_V4_Sv *sv, double rate, int out_strm, Packet *dgram);
void ip_unnumbered_intf_router_id_assign(IpT_Rte_V4_Sv *sv);
IpT_Address ip_obtain_neighbor_router_id(IpT_Rte_V4_Sv *sv, Objid link);
void ip_register_routerid_as_local_netaddr(IpT_Rte_V4_Sv *sv);
/* The routing-protocol number of an interface row; its name goes into buf. */
int ip_interface_routing_protocol_obtain(const IpT_Rte_V4_Sv *sv, Objid row, NmuT_Text_Buf buf);
void ip_rte_igmp_host_create_init(IpT_Rte_V4_Sv *sv);
void ip_rte_pim_sm_create_init(IpT_Rte_V4_Sv *sv);
void ip_rte_custom_mrp_create_init(IpT_Rte_V4_Sv *sv);
void ip_rte_igmp_rte_intf_create_init(IpT_Rte_V4_Sv *sv);
void ip_rte_default_mcast_addr_register(IpT_Rte_V4_Sv *sv);
int ip_rte_intf_mcast_enabled(const IpT_Rte_V4_Sv *sv, int intf_index);
int ip_rtab_rsvp_status_set(Objid row);
void ip_rte_rsvp_init_notify(IpT_Rte_V4_Sv *sv);
/* Borrows the request; the handle of its interface's output queue. */
Prohandle ip_rtab_phandle_from_intf_get(const IpT_Rte_V4_Sv *sv, const RsvpT_Tc_Request *request);

/* ---- QoS and CAR set-up (ip_rte_v4_qos.cpp) ---- */

void ip_rte_qos_information_process(IpT_Rte_V4_Sv *sv);
int ip_rte_car_profile_get(IpT_Car_Profile **profiles, IpT_Car_State **states, int pos, const char *attr_name,
                           Objid qos_row);
void ip_rte_car_information_print(const IpT_Rte_V4_Sv *sv);
/* Frees the shared block and the CAR arrays with their placeholders and
 * states. */
void ip_rte_qos_release(IpT_Rte_V4_Sv *sv);

#endif /* IP_RTE_V4_SV_H */
