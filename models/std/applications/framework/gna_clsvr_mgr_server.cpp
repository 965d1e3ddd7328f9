/*
 * gna_clsvr_mgr_server.cpp: the client/server manager's server services
 * and server statistics (gna_clsvr_mgr.h): the manager's registration in
 * the process registry with the look-up of the node's TPAL and CPU
 * resource (gna_clsrv_mgr_sv_init), the reading of the node's "Services"
 * into service records with their speeds, overheads, statistics and
 * registry entries (nas_conf_read), the LAN server id
 * (nas_serv_id_assign), the passive sessions on which the services listen
 * (nas_open) and their clean-up (nas_session_cleanup), the statistic
 * writers of the server role, the diagnostic prints of services and
 * server sessions and the server's error and warning texts.
 *
 * Path of a connection: start exit registers each service with TPAL and
 * opens one passive session per distinct (transport, port) here; TPAL's
 * OPEN indication (18) reaches the open state, which counts the session
 * and calls nas_open for a fresh listener; the CLOSE (66) or ABORT (130)
 * reaches the close state, which calls nas_session_cleanup.
 *
 * Ownership: the manager owns its service records (name, transport, RSVP
 * record; the RSVP profile list is the RSVP package's), its session records
 * (pool "GNA server session structure", with their "tpal_req") and the
 * registry entries with their texts; the release of the block frees them
 * at the end of the run, and the package's reset releases the pool (and
 * the request processing's job pool beside it).
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gna_clsvr_mgr.h"
#include "gna_config_read.h"
#include "gna_notif_log_support.h"
#include "gna_support.h"
#include "nmu_data_def.h"
#include "nmu_qm.h"
#include "rsvp_app_support.h"
#include "sim_library.h"
#include "tpal_support.h"

namespace {

const char *const nas_error_heading = "Error in generic application server (net_app_serv_v2):";
const char *const nas_warn_heading = "Warning from generic application server (net_app_serv_v2):";

/* Returns a new copy of text (the caller frees it). */
char *gna_clsvr_mgr_text_copy(const char *text) {
    const size_t n = std::strlen(text) + 1;
    char *copy = static_cast<char *>(prim_prg_mem_alloc(n));
    std::memcpy(copy, text, n);
    return copy;
}

}  // namespace

void gna_clsrv_mgr_sv_init(GnaT_Clsvr_Mgr_Sv *sv) {
    char name[PRIMC_TEXT_SIZE] = "gna_clsvr_mgr";
    prim_ima_obj_attr_text_get(sv->my_objid, "process model", name, sizeof name);
    sv->process_record_handle = nmu_pr_process_register(sv->my_node_id, sv->my_objid, prim_pro_self(), name);
    sv->task_mgr_list_ptr = prim_prg_list_create();

    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, sv->my_node_id, "protocol",
                            NmuPrC_String, "tpal", (const char *)NULL);
    const int count = prim_prg_list_size(found);
    if (count == 1)
        nmu_pr_attr_get(static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0)), "module objid",
                        NmuPrC_Objid, &sv->my_tpal_objid);
    prim_prg_list_destroy(found);
    if (count != 1) gna_clsrv_mgr_error("No or more than one process(es) exist with their protocols as TPAL.", "", "");

    char address[PRIMC_TEXT_SIZE] = "";
    prim_ima_obj_attr_text_get(sv->my_tpal_objid, "Address", address, sizeof address);
    sv->my_tpal_address = gna_clsvr_mgr_text_copy(address);

    if (global_tier_info_lptr == NULL) global_tier_info_lptr = prim_prg_list_create();
    sv->cpu_resource_hndl = Nmu_Resource_Handle_Get(sv->my_node_id, (int)sv->my_objid, "CPU");
}

void nas_serv_id_assign(GnaT_Clsvr_Mgr_Sv *sv) {
    /* The rule of gna_clsvr_mgr_lan_records_find: at least one record. */
    PrgT_List *found = gna_clsvr_mgr_lan_records_find(sv->my_node_id);
    if (prim_prg_list_size(found) > 0) {
        double count = 0.0;
        nmu_pr_attr_get(static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0)), "wkstn count",
                        NmuPrC_Double, &count);
        sv->node_is_lan = 1;
        sv->server_id = (int)count;
        sv->my_lan_handle = llm_lan_handle_get(sv->my_node_id);
        llm_random_wkstn_id_assign(sv->my_lan_handle, &sv->server_id);
    }
    prim_prg_list_destroy(found);
}

