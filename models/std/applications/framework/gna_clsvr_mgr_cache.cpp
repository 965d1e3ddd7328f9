/*
 * gna_clsvr_mgr_cache.cpp: the client/server manager's web proxy cache
 * (gna_clsvr_mgr.h).
 *
 * A manager whose module has a "Cache Hit Rate" of 0.0 or more caches:
 * every whole Http request that reaches one of its server sessions from
 * another node is found in the cache with that probability (percent) and
 * served at once, or missed and fetched first. A miss hands the request's
 * objects to a connection of the cache's own, one HTTP client per miss
 * (gna_http_cli, for which the manager is the creator), towards the origin
 * server the request names; the request waits in pending_job_lptr until
 * the connection reports the objects retrieved (-6), and is then served
 * as a hit. A request that arrives from the node itself (the cache's own
 * fetch when the request named this node, or a browser on the node) is
 * served without the cache: otherwise each fetch from the node would go
 * through the cache again, without end.
 *
 * Ownership: the manager owns the waiting requests with their records,
 * the origin-server table (names, lists and their records) and the table
 * "HTTP Session records"; the session records in it are their clients'.
 */
#include <cstdio>
#include <cstring>

#include "gna_clsvr_mgr.h"
#include "gna_support.h"
#include "tpal_support.h"

namespace {

using Sv = GnaT_Clsvr_Mgr_Sv;

GnaT_Http_Server_Info **cache_servers(Sv *sv) {
    return static_cast<GnaT_Http_Server_Info **>(sv->server_info_array_ptr);
}

/* 1 when the server session's peer is this node: the "Remote Address"
 * that TPAL wrote into its "tpal_req" at the OPEN indication. */
bool cache_peer_is_self(const Sv *sv, const NasT_Session *session) {
    if (session == NULL || session->request_ici == NULL || sv->my_tpal_address == NULL) return false;
    void *peer = NULL;
    if (!prim_ici_attr_get(session->request_ici, TpalC_Req_Remote_Address, &peer) || peer == NULL) return false;
    return std::strcmp(static_cast<const char *>(peer), sv->my_tpal_address) == 0;
}

/* Serves the first waiting request of the connection key (none: nothing). */
bool cache_pending_serve(Sv *sv, NmuT_Dt_Key key) {
    const int n = prim_prg_list_size(sv->pending_job_lptr);
    for (int i = 0; i < n; ++i) {
        auto *job = static_cast<GnaT_Cache_Request *>(prim_prg_list_access(sv->pending_job_lptr, i));
        if (job == NULL || job->session_key != key) continue;
        prim_prg_list_remove(sv->pending_job_lptr, i);
        Packet *request = job->request;
        NasT_Session *session = job->session;
        prim_prg_mem_free(job);
        gna_clsrv_mgr_process_request(sv, request, session);
        return true;
    }
    return false;
}

void cache_server_info_free(GnaT_Http_Server_Info *info) {
    if (info == NULL) return;
    prim_prg_mem_free(info->name);
    for (PrgT_List *list : {info->waiting_requests, info->connections, info->pending_requests}) {
        if (list == NULL) continue;
        prim_prg_list_free(list);
        prim_prg_list_destroy(list);
    }
    prim_prg_mem_free(info);
}

}  // namespace

void gna_clsrv_mgr_cache_start(GnaT_Clsvr_Mgr_Sv *sv) {
    sv->hit_rate_thresh = -1.0;
    prim_ima_obj_attr_get(sv->my_objid, "Cache Hit Rate", &sv->hit_rate_thresh);
    sv->web_caching_enabled = sv->hit_rate_thresh >= 0.0 ? 1 : 0;
    sv->pending_job_lptr = prim_prg_list_create();
    sv->servers_lptr = prim_prg_list_create();
    sv->server_info_array_ptr = NULL;
    sv->session_record_handle = nmu_dt_table_create("HTTP Session records", 1000);
    sv->cache_reqs = sv->cache_hits = sv->cache_misses = 0;
    global_cache_reqs = global_cache_hits = global_cache_misses = 0;
    sv->CACHE_HIT_RATE_SH = prim_stat_reg("Cache.Hit Rate", -1, PRIMC_STAT_LOCAL);
    sv->CACHE_HIT_RATE_GSH = prim_stat_reg("Cache.Hit Rate", -1, PRIMC_STAT_GLOBAL);
}

