/*
 * ip_pim_sm.h: the state block of the PIM-SM process of a multicast router
 * and its function block (ip_pim_sm_rte_table.cpp): the multicast route
 * table and its out-interface tables, addresses and next hops, the sending
 * of Hello and Join/Prune messages through IP, the forwarding of multicast
 * data with the per-source counting that drives the switch to a source's
 * shortest-path tree (SPT), the SPT set-up, and the log writers, route
 * print and error exit.
 *
 * The route table keeps (S, G) entries (WC-bit 0) before (*, G) entries
 * (WC-bit 1): the former are inserted at the head, the latter appended.
 */
#ifndef IP_PIM_SM_H
#define IP_PIM_SM_H

#include <sim_kernel.h>

#include "ip_cmn_rte_table.h"
#include "ip_dgram_sup.h"
#include "ip_pim_sm_support.h"
#include "ip_rte_v4.h"
#include "nmu_notif_log.h"

/* The state block of ip_pim_sm. */
typedef struct IpT_Pim_Sm_Sv {
    int fsm_position;
    PrgT_List *mcast_rte_table_lptr; /* IpT_Pim_Sm_Rte_Entry*, owned */
    IpT_Cmn_Rte_Table *ucast_rte_table;
    PrgT_List *dr_lptr;            /* IpT_Pim_Sm_Dr_Entry*, owned */
    PrgT_List *ip_intf_table_lptr; /* IpT_Interface_Info* (IP's) */
    IpT_Address all_pim_rte_mcast_addr;
    int own_process_id;
    Prohandle own_ph;
    Prohandle parent_ph;
    IpT_Ptc_Mem *ip_ptc_mem_ptr;
    IpT_Address ip_grp_addr;
    int ip_intf_num;
    Packet *pimsm_pkptr;
    int pkt_recvd_intf;
    IpT_Dgram_Fields *ip_dgram_fdptr;
    PrgT_List *rp_info_table_lptr; /* IpT_Pim_Sm_Rp_Info* */
    Packet *ip_dgram_pkptr;
    Stathandle locl_num_pim_sm_sent_bps_hndl;
    Stathandle locl_num_pim_sm_sent_pps_hndl;
    Stathandle locl_num_pim_sm_recvd_bps_hndl;
    Stathandle locl_num_pim_sm_recvd_pps_hndl;
    double source_threshold;
    double interval;
    int data_rate_timer_flag;
} IpT_Pim_Sm_Sv;

/* Out-interface flag choices and route-table positions. */
#define IpC_Pim_Sm_Local_Members 1
#define IpC_Pim_Sm_Downstream_Members 0
#define IpC_Pim_Sm_Add_At_Tail 1
#define IpC_Pim_Sm_Add_At_Head 0

/* The self-interrupt code of the data-rate timer. */
#define IpC_Pim_Sm_Data_Rate_Code 1

/* The log handles, created once per run (ip_pim_sm_sim_log_handles_init). */
#define IP_PIM_SM_LOG_HANDLES(X)                                                                         \
    X(ip_pim_sm_config_error_loghndl, PRIMC_LOG_CONFIG, "PIM-SM", "Model_Configuration_Error", NULL, 25) \
    X(ip_pim_sm_lowlevel_error_loghndl, PRIMC_LOG_LOWLEVEL, "PIM-SM", "Model_Internals_Error", NULL, 25) \
    X(ip_pim_sm_prot_warn_loghndl, PRIMC_LOG_PROTOCOL, "PIM-SM", "Model_Internals_Warning", NULL, 25)    \
    X(ip_pim_sm_prot_result_loghndl, PRIMC_LOG_RESULTS, "PIM-SM", "Results", NULL, 25)
NMU_NOTIF_LOG_HANDLES_DECLARE(IP_PIM_SM_LOG_HANDLES, ip_pim_sm)

/* ---- route table and out-interface tables ---- */

/* Borrows: the first entry with that group, source and WC-bit, or NULL. */
IpT_Pim_Sm_Rte_Entry *ip_pim_sm_mcast_rte_entry_get(IpT_Pim_Sm_Sv *sv, IpT_Address group, IpT_Address source,
                                                    int wc_bit);
/* Consumes entry into the table: choice 1 at the tail, else at the head. */
void ip_pim_sm_mcast_rte_entry_add(IpT_Pim_Sm_Sv *sv, IpT_Pim_Sm_Rte_Entry *entry, int choice);
/* Removes and frees the first exact match; none: nothing. */
void ip_pim_sm_mcast_rte_entry_remove(IpT_Pim_Sm_Sv *sv, IpT_Address group, IpT_Address source, int wc_bit);
/* New (*, G) entry: RPT-bit 1, WC-bit 1, source the RP. */
IpT_Pim_Sm_Rte_Entry *ip_pim_sm_rte_entry_wc_create(IpT_Address rp, IpT_Address group);
/* New (S, G) entry with every bit 0. */
IpT_Pim_Sm_Rte_Entry *ip_pim_sm_rte_entry_spt_create(IpT_Address source, IpT_Address group);
/* Sets the chosen flag (1 local members, else downstream) of the
 * interface's element, appended when absent. */
