/*
 * gna_app_client.h: the session steps every one-session application client
 * shares (the FTP, email and print clients): its start up to the forced
 * OPEN, the intake of the server's packets, the close asked on the first
 * CLOSE CONFIRM, and the release of what the client holds.
 *
 * A client's state block names these variables itself, each in its own
 * place of its own list: sess_ptr, remote_host, service_name, remote_port,
 * req_ici_ptr, tpal_objid, protocol, reassembly_buf_handle,
 * close_conf_already_rcvd, and the embedded GnaT_App_Traffic traffic. The
 * steps are templates over that block, so they name the same variables in
 * every client.
 *
 * Ownership: the client owns its session record, its "tpal_req", its
 * reassembly buffer, its two texts and its traffic record; the session's
 * "tpal_ind" is TPAL's.
 */
#ifndef GNA_APP_CLIENT_H
#define GNA_APP_CLIENT_H

#include <sim_kernel.h>

#include <cstring>

#include "gna_app_records.h"
#include "gna_app_traffic.h"
#include "gna_support.h"
#include "tpal_app_support.h"

/* Returns a new whole copy of text (NULL stays NULL). */
inline char *app_client_text_copy(const char *text) {
    return text != NULL ? static_cast<char *>(prim_prg_mem_copy_create(text, std::strlen(text) + 1)) : NULL;
}

/* The client start from the session record on: the record with the
 * client's own process, the server (borrowed; NULL for any server of the
 * service), copies of the application's and the transport's names, the
 * port, a kind-2 reassembly buffer, the flag cleared, and the session's
 * forced OPEN, whose "tpal_req" the client keeps. tpal_objid must be set. */
template <class Sv>
void app_client_session_open(Sv *sv, GnaT_App_Instance *app, const char *server_name, int remote_port,
                             int type_of_service, int trace) {
    sv->sess_ptr = static_cast<GnaT_App_Session *>(prim_prg_mem_alloc(sizeof(GnaT_App_Session)));
    sv->sess_ptr->owner_process = prim_pro_self();
    sv->remote_host = server_name;
    sv->service_name = app_client_text_copy(app->application_row->application->name);
    sv->protocol = app_client_text_copy(app->transport_protocol != NULL ? app->transport_protocol : "");
    sv->remote_port = remote_port;
    sv->reassembly_buf_handle = prim_sar_buf_create(2, 0);
    sv->close_conf_already_rcvd = 0;
    sv->req_ici_ptr = tpal_app_session_open(TpalC_Sess_Type_Active, sv->remote_host, sv->service_name, sv->remote_port,
                                            TpalC_Port_Unspec, sv->protocol, sv->sess_ptr, sv->tpal_objid,
                                            app->rsvp_parameters, type_of_service, trace);
}

/* The first CLOSE CONFIRM asks for the session's close; later ones, and
 * every other command, change nothing. */
/* Asks TPAL for the close of the client's session. */
template <class Sv>
void app_client_session_close(Sv *sv, int trace) {
    prim_ici_install(sv->req_ici_ptr);
    tpal_app_session_close(sv->tpal_objid, trace);
}

template <class Sv>
void app_client_close_confirm(Sv *sv, int command, int trace) {
    if (command != GnaC_Command_Close_Confirm || sv->close_conf_already_rcvd) return;
    app_client_session_close(sv, trace);
    sv->close_conf_already_rcvd = 1;
}

/* Takes the packet of the stream interrupt: a whole one goes to treat at
 * once; a segment goes into the reassembly buffer, and every complete
 * packet the buffer then holds goes to treat, in order (a segment may
 * finish one packet and carry a whole second). treat(sv, pk) consumes pk. */
template <class Sv, class Treat>
void app_client_packets_take(Sv *sv, Treat treat) {
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    if (pk == NULL) return;
    if (!prim_sar_pk_is_segment(pk)) {
        treat(sv, pk);
        return;
    }
    prim_sar_rsmbuf_seg_insert(sv->reassembly_buf_handle, pk);
    while (prim_sar_rsmbuf_pk_count(sv->reassembly_buf_handle) > 0)
        treat(sv, prim_sar_rsmbuf_pk_remove(sv->reassembly_buf_handle));
}

/* Frees what the client holds: its end and the end of the run alike (a
 * second call does nothing). */
template <class Sv>
void app_client_free(Sv *sv) {
    if (sv->reassembly_buf_handle != NULL) prim_sar_buf_destroy(sv->reassembly_buf_handle);
    sv->reassembly_buf_handle = NULL;
    app_traffic_release(&sv->traffic);
    prim_prg_mem_free(sv->service_name);
    prim_prg_mem_free(sv->protocol);
    sv->service_name = sv->protocol = NULL;
    tpal_app_session_record_free(sv->sess_ptr);
    sv->sess_ptr = NULL;
    if (sv->req_ici_ptr != NULL) prim_ici_destroy(sv->req_ici_ptr);
    sv->req_ici_ptr = NULL;
}

/* A packet that comes before the OPEN confirmation is nobody's: it goes. */
inline void app_client_stray_destroy(void) {
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    if (pk != NULL) prim_pk_destroy(pk);
}

/* Transition conditions of the clients. */
inline bool app_client_is_remote(int code) {
    return prim_intrpt_type() == PRIMC_INTRPT_REMOTE && prim_intrpt_code() == code;
}
inline bool app_client_is_session_end(void) {
    return app_client_is_remote(TpalC_App_Close_Ind) || app_client_is_remote(TpalC_App_Abort_Ind);
}

/* An open that failed: a 130 of any type, or a CLOSE before the OPEN
 * confirmation (the server closed before it reached the client). */
inline bool app_client_is_open_failure(void) {
    return prim_intrpt_code() == TpalC_App_Abort_Ind || app_client_is_remote(TpalC_App_Close_Ind);
}

/* The client's closing line: "Connection Aborted" on an ABORT, else
 * "Connection Closed". */
inline const char *app_client_end_text(void) {
    return prim_intrpt_code() == TpalC_App_Abort_Ind ? "Connection Aborted" : "Connection Closed";
}

#endif /* GNA_APP_CLIENT_H */
