/*
 * tpal_intf_x25_v2.cpp: the TPAL X.25 interface process, which maps each
 * TPAL session onto one X.25 virtual call towards the node's X.25 process.
 *
 * The dispatcher tpal_v3 creates it for an "x25" transport and invokes it
 * with the applications' requests and data; the X.25 process sends
 * everything meant for it (indications as well as data) as packets on the
 * registered stream, with an "x25_connect", "x25_data" or "x25_reset" ICI.
 *
 * States: init (forced: the whole start-up in the first invocation), wait
 * (unforced: its exit classifies the interrupt into an event and a
 * session), and the forced states open, data_rcv, ind, data_snd, req,
 * data_ack and reset, all back to wait. wait has no default transition: an
 * event none of them takes (an application's code 4) ends the run with the
 * frame's transition error.
 *
 * Data: every 100th data packet of a session asks for confirmation and
 * holds the session's further data in its send queue until the
 * confirmation (or a reset) comes back; every 200th carries the qualifier
 * bit. CLOSE and ABORT both send a clear request; the session ends on the
 * clear indication, which the application receives as 66.
 *
 * Ownership: a session record owns its texts and its queued packets; its
 * "tpal_ind" is retired after the last indication. Every X.25 ICI owns the
 * texts in it: the interface frees those of each ICI it destroys, and the
 * X.25 process those of each ICI it receives. What is still held when the
 * run ends goes through the release hook. Requests that name a session no
 * longer in the list (the record may serve another session by then) are
 * ignored.
 *
 * "X25.Number of Sessions over X25" is written only when an indication has
 * been handled, with the number of sessions in the list.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nmu_pr.h"
#include "sim_fsm.h"
#include "sim_library.h"
#include "tpal_intf_x25.h"
#include "tpal_support.h"

namespace {

#define TpalC_X25_Ev_Code4 0x100
#define TpalC_X25_Ev_Data_Ack 0x400
#define TpalC_X25_Ev_Reset 0x800

#define TpalC_X25_Port_Last 2000
#define TpalC_X25_Sessions_Per_Block 16
#define TpalC_X25_Confirm_Every 100
#define TpalC_X25_Qualifier_Every 200
#define TpalC_X25_Text_Size 512

enum {
    TpalC_X25_Listening = 0,
    TpalC_X25_Calling = 1,
    TpalC_X25_Connected = 2,
    TpalC_X25_Clearing = 3,
    TpalC_X25_Wait_Confirm = 4
};

struct TpalT_X25_Session {
    Ici *ind_ici;
    Ici *req_ici;
    int app_strm;
    Objid app_objid;
    int status;
    int packets_sent;
    int local_port;
    char *remote_address;
    char *remote_app_name;
    char *local_app_name;
    PrgT_List *send_queue; /* Packet *, oldest first */
};

/* Shared by every instance. */
int trace_active = 0;
int session_defined = 0;
Pmohandle session_pmh = NULL;

void tpal_intf_x25_package_reset(void) {
    trace_active = 0;
    session_defined = 0;
    session_pmh = NULL;
}
SIM_LIBRARY_RESET(tpal_intf_x25_package_reset);

struct TpalT_X25_Sv {
    int fsm_position;
    TpalT_Trans_Rec *trans_rec_ptr;
    PrgT_List *session_list;
    int cur_assigned_port;
    char *my_address;
    const char *my_tpal_addr;
    Objid own_node_objid;
    double packet_load, bit_load;
    double packet_sec_load, bit_sec_load;
    double packet_thru, bit_thru;
    double packet_sec_thru, bit_sec_thru;
    double ete_delay;
    Stathandle tpal_x25_act_sess, X25_pksec_load, X25_bitsec_load, X25_pksec_thru, X25_bitsec_thru, X25_pkt_load,
        X25_bit_load, X25_pkt_thru, X25_bit_thru, X25_ete_delay;
};

/* What the wait state's exit found. */
struct TpalT_X25_Tv {
    int event;
    TpalT_X25_Session *session;
    Packet *x25_pk; /* a packet from X.25, with its ICI */
    Ici *x25_ici;
};

using Sv = TpalT_X25_Sv;
using Tv = TpalT_X25_Tv;

/* ---- messages ---- */

[[noreturn]] void tpal_intf_x25_error(const char *msg) {
    prim_sim_end("Error in TPAL X25 interface process (tpal_intf_x25_v2):", msg, NULL, NULL);
}

void tpal_intf_x25_warn(const char *msg) {
    prim_prg_odb_print_major("Warning from TPAL X25 interface process (tpal_intf_x25_v2):", msg, (const char *)NULL);
}

void tpal_intf_x25_trace(const char *line1, const char *line2) {
    if (trace_active || (prim_sim_debug() && prim_prg_odb_trace_active()))
        prim_prg_odb_print_major(line1, line2, (const char *)NULL);
}

bool x25_tracing(void) { return trace_active || (prim_sim_debug() && prim_prg_odb_trace_active()); }

const char *x25_nil(const char *text) { return text != NULL ? text : "VMC_NIL"; }

/* Two trace lines of the pattern "<head> Address == %s Remote Address ==
 * %s" and "<head2> Application == %s Remote Application == %s". */
