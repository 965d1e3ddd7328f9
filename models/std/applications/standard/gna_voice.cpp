/*
 * gna_voice.cpp: the encoder computation, the talk-spurt clock, the send
 * and receive steps and the release that both voice parties use, and the
 * session steps that the voice and the video parties share (gna_voice.h).
 */
#include "gna_voice.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "gna_notif_log_support.h"
#include "nmu_data_def.h"
#include "rsvp_app_support.h"
#include "tpal_app_support.h"
#include "tpal_support.h"

namespace {

/* The parameters of a scheme that the configuration lacks. */
const GnaT_Voice_Encoder gna_voice_default_encoder = {NULL, 0.004, 0.0, 1.0, 64000.0, 64000.0};

}  // namespace

// Filled by position, like the video kind. The second line of each message pair is NULL, which
// ends the argument list of prim_prg_odb_print_major early, so a single line is printed.
const GnaT_Call_Kind gna_voice_call_kind = {"Voice",
                                            GnaC_Port_Voice,
                                            GnaC_Service_Voice,
                                            GnaC_Traffic_Voice_Calling,
                                            GnaC_Traffic_Voice_Called,
                                            "Voice Transport",
                                            voice_calling_mgr_error,
                                            voice_called_mgr_error,
                                            app_voice_setup_send,
                                            "Voice",
                                            "Passive Voice Application",
                                            {"Voice Received Unexpected Interrupt.", NULL},
                                            {"Voice Application Received Unexpected Command.", NULL}};

int gna_voice_trace_active(void) { return prim_sim_debug() && prim_prg_odb_ltrace_active(GnaC_Voice_Trace_Label); }

void gna_voice_trace_print(int trace, const char *line) {
    if (trace) prim_prg_odb_print_major(line, (const char *)NULL);
}

// Returns before any formatting when the trace is off. A line longer than the buffer is cut by
// vsnprintf to PRIMC_TEXT_SIZE - 1 characters.
void gna_call_trace_printf(int trace, const char *format, ...) {
    if (!trace) return;
    char line[PRIMC_TEXT_SIZE];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    prim_prg_odb_print_major(line, (const char *)NULL);
}

// On a stream interrupt tv->code keeps its former value, so code that reads it must look at
// tv->type first.
void gna_voice_intrpt_read(GnaT_Voice_Tv *tv) {
    tv->type = prim_intrpt_type();
    if (tv->type != PRIMC_INTRPT_STRM) tv->code = prim_intrpt_code();
}

