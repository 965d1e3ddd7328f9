// tm_lan_mac.cpp: tm_lan_mac, the registration of a LAN model outside the
// library. Its begin-simulation invocation registers the process with
// "node_type" "lan_mac" and "wkstn count" its module's double attribute
// "wkstn count" (default 1.0); the registry's own "node objid" is its node.
// Nothing else happens.
#include "nmu_pr.h"
#include "sim_fsm.h"

namespace {

struct TmT_Lan_Mac_Sv {
    int fsm_position;
};

void init_enter(TmT_Lan_Mac_Sv *, SimT_Fsm_No_Temps *) {
    const Objid self = prim_id_self();
    double count = 1.0;
    prim_ima_obj_attr_get(self, "wkstn count", &count);
    NmuPrT_Process_Record *rec = nmu_pr_process_register(prim_topo_parent(self), self, prim_pro_self(), "tm_lan_mac");
    nmu_pr_attr_set(rec, "node_type", NmuPrC_String, "lan_mac", "wkstn count", NmuPrC_Double, count,
                    (const char *)NULL);
}

using Tr = SimT_Fsm_Transition<TmT_Lan_Mac_Sv, SimT_Fsm_No_Temps>;
constexpr Tr to_idle_tr[] = {{nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<TmT_Lan_Mac_Sv, SimT_Fsm_No_Temps> states[] = {
    {0, "init", SimC_Fsm_Forced, init_enter, nullptr, to_idle_tr},
    {1, "idle", SimC_Fsm_Unforced, nullptr, nullptr, to_idle_tr},
};
constexpr SimT_Fsm_Model<TmT_Lan_Mac_Sv, SimT_Fsm_No_Temps> model = {.states = states, .initial_state = 0};

}  // namespace

SIM_FSM_MODEL_EXPORT(tm_lan_mac, model)
