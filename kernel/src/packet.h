// packet.h: packet and ICI internals that the core needs for streams,
// subqueues and interrupts.
#pragma once

#include <cstdint>

#include "sim_kernel.h"

namespace simk {

// An ICI captured by an interrupt, a send or an installation. ICIs come from
// a pool and carry a generation that changes when they are destroyed, so a
// reference to a destroyed ICI resolves to NULL instead of dangling.
struct IciRef {
    Ici *ici = nullptr;
    uint32_t gen = 0;
};
IciRef ici_capture(Ici *ici);       // NULL gives the empty reference
Ici *ici_resolve(const IciRef &ref);  // NULL when destroyed since captured

// Intrusive link used by stream FIFOs and subqueues (a packet sits in at
// most one of them at a time).
Packet *pk_queue_next(const Packet *pk);
void pk_queue_next_set(Packet *pk, Packet *next);

// Live counts, for leak checks.
int packets_in_use();
int icis_in_use();

// Forgets every format definition (tests only).
void formats_clear();

}  // namespace simk
