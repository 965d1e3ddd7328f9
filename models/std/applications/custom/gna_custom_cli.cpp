/*
 * gna_custom_cli.cpp: the custom application client gna_custom_cli, one
 * process per transport connection of a custom application phase.
 *
 * The custom manager (gna_custom_mgr) creates the client without parent
 * memory and invokes it with a request record (GnaT_Custom_Request_Params)
 * as argument memory; a phase that reuses its connection invokes it again
 * with further records. The node's client/server manager invokes it with
 * every indication and packet of its session ("Sess Type" 1).
 *
 * Path of a connection: init (the first record, the node's TPAL module, the
 * buffers, the statistics and a CPU job of the record's init time) -> on the
 * job's completion the forced OPEN through TPAL -> open -> OPEN
 * confirmation (20, or 18) -> tx_wait: a CPU job before each request (none
 * of its own before the first, the request generation time before every
 * later one), each request sent as "gna" packets on stream 0 with the
 * session's "tpal_req" (cut into segments of the node's segment size above
 * it) -> lull: the responses are counted and reported to the manager (-6
 * when a request's responses are complete, -5 after each one while the
 * client waits for the manager); a new record starts the next batch; the
 * server's CLOSE CONFIRM asks TPAL for the close -> the CLOSE indication
 * (66) ends the client in closed, which reports -7 and ends. At the
 * application's end time (self interrupt -8) the client aborts its
 * connection and ends.
 *
 * Ownership: the client owns its client record (sess_ptr, which the
 * manager made and keeps in its table under session_key), the first
 * request record (later ones are freed once read), its "tpal_req", its two
 * buffers and its copies of the server name, the transport protocol, the
 * application name and the "Custom Application" label. Everything it reads
 * of the manager after init is a copy, so a manager that ends first leaves
 * it working; the manager's table is touched, and reports are made, only
 * while the manager exists. The record outlives every indication that
 * names it: after an ABORT of a session TPAL took, the client waits in
 * closed for TPAL's answering ABORT indication before it frees the record.
 * A CPU job's id is the resource package's until the job's completion
 * interrupt reaches the client, which then frees it. What the client holds
 * goes at its end, or in its release hook when the run ends first.
 *
 * Trace label "custom" at init, "gna_custom" afterwards.
 */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "gna_app_client.h"
#include "gna_app_records.h"
#include "gna_custom_support.h"
#include "gna_notif_log_support.h"
#include "gna_support.h"
#include "nmu_dist_support.h"
#include "nmu_dt.h"
#include "nmu_pr.h"
#include "nmu_resource_support.h"
#include "sim_fsm.h"
#include "tpal_app_support.h"
#include "tpal_support.h"

