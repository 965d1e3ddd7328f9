/*
 * llm_support.cpp: LAN-node support (llm_*).
 *
 * LAN handles: LlmI_Lan_Handle_Table pairs each LAN node with its handle;
 * a lookup walks it (a network has few LAN nodes). Handles, devices,
 * connection records and table entries come from pools named after their
 * records. A handle owns its device array with every record in it (also
 * those its caller put in the slots before the first device index), its
 * connection list and its workstation id distribution.
 *
 * Performance tables: each technology's data file is read once per
 * simulation into LlmI_Perf_Tables, its blocks sorted by station count when
 * the file gives them out of order. A fill for a station count between two
 * entries interpolates linearly in the station count, the weight clamped to
 * [0, 1], so every value lies between the two entries'; a row the higher
 * entry lacks (its load step gives fewer rows) takes the lower entry's
 * values. Rows of zero or negative delay (or a negative variance), for
 * which no lognormal exists, draw the constant delay instead, so no filled
 * row of an Ethernet table is left without a distribution.
 *
 * Data files are checked as they are read: a block that does not begin
 * with "STATION COUNT", a value that does not read as a number, a load step
 * of 0 or less, a block with fewer rows than its load step needs, or an
 * adjustment file with fewer than 56 rows ends the simulation naming the
 * file and the faulty block, row or text. Nothing read so far is kept then.
 *
 * Per-simulation state: the handle table, the performance tables and the
 * pool handles; the library reset frees them.
 */
#include "llm_support.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim_library.h"

PrgT_List *LlmI_Lan_Handle_Table = NULL;
LlmT_Perf_Table *LlmI_Perf_Tables = NULL;

