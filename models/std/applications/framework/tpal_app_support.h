/*
 * tpal_app_support.h: how an application talks to its node's transport
 * adaptation layer (tpal_app_support.cpp): the server of an operation, the
 * open and close of a session, the "gna" packets of requests and responses,
 * the SETUP of a voice or video call, the command of a received packet and
 * the run's traffic scaling factor.
 *
 * Everything runs inside the calling process's invocation. The session's
 * "tpal_req" is the opener's: tpal_app_session_open creates it and leaves
 * it installed for the caller (it accompanies the OPEN, every later packet
 * and the CLOSE); the caller destroys it when the session is over. The
 * "tpal_ind" ICIs are TPAL's, which retires them itself.
 *
 * An OPEN that TPAL does not take ("Session ID" null after the forced
 * OPEN) ends as a refused one: the caller's module gets an ABORT
 * indication (130) for the session at the current time, after the caller
 * has returned, with a "tpal_ind" of its own that is retired after
 * delivery.
 */
#ifndef TPAL_APP_SUPPORT_H
#define TPAL_APP_SUPPORT_H

#include <sim_kernel.h>

#include "gna_app_records.h"

/* The server of an operation: u = prim_dist_uniform(1.0), then
 * app_server_name_pick(instance, u). */
const char *app_server_name_select(const GnaT_App_Instance *instance);
/* The name (the instance's own text) of the first server of the
 * instance's list whose running sum of weights reaches u, or NULL. */
const char *app_server_name_pick(const GnaT_App_Instance *instance, double u);

/* Opens a session: returns its "tpal_req", installed for the caller.
 * session_type 1 opens actively (towards server_name, or any server of the
 * service when it is NULL), any other value passively on local_port. The
 * ICI refers to service_name, protocol and rsvp_params (the caller keeps
 * them alive); the record gets its own copy of the service name. */
Ici *tpal_app_session_open(int session_type, const char *server_name, const char *service_name, int remote_port,
                           int local_port, const char *protocol, GnaT_App_Session *session, Objid tpal_module,
                           GnaT_Rsvp_Params *rsvp_params, int type_of_service, int trace);

/* The answer to an OPEN TPAL did not take (req, borrowed, has "Session ID"
 * null): an ABORT indication (130) of session for the caller's own module
 * at the current time, with a "tpal_ind" of its own (its "Sess Type" and
 * "Application Type" from req) that is retired once delivered. */
void tpal_app_open_dropped(Ici *req, GnaT_App_Session *session);

/* Asks for the close of the session whose "tpal_req" is installed (a
 * remote interrupt CLOSE to the TPAL module at the current time). */
void tpal_app_session_close(Objid tpal_module, int trace);

/* Returns a new "gna" packet (the caller's): request_size and
 * response_size in bytes, rounded up to whole bytes, at least one; resets
 * "flags" of request_ici to 0. */
Packet *app_pkt_create(int service_type, double request_size, double response_size, int command, int echo_required,
                       int response_count, Ici *request_ici, int trace);

/* Sends pk (consumed) on stream 0 through buf (a kind-0 buffer): segments
 * of segment_size bits truncated (the last takes the rest), each with
 * field 0 set to field0 (an integer of 0 bits); whole when segment_size
 * is below one bit. */
void app_pk_segments_send(Sarhandle buf, Packet *pk, double segment_size, int field0);

/* Build and send (stream 0, the installed ICI going with it) the SETUP of
 * a video or voice call from the instance's description; segment_size in
 * bits. Failures are printed, not fatal. */
void app_video_setup_send(const GnaT_App_Instance *instance, double caller_duration, Ici *request_ici,
                          double segment_size, int trace);
void app_voice_setup_send(const GnaT_App_Instance *instance, double caller_duration, Ici *request_ici,
                          double segment_size, int trace);

/* Takes "command" out of pk (borrowed): its value, or -1 when unset. */
int app_rcvd_pkt_command_get(Packet *pk, int trace);

/* The run's traffic scaling factor, read from the simulation attributes
 * on the run's first call. */
double app_support_traffic_scaling_factor_get(void);

/* Frees a session record with its service name and its pending requests
 * (each freed with prim_prg_mem_free). NULL does nothing. */
void tpal_app_session_record_free(GnaT_App_Session *session);

#endif /* TPAL_APP_SUPPORT_H */
