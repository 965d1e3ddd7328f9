/*
 * gna_voice.cpp: the encoder computation, the talk-spurt clock, the send
 * and receive steps and the release that both voice parties use
 * (gna_voice.h).
 */
#include "gna_voice.h"

#include <stdio.h>
#include <string.h>

#include "gna_notif_log_support.h"
#include "nmu_data_def.h"
#include "tpal_app_support.h"

namespace {

/* The parameters of a scheme that the configuration lacks. */
const GnaT_Voice_Encoder gna_voice_default_encoder = {NULL, 0.004, 0.0, 1.0, 64000.0, 64000.0};

}  // namespace

int gna_voice_trace_active(void) { return prim_sim_debug() && prim_prg_odb_ltrace_active(GnaC_Voice_Trace_Label); }

void gna_voice_trace_print(int trace, const char *line) {
    if (trace) prim_prg_odb_print_major(line, (const char *)NULL);
}

void gna_voice_intrpt_read(GnaT_Voice_Tv *tv) {
    tv->type = prim_intrpt_type();
    if (tv->type != PRIMC_INTRPT_STRM) tv->code = prim_intrpt_code();
}

void gna_voice_encoder_params_compute(const char *scheme, int frames_per_packet, double factor, int trace,
                                      GnaT_Voice_Encoder_Params *out) {
    const GnaT_Voice_Encoder *encoder =
        static_cast<const GnaT_Voice_Encoder *>(nmu_data_def_entry_access(GnaC_Voice_Encoder_Category, scheme));
    if (encoder == NULL) {
        gna_voice_default_encoder_params_log_write(scheme);
        encoder = &gna_voice_default_encoder;
    }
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
    if (encoder->lookahead_size > dsp_time) {
        snprintf(line, sizeof line, "The Lookahead Size in %s encoder scheme should be lesser", scheme);
        snprintf(second, sizeof second, "than DSP Processing time (%f secs)", dsp_time);
        prim_sim_end(line, second, "", "");
    }
    if (dsp_time < encoder->frame_size) {
        snprintf(line, sizeof line, "The DSP Processing Time in %s encoder scheme should", scheme);
        snprintf(second, sizeof second, "be higher than Frame Size Time (%f secs)", encoder->frame_size);
        prim_sim_end(line, second, "", "");
    }
    out->pkt_interarrv_time = dsp_time * frames_per_packet / factor;
    if (trace) {
        snprintf(line, sizeof line, "Packet Interarrival Time = %f", out->pkt_interarrv_time);
        prim_prg_odb_print_minor(line, (const char *)NULL);
    }
    out->speech_pkt_size = encoder->frame_size * encoder->coding_rate * frames_per_packet / 8.0;
    out->first_pkt_time_adj = dsp_time + encoder->lookahead_size + encoder->frame_size;
}

double gna_voice_next_packet_time(GnaT_Voice_Call *call, const GnaT_Voice_Encoder_Params *encoder, double t,
                                  NmuT_Dist_Handle *talk, NmuT_Dist_Handle *silence) {
    if (call->speech_state == 0) {
        call->speech_state = 1;
        call->end_of_speech_period = t + nmu_dist_outcome(talk);
        return t + encoder->pkt_interarrv_time;
    }
    if (t > call->end_of_speech_period && encoder->silence_suppression == 1) {
        call->speech_state = 0;
        return t + nmu_dist_outcome(silence);
    }
    return t + encoder->pkt_interarrv_time;
}

void gna_voice_packet_send(GnaT_Voice_Call *call, GnaT_App_Traffic *traffic, double size, int command, int trace) {
    Packet *pk = app_pkt_create(GnaC_Service_Voice, size, 0.0, command, 0, 0, call->req_ici_ptr, trace);
    app_pk_to_tpal_send(traffic, pk, 0);
}

Packet *gna_voice_stream_packet_take(GnaT_Voice_Call *call) {
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    if (pk == NULL || !prim_sar_pk_is_segment(pk)) return pk;
    prim_sar_rsmbuf_seg_insert(call->reassembly_buf_handle, pk);
    return prim_sar_rsmbuf_pk_remove(call->reassembly_buf_handle);
}

int gna_voice_packets_receive(GnaT_Voice_Call *call, GnaT_App_Traffic *traffic, int command, int trace) {
    int seen = 0;
    for (Packet *pk = gna_voice_stream_packet_take(call); pk != NULL;
         pk = prim_sar_rsmbuf_pk_remove(call->reassembly_buf_handle)) {
        const int received = app_rcvd_pkt_command_get(pk, trace);
        received_traffic_stats_write(traffic, pk, received);
        prim_pk_destroy(pk);
        if (received == command) seen = 1;
    }
    return seen;
}

char *gna_voice_text_copy(const char *text) {
    const size_t n = strlen(text) + 1;
    char *copy = static_cast<char *>(prim_prg_mem_alloc(n));
    memcpy(copy, text, n);
    return copy;
}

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
