// tm_frame.cpp: small models that exercise the process-model frame.
#include <string>

#include "sim_fsm.h"
#include "tm_frame_records.h"
#include "tm_hooks.h"

namespace {

void note(const std::string &s) { tm_journal().push_back(s); }

// tm_forced_init: Init (forced) -> EndInit (unforced, no transitions).
struct FiSv {
    int fsm_position;
    int init_runs;
};
using FiTr = SimT_Fsm_Transition<FiSv, SimT_Fsm_No_Temps>;
void fi_init_enter(FiSv *sv, SimT_Fsm_No_Temps *) { sv->init_runs++, note("Init enter"); }
void fi_init_exit(FiSv *, SimT_Fsm_No_Temps *) { note("Init exit"); }
void fi_end_enter(FiSv *, SimT_Fsm_No_Temps *) { note("EndInit enter"); }
constexpr FiTr fi_init_tr[] = {{nullptr, [](FiSv *, SimT_Fsm_No_Temps *) { note("Init -> EndInit"); }, 1}};
constexpr SimT_Fsm_State<FiSv, SimT_Fsm_No_Temps> fi_states[] = {
    {0, "Init", SimC_Fsm_Forced, fi_init_enter, fi_init_exit, fi_init_tr},
    {1, "EndInit", SimC_Fsm_Unforced, fi_end_enter, nullptr, {}},
};
constexpr SimT_Fsm_Svar fi_svars[] = {SIM_FSM_SVAR(FiSv, fsm_position), SIM_FSM_SVAR(FiSv, init_runs)};
constexpr SimT_Fsm_Model<FiSv, SimT_Fsm_No_Temps> fi_model = {
    .states = fi_states, .initial_state = 0, .svars = SIM_FSM_BLOCK_SVARS(fi_svars)};

// tm_cycle: start (unforced, initial state 1 so the initial position is 2)
// -> idle (unforced); idle leaves for arrival on a self interrupt, then
// svc_start, then back to idle; anything else stays in idle. idle's enter
// notes the livelock counter.
struct CySv {
    int fsm_position;
    int counter_at_idle;
    int idle_entries;
};
using CyTr = SimT_Fsm_Transition<CySv, SimT_Fsm_No_Temps>;
void cy_idle_enter(CySv *sv, SimT_Fsm_No_Temps *) {
    sv->counter_at_idle = SimI_Fsm_Transit_Counter;
    note("idle counter " + std::to_string(SimI_Fsm_Transit_Counter));
    if (sv->idle_entries++ == 0) prim_intrpt_schedule_self(prim_sim_time() + 1.0, 0);
}
bool cy_is_self(const CySv *, const SimT_Fsm_No_Temps *) { return prim_intrpt_type() == PRIMC_INTRPT_SELF; }
constexpr CyTr cy_unused_tr[] = {{nullptr, nullptr, 0}};
constexpr CyTr cy_start_tr[] = {{nullptr, nullptr, 2}};
constexpr CyTr cy_idle_tr[] = {{cy_is_self, nullptr, 3}, {nullptr, nullptr, 2}};
constexpr CyTr cy_arrival_tr[] = {{nullptr, nullptr, 4}};
constexpr CyTr cy_svc_tr[] = {{nullptr, nullptr, 2}};
constexpr SimT_Fsm_State<CySv, SimT_Fsm_No_Temps> cy_states[] = {
    {0, "unused", SimC_Fsm_Unforced, nullptr, nullptr, cy_unused_tr},
    {1, "start", SimC_Fsm_Unforced,
     [](CySv *, SimT_Fsm_No_Temps *) {
         note("start enter");
         prim_intrpt_schedule_self(prim_sim_time() + 1.0, 0);
     },
     nullptr, cy_start_tr},
    {2, "idle", SimC_Fsm_Unforced, cy_idle_enter, nullptr, cy_idle_tr},
    {3, "arrival", SimC_Fsm_Forced, nullptr, nullptr, cy_arrival_tr},
    {4, "svc_start", SimC_Fsm_Forced, nullptr, nullptr, cy_svc_tr},
};
constexpr SimT_Fsm_Svar cy_svars[] = {SIM_FSM_SVAR(CySv, fsm_position)};
constexpr SimT_Fsm_Model<CySv, SimT_Fsm_No_Temps> cy_model = {
    .states = cy_states, .initial_state = 1, .svars = SIM_FSM_BLOCK_SVARS(cy_svars)};

// tm_livelock: two forced states that loop for ever.
struct LlSv {
    int fsm_position;
};
using LlTr = SimT_Fsm_Transition<LlSv, SimT_Fsm_No_Temps>;
constexpr LlTr ll_a_tr[] = {{nullptr, nullptr, 1}};
constexpr LlTr ll_b_tr[] = {{nullptr, nullptr, 0}};
constexpr SimT_Fsm_State<LlSv, SimT_Fsm_No_Temps> ll_states[] = {
    {0, "a", SimC_Fsm_Forced, nullptr, nullptr, ll_a_tr},
    {1, "b", SimC_Fsm_Forced, nullptr, nullptr, ll_b_tr},
};
constexpr SimT_Fsm_Model<LlSv, SimT_Fsm_No_Temps> ll_model = {.states = ll_states, .initial_state = 0};

// tm_temps: temporaries keep their values across the states of one
// invocation and start again at their declared values in the next.
struct TpSv {
    int fsm_position;
};
struct TpTv {
    int x = 7;
};
using TpTr = SimT_Fsm_Transition<TpSv, TpTv>;
constexpr TpTr tp_s0_tr[] = {{nullptr, nullptr, 1}};
constexpr TpTr tp_s1_tr[] = {{nullptr, nullptr, 0}};
constexpr SimT_Fsm_State<TpSv, TpTv> tp_states[] = {
    {0, "s0", SimC_Fsm_Unforced, [](TpSv *, TpTv *tv) { note("s0 enter x=" + std::to_string(tv->x)); },
     [](TpSv *, TpTv *tv) {
         note("s0 exit x=" + std::to_string(tv->x));
         tv->x = 42;
     },
     tp_s0_tr},
    {1, "s1", SimC_Fsm_Forced, [](TpSv *, TpTv *tv) { note("s1 enter x=" + std::to_string(tv->x)); }, nullptr,
     tp_s1_tr},
};
constexpr SimT_Fsm_Svar tp_svars[] = {SIM_FSM_SVAR(TpSv, fsm_position)};
constexpr SimT_Fsm_Model<TpSv, TpTv> tp_model = {
    .states = tp_states, .initial_state = 0, .svars = SIM_FSM_BLOCK_SVARS(tp_svars)};

// tm_two_true: its wait state has two conditions that hold on a self
// interrupt, and one (code 5) that never does.
struct TtSv {
    int fsm_position;
};
using TtTr = SimT_Fsm_Transition<TtSv, SimT_Fsm_No_Temps>;
bool tt_self(const TtSv *, const SimT_Fsm_No_Temps *) { return prim_intrpt_type() == PRIMC_INTRPT_SELF; }
bool tt_code5(const TtSv *, const SimT_Fsm_No_Temps *) { return prim_intrpt_code() == 5; }
constexpr TtTr tt_wait_tr[] = {{tt_self, nullptr, 0}, {tt_self, nullptr, 0}, {tt_code5, nullptr, 0}};
constexpr SimT_Fsm_State<TtSv, SimT_Fsm_No_Temps> tt_states[] = {
    {0, "wait", SimC_Fsm_Unforced,
     [](TtSv *, SimT_Fsm_No_Temps *) { prim_intrpt_schedule_self(prim_sim_time() + 1.0, 0); }, nullptr, tt_wait_tr},
};
constexpr SimT_Fsm_Model<TtSv, SimT_Fsm_No_Temps> tt_model = {.states = tt_states, .initial_state = 0};

// tm_bad_table: its wait state leads to a state it does not have; exported
// without the compile-time check, so the run meets the check at _init.
struct BtSv {
    int fsm_position;
};
using BtTr = SimT_Fsm_Transition<BtSv, SimT_Fsm_No_Temps>;
bool bt_self(const BtSv *, const SimT_Fsm_No_Temps *) { return prim_intrpt_type() == PRIMC_INTRPT_SELF; }
constexpr BtTr bt_start_tr[] = {{nullptr, nullptr, 1}};
constexpr BtTr bt_wait_tr[] = {{bt_self, nullptr, 0}, {nullptr, nullptr, 2}};
constexpr SimT_Fsm_State<BtSv, SimT_Fsm_No_Temps> bt_states[] = {
    {0, "start", SimC_Fsm_Forced, [](BtSv *, SimT_Fsm_No_Temps *) { note("start enter"); }, nullptr, bt_start_tr},
    {1, "wait", SimC_Fsm_Unforced, nullptr, nullptr, bt_wait_tr},
};
constexpr SimT_Fsm_Model<BtSv, SimT_Fsm_No_Temps> bt_model = {.states = bt_states, .initial_state = 0};

// tm_bad_id: its wait state's id is not its position; exported without the
// compile-time check, so the run meets the check at _init.
constexpr BtTr bi_wait_tr[] = {{bt_self, nullptr, 0}, {nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<BtSv, SimT_Fsm_No_Temps> bi_states[] = {
    {0, "start", SimC_Fsm_Forced, [](BtSv *, SimT_Fsm_No_Temps *) { note("start enter"); }, nullptr, bt_start_tr},
    {2, "wait", SimC_Fsm_Unforced, nullptr, nullptr, bi_wait_tr},
};
constexpr SimT_Fsm_Model<BtSv, SimT_Fsm_No_Temps> bi_model = {.states = bi_states, .initial_state = 0};

// tm_self_destroy: wait (unforced) reads an int mode from the argument
// memory in its exit: 1 destroys the process there (no transition then
// holds), 2 goes to doomed (forced), whose enter destroys it, 3 goes to
// after (forced) and back. terminate notes itself.
struct SdSv {
    int fsm_position;
    int mode;
};
using SdTr = SimT_Fsm_Transition<SdSv, SimT_Fsm_No_Temps>;
void sd_wait_exit(SdSv *sv, SimT_Fsm_No_Temps *) {
    const int *mode = static_cast<const int *>(prim_pro_argmem_access());
    sv->mode = mode ? *mode : 0;
    note("wait exit");
    if (sv->mode == 1) prim_pro_destroy(prim_pro_self());
}
bool sd_mode2(const SdSv *sv, const SimT_Fsm_No_Temps *) { return sv->mode == 2; }
bool sd_mode3(const SdSv *sv, const SimT_Fsm_No_Temps *) { return sv->mode == 3; }
constexpr SdTr sd_wait_tr[] = {{sd_mode2, nullptr, 2}, {sd_mode3, nullptr, 1}};
constexpr SdTr sd_back_tr[] = {{nullptr, nullptr, 0}};
constexpr SimT_Fsm_State<SdSv, SimT_Fsm_No_Temps> sd_states[] = {
    {0, "wait", SimC_Fsm_Unforced, nullptr, sd_wait_exit, sd_wait_tr},
    {1, "after", SimC_Fsm_Forced, [](SdSv *, SimT_Fsm_No_Temps *) { note("after enter"); }, nullptr, sd_back_tr},
    {2, "doomed", SimC_Fsm_Forced,
     [](SdSv *, SimT_Fsm_No_Temps *) {
         note("doomed enter");
         prim_pro_destroy(prim_pro_self());
     },
     [](SdSv *, SimT_Fsm_No_Temps *) { note("doomed exit"); }, sd_back_tr},
};
constexpr SimT_Fsm_Model<SdSv, SimT_Fsm_No_Temps> sd_model = {
    .states = sd_states, .initial_state = 0, .terminate = [](SdSv *) { note("terminate"); }};

// tm_two_records: one unforced state; its named variables are its own
// "sessions" and those of the two records it embeds.
using GrTr = SimT_Fsm_Transition<TmT_Two_Records_Sv, SimT_Fsm_No_Temps>;
constexpr GrTr gr_wait_tr[] = {{nullptr, nullptr, 0}};
constexpr SimT_Fsm_State<TmT_Two_Records_Sv, SimT_Fsm_No_Temps> gr_states[] = {
    {0, "wait", SimC_Fsm_Unforced, nullptr, nullptr, gr_wait_tr}};
constexpr SimT_Fsm_Svar gr_own_svars[] = {SIM_FSM_SVAR(TmT_Two_Records_Sv, sessions)};
constexpr SimT_Fsm_Svar_Group gr_svar_groups[] = {
    {0, gr_own_svars},
    SIM_FSM_SVARS_OF(TmT_Two_Records_Sv, counts, tm_link_counts_svars),
    SIM_FSM_SVARS_OF(TmT_Two_Records_Sv, peer, tm_peer_svars),
};
constexpr SimT_Fsm_Model<TmT_Two_Records_Sv, SimT_Fsm_No_Temps> gr_model = {
    .states = gr_states, .initial_state = 0, .svars = gr_svar_groups};

// tm_svar_twice: the same, but its own "frames_out" repeats a name of the
// record it embeds; its first _init ends the run.
using StTr = SimT_Fsm_Transition<TmT_Svar_Twice_Sv, SimT_Fsm_No_Temps>;
constexpr StTr st_wait_tr[] = {{nullptr, nullptr, 0}};
constexpr SimT_Fsm_State<TmT_Svar_Twice_Sv, SimT_Fsm_No_Temps> st_states[] = {
    {0, "wait", SimC_Fsm_Unforced, [](TmT_Svar_Twice_Sv *, SimT_Fsm_No_Temps *) { note("wait enter"); }, nullptr,
     st_wait_tr}};
constexpr SimT_Fsm_Svar st_own_svars[] = {SIM_FSM_SVAR(TmT_Svar_Twice_Sv, frames_out)};
constexpr SimT_Fsm_Svar_Group st_svar_groups[] = {
    {0, st_own_svars},
    SIM_FSM_SVARS_OF(TmT_Svar_Twice_Sv, counts, tm_link_counts_svars),
};
constexpr SimT_Fsm_Model<TmT_Svar_Twice_Sv, SimT_Fsm_No_Temps> st_model = {
    .states = st_states, .initial_state = 0, .svars = st_svar_groups};

}  // namespace

SIM_FSM_MODEL_EXPORT(tm_forced_init, fi_model)
SIM_FSM_MODEL_EXPORT(tm_cycle, cy_model)
SIM_FSM_MODEL_EXPORT(tm_livelock, ll_model)
SIM_FSM_MODEL_EXPORT(tm_temps, tp_model)
SIM_FSM_MODEL_EXPORT(tm_two_true, tt_model)
SIM_FSM_MODEL_EXPORT(tm_self_destroy, sd_model)
SIM_FSM_MODEL_EXPORT_UNCHECKED(tm_bad_table, bt_model)
SIM_FSM_MODEL_EXPORT_UNCHECKED(tm_bad_id, bi_model)
SIM_FSM_MODEL_EXPORT(tm_two_records, gr_model)
SIM_FSM_MODEL_EXPORT(tm_svar_twice, st_model)

// A link delay procedure named by a link's "propdel model".
extern "C" PRIM_EXPORT double tm_link_delay(Objid) { return 0.5; }

// A model with a missing entry point (no _svar), for the loader's error.
extern "C" PRIM_EXPORT void tm_incomplete(void) {}
extern "C" PRIM_EXPORT int tm_incomplete_init(void **) { return 0; }
extern "C" PRIM_EXPORT void tm_incomplete_diag(void) {}
extern "C" PRIM_EXPORT void tm_incomplete_terminate(void) {}

// A complete model written without the frame and without the optional
// release entry point.
extern "C" PRIM_EXPORT void tm_plain(void) {}
extern "C" PRIM_EXPORT int tm_plain_init(void **block_out) {
    *block_out = prim_prg_mem_alloc(sizeof(int));
    return -1;
}
extern "C" PRIM_EXPORT void tm_plain_diag(void) {}
extern "C" PRIM_EXPORT void tm_plain_terminate(void) { prim_prg_mem_free(SimI_Mod_State_Ptr); }
extern "C" PRIM_EXPORT void tm_plain_svar(void *, const char *, void **addr_out) { *addr_out = NULL; }
