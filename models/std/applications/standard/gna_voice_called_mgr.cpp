/*
 * gna_voice_called_mgr.cpp: the voice called party, the passive side of
 * voice calls on a node of workstation type 0 (gna_voice.h).
 *
 * The node's client/server manager creates one, with the address of its
 * my_tpal_objid as argument memory, and invokes it once: the party opens a
 * passive session on port 104. The manager keeps the OPEN indication (18)
 * of a caller for itself, creates the next listening party, and forwards
 * the rest of the session to this one. The party answers the caller's
 * SETUP with a CONNECT, takes the call's encoder, distributions and end
 * time from the SETUP's "voice attributes", sends voice packets on its own
 * clock (self interrupts, code 0) until the call's end, answers the first
 * CLOSE with a CLOSE CONFIRM and ends on TPAL's close indication.
 *
 * States: open (initial) -> connect -> idle, with receive and send
 * (forced) returning to idle; closed destroys the party.
 */
#include <stdio.h>

#include "gna_notif_log_support.h"
#include "gna_voice.h"
#include "rsvp_app_support.h"
#include "tpal_app_support.h"
#include "tpal_support.h"

struct GnaT_Voice_Called_Sv {
    int fsm_position;
    GnaT_Voice_Call call;
    GnaT_Voice_Encoder_Params encoder;
    GnaT_App_Traffic traffic; /* type_of_request, application_segment_size, statistics */
    int close_already_rcvd;
    NmuT_Dist_Handle *called_party_silence_length_dist_handle;    /* shared: the caller's description's */
    NmuT_Dist_Handle *called_party_talk_spurt_length_dist_handle; /* shared: the caller's description's */
    GnaT_Rsvp_Params *rsvp_params;                                /* owned */
};