namespace {

/* What a technology is: its rate and its data files (no adjustment file:
 * NULL). */
struct LlmT_Lan_Tech {
    double data_rate;
    const char *perf_file;
    const char *adj_file;
};

const LlmT_Lan_Tech llm_lan_techs[LlmC_Lan_Type_Count] = {
    {10000000.0, "eth10T_perf_params", "eth10T_perf_adj_params"},
    {100000000.0, "eth100T_perf_params", "eth100T_perf_adj_params"},
    {1000000000.0, "eth1000X_perf_params", "eth1000X_perf_adj_params"},
    {100000000.0, "fddi_perf_params", NULL},
    {4000000.0, "tr4_perf_params", NULL},
    {16000000.0, "tr16_perf_params", NULL},
};

const char *const llm_trace_lan_table = "lan_table";
const char *const llm_trace_perf_table = "lan_perf_table";
const char *const llm_station_count_marker = "STATION COUNT";
const char *const llm_invalid_lan_type = "Invalid LAN type specified.";
const char *const llm_unreadable_file = "Unable to read LAN performance data file.";

/* Longest part of a data-file line quoted in a message. */
const int llm_quote_max = 60;

/* Pools of the package's records, defined on first use in a simulation. */
Pmohandle llm_handle_pool = NULL;
Pmohandle llm_device_pool = NULL;
Pmohandle llm_conn_pool = NULL;
Pmohandle llm_entry_pool = NULL;

/* Returns a new zero-filled object of the pool (defined on first use). */
void *llm_pool_alloc(Pmohandle *pool, const char *name, size_t size) {
    if (*pool == NULL) *pool = prim_prg_pmo_define(name, size, 32);
    void *obj = prim_prg_pmo_alloc(*pool);
    if (obj == NULL) llm_error("Unable to allocate a record of the LAN-node support.", name, NULL);
    return obj;
}

/* Returns a new zero-filled block of count elements of size bytes. */
void *llm_array_alloc(size_t count, size_t size, const char *what) {
    if (count == 0) return NULL;
    void *block = prim_prg_mem_alloc(count * size);
    if (block == NULL) llm_error("Unable to allocate memory for the LAN-node support.", what, NULL);
    return block;
}

int llm_lan_type_valid(int lan_type) { return lan_type >= 0 && lan_type < LlmC_Lan_Type_Count; }

[[noreturn]] void llm_lan_type_error(int lan_type, int type_count) {
    char line[96];
    snprintf(line, sizeof line, "LAN type %d is not one of 0 to %d.", lan_type, type_count - 1);
    llm_error(llm_invalid_lan_type, line, NULL);
}

/* Frees the handle's device array and every record in it (consumes them). */
void llm_device_array_free(LlmT_Lan_Handle *lan_handle) {
    for (int i = 0; i < lan_handle->device_count; i++) prim_prg_mem_free(lan_handle->device_array[i]);
    prim_prg_mem_free(lan_handle->device_array);
    lan_handle->device_array = NULL;
    lan_handle->device_count = 0;
}

/* Consumes a handle with everything it owns. */
void llm_lan_handle_free(LlmT_Lan_Handle *lan_handle) {
    llm_device_array_free(lan_handle);
    if (lan_handle->trans_conn_list != NULL) {
        prim_prg_list_free(lan_handle->trans_conn_list);
        prim_prg_list_destroy(lan_handle->trans_conn_list);
    }
    prim_dist_unload(lan_handle->wkstn_id_dist);
    prim_prg_mem_free(lan_handle);
}

/* Consumes the rows of a performance entry. */
void llm_perf_entry_rows_free(LlmT_Perf_Entry *entry) {
    prim_prg_mem_free(entry->rows);
    entry->rows = NULL;
    entry->row_count = 0;
}

void llm_support_reset(void) {
    if (LlmI_Lan_Handle_Table != NULL) {
        int count = prim_prg_list_size(LlmI_Lan_Handle_Table);
        for (int i = 0; i < count; i++) {
            LlmT_Lan_Handle_Table_Entry *entry =
                (LlmT_Lan_Handle_Table_Entry *)prim_prg_list_access(LlmI_Lan_Handle_Table, i);
            llm_lan_handle_free(entry->lan_handle);
            prim_prg_mem_free(entry);
        }
        prim_prg_list_destroy(LlmI_Lan_Handle_Table);
        LlmI_Lan_Handle_Table = NULL;
    }
    if (LlmI_Perf_Tables != NULL) {
        for (int t = 0; t < LlmC_Lan_Type_Count; t++) {
            LlmT_Perf_Table *table = &LlmI_Perf_Tables[t];
            for (int e = 0; e < table->entry_count; e++) llm_perf_entry_rows_free(&table->entries[e]);
            prim_prg_mem_free(table->entries);
        }
        prim_prg_mem_free(LlmI_Perf_Tables);
        LlmI_Perf_Tables = NULL;
    }
    llm_handle_pool = NULL;
    llm_device_pool = NULL;
    llm_conn_pool = NULL;
    llm_entry_pool = NULL;
}

SIM_LIBRARY_RESET(llm_support_reset);

bool llm_trace_active(const char *label) { return prim_prg_odb_ltrace_active(label) != 0; }

/* ---- Reading data files ---- */

/* A data file being read: its lines (owned) and what has been read of them.
 * Entries (LlmT_Perf_Entry*, owned, with their rows) collect the blocks of a
 * performance file. */
struct LlmT_Data_File {
    const char *name; /* without the suffix */
    PrgT_List *lines;
    int line_count;
    int next; /* index of the next line to read */
    PrgT_List *entries;
};

/* Consumes everything the reader holds. */
void llm_data_file_close(LlmT_Data_File *file) {
    if (file->lines != NULL) {
        prim_prg_list_free(file->lines);
        prim_prg_list_destroy(file->lines);
        file->lines = NULL;
    }
    if (file->entries != NULL) {
        while (prim_prg_list_size(file->entries) > 0) {
            LlmT_Perf_Entry *entry = (LlmT_Perf_Entry *)prim_prg_list_remove(file->entries, PRGC_LISTPOS_HEAD);
            llm_perf_entry_rows_free(entry);
            prim_prg_mem_free(entry);
        }
        prim_prg_list_destroy(file->entries);
        file->entries = NULL;
    }
}

/* Ends the simulation for a data file that cannot be used, after freeing
 * what was read of it; detail says what is wrong. */
[[noreturn]] void llm_data_file_error(LlmT_Data_File *file, const std::string &detail) {
    const std::string file_name = std::string(file->name) + ".gdf";
    llm_data_file_close(file);
    llm_error(llm_unreadable_file, file_name.c_str(), detail.c_str());
}

/* Opens a data file of the model directories; a missing file ends the
 * simulation. */
LlmT_Data_File llm_data_file_open(const char *name) {
    LlmT_Data_File file = {name, prim_prg_gdf_read(name), 0, 0, NULL};
    if (file.lines == NULL) llm_data_file_error(&file, "No model directory holds the file.");
    file.line_count = prim_prg_list_size(file.lines);
    return file;
}

/* The next line, or NULL at the end of the file (borrowed). */
const char *llm_data_file_line(LlmT_Data_File *file) {
    if (file->next >= file->line_count) return NULL;
    return (const char *)prim_prg_list_access(file->lines, file->next++);
}

/* A line as a message quotes it: in double quotes, cut, or "the end of the
 * file" for none. */
std::string llm_quoted(const char *line) {
    if (line == NULL) return "the end of the file";
    std::string text(line);
    if ((int)text.size() > llm_quote_max) text = text.substr(0, llm_quote_max) + "...";
    return "\"" + text + "\"";
}

/* The comma-separated tokens of a line with their surrounding blanks
 * removed (empty tokens kept). */
std::vector<std::string> llm_tokens(const char *line) {
    std::vector<std::string> tokens;
    const char *start = line;
    for (;;) {
        const char *end = strchr(start, ',');
        std::string token = end ? std::string(start, end) : std::string(start);
        size_t first = token.find_first_not_of(" \t");
        size_t last = token.find_last_not_of(" \t");
        tokens.push_back(first == std::string::npos ? std::string() : token.substr(first, last - first + 1));
        if (end == NULL) break;
        start = end + 1;
    }
    return tokens;
}

/* Whether token reads whole as a finite number (with integer, a whole one
 * within the range of an int, such as "8" or "8.0"). */
bool llm_token_read(const std::string &token, bool integer, double *out) {
    if (token.empty()) return false;
    char *end = NULL;
    errno = 0;
    double value = strtod(token.c_str(), &end);
    if (errno == ERANGE || end == NULL || *end != '\0' || !std::isfinite(value)) return false;
    if (integer && (value != std::trunc(value) || value < (double)INT_MIN || value > (double)INT_MAX)) return false;
    *out = value;
    return true;
}

/* Reads the first count tokens of a line: integer_mask bit k says token k is
 * an integer. False when the line has fewer tokens or one does not read;
 * further tokens are not looked at. */
bool llm_line_read(const char *line, int count, unsigned integer_mask, double *values) {
    if (line == NULL) return false;
    std::vector<std::string> tokens = llm_tokens(line);
    if ((int)tokens.size() < count) return false;
    for (int k = 0; k < count; k++)
        if (!llm_token_read(tokens[k], (integer_mask >> k) & 1u, &values[k])) return false;
    return true;
}

bool llm_line_is_marker(const char *line) { return line != NULL && llm_tokens(line)[0] == llm_station_count_marker; }

/* Reads one block (its "STATION COUNT" line is next) into a new entry of
 * file->entries. */
void llm_perf_block_read(LlmT_Data_File *file, double data_rate) {
    const char *line = llm_data_file_line(file);
    if (!llm_line_is_marker(line))
        llm_data_file_error(file, "Expected \"STATION COUNT\" to begin a block, found " + llm_quoted(line) + ".");

    double station_count = 0.0, load_step = 0.0;
    line = llm_data_file_line(file);
    if (!llm_line_read(line, 1, 1u, &station_count))
        llm_data_file_error(
            file, "Expected a station count (an integer) after \"STATION COUNT\", found " + llm_quoted(line) + ".");
    const int stations = (int)station_count;
    const std::string block = "Station count " + std::to_string(stations);

    line = llm_data_file_line(file);
    if (!llm_line_read(line, 1, 0u, &load_step) || !(load_step > 0.0))
        llm_data_file_error(file, block + ": expected a load step (a number above 0), found " + llm_quoted(line) + ".");

    /* The rows the step needs, against the lines the block has, before any
     * memory is taken for them. */
    const double needed = std::trunc(std::trunc(data_rate) / load_step);
    int available = 0;
    for (int i = file->next; i < file->line_count; i++, available++)
        if (llm_line_is_marker((const char *)prim_prg_list_access(file->lines, i))) break;
    if (needed > (double)available) {
        char detail[160];
        snprintf(detail, sizeof detail, ": a load step of %.10g bits/s needs %.0f rows; the block has %d.", load_step,
                 needed, available);
        llm_data_file_error(file, block + detail);
    }

    LlmT_Perf_Entry *entry = (LlmT_Perf_Entry *)llm_array_alloc(1, sizeof(LlmT_Perf_Entry), "LlmT_Perf_Entry");
    entry->station_count = stations;
    entry->load_step = load_step;
    entry->row_count = (int)needed;
    entry->rows = (LlmT_Perf_Row *)llm_array_alloc((size_t)entry->row_count, sizeof(LlmT_Perf_Row), "LlmT_Perf_Row");
    prim_prg_list_insert(file->entries, entry, PRGC_LISTPOS_TAIL);

    for (int r = 0; r < entry->row_count; r++) {
        double values[4];
        line = llm_data_file_line(file);
        if (!llm_line_read(line, 4, 0u, values))
            llm_data_file_error(file, block + ", row " + std::to_string(r + 1) +
                                          ": expected four comma-separated numbers, found " + llm_quoted(line) + ".");
        entry->rows[r].load = values[0];
        entry->rows[r].contention_delay = values[1];
        entry->rows[r].variance = values[2];
        entry->rows[r].pk_loss_ratio = values[3];
        entry->rows[r].delay_dist = NULL;
    }
}

/* Reads a technology's performance file into its (empty) table. */
void llm_perf_file_read(LlmT_Perf_Table *table) {
    const LlmT_Lan_Tech *tech = &llm_lan_techs[table->lan_type];
    LlmT_Data_File file = llm_data_file_open(tech->perf_file);
    if (file.line_count == 0) llm_data_file_error(&file, "The file holds no \"STATION COUNT\" block.");
    file.entries = prim_prg_list_create();

    bool ordered = true;
    while (file.next < file.line_count) {
        llm_perf_block_read(&file, tech->data_rate);
        int n = prim_prg_list_size(file.entries);
        if (n > 1 && llm_perf_station_count_comp_proc(prim_prg_list_access(file.entries, n - 2),
                                                      prim_prg_list_access(file.entries, n - 1)) < 0)
            ordered = false;
    }
    if (!ordered) prim_prg_list_sort(file.entries, llm_perf_station_count_comp_proc);

    /* The entries move into the table's array; their rows go with them. */
    int count = prim_prg_list_size(file.entries);
    table->entries = (LlmT_Perf_Entry *)llm_array_alloc((size_t)count, sizeof(LlmT_Perf_Entry), "LlmT_Perf_Entry");
    for (int e = 0; e < count; e++) {
        LlmT_Perf_Entry *entry = (LlmT_Perf_Entry *)prim_prg_list_remove(file.entries, PRGC_LISTPOS_HEAD);
        table->entries[e] = *entry;
        prim_prg_mem_free(entry);
    }
    table->entry_count = count;
    table->built = 1;
    llm_data_file_close(&file);
}

/* A value between low's and high's: low's for weight 0, exactly. */
double llm_blend(double low, double high, double weight) { return weight == 0.0 ? low : low + weight * (high - low); }

void llm_filled_rows_print(int station_count, const LlmT_Perf_Row *rows, int row_count) {
    printf("\n\n\tPrinting LAN performance table for station count = %d\n", station_count);
    printf("\t=======================================================\n\n");
    for (int i = 0; i < row_count; i++) {
        if (i == 0) {
            printf("\t\tContention Delay     Variance              Packet Loss Ratio\n");
            printf("\t\t----------------     --------              -----------------\n");
        }
        printf("\t\t%2.10f         %2.15f     %2.10f\n", rows[i].contention_delay, rows[i].variance,
               rows[i].pk_loss_ratio);
    }
    fflush(stdout);
}

}  // namespace

