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

// Packets alive now, for leak checks.
int packets_in_use();

// Forgets every packet and ICI format definition (tests only).
void formats_clear();

}  // namespace simk