void gna_clsrv_mgr_cache_request_serve(GnaT_Clsvr_Mgr_Sv *sv, Packet *request, NasT_Session *session) {
    /* From this node: served as without a cache, uncounted. */
    if (cache_peer_is_self(sv, session)) {
        gna_clsrv_mgr_process_request(sv, request, session);
        return;
    }
    int service_type = 0;
    if (!prim_pk_fd_access(request, 0, &service_type))
        nas_error("Unable to get service type field from received packet");
    /* Only Http requests are cached; the others are served as usual. */
    if (service_type != GnaC_Service_Http) {
        gna_clsrv_mgr_process_request(sv, request, session);
        return;
    }
    if (trace_active) {
        prim_prg_odb_print_major("Cache server received request:", (const char *)NULL);
        prim_pk_print(request);
    }
    if (gna_clsrv_mgr_cache_data_in_cache(sv)) {
        gna_clsrv_mgr_process_request(sv, request, session);
        sv->cache_hits++;
        global_cache_hits++;
    } else {
        gna_clsrv_mgr_cache_contact_server(sv, request, session);
        sv->cache_misses++;
        global_cache_misses++;
    }
    sv->cache_reqs++;
    global_cache_reqs++;
    gna_clsrv_mgr_cache_update_cache_stats(sv);
}

int gna_clsrv_mgr_cache_data_in_cache(GnaT_Clsvr_Mgr_Sv *sv) {
    if (trace_active) prim_prg_odb_print_major("Looking up data in the cache", (const char *)NULL);
    const double u = prim_dist_uniform(100.0);
    const int hit = u <= sv->hit_rate_thresh ? 1 : 0;
    if (trace_active)
        prim_prg_odb_print_minor(hit ? "Data is present in cache, respond to client"
                                     : "Data is not present in the cache, contact the origin server",
                                 (const char *)NULL);
    return hit;
}

void gna_clsrv_mgr_cache_contact_server(GnaT_Clsvr_Mgr_Sv *sv, Packet *request, NasT_Session *session) {
    const char *origin = NULL;
    if (!prim_pk_nfd_access(request, GnaC_Fd_Dest_Server_Name, (void **)&origin) || origin == NULL)
        nas_error("Unable to get destination server name from received packet.");
    const int index = gna_clsrv_mgr_cache_find_server_index(sv, sv->servers_lptr, origin);
    GnaT_Http_Server_Info *server = cache_servers(sv)[index];
    PrgT_List *sizes = NULL;
    if (prim_pk_nfd_is_set(request, GnaC_Fd_List_Of_Sizes))
        prim_pk_nfd_access(request, GnaC_Fd_List_Of_Sizes, (void **)&sizes);
    const int n = sizes != NULL ? prim_prg_list_size(sizes) : 0;
    for (int i = 0; i < n; ++i) {
        auto *object = static_cast<GnaT_Http_Object_Request *>(prim_prg_mem_alloc(sizeof(GnaT_Http_Object_Request)));
        object->count = 1;
        object->size = *static_cast<const double *>(prim_prg_list_access(sizes, i));
        prim_prg_list_insert(server->pending_requests, object, PRGC_LISTPOS_TAIL);
    }
    GnaT_App_Instance *instance = NULL;
    if (!prim_pk_nfd_access(request, GnaC_Fd_Application_Info, (void **)&instance) || instance == NULL)
        nas_error("Unable to get application info field from received packet.");
    const int type_of_service = session != NULL && session->service != NULL ? session->service->type_of_service : 0;
    const NmuT_Dt_Key key = gna_clsrv_mgr_cache_spawn_session(sv, NULL, 0, index, GnaC_Http_Cmd_Close_Inline_Object,
                                                              server->pending_requests, instance, type_of_service);
    auto *job = static_cast<GnaT_Cache_Request *>(prim_prg_mem_alloc(sizeof(GnaT_Cache_Request)));
    job->request = request;
    job->session = session;
    job->session_key = key;
    prim_prg_list_insert(sv->pending_job_lptr, job, PRGC_LISTPOS_TAIL);
}