/* ---- diagnostic prints ---- */

void nas_list_print(const GnaT_Clsvr_Mgr_Sv *sv) {
    const int n = prim_prg_list_size(&sv->serv_list);
    for (int i = 0; i < n; ++i) {
        const auto *s = static_cast<const NasT_Service *>(prim_prg_list_access(&sv->serv_list, i));
        if (s == NULL) continue;
        std::printf("(%20s) %s port %d: popularity %g\n", s->name ? s->name : "", s->transport ? s->transport : "",
                    s->port, s->popularity);
    }
}

void nas_sess_list_print(const GnaT_Clsvr_Mgr_Sv *sv) {
    const int n = prim_prg_list_size(&sv->sess_list);
    for (int i = 0; i < sv->sess_list_size && i < n; ++i) {
        const auto *s = static_cast<const NasT_Session *>(prim_prg_list_access(&sv->sess_list, i));
        if (s == NULL || s->service == NULL) continue;
        const NasT_Service *svc = s->service;
        std::printf("%20s ->  %s local port %4d: Type of service: %25s, %d jobs queued\n", svc->name ? svc->name : "",
                    svc->transport ? svc->transport : "", svc->port,
                    nmu_qm_tos_value_to_tos_name_convert(svc->type_of_service), prim_prg_list_size(s->jobs));
    }
}

void nas_error(const char *text) { prim_sim_end(nas_error_heading, text, NULL, NULL); }

void nas_warn(const char *text) { prim_prg_odb_print_major(nas_warn_heading, text, (const char *)NULL); }

/* ---- the application kinds a server offers ---- */

