// sar.cpp: segmentation and reassembly buffers (the SAR room).
//
// An original is a packet that a buffer took whole (SarOrig). Its record
// owns the packet and counts what refers to its bits: pieces held by
// kind-0 and kind-1 buffers, pieces of segment records (SarSeg, shared by a
// segment packet and its copies) and entries of kind-2 buffers. The last
// reference destroys the packet, except that a kind-2 buffer holding the
// last one hands the packet itself out. A segment carries (original,
// offset, length) pieces, never another segment's, so a segment cut from
// a buffer of segments is a segment of the same originals.
//
// Kinds 0 and 1 keep their pieces in insertion order in a vector with a
// moving head. Every piece knows where its first bit lies on the buffer's
// running bit axis (positions only grow as bits are appended), so the
// front is at hand and a position is found by binary search:
//
//   operation                          cost
//   insert                             O(pieces of the segment)
//   cut, access, flush at the front    O(pieces cut), amortized
//   flush in the middle                O(log n + pieces behind the range)
//   label lookup                       O(pieces behind the label's piece)
//
// TCP looks up and trims labels it has just inserted, at the back.
//
// A kind-2 buffer keeps one entry per original it holds bits of: the bit
// ranges received (sorted, merged, so a bit received twice counts once)
// and the order in which its first bit arrived. Complete entries wait in a
// heap ordered by that arrival, so incomplete originals never hold back
// complete ones. An original reaches its entries through its own short
// list (one per kind-2 buffer holding bits of it): no table is searched.
//
// Buffer, original, segment and entry records come from pools and keep
// their vectors' capacity when reused: once warm, nothing is allocated. A
// handle is (slot, generation) packed into the pointer-sized Sarhandle, so
// the handle of a destroyed buffer never names the buffer that reuses its
// slot, and a second destroy ends the run.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "format.h"
#include "kcore.h"
#include "packet.h"
#include "room.h"
#include "sar.h"
#include "sim_kernel.h"
#include "util.h"

namespace simk {

struct SarEntry;
struct SarBuf;

// A packet taken whole by a buffer, shared by everything that carries its bits.
struct SarOrig {
    Packet *pk = nullptr;         // owned; NULL once handed out
    Pk_Size bits = 0;             // its total size when taken
    int64_t refs = 0;             // pieces, segment records and entries referring to it
    SarEntry *entries = nullptr;  // its kind-2 entries, linked through next_of_orig
};

// Bits [off, off + len) of an original.
struct SarPiece {
    SarOrig *orig;
    Pk_Size off;
    Pk_Size len;
};

// What a segment packet carries (one reference per piece), shared by its copies.
struct SarSeg {
    int64_t refs = 0;  // packets referring to it
    std::vector<SarPiece> pieces;
};

// A piece held by a kind-0 or kind-1 buffer (one reference to its original).
struct SarBufPiece {
    SarOrig *orig;
    Pk_Size off;
    Pk_Size len;
    Pk_Size at;          // position of its first bit on the buffer's bit axis
    uint64_t insertion;  // the insertion it came from: 1, 2, ... in the buffer
    uint32_t label;      // kind 1: its insertion's label
};

struct SarRange {
    Pk_Size lo, hi;  // bits [lo, hi)
};

// What a kind-2 buffer holds of one original (one reference to it).
struct SarEntry {
    SarOrig *orig = nullptr;
    SarBuf *buf = nullptr;
    SarEntry *next_of_orig = nullptr;
    SarEntry *prev = nullptr, *next = nullptr;  // in its buffer, in arrival order
    uint64_t arrival = 0;                       // when its first bit arrived: 1, 2, ... in the buffer
    Pk_Size covered = 0;                        // distinct bits received
    bool complete = false;
    std::vector<SarRange> got;  // received, sorted and disjoint
};

struct SarBuf {
    uint32_t slot = 0;
    uint32_t gen = 1;  // changes when the buffer is destroyed; never 0
    bool live = false;
    int kind = 0;
    int option = 0;
    // Kinds 0 and 1: pieces[head..] are held, in insertion order.
    std::vector<SarBufPiece> pieces;
    size_t head = 0;
    Pk_Size front_at = 0;  // position of the first bit held
    Pk_Size end_at = 0;    // position after the last bit held
    uint64_t insertions = 0;
    // Kind 2.
    SarEntry *first = nullptr, *last = nullptr;
    std::vector<SarEntry *> complete;  // a heap, earliest arrival on top
    Pk_Size held = 0;                  // distinct bits of every entry
    uint64_t arrivals = 0;

