/*
 * gna_clsvr_mgr_request.cpp: the client/server manager's request
 * processing (gna_clsvr_mgr.h): the reassembly of segmented requests, the
 * bare close, the serving of whole requests as CPU jobs and the completion
 * of those jobs.
 *
 * Path of a request: the arrival state takes a packet of a server session
 * from TPAL; a segment goes into the node's reassembly buffer
 * (nas_segment_insert) until its request is whole. A whole bare close goes
 * to gna_clsrv_mgr_process_close, any other request to
 * gna_clsrv_mgr_process_request, which plans its responses (an echo first
 * when asked, then "response count" responses sized by the request's "list
 * of sizes" while it lasts, else by "response size") and hands the first
 * one's work to the node's CPU resource as a job. Each completion
 * (process interrupt 23, nas_job_complete) sends that response, cut into
 * segments of the node's segment size above it, and gives the CPU the
 * next one's work; after the last one the job is destroyed and, when the
 * session's last request has come and no other job of it is pending, the
 * CLOSE CONFIRM follows, after which TPAL's TCP interface closes the
 * connection.
 *
 * Responses are copies of the request, resized: they keep its fields (its
 * "command", its stamp time). The node has one reassembly buffer (kind 2:
 * segments of several sessions may mix, each original comes out whole)
 * and one segmentation buffer, emptied within each response's send.
 *
 * Ownership: a session's jobs are the manager's (pool "GNA server job
 * structure"), each with its next response and its own copy of the
 * remaining sizes. A job's CPU id is the resource package's while the job
 * is at the CPU and the manager's from its completion interrupt on, when
 * the manager frees it.
 *
 * Custom requests whose "end marker" asks for it notify their custom
 * manager (gna_custom_nam_mgr_notify, in gna_clsvr_mgr_ubo.cpp): marker 1
 * when the request is taken, marker 2 just before its last response leaves
 * or, for a request that asks for no response, when it is taken.
 */
#include <cmath>

#include "gna_clsvr_mgr.h"
#include "gna_support.h"

