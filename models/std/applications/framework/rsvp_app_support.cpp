/*
 * rsvp_app_support.cpp: the profile tables of "RSVP Application
 * Parameters", their lookups, and the RSVP application log
 * (rsvp_app_support.h).
 *
 * The attribute is a compound whose first row holds one compound per
 * application; each of those has, in its first row, "RSVP Status" and the
 * compound "Profile List" of rows of "Profile". Every attribute is asked
 * for with prim_ima_obj_attr_exists before it is read, so a missing one
 * gives an empty table or list.
 *
 * Every table and every list the package hands out is recorded in one of
 * two package lists and freed by the reset at the end of the run.
 */
#include "rsvp_app_support.h"

#include <stdio.h>
#include <string.h>

#include "nmu_tan.h"
#include "sim_library.h"

NMU_NOTIF_LOG_HANDLES_DEFINE(RSVP_APP_LOG_HANDLES, rsvp_app)

namespace {

const char *const rsvp_app_names[RsvpC_App_Count] = {
    "Custom Application", "Database Application", "Email", "Ftp", "Http",
    "Remote Login",       "Video Conferencing",   "Voice"};

/* Table index of each service type (0 .. 10) and of each application
 * description type (0 .. 8); -1 for a type without a row. */
const int rsvp_app_service_index[] = {0, 1, 2, 2, 3, 3, 4, -1, 5, 6, 7};
const int rsvp_app_description_index[] = {1, 2, 3, 4, 5, -1, 6, 7, 0};

const char *const rsvp_app_error_heading = "Error in the RSVP application parameters (rsvp_app_support):";

/* What the package keeps for the run: the tables it built (each a list of
 * name lists) and the empty lists its lookups made. NULL until the first. */
PrgT_List *rsvp_app_kept_tables = NULL;
PrgT_List *rsvp_app_kept_lists = NULL;

/* Frees a list of name lists (a table, or the lookups' lists): every
 * name, every name list, then the list itself. */
void rsvp_app_lists_free(PrgT_List *lists) {
    const int n = prim_prg_list_size(lists);
    for (int i = 0; i < n; i++) {
        PrgT_List *names = static_cast<PrgT_List *>(prim_prg_list_access(lists, i));
        prim_prg_list_free(names);
        prim_prg_list_destroy(names);
    }
    prim_prg_list_destroy(lists);
}

void rsvp_app_reset(void) {
    if (rsvp_app_kept_tables != NULL) {
        const int n = prim_prg_list_size(rsvp_app_kept_tables);
        for (int i = 0; i < n; i++)
            rsvp_app_lists_free(static_cast<PrgT_List *>(prim_prg_list_access(rsvp_app_kept_tables, i)));
        prim_prg_list_destroy(rsvp_app_kept_tables);
        rsvp_app_kept_tables = NULL;
    }
    if (rsvp_app_kept_lists != NULL) {
        rsvp_app_lists_free(rsvp_app_kept_lists);
        rsvp_app_kept_lists = NULL;
    }
}
SIM_LIBRARY_RESET(rsvp_app_reset);

/* Returns a new empty list, recorded in *kept (created when NULL). */
PrgT_List *rsvp_app_list_new_kept(PrgT_List **kept) {
    if (*kept == NULL) *kept = prim_prg_list_create();
    PrgT_List *list = prim_prg_list_create();
    prim_prg_list_insert(*kept, list, PRGC_LISTPOS_TAIL);
    return list;
}

/* The first row of holder's compound attribute attr, or
 * PRIMC_OBJID_INVALID when holder has no such compound or it has no row. */
Objid rsvp_app_first_row(Objid holder, const char *attr) {
    Objid compound = PRIMC_OBJID_INVALID;
    if (holder == PRIMC_OBJID_INVALID || !prim_ima_obj_attr_exists(holder, attr) ||
        !prim_ima_obj_attr_get(holder, attr, &compound) || compound == PRIMC_OBJID_INVALID ||
        prim_id_to_type(compound) != PRIMC_OBJTYPE_COMPOUND ||
        prim_topo_child_count(compound, PRIMC_OBJTYPE_COMPOUND_ROW) < 1)
        return PRIMC_OBJID_INVALID;
    return prim_topo_child(compound, PRIMC_OBJTYPE_COMPOUND_ROW, 0);
}

/* Appends a copy of the "Profile" of every row of the compound "Profile
 * List" of app_row to names, in row order. A row without "Profile" adds
 * nothing; a name that may have been cut to the read buffer ends the run,
 * naming object (the object read) and application. */
void rsvp_app_profile_names_read(Objid object, Objid app_row, const char *application, PrgT_List *names) {
    Objid list = PRIMC_OBJID_INVALID;
    if (!prim_ima_obj_attr_exists(app_row, "Profile List") || !prim_ima_obj_attr_get(app_row, "Profile List", &list) ||
        list == PRIMC_OBJID_INVALID || prim_id_to_type(list) != PRIMC_OBJTYPE_COMPOUND)
        return;
    const int rows = prim_topo_child_count(list, PRIMC_OBJTYPE_COMPOUND_ROW);
    for (int r = 0; r < rows; r++) {
        const Objid row = prim_topo_child(list, PRIMC_OBJTYPE_COMPOUND_ROW, r);
        char name[PRIMC_TEXT_SIZE] = "";
        if (!prim_ima_obj_attr_exists(row, "Profile") || !prim_ima_obj_attr_get(row, "Profile", name)) continue;
        const size_t length = strlen(name);
        if (length + 1 >= sizeof name) {
            char holder[NmuC_Tan_Hname_Size] = "";
            nmu_tan_hname_get(object, NMU_TEXT_BUF(holder));
            char line[NmuC_Tan_Hname_Size + 160];
            snprintf(line, sizeof line, "\"RSVP Application Parameters\" of \"%s\", application \"%s\":", holder,
                     application);
            char what[96];
            snprintf(what, sizeof what, "a \"Profile\" of its \"Profile List\" is longer than %d characters.",
                     (int)sizeof name - 2);
            prim_sim_end(rsvp_app_error_heading, line, what, NULL);
        }
        prim_prg_list_insert(names, prim_prg_mem_copy_create(name, length + 1), PRGC_LISTPOS_TAIL);
    }
}

/* Fills names, the table's list of index, from the attribute's first row
 * params_row of object: the profiles of the compound of that index's name
 * when its "RSVP Status" is on; nothing for an index without a name or a
 * compound the row does not hold. */
void rsvp_app_application_list_read(Objid object, Objid params_row, int index, PrgT_List *names) {
    if (index < 0 || index >= RsvpC_App_Count) return;
    const char *application = rsvp_app_names[index];
    const Objid app_row = rsvp_app_first_row(params_row, application);
    if (app_row == PRIMC_OBJID_INVALID) return;
    int status = 0;
    if (!prim_ima_obj_attr_exists(app_row, "RSVP Status") || !prim_ima_obj_attr_get(app_row, "RSVP Status", &status))
        status = 0;
    if (status != 0) rsvp_app_profile_names_read(object, app_row, application, names);
}

/* The table's list at index, or a new empty list (kept) when the table
 * does not reach it. */
PrgT_List *rsvp_app_table_list_get(PrgT_List *table, int index) {
    if (table != NULL && index >= 0 && index < prim_prg_list_size(table))
        return static_cast<PrgT_List *>(prim_prg_list_access(table, index));
    return rsvp_app_list_new_kept(&rsvp_app_kept_lists);
}

/* The index of type in a type-to-index table of count entries, or -1. */
int rsvp_app_index_of(const int *indexes, int count, int type) {
    return type >= 0 && type < count ? indexes[type] : -1;
}

const char *rsvp_app_log_name(const char *name) { return nmu_notif_log_text(name, "Unknown"); }

}  // namespace

