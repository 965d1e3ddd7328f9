/*
 * nmu_auto_addr_support.h: automatic MAC address assignment in named
 * address spaces (nmu_aa_*).
 *
 * Every station of a space first announces itself
 * (nmu_aa_address_handle_get), so the space knows how many stations to
 * expect; once all have, each registers: an explicit address, or -2 for
 * the lowest free one, which is written back into the station's attribute
 * (the space's attribute name). An explicit address displaces an automatic
 * one, which moves to another free address and has its attribute
 * rewritten. When every expected station has registered (or declared
 * itself unconnected) the space is complete: its records sit in ascending
 * address order and answer lookups and random destination choices.
 *
 * The spaces belong to one simulation; the library reset frees them.
 * Conflicts end the simulation.
 */
#ifndef NMU_AUTO_ADDR_SUPPORT_H
#define NMU_AUTO_ADDR_SUPPORT_H

#include <sim_kernel.h>

/* The address that asks for automatic assignment (and, for
 * nmu_aa_dest_addr_get, for a random destination). */
#define NmuC_Aa_Auto_Address (-2)

/* Longest space or attribute name kept (longer ones are cut). */
#define NmuC_Aa_Name_Size 128

/* One registered station. */
typedef struct NmuT_Aa_Address_Entry {
    int address;
    int explicit_flag; /* 1 explicit, 0 automatic */
    Objid objid;       /* the station's module */
    int dest_status;   /* 0 a possible destination; non-zero excludes it */
} NmuT_Aa_Address_Entry;

/* One address space. */
typedef struct NmuT_Aa_Address_Handle {
    char attr_name[NmuC_Aa_Name_Size]; /* attribute the package writes addresses into */
    int registrant_count;              /* stations expected; the array's length */
    /* While registering: slot a holds the record of address a. Complete:
     * slots 0 .. registered_count - 1 hold every record, ascending. */
    NmuT_Aa_Address_Entry **address_array;
    PrgT_List *pending_explicit_list; /* explicit addresses beyond the array, ascending */
    int registered_count;             /* stations registered (ring members included) */
    int next_free_index;              /* every slot below it is taken */
    PrgT_List *pending_ring_list;     /* rings waiting for automatic addresses */
    int ring_total;                   /* stations in pending rings */
    int unconnected_count;            /* stations that take no address */
} NmuT_Aa_Address_Handle;

/* An entry of the table of spaces. */
typedef struct NmuT_Aa_Address_Handle_Table_Entry {
    char name[NmuC_Aa_Name_Size];
    NmuT_Aa_Address_Handle *handle;
} NmuT_Aa_Address_Handle_Table_Entry;

/* The spaces in creation order (entries NmuT_Aa_Address_Handle_Table_Entry);
 * NULL until the first nmu_aa_address_handle_get of a simulation. */
typedef PrgT_List NmuT_Aa_Address_Handle_Table;
extern NmuT_Aa_Address_Handle_Table *NmuI_Aa_Address_Handle_Table;

/* The space of that name: an existing one expects one station more (its
 * attribute name stays the first caller's); otherwise a new one expecting
 * one. Borrows both texts. */
NmuT_Aa_Address_Handle *nmu_aa_address_handle_get(const char *space_name, const char *attr_name);
/* Appends a new space expecting one station to the table. */
NmuT_Aa_Address_Handle *nmu_aa_address_handle_create(const char *space_name, const char *attr_name);

/* Registers the station module objid: *address -2 asks for an automatic
 * address, written back into *address and the station's attribute; a
 * non-negative one is explicit. Completes the space when due. */
void nmu_aa_address_resolve(NmuT_Aa_Address_Handle *handle, Objid objid, int *address);
/* Registers a ring (a list of Objid pointers, borrowed) with the explicit
 * addresses first_address, first_address + 1, ... in ring order. */
void nmu_aa_address_verify_ring(NmuT_Aa_Address_Handle *handle, PrgT_List *ring, int first_address);
/* Registers a ring (held by reference until the space completes) for
 * consecutive automatic addresses after the highest of the space. */
void nmu_aa_address_resolve_ring(NmuT_Aa_Address_Handle *handle, PrgT_List *ring);
/* Counts one expected station that takes no address. */
void nmu_aa_unconnected_mac_register(NmuT_Aa_Address_Handle *handle);
/* Completion: the records in ascending order in the first slots. */
void nmu_aa_temp_lists_merge(NmuT_Aa_Address_Handle *handle);

/* Position of the address's record in a complete space, or -1. */
int nmu_aa_address_find(NmuT_Aa_Address_Handle *handle, int address);
/* Sets the destination status of the address's record; an address that is
 * not in the space ends the simulation. */
void nmu_aa_dest_status_set(NmuT_Aa_Address_Handle *handle, int address, int status);
/* 1 when the address is in the space with destination status 0, else 0. */
int nmu_aa_dest_addr_check(NmuT_Aa_Address_Handle *handle, int address);
/* Replaces an *address of -2 by a random destination's; leaves any other
 * value alone. */
void nmu_aa_dest_addr_get(NmuT_Aa_Address_Handle *handle, int *address);
/* A random destination among the positions lowest to highest. */
void nmu_aa_dest_addr_from_range_get(NmuT_Aa_Address_Handle *handle, int *address, int lowest, int highest);

#endif /* NMU_AUTO_ADDR_SUPPORT_H */
