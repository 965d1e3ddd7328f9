/*
 * nmu_pr.cpp: the process registry.
 *
 * Registrants call nmu_pr_process_register at start-up and then
 * nmu_pr_attr_set on the handle they get back; any process finds them with
 * nmu_pr_process_discover and reads their attributes with nmu_pr_attr_get.
 *
 * Invariant of NmuI_Pr_Process_Registry: the records are in ascending order
 * of their "node objid" (signed), records of one node in insertion order;
 * every record holds "node objid" as its first attribute. Only
 * nmu_pr_process_record_add inserts, always with a sorted insertion.
 *
 *   operation                         cost
 *   register                          O(log n) compares + the list move
 *   discover by node/module/neighbour O(log n) + the records of the node
 *   discover without any of those     O(n)
 *   attribute set / get               O(attributes of the record)
 *
 * Texts of list attributes are kept once per distinct text in a table that
 * lives until the registry's reset: a list handed out by nmu_pr_attr_get
 * stays readable however often the attribute is set again, and setting a
 * list of known texts again costs no memory.
 */
#include "nmu_pr.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "sim_library.h"

PrgT_List *NmuI_Pr_Process_Registry = NULL;

namespace {

/* Pools of the registry's records, defined on first use in a simulation. */
Pmohandle nmu_pr_record_pool = NULL;
Pmohandle nmu_pr_attr_pool = NULL;

/* The texts of list attributes, one copy per distinct text (the value is
 * the copy); NULL until the first list is stored in a simulation. */
PrgT_String_Hash_Table *nmu_pr_list_texts = NULL;

const char *const NmuPrC_Node_Objid_Name = "node objid";
const char *const NmuPrC_Module_Objid_Name = "module objid";

/* Returns a new private copy of text (NULL stays NULL). */
char *nmu_pr_text_copy(const char *text) {
    if (text == NULL) return NULL;
    return (char *)prim_prg_mem_copy_create(text, strlen(text) + 1);
}

int nmu_pr_type_valid(int type) { return type >= NmuPrC_Objid && type <= NmuPrC_Pointer; }

/* Ends the simulation for a type code that is not part of the interface
 * (the value that follows it could not be read). */
[[noreturn]] void nmu_pr_type_error(const char *attr_name, int type) {
    char line[160];
    snprintf(line, sizeof line, "Attribute \"%.80s\" has the type code %d, which is not one of 0 to 5.", attr_name,
             type);
    prim_sim_end("Error in NMU process registry:", line, NULL, NULL);
}

/* Reads the value of one triple as the caller passed it: texts and lists
 * are borrowed, a process handle is copied out of the caller's pointer. */
NmuPrT_Attr_Value nmu_pr_value_read(int type, va_list *ap) {
    NmuPrT_Attr_Value value;
    memset(&value, 0, sizeof value);
    switch (type) {
    case NmuPrC_Objid:
        value.objid = va_arg(*ap, Objid);
        break;
    case NmuPrC_String:
        value.text = va_arg(*ap, char *);
        break;
    case NmuPrC_Double:
        value.dbl = va_arg(*ap, double);
        break;
    case NmuPrC_List:
        value.list = va_arg(*ap, PrgT_List *);
        break;
    case NmuPrC_Prohandle: {
        const Prohandle *pro = va_arg(*ap, const Prohandle *);
        if (pro) value.pro = *pro;
        break;
    }
    case NmuPrC_Pointer:
        value.ptr = va_arg(*ap, void *);
        break;
    default:
        break;
    }
    return value;
}

/* The registry's copy of a list text (NULL stays NULL), made on first use. */
char *nmu_pr_list_text_keep(const char *text) {
    if (text == NULL) return NULL;
    if (nmu_pr_list_texts == NULL) nmu_pr_list_texts = prg_string_hash_table_create(64, 1);
    char *kept = (char *)prg_string_hash_table_item_get(nmu_pr_list_texts, text);
    if (kept == NULL) {
        kept = nmu_pr_text_copy(text);
        prg_string_hash_table_item_insert(nmu_pr_list_texts, text, kept);
    }
    return kept;
}

/* Returns a new list of the registry's copies of the texts of src (empty
 * for a NULL src). */
PrgT_List *nmu_pr_text_list_copy(const PrgT_List *src) {
    PrgT_List *copy = prim_prg_list_create();
    int n = prim_prg_list_size(src);
    for (int i = 0; i < n; i++)
        prim_prg_list_insert(copy, nmu_pr_list_text_keep((const char *)prim_prg_list_access(src, i)),
                             PRGC_LISTPOS_TAIL);
    return copy;
}

/* Consumes a stored text list; its texts stay until the registry's reset. */
void nmu_pr_text_list_free(PrgT_List *list) {
    if (list != NULL) prim_prg_list_destroy(list);
}

/* Stores value into a stored attribute: texts as private copies, lists as
 * new lists of the registry's texts (made before the old ones are released,
 * so a value that shares storage with the old one is safe). */
void nmu_pr_value_store(NmuPrT_Attr *attr, const NmuPrT_Attr_Value &value) {
    switch (attr->type) {
    case NmuPrC_Objid:
        attr->value.objid = value.objid;
        break;
    case NmuPrC_String: {
        /* The replaced copy is released: nobody else can reach it. */
        char *copy = nmu_pr_text_copy(value.text);
        prim_prg_mem_free(attr->value.text);
        attr->value.text = copy;
        break;
    }
    case NmuPrC_Double:
        attr->value.dbl = value.dbl;
        break;
    case NmuPrC_List: {
        PrgT_List *copy = nmu_pr_text_list_copy(value.list);
        nmu_pr_text_list_free(attr->value.list);
        attr->value.list = copy;
        break;
    }
    case NmuPrC_Prohandle:
        attr->value.pro = value.pro;
        break;
    case NmuPrC_Pointer:
        attr->value.ptr = value.ptr;
        break;
    default:
        break;
    }
}

/* Consumes a stored attribute with everything it owns. */
void nmu_pr_attr_destroy(NmuPrT_Attr *attr) {
    prim_prg_mem_free(attr->name);
    if (attr->type == NmuPrC_String) prim_prg_mem_free(attr->value.text);
    if (attr->type == NmuPrC_List) nmu_pr_text_list_free(attr->value.list);
    prim_prg_mem_free(attr);
}

/* Consumes a registered record with its attributes. */
void nmu_pr_record_destroy(NmuPrT_Process_Record *record) {
    int n = prim_prg_list_size(&record->attr_list);
    for (int i = 0; i < n; i++) nmu_pr_attr_destroy((NmuPrT_Attr *)prim_prg_list_access(&record->attr_list, i));
    prim_prg_list_init(&record->attr_list); /* releases the list's storage */
    prim_prg_mem_free(record);
}

/* Consumes the attributes of a query list (not the caller's names and
 * values) and the list's storage. */
void nmu_pr_query_free(PrgT_List *query) {
    int n = prim_prg_list_size(query);
    for (int i = 0; i < n; i++) prim_prg_mem_free(prim_prg_list_access(query, i));
    prim_prg_list_init(query);
}

int nmu_pr_text_equal(const char *a, const char *b) { return strcmp(a ? a : "", b ? b : "") == 0; }

int nmu_pr_list_equal(const PrgT_List *a, const PrgT_List *b) {
    int n = prim_prg_list_size(a);
    if (n != prim_prg_list_size(b)) return 0;
    for (int i = 0; i < n; i++)
        if (!nmu_pr_text_equal((const char *)prim_prg_list_access(a, i), (const char *)prim_prg_list_access(b, i)))
            return 0;
    return 1;
}

/* The "node objid" of a record, through *node; 0 when it has none. */
int nmu_pr_record_node(const NmuPrT_Process_Record *record, Objid *node) {
    if (record == NULL) return 0;
    const NmuPrT_Attr *attr = nmu_pr_attr_find(&record->attr_list, NmuPrC_Node_Objid_Name, NmuPrC_Objid);
    if (attr == NULL) return 0;
    *node = attr->value.objid;
    return 1;
}

/* Appends every record of positions first..last that passes the query to
 * out_list; returns how many passed. */
int nmu_pr_records_collect(int first, int last, const PrgT_List *query, Objid neighbour, PrgT_List *out_list) {
    int matched = 0;
    for (int pos = first; pos <= last; pos++) {
        NmuPrT_Process_Record *record = (NmuPrT_Process_Record *)prim_prg_list_access(NmuI_Pr_Process_Registry, pos);
        if (nmu_pr_rec_verify(record, query, neighbour) != -1) continue;
        if (out_list) prim_prg_list_insert(out_list, record, PRGC_LISTPOS_TAIL);
        matched++;
    }
    return matched;
}

/* Finds the run of records whose "node objid" is key by binary search,
 * widened to its first and last position; 0 when no record has that node. */
int nmu_pr_node_run_find(Objid key, int *first, int *last) {
    NmuPrT_Attr probe_attr;
    memset(&probe_attr, 0, sizeof probe_attr);
    probe_attr.name = (char *)NmuPrC_Node_Objid_Name;
    probe_attr.type = NmuPrC_Objid;
    probe_attr.value.objid = key;
    NmuPrT_Process_Record probe;
    memset(&probe, 0, sizeof probe);
    prim_prg_list_init(&probe.attr_list);
    prim_prg_list_insert(&probe.attr_list, &probe_attr, PRGC_LISTPOS_TAIL);

    int low = -1, high = -1;
    void *found = prim_prg_list_elem_find(NmuI_Pr_Process_Registry, nmu_pr_reg_compare, &probe, &low, &high);
    int ok = 0;
    if (found != NULL) {
        int lo = low, hi = low;
        while (lo > 0 && nmu_pr_reg_compare(prim_prg_list_access(NmuI_Pr_Process_Registry, lo - 1), &probe) == 0) lo--;
        int size = prim_prg_list_size(NmuI_Pr_Process_Registry);
        while (hi + 1 < size && nmu_pr_reg_compare(prim_prg_list_access(NmuI_Pr_Process_Registry, hi + 1), &probe) == 0)
            hi++;
        *first = lo;
        *last = hi;
        ok = 1;
    }
    prim_prg_list_init(&probe.attr_list);
    return ok;
}

/* Restores the registry to its start state before each simulation: every
 * record (and what it owns) and every list text is released, and the
 * registry is created again on first use. */
void nmu_pr_registry_reset(void) {
    if (NmuI_Pr_Process_Registry != NULL) {
        int n = prim_prg_list_size(NmuI_Pr_Process_Registry);
        for (int i = 0; i < n; i++)
            nmu_pr_record_destroy((NmuPrT_Process_Record *)prim_prg_list_access(NmuI_Pr_Process_Registry, i));
        prim_prg_list_destroy(NmuI_Pr_Process_Registry);
        NmuI_Pr_Process_Registry = NULL;
    }
    prg_string_hash_table_destroy(nmu_pr_list_texts, prim_prg_mem_free);
    nmu_pr_list_texts = NULL;
    nmu_pr_record_pool = NULL;
    nmu_pr_attr_pool = NULL;
}

}  // namespace