// Derives a party's packet spacing, packet size and first-packet delay from its coding scheme. For
// a frame of 0.01 s, DSP ratio 1, lookahead 0.005 s, coding rate 8000, two frames per packet and
// factor 1: the DSP time is 0.01 s, the spacing 0.02 s, the packet 0.01 * 8000 * 2 / 8 = 20 bytes,
// and the first-packet adjustment 0.01 + 0.005 + 0.01 = 0.025 s.
void gna_voice_encoder_params_compute(const char *scheme, int frames_per_packet, double factor, int trace,
                                      GnaT_Voice_Encoder_Params *out) {
    const GnaT_Voice_Encoder *encoder =
        static_cast<const GnaT_Voice_Encoder *>(nmu_data_def_entry_access(GnaC_Voice_Encoder_Category, scheme));
    // An unknown scheme does not end the run: it is logged, and the call goes on with the default
    // parameters.
    if (encoder == NULL) {
        gna_voice_default_encoder_params_log_write(scheme);
        encoder = &gna_voice_default_encoder;
    }
    // A scheme that codes silence at rate 0 sends nothing while nobody talks. The flag set here is
    // what lets gna_voice_next_packet_time enter a silence; with any other rate the packets keep
    // their even spacing.
    out->silence_suppression = encoder->silence_coding_rate == 0.0 ? 1 : 0;
    const double dsp_time = encoder->dsp_processing_ratio * encoder->frame_size;
    char line[PRIMC_TEXT_SIZE * 2];
    if (trace) {
        snprintf(line, sizeof line, "DSP Time = %f , DSP Ratio = %f , Frame Size = %f", dsp_time,
                 encoder->dsp_processing_ratio, encoder->frame_size);
        prim_prg_odb_print_minor(line, (const char *)NULL);
    }
    /* A packet cannot leave before its frames are coded: the lookahead
     * fits in the DSP time, which covers at least one frame. */
    char second[PRIMC_TEXT_SIZE];
    // A lookahead equal to the DSP time is still accepted.
    if (encoder->lookahead_size > dsp_time) {
        snprintf(line, sizeof line, "The Lookahead Size in %s encoder scheme should be lesser", scheme);
        snprintf(second, sizeof second, "than DSP Processing time (%f secs)", dsp_time);
        prim_sim_end(line, second, "", "");
    }
    // For a positive frame size this demands a DSP ratio of at least 1: ratio 0.9 with a frame of
    // 0.01 s gives 0.009 s and ends the run.
    if (dsp_time < encoder->frame_size) {
        snprintf(line, sizeof line, "The DSP Processing Time in %s encoder scheme should", scheme);
        snprintf(second, sizeof second, "be higher than Frame Size Time (%f secs)", encoder->frame_size);
        prim_sim_end(line, second, "", "");
    }
    // The factor raises the load by packing packets closer, not by making them larger: factor 2
    // turns a spacing of 0.02 s into 0.01 s. It must not be zero.
    out->pkt_interarrv_time = dsp_time * frames_per_packet / factor;
    if (trace) {
        snprintf(line, sizeof line, "Packet Interarrival Time = %f", out->pkt_interarrv_time);
        prim_prg_odb_print_minor(line, (const char *)NULL);
    }
    // Frame time times coding rate gives bits, and the division by 8 gives bytes.
    out->speech_pkt_size = encoder->frame_size * encoder->coding_rate * frames_per_packet / 8.0;
    // Neither the number of frames per packet nor the factor enters here.
    out->first_pkt_time_adj = dsp_time + encoder->lookahead_size + encoder->frame_size;
}

// Returns the time of the packet that follows the one at t, and moves the talk-spurt clock. State
// 0 means that a new spurt starts at t: with t = 10, a talk draw of 1.0 and a spacing of 0.02, the
// spurt ends at 11 and the result is 10.02. Later calls add the spacing until one comes with t
// past 11; that call draws a silence, and the packet after it opens the next spurt. Calls must
// therefore come once per packet and in time order.
double gna_voice_next_packet_time(GnaT_Voice_Call *call, const GnaT_Voice_Encoder_Params *encoder, double t,
                                  NmuT_Dist_Handle *talk, NmuT_Dist_Handle *silence) {
    if (call->speech_state == 0) {
        call->speech_state = 1;
        call->end_of_speech_period = t + nmu_dist_outcome(talk);
        return t + encoder->pkt_interarrv_time;
    }
    // A packet exactly at the end of the spurt still counts as speech. Without silence suppression
    // this branch is never taken, so the first spurt lasts for the whole call.
    if (t > call->end_of_speech_period && encoder->silence_suppression == 1) {
        call->speech_state = 0;
        return t + nmu_dist_outcome(silence);
    }
    return t + encoder->pkt_interarrv_time;
}

// Commands and media frames both leave this way, told apart by the command value. The request ICI
// goes with each packet, so the session must have been opened first.
void gna_voice_packet_send(GnaT_Voice_Call *call, GnaT_App_Traffic *traffic, double size, int command, int trace) {
    Packet *pk = app_pkt_create(traffic->type_of_request, size, 0.0, command, 0, 0, call->req_ici_ptr, trace);
    app_pk_to_tpal_send(traffic, pk, 0);
}

// Gives the caller a whole packet to destroy, or NULL when the arrival did not complete one. It
// reads the stream of the current interrupt, so it may be called only while a stream interrupt is
// handled.
Packet *gna_voice_stream_packet_take(GnaT_Voice_Call *call) {
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    if (pk == NULL || !prim_sar_pk_is_segment(pk)) return pk;
    // From here the segment belongs to the reassembly buffer and must not be used or destroyed.
    prim_sar_rsmbuf_seg_insert(call->reassembly_buf_handle, pk);
    return prim_sar_rsmbuf_pk_remove(call->reassembly_buf_handle);
}

