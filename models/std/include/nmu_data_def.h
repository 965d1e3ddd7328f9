/*
 * nmu_data_def.h: the data-definition database.
 *
 * A simulation-wide dictionary from (category name, entry name) to a
 * pointer. Configuration processes publish their definitions during
 * start-up (applications, profiles, voice encoders, queuing, CAR,
 * compression and ping profiles); any process reads them later. The
 * database stores pointers only: the publisher owns the published record,
 * which must live as long as the simulation. Names are compared exactly and
 * case-sensitively; category and entry names are separate spaces.
 *
 * Lookups are linear in the number of categories and in the entries of one
 * category: publishers publish a few dozen definitions, readers read them
 * at start-up.
 */
#ifndef NMU_DATA_DEF_H
#define NMU_DATA_DEF_H

#include <sim_kernel.h>

/* One published definition. */
typedef struct NmuT_Data_Def_Entry {
    char *name;  /* private copy */
    void *value; /* the publisher's record: never copied or freed here */
} NmuT_Data_Def_Entry;

/* One category: its entries (NmuT_Data_Def_Entry*) in order of creation. */
typedef struct NmuT_Data_Def_Category {
    char *name; /* private copy */
    PrgT_List *entry_list;
} NmuT_Data_Def_Category;

/* The database: a list of NmuT_Data_Def_Category* in order of creation;
 * NULL until its first use in a simulation. */
extern PrgT_List *NmuI_Data_Def_Database;

/* Publishes value (borrowed for the simulation) under category and entry:
 * the category is created when missing; an existing entry of that name has
 * its value replaced (the old value is not freed); otherwise a new entry is
 * appended. */
void nmu_data_def_entry_insert(const char *category_name, const char *entry_name, void *value);

/* The value published under category and entry, or NULL when either does
 * not exist. */
void *nmu_data_def_entry_access(const char *category_name, const char *entry_name);

/* ---- Package internals (exposed for the package's tests) ---- */

/* The database, created empty on the first call of a simulation. */
PrgT_List *nmu_data_def_database_access(void);
/* Appends a new empty category of that name to the database. */
NmuT_Data_Def_Category *nmu_data_def_category_insert(const char *category_name);
/* Borrows: the first category of that name, or NULL. */
NmuT_Data_Def_Category *nmu_data_def_category_access(const char *category_name);
/* Returns a new entry (pooled) with a private copy of the name. */
NmuT_Data_Def_Entry *nmu_data_def_db_entry_create(const char *entry_name, void *value);
/* 1 when an existing entry of the category was updated, 0 when a new entry
 * was appended. */
int nmu_data_def_db_entry_insert(NmuT_Data_Def_Category *category, const char *entry_name, void *value);
/* The value of the category's first entry of that name, or NULL. */
void *nmu_data_def_db_entry_access(NmuT_Data_Def_Category *category, const char *entry_name);

#endif /* NMU_DATA_DEF_H */
