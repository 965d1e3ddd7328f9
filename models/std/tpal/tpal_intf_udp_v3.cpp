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
#define TpalC_Udp_Sessions_Per_Block 16
#define TpalC_Udp_Text_Size 512
/* A datagram that matched no session. */
#define TpalC_Udp_Ev_No_Session 0x02
/* The largest stray datagram for a passive listener, in bits. */
#define TpalC_Udp_Stray_Bits 8

/* The session pool, defined by the first OPEN of the simulation. */
int session_defined = 0;
Pmohandle session_pmh = NULL;

void tpal_intf_udp_package_reset(void) {
    session_defined = 0;
    session_pmh = NULL;
}
SIM_LIBRARY_RESET(tpal_intf_udp_package_reset);

struct TpalT_Udp_Sv {
    int fsm_position;
    TpalT_Trans_Rec *trans_rec_ptr;
    TpalT_Ip_Map_Entry *loc_addr_map;
    PrgT_List *session_list;
    int cur_assigned_port;
    const char *loc_tpal_addr;
    int ip_addr_found;
    double *packet_load_ptr, *bit_load_ptr, *packet_thru_ptr, *bit_thru_ptr;
    double packet_sec_load, bit_sec_load, packet_sec_thru, bit_sec_thru, udp_packet_thru, udp_bit_thru;
    double udp_packet_load, udp_bit_load;
    double udp_packet_sec_load, udp_bit_sec_load;
    double udp_packet_sec_thru, udp_bit_sec_thru, ete_delay;
    Stathandle tpal_udp_act_sess;
    Stathandle UDP_pkt_load, UDP_bit_load, UDP_pksec_load, UDP_bitsec_load;
    Stathandle UDP_pkt_thru, UDP_bit_thru, UDP_pksec_thru, UDP_bitsec_thru;
    Stathandle UDP_ete_delay;
    int passive_session;
    int *num_sessions_ptr;
    int num_udp_sessions;
    TpalT_Mod_Mem *shared_mod_memory;
    int trace_active;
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

/* ---- errors, warnings, traces ---- */

[[noreturn]] void udp_intf_error(const char *msg) {
    prim_sim_end("Error in TPAL UDP interface process (tpal_intf_udp_v3):", msg, NULL, NULL);
}

void udp_intf_warn(const char *msg) {
    prim_prg_odb_print_major("Warning from TPAL UDP interface process (tpal_intf_udp_v3):", msg, (const char *)NULL);
}

void udp_intf_trace(const Sv *sv, const char *line) {
    if (sv->trace_active) prim_prg_odb_print_major(line, (const char *)NULL);
}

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
    int command = 0;
    Pk_Size bits = 0;
    if (pk != NULL) {
        /* Read in place: the packet goes on with it. A packet whose format
         * has no "command" counts as command 0. */
        if (!prim_sar_pk_is_segment(pk) && !prim_pk_nfd_access(pk, TpalC_Command_Field, &command)) command = 0;
        bits = prim_pk_total_size_get(pk);
    }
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

TpalT_Intf_Stats udp_stats(const Sv *sv) {
    TpalT_Intf_Stats st;
    TPAL_INTF_STATS_FROM_FIELDS(st, sv, tpal_udp_act_sess, UDP);
    return st;
}

/* The record a request or data names through "Session ID": only one of the
 * list whose "tpal_req" is this ICI (a record reused by another OPEN is
 * not the requester's any more). */
TpalT_Udp_Session *udp_session_of_request(const Sv *sv, Ici *ici) {
    TpalT_Udp_Session *s = NULL;
    if (!prim_ici_attr_get(ici, TpalC_Req_Session_Id, &s)) udp_intf_error("Unable to get session ID from ICI.");
    if (tpal_intf_session_index(sv->session_list, s) < 0 || s->req_ici != ici) return NULL;
    return s;
}

/* Invokes the module's RSVP interface process for the session: a start
 * while the session is open, else an end. */
void udp_intf_rsvp_invoke(const Sv *sv, TpalT_Udp_Session *s) {
    if (!tpal_intf_rsvp_invoke(sv->trans_rec_ptr->rsvp_prohandle, TpalC_Rsvp_Transport_Udp, s,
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
    udp_intf_trace(sv, "Closing TPAL/UDP session.");
    if (request && !tpal_intf_remote_schedule(s->ind_ici, TpalC_App_Open_Ind, s->app_objid))
        udp_intf_warn("Unable to schedule remote interrupt for OPEN indication.");
    if (!tpal_intf_remote_schedule(s->ind_ici, TpalC_App_Close_Ind, s->app_objid))
        udp_intf_warn("Unable to schedule remote interrupt for CLOSE indication.");
    tpal_intf_ind_retire(s->ind_ici);
    s->ind_ici = NULL;
    (*sv->num_sessions_ptr)--;
    sv->num_udp_sessions--;
    prim_stat_write(sv->tpal_udp_act_sess, (double)sv->num_udp_sessions);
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

void init_enter(Sv *sv, Tv *) {
    sv->loc_tpal_addr = static_cast<const char *>(prim_pro_argmem_access());
    if (sv->loc_tpal_addr == NULL) udp_intf_error("Unable to get TPAL address from invocation argument.");
    Ici *before = prim_ici_install(NULL);
    prim_intrpt_schedule_self(prim_sim_time(), 0);
    prim_ici_install(before);
}

void init_exit(Sv *sv, Tv *) {
    sv->trace_active = prim_sim_debug() && prim_prg_odb_ltrace_active("tpal");
    sv->session_list = prim_prg_list_create();
    sv->shared_mod_memory = static_cast<TpalT_Mod_Mem *>(prim_pro_modmem_access());
    if (sv->shared_mod_memory != NULL) sv->shared_mod_memory->udp_session_list = sv->session_list;
    sv->trans_rec_ptr = static_cast<TpalT_Trans_Rec *>(prim_pro_parmem_access());
    if (sv->trans_rec_ptr == NULL) udp_intf_error("Unable to get transport record from parent memory.");
    switch (tpal_ip_node_addrs_register(prim_topo_parent(prim_id_self()), sv->loc_tpal_addr, &sv->loc_addr_map,
                                        &sv->ip_addr_found)) {
    case TpalC_Node_Addrs_No_Ip:
        udp_intf_error("Error: No IP processes in the local node.");
    case TpalC_Node_Addrs_No_Module:
        udp_intf_error("Unable to get Objid of ip module.");
    case TpalC_Node_Addrs_No_Rows:
        udp_intf_error(
            "Compound attribute 'ip addr info' of the IP module has 0 "
            "count - unable to identify IP address.");
    case TpalC_Node_Addrs_Bad_Row:
        udp_intf_error("Unable to get IP address from object attributes.");
    default:
        break;
    }
    if (sv->shared_mod_memory != NULL && sv->loc_addr_map != NULL)
        sv->shared_mod_memory->udp_local_ip_addr = &sv->loc_addr_map->ip_addr;
    const TpalT_Trans_Rec *rec = sv->trans_rec_ptr;
    sv->packet_load_ptr = rec->packet_load_ptr;
    sv->bit_load_ptr = rec->bit_load_ptr;
    sv->packet_thru_ptr = rec->packet_thru_ptr;
    sv->bit_thru_ptr = rec->bit_thru_ptr;
    sv->cur_assigned_port = TpalC_Udp_First_Port;
    prim_intrpt_port_register(0, rec->strm_index);
    TpalT_Intf_Stats st;
    tpal_intf_stats_register("UDP", &st);
    TPAL_INTF_STATS_INTO_FIELDS(st, sv, tpal_udp_act_sess, UDP);
    sv->num_sessions_ptr = rec->num_sessions_ptr;
    sv->num_udp_sessions = 0;
    sv->passive_session = 0;
}

/* ---- wait: classification ---- */

/* A datagram from UDP on the registered stream (or another interrupt
 * there, read the same way without a packet). */
void udp_classify_direct(Sv *sv, Tv *tv, Ici *ici) {
    const int strm = sv->trans_rec_ptr->strm_index;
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
    tv->session = tpal_intf_udp_sess_from_port(sv->session_list, (IpT_Address)rem_addr, rem_port, local_port,
                                               tv->app_pk, &sv->passive_session);
    if (tv->session != NULL) return;
    udp_intf_trace(sv, "Ignoring received data for nonexistent session.");
    if (tv->app_pk != NULL)
        prim_pk_destroy(tv->app_pk);
    else
        prim_strm_flush(strm);
    tv->app_pk = NULL;
    tv->event = TpalC_Udp_Ev_No_Session;
}

void udp_classify_indirect(Sv *sv, Tv *tv, Ici *ici) {
    const int type = prim_intrpt_type();
    if (type == PRIMC_INTRPT_STRM) {
        tv->session = udp_session_of_request(sv, ici);
        if (tv->session != NULL) {
            tv->event = TpalC_Ev_Data_Req;
            return;
        }
        udp_intf_warn("Received data for unknown session; SEND request ignored.");
        Packet *pk = prim_pk_get(prim_intrpt_strm());
        if (pk != NULL) prim_pk_destroy(pk);
        return;
    }
    if (type != PRIMC_INTRPT_REMOTE) {
        udp_intf_warn("Unknown interrupt type for indirect invocation.");
        return;
    }
    if (prim_intrpt_source() == sv->trans_rec_ptr->module_objid) {
        udp_intf_warn("Received unexpected remote intrpt from UDP transport process.");
        return;
    }
    switch (prim_intrpt_code()) {
    case TpalC_App_Open:
        tv->event = TpalC_Ev_Open_Req;
        return;
    case TpalC_App_Close:
    case TpalC_App_Abort:
        tv->session = udp_session_of_request(sv, ici);
        if (tv->session != NULL)
            tv->event = prim_intrpt_code() == TpalC_App_Close ? TpalC_Ev_Close_Req : TpalC_Ev_Abort_Req;
        return;
    default:
        udp_intf_warn("Unknown request.");
    }
}

void wait_exit(Sv *sv, Tv *tv) {
    sv->trace_active = prim_sim_debug() && prim_prg_odb_ltrace_active("tpal");
    tv->event = TpalC_Ev_None;
    tv->session = NULL;
    tv->app_pk = NULL;
    tv->wrapper_created = 0.0;
    Ici *ici = prim_intrpt_ici();
    if (ici == NULL) udp_intf_error("Unable to get ICI accompanying interrupt.");
    int mode = -1;
    prim_pro_invoker(prim_pro_self(), &mode);
    if (mode == PRIMC_PRO_INVOKER_KERNEL)
        udp_classify_direct(sv, tv, ici);
    else
        udp_classify_indirect(sv, tv, ici);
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
void udp_open_fail(Ici *req, const char *warning) {
    if (!prim_ici_attr_set(req, TpalC_Req_Session_Id, (void *)NULL)) udp_intf_warn(warning);
}
const char *const kOpenFailWarning = "Unable to set session ID in request ICI to NIL.";

/* The ephemeral port search from cur_assigned_port + 1: the first port no
 * open record holds, or the port of the first closed actively opened
 * record the walk meets (into *reuse). */
int udp_ephemeral_port(Sv *sv, TpalT_Udp_Session **reuse) {
    auto next = [](int port) { return port + 1 > TpalC_Udp_Last_Port ? TpalC_Udp_First_Port : port + 1; };
    const int first = next(sv->cur_assigned_port);
    int candidate = first;
    const int n = udp_session_count(sv->session_list);
    for (;;) {
        sv->cur_assigned_port = candidate;
        bool busy = false;
        for (int i = 0; i < n && !busy; ++i) {
            TpalT_Udp_Session *s = udp_session_at(sv->session_list, i);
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
    const int n = udp_session_count(sv->session_list);
    for (int i = 0; i < n; ++i) {
        TpalT_Udp_Session *s = udp_session_at(sv->session_list, i);
        if (!udp_session_open(s) && !(s->flags & TpalC_Udp_Flag_Active) && s->local_port == port) return s;
    }
    return NULL;
}

/* Whether a record of the list other than s holds a binding of that port. */
bool udp_port_bound(const Sv *sv, const TpalT_Udp_Session *s, int port) {
    const int n = udp_session_count(sv->session_list);
    for (int i = 0; i < n; ++i) {
        const TpalT_Udp_Session *o = udp_session_at(sv->session_list, i);
        if (o != s && (o->flags & TpalC_Udp_Flag_Bound) && o->local_port == port) return true;
    }
    return false;
}

void udp_session_free(TpalT_Udp_Session *s) {
    if (s->udp_cmd_ici != NULL) prim_ici_destroy(s->udp_cmd_ici);
    if (s->ind_ici != NULL) prim_ici_destroy(s->ind_ici);
    prim_prg_mem_free(s);
}

/* CREATE: the record's port bound in UDP; false when UDP refuses it. */
bool udp_create(const Sv *sv, TpalT_Udp_Session *s) {
    Ici *before = prim_ici_install(s->udp_cmd_ici);
    prim_intrpt_force_remote(UdpC_Create_Port, sv->trans_rec_ptr->module_objid);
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
        s = static_cast<TpalT_Udp_Session *>(
            tpal_intf_session_alloc(&session_defined, &session_pmh, "TPAL UDP session structure",
                                    sizeof(TpalT_Udp_Session), TpalC_Udp_Sessions_Per_Block));
        if (s == NULL) udp_intf_error("Unable to allocate session structure.");
        *s = TpalT_Udp_Session{};
        prim_prg_list_insert(sv->session_list, s, PRGC_LISTPOS_TAIL);
    }
    /* A reused record is open again, so it counts again. */
    (*sv->num_sessions_ptr)++;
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
    if (sv->trace_active) {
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
            prim_prg_list_remove(sv->session_list, tpal_intf_session_index(sv->session_list, s));
            udp_session_free(s);
            (*sv->num_sessions_ptr)--;
            sv->num_udp_sessions--;
            tpal_open_failed_log_write("UDP");
            udp_intf_trace(sv, "OPEN request failed: local socket may already be bound.");
            tpal_intf_bkpt("tpal_intf_udp2.open-fail");
            return;
        }
        s->flags |= TpalC_Udp_Flag_Bound;
    }
    const int failed = tpal_intf_open_icis_set(req, (void *)sv->trans_rec_ptr, s, rname, lport, -1, &s->ind_ici);
    if (failed & TpalC_Open_Req_Set_Failed) udp_intf_warn("Unable to set fields in request ICI.");
    if (failed & TpalC_Open_Req_Get_Failed) udp_intf_warn("Unable to get application ID from request ICI.");
    if (failed & TpalC_Open_Ind_Failed) udp_intf_error("Unable to set up indication ICI.");
    udp_intf_trace(sv, "Sending OPEN confirmation to application.");
    if (!tpal_intf_remote_schedule(s->ind_ici, TpalC_App_Open_Conf, s->app_objid))
        udp_intf_warn("Unable to schedule remote interrupt for OPEN confirmation.");
    prim_stat_write(sv->tpal_udp_act_sess, (double)sv->num_udp_sessions);
    s->rsvp_flag = 0;
}

/* ---- data from UDP ---- */

void data_rcv_enter(Sv *sv, Tv *tv) {
    TpalT_Udp_Session *s = tv->session;
    if (sv->passive_session == 1) {
        s->flags |= TpalC_Udp_Flag_Open;
        if (s->tos == -1) prim_ici_attr_get(prim_intrpt_ici(), UdpC_Cmd_Type_Of_Service, &s->tos);
        udp_intf_trace(sv, "OPEN indication");
        if (!tpal_intf_remote_schedule(s->ind_ici, TpalC_App_Open_Ind, s->app_objid))
            udp_intf_warn("Unable to schedule remote interrupt for OPEN indication.");
    }
    udp_intf_trace(sv, "Forwarding data from UDP to application.");
    Packet *pk = tv->app_pk;
    tv->app_pk = NULL;
    if (pk == NULL) return;
    sv->ete_delay = prim_sim_time() - tv->wrapper_created;
    const TpalT_Intf_Stats st = udp_stats(sv);
    tpal_intf_recv_stats_write(&st, pk, tv->wrapper_created);
    sv->udp_packet_sec_thru = 1.0;
    sv->udp_bit_sec_thru = (double)prim_pk_total_size_get(pk) / 8.0;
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
        if (sv->trace_active) tpal_intf_bkpt("tpal_intf_udp2.send-closed");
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
    udp_intf_trace(sv, "Forwarding data from application to UDP.");
    if (pk == NULL) {
        udp_intf_warn("Unable to get packet from input stream.");
        return;
    }
    const double bytes = (double)prim_pk_total_size_get(pk) / 8.0;
    sv->udp_packet_load += 1.0;
    sv->udp_bit_load += bytes;
    sv->udp_packet_sec_load = 1.0;
    sv->udp_bit_sec_load = bytes;
    const TpalT_Intf_Stats st = udp_stats(sv);
    tpal_intf_send_stats_write(&st, pk);
    int command = 0;
    /* Read in place: the packet goes on with it. A packet whose format has
     * no "command" counts as command 0. */
    if (!prim_sar_pk_is_segment(pk) && !prim_pk_nfd_access(pk, TpalC_Command_Field, &command)) command = 0;
    Packet *wrapper = tpal_intf_pk_wrap(pk);
    if (wrapper == NULL) udp_intf_error("Unable to create encapsulating packet.");
    Ici *before = prim_ici_install(s->udp_cmd_ici);
    prim_pk_send_forced(wrapper, sv->trans_rec_ptr->strm_index);
    prim_ici_install(before);
    if (s->rsvp_flag == 0 && command != TpalC_Command_Last_Request && (s->flags & TpalC_Udp_Flag_Active) &&
        tpal_intf_rsvp_on(sv->shared_mod_memory)) {
        const int *params = NULL;
        if (!prim_ici_attr_get(s->req_ici, TpalC_Req_Rsvp_Parameters, &params))
            udp_intf_error("Unable to read session information from OPEN request ICI.");
        s->rsvp_flag = 1;
        if (params != NULL && params[0] != 0) udp_intf_rsvp_invoke(sv, s);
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

void udp_intf_diag(Sv *sv) {
    printf("====================\n TPAL UDP interface\n====================\n");
    const TpalT_Ip_Map_Entry *loc = sv->loc_addr_map;
    printf("TPAL address: (%s)\n", loc != NULL ? loc->tpal_addr : sv->loc_tpal_addr ? sv->loc_tpal_addr : "");
    printf("IP address: (%s)\n", ip_address_dotted(loc != NULL ? loc->ip_addr : IpC_Address_Invalid).c_str());
    printf("\nActive Sessions:\n");
    const int n = udp_session_count(sv->session_list);
    for (int i = 0; i < n; ++i) {
        const TpalT_Udp_Session *s = udp_session_at(sv->session_list, i);
        if (s == NULL) {
            printf("*** NIL session record ***\n");
            continue;
        }
        if (!udp_session_open(s)) continue;
        printf(
            "Application (%d) with Type of Service: %s;\n     through stream %4d; local port %4d; remote address %s; "
            "remote port %d.\n",
            (int)s->app_objid, nmu_qm_tos_value_to_tos_name_convert(s->tos), s->app_strm, s->local_port,
            s->rem_name != NULL ? s->rem_name : "", s->rem_port);
    }
    if (prim_sim_debug() && prim_prg_odb_ltrace_active("tpal_ip"))
        tpal_ip_addr_map_print();
    else
        printf("Use \"proldiag %d tpal_ip\" to view TPAL<->IP address map.\n", prim_pro_id(prim_pro_self()));
}

/* The end of the run: every record with its ICIs. The module memory is
 * the dispatcher's, which may be gone already. */
void udp_intf_release(Sv *sv) {
    if (sv->session_list == NULL) return;
    while (prim_prg_list_size(sv->session_list) > 0)
        udp_session_free(static_cast<TpalT_Udp_Session *>(prim_prg_list_remove(sv->session_list, PRGC_LISTPOS_HEAD)));
    prim_prg_list_destroy(sv->session_list);
    sv->session_list = NULL;
}

/* The end of the process while the run goes on: its siblings no longer
 * find its list and address through the module memory. */
void udp_intf_terminate(Sv *sv) {
    if (sv->shared_mod_memory != NULL) {
        sv->shared_mod_memory->udp_session_list = NULL;
        sv->shared_mod_memory->udp_local_ip_addr = NULL;
    }
    udp_intf_release(sv);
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
#define UDP_SV(f) SIM_FSM_SVAR(Sv, f)
constexpr SimT_Fsm_Svar svars[] = {
    UDP_SV(trans_rec_ptr),       UDP_SV(loc_addr_map),     UDP_SV(session_list),        UDP_SV(cur_assigned_port),
    UDP_SV(loc_tpal_addr),       UDP_SV(ip_addr_found),    UDP_SV(packet_load_ptr),     UDP_SV(bit_load_ptr),
    UDP_SV(packet_thru_ptr),     UDP_SV(bit_thru_ptr),     UDP_SV(packet_sec_load),     UDP_SV(bit_sec_load),
    UDP_SV(packet_sec_thru),     UDP_SV(bit_sec_thru),     UDP_SV(udp_packet_thru),     UDP_SV(udp_bit_thru),
    UDP_SV(udp_packet_load),     UDP_SV(udp_bit_load),     UDP_SV(udp_packet_sec_load), UDP_SV(udp_bit_sec_load),
    UDP_SV(udp_packet_sec_thru), UDP_SV(udp_bit_sec_thru), UDP_SV(ete_delay),           UDP_SV(tpal_udp_act_sess),
    UDP_SV(UDP_pkt_load),        UDP_SV(UDP_bit_load),     UDP_SV(UDP_pksec_load),      UDP_SV(UDP_bitsec_load),
    UDP_SV(UDP_pkt_thru),        UDP_SV(UDP_bit_thru),     UDP_SV(UDP_pksec_thru),      UDP_SV(UDP_bitsec_thru),
    UDP_SV(UDP_ete_delay),       UDP_SV(passive_session),  UDP_SV(num_sessions_ptr),    UDP_SV(num_udp_sessions),
    UDP_SV(shared_mod_memory),
};
#undef UDP_SV
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = S_Init,
                                          .diag = udp_intf_diag,
                                          .terminate = udp_intf_terminate,
                                          .release = udp_intf_release,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(tpal_intf_udp_v3, model)
