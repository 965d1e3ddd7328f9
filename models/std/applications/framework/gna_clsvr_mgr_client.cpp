/*
 * gna_clsvr_mgr_client.cpp: the client/server manager's client profiles
 * (gna_clsvr_mgr.h): at start-up one profile instance per client of every
 * profile the node runs, one application instance per usable row of it
 * (transport, destinations with normalised weights, RSVP parameters,
 * statistic index, node information), the passive listener of the custom
 * applications, and the scheduling of the profile runs, each run handed to
 * a profile manager of its own (gna_profile_mgr).
 *
 * Self-interrupt codes: an instance index starts a run of that instance,
 * the index plus GnaC_Clsvr_Mgr_Profile_End_Base ends it. Slots that
 * nothing filled stay NULL and every reader skips them.
 */
#include <cmath>
#include <cstdio>
#include <cstring>

#include "gna_clsvr_mgr.h"
#include "gna_notif_log_support.h"
#include "gna_support.h"
#include "nmu_data_def.h"
#include "rsvp_app_support.h"
#include "tpal_support.h"

namespace {

using Sv = GnaT_Clsvr_Mgr_Sv;

const char *const gna_flow_spec_category = "RSVP Flow Specification";
const char *const gna_flow_spec_default = "Tspec_Std_Dft";
const char *const gna_server_registry_attr = "Server Registry";
const double gna_custom_listener_popularity = 10.0;
/* Repetitions left of an instance whose "Number of Repetitions" is unlimited. */
const int gna_unlimited_runs = 2147483647;

/* What differs between the application types: the transport attribute of
 * the first "Transport Protocol" row, the statistic index variable and the
 * service type under which the node's RSVP profile list is found (-1:
 * none). */
struct GnaT_Client_App_Type {
    const char *transport_attr;
    int Sv::*stat_index;
    int rsvp_service;
};
// Indexed directly by application_type in gna_client_profile_parser, so the order of these rows
// must follow the numeric values of the application codes. The range check at the top of that
// method keeps the index inside the table. The -1 of the custom row is not passed on, because the
// custom branch skips the RSVP step.
const GnaT_Client_App_Type gna_client_app_types[] = {
    {"Database Transport", &Sv::database_max_stat_index, GnaC_Service_Database},
    {"Email Transport", &Sv::email_max_stat_index, GnaC_Service_Email_Send},
    {"Ftp Transport", &Sv::ftp_max_stat_index, GnaC_Service_Ftp_Get},
    {"Http Transport", &Sv::http_max_stat_index, GnaC_Service_Http},
    {"Remote Login Transport", &Sv::rlogin_max_stat_index, GnaC_Service_Rlogin},
    {"Print Transport", &Sv::print_max_stat_index, GnaC_Service_Print},
    {"Video Conferencing Transport", &Sv::video_max_stat_index, GnaC_Service_Video},
    {"Voice Transport", &Sv::voice_max_stat_index, GnaC_Service_Voice},
    {"Custom Application Transport", &Sv::custom_max_stat_index, -1},
};

// The + 1 carries the terminating zero into the copy. text must not be NULL, since strlen reads
// it, and the caller owns the result and releases it with prim_prg_mem_free.
char *gna_text_copy(const char *text) {
    return static_cast<char *>(prim_prg_mem_copy_create(text, std::strlen(text) + 1));
}

/* The module's compound attribute (PRIMC_OBJID_INVALID without it) and
 * its row count. */
Objid gna_client_compound(Objid module, const char *attr, int *rows) {
    Objid compound = PRIMC_OBJID_INVALID;
    *rows = 0;
    // *rows is already 0 when this returns early, so callers can loop over the rows without
    // testing the returned id first.
    if (!prim_ima_obj_attr_exists(module, attr) || !prim_ima_obj_attr_get(module, attr, &compound) ||
        compound == PRIMC_OBJID_INVALID)
        return PRIMC_OBJID_INVALID;
    *rows = prim_topo_child_count(compound, PRIMC_OBJTYPE_COMPOUND_ROW);
    if (*rows < 0) *rows = 0;
    return compound;
}

Objid gna_client_row(Objid compound, int i) { return prim_topo_child(compound, PRIMC_OBJTYPE_COMPOUND_ROW, i); }

/* The symbolic server name of a description (borrowed), or NULL. */
const char *gna_client_symbolic_name(const GnaT_App_Desc *app) {
    // The type code decides the cast, so application_type and per_type_description must belong
    // together. A custom description has no name here and ends in the default case;
    // gna_client_actual_servers_parse takes the NULL as "no destinations".
    switch (app->application_type) {
    case GnaC_App_Database:
        return static_cast<const GnaT_Database_Desc *>(app->per_type_description)->server_name;
    case GnaC_App_Email:
        return static_cast<const GnaT_Email_Desc *>(app->per_type_description)->server_name;
    case GnaC_App_Ftp:
        return static_cast<const GnaT_Ftp_Desc *>(app->per_type_description)->server_name;
    case GnaC_App_Http: {
        const auto *http = static_cast<const GnaT_Http_Desc *>(app->per_type_description);
        // A page has a location per object, and the first object's location stands for the whole
        // application. A page without objects yields NULL and so no destinations.
        return http->page_object_count > 0 && http->page_objects != NULL ? http->page_objects[0].location : NULL;
    }
    case GnaC_App_Rlogin:
        return static_cast<const GnaT_Rlogin_Desc *>(app->per_type_description)->server_name;
    case GnaC_App_Print:
        return static_cast<const GnaT_Print_Desc *>(app->per_type_description)->printer_name;
    case GnaC_App_Video:
        return static_cast<const GnaT_Video_Desc *>(app->per_type_description)->destination_name;
    case GnaC_App_Voice:
        return static_cast<const GnaT_Voice_Desc *>(app->per_type_description)->destination_name;
    default:
        return NULL;
    }
}

/* The RSVP block of a description other than custom (borrowed). */
const GnaT_App_Rsvp_Block *gna_client_rsvp_block(const GnaT_App_Desc *app) {
    const void *d = app->per_type_description;
    // The result points into the description and lives as long as it does. A custom type yields
    // NULL, which gna_client_profile_parser does not test for, so the call must stay in its branch
    // for the other types.
    switch (app->application_type) {
    case GnaC_App_Database:
        return &static_cast<const GnaT_Database_Desc *>(d)->rsvp_block;
    case GnaC_App_Email:
        return &static_cast<const GnaT_Email_Desc *>(d)->rsvp_block;
    case GnaC_App_Ftp:
        return &static_cast<const GnaT_Ftp_Desc *>(d)->rsvp_block;
    case GnaC_App_Http:
        return &static_cast<const GnaT_Http_Desc *>(d)->rsvp_block;
    case GnaC_App_Rlogin:
        return &static_cast<const GnaT_Rlogin_Desc *>(d)->rsvp_block;
    case GnaC_App_Print:
        return &static_cast<const GnaT_Print_Desc *>(d)->rsvp_block;
    case GnaC_App_Video:
        return &static_cast<const GnaT_Video_Desc *>(d)->rsvp_block;
    case GnaC_App_Voice:
        return &static_cast<const GnaT_Voice_Desc *>(d)->rsvp_block;
    default:
        return NULL;
    }
}

/* The flow specification of name in the published category, falling back
 * to the default entry with a log entry; NULL (with the second log entry)
 * when the default is missing too. */
void *gna_client_flow_spec(const char *name) {
    void *flow = name != NULL ? nmu_data_def_entry_access(gna_flow_spec_category, name) : NULL;
    // An entry found under its own name leaves without a log entry. Past this line the name was
    // NULL or unknown, and the first log entry is written whether or not the default entry exists.
    if (flow != NULL) return flow;
    flow = nmu_data_def_entry_access(gna_flow_spec_category, gna_flow_spec_default);
    rsvp_app_no_tspec_profile_log(name);
    if (flow == NULL) rsvp_app_no_qos_config_object_log();
    return flow;
}

/* The eleven statistics of the node's custom server side. */
void gna_custom_server_stats_register(Sv *sv) {
    struct Stat {
        Stathandle Sv::*handle;
        const char *name;
        int kind;
    };
    static const Stat stats[] = {
        {&Sv::CUST_APP_BYTES_RCVD, "Server Custom Application.Traffic Received (bytes/sec)", PRIMC_STAT_LOCAL},
        {&Sv::CUST_APP_PKTS_RCVD, "Server Custom Application.Traffic Received (packets/sec)", PRIMC_STAT_LOCAL},
        {&Sv::CUST_APP_BYTES_SENT, "Server Custom Application.Traffic Sent (bytes/sec)", PRIMC_STAT_LOCAL},
        {&Sv::CUST_APP_PKTS_SENT, "Server Custom Application.Traffic Sent (packets/sec)", PRIMC_STAT_LOCAL},
        {&Sv::CUST_APP_SERV_NUM_SESS, "Server Custom Application.Load (sessions/sec)", PRIMC_STAT_LOCAL},
        {&Sv::CUST_APP_SERV_NUM_JOBS, "Server Custom Application.Load (requests/sec)", PRIMC_STAT_LOCAL},
        {&Sv::CUST_APP_SERV_SERVICE_TIME, "Server Custom Application.Task Processing Time (sec)", PRIMC_STAT_LOCAL},
        {&Sv::SER_GLOBAL_CUST_APP_PKTS_SENT, "Custom Application.Traffic Sent (packets/sec)", PRIMC_STAT_GLOBAL},
        {&Sv::SER_GLOBAL_CUST_APP_PKTS_RCVD, "Custom Application.Traffic Received (packets/sec)", PRIMC_STAT_GLOBAL},
        {&Sv::SER_GLOBAL_CUST_APP_BYTES_SENT, "Custom Application.Traffic Sent (bytes/sec)", PRIMC_STAT_GLOBAL},
        {&Sv::SER_GLOBAL_CUST_APP_BYTES_RCVD, "Custom Application.Traffic Received (bytes/sec)", PRIMC_STAT_GLOBAL},
    };
    // The dot binds tighter than ->*, so this reads the member pointer s.handle first and then
    // stores into that handle of sv. Adding a statistic takes one more row in the table and a
    // Stathandle member in the manager.
    for (const Stat &s : stats) sv->*s.handle = prim_stat_reg(s.name, -1, s.kind);
}

/* The node's one passive session for custom applications (port 103),
 * registered with TPAL and in the manager's process-registry record. */
void gna_custom_listener_register(Sv *sv, const GnaT_App_Desc *app, const char *transport) {
    Ici *ici = prim_ici_create(TpalC_Serv_Reg_Ici_Format);
    if (ici == NULL) nas_error("Unable to create ICI for service registration.");
    auto *service = static_cast<NasT_Service *>(prim_prg_mem_alloc(sizeof(NasT_Service)));
    // Name and transport are copies of the service's own, because the record stays in serv_list
    // after this method returns, while the transport argument is a local buffer in
    // gna_client_profile_parser.
    service->name = gna_text_copy(app->name);
    service->transport = gna_text_copy(transport);
    service->port = GnaC_Port_Custom;
    service->popularity = gna_custom_listener_popularity;
    /* Kept with the node's services: the passive session names it. */
    prim_prg_list_insert(&sv->serv_list, service, PRGC_LISTPOS_TAIL);

    /* The entry joins the manager's one registry list, which its release
     * frees. */
    PrgT_List *registry = sv->server_registry_lptr != NULL ? sv->server_registry_lptr : prim_prg_list_create();
    // Stored back at once, so that a list created here and one that existed before are handled
    // alike from now on. The process registry below receives this same pointer, not a copy, so the
    // list must stay in place while that record can be read.
    sv->server_registry_lptr = registry;
    nas_server_entry_add(sv, service, registry, trace_active != 0);
    if (trace_active)
        prim_prg_odb_print_major("Registering Passive Custom Application in Process Registry.", (const char *)NULL);
    nmu_pr_attr_set(sv->process_record_handle, "Protocol", NmuPrC_String, "client", "TPAL Address", NmuPrC_String,
                    sv->my_tpal_address != NULL ? sv->my_tpal_address : "", gna_server_registry_attr, NmuPrC_Pointer,
                    registry, (const char *)NULL);

    if (!prim_ici_attr_set(ici, TpalC_Reg_Protocol, (const char *)service->transport) ||
        !prim_ici_attr_set(ici, TpalC_Reg_Service_Name, (const char *)service->name) ||
        !prim_ici_attr_set(ici, TpalC_Reg_Port, service->port) ||
        !prim_ici_attr_set(ici, TpalC_Reg_Popularity, service->popularity))
        nas_error("Unable to set ICI attributes for server registration.");
    // The attributes must all be set before this point, since the forced interrupt hands the ICI
    // to the transport module. It is uninstalled straight afterwards so that it does not stay
    // installed for later interrupts, and destroyed at the end, while the service record it was
    // filled from lives on.
    prim_ici_install(ici);
    prim_intrpt_force_remote(TpalC_App_Serv_Reg, sv->my_tpal_objid);
    prim_ici_install(NULL);
    nas_open(sv, service);
    prim_ici_destroy(ici);
}

/* The passive custom listener: statistics and registration, each once per
 * node. */
void gna_custom_listener_setup(Sv *sv, const GnaT_App_Desc *app, const char *transport) {
    if (sv->custom_stats_registered == 0) {
        gna_custom_server_stats_register(sv);
        sv->custom_stats_registered = 1;
    }
    // The first custom application to get here gives the listener its name and transport. With one
    // custom row on transport A followed by one on transport B, the node keeps a single listener,
    // registered for A, and the second call changes nothing.
    if (sv->custom_passive_session_registered == 0) {
        sv->custom_passive_session_registered = 1;
        gna_custom_listener_register(sv, app, transport);
    }
}

/* Schedules a start of instance index at now + offset unless that time
 * falls at or after the end of the simulation; true when scheduled. */
bool gna_profile_start_schedule(Sv *sv, int index, double offset) {
    const double time = sv->current_sim_time + offset;
    // With a simulation end of 3600 and a current time of 3500, an offset of 99 is scheduled for
    // 3599, while an offset of 100 gives 3600 and is refused. If the duration attribute was
    // absent, sim_duration is 0.0 and no start from time zero onwards is scheduled.
    if (time >= sv->sim_duration) return false;
    prim_intrpt_schedule_self(time, index);
    return true;
}

// The common access path for interrupt codes, which may name an empty slot or lie outside the
// table. Both cases, and a node without a table, give NULL, and the callers leave quietly on it.
GnaT_Profile_Instance *gna_profile_instance(const Sv *sv, int index) {
    const GnaT_Profile_Table *table = sv->nam_profiles_ptr;
    if (table == NULL || index < 0 || index >= table->instance_count) return NULL;
    return table->instances[index];
}

/* A "Number of Clients" of a LAN row: -1 stands for the workstations. */
int gna_client_count(const Sv *sv, Objid row) {
    // Stays 1 when the attribute cannot be read. gna_client_params_parse calls this twice for a
    // LAN row, first to size the table and then to fill it, so it has to return the same number
    // both times. A count of 0 is allowed and takes no slot.
    int clients = 1;
    prim_ima_obj_attr_get(row, "Number of Clients", &clients);
    if (clients == -1) return sv->number_of_wkstns;
    if (clients < -1) {
        char name[PRIMC_TEXT_SIZE] = "";
        prim_ima_obj_attr_text_get(row, "Profile Name", name, sizeof name);
        char line[PRIMC_TEXT_SIZE + 64];
        std::snprintf(line, sizeof line, "Number of Clients of profile %s must be -1 or at least 0.", name);
        gna_client_nam_error(line, "", "");
    }
    return clients;
}

/* The remote field of a handed-over row whose runs have all ended: its
 * slot is free for the next handed-over row. */
const int gna_remote_ended = 2;

// Frees what the parser allocated for this instance. The application rows, the source names, the
// global information and the flow specifications are borrowed from the manager or from published
// data and must not be freed here.
void gna_profile_instance_free(GnaT_Profile_Instance *instance) {
    for (int a = 0; a < instance->application_instance_count; ++a) {
        GnaT_App_Instance *app = instance->application_instances[a];
        if (app == NULL) continue;
        for (int j = 0; j < app->destination_count; ++j) {
            prim_prg_mem_free(app->destinations[j]->name);
            prim_prg_mem_free(app->destinations[j]);
        }
        prim_prg_mem_free(app->destinations);
        prim_prg_mem_free(app->transport_protocol);
        prim_prg_mem_free(app->rsvp_parameters);
        prim_prg_mem_free(app);
    }
    /* A handed-over row's name is its own copy; others share the
     * description's. */
    if (instance->remote != 0) prim_prg_mem_free(instance->profile_name);
    prim_prg_mem_free(instance->application_instances);
    prim_prg_mem_free(instance);
}

/* The end of a run of a handed-over row: once no run of it is left to
 * start (a concurrent row's pending starts counted by its repetitions
 * left), its active-profile record goes and its slot is free. The
 * instance stays until the slot is taken again or the run ends: the
 * custom manager may still read it at this instant. */
void gna_remote_profile_run_end(Sv *sv, GnaT_Profile_Instance *instance) {
    /* Only a concurrent pattern starts a handed-over row again. */
    if (instance->profile_description->repetition_pattern == 1 && instance->repetitions_left > 0) return;
    /* The profile repetition index is kept by the custom instances. */
    int prof_rep = -1;
    // Stops at the first custom application. If the profile has none, prof_rep stays -1 and the
    // search below matches on profile name and application repetition index alone.
    for (int a = 0; a < instance->application_instance_count && prof_rep < 0; ++a) {
        const GnaT_App_Instance *app = instance->application_instances[a];
        if (app->application_row->application->application_type == GnaC_App_Custom)
            prof_rep = app->profile_instance_index;
    }
    const int n = prim_prg_list_size(sv->active_profiles_lptr);
    for (int i = 0; i < n; ++i) {
        auto *p = static_cast<GnaT_Active_Profile *>(prim_prg_list_access(sv->active_profiles_lptr, i));
        // A profile name can occur in several records, one per repetition, so the name alone does
        // not identify the run. The loop ends at the first match, so one call removes at most one
        // record.
        if (p == NULL || p->profile_name == NULL || std::strcmp(p->profile_name, instance->profile_name) != 0 ||
            (prof_rep >= 0 && p->profile_repetition_index != prof_rep) ||
            p->application_repetition_index != instance->application_repetition_index)
            continue;
        prim_prg_list_remove(sv->active_profiles_lptr, i);
        prim_prg_mem_free(p->profile_name);
        prim_prg_mem_free(p);
        break;
    }
    // From here gna_profile_table_slot_append may take the slot. The value is neither 0 nor 1, so
    // gna_profile_destroy schedules no further run for the instance, while
    // gna_profile_instance_free still frees the row's own name copy.
    instance->remote = gna_remote_ended;
}

}  // namespace

