/*
 * rip_udp_v3.cpp: the UDP process model rip_udp_v3 (rip_udp_v3.h) and the
 * "udp_command_v3" ICI format.
 *
 * States: init (initial, forced) starts up and goes to idle (unforced),
 * which leaves for CREATE on a remote interrupt of code 1, for SEND on a
 * packet from a stream other than 0 and for ARRIVE on a packet from IP
 * (stream 0); the three are forced and return to idle. Any other interrupt
 * is a transition error: the UDP module asks for no end-of-simulation
 * interrupt.
 *
 * Ownership: the state block owns the binding list with its records and
 * the two ICIs it reuses for every datagram (released by the termination,
 * which is also the release at the end of the run). Packets and the ICIs
 * that come with a datagram from IP are consumed where they arrive.
 *
 * Delivery is a forced send: the receiver reads the one delivery ICI
 * before UDP fills it for the next datagram, so two datagrams that reach
 * UDP at one instant are delivered with their own addresses and ports.
 */
#include "rip_udp_v3.h"

#include <stdio.h>

#include "ip_addr_v4.h"
#include "ip_higher_layer_proto_reg.h"
#include "llm_support.h"
#include "nmu_pr.h"
#include "rip_notif_log_support.h"
#include "sim_fsm.h"
#include "sim_library.h"
#include "tcp_seg_sup.h"

namespace {

void udp_ici_formats_register(void) {
    const int I = PRIMC_FD_TYPE_INTEGER;
    static const PrimT_Ici_Attr_Def attrs[] = {
        {UdpC_Cmd_Strm_Index, I, 0, 0.0},      {UdpC_Cmd_Local_Port, I, -1, 0.0},
        {UdpC_Cmd_Status, I, 0, 0.0},          {UdpC_Cmd_Rem_Addr, I, 0, 0.0},
        {UdpC_Cmd_Rem_Port, I, -1, 0.0},       {UdpC_Cmd_Connection_Class, I, 0, 0.0},
        {UdpC_Cmd_Type_Of_Service, I, 0, 0.0},
    };
    prim_ici_format_define(UdpC_Command_Ici_Format, attrs, (int)(sizeof attrs / sizeof attrs[0]));
}
SIM_LIBRARY_REGISTRATION(udp_ici_formats_register);

/* Size of proc_model_name, terminator included. */
#define UdpC_Proc_Model_Name_Size 20

struct UdpT_Sv {
    int fsm_position;
    PrgT_List *tcb_list; /* UdpT_Port_Record*, in creation order */
    Ici *net_ici_ptr;    /* "ip_encap_req_v4", for every datagram sent to IP */
    Ici *app_ici_ptr;    /* "udp_command_v3", for every datagram delivered upward */
    int udp_trace_active;
    int port_id_new; /* the next automatic port to try */
    Objid own_mod_objid;
    Objid own_node_objid;
    Prohandle own_prohandle;
    NmuPrT_Process_Record *own_process_record_handle;
    char proc_model_name[UdpC_Proc_Model_Name_Size];
    LlmT_Lan_Handle *my_lanhandle;
    int lan_node;
    int sess_svr_id;
    int sess_wkstn_id;
};

/* What idle's exit takes from the interrupt for the state it leads to. */
struct UdpT_Temps {
    int intrpt_type = 0;
    int intrpt_strm = -1; /* stream interrupts */
    int intrpt_code = 0;  /* other interrupts */
    Ici *intrpt_ici = NULL;
};

using Sv = UdpT_Sv;
using Tv = UdpT_Temps;

[[noreturn]] void udp_error(const char *line) {
    prim_sim_end("Error in UDP socket process (rip_udp_v3):", line, NULL, NULL);
}

/* ---- function block ---- */

/* Borrows: the first binding of port, or NULL. */
UdpT_Port_Record *udp_tcb_from_port(const Sv *sv, int port) {
    const int n = prim_prg_list_size(sv->tcb_list);
    for (int i = 0; i < n; ++i) {
        UdpT_Port_Record *rec = static_cast<UdpT_Port_Record *>(prim_prg_list_access(sv->tcb_list, i));
        if (rec->local_port == port) return rec;
    }
    return NULL;
}

/* A node that stands for a LAN has exactly one "lan_mac" record: the
 * node's server workstation is its workstation count. Otherwise nothing
 * changes. */
void udp_lan_handle_get(Sv *sv) {
    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node_type", NmuPrC_String, "lan_mac", "node objid",
                            NmuPrC_Objid, sv->own_node_objid, (const char *)NULL);
    if (prim_prg_list_size(found) == 1) {
        double wkstn_count = 0.0;
        nmu_pr_attr_get(static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0)), "wkstn count",
                        NmuPrC_Double, &wkstn_count);
        sv->lan_node = 1;
        sv->sess_svr_id = (int)wkstn_count;
        sv->my_lanhandle = llm_lan_handle_get(sv->own_node_objid);
    }
    prim_prg_list_destroy(found);
}

