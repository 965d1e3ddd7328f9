/*
 * llm_support.h: LAN-node support (the package llm_support, llm_*).
 *
 * A LAN node is one node of the network that stands for a whole LAN of
 * workstations; its MAC process registers as "lan_mac" with a "wkstn count".
 * The package keeps one LAN handle per such node: the LAN's devices, the
 * workstation that is active now and the transport connections that
 * workstations hold, so that TCP, UDP and the applications run many
 * workstations' sessions through the one node. It also builds per-technology
 * performance tables (contention delay, delay variance and packet loss ratio
 * by offered load and station count) and adjustment tables from data files,
 * from which a LAN MAC model draws per-packet delays.
 *
 * Everything here lives for one simulation: handles are created on first
 * use and never removed during the run, each technology's performance table
 * is built once; the library reset frees all of it before the next run.
 * Debugger traces: "lan_table" (LAN handles and connections) and
 * "lan_perf_table" (performance tables); the tables print on standard
 * output.
 *
 * Every function borrows the handle or table it is given; what a function
 * returns new, and who frees it, is said at the function.
 */
#ifndef LLM_SUPPORT_H
#define LLM_SUPPORT_H

#include <sim_kernel.h>

/* Technologies (LAN types): index into the rate and data-file table. */
enum {
    LlmC_Eth10T = 0,   /* 10 Mbit/s Ethernet */
    LlmC_Eth100T = 1,  /* 100 Mbit/s Ethernet */
    LlmC_Eth1000X = 2, /* 1 Gbit/s Ethernet */
    LlmC_Fddi = 3,     /* FDDI, 100 Mbit/s */
    LlmC_Tr4 = 4,      /* token ring, 4 Mbit/s */
    LlmC_Tr16 = 5,     /* token ring, 16 Mbit/s */
    LlmC_Lan_Type_Count = 6
};

/* The technologies with adjustment tables and lognormal delays: 0 .. this - 1. */
#define LlmC_Adj_Lan_Type_Count 3

/* Rows of an adjustment table. */
#define LlmC_Perf_Adj_Row_Count 56

/* Size of a handle's node name, terminator included. */
#define LlmC_Node_Name_Size 128

/* One device of a LAN. */
typedef struct LlmT_Lan_Device {
    int member_flag; /* 0 internal member, any other value external member */
    int device_id;
    int instrm;
    int outstrm;
    int mac_address;
} LlmT_Lan_Device;

/* One transport connection held by a workstation of the LAN. */
typedef struct LlmT_Trans_Conn {
    int wkstn_id;
    int rem_port;
    int local_port;
} LlmT_Trans_Conn;

/* The handle of one LAN node. */
typedef struct LlmT_Lan_Handle {
    char node_name[LlmC_Node_Name_Size]; /* the node's "name", cut to 127 characters */
    LlmT_Lan_Device **device_array;      /* device_count slots; NULL slots are unfilled */
    int device_count;
    PrgT_List *trans_conn_list;  /* LlmT_Trans_Conn*, in the order they were recorded */
    int current_wkstn_id;        /* -1 until one is assigned */
    Distribution *wkstn_id_dist; /* NULL until configured (and for fewer than 2 workstations) */
    int lan_type;                /* technology index; -1 until configured */
    double data_rate;            /* bits per second; 0.0 until configured */
    int owner_value;             /* kept for the LAN MAC model; -1 until configured */
} LlmT_Lan_Handle;

/* One element of LlmI_Lan_Handle_Table. */
typedef struct LlmT_Lan_Handle_Table_Entry {
    LlmT_Lan_Handle *lan_handle;
    Objid lan_node_objid;
} LlmT_Lan_Handle_Table_Entry;

/* Every LAN handle of the simulation with its node, in creation order
 * (LlmT_Lan_Handle_Table_Entry*); NULL until the first llm_lan_handle_get of
 * a simulation. The package owns the list, its entries and the handles. */