PrgT_List *rsvp_app_sup_profile_read(Objid object) {
    rsvp_app_log_init();
    PrgT_List *table = rsvp_app_list_new_kept(&rsvp_app_kept_tables);
    const Objid params_row = rsvp_app_first_row(object, "RSVP Application Parameters");
    if (params_row == PRIMC_OBJID_INVALID) return table;
    const int n = prim_topo_child_count(params_row, PRIMC_OBJTYPE_COMPOUND);
    for (int i = 0; i < n; i++) {
        /* In the table before it is filled: an end of the run frees it too. */
        PrgT_List *names = prim_prg_list_create();
        prim_prg_list_insert(table, names, PRGC_LISTPOS_TAIL);
        rsvp_app_application_list_read(object, params_row, i, names);
    }
    return table;
}

PrgT_List *rsvp_app_profile_list_get(PrgT_List *table, int service_type) {
    const int count = (int)(sizeof rsvp_app_service_index / sizeof rsvp_app_service_index[0]);
    return rsvp_app_table_list_get(table, rsvp_app_index_of(rsvp_app_service_index, count, service_type));
}

PrgT_List *rsvp_app_profile_list_from_name_get(PrgT_List *table, int app_type) {
    const int count = (int)(sizeof rsvp_app_description_index / sizeof rsvp_app_description_index[0]);
    return rsvp_app_table_list_get(table, rsvp_app_index_of(rsvp_app_description_index, count, app_type));
}

