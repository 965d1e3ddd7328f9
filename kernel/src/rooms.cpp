// rooms.cpp: the list of the kernel's rooms (room.h) and its iteration.
#include "room.h"

namespace simk {

// Begin order; teardown goes the other way. The core, the streams and the
// radio come last, so at the end they give their packets and blocks back
// first, while the rooms before them still count them (the segments among
// those packets let go of their originals before the buffers go). The
// counters of the results come in this order too. The radio begins after
// every other room (it reads the model directories and may end the run
// before it starts).
const std::vector<const Room *> &rooms() {
    static const std::vector<const Room *> list = {
        &packets_room, &icis_room, &heap_room, &pools_room, &dist_room,    &files_room, &stats_room, &log_room,
        &sar_room,     &ubt_room,  &ports_room, &tim_room,  &streams_room, &core_room,  &radio_room,
    };
    return list;
}

void rooms_begin_run(const RunSetup &setup) {
    for (const Room *room : rooms())
        if (room->begin_run) room->begin_run(setup);
}

void rooms_teardown() {
    const auto &list = rooms();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if ((*it)->teardown) (*it)->teardown();
}

std::vector<std::pair<std::string, int64_t>> rooms_in_use() {
    std::vector<std::pair<std::string, int64_t>> out;
    for (const Room *room : rooms())
        if (room->in_use) out.emplace_back(room->leak_counter, room->in_use());
    return out;
}

}  // namespace simk
