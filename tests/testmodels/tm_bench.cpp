// tm_bench.cpp: models for the kernel benchmarks.
//
// tm_hold: the hold model. At the start it schedules "N" self interrupts at
// exponential times (mean 1); each one schedules its successor at now plus
// a new draw, so the event list keeps N events.
// tm_pingpong: on a stream interrupt it sends the packet back on output
// stream 0 until it has made "limit" hops; the module whose "start"
// attribute is 1 sends the first packet. With "record" set it writes the
// hop rate and each packet's transit time.
#include "sim_fsm.h"
#include "sim_library.h"

namespace {

struct HoSv {
    int fsm_position;
    Distribution *dist;
};
using HoTr = SimT_Fsm_Transition<HoSv, SimT_Fsm_No_Temps>;
void ho_init_enter(HoSv *sv, SimT_Fsm_No_Temps *) {
    int n = 1;
    prim_ima_obj_attr_get(prim_id_self(), "N", &n);
    sv->dist = prim_dist_load("exponential", 1.0, 0.0);
    for (int i = 0; i < n; i++) prim_intrpt_schedule_self(prim_dist_outcome(sv->dist), 0);
}
void ho_wait_exit(HoSv *sv, SimT_Fsm_No_Temps *) {
    prim_intrpt_schedule_self(prim_sim_time() + prim_dist_outcome(sv->dist), 0);
}
/* The block owns its distribution: it goes with a destroyed process and
 * with one alive at the end of the run. */
void ho_free(HoSv *sv) { prim_dist_unload(sv->dist); }
constexpr HoTr ho_tr[] = {{nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<HoSv, SimT_Fsm_No_Temps> ho_states[] = {
    {0, "init", SimC_Fsm_Forced, ho_init_enter, nullptr, ho_tr},
    {1, "wait", SimC_Fsm_Unforced, nullptr, ho_wait_exit, ho_tr},
};
constexpr SimT_Fsm_Model<HoSv, SimT_Fsm_No_Temps> ho_model = {
    .states = ho_states, .initial_state = 0, .terminate = ho_free, .release = ho_free};

struct PpSv {
    int fsm_position;
    int limit;
    int record;
    Stathandle hops, transit;
};
using PpTr = SimT_Fsm_Transition<PpSv, SimT_Fsm_No_Temps>;
void pp_init_enter(PpSv *sv, SimT_Fsm_No_Temps *) {
    sv->limit = 1000;
    prim_ima_obj_attr_get(prim_id_self(), "limit", &sv->limit);
    prim_ima_obj_attr_get(prim_id_self(), "record", &sv->record);
    if (sv->record) {
        sv->hops = prim_stat_reg("Ping Pong.Hops (hops/sec)", -1, PRIMC_STAT_LOCAL);
        sv->transit = prim_stat_reg("Ping Pong.Transit Time (sec)", -1, PRIMC_STAT_LOCAL);
    }
    int start = 0;
    prim_ima_obj_attr_get(prim_id_self(), "start", &start);
    if (start) prim_pk_send(prim_pk_create_fmt("tm_ball"), 0);
}
void pp_wait_exit(PpSv *sv, SimT_Fsm_No_Temps *) {
    if (prim_intrpt_type() != PRIMC_INTRPT_STRM) return;
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    int hits = 0;
    prim_pk_nfd_get(pk, "hits", &hits);
    if (sv->record) {
        prim_stat_write(sv->hops, 1.0);
        prim_stat_write(sv->hops, 0.0);
        prim_stat_write(sv->transit, prim_sim_time() - prim_pk_stamp_time_get(pk));
    }
    if (hits + 1 >= sv->limit) {
        prim_pk_destroy(pk);
        return;
    }
    prim_pk_nfd_set(pk, "hits", hits + 1);
    prim_pk_stamp(pk);
    prim_pk_send(pk, 0);
}
constexpr PpTr pp_tr[] = {{nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<PpSv, SimT_Fsm_No_Temps> pp_states[] = {
    {0, "init", SimC_Fsm_Forced, pp_init_enter, nullptr, pp_tr},
    {1, "wait", SimC_Fsm_Unforced, nullptr, pp_wait_exit, pp_tr},
};
constexpr SimT_Fsm_Model<PpSv, SimT_Fsm_No_Temps> pp_model = {.states = pp_states, .initial_state = 0};

void define_formats() {
    static const PrimT_Pk_Field_Def ball[] = {{"hits", PRIMC_FD_TYPE_INTEGER, 32}, {"data", PRIMC_FD_TYPE_PACKET, -1}};
    prim_pk_format_define("tm_ball", 64, ball, 2);
    static const PrimT_Pk_Field_Def wrapped[] = {{"fields", PRIMC_FD_TYPE_STRUCT, 0},
                                                 {"data", PRIMC_FD_TYPE_PACKET, 0}};
    prim_pk_format_define("tm_wrap", 160, wrapped, 2);
    static const PrimT_Ici_Attr_Def req[] = {{"value", PRIMC_FD_TYPE_INTEGER, -1, 0.0},
                                             {"reply", PRIMC_FD_TYPE_INTEGER, 0, 0.0},
                                             {"rate", PRIMC_FD_TYPE_DOUBLE, 0, 2.5}};
    prim_ici_format_define("tm_req", req, 3);
}
SIM_LIBRARY_REGISTRATION(define_formats);

}  // namespace

SIM_FSM_MODEL_EXPORT(tm_hold, ho_model)
SIM_FSM_MODEL_EXPORT(tm_pingpong, pp_model)
