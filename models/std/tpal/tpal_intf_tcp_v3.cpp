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
#define TpalC_Tcp_Text_Size 512

/* The interface's named variables of its own. */
#define TCP_FIELDS(F)                                                                       \
    F(TpalT_Ip_Map_Entry *, loc_addr_map) /* the node's last entry in the TPAL<->IP map */  \
    F(TcpT_Api_Handle, tcp_intf_hndl)     /* the interface's handle; each session a copy */ \
    F(int, ip_addr_found)                 /* the node has an IP address to open from */

struct TpalT_Tcp_Sv {
    int fsm_position;
    SIM_FSM_DECLARE_FIELDS(TCP_FIELDS)
    /* The diagnostic totals. */
    double total_bytes_sent, total_packets_sent, total_bytes_rcvd, total_packets_rcvd;
    TpalT_Intf_Base base;
};

/* What the wait state's exit found. */
struct TpalT_Tcp_Tv {
    int event;
    TpalT_Tcp_Session *session;
    int flags; /* the "tpal_req" "flags" of application data */
};

using Sv = TpalT_Tcp_Sv;
using Tv = TpalT_Tcp_Tv;

TPAL_INTF_WAIT_CONDITIONS(Sv, Tv);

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

/* A session still listed when the run or the process ends, with its
 * "tpal_ind". */
void tcp_session_release(void *session) {
    TpalT_Tcp_Session *s = static_cast<TpalT_Tcp_Session *>(session);
    if (s->ind_ici != NULL) prim_ici_destroy(s->ind_ici);
    tcp_session_free(s);
}

constexpr TpalT_Intf_Desc tcp_desc = {
    TPAL_INTF_NAMES("TCP", "TCP", "TPAL TCP interface process (tpal_intf_tcp2)"),
    TPAL_INTF_SESSIONS(TpalT_Tcp_Session, "TPAL TCP session structure", tcp_session_release),
    .serv_reg_event = TpalC_Tcp_Ev_App_Code4, .rules = TpalC_Intf_Data_Flags | TpalC_Intf_Transport_Remotes};

[[noreturn]] void tcp_intf_error(const char *msg) { tpal_intf_error(&tcp_desc, msg); }
void tcp_intf_warn(const char *msg) { tpal_intf_warn(&tcp_desc, msg); }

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

/* Invokes the module's RSVP interface process for the session (a start or
 * an end, as the session's status tells it). */
void tcp_intf_rsvp_invoke(const Sv *sv, TpalT_Tcp_Session *s) {
    if (!tpal_intf_rsvp_invoke(sv->base.trans_rec_ptr->rsvp_prohandle, TpalC_Rsvp_Transport_Tcp, s,
                               sv->loc_addr_map != NULL ? sv->loc_addr_map->ip_addr : IpI_Default_Addr))
        tcp_intf_error("Unable to allocate RSVP argument memory.");
}

/* ---- init ---- */

void init_enter(Sv *sv, Tv *) { tpal_intf_start(&sv->base, &tcp_desc); }

void init_exit(Sv *sv, Tv *) {
    TpalT_Intf_Base *b = &sv->base;
    tpal_intf_trace_eval(b);
    if (tpal_intf_mod_mem_get(b) != NULL) b->shared_mod_memory->tcp_session_list = b->session_list;
    tpal_intf_trans_rec_get(b);
    const Objid self = prim_id_self();
    sv->tcp_intf_hndl = tcp_app_register(self);
    tpal_ip_intf_addrs_register(b, prim_topo_parent(self), &sv->loc_addr_map, &sv->ip_addr_found,
                                "Error: no IP processes in the local node.");
    b->cur_assigned_port = TpalC_Tcp_First_Port;
    tpal_intf_attach(b);
    /* The counts start at 0 with the zero-filled block. */
}

/* ---- wait: classification ---- */

