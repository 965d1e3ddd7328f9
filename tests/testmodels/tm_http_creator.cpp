// tm_http_creator.cpp: tm_http_creator, a scripted creator of HTTP
// connection clients (gna_http_cli) on an application module wired to its
// node's TPAL, as the HTTP manager creates them.
//
// Two processes, as on a node whose client/server manager runs an HTTP
// manager: the module's root (tm_http_creator) reads the script, owns the
// application instance and routes the sessions' indications; its child
// (tm_http_creator_child) is the clients' creator, which files their
// session records, hands them their requests, takes their notifications and
// may end before they do. The root outlives it, so a client whose creator
// has ended still gets its session's indications and closes.
//
// At its start the root builds one application instance: an application
// description named by the first row's "application" (text), a profile
// row for it, a node record with the first row's "segment size" (bytes,
// 4096 when absent), transport "tcp", statistic index 0 and profile name
// "Creator"; the child creates its table "HTTP Session records" (initial
// size 1000).
//
// Module attribute "script": a compound, one row per action at its "time",
// which the root hands to the child while the child exists:
//   "open": a session record of type 1 filed in the table, a new client as
//     its owner, invoked with the key, "server" (text), "objects" sizes of
//     "size" bytes each (0 and 0.0 when absent), "command" (0), notify 1,
//     "end time" (1e100 when absent), the row's position as server index
//     and type of service 0;
//   "more": a record with "objects" sizes of "size" bytes and "command"
//     handed to the client of the "open" row at position "connection";
//   "end": the child destroys itself, leaving its table to its clients
//     (destroyed at once when none is left; else the last client takes it).
// Every remote or stream interrupt whose "tpal_ind" names one of the
// session records of the "open" rows goes to that record's owner by
// invocation, as long as the owner lives (a packet of a session whose
// owner is gone, or of none of these sessions, is destroyed). Each remote
// interrupt is journalled first: "<node>.<module> ind <code> at <t>:
// rport <p>", p its "tpal_ind"'s "Remote Port" (-1 without one).
// The clients' notifications are counted as 1.0 in the child's local
// statistics "HTTP Creator.Main Objects" (-5), "HTTP Creator.Batches" (-6)
// and "HTTP Creator.Closes" (-7), index -1; the "gna_http_sess_info" of a
// -6 or -7 is destroyed, while the ICI that goes with a -5 is its
// client's.
#include <cstdio>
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

// What the root owns for the whole run and lends to its child (the
// child's parent memory): the script with what the child wrote into its
// "open" rows, and the clients' application instance.
struct TmT_Hc_Shared {
    char name[64];
    int row_count;
    TmT_Hc_Row *rows;
    GnaT_App_Desc *desc;
    GnaT_Profile_App_Row *profile_row;
    GnaT_Global_Info *global_info;
    GnaT_App_Instance *instance;
};

struct Root_Sv {
    int fsm_position;
    TmT_Hc_Shared shared;
    Prohandle creator;  // the child
};

struct Child_Sv {
    int fsm_position;
    TmT_Hc_Shared *shared;  // the root's
    NmuT_Dt_Table *table;
    Stathandle main_objects, batches, closes;
};
using Tv = SimT_Fsm_No_Temps;

[[noreturn]] void hc_error(const TmT_Hc_Shared *shared, const std::string &line) {
    tm_script::error("tm_http_creator", shared->name, line);
}

char *hc_text_copy(const char *text) {
    return static_cast<char *>(prim_prg_mem_copy_create(text, std::strlen(text) + 1));
}

void hc_row_read(TmT_Hc_Shared *shared, Objid obj, int i, TmT_Hc_Row *row) {
    std::memset(row, 0, sizeof *row);
    const std::string where = "row " + std::to_string(i) + " of \"script\": ";
    char text[PRIMC_NAME_SIZE] = "";
    prim_ima_obj_attr_text_get(obj, "action", text, sizeof text);
    const std::string action = text;
    row->action = action == "open" ? TmC_Hc_Open : action == "more" ? TmC_Hc_More : action == "end" ? TmC_Hc_End : -1;
    if (row->action < 0) hc_error(shared, where + "unknown \"action\" \"" + action + "\".");
    if (!prim_ima_obj_attr_get(obj, "time", &row->time)) hc_error(shared, where + "no \"time\".");
    prim_ima_obj_attr_text_get(obj, "server", row->server, sizeof row->server);
    row->objects = tm_row_attr(obj, "objects", 0);
    row->size = tm_row_attr(obj, "size", 0.0);
    row->command = tm_row_attr(obj, "command", 0);
    row->end_time = tm_row_attr(obj, "end time", 1e100);
    row->connection = tm_row_attr(obj, "connection", -1);
    if (row->action == TmC_Hc_More && (row->connection < 0 || row->connection >= i))
        hc_error(shared, where + "\"connection\" names no earlier row.");
}

