// tm_ip.cpp: stand-ins for the IP and IPX processes of a node, for the
// tests of the IP auto-addressing traversal.
//
// tm_ip registers the node's "ip" record in the process registry at its
// begin-simulation invocation ("protocol" "ip", and "gateway node"
// "gateway" when its module's "gateway" attribute is 1) and schedules a
// self interrupt at the current time; at that first self interrupt it
// builds the node's link interface table, which it exposes as the state
// variable "link_iface_table_ptr" for other nodes' traversals. The table is
// the process's: its release hook (or its termination) frees it.
//
// tm_ipx only registers the node's "ipx" record, the module a node walk
// never passes through.
//
// Runs that use them load the model library too (a second library of the
// run), so that the kernel resets its packages (the registry) before each
// run; the test-model library links it, and both share its one copy.
#include "ip_auto_addr_trav.h"
#include "nmu_pr.h"
#include "sim_fsm.h"

namespace {

// Registers the process of the current module under that protocol; returns
// the record (the registry's).
NmuPrT_Process_Record *tm_protocol_register(const char *process_name, const char *protocol) {
    const Objid module = prim_id_self();
    NmuPrT_Process_Record *record =
        nmu_pr_process_register(prim_topo_parent(module), module, prim_pro_self(), process_name);
    nmu_pr_attr_set(record, "protocol", NmuPrC_String, protocol, (const char *)NULL);
    return record;
}

struct TmT_Ip_Sv {
    int fsm_position;
    PrgT_List *link_iface_table_ptr;  // IpT_Link_Iface_Entry*, owned
};

void tm_ip_init_enter(TmT_Ip_Sv *, SimT_Fsm_No_Temps *) {
    NmuPrT_Process_Record *record = tm_protocol_register("tm_ip", "ip");
    int gateway = 0;  // a module without the attribute is a host
    prim_ima_obj_attr_get(prim_id_self(), "gateway", &gateway);
    if (gateway == 1) nmu_pr_attr_set(record, "gateway node", NmuPrC_String, "gateway", (const char *)NULL);
    prim_intrpt_schedule_self(prim_sim_time(), 0);
}

bool tm_ip_table_due(const TmT_Ip_Sv *sv, const SimT_Fsm_No_Temps *) {
    return prim_intrpt_type() == PRIMC_INTRPT_SELF && sv->link_iface_table_ptr == NULL;
}

void tm_ip_table_build(TmT_Ip_Sv *sv, SimT_Fsm_No_Temps *) {
    sv->link_iface_table_ptr = prim_prg_list_create();
    const Objid node = prim_topo_parent(prim_id_self());
    if (prim_id_to_type(node) == PRIMC_OBJTYPE_NODE) ip3_link_iface_table_build(node, sv->link_iface_table_ptr);
}

// Consumes the table with its entries.
void tm_ip_table_free(TmT_Ip_Sv *sv) {
    PrgT_List *table = sv->link_iface_table_ptr;
    if (table == NULL) return;
    while (prim_prg_list_size(table) > 0)
        ip3_link_iface_entry_destroy((IpT_Link_Iface_Entry *)prim_prg_list_remove(table, PRGC_LISTPOS_HEAD));
    prim_prg_list_destroy(table);
    sv->link_iface_table_ptr = NULL;
}

using IpTr = SimT_Fsm_Transition<TmT_Ip_Sv, SimT_Fsm_No_Temps>;
constexpr IpTr tm_ip_init_tr[] = {{nullptr, nullptr, 1}};
constexpr IpTr tm_ip_wait_tr[] = {{tm_ip_table_due, tm_ip_table_build, 1}, {nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<TmT_Ip_Sv, SimT_Fsm_No_Temps> tm_ip_states[] = {
    {0, "init", SimC_Fsm_Forced, tm_ip_init_enter, nullptr, tm_ip_init_tr},
    {1, "wait", SimC_Fsm_Unforced, nullptr, nullptr, tm_ip_wait_tr},
};
constexpr SimT_Fsm_Svar tm_ip_svars[] = {SIM_FSM_SVAR(TmT_Ip_Sv, link_iface_table_ptr)};
constexpr SimT_Fsm_Model<TmT_Ip_Sv, SimT_Fsm_No_Temps> tm_ip_model = {.states = tm_ip_states,
                                                                      .initial_state = 0,
                                                                      .terminate = tm_ip_table_free,
                                                                      .release = tm_ip_table_free,
                                                                      .svars = SIM_FSM_BLOCK_SVARS(tm_ip_svars)};

struct TmT_Ipx_Sv {
    int fsm_position;
};

using IpxTr = SimT_Fsm_Transition<TmT_Ipx_Sv, SimT_Fsm_No_Temps>;
constexpr IpxTr tm_ipx_init_tr[] = {{nullptr, nullptr, 1}};
constexpr IpxTr tm_ipx_idle_tr[] = {{nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<TmT_Ipx_Sv, SimT_Fsm_No_Temps> tm_ipx_states[] = {
    {0, "init", SimC_Fsm_Forced, [](TmT_Ipx_Sv *, SimT_Fsm_No_Temps *) { tm_protocol_register("tm_ipx", "ipx"); },
     nullptr, tm_ipx_init_tr},
    {1, "idle", SimC_Fsm_Unforced, nullptr, nullptr, tm_ipx_idle_tr},
};
constexpr SimT_Fsm_Model<TmT_Ipx_Sv, SimT_Fsm_No_Temps> tm_ipx_model = {.states = tm_ipx_states, .initial_state = 0};

}  // namespace

SIM_FSM_MODEL_EXPORT(tm_ip, tm_ip_model)
SIM_FSM_MODEL_EXPORT(tm_ipx, tm_ipx_model)
