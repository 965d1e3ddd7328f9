/*
 * gna_voice.h: what the two parties of a voice call share (gna_voice.cpp):
 * the encoder computation, the talk-spurt clock of the voice packets, the
 * call record both state blocks embed, and the routines of the two parties'
 * function blocks (gna_voice_calling_mgr.cpp, gna_voice_called_mgr.cpp).
 * The video parties (gna_video.h) have the same shape: they embed the same
 * call record (without its talk-spurt fields) and use the session, send,
 * receive and release steps below.
 *
 * A call runs over one TPAL session. The calling party (the profile
 * manager's, one per application start) opens it actively to port 104 of a
 * node whose client/server manager keeps a called party listening; the
 * caller sends the SETUP, the called party answers with a CONNECT, both
 * then send voice packets until the call's end time, the caller sends the
 * CLOSE, the called party the CLOSE CONFIRM, and each ends on TPAL's close
 * indication. Every packet a party sends goes through the traffic package
 * (gna_app_traffic.h) with the session's "tpal_req" installed; every packet
 * it receives comes through the reassembly buffer when it is a segment.
 */
#ifndef GNA_VOICE_H
#define GNA_VOICE_H

#include <sim_kernel.h>

#include "gna_app_records.h"
#include "gna_app_traffic.h"
#include "gna_support.h"
#include "sim_fsm.h"
#include "tpal_support.h"

/* The trace label of both parties. */
#define GnaC_Voice_Trace_Label "gna_voice"

/* What an encoder scheme, the frames per packet and the traffic scaling
 * factor make of a call's packets. */
#define GNA_VOICE_ENCODER_FIELDS(F)                                                 \
    F(int, silence_suppression)   /* 1: the scheme codes silence at 0.0 bits/s */   \
    F(double, pkt_interarrv_time) /* seconds between the packets of a talk spurt */ \
    F(double, speech_pkt_size)    /* bytes of every voice packet */                 \
    F(double, first_pkt_time_adj) /* seconds from the CONNECT to the first packet */
typedef struct GnaT_Voice_Encoder_Params {
    SIM_FSM_DECLARE_FIELDS(GNA_VOICE_ENCODER_FIELDS)
} GnaT_Voice_Encoder_Params;
inline constexpr auto gna_voice_encoder_svars =
    SIM_FSM_FIELD_SVARS(GnaT_Voice_Encoder_Params, GNA_VOICE_ENCODER_FIELDS);

/* The session and the packet clock of one party's call. The texts, the
 * ICI, the buffer and the session record are the party's own. The session
 * fields serve both kinds of call, the talk-spurt ones voice only. */
#define GNA_CALL_SESSION_FIELDS(F)                                                              \
    F(GnaT_App_Session *, sess_ptr)     /* its address is the session's "Application ID" */     \
    F(const char *, remote_host)        /* shared: the server's name, then TPAL's address */    \
    F(char *, service_name)             /* "Voice" */                                           \
    F(int, remote_port)                 /* 104 for the caller, unspecified for the called */    \
    F(Ici *, req_ici_ptr)               /* the session's "tpal_req", installed for all sends */ \
    F(Objid, tpal_objid)                /* the node's TPAL module */                            \
    F(char *, protocol)                 /* the session's transport protocol */                  \
    F(Sarhandle, reassembly_buf_handle) /* kind 2, option 0 */                                  \
    F(double, end_of_application)       /* absolute end of the call */
#define GNA_VOICE_TALK_FIELDS(F)                                                 \
    F(double, end_of_speech_period) /* absolute end of the current talk spurt */ \
    F(int, speech_state)            /* 0: the next packet opens a talk spurt; 1: within */
#define GNA_VOICE_CALL_FIELDS(F) GNA_CALL_SESSION_FIELDS(F) GNA_VOICE_TALK_FIELDS(F)
typedef struct GnaT_Voice_Call {
    SIM_FSM_DECLARE_FIELDS(GNA_VOICE_CALL_FIELDS)
} GnaT_Voice_Call;
inline constexpr auto gna_voice_call_svars = SIM_FSM_FIELD_SVARS(GnaT_Voice_Call, GNA_VOICE_CALL_FIELDS);
/* The session fields alone, the named variables of a video party's call. */
inline constexpr auto gna_call_session_svars = SIM_FSM_FIELD_SVARS(GnaT_Voice_Call, GNA_CALL_SESSION_FIELDS);