void udp_warn(const char *line1, const char *line2, const char *line3) {
    prim_prg_odb_print_major("Warning from UDP socket process (rip_udp_v3):", line1, line2, line3, (const char *)NULL);
}

int udp_ici_int(Ici *ici, const char *attr, int fallback) {
    int value = fallback;
    prim_ici_attr_get(ici, attr, &value);
    return value;
}

/* ---- start-up and the interrupts ---- */

void init_enter(Sv *sv, Tv *) {
    rip_notification_log_init();
    sv->tcb_list = prim_prg_list_create();
    sv->net_ici_ptr = prim_ici_create("ip_encap_req_v4");
    sv->app_ici_ptr = prim_ici_create(UdpC_Command_Ici_Format);
    if (sv->net_ici_ptr == NULL || sv->app_ici_ptr == NULL) udp_error("Unable to create the ICIs of UDP.");
    sv->port_id_new = UdpC_First_Auto_Port;
    sv->own_mod_objid = prim_id_self();
    sv->own_node_objid = prim_topo_parent(sv->own_mod_objid);
    sv->own_prohandle = prim_pro_self();
    prim_ima_obj_attr_get(sv->own_mod_objid, "process model", sv->proc_model_name);
    sv->own_process_record_handle =
        nmu_pr_process_register(sv->own_node_objid, sv->own_mod_objid, sv->own_prohandle, sv->proc_model_name);
    nmu_pr_attr_set(sv->own_process_record_handle, "protocol", NmuPrC_String, "udp", (const char *)NULL);
    int udp_protocol = 17;
    Ip_Higher_Layer_Protocol_Register("udp", &udp_protocol);
    sv->lan_node = 0;
    sv->sess_wkstn_id = -1;
    sv->sess_svr_id = -1;
}

void idle_exit(Sv *sv, Tv *tv) {
    sv->udp_trace_active = prim_sim_debug() ? prim_prg_odb_ltrace_active("udp") : 0;
    tv->intrpt_type = prim_intrpt_type();
    if (tv->intrpt_type == PRIMC_INTRPT_STRM)
        tv->intrpt_strm = prim_intrpt_strm();
    else
        tv->intrpt_code = prim_intrpt_code();
    tv->intrpt_ici = prim_intrpt_ici();
}

bool is_create(const Sv *, const Tv *tv) {
    return tv->intrpt_type == PRIMC_INTRPT_REMOTE && tv->intrpt_code == UdpC_Create_Port;
}
bool is_send(const Sv *, const Tv *tv) { return tv->intrpt_type == PRIMC_INTRPT_STRM && tv->intrpt_strm != 0; }
bool is_arrive(const Sv *, const Tv *tv) { return tv->intrpt_type == PRIMC_INTRPT_STRM && tv->intrpt_strm == 0; }

/* The first port from the counter on that no binding holds; the counter
 * moves past every port tried. */
int udp_auto_port_choose(Sv *sv) {
    int port;
    do port = sv->port_id_new++;
    while (udp_tcb_from_port(sv, port) != NULL);
    return port;
}

/* UDP's output stream towards the requesting module, written back into
 * the ICI; the run ends when no stream leads there. */
int udp_app_stream_find(const Sv *sv, Ici *ici) {
    const Objid strm = prim_topo_connect(sv->own_mod_objid, prim_intrpt_source(), PRIMC_OBJTYPE_STRM, 0);
    if (strm == PRIMC_OBJID_INVALID) {
        udp_conf_err_log_write();
        prim_sim_end("Illegal UDP CREATE_PORT command", "No stream connection exists from UDP process to application.",
                     NULL, NULL);
    }
    int strm_index = 0;
    prim_ima_obj_attr_get(strm, "src stream", &strm_index);
    prim_ici_attr_set(ici, UdpC_Cmd_Strm_Index, strm_index);
    return strm_index;
}

/* On a LAN node, records the session of a port other than RIP's for the
 * server workstation (no particular peer) or the LAN's current one. */
void udp_lan_session_record(Sv *sv, Ici *ici, int local_port) {
    udp_lan_handle_get(sv);
    if (!sv->lan_node || local_port == UdpC_Rip_Port) return;
    const int rem_port = udp_ici_int(ici, UdpC_Cmd_Rem_Port, -1);
    sv->sess_wkstn_id = rem_port == -1 ? sv->sess_svr_id : -1;
    if (llm_trans_new_session(sv->my_lanhandle, &sv->sess_wkstn_id, rem_port, local_port) == 0) {
        udp_llm_low_level_log_write();
        udp_warn("Unable to create UDP connection record in the Transport Connection Table", NULL, NULL);
    }
}

