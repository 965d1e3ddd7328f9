// core.cpp: the event list, processes and interrupts.
//
// An event goes through: schedule (ev_schedule: a pooled record, a queue
// entry) -> the run loop takes the earliest entry -> the record is released
// (its handle stops being valid and pending) -> the interrupt context (a
// Frame) is pushed and the addressed process's state machine runs
// (deliver_intrpt, run_pushed; self interrupts are handled in the loop
// itself, the other kinds through deliver(), which hands each kind to its
// room's deliver_<kind>) -> deferred destruction of processes that
// destroyed themselves during it -> a destroyed process's record goes back
// to the store once nothing refers to it (release_if_unused).
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core_internal.h"
#include "core_run.h"
#include "radio.h"
#include "streams.h"

// Kernel data read and written by every process model.
void *SimI_Mod_State_Ptr = nullptr;
int SimE_Debug = 0;
int SimI_Debug_Global_Trace = 0;
int SimI_Event_Mod_Trace = 0;
int SimI_Debug_Pro_Trace = 0;
int SimS_Anim_Active = 0;
int SimI_Fsm_Transit_Counter = SIMC_FSM_TRANSIT_LIMIT;
int SimI_Pro_Destroys_Pending = 0;

namespace simk {

RoomState<Run> g_run;

namespace {
constexpr uint32_t kNone = UINT32_MAX;

uint32_t ev_alloc() {
    if (g_run->ev_free == kNone) {
        g_run->ev.emplace_back().gen = g_run->gen_floor;
        g_run->ev_args.emplace_back();
        return static_cast<uint32_t>(g_run->ev.size() - 1);
    }
    uint32_t slot = g_run->ev_free;
    g_run->ev_free = g_run->ev[slot].word;
    return slot;
}

// Releases a record: its handle stops being valid and pending.
void ev_release(uint32_t slot) {
    EventRec &e = g_run->ev[slot];
    e.gen = e.gen + 1 == 0 ? 1 : e.gen + 1;
    e.state = EvState::Free;
    e.kind = EvKind::Free;
    e.pk = nullptr;
    e.word = g_run->ev_free;
    g_run->ev_free = slot;
}

// Drops every record at the end or start of a run. The records made later
// start above every generation handed out so far, so a handle kept from an
// earlier run never names a later run's event.
void ev_forget_all() {
    uint32_t top = g_run->gen_floor;
    for (const EventRec &e : g_run->ev) top = e.gen > top ? e.gen : top;
    g_run->gen_floor = top + 1 == 0 ? 1 : top + 1;
    g_run->ev.clear();
    g_run->ev_args.clear();
    g_run->ev_free = kNone;
}

// A self interrupt whose owner cleared its self interrupts since.
bool self_stale(const EventRec &e) {
    if (e.kind != EvKind::Self) return false;
    return e.pro->self_epoch != e.word;
}

bool ev_handle_pending(Evhandle h) {
    if (h.ev_gen == 0 || h.ev_slot >= g_run->ev.size()) return false;
    const EventRec &e = g_run->ev[h.ev_slot];
    return e.gen == h.ev_gen && e.state != EvState::Free && !self_stale(e);
}

// An entry stands for its record's event while the record keeps the
// generation and the time it had when scheduled. The time makes it safe
// against the generation wrapping around while a cancelled entry waits: an
// entry that matches both is the live one's twin, and whichever of the two
// comes first releases the record, so the event is still delivered once.
bool entry_live(const EventQueue::Entry &x) {
    const EventRec &e = g_run->ev[x.slot];
    return e.gen == x.gen && EventQueue::key_of(e.time) == x.key;
}

// Marks or unmarks p's destruction as waiting for its invocation to
// return, keeping the count the frame's check reads.
void set_destroy_pending(Process *p, bool pending) {
    if (p->destroy_pending == pending) return;
    p->destroy_pending = pending;
    SimI_Pro_Destroys_Pending += pending ? 1 : -1;
}

// Puts a destroyed process's record back for a new process once nothing
// refers to it: no frame has it current and no queued interrupt points at
// it. Its handles stop matching it when it is reused (another id).
void release_if_unused(Process *p) {
    if (p->alive || p->queued != 0 || p->active_depth != 0 || p->id == 0) return;
    p->id = 0;
    p->model = nullptr;
    p->parent = Prohandle{0, 0};
    p->parmem = nullptr;
    p->installed = IciRef{};
    p->tag.clear();
    set_destroy_pending(p, false);
    g_run->proc_free.push_back(p->slot);
}

// The target of a self or process interrupt leaving the queue, which no
// longer holds its record.
inline Process *unqueued_target(const EventRec &e) {
    e.pro->queued--;
    return e.pro;
}

// Whether the compaction keeps an entry: a live one, except a self
// interrupt its owner cleared, whose record goes now (and with it its hold
// on the owner's record).
bool entry_keep(const EventQueue::Entry &x) {
    if (!entry_live(x)) return false;
    const EventRec &e = g_run->ev[x.slot];
    if (!self_stale(e)) return true;
    Process *p = unqueued_target(e);
    ev_release(x.slot);
    release_if_unused(p);
    return false;
}

// Counts entries that no longer stand for a pending event (cancelled
// events, cleared self interrupts); once the count reaches half the queue,
// they go (amortized O(1) each, memory at most twice the pending events').
// The count may run high (a clear counts every self interrupt scheduled
// since the last, delivered ones included), which only brings a
// compaction forward: each scheduling or cancellation adds at most once.
void dead_entries_added(size_t n) {
    g_run->cancelled_entries += n;
    if (g_run->cancelled_entries < 4096 || 2 * g_run->cancelled_entries < g_run->queue.size()) return;
    g_run->queue.compact(entry_keep);
    g_run->cancelled_entries = 0;
}

// A dead entry the run loop took out of the queue.
inline void dead_entry_gone() {
    if (g_run->cancelled_entries > 0) g_run->cancelled_entries--;
}

// A cleared self interrupt taken out of the queue by the run loop.
[[gnu::cold, gnu::noinline]] void stale_self_unqueued(Process *p) {
    dead_entry_gone();
    if (!p->alive) release_if_unused(p);
}

// The target of a self interrupt leaving the queue, or NULL when its owner
// cleared it (it was counted as a dead entry).
[[gnu::always_inline]] inline Process *self_unqueued(const EventRec &e) {
    Process *p = unqueued_target(e);
    if (!self_stale(e)) [[likely]]
        return p;
    stale_self_unqueued(p);
    return nullptr;
}

// The earliest live queue entry; entries of cancelled events met on the way
// are dropped. False when no event is queued.
[[gnu::always_inline]] inline bool queue_front(EventQueue::Entry &out) {
    EventQueue &q = g_run->queue;
    // The records of a refiled bucket's entries are read when they are
    // served, soon after: fetch them while the refiling goes on.
    while (q.settle([](uint32_t slot) { __builtin_prefetch(&g_run->ev[slot]); })) {
        const EventQueue::Entry &f = q.front();
        if (entry_live(f)) {
            out = f;
            return true;
        }
        q.pop_front();
        // Only dead entries are counted (an entry filed at the end of a run,
        // when nothing fires, can look stale too).
        dead_entry_gone();
    }
    return false;
}

void finish_destroy(Process *p) {
    set_destroy_pending(p, false);
    Frame f = cur_frame();
    f.pro = p;
    f.invocation = next_invocation();
    g_run->frames.push_back(f);
    void *saved = SimI_Mod_State_Ptr;
    SimI_Mod_State_Ptr = p->block;
    p->active_depth++;
    p->model->terminate();
    p->active_depth--;
    SimI_Mod_State_Ptr = saved;
    g_run->frames.pop_back();
    p->alive = false;
    p->block = nullptr;
    if (p->module_idx >= 0 && g_run->mods[p->module_idx].root == p) g_run->mods[p->module_idx].root = nullptr;
    release_if_unused(p);
}

void leave_frame_of(Process *p) {
    if (p && --p->active_depth == 0 && p->destroy_pending && p->alive) finish_destroy(p);
}

// A remote interrupt goes to the module's root process.
void deliver_remote(const Event &e) {
    deliver_to(g_run->mods[e.rec.target()].root, PRIMC_INTRPT_REMOTE, e.rec.code, -1, e.ici(), e.args.source);
}

// A scheduled call runs with its scheduler current, if that still exists.
void deliver_call(const Event &e) {
    Process *p = process_get(Prohandle{e.rec.target(), e.args.strm});
    Frame f;
    f.pro = p;
    f.itype = PRIMC_INTRPT_CALL;
    f.icode = e.rec.code;
    f.invocation = next_invocation();
    g_run->frames.push_back(f);
    void *saved = SimI_Mod_State_Ptr;
    SimI_Mod_State_Ptr = p ? p->block : nullptr;
    if (p) p->active_depth++;
    e.rec.proc(e.args.arg, e.rec.code);
    SimI_Mod_State_Ptr = saved;
    g_run->frames.pop_back();
    leave_frame_of(p);
}

// Delivers one event whose record has already been released. Each kind has
// its delivery function, in the file of the room that schedules it: the
// core's own kinds here, stream events and link arrivals in streams.cpp,
// radio transmissions, receptions and statistic interrupts in radio.cpp. A
// kind added later brings its deliver_<kind> and one case.
void deliver(const Event &e) {
    switch (e.rec.kind) {
    case EvKind::Self:
        if (Process *p = self_unqueued(e.rec))
            deliver_to(p, PRIMC_INTRPT_SELF, e.rec.code, -1, e.ici(), PRIMC_OBJID_INVALID);
        break;
    case EvKind::Process:
        deliver_to(unqueued_target(e.rec), PRIMC_INTRPT_PROCESS, e.rec.code, -1, e.ici(), e.args.source);
        break;
    case EvKind::Remote:
        deliver_remote(e);
        break;
    case EvKind::Call:
        deliver_call(e);
        break;
    case EvKind::Strm:
        deliver_strm(e);
        break;
    case EvKind::LinkArrival:
        deliver_link_arrival(e);
        break;
    case EvKind::RadioTxEnd:
        deliver_radio_tx_end(e);
        break;
    case EvKind::RadioRxStart:
        deliver_radio_rx_start(e);
        break;
    case EvKind::RadioRxEnd:
        deliver_radio_rx_end(e);
        break;
    case EvKind::Stat:
        deliver_stat(e);
        break;
    case EvKind::Free:
        break;
    }
}

[[gnu::cold, gnu::noinline]] void warn_past_time(double time) {
    if (debug_on()) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "Warning: event scheduled for the past (%.9g < %.9g); delivered now", time,
                      g_run->now);
        odb_line(buf);
    }
}

}  // namespace