    size_t count() const { return pieces.size() - head; }
    SarBufPiece &piece(size_t i) { return pieces[head + i]; }
    Pk_Size size() const { return kind == 2 ? held : end_at - front_at; }
};

namespace {

constexpr unsigned kSource = 1u << 0;
constexpr unsigned kLabelled = 1u << 1;
constexpr unsigned kReassembly = 1u << 2;

static_assert(sizeof(Sarhandle) == sizeof(uint64_t), "a buffer handle carries a slot and a generation");

struct SarState {
    std::deque<SarBuf> bufs = std::deque<SarBuf>(1);  // by slot (stable addresses); slot 0 is never used
    std::vector<uint32_t> free_slots;
    int64_t live = 0;
    int64_t released = 0;  // buffers that the teardowns of every run so far had to release
    SlabPool<SarOrig> origs;
    SlabPool<SarSeg> segs;
    SlabPool<SarEntry> entries;
};

RoomState<SarState> g_sar;
SarState &st() { return *g_sar; }

// ---- handles and checks ----

Sarhandle handle_of(const SarBuf &b) {
    return reinterpret_cast<Sarhandle>((static_cast<uintptr_t>(b.gen) << 32) | b.slot);
}

const char *kind_name(int kind) {
    switch (kind) {
    case 0:
        return "0 (segmentation source)";
    case 1:
        return "1 (sequence-labelled)";
    default:
        return "2 (whole-packet reassembly)";
    }
}

std::string kinds_text(unsigned kinds) {
    std::string t;
    for (int k = 0; k < 3; ++k) {
        if (!(kinds & (1u << k))) continue;
        if (!t.empty()) t += " or ";
        t += kind_name(k);
    }
    return t;
}

[[noreturn, gnu::cold, gnu::noinline]] void bad_handle(const char *op, Sarhandle h) {
    if (h == nullptr) fatal({std::string(op) + ": NULL buffer handle."});
    fatal({std::string(op) + ": buffer handle " + line_printf("%p", static_cast<void *>(h)) +
               " names no buffer: it was destroyed, or is not a buffer handle.",
           "A buffer handle is valid from prim_sar_buf_create until its prim_sar_buf_destroy."});
}

[[noreturn, gnu::cold, gnu::noinline]] void wrong_kind(const char *op, const SarBuf &b, unsigned kinds) {
    fatal({std::string(op) + ": the buffer is of kind " + kind_name(b.kind) + "; the operation takes kind " +
           kinds_text(kinds) + "."});
}

// The live buffer h names, of one of `kinds`; ends the run otherwise.
SarBuf &buf_get(Sarhandle h, const char *op, unsigned kinds) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(h);
    const uint32_t slot = static_cast<uint32_t>(v);
    const uint32_t gen = static_cast<uint32_t>(v >> 32);
    SarState &s = st();
    if (slot == 0 || slot >= s.bufs.size()) bad_handle(op, h);
    SarBuf &b = s.bufs[slot];
    if (!b.live || b.gen != gen) bad_handle(op, h);
    if (!(kinds & (1u << b.kind))) wrong_kind(op, b, kinds);
    return b;
}

void option_check(const char *op, int option) {
    if (option != 0 && option != 1 && option != 4)
        fatal({std::string(op) + ": unknown option " + std::to_string(option) + " (0, 1 or 4 expected)."});
}

Packet *packet_check(const char *op, Packet *pk) {
    if (pk == nullptr) fatal({std::string(op) + ": NULL packet."});
    return pk;
}

// ---- originals and segment records ----

// Returns a new original owning pk, with no reference yet.
SarOrig *orig_new(Packet *pk) {
    SarOrig *o = st().origs.take();
    o->pk = pk;
    o->bits = prim_pk_total_size_get(pk);
    o->refs = 0;
    o->entries = nullptr;
    return o;
}

// Drops one reference; the last one destroys the packet (unless handed out).
void orig_unref(SarOrig *o) {
    if (--o->refs > 0) return;
    Packet *pk = o->pk;
    o->pk = nullptr;
    st().origs.give(o);
    if (pk) prim_pk_destroy(pk);  // may release the originals of a segment in turn
}

SarSeg *seg_new() {
    SarSeg *s = st().segs.take();
    s->refs = 1;
    s->pieces.clear();
    return s;
}

// Takes over one reference to o: appends its bits [off, off + len) to s,
// joined to the last piece when they continue it.
void seg_append(SarSeg *s, SarOrig *o, Pk_Size off, Pk_Size len) {
    if (!s->pieces.empty()) {
        SarPiece &last = s->pieces.back();
        if (last.orig == o && last.off + last.len == off) {
            last.len += len;
            --o->refs;  // the last piece keeps its own
            return;
        }
    }
    s->pieces.push_back({o, off, len});
}

// Consumes s: returns a new segment packet carrying it, created now.
Packet *seg_packet(SarSeg *s) {
    Pk_Size bits = 0;
    for (const SarPiece &p : s->pieces) bits += p.len;
    Packet *pk = prim_pk_create(bits);
    pk_segment_set(pk, s);
    return pk;
}

// Consumes pk: calls add(original, off, len) for each piece of bits it
// carries, handing over one reference each. A whole packet becomes a new
// original carried whole.
template <class Add>
void pieces_of(Packet *pk, Add add) {
    SarSeg *s = pk_segment(pk);
    if (s == nullptr) {
        SarOrig *o = orig_new(pk);
        o->refs = 1;
        add(o, Pk_Size{0}, o->bits);
        return;
    }
    if (s->refs == 1) {  // no copy shares the record: its references move
        for (const SarPiece &p : s->pieces) add(p.orig, p.off, p.len);
        s->pieces.clear();
    } else {
        for (const SarPiece &p : s->pieces) {
            ++p.orig->refs;
            add(p.orig, p.off, p.len);
        }
    }
    prim_pk_destroy(pk);
}

// ---- kinds 0 and 1 ----

// Takes over one reference to o.
void buf_append(SarBuf &b, SarOrig *o, Pk_Size off, Pk_Size len, uint32_t label) {
    b.pieces.push_back({o, off, len, b.end_at, b.insertions, label});
    b.end_at += len;
}

void pop_front(SarBuf &b) {
    if (++b.head == b.pieces.size()) {
        b.pieces.clear();
        b.head = 0;
    } else if (b.head >= 64 && 2 * b.head >= b.pieces.size()) {
        // Amortized O(1): at most as many pieces move as were popped since the last move.
        b.pieces.erase(b.pieces.begin(), b.pieces.begin() + static_cast<std::ptrdiff_t>(b.head));
        b.head = 0;
    }
}

// Walks from the front reach the originals in the order they were
// inserted; behind a long buffer those have left the cache. Before piece i
// is worked on, the original record of a piece further on, and the packet
// of a nearer one (its record came in by then), are fetched: their misses
// overlap the walk instead of stalling it one by one.
constexpr size_t kFetchOrigAhead = 8;
constexpr size_t kFetchPacketAhead = 4;

void fetch_ahead(SarBuf &b, size_t i) {
    if (i + kFetchOrigAhead < b.count()) __builtin_prefetch(b.piece(i + kFetchOrigAhead).orig, 1);
    if (i + kFetchPacketAhead < b.count()) {
        const SarOrig *o = b.piece(i + kFetchPacketAhead).orig;
        if (o->pk) pk_prefetch(o->pk);
    }
}

// The first n bits (n <= size), with the empty originals among them or
// right behind them: appended to seg when it is not NULL (a new reference
// each) and removed from the buffer when `remove`.
void front_cut(SarBuf &b, Pk_Size n, SarSeg *seg, bool remove) {
    Pk_Size left = n;
    size_t i = 0;
    while (i < b.count()) {
        fetch_ahead(b, i);
        SarBufPiece &p = b.piece(i);
        if (left == 0 && p.len > 0) break;
        const Pk_Size k = std::min(left, p.len);
        left -= k;
        if (seg) {
            ++p.orig->refs;
            seg_append(seg, p.orig, p.off, k);
        }
        if (k < p.len) {
            if (remove) p.off += k, p.len -= k, p.at += k;
            break;
        }
        if (!remove) {
            ++i;
            continue;
        }
        SarOrig *o = p.orig;
        pop_front(b);
        orig_unref(o);
    }
    if (remove) b.front_at += n;
}

// Returns a new segment of the first min(bits, size) bits, or NULL.
Packet *front_segment(SarBuf &b, Pk_Size bits, bool remove) {
    if (bits <= 0 || b.count() == 0) return nullptr;
    SarSeg *s = seg_new();
    front_cut(b, std::min(bits, b.size()), s, remove);
    return seg_packet(s);
}

// Removes the n bits (n > 0) from position a on, which lie after the
// front and within the buffer; the pieces behind them move up.
void middle_cut(SarBuf &b, Pk_Size a, Pk_Size n) {
    const Pk_Size z = a + n;
    const auto held_begin = b.pieces.begin() + static_cast<std::ptrdiff_t>(b.head);
    // The first piece that ends after a.
    size_t i = static_cast<size_t>(
        std::partition_point(held_begin, b.pieces.end(), [a](const SarBufPiece &p) { return p.at + p.len <= a; }) -
        held_begin);
    SarBufPiece &p = b.piece(i);
    if (p.at < a) {
        if (p.at + p.len > z) {  // the range lies inside p: its tail becomes a piece of its own
            SarBufPiece tail = p;
            tail.off += z - p.at;
            tail.len = p.at + p.len - z;
            tail.at = z;
            p.len = a - p.at;
            ++p.orig->refs;
            b.pieces.insert(b.pieces.begin() + static_cast<std::ptrdiff_t>(b.head + i + 1), tail);
        } else {
            p.len = a - p.at;
        }
        ++i;
    }
    size_t j = i;  // pieces [i, j) lie inside the range
    while (j < b.count()) {
        const SarBufPiece &q = b.piece(j);
        if (q.at + q.len > z || (q.len == 0 && q.at >= z)) break;
        ++j;
    }
    for (size_t k = i; k < j; ++k) orig_unref(b.piece(k).orig);
    b.pieces.erase(b.pieces.begin() + static_cast<std::ptrdiff_t>(b.head + i),
                   b.pieces.begin() + static_cast<std::ptrdiff_t>(b.head + j));
    if (i < b.count() && b.piece(i).at < z) {  // begins inside, ends behind: its head goes
        SarBufPiece &q = b.piece(i);
        const Pk_Size cut = z - q.at;
        q.off += cut, q.len -= cut, q.at = z;
    }
    for (size_t k = i; k < b.count(); ++k) b.piece(k).at -= n;
    b.end_at -= n;
}

// ---- kind 2 ----

// The entry of b for original o, made (with a reference to o) when b holds
// no bits of it yet.
SarEntry *entry_of(SarBuf &b, SarOrig *o) {
    for (SarEntry *e = o->entries; e; e = e->next_of_orig)
        if (e->buf == &b) return e;
    SarEntry *e = st().entries.take();
    e->orig = o;
    e->buf = &b;
    e->next_of_orig = o->entries;
    o->entries = e;
    e->prev = b.last;
    e->next = nullptr;
    (b.last ? b.last->next : b.first) = e;
    b.last = e;
    e->arrival = ++b.arrivals;
    e->covered = 0;
    e->complete = false;
    e->got.clear();
    ++o->refs;
    return e;
}

bool arrived_later(const SarEntry *x, const SarEntry *y) { return x->arrival > y->arrival; }

// Records bits [lo, hi) of e's original as received: bits received before
// count once; the entry is complete once every bit has come.
void entry_cover(SarEntry *e, Pk_Size lo, Pk_Size hi) {
    std::vector<SarRange> &g = e->got;
    Pk_Size added;
    if (g.empty() || lo > g.back().hi) {
        g.push_back({lo, hi});
        added = hi - lo;
    } else {
        auto it = std::partition_point(g.begin(), g.end(), [lo](const SarRange &r) { return r.hi < lo; });
        auto jt = it;
        Pk_Size nlo = lo, nhi = hi, had = 0;
        for (; jt != g.end() && jt->lo <= hi; ++jt) {
            nlo = std::min(nlo, jt->lo);
            nhi = std::max(nhi, jt->hi);
            had += jt->hi - jt->lo;
        }
        if (it == jt) {
            g.insert(it, SarRange{lo, hi});
        } else {
            *it = SarRange{nlo, nhi};
            g.erase(it + 1, jt);
        }
        added = (nhi - nlo) - had;
    }
    e->covered += added;
    e->buf->held += added;
    if (!e->complete && e->covered == e->orig->bits) {
        e->complete = true;
        e->buf->complete.push_back(e);
        std::push_heap(e->buf->complete.begin(), e->buf->complete.end(), arrived_later);
    }
}

// Takes e out of its buffer and its original's list and gives it back; the
// reference it held to the original is the caller's to drop.
void entry_drop(SarEntry *e) {
    SarBuf &b = *e->buf;
    (e->prev ? e->prev->next : b.first) = e->next;
    (e->next ? e->next->prev : b.last) = e->prev;
    SarEntry **link = &e->orig->entries;
    while (*link != e) link = &(*link)->next_of_orig;
    *link = e->next_of_orig;
    b.held -= e->covered;
    st().entries.give(e);
}

// ---- whole buffers ----

// Releases everything the buffer holds and kills its handle.
void buf_release(SarBuf &b) {
    for (size_t i = 0; i < b.count(); ++i) orig_unref(b.piece(i).orig);
    b.pieces.clear();
    b.head = 0;
    while (SarEntry *e = b.first) {
        SarOrig *o = e->orig;
        entry_drop(e);
        orig_unref(o);
    }
    b.complete.clear();
    b.live = false;
    b.gen = b.gen + 1 == 0 ? 1 : b.gen + 1;
    SarState &s = st();
    s.free_slots.push_back(b.slot);
    --s.live;
}

std::string packet_label(const Packet *pk) {
    char fmt[PRIMC_NAME_SIZE];
    prim_pk_format(const_cast<Packet *>(pk), fmt);
    return line_printf("packet %d \"%s\"", prim_pk_id(const_cast<Packet *>(pk)), fmt);
}

std::string bits_text(Pk_Size off, Pk_Size len, Pk_Size of) {
    if (len == 0) return line_printf("no bits of %" PRId64, of);
    return line_printf("bits %" PRId64 "..%" PRId64 " of %" PRId64, off, off + len - 1, of);
}

// The buffers still alive when a run ends are released with their
// contents; the count keeps them, as leaks of the run.
void sar_teardown() {
    SarState &s = st();
    for (SarBuf &b : s.bufs) {
        if (!b.live) continue;
        buf_release(b);
        ++s.released;
    }
}

int64_t sar_counted() { return st().live + st().released; }

}  // namespace