void x25_trace_ends(const Sv *sv, const TpalT_X25_Session *s, const char *first, const char *second) {
    if (!x25_tracing()) return;
    char l1[2 * TpalC_X25_Text_Size + 96], l2[2 * TpalC_X25_Text_Size + 96];
    snprintf(l1, sizeof l1, first, x25_nil(sv->my_address), x25_nil(s->remote_address));
    snprintf(l2, sizeof l2, second, x25_nil(s->local_app_name), x25_nil(s->remote_app_name));
    tpal_intf_x25_trace(l1, l2);
}

/* ---- the function block ---- */

TpalT_X25_Session *x25_session_at(const Sv *sv, int i) {
    return static_cast<TpalT_X25_Session *>(prim_prg_list_access(sv->session_list, i));
}

int x25_session_index(const Sv *sv, const TpalT_X25_Session *s) {
    const int n = prim_prg_list_size(sv->session_list);
    for (int i = 0; s != NULL && i < n; ++i)
        if (x25_session_at(sv, i) == s) return i;
    return -1;
}

bool x25_text_equal(const char *a, const char *b) { return a != NULL && b != NULL && strcmp(a, b) == 0; }

TpalT_X25_Session *tpal_intf_x25_sess_from_port(const Sv *sv, Ici *ici) {
    int primitive = 0;
    if (!prim_ici_attr_get(ici, "primitive", &primitive))
        tpal_intf_x25_error("Unable to get primitive off Interupt Ici. ");
    char format[64] = "";
    prim_ici_format(ici, format);
    const char *local = NULL, *remote = NULL;
    if (strcmp(format, TpalC_X25_Connect_Ici_Format) == 0) {
        const bool back = primitive == TpalC_X25_Call_Accept || primitive == TpalC_X25_Call_Conn;
        if (!prim_ici_attr_get(ici, back ? "calling addr app" : "called addr app", &local) ||
            !prim_ici_attr_get(ici, back ? "called addr app" : "calling addr app", &remote))
            tpal_intf_x25_error("Unable to get application address information from connect ICI.");
    } else if (!prim_ici_attr_get(ici, "dest address app", &remote) ||
               !prim_ici_attr_get(ici, "src address app", &local)) {
        tpal_intf_x25_error("Unable to get application address information from ICI.");
    }
    if (x25_tracing()) {
        char line[2 * TpalC_X25_Text_Size + 96];
        snprintf(line, sizeof line, "Local Application Name (%s) Remote Application Name (%s)", x25_nil(local),
                 x25_nil(remote));
        tpal_intf_x25_trace("Tpal X25 Intf: Session from port", line);
    }
    const int n = prim_prg_list_size(sv->session_list);
    for (int i = 0; i < n; ++i) {
        TpalT_X25_Session *s = x25_session_at(sv, i);
        if (primitive == TpalC_X25_Call_Ind) {
            if (s->status == TpalC_X25_Listening && x25_text_equal(s->local_app_name, local)) return s;
        } else if (s->remote_app_name != NULL && x25_text_equal(s->local_app_name, local) &&
                   x25_text_equal(s->remote_app_name, remote)) {
            return s;
        }
    }
    return NULL;
}

void tpal_intf_x25_zero_pk_send(const Sv *sv, TpalT_X25_Session *) {
    Packet *pk = prim_pk_create(0);
    if (pk == NULL) tpal_intf_x25_error("Unable to create zero size packet.");
    prim_pk_send(pk, sv->trans_rec_ptr->strm_index);
}

/* Installs ici, sends an empty packet to X.25, puts back what was
 * installed. */
void x25_zero_pk_send_with(const Sv *sv, TpalT_X25_Session *s, Ici *ici) {
    Ici *before = prim_ici_install(ici);
    tpal_intf_x25_zero_pk_send(sv, s);
    prim_ici_install(before);
}

/* A new ICI of the data or reset format with the session's four texts
 * (fresh copies) and the primitive; NULL on a failure. */
Ici *x25_ends_ici(const Sv *sv, const TpalT_X25_Session *s, const char *format, int primitive) {
    Ici *ici = prim_ici_create(format);
    if (ici == NULL) return NULL;
    if (!prim_ici_attr_set(ici, "primitive", primitive) ||
        !prim_ici_attr_set(ici, "src address", (void *)tpal_x25_text_copy(sv->my_address)) ||
        !prim_ici_attr_set(ici, "dest address", (void *)tpal_x25_text_copy(s->remote_address)) ||
        !prim_ici_attr_set(ici, "src address app", (void *)tpal_x25_text_copy(s->local_app_name)) ||
        !prim_ici_attr_set(ici, "dest address app", (void *)tpal_x25_text_copy(s->remote_app_name))) {
        tpal_x25_ici_destroy(ici);
        return NULL;
    }
    return ici;
}

