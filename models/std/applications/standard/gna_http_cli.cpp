/*
 * gna_http_cli.cpp: the HTTP connection client (gna_http_cli.h).
 *
 * Path of a connection: init (the record read, the node's TPAL found, the
 * buffers, the OPEN forced through TPAL with "Remote Port" unspecified so
 * that TPAL finds the server's port by the service name, the statistics)
 * -> open: the OPEN confirmation sends the first request; a failure is
 * written to the open-failure log; a hand-over while opening cancels the
 * connection -> wait: every hand-over sends the next request, every
 * response packet is counted (reassembled when it comes in segments) and
 * the count of the last request's objects notifies the creator; the first
 * CLOSE CONFIRM asks for the CLOSE; the end time aborts -> close (after an
 * ABORT: TPAL's ABORT indication for the session) -> closed, where the
 * client tells its creator, frees what it holds and destroys itself.
 *
 * The client owns its texts, its "tpal_req", its buffers, its copy of the
 * creator's instance and, from its first invocation on, the session record
 * its creator filed; the session's "tpal_ind" is TPAL's. It removes its
 * key from the creator's table when it frees the record, so no later event
 * of the creator finds a freed record; the last client of a creator that
 * no longer exists destroys the table.
 */
#include "gna_http_cli.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "gna_clsvr_mgr.h"
#include "gna_notif_log_support.h"
#include "gna_support.h"
#include "nmu_pr.h"
#include "tpal_app_support.h"
#include "tpal_support.h"

namespace {

using Sv = GnaT_Http_Cli_Sv;
using Tv = SimT_Fsm_No_Temps;

enum { St_Init, St_Open, St_Wait, St_Close, St_Closed };

const char *const http_cli_port_text = "Http";

void http_cli_trace_update(Sv *sv) { sv->trace_active = prim_sim_debug() && prim_prg_odb_ltrace_active("http"); }

void http_cli_print(const Sv *sv, const char *line) {
    if (sv->trace_active) prim_prg_odb_print_major(line, (const char *)NULL);
}

char *http_cli_text_copy(const char *text) {
    return static_cast<char *>(prim_prg_mem_copy_create(text, std::strlen(text) + 1));
}

/* Frees a creator's record with its list (a hand-over that is not used). */
void http_cli_params_free(GnaT_Http_Cli_Params *params) {
    if (params == NULL) return;
    nas_sizes_free(params->sizes);
    prim_prg_mem_free(params);
}

bool http_cli_invoked(void) { return prim_pro_argmem_access() != NULL; }
bool http_cli_remote(int code) { return prim_intrpt_type() == PRIMC_INTRPT_REMOTE && prim_intrpt_code() == code; }

/* The node's only "tpal" module. */
Objid http_cli_tpal_find(void) {
    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, prim_topo_parent(prim_id_self()),
                            "protocol", NmuPrC_String, "tpal", (const char *)NULL);
    const int count = prim_prg_list_size(found);
    Objid tpal = PRIMC_OBJID_INVALID;
    if (count == 1)
        nmu_pr_attr_get(static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0)), "module objid",
                        NmuPrC_Objid, &tpal);
    prim_prg_list_destroy(found);
    if (count != 1) gna_cli_error("Error: either zero or several tpal processes in the local node.", NULL);
    if (tpal == PRIMC_OBJID_INVALID) gna_cli_error("Unable to get Objid of TPAL module.", NULL);
    return tpal;
}

/* Once a request is out, the objects' commands wait for objects (the
 * sending turned the main objects' into a wait for the main object). A
 * retirement waits the same way: left as it is, the next entry of wait
 * would send it again. */
void http_cli_command_sent(Sv *sv) {
    if (sv->http_command == GnaC_Http_Cmd_Inline_Objects || sv->http_command == GnaC_Http_Cmd_Retire ||
        sv->http_command == GnaC_Http_Cmd_Close_Inline_Object)
        sv->http_command = GnaC_Http_Cmd_Wait_Objects;
}