const Room sar_room = {"SAR buffers", nullptr, sar_teardown, sar_counted, "leaked SAR buffers"};

SarSeg *sar_seg_share(SarSeg *seg) {
    ++seg->refs;
    return seg;
}

void sar_seg_release(SarSeg *seg) {
    if (--seg->refs > 0) return;
    // Releasing the originals may destroy packets and segment records, but
    // never this one: nothing refers to it any more.
    for (const SarPiece &p : seg->pieces) orig_unref(p.orig);
    seg->pieces.clear();
    st().segs.give(seg);
}

}  // namespace simk

using namespace simk;

// ---- buffers ----

Sarhandle prim_sar_buf_create(int kind, int option) {
    if (kind < 0 || kind > 2)
        fatal({"prim_sar_buf_create: unknown buffer kind " + std::to_string(kind) +
               " (0 segmentation source, 1 sequence-labelled, 2 whole-packet reassembly)."});
    option_check("prim_sar_buf_create", option);
    SarState &s = st();
    uint32_t slot;
    if (s.free_slots.empty()) {
        slot = static_cast<uint32_t>(s.bufs.size());
        s.bufs.emplace_back().slot = slot;
    } else {
        slot = s.free_slots.back();
        s.free_slots.pop_back();
    }
    SarBuf &b = s.bufs[slot];
    b.live = true;
    b.kind = kind;
    b.option = option;
    b.front_at = b.end_at = 0;
    b.insertions = 0;
    b.first = b.last = nullptr;
    b.held = 0;
    b.arrivals = 0;
    ++s.live;
    return handle_of(b);
}

