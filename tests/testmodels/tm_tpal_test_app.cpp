// tm_tpal_test_app.cpp: tpal_test_app, a scripted application on a module
// wired to its node's TPAL module both ways.
//
// Module attributes:
// - "script": a compound, one row per command, run at the row's "time"
//   (rows of equal time in row order). A row's "action" is one of
//     "register": a "tpal_serv_reg" with "protocol", "service", "port"
//       (-1), "popularity" (1.0), "server type" (0), forced code 4;
//     "open": a new session with a new "tpal_req", forced code 1:
//       "protocol", "host", "service", "remote port" (-1), "local port"
//       (-1), "flags" (1, ACTIVE), "session type" (2 when "flags" has
//       PASSIVE, else 1), "application type" (-1), "type of service" (0),
//       "rsvp" (toggle: "RSVP Parameters" is a GnaT_Rsvp_Params whose
//       outbound Tspec is {"rsvp out rate", "rsvp out size"} and inbound
//       Tspec {"rsvp in rate", "rsvp in size"}, none for a rate of -1, the
//       default, and whose profile names are the comma-separated ones of
//       "rsvp profiles", none by default), "re-listen" (toggle: after
//       each OPEN indication of this session the row is run again, one
//       zero-delay step later, so a passive session listens anew);
//       "close on command 5" (toggle: the session requests CLOSE, code 2
//       scheduled at the current time, on the first whole packet with
//       "command" 5 it receives);
//       "echo" (toggle: on every whole packet the session receives it
//       sends a new "gna" packet of the same size with "command" 0);
//       "host": absent means the constant "Unspecified TPAL Host"; a text
//       equal to one of the four host constants is that constant, by
//       pointer, unless the toggle "host copy" is set (then a private copy
//       of the text goes); any other text, "" included, goes as it is;
//       "service": absent or "" means none;
//     "send": "count" (1) "gna" packets of "size" octets (bulk size) with
//       the field "command" ("command", 0), each sent on the stream to TPAL
//       with the session's "tpal_req" installed, its "flags" carrying
//       URGENT (4) when the toggle "urgent" is set; with a "segment size"
//       (octets, 0 none) a packet larger than it is cut by a segmentation
//       buffer (kind 0) into segments of that size, the last shorter, each
//       with field 0 ("service type") set to the row's "service type" (0)
//       and sent in order;
//     "close", "abort": the session's "tpal_req" installed, a remote
//       interrupt with code 2 or 3 to TPAL, scheduled at the current time
//       or, with the toggle "forced", forced.
//   "session" (0) names the session of send, close and abort: sessions are
//   numbered from 0 in the order they were opened (re-listens included).
// - "server record" (toggle): in its first invocation the module registers
//   a process record with "Protocol" = "server" (and no "protocol"), as a
//   server node's client/server manager does; TPAL still sorts the module
//   as an application.
// - "destroy indication ICI on close" (toggle): the "tpal_ind" of a CLOSE
//   (66) or ABORT (130) indication is destroyed during that interrupt.
//   Otherwise the module never destroys a "tpal_ind".
//
// The TPAL module is found through the process registry ("protocol" =
// "tpal" in the node) at the first command, since TPAL registers after the
// begin-simulation invocation. Journal lines, <m> "<node>.<module>":
//   "<m> open <s>: tid <set|null> sid <set|null> raddr <text|null> const
//     <yes|no> rport <p> lport <l> aal <a>": the write-backs of an OPEN
//     (const: "Remote Address" is one of the four constants by pointer);
//   "<m> ind <code> at <t>: <ind>": a remote interrupt (an indication);
//   "<m> packet at <t>: bits <n> command <c> created <t>: <ind>": a
//     delivered packet (then destroyed);
//   <ind>: "session <s|none> app <s|none> sess type <i> app type <i> raddr
//     <text|null> rport <p> flags <f>" from its "tpal_ind" ("no ici"
//     without one): session is the session whose "Session ID" write-back
//     equals "Session ID", app the session whose record is "Application ID"
//     (every "tpal_req" carries its session's record there).
// The "tpal_req" ICIs and RSVP parameters are the module's until the run ends.
#include <cstdio>
#include <cstring>
#include <string>

