/*
 * ip_rte_proto_stub.cpp: the stand-in routing-protocol process model
 * (ip_rte_proto_stub.h).
 *
 * The routing protocols are outside this system; this model offers IP what
 * it relies on of them and nothing more: a registry record with "protocol",
 * "module objid" and "routing information" (and "router id" as "ospf"),
 * its slot and ready bit in the node's route table once started, and a
 * receiver for route injections and table imports that keeps what arrives.
 *
 * States: init (forced) registers; wait (unforced) dispatches every later
 * interrupt: a remote interrupt with code 0 to start, code 10 with an ICI to
 * inject, code 1 with an ICI to import; anything else is ignored. What
 * the process received is kept until the process is destroyed or the run
 * ends (its release hook).
 *
 * Nothing in this library replaces it: the routing protocols are outside
 * this system.
 */
#include <cstdio>
#include <cstring>

#include "ip_rte_proto_stub.h"

#include "ip_cmn_rte_table.h"
#include "nmu_pr.h"
#include "sim_fsm.h"

namespace {

struct IpT_Rte_Proto_Stub_Sv {
    int fsm_position;
    char protocol_name[64];
    Objid own_module_objid;
    Objid own_node_objid;
    int src_proto;    /* IpC_Rte_* or the custom id */
    int protocol_bit; /* its bit of ready_protocols; 0 for a custom protocol */
    NmuPrT_Process_Record *own_process_record;
    IpT_Cmn_Rte_Table *route_table; /* NULL until started */
    int started;
    IpT_Rte_Proto_Routing_Info routing_info;
    IpT_Rte_Proto_Stub_Answer lookup_answer;
    IpT_Address ospf_router_id;
    PrgT_List *received_list; /* owns its IpT_Rte_Proto_Stub_Ici records, in arrival order */
};

using Sv = IpT_Rte_Proto_Stub_Sv;
using Tv = SimT_Fsm_No_Temps;

Pmohandle ip_rte_proto_stub_ici_pool = NULL;

/* The lookup procedure published as "routing information". */
int ip_rte_proto_stub_lookup(int network_index, void *context, IpT_Address dest, IpT_Address *next_hop_ptr) {
    IpT_Rte_Proto_Stub_Answer *answer = (IpT_Rte_Proto_Stub_Answer *)context;
    answer->calls++;
    answer->last_network_index = network_index;
    answer->last_dest = dest;
    *next_hop_ptr = answer->next_hop;
    return answer->result;
}

void ip_rte_proto_stub_identify(Sv *sv) {
    static const struct {
        const char *name;
        int src_proto;
        int bit;
    } known[] = {{"rip", IpC_Rte_Rip, IpC_Rte_Bit_Rip},
                 {"igrp", IpC_Rte_Igrp, IpC_Rte_Bit_Igrp},
                 {"ospf", IpC_Rte_Ospf, IpC_Rte_Bit_Ospf},
                 {"bgp", IpC_Rte_Bgp, IpC_Rte_Bit_Bgp},
                 {"eigrp", IpC_Rte_Eigrp, IpC_Rte_Bit_Eigrp}};
    for (const auto &k : known) {
        if (std::strcmp(sv->protocol_name, k.name) == 0) {
            sv->src_proto = k.src_proto;
            sv->protocol_bit = k.bit;
            return;
        }
    }
    sv->src_proto = Ip_Cmn_Rte_Table_Custom_Rte_Protocol_Register(sv->protocol_name);
    sv->protocol_bit = 0;
}

/* Frees what the block owns, the received records and their list: the
 * termination hook (process destroyed) and the release hook (run ended). */
void received_release(Sv *sv) {
    if (sv->received_list == NULL) return;
    prim_prg_list_free(sv->received_list);
    prim_prg_list_destroy(sv->received_list);
    sv->received_list = NULL;
}

void init_enter(Sv *sv, Tv *) {
    sv->own_module_objid = prim_id_self();
    sv->own_node_objid = prim_topo_parent(sv->own_module_objid);
    if (!prim_ima_obj_attr_exists(sv->own_module_objid, IpC_Rte_Proto_Stub_Protocol_Attr) ||
        !prim_ima_obj_attr_text_get(sv->own_module_objid, IpC_Rte_Proto_Stub_Protocol_Attr, sv->protocol_name,
                                    sizeof sv->protocol_name))
        std::snprintf(sv->protocol_name, sizeof sv->protocol_name, "rip");
    ip_rte_proto_stub_identify(sv);

    sv->route_table = NULL;
    sv->started = 0;
    sv->lookup_answer.next_hop = IpC_Address_Invalid;
    sv->lookup_answer.result = 0;
    sv->lookup_answer.calls = 0;
    sv->lookup_answer.last_network_index = -1;
    sv->lookup_answer.last_dest = IpC_Address_Invalid;
    sv->routing_info.context = &sv->lookup_answer;
    sv->routing_info.lookup_proc = ip_rte_proto_stub_lookup;
    sv->ospf_router_id = IpC_Address_Invalid;
    char router_id_text[PRIMC_TEXT_SIZE];
    if (prim_ima_obj_attr_exists(sv->own_module_objid, "router id") &&
        prim_ima_obj_attr_text_get(sv->own_module_objid, "router id", router_id_text, sizeof router_id_text))
        sv->ospf_router_id = ip_address_create(router_id_text);
    sv->received_list = prim_prg_list_create();

    sv->own_process_record =
        nmu_pr_process_register(sv->own_node_objid, sv->own_module_objid, prim_pro_self(), "ip_rte_proto_stub");
    nmu_pr_attr_set(sv->own_process_record, "protocol", NmuPrC_String, sv->protocol_name, "routing information",
                    NmuPrC_Pointer, (void *)&sv->routing_info, (const char *)NULL);
    if (sv->src_proto == IpC_Rte_Ospf)
        nmu_pr_attr_set(sv->own_process_record, "router id", NmuPrC_Pointer, (void *)&sv->ospf_router_id,
                        (const char *)NULL);
}

bool is_remote(int code) { return prim_intrpt_type() == PRIMC_INTRPT_REMOTE && prim_intrpt_code() == code; }
bool start_cond(const Sv *, const Tv *) { return is_remote(IpC_Rte_Proto_Start_Code); }
bool inject_cond(const Sv *, const Tv *) { return is_remote(IpC_Rte_Proto_Inject_Code) && prim_intrpt_ici() != NULL; }
bool import_cond(const Sv *, const Tv *) { return is_remote(IpC_Rte_Proto_Import_Code) && prim_intrpt_ici() != NULL; }

/* Start: reach the node's route table through its "ip" record, fill the
 * protocol's slot and set its ready bit. Without exactly one "ip" record
 * the protocol stays unstarted. */
void start_enter(Sv *sv, Tv *) {
    PrgT_List *found = prim_prg_list_create();
    IpT_Cmn_Rte_Table *table = NULL;
    if (nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, sv->own_node_objid, "protocol",
                                NmuPrC_String, "ip", (const char *)NULL) &&
        prim_prg_list_size(found) == 1)
        nmu_pr_attr_get((NmuPrT_Process_Record *)prim_prg_list_access(found, 0), "ip route table", NmuPrC_Pointer,
                        &table);
    prim_prg_list_destroy(found);
    if (table == NULL) return;
    sv->route_table = table;
    sv->started = 1;
    switch (sv->src_proto) {
    case IpC_Rte_Rip:
        table->rip_process_record = sv->own_process_record;
        break;
    case IpC_Rte_Ospf:
        table->ospf_process_record = sv->own_process_record;
        break;
    case IpC_Rte_Igrp:
        table->igrp_process_record = sv->own_process_record;
        break;
    case IpC_Rte_Eigrp:
        table->eigrp_process_record = sv->own_process_record;
        break;
    case IpC_Rte_Bgp:
        table->bgp_process_record = sv->own_process_record;
        break;
    default:
        break;
    }
    table->ready_protocols |= sv->protocol_bit;
}