// The list is created even when the node has no preferences, so the application instances, which
// share this pointer, find an empty list rather than NULL.
void gna_nam_supported_sources_parse(GnaT_Clsvr_Mgr_Sv *sv) {
    sv->sources_lptr = prim_prg_list_create();
    int rows = 0;
    const Objid compound = gna_client_compound(sv->my_objid, "Source Preferences", &rows);
    for (int i = 0; i < rows; ++i) {
        char name[PRIMC_TEXT_SIZE] = "";
        prim_ima_obj_attr_text_get(gna_client_row(compound, i), "Symbolic Name", name, sizeof name);
        prim_prg_list_insert(sv->sources_lptr, gna_text_copy(name), PRGC_LISTPOS_TAIL);
    }
}

// Reads the node's attributes, sizes and fills the profile table, and schedules the first starts
// once the whole table is built. The segment size and the global information are set before the
// early return for a node without profiles, so they exist there too. The statistic counters must
// be reset before the first profile is parsed, because the parser reads and advances them.
void gna_client_params_parse(GnaT_Clsvr_Mgr_Sv *sv) {
    /* 1 */
    gna_notification_log_init();
    gna_llm_init(sv);
    /* 2 */
    sv->sim_duration = 0.0;
    if (prim_ima_sim_attr_exists("duration"))
        prim_ima_sim_attr_get(PRIMC_SIM_ATTR_DOUBLE, "duration", &sv->sim_duration);
    /* 3 */
    gna_nam_supported_sources_parse(sv);
    /* 4 */
    int rows = 0;
    const Objid compound = gna_client_compound(
        sv->my_objid, sv->node_is_lan == 1 ? "LAN Supported Profiles" : "Supported Profiles", &rows);
    // Counts with the same rule that step 8 uses to advance slot; if the two differed, the filling
    // loop would run past the table. On a LAN, an unknown profile with 3 clients followed by a
    // known one with 2 needs 5 slots: 0 to 2 stay empty, and 3 and 4 are filled.
    int slots = 0;
    for (int i = 0; i < rows; ++i)
        slots += sv->node_is_lan == 1 ? gna_client_count(sv, gna_client_row(compound, i)) : 1;
    /* 5 */
    sv->application_segment_size = 64000.0;
    prim_ima_obj_attr_get(sv->my_objid, "Segment Size", &sv->application_segment_size);
    sv->global_information_ptr = static_cast<GnaT_Global_Info *>(prim_prg_mem_alloc(sizeof(GnaT_Global_Info)));
    sv->global_information_ptr->application_segment_size = sv->application_segment_size;
    sv->global_information_ptr->transport_module = sv->my_tpal_objid;
    /* 6 */
    if (rows == 0) return;
    /* 7 */
    sv->nam_profiles_ptr = static_cast<GnaT_Profile_Table *>(prim_prg_mem_alloc(sizeof(GnaT_Profile_Table)));
    // The count covers empty slots as well. No code here writes NULL into them, so the readers'
    // NULL checks rely on prim_prg_mem_alloc returning cleared memory.
    sv->nam_profiles_ptr->instance_count = slots;
    sv->nam_profiles_ptr->instances = static_cast<GnaT_Profile_Instance **>(
        prim_prg_mem_alloc(sizeof(GnaT_Profile_Instance *) * (size_t)(slots > 0 ? slots : 1)));
    for (const GnaT_Client_App_Type &t : gna_client_app_types) sv->*t.stat_index = 0;
    /* 8 */
    int slot = 0;
    bool known = false;
    for (int i = 0; i < rows; ++i) {
        const Objid row = gna_client_row(compound, i);
        char name[PRIMC_TEXT_SIZE] = "";
        prim_ima_obj_attr_text_get(row, "Profile Name", name, sizeof name);
        // The active-profile record is added before the description is looked up, so a row naming
        // an unknown profile gets one too. It is one record per row, not per client, and the two
        // -1 values say that no particular repetition is meant.
        auto *active = static_cast<GnaT_Active_Profile *>(prim_prg_mem_alloc(sizeof(GnaT_Active_Profile)));
        active->profile_name = gna_text_copy(name);
        active->profile_repetition_index = -1;
        active->application_repetition_index = -1;
        prim_prg_list_insert(sv->active_profiles_lptr, active, PRGC_LISTPOS_TAIL);
        const int clients = sv->node_is_lan == 1 ? gna_client_count(sv, row) : 1;
        auto *description =
            static_cast<GnaT_Profile_Desc *>(nmu_data_def_entry_access(GnaC_Profile_Descriptions_Category, name));
        if (description == NULL) {
            // The name "None" is a deliberate blank row and is passed over without a log entry.
            if (std::strcmp(name, "None") != 0) gna_missing_profile_log_write(name);
            /* The clients of an unknown profile keep their slots empty. */
            if (sv->node_is_lan == 1)
                slot += clients;
            else
                slot++;
            continue;
        }
        known = true;
        // More than one client makes the row shared: its instances all read the same statistic
        // index, as the parser does not advance the counter for them. With 5 clients and the email
        // counter at 0, all five get index 0; with a single client, it gets 0 and the counter
        // moves to 1.
        const int shared = clients == 1 ? 0 : 1;
        for (int c = 0; c < clients; ++c) {
            sv->nam_profiles_ptr->instances[slot] = gna_client_profile_parser(sv, description, shared, 0, slot);
            slot++;
        }
    }
    /* 9 */
    if (known) gna_nam_profiles_start(sv, -1);
}