void create_enter(Sv *sv, Tv *tv) {
    Ici *ici = tv->intrpt_ici;
    if (ici == NULL) udp_error("A CREATE_PORT command came without its \"udp_command_v3\" ICI.");
    int strm_index = udp_ici_int(ici, UdpC_Cmd_Strm_Index, 0);
    int local_port = udp_ici_int(ici, UdpC_Cmd_Local_Port, -1);
    if (udp_tcb_from_port(sv, local_port) != NULL) {
        if (sv->udp_trace_active) prim_prg_odb_print_minor("Port assignment already exists.", (const char *)NULL);
        udp_port_err_log_write(local_port);
        prim_ici_attr_set(ici, UdpC_Cmd_Status, UdpC_Port_Taken);
    } else {
        if (local_port == -1) local_port = udp_auto_port_choose(sv);
        if (strm_index == 0) strm_index = udp_app_stream_find(sv, ici);
        UdpT_Port_Record *rec = static_cast<UdpT_Port_Record *>(prim_prg_mem_alloc(sizeof(UdpT_Port_Record)));
        rec->app_objid = prim_intrpt_source();
        rec->strm_index = strm_index;
        rec->local_port = local_port;
        prim_prg_list_insert(sv->tcb_list, rec, PRGC_LISTPOS_TAIL);
        prim_ici_attr_set(ici, UdpC_Cmd_Status, UdpC_Port_Bound);
    }
    udp_lan_session_record(sv, ici, local_port);
}

void send_enter(Sv *sv, Tv *tv) {
    Packet *pk = prim_pk_get(tv->intrpt_strm);
    if (pk == NULL) udp_error("Unable to get a packet from the application's stream.");
    Ici *ici = tv->intrpt_ici;
    if (ici == NULL) {
        prim_pk_destroy(pk);
        udp_error("A packet to send came without its \"udp_command_v3\" ICI.");
    }
    IpT_Address rem_addr = IpC_Address_Invalid;
    prim_ici_attr_get(ici, UdpC_Cmd_Rem_Addr, &rem_addr);
    const int rem_port = udp_ici_int(ici, UdpC_Cmd_Rem_Port, -1),
              local_port = udp_ici_int(ici, UdpC_Cmd_Local_Port, -1);
    const int conn_class = udp_ici_int(ici, UdpC_Cmd_Connection_Class, 0),
              tos = udp_ici_int(ici, UdpC_Cmd_Type_Of_Service, 0);

    Packet *dgram = prim_pk_create_fmt(UdpC_Dgram_Format);
    prim_pk_nfd_set(dgram, UdpC_Dgram_Data_Field, pk);
    UdpT_Dgram_Fields *fields = udp_dgram_fdstruct_create();
    fields->src_port = local_port;
    fields->dest_port = rem_port;
    fields->length = (int)prim_pk_total_size_get(dgram);
    fields->checksum = 0;
    prim_pk_nfd_set(dgram, UdpC_Dgram_Fields_Field, fields, udp_dgram_fdstruct_copy, udp_dgram_fdstruct_destroy,
                    sizeof(UdpT_Dgram_Fields));

    prim_ici_attr_set(sv->net_ici_ptr, "dest_addr", rem_addr);
    prim_ici_attr_set(sv->net_ici_ptr, "connection_class", conn_class);
    prim_ici_attr_set(sv->net_ici_ptr, "Type of Service", tos);
    prim_ici_install(sv->net_ici_ptr);
    prim_pk_send_forced(dgram, 0);
    prim_ici_install(NULL);
}

