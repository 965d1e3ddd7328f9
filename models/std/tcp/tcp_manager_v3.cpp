/*
 * tcp_manager_v3.cpp: the TCP manager, root process of a node's TCP module.
 *
 * The manager is the node's TCP dispatcher. It reads the node's TCP
 * parameters, enters the process registry ("protocol" "tcp" with "Local
 * Port", the next-local-port counter) and registers IP protocol 6. Every
 * OPEN of an application creates a TCB and one tcp_conn_v3 child; every
 * later command, data packet and arriving segment of that connection is one
 * invocation of the child with the manager's event record. Segments find
 * their TCB through the connection-key table in constant time, by address
 * when they carry no key, and a SYN without a TCB goes to the best matching
 * listener; segments for no connection are answered with resets. The child
 * reports its end with a remote interrupt (code 10), on which the TCB goes.
 * At the end of the simulation the manager prints the node's connection
 * table when "Connection Information" is on.
 *
 * States: init (start-up; leaves at the start-up self interrupt, after LAN
 * detection), active (event intake), and one forced state per event kind:
 * OPEN, SEND, RECEIVE, CLOSE, ABORT, SEG_RCV, STATUS. A command forced on
 * the manager while it still waits in init (an application opening in its
 * own first invocation at time 0) is served at once: init finishes the
 * start-up and hands the interrupt on as active would, and the start-up
 * self interrupt, which then reaches active, is ignored. Only this process
 * gets the end-of-simulation interrupt (the node model's "endsim intrpt");
 * its release frees the TCBs, so a child's own release must not touch its
 * TCB (the kernel releases the manager, created first, before its
 * children). The key table is left to the dispatch tables' library reset,
 * so a child may still remove its key while it is released.
 */
#include "tcp_manager_v3.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "ip_higher_layer_proto_reg.h"
#include "ip_notif_log_support.h"
#include "ip_rte_v4.h"
#include "nmu_pr.h"
#include "nmu_qm.h"
#include "nmu_tan.h"
#include "sim_fsm.h"
#include "sim_library.h"
#include "tcp_api.h"
#include "tcp_notif_log_support.h"
#include "tcp_seg_sup.h"

