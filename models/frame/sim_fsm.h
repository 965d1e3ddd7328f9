/*
 * sim_fsm.h: the process-model frame.
 *
 * Every process model is a finite state machine over one state-variable
 * block. A model declares only what varies: its state block (a plain record
 * whose first member is the position word `fsm_position`), its temporaries
 * (a record whose default member initialisers are the declared initial
 * values), its states in declaration order (id, name, forced or unforced,
 * enter and exit executives, transitions), its initial state, its
 * diagnostic output, its termination and release hooks and its named state
 * variables, all in one constexpr SimT_Fsm_Model record.
 * SIM_FSM_MODEL_EXPORT(<model>, record) then checks the tables at compile
 * time and produces the entry points the kernel looks up by name:
 *
 *   <model>            runs the machine once (one interrupt or invocation)
 *   <model>_init       checks the tables and registers the memory category
 *                      "proc state vars (<model>)" once, allocates a zeroed
 *                      block with the initial position
 *   <model>_terminate  runs the model's termination hook, releases the block
 *   <model>_diag       prints the diagnostic tables
 *   <model>_svar       address of a named state variable in a given block
 *   <model>_release    (optional for the kernel) runs the model's release
 *                      hook for a process still alive when the run ends; the
 *                      kernel frees the block itself afterwards
 *
 * Counts are never written: the tables are arrays and the record holds
 * spans of them. A state's id is its position in the table, so a model's
 * enum of its states names the targets of its transitions; the check
 * (sim_fsm_check) refuses a state whose id is not its position, an initial
 * state or a transition target outside the states, and a default
 * transition (no condition) that is not its state's last or not its only
 * one.
 *
 * Named state variables come in groups. A group is a table of names with
 * their offsets inside one record and the offset of that record in the
 * state block: the block's own variables are a group at offset 0, and a
 * record the block embeds (one a family of models shares, say) brings the
 * table declared once with the record, SIM_FSM_SVARS_OF(Sv, member, table).
 * The lookup walks the groups in order. The names of all groups together
 * are one name space: a name given twice ends the run at the model's first
 * _init. A record can be declared by a field list, which yields both its
 * members and its table (SIM_FSM_DECLARE_FIELDS, SIM_FSM_FIELD_SVARS), so
 * no member goes without its name.
 *
 * Position encoding: with states numbered 0..N-1, position 2k means state k
 * is entered next; 2k+1 means the process waits in state k and its next
 * invocation runs state k's exit. One invocation:
 *   prologue trace -> dispatch on the position -> [enter: livelock guard,
 *   animation, trace section, enter executives, position 2k+1; an unforced
 *   state ends the invocation] -> [exit: animation, trace section, exit
 *   executives, select the one transition that holds (else the transition
 *   error), the transition's trace line, its executive, position 2*target,
 *   enter the target] -> epilogue.
 * The trace line of a transition reads "A -> B (on E)", E the interrupt of
 * the invocation ("self 0", "stream 1", "remote 20", "process 23",
 * "stat 2", "endsim", "begsim", "call 4"); it is printed where the exit
 * section line is, once per transition taken.
 * A process destroyed by its own enter or exit executives (or by a process
 * they invoke) runs nothing more: no transition is selected after it, and
 * the block goes when the invocation returns.
 *
 * Conditions take const pointers: they must not change state.
 */
#ifndef SIM_FSM_H
#define SIM_FSM_H

#include <sim_kernel.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>
#include <type_traits>

template <class SV, class TV>
struct SimT_Fsm_Transition {
    /* NULL: the default transition (placed last), or a state's single
     * unconditional transition. */
    bool (*cond)(const SV *sv, const TV *tv);
    void (*exec)(SV *sv, TV *tv); /* may be NULL */
    int target;
};

/* What entering a state does: a forced state goes straight on to its exit
 * executives, an unforced one ends the invocation and waits there. */
enum SimT_Fsm_Forced { SimC_Fsm_Unforced, SimC_Fsm_Forced };

template <class SV, class TV>
struct SimT_Fsm_State {
    int id; /* the state's position in its table (checked): its enum's value */
    const char *name;
    SimT_Fsm_Forced forced;
    void (*enter)(SV *sv, TV *tv);                            /* may be NULL */
    void (*exit)(SV *sv, TV *tv);                             /* may be NULL */
    std::span<const SimT_Fsm_Transition<SV, TV>> transitions; /* {} for none */
};

struct SimT_Fsm_Svar {
    const char *name;
    size_t offset; /* inside the record of its group */
};

/* Named variables of one record in the state block: the record's offset in
 * the block (0 for the block's own variables) and the record's table. */
