// ici.h: the ICI room as the rest of the kernel sees it: references to
// ICIs that outlive their destruction, and the ICI installed while no
// process is current.
//
// ICIs come from a pool and carry a generation that changes when they are
// destroyed, so a reference captured by an interrupt, a send or an
// installation resolves to NULL once its ICI is destroyed instead of
// dangling. A process's installed ICI is kept in its process record (the
// core's); the kernel's own, for operations made while no process is
// current, is kept here.
#pragma once

#include <cstdint>

#include "sim_kernel.h"

namespace simk {

struct IciRef {
    Ici *ici = nullptr;
    uint32_t gen = 0;
};
IciRef ici_capture(Ici *ici);         // NULL gives the empty reference
Ici *ici_resolve(const IciRef &ref);  // NULL when destroyed since captured

// The ICI installed while no process is current (reset when a run begins).
IciRef &ici_kernel_installed();

// ICIs alive now, for leak checks.
int icis_in_use();

// Forgets every ICI format (formats_clear() in packet.h calls it).
void ici_formats_clear();

}  // namespace simk
