// tm_gna_test_client.cpp: gna_test_client, a scripted application client
// on a module wired to its node's TPAL module both ways (the "app" module of
// a "tpal_host"), the root of its module, so TPAL's indications reach it
// directly. It opens sessions and sends requests through the application
// support and traffic packages as an application client does.
//
// Module attribute "script": a compound, one row per command, run at the
// row's "time" (rows of equal time in row order). A row's "action":
//   "open": a new session with an application instance of its own built
//     from the row: "kind" (database, email, ftp, http, print, rlogin,
//     video calling, voice calling, video called, voice called),
//     "statistic index" (0), "profile" (""), "application" (""),
//     "servers" (a compound of rows "server", "weight": a row's "name" is
//     its kernel object name), "segment size"
//     (bytes, 65536), "type of request" (0), "service" (""), "protocol"
//     ("tcp"), "remote port" (-1); then the traffic record of the kind
//     with its statistics, a server drawn from the list and an active open;
//   "send": "repeat" (1) requests on session "session" (0; sessions are
//     numbered from 0 in the order they were opened) of "size" bytes with
//     "response" bytes of response, "command" (0), "echo" (0) and "count"
//     (0) responses, each made with app_pkt_create and sent with
//     app_pk_to_tpal_send, that session's "tpal_req" installed.
// Every optional attribute is asked for before it is read, so the model
// runs clean under the strict mode.
//
// What it does with what arrives:
// - an indication (a remote interrupt, TPAL's "tpal_ind" installed) belongs
//   to the session whose record is its "Application ID"; an ABORT (130)
//   before the session's OPEN confirmation (20) writes the open-failure
//   log entry with the session's application name; a CLOSE (66) or ABORT
//   (130) ends the session: its "tpal_req" destroyed, its record freed, its
//   traffic record released;
// - a packet (or segment) of a live session goes into the session's
//   reassembly buffer; every complete packet is read with
//   app_rcvd_pkt_command_get, counted with received_traffic_stats_write and
//   destroyed; the first CLOSE CONFIRM of a session asks for its close,
//   the session's "tpal_req" installed. A packet of no live session is
//   destroyed.
// Journal lines, <m> "<node>.<module>", doubles as "%.15g":
//   "<m> ind <code> at <t>: session <s|none>"
//   "<m> packet at <t>: session <s> bits <n> command <c>" (complete packets)
// Everything it holds goes at its termination or at the end of the run.
#include <cstdio>
#include <cstring>
#include <string>

#include "gna_app_traffic.h"
#include "gna_notif_log_support.h"
#include "gna_support.h"
#include "nmu_pr.h"
#include "sim_fsm.h"
#include "tm_hooks.h"
#include "tm_script_app.h"
#include "tpal_app_support.h"
#include "tpal_support.h"