void prim_sar_buf_destroy(Sarhandle buf) {
    buf_release(buf_get(buf, "prim_sar_buf_destroy", kSource | kLabelled | kReassembly));
}

Pk_Size prim_sar_buf_size(Sarhandle buf) {
    return buf_get(buf, "prim_sar_buf_size", kSource | kLabelled | kReassembly).size();
}

void prim_sar_buf_print(Sarhandle buf) {
    SarBuf &b = buf_get(buf, "prim_sar_buf_print", kSource | kLabelled | kReassembly);
    for (size_t i = 0; i < b.count(); ++i) {
        const SarBufPiece &p = b.piece(i);
        std::string line = "    " + packet_label(p.orig->pk) + ": " + bits_text(p.off, p.len, p.orig->bits);
        if (b.kind == 1) line += line_printf(", label %" PRIu32, p.label);
        std::printf("%s\n", line.c_str());
    }
    for (const SarEntry *e = b.first; e; e = e->next) {
        const std::string who = "    " + packet_label(e->orig->pk) + ": ";
        for (const SarRange &r : e->got)
            std::printf("%s%s received%s\n", who.c_str(), bits_text(r.lo, r.hi - r.lo, e->orig->bits).c_str(),
                        e->complete ? ", complete" : "");
    }
}

// ---- kind 0 ----

