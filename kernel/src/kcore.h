// kcore.h: services of the kernel core that the other kernel parts use.
//
// The core (core.cpp) owns the run: the event list, processes and interrupt
// contexts. Packets, ICIs, statistics, the log, the object database and the
// utilities live in their own files (rooms, see room.h) and reach the core's
// state only through these functions; the streams room, one of the core's
// files, shares core_internal.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim_kernel.h"

namespace simk {

struct IciRef;

// Current simulation time.
double now();
// Module of the current process (or of the process whose scheduled call is
// running); PRIMC_OBJID_INVALID when no process is current.
Objid current_module();
// The run's number of the invocation that is running: of a process's
// invocation, a scheduled call, or the kernel's own work for one event.
// Equal numbers mean the same invocation.
uint64_t current_invocation();
// Where the current process keeps its installed ICI; NULL when no process
// is current (the ICI room keeps the kernel's own then).
IciRef *current_installed_ici();
// The run's end time ("duration").
double run_duration();
// Whether a run is in progress (between loading and the final results).
bool run_active();

// Debugger output: one line to the debugger stream (standard output,
// prefixed with the time), only called when tracing is on.
void odb_line(const std::string &line);
// Whether the debugger is on (SimE_Debug).
bool debug_on();

// What fatal() throws: the run loop catches it, records the results and
// ends the run with a failure status. Tests catch it too.
struct SimEnd {
    std::vector<std::string> lines;
};

// Ends the run: prints the lines, records results, unwinds to the run loop.
[[noreturn]] void fatal(const std::vector<std::string> &lines);

// A name that a format does not define, or a format that does not exist,
// met by operation op. Under strict mode (run.h) the run ends: the first
// line "Unknown name under strict mode: <model> <deed>." names the current
// process model (or "the kernel"), the second is "<op>: <fault>", the third
// `advice`. Otherwise it returns, and the caller answers as it always has.
// Callers reach it on their unknown-name branch only.
void unknown_name(const char *op, const std::string &deed, const char *fault, const char *advice);

}  // namespace simk
