/*
 * nmu_data_def.cpp: the data-definition database.
 *
 * Publishers (the application and profile configuration, IP's QoS, CAR,
 * compression and ping defaults) call nmu_data_def_entry_insert during
 * start-up; readers call nmu_data_def_entry_access. Every step is traced on
 * the "nmu_data_def" label as minor paragraphs, each but the last one of a
 * lookup ending with an empty line.
 */
#include "nmu_data_def.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim_library.h"

// Holds a two-level registry of named pointers: a list of categories, each with its own list of
// entries, both searched linearly by exact name. An insert creates the category and entry it needs
// or replaces the pointer of an existing entry, while a lookup returns the stored pointer or NULL.
// Names are copied into the database, but values are kept as bare pointers and stay with whoever
// published them. The list is created on first use and torn down by the reset, so pointers to its
// records must not be kept across simulations.
PrgT_List *NmuI_Data_Def_Database = NULL;

namespace {

/* Pools of the database's records, defined on first use in a simulation. */
Pmohandle nmu_data_def_category_pool = NULL;
Pmohandle nmu_data_def_entry_pool = NULL;

// The debug flag is tested first, so a normal run does not look up the trace label.
int nmu_data_def_tracing(void) { return SimE_Debug && prim_prg_odb_ltrace_active("nmu_data_def"); }

// Turns a NULL name into an empty one, so that strcmp, strlen and the %s formats receive a real
// string. As a result NULL and an empty name reach the same record.
const char *nmu_data_def_name(const char *name) { return name ? name : ""; }

// Copies the terminator too, so "abc" takes 4 bytes. The database owns the copy, and the caller
// may reuse its buffer.
char *nmu_data_def_text_copy(const char *text) {
    text = nmu_data_def_name(text);
    return (char *)prim_prg_mem_copy_create(text, strlen(text) + 1);
}

// Formats in two passes, first to measure and then to write, so long names are not cut off.
std::string nmu_data_def_format(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // The first pass uses up its argument list, so the second needs its own copy.
    va_copy(ap2, ap);
    int n = vsnprintf(NULL, 0, fmt, ap);
    va_end(ap);
    // A formatting error gives a negative length, which is treated like empty output and returns
    // an empty string.
    std::string out(n > 0 ? (size_t)n : 0, '\0');
    // The extra byte is for the terminator, which lands on the one the string already keeps past
    // its last character.
    if (n > 0) vsnprintf(&out[0], (size_t)n + 1, fmt, ap2);
    va_end(ap2);
    return out;
}

/* Borrows: the category's first entry of that name, or NULL. */
NmuT_Data_Def_Entry *nmu_data_def_entry_find(NmuT_Data_Def_Category *category, const char *entry_name) {
    // Accepting NULL lets a caller pass on the result of a failed category lookup without checking
    // it first.
    if (category == NULL) return NULL;
    entry_name = nmu_data_def_name(entry_name);
    int n = prim_prg_list_size(category->entry_list);
    for (int i = 0; i < n; i++) {
        NmuT_Data_Def_Entry *entry = (NmuT_Data_Def_Entry *)prim_prg_list_access(category->entry_list, i);
        if (strcmp(entry->name, entry_name) == 0) return entry;
    }
    return NULL;
}

/* Restores the database to its start state before each simulation: the
 * categories and entries are released (the published values are the
 * publishers'), and the database is created again on first use. */
void nmu_data_def_reset(void) {
    if (NmuI_Data_Def_Database != NULL) {
        int n = prim_prg_list_size(NmuI_Data_Def_Database);
        for (int i = 0; i < n; i++) {
            NmuT_Data_Def_Category *category =
                (NmuT_Data_Def_Category *)prim_prg_list_access(NmuI_Data_Def_Database, i);
            // Works from the inside out: names are freed through their records, and a category's
            // entries are released before its list and the category itself.
            int m = prim_prg_list_size(category->entry_list);
            for (int k = 0; k < m; k++) {
                NmuT_Data_Def_Entry *entry = (NmuT_Data_Def_Entry *)prim_prg_list_access(category->entry_list, k);
                prim_prg_mem_free(entry->name);
                prim_prg_mem_free(entry);
            }
            prim_prg_list_destroy(category->entry_list);
            prim_prg_mem_free(category->name);
            prim_prg_mem_free(category);
        }
        prim_prg_list_destroy(NmuI_Data_Def_Database);
        NmuI_Data_Def_Database = NULL;
    }
    // The handles are cleared even if no database was created, so the next insert defines both
    // pools afresh.
    nmu_data_def_category_pool = NULL;
    nmu_data_def_entry_pool = NULL;
}

}  // namespace

SIM_LIBRARY_RESET(nmu_data_def_reset);

// Any access creates the database if needed, including a lookup, so callers can use the list
// without checking for its existence.
PrgT_List *nmu_data_def_database_access(void) {
    if (NmuI_Data_Def_Database == NULL) {
        if (nmu_data_def_tracing()) prim_prg_odb_print_minor("Creating attribute database.", "\n", (const char *)NULL);
        NmuI_Data_Def_Database = prim_prg_list_create();
    }
    return NmuI_Data_Def_Database;
}