void prim_sar_segbuf_pk_insert(Sarhandle buf, Packet *pk, int option) {
    SarBuf &b = buf_get(buf, "prim_sar_segbuf_pk_insert", kSource);
    packet_check("prim_sar_segbuf_pk_insert", pk);
    option_check("prim_sar_segbuf_pk_insert", option);
    SarOrig *o = orig_new(pk);
    o->refs = 1;
    ++b.insertions;
    buf_append(b, o, 0, o->bits, 0);
}

Packet *prim_sar_srcbuf_seg_remove(Sarhandle buf, Pk_Size bits) {
    return front_segment(buf_get(buf, "prim_sar_srcbuf_seg_remove", kSource | kLabelled), bits, true);
}

Packet *prim_sar_srcbuf_seg_access(Sarhandle buf, Pk_Size bits) {
    return front_segment(buf_get(buf, "prim_sar_srcbuf_seg_access", kSource | kLabelled), bits, false);
}

int prim_sar_srcbuf_bits_flush(Sarhandle buf, Pk_Size bits) {
    SarBuf &b = buf_get(buf, "prim_sar_srcbuf_bits_flush", kSource | kLabelled);
    if (bits < 0) return 0;
    const Pk_Size held = b.size();
    if (bits > 0 && b.count() > 0) front_cut(b, std::min(bits, held), nullptr, true);
    return bits <= held ? -1 : 0;
}