namespace {

/* The self-interrupt codes of the client. */
#define GnaC_Custom_Cli_Code_Close 0     /* closed: the end, at the current time */
#define GnaC_Custom_Cli_Code_Next 1      /* lull: the next batch */
#define GnaC_Custom_Cli_Code_End (-8)    /* the application's end time */
/* Its commands besides those of a request record. */
#define GnaC_Custom_Cli_Close_Sent 2     /* the closing request went */
#define GnaC_Custom_Cli_Waiting 3        /* the batch went: waiting for the manager */
/* What the "Remote Port" label says; TPAL finds the port by "Service". */
#define GnaC_Custom_Cli_Port_Label "Custom Application"

/* ---- the state variables, in declaration order ---- */
#define GNA_CUSTOM_CLI_FIELDS(F)                                                                       \
    F(GnaT_App_Session *, sess_ptr)       /* owned; its address is the "Application ID" */            \
    F(char *, remote_host)                /* owned copy of the server name ("Remote Address") */      \
    F(char *, appl_name_string)           /* not used */                                              \
    F(char *, serv_name)                  /* owned copy of the application's name: "Service" */       \
    F(char *, remote_port)                /* owned copy of the "Custom Application" label */          \
    F(Ici *, req_ici_ptr)                 /* owned: the connection's "tpal_req" */                    \
    F(GnaT_Custom_Request_Params *, custom_params_ptr) /* owned: the first request record */          \
    F(Objid, tpal_objid)                  /* the node's TPAL module */                                \
    F(int, trace_active)                                                                              \
    F(char *, protocol)                   /* owned copy of the transport protocol */                  \
    F(Sarhandle, segmentation_buf_handle) /* kind 0, option 1; owned */                               \
    F(Sarhandle, reassembly_buf_handle)   /* kind 2, option 0; owned */                               \
    F(int, close_conf_already_rcvd)       /* 1 once a CLOSE CONFIRM asked for the close */            \
    F(int, session_key)                   /* the client record's key in the manager's table */        \
    F(NmuT_Dt_Table *, session_handle)    /* the manager's table (borrowed) */                        \
    F(int, custom_command)                /* 0 keep open, 2 closing request sent, 3 waiting, 4, 5 */  \
    F(int, pkt_count)                     /* response packets per request */                          \
    F(double, req_size)                   /* bytes */                                                 \
    F(NmuT_Dist_Handle *, resp_size_dist_handle) /* bytes; the manager's */                           \
    F(Prohandle, manager_prohandle)                                                                   \
    F(int, server_index)                                                                              \
    F(int, signal_command) /* 1: count responses and report them */                                   \
    F(int, pkts_received)  /* response packets counted for the current request */                     \
    F(double, custom_end_time)                                                                        \
    F(char[252], msg) /* trace lines */                                                               \
    F(int, phase_id)                                                                                  \
    F(int, task_id)                                                                                   \
    F(int, req_pkt_count) /* packets per request */                                                   \
    F(int, req_count)     /* requests per batch */                                                    \
    F(Evhandle, wait_evh) /* not used */                                                              \
    F(int, requests_left)                                                                             \
    F(int, my_parent_type) /* the instance's workstation type (kept, not used) */                     \
    F(int, end_marker)     /* end marker mode of the phase */                                         \
    F(double, init_time)   /* seconds of CPU before the connection opens */                           \
    F(Stathandle, bytes_traffic_sent_stathandle)                                                      \
    F(Stathandle, pkts_traffic_sent_stathandle)                                                       \
    F(Stathandle, bytes_traffic_received_stathandle)                                                  \
    F(Stathandle, pkts_traffic_received_stathandle)                                                   \
    F(NmuT_Resource_Handle *, cpu_resource_hndl) /* borrowed: the resource package's */               \
    F(Stathandle, bytes_traffic_sent_global_stathandle)                                               \
    F(Stathandle, pkts_traffic_sent_global_stathandle)                                                \
    F(Stathandle, bytes_traffic_received_global_stathandle)                                           \
    F(Stathandle, pkts_traffic_received_global_stathandle)                                            \
    F(GnaT_App_Instance *, application_info_ptr) /* the manager's: read at init only */               \
    F(int, SCHEDULE_NEXT_PACKET)                 /* 1 when the next request's CPU job is due */       \
    F(double, total_transfer_size)               /* bits of responses since the last report */        \
    F(double, response_delay)                                                                         \
    F(int, last_transaction) /* 1: the next request carries the end marker */                         \
    F(Evhandle, end_ev_handle) /* not used */                                                         \
    F(double, trans_delay)     /* request generation time, seconds */                                 \
    F(int, type_of_service)                                                                           \
    F(int, processing_first_request) /* 1 until the first request's CPU job is inserted */            \
    F(int, traff_relation)                                                                            \
    /* the client's own: */                                                                           \
    F(double, segment_size)                /* bits: whole packets above it go in segments */          \
    F(NmuT_Resource_Job_Id *, cpu_job_id)  /* the pending CPU job (no job data), or NULL */           \
    F(int, abort_answer_pending)           /* 1 from an ABORT of a taken session to its 130 */        \
    F(int, close_begun)                    /* 1 once closed's enter has run */                        \
    F(PrgT_List *, pending_params_lptr)    /* owned: records not taken yet, oldest first */

typedef struct GnaT_Custom_Cli_Sv {
    int fsm_position; /* the frame's position word, always first */
    SIM_FSM_DECLARE_FIELDS(GNA_CUSTOM_CLI_FIELDS)
} GnaT_Custom_Cli_Sv;

/* What tx_wait's exit found. */
struct GnaT_Custom_Cli_Tv {
    bool batch_done = false;
};

using Sv = GnaT_Custom_Cli_Sv;
using Tv = GnaT_Custom_Cli_Tv;

enum { St_Init, St_Open, St_Tx_Wait, St_Lull, St_Closed };

/* ---- errors, warnings, traces ---- */

[[noreturn]] void gna_cli_error(const char *text) {
    prim_sim_end("Error in generic client application (gna_cli_v2):", text, NULL, NULL);
}

void gna_cli_warn(const char *text) {
    prim_prg_odb_print_major("Warning from generic client application (gna_cli_v2):", text, (const char *)NULL);
}

int gna_custom_cli_trace(const char *label) { return prim_sim_debug() && prim_prg_odb_ltrace_active(label); }

void gna_custom_cli_print(Sv *sv) {
    if (sv->trace_active) prim_prg_odb_print_major(sv->msg, (const char *)NULL);
}

char *gna_custom_cli_text_copy(const char *text) { return app_client_text_copy(text != NULL ? text : ""); }

/* ---- the request records ---- */

/* Reads the record rp (NULL: nothing); with free_flag the record is freed
 * after reading (it is the client's). */
void gna_custom_cli_record_read(Sv *sv, GnaT_Custom_Request_Params *rp, int free_flag) {
    if (rp == NULL) return;
    sv->pkt_count = rp->response_packets_per_request;
    sv->req_pkt_count = rp->packets_per_request;
    sv->custom_command = rp->command;
    sv->signal_command = rp->signal_flag;
    sv->resp_size_dist_handle = rp->response_size_dist;
    sv->req_size = rp->request_size;
    sv->req_count = rp->request_count;
    sv->phase_id = rp->phase_index;
    sv->task_id = rp->task_index;
    sv->end_marker = rp->end_marker_mode;
    sv->response_delay = rp->response_delay;
    sv->last_transaction = rp->last_transaction_flag;
    sv->trans_delay = rp->request_generation_time;
    if (free_flag) gna_custom_request_params_free(rp);
}

/* Reads the record of the current invocation, when it carries one. */
void gna_custom_params_read(Sv *sv, int free_flag) {
    gna_custom_cli_record_read(sv, static_cast<GnaT_Custom_Request_Params *>(prim_pro_argmem_access()), free_flag);
}

/* A record the client cannot take yet (the manager found the connection
 * while it opens or sends, or a batch is already scheduled) waits its turn
 * in lull. */
void gna_custom_cli_record_keep(Sv *sv) {
    void *rp = prim_pro_argmem_access();
    if (rp == NULL) return;
    if (sv->pending_params_lptr == NULL) sv->pending_params_lptr = prim_prg_list_create();
    prim_prg_list_insert(sv->pending_params_lptr, rp, PRGC_LISTPOS_TAIL);
}

/* The first record, kept: the connection, the manager and copies of what
 * the client reads of the manager later on. */
void gna_custom_client_init(Sv *sv) {
    auto *rp = static_cast<GnaT_Custom_Request_Params *>(prim_pro_argmem_access());
    if (rp == NULL || rp->app_instance == NULL || rp->app_instance->application_row == NULL ||
        rp->app_instance->application_row->application == NULL)
        gna_cli_error("Unable to get the request parameters from the custom application manager.");
    gna_custom_params_read(sv, 0);
    sv->custom_params_ptr = rp;
    sv->session_key = (int)rp->connection_key;
    sv->session_handle = rp->session_table;
    sv->manager_prohandle = rp->manager_prohandle;
    sv->server_index = rp->server_index;
    sv->custom_end_time = rp->end_time;
    sv->my_parent_type = rp->workstation_type;
    sv->init_time = rp->init_time;
    sv->application_info_ptr = rp->app_instance;
    sv->type_of_service = rp->type_of_service;
    sv->traff_relation = rp->transaction_relation;
    sv->processing_first_request = rp->first_flag;
    sv->remote_host = gna_custom_cli_text_copy(rp->server_name);
    sv->protocol = gna_custom_cli_text_copy(rp->transport_protocol);
    const GnaT_App_Instance *app = rp->app_instance;
    sv->serv_name = gna_custom_cli_text_copy(app->application_row->application->name);
    sv->remote_port = gna_custom_cli_text_copy(GnaC_Custom_Cli_Port_Label);
    sv->segment_size =
        app->global_information != NULL ? trunc(app->global_information->application_segment_size * 8.0) : 0.0;
    sv->sess_ptr = static_cast<GnaT_App_Session *>(nmu_dt_item_info_get(sv->session_handle, rp->connection_key));
    if (sv->sess_ptr == NULL) gna_cli_error("Unable to get the client record from the session table.");
    const double now = prim_sim_time();
    prim_intrpt_schedule_self(sv->custom_end_time > now ? sv->custom_end_time : now, GnaC_Custom_Cli_Code_End);
}

/* ---- towards TPAL ---- */

/* OPEN (1): a new "tpal_req" for the connection, kept and installed, and
 * the forced OPEN; an OPEN TPAL does not take ("Session ID" null) is
 * answered by an ABORT indication at the current time. ABORT (3): the
 * connection's "tpal_req" installed and the forced ABORT; when TPAL had
 * taken the session, its answer is awaited in closed. */
void gna_custom_cli_contact_tpal(Sv *sv, int code) {
    if (code == TpalC_App_Abort) {
        void *session_id = NULL;
        if (sv->req_ici_ptr != NULL) prim_ici_attr_get(sv->req_ici_ptr, TpalC_Req_Session_Id, &session_id);
        prim_ici_install(sv->req_ici_ptr);
        prim_intrpt_force_remote(TpalC_App_Abort, sv->tpal_objid);
        sv->abort_answer_pending = session_id != NULL;
        return;
    }
    Ici *req = prim_ici_create(TpalC_Req_Ici_Format);
    if (req == NULL) gna_cli_error("Unable to create request ICI.");
    sv->req_ici_ptr = req;
    prim_ici_install(req);
    if (sv->remote_host != NULL && !prim_ici_attr_set(req, TpalC_Req_Remote_Address, (void *)sv->remote_host))
        gna_cli_error("Unable to set remote address in OPEN request ICI.");
    if (!prim_ici_attr_set(req, TpalC_Req_Application_Id, (void *)sv->sess_ptr))
        gna_cli_error("Unable to set application ID in ICI.");
    if (!prim_ici_attr_set(req, TpalC_Req_Sess_Type, sv->sess_ptr->session_type))
        gna_cli_error("Unable to set Session Type in ICI.");
    if (!prim_ici_attr_set(req, TpalC_Req_Flags, TpalC_Flag_Active) ||
        !prim_ici_attr_set(req, TpalC_Req_Service, (void *)sv->serv_name) ||
        !prim_ici_attr_set(req, TpalC_Req_Remote_Port, TpalC_Port_Unspec) ||
        !prim_ici_attr_set(req, TpalC_Req_Local_Port, TpalC_Port_Unspec) ||
        !prim_ici_attr_set(req, TpalC_Req_Type_Of_Service, sv->type_of_service) ||
        !prim_ici_attr_set(req, TpalC_Req_Protocol, (void *)sv->protocol))
        gna_cli_error("Unable to set up ICI for OPEN command.");
    prim_intrpt_force_remote(TpalC_App_Open, sv->tpal_objid);
    void *session_id = NULL;
    prim_ici_attr_get(req, TpalC_Req_Session_Id, &session_id);
    if (session_id == NULL) tpal_app_open_dropped(req, sv->sess_ptr);
}

/* The server confirmed the close: CLOSE at the current time. */
void gna_custom_cli_close_confirmed(Sv *sv) {
    prim_ici_install(sv->req_ici_ptr);
    const Evhandle ev = prim_intrpt_schedule_remote(prim_sim_time(), TpalC_App_Close, sv->tpal_objid);
    if (!prim_ev_valid(ev)) gna_cli_error("Unable to schedule remote interrupt for CLOSE command.");
}

/* ---- towards the manager ---- */

/* A report with code to the manager at the current time, while it exists;
 * the installed ICI is left as it was. */
void gna_custom_cli_mgr_notify(Sv *sv, int code) {
    if (!prim_pro_valid(sv->manager_prohandle)) return;
    Ici *ici = prim_ici_create(GnaC_Custom_Cli_Info_Ici_Format);
    if (ici == NULL || !prim_ici_attr_set(ici, GnaC_Cci_Server_Index, sv->server_index) ||
        !prim_ici_attr_set(ici, GnaC_Cci_Session_Key, sv->session_key) ||
        !prim_ici_attr_set(ici, GnaC_Cci_Task_Index, sv->task_id) ||
        !prim_ici_attr_set(ici, GnaC_Cci_Processing_Mode, 0) ||
        !prim_ici_attr_set(ici, GnaC_Cci_Transfer_Size, sv->total_transfer_size) ||
        !prim_ici_attr_set(ici, GnaC_Cci_Phase_Index, sv->phase_id)) {
        if (ici != NULL) prim_ici_destroy(ici);
        gna_cli_error("Unable to set up ICI for OPEN command.");
    }
    Ici *previous = prim_ici_install(ici);
    prim_intrpt_schedule_process(sv->manager_prohandle, prim_sim_time(), code);
    prim_ici_install(previous);
}

/* ---- traffic statistics ---- */

/* Each value, then 0.0, to the local and to the global statistic. */
void gna_custom_cli_pulses_write(Stathandle local, Stathandle global, double value) {
    prim_stat_write(local, value);
    prim_stat_write(local, 0.0);
    prim_stat_write(global, value);
    prim_stat_write(global, 0.0);
}

/* Borrows pk: one packet sent. */
void sent_traffic_stats_write(Sv *sv, Packet *pk) {
    const double bits = (double)prim_pk_total_size_get(pk);
    gna_custom_cli_pulses_write(sv->bytes_traffic_sent_stathandle, sv->bytes_traffic_sent_global_stathandle,
                                bits / 8.0);
    gna_custom_cli_pulses_write(sv->pkts_traffic_sent_stathandle, sv->pkts_traffic_sent_global_stathandle, 1.0);
}

/* Borrows pk: one whole packet received; its bits add to the transfer. */
void received_traffic_stats_write(Sv *sv, Packet *pk) {
    const double bits = (double)prim_pk_total_size_get(pk);
    gna_custom_cli_pulses_write(sv->bytes_traffic_received_stathandle, sv->bytes_traffic_received_global_stathandle,
                                bits / 8.0);
    gna_custom_cli_pulses_write(sv->pkts_traffic_received_stathandle, sv->pkts_traffic_received_global_stathandle,
                                1.0);
    sv->total_transfer_size += bits;
}

void gna_custom_cli_stats_register(Sv *sv) {
    const GnaT_App_Instance *app = sv->application_info_ptr;
    char annotation[PRIMC_TEXT_SIZE];
    snprintf(annotation, sizeof annotation, "%s / %s", app->profile_name != NULL ? app->profile_name : "",
             sv->serv_name);
    struct Stat {
        Stathandle *handle;
        const char *name;
    };
    const Stat locals[] = {
        {&sv->bytes_traffic_sent_stathandle, "Client Custom Application.Traffic Sent (bytes/sec)"},
        {&sv->pkts_traffic_sent_stathandle, "Client Custom Application.Traffic Sent (packets/sec)"},
        {&sv->bytes_traffic_received_stathandle, "Client Custom Application.Traffic Received (bytes/sec)"},
        {&sv->pkts_traffic_received_stathandle, "Client Custom Application.Traffic Received (packets/sec)"},
    };
    for (const Stat &s : locals) {
        *s.handle = prim_stat_reg(s.name, app->statistic_index, PRIMC_STAT_LOCAL);
        prim_stat_annotate(*s.handle, annotation);
    }
    const Stat globals[] = {
        {&sv->bytes_traffic_sent_global_stathandle, "Custom Application.Traffic Sent (bytes/sec)"},
        {&sv->pkts_traffic_sent_global_stathandle, "Custom Application.Traffic Sent (packets/sec)"},
        {&sv->bytes_traffic_received_global_stathandle, "Custom Application.Traffic Received (bytes/sec)"},
        {&sv->pkts_traffic_received_global_stathandle, "Custom Application.Traffic Received (packets/sec)"},
    };
    for (const Stat &s : globals) *s.handle = prim_stat_reg(s.name, -1, PRIMC_STAT_GLOBAL);
}

/* ---- requests and responses ---- */

/* Consumes pk: into the segmentation buffer, out in segments of the
 * segment size (the last one shorter), each with field 0 set to 0. */
void gna_custom_mgr_segmented_packet_send(Sv *sv, Packet *pk) {
    app_pk_segments_send(sv->segmentation_buf_handle, pk, sv->segment_size, 0);
}

/* Consumes pk: on stream 0, whole up to the segment size, else in
 * segments. */
void gna_custom_cli_pk_send(Sv *sv, Packet *pk) {
    if (sv->segment_size >= 1.0 && (double)prim_pk_total_size_get(pk) > sv->segment_size)
        gna_custom_mgr_segmented_packet_send(sv, pk);
    else
        prim_pk_send(pk, 0);
}

void *gna_custom_cli_prohandle_copy(const void *rec, size_t size) { return prim_prg_mem_copy_create(rec, size); }
void gna_custom_cli_prohandle_free(void *rec) { prim_prg_mem_free(rec); }

/* Sends requests requests of response_count responses each, the installed
 * ICI (the connection's "tpal_req") going with every packet. */
void gna_custom_cli_send(Sv *sv, int response_count, int requests) {
    const char *const response_text = "Unable to set response information in outgoing packet.";
    for (int r = 0; r < requests; r++) {
        /* 1 */
        Packet *pk = prim_pk_create_fmt(GnaC_Pk_Format);
        if (pk == NULL) gna_cli_error("Unable to create packet.");
        const bool closing = sv->custom_command == GnaC_Custom_Request_Send_Close;
        const int count = closing ? 0 : response_count;
        const double size = closing ? 1.0 : sv->req_size;
        const Pk_Size bits = (Pk_Size)fmax(8.0, ceil(size) * 8.0);
        if (!prim_pk_total_size_set(pk, bits)) gna_cli_error("Unable to set packet size.");
        if (prim_pk_total_size_get(pk) < bits)
            gna_cli_warn("Application packet may have been truncated due to limitation of maximum packet sizes.");
        const double draw = sv->resp_size_dist_handle != NULL ? nmu_dist_outcome(sv->resp_size_dist_handle) : 0.0;
        const double response_bits = fmax(8.0, ceil(draw) * 8.0);
        /* 2 */
        if (!prim_pk_nfd_set(pk, GnaC_Fd_Service_Type, GnaC_Service_Custom))
            gna_cli_error("Unable to set service type information in outgoing packet.");
        if (!prim_pk_nfd_set(pk, GnaC_Fd_Echo_Required, 0))
            gna_cli_error("Unable to set echo information in outgoing packet.");
        if (!prim_ici_attr_set(sv->req_ici_ptr, TpalC_Req_Flags, 0)) gna_cli_warn("Unable to reset flags in request ICI.");
        /* 3 */
        for (int k = 1; k < sv->req_pkt_count; k++) {
            Packet *copy = prim_pk_copy(pk);
            if (!prim_pk_nfd_set(copy, GnaC_Fd_Response_Count, 0) || !prim_pk_nfd_set(copy, GnaC_Fd_Response_Size, 0.0) ||
                !prim_pk_nfd_set(copy, GnaC_Fd_Response_Delay, 0.0))
                gna_cli_error(response_text);
            sent_traffic_stats_write(sv, copy);
            gna_custom_cli_pk_send(sv, copy);
        }
        /* 4 */
        if (!prim_pk_nfd_set(pk, GnaC_Fd_Response_Count, count) ||
            !prim_pk_nfd_set(pk, GnaC_Fd_Response_Size, response_bits) ||
            !prim_pk_nfd_set(pk, GnaC_Fd_Response_Delay, sv->response_delay))
            gna_cli_error(response_text);
        if (sv->last_transaction == 1) {
            auto *source = static_cast<Prohandle *>(prim_prg_mem_copy_create(&sv->manager_prohandle, sizeof(Prohandle)));
            if (!prim_pk_nfd_set(pk, GnaC_Fd_Task_Index, sv->task_id) ||
                !prim_pk_nfd_set(pk, GnaC_Fd_Phase_Index, sv->phase_id) ||
                !prim_pk_nfd_set(pk, GnaC_Fd_Source_Prohandle, source, gna_custom_cli_prohandle_copy,
                                 gna_custom_cli_prohandle_free, sizeof(Prohandle)) ||
                !prim_pk_nfd_set(pk, GnaC_Fd_End_Marker, sv->end_marker))
                gna_cli_error(response_text);
            sv->last_transaction = 0;
        } else if (!prim_pk_nfd_set(pk, GnaC_Fd_End_Marker, GnaC_Default_End_Marker)) {
            gna_cli_error(response_text);
        }
        if ((closing || sv->custom_command == GnaC_Custom_Request_Close_With) &&
            !prim_pk_nfd_set(pk, GnaC_Fd_Command, GnaC_Command_Close))
            gna_cli_error("Unable to set command in outgoing packet.");
        if (!closing) sent_traffic_stats_write(sv, pk);
        /* 5 */
        gna_custom_cli_pk_send(sv, pk);
        /* 6 */
        snprintf(sv->msg, sizeof sv->msg, "CUSTOM client sending a request for %d packets to %s", count,
                 sv->remote_host);
        gna_custom_cli_print(sv);
        if (sv->custom_command == GnaC_Custom_Request_Keep_Open || sv->custom_command == GnaC_Custom_Request_Close_With)
            sv->custom_command = GnaC_Custom_Cli_Waiting;
    }
}

/* Consumes pk, one whole packet of the server. */
void gna_custom_cli_packet_treat(Sv *sv, Packet *pk) {
    int command = GnaC_Default_Command;
    gna_pk_field_access(pk, GnaC_Fd_Command, &command);
    if (command == GnaC_Command_Close_Confirm) {
        if (!sv->close_conf_already_rcvd) {
            gna_custom_cli_close_confirmed(sv);
            snprintf(sv->msg, sizeof sv->msg, "CUSTOM received a TCP CLOSE packet");
            gna_custom_cli_print(sv);
            sv->close_conf_already_rcvd = 1;
        }
    } else {
        received_traffic_stats_write(sv, pk);
        if (sv->signal_command == 1) sv->pkts_received += 1;
        if (sv->pkts_received == sv->pkt_count) {
            snprintf(sv->msg, sizeof sv->msg, "CUSTOM client got %d DATA packets", sv->pkts_received);
            gna_custom_cli_print(sv);
            gna_custom_cli_mgr_notify(sv, GnaC_Cci_Responses_Done_Code);
            sv->total_transfer_size = 0.0;
            sv->pkts_received = 0;
        }
    }
    if (sv->custom_command == GnaC_Custom_Cli_Waiting) gna_custom_cli_mgr_notify(sv, GnaC_Cci_Responses_Waiting_Code);
    prim_pk_destroy(pk);
}

/* The packet of the current stream interrupt: whole, or a segment that
 * may complete packets of the reassembly buffer. */
void gna_custom_cli_resp_get(Sv *sv) { app_client_packets_take(sv, gna_custom_cli_packet_treat); }

/* ---- CPU jobs ---- */

/* A job of this process, without job data, of work seconds. */
void gna_custom_cli_job_insert(Sv *sv, double work) {
    const Prohandle self = prim_pro_self();
    sv->cpu_job_id = Nmu_Resource_Job_Insert(sv->cpu_resource_hndl, &self, NULL, work);
}

/* Whether the current interrupt is the completion of this process's CPU
 * job; its id (or its ICI's) is freed. Under a record invocation the
 * interrupt is the manager's, whose own jobs complete with this code too. */
bool gna_custom_cli_job_done_take(Sv *sv) {
    if (prim_pro_argmem_access() != NULL) return false;
    if (prim_intrpt_type() != PRIMC_INTRPT_PROCESS || prim_intrpt_code() != NmuC_Resource_Job_Done_Code) return false;
    Ici *ici = prim_intrpt_ici();
    if (ici != NULL) {
        char format[PRIMC_TEXT_SIZE] = "";
        prim_ici_format(ici, format);
        if (strcmp(format, NmuC_Resource_Job_Data_Ici_Format) == 0) {
            NmuT_Resource_Job_Id *id = NULL;
            prim_ici_attr_get(ici, NmuC_Resource_Job_Id, &id);
            if (id != sv->cpu_job_id) prim_prg_mem_free(id);
            prim_ici_destroy(ici);
        }
    }
    prim_prg_mem_free(sv->cpu_job_id);
    sv->cpu_job_id = NULL;
    return true;
}

/* Terminates every pending CPU job of this process (their ids go with
 * them). */
void gna_custom_cli_jobs_terminate(Sv *sv) {
    const Prohandle self = prim_pro_self();
    PrgT_List *jobs = Nmu_Resource_Self_Job_List_Get(sv->cpu_resource_hndl, &self);
    while (prim_prg_list_size(jobs) > 0) {
        auto *id = static_cast<NmuT_Resource_Job_Id *>(prim_prg_list_remove(jobs, PRGC_LISTPOS_HEAD));
        if (id == sv->cpu_job_id) sv->cpu_job_id = NULL;
        Nmu_Resource_Job_Terminate(id, NULL);
    }
    prim_prg_list_destroy(jobs);
}

/* ---- the end ---- */

/* Frees what the client holds: its end and the end of the run alike (a
 * second call does nothing). A pending job's id is the resource
 * package's. */
void gna_custom_cli_free(Sv *sv) {
    if (sv->segmentation_buf_handle != NULL) prim_sar_buf_destroy(sv->segmentation_buf_handle);
    if (sv->reassembly_buf_handle != NULL) prim_sar_buf_destroy(sv->reassembly_buf_handle);
    sv->segmentation_buf_handle = sv->reassembly_buf_handle = NULL;
    tpal_app_session_record_free(sv->sess_ptr);
    sv->sess_ptr = NULL;
    char **texts[] = {&sv->serv_name, &sv->protocol, &sv->remote_port, &sv->remote_host};
    for (char **text : texts) {
        prim_prg_mem_free(*text);
        *text = NULL;
    }
    if (sv->req_ici_ptr != NULL) prim_ici_destroy(sv->req_ici_ptr);
    sv->req_ici_ptr = NULL;
    gna_custom_request_params_free(sv->custom_params_ptr);
    sv->custom_params_ptr = NULL;
    while (prim_prg_list_size(sv->pending_params_lptr) > 0)
        gna_custom_request_params_free(static_cast<GnaT_Custom_Request_Params *>(
            prim_prg_list_remove(sv->pending_params_lptr, PRGC_LISTPOS_HEAD)));
    if (sv->pending_params_lptr != NULL) prim_prg_list_destroy(sv->pending_params_lptr);
    sv->pending_params_lptr = NULL;
}

/* ---- states ---- */

/* The client record of a record invocation of the manager (argument
 * memory) decides nothing by the manager's interrupt. */
bool is_record(void) { return prim_pro_argmem_access() != NULL; }
bool is_self(int code) {
    return !is_record() && prim_intrpt_type() == PRIMC_INTRPT_SELF && prim_intrpt_code() == code;
}
bool is_remote(int code) {
    return !is_record() && prim_intrpt_type() == PRIMC_INTRPT_REMOTE && prim_intrpt_code() == code;
}
bool is_stream(void) { return !is_record() && prim_intrpt_type() == PRIMC_INTRPT_STRM; }
bool is_session_end(void) {
    return is_remote(TpalC_App_Close_Ind) || is_remote(TpalC_App_Close_Conf) || is_remote(TpalC_App_Abort_Ind);
}

bool c_end_time(const Sv *, const Tv *) { return is_self(GnaC_Custom_Cli_Code_End); }
bool c_session_end(const Sv *, const Tv *) { return is_session_end(); }
bool c_open_done(const Sv *, const Tv *) { return is_remote(TpalC_App_Open_Conf) || is_remote(TpalC_App_Open_Ind); }
bool c_stream(const Sv *, const Tv *) { return is_stream(); }
bool c_record(const Sv *, const Tv *) { return is_record(); }
bool c_next_batch(const Sv *, const Tv *) { return is_self(GnaC_Custom_Cli_Code_Next); }
bool c_batch_done(const Sv *, const Tv *tv) { return tv->batch_done; }

void init_enter(Sv *sv, Tv *) {
    /* Entered again after a record that came during the init job. */
    if (sv->custom_params_ptr != NULL) return;
    sv->trace_active = gna_custom_cli_trace("custom");
    gna_custom_client_init(sv);
    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, prim_topo_parent(prim_id_self()),
                            "protocol", NmuPrC_String, "tpal", (const char *)NULL);
    const int count = prim_prg_list_size(found);
    sv->tpal_objid = PRIMC_OBJID_INVALID;
    if (count == 1)
        nmu_pr_attr_get(static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0)), "module objid",
                        NmuPrC_Objid, &sv->tpal_objid);
    prim_prg_list_destroy(found);
    if (count != 1) gna_cli_error("Error: either zero or several tpal processes in the local node.");
    if (sv->tpal_objid == PRIMC_OBJID_INVALID) gna_cli_error("Unable to get Objid of TPAL module.");
    sv->segmentation_buf_handle = prim_sar_buf_create(0, 1);
    sv->reassembly_buf_handle = prim_sar_buf_create(2, 0);
    sv->close_conf_already_rcvd = 0;
    sv->cpu_resource_hndl = Nmu_Resource_Handle_Get(prim_topo_parent(prim_id_self()), 0, "CPU");
    gna_custom_cli_job_insert(sv, sv->init_time);
    gna_custom_cli_stats_register(sv);
}