namespace {

using Sv = GnaT_Clsvr_Mgr_Sv;

/* One application-description type that a server offers. */
struct NasT_Kind {
    int app_type; /* GnaC_App_* */
    int port;
    const char *transport_attr; /* in the first row of "Transport Protocol" */
    int service_types[2];       /* the second -1 for one type */
};

const NasT_Kind nas_kinds[] = {
    {GnaC_App_Database, GnaC_Port_Database, "Database Transport", {GnaC_Service_Database, -1}},
    {GnaC_App_Email, GnaC_Port_Email, "Email Transport", {GnaC_Service_Email_Send, GnaC_Service_Email_Receive}},
    {GnaC_App_Ftp, GnaC_Port_Ftp, "Ftp Transport", {GnaC_Service_Ftp_Get, GnaC_Service_Ftp_Put}},
    {GnaC_App_Http, GnaC_Port_Http, "Http Transport", {GnaC_Service_Http, -1}},
    {GnaC_App_Rlogin, GnaC_Port_Rlogin, "Remote Login Transport", {GnaC_Service_Rlogin, -1}},
    {GnaC_App_Print, GnaC_Port_Print, "Print Transport", {GnaC_Service_Print, -1}},
    {GnaC_App_Custom, GnaC_Port_Custom, "Custom Application Transport", {GnaC_Service_Custom, -1}},
};

const NasT_Kind *nas_kind_of(int app_type) {
    for (const NasT_Kind &k : nas_kinds)
        if (k.app_type == app_type) return &k;
    return NULL;
}

/* ---- statistic groups ----
 * One group per application group of the server statistics: its local and
 * global names and the handles of its statistics in the block. A handle
 * the group lacks (print sends nothing) is a null member. */

using Handle = Stathandle Sv::*;

enum { NasC_Bytes_Rcvd, NasC_Pkts_Rcvd, NasC_Bytes_Sent, NasC_Pkts_Sent, NasC_Traffic_Count };
enum { NasC_Num_Sess, NasC_Num_Jobs, NasC_Service_Time, NasC_Load_Count };

struct NasT_Stat_Group {
    const char *local_group;
    const char *global_group;
    Handle local_traffic[NasC_Traffic_Count];
    Handle load[NasC_Load_Count];
    Handle global_traffic[NasC_Traffic_Count];
};

const char *const nas_traffic_names[NasC_Traffic_Count] = {"Traffic Received (bytes/sec)",
                                                           "Traffic Received (packets/sec)", "Traffic Sent (bytes/sec)",
                                                           "Traffic Sent (packets/sec)"};
const char *const nas_load_names[NasC_Load_Count] = {"Load (sessions/sec)", "Load (requests/sec)",
                                                     "Task Processing Time (sec)"};
/* The global group's registration order. */
const int nas_global_order[NasC_Traffic_Count] = {NasC_Pkts_Sent, NasC_Pkts_Rcvd, NasC_Bytes_Sent, NasC_Bytes_Rcvd};

// clang-format off
#define NAS_TRAFFIC(T) {&Sv::T##_BYTES_RCVD, &Sv::T##_PKTS_RCVD, &Sv::T##_BYTES_SENT, &Sv::T##_PKTS_SENT}
#define NAS_LOAD(L) {&Sv::L##_SERV_NUM_SESS, &Sv::L##_SERV_NUM_JOBS, &Sv::L##_SERV_SERVICE_TIME}
#define NAS_GLOBAL(T) {&Sv::SER_GLOBAL_##T##_BYTES_RCVD, &Sv::SER_GLOBAL_##T##_PKTS_RCVD, \
                       &Sv::SER_GLOBAL_##T##_BYTES_SENT, &Sv::SER_GLOBAL_##T##_PKTS_SENT}
enum { NasC_Custom, NasC_Db_Query, NasC_Db_Entry, NasC_Email, NasC_Ftp, NasC_Http, NasC_Print, NasC_Rlogin };
const NasT_Stat_Group nas_stat_groups[] = {
    {"Server Custom Application", "Custom Application", NAS_TRAFFIC(CUST_APP), NAS_LOAD(CUST_APP), NAS_GLOBAL(CUST_APP)},
    {"Server DB Query", "DB Query", NAS_TRAFFIC(DB_QUERY), NAS_LOAD(DB_QUERY), NAS_GLOBAL(DB_QUERY)},
    {"Server DB Entry", "DB Entry", NAS_TRAFFIC(DB_ENTRY), NAS_LOAD(DB_ENTRY), NAS_GLOBAL(DB_ENTRY)},
    {"Server Email", "Email", NAS_TRAFFIC(EMAIL), NAS_LOAD(EMAIL), NAS_GLOBAL(EMAIL)},
    {"Server Ftp", "Ftp", NAS_TRAFFIC(FTP), NAS_LOAD(FTP), NAS_GLOBAL(FTP)},
    {"Server Http", "HTTP", NAS_TRAFFIC(HTTP), NAS_LOAD(HTTP), NAS_GLOBAL(HTTP)},
    {"Server Print", "Print", {&Sv::PRINT_BYTES_RCVD, &Sv::PRINT_PKTS_RCVD, nullptr, nullptr}, NAS_LOAD(PRINT),
     {&Sv::SER_GLOBAL_PRINT_BYTES_RCVD, &Sv::SER_GLOBAL_PRINT_PKTS_RCVD, nullptr, nullptr}},
    {"Server Remote Login", "Remote Login", NAS_TRAFFIC(RLOGIN), NAS_LOAD(REMOTE_LOGIN), NAS_GLOBAL(RLOGIN)},
};
#undef NAS_TRAFFIC
#undef NAS_LOAD
#undef NAS_GLOBAL
// clang-format on

/* The group of a service type: for a database request the query group when
 * its "type_of_request" is -3, else the entry group; NULL for 9, 10, 11 and
 * any other type. */
const NasT_Stat_Group *nas_group_of(int service_type, int type_of_request) {
    switch (service_type) {
    case GnaC_Service_Custom:
        return &nas_stat_groups[NasC_Custom];
    case GnaC_Service_Database:
        return &nas_stat_groups[type_of_request == NasC_Db_Query_Request ? NasC_Db_Query : NasC_Db_Entry];
    case GnaC_Service_Email_Send:
    case GnaC_Service_Email_Receive:
        return &nas_stat_groups[NasC_Email];
    case GnaC_Service_Ftp_Get:
    case GnaC_Service_Ftp_Put:
        return &nas_stat_groups[NasC_Ftp];
    case GnaC_Service_Http:
        return &nas_stat_groups[NasC_Http];
    case GnaC_Service_Print:
        return &nas_stat_groups[NasC_Print];
    case GnaC_Service_Rlogin:
        return &nas_stat_groups[NasC_Rlogin];
    default:
        return NULL;
    }
}

void nas_stat_group_register(Sv *sv, const NasT_Stat_Group &g) {
    char name[PRIMC_TEXT_SIZE];
    for (int i = 0; i < NasC_Traffic_Count; ++i) {
        if (g.local_traffic[i] == nullptr) continue;
        std::snprintf(name, sizeof name, "%s.%s", g.local_group, nas_traffic_names[i]);
        sv->*g.local_traffic[i] = prim_stat_reg(name, -1, PRIMC_STAT_LOCAL);
    }
    for (int i = 0; i < NasC_Load_Count; ++i) {
        std::snprintf(name, sizeof name, "%s.%s", g.local_group, nas_load_names[i]);
        sv->*g.load[i] = prim_stat_reg(name, -1, PRIMC_STAT_LOCAL);
    }
    for (int k : nas_global_order) {
        if (g.global_traffic[k] == nullptr) continue;
        std::snprintf(name, sizeof name, "%s.%s", g.global_group, nas_traffic_names[k]);
        sv->*g.global_traffic[k] = prim_stat_reg(name, -1, PRIMC_STAT_GLOBAL);
    }
}

/* A traffic sample: the value to the local and the global statistic, then
 * 0.0 to both. A group without that statistic (print's sent traffic)
 * writes nothing. */
void nas_traffic_write(Sv *sv, int service_type, int type_of_request, int which, double value) {
    const NasT_Stat_Group *g = nas_group_of(service_type, type_of_request);
    if (g == NULL || g->local_traffic[which] == nullptr) return;
    prim_stat_write(sv->*g->local_traffic[which], value);
    prim_stat_write(sv->*g->global_traffic[which], value);
    prim_stat_write(sv->*g->local_traffic[which], 0.0);
    prim_stat_write(sv->*g->global_traffic[which], 0.0);
}

/* ---- registry entries and the record pools ---- */

/* Session ids run from 0 to this, then start again at 0. */
#define NasC_Session_Id_Max 1073741823

/* The pools of the server's records, by NasT_Pool, each defined at its
 * first use in a run. */
const char *const nas_pool_names[] = {"GNA server session structure", "GNA server job structure"};
const size_t nas_pool_sizes[] = {sizeof(NasT_Session), sizeof(NasT_Job)};
Pmohandle nas_pools[2];
#define NasC_Pool_Block 16

void nas_server_reset(void) {
    for (Pmohandle &pool : nas_pools) {
        if (pool != NULL) prim_prg_pmo_release(pool);
        pool = NULL;
    }
}
SIM_LIBRARY_RESET(nas_server_reset);

/* Returns a new copy of text (the caller frees it). */
char *nas_text_copy(const char *text) {
    return static_cast<char *>(prim_prg_mem_copy_create(text, std::strlen(text) + 1));
}

bool nas_trace_on(void) {
    return prim_sim_debug() && (prim_prg_odb_ltrace_active("gna") || prim_prg_odb_ltrace_active("net_app_serv"));
}

/* The loaded overhead distribution of a service type: normal with variance
 * O x O / 100 for a positive overhead, else constant O. */
void nas_overhead_set(Sv *sv, int service_type, double overhead) {
    if (sv->overhead_dist[service_type] != NULL) nmu_dist_destroy(sv->overhead_dist[service_type]);
    sv->overhead_dist[service_type] = overhead > 0.0 ? nmu_dist_load("normal", overhead, overhead * overhead / 100.0)
                                                     : nmu_dist_load("constant", overhead, 0.0);
}

/* The service record of one configured service, appended to serv_list. */
NasT_Service *nas_service_create(Sv *sv, const char *name, const char *transport, const NasT_Kind &kind,
                                 Objid description) {
    auto *service = static_cast<NasT_Service *>(prim_prg_mem_alloc(sizeof(NasT_Service)));
    if (service == NULL) nas_error("Unable to allocate service record.");
    prim_prg_list_insert(&sv->serv_list, service, PRGC_LISTPOS_TAIL);
    service->name = nas_text_copy(name);
    service->transport = nas_text_copy(transport);
    service->port = kind.port;
    if (!prim_ima_obj_attr_exists(description, "Selection Weight") ||
        !prim_ima_obj_attr_get(description, "Selection Weight", &service->popularity))
        nas_error("Unable to get popularity from attribute.");
    if (!prim_ima_obj_attr_exists(description, "Type of Service") ||
        !prim_ima_obj_attr_get(description, "Type of Service", &service->type_of_service))
        nas_error("Unable to get type of service from attribute.");
    if (kind.app_type != GnaC_App_Print) {
        auto *rsvp = static_cast<GnaT_Rsvp_Params *>(prim_prg_mem_alloc(sizeof(GnaT_Rsvp_Params)));
        rsvp->profile_name_list =
            rsvp_app_profile_list_from_name_get(static_cast<PrgT_List *>(sv->rsvp_profile_table_ptr), kind.app_type);
        service->rsvp_parameters = rsvp;
    }
    return service;
}

/* One service name with its "Services" row's description row. */
void nas_service_read(Sv *sv, const char *name, Objid description, Objid transports, PrgT_List *entries, bool trace) {
    auto *app = static_cast<GnaT_App_Desc *>(nmu_data_def_entry_access(GnaC_App_Descriptions_Category, name));
    if (app == NULL) {
        gna_missing_service_log_write(name);
        return;
    }
    const NasT_Kind *kind = nas_kind_of(app->application_type);
    if (kind == NULL) return;
    GnaT_Config_Text transport = "";
    gna_cfg_text_read({transports, "Transport Protocol", NULL, NULL}, kind->transport_attr, transport);
    const GnaT_Config_Read_Site site = {description, "Description", NULL, NULL};
    if (gna_cfg_number_read<int>(site, "Service Status") == 0) return;
    const double speed = gna_cfg_number_read<double>(site, "Processing Speed");
    const double overhead = gna_cfg_number_read<double>(site, "Overhead");
    for (int type : kind->service_types) {
        if (type < 0) continue;
        sv->proc_speed[type] = speed;
        nas_overhead_set(sv, type, overhead);
    }
    nas_serv_stats_register(sv, kind->app_type);
    if (kind->app_type == GnaC_App_Custom) sv->custom_stats_registered = 1;
    if (std::strcmp(transport, "none") == 0) return;
    const NasT_Service *service = nas_service_create(sv, name, transport, *kind, description);
    nas_server_entry_add(sv, service, entries, trace);
}

/* The first row of a compound (a module's attribute or a row's), or
 * PRIMC_OBJID_INVALID when it has none. */
Objid nas_first_row(Objid holder, const char *attr) {
    Objid compound = PRIMC_OBJID_INVALID;
    if (!gna_cfg_compound_find({holder, attr, NULL, NULL}, holder, attr, &compound)) return PRIMC_OBJID_INVALID;
    return gna_cfg_row_count(compound) > 0 ? gna_cfg_row(compound, 0) : PRIMC_OBJID_INVALID;
}

}  // namespace

