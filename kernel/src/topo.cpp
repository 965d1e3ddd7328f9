// topo.cpp: the attribute, id and topology operations of sim_kernel.h,
// answered from the object database.
//
// Attribute reads and writes go straight to the object's attribute list.
// Topology associations come from indexes built once per database (the
// first query after a load builds them): per module its incoming and
// outgoing streams and the modules at their other ends, per stream its two
// end modules, per link its transceivers and nodes, per node its links and
// neighbours, per pair of nodes the links from one to the other, and per
// object type the objects in id order. A query then costs the length of
// the answer's list at most (a pair of nodes: a binary search first).
//
// Links join nodes the way packets would go: a point-to-point link from
// each end's transmitter to the other end's receiver, a bus from the node
// of each of its bus_tx taps to the node of each bus_rx tap of another
// node. Connections (prim_topo_connect) are the streams between two
// modules (types 21 and 50), the links from one node to another (45), and
// a bus tap (9) from a bus transmitter to its bus or from a bus to a bus
// receiver.
//
// Conversions the attribute reads and writes allow (values.h has the
// number rules; a caller's variable of the wrong kind is refused with a
// debugger warning naming the object and the attribute):
//   object attributes: integer, toggle (1/0), object id and compound (the
//     compound object's id) read as integers or doubles; double attributes
//     as doubles, or as integers when whole; string attributes and "name"
//     only as text.
//   text reads (PRIMC_VAL_TEXT, prim_ima_obj_attr_text_get,
//     prim_ima_sim_attr_text_get and simulation reads of type 2): string
//     attributes and "name"; an integer attribute with symbols gives the
//     symbol of its value (its decimal text when no symbol has that value).
//     Other types cannot be read as text.
//   simulation reads by type: 0 (double) reads double, integer and toggle
//     attributes; 1 (int) reads integer and toggle attributes and whole
//     doubles; 3 (int, 1/0) reads toggle and integer (non-zero is 1)
//     attributes and string attributes whose text is enabled/disabled,
//     on/off or true/false in any case. Anything else fails with 0.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "kcore.h"
#include "objdb.h"
#include "values.h"

namespace simk {

namespace {

bool is_module_type(int type) {
    return type == PRIMC_OBJTYPE_PROCESSOR || (type >= PRIMC_OBJTYPE_QUEUE && type <= PRIMC_OBJTYPE_RA_RX);
}

bool is_link_type(int type) {
    return type == PRIMC_OBJTYPE_LINK_SIMPLEX || type == PRIMC_OBJTYPE_LINK_DUPLEX || type == PRIMC_OBJTYPE_LINK_BUS;
}

// ---------------------------------------------------------------------
// Association indexes
// ---------------------------------------------------------------------

constexpr int kTypeCodes = 64;  // object type codes below this are indexed

struct StreamEnds {
    Objid src = PRIMC_OBJID_INVALID;
    Objid dest = PRIMC_OBJID_INVALID;
};

struct LinkInfo {
    std::vector<Objid> tx_mods, rx_mods;    // transceivers, in "ends" order
    std::vector<Objid> tx_nodes, rx_nodes;  // their nodes, each once
};

struct NodeInfo {
    std::vector<Objid> links_out, links_in;  // links it transmits into / receives from
    std::vector<Objid> nbr_out, nbr_in;      // nodes it transmits to / receives from
};

struct ModuleAssoc {
    std::vector<Objid> in_strm, out_strm;  // by dest stream / by src stream
    std::vector<Objid> in_mods, out_mods;  // modules at the other ends, each once
    Objid link = PRIMC_OBJID_INVALID;      // transceivers: the link (or bus) they are attached to
    Objid tap = PRIMC_OBJID_INVALID;       // bus transceivers: their tap on the bus
};

// One link from one node to another; key = node_pair_key(from, to).
struct PairLink {
    uint64_t key;
    Objid link;
};

struct TopoIndex {
    bool built = false;
    // The database the indexes were built for: a database replaced or
    // grown by hand is noticed here, a reload through invalidation.
    const Object *objects_data = nullptr;
    size_t n_objects = 0;
    const ModuleInfo *modules_data = nullptr;
    size_t n_modules = 0;

