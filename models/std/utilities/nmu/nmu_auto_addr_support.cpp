/*
 * nmu_auto_addr_support.cpp: automatic MAC address assignment in named
 * address spaces (nmu_aa_*).
 *
 * A space's array has one slot per expected station. While stations
 * register, slot a holds the record of address a; explicit addresses at or
 * beyond the array's length wait in an ascending pending list, and rings
 * that want automatic addresses wait in a list of their own. Completion
 * moves every record into the first slots in ascending order, so lookups
 * can subtract (no gaps) or search.
 *
 * Per-simulation state: the table of spaces and everything it holds; the
 * library reset frees it all.
 */
#include "nmu_auto_addr_support.h"

#include <cstdio>
#include <cstring>

#include "sim_library.h"

NmuT_Aa_Address_Handle_Table *NmuI_Aa_Address_Handle_Table = NULL;

namespace {

const char *const nmu_aa_err_hdr = "Error in nmu_auto_addr_support package:";

/* Random destination choices give up after this many draws. */
const int nmu_aa_dest_draw_limit = 1024;

void nmu_aa_list_release(PrgT_List **list) {
    if (*list == NULL) return;
    prim_prg_list_destroy(*list);
    *list = NULL;
}

/* The list, created when the space has none (completion releases them). */
PrgT_List *nmu_aa_list(PrgT_List **list) {
    if (*list == NULL) *list = prim_prg_list_create();
    return *list;
}

void nmu_aa_reset(void) {
    if (NmuI_Aa_Address_Handle_Table == NULL) return;
    while (prim_prg_list_size(NmuI_Aa_Address_Handle_Table) > 0) {
        NmuT_Aa_Address_Handle_Table_Entry *entry =
            (NmuT_Aa_Address_Handle_Table_Entry *)prim_prg_list_remove(NmuI_Aa_Address_Handle_Table, 0);
        NmuT_Aa_Address_Handle *handle = entry->handle;
        if (handle->address_array != NULL) {
            for (int i = 0; i < handle->registrant_count; i++)
                if (handle->address_array[i] != NULL) prim_prg_mem_free(handle->address_array[i]);
            prim_prg_mem_free(handle->address_array);
        }
        /* The pending explicit records are in no slot yet; the rings are
         * their registrants'. */
        if (handle->pending_explicit_list != NULL) prim_prg_list_free(handle->pending_explicit_list);
        nmu_aa_list_release(&handle->pending_explicit_list);
        nmu_aa_list_release(&handle->pending_ring_list);
        prim_prg_mem_free(handle);
        prim_prg_mem_free(entry);
    }
    prim_prg_list_destroy(NmuI_Aa_Address_Handle_Table);
    NmuI_Aa_Address_Handle_Table = NULL;
}

SIM_LIBRARY_RESET(nmu_aa_reset);

/* Copies text into a name buffer, cut to fit. */
void nmu_aa_name_copy(char *dst, const char *src) { snprintf(dst, NmuC_Aa_Name_Size, "%s", src != NULL ? src : ""); }

/* The name of the space of handle, for messages. */
const char *nmu_aa_space_name(const NmuT_Aa_Address_Handle *handle) {
    for (int i = 0; i < prim_prg_list_size(NmuI_Aa_Address_Handle_Table); i++) {
        const NmuT_Aa_Address_Handle_Table_Entry *entry =
            (const NmuT_Aa_Address_Handle_Table_Entry *)prim_prg_list_access(NmuI_Aa_Address_Handle_Table, i);
        if (entry->handle == handle) return entry->name;
    }
    return "";
}

NmuT_Aa_Address_Entry *nmu_aa_entry_create(int address, int explicit_flag, Objid objid) {
    NmuT_Aa_Address_Entry *rec = (NmuT_Aa_Address_Entry *)prim_prg_mem_alloc(sizeof(NmuT_Aa_Address_Entry));
    rec->address = address;
    rec->explicit_flag = explicit_flag;
    rec->objid = objid;
    rec->dest_status = 0;
    return rec;
}

void nmu_aa_array_create(NmuT_Aa_Address_Handle *handle) {
    if (handle->address_array == NULL)
        handle->address_array = (NmuT_Aa_Address_Entry **)prim_prg_mem_alloc(sizeof(NmuT_Aa_Address_Entry *) *
                                                                             (size_t)handle->registrant_count);
}

/* Writes the record's address into its station's attribute. */
void nmu_aa_attr_write(const NmuT_Aa_Address_Handle *handle, const NmuT_Aa_Address_Entry *rec) {
    prim_ima_obj_attr_set(rec->objid, handle->attr_name, rec->address);
}

[[noreturn]] void nmu_aa_multiple_error(const char *line1, int address, Objid holder) {
    char addr_line[32], holder_line[64];
    snprintf(addr_line, sizeof addr_line, "%d", address);
    snprintf(holder_line, sizeof holder_line, "Previously assigned for object %d.", holder);
    prim_sim_end(line1, addr_line, holder_line, "");
}

const char *const nmu_aa_station_multiple = "Error: Multiply assigned explicit LAN address :";
const char *const nmu_aa_ring_multiple = "Error: Multiply assigned explicit MAC address in TR/FDDI ring:";

/* Ends the simulation when count more stations would register than the
 * space expects (one of them is objid). */
void nmu_aa_registration_check(const NmuT_Aa_Address_Handle *handle, Objid objid, int count) {
    if (handle->registered_count + handle->unconnected_count + count <= handle->registrant_count) return;
    char line2[NmuC_Aa_Name_Size + 96], line3[96];
    snprintf(line2, sizeof line2,
             "Address space \"%s\" expects %d stations, all of them registered already:", nmu_aa_space_name(handle),
             handle->registrant_count);
    if (objid == PRIMC_OBJID_INVALID)
        snprintf(line3, sizeof line3, "an unconnected station cannot register in it.");
    else
        snprintf(line3, sizeof line3, "the station of object %d cannot register in it.", objid);
    prim_sim_end(nmu_aa_err_hdr, line2, line3, "Every station announces itself before any registers.");
}

/* Gives rec the lowest free address at or above the next free index: a
 * slot of the array, or, when the array is full below, an address beyond
 * every pending one (placed at the tail of the pending list). */
void nmu_aa_free_address_take(NmuT_Aa_Address_Handle *handle, NmuT_Aa_Address_Entry *rec) {
    while (handle->next_free_index < handle->registrant_count && handle->address_array[handle->next_free_index] != NULL)
        handle->next_free_index++;
    if (handle->next_free_index < handle->registrant_count) {
        rec->address = handle->next_free_index;
        handle->address_array[rec->address] = rec;
    } else {
        PrgT_List *pending = nmu_aa_list(&handle->pending_explicit_list);
        int size = prim_prg_list_size(pending);
        rec->address = handle->next_free_index;
        if (size > 0) {
            const NmuT_Aa_Address_Entry *last = (const NmuT_Aa_Address_Entry *)prim_prg_list_access(pending, size - 1);
            if (last->address >= rec->address) rec->address = last->address + 1;
        }
        prim_prg_list_insert(pending, rec, PRGC_LISTPOS_TAIL);
    }
    handle->next_free_index = rec->address + 1;
}

/* 1 when a slot below the registered count is empty. */
int nmu_aa_has_gaps(const NmuT_Aa_Address_Handle *handle) {
    for (int i = 0; i < handle->registered_count && i < handle->registrant_count; i++)
        if (handle->address_array[i] == NULL) return 1;
    return 0;
}

int nmu_aa_complete(const NmuT_Aa_Address_Handle *handle) {
    return handle->registered_count + handle->unconnected_count == handle->registrant_count;
}

/* Completes the space when every expected station is in and its records
 * are not in order in the first slots yet. */
void nmu_aa_complete_when_due(NmuT_Aa_Address_Handle *handle) {
    if (!nmu_aa_complete(handle)) return;
    int pending = (handle->pending_explicit_list != NULL && prim_prg_list_size(handle->pending_explicit_list) > 0) ||
                  (handle->pending_ring_list != NULL && prim_prg_list_size(handle->pending_ring_list) > 0);
    /* Unconnected stations beside explicit addresses can leave empty slots
     * below the registered count, which lookups would read: compact those
     * too. */
    if (pending || (handle->address_array != NULL && nmu_aa_has_gaps(handle))) nmu_aa_temp_lists_merge(handle);
}

/* The record of a complete space at position pos, or NULL. */
const NmuT_Aa_Address_Entry *nmu_aa_position_entry(const NmuT_Aa_Address_Handle *handle, int pos) {
    if (handle->address_array == NULL || pos < 0 || pos >= handle->registered_count) return NULL;
    return handle->address_array[pos];
}

[[noreturn]] void nmu_aa_no_destination_error(void) {
    prim_sim_end(nmu_aa_err_hdr, "No random destination can be chosen after 1024 trials.",
                 "Possibly there is no valid destination to choose.", NULL);
}

}  // namespace

