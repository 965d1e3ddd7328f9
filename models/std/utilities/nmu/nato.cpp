/*
 * nato.cpp: named address tables (nato_*).
 *
 * IP registers every interface address in "ip_table" and every network
 * address in "ip_networks_table" during start-up; the first index lookup
 * freezes a table, after which ARP and the IP log messages find addresses
 * by index and ARP keeps the MAC address of each entry in a lower-layer
 * column.
 *
 * Invariants of a table:
 *   building: entry_list in registration order, sorted_array NULL,
 *             entry_count 0;
 *   complete: entry_list sorted by (major, minor) as signed integers
 *             (stable, so equal addresses keep registration order),
 *             sorted_array[i] == entry_list[i] for i < entry_count,
 *             entry_count == size of entry_list, no further registration.
 *
 *   operation                     cost
 *   register                      O(1)
 *   complete                      O(n log n), once
 *   address -> index              O(log n) (binary search of sorted_array)
 *   index -> entry, node, column  O(1)
 *   lower-layer value exists      O(n)
 *
 * Tables and entries come from the pools "NatoT_Table" and "NatoT_Entry"
 * and live until the end of the simulation; the library reset releases
 * them with the table list.
 */
#include "nato.h"

#include <cstdio>
#include <cstring>

#include "sim_library.h"

// Turns one- or two-part integer addresses into small indexes through named tables. A table is
// found or made by name, filled by registration, then sorted once, on request or by the first
// address lookup. After that an address is searched to an index, and the index leads to the entry,
// its node and its lower-layer columns. Node and column calls fail until the table is complete,
// and registration fails from then on. The list declared here holds every table.
PrgT_List *nato_table_list_ptr = NULL;

namespace {

Pmohandle nato_table_pool = NULL;
Pmohandle nato_entry_pool = NULL;

NatoT_Table *nato_table_alloc(void) {
    if (nato_table_pool == NULL) nato_table_pool = prim_prg_pmo_define("NatoT_Table", sizeof(NatoT_Table), 16);
    NatoT_Table *table = (NatoT_Table *)prim_prg_pmo_alloc(nato_table_pool);
    if (table == NULL)
        prim_sim_end("Error in the named address tables:", "Unable to allocate a NatoT_Table record.", NULL, NULL);
    return table;
}

NatoT_Entry *nato_entry_alloc(void) {
    if (nato_entry_pool == NULL) nato_entry_pool = prim_prg_pmo_define("NatoT_Entry", sizeof(NatoT_Entry), 256);
    NatoT_Entry *entry = (NatoT_Entry *)prim_prg_pmo_alloc(nato_entry_pool);
    if (entry == NULL)
        prim_sim_end("Error in the named address tables:", "Unable to allocate a NatoT_Entry record.", NULL, NULL);
    return entry;
}

bool nato_column_valid(int column) { return column >= 0 && column < NatoC_Num_Lower_Layer_Columns; }

/* The index-th entry of a complete table, or NULL for a bad index or a
 * table that is still building. */
NatoT_Entry *nato_indexed_entry(NatoT_Table *table, int index) {
    // The completeness test comes before any use of sorted_array, which is NULL while the table is
    // building.
    if (table == NULL || !table->complete || index < 0 || index >= table->entry_count) return NULL;
    return table->sorted_array[index];
}

/* -1 when a < b, 1 when a > b, 0 when equal, as signed integers. */
int nato_int_order(int a, int b) { return a < b ? -1 : (a > b ? 1 : 0); }

/* Releases every table with its entries, and the table list. */
void nato_reset(void) {
    if (nato_table_list_ptr != NULL) {
        while (NatoT_Table *table = (NatoT_Table *)prim_prg_list_remove(nato_table_list_ptr, PRGC_LISTPOS_HEAD)) {
            // Entries are released through entry_list. The sorted_array holds the same pointers,
            // so only the array itself is freed below.
            prim_prg_list_free(table->entry_list);
            prim_prg_list_destroy(table->entry_list);
            prim_prg_mem_free(table->sorted_array);
            prim_prg_mem_free(table->name);
            prim_prg_mem_free(table);
        }
        prim_prg_list_destroy(nato_table_list_ptr);
    }
    nato_table_list_ptr = NULL;
    nato_table_pool = NULL;
    nato_entry_pool = NULL;
}

SIM_LIBRARY_RESET(nato_reset);

}  // namespace