    std::vector<int> slot;  // object id -> its position in streams, links or nodes
    std::vector<StreamEnds> streams;
    std::vector<LinkInfo> links;
    std::vector<NodeInfo> nodes;
    std::vector<ModuleAssoc> mods;  // by module index
    std::vector<std::vector<Objid>> by_type;
    std::vector<Objid> all_links;  // every link type, in id order
    // Sorted by key; the links of one pair in link order.
    std::vector<PairLink> pair_links;
};

TopoIndex g_index;

void push_once(std::vector<Objid> &v, Objid id) {
    for (Objid x : v)
        if (x == id) return;
    v.push_back(id);
}

int module_pos(const ObjDb &db, Objid id) {
    return (id >= 0 && static_cast<size_t>(id) < db.module_index.size()) ? db.module_index[static_cast<size_t>(id)]
                                                                         : -1;
}

void index_types(const ObjDb &db, TopoIndex &x) {
    x.by_type.assign(kTypeCodes, {});
    for (size_t id = 0; id < db.objects.size(); ++id) {
        const int type = db.objects[id].type;
        if (type >= 0 && type < kTypeCodes) x.by_type[static_cast<size_t>(type)].push_back(static_cast<Objid>(id));
        if (is_link_type(type)) x.all_links.push_back(static_cast<Objid>(id));
    }
    x.nodes.resize(x.by_type[PRIMC_OBJTYPE_NODE].size());
    for (size_t n = 0; n < x.nodes.size(); ++n)
        x.slot[static_cast<size_t>(x.by_type[PRIMC_OBJTYPE_NODE][n])] = static_cast<int>(n);
}

void index_streams(const ObjDb &db, TopoIndex &x) {
    x.mods.assign(db.modules.size(), {});
    std::vector<std::vector<std::pair<int, Objid>>> incoming(db.modules.size());
    std::vector<int> mark(db.modules.size(), -1);
    for (size_t m = 0; m < db.modules.size(); ++m) {
        const ModuleInfo &mi = db.modules[m];
        for (const OutStream &os : mi.out) {
            if (!db.obj(os.stream)) continue;
            x.slot[static_cast<size_t>(os.stream)] = static_cast<int>(x.streams.size());
            x.streams.push_back({mi.id, os.dest_module});
            x.mods[m].out_strm.push_back(os.stream);
            int d = module_pos(db, os.dest_module);
            if (d < 0) continue;
            incoming[static_cast<size_t>(d)].emplace_back(os.dest_index, os.stream);
            if (mark[static_cast<size_t>(d)] != static_cast<int>(m)) {
                mark[static_cast<size_t>(d)] = static_cast<int>(m);
                x.mods[m].out_mods.push_back(os.dest_module);
            }
        }
    }
    mark.assign(db.modules.size(), -1);
    for (size_t d = 0; d < db.modules.size(); ++d) {
        std::sort(incoming[d].begin(), incoming[d].end());
        for (const auto &[index, strm] : incoming[d]) {
            x.mods[d].in_strm.push_back(strm);
            Objid src = x.streams[static_cast<size_t>(x.slot[static_cast<size_t>(strm)])].src;
            int s = module_pos(db, src);
            if (s >= 0 && mark[static_cast<size_t>(s)] != static_cast<int>(d)) {
                mark[static_cast<size_t>(s)] = static_cast<int>(d);
                x.mods[d].in_mods.push_back(src);
            }
        }
    }
}

Objid objid_attr(const Object &o, const char *name) {
    const Attr *a = o.find_attr(name);
    return a && a->type == AttrType::Objid ? static_cast<Objid>(a->ival) : PRIMC_OBJID_INVALID;
}

Objid parent_of(const ObjDb &db, Objid id) {
    const Object *o = db.obj(id);
    return o ? o->parent : PRIMC_OBJID_INVALID;
}

NodeInfo *node_info(const ObjDb &db, TopoIndex &x, Objid node) {
    const Object *o = db.obj(node);
    if (!o || o->type != PRIMC_OBJTYPE_NODE) return nullptr;
    return &x.nodes[static_cast<size_t>(x.slot[static_cast<size_t>(node)])];
}

uint64_t node_pair_key(Objid from, Objid to) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(from)) << 32) | static_cast<uint32_t>(to);
}

// Attaches a point-to-point transceiver to its link in both indexes.
void attach(const ObjDb &db, TopoIndex &x, LinkInfo &li, Objid mod, bool transmitter, Objid lid) {
    int m = module_pos(db, mod);
    if (m < 0) return;
    push_once(transmitter ? li.tx_mods : li.rx_mods, mod);
    push_once(transmitter ? li.tx_nodes : li.rx_nodes, parent_of(db, mod));
    x.mods[static_cast<size_t>(m)].link = lid;
}

