// streams.h: what the core calls in the streams room (streams.cpp).
//
// The streams room keeps every module's input streams, packet subqueues and
// point-to-point transmitter channels, and delivers the two event kinds it
// schedules: stream events and link arrivals. The core's deliver() hands
// each such event to its function here; an event kind added by another room
// gets its own deliver_<kind> in that room's file the same way.
#pragma once

#include "core_internal.h"

namespace simk {

// A stream event: its packet joins the destination's input stream and the
// destination's root process gets a stream interrupt (consumes the packet).
void deliver_strm(const Event &e);
// A link arrival: the packet reaches the far receiver and is handed on
// (consumes the packet).
void deliver_link_arrival(const Event &e);

// A packet that a receiver hands on reaches input stream instrm of
// module_idx from `source` with no ICI; the module's root process gets the
// stream interrupt at once (consumes pk).
void strm_arrive(int module_idx, int instrm, Packet *pk, Objid source);

// Counts and destroys a packet that cannot go anywhere.
void drop_packet(Packet *pk, const char *reason);

}  // namespace simk