/* ---- LAN handles ---- */

LlmT_Lan_Handle *llm_lan_handle_create(void) {
    return (LlmT_Lan_Handle *)llm_pool_alloc(&llm_handle_pool, "LlmT_Lan_Handle", sizeof(LlmT_Lan_Handle));
}

void llm_lan_handle_entry_init(LlmT_Lan_Handle *lan_handle, Objid lan_node_objid) {
    char name[LlmC_Node_Name_Size] = "";
    if (prim_ima_obj_attr_get(lan_node_objid, "name", name) == 0) name[0] = '\0';
    name[sizeof name - 1] = '\0';
    memcpy(lan_handle->node_name, name, sizeof name);
    lan_handle->device_array = NULL;
    lan_handle->device_count = 0;
    lan_handle->trans_conn_list = prim_prg_list_create();
    lan_handle->current_wkstn_id = -1;
    lan_handle->wkstn_id_dist = NULL;
    lan_handle->lan_type = -1;
    lan_handle->data_rate = 0.0;
    lan_handle->owner_value = -1;
}

LlmT_Lan_Handle *llm_lan_handle_get(Objid lan_node_objid) {
    if (LlmI_Lan_Handle_Table == NULL) LlmI_Lan_Handle_Table = prim_prg_list_create();
    int count = prim_prg_list_size(LlmI_Lan_Handle_Table);
    for (int i = 0; i < count; i++) {
        LlmT_Lan_Handle_Table_Entry *entry =
            (LlmT_Lan_Handle_Table_Entry *)prim_prg_list_access(LlmI_Lan_Handle_Table, i);
        if (entry->lan_node_objid == lan_node_objid) return entry->lan_handle;
    }

    LlmT_Lan_Handle *lan_handle = llm_lan_handle_create();
    llm_lan_handle_entry_init(lan_handle, lan_node_objid);
    LlmT_Lan_Handle_Table_Entry *entry = (LlmT_Lan_Handle_Table_Entry *)llm_pool_alloc(
        &llm_entry_pool, "LlmT_Lan_Handle_Table_Entry", sizeof(LlmT_Lan_Handle_Table_Entry));
    entry->lan_handle = lan_handle;
    entry->lan_node_objid = lan_node_objid;
    prim_prg_list_insert(LlmI_Lan_Handle_Table, entry, PRGC_LISTPOS_TAIL);

    if (llm_trace_active(llm_trace_lan_table)) llm_lan_table_print();
    return lan_handle;
}