// ---- kind 1 ----

void prim_sar_rsgbuf_seg_insert(Sarhandle buf, Packet *seg, uint32_t label) {
    SarBuf &b = buf_get(buf, "prim_sar_rsgbuf_seg_insert", kLabelled);
    packet_check("prim_sar_rsgbuf_seg_insert", seg);
    ++b.insertions;
    pieces_of(seg, [&b, label](SarOrig *o, Pk_Size off, Pk_Size len) { buf_append(b, o, off, len, label); });
}

int prim_sar_rsgbuf_lbl_seg_range_get(Sarhandle buf, uint32_t label, Pk_Size *start, Pk_Size *len) {
    SarBuf &b = buf_get(buf, "prim_sar_rsgbuf_lbl_seg_range_get", kLabelled);
    Pk_Size s = -1, l = -1;
    // The most recent insertion is the last one held: search from the back.
    for (size_t i = b.count(); i-- > 0;) {
        const SarBufPiece &p = b.piece(i);
        if (p.label != label || p.len == 0) continue;
        l = 0;
        size_t first = i;
        for (size_t j = i + 1; j-- > 0 && b.piece(j).insertion == p.insertion;) {
            l += b.piece(j).len;
            first = j;
        }
        s = b.piece(first).at - b.front_at;
        break;
    }
    if (start) *start = s;
    if (len) *len = l;
    return s >= 0 ? -1 : 0;
}

