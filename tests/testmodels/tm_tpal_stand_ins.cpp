// tm_tpal_stand_ins.cpp: stand-ins around the TPAL dispatcher tpal_v3.
//
// - Recording interfaces under the six interface model names of the
//   transport table (one implementation). The first invocation writes
//   "<model> start: key <k> strm <i> module <name> subnet <id> rsvp <0|1>
//   sessions <n> thru <p>/<b> load <p>/<b> addr <text>" (the parent memory,
//   a TpalT_Trans_Rec, and the argument, the TPAL address); every later one
//   "<model> invoke: mode <m> type <t> code <c> src <name> fmt <f> tid
//   <self|null|other> sid <set|null> raddr <text|null> rport <p> aal <a>
//   app <name>/<strm>|none mem <set|none> rsvp <int|none> flags <f> params
//   <out rate|none|null>" (params: the outbound bucket rate of "RSVP
//   Parameters", none without an outbound Tspec). The packet of
//   a stream interrupt is taken and destroyed ("<model> packet: bits <n>").
//   An OPEN (remote code 1 with a "tpal_req") is answered with "Transport
//   ID" = the record and "Session ID" = the process's block, or "Session
//   ID" null when the TPAL module's attribute "intf null session" is set.
//   Only the five entry points of each model are visible.
// - tpal_test_transport: registers, in its first invocation, "protocol" =
//   its module attribute "protocol" (twice with "register twice"; with
//   "Local Port" also that pointer attribute at an int of that value), and
//   writes "<module> got: type <t> code <c> bits <n>" for every interrupt
//   after the first but its own script's (a packet is destroyed). Its
//   compound attribute "script" sends TPAL, one row per send at the row's
//   "time": "action" "interrupt" (a remote interrupt with "code") or
//   "packet" (a packet of "bits" on its stream to TPAL), with a new ICI of
//   "format" "tpal_test_transport_ind" (the stand-in's own, one integer
//   "flags" taken from the row's "flags") or "tpal_rsvp_ind"; scheduled at
//   the current time, or forced with the toggle "forced". The ICI of a
//   forced send is destroyed right after it, the others through the
//   end-of-run release (a scheduled interrupt delivers its ICI later); a
//   "tpal_rsvp_ind" passes to the RSVP interface that takes it.
// - tpal_test_rsvp: registers, in its first invocation, "protocol" "rsvp",
//   "module id" and "RSVP Status" at its own int (module attribute "RSVP
//   Status", default 1). Every later remote interrupt with an "rsvp_req" (a
//   downcall) is journaled, <m> "<node>.<module>", as "<m> downcall <code>
//   at <t>: session <addr>/<port>/<protocol> sender <addr>/<port> flow
//   <rate>/<size> incoming <rate>/<size> descr <rate>/<size> senders
//   <addr>/<port>,... style <s> profile <set|none>" (a record it lacks
//   reads "none", an empty sender list "-"), and its ICI destroyed with
//   every record it carries.
#include <cstdio>
#include <cstring>
#include <string>

#include "ip_addr_v4.h"
#include "nmu_pr.h"
#include "rsvp_appl_intf.h"
#include "sim_fsm.h"
#include "sim_library.h"
#include "tm_hooks.h"
#include "tm_script_app.h"
#include "tm_tpal_test_app.h"
#include "tpal_intf_rsvp.h"
#include "tpal_support.h"