int llm_lan_handle_update(LlmT_Lan_Handle *lan_handle, int wkstn_count, int first_device_index, int lan_type,
                          int owner_value, int instrm, int outstrm, int mac_address) {
    if (lan_handle == NULL) return 0;
    if (!llm_lan_type_valid(lan_type)) llm_lan_type_error(lan_type, LlmC_Lan_Type_Count);
    const long long device_count = (long long)wkstn_count + first_device_index;
    if (wkstn_count < 0 || first_device_index < 0 || device_count > INT_MAX) {
        char line[LlmC_Node_Name_Size + 96];
        snprintf(line, sizeof line, "LAN node (%s): workstation count %d, first device index %d.",
                 lan_handle->node_name, wkstn_count, first_device_index);
        llm_error("Invalid LAN workstation count or first device index specified.", line, NULL);
    }

    llm_device_array_free(lan_handle);
    prim_dist_unload(lan_handle->wkstn_id_dist);

    lan_handle->device_array =
        (LlmT_Lan_Device **)llm_array_alloc((size_t)device_count, sizeof(LlmT_Lan_Device *), "LlmT_Lan_Device array");
    lan_handle->device_count = (int)device_count;
    for (int i = first_device_index; i < lan_handle->device_count; i++) {
        LlmT_Lan_Device *device =
            (LlmT_Lan_Device *)llm_pool_alloc(&llm_device_pool, "LlmT_Lan_Device", sizeof(LlmT_Lan_Device));
        device->member_flag = 0;
        device->device_id = i - first_device_index;
        device->instrm = instrm;
        device->outstrm = outstrm;
        device->mac_address = mac_address;
        lan_handle->device_array[i] = device;
    }

    /* Fewer than two workstations leave no range to draw from: NULL, and
     * draws give 0. */
    lan_handle->wkstn_id_dist = prim_dist_load("uniform_int", 0.0, (double)wkstn_count - 2.0);
    lan_handle->lan_type = lan_type;
    lan_handle->owner_value = owner_value;
    lan_handle->data_rate = llm_lan_techs[lan_type].data_rate;
    return -1;
}

