// tm_rsvp_tc_requester.cpp: plays RSVP's traffic control towards its
// node's IP, without streams.
//
// Each row of the compound attribute "requests" ("time", "type" 1 to 5,
// "interface" (list position), "dest address" (dotted), "dest port",
// "protocol", "rate" (bytes/s), "size" (bytes), "handle of" (the row whose
// Add Flowspec handle this request gives; -1 none), "source address"
// (dotted), "source port") is one request at its time. The request and its
// records come from the RSVP allocators; it rides in a new
// "ip_rte_req_v4" ICI with "type" 1, installed for a forced remote
// interrupt whose code is the request type, to the IP module of the node
// (the "ip" record's "module objid"). When the interrupt returns the
// request's result is written to "RSVP TC Requester.Result" and, for Add
// Flowspec, its handle (0 for a refused one) to "RSVP TC Requester.Handle"
// (index -1, local); then the request, its records and the ICI are freed.
// A row that leaves out a field reads its default: rate, size 0.0, ports
// and "handle of" -1, protocol 17, addresses 0.0.0.0.
#include <string>

#include "ip_addr_v4.h"
#include "nmu_pr.h"
#include "rsvp_mem_support.h"
#include "sim_fsm.h"
#include "tm_script_rows.h"

namespace {

struct TmT_Rsvp_Tc_Requester_Sv {
    int fsm_position;
    int row_count;
    int *handles; /* Add Flowspec handle of each row, 0 none (owned) */
    Stathandle result_stathandle;
    Stathandle handle_stathandle;
};

using Sv = TmT_Rsvp_Tc_Requester_Sv;
using Tv = SimT_Fsm_No_Temps;

Objid tm_requests() { return tm_script_compound("requests"); }

// The IP module of this node, from its "ip" record.
Objid tm_ip_module() {
    PrgT_List *records = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, records, "node objid", NmuPrC_Objid, prim_topo_parent(prim_id_self()),
                            "protocol", NmuPrC_String, "ip", (const char *)NULL);
    Objid module = PRIMC_OBJID_INVALID;
    if (prim_prg_list_size(records) == 1)
        nmu_pr_attr_get((NmuPrT_Process_Record *)prim_prg_list_access(records, 0), "module objid", NmuPrC_Objid,
                        &module);
    prim_prg_list_destroy(records);
    if (module == PRIMC_OBJID_INVALID)
        prim_sim_end("tm_rsvp_tc_requester: the node has no \"ip\" record with a \"module objid\".", NULL, NULL, NULL);
    return module;
}

void init_enter(Sv *sv, Tv *) {
    sv->row_count = prim_topo_child_count(tm_requests(), PRIMC_OBJTYPE_COMPOUND_ROW);
    sv->handles = (int *)prim_prg_mem_alloc(sizeof(int) * (size_t)(sv->row_count > 0 ? sv->row_count : 1));
    sv->result_stathandle = prim_stat_reg("RSVP TC Requester.Result", -1, PRIMC_STAT_LOCAL);
    sv->handle_stathandle = prim_stat_reg("RSVP TC Requester.Handle", -1, PRIMC_STAT_LOCAL);
    for (int k = 0; k < sv->row_count; k++)
        prim_intrpt_schedule_self(
            tm_row_attr(prim_topo_child(tm_requests(), PRIMC_OBJTYPE_COMPOUND_ROW, k), "time", 0.0), k);
}

// Row k's request, forced to IP; the answer is in it when the call returns.
void tm_request(Sv *sv, int k) {
    const Objid row = prim_topo_child(tm_requests(), PRIMC_OBJTYPE_COMPOUND_ROW, k);
    RsvpT_Tc_Request *req = rsvp_mem_tc_ici_alloc();
    req->request_type = tm_row_attr(row, "type", 0);
    req->result = 0;
    req->intf_index = tm_row_attr(row, "interface", 0);
    req->session = rsvp_mem_session_alloc();
    req->session->dest_addr = tm_row_address(row, "dest address", 0u);
    req->session->dest_port = tm_row_attr(row, "dest port", -1);
    req->session->protocol_id = tm_row_attr(row, "protocol", 17);
    req->tspec = rsvp_mem_tspec_alloc();
    req->tspec->bucket_rate = tm_row_attr(row, "rate", 0.0);
    req->tspec->bucket_size = tm_row_attr(row, "size", 0.0);
    const int of = tm_row_attr(row, "handle of", -1);
    req->handle = of >= 0 && of < sv->row_count ? sv->handles[of] : 0;
    req->filter = rsvp_mem_sender_alloc();
    req->filter->src_addr = tm_row_address(row, "source address", 0u);
    req->filter->src_port = tm_row_attr(row, "source port", -1);

    Ici *ici = prim_ici_create("ip_rte_req_v4");
    prim_ici_attr_set(ici, "type", 1);
    prim_ici_attr_set(ici, "RSVP Traffic Control Request", req);
    Ici *previous = prim_ici_install(ici);
    prim_intrpt_force_remote(req->request_type, tm_ip_module());
    prim_ici_install(previous);

    prim_stat_write(sv->result_stathandle, (double)req->result);
    if (req->request_type == RsvpC_Tc_Add_Flowspec) {
        sv->handles[k] = req->handle;
        prim_stat_write(sv->handle_stathandle, (double)req->handle);
    }
    prim_ici_destroy(ici);
    rsvp_mem_session_dealloc(req->session);
    rsvp_mem_tspec_dealloc(req->tspec);
    rsvp_mem_sender_dealloc(req->filter);
    rsvp_mem_tc_ici_dealloc(req);
}

void wait_exit(Sv *sv, Tv *) {
    if (prim_intrpt_type() == PRIMC_INTRPT_SELF) tm_request(sv, prim_intrpt_code());
}

void tm_requester_release(Sv *sv) {
    if (sv->handles != NULL) prim_prg_mem_free(sv->handles);
    sv->handles = NULL;
}

using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_wait[] = {{nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {{0, "init", SimC_Fsm_Unforced, init_enter, wait_exit, to_wait},
                                             {1, "wait", SimC_Fsm_Unforced, nullptr, wait_exit, to_wait}};
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(Sv, row_count)};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = 0,
                                          .terminate = tm_requester_release,
                                          .release = tm_requester_release,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(tm_rsvp_tc_requester, model)
