/*
 * tpal_app_support.cpp: the applications' side of the session contract
 * with the transport adaptation layer (tpal_app_support.h). Every "tpal_req"
 * and "tpal_ind" attribute is named through tpal_support.h, every "gna"
 * field through gna_support.h.
 */
#include "tpal_app_support.h"

#include <math.h>
#include <string.h>

#include "gna_support.h"
#include "sim_library.h"
#include "tpal_support.h"

namespace {

/* The run's traffic scaling factor; read on the first call of a run. */
struct {
    // Doubles as the guard of the lazy read: 0 means factor still holds the default of 1.0 and the
    // attributes have not been asked for in this run.
    int read;
    double factor;
} tpal_app_scaling = {0, 1.0};

// Puts the cache back to its initial state, so a further run in the same process reads the
// attributes again instead of keeping the previous run's factor.
void tpal_app_support_reset(void) {
    tpal_app_scaling.read = 0;
    tpal_app_scaling.factor = 1.0;
}
SIM_LIBRARY_RESET(tpal_app_support_reset);

// Never returns, so the code after a failed check may go on using the value that was checked.
[[noreturn]] void tpal_app_fatal(const char *msg) { prim_sim_end(msg, NULL, NULL, NULL); }

void tpal_app_print(const char *msg) { prim_prg_odb_print_major(msg, (const char *)NULL); }

// Counts the terminator into the size. text must not be NULL, and the copy has to be released with
// prim_prg_mem_free, as tpal_app_session_record_free does.
char *tpal_app_text_copy(const char *text) {
    const size_t n = strlen(text) + 1;
    char *copy = static_cast<char *>(prim_prg_mem_alloc(n));
    memcpy(copy, text, n);
    return copy;
}


/* What the two SETUP senders differ in. */
struct TpalT_App_Setup_Kind {
    int service_type;
    const char *field;
    size_t structure_size;
    // The procedures with which a packet field duplicates and releases the structure; they must
    // match the type that make returns and structure_size.
    PrimT_Fd_Copy_Proc copy;
    PrimT_Fd_Free_Proc destroy;
    // Builds a new structure from the instance's description. It belongs to the caller until the
    // packet field has been set, then to the packet.
    void *(*make)(const GnaT_App_Instance *instance, double caller_duration);
    const char *not_created, *structure_not_set, *size_not_set, *response_not_set, *command_not_set;
};

// The caller must pass an instance whose row describes a video application: the untyped
// per_type_description is cast without a look at its type.
void *tpal_app_video_structure(const GnaT_App_Instance *instance, double caller_duration) {
    GnaT_Video_Fdstruct *s = gna_video_fdstruct_create();
    const GnaT_Video_Desc *desc =
        static_cast<const GnaT_Video_Desc *>(instance->application_row->application->per_type_description);
    // The field named frame_rate takes the incoming interarrival time as it stands; it is not
    // inverted into frames per second.
    s->frame_rate = desc->incoming_interarrival_time;
    // Only the pointer is assigned, so structure and description refer to the same distribution at
    // this point.
    s->frame_size_dptr = desc->incoming_frame_size;
    s->caller_duration = caller_duration;
    s->traffic_scaling_factor = instance->traffic_scaling_factor;
    return s;
}

// Voice counterpart of tpal_app_video_structure, with the same precondition: the row's description
// must be a GnaT_Voice_Desc. The two length distributions are again shared by pointer.
void *tpal_app_voice_structure(const GnaT_App_Instance *instance, double caller_duration) {
    GnaT_Voice_Fdstruct *s = gna_voice_fdstruct_create();
    const GnaT_Voice_Desc *desc =
        static_cast<const GnaT_Voice_Desc *>(instance->application_row->application->per_type_description);
    s->silence_length_dptr = desc->incoming_silence_length;
    s->talk_spurt_length_dptr = desc->incoming_talk_spurt_length;
    // A description without an encoder leaves encoder_name as gna_voice_fdstruct_create made it.
    // Otherwise the name is cut to the array, and the last byte is set by hand because strncpy
    // adds no terminator when the source fills its bound.
    if (desc->incoming_encoder != NULL) {
        strncpy(s->encoder_name, desc->incoming_encoder, sizeof s->encoder_name - 1);
        s->encoder_name[sizeof s->encoder_name - 1] = '\0';
    }
    s->frames_per_packet = desc->frames_per_packet;
    s->caller_duration = caller_duration;
    s->traffic_scaling_factor = instance->traffic_scaling_factor;
    return s;
}

// The initialisers are positional and must follow the field order of TpalT_App_Setup_Kind. The
// five messages share one type, so swapping two of them would still compile and only show up as a
// wrong text.
const TpalT_App_Setup_Kind tpal_app_video_setup = {
    GnaC_Service_Video,
    GnaC_Fd_Video_Attributes,
    sizeof(GnaT_Video_Fdstruct),
    gna_video_fdstruct_copy,
    gna_video_fdstruct_destroy,
    tpal_app_video_structure,
    "Unable to create SETUP video packet.",
    "Unable to set Video In Stream attributes in outgoing GNA packet",
    "Unable to set SETUP video packet size.",
    "Unable to set response information in outgoing SETUP video packet.",
    "Unable to set command in outgoing video SETUP packet.",
};

const TpalT_App_Setup_Kind tpal_app_voice_setup = {
    GnaC_Service_Voice,
    GnaC_Fd_Voice_Attributes,
    sizeof(GnaT_Voice_Fdstruct),
    gna_voice_fdstruct_copy,
    gna_voice_fdstruct_destroy,
    tpal_app_voice_structure,
    "Unable to create SETUP packet.",
    "Unable to set Voice Called Attributes in outgoing voice packet",
    "Unable to set packet size.",
    "Unable to set response information in outgoing packet.",
    "Unable to set command in outgoing packet.",
};

// Serves as the SETUP's own size, as its announced response size and as the limit that decides
// whether it must be segmented; changing it moves all three together.
#define TpalC_App_Setup_Bits 64

// Common path of both calls: create the packet, attach the structure made by kind, fill in the
// header fields, then send whole or in segments. Except for a packet that cannot be created, a
// failed step is printed and the SETUP still leaves.
void tpal_app_setup_send(const TpalT_App_Setup_Kind *kind, const GnaT_App_Instance *instance, double caller_duration,
                         Ici *request_ici, double segment_size) {
    Packet *pk = prim_pk_create_fmt(GnaC_Pk_Format);
    // Returning here leaks nothing, since the structure is made only once there is a packet to
    // hold it.
    if (pk == NULL) {
        tpal_app_print(kind->not_created);
        return;
    }
    void *structure = kind->make(instance, caller_duration);
    // On success the packet owns the structure and releases it through kind->destroy; on failure
    // it is still ours and must be destroyed here. Freeing it in both cases would free it twice.
    if (!prim_pk_nfd_set(pk, kind->field, structure, kind->copy, kind->destroy, kind->structure_size)) {
        tpal_app_print(kind->structure_not_set);
        kind->destroy(structure);
    }
    if (!prim_pk_total_size_set(pk, TpalC_App_Setup_Bits)) tpal_app_print(kind->size_not_set);
    if (!prim_pk_nfd_set(pk, GnaC_Fd_Response_Count, 0) ||
        !prim_pk_nfd_set(pk, GnaC_Fd_Response_Size, (double)TpalC_App_Setup_Bits))
        tpal_app_print(kind->response_not_set);
    if (!prim_pk_nfd_set(pk, GnaC_Fd_Service_Type, kind->service_type))
        tpal_app_print("Unable to set service type information in outgoing packet.");
    if (!prim_pk_nfd_set(pk, GnaC_Fd_Echo_Required, 0))
        tpal_app_print("Unable to set echo information in outgoing packet.");
    if (!prim_pk_nfd_set(pk, GnaC_Fd_Command, GnaC_Command_Setup)) tpal_app_print(kind->command_not_set);
    if (request_ici == NULL || !prim_ici_attr_set(request_ici, TpalC_Req_Flags, 0))
        tpal_app_print("Unable to reset flags in request ICI.");
    // With a segment size of 48 bits the 64-bit SETUP leaves as segments of 48 and 16 bits; with
    // 64 or more it leaves whole. The buffer is private to this one packet, so bits of other
    // traffic cannot mix with it.
    if ((double)TpalC_App_Setup_Bits > segment_size) {
        Sarhandle buf = prim_sar_buf_create(0, 1);
        app_pk_segments_send(buf, pk, segment_size, kind->service_type);
        prim_sar_buf_destroy(buf);
    } else {
        prim_pk_send(pk, 0);
    }
}

}  // namespace