void init_exit(Sv *sv, Tv *) {
    sv->trace_active = gna_custom_cli_trace("gna_custom");
    gna_custom_cli_record_keep(sv);
    gna_custom_cli_job_done_take(sv);
}

void open_exec(Sv *sv, Tv *) {
    gna_custom_cli_contact_tpal(sv, TpalC_App_Open);
    sv->total_transfer_size = 0.0;
}

void abort_exec(Sv *sv, Tv *) { gna_custom_cli_contact_tpal(sv, TpalC_App_Abort); }

void stray_destroy(Sv *, Tv *) { app_client_stray_destroy(); }

void open_exit(Sv *sv, Tv *) {
    sv->trace_active = gna_custom_cli_trace("gna_custom");
    if (is_record()) {
        gna_custom_cli_record_keep(sv);
        return;
    }
    /* The init job's completion after an earlier open is no sign of the
     * connection. */
    if (gna_custom_cli_job_done_take(sv)) return;
    if (c_open_done(sv, NULL)) {
        sv->requests_left = sv->req_count;
        sv->SCHEDULE_NEXT_PACKET = 1;
        return;
    }
    gna_open_failed_log_write(sv->serv_name);
}

void tx_wait_enter(Sv *sv, Tv *) {
    if (sv->SCHEDULE_NEXT_PACKET != 1) return;
    gna_custom_cli_job_insert(sv, sv->processing_first_request ? 0.0 : sv->trans_delay);
    sv->processing_first_request = 0;
}