#include "gna_support.h"
#include "nmu_pr.h"
#include "rsvp_mem_support.h"
#include "sim_fsm.h"
#include "tm_hooks.h"
#include "tm_script_app.h"
#include "tm_tpal_test_app.h"
#include "tpal_support.h"

namespace {

enum { TmC_App_Register, TmC_App_Open, TmC_App_Send, TmC_App_Close, TmC_App_Abort };

struct TmT_App_Row {
    int action;
    double time;
    char protocol[32];
    char service[64];
    char host[128];
    const char *host_ptr;    /* a constant, or host */
    const char *service_ptr; /* service, or NULL */
    int port, remote_port, local_port, flags, sess_type, app_type, tos, server_type;
    double popularity;
    int rsvp, re_listen;
    double rsvp_out_rate, rsvp_out_size, rsvp_in_rate, rsvp_in_size;
    char rsvp_profiles[256]; /* comma-separated names */
    int count, size, gna_command, urgent, forced, session;
    int segment_size, service_type, close_on_command;
    int echo;
};

using TmT_App_Session = TmT_Tpal_App_Session;

struct TmT_App_Sv {
    int fsm_position;
    char name[72]; /* <node>.<module> */
    Objid tpal;
    int tpal_strm; /* output stream to TPAL, -1 when none */
    int row_count;
    TmT_App_Row *rows;   /* owned */
    PrgT_List *sessions; /* owned, with its TmT_App_Session */
    int destroy_close_ind;
};

using Sv = TmT_App_Sv;
using Tv = SimT_Fsm_No_Temps;

[[noreturn]] void app_error(const Sv *sv, const std::string &line) {
    tm_script::error("scripted TPAL application (tpal_test_app)", sv->name, line);
}

void journal(const Sv *sv, const std::string &line) { tm_script::journal(sv->name, line); }

std::string num(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

/* ---- the script ---- */

/* The four host constants, by pointer. */
struct TmT_App_Hosts {
    const char *ptr[4];
};
TmT_App_Hosts app_host_constants() {
    return {{TpalC_Host_Random, TpalC_Host_Random_Local, TpalC_Host_Random_Remote, TpalC_Host_Unspec}};
}

bool app_is_host_constant(const char *p) {
    for (const char *c : app_host_constants().ptr)
        if (p == c) return true;
    return false;
}

void app_row_read(Sv *sv, Objid row_obj, int i, TmT_App_Row *row) {
    char action[32] = "";
    const std::string where = "row " + std::to_string(i) + " of \"script\": ";
    if (!prim_ima_obj_attr_get(row_obj, "time", &row->time)) app_error(sv, where + "no \"time\".");
    prim_ima_obj_attr_text_get(row_obj, "action", action, sizeof action);
    static const char *const actions[] = {"register", "open", "send", "close", "abort"};
    row->action = -1;
    for (int k = 0; k < 5; ++k)
        if (std::strcmp(action, actions[k]) == 0) row->action = k;
    if (row->action < 0) app_error(sv, where + "unknown \"action\" \"" + action + "\".");
    prim_ima_obj_attr_text_get(row_obj, "protocol", row->protocol, sizeof row->protocol);
    row->service_ptr =
        prim_ima_obj_attr_text_get(row_obj, "service", row->service, sizeof row->service) && row->service[0] != '\0'
            ? row->service
            : NULL;
    row->host_ptr = TpalC_Host_Unspec;
    if (prim_ima_obj_attr_text_get(row_obj, "host", row->host, sizeof row->host)) {
        int copy = 0;
        prim_ima_obj_attr_get(row_obj, "host copy", &copy);
        row->host_ptr = row->host;
        for (const char *c : app_host_constants().ptr)
            if (!copy && std::strcmp(row->host, c) == 0) row->host_ptr = c;
    }
    row->port = row->remote_port = row->local_port = TpalC_Port_Unspec;
    row->flags = TpalC_Flag_Active;
    row->app_type = -1;
    row->popularity = 1.0;
    row->count = 1;
    static const struct {
        const char *attr;
        int TmT_App_Row::*field;
    } ints[] = {{"port", &TmT_App_Row::port},
                {"server type", &TmT_App_Row::server_type},
                {"remote port", &TmT_App_Row::remote_port},
                {"local port", &TmT_App_Row::local_port},
                {"flags", &TmT_App_Row::flags},
                {"application type", &TmT_App_Row::app_type},
                {"type of service", &TmT_App_Row::tos},
                {"re-listen", &TmT_App_Row::re_listen},
                {"count", &TmT_App_Row::count},
                {"size", &TmT_App_Row::size},
                {"command", &TmT_App_Row::gna_command},
                {"urgent", &TmT_App_Row::urgent},
                {"forced", &TmT_App_Row::forced},
                {"session", &TmT_App_Row::session},
                {"segment size", &TmT_App_Row::segment_size},
                {"service type", &TmT_App_Row::service_type},
                {"close on command 5", &TmT_App_Row::close_on_command},
                {"echo", &TmT_App_Row::echo}};
    for (const auto &f : ints) prim_ima_obj_attr_get(row_obj, f.attr, &(row->*f.field));
    prim_ima_obj_attr_get(row_obj, "popularity", &row->popularity);
    row->sess_type = (row->flags & TpalC_Flag_Passive) ? TpalC_Sess_Type_Passive : TpalC_Sess_Type_Active;
    prim_ima_obj_attr_get(row_obj, "session type", &row->sess_type);
    prim_ima_obj_attr_get(row_obj, "rsvp", &row->rsvp);
    row->rsvp_out_rate = row->rsvp_out_size = row->rsvp_in_rate = row->rsvp_in_size = -1.0;
    prim_ima_obj_attr_get(row_obj, "rsvp out rate", &row->rsvp_out_rate);
    prim_ima_obj_attr_get(row_obj, "rsvp out size", &row->rsvp_out_size);
    prim_ima_obj_attr_get(row_obj, "rsvp in rate", &row->rsvp_in_rate);
    prim_ima_obj_attr_get(row_obj, "rsvp in size", &row->rsvp_in_size);
    prim_ima_obj_attr_text_get(row_obj, "rsvp profiles", row->rsvp_profiles, sizeof row->rsvp_profiles);
    if ((row->action == TmC_App_Register || row->action == TmC_App_Open) && row->protocol[0] == '\0')
        app_error(sv, where + "no \"protocol\".");
}

/* Finds the node's TPAL module through the process registry, once. */
void app_tpal_find(Sv *sv) {
    if (sv->tpal != PRIMC_OBJID_INVALID) return;
    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, prim_topo_parent(prim_id_self()),
                            "protocol", NmuPrC_String, "tpal", (const char *)NULL);
    NmuPrT_Process_Record *rec =
        prim_prg_list_size(found) > 0 ? static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0)) : NULL;
    prim_prg_list_destroy(found);
    Objid tpal = PRIMC_OBJID_INVALID;
    if (rec == NULL || !nmu_pr_attr_get(rec, "module id", NmuPrC_Objid, &tpal))
        app_error(sv, "no TPAL module is registered in this node.");
    sv->tpal = tpal;
    sv->tpal_strm = tm_tpal_out_strm(prim_id_self(), tpal);
}