extern PrgT_List *LlmI_Lan_Handle_Table;

/* One row of a performance table (table rows: load, delay, variance, loss
 * from the file) or of a filled table (delay, variance, loss and the delay
 * distribution; load stays 0.0). */
typedef struct LlmT_Perf_Row {
    double load;             /* in units of the entry's load step */
    double contention_delay; /* seconds */
    double variance;
    double pk_loss_ratio;
    Distribution *delay_dist; /* filled rows: NULL for FDDI and token ring */
} LlmT_Perf_Row;

/* The rows of one station count. */
typedef struct LlmT_Perf_Entry {
    int station_count;
    double load_step;    /* bits per second */
    LlmT_Perf_Row *rows; /* row_count rows, in file order */
    int row_count;       /* trunc(trunc(data rate) / load_step) */
} LlmT_Perf_Entry;

/* The performance table of one technology. */
typedef struct LlmT_Perf_Table {
    int entry_count;
    int built;                /* 1 once read from its file in this simulation */
    int lan_type;             /* technology index */
    LlmT_Perf_Entry *entries; /* entry_count entries, ascending station count */
} LlmT_Perf_Table;

/* The six performance tables, indexed by technology; NULL until the first
 * table build of a simulation. The package owns them. */
extern LlmT_Perf_Table *LlmI_Perf_Tables;

/* One row of an adjustment table. */
typedef struct LlmT_Perf_Adj_Entry {
    int key;
    double value1;
    double value2;
} LlmT_Perf_Adj_Entry;

/* ---- LAN handles ---- */

/* The handle of a LAN node (borrowed: the package keeps it until the end of
 * the simulation). The first call for a node creates it and appends it to
 * LlmI_Lan_Handle_Table, then prints the LAN table under "lan_table"; later
 * calls answer the same handle. */
LlmT_Lan_Handle *llm_lan_handle_get(Objid lan_node_objid);

/* Configures a LAN: device_count = wkstn_count + first_device_index slots,
 * of which those from first_device_index on get new internal-member devices
 * with ids 0, 1, ... and the given streams and MAC address; the slots before
 * are NULL, for the caller to fill (a record put in a slot must be a block
 * prim_prg_mem_free frees, and then belongs to the handle). The workstation
 * id distribution becomes "uniform_int" (0, wkstn_count - 2); the LAN type,
 * its data rate and the owner value are stored. A second update replaces
 * (frees) the device array with every record in it and the distribution. A
 * LAN type outside 0..5, or a negative count or first index, ends the
 * simulation. Answers -1. */
int llm_lan_handle_update(LlmT_Lan_Handle *lan_handle, int wkstn_count, int first_device_index, int lan_type,
                          int owner_value, int instrm, int outstrm, int mac_address);

/* Makes *wkstn_id_ptr the handle's current workstation: -1 is first replaced
 * by a draw of the workstation id distribution, truncated (0 without a
 * distribution). A supplied id prints the LAN table under "lan_table". */
void llm_random_wkstn_id_assign(LlmT_Lan_Handle *lan_handle, int *wkstn_id_ptr);

/* Records a connection (rem_port, local_port) of workstation *wkstn_id_ptr
 * at the tail of the handle's list; an id of -1 takes the handle's current
 * workstation id and writes it back. Prints the connection table under
 * "lan_table". Answers -1, or 0 for a NULL handle or pointer. */
int llm_trans_new_session(LlmT_Lan_Handle *lan_handle, int *wkstn_id_ptr, int rem_port, int local_port);

/* Removes and frees the first connection record equal in all three fields;
 * nothing when none is. Under "lan_table" prints the major line "Application
 * session on wkstn <id> within LAN node (<name>) has completed" and the
 * connection table. */
void llm_trans_conn_record_free(LlmT_Lan_Handle *lan_handle, int wkstn_id, int rem_port, int local_port);

/* Seconds to transmit pk_size bits at the LAN's data rate. A LAN that has no
 * data rate yet (not configured) ends the simulation. */