namespace {

/* The size of a response whose planned size is not above 0, bits. */
#define NasC_Empty_Response_Bits 16
/* The size of a CLOSE CONFIRM, bits. */
#define NasC_Close_Confirm_Bits 64

/* Ends the run with text, the request (consumed) destroyed first so that
 * the fatal end leaves nothing behind. */
[[noreturn]] void nas_request_error(Packet *pk, const char *text) {
    prim_pk_destroy(pk);
    nas_error(text);
}

/* Reads a field of the request through the readers' defaults; an unset
 * field without one ends the run with text. */
template <class T>
T nas_field(Packet *pk, const char *field, const char *text) {
    T value{};
    if (!gna_pk_field_access(pk, field, &value)) nas_request_error(pk, text);
    return value;
}

const char *const nas_response_size_text = "Unable to get response infomation field from received packet.";
const char *const nas_custom_fields_text = "Unable to get custom application fields from received packet.";

void nas_service_type_check(Packet *pk, int service_type) {
    if (service_type < 0 || service_type >= GnaC_Clsvr_Mgr_Service_Type_Count)
        nas_request_error(pk, "Invalid service type carried by received packet.");
}

/* The service type at field position 0; none, or one above 11 (or below
 * 0), ends the run. */
int nas_service_type_get(Packet *pk) {
    int service_type = 0;
    if (!prim_pk_fd_access(pk, 0, &service_type))
        nas_request_error(pk, "Unable to get service type field from received packet");
    nas_service_type_check(pk, service_type);
    return service_type;
}

/* The request's "list of sizes" (borrowed: the packet's), or NULL when
 * unset. */
PrgT_List *nas_sizes_of(Packet *pk) {
    if (!prim_pk_nfd_is_set(pk, GnaC_Fd_List_Of_Sizes)) return NULL;
    PrgT_List *sizes = NULL;
    if (!prim_pk_nfd_access(pk, GnaC_Fd_List_Of_Sizes, &sizes)) nas_request_error(pk, nas_response_size_text);
    return sizes;
}

/* Takes the head of sizes (bytes) out: its size in bits, or -1.0 when the
 * list is NULL or empty. */
double nas_sizes_head_take(PrgT_List *sizes) {
    if (prim_prg_list_size(sizes) <= 0) return -1.0;
    auto *head = static_cast<double *>(prim_prg_list_remove(sizes, PRGC_LISTPOS_HEAD));
    const double bits = *head * 8.0;
    prim_prg_mem_free(head);
    return bits;
}

/* Returns a new copy of response (borrowed) whose total size is the next
 * response size: the head of sizes (taken out) when it has one, else its
 * "response size"; bits truncated to whole ones, none below 0. */
Packet *nas_response_next(Packet *response, PrgT_List *sizes, double *size_out) {
    double size = nas_sizes_head_take(sizes);
    if (size < 0.0) size = nas_field<double>(response, GnaC_Fd_Response_Size, nas_response_size_text);
    Packet *next = prim_pk_copy(response);
    prim_pk_total_size_set(next, size > 0.0 ? (Pk_Size)std::trunc(size) : 0);
    *size_out = size;
    return next;
}

/* Seconds of CPU work for bytes at the service type's speed; a type without
 * a configured speed works for nothing. */
double nas_work_of(const GnaT_Clsvr_Mgr_Sv *sv, int service_type, double bits) {
    const double speed = sv->proc_speed[service_type];
    return speed > 0.0 ? bits / (8.0 * speed) : 0.0;
}

/* Whether the request's work is timed by what the server sends: email
 * receive, FTP get, HTTP and database queries. */
bool nas_timed_by_response(int service_type, int type_of_request) {
    return service_type == GnaC_Service_Email_Receive || service_type == GnaC_Service_Ftp_Get ||
           service_type == GnaC_Service_Http ||
           (service_type == GnaC_Service_Database && type_of_request == NasC_Db_Query_Request);
}

/* Sends the CLOSE CONFIRM of the session (borrowed) on stream 0 with its
 * "tpal_req", forced or plain. */
void nas_close_confirm_send(NasT_Session *session, bool forced) {
    prim_ici_install(session->request_ici);
    Packet *confirm = prim_pk_create_fmt(GnaC_Pk_Format);
    prim_pk_bulk_size_set(confirm, NasC_Close_Confirm_Bits);
    prim_pk_nfd_set(confirm, GnaC_Fd_Command, GnaC_Command_Close_Confirm);
    if (forced)
        prim_pk_send_forced(confirm, 0);
    else
        prim_pk_send(confirm, 0);
}

/* The custom fields of a request: its end marker and, for markers 1 and
 * 2, the notification's task, phase and source process; marker 1
 * notifies at once. */
void nas_custom_fields_read(Packet *pk, NasT_Job *job) {
    job->end_marker = nas_field<int>(pk, GnaC_Fd_End_Marker, nas_custom_fields_text);
    if (job->end_marker != 1 && job->end_marker != 2) return;
    job->task_index = nas_field<int>(pk, GnaC_Fd_Task_Index, nas_custom_fields_text);
    job->phase_index = nas_field<int>(pk, GnaC_Fd_Phase_Index, nas_custom_fields_text);
    Prohandle *source = NULL;
    if (!prim_pk_nfd_is_set(pk, GnaC_Fd_Source_Prohandle) ||
        !prim_pk_nfd_access(pk, GnaC_Fd_Source_Prohandle, &source) || source == NULL)
        nas_request_error(pk, nas_custom_fields_text);
    job->source_process = *source;
    if (job->end_marker == 1)
        gna_custom_nam_mgr_notify(&job->source_process, job->task_index, job->phase_index,
                                  GnaC_Cci_Request_Served_Code);
}

/* Gives the job's current work to the node's CPU (there is one: a
 * request is not served without it). */
void nas_job_submit(GnaT_Clsvr_Mgr_Sv *sv, NasT_Job *job, NasT_Session *session) {
    const Prohandle self = prim_pro_self();
    job->job_id = Nmu_Resource_Job_Insert(sv->cpu_resource_hndl, &self, session, job->service_time);
}

/* Sends response (consumed) on stream 0: whole up to the segment size,
 * else in segments of it, the last one shorter; its bytes counted once,
 * every packet that leaves once. */
void nas_response_send(GnaT_Clsvr_Mgr_Sv *sv, NasT_Job *job, NasT_Session *session, Packet *response) {
    if (trace_active) prim_prg_odb_print_minor("Sending response", (const char *)NULL);
    Pk_Size bits = prim_pk_total_size_get(response);
    if (bits <= 0) {
        bits = NasC_Empty_Response_Bits;
        prim_pk_total_size_set(response, bits);
    }
    nas_bytes_sent_stats_update(sv, job->service_type, (double)bits / 8.0, session, job->type_of_request);
    const Pk_Size segment = (Pk_Size)sv->app_segment_size;
    if (segment < 1 || (double)bits <= sv->app_segment_size) {
        prim_pk_send(response, 0);
        nas_pkts_sent_stats_update(sv, job->service_type, job->type_of_request);
        return;
    }
    prim_sar_segbuf_pk_insert(sv->segmentation_buf_handle, response, 0);
    while (prim_sar_buf_size(sv->segmentation_buf_handle) > 0) {
        Packet *piece = prim_sar_srcbuf_seg_remove(sv->segmentation_buf_handle, segment);
        nas_pkts_sent_stats_update(sv, job->service_type, job->type_of_request);
        prim_pk_send(piece, 0);
    }
}

/* The job's last response has left: the session's CLOSE CONFIRM when its
 * last request has come and this is its last pending job, the processing
 * time, and the job removed from the session and destroyed. */
void nas_job_finish(GnaT_Clsvr_Mgr_Sv *sv, NasT_Job *job, NasT_Session *session, int position) {
    nas_sizes_free(job->sizes);
    job->sizes = NULL;
    if (session->close_requested && prim_prg_list_size(session->jobs) == 1) {
        nas_close_confirm_send(session, false);
        session->close_requested = 0;
    }
    const double elapsed = sv->current_sim_time - job->arrival_time;
    prim_stat_write(sv->SERV_SERVICE_TIME, elapsed);
    nas_task_proc_time_per_app_write_t(sv, job->service_type, elapsed, sv->current_sim_time, job->type_of_request);
    prim_prg_list_remove(session->jobs, position);
    nas_job_destroy(sv, job);
}

/* Whether session (possibly a record already cleaned up) is one of the
 * manager's live server sessions. */
bool nas_session_is_live(const GnaT_Clsvr_Mgr_Sv *sv, const NasT_Session *session) {
    const int n = prim_prg_list_size(&sv->sess_list);
    for (int i = 0; i < n; ++i)
        if (prim_prg_list_access(&sv->sess_list, i) == session) return true;
    return false;
}

}  // namespace