namespace {

enum { TmC_Gtc_Open, TmC_Gtc_Send };

const char *const gtc_kinds[GnaC_Traffic_Kind_Count] = {"database",     "email",       "ftp",           "http",
                                                        "print",        "rlogin",      "video calling", "voice calling",
                                                        "video called", "voice called"};

struct TmT_Gtc_Row {
    int action;
    double time;
    int kind, statistic_index, type_of_request, remote_port;
    double segment_size; /* bytes */
    char profile[64], application[64], service[64], protocol[16];
    int server_count;
    GnaT_Dest_Entry *servers; /* owned, with their names */
    int session, repeat, command, echo, count;
    double size, response;
};

/* One session with what it owns. */
struct TmT_Gtc_Session {
    int index;
    GnaT_App_Session *record;     /* owned until the session ends */
    Ici *req;                     /* owned until the session ends */
    GnaT_App_Traffic traffic;     /* released when the session ends */
    GnaT_App_Instance instance;   /* the row's servers shared */
    GnaT_Profile_App_Row app_row; /* its application is desc */
    GnaT_App_Desc desc;           /* its name is the row's */
    GnaT_Global_Info global;
    Sarhandle reassembly; /* kind 2; owned until the session ends */
    int confirmed, close_asked, ended;
};

struct TmT_Gtc_Sv {
    int fsm_position;
    char name[72]; /* <node>.<module> */
    Objid tpal;
    int row_count;
    TmT_Gtc_Row *rows;   /* owned */
    PrgT_List *sessions; /* owned, with its TmT_Gtc_Session records */
    int log_ready;
};

using Sv = TmT_Gtc_Sv;
using Tv = SimT_Fsm_No_Temps;

[[noreturn]] void gtc_error(const Sv *sv, const std::string &line) {
    tm_script::error("scripted application client (gna_test_client)", sv->name, line);
}

void gtc_journal(const Sv *sv, const std::string &line) { tm_script::journal(sv->name, line); }

std::string gtc_num(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

/* Reads an optional attribute of a row, asking first. */
template <class T>
void gtc_opt(Objid obj, const char *attr, T *out) {
    if (prim_ima_obj_attr_exists(obj, attr)) prim_ima_obj_attr_get(obj, attr, out);
}
void gtc_opt_text(Objid obj, const char *attr, char *buf, size_t size) {
    if (prim_ima_obj_attr_exists(obj, attr)) prim_ima_obj_attr_text_get(obj, attr, buf, size);
}

void gtc_servers_read(Objid obj, TmT_Gtc_Row *row) {
    int compound = PRIMC_OBJID_INVALID;
    gtc_opt(obj, "servers", &compound);
    const int n = compound == PRIMC_OBJID_INVALID ? 0 : prim_topo_child_count(compound, PRIMC_OBJTYPE_COMPOUND_ROW);
    row->server_count = n > 0 ? n : 0;
    row->servers =
        static_cast<GnaT_Dest_Entry *>(prim_prg_mem_alloc(sizeof(GnaT_Dest_Entry) * (size_t)(row->server_count + 1)));
    for (int j = 0; j < row->server_count; ++j) {
        const Objid s = prim_topo_child(compound, PRIMC_OBJTYPE_COMPOUND_ROW, j);
        char name[128] = "";
        gtc_opt_text(s, "server", name, sizeof name);
        row->servers[j].name = static_cast<char *>(prim_prg_mem_alloc(std::strlen(name) + 1));
        std::strcpy(row->servers[j].name, name);
        gtc_opt(s, "weight", &row->servers[j].normalised_selection_weight);
    }
}

void gtc_row_read(Sv *sv, Objid obj, int i, TmT_Gtc_Row *row) {
    const std::string where = "row " + std::to_string(i) + " of \"script\": ";
    char text[64] = "";
    gtc_opt_text(obj, "action", text, sizeof text);
    if (std::strcmp(text, "open") == 0)
        row->action = TmC_Gtc_Open;
    else if (std::strcmp(text, "send") == 0)
        row->action = TmC_Gtc_Send;
    else
        gtc_error(sv, where + "unknown \"action\" \"" + text + "\".");
    if (!prim_ima_obj_attr_exists(obj, "time") || !prim_ima_obj_attr_get(obj, "time", &row->time))
        gtc_error(sv, where + "no \"time\".");
    row->remote_port = TpalC_Port_Unspec;
    row->segment_size = 65536.0;
    std::strcpy(row->protocol, "tcp");
    row->repeat = 1;
    if (row->action == TmC_Gtc_Open) {
        text[0] = '\0';
        gtc_opt_text(obj, "kind", text, sizeof text);
        row->kind = -1;
        for (int k = 0; k < GnaC_Traffic_Kind_Count; ++k)
            if (std::strcmp(text, gtc_kinds[k]) == 0) row->kind = k;
        if (row->kind < 0) gtc_error(sv, where + "unknown \"kind\" \"" + text + "\".");
        gtc_opt(obj, "statistic index", &row->statistic_index);
        gtc_opt(obj, "type of request", &row->type_of_request);
        gtc_opt(obj, "remote port", &row->remote_port);
        gtc_opt(obj, "segment size", &row->segment_size);
        gtc_opt_text(obj, "profile", row->profile, sizeof row->profile);
        gtc_opt_text(obj, "application", row->application, sizeof row->application);
        gtc_opt_text(obj, "service", row->service, sizeof row->service);
        gtc_opt_text(obj, "protocol", row->protocol, sizeof row->protocol);
        gtc_servers_read(obj, row);
        return;
    }
    gtc_opt(obj, "session", &row->session);
    gtc_opt(obj, "repeat", &row->repeat);
    gtc_opt(obj, "size", &row->size);
    gtc_opt(obj, "response", &row->response);
    gtc_opt(obj, "command", &row->command);
    gtc_opt(obj, "echo", &row->echo);
    gtc_opt(obj, "count", &row->count);
}

/* Finds the node's TPAL module through the process registry, once. */
void gtc_tpal_find(Sv *sv) {
    if (sv->tpal != PRIMC_OBJID_INVALID) return;
    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, prim_topo_parent(prim_id_self()),
                            "protocol", NmuPrC_String, "tpal", (const char *)NULL);
    NmuPrT_Process_Record *rec =
        prim_prg_list_size(found) > 0 ? static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0)) : NULL;
    prim_prg_list_destroy(found);
    Objid tpal = PRIMC_OBJID_INVALID;
    if (rec == NULL || !nmu_pr_attr_get(rec, "module id", NmuPrC_Objid, &tpal))
        gtc_error(sv, "no TPAL module is registered in this node.");
    sv->tpal = tpal;
}