// Point-to-point links know their transceivers through their "end N
// transmitter/receiver" attributes; a packet goes from end e's transmitter
// to the other end's receiver. A bus's transceivers are its taps.
void index_links(const ObjDb &db, TopoIndex &x) {
    for (Objid lid : x.all_links) {
        x.slot[static_cast<size_t>(lid)] = static_cast<int>(x.links.size());
        x.links.emplace_back();
    }
    // A bus may have many taps: its node lists are kept unique by marks
    // (the bus last listed a node), not by searching them.
    std::vector<Objid> tx_mark(x.nodes.size(), PRIMC_OBJID_INVALID), rx_mark(x.nodes.size(), PRIMC_OBJID_INVALID);
    for (const BusTap &t : db.bus_taps) {
        const Object *bus = db.obj(t.bus);
        const int m = module_pos(db, t.module);
        if (!bus || bus->type != PRIMC_OBJTYPE_LINK_BUS || m < 0) continue;
        ModuleAssoc &ma = x.mods[static_cast<size_t>(m)];
        if (ma.link == t.bus) continue;  // tapped twice
        ma.link = t.bus;
        ma.tap = t.tap;
        LinkInfo &li = x.links[static_cast<size_t>(x.slot[static_cast<size_t>(t.bus)])];
        const bool transmitter = db.objects[static_cast<size_t>(t.module)].type == PRIMC_OBJTYPE_BUS_TX;
        (transmitter ? li.tx_mods : li.rx_mods).push_back(t.module);
        const Objid node = parent_of(db, t.module);
        if (!node_info(db, x, node)) continue;
        Objid &mark = (transmitter ? tx_mark : rx_mark)[static_cast<size_t>(x.slot[static_cast<size_t>(node)])];
        if (mark == t.bus) continue;
        mark = t.bus;
        (transmitter ? li.tx_nodes : li.rx_nodes).push_back(node);
    }

    std::unordered_set<uint64_t> seen;  // (node, neighbour, direction) pairs already listed
    auto neighbour = [&](std::vector<Objid> &v, Objid a, Objid b, uint64_t dir) {
        uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(a)) << 33) |
                       (static_cast<uint64_t>(static_cast<uint32_t>(b)) << 1) | dir;
        if (seen.insert(key).second) v.push_back(b);
    };
    // Node `from` reaches node `to` over link lid (links come in id order).
    auto reach = [&](Objid from, Objid to, Objid lid) {
        NodeInfo *nf = node_info(db, x, from);
        NodeInfo *nt = node_info(db, x, to);
        if (nf && (nf->links_out.empty() || nf->links_out.back() != lid)) nf->links_out.push_back(lid);
        if (nt && (nt->links_in.empty() || nt->links_in.back() != lid)) nt->links_in.push_back(lid);
        if (nf) neighbour(nf->nbr_out, from, to, 1);
        if (nt) neighbour(nt->nbr_in, to, from, 0);
        if (nf && nt) x.pair_links.push_back({node_pair_key(from, to), lid});
    };
    for (Objid lid : x.all_links) {
        const Object &l = db.objects[static_cast<size_t>(lid)];
        LinkInfo &li = x.links[static_cast<size_t>(x.slot[static_cast<size_t>(lid)])];
        if (l.type == PRIMC_OBJTYPE_LINK_BUS) {
            for (Objid from : li.tx_nodes)
                for (Objid to : li.rx_nodes)
                    if (from != to) reach(from, to, lid);
            continue;
        }
        const Objid tx[2] = {objid_attr(l, "end 0 transmitter"), objid_attr(l, "end 1 transmitter")};
        const Objid rx[2] = {objid_attr(l, "end 0 receiver"), objid_attr(l, "end 1 receiver")};
        for (int e = 0; e < 2; ++e) {
            attach(db, x, li, tx[e], true, lid);
            attach(db, x, li, rx[e], false, lid);
        }
        for (int e = 0; e < 2; ++e)
            if (module_pos(db, tx[e]) >= 0 && module_pos(db, rx[1 - e]) >= 0)
                reach(parent_of(db, tx[e]), parent_of(db, rx[1 - e]), lid);
    }
    // Stable: the links of one pair stay in link order. A duplex link whose
    // ends are one node reaches it twice; it is listed once.
    std::stable_sort(x.pair_links.begin(), x.pair_links.end(),
                     [](const PairLink &a, const PairLink &b) { return a.key < b.key; });
    x.pair_links.erase(
        std::unique(x.pair_links.begin(), x.pair_links.end(),
                    [](const PairLink &a, const PairLink &b) { return a.key == b.key && a.link == b.link; }),
        x.pair_links.end());
}

const TopoIndex &topo() {
    const ObjDb &db = objdb();
    TopoIndex &x = g_index;
    if (x.built && x.objects_data == db.objects.data() && x.n_objects == db.objects.size() &&
        x.modules_data == db.modules.data() && x.n_modules == db.modules.size())
        return x;
    x = TopoIndex{};
    x.slot.assign(db.objects.size(), -1);
    index_types(db, x);
    index_streams(db, x);
    index_links(db, x);
    x.objects_data = db.objects.data();
    x.n_objects = db.objects.size();
    x.modules_data = db.modules.data();
    x.n_modules = db.modules.size();
    x.built = true;
    return x;
}