PrgT_List *nas_sizes_copy(const PrgT_List *sizes) {
    if (sizes == NULL) return NULL;
    PrgT_List *copy = prim_prg_list_create();
    const int n = prim_prg_list_size(sizes);
    for (int i = 0; i < n; ++i) {
        const auto *size = static_cast<const double *>(prim_prg_list_access(sizes, i));
        prim_prg_list_insert(copy, prim_prg_mem_copy_create(size, sizeof(double)), PRGC_LISTPOS_TAIL);
    }
    return copy;
}

void nas_sizes_free(PrgT_List *sizes) {
    if (sizes == NULL) return;
    prim_prg_list_free(sizes);
    prim_prg_list_destroy(sizes);
}

int nas_pk_is_bare_close(Packet *pk) {
    if (prim_pk_total_size_get(pk) != 8) return 0;
    const int command = nas_field<int>(pk, GnaC_Fd_Command, "Unable to get command field from received packet.");
    const int count =
        nas_field<int>(pk, GnaC_Fd_Response_Count, "Unable to get response count field from received packet.");
    return command == GnaC_Command_Close && count == 0;
}

int nas_segment_insert(GnaT_Clsvr_Mgr_Sv *sv, Packet **pk) {
    prim_sar_rsmbuf_seg_insert(sv->reassembly_buf_handle, *pk);
    *pk = NULL;
    if (prim_sar_rsmbuf_pk_count(sv->reassembly_buf_handle) <= 0) return 0;
    *pk = prim_sar_rsmbuf_pk_remove(sv->reassembly_buf_handle);
    if (trace_active) {
        prim_prg_odb_print_major("Received request:", (const char *)NULL);
        prim_pk_print(*pk);
    }
    return 1;
}