/* ---- sessions ---- */

TmT_App_Session *app_session(const Sv *sv, int index) {
    if (index < 0 || index >= prim_prg_list_size(sv->sessions)) return NULL;
    return static_cast<TmT_App_Session *>(prim_prg_list_access(sv->sessions, index));
}

/* The index of the session whose OPEN got that "Session ID", or -1. */
int app_session_by_id(const Sv *sv, const void *sid) {
    int n = prim_prg_list_size(sv->sessions);
    for (int i = 0; sid != NULL && i < n; ++i) {
        void *written = NULL;
        prim_ici_attr_get(app_session(sv, i)->req, TpalC_Req_Session_Id, &written);
        if (written == sid) return i;
    }
    return -1;
}

int app_session_by_record(const Sv *sv, const void *rec) {
    int n = prim_prg_list_size(sv->sessions);
    for (int i = 0; rec != NULL && i < n; ++i)
        if (app_session(sv, i) == rec) return i;
    return -1;
}

std::string app_index_text(int index) { return index < 0 ? "none" : std::to_string(index); }

std::string app_ind_text(const Sv *sv, Ici *ind) {
    if (ind == NULL) return "no ici";
    void *sid = NULL, *app_id = NULL;
    const char *raddr = NULL;
    int sess_type = -99, app_type = -99, rport = -99, flags = -99;
    prim_ici_attr_get(ind, TpalC_Ind_Session_Id, &sid);
    prim_ici_attr_get(ind, TpalC_Ind_Application_Id, &app_id);
    prim_ici_attr_get(ind, TpalC_Ind_Sess_Type, &sess_type);
    prim_ici_attr_get(ind, TpalC_Ind_Application_Type, &app_type);
    prim_ici_attr_get(ind, TpalC_Ind_Remote_Address, &raddr);
    prim_ici_attr_get(ind, TpalC_Ind_Remote_Port, &rport);
    prim_ici_attr_get(ind, TpalC_Ind_Flags, &flags);
    return "session " + app_index_text(app_session_by_id(sv, sid)) + " app " +
           app_index_text(app_session_by_record(sv, app_id)) + " sess type " + std::to_string(sess_type) +
           " app type " + std::to_string(app_type) + " raddr " + (raddr ? raddr : "null") + " rport " +
           std::to_string(rport) + " flags " + std::to_string(flags);
}

