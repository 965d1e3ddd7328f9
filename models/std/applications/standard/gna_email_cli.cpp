/*
 * gna_email_cli.cpp: the email client (gna_email.h).
 *
 * Path of an operation: open (the session's OPEN, forced through TPAL) ->
 * OPEN confirmation 20: a send hands its emails one by one to TPAL through
 * the traffic package (the last with the command CLOSE, asking one 16-byte
 * response), a receive its one request with the "list of sizes" of the
 * responses it asks for -> send: the server's responses, reassembled when
 * they come in segments, and its CLOSE CONFIRM, which asks for the
 * session's close -> the CLOSE (66) or ABORT (130) indication: closed,
 * where the client frees what it holds and destroys itself. A response's
 * download time runs from the request's stamp (the server's responses are
 * copies of the request) to its reassembly; receives only.
 *
 * An open that fails (an ABORT, or a CLOSE before the confirmation) writes
 * the open-failure entry; a packet before the confirmation is destroyed.
 * What the client holds goes at its end, or in its release hook when the
 * run ends first.
 */
#include "gna_app_client.h"
#include "gna_clsvr_mgr.h"
#include "gna_email.h"
#include "gna_notif_log_support.h"
#include "gna_support.h"
#include "tpal_app_support.h"

namespace {

using Sv = GnaT_Email_Cli_Sv;
using Tv = SimT_Fsm_No_Temps;

enum { St_Open, St_Send, St_Closed };

int email_cli_trace(void) { return prim_sim_debug() && prim_prg_odb_ltrace_active("gna_email"); }

void email_cli_print(const char *line) {
    if (email_cli_trace()) prim_prg_odb_print_major(line, (const char *)NULL);
}

const char *email_cli_app_name(const Sv *sv) {
    return sv->traffic.application_info_ptr->application_row->application->name;
}

/* The client start, at the creation invocation only (a stray packet comes
 * back to open). */
void open_enter(Sv *sv, Tv *) {
    if (sv->sess_ptr != NULL) return;
    auto *info = static_cast<GnaT_Email_Client_Info *>(prim_pro_argmem_access());
    if (info == NULL)
        email_cli_error("Unable to get the application information from the parent profile manager process", NULL,
                        NULL);
    sv->email_params_ptr = info;
    GnaT_App_Instance *app = info->app_instance;
    sv->size_of_request_dist_handle = info->mail_size;
    sv->number_of_emails = info->number_of_emails;
    sv->tpal_objid = app->global_information->transport_module;
    app_client_session_open(sv, app, info->server_name, GnaC_Email_Cli_Remote_Port, info->type_of_service,
                            email_cli_trace());
    app_traffic_init(&sv->traffic, GnaC_Traffic_Email, app, app->global_information->application_segment_size * 8.0,
                     info->service_type);
    app_traffic_stats_register(&sv->traffic);
}

bool is_open_conf(const Sv *, const Tv *) { return app_client_is_remote(TpalC_App_Open_Conf); }
bool is_open_failure(const Sv *, const Tv *) { return app_client_is_open_failure(); }
bool is_session_end(const Sv *, const Tv *) { return app_client_is_session_end(); }
bool is_stream(const Sv *, const Tv *) { return prim_intrpt_type() == PRIMC_INTRPT_STRM; }

Packet *email_pkt_create(const Sv *sv, double request_size, double response_size, int command, int count) {
    prim_ici_install(sv->req_ici_ptr);
    return app_pkt_create(sv->traffic.type_of_request, request_size, response_size, command, 0, count,
                          sv->req_ici_ptr, email_cli_trace());
}

/* A send: N - 1 emails asking nothing, each size drawn just before its
 * packet, then the closing email asking one 16-byte response (also for
 * N <= 1). */
void emails_send(Sv *sv) {
    for (int k = 1; k < sv->number_of_emails; ++k) {
        const double size = nmu_dist_outcome(sv->size_of_request_dist_handle);
        app_pk_to_tpal_send(&sv->traffic, email_pkt_create(sv, size, 1.0, GnaC_Command_None, 0), 0);
    }
    const double size = nmu_dist_outcome(sv->size_of_request_dist_handle);
    app_pk_to_tpal_send(&sv->traffic, email_pkt_create(sv, size, 16.0, GnaC_Command_Close, 1), 0);
}

/* A receive: one 16-byte request asking N responses, the sizes of the
 * first N - 1 in its "list of sizes" (empty for N <= 1); the last one is
 * sized by its "response size". */
void emails_receive(Sv *sv) {
    Packet *pk = email_pkt_create(sv, 16.0, 1.0, GnaC_Command_Close, sv->number_of_emails);
    PrgT_List *sizes = prim_prg_list_create();
    for (int k = 1; k < sv->number_of_emails; ++k) {
        const double size = nmu_dist_outcome(sv->size_of_request_dist_handle);
        prim_prg_list_insert(sizes, prim_prg_mem_copy_create(&size, sizeof size), PRGC_LISTPOS_TAIL);
    }
    if (!email_list_field_set(pk, sizes)) {
        email_list_free(sizes);
        prim_pk_destroy(pk);
        email_cli_error("Unable to set response information in outgoing packet.", NULL, NULL);
    }
    app_pk_to_tpal_send(&sv->traffic, pk, 0);
}

void requests_send(Sv *sv, Tv *) {
    email_cli_print("TPAL connection established");
    if (sv->traffic.type_of_request == GnaC_Service_Email_Receive)
        emails_receive(sv);
    else
        emails_send(sv);
}

void open_failed(Sv *sv, Tv *) { gna_open_failed_log_write(email_cli_app_name(sv)); }
void stray_destroy(Sv *, Tv *) { app_client_stray_destroy(); }

/* One whole packet of the server (consumed): counted (the package counts
 * no CLOSE CONFIRM and times receives only), and the first CLOSE CONFIRM
 * asks for the session's close. */
void email_cli_packet_treat(Sv *sv, Packet *pk) {
    const int command = app_rcvd_pkt_command_get(pk, email_cli_trace());
    received_traffic_stats_write(&sv->traffic, pk, command);
    prim_pk_destroy(pk);
    app_client_close_confirm(sv, command, email_cli_trace());
}

void send_exit(Sv *sv, Tv *) {
    if (prim_intrpt_type() != PRIMC_INTRPT_STRM) return;
    email_cli_print("Email received");
    app_client_packets_take(sv, email_cli_packet_treat);
}

void email_cli_free(Sv *sv) { app_client_free(sv); }

void closed_enter(Sv *sv, Tv *) {
    email_cli_print(app_client_end_text());
    email_cli_free(sv);
    prim_pro_destroy(prim_pro_self());
}

void email_cli_diag(Sv *) {}

/* open takes the confirmation, a failure and stray packets; anything else
 * is the frame's transition error. */
using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr open_tr[] = {{is_open_conf, requests_send, St_Send},
                          {is_open_failure, open_failed, St_Closed},
                          {is_stream, stray_destroy, St_Open}};
constexpr Tr send_tr[] = {{is_session_end, nullptr, St_Closed}, {nullptr, nullptr, St_Send}};
constexpr Tr closed_tr[] = {{nullptr, nullptr, St_Closed}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {St_Open, "open", SimC_Fsm_Unforced, open_enter, nullptr, open_tr},
    {St_Send, "send", SimC_Fsm_Unforced, nullptr, send_exit, send_tr},
    {St_Closed, "closed", SimC_Fsm_Unforced, closed_enter, nullptr, closed_tr},
};
constexpr auto own_svars = SIM_FSM_FIELD_SVARS(Sv, GNA_EMAIL_CLI_FIELDS);
constexpr SimT_Fsm_Svar_Group svar_groups[] = {{0, own_svars}, SIM_FSM_SVARS_OF(Sv, traffic, gna_app_traffic_svars)};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = St_Open,
                                          .diag = email_cli_diag,
                                          .terminate = email_cli_free,
                                          .release = email_cli_free,
                                          .svars = svar_groups};

}  // namespace

PrgT_List *email_list_copy(const PrgT_List *list) { return nas_sizes_copy(list); }
void email_list_free(PrgT_List *list) { nas_sizes_free(list); }

namespace {
void *email_list_field_copy(const void *list, size_t) { return email_list_copy(static_cast<const PrgT_List *>(list)); }
void email_list_field_free(void *list) { email_list_free(static_cast<PrgT_List *>(list)); }
}  // namespace

int email_list_field_set(Packet *pk, PrgT_List *list) {
    return prim_pk_nfd_set(pk, GnaC_Fd_List_Of_Sizes, list, email_list_field_copy, email_list_field_free,
                           sizeof(PrgT_List *));
}

void email_cli_error(const char *text1, const char *text2, const char *text3) {
    prim_sim_end("Error in Email application client process:", text1 != NULL ? text1 : "", text2 != NULL ? text2 : "",
                 text3 != NULL ? text3 : "");
}

SIM_FSM_MODEL_EXPORT(gna_email_cli, model)