double now() { return g_run->now; }
double run_duration() { return g_run->duration; }
bool run_active() { return g_run->active; }

Objid current_module() {
    Process *p = cur_frame().pro;
    return p ? p->module : PRIMC_OBJID_INVALID;
}

uint64_t current_invocation() { return cur_frame().invocation; }

IciRef *current_installed_ici() {
    Process *p = cur_frame().pro;
    return p ? &p->installed : nullptr;
}

Process *process_get(Prohandle h) {
    if (h.pro_id <= 0 || h.reserved <= 0 || static_cast<size_t>(h.reserved) >= g_run->proc_store.size()) return nullptr;
    Process &p = g_run->proc_store[static_cast<size_t>(h.reserved)];
    return p.id == h.pro_id && p.alive ? &p : nullptr;
}

namespace {

// Schedules an event of `kind` at `time` with the caller's installed ICI.
// Inlined where self interrupts are scheduled: their arguments are written
// only when they capture an ICI (nothing else of them is read).
[[gnu::always_inline]] inline Evhandle schedule_event(EvKind kind, double time, int target, int code) {
    const Process *cur = cur_frame().pro;
    const uint32_t slot = ev_alloc();
    EventRec &e = g_run->ev[slot];
    e.kind = kind;
    e.code = code;
    e.word = static_cast<uint32_t>(target);
    e.pk = nullptr;
    const IciRef ici = installed_ici(cur);
    e.has_ici = ici.ici != nullptr;
    if (kind != EvKind::Self || e.has_ici) {
        EventArgs &a = g_run->ev_args[slot];
        a.strm = -1;
        a.source = cur ? cur->module : PRIMC_OBJID_INVALID;
        a.ici = ici;
        a.arg = nullptr;
    }
    if (!(time >= g_run->now)) [[unlikely]] {  // also a NaN time
        warn_past_time(time);
        time = g_run->now;
    }
    time += 0.0;  // turns -0.0 into 0.0 for the queue's key
    e.time = time;
    e.state = EvState::Queued;
    g_run->queue.push(time, slot, e.gen);
    return Evhandle{slot, e.gen};
}

}  // namespace