void app_register(Sv *sv, const TmT_App_Row *row) {
    Ici *ici = prim_ici_create(TpalC_Serv_Reg_Ici_Format);
    prim_ici_attr_set(ici, TpalC_Reg_Protocol, (void *)row->protocol);
    prim_ici_attr_set(ici, TpalC_Reg_Service_Name, (void *)row->service_ptr);
    prim_ici_attr_set(ici, TpalC_Reg_Port, row->port);
    prim_ici_attr_set(ici, TpalC_Reg_Popularity, row->popularity);
    prim_ici_attr_set(ici, TpalC_Reg_Server_Type, row->server_type);
    Ici *before = prim_ici_install(ici);
    prim_intrpt_force_remote(TpalC_App_Serv_Reg, sv->tpal);
    prim_ici_install(before);
    prim_ici_destroy(ici);
}

/* A new Tspec {rate, size}, or NULL for a rate of -1. */
RsvpT_Tspec *app_rsvp_tspec_create(double rate, double size) {
    if (rate == -1.0) return NULL;
    auto *t = static_cast<RsvpT_Tspec *>(prim_prg_mem_alloc(sizeof(RsvpT_Tspec)));
    t->bucket_rate = rate;
    t->bucket_size = size;
    return t;
}

/* The row's "RSVP Parameters": new, with new Tspecs, list and names. */
GnaT_Rsvp_Params *app_rsvp_params_create(const TmT_App_Row *row) {
    auto *p = static_cast<GnaT_Rsvp_Params *>(prim_prg_mem_alloc(sizeof(GnaT_Rsvp_Params)));
    p->outbound_flow_specification = app_rsvp_tspec_create(row->rsvp_out_rate, row->rsvp_out_size);
    p->inbound_flow_specification = app_rsvp_tspec_create(row->rsvp_in_rate, row->rsvp_in_size);
    p->profile_name_list = prim_prg_list_create();
    const std::string all = row->rsvp_profiles;
    size_t from = 0;
    while (from < all.size()) {
        size_t comma = all.find(',', from);
        if (comma == std::string::npos) comma = all.size();
        const std::string name = all.substr(from, comma - from);
        char *copy = static_cast<char *>(prim_prg_mem_alloc(name.size() + 1));
        std::memcpy(copy, name.c_str(), name.size() + 1);
        prim_prg_list_insert(p->profile_name_list, copy, PRGC_LISTPOS_TAIL);
        from = comma + 1;
    }
    return p;
}

void app_rsvp_params_free(GnaT_Rsvp_Params *p) {
    if (p->outbound_flow_specification != NULL) prim_prg_mem_free(p->outbound_flow_specification);
    if (p->inbound_flow_specification != NULL) prim_prg_mem_free(p->inbound_flow_specification);
    prim_prg_list_free(p->profile_name_list);
    prim_prg_list_destroy(p->profile_name_list);
    prim_prg_mem_free(p);
}