void tpal_intf_x25_send_data_pkt(const Sv *sv, Packet *pk, TpalT_X25_Session *s) {
    Ici *ici = x25_ends_ici(sv, s, TpalC_X25_Data_Ici_Format, TpalC_X25_Data_Req);
    if (ici == NULL) {
        prim_pk_destroy(pk);
        tpal_intf_x25_error("Unable to create or initalize data send ICI.");
    }
    x25_trace_ends(sv, s, "FB SEND DATA: Local Address == %s Remote Address == %s",
                   "            Local Application == %s Remote Application == %s");
    s->packets_sent++;
    if (s->packets_sent % TpalC_X25_Confirm_Every == 0) {
        if (!prim_ici_attr_set(ici, "confirmation request", 1))
            tpal_intf_x25_error("Unable to set confirmation bit in ICI.");
        tpal_intf_x25_trace("Outgoing Packet has confirmation bit set.", NULL);
        s->status = TpalC_X25_Wait_Confirm;
    }
    if (s->packets_sent % TpalC_X25_Qualifier_Every == 0) {
        if (!prim_ici_attr_set(ici, "qualifier bit", 1))
            tpal_intf_x25_error("Unable to set qualifier bit in outgoing packet.");
        tpal_intf_x25_trace(" [Qualifier bit set in outgoing packet] ", NULL);
    }
    Packet *carrier = tpal_intf_pk_wrap(pk);
    if (carrier == NULL) {
        tpal_x25_ici_destroy(ici);
        tpal_intf_x25_error("Unable to create encapsulating packet for outgoing data.");
    }
    Ici *before = prim_ici_install(ici);
    prim_pk_send(carrier, sv->trans_rec_ptr->strm_index);
    prim_ici_install(before);
}

void tpal_intf_x25_sess_destroy(Sv *sv, TpalT_X25_Session *s) {
    const int i = x25_session_index(sv, s);
    if (i >= 0) prim_prg_list_remove(sv->session_list, i);
    if (s->send_queue != NULL) {
        while (prim_prg_list_size(s->send_queue) > 0)
            prim_pk_destroy(static_cast<Packet *>(prim_prg_list_remove(s->send_queue, PRGC_LISTPOS_HEAD)));
        prim_prg_list_destroy(s->send_queue);
    }
    for (char *text : {s->remote_address, s->remote_app_name, s->local_app_name})
        if (text != NULL) prim_prg_mem_free(text);
    prim_prg_mem_free(s);
}

/* The X.25 packet and its ICI, with the texts in it. */
void x25_arrival_destroy(Tv *tv) {
    if (tv->x25_pk != NULL) prim_pk_destroy(tv->x25_pk);
    tpal_x25_ici_destroy(tv->x25_ici);
    tv->x25_pk = NULL;
    tv->x25_ici = NULL;
}

/* A remote interrupt at the current time to the session's application with
 * its "tpal_ind" installed; false when no event results. */
bool x25_app_notify(const TpalT_X25_Session *s, int code) {
    Ici *before = prim_ici_install(s->ind_ici);
    const Evhandle ev = prim_intrpt_schedule_remote(prim_sim_time(), code, s->app_objid);
    prim_ici_install(before);
    return prim_ev_valid(ev) != 0;
}

TpalT_Intf_Stats x25_stats(const Sv *sv) {
    TpalT_Intf_Stats st;
    TPAL_INTF_STATS_FROM_FIELDS(st, sv, tpal_x25_act_sess, X25);
    return st;
}

/* "<tpal address>.<port>", a private copy. */
char *x25_app_name(const char *tpal_addr, int port) {
    char name[TpalC_X25_Text_Size + 16];
    snprintf(name, sizeof name, "%s.%d", tpal_addr ? tpal_addr : "", port);
    return tpal_x25_text_copy(name);
}

/* ---- init ---- */

void init_enter(Sv *sv, Tv *) {
    sv->session_list = prim_prg_list_create();
    sv->trans_rec_ptr = static_cast<TpalT_Trans_Rec *>(prim_pro_parmem_access());
    if (sv->trans_rec_ptr == NULL) tpal_intf_x25_error("Unable to get transport record from parent memory.");
    sv->my_tpal_addr = static_cast<const char *>(prim_pro_argmem_access());
    if (sv->my_tpal_addr == NULL) tpal_intf_x25_error("Unable to get TPAL address from invocation argument.");
    trace_active = prim_sim_debug() && (prim_prg_odb_ltrace_active("tpal") || prim_prg_odb_ltrace_active("tpal_x25"));
    const Objid self = prim_id_self();
    sv->own_node_objid = prim_topo_parent(self);
    char model[128] = "";
    prim_ima_obj_attr_text_get(self, "process model", model, sizeof model);
    NmuPrT_Process_Record *own = nmu_pr_process_register(sv->own_node_objid, self, prim_pro_self(), model);
    nmu_pr_attr_set(own, "x25_app_name", NmuPrC_String, sv->my_tpal_addr, (const char *)NULL);
    prim_intrpt_port_register(0, sv->trans_rec_ptr->strm_index);
    TpalT_Intf_Stats st;
    tpal_intf_stats_register("X25", &st);
    TPAL_INTF_STATS_INTO_FIELDS(st, sv, tpal_x25_act_sess, X25);
    /* The nine doubles start at 0 with the zero-filled block. */

    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "protocol", NmuPrC_String, "x25", "node objid", NmuPrC_Objid,
                            sv->own_node_objid, (const char *)NULL);
    const int n = prim_prg_list_size(found);
    NmuPrT_Process_Record *x25 = n == 1 ? static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0)) : NULL;
    prim_prg_list_destroy(found);
    if (x25 == NULL) tpal_intf_x25_error("Error: either zero or several x25 processes in the local node.");
    Objid x25_mod = PRIMC_OBJID_INVALID;
    nmu_pr_attr_get(x25, "module objid", NmuPrC_Objid, &x25_mod);
    if (x25_mod == PRIMC_OBJID_INVALID) tpal_intf_x25_error("Unable to get Objid of x25 module.");
    char dte[TpalC_X25_Text_Size];
    if (!prim_ima_obj_attr_text_get(x25_mod, "X25 DTE Address", dte, sizeof dte))
        tpal_intf_x25_error("Unable to get IP address from object attributes.");
    const TpalT_X25_Map_Entry *own_entry = tpal_x25_addr_register(sv->my_tpal_addr, dte);
    sv->my_address = tpal_x25_text_copy(own_entry->x25_address);
    if (x25_tracing()) {
        char line[2 * TpalC_X25_Text_Size + 64];
        snprintf(line, sizeof line, "Tpal Address %s My DTE Address %s", sv->my_tpal_addr, sv->my_address);
        tpal_intf_x25_trace(line, NULL);
    }
    sv->cur_assigned_port = 0;
}

