// tm_rsvp_client.cpp: the scripted application side of a node's RSVP,
// standing where the adaptation layer's RSVP interface would be.
//
// At the begin-simulation invocation it registers "protocol" "tpal" with
// "module id" its module (where the node's RSVP sends its upcalls). Each
// row of the compound attribute "script" is one downcall at its "time":
// "code" 1 Sender, 2 Reserve, 3 Reserve Release, 4 Path Release; the flow
// destination "dest address" (dotted), "dest port", "protocol"; the sender
// "sender address" ("" for the node's first interface address) and
// "sender port" (codes 1 and 4); "rate" and "size", the Flow of code 1 and
// the flowspec of code 2; "incoming rate" and "incoming size", code 1's
// "Incoming Traffic" (-1 for none); "style" (codes 2 and 3); "filter
// address" ("" for none) and "filter port", the descriptor's sender of
// codes 2 and 3 (code 3's descriptor has no Tspec). Every record is new
// and passes to RSVP with the "rsvp_req" ICI, on a remote interrupt
// scheduled at the current time to the module of the node's "rsvp" record.
//
// Each upcall is written to "RSVP Client.Upcalls" (its code) and, for a
// Path upcall, the Flow's rate to "RSVP Client.Path Upcall Bucket Rate"
// (both local, index -1), with a journal line of its fields:
//   "<node> upcall 1 session 10.0.3.2:5000/17 flow 50000/10000 sender
//    10.0.1.2:4000 objid 12 outgoing none"
// A Path upcall's copies are freed with its list; every upcall's ICI is
// destroyed.
#include <cstdio>
#include <string>

#include "ip_addr_v4.h"
#include "ip_rte_v4.h"
#include "nmu_pr.h"
#include "rsvp_appl_intf.h"
#include "sim_fsm.h"
#include "tm_hooks.h"
#include "tm_script_rows.h"

namespace {

struct TmT_Rsvp_Client_Sv {
    int fsm_position;
    int row_count;
    Stathandle upcalls_stathandle;
    Stathandle bucket_rate_stathandle;
};

using Sv = TmT_Rsvp_Client_Sv;
using Tv = SimT_Fsm_No_Temps;

Objid tm_script() { return tm_script_compound("script"); }

// One record of this node's registry with that "protocol", or NULL.
NmuPrT_Process_Record *tm_node_record(const char *protocol) {
    PrgT_List *records = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, records, "node objid", NmuPrC_Objid, prim_topo_parent(prim_id_self()),
                            "protocol", NmuPrC_String, protocol, (const char *)NULL);
    NmuPrT_Process_Record *record =
        prim_prg_list_size(records) == 1 ? (NmuPrT_Process_Record *)prim_prg_list_access(records, 0) : NULL;
    prim_prg_list_destroy(records);
    return record;
}

IpT_Address tm_first_intf_addr() {
    NmuPrT_Process_Record *ip = tm_node_record("ip");
    void *info = NULL;
    if (ip == NULL || !nmu_pr_attr_get(ip, "interface information", NmuPrC_Pointer, &info) || info == NULL)
        return IpC_Address_Invalid;
    PrgT_List *intfs = static_cast<IpT_Info *>(info)->interface_table;
    if (intfs == NULL || prim_prg_list_size(intfs) == 0) return IpC_Address_Invalid;
    return static_cast<IpT_Interface_Info *>(prim_prg_list_access(intfs, 0))->addr_range->address;
}

void init_enter(Sv *sv, Tv *) {
    const Objid self = prim_id_self();
    NmuPrT_Process_Record *rec =
        nmu_pr_process_register(prim_topo_parent(self), self, prim_pro_self(), "tm_rsvp_client");
    nmu_pr_attr_set(rec, "protocol", NmuPrC_String, "tpal", "module id", NmuPrC_Objid, self, (const char *)NULL);
    sv->row_count = prim_topo_child_count(tm_script(), PRIMC_OBJTYPE_COMPOUND_ROW);
    sv->upcalls_stathandle = prim_stat_reg("RSVP Client.Upcalls", -1, PRIMC_STAT_LOCAL);
    sv->bucket_rate_stathandle = prim_stat_reg("RSVP Client.Path Upcall Bucket Rate", -1, PRIMC_STAT_LOCAL);
    for (int k = 0; k < sv->row_count; k++)
        prim_intrpt_schedule_self(tm_row_attr(prim_topo_child(tm_script(), PRIMC_OBJTYPE_COMPOUND_ROW, k), "time", 0.0),
                                  k);
}

RsvpT_Tspec *tm_tspec(double rate, double size) {
    RsvpT_Tspec *t = rsvp_mem_tspec_alloc();
    t->bucket_rate = rate;
    t->bucket_size = size;
    return t;
}

