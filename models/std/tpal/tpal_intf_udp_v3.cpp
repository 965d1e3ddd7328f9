/*
 * tpal_intf_udp_v3.cpp: the TPAL UDP interface process (see
 * tpal_intf_udp_v3.h).
 *
 * States: init (unforced: its enter executives keep the TPAL address and
 * schedule a self interrupt, its exit runs the start-up on it), wait
 * (unforced: its exit classifies the interrupt into an event and a
 * session), and the forced states open, data_rcv, ind, data_snd, req, all
 * back to wait; an event that none of them takes (0) returns to wait. A
 * datagram that matches no session is event 2, which ind takes and does
 * nothing with.
 *
 * Ownership: a record owns its command ICI and, while it has one, its
 * "tpal_ind". When a session closes, its "tpal_ind" is retired after the
 * indications scheduled with it (tpal_intf_ind_retire) and the field
 * cleared, so a reuse makes a new one. The delivery ICI that comes with a
 * datagram is UDP's and is left alone; the wrapper is destroyed. Requests
 * and data whose "Session ID" names no record of this interface with that
 * "tpal_req" are not acted on. What is still held when the run ends goes
 * through the release hook.
 *
 * Data goes to UDP as a forced send: UDP reads the session's command ICI
 * before the interface refills it for the next packet.
 */
#include "tpal_intf_udp_v3.h"

#include <cstdio>
#include <cstring>

#include "nmu_qm.h"
#include "nmu_tan.h"
#include "rip_udp_v3.h"
#include "sim_fsm.h"
#include "sim_library.h"
#include "tpal_intf_rsvp.h"
#include "tpal_ip_v3.h"
#include "tpal_notif_log_support.h"
#include "tpal_support.h"

namespace {

#define TpalC_Udp_First_Port 1024
#define TpalC_Udp_Last_Port 5000
#define TpalC_Udp_Text_Size 512
/* A datagram that matched no session. */
#define TpalC_Udp_Ev_No_Session 0x02
/* The largest stray datagram for a passive listener, in bits. */
#define TpalC_Udp_Stray_Bits 8

/* The interface's named variables of its own. */
#define UDP_FIELDS(F)                                                                      \
    F(TpalT_Ip_Map_Entry *, loc_addr_map) /* the node's last entry in the TPAL<->IP map */ \
    F(int, ip_addr_found)                 /* the node has an IP address to open from */    \
    /* Four counts no packet changes. */                                                   \
    F(double, packet_sec_load)                                                             \
    F(double, bit_sec_load)                                                                \
    F(double, packet_sec_thru)                                                             \
    F(double, bit_sec_thru)                                                                \
    F(int, passive_session)  /* the last datagram bound a passive listener */              \
    F(int, num_udp_sessions) /* the open sessions */

struct TpalT_Udp_Sv {
    int fsm_position;
    SIM_FSM_DECLARE_FIELDS(UDP_FIELDS)
    TpalT_Intf_Base base;
};

/* What the wait state's exit found. */
struct TpalT_Udp_Tv {
    int event;
    TpalT_Udp_Session *session;
    Packet *app_pk;         /* a datagram's application packet, owned until delivered */
    double wrapper_created; /* the creation time of its wrapper */
};

using Sv = TpalT_Udp_Sv;
using Tv = TpalT_Udp_Tv;

TPAL_INTF_WAIT_CONDITIONS(Sv, Tv);

void udp_session_release(void *session);

constexpr TpalT_Intf_Desc udp_desc = {
    TPAL_INTF_NAMES("UDP", "UDP", "TPAL UDP interface process (tpal_intf_udp_v3)"),
    TPAL_INTF_SESSIONS(TpalT_Udp_Session, "TPAL UDP session structure", udp_session_release),
    .rules = TpalC_Intf_Transport_Remotes};

[[noreturn]] void udp_intf_error(const char *msg) { tpal_intf_error(&udp_desc, msg); }
void udp_intf_warn(const char *msg) { tpal_intf_warn(&udp_desc, msg); }

/* ---- sessions ---- */

TpalT_Udp_Session *udp_session_at(PrgT_List *list, int i) {
    return static_cast<TpalT_Udp_Session *>(prim_prg_list_access(list, i));
}

int udp_session_count(PrgT_List *list) { return list != NULL ? prim_prg_list_size(list) : 0; }

bool udp_session_open(const TpalT_Udp_Session *s) { return (s->flags & TpalC_Udp_Flag_Open) != 0; }

bool udp_name_is_mcast(const char *name) { return name != NULL && nmu_tan_name_is_ip_mcast_addr(name); }

}  // namespace

