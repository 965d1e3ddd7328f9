// tm_http_creator.cpp: tm_http_creator, a scripted creator of HTTP
// connection clients (gna_http_cli) on an application module wired to its
// node's TPAL, as the HTTP manager creates them.
//
// At its start it builds one application instance of its own: an
// application description named by the first row's "application" (text),
// a profile row for it, a node record with the first row's "segment size"
// (bytes, 4096 when absent), transport "tcp", statistic index 0 and
// profile name "Creator"; and its table "HTTP Session records" (initial
// size 1000).
//
// Module attribute "script": a compound, one row per action at its "time":
//   "open": a session record of type 1 filed in the table, a new client as
//     its owner, invoked with the key, "server" (text), "objects" sizes of
//     "size" bytes each (0 and 0.0 when absent), "command" (0), notify 1,
//     "end time" (1e100 when absent), the row's position as server index
//     and type of service 0;
//   "more": a record with "objects" sizes of "size" bytes and "command"
//     handed to the client of the "open" row at position "connection";
//   "end": the creator destroys itself, leaving its table to its clients
//     (destroyed at once when none is left).
// Every remote or stream interrupt whose "tpal_ind" names one of its
// session records goes to that record's owner by invocation, as long as
// the owner lives (a packet of a
// session whose owner is gone, or of none of its sessions, is destroyed).
// The clients' notifications are counted as 1.0 in its local statistics
// "HTTP Creator.Main Objects" (-5), "HTTP Creator.Batches" (-6) and
// "HTTP Creator.Closes" (-7), index -1; the "gna_http_sess_info" of a -6 or
// -7 is destroyed, while the ICI that goes with a -5 is its client's.
#include <cstring>
#include <string>

#include "gna_app_records.h"
#include "gna_support.h"
#include "sim_fsm.h"
#include "tm_script_app.h"
#include "tm_script_rows.h"
#include "tpal_support.h"