// The instance the clients run for: the first row's application and
// segment size.
void hc_instance_build(TmT_Hc_Shared *shared, Objid script) {
    char app[PRIMC_NAME_SIZE] = "";
    double segment = 4096.0;
    if (script != PRIMC_OBJID_INVALID && prim_topo_child_count(script, PRIMC_OBJTYPE_COMPOUND_ROW) > 0) {
        const Objid first = prim_topo_child(script, PRIMC_OBJTYPE_COMPOUND_ROW, 0);
        prim_ima_obj_attr_text_get(first, "application", app, sizeof app);
        segment = tm_row_attr(first, "segment size", 4096.0);
    }
    shared->desc = static_cast<GnaT_App_Desc *>(prim_prg_mem_alloc(sizeof(GnaT_App_Desc)));
    shared->desc->name = hc_text_copy(app);
    shared->desc->application_type = GnaC_App_Http;
    shared->profile_row = static_cast<GnaT_Profile_App_Row *>(prim_prg_mem_alloc(sizeof(GnaT_Profile_App_Row)));
    shared->profile_row->application = shared->desc;
    shared->global_info = static_cast<GnaT_Global_Info *>(prim_prg_mem_alloc(sizeof(GnaT_Global_Info)));
    shared->global_info->application_segment_size = segment;
    shared->global_info->transport_module = PRIMC_OBJID_INVALID;
    shared->instance = static_cast<GnaT_App_Instance *>(prim_prg_mem_alloc(sizeof(GnaT_App_Instance)));
    shared->instance->application_row = shared->profile_row;
    shared->instance->transport_protocol = hc_text_copy("tcp");
    shared->instance->statistic_index = 0;
    shared->instance->profile_name = "Creator";
    shared->instance->global_information = shared->global_info;
    shared->instance->lan_workstation_id = -1;
}

/* ---- the child: the clients' creator ---- */

PrgT_List *hc_sizes(const TmT_Hc_Row *row) {
    PrgT_List *sizes = prim_prg_list_create();
    for (int i = 0; i < row->objects; ++i)
        prim_prg_list_insert(sizes, prim_prg_mem_copy_create(&row->size, sizeof(double)), PRGC_LISTPOS_TAIL);
    return sizes;
}

GnaT_Http_Cli_Params *hc_params(Child_Sv *sv, const TmT_Hc_Row *row, const TmT_Hc_Row *open_row, int index) {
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
    params->instance = sv->shared->instance;
    params->type_of_service = 0;
    return params;
}

void hc_open(Child_Sv *sv, int i) {
    TmT_Hc_Row *row = &sv->shared->rows[i];
    auto *session = static_cast<GnaT_App_Session *>(prim_prg_mem_alloc(sizeof(GnaT_App_Session)));
    session->session_type = TpalC_Sess_Type_Active;
    row->client = prim_pro_create("gna_http_cli", NULL);
    session->owner_process = row->client;
    row->key = nmu_dt_item_insert(sv->table, session);
    row->record = session;
    row->opened = 1;
    prim_pro_invoke(row->client, hc_params(sv, row, row, i));
}

void hc_more(Child_Sv *sv, int i) {
    const TmT_Hc_Row *row = &sv->shared->rows[i];
    const TmT_Hc_Row *open_row = &sv->shared->rows[row->connection];
    if (!open_row->opened || !prim_pro_valid(open_row->client)) return;
    prim_pro_invoke(open_row->client, hc_params(sv, row, open_row, row->connection));
}

