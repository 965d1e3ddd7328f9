/*
 * gna_ftp_cli.cpp: the FTP client (gna_ftp_cli.h).
 *
 * Path of a request: open (the session's OPEN, forced through TPAL) ->
 * OPEN confirmation 20: the request to TPAL through the traffic package,
 * whole or in segments of the node's segment size -> send: the server's
 * response, reassembled when it comes in segments, and its CLOSE CONFIRM,
 * which asks for the session's close -> the CLOSE (66) or ABORT (130)
 * indication: close, where the client frees what it holds and destroys
 * itself. A response's time runs from the request's stamp (the server's
 * responses are copies of the request) to its reassembly.
 *
 * The client owns its session record, its "tpal_req", its reassembly
 * buffer, its texts and its traffic record; the session's "tpal_ind" is
 * TPAL's. What it holds goes at its end, or in its release hook when the
 * run ends first.
 */
#include "gna_ftp_cli.h"

#include "gna_app_client.h"
#include "gna_notif_log_support.h"
#include "gna_support.h"
#include "tpal_app_support.h"

namespace {

using Sv = GnaT_Ftp_Cli_Sv;
using Tv = SimT_Fsm_No_Temps;

enum { St_Open, St_Send, St_Close };

int ftp_cli_trace(void) { return prim_sim_debug() && prim_prg_odb_ltrace_active("gna_ftp"); }

void ftp_cli_print(const char *line) {
    if (ftp_cli_trace()) prim_prg_odb_print_major(line, (const char *)NULL);
}

const char *ftp_cli_app_name(const Sv *sv) {
    return sv->traffic.application_info_ptr->application_row->application->name;
}

/* The client start, at the creation invocation only (a stray packet
 * comes back to open). */
void open_enter(Sv *sv, Tv *) {
    if (sv->sess_ptr != NULL) return;
    auto *info = static_cast<GnaT_Ftp_Client_Info *>(prim_pro_argmem_access());
    if (info == NULL)
        ftp_cli_error("Unable to get the application information from the parent profile manager process", NULL, NULL);
    sv->ftp_params_ptr = info;
    GnaT_App_Instance *app = info->app_instance;
    sv->size_of_request = info->file_size;
    sv->tpal_objid = app->global_information->transport_module;
    app_client_session_open(sv, app, info->server_name, GnaC_Ftp_Cli_Remote_Port, info->type_of_service,
                            ftp_cli_trace());
    app_traffic_init(&sv->traffic, GnaC_Traffic_Ftp, app, app->global_information->application_segment_size * 8.0,
                     info->request_type);
    app_traffic_stats_register(&sv->traffic);
}

bool is_open_conf(const Sv *, const Tv *) { return app_client_is_remote(TpalC_App_Open_Conf); }
bool is_session_end(const Sv *, const Tv *) { return app_client_is_session_end(); }
bool is_stream(const Sv *, const Tv *) { return prim_intrpt_type() == PRIMC_INTRPT_STRM; }

/* The request of the OPEN confirmation: a get asks for the file, a put
 * carries it (its size written first). */
void request_send(Sv *sv, Tv *) {
    ftp_cli_print("TPAL connection established");
    const bool get = sv->traffic.type_of_request == GnaC_Service_Ftp_Get;
    if (!get) {
        /* A local statistic, registered only below statistic index 32. */
        const Stathandle upload = app_traffic_stat_get(&sv->traffic, "Client Ftp.Upload File Size (bytes)");
        if (prim_stat_valid(upload)) prim_stat_write(upload, sv->size_of_request);
    }
    prim_ici_install(sv->req_ici_ptr);
    Packet *pk =
        app_pkt_create(sv->traffic.type_of_request, get ? 512.0 : sv->size_of_request,
                       get ? sv->size_of_request : 512.0, GnaC_Command_Close, 0, 1, sv->req_ici_ptr, ftp_cli_trace());
    app_pk_to_tpal_send(&sv->traffic, pk, 0);
}

/* The open failed (an ABORT, or a CLOSE, before the confirmation). */
void open_failed(Sv *sv, Tv *) { gna_open_failed_log_write(ftp_cli_app_name(sv)); }

/* A packet before the confirmation is nobody's: it goes. */
void stray_destroy(Sv *, Tv *) { app_client_stray_destroy(); }

/* One whole packet of the server (consumed): counted, and the first
 * CLOSE CONFIRM asks for the session's close. */
void ftp_cli_packet_treat(Sv *sv, Packet *pk) {
    const int command = app_rcvd_pkt_command_get(pk, ftp_cli_trace());
    received_traffic_stats_write(&sv->traffic, pk, command);
    prim_pk_destroy(pk);
    app_client_close_confirm(sv, command, ftp_cli_trace());
}

void send_exit(Sv *sv, Tv *) {
    if (prim_intrpt_type() != PRIMC_INTRPT_STRM) return;
    ftp_cli_print("Packet received");
    app_client_packets_take(sv, ftp_cli_packet_treat);
}

/* Frees what the client holds: its end and the end of the run alike. */
void ftp_cli_free(Sv *sv) { app_client_free(sv); }

void close_enter(Sv *sv, Tv *) {
    ftp_cli_print(app_client_end_text());
    ftp_cli_free(sv);
    prim_pro_destroy(prim_pro_self());
}

void ftp_cli_diag(Sv *) {}

/* open takes the confirmation, a failure and stray packets; anything else
 * is the frame's transition error. */
using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr open_tr[] = {{is_open_conf, request_send, St_Send},
                          {is_session_end, open_failed, St_Close},
                          {is_stream, stray_destroy, St_Open}};
constexpr Tr send_tr[] = {{is_session_end, nullptr, St_Close}, {nullptr, nullptr, St_Send}};
constexpr Tr close_tr[] = {{nullptr, nullptr, St_Close}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {St_Open, "open", SimC_Fsm_Unforced, open_enter, nullptr, open_tr},
    {St_Send, "send", SimC_Fsm_Unforced, nullptr, send_exit, send_tr},
    {St_Close, "close", SimC_Fsm_Unforced, close_enter, nullptr, close_tr},
};
constexpr auto own_svars = SIM_FSM_FIELD_SVARS(Sv, GNA_FTP_CLI_FIELDS);
constexpr SimT_Fsm_Svar_Group svar_groups[] = {{0, own_svars}, SIM_FSM_SVARS_OF(Sv, traffic, gna_app_traffic_svars)};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = St_Open,
                                          .diag = ftp_cli_diag,
                                          .terminate = ftp_cli_free,
                                          .release = ftp_cli_free,
                                          .svars = svar_groups};

}  // namespace

void ftp_cli_error(const char *text1, const char *text2, const char *text3) {
    prim_sim_end("Error in FTP application client process:", text1 != NULL ? text1 : "", text2 != NULL ? text2 : "",
                 text3 != NULL ? text3 : "");
}

SIM_FSM_MODEL_EXPORT(gna_ftp_cli, model)
