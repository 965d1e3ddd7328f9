// streams.cpp: packet streams between modules, module subqueues and
// point-to-point links (the streams room).
//
// A send on output stream i of the caller's module goes to the module and
// input stream its ModuleInfo::out[i] names. Plain and delayed sends
// schedule a stream event; at its time the packet joins the input stream's
// FIFO and the module's root process gets a stream interrupt. A forced send
// does both at once, before the send returns. A quiet send only queues.
//
// A point-to-point transmitter module has no process: a packet that reaches
// its input stream i leaves on channel i after the packets before it
// (transmission delay = size / data rate), crosses the link (propagation
// delay: the link's delay procedure when it names one, else its "delay"),
// and arrives at the far receiver, whose output stream i hands it on.
// Packets that cross a link carry no ICI. A link's "drop packets" (and
// "drop packets reverse") attribute numbers packets of its first (second)
// end's transmitter, counted from 1 over all its channels, that are
// transmitted as usual and then destroyed instead of delivered (a loss
// that transport tests ask for).
//
// A stream interrupt goes to the process registered for that input stream
// (the ports room, ports.h), else to the module's root process.
#include <cstdio>
#include <deque>
#include <vector>

#include "ports.h"
#include "radio.h"
#include "streams.h"

namespace simk {

namespace {

// A FIFO of packets linked through their queue link.
struct PkFifo {
    Packet *head = nullptr;
    Packet *tail = nullptr;
    int count = 0;

    void push(Packet *pk) {
        pk_queue_next_set(pk, nullptr);
        if (tail)
            pk_queue_next_set(tail, pk);
        else
            head = pk;
        tail = pk;
        count++;
    }