namespace {

std::string tm_tpal_name(Objid obj) {
    char name[128] = "?";
    if (obj == PRIMC_OBJID_INVALID) return "none";
    prim_ima_obj_attr_text_get(obj, "name", name, sizeof name);
    return name;
}

std::string tm_tpal_num(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Reads attr of ici (borrowed) into *out when the ICI's format has it;
// otherwise *out keeps its value.
template <class T>
void tm_tpal_attr_read(Ici *ici, const char *attr, T *out) {
    if (prim_ici_attr_exists(ici, attr)) prim_ici_attr_get(ici, attr, out);
}

struct TmT_Tpal_Intf_Sv {
    int fsm_position;
    char model[32];
};

void intf_start(TmT_Tpal_Intf_Sv *sv, const char *model) {
    std::snprintf(sv->model, sizeof sv->model, "%s", model);
    const TpalT_Trans_Rec *rec = static_cast<const TpalT_Trans_Rec *>(prim_pro_parmem_access());
    const char *addr = static_cast<const char *>(prim_pro_argmem_access());
    std::string line = std::string(model) + " start: ";
    if (rec == nullptr) {
        line += "no record";
    } else {
        line += std::string("key ") + rec->protocol + " strm " + std::to_string(rec->strm_index) + " module " +
                tm_tpal_name(rec->module_objid) + " subnet " + std::to_string((int)rec->subnet_objid) + " rsvp " +
                std::to_string(prim_pro_valid(rec->rsvp_prohandle)) + " sessions " +
                std::to_string(*rec->num_sessions_ptr) + " thru " + tm_tpal_num(*rec->packet_thru_ptr) + "/" +
                tm_tpal_num(*rec->bit_thru_ptr) + " load " + tm_tpal_num(*rec->packet_load_ptr) + "/" +
                tm_tpal_num(*rec->bit_load_ptr);
    }
    line += std::string(" addr ") + (addr ? addr : "null");
    tm_journal().push_back(line);
}

void intf_invoke(TmT_Tpal_Intf_Sv *sv) {
    const TpalT_Trans_Rec *rec = static_cast<const TpalT_Trans_Rec *>(prim_pro_parmem_access());
    int mode = -1;
    prim_pro_invoker(prim_pro_self(), &mode);
    const int type = prim_intrpt_type();
    const int code = type == PRIMC_INTRPT_STRM ? -1 : prim_intrpt_code();
    Ici *ici = prim_intrpt_ici();
    char fmt[64] = "none";
    if (ici) prim_ici_format(ici, fmt);
    void *tid = nullptr, *sid = nullptr;
    const char *raddr = nullptr;
    const GnaT_Rsvp_Params *params = nullptr;
    int rport = -99, aal = -99, flags = -99;
    if (ici) {
        // Requests, indications and other ICIs alike: each attribute only
        // where the format has it.
        tm_tpal_attr_read(ici, TpalC_Req_Flags, &flags);
        tm_tpal_attr_read(ici, TpalC_Req_Rsvp_Parameters, &params);
        tm_tpal_attr_read(ici, TpalC_Req_Transport_Id, &tid);
        tm_tpal_attr_read(ici, TpalC_Req_Session_Id, &sid);
        tm_tpal_attr_read(ici, TpalC_Req_Remote_Address, &raddr);
        tm_tpal_attr_read(ici, TpalC_Req_Remote_Port, &rport);
        tm_tpal_attr_read(ici, TpalC_Req_Aal_Type, &aal);
    }
    if (ici && type == PRIMC_INTRPT_REMOTE && code == TpalC_App_Open && std::strcmp(fmt, TpalC_Req_Ici_Format) == 0) {
        int null_session = 0;
        prim_ima_obj_attr_get(prim_id_self(), "intf null session", &null_session);
        prim_ici_attr_set(ici, TpalC_Req_Transport_Id, (void *)rec);
        prim_ici_attr_set(ici, TpalC_Req_Session_Id, null_session ? nullptr : (void *)sv);
    }
    const TpalT_App_Rec *app = static_cast<const TpalT_App_Rec *>(prim_pro_argmem_access());
    const TpalT_Mod_Mem *mem = static_cast<const TpalT_Mod_Mem *>(prim_pro_modmem_access());
    std::string line =
        std::string(sv->model) + " invoke: mode " + std::to_string(mode) + " type " + std::to_string(type) + " code " +
        std::to_string(code) + " src " + tm_tpal_name(prim_intrpt_source()) + " fmt " + fmt + " tid " +
        (tid == nullptr ? "null"
         : tid == rec   ? "self"
                        : "other") +
        " sid " + (sid ? "set" : "null") + " raddr " + (raddr ? raddr : "null") + " rport " + std::to_string(rport) +
        " aal " + std::to_string(aal) + " app " +
        (app ? tm_tpal_name(app->module_objid) + "/" + std::to_string(app->strm_index) : "none") + " mem " +
        (mem ? "set" : "none") + " rsvp " +
        (mem && mem->rsvp_status_ptr ? std::to_string(*mem->rsvp_status_ptr) : "none") + " flags " +
        std::to_string(flags) + " params " +
        (params == nullptr ? std::string("null")
         : params->outbound_flow_specification == nullptr
             ? std::string("none")
             : tm_tpal_num(static_cast<const RsvpT_Tspec *>(params->outbound_flow_specification)->bucket_rate));
    tm_journal().push_back(line);
    if (type == PRIMC_INTRPT_STRM) {
        Packet *pk = prim_pk_get(prim_intrpt_strm());
        tm_journal().push_back(std::string(sv->model) + " packet: bits " +
                               std::to_string(pk ? (long long)prim_pk_total_size_get(pk) : -1));
        if (pk) prim_pk_destroy(pk);
    }
}

template <const char *Model>
void intf_start_enter(TmT_Tpal_Intf_Sv *sv, SimT_Fsm_No_Temps *) {
    intf_start(sv, Model);
}
void intf_wait_exit(TmT_Tpal_Intf_Sv *sv, SimT_Fsm_No_Temps *) { intf_invoke(sv); }

using IntfTr = SimT_Fsm_Transition<TmT_Tpal_Intf_Sv, SimT_Fsm_No_Temps>;
constexpr IntfTr intf_start_tr[] = {{nullptr, nullptr, 1}};
constexpr IntfTr intf_wait_tr[] = {{nullptr, nullptr, 1}};

#define TM_TPAL_INTF(model_name)                                                                                       \
    constexpr char model_name##_text[] = #model_name;                                                                  \
    constexpr SimT_Fsm_State<TmT_Tpal_Intf_Sv, SimT_Fsm_No_Temps> model_name##_states[] = {                            \
        {0, "start", SimC_Fsm_Forced, intf_start_enter<model_name##_text>, nullptr, intf_start_tr},                    \
        {1, "wait", SimC_Fsm_Unforced, nullptr, intf_wait_exit, intf_wait_tr},                                         \
    };                                                                                                                 \
    constexpr SimT_Fsm_Model<TmT_Tpal_Intf_Sv, SimT_Fsm_No_Temps> model_name##_model = {.states = model_name##_states, \
                                                                                        .initial_state = 0};

TM_TPAL_INTF(tpal_intf_tcp_v3)
TM_TPAL_INTF(tpal_intf_udp_v3)
TM_TPAL_INTF(tpal_intf_aal5_v2)
TM_TPAL_INTF(tpal_intf_x25_v2)
TM_TPAL_INTF(tpal_intf_fr_v2)
TM_TPAL_INTF(tpal_intf_ncp_v2)

/* ---- tpal_test_transport ---- */

constexpr char TmC_Tpal_Transport_Ici_Format[] = "tpal_test_transport_ind";

/* What a script row of tpal_test_transport sends TPAL. */
struct TmT_Transport_Row {
    double time;
    int packet; /* 1: a packet on its stream, 0: a remote interrupt */
    int code, forced, flags;
    Pk_Size bits;
    char format[32];
};

struct TmT_Tpal_Transport_Sv {
    int fsm_position;
    int local_port;
    Objid tpal;
    int row_count;
    TmT_Transport_Row *rows; /* owned */
    PrgT_List *icis;         /* owned: ICIs of scheduled sends, until the run ends */
};

[[noreturn]] void transport_error(const std::string &line) {
    const std::string who =
        "Error in TPAL transport stand-in (tpal_test_transport), module " + tm_tpal_name(prim_id_self()) + ":";
    prim_sim_end(who.c_str(), line.c_str(), NULL, NULL);
}

void transport_row_read(Objid row_obj, int i, TmT_Transport_Row *row) {
    const std::string where = "row " + std::to_string(i) + " of \"script\": ";
    char action[32] = "";
    if (!prim_ima_obj_attr_get(row_obj, "time", &row->time)) transport_error(where + "no \"time\".");
    prim_ima_obj_attr_text_get(row_obj, "action", action, sizeof action);
    if (std::strcmp(action, "interrupt") != 0 && std::strcmp(action, "packet") != 0)
        transport_error(where + "unknown \"action\" \"" + action + "\".");
    row->packet = std::strcmp(action, "packet") == 0;
    std::snprintf(row->format, sizeof row->format, "%s", TmC_Tpal_Transport_Ici_Format);
    prim_ima_obj_attr_text_get(row_obj, "format", row->format, sizeof row->format);
    if (std::strcmp(row->format, TmC_Tpal_Transport_Ici_Format) != 0 &&
        std::strcmp(row->format, TpalC_Rsvp_Ind_Ici_Format) != 0)
        transport_error(where + "unknown \"format\" \"" + row->format + "\".");
    int bits = 0;
    prim_ima_obj_attr_get(row_obj, "code", &row->code);
    prim_ima_obj_attr_get(row_obj, "forced", &row->forced);
    prim_ima_obj_attr_get(row_obj, "flags", &row->flags);
    prim_ima_obj_attr_get(row_obj, "bits", &bits);
    row->bits = bits;
}

/* The output stream to TPAL, the module registered "protocol" = "tpal". */
int transport_tpal_strm(Objid self, Objid *tpal) {
    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, prim_topo_parent(self), "protocol",
                            NmuPrC_String, "tpal", (const char *)NULL);
    *tpal = PRIMC_OBJID_INVALID;
    if (prim_prg_list_size(found) > 0)
        nmu_pr_attr_get(static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0)), "module id", NmuPrC_Objid,
                        tpal);
    prim_prg_list_destroy(found);
    if (*tpal == PRIMC_OBJID_INVALID) transport_error("no TPAL module is registered in this node.");
    return tm_tpal_out_strm(self, *tpal);
}

