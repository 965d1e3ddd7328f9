/*
 * gna_clsvr_mgr.cpp: the client/server manager's state machine and entry
 * points, its start-up with the registration of the node's services
 * and with TPAL, the routing of session interrupts, the serving states,
 * and its own error and warning texts (gna_clsvr_mgr.h).
 *
 * The server's set-up and prints are in gna_clsvr_mgr_server.cpp, the
 * passive parties, multicast groups and LAN clients in
 * gna_clsvr_mgr_passive.cpp, the profile table in gna_clsvr_mgr_client.cpp,
 * the request work in gna_clsvr_mgr_request.cpp.
 *
 * States (declaration order): 0 wait, 1 start, 2 svc_compl, 3 open,
 * 4 close, 5 init (initial), 6 spawn_profile, 7 destroy_profile,
 * 8 remote_profile, 9 rtrv_complete, 10 client_closed, 11 arrival.
 *   init (unforced): schedules the three code -1 self interrupts for time
 *     0.0, one per invocation, then one code -2 at the current time; -1
 *     leads back to init, -2 to start.
 *   start (unforced): finds TPAL and the CPU resource, prepares the cache
 *     variables and schedules code -3; its exit finishes start-up and
 *     leads to wait.
 *   wait (unforced): its exit classifies the interrupt and routes the
 *     session interrupts; the transition table then picks the serving
 *     state, each of which (forced) does its work and leads back to wait.
 *
 * Routing. Every indication and data packet of the node's application
 * sessions comes here, with the session's "tpal_ind" ("Application ID",
 * "Sess Type", "Application Type"). Those of active sessions, of voice and
 * video sessions (their OPEN indications excepted) and of task-replay
 * sessions belong to the process named by the session's GnaT_App_Session:
 * it is invoked at once, with no argument memory, and reads the same
 * interrupt. The manager serves the rest itself (its own server sessions,
 * whose "Application ID" is a NasT_Session, and the OPEN indications of the
 * passive called parties, which it answers with a fresh party). Path of a
 * forwarded packet: TPAL -> stream interrupt here -> owner's invocation,
 * which takes the packet from the stream.
 */
#include "gna_clsvr_mgr.h"

#include <cstdio>
#include <cstring>

#include "gna_notif_log_support.h"
#include "gna_support.h"
#include "nmu_data_def.h"
#include "sim_library.h"
#include "tpal_support.h"

/* ---- globals of the process model ---- */

int trace_active;
int global_cache_reqs;
int global_cache_hits;
int global_cache_misses;
int nas_num_servers;

namespace {

void gna_clsvr_mgr_globals_reset(void) {
    trace_active = 0;
    global_cache_reqs = global_cache_hits = global_cache_misses = 0;
    nas_num_servers = 0;
}
SIM_LIBRARY_RESET(gna_clsvr_mgr_globals_reset);

const char *const gna_clsrv_mgr_error_heading = "Error in GNA client-server application manager (gna_clsrv_mgr):";
const char *const gna_clsrv_mgr_warn_heading = "Warning from GNA client-server application manager (gna_clsrv_mgr):";

}  // namespace

void gna_clsvr_mgr_trace_active_update(void) {
    trace_active =
        prim_sim_debug() && (prim_prg_odb_ltrace_active("gna") || prim_prg_odb_ltrace_active("client_server"));
}

/* ---- errors and warnings ---- */

void gna_clsrv_mgr_error(const char *line1, const char *line2, const char *line3) {
    prim_sim_end(gna_clsrv_mgr_error_heading, line1, line2, line3);
}

void gna_clsrv_mgr_warn(const char *line1, const char *line2, const char *line3) {
    prim_prg_odb_print_major(gna_clsrv_mgr_warn_heading, line1, line2, line3, (const char *)NULL);
}