SIM_LIBRARY_RESET(nmu_pr_registry_reset);

void nmu_pr_registry_init(PrgT_List **registry) {
    if (registry != NULL && *registry == NULL) *registry = prim_prg_list_create();
}

NmuPrT_Process_Record *nmu_pr_process_record_create(void) {
    if (nmu_pr_record_pool == NULL)
        nmu_pr_record_pool = prim_prg_pmo_define("NmuPrT_Process_Record", sizeof(NmuPrT_Process_Record), 64);
    NmuPrT_Process_Record *record = (NmuPrT_Process_Record *)prim_prg_pmo_alloc(nmu_pr_record_pool);
    prim_prg_list_init(&record->attr_list);
    return record;
}

NmuPrT_Attr *nmu_pr_process_attr_create(void) {
    if (nmu_pr_attr_pool == NULL) nmu_pr_attr_pool = prim_prg_pmo_define("NmuPrT_Attr", sizeof(NmuPrT_Attr), 256);
    return (NmuPrT_Attr *)prim_prg_pmo_alloc(nmu_pr_attr_pool);
}

NmuPrT_Attr *nmu_pr_attr_find(const PrgT_List *attr_list, const char *attr_name, int type) {
    if (attr_list == NULL || attr_name == NULL) return NULL;
    int n = prim_prg_list_size(attr_list);
    for (int i = 0; i < n; i++) {
        NmuPrT_Attr *attr = (NmuPrT_Attr *)prim_prg_list_access(attr_list, i);
        if (attr->type == type && strcmp(attr->name, attr_name) == 0) return attr;
    }
    return NULL;
}

