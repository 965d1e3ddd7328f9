/*
 * tpal_intf_tcp_v3.cpp: the TPAL TCP interface process (see
 * tpal_intf_tcp_v3.h).
 *
 * States: init (unforced: its enter executives keep the TPAL address and
 * schedule a self interrupt, its exit runs the start-up on it), wait
 * (unforced: its exit classifies the interrupt into an event and a
 * session), and the forced states open, data_rcv, ind, data_snd, req, all
 * back to wait; an event that none of them takes returns to wait.
 *
 * Ownership: a session owns its command ICI and its "tpal_ind"; it lives
 * from a successful OPEN to TCP's closed or aborted indication, when its
 * "tpal_ind" is retired after the indication scheduled with it. Every
 * "tcp_status_ind" that reaches the interface is destroyed once read (TCP
 * makes one per indication for its receiver); a "tcp_open_ind" is the
 * connection's. Data from TCP for a connection without a session is taken
 * and destroyed with its ICI, so the next delivery is read as itself.
 * Requests and data whose "Session ID" names no live session of this
 * interface with that "tpal_req" (a session already ended, whose record may
 * serve another session now) are ignored. What is still held when the run
 * ends goes through the release hook.
 *
 * The diagnostic totals are the interface's own running counts of whole
 * application packets (and their bytes) sent and received.
 */
#include "tpal_intf_tcp_v3.h"

#include <cstdio>
#include <cstring>

#include "nmu_pr.h"
#include "sim_fsm.h"
#include "sim_library.h"
#include "tpal_intf_rsvp.h"
#include "tpal_ip_v3.h"
#include "tpal_notif_log_support.h"
#include "tpal_support.h"

namespace {

/* A request of code 4 (server registration) that reached the interface. */
#define TpalC_Tcp_Ev_App_Code4 0x100

#define TpalC_Tcp_First_Port 1024
#define TpalC_Tcp_Sessions_Per_Block 16
#define TpalC_Tcp_Text_Size 512

/* The session pool, defined by the first OPEN of the simulation. */
int session_defined = 0;
Pmohandle session_pmh = NULL;

void tpal_intf_tcp_package_reset(void) {
    session_defined = 0;
    session_pmh = NULL;
}
SIM_LIBRARY_RESET(tpal_intf_tcp_package_reset);

struct TpalT_Tcp_Sv {
    int fsm_position;
    TpalT_Trans_Rec *trans_rec_ptr;
    TpalT_Ip_Map_Entry *loc_addr_map;
    PrgT_List *session_list;
    int cur_assigned_port;
    TcpT_Api_Handle tcp_intf_hndl;
    const char *loc_tpal_addr;
    int ip_addr_found;
    double tcp_packet_load, tcp_bit_load, tcp_packet_sec_load, tcp_bit_sec_load;
    double tcp_packet_thru, tcp_bit_thru, tcp_packet_sec_thru, tcp_bit_sec_thru;
    double ete_delay;
    Stathandle tpal_tcp_act_sess;
    Stathandle TCP_pkt_load, TCP_bit_load, TCP_pksec_load, TCP_bitsec_load;
    Stathandle TCP_pkt_thru, TCP_bit_thru, TCP_pksec_thru, TCP_bitsec_thru;
    Stathandle TCP_ete_delay;
    int *num_sessions_ptr;
    TpalT_Mod_Mem *shared_mod_memory;
    /* The diagnostic totals. */
    double total_bytes_sent, total_packets_sent, total_bytes_rcvd, total_packets_rcvd;
    int trace_active;
};

/* What the wait state's exit found. */
struct TpalT_Tcp_Tv {
    int event;
    TpalT_Tcp_Session *session;
    int flags; /* the "tpal_req" "flags" of application data */
};

using Sv = TpalT_Tcp_Sv;
using Tv = TpalT_Tcp_Tv;

/* ---- errors, warnings, traces ---- */

[[noreturn]] void tcp_intf_error(const char *msg) {
    prim_sim_end("Error in TPAL TCP interface process (tpal_intf_tcp2):", msg, NULL, NULL);
}

void tcp_intf_warn(const char *msg) {
    prim_prg_odb_print_major("Warning from TPAL TCP interface process (tpal_intf_tcp2):", msg, (const char *)NULL);
}

void tcp_intf_trace(const Sv *sv, const char *line) {
    if (sv->trace_active) prim_prg_odb_print_major(line, (const char *)NULL);
}

/* ---- sessions ---- */

TpalT_Tcp_Session *tcp_session_at(PrgT_List *list, int i) {
    return static_cast<TpalT_Tcp_Session *>(prim_prg_list_access(list, i));
}

/* Frees a session record with its command ICI (the handle copy's, made by
 * the session's open). */
void tcp_session_free(TpalT_Tcp_Session *s) {
    if (s->tcp_hndl.command_ici != NULL) prim_ici_destroy(s->tcp_hndl.command_ici);
    prim_prg_mem_free(s);
}

}  // namespace