namespace {

using Sv = GnaT_Clsvr_Mgr_Sv;

/* What wait's exit noted of the interrupt; the serving states of the same
 * invocation read it. */
struct GnaT_Clsvr_Mgr_Temps {
    int intrpt_type = 0;
    int intrpt_code = 0;
    /* The session fields of a remote or stream interrupt's "tpal_ind". */
    void *app_id = nullptr;
    int sess_type = 0;
    int app_type = 0;
    /* The interrupt belonged to another process (forwarded or dropped):
     * only the default transition may follow. */
    bool handled = false;
};
using Tv = GnaT_Clsvr_Mgr_Temps;

void gna_clsvr_mgr_self_schedule(double time, int code, const char *failure) {
    if (!prim_ev_valid(prim_intrpt_schedule_self(time, code))) gna_clsrv_mgr_error(failure, "", "");
}

/* ---- init: start-up steps 1 to 3 ---- */

void init_enter(Sv *sv, Tv *) {
    if (sv->lower_layer_init_intrpt_count < GnaC_Clsvr_Mgr_Lower_Layer_Waits) {
        gna_clsvr_mgr_self_schedule(0.0, GnaC_Clsvr_Mgr_Code_Lower_Layer_Wait,
                                    "Unable to schedule self interrupt to wait for lower layer initialization.");
        sv->lower_layer_init_intrpt_count++;
    } else {
        gna_clsvr_mgr_self_schedule(prim_sim_time(), GnaC_Clsvr_Mgr_Code_Initialize,
                                    "Unable to schedule self interrupt to initialize itself.");
    }
}

bool is_self_code(int code) { return prim_intrpt_type() == PRIMC_INTRPT_SELF && prim_intrpt_code() == code; }
bool is_lower_layer_wait(const Sv *, const Tv *) { return is_self_code(GnaC_Clsvr_Mgr_Code_Lower_Layer_Wait); }
bool is_initialize(const Sv *, const Tv *) { return is_self_code(GnaC_Clsvr_Mgr_Code_Initialize); }

/* ---- start: start-up step 5 ---- */

void start_enter(Sv *sv, Tv *) {
    sv->my_objid = prim_id_self();
    sv->my_node_id = prim_topo_parent(sv->my_objid);
    gna_clsrv_mgr_sv_init(sv);
    gna_clsrv_mgr_ubo_tier_info_process(sv);
    gna_clsvr_mgr_self_schedule(prim_sim_time(), GnaC_Clsvr_Mgr_Code_Start_Finish,
                                "Unable to schedule self interrupt to initialize itself.");
    gna_clsrv_mgr_cache_start(sv);
    sv->custom_passive_session_registered = 0;
}

/* ---- start exit: start-up step 6 ---- */

/* Step 9: registers each service with TPAL on the start-up's ICI and opens
 * one passive session per distinct (transport, port). */
void start_services_register(Sv *sv, Ici *reg_ici) {
    const int n = prim_prg_list_size(&sv->serv_list);
    for (int i = 0; i < n; ++i) {
        NasT_Service *s = static_cast<NasT_Service *>(prim_prg_list_access(&sv->serv_list, i));
        if (s == NULL) continue;
        if (!prim_ici_attr_set(reg_ici, TpalC_Reg_Protocol, s->transport) ||
            !prim_ici_attr_set(reg_ici, TpalC_Reg_Service_Name, s->name) ||
            !prim_ici_attr_set(reg_ici, TpalC_Reg_Port, s->port) ||
            !prim_ici_attr_set(reg_ici, TpalC_Reg_Popularity, s->popularity))
            nas_error("Unable to set ICI attributes for server registration.");
        if (!prim_ici_attr_set(reg_ici, TpalC_Reg_Server_Type, sv->node_is_lan == 1 ? 1 : 0))
            nas_error("Unable to set ICI attributes during application registration.");
        prim_ici_install(reg_ici);
        prim_intrpt_force_remote(TpalC_App_Serv_Reg, sv->my_tpal_objid);
        bool shared = false;
        for (int j = 0; j < i && !shared; ++j) {
            const NasT_Service *e = static_cast<const NasT_Service *>(prim_prg_list_access(&sv->serv_list, j));
            shared = e != NULL && e->port == s->port && e->transport != NULL && s->transport != NULL &&
                     std::strcmp(e->transport, s->transport) == 0;
        }
        if (!shared) nas_open(sv, s);
    }
}

void start_exit(Sv *sv, Tv *) {
    /* 1 */
    sv->my_workstation_type = 1;
    prim_ima_obj_attr_get(sv->my_objid, "Workstation Type", &sv->my_workstation_type);
    sv->node_is_lan = gna_client_object_is_lan(sv);
    /* The application log's handles exist before the first entry (a refused
     * multicast address of step 2), also on a network without a
     * configuration object; a no-op when one ran first. */
    gna_notification_log_init();
    /* 2 */
    if (sv->my_workstation_type == 0) {
        gna_passive_video_client_spawn(sv);
        gna_passive_voice_client_spawn(sv);
        gna_multicast_addresses_register(sv);
    }
    /* 3 */
    gna_clsvr_mgr_trace_active_update();
    prim_prg_list_init(&sv->serv_list);
    prim_prg_list_init(&sv->sess_list);
    sv->active_profiles_lptr = prim_prg_list_create();
    sv->custom_stats_registered = 0;
    /* 4 */
    for (int t = 0; t < GnaC_Clsvr_Mgr_Service_Type_Count; ++t) {
        sv->proc_speed[t] = -1.0;
        sv->overhead_dist[t] = NULL;
    }
    /* 5 */
    double segment_size = 64000.0;
    prim_ima_obj_attr_get(sv->my_objid, "Segment Size", &segment_size);
    sv->app_segment_size = segment_size * 8.0;
    /* 6 */
    sv->reassembly_buf_handle = prim_sar_buf_create(2, 0);
    sv->SERV_NUM_SESS = prim_stat_reg("Server Performance.Load (tasks/sec)", -1, PRIMC_STAT_LOCAL);
    sv->SERV_NUM_JOBS = prim_stat_reg("Server Performance.Load (requests/sec)", -1, PRIMC_STAT_LOCAL);
    sv->SERV_SERVICE_TIME = prim_stat_reg("Server Performance.Task Processing Time (sec)", -1, PRIMC_STAT_LOCAL);
    nas_num_servers++;
    sv->server_id = 0;
    sv->sess_id = 0;
    sv->sess_list_size = 0;
    sv->cli_sess_list_size = 0;
    sv->segmentation_buf_handle = prim_sar_buf_create(0, 1);
    /* 7 */
    nas_conf_read(sv);
    /* 8 */
    Ici *reg_ici = prim_ici_create(TpalC_Serv_Reg_Ici_Format);
    if (reg_ici == NULL) nas_error("Unable to create ICI for service registration.");
    nas_serv_id_assign(sv);
    /* 9 */
    if (sv->my_workstation_type != 0) start_services_register(sv, reg_ici);
    /* 10 */
    prim_ici_destroy(reg_ici);
    gna_client_params_parse(sv);
}

/* ---- wait: interrupt classification and routing ---- */

/* Reads an integer or pointer attribute that the ICI (borrowed) may lack:
 * false without the attribute or when its value does not fit. */
template <class T>
bool gna_clsvr_mgr_ici_read(Ici *ici, const char *attr, T *out) {
    return ici != NULL && prim_ici_attr_exists(ici, attr) && prim_ici_attr_get(ici, attr, out);
}

/* Whether the session interrupt belongs to the session's owner: an active
 * session, a voice or video session but for its OPEN indication (a stream
 * interrupt has no code), or a task-replay session. */
bool gna_clsvr_mgr_is_owners(const Tv *tv) {
    if (tv->sess_type == TpalC_Sess_Type_Active || tv->app_type == GnaC_Service_Ubo) return true;
    const bool call = tv->app_type == GnaC_Service_Video || tv->app_type == GnaC_Service_Voice;
    return call && (tv->intrpt_type == PRIMC_INTRPT_STRM || tv->intrpt_code != TpalC_App_Open_Ind);
}

/* Takes the waiting packet of the current stream interrupt and destroys it. */
void gna_clsvr_mgr_stream_packet_drop(void) {
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    if (pk != NULL) prim_pk_destroy(pk);
}

/* Steps 4 and 5 of the classification for a remote or stream interrupt. */
void gna_clsvr_mgr_session_route(Tv *tv) {
    Ici *ici = prim_intrpt_ici();
    if (!gna_clsvr_mgr_ici_read(ici, TpalC_Ind_Application_Id, &tv->app_id) ||
        !gna_clsvr_mgr_ici_read(ici, TpalC_Ind_Sess_Type, &tv->sess_type) ||
        !gna_clsvr_mgr_ici_read(ici, TpalC_Ind_Application_Type, &tv->app_type))
        nas_error("Unable to get session information from ICI.");
    if (!gna_clsvr_mgr_is_owners(tv)) return;
    tv->handled = true;
    const bool strm = tv->intrpt_type == PRIMC_INTRPT_STRM;
    /* Codes 1, 5 and 6 are no indication of TPAL's: dropped. */
    if (!strm && (tv->intrpt_code == 1 || tv->intrpt_code == 5 || tv->intrpt_code == 6)) return;
    if (tv->app_id == NULL) {
        if (strm) gna_clsvr_mgr_stream_packet_drop();
        return;
    }
    /* The owner keeps its record until the session's last indication has
     * reached it, so the record is alive here. */
    const Prohandle owner = static_cast<const GnaT_App_Session *>(tv->app_id)->owner_process;
    if (prim_pro_valid(owner)) {
        if (!prim_pro_invoke(owner, NULL)) nas_error("Could not invoke session process to handle received interrupt.");
    } else if (strm) {
        /* The owner is gone: left on the stream, the packet would be taken
         * as the next packet of whichever session reads the stream next. */
        gna_clsvr_mgr_stream_packet_drop();
    }
}

void wait_exit(Sv *sv, Tv *tv) {
    sv->current_sim_time = prim_sim_time();
    gna_clsvr_mgr_trace_active_update();
    tv->intrpt_type = prim_intrpt_type();
    if (tv->intrpt_type != PRIMC_INTRPT_STRM) tv->intrpt_code = prim_intrpt_code();
    switch (tv->intrpt_type) {
    case PRIMC_INTRPT_SELF:
    case PRIMC_INTRPT_ENDSIM:
    case PRIMC_INTRPT_PROCESS:
        return;
    case PRIMC_INTRPT_REMOTE:
    case PRIMC_INTRPT_STRM:
        gna_clsvr_mgr_session_route(tv);
        return;
    default:
        nas_error("Received unexpected interrupt in wait state.");
    }
}

/* The transitions out of wait, in the table's order; none holds for an
 * interrupt that was handled as another process's. */
bool is_kind(const Tv *tv, int kind) { return !tv->handled && tv->intrpt_type == kind; }
bool is_remote_code(const Tv *tv, int code) { return is_kind(tv, PRIMC_INTRPT_REMOTE) && tv->intrpt_code == code; }
bool is_process_code(const Tv *tv, int code) { return is_kind(tv, PRIMC_INTRPT_PROCESS) && tv->intrpt_code == code; }
bool is_open_ind(const Sv *, const Tv *tv) { return is_remote_code(tv, TpalC_App_Open_Ind); }
bool is_close_ind(const Sv *, const Tv *tv) {
    return is_remote_code(tv, TpalC_App_Close_Ind) || is_remote_code(tv, TpalC_App_Abort_Ind);
}
bool is_job_done(const Sv *, const Tv *tv) { return is_process_code(tv, NmuC_Resource_Job_Done_Code); }
bool is_profile_start(const Sv *, const Tv *tv) {
    return is_kind(tv, PRIMC_INTRPT_SELF) && tv->intrpt_code >= 0 && tv->intrpt_code < GnaC_Clsvr_Mgr_Profile_End_Base;
}
bool is_profile_end(const Sv *, const Tv *tv) {
    return is_kind(tv, PRIMC_INTRPT_SELF) && tv->intrpt_code >= GnaC_Clsvr_Mgr_Profile_End_Base;
}
bool is_remote_profile(const Sv *, const Tv *tv) { return is_process_code(tv, GnaC_Cmi_Remote_Profile_Code); }
bool is_retrieved(const Sv *, const Tv *tv) { return is_process_code(tv, GnaC_Hsi_Objects_Retrieved_Code); }
bool is_server_packet(const Sv *, const Tv *tv) {
    return is_kind(tv, PRIMC_INTRPT_STRM) && tv->sess_type != TpalC_Sess_Type_Active;
}
bool is_client_closed(const Sv *, const Tv *tv) { return is_process_code(tv, GnaC_Hsi_Connection_Closed_Code); }

/* ---- the serving states ---- */

/* A caller reached a passive session: on a node of workstation type 0 a
 * called party's (a fresh party listens for the next caller), else a
 * server session (a fresh passive session listens for the next client). */
void open_enter(Sv *sv, Tv *tv) {
    if (sv->my_workstation_type == 0 && tv->app_type != GnaC_Service_Custom) {
        if (tv->sess_type != TpalC_Sess_Type_Passive) return;
        if (trace_active)
            prim_prg_odb_print_major("Remote Client Connected to Passive Client", "Spawn Another Passive Client",
                                     (const char *)NULL);
        if (tv->app_type == GnaC_Service_Video)
            gna_passive_video_client_spawn(sv);
        else if (tv->app_type == GnaC_Service_Voice)
            gna_passive_voice_client_spawn(sv);
        return;
    }
    NasT_Session *session = static_cast<NasT_Session *>(tv->app_id);
    sv->no_of_act_sess++;
    prim_stat_write(sv->SERV_NUM_SESS, (double)sv->no_of_act_sess);
    /* Each kind's load counts the connected sessions of that kind; a
     * session of no known kind counts in the node's load only. */
    const int type = session != NULL ? session->application_type : tv->app_type;
    if (type >= 0 && type < GnaC_Clsvr_Mgr_Service_Type_Count) {
        sv->act_sess_by_type[type]++;
        nas_num_sessions_per_app_write(sv, type, sv->act_sess_by_type[type]);
    }
    /* A session without a record has no service to listen for anew. */
    if (session != NULL) nas_open(sv, session->service);
}

/* A server session ended: its clean-up, then its "tpal_ind" goes (TPAL's
 * retirement of it then finds it gone and does nothing). */
void close_enter(Sv *sv, Tv *tv) {
    nas_session_cleanup(sv, static_cast<NasT_Session *>(tv->app_id));
    Ici *ici = prim_intrpt_ici();
    if (ici != NULL) prim_ici_destroy(ici);
}

/* A packet of a server session: a segment, a bare close or a request. */
void arrival_enter(Sv *sv, Tv *tv) {
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    if (pk == NULL) nas_error("Unable to get packet.");
    NasT_Session *session = static_cast<NasT_Session *>(tv->app_id);
    if (prim_sar_pk_is_segment(pk) && !nas_segment_insert(sv, &pk)) return;
    if (nas_pk_is_bare_close(pk))
        gna_clsrv_mgr_process_close(sv, pk, session);
    else if (sv->web_caching_enabled)
        gna_clsrv_mgr_cache_request_serve(sv, pk, session);
    else
        gna_clsrv_mgr_process_request(sv, pk, session);
}

void svc_compl_enter(Sv *sv, Tv *) { nas_job_complete(sv); }

void spawn_profile_enter(Sv *sv, Tv *tv) {
    gna_next_profile_schedule(sv, tv->intrpt_code);
    gna_profile_spawn(sv, tv->intrpt_code);
}

void destroy_profile_enter(Sv *sv, Tv *tv) { gna_profile_destroy(sv, tv->intrpt_code); }

/* A profile row that another node's custom application manager handed
 * over ("gna_custom_mgr_info", destroyed here). */
void remote_profile_enter(Sv *sv, Tv *) {
    Ici *ici = prim_intrpt_ici();
    const char *name = NULL;
    int app_rep = -1, prof_rep = -1, row = -1;
    /* Each attribute is read whatever became of the others: the row goes
     * on with what was read. */
    bool read = gna_clsvr_mgr_ici_read(ici, GnaC_Cmi_Profile_Name, &name);
    read = gna_clsvr_mgr_ici_read(ici, GnaC_Cmi_End_Time, &sv->remote_end_time) && read;
    read = gna_clsvr_mgr_ici_read(ici, GnaC_Cmi_Application_Repetition_Index, &app_rep) && read;
    read = gna_clsvr_mgr_ici_read(ici, GnaC_Cmi_Profile_Repetition_Index, &prof_rep) && read;
    read = gna_clsvr_mgr_ici_read(ici, GnaC_Cmi_Application_Row_Index, &row) && read;
    if (!read) gna_clsrv_mgr_warn("Could not get info from ICI", "", "");
    if (ici != NULL) prim_ici_destroy(ici);
    /* Without a name no profile can be found: nothing to do. The name is
     * the sender's text, alive after its ICI. */
    if (name == NULL) return;

    const int n = prim_prg_list_size(sv->active_profiles_lptr);
    for (int i = 0; i < n; ++i) {
        const auto *p = static_cast<const GnaT_Active_Profile *>(prim_prg_list_access(sv->active_profiles_lptr, i));
        if (p == NULL || p->profile_name == NULL || std::strcmp(p->profile_name, name) != 0 ||
            p->application_repetition_index != app_rep || p->profile_repetition_index != prof_rep)
            continue;
        if (trace_active) {
            char line[PRIMC_TEXT_SIZE];
            std::snprintf(line, sizeof line, "Profile %s appl_index =%d prof_index=%d is already enabled at this node",
                          name, app_rep, prof_rep);
            gna_clsrv_mgr_warn(line, "", "");
        }
        return;
    }

    sv->custom_max_stat_index = 0;
    auto *description =
        static_cast<GnaT_Profile_Desc *>(nmu_data_def_entry_access(GnaC_Profile_Descriptions_Category, name));
    if (description == NULL) return;

    const int slot = gna_profile_table_slot_append(sv);
    auto *active = static_cast<GnaT_Active_Profile *>(prim_prg_mem_alloc(sizeof(GnaT_Active_Profile)));
    active->profile_name = static_cast<char *>(prim_prg_mem_copy_create(name, std::strlen(name) + 1));
    active->profile_repetition_index = prof_rep;
    active->application_repetition_index = app_rep;
    prim_prg_list_insert(sv->active_profiles_lptr, active, PRGC_LISTPOS_TAIL);

    GnaT_Profile_Instance *instance = gna_client_profile_parser(sv, description, 0, 1, prof_rep);
    sv->nam_profiles_ptr->instances[slot] = instance;
    instance->remote = 1;
    instance->application_row_index = row;
    instance->application_repetition_index = app_rep;
    instance->run_duration = sv->remote_end_time;
    instance->profile_name = static_cast<char *>(prim_prg_mem_copy_create(name, std::strlen(name) + 1));
    gna_nam_profiles_start(sv, slot);
}

/* Reads the cache notification's "server_index" and "session_key" and
 * destroys the ICI; false (with the standard-output line) when they cannot
 * be read: no ICI, or one that leaves either unset. */
bool gna_clsvr_mgr_http_sess_info_take(int *server_index, int *session_key) {
    Ici *ici = prim_intrpt_ici();
    const bool read = gna_clsvr_mgr_ici_read(ici, GnaC_Hsi_Server_Index, server_index) &&
                      gna_clsvr_mgr_ici_read(ici, GnaC_Hsi_Session_Key, session_key) &&
                      *server_index != GnaC_Hsi_Unset && *session_key != GnaC_Hsi_Unset;
    if (!read) std::printf("Could not get information from ICI\n");
    if (ici != NULL) prim_ici_destroy(ici);
    return read;
}

/* The cache's fetch of the objects of a pending request has ended: the
 * request is served. */
void rtrv_complete_enter(Sv *sv, Tv *) {
    int server_index = -1, session_key = -1;
    if (gna_clsvr_mgr_http_sess_info_take(&server_index, &session_key))
        gna_clsrv_mgr_cache_retrieved(sv, server_index, session_key);
}

/* One of the cache's connections to a server has closed. */
void client_closed_enter(Sv *sv, Tv *) {
    int server_index = -1, session_key = -1;
    if (gna_clsvr_mgr_http_sess_info_take(&server_index, &session_key))
        gna_clsrv_mgr_cache_client_closed(sv, server_index, session_key);
}

/* ---- end of the process and of the run ---- */

void gna_clsvr_mgr_sar_buffers_destroy(Sv *sv) {
    if (sv->segmentation_buf_handle != NULL) prim_sar_buf_destroy(sv->segmentation_buf_handle);
    if (sv->reassembly_buf_handle != NULL) prim_sar_buf_destroy(sv->reassembly_buf_handle);
    sv->segmentation_buf_handle = sv->reassembly_buf_handle = NULL;
}

void gna_clsvr_mgr_terminate(Sv *sv) { gna_clsvr_mgr_sar_buffers_destroy(sv); }

/* Frees the records of an owned list and the list. */
void gna_clsvr_mgr_owned_list_free(PrgT_List **list) {
    if (*list == NULL) return;
    prim_prg_list_free(*list);
    prim_prg_list_destroy(*list);
    *list = NULL;
}

void gna_clsvr_mgr_release(Sv *sv) {
    gna_clsvr_mgr_sar_buffers_destroy(sv);
    while (prim_prg_list_size(&sv->serv_list) > 0) {
        auto *s = static_cast<NasT_Service *>(prim_prg_list_remove(&sv->serv_list, PRGC_LISTPOS_HEAD));
        if (s == NULL) continue;
        prim_prg_mem_free(s->name);
        prim_prg_mem_free(s->transport);
        prim_prg_mem_free(s->rsvp_parameters);
        prim_prg_mem_free(s);
    }
    prim_prg_list_init(&sv->serv_list);
    while (prim_prg_list_size(&sv->sess_list) > 0) {
        auto *s = static_cast<NasT_Session *>(prim_prg_list_remove(&sv->sess_list, PRGC_LISTPOS_HEAD));
        if (s != NULL) nas_session_release(s);
    }
    for (NmuT_Dist_Handle *&dist : sv->overhead_dist) {
        if (dist != NULL) nmu_dist_destroy(dist);
        dist = NULL;
    }
    nas_server_entries_free(sv->server_registry_lptr);
    sv->server_registry_lptr = NULL;
    prim_prg_list_init(&sv->sess_list);
    while (prim_prg_list_size(sv->active_profiles_lptr) > 0) {
        auto *p = static_cast<GnaT_Active_Profile *>(prim_prg_list_remove(sv->active_profiles_lptr, PRGC_LISTPOS_HEAD));
        if (p != NULL) prim_prg_mem_free(p->profile_name);
        prim_prg_mem_free(p);
    }
    gna_clsvr_mgr_owned_list_free(&sv->active_profiles_lptr);
    gna_client_profiles_release(sv);
    gna_clsvr_mgr_owned_list_free(&sv->sources_lptr);
    gna_clsrv_mgr_cache_release(sv);
    /* The tier records in it are the UBO tier package's. */
    if (sv->task_mgr_list_ptr != NULL) prim_prg_list_destroy(sv->task_mgr_list_ptr);
    sv->task_mgr_list_ptr = NULL;
    prim_prg_mem_free(sv->my_tpal_address);
    sv->my_tpal_address = NULL;
}

void gna_clsvr_mgr_diag(Sv *sv) {
    nas_list_print(sv);
    std::printf("\n");
    nas_sess_list_print(sv);
}

/* ---- the tables ---- */

using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr init_tr[] = {{is_lower_layer_wait, nullptr, GnaC_Clsvr_Mgr_St_Init},
                          {is_initialize, nullptr, GnaC_Clsvr_Mgr_St_Start}};
constexpr Tr wait_tr[] = {
    {is_open_ind, nullptr, GnaC_Clsvr_Mgr_St_Open},
    {is_close_ind, nullptr, GnaC_Clsvr_Mgr_St_Close},
    {is_job_done, nullptr, GnaC_Clsvr_Mgr_St_Svc_Compl},
    {is_profile_start, nullptr, GnaC_Clsvr_Mgr_St_Spawn_Profile},
    {is_profile_end, nullptr, GnaC_Clsvr_Mgr_St_Destroy_Profile},
    {is_remote_profile, nullptr, GnaC_Clsvr_Mgr_St_Remote_Profile},
    {is_retrieved, nullptr, GnaC_Clsvr_Mgr_St_Rtrv_Complete},
    {is_server_packet, nullptr, GnaC_Clsvr_Mgr_St_Arrival},
    {is_client_closed, nullptr, GnaC_Clsvr_Mgr_St_Client_Closed},
    {nullptr, nullptr, GnaC_Clsvr_Mgr_St_Wait},
};
constexpr Tr to_wait_tr[] = {{nullptr, nullptr, GnaC_Clsvr_Mgr_St_Wait}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {GnaC_Clsvr_Mgr_St_Wait, "wait", SimC_Fsm_Unforced, nullptr, wait_exit, wait_tr},
    {GnaC_Clsvr_Mgr_St_Start, "start", SimC_Fsm_Unforced, start_enter, start_exit, to_wait_tr},
    {GnaC_Clsvr_Mgr_St_Svc_Compl, "svc_compl", SimC_Fsm_Forced, svc_compl_enter, nullptr, to_wait_tr},
    {GnaC_Clsvr_Mgr_St_Open, "open", SimC_Fsm_Forced, open_enter, nullptr, to_wait_tr},
    {GnaC_Clsvr_Mgr_St_Close, "close", SimC_Fsm_Forced, close_enter, nullptr, to_wait_tr},
    {GnaC_Clsvr_Mgr_St_Init, "init", SimC_Fsm_Unforced, init_enter, nullptr, init_tr},
    {GnaC_Clsvr_Mgr_St_Spawn_Profile, "spawn_profile", SimC_Fsm_Forced, spawn_profile_enter, nullptr, to_wait_tr},
    {GnaC_Clsvr_Mgr_St_Destroy_Profile, "destroy_profile", SimC_Fsm_Forced, destroy_profile_enter, nullptr, to_wait_tr},
    {GnaC_Clsvr_Mgr_St_Remote_Profile, "remote_profile", SimC_Fsm_Forced, remote_profile_enter, nullptr, to_wait_tr},
    {GnaC_Clsvr_Mgr_St_Rtrv_Complete, "rtrv_complete", SimC_Fsm_Forced, rtrv_complete_enter, nullptr, to_wait_tr},
    {GnaC_Clsvr_Mgr_St_Client_Closed, "client_closed", SimC_Fsm_Forced, client_closed_enter, nullptr, to_wait_tr},
    {GnaC_Clsvr_Mgr_St_Arrival, "arrival", SimC_Fsm_Forced, arrival_enter, nullptr, to_wait_tr},
};
static_assert(std::size(states) == GnaC_Clsvr_Mgr_St_Count, "one state per name of the enum");

#define GNA_CLSVR_MGR_COUNT_ONE(type, name) +1
static_assert(0 GNA_CLSVR_MGR_STAT_FIELDS(GNA_CLSVR_MGR_COUNT_ONE) == 89, "the statistic handles of the groups");
#undef GNA_CLSVR_MGR_COUNT_ONE

constexpr auto own_svars = SIM_FSM_FIELD_SVARS(Sv, GNA_CLSVR_MGR_FIELDS);
constexpr SimT_Fsm_Svar_Group svar_groups[] = {{0, own_svars}};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = GnaC_Clsvr_Mgr_St_Init,
                                          .diag = gna_clsvr_mgr_diag,
                                          .terminate = gna_clsvr_mgr_terminate,
                                          .release = gna_clsvr_mgr_release,
                                          .svars = svar_groups};

}  // namespace

SIM_FSM_MODEL_EXPORT(gna_clsvr_mgr, model)
