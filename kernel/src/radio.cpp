// radio.cpp: radio links (the radio room): transmitters, receivers, their
// channels, the pipeline stages they name, and the statistic wires.
//
// A radio transmitter module has no process: a packet that reaches its
// input stream k (streams.cpp) is transmitted on its channel k, after the
// transmission in progress and those waiting before it. For one
// transmission, at its start:
//
//   transmitter slots filled -> txdel (slot 4: the duration; the
//   transmitter is busy for it) -> for each receiver channel of the
//   channel's receiver group: receiver slots filled -> closure (8 = 0
//   ends it) -> chanmatch (45 = 2 ends it) -> tagain -> propdel (45 = 2
//   ends it) -> slot 10 -> ragain -> the reception begins at start +
//   slot 9 and ends at (start + slot 4) + slot 56.
//
// A reception that begins (deliver_radio_rx_start) first ends every
// reception of its channel due to end now, then runs power (which may take
// the channel's signal lock or make it noise) and bkgnoise, then for each
// reception A in progress on the channel: error (A valid), inoise (A, it),
// snr and ber (A valid); then snr and ber for itself when valid. A
// reception that ends (deliver_radio_rx_end) runs, when valid, error and
// ecc and, with slot 42 = 1, is delivered on the receiver's output stream
// k; every valid reception it overlapped gets error, its interference
// (slot 48) less the ended one's power (slot 11), snr and ber.
//
// Receptions do not copy the packet: every reception keeps a transmission-
// data block of its own and lends it to the transmitted packet while one of
// its stages runs; a delivered reception's copy of the packet gets its
// block. The packet is destroyed once its transmission and receptions have
// all ended. Receiver groups are formed once per transmitter channel, at
// its first transmission. Attributes are read through pointers found when
// the run begins, so a value a model writes is seen by the next frame.
//
//   per transmission   txdel once; per group member the slot fill (a copy
//                      of the transmitter's block) and up to five stages
//   per reception      two events, its stages; a copy of the packet when
//                      it is delivered
//   records            transmissions, receptions and blocks come from pools
//
// The statistic "busy" of a transmitter is 1 from the start to the end of
// each transmission; that of a receiver while at least one valid reception
// holds a channel's signal lock. Every edge a statistic wire passes on is a
// statistic interrupt (an event at the current time) to the wire's
// destination.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "format.h"
#include "radio.h"
#include "radio_td.h"
#include "streams.h"