/* The registry entry of a service record, appended to entries; a server
 * name longer than the entry holds costs the entry only. */
void nas_server_entry_add(Sv *sv, const NasT_Service *service, PrgT_List *entries, bool trace) {
    char server_name[PRIMC_TEXT_SIZE];
    const int n = std::snprintf(server_name, sizeof server_name, "%d.%s", (int)sv->my_objid, service->name);
    if (n > NmuC_Server_Name_Size) {
        nas_warn("Server name is too long for use in `NmuPrT_Server_Entry.");
        return;
    }
    auto *entry = static_cast<NmuPrT_Server_Entry *>(prim_prg_mem_alloc(sizeof(NmuPrT_Server_Entry)));
    if (entry == NULL) nas_error("Unable to allocate memory for Service Record");
    entry->server_name = nas_text_copy(server_name);
    entry->transport = nas_text_copy(service->transport);
    entry->port = service->port;
    entry->listen_port = service->port;
    prim_prg_list_insert(entries, entry, PRGC_LISTPOS_TAIL);
    if (trace) {
        char line[PRIMC_TEXT_SIZE + 32];
        std::snprintf(line, sizeof line, "Added service record: %s", service->name);
        prim_prg_odb_print_major(line, (const char *)NULL);
    }
}

/* ---- the services ---- */