void nmu_pr_process_record_add(PrgT_List *registry, NmuPrT_Process_Record *record) {
    prim_prg_list_insert_sorted(registry, record, nmu_pr_reg_compare);
}

int nmu_pr_reg_compare(const void *record_a, const void *record_b) {
    Objid a, b;
    if (!nmu_pr_record_node((const NmuPrT_Process_Record *)record_a, &a) ||
        !nmu_pr_record_node((const NmuPrT_Process_Record *)record_b, &b))
        return 0;
    if (a < b) return 1;
    if (a > b) return -1;
    return 0;
}

int nmu_pr_attr_compare(const NmuPrT_Attr *stored, const NmuPrT_Attr *query) {
    if (stored == NULL || query == NULL || stored->type != query->type) return 0;
    switch (stored->type) {
    case NmuPrC_Objid:
        return stored->value.objid == query->value.objid;
    case NmuPrC_String:
        return nmu_pr_text_equal(stored->value.text, query->value.text);
    case NmuPrC_Double:
        return stored->value.dbl == query->value.dbl;
    case NmuPrC_List:
        return nmu_pr_list_equal(stored->value.list, query->value.list);
    case NmuPrC_Prohandle:
        return prim_pro_id(stored->value.pro) == prim_pro_id(query->value.pro);
    case NmuPrC_Pointer:
        return stored->value.ptr == query->value.ptr;
    default:
        return 0;
    }
}