void app_open(Sv *sv, int row_index) {
    const TmT_App_Row *row = &sv->rows[row_index];
    TmT_App_Session *s = static_cast<TmT_App_Session *>(prim_prg_mem_alloc(sizeof(TmT_App_Session)));
    s->index = prim_prg_list_size(sv->sessions);
    s->row = row_index;
    s->req = prim_ici_create(TpalC_Req_Ici_Format);
    prim_prg_list_insert(sv->sessions, s, PRGC_LISTPOS_TAIL);
    Ici *req = s->req;
    prim_ici_attr_set(req, TpalC_Req_Protocol, (void *)row->protocol);
    prim_ici_attr_set(req, TpalC_Req_Remote_Address, (void *)row->host_ptr);
    prim_ici_attr_set(req, TpalC_Req_Service, (void *)row->service_ptr);
    prim_ici_attr_set(req, TpalC_Req_Remote_Port, row->remote_port);
    prim_ici_attr_set(req, TpalC_Req_Local_Port, row->local_port);
    prim_ici_attr_set(req, TpalC_Req_Flags, row->flags);
    prim_ici_attr_set(req, TpalC_Req_Sess_Type, row->sess_type);
    prim_ici_attr_set(req, TpalC_Req_Application_Id, (void *)s);
    prim_ici_attr_set(req, TpalC_Req_Application_Type, row->app_type);
    prim_ici_attr_set(req, TpalC_Req_Type_Of_Service, row->tos);
    if (row->rsvp) {
        s->rsvp_params = app_rsvp_params_create(row);
        prim_ici_attr_set(req, TpalC_Req_Rsvp_Parameters, (void *)s->rsvp_params);
    }
    Ici *before = prim_ici_install(req);
    prim_intrpt_force_remote(TpalC_App_Open, sv->tpal);
    prim_ici_install(before);
    void *tid = NULL, *sid = NULL;
    const char *raddr = NULL;
    int rport = -99, lport = -99, aal = -99;
    prim_ici_attr_get(req, TpalC_Req_Transport_Id, &tid);
    prim_ici_attr_get(req, TpalC_Req_Session_Id, &sid);
    prim_ici_attr_get(req, TpalC_Req_Remote_Address, &raddr);
    prim_ici_attr_get(req, TpalC_Req_Remote_Port, &rport);
    prim_ici_attr_get(req, TpalC_Req_Local_Port, &lport);
    prim_ici_attr_get(req, TpalC_Req_Aal_Type, &aal);
    journal(sv, "open " + std::to_string(s->index) + ": tid " + (tid ? "set" : "null") + " sid " +
                    (sid ? "set" : "null") + " raddr " + (raddr ? raddr : "null") + " const " +
                    (app_is_host_constant(raddr) ? "yes" : "no") + " rport " + std::to_string(rport) + " lport " +
                    std::to_string(lport) + " aal " + std::to_string(aal));
}

TmT_App_Session *app_row_session(const Sv *sv, const TmT_App_Row *row, int row_index) {
    TmT_App_Session *s = app_session(sv, row->session);
    if (s == NULL)
        app_error(sv, "row " + std::to_string(row_index) + " of \"script\": no session " +
                          std::to_string(row->session) + ".");
    return s;
}

/* Sends pk on the stream to TPAL, whole or, when it is larger than the
 * row's segment size, in segments of that size. */
void app_pk_send(const Sv *sv, const TmT_App_Row *row, Packet *pk) {
    const Pk_Size seg_bits = (Pk_Size)row->segment_size * 8;
    if (seg_bits <= 0 || prim_pk_total_size_get(pk) <= seg_bits) {
        prim_pk_send(pk, sv->tpal_strm);
        return;
    }
    Sarhandle buf = prim_sar_buf_create(0, 1);
    prim_sar_segbuf_pk_insert(buf, pk, 0);
    while (prim_sar_buf_size(buf) > 0) {
        Packet *seg = prim_sar_srcbuf_seg_remove(buf, seg_bits);
        prim_pk_fd_set(seg, 0, PRIMC_FD_TYPE_INTEGER, row->service_type, 0);
        prim_pk_send(seg, sv->tpal_strm);
    }
    prim_sar_buf_destroy(buf);
}