    Packet *pop() {
        Packet *pk = head;
        if (!pk) return nullptr;
        head = pk_queue_next(pk);
        if (!head) tail = nullptr;
        pk_queue_next_set(pk, nullptr);
        count--;
        return pk;
    }
};

// What the room keeps of one module.
struct StreamMod {
    std::vector<PkFifo> in;                  // input streams
    std::vector<std::deque<Packet *>> subq;  // packet subqueues
    std::vector<double> tx_busy_until;       // point-to-point transmitter channels
    int64_t tx_sent = 0;                     // packets transmitted, every channel together
    size_t tx_drop_next = 0;                 // the next of ModuleInfo::tx_drop to come
};

struct StreamsState {
    std::vector<StreamMod> mods;  // by module index
};

RoomState<StreamsState> g_streams;

// Every module gets its input streams and idle transmitter channels.
void streams_begin_run(const RunSetup &) {
    const auto &modules = objdb().modules;
    g_streams->mods.assign(modules.size(), StreamMod{});
    for (size_t i = 0; i < modules.size(); ++i) {
        g_streams->mods[i].in.resize(modules[i].n_in);
        g_streams->mods[i].tx_busy_until.assign(modules[i].tx.size(), 0.0);
    }
}

// Destroys the packets still on input streams and in subqueues.
void streams_teardown() {
    for (StreamMod &m : g_streams->mods) {
        for (PkFifo &f : m.in)
            while (Packet *pk = f.pop()) prim_pk_destroy(pk);
        for (auto &q : m.subq)
            for (Packet *pk : q) prim_pk_destroy(pk);
        m.subq.clear();
    }
}

StreamMod *cur_mod() {
    Process *p = cur_frame().pro;
    if (!p || p->module_idx < 0) return nullptr;
    return &g_streams->mods[p->module_idx];
}

const OutStream *out_stream(int outstrm, int &module_idx) {
    Process *p = cur_frame().pro;
    if (!p || p->module_idx < 0) return nullptr;
    const ModuleInfo &mi = objdb().modules[p->module_idx];
    if (outstrm < 0 || static_cast<size_t>(outstrm) >= mi.out.size()) return nullptr;
    const OutStream &os = mi.out[outstrm];
    if (os.dest_module == PRIMC_OBJID_INVALID) return nullptr;
    module_idx = objdb().module_index[os.dest_module];
    return &os;
}

using DelayProc = double (*)(Objid);

double link_propagation_delay(Objid link) {
    char proc_name[PRIMC_NAME_SIZE];
    if (prim_ima_obj_attr_text_get(link, "propdel model", proc_name, sizeof proc_name) && proc_name[0]) {
        auto proc = reinterpret_cast<DelayProc>(run_symbol(proc_name));
        if (!proc)
            fatal({"Link " + obj_hname(link) + ": its delay procedure \"" + std::string(proc_name) +
                   "\" is not in the model libraries."});
        return proc(link);
    }
    double delay = 0.0;
    prim_ima_obj_attr_get(link, "delay", &delay);
    return delay;
}

// Consumes pk: destroys it, counted in counter, with the reason under the
// debugger.
void discard(Packet *pk, const char *reason, int64_t &counter) {
    counter++;
    if (debug_on()) odb_line(std::string("Packet dropped: ") + reason);
    prim_pk_destroy(pk);
}

// Consumes pk: transmits it on channel `channel` of transmitter module_idx.
void pt_transmit(int module_idx, int channel, Packet *pk) {
    const ModuleInfo &mi = objdb().modules[module_idx];
    if (channel < 0 || static_cast<size_t>(channel) >= mi.tx.size() || mi.tx[channel].link == PRIMC_OBJID_INVALID) {
        drop_packet(pk, "point-to-point transmitter channel not attached to a link");
        return;
    }
    const TxChannel &ch = mi.tx[channel];
    Run &r = run_state();
    double &busy = g_streams->mods[module_idx].tx_busy_until[channel];
    double start = busy > r.now ? busy : r.now;
    double tx_time = ch.data_rate > 0.0 ? static_cast<double>(prim_pk_total_size_get(pk)) / ch.data_rate : 0.0;
    busy = start + tx_time;
    StreamMod &m = g_streams->mods[module_idx];
    if (++m.tx_sent == (m.tx_drop_next < mi.tx_drop.size() ? mi.tx_drop[m.tx_drop_next] : 0)) {
        ++m.tx_drop_next;
        discard(pk, "lost on its link (\"drop packets\")", r.link_losses);
        return;
    }
    double arrival = busy + link_propagation_delay(ch.link);
    const Evhandle h = ev_schedule(EvKind::LinkArrival, arrival, objdb().module_index[ch.rx_module], 0);
    ev_rec(h).pk = pk;
    set_event_ici(h, IciRef{});
    ev_args(h).strm = ch.rx_channel;
    ev_args(h).source = mi.id;
}

// Buses are topology only: nothing models transmission on them, so a
// packet that reaches a bus transmitter ends the run instead of vanishing.
[[noreturn]] void bus_transmit(const ModuleInfo &mi, Packet *pk) {
    prim_pk_destroy(pk);
    fatal({"A packet was sent into the bus transmitter " + obj_hname(mi.id) + ".",
           "Bus links are topology only: the kernel does not transmit packets on buses."});
}

// A packet reaches input stream instrm of module_idx (consumes pk); the
// process registered for that stream, else the root process, gets a stream
// interrupt when `interrupt` is set.
void strm_arrival(int module_idx, int instrm, Packet *pk, IciRef ici, Objid source, bool interrupt) {
    const ModuleInfo &mi = objdb().modules[module_idx];
    if (mi.type == PRIMC_OBJTYPE_PT_TX) {
        pt_transmit(module_idx, instrm, pk);
        return;
    }
    if (mi.type == PRIMC_OBJTYPE_BUS_TX) bus_transmit(mi, pk);
    if (mi.type == PRIMC_OBJTYPE_RA_TX) {
        radio_transmit(module_idx, instrm, pk);
        return;
    }
    StreamMod &m = g_streams->mods[module_idx];
    Process *to = nullptr;
    if (instrm >= 0 && static_cast<size_t>(instrm) < m.in.size()) {
        to = port_receiver(module_idx, instrm);
        if (!to) to = run_state().mods[module_idx].root;
    }
    if (!to) {
        drop_packet(pk, "no process receives this input stream");
        return;
    }
    m.in[instrm].push(pk);
    if (interrupt) deliver_to(to, PRIMC_INTRPT_STRM, 0, instrm, ici, source);
}

void send(Packet *pk, int outstrm, double delay, int how) {
    if (!pk) return;
    int dest_idx = -1;
    const OutStream *os = out_stream(outstrm, dest_idx);
    if (!os) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "send on output stream %d, which is not connected", outstrm);
        drop_packet(pk, buf);
        return;
    }
    IciRef ici = installed_ici();
    Objid source = current_module();
    enum { Plain, Forced, Quiet };
    if (how == Forced || how == Quiet) {
        strm_arrival(dest_idx, os->dest_index, pk, ici, source, how == Forced);
        return;
    }
    Evhandle h = ev_schedule(EvKind::Strm, run_state().now + delay, dest_idx, 0);
    ev_rec(h).pk = pk;
    ev_args(h).strm = os->dest_index;
}

}  // namespace

const Room streams_room = {"streams", streams_begin_run, streams_teardown, nullptr, nullptr};

void drop_packet(Packet *pk, const char *reason) { discard(pk, reason, run_state().dropped_packets); }