namespace {

/* The two pools of the run (defined by the first manager that needs them). */
Pmohandle tcp_tcb_pool;
Pmohandle tcp_event_pool;

void tcp_mgr_package_reset(void) {
    tcp_tcb_pool = NULL;
    tcp_event_pool = NULL;
}
SIM_LIBRARY_RESET(tcp_mgr_package_reset);

/* One entry of the connection information table (indexed by connection id). */
typedef struct TcpT_Conn_Info {
    int conn_id; /* -99: never filled */
    int local_port;
    int rem_port;
    IpT_Address rem_addr;
    char rem_addr_str[32];
    double start_time;
    double end_time; /* 0 until the connection ends */
} TcpT_Conn_Info;

#define TcpC_Conn_Info_Unused (-99)
#define TcpC_Port_Counter_Start 1024
#define TcpC_Port_Counter_Wrap 20000
#define TcpC_Proc_Model_Name_Size 20

/* The manager's own log handle, one per manager. */
NMU_NOTIF_LOG_HANDLE_DEFS(TCP_NOTIF_LOG_MANAGER_HANDLES)

typedef struct TcpT_Manager_Sv {
    int fsm_position;
    PrgT_List *tcb_list;
    TcpT_Params *tcp_parameter_ptr;
    TcpT_Conn_Ptc_Mem tcp_ptc_mem;
    int conn_id_new;
    TcpT_Mgr_Event *ev_ptr;
    TcpT_Conn_Info *diag_ptr;
    Ici *net_ici_ptr;
    int tcp_trace_active;
    int *local_port_ptr;
    Objid own_mod_objid;
    Objid own_node_objid;
    Prohandle own_prohandle;
    NmuPrT_Process_Record *own_process_record_handle;
    char proc_model_name[TcpC_Proc_Model_Name_Size];
    Stathandle packet_load_handle;
    Stathandle byte_load_handle;
    Stathandle packet_sec_load_handle;
    Stathandle byte_sec_load_handle;
    Stathandle abort_conn_stathandle;
    Stathandle tcp_actual_load_byte[TcpC_Conn_Info_Entries];
    Stathandle tcp_actual_load_packets[TcpC_Conn_Info_Entries];
    Stathandle tcp_actual_load_byte_sec[TcpC_Conn_Info_Entries];
    Stathandle tcp_actual_load_packets_sec[TcpC_Conn_Info_Entries];
    Loghandle ll_loghndl;
    int port_values_wrapped_around;
    NmuT_Dt_Table *tcp_dt_handle;
    LlmT_Lan_Handle *my_lanhandle;
    int lan_server_identifier;
    Stathandle active_conn_handle;
    int print_conn_info;
} TcpT_Manager_Sv;

/* What one interrupt brings, read by the event intake. */
struct TcpT_Manager_Temps {
    int intrpt_type = 0;
    int code = 0; /* stream index of a stream interrupt, else the interrupt code */
    Ici *ici = nullptr;
};

using Sv = TcpT_Manager_Sv;
using Tv = TcpT_Manager_Temps;

/* The process's state block (the functions of the block work on it, as the
 * kernel makes it current for every invocation). */
Sv *tcp_sv(void) { return static_cast<Sv *>(SimI_Mod_State_Ptr); }

void tcp_mgr_ll_log(const char *text) { prim_prg_log_entry_write(tcp_sv()->ll_loghndl, "%s", text); }

void tcp_mgr_trace(const char *text) {
    if (tcp_sv()->tcp_trace_active) prim_prg_odb_print_major(text, (const char *)NULL);
}

std::string tcp_mgr_addr_text(IpT_Address addr) { return ip_address_dotted(addr); }

TcpT_Conn_Block *tcp_tcb_at(const Sv *sv, int pos, const char *error_text) {
    TcpT_Conn_Block *tcb = static_cast<TcpT_Conn_Block *>(prim_prg_list_access(sv->tcb_list, pos));
    if (tcb == NULL) tcp_mgr_ll_log(error_text);
    return tcb;
}

/* Ends the simulation from this process with the message; the third line
 * names the TCP module. */
[[noreturn]] void tcp_mgr_error(const char *message) {
    char hname[NmuC_Tan_Hname_Size] = "";
    nmu_tan_hname_get(prim_id_self(), NMU_TEXT_BUF(hname));
    char where[NmuC_Tan_Hname_Size + 32];
    std::snprintf(where, sizeof where, "TCP module: %s", hname);
    prim_sim_end("Error in TCP dispatch process (tcp_manager_v3):", message, where, NULL);
}

[[noreturn]] void tcp_mgr_kernel_error_end(const char *first) {
    prim_sim_end(first, "Please check simulation log for simulation kernel errors.", NULL, NULL);
}

/* ---- parameters ---- */

/* Reads one attribute of a "TCP Parameters" row; ends the run with the
 * attribute group's message when it cannot be read. */
template <class T>
void tcp_mgr_param_read(Objid row, const char *attr, T *out, const char *message) {
    if (row == PRIMC_OBJID_INVALID || !prim_ima_obj_attr_get(row, attr, out)) tcp_mgr_error(message);
}

/* The first row of a compound attribute, or PRIMC_OBJID_INVALID. */
Objid tcp_mgr_first_row(Objid obj, const char *attr) {
    Objid comp = PRIMC_OBJID_INVALID;
    if (obj == PRIMC_OBJID_INVALID || !prim_ima_obj_attr_get(obj, attr, &comp) ||
        prim_topo_child_count(comp, PRIMC_OBJTYPE_COMPOUND_ROW) < 1)
        return PRIMC_OBJID_INVALID;
    return prim_topo_child(comp, PRIMC_OBJTYPE_COMPOUND_ROW, 0);
}

void tcp_mgr_tcp_params_parse(void) {
    Sv *sv = tcp_sv();
    TcpT_Params *p = sv->tcp_parameter_ptr;
    const Objid row = tcp_mgr_first_row(sv->own_mod_objid, "TCP Parameters");
    tcp_mgr_param_read(row, "Maximum Segment Size", &p->max_seg_size, "Unable to get MSS from attribute.");
    tcp_mgr_param_read(row, "Receive Buffer", &p->rcv_buff_size, "Unable to get Receive Buffer from attribute.");
    tcp_mgr_param_read(row, "Receive Buffer Usage Threshold", &p->rcv_buff_usage_thresh,
                       "Unable to get Receive Buffer Usage Threshold attribute.");
    tcp_mgr_param_read(row, "Window Scaling", &p->window_scaling_enabled, "Unable to get Window Scaling attribute.");
    tcp_mgr_param_read(row, "Maximum ACK Delay", &p->max_ack_delay, "Unable to get maximum ACK delay from attribute.");
    if (p->max_ack_delay == 0.0) tcp_max_ack_zero_log_write();
    tcp_mgr_param_read(row, "Initial RTO", &p->initial_rto, "Unable to get initial retransmission timeout value.");
    static const char *const rto_attrs[] = {"Minimum RTO", "Maximum RTO", "RTT Gain", "Deviation Gain",
                                            "RTT Deviation Coefficient"};
    double *const rto_fields[] = {&p->min_rto, &p->max_rto, &p->rtt_gain, &p->rtt_dev_gain, &p->rtt_dev_coef};
    for (int i = 0; i < 5; ++i)
        tcp_mgr_param_read(row, rto_attrs[i], rto_fields[i], "Unable to get retransmission attributes.");
    const Objid thresholds = tcp_mgr_first_row(row, "Retransmission Thresholds");
    const char *const limits = "Unable to get retransmission attempt limits.";
    tcp_mgr_param_read(thresholds, "Mode", &p->max_retrans_mode, limits);
    tcp_mgr_param_read(thresholds, "Maximum Connect Attempts", &p->max_connect_retrans_attempts, limits);
    tcp_mgr_param_read(thresholds, "Maximum Data Attempts", &p->max_data_retrans_attempts, limits);
    tcp_mgr_param_read(thresholds, "Maximum Connect Interval", &p->max_connect_retrans_interval, limits);
    tcp_mgr_param_read(thresholds, "Maximum Data Interval", &p->max_data_retrans_interval, limits);
    tcp_mgr_param_read(row, "Nagle's SWS Avoidance", &p->nagle_enabled, "Unable to get Nagle attribute.");
    tcp_mgr_param_read(row, "Karn's Algorithm", &p->karns_algo_enabled, "Unable to get Karn's Algorithm attribute.");
    tcp_mgr_param_read(row, "Fast Retransmit", &p->fast_retransmit_enabled, "Unable to get Fast Retransmit attribute.");
    tcp_mgr_param_read(row, "Fast Recovery", &p->fast_recovery_enabled, "Unable to get Fast Recovery attribute.");
    tcp_mgr_param_read(row, "Selective ACK (SACK)", &p->sack_enabled, "Unable to get SACK Option attribute.");
    tcp_mgr_param_read(row, "Persistence Timeout", &p->persistence_timeout,
                       "Unable to get persistence timeout duration attribute.");
    tcp_mgr_param_read(row, "Delayed ACK Mechanism", &p->delayed_ack_scheme,
                       "Unable to get \"Delayed ACK Mechanism\" specification.");
    tcp_mgr_param_read(row, "Timer Granularity", &p->timer_granularity, "Unable to get Timer Granularity attribute.");
    tcp_mgr_param_read(row, "Connection Information", &sv->print_conn_info,
                       "Unable to get Connection Information attribute.");
}

/* ---- start-up ---- */

void tcp_mgr_sv_init(void) {
    Sv *sv = tcp_sv();
    sv->own_mod_objid = prim_id_self();
    sv->own_node_objid = prim_topo_parent(sv->own_mod_objid);
    sv->own_prohandle = prim_pro_self();
    prim_ima_obj_attr_get(sv->own_mod_objid, "process model", sv->proc_model_name);
    sv->byte_load_handle = prim_stat_reg("TCP.Load (bytes)", -1, PRIMC_STAT_LOCAL);
    sv->packet_load_handle = prim_stat_reg("TCP.Load (packets)", -1, PRIMC_STAT_LOCAL);
    sv->byte_sec_load_handle = prim_stat_reg("TCP.Load (bytes/sec)", -1, PRIMC_STAT_LOCAL);
    sv->packet_sec_load_handle = prim_stat_reg("TCP.Load (packets/sec)", -1, PRIMC_STAT_LOCAL);
    sv->abort_conn_stathandle = prim_stat_reg("TCP.Connection Aborts", -1, PRIMC_STAT_LOCAL);
    sv->active_conn_handle = prim_stat_reg("TCP.Active Connection Count", -1, PRIMC_STAT_LOCAL);
    sv->diag_ptr = static_cast<TcpT_Conn_Info *>(prim_prg_mem_alloc(sizeof(TcpT_Conn_Info) * TcpC_Conn_Info_Entries));
    if (sv->diag_ptr == NULL) tcp_mgr_error("Unable to allocate memory for TCP connection information.");
    for (int i = 0; i < TcpC_Conn_Info_Entries; ++i) sv->diag_ptr[i].conn_id = TcpC_Conn_Info_Unused;
    sv->conn_id_new = 1;
    sv->tcb_list = prim_prg_list_create();
    if (sv->tcb_list == NULL) tcp_mgr_kernel_error_end("TCP initialization failed - unable to create TCB list.");
    sv->net_ici_ptr = prim_ici_create("ip_encap_req_v4");
    if (sv->net_ici_ptr == NULL)
        tcp_mgr_kernel_error_end("TCP initialization failed - unable to create ICI for communication with IP.");
    sv->tcp_parameter_ptr = static_cast<TcpT_Params *>(prim_prg_mem_alloc(sizeof(TcpT_Params)));
    if (sv->tcp_parameter_ptr == NULL) tcp_mgr_error("Unable to allocate memory for TCP connection parameters.");
    /* The logs exist before the parameters are read, so that a message of
     * the first manager of the run is not lost. */
    tcp_notification_log_init();
    tcp_mgr_tcp_params_parse();
    sv->local_port_ptr = static_cast<int *>(prim_prg_mem_alloc(sizeof(int)));
    if (sv->local_port_ptr == NULL) tcp_mgr_error("Unable to allocate memory for the local port counter.");
    *sv->local_port_ptr = TcpC_Port_Counter_Start;
    sv->port_values_wrapped_around = 0;
    sv->ll_loghndl = nmu_notif_log_handle_create(&tcp_mgr_kernel_error_log_def);
}

void init_enter(Sv *sv, Tv *) {
    tcp_mgr_sv_init();
    tcp_notification_log_init();
    if (tcp_event_pool == NULL)
        tcp_event_pool = prim_prg_pmo_define(TcpC_Event_Pool_Name, sizeof(TcpT_Mgr_Event), TcpC_Pool_Objects_Per_Block);
    sv->ev_ptr = static_cast<TcpT_Mgr_Event *>(prim_prg_pmo_alloc(tcp_event_pool));
    if (sv->ev_ptr == NULL) {
        tcp_mgr_ll_log("Unable to create event structure.");
        prim_sim_end("Please check simulation log for simulation kernel errors.", NULL, NULL, NULL);
    }
    sv->own_process_record_handle =
        nmu_pr_process_register(sv->own_node_objid, sv->own_mod_objid, sv->own_prohandle, sv->proc_model_name);
    nmu_pr_attr_set(sv->own_process_record_handle, "protocol", NmuPrC_String, "tcp", "Local Port", NmuPrC_Pointer,
                    (void *)sv->local_port_ptr, (const char *)NULL);
    sv->tcp_dt_handle = nmu_dt_table_create("TCP", 32);
    prim_intrpt_schedule_self(prim_sim_time(), 0);
    int protocol = 6;
    Ip_Higher_Layer_Protocol_Register("tcp", &protocol);
}

void active_enter(Sv *sv, Tv *);
void active_exit(Sv *sv, Tv *tv);

/* LAN detection: a node that stands for a LAN of workstations has one
 * "lan_mac" entry in the registry. Then the event intake of active, so
 * that a command that came before the start-up self interrupt is served in
 * this invocation. */
void init_exit(Sv *sv, Tv *tv) {
    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, sv->own_node_objid, "node_type",
                            NmuPrC_String, "lan_mac", (const char *)NULL);
    sv->lan_server_identifier = TcpC_No_Lan_Server;
    sv->my_lanhandle = NULL;
    if (prim_prg_list_size(found) == 1) {
        double count = 0.0;
        nmu_pr_attr_get(static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0)), "wkstn count",
                        NmuPrC_Double, &count);
        sv->lan_server_identifier = (int)count;
        sv->my_lanhandle = llm_lan_handle_get(sv->own_node_objid);
    }
    while (prim_prg_list_size(found) > 0) prim_prg_list_remove(found, PRGC_LISTPOS_HEAD);
    prim_prg_list_destroy(found);
    active_enter(sv, tv);
    active_exit(sv, tv);
}