// Builds one instance from a published description and returns it to the caller, who puts it in
// the table. index is the slot it will occupy and is kept in custom applications. remote
// suppresses the listener setup but is not stored: the caller sets the instance's own remote
// field, and start and repetition data are filled in later by gna_nam_profiles_start.
GnaT_Profile_Instance *gna_client_profile_parser(GnaT_Clsvr_Mgr_Sv *sv, GnaT_Profile_Desc *description,
                                                 int shared_index, int remote, int index) {
    /* 1 */
    int rows = 0;
    const Objid destinations = gna_client_compound(sv->my_objid, "Destination Preferences", &rows);
    (void)rows;
    int transport_rows = 0;
    const Objid transports = gna_client_compound(sv->my_objid, "Transport Protocol", &transport_rows);
    const Objid transport_row = transport_rows > 0 ? gna_client_row(transports, 0) : PRIMC_OBJID_INVALID;
    /* What ends the run is found before anything is built. */
    for (int r = 0; r < description->application_row_count; ++r) {
        const GnaT_App_Desc *app = description->application_rows[r].application;
        if (app == NULL) continue;
        if (app->application_type < GnaC_App_Database || app->application_type > GnaC_App_Custom)
            gna_client_nam_error("Application type is unknown", "", "");
        // Tested inside the loop, so a missing transport row matters only when the profile has at
        // least one usable application.
        if (transport_row == PRIMC_OBJID_INVALID)
            gna_client_nam_error("Attribute Transport Protocol has no row.", "", "");
    }
    /* 2 */
    auto *instance = static_cast<GnaT_Profile_Instance *>(prim_prg_mem_alloc(sizeof(GnaT_Profile_Instance)));
    // Borrowed from the description. gna_profile_instance_free frees the name of any instance
    // whose remote field is not 0, so code that sets that field must first replace this pointer
    // with a copy.
    instance->profile_name = description->name;
    instance->profile_description = description;
    const int n = description->application_row_count;
    instance->application_instance_count = n;
    instance->application_instances =
        static_cast<GnaT_App_Instance **>(prim_prg_mem_alloc(sizeof(GnaT_App_Instance *) * (size_t)(n > 0 ? n : 1)));
    /* 3 */
    int next = 0;
    for (int r = 0; r < n; ++r) {
        GnaT_Profile_App_Row *row = &description->application_rows[r];
        if (row->application == NULL) {
            // Rows without an application are squeezed out: the count drops while next does not
            // move. Of three rows with the middle one empty, instances 0 and 1 remain with a count
            // of 2, and their row_index values are 0 and 2, so row_index still refers to the
            // description.
            instance->application_instance_count--;
            continue;
        }
        const int type = row->application->application_type;
        const GnaT_Client_App_Type &kind = gna_client_app_types[type];
        auto *app = static_cast<GnaT_App_Instance *>(prim_prg_mem_alloc(sizeof(GnaT_App_Instance)));
        app->application_row = row;
        app->global_information = sv->global_information_ptr;
        app->profile_name = instance->profile_name;
        app->lan_workstation_id = -1;
        app->lan_handle = NULL;
        app->source_names = sv->sources_lptr;
        app->workstation_type = sv->my_workstation_type;
        app->row_index = r;
        char transport[PRIMC_TEXT_SIZE] = "";
        prim_ima_obj_attr_text_get(transport_row, kind.transport_attr, transport, sizeof transport);
        app->transport_protocol = gna_text_copy(transport);
        // Taken before the counter moves, so the instance gets the first free index. A custom
        // application reserves one index per task: with the counter at 0 and 3 tasks, it uses 0 to
        // 2 and the next custom application starts at 3. The other types reserve one.
        app->statistic_index = sv->*kind.stat_index;
        if (type == GnaC_App_Custom) {
            if (shared_index == 0)
                sv->*kind.stat_index +=
                    static_cast<const GnaT_Custom_Desc *>(row->application->per_type_description)->task_count;
            app->task_replay_records = sv->task_mgr_list_ptr;
            app->profile_instance_index = index;
            if (remote == 0) gna_custom_listener_setup(sv, row->application, transport);
        } else {
            if (shared_index == 0) sv->*kind.stat_index += 1;
            if (type == GnaC_App_Http) app->mtu = sv->mtu_sv;
            const GnaT_App_Rsvp_Block *rsvp = gna_client_rsvp_block(row->application);
            app->rsvp_parameters = client_nam_rsvp_params_read(sv, rsvp->rsvp_status, rsvp->outbound_flow,
                                                               rsvp->inbound_flow, kind.rsvp_service);
            gna_client_actual_servers_parse(sv, destinations, gna_client_symbolic_name(row->application), app);
        }
        instance->application_instances[next++] = app;
    }
    return instance;
}

