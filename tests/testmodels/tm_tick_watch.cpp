// tm_tick_watch.cpp: a process model with a log package, an error stop,
// warnings and a trace label (the model-writing guide's fourth example,
// docs/writing-a-model.md).
//
// It takes the "tm_tick" packets of tm_ticker on any input stream and
// destroys them. A tick that comes after the module's "deadline" (seconds)
// is late: each late tick writes one entry on the "Late Ticks" log, and
// the first one also writes the configuration hint, once per simulation. A
// negative "deadline" ends the run. The trace label "tm_tick_watch" prints
// every tick taken.
//
// States: init (forced) -> idle (unforced); idle leaves for receive on a
// stream interrupt, which returns to idle.
#include <cstdio>

#include "nmu_notif_log.h"
#include "sim_fsm.h"

// The package's handles: one table, from which their globals, their reset
// and their creation once per run come.
#define TM_TICK_WATCH_LOG_HANDLES(X)                                                     \
    X(tm_tick_watch_config_loghndl, PRIMC_LOG_CONFIG, "Tick Watch", "Deadline", NULL, 1) \
    X(tm_tick_watch_late_loghndl, PRIMC_LOG_PROTOCOL, "Tick Watch", "Late Ticks", "Tick Watch Log Message Limit", 3)
NMU_NOTIF_LOG_HANDLES_DEFINE(TM_TICK_WATCH_LOG_HANDLES, tm_tick_watch)

namespace {

const char *const tm_tick_watch_error_heading = "Error in the tick watch process (tm_tick_watch):";
const char *const tm_tick_watch_warn_heading = "Warning from the tick watch process (tm_tick_watch):";
const char *const tm_tick_watch_trace_label = "tm_tick_watch";

int tm_tick_watch_hint_written = 0;  // the once-only entry of this simulation
void tm_tick_watch_reset(void) { tm_tick_watch_hint_written = 0; }
SIM_LIBRARY_RESET(tm_tick_watch_reset);

struct WatchSv {
    int fsm_position;  // the frame's position word, always first
    double deadline;
    int late;
};

// The writers: one fixed text each, the values formatted into it.
// A text argument may be NULL: it shows as empty.
void tm_tick_watch_late_log_write(int seq, double deadline, const char *watch_name) {
    prim_prg_log_entry_write(tm_tick_watch_late_loghndl,
                             "WARNING(S):\n The tick %d came to \"%s\" after the deadline (%g s).\n", seq,
                             nmu_notif_log_text_or_empty(watch_name), deadline);
}

void tm_tick_watch_hint_log_write(void) {
    if (nmu_notif_log_once(&tm_tick_watch_hint_written, tm_tick_watch_log_handles_created())) return;
    prim_prg_log_entry_write(tm_tick_watch_config_loghndl,
                             "SUGGESTION(S):\n Set the \"deadline\" of the watch past the last tick.\n");
}

void init_enter(WatchSv *sv, SimT_Fsm_No_Temps *) {
    tm_tick_watch_log_handles_create();  // the first watch of the run creates them
    sv->deadline = 1e9;
    prim_ima_obj_attr_get(prim_id_self(), "deadline", &sv->deadline);
    if (sv->deadline < 0.0) prim_sim_end(tm_tick_watch_error_heading, "The \"deadline\" is negative.", NULL, NULL);
    if (sv->deadline == 0.0)  // printed with the debugger on only
        prim_prg_odb_print_major(tm_tick_watch_warn_heading, "The \"deadline\" is 0: every tick is late.",
                                 (const char *)NULL);
}

void receive_enter(WatchSv *sv, SimT_Fsm_No_Temps *) {
    Packet *pk = prim_pk_get(prim_intrpt_strm());  // now ours
    int seq = -1;
    prim_pk_nfd_access(pk, "seq", &seq);
    if (prim_prg_odb_ltrace_active(tm_tick_watch_trace_label)) {
        char line[64];
        std::snprintf(line, sizeof line, "tick %d on stream %d", seq, prim_intrpt_strm());
        prim_prg_odb_print_minor(line, (const char *)NULL);
    }
    if (prim_sim_time() > sv->deadline) {
        char name[64] = "";
        prim_ima_obj_attr_get(prim_id_self(), "name", name);
        sv->late++;
        tm_tick_watch_late_log_write(seq, sv->deadline, name);
        tm_tick_watch_hint_log_write();
    }
    prim_pk_destroy(pk);
}

bool is_strm(const WatchSv *, const SimT_Fsm_No_Temps *) { return prim_intrpt_type() == PRIMC_INTRPT_STRM; }

using Tr = SimT_Fsm_Transition<WatchSv, SimT_Fsm_No_Temps>;
constexpr Tr init_tr[] = {{nullptr, nullptr, 1}};
constexpr Tr idle_tr[] = {{is_strm, nullptr, 2}, {nullptr, nullptr, 1}};
constexpr Tr back_tr[] = {{nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<WatchSv, SimT_Fsm_No_Temps> states[] = {
    {0, "init", SimC_Fsm_Forced, init_enter, nullptr, init_tr},
    {1, "idle", SimC_Fsm_Unforced, nullptr, nullptr, idle_tr},
    {2, "receive", SimC_Fsm_Forced, receive_enter, nullptr, back_tr},
};
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(WatchSv, late)};
constexpr SimT_Fsm_Model<WatchSv, SimT_Fsm_No_Temps> model = {
    .states = states, .initial_state = 0, .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(tm_tick_watch, model)