namespace {

using Sv = GnaT_Voice_Called_Sv;

using Tv = GnaT_Voice_Tv;

/* The "Voice Transport" of the module's first "Transport Protocol" row, as
 * a new copy. */
char *voice_called_protocol_read(void) {
    char protocol[PRIMC_TEXT_SIZE] = "";
    Objid compound = PRIMC_OBJID_INVALID;
    if (!prim_ima_obj_attr_get(prim_id_self(), "Transport Protocol", &compound) || compound == PRIMC_OBJID_INVALID ||
        prim_topo_child_count(compound, PRIMC_OBJTYPE_COMPOUND_ROW) <= 0 ||
        !prim_ima_obj_attr_text_get(prim_topo_child(compound, PRIMC_OBJTYPE_COMPOUND_ROW, 0), "Voice Transport",
                                    protocol, sizeof protocol))
        voice_called_mgr_error("Unable to get the \"Voice Transport\" of the \"Transport Protocol\" attribute.", NULL,
                               NULL);
    return gna_voice_text_copy(protocol);
}

/* ---- open ---- */

void open_enter(Sv *sv, Tv *) {
    const int trace = gna_voice_trace_active();
    const Objid *tpal = static_cast<const Objid *>(prim_pro_argmem_access());
    if (tpal == NULL)
        voice_called_mgr_error("Unable to get the TPAL information from the parent profile manager process", NULL,
                               NULL);
    GnaT_Voice_Call *call = &sv->call;
    call->tpal_objid = *tpal;
    call->protocol = voice_called_protocol_read();
    /* Bytes on the module; the sending package cuts in bits. */
    double segment_bytes = 0.0;
    if (!prim_ima_obj_attr_get(prim_id_self(), "Segment Size", &segment_bytes))
        voice_called_mgr_error("Unable to get the \"Segment Size\" attribute.", NULL, NULL);
    call->sess_ptr = static_cast<GnaT_App_Session *>(prim_prg_mem_alloc(sizeof(GnaT_App_Session)));
    call->sess_ptr->owner_process = prim_pro_self();
    call->service_name = gna_voice_text_copy("Voice");
    call->remote_port = TpalC_Port_Unspec;
    call->reassembly_buf_handle = prim_sar_buf_create(2, 0);
    app_traffic_init(&sv->traffic, GnaC_Traffic_Voice_Called, NULL, segment_bytes * 8.0, GnaC_Service_Voice);
    sv->close_already_rcvd = 0;
    sv->rsvp_params = voice_called_mgr_rsvp_params_read();
    call->req_ici_ptr = tpal_app_session_open(TpalC_Sess_Type_Passive, call->remote_host, call->service_name,
                                              call->remote_port, GnaC_Port_Voice, call->protocol, call->sess_ptr,
                                              call->tpal_objid, sv->rsvp_params, -1, trace);
    app_traffic_stats_register(&sv->traffic);
}

bool is_open(const Sv *, const Tv *tv) { return gna_voice_is_open(tv); }
bool is_abort(const Sv *, const Tv *tv) { return gna_voice_is_abort(tv); }

void open_exit(Sv *, Tv *tv) {
    const int trace = gna_voice_trace_active();
    gna_voice_intrpt_read(tv);
    if (gna_voice_is_open(tv))
        gna_voice_trace_print(trace,
                              "TPAL Connection Established in Voice Passive Client\n"
                              "Waiting for SETUP Command\n");
    else if (gna_voice_is_abort(tv))
        gna_open_failed_log_write("Passive Voice Application");
}

/* ---- connect ---- */

/* The SETUP (consumed): the call's parameters, then the CONNECT. */
void voice_called_setup_answer(Sv *sv, Tv *tv, Packet *setup, int trace) {
    gna_voice_trace_print(trace, "Received SETUP Command from Voice Calling Client");
    GnaT_Voice_Call *call = &sv->call;
    call->speech_state = 0;
    const GnaT_Voice_Fdstruct *attributes = NULL;
    if (!prim_pk_nfd_is_set(setup, GnaC_Fd_Voice_Attributes) ||
        !prim_pk_nfd_access(setup, GnaC_Fd_Voice_Attributes, &attributes) || attributes == NULL) {
        /* Nothing to answer with: the party waits for another caller. */
        prim_prg_odb_print_major("Voice Application unable to access the fields structure from incoming SETUP message",
                                 (const char *)NULL);
        prim_pk_destroy(setup);
        return;
    }
    voice_called_parameters_get(sv, attributes, trace);
    prim_pk_destroy(setup);
    gna_voice_trace_print(trace, "Sending CONNECT Command to Voice Calling Client");
    gna_voice_packet_send(call, &sv->traffic, 64.0, GnaC_Command_Connect, trace);
    const double first = prim_sim_time() + sv->encoder.first_pkt_time_adj;
    if (first <= call->end_of_application) prim_intrpt_schedule_self(first, 0);
    tv->set_up = true;
}

void connect_exit(Sv *sv, Tv *tv) {
    const int trace = gna_voice_trace_active();
    gna_voice_intrpt_read(tv);
    if (tv->type == PRIMC_INTRPT_REMOTE)
        gna_voice_trace_print(trace, "Called Voice Application Received OPEN Indication from TPAL");
    if (tv->type != PRIMC_INTRPT_STRM) return;
    Packet *pk = gna_voice_stream_packet_take(&sv->call);
    if (pk == NULL) return;
    int command = GnaC_Default_Command;
    gna_pk_field_access(pk, GnaC_Fd_Command, &command);
    if (command == GnaC_Command_Setup) {
        voice_called_setup_answer(sv, tv, pk, trace);
        return;
    }
    prim_prg_odb_print_major("Called Voice Application Received Unexpected Command.", (const char *)NULL);
    prim_pk_destroy(pk);
}

bool is_answered(const Sv *, const Tv *tv) { return tv->set_up; }

/* ---- idle and the forced states ---- */

void idle_exit(Sv *, Tv *tv) { gna_voice_intrpt_read(tv); }

bool is_closed(const Sv *, const Tv *tv) { return gna_voice_is_closed(tv); }
bool is_self(const Sv *, const Tv *tv) { return tv->type == PRIMC_INTRPT_SELF; }
bool is_stream(const Sv *, const Tv *tv) { return tv->type == PRIMC_INTRPT_STRM; }

void send_enter(Sv *sv, Tv *) {
    const int trace = gna_voice_trace_active();
    GnaT_Voice_Call *call = &sv->call;
    gna_voice_packet_send(call, &sv->traffic, sv->encoder.speech_pkt_size, GnaC_Command_None, trace);
    gna_voice_trace_print(trace, "Sending Voice packet to Voice Calling Client");
    const double next =
        gna_voice_next_packet_time(call, &sv->encoder, prim_sim_time(), sv->called_party_talk_spurt_length_dist_handle,
                                   sv->called_party_silence_length_dist_handle);
    /* Past the call's end the party only answers the CLOSE. */
    if (next <= call->end_of_application) prim_intrpt_schedule_self(next, 0);
}

void receive_enter(Sv *sv, Tv *) {
    const int trace = gna_voice_trace_active();
    gna_voice_trace_print(trace, "Receiving Frame at Voice Called Client");
    if (gna_voice_packets_receive(&sv->call, &sv->traffic, GnaC_Command_Close, trace) && sv->close_already_rcvd == 0) {
        gna_voice_packet_send(&sv->call, &sv->traffic, 1.0, GnaC_Command_Close_Confirm, trace);
        sv->close_already_rcvd = 1;
    }
}

/* ---- closed ---- */

void voice_called_release(Sv *sv) {
    gna_voice_call_release(&sv->call, &sv->traffic);
    prim_prg_mem_free(sv->rsvp_params);
    sv->rsvp_params = NULL;
}

void closed_enter(Sv *sv, Tv *) {
    gna_voice_trace_print(gna_voice_trace_active(), "Connection Closed at Voice Called Client");
    voice_called_release(sv);
    prim_intrpt_clear_self();
    prim_pro_destroy(prim_pro_self());
}

enum { St_Open, St_Receive, St_Closed, St_Connect, St_Idle, St_Send };
using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr open_tr[] = {{is_open, nullptr, St_Connect}, {is_abort, nullptr, St_Closed}};
constexpr Tr connect_tr[] = {
    {is_answered, nullptr, St_Idle}, {is_abort, nullptr, St_Closed}, {nullptr, nullptr, St_Connect}};
constexpr Tr idle_tr[] = {
    {is_closed, nullptr, St_Closed}, {is_self, nullptr, St_Send}, {is_stream, nullptr, St_Receive}};
constexpr Tr to_idle_tr[] = {{nullptr, nullptr, St_Idle}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {St_Open, "open", SimC_Fsm_Unforced, open_enter, open_exit, open_tr},
    {St_Receive, "receive", SimC_Fsm_Forced, receive_enter, nullptr, to_idle_tr},
    {St_Closed, "closed", SimC_Fsm_Unforced, closed_enter, nullptr, {}},
    {St_Connect, "connect", SimC_Fsm_Unforced, nullptr, connect_exit, connect_tr},
    {St_Idle, "idle", SimC_Fsm_Unforced, nullptr, idle_exit, idle_tr},
    {St_Send, "send", SimC_Fsm_Forced, send_enter, nullptr, to_idle_tr},
};
constexpr SimT_Fsm_Svar own_svars[] = {SIM_FSM_SVAR(Sv, close_already_rcvd),
                                       SIM_FSM_SVAR(Sv, called_party_silence_length_dist_handle),
                                       SIM_FSM_SVAR(Sv, called_party_talk_spurt_length_dist_handle)};
constexpr SimT_Fsm_Svar_Group svar_groups[] = GNA_VOICE_PARTY_SVAR_GROUPS(Sv, own_svars);
constexpr SimT_Fsm_Model<Sv, Tv> model = {
    .states = states, .initial_state = St_Open, .release = voice_called_release, .svars = svar_groups};

}  // namespace