void llm_random_wkstn_id_assign(LlmT_Lan_Handle *lan_handle, int *wkstn_id_ptr) {
    if (lan_handle == NULL || wkstn_id_ptr == NULL) return;
    const bool supplied = *wkstn_id_ptr != -1;
    if (!supplied) *wkstn_id_ptr = lan_handle->wkstn_id_dist ? (int)prim_dist_outcome(lan_handle->wkstn_id_dist) : 0;
    lan_handle->current_wkstn_id = *wkstn_id_ptr;
    if (supplied && llm_trace_active(llm_trace_lan_table)) llm_lan_table_print();
}

int llm_trans_new_session(LlmT_Lan_Handle *lan_handle, int *wkstn_id_ptr, int rem_port, int local_port) {
    if (lan_handle == NULL || wkstn_id_ptr == NULL) return 0;
    if (*wkstn_id_ptr == -1) *wkstn_id_ptr = lan_handle->current_wkstn_id;
    if (lan_handle->trans_conn_list == NULL) lan_handle->trans_conn_list = prim_prg_list_create();
    LlmT_Trans_Conn *conn =
        (LlmT_Trans_Conn *)llm_pool_alloc(&llm_conn_pool, "LlmT_Trans_Conn", sizeof(LlmT_Trans_Conn));
    conn->wkstn_id = *wkstn_id_ptr;
    conn->rem_port = rem_port;
    conn->local_port = local_port;
    prim_prg_list_insert(lan_handle->trans_conn_list, conn, PRGC_LISTPOS_TAIL);
    if (llm_trace_active(llm_trace_lan_table)) llm_trans_conn_table_print(lan_handle);
    return -1;
}