Evhandle ev_schedule(EvKind kind, double time, int target, int code) {
    return schedule_event(kind, time, target, code);
}

Process *process_create(const std::string &model, int module_idx, Process *parent, void *parmem) {
    const ModelEntry *m = run_model(model);
    void *block = nullptr;
    if (m->init(&block) == 0 || block == nullptr) return nullptr;
    Run &r = *g_run;
    uint32_t slot;
    if (r.proc_free.empty()) {
        slot = static_cast<uint32_t>(r.proc_store.size());
        r.proc_store.emplace_back().slot = slot;
    } else {
        slot = r.proc_free.back();
        r.proc_free.pop_back();
    }
    Process &p = r.proc_store[slot];
    p.id = r.next_pro_id++;
    p.model = m;
    p.block = block;
    p.module_idx = module_idx;
    p.module = module_idx >= 0 ? objdb().modules[module_idx].id : PRIMC_OBJID_INVALID;
    p.parent = process_handle(parent);
    p.parmem = parmem;
    p.alive = true;
    return &p;
}

namespace {

[[noreturn, gnu::cold, gnu::noinline]] void reentry_fatal(const Process *p) {
    fatal({"Process invoked while it is running: process " + std::to_string(p->id) + " (" + p->model->name + ")",
           "A process may not invoke or interrupt itself, directly or through another process."});
}

// Runs p's state machine in the frame just pushed for it, then pops the
// frame and restores the caller's context.
void run_pushed(Process *p) {
    void *saved_block = SimI_Mod_State_Ptr;
    int saved_counter = SimI_Fsm_Transit_Counter;
    SimI_Mod_State_Ptr = p->block;
    SimI_Fsm_Transit_Counter = SIMC_FSM_TRANSIT_LIMIT;
    g_run->frames.back().invocation = next_invocation();
    p->fsm_running = true;
    p->active_depth++;
    p->model->fsm();
    p->fsm_running = false;
    SimI_Mod_State_Ptr = saved_block;
    SimI_Fsm_Transit_Counter = saved_counter;
    g_run->frames.pop_back();
    leave_frame_of(p);
}

}  // namespace

