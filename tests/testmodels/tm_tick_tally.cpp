// tm_tick_tally.cpp: a process model whose functions take its state block
// first, and one record-less function, the exception (the model-writing
// guide's fifth example, docs/writing-a-model.md).
//
// It takes the "tm_tick" packets of tm_ticker on any input stream, counts
// them and the ticks of an even "seq", and destroys them.
//
// States: idle (unforced) leaves for receive (forced) on a stream
// interrupt, which returns to idle.
#include "sim_fsm.h"

namespace {

struct TallySv {
    int fsm_position;  // the frame's position word, always first
    int taken;
    int even;
    double last_time;  // when the last tick came
};

// The rule: a function of the model takes its block first, const when it
// only reads it.
void tally_take(TallySv *sv, double now) {
    sv->taken++;
    sv->last_time = now;
}

bool tally_is_even(const TallySv *, int seq) { return seq % 2 == 0; }

// The exception: a record-less function reaches the block of the process
// being run. It is valid only inside that process's invocation, and hides
// which block it changes; a family written so (TCP's, through
// tcp_conn_sv() and tcp_sv()) keeps it, new code passes the block.
TallySv *tally_sv(void) { return static_cast<TallySv *>(SimI_Mod_State_Ptr); }

void tally_even_note(void) { tally_sv()->even++; }

void receive_enter(TallySv *sv, SimT_Fsm_No_Temps *) {
    Packet *pk = prim_pk_get(prim_intrpt_strm());  // now ours
    int seq = -1;
    prim_pk_nfd_access(pk, "seq", &seq);
    tally_take(sv, prim_sim_time());
    if (tally_is_even(sv, seq)) tally_even_note();
    prim_pk_destroy(pk);
}

bool is_strm(const TallySv *, const SimT_Fsm_No_Temps *) { return prim_intrpt_type() == PRIMC_INTRPT_STRM; }

using Tr = SimT_Fsm_Transition<TallySv, SimT_Fsm_No_Temps>;
constexpr Tr idle_tr[] = {{is_strm, nullptr, 1}, {nullptr, nullptr, 0}};
constexpr Tr back_tr[] = {{nullptr, nullptr, 0}};
constexpr SimT_Fsm_State<TallySv, SimT_Fsm_No_Temps> states[] = {
    {0, "idle", SimC_Fsm_Unforced, nullptr, nullptr, idle_tr},
    {1, "receive", SimC_Fsm_Forced, receive_enter, nullptr, back_tr},
};
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(TallySv, taken), SIM_FSM_SVAR(TallySv, even)};
constexpr SimT_Fsm_Model<TallySv, SimT_Fsm_No_Temps> model = {
    .states = states, .initial_state = 0, .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(tm_tick_tally, model)