int nas_port_to_apptype(int port) {
    switch (port) {
    case GnaC_Port_Ftp:
        return GnaC_Service_Ftp_Get;
    case GnaC_Port_Rlogin:
        return GnaC_Service_Rlogin;
    case GnaC_Port_Email:
        return GnaC_Service_Email_Receive;
    case GnaC_Port_Http:
        return GnaC_Service_Http;
    case GnaC_Port_Video:
        return GnaC_Service_Video;
    case GnaC_Port_Database:
        return GnaC_Service_Database;
    case GnaC_Port_Print:
        return GnaC_Service_Print;
    case GnaC_Port_Custom:
        return GnaC_Service_Custom;
    case GnaC_Port_Voice:
        return GnaC_Service_Voice;
    default:
        return -1;
    }
}

void nas_conf_read(GnaT_Clsvr_Mgr_Sv *sv) {
    const bool trace = nas_trace_on();
    PrgT_List *entries = prim_prg_list_create();

    Objid services = PRIMC_OBJID_INVALID;
    gna_cfg_compound_find({sv->my_objid, "Services", NULL, NULL}, sv->my_objid, "Services", &services);
    const int rows = services == PRIMC_OBJID_INVALID ? 0 : gna_cfg_row_count(services);
    Objid all_row = PRIMC_OBJID_INVALID;
    for (int i = 0; i < rows && all_row == PRIMC_OBJID_INVALID; ++i) {
        GnaT_Config_Text name = "";
        gna_cfg_text_read({gna_cfg_row(services, i), "Services", NULL, NULL}, "Name", name);
        if (std::strcmp(name, GnaC_All_Services_Entry) == 0) all_row = gna_cfg_row(services, i);
    }
    const Objid transports = nas_first_row(sv->my_objid, "Transport Protocol");
    sv->rsvp_profile_table_ptr = rsvp_app_sup_profile_read(sv->my_objid);

    if (all_row != PRIMC_OBJID_INVALID) {
        const Objid description = nas_first_row(all_row, "Description");
        const auto *names =
            static_cast<const PrgT_List *>(nmu_data_def_entry_access(GnaC_App_Names_Category, GnaC_All_Services_Entry));
        const int n = prim_prg_list_size(names);
        for (int i = 0; i < n; ++i)
            nas_service_read(sv, static_cast<const char *>(prim_prg_list_access(names, i)), description, transports,
                             entries, trace);
    } else {
        for (int i = 0; i < rows; ++i) {
            const Objid row = gna_cfg_row(services, i);
            GnaT_Config_Text name = "";
            gna_cfg_text_read({row, "Services", NULL, NULL}, "Name", name);
            nas_service_read(sv, name, nas_first_row(row, "Description"), transports, entries, trace);
        }
    }

    if (prim_prg_list_size(&sv->serv_list) > 0) {
        if (trace) prim_prg_odb_print_major("Registering Server in Process Registry.", (const char *)NULL);
        nmu_pr_attr_set(sv->process_record_handle, "Protocol", NmuPrC_String, "server", "TPAL Address", NmuPrC_String,
                        sv->my_tpal_address, "Server Registry", NmuPrC_Pointer, (void *)entries, (const char *)NULL);
        sv->server_registry_lptr = entries;
    } else {
        nas_server_entries_free(entries);
    }
}

