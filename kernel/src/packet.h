// packet.h: packet internals that the core needs for streams and
// subqueues.
#pragma once

#include "ici.h"
#include "sim_kernel.h"

namespace simk {

// Intrusive link used by stream FIFOs and subqueues (a packet sits in at
// most one of them at a time).
Packet *pk_queue_next(const Packet *pk);
void pk_queue_next_set(Packet *pk, Packet *next);

// The bits a segment packet carries (sar.h), or NULL for a whole packet.
struct SarSeg;
SarSeg *pk_segment(const Packet *pk);
// Makes pk a segment carrying seg (pk takes over one reference), or a
// whole packet again (NULL; the reference stays with the caller).
void pk_segment_set(Packet *pk, SarSeg *seg);

// The packet's transmission data (radio_td.h), NULL when it has none. The
// packet owns it: prim_pk_copy copies it, prim_pk_destroy frees it.
// pk_td_set replaces the pointer without freeing the block it held (the
// radio room lends a reception's block to the packet for a stage call).
// The pointer is the packet record's first member (packet.cpp checks it),
// so the slot operations read it without a call.
struct TdBlock;
inline TdBlock *pk_td(const Packet *pk) { return *reinterpret_cast<TdBlock *const *>(pk); }
inline void pk_td_set(Packet *pk, TdBlock *td) { *reinterpret_cast<TdBlock **>(pk) = td; }

// Asks the cache for pk's record ahead of its use: the header and the
// first fields, the lines that destroying, copying or reading the packet
// touch, and that a new packet reusing the record writes. Changes nothing.
void pk_prefetch(const Packet *pk);

// Packets alive now, for leak checks.
int packets_in_use();

// Destroys every packet still alive (the run's end, once the leak counts
// are taken: they keep these packets). Carried packets go with the packet
// that carries them; a second destruction during this release is ignored
// (a structure's release may destroy a packet the kernel reached first).
void packets_release_alive();

// Forgets every packet and ICI format definition (tests only).
void formats_clear();

}  // namespace simk