TpalT_Udp_Session *tpal_intf_udp_sess_from_port(PrgT_List *session_list, IpT_Address rem_addr, int rem_port,
                                                int local_port, Packet *pk, int *passive_session) {
    const TpalT_Ip_Map_Entry *source = tpal_ip_addr_to_name(rem_addr);
    if (source == NULL) udp_intf_warn("Received UDP packet from unregistered host.");
    const int command = tpal_intf_pk_command(pk);
    const Pk_Size bits = pk != NULL ? prim_pk_total_size_get(pk) : 0;
    TpalT_Udp_Session *candidate = NULL;
    const int n = udp_session_count(session_list);
    for (int i = 0; i < n; ++i) {
        TpalT_Udp_Session *s = udp_session_at(session_list, i);
        if (!udp_session_open(s) || s->local_port != local_port) continue;
        const bool exact = source != NULL && s->rem_port == rem_port && s->rem_name != NULL &&
                           strcmp(s->rem_name, source->tpal_addr) == 0;
        if (exact || (s->rem_port == rem_port && udp_name_is_mcast(s->rem_name))) {
            *passive_session = 0;
            return s;
        }
        if (source != NULL && s->rem_port == TpalC_Port_Unspec) candidate = s;
    }
    *passive_session = 0;
    if (candidate == NULL) return NULL;
    if (command == TpalC_Command_Last_Request && bits <= TpalC_Udp_Stray_Bits) {
        udp_intf_warn("Stray Packet Received discarding\n");
        return NULL;
    }
    *passive_session = 1;
    if (!prim_ici_attr_set(candidate->ind_ici, TpalC_Ind_Remote_Address, (void *)source->tpal_addr) ||
        !prim_ici_attr_set(candidate->req_ici, TpalC_Req_Remote_Address, (void *)source->tpal_addr))
        udp_intf_warn("Unable to set remote address in application ICI's.");
    if (!prim_ici_attr_set(candidate->ind_ici, TpalC_Ind_Remote_Port, rem_port) ||
        !prim_ici_attr_set(candidate->req_ici, TpalC_Req_Remote_Port, rem_port))
        udp_intf_warn("Unable to set remote port in application ICI's.");
    if (candidate->rem_name == TpalC_Host_Unspec) candidate->rem_name = source->tpal_addr;
    if (candidate->rem_port == TpalC_Port_Unspec) candidate->rem_port = rem_port;
    if (!prim_ici_attr_set(candidate->udp_cmd_ici, UdpC_Cmd_Rem_Addr, (int)rem_addr) ||
        !prim_ici_attr_set(candidate->udp_cmd_ici, UdpC_Cmd_Rem_Port, rem_port))
        udp_intf_error("Unable to set up UDP command ICI.");
    return candidate;
}