void nas_server_entries_free(PrgT_List *entries) {
    if (entries == NULL) return;
    while (prim_prg_list_size(entries) > 0) {
        auto *e = static_cast<NmuPrT_Server_Entry *>(prim_prg_list_remove(entries, PRGC_LISTPOS_HEAD));
        prim_prg_mem_free(e->server_name);
        prim_prg_mem_free(e->transport);
        prim_prg_mem_free(e);
    }
    prim_prg_list_destroy(entries);
}

void nas_open(GnaT_Clsvr_Mgr_Sv *sv, NasT_Service *service) {
    if (trace_active) {
        char line[PRIMC_TEXT_SIZE * 2];
        std::snprintf(line, sizeof line, "Opening new service (%s) on %s port %d with tos %d", service->name,
                      service->transport, service->port, service->type_of_service);
        prim_prg_odb_print_major(line, (const char *)NULL);
    }
    auto *session = static_cast<NasT_Session *>(nas_pool_record_alloc(NasC_Pool_Session));
    if (session == NULL) nas_error("Unable to allocate GNA server session structure.");
    session->jobs = prim_prg_list_create();
    session->service = service;
    session->session_id = sv->sess_id;
    sv->sess_id = sv->sess_id >= NasC_Session_Id_Max ? 0 : sv->sess_id + 1;
    session->session_type = TpalC_Sess_Type_Passive;
    session->close_requested = 0;
    session->application_type = nas_port_to_apptype(service->port);

    Ici *req = prim_ici_create(TpalC_Req_Ici_Format);
    if (req == NULL) nas_error("Unable to allocate TPAL ICI for session.");
    session->request_ici = req;
    if (!prim_ici_attr_set(req, TpalC_Req_Flags, TpalC_Flag_Passive) ||
        !prim_ici_attr_set(req, TpalC_Req_Application_Id, (void *)session) ||
        !prim_ici_attr_set(req, TpalC_Req_Remote_Address, TpalC_Host_Unspec) ||
        !prim_ici_attr_set(req, TpalC_Req_Remote_Port, TpalC_Port_Unspec) ||
        !prim_ici_attr_set(req, TpalC_Req_Service, (const char *)service->name) ||
        !prim_ici_attr_set(req, TpalC_Req_Sess_Type, TpalC_Sess_Type_Passive) ||
        !prim_ici_attr_set(req, TpalC_Req_Local_Port, service->port) ||
        !prim_ici_attr_set(req, TpalC_Req_Protocol, (const char *)service->transport) ||
        !prim_ici_attr_set(req, TpalC_Req_Application_Type, session->application_type) ||
        !prim_ici_attr_set(req, TpalC_Req_Type_Of_Service, service->type_of_service) ||
        !prim_ici_attr_set(req, TpalC_Req_Rsvp_Parameters, (void *)service->rsvp_parameters))
        nas_error("Unable to set up TPAL ICI for OPEN command.");
    /* Installed for the session's OPEN, it stays installed (the next ICI the
     * manager installs replaces it). */
    prim_ici_install(req);
    prim_intrpt_force_remote(TpalC_App_Open, sv->my_tpal_objid);
    prim_prg_list_insert(&sv->sess_list, session, PRGC_LISTPOS_TAIL);
    sv->sess_list_size++;
}