void tpal_app_open_dropped(Ici *req, GnaT_App_Session *session) {
    Ici *ind = prim_ici_create(TpalC_Ind_Ici_Format);
    if (ind == NULL) tpal_app_fatal("Unable to create request ICI.");
    // Starting values for the two reads below, whose results are not checked.
    int sess_type = 0, app_type = -1;
    prim_ici_attr_get(req, TpalC_Req_Sess_Type, &sess_type);
    prim_ici_attr_get(req, TpalC_Req_Application_Type, &app_type);
    prim_ici_attr_set(ind, TpalC_Ind_Application_Id, (void *)session);
    prim_ici_attr_set(ind, TpalC_Ind_Sess_Type, sess_type);
    prim_ici_attr_set(ind, TpalC_Ind_Application_Type, app_type);
    // Scheduled rather than forced: the opener is still inside tpal_app_session_open and has not
    // yet received its request ICI, so it must not see the abort before it returns.
    tpal_intf_remote_schedule(ind, TpalC_App_Abort_Ind, prim_id_self());
    // Has to follow the scheduling, because the pending interrupt still needs the ICI; it is
    // retired after delivery, not destroyed on the spot.
    tpal_intf_ind_retire(ind);
}

// Walks the cumulative weights. With weights 0.25 and 0.75 and u = 0.6, the sum is 0.25 after the
// first server, which is too small, and 1.0 after the second, which is chosen.
const char *app_server_name_pick(const GnaT_App_Instance *instance, double u) {
    double sum = 0.0;
    for (int i = 0; i < instance->destination_count; i++) {
        sum += instance->destinations[i]->normalised_selection_weight;
        if (sum >= u) return instance->destinations[i]->name;
    }
    // Reached with an empty list, or when the weights add up to less than u. tpal_app_session_open
    // takes a NULL name as a request for a random host.
    return NULL;
}