IpT_Rte_Proto_Stub_Ici *received_new(Sv *sv, int code) {
    if (ip_rte_proto_stub_ici_pool == NULL)
        ip_rte_proto_stub_ici_pool = prim_prg_pmo_define("IpT_Rte_Proto_Stub_Ici", sizeof(IpT_Rte_Proto_Stub_Ici), 32);
    IpT_Rte_Proto_Stub_Ici *r = (IpT_Rte_Proto_Stub_Ici *)prim_prg_pmo_alloc(ip_rte_proto_stub_ici_pool);
    if (r == NULL)
        prim_sim_end("Error in the routing-protocol stand-in (ip_rte_proto_stub):",
                     "Could not allocate memory for a received ICI.", NULL, NULL);
    r->code = code;
    r->time = prim_sim_time();
    r->dest = IpC_Address_Invalid;
    r->mask = IpC_Address_Invalid;
    r->fwd_addr = IpC_Address_Invalid;
    r->start_marker = -1;
    r->end_marker = -1;
    prim_prg_list_insert(sv->received_list, r, PRGC_LISTPOS_TAIL);
    return r;
}

int ici_int(Ici *ici, const char *attr) {
    int value = 0;
    prim_ici_attr_get(ici, attr, &value);
    return value;
}

void inject_enter(Sv *sv, Tv *) {
    Ici *ici = prim_intrpt_ici();
    IpT_Rte_Proto_Stub_Ici *r = received_new(sv, IpC_Rte_Proto_Inject_Code);
    r->dest = (IpT_Address)ici_int(ici, "destination address");
    r->mask = (IpT_Address)ici_int(ici, "destination mask");
    r->cost = ici_int(ici, "cost");
    r->metric_type = ici_int(ici, "metric type");
    r->fwd_addr = (IpT_Address)ici_int(ici, "forwarding address");
}