void run_process(Process *p, const Frame &f) {
    if (p->fsm_running) reentry_fatal(p);
    g_run->frames.push_back(f);
    run_pushed(p);
}

namespace {

// Runs p for one interrupt delivered by the kernel (invoker mode 0); an
// interrupt for a destroyed process is counted and dropped. Inlined into
// the run loop for self interrupts.
[[gnu::always_inline]] inline void deliver_intrpt(Process *p, int type, int code, int strm, IciRef ici, Objid source) {
    if (!p || !p->alive) {
        g_run->dropped_intrpts++;
        if (p) release_if_unused(p);
        return;
    }
    if (p->fsm_running) reentry_fatal(p);
    Frame &f = g_run->frames.emplace_back();
    f.pro = p;
    f.itype = type;
    f.icode = code;
    f.istrm = strm;
    f.iici = ici;
    f.isource = source;
    run_pushed(p);
}

}  // namespace

void deliver_to(Process *p, int type, int code, int strm, IciRef ici, Objid source) {
    deliver_intrpt(p, type, code, strm, ici, source);
}

// ---------------------------------------------------------------------------
// The core room and the phases of a run (core_run.h).

namespace {

// A new run: no events, no processes, the clock at 0, the debugger as the
// run asks.
void core_begin_run(const RunSetup &setup) {
    g_run->active = true;
    g_run->now = 0.0;
    g_run->duration = setup.duration;
    g_run->events = 0;
    g_run->invocations = 0;
    g_run->dropped_intrpts = 0;
    g_run->dropped_packets = 0;
    g_run->link_losses = 0;
    g_run->ending = false;
    ev_forget_all();
    g_run->queue.clear();
    g_run->cancelled_entries = 0;
    g_run->endsim_calls.clear();
    g_run->proc_store.resize(1);
    g_run->proc_free.clear();
    g_run->next_pro_id = 1;
    SimI_Pro_Destroys_Pending = 0;
    g_run->frames.assign(1, Frame{});
    g_run->frames.reserve(64);
    g_run->mods.assign(objdb().modules.size(), ModuleRt{});
    g_run->libs = setup.libraries;
    g_run->odb_sink = setup.odb_sink;
    trace_configure(setup.trace_labels, setup.debug);
    SimI_Mod_State_Ptr = nullptr;
}

// Releases what the core still holds: pending events' packets and process
// state blocks. The debugger settings and output sink belong to the run
// that ends.
void core_teardown() {
    for (auto &e : g_run->ev)
        if (e.state != EvState::Free && e.carries_packet() && e.pk) prim_pk_destroy(e.pk), e.pk = nullptr;
    for (Process &p : g_run->proc_store)
        if (p.alive && p.block) prim_prg_mem_free(p.block), p.block = nullptr;
    g_run->queue.clear();
    g_run->cancelled_entries = 0;
    ev_forget_all();
    g_run->endsim_calls.clear();
    g_run->proc_store.resize(1);
    g_run->proc_free.clear();
    SimI_Pro_Destroys_Pending = 0;
    g_run->frames.assign(1, Frame{});
    g_run->active = false;
    SimI_Mod_State_Ptr = nullptr;
    g_run->odb_sink = nullptr;
    trace_configure({}, false);
}

}  // namespace