void gna_clsrv_mgr_process_close(GnaT_Clsvr_Mgr_Sv *, Packet *pk, NasT_Session *session) {
    session->close_requested = 1;
    nas_service_type_get(pk);
    prim_pk_destroy(pk);
    if (prim_prg_list_size(session->jobs) == 0) nas_close_confirm_send(session, true);
}

void gna_clsrv_mgr_process_request(GnaT_Clsvr_Mgr_Sv *sv, Packet *pk, NasT_Session *session) {
    const int type_of_request =
        nas_field<int>(pk, GnaC_Fd_Type_Of_Request, "Unable to get type_of_request field from received packet");
    int service_type = 0;
    if (!prim_pk_fd_access(pk, 0, &service_type))
        nas_request_error(pk, "Unable to get service type field from received packet");
    const int command = nas_field<int>(pk, GnaC_Fd_Command, "Unable to get command field from received packet.");
    if (command == GnaC_Command_Close) session->close_requested = 1;
    nas_service_type_check(pk, service_type);
    const int count =
        nas_field<int>(pk, GnaC_Fd_Response_Count, "Unable to get response count field from received packet.");
    const int echo =
        nas_field<int>(pk, GnaC_Fd_Echo_Required, "Unable to get echo required field from received packet.");

    /* The response plan: the first response and the responses after it. */
    const double request_bits = (double)prim_pk_total_size_get(pk);
    PrgT_List *sizes = nas_sizes_of(pk);
    Packet *first = NULL;
    double first_bits = 0.0;
    int left = 0;
    if (echo != 0) {
        first = prim_pk_copy(pk);
        first_bits = request_bits;
        left = count;
    } else {
        left = count - 1;
        if (count >= 1) first = nas_response_next(pk, sizes, &first_bits);
    }

    /* The first response's work; a negative one counts as none. */
    double service_time = 0.0;
    if (service_type == GnaC_Service_Custom) {
        service_time = nas_field<double>(pk, GnaC_Fd_Response_Delay, "Unable to get response delay field from received packet.");
    } else {
        NmuT_Dist_Handle *overhead = sv->overhead_dist[service_type];
        const double timed_bits = nas_timed_by_response(service_type, type_of_request) ? first_bits : request_bits;
        service_time = (overhead != NULL ? nmu_dist_outcome(overhead) : 0.0) + nas_work_of(sv, service_type, timed_bits);
    }
    if (service_time < 0.0) service_time = 0.0;

    if (nas_pk_is_bare_close(pk)) {
        if (first != NULL) prim_pk_destroy(first);
        gna_clsrv_mgr_process_close(sv, pk, session);
        return;
    }
    nas_bytes_rcvd_stats_update(sv, service_type, request_bits / 8.0, session, type_of_request);
    nas_pkts_rcvd_stats_update(sv, service_type, type_of_request);

    if (first != NULL) {
        if (sv->cpu_resource_hndl == NULL) {
            prim_pk_destroy(first);
            nas_request_error(pk, "No CPU resource for server jobs on this node.");
        }
        NasT_Job *job = nas_job_create(sv, service_type, type_of_request);
        prim_prg_list_insert(session->jobs, job, PRGC_LISTPOS_TAIL);
        job->service_time = service_time;
        job->response = first;
        job->responses_left = left;
        job->command = command;
        job->arrival_time = sv->current_sim_time;
        if (service_type == GnaC_Service_Custom) nas_custom_fields_read(pk, job);
        if (prim_prg_list_size(sizes) > 0) job->sizes = nas_sizes_copy(sizes);
        nas_job_submit(sv, job, session);
    } else {
        prim_stat_write(sv->SERV_SERVICE_TIME, 0.0);
        if (service_type == GnaC_Service_Custom) {
            NasT_Job fields = {};
            nas_custom_fields_read(pk, &fields);
            /* Nothing will leave for marker 2: the request is served now. */
            if (fields.end_marker == 2)
                gna_custom_nam_mgr_notify(&fields.source_process, fields.task_index, fields.phase_index,
                                          GnaC_Cci_Request_Served_Code);
        }
        nas_task_proc_time_per_app_write_t(sv, service_type, 0.0, sv->current_sim_time, type_of_request);
        /* A last request without an answer of its own still closes the
         * session, after the session's other jobs when it has some. */
        if (command == GnaC_Command_Close && prim_prg_list_size(session->jobs) == 0)
            nas_close_confirm_send(session, true);
    }
    prim_pk_destroy(pk);
}