// Returns an existing table of that name, so callers can share one by name alone. In that case
// num_components is ignored, and the table may already be closed to registration.
NatoT_Table *nato_table_build_start(const char *table_name, int num_components) {
    if (table_name == NULL) return NULL;
    NatoT_Table *table = nato_table_handle_get(table_name);
    if (table != NULL) return table;

    if (nato_table_list_ptr == NULL) nato_table_list_ptr = prim_prg_list_create();
    table = nato_table_alloc();
    table->entry_list = prim_prg_list_create();
    table->sorted_array = NULL;
    table->entry_count = 0;
    table->complete = 0;
    table->name = (char *)prim_prg_mem_copy_create(table_name, std::strlen(table_name) + 1);
    table->num_components = num_components;
    prim_prg_list_insert(nato_table_list_ptr, table, PRGC_LISTPOS_TAIL);
    return table;
}

NatoT_Table *nato_table_handle_get(const char *table_name) {
    if (table_name == NULL) return NULL;
    int count = prim_prg_list_size(nato_table_list_ptr);
    for (int i = 0; i < count; i++) {
        NatoT_Table *table = (NatoT_Table *)prim_prg_list_access(nato_table_list_ptr, i);
        if (std::strcmp(table->name, table_name) == 0) return table;
    }
    return NULL;
}

// Appends without looking for an equal address, so duplicates stay as separate entries. A complete
// table refuses, because its array would no longer match the list.
int nato_table_address_register(NatoT_Table *table, int major_addr, int minor_addr, Objid node_objid) {
    if (table == NULL || table->complete) return NatoC_Failure;
    NatoT_Entry *entry = nato_entry_alloc();
    entry->major_addr = major_addr;
    // Outside two-part tables the given minor address is dropped, so an entry registered as (7, 3)
    // reads back as (7, 0).
    entry->minor_addr = (table->num_components == 2) ? minor_addr : 0;
    for (int c = 0; c < NatoC_Num_Lower_Layer_Columns; c++) entry->lower_layer_addr[c] = NatoC_Lower_Layer_Addr_None;
    entry->node_objid = node_objid;
    prim_prg_list_insert(table->entry_list, entry, PRGC_LISTPOS_TAIL);
    return NatoC_Success;
}

// Scans the registration list, so it works in both states and does not freeze the table. Only
// major addresses are compared, so in a two-part table a hit says nothing about the minor one.
int nato_table_one_component_address_entry_exists(NatoT_Table *table, int addr) {
    if (table == NULL) return 0;
    int count = prim_prg_list_size(table->entry_list);
    for (int i = 0; i < count; i++) {
        const NatoT_Entry *entry = (const NatoT_Entry *)prim_prg_list_access(table->entry_list, i);
        if (entry->major_addr == addr) return 1;
    }
    return 0;
}

void nato_table_build_complete(NatoT_Table *table) {
    if (table == NULL || table->complete) return;
    // The sort must come before the array is filled, because the array copies the list order and
    // nato_binary_tree_search relies on it.
    prim_prg_list_sort(table->entry_list,
                       table->num_components == 2 ? nato_two_comp_addr_compare_proc : nato_one_comp_addr_compare_proc);
    int count = prim_prg_list_size(table->entry_list);
    // An empty table still gets room for one pointer, since nato_table_sane demands a non-NULL
    // array of a complete table.
    table->sorted_array = (NatoT_Entry **)prim_prg_mem_alloc(sizeof(NatoT_Entry *) * (size_t)(count > 0 ? count : 1));
    if (table->sorted_array == NULL)
        prim_sim_end("Error in the named address tables:", "Unable to allocate the sorted entry array.", NULL, NULL);
    for (int i = 0; i < count; i++) table->sorted_array[i] = (NatoT_Entry *)prim_prg_list_access(table->entry_list, i);
    table->entry_count = count;
    table->complete = 1;
}

