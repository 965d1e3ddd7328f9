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

#include "gna_voice.h"
#include "rsvp_app_support.h"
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
GNA_CALL_TRANSITIONS_DEFINE()

/* ---- open ---- */

void open_enter(Sv *sv, Tv *) {
    sv->close_already_rcvd = 0;
    sv->rsvp_params = voice_called_mgr_rsvp_params_read();
    gna_called_party_open(&sv->call, &sv->traffic, &gna_voice_call_kind, sv->rsvp_params, gna_voice_trace_active());
}

void open_exit(Sv *, Tv *tv) {
    gna_voice_intrpt_read(tv);
    gna_called_party_open_exit(tv, &gna_voice_call_kind, gna_voice_trace_active());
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
    Packet *setup = gna_called_party_setup_take(&sv->call, tv, &gna_voice_call_kind, trace);
    if (setup != NULL) voice_called_setup_answer(sv, tv, setup, trace);
}

/* ---- idle and the forced states ---- */

void idle_exit(Sv *, Tv *tv) { gna_voice_intrpt_read(tv); }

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
    gna_called_party_receive(&sv->call, &sv->traffic, &gna_voice_call_kind, &sv->close_already_rcvd,
                             gna_voice_trace_active());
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

constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {GnaC_Called_Open, "open", SimC_Fsm_Unforced, open_enter, open_exit, Fsm::called_open},
    {GnaC_Called_Receive, "receive", SimC_Fsm_Forced, receive_enter, nullptr, Fsm::called_forced},
    {GnaC_Called_Close, "closed", SimC_Fsm_Unforced, closed_enter, nullptr, {}},
    {GnaC_Called_Connect, "connect", SimC_Fsm_Unforced, nullptr, connect_exit, Fsm::called_connect},
    {GnaC_Called_Idle, "idle", SimC_Fsm_Unforced, nullptr, idle_exit, Fsm::called_idle},
    {GnaC_Called_Send, "send", SimC_Fsm_Forced, send_enter, nullptr, Fsm::called_forced},
};
constexpr SimT_Fsm_Svar own_svars[] = {SIM_FSM_SVAR(Sv, close_already_rcvd),
                                       SIM_FSM_SVAR(Sv, called_party_silence_length_dist_handle),
                                       SIM_FSM_SVAR(Sv, called_party_talk_spurt_length_dist_handle)};
constexpr SimT_Fsm_Svar_Group svar_groups[] = GNA_VOICE_PARTY_SVAR_GROUPS(Sv, own_svars);
constexpr SimT_Fsm_Model<Sv, Tv> model = {
    .states = states, .initial_state = GnaC_Called_Open, .release = voice_called_release, .svars = svar_groups};

}  // namespace

void voice_called_parameters_get(GnaT_Voice_Called_Sv *sv, const GnaT_Voice_Fdstruct *attributes, int trace) {
    sv->called_party_silence_length_dist_handle = attributes->silence_length_dptr;
    sv->called_party_talk_spurt_length_dist_handle = attributes->talk_spurt_length_dptr;
    sv->call.end_of_application = attributes->caller_duration;
    gna_voice_encoder_params_compute(attributes->encoder_name, attributes->frames_per_packet,
                                     attributes->traffic_scaling_factor, trace, &sv->encoder);
}

GnaT_Rsvp_Params *voice_called_mgr_rsvp_params_read(void) {
    GnaT_Rsvp_Params *params = gna_called_party_rsvp_params_read(GnaC_Service_Voice);
    if (params == NULL) voice_called_mgr_error("Unable to allocate memory for RSVP parameters", "", "");
    return params;
}

void voice_called_mgr_error(const char *line1, const char *line2, const char *line3) {
    prim_sim_end("Error in called party voice application manager process:", line1, line2, line3);
}

SIM_FSM_MODEL_EXPORT(gna_voice_called_mgr, model)
