/*
 * gna_clsvr_mgr_request.cpp: the client/server manager's request
 * processing (gna_clsvr_mgr.h): the reassembly of segmented requests, the
 * bare close, the serving of whole requests and the completion of their
 * CPU jobs.
 *
 * Stand-ins until the request processing is built (replaced by "Server
 * request processing and FTP end to end over a wired line: requests served
 * as CPU jobs, the close handshake, the FTP manager and client"):
 * nas_segment_insert destroys the segment and yields no request;
 * gna_clsrv_mgr_process_close and gna_clsrv_mgr_process_request destroy
 * the packet unserved; nas_job_complete destroys the "nmu_job_data" ICI
 * and frees its job id, sending nothing; nas_job_destroy ends the run, as
 * no server job exists before the request processing creates one.
 */
#include "gna_clsvr_mgr.h"

/* Stand-in: the segment is destroyed, no request is reassembled. */
int nas_segment_insert(GnaT_Clsvr_Mgr_Sv *, Packet *segment, Packet **request) {
    prim_pk_destroy(segment);
    *request = NULL;
    return 0;
}

/* Stand-in: no CLOSE CONFIRM is sent. */
void gna_clsrv_mgr_process_close(GnaT_Clsvr_Mgr_Sv *, Packet *pk, NasT_Session *) { prim_pk_destroy(pk); }

/* Stand-in: no CPU job is submitted, no response sent. */
void gna_clsrv_mgr_process_request(GnaT_Clsvr_Mgr_Sv *, Packet *pk, NasT_Session *) { prim_pk_destroy(pk); }

/* Stand-in: the completion is taken (ICI and job id released), nothing is
 * answered. */
void nas_job_complete(GnaT_Clsvr_Mgr_Sv *) {
    Ici *ici = prim_intrpt_ici();
    if (ici == NULL) return;
    NmuT_Resource_Job_Id *job_id = NULL;
    if (prim_ici_attr_exists(ici, NmuC_Resource_Job_Id)) prim_ici_attr_get(ici, NmuC_Resource_Job_Id, &job_id);
    prim_prg_mem_free(job_id);
    prim_ici_destroy(ici);
}

/* Stand-in: no server job is created yet, so none can be destroyed. */
void nas_job_destroy(GnaT_Clsvr_Mgr_Sv *, NasT_Job *) { gna_clsrv_mgr_error("server jobs not built yet", "", ""); }