/* Whether the next request carries the end marker. */
bool gna_custom_cli_marks_last(const Sv *sv, bool last_one) {
    return sv->end_marker == 1 && last_one && sv->traff_relation == 1 &&
           sv->custom_command != GnaC_Custom_Request_Send_Close;
}

void tx_wait_exit(Sv *sv, Tv *tv) {
    sv->trace_active = gna_custom_cli_trace("gna_custom");
    if (is_stream()) {
        gna_custom_cli_resp_get(sv);
        sv->SCHEDULE_NEXT_PACKET = 0;
        return;
    }
    gna_custom_cli_record_keep(sv);
    if (is_record() || !gna_custom_cli_job_done_take(sv)) {
        sv->SCHEDULE_NEXT_PACKET = 0;
        return;
    }
    prim_ici_install(sv->req_ici_ptr);
    sv->SCHEDULE_NEXT_PACKET = 1;
    if (sv->trans_delay == 0.0) {
        if (gna_custom_cli_marks_last(sv, true)) sv->last_transaction = 1;
        gna_custom_cli_send(sv, sv->pkt_count, sv->requests_left);
        sv->requests_left = 0;
    } else {
        sv->requests_left -= 1;
        if (gna_custom_cli_marks_last(sv, sv->requests_left == 1)) sv->last_transaction = 1;
        gna_custom_cli_send(sv, sv->pkt_count, 1);
    }
    if (sv->requests_left > 0) return;
    sv->SCHEDULE_NEXT_PACKET = 0;
    tv->batch_done = true;
    if (sv->end_marker == 0 && sv->custom_command != GnaC_Custom_Request_Send_Close)
        gna_custom_cli_mgr_notify(sv, GnaC_Cci_Responses_Done_Code);
    if (sv->custom_command == GnaC_Custom_Request_Send_Close) sv->custom_command = GnaC_Custom_Cli_Close_Sent;
}