/* ---- sessions ---- */

TmT_Gtc_Session *gtc_session(const Sv *sv, int index) {
    if (index < 0 || index >= prim_prg_list_size(sv->sessions)) return NULL;
    return static_cast<TmT_Gtc_Session *>(prim_prg_list_access(sv->sessions, index));
}

/* The live session whose record is rec, or NULL. */
TmT_Gtc_Session *gtc_session_of_record(const Sv *sv, const void *rec) {
    const int n = prim_prg_list_size(sv->sessions);
    for (int i = 0; rec != NULL && i < n; ++i)
        if (!gtc_session(sv, i)->ended && gtc_session(sv, i)->record == rec) return gtc_session(sv, i);
    return NULL;
}

/* The live session the installed "tpal_ind" names, or NULL. */
TmT_Gtc_Session *gtc_session_of_ind(const Sv *sv) {
    Ici *ind = prim_intrpt_ici();
    void *app_id = NULL;
    if (ind == NULL || !prim_ici_attr_exists(ind, TpalC_Ind_Application_Id) ||
        !prim_ici_attr_get(ind, TpalC_Ind_Application_Id, &app_id))
        return NULL;
    return gtc_session_of_record(sv, app_id);
}

/* Frees what a session holds while it lives. */
void gtc_session_end(TmT_Gtc_Session *s) {
    if (s->ended) return;
    s->ended = 1;
    prim_ici_destroy(s->req);
    s->req = NULL;
    tpal_app_session_record_free(s->record);
    s->record = NULL;
    app_traffic_release(&s->traffic);
    prim_sar_buf_destroy(s->reassembly);
    s->reassembly = NULL;
}

void gtc_open(Sv *sv, const TmT_Gtc_Row *row) {
    if (!sv->log_ready) {
        gna_notification_log_init();
        sv->log_ready = 1;
    }
    TmT_Gtc_Session *s = static_cast<TmT_Gtc_Session *>(prim_prg_mem_alloc(sizeof(TmT_Gtc_Session)));
    s->index = prim_prg_list_size(sv->sessions);
    prim_prg_list_insert(sv->sessions, s, PRGC_LISTPOS_TAIL);
    s->desc.name = const_cast<char *>(row->application);
    s->app_row.application = &s->desc;
    s->global.application_segment_size = row->segment_size;
    s->global.transport_module = sv->tpal;
    GnaT_App_Instance *inst = &s->instance;
    inst->application_row = &s->app_row;
    inst->statistic_index = row->statistic_index;
    inst->profile_name = row->profile;
    inst->global_information = &s->global;
    inst->transport_protocol = const_cast<char *>(row->protocol);
    inst->traffic_scaling_factor = 1.0;
    inst->destination_count = row->server_count;
    inst->destinations = static_cast<GnaT_Dest_Entry **>(
        prim_prg_mem_alloc(sizeof(GnaT_Dest_Entry *) * (size_t)(row->server_count + 1)));
    for (int j = 0; j < row->server_count; ++j) inst->destinations[j] = &row->servers[j];
    s->reassembly = prim_sar_buf_create(2, 0);
    app_traffic_init(&s->traffic, row->kind, inst, row->segment_size * 8.0, row->type_of_request);
    app_traffic_stats_register(&s->traffic);
    s->record = static_cast<GnaT_App_Session *>(prim_prg_mem_alloc(sizeof(GnaT_App_Session)));
    s->record->owner_process = prim_pro_self();
    const char *server = app_server_name_select(inst);
    Ici *before = prim_ici_install(NULL);
    s->req = tpal_app_session_open(TpalC_Sess_Type_Active, server, row->service, row->remote_port, TpalC_Port_Unspec,
                                   row->protocol, s->record, sv->tpal, NULL, 0, 0);
    prim_ici_install(before);
}