/* Data from TCP on the registered stream. */
void tcp_classify_direct(Sv *sv, Tv *tv) {
    if (prim_intrpt_type() != PRIMC_INTRPT_STRM) tcp_intf_error("Unknown interrupt type for direct invocation.");
    Ici *ici = tpal_intf_ici_get(&sv->base);
    int conn_id = 0;
    if (!prim_ici_attr_get(ici, TcpC_Status_Conn_Id, &conn_id)) tcp_intf_error("Unable to get connection ID from ICI.");
    tv->session = tpal_intf_tcp_sess_from_cid(sv->base.session_list, conn_id);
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
    tv->session = tpal_intf_tcp_sess_from_cid(sv->base.session_list, conn_id);
    if (tv->session == NULL) return;
    if (!status_read) tcp_intf_error("Unable to get status from ICI.");
    static constexpr TpalT_Intf_Row<int> events[] = {{TcpC_Status_Open, TpalC_Ev_Open_Conf},
                                                     {TcpC_Status_Closed, TpalC_Ev_Close_Ind},
                                                     {TcpC_Status_Aborted, TpalC_Ev_Abort_Ind}};
    tv->event = tpal_intf_lookup(events, status, (int)TpalC_Ev_None);
    if (tv->event == TpalC_Ev_None) tcp_intf_error("Received indication of unknown type from TCP.");
}

/* An open indication: a listening connection received a connection
 * request from "rem addr", "rem port". */
void tcp_classify_open_ind(Sv *sv, Tv *tv, Ici *ici) {
    int conn_id = 0, rem_port = TpalC_Port_Unspec, rem_addr = 0;
    if (!prim_ici_attr_get(ici, TcpC_Open_Conn_Id, &conn_id)) tcp_intf_error("Unable to get connection ID from ICI.");
    tv->session = tpal_intf_tcp_sess_from_cid(sv->base.session_list, conn_id);
    if (tv->session == NULL) return;
    prim_ici_attr_get(ici, TcpC_Open_Rem_Port, &rem_port);
    prim_ici_attr_get(ici, TcpC_Open_Rem_Addr, &rem_addr);
    tv->session->status = TpalC_Tcp_Open_Ind;
    tv->session->rem_port = rem_port;
    tv->session->rem_addr = (IpT_Address)rem_addr;
    tv->event = TpalC_Ev_Open_Ind;
}

/* An indication from TCP: a status or an open indication. */
void tcp_classify_transport(Sv *sv, Tv *tv, Ici *ici) {
    int ici_type = 0;
    if (!prim_ici_attr_get(ici, TcpC_Status_Ici_Type, &ici_type))
        tcp_intf_error("Unable to get status or connection ID from ICI.");
    if (ici_type == TcpC_Ici_Type_Status_Ind)
        tcp_classify_status(sv, tv, ici);
    else
        tcp_classify_open_ind(sv, tv, ici);
}

void tcp_classify_indirect(Sv *sv, Tv *tv) {
    Ici *ici = tpal_intf_ici_get(&sv->base);
    TpalT_Intf_Request r;
    switch (tpal_intf_request_classify(&sv->base, ici, &r)) {
    case TpalC_Intf_Request_Transport:
        tcp_classify_transport(sv, tv, ici);
        return;
    case TpalC_Intf_Request_Unknown:
        tcp_intf_warn("Unknown request.");
        return;
    default:
        tv->event = r.event;
        tv->session = static_cast<TpalT_Tcp_Session *>(r.session);
        tv->flags = r.flags;
    }
}

void wait_exit(Sv *sv, Tv *tv) {
    tpal_intf_trace_eval(&sv->base);
    *tv = Tv{TpalC_Ev_None, NULL, 0};
    if (tpal_intf_direct())
        tcp_classify_direct(sv, tv);
    else
        tcp_classify_indirect(sv, tv);
}

/* ---- open ---- */

/* The OPEN failed: "Session ID" 0, and nothing for the application. */
void tcp_open_fail(Ici *req) {
    if (!prim_ici_attr_set(req, TpalC_Req_Session_Id, (void *)NULL))
        tcp_intf_warn("Unable to set session ID in request ICI to NIL.");
}

