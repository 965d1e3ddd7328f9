/*
 * sim_fsm.h: the process-model frame.
 *
 * Every process model is a finite state machine over one state-variable
 * block. A model declares only what varies: its state block (a record whose
 * first member is the position word `fsm_position`), its temporaries (a
 * record whose default member initialisers are the declared initial values),
 * its states in declaration order (name, forced flag, enter and exit
 * executives, transitions), its initial state, its diagnostic output and its
 * named state variables. SIM_FSM_MODEL_EXPORT then produces the five entry
 * points the kernel looks up by name:
 *
 *   <model>            runs the machine once (one interrupt or invocation)
 *   <model>_init       registers the memory category once, allocates a
 *                      zeroed block with the initial position
 *   <model>_terminate  runs the model's termination hook, releases the block
 *   <model>_diag       prints the diagnostic tables
 *   <model>_svar       address of a named state variable in a given block
 *
 * Position encoding: with states numbered 0..N-1, position 2k means state k
 * is entered next; 2k+1 means the process waits in state k and its next
 * invocation runs state k's exit. One invocation:
 *   prologue trace -> dispatch on the position -> [enter: livelock guard,
 *   animation, trace section, enter executives, position 2k+1; an unforced
 *   state ends the invocation] -> [exit: animation, trace section, exit
 *   executives, select the one transition that holds (else the transition
 *   error), its executive, position 2*target, enter the target] -> epilogue.
 *
 * Conditions take const pointers: they must not change state.
 */
#ifndef SIM_FSM_H
#define SIM_FSM_H

#include <sim_kernel.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <type_traits>

template <class SV, class TV>
struct SimT_Fsm_Transition {
    /* NULL: the default transition (placed last), or a state's single
     * unconditional transition. */
    bool (*cond)(const SV *sv, const TV *tv);
    void (*exec)(SV *sv, TV *tv); /* may be NULL */
    int target;
};

template <class SV, class TV>
struct SimT_Fsm_State {
    const char *name;
    int forced;
    void (*enter)(SV *sv, TV *tv); /* may be NULL */
    void (*exit)(SV *sv, TV *tv);  /* may be NULL */
    const SimT_Fsm_Transition<SV, TV> *transitions;
    int n_transitions;
};

struct SimT_Fsm_Svar {
    const char *name;
    size_t offset;
};

template <class SV, class TV>
struct SimT_Fsm_Model {
    const char *name;
    const char *category_name; /* "proc state vars (<model>)" */
    const SimT_Fsm_State<SV, TV> *states;
    int n_states;
    int initial_state;
    void (*diag)(SV *sv);      /* may be NULL: prints nothing */
    void (*terminate)(SV *sv); /* may be NULL: termination work before release */
    const SimT_Fsm_Svar *svars;
    int n_svars;
    void **category; /* the model-wide category handle, zero until registered */
};

/* Temporaries of a model that has none. */
struct SimT_Fsm_No_Temps {};

#define SIM_FSM_SVAR(SV, field) {#field, offsetof(SV, field)}
#define SIM_FSM_COUNT(array) ((int)(sizeof(array) / sizeof((array)[0])))

static inline int sim_fsm_tracing(void) {
    return SimE_Debug && (SimI_Debug_Global_Trace || SimI_Event_Mod_Trace || SimI_Debug_Pro_Trace);
}

template <class SV, class TV>
static void sim_fsm_trace_process(const char *format, const char *model, int with_inhibit_line) {
    char line[256];
    std::snprintf(line, sizeof line, format, model);
    if (with_inhibit_line && sim_ev_trace_inhibited())
        sim_trace_print(line, "<restricted process; tracing inhibited>", (const char *)NULL);
    else
        sim_trace_print(line, (const char *)NULL);
}

template <class SV, class TV>
static void sim_fsm_trace_section(const char *format, const char *state) {
    char line[256];
    std::snprintf(line, sizeof line, format, state);
    sim_trace_section(line);
}

/* Selects the transition of state st: the index of the one that holds, or
 * reports the transition error with the number that held. */
template <class SV, class TV>
static int sim_fsm_select(const SimT_Fsm_State<SV, TV> &st, const SV *sv, const TV *tv) {
    if (st.n_transitions == 1 && st.transitions[0].cond == NULL) return 0;
    int count = 0, last = -1;
    for (int i = 0; i < st.n_transitions; i++) {
        const SimT_Fsm_Transition<SV, TV> &t = st.transitions[i];
        if (t.cond == NULL) {
            if (count == 0) {
                count = 1;
                last = i;
            }
        } else if (t.cond(sv, tv)) {
            count++;
            last = i;
        }
    }
    if (count != 1) sim_pro_err_transit(st.name, count);
    return last;
}

