// tim.cpp: the imported traffic matrix (prim_tim_*), a room (room.h).
//
// The scenario reader keeps the matrix's flows as the file gives them
// (objdb().traffic_flows, checked: known nodes, no flow to itself, one flow
// per pair, intervals in time order). At the start of a run this room turns
// them into locations: every node named in a flow, numbered 0 .. n-1 in
// order of first appearance (a flow's source before its destination), each
// with its hierarchical name and, for a source, its destinations in flow
// order. Names and (source, destination) pairs are hashed, so every query
// costs O(1); the intervals stay where the reader put them. The teardown
// lets go of it all; the room hands nothing out that a model could keep.
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "objdb.h"
#include "room.h"

namespace simk {

namespace {

struct TimLocation {
    std::string name;               // hierarchical name of the node
    std::vector<int> destinations;  // location ids, in flow order
    bool source = false;
};

struct TimState {
    std::vector<TimLocation> locations;
    std::unordered_map<std::string, int> by_name;
    std::unordered_map<uint64_t, const TimFlow *> flows;  // pair_key(source, destination)
};

RoomState<TimState> g_tim;

uint64_t pair_key(int source, int destination) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(source)) << 32) | static_cast<uint32_t>(destination);
}

int location_of(TimState &st, std::unordered_map<Objid, int> &ids, Objid node) {
    auto [it, fresh] = ids.emplace(node, static_cast<int>(st.locations.size()));
    if (fresh) {
        st.locations.push_back({obj_hname(node), {}, false});
        st.by_name.emplace(st.locations.back().name, it->second);
    }
    return it->second;
}

void tim_teardown() {
    TimState &st = *g_tim;
    st.locations.clear();
    st.locations.shrink_to_fit();
    st.by_name.clear();
    st.flows.clear();
}

void tim_begin_run(const RunSetup &) {
    tim_teardown();
    TimState &st = *g_tim;
    std::unordered_map<Objid, int> ids;
    for (const TimFlow &f : objdb().traffic_flows) {
        const int src = location_of(st, ids, f.source);
        const int dst = location_of(st, ids, f.destination);
        st.locations[static_cast<size_t>(src)].source = true;
        st.locations[static_cast<size_t>(src)].destinations.push_back(dst);
        st.flows.emplace(pair_key(src, dst), &f);
    }
}

const TimLocation *location(int id) {
    const TimState &st = *g_tim;
    return id >= 0 && static_cast<size_t>(id) < st.locations.size() ? &st.locations[static_cast<size_t>(id)] : nullptr;
}

const TimFlow *flow(int source, int destination) {
    if (!location(source) || !location(destination)) return nullptr;
    const auto &flows = g_tim->flows;
    auto it = flows.find(pair_key(source, destination));
    return it == flows.end() ? nullptr : it->second;
}

}  // namespace

const Room tim_room = {"traffic matrix", tim_begin_run, tim_teardown, nullptr, nullptr};

}  // namespace simk

using namespace simk;

int prim_tim_init(void) { return g_tim->locations.empty() ? 0 : -1; }

int prim_tim_num_locations_get(void) { return static_cast<int>(g_tim->locations.size()); }

int prim_tim_location_id_get(const char *name, int *id) {
    if (id) *id = 0;
    if (!name) return 0;
    const auto &by_name = g_tim->by_name;
    auto it = by_name.find(name);
    if (it == by_name.end()) return 0;
    if (id) *id = it->second;
    return -1;
}

int prim_tim_location_name_get(int id, char *name, size_t size) {
    const TimLocation *loc = location(id);
    if (name && size > 0) name[0] = '\0';
    if (!loc) return 0;
    if (name && size > 0) {
        const size_t n = loc->name.size() < size ? loc->name.size() : size - 1;
        std::memcpy(name, loc->name.data(), n);
        name[n] = '\0';
    }
    return -1;
}

int prim_tim_is_source_id(int id) {
    const TimLocation *loc = location(id);
    return loc && loc->source ? 1 : 0;
}

int prim_tim_num_destinations_get(int source) {
    const TimLocation *loc = location(source);
    return loc ? static_cast<int>(loc->destinations.size()) : 0;
}

int prim_tim_destination_id_get(int source, int index, int *destination) {
    if (destination) *destination = 0;
    const TimLocation *loc = location(source);
    if (!loc || index < 0 || static_cast<size_t>(index) >= loc->destinations.size()) return 0;
    if (destination) *destination = loc->destinations[static_cast<size_t>(index)];
    return -1;
}

int prim_tim_traffic_header_get(int source, int destination, int *interval_count) {
    if (interval_count) *interval_count = 0;
    const TimFlow *f = flow(source, destination);
    if (!f) return 0;
    if (interval_count) *interval_count = static_cast<int>(f->intervals.size());
    return -1;
}

int prim_tim_traffic_index_get(int source, int destination, int index, double *start, double *end, double *bits,
                               double *packets) {
    double *outs[4] = {start, end, bits, packets};
    for (double *o : outs)
        if (o) *o = 0.0;
    const TimFlow *f = flow(source, destination);
    if (!f || index < 0 || static_cast<size_t>(index) >= f->intervals.size()) return 0;
    const TimInterval &t = f->intervals[static_cast<size_t>(index)];
    const double values[4] = {t.start, t.end, t.bits, t.packets};
    for (size_t k = 0; k < 4; ++k)
        if (outs[k]) *outs[k] = values[k];
    return -1;
}
