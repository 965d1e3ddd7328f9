/*
 * gna_voice_calling_mgr.cpp: the voice calling party, the active side of
 * one voice call (gna_voice.h).
 *
 * The profile manager creates one per start of a voice row, with the row's
 * GnaT_App_Instance as argument memory. The party opens an active session
 * to port 104 of a server drawn from the instance, sends the SETUP when
 * the session opens and waits for the called party's CONNECT; it then
 * sends voice packets on its own clock (self -100) until the call's end
 * (self -101), when it sends the CLOSE. The called party's packets reach it
 * through the node's client/server manager, which invokes the process the
 * session record names; the first CLOSE CONFIRM asks TPAL to close the
 * session, and TPAL's close indication (66, 68 or 130) ends the party.
 *
 * States: open (initial) -> connect -> idle, with send, receive and send
 * close (forced) returning to idle; end destroys the party.
 */
#include <stdio.h>

#include "gna_voice.h"
#include "tpal_support.h"

struct GnaT_Voice_Calling_Sv {
    int fsm_position;
    GnaT_Voice_Call call;
    GnaT_Voice_Encoder_Params encoder;
    GnaT_App_Traffic traffic; /* application_info_ptr, type_of_request, application_segment_size, statistics */
    int close_conf_already_rcvd;
    double traffic_scaling_factor;
};

namespace {

using Sv = GnaT_Voice_Calling_Sv;

using Tv = GnaT_Voice_Tv;
GNA_CALL_TRANSITIONS_DEFINE()

const GnaT_App_Desc *voice_calling_app(const Sv *sv) {
    return sv->traffic.application_info_ptr->application_row->application;
}

const GnaT_Voice_Desc *voice_calling_desc(const Sv *sv) {
    return static_cast<const GnaT_Voice_Desc *>(voice_calling_app(sv)->per_type_description);
}

/* ---- open ---- */

void open_enter(Sv *sv, Tv *) {
    const int trace = gna_voice_trace_active();
    GnaT_App_Instance *instance = gna_calling_party_prepare(&sv->call, &gna_voice_call_kind);
    sv->traffic_scaling_factor = instance->traffic_scaling_factor;
    /* The instance is the argument until the traffic record holds it. */
    sv->traffic.application_info_ptr = instance;
    voice_calling_parameters_get(sv, trace);
    sv->close_conf_already_rcvd = 0;
    gna_calling_party_open(&sv->call, &sv->traffic, &gna_voice_call_kind, instance,
                           voice_calling_desc(sv)->rsvp_block.type_of_service, trace);
}

void open_exit(Sv *sv, Tv *tv) {
    gna_voice_intrpt_read(tv);
    gna_calling_party_open_exit(&sv->call, &sv->traffic, sv->traffic_scaling_factor, tv, &gna_voice_call_kind,
                                gna_voice_trace_active());
}

/* ---- connect ---- */

void connect_exit(Sv *sv, Tv *tv) {
    const int trace = gna_voice_trace_active();
    gna_voice_intrpt_read(tv);
    if (!gna_calling_party_connect_take(&sv->call, tv, &gna_voice_call_kind, trace)) return;
    GnaT_Voice_Call *call = &sv->call;
    call->speech_state = 0;
    const double first = prim_sim_time() + sv->encoder.first_pkt_time_adj;
    /* A call too short for one packet still sends its CLOSE at its end. */
    if (first <= call->end_of_application)
        prim_intrpt_schedule_self(first, GnaC_Call_Send_Code);
    else
        prim_intrpt_schedule_self(call->end_of_application, GnaC_Call_End_Code);
    tv->set_up = true;
}

/* ---- idle and the forced states ---- */

void idle_exit(Sv *, Tv *tv) { gna_voice_intrpt_read(tv); }

void send_enter(Sv *sv, Tv *) {
    const int trace = gna_voice_trace_active();
    GnaT_Voice_Call *call = &sv->call;
    gna_voice_packet_send(call, &sv->traffic, sv->encoder.speech_pkt_size, GnaC_Command_None, trace);
    gna_voice_trace_print(trace, "Sending Voice packet to Voice Called Client");
    const GnaT_Voice_Desc *desc = voice_calling_desc(sv);
    const double next = gna_voice_next_packet_time(call, &sv->encoder, prim_sim_time(),
                                                   desc->outgoing_talk_spurt_length, desc->outgoing_silence_length);
    if (next > call->end_of_application)
        prim_intrpt_schedule_self(call->end_of_application, GnaC_Call_End_Code);
    else
        prim_intrpt_schedule_self(next, GnaC_Call_Send_Code);
}

void receive_enter(Sv *sv, Tv *) {
    gna_calling_party_receive(&sv->call, &sv->traffic, &gna_voice_call_kind, &sv->close_conf_already_rcvd,
                              gna_voice_trace_active());
}

void send_close_enter(Sv *sv, Tv *) {
    gna_calling_party_close_send(&sv->call, &sv->traffic, &gna_voice_call_kind, gna_voice_trace_active());
}

/* ---- end ---- */

void voice_calling_release(Sv *sv) { gna_voice_call_release(&sv->call, &sv->traffic); }

void end_enter(Sv *sv, Tv *) {
    voice_calling_release(sv);
    prim_intrpt_clear_self();
    prim_pro_destroy(prim_pro_self());
}

constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {GnaC_Calling_Open, "open", SimC_Fsm_Unforced, open_enter, open_exit, Fsm::calling_open},
    {GnaC_Calling_End, "end", SimC_Fsm_Unforced, end_enter, nullptr, {}},
    {GnaC_Calling_Connect, "connect", SimC_Fsm_Unforced, nullptr, connect_exit, Fsm::calling_connect},
    {GnaC_Calling_Idle, "idle", SimC_Fsm_Unforced, nullptr, idle_exit, Fsm::calling_idle},
    {GnaC_Calling_Send, "send", SimC_Fsm_Forced, send_enter, nullptr, Fsm::calling_forced},
    {GnaC_Calling_Receive, "receive", SimC_Fsm_Forced, receive_enter, nullptr, Fsm::calling_forced},
    {GnaC_Calling_Send_Close, "send close", SimC_Fsm_Forced, send_close_enter, nullptr, Fsm::calling_forced},
};
constexpr SimT_Fsm_Svar own_svars[] = {SIM_FSM_SVAR(Sv, close_conf_already_rcvd),
                                       SIM_FSM_SVAR(Sv, traffic_scaling_factor)};
constexpr SimT_Fsm_Svar_Group svar_groups[] = GNA_VOICE_PARTY_SVAR_GROUPS(Sv, own_svars);
constexpr SimT_Fsm_Model<Sv, Tv> model = {
    .states = states, .initial_state = GnaC_Calling_Open, .release = voice_calling_release, .svars = svar_groups};

}  // namespace

void voice_calling_parameters_get(GnaT_Voice_Calling_Sv *sv, int trace) {
    const GnaT_Voice_Desc *desc = voice_calling_desc(sv);
    gna_voice_encoder_params_compute(desc->outgoing_encoder != NULL ? desc->outgoing_encoder : "",
                                     desc->frames_per_packet, sv->traffic_scaling_factor, trace, &sv->encoder);
}

void voice_calling_mgr_error(const char *line1, const char *line2, const char *line3) {
    prim_sim_end("Error in calling party voice application manager process:", line1, line2, line3);
}

SIM_FSM_MODEL_EXPORT(gna_voice_calling_mgr, model)