void gtc_send(Sv *sv, const TmT_Gtc_Row *row, int i) {
    TmT_Gtc_Session *s = gtc_session(sv, row->session);
    if (s == NULL)
        gtc_error(sv, "row " + std::to_string(i) + " of \"script\": no session " + std::to_string(row->session) +
                          " by then.");
    if (s->ended) return;
    Ici *before = prim_ici_install(s->req);
    for (int k = 0; k < row->repeat; ++k) {
        Packet *pk = app_pkt_create(s->traffic.type_of_request, row->size, row->response, row->command, row->echo,
                                    row->count, s->req, 0);
        app_pk_to_tpal_send(&s->traffic, pk, 0);
    }
    prim_ici_install(before);
}

/* ---- the process ---- */

void init_enter(Sv *sv, Tv *) {
    tm_script::module_name(sv->name, sizeof sv->name);
    sv->tpal = PRIMC_OBJID_INVALID;
    sv->sessions = prim_prg_list_create();
    tm_script::rows_read(sv, gtc_row_read);
}

void command_enter(Sv *sv, Tv *) {
    const int i = prim_intrpt_code();
    gtc_tpal_find(sv);
    if (sv->rows[i].action == TmC_Gtc_Open)
        gtc_open(sv, &sv->rows[i]);
    else
        gtc_send(sv, &sv->rows[i], i);
}

void indication_enter(Sv *sv, Tv *) {
    const int code = prim_intrpt_code();
    TmT_Gtc_Session *s = gtc_session_of_ind(sv);
    gtc_journal(sv, "ind " + std::to_string(code) + " at " + gtc_num(prim_sim_time()) + ": session " +
                        (s == NULL ? std::string("none") : std::to_string(s->index)));
    if (s == NULL) return;
    if (code == TpalC_App_Open_Conf) s->confirmed = 1;
    if (code == TpalC_App_Abort_Ind && !s->confirmed) gna_open_failed_log_write(s->desc.name);
    if (code == TpalC_App_Close_Ind || code == TpalC_App_Abort_Ind) gtc_session_end(s);
}

void packet_enter(Sv *sv, Tv *) {
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    if (pk == NULL) return;
    TmT_Gtc_Session *s = gtc_session_of_ind(sv);
    if (s == NULL) {
        prim_pk_destroy(pk);
        return;
    }
    prim_sar_rsmbuf_seg_insert(s->reassembly, pk);
    while (prim_sar_rsmbuf_pk_count(s->reassembly) > 0) {
        Packet *whole = prim_sar_rsmbuf_pk_remove(s->reassembly);
        const Pk_Size bits = prim_pk_total_size_get(whole);
        const int command = app_rcvd_pkt_command_get(whole, 0);
        received_traffic_stats_write(&s->traffic, whole, command);
        gtc_journal(sv, "packet at " + gtc_num(prim_sim_time()) + ": session " + std::to_string(s->index) + " bits " +
                            std::to_string((long long)bits) + " command " + std::to_string(command));
        prim_pk_destroy(whole);
        if (command == GnaC_Command_Close_Confirm && !s->close_asked) {
            s->close_asked = 1;
            Ici *before = prim_ici_install(s->req);
            tpal_app_session_close(sv->tpal, 0);
            prim_ici_install(before);
        }
    }
}

void gtc_release(Sv *sv) {
    if (sv->sessions != NULL) {
        while (prim_prg_list_size(sv->sessions) > 0) {
            TmT_Gtc_Session *s = static_cast<TmT_Gtc_Session *>(prim_prg_list_remove(sv->sessions, PRGC_LISTPOS_HEAD));
            gtc_session_end(s);
            prim_prg_mem_free(s->instance.destinations);
            prim_prg_mem_free(s);
        }
        prim_prg_list_destroy(sv->sessions);
        sv->sessions = NULL;
    }
    if (sv->rows != NULL) {
        for (int i = 0; i < sv->row_count; ++i) {
            for (int j = 0; j < sv->rows[i].server_count; ++j) prim_prg_mem_free(sv->rows[i].servers[j].name);
            if (sv->rows[i].servers != NULL) prim_prg_mem_free(sv->rows[i].servers);
        }
        prim_prg_mem_free(sv->rows);
        sv->rows = NULL;
    }
}

using States = tm_script::States<Sv, init_enter, command_enter, indication_enter, packet_enter>;
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(Sv, tpal), SIM_FSM_SVAR(Sv, sessions)};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = States::states,
                                          .initial_state = 0,
                                          .terminate = gtc_release,
                                          .release = gtc_release,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(gna_test_client, model)