void rsvp_app_name_from_index(int index, NmuT_Text_Buf name) {
    if (index >= 0 && index < RsvpC_App_Count) nmu_text_copy(name, rsvp_app_names[index]);
}

void rsvp_app_log_init(void) { rsvp_app_log_handles_create(); }

void rsvp_app_no_profile_log(const char *profile) {
    rsvp_app_log_init();
    profile = rsvp_app_log_name(profile);
    prim_prg_log_entry_write(rsvp_app_error_loghndl,
                             "ERROR(s):\n"
                             "  The \"RSVP Application Profile\" (%s)\n"
                             "  specified at this node is not\n"
                             "  defined \"RSVP Profiles\" table of the\n"
                             "  Quality of Service configuration object.\n"
                             "  The current simulation will consider the default\n"
                             "  profile definition.\n"
                             "\n"
                             "SUGGESTION(s):\n"
                             "  Modify the \"RSVP Profile\" attribute of the\n"
                             "  Quality of Service configuration object\n"
                             "  to contain the definition for (%s) profile.\n",
                             profile, profile);
}

void rsvp_app_no_tspec_profile_log(const char *flow_specification) {
    rsvp_app_log_init();
    flow_specification = rsvp_app_log_name(flow_specification);
    prim_prg_log_entry_write(rsvp_app_error_loghndl,
                             "ERROR(s):\n"
                             "  The \"RSVP Flow Specification\" (%s)\n"
                             "  specified at this node is not defined \n"
                             "  in the \"RSVP Flow Specification\" table\n"
                             "  in the Quality of Service configuration object.\n"
                             "\n"
                             "ACTION(s)::\n"
                             "  The default flow specification is used:\n"
                             "  Bandwidth:    5,000 bytes/sec\n"
                             "  Buffer size:  5,000 bytes.\n"
                             "\n"
                             "SUGGESTION(s):\n"
                             "  Modify the \"RSVP Flow Specification\" attribute\n"
                             "  of the Quality of Service configuration object\n"
                             "  to define flow specification for (%s).\n",
                             flow_specification, flow_specification);
}

void rsvp_app_no_qos_config_object_log(void) {
    rsvp_app_log_init();
    prim_prg_log_entry_write(rsvp_app_error_loghndl,
                             "ERROR(s):\n"
                             "  No QoS Attribute Configuration object has been\n"
                             "  found in the network.\n"
                             "  However, RSVP was enabled on this node for\n"
                             "  at least one application.\n"
                             "\n"
                             "ACTION(s)::\n"
                             "  RSVP Application parameters will be ignored,\n"
                             "  and no RSVP messages will be sent in the network.\n"
                             "\n"
                             "SUGGESTION(s):\n"
                             "  1) Include the RSVP attribute configuration object in the network.\n"
                             "  2) Otherwise, disable RSVP on this node for all applications.\n");
}