int nmu_pr_rec_verify(const NmuPrT_Process_Record *record, const PrgT_List *query, Objid neighbour) {
    if (record == NULL) return 0;
    int n = prim_prg_list_size(query);
    for (int i = 0; i < n; i++) {
        const NmuPrT_Attr *wanted = (const NmuPrT_Attr *)prim_prg_list_access(query, i);
        const NmuPrT_Attr *held = nmu_pr_attr_find(&record->attr_list, wanted->name, wanted->type);
        if (held == NULL || !nmu_pr_attr_compare(held, wanted)) return 0;
    }
    if (neighbour != PRIMC_OBJID_INVALID) {
        const NmuPrT_Attr *module = nmu_pr_attr_find(&record->attr_list, NmuPrC_Module_Objid_Name, NmuPrC_Objid);
        if (module == NULL) return 0;
        if (prim_topo_connect_count(module->value.objid, neighbour, PRIMC_OBJTYPE_ANY_STRM) == 0 &&
            prim_topo_connect_count(neighbour, module->value.objid, PRIMC_OBJTYPE_ANY_STRM) == 0)
            return 0;
    }
    return -1;
}

NmuPrT_Process_Record *nmu_pr_process_register(Objid node_objid, Objid module_objid, Prohandle pro_handle,
                                               const char *process_name) {
    nmu_pr_registry_init(&NmuI_Pr_Process_Registry);
    NmuPrT_Process_Record *record = nmu_pr_process_record_create();
    nmu_pr_attr_set(record, NmuPrC_Node_Objid_Name, NmuPrC_Objid, node_objid, NmuPrC_Module_Objid_Name, NmuPrC_Objid,
                    module_objid, "process handle", NmuPrC_Prohandle, &pro_handle, "process name", NmuPrC_String,
                    process_name, (const char *)NULL);
    nmu_pr_process_record_add(NmuI_Pr_Process_Registry, record);
    return record;
}

int nmu_pr_attr_set(NmuPrT_Process_Record *handle, ...) {
    va_list ap;
    va_start(ap, handle);
    for (const char *name = va_arg(ap, const char *); name != NULL; name = va_arg(ap, const char *)) {
        int type = va_arg(ap, int);
        if (!nmu_pr_type_valid(type)) {
            va_end(ap);
            nmu_pr_type_error(name, type);
        }
        NmuPrT_Attr_Value value = nmu_pr_value_read(type, &ap);
        if (handle == NULL) continue;
        NmuPrT_Attr *attr = nmu_pr_attr_find(&handle->attr_list, name, type);
        if (attr == NULL) {
            attr = nmu_pr_process_attr_create();
            attr->name = nmu_pr_text_copy(name);
            attr->type = type;
            prim_prg_list_insert(&handle->attr_list, attr, PRGC_LISTPOS_TAIL);
        }
        nmu_pr_value_store(attr, value);
    }
    va_end(ap);
    return -1;
}