NmuT_Aa_Address_Handle *nmu_aa_address_handle_get(const char *space_name, const char *attr_name) {
    char name[NmuC_Aa_Name_Size];
    nmu_aa_name_copy(name, space_name);
    for (int i = 0; NmuI_Aa_Address_Handle_Table != NULL && i < prim_prg_list_size(NmuI_Aa_Address_Handle_Table); i++) {
        NmuT_Aa_Address_Handle_Table_Entry *entry =
            (NmuT_Aa_Address_Handle_Table_Entry *)prim_prg_list_access(NmuI_Aa_Address_Handle_Table, i);
        if (strcmp(entry->name, name) != 0) continue;
        NmuT_Aa_Address_Handle *handle = entry->handle;
        handle->registrant_count++;
        /* A late announcement keeps the array one slot per station. */
        if (handle->address_array != NULL) {
            NmuT_Aa_Address_Entry **grown = (NmuT_Aa_Address_Entry **)prim_prg_mem_alloc(
                sizeof(NmuT_Aa_Address_Entry *) * (size_t)handle->registrant_count);
            memcpy(grown, handle->address_array,
                   sizeof(NmuT_Aa_Address_Entry *) * (size_t)(handle->registrant_count - 1));
            prim_prg_mem_free(handle->address_array);
            handle->address_array = grown;
        }
        return handle;
    }
    return nmu_aa_address_handle_create(space_name, attr_name);
}