// Returns 1 if at least one of the packets taken carried the command. One arrival can complete
// several packets, so the loop goes on until the buffer has no more; stopping after the first
// would leave the others waiting for the next arrival.
int gna_voice_packets_receive(GnaT_Voice_Call *call, GnaT_App_Traffic *traffic, int command, int trace) {
    int seen = 0;
    for (Packet *pk = gna_voice_stream_packet_take(call); pk != NULL;
         pk = prim_sar_rsmbuf_pk_remove(call->reassembly_buf_handle)) {
        const int received = app_rcvd_pkt_command_get(pk, trace);
        // The statistics read the packet, so they are written before it is destroyed.
        received_traffic_stats_write(traffic, pk, received);
        prim_pk_destroy(pk);
        if (received == command) seen = 1;
    }
    return seen;
}

// Takes one packet at most and leaves it to the caller. The command is preset, so a missing packet
// or a packet without the field yields GnaC_Default_Command, not an undefined value.
Packet *gna_call_command_packet_take(GnaT_Voice_Call *call, int *command) {
    Packet *pk = gna_voice_stream_packet_take(call);
    *command = GnaC_Default_Command;
    if (pk != NULL) gna_pk_field_access(pk, GnaC_Fd_Command, command);
    return pk;
}

void gna_calling_party_receive(GnaT_Voice_Call *call, GnaT_App_Traffic *traffic, const GnaT_Call_Kind *kind,
                               int *close_conf_already_rcvd, int trace) {
    gna_call_trace_printf(trace, "Receiving Frame at %s Calling Client", kind->party);
    // The receive call stands first in the condition on purpose: packets must be taken and counted
    // even after the close was asked for. With the operands swapped, later arrivals would stay
    // unread.
    if (gna_voice_packets_receive(call, traffic, GnaC_Command_Close_Confirm, trace) && *close_conf_already_rcvd == 0) {
        // This only asks for the close. The call's resources stay until the party reaches its end
        // state and releases them.
        tpal_app_session_close(call->tpal_objid, trace);
        *close_conf_already_rcvd = 1;
    }
}

// The flag limits the answer to one CLOSE CONFIRM, even if further CLOSE commands arrive. Unlike
// the calling side, this step does not close the session itself.
void gna_called_party_receive(GnaT_Voice_Call *call, GnaT_App_Traffic *traffic, const GnaT_Call_Kind *kind,
                              int *close_already_rcvd, int trace) {
    gna_call_trace_printf(trace, "Receiving Frame at %s Called Client", kind->party);
    if (gna_voice_packets_receive(call, traffic, GnaC_Command_Close, trace) && *close_already_rcvd == 0) {
        gna_voice_packet_send(call, traffic, 1.0, GnaC_Command_Close_Confirm, trace);
        *close_already_rcvd = 1;
    }
}

// The text must not be NULL. The copy belongs to the caller; those kept in a call are freed by
// gna_voice_call_release.
char *gna_voice_text_copy(const char *text) {
    const size_t n = strlen(text) + 1;
    char *copy = static_cast<char *>(prim_prg_mem_alloc(n));
    memcpy(copy, text, n);
    return copy;
}

// Serves both a party's last state and the model's release hook, which can find a call whose
// session was never opened; hence the tests before the buffer and the ICI are destroyed. Each
// pointer is cleared after its release so that none is left dangling. The remote_host pointer is
// not freed here.
void gna_voice_call_release(GnaT_Voice_Call *call, GnaT_App_Traffic *traffic) {
    app_traffic_release(traffic);
    if (call->reassembly_buf_handle != NULL) prim_sar_buf_destroy(call->reassembly_buf_handle);
    call->reassembly_buf_handle = NULL;
    prim_prg_mem_free(call->service_name);
    call->service_name = NULL;
    prim_prg_mem_free(call->protocol);
    call->protocol = NULL;
    if (call->req_ici_ptr != NULL) prim_ici_destroy(call->req_ici_ptr);
    call->req_ici_ptr = NULL;
    tpal_app_session_record_free(call->sess_ptr);
    call->sess_ptr = NULL;
}

