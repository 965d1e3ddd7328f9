// core_internal.h: the run state shared by the core's files (core.cpp,
// streams.cpp, debug.cpp, loader.cpp): the core room's state (room.h).
//
// The event list is a monotone radix queue of (time, slot, generation)
// entries kept apart from the event records (event_queue.h). Cancelling
// releases the record and leaves its entry behind; such entries are skipped
// when they come to the front, and the queue is compacted once they make up
// half of it.
//
//   operation            cost
//   schedule             O(1), no allocation once the pool is warm
//   next event           O(1) amortized
//   cancel               O(1) amortized (compaction included)
//   valid / pending      O(1)
//
// Events of one time are delivered in scheduling order: the queue keeps
// entries of equal time first in, first out.
// Clearing a process's self interrupts is O(1): they become stale (see
// Process::self_epoch) and count as cancelled entries, so the compaction
// drops them (releasing their records and their hold on the process
// record) or the run loop does when they come up, whichever is first.
//
// Event records of a new run start above every generation of earlier runs:
// a handle kept from an earlier run never names an event of a later one.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "event_queue.h"
#include "ici.h"
#include "kcore.h"
#include "objdb.h"
#include "packet.h"
#include "room.h"
#include "sim_kernel.h"

namespace simk {

// The entry points of a process model: five required, release optional.
struct ModelEntry {
    std::string name;
    void (*fsm)(void) = nullptr;
    int (*init)(void **) = nullptr;
    void (*diag)(void) = nullptr;
    void (*terminate)(void) = nullptr;
    void (*svar)(void *, const char *, void **) = nullptr;
    void (*release)(void) = nullptr;  // NULL when the library has no "<model>_release"
};

// A process record. Records live in the run's process store and are
// reused: once a process is destroyed, no frame has it current and no
// queued self or process interrupt points at it, its record takes the next
// new process. Ids are never reused within a run, so a handle (id, slot)
// of a destroyed process never matches the record's next owner.
struct Process {
    int id = 0;         // 1, 2, ... in creation order; 0 while the record is free
    uint32_t slot = 0;  // its place in the store (a handle's second word)
    const ModelEntry *model = nullptr;
    void *block = nullptr;
    Objid module = PRIMC_OBJID_INVALID;
    int module_idx = -1;
    Prohandle parent{0, 0};
    void *parmem = nullptr;
    IciRef installed;  // the ICI installed by this process
    std::string tag;
    bool alive = false;
    bool fsm_running = false;  // its state machine is on the call chain
    int active_depth = 0;      // frames (invocations, calls) in which it is current
    bool destroy_pending = false;
    // Clearing its self interrupts moves the epoch on: a self interrupt of an
    // older epoch is no longer pending and is skipped when its time comes.
    uint32_t self_epoch = 0;
    // Self interrupts scheduled since its last clear: at most that many turn
    // stale at the next one.
    uint32_t selfs_since_clear = 0;
    // Self and process interrupts queued for it (their records point here):
    // the record is not reused while any is.
    uint32_t queued = 0;
};

enum class EvKind : uint8_t {
    Free,
    Self,
    Remote,
    Process,
    Strm,
    Call,
    LinkArrival,
    RadioTxEnd,    // radio.cpp: arg the transmission, code its generation
    RadioRxStart,  // radio.cpp: arg the reception, code its generation
    RadioRxEnd,
    Stat,  // radio.cpp: a statistic interrupt; target the module index, code the input statistic
};
enum class EvState : uint8_t { Free, Queued, EndSim };

// An event's record, in two halves kept in two arrays by slot: what the
// run loop reads for every event (half a cache line, so that a large queue
// of self interrupts touches half the memory), and the arguments the other
// kinds are delivered with. A self interrupt's arguments are read only when
// it captured an ICI.
struct alignas(32) EventRec {
    double time = 0.0;
    uint32_t gen = 1;
    int code = 0;
    // Self interrupts: the owner's epoch when scheduled. Remote, stream,
    // link and statistic events: the module index; calls: the scheduler's
    // process id. The next free slot when free.
    uint32_t word = 0;
    EvKind kind = EvKind::Free;
    EvState state = EvState::Free;
    bool has_ici = false;  // the arguments hold a captured ICI
    union {
        Packet *pk;            // stream events and link arrivals
        PrimT_Call_Proc proc;  // scheduled calls
        Process *pro;          // self and process interrupts: the target (its
                               // record is kept while the event is queued)
        void *arg;             // radio events: the transmission or reception
    };