void app_send(Sv *sv, const TmT_App_Row *row, int row_index) {
    TmT_App_Session *s = app_row_session(sv, row, row_index);
    if (sv->tpal_strm < 0) app_error(sv, "no stream leads to the TPAL module.");
    int flags = 0;
    prim_ici_attr_get(s->req, TpalC_Req_Flags, &flags);
    flags = row->urgent ? (flags | TpalC_Flag_Urgent) : (flags & ~TpalC_Flag_Urgent);
    prim_ici_attr_set(s->req, TpalC_Req_Flags, flags);
    Ici *before = prim_ici_install(s->req);
    for (int k = 0; k < row->count; ++k) {
        Packet *pk = prim_pk_create_fmt(GnaC_Pk_Format);
        prim_pk_nfd_set(pk, GnaC_Fd_Command, row->gna_command);
        prim_pk_bulk_size_set(pk, (Pk_Size)row->size * 8);
        app_pk_send(sv, row, pk);
    }
    prim_ici_install(before);
}

/* The CLOSE (code 2) or ABORT (3) of session s. */
void app_session_close(const Sv *sv, TmT_App_Session *s, int code, int forced) {
    Ici *before = prim_ici_install(s->req);
    if (forced)
        prim_intrpt_force_remote(code, sv->tpal);
    else
        prim_intrpt_schedule_remote(prim_sim_time(), code, sv->tpal);
    prim_ici_install(before);
}

void app_close(Sv *sv, const TmT_App_Row *row, int row_index) {
    TmT_App_Session *s = app_row_session(sv, row, row_index);
    app_session_close(sv, s, row->action == TmC_App_Close ? TpalC_App_Close : TpalC_App_Abort, row->forced);
}

/* ---- the process ---- */

void init_enter(Sv *sv, Tv *) {
    const Objid self = prim_id_self();
    tm_script::module_name(sv->name, sizeof sv->name);
    sv->tpal = PRIMC_OBJID_INVALID;
    sv->tpal_strm = -1;
    sv->sessions = prim_prg_list_create();
    prim_ima_obj_attr_get(self, "destroy indication ICI on close", &sv->destroy_close_ind);
    int server_record = 0;
    prim_ima_obj_attr_get(self, "server record", &server_record);
    if (server_record) {
        NmuPrT_Process_Record *rec =
            nmu_pr_process_register(prim_topo_parent(self), self, prim_pro_self(), "tpal_test_app");
        nmu_pr_attr_set(rec, "Protocol", NmuPrC_String, "server", (const char *)NULL);
    }
    tm_script::rows_read(sv, app_row_read);
}

void command_enter(Sv *sv, Tv *) {
    const int i = prim_intrpt_code();
    const TmT_App_Row *row = &sv->rows[i];
    app_tpal_find(sv);
    switch (row->action) {
    case TmC_App_Register:
        app_register(sv, row);
        break;
    case TmC_App_Open:
        app_open(sv, i);
        break;
    case TmC_App_Send:
        app_send(sv, row, i);
        break;
    default:
        app_close(sv, row, i);
        break;
    }
}

void indication_enter(Sv *sv, Tv *) {
    const int code = prim_intrpt_code();
    Ici *ind = prim_intrpt_ici();
    journal(sv, "ind " + std::to_string(code) + " at " + num(prim_sim_time()) + ": " + app_ind_text(sv, ind));
    if (ind == NULL) return;
    if (code == TpalC_App_Open_Ind) {
        void *sid = NULL;
        prim_ici_attr_get(ind, TpalC_Ind_Session_Id, &sid);
        TmT_App_Session *s = app_session(sv, app_session_by_id(sv, sid));
        if (s != NULL && sv->rows[s->row].re_listen && !s->relisten_done) {
            s->relisten_done = 1;
            prim_intrpt_schedule_self(prim_sim_time(), s->row);
        }
    }
    if (sv->destroy_close_ind && (code == TpalC_App_Close_Ind || code == TpalC_App_Abort_Ind)) prim_ici_destroy(ind);
}

