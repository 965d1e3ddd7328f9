/*
 * gna_called_party_stand_ins.cpp: the stand-in for the passive video
 * called party that the client/server manager creates on a node of
 * workstation type 0, gna_video_called_mgr.
 *
 * Replaced by "Video conferencing: the video calling and called parties;
 * voice and video calls on the wireless LAN".
 *
 * It keeps, at its first invocation, the TPAL module id that the manager
 * hands it as argument memory (the address of its my_tpal_objid); a stream
 * interrupt's packet is taken and destroyed; nothing else happens. It
 * opens no session, so no caller reaches it yet.
 *
 * States: init (forced) -> idle (unforced); idle's exit destroys the packet
 * of a stream interrupt and returns to idle.
 */
#include "sim_fsm.h"

namespace {

struct GnaT_Called_Party_Stand_In_Sv {
    int fsm_position; /* the frame's position word, always first */
    Objid tpal_objid; /* the node's TPAL module */
};

using Sv = GnaT_Called_Party_Stand_In_Sv;
using Tv = SimT_Fsm_No_Temps;

void init_enter(Sv *sv, Tv *) {
    const Objid *tpal = static_cast<const Objid *>(prim_pro_argmem_access());
    sv->tpal_objid = tpal != NULL ? *tpal : PRIMC_OBJID_INVALID;
}

void idle_exit(Sv *, Tv *) {
    if (prim_intrpt_type() != PRIMC_INTRPT_STRM) return;
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    if (pk != NULL) prim_pk_destroy(pk);
}

enum { St_Init, St_Idle };
using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_idle_tr[] = {{nullptr, nullptr, St_Idle}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {St_Init, "init", SimC_Fsm_Forced, init_enter, nullptr, to_idle_tr},
    {St_Idle, "idle", SimC_Fsm_Unforced, nullptr, idle_exit, to_idle_tr},
};
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(Sv, tpal_objid)};
constexpr SimT_Fsm_Model<Sv, Tv> model = {
    .states = states, .initial_state = St_Init, .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(gna_video_called_mgr, model)