    EventRec() : pk(nullptr) {}
    bool carries_packet() const { return kind == EvKind::Strm || kind == EvKind::LinkArrival; }
    int target() const { return static_cast<int>(word); }
};
static_assert(sizeof(EventRec) == 32, "an event record fills half a cache line");

struct EventArgs {
    int strm = -1;  // input stream at the destination; a call's: its scheduler's record slot
    Objid source = PRIMC_OBJID_INVALID;
    IciRef ici;           // the captured ICI; read only when the record's has_ici is set
    void *arg = nullptr;  // scheduled calls: their argument
};

// An event as it is delivered: both halves, copied out of the arrays before
// the slot is released.
struct Event {
    EventRec rec;
    EventArgs args;
    IciRef ici() const { return rec.has_ici ? args.ici : IciRef{}; }
};

// The interrupt context of one invocation or call.
struct Frame {
    Process *pro = nullptr;
    // The run's number of this invocation (next_invocation()); the kernel's
    // own frame takes a new one for every event it delivers itself.
    uint64_t invocation = 0;
    int itype = 0;
    int icode = 0;
    int istrm = -1;
    IciRef iici;
    Objid isource = PRIMC_OBJID_INVALID;
    void *argmem = nullptr;
    Prohandle invoker{0, 0};
    int mode = PRIMC_PRO_INVOKER_KERNEL;
};

// What the core keeps of a module (its streams are the streams room's).
struct ModuleRt {
    Process *root = nullptr;  // NULL once destroyed
    void *modmem = nullptr;
};

struct Library {
    std::string path;
    void *handle = nullptr;
    std::unordered_map<std::string, ModelEntry> models;
    std::unordered_map<std::string, void *> symbols;
};

struct Run {
    bool active = false;
    double now = 0.0;
    double duration = 0.0;
    uint64_t events = 0;
    uint64_t invocations = 0;  // invocation numbers given out so far
    int64_t dropped_intrpts = 0;
    int64_t dropped_packets = 0;  // sent nowhere (unconnected streams, no process)
    int64_t link_losses = 0;      // lost on links as their "drop packets" ask
    bool ending = false;          // end-of-simulation phase: new timed events never fire

    std::vector<EventRec> ev;        // by slot
    std::vector<EventArgs> ev_args;  // by slot
    uint32_t ev_free = UINT32_MAX;
    uint32_t gen_floor = 1;  // the generation of new records: above every earlier run's
    EventQueue queue;
    size_t cancelled_entries = 0;        // queue entries left behind by cancelled events
    std::vector<Evhandle> endsim_calls;  // in scheduling order

    // Process records by slot (stable addresses); slot 0 is never used, so
    // a handle of zeros finds no process. Free slots wait in proc_free.
    std::deque<Process> proc_store = std::deque<Process>(1);
    std::vector<uint32_t> proc_free;
    int next_pro_id = 1;
    std::vector<Frame> frames = std::vector<Frame>(1);  // frames[0] is the kernel's own: never empty
    std::vector<ModuleRt> mods;                         // by module index
    std::vector<Library *> libs;                        // the run's model libraries, in lookup order

    std::unordered_set<std::string> trace_labels;
    bool trace_all = false;
    bool trace_inhibited = false;
    std::function<void(const std::string &)> odb_sink;
};

// The state of the run (one per process): the core room's, shared by the
// core's files.
extern RoomState<Run> g_run;
inline Run &run_state() { return *g_run; }

inline Frame &cur_frame() { return run_state().frames.back(); }

// A new invocation number: every frame pushed for a process's invocation, a
// scheduled call, a hook or kernel work inside a process takes one.
inline uint64_t next_invocation() { return ++run_state().invocations; }

// The ICI installed by process p, or by the kernel when p is NULL: what
// p's sends, interrupts and calls capture.
inline IciRef installed_ici(const Process *p) { return p ? p->installed : ici_kernel_installed(); }
inline IciRef installed_ici() { return installed_ici(cur_frame().pro); }

// Scheduling (core.cpp).
// ev_schedule files an event with the caller's module as its source, its
// installed ICI, no stream and no payload: the scheduler sets what its kind
// needs through ev_rec and ev_args (set_event_ici for another ICI).
Evhandle ev_schedule(EvKind kind, double time, int target, int code);
inline EventRec &ev_rec(Evhandle h) { return run_state().ev[h.ev_slot]; }
inline EventArgs &ev_args(Evhandle h) { return run_state().ev_args[h.ev_slot]; }
inline void set_event_ici(Evhandle h, IciRef ici) {
    ev_args(h).ici = ici;
    ev_rec(h).has_ici = ici.ici != nullptr;
}

// Running processes (core.cpp). run_process pushes f, runs the process's
// state machine and restores the caller's context.
void run_process(Process *p, const Frame &f);
void deliver_to(Process *p, int type, int code, int strm, IciRef ici, Objid source);
// The process a handle names, or NULL once it is destroyed (whether or not
// its record serves another process since).
Process *process_get(Prohandle h);
inline Prohandle process_handle(const Process *p) {
    return p ? Prohandle{p->id, static_cast<int>(p->slot)} : Prohandle{0, 0};
}
Process *process_create(const std::string &model, int module_idx, Process *parent, void *parmem);

// Library (loader.cpp).
Library *library_open(const std::string &path, std::string &error);
const ModelEntry *library_model(Library *lib, const std::string &name);
void *library_symbol(Library *lib, const std::string &name);
// The run's model of that name from the first library that has it; ends
// the run when none has.
const ModelEntry *run_model(const std::string &name);
// The run's procedure of that name from the first library that has it, or NULL.
void *run_symbol(const std::string &name);

// Debugger output helpers (debug.cpp).
void odb_lines(const char *first, va_list ap);
void trace_configure(const std::vector<std::string> &labels, bool debug);

}  // namespace simk