// Fills in what the session open needs and returns the instance, because the traffic record does
// not hold it until gna_calling_party_open. Between the two calls a party can load its own
// distributions from the instance.
GnaT_App_Instance *gna_calling_party_prepare(GnaT_Voice_Call *call, const GnaT_Call_Kind *kind) {
    GnaT_App_Instance *instance = static_cast<GnaT_App_Instance *>(prim_pro_argmem_access());
    if (instance == NULL)
        kind->calling_error("Unable to get the application information from the parent profile manager process", NULL,
                            NULL);
    call->tpal_objid = instance->global_information->transport_module;
    // An absolute simulation time, not a length: a start at 100 with a duration of 60 ends at 160.
    // The party compares its next send time with it.
    call->end_of_application = prim_sim_time() + instance->run_duration;
    call->sess_ptr = static_cast<GnaT_App_Session *>(prim_prg_mem_alloc(sizeof(GnaT_App_Session)));
    // The record names this process as owner before the session open receives it.
    call->sess_ptr->owner_process = prim_pro_self();
    call->remote_host = app_server_name_select(instance);
    call->service_name = gna_voice_text_copy(kind->service_name);
    call->remote_port = kind->port;
    // The copy needs a string, so a missing protocol becomes an empty one.
    call->protocol = gna_voice_text_copy(instance->transport_protocol != NULL ? instance->transport_protocol : "");
    return instance;
}

// Must follow gna_calling_party_prepare, which sets the host, port, protocol and session record
// used here. The ICI it gets back is kept for the whole call, since each later packet is sent with
// it.
void gna_calling_party_open(GnaT_Voice_Call *call, GnaT_App_Traffic *traffic, const GnaT_Call_Kind *kind,
                            GnaT_App_Instance *instance, int type_of_service, int trace) {
    call->reassembly_buf_handle = prim_sar_buf_create(2, 0);
    // The instance gives the segment size in bytes, and the factor 8 makes it bits: 1500 becomes
    // 12000.
    app_traffic_init(traffic, kind->calling_traffic, instance,
                     instance->global_information->application_segment_size * 8.0, kind->service_type);
    call->req_ici_ptr = tpal_app_session_open(TpalC_Sess_Type_Active, call->remote_host, call->service_name,
                                              call->remote_port, TpalC_Port_Unspec, call->protocol, call->sess_ptr,
                                              call->tpal_objid, instance->rsvp_parameters, type_of_service, trace);
    app_traffic_stats_register(traffic);
}

// Replaces the server name chosen at the start with the address that the open left in the request
// ICI. Returns 0 if there is none, and the caller must then send no SETUP.
int gna_calling_party_address_take(GnaT_Voice_Call *call, const char *application, int trace) {
    const char *address = NULL;
    // The tests depend on their order: the attribute is read only if it exists, and the pointer is
    // examined only after a successful read.
    if (!prim_ici_attr_exists(call->req_ici_ptr, TpalC_Req_Remote_Address) ||
        !prim_ici_attr_get(call->req_ici_ptr, TpalC_Req_Remote_Address, &address) || address == NULL) {
        /* Nobody to call: the session is given back and ends the party. */
        prim_prg_odb_print_major("Unable to get remote address from request ICI.", (const char *)NULL);
        gna_open_failed_log_write(application);
        tpal_app_session_close(call->tpal_objid, trace);
        return 0;
    }
    call->remote_host = address;
    return 1;
}