/* ---- wait: classification ---- */

void x25_classify_direct(Sv *sv, Tv *tv, Ici *ici) {
    if (prim_intrpt_type() != PRIMC_INTRPT_STRM) tpal_intf_x25_error("Unknown interrupt type for direct invocation.");
    tv->x25_ici = ici;
    tv->x25_pk = prim_pk_get(sv->trans_rec_ptr->strm_index);
    if (tv->x25_pk == NULL) {
        x25_arrival_destroy(tv);
        tpal_intf_x25_error("Unable to get packet from the stream.");
    }
    tv->session = tpal_intf_x25_sess_from_port(sv, ici);
    if (tv->session == NULL) {
        x25_arrival_destroy(tv);
        tpal_intf_x25_error("Received packet from X25 for nonexistent session.");
    }
    int primitive = 0;
    if (!prim_ici_attr_get(ici, "primitive", &primitive)) tpal_intf_x25_error("Unable to get X25 primitive from ICI.");
    switch (primitive) {
    case TpalC_X25_Call_Ind:
        tv->event = TpalC_Ev_Open_Ind;
        break;
    case TpalC_X25_Call_Conn:
        tv->event = TpalC_Ev_Open_Conf;
        break;
    case TpalC_X25_Clear_Ind:
        tv->event = TpalC_Ev_Close_Ind;
        break;
    case TpalC_X25_Data_Ind:
        tv->event = TpalC_Ev_Data_Ind;
        break;
    case TpalC_X25_Reset_Ind:
        tv->event = TpalC_X25_Ev_Reset;
        break;
    case TpalC_X25_Data_Conf_Ind:
        tv->event = TpalC_X25_Ev_Data_Ack;
        break;
    default:
        x25_arrival_destroy(tv);
        tpal_intf_x25_error("Unexpected primitive sent from X25.");
    }
}

/* The session a request names: only a live one opened with this ICI. */
TpalT_X25_Session *x25_session_of_request(const Sv *sv, Ici *ici) {
    TpalT_X25_Session *s = NULL;
    if (!prim_ici_attr_get(ici, TpalC_Req_Session_Id, &s)) tpal_intf_x25_error("Unable to get session ID from ICI.");
    return x25_session_index(sv, s) >= 0 && s->req_ici == ici ? s : NULL;
}

void x25_classify_indirect(Sv *sv, Tv *tv, Ici *ici) {
    const int type = prim_intrpt_type();
    if (type == PRIMC_INTRPT_STRM) {
        tv->event = TpalC_Ev_Data_Req;
        tv->session = x25_session_of_request(sv, ici);
        return;
    }
    if (type != PRIMC_INTRPT_REMOTE) tpal_intf_x25_error("Unknown interrupt type for indirect invocation.");
    switch (prim_intrpt_code()) {
    case TpalC_App_Open:
        tv->event = TpalC_Ev_Open_Req;
        return;
    case TpalC_App_Close:
    case TpalC_App_Abort:
        tv->event = prim_intrpt_code() == TpalC_App_Close ? TpalC_Ev_Close_Req : TpalC_Ev_Abort_Req;
        tv->session = x25_session_of_request(sv, ici);
        return;
    case TpalC_App_Serv_Reg:
        tv->event = TpalC_X25_Ev_Code4;
        return;
    default:
        tpal_intf_x25_error("Unknown request from Application.");
    }
}

void wait_exit(Sv *sv, Tv *tv) {
    *tv = Tv{TpalC_Ev_None, NULL, NULL, NULL};
    Ici *ici = prim_intrpt_ici();
    if (ici == NULL) tpal_intf_x25_error("Unable to get ICI accompanying interrupt.");
    int mode = -1;
    prim_pro_invoker(prim_pro_self(), &mode);
    if (mode == PRIMC_PRO_INVOKER_KERNEL)
        x25_classify_direct(sv, tv, ici);
    else
        x25_classify_indirect(sv, tv, ici);
}

bool is_ev(const Tv *tv, int ev) { return tv->event == ev; }
bool to_data_snd(const Sv *, const Tv *tv) { return is_ev(tv, TpalC_Ev_Data_Req); }
bool to_open(const Sv *, const Tv *tv) { return is_ev(tv, TpalC_Ev_Open_Req); }
bool to_data_rcv(const Sv *, const Tv *tv) { return is_ev(tv, TpalC_Ev_Data_Ind); }
bool to_ind(const Sv *, const Tv *tv) {
    return ((tv->event & 0x02) && tv->event != TpalC_Ev_Data_Ind) || tv->event == TpalC_Ev_Open_Conf;
}
bool to_req(const Sv *, const Tv *tv) {
    return (tv->event & 0x01) && tv->event != TpalC_Ev_Data_Req && tv->event != TpalC_Ev_Open_Req;
}
bool to_data_ack(const Sv *, const Tv *tv) { return is_ev(tv, TpalC_X25_Ev_Data_Ack); }
bool to_reset(const Sv *, const Tv *tv) { return is_ev(tv, TpalC_X25_Ev_Reset); }