void llm_trans_conn_record_free(LlmT_Lan_Handle *lan_handle, int wkstn_id, int rem_port, int local_port) {
    if (lan_handle == NULL) return;
    int count = lan_handle->trans_conn_list ? prim_prg_list_size(lan_handle->trans_conn_list) : 0;
    for (int i = 0; i < count; i++) {
        LlmT_Trans_Conn *conn = (LlmT_Trans_Conn *)prim_prg_list_access(lan_handle->trans_conn_list, i);
        if (conn->wkstn_id == wkstn_id && conn->rem_port == rem_port && conn->local_port == local_port) {
            prim_prg_mem_free(prim_prg_list_remove(lan_handle->trans_conn_list, i));
            break;
        }
    }
    if (llm_trace_active(llm_trace_lan_table)) {
        char line[LlmC_Node_Name_Size + 96];
        snprintf(line, sizeof line, "Application session on wkstn %d within LAN node (%s) has completed", wkstn_id,
                 lan_handle->node_name);
        prim_prg_odb_print_major(line, (const char *)NULL);
        llm_trans_conn_table_print(lan_handle);
    }
}

double llm_tx_delay_compute(LlmT_Lan_Handle *lan_handle, double pk_size) {
    if (lan_handle == NULL || !(lan_handle->data_rate > 0.0)) {
        char line[LlmC_Node_Name_Size + 96];
        snprintf(line, sizeof line, "LAN node (%s) has no data rate: its LAN type was never set.",
                 lan_handle ? lan_handle->node_name : "");
        llm_error("Unable to compute a transmission delay.", line, NULL);
    }
    return pk_size / lan_handle->data_rate;
}

/* ---- Performance and adjustment tables ---- */

LlmT_Perf_Table *llm_lan_perf_table_create(int lan_type) {
    if (!llm_lan_type_valid(lan_type)) llm_lan_type_error(lan_type, LlmC_Lan_Type_Count);
    if (LlmI_Perf_Tables == NULL) {
        LlmI_Perf_Tables =
            (LlmT_Perf_Table *)llm_array_alloc(LlmC_Lan_Type_Count, sizeof(LlmT_Perf_Table), "LlmT_Perf_Table array");
        for (int t = 0; t < LlmC_Lan_Type_Count; t++) LlmI_Perf_Tables[t].lan_type = t;
    }
    LlmT_Perf_Table *table = &LlmI_Perf_Tables[lan_type];
    if (!table->built) llm_perf_file_read(table);
    return table;
}

void llm_lan_station_index_find(const LlmT_Perf_Table *table, int station_count, int *low_ptr, int *high_ptr) {
    int low = 0, high = 0;
    const int last = table->entry_count - 1;
    if (last > 0) {
        if (station_count > table->entries[last].station_count) {
            low = high = last;
        } else {
            /* The first entry whose count is not below station_count. */
            int above = 0;
            while (table->entries[above].station_count < station_count) above++;
            if (table->entries[above].station_count == station_count) {
                low = high = above;
            } else if (above == 0) {
                low = 0;
                high = 1;
            } else {
                low = above - 1;
                high = above;
            }
        }
    }
    if (low_ptr) *low_ptr = low;
    if (high_ptr) *high_ptr = high;
}

int llm_perf_station_count_comp_proc(const void *a, const void *b) {
    int count_a = ((const LlmT_Perf_Entry *)a)->station_count;
    int count_b = ((const LlmT_Perf_Entry *)b)->station_count;
    if (count_a < count_b) return 1;
    if (count_a > count_b) return -1;
    return 0;
}