// An open session leads to the SETUP, an abort or an end only to a log entry, and any other
// interrupt to nothing. Choosing the next state is left to the transitions.
void gna_calling_party_open_exit(GnaT_Voice_Call *call, GnaT_App_Traffic *traffic, double traffic_scaling_factor,
                                 const GnaT_Voice_Tv *tv, const GnaT_Call_Kind *kind, int trace) {
    GnaT_App_Instance *instance = traffic->application_info_ptr;
    const char *application = instance->application_row->application->name;
    if (gna_voice_is_open(tv)) {
        gna_call_trace_printf(trace,
                              "TPAL Connection Established in %s Calling Client\n"
                              "Sending SETUP Command to %s Called Client\n",
                              kind->party, kind->party);
        if (!gna_calling_party_address_take(call, application, trace)) return;
        // The SETUP sender is handed the instance and not the factor, so the party's own value is
        // written back just before the call.
        instance->traffic_scaling_factor = traffic_scaling_factor;
        kind->setup_send(instance, call->end_of_application, call->req_ici_ptr, traffic->application_segment_size,
                         trace);
    } else if (gna_voice_is_abort(tv) || gna_call_is_end(tv)) {
        gna_open_failed_log_write(application);
    }
}

// Returns 1 only for a complete CONNECT packet. On 0 the party must not start its media; the video
// party then leaves tv->set_up untouched.
int gna_calling_party_connect_take(GnaT_Voice_Call *call, const GnaT_Voice_Tv *tv, const GnaT_Call_Kind *kind,
                                   int trace) {
    if (tv->type != PRIMC_INTRPT_STRM) {
        prim_prg_odb_print_major(kind->unexpected_interrupt[0], kind->unexpected_interrupt[1], (const char *)NULL);
        return 0;
    }
    int command;
    Packet *pk = gna_call_command_packet_take(call, &command);
    // Usually a segment of a packet that is not complete yet, so nothing is reported and the party
    // goes on waiting.
    if (pk == NULL) return 0;
    // Only the command matters here and it is already copied out, so the packet can go before the
    // test, which covers both outcomes.
    prim_pk_destroy(pk);
    if (command != GnaC_Command_Connect) {
        prim_prg_odb_print_major(kind->unexpected_command[0], kind->unexpected_command[1], (const char *)NULL);
        return 0;
    }
    gna_call_trace_printf(trace, "Received CONNECT Message from %s Called Client", kind->party);
    return 1;
}

// Sends the command only. The session stays open until gna_calling_party_receive sees the CLOSE
// CONFIRM, so frames still on their way can be received.
void gna_calling_party_close_send(GnaT_Voice_Call *call, GnaT_App_Traffic *traffic, const GnaT_Call_Kind *kind,
                                  int trace) {
    gna_call_trace_printf(trace, "Sending CLOSE Command to %s Called Client", kind->party);
    gna_voice_packet_send(call, traffic, 1.0, GnaC_Command_Close, trace);
}

void gna_called_party_open_exit(const GnaT_Voice_Tv *tv, const GnaT_Call_Kind *kind, int trace) {
    if (gna_voice_is_open(tv))
        gna_call_trace_printf(trace,
                              "TPAL Connection Established in %s Passive Client\n"
                              "Waiting for SETUP Command\n",
                              kind->party);
    else if (gna_voice_is_abort(tv))
        gna_open_failed_log_write(kind->passive_application);
}

// Returns the SETUP undestroyed, because the party still has to read the call attributes from it;
// the party then destroys it. A NULL means that there is nothing to answer.
Packet *gna_called_party_setup_take(GnaT_Voice_Call *call, const GnaT_Voice_Tv *tv, const GnaT_Call_Kind *kind,
                                    int trace) {
    if (tv->type == PRIMC_INTRPT_REMOTE)
        gna_call_trace_printf(trace, "Called %s Application Received OPEN Indication from TPAL", kind->party);
    if (tv->type != PRIMC_INTRPT_STRM) return NULL;
    int command;
    Packet *pk = gna_call_command_packet_take(call, &command);
    // An incomplete packet and a SETUP share this return: the first gives NULL, the second the
    // packet. What passes this line is a complete packet with another command, which is reported
    // and dropped.
    if (pk == NULL || command == GnaC_Command_Setup) return pk;
    char line[PRIMC_TEXT_SIZE];
    snprintf(line, sizeof line, "Called %s Application Received Unexpected Command.", kind->party);
    prim_prg_odb_print_major(line, (const char *)NULL);
    prim_pk_destroy(pk);
    return NULL;
}

