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

/* The states after the skeleton's. */
enum { S_Data_Ack = TpalC_St_Own, S_Reset };

#define TpalC_X25_Ev_Code4 0x100
#define TpalC_X25_Ev_Data_Ack 0x400
#define TpalC_X25_Ev_Reset 0x800

#define TpalC_X25_Port_Last 2000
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

/* The interface's named variables of its own. */
#define X25_FIELDS(F)                                       \
    F(char *, my_address) /* own copy of the DTE address */ \
    F(Objid, own_node_objid)

struct TpalT_X25_Sv {
    int fsm_position;
    SIM_FSM_DECLARE_FIELDS(X25_FIELDS)
    TpalT_Intf_Base base;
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

TPAL_INTF_WAIT_CONDITIONS(Sv, Tv);

/* ---- messages ---- */

void x25_session_release(void *session);

constexpr TpalT_Intf_Desc x25_desc = {
    TPAL_INTF_NAMES("X25", "X25", "TPAL X25 interface process (tpal_intf_x25_v2)"),
    TPAL_INTF_SESSIONS(TpalT_X25_Session, "TPAL X25 session structure", x25_session_release), .trace_label = "tpal_x25",
    .serv_reg_event = TpalC_X25_Ev_Code4, .rules = TpalC_Intf_Fatal_Unknowns | TpalC_Intf_Stale_Requests_Stand};

[[noreturn]] void tpal_intf_x25_error(const char *msg) { tpal_intf_error(&x25_desc, msg); }
void tpal_intf_x25_warn(const char *msg) { tpal_intf_warn(&x25_desc, msg); }

/* The interface's traces, and every one when the debugger traces all. */
bool x25_tracing(const Sv *sv) { return sv->base.trace_active || (prim_sim_debug() && prim_prg_odb_trace_active()); }

void tpal_intf_x25_trace(const Sv *sv, const char *line1, const char *line2) {
    if (x25_tracing(sv)) prim_prg_odb_print_major(line1, line2, (const char *)NULL);
}

const char *x25_nil(const char *text) { return text != NULL ? text : "VMC_NIL"; }

/* Two trace lines of the pattern "<head> Address == %s Remote Address ==
 * %s" and "<head2> Application == %s Remote Application == %s". */
void x25_trace_ends(const Sv *sv, const TpalT_X25_Session *s, const char *first, const char *second) {
    if (!x25_tracing(sv)) return;
    char l1[2 * TpalC_X25_Text_Size + 96], l2[2 * TpalC_X25_Text_Size + 96];
    snprintf(l1, sizeof l1, first, x25_nil(sv->my_address), x25_nil(s->remote_address));
    snprintf(l2, sizeof l2, second, x25_nil(s->local_app_name), x25_nil(s->remote_app_name));
    tpal_intf_x25_trace(sv, l1, l2);
}

/* ---- the function block ---- */

TpalT_X25_Session *x25_session_at(const Sv *sv, int i) {
    return static_cast<TpalT_X25_Session *>(tpal_intf_session_at(&sv->base, i));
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
    if (x25_tracing(sv)) {
        char line[2 * TpalC_X25_Text_Size + 96];
        snprintf(line, sizeof line, "Local Application Name (%s) Remote Application Name (%s)", x25_nil(local),
                 x25_nil(remote));
        tpal_intf_x25_trace(sv, "Tpal X25 Intf: Session from port", line);
    }
    const int n = prim_prg_list_size(sv->base.session_list);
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
    prim_pk_send(pk, sv->base.trans_rec_ptr->strm_index);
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
        tpal_intf_x25_trace(sv, "Outgoing Packet has confirmation bit set.", NULL);
        s->status = TpalC_X25_Wait_Confirm;
    }
    if (s->packets_sent % TpalC_X25_Qualifier_Every == 0) {
        if (!prim_ici_attr_set(ici, "qualifier bit", 1))
            tpal_intf_x25_error("Unable to set qualifier bit in outgoing packet.");
        tpal_intf_x25_trace(sv, " [Qualifier bit set in outgoing packet] ", NULL);
    }
    Packet *carrier = tpal_intf_pk_wrap(pk);
    if (carrier == NULL) {
        tpal_x25_ici_destroy(ici);
        tpal_intf_x25_error("Unable to create encapsulating packet for outgoing data.");
    }
    Ici *before = prim_ici_install(ici);
    prim_pk_send(carrier, sv->base.trans_rec_ptr->strm_index);
    prim_ici_install(before);
}