/* ---- TCB lookups ---- */

TcpT_Conn_Block *tcp_tcb_from_id(int conn_id) {
    const Sv *sv = tcp_sv();
    if (conn_id == 0) return NULL;
    const int n = prim_prg_list_size(sv->tcb_list);
    for (int i = 0; i < n; ++i) {
        TcpT_Conn_Block *tcb = tcp_tcb_at(sv, i, "Error in function tcp_tcb_from_id: unable to get TCB from list.");
        if (tcb != NULL && tcb->conn_id == conn_id) return tcb;
    }
    return NULL;
}

/* The TCB of a segment: by its key when it carries one, else the first TCB
 * with the same local port, remote address and remote port. The TCB found
 * takes the segment's keys. */
TcpT_Conn_Block *tcp_tcb_from_addrs(int own_key, int peer_key, int local_port, IpT_Address rem_addr, int rem_port) {
    const Sv *sv = tcp_sv();
    TcpT_Conn_Block *found = NULL;
    if (own_key != -1) {
        found = static_cast<TcpT_Conn_Block *>(nmu_dt_item_info_get(sv->tcp_dt_handle, (NmuT_Dt_Key)own_key));
    } else {
        const int n = prim_prg_list_size(sv->tcb_list);
        for (int i = 0; i < n && found == NULL; ++i) {
            TcpT_Conn_Block *tcb =
                tcp_tcb_at(sv, i, "Error in function tcp_tcb_from_addrs: unable to get TCB from list.");
            if (tcb != NULL && tcb->local_port == local_port && tcb->rem_port == rem_port && tcb->rem_addr == rem_addr)
                found = tcb;
        }
    }
    if (found != NULL) {
        found->local_key = own_key;
        found->remote_key = peer_key;
    }
    return found;
}

/* The listener that serves a SYN best: the TCB on the local port whose
 * remote address and port, where given, match the SYN's (an address counts
 * 2, a port 1), the first of equals. It serves only this peer from now on. */
TcpT_Conn_Block *tcp_tcb_best_match(int local_port, IpT_Address rem_addr, int rem_port) {
    const Sv *sv = tcp_sv();
    TcpT_Conn_Block *best = NULL;
    int best_score = 0;
    const int n = prim_prg_list_size(sv->tcb_list);
    for (int i = 0; i < n; ++i) {
        TcpT_Conn_Block *tcb = tcp_tcb_at(sv, i, "Error in function tcp_tcb_best_match: unable to get TCB from list.");
        if (tcb == NULL || tcb->local_port != local_port) continue;
        int score = 1;
        if (tcb->rem_addr != IpI_Default_Addr) {
            if (tcb->rem_addr != rem_addr) continue;
            score += 2;
        }
        if (tcb->rem_port != -1) {
            if (tcb->rem_port != rem_port) continue;
            score += 1;
        }
        if (score > best_score) {
            best = tcb;
            best_score = score;
        }
    }
    if (best != NULL) {
        best->rem_addr = rem_addr;
        best->rem_port = rem_port;
    }
    return best;
}

/* ---- ports ---- */

/* 0 when some TCB holds the local port, -1 when none does. */
int tcp_mgr_port_availability_check(int port) {
    const Sv *sv = tcp_sv();
    const int n = prim_prg_list_size(sv->tcb_list);
    for (int i = 0; i < n; ++i) {
        const TcpT_Conn_Block *tcb =
            tcp_tcb_at(sv, i, "Error in function tcp_tcb_from_addrs: unable to get TCB from list.");
        if (tcb != NULL && tcb->local_port == port) return 0;
    }
    return -1;
}

/* The lowest port from 1024 up that no TCB holds; 0 when 1024 to 19999 are
 * all held. One pass over the list marks the ports held. */
int tcp_mgr_next_avail_port_find(void) {
    const Sv *sv = tcp_sv();
    static unsigned char held[TcpC_Port_Counter_Wrap];
    std::memset(held + TcpC_Port_Counter_Start, 0, TcpC_Port_Counter_Wrap - TcpC_Port_Counter_Start);
    const int n = prim_prg_list_size(sv->tcb_list);
    for (int i = 0; i < n; ++i) {
        const TcpT_Conn_Block *tcb =
            tcp_tcb_at(sv, i, "Error in function tcp_tcb_from_addrs: unable to get TCB from list.");
        if (tcb != NULL && tcb->local_port >= TcpC_Port_Counter_Start && tcb->local_port < TcpC_Port_Counter_Wrap)
            held[tcb->local_port] = 1;
    }
    for (int port = TcpC_Port_Counter_Start; port < TcpC_Port_Counter_Wrap; ++port)
        if (!held[port]) return port;
    return 0;
}

/* Moves the counter after a TCB holding local_port has joined the list. */
void tcp_mgr_port_counter_update(Sv *sv, int local_port) {
    if (!sv->port_values_wrapped_around) {
        if (local_port >= TcpC_Port_Counter_Start && local_port >= *sv->local_port_ptr)
            *sv->local_port_ptr = local_port + 1;
        if (*sv->local_port_ptr == TcpC_Port_Counter_Wrap) sv->port_values_wrapped_around = 1;
        return;
    }
    *sv->local_port_ptr = tcp_mgr_next_avail_port_find();
}

/* ---- automatic segment size ---- */

int tcp_mgr_mss_auto_assign(void) {
    const Sv *sv = tcp_sv();
    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, sv->own_node_objid, "protocol",
                            NmuPrC_String, "ip", (const char *)NULL);
    const int n = prim_prg_list_size(found);
    NmuPrT_Process_Record *rec = n == 1 ? static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0)) : NULL;
    while (prim_prg_list_size(found) > 0) prim_prg_list_remove(found, PRGC_LISTPOS_HEAD);
    prim_prg_list_destroy(found);
    if (rec == NULL) tcp_mgr_error("Either zero or several IP processes found in the local node");
    void *info = NULL;
    nmu_pr_attr_get(rec, "interface information", NmuPrC_Pointer, &info);
    const PrgT_List *ifaces = info != NULL ? static_cast<const IpT_Info *>(info)->interface_table : NULL;
    if (ifaces != NULL && prim_prg_list_size(ifaces) > 0)
        return static_cast<const IpT_Interface_Info *>(prim_prg_list_access(ifaces, 0))->mtu - 40;
    return 1460;
}

/* ---- per-connection statistics ---- */

void tcp_connection_based_statistics_register(const TcpT_Conn_Block *tcb) {
    Sv *sv = tcp_sv();
    const int id = tcb->conn_id;
    if (id <= 0 || id >= TcpC_Conn_Info_Entries) return;
    sv->tcp_actual_load_byte[id] = prim_stat_reg("TCP Connection.Load (bytes)", id, PRIMC_STAT_LOCAL);
    sv->tcp_actual_load_packets[id] = prim_stat_reg("TCP Connection.Load (packets)", id, PRIMC_STAT_LOCAL);
    sv->tcp_actual_load_byte_sec[id] = prim_stat_reg("TCP Connection.Load (bytes/sec)", id, PRIMC_STAT_LOCAL);
    sv->tcp_actual_load_packets_sec[id] = prim_stat_reg("TCP Connection.Load (packets/sec)", id, PRIMC_STAT_LOCAL);
}

/* Names the connection's statistics after the peer: "(Conn <id>, Port
 * <remote port>) <--> <remote node> (<application of the remote port for
 * an active connection, of the local port for a passive one>)". */