/* 1 when the kernel runs in debug mode with the trace label on. */
int gna_voice_trace_active(void);
/* A major trace line when trace is set. */
void gna_voice_trace_print(int trace, const char *line);

/* The temporaries of both parties: the interrupt of the invocation, read
 * by the exit executives (no code for a stream interrupt), and whether the
 * call was set up in it (the CONNECT taken, or the SETUP answered). */
struct GnaT_Voice_Tv {
    int type = -1;
    int code = 0;
    bool set_up = false;
};
void gna_voice_intrpt_read(GnaT_Voice_Tv *tv);

/* The conditions both parties' transitions share. */
inline bool gna_voice_is_remote(const GnaT_Voice_Tv *tv, int code) {
    return tv->type == PRIMC_INTRPT_REMOTE && tv->code == code;
}
/* An OPEN confirmation or indication. */
inline bool gna_voice_is_open(const GnaT_Voice_Tv *tv) {
    return gna_voice_is_remote(tv, TpalC_App_Open_Conf) || gna_voice_is_remote(tv, TpalC_App_Open_Ind);
}
/* An ABORT, of any interrupt type. */
inline bool gna_voice_is_abort(const GnaT_Voice_Tv *tv) {
    return tv->type != PRIMC_INTRPT_STRM && tv->code == TpalC_App_Abort_Ind;
}
/* TPAL's end of the session: closed, close confirmed or aborted. */
inline bool gna_voice_is_closed(const GnaT_Voice_Tv *tv) {
    return gna_voice_is_remote(tv, TpalC_App_Close_Ind) || gna_voice_is_remote(tv, TpalC_App_Close_Conf) ||
           gna_voice_is_remote(tv, TpalC_App_Abort_Ind);
}

/* The self interrupts of a calling party's clock: the next packet, the
 * call's end. */
#define GnaC_Call_Send_Code (-100)
#define GnaC_Call_End_Code (-101)
/* The calling party's self interrupt at the call's end. */
inline bool gna_call_is_end(const GnaT_Voice_Tv *tv) {
    return tv->type == PRIMC_INTRPT_SELF && tv->code == GnaC_Call_End_Code;
}

/* The states of a calling party and of a called party, in table order. */
enum {
    GnaC_Calling_Open,
    GnaC_Calling_End,
    GnaC_Calling_Connect,
    GnaC_Calling_Idle,
    GnaC_Calling_Send,
    GnaC_Calling_Receive,
    GnaC_Calling_Send_Close
};
enum {
    GnaC_Called_Open,
    GnaC_Called_Receive,
    GnaC_Called_Close,
    GnaC_Called_Connect,
    GnaC_Called_Idle,
    GnaC_Called_Send
};

/* The transitions of the parties of both kinds of call, as the namespace
 * Fsm of a party's file, expanded where its state block Sv and the
 * temporaries Tv (GnaT_Voice_Tv) are named: the conditions read the
 * temporaries only. (Plain functions of the file: the frame's compile-time
 * check of the tables compares their addresses, which a template's would
 * not allow under every build's options.) */