TpalT_Tcp_Session *tpal_intf_tcp_sess_from_cid(PrgT_List *session_list, int conn_id) {
    const int n = session_list != NULL ? prim_prg_list_size(session_list) : 0;
    for (int i = 0; i < n; ++i)
        if (tcp_session_at(session_list, i)->conn_id == conn_id) return tcp_session_at(session_list, i);
    return NULL;
}

TpalT_Tcp_Session *tpal_intf_tcp_sess_from_port(PrgT_List *session_list, int local_port) {
    TpalT_Tcp_Session *best = NULL;
    const int n = session_list != NULL ? prim_prg_list_size(session_list) : 0;
    for (int i = 0; i < n; ++i) {
        TpalT_Tcp_Session *s = tcp_session_at(session_list, i);
        if (s->local_port == local_port && s->status < TpalC_Tcp_Established &&
            (best == NULL || s->status < best->status))
            best = s;
    }
    return best;
}

void tpal_intf_tcp_sess_destroy(PrgT_List *session_list, TpalT_Tcp_Session *session) {
    const int i = tpal_intf_session_index(session_list, session);
    if (i >= 0) prim_prg_list_remove(session_list, i);
    tpal_intf_ind_retire(session->ind_ici);
    tcp_session_free(session);
}

namespace {

/* ---- helpers of the states ---- */

TpalT_Intf_Stats tcp_stats(const Sv *sv) {
    TpalT_Intf_Stats st;
    TPAL_INTF_STATS_FROM_FIELDS(st, sv, tpal_tcp_act_sess, TCP);
    return st;
}

/* The session a request or data names through "Session ID": only a live
 * one whose "tpal_req" is this ICI. */
TpalT_Tcp_Session *tcp_session_of_request(const Sv *sv, Ici *ici) {
    TpalT_Tcp_Session *s = NULL;
    if (!prim_ici_attr_get(ici, TpalC_Req_Session_Id, &s)) tcp_intf_error("Unable to get session ID from ICI.");
    if (tpal_intf_session_index(sv->session_list, s) < 0 || s->req_ici != ici) return NULL;
    return s;
}

/* Invokes the module's RSVP interface process for the session (a start or
 * an end, as the session's status tells it). */
void tcp_intf_rsvp_invoke(const Sv *sv, TpalT_Tcp_Session *s) {
    if (!tpal_intf_rsvp_invoke(sv->trans_rec_ptr->rsvp_prohandle, TpalC_Rsvp_Transport_Tcp, s,
                               sv->loc_addr_map != NULL ? sv->loc_addr_map->ip_addr : IpI_Default_Addr))
        tcp_intf_error("Unable to allocate RSVP argument memory.");
}

/* ---- init ---- */

void init_enter(Sv *sv, Tv *) {
    sv->loc_tpal_addr = static_cast<const char *>(prim_pro_argmem_access());
    if (sv->loc_tpal_addr == NULL) tcp_intf_error("Unable to get TPAL address from invocation argument.");
    Ici *before = prim_ici_install(NULL);
    prim_intrpt_schedule_self(prim_sim_time(), 0);
    prim_ici_install(before);
}

/* The node's addresses into the map; the run ends on what prevents it. */
void tcp_intf_addresses_register(Sv *sv, Objid node) {
    switch (tpal_ip_node_addrs_register(node, sv->loc_tpal_addr, &sv->loc_addr_map, &sv->ip_addr_found)) {
    case TpalC_Node_Addrs_No_Ip:
        tcp_intf_error("Error: no IP processes in the local node.");
    case TpalC_Node_Addrs_No_Module:
        tcp_intf_error("Unable to get Objid of ip module.");
    case TpalC_Node_Addrs_No_Rows:
        tcp_intf_error(
            "Compound attribute 'ip addr info' of the IP module has 0 "
            "count - unable to identify IP address.");
    case TpalC_Node_Addrs_Bad_Row:
        tcp_intf_error("Unable to get IP address from object attributes.");
    default:
        return;
    }
}

void init_exit(Sv *sv, Tv *) {
    sv->trace_active = prim_sim_debug() && prim_prg_odb_ltrace_active("tpal");
    sv->session_list = prim_prg_list_create();
    sv->shared_mod_memory = static_cast<TpalT_Mod_Mem *>(prim_pro_modmem_access());
    if (sv->shared_mod_memory != NULL) sv->shared_mod_memory->tcp_session_list = sv->session_list;
    sv->trans_rec_ptr = static_cast<TpalT_Trans_Rec *>(prim_pro_parmem_access());
    if (sv->trans_rec_ptr == NULL) tcp_intf_error("Unable to get transport record from parent memory.");
    const Objid self = prim_id_self();
    sv->tcp_intf_hndl = tcp_app_register(self);
    tcp_intf_addresses_register(sv, prim_topo_parent(self));
    sv->cur_assigned_port = TpalC_Tcp_First_Port;
    prim_intrpt_port_register(0, sv->trans_rec_ptr->strm_index);
    TpalT_Intf_Stats st;
    tpal_intf_stats_register("TCP", &st);
    TPAL_INTF_STATS_INTO_FIELDS(st, sv, tpal_tcp_act_sess, TCP);
    sv->tcp_packet_load = sv->tcp_bit_load = sv->tcp_packet_sec_load = sv->tcp_bit_sec_load = 0.0;
    sv->tcp_packet_thru = sv->tcp_bit_thru = sv->tcp_packet_sec_thru = sv->tcp_bit_sec_thru = 0.0;
    sv->ete_delay = 0.0;
    sv->num_sessions_ptr = sv->trans_rec_ptr->num_sessions_ptr;
}

/* ---- wait: classification ---- */

/* Data from TCP on the registered stream. */
void tcp_classify_direct(Sv *sv, Tv *tv) {
    if (prim_intrpt_type() != PRIMC_INTRPT_STRM) tcp_intf_error("Unknown interrupt type for direct invocation.");
    Ici *ici = prim_intrpt_ici();
    if (ici == NULL) tcp_intf_error("Unable to get ICI accompanying interrupt.");
    int conn_id = 0;
    if (!prim_ici_attr_get(ici, TcpC_Status_Conn_Id, &conn_id)) tcp_intf_error("Unable to get connection ID from ICI.");
    tv->session = tpal_intf_tcp_sess_from_cid(sv->session_list, conn_id);
    if (tv->session != NULL) {
        tv->event = TpalC_Ev_Data_Ind;
        return;
    }
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    if (pk != NULL) prim_pk_destroy(pk);
    prim_ici_destroy(ici);
}

/* A status indication from TCP: read, then destroyed. */
void tcp_classify_status(Sv *sv, Tv *tv, Ici *ici) {
    int conn_id = 0, status = 0;
    if (!prim_ici_attr_get(ici, TcpC_Status_Conn_Id, &conn_id)) {
        prim_ici_destroy(ici);
        tcp_intf_error("Unable to get connection ID from ICI.");
    }
    const bool status_read = prim_ici_attr_get(ici, TcpC_Status_Status, &status) != 0;
    prim_ici_destroy(ici);
    tv->session = tpal_intf_tcp_sess_from_cid(sv->session_list, conn_id);
    if (tv->session == NULL) return;
    if (!status_read) tcp_intf_error("Unable to get status from ICI.");
    switch (status) {
    case TcpC_Status_Open:
        tv->event = TpalC_Ev_Open_Conf;
        return;
    case TcpC_Status_Closed:
        tv->event = TpalC_Ev_Close_Ind;
        return;
    case TcpC_Status_Aborted:
        tv->event = TpalC_Ev_Abort_Ind;
        return;
    default:
        tcp_intf_error("Received indication of unknown type from TCP.");
    }
}

/* An open indication: a listening connection received a connection
 * request from "rem addr", "rem port". */
void tcp_classify_open_ind(Sv *sv, Tv *tv, Ici *ici) {
    int conn_id = 0, rem_port = TpalC_Port_Unspec, rem_addr = 0;
    if (!prim_ici_attr_get(ici, TcpC_Open_Conn_Id, &conn_id)) tcp_intf_error("Unable to get connection ID from ICI.");
    tv->session = tpal_intf_tcp_sess_from_cid(sv->session_list, conn_id);
    if (tv->session == NULL) return;
    prim_ici_attr_get(ici, TcpC_Open_Rem_Port, &rem_port);
    prim_ici_attr_get(ici, TcpC_Open_Rem_Addr, &rem_addr);
    tv->session->status = TpalC_Tcp_Open_Ind;
    tv->session->rem_port = rem_port;
    tv->session->rem_addr = (IpT_Address)rem_addr;
    tv->event = TpalC_Ev_Open_Ind;
}

void tcp_classify_indirect(Sv *sv, Tv *tv) {
    Ici *ici = prim_intrpt_ici();
    if (ici == NULL) tcp_intf_error("Unable to get ICI accompanying interrupt.");
    const int type = prim_intrpt_type();
    if (type == PRIMC_INTRPT_STRM) {
        TpalT_Tcp_Session *s = NULL;
        if (!prim_ici_attr_get(ici, TpalC_Req_Session_Id, &s)) tcp_intf_error("Unable to get session ID from ICI.");
        if (!prim_ici_attr_get(ici, TpalC_Req_Flags, &tv->flags)) tcp_intf_error("Unable to get flags from ICI.");
        tv->session = tcp_session_of_request(sv, ici);
        if (tv->session != NULL) {
            tv->event = TpalC_Ev_Data_Req;
            return;
        }
        tcp_intf_warn("Received data for unknown session; SEND request ignored.");
        Packet *pk = prim_pk_get(prim_intrpt_strm());
        if (pk != NULL) prim_pk_destroy(pk);
        return;
    }
    if (type != PRIMC_INTRPT_REMOTE) {
        tcp_intf_warn("Unknown interrupt type for indirect invocation.");
        return;
    }
    if (prim_intrpt_source() == sv->trans_rec_ptr->module_objid) {
        int ici_type = 0;
        if (!prim_ici_attr_get(ici, TcpC_Status_Ici_Type, &ici_type))
            tcp_intf_error("Unable to get status or connection ID from ICI.");
        if (ici_type == TcpC_Ici_Type_Status_Ind)
            tcp_classify_status(sv, tv, ici);
        else
            tcp_classify_open_ind(sv, tv, ici);
        return;
    }
    switch (prim_intrpt_code()) {
    case TpalC_App_Open:
        tv->event = TpalC_Ev_Open_Req;
        return;
    case TpalC_App_Close:
    case TpalC_App_Abort:
        tv->session = tcp_session_of_request(sv, ici);
        if (tv->session != NULL)
            tv->event = prim_intrpt_code() == TpalC_App_Close ? TpalC_Ev_Close_Req : TpalC_Ev_Abort_Req;
        return;
    case TpalC_App_Serv_Reg:
        tv->event = TpalC_Tcp_Ev_App_Code4;
        return;
    default:
        tcp_intf_warn("Unknown request.");
    }
}

void wait_exit(Sv *sv, Tv *tv) {
    sv->trace_active = prim_sim_debug() && prim_prg_odb_ltrace_active("tpal");
    tv->event = TpalC_Ev_None;
    tv->session = NULL;
    tv->flags = 0;
    int mode = -1;
    prim_pro_invoker(prim_pro_self(), &mode);
    if (mode == PRIMC_PRO_INVOKER_KERNEL)
        tcp_classify_direct(sv, tv);
    else
        tcp_classify_indirect(sv, tv);
}

bool to_data_snd(const Sv *, const Tv *tv) { return tv->event == TpalC_Ev_Data_Req; }
bool to_open(const Sv *, const Tv *tv) { return tv->event == TpalC_Ev_Open_Req; }
bool to_data_rcv(const Sv *, const Tv *tv) { return tv->event == TpalC_Ev_Data_Ind; }
bool to_ind(const Sv *, const Tv *tv) {
    return ((tv->event & 0x02) && tv->event != TpalC_Ev_Data_Ind) || tv->event == TpalC_Ev_Open_Conf;
}
bool to_req(const Sv *, const Tv *tv) {
    return (tv->event & 0x01) && tv->event != TpalC_Ev_Data_Req && tv->event != TpalC_Ev_Open_Req;
}

/* ---- open ---- */

/* The OPEN failed: "Session ID" 0, and nothing for the application. */
void tcp_open_fail(Ici *req) {
    if (!prim_ici_attr_set(req, TpalC_Req_Session_Id, (void *)NULL))
        tcp_intf_warn("Unable to set session ID in request ICI to NIL.");
}

void open_enter(Sv *sv, Tv *) {
    Ici *req = prim_intrpt_ici();
    const char *raddr = NULL;
    int rport = 0, lport = 0, flags = 0, tos = 0;
    if (req == NULL || !prim_ici_attr_get(req, TpalC_Req_Remote_Address, &raddr) ||
        !prim_ici_attr_get(req, TpalC_Req_Remote_Port, &rport) ||
        !prim_ici_attr_get(req, TpalC_Req_Local_Port, &lport) || !prim_ici_attr_get(req, TpalC_Req_Flags, &flags) ||
        !prim_ici_attr_get(req, TpalC_Req_Type_Of_Service, &tos))
        tcp_intf_error("Unable to read session information from OPEN command ICI.");
    if (!sv->ip_addr_found) {
        tcp_open_fail(req);
        return;
    }
    const TpalT_Ip_Map_Entry *loc = sv->loc_addr_map;
    const TpalT_Ip_Map_Entry *entry = tpal_ip_addr_from_name(loc->ip_addr & loc->subnet_mask, raddr);
    if (entry == NULL) {
        tpal_no_tpal_addr_log_write("TCP");
        tcp_open_fail(req);
        return;
    }
    if (lport == TpalC_Port_Unspec) {
        lport = tcp_api_next_avail_port_get(&sv->tcp_intf_hndl);
        if (lport == 0) {
            tpal_port_unavail_log_write("TCP");
            tcp_intf_error("All ephemeral ports are bound; can't assign temporary port.");
        }
    }
    const bool active = (flags & TpalC_Flag_Active) != 0, passive = (flags & TpalC_Flag_Passive) != 0;
    /* Checked before the session is made, so that the end leaves nothing. */
    if (!active && !passive) tcp_intf_error("TCP sessions must be opened with ACTIVE or PASSIVE option.");
    const TpalT_App_Rec *app = static_cast<const TpalT_App_Rec *>(prim_pro_argmem_access());
    if (app == NULL) tcp_intf_error("Unable to get application information for OPEN command.");
    TpalT_Tcp_Session *s = static_cast<TpalT_Tcp_Session *>(
        tpal_intf_session_alloc(&session_defined, &session_pmh, "TPAL TCP session structure", sizeof(TpalT_Tcp_Session),
                                TpalC_Tcp_Sessions_Per_Block));
    if (s == NULL) tcp_intf_error("Unable to allocate session structure.");
    *s = TpalT_Tcp_Session{};
    s->status = TpalC_Tcp_Unconfirmed;
    s->rsvp_flag = 0;
    s->req_ici = req;
    s->app_strm = app->strm_index;
    s->app_objid = app->module_objid;
    s->local_port = lport;
    s->rem_port = TpalC_Port_Unspec;
    s->rem_addr = IpC_Address_Invalid;
    s->tcp_hndl = tcp_intf_hndl_copy(sv->tcp_intf_hndl);
    if (active && passive) tpal_tcp_active_passive_log_write();
    const int mode = active ? TcpC_Command_Active_Open : TcpC_Command_Passive_Open;
    if (sv->trace_active) {
        char line[TpalC_Tcp_Text_Size + 64];
        if (active)
            snprintf(line, sizeof line, "Local port %d -> (%s) port %d", lport, entry->tpal_addr, rport);
        else
            snprintf(line, sizeof line, "Binding local port %d for incoming traffic.", lport);
        prim_prg_odb_print_major("Opening TPAL/TCP session:", line, (const char *)NULL);
    }
    /* Listed during the open, so that a run that ends inside it frees the
     * session with the others. */
    prim_prg_list_insert(sv->session_list, s, PRGC_LISTPOS_TAIL);
    const int conn_id = tcp_connection_open(&s->tcp_hndl, entry->ip_addr, rport, lport, mode, tos);
    s->tcp_cmd_ici = s->tcp_hndl.command_ici;
    if (conn_id == 0 || conn_id == -1) {
        prim_prg_list_remove(sv->session_list, tpal_intf_session_index(sv->session_list, s));
        tcp_session_free(s);
        tpal_open_failed_log_write("TCP");
        tcp_intf_trace(sv, "OPEN request failed: local socket may already be bound.");
        tpal_intf_bkpt("tpal_intf_tcp.open-fail");
        tcp_open_fail(req);
        return;
    }
    s->conn_id = conn_id;
    (*sv->num_sessions_ptr)++;
    const int failed =
        tpal_intf_open_icis_set(req, (void *)sv->trans_rec_ptr, s, entry->tpal_addr, lport, -1, &s->ind_ici);
    if (failed & TpalC_Open_Req_Set_Failed) tcp_intf_warn("Unable to set fields in request ICI.");
    if (failed & TpalC_Open_Req_Get_Failed) tcp_intf_warn("Unable to get application ID from request ICI.");
    if (failed & TpalC_Open_Ind_Failed) tcp_intf_error("Unable to set up indication ICI.");
}

/* ---- indications from TCP ---- */

/* The first RECEIVE of a confirmed session, scheduled at the current time,
 * and the start of its reservation. */
void ind_open_conf(Sv *sv, TpalT_Tcp_Session *s) {
    if (!prim_ici_attr_set(s->tcp_cmd_ici, TcpC_Cmd_Num_Pks, 1))
        tcp_intf_warn("Unable to set number of packets in ICI for TCP RECEIVE command.");
    if (!tpal_intf_remote_schedule(s->tcp_cmd_ici, TcpC_Command_Receive, sv->trans_rec_ptr->module_objid))
        tcp_intf_warn("Unable to schedule remote interrupt for TCP RECEIVE command.");
    s->status = TpalC_Tcp_Established;
    int sess_type = 0, flags = 0;
    if (!prim_ici_attr_get(s->req_ici, TpalC_Req_Sess_Type, &sess_type))
        tcp_intf_error("Unable to read session information from OPEN request ICI.");
    if (!prim_ici_attr_get(s->req_ici, TpalC_Req_Flags, &flags))
        tcp_intf_error("Unable to read flags information from OPEN request ICI.");
    if (!(flags & TpalC_Flag_Active) || !tpal_intf_rsvp_on(sv->shared_mod_memory)) return;
    const int *params = NULL;
    if (!prim_ici_attr_get(s->req_ici, TpalC_Req_Rsvp_Parameters, &params))
        tcp_intf_error("Unable to read session information from OPEN request ICI.");
    if (params == NULL || params[0] == 0) return;
    s->rsvp_flag = 1;
    tcp_intf_rsvp_invoke(sv, s);
}

/* The OPEN indication or confirmation to the application, with the peer:
 * the one an open indication reported, else the one the session opened
 * to. */
void ind_open_notify(TpalT_Tcp_Session *s, int code) {
    IpT_Address addr = s->rem_addr;
    int port = s->rem_port;
    if (addr == IpC_Address_Invalid) {
        int a = 0;
        if (!prim_ici_attr_get(s->tcp_cmd_ici, TcpC_Cmd_Rem_Addr, &a) ||
            !prim_ici_attr_get(s->tcp_cmd_ici, TcpC_Cmd_Rem_Port, &port))
            tcp_intf_warn("Unable to get remote address information from TCP command ICI.");
        addr = (IpT_Address)a;
    }
    const TpalT_Ip_Map_Entry *peer = tpal_ip_addr_to_name(addr);
    if (peer == NULL) {
        tpal_tcp_tpal_unknown_log_write(addr);
    } else if (!prim_ici_attr_set(s->ind_ici, TpalC_Ind_Remote_Address, (void *)peer->tpal_addr) ||
               !prim_ici_attr_set(s->req_ici, TpalC_Req_Remote_Address, (void *)peer->tpal_addr)) {
        tcp_intf_warn("Unable to set remote address in application ICI's.");
    }
    if (!prim_ici_attr_set(s->ind_ici, TpalC_Ind_Remote_Port, port) ||
        !prim_ici_attr_set(s->req_ici, TpalC_Req_Remote_Port, port))
        tcp_intf_warn("Unable to set remote port in application ICI's.");
    if (!tpal_intf_remote_schedule(s->ind_ici, code, s->app_objid))
        tcp_intf_warn(
            "Unable to schedule remote interrupt for OPEN indication or "
            "confirmation.");
}

/* The session's end: its reservation ends (the session is marked closing
 * first, so the RSVP interface reads an end also when the peer closed),
 * the application is told, the session goes. */
void ind_close(Sv *sv, Tv *tv, int code) {
    TpalT_Tcp_Session *s = tv->session;
    if (tpal_intf_rsvp_on(sv->shared_mod_memory) && s->rsvp_flag == 1) {
        s->status = TpalC_Tcp_Closing;
        tcp_intf_rsvp_invoke(sv, s);
        s->rsvp_flag = 0;
    }
    if (!tpal_intf_remote_schedule(s->ind_ici, code, s->app_objid))
        tcp_intf_warn("Unable to schedule remote interrupt for CLOSE/ABORT indication.");
    (*sv->num_sessions_ptr)--;
    tpal_intf_tcp_sess_destroy(sv->session_list, s);
    tv->session = NULL;
}

void ind_enter(Sv *sv, Tv *tv) {
    const char *what = "unknown indication";
    switch (tv->event) {
    case TpalC_Ev_Open_Conf:
        what = "OPEN confirmation";
        ind_open_conf(sv, tv->session);
        ind_open_notify(tv->session, TpalC_App_Open_Conf);
        break;
    case TpalC_Ev_Open_Ind:
        what = "OPEN indication";
        ind_open_notify(tv->session, TpalC_App_Open_Ind);
        break;
    case TpalC_Ev_Close_Ind:
        what = "CLOSE indication";
        ind_close(sv, tv, TpalC_App_Close_Ind);
        break;
    case TpalC_Ev_Abort_Ind:
        what = "ABORT indication";
        ind_close(sv, tv, TpalC_App_Abort_Ind);
        break;
    default:
        tcp_intf_error("Unknown indication received from transport.");
    }
    prim_stat_write(sv->tpal_tcp_act_sess, (double)prim_prg_list_size(sv->session_list));
    if (sv->trace_active) {
        char line[64];
        snprintf(line, sizeof line, "Received %s.", what);
        prim_prg_odb_print_major(line, (const char *)NULL);
    }
}

/* ---- data from TCP ---- */

void data_rcv_enter(Sv *sv, Tv *tv) {
    TpalT_Tcp_Session *s = tv->session;
    Ici *tcp_ici = prim_intrpt_ici();
    int urgent = 0;
    if (!prim_ici_attr_get(tcp_ici, TcpC_Status_Urgent, &urgent))
        tcp_intf_warn("Unable to determine urgent status of received packet.");
    else if (!prim_ici_attr_set(s->ind_ici, TpalC_Ind_Flags, urgent ? TpalC_Flag_Urgent : 0))
        tcp_intf_warn("Unable to set flags in data forwarded to application.");
    prim_ici_destroy(tcp_ici);
    Packet *wrapper = prim_pk_get(prim_intrpt_strm());
    if (wrapper == NULL) {
        tcp_intf_warn("Unable to get packet from transport layer.");
    } else {
        double created = 0.0;
        Packet *app_pk = tpal_intf_pk_unwrap(wrapper, &created);
        if (app_pk == NULL) {
            tcp_intf_warn("Unable to decapsulate incoming data.");
        } else {
            const TpalT_Intf_Stats st = tcp_stats(sv);
            tpal_intf_recv_stats_write(&st, app_pk, created);
            const double bytes = (double)prim_pk_total_size_get(app_pk) / 8.0;
            sv->tcp_packet_thru = sv->tcp_packet_sec_thru = 1.0;
            sv->tcp_bit_thru = sv->tcp_bit_sec_thru = bytes;
            sv->ete_delay = prim_sim_time() - created;
            sv->total_packets_rcvd += 1.0;
            sv->total_bytes_rcvd += bytes;
            Ici *before = prim_ici_install(s->ind_ici);
            prim_pk_send(app_pk, s->app_strm);
            prim_ici_install(before);
        }
    }
    Ici *before = prim_ici_install(NULL);
    tcp_receive_command_send(&s->tcp_hndl, 1);
    prim_ici_install(before);
}

/* ---- data from the application ---- */

void data_snd_enter(Sv *sv, Tv *tv) {
    TpalT_Tcp_Session *s = tv->session;
    if (!prim_ici_attr_set(s->tcp_cmd_ici, TcpC_Cmd_Urgent, (tv->flags & TpalC_Flag_Urgent) ? 1 : 0))
        tcp_intf_warn("Unable to set urgent status in transport ICI.");
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    if (s->status == TpalC_Tcp_Closing) {
        tpal_tcp_closed_send_log_write();
        if (pk != NULL) prim_pk_destroy(pk);
        if (sv->trace_active) {
            tcp_intf_warn("Tried to send data to closed session; SEND request ignored.");
            tpal_intf_bkpt("tpal_intf_tcp.send-closed");
        }
        return;
    }
    if (s->status == TpalC_Tcp_Unconfirmed) {
        tpal_tcp_unconf_send_log_write();
        tcp_intf_warn("Sending data to unconfirmed session.");
    }
    if (pk == NULL) {
        tcp_intf_warn("Unable to get packet from input stream.");
        return;
    }
    const TpalT_Intf_Stats st = tcp_stats(sv);
    tpal_intf_send_stats_write(&st, pk);
    const double bytes = (double)prim_pk_total_size_get(pk) / 8.0;
    sv->tcp_packet_load = sv->tcp_packet_sec_load = 1.0;
    sv->tcp_bit_load = sv->tcp_bit_sec_load = bytes;
    int command = 0;
    if (!prim_sar_pk_is_segment(pk)) {
        sv->total_packets_sent += 1.0;
        sv->total_bytes_sent += bytes;
        /* Read, not taken out: the packet keeps it for its receiver. A
         * packet whose format has no "command" counts as command 0. */
        if (!prim_pk_nfd_access(pk, TpalC_Command_Field, &command)) command = 0;
    }
    Packet *wrapper = tpal_intf_pk_wrap(pk);
    if (wrapper == NULL) tcp_intf_error("Unable to create encapsulating packet for outgoing data.");
    Ici *before = prim_ici_install(NULL);
    tcp_data_send(&s->tcp_hndl, wrapper);
    if (command == TpalC_Command_Last_Packet) {
        tcp_intf_trace(sv, "Forwarding CLOSE request to TCP.");
        tcp_connection_close(&s->tcp_hndl);
        s->status = TpalC_Tcp_Closing;
    }
    prim_ici_install(before);
}

/* ---- CLOSE and ABORT ---- */

void req_enter(Sv *sv, Tv *tv) {
    TpalT_Tcp_Session *s = tv->session;
    Ici *before = prim_ici_install(s->tcp_cmd_ici);
    switch (tv->event) {
    case TpalC_Ev_Close_Req:
        tcp_intf_trace(sv, "Forwarding CLOSE request to TCP.");
        tcp_connection_close(&s->tcp_hndl);
        s->status = TpalC_Tcp_Closing;
        break;
    case TpalC_Ev_Abort_Req:
        tcp_intf_trace(sv, "Forwarding ABORT request to TCP.");
        tcp_connection_abort(&s->tcp_hndl);
        s->status = TpalC_Tcp_Closing;
        break;
    default:
        tcp_intf_warn("Unknown request received.");
    }
    prim_ici_install(before);
}

/* ---- diagnostics and release ---- */

const char *tcp_status_text(int status) {
    switch (status) {
    case TpalC_Tcp_Unconfirmed:
        return "unconfirmed\n";
    case TpalC_Tcp_Established:
        return "established\n";
    case TpalC_Tcp_Closing:
        return "closing\n";
    default:
        return "(status unknown)\n";
    }
}

void tcp_intf_diag(Sv *sv) {
    printf("====================\n TPAL TCP interface\n====================\n");
    const TpalT_Ip_Map_Entry *loc = sv->loc_addr_map;
    printf("TPAL address: (%s)\n", loc != NULL ? loc->tpal_addr : sv->loc_tpal_addr ? sv->loc_tpal_addr : "");
    printf("IP address: (%s)\n", ip_address_dotted(loc != NULL ? loc->ip_addr : IpC_Address_Invalid).c_str());
    printf("\nTotal bytes sent: %d\nTotal packets sent: %d\n", (int)sv->total_bytes_sent, (int)sv->total_packets_sent);
    printf("Total bytes received: %d\nTotal packets received: %d\n", (int)sv->total_bytes_rcvd,
           (int)sv->total_packets_rcvd);
    printf("\nActive Sessions:\n");
    const int n = sv->session_list != NULL ? prim_prg_list_size(sv->session_list) : 0;
    for (int i = 0; i < n; ++i) {
        const TpalT_Tcp_Session *s = tcp_session_at(sv->session_list, i);
        if (s == NULL) {
            printf("*** NIL session record ***\n");
            continue;
        }
        printf("Application %d through stream %d; local port %d; connection ID %d\n", (int)s->app_objid, s->app_strm,
               s->local_port, s->conn_id);
        printf("%s", tcp_status_text(s->status));
    }
    if (prim_sim_debug() && prim_prg_odb_ltrace_active("tpal_ip")) {
        printf("\n");
        tpal_ip_addr_map_print();
    } else {
        printf("Use \"proldiag %d tpal_ip\" to view TPAL<->IP address map.\n", prim_pro_id(prim_pro_self()));
    }
}

/* The end of the run, or of the process: every session with its ICIs.
 * (The module memory may be gone already: the dispatcher owns it.) */
void tcp_intf_release(Sv *sv) {
    if (sv->session_list == NULL) return;
    while (prim_prg_list_size(sv->session_list) > 0) {
        TpalT_Tcp_Session *s =
            static_cast<TpalT_Tcp_Session *>(prim_prg_list_remove(sv->session_list, PRGC_LISTPOS_HEAD));
        if (s->ind_ici != NULL) prim_ici_destroy(s->ind_ici);
        tcp_session_free(s);
    }
    prim_prg_list_destroy(sv->session_list);
    sv->session_list = NULL;
}

using Tr = SimT_Fsm_Transition<Sv, Tv>;
enum { S_Init, S_Wait, S_Open, S_Data_Rcv, S_Ind, S_Data_Snd, S_Req };
constexpr Tr init_tr[] = {{nullptr, nullptr, S_Wait}};
constexpr Tr wait_tr[] = {
    {to_data_snd, nullptr, S_Data_Snd}, {to_open, nullptr, S_Open}, {to_data_rcv, nullptr, S_Data_Rcv},
    {to_ind, nullptr, S_Ind},           {to_req, nullptr, S_Req},   {nullptr, nullptr, S_Wait},
};
constexpr Tr back_tr[] = {{nullptr, nullptr, S_Wait}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {S_Init, "init", SimC_Fsm_Unforced, init_enter, init_exit, init_tr},
    {S_Wait, "wait", SimC_Fsm_Unforced, nullptr, wait_exit, wait_tr},
    {S_Open, "open", SimC_Fsm_Forced, open_enter, nullptr, back_tr},
    {S_Data_Rcv, "data_rcv", SimC_Fsm_Forced, data_rcv_enter, nullptr, back_tr},
    {S_Ind, "ind", SimC_Fsm_Forced, ind_enter, nullptr, back_tr},
    {S_Data_Snd, "data_snd", SimC_Fsm_Forced, data_snd_enter, nullptr, back_tr},
    {S_Req, "req", SimC_Fsm_Forced, req_enter, nullptr, back_tr},
};
#define TCP_SV(f) SIM_FSM_SVAR(Sv, f)
constexpr SimT_Fsm_Svar svars[] = {
    TCP_SV(trans_rec_ptr),     TCP_SV(loc_addr_map),        TCP_SV(session_list),     TCP_SV(cur_assigned_port),
    TCP_SV(tcp_intf_hndl),     TCP_SV(loc_tpal_addr),       TCP_SV(ip_addr_found),    TCP_SV(tcp_packet_load),
    TCP_SV(tcp_bit_load),      TCP_SV(tcp_packet_sec_load), TCP_SV(tcp_bit_sec_load), TCP_SV(tcp_packet_thru),
    TCP_SV(tcp_bit_thru),      TCP_SV(tcp_packet_sec_thru), TCP_SV(tcp_bit_sec_thru), TCP_SV(ete_delay),
    TCP_SV(tpal_tcp_act_sess), TCP_SV(TCP_pkt_load),        TCP_SV(TCP_bit_load),     TCP_SV(TCP_pksec_load),
    TCP_SV(TCP_bitsec_load),   TCP_SV(TCP_pkt_thru),        TCP_SV(TCP_bit_thru),     TCP_SV(TCP_pksec_thru),
    TCP_SV(TCP_bitsec_thru),   TCP_SV(TCP_ete_delay),       TCP_SV(num_sessions_ptr), TCP_SV(shared_mod_memory),
};
#undef TCP_SV
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = S_Init,
                                          .diag = tcp_intf_diag,
                                          .terminate = tcp_intf_release,
                                          .release = tcp_intf_release,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(tpal_intf_tcp_v3, model)