void llm_lan_perf_data_fill(const LlmT_Perf_Table *table, int station_count, double *load_step_ptr, int *row_count_ptr,
                            LlmT_Perf_Row **rows_ptr) {
    int low = 0, high = 0;
    llm_lan_station_index_find(table, station_count, &low, &high);
    const LlmT_Perf_Entry *lo = table->entry_count > 0 ? &table->entries[low] : NULL;
    const LlmT_Perf_Entry *hi = table->entry_count > 0 ? &table->entries[high] : NULL;
    const int n = lo ? lo->row_count : 0;

    double weight = 0.0;
    if (lo && hi->station_count != lo->station_count) {
        weight = (double)(station_count - lo->station_count) / (double)(hi->station_count - lo->station_count);
        weight = weight < 0.0 ? 0.0 : (weight > 1.0 ? 1.0 : weight);
    }

    LlmT_Perf_Row *rows = (LlmT_Perf_Row *)llm_array_alloc((size_t)n + 1, sizeof(LlmT_Perf_Row), "LlmT_Perf_Row");
    rows[0].delay_dist = prim_dist_load("constant", 0.0, 0.0);
    for (int i = 1; i <= n; i++) {
        const LlmT_Perf_Row *a = &lo->rows[i - 1];
        const LlmT_Perf_Row *b = (i - 1 < hi->row_count) ? &hi->rows[i - 1] : a;
        rows[i].contention_delay = llm_blend(a->contention_delay, b->contention_delay, weight);
        rows[i].variance = llm_blend(a->variance, b->variance, weight);
        rows[i].pk_loss_ratio = llm_blend(a->pk_loss_ratio, b->pk_loss_ratio, weight);
        rows[i].delay_dist = llm_support_dist_load(table->lan_type, rows[i].contention_delay, rows[i].variance);
    }
    if (llm_trace_active(llm_trace_perf_table)) llm_filled_rows_print(station_count, rows, n + 1);

    if (load_step_ptr) *load_step_ptr = lo ? lo->load_step : 0.0;
    if (row_count_ptr) *row_count_ptr = n + 1;
    if (rows_ptr) {
        *rows_ptr = rows;
    } else {
        for (int i = 0; i <= n; i++) prim_dist_unload(rows[i].delay_dist);
        prim_prg_mem_free(rows);
    }
}

int llm_lan_performance_table_build(int lan_type, int station_count, double *load_step_ptr, int *row_count_ptr,
                                    LlmT_Perf_Row **rows_ptr) {
    LlmT_Perf_Table *table = llm_lan_perf_table_create(lan_type);
    if (llm_trace_active(llm_trace_perf_table)) llm_lan_perf_table_print(table);
    llm_lan_perf_data_fill(table, station_count, load_step_ptr, row_count_ptr, rows_ptr);
    return lan_type;
}

LlmT_Perf_Adj_Entry *llm_lan_performance_adjustment_table_build(int lan_type) {
    if (lan_type < 0 || lan_type >= LlmC_Adj_Lan_Type_Count) llm_lan_type_error(lan_type, LlmC_Adj_Lan_Type_Count);
    LlmT_Data_File file = llm_data_file_open(llm_lan_techs[lan_type].adj_file);

    double values[3];
    for (int h = 0; h < 2; h++) {
        const char *line = llm_data_file_line(&file);
        if (!llm_line_read(line, 1, 1u, values))
            llm_data_file_error(&file, "Header line " + std::to_string(h + 1) + ": expected an integer, found " +
                                           llm_quoted(line) + ".");
    }
    const int rows_present = file.line_count - file.next;
    if (rows_present < LlmC_Perf_Adj_Row_Count)
        llm_data_file_error(&file, "The file holds " + std::to_string(rows_present < 0 ? 0 : rows_present) +
                                       " rows after its two header lines; " + std::to_string(LlmC_Perf_Adj_Row_Count) +
                                       " are needed.");

    LlmT_Perf_Adj_Entry *table = (LlmT_Perf_Adj_Entry *)llm_array_alloc(
        LlmC_Perf_Adj_Row_Count, sizeof(LlmT_Perf_Adj_Entry), "LlmT_Perf_Adj_Entry");
    for (int r = 0; r < LlmC_Perf_Adj_Row_Count; r++) {
        const char *line = llm_data_file_line(&file);
        if (!llm_line_read(line, 3, 1u, values)) {
            prim_prg_mem_free(table);
            llm_data_file_error(&file, "Row " + std::to_string(r + 1) +
                                           ": expected an integer and two numbers, found " + llm_quoted(line) + ".");
        }
        table[r].key = (int)values[0];
        table[r].value1 = values[1];
        table[r].value2 = values[2];
    }
    llm_data_file_close(&file);
    return table;
}