/* ---- open ---- */

bool x25_port_held(const Sv *sv, int port) {
    const int n = prim_prg_list_size(sv->session_list);
    for (int i = 0; i < n; ++i)
        if (x25_session_at(sv, i)->local_port == port) return true;
    return false;
}

int x25_ephemeral_port(Sv *sv) {
    const int start = sv->cur_assigned_port;
    int port = TpalC_Port_Unspec;
    while (port == TpalC_Port_Unspec) {
        if (!x25_port_held(sv, sv->cur_assigned_port)) port = sv->cur_assigned_port;
        sv->cur_assigned_port = sv->cur_assigned_port >= TpalC_X25_Port_Last ? 0 : sv->cur_assigned_port + 1;
        if (port == TpalC_Port_Unspec && sv->cur_assigned_port == start)
            tpal_intf_x25_error("All ephemeral ports are bound; can't assign temporary port.");
    }
    return port;
}

void open_enter(Sv *sv, Tv *) {
    Ici *req = prim_intrpt_ici();
    const char *raddr = NULL;
    int rport = 0, lport = 0, flags = 0;
    if (!prim_ici_attr_get(req, TpalC_Req_Remote_Address, &raddr) ||
        !prim_ici_attr_get(req, TpalC_Req_Remote_Port, &rport) ||
        !prim_ici_attr_get(req, TpalC_Req_Local_Port, &lport) || !prim_ici_attr_get(req, TpalC_Req_Flags, &flags))
        tpal_intf_x25_error("Unable to read session information from OPEN command ICI.");
    const TpalT_X25_Map_Entry *peer = tpal_x25_addr_from_name(raddr);
    if (peer == NULL) tpal_intf_x25_error("Unable to get X25 address from Remote Address.");
    const bool active = flags & TpalC_Flag_Active, passive = flags & TpalC_Flag_Passive;
    if (active && passive) tpal_intf_x25_error("ACTIVE and PASSIVE session options are mutually exclusive.");
    if (!active && !passive) tpal_intf_x25_error("X25 sessions must be opened with ACTIVE or PASSIVE option.");
    if (passive && lport == TpalC_Port_Unspec) tpal_intf_x25_error("X25 Passive Sessions must have a local port.");
    /* A call request cannot be placed without the called DTE and application. */
    if (active && peer->x25_address == NULL)
        tpal_intf_x25_error("X25 active sessions need a remote host with an X25 address.");
    if (active && rport == TpalC_Port_Unspec) tpal_intf_x25_error("X25 active sessions must have a remote port.");
    if (active && lport == TpalC_Port_Unspec) lport = x25_ephemeral_port(sv);
    auto *s = static_cast<TpalT_X25_Session *>(
        tpal_intf_session_alloc(&session_defined, &session_pmh, "TPAL X25 session structure", sizeof(TpalT_X25_Session),
                                TpalC_X25_Sessions_Per_Block));
    if (s == NULL) tpal_intf_x25_error("Unable to allocate session structure.");
    const TpalT_App_Rec *app = static_cast<const TpalT_App_Rec *>(prim_pro_argmem_access());
    if (app == NULL) {
        prim_prg_mem_free(s);
        tpal_intf_x25_error("Unable to get application information for OPEN command.");
    }
    *s = TpalT_X25_Session{};
    s->req_ici = req;
    s->app_strm = app->strm_index;
    s->app_objid = app->module_objid;
    s->local_port = lport;
    s->send_queue = prim_prg_list_create();
    s->remote_address = tpal_x25_text_copy(peer->x25_address);
    s->remote_app_name = active ? x25_app_name(raddr, rport) : NULL;
    s->local_app_name = x25_app_name(sv->my_tpal_addr, lport);
    /* Listed first, so that whatever ends the run below leaves nothing. */
    prim_prg_list_insert(sv->session_list, s, PRGC_LISTPOS_TAIL);
    if (active) {
        x25_trace_ends(sv, s, "Session X25 Active: Local Address (%s) Remote Address (%s)",
                       "Local Application (%s) Remote Application (%s)");
        Ici *call = prim_ici_create(TpalC_X25_Connect_Ici_Format);
        if (call == NULL || !prim_ici_attr_set(call, "primitive", TpalC_X25_Call_Req) ||
            !prim_ici_attr_set(call, "calling addr", (void *)tpal_x25_text_copy(sv->my_address)) ||
            !prim_ici_attr_set(call, "called addr", (void *)tpal_x25_text_copy(s->remote_address)) ||
            !prim_ici_attr_set(call, "calling addr app", (void *)tpal_x25_text_copy(s->local_app_name)) ||
            !prim_ici_attr_set(call, "called addr app", (void *)tpal_x25_text_copy(s->remote_app_name)) ||
            !prim_ici_attr_set(call, "receipt confirmation", 1)) {
            tpal_x25_ici_destroy(call);
            tpal_intf_x25_error("Unable to create or initalize open request ICI.");
        }
        x25_zero_pk_send_with(sv, s, call);
        s->status = TpalC_X25_Calling;
    } else {
        if (x25_tracing()) {
            char line[TpalC_X25_Text_Size + 64];
            snprintf(line, sizeof line, "Session Passive: Local Application (%s)", s->local_app_name);
            tpal_intf_x25_trace(line, NULL);
        }
        s->status = TpalC_X25_Listening;
    }
    const int failed = tpal_intf_open_icis_set(req, (void *)sv->trans_rec_ptr, s, raddr, lport, 0, &s->ind_ici);
    if (failed & TpalC_Open_Req_Set_Failed) tpal_intf_x25_warn("Unable to set fields in request ICI.");
    if (failed & TpalC_Open_Req_Get_Failed) tpal_intf_x25_warn("Unable to get application ID from request ICI.");
    if (failed & TpalC_Open_Ind_Failed) tpal_intf_x25_error("Unable to set up indication ICI.");
}

