/*
 * gna_clsvr_mgr.cpp: the client/server manager's state machine and entry
 * points, its start-up with the registration of the node's services
 * and with TPAL, and its own error and warning texts (gna_clsvr_mgr.h).
 *
 * The server's set-up and prints are in gna_clsvr_mgr_server.cpp, the
 * passive parties, multicast groups and LAN clients in
 * gna_clsvr_mgr_passive.cpp.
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
 *   wait (unforced): classifies the interrupt.
 * Stand-in until the interrupt routing and the serving states are built:
 * wait's exit classifies the kind (self, process and end-of-simulation
 * interrupts change nothing; a kind the manager never receives ends the
 * run), ends the run on a remote or stream interrupt ("interrupt routing
 * not built yet"), and has only its default transition back to wait; the
 * nine serving states are in the table with empty executives and are
 * reached by no transition. No run of the current model library sends the
 * manager a remote or stream interrupt.
 */
#include "gna_clsvr_mgr.h"

#include <cstdio>
#include <cstring>

#include "gna_notif_log_support.h"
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

/* What wait's exit noted of the interrupt. */
struct GnaT_Clsvr_Mgr_Temps {
    int intrpt_type = 0;
    int intrpt_code = 0;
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
    sv->hit_rate_thresh = -1.0;
    prim_ima_obj_attr_get(sv->my_objid, "Cache Hit Rate", &sv->hit_rate_thresh);
    sv->web_caching_enabled = sv->hit_rate_thresh >= 0.0 ? 1 : 0;
    if (sv->web_caching_enabled) gna_clsrv_mgr_cache_start(sv);
    sv->pending_job_lptr = prim_prg_list_create();
    sv->servers_lptr = prim_prg_list_create();
    sv->session_record_handle = nmu_dt_table_create("HTTP Session records", 1000);
    sv->custom_passive_session_registered = 0;
    sv->cache_reqs = sv->cache_hits = sv->cache_misses = 0;
    global_cache_reqs = global_cache_hits = global_cache_misses = 0;
    sv->CACHE_HIT_RATE_SH = prim_stat_reg("Cache.Hit Rate", -1, PRIMC_STAT_LOCAL);
    sv->CACHE_HIT_RATE_GSH = prim_stat_reg("Cache.Hit Rate", -1, PRIMC_STAT_GLOBAL);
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

/* ---- wait: interrupt classification ---- */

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
        /* Stand-in: the routing of session interrupts comes with the
         * serving states. */
        gna_clsrv_mgr_error("interrupt routing not built yet", "", "");
    default:
        nas_error("Received unexpected interrupt in wait state.");
    }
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
        if (s == NULL) continue;
        if (s->request_ici != NULL) prim_ici_destroy(s->request_ici);
        if (s->jobs != NULL) prim_prg_list_destroy(s->jobs);
        prim_prg_mem_free(s);
    }
    prim_prg_list_init(&sv->sess_list);
    while (prim_prg_list_size(sv->active_profiles_lptr) > 0) {
        auto *p = static_cast<GnaT_Active_Profile *>(prim_prg_list_remove(sv->active_profiles_lptr, PRGC_LISTPOS_HEAD));
        if (p != NULL) prim_prg_mem_free(p->profile_name);
        prim_prg_mem_free(p);
    }
    gna_clsvr_mgr_owned_list_free(&sv->active_profiles_lptr);
    gna_clsvr_mgr_owned_list_free(&sv->sources_lptr);
    gna_clsvr_mgr_owned_list_free(&sv->pending_job_lptr);
    gna_clsvr_mgr_owned_list_free(&sv->servers_lptr);
    /* The tier records in it are the UBO tier package's. */
    if (sv->task_mgr_list_ptr != NULL) prim_prg_list_destroy(sv->task_mgr_list_ptr);
    sv->task_mgr_list_ptr = NULL;
    if (sv->session_record_handle != NULL) nmu_dt_table_destroy(sv->session_record_handle);
    sv->session_record_handle = NULL;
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
constexpr Tr to_wait_tr[] = {{nullptr, nullptr, GnaC_Clsvr_Mgr_St_Wait}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {GnaC_Clsvr_Mgr_St_Wait, "wait", SimC_Fsm_Unforced, nullptr, wait_exit, to_wait_tr},
    {GnaC_Clsvr_Mgr_St_Start, "start", SimC_Fsm_Unforced, start_enter, start_exit, to_wait_tr},
    {GnaC_Clsvr_Mgr_St_Svc_Compl, "svc_compl", SimC_Fsm_Forced, nullptr, nullptr, to_wait_tr},
    {GnaC_Clsvr_Mgr_St_Open, "open", SimC_Fsm_Forced, nullptr, nullptr, to_wait_tr},
    {GnaC_Clsvr_Mgr_St_Close, "close", SimC_Fsm_Forced, nullptr, nullptr, to_wait_tr},
    {GnaC_Clsvr_Mgr_St_Init, "init", SimC_Fsm_Unforced, init_enter, nullptr, init_tr},
    {GnaC_Clsvr_Mgr_St_Spawn_Profile, "spawn_profile", SimC_Fsm_Forced, nullptr, nullptr, to_wait_tr},
    {GnaC_Clsvr_Mgr_St_Destroy_Profile, "destroy_profile", SimC_Fsm_Forced, nullptr, nullptr, to_wait_tr},
    {GnaC_Clsvr_Mgr_St_Remote_Profile, "remote_profile", SimC_Fsm_Forced, nullptr, nullptr, to_wait_tr},
    {GnaC_Clsvr_Mgr_St_Rtrv_Complete, "rtrv_complete", SimC_Fsm_Forced, nullptr, nullptr, to_wait_tr},
    {GnaC_Clsvr_Mgr_St_Client_Closed, "client_closed", SimC_Fsm_Forced, nullptr, nullptr, to_wait_tr},
    {GnaC_Clsvr_Mgr_St_Arrival, "arrival", SimC_Fsm_Forced, nullptr, nullptr, to_wait_tr},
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