namespace simk {
namespace {

// Slots the kernel fills or reads (sim_kernel.h has the whole table).
namespace slot {
constexpr int kOverlaps = 3, kTxDelay = 4, kRxChannel = 6, kDistStart = 7, kClosure = 8, kPropStart = 9, kRxEnd = 10,
              kPower = 11, kTxFreq = 19, kTxBandwidth = 20, kTxRate = 21, kTxPower = 22, kTxCode = 23, kRxFreq = 24,
              kRxBandwidth = 25, kRxRate = 26, kRxCode = 27, kTxPos = 30, kRxPos = 35, kAccepted = 42, kTxMod = 43,
              kRxMod = 44, kMatch = 45, kNoiseFigure = 46, kInterference = 48, kProcGain = 51, kEccThreshold = 53,
              kActualBer = 54, kDistEnd = 55, kPropEnd = 56, kTxPattern = 57, kRxPattern = 60, kTxAngles = 61,
              kRxAngles = 65;
}  // namespace slot

constexpr int kValid = 0, kIgnore = 2;  // match status (slot 45); 1 is noise

const std::vector<const char *> kTxStageAttrs = {"rxgroup model",   "txdel model",  "closure model",
                                                 "chanmatch model", "tagain model", "propdel model"};
const std::vector<const char *> kRxStageAttrs = {"ragain model", "power model", "bkgnoise model", "inoise model",
                                                 "snr model",    "ber model",   "error model",    "ecc model"};
enum TxStage { kRxGroup, kTxDel, kClosure, kChanMatch, kTaGain, kPropDel };
enum RxStage { kRaGain, kPowerStage, kBkgNoise, kINoise, kSnr, kBer, kError, kEcc };

struct Vec3 {
    double x = 0.0, y = 0.0, z = 0.0;
};

double distance(const Vec3 &a, const Vec3 &b) {
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// A node's position: its "geo_*" (the start) plus "velocity_*" times t.
struct NodePos {
    const Attr *geo[3] = {};
    const Attr *vel[3] = {};
    Vec3 at(double t) const {
        return {geo[0]->dval + vel[0]->dval * t, geo[1]->dval + vel[1]->dval * t, geo[2]->dval + vel[2]->dval * t};
    }
};

struct Reception;

// A channel row of a radio transmitter or receiver.
struct Channel {
    Objid id = PRIMC_OBJID_INVALID;
    int xcvr = 0;   // its transceiver, in the room's transmitters or receivers
    int index = 0;  // k: the input stream (transmitter) or output stream (receiver) it serves
    const Attr *rate = nullptr, *freq = nullptr, *bw = nullptr, *code = nullptr, *mod = nullptr;
    const Attr *power = nullptr;                                                    // transmitter
    const Attr *noise = nullptr, *gain = nullptr, *ecc = nullptr, *lock = nullptr;  // receiver
    std::string mod_name;  // the "modulation" mod_table was found for
    const void *mod_table = nullptr;
    bool grouped = false;             // transmitter: its receiver group is formed
    std::vector<int> group;           // transmitter: receiver channels, in object-id order
    std::vector<Reception *> active;  // receiver: receptions in progress, in the order they began
};

// A radio transmitter or receiver module.
struct Xcvr {
    int module = 0;  // module index
    Objid id = PRIMC_OBJID_INVALID;
    bool tx = false;
    bool active = false;  // a stream reaches it: its stages are named and found
    NodePos node;
    const Attr *pattern = nullptr;
    const Attr *angle[4] = {};
    std::string pattern_name;  // the "antenna pattern" pattern_table was found for
    const void *pattern_table = nullptr;
    int first_channel = 0, n_channels = 0;  // in the room's transmitter or receiver channels
    void *stage[8] = {};                    // by TxStage or RxStage
    std::string stage_name[8];
    std::vector<int> wires;  // statistic wires from its "busy", indexes into objdb().statwires
    // Transmitter: one transmission at a time, the others wait in order.
    bool busy = false;
    std::vector<std::pair<Packet *, int>> waiting;  // (packet, channel k) from waiting_head on
    size_t waiting_head = 0;
    // Receiver: valid receptions that hold a channel's signal lock.
    int locks = 0;
};

struct Transmission {
    Packet *pk = nullptr;  // owned; its transmission data is the transmitter's slots
    int channel = 0;       // transmitter channel
    double end = 0.0;      // start + slot 4
    int refs = 0;          // 1 while on the air, plus one per reception not ended
    uint32_t gen = 1;
    size_t live_pos = 0;
};

struct Reception {
    Transmission *t = nullptr;
    TdBlock *td = nullptr;  // owned until a delivered copy takes it
    int channel = 0;        // receiver channel
    double end = 0.0;       // slot 10
    bool locked = false;    // valid after power with the channel's lock taken: the receiver is busy
    uint32_t gen = 1;
    size_t live_pos = 0;
    std::vector<std::pair<Reception *, uint32_t>> pairs;  // receptions it overlapped (with their gen)
};

struct RadioState {
    std::vector<Xcvr> txs, rxs;
    std::vector<Channel> tx_channels, rx_channels;
    std::vector<int> xcvr_of;     // module index -> index in txs or rxs, -1 for other modules
    std::vector<int> rx_offered;  // receiver channels of active receivers, in object-id order
    SlabPool<Transmission, 64> tx_pool;
    SlabPool<Reception, 256> rx_pool;
    std::vector<Transmission *> live_tx;
    std::vector<Reception *> live_rx;
    TdBlock *scratch = nullptr;  // the block tried on a group member that may be ignored
};

RoomState<RadioState> g_radio;

// ---------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------

template <class T>
void live_add(std::vector<T *> &live, T *r) {
    r->live_pos = live.size();
    live.push_back(r);
}

template <class T>
void live_remove(std::vector<T *> &live, T *r) {
    live[r->live_pos] = live.back();
    live[r->live_pos]->live_pos = r->live_pos;
    live.pop_back();
    r->gen = r->gen + 1 == 0 ? 1 : r->gen + 1;
}

void transmission_unref(Transmission *t) {
    if (--t->refs > 0) return;
    RadioState &st = *g_radio;
    Packet *pk = t->pk;
    t->pk = nullptr;
    live_remove(st.live_tx, t);
    st.tx_pool.give(t);
    prim_pk_destroy(pk);
}

void reception_release(Reception *r) {
    RadioState &st = *g_radio;
    td_free(r->td);
    r->td = nullptr;
    r->pairs.clear();
    Transmission *t = r->t;
    live_remove(st.live_rx, r);
    st.rx_pool.give(r);
    transmission_unref(t);
}

// ---------------------------------------------------------------------
// Stage calls
// ---------------------------------------------------------------------

// Lends a block to a packet for the guard's lifetime (the packet's own
// comes back also when a stage ends the run).
class Lend {
  public:
    Lend(Packet *pk, TdBlock *td) : pk_(pk), saved_(pk_td(pk)) { pk_td_set(pk, td); }
    ~Lend() { pk_td_set(pk_, saved_); }
    Lend(const Lend &) = delete;
    Lend &operator=(const Lend &) = delete;

  private:
    Packet *pk_;
    TdBlock *saved_;
};

void run_stage(const Xcvr &x, int stage, Packet *pk) { reinterpret_cast<PrimT_Ra_Stage_Proc>(x.stage[stage])(pk); }

// Runs a receiver stage for reception r.
void rx_stage(const Xcvr &rx, int stage, Reception *r) {
    Lend lend(r->t->pk, r->td);
    run_stage(rx, stage, r->t->pk);
}

bool valid(const Reception *r) { return r->td->integer(slot::kMatch) == kValid; }

// A new SNR (and bit error rate) for a valid reception.
void rx_snr(const Xcvr &rx, Reception *r) {
    Lend lend(r->t->pk, r->td);
    run_stage(rx, kSnr, r->t->pk);
    run_stage(rx, kBer, r->t->pk);
}

// The kernel frame for stage calls made from inside a process (a forced
// or quiet send to a transmitter): no process is current while they run.
class KernelFrame {
  public:
    KernelFrame() : depth_(run_state().frames.size()), pushed_(cur_frame().pro != nullptr) {
        if (pushed_) run_state().frames.emplace_back().invocation = next_invocation();
    }
    ~KernelFrame() {
        if (pushed_) run_state().frames.resize(depth_);
    }
    KernelFrame(const KernelFrame &) = delete;
    KernelFrame &operator=(const KernelFrame &) = delete;

  private:
    size_t depth_;
    bool pushed_;
};

std::string xcvr_name(const Xcvr &x) {
    return std::string(x.tx ? "Radio transmitter " : "Radio receiver ") + obj_hname(x.id);
}

// A delay or duration a stage left in a slot: finite and not negative.
double checked_time(const Xcvr &x, int stage, const TdBlock &td, int s, const char *what) {
    const double v = td.dbl(s);
    if (std::isfinite(v) && v >= 0.0) [[likely]]
        return v;
    fatal({xcvr_name(x) + ": its stage \"" + x.stage_name[stage] + "\" (" +
               (x.tx ? kTxStageAttrs : kRxStageAttrs)[static_cast<size_t>(stage)] + ") left " + what + " " +
               std::to_string(v) + " in slot " + std::to_string(s) + ".",
           "Durations and delays must be finite and not negative."});
}

// ---------------------------------------------------------------------
// Attributes read at transmission time
// ---------------------------------------------------------------------

const void *modulation_of(Channel &c, const Xcvr &x) {
    if (c.mod->sval != c.mod_name) [[unlikely]] {
        const void *table = prim_tbl_mod_find(c.mod->sval.c_str());
        if (!table)
            fatal({xcvr_name(x) + " channel " + std::to_string(c.index) +
                       ": attribute \"modulation\": unknown modulation \"" + c.mod->sval + "\".",
                   "Modulations: " + radio_modulation_names() + "."});
        c.mod_name = c.mod->sval;
        c.mod_table = table;
    }
    return c.mod_table;
}

// The transceiver's antenna pattern, NULL for none.
const void *pattern_of(Xcvr &x) {
    if (x.pattern->sval.empty()) return nullptr;
    if (x.pattern->sval != x.pattern_name) [[unlikely]] {
        const void *table = prim_tbl_pat_find(x.pattern->sval.c_str());
        if (!table)
            fatal({xcvr_name(x) + ": attribute \"antenna pattern\": no model directory has the pattern file \"" +
                   x.pattern->sval + ".gdf\"."});
        x.pattern_name = x.pattern->sval;
        x.pattern_table = table;
    }
    return x.pattern_table;
}

void set_pos(TdBlock &td, int first, const Vec3 &p) {
    td.set_dbl(first, p.x);
    td.set_dbl(first + 1, p.y);
    td.set_dbl(first + 2, p.z);
}

void set_angles(TdBlock &td, int first, const Xcvr &x) {
    for (int i = 0; i < 4; ++i) td.set_dbl(first + i, x.angle[i]->dval);
}

void fill_tx_slots(TdBlock &td, Channel &c, Xcvr &x, const Vec3 &pos) {
    td.set_dbl(slot::kTxFreq, c.freq->dval);
    td.set_dbl(slot::kTxBandwidth, c.bw->dval);
    td.set_dbl(slot::kTxRate, c.rate->dval);
    td.set_dbl(slot::kTxPower, c.power->dval);
    td.set_dbl(slot::kTxCode, c.code->dval);
    td.set_ptr(slot::kTxMod, modulation_of(c, x));
    set_pos(td, slot::kTxPos, pos);
    if (const void *pat = pattern_of(x)) td.set_ptr(slot::kTxPattern, pat);
    set_angles(td, slot::kTxAngles, x);
}

// What a receiver contributes to every reception of one transmission
// (its channels follow each other in a group).
struct RxSide {
    int xcvr = -1;
    Vec3 start;                         // its position at the transmission's start
    double d_start = 0.0, d_end = 0.0;  // its distances from the transmitter at the start and at the end
    const void *pattern = nullptr;
};

void fill_rx_slots(TdBlock &td, Channel &c, Xcvr &rx, const RxSide &side) {
    td.set_int(slot::kRxChannel, c.id);
    td.set_dbl(slot::kDistStart, side.d_start);
    td.set_dbl(slot::kDistEnd, side.d_end);
    td.set_dbl(slot::kRxFreq, c.freq->dval);
    td.set_dbl(slot::kRxBandwidth, c.bw->dval);
    td.set_dbl(slot::kRxRate, c.rate->dval);
    td.set_dbl(slot::kRxCode, c.code->dval);
    set_pos(td, slot::kRxPos, side.start);
    td.set_ptr(slot::kRxMod, modulation_of(c, rx));
    td.set_dbl(slot::kNoiseFigure, c.noise->dval);
    td.set_dbl(slot::kProcGain, c.gain->dval);
    td.set_dbl(slot::kEccThreshold, c.ecc->dval);
    if (side.pattern) td.set_ptr(slot::kRxPattern, side.pattern);
    set_angles(td, slot::kRxAngles, rx);
}

// ---------------------------------------------------------------------
// Statistic wires
// ---------------------------------------------------------------------

void busy_edge(const Xcvr &x, bool rising) {
    const auto &wires = objdb().statwires;
    for (int w : x.wires) {
        const StatWire &sw = wires[static_cast<size_t>(w)];
        if (!(rising ? sw.rising : sw.falling)) continue;
        const Evhandle h = ev_schedule(EvKind::Stat, now(), objdb().module_index[sw.dest], sw.dest_index);
        set_event_ici(h, IciRef{});
        ev_args(h).source = sw.src;
    }
}

// ---------------------------------------------------------------------
// Transmissions
// ---------------------------------------------------------------------

// Schedules an event of the room for a transmission or reception record,
// with no ICI; the record's generation comes back in the event's code.
void schedule(EvKind kind, double time, void *record, uint32_t gen) {
    const Evhandle h = ev_schedule(kind, time, 0, static_cast<int>(gen));
    set_event_ici(h, IciRef{});
    ev_args(h).source = PRIMC_OBJID_INVALID;
    ev_rec(h).arg = record;
}

// Forms the receiver group of transmitter channel c: every offered
// receiver channel for which the transmitter's rxgroup stage answers 1.
void form_group(Channel &c, const Xcvr &x) {
    RadioState &st = *g_radio;
    auto rxgroup = reinterpret_cast<PrimT_Ra_Rxgroup_Proc>(x.stage[kRxGroup]);
    for (int rc : st.rx_offered)
        if (rxgroup(c.id, st.rx_channels[static_cast<size_t>(rc)].id) == 1) c.group.push_back(rc);
    c.grouped = true;
}

// The transmission-start stages for one group member, on the packet with
// the member's block lent; false when the reception is ignored.
bool member_stages(const Xcvr &x, Packet *pk, const TdBlock &td) {
    run_stage(x, kClosure, pk);
    if (td.integer(slot::kClosure) == 0) return false;
    run_stage(x, kChanMatch, pk);
    if (td.integer(slot::kMatch) == kIgnore) return false;
    run_stage(x, kTaGain, pk);
    run_stage(x, kPropDel, pk);
    return td.integer(slot::kMatch) != kIgnore;
}

// Consumes pk: starts its transmission on transmitter channel ci now.
void start_transmission(int ci, Packet *pk) {
    RadioState &st = *g_radio;
    Channel &c = st.tx_channels[static_cast<size_t>(ci)];
    Xcvr &x = st.txs[static_cast<size_t>(c.xcvr)];
    const double start = now();

    Transmission *t = st.tx_pool.take();
    t->pk = pk;
    t->channel = ci;
    t->refs = 1;
    live_add(st.live_tx, t);
    td_free(pk_td(pk));  // the transmitter's slots replace any the packet had
    TdBlock *txd = td_new();
    pk_td_set(pk, txd);
    const Vec3 tx_start = x.node.at(start);
    fill_tx_slots(*txd, c, x, tx_start);

    if (!c.grouped) form_group(c, x);
    run_stage(x, kTxDel, pk);
    t->end = start + checked_time(x, kTxDel, *txd, slot::kTxDelay, "a transmission delay");
    x.busy = true;
    busy_edge(x, true);
    schedule(EvKind::RadioTxEnd, t->end, t, t->gen);

    const Vec3 tx_end = x.node.at(t->end);
    RxSide side;
    for (int rc : c.group) {
        Channel &r = st.rx_channels[static_cast<size_t>(rc)];
        Xcvr &rx = st.rxs[static_cast<size_t>(r.xcvr)];
        if (side.xcvr != r.xcvr) {
            const Vec3 rx_start = rx.node.at(start);
            side = RxSide{r.xcvr, rx_start, distance(tx_start, rx_start), distance(tx_end, rx.node.at(t->end)),
                          pattern_of(rx)};
        }
        if (!st.scratch) st.scratch = td_new();
        TdBlock &td = *st.scratch;
        td.assign(*txd);
        fill_rx_slots(td, r, rx, side);
        double begin = 0.0, end = 0.0;
        {
            Lend lend(pk, &td);
            if (!member_stages(x, pk, td)) continue;
            begin = start + checked_time(x, kPropDel, td, slot::kPropStart, "a propagation delay");
            end = t->end + checked_time(x, kPropDel, td, slot::kPropEnd, "a propagation delay");
            if (end < begin) [[unlikely]]
                fatal({xcvr_name(x) + ": its stage \"" + x.stage_name[kPropDel] +
                           "\" (propdel model) makes a reception at " + obj_hname(r.id) + " end before it begins (" +
                           std::to_string(end) + " < " + std::to_string(begin) + ").",
                       "The propagation delay at the end (slot 56) can be shorter than at the start (slot 9) by at "
                       "most the transmission delay (slot 4)."});
            td.set_dbl(slot::kRxEnd, end);
            run_stage(rx, kRaGain, pk);
        }
        Reception *rec = st.rx_pool.take();
        rec->t = t;
        rec->td = st.scratch;
        st.scratch = nullptr;
        rec->channel = rc;
        rec->end = end;
        rec->locked = false;
        live_add(st.live_rx, rec);
        t->refs++;
        schedule(EvKind::RadioRxStart, begin, rec, rec->gen);
    }
}

// ---------------------------------------------------------------------
// Receptions
// ---------------------------------------------------------------------

// Consumes r's block: hands a copy of its packet, with r's slots, on at
// the receiver's output stream of r's channel.
void deliver_copy(Reception *r, const Xcvr &rx, const Channel &c) {
    Packet *orig = r->t->pk;
    Packet *copy = nullptr;
    {
        Lend none(orig, nullptr);  // the copy takes r's block, not a copy of the transmitter's
        copy = prim_pk_copy(orig);
    }
    pk_td_set(copy, r->td);
    r->td = nullptr;
    const ModuleInfo &mi = objdb().modules[static_cast<size_t>(rx.module)];
    const size_t k = static_cast<size_t>(c.index);
    if (k >= mi.out.size() || mi.out[k].dest_module == PRIMC_OBJID_INVALID) {
        drop_packet(copy, "radio receiver channel not connected to a module");
        return;
    }
    strm_arrive(objdb().module_index[mi.out[k].dest_module], mi.out[k].dest_index, copy, mi.id);
}

[[gnu::cold, gnu::noinline]] void trace_end(const Reception *r, const Channel &c, const Xcvr &rx, bool was_valid,
                                            bool delivered) {
    const TdBlock &td = *r->td;
    odb_line("radio: packet " + std::to_string(prim_pk_id(r->t->pk)) + " at " + obj_hname(rx.id) + " channel " +
             std::to_string(c.index) + ": " + (was_valid ? "valid" : "noise") + ", " +
             std::to_string(td.integer(slot::kOverlaps)) + " overlap(s), bit error rate " +
             std::to_string(td.dbl(slot::kActualBer)) + (delivered ? ", delivered" : ", not delivered"));
}

// The end of reception r (its event, or a reception that begins on its
// channel at the time it ends).
void end_reception(Reception *r) {
    RadioState &st = *g_radio;
    Channel &c = st.rx_channels[static_cast<size_t>(r->channel)];
    Xcvr &rx = st.rxs[static_cast<size_t>(c.xcvr)];
    c.active.erase(std::find(c.active.begin(), c.active.end(), r));
    const bool was_valid = valid(r);
    bool deliver = false;
    if (was_valid) {
        Lend lend(r->t->pk, r->td);
        run_stage(rx, kError, r->t->pk);
        run_stage(rx, kEcc, r->t->pk);
        deliver = r->td->integer(slot::kAccepted) == 1;
    }
    const double power = r->td->dbl(slot::kPower);
    for (const auto &[other, gen] : r->pairs) {
        if (other->gen != gen || !valid(other)) continue;  // ended since, or noise
        Lend lend(other->t->pk, other->td);
        run_stage(rx, kError, other->t->pk);
        other->td->set_dbl(slot::kInterference, std::max(0.0, other->td->dbl(slot::kInterference) - power));
        run_stage(rx, kSnr, other->t->pk);
        run_stage(rx, kBer, other->t->pk);
    }
    if (prim_prg_odb_ltrace_active("radio")) trace_end(r, c, rx, was_valid, deliver);
    if (deliver) deliver_copy(r, rx, c);
    if (r->locked && --rx.locks == 0) busy_edge(rx, false);
    reception_release(r);
}

// A reception begins: receptions of its channel due to end now end first,
// so a frame that starts as another ends finds the lock free.
void start_reception(Reception *r) {
    RadioState &st = *g_radio;
    Channel &c = st.rx_channels[static_cast<size_t>(r->channel)];
    Xcvr &rx = st.rxs[static_cast<size_t>(c.xcvr)];
    const double t = now();
    for (size_t i = 0; i < c.active.size();) {
        if (c.active[i]->end == t) {
            end_reception(c.active[i]);
            i = 0;  // the list changed
        } else {
            ++i;
        }
    }
    rx_stage(rx, kPowerStage, r);
    if (valid(r) && c.lock->ival != 0) {
        r->locked = true;
        if (rx.locks++ == 0) busy_edge(rx, true);
    }
    rx_stage(rx, kBkgNoise, r);
    auto inoise = reinterpret_cast<PrimT_Ra_Inoise_Proc>(rx.stage[kINoise]);
    for (Reception *a : c.active) {
        if (valid(a)) rx_stage(rx, kError, a);
        {
            Lend la(a->t->pk, a->td), lr(r->t->pk, r->td);
            inoise(a->t->pk, r->t->pk);
        }
        if (valid(a)) rx_snr(rx, a);
        a->pairs.emplace_back(r, r->gen);
        r->pairs.emplace_back(a, a->gen);
    }
    if (valid(r)) rx_snr(rx, r);
    c.active.push_back(r);
    schedule(EvKind::RadioRxEnd, r->end, r, r->gen);
}

// The record an event of the room names, or NULL once it has gone.
template <class T>
T *event_record(const Event &e) {
    T *r = static_cast<T *>(e.rec.arg);
    return r->gen == static_cast<uint32_t>(e.rec.code) ? r : nullptr;
}

// ---------------------------------------------------------------------
// The room
// ---------------------------------------------------------------------

const Attr *attr_of(Objid obj, const char *name) {
    const Attr *a = objdb().obj(obj)->find_attr(name);
    if (!a)
        fatal({"Object " + obj_hname(obj) + " has no attribute \"" + name + "\" (the scenario reader gives it one)."});
    return a;
}

bool reached_by_stream(const ModuleInfo &mi) {
    if (mi.type == PRIMC_OBJTYPE_RA_TX) return mi.n_in > 0;
    return std::any_of(mi.out.begin(), mi.out.end(),
                       [](const OutStream &os) { return os.dest_module != PRIMC_OBJID_INVALID; });
}

// Finds the stages and the antenna pattern of a transceiver a stream reaches.
void xcvr_resolve(Xcvr &x, const RunSetup &setup) {
    const std::vector<const char *> &attrs = radio_stage_attrs(x.tx ? PRIMC_OBJTYPE_RA_TX : PRIMC_OBJTYPE_RA_RX);
    for (size_t s = 0; s < attrs.size(); ++s) {
        const std::string &name = attr_of(x.id, attrs[s])->sval;
        if (name.empty())
            fatal({xcvr_name(x) + ": attribute \"" + attrs[s] + "\" is empty.",
                   "A transceiver that a stream reaches names all its stages."});
        void *proc = nullptr;
        for (Library *lib : setup.libraries)
            if ((proc = library_symbol(lib, name))) break;
        if (!proc)
            fatal({xcvr_name(x) + ": attribute \"" + attrs[s] + "\": the model libraries have no procedure \"" + name +
                   "\"."});
        x.stage[s] = proc;
        x.stage_name[s] = name;
    }
    pattern_of(x);
}

void build_xcvr(RadioState &st, size_t m, const RunSetup &setup) {
    const ObjDb &db = objdb();
    const ModuleInfo &mi = db.modules[m];
    Xcvr x;
    x.module = static_cast<int>(m);
    x.id = mi.id;
    x.tx = mi.type == PRIMC_OBJTYPE_RA_TX;
    for (int i = 0; i < 3; ++i) {
        x.node.geo[i] = attr_of(mi.node, (std::string("geo_") + "xyz"[i]).c_str());
        x.node.vel[i] = attr_of(mi.node, (std::string("velocity_") + "xyz"[i]).c_str());
    }
    x.pattern = attr_of(mi.id, "antenna pattern");
    for (int i = 0; i < 4; ++i) x.angle[i] = attr_of(mi.id, ("pointing angle " + std::to_string(i + 1)).c_str());
    std::vector<Channel> &channels = x.tx ? st.tx_channels : st.rx_channels;
    std::vector<Xcvr> &xcvrs = x.tx ? st.txs : st.rxs;
    x.first_channel = static_cast<int>(channels.size());
    const Objid compound = static_cast<Objid>(attr_of(mi.id, "channel")->ival);
    for (Objid row : db.obj(compound)->children) {
        Channel c;
        c.id = row;
        c.xcvr = static_cast<int>(xcvrs.size());
        c.index = x.n_channels++;
        c.rate = attr_of(row, "data rate");
        c.freq = attr_of(row, "min frequency");
        c.bw = attr_of(row, "bandwidth");
        c.code = attr_of(row, "spreading code");
        c.mod = attr_of(row, "modulation");
        if (x.tx) {
            c.power = attr_of(row, "power");
        } else {
            c.noise = attr_of(row, "noise figure");
            c.gain = attr_of(row, "processing gain");
            c.ecc = attr_of(row, "ecc threshold");
            c.lock = attr_of(row, "signal lock");
        }
        channels.push_back(std::move(c));
    }
    x.active = reached_by_stream(mi);
    if (x.active) xcvr_resolve(x, setup);
    st.xcvr_of[m] = static_cast<int>(xcvrs.size());
    xcvrs.push_back(std::move(x));
}

// Builds the transceivers of the run from the object database and finds
// their stages and patterns; a stage or pattern that cannot be found ends
// the run before its first event.
void radio_begin_run(const RunSetup &setup) {
    RadioState &st = *g_radio;
    st.txs.clear();
    st.rxs.clear();
    st.tx_channels.clear();
    st.rx_channels.clear();
    st.rx_offered.clear();
    radio_tables_begin_run();
    const ObjDb &db = objdb();
    st.xcvr_of.assign(db.modules.size(), -1);
    for (size_t m = 0; m < db.modules.size(); ++m)
        if (db.modules[m].type == PRIMC_OBJTYPE_RA_TX || db.modules[m].type == PRIMC_OBJTYPE_RA_RX)
            build_xcvr(st, m, setup);
    for (size_t w = 0; w < db.statwires.size(); ++w) {
        const StatWire &sw = db.statwires[w];
        if (db.module(sw.dest)->process_model.empty())
            fatal({"Statistic wire " + obj_hname(sw.id) + ": its destination module " + obj_hname(sw.dest) +
                       " has no process model to interrupt.",
                   "A statistic wire ends at a module that runs a process."});
        const int m = db.module_index[static_cast<size_t>(sw.src)];
        const int xi = st.xcvr_of[static_cast<size_t>(m)];
        Xcvr &x = db.modules[static_cast<size_t>(m)].type == PRIMC_OBJTYPE_RA_TX ? st.txs[static_cast<size_t>(xi)]
                                                                                 : st.rxs[static_cast<size_t>(xi)];
        x.wires.push_back(static_cast<int>(w));
    }
    for (size_t rc = 0; rc < st.rx_channels.size(); ++rc)
        if (st.rxs[static_cast<size_t>(st.rx_channels[rc].xcvr)].active) st.rx_offered.push_back(static_cast<int>(rc));
    std::sort(st.rx_offered.begin(), st.rx_offered.end(), [&](int a, int b) {
        return st.rx_channels[static_cast<size_t>(a)].id < st.rx_channels[static_cast<size_t>(b)].id;
    });
}

// Releases the packets waiting at transmitters and on the air and the
// blocks of receptions in progress.
void radio_teardown() {
    RadioState &st = *g_radio;
    for (Xcvr &x : st.txs) {
        for (size_t i = x.waiting_head; i < x.waiting.size(); ++i) prim_pk_destroy(x.waiting[i].first);
        x.waiting.clear();
        x.waiting_head = 0;
    }
    while (!st.live_rx.empty()) {
        Reception *r = st.live_rx.back();
        td_free(r->td);
        r->td = nullptr;
        r->pairs.clear();
        live_remove(st.live_rx, r);
        st.rx_pool.give(r);
    }
    while (!st.live_tx.empty()) {
        Transmission *t = st.live_tx.back();
        Packet *pk = t->pk;
        t->pk = nullptr;
        live_remove(st.live_tx, t);
        st.tx_pool.give(t);
        prim_pk_destroy(pk);
    }
    for (Channel &c : st.rx_channels) c.active.clear();
}

}  // namespace

const Room radio_room = {"radio", radio_begin_run, radio_teardown, nullptr, nullptr};

const std::vector<const char *> &radio_stage_attrs(int type) {
    return type == PRIMC_OBJTYPE_RA_TX ? kTxStageAttrs : kRxStageAttrs;
}

void radio_transmit(int module_idx, int channel, Packet *pk) {
    RadioState &st = *g_radio;
    Xcvr &x = st.txs[static_cast<size_t>(st.xcvr_of[static_cast<size_t>(module_idx)])];
    if (channel < 0 || channel >= x.n_channels) {
        drop_packet(pk, "radio transmitter has no channel for this input stream");
        return;
    }
    if (x.busy) {
        x.waiting.emplace_back(pk, channel);
        return;
    }
    KernelFrame frame;
    start_transmission(x.first_channel + channel, pk);
}

void deliver_radio_tx_end(const Event &e) {
    Transmission *t = event_record<Transmission>(e);
    if (!t) return;
    RadioState &st = *g_radio;
    Xcvr &x = st.txs[static_cast<size_t>(st.tx_channels[static_cast<size_t>(t->channel)].xcvr)];
    x.busy = false;
    busy_edge(x, false);
    transmission_unref(t);
    if (x.waiting_head == x.waiting.size()) return;
    const auto [pk, channel] = x.waiting[x.waiting_head++];
    if (x.waiting_head == x.waiting.size()) {
        x.waiting.clear();
        x.waiting_head = 0;
    } else if (x.waiting_head >= 64 && 2 * x.waiting_head >= x.waiting.size()) {
        x.waiting.erase(x.waiting.begin(), x.waiting.begin() + static_cast<std::ptrdiff_t>(x.waiting_head));
        x.waiting_head = 0;
    }
    start_transmission(x.first_channel + channel, pk);
}

void deliver_radio_rx_start(const Event &e) {
    if (Reception *r = event_record<Reception>(e)) start_reception(r);
}

void deliver_radio_rx_end(const Event &e) {
    if (Reception *r = event_record<Reception>(e)) end_reception(r);
}

void deliver_stat(const Event &e) {
    deliver_to(run_state().mods[static_cast<size_t>(e.rec.target())].root, PRIMC_INTRPT_STAT, e.rec.code, -1, IciRef{},
               e.args.source);
}

}  // namespace simk

int prim_intrpt_stat(void) {
    const simk::Frame &f = simk::cur_frame();
    return f.itype == PRIMC_INTRPT_STAT ? f.icode : -1;
}