/* ---- data ---- */

/* Sends queued packets while the session does not wait for a
 * confirmation. */
void x25_drain(const Sv *sv, TpalT_X25_Session *s) {
    while (s->status != TpalC_X25_Wait_Confirm && prim_prg_list_size(s->send_queue) > 0)
        tpal_intf_x25_send_data_pkt(sv, static_cast<Packet *>(prim_prg_list_remove(s->send_queue, PRGC_LISTPOS_HEAD)),
                                    s);
}

void data_snd_enter(Sv *sv, Tv *tv) {
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    if (pk == NULL) tpal_intf_x25_error("Unable to get data packet from stream. ");
    TpalT_X25_Session *s = tv->session;
    if (s == NULL) {
        prim_pk_destroy(pk);
        tpal_intf_x25_warn("Received data for unknown session; SEND request ignored.");
        return;
    }
    if (trace_active) tpal_intf_x25_trace("Data Packet received from application", NULL);
    sv->packet_sec_load = 1.0;
    sv->bit_sec_load = (double)prim_pk_total_size_get(pk) / 8.0;
    const TpalT_Intf_Stats st = x25_stats(sv);
    tpal_intf_send_stats_write(&st, pk);
    switch (s->status) {
    case TpalC_X25_Connected:
        tpal_intf_x25_send_data_pkt(sv, pk, s);
        break;
    case TpalC_X25_Wait_Confirm:
        tpal_intf_x25_trace("Packet is being queued: Waiting for Data Acknoeledgement", NULL);
        prim_prg_list_insert(s->send_queue, pk, PRGC_LISTPOS_TAIL);
        break;
    default:
        tpal_intf_x25_warn("Unexpected Data Packet in state data_snd.");
        prim_pk_destroy(pk);
    }
}

void data_rcv_enter(Sv *sv, Tv *tv) {
    TpalT_X25_Session *s = tv->session;
    Ici *before = prim_ici_install(s->ind_ici);
    if (trace_active) tpal_intf_x25_trace("Forwarding data from X25 to application.", NULL);
    Packet *app_pk = NULL;
    if (!prim_pk_fd_get(tv->x25_pk, 0, &app_pk) || app_pk == NULL) {
        tpal_intf_x25_warn("Unable to decapsulate incoming data.");
        app_pk = NULL;
    }
    if (app_pk != NULL) {
        sv->packet_sec_thru = 1.0;
        sv->bit_sec_thru = (double)prim_pk_total_size_get(app_pk) / 8.0;
        const double created = prim_pk_creation_time_get(tv->x25_pk);
        sv->ete_delay = prim_sim_time() - created;
        const TpalT_Intf_Stats st = x25_stats(sv);
        tpal_intf_recv_stats_write(&st, app_pk, created);
        prim_pk_send(app_pk, s->app_strm);
    }
    prim_ici_install(before);
    int confirm = 0, tag = 0, qbit = 0;
    if (!prim_ici_attr_get(tv->x25_ici, "confirmation request", &confirm) ||
        !prim_ici_attr_get(tv->x25_ici, "confirmation tag", &tag) ||
        !prim_ici_attr_get(tv->x25_ici, "qualifier bit", &qbit)) {
        x25_arrival_destroy(tv);
        tpal_intf_x25_error("Unable to get conformation request from ICI. ");
    }
    tpal_x25_ici_destroy(tv->x25_ici);
    tv->x25_ici = NULL;
    if (qbit) tpal_intf_x25_trace(" [Incoming packet has qualifier bit set] ", NULL);
    if (confirm) {
        Ici *ack = x25_ends_ici(sv, s, TpalC_X25_Data_Ici_Format, TpalC_X25_Data_Conf_Req);
        if (ack == NULL || !prim_ici_attr_set(ack, "confirmation tag", tag)) {
            tpal_x25_ici_destroy(ack);
            x25_arrival_destroy(tv);
            tpal_intf_x25_error("Unable to create or initialize Data Ack ICI");
        }
        x25_trace_ends(sv, s, "DATA_RCV_CONFIRM: Local Address == %s Remote Address == %s",
                       "DATA_RCV_CONFIRM: Local Application == %s Remote Application == %s");
        x25_zero_pk_send_with(sv, s, ack);
    }
    x25_arrival_destroy(tv);
}

void data_ack_enter(Sv *sv, Tv *tv) {
    x25_arrival_destroy(tv);
    tv->session->status = TpalC_X25_Connected;
    x25_drain(sv, tv->session);
}

void reset_enter(Sv *sv, Tv *tv) {
    x25_arrival_destroy(tv);
    if (tv->session->status == TpalC_X25_Wait_Confirm) tv->session->status = TpalC_X25_Connected;
    x25_drain(sv, tv->session);
}

