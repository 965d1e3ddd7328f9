// core_run.h: the phases of a run that the core carries out, in the order
// the runner (run.cpp) calls them. The core's per-run reset and its
// teardown are its room's (core_room, room.h): they run with the other
// rooms', before the first phase and after the last.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace simk {

// Creates every root process, then invokes each once (begin simulation).
void core_start_roots();
// Delivers events up to the end time. `checkpoint` is called every 65536
// events (may be empty); when it answers false the loop stops there.
// Answers whether the loop ran to the end time.
bool core_loop(const std::function<bool()> &checkpoint);
// The end of the simulation: end-of-simulation interrupts to the roots
// that ask for them (scenario order), then the calls scheduled for the
// end, in scheduling order, those scheduled by the interrupts included.
void core_end_phase();
// Runs the release hook of every process still alive, in process-id order,
// with that process current. Returns the lines of the first fatal error a
// hook raised (the others still run), empty when there was none.
std::vector<std::string> core_release_processes();

}  // namespace simk