void transport_send(TmT_Tpal_Transport_Sv *sv, const TmT_Transport_Row *row) {
    Objid tpal = PRIMC_OBJID_INVALID;
    const int strm = transport_tpal_strm(prim_id_self(), &tpal);
    Ici *ici = prim_ici_create(row->format);
    if (std::strcmp(row->format, TmC_Tpal_Transport_Ici_Format) == 0) prim_ici_attr_set(ici, "flags", row->flags);
    Ici *before = prim_ici_install(ici);
    if (row->packet) {
        if (strm < 0) transport_error("no stream leads to the TPAL module.");
        Packet *pk = prim_pk_create(row->bits);
        if (row->forced)
            prim_pk_send_forced(pk, strm);
        else
            prim_pk_send(pk, strm);
    } else if (row->forced) {
        prim_intrpt_force_remote(row->code, tpal);
    } else {
        prim_intrpt_schedule_remote(prim_sim_time(), row->code, tpal);
    }
    prim_ici_install(before);
    if (std::strcmp(row->format, TpalC_Rsvp_Ind_Ici_Format) == 0) return;
    if (row->forced)
        prim_ici_destroy(ici);
    else
        prim_prg_list_insert(sv->icis, ici, PRGC_LISTPOS_TAIL);
}

void transport_init_enter(TmT_Tpal_Transport_Sv *sv, SimT_Fsm_No_Temps *) {
    Objid self = prim_id_self();
    char protocol[64] = "";
    prim_ima_obj_attr_text_get(self, "protocol", protocol, sizeof protocol);
    int twice = 0, has_port = 0;
    prim_ima_obj_attr_get(self, "register twice", &twice);
    has_port = prim_ima_obj_attr_get(self, "Local Port", &sv->local_port);
    for (int k = 0; k < (twice ? 2 : 1); ++k) {
        NmuPrT_Process_Record *rec =
            nmu_pr_process_register(prim_topo_parent(self), self, prim_pro_self(), "tpal_test_transport");
        if (protocol[0]) nmu_pr_attr_set(rec, "protocol", NmuPrC_String, protocol, (const char *)NULL);
        if (has_port) nmu_pr_attr_set(rec, "Local Port", NmuPrC_Pointer, (void *)&sv->local_port, (const char *)NULL);
    }
    sv->icis = prim_prg_list_create();
    int compound = PRIMC_OBJID_INVALID;
    prim_ima_obj_attr_get(self, "script", &compound);
    sv->row_count = compound == PRIMC_OBJID_INVALID ? 0 : prim_topo_child_count(compound, PRIMC_OBJTYPE_COMPOUND_ROW);
    if (sv->row_count < 0) sv->row_count = 0;
    sv->rows =
        static_cast<TmT_Transport_Row *>(prim_prg_mem_alloc(sizeof(TmT_Transport_Row) * (size_t)(sv->row_count + 1)));
    for (int i = 0; i < sv->row_count; ++i) {
        sv->rows[i] = TmT_Transport_Row{};
        transport_row_read(prim_topo_child(compound, PRIMC_OBJTYPE_COMPOUND_ROW, i), i, &sv->rows[i]);
        prim_intrpt_schedule_self(sv->rows[i].time, i);
    }
}