#define GNA_CALL_TRANSITIONS_DEFINE()                                                                               \
    namespace Fsm {                                                                                                 \
    using Tr = SimT_Fsm_Transition<Sv, Tv>;                                                                         \
    bool is_open(const Sv *, const Tv *tv) { return gna_voice_is_open(tv); }                                        \
    bool is_abort(const Sv *, const Tv *tv) { return gna_voice_is_abort(tv); }                                      \
    bool is_closed(const Sv *, const Tv *tv) { return gna_voice_is_closed(tv); }                                    \
    bool is_set_up(const Sv *, const Tv *tv) { return tv->set_up; }                                                 \
    bool is_stream(const Sv *, const Tv *tv) { return tv->type == PRIMC_INTRPT_STRM; }                              \
    bool is_self(const Sv *, const Tv *tv) { return tv->type == PRIMC_INTRPT_SELF; }                                \
    bool is_send_time(const Sv *sv, const Tv *tv) { return is_self(sv, tv) && tv->code == GnaC_Call_Send_Code; }    \
    bool is_call_end(const Sv *, const Tv *tv) { return gna_call_is_end(tv); }                                      \
    bool is_abort_or_call_end(const Sv *sv, const Tv *tv) { return is_abort(sv, tv) || is_call_end(sv, tv); }       \
    bool is_given_up(const Sv *sv, const Tv *tv) { return is_abort_or_call_end(sv, tv) || is_closed(sv, tv); }      \
    constexpr Tr calling_open[] = {{is_open, nullptr, GnaC_Calling_Connect},                                        \
                                   {is_abort_or_call_end, nullptr, GnaC_Calling_End}};                              \
    constexpr Tr calling_connect[] = {{is_set_up, nullptr, GnaC_Calling_Idle},                                      \
                                      {is_given_up, nullptr, GnaC_Calling_End},                                     \
                                      {nullptr, nullptr, GnaC_Calling_Connect}};                                    \
    constexpr Tr calling_idle[] = {{is_send_time, nullptr, GnaC_Calling_Send},                                      \
                                   {is_stream, nullptr, GnaC_Calling_Receive},                                      \
                                   {is_closed, nullptr, GnaC_Calling_End},                                          \
                                   {is_call_end, nullptr, GnaC_Calling_Send_Close},                                 \
                                   {nullptr, nullptr, GnaC_Calling_Idle}};                                          \
    constexpr Tr calling_forced[] = {{nullptr, nullptr, GnaC_Calling_Idle}};                                        \
    constexpr Tr called_open[] = {{is_open, nullptr, GnaC_Called_Connect}, {is_abort, nullptr, GnaC_Called_Close}}; \
    constexpr Tr called_connect[] = {{is_set_up, nullptr, GnaC_Called_Idle},                                        \
                                     {is_abort, nullptr, GnaC_Called_Close},                                        \
                                     {nullptr, nullptr, GnaC_Called_Connect}};                                      \
    constexpr Tr called_idle[] = {{is_closed, nullptr, GnaC_Called_Close},                                          \
                                  {is_self, nullptr, GnaC_Called_Send},                                             \
                                  {is_stream, nullptr, GnaC_Called_Receive}};                                       \
    constexpr Tr called_forced[] = {{nullptr, nullptr, GnaC_Called_Idle}};                                          \
    }

/* The named variables of a party's state block Sv: its embedded call,
 * encoder and traffic records, then its own table. */
#define GNA_VOICE_PARTY_SVAR_GROUPS(Sv, own_svars)                                                                \
    {                                                                                                             \
        SIM_FSM_SVARS_OF(Sv, call, gna_voice_call_svars), SIM_FSM_SVARS_OF(Sv, encoder, gna_voice_encoder_svars), \
            SIM_FSM_SVARS_OF(Sv, traffic, gna_app_traffic_svars), {0, own_svars},                                 \
    }

/* The encoder parameters of scheme (an entry of "Voice Encoder Schemes")
 * with frames_per_packet frames in each packet, the spacing divided by
 * factor, into *out. A scheme without an entry writes one log entry and
 * takes 0.004 s frames, no lookahead, ratio 1.0 and 64000 bits/s for both
 * coding rates; a lookahead longer than the DSP time, or a DSP time
 * shorter than a frame, ends the run. */
void gna_voice_encoder_params_compute(const char *scheme, int frames_per_packet, double factor, int trace,
                                      GnaT_Voice_Encoder_Params *out);

/* The time of the packet after the one sent at t, with call's talk-spurt
 * state moved on: a packet with speech_state 0 opens a spurt of one draw
 * of talk (borrowed), and the first packet after the spurt's end starts a
 * silence of one draw of silence, but only with silence suppression;
 * otherwise the packets follow at the spacing. */
double gna_voice_next_packet_time(GnaT_Voice_Call *call, const GnaT_Voice_Encoder_Params *encoder, double t,
                                  NmuT_Dist_Handle *talk, NmuT_Dist_Handle *silence);

/* Builds a "gna" packet of the traffic's service type with size bytes and
 * command and hands it to TPAL through traffic (counted as sent). */
void gna_voice_packet_send(GnaT_Voice_Call *call, GnaT_App_Traffic *traffic, double size, int command, int trace);

/* The packet of the current stream interrupt, whole: returned as it came,
 * or, for a segment (consumed), the first complete packet the reassembly
 * buffer then holds, NULL while none is complete. The caller owns it and
 * takes the further complete ones with prim_sar_rsmbuf_pk_remove. */
