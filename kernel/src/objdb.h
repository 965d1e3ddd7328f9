// objdb.h: the object database of one run.
//
// The scenario loader (scenario.cpp) fills it from the scenario file; the
// attribute, id and topology operations (topo.cpp) answer from it; the core
// (core.cpp) reads the wiring tables below to create root processes, route
// packets on streams and carry packets over point-to-point links. Bus links
// are topology only: their taps join bus transceivers to a bus, and no
// packet travels on them.
//
// Object ids index `objects` directly: objects[0] is the top of the model
// (the network), parent PRIMC_OBJID_TOP_PARENT. Ids are dense and stable for
// the run. Lookup by id is O(1); attribute lookup is a linear scan of the
// object's own attributes that compares the text of names of the right
// length only (objects carry few; radio stages read a channel's "signal
// lock" per frame). Attributes are never added or removed after loading,
// so an Attr's address is stable for the run (the radio room keeps them).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim_kernel.h"

namespace simk {

enum class AttrType { Integer, Double, String, Toggle, Compound, Objid };

struct Attr {
    std::string name;
    AttrType type = AttrType::Integer;
    int64_t ival = 0;   // Integer, Toggle (0/1), Objid, Compound (the type-38 object's id)
    double dval = 0.0;  // Double
    std::string sval;   // String
    // Symbolic values of the attribute's definition, text -> integer value.
    std::vector<std::pair<std::string, int64_t>> symbols;
};

struct Object {
    Objid id = PRIMC_OBJID_INVALID;
    int type = 0;  // PRIMC_OBJTYPE_*
    Objid parent = PRIMC_OBJID_INVALID;
    std::string name;
    std::vector<Objid> children;  // in creation order
    std::vector<Attr> attrs;      // in definition order
    void *user_state = nullptr;   // prim_ima_obj_state_get/set
    // Busy periods announced with prim_ima_obj_event_notify: the totals and
    // their statistics (registered at the first announcement).
    double notified_busy = 0.0, notified_bits = 0.0, notified_packets = 0.0;
    bool notified = false;
    Stathandle notified_stats[3] = {};

    const Attr *find_attr(const char *attr_name) const;
    Attr *find_attr(const char *attr_name);
};

// One outgoing packet stream of a module, indexed by its "src stream".
struct OutStream {
    Objid stream = PRIMC_OBJID_INVALID;       // the stream object (type 21)
    Objid dest_module = PRIMC_OBJID_INVALID;  // PRIMC_OBJID_INVALID: not connected
    int dest_index = -1;                      // "dest stream" at the destination
};

// A point-to-point transmitter's channel: packets that arrive on the
// transmitter's input stream `index` leave on channel `index` over `link`
// towards `rx_module`, whose output stream `rx_channel` delivers them.
struct TxChannel {
    Objid link = PRIMC_OBJID_INVALID;
    Objid rx_module = PRIMC_OBJID_INVALID;
    int rx_channel = 0;
    double data_rate = 0.0;  // bits/s; 0 means no transmission delay
};

struct ModuleInfo {
    Objid id = PRIMC_OBJID_INVALID;
    Objid node = PRIMC_OBJID_INVALID;
    int type = PRIMC_OBJTYPE_PROCESSOR;
    std::string process_model;   // "" for modules without a process (transceivers)
    bool endsim_intrpt = false;  // the node model asks for the end-of-simulation interrupt
    std::vector<OutStream> out;  // indexed by src stream; holes are unconnected
    int n_in = 0;                // 1 + the highest "dest stream" that reaches it
    std::vector<TxChannel> tx;   // point-to-point transmitters only, by input stream
    // Point-to-point transmitters: the packets (counted from 1 over every
    // channel) that the link loses, ascending (its "drop packets" attribute).
    std::vector<int64_t> tx_drop;
};

// One tap of a bus link: the tap object (type 9, a child of the bus) that
// joins a bus transmitter or receiver module to the bus.
struct BusTap {
    Objid tap = PRIMC_OBJID_INVALID;
    Objid bus = PRIMC_OBJID_INVALID;
    Objid module = PRIMC_OBJID_INVALID;  // a bus_tx or bus_rx module
};

// A statistic wire (object type 22): an edge of the source module's
// statistic ("busy" of a radio transmitter or receiver) gives the
// destination module's root process a statistic interrupt whose code is
// `dest_index`.
struct StatWire {
    Objid id = PRIMC_OBJID_INVALID;
    Objid src = PRIMC_OBJID_INVALID;
    Objid dest = PRIMC_OBJID_INVALID;
    int dest_index = 0;
    bool rising = false, falling = false;  // the edges it passes on
};

// One traffic interval of an imported traffic-matrix flow: [start, end]
// seconds with the traffic sent in it.
struct TimInterval {
    double start = 0.0, end = 0.0, bits = 0.0, packets = 0.0;
};

// One flow of the imported traffic matrix (the scenario's "traffic_matrix"):
// from one node to another, its intervals in time order.
struct TimFlow {
    Objid source = PRIMC_OBJID_INVALID;
    Objid destination = PRIMC_OBJID_INVALID;
    std::vector<TimInterval> intervals;
};

struct SimAttr {
    std::string name;
    AttrType type = AttrType::Double;  // Double, Integer, String or Toggle
    int64_t ival = 0;
    double dval = 0.0;
    std::string sval;
    std::vector<std::pair<std::string, int64_t>> symbols;
};

struct ObjDb {
    std::string scenario_name;          // the scenario's "name" (default "net_name")
    std::string scenario_path;          // the file it was read from
    std::string library;                // the scenario's "library" entry, "" when none
    std::vector<std::string> mod_dirs;  // model directories for data files