const Room core_room = {"events and processes", core_begin_run, core_teardown, nullptr, nullptr};

void core_start_roots() {
    auto &mods = objdb().modules;
    for (size_t i = 0; i < mods.size(); ++i) {
        if (mods[i].process_model.empty()) continue;
        Process *p = process_create(mods[i].process_model, static_cast<int>(i), nullptr, nullptr);
        if (!p)
            fatal({"Unable to create the root process of module " + obj_hname(mods[i].id),
                   "Process model \"" + mods[i].process_model + "\": its initialisation failed."});
        g_run->mods[i].root = p;
    }
    for (size_t i = 0; i < mods.size(); ++i) {
        Process *p = g_run->mods[i].root;
        if (!p) continue;
        g_run->events++;
        deliver_to(p, PRIMC_INTRPT_BEGSIM, 0, -1, IciRef{}, PRIMC_OBJID_INVALID);
    }
}

bool core_loop(const std::function<bool()> &checkpoint) {
    EventQueue::Entry next;
    while (queue_front(next)) {
        const double time = EventQueue::time_of(next.key);
        if (time > g_run->duration) break;
        g_run->queue.pop_front();
        // The next event's record is likely out of cache: fetch it while
        // this one is delivered.
        if (const EventQueue::Entry *after = g_run->queue.likely_next()) __builtin_prefetch(&g_run->ev[after->slot]);
        const EventRec &rec = g_run->ev[next.slot];
        if (rec.kind == EvKind::Self) {  // the common case, delivered here
            const EventRec e = rec;
            const IciRef ici = e.has_ici ? g_run->ev_args[next.slot].ici : IciRef{};
            ev_release(next.slot);
            Process *p = self_unqueued(e);
            if (!p) continue;  // cleared by its owner
            g_run->now = time;
            deliver_intrpt(p, PRIMC_INTRPT_SELF, e.code, -1, ici, PRIMC_OBJID_INVALID);
        } else {
            const Event e{rec, g_run->ev_args[next.slot]};
            ev_release(next.slot);
            g_run->now = time;
            g_run->frames[0].invocation = next_invocation();  // the kernel's own work for this event
            deliver(e);
        }
        if ((++g_run->events & 0xffff) == 0) {
            g_run->queue.trim();
            if (checkpoint && !checkpoint()) return false;
        }
    }
    return true;
}