/* The echo of a whole packet (borrowed) on a session with "echo": a new
 * "gna" packet of its size, command 0. */
void app_echo(const Sv *sv, Packet *pk) {
    void *sid = NULL;
    if (prim_sar_pk_is_segment(pk) || prim_intrpt_ici() == NULL ||
        !prim_ici_attr_get(prim_intrpt_ici(), TpalC_Ind_Session_Id, &sid))
        return;
    const TmT_App_Session *s = app_session(sv, app_session_by_id(sv, sid));
    if (s == NULL || !sv->rows[s->row].echo) return;
    Packet *echo = prim_pk_create_fmt(GnaC_Pk_Format);
    prim_pk_nfd_set(echo, GnaC_Fd_Command, 0);
    prim_pk_bulk_size_set(echo, prim_pk_total_size_get(pk) - prim_pk_total_size_get(echo));
    Ici *before = prim_ici_install(s->req);
    prim_pk_send(echo, sv->tpal_strm);
    prim_ici_install(before);
}

void packet_enter(Sv *sv, Tv *) {
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    if (pk == NULL) return;
    int command = -99;  // also for an unformatted packet
    if (prim_pk_nfd_is_set(pk, GnaC_Fd_Command)) prim_pk_nfd_get(pk, GnaC_Fd_Command, &command);
    journal(sv, "packet at " + num(prim_sim_time()) + ": bits " +
                    std::to_string((long long)prim_pk_total_size_get(pk)) + " command " + std::to_string(command) +
                    " created " + num(prim_pk_creation_time_get(pk)) + ": " + app_ind_text(sv, prim_intrpt_ici()));
    /* The session that closes on its first whole packet of command 5. */
    void *sid = NULL;
    if (command == GnaC_Command_Close_Confirm && !prim_sar_pk_is_segment(pk) && prim_intrpt_ici() != NULL &&
        prim_ici_attr_get(prim_intrpt_ici(), TpalC_Ind_Session_Id, &sid)) {
        TmT_App_Session *s = app_session(sv, app_session_by_id(sv, sid));
        if (s != NULL && sv->rows[s->row].close_on_command && !s->closed_on_command) {
            s->closed_on_command = 1;
            app_session_close(sv, s, TpalC_App_Close, 0);
        }
    }
    app_echo(sv, pk);
    prim_pk_destroy(pk);
}

/* Frees the sessions (their "tpal_req" ICIs and RSVP parameters) and the
 * script: termination and end of run alike. */
void app_release(Sv *sv) {
    if (sv->sessions != NULL) {
        while (prim_prg_list_size(sv->sessions) > 0) {
            TmT_App_Session *s = static_cast<TmT_App_Session *>(prim_prg_list_remove(sv->sessions, PRGC_LISTPOS_HEAD));
            prim_ici_destroy(s->req);
            if (s->rsvp_params != NULL) app_rsvp_params_free(s->rsvp_params);
            prim_prg_mem_free(s);
        }
        prim_prg_list_destroy(sv->sessions);
        sv->sessions = NULL;
    }
    if (sv->rows != NULL) prim_prg_mem_free(sv->rows);
    sv->rows = NULL;
}

using States = tm_script::States<Sv, init_enter, command_enter, indication_enter, packet_enter>;
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(Sv, tpal), SIM_FSM_SVAR(Sv, sessions)};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = States::states,
                                          .initial_state = 0,
                                          .terminate = app_release,
                                          .release = app_release,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

int tm_tpal_out_strm(Objid from, Objid to) {
    int n = prim_topo_assoc_count(from, PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_STRM);
    for (int i = 0; i < n; ++i) {
        Objid strm = prim_topo_assoc(from, PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_STRM, i);
        int index = -1;
        if (prim_topo_assoc(strm, PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_STRM_END_MODULE, 0) == to &&
            prim_ima_obj_attr_get(strm, "src stream", &index))
            return index;
    }
    return -1;
}

SIM_FSM_MODEL_EXPORT(tpal_test_app, model)
