// tm_tick_meter.cpp: a process model whose state block embeds a shared
// record (the model-writing guide's second example,
// docs/writing-a-model.md).
//
// It takes the "tm_tick" packets of tm_ticker on any input stream, keeps
// the tick counts (tm_tick_counts.h) and the largest gap between two ticks,
// and destroys the ticks.
//
// States: idle (unforced) leaves for receive (forced) on a stream
// interrupt, which returns to idle.
#include "sim_fsm.h"
#include "tm_tick_counts.h"

namespace {

// The meter's own variables, declared with their names.
#define METER_FIELDS(F)                            \
    F(int, next_seq) /* the "seq" expected next */ \
    F(double, largest_gap)

struct MeterSv {
    int fsm_position;  // the frame's position word, always first
    SIM_FSM_DECLARE_FIELDS(METER_FIELDS)
    TmT_Tick_Counts counts;  // named by the record's own table
};

void receive_enter(MeterSv *sv, SimT_Fsm_No_Temps *) {
    Packet *pk = prim_pk_get(prim_intrpt_strm());  // now ours
    int seq = -1;
    prim_pk_nfd_access(pk, "seq", &seq);
    TmT_Tick_Counts *counts = &sv->counts;
    const double now = prim_sim_time();
    if (counts->ticks > 0 && now - counts->last_tick_time > sv->largest_gap)
        sv->largest_gap = now - counts->last_tick_time;
    if (seq != sv->next_seq) counts->out_of_order++;
    sv->next_seq = seq + 1;
    counts->ticks++;
    counts->last_tick_time = now;
    prim_pk_destroy(pk);
}

bool is_strm(const MeterSv *, const SimT_Fsm_No_Temps *) { return prim_intrpt_type() == PRIMC_INTRPT_STRM; }

enum { St_Idle, St_Receive };
using Tr = SimT_Fsm_Transition<MeterSv, SimT_Fsm_No_Temps>;
constexpr Tr idle_tr[] = {{is_strm, nullptr, St_Receive}, {nullptr, nullptr, St_Idle}};
constexpr Tr back_tr[] = {{nullptr, nullptr, St_Idle}};
constexpr SimT_Fsm_State<MeterSv, SimT_Fsm_No_Temps> states[] = {
    {St_Idle, "idle", SimC_Fsm_Unforced, nullptr, nullptr, idle_tr},
    {St_Receive, "receive", SimC_Fsm_Forced, receive_enter, nullptr, back_tr},
};
// Two groups: the block's own variables (offset 0) and the embedded record's.
constexpr auto own_svars = SIM_FSM_FIELD_SVARS(MeterSv, METER_FIELDS);
constexpr SimT_Fsm_Svar_Group svar_groups[] = {
    {0, own_svars},
    SIM_FSM_SVARS_OF(MeterSv, counts, tm_tick_counts_svars),
};
constexpr SimT_Fsm_Model<MeterSv, SimT_Fsm_No_Temps> model = {
    .states = states, .initial_state = St_Idle, .svars = svar_groups};

}  // namespace

SIM_FSM_MODEL_EXPORT(tm_tick_meter, model)