/* A session out of the list with what it owns but its "tpal_ind". */
void x25_session_free(TpalT_X25_Session *s) {
    if (s->send_queue != NULL) {
        while (prim_prg_list_size(s->send_queue) > 0)
            prim_pk_destroy(static_cast<Packet *>(prim_prg_list_remove(s->send_queue, PRGC_LISTPOS_HEAD)));
        prim_prg_list_destroy(s->send_queue);
    }
    for (char *text : {s->remote_address, s->remote_app_name, s->local_app_name})
        if (text != NULL) prim_prg_mem_free(text);
    prim_prg_mem_free(s);
}

void tpal_intf_x25_sess_destroy(Sv *sv, TpalT_X25_Session *s) {
    tpal_intf_session_remove(&sv->base, s);
    x25_session_free(s);
}

/* A session still listed at the end of the run, with its "tpal_ind". */
void x25_session_release(void *session) {
    TpalT_X25_Session *s = static_cast<TpalT_X25_Session *>(session);
    if (s->ind_ici != NULL) prim_ici_destroy(s->ind_ici);
    x25_session_free(s);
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
    return tpal_intf_remote_schedule(s->ind_ici, code, s->app_objid);
}

/* "<tpal address>.<port>", a private copy. */
char *x25_app_name(const char *tpal_addr, int port) {
    char name[TpalC_X25_Text_Size + 16];
    snprintf(name, sizeof name, "%s.%d", tpal_addr ? tpal_addr : "", port);
    return tpal_x25_text_copy(name);
}

/* ---- init ---- */

void init_enter(Sv *sv, Tv *) {
    tpal_intf_begin(&sv->base, &x25_desc);
    tpal_intf_trans_rec_get(&sv->base);
    tpal_intf_tpal_addr_get(&sv->base);
    tpal_intf_trace_eval(&sv->base);
    const Objid self = prim_id_self();
    sv->own_node_objid = prim_topo_parent(self);
    char model[128] = "";
    prim_ima_obj_attr_text_get(self, "process model", model, sizeof model);
    NmuPrT_Process_Record *own = nmu_pr_process_register(sv->own_node_objid, self, prim_pro_self(), model);
    nmu_pr_attr_set(own, "x25_app_name", NmuPrC_String, sv->base.tpal_addr, (const char *)NULL);
    tpal_intf_attach(&sv->base);
    /* The counts start at 0 with the zero-filled block. */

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
    const TpalT_X25_Map_Entry *own_entry = tpal_x25_addr_register(sv->base.tpal_addr, dte);
    sv->my_address = tpal_x25_text_copy(own_entry->x25_address);
    if (x25_tracing(sv)) {
        char line[2 * TpalC_X25_Text_Size + 64];
        snprintf(line, sizeof line, "Tpal Address %s My DTE Address %s", sv->base.tpal_addr, sv->my_address);
        tpal_intf_x25_trace(sv, line, NULL);
    }
    sv->base.cur_assigned_port = 0;
}

/* ---- wait: classification ---- */

void x25_classify_direct(Sv *sv, Tv *tv, Ici *ici) {
    if (prim_intrpt_type() != PRIMC_INTRPT_STRM) tpal_intf_x25_error("Unknown interrupt type for direct invocation.");
    tv->x25_ici = ici;
    tv->x25_pk = prim_pk_get(sv->base.trans_rec_ptr->strm_index);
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
    static constexpr TpalT_Intf_Row<int> events[] = {
        {TpalC_X25_Call_Ind, TpalC_Ev_Open_Ind},   {TpalC_X25_Call_Conn, TpalC_Ev_Open_Conf},
        {TpalC_X25_Clear_Ind, TpalC_Ev_Close_Ind}, {TpalC_X25_Data_Ind, TpalC_Ev_Data_Ind},
        {TpalC_X25_Reset_Ind, TpalC_X25_Ev_Reset}, {TpalC_X25_Data_Conf_Ind, TpalC_X25_Ev_Data_Ack}};
    tv->event = tpal_intf_lookup(events, primitive, (int)TpalC_Ev_None);
    if (tv->event == TpalC_Ev_None) {
        x25_arrival_destroy(tv);
        tpal_intf_x25_error("Unexpected primitive sent from X25.");
    }
}

void x25_classify_indirect(Sv *sv, Tv *tv, Ici *ici) {
    TpalT_Intf_Request r;
    if (tpal_intf_request_classify(&sv->base, ici, &r) != TpalC_Intf_Request_Taken)
        tpal_intf_x25_error("Unknown request from Application.");
    tv->event = r.event;
    tv->session = static_cast<TpalT_X25_Session *>(r.session);
}