void tcp_connection_based_statistics_rename(const TcpT_Conn_Block *tcb, int active) {
    Sv *sv = tcp_sv();
    const int id = tcb->conn_id;
    if (id <= 0 || id >= TcpC_Conn_Info_Entries) return;
    char node[NmuC_Tan_Hname_Size] = "";
    ipnl_ipaddr_to_nodename(tcb->rem_addr, NMU_TEXT_BUF(node));
    nmu_tan_dotted_hname_to_underscores(node);
    char app[64] = "";
    tcp_appl_name_from_rem_port_get(active ? tcb->rem_port : tcb->local_port, NMU_TEXT_BUF(app));
    char text[NmuC_Tan_Hname_Size + 128];
    std::snprintf(text, sizeof text, "(Conn %d, Port %d) <--> %s (%s)", id, tcb->rem_port, node, app);
    const Stathandle stats[] = {sv->tcp_actual_load_byte[id], sv->tcp_actual_load_packets[id],
                                sv->tcp_actual_load_byte_sec[id], sv->tcp_actual_load_packets_sec[id]};
    for (const Stathandle &st : stats) prim_stat_annotate(st, text);
}

/* ---- resets ---- */

void tcp_mgr_rst_send(int seq, int with_ack, int ack, int local_port, IpT_Address rem_addr, int rem_port,
                      IpT_Address local_addr) {
    Sv *sv = tcp_sv();
    Packet *seg = prim_pk_create_fmt(TcpC_Seg_Format);
    TcpT_Seg_Fields *f = seg != NULL ? tcp_seg_fdstruct_create() : NULL;
    if (f == NULL) {
        if (seg != NULL) prim_pk_destroy(seg);
        tcp_mgr_ll_log("Error in function tcp_mgr_rst_send: unable to create or initialize RST segment.");
        return;
    }
    f->src_port = local_port;
    f->dest_port = rem_port;
    f->seq_num = seq;
    f->rst = 1;
    f->data_length = 0;
    f->local_key = -1;
    f->remote_key = -1;
    int flags = TcpC_Flag_Rst;
    if (with_ack) {
        f->ack = 1;
        f->ack_num = ack;
        flags |= TcpC_Flag_Ack;
    }
    if (!prim_ici_attr_set(sv->net_ici_ptr, "dest_addr", rem_addr) ||
        !prim_ici_attr_set(sv->net_ici_ptr, "src_addr", local_addr)) {
        tcp_seg_fdstruct_destroy(f);
        prim_pk_destroy(seg);
        tcp_mgr_ll_log("Error in function tcp_mgr_rst_send: unable to set IP address information in ICI.");
        return;
    }
    if (!prim_pk_nfd_set(seg, TcpC_Seg_Fields_Field, f, tcp_seg_fdstruct_copy, tcp_seg_fdstruct_destroy,
                         sizeof(TcpT_Seg_Fields))) {
        tcp_seg_fdstruct_destroy(f);
        prim_pk_destroy(seg);
        tcp_mgr_ll_log("Error in function tcp_mgr_rst_send: unable to create or initialize RST segment.");
        return;
    }
    if (sv->tcp_trace_active) tcp_seg_msg_print("Sending -->", (unsigned)seq, (unsigned)ack, 0, flags);
    /* Forced, as the connections send their segments: IP reads the ICI
     * before the next reset rewrites it. */
    Ici *before = prim_ici_install(sv->net_ici_ptr);
    prim_pk_send_forced(seg, 0);
    prim_ici_install(before);
}

/* ---- event intake ---- */

void active_enter(Sv *sv, Tv *) {
    sv->ev_ptr->code = 0;
    sv->ev_ptr->packet = NULL;
    sv->ev_ptr->count = 0;
    sv->ev_ptr->flags = 0;
}

void tcp_mgr_conn_table_print(const Sv *sv);

void active_exit(Sv *sv, Tv *tv) {
    tv->intrpt_type = prim_intrpt_type();
    if (tv->intrpt_type == PRIMC_INTRPT_ENDSIM) {
        if (sv->print_conn_info) tcp_mgr_conn_table_print(sv);
        return;
    }
    /* The start-up self interrupt (the only one the manager schedules)
     * brings nothing to take in. */
    if (tv->intrpt_type == PRIMC_INTRPT_SELF) return;
    sv->tcp_trace_active = prim_sim_debug() ? (prim_prg_odb_ltrace_active("tcp") != 0) : 0;
    tv->code = tv->intrpt_type == PRIMC_INTRPT_STRM ? prim_intrpt_strm() : prim_intrpt_code();
    tv->ici = prim_intrpt_ici();
    if (tv->ici == NULL)
        prim_prg_log_entry_write(sv->ll_loghndl, "Unable to obtain ICI associated with interrupt of type: %d",
                                 tv->intrpt_type);
}

bool tcp_is_remote(const Tv *tv, int code) { return tv->intrpt_type == PRIMC_INTRPT_REMOTE && tv->code == code; }
bool is_open(const Sv *, const Tv *tv) {
    return tcp_is_remote(tv, TcpC_Command_Active_Open) || tcp_is_remote(tv, TcpC_Command_Passive_Open);
}
bool is_send(const Sv *, const Tv *tv) { return tv->intrpt_type == PRIMC_INTRPT_STRM && tv->code > 0; }
bool is_receive(const Sv *, const Tv *tv) { return tcp_is_remote(tv, TcpC_Command_Receive); }
bool is_close(const Sv *, const Tv *tv) { return tcp_is_remote(tv, TcpC_Command_Close); }
bool is_abort(const Sv *, const Tv *tv) { return tcp_is_remote(tv, TcpC_Command_Abort); }
bool is_seg(const Sv *, const Tv *tv) { return tv->intrpt_type == PRIMC_INTRPT_STRM && tv->code == 0; }
bool is_status(const Sv *, const Tv *tv) { return tcp_is_remote(tv, TcpC_Mgr_Conn_Ended); }
bool is_endsim(const Sv *, const Tv *tv) { return tv->intrpt_type == PRIMC_INTRPT_ENDSIM; }
bool is_startup(const Sv *, const Tv *tv) { return tv->intrpt_type == PRIMC_INTRPT_SELF; }

/* ---- OPEN ---- */

/* Takes a TCB created by a failed OPEN back out of everything it joined. */
void tcp_mgr_failed_tcb_discard(Sv *sv, TcpT_Conn_Block *tcb, int counted_active) {
    const int n = prim_prg_list_size(sv->tcb_list);
    for (int i = 0; i < n; ++i)
        if (prim_prg_list_access(sv->tcb_list, i) == tcb) {
            prim_prg_list_remove(sv->tcb_list, i);
            break;
        }
    nmu_dt_item_remove(sv->tcp_dt_handle, (NmuT_Dt_Key)tcb->local_key);
    if (counted_active) prim_stat_write(sv->active_conn_handle, -1.0);
    if (tcb->conn_id > 0 && tcb->conn_id < TcpC_Conn_Info_Entries) {
        sv->diag_ptr[tcb->conn_id].conn_id = TcpC_Conn_Info_Unused;
        sv->diag_ptr[tcb->conn_id].start_time = 0.0;
    }
    prim_prg_mem_free(tcb);
}

/* The command ICI's fields of an OPEN. */
struct TcpT_Open_Args {
    int conn_id, local_port, strm_index, rem_port, tos;
    IpT_Address rem_addr;
};

/* Reads the OPEN's fields; 0 when one cannot be read. */
int tcp_mgr_open_args_read(Ici *ici, TcpT_Open_Args *a) {
    return ici != NULL && prim_ici_attr_get(ici, TcpC_Cmd_Conn_Id, &a->conn_id) &&
           prim_ici_attr_get(ici, TcpC_Cmd_Local_Port, &a->local_port) &&
           prim_ici_attr_get(ici, TcpC_Cmd_Strm_Index, &a->strm_index) &&
           prim_ici_attr_get(ici, TcpC_Cmd_Rem_Addr, &a->rem_addr) &&
           prim_ici_attr_get(ici, TcpC_Cmd_Rem_Port, &a->rem_port) &&
           prim_ici_attr_get(ici, TcpC_Cmd_Type_Of_Service, &a->tos);
}

/* Finds TCP's output stream towards the OPEN's source module and writes it
 * back into the ICI; 0 when the OPEN fails. */
int tcp_mgr_open_stream_find(Sv *sv, Ici *ici, TcpT_Open_Args *a) {
    const Objid strm = prim_topo_connect(sv->own_mod_objid, prim_intrpt_source(), PRIMC_OBJTYPE_STRM, 0);
    if (strm == PRIMC_OBJID_INVALID) {
        tcp_no_stream_log_write();
        return 0;
    }
    if (!prim_ima_obj_attr_get(strm, "src stream", &a->strm_index)) {
        tcp_mgr_ll_log("TCP OPEN failed - unable to get source stream attribute from stream object.");
        return 0;
    }
    if (!prim_ici_attr_set(ici, TcpC_Cmd_Strm_Index, a->strm_index)) {
        tcp_mgr_ll_log("TCP OPEN failed - unable to set stream index in command ICI.");
        return 0;
    }
    return 1;
}