/* ---- init ---- */

void init_enter(Sv *sv, Tv *) {
    http_cli_trace_update(sv);
    gna_http_client_init(sv);
    sv->tpal_objid = http_cli_tpal_find();
    sv->reassembly_buf_handle = prim_sar_buf_create(2, 0);
    sv->close_conf_already_rcvd = 0;
    gna_http_cli_open(sv, TpalC_App_Open);
    app_traffic_stats_register(&sv->traffic);
}

/* ---- open ---- */

void open_exit(Sv *sv, Tv *) {
    http_cli_trace_update(sv);
    if (http_cli_invoked()) {
        http_cli_params_free(static_cast<GnaT_Http_Cli_Params *>(prim_pro_argmem_access()));
        sv->http_end_time = 0.0;
        gna_http_cli_mgr_notify(sv, GnaC_Hsi_Connection_Closed_Code);
        if (prim_pro_valid(sv->manager_prohandle)) nmu_dt_item_remove(sv->session_handle, sv->session_key);
        prim_stat_write(app_traffic_stat_get(&sv->traffic, "Client Http.User Cancelled Connections"), 1.0);
        http_cli_print(sv, "HTTP client ABORTING");
    } else if (http_cli_remote(TpalC_App_Open_Conf) || http_cli_remote(TpalC_App_Open_Ind)) {
        PrgT_List *sizes = sv->resp_sizes_lptr;
        sv->resp_sizes_lptr = NULL;
        gna_http_cli_send(sv, sizes);
    } else {
        gna_open_failed_log_write(sv->serv_name);
    }
    http_cli_command_sent(sv);
}

bool is_opened(const Sv *, const Tv *) {
    return !http_cli_invoked() && (http_cli_remote(TpalC_App_Open_Conf) || http_cli_remote(TpalC_App_Open_Ind));
}
bool is_end_time(const Sv *, const Tv *) {
    return !http_cli_invoked() && prim_intrpt_type() == PRIMC_INTRPT_SELF &&
           prim_intrpt_code() == GnaC_Http_Cli_End_Time_Code;
}
bool is_abort_ind(const Sv *, const Tv *) { return !http_cli_invoked() && http_cli_remote(TpalC_App_Abort_Ind); }
bool is_cancelled(const Sv *, const Tv *) { return http_cli_invoked(); }
bool is_session_end(const Sv *, const Tv *) {
    return !http_cli_invoked() && (http_cli_remote(TpalC_App_Close_Ind) || http_cli_remote(TpalC_App_Abort_Ind) ||
                                   http_cli_remote(TpalC_App_Close_Conf));
}

void abort_send(Sv *sv, Tv *) { gna_http_cli_open(sv, TpalC_App_Abort); }

/* ---- wait ---- */

/* A hand-over: the next request, whatever the earlier ones wait for. */
void wait_enter(Sv *sv, Tv *) {
    gna_http_params_read(sv, 1);
    if (sv->http_command == GnaC_Http_Cmd_Wait_Objects || sv->http_command == GnaC_Http_Cmd_Wait_Main_Object) return;
    prim_ici_install(sv->req_ici_ptr);
    PrgT_List *sizes = sv->resp_sizes_lptr;
    sv->resp_sizes_lptr = NULL;
    gna_http_cli_send(sv, sizes);
    http_cli_command_sent(sv);
}

void wait_exit(Sv *sv, Tv *) {
    http_cli_trace_update(sv);
    if (!http_cli_invoked() && prim_intrpt_type() == PRIMC_INTRPT_STRM) gna_http_cli_resp_get(sv);
}

/* ---- close: after the ABORT, TPAL's ABORT indication ends the client ---- */

void close_exit(Sv *, Tv *) {
    if (http_cli_invoked() || prim_intrpt_type() != PRIMC_INTRPT_STRM) return;
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    if (pk != NULL) prim_pk_destroy(pk);
}