// Row k's downcall.
void tm_downcall(int k) {
    const Objid row = prim_topo_child(tm_script(), PRIMC_OBJTYPE_COMPOUND_ROW, k);
    const int code = tm_row_attr(row, "code", 0);
    Ici *req = prim_ici_create(RsvpC_Req_Ici_Format);
    RsvpT_Session *session = rsvp_mem_session_alloc();
    session->dest_addr = tm_row_address(row, "dest address", IpC_Address_Invalid);
    session->dest_port = tm_row_attr(row, "dest port", -1);
    session->protocol_id = tm_row_attr(row, "protocol", 17);
    prim_ici_attr_set(req, RsvpC_Req_Session, (void *)session);
    if (code == RsvpC_Req_Sender_Code || code == RsvpC_Req_Path_Release_Code) {
        RsvpT_Sender *sender = rsvp_mem_sender_alloc();
        sender->src_addr = tm_row_address(row, "sender address", tm_first_intf_addr());
        sender->src_port = tm_row_attr(row, "sender port", -1);
        prim_ici_attr_set(req, RsvpC_Req_Sender, (void *)sender);
    }
    if (code == RsvpC_Req_Sender_Code) {
        prim_ici_attr_set(req, RsvpC_Req_Flow,
                          (void *)tm_tspec(tm_row_attr(row, "rate", 0.0), tm_row_attr(row, "size", 0.0)));
        const double in_rate = tm_row_attr(row, "incoming rate", -1.0);
        if (in_rate != -1.0)
            prim_ici_attr_set(req, RsvpC_Req_Incoming_Traffic,
                              (void *)tm_tspec(in_rate, tm_row_attr(row, "incoming size", -1.0)));
    }
    if (code == RsvpC_Req_Reserve_Code || code == RsvpC_Req_Reserve_Release_Code) {
        RsvpT_Sender filter = {tm_row_address(row, "filter address", IpC_Address_Invalid),
                               tm_row_attr(row, "filter port", -1)};
        const RsvpT_Tspec flowspec = {tm_row_attr(row, "rate", 0.0), tm_row_attr(row, "size", 0.0)};
        prim_ici_attr_set(req, RsvpC_Req_Style, tm_row_attr(row, "style", -1));
        prim_ici_attr_set(req, RsvpC_Req_Sender_Descr,
                          (void *)rsvp_sender_descr_create(filter.src_addr != IpC_Address_Invalid ? &filter : NULL,
                                                           code == RsvpC_Req_Reserve_Code ? &flowspec : NULL));
    }
    Objid rsvp_module = PRIMC_OBJID_INVALID;
    NmuPrT_Process_Record *rsvp = tm_node_record("rsvp");
    if (rsvp != NULL) nmu_pr_attr_get(rsvp, "module id", NmuPrC_Objid, &rsvp_module);
    Ici *previous = prim_ici_install(req);
    prim_intrpt_schedule_remote(prim_sim_time(), code, rsvp_module);
    prim_ici_install(previous);
}

std::string tm_dotted(IpT_Address a) { return ip_address_dotted(a); }

// Writes and journals the upcall, then disposes of it.
void tm_upcall(Sv *sv) {
    const int code = prim_intrpt_code();
    Ici *ind = prim_intrpt_ici();
    prim_stat_write(sv->upcalls_stathandle, (double)code);
    void *session = NULL, *flow = NULL, *senders = NULL, *outgoing = NULL;
    int objid = -1;
    prim_ici_attr_get(ind, TpalC_Rsvp_Ind_Session, &session);
    prim_ici_attr_get(ind, TpalC_Rsvp_Ind_Flow, &flow);
    prim_ici_attr_get(ind, TpalC_Rsvp_Ind_Sender_List, &senders);
    prim_ici_attr_get(ind, TpalC_Rsvp_Ind_Outgoing_Traffic, &outgoing);
    prim_ici_attr_get(ind, TpalC_Rsvp_Ind_Sender_Objid, &objid);
    char node[PRIMC_NAME_SIZE] = "";
    prim_ima_obj_attr_get(prim_topo_parent(prim_id_self()), "name", node);
    std::string line = std::string(node) + " upcall " + std::to_string(code);
    if (session != NULL) {
        const auto *s = static_cast<const RsvpT_Session *>(session);
        line += " session " + tm_dotted(s->dest_addr) + ":" + std::to_string(s->dest_port) + "/" +
                std::to_string(s->protocol_id);
    }
    char text[96];
    if (flow != NULL) {
        const auto *t = static_cast<const RsvpT_Tspec *>(flow);
        snprintf(text, sizeof text, " flow %g/%g", t->bucket_rate, t->bucket_size);
        line += text;
        if (code == RsvpC_Ind_Path_Upcall_Code) prim_stat_write(sv->bucket_rate_stathandle, t->bucket_rate);
    }
    for (int i = 0; senders != NULL && i < prim_prg_list_size(static_cast<PrgT_List *>(senders)); i++) {
        const auto *s = static_cast<const RsvpT_Sender *>(prim_prg_list_access(static_cast<PrgT_List *>(senders), i));
        line += " sender " + tm_dotted(s->src_addr) + ":" + std::to_string(s->src_port);
    }
    line += " objid " + std::to_string(objid);
    if (outgoing != NULL) {
        const auto *t = static_cast<const RsvpT_Tspec *>(outgoing);
        snprintf(text, sizeof text, " outgoing %g/%g", t->bucket_rate, t->bucket_size);
        line += text;
    } else {
        line += " outgoing none";
    }
    tm_journal().push_back(line);
    if (code == RsvpC_Ind_Path_Upcall_Code)
        rsvp_path_upcall_ici_dispose(ind);
    else
        prim_ici_destroy(ind);
}

void wait_exit(Sv *sv, Tv *) {
    if (prim_intrpt_type() == PRIMC_INTRPT_SELF) tm_downcall(prim_intrpt_code());
    if (prim_intrpt_type() == PRIMC_INTRPT_REMOTE && prim_intrpt_ici() != NULL) tm_upcall(sv);
}

using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_wait[] = {{nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {{0, "init", SimC_Fsm_Unforced, init_enter, wait_exit, to_wait},
                                             {1, "wait", SimC_Fsm_Unforced, nullptr, wait_exit, to_wait}};
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(Sv, row_count)};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states, .initial_state = 0, .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(tm_rsvp_client, model)
