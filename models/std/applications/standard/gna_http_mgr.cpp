/*
 * gna_http_mgr.cpp: the HTTP manager (gna_http_mgr.h).
 *
 * Path of a start: init (the end at the run duration, the server table
 * and page layout, the first page; nothing found: one destination log
 * entry and only the end) -> wait, from where each interrupt runs one
 * forced state and comes back: spawn (-4: the main object's request on the
 * server's current connection or a new one, the next page on schedule),
 * inline (-5: the inline objects; HTTP 1.1 hands all of one server to one
 * connection, HTTP 1.0 opens one connection per object), objects retrieved
 * (-6: HTTP 1.1 sends the connection's queued objects or completes the
 * page, HTTP 1.0 counts the object), client closed (-7: the connection
 * leaves its server; HTTP 1.0 hands its place to the server's first
 * waiting request), close manager (-3: everything freed, the process gone).
 *
 * HTTP 1.0 ("HTTP Version" other than 1): every object has a connection of
 * its own, whose request asks the server to close after the answer. A
 * server that already has more than "Max Connections" connections takes
 * the object among its waiting requests instead (so it carries up to
 * "Max Connections" + 1); each -7 of that server, also one after an open
 * that failed, sends the first of them as an inline object.
 *
 * Server choice. Every row's destinations carry their server indexes, so
 * that a server named twice is one server everywhere. A pick that reaches
 * no server (no destination, or weights whose running sum stays below the
 * draw) skips what it was for, with one destination log entry: the page
 * (the next one keeps its schedule) or the inline row.
 *
 * Ownership: the manager owns the server table with its lists and their
 * records, the page layout with its destination records (row 0's holds
 * the main page's servers, its own copy of the instance's destinations or
 * of the registered servers, so that the managers of one shared instance
 * never touch each other's), the distributions and the reassembly buffer.
 * A connection's session record (with its queued requests) is its
 * client's from the hand-over that opens it. The session table goes at
 * the manager's end when no client holds a key; otherwise the last client
 * to remove its key destroys it.
 *
 * Counting rules kept as they are: a page whose inline objects come from
 * k servers is counted complete k times, once per connection that
 * finishes its last batch; a page whose inline rows give no object is
 * never counted; a retiring connection's answer counts as a completed
 * page; a cancelled list counts once whatever its length. HTTP 1.0: a main
 * object that had to wait is sent later as an inline object and counted
 * among the inline objects; the two counters restart at every main
 * object's arrival and count completions without the page they belong
 * to, so a late completion of the previous page counts towards the
 * current one.
 */
#include "gna_http_mgr.h"

#include <cstdio>
#include <cstring>

#include "gna_app_mgr_support.h"
#include "gna_clsvr_mgr.h"
#include "gna_http_cli.h"
#include "gna_notif_log_support.h"
#include "gna_support.h"
#include "tpal_support.h"
#include "tpal_v3.h"

