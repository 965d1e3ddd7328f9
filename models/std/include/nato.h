/*
 * nato.h: named address tables.
 *
 * A named table gives every address registered in it a dense index and
 * keeps three lower-layer address columns per entry that other layers fill
 * in (ARP stores the MAC address of each IP address). A table is filled
 * while it is building and made complete at its first index lookup: from
 * then on registrations are refused and the index of an address is its
 * position (from 0) in the table sorted by major address, then minor
 * address, both compared as signed 32-bit integers (an IPv4 address of
 * 128.0.0.0 or above is negative and sorts first).
 *
 * Results: 1 success, -1 a closed table, an absent address or a bad index,
 * -3 a bad column (outside 0..2). Tables live until the end of the
 * simulation; the library reset releases them before the next one.
 */
#ifndef NATO_H
#define NATO_H

#include <sim_kernel.h>

/* Number of lower-layer address columns of an entry. */
#define NatoC_Num_Lower_Layer_Columns 3
/* Value of a lower-layer column that was never registered. */
#define NatoC_Lower_Layer_Addr_None (-2)
/* Results. */
#define NatoC_Success 1
#define NatoC_Failure (-1)
#define NatoC_Bad_Column (-3)

/* One registered address. */
typedef struct NatoT_Entry {
    int major_addr;
    int minor_addr; /* two-component tables only; 0 otherwise */
    int lower_layer_addr[NatoC_Num_Lower_Layer_Columns];
    Objid node_objid;
} NatoT_Entry;

/* One named table. */
typedef struct NatoT_Table {
    PrgT_List *entry_list;      /* registration order; sorted in place at completion */
    NatoT_Entry **sorted_array; /* built at completion: index -> entry */
    int entry_count;            /* set at completion */
    int complete;               /* 0 building, 1 complete */
    char *name;                 /* private copy */
    int num_components;         /* 1 or 2 */
} NatoT_Table;

/* Every table of the simulation (NatoT_Table*), created by the first
 * nato_table_build_start; NULL before it. */
extern PrgT_List *nato_table_list_ptr;

/* The table of that name, unchanged when it exists (its number of
 * components stays), else a new empty building table. */
NatoT_Table *nato_table_build_start(const char *table_name, int num_components);
/* The table of that name, or NULL. */
NatoT_Table *nato_table_handle_get(const char *table_name);
/* Registers an address: 1; -1 when the table is complete (nothing stored).
 * The minor address is kept in two-component tables only. */
int nato_table_address_register(NatoT_Table *table, int major_addr, int minor_addr, Objid node_objid);
/* 1 when some entry has that major address, else 0 (also while building). */
int nato_table_one_component_address_entry_exists(NatoT_Table *table, int addr);
/* Sorts the entries, builds the index array and marks the table complete;
 * a complete table stays as it is. */
void nato_table_build_complete(NatoT_Table *table);
/* Index of the address, or -1 when absent; completes a building table. */
int nato_table_address_to_index(NatoT_Table *table, int major_addr, int minor_addr);
/* Number of entries registered (valid while building too). */
int nato_table_size(NatoT_Table *table);
/* Borrows: the index-th entry in index order when complete, the index-th
 * registered while building; NULL for an index outside the table. */
NatoT_Entry *nato_table_entry_get(NatoT_Table *table, int index);
int nato_table_entry_major_addr_get(const NatoT_Entry *entry);
int nato_table_entry_minor_addr_get(const NatoT_Entry *entry);
/* The column's value, or -3 for a column outside 0..2. */
int nato_table_entry_phys_addr_get(const NatoT_Entry *entry, int column);
/* Node of the index-th entry, or PRIMC_OBJID_INVALID for an index outside
 * 0..count-1 (a building table has no valid index). */
Objid nato_table_address_node_objid_get(NatoT_Table *table, int index);
/* 1; -3 for a bad column; -1 for a bad index (a building table has none). */
int nato_table_lower_layer_address_register(NatoT_Table *table, int index, int lower_layer_addr, int column);
/* The column's value; -3 for a bad column; -1 for a bad index. */
int nato_table_lower_layer_address_lookup(NatoT_Table *table, int index, int column);
/* 1 when some entry holds the value in the column, else 0; -1 when the
 * table is not complete; -3 for a bad column (tested after completeness). */
int nato_table_lower_layer_address_exists(NatoT_Table *table, int lower_layer_addr, int column);
/* -1 when the table is not complete; else prints its contents as a major
 * debugger paragraph and answers 1. */
int nato_table_print(NatoT_Table *table);

/* 1 when the table keeps its invariants: while building no index array;
 * when complete the array holds the entry list in ascending (major, minor)
 * order, signed, and the count is the list's size. Tests call it. */
int nato_table_sane(const NatoT_Table *table);

/* Index of the key in the sorted array of count entries, or -1. */
int nato_binary_tree_search(int count, int major_addr, int minor_addr, NatoT_Entry **sorted_array, int num_components);
/* List compare procedures: 1 when a sorts first, -1 when b does, 0 equal. */
int nato_one_comp_addr_compare_proc(const void *a, const void *b);
int nato_two_comp_addr_compare_proc(const void *a, const void *b);

#endif /* NATO_H */