/* In lull, SCHEDULE_NEXT_PACKET 1 means a batch is scheduled: its self
 * interrupt is still to come and its values are in the state block. */
bool gna_custom_cli_batch_scheduled(const Sv *sv) { return sv->SCHEDULE_NEXT_PACKET == 1; }

void lull_enter(Sv *sv, Tv *) {
    if (gna_custom_cli_batch_scheduled(sv)) return;
    if (is_record())
        gna_custom_params_read(sv, 1);
    else if (prim_prg_list_size(sv->pending_params_lptr) > 0)
        gna_custom_cli_record_read(sv, static_cast<GnaT_Custom_Request_Params *>(prim_prg_list_remove(
                                           sv->pending_params_lptr, PRGC_LISTPOS_HEAD)),
                                   1);
    switch (sv->custom_command) {
        case GnaC_Custom_Cli_Close_Sent:
        case GnaC_Custom_Cli_Waiting:
            return;
        case GnaC_Custom_Request_Send_Close:
            prim_ici_install(sv->req_ici_ptr);
            gna_custom_cli_send(sv, 0, 1);
            sv->custom_command = GnaC_Custom_Cli_Close_Sent;
            sv->SCHEDULE_NEXT_PACKET = 0;
            return;
        default:
            sv->requests_left = sv->req_count;
            sv->SCHEDULE_NEXT_PACKET = 1;
            prim_intrpt_schedule_self(prim_sim_time(), GnaC_Custom_Cli_Code_Next);
            if (sv->custom_command == GnaC_Custom_Request_Keep_Open ||
                sv->custom_command == GnaC_Custom_Request_Close_With)
                sv->custom_command = GnaC_Custom_Cli_Waiting;
    }
}