void gna_client_actual_servers_parse(GnaT_Clsvr_Mgr_Sv *, Objid preferences, const char *symbolic_name,
                                     GnaT_App_Instance *app) {
    // Cleared first, so that every early return below leaves an application with no destinations
    // instead of a half-filled list.
    app->destination_count = 0;
    app->destinations = NULL;
    if (preferences == PRIMC_OBJID_INVALID || symbolic_name == NULL) return;
    const int rows = prim_topo_child_count(preferences, PRIMC_OBJTYPE_COMPOUND_ROW);
    for (int i = 0; i < rows; ++i) {
        const Objid row = gna_client_row(preferences, i);
        char name[PRIMC_TEXT_SIZE] = "";
        prim_ima_obj_attr_text_get(row, "Symbolic Name", name, sizeof name);
        if (std::strcmp(name, symbolic_name) != 0) continue;
        int count = 0;
        const Objid actual = gna_client_compound(row, "Actual Name", &count);
        // The first row with a matching symbolic name decides. If it has no actual names, the
        // search ends here, and a later row with the same name is not tried.
        if (count == 0) return;
        app->destinations =
            static_cast<GnaT_Dest_Entry **>(prim_prg_mem_alloc(sizeof(GnaT_Dest_Entry *) * (size_t)count));
        double sum = 0.0;
        for (int j = 0; j < count; ++j) {
            const Objid entry_row = gna_client_row(actual, j);
            auto *entry = static_cast<GnaT_Dest_Entry *>(prim_prg_mem_alloc(sizeof(GnaT_Dest_Entry)));
            char actual_name[PRIMC_TEXT_SIZE] = "";
            prim_ima_obj_attr_text_get(entry_row, "Name", actual_name, sizeof actual_name);
            entry->name = gna_text_copy(actual_name);
            // Holds the raw weight for now; the division has to wait until the sum over all
            // entries is known.
            prim_ima_obj_attr_get(entry_row, "Selection Weight", &entry->normalised_selection_weight);
            sum += entry->normalised_selection_weight;
            app->destinations[j] = entry;
        }
        // Weights of 10 and 30 give a sum of 40 and become 0.25 and 0.75. A sum of 0 leaves the
        // weights as they were read, which avoids a division by zero.
        for (int j = 0; j < count; ++j)
            if (sum != 0.0) app->destinations[j]->normalised_selection_weight /= sum;
        app->destination_count = count;
        return;
    }
}