// An association's answer: a list (optionally only the objects of one
// type) or a single object.
struct Sel {
    const std::vector<Objid> *list = nullptr;
    int type = 0;  // 0: every object of the list
    Objid single = PRIMC_OBJID_INVALID;

    static Sel of(const std::vector<Objid> &v, int type = 0) { return Sel{&v, type, PRIMC_OBJID_INVALID}; }
    static Sel one(Objid id) { return Sel{nullptr, 0, id}; }

    int count() const {
        if (!list) return single == PRIMC_OBJID_INVALID ? 0 : 1;
        if (type == 0) return static_cast<int>(list->size());
        int n = 0;
        for (Objid id : *list) n += objdb().obj(id)->type == type;
        return n;
    }
    Objid at(int index) const {
        if (index < 0) return PRIMC_OBJID_INVALID;
        if (!list) return index == 0 ? single : PRIMC_OBJID_INVALID;
        if (type == 0)
            return static_cast<size_t>(index) < list->size() ? (*list)[static_cast<size_t>(index)]
                                                             : PRIMC_OBJID_INVALID;
        for (Objid id : *list)
            if (objdb().obj(id)->type == type && index-- == 0) return id;
        return PRIMC_OBJID_INVALID;
    }
};

Sel module_assoc(const ModuleAssoc &m, int mtype, int dir, int type) {
    const bool out = dir == PRIMC_TOPO_ASSOC_OUT;
    if (type == PRIMC_OBJTYPE_STRM) return Sel::of(out ? m.out_strm : m.in_strm);
    if (is_module_type(type)) return Sel::of(out ? m.out_mods : m.in_mods, type);
    const bool tx = mtype == PRIMC_OBJTYPE_PT_TX || mtype == PRIMC_OBJTYPE_BUS_TX;
    const bool rx = mtype == PRIMC_OBJTYPE_PT_RX || mtype == PRIMC_OBJTYPE_BUS_RX;
    if (type == PRIMC_OBJTYPE_LINK && ((tx && out) || (rx && !out))) return Sel::one(m.link);
    return Sel{};
}

Sel stream_assoc(const StreamEnds &s, int dir, int type) {
    const Objid end = dir == PRIMC_TOPO_ASSOC_OUT ? s.dest : s.src;
    const Object *o = objdb().obj(end);
    if (!o) return Sel{};
    if (type == PRIMC_OBJTYPE_STRM_END_MODULE) return Sel::one(end);
    if (type == PRIMC_OBJTYPE_PT_TX_MARK)
        return dir == PRIMC_TOPO_ASSOC_OUT && o->type == PRIMC_OBJTYPE_PT_TX ? Sel::one(end) : Sel{};
    if (is_module_type(type) && o->type == type) return Sel::one(end);
    return Sel{};
}

Sel link_assoc(const LinkInfo &l, int ltype, int dir, int type) {
    const bool out = dir == PRIMC_TOPO_ASSOC_OUT;
    const bool bus = ltype == PRIMC_OBJTYPE_LINK_BUS;
    if (type == PRIMC_OBJTYPE_NODE) return Sel::of(out ? l.rx_nodes : l.tx_nodes);
    if (type == (bus ? PRIMC_OBJTYPE_BUS_TX : PRIMC_OBJTYPE_PT_TX) && !out) return Sel::of(l.tx_mods);
    if (type == (bus ? PRIMC_OBJTYPE_BUS_RX : PRIMC_OBJTYPE_PT_RX) && out) return Sel::of(l.rx_mods);
    return Sel{};
}

Sel node_assoc(const NodeInfo &n, int dir, int type) {
    const bool out = dir == PRIMC_TOPO_ASSOC_OUT;
    if (type == PRIMC_OBJTYPE_LINK) return Sel::of(out ? n.links_out : n.links_in);
    if (type == PRIMC_OBJTYPE_NODE) return Sel::of(out ? n.nbr_out : n.nbr_in);
    return Sel{};
}