/* Runs the state machine of the current process once. */
template <class SV, class TV>
static void sim_fsm_run(const SimT_Fsm_Model<SV, TV> &m) {
    static_assert(offsetof(SV, fsm_position) == 0, "the position must be the state block's first word");
    static_assert(std::is_same<decltype(SV::fsm_position), int>::value, "the position is a 32-bit int");
    SV *sv = (SV *)SimI_Mod_State_Ptr;
    TV tv{};
    const int tracing = sim_fsm_tracing();
    if (tracing) sim_fsm_trace_process<SV, TV>("invoking process (\"%s\")", m.name, 1);
    int pos = sv->fsm_position;
    if (pos < 0 || pos >= 2 * m.n_states) {
        sv->fsm_position = 2 * m.initial_state;
    } else {
        int k = pos / 2;
        int entering = (pos % 2) == 0;
        for (;;) {
            const SimT_Fsm_State<SV, TV> &st = m.states[k];
            if (entering) {
                int counter = SimI_Fsm_Transit_Counter;
                SimI_Fsm_Transit_Counter = counter - 1;
                if (counter == 0) sim_pro_err_livelock();
                if (SimS_Anim_Active == 1) sim_obj_aapb_pr_state_update(st.name, st.forced ? 1 : 0, 1);
                if (tracing && !sim_ev_trace_inhibited())
                    sim_fsm_trace_section<SV, TV>("state (%s): enter executives", st.name);
                if (st.enter) st.enter(sv, &tv);
                sv->fsm_position = 2 * k + 1;
                if (!st.forced) break;
            }
            if (SimS_Anim_Active == 1) sim_obj_aapb_pr_state_update(st.name, st.forced ? 1 : 0, 0);
            if (tracing && !sim_ev_trace_inhibited())
                sim_fsm_trace_section<SV, TV>("state (%s): exit executives", st.name);
            if (st.exit) st.exit(sv, &tv);
            int sel = sim_fsm_select(st, sv, &tv);
            const SimT_Fsm_Transition<SV, TV> &t = st.transitions[sel];
            if (t.exec) t.exec(sv, &tv);
            k = t.target;
            sv->fsm_position = 2 * k;
            entering = 1;
        }
    }
    if (tracing) sim_fsm_trace_process<SV, TV>("returning from process (\"%s\")", m.name, 0);
}

template <class SV, class TV>
static int sim_fsm_init(const SimT_Fsm_Model<SV, TV> &m, void **block_out) {
    if (*m.category == NULL) {
        if (Vos_Catmem_Register(m.category_name, sizeof(SV), Vos_Vnop, m.category) == -1) return 0;
    }
    void *block = Vos_Catmem_Alloc(*m.category, 1);
    if (block_out) *block_out = block;
    if (block == NULL) return 0;
    ((SV *)block)->fsm_position = 2 * m.initial_state;
    return -1;
}

template <class SV, class TV>
static void sim_fsm_terminate(const SimT_Fsm_Model<SV, TV> &m) {
    if (m.terminate) m.terminate((SV *)SimI_Mod_State_Ptr);
    Vos_Catmem_Dealloc(SimI_Mod_State_Ptr);
}

template <class SV, class TV>
static void sim_fsm_diag(const SimT_Fsm_Model<SV, TV> &m) {
    if (m.diag) m.diag((SV *)SimI_Mod_State_Ptr);
}

template <class SV, class TV>
static void sim_fsm_svar(const SimT_Fsm_Model<SV, TV> &m, void *block, const char *name, void **addr_out) {
    if (!addr_out) return;
    *addr_out = NULL;
    if (!name || !block) return;
    for (int i = 0; i < m.n_svars; i++) {
        if (std::strcmp(m.svars[i].name, name) == 0) {
            *addr_out = (char *)block + m.svars[i].offset;
            return;
        }
    }
}

/* Exports the five entry points of model `model_name` described by the
 * SimT_Fsm_Model record `model_record`. */
#define SIM_FSM_MODEL_EXPORT(model_name, model_record)                                              \
    extern "C" PRIM_EXPORT void model_name(void) { sim_fsm_run(model_record); }                     \
    extern "C" PRIM_EXPORT int model_name##_init(void **block_out) {                                \
        return sim_fsm_init(model_record, block_out);                                               \
    }                                                                                               \
    extern "C" PRIM_EXPORT void model_name##_terminate(void) { sim_fsm_terminate(model_record); }   \
    extern "C" PRIM_EXPORT void model_name##_diag(void) { sim_fsm_diag(model_record); }             \
    extern "C" PRIM_EXPORT void model_name##_svar(void *block, const char *name, void **addr_out) { \
        sim_fsm_svar(model_record, block, name, addr_out);                                          \
    }

#endif /* SIM_FSM_H */
