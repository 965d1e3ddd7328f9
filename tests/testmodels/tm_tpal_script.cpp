// tm_tpal_script.cpp: tm_tpal_script, a scripted stand-in for a node's TPAL
// module (the root process of the "tpal" module in place of tpal_v3), so an
// application's tests run with no transport and no IP under it.
//
// Start-up: the first invocation enters the process registry as tpal_v3
// does ("protocol" "tpal", "module id" the module), so an application finds
// it as it finds its node's TPAL.
//
// What it takes (the application's side of the session contract):
// - remote interrupts 1 OPEN (forced, "tpal_req"), 2 CLOSE and 3 ABORT (the
//   session's "tpal_req"), 4 server registration (forced, "tpal_serv_reg");
//   a request of another code, or without the ICI of its code's format,
//   ends the run naming the module;
// - data packets on any input stream, with the session's "tpal_req"
//   installed (none ends the run).
// Every OPEN taken, active or passive, makes a session, numbered 1, 2, ...
// in order. Its record is what "Session ID" points to: it is written into
// the request before the forced OPEN returns. A CLOSE, ABORT or packet
// belongs to the session its "tpal_req"'s "Session ID" names (0 when it
// names none of them). The session's own "tpal_ind" carries "Session ID",
// "Sess Type", "Application ID" and "Application Type" from the request;
// its indications and packets go to the module that sent the OPEN.
//
// What it records, one test-journal line each, <m> the module's
// "<node>.<module>" and doubles as "%.15g":
//   "<m> req at <t>: code <c> session <n> <attr>=<value> ..." for every
//     request as it arrives, every attribute of its ICI in the format's
//     order: integers and doubles by value, texts by value ("null" for
//     none), other pointers "set" or "null"; a registration is session 0;
//   "<m> pk at <t>: session <n> strm <s> bytes <b> format <f> <field>=
//     <value> ...": every whole packet, then destroyed; <f> "none" for an
//     unformatted packet; the fields listed are the set fields of a "gna"
//     packet (numbers by value, "list of sizes" as its sizes joined by
//     ",", "action_handle" as the action's index in its task file,
//     "ubo_peer_tier" as its text, other structures "set"), then
//     " encap=<flags>" with the encapsulation flags set, when any is;
//   "<m> seg at <t>: session <n> strm <s> bytes <b>": every segment, which
//     goes into the model's reassembly buffer (one for all sessions); each
//     packet it completes follows as a "pk" line.
// The requests' ICIs stay the application's.
//
// What it answers: its compound "script", one row per action:
// - "action": "open conf" (remote interrupt 20), "open fail" (130), "open
//   ind" (18), "data" (a packet on the stream towards the session's
//   application), "close ind" (66), "close conf" (68) or "abort ind" (130),
//   each with the session's "tpal_ind" installed. "open conf" and "open
//   ind" first write "Remote Address" and "Remote Port" into the
//   "tpal_ind": the row's "remote address" (text) and "remote port" when it
//   gives them, else the OPEN's. "data": a "gna" packet of "bytes" octets
//   whose fields the row's compound "fields" sets, one row each: "field" a
//   field name of "gna", "value" its number (an integer field takes only a
//   whole one), and whose "list of sizes" the row's compound "list of
//   sizes" gives (rows "bytes"; the packet owns the list); or, with
//   "format" "none", an unformatted packet of "bytes" octets. A "gna"
//   packet of a row with "voice attributes" 1 also carries that structure
//   with its creation values (no distributions, scheme "Unknown", end time
//   0.0); one with "video attributes" 1 the video structure with its
//   creation values but the frame rate "constant (0.5)" and the frame size
//   distribution "constant (100)" (end time 0.0, factor 1.0). With
//   "segment bytes" s the packet leaves in segments of s octets (the last
//   one shorter), each with field 0 set to the row's "service type" when
//   the row sets one, the k-th of them (from 0) k times "segment gap"
//   seconds (default 0) after the row's time. With "segment hold" 1 the
//   packet waits in the source buffer instead: the next row with "segment
//   bytes" cuts it together with its own packet (so one segment may end
//   the first and carry the whole second).
// - "session": the session acted on (default: the latest at the time of
//   the action); a session not made by then ends the run.
// - either "time" (absolute) or "after" k with "on" one of "open",
//   "close", "abort", "data", "reg": the action follows, in the same
//   invocation, the k-th request (or packet) of that kind; rows of one
//   trigger act in row order.
// The toggle "confirm opens" (default 1): every active OPEN (no PASSIVE in
// its "flags") that no row answers is confirmed (20) at once, before its
// "after" rows act. A row answers an OPEN when its action is "open conf",
// "open fail" or "open ind" and it names the session by "session", or
// follows that OPEN ("after" k "on" "open", no "session").
// An application's ABORT of a session is answered at once with an ABORT
// indication (130) for it; after that, as after its "open fail", "close
// ind", "close conf" or "abort ind", no action of that session follows
// (its rows are passed over).
//
// The toggle "keep remote address" (default 1): with 0 every OPEN's
// request has its "Remote Address" set to null once the OPEN is taken, as
// from a TPAL that cannot name the peer.
//
// The toggle "take opens" (default 1): with 0 no OPEN is taken, as by a
// TPAL that finds no server for it: the request is journaled as session 0
// and its "Session ID" stays null; no session is made and nothing answers.
//
// Ready-made sessions: the test hook of tm_tpal_script.h.
//
// Lifetimes: the rows and session records are the model's for the run. A
// session's "tpal_ind" is its own; it is retired as the interfaces retire
// theirs (destroyed after the indication that ended the session has been
// delivered, and left alone if the application destroyed it), and the
// release hook (also the termination) destroys those still held.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "gna_clsvr_mgr.h"
#include "gna_support.h"
#include "nmu_dist_support.h"
#include "nmu_pr.h"
#include "sim_fsm.h"
#include "tm_hooks.h"
#include "tm_tpal_script.h"
#include "tm_tpal_test_app.h"
#include "tpal_support.h"

