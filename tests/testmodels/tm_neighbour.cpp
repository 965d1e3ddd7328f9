// tm_neighbour.cpp: a process model that finds its neighbour through the
// process registry (the model-writing guide's third example,
// docs/writing-a-model.md).
//
// Its module's schema gives it "protocol" and "peer protocol". It
// registers its process under its "protocol" when it starts; once every
// process of the node has registered (a self interrupt at the start time),
// it discovers in its own node the process of the "peer protocol", keeps
// that module's id and sends one "tm_tick" on the stream that leads to it.
// It counts and destroys the ticks that arrive.
//
// States: init (forced) -> wait (unforced) -> find (forced) -> idle
// (unforced); idle leaves for receive on a stream interrupt.
#include "nmu_pr.h"
#include "nmu_tan.h"
#include "sim_fsm.h"

namespace {

struct NeighbourSv {
    int fsm_position;  // the frame's position word, always first
    char peer_protocol[32];
    Objid peer;  // the peer's module, PRIMC_OBJID_INVALID until found
    int received;
};

void init_enter(NeighbourSv *sv, SimT_Fsm_No_Temps *) {
    const Objid module = prim_id_self();
    const Objid node = prim_topo_parent(module);
    char protocol[32] = "";
    prim_ima_obj_attr_get(module, "protocol", protocol);
    prim_ima_obj_attr_get(module, "peer protocol", sv->peer_protocol);
    sv->peer = PRIMC_OBJID_INVALID;
    // The record is the registry's; the process keeps no pointer to it.
    NmuPrT_Process_Record *record = nmu_pr_process_register(node, module, prim_pro_self(), "tm_neighbour");
    nmu_pr_attr_set(record, "protocol", NmuPrC_String, protocol, (const char *)NULL);
    prim_intrpt_schedule_self(prim_sim_time(), 0);  // after every module's first invocation
}

void find_enter(NeighbourSv *sv, SimT_Fsm_No_Temps *) {
    const Objid module = prim_id_self();
    PrgT_List *found = prim_prg_list_create();
    if (nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, prim_topo_parent(module),
                                "protocol", NmuPrC_String, sv->peer_protocol, (const char *)NULL)) {
        auto *peer = static_cast<NmuPrT_Process_Record *>(prim_prg_list_access(found, 0));
        nmu_pr_attr_get(peer, "module objid", NmuPrC_Objid, &sv->peer);
    }
    prim_prg_list_destroy(found);  // the records stay the registry's
    int in_strm = -1, out_strm = -1;
    if (sv->peer != PRIMC_OBJID_INVALID && nmu_tan_neighbor_streams_find(module, sv->peer, &in_strm, &out_strm) &&
        out_strm >= 0) {
        Packet *pk = prim_pk_create_fmt("tm_tick");
        prim_pk_nfd_set(pk, "seq", 0);
        prim_pk_send(pk, out_strm);  // consumes pk
    }
}

void receive_enter(NeighbourSv *sv, SimT_Fsm_No_Temps *) {
    prim_pk_destroy(prim_pk_get(prim_intrpt_strm()));
    sv->received++;
}

bool is_strm(const NeighbourSv *, const SimT_Fsm_No_Temps *) { return prim_intrpt_type() == PRIMC_INTRPT_STRM; }

using Tr = SimT_Fsm_Transition<NeighbourSv, SimT_Fsm_No_Temps>;
constexpr Tr init_tr[] = {{nullptr, nullptr, 1}};
constexpr Tr wait_tr[] = {{nullptr, nullptr, 2}};
constexpr Tr to_idle_tr[] = {{nullptr, nullptr, 3}};
constexpr Tr idle_tr[] = {{is_strm, nullptr, 4}, {nullptr, nullptr, 3}};
constexpr SimT_Fsm_State<NeighbourSv, SimT_Fsm_No_Temps> states[] = {
    {0, "init", SimC_Fsm_Forced, init_enter, nullptr, init_tr},  // registers
    {1, "wait", SimC_Fsm_Unforced, nullptr, nullptr, wait_tr},     // until every process has
    {2, "find", SimC_Fsm_Forced, find_enter, nullptr, to_idle_tr},
    {3, "idle", SimC_Fsm_Unforced, nullptr, nullptr, idle_tr},
    {4, "receive", SimC_Fsm_Forced, receive_enter, nullptr, to_idle_tr},
};
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(NeighbourSv, peer), SIM_FSM_SVAR(NeighbourSv, received)};
constexpr SimT_Fsm_Model<NeighbourSv, SimT_Fsm_No_Temps> model = {
    .states = states, .initial_state = 0, .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(tm_neighbour, model)