Sel assoc(Objid obj, int dir, int type) {
    const ObjDb &db = objdb();
    const Object *o = db.obj(obj);
    if (!o || (dir != PRIMC_TOPO_ASSOC_IN && dir != PRIMC_TOPO_ASSOC_OUT)) return Sel{};
    const TopoIndex &x = topo();
    int m = module_pos(db, obj);
    if (m >= 0) return module_assoc(x.mods[static_cast<size_t>(m)], o->type, dir, type);
    int s = x.slot[static_cast<size_t>(obj)];
    if (s < 0) return Sel{};
    if (o->type == PRIMC_OBJTYPE_STRM) return stream_assoc(x.streams[static_cast<size_t>(s)], dir, type);
    if (is_link_type(o->type)) return link_assoc(x.links[static_cast<size_t>(s)], o->type, dir, type);
    if (o->type == PRIMC_OBJTYPE_NODE) return node_assoc(x.nodes[static_cast<size_t>(s)], dir, type);
    return Sel{};
}

// The streams from module `from` to module `to`, by src stream: calls
// visit(stream) for each until it answers true.
template <class Visit>
bool streams_between(Objid from, Objid to, Visit visit) {
    const ModuleInfo *mi = objdb().module(from);
    if (!mi || !objdb().module(to)) return false;
    for (const OutStream &os : mi->out)
        if (os.dest_module == to && os.stream != PRIMC_OBJID_INVALID && visit(os.stream)) return true;
    return false;
}

// The links from node `from` to node `to`, in link order (empty for
// anything but two nodes).
std::pair<const PairLink *, const PairLink *> links_between(Objid from, Objid to) {
    const ObjDb &db = objdb();
    const Object *a = db.obj(from), *b = db.obj(to);
    if (!a || !b || a->type != PRIMC_OBJTYPE_NODE || b->type != PRIMC_OBJTYPE_NODE) return {nullptr, nullptr};
    const std::vector<PairLink> &v = topo().pair_links;
    const uint64_t key = node_pair_key(from, to);
    auto lo = std::lower_bound(v.begin(), v.end(), key, [](const PairLink &p, uint64_t k) { return p.key < k; });
    auto hi = std::upper_bound(lo, v.end(), key, [](uint64_t k, const PairLink &p) { return k < p.key; });
    return {v.data() + (lo - v.begin()), v.data() + (hi - v.begin())};
}

// The tap joining a bus transmitter to its bus, or a bus to a bus receiver.
Objid tap_between(Objid from, Objid to) {
    const ObjDb &db = objdb();
    const Object *a = db.obj(from), *b = db.obj(to);
    if (!a || !b) return PRIMC_OBJID_INVALID;
    Objid mod = PRIMC_OBJID_INVALID, bus = PRIMC_OBJID_INVALID;
    if (a->type == PRIMC_OBJTYPE_BUS_TX && b->type == PRIMC_OBJTYPE_LINK_BUS)
        mod = from, bus = to;
    else if (a->type == PRIMC_OBJTYPE_LINK_BUS && b->type == PRIMC_OBJTYPE_BUS_RX)
        mod = to, bus = from;
    const int m = module_pos(db, mod);
    if (m < 0) return PRIMC_OBJID_INVALID;
    const ModuleAssoc &ma = topo().mods[static_cast<size_t>(m)];
    return ma.link == bus ? ma.tap : PRIMC_OBJID_INVALID;
}

// Streams: those joining two modules, from -> to (then to -> from for
// type 50). Links: from node to node. Taps: transmitter to bus, bus to
// receiver.
Objid connect_at(Objid from, Objid to, int type, int index) {
    if (index < 0) return PRIMC_OBJID_INVALID;
    if (type == PRIMC_OBJTYPE_LINK) {
        auto [first, last] = links_between(from, to);
        return index < last - first ? first[index].link : PRIMC_OBJID_INVALID;
    }
    if (type == PRIMC_OBJTYPE_BUS_TAP) return index == 0 ? tap_between(from, to) : PRIMC_OBJID_INVALID;
    if (type != PRIMC_OBJTYPE_STRM && type != PRIMC_OBJTYPE_ANY_STRM) return PRIMC_OBJID_INVALID;
    Objid found = PRIMC_OBJID_INVALID;
    auto take = [&](Objid s) {
        if (index-- != 0) return false;
        found = s;
        return true;
    };
    if (streams_between(from, to, take)) return found;
    if (type == PRIMC_OBJTYPE_ANY_STRM && from != to) streams_between(to, from, take);
    return found;
}

int connect_count(Objid from, Objid to, int type) {
    if (type == PRIMC_OBJTYPE_LINK) {
        auto [first, last] = links_between(from, to);
        return static_cast<int>(last - first);
    }
    if (type == PRIMC_OBJTYPE_BUS_TAP) return tap_between(from, to) != PRIMC_OBJID_INVALID ? 1 : 0;
    if (type != PRIMC_OBJTYPE_STRM && type != PRIMC_OBJTYPE_ANY_STRM) return 0;
    int n = 0;
    auto count = [&](Objid) {
        ++n;
        return false;
    };
    streams_between(from, to, count);
    if (type == PRIMC_OBJTYPE_ANY_STRM && from != to) streams_between(to, from, count);
    return n;
}

