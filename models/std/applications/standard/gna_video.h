/*
 * gna_video.h: the routines of the video parties' function blocks
 * (gna_video_calling_mgr.cpp, gna_video_called_mgr.cpp) and what they share
 * (gna_video.cpp).
 *
 * A video conference has the shape of a voice call (gna_voice.h), whose
 * session, send, receive and release steps both parties use: the calling
 * party (the profile manager's, one per application start) opens a session
 * to port 100 of a node whose client/server manager keeps a called party
 * listening, sends the SETUP with the "video attributes" of its call, and
 * on the CONNECT streams frames until the call's end, when it sends the
 * CLOSE; the called party answers the SETUP with a CONNECT and streams
 * frames back until the end, then answers the CLOSE with a CLOSE CONFIRM.
 * In place of an encoder each party draws every frame's spacing and size:
 * the caller from its outgoing distributions, the called party from the
 * caller's incoming ones in the SETUP. A spacing's distribution text has its
 * first argument divided by the caller's traffic scaling factor; frame
 * sizes are never scaled.
 */
#ifndef GNA_VIDEO_H
#define GNA_VIDEO_H

#include "gna_voice.h"

/* The trace label of both parties. */
#define GnaC_Video_Trace_Label "gna_video"

/* The video call: "Video Conferencing" on port 100, service type 9. */
extern const GnaT_Call_Kind gna_video_call_kind;

/* 1 when the kernel runs in debug mode with the trace label on. */
int gna_video_trace_active(void);

/* A new frame spacing distribution from the distribution text (a
 * distribution whose first argument is divided by factor); the caller
 * destroys it. */
NmuT_Dist_Handle *gna_video_spacing_load(const char *text, double factor);

/* Ends the run: "Error in calling party video application manager
 * process:" and the lines (NULL for none). */
[[noreturn]] void video_calling_mgr_error(const char *line1, const char *line2, const char *line3);

/* Ends the run: "Error in called party video application manager
 * process:" and the lines (NULL for none). */
[[noreturn]] void video_called_mgr_error(const char *line1, const char *line2, const char *line3);

/* Returns the called party's new RSVP parameters: no flow specifications,
 * the profile list of service type 9 of the module's "RSVP Application
 * Parameters". */
GnaT_Rsvp_Params *video_called_mgr_rsvp_params_read(void);

#endif /* GNA_VIDEO_H */