int nmu_pr_attr_get(NmuPrT_Process_Record *handle, const char *attr_name, int type, void *out) {
    if (handle == NULL || out == NULL) return 0;
    const NmuPrT_Attr *attr = nmu_pr_attr_find(&handle->attr_list, attr_name, type);
    if (attr == NULL) return 0;
    switch (type) {
    case NmuPrC_Objid:
        *(Objid *)out = attr->value.objid;
        break;
    case NmuPrC_String: {
        NmuT_Text_Buf *buf = (NmuT_Text_Buf *)out;
        const char *text = attr->value.text ? attr->value.text : "";
        /* A text that does not fit whole reads as absent. */
        if (buf->text == NULL || strlen(text) >= buf->size) return 0;
        nmu_text_copy(*buf, text);
        break;
    }
    case NmuPrC_Double:
        *(double *)out = attr->value.dbl;
        break;
    case NmuPrC_List: {
        PrgT_List *copy = NULL;
        if (attr->value.list != NULL) {
            copy = prim_prg_list_create();
            prim_prg_list_elems_copy(attr->value.list, copy);
        }
        *(PrgT_List **)out = copy;
        break;
    }
    case NmuPrC_Prohandle:
        *(Prohandle *)out = attr->value.pro;
        break;
    case NmuPrC_Pointer:
        *(void **)out = attr->value.ptr;
        break;
    default:
        return 0;
    }
    return -1;
}

int nmu_pr_process_discover(Objid neighbour, PrgT_List *out_list, ...) {
    nmu_pr_registry_init(&NmuI_Pr_Process_Registry);
    if (out_list != NULL) prim_prg_list_init(out_list);

    /* The node to search: the neighbour's, else the first "node objid" or
     * "module objid" of the query. */
    Objid key = PRIMC_OBJID_INVALID;
    if (neighbour != PRIMC_OBJID_INVALID) key = prim_topo_parent(neighbour);

    PrgT_List query;
    memset(&query, 0, sizeof query);
    prim_prg_list_init(&query);
    va_list ap;
    va_start(ap, out_list);
    for (const char *name = va_arg(ap, const char *); name != NULL; name = va_arg(ap, const char *)) {
        int type = va_arg(ap, int);
        if (!nmu_pr_type_valid(type)) {
            va_end(ap);
            nmu_pr_query_free(&query);
            nmu_pr_type_error(name, type);
        }
        NmuPrT_Attr *wanted = nmu_pr_process_attr_create();
        wanted->name = (char *)name;
        wanted->type = type;
        wanted->value = nmu_pr_value_read(type, &ap);
        prim_prg_list_insert(&query, wanted, PRGC_LISTPOS_TAIL);
        if (key == PRIMC_OBJID_INVALID && type == NmuPrC_Objid) {
            if (strcmp(name, NmuPrC_Node_Objid_Name) == 0)
                key = wanted->value.objid;
            else if (strcmp(name, NmuPrC_Module_Objid_Name) == 0)
                key = prim_topo_parent(wanted->value.objid);
        }
    }
    va_end(ap);

    int matched = 0;
    if (key == PRIMC_OBJID_INVALID) {
        if (SimE_Debug && prim_prg_odb_ltrace_active("nmu_pr_warn"))
            prim_prg_odb_print_minor("Sequential search", (const char *)NULL);
        matched =
            nmu_pr_records_collect(0, prim_prg_list_size(NmuI_Pr_Process_Registry) - 1, &query, neighbour, out_list);
    } else {
        int first, last;
        if (nmu_pr_node_run_find(key, &first, &last))
            matched = nmu_pr_records_collect(first, last, &query, neighbour, out_list);
    }
    nmu_pr_query_free(&query);
    return matched > 0 ? -1 : 0;
}

void nmu_pr_print_registry(void) {
    int n = prim_prg_list_size(NmuI_Pr_Process_Registry);
    printf("num processes registered = %d\n", n);
    for (int i = 0; i < n; i++)
        printf("....%d)....(%x)\n", i, (unsigned)(uintptr_t)prim_prg_list_access(NmuI_Pr_Process_Registry, i));
    fflush(stdout);
}

NmuPrT_Process_Record *nmu_pr_process_handle_generate(NmuPrT_Process_Record *record) { return record; }

NmuPrT_Process_Record *nmu_pr_process_record_get(NmuPrT_Process_Record *handle) { return handle; }

int nmu_pr_registry_sane(void) {
    int n = prim_prg_list_size(NmuI_Pr_Process_Registry);
    for (int i = 0; i < n; i++) {
        const NmuPrT_Process_Record *record =
            (const NmuPrT_Process_Record *)prim_prg_list_access(NmuI_Pr_Process_Registry, i);
        Objid node;
        if (!nmu_pr_record_node(record, &node)) return 0;
        if (i > 0 && nmu_pr_reg_compare(prim_prg_list_access(NmuI_Pr_Process_Registry, i - 1), record) == -1) return 0;
    }
    return 1;
}