// Draws one random number per call even when the list holds a single server or none, so the list's
// length does not shift the random sequence.
const char *app_server_name_select(const GnaT_App_Instance *instance) {
    return app_server_name_pick(instance, prim_dist_uniform(1.0));
}

// Fills a new request ICI, forces the OPEN on the TPAL module and looks at the session identifier
// it left behind. A failure to build the ICI ends the run, whereas an OPEN that is not taken is
// reported later by an abort indication.
Ici *tpal_app_session_open(int session_type, const char *server_name, const char *service_name, int remote_port,
                           int local_port, const char *protocol, GnaT_App_Session *session, Objid tpal_module,
                           GnaT_Rsvp_Params *rsvp_params, int type_of_service, int trace) {
    Ici *req = prim_ici_create(TpalC_Req_Ici_Format);
    if (req == NULL) tpal_app_fatal("Unable to create request ICI.");
    if (trace) tpal_app_print("Opening TPAL connection");
    // Must come before the forced interrupt, which carries the installed ICI to TPAL.
    prim_ici_install(req);
    // The record may be reused: an earlier name is released first. The record's service_name must
    // therefore be NULL or an allocated text, and the argument must not point to that same text.
    if (session->service_name != NULL) prim_prg_mem_free(session->service_name);
    session->service_name = tpal_app_text_copy(service_name);
    const char *const open_failed = "Unable to set up ICI for OPEN command.";
    if (session_type == TpalC_Sess_Type_Active) {
        // An active opener names only the remote port and leaves its local one unspecified; the
        // passive branch below does the reverse and accepts a remote host of any address.
        if (!prim_ici_attr_set(req, TpalC_Req_Flags, TpalC_Flag_Active) ||
            !prim_ici_attr_set(req, TpalC_Req_Local_Port, TpalC_Port_Unspec) ||
            !prim_ici_attr_set(req, TpalC_Req_Remote_Port, remote_port))
            tpal_app_fatal(open_failed);
        if (server_name != NULL) {
            if (!prim_ici_attr_set(req, TpalC_Req_Remote_Address, (void *)server_name))
                tpal_app_fatal("Unable to set remote address in OPEN request ICI.");
        } else if (!prim_ici_attr_set(req, TpalC_Req_Remote_Address, (void *)TpalC_Host_Random)) {
            tpal_app_fatal("Unable to set server address to random host in OPEN request ICI.");
        }
    } else if (!prim_ici_attr_set(req, TpalC_Req_Flags, TpalC_Flag_Passive) ||
               !prim_ici_attr_set(req, TpalC_Req_Remote_Address, (void *)TpalC_Host_Unspec) ||
               !prim_ici_attr_set(req, TpalC_Req_Local_Port, local_port) ||
               !prim_ici_attr_set(req, TpalC_Req_Remote_Port, TpalC_Port_Unspec)) {
        tpal_app_fatal(open_failed);
    }
    // Only these two exact names set the application type; for other services the attribute is
    // left as the new ICI has it.
    if (strcmp(service_name, "Voice") == 0)
        prim_ici_attr_set(req, TpalC_Req_Application_Type, GnaC_Service_Voice);
    else if (strcmp(service_name, "Video Conferencing") == 0)
        prim_ici_attr_set(req, TpalC_Req_Application_Type, GnaC_Service_Video);
    // The ICI receives the caller's service_name pointer, not the record's copy, so the caller's
    // text has to outlive the ICI's use.
    if (!prim_ici_attr_set(req, TpalC_Req_Service, (void *)service_name) ||
        !prim_ici_attr_set(req, TpalC_Req_Sess_Type, session_type) ||
        !prim_ici_attr_set(req, TpalC_Req_Application_Id, (void *)session) ||
        !prim_ici_attr_set(req, TpalC_Req_Protocol, (void *)protocol) ||
        !prim_ici_attr_set(req, TpalC_Req_Rsvp_Parameters, (void *)rsvp_params) ||
        !prim_ici_attr_set(req, TpalC_Req_Type_Of_Service, type_of_service))
        tpal_app_fatal(open_failed);
    // Forced, so TPAL handles the OPEN within this call and the session identifier can be read
    // right after it.
    prim_intrpt_force_remote(TpalC_App_Open, tpal_module);
    void *session_id = NULL;
    prim_ici_attr_get(req, TpalC_Req_Session_Id, &session_id);
    // The request ICI is returned even for a dropped OPEN, so the caller keeps the duty to destroy
    // it in both cases.
    if (session_id == NULL) tpal_app_open_dropped(req, session);
    return req;
}