void core_end_phase() {
    EventQueue::Entry next;
    if (queue_front(next) && EventQueue::time_of(next.key) > g_run->duration) g_run->now = g_run->duration;
    g_run->ending = true;
    g_run->frames[0].invocation = next_invocation();
    auto &mods = objdb().modules;
    for (size_t i = 0; i < mods.size(); ++i) {
        if (!mods[i].endsim_intrpt) continue;
        Process *p = g_run->mods[i].root;
        if (!p) continue;
        g_run->events++;
        deliver_to(p, PRIMC_INTRPT_ENDSIM, 0, -1, IciRef{}, PRIMC_OBJID_INVALID);
    }
    for (size_t k = 0; k < g_run->endsim_calls.size(); ++k) {
        const Evhandle h = g_run->endsim_calls[k];
        if (!ev_handle_pending(h)) continue;  // cancelled (its slot may serve another event now)
        const Event e{g_run->ev[h.ev_slot], g_run->ev_args[h.ev_slot]};
        ev_release(h.ev_slot);
        g_run->events++;
        deliver(e);
    }
}

// Runs the release hook of every process still alive, in process-id order,
// with that process current (a frame of its own, SimI_Mod_State_Ptr at its
// block; no interrupt), so that models free what their blocks own before
// the core's teardown frees the blocks. Runs after a fatal end as well. A
// fatal error in a hook is reported on stderr and the other hooks still
// run; returns the lines of the first such error (empty when there was none).
std::vector<std::string> core_release_processes() {
    std::vector<Process *> live;
    for (Process &p : g_run->proc_store)
        if (p.alive && p.block && p.model->release) live.push_back(&p);
    std::sort(live.begin(), live.end(), [](const Process *a, const Process *b) { return a->id < b->id; });
    std::vector<std::string> first_error;
    for (Process *p : live) {
        if (!p->alive || !p->block) continue;  // destroyed by an earlier hook
        const size_t depth = g_run->frames.size();
        void *saved = SimI_Mod_State_Ptr;
        try {
            Frame &f = g_run->frames.emplace_back();
            f.pro = p;
            f.invocation = next_invocation();
            SimI_Mod_State_Ptr = p->block;
            p->active_depth++;
            p->model->release();
            SimI_Mod_State_Ptr = saved;
            g_run->frames.pop_back();
            leave_frame_of(p);  // a hook that destroyed its own process: the termination runs now
        } catch (const SimEnd &e) {
            std::fprintf(stderr, "Fatal error in the release of process %d (%s) at the end of the run:\n", p->id,
                         p->model->name.c_str());
            for (const auto &l : e.lines) std::fprintf(stderr, "    %s\n", l.c_str());
            if (first_error.empty()) first_error = e.lines;
            SimI_Mod_State_Ptr = saved;
            g_run->frames.resize(depth);  // with the frames of invocations the error cut short
        }
    }
    return first_error;
}

}  // namespace simk

using namespace simk;

// ---------------------------------------------------------------------------
// Interrupt queries.

int prim_intrpt_type(void) { return cur_frame().itype; }
int prim_intrpt_code(void) { return cur_frame().icode; }
int prim_intrpt_strm(void) { return cur_frame().istrm; }
Ici *prim_intrpt_ici(void) { return ici_resolve(cur_frame().iici); }
Objid prim_intrpt_source(void) { return cur_frame().isource; }

// ---------------------------------------------------------------------------
// Scheduling.