void transport_idle_exit(TmT_Tpal_Transport_Sv *sv, SimT_Fsm_No_Temps *) {
    const int type = prim_intrpt_type();
    if (type == PRIMC_INTRPT_SELF && prim_intrpt_code() >= 0 && prim_intrpt_code() < sv->row_count) {
        transport_send(sv, &sv->rows[prim_intrpt_code()]);
        return;
    }
    long long bits = -1;
    if (type == PRIMC_INTRPT_STRM) {
        Packet *pk = prim_pk_get(prim_intrpt_strm());
        if (pk) {
            bits = prim_pk_total_size_get(pk);
            prim_pk_destroy(pk);
        }
    }
    tm_journal().push_back(tm_tpal_name(prim_id_self()) + " got: type " + std::to_string(type) + " code " +
                           std::to_string(type == PRIMC_INTRPT_STRM ? -1 : prim_intrpt_code()) + " bits " +
                           std::to_string(bits));
}

/* Frees the script and the ICIs of scheduled sends: termination and end of
 * run alike. */
void transport_release(TmT_Tpal_Transport_Sv *sv) {
    if (sv->icis != NULL) {
        while (prim_prg_list_size(sv->icis) > 0)
            prim_ici_destroy(static_cast<Ici *>(prim_prg_list_remove(sv->icis, PRGC_LISTPOS_HEAD)));
        prim_prg_list_destroy(sv->icis);
        sv->icis = NULL;
    }
    if (sv->rows != NULL) prim_prg_mem_free(sv->rows);
    sv->rows = NULL;
}