namespace {

/* ---- helpers of the states ---- */

/* Invokes the module's RSVP interface process for the session: a start
 * while the session is open, else an end. */
void udp_intf_rsvp_invoke(const Sv *sv, TpalT_Udp_Session *s) {
    if (!tpal_intf_rsvp_invoke(sv->base.trans_rec_ptr->rsvp_prohandle, TpalC_Rsvp_Transport_Udp, s,
                               sv->loc_addr_map != NULL ? sv->loc_addr_map->ip_addr : IpI_Default_Addr))
        udp_intf_error("Unable to allocate memory for RSVP session.");
}

/* The session closes: its reservation ends, the application gets the
 * indications (18 of a request, then 66), the counters drop and the
 * "tpal_ind" is retired after them. */
void udp_session_close(Sv *sv, TpalT_Udp_Session *s, bool request) {
    s->flags &= ~TpalC_Udp_Flag_Open;
    if (s->rsvp_flag == 1) {
        if (request) {
            const char *service = NULL;
            if (!prim_ici_attr_get(s->req_ici, TpalC_Req_Service, &service))
                udp_intf_error("Unable to read session information from OPEN request ICI.");
        }
        udp_intf_rsvp_invoke(sv, s);
    }
    tpal_intf_trace(&sv->base, "Closing TPAL/UDP session.");
    if (request && !tpal_intf_remote_schedule(s->ind_ici, TpalC_App_Open_Ind, s->app_objid))
        udp_intf_warn("Unable to schedule remote interrupt for OPEN indication.");
    if (!tpal_intf_remote_schedule(s->ind_ici, TpalC_App_Close_Ind, s->app_objid))
        udp_intf_warn("Unable to schedule remote interrupt for CLOSE indication.");
    tpal_intf_ind_retire(s->ind_ici);
    s->ind_ici = NULL;
    (*sv->base.num_sessions_ptr)--;
    sv->num_udp_sessions--;
    prim_stat_write(sv->base.stats.stat[TpalC_Stat_Sessions], (double)sv->num_udp_sessions);
}

/* The IP address of a remote TPAL name: a multicast name is its own
 * address, any other the map's entry (NULL entry: none). */
IpT_Address udp_remote_ip(const Sv *sv, const char *name, const TpalT_Ip_Map_Entry **entry) {
    *entry = NULL;
    if (udp_name_is_mcast(name)) return ip_address_create(name);
    const TpalT_Ip_Map_Entry *loc = sv->loc_addr_map;
    *entry = tpal_ip_addr_from_name(loc != NULL ? loc->ip_addr & loc->subnet_mask : IpI_Default_Addr, name);
    return *entry != NULL ? (*entry)->ip_addr : IpC_Address_Invalid;
}

/* Sets the command ICI's destination, source port and type of service. */
void udp_cmd_ici_set(TpalT_Udp_Session *s, IpT_Address rem_addr) {
    if (!prim_ici_attr_set(s->udp_cmd_ici, UdpC_Cmd_Rem_Addr, (int)rem_addr) ||
        !prim_ici_attr_set(s->udp_cmd_ici, UdpC_Cmd_Rem_Port, s->rem_port) ||
        !prim_ici_attr_set(s->udp_cmd_ici, UdpC_Cmd_Local_Port, s->local_port) ||
        !prim_ici_attr_set(s->udp_cmd_ici, UdpC_Cmd_Type_Of_Service, s->tos))
        udp_intf_error("Unable to set up UDP command ICI.");
}

/* ---- init ---- */

void init_enter(Sv *sv, Tv *) { tpal_intf_start(&sv->base, &udp_desc); }

void init_exit(Sv *sv, Tv *) {
    TpalT_Intf_Base *b = &sv->base;
    tpal_intf_trace_eval(b);
    if (tpal_intf_mod_mem_get(b) != NULL) b->shared_mod_memory->udp_session_list = b->session_list;
    tpal_intf_trans_rec_get(b);
    tpal_ip_intf_addrs_register(b, prim_topo_parent(prim_id_self()), &sv->loc_addr_map, &sv->ip_addr_found,
                                "Error: No IP processes in the local node.");
    if (b->shared_mod_memory != NULL && sv->loc_addr_map != NULL)
        b->shared_mod_memory->udp_local_ip_addr = &sv->loc_addr_map->ip_addr;
    b->cur_assigned_port = TpalC_Udp_First_Port;
    tpal_intf_attach(b);
    /* The counts and passive_session start at 0 with the zero-filled block. */
}

/* ---- wait: classification ---- */

/* A datagram from UDP on the registered stream (or another interrupt
 * there, read the same way without a packet). */
void udp_classify_direct(Sv *sv, Tv *tv, Ici *ici) {
    const int strm = sv->base.trans_rec_ptr->strm_index;
    if (prim_intrpt_type() == PRIMC_INTRPT_STRM) {
        tv->event = TpalC_Ev_Data_Ind;
        Packet *wrapper = prim_pk_get(strm);
        if (wrapper == NULL) {
            udp_intf_warn("Unable to get packet from transport.");
        } else {
            tv->app_pk = tpal_intf_pk_unwrap(wrapper, &tv->wrapper_created);
            if (tv->app_pk == NULL) udp_intf_warn("Unable to decapsulate data from TPAL packet.");
        }
    } else {
        udp_intf_warn("Unknown interrupt type for direct invocation.");
    }
    int rem_addr = 0, rem_port = 0, local_port = 0;
    if (!prim_ici_attr_get(ici, UdpC_Cmd_Rem_Addr, &rem_addr) ||
        !prim_ici_attr_get(ici, UdpC_Cmd_Rem_Port, &rem_port) ||
        !prim_ici_attr_get(ici, UdpC_Cmd_Local_Port, &local_port)) {
        if (tv->app_pk != NULL) prim_pk_destroy(tv->app_pk);
        tv->app_pk = NULL;
        udp_intf_error("Unable to get information from UDP indication ICI.");
    }
    tv->session = tpal_intf_udp_sess_from_port(sv->base.session_list, (IpT_Address)rem_addr, rem_port, local_port,
                                               tv->app_pk, &sv->passive_session);
    if (tv->session != NULL) return;
    tpal_intf_trace(&sv->base, "Ignoring received data for nonexistent session.");
    if (tv->app_pk != NULL)
        prim_pk_destroy(tv->app_pk);
    else
        prim_strm_flush(strm);
    tv->app_pk = NULL;
    tv->event = TpalC_Udp_Ev_No_Session;
}

void udp_classify_indirect(Sv *sv, Tv *tv, Ici *ici) {
    TpalT_Intf_Request r;
    switch (tpal_intf_request_classify(&sv->base, ici, &r)) {
    case TpalC_Intf_Request_Transport:
        udp_intf_warn("Received unexpected remote intrpt from UDP transport process.");
        return;
    case TpalC_Intf_Request_Unknown:
        udp_intf_warn("Unknown request.");
        return;
    default:
        tv->event = r.event;
        tv->session = static_cast<TpalT_Udp_Session *>(r.session);
    }
}

void wait_exit(Sv *sv, Tv *tv) {
    tpal_intf_trace_eval(&sv->base);
    *tv = Tv{TpalC_Ev_None, NULL, NULL, 0.0};
    Ici *ici = tpal_intf_ici_get(&sv->base);
    if (tpal_intf_direct())
        udp_classify_direct(sv, tv, ici);
    else
        udp_classify_indirect(sv, tv, ici);
}

/* ---- open ---- */

/* The OPEN failed: "Session ID" 0, and nothing for the application. */
void udp_open_fail(Ici *req, const char *warning) {
    if (!prim_ici_attr_set(req, TpalC_Req_Session_Id, (void *)NULL)) udp_intf_warn(warning);
}
const char *const kOpenFailWarning = "Unable to set session ID in request ICI to NIL.";

/* The ephemeral port search from cur_assigned_port + 1: the first port no
 * open record holds, or the port of the first closed actively opened
 * record the walk meets (into *reuse). */
int udp_ephemeral_port(Sv *sv, TpalT_Udp_Session **reuse) {
    auto next = [](int port) { return port + 1 > TpalC_Udp_Last_Port ? TpalC_Udp_First_Port : port + 1; };
    const int first = next(sv->base.cur_assigned_port);
    int candidate = first;
    const int n = tpal_intf_session_count(&sv->base);
    for (;;) {
        sv->base.cur_assigned_port = candidate;
        bool busy = false;
        for (int i = 0; i < n && !busy; ++i) {
            TpalT_Udp_Session *s = udp_session_at(sv->base.session_list, i);
            if (udp_session_open(s)) {
                busy = s->local_port == candidate;
            } else if (s->flags & TpalC_Udp_Flag_Active) {
                *reuse = s;
                return s->local_port;
            }
        }
        if (!busy) return candidate;
        candidate = next(candidate);
        if (candidate == first) {
            tpal_port_unavail_log_write("UDP");
            udp_intf_error("Unable to assign local port index.");
        }
    }
}

/* The first closed, passively opened record with that local port. */
TpalT_Udp_Session *udp_closed_passive(const Sv *sv, int port) {
    const int n = udp_session_count(sv->base.session_list);
    for (int i = 0; i < n; ++i) {
        TpalT_Udp_Session *s = udp_session_at(sv->base.session_list, i);
        if (!udp_session_open(s) && !(s->flags & TpalC_Udp_Flag_Active) && s->local_port == port) return s;
    }
    return NULL;
}

/* Whether a record of the list other than s holds a binding of that port. */
bool udp_port_bound(const Sv *sv, const TpalT_Udp_Session *s, int port) {
    const int n = udp_session_count(sv->base.session_list);
    for (int i = 0; i < n; ++i) {
        const TpalT_Udp_Session *o = udp_session_at(sv->base.session_list, i);
        if (o != s && (o->flags & TpalC_Udp_Flag_Bound) && o->local_port == port) return true;
    }
    return false;
}

void udp_session_free(TpalT_Udp_Session *s) {
    if (s->udp_cmd_ici != NULL) prim_ici_destroy(s->udp_cmd_ici);
    if (s->ind_ici != NULL) prim_ici_destroy(s->ind_ici);
    prim_prg_mem_free(s);
}

void udp_session_release(void *session) { udp_session_free(static_cast<TpalT_Udp_Session *>(session)); }

/* CREATE: the record's port bound in UDP; false when UDP refuses it. */
bool udp_create(const Sv *sv, TpalT_Udp_Session *s) {
    Ici *before = prim_ici_install(s->udp_cmd_ici);
    prim_intrpt_force_remote(UdpC_Create_Port, sv->base.trans_rec_ptr->module_objid);
    prim_ici_install(before);
    int status = 0;
    prim_ici_attr_get(s->udp_cmd_ici, UdpC_Cmd_Status, &status);
    return status == UdpC_Port_Bound;
}

void open_enter(Sv *sv, Tv *) {
    Ici *req = prim_intrpt_ici();
    const char *raddr = NULL;
    int rport = 0, lport = 0, flags = 0, tos = 0;
    if (!prim_ici_attr_get(req, TpalC_Req_Remote_Address, &raddr) ||
        !prim_ici_attr_get(req, TpalC_Req_Remote_Port, &rport) ||
        !prim_ici_attr_get(req, TpalC_Req_Local_Port, &lport) || !prim_ici_attr_get(req, TpalC_Req_Flags, &flags) ||
        !prim_ici_attr_get(req, TpalC_Req_Type_Of_Service, &tos))
        udp_intf_error("Unable to read session information from OPEN request ICI.");
    if (!sv->ip_addr_found) {
        udp_open_fail(req, kOpenFailWarning);
        return;
    }
    const TpalT_Ip_Map_Entry *entry = NULL;
    const IpT_Address rem_ip = udp_remote_ip(sv, raddr, &entry);
    const char *rname = raddr;
    if (entry != NULL) {
        rname = entry->tpal_addr;
    } else if (!udp_name_is_mcast(raddr)) {
        tpal_no_tpal_addr_log_write("UDP");
        udp_open_fail(req, kOpenFailWarning);
        return;
    }
    TpalT_Udp_Session *s = NULL;
    if (lport == TpalC_Port_Unspec)
        lport = udp_ephemeral_port(sv, &s);
    else
        s = udp_closed_passive(sv, lport);
    if (s == NULL) {
        s = static_cast<TpalT_Udp_Session *>(tpal_intf_session_new(&sv->base));
        prim_prg_list_insert(sv->base.session_list, s, PRGC_LISTPOS_TAIL);
    }
    /* A reused record is open again, so it counts again. */
    (*sv->base.num_sessions_ptr)++;
    sv->num_udp_sessions++;
    const bool active = (flags & TpalC_Flag_Active) != 0;
    s->flags |= TpalC_Udp_Flag_Open;
    if (active)
        s->flags |= TpalC_Udp_Flag_Active;
    else
        s->flags &= ~TpalC_Udp_Flag_Active;
    s->rem_name = raddr;
    s->rem_port = rport;
    s->tos = tos;
    if (sv->passive_session == 1) {
        /* A listener opened again on the port its first peer's datagram
         * reached shares that binding. */
        sv->passive_session = 0;
        if (udp_port_bound(sv, s, lport)) s->flags |= TpalC_Udp_Flag_Bound;
    }
    const TpalT_App_Rec *app = static_cast<const TpalT_App_Rec *>(prim_pro_argmem_access());
    if (app == NULL) udp_intf_error("Unable to get application information for OPEN request.");
    s->req_ici = req;
    s->app_strm = app->strm_index;
    s->app_objid = app->module_objid;
    s->local_port = lport;
    if (s->udp_cmd_ici == NULL) {
        s->udp_cmd_ici = prim_ici_create(UdpC_Command_Ici_Format);
        if (s->udp_cmd_ici == NULL) udp_intf_error("Unable to create UDP command ICI.");
    }
    udp_cmd_ici_set(s, rem_ip);
    if (sv->base.trace_active) {
        char line[TpalC_Udp_Text_Size + 64];
        if (active)
            snprintf(line, sizeof line, "Local port %d -> (%s) port %d", lport, raddr != NULL ? raddr : "", rport);
        else
            snprintf(line, sizeof line, "Binding local port %d for incoming traffic.", lport);
        prim_prg_odb_print_major("Opening TPAL/UDP session:", line, (const char *)NULL);
    }
    if (!(s->flags & TpalC_Udp_Flag_Bound)) {
        if (!udp_create(sv, s)) {
            udp_open_fail(req, "Unable to set session ID to NIL in request ICI.");
            /* Only a new record sends CREATE (a reused one keeps its
             * binding): it goes, and so does its count. */
            tpal_intf_session_remove(&sv->base, s);
            udp_session_free(s);
            (*sv->base.num_sessions_ptr)--;
            sv->num_udp_sessions--;
            tpal_open_failed_log_write("UDP");
            tpal_intf_trace(&sv->base, "OPEN request failed: local socket may already be bound.");
            tpal_intf_bkpt("tpal_intf_udp2.open-fail");
            return;
        }
        s->flags |= TpalC_Udp_Flag_Bound;
    }
    tpal_intf_open_icis_write(&sv->base, req, s, rname, lport, -1, &s->ind_ici);
    tpal_intf_trace(&sv->base, "Sending OPEN confirmation to application.");
    if (!tpal_intf_remote_schedule(s->ind_ici, TpalC_App_Open_Conf, s->app_objid))
        udp_intf_warn("Unable to schedule remote interrupt for OPEN confirmation.");
    prim_stat_write(sv->base.stats.stat[TpalC_Stat_Sessions], (double)sv->num_udp_sessions);
    s->rsvp_flag = 0;
}

/* ---- data from UDP ---- */

void data_rcv_enter(Sv *sv, Tv *tv) {
    TpalT_Udp_Session *s = tv->session;
    if (sv->passive_session == 1) {
        s->flags |= TpalC_Udp_Flag_Open;
        if (s->tos == -1) prim_ici_attr_get(prim_intrpt_ici(), UdpC_Cmd_Type_Of_Service, &s->tos);
        tpal_intf_trace(&sv->base, "OPEN indication");
        if (!tpal_intf_remote_schedule(s->ind_ici, TpalC_App_Open_Ind, s->app_objid))
            udp_intf_warn("Unable to schedule remote interrupt for OPEN indication.");
    }
    tpal_intf_trace(&sv->base, "Forwarding data from UDP to application.");
    Packet *pk = tv->app_pk;
    tv->app_pk = NULL;
    if (pk == NULL) return;
    tpal_intf_delivered(&sv->base, pk, tv->wrapper_created);
    Ici *before = prim_ici_install(s->ind_ici);
    prim_pk_send(pk, s->app_strm);
    prim_ici_install(before);
}

/* ---- data from the application ---- */

void data_snd_enter(Sv *sv, Tv *tv) {
    TpalT_Udp_Session *s = tv->session;
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    if (!udp_session_open(s)) {
        udp_intf_warn("Tried to send data to closed session; SEND request ignored.");
        if (sv->base.trace_active) tpal_intf_bkpt("tpal_intf_udp2.send-closed");
        if (pk != NULL) prim_pk_destroy(pk);
        return;
    }
    if (s->rem_name == NULL || s->rem_name == TpalC_Host_Unspec || s->rem_port == TpalC_Port_Unspec) {
        const char *name = NULL;
        if (!prim_ici_attr_get(s->req_ici, TpalC_Req_Remote_Address, &name) || name == NULL) name = TpalC_Host_Unspec;
        int port = TpalC_Port_Unspec;
        if (!prim_ici_attr_get(s->req_ici, TpalC_Req_Remote_Port, &port)) port = TpalC_Port_Unspec;
        s->rem_name = name;
        s->rem_port = port;
        if (name == TpalC_Host_Unspec || port == TpalC_Port_Unspec) {
            if (pk != NULL) prim_pk_destroy(pk);
            udp_intf_error("Unable to send data: remote address has not been set.");
        }
    }
    if (!prim_ici_attr_set(s->req_ici, TpalC_Req_Remote_Address, (void *)s->rem_name) ||
        !prim_ici_attr_set(s->req_ici, TpalC_Req_Remote_Port, s->rem_port) ||
        !prim_ici_attr_set(s->req_ici, TpalC_Req_Type_Of_Service, s->tos)) {
        if (pk != NULL) prim_pk_destroy(pk);
        udp_intf_error("Unable to set remote address and tos in request ICI.");
    }
    const TpalT_Ip_Map_Entry *entry = NULL;
    const IpT_Address rem_ip = udp_remote_ip(sv, s->rem_name, &entry);
    if (entry == NULL && !udp_name_is_mcast(s->rem_name)) {
        if (pk != NULL) prim_pk_destroy(pk);
        char line[TpalC_Udp_Text_Size + 64];
        snprintf(line, sizeof line, "Unable to resolve TPAL name \"%s\" to an IP address.", s->rem_name);
        udp_intf_error(line);
    }
    udp_cmd_ici_set(s, rem_ip);
    tpal_intf_trace(&sv->base, "Forwarding data from application to UDP.");
    if (pk == NULL) {
        udp_intf_warn("Unable to get packet from input stream.");
        return;
    }
    tpal_intf_sent(&sv->base, pk);
    sv->base.packet_load += 1.0;
    sv->base.bit_load += sv->base.bit_sec_load;
    const int command = tpal_intf_pk_command(pk);
    Packet *wrapper = tpal_intf_pk_wrap(pk);
    if (wrapper == NULL) udp_intf_error("Unable to create encapsulating packet.");
    Ici *before = prim_ici_install(s->udp_cmd_ici);
    prim_pk_send_forced(wrapper, sv->base.trans_rec_ptr->strm_index);
    prim_ici_install(before);
    if (s->rsvp_flag == 0 && command != TpalC_Command_Last_Request && (s->flags & TpalC_Udp_Flag_Active) &&
        tpal_intf_rsvp_on(sv->base.shared_mod_memory)) {
        const GnaT_Rsvp_Params *params = NULL;
        if (!prim_ici_attr_get(s->req_ici, TpalC_Req_Rsvp_Parameters, &params))
            udp_intf_error("Unable to read session information from OPEN request ICI.");
        s->rsvp_flag = 1;
        if (params != NULL && params->outbound_flow_specification != NULL) udp_intf_rsvp_invoke(sv, s);
    }
    if (command == TpalC_Command_Last_Packet) udp_session_close(sv, s, false);
}

/* ---- CLOSE and ABORT ---- */

void req_enter(Sv *sv, Tv *tv) {
    TpalT_Udp_Session *s = tv->session;
    if (tv->event != TpalC_Ev_Close_Req && tv->event != TpalC_Ev_Abort_Req) {
        udp_intf_warn("Unknown request received.");
        return;
    }
    if (!udp_session_open(s)) {
        udp_intf_warn("Ignoring received CLOSE/ABORT request for closed session.");
        return;
    }
    udp_session_close(sv, s, true);
}

/* An event that none of the others takes: a datagram for no session. */
void ind_enter(Sv *, Tv *) {}

/* ---- diagnostics and release ---- */

void udp_session_print(const void *session) {
    const TpalT_Udp_Session *s = static_cast<const TpalT_Udp_Session *>(session);
    if (!udp_session_open(s)) return;
    printf(
        "Application (%d) with Type of Service: %s;\n     through stream %4d; local port %4d; remote address %s; "
        "remote port %d.\n",
        (int)s->app_objid, nmu_qm_tos_value_to_tos_name_convert(s->tos), s->app_strm, s->local_port,
        s->rem_name != NULL ? s->rem_name : "", s->rem_port);
}

void udp_intf_diag(Sv *sv) {
    tpal_intf_diag_banner(&sv->base);
    tpal_ip_intf_addresses_print(sv->loc_addr_map, sv->base.tpal_addr);
    printf("\nActive Sessions:\n");
    tpal_intf_diag_sessions(&sv->base, udp_session_print);
    tpal_ip_intf_map_print(false);
}

/* The end of the run: every record with its ICIs. The module memory is
 * the dispatcher's, which may be gone already. */
void udp_intf_release(Sv *sv) { tpal_intf_release(&sv->base); }

/* The end of the process while the run goes on: its siblings no longer
 * find its list and address through the module memory. */
void udp_intf_terminate(Sv *sv) {
    if (sv->base.shared_mod_memory != NULL) {
        sv->base.shared_mod_memory->udp_session_list = NULL;
        sv->base.shared_mod_memory->udp_local_ip_addr = NULL;
    }
    udp_intf_release(sv);
}

constexpr auto wait_tr = tpal_intf_wait_transitions(tpal_intf_skeleton_wait_tr, tpal_intf_to_wait<Sv, Tv>);
constexpr auto states = tpal_intf_states<Sv, Tv>({SimC_Fsm_Unforced, init_enter, init_exit, wait_exit, wait_tr,
                                                  open_enter, data_rcv_enter, ind_enter, data_snd_enter, req_enter});
constexpr auto own_svars = SIM_FSM_FIELD_SVARS(Sv, UDP_FIELDS);
constexpr SimT_Fsm_Svar base_svars[] = {
    TPAL_INTF_SVAR(trans_rec_ptr, trans_rec_ptr),         TPAL_INTF_SVAR(session_list, session_list),
    TPAL_INTF_SVAR(cur_assigned_port, cur_assigned_port), TPAL_INTF_SVAR(loc_tpal_addr, tpal_addr),
    TPAL_INTF_SVAR(packet_load_ptr, packet_load_ptr),     TPAL_INTF_SVAR(bit_load_ptr, bit_load_ptr),
    TPAL_INTF_SVAR(packet_thru_ptr, packet_thru_ptr),     TPAL_INTF_SVAR(bit_thru_ptr, bit_thru_ptr),
    TPAL_INTF_SVAR(num_sessions_ptr, num_sessions_ptr),   TPAL_INTF_SVAR(shared_mod_memory, shared_mod_memory)};
constexpr SimT_Fsm_Svar count_svars[] = {TPAL_INTF_COUNT_SVARS(udp_packet_load, udp_bit_load, udp_packet_sec_load,
                                                               udp_bit_sec_load, udp_packet_thru, udp_bit_thru,
                                                               udp_packet_sec_thru, udp_bit_sec_thru, ete_delay)};
constexpr SimT_Fsm_Svar stat_svars[] = {TPAL_INTF_STAT_SVARS(tpal_udp_act_sess, UDP)};
constexpr SimT_Fsm_Svar_Group svar_groups[] = TPAL_INTF_SVAR_GROUPS(Sv, own_svars, base_svars, count_svars, stat_svars);
constexpr auto model =
    tpal_intf_model<Sv, Tv>(states, svar_groups, udp_intf_diag, udp_intf_release, udp_intf_terminate);

}  // namespace

SIM_FSM_MODEL_EXPORT(tpal_intf_udp_v3, model)
