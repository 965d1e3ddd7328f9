/*
 * nmu_pr.h: the process registry.
 *
 * The simulation-wide directory through which processes find each other. A
 * process that starts registers itself (node, module, process handle,
 * process model name) and then adds typed attributes of its own ("protocol",
 * addresses, ports, pointers to its tables); others discover registered
 * processes by the attribute values they must have, within a node or among
 * the modules connected to a given module.
 *
 * The registry is a kernel list of records kept in ascending order of their
 * "node objid" (signed 32-bit). Records are never removed during a
 * simulation; the library reset releases them all before the next run.
 *
 * Cost of discovery: a query that names a neighbour module, a "node objid"
 * or a "module objid" is a binary search plus the records of one node; a
 * query without any of these scans the whole registry (and says so on the
 * "nmu_pr_warn" trace label).
 */
#ifndef NMU_PR_H
#define NMU_PR_H

#include <sim_kernel.h>

#include "nmu_text.h"

/* Attribute type codes. An attribute is identified by its name and its type
 * together: the same name with another type is another attribute. */
enum {
    NmuPrC_Objid = 0,     /* object id; equal when identical */
    NmuPrC_String = 1,    /* text (private copy); equal when strcmp gives 0 */
    NmuPrC_Double = 2,    /* double; equal when numerically equal */
    NmuPrC_List = 3,      /* list of texts; equal element by element */
    NmuPrC_Prohandle = 4, /* process handle; equal when prim_pro_id agrees */
    NmuPrC_Pointer = 5    /* the registrant's record; equal when identical */
};

/* One attribute value; which member holds is told by the type code. */
typedef union NmuPrT_Attr_Value {
    Objid objid;     /* NmuPrC_Objid */
    char *text;      /* NmuPrC_String */
    double dbl;      /* NmuPrC_Double */
    PrgT_List *list; /* NmuPrC_List: a list of char* */
    Prohandle pro;   /* NmuPrC_Prohandle */
    void *ptr;       /* NmuPrC_Pointer */
} NmuPrT_Attr_Value;

/* One attribute of a record. A stored attribute owns its name, its text and
 * its list; the list's texts are the registry's, kept until its reset. A
 * query attribute (inside discovery only) borrows the caller's name, text
 * and list. */
typedef struct NmuPrT_Attr {
    char *name;
    int type;
    NmuPrT_Attr_Value value;
} NmuPrT_Attr;

/* One registered process: its attributes (NmuPrT_Attr*) in the order in
 * which they were first set. The record is also the handle that callers
 * hold. */
typedef struct NmuPrT_Process_Record {
    PrgT_List attr_list;
} NmuPrT_Process_Record;

/* The registry: a list of NmuPrT_Process_Record*, ascending by "node objid";
 * NULL until the first registration or discovery of a simulation. */
extern PrgT_List *NmuI_Pr_Process_Registry;

/* Registers a process: creates its record with "node objid", "module objid"
 * (both type 0), "process handle" (type 4) and "process name" (type 1), in
 * that order, and inserts it in node order. Returns the record handle
 * (owned by the registry). The caller adds "protocol" and its other
 * attributes next. */
NmuPrT_Process_Record *nmu_pr_process_register(Objid node_objid, Objid module_objid, Prohandle pro_handle,
                                               const char *process_name);

/* Sets attributes: triples (const char *name, int type, value) ended by a
 * NULL name. The value by type: 0 an Objid, 1 a const char* (copied), 2 a
 * double, 3 a PrgT_List* of texts (the texts are copied: the caller keeps
 * its list and texts), 4 a Prohandle* (the handle is copied), 5 a void*
 * (stored as is). An attribute of that name and type is overwritten, else
 * appended. A type code outside 0..5 ends the simulation. Returns -1. */
int nmu_pr_attr_set(NmuPrT_Process_Record *handle, ...);

/* Reads the attribute of that name and type into out: 0 an Objid*, 1 an
 * NmuT_Text_Buf* (the text is copied into the caller's buffer), 2 a
 * double*, 3 a PrgT_List** (a new list for the caller holding the stored
 * texts: the caller destroys the list with prim_prg_list_destroy and must
 * not free or change the texts, which stay the registry's and stay valid,
 * even when the attribute is set again, until the registry's reset; the
 * registry keeps one copy of each distinct list text), 4 a Prohandle*,
 * 5 a void**. Returns -1 when the record has the attribute, 0 otherwise; 0
 * also for a text that does not fit the caller's buffer whole. On 0 the
 * output is untouched. */
int nmu_pr_attr_get(NmuPrT_Process_Record *handle, const char *attr_name, int type, void *out);

/* Discovers registered processes: neighbour is a module object id, or
 * PRIMC_OBJID_INVALID (0x80000001) to search the registry as a whole; then
 * triples as for nmu_pr_attr_set ended by a NULL name (the query borrows
 * them). out_list (the caller's) is emptied first (its elements are not
 * freed) and receives the handles of the matching records in registry
 * order. With a neighbour, only records of the neighbour's node whose
 * module is directly connected to the neighbour (either way) match.
 * Returns -1 when at least one record matched, else 0. */
int nmu_pr_process_discover(Objid neighbour, PrgT_List *out_list, ...);

/* Prints the registry to standard output: the number of records, then one
 * line with the position and handle of each. */
void nmu_pr_print_registry(void);

/* The handle of a record is the record itself, and back. */
NmuPrT_Process_Record *nmu_pr_process_handle_generate(NmuPrT_Process_Record *record);
NmuPrT_Process_Record *nmu_pr_process_record_get(NmuPrT_Process_Record *handle);

/* 1 when the registry is in ascending "node objid" order (tests call it). */
int nmu_pr_registry_sane(void);

/* ---- Package internals (exposed for the package's tests) ---- */

/* Creates the registry list in *registry when it is still NULL. */
void nmu_pr_registry_init(PrgT_List **registry);
/* Returns a new empty record (pooled); the registry owns it once added. */
NmuPrT_Process_Record *nmu_pr_process_record_create(void);
/* Returns a new zeroed attribute (pooled). */
NmuPrT_Attr *nmu_pr_process_attr_create(void);
/* Borrows: the first attribute of attr_list with that type and name, or NULL. */
NmuPrT_Attr *nmu_pr_attr_find(const PrgT_List *attr_list, const char *attr_name, int type);
/* Inserts record into registry after every record of a smaller or equal
 * "node objid". */
void nmu_pr_process_record_add(PrgT_List *registry, NmuPrT_Process_Record *record);
/* Compares two records by "node objid": 1 when a's is smaller, -1 when it is
 * greater, 0 when equal or when either record lacks the attribute. */
int nmu_pr_reg_compare(const void *record_a, const void *record_b);
/* 1 when both attributes have the same type and equal values, else 0. */
int nmu_pr_attr_compare(const NmuPrT_Attr *stored, const NmuPrT_Attr *query);
/* -1 when record holds every query attribute (a list of NmuPrT_Attr*) with
 * an equal value and, with a neighbour other than PRIMC_OBJID_INVALID, its
 * module is connected to the neighbour either way; else 0. */
int nmu_pr_rec_verify(const NmuPrT_Process_Record *record, const PrgT_List *query, Objid neighbour);

#endif /* NMU_PR_H */