void open_enter(Sv *sv, Tv *) {
    TpalT_Intf_Base *b = &sv->base;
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
    /* Checked before the session is made, so that the end leaves nothing. */
    const bool active = tpal_intf_open_active(b, flags, false), passive = (flags & TpalC_Flag_Passive) != 0;
    const TpalT_App_Rec *app = static_cast<const TpalT_App_Rec *>(prim_pro_argmem_access());
    if (app == NULL) tcp_intf_error("Unable to get application information for OPEN command.");
    TpalT_Tcp_Session *s = static_cast<TpalT_Tcp_Session *>(tpal_intf_session_new(b));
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
    if (b->trace_active) {
        char line[TpalC_Tcp_Text_Size + 64];
        if (active)
            snprintf(line, sizeof line, "Local port %d -> (%s) port %d", lport, entry->tpal_addr, rport);
        else
            snprintf(line, sizeof line, "Binding local port %d for incoming traffic.", lport);
        prim_prg_odb_print_major("Opening TPAL/TCP session:", line, (const char *)NULL);
    }
    /* Listed during the open, so that a run that ends inside it frees the
     * session with the others. */
    prim_prg_list_insert(b->session_list, s, PRGC_LISTPOS_TAIL);
    const int conn_id = tcp_connection_open(&s->tcp_hndl, entry->ip_addr, rport, lport, mode, tos);
    s->tcp_cmd_ici = s->tcp_hndl.command_ici;
    if (conn_id == 0 || conn_id == -1) {
        tpal_intf_session_remove(b, s);
        tcp_session_free(s);
        tpal_open_failed_log_write("TCP");
        tpal_intf_trace(b, "OPEN request failed: local socket may already be bound.");
        tpal_intf_bkpt("tpal_intf_tcp.open-fail");
        tcp_open_fail(req);
        return;
    }
    s->conn_id = conn_id;
    (*b->num_sessions_ptr)++;
    tpal_intf_open_icis_write(b, req, s, entry->tpal_addr, lport, -1, &s->ind_ici);
}

/* ---- indications from TCP ---- */

/* The first RECEIVE of a confirmed session, scheduled at the current time,
 * and the start of its reservation. */