namespace {

using Sv = GnaT_Http_Mgr_Sv;

/* The interrupt that woke the manager in wait. */
struct GnaT_Http_Mgr_Tv {
    int intrpt_type = 0;
    int intrpt_code = 0;
};
using Tv = GnaT_Http_Mgr_Tv;

enum { St_Init, St_Wait, St_Spawn, St_Inline, St_Objects_Retrieved, St_Client_Closed, St_Close_Manager };

const char *const http_mgr_session_table_name = "HTTP Session records";
const int http_mgr_session_table_size = 1000;
const char *const http_mgr_zero_size_text = "constant (0)";
/* The size of an object whose outcome is 0 or below. */
const double http_mgr_least_object_size = 2.0;

void http_mgr_trace_update(Sv *sv) { sv->trace_active = prim_sim_debug() && prim_prg_odb_ltrace_active("http"); }

void http_mgr_print(const Sv *sv, const char *line) {
    if (sv->trace_active) prim_prg_odb_print_major(line, (const char *)NULL);
}

const char *http_mgr_app_name(const Sv *sv) { return sv->http_info_ptr->application_row->application->name; }

double http_mgr_outcome(NmuT_Dist_Handle *dist) { return dist != NULL ? nmu_dist_outcome(dist) : 0.0; }

char *http_mgr_text_copy(const char *text) {
    return static_cast<char *>(prim_prg_mem_copy_create(text, std::strlen(text) + 1));
}

/* The number of entries of the server table. */
int http_mgr_server_count(const Sv *sv) { return sv->server_info_array_ptr != NULL ? sv->max_server_index + 1 : 0; }

GnaT_Http_Server_Info *http_mgr_server(const Sv *sv, int server) {
    return server >= 0 && server < http_mgr_server_count(sv) ? sv->server_info_array_ptr[server] : NULL;
}

int http_mgr_index_at(PrgT_List *indexes, int pos) { return *static_cast<int *>(prim_prg_list_access(indexes, pos)); }

void http_mgr_index_append(PrgT_List *indexes, int index) {
    prim_prg_list_insert(indexes, prim_prg_mem_copy_create(&index, sizeof index), PRGC_LISTPOS_TAIL);
}

void http_mgr_request_append(PrgT_List *requests, int row, double size) {
    auto *request = static_cast<GnaT_Http_Object_Request *>(prim_prg_mem_alloc(sizeof(GnaT_Http_Object_Request)));
    request->page_object_row = row;
    request->count = 1;
    request->size = size;
    prim_prg_list_insert(requests, request, PRGC_LISTPOS_TAIL);
}

/* A list with its cells (its records) freed. */
void http_mgr_list_destroy(PrgT_List *list) {
    if (list == NULL) return;
    prim_prg_list_free(list);
    prim_prg_list_destroy(list);
}

/* A connection that was last handed work longer ago than its idle period. */
bool http_mgr_idle(const GnaT_App_Session *session) {
    return session != NULL && session->idle_deadline < prim_sim_time();
}

/* "HTTP Version" 1 is HTTP 1.1; any other value is HTTP 1.0. */
bool http_mgr_is_1_0(const Sv *sv) { return sv->http_version != GnaC_Http_Version_1_1; }

/* A completed page: its response time, locally and globally, and one
 * downloaded page. */
void http_mgr_page_complete(Sv *sv) {
    const double response = prim_sim_time() - sv->page_start_time;
    prim_stat_write(sv->page_response_time_stathandle, response);
    prim_stat_write(sv->page_response_time_global_stathandle, response);
    prim_stat_write(sv->downloaded_pages_stathandle, 1.0);
}

/* A destination record of count entries (count 0: none). */
GnaT_Http_Object_Dest *http_mgr_dest_create(int count) {
    auto *dest = static_cast<GnaT_Http_Object_Dest *>(prim_prg_mem_alloc(sizeof(GnaT_Http_Object_Dest)));
    dest->destination_count = count;
    dest->entries = count > 0 ? static_cast<GnaT_Http_Dest_Entry **>(
                                    prim_prg_mem_alloc(sizeof(GnaT_Http_Dest_Entry *) * (size_t)count))
                              : NULL;
    dest->server_indexes = prim_prg_list_create();
    return dest;
}

GnaT_Http_Dest_Entry *http_mgr_entry_create(const char *name, double weight) {
    auto *entry = static_cast<GnaT_Http_Dest_Entry *>(prim_prg_mem_alloc(sizeof(GnaT_Http_Dest_Entry)));
    entry->name = http_mgr_text_copy(name != NULL ? name : "");
    entry->weight = weight;
    return entry;
}

/* Every entry's server index, in entry order. */
void http_mgr_dest_index(Sv *sv, PrgT_List *names, GnaT_Http_Object_Dest *dest) {
    for (int k = 0; k < dest->destination_count; ++k)
        http_mgr_index_append(dest->server_indexes, gna_http_mgr_find_server_index(sv, names, dest->entries[k]->name));
}

void http_mgr_dest_free(GnaT_Http_Object_Dest *dest) {
    if (dest == NULL) return;
    for (int k = 0; k < dest->destination_count; ++k) {
        if (dest->entries[k] == NULL) continue;
        prim_prg_mem_free(dest->entries[k]->name);
        prim_prg_mem_free(dest->entries[k]);
    }
    prim_prg_mem_free(dest->entries);
    http_mgr_list_destroy(dest->server_indexes);
    prim_prg_mem_free(dest);
}

/* The servers that registered the application's service, in a record of
 * their own. */
GnaT_Http_Object_Dest *http_mgr_random_dest(Sv *sv) {
    GnaT_Http_Dest_Entry **entries = gna_http_mgr_random_fill(sv, http_mgr_app_name(sv));
    GnaT_Http_Object_Dest *dest = http_mgr_dest_create(0);
    dest->destination_count = sv->max_server_index + 1;
    dest->entries = entries;
    return dest;
}

/* The module's compound attribute, or PRIMC_OBJID_INVALID without it. */
Objid http_mgr_compound(Objid owner, const char *attr) {
    Objid compound = PRIMC_OBJID_INVALID;
    if (!prim_ima_obj_attr_exists(owner, attr) || !prim_ima_obj_attr_get(owner, attr, &compound)) return PRIMC_OBJID_INVALID;
    return compound;
}

int http_mgr_row_count(Objid compound) {
    if (compound == PRIMC_OBJID_INVALID) return 0;
    const int rows = prim_topo_child_count(compound, PRIMC_OBJTYPE_COMPOUND_ROW);
    return rows > 0 ? rows : 0;
}

Objid http_mgr_row(Objid compound, int i) { return prim_topo_child(compound, PRIMC_OBJTYPE_COMPOUND_ROW, i); }

/* The servers of the first "Destination Preferences" row whose "Symbolic
 * Name" is location, weights normalised; NULL when no row has it. */
GnaT_Http_Object_Dest *http_mgr_preferences_dest(Objid preferences, const char *location) {
    const int rows = http_mgr_row_count(preferences);
    for (int i = 0; i < rows; ++i) {
        const Objid row = http_mgr_row(preferences, i);
        char symbolic[PRIMC_TEXT_SIZE] = "";
        prim_ima_obj_attr_text_get(row, "Symbolic Name", symbolic, sizeof symbolic);
        if (location == NULL || std::strcmp(symbolic, location) != 0) continue;
        const Objid actual = http_mgr_compound(row, "Actual Name");
        const int count = http_mgr_row_count(actual);
        GnaT_Http_Object_Dest *dest = http_mgr_dest_create(count);
        double sum = 0.0;
        for (int k = 0; k < count; ++k) {
            const Objid actual_row = http_mgr_row(actual, k);
            char name[PRIMC_TEXT_SIZE] = "";
            double weight = 0.0;
            prim_ima_obj_attr_text_get(actual_row, "Name", name, sizeof name);
            prim_ima_obj_attr_get(actual_row, "Selection Weight", &weight);
            dest->entries[k] = http_mgr_entry_create(name, weight);
            sum += weight;
        }
        for (int k = 0; k < count; ++k)
            if (sum != 0.0) dest->entries[k]->weight /= sum;
        return dest;
    }
    return NULL;
}

/* ---- init ---- */

void init_enter(Sv *sv, Tv *) {
    /* 1 */
    http_mgr_trace_update(sv);
    /* 2 */
    sv->arg_mem_ptr = prim_pro_argmem_access();
    if (sv->arg_mem_ptr == NULL) gna_http_mgr_error("HTTP manager started without its application instance.");
    auto *app = static_cast<GnaT_App_Instance *>(sv->arg_mem_ptr);
    sv->http_info_ptr = app;
    sv->http_params_ptr = static_cast<GnaT_Http_Desc *>(app->application_row->application->per_type_description);
    app_mgr_start_trace(sv->trace_active, "HTTP", app);
    const double now = prim_sim_time();
    sv->application_end_time = now + app->run_duration;
    prim_intrpt_schedule_self(sv->application_end_time, GnaC_Http_Mgr_Code_End);
    /* 3 */
    sv->session_record_handle = nmu_dt_table_create(http_mgr_session_table_name, http_mgr_session_table_size);
    sv->max_server_index = 0;
    /* 4 */
    if (!gna_http_mgr_page_parse(sv)) {
        gna_http_destination_not_found_log_write(http_mgr_app_name(sv));
        return;
    }
    /* 5 */
    sv->page_intertime_dist_handle = nmu_dist_scaled_load_from_string(sv->http_params_ptr->page_interarrival_time,
                                                                      1.0 / app->traffic_scaling_factor);
    prim_intrpt_schedule_self(now + http_mgr_outcome(sv->page_intertime_dist_handle), GnaC_Http_Mgr_Code_Page);
    /* 6: each server's lists came with its entry. 7 */
    sv->reassembly_buf_handle = prim_sar_buf_create(2, 0);
    sv->http_version = sv->http_params_ptr->http_version;
    sv->Zero_Size_Pkt_Handle = nmu_dist_load_from_string(http_mgr_zero_size_text);
    /* 8 */
    sv->send_buffer_size = sv->http_params_ptr->pipeline_buffer_size;
    if (sv->send_buffer_size == GnaC_Http_Mgr_Pipeline_From_Mtu)
        sv->send_buffer_size = app->mtu / GnaC_Http_Mgr_Request_Bytes;
    /* 9 */
    http_mgr_print(sv, sv->http_version == GnaC_Http_Version_1_1 ? "Using HTTP version 1.1" : "Using HTTP version 1.0");
    /* 10 */
    char annotation[PRIMC_TEXT_SIZE * 2];
    std::snprintf(annotation, sizeof annotation, "%s / %s", app->profile_name != NULL ? app->profile_name : "",
                  http_mgr_app_name(sv));
    const struct {
        Stathandle Sv::*handle;
        const char *name;
    } locals[] = {{&Sv::page_response_time_stathandle, "Client Http.Page Response Time (seconds)"},
                  {&Sv::downloaded_pages_stathandle, "Client Http.Downloaded Pages"},
                  {&Sv::cancelled_connections_stathandle, "Client Http.User Cancelled Connections"}};
    for (const auto &local : locals) {
        sv->*local.handle = prim_stat_reg(local.name, app->statistic_index, PRIMC_STAT_LOCAL);
        prim_stat_annotate(sv->*local.handle, annotation);
    }
    sv->page_response_time_global_stathandle =
        prim_stat_reg("HTTP.Page Response Time (seconds)", -1, PRIMC_STAT_GLOBAL);
}

/* ---- wait ---- */

void wait_exit(Sv *sv, Tv *tv) {
    tv->intrpt_type = prim_intrpt_type();
    tv->intrpt_code = prim_intrpt_code();
    http_mgr_trace_update(sv);
    if (tv->intrpt_type != PRIMC_INTRPT_PROCESS) return;
    sv->cli_ici_ptr = prim_intrpt_ici();
    if (sv->cli_ici_ptr == NULL) std::printf("No ICI accompanying received interrupt.\n");
}

bool is_self(const Tv *tv, int code) { return tv->intrpt_type == PRIMC_INTRPT_SELF && tv->intrpt_code == code; }
bool is_process(const Tv *tv, int code) { return tv->intrpt_type == PRIMC_INTRPT_PROCESS && tv->intrpt_code == code; }
bool is_page(const Sv *, const Tv *tv) { return is_self(tv, GnaC_Http_Mgr_Code_Page); }
bool is_main_object(const Sv *, const Tv *tv) { return is_process(tv, GnaC_Http_Cli_Main_Object_Code); }
bool is_retrieved(const Sv *, const Tv *tv) { return is_process(tv, GnaC_Hsi_Objects_Retrieved_Code); }
bool is_closed(const Sv *, const Tv *tv) { return is_process(tv, GnaC_Hsi_Connection_Closed_Code); }
bool is_end(const Sv *, const Tv *tv) { return is_self(tv, GnaC_Http_Mgr_Code_End); }

/* ---- spawn: a new page ---- */

void spawn_enter(Sv *sv, Tv *) {
    GnaT_Http_Object_Dest *main = sv->http_page_ptr->object_dests[0];
    const int server =
        gna_http_mgr_server_pick(sv, main->entries, main->server_indexes, sv->defined_server_count, 0);
    if (server >= 0) {
        GnaT_App_Session *session = gna_http_mgr_connection_check(sv, server, 0);
        int command = GnaC_Http_Cmd_Main_Object;
        if (http_mgr_is_1_0(sv)) {
            /* Every HTTP 1.0 object has a connection of its own. */
            command = GnaC_Http_Cmd_Close_Main_Object;
            session = NULL;
        } else if (http_mgr_idle(session)) {
            gna_http_mgr_connection_refresh(sv, server);
            session = NULL;
        }
        PrgT_List *pending = sv->server_info_array_ptr[server]->pending_requests;
        http_mgr_request_append(pending, 0, http_mgr_outcome(sv->http_page_ptr->page_objects[0].object_size));
        http_mgr_print(sv, session == NULL ? "HTTP mgr starting new TCP connection"
                                           : "HTTP mgr reusing existing TCP connection");
        gna_http_mgr_spawn_session(sv, session, session != NULL, server, command, pending);
        sv->page_start_time = prim_sim_time();
    } else {
        gna_http_destination_not_found_log_write(http_mgr_app_name(sv));
    }
    prim_intrpt_schedule_self(prim_sim_time() + http_mgr_outcome(sv->page_intertime_dist_handle),
                              GnaC_Http_Mgr_Code_Page);
}

/* ---- inline: the main object has arrived ---- */

/* The server of an inline row, or -1 (with one destination log entry)
 * when the pick reaches none: the row's objects are then not requested. */
int http_mgr_inline_server(Sv *sv, int row) {
    GnaT_Http_Object_Dest *dest = sv->http_page_ptr->object_dests[row];
    const int server = gna_http_mgr_server_pick(sv, dest->entries, dest->server_indexes, dest->destination_count, 1);
    if (server < 0) gna_http_destination_not_found_log_write(http_mgr_app_name(sv));
    return server;
}

/* HTTP 1.0: one connection per inline object, or a place among its
 * server's waiting requests; the objects asked are counted for the page. */
void http_mgr_inline_1_0(Sv *sv) {
    const GnaT_Http_Page_Info *page = sv->http_page_ptr;
    sv->http10_total_object_count = 0;
    sv->http10_cur_object_count = 0;
    for (int row = 1; row < page->page_object_count; ++row) {
        const int server = http_mgr_inline_server(sv, row);
        if (server < 0) continue;
        const GnaT_Http_Page_Object *object = &page->page_objects[row];
        const int n = (int)http_mgr_outcome(object->number_of_objects);
        sv->http10_total_object_count += n;
        PrgT_List *pending = sv->server_info_array_ptr[server]->pending_requests;
        for (int k = 0; k < n; ++k) {
            http_mgr_request_append(pending, row, http_mgr_outcome(object->object_size));
            gna_http_mgr_spawn_session(sv, NULL, 0, server, GnaC_Http_Cmd_Close_Inline_Object, pending);
        }
    }
}

void inline_enter(Sv *sv, Tv *) {
    const GnaT_Http_Page_Info *page = sv->http_page_ptr;
    if (page->page_object_count == 1) http_mgr_page_complete(sv);
    if (http_mgr_is_1_0(sv)) {
        http_mgr_inline_1_0(sv);
        return;
    }
    int total = 0;
    for (int row = 1; row < page->page_object_count; ++row) {
        const int server = http_mgr_inline_server(sv, row);
        if (server < 0) continue;
        if (http_mgr_idle(gna_http_mgr_connection_check(sv, server, 1))) gna_http_mgr_connection_refresh(sv, server);
        const GnaT_Http_Page_Object *object = &page->page_objects[row];
        const int n = (int)http_mgr_outcome(object->number_of_objects);
        total += n;
        for (int k = 0; k < n; ++k)
            http_mgr_request_append(sv->server_info_array_ptr[server]->pending_requests, row,
                                    http_mgr_outcome(object->object_size));
    }
    if (sv->trace_active) {
        char line[PRIMC_TEXT_SIZE];
        std::snprintf(line, sizeof line, "HTTP 1.1 beginning to request %d Inline Objects", total);
        http_mgr_print(sv, line);
    }
    for (int server = 0; server < http_mgr_server_count(sv); ++server) {
        PrgT_List *pending = sv->server_info_array_ptr[server]->pending_requests;
        if (prim_prg_list_size(pending) == 0) continue;
        GnaT_App_Session *session = gna_http_mgr_connection_check(sv, server, 1);
        if (http_mgr_idle(session)) session = NULL;
        gna_http_mgr_spawn_session(sv, session, session != NULL, server, GnaC_Http_Cmd_Inline_Objects, pending);
    }
}

/* The server index and session key of a client's notification; its ICI is
 * destroyed. false (and the line on standard output) when either cannot
 * be read. */
bool http_mgr_notification_read(Sv *sv, int *server, NmuT_Dt_Key *key) {
    int index = -1, session_key = -1;
    bool read = false;
    if (sv->cli_ici_ptr != NULL) {
        read = prim_ici_attr_get(sv->cli_ici_ptr, GnaC_Hsi_Server_Index, &index) &&
               prim_ici_attr_get(sv->cli_ici_ptr, GnaC_Hsi_Session_Key, &session_key);
        prim_ici_destroy(sv->cli_ici_ptr);
        sv->cli_ici_ptr = NULL;
    }
    if (!read) std::printf("Could not get information from ICI\n");
    *server = index;
    *key = (NmuT_Dt_Key)session_key;
    return read && http_mgr_server(sv, index) != NULL;
}

/* ---- objects retrieved: a batch is complete ---- */

void objects_retrieved_enter(Sv *sv, Tv *) {
    int server = -1;
    NmuT_Dt_Key key = 0;
    if (!http_mgr_notification_read(sv, &server, &key)) return;
    if (http_mgr_is_1_0(sv)) {
        /* Completions carry no page: a late one of the previous page counts
         * towards the current one. */
        if (++sv->http10_cur_object_count != sv->http10_total_object_count) return;
        sv->http10_cur_object_count = 0;
        http_mgr_print(sv, "HTML page retreived");
        http_mgr_page_complete(sv);
        return;
    }
    auto *session = static_cast<GnaT_App_Session *>(nmu_dt_item_info_get(sv->session_record_handle, key));
    if (session != NULL && prim_prg_list_size(session->pending_requests) > 0) {
        PrgT_List *pending = sv->server_info_array_ptr[server]->pending_requests;
        while (prim_prg_list_size(session->pending_requests) > 0)
            prim_prg_list_insert(pending, prim_prg_list_remove(session->pending_requests, PRGC_LISTPOS_HEAD),
                                 PRGC_LISTPOS_TAIL);
        http_mgr_print(sv, "HTTP sending queued up packets");
        gna_http_mgr_spawn_session(sv, session, 1, server, GnaC_Http_Cmd_Inline_Objects, pending);
        return;
    }
    http_mgr_print(sv, "HTML page retreived");
    http_mgr_page_complete(sv);
}

/* ---- client closed ---- */

void client_closed_enter(Sv *sv, Tv *) {
    int server = -1;
    NmuT_Dt_Key key = 0;
    if (!http_mgr_notification_read(sv, &server, &key)) return;
    GnaT_Http_Server_Info *info = sv->server_info_array_ptr[server];
    PrgT_List *connections = info->connections;
    for (int i = 0; i < prim_prg_list_size(connections); ++i) {
        if (static_cast<GnaT_Http_Key_Holder *>(prim_prg_list_access(connections, i))->session_key != key) continue;
        prim_prg_mem_free(prim_prg_list_remove(connections, i));
        break;
    }
    /* HTTP 1.0: the place is the first waiting request's, always sent as an
     * inline object (also after an open that failed). */
    if (!http_mgr_is_1_0(sv) || prim_prg_list_size(info->waiting_requests) == 0) return;
    prim_prg_list_insert(info->pending_requests, prim_prg_list_remove(info->waiting_requests, PRGC_LISTPOS_HEAD),
                         PRGC_LISTPOS_TAIL);
    gna_http_mgr_spawn_session(sv, NULL, 0, server, GnaC_Http_Cmd_Close_Inline_Object, info->pending_requests);
}

/* ---- close manager ---- */

/* Frees what the manager owns. The session table goes too unless a
 * client still holds a key in it and keep_used_table is set: that client
 * destroys it once it has removed the last key. */
void http_mgr_holdings_free(Sv *sv, bool keep_used_table) {
    for (int server = 0; server < http_mgr_server_count(sv); ++server) {
        GnaT_Http_Server_Info *info = sv->server_info_array_ptr[server];
        http_mgr_list_destroy(info->connections);
        http_mgr_list_destroy(info->waiting_requests);
        http_mgr_list_destroy(info->pending_requests);
        prim_prg_mem_free(info);
    }
    prim_prg_mem_free(sv->server_info_array_ptr);
    sv->server_info_array_ptr = NULL;
    if (sv->reassembly_buf_handle != NULL) prim_sar_buf_destroy(sv->reassembly_buf_handle);
    sv->reassembly_buf_handle = NULL;
    if (sv->http_page_ptr != NULL) {
        for (int row = 0; row < sv->http_page_ptr->page_object_count; ++row)
            http_mgr_dest_free(sv->http_page_ptr->object_dests[row]);
        prim_prg_mem_free(sv->http_page_ptr->object_dests);
        prim_prg_mem_free(sv->http_page_ptr);
        sv->http_page_ptr = NULL;
    }
    for (NmuT_Dist_Handle **dist : {&sv->page_intertime_dist_handle, &sv->Zero_Size_Pkt_Handle}) {
        if (*dist != NULL) nmu_dist_destroy(*dist);
        *dist = NULL;
    }
    if (sv->session_record_handle != NULL &&
        (!keep_used_table || prim_prg_list_size(nmu_dt_inuse_keys_list_get(sv->session_record_handle)) == 0))
        nmu_dt_table_destroy(sv->session_record_handle);
    sv->session_record_handle = NULL;
}

/* The process ends: a client that still runs keeps the table. */
void http_mgr_end_free(Sv *sv) { http_mgr_holdings_free(sv, true); }
/* The run ends: the clients' own release frees their records only. */
void http_mgr_release(Sv *sv) { http_mgr_holdings_free(sv, false); }

void close_manager_enter(Sv *sv, Tv *) {
    http_mgr_print(sv, "HTTP Manager Closing");
    http_mgr_end_free(sv);
    prim_intrpt_clear_self();
    prim_pro_destroy(prim_pro_self());
}

void http_mgr_diag(Sv *) {}

using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_wait_tr[] = {{nullptr, nullptr, St_Wait}};
constexpr Tr wait_tr[] = {{is_page, nullptr, St_Spawn},
                          {is_main_object, nullptr, St_Inline},
                          {is_retrieved, nullptr, St_Objects_Retrieved},
                          {is_closed, nullptr, St_Client_Closed},
                          {is_end, nullptr, St_Close_Manager},
                          {nullptr, nullptr, St_Wait}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {St_Init, "init", SimC_Fsm_Forced, init_enter, nullptr, to_wait_tr},
    {St_Wait, "wait", SimC_Fsm_Unforced, nullptr, wait_exit, wait_tr},
    {St_Spawn, "spawn", SimC_Fsm_Forced, spawn_enter, nullptr, to_wait_tr},
    {St_Inline, "inline", SimC_Fsm_Forced, inline_enter, nullptr, to_wait_tr},
    {St_Objects_Retrieved, "objects retrieved", SimC_Fsm_Forced, objects_retrieved_enter, nullptr, to_wait_tr},
    {St_Client_Closed, "client closed", SimC_Fsm_Forced, client_closed_enter, nullptr, to_wait_tr},
    {St_Close_Manager, "close manager", SimC_Fsm_Forced, close_manager_enter, nullptr, to_wait_tr},
};
constexpr auto own_svars = SIM_FSM_FIELD_SVARS(Sv, GNA_HTTP_MGR_FIELDS);
constexpr SimT_Fsm_Svar_Group svar_groups[] = {{0, own_svars}};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = St_Init,
                                          .diag = http_mgr_diag,
                                          .terminate = http_mgr_end_free,
                                          .release = http_mgr_release,
                                          .svars = svar_groups};

}  // namespace