void deliver_strm(const Event &e) { strm_arrival(e.rec.target(), e.args.strm, e.rec.pk, e.ici(), e.args.source, true); }

void strm_arrive(int module_idx, int instrm, Packet *pk, Objid source) {
    strm_arrival(module_idx, instrm, pk, IciRef{}, source, true);
}

// The packet arrives at the receiver (the event's target) on the channel of
// its stream and leaves on the receiver's output stream of that index.
void deliver_link_arrival(const Event &e) {
    const ModuleInfo &mi = objdb().modules[e.rec.target()];
    const int channel = e.args.strm;
    if (channel < 0 || static_cast<size_t>(channel) >= mi.out.size() ||
        mi.out[channel].dest_module == PRIMC_OBJID_INVALID) {
        drop_packet(e.rec.pk, "point-to-point receiver channel not connected to a module");
        return;
    }
    const OutStream &os = mi.out[channel];
    strm_arrival(objdb().module_index[os.dest_module], os.dest_index, e.rec.pk, IciRef{}, mi.id, true);
}

}  // namespace simk

using namespace simk;

void prim_pk_send(Packet *pk, int outstrm) { send(pk, outstrm, 0.0, 0); }
void prim_pk_send_delayed(Packet *pk, int outstrm, double delay) { send(pk, outstrm, delay < 0.0 ? 0.0 : delay, 0); }
void prim_pk_send_forced(Packet *pk, int outstrm) { send(pk, outstrm, 0.0, 1); }
void prim_pk_send_quiet(Packet *pk, int outstrm) { send(pk, outstrm, 0.0, 2); }

Packet *prim_pk_get(int instrm) {
    StreamMod *m = cur_mod();
    if (!m || instrm < 0 || static_cast<size_t>(instrm) >= m->in.size()) return nullptr;
    return m->in[instrm].pop();
}

int prim_strm_pk_count(int instrm) {
    StreamMod *m = cur_mod();
    if (!m || instrm < 0 || static_cast<size_t>(instrm) >= m->in.size()) return 0;
    return m->in[instrm].count;
}

void prim_strm_flush(int instrm) {
    StreamMod *m = cur_mod();
    if (!m || instrm < 0 || static_cast<size_t>(instrm) >= m->in.size()) return;
    while (Packet *pk = m->in[instrm].pop()) prim_pk_destroy(pk);
}

// Subqueues have no capacity limit: insertion always succeeds.
int prim_subq_pk_insert(int subq, Packet *pk, int pos) {
    StreamMod *m = cur_mod();
    if (!m || !pk || subq < 0) return 1;
    if (static_cast<size_t>(subq) >= m->subq.size()) m->subq.resize(subq + 1);
    auto &q = m->subq[subq];
    if (pos == PRGC_LISTPOS_TAIL || pos == static_cast<int>(q.size()))
        q.push_back(pk);
    else if (pos == PRGC_LISTPOS_HEAD || pos == 0)
        q.push_front(pk);
    else if (pos > 0 && pos < static_cast<int>(q.size()))
        q.insert(q.begin() + pos, pk);
    else
        return 1;
    return 0;
}

namespace {
std::deque<Packet *> *subq_of(int subq) {
    StreamMod *m = cur_mod();
    if (!m || subq < 0 || static_cast<size_t>(subq) >= m->subq.size()) return nullptr;
    return &m->subq[subq];
}
int subq_pos(const std::deque<Packet *> &q, int pos) {
    if (q.empty()) return -1;
    if (pos == PRGC_LISTPOS_HEAD) return 0;
    if (pos == PRGC_LISTPOS_TAIL) return static_cast<int>(q.size()) - 1;
    return pos >= 0 && pos < static_cast<int>(q.size()) ? pos : -1;
}
}  // namespace

Packet *prim_subq_pk_access(int subq, int pos) {
    auto *q = subq_of(subq);
    if (!q) return nullptr;
    int i = subq_pos(*q, pos);
    return i < 0 ? nullptr : (*q)[i];
}

Packet *prim_subq_pk_remove(int subq, int pos) {
    auto *q = subq_of(subq);
    if (!q) return nullptr;
    int i = subq_pos(*q, pos);
    if (i < 0) return nullptr;
    Packet *pk = (*q)[i];
    q->erase(q->begin() + i);
    return pk;
}

int prim_subq_pk_count(int subq) {
    auto *q = subq_of(subq);
    return q ? static_cast<int>(q->size()) : 0;
}

int prim_q_empty(void) {
    StreamMod *m = cur_mod();
    if (!m) return 1;
    for (auto &q : m->subq)
        if (!q.empty()) return 0;
    return 1;
}