Packet *gna_voice_stream_packet_take(GnaT_Voice_Call *call);

/* Records every complete packet of the current stream interrupt in the
 * received-traffic statistics and destroys it: 1 when one of them carried
 * command. */
int gna_voice_packets_receive(GnaT_Voice_Call *call, GnaT_App_Traffic *traffic, int command, int trace);

/* The packet of the current stream interrupt, whole (as
 * gna_voice_stream_packet_take; the caller owns it), with its "command"
 * in *command; NULL while it is incomplete. */
Packet *gna_call_command_packet_take(GnaT_Voice_Call *call, int *command);

/* A new copy of text (the caller frees it). */
char *gna_voice_text_copy(const char *text);

/* Frees what the call and the traffic record own, the "tpal_req" with
 * them; a second call does nothing. */
void gna_voice_call_release(GnaT_Voice_Call *call, GnaT_App_Traffic *traffic);

/* Ends the run with a party's header and the lines (NULL for none). */
typedef void (*GnaT_Call_Error_Proc)(const char *line1, const char *line2, const char *line3);

/* Builds and sends the SETUP of a call (app_voice_setup_send,
 * app_video_setup_send). */
typedef void (*GnaT_Call_Setup_Send_Proc)(const GnaT_App_Instance *instance, double caller_duration, Ici *request_ici,
                                          double segment_size, int trace);

/* What tells the parties of the two kinds of call apart. */
typedef struct GnaT_Call_Kind {
    const char *service_name;     /* "Voice", "Video Conferencing" */
    int port;                     /* the called party's well-known port */
    int service_type;             /* of every packet, and the RSVP profile list */
    int calling_traffic;          /* GnaT_App_Traffic_Kind of the calling party */
    int called_traffic;           /* ... and of the called party */
    const char *transport_column; /* the called party's column of "Transport Protocol" */
    GnaT_Call_Error_Proc calling_error, called_error;
    GnaT_Call_Setup_Send_Proc setup_send; /* the calling party's SETUP */
    const char *party;                    /* "Voice", "Video": the parties' trace lines name it */
    const char *passive_application;      /* the called party's name in an open failure */
    /* The calling party's lines (the second NULL for none) on an
     * interrupt other than a stream's while it waits for the CONNECT, and
     * on a command other than the CONNECT. */
    const char *unexpected_interrupt[2];
    const char *unexpected_command[2];
} GnaT_Call_Kind;