void *nas_pool_record_alloc(int pool) {
    if (nas_pools[pool] == NULL)
        nas_pools[pool] = prim_prg_pmo_define(nas_pool_names[pool], nas_pool_sizes[pool], NasC_Pool_Block);
    return prim_prg_pmo_alloc(nas_pools[pool]);
}

void nas_session_release(NasT_Session *session) {
    if (session->request_ici != NULL) prim_ici_destroy(session->request_ici);
    session->request_ici = NULL;
    while (prim_prg_list_size(session->jobs) > 0)
        nas_job_release(static_cast<NasT_Job *>(prim_prg_list_remove(session->jobs, PRGC_LISTPOS_HEAD)));
    if (session->jobs != NULL) prim_prg_list_destroy(session->jobs);
    session->jobs = NULL;
    prim_prg_mem_free(session);
}

int nas_session_cleanup(GnaT_Clsvr_Mgr_Sv *sv, NasT_Session *session) {
    if (session == NULL) return -1;
    const int n = std::min(sv->sess_list_size, prim_prg_list_size(&sv->sess_list));
    int at = -1;
    for (int i = 0; i < n && at < 0; ++i) {
        const auto *s = static_cast<const NasT_Session *>(prim_prg_list_access(&sv->sess_list, i));
        if (s != NULL && s->session_id == session->session_id) at = i;
    }
    if (at < 0) return -1;
    auto *record = static_cast<NasT_Session *>(prim_prg_list_access(&sv->sess_list, at));
    if (record->request_ici != NULL) prim_ici_destroy(record->request_ici);
    record->request_ici = NULL;
    while (prim_prg_list_size(record->jobs) > 0) {
        auto *job = static_cast<NasT_Job *>(prim_prg_list_remove(record->jobs, PRGC_LISTPOS_HEAD));
        Nmu_Resource_Job_Terminate(job->job_id, NULL);
        nas_job_destroy(sv, job);
    }
    gna_clsrv_mgr_cache_session_drop(sv, record);
    prim_prg_list_remove(&sv->sess_list, at);
    sv->sess_list_size--;
    const int type = record->application_type;
    nas_session_release(record);
    sv->no_of_act_sess--;
    if (type >= 0 && type < GnaC_Clsvr_Mgr_Service_Type_Count) {
        sv->act_sess_by_type[type]--;
        nas_num_sessions_per_app_write(sv, type, sv->act_sess_by_type[type]);
    }
    prim_stat_write(sv->SERV_NUM_SESS, (double)sv->no_of_act_sess);
    return -1;
}

