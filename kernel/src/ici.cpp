// ici.cpp: ICI formats and ICI records, the references that outlive them
// and the installation of ICIs (the ICI room).
//
// ICI records come from a slab pool whose blocks are kept for the whole
// process; a destroyed record goes back to the free list only. Each record
// carries a generation that changes when it is destroyed and is kept when
// the record is reused, so an IciRef captured before the destruction never
// resolves again, and reading the generation of a destroyed record is
// always defined. Attribute values sit in an inline array for small formats
// and in a pooled array for larger ones. The ICIs still alive when a run
// ends are destroyed by the kernel and counted as leaks of that run, so
// every run starts with none.
//
// An attribute the format lacks fails with a debugger warning; under the
// strict mode (run.h) it ends the run, as creating an ICI of an unknown
// format does. Only the failing branch looks at the mode.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "format.h"
#include "ici.h"
#include "kcore.h"
#include "room.h"
#include "sim_kernel.h"
#include "util.h"
#include "values.h"

namespace simk {
namespace {

constexpr int kInlineAttrs = 8;

union IciVal {
    int i;
    double d;
    Objid o;
    void *p;
};

struct IciAttr {
    std::string name;
    int type = 0;
    IciVal def{};
};

struct IciFormat {
    std::string name;
    std::vector<IciAttr> attrs;
    NameIndex index;  // attribute name -> position
};

}  // namespace
}  // namespace simk

struct Ici {
    const simk::IciFormat *fmt = nullptr;
    simk::IciVal *vals = nullptr;  // inline_vals or a pooled array
    int cap = 0;
    int id = 0;
    uint32_t gen = 1;
    bool live = false;
    simk::IciVal inline_vals[simk::kInlineAttrs];
};