std::vector<TmTpalScriptSession> &tm_tpal_script_sessions() {
    static std::vector<TmTpalScriptSession> sessions;
    return sessions;
}

namespace {

/* The script's actions, in the order of their names below. */
enum {
    TmC_Tps_Open_Conf,
    TmC_Tps_Open_Fail,
    TmC_Tps_Open_Ind,
    TmC_Tps_Data,
    TmC_Tps_Close_Ind,
    TmC_Tps_Close_Conf,
    TmC_Tps_Abort_Ind,
    TmC_Tps_Action_Count
};
const char *const tps_action_names[TmC_Tps_Action_Count] = {"open conf", "open fail",  "open ind", "data",
                                                            "close ind", "close conf", "abort ind"};

/* The kinds of request an "after" row counts, in the order of their names. */
enum { TmC_Tps_On_Open, TmC_Tps_On_Close, TmC_Tps_On_Abort, TmC_Tps_On_Data, TmC_Tps_On_Reg, TmC_Tps_On_Count };
const char *const tps_on_names[TmC_Tps_On_Count] = {"open", "close", "abort", "data", "reg"};

struct TmT_Tps_Field {
    int index; /* in GnaI_Pk_Fields */
    double value;
};

struct TmT_Tps_Row {
    int action;
    int session; /* 0: the latest */
    double time; /* with after 0 */
    int after;   /* 0: at time */
    int on;
    char remote_address[128];
    int has_remote_address, remote_port, has_remote_port;
    int bytes, unformatted, voice_attributes, video_attributes;
    int field_count;
    TmT_Tps_Field *fields; /* owned */
    PrgT_List *sizes;      /* owned: doubles, bytes; NULL for none */
    int segment_bytes;     /* 0: the packet leaves whole */
    double segment_gap;    /* seconds between its segments */
    int segment_hold;      /* 1: the packet waits in the source buffer for the next segmented row */
};

struct TmT_Tps_Session {
    int number;
    Objid app;                  /* the module that sent the OPEN */
    int passive;                /* "flags" of the OPEN had PASSIVE */
    const char *remote_address; /* the OPEN's, the application's text */
    int remote_port;
    Ici *ind;  /* the session's "tpal_ind"; NULL once retired */
    int ended; /* nothing more is done for it */
};

struct TmT_Tps_Sv {
    int fsm_position;
    char name[72]; /* <node>.<module> */
    int confirm_opens;
    int keep_remote_address;
    int take_opens;
    int row_count;
    TmT_Tps_Row *rows;                  /* owned */
    PrgT_List *sessions;                /* owned, with its TmT_Tps_Session records, in order */
    int taken[TmC_Tps_On_Count];        /* requests taken so far, by kind */
    Sarhandle segmenter;                /* kind 0: the segments of "segment bytes" rows */
    Sarhandle reassembler;              /* kind 2: the segments that arrive */
    NmuT_Dist_Handle *video_frame_size; /* owned: the frame size of "video attributes" rows, made at the first */
};

using Sv = TmT_Tps_Sv;
using Tv = SimT_Fsm_No_Temps;

[[noreturn]] void tps_error(const Sv *sv, const std::string &line) {
    char who[160];
    std::snprintf(who, sizeof who, "Error in scripted TPAL (tm_tpal_script), module %s:", sv->name);
    prim_sim_end(who, line.c_str(), NULL, NULL);
}

void tps_journal(const Sv *sv, const std::string &line) { tm_journal().push_back(std::string(sv->name) + " " + line); }

std::string tps_num(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

/* ---- the script ---- */

/* The index of text among names, or -1. */
int tps_name_index(const char *text, const char *const *names, int n) {
    for (int k = 0; k < n; ++k)
        if (std::strcmp(text, names[k]) == 0) return k;
    return -1;
}

void tps_fields_read(Sv *sv, Objid compound, const std::string &where, TmT_Tps_Row *row) {
    const int n = prim_topo_child_count(compound, PRIMC_OBJTYPE_COMPOUND_ROW);
    row->field_count = n > 0 ? n : 0;
    row->fields = static_cast<TmT_Tps_Field *>(prim_prg_mem_alloc(sizeof(TmT_Tps_Field) * (size_t)(n + 1)));
    for (int j = 0; j < row->field_count; ++j) {
        const Objid f = prim_topo_child(compound, PRIMC_OBJTYPE_COMPOUND_ROW, j);
        const std::string at = where + "row " + std::to_string(j) + " of \"fields\": ";
        char name[PRIMC_NAME_SIZE] = "";
        prim_ima_obj_attr_text_get(f, "field", name, sizeof name);
        int index = -1;
        for (int k = 0; k < GnaI_Pk_Field_Count; ++k)
            if (std::strcmp(name, GnaI_Pk_Fields[k].name) == 0) index = k;
        if (index < 0) tps_error(sv, at + "\"" + name + "\" is no field of \"" GnaC_Pk_Format "\".");
        double value = 0.0;
        if (!prim_ima_obj_attr_get(f, "value", &value)) tps_error(sv, at + "no number \"value\".");
        const int type = GnaI_Pk_Fields[index].type;
        if (type != PRIMC_FD_TYPE_INTEGER && type != PRIMC_FD_TYPE_DOUBLE)
            tps_error(sv, at + "the field \"" + name + "\" does not hold a number.");
        if (type == PRIMC_FD_TYPE_INTEGER && (value != std::floor(value) || std::fabs(value) > 2147483647.0))
            tps_error(sv, at + "the integer field \"" + name + "\" cannot hold " + tps_num(value) + ".");
        row->fields[j] = {index, value};
    }
}

void tps_row_read(Sv *sv, Objid obj, int i, TmT_Tps_Row *row) {
    const std::string where = "row " + std::to_string(i) + " of \"script\": ";
    char text[64] = "";
    prim_ima_obj_attr_text_get(obj, "action", text, sizeof text);
    row->action = tps_name_index(text, tps_action_names, TmC_Tps_Action_Count);
    if (row->action < 0) tps_error(sv, where + "unknown \"action\" \"" + text + "\".");
    const bool has_time = prim_ima_obj_attr_get(obj, "time", &row->time) != 0;
    const bool has_after = prim_ima_obj_attr_get(obj, "after", &row->after) != 0;
    if (has_time == has_after) tps_error(sv, where + "give either \"time\" or \"after\".");
    if (has_time && !(row->time >= prim_sim_time()))
        tps_error(sv, where + "\"time\" " + tps_num(row->time) + " is past.");
    if (has_after) {
        text[0] = '\0';
        prim_ima_obj_attr_text_get(obj, "on", text, sizeof text);
        row->on = tps_name_index(text, tps_on_names, TmC_Tps_On_Count);
        if (row->after < 1) tps_error(sv, where + "\"after\" counts from 1.");
        if (row->on < 0) tps_error(sv, where + "\"on\" \"" + text + "\" is none of open, close, abort, data, reg.");
    }
    if (prim_ima_obj_attr_get(obj, "session", &row->session) && row->session < 1)
        tps_error(sv, where + "sessions are numbered from 1.");
    row->has_remote_address =
        prim_ima_obj_attr_text_get(obj, "remote address", row->remote_address, sizeof row->remote_address);
    row->has_remote_port = prim_ima_obj_attr_get(obj, "remote port", &row->remote_port);
    if (row->action != TmC_Tps_Data) return;
    if (!prim_ima_obj_attr_get(obj, "bytes", &row->bytes) || row->bytes < 0)
        tps_error(sv, where + "a \"data\" row needs \"bytes\", 0 or more.");
    char format[PRIMC_NAME_SIZE] = GnaC_Pk_Format;
    prim_ima_obj_attr_text_get(obj, "format", format, sizeof format);
    row->unformatted = std::strcmp(format, "none") == 0;
    prim_ima_obj_attr_get(obj, "voice attributes", &row->voice_attributes);
    prim_ima_obj_attr_get(obj, "video attributes", &row->video_attributes);
    if (!row->unformatted && std::strcmp(format, GnaC_Pk_Format) != 0)
        tps_error(sv, where + "\"format\" \"" + format + "\" is neither \"" GnaC_Pk_Format "\" nor \"none\".");
    int fields = PRIMC_OBJID_INVALID;
    if (!prim_ima_obj_attr_get(obj, "fields", &fields) || fields == PRIMC_OBJID_INVALID) return;
    if (row->unformatted && prim_topo_child_count(fields, PRIMC_OBJTYPE_COMPOUND_ROW) > 0)
        tps_error(sv, where + "an unformatted packet has no \"fields\".");
    tps_fields_read(sv, fields, where, row);
}

/* The optional "segment bytes" and "list of sizes" of a "data" row. */
void tps_row_extras_read(Sv *sv, Objid obj, int i, TmT_Tps_Row *row) {
    if (row->action != TmC_Tps_Data) return;
    const std::string where = "row " + std::to_string(i) + " of \"script\": ";
    if (prim_ima_obj_attr_get(obj, "segment bytes", &row->segment_bytes) && row->segment_bytes < 1)
        tps_error(sv, where + "\"segment bytes\" counts from 1.");
    if (prim_ima_obj_attr_get(obj, "segment gap", &row->segment_gap) && !(row->segment_gap >= 0.0))
        tps_error(sv, where + "\"segment gap\" is negative.");
    prim_ima_obj_attr_get(obj, "segment hold", &row->segment_hold);
    int list = PRIMC_OBJID_INVALID;
    if (!prim_ima_obj_attr_get(obj, "list of sizes", &list) || list == PRIMC_OBJID_INVALID) return;
    row->sizes = prim_prg_list_create();
    const int n = prim_topo_child_count(list, PRIMC_OBJTYPE_COMPOUND_ROW);
    for (int j = 0; j < n; ++j) {
        double bytes = 0.0;
        if (!prim_ima_obj_attr_get(prim_topo_child(list, PRIMC_OBJTYPE_COMPOUND_ROW, j), "bytes", &bytes))
            tps_error(sv, where + "row " + std::to_string(j) + " of \"list of sizes\": no number \"bytes\".");
        prim_prg_list_insert(row->sizes, prim_prg_mem_copy_create(&bytes, sizeof bytes), PRGC_LISTPOS_TAIL);
    }
}

/* ---- sessions ---- */

int tps_session_count(const Sv *sv) { return prim_prg_list_size(sv->sessions); }

TmT_Tps_Session *tps_session(const Sv *sv, int number) {
    if (number < 1 || number > tps_session_count(sv)) return NULL;
    return static_cast<TmT_Tps_Session *>(prim_prg_list_access(sv->sessions, number - 1));
}

/* The session a "tpal_req" (borrowed) names by "Session ID", or NULL. */
TmT_Tps_Session *tps_session_of(const Sv *sv, Ici *req) {
    void *sid = NULL;
    prim_ici_attr_get(req, TpalC_Req_Session_Id, &sid);
    const int index = tpal_intf_session_index(sv->sessions, sid);
    return index < 0 ? NULL : tps_session(sv, index + 1);
}

/* The session an OPEN's request (borrowed) makes: its record written back
 * as "Session ID", its "tpal_ind" made from the request. */
TmT_Tps_Session *tps_session_open(Sv *sv, Ici *req) {
    TmT_Tps_Session *s = static_cast<TmT_Tps_Session *>(prim_prg_mem_alloc(sizeof(TmT_Tps_Session)));
    s->number = tps_session_count(sv) + 1;
    s->app = prim_intrpt_source();
    int flags = 0, lport = TpalC_Port_Unspec;
    prim_ici_attr_get(req, TpalC_Req_Flags, &flags);
    prim_ici_attr_get(req, TpalC_Req_Local_Port, &lport);
    prim_ici_attr_get(req, TpalC_Req_Remote_Address, &s->remote_address);
    prim_ici_attr_get(req, TpalC_Req_Remote_Port, &s->remote_port);
    s->passive = (flags & TpalC_Flag_Passive) != 0;
    prim_prg_list_insert(sv->sessions, s, PRGC_LISTPOS_TAIL);
    /* The interfaces' own OPEN step, with no transport record: "Transport
     * ID" stays null, the remote address and local port as they are. */
    if (tpal_intf_open_icis_set(req, NULL, s, s->remote_address, lport, -1, &s->ind) != 0)
        tps_error(sv, "the OPEN of session " + std::to_string(s->number) + " could not be answered in its ICIs.");
    return s;
}

/* The ready-made session of the test hook: no OPEN, its "tpal_ind" made
 * from the entry. */
void tps_session_preset(Sv *sv, const TmTpalScriptSession &p) {
    TmT_Tps_Session *s = static_cast<TmT_Tps_Session *>(prim_prg_mem_alloc(sizeof(TmT_Tps_Session)));
    s->number = tps_session_count(sv) + 1;
    s->app = prim_id_from_name(prim_topo_parent(prim_id_self()), PRIMC_OBJTYPE_ANY, p.app_module.c_str());
    s->passive = p.sess_type == TpalC_Sess_Type_Passive;
    s->remote_address = TpalC_Host_Unspec;
    s->remote_port = TpalC_Port_Unspec;
    prim_prg_list_insert(sv->sessions, s, PRGC_LISTPOS_TAIL);
    if (s->app == PRIMC_OBJID_INVALID) tps_error(sv, "no module \"" + p.app_module + "\" for a ready-made session.");
    s->ind = prim_ici_create(TpalC_Ind_Ici_Format);
    prim_ici_attr_set(s->ind, TpalC_Ind_Session_Id, (void *)s);
    prim_ici_attr_set(s->ind, TpalC_Ind_Application_Id, p.application_id);
    prim_ici_attr_set(s->ind, TpalC_Ind_Sess_Type, p.sess_type);
    prim_ici_attr_set(s->ind, TpalC_Ind_Application_Type, p.app_type);
}

/* Delivers indication code of session s to its application; an ending
 * one retires its "tpal_ind" after it and ends the session. */
void tps_indicate(const Sv *sv, TmT_Tps_Session *s, int code) {
    if (!tpal_intf_remote_schedule(s->ind, code, s->app))
        tps_error(sv, "no indication reaches the application of session " + std::to_string(s->number) + ".");
    if (code == TpalC_App_Open_Ind || code == TpalC_App_Open_Conf) return;
    tpal_intf_ind_retire(s->ind);
    s->ind = NULL;
    s->ended = 1;
}

/* ---- the actions ---- */

void tps_open_answer(const Sv *sv, const TmT_Tps_Row *row, TmT_Tps_Session *s, int code) {
    const char *raddr = row != NULL && row->has_remote_address ? row->remote_address : s->remote_address;
    const int rport = row != NULL && row->has_remote_port ? row->remote_port : s->remote_port;
    prim_ici_attr_set(s->ind, TpalC_Ind_Remote_Address, (void *)raddr);
    prim_ici_attr_set(s->ind, TpalC_Ind_Remote_Port, rport);
    tps_indicate(sv, s, code);
}

/* The field procedures of a "list of sizes" that a packet owns. */
void *tps_sizes_copy(const void *sizes, size_t) { return nas_sizes_copy(static_cast<const PrgT_List *>(sizes)); }
void tps_sizes_free(void *sizes) { nas_sizes_free(static_cast<PrgT_List *>(sizes)); }

/* Returns a new packet of the row. */
Packet *tps_data_packet(Sv *sv, const TmT_Tps_Row *row) {
    const Pk_Size bits = (Pk_Size)row->bytes * 8;
    if (row->unformatted) return prim_pk_create(bits);
    Packet *pk = prim_pk_create_fmt(GnaC_Pk_Format);
    prim_pk_bulk_size_set(pk, bits);
    if (row->voice_attributes)
        prim_pk_nfd_set(pk, GnaC_Fd_Voice_Attributes, (void *)gna_voice_fdstruct_create(), gna_voice_fdstruct_copy,
                        gna_voice_fdstruct_destroy, sizeof(GnaT_Voice_Fdstruct));
    if (row->video_attributes) {
        if (sv->video_frame_size == NULL) sv->video_frame_size = nmu_dist_load("constant", 100.0, 0.0);
        GnaT_Video_Fdstruct *video = gna_video_fdstruct_create();
        video->frame_rate = "constant (0.5)";
        video->frame_size_dptr = sv->video_frame_size;
        prim_pk_nfd_set(pk, GnaC_Fd_Video_Attributes, (void *)video, gna_video_fdstruct_copy,
                        gna_video_fdstruct_destroy, sizeof(GnaT_Video_Fdstruct));
    }
    for (int j = 0; j < row->field_count; ++j) {
        const PrimT_Pk_Field_Def &f = GnaI_Pk_Fields[row->fields[j].index];
        if (f.type == PRIMC_FD_TYPE_INTEGER)
            prim_pk_nfd_set(pk, f.name, (int)row->fields[j].value);
        else
            prim_pk_nfd_set(pk, f.name, row->fields[j].value);
    }
    if (row->sizes != NULL)
        prim_pk_nfd_set(pk, GnaC_Fd_List_Of_Sizes, nas_sizes_copy(row->sizes), tps_sizes_copy, tps_sizes_free,
                        sizeof(PrgT_List *));
    return pk;
}

/* The row's "service type", or -1 when it sets none. */
int tps_row_service_type(const TmT_Tps_Row *row) {
    for (int j = 0; j < row->field_count; ++j)
        if (std::strcmp(GnaI_Pk_Fields[row->fields[j].index].name, GnaC_Fd_Service_Type) == 0)
            return (int)row->fields[j].value;
    return -1;
}

void tps_data_send(Sv *sv, const TmT_Tps_Row *row, const TmT_Tps_Session *s) {
    const int strm = tm_tpal_out_strm(prim_id_self(), s->app);
    if (strm < 0) tps_error(sv, "no stream leads to the application of session " + std::to_string(s->number) + ".");
    Ici *before = prim_ici_install(s->ind);
    if (row->segment_bytes == 0) {
        prim_pk_send(tps_data_packet(sv, row), strm);
    } else {
        Sarhandle buf = sv->segmenter;
        prim_sar_segbuf_pk_insert(buf, tps_data_packet(sv, row), 0);
        if (row->segment_hold) {
            prim_ici_install(before);
            return;
        }
        const int service_type = tps_row_service_type(row);
        for (int k = 0; prim_sar_buf_size(buf) > 0; ++k) {
            Packet *seg = prim_sar_srcbuf_seg_remove(buf, (Pk_Size)row->segment_bytes * 8);
            if (service_type >= 0) prim_pk_fd_set(seg, 0, PRIMC_FD_TYPE_INTEGER, service_type, 0);
            prim_pk_send_delayed(seg, strm, k * row->segment_gap);
        }
    }
    prim_ici_install(before);
}

void tps_act(Sv *sv, int i) {
    const TmT_Tps_Row *row = &sv->rows[i];
    const int number = row->session != 0 ? row->session : tps_session_count(sv);
    TmT_Tps_Session *s = tps_session(sv, number);
    if (s == NULL)
        tps_error(sv, "row " + std::to_string(i) + " of \"script\" (" + tps_action_names[row->action] + ") at " +
                          tps_num(prim_sim_time()) + ": " +
                          (number == 0 ? std::string("no session has been opened.")
                                       : "no session " + std::to_string(number) + "."));
    if (s->ended) return;
    switch (row->action) {
    case TmC_Tps_Open_Conf:
        tps_open_answer(sv, row, s, TpalC_App_Open_Conf);
        break;
    case TmC_Tps_Open_Ind:
        tps_open_answer(sv, row, s, TpalC_App_Open_Ind);
        break;
    case TmC_Tps_Data:
        tps_data_send(sv, row, s);
        break;
    case TmC_Tps_Close_Ind:
        tps_indicate(sv, s, TpalC_App_Close_Ind);
        break;
    case TmC_Tps_Close_Conf:
        tps_indicate(sv, s, TpalC_App_Close_Conf);
        break;
    default: /* "open fail", "abort ind" */
        tps_indicate(sv, s, TpalC_App_Abort_Ind);
        break;
    }
}

/* Counts one request of kind on and runs the rows that follow it. */
void tps_after(Sv *sv, int on) {
    const int k = ++sv->taken[on];
    for (int i = 0; i < sv->row_count; ++i)
        if (sv->rows[i].after == k && sv->rows[i].on == on) tps_act(sv, i);
}

/* Whether a row answers the k-th OPEN, which made session number. */
bool tps_open_answered(const Sv *sv, int k, int number) {
    for (int i = 0; i < sv->row_count; ++i) {
        const TmT_Tps_Row *r = &sv->rows[i];
        if (r->action != TmC_Tps_Open_Conf && r->action != TmC_Tps_Open_Fail && r->action != TmC_Tps_Open_Ind) continue;
        if (r->session == number || (r->session == 0 && r->after == k && r->on == TmC_Tps_On_Open)) return true;
    }
    return false;
}

/* ---- the journal ---- */

enum { TmC_Tps_Int, TmC_Tps_Double, TmC_Tps_Text, TmC_Tps_Pointer };
struct TmT_Tps_Attr {
    const char *name;
    int kind;
};
constexpr TmT_Tps_Attr tps_req_attrs[] = {
    {TpalC_Req_Protocol, TmC_Tps_Text},        {TpalC_Req_Remote_Address, TmC_Tps_Text},
    {TpalC_Req_Service, TmC_Tps_Text},         {TpalC_Req_Remote_Port, TmC_Tps_Int},
    {TpalC_Req_Local_Port, TmC_Tps_Int},       {TpalC_Req_Flags, TmC_Tps_Int},
    {TpalC_Req_Sess_Type, TmC_Tps_Int},        {TpalC_Req_Application_Id, TmC_Tps_Pointer},
    {TpalC_Req_Application_Type, TmC_Tps_Int}, {TpalC_Req_Rsvp_Parameters, TmC_Tps_Pointer},
    {TpalC_Req_Type_Of_Service, TmC_Tps_Int},  {TpalC_Req_Aal_Type, TmC_Tps_Int},
    {TpalC_Req_Transport_Id, TmC_Tps_Pointer}, {TpalC_Req_Session_Id, TmC_Tps_Pointer},
};
constexpr TmT_Tps_Attr tps_reg_attrs[] = {
    {TpalC_Reg_Protocol, TmC_Tps_Text},     {TpalC_Reg_Service_Name, TmC_Tps_Text}, {TpalC_Reg_Port, TmC_Tps_Int},
    {TpalC_Reg_Popularity, TmC_Tps_Double}, {TpalC_Reg_Server_Type, TmC_Tps_Int},
};

std::string tps_attr_text(Ici *ici, const TmT_Tps_Attr &a) {
    switch (a.kind) {
    case TmC_Tps_Int: {
        int v = 0;
        prim_ici_attr_get(ici, a.name, &v);
        return std::to_string(v);
    }
    case TmC_Tps_Double: {
        double v = 0.0;
        prim_ici_attr_get(ici, a.name, &v);
        return tps_num(v);
    }
    case TmC_Tps_Text: {
        const char *v = NULL;
        prim_ici_attr_get(ici, a.name, &v);
        return v != NULL ? v : "null";
    }
    default: {
        void *v = NULL;
        prim_ici_attr_get(ici, a.name, &v);
        return v != NULL ? "set" : "null";
    }
    }
}

template <size_t N>
void tps_req_journal(const Sv *sv, int code, int number, Ici *ici, const TmT_Tps_Attr (&attrs)[N]) {
    std::string line =
        "req at " + tps_num(prim_sim_time()) + ": code " + std::to_string(code) + " session " + std::to_string(number);
    for (const TmT_Tps_Attr &a : attrs) line += std::string(" ") + a.name + "=" + tps_attr_text(ici, a);
    tps_journal(sv, line);
}

/* The set fields of a "gna" packet (borrowed), " <name>=<value>" each. */
std::string tps_gna_fields_text(Packet *pk) {
    std::string text;
    for (int k = 0; k < GnaI_Pk_Field_Count; ++k) {
        const PrimT_Pk_Field_Def &f = GnaI_Pk_Fields[k];
        if (!prim_pk_nfd_is_set(pk, f.name)) continue;
        std::string value = "set";
        if (std::strcmp(f.name, GnaC_Fd_Action_Handle) == 0) {
            GnaT_Ubo_Fdstruct *carried = NULL;
            prim_pk_nfd_access(pk, f.name, &carried);
            if (carried != NULL) value = std::to_string(carried->action.action_index);
        } else if (std::strcmp(f.name, GnaC_Fd_Ubo_Peer_Tier) == 0) {
            const char *tier = NULL;
            prim_pk_nfd_access(pk, f.name, &tier);
            value = tier != NULL ? tier : "null";
        } else if (std::strcmp(f.name, GnaC_Fd_List_Of_Sizes) == 0) {
            PrgT_List *sizes = NULL;
            prim_pk_nfd_access(pk, f.name, &sizes);
            value = "";
            for (int j = 0; j < prim_prg_list_size(sizes); ++j)
                value += (j > 0 ? "," : "") + tps_num(*static_cast<double *>(prim_prg_list_access(sizes, j)));
        } else if (f.type == PRIMC_FD_TYPE_INTEGER || f.type == PRIMC_FD_TYPE_OBJID) {
            int v = 0;
            prim_pk_nfd_access(pk, f.name, &v);
            value = std::to_string(v);
        } else if (f.type == PRIMC_FD_TYPE_DOUBLE) {
            double v = 0.0;
            prim_pk_nfd_access(pk, f.name, &v);
            value = tps_num(v);
        }
        text += std::string(" ") + f.name + "=" + value;
    }
    std::string flags;
    for (int flag = 0; flag < 32; ++flag)
        if (prim_pk_encap_flag_is_set(pk, flag)) flags += (flags.empty() ? "" : ",") + std::to_string(flag);
    if (!flags.empty()) text += " encap=" + flags;
    return text;
}

/* ---- the process ---- */

void init_enter(Sv *sv, Tv *) {
    const Objid self = prim_id_self();
    char node[32] = "?", module[32] = "?", model[64] = "tm_tpal_script";
    prim_ima_obj_attr_text_get(prim_topo_parent(self), "name", node, sizeof node);
    prim_ima_obj_attr_text_get(self, "name", module, sizeof module);
    prim_ima_obj_attr_text_get(self, "process model", model, sizeof model);
    std::snprintf(sv->name, sizeof sv->name, "%s.%s", node, module);
    NmuPrT_Process_Record *rec = nmu_pr_process_register(prim_topo_parent(self), self, prim_pro_self(), model);
    nmu_pr_attr_set(rec, "protocol", NmuPrC_String, "tpal", "module id", NmuPrC_Objid, self, (const char *)NULL);
    sv->sessions = prim_prg_list_create();
    sv->segmenter = prim_sar_buf_create(0, 1);
    sv->reassembler = prim_sar_buf_create(2, 0);
    for (const TmTpalScriptSession &p : tm_tpal_script_sessions()) tps_session_preset(sv, p);
    sv->confirm_opens = 1;
    prim_ima_obj_attr_get(self, "confirm opens", &sv->confirm_opens);
    sv->keep_remote_address = 1;
    prim_ima_obj_attr_get(self, "keep remote address", &sv->keep_remote_address);
    sv->take_opens = 1;
    prim_ima_obj_attr_get(self, "take opens", &sv->take_opens);
    int compound = PRIMC_OBJID_INVALID;
    prim_ima_obj_attr_get(self, "script", &compound);
    const int n = compound == PRIMC_OBJID_INVALID ? 0 : prim_topo_child_count(compound, PRIMC_OBJTYPE_COMPOUND_ROW);
    sv->row_count = n > 0 ? n : 0;
    sv->rows = static_cast<TmT_Tps_Row *>(prim_prg_mem_alloc(sizeof(TmT_Tps_Row) * (size_t)(sv->row_count + 1)));
    for (int i = 0; i < sv->row_count; ++i) {
        tps_row_read(sv, prim_topo_child(compound, PRIMC_OBJTYPE_COMPOUND_ROW, i), i, &sv->rows[i]);
        tps_row_extras_read(sv, prim_topo_child(compound, PRIMC_OBJTYPE_COMPOUND_ROW, i), i, &sv->rows[i]);
        if (sv->rows[i].after == 0) prim_intrpt_schedule_self(sv->rows[i].time, i);
    }
}

bool is_request(const Sv *, const Tv *) { return prim_intrpt_type() == PRIMC_INTRPT_REMOTE; }
bool is_packet(const Sv *, const Tv *) { return prim_intrpt_type() == PRIMC_INTRPT_STRM; }
bool is_action(const Sv *sv, const Tv *) {
    return prim_intrpt_type() == PRIMC_INTRPT_SELF && prim_intrpt_code() >= 0 && prim_intrpt_code() < sv->row_count;
}

bool tps_ici_is(Ici *ici, const char *format) {
    char have[PRIMC_NAME_SIZE] = "";
    if (ici != NULL) prim_ici_format(ici, have);
    return ici != NULL && std::strcmp(have, format) == 0;
}

/* The ICI of the current interrupt when its format is format; else the run
 * ends naming what came with what. */
Ici *tps_ici_of(const Sv *sv, const char *format, const std::string &what) {
    Ici *ici = prim_intrpt_ici();
    if (tps_ici_is(ici, format)) return ici;
    char have[PRIMC_NAME_SIZE] = "";
    if (ici != NULL) prim_ici_format(ici, have);
    tps_error(sv, what + " came with " +
                      (ici == NULL ? std::string("no ICI") : "an ICI of format \"" + std::string(have) + "\"") +
                      ", not \"" + format + "\".");
}

void request_enter(Sv *sv, Tv *) {
    const int code = prim_intrpt_code();
    const std::string what = "request code " + std::to_string(code);
    if (code == TpalC_App_Serv_Reg) {
        tps_req_journal(sv, code, 0, tps_ici_of(sv, TpalC_Serv_Reg_Ici_Format, what), tps_reg_attrs);
        tps_after(sv, TmC_Tps_On_Reg);
        return;
    }
    if (code != TpalC_App_Open && code != TpalC_App_Close && code != TpalC_App_Abort)
        tps_error(sv, what + " is none of OPEN (1), CLOSE (2), ABORT (3) and server registration (4).");
    Ici *req = tps_ici_of(sv, TpalC_Req_Ici_Format, what);
    if (code == TpalC_App_Open && !sv->take_opens) {
        tps_req_journal(sv, code, 0, req, tps_req_attrs);
        return;
    }
    if (code == TpalC_App_Open) {
        tps_req_journal(sv, code, tps_session_count(sv) + 1, req, tps_req_attrs);
        TmT_Tps_Session *s = tps_session_open(sv, req);
        if (!sv->keep_remote_address) prim_ici_attr_set(req, TpalC_Req_Remote_Address, (void *)NULL);
        if (sv->confirm_opens && !s->passive && !tps_open_answered(sv, sv->taken[TmC_Tps_On_Open] + 1, s->number))
            tps_open_answer(sv, NULL, s, TpalC_App_Open_Conf);
        tps_after(sv, TmC_Tps_On_Open);
        return;
    }
    TmT_Tps_Session *s = tps_session_of(sv, req);
    tps_req_journal(sv, code, s != NULL ? s->number : 0, req, tps_req_attrs);
    if (code == TpalC_App_Abort && s != NULL && !s->ended) tps_indicate(sv, s, TpalC_App_Abort_Ind);
    tps_after(sv, code == TpalC_App_Close ? TmC_Tps_On_Close : TmC_Tps_On_Abort);
}

void packet_enter(Sv *sv, Tv *) {
    const int strm = prim_intrpt_strm();
    Packet *pk = prim_pk_get(strm);
    if (pk == NULL) return;
    if (!tps_ici_is(prim_intrpt_ici(), TpalC_Req_Ici_Format)) prim_pk_destroy(pk);
    Ici *req = tps_ici_of(sv, TpalC_Req_Ici_Format, "a packet on input stream " + std::to_string(strm));
    const TmT_Tps_Session *s = tps_session_of(sv, req);
    const std::string from = " at " + tps_num(prim_sim_time()) + ": session " +
                             std::to_string(s != NULL ? s->number : 0) + " strm " + std::to_string(strm) + " bytes ";
    if (prim_sar_pk_is_segment(pk)) {
        tps_journal(sv, "seg" + from + tps_num((double)prim_pk_total_size_get(pk) / 8.0));
        prim_sar_rsmbuf_seg_insert(sv->reassembler, pk);
        pk = prim_sar_rsmbuf_pk_remove(sv->reassembler);
    }
    for (; pk != NULL; pk = prim_sar_rsmbuf_pk_remove(sv->reassembler)) {
        char format[PRIMC_NAME_SIZE] = "";
        prim_pk_format(pk, format);
        const bool gna = std::strcmp(format, GnaC_Pk_Format) == 0;
        tps_journal(sv, "pk" + from + tps_num((double)prim_pk_total_size_get(pk) / 8.0) + " format " +
                            (format[0] != '\0' ? format : "none") + (gna ? tps_gna_fields_text(pk) : ""));
        prim_pk_destroy(pk);
    }
    tps_after(sv, TmC_Tps_On_Data);
}

void action_enter(Sv *sv, Tv *) { tps_act(sv, prim_intrpt_code()); }

/* Frees the sessions (and the "tpal_ind" ICIs they still hold) and the
 * script: termination and end of run alike. */
void tps_release(Sv *sv) {
    if (sv->video_frame_size != NULL) nmu_dist_destroy(sv->video_frame_size);
    sv->video_frame_size = NULL;
    if (sv->sessions != NULL) {
        while (prim_prg_list_size(sv->sessions) > 0) {
            TmT_Tps_Session *s = static_cast<TmT_Tps_Session *>(prim_prg_list_remove(sv->sessions, PRGC_LISTPOS_HEAD));
            if (s->ind != NULL) prim_ici_destroy(s->ind);
            prim_prg_mem_free(s);
        }
        prim_prg_list_destroy(sv->sessions);
        sv->sessions = NULL;
    }
    for (int i = 0; sv->rows != NULL && i < sv->row_count; ++i) {
        if (sv->rows[i].fields != NULL) prim_prg_mem_free(sv->rows[i].fields);
        nas_sizes_free(sv->rows[i].sizes);
    }
    if (sv->segmenter != NULL) prim_sar_buf_destroy(sv->segmenter);
    if (sv->reassembler != NULL) prim_sar_buf_destroy(sv->reassembler);
    sv->segmenter = sv->reassembler = NULL;
    if (sv->rows != NULL) prim_prg_mem_free(sv->rows);
    sv->rows = NULL;
}

/* idle takes nothing but requests, packets and the script's own actions:
 * anything else is the frame's transition error. */
using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr init_tr[] = {{nullptr, nullptr, 1}};
constexpr Tr idle_tr[] = {{is_request, nullptr, 2}, {is_packet, nullptr, 3}, {is_action, nullptr, 4}};
constexpr Tr back_tr[] = {{nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {0, "init", SimC_Fsm_Forced, init_enter, nullptr, init_tr},
    {1, "idle", SimC_Fsm_Unforced, nullptr, nullptr, idle_tr},
    {2, "request", SimC_Fsm_Forced, request_enter, nullptr, back_tr},
    {3, "packet", SimC_Fsm_Forced, packet_enter, nullptr, back_tr},
    {4, "action", SimC_Fsm_Forced, action_enter, nullptr, back_tr},
};
constexpr SimT_Fsm_Model<Sv, Tv> model = {
    .states = states, .initial_state = 0, .terminate = tps_release, .release = tps_release};

}  // namespace

SIM_FSM_MODEL_EXPORT(tm_tpal_script, model)