/* ---- statistics ---- */

void nas_serv_stats_register(GnaT_Clsvr_Mgr_Sv *sv, int app_type) {
    switch (app_type) {
    case GnaC_App_Database:
        nas_stat_group_register(sv, nas_stat_groups[NasC_Db_Query]);
        nas_stat_group_register(sv, nas_stat_groups[NasC_Db_Entry]);
        break;
    case GnaC_App_Email:
        nas_stat_group_register(sv, nas_stat_groups[NasC_Email]);
        break;
    case GnaC_App_Ftp:
        nas_stat_group_register(sv, nas_stat_groups[NasC_Ftp]);
        break;
    case GnaC_App_Http:
        nas_stat_group_register(sv, nas_stat_groups[NasC_Http]);
        break;
    case GnaC_App_Rlogin:
        nas_stat_group_register(sv, nas_stat_groups[NasC_Rlogin]);
        break;
    case GnaC_App_Print:
        nas_stat_group_register(sv, nas_stat_groups[NasC_Print]);
        break;
    case GnaC_App_Custom:
        nas_stat_group_register(sv, nas_stat_groups[NasC_Custom]);
        break;
    default:
        break;
    }
}

void nas_bytes_rcvd_stats_update(GnaT_Clsvr_Mgr_Sv *sv, int service_type, double bytes, NasT_Session *,
                                 int type_of_request) {
    nas_traffic_write(sv, service_type, type_of_request, NasC_Bytes_Rcvd, bytes);
}

void nas_pkts_rcvd_stats_update(GnaT_Clsvr_Mgr_Sv *sv, int service_type, int type_of_request) {
    nas_traffic_write(sv, service_type, type_of_request, NasC_Pkts_Rcvd, 1.0);
}

void nas_bytes_sent_stats_update(GnaT_Clsvr_Mgr_Sv *sv, int service_type, double bytes, NasT_Session *,
                                 int type_of_request) {
    nas_traffic_write(sv, service_type, type_of_request, NasC_Bytes_Sent, bytes);
}

void nas_pkts_sent_stats_update(GnaT_Clsvr_Mgr_Sv *sv, int service_type, int type_of_request) {
    nas_traffic_write(sv, service_type, type_of_request, NasC_Pkts_Sent, 1.0);
}

void nas_num_jobs_per_app_write(GnaT_Clsvr_Mgr_Sv *sv, int service_type, double value, int type_of_request) {
    const NasT_Stat_Group *g = nas_group_of(service_type, type_of_request);
    if (g != NULL) prim_stat_write(sv->*g->load[NasC_Num_Jobs], value);
}

/* A session carries entries and queries alike: database sessions count in
 * the entry group. */
void nas_num_sessions_per_app_write(GnaT_Clsvr_Mgr_Sv *sv, int service_type, int count) {
    const NasT_Stat_Group *g = nas_group_of(service_type, 0);
    if (g != NULL) prim_stat_write(sv->*g->load[NasC_Num_Sess], (double)count);
}

void nas_task_proc_time_per_app_write_t(GnaT_Clsvr_Mgr_Sv *sv, int service_type, double value, double time,
                                        int type_of_request) {
    const NasT_Stat_Group *g = nas_group_of(service_type, type_of_request);
    if (g != NULL) prim_stat_write_t(sv->*g->load[NasC_Service_Time], value, time);
}