void nas_job_complete(GnaT_Clsvr_Mgr_Sv *sv) {
    if (trace_active) prim_prg_odb_print_major("Job finished", (const char *)NULL);
    Ici *ici = prim_intrpt_ici();
    NasT_Session *session = NULL;
    NmuT_Resource_Job_Id *job_id = NULL;
    if (ici == NULL || !prim_ici_attr_exists(ici, NmuC_Resource_Job_Data) ||
        !prim_ici_attr_exists(ici, NmuC_Resource_Job_Id) ||
        !prim_ici_attr_get(ici, NmuC_Resource_Job_Data, &session) || !prim_ici_attr_get(ici, NmuC_Resource_Job_Id, &job_id))
        nas_error("Unable to get session information from ICI.");
    if (session == NULL) nas_error("Unable to get completed session information from session list.");

    /* The job of that id among the session's (none once the session is
     * gone, or for an id of none of its jobs: the completion is ignored). */
    NasT_Job *job = NULL;
    int position = -1;
    if (nas_session_is_live(sv, session)) {
        const int n = prim_prg_list_size(session->jobs);
        for (int i = 0; i < n && job == NULL; ++i) {
            auto *j = static_cast<NasT_Job *>(prim_prg_list_access(session->jobs, i));
            if (j == NULL) nas_error("Unable to get completed job from job list.");
            if (Nmu_Resource_Job_Id_Equal(j->job_id, job_id)) {
                job = j;
                position = i;
            }
        }
    }
    prim_prg_mem_free(job_id);
    prim_ici_destroy(ici);
    if (job == NULL) return;
    job->job_id = NULL;

    prim_ici_install(session->request_ici);
    if (job->response != NULL) {
        Packet *response = job->response;
        if (job->responses_left > 0) {
            double bits = 0.0;
            job->response = nas_response_next(response, job->sizes, &bits);
            if (job->service_type != GnaC_Service_Custom)
                job->service_time = nas_work_of(sv, job->service_type, bits > 0.0 ? bits : 0.0);
        } else {
            job->response = NULL;
            if (job->service_type == GnaC_Service_Custom && job->end_marker == 2) {
                gna_custom_nam_mgr_notify(&job->source_process, job->task_index, job->phase_index,
                                          GnaC_Cci_Request_Served_Code);
                prim_ici_install(session->request_ici);
            }
        }
        job->responses_left--;
        nas_response_send(sv, job, session, response);
    }
    if (job->response == NULL)
        nas_job_finish(sv, job, session, position);
    else
        nas_job_submit(sv, job, session);
}

NasT_Job *nas_job_create(GnaT_Clsvr_Mgr_Sv *sv, int service_type, int type_of_request) {
    auto *job = static_cast<NasT_Job *>(nas_pool_record_alloc(NasC_Pool_Job));
    if (job == NULL) nas_error("Unable to allocate GNA server job structure.");
    job->service_type = service_type;
    job->type_of_request = type_of_request;
    job->end_marker = GnaC_Default_End_Marker;
    prim_stat_write(sv->SERV_NUM_JOBS, 1.0);
    nas_num_jobs_per_app_write(sv, service_type, 1.0, type_of_request);
    return job;
}

void nas_job_destroy(GnaT_Clsvr_Mgr_Sv *sv, NasT_Job *job) {
    prim_stat_write(sv->SERV_NUM_JOBS, 0.0);
    nas_num_jobs_per_app_write(sv, job->service_type, 0.0, job->type_of_request);
    nas_job_release(job);
}

void nas_job_release(NasT_Job *job) {
    if (job->response != NULL) prim_pk_destroy(job->response);
    nas_sizes_free(job->sizes);
    prim_prg_mem_free(job);
}