/* ---- the function block ---- */

int gna_http_mgr_page_parse(GnaT_Http_Mgr_Sv *sv) {
    /* 1 */
    int result = 0;
    const Objid preferences = http_mgr_compound(prim_id_self(), "Destination Preferences");
    /* 2 */
    const GnaT_Http_Desc *desc = sv->http_params_ptr;
    const int rows = desc->page_object_count;
    if (rows <= 0 || desc->page_objects == NULL) return 0;
    /* 3: the main page's servers, the manager's own copy. */
    PrgT_List *names = prim_prg_list_create();
    GnaT_App_Instance *app = sv->http_info_ptr;
    const bool random_mode = app->destination_count == 0;
    GnaT_Http_Object_Dest *main = NULL;
    if (random_mode) {
        main = http_mgr_random_dest(sv);
    } else {
        main = http_mgr_dest_create(app->destination_count);
        for (int k = 0; k < app->destination_count; ++k)
            main->entries[k] =
                http_mgr_entry_create(app->destinations[k]->name, app->destinations[k]->normalised_selection_weight);
    }
    sv->defined_server_count = main->destination_count;
    /* 4 */
    http_mgr_dest_index(sv, names, main);
    if (main->destination_count > 0) result = 1;
    /* 5 */
    auto *page = static_cast<GnaT_Http_Page_Info *>(prim_prg_mem_alloc(sizeof(GnaT_Http_Page_Info)));
    page->page_object_count = rows;
    page->page_objects = desc->page_objects;
    page->object_dests =
        static_cast<GnaT_Http_Object_Dest **>(prim_prg_mem_alloc(sizeof(GnaT_Http_Object_Dest *) * (size_t)rows));
    page->object_dests[0] = main;
    sv->http_page_ptr = page;
    /* 6: a row whose "Location" names no preference has no destination. */
    for (int row = 1; row < rows; ++row) {
        GnaT_Http_Object_Dest *dest = NULL;
        if (random_mode) {
            dest = http_mgr_random_dest(sv);
            if (dest->destination_count > 0) result = 1;
        } else {
            dest = http_mgr_preferences_dest(preferences, desc->page_objects[row].location);
            if (dest != NULL)
                result = 1;
            else
                dest = http_mgr_dest_create(0);
        }
        http_mgr_dest_index(sv, names, dest);
        page->object_dests[row] = dest;
    }
    /* 7 */
    sv->max_server_index = prim_prg_list_size(names) - 1;
    prim_prg_list_destroy(names);
    /* 8 */
    return result;
}