namespace {

/* The kind's column of the module's first "Transport Protocol" row, as a
 * new copy. */
char *gna_called_party_protocol_read(const GnaT_Call_Kind *kind) {
    char protocol[PRIMC_TEXT_SIZE] = "";
    Objid compound = PRIMC_OBJID_INVALID;
    // Each test relies on the ones before it: the row count is asked only of a valid compound, and
    // row 0 is fetched only when there is at least one row.
    if (!prim_ima_obj_attr_get(prim_id_self(), "Transport Protocol", &compound) || compound == PRIMC_OBJID_INVALID ||
        prim_topo_child_count(compound, PRIMC_OBJTYPE_COMPOUND_ROW) <= 0 ||
        !prim_ima_obj_attr_text_get(prim_topo_child(compound, PRIMC_OBJTYPE_COMPOUND_ROW, 0), kind->transport_column,
                                    protocol, sizeof protocol)) {
        char line[PRIMC_TEXT_SIZE];
        snprintf(line, sizeof line, "Unable to get the \"%s\" of the \"Transport Protocol\" attribute.",
                 kind->transport_column);
        kind->called_error(line, NULL, NULL);
    }
    // The buffer is local, so the call gets its own copy, which gna_voice_call_release frees.
    return gna_voice_text_copy(protocol);
}

}  // namespace

// The passive counterpart of gna_calling_party_prepare and gna_calling_party_open in one step. The
// argument memory holds only the transport module's id, so protocol and segment size come from the
// attributes of the party's own module.
void gna_called_party_open(GnaT_Voice_Call *call, GnaT_App_Traffic *traffic, const GnaT_Call_Kind *kind,
                           GnaT_Rsvp_Params *rsvp, int trace) {
    const Objid *tpal = static_cast<const Objid *>(prim_pro_argmem_access());
    if (tpal == NULL)
        kind->called_error("Unable to get the TPAL information from the parent profile manager process", NULL, NULL);
    // The id is copied by value, so the argument memory is not needed after this.
    call->tpal_objid = *tpal;
    call->protocol = gna_called_party_protocol_read(kind);
    /* Bytes on the module; the sending package cuts in bits. */
    double segment_bytes = 0.0;
    if (!prim_ima_obj_attr_get(prim_id_self(), "Segment Size", &segment_bytes))
        kind->called_error("Unable to get the \"Segment Size\" attribute.", NULL, NULL);
    call->sess_ptr = static_cast<GnaT_App_Session *>(prim_prg_mem_alloc(sizeof(GnaT_App_Session)));
    call->sess_ptr->owner_process = prim_pro_self();
    call->service_name = gna_voice_text_copy(kind->service_name);
    // The caller is not known yet, so the remote port is left unspecified and the kind's port is
    // passed in the next argument, the reverse of the active open.
    call->remote_port = TpalC_Port_Unspec;
    call->reassembly_buf_handle = prim_sar_buf_create(2, 0);
    // This side has no application instance, hence the NULL. A segment size of 512 bytes is passed
    // as 4096 bits.
    app_traffic_init(traffic, kind->called_traffic, NULL, segment_bytes * 8.0, kind->service_type);
    call->req_ici_ptr =
        tpal_app_session_open(TpalC_Sess_Type_Passive, call->remote_host, call->service_name, call->remote_port,
                              kind->port, call->protocol, call->sess_ptr, call->tpal_objid, rsvp, -1, trace);
    app_traffic_stats_register(traffic);
}

// A failed allocation is returned as NULL rather than reported, so that each kind's wrapper can
// end the run with its own message. The caller owns the block.
GnaT_Rsvp_Params *gna_called_party_rsvp_params_read(int service_type) {
    GnaT_Rsvp_Params *params = static_cast<GnaT_Rsvp_Params *>(prim_prg_mem_alloc(sizeof(GnaT_Rsvp_Params)));
    if (params == NULL) return NULL;
    params->profile_name_list = rsvp_app_profile_list_get(rsvp_app_sup_profile_read(prim_id_self()), service_type);
    return params;
}