/* ---- indications ---- */

void x25_incoming_call(Sv *sv, Tv *tv) {
    TpalT_X25_Session *s = tv->session;
    Ici *ici = tv->x25_ici;
    char *calling = NULL, *calling_app = NULL;
    if (!prim_ici_attr_get(ici, "calling addr", &calling) || !prim_ici_attr_get(ici, "calling addr app", &calling_app))
        tpal_intf_x25_warn("Unable to get remote address information from X25 ICI.");
    /* Copies a session no longer needs are freed before they are replaced. */
    if (s->remote_address != NULL) prim_prg_mem_free(s->remote_address);
    if (s->remote_app_name != NULL) prim_prg_mem_free(s->remote_app_name);
    s->remote_address = tpal_x25_text_copy(calling);
    s->remote_app_name = tpal_x25_text_copy(calling_app);
    int rport = TpalC_Port_Unspec;
    if (calling_app != NULL) {
        const char *dot = strrchr(calling_app, '.');
        rport = atoi(dot != NULL ? dot + 1 : calling_app);
    }
    const TpalT_X25_Map_Entry *peer = tpal_x25_addr_to_name(calling);
    if (peer == NULL) {
        tpal_intf_x25_warn("Unable to find TPAL name of remote host.");
    } else if (!prim_ici_attr_set(s->ind_ici, TpalC_Ind_Remote_Address, (void *)peer->tpal_addr) ||
               !prim_ici_attr_set(s->req_ici, TpalC_Req_Remote_Address, (void *)peer->tpal_addr)) {
        tpal_intf_x25_warn("Unable to set remote port in application ICI's.");
    }
    if (!prim_ici_attr_set(s->ind_ici, TpalC_Ind_Remote_Port, rport) ||
        !prim_ici_attr_set(s->req_ici, TpalC_Req_Remote_Port, rport))
        tpal_intf_x25_warn("Unable to set remote port in application ICI's.");
    s->status = TpalC_X25_Connected;
    if (!x25_app_notify(s, TpalC_App_Open_Ind))
        tpal_intf_x25_warn("Unable to schedule remote interrupt for OPEN indication or confirmation.");
    /* The call goes back accepted, with the texts it came with. */
    prim_pk_stamp(tv->x25_pk);
    if (!prim_ici_attr_set(ici, "primitive", TpalC_X25_Call_Accept) ||
        !prim_ici_attr_set(ici, "calling addr", (void *)calling) ||
        !prim_ici_attr_set(ici, "calling addr app", (void *)calling_app)) {
        x25_arrival_destroy(tv);
        tpal_intf_x25_error("Unable to set attributes in recycled ICI.");
    }
    Ici *before = prim_ici_install(ici);
    prim_pk_send(tv->x25_pk, sv->trans_rec_ptr->strm_index);
    prim_ici_install(before);
    tv->x25_pk = NULL;
    tv->x25_ici = NULL;
}

void ind_enter(Sv *sv, Tv *tv) {
    TpalT_X25_Session *s = tv->session;
    switch (tv->event) {
    case TpalC_Ev_Open_Conf:
        x25_arrival_destroy(tv);
        s->status = TpalC_X25_Connected;
        if (!x25_app_notify(s, TpalC_App_Open_Conf))
            tpal_intf_x25_warn("Unable to schedule remote interrupt for OPEN indication or confirmation.");
        break;
    case TpalC_Ev_Open_Ind:
        x25_incoming_call(sv, tv);
        break;
    case TpalC_Ev_Close_Ind:
    case TpalC_Ev_Abort_Ind:
        if (!x25_app_notify(s, tv->event == TpalC_Ev_Close_Ind ? TpalC_App_Close_Ind : TpalC_App_Abort_Ind))
            tpal_intf_x25_warn("Unable to schedule remote interrupt for CLOSE/ABORT indication.");
        /* Destroyed after the application has received it. */
        tpal_intf_ind_retire(s->ind_ici);
        tpal_intf_x25_sess_destroy(sv, s);
        tv->session = NULL;
        x25_arrival_destroy(tv);
        break;
    default:
        x25_arrival_destroy(tv);
        tpal_intf_x25_error("Unknown indication received from transport.");
    }
    prim_stat_write(sv->tpal_x25_act_sess, (double)prim_prg_list_size(sv->session_list));
}

/* ---- CLOSE and ABORT ---- */

void req_enter(Sv *sv, Tv *tv) {
    TpalT_X25_Session *s = tv->session;
    if (tv->event != TpalC_Ev_Close_Req && tv->event != TpalC_Ev_Abort_Req) {
        tpal_intf_x25_warn("Unknown request received.");
        return;
    }
    /* A session that has ended is no longer there to clear. */
    if (s == NULL) return;
    Ici *clear = x25_ends_ici(sv, s, TpalC_X25_Reset_Ici_Format, TpalC_X25_Clear_Req);
    if (clear == NULL || !prim_ici_attr_set(clear, "originator", 0) ||
        !prim_ici_attr_set(clear, "reason", TpalC_X25_Clear_Reason)) {
        tpal_x25_ici_destroy(clear);
        tpal_intf_x25_error("Unable to set attributes in diconnect reuqest.");
    }
    x25_trace_ends(sv, s, "REQ_CLOSE: Local Address == %s Remote Address == %s",
                   "REQ_CLOSE: Local Application == %s Remote Application == %s");
    x25_zero_pk_send_with(sv, s, clear);
    tpal_intf_x25_trace("Forwarding CLOSE request to X25.", NULL);
    s->status = TpalC_X25_Clearing;
}