namespace simk {
namespace {

struct IciState {
    FormatRegistry<IciFormat> formats;
    SlabPool<Ici> records;
    ArrayPool<IciVal> arrays;
    int next_id = 1;
    IciRef kernel_installed;  // installed while no process is current
    int64_t released = 0;     // ICIs the teardowns destroyed, every run
};

RoomState<IciState> g_icis;
IciState &st() { return *g_icis; }

std::string text_or_null(const char *s) { return s ? s : "(null)"; }

// Borrows name. The registered format of that name, or NULL.
const IciFormat *format_find(const char *name) { return st().formats.find(name); }

bool attr_type_valid(int type) {
    return type == PRIMC_FD_TYPE_INTEGER || type == PRIMC_FD_TYPE_DOUBLE || type == PRIMC_FD_TYPE_OBJID ||
           type == PRIMC_FD_TYPE_POINTER;
}

// Borrows d. The attribute's default value.
IciVal attr_default(const PrimT_Ici_Attr_Def &d) {
    IciVal v{};
    switch (d.type) {
    case PRIMC_FD_TYPE_INTEGER:
        v.i = d.int_default;
        break;
    case PRIMC_FD_TYPE_OBJID:
        v.o = d.int_default;
        break;
    case PRIMC_FD_TYPE_DOUBLE:
        v.d = d.dbl_default;
        break;
    default:
        v.p = nullptr;
        break;
    }
    return v;
}

// Borrows the definition. Returns a new format, or fatal() with the fault.
std::unique_ptr<IciFormat> format_build(const char *name, const PrimT_Ici_Attr_Def *attrs, int n) {
    std::string fault;
    if (name == nullptr || name[0] == '\0')
        fault = "the format has no name";
    else if (std::strlen(name) >= PRIMC_NAME_SIZE)
        fault = "the name is longer than " + std::to_string(PRIMC_NAME_SIZE - 1) + " characters";
    else if (n < 0 || (n > 0 && attrs == nullptr))
        fault = "the attribute list is invalid";
    auto f = std::make_unique<IciFormat>();
    for (int i = 0; fault.empty() && i < n; ++i) {
        const PrimT_Ici_Attr_Def &d = attrs[i];
        if (d.name == nullptr || d.name[0] == '\0')
            fault = "an attribute has no name";
        else if (!attr_type_valid(d.type))
            fault = std::string("attribute \"") + d.name + "\" has type " + std::to_string(d.type) +
                    " (integer, double, objid or pointer expected)";
        else if (!f->index.add(d.name, i))
            fault = std::string("attribute \"") + d.name + "\" is defined twice";
        else
            f->attrs.push_back(IciAttr{d.name, d.type, attr_default(d)});
    }
    if (!fault.empty()) fatal({"ICI format \"" + text_or_null(name) + "\" cannot be defined: " + fault + "."});
    f->name = name;
    return f;
}

// Whether two values of an attribute type are the same.
bool value_equal(int type, const IciVal &a, const IciVal &b) {
    switch (type) {
    case PRIMC_FD_TYPE_INTEGER:
        return a.i == b.i;
    case PRIMC_FD_TYPE_OBJID:
        return a.o == b.o;
    case PRIMC_FD_TYPE_DOUBLE:
        return std::memcmp(&a.d, &b.d, sizeof a.d) == 0;
    default:
        return true;
    }
}

// Borrows both. Whether a definition matches a registered format.
bool format_same(const IciFormat &a, const IciFormat &b) {
    if (a.attrs.size() != b.attrs.size()) return false;
    for (size_t i = 0; i < a.attrs.size(); ++i) {
        const IciAttr &x = a.attrs[i];
        const IciAttr &y = b.attrs[i];
        if (x.name != y.name || x.type != y.type || !value_equal(x.type, x.def, y.def)) return false;
    }
    return true;
}

// Borrows ici. An attribute that cannot be used: a name the live ICI's
// format does not define ends the run under strict mode; otherwise the
// debugger warning.
[[gnu::cold, gnu::noinline]] void unknown_attr(const char *op, const Ici *ici, const char *attr, NameUse use) {
    const std::string name = text_or_null(attr);
    if (ici != nullptr && ici->live) {
        const char *verb = use == NameUse::Write ? "set" : "read";
        unknown_name(op, std::string(verb) + " ICI attribute \"" + name + "\" of format \"" + ici->fmt->name + "\"",
                     "the format defines no attribute of that name.",
                     "Where an ICI may lack the attribute, ask first with prim_ici_attr_exists or prim_ici_format.");
    }
    if (!debug_on()) return;
    if (ici == nullptr) {
        odb_line(line_printf("%s: NULL ICI (attribute \"%s\")", op, name.c_str()));
    } else if (!ici->live) {
        odb_line(line_printf("%s: the ICI was destroyed (attribute \"%s\")", op, name.c_str()));
    } else {
        odb_line(
            line_printf("%s: ICI format \"%s\" has no attribute \"%s\"", op, ici->fmt->name.c_str(), name.c_str()));
    }
}

// Borrows ici. Position of a named attribute, or -1; unless the caller only
// asks (prim_ici_attr_exists), an unknown one goes to unknown_attr.
int attr_index(const Ici *ici, const char *attr, const char *op, NameUse use) {
    int idx = (ici && ici->live) ? ici->fmt->index.find(attr) : -1;
    if (idx < 0 && use != NameUse::Ask) unknown_attr(op, ici, attr, use);
    return idx;
}

// Consumes a live ici: its references stop resolving, its value array and
// its record go back to their pools.
void ici_release(Ici *ici) {
    ici->live = false;
    ici->gen = (ici->gen + 1 == 0) ? 1 : ici->gen + 1;
    if (ici->vals != ici->inline_vals) st().arrays.give(ici->vals, ici->cap);
    ici->vals = nullptr;
    ici->cap = 0;
    st().records.give(ici);
}

// The text of an attribute value.
std::string value_text(int type, const IciVal &v) {
    switch (type) {
    case PRIMC_FD_TYPE_INTEGER:
        return std::to_string(v.i);
    case PRIMC_FD_TYPE_OBJID:
        return std::to_string(v.o);
    case PRIMC_FD_TYPE_DOUBLE:
        return line_printf("%.9g", v.d);
    default:
        return line_printf("%p", v.p);
    }
}

}  // namespace

// ---- internal interface (packet.h, format.h) ----

IciRef ici_capture(Ici *ici) {
    if (ici == nullptr || !ici->live) return IciRef{};
    return IciRef{ici, ici->gen};
}

Ici *ici_resolve(const IciRef &ref) {
    if (ref.ici == nullptr || !ref.ici->live || ref.ici->gen != ref.gen) return nullptr;
    return ref.ici;
}

IciRef &ici_kernel_installed() { return st().kernel_installed; }

int icis_in_use() { return st().records.in_use(); }

namespace {
// ICI ids start again at 1 with every run and the kernel has none
// installed.
void icis_begin_run(const RunSetup &) {
    st().next_id = 1;
    st().kernel_installed = IciRef{};
}
// The ICIs still alive at the end of a run are destroyed; the count keeps
// them, as leaks of the run.
void icis_teardown() {
    IciState &s = st();
    if (s.records.in_use() == 0) return;
    s.records.for_each_record([&](Ici *ici) {
        if (!ici->live) return;
        ici_release(ici);
        ++s.released;
    });
}
int64_t icis_counted() { return st().records.in_use() + st().released; }
}  // namespace

const Room icis_room = {"ICIs", icis_begin_run, icis_teardown, icis_counted, "leaked ICIs"};

void ici_formats_clear() { st().formats.clear(); }

}  // namespace simk

using namespace simk;

int prim_ici_format_define(const char *name, const PrimT_Ici_Attr_Def *attrs, int n_attrs) {
    std::unique_ptr<IciFormat> f = format_build(name, attrs, n_attrs);
    std::vector<std::string> conflict = {
        "ICI format \"" + f->name + "\" is defined again with different attributes or defaults.",
        "A format name can have only one definition."};
    st().formats.define(std::move(f), format_same, conflict);
    return -1;
}

