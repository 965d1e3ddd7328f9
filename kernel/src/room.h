// room.h: the kernel's rooms, the parts that keep state for a run.
//
// Every part of the kernel that keeps something from one run to the next
// (the core's events and processes, streams, packets, ICIs, statistics, the
// log, memory, pools, distributions, data files, segmentation buffers,
// task instances, stream registrations, the imported traffic matrix) is a
// room: a Room record in its own file, listed once in rooms.cpp. The run
// (run.cpp) iterates that list:
//
//   begin_run   in list order, before the libraries' resets and the first
//               process: forget the previous run, take this run's settings
//   teardown    in reverse order, after the end of the simulation: release
//               what the room itself still holds (queued packets, state
//               blocks) and the segmentation buffers and ICIs the models
//               left alive (which it also counts); models' other objects
//               are theirs to release
//   in_use      the room's objects in use now, from a counter (O(1)); read
//               once the libraries' resets are done and again after the
//               teardown: the difference goes into the results as
//               `leak_counter`
//
// Any of the three may be NULL. A new room is a Room in its file, its
// declaration below and one line in rooms.cpp. begin_run may end the run
// (fatal()) when the scenario cannot run, before its first event; the rooms
// after it in the list then have not begun, so such a room goes last.
//
// A room keeps its state in one struct held by a RoomState<> global of its
// file (the core's is shared by the core's files, see core_internal.h).
#pragma once

#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace simk {

// What the rooms need to know when a run begins.
struct Library;

struct RunSetup {
    std::vector<Library *> libraries;  // the model libraries, in lookup order
    double duration = 100.0;           // "duration"
    uint64_t seed = 1;                 // "seed"
    int num_collect_values = 100;
    bool record_all_values = false;
    bool collect_values = true;  // statistics' values are read (RunOptions)
    bool log_to_console = false;
    std::vector<std::string> mod_dirs;      // the scenario's model directories
    std::vector<std::string> trace_labels;  // debugger trace labels; "all" traces every process
    bool debug = false;
    std::function<void(const std::string &)> odb_sink;  // debugger output; standard output when empty
};

struct Room {
    const char *name;
    void (*begin_run)(const RunSetup &setup);
    void (*teardown)();
    int64_t (*in_use)();
    const char *leak_counter;  // the results counter of in_use; NULL when in_use is
};

// The rooms, each defined in its own file.
extern const Room core_room;     // core.cpp: events, processes, the debugger's settings
extern const Room streams_room;  // streams.cpp: input streams, subqueues, transmitters
extern const Room packets_room;  // packet.cpp
extern const Room icis_room;     // ici.cpp: ICIs, the kernel's installed ICI
extern const Room stats_room;    // stats.cpp
extern const Room log_room;      // log.cpp
extern const Room heap_room;     // mem.cpp: memory blocks (prim_prg_mem_alloc, lists, categories)
extern const Room pools_room;    // mem.cpp: pool objects (prim_prg_pmo_alloc)
extern const Room dist_room;     // dist.cpp: the run's generator, loaded distributions
extern const Room files_room;    // files.cpp: the model directories
extern const Room sar_room;      // sar.cpp: segmentation and reassembly buffers
extern const Room ubt_room;      // ubt.cpp: task files and task instances
extern const Room ports_room;    // ports.cpp: input streams registered by child processes
extern const Room tim_room;      // tim.cpp: the imported traffic matrix's locations
extern const Room radio_room;    // radio.cpp: radio transceivers, transmissions, receptions, statistic wires

// Every room, in begin order.
const std::vector<const Room *> &rooms();

void rooms_begin_run(const RunSetup &setup);
void rooms_teardown();

// What the counting rooms hold now: (leak counter, objects in use), in room
// order. The run takes it at its start and after the teardown; the tests'
// fixtures at SetUp and TearDown.
std::vector<std::pair<std::string, int64_t>> rooms_in_use();

// A room's state: built when the kernel is loaded and never destroyed, so
// the static destructors of model libraries that release packets, ICIs or
// memory at exit still find it. Reached as a plain global (no guard on the
// hot path).
template <class T>
class RoomState {
  public:
    RoomState() { ::new (static_cast<void *>(storage_)) T(); }
    RoomState(const RoomState &) = delete;
    RoomState &operator=(const RoomState &) = delete;

    T &operator*() { return *get(); }
    T *operator->() { return get(); }
    T *get() { return std::launder(reinterpret_cast<T *>(storage_)); }

  private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace simk