/* ---- closed ---- */

/* What the client holds, at its end and at the end of the run alike. */
void http_cli_holdings_free(Sv *sv) {
    if (sv->reassembly_buf_handle != NULL) prim_sar_buf_destroy(sv->reassembly_buf_handle);
    sv->reassembly_buf_handle = NULL;
    app_traffic_release(&sv->traffic);
    prim_prg_mem_free(sv->remote_host);
    prim_prg_mem_free(sv->serv_name);
    prim_prg_mem_free(sv->remote_port);
    prim_prg_mem_free(sv->protocol);
    sv->remote_host = sv->serv_name = sv->remote_port = sv->protocol = NULL;
    tpal_app_session_record_free(sv->sess_ptr);
    sv->sess_ptr = NULL;
    if (sv->req_ici_ptr != NULL) prim_ici_destroy(sv->req_ici_ptr);
    sv->req_ici_ptr = NULL;
    prim_prg_mem_free(sv->traffic.application_info_ptr);
    sv->traffic.application_info_ptr = NULL;
    nas_sizes_free(sv->resp_sizes_lptr);
    sv->resp_sizes_lptr = NULL;
}

void closed_enter(Sv *sv, Tv *) {
    if (prim_sim_time() < sv->http_end_time) gna_http_cli_mgr_notify(sv, GnaC_Hsi_Connection_Closed_Code);
    /* The key goes with the record; the last client of a creator that has
     * ended takes the table with it. */
    if (sv->session_handle != NULL) {
        nmu_dt_item_remove(sv->session_handle, sv->session_key);
        if (!prim_pro_valid(sv->manager_prohandle) &&
            prim_prg_list_size(nmu_dt_inuse_keys_list_get(sv->session_handle)) == 0)
            nmu_dt_table_destroy(sv->session_handle);
        sv->session_handle = NULL;
    }
    http_cli_holdings_free(sv);
    http_cli_print(sv, "HTTP client closed");
    prim_intrpt_clear_self();
    prim_pro_destroy(prim_pro_self());
}

void http_cli_diag(Sv *sv) {
    sv->sess_ptr = NULL;
    if (prim_pro_valid(sv->manager_prohandle) && sv->session_handle != NULL)
        sv->sess_ptr = static_cast<GnaT_App_Session *>(nmu_dt_item_info_get(sv->session_handle, sv->session_key));
    std::printf(sv->sess_ptr == NULL ? "sess ptr is NIL\n" : "sess ptr is not NIL\n");
}

using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr init_tr[] = {{nullptr, nullptr, St_Open}};
constexpr Tr open_tr[] = {{is_opened, nullptr, St_Wait},
                          {is_end_time, abort_send, St_Close},
                          {is_abort_ind, nullptr, St_Closed},
                          {is_cancelled, abort_send, St_Close}};
constexpr Tr wait_tr[] = {
    {is_end_time, abort_send, St_Close}, {is_session_end, nullptr, St_Closed}, {nullptr, nullptr, St_Wait}};
constexpr Tr close_tr[] = {{is_abort_ind, nullptr, St_Closed}, {nullptr, nullptr, St_Close}};
constexpr Tr closed_tr[] = {{nullptr, nullptr, St_Closed}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {St_Init, "init", SimC_Fsm_Forced, init_enter, nullptr, init_tr},
    {St_Open, "open", SimC_Fsm_Unforced, nullptr, open_exit, open_tr},
    {St_Wait, "wait", SimC_Fsm_Unforced, wait_enter, wait_exit, wait_tr},
    {St_Close, "close", SimC_Fsm_Unforced, nullptr, close_exit, close_tr},
    {St_Closed, "closed", SimC_Fsm_Forced, closed_enter, nullptr, closed_tr},
};
constexpr auto own_svars = SIM_FSM_FIELD_SVARS(Sv, GNA_HTTP_CLI_FIELDS);
constexpr SimT_Fsm_Svar_Group svar_groups[] = {{0, own_svars}, SIM_FSM_SVARS_OF(Sv, traffic, gna_app_traffic_svars)};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = St_Init,
                                          .diag = http_cli_diag,
                                          .terminate = http_cli_holdings_free,
                                          .release = http_cli_holdings_free,
                                          .svars = svar_groups};

}  // namespace