int gna_http_mgr_find_server_index(GnaT_Http_Mgr_Sv *sv, PrgT_List *names, const char *name) {
    const int n = prim_prg_list_size(names);
    for (int i = 0; i < n; ++i)
        if (std::strcmp(static_cast<const char *>(prim_prg_list_access(names, i)), name) == 0) return i;
    prim_prg_list_insert(names, const_cast<char *>(name), PRGC_LISTPOS_TAIL);
    sv->server_info_array_ptr = gna_http_server_table_grow(sv->server_info_array_ptr, n, const_cast<char *>(name));
    /* The table's highest index so far, for every reader of it. */
    sv->max_server_index = n;
    return n;
}

GnaT_Http_Dest_Entry **gna_http_mgr_random_fill(GnaT_Http_Mgr_Sv *sv, const char *service) {
    /* 1 */
    const int records = TpalC_Service_List != NULL ? prim_prg_list_size(TpalC_Service_List) : 0;
    auto kept = [&](int i) -> const TpalT_Service_Rec * {
        const auto *rec = static_cast<const TpalT_Service_Rec *>(prim_prg_list_access(TpalC_Service_List, i));
        if (rec == NULL || rec->service_name == NULL || rec->host == NULL || service == NULL ||
            std::strcmp(rec->service_name, service) != 0)
            return NULL;
        return rec;
    };
    int count = 0;
    double total = 0.0;
    for (int i = 0; i < records; ++i) {
        const TpalT_Service_Rec *rec = kept(i);
        if (rec == NULL) continue;
        count++;
        total += rec->popularity;
    }
    /* 2 */
    sv->max_server_index = count - 1;
    /* 3 */
    if (count == 0) return NULL;
    auto **entries = static_cast<GnaT_Http_Dest_Entry **>(prim_prg_mem_alloc(sizeof(GnaT_Http_Dest_Entry *) * count));
    int k = 0;
    for (int i = 0; i < records; ++i) {
        const TpalT_Service_Rec *rec = kept(i);
        if (rec != NULL) entries[k++] = http_mgr_entry_create(rec->host, rec->popularity / total);
    }
    return entries;
}