/* A new TCB for the OPEN, or NULL when the OPEN gets none (written to the
 * logs as the rule that refused it says). *failed is set when the TCB was
 * made but the OPEN cannot stand; the TCB is then returned for discarding. */
TcpT_Conn_Block *tcp_mgr_tcb_create(Sv *sv, Ici *ici, const TcpT_Open_Args *a, int code, int *failed,
                                    int *counted_active) {
    const std::string rem_text = tcp_mgr_addr_text(a->rem_addr);
    if (a->local_port == -1) {
        tcp_local_port_log_write(-1, a->rem_port, rem_text.c_str());
        return NULL;
    }
    if (a->local_port > TcpC_Port_Counter_Start && a->local_port < *sv->local_port_ptr &&
        !sv->port_values_wrapped_around && tcp_mgr_port_availability_check(a->local_port) == 0)
        return NULL;
    if (tcp_tcb_from_addrs(-1, -1, a->local_port, a->rem_addr, a->rem_port) != NULL) {
        tcp_dup_spec_log_write(a->local_port, a->rem_port, rem_text.c_str());
        return NULL;
    }
    if (tcp_tcb_pool == NULL)
        tcp_tcb_pool = prim_prg_pmo_define(TcpC_Tcb_Pool_Name, sizeof(TcpT_Conn_Block), TcpC_Pool_Objects_Per_Block);
    TcpT_Conn_Block *tcb = static_cast<TcpT_Conn_Block *>(prim_prg_pmo_alloc(tcp_tcb_pool));
    if (tcb == NULL) {
        tcp_mgr_ll_log("During TCP OPEN, unable to allocate memory for TCB structure.");
        prim_sim_end("Please check simulation log for simulation kernel errors.", NULL, NULL, NULL);
    }
    std::snprintf(tcb->state_name, sizeof tcb->state_name, "%s", "OPEN");
    tcb->conn_id = sv->conn_id_new++;
    tcb->key_table = sv->tcp_dt_handle;
    tcb->local_key = (int)nmu_dt_item_insert(sv->tcp_dt_handle, tcb);
    tcb->remote_key = -1;
    tcb->lan_handle = sv->my_lanhandle;
    tcb->lan_server_id = sv->lan_server_identifier;
    tcb->app_strm = a->strm_index;
    tcb->local_port = a->local_port;
    tcb->rem_addr = a->rem_addr;
    tcb->rem_port = a->rem_port;
    tcb->tos = a->tos;
    if (code == TcpC_Command_Active_Open) {
        prim_stat_write(sv->active_conn_handle, 1.0);
        *counted_active = 1;
    }
    tcb->local_addr = IpC_Address_Invalid;
    tcb->app_objid = prim_intrpt_source();
    if (tcb->app_objid == PRIMC_OBJID_INVALID) {
        tcp_mgr_ll_log("TCP OPEN failed - unable to determine source of OPEN (remote) interrupt.");
        *failed = 1;
        return tcb;
    }
    prim_prg_list_insert(sv->tcb_list, tcb, PRGC_LISTPOS_TAIL);
    /* After the TCB has joined the list, so that after the wrap the counter
     * moves past the port just given out. */
    tcp_mgr_port_counter_update(sv, tcb->local_port);
    if (!prim_ici_attr_set(ici, TcpC_Cmd_Conn_Id, tcb->conn_id)) {
        tcp_mgr_ll_log("TCP OPEN failed - unable to set connection ID in TCP command ICI.");
        *failed = 1;
        return tcb;
    }
    if (tcb->conn_id < TcpC_Conn_Info_Entries) {
        TcpT_Conn_Info *e = &sv->diag_ptr[tcb->conn_id];
        e->conn_id = tcb->conn_id;
        e->local_port = tcb->local_port;
        e->rem_addr = tcb->rem_addr;
        e->rem_port = tcb->rem_port;
        e->start_time = prim_sim_time();
    }
    return tcb;
}

void open_enter(Sv *sv, Tv *tv) {
    Ici *ici = tv->ici;
    TcpT_Open_Args a{};
    int failed = 0, counted_active = 0;
    TcpT_Conn_Block *created = NULL;
    if (!tcp_mgr_open_args_read(ici, &a)) {
        tcp_mgr_ll_log("TCP OPEN failed - unable to obtain attributes from OPEN command ICI.");
        failed = 1;
    }
    if (!failed && a.strm_index == 0 && !tcp_mgr_open_stream_find(sv, ici, &a)) failed = 1;
    if (!failed && a.conn_id != 0) {
        /* An OPEN naming an existing connection leaves that connection and
         * the ICI as they are; an id of no connection fails. */
        tcp_open_existing_log_write(a.conn_id);
        if (tcp_tcb_from_id(a.conn_id) != NULL) return;
        failed = 1;
    }
    if (!failed) {
        created = tcp_mgr_tcb_create(sv, ici, &a, tv->code, &failed, &counted_active);
        if (created == NULL) failed = 1;
    }
    if (!failed) {
        TcpT_Conn_Block *tcb = created;
        if (tcb->rem_port == -1) tcb->rem_port = a.rem_port;
        if (tcb->rem_addr == IpI_Default_Addr) tcb->rem_addr = a.rem_addr;
        sv->ev_ptr->code = tv->code == TcpC_Command_Active_Open ? TcpC_Ev_Active_Open : TcpC_Ev_Passive_Open;
        if (tv->code == TcpC_Command_Active_Open && tcb->rem_addr == IpI_Default_Addr) {
            tcp_no_rem_addr_log_write();
            failed = 1;
        }
    }
    if (!failed) {
        TcpT_Conn_Block *tcb = created;
        if (sv->tcp_parameter_ptr->max_seg_size == -1) sv->tcp_parameter_ptr->max_seg_size = tcp_mgr_mss_auto_assign();
        sv->tcp_ptc_mem.tcb = tcb;
        sv->tcp_ptc_mem.params = sv->tcp_parameter_ptr;
        tcb->conn_prohandle = prim_pro_create(TcpC_Conn_Model_Name, &sv->tcp_ptc_mem);
        if (!prim_pro_valid(tcb->conn_prohandle)) {
            tcp_mgr_ll_log("TCP OPEN failed - unable to create dynamic connection process.");
            failed = 1;
        } else if (!prim_pro_invoke(tcb->conn_prohandle, sv->ev_ptr)) {
            tcp_mgr_ll_log("Connection process was not invoked to handle TCP OPEN command - invocation failed.");
        }
    }
    if (failed) {
        tcp_mgr_trace("Connection not opened.");
        tcp_open_failed_log_write();
        if (ici == NULL || !prim_ici_attr_set(ici, TcpC_Cmd_Conn_Id, -1))
            tcp_mgr_ll_log("TCP OPEN was unable to reset connection ID in command ICI for invalid command.");
        if (created != NULL) tcp_mgr_failed_tcb_discard(sv, created, counted_active);
        return;
    }
    if (tv->code == TcpC_Command_Active_Open) {
        tcp_connection_based_statistics_register(created);
        tcp_connection_based_statistics_rename(created, 1);
    }
}

/* ---- commands of an open connection ---- */

/* Invokes the connection's child with the event record; a packet the child
 * could not take is destroyed. 0 when the invocation failed. */
int tcp_mgr_child_invoke(Sv *sv, TcpT_Conn_Block *tcb) {
    if (prim_pro_invoke(tcb->conn_prohandle, sv->ev_ptr)) return 1;
    if (sv->ev_ptr->packet != NULL) {
        prim_pk_destroy(sv->ev_ptr->packet);
        sv->ev_ptr->packet = NULL;
    }
    return 0;
}

/* The TCB a command names through its ICI's "conn_id" (NULL when the id
 * cannot be read or names no TCB). */
TcpT_Conn_Block *tcp_mgr_command_tcb(Ici *ici, int *conn_id, const char *read_error) {
    *conn_id = -1;
    if (ici == NULL || !prim_ici_attr_get(ici, TcpC_Cmd_Conn_Id, conn_id)) {
        tcp_mgr_ll_log(read_error);
        return NULL;
    }
    return tcp_tcb_from_id(*conn_id);
}