// Does not look for an existing category of that name. Callers must do so first, because a second
// one would be hidden behind the first, which is where the lookup stops.
NmuT_Data_Def_Category *nmu_data_def_category_insert(const char *category_name) {
    PrgT_List *database = nmu_data_def_database_access();
    if (nmu_data_def_category_pool == NULL)
        nmu_data_def_category_pool = prim_prg_pmo_define("NmuT_Data_Def_Category", sizeof(NmuT_Data_Def_Category), 32);
    NmuT_Data_Def_Category *category = (NmuT_Data_Def_Category *)prim_prg_pmo_alloc(nmu_data_def_category_pool);
    category->name = nmu_data_def_text_copy(category_name);
    category->entry_list = prim_prg_list_create();
    prim_prg_list_insert(database, category, PRGC_LISTPOS_TAIL);
    return category;
}

// Returns the record itself, not a copy, or NULL when no name matches; the comparison is
// case-sensitive.
NmuT_Data_Def_Category *nmu_data_def_category_access(const char *category_name) {
    PrgT_List *database = nmu_data_def_database_access();
    category_name = nmu_data_def_name(category_name);
    int n = prim_prg_list_size(database);
    for (int i = 0; i < n; i++) {
        NmuT_Data_Def_Category *category = (NmuT_Data_Def_Category *)prim_prg_list_access(database, i);
        if (strcmp(category->name, category_name) == 0) return category;
    }
    return NULL;
}

// Builds a record that belongs to no list yet; the caller has to insert it, since the reset
// reaches entries through their category.
NmuT_Data_Def_Entry *nmu_data_def_db_entry_create(const char *entry_name, void *value) {
    if (nmu_data_def_entry_pool == NULL)
        nmu_data_def_entry_pool = prim_prg_pmo_define("NmuT_Data_Def_Entry", sizeof(NmuT_Data_Def_Entry), 64);
    NmuT_Data_Def_Entry *entry = (NmuT_Data_Def_Entry *)prim_prg_pmo_alloc(nmu_data_def_entry_pool);
    entry->name = nmu_data_def_text_copy(entry_name);
    entry->value = value;
    return entry;
}

// Returns 1 when an existing entry was updated and 0 when a new one was added. The category must
// not be NULL here, although the search itself would accept it.
int nmu_data_def_db_entry_insert(NmuT_Data_Def_Category *category, const char *entry_name, void *value) {
    NmuT_Data_Def_Entry *entry = nmu_data_def_entry_find(category, entry_name);
    if (entry != NULL) {
        // Only the pointer changes. The previous value is not freed, and the entry keeps its place
        // and name.
        entry->value = value;
        return 1;
    }
    prim_prg_list_insert(category->entry_list, nmu_data_def_db_entry_create(entry_name, value), PRGC_LISTPOS_TAIL);
    return 0;
}

// NULL can mean a missing category, a missing entry or an entry published with a NULL value.
void *nmu_data_def_db_entry_access(NmuT_Data_Def_Category *category, const char *entry_name) {
    NmuT_Data_Def_Entry *entry = nmu_data_def_entry_find(category, entry_name);
    return entry ? entry->value : NULL;
}

// Publishing the same category and entry twice leaves one entry holding the second pointer: the
// first call creates what is missing, the second finds it and updates it.
void nmu_data_def_entry_insert(const char *category_name, const char *entry_name, void *value) {
    const char *category_text = nmu_data_def_name(category_name);
    const char *entry_text = nmu_data_def_name(entry_name);
    NmuT_Data_Def_Category *category = nmu_data_def_category_access(category_text);
    if (category == NULL) {
        if (nmu_data_def_tracing()) {
            std::string line = nmu_data_def_format("Creating new category with the name \"%s\".", category_text);
            prim_prg_odb_print_minor(line.c_str(), "\n", (const char *)NULL);
        }
        category = nmu_data_def_category_insert(category_text);
    }
    // The database change is complete after this call; the result only selects which message is
    // traced.
    int updated = nmu_data_def_db_entry_insert(category, entry_text, value);
    if (!nmu_data_def_tracing()) return;
    if (updated) {
        std::string line = nmu_data_def_format("Updating the database entry \"%s\" under the category \"%s\".",
                                               entry_text, category_text);
        prim_prg_odb_print_minor(line.c_str(), "\n", (const char *)NULL);
    } else {
        std::string line = nmu_data_def_format("\"%s\" under the category \"%s\".", entry_text, category_text);
        prim_prg_odb_print_minor("Creating new entry in the database with the name ", line.c_str(), "\n",
                                 (const char *)NULL);
    }
}

// A miss adds neither a category nor an entry. The lookups are done here step by step so that the
// trace can tell a missing category from a missing entry.
void *nmu_data_def_entry_access(const char *category_name, const char *entry_name) {
    const char *category_text = nmu_data_def_name(category_name);
    const char *entry_text = nmu_data_def_name(entry_name);
    NmuT_Data_Def_Category *category = nmu_data_def_category_access(category_text);
    NmuT_Data_Def_Entry *entry = nmu_data_def_entry_find(category, entry_text);
    if (nmu_data_def_tracing()) {
        std::string request =
            nmu_data_def_format("Requested entry with name \"%s\" under category \"%s\".", entry_text, category_text);
        if (category == NULL)
            prim_prg_odb_print_minor(request.c_str(), "Category not found, returning NIL.", "\n", (const char *)NULL);
        else if (entry == NULL)
            prim_prg_odb_print_minor(request.c_str(), "Entry not found, returning NIL.", "\n", (const char *)NULL);
        else
            prim_prg_odb_print_minor(request.c_str(), "Entry found. Returning reference.\n", (const char *)NULL);
    }
    // Readers get the publisher's own pointer, so what it points to must remain valid for as long
    // as they use it.
    return entry ? entry->value : NULL;
}