/* A major trace line of format when trace is set (formatted only then). */
void gna_call_trace_printf(int trace, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* The calling party's exit from open, after the interrupt is read into
 * tv: at the OPEN confirmation the SETUP goes to the address TPAL reached,
 * with the party's own traffic_scaling_factor put back into the instance
 * (a later start may have rewritten it); at an abort or the call's end
 * the open failure of the party's application is logged. */
void gna_calling_party_open_exit(GnaT_Voice_Call *call, GnaT_App_Traffic *traffic, double traffic_scaling_factor,
                                 const GnaT_Voice_Tv *tv, const GnaT_Call_Kind *kind, int trace);
/* The calling party's exit from connect, up to the CONNECT: 1 when the
 * stream interrupt in tv completes the CONNECT (consumed, traced); 0 for
 * an incomplete packet, and with the kind's lines printed for any other
 * interrupt or command. */
int gna_calling_party_connect_take(GnaT_Voice_Call *call, const GnaT_Voice_Tv *tv, const GnaT_Call_Kind *kind,
                                   int trace);
/* A calling party's reception: every complete packet recorded and
 * destroyed; the first CLOSE CONFIRM (*close_conf_already_rcvd 0) asks
 * TPAL to close the session. */
void gna_calling_party_receive(GnaT_Voice_Call *call, GnaT_App_Traffic *traffic, const GnaT_Call_Kind *kind,
                               int *close_conf_already_rcvd, int trace);
/* The calling party's CLOSE (1 byte) at the call's end. */
void gna_calling_party_close_send(GnaT_Voice_Call *call, GnaT_App_Traffic *traffic, const GnaT_Call_Kind *kind,
                                  int trace);

/* The called party's exit from open, after the interrupt is read into
 * tv: the OPEN indication traced, an abort logged as the open failure of
 * the kind's passive application. */
void gna_called_party_open_exit(const GnaT_Voice_Tv *tv, const GnaT_Call_Kind *kind, int trace);
/* The called party's exit from connect, up to the SETUP: returns the
 * SETUP of the stream interrupt in tv (the caller owns it); NULL for any
 * other interrupt (an OPEN indication traced), an incomplete packet, or
 * another command (printed and destroyed). */
Packet *gna_called_party_setup_take(GnaT_Voice_Call *call, const GnaT_Voice_Tv *tv, const GnaT_Call_Kind *kind,
                                    int trace);
/* A called party's reception: every complete packet recorded and
 * destroyed; the first CLOSE (*close_already_rcvd 0) is answered with the
 * 1-byte CLOSE CONFIRM. */
void gna_called_party_receive(GnaT_Voice_Call *call, GnaT_App_Traffic *traffic, const GnaT_Call_Kind *kind,
                              int *close_already_rcvd, int trace);

/* The calling party's start, up to its kind's own parameters: the
 * argument memory (the instance; missing: the run ends), the call's end
 * time, the session record owned by the running process, the drawn
 * server, the service name, the port and the protocol. Returns the
 * instance (shared, rewritten by later starts). */
GnaT_App_Instance *gna_calling_party_prepare(GnaT_Voice_Call *call, const GnaT_Call_Kind *kind);
/* The rest of the calling party's start: its buffers and traffic record,
 * the active open with type_of_service, then its statistics. */
void gna_calling_party_open(GnaT_Voice_Call *call, GnaT_App_Traffic *traffic, const GnaT_Call_Kind *kind,
                            GnaT_App_Instance *instance, int type_of_service, int trace);
/* At the OPEN confirmation: takes the "Remote Address" TPAL reached into
 * the call, 1. Without one it prints the message, writes the open failure
 * of application, asks TPAL to close the session and returns 0. */
int gna_calling_party_address_take(GnaT_Voice_Call *call, const char *application, int trace);

/* The called party's start: the argument memory (the manager's TPAL
 * module; missing: the run ends), its kind's transport and the module's
 * "Segment Size", the session record, the buffers and traffic record,
 * the passive open on the kind's port with rsvp (borrowed), then the
 * statistics. */
void gna_called_party_open(GnaT_Voice_Call *call, GnaT_App_Traffic *traffic, const GnaT_Call_Kind *kind,
                           GnaT_Rsvp_Params *rsvp, int trace);
/* Returns new RSVP parameters without flow specifications, with the
 * profile list of service_type of the running module's "RSVP Application
 * Parameters"; NULL when they cannot be allocated. */
GnaT_Rsvp_Params *gna_called_party_rsvp_params_read(int service_type);

/* The voice call: "Voice" on port 104, service type 10. */
extern const GnaT_Call_Kind gna_voice_call_kind;

/* ---- the calling party's function block ---- */

typedef struct GnaT_Voice_Calling_Sv GnaT_Voice_Calling_Sv;
/* The outgoing encoder of the party's description into its encoder
 * parameters (with its own traffic scaling factor). */
void voice_calling_parameters_get(GnaT_Voice_Calling_Sv *sv, int trace);
/* Ends the run: "Error in calling party voice application manager
 * process:" and the lines (NULL for none). */
[[noreturn]] void voice_calling_mgr_error(const char *line1, const char *line2, const char *line3);

/* ---- the called party's function block ---- */

typedef struct GnaT_Voice_Called_Sv GnaT_Voice_Called_Sv;
/* The call's parameters from the SETUP's "voice attributes" (borrowed):
 * the caller's incoming distributions (shared), the end time, and the
 * caller's incoming encoder with its frames per packet and factor. */
void voice_called_parameters_get(GnaT_Voice_Called_Sv *sv, const GnaT_Voice_Fdstruct *attributes, int trace);
/* Returns the party's new RSVP parameters: no flow specifications, the
 * profile list of service type 10 of the module's "RSVP Application
 * Parameters". */
GnaT_Rsvp_Params *voice_called_mgr_rsvp_params_read(void);
/* Ends the run: "Error in called party voice application manager
 * process:" and the lines (NULL for none). */
[[noreturn]] void voice_called_mgr_error(const char *line1, const char *line2, const char *line3);

#endif /* GNA_VOICE_H */