GnaT_Rsvp_Params *client_nam_rsvp_params_read(GnaT_Clsvr_Mgr_Sv *sv, int status, const char *outbound,
                                              const char *inbound, int service_index) {
    // NULL is the result for a description without RSVP and also when a flow specification cannot
    // be found, so callers cannot tell the two apart. The parameters are given whole or not at
    // all: both directions need a specification, and the block is freed if either is missing.
    if (status == 0) return NULL;
    auto *params = static_cast<GnaT_Rsvp_Params *>(prim_prg_mem_alloc(sizeof(GnaT_Rsvp_Params)));
    if (params == NULL) gna_client_nam_error("Unable to allocate memory for RSVP parameters", "", "");
    params->outbound_flow_specification = gna_client_flow_spec(outbound);
    if (params->outbound_flow_specification == NULL) {
        prim_prg_mem_free(params);
        return NULL;
    }
    params->inbound_flow_specification = gna_client_flow_spec(inbound);
    if (params->inbound_flow_specification == NULL) {
        prim_prg_mem_free(params);
        return NULL;
    }
    params->profile_name_list = rsvp_app_profile_list_get(rsvp_app_sup_profile_read(sv->my_objid), service_index);
    return params;
}

void gna_nam_profiles_start(GnaT_Clsvr_Mgr_Sv *sv, int index) {
    const GnaT_Profile_Table *table = sv->nam_profiles_ptr;
    if (table == NULL) return;
    // An index of -1 covers the whole table, as at start-up; any other value starts that one slot.
    const int first = index == -1 ? 0 : index;
    const int last = index == -1 ? table->instance_count - 1 : index;
    for (int i = first; i <= last; ++i) {
        GnaT_Profile_Instance *instance = gna_profile_instance(sv, i);
        if (instance == NULL) continue;
        const GnaT_Profile_Desc *d = instance->profile_description;
        // A handed-over row starts at the current time, without drawing from the profile's start
        // time distribution.
        const double offset = instance->remote == 1 ? 0.0 : nmu_dist_outcome(d->start_time);
        if (!gna_profile_start_schedule(sv, i, offset)) continue;
        // The number drawn counts repetitions after the first run, hence the + 1: an outcome of
        // 2.7 is cut to 2 and gives 3 runs, and an outcome of 0 gives one. An instance whose start
        // was refused does not get here and keeps its previous count.
        instance->repetitions_left = d->number_of_repetitions == NULL
                                         ? gna_unlimited_runs
                                         : (int)std::trunc(nmu_dist_outcome(d->number_of_repetitions)) + 1;
    }
}