void tcp_mgr_invalid_conn_report(const char *name, int conn_id) {
    char line[96];
    std::snprintf(line, sizeof line, "%s command issued to invalid connection (%d)", name, conn_id);
    tcp_mgr_trace(line);
    tcp_invalid_conn_log_write(conn_id, name);
}

void tcp_mgr_load_write(const Stathandle &bytes, const Stathandle &packets, const Stathandle &bytes_sec,
                        const Stathandle &packets_sec, double b) {
    prim_stat_write(bytes, b);
    prim_stat_write(packets, 1.0);
    prim_stat_write(bytes_sec, b);
    prim_stat_write(packets_sec, 1.0);
    prim_stat_write(bytes_sec, 0.0);
    prim_stat_write(packets_sec, 0.0);
}

void send_enter(Sv *sv, Tv *tv) {
    int conn_id = -1;
    TcpT_Conn_Block *tcb =
        tcp_mgr_command_tcb(tv->ici, &conn_id, "TCP SEND failed - unable to get connection ID from command ICI.");
    if (tcb == NULL) {
        /* The packet goes: left in the stream it would be sent on the next
         * SEND's connection. */
        Packet *pk = prim_pk_get(tv->code);
        if (pk != NULL) prim_pk_destroy(pk);
        tcp_mgr_invalid_conn_report("SEND", conn_id);
        if (tv->ici == NULL || !prim_ici_attr_set(tv->ici, TcpC_Cmd_Conn_Id, -1))
            tcp_mgr_ll_log("TCP SEND was unable to reset connection ID in command ICI for invalid connection.");
        return;
    }
    sv->ev_ptr->code = TcpC_Ev_Send;
    sv->ev_ptr->packet = prim_pk_get(tv->code);
    if (sv->ev_ptr->packet == NULL) {
        tcp_mgr_ll_log("TCP SEND failed - unable to get packet from input stream.");
        return;
    }
    const double b = (double)prim_pk_total_size_get(sv->ev_ptr->packet) / 8.0;
    tcp_mgr_load_write(sv->byte_load_handle, sv->packet_load_handle, sv->byte_sec_load_handle,
                       sv->packet_sec_load_handle, b);
    const int id = tcb->conn_id;
    if (id > 0 && id < TcpC_Conn_Info_Entries)
        tcp_mgr_load_write(sv->tcp_actual_load_byte[id], sv->tcp_actual_load_packets[id],
                           sv->tcp_actual_load_byte_sec[id], sv->tcp_actual_load_packets_sec[id], b);
    int urgent = 0;
    if (!prim_ici_attr_get(tv->ici, TcpC_Cmd_Urgent, &urgent)) {
        urgent = 0;
        tcp_mgr_ll_log("In TCP SEND, failed to get urgent flag from command ICI.");
    }
    sv->ev_ptr->flags = urgent ? TcpC_Flag_Urg : 0;
    if (!tcp_mgr_child_invoke(sv, tcb)) tcp_mgr_ll_log("TCP SEND failed - unable to invoke connection process.");
}

/* The texts of RECEIVE, CLOSE and ABORT. */
struct TcpT_Command_Texts {
    const char *name;
    const char *read_error;
    const char *invoke_error;
    const char *reset_error; /* NULL for ABORT, which answers with a status indication */
};

const TcpT_Command_Texts tcp_receive_texts = {
    "RECEIVE", "TCP RECEIVE failed - unable to get connection ID from command ICI.",
    "TCP RECEIVE failed - unable to invoke TCP socket process.",
    "TCP RECEIVE was unable to reset connection ID in command ICI for invalid connection."};
const TcpT_Command_Texts tcp_close_texts = {
    "CLOSE", "TCP CLOSE failed - unable to get connection ID from command ICI.",
    "TCP CLOSE failed - unable to invoke TCP socket process.",
    "TCP CLOSE was unable to reset connection ID in command ICI for invalid connection."};
const TcpT_Command_Texts tcp_abort_texts = {"ABORT", "TCP ABORT failed - unable to get connection ID from command ICI.",
                                            "TCP ABORT failed - unable to invoke TCP socket process.", NULL};

/* Tells the source of an ABORT for no connection that it has aborted. */
void tcp_mgr_abort_indicate(int conn_id) {
    Ici *ind = prim_ici_create(TcpC_Status_Ind_Ici_Format);
    if (ind == NULL || !prim_ici_attr_set(ind, TcpC_Status_Conn_Id, conn_id) ||
        !prim_ici_attr_set(ind, TcpC_Status_Status, TcpC_Status_Aborted)) {
        if (ind != NULL) prim_ici_destroy(ind);
        tcp_mgr_trace("Unable to create or initialize status indication ICI.");
        tcp_mgr_trace("Application will not be notified that this connection has aborted.");
        return;
    }
    Ici *before = prim_ici_install(ind);
    const Evhandle ev = prim_intrpt_schedule_remote(prim_sim_time(), 0, prim_intrpt_source());
    prim_ici_install(before);
    if (!prim_ev_valid(ev)) {
        prim_ici_destroy(ind);
        tcp_mgr_trace("Unable to schedule remote interrupt at application.");
        tcp_mgr_trace("Application will not be notified that this connection has aborted.");
    }
}

void tcp_mgr_command(Sv *sv, Tv *tv, int ev_code, const TcpT_Command_Texts &t) {
    int conn_id = -1;
    TcpT_Conn_Block *tcb = tcp_mgr_command_tcb(tv->ici, &conn_id, t.read_error);
    if (tcb != NULL) {
        sv->ev_ptr->code = ev_code;
        if (ev_code == TcpC_Ev_Receive && !prim_ici_attr_get(tv->ici, TcpC_Cmd_Num_Pks, &sv->ev_ptr->count)) {
            tcp_mgr_ll_log("TCP RECEIVE failed - unable to get command argument from command ICI.");
        } else if (!tcp_mgr_child_invoke(sv, tcb)) {
            tcp_mgr_ll_log(t.invoke_error);
        }
    } else {
        tcp_mgr_invalid_conn_report(t.name, conn_id);
        if (t.reset_error == NULL) {
            tcp_mgr_abort_indicate(conn_id);
        } else if (tv->ici == NULL || !prim_ici_attr_set(tv->ici, TcpC_Cmd_Conn_Id, -1)) {
            tcp_mgr_ll_log(t.reset_error);
        }
    }
    if (ev_code == TcpC_Ev_Abort) prim_stat_write(sv->abort_conn_stathandle, 1.0);
}

void receive_enter(Sv *sv, Tv *tv) { tcp_mgr_command(sv, tv, TcpC_Ev_Receive, tcp_receive_texts); }
void close_enter(Sv *sv, Tv *tv) { tcp_mgr_command(sv, tv, TcpC_Ev_Close, tcp_close_texts); }
void abort_enter(Sv *sv, Tv *tv) { tcp_mgr_command(sv, tv, TcpC_Ev_Abort, tcp_abort_texts); }

/* ---- segments ---- */

int tcp_mgr_seg_flags(const TcpT_Seg_Fields *f) {
    return (f->fin ? TcpC_Flag_Fin : 0) | (f->syn ? TcpC_Flag_Syn : 0) | (f->rst ? TcpC_Flag_Rst : 0) |
           (f->push ? TcpC_Flag_Psh : 0) | (f->ack ? TcpC_Flag_Ack : 0) | (f->urg ? TcpC_Flag_Urg : 0);
}

/* Invokes the child of a TCB with an arriving segment. A listener that
 * had reached SYN_RCVD and is sent back to LISTEN by a SYN with RST no
 * longer counts as active. */
void tcp_mgr_seg_deliver(Sv *sv, TcpT_Conn_Block *tcb) {
    char before[TcpC_State_Name_Size];
    std::memcpy(before, tcb->state_name, sizeof before);
    if (!tcp_mgr_child_invoke(sv, tcb))
        tcp_mgr_ll_log("Connection process was not invoked to handle TCP segment - invocation failed.");
    const int syn_rst = TcpC_Flag_Syn | TcpC_Flag_Rst;
    if ((sv->ev_ptr->flags & syn_rst) == syn_rst && std::strcmp(before, "SYN_RCVD") == 0 &&
        std::strcmp(tcb->state_name, "LISTEN") == 0)
        prim_stat_write(sv->active_conn_handle, -1.0);
}

