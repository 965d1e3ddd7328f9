/*
 * gna_video.cpp: the video call's kind, trace test and spacing
 * distribution, and the fatal-error routines of both video parties
 * (gna_video.h).
 */
#include "gna_video.h"

#include "nmu_dist_support.h"
#include "tpal_app_support.h"

// The fields are filled by position, so their order must follow GnaT_Call_Kind. The session steps
// in gna_voice.cpp take port, service type, error routines and SETUP sender from the kind they are
// given, which lets one set of steps serve both voice and video.
const GnaT_Call_Kind gna_video_call_kind = {"Video Conferencing",
                                            GnaC_Port_Video,
                                            GnaC_Service_Video,
                                            GnaC_Traffic_Video_Calling,
                                            GnaC_Traffic_Video_Called,
                                            "Video Conferencing Transport",
                                            video_calling_mgr_error,
                                            video_called_mgr_error,
                                            app_video_setup_send,
                                            "Video",
                                            "Passive Video Conferencing Application",
                                            {"Video", "Received an unexpected interrupt."},
                                            {"Video", "Received unexpected command."}};

int gna_video_trace_active(void) { return prim_sim_debug() && prim_prg_odb_ltrace_active(GnaC_Video_Trace_Label); }

// The factor is applied as a multiplier of its inverse: with factor 2 the multiplier is 0.5, and a
// first argument of 0.1 becomes 0.05. The factor must not be zero. A NULL text is replaced before
// the load, so the loader gets a string in either case.
NmuT_Dist_Handle *gna_video_spacing_load(const char *text, double factor) {
    return nmu_dist_scaled_load_from_string(text != NULL ? text : "", 1.0 / factor);
}

void video_calling_mgr_error(const char *line1, const char *line2, const char *line3) {
    prim_sim_end("Error in calling party video application manager process:", line1, line2, line3);
}

void video_called_mgr_error(const char *line1, const char *line2, const char *line3) {
    prim_sim_end("Error in called party video application manager process:", line1, line2, line3);
}

GnaT_Rsvp_Params *video_called_mgr_rsvp_params_read(void) {
    GnaT_Rsvp_Params *params = gna_called_party_rsvp_params_read(GnaC_Service_Video);
    // The error routine ends the run, so a caller can use the result without testing it.
    if (params == NULL) video_called_mgr_error("Unable to allocate memory for RSVP parameters", "", "");
    return params;
}