struct SimT_Fsm_Svar_Group {
    size_t offset;
    std::span<const SimT_Fsm_Svar> svars;
};

template <class SV, class TV>
struct SimT_Fsm_Model {
    /* The block is allocated zero-filled (Vos_Catmem_Alloc) and never constructed. */
    static_assert(std::is_standard_layout_v<SV> && std::is_trivial_v<SV>,
                  "the state block must be a plain record (trivial, standard layout)");
    static_assert(offsetof(SV, fsm_position) == 0, "the position must be the state block's first word");
    static_assert(std::is_same_v<decltype(SV::fsm_position), int>, "the position is a 32-bit int");

    std::span<const SimT_Fsm_State<SV, TV>> states;
    int initial_state;
    void (*diag)(SV *sv) = nullptr;      /* prints nothing when NULL */
    void (*terminate)(SV *sv) = nullptr; /* work before the block goes when the process is destroyed */
    void (*release)(SV *sv) = nullptr;   /* frees what the block owns when the run ends with the process alive */
    std::span<const SimT_Fsm_Svar_Group> svars = {}; /* the groups, in lookup order */
};

/* Temporaries of a model that has none. */
struct SimT_Fsm_No_Temps {};

#define SIM_FSM_SVAR(SV, field) \
    { #field, offsetof(SV, field) }

/* ---- named state variables in groups ---- */

/* The group of member `member` of state block Sv, a record whose named
 * variables are the table group_svars (offsets inside the record). */
#define SIM_FSM_SVARS_OF(Sv, member, group_svars) \
    SimT_Fsm_Svar_Group { offsetof(Sv, member), group_svars }

/* A model whose named variables are one table of its block's own:
 * `.svars = SIM_FSM_BLOCK_SVARS(svars)`. A block with embedded records
 * lists its groups instead, its own table as the group {0, svars}. */
template <const auto &Svars>
constexpr SimT_Fsm_Svar_Group sim_fsm_block_group[] = {{0, Svars}};
#define SIM_FSM_BLOCK_SVARS(svars) sim_fsm_block_group<svars>

/* A field list names a record's members once, as an X-macro of entries
 * F(type, name), and yields both the members and their named variables:
 *
 *   #define LINK_COUNTS_FIELDS(F) \
 *       F(int, frames_in) \
 *       F(double, last_frame_time) \
 *       F(char[16], peer_name)
 *   typedef struct LinkT_Counts { SIM_FSM_DECLARE_FIELDS(LINK_COUNTS_FIELDS) } LinkT_Counts;
 *   constexpr auto link_counts_svars = SIM_FSM_FIELD_SVARS(LinkT_Counts, LINK_COUNTS_FIELDS);
 *
 * and a state block that embeds the record as its member `counts` gives
 * the group SIM_FSM_SVARS_OF(Sv, counts, link_counts_svars).
 *
 * The members come in the list's order, so the record's layout is the
 * list's. The type of an entry is a type as written without a name, so
 * one form serves every member a plain record holds:
 *   arrays             F(char[TcpC_Label_Size], key)
 *   pointers           F(IpT_Car_State **, states)
 *   function pointers  F(void (*)(int, double), handler): the parentheses
 *                      keep the comma inside the argument
 * Two cases need a name first: a template whose arguments are separated
 * by a comma outside parentheses (the preprocessor splits it; give it a
 * typedef), and a nested record (declare it as a record of its own, then
 * F(TheRecord, member)). Bit-fields cannot be listed. Comments inside a
 * list are block comments: a line comment would swallow the line's
 * continuation. A state block declares its position word first, then
 * its fields: `int fsm_position; SIM_FSM_DECLARE_FIELDS(...)`, so the
 * position is no named variable. */
#define SIM_FSM_FIELD_MEMBER(type, name) std::type_identity_t<type> name;
#define SIM_FSM_DECLARE_FIELDS(FIELDS) FIELDS(SIM_FSM_FIELD_MEMBER)

/* The named variables of a record declared by a field list, in the list's
 * order: a constexpr std::array of SimT_Fsm_Svar. */
#define SIM_FSM_FIELD_SVAR(type, name) SimT_Fsm_Svar{#name, offsetof(SimT_Fsm_Field_Record, name)},
#define SIM_FSM_FIELD_SVARS(Record, FIELDS)            \
    ([] {                                              \
        using SimT_Fsm_Field_Record = Record;          \
        return std::array{FIELDS(SIM_FSM_FIELD_SVAR)}; \
    }())

/* ---- the table check ---- */

enum class SimT_Fsm_Fault {
    None,
    State_Id_Not_Position,
    Initial_State_Out_Of_Range,
    Target_Out_Of_Range,
    Second_Default_Transition,
    Default_Transition_Not_Last,
};

struct SimT_Fsm_Check {
    SimT_Fsm_Fault fault;
    int state;      /* the faulty state (its position), -1 for the initial state's fault */
    int transition; /* the faulty transition of that state (from 0), or -1 */
};

/* The first fault of a model's tables, in state order. */
template <class SV, class TV>
constexpr SimT_Fsm_Check sim_fsm_check(const SimT_Fsm_Model<SV, TV> &m) {
    const int n = (int)m.states.size();
    if (m.initial_state < 0 || m.initial_state >= n) return {SimT_Fsm_Fault::Initial_State_Out_Of_Range, -1, -1};
    for (int k = 0; k < n; k++) {
        if (m.states[k].id != k) return {SimT_Fsm_Fault::State_Id_Not_Position, k, -1};
        const auto &tr = m.states[k].transitions;
        int first_default = -1;
        for (int i = 0; i < (int)tr.size(); i++) {
            if (tr[i].target < 0 || tr[i].target >= n) return {SimT_Fsm_Fault::Target_Out_Of_Range, k, i};
            if (tr[i].cond != nullptr) continue;
            if (first_default >= 0) return {SimT_Fsm_Fault::Second_Default_Transition, k, i};
            first_default = i;
        }
        if (first_default >= 0 && first_default != (int)tr.size() - 1)
            return {SimT_Fsm_Fault::Default_Transition_Not_Last, k, first_default};
    }
    return {SimT_Fsm_Fault::None, -1, -1};
}

template <class SV, class TV>
constexpr bool sim_fsm_valid(const SimT_Fsm_Model<SV, TV> &m) {
    return sim_fsm_check(m).fault == SimT_Fsm_Fault::None;
}

/* The compile-time verdict: a faulty table fails in the instantiation of
 * this template, whose arguments (fault, state, transition) the compiler
 * shows. */
template <SimT_Fsm_Fault Fault, int State, int Transition>
struct SimT_Fsm_Table_Verdict {
    static_assert(Fault == SimT_Fsm_Fault::None,
                  "bad process-model state table: the fault, the state and its transition (from 0) are the "
                  "template arguments of SimT_Fsm_Table_Verdict");
    static constexpr bool ok = true;
};

/* What the export macro derives from the model's name. */
struct SimT_Fsm_Names {
    const char *model;         /* "<model>" */
    const char *category_name; /* "proc state vars (<model>)" */
    void **category;           /* the model-wide category handle, zero until registered */
};

/* Ends the run when the tables are faulty, naming the model and the state.
 * Every model's first _init runs it; only a model exported without the
 * compile-time check can reach it with faulty tables. */
template <class SV, class TV>
static void sim_fsm_check_at_init(const SimT_Fsm_Model<SV, TV> &m, const SimT_Fsm_Names &names) {
    const SimT_Fsm_Check c = sim_fsm_check(m);
    if (c.fault == SimT_Fsm_Fault::None) return;
    const int n = (int)m.states.size();
    const char *state = c.state >= 0 ? m.states[c.state].name : "";
    const int n_tr = c.state >= 0 ? (int)m.states[c.state].transitions.size() : 0;
    char head[160], what[320];
    std::snprintf(head, sizeof head, "Bad state table in process model (%s):", names.model);
    switch (c.fault) {
    case SimT_Fsm_Fault::State_Id_Not_Position:
        std::snprintf(what, sizeof what,
                      "State (%s): its id is %d, but it is state %d of the table; a state's id is its position.", state,
                      m.states[c.state].id, c.state);
        break;
    case SimT_Fsm_Fault::Initial_State_Out_Of_Range:
        std::snprintf(what, sizeof what, "The initial state %d is not one of its %d states.", m.initial_state, n);
        break;
    case SimT_Fsm_Fault::Target_Out_Of_Range:
        std::snprintf(what, sizeof what, "State (%s): transition %d of %d leads to state %d; the states are 0 to %d.",
                      state, c.transition + 1, n_tr, m.states[c.state].transitions[c.transition].target, n - 1);
        break;
    case SimT_Fsm_Fault::Second_Default_Transition:
        std::snprintf(what, sizeof what,
                      "State (%s): transition %d of %d is a second default transition (no condition); a state has "
                      "at most one.",
                      state, c.transition + 1, n_tr);
        break;
    default:
        std::snprintf(what, sizeof what,
                      "State (%s): its default transition (no condition) is transition %d of %d; it must be the "
                      "last.",
                      state, c.transition + 1, n_tr);
        break;
    }
    prim_sim_end(head, what, "No process of the model is created.", NULL);
}

/* Ends the run when a name is given twice across the model's groups of
 * named variables (twice in one group as well), naming the model and the
 * variable. Every model's first _init runs it. */
template <class SV, class TV>
static void sim_fsm_check_svars_at_init(const SimT_Fsm_Model<SV, TV> &m, const SimT_Fsm_Names &names) {
    const auto &groups = m.svars;
    for (size_t g = 0; g < groups.size(); g++) {
        for (size_t i = 0; i < groups[g].svars.size(); i++) {
            const SimT_Fsm_Svar &later = groups[g].svars[i];
            for (size_t h = 0; h <= g; h++) {
                const size_t before = h == g ? i : groups[h].svars.size();
                for (size_t j = 0; j < before; j++) {
                    const SimT_Fsm_Svar &first = groups[h].svars[j];
                    if (std::strcmp(first.name, later.name) != 0) continue;
                    char head[160], what[320];
                    std::snprintf(head, sizeof head,
                                  "Named state variable given twice in process model (%s):", names.model);
                    std::snprintf(what, sizeof what,
                                  "The name (%s) is in group %zu at offset %zu and in group %zu at offset %zu of the "
                                  "state block.",
                                  later.name, h + 1, groups[h].offset + first.offset, g + 1,
                                  groups[g].offset + later.offset);
                    prim_sim_end(head, what, "No process of the model is created.", NULL);
                }
            }
        }
    }
}

/* ---- running the machine ---- */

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

/* The interrupt of the current invocation as a transition's trace line
 * names it: its type and the number that goes with it. */
static inline void sim_fsm_intrpt_text(char *buf, size_t size) {
    const int type = prim_intrpt_type();
    switch (type) {
    case PRIMC_INTRPT_SELF:
        std::snprintf(buf, size, "self %d", prim_intrpt_code());
        break;
    case PRIMC_INTRPT_STRM:
        std::snprintf(buf, size, "stream %d", prim_intrpt_strm());
        break;
    case PRIMC_INTRPT_REMOTE:
        std::snprintf(buf, size, "remote %d", prim_intrpt_code());
        break;
    case PRIMC_INTRPT_PROCESS:
        std::snprintf(buf, size, "process %d", prim_intrpt_code());
        break;
    case PRIMC_INTRPT_STAT:
        std::snprintf(buf, size, "stat %d", prim_intrpt_stat());
        break;
    case PRIMC_INTRPT_ENDSIM:
        std::snprintf(buf, size, "endsim");
        break;
    case PRIMC_INTRPT_BEGSIM:
        std::snprintf(buf, size, "begsim");
        break;
    case PRIMC_INTRPT_CALL:
        std::snprintf(buf, size, "call %d", prim_intrpt_code());
        break;
    default:
        std::snprintf(buf, size, "interrupt type %d", type);
        break;
    }
}

/* The trace line of a transition from state `from` to state `to`. */
template <class SV, class TV>
static void sim_fsm_trace_transition(const char *from, const char *to) {
    char on[64], line[256];
    sim_fsm_intrpt_text(on, sizeof on);
    std::snprintf(line, sizeof line, "%s -> %s (on %s)", from, to, on);
    sim_trace_print(line, (const char *)NULL);
}

/* Selects the transition of state st: the index of the one that holds, or
 * reports the transition error with the number that held. */
template <class SV, class TV>
static int sim_fsm_select(const SimT_Fsm_State<SV, TV> &st, const SV *sv, const TV *tv) {
    const int n_transitions = (int)st.transitions.size();
    if (n_transitions == 1 && st.transitions[0].cond == NULL) return 0;
    int count = 0, last = -1;
    for (int i = 0; i < n_transitions; i++) {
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
static void sim_fsm_run(const SimT_Fsm_Model<SV, TV> &m, const SimT_Fsm_Names &names) {
    SV *sv = (SV *)SimI_Mod_State_Ptr;
    TV tv{};
    const int tracing = sim_fsm_tracing();
    if (tracing) sim_fsm_trace_process<SV, TV>("invoking process (\"%s\")", names.model, 1);
    int pos = sv->fsm_position;
    if (pos < 0 || pos >= 2 * (int)m.states.size()) {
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
                if (SimS_Anim_Active == 1) sim_obj_aapb_pr_state_update(st.name, st.forced == SimC_Fsm_Forced, 1);
                if (tracing && !sim_ev_trace_inhibited())
                    sim_fsm_trace_section<SV, TV>("state (%s): enter executives", st.name);
                if (st.enter) st.enter(sv, &tv);
                sv->fsm_position = 2 * k + 1;
                if (st.forced != SimC_Fsm_Forced || prim_pro_self_destroy_pending()) break;
            }
            if (SimS_Anim_Active == 1) sim_obj_aapb_pr_state_update(st.name, st.forced == SimC_Fsm_Forced, 0);
            const bool trace_exit = tracing && !sim_ev_trace_inhibited();
            if (trace_exit) sim_fsm_trace_section<SV, TV>("state (%s): exit executives", st.name);
            if (st.exit) {
                st.exit(sv, &tv);
                if (prim_pro_self_destroy_pending()) break;
            }
            int sel = sim_fsm_select(st, sv, &tv);
            const SimT_Fsm_Transition<SV, TV> &t = st.transitions[sel];
            if (trace_exit) sim_fsm_trace_transition<SV, TV>(st.name, m.states[t.target].name);
            if (t.exec) t.exec(sv, &tv);
            k = t.target;
            sv->fsm_position = 2 * k;
            entering = 1;
        }
    }
    if (tracing) sim_fsm_trace_process<SV, TV>("returning from process (\"%s\")", names.model, 0);
}

template <class SV, class TV>
static int sim_fsm_init(const SimT_Fsm_Model<SV, TV> &m, const SimT_Fsm_Names &names, void **block_out) {
    if (*names.category == NULL) {
        /* Not registered yet: a faulty table never gets a category, so every
         * run that uses the model meets the check. */
        sim_fsm_check_at_init(m, names);
        sim_fsm_check_svars_at_init(m, names);
        if (Vos_Catmem_Register(names.category_name, sizeof(SV), Vos_Vnop, names.category) == -1) return 0;
    }
    void *block = Vos_Catmem_Alloc(*names.category, 1);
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
static void sim_fsm_release(const SimT_Fsm_Model<SV, TV> &m) {
    if (m.release) m.release((SV *)SimI_Mod_State_Ptr);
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
    for (const SimT_Fsm_Svar_Group &group : m.svars) {
        for (const SimT_Fsm_Svar &v : group.svars) {
            if (std::strcmp(v.name, name) == 0) {
                *addr_out = (char *)block + group.offset + v.offset;
                return;
            }
        }
    }
}

/* Declares process model `model_name` from its constexpr SimT_Fsm_Model
 * record: checks the tables at compile time and exports the entry points. */
#define SIM_FSM_MODEL_EXPORT(model_name, model_record)                                                         \
    static_assert(SimT_Fsm_Table_Verdict<sim_fsm_check(model_record).fault, sim_fsm_check(model_record).state, \
                                         sim_fsm_check(model_record).transition>::ok,                          \
                  "process model " #model_name);                                                               \
    SIM_FSM_MODEL_EXPORT_UNCHECKED(model_name, model_record)

/* The same without the compile-time check, for tests of the check at
 * _init only: a faulty table then ends the run at the first _init. */
#define SIM_FSM_MODEL_EXPORT_UNCHECKED(model_name, model_record) \
    SIM_FSM_MODEL_EXPORT_IN_CATEGORY(model_name, model_record, "proc state vars (" #model_name ")")

/* The same entry points with the state blocks in a memory category of
 * another name. Within one run a category name keeps one block size, so a
 * stand-in under the name of a real process model (in a library of its
 * own) that can run beside the real one gives its blocks a category of
 * their own. */
#define SIM_FSM_MODEL_EXPORT_IN_CATEGORY(model_name, model_record, category_text)                               \
    namespace {                                                                                                 \
    void *model_name##_fsm_category;                                                                            \
    constexpr SimT_Fsm_Names model_name##_fsm_names = {#model_name, category_text, &model_name##_fsm_category}; \
    }                                                                                                           \
    extern "C" PRIM_EXPORT void model_name(void) { sim_fsm_run(model_record, model_name##_fsm_names); }         \
    extern "C" PRIM_EXPORT int model_name##_init(void **block_out) {                                            \
        return sim_fsm_init(model_record, model_name##_fsm_names, block_out);                                   \
    }                                                                                                           \
    extern "C" PRIM_EXPORT void model_name##_terminate(void) { sim_fsm_terminate(model_record); }               \
    extern "C" PRIM_EXPORT void model_name##_diag(void) { sim_fsm_diag(model_record); }                         \
    extern "C" PRIM_EXPORT void model_name##_svar(void *block, const char *name, void **addr_out) {             \
        sim_fsm_svar(model_record, block, name, addr_out);                                                      \
    }                                                                                                           \
    extern "C" PRIM_EXPORT void model_name##_release(void) { sim_fsm_release(model_record); }

#endif /* SIM_FSM_H */