/* A SYN for no connection reached a listener. */
void tcp_mgr_listener_take(Sv *sv, TcpT_Conn_Block *tcb, int peer_key, IpT_Address local_addr, Ici *ind) {
    tcb->remote_key = peer_key;
    if (tcb->conn_id > 0 && tcb->conn_id < TcpC_Conn_Info_Entries) {
        TcpT_Conn_Info *e = &sv->diag_ptr[tcb->conn_id];
        if (e->rem_addr == IpI_Default_Addr && std::strcmp(tcb->state_name, "LISTEN") == 0) {
            e->rem_addr = tcb->rem_addr;
            e->rem_port = tcb->rem_port;
            e->start_time = prim_sim_time();
        }
    }
    tcp_connection_based_statistics_register(tcb);
    tcp_connection_based_statistics_rename(tcb, 0);
    sv->ev_ptr->code = TcpC_Ev_Seg_Arrival;
    if (tcb->tos == -1) {
        prim_ici_attr_get(ind, "Type of Service", &tcb->tos);
        prim_ici_attr_set(sv->net_ici_ptr, "Type of Service", tcb->tos);
    }
    prim_stat_write(sv->active_conn_handle, 1.0);
    tcb->local_addr = local_addr;
    if (sv->tcp_trace_active) {
        char line[64];
        std::snprintf(line, sizeof line, "Connection ID: %d", tcb->conn_id);
        tcp_mgr_trace(line);
    }
    tcp_mgr_seg_deliver(sv, tcb);
}

/* A segment for no connection. */
void tcp_mgr_unmatched_seg(Sv *sv, const TcpT_Seg_Fields *f, int peer_key, IpT_Address rem_addr, IpT_Address local_addr,
                           Ici *ind) {
    const int local_port = f->dest_port, rem_port = f->src_port;
    const std::string rem_text = tcp_mgr_addr_text(rem_addr);
    Packet *seg = sv->ev_ptr->packet;
    sv->ev_ptr->packet = NULL;
    if (f->rst) {
        tcp_rst_rcvd_log_write();
        tcp_mgr_trace("Unexpected RST received: Destroyed");
    } else if (f->ack) {
        tcp_mgr_trace("Unexpected ACK received: Responding with RST");
        tcp_invalid_ack_rcvd_log_write();
        tcp_mgr_rst_send(f->ack_num, 0, 0, local_port, rem_addr, rem_port, local_addr);
    } else if (f->syn) {
        TcpT_Conn_Block *listener = tcp_tcb_best_match(local_port, rem_addr, rem_port);
        if (listener != NULL) {
            sv->ev_ptr->packet = seg;
            tcp_mgr_listener_take(sv, listener, peer_key, local_addr, ind);
            return;
        }
        tcp_mgr_trace("Unexpected SYN received: Responding with RST ACK");
        tcp_unexpected_syn_log_write(local_port, rem_port, rem_text.c_str());
        tcp_mgr_rst_send(0, 1, f->seq_num + f->data_length, local_port, rem_addr, rem_port, local_addr);
    } else {
        tcp_mgr_trace("Unexpected segment received: Responding with RST ACK");
        tcp_unexpected_seg_log_write(local_port, rem_port, rem_text.c_str());
        tcp_mgr_rst_send(0, 1, f->seq_num + f->data_length, local_port, rem_addr, rem_port, local_addr);
    }
    prim_pk_destroy(seg);
}

void seg_rcv_enter(Sv *sv, Tv *tv) {
    Ici *ind = tv->ici;
    Packet *seg = prim_pk_get(0);
    sv->ev_ptr->packet = seg;
    IpT_Address rem_addr = 0, local_addr = 0;
    TcpT_Seg_Fields *f = NULL;
    if (seg == NULL) {
        tcp_mgr_ll_log("TCP SEG_RCV failed - unable to get packet from input stream.");
    } else if (ind == NULL || !prim_ici_attr_get(ind, "src_addr", &rem_addr) ||
               !prim_pk_nfd_access(seg, TcpC_Seg_Fields_Field, &f) || f == NULL) {
        tcp_mgr_ll_log("TCP SEG_RCV failed - unable to obtain addressing information from ICI or packet.");
        f = NULL;
    } else if (!prim_ici_attr_get(ind, "dest_addr", &local_addr)) {
        tcp_mgr_ll_log("TCP SEG_RCV failed - unable to obtain addressing information from ICI.");
        f = NULL;
    }
    if (f == NULL) {
        /* Nothing can take the segment: it goes with the indication. */
        if (seg != NULL) prim_pk_destroy(seg);
        sv->ev_ptr->packet = NULL;
    } else {
        const int own_key = f->remote_key, peer_key = f->local_key;
        sv->ev_ptr->flags = tcp_mgr_seg_flags(f);
        if (Ici *own = prim_pk_ici_get(seg)) prim_ici_destroy(own);
        if (sv->tcp_trace_active)
            tcp_seg_msg_print("Receiving <--", (unsigned)f->seq_num, f->ack ? (unsigned)f->ack_num : 0u,
                              (unsigned)f->data_length, sv->ev_ptr->flags);
        TcpT_Conn_Block *tcb = tcp_tcb_from_addrs(own_key, peer_key, f->dest_port, rem_addr, f->src_port);
        if (tcb != NULL) {
            sv->ev_ptr->code = TcpC_Ev_Seg_Arrival;
            tcb->local_addr = local_addr;
            tcb->local_key = own_key;
            tcb->remote_key = peer_key;
            if (sv->tcp_trace_active) {
                char line[96];
                std::snprintf(line, sizeof line, "Connection ID: %d (local key: %d, remote key: %d)", tcb->conn_id,
                              own_key, peer_key);
                tcp_mgr_trace(line);
            }
            tcp_mgr_seg_deliver(sv, tcb);
        } else {
            tcp_mgr_unmatched_seg(sv, f, peer_key, rem_addr, local_addr, ind);
        }
    }
    if (ind != NULL) prim_ici_destroy(ind);
}

/* ---- connection ended ---- */

void status_enter(Sv *sv, Tv *tv) {
    Ici *ind = tv->ici;
    int conn_id = 0, status = 0;
    if (ind == NULL || !prim_ici_attr_get(ind, TcpC_Status_Conn_Id, &conn_id) ||
        !prim_ici_attr_get(ind, TcpC_Status_Status, &status)) {
        tcp_mgr_ll_log("TCP STATUS failed - unable to get connection ID  or status from indication ICI.");
    } else if (status == TcpC_Status_Closed || status == TcpC_Status_Aborted) {
        if (sv->tcp_trace_active) {
            char line[64];
            std::snprintf(line, sizeof line, "Removing connection (%d) from TCB list.", conn_id);
            tcp_mgr_trace(line);
        }
        const int n = prim_prg_list_size(sv->tcb_list);
        for (int i = 0; i < n; ++i) {
            TcpT_Conn_Block *tcb = static_cast<TcpT_Conn_Block *>(prim_prg_list_access(sv->tcb_list, i));
            if (tcb == NULL) {
                tcp_mgr_ll_log("Unable to get TCB from list; skipping to next TCB.");
                continue;
            }
            if (tcb->conn_id != conn_id) continue;
            prim_stat_write(sv->active_conn_handle, -1.0);
            prim_prg_list_remove(sv->tcb_list, i);
            prim_prg_mem_free(tcb);
            if (conn_id > 0 && conn_id < TcpC_Conn_Info_Entries) sv->diag_ptr[conn_id].end_time = prim_sim_time();
            break;
        }
    } else {
        tcp_mgr_trace("Unknown status indication received from connection");
        tcp_unknown_ind_log_write(conn_id);
    }
    /* The indication is the manager's to destroy, whatever its status. */
    if (ind != NULL) prim_ici_destroy(ind);
}

/* ---- end of simulation and diagnostics ---- */

