/*
 * gna_video_calling_mgr.cpp: the video calling party, the active side of
 * one video conference (gna_video.h).
 *
 * The profile manager creates one per start of a video row, with the row's
 * GnaT_App_Instance as argument memory. The party opens an active session
 * to port 100 of a server drawn from the instance, sends the SETUP when
 * the session opens and waits for the called party's CONNECT; it then
 * sends frames on its own clock (self -100), each spacing and size one
 * draw of its outgoing distributions, until the call's end (self -101),
 * when it sends the CLOSE. The called party's frames reach it through the
 * node's client/server manager; the first CLOSE CONFIRM asks TPAL to
 * close the session, and TPAL's close indication (66, 68 or 130) ends the
 * party.
 *
 * States: open (initial) -> connect -> idle, with send, receive and send
 * close (forced) returning to idle; end destroys the party.
 */
#include "gna_video.h"
#include "nmu_dist_support.h"
#include "tpal_support.h"

namespace {

struct GnaT_Video_Calling_Sv {
    int fsm_position;
    GnaT_Voice_Call call;     /* its session fields */
    GnaT_App_Traffic traffic; /* application_info_ptr, type_of_request, application_segment_size, statistics */
    int close_conf_already_rcvd;
    double traffic_scaling_factor;
    NmuT_Dist_Handle *outgoing_frame_intertime_dist_handle; /* owned */
};

using Sv = GnaT_Video_Calling_Sv;
using Tv = GnaT_Voice_Tv;
GNA_CALL_TRANSITIONS_DEFINE()

const GnaT_App_Desc *video_calling_app(const Sv *sv) {
    return sv->traffic.application_info_ptr->application_row->application;
}

const GnaT_Video_Desc *video_calling_desc(const Sv *sv) {
    return static_cast<const GnaT_Video_Desc *>(video_calling_app(sv)->per_type_description);
}

/* ---- open ---- */

void open_enter(Sv *sv, Tv *) {
    const int trace = gna_video_trace_active();
    GnaT_App_Instance *instance = gna_calling_party_prepare(&sv->call, &gna_video_call_kind);
    sv->traffic_scaling_factor = instance->traffic_scaling_factor;
    const GnaT_Video_Desc *desc =
        static_cast<const GnaT_Video_Desc *>(instance->application_row->application->per_type_description);
    sv->outgoing_frame_intertime_dist_handle =
        gna_video_spacing_load(desc->outgoing_interarrival_time, sv->traffic_scaling_factor);
    sv->close_conf_already_rcvd = 0;
    gna_calling_party_open(&sv->call, &sv->traffic, &gna_video_call_kind, instance, desc->rsvp_block.type_of_service,
                           trace);
}

void open_exit(Sv *sv, Tv *tv) {
    gna_voice_intrpt_read(tv);
    gna_calling_party_open_exit(&sv->call, &sv->traffic, sv->traffic_scaling_factor, tv, &gna_video_call_kind,
                                gna_video_trace_active());
}

/* ---- connect ---- */

void connect_exit(Sv *sv, Tv *tv) {
    const int trace = gna_video_trace_active();
    gna_voice_intrpt_read(tv);
    if (!gna_calling_party_connect_take(&sv->call, tv, &gna_video_call_kind, trace)) return;
    /* The first frame leaves at once, even after the call's end: its
     * successor then passes the end and the CLOSE follows at once. */
    prim_intrpt_schedule_self(prim_sim_time(), GnaC_Call_Send_Code);
    tv->set_up = true;
}

/* ---- idle and the forced states ---- */

void idle_exit(Sv *, Tv *tv) { gna_voice_intrpt_read(tv); }

void send_enter(Sv *sv, Tv *) {
    const int trace = gna_video_trace_active();
    GnaT_Voice_Call *call = &sv->call;
    /* The next frame's time is drawn before this frame's size. */
    const double next = prim_sim_time() + nmu_dist_outcome(sv->outgoing_frame_intertime_dist_handle);
    const double size = nmu_dist_outcome(video_calling_desc(sv)->outgoing_frame_size);
    gna_voice_packet_send(call, &sv->traffic, size, GnaC_Command_None, trace);
    gna_voice_trace_print(trace, "Sending Video Frame to Video Called Client");
    if (next > call->end_of_application) {
        gna_voice_trace_print(trace, "Schedule CLOSE Command to send to Video Called Client");
        prim_intrpt_schedule_self(call->end_of_application, GnaC_Call_End_Code);
    } else {
        prim_intrpt_schedule_self(next, GnaC_Call_Send_Code);
    }
}

void receive_enter(Sv *sv, Tv *) {
    gna_calling_party_receive(&sv->call, &sv->traffic, &gna_video_call_kind, &sv->close_conf_already_rcvd,
                              gna_video_trace_active());
}

void send_close_enter(Sv *sv, Tv *) {
    gna_calling_party_close_send(&sv->call, &sv->traffic, &gna_video_call_kind, gna_video_trace_active());
}

/* ---- end ---- */

void video_calling_release(Sv *sv) {
    gna_voice_call_release(&sv->call, &sv->traffic);
    if (sv->outgoing_frame_intertime_dist_handle != NULL) nmu_dist_destroy(sv->outgoing_frame_intertime_dist_handle);
    sv->outgoing_frame_intertime_dist_handle = NULL;
}

void end_enter(Sv *sv, Tv *) {
    gna_voice_trace_print(gna_video_trace_active(), "Connection Closed at Video Calling Client");
    video_calling_release(sv);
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
                                       SIM_FSM_SVAR(Sv, traffic_scaling_factor),
                                       SIM_FSM_SVAR(Sv, outgoing_frame_intertime_dist_handle)};
constexpr SimT_Fsm_Svar_Group svar_groups[] = {SIM_FSM_SVARS_OF(Sv, call, gna_call_session_svars),
                                               SIM_FSM_SVARS_OF(Sv, traffic, gna_app_traffic_svars),
                                               {0, own_svars}};
constexpr SimT_Fsm_Model<Sv, Tv> model = {
    .states = states, .initial_state = GnaC_Calling_Open, .release = video_calling_release, .svars = svar_groups};

}  // namespace

SIM_FSM_MODEL_EXPORT(gna_video_calling_mgr, model)