void wait_exit(Sv *sv, Tv *tv) {
    *tv = Tv{TpalC_Ev_None, NULL, NULL, NULL};
    Ici *ici = tpal_intf_ici_get(&sv->base);
    if (tpal_intf_direct())
        x25_classify_direct(sv, tv, ici);
    else
        x25_classify_indirect(sv, tv, ici);
}

bool to_data_ack(const Sv *, const Tv *tv) { return tv->event == TpalC_X25_Ev_Data_Ack; }
bool to_reset(const Sv *, const Tv *tv) { return tv->event == TpalC_X25_Ev_Reset; }

/* ---- open ---- */

bool x25_port_held(const Sv *sv, int port) {
    const int n = tpal_intf_session_count(&sv->base);
    for (int i = 0; i < n; ++i)
        if (x25_session_at(sv, i)->local_port == port) return true;
    return false;
}

int x25_ephemeral_port(Sv *sv) {
    const int start = sv->base.cur_assigned_port;
    int port = TpalC_Port_Unspec;
    while (port == TpalC_Port_Unspec) {
        if (!x25_port_held(sv, sv->base.cur_assigned_port)) port = sv->base.cur_assigned_port;
        sv->base.cur_assigned_port =
            sv->base.cur_assigned_port >= TpalC_X25_Port_Last ? 0 : sv->base.cur_assigned_port + 1;
        if (port == TpalC_Port_Unspec && sv->base.cur_assigned_port == start)
            tpal_intf_x25_error("All ephemeral ports are bound; can't assign temporary port.");
    }
    return port;
}