void import_enter(Sv *sv, Tv *) {
    Ici *ici = prim_intrpt_ici();
    IpT_Rte_Proto_Stub_Ici *r = received_new(sv, IpC_Rte_Proto_Import_Code);
    r->start_marker = ici_int(ici, "Start Marker");
    r->end_marker = ici_int(ici, "End Marker");
}

void stub_diag(Sv *sv) {
    std::printf("Routing-protocol stand-in \"%s\" (protocol %d): %s, %d ICI(s) received\n", sv->protocol_name,
                sv->src_proto, sv->started ? "started" : "not started",
                sv->received_list ? prim_prg_list_size(sv->received_list) : 0);
}

enum { St_Init, St_Wait, St_Start, St_Inject, St_Import };

using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr init_tr[] = {{nullptr, nullptr, St_Wait}};
constexpr Tr wait_tr[] = {{start_cond, nullptr, St_Start},
                          {inject_cond, nullptr, St_Inject},
                          {import_cond, nullptr, St_Import},
                          {nullptr, nullptr, St_Wait}};
constexpr Tr back_tr[] = {{nullptr, nullptr, St_Wait}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {St_Init, "init", SimC_Fsm_Forced, init_enter, nullptr, init_tr},
    {St_Wait, "wait", SimC_Fsm_Unforced, nullptr, nullptr, wait_tr},
    {St_Start, "start", SimC_Fsm_Forced, start_enter, nullptr, back_tr},
    {St_Inject, "inject", SimC_Fsm_Forced, inject_enter, nullptr, back_tr},
    {St_Import, "import", SimC_Fsm_Forced, import_enter, nullptr, back_tr},
};
constexpr SimT_Fsm_Svar svars[] = {
    SIM_FSM_SVAR(Sv, protocol_name), SIM_FSM_SVAR(Sv, own_module_objid),   SIM_FSM_SVAR(Sv, src_proto),
    SIM_FSM_SVAR(Sv, protocol_bit),  SIM_FSM_SVAR(Sv, own_process_record), SIM_FSM_SVAR(Sv, route_table),
    SIM_FSM_SVAR(Sv, started),       SIM_FSM_SVAR(Sv, lookup_answer),      SIM_FSM_SVAR(Sv, ospf_router_id),
    SIM_FSM_SVAR(Sv, received_list),
};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = St_Init,
                                          .diag = stub_diag,
                                          .terminate = received_release,
                                          .release = received_release,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(ip_rte_proto_stub, model)