void voice_called_parameters_get(GnaT_Voice_Called_Sv *sv, const GnaT_Voice_Fdstruct *attributes, int trace) {
    sv->called_party_silence_length_dist_handle = attributes->silence_length_dptr;
    sv->called_party_talk_spurt_length_dist_handle = attributes->talk_spurt_length_dptr;
    sv->call.end_of_application = attributes->caller_duration;
    gna_voice_encoder_params_compute(attributes->encoder_name, attributes->frames_per_packet,
                                     attributes->traffic_scaling_factor, trace, &sv->encoder);
}

GnaT_Rsvp_Params *voice_called_mgr_rsvp_params_read(void) {
    GnaT_Rsvp_Params *params = static_cast<GnaT_Rsvp_Params *>(prim_prg_mem_alloc(sizeof(GnaT_Rsvp_Params)));
    if (params == NULL) voice_called_mgr_error("Unable to allocate memory for RSVP parameters", "", "");
    params->profile_name_list =
        rsvp_app_profile_list_get(rsvp_app_sup_profile_read(prim_id_self()), GnaC_Service_Voice);
    return params;
}

void voice_called_mgr_error(const char *line1, const char *line2, const char *line3) {
    prim_sim_end("Error in called party voice application manager process:", line1, line2, line3);
}

SIM_FSM_MODEL_EXPORT(gna_voice_called_mgr, model)