int gna_http_mgr_server_pick(GnaT_Http_Mgr_Sv *sv, GnaT_Http_Dest_Entry **entries, PrgT_List *server_indexes,
                             int count, int inline_flag) {
    /* 1 */
    if (count <= 0 || entries == NULL) return -1;
    /* 2: a kept server first, the lowest entry first. */
    if (!inline_flag) {
        for (int k = 0; k < count; ++k) {
            GnaT_Http_Server_Info *info = sv->server_info_array_ptr[http_mgr_index_at(server_indexes, k)];
            if (info->pages_left <= 0) continue;
            info->pages_left--;
            return http_mgr_index_at(server_indexes, k);
        }
    }
    /* 3 */
    const double u = prim_dist_uniform(1.0);
    double sum = 0.0;
    for (int k = 0; k < count; ++k) {
        sum += entries[k]->weight;
        /* A sum that is not a number (registered popularities adding up to
         * 0) reaches no draw. */
        if (!(sum >= u)) continue;
        const int server = http_mgr_index_at(server_indexes, k);
        if (!inline_flag) {
            const double u2 = prim_dist_uniform(1.0);
            sv->server_info_array_ptr[server]->pages_left =
                u2 <= sv->http_params_ptr->initial_repeat_probability
                    ? (int)http_mgr_outcome(sv->http_params_ptr->pages_per_server)
                    : 0;
        }
        return server;
    }
    /* 4 */
    return -1;
}

