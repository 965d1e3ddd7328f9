/*
 * rsvp.h: the node's RSVP process (rsvp.cpp): its state block and the
 * operations of the process that other code and the tests call.
 *
 * One process per node, the root process of the node's RSVP module. It
 * registers "rsvp" in the process registry at the begin-simulation
 * invocation, starts on IP's remote interrupt 0, then takes "rsvp" packets
 * from IP's encapsulation (any input stream, with an "ip_encap_ind_v4"),
 * downcalls of the application side (remote interrupts 1 to 4 with an
 * "rsvp_req", rsvp_appl_intf.h) and its own refresh interrupts (self, code
 * 5), and sends "rsvp" packets on output stream 0 and upcalls to the
 * application side.
 *
 * The operations below run inside the process (an invocation, or a call it
 * scheduled): they read and change the current state block.
 */
#ifndef RSVP_H
#define RSVP_H

#include "ip_cmn_rte_table.h"
#include "rsvp_appl_intf.h"
#include "rsvp_state_support.h"
#include "sim_fsm.h"

/* The state block's named variables, in order. */
#define RSVP_SV_FIELDS(F)                                              \
    F(int, rsvp_status)         /* 1 once started; published */        \
    F(int, rsvp_sim_efficiency) /* non-zero: no refresh cycle */       \
    F(PrgT_List *, path_state_list_ptr)                                \
    F(PrgT_List *, resv_state_list_ptr)                                \
    F(PrgT_List *, blockade_state_list_ptr)                            \
    F(PrgT_List *, traffic_cntrl_state_list_ptr)                       \
    F(double, refresh_timer) /* the node's refresh period */           \
    F(double, lifetime_multiplier)                                     \
    F(double, waiting_time) /* delay of a local repair */              \
    F(double, blockade_multiplier)                                     \
    F(int, gateway_status) /* 1 on a router */                         \
    F(Objid, module_objid)                                             \
    F(Objid, node_objid)                                               \
    F(Objid, ip_process_id)        /* the IP module */                 \
    F(Objid, rsvp_appl_intf_objid) /* the application side's module */ \
    F(IpT_Cmn_Rte_Table *, ip_route_table_ptr)                         \
    F(PrgT_List *, iface_table_ptr) /* IP's IpT_Interface_Info list */ \
    F(PrgT_List *, mcast_addr_list_ptr)                                \
    F(PrgT_List *, mcast_rte_table_lptr) /* PIM-SM's, or NULL */       \
    F(PrgT_List *, dsgn_rtr_list_ptr)    /* PIM-SM's, or NULL */       \
    F(PrgT_List *, rp_info_table_lptr)                                 \
    F(int, gateway_known)                                              \
    F(IpT_Address, default_gtwy_addr)                                  \
    F(IpT_Address, next_addr_gateway)                                  \
    F(int, default_gtwy_available)                                     \
    F(int, number_success_resv)                                        \
    F(int, number_reject_resv)                                         \
    F(Stathandle, locl_path_pkts_sent_hndl)                            \
    F(Stathandle, locl_path_pkts_rcv_hndl)                             \
    F(Stathandle, locl_resv_pkts_sent_hndl)                            \
    F(Stathandle, locl_resv_pkts_rcv_hndl)                             \
    F(Stathandle, locl_conf_pkts_rcvd_hndl)                            \
    F(Stathandle, locl_conf_pkts_sent_hndl)                            \
    F(Stathandle, locl_total_pkts_sent_hndl)                           \
    F(Stathandle, locl_total_pkts_rcv_hndl)                            \
    F(Stathandle, global_total_pkts_rcvd_hndl)                         \
    F(Stathandle, global_total_pkts_sent_hndl)                         \
    F(Stathandle, locl_pstate_num_hndl)                                \
    F(Stathandle, locl_rstate_num_hndl)                                \
    F(Stathandle, locl_bstate_num_hndl)                                \
    F(Stathandle, locl_req_success_hndl)                               \
    F(Stathandle, locl_req_reject_hndl)

typedef struct RsvpT_Sv {
    int fsm_position;
    SIM_FSM_DECLARE_FIELDS(RSVP_SV_FIELDS)
    /* The pending local repairs (RsvpT_Repair_Key, the process's). */
    PrgT_List *repair_key_list;
    /* What the current invocation serves, until a state consumes it: kept
     * here so that a run that ends meanwhile still frees it. */
    Packet *msg_pk;
    Ici *req_ici;
} RsvpT_Sv;

/* The selector of the registration pass; any other value (the interrupt
 * type of IP's start signal) runs the protocol pass. */
#define RsvpC_Sv_Init_Register 8

void rsvp_sv_init(int pass);
/* Writes the sent-message statistics for count messages of one type. */
void rsvp_stats_sent_update(int msg_type, int count);

/* -1 with the next hop and the interface's list position of a route
 * towards dest, 0 when there is none. */
int rsvp_unicast_route_query(IpT_Address dest, IpT_Address *next_hop, int *intf_index);
/* The list position of the interface whose subnet holds addr, or -1. */
int rsvp_addr_directly_attached(IpT_Address addr);
/* Appends to out_list (the caller's) the outgoing records of a multicast
 * Path state's route; *expected the interface the flow should arrive on.
 * -1 with a route, 0 without. */
int rsvp_mcast_route_query(IpT_Address dest, RsvpT_Path_State *state, int in_intf, PrgT_List *out_list, int *expected);
/* The scheduled local repair: consumes its key (an RsvpT_Repair_Key). */
void rsvp_msg_path_local_repair(void *key, int code);
/* Sends the application side the Path upcall of the state; traffic (or
 * NULL) the outgoing traffic. Borrows both (the upcall carries copies). */
void rsvp_appl_path_upcall(const RsvpT_Path_State *state, const RsvpT_Tspec *traffic);

/* The Resv Error upcall for the local Resv states of the list: one forced
 * interrupt per Wild Card state and per filter with an active Path state;
 * the records it shows stay RSVP's. Borrows the list. */
void rsvp_appl_resv_upcall(PrgT_List *resv_list);
void rsvp_ip_ucast_tables_ptr_get(void);
void rsvp_ip_mcast_table_ptr_get(void);
void rsvp_app_intf_objid_get(void);

#endif /* RSVP_H */