/* ---- diagnostics and release ---- */

void x25_diag(Sv *sv) {
    printf("====================\n TPAL X25 interface\n====================\n");
    printf("TPAL address: (%s)\n", sv->my_tpal_addr ? sv->my_tpal_addr : "");
    printf("\nTotal bits sent: %d\nTotal packets sent: %d\n", (int)sv->bit_load, (int)sv->packet_load);
    printf("Total bits received: %d\nTotal packets received: %d\n", (int)sv->bit_thru, (int)sv->packet_thru);
    printf("\nActive Sessions:\n");
    const int n = sv->session_list != NULL ? prim_prg_list_size(sv->session_list) : 0;
    for (int i = 0; i < n; ++i) {
        const TpalT_X25_Session *s = x25_session_at(sv, i);
        if (s == NULL) {
            printf("*** NIL session record ***\n");
            continue;
        }
        if (s->remote_address != NULL || s->remote_app_name != NULL)
            printf("Application (%d) through stream %d; Remote Address %s; Remote App %s: \n", (int)s->app_objid,
                   s->app_strm, x25_nil(s->remote_address), x25_nil(s->remote_app_name));
        else
            printf("Application (%d) through stream %d; Remote Address VMC_NIL; Remote App VMC_NIL: \n",
                   (int)s->app_objid, s->app_strm);
        printf("                                    Local Application %s\n", s->local_app_name);
        printf("%s\n", std::string(94, '_').c_str());
    }
}

/* The end of the run: every session with what it owns and its "tpal_ind",
 * and the own address copy. */
void x25_release(Sv *sv) {
    if (sv->session_list != NULL) {
        while (prim_prg_list_size(sv->session_list) > 0) {
            TpalT_X25_Session *s = x25_session_at(sv, 0);
            if (s->ind_ici != NULL) prim_ici_destroy(s->ind_ici);
            tpal_intf_x25_sess_destroy(sv, s);
        }
        prim_prg_list_destroy(sv->session_list);
        sv->session_list = NULL;
    }
    if (sv->my_address != NULL) prim_prg_mem_free(sv->my_address);
    sv->my_address = NULL;
}

using Tr = SimT_Fsm_Transition<Sv, Tv>;
enum { S_Init, S_Wait, S_Open, S_Data_Rcv, S_Ind, S_Data_Snd, S_Req, S_Data_Ack, S_Reset };
constexpr Tr init_tr[] = {{nullptr, nullptr, S_Wait}};
constexpr Tr wait_tr[] = {
    {to_data_snd, nullptr, S_Data_Snd}, {to_open, nullptr, S_Open}, {to_data_rcv, nullptr, S_Data_Rcv},
    {to_ind, nullptr, S_Ind},           {to_req, nullptr, S_Req},   {to_data_ack, nullptr, S_Data_Ack},
    {to_reset, nullptr, S_Reset},
};
constexpr Tr back_tr[] = {{nullptr, nullptr, S_Wait}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {S_Init, "init", SimC_Fsm_Forced, init_enter, nullptr, init_tr},
    {S_Wait, "wait", SimC_Fsm_Unforced, nullptr, wait_exit, wait_tr},
    {S_Open, "open", SimC_Fsm_Forced, open_enter, nullptr, back_tr},
    {S_Data_Rcv, "data_rcv", SimC_Fsm_Forced, data_rcv_enter, nullptr, back_tr},
    {S_Ind, "ind", SimC_Fsm_Forced, ind_enter, nullptr, back_tr},
    {S_Data_Snd, "data_snd", SimC_Fsm_Forced, data_snd_enter, nullptr, back_tr},
    {S_Req, "req", SimC_Fsm_Forced, req_enter, nullptr, back_tr},
    {S_Data_Ack, "data_ack", SimC_Fsm_Forced, data_ack_enter, nullptr, back_tr},
    {S_Reset, "reset", SimC_Fsm_Forced, reset_enter, nullptr, back_tr},
};
#define X25_SV(f) SIM_FSM_SVAR(Sv, f)
constexpr SimT_Fsm_Svar svars[] = {
    X25_SV(trans_rec_ptr),   X25_SV(session_list),    X25_SV(cur_assigned_port), X25_SV(my_address),
    X25_SV(my_tpal_addr),    X25_SV(own_node_objid),  X25_SV(packet_load),       X25_SV(bit_load),
    X25_SV(packet_sec_load), X25_SV(bit_sec_load),    X25_SV(packet_thru),       X25_SV(bit_thru),
    X25_SV(packet_sec_thru), X25_SV(bit_sec_thru),    X25_SV(ete_delay),         X25_SV(tpal_x25_act_sess),
    X25_SV(X25_pksec_load),  X25_SV(X25_bitsec_load), X25_SV(X25_pksec_thru),    X25_SV(X25_bitsec_thru),
    X25_SV(X25_pkt_load),    X25_SV(X25_bit_load),    X25_SV(X25_pkt_thru),      X25_SV(X25_bit_thru),
    X25_SV(X25_ete_delay),
};
#undef X25_SV
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = S_Init,
                                          .diag = x25_diag,
                                          .release = x25_release,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(tpal_intf_x25_v2, model)