void tcp_mgr_conn_table_print(const Sv *sv) {
    char node[PRIMC_TEXT_SIZE] = "", subnet[PRIMC_TEXT_SIZE] = "";
    prim_ima_obj_attr_text_get(sv->own_node_objid, "name", node, sizeof node);
    prim_ima_obj_attr_text_get(prim_topo_parent(sv->own_node_objid), "name", subnet, sizeof subnet);
    std::printf("\n\n");
    std::printf("\t\t\t\tTCP Connection Information\n");
    std::printf("\t\t\t\t==========================\n\n");
    std::printf("\t\t\t\t     Node: \"%s\"\n", node);
    std::printf("\t\t\t\t   Subnet: \"%s\"\n\n", subnet);
    const char *const fmt = "\t%8s %8s %17s %6s %6s %10s %10s\n";
    const char *const rule[] = {"--------", "--------",   "-----------------", "------",
                                "------",   "----------", "----------"};
    std::printf(fmt, rule[0], rule[1], rule[2], rule[3], rule[4], rule[5], rule[6]);
    std::printf(fmt, "  Conn  ", "  Conn  ", "    Remote IP    ", " Rem. ", " Local", "   Start  ", "   End    ");
    std::printf(fmt, "   ID   ", "  Type  ", "     Address     ", " Port ", " Port ", "   Time   ", "   Time   ");
    std::printf(fmt, rule[0], rule[1], rule[2], rule[3], rule[4], rule[5], rule[6]);
    for (int id = 1; id < TcpC_Conn_Info_Entries; ++id) {
        TcpT_Conn_Info *e = &sv->diag_ptr[id];
        if (e->conn_id == TcpC_Conn_Info_Unused) continue;
        const bool passive = e->rem_addr == IpI_Default_Addr;
        ip_address_print(NMU_TEXT_BUF(e->rem_addr_str), e->rem_addr);
        if (!(e->end_time > 0.0)) {
            if (passive)
                std::printf("\t   %-2d    %-7s  %-15s   %-5s  %-5d  %8s   %8s\n", e->conn_id, " PASSIVE", "N/A", "N/A",
                            e->local_port, "N/A", "N/A");
            else
                std::printf("\t   %-2d    %-7s   %-15s   %-5d  %-5d  %8.1f   %8s\n", e->conn_id, " ACTIVE",
                            e->rem_addr_str, e->rem_port, e->local_port, e->start_time, "N/A");
        } else if (e->local_port == 0) {
            continue;
        } else if (passive) {
            std::printf("\t   %-3s   %-7s  %-15s   ", "N/A", " PASSIVE", "N/A");
            std::printf("%-5s", "N/A");
            std::printf("  %-5d  %8.1f   %8.1f\n", e->local_port, e->start_time, e->end_time);
        } else {
            std::printf("\t   %-2d    %-7s   %-15s   %-5d  %-5d  %8.1f   %8.1f\n", e->conn_id, " ACTIVE",
                        e->rem_addr_str, e->rem_port, e->local_port, e->start_time, e->end_time);
        }
    }
    std::printf(fmt, rule[0], rule[1], rule[2], rule[3], rule[4], rule[5], rule[6]);
    std::fflush(stdout);
}

void tcp_mgr_diag_print(Sv *sv) {
    prim_prg_odb_print_major("TCB list:", (const char *)NULL);
    const int n = prim_prg_list_size(sv->tcb_list);
    for (int i = 0; i < n; ++i) {
        const TcpT_Conn_Block *tcb = static_cast<const TcpT_Conn_Block *>(prim_prg_list_access(sv->tcb_list, i));
        if (tcb == NULL) continue;
        char l1[96], l2[160], l3[64];
        std::snprintf(l1, sizeof l1, "Connection (%d) information: state (%s)", tcb->conn_id, tcb->state_name);
        std::snprintf(l2, sizeof l2, "Application objid (%d), Type of Service: %s,", (int)tcb->app_objid,
                      nmu_qm_tos_value_to_tos_name_convert(tcb->tos));
        std::snprintf(l3, sizeof l3, "traffic through stream (%d)", tcb->app_strm);
        prim_prg_odb_print_major(l1, l2, l3, (const char *)NULL);
        char m2[64], m3[64], m4[96];
        std::snprintf(m2, sizeof m2, "Local port: (%5d)\tRemote port: (%5d)", tcb->local_port, tcb->rem_port);
        std::snprintf(m3, sizeof m3, " Local Key: (%5d)\t Remote key: (%5d)", tcb->local_key, tcb->remote_key);
        std::snprintf(m4, sizeof m4, "Remote IP Address: (%s)  Advertised Local IP Address: (%s)",
                      tcp_mgr_addr_text(tcb->rem_addr).c_str(), tcp_mgr_addr_text(tcb->local_addr).c_str());
        prim_prg_odb_print_minor("Socket information:", m2, m3, m4, (const char *)NULL);
    }
}

/* Frees what the manager holds (its children's TCBs included; the key
 * table goes with the dispatch tables' reset), when the run ends with the
 * manager alive or when it is destroyed. */
void tcp_mgr_release(Sv *sv) {
    if (sv->tcb_list != NULL) {
        while (prim_prg_list_size(sv->tcb_list) > 0)
            prim_prg_mem_free(prim_prg_list_remove(sv->tcb_list, PRGC_LISTPOS_HEAD));
        prim_prg_list_destroy(sv->tcb_list);
        sv->tcb_list = NULL;
    }
    void *blocks[] = {sv->tcp_parameter_ptr, sv->diag_ptr, sv->local_port_ptr, sv->ev_ptr};
    for (void *b : blocks)
        if (b != NULL) prim_prg_mem_free(b);
    sv->tcp_parameter_ptr = NULL;
    sv->diag_ptr = NULL;
    sv->local_port_ptr = NULL;
    sv->ev_ptr = NULL;
    if (sv->net_ici_ptr != NULL) prim_ici_destroy(sv->net_ici_ptr);
    sv->net_ici_ptr = NULL;
}

using Tr = SimT_Fsm_Transition<Sv, Tv>;
enum { St_Init, St_Active, St_Open, St_Send, St_Receive, St_Close, St_Abort, St_Seg_Rcv, St_Status };
/* init and active hand an interrupt on alike (init_exit ends with the
 * event intake): the start-up self interrupt ends the start-up in init and
 * is ignored in active. */
constexpr Tr active_tr[] = {
    {is_open, nullptr, St_Open},     {is_send, nullptr, St_Send},     {is_receive, nullptr, St_Receive},
    {is_close, nullptr, St_Close},   {is_abort, nullptr, St_Abort},   {is_seg, nullptr, St_Seg_Rcv},
    {is_status, nullptr, St_Status}, {is_endsim, nullptr, St_Active}, {is_startup, nullptr, St_Active}};
constexpr Tr back_tr[] = {{nullptr, nullptr, St_Active}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {St_Init, "init", SimC_Fsm_Unforced, init_enter, init_exit, active_tr},
    {St_Active, "active", SimC_Fsm_Unforced, active_enter, active_exit, active_tr},
    {St_Open, "OPEN", SimC_Fsm_Forced, open_enter, nullptr, back_tr},
    {St_Send, "SEND", SimC_Fsm_Forced, send_enter, nullptr, back_tr},
    {St_Receive, "RECEIVE", SimC_Fsm_Forced, receive_enter, nullptr, back_tr},
    {St_Close, "CLOSE", SimC_Fsm_Forced, close_enter, nullptr, back_tr},
    {St_Abort, "ABORT", SimC_Fsm_Forced, abort_enter, nullptr, back_tr},
    {St_Seg_Rcv, "SEG_RCV", SimC_Fsm_Forced, seg_rcv_enter, nullptr, back_tr},
    {St_Status, "STATUS", SimC_Fsm_Forced, status_enter, nullptr, back_tr},
};
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(Sv, tcb_list),
                                   SIM_FSM_SVAR(Sv, tcp_parameter_ptr),
                                   SIM_FSM_SVAR(Sv, conn_id_new),
                                   SIM_FSM_SVAR(Sv, ev_ptr),
                                   SIM_FSM_SVAR(Sv, net_ici_ptr),
                                   SIM_FSM_SVAR(Sv, local_port_ptr),
                                   SIM_FSM_SVAR(Sv, tcp_dt_handle),
                                   SIM_FSM_SVAR(Sv, my_lanhandle),
                                   SIM_FSM_SVAR(Sv, lan_server_identifier),
                                   SIM_FSM_SVAR(Sv, print_conn_info),
                                   SIM_FSM_SVAR(Sv, port_values_wrapped_around)};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = St_Init,
                                          .diag = tcp_mgr_diag_print,
                                          .terminate = tcp_mgr_release,
                                          .release = tcp_mgr_release,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(tcp_manager_v3, model)