int gna_clsrv_mgr_cache_find_server_index(GnaT_Clsvr_Mgr_Sv *sv, PrgT_List *servers, const char *name) {
    const int n = prim_prg_list_size(servers);
    for (int i = 0; i < n; ++i)
        if (std::strcmp(static_cast<const char *>(prim_prg_list_access(servers, i)), name) == 0) return i;
    prim_prg_list_insert(servers, prim_prg_mem_copy_create(name, std::strlen(name) + 1), PRGC_LISTPOS_TAIL);
    sv->server_info_array_ptr = gna_http_server_table_grow(
        cache_servers(sv), n, static_cast<char *>(prim_prg_mem_copy_create(name, std::strlen(name) + 1)));
    return n;
}

GnaT_Http_Server_Info **gna_http_server_table_grow(GnaT_Http_Server_Info **table, int count, char *name) {
    auto **grown =
        static_cast<GnaT_Http_Server_Info **>(prim_prg_mem_alloc(sizeof(GnaT_Http_Server_Info *) * (count + 1)));
    if (count > 0) std::memcpy(grown, table, sizeof(GnaT_Http_Server_Info *) * count);
    prim_prg_mem_free(table);
    auto *info = static_cast<GnaT_Http_Server_Info *>(prim_prg_mem_alloc(sizeof(GnaT_Http_Server_Info)));
    info->name = name;
    info->pages_left = 0;
    info->waiting_requests = prim_prg_list_create();
    info->connections = prim_prg_list_create();
    info->pending_requests = prim_prg_list_create();
    grown[count] = info;
    return grown;
}

NmuT_Dt_Key gna_clsrv_mgr_cache_spawn_session(GnaT_Clsvr_Mgr_Sv *sv, GnaT_App_Session *, int, int server_index,
                                              int command, PrgT_List *requests, GnaT_App_Instance *instance,
                                              int type_of_service) {
    auto *params = static_cast<GnaT_Http_Cli_Params *>(prim_prg_mem_alloc(sizeof(GnaT_Http_Cli_Params)));
    auto *session = static_cast<GnaT_App_Session *>(prim_prg_mem_alloc(sizeof(GnaT_App_Session)));
    const Prohandle client = prim_pro_create("gna_http_cli", NULL);
    session->owner_process = client;
    session->session_type = TpalC_Sess_Type_Active;
    session->pending_requests = prim_prg_list_create();
    const NmuT_Dt_Key key = nmu_dt_item_insert(sv->session_record_handle, session);
    GnaT_Http_Server_Info *server = cache_servers(sv)[server_index];
    auto *holder = static_cast<GnaT_Http_Key_Holder *>(prim_prg_mem_alloc(sizeof(GnaT_Http_Key_Holder)));
    holder->session_key = key;
    prim_prg_list_insert(server->connections, holder, PRGC_LISTPOS_TAIL);
    PrgT_List *sizes = prim_prg_list_create();
    while (prim_prg_list_size(requests) > 0) {
        auto *object = static_cast<GnaT_Http_Object_Request *>(prim_prg_list_remove(requests, PRGC_LISTPOS_HEAD));
        prim_prg_list_insert(sizes, prim_prg_mem_copy_create(&object->size, sizeof(double)), PRGC_LISTPOS_TAIL);
        prim_prg_mem_free(object);
    }
    params->session_key = key;
    params->session_table = sv->session_record_handle;
    params->server_name = server->name;
    params->creator = prim_pro_self();
    params->sizes = sizes;
    params->server_index = server_index;
    params->command = command;
    params->notify = 1;
    params->end_time = 1e100;
    params->instance = instance;
    params->type_of_service = type_of_service;
    prim_pro_invoke(client, params);
    return key;
}