void ind_open_conf(Sv *sv, TpalT_Tcp_Session *s) {
    if (!prim_ici_attr_set(s->tcp_cmd_ici, TcpC_Cmd_Num_Pks, 1))
        tcp_intf_warn("Unable to set number of packets in ICI for TCP RECEIVE command.");
    if (!tpal_intf_remote_schedule(s->tcp_cmd_ici, TcpC_Command_Receive, sv->base.trans_rec_ptr->module_objid))
        tcp_intf_warn("Unable to schedule remote interrupt for TCP RECEIVE command.");
    s->status = TpalC_Tcp_Established;
    int sess_type = 0, flags = 0;
    if (!prim_ici_attr_get(s->req_ici, TpalC_Req_Sess_Type, &sess_type))
        tcp_intf_error("Unable to read session information from OPEN request ICI.");
    if (!prim_ici_attr_get(s->req_ici, TpalC_Req_Flags, &flags))
        tcp_intf_error("Unable to read flags information from OPEN request ICI.");
    if (!(flags & TpalC_Flag_Active) || !tpal_intf_rsvp_on(sv->base.shared_mod_memory)) return;
    const GnaT_Rsvp_Params *params = NULL;
    if (!prim_ici_attr_get(s->req_ici, TpalC_Req_Rsvp_Parameters, &params))
        tcp_intf_error("Unable to read session information from OPEN request ICI.");
    if (params == NULL || params->outbound_flow_specification == NULL) return;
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
    if (tpal_intf_rsvp_on(sv->base.shared_mod_memory) && s->rsvp_flag == 1) {
        s->status = TpalC_Tcp_Closing;
        tcp_intf_rsvp_invoke(sv, s);
        s->rsvp_flag = 0;
    }
    if (!tpal_intf_remote_schedule(s->ind_ici, code, s->app_objid))
        tcp_intf_warn("Unable to schedule remote interrupt for CLOSE/ABORT indication.");
    (*sv->base.num_sessions_ptr)--;
    tpal_intf_tcp_sess_destroy(sv->base.session_list, s);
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
    prim_stat_write(sv->base.stats.stat[TpalC_Stat_Sessions], (double)tpal_intf_session_count(&sv->base));
    if (sv->base.trace_active) {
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
            tpal_intf_delivered(&sv->base, app_pk, created);
            const double bytes = sv->base.bit_sec_thru;
            sv->base.packet_thru = 1.0;
            sv->base.bit_thru = bytes;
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
        if (sv->base.trace_active) {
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
    tpal_intf_sent(&sv->base, pk);
    const double bytes = sv->base.bit_sec_load;
    sv->base.packet_load = 1.0;
    sv->base.bit_load = bytes;
    if (!prim_sar_pk_is_segment(pk)) {
        sv->total_packets_sent += 1.0;
        sv->total_bytes_sent += bytes;
    }
    const int command = tpal_intf_pk_command(pk);
    Packet *wrapper = tpal_intf_pk_wrap(pk);
    if (wrapper == NULL) tcp_intf_error("Unable to create encapsulating packet for outgoing data.");
    Ici *before = prim_ici_install(NULL);
    tcp_data_send(&s->tcp_hndl, wrapper);
    if (command == TpalC_Command_Last_Packet) {
        tpal_intf_trace(&sv->base, "Forwarding CLOSE request to TCP.");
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
        tpal_intf_trace(&sv->base, "Forwarding CLOSE request to TCP.");
        tcp_connection_close(&s->tcp_hndl);
        s->status = TpalC_Tcp_Closing;
        break;
    case TpalC_Ev_Abort_Req:
        tpal_intf_trace(&sv->base, "Forwarding ABORT request to TCP.");
        tcp_connection_abort(&s->tcp_hndl);
        s->status = TpalC_Tcp_Closing;
        break;
    default:
        tcp_intf_warn("Unknown request received.");
    }
    prim_ici_install(before);
}

/* ---- diagnostics and release ---- */

constexpr TpalT_Intf_Row<const char *> tcp_status_texts[] = {{TpalC_Tcp_Unconfirmed, "unconfirmed\n"},
                                                             {TpalC_Tcp_Established, "established\n"},
                                                             {TpalC_Tcp_Closing, "closing\n"}};

void tcp_session_print(const void *session) {
    const TpalT_Tcp_Session *s = static_cast<const TpalT_Tcp_Session *>(session);
    printf("Application %d through stream %d; local port %d; connection ID %d\n", (int)s->app_objid, s->app_strm,
           s->local_port, s->conn_id);
    printf("%s", tpal_intf_lookup(tcp_status_texts, s->status, "(status unknown)\n"));
}

void tcp_intf_diag(Sv *sv) {
    tpal_intf_diag_banner(&sv->base);
    tpal_ip_intf_addresses_print(sv->loc_addr_map, sv->base.tpal_addr);
    tpal_intf_diag_totals("bytes", (int)sv->total_bytes_sent, (int)sv->total_packets_sent, (int)sv->total_bytes_rcvd,
                          (int)sv->total_packets_rcvd);
    printf("\nActive Sessions:\n");
    tpal_intf_diag_sessions(&sv->base, tcp_session_print);
    tpal_ip_intf_map_print(true);
}

/* The end of the run, or of the process: every session with its ICIs.
 * (The module memory may be gone already: the dispatcher owns it.) */
void tcp_intf_release(Sv *sv) { tpal_intf_release(&sv->base); }

constexpr auto wait_tr = tpal_intf_wait_transitions(tpal_intf_skeleton_wait_tr, tpal_intf_to_wait<Sv, Tv>);
constexpr auto states = tpal_intf_states<Sv, Tv>({SimC_Fsm_Unforced, init_enter, init_exit, wait_exit, wait_tr,
                                                  open_enter, data_rcv_enter, ind_enter, data_snd_enter, req_enter});
constexpr auto own_svars = SIM_FSM_FIELD_SVARS(Sv, TCP_FIELDS);
constexpr SimT_Fsm_Svar base_svars[] = {
    TPAL_INTF_SVAR(trans_rec_ptr, trans_rec_ptr),         TPAL_INTF_SVAR(session_list, session_list),
    TPAL_INTF_SVAR(cur_assigned_port, cur_assigned_port), TPAL_INTF_SVAR(loc_tpal_addr, tpal_addr),
    TPAL_INTF_SVAR(num_sessions_ptr, num_sessions_ptr),   TPAL_INTF_SVAR(shared_mod_memory, shared_mod_memory)};
constexpr SimT_Fsm_Svar count_svars[] = {TPAL_INTF_COUNT_SVARS(tcp_packet_load, tcp_bit_load, tcp_packet_sec_load,
                                                               tcp_bit_sec_load, tcp_packet_thru, tcp_bit_thru,
                                                               tcp_packet_sec_thru, tcp_bit_sec_thru, ete_delay)};
constexpr SimT_Fsm_Svar stat_svars[] = {TPAL_INTF_STAT_SVARS(tpal_tcp_act_sess, TCP)};
constexpr SimT_Fsm_Svar_Group svar_groups[] = TPAL_INTF_SVAR_GROUPS(Sv, own_svars, base_svars, count_svars, stat_svars);
constexpr auto model = tpal_intf_model<Sv, Tv>(states, svar_groups, tcp_intf_diag, tcp_intf_release, tcp_intf_release);

}  // namespace

SIM_FSM_MODEL_EXPORT(tpal_intf_tcp_v3, model)