Evhandle prim_intrpt_schedule_self(double time, int code) {
    Process *p = cur_frame().pro;
    if (!p) return Evhandle{0, 0};
    Evhandle h = schedule_event(EvKind::Self, time, p->id, code);
    EventRec &e = ev_rec(h);
    e.pro = p;
    e.word = p->self_epoch;
    p->queued++;
    p->selfs_since_clear++;
    return h;
}

Evhandle prim_intrpt_schedule_remote(double time, int code, Objid module) {
    const ModuleInfo *mi = objdb().module(module);
    if (!mi) return Evhandle{0, 0};
    return ev_schedule(EvKind::Remote, time, objdb().module_index[module], code);
}

Evhandle prim_intrpt_schedule_process(Prohandle pro, double time, int code) {
    Process *p = process_get(pro);
    if (!p) return Evhandle{0, 0};
    Evhandle h = ev_schedule(EvKind::Process, time, p->id, code);
    ev_rec(h).pro = p;
    p->queued++;
    return h;
}

Evhandle prim_intrpt_schedule_call(double time, int code, PrimT_Call_Proc proc, void *arg) {
    if (!proc) return Evhandle{0, 0};
    Evhandle h;
    if (time == PRIMC_TIME_ENDSIM) {
        uint32_t slot = ev_alloc();
        EventRec &e = g_run->ev[slot];
        e.state = EvState::EndSim;
        e.time = PRIMC_TIME_ENDSIM;
        g_run->ev_args[slot] = EventArgs{};
        h = Evhandle{slot, e.gen};
        g_run->endsim_calls.push_back(h);
    } else {
        h = ev_schedule(EvKind::Call, time, 0, code);
    }
    EventRec &e = ev_rec(h);
    e.kind = EvKind::Call;
    e.code = code;
    const Prohandle scheduler = process_handle(cur_frame().pro);
    e.word = static_cast<uint32_t>(scheduler.pro_id);
    e.proc = proc;
    set_event_ici(h, IciRef{});
    ev_args(h).strm = scheduler.reserved;
    ev_args(h).arg = arg;
    return h;
}

void prim_intrpt_force_remote(int code, Objid module) {
    const ModuleInfo *mi = objdb().module(module);
    if (!mi) return;
    Process *p = g_run->mods[objdb().module_index[module]].root;
    deliver_to(p, PRIMC_INTRPT_REMOTE, code, -1, installed_ici(), current_module());
}

void prim_intrpt_clear_self(void) {
    Process *p = cur_frame().pro;
    if (!p) return;
    p->self_epoch++;
    const uint32_t cleared = p->selfs_since_clear;
    p->selfs_since_clear = 0;
    if (cleared > 0) dead_entries_added(cleared);
}

int prim_ev_valid(Evhandle ev) { return ev_handle_pending(ev) ? 1 : 0; }
int prim_ev_pending(Evhandle ev) { return ev_handle_pending(ev) ? 1 : 0; }

int prim_ev_cancel(Evhandle ev) {
    if (!ev_handle_pending(ev)) return 0;
    EventRec &e = g_run->ev[ev.ev_slot];
    const bool queued = e.state == EvState::Queued;
    if (e.carries_packet() && e.pk) prim_pk_destroy(e.pk);
    Process *target = e.kind == EvKind::Self || e.kind == EvKind::Process ? unqueued_target(e) : nullptr;
    ev_release(ev.ev_slot);
    if (target) release_if_unused(target);
    if (queued) dead_entries_added(1);
    return -1;
}

double prim_ev_time(Evhandle ev) { return ev_handle_pending(ev) ? g_run->ev[ev.ev_slot].time : -1.0; }

// ---------------------------------------------------------------------------
// Processes.

Prohandle prim_pro_create(const char *model, void *parent_mem) {
    Process *cur = cur_frame().pro;
    if (!model || !cur) return Prohandle{0, 0};
    return process_handle(process_create(model, cur->module_idx, cur, parent_mem));
}

