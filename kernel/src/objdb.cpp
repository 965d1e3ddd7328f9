// objdb.cpp: the object database of one run and its small lookups.
//
// The database itself is filled by the scenario loader (scenario.cpp) and
// read by the attribute and topology operations (topo.cpp) and the core.
#include "objdb.h"

#include <cstring>

namespace simk {

namespace {

// Names of other lengths are passed over without comparing their text:
// stages read a channel's "signal lock" per frame.
template <class Vec>
auto *find_named(Vec &items, const char *name) {
    using Elem = std::remove_reference_t<decltype(items[0])>;
    if (!name) return static_cast<Elem *>(nullptr);
    const size_t len = std::strlen(name);
    for (auto &item : items)
        if (item.name.size() == len && std::memcmp(item.name.data(), name, len) == 0) return &item;
    return static_cast<Elem *>(nullptr);
}

}  // namespace

const Attr *Object::find_attr(const char *attr_name) const { return find_named(attrs, attr_name); }
Attr *Object::find_attr(const char *attr_name) { return find_named(attrs, attr_name); }

const SimAttr *ObjDb::sim_attr(const char *name) const { return find_named(sim_attrs, name); }
SimAttr *ObjDb::sim_attr(const char *name) { return find_named(sim_attrs, name); }

ObjDb g_objdb;

const char *attr_type_name(AttrType t) {
    switch (t) {
    case AttrType::Integer:
        return "integer";
    case AttrType::Double:
        return "double";
    case AttrType::String:
        return "string";
    case AttrType::Toggle:
        return "toggle";
    case AttrType::Compound:
        return "compound";
    case AttrType::Objid:
        return "objid";
    }
    return "?";
}

std::string obj_hname(Objid id) {
    const ObjDb &db = objdb();
    const Object *o = db.obj(id);
    if (!o) return "";
    if (id == PRIMC_OBJID_TOP) return o->name;
    std::string name = o->name;
    // Walk up to (not including) the top. The depth bound guards against a
    // parent cycle in a database built by hand.
    size_t depth = 0;
    for (Objid p = o->parent; p != PRIMC_OBJID_TOP && db.obj(p) && depth < db.objects.size();
         p = db.obj(p)->parent, ++depth)
        name = db.obj(p)->name + "." + name;
    return name;
}

}  // namespace simk