// The first call freezes the table even if the address is not found, so registration has to be
// finished by then. Among equal addresses the search returns the one it meets first: for three
// equal entries at 0, 1, 2 that is 1.
int nato_table_address_to_index(NatoT_Table *table, int major_addr, int minor_addr) {
    if (table == NULL) return NatoC_Failure;
    if (!table->complete) nato_table_build_complete(table);
    return nato_binary_tree_search(table->entry_count, major_addr, minor_addr, table->sorted_array,
                                   table->num_components);
}

int nato_table_size(NatoT_Table *table) { return table == NULL ? 0 : prim_prg_list_size(table->entry_list); }

// While building, the index is the registration position; afterwards it is the sorted position.
// With 30, 10, 20 registered, index 0 gives 30 before completion and 10 after it.
NatoT_Entry *nato_table_entry_get(NatoT_Table *table, int index) {
    if (table == NULL) return NULL;
    if (table->complete) return nato_indexed_entry(table, index);
    if (index < 0) return NULL;
    return (NatoT_Entry *)prim_prg_list_access(table->entry_list, index);
}

int nato_table_entry_major_addr_get(const NatoT_Entry *entry) { return entry->major_addr; }

int nato_table_entry_minor_addr_get(const NatoT_Entry *entry) { return entry->minor_addr; }

int nato_table_entry_phys_addr_get(const NatoT_Entry *entry, int column) {
    if (!nato_column_valid(column)) return NatoC_Bad_Column;
    return entry->lower_layer_addr[column];
}

// Returns PRIMC_OBJID_INVALID for a bad index and also for a table still building, as indexes are
// not final before the sort.
Objid nato_table_address_node_objid_get(NatoT_Table *table, int index) {
    const NatoT_Entry *entry = nato_indexed_entry(table, index);
    return entry == NULL ? PRIMC_OBJID_INVALID : entry->node_objid;
}

// The column is checked first, so it decides the error code when several arguments are bad.
// Registering the same column again overwrites the earlier value.
int nato_table_lower_layer_address_register(NatoT_Table *table, int index, int lower_layer_addr, int column) {
    if (!nato_column_valid(column)) return NatoC_Bad_Column;
    NatoT_Entry *entry = nato_indexed_entry(table, index);
    if (entry == NULL) return NatoC_Failure;
    entry->lower_layer_addr[column] = lower_layer_addr;
    return NatoC_Success;
}

int nato_table_lower_layer_address_lookup(NatoT_Table *table, int index, int column) {
    if (!nato_column_valid(column)) return NatoC_Bad_Column;
    const NatoT_Entry *entry = nato_indexed_entry(table, index);
    if (entry == NULL) return NatoC_Failure;
    return entry->lower_layer_addr[column];
}

// The scan is linear because entries are ordered by address, not by column value. Asking for
// NatoC_Lower_Layer_Addr_None finds an entry whose column has not been set.
int nato_table_lower_layer_address_exists(NatoT_Table *table, int lower_layer_addr, int column) {
    if (table == NULL || !table->complete) return NatoC_Failure;
    if (!nato_column_valid(column)) return NatoC_Bad_Column;
    for (int i = 0; i < table->entry_count; i++)
        if (table->sorted_array[i]->lower_layer_addr[column] == lower_layer_addr) return 1;
    return 0;
}

