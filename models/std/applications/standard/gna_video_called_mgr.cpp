/*
 * gna_video_called_mgr.cpp: the video called party, the passive side of
 * video conferences on a node of workstation type 0 (gna_video.h).
 *
 * The node's client/server manager creates one, with the address of its
 * my_tpal_objid as argument memory, and invokes it once: the party opens a
 * passive session on port 100. The manager keeps the OPEN indication (18)
 * of a caller for itself, creates the next listening party, and forwards
 * the rest of the session to this one. The party answers the caller's
 * SETUP with a CONNECT and takes from the SETUP's "video attributes" the
 * call's end time, the frame size distribution (the caller's, used by
 * reference) and the frame rate text, loaded as this call's spacing
 * distribution with the caller's traffic scaling factor. It sends its
 * first frame at once and the others on its own clock (self interrupts,
 * code 0) until the call's end, answers the first CLOSE with a CLOSE
 * CONFIRM and ends on TPAL's close indication.
 *
 * States: open (initial) -> connect -> idle, with receive and send
 * (forced) returning to idle; close destroys the party.
 */
#include "gna_video.h"
#include "nmu_dist_support.h"
#include "tpal_support.h"

namespace {

struct GnaT_Video_Called_Sv {
    int fsm_position;
    GnaT_Voice_Call call;     /* its session fields */
    GnaT_App_Traffic traffic; /* type_of_request, application_segment_size, statistics */
    int close_already_rcvd;
    NmuT_Dist_Handle *inter_arrival_time_dist_handle; /* owned: this call's, from the SETUP */
    NmuT_Dist_Handle *pk_size_dist_handle;            /* shared: the caller's description's */
    GnaT_Rsvp_Params *rsvp_params;                    /* owned */
};

using Sv = GnaT_Video_Called_Sv;
using Tv = GnaT_Voice_Tv;
GNA_CALL_TRANSITIONS_DEFINE()

/* ---- open ---- */

void open_enter(Sv *sv, Tv *) {
    sv->close_already_rcvd = 0;
    sv->rsvp_params = video_called_mgr_rsvp_params_read();
    gna_called_party_open(&sv->call, &sv->traffic, &gna_video_call_kind, sv->rsvp_params, gna_video_trace_active());
}

void open_exit(Sv *, Tv *tv) {
    gna_voice_intrpt_read(tv);
    gna_called_party_open_exit(tv, &gna_video_call_kind, gna_video_trace_active());
}

/* ---- connect ---- */

/* The SETUP (consumed): the call's frames, then the CONNECT and the first
 * frame at once, whatever the end time. */
void video_called_setup_answer(Sv *sv, Tv *tv, Packet *setup, int trace) {
    gna_voice_trace_print(trace, "Received SETUP Command from Video Calling Client");
    gna_voice_trace_print(trace, "Sending CONNECT Command to Video Calling Client");
    const GnaT_Video_Fdstruct *attributes = NULL;
    if (!prim_pk_nfd_is_set(setup, GnaC_Fd_Video_Attributes) ||
        !prim_pk_nfd_access(setup, GnaC_Fd_Video_Attributes, &attributes) || attributes == NULL) {
        /* Nothing to answer with: the party waits for another caller. */
        prim_prg_odb_print_major(
            "Called Video Application unable to access the fields structure from incoming SETUP message",
            (const char *)NULL);
        prim_pk_destroy(setup);
        return;
    }
    sv->pk_size_dist_handle = attributes->frame_size_dptr;
    sv->call.end_of_application = attributes->caller_duration;
    if (sv->inter_arrival_time_dist_handle != NULL) nmu_dist_destroy(sv->inter_arrival_time_dist_handle);
    sv->inter_arrival_time_dist_handle =
        gna_video_spacing_load(attributes->frame_rate, attributes->traffic_scaling_factor);
    prim_pk_destroy(setup);
    gna_voice_packet_send(&sv->call, &sv->traffic, 64.0, GnaC_Command_Connect, trace);
    prim_intrpt_schedule_self(prim_sim_time(), 0);
    tv->set_up = true;
}

void connect_exit(Sv *sv, Tv *tv) {
    const int trace = gna_video_trace_active();
    gna_voice_intrpt_read(tv);
    Packet *setup = gna_called_party_setup_take(&sv->call, tv, &gna_video_call_kind, trace);
    if (setup != NULL) video_called_setup_answer(sv, tv, setup, trace);
}

/* ---- idle and the forced states ---- */

void idle_exit(Sv *, Tv *tv) { gna_voice_intrpt_read(tv); }

void send_enter(Sv *sv, Tv *) {
    const int trace = gna_video_trace_active();
    const double next = prim_sim_time() + nmu_dist_outcome(sv->inter_arrival_time_dist_handle);
    const double size = nmu_dist_outcome(sv->pk_size_dist_handle);
    gna_voice_packet_send(&sv->call, &sv->traffic, size, GnaC_Command_None, trace);
    gna_voice_trace_print(trace, "Video Called Client Sending Frame");
    /* Past the call's end the party only answers the CLOSE. */
    if (next > sv->call.end_of_application)
        gna_voice_trace_print(trace, "Video Called Client Stops Sending Frames");
    else
        prim_intrpt_schedule_self(next, 0);
}

void receive_enter(Sv *sv, Tv *) {
    gna_called_party_receive(&sv->call, &sv->traffic, &gna_video_call_kind, &sv->close_already_rcvd,
                             gna_video_trace_active());
}

/* ---- close ---- */

void video_called_release(Sv *sv) {
    gna_voice_call_release(&sv->call, &sv->traffic);
    prim_prg_mem_free(sv->rsvp_params);
    sv->rsvp_params = NULL;
    if (sv->inter_arrival_time_dist_handle != NULL) nmu_dist_destroy(sv->inter_arrival_time_dist_handle);
    sv->inter_arrival_time_dist_handle = NULL;
}

void close_enter(Sv *sv, Tv *) {
    gna_voice_trace_print(gna_video_trace_active(), "Connection Closed at Video Called Client");
    video_called_release(sv);
    prim_intrpt_clear_self();
    prim_pro_destroy(prim_pro_self());
}

constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {GnaC_Called_Open, "open", SimC_Fsm_Unforced, open_enter, open_exit, Fsm::called_open},
    {GnaC_Called_Receive, "receive", SimC_Fsm_Forced, receive_enter, nullptr, Fsm::called_forced},
    {GnaC_Called_Close, "close", SimC_Fsm_Unforced, close_enter, nullptr, {}},
    {GnaC_Called_Connect, "connect", SimC_Fsm_Unforced, nullptr, connect_exit, Fsm::called_connect},
    {GnaC_Called_Idle, "idle", SimC_Fsm_Unforced, nullptr, idle_exit, Fsm::called_idle},
    {GnaC_Called_Send, "send", SimC_Fsm_Forced, send_enter, nullptr, Fsm::called_forced},
};
constexpr SimT_Fsm_Svar own_svars[] = {SIM_FSM_SVAR(Sv, close_already_rcvd),
                                       SIM_FSM_SVAR(Sv, inter_arrival_time_dist_handle),
                                       SIM_FSM_SVAR(Sv, pk_size_dist_handle)};
constexpr SimT_Fsm_Svar_Group svar_groups[] = {SIM_FSM_SVARS_OF(Sv, call, gna_call_session_svars),
                                               SIM_FSM_SVARS_OF(Sv, traffic, gna_app_traffic_svars),
                                               {0, own_svars}};
constexpr SimT_Fsm_Model<Sv, Tv> model = {
    .states = states, .initial_state = GnaC_Called_Open, .release = video_called_release, .svars = svar_groups};

}  // namespace

SIM_FSM_MODEL_EXPORT(gna_video_called_mgr, model)
