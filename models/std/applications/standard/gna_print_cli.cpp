/*
 * gna_print_cli.cpp: the print client (gna_print.h).
 *
 * Path of a job: open (the session's OPEN, forced through TPAL) -> OPEN
 * confirmation 20: the file size written, the file as one request to TPAL
 * through the traffic package, whole or in segments of the node's segment
 * size -> close: the server's 512-byte response and its CLOSE CONFIRM,
 * reassembled when they come in segments and counted nowhere; the first
 * CLOSE CONFIRM asks for the session's close -> the CLOSE (66) or ABORT
 * (130) indication: closed, where the client frees what it holds and
 * destroys itself.
 *
 * An open that fails (an ABORT, or a CLOSE before the confirmation) writes
 * the open-failure entry; a packet before the confirmation is destroyed.
 * What the client holds goes at its end, or in its release hook when the
 * run ends first.
 */
#include "gna_app_client.h"
#include "gna_notif_log_support.h"
#include "gna_print.h"
#include "gna_support.h"
#include "tpal_app_support.h"

namespace {

using Sv = GnaT_Print_Cli_Sv;
using Tv = SimT_Fsm_No_Temps;

enum { St_Open, St_Close, St_Closed };

int print_cli_trace(void) { return prim_sim_debug() && prim_prg_odb_ltrace_active("gna_print"); }

void print_cli_print(const char *line) {
    if (print_cli_trace()) prim_prg_odb_print_major(line, (const char *)NULL);
}

const char *print_cli_app_name(const Sv *sv) {
    return sv->traffic.application_info_ptr->application_row->application->name;
}

/* The client start, at the creation invocation only (a stray packet comes
 * back to open). */
void open_enter(Sv *sv, Tv *) {
    if (sv->sess_ptr != NULL) return;
    auto *info = static_cast<GnaT_Print_Client_Info *>(prim_pro_argmem_access());
    if (info == NULL)
        print_cli_error("Unable to get the application information from the parent profile manager process", NULL,
                        NULL);
    sv->print_params_ptr = info;
    GnaT_App_Instance *app = info->app_instance;
    sv->size_of_file = info->file_size;
    sv->tpal_objid = app->global_information->transport_module;
    app_traffic_init(&sv->traffic, GnaC_Traffic_Print, app, app->global_information->application_segment_size * 8.0,
                     GnaC_Service_Print);
    app_client_session_open(sv, app, info->server_name, GnaC_Print_Cli_Remote_Port, info->type_of_service,
                            print_cli_trace());
    app_traffic_stats_register(&sv->traffic);
}

bool is_open_conf(const Sv *, const Tv *) { return app_client_is_remote(TpalC_App_Open_Conf); }
bool is_open_failure(const Sv *, const Tv *) { return app_client_is_open_failure(); }
bool is_session_end(const Sv *, const Tv *) { return app_client_is_session_end(); }
bool is_stream(const Sv *, const Tv *) { return prim_intrpt_type() == PRIMC_INTRPT_STRM; }

/* The job's request: the file size written, then the file asking 512
 * bytes with the command CLOSE. */
void job_send(Sv *sv, Tv *) {
    print_cli_print("TPAL connection established");
    /* A local statistic, registered only below statistic index 32. */
    const Stathandle file_size = app_traffic_stat_get(&sv->traffic, "Client Print.File Size (bytes)");
    if (prim_stat_valid(file_size)) prim_stat_write(file_size, sv->size_of_file);
    prim_ici_install(sv->req_ici_ptr);
    Packet *pk = app_pkt_create(GnaC_Service_Print, sv->size_of_file, 512.0, GnaC_Command_Close, 0, 1,
                                sv->req_ici_ptr, print_cli_trace());
    app_pk_to_tpal_send(&sv->traffic, pk, 0);
}

void open_failed(Sv *sv, Tv *) { gna_open_failed_log_write(print_cli_app_name(sv)); }
void stray_destroy(Sv *, Tv *) { app_client_stray_destroy(); }

/* One whole packet of the server (consumed): its command read, nothing
 * counted, and the first CLOSE CONFIRM asks for the session's close. */
void print_cli_packet_treat(Sv *sv, Packet *pk) {
    const int command = app_rcvd_pkt_command_get(pk, print_cli_trace());
    prim_pk_destroy(pk);
    app_client_close_confirm(sv, command, print_cli_trace());
}

void close_exit(Sv *sv, Tv *) {
    if (prim_intrpt_type() != PRIMC_INTRPT_STRM) return;
    print_cli_print("Packet received");
    app_client_packets_take(sv, print_cli_packet_treat);
}

void print_cli_free(Sv *sv) { app_client_free(sv); }

void closed_enter(Sv *sv, Tv *) {
    print_cli_print(app_client_end_text());
    print_cli_free(sv);
    prim_pro_destroy(prim_pro_self());
}

void print_cli_diag(Sv *) {}

/* open takes the confirmation, a failure and stray packets; anything else
 * is the frame's transition error. */
using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr open_tr[] = {{is_open_conf, job_send, St_Close},
                          {is_open_failure, open_failed, St_Closed},
                          {is_stream, stray_destroy, St_Open}};
constexpr Tr close_tr[] = {{is_session_end, nullptr, St_Closed}, {nullptr, nullptr, St_Close}};
constexpr Tr closed_tr[] = {{nullptr, nullptr, St_Closed}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {St_Open, "open", SimC_Fsm_Unforced, open_enter, nullptr, open_tr},
    {St_Close, "close", SimC_Fsm_Unforced, nullptr, close_exit, close_tr},
    {St_Closed, "closed", SimC_Fsm_Unforced, closed_enter, nullptr, closed_tr},
};
constexpr auto own_svars = SIM_FSM_FIELD_SVARS(Sv, GNA_PRINT_CLI_FIELDS);
constexpr SimT_Fsm_Svar_Group svar_groups[] = {{0, own_svars}, SIM_FSM_SVARS_OF(Sv, traffic, gna_app_traffic_svars)};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = St_Open,
                                          .diag = print_cli_diag,
                                          .terminate = print_cli_free,
                                          .release = print_cli_free,
                                          .svars = svar_groups};

}  // namespace

void print_cli_error(const char *text1, const char *text2, const char *text3) {
    prim_sim_end("Error in Print application client process:", text1 != NULL ? text1 : "", text2 != NULL ? text2 : "",
                 text3 != NULL ? text3 : "");
}

SIM_FSM_MODEL_EXPORT(gna_print_cli, model)