void ip_pim_sm_oif_table_add(PrgT_List *table, int intf, int choice);
/* Clears the chosen flag; an element with both flags 0 is freed. */
void ip_pim_sm_oif_table_remove(PrgT_List *table, int intf, int choice);
/* Appends copies of every element of src to dst. */
void ip_pim_sm_oif_table_copy(const PrgT_List *src, PrgT_List *dst);
void ip_pim_sm_all_spt_rte_entries_out_intf_add(IpT_Pim_Sm_Sv *sv, IpT_Address group, int intf, int choice);
void ip_pim_sm_all_spt_rte_entries_out_intf_remove(IpT_Pim_Sm_Sv *sv, IpT_Address group, int intf, int choice);
/* Borrows: the source's element, appended {source, 0, 0} when absent. */
IpT_Pim_Sm_Pkt_Count_Entry *ip_pim_sm_pkt_count_entry_get(PrgT_List *counts, IpT_Address source);

/* ---- addresses and routes ---- */

int ip_pim_sm_is_my_address(const IpT_Pim_Sm_Sv *sv, IpT_Address addr);
/* 1 with the index of the first interface whose network holds addr. */
int ip_pim_sm_addr_directly_attached(const IpT_Pim_Sm_Sv *sv, IpT_Address addr, int *intf_ptr);
/* -1 with the next hop on an attached network and its interface, 0 when
 * there is no route or the repeated lookup does not reach one. */
int ip_pim_sm_ucast_next_hop_info_get(IpT_Pim_Sm_Sv *sv, IpT_Address dest, IpT_Address *next_hop_ptr, int *intf_ptr);
/* One DR entry per multicast interface: its own address, DR. */
void ip_pim_sm_drlist_create_initialize(IpT_Pim_Sm_Sv *sv);

/* ---- sending and forwarding ---- */

/* Consumes pk: a datagram of payload_bits to dest on intf, handed to IP by
 * a call at the current time; counts the sent control traffic. */
void ip_pim_sm_send_pkt(IpT_Pim_Sm_Sv *sv, Packet *pk, int payload_bits, int ttl, IpT_Address dest, int intf);
/* The scheduled hand-over (the datagram as argument, the interface as code). */
void ip_pim_sm_ip_process_invoke(void *dgram, int intf);
void ip_pim_sm_send_hello_msg(IpT_Pim_Sm_Sv *sv);
/* join 1 Join, 0 Prune of the entry towards target. */
void ip_pim_sm_send_join_prune_msg(IpT_Pim_Sm_Sv *sv, const IpT_Pim_Sm_Rte_Entry *entry, IpT_Address target, int join);
/* Consumes dgram: one copy per out-interface element. */
void ip_pim_sm_mcast_pkt_forward(IpT_Pim_Sm_Sv *sv, IpT_Pim_Sm_Rte_Entry *entry, Packet *dgram, IpT_Address source);
void ip_pim_sm_spt_setup(IpT_Pim_Sm_Sv *sv, IpT_Pim_Sm_Rte_Entry *wc_entry, IpT_Address source);

/* ---- helpers of the process ---- */

/* 1 while the trace label "pim-sm" or general tracing is active. */
bool ip_pim_sm_tracing(void);
/* Prints the line as a minor trace line while tracing is active. */
void ip_pim_sm_trace(const char *line);
/* The RP of the group, or the run ends after the log entry. */
IpT_Address ip_pim_sm_rp_or_end(const IpT_Pim_Sm_Sv *sv, IpT_Address group);
/* The next hop and interface towards dest, or the run ends after the log
 * entry. */
void ip_pim_sm_next_hop_or_end(IpT_Pim_Sm_Sv *sv, IpT_Address dest, IpT_Address *next_hop_ptr, int *intf_ptr);
/* Returns a new "ip_pim_sm" packet of the type; consumes body into it. */
Packet *ip_pim_sm_pkt_create(int type, void *body);

/* ---- logs, trace and exit ---- */

void ip_pim_sm_sim_log_handles_init(void);
void ip_pim_sm_log_no_rp_found(const char *group_text);
void ip_pim_sm_log_no_ucast_rte_found(const char *addr_text);
void ip_pim_sm_log_no_dr_info_found(int intf);
void ip_pim_sm_mcast_rte_entry_odb_print(const IpT_Pim_Sm_Rte_Entry *entry);
PRIM_NORETURN void ip_pim_sm_error(const char *message);

#endif /* IP_PIM_SM_H */