/* ---- the function block ---- */

void gna_http_params_read(GnaT_Http_Cli_Sv *sv, int free_flag) {
    auto *params = static_cast<GnaT_Http_Cli_Params *>(prim_pro_argmem_access());
    if (params == NULL) return;
    sv->http_params_ptr = params;
    sv->http_command = params->command;
    sv->signal_command = params->notify;
    nas_sizes_free(sv->resp_sizes_lptr);
    sv->resp_sizes_lptr = nas_sizes_copy(params->sizes);
    nas_sizes_free(params->sizes);
    params->sizes = NULL;
    if (free_flag) {
        prim_prg_mem_free(params);
        sv->http_params_ptr = NULL;
    }
}

void gna_http_client_init(GnaT_Http_Cli_Sv *sv) {
    gna_http_params_read(sv, 0);
    GnaT_Http_Cli_Params *params = sv->http_params_ptr;
    if (params == NULL) gna_cli_error("Unable to get the connection's parameters from its creator.", NULL);
    sv->session_key = params->session_key;
    sv->session_handle = params->session_table;
    sv->manager_prohandle = params->creator;
    sv->server_index = params->server_index;
    sv->type_of_service = params->type_of_service;
    sv->http_end_time = params->end_time;
    auto *app = static_cast<GnaT_App_Instance *>(prim_prg_mem_copy_create(params->instance, sizeof(GnaT_App_Instance)));
    prim_intrpt_schedule_self(sv->http_end_time, GnaC_Http_Cli_End_Time_Code);
    sv->sess_ptr = static_cast<GnaT_App_Session *>(nmu_dt_item_info_get(sv->session_handle, sv->session_key));
    sv->remote_host = http_cli_text_copy(params->server_name != NULL ? params->server_name : "");
    sv->serv_name = http_cli_text_copy(app->application_row->application->name);
    sv->remote_port = http_cli_text_copy(http_cli_port_text);
    sv->protocol = http_cli_text_copy(app->transport_protocol != NULL ? app->transport_protocol : "");
    prim_prg_mem_free(params);
    sv->http_params_ptr = NULL;
    app_traffic_init(&sv->traffic, GnaC_Traffic_Http, app, app->global_information->application_segment_size * 8.0,
                     GnaC_Service_Http);
}

void gna_http_cli_open(GnaT_Http_Cli_Sv *sv, int code) {
    if (code != TpalC_App_Open) {
        prim_ici_install(sv->req_ici_ptr);
        prim_intrpt_force_remote(code, sv->tpal_objid);
        return;
    }
    if (sv->sess_ptr == NULL) gna_cli_error("Unable to set application ID in ICI.", NULL);
    /* "Remote Port" unspecified: no registered port is -1, so TPAL finds
     * the server by the service name and writes its port back. */
    const GnaT_App_Instance *app = sv->traffic.application_info_ptr;
    sv->req_ici_ptr = tpal_app_session_open(
        sv->sess_ptr->session_type, sv->remote_host, sv->serv_name, TpalC_Port_Unspec, TpalC_Port_Unspec, sv->protocol,
        sv->sess_ptr, sv->tpal_objid, app->rsvp_parameters, sv->type_of_service, sv->trace_active);
}