void gna_next_profile_schedule(GnaT_Clsvr_Mgr_Sv *sv, int index) {
    GnaT_Profile_Instance *instance = gna_profile_instance(sv, index);
    // A start that arrives with no runs left schedules neither an end nor a successor.
    if (instance == NULL || instance->repetitions_left <= 0) return;
    const GnaT_Profile_Desc *d = instance->profile_description;
    double end;
    if (instance->remote == 1) {
        // An absolute time already, unlike the duration in the other branch, which is added to the
        // current time.
        end = sv->remote_end_time;
        instance->run_duration = end;
    } else {
        // A profile without a duration gets the full simulation length, so its end falls at or
        // after the end of the simulation whenever it starts.
        const double duration = d->duration == NULL ? sv->sim_duration : nmu_dist_outcome(d->duration);
        end = sv->current_sim_time + duration;
        instance->run_duration = duration;
    }
    // For index 4 the code is 4 plus the base, and gna_profile_destroy subtracts the base again.
    // Slot indices must stay below the base, or start and end codes would overlap.
    prim_intrpt_schedule_self(end, index + GnaC_Clsvr_Mgr_Profile_End_Base);
    instance->repetitions_left--;
    // Pattern 1 counts the gap from the start of this run, so runs may overlap. Pattern 0 waits
    // for gna_profile_destroy, which counts from the end. For a run from 100 to 150 and a gap of
    // 20, the next start is at 120 under pattern 1 and at 170 under pattern 0.
    if (d->repetition_pattern == 1 && instance->repetitions_left > 0)
        gna_profile_start_schedule(sv, index, nmu_dist_outcome(d->inter_repetition_time));
}

