// tm_ticker.cpp: a small complete process model (the example of the
// model-writing guide, docs/writing-a-model.md).
//
// It sends "tm_tick" packets on output stream 0 at exponential gaps (mean:
// the module's "mean gap", seconds) until it has sent "limit" of them, and
// counts and destroys the ticks that arrive on any input stream.
//
// States: init (forced) -> idle (unforced); idle leaves for send on a self
// interrupt and for receive on a stream interrupt; both return to idle.
#include "sim_fsm.h"
#include "sim_library.h"

namespace {

struct TickerSv {
    int fsm_position;  // the frame's position word, always first
    Distribution *gap;
    Stathandle sent_stat;
    int limit;
    int sent;
    int received;
};

void ticker_formats(void) {
    static const PrimT_Pk_Field_Def fields[] = {{"seq", PRIMC_FD_TYPE_INTEGER, 32}};
    prim_pk_format_define("tm_tick", 64, fields, 1);
}
SIM_LIBRARY_REGISTRATION(ticker_formats);

void ticker_next(TickerSv *sv) {
    if (sv->sent < sv->limit) prim_intrpt_schedule_self(prim_sim_time() + prim_dist_outcome(sv->gap), 0);
}

void init_enter(TickerSv *sv, SimT_Fsm_No_Temps *) {
    double mean = 1.0;
    sv->limit = 10;
    prim_ima_obj_attr_get(prim_id_self(), "mean gap", &mean);  // a double, or an integer literal
    prim_ima_obj_attr_get(prim_id_self(), "limit", &sv->limit);
    sv->gap = prim_dist_load("exponential", mean, 0.0);
    sv->sent_stat = prim_stat_reg("Ticker.Ticks Sent", -1, PRIMC_STAT_LOCAL);
    ticker_next(sv);
}

bool is_self(const TickerSv *, const SimT_Fsm_No_Temps *) { return prim_intrpt_type() == PRIMC_INTRPT_SELF; }
bool is_strm(const TickerSv *, const SimT_Fsm_No_Temps *) { return prim_intrpt_type() == PRIMC_INTRPT_STRM; }

void send_enter(TickerSv *sv, SimT_Fsm_No_Temps *) {
    Packet *pk = prim_pk_create_fmt("tm_tick");
    prim_pk_nfd_set(pk, "seq", sv->sent);
    prim_pk_send(pk, 0);  // consumes pk
    prim_stat_write(sv->sent_stat, ++sv->sent);
    ticker_next(sv);
}

void receive_enter(TickerSv *sv, SimT_Fsm_No_Temps *) {
    Packet *pk = prim_pk_get(prim_intrpt_strm());  // now ours
    int seq = -1;
    if (prim_pk_nfd_access(pk, "seq", &seq) && seq >= 0) sv->received++;
    prim_pk_destroy(pk);
}

// Still alive when the run ends: free what the process owns.
void ticker_release(TickerSv *sv) { prim_dist_unload(sv->gap); }

// The states in the order of the table: a state's id is its position, so
// the transitions name their targets by it.
enum { St_Init, St_Idle, St_Send, St_Receive };
using Tr = SimT_Fsm_Transition<TickerSv, SimT_Fsm_No_Temps>;
constexpr Tr init_tr[] = {{nullptr, nullptr, St_Idle}};
constexpr Tr idle_tr[] = {{is_self, nullptr, St_Send}, {is_strm, nullptr, St_Receive}, {nullptr, nullptr, St_Idle}};
constexpr Tr back_tr[] = {{nullptr, nullptr, St_Idle}};
constexpr SimT_Fsm_State<TickerSv, SimT_Fsm_No_Temps> states[] = {
    {St_Init, "init", SimC_Fsm_Forced, init_enter, nullptr, init_tr},
    {St_Idle, "idle", SimC_Fsm_Unforced, nullptr, nullptr, idle_tr},
    {St_Send, "send", SimC_Fsm_Forced, send_enter, nullptr, back_tr},
    {St_Receive, "receive", SimC_Fsm_Forced, receive_enter, nullptr, back_tr},
};
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(TickerSv, sent), SIM_FSM_SVAR(TickerSv, received)};
constexpr SimT_Fsm_Model<TickerSv, SimT_Fsm_No_Temps> model = {.states = states,
                                                               .initial_state = St_Init,
                                                               .terminate = ticker_release,
                                                               .release = ticker_release,
                                                               .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(tm_ticker, model)