void gna_clsrv_mgr_cache_update_cache_stats(GnaT_Clsvr_Mgr_Sv *sv) {
    prim_stat_write(sv->CACHE_HIT_RATE_SH, (double)sv->cache_hits / (double)sv->cache_reqs);
    prim_stat_write(sv->CACHE_HIT_RATE_GSH, (double)global_cache_hits / (double)global_cache_reqs);
}

void gna_clsrv_mgr_cache_retrieved(GnaT_Clsvr_Mgr_Sv *sv, int, int session_key) {
    cache_pending_serve(sv, (NmuT_Dt_Key)session_key);
}

void gna_clsrv_mgr_cache_client_closed(GnaT_Clsvr_Mgr_Sv *sv, int server_index, int session_key) {
    const NmuT_Dt_Key key = (NmuT_Dt_Key)session_key;
    if (server_index >= 0 && server_index < prim_prg_list_size(sv->servers_lptr)) {
        PrgT_List *connections = cache_servers(sv)[server_index]->connections;
        const int n = prim_prg_list_size(connections);
        for (int i = 0; i < n; ++i) {
            auto *holder = static_cast<GnaT_Http_Key_Holder *>(prim_prg_list_access(connections, i));
            if (holder == NULL || holder->session_key != key) continue;
            prim_prg_mem_free(prim_prg_list_remove(connections, i));
            break;
        }
    }
    /* A fetch that ended without its objects (an empty list, a failed
     * open): its request is answered now rather than never. */
    cache_pending_serve(sv, key);
}

void gna_clsrv_mgr_cache_session_drop(GnaT_Clsvr_Mgr_Sv *sv, const NasT_Session *session) {
    if (sv->pending_job_lptr == NULL) return;
    for (int i = prim_prg_list_size(sv->pending_job_lptr) - 1; i >= 0; --i) {
        auto *job = static_cast<GnaT_Cache_Request *>(prim_prg_list_access(sv->pending_job_lptr, i));
        if (job == NULL || job->session != session) continue;
        prim_prg_list_remove(sv->pending_job_lptr, i);
        prim_pk_destroy(job->request);
        prim_prg_mem_free(job);
    }
}

void gna_clsrv_mgr_cache_release(GnaT_Clsvr_Mgr_Sv *sv) {
    if (sv->pending_job_lptr != NULL) {
        while (prim_prg_list_size(sv->pending_job_lptr) > 0) {
            auto *job =
                static_cast<GnaT_Cache_Request *>(prim_prg_list_remove(sv->pending_job_lptr, PRGC_LISTPOS_HEAD));
            if (job == NULL) continue;
            if (job->request != NULL) prim_pk_destroy(job->request);
            prim_prg_mem_free(job);
        }
        prim_prg_list_destroy(sv->pending_job_lptr);
        sv->pending_job_lptr = NULL;
    }
    if (sv->servers_lptr != NULL) {
        const int n = prim_prg_list_size(sv->servers_lptr);
        for (int i = 0; i < n; ++i) cache_server_info_free(cache_servers(sv)[i]);
        prim_prg_list_free(sv->servers_lptr);
        prim_prg_list_destroy(sv->servers_lptr);
        sv->servers_lptr = NULL;
    }
    prim_prg_mem_free(sv->server_info_array_ptr);
    sv->server_info_array_ptr = NULL;
    if (sv->session_record_handle != NULL) nmu_dt_table_destroy(sv->session_record_handle);
    sv->session_record_handle = NULL;
}