void lull_exit(Sv *sv, Tv *) {
    sv->trace_active = gna_custom_cli_trace("gna_custom");
    if (is_stream()) gna_custom_cli_resp_get(sv);
    /* A record in the instant a batch is scheduled (the manager's report of
     * the last batch came with it) would overwrite that batch: it waits
     * until the batch has gone. */
    if (gna_custom_cli_batch_scheduled(sv)) gna_custom_cli_record_keep(sv);
}

/* The report, once, and the CPU work ended; then the end at the current
 * time, or, after an ABORT of a taken session, at TPAL's answer. */
void closed_enter(Sv *sv, Tv *) {
    if (sv->close_begun) return;
    sv->close_begun = 1;
    if (prim_pro_valid(sv->manager_prohandle)) {
        nmu_dt_item_remove(sv->session_handle, (NmuT_Dt_Key)sv->session_key);
        gna_custom_cli_mgr_notify(sv, GnaC_Cci_Connection_Closed_Code);
    }
    gna_custom_cli_jobs_terminate(sv);
    if (!sv->abort_answer_pending) prim_intrpt_schedule_self(prim_sim_time(), GnaC_Custom_Cli_Code_Close);
}

bool c_still_waiting(const Sv *sv, const Tv *) { return sv->abort_answer_pending && !is_remote(TpalC_App_Abort_Ind); }