int prim_sar_rsgbuf_bits_flush_abs(Sarhandle buf, Pk_Size start, Pk_Size bits) {
    SarBuf &b = buf_get(buf, "prim_sar_rsgbuf_bits_flush_abs", kLabelled);
    if (start < 0 || bits < 0 || bits > b.size() - start) return 0;
    if (bits == 0) return -1;
    if (start == 0)
        front_cut(b, bits, nullptr, true);
    else
        middle_cut(b, b.front_at + start, bits);
    return -1;
}

// ---- kind 2 ----

void prim_sar_rsmbuf_seg_insert(Sarhandle buf, Packet *seg) {
    SarBuf &b = buf_get(buf, "prim_sar_rsmbuf_seg_insert", kReassembly);
    packet_check("prim_sar_rsmbuf_seg_insert", seg);
    pieces_of(seg, [&b](SarOrig *o, Pk_Size off, Pk_Size len) {
        entry_cover(entry_of(b, o), off, off + len);
        orig_unref(o);  // the entry holds its own reference
    });
}

int prim_sar_rsmbuf_pk_count(Sarhandle buf) {
    return static_cast<int>(buf_get(buf, "prim_sar_rsmbuf_pk_count", kReassembly).complete.size());
}

Packet *prim_sar_rsmbuf_pk_remove(Sarhandle buf) {
    SarBuf &b = buf_get(buf, "prim_sar_rsmbuf_pk_remove", kReassembly);
    if (b.complete.empty()) return nullptr;
    SarEntry *e = b.complete.front();
    SarOrig *o = e->orig;
    // Copied first: a copy that ends the run leaves the buffer as it was.
    Packet *out = o->refs == 1 ? nullptr : prim_pk_copy(o->pk);
    std::pop_heap(b.complete.begin(), b.complete.end(), arrived_later);
    b.complete.pop_back();
    entry_drop(e);
    if (out == nullptr) {  // nothing else refers to the original: it is handed out itself
        out = o->pk;
        o->pk = nullptr;
    }
    orig_unref(o);
    return out;
}

int prim_sar_pk_is_segment(Packet *pk) { return pk && pk_segment(pk) ? 1 : 0; }