NmuT_Aa_Address_Handle *nmu_aa_address_handle_create(const char *space_name, const char *attr_name) {
    if (NmuI_Aa_Address_Handle_Table == NULL) NmuI_Aa_Address_Handle_Table = prim_prg_list_create();
    NmuT_Aa_Address_Handle_Table_Entry *entry =
        (NmuT_Aa_Address_Handle_Table_Entry *)prim_prg_mem_alloc(sizeof(NmuT_Aa_Address_Handle_Table_Entry));
    NmuT_Aa_Address_Handle *handle = (NmuT_Aa_Address_Handle *)prim_prg_mem_alloc(sizeof(NmuT_Aa_Address_Handle));
    nmu_aa_name_copy(entry->name, space_name);
    nmu_aa_name_copy(handle->attr_name, attr_name);
    handle->registrant_count = 1;
    handle->pending_explicit_list = prim_prg_list_create();
    handle->pending_ring_list = prim_prg_list_create();
    entry->handle = handle;
    prim_prg_list_insert(NmuI_Aa_Address_Handle_Table, entry, PRGC_LISTPOS_TAIL);
    return handle;
}

void nmu_aa_address_resolve(NmuT_Aa_Address_Handle *handle, Objid objid, int *address) {
    if (*address < 0 && *address != NmuC_Aa_Auto_Address) {
        char line2[96];
        snprintf(line2, sizeof line2, "The station of object %d has the MAC address %d:", objid, *address);
        prim_sim_end(nmu_aa_err_hdr, line2, "an address is either -2 (assign automatically) or not negative.", NULL);
    }
    nmu_aa_registration_check(handle, objid, 1);
    nmu_aa_array_create(handle);

    if (*address == NmuC_Aa_Auto_Address) {
        NmuT_Aa_Address_Entry *rec = nmu_aa_entry_create(0, 0, objid);
        nmu_aa_free_address_take(handle, rec);
        *address = rec->address;
        nmu_aa_attr_write(handle, rec);
    } else if (*address < handle->registrant_count) {
        NmuT_Aa_Address_Entry *holder = handle->address_array[*address];
        if (holder != NULL && holder->explicit_flag)
            nmu_aa_multiple_error(nmu_aa_station_multiple, *address, holder->objid);
        handle->address_array[*address] = nmu_aa_entry_create(*address, 1, objid);
        if (holder != NULL) {
            /* An automatic address gives way to the explicit one. */
            nmu_aa_free_address_take(handle, holder);
            nmu_aa_attr_write(handle, holder);
        }
    } else {
        PrgT_List *pending = nmu_aa_list(&handle->pending_explicit_list);
        int pos = prim_prg_list_size(pending);
        for (; pos > 0; pos--) {
            const NmuT_Aa_Address_Entry *rec = (const NmuT_Aa_Address_Entry *)prim_prg_list_access(pending, pos - 1);
            if (rec->address == *address) nmu_aa_multiple_error(nmu_aa_station_multiple, *address, rec->objid);
            if (rec->address < *address) break;
        }
        prim_prg_list_insert(pending, nmu_aa_entry_create(*address, 1, objid), pos);
    }
    handle->registered_count++;
    nmu_aa_complete_when_due(handle);
}

