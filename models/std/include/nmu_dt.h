/*
 * nmu_dt.h: dispatch tables.
 *
 * A dispatch table maps small integer keys to the caller's item pointers,
 * so that a process can hand out a key (a connection key, a session or
 * application record number) and find the item again in constant time. A
 * key whose item was removed is recognised as stale even after its slot has
 * been reused: bits 0-23 of a key hold the slot index, bits 24-31 the
 * generation of the slot when the key was issued (0 to 255).
 *
 *   operation        cost
 *   insert           O(1) (amortised: the arrays grow by the initial size)
 *   lookup           O(1)
 *   remove           O(keys in use) (+ the slots below the top one)
 *
 * Items belong to the caller; a table stores pointers only. Tables still
 * alive when a simulation ends are released by the library reset before
 * the next one.
 */
#ifndef NMU_DT_H
#define NMU_DT_H

#include <sim_kernel.h>

#include <stdint.h>

typedef uint32_t NmuT_Dt_Key;

#define NmuC_Dt_Index_Mask 0xFFFFFFu
#define NmuC_Dt_Generation_Shift 24
#define NmuC_Dt_Generation_Max 255

/* A dispatch table. The key lists hold NmuT_Dt_Key cells (prim_prg_mem_alloc). */
typedef struct NmuT_Dt_Table {
    char *name;                /* private copy */
    int capacity;              /* number of slots */
    int growth_step;           /* slots added by each expansion: the initial size */
    void **item_array;         /* one item pointer per slot (NULL: empty) */
    int *generation_array;     /* generation of the key last issued per slot */
    PrgT_List *free_key_list;  /* keys of removed items, oldest first */
    PrgT_List *inuse_key_list; /* keys in use, in order of insertion */
    int highest_used_index;    /* -1 while no slot has been used */
} NmuT_Dt_Table;

/* Returns a new empty table of initial_size slots (at least 1); the caller
 * destroys it with nmu_dt_table_destroy. */
NmuT_Dt_Table *nmu_dt_table_create(const char *table_name, int initial_size);

/* Stores item (borrowed) and returns its new key: a fresh slot while no
 * removed key waits, else the oldest removed key's slot with the next
 * generation. */
NmuT_Dt_Key nmu_dt_item_insert(NmuT_Dt_Table *table, void *item);

/* The item of key, or NULL when the key is stale or its item was removed.
 * A key whose slot index is not below the capacity ends the simulation. */
void *nmu_dt_item_info_get(NmuT_Dt_Table *table, NmuT_Dt_Key key);

/* Removes the item of key (a key in use; any other key changes nothing). A
 * key of generation 255 is retired, its slot never reused. */
void nmu_dt_item_remove(NmuT_Dt_Table *table, NmuT_Dt_Key key);

/* Borrows: the table's own list of keys in use (NmuT_Dt_Key*), in order of
 * insertion; callers iterate it and must not change it. */
PrgT_List *nmu_dt_inuse_keys_list_get(NmuT_Dt_Table *table);

/* Consumes the table with its arrays, key lists and name; not its items. */
void nmu_dt_table_destroy(NmuT_Dt_Table *table);

/* Internal: grows the table by its growth step, keeping its contents. */
void nmu_dt_item_table_expand(NmuT_Dt_Table *table);

#endif /* NMU_DT_H */