GnaT_App_Session *gna_http_mgr_connection_check(GnaT_Http_Mgr_Sv *sv, int server, int lookup_only) {
    GnaT_Http_Server_Info *info = http_mgr_server(sv, server);
    /* 1 */
    if (info == NULL || prim_prg_list_size(info->connections) == 0) return NULL;
    /* 2: a key whose client has closed finds nothing. */
    const auto *holder = static_cast<const GnaT_Http_Key_Holder *>(prim_prg_list_access(info->connections, 0));
    auto *session =
        static_cast<GnaT_App_Session *>(nmu_dt_item_info_get(sv->session_record_handle, holder->session_key));
    /* 3 */
    if (lookup_only) return session;
    /* 4 */
    if (session != NULL && prim_prg_list_size(session->pending_requests) > 0) {
        http_mgr_print(sv, "HTTP 1.1 session ABORTED");
        prim_prg_list_free(session->pending_requests);
        prim_stat_write(sv->cancelled_connections_stathandle, 1.0);
    }
    if (prim_prg_list_size(info->waiting_requests) > 0) {
        http_mgr_print(sv, "HTTP 1.0 session ABORTED");
        prim_stat_write(sv->cancelled_connections_stathandle, 1.0);
        prim_prg_list_free(info->waiting_requests);
    }
    return session;
}