void nmu_aa_address_verify_ring(NmuT_Aa_Address_Handle *handle, PrgT_List *ring, int first_address) {
    const int n = prim_prg_list_size(ring);
    const Objid first_objid = n > 0 ? *(const Objid *)prim_prg_list_access(ring, 0) : PRIMC_OBJID_INVALID;
    if (first_address < 0) {
        char line2[96];
        snprintf(line2, sizeof line2, "The ring of object %d starts at the MAC address %d:", first_objid,
                 first_address);
        prim_sim_end(nmu_aa_err_hdr, line2, "explicit ring addresses are not negative.", NULL);
    }
    nmu_aa_registration_check(handle, first_objid, n);
    nmu_aa_array_create(handle);

    int k = 0, current = first_address;
    for (; k < n && current < handle->registrant_count; k++, current++) {
        NmuT_Aa_Address_Entry *holder = handle->address_array[current];
        if (holder != NULL && holder->explicit_flag)
            nmu_aa_multiple_error(nmu_aa_ring_multiple, current, holder->objid);
        handle->address_array[current] = nmu_aa_entry_create(current, 1, *(const Objid *)prim_prg_list_access(ring, k));
        if (holder != NULL) {
            /* The displaced station moves beyond the whole ring. */
            if (handle->next_free_index < first_address + n) handle->next_free_index = first_address + n;
            nmu_aa_free_address_take(handle, holder);
            nmu_aa_attr_write(handle, holder);
        }
    }
    if (k < n) {
        PrgT_List *pending = nmu_aa_list(&handle->pending_explicit_list);
        const int size = prim_prg_list_size(pending);
        const int last_address = current + (n - k) - 1;
        int pos = size;
        if (size > 0 && ((const NmuT_Aa_Address_Entry *)prim_prg_list_access(pending, size - 1))->address >= current) {
            for (pos = 0; ((const NmuT_Aa_Address_Entry *)prim_prg_list_access(pending, pos))->address < current;
                 pos++) {}
            const NmuT_Aa_Address_Entry *next = (const NmuT_Aa_Address_Entry *)prim_prg_list_access(pending, pos);
            if (next->address <= last_address) nmu_aa_multiple_error(nmu_aa_ring_multiple, next->address, next->objid);
        }
        for (; k < n; k++, current++, pos++)
            prim_prg_list_insert(pending,
                                 nmu_aa_entry_create(current, 1, *(const Objid *)prim_prg_list_access(ring, k)), pos);
    }
    handle->registered_count += n;
    nmu_aa_complete_when_due(handle);
}

void nmu_aa_address_resolve_ring(NmuT_Aa_Address_Handle *handle, PrgT_List *ring) {
    const int n = prim_prg_list_size(ring);
    nmu_aa_registration_check(handle, n > 0 ? *(const Objid *)prim_prg_list_access(ring, 0) : PRIMC_OBJID_INVALID, n);
    nmu_aa_array_create(handle);
    prim_prg_list_insert(nmu_aa_list(&handle->pending_ring_list), ring, PRGC_LISTPOS_TAIL);
    handle->registered_count += n;
    handle->ring_total += n;
    nmu_aa_complete_when_due(handle);
}

void nmu_aa_unconnected_mac_register(NmuT_Aa_Address_Handle *handle) {
    nmu_aa_registration_check(handle, PRIMC_OBJID_INVALID, 1);
    handle->unconnected_count++;
    nmu_aa_complete_when_due(handle);
}