void gna_http_cli_send(GnaT_Http_Cli_Sv *sv, PrgT_List *sizes) {
    prim_ici_install(sv->req_ici_ptr);
    Packet *pk = prim_pk_create_fmt(GnaC_Pk_Format);
    if (pk == NULL) gna_cli_error("Unable to create packet.", NULL);
    const int n = sizes != NULL ? prim_prg_list_size(sizes) : 0;
    sv->resp_packet_count = n;
    const double bytes = sv->http_command == GnaC_Http_Cmd_Retire
                             ? GnaC_Http_Cli_Retire_Request_Bytes
                             : GnaC_Http_Cli_Object_Request_Bytes * (n > 0 ? n : 1);
    const double bits = std::fmax(std::ceil(bytes) * 8.0, 8.0);
    if (!prim_pk_total_size_set(pk, (Pk_Size)bits)) gna_cli_error("Unable to set packet size.", NULL);
    if ((double)prim_pk_total_size_get(pk) < bits)
        gna_cli_warn("Application packet may have been truncated due to limitation of maximum packet sizes.");
    if (sizes != NULL &&
        (!prim_pk_nfd_set(pk, GnaC_Fd_Response_Count, n) ||
         !prim_pk_nfd_set(pk, GnaC_Fd_List_Of_Sizes, sizes, http_list_copy, http_list_free, sizeof(PrgT_List))))
        gna_cli_error("Unable to set response information in outgoing packet.", NULL);
    if (!prim_pk_nfd_set(pk, GnaC_Fd_Service_Type, GnaC_Service_Http))
        gna_cli_error("Unable to set service type information in outgoing packet.", NULL);
    if (!prim_pk_nfd_set(pk, GnaC_Fd_Echo_Required, 0))
        gna_cli_error("Unable to set echo information in outgoing packet.", NULL);
    if (!prim_ici_attr_set(sv->req_ici_ptr, TpalC_Req_Flags, 0)) gna_cli_warn("Unable to reset flags in request ICI.");
    if ((sv->http_command == GnaC_Http_Cmd_Retire || sv->http_command == GnaC_Http_Cmd_Close_Main_Object ||
         sv->http_command == GnaC_Http_Cmd_Close_Inline_Object) &&
        !prim_pk_nfd_set(pk, GnaC_Fd_Command, GnaC_Command_Close))
        gna_cli_error("Unable to set command in outgoing packet.", NULL);
    if (!prim_pk_nfd_set(pk, GnaC_Fd_Dest_Server_Name, http_cli_text_copy(sv->remote_host), prim_prg_mem_copy_create,
                         prim_prg_mem_free, std::strlen(sv->remote_host) + 1))
        gna_cli_error("Unable to set destination server name in the outgoing packet.", NULL);
    if (!prim_pk_nfd_set(pk, GnaC_Fd_Application_Info,
                         prim_prg_mem_copy_create(sv->traffic.application_info_ptr, sizeof(GnaT_App_Instance)),
                         prim_prg_mem_copy_create, prim_prg_mem_free, sizeof(GnaT_App_Instance)))
        gna_cli_error("Unable to set application info feild in the outgoing packet.", NULL);
    /* Sent-traffic statistics once, then whole or in segments with field 0 = 6. */
    app_pk_to_tpal_send(&sv->traffic, pk, 0);
    if (sv->trace_active) {
        std::snprintf(sv->msg, sizeof sv->msg, "HTTP client sending a request for %d packets to %s", n,
                      sv->remote_host);
        http_cli_print(sv, sv->msg);
    }
    if (sv->http_command == GnaC_Http_Cmd_Main_Object || sv->http_command == GnaC_Http_Cmd_Close_Main_Object)
        sv->http_command = GnaC_Http_Cmd_Wait_Main_Object;
}