void closed_exit(Sv *sv, Tv *) {
    if (is_stream()) app_client_stray_destroy();
    gna_custom_cli_record_keep(sv); /* freed with the client */
    gna_custom_cli_job_done_take(sv);
    if (c_still_waiting(sv, NULL)) return;
    gna_custom_cli_free(sv);
    snprintf(sv->msg, sizeof sv->msg, "CUSTOM client closed");
    gna_custom_cli_print(sv);
    prim_intrpt_clear_self();
    prim_pro_destroy(prim_pro_self());
}

void gna_custom_cli_diag(Sv *) {}
void gna_custom_cli_terminate(Sv *) {}

using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr init_tr[] = {{c_record, nullptr, St_Init}, {c_end_time, nullptr, St_Closed}, {nullptr, open_exec, St_Open}};
constexpr Tr open_tr[] = {{c_record, nullptr, St_Open},
                          {c_open_done, nullptr, St_Tx_Wait},
                          {c_session_end, nullptr, St_Closed},
                          {c_end_time, abort_exec, St_Closed},
                          {c_stream, stray_destroy, St_Open},
                          {nullptr, nullptr, St_Open}};
constexpr Tr tx_wait_tr[] = {{c_batch_done, nullptr, St_Lull},
                             {c_end_time, abort_exec, St_Closed},
                             {c_session_end, nullptr, St_Closed},
                             {nullptr, nullptr, St_Tx_Wait}};