void open_enter(Sv *sv, Tv *) {
    Ici *req = prim_intrpt_ici();
    const TpalT_Intf_Open o = tpal_intf_open_read(&sv->base, req, false);
    const char *raddr = o.raddr;
    int rport = o.rport, lport = o.lport;
    const TpalT_X25_Map_Entry *peer = tpal_x25_addr_from_name(raddr);
    if (peer == NULL) tpal_intf_x25_error("Unable to get X25 address from Remote Address.");
    const bool active = tpal_intf_open_active(&sv->base, o.flags, true), passive = !active;
    if (passive && lport == TpalC_Port_Unspec) tpal_intf_x25_error("X25 Passive Sessions must have a local port.");
    /* A call request cannot be placed without the called DTE and application. */
    if (active && peer->x25_address == NULL)
        tpal_intf_x25_error("X25 active sessions need a remote host with an X25 address.");
    if (active && rport == TpalC_Port_Unspec) tpal_intf_x25_error("X25 active sessions must have a remote port.");
    if (active && lport == TpalC_Port_Unspec) lport = x25_ephemeral_port(sv);
    const TpalT_App_Rec *app = NULL;
    auto *s = static_cast<TpalT_X25_Session *>(tpal_intf_open_session_new(&sv->base, &app));
    s->req_ici = req;
    s->app_strm = app->strm_index;
    s->app_objid = app->module_objid;
    s->local_port = lport;
    s->send_queue = prim_prg_list_create();
    s->remote_address = tpal_x25_text_copy(peer->x25_address);
    s->remote_app_name = active ? x25_app_name(raddr, rport) : NULL;
    s->local_app_name = x25_app_name(sv->base.tpal_addr, lport);
    /* Listed first, so that whatever ends the run below leaves nothing. */
    prim_prg_list_insert(sv->base.session_list, s, PRGC_LISTPOS_TAIL);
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
        if (x25_tracing(sv)) {
            char line[TpalC_X25_Text_Size + 64];
            snprintf(line, sizeof line, "Session Passive: Local Application (%s)", s->local_app_name);
            tpal_intf_x25_trace(sv, line, NULL);
        }
        s->status = TpalC_X25_Listening;
    }
    tpal_intf_open_icis_write(&sv->base, req, s, raddr, lport, 0, &s->ind_ici);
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
    if (sv->base.trace_active) tpal_intf_x25_trace(sv, "Data Packet received from application", NULL);
    tpal_intf_sent(&sv->base, pk);
    switch (s->status) {
    case TpalC_X25_Connected:
        tpal_intf_x25_send_data_pkt(sv, pk, s);
        break;
    case TpalC_X25_Wait_Confirm:
        tpal_intf_x25_trace(sv, "Packet is being queued: Waiting for Data Acknoeledgement", NULL);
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
    if (sv->base.trace_active) tpal_intf_x25_trace(sv, "Forwarding data from X25 to application.", NULL);
    Packet *app_pk = NULL;
    if (!prim_pk_fd_get(tv->x25_pk, 0, &app_pk) || app_pk == NULL) {
        tpal_intf_x25_warn("Unable to decapsulate incoming data.");
        app_pk = NULL;
    }
    if (app_pk != NULL) {
        tpal_intf_delivered(&sv->base, app_pk, prim_pk_creation_time_get(tv->x25_pk));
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
    if (qbit) tpal_intf_x25_trace(sv, " [Incoming packet has qualifier bit set] ", NULL);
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
    prim_pk_send(tv->x25_pk, sv->base.trans_rec_ptr->strm_index);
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
    prim_stat_write(sv->base.stats.stat[TpalC_Stat_Sessions], (double)tpal_intf_session_count(&sv->base));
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
    tpal_intf_x25_trace(sv, "Forwarding CLOSE request to X25.", NULL);
    s->status = TpalC_X25_Clearing;
}

/* ---- diagnostics and release ---- */

void x25_session_print(const void *session) {
    const TpalT_X25_Session *s = static_cast<const TpalT_X25_Session *>(session);
    if (s->remote_address != NULL || s->remote_app_name != NULL)
        printf("Application (%d) through stream %d; Remote Address %s; Remote App %s: \n", (int)s->app_objid,
               s->app_strm, x25_nil(s->remote_address), x25_nil(s->remote_app_name));
    else
        printf("Application (%d) through stream %d; Remote Address VMC_NIL; Remote App VMC_NIL: \n", (int)s->app_objid,
               s->app_strm);
    printf("                                    Local Application %s\n", s->local_app_name);
    printf("%s\n", std::string(94, '_').c_str());
}

void x25_diag(Sv *sv) {
    const TpalT_Intf_Base *b = &sv->base;
    tpal_intf_diag_banner(b);
    printf("TPAL address: (%s)\n", b->tpal_addr ? b->tpal_addr : "");
    tpal_intf_diag_totals("bits", (int)b->bit_load, (int)b->packet_load, (int)b->bit_thru, (int)b->packet_thru);
    printf("\nActive Sessions:\n");
    tpal_intf_diag_sessions(b, x25_session_print);
}

/* The end of the run: every session with what it owns and its "tpal_ind",
 * and the own address copy. */
void x25_release(Sv *sv) {
    tpal_intf_release(&sv->base);
    if (sv->my_address != NULL) prim_prg_mem_free(sv->my_address);
    sv->my_address = NULL;
}

constexpr SimT_Fsm_Transition<Sv, Tv> own_wait_tr[] = {{to_data_ack, nullptr, S_Data_Ack},
                                                       {to_reset, nullptr, S_Reset}};
constexpr auto wait_tr = tpal_intf_wait_transitions(tpal_intf_skeleton_wait_tr, own_wait_tr);
constexpr auto states = tpal_intf_states<Sv, Tv>({SimC_Fsm_Forced, init_enter, nullptr, wait_exit, wait_tr, open_enter,
                                                  data_rcv_enter, ind_enter, data_snd_enter, req_enter},
                                                 tpal_intf_own_state<Sv, Tv>(S_Data_Ack, "data_ack", data_ack_enter),
                                                 tpal_intf_own_state<Sv, Tv>(S_Reset, "reset", reset_enter));
constexpr auto own_svars = SIM_FSM_FIELD_SVARS(Sv, X25_FIELDS);
constexpr SimT_Fsm_Svar base_svars[] = {
    TPAL_INTF_SVAR(trans_rec_ptr, trans_rec_ptr), TPAL_INTF_SVAR(session_list, session_list),
    TPAL_INTF_SVAR(cur_assigned_port, cur_assigned_port), TPAL_INTF_SVAR(my_tpal_addr, tpal_addr)};
constexpr SimT_Fsm_Svar count_svars[] = {TPAL_INTF_COUNT_SVARS(packet_load, bit_load, packet_sec_load, bit_sec_load,
                                                               packet_thru, bit_thru, packet_sec_thru, bit_sec_thru,
                                                               ete_delay)};
constexpr SimT_Fsm_Svar stat_svars[] = {TPAL_INTF_STAT_SVARS(tpal_x25_act_sess, X25)};
constexpr SimT_Fsm_Svar_Group svar_groups[] = TPAL_INTF_SVAR_GROUPS(Sv, own_svars, base_svars, count_svars, stat_svars);
constexpr auto model = tpal_intf_model<Sv, Tv>(states, svar_groups, x25_diag, x25_release);

}  // namespace

SIM_FSM_MODEL_EXPORT(tpal_intf_x25_v2, model)
