/*
 * rsvp.cpp: stand-in for the node's RSVP process.
 *
 * It registers "rsvp" in the process registry with "node objid",
 * "protocol" "rsvp" and "module id" (its module), as IP looks it up, and
 * records in the IP stand-ins' journal the remote interrupt with code 0
 * with which IP starts it; every other interrupt is ignored.
 *
 * Replaced by the node's RSVP process model (models/std/rsvp) when it is
 * built; this file then goes.
 */
#include "ip_stand_in.h"
#include "nmu_pr.h"

namespace {

struct RsvpT_Stand_In_Sv {
    int fsm_position;
    int started;
};

using Sv = RsvpT_Stand_In_Sv;
using Tv = SimT_Fsm_No_Temps;

void init_enter(Sv *, Tv *) {
    const Objid module = prim_id_self();
    NmuPrT_Process_Record *record = nmu_pr_process_register(prim_topo_parent(module), module, prim_pro_self(), "rsvp");
    nmu_pr_attr_set(record, "protocol", NmuPrC_String, "rsvp", "module id", NmuPrC_Objid, module, (const char *)NULL);
}

bool is_start(const Sv *, const Tv *) { return prim_intrpt_type() == PRIMC_INTRPT_REMOTE && prim_intrpt_code() == 0; }

void start(Sv *sv, Tv *) {
    sv->started++;
    ip_stand_in_event_write("rsvp", "start", 0);
}

enum { St_Init, St_Wait };
using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_wait[] = {{nullptr, nullptr, St_Wait}};
constexpr Tr wait_tr[] = {{is_start, start, St_Wait}, {nullptr, nullptr, St_Wait}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {{St_Init, "init", SimC_Fsm_Forced, init_enter, nullptr, to_wait},
                                             {St_Wait, "wait", SimC_Fsm_Unforced, nullptr, nullptr, wait_tr}};
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(Sv, started)};
constexpr SimT_Fsm_Model<Sv, Tv> model = {
    .states = states, .initial_state = St_Init, .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(rsvp, model)