constexpr Tr lull_tr[] = {{c_record, nullptr, St_Lull},
                          {c_session_end, nullptr, St_Closed},
                          {c_end_time, abort_exec, St_Closed},
                          {c_next_batch, nullptr, St_Tx_Wait},
                          {nullptr, nullptr, St_Lull}};
constexpr Tr closed_tr[] = {{nullptr, nullptr, St_Closed}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {St_Init, "init", SimC_Fsm_Unforced, init_enter, init_exit, init_tr},
    {St_Open, "open", SimC_Fsm_Unforced, nullptr, open_exit, open_tr},
    {St_Tx_Wait, "tx_wait", SimC_Fsm_Unforced, tx_wait_enter, tx_wait_exit, tx_wait_tr},
    {St_Lull, "lull", SimC_Fsm_Unforced, lull_enter, lull_exit, lull_tr},
    {St_Closed, "closed", SimC_Fsm_Unforced, closed_enter, closed_exit, closed_tr},
};
constexpr auto own_svars = SIM_FSM_FIELD_SVARS(Sv, GNA_CUSTOM_CLI_FIELDS);
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = St_Init,
                                          .diag = gna_custom_cli_diag,
                                          .terminate = gna_custom_cli_terminate,
                                          .release = gna_custom_cli_free,
                                          .svars = SIM_FSM_BLOCK_SVARS(own_svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(gna_custom_cli, model)