using TrTr = SimT_Fsm_Transition<TmT_Tpal_Transport_Sv, SimT_Fsm_No_Temps>;
constexpr TrTr transport_tr[] = {{nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<TmT_Tpal_Transport_Sv, SimT_Fsm_No_Temps> transport_states[] = {
    {0, "init", SimC_Fsm_Forced, transport_init_enter, nullptr, transport_tr},
    {1, "idle", SimC_Fsm_Unforced, nullptr, transport_idle_exit, transport_tr},
};
constexpr SimT_Fsm_Model<TmT_Tpal_Transport_Sv, SimT_Fsm_No_Temps> transport_model = {
    .states = transport_states, .initial_state = 0, .terminate = transport_release, .release = transport_release};

/* The format of the stand-in's own ICIs: routed by TPAL as none of its own
 * formats. */
void transport_formats(void) {
    static const PrimT_Ici_Attr_Def attrs[] = {{"flags", PRIMC_FD_TYPE_INTEGER, 0, 0.0}};
    prim_ici_format_define(TmC_Tpal_Transport_Ici_Format, attrs, 1);
}
/* ---- tpal_test_rsvp ---- */

struct TmT_Tpal_Rsvp_Sv {
    int fsm_position;
    int status;
};

void rsvp_init_enter(TmT_Tpal_Rsvp_Sv *sv, SimT_Fsm_No_Temps *) {
    Objid self = prim_id_self();
    sv->status = 1;
    prim_ima_obj_attr_get(self, "RSVP Status", &sv->status);
    NmuPrT_Process_Record *rec =
        nmu_pr_process_register(prim_topo_parent(self), self, prim_pro_self(), "tpal_test_rsvp");
    nmu_pr_attr_set(rec, "protocol", NmuPrC_String, "rsvp", "module id", NmuPrC_Objid, self, "RSVP Status",
                    NmuPrC_Pointer, (void *)&sv->status, (const char *)NULL);
}

std::string rsvp_tspec_text(const void *rec) {
    const auto *t = static_cast<const RsvpT_Tspec *>(rec);
    return t == NULL ? "none" : tm_tpal_num(t->bucket_rate) + "/" + tm_tpal_num(t->bucket_size);
}

std::string rsvp_sender_text(const RsvpT_Sender *s) {
    return s == NULL ? "none" : ip_address_dotted(s->src_addr) + "/" + std::to_string(s->src_port);
}

/* The journal line of a downcall's ICI (borrowed). */
std::string rsvp_downcall_text(Ici *req) {
    void *session = NULL, *sender = NULL, *flow = NULL, *incoming = NULL, *descr = NULL, *profile = NULL;
    int style = -99;
    prim_ici_attr_get(req, RsvpC_Req_Session, &session);
    prim_ici_attr_get(req, RsvpC_Req_Sender, &sender);
    prim_ici_attr_get(req, RsvpC_Req_Flow, &flow);
    prim_ici_attr_get(req, RsvpC_Req_Incoming_Traffic, &incoming);
    prim_ici_attr_get(req, RsvpC_Req_Sender_Descr, &descr);
    prim_ici_attr_get(req, RsvpC_Req_Profile, &profile);
    prim_ici_attr_get(req, RsvpC_Req_Style, &style);
    const auto *se = static_cast<const RsvpT_Session *>(session);
    std::string line =
        "session " + (se == NULL ? std::string("none")
                                 : ip_address_dotted(se->dest_addr) + "/" + std::to_string(se->dest_port) + "/" +
                                       std::to_string(se->protocol_id));
    line += " sender " + rsvp_sender_text(static_cast<const RsvpT_Sender *>(sender));
    line += " flow " + rsvp_tspec_text(flow) + " incoming " + rsvp_tspec_text(incoming);
    const auto *d = static_cast<const RsvpT_Sender_Descr *>(descr);
    line += " descr " + (d == NULL ? std::string("none") : rsvp_tspec_text(d->tspec));
    std::string senders;
    const int n = d != NULL && d->sender_list != NULL ? prim_prg_list_size(d->sender_list) : 0;
    for (int i = 0; i < n; ++i)
        senders += (i ? "," : "") +
                   rsvp_sender_text(static_cast<const RsvpT_Sender *>(prim_prg_list_access(d->sender_list, i)));
    line += " senders " + (n == 0 ? std::string("-") : senders);
    line += " style " + std::to_string(style) + " profile " + (profile != NULL ? "set" : "none");
    return line;
}

void rsvp_idle_exit(TmT_Tpal_Rsvp_Sv *, SimT_Fsm_No_Temps *) {
    if (prim_intrpt_type() != PRIMC_INTRPT_REMOTE) return;
    Ici *req = prim_intrpt_ici();
    char format[64] = "";
    if (req == NULL) return;
    prim_ici_format(req, format);
    if (std::strcmp(format, RsvpC_Req_Ici_Format) != 0) return;
    char name[128] = "?";
    tm_script::module_name(name, sizeof name);
    tm_script::journal(name, "downcall " + std::to_string(prim_intrpt_code()) + " at " + tm_tpal_num(prim_sim_time()) +
                                 ": " + rsvp_downcall_text(req));
    rsvp_appl_req_ici_dispose(req);
}

using RsTr = SimT_Fsm_Transition<TmT_Tpal_Rsvp_Sv, SimT_Fsm_No_Temps>;
constexpr RsTr rsvp_tr[] = {{nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<TmT_Tpal_Rsvp_Sv, SimT_Fsm_No_Temps> rsvp_states[] = {
    {0, "init", SimC_Fsm_Forced, rsvp_init_enter, nullptr, rsvp_tr},
    {1, "idle", SimC_Fsm_Unforced, nullptr, rsvp_idle_exit, rsvp_tr},
};
constexpr SimT_Fsm_Model<TmT_Tpal_Rsvp_Sv, SimT_Fsm_No_Temps> rsvp_model = {.states = rsvp_states, .initial_state = 0};

}  // namespace

SIM_LIBRARY_REGISTRATION(transport_formats);

/* The recording interfaces keep their blocks apart from the real ones of
 * the model library, which a run with both libraries may create. */
#define TM_TPAL_INTF_EXPORT(model_name)                                                          \
    static_assert(sim_fsm_check(model_name##_model).fault == SimT_Fsm_Fault::None, #model_name); \
    SIM_FSM_MODEL_EXPORT_IN_CATEGORY(model_name, model_name##_model, "proc state vars (" #model_name ", recording)")

TM_TPAL_INTF_EXPORT(tpal_intf_tcp_v3)
TM_TPAL_INTF_EXPORT(tpal_intf_udp_v3)
TM_TPAL_INTF_EXPORT(tpal_intf_aal5_v2)
TM_TPAL_INTF_EXPORT(tpal_intf_x25_v2)
TM_TPAL_INTF_EXPORT(tpal_intf_fr_v2)
TM_TPAL_INTF_EXPORT(tpal_intf_ncp_v2)
SIM_FSM_MODEL_EXPORT(tpal_test_transport, transport_model)
SIM_FSM_MODEL_EXPORT(tpal_test_rsvp, rsvp_model)