void gna_profile_spawn(GnaT_Clsvr_Mgr_Sv *sv, int index) {
    GnaT_Profile_Instance *instance = gna_profile_instance(sv, index);
    if (instance == NULL) return;
    instance->invoked_remotely = instance->remote == 1 ? 1 : 0;
    // The manager process receives the address of a heap cell holding the instance pointer, so the
    // cell outlives this call. It is freed here only if the process could not be created; the
    // instance itself remains the table's.
    auto **cell = static_cast<GnaT_Profile_Instance **>(prim_prg_mem_alloc(sizeof(GnaT_Profile_Instance *)));
    *cell = instance;
    const Prohandle manager = prim_pro_create("gna_profile_mgr", cell);
    if (!prim_pro_valid(manager)) {
        prim_prg_mem_free(cell);
        gna_client_nam_error("Unable to create profile manager process.", "", "");
    }
    prim_pro_invoke(manager, NULL);
}

// Handles the end code of a run. Despite the name it frees no instance: it either retires a
// handed-over row or schedules the next run of a serial profile.
void gna_profile_destroy(GnaT_Clsvr_Mgr_Sv *sv, int code) {
    const int index = code - GnaC_Clsvr_Mgr_Profile_End_Base;
    GnaT_Profile_Instance *instance = gna_profile_instance(sv, index);
    if (instance == NULL) return;
    const GnaT_Profile_Desc *d = instance->profile_description;
    if (instance->remote == 1) {
        gna_remote_profile_run_end(sv, instance);
        return;
    }
    // Patterns other than 0 leave here, because a concurrent successor was already scheduled when
    // the run started. Going on would start it twice.
    if (instance->remote == gna_remote_ended || d->repetition_pattern != 0 || instance->repetitions_left <= 0) return;
    const double gap = nmu_dist_outcome(d->inter_repetition_time);
    /* An unlimited run of no length followed at once by the next would
     * repeat without end at this instant. */
    if (d->number_of_repetitions == NULL && gap == 0.0 && instance->run_duration == 0.0) {
        // A finite count would run out by itself, and a gap or a run of some length would move the
        // clock, so only the combination of all three conditions is stopped. No further start is
        // scheduled, which ends the instance although its count is still high.
        char line[PRIMC_TEXT_SIZE];
        std::snprintf(line, sizeof line,
                      "Profile %s: application %s repeats without end at t = %f; further repetitions are not started.",
                      instance->profile_name, "(all)", sv->current_sim_time);
        prim_sim_message(line, "");
        return;
    }
    gna_profile_start_schedule(sv, index, gap);
}