void tpal_app_session_close(Objid tpal_module, int trace) {
    (void)trace;
    // The close names no session in its arguments: TPAL learns it from the installed ICI, so the
    // session's own request ICI must be installed before the call.
    Evhandle ev = prim_intrpt_schedule_remote(prim_sim_time(), TpalC_App_Close, tpal_module);
    if (!prim_ev_valid(ev)) tpal_app_fatal("Unable to schedule remote interrupt for CLOSE command.");
}

Packet *app_pkt_create(int service_type, double request_size, double response_size, int command, int echo_required,
                       int response_count, Ici *request_ici, int trace) {
    if (trace) tpal_app_print("GNA Packet Created");
    Packet *pk = prim_pk_create_fmt(GnaC_Pk_Format);
    if (pk == NULL) tpal_app_fatal("Unable to create packet.");
    // Sizes are rounded up to bytes before they become bits: 100.2 bytes give 101 bytes, or 808
    // bits. Zero or a negative outcome of a size distribution is raised to 8 bits.
    double request_bits = ceil(request_size) * 8.0, response_bits = ceil(response_size) * 8.0;
    if (request_bits < 8.0) request_bits = 8.0;
    if (response_bits < 8.0) response_bits = 8.0;
    const Pk_Size bits = (Pk_Size)request_bits;
    if (!prim_pk_total_size_set(pk, bits)) tpal_app_fatal("Unable to set packet size.");
    // Reads the size back, since the kernel may hold less than was asked for; the packet is then
    // used at the smaller size with only a printed notice.
    if (prim_pk_total_size_get(pk) < bits)
        tpal_app_print("Application packet may have been truncated due to limitation of maximum packet sizes.");
    if (!prim_pk_nfd_set(pk, GnaC_Fd_Response_Count, response_count) ||
        !prim_pk_nfd_set(pk, GnaC_Fd_Response_Size, response_bits))
        tpal_app_fatal("Unable to set response information in outgoing packet.");
    if (!prim_pk_nfd_set(pk, GnaC_Fd_Service_Type, service_type))
        tpal_app_fatal("Unable to set service type information in outgoing packet.");
    if (!prim_pk_nfd_set(pk, GnaC_Fd_Echo_Required, echo_required))
        tpal_app_fatal("Unable to set echo information in outgoing packet.");
    if (!prim_pk_nfd_set(pk, GnaC_Fd_Command, command)) tpal_app_fatal("Unable to set command in outgoing packet.");
    // The ICI still carries the active or passive flag of its OPEN, and the same ICI accompanies
    // the data packets, so the flag is cleared here. A missing ICI is only reported.
    if (request_ici == NULL || !prim_ici_attr_set(request_ici, TpalC_Req_Flags, 0))
        tpal_app_print("Unable to reset flags in request ICI.");
    return pk;
}