namespace {

enum TmT_Hc_Action { TmC_Hc_Open, TmC_Hc_More, TmC_Hc_End };

struct TmT_Hc_Row {
    double time;
    int action;
    char server[PRIMC_NAME_SIZE];
    int objects;
    double size;
    int command;
    double end_time;
    int connection;
    NmuT_Dt_Key key;     // "open" rows: the connection's key once opened
    Prohandle client;    // "open" rows: its client
    const void *record;  // "open" rows: its session record (compared, never read)
    int opened;
};

struct Sv {
    int fsm_position;
    char name[64];
    int row_count;
    TmT_Hc_Row *rows;
    NmuT_Dt_Table *table;
    GnaT_App_Desc *desc;
    GnaT_Profile_App_Row *profile_row;
    GnaT_Global_Info *global_info;
    GnaT_App_Instance *instance;
    Stathandle main_objects, batches, closes;
};
using Tv = SimT_Fsm_No_Temps;

[[noreturn]] void hc_error(const Sv *sv, const std::string &line) {
    tm_script::error("tm_http_creator", sv->name, line);
}

char *hc_text_copy(const char *text) {
    return static_cast<char *>(prim_prg_mem_copy_create(text, std::strlen(text) + 1));
}

void hc_row_read(Sv *sv, Objid obj, int i, TmT_Hc_Row *row) {
    std::memset(row, 0, sizeof *row);
    const std::string where = "row " + std::to_string(i) + " of \"script\": ";
    char text[PRIMC_NAME_SIZE] = "";
    prim_ima_obj_attr_text_get(obj, "action", text, sizeof text);
    const std::string action = text;
    row->action = action == "open" ? TmC_Hc_Open : action == "more" ? TmC_Hc_More : action == "end" ? TmC_Hc_End : -1;
    if (row->action < 0) hc_error(sv, where + "unknown \"action\" \"" + action + "\".");
    if (!prim_ima_obj_attr_get(obj, "time", &row->time)) hc_error(sv, where + "no \"time\".");
    prim_ima_obj_attr_text_get(obj, "server", row->server, sizeof row->server);
    row->objects = tm_row_attr(obj, "objects", 0);
    row->size = tm_row_attr(obj, "size", 0.0);
    row->command = tm_row_attr(obj, "command", 0);
    row->end_time = tm_row_attr(obj, "end time", 1e100);
    row->connection = tm_row_attr(obj, "connection", -1);
    if (row->action == TmC_Hc_More && (row->connection < 0 || row->connection >= i))
        hc_error(sv, where + "\"connection\" names no earlier row.");
}

// The instance the clients run for: the first row's application and
// segment size.
void hc_instance_build(Sv *sv, Objid script) {
    char app[PRIMC_NAME_SIZE] = "";
    double segment = 4096.0;
    if (script != PRIMC_OBJID_INVALID && prim_topo_child_count(script, PRIMC_OBJTYPE_COMPOUND_ROW) > 0) {
        const Objid first = prim_topo_child(script, PRIMC_OBJTYPE_COMPOUND_ROW, 0);
        prim_ima_obj_attr_text_get(first, "application", app, sizeof app);
        segment = tm_row_attr(first, "segment size", 4096.0);
    }
    sv->desc = static_cast<GnaT_App_Desc *>(prim_prg_mem_alloc(sizeof(GnaT_App_Desc)));
    sv->desc->name = hc_text_copy(app);
    sv->desc->application_type = GnaC_App_Http;
    sv->profile_row = static_cast<GnaT_Profile_App_Row *>(prim_prg_mem_alloc(sizeof(GnaT_Profile_App_Row)));
    sv->profile_row->application = sv->desc;
    sv->global_info = static_cast<GnaT_Global_Info *>(prim_prg_mem_alloc(sizeof(GnaT_Global_Info)));
    sv->global_info->application_segment_size = segment;
    sv->global_info->transport_module = PRIMC_OBJID_INVALID;
    sv->instance = static_cast<GnaT_App_Instance *>(prim_prg_mem_alloc(sizeof(GnaT_App_Instance)));
    sv->instance->application_row = sv->profile_row;
    sv->instance->transport_protocol = hc_text_copy("tcp");
    sv->instance->statistic_index = 0;
    sv->instance->profile_name = "Creator";
    sv->instance->global_information = sv->global_info;
    sv->instance->lan_workstation_id = -1;
}

PrgT_List *hc_sizes(const TmT_Hc_Row *row) {
    PrgT_List *sizes = prim_prg_list_create();
    for (int i = 0; i < row->objects; ++i)
        prim_prg_list_insert(sizes, prim_prg_mem_copy_create(&row->size, sizeof(double)), PRGC_LISTPOS_TAIL);
    return sizes;
}

GnaT_Http_Cli_Params *hc_params(Sv *sv, const TmT_Hc_Row *row, const TmT_Hc_Row *open_row, int index) {
    auto *params = static_cast<GnaT_Http_Cli_Params *>(prim_prg_mem_alloc(sizeof(GnaT_Http_Cli_Params)));
    params->session_key = open_row->key;
    params->session_table = sv->table;
    params->server_name = open_row->server;
    params->creator = prim_pro_self();
    params->sizes = hc_sizes(row);
    params->server_index = index;
    params->command = row->command;
    params->notify = 1;
    params->end_time = open_row->end_time;
    params->instance = sv->instance;
    params->type_of_service = 0;
    return params;
}

void hc_open(Sv *sv, int i) {
    TmT_Hc_Row *row = &sv->rows[i];
    auto *session = static_cast<GnaT_App_Session *>(prim_prg_mem_alloc(sizeof(GnaT_App_Session)));
    session->session_type = TpalC_Sess_Type_Active;
    row->client = prim_pro_create("gna_http_cli", NULL);
    session->owner_process = row->client;
    row->key = nmu_dt_item_insert(sv->table, session);
    row->record = session;
    row->opened = 1;
    prim_pro_invoke(row->client, hc_params(sv, row, row, i));
}

void hc_more(Sv *sv, int i) {
    const TmT_Hc_Row *row = &sv->rows[i];
    const TmT_Hc_Row *open_row = &sv->rows[row->connection];
    if (!open_row->opened || !prim_pro_valid(open_row->client)) return;
    prim_pro_invoke(open_row->client, hc_params(sv, row, open_row, row->connection));
}

void hc_table_release(Sv *sv) {
    if (sv->table != NULL && prim_prg_list_size(nmu_dt_inuse_keys_list_get(sv->table)) == 0)
        nmu_dt_table_destroy(sv->table);
    sv->table = NULL;
}

// The instance and the script; the table is left to the clients that
// still use it (the last one destroys it).
void hc_release(Sv *sv) {
    if (sv->instance != NULL) prim_prg_mem_free(sv->instance->transport_protocol);
    prim_prg_mem_free(sv->instance);
    prim_prg_mem_free(sv->global_info);
    prim_prg_mem_free(sv->profile_row);
    if (sv->desc != NULL) prim_prg_mem_free(sv->desc->name);
    prim_prg_mem_free(sv->desc);
    prim_prg_mem_free(sv->rows);
    sv->instance = NULL;
    sv->global_info = NULL;
    sv->profile_row = NULL;
    sv->desc = NULL;
    sv->rows = NULL;
}

void hc_terminate(Sv *sv) {
    hc_table_release(sv);
    hc_release(sv);
}

// At the end of the run a table still alive is the dispatch-table
// package's; the creator frees the rest.
void hc_end_release(Sv *sv) { hc_release(sv); }

// The client of the session record an indication names: the latest
// "open" row of that record whose client is alive (a client keeps its
// record until its session's last indication, also after it has removed
// its key on a cancellation).
bool hc_owner_find(const Sv *sv, const void *record, Prohandle *owner) {
    if (record == NULL) return false;
    for (int i = sv->row_count - 1; i >= 0; --i) {
        const TmT_Hc_Row *row = &sv->rows[i];
        if (row->action != TmC_Hc_Open || !row->opened || row->record != record) continue;
        if (!prim_pro_valid(row->client)) return false;
        *owner = row->client;
        return true;
    }
    return false;
}

void hc_session_forward(Sv *sv, int type) {
    void *record = NULL;
    Ici *ind = prim_intrpt_ici();
    if (ind != NULL) prim_ici_attr_get(ind, TpalC_Ind_Application_Id, &record);
    Prohandle owner;
    if (hc_owner_find(sv, record, &owner)) {
        prim_pro_invoke(owner, NULL);
        return;
    }
    if (type == PRIMC_INTRPT_STRM) {
        Packet *pk = prim_pk_get(prim_intrpt_strm());
        if (pk != NULL) prim_pk_destroy(pk);
    }
}

void hc_notification(Sv *sv) {
    const int code = prim_intrpt_code();
    if (code == -5) {
        prim_stat_write(sv->main_objects, 1.0);
        return;
    }
    if (code != GnaC_Hsi_Objects_Retrieved_Code && code != GnaC_Hsi_Connection_Closed_Code) return;
    prim_stat_write(code == GnaC_Hsi_Objects_Retrieved_Code ? sv->batches : sv->closes, 1.0);
    Ici *ici = prim_intrpt_ici();
    if (ici != NULL) prim_ici_destroy(ici);
}

void init_enter(Sv *sv, Tv *) {
    tm_script::module_name(sv->name, sizeof sv->name);
    sv->table = nmu_dt_table_create("HTTP Session records", 1000);
    sv->main_objects = prim_stat_reg("HTTP Creator.Main Objects", -1, PRIMC_STAT_LOCAL);
    sv->batches = prim_stat_reg("HTTP Creator.Batches", -1, PRIMC_STAT_LOCAL);
    sv->closes = prim_stat_reg("HTTP Creator.Closes", -1, PRIMC_STAT_LOCAL);
    hc_instance_build(sv, tm_script_compound("script"));
    tm_script::rows_read(sv, hc_row_read);
}

void idle_exit(Sv *sv, Tv *) {
    const int type = prim_intrpt_type();
    switch (type) {
    case PRIMC_INTRPT_SELF: {
        const int i = prim_intrpt_code();
        if (i < 0 || i >= sv->row_count) return;
        if (sv->rows[i].action == TmC_Hc_Open)
            hc_open(sv, i);
        else if (sv->rows[i].action == TmC_Hc_More)
            hc_more(sv, i);
        else
            prim_pro_destroy(prim_pro_self());
        return;
    }
    case PRIMC_INTRPT_REMOTE:
    case PRIMC_INTRPT_STRM:
        hc_session_forward(sv, type);
        return;
    case PRIMC_INTRPT_PROCESS:
        hc_notification(sv);
        return;
    default:
        return;
    }
}

using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr init_tr[] = {{nullptr, nullptr, 1}};
constexpr Tr idle_tr[] = {{nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {0, "init", SimC_Fsm_Forced, init_enter, nullptr, init_tr},
    {1, "idle", SimC_Fsm_Unforced, nullptr, idle_exit, idle_tr},
};
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(Sv, table), SIM_FSM_SVAR(Sv, instance)};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = 0,
                                          .terminate = hc_terminate,
                                          .release = hc_end_release,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(tm_http_creator, model)