Distribution *llm_support_dist_load(int lan_type, double mean, double variance) {
    if (lan_type < 0 || lan_type >= LlmC_Adj_Lan_Type_Count) return NULL;
    Distribution *dist = mean > 0.0 ? prim_dist_load("lognormal", mean, variance) : NULL;
    if (dist == NULL) dist = prim_dist_load("constant", mean, 0.0);
    return dist;
}

void llm_error(const char *line1, const char *line2, const char *line3) {
    prim_sim_end("Error in LLM support code (llm_support.):", line1, line2, line3);
}

/* ---- Prints ---- */

void llm_lan_table_print(void) {
    printf("\n         LAN Information\t\t\t\n");
    printf("         ===============\t\t\t\n\n");
    int count = LlmI_Lan_Handle_Table ? prim_prg_list_size(LlmI_Lan_Handle_Table) : 0;
    for (int i = 0; i < count; i++) {
        const LlmT_Lan_Handle_Table_Entry *entry =
            (const LlmT_Lan_Handle_Table_Entry *)prim_prg_list_access(LlmI_Lan_Handle_Table, i);
        printf(" %d.             LAN Node ID: %d\n", i + 1, entry->lan_node_objid);
        printf("                   LAN Type: %d\n", entry->lan_handle->lan_type);
        printf("    Device Information: ");
        llm_device_info_print(entry->lan_handle);
    }
    fflush(stdout);
}

void llm_device_info_print(const LlmT_Lan_Handle *lan_handle) {
    int filled = 0;
    for (int i = 0; i < lan_handle->device_count; i++)
        if (lan_handle->device_array[i] != NULL) filled++;
    if (filled == 0) {
        printf("No active devices in this LAN.\n\n");
    } else {
        printf("\n\n    Device ID   Device Type   Instrm  Outstrm  Mac Addr   \n");
        printf("     ---------   ------------   -------  -------  --------    \n\n");
        for (int i = 0; i < lan_handle->device_count; i++) {
            const LlmT_Lan_Device *device = lan_handle->device_array[i];
            if (device == NULL) continue;
            printf("         %2d      %s    %2d      %2d   %2d    \n", device->device_id,
                   device->member_flag == 0 ? "Internal Member" : "External Member", device->instrm, device->outstrm,
                   device->mac_address);
        }
    }
    fflush(stdout);
}

void llm_trans_conn_table_print(const LlmT_Lan_Handle *lan_handle) {
    int count = lan_handle->trans_conn_list ? prim_prg_list_size(lan_handle->trans_conn_list) : 0;
    if (count == 0) {
        printf("No active transport connections in this LAN.\n\n");
    } else {
        printf("\n\n    Device ID   Remote Port   Local Port     \n");
        printf("     ---------   ------------   -------   \n\n");
        for (int i = 0; i < count; i++) {
            const LlmT_Trans_Conn *conn = (const LlmT_Trans_Conn *)prim_prg_list_access(lan_handle->trans_conn_list, i);
            printf("         %5d      %5d    %5d \n", conn->wkstn_id, conn->rem_port, conn->local_port);
        }
    }
    fflush(stdout);
}

void llm_lan_perf_table_print(const LlmT_Perf_Table *table) {
    for (int e = 0; e < table->entry_count; e++) {
        const LlmT_Perf_Entry *entry = &table->entries[e];
        if (e == 0) {
            printf("\n\n\tLAN Performance Table:\n");
            printf("\t======================\n\n");
        }
        printf("\n\tFor station count: %d\n", entry->station_count);
        printf("\t-----------------------\n");
        printf("\t\tLoad          Contention Delay   Variance           Packet Loss Ratio\n\n");
        printf("\t\t%-9.2f    %-1.10f       %-2.15f     %-1.10f\n", 0.0, 0.0, 0.0, 0.0);
        for (int r = 0; r < entry->row_count; r++) {
            const LlmT_Perf_Row *row = &entry->rows[r];
            printf("\t\t%-9.2f    %-1.10f      %-2.15f     %-1.10f\n", row->load * entry->load_step,
                   row->contention_delay, row->variance, row->pk_loss_ratio);
        }
    }
    fflush(stdout);
}
