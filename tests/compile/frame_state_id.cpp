// frame_state_id.cpp: a state table whose second state's id is not its
// position. Built as it stands it must not compile: the export's check
// names the fault (State_Id_Not_Position) and the state. Built with
// PMSIM_FRAME_ID_AT_POSITION (the id corrected) it must, so the refusal is
// the check's and nothing else's.
#include "sim_fsm.h"

namespace {

struct IdSv {
    int fsm_position;
};
using IdTr = SimT_Fsm_Transition<IdSv, SimT_Fsm_No_Temps>;

enum { St_Start, St_Wait };
#ifdef PMSIM_FRAME_ID_AT_POSITION
constexpr int wait_id = St_Wait;
#else
constexpr int wait_id = St_Start;
#endif

constexpr IdTr start_tr[] = {{nullptr, nullptr, St_Wait}};
constexpr IdTr wait_tr[] = {{nullptr, nullptr, St_Wait}};
constexpr SimT_Fsm_State<IdSv, SimT_Fsm_No_Temps> states[] = {
    {St_Start, "start", SimC_Fsm_Forced, nullptr, nullptr, start_tr},
    {wait_id, "wait", SimC_Fsm_Unforced, nullptr, nullptr, wait_tr},
};
constexpr SimT_Fsm_Model<IdSv, SimT_Fsm_No_Temps> model = {.states = states, .initial_state = St_Start};

}  // namespace

SIM_FSM_MODEL_EXPORT(tm_frame_state_id, model)