void hc_notification(Child_Sv *sv) {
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

void child_init_enter(Child_Sv *sv, Tv *) {
    sv->shared = static_cast<TmT_Hc_Shared *>(prim_pro_parmem_access());
    sv->table = nmu_dt_table_create("HTTP Session records", 1000);
    sv->main_objects = prim_stat_reg("HTTP Creator.Main Objects", -1, PRIMC_STAT_LOCAL);
    sv->batches = prim_stat_reg("HTTP Creator.Batches", -1, PRIMC_STAT_LOCAL);
    sv->closes = prim_stat_reg("HTTP Creator.Closes", -1, PRIMC_STAT_LOCAL);
}

// Invoked by the root with a row's index, or by the kernel with a
// client's notification.
void child_idle_exit(Child_Sv *sv, Tv *) {
    const int *row_index = static_cast<const int *>(prim_pro_argmem_access());
    if (row_index == NULL) {
        if (prim_intrpt_type() == PRIMC_INTRPT_PROCESS) hc_notification(sv);
        return;
    }
    switch (sv->shared->rows[*row_index].action) {
    case TmC_Hc_Open:
        hc_open(sv, *row_index);
        return;
    case TmC_Hc_More:
        hc_more(sv, *row_index);
        return;
    default:
        prim_pro_destroy(prim_pro_self());
        return;
    }
}

// The child's end ("end" row): the table goes now when no client uses it,
// else with its last client.
void child_terminate(Child_Sv *sv) {
    if (sv->table != NULL && prim_prg_list_size(nmu_dt_inuse_keys_list_get(sv->table)) == 0)
        nmu_dt_table_destroy(sv->table);
    sv->table = NULL;
}

/* ---- the root: the script, the instance and the sessions' routing ---- */

// The client of the session record an indication names: the latest
// "open" row of that record whose client is alive (a client keeps its
// record until its session's last indication, also after it has removed
// its key on a cancellation).
bool hc_owner_find(const TmT_Hc_Shared *shared, const void *record, Prohandle *owner) {
    if (record == NULL) return false;
    for (int i = shared->row_count - 1; i >= 0; --i) {
        const TmT_Hc_Row *row = &shared->rows[i];
        if (row->action != TmC_Hc_Open || !row->opened || row->record != record) continue;
        if (!prim_pro_valid(row->client)) return false;
        *owner = row->client;
        return true;
    }
    return false;
}

void hc_session_forward(Root_Sv *sv, int type) {
    void *record = NULL;
    Ici *ind = prim_intrpt_ici();
    if (ind != NULL) prim_ici_attr_get(ind, TpalC_Ind_Application_Id, &record);
    if (type == PRIMC_INTRPT_REMOTE) {
        int port = TpalC_Port_Unspec;
        if (ind != NULL) prim_ici_attr_get(ind, TpalC_Ind_Remote_Port, &port);
        char line[96];
        std::snprintf(line, sizeof line, "ind %d at %.15g: rport %d", prim_intrpt_code(), prim_sim_time(), port);
        tm_script::journal(sv->shared.name, line);
    }
    Prohandle owner;
    if (hc_owner_find(&sv->shared, record, &owner)) {
        prim_pro_invoke(owner, NULL);
        return;
    }
    if (type == PRIMC_INTRPT_STRM) {
        Packet *pk = prim_pk_get(prim_intrpt_strm());
        if (pk != NULL) prim_pk_destroy(pk);
    }
}

// The instance and the script, at the end of the run.
void root_release(Root_Sv *sv) {
    TmT_Hc_Shared *shared = &sv->shared;
    if (shared->instance != NULL) prim_prg_mem_free(shared->instance->transport_protocol);
    prim_prg_mem_free(shared->instance);
    prim_prg_mem_free(shared->global_info);
    prim_prg_mem_free(shared->profile_row);
    if (shared->desc != NULL) prim_prg_mem_free(shared->desc->name);
    prim_prg_mem_free(shared->desc);
    prim_prg_mem_free(shared->rows);
    *shared = TmT_Hc_Shared{};
}

void root_init_enter(Root_Sv *sv, Tv *) {
    TmT_Hc_Shared *shared = &sv->shared;
    tm_script::module_name(shared->name, sizeof shared->name);
    hc_instance_build(shared, tm_script_compound("script"));
    tm_script::rows_read(shared, hc_row_read);
    sv->creator = prim_pro_create("tm_http_creator_child", shared);
    prim_pro_invoke(sv->creator, NULL);
}

void root_idle_exit(Root_Sv *sv, Tv *) {
    const int type = prim_intrpt_type();
    switch (type) {
    case PRIMC_INTRPT_SELF: {
        int i = prim_intrpt_code();
        if (i >= 0 && i < sv->shared.row_count && prim_pro_valid(sv->creator)) prim_pro_invoke(sv->creator, &i);
        return;
    }
    case PRIMC_INTRPT_REMOTE:
    case PRIMC_INTRPT_STRM:
        hc_session_forward(sv, type);
        return;
    default:
        return;
    }
}

template <class Sv>
using Tr = SimT_Fsm_Transition<Sv, Tv>;
template <class Sv>
constexpr Tr<Sv> to_idle[] = {{nullptr, nullptr, 1}};

constexpr SimT_Fsm_State<Root_Sv, Tv> root_states[] = {
    {0, "init", SimC_Fsm_Forced, root_init_enter, nullptr, to_idle<Root_Sv>},
    {1, "idle", SimC_Fsm_Unforced, nullptr, root_idle_exit, to_idle<Root_Sv>},
};
constexpr SimT_Fsm_Svar root_svars[] = {SIM_FSM_SVAR(Root_Sv, creator)};
constexpr SimT_Fsm_Model<Root_Sv, Tv> root_model = {.states = root_states,
                                                    .initial_state = 0,
                                                    .terminate = root_release,
                                                    .release = root_release,
                                                    .svars = SIM_FSM_BLOCK_SVARS(root_svars)};

constexpr SimT_Fsm_State<Child_Sv, Tv> child_states[] = {
    {0, "init", SimC_Fsm_Forced, child_init_enter, nullptr, to_idle<Child_Sv>},
    {1, "idle", SimC_Fsm_Unforced, nullptr, child_idle_exit, to_idle<Child_Sv>},
};
constexpr SimT_Fsm_Svar child_svars[] = {SIM_FSM_SVAR(Child_Sv, table)};
// At the end of the run a table still alive is the dispatch-table
// package's; the child holds nothing else.
constexpr SimT_Fsm_Model<Child_Sv, Tv> child_model = {.states = child_states,
                                                      .initial_state = 0,
                                                      .terminate = child_terminate,
                                                      .svars = SIM_FSM_BLOCK_SVARS(child_svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(tm_http_creator, root_model)
SIM_FSM_MODEL_EXPORT(tm_http_creator_child, child_model)