Ici *prim_ici_create(const char *format) {
    const IciFormat *f = format_find(format);
    if (f == nullptr) {
        unknown_name("prim_ici_create", "created an ICI of format \"" + text_or_null(format) + "\"",
                     "no ICI format of that name is defined.",
                     "Check the name, and that the run loads the library that defines the format.");
        return nullptr;
    }
    IciState &s = st();
    Ici *ici = s.records.take();
    int n = static_cast<int>(f->attrs.size());
    ici->fmt = f;
    ici->id = s.next_id++;
    ici->live = true;
    if (n <= kInlineAttrs) {
        ici->vals = ici->inline_vals;
        ici->cap = kInlineAttrs;
    } else {
        ici->vals = s.arrays.take(n, &ici->cap);
    }
    for (int i = 0; i < n; ++i) ici->vals[i] = f->attrs[static_cast<size_t>(i)].def;
    return ici;
}

Ici *prim_ici_install(Ici *ici) {
    IciRef *own = current_installed_ici();
    IciRef &slot = own ? *own : st().kernel_installed;
    Ici *previous = ici_resolve(slot);
    slot = ici_capture(ici);
    return previous;
}

void prim_ici_destroy(Ici *ici) {
    if (ici == nullptr) return;
    if (!ici->live) {
        fatal({"prim_ici_destroy: the ICI was already destroyed.",
               "Each ICI may be destroyed once; check which process owns it."});
    }
    ici_release(ici);
}

namespace {

// Prints the debugger warning for a value whose kind does not fit an
// attribute's type.
[[gnu::cold, gnu::noinline]] void warn_kind(const char *op, const Ici *ici, int idx, int kind, const char *what) {
    if (!debug_on()) return;
    const IciAttr &a = ici->fmt->attrs[static_cast<size_t>(idx)];
    odb_line(line_printf("%s: attribute \"%s\" of ICI format \"%s\" (%s): %s %s refused", op, a.name.c_str(),
                         ici->fmt->name.c_str(), fd_type_name(a.type), val_kind_name(kind), what));
}

// The caller's value converted to an attribute type; false when its kind
// does not fit.
bool value_from(int type, const PrimT_Value &v, IciVal &out) {
    switch (type) {
    case PRIMC_FD_TYPE_INTEGER:
        return number_in_int(v, out.i);
    case PRIMC_FD_TYPE_OBJID:
        return number_in_int(v, out.o);
    case PRIMC_FD_TYPE_DOUBLE:
        return number_in_double(v, out.d);
    default:
        if (v.kind != PRIMC_VAL_POINTER) return false;
        out.p = v.v.p;
        return true;
    }
}

// Writes an attribute value to a caller's variable of `kind`; false when
// the kind does not fit.
bool value_out(int type, const IciVal &v, int kind, void *out) {
    switch (type) {
    case PRIMC_FD_TYPE_INTEGER:
        return number_out_int(v.i, kind, out);
    case PRIMC_FD_TYPE_OBJID:
        return number_out_int(v.o, kind, out);
    case PRIMC_FD_TYPE_DOUBLE:
        return number_out_double(v.d, kind, out);
    default:
        if (kind != PRIMC_VAL_POINTER) return false;
        *static_cast<void **>(out) = v.p;
        return true;
    }
}

}  // namespace

int prim_ici_attr_set_value(Ici *ici, const char *attr, const PrimT_Value *value) {
    int idx = attr_index(ici, attr, "prim_ici_attr_set", NameUse::Write);
    if (idx < 0 || value == nullptr) return 0;
    IciVal v{};
    if (!value_from(ici->fmt->attrs[static_cast<size_t>(idx)].type, *value, v)) {
        warn_kind("prim_ici_attr_set", ici, idx, value->kind, "value");
        return 0;
    }
    ici->vals[idx] = v;
    return -1;
}

int prim_ici_attr_get_value(Ici *ici, const char *attr, int kind, void *out) {
    int idx = attr_index(ici, attr, "prim_ici_attr_get", NameUse::Read);
    if (idx < 0 || out == nullptr) return 0;
    if (!value_out(ici->fmt->attrs[static_cast<size_t>(idx)].type, ici->vals[idx], kind, out)) {
        warn_kind("prim_ici_attr_get", ici, idx, kind, "variable");
        return 0;
    }
    return -1;
}

int prim_ici_attr_exists(Ici *ici, const char *attr) {
    return attr_index(ici, attr, "prim_ici_attr_exists", NameUse::Ask) >= 0 ? 1 : 0;
}

void prim_ici_format(Ici *ici, char *name_out) {
    if (name_out == nullptr) return;
    const char *name = (ici && ici->live) ? ici->fmt->name.c_str() : "";
    std::snprintf(name_out, PRIMC_NAME_SIZE, "%s", name);
}

void prim_ici_print(Ici *ici) {
    if (ici == nullptr || !ici->live) {
        odb_line(ici ? "ICI: destroyed" : "ICI: NULL");
        return;
    }
    odb_line(line_printf("ICI %d, format \"%s\"", ici->id, ici->fmt->name.c_str()));
    for (size_t i = 0; i < ici->fmt->attrs.size(); ++i) {
        const IciAttr &a = ici->fmt->attrs[i];
        odb_line("    " + a.name + ": " + value_text(a.type, ici->vals[i]));
    }
}