// Drains the buffer completely. A 2500-bit packet with a segment size of 1000.5 leaves as 1000,
// 1000 and 500 bits, and bits that were already waiting in buf would leave as well.
void app_pk_segments_send(Sarhandle buf, Packet *pk, double segment_size, int field0) {
    /* A segment size below one bit cuts nothing: the packet leaves whole,
     * as the server sends its responses, instead of staying in the buffer. */
    if ((Pk_Size)segment_size < 1) {
        prim_pk_send(pk, 0);
        return;
    }
    prim_sar_segbuf_pk_insert(buf, pk, 1);
    /* Cut until the buffer is empty: with a segment size of a fraction of a
     * bit more than its whole bits, a count of the bits left that subtracts
     * the segment size would stop before the last bits and leave them at
     * the head of the next packet. */
    while (prim_sar_buf_size(buf) > 0) {
        Packet *seg = prim_sar_srcbuf_seg_remove(buf, (Pk_Size)segment_size);
        // Without this exit a buffer that reports bits but yields no segment would keep the loop
        // running forever.
        if (seg == NULL) break;
        // Set on each segment, so every one carries the value itself; the field's size of 0 bits
        // leaves the segment's length unchanged.
        prim_pk_fd_set(seg, 0, PRIMC_FD_TYPE_INTEGER, field0, 0);
        prim_pk_send(seg, 0);
    }
}

void app_video_setup_send(const GnaT_App_Instance *instance, double caller_duration, Ici *request_ici,
                          double segment_size, int trace) {
    (void)trace;
    tpal_app_setup_send(&tpal_app_video_setup, instance, caller_duration, request_ici, segment_size);
}

void app_voice_setup_send(const GnaT_App_Instance *instance, double caller_duration, Ici *request_ici,
                          double segment_size, int trace) {
    (void)trace;
    tpal_app_setup_send(&tpal_app_voice_setup, instance, caller_duration, request_ici, segment_size);
}

int app_rcvd_pkt_command_get(Packet *pk, int trace) {
    int command = -1;
    // The field is asked for first, so a packet without a command gives -1 instead of a failed
    // read.
    if (prim_pk_nfd_is_set(pk, GnaC_Fd_Command)) prim_pk_nfd_get(pk, GnaC_Fd_Command, &command);
    if (trace && command == GnaC_Command_Close_Confirm) tpal_app_print("Receiving CLOSE CONFIRM command.");
    if (trace && command == GnaC_Command_Close) tpal_app_print("Receiving CLOSE command.");
    return command;
}

double app_support_traffic_scaling_factor_get(void) {
    if (!tpal_app_scaling.read) {
        // Marked before the attributes are tried, so a run without them does not look them up
        // again on each call.
        tpal_app_scaling.read = 1;
        tpal_app_scaling.factor = 1.0;
        // The factor is read only when the mode attribute exists and yields 0. A missing or
        // unreadable mode, another value, or an unreadable factor leaves the result at 1.0.
        int mode = 1;
        if (prim_ima_sim_attr_exists("Traffic Scaling Mode") &&
            prim_ima_sim_attr_get(1, "Traffic Scaling Mode", &mode) && mode == 0 &&
            prim_ima_sim_attr_exists("Traffic Scaling Factor")) {
            double factor = 1.0;
            if (prim_ima_sim_attr_get(0, "Traffic Scaling Factor", &factor)) tpal_app_scaling.factor = factor;
        }
    }
    return tpal_app_scaling.factor;
}

void tpal_app_session_record_free(GnaT_App_Session *session) {
    if (session == NULL) return;
    if (session->pending_requests != NULL) {
        // Frees the queued requests first, then the list itself; the reverse order would lose the
        // way to the elements.
        prim_prg_list_free(session->pending_requests);
        prim_prg_list_destroy(session->pending_requests);
    }
    if (session->service_name != NULL) prim_prg_mem_free(session->service_name);
    prim_prg_mem_free(session);
}