namespace {

/* One whole packet of the server (consumed). */
void http_cli_packet_treat(Sv *sv, Packet *pk) {
    int command = app_rcvd_pkt_command_get(pk, sv->trace_active);
    if (command < 0) command = GnaC_Command_None;
    if (command == GnaC_Command_Close_Confirm) {
        if (!sv->close_conf_already_rcvd) {
            gna_http_cli_close_confirmed(sv);
            sv->close_conf_already_rcvd = 1;
            http_cli_print(sv, "HTTP received a TCP CLOSE packet");
        }
        prim_pk_destroy(pk);
        return;
    }
    received_traffic_stats_write(&sv->traffic, pk, command);
    prim_pk_destroy(pk);
    if (sv->signal_command != 1 || ++sv->pkts_received != sv->resp_packet_count) return;
    if (sv->http_command == GnaC_Http_Cmd_Wait_Main_Object) {
        http_cli_print(sv, "HTTP client got Header Page.");
        gna_http_cli_mgr_notify(sv, GnaC_Http_Cli_Main_Object_Code);
    } else {
        if (sv->trace_active) {
            std::snprintf(sv->msg, sizeof sv->msg, "HTTP client got %d Inline Objects", sv->resp_packet_count);
            http_cli_print(sv, sv->msg);
        }
        gna_http_cli_mgr_notify(sv, GnaC_Hsi_Objects_Retrieved_Code);
    }
    sv->pkts_received = 0;
}

}  // namespace

void gna_http_cli_resp_get(GnaT_Http_Cli_Sv *sv) {
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    if (pk == NULL) return;
    if (!prim_sar_pk_is_segment(pk)) {
        http_cli_packet_treat(sv, pk);
        return;
    }
    /* A segment may complete more than one packet. */
    prim_sar_rsmbuf_seg_insert(sv->reassembly_buf_handle, pk);
    while (prim_sar_rsmbuf_pk_count(sv->reassembly_buf_handle) > 0)
        http_cli_packet_treat(sv, prim_sar_rsmbuf_pk_remove(sv->reassembly_buf_handle));
}

void gna_http_cli_mgr_notify(GnaT_Http_Cli_Sv *sv, int code) {
    /* A creator that has ended gets nothing: the kernel would drop the
     * interrupt and leave its ICI behind. */
    if (!prim_pro_valid(sv->manager_prohandle)) return;
    Ici *ici = NULL;
    if (code != GnaC_Http_Cli_Main_Object_Code) {
        ici = prim_ici_create(GnaC_Http_Sess_Info_Ici_Format);
        if (ici == NULL) gna_cli_error("Unable to create Manager ICI.", NULL);
        prim_ici_install(ici);
        if (!prim_ici_attr_set(ici, GnaC_Hsi_Server_Index, sv->server_index) ||
            !prim_ici_attr_set(ici, GnaC_Hsi_Session_Key, (int)sv->session_key))
            gna_cli_error(NULL, NULL);
    }
    prim_intrpt_schedule_process(sv->manager_prohandle, prim_sim_time(), code);
    if (ici != NULL) prim_ici_install(NULL);
}

void gna_http_cli_close_confirmed(GnaT_Http_Cli_Sv *sv) {
    prim_ici_install(sv->req_ici_ptr);
    if (!prim_ev_valid(prim_intrpt_schedule_remote(prim_sim_time(), TpalC_App_Close, sv->tpal_objid)))
        gna_cli_error("Unable to schedule remote interrupt for CLOSE command.", NULL);
}

void *http_list_copy(const void *list, size_t) { return nas_sizes_copy(static_cast<const PrgT_List *>(list)); }

void http_list_free(void *list) { nas_sizes_free(static_cast<PrgT_List *>(list)); }

void gna_cli_error(const char *text1, const char *text2) {
    prim_sim_end("Error in gna_http_cli:", text1 != NULL ? text1 : "", text2 != NULL ? text2 : "", "");
}

void gna_cli_warn(const char *text) {
    prim_prg_odb_print_major("Warning from gna_http_cli:", text != NULL ? text : "", (const char *)NULL);
}

SIM_FSM_MODEL_EXPORT(gna_http_cli, model)