// Returns the index of an empty slot for a handed-over row, and the caller puts the instance
// there. With 4 slots of which slot 2 has ended, the result is 2; with none ended, the table grows
// to 5 and the result is 4.
int gna_profile_table_slot_append(GnaT_Clsvr_Mgr_Sv *sv) {
    if (sv->nam_profiles_ptr == NULL)
        sv->nam_profiles_ptr = static_cast<GnaT_Profile_Table *>(prim_prg_mem_alloc(sizeof(GnaT_Profile_Table)));
    GnaT_Profile_Table *table = sv->nam_profiles_ptr;
    const int count = table->instances == NULL ? 0 : table->instance_count;
    /* A slot whose handed-over row has ended is taken again; its instance
     * goes now (its last run ended at an earlier event). */
    for (int i = 0; i < count; ++i) {
        // Slots that are NULL because a profile was unknown are not reused; only ended handed-over
        // rows qualify.
        if (table->instances[i] == NULL || table->instances[i]->remote != gna_remote_ended) continue;
        gna_profile_instance_free(table->instances[i]);
        table->instances[i] = NULL;
        return i;
    }
    auto *slots = static_cast<GnaT_Profile_Instance **>(
        prim_prg_mem_alloc(sizeof(GnaT_Profile_Instance *) * (size_t)(count + 1)));
    // The pointers keep their positions in the larger array, because pending self-interrupts and
    // custom applications refer to instances by index. Pointers to the instances stay valid too,
    // while one to the old array does not.
    for (int i = 0; i < count; ++i) slots[i] = table->instances[i];
    slots[count] = NULL;
    prim_prg_mem_free(table->instances);
    table->instances = slots;
    table->instance_count = count + 1;
    return count;
}

void gna_client_profiles_release(GnaT_Clsvr_Mgr_Sv *sv) {
    GnaT_Profile_Table *table = sv->nam_profiles_ptr;
    if (table != NULL) {
        for (int i = 0; table->instances != NULL && i < table->instance_count; ++i) {
            GnaT_Profile_Instance *instance = table->instances[i];
            if (instance == NULL) continue;
            gna_profile_instance_free(instance);
        }
        prim_prg_mem_free(table->instances);
        prim_prg_mem_free(table);
        sv->nam_profiles_ptr = NULL;
    }
    // Freed after the instances, whose applications point to it. Setting both pointers to NULL
    // lets a second call find no table and lets gna_profile_instance return NULL from then on.
    prim_prg_mem_free(sv->global_information_ptr);
    sv->global_information_ptr = NULL;
}