void nmu_aa_temp_lists_merge(NmuT_Aa_Address_Handle *handle) {
    nmu_aa_array_create(handle);
    NmuT_Aa_Address_Entry **array = handle->address_array;
    const int length = handle->registrant_count;

    /* Every slot below the first empty one stays; the records above it move
     * down in order. (A ring's displaced station can raise the next free
     * index past empty slots, so the search starts at 0.) */
    int next = 0;
    while (next < length && array[next] != NULL) next++;
    for (int i = next + 1; i < length; i++) {
        if (array[i] == NULL) continue;
        array[next++] = array[i];
        array[i] = NULL;
    }
    /* The pending explicit addresses are all above the array's. */
    if (handle->pending_explicit_list != NULL)
        for (int i = 0; i < prim_prg_list_size(handle->pending_explicit_list) && next < length; i++)
            array[next++] = (NmuT_Aa_Address_Entry *)prim_prg_list_access(handle->pending_explicit_list, i);
    /* Rings get consecutive addresses after the highest one. */
    if (handle->pending_ring_list != NULL) {
        int address = next > 0 ? array[next - 1]->address + 1 : 0;
        for (int r = 0; r < prim_prg_list_size(handle->pending_ring_list); r++) {
            const PrgT_List *ring = (const PrgT_List *)prim_prg_list_access(handle->pending_ring_list, r);
            for (int m = 0; m < prim_prg_list_size(ring) && next < length; m++) {
                NmuT_Aa_Address_Entry *rec =
                    nmu_aa_entry_create(address++, 0, *(const Objid *)prim_prg_list_access(ring, m));
                array[next++] = rec;
                nmu_aa_attr_write(handle, rec);
            }
        }
    }
    handle->next_free_index = next;
    handle->ring_total = 0;
    nmu_aa_list_release(&handle->pending_explicit_list);
    nmu_aa_list_release(&handle->pending_ring_list);
}

int nmu_aa_address_find(NmuT_Aa_Address_Handle *handle, int address) {
    /* Before completion the slots are not in order. */
    if (!nmu_aa_complete(handle) || handle->registered_count <= 0 || handle->address_array == NULL) return -1;
    NmuT_Aa_Address_Entry *const *array = handle->address_array;
    const int count = handle->registered_count;
    const int first = array[0]->address, last = array[count - 1]->address;
    if (last - first + 1 == count) return (address >= first && address <= last) ? address - first : -1;
    int low = 0, high = count - 1;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (array[middle]->address == address) return middle;
        if (address < array[middle]->address)
            high = middle - 1;
        else
            low = middle + 1;
    }
    return array[low]->address == address ? low : -1;
}

void nmu_aa_dest_status_set(NmuT_Aa_Address_Handle *handle, int address, int status) {
    const int pos = nmu_aa_address_find(handle, address);
    if (pos < 0) prim_sim_end("Internal Error: Invalid LAN address to set the destination status.", "", "", "");
    handle->address_array[pos]->dest_status = status;
}

int nmu_aa_dest_addr_check(NmuT_Aa_Address_Handle *handle, int address) {
    const int pos = nmu_aa_address_find(handle, address);
    return (pos >= 0 && handle->address_array[pos]->dest_status == 0) ? 1 : 0;
}

void nmu_aa_dest_addr_get(NmuT_Aa_Address_Handle *handle, int *address) {
    if (*address != NmuC_Aa_Auto_Address) return;
    for (int draw = 0; draw < nmu_aa_dest_draw_limit; draw++) {
        const int pos = (int)(handle->registered_count * prim_dist_uniform(1.0));
        const NmuT_Aa_Address_Entry *rec = nmu_aa_position_entry(handle, pos);
        if (rec != NULL && rec->dest_status != 1) {
            *address = rec->address;
            return;
        }
    }
    nmu_aa_no_destination_error();
}

void nmu_aa_dest_addr_from_range_get(NmuT_Aa_Address_Handle *handle, int *address, int lowest, int highest) {
    /* A range without a destination must still end: it stops where the
     * whole-space choice does. */
    for (int draw = 0; draw < nmu_aa_dest_draw_limit; draw++) {
        const int pos = lowest + (int)((highest - lowest + 1) * prim_dist_uniform(1.0));
        const NmuT_Aa_Address_Entry *rec = nmu_aa_position_entry(handle, pos);
        if (rec != NULL && rec->dest_status != 1) {
            *address = rec->address;
            return;
        }
    }
    nmu_aa_no_destination_error();
}