const std::vector<Objid> *objects_of(int type) {
    if (type == PRIMC_OBJTYPE_LINK) return &topo().all_links;
    if (type > 0 && type < kTypeCodes) return &topo().by_type[static_cast<size_t>(type)];
    return nullptr;
}

// ---------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------

// Copies text into buf of size bytes, cut to fit and always terminated.
int copy_text(const std::string &text, char *buf, size_t size) {
    if (!buf || size == 0) return 0;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    return -1;
}

// The text of a string attribute, or the symbol of an integer attribute
// with symbols; false for the other types. Works on Attr and SimAttr.
template <class A>
bool text_of(const A &a, std::string &out) {
    if (a.type == AttrType::String) {
        out = a.sval;
        return true;
    }
    if (a.type != AttrType::Integer || a.symbols.empty()) return false;
    for (const auto &[text, value] : a.symbols)
        if (value == a.ival) {
            out = text;
            return true;
        }
    out = std::to_string(a.ival);
    return true;
}

bool is_name(const char *attr) { return std::strcmp(attr, "name") == 0; }

const Object *object_of(Objid obj, const char *attr) { return attr ? objdb().obj(obj) : nullptr; }

bool toggle_word(const std::string &s, int &v) {
    std::string l;
    for (char c : s) l += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (l == "enabled" || l == "on" || l == "true")
        v = 1;
    else if (l == "disabled" || l == "off" || l == "false")
        v = 0;
    else
        return false;
    return true;
}

// Prints the debugger warning for a caller's variable or value whose kind
// does not fit an attribute.
[[gnu::cold, gnu::noinline]] void warn_kind(const char *op, const std::string &whose, const char *attr,
                                            const char *holds, int kind, const char *what) {
    if (!debug_on()) return;
    odb_line(std::string(op) + ": attribute \"" + attr + "\" of " + whose + " (" + holds + "): " + val_kind_name(kind) +
             " " + what + " refused");
}

// Reads an object attribute into a caller's variable of `kind`; false when
// the kinds do not fit.
bool obj_attr_out(const Attr &a, int kind, void *out, size_t size) {
    if (kind == PRIMC_VAL_TEXT) {
        std::string text;
        return text_of(a, text) && copy_text(text, static_cast<char *>(out), size);
    }
    switch (a.type) {
    case AttrType::Double:
        return number_out_double(a.dval, kind, out);
    case AttrType::String:
        return false;
    default:
        return number_out_int(static_cast<int>(a.ival), kind, out);
    }
}

// Stores a caller's value into an object attribute; false when the kinds do not fit.
bool obj_attr_in(Attr &a, const PrimT_Value &v) {
    int i = 0;
    switch (a.type) {
    case AttrType::Double:
        return number_in_double(v, a.dval);
    case AttrType::String:
        if (v.kind != PRIMC_VAL_TEXT || !v.v.text) return false;
        a.sval = v.v.text;
        return true;
    case AttrType::Toggle:
        if (!number_in_int(v, i)) return false;
        a.ival = i != 0;
        return true;
    case AttrType::Integer:
    case AttrType::Objid:
        if (!number_in_int(v, i)) return false;
        a.ival = i;
        return true;
    case AttrType::Compound:
        return false;  // the compound object stays the attribute's value
    }
    return false;
}

// The kind of variable each simulation-attribute read type writes to.
int sim_type_kind(int type) {
    switch (type) {
    case PRIMC_SIM_ATTR_DOUBLE:
        return PRIMC_VAL_DOUBLE;
    case PRIMC_SIM_ATTR_INTEGER:
    case PRIMC_SIM_ATTR_TOGGLE:
        return PRIMC_VAL_INTEGER;
    case PRIMC_SIM_ATTR_STRING:
        return PRIMC_VAL_TEXT;
    default:
        return 0;
    }
}

