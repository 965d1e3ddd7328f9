// ports.h: what the streams room asks of the ports room (ports.cpp): which
// process receives the stream interrupts of a module's input stream.
#pragma once

#include "core_internal.h"

namespace simk {

// The live process registered for input stream instrm of module_idx, or
// NULL when none is (the module's root process receives it then).
Process *port_receiver(int module_idx, int instrm);

}  // namespace simk