    std::vector<Object> objects;     // objects[id]
    std::vector<SimAttr> sim_attrs;  // in scenario order
    // Modules with their wiring, in scenario order (subnet, node, module):
    // the order in which root processes are created and started.
    std::vector<ModuleInfo> modules;
    std::vector<int> module_index;    // objid -> index in modules, -1 if not a module
    std::vector<BusTap> bus_taps;     // every bus tap, in id order
    std::vector<StatWire> statwires;  // in scenario order
    // The imported traffic matrix, its flows in file order.
    std::vector<TimFlow> traffic_flows;

    const Object *obj(Objid id) const {
        return (id >= 0 && static_cast<size_t>(id) < objects.size()) ? &objects[id] : nullptr;
    }
    Object *obj(Objid id) { return (id >= 0 && static_cast<size_t>(id) < objects.size()) ? &objects[id] : nullptr; }
    const ModuleInfo *module(Objid id) const {
        if (id < 0 || static_cast<size_t>(id) >= module_index.size() || module_index[id] < 0) return nullptr;
        return &modules[module_index[id]];
    }
    const SimAttr *sim_attr(const char *name) const;
    SimAttr *sim_attr(const char *name);
};

// The database of the current run.
// The run's object database (one per process).
extern ObjDb g_objdb;
inline ObjDb &objdb() { return g_objdb; }

// Hierarchical name of an object: the "name"s from below the top down to
// the object, joined by '.' (the top itself answers its own name).
std::string obj_hname(Objid id);

// The name of an attribute type as the scenario format writes it
// ("integer", "double", "string", "toggle", "compound", "objid").
const char *attr_type_name(AttrType t);

// Drops the association indexes that the topology queries built for the
// previous database (they are rebuilt at the next query).
void topo_index_invalidate();

// Reads a scenario file into objdb() (cleared first). `sets` are the
// command line's NAME=VALUE simulation attributes, applied after the file.
// Every error names the file, the object's path and the attribute; on error
// it returns false with the message in `error` and objdb() is left empty.
bool scenario_load(const std::string &path, const std::vector<std::pair<std::string, std::string>> &sets,
                   std::string &error);
// The same from text (tests); `origin` names it in messages and is the
// base for relative paths.
bool scenario_load_text(const std::string &text, const std::string &origin,
                        const std::vector<std::pair<std::string, std::string>> &sets, std::string &error);

}  // namespace simk