int prim_pro_invoke(Prohandle pro, void *arg_mem) {
    Process *p = process_get(pro);
    if (!p) return 0;
    Frame f = cur_frame();
    f.pro = p;
    f.argmem = arg_mem;
    f.invoker = process_handle(cur_frame().pro);
    f.mode = PRIMC_PRO_INVOKER_PROCESS;
    run_process(p, f);
    return -1;
}

// Runs the process's diagnostic entry point in a frame of its own (its
// block current, the caller's interrupt kept); the caller's context is back
// afterwards, also when the diagnostic ends the run.
int prim_pro_diag(Prohandle pro) {
    Process *p = process_get(pro);
    if (!p || !p->block || !p->model->diag) return 0;
    const size_t depth = g_run->frames.size();
    void *saved = SimI_Mod_State_Ptr;
    Frame f = cur_frame();
    f.pro = p;
    f.argmem = nullptr;
    f.invocation = next_invocation();
    g_run->frames.push_back(f);
    SimI_Mod_State_Ptr = p->block;
    p->active_depth++;
    try {
        p->model->diag();
    } catch (...) {
        SimI_Mod_State_Ptr = saved;
        g_run->frames.resize(depth);
        leave_frame_of(p);
        throw;
    }
    std::fflush(stdout);
    SimI_Mod_State_Ptr = saved;
    g_run->frames.resize(depth);
    leave_frame_of(p);
    return -1;
}

int prim_pro_destroy(Prohandle pro) {
    Process *p = process_get(pro);
    if (!p) return 0;
    if (p->active_depth > 0)
        set_destroy_pending(p, true);
    else
        finish_destroy(p);
    return -1;
}

Prohandle prim_pro_self(void) { return process_handle(cur_frame().pro); }

int prim_pro_id(Prohandle pro) { return pro.pro_id; }

int prim_pro_valid(Prohandle pro) { return process_get(pro) ? 1 : 0; }

int sim_pro_self_destroy_pending(void) {
    const Process *p = cur_frame().pro;
    return p != nullptr && p->destroy_pending ? 1 : 0;
}

Prohandle prim_pro_parent(Prohandle pro) {
    Process *p = process_get(pro);
    return p ? process_handle(process_get(p->parent)) : Prohandle{0, 0};
}

Prohandle prim_pro_invoker(Prohandle pro, int *mode) {
    auto &frames = g_run->frames;
    const Process *p = process_get(pro);
    for (size_t i = frames.size(); p && i-- > 1;) {
        if (frames[i].pro != p) continue;
        if (mode) *mode = frames[i].mode;
        if (frames[i].mode == PRIMC_PRO_INVOKER_PROCESS) return process_handle(process_get(frames[i].invoker));
        return Prohandle{0, 0};
    }
    if (mode) *mode = PRIMC_PRO_INVOKER_KERNEL;
    return Prohandle{0, 0};
}

void *prim_pro_argmem_access(void) { return cur_frame().argmem; }

void *prim_pro_parmem_access(void) {
    Process *p = cur_frame().pro;
    return p ? p->parmem : nullptr;
}

void prim_pro_modmem_install(void *mem) {
    Process *p = cur_frame().pro;
    if (p && p->module_idx >= 0) g_run->mods[p->module_idx].modmem = mem;
}

void *prim_pro_modmem_access(void) {
    Process *p = cur_frame().pro;
    return p && p->module_idx >= 0 ? g_run->mods[p->module_idx].modmem : nullptr;
}

void prim_pro_tag_set(Prohandle pro, const char *tag) {
    if (Process *p = process_get(pro)) p->tag = tag ? tag : "";
}

Objid prim_id_self(void) { return current_module(); }

void prim_ima_obj_svar_get(Objid module, const char *svar, void **addr_out) {
    if (!addr_out) return;
    *addr_out = nullptr;
    const ModuleInfo *mi = objdb().module(module);
    if (!mi || !g_run->active) return;
    Process *p = g_run->mods[objdb().module_index[module]].root;
    if (p && p->block) p->model->svar(p->block, svar, addr_out);
}

double prim_sim_time(void) { return g_run->now; }