void gna_http_mgr_connection_refresh(GnaT_Http_Mgr_Sv *sv, int server) {
    GnaT_Http_Server_Info *info = http_mgr_server(sv, server);
    if (info == NULL || prim_prg_list_size(info->connections) == 0) return;
    /* 1 */
    auto *holder = static_cast<GnaT_Http_Key_Holder *>(prim_prg_list_remove(info->connections, PRGC_LISTPOS_HEAD));
    auto *session =
        static_cast<GnaT_App_Session *>(nmu_dt_item_info_get(sv->session_record_handle, holder->session_key));
    prim_prg_mem_free(holder);
    /* A connection that has closed needs no retirement. */
    if (session == NULL) return;
    /* 2 */
    http_mgr_request_append(info->pending_requests, 0, http_mgr_outcome(sv->Zero_Size_Pkt_Handle));
    /* 3 */
    gna_http_mgr_spawn_session(sv, session, 1, server, GnaC_Http_Cmd_Retire, info->pending_requests);
}

void gna_http_mgr_spawn_session(GnaT_Http_Mgr_Sv *sv, GnaT_App_Session *session, int reuse, int server, int command,
                                PrgT_List *requests) {
    GnaT_Http_Server_Info *info = sv->server_info_array_ptr[server];
    /* 1 */
    const int n = prim_prg_list_size(requests);
    /* 2: HTTP 1.0 counts the server's connections before a new one, so a
     * server carries up to "Max Connections" + 1 of them. */
    if (http_mgr_is_1_0(sv) && prim_prg_list_size(info->connections) > sv->http_params_ptr->maximum_connections) {
        if (n > 0)
            prim_prg_list_insert(info->waiting_requests, prim_prg_list_remove(requests, PRGC_LISTPOS_HEAD),
                                 PRGC_LISTPOS_TAIL);
        http_mgr_print(sv, "HTTP 1.0 queueing an inline object request");
        return;
    }
    /* 3 */
    auto *params = static_cast<GnaT_Http_Cli_Params *>(prim_prg_mem_alloc(sizeof(GnaT_Http_Cli_Params)));
    /* 4 */
    if (!reuse || session == NULL) {
        session = static_cast<GnaT_App_Session *>(prim_prg_mem_alloc(sizeof(GnaT_App_Session)));
        session->owner_process = prim_pro_create("gna_http_cli", NULL);
        session->session_type = TpalC_Sess_Type_Active;
        session->pending_requests = prim_prg_list_create();
        const NmuT_Dt_Key key = nmu_dt_item_insert(sv->session_record_handle, session);
        params->session_key = key;
        params->session_table = sv->session_record_handle;
        params->creator = prim_pro_self();
        auto *holder = static_cast<GnaT_Http_Key_Holder *>(prim_prg_mem_alloc(sizeof(GnaT_Http_Key_Holder)));
        holder->session_key = key;
        prim_prg_list_insert(info->connections, holder, PRGC_LISTPOS_TAIL);
    }
    /* 5: what exceeds the pipeline waits on the connection, the last one
     * first. */
    const int excess = n - (sv->send_buffer_size > 0 ? sv->send_buffer_size : 0);
    if (excess > 0) {
        for (int k = 0; k < excess; ++k)
            prim_prg_list_insert(session->pending_requests, prim_prg_list_remove(requests, PRGC_LISTPOS_TAIL),
                                 PRGC_LISTPOS_TAIL);
        if (sv->trace_active) {
            char line[PRIMC_TEXT_SIZE];
            std::snprintf(line, sizeof line, "HTTP 1.1 queueing %d objects", excess);
            http_mgr_print(sv, line);
        }
    }
    /* 6 */
    PrgT_List *sizes = prim_prg_list_create();
    while (prim_prg_list_size(requests) > 0) {
        auto *request = static_cast<GnaT_Http_Object_Request *>(prim_prg_list_remove(requests, PRGC_LISTPOS_HEAD));
        const double size = request->size > 0.0 ? request->size : http_mgr_least_object_size;
        prim_prg_list_insert(sizes, prim_prg_mem_copy_create(&size, sizeof size), PRGC_LISTPOS_TAIL);
        prim_prg_mem_free(request);
    }
    /* 7 */
    params->server_name = info->name;
    params->sizes = sizes;
    params->server_index = server;
    params->command = command;
    params->notify = 1;
    params->end_time = sv->application_end_time;
    params->instance = sv->http_info_ptr;
    params->type_of_service = sv->http_params_ptr->rsvp_block.type_of_service;
    /* 8 */
    session->idle_deadline = prim_sim_time() + http_mgr_outcome(sv->http_params_ptr->maximum_idle_period);
    /* 9: the client runs to its next wait before the manager goes on. */
    prim_pro_invoke(session->owner_process, params);
}

void gna_http_mgr_error(const char *text) {
    prim_sim_end("Error in HTTP manager process:", text != NULL ? text : "", "", "");
}

SIM_FSM_MODEL_EXPORT(gna_http_mgr, model)