double llm_tx_delay_compute(LlmT_Lan_Handle *lan_handle, double pk_size);

/* ---- Performance and adjustment tables ---- */

/* Builds the technology's performance table from its data file on its first
 * use in the simulation, prints it under "lan_perf_table", and fills the
 * outputs for station_count: *load_step_ptr the step of the rows, and
 * *rows_ptr a new array of *row_count_ptr rows, row i for the load
 * i x step (row 0: zero load). The caller owns the array (prim_prg_mem_free)
 * and the rows' distributions (prim_dist_unload). A technology outside 0..5
 * or a data file that cannot be read ends the simulation. Answers lan_type. */
int llm_lan_performance_table_build(int lan_type, int station_count, double *load_step_ptr, int *row_count_ptr,
                                    LlmT_Perf_Row **rows_ptr);

/* Returns a new array of LlmC_Perf_Adj_Row_Count rows (the caller frees it
 * with prim_prg_mem_free) read from the technology's adjustment file, in file
 * order. A technology outside 0..2, or a file that cannot be read or holds
 * fewer rows, ends the simulation. */
LlmT_Perf_Adj_Entry *llm_lan_performance_adjustment_table_build(int lan_type);

/* The entries of table (borrowed) around station_count: both the last entry
 * beyond the last station count, both the entry of an equal count, else the
 * entries just below and above it (0 and 1 below the first); 0 and 0 for a
 * table of one entry. */
void llm_lan_station_index_find(const LlmT_Perf_Table *table, int station_count, int *low_ptr, int *high_ptr);

/* List compare procedure of LlmT_Perf_Entry*: 1 when a's station count is
 * smaller, -1 when larger, 0 when equal. */
int llm_perf_station_count_comp_proc(const void *a, const void *b);

/* Returns a new distribution of per-packet delays (the caller unloads it):
 * for technologies 0..2 "lognormal" (mean, variance), or "constant" (mean)
 * when the lognormal cannot be loaded (a mean of 0 or less, a negative
 * variance); NULL for the others. */
Distribution *llm_support_dist_load(int lan_type, double mean, double variance);

/* Ends the simulation with "Error in LLM support code (llm_support.):" and
 * the lines (a NULL line ends them). */
[[noreturn]] void llm_error(const char *line1, const char *line2, const char *line3);

/* ---- Prints (standard output) ---- */

/* Every LAN handle with its type and devices. */
void llm_lan_table_print(void);
/* The filled device slots of a handle (borrowed). */
void llm_device_info_print(const LlmT_Lan_Handle *lan_handle);
/* The connection records of a handle (borrowed). */
void llm_trans_conn_table_print(const LlmT_Lan_Handle *lan_handle);
/* Every entry of a performance table (borrowed). */
void llm_lan_perf_table_print(const LlmT_Perf_Table *table);

/* ---- Package internals (exposed for the package's tests) ---- */

/* Returns a new handle (owned by the package's pool; not yet initialised). */
LlmT_Lan_Handle *llm_lan_handle_create(void);

/* Puts a handle (borrowed) in its unconfigured state for the node: name from
 * the node's "name", a new empty connection list, no devices, no
 * distribution, ids and type -1, data rate 0.0. */
void llm_lan_handle_entry_init(LlmT_Lan_Handle *lan_handle, Objid lan_node_objid);

/* The technology's table (borrowed), read from its file when not yet built
 * in this simulation. */
LlmT_Perf_Table *llm_lan_perf_table_create(int lan_type);

/* Fills the outputs of llm_lan_performance_table_build from a built table
 * (borrowed); *rows_ptr receives a new array the caller owns. */
void llm_lan_perf_data_fill(const LlmT_Perf_Table *table, int station_count, double *load_step_ptr, int *row_count_ptr,
                            LlmT_Perf_Row **rows_ptr);

#endif /* LLM_SUPPORT_H */
