/*
 * nmu_dt.cpp: dispatch tables.
 *
 * Users: the TCP dispatcher (connection keys), the client/server and HTTP
 * managers (session records), the profile manager (application records)
 * and the custom application manager (session records).
 *
 * Invariants of a table: highest_used_index < capacity; every key in use
 * names a slot holding its item with the key's generation in the slot's
 * generation entry; a free key names an empty slot whose generation entry
 * equals the key's generation and is below 255.
 */
#include "nmu_dt.h"

#include <cstdio>
#include <cstring>

#include "sim_library.h"

namespace {

/* Pool of table records and the tables alive in this simulation, defined
 * and created on first use. */
Pmohandle nmu_dt_table_pool = NULL;
PrgT_List *nmu_dt_live_tables = NULL;

int nmu_dt_key_index(NmuT_Dt_Key key) { return (int)(key & NmuC_Dt_Index_Mask); }

int nmu_dt_key_generation(NmuT_Dt_Key key) { return (int)(key >> NmuC_Dt_Generation_Shift); }

[[noreturn]] void nmu_dt_key_error(int index) {
    char line[96];
    snprintf(line, sizeof line, "Unable to find matching item for key (%d)", index);
    prim_sim_end("Error in NMU Dispatch Table Sub-package:", line, NULL, NULL);
}

/* Returns a new key cell for a key list. */
NmuT_Dt_Key *nmu_dt_key_cell_create(NmuT_Dt_Key key) {
    NmuT_Dt_Key *cell = (NmuT_Dt_Key *)prim_prg_mem_alloc(sizeof(NmuT_Dt_Key));
    *cell = key;
    return cell;
}

/* Consumes a list of key cells. */
void nmu_dt_key_list_destroy(PrgT_List *list) {
    if (list == NULL) return;
    prim_prg_list_free(list);
    prim_prg_list_destroy(list);
}

/* Frees a table's storage, without touching the list of live tables. */
void nmu_dt_table_release(NmuT_Dt_Table *table) {
    prim_prg_mem_free(table->item_array);
    prim_prg_mem_free(table->generation_array);
    nmu_dt_key_list_destroy(table->free_key_list);
    nmu_dt_key_list_destroy(table->inuse_key_list);
    prim_prg_mem_free(table->name);
    prim_prg_mem_free(table);
}

/* Releases the tables that the last simulation's processes left alive
 * (their state blocks are gone, so nobody can reach them any more). */
void nmu_dt_reset(void) {
    if (nmu_dt_live_tables != NULL) {
        int n = prim_prg_list_size(nmu_dt_live_tables);
        for (int i = 0; i < n; i++) nmu_dt_table_release((NmuT_Dt_Table *)prim_prg_list_access(nmu_dt_live_tables, i));
        prim_prg_list_destroy(nmu_dt_live_tables);
        nmu_dt_live_tables = NULL;
    }
    nmu_dt_table_pool = NULL;
}

}  // namespace

SIM_LIBRARY_RESET(nmu_dt_reset);

NmuT_Dt_Table *nmu_dt_table_create(const char *table_name, int initial_size) {
    if (initial_size < 1) initial_size = 1;
    if (nmu_dt_table_pool == NULL) nmu_dt_table_pool = prim_prg_pmo_define("NmuT_Dt_Table", sizeof(NmuT_Dt_Table), 16);
    if (nmu_dt_live_tables == NULL) nmu_dt_live_tables = prim_prg_list_create();
    NmuT_Dt_Table *table = (NmuT_Dt_Table *)prim_prg_pmo_alloc(nmu_dt_table_pool);
    const char *name = table_name ? table_name : "";
    table->name = (char *)prim_prg_mem_copy_create(name, strlen(name) + 1);
    table->capacity = initial_size;
    table->growth_step = initial_size;
    table->item_array = (void **)prim_prg_mem_alloc(sizeof(void *) * (size_t)initial_size);
    table->generation_array = (int *)prim_prg_mem_alloc(sizeof(int) * (size_t)initial_size);
    table->free_key_list = prim_prg_list_create();
    table->inuse_key_list = prim_prg_list_create();
    table->highest_used_index = -1;
    prim_prg_list_insert(nmu_dt_live_tables, table, PRGC_LISTPOS_TAIL);
    return table;
}