// Outside debug mode nothing is printed and the call still succeeds, but an unfinished table fails
// in either mode, since that test comes first.
int nato_table_print(NatoT_Table *table) {
    if (table == NULL || !table->complete) return NatoC_Failure;
    if (!prim_sim_debug()) return NatoC_Success;

    /* The name is cut to fit; the format adds 37 characters. */
    char line[PRIMC_TEXT_SIZE + 64];
    std::snprintf(line, sizeof line, "Global Address Table Contents for: (%.*s)", PRIMC_TEXT_SIZE, table->name);
    prim_prg_odb_print_major(line, (const char *)NULL);

    const bool two = table->num_components == 2;
    prim_prg_odb_print_minor(two ? "Internal Addr.\tMajor Addr.\tMinor Addr." : "Internal Addr.\tMajor Addr.",
                             (const char *)NULL);
    for (int i = 0; i < table->entry_count; i++) {
        const NatoT_Entry *entry = table->sorted_array[i];
        if (two)
            std::snprintf(line, sizeof line, "%d)\t\t(%d)\t\t(%d)", i, entry->major_addr, entry->minor_addr);
        else
            std::snprintf(line, sizeof line, "%d)\t\t\t(%d)", i, entry->major_addr);
        prim_prg_odb_print_minor(line, (const char *)NULL);
    }
    return NatoC_Success;
}

int nato_table_sane(const NatoT_Table *table) {
    if (table == NULL) return 0;
    int size = prim_prg_list_size(table->entry_list);
    if (!table->complete) return (table->sorted_array == NULL && table->entry_count == 0) ? 1 : 0;
    if (table->entry_count != size || table->sorted_array == NULL) return 0;
    PrgT_List_Compare_Proc order =
        table->num_components == 2 ? nato_two_comp_addr_compare_proc : nato_one_comp_addr_compare_proc;
    for (int i = 0; i < size; i++) {
        if (table->sorted_array[i] != prim_prg_list_access(table->entry_list, i)) return 0;
        // A positive result means the later entry belongs ahead of the earlier one. Zero passes,
        // because equal addresses are allowed.
        if (i > 0 && order(table->sorted_array[i], table->sorted_array[i - 1]) > 0) return 0;
    }
    return 1;
}

// Needs the array in ascending order. Looking for 30 in 10, 20, 30, 40: middle 1 holds 20, so low
// becomes 2; middle 2 holds 30 and 2 is returned. With a count of 0, high starts at -1 and the
// array is not read.
int nato_binary_tree_search(int count, int major_addr, int minor_addr, NatoT_Entry **sorted_array, int num_components) {
    int low = 0, high = count - 1;
    while (low <= high) {
        int middle = (low + high) / 2;
        const NatoT_Entry *entry = sorted_array[middle];
        int order = nato_int_order(entry->major_addr, major_addr);
        // The minor address decides only between equal majors in a two-part table, just as in the
        // sort.
        if (order == 0 && num_components == 2) order = nato_int_order(entry->minor_addr, minor_addr);
        if (order < 0)
            low = middle + 1;
        else if (order > 0)
            high = middle - 1;
        else
            return middle;
    }
    return NatoC_Failure;
}

// A positive result puts a ahead of b in the list, so the order is negated: for 10 against 20
// nato_int_order gives -1 and this returns 1.
int nato_one_comp_addr_compare_proc(const void *a, const void *b) {
    const NatoT_Entry *ea = (const NatoT_Entry *)a, *eb = (const NatoT_Entry *)b;
    return -nato_int_order(ea->major_addr, eb->major_addr);
}

// Must rank entries as nato_binary_tree_search does, or the search would turn to the wrong half.
// (5, 2) against (5, 9) ties on major and returns 1 on minor.
int nato_two_comp_addr_compare_proc(const void *a, const void *b) {
    const NatoT_Entry *ea = (const NatoT_Entry *)a, *eb = (const NatoT_Entry *)b;
    int order = nato_int_order(ea->major_addr, eb->major_addr);
    if (order == 0) order = nato_int_order(ea->minor_addr, eb->minor_addr);
    return -order;
}