void arrive_enter(Sv *sv, Tv *tv) {
    Packet *dgram = prim_pk_get(0);
    if (dgram == NULL) udp_error("Unable to get a datagram from IP.");
    Ici *ind = tv->intrpt_ici;
    IpT_Address src_addr = IpC_Address_Invalid;
    int tos = 0;
    if (ind != NULL) {
        prim_ici_attr_get(ind, "src_addr", &src_addr);
        prim_ici_attr_get(ind, "Type of Service", &tos);
    }
    UdpT_Dgram_Fields *fields = NULL;
    if (!prim_pk_nfd_access(dgram, UdpC_Dgram_Fields_Field, &fields) || fields == NULL) {
        prim_pk_destroy(dgram);
        if (ind != NULL) prim_ici_destroy(ind);
        udp_error("A packet from IP is not a UDP datagram (no \"fields\" header).");
    }
    const int rem_port = fields->src_port, local_port = fields->dest_port;
    Ici *attached = prim_pk_ici_get(dgram);
    if (attached != NULL && attached != ind) prim_ici_destroy(attached);
    if (ind != NULL) prim_ici_destroy(ind);

    const UdpT_Port_Record *binding = udp_tcb_from_port(sv, local_port);
    if (binding == NULL) {
        if (sv->udp_trace_active) {
            char line[64];
            snprintf(line, sizeof line, "Datagram received for unknown port %d", local_port);
            prim_prg_odb_print_major(line, "Discarding datagram.", (const char *)NULL);
        }
        udp_dgram_discard_log_write(local_port);
        prim_pk_destroy(dgram);
        return;
    }
    prim_ici_attr_set(sv->app_ici_ptr, UdpC_Cmd_Rem_Addr, src_addr);
    prim_ici_attr_set(sv->app_ici_ptr, UdpC_Cmd_Type_Of_Service, tos);
    prim_ici_attr_set(sv->app_ici_ptr, UdpC_Cmd_Rem_Port, rem_port);
    prim_ici_attr_set(sv->app_ici_ptr, UdpC_Cmd_Local_Port, local_port);
    Packet *pk = NULL;
    prim_pk_nfd_get(dgram, UdpC_Dgram_Data_Field, &pk);
    prim_pk_destroy(dgram);
    if (pk == NULL) return; /* a datagram without a payload delivers nothing */
    prim_ici_install(sv->app_ici_ptr);
    prim_pk_send_forced(pk, binding->strm_index);
    prim_ici_install(NULL);
}

void udp_diag(Sv *sv) {
    prim_prg_odb_print_major("TCB list:", (const char *)NULL);
    const int n = sv->tcb_list != NULL ? prim_prg_list_size(sv->tcb_list) : 0;
    for (int i = 0; i < n; ++i) {
        const UdpT_Port_Record *rec = static_cast<const UdpT_Port_Record *>(prim_prg_list_access(sv->tcb_list, i));
        char port_line[64], app_line[96];
        snprintf(port_line, sizeof port_line, "Port (%d) information: ", rec->local_port);
        snprintf(app_line, sizeof app_line, "Application objid (%d), traffic through stream (%d)", (int)rec->app_objid,
                 rec->strm_index);
        prim_prg_odb_print_major(port_line, app_line, (const char *)NULL);
    }
}

/* Frees what the state block owns, when the process is destroyed or the
 * run ends with it alive. */
void udp_release(Sv *sv) {
    if (sv->tcb_list != NULL) {
        while (prim_prg_list_size(sv->tcb_list) > 0) prim_prg_mem_free(prim_prg_list_remove(sv->tcb_list, 0));
        prim_prg_list_destroy(sv->tcb_list);
        sv->tcb_list = NULL;
    }
    if (sv->net_ici_ptr != NULL) prim_ici_destroy(sv->net_ici_ptr);
    if (sv->app_ici_ptr != NULL) prim_ici_destroy(sv->app_ici_ptr);
    sv->net_ici_ptr = sv->app_ici_ptr = NULL;
}

enum { St_Init, St_Idle, St_Create, St_Send, St_Arrive };
using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_idle[] = {{nullptr, nullptr, St_Idle}};
constexpr Tr idle_tr[] = {
    {is_create, nullptr, St_Create}, {is_send, nullptr, St_Send}, {is_arrive, nullptr, St_Arrive}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {St_Init, "init", SimC_Fsm_Forced, init_enter, nullptr, to_idle},
    {St_Idle, "idle", SimC_Fsm_Unforced, nullptr, idle_exit, idle_tr},
    {St_Create, "CREATE", SimC_Fsm_Forced, create_enter, nullptr, to_idle},
    {St_Send, "SEND", SimC_Fsm_Forced, send_enter, nullptr, to_idle},
    {St_Arrive, "ARRIVE", SimC_Fsm_Forced, arrive_enter, nullptr, to_idle},
};
constexpr SimT_Fsm_Svar svars[] = {
    SIM_FSM_SVAR(Sv, tcb_list),         SIM_FSM_SVAR(Sv, net_ici_ptr),   SIM_FSM_SVAR(Sv, app_ici_ptr),
    SIM_FSM_SVAR(Sv, udp_trace_active), SIM_FSM_SVAR(Sv, port_id_new),   SIM_FSM_SVAR(Sv, own_mod_objid),
    SIM_FSM_SVAR(Sv, own_node_objid),   SIM_FSM_SVAR(Sv, own_prohandle), SIM_FSM_SVAR(Sv, own_process_record_handle),
    SIM_FSM_SVAR(Sv, proc_model_name),  SIM_FSM_SVAR(Sv, my_lanhandle),  SIM_FSM_SVAR(Sv, lan_node),
    SIM_FSM_SVAR(Sv, sess_svr_id),      SIM_FSM_SVAR(Sv, sess_wkstn_id),
};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = St_Init,
                                          .diag = udp_diag,
                                          .terminate = udp_release,
                                          .release = udp_release,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(rip_udp_v3, model)