void nmu_dt_item_table_expand(NmuT_Dt_Table *table) {
    int capacity = table->capacity + table->growth_step;
    void **items = (void **)prim_prg_mem_alloc(sizeof(void *) * (size_t)capacity);
    int *generations = (int *)prim_prg_mem_alloc(sizeof(int) * (size_t)capacity);
    prim_prg_mem_copy(table->item_array, items, sizeof(void *) * (size_t)table->capacity);
    prim_prg_mem_copy(table->generation_array, generations, sizeof(int) * (size_t)table->capacity);
    prim_prg_mem_free(table->item_array);
    prim_prg_mem_free(table->generation_array);
    table->item_array = items;
    table->generation_array = generations;
    table->capacity = capacity;
}

NmuT_Dt_Key nmu_dt_item_insert(NmuT_Dt_Table *table, void *item) {
    int index, generation;
    NmuT_Dt_Key key;
    if (prim_prg_list_size(table->free_key_list) == 0) {
        /* A fresh slot above every slot used so far. */
        if (table->highest_used_index >= table->capacity - 1) nmu_dt_item_table_expand(table);
        index = ++table->highest_used_index;
        generation = 0;
        key = (NmuT_Dt_Key)index;
    } else {
        /* The oldest removed key's slot, one generation on. */
        NmuT_Dt_Key *cell = (NmuT_Dt_Key *)prim_prg_list_remove(table->free_key_list, PRGC_LISTPOS_HEAD);
        NmuT_Dt_Key old_key = *cell;
        prim_prg_mem_free(cell);
        index = nmu_dt_key_index(old_key);
        if (table->highest_used_index < index) table->highest_used_index = index;
        generation = nmu_dt_key_generation(old_key) + 1;
        key = old_key + (1u << NmuC_Dt_Generation_Shift);
    }
    table->item_array[index] = item;
    table->generation_array[index] = generation;
    prim_prg_list_insert(table->inuse_key_list, nmu_dt_key_cell_create(key), PRGC_LISTPOS_TAIL);
    return key;
}

void *nmu_dt_item_info_get(NmuT_Dt_Table *table, NmuT_Dt_Key key) {
    int index = nmu_dt_key_index(key);
    if (index >= table->capacity) nmu_dt_key_error(index);
    if (table->generation_array[index] != nmu_dt_key_generation(key)) return NULL;
    return table->item_array[index];
}

void nmu_dt_item_remove(NmuT_Dt_Table *table, NmuT_Dt_Key key) {
    int index = nmu_dt_key_index(key);
    if (index >= table->capacity) nmu_dt_key_error(index);

    /* Only a key in use is removed: a stale key must not clear the slot's
     * newer item, nor go back to the free list a second time. */
    int n = prim_prg_list_size(table->inuse_key_list);
    int pos = -1;
    for (int i = 0; i < n && pos < 0; i++)
        if (*(NmuT_Dt_Key *)prim_prg_list_access(table->inuse_key_list, i) == key) pos = i;
    if (pos < 0) return;

    table->item_array[index] = NULL;
    NmuT_Dt_Key *cell = (NmuT_Dt_Key *)prim_prg_list_remove(table->inuse_key_list, pos);

    /* A key of the last generation is retired with its slot. */
    if (nmu_dt_key_generation(key) >= NmuC_Dt_Generation_Max) {
        prim_prg_mem_free(cell);
        return;
    }
    prim_prg_list_insert(table->free_key_list, cell, PRGC_LISTPOS_TAIL);
    if (index == table->highest_used_index) {
        for (int i = index - 1; i >= 0; i--) {
            if (table->item_array[i] != NULL) {
                table->highest_used_index = i;
                break;
            }
        }
    }
}

PrgT_List *nmu_dt_inuse_keys_list_get(NmuT_Dt_Table *table) { return table->inuse_key_list; }

void nmu_dt_table_destroy(NmuT_Dt_Table *table) {
    if (table == NULL) return;
    int n = prim_prg_list_size(nmu_dt_live_tables);
    for (int i = 0; i < n; i++) {
        if (prim_prg_list_access(nmu_dt_live_tables, i) == table) {
            prim_prg_list_remove(nmu_dt_live_tables, i);
            break;
        }
    }
    nmu_dt_table_release(table);
}