// Reads a simulation attribute by read type (see sim_kernel.h); false when
// the attribute cannot be read that way.
bool sim_attr_read(const SimAttr &a, int type, void *out, size_t size) {
    const bool integral = a.type == AttrType::Integer || a.type == AttrType::Toggle;
    switch (type) {
    case PRIMC_SIM_ATTR_DOUBLE:
        if (a.type == AttrType::Double) return number_out_double(a.dval, PRIMC_VAL_DOUBLE, out);
        return integral && number_out_int(static_cast<int>(a.ival), PRIMC_VAL_DOUBLE, out);
    case PRIMC_SIM_ATTR_INTEGER:
        if (a.type == AttrType::Double) return number_out_double(a.dval, PRIMC_VAL_INTEGER, out);
        return integral && number_out_int(static_cast<int>(a.ival), PRIMC_VAL_INTEGER, out);
    case PRIMC_SIM_ATTR_STRING: {
        std::string text;
        return text_of(a, text) && copy_text(text, static_cast<char *>(out), size);
    }
    case PRIMC_SIM_ATTR_TOGGLE: {
        int v = 0;
        if (integral)
            v = a.ival != 0;
        else if (a.type != AttrType::String || !toggle_word(a.sval, v))
            return false;
        *static_cast<int *>(out) = v;
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

void topo_index_invalidate() { g_index = TopoIndex{}; }

}  // namespace simk

using namespace simk;

int prim_ima_obj_attr_get_value(Objid obj, const char *attr, int kind, void *out, size_t size) {
    const Object *o = object_of(obj, attr);
    if (!o || !out) return 0;
    if (is_name(attr)) {
        if (kind == PRIMC_VAL_TEXT) return copy_text(o->name, static_cast<char *>(out), size);
        warn_kind("prim_ima_obj_attr_get", "object " + obj_hname(obj), attr, "string", kind, "variable");
        return 0;
    }
    const Attr *a = o->find_attr(attr);
    if (!a) return 0;
    if (obj_attr_out(*a, kind, out, size)) return -1;
    warn_kind("prim_ima_obj_attr_get", "object " + obj_hname(obj), attr, attr_type_name(a->type), kind, "variable");
    return 0;
}

int prim_ima_obj_attr_text_get(Objid obj, const char *attr, char *buf, size_t size) {
    const Object *o = object_of(obj, attr);
    if (!o) return 0;
    if (is_name(attr)) return copy_text(o->name, buf, size);
    const Attr *a = o->find_attr(attr);
    std::string text;
    return a && text_of(*a, text) ? copy_text(text, buf, size) : 0;
}

int prim_ima_obj_attr_set_value(Objid obj, const char *attr, const PrimT_Value *value) {
    Object *o = attr ? objdb().obj(obj) : nullptr;
    if (!o || !value) return 0;
    if (is_name(attr)) {
        if (value->kind == PRIMC_VAL_TEXT && value->v.text) {
            o->name = value->v.text;
            return -1;
        }
        warn_kind("prim_ima_obj_attr_set", "object " + obj_hname(obj), attr, "string", value->kind, "value");
        return 0;
    }
    Attr *a = o->find_attr(attr);
    if (!a) return 0;
    if (obj_attr_in(*a, *value)) return -1;
    warn_kind("prim_ima_obj_attr_set", "object " + obj_hname(obj), attr, attr_type_name(a->type), value->kind, "value");
    return 0;
}

namespace {

// The attribute a kept name names on o: at the kept position when the name
// is there, else looked up (its position kept). NULL for "name" (the
// object's name, no attribute) and for a name o does not have.
Attr *kept_attr(Object &o, PrimT_Attr_Name &kept) {
    const size_t i = static_cast<size_t>(kept.index);
    if (kept.index >= 0 && i < o.attrs.size()) {
        const std::string &at = o.attrs[i].name;
        if (at.size() == kept.length && std::memcmp(at.data(), kept.name, kept.length) == 0) return &o.attrs[i];
    }
    if (is_name(kept.name)) return nullptr;
    Attr *a = o.find_attr(kept.name);
    if (a) {
        kept.index = static_cast<int>(a - o.attrs.data());
        kept.length = a->name.size();
    }
    return a;
}

}  // namespace

// The kept forms serve the common case, a known attribute of a kind that
// fits, themselves; everything else goes to the text-named forms, which
// answer and warn as they always do.
int prim_ima_obj_attr_name_get_value(Objid obj, PrimT_Attr_Name *attr, int kind, void *out, size_t size) {
    if (!attr || !attr->name) return 0;
    Object *o = objdb().obj(obj);
    const Attr *a = o && out ? kept_attr(*o, *attr) : nullptr;
    if (a && obj_attr_out(*a, kind, out, size)) return -1;
    return prim_ima_obj_attr_get_value(obj, attr->name, kind, out, size);
}

int prim_ima_obj_attr_name_set_value(Objid obj, PrimT_Attr_Name *attr, const PrimT_Value *value) {
    if (!attr || !attr->name) return 0;
    Object *o = objdb().obj(obj);
    Attr *a = o && value ? kept_attr(*o, *attr) : nullptr;
    if (a && obj_attr_in(*a, *value)) return -1;
    return prim_ima_obj_attr_set_value(obj, attr->name, value);
}

int prim_ima_obj_attr_exists(Objid obj, const char *attr) {
    const Object *o = object_of(obj, attr);
    return o && (is_name(attr) || o->find_attr(attr)) ? -1 : 0;
}

int prim_ima_sim_attr_get_value(int type, const char *name, int kind, void *out, size_t size) {
    const SimAttr *a = name ? objdb().sim_attr(name) : nullptr;
    if (!a || !out) return 0;
    if (sim_type_kind(type) != kind) {
        if (debug_on())
            odb_line(std::string("prim_ima_sim_attr_get: simulation attribute \"") + name + "\" read as type " +
                     std::to_string(type) + " into " + val_kind_name(kind) + " variable; refused");
        return 0;
    }
    if (sim_attr_read(*a, type, out, size)) return -1;
    warn_kind("prim_ima_sim_attr_get", "the simulation", name, attr_type_name(a->type), kind, "variable");
    return 0;
}

int prim_ima_sim_attr_text_get(const char *name, char *buf, size_t size) {
    const SimAttr *a = name ? objdb().sim_attr(name) : nullptr;
    std::string text;
    return a && text_of(*a, text) ? copy_text(text, buf, size) : 0;
}

int prim_ima_sim_attr_exists(const char *name) { return name && objdb().sim_attr(name) ? -1 : 0; }

Objid prim_id_from_name(Objid parent, int type, const char *name) {
    if (!name) return PRIMC_OBJID_INVALID;
    const ObjDb &db = objdb();
    auto matches = [&](const Object &o) { return (type == PRIMC_OBJTYPE_ANY || o.type == type) && o.name == name; };
    if (parent == PRIMC_OBJID_TOP_PARENT) {
        const Object *top = db.obj(PRIMC_OBJID_TOP);
        return top && matches(*top) ? PRIMC_OBJID_TOP : PRIMC_OBJID_INVALID;
    }
    const Object *p = db.obj(parent);
    if (!p) return PRIMC_OBJID_INVALID;
    for (Objid c : p->children)
        if (matches(db.objects[static_cast<size_t>(c)])) return c;
    return PRIMC_OBJID_INVALID;
}

int prim_id_to_type(Objid obj) {
    const Object *o = objdb().obj(obj);
    return o ? o->type : -1;
}

Objid prim_topo_parent(Objid obj) {
    const Object *o = objdb().obj(obj);
    return o ? o->parent : PRIMC_OBJID_INVALID;
}

Objid prim_topo_child(Objid obj, int type, int index) {
    const Object *o = objdb().obj(obj);
    if (!o || index < 0) return PRIMC_OBJID_INVALID;
    if (type == PRIMC_OBJTYPE_ANY)
        return static_cast<size_t>(index) < o->children.size() ? o->children[static_cast<size_t>(index)]
                                                               : PRIMC_OBJID_INVALID;
    for (Objid c : o->children)
        if (objdb().objects[static_cast<size_t>(c)].type == type && index-- == 0) return c;
    return PRIMC_OBJID_INVALID;
}

int prim_topo_child_count(Objid obj, int type) {
    const Object *o = objdb().obj(obj);
    if (!o) return 0;
    if (type == PRIMC_OBJTYPE_ANY) return static_cast<int>(o->children.size());
    int n = 0;
    for (Objid c : o->children) n += objdb().objects[static_cast<size_t>(c)].type == type;
    return n;
}

Objid prim_topo_assoc(Objid obj, int dir, int type, int index) { return assoc(obj, dir, type).at(index); }

int prim_topo_assoc_count(Objid obj, int dir, int type) { return assoc(obj, dir, type).count(); }

Objid prim_topo_connect(Objid from, Objid to, int type, int index) { return connect_at(from, to, type, index); }

int prim_topo_connect_count(Objid from, Objid to, int type) { return connect_count(from, to, type); }

int prim_topo_object_count(int type) {
    if (type == PRIMC_OBJTYPE_ANY) return static_cast<int>(objdb().objects.size());
    const std::vector<Objid> *v = objects_of(type);
    return v ? static_cast<int>(v->size()) : 0;
}

Objid prim_topo_object(int type, int index) {
    if (index < 0) return PRIMC_OBJID_INVALID;
    if (type == PRIMC_OBJTYPE_ANY)
        return static_cast<size_t>(index) < objdb().objects.size() ? static_cast<Objid>(index) : PRIMC_OBJID_INVALID;
    const std::vector<Objid> *v = objects_of(type);
    return v && static_cast<size_t>(index) < v->size() ? (*v)[static_cast<size_t>(index)] : PRIMC_OBJID_INVALID;
}
