/*
 * gna_clsvr_mgr_client.cpp: the client/server manager's client profiles
 * (gna_clsvr_mgr.h): the profile-instance table, its slots and its release
 * at the end of the run.
 *
 * Stand-ins until the client profiles are built (replaced by "Client
 * profiles and the profile manager: profile instances, their runs, and the
 * start of application managers"): gna_client_params_parse runs only its
 * first step, which prepares the application log and the LAN client
 * variables, so no profile is instantiated or scheduled at start-up;
 * gna_client_profile_parser returns a zero-filled instance naming the
 * description (its name shared) with no application instances;
 * gna_nam_profiles_start, gna_next_profile_schedule, gna_profile_spawn and
 * gna_profile_destroy do nothing.
 */
#include "gna_clsvr_mgr.h"
#include "gna_notif_log_support.h"

void gna_client_params_parse(GnaT_Clsvr_Mgr_Sv *sv) {
    gna_notification_log_init();
    gna_llm_init(sv);
}

/* Stand-in: the instance has no application instances yet. */
GnaT_Profile_Instance *gna_client_profile_parser(GnaT_Clsvr_Mgr_Sv *, GnaT_Profile_Desc *description, int, int, int) {
    auto *instance = static_cast<GnaT_Profile_Instance *>(prim_prg_mem_alloc(sizeof(GnaT_Profile_Instance)));
    instance->profile_description = description;
    instance->profile_name = description->name;
    return instance;
}

/* Stand-ins: no run is scheduled, started or ended yet. */
void gna_nam_profiles_start(GnaT_Clsvr_Mgr_Sv *, int) {}
void gna_next_profile_schedule(GnaT_Clsvr_Mgr_Sv *, int) {}
void gna_profile_spawn(GnaT_Clsvr_Mgr_Sv *, int) {}
void gna_profile_destroy(GnaT_Clsvr_Mgr_Sv *, int) {}

int gna_profile_table_slot_append(GnaT_Clsvr_Mgr_Sv *sv) {
    if (sv->nam_profiles_ptr == NULL)
        sv->nam_profiles_ptr = static_cast<GnaT_Profile_Table *>(prim_prg_mem_alloc(sizeof(GnaT_Profile_Table)));
    GnaT_Profile_Table *table = sv->nam_profiles_ptr;
    const int count = table->instances == NULL ? 0 : table->instance_count;
    auto *slots = static_cast<GnaT_Profile_Instance **>(
        prim_prg_mem_alloc(sizeof(GnaT_Profile_Instance *) * (size_t)(count + 1)));
    for (int i = 0; i < count; ++i) slots[i] = table->instances[i];
    slots[count] = NULL;
    prim_prg_mem_free(table->instances);
    table->instances = slots;
    table->instance_count = count + 1;
    return count;
}

void gna_client_profiles_release(GnaT_Clsvr_Mgr_Sv *sv) {
    GnaT_Profile_Table *table = sv->nam_profiles_ptr;
    if (table == NULL) return;
    for (int i = 0; table->instances != NULL && i < table->instance_count; ++i) {
        GnaT_Profile_Instance *instance = table->instances[i];
        if (instance == NULL) continue;
        /* A handed-over row's name is its own copy; others share the
         * description's. */
        if (instance->remote == 1) prim_prg_mem_free(instance->profile_name);
        prim_prg_mem_free(instance->application_instances);
        prim_prg_mem_free(instance);
    }
    prim_prg_mem_free(table->instances);
    prim_prg_mem_free(table);
    sv->nam_profiles_ptr = NULL;
}
