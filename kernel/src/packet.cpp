// packet.cpp: packet formats, packet records and their fields.
//
// Formats live in a registry for the whole process (the model library
// defines them when it is loaded). Packet records come from slab pools and
// go back to their free lists when destroyed. A record carries its fields
// inline and is sized to them: its pool is chosen by its field count (room
// for 1, 2, 4 or 8 fields; unformatted packets, segments among them, take
// the smallest). Fields beyond the record's own (formats of more than
// kInlineFields fields, unformatted packets that grow) live in a pooled
// array (power-of-two size classes). A packet that waits long (an original
// held by a segmentation buffer) thus keeps few cache lines, and creating,
// copying and destroying packets allocates nothing once the pools are warm.
//
// A named field is resolved through its format's NameIndex (format.h): a
// cache keyed by the caller's name pointer, confirmed by one strcmp, backed
// by a hash map. A name the format lacks (any name on an unformatted
// packet) fails with a debugger warning; under the strict mode (run.h) it
// ends the run, as creating a packet of an unknown format does. Only the
// failing branch looks at the mode.
//
// Size rules: a new formatted packet starts at its format's fixed size.
// A field declared with a size (bits, or -1: the carried packet's total at
// that moment) adds it when an unset field is set; replacing a set value
// adds nothing. A field the caller sizes (a field declared with 0 bits, or
// any field of an unformatted packet) counts the size the latest indexed
// set passed: replacing its value replaces its bits, and a set by name
// (which passes no size) adds 0 bits to an unset field and keeps a set
// field's bits. Taking a value out removes what the field counts, so a
// field taken out and set again does not count twice. The bulk size is
// part of the total.
//
// A segment cut by a segmentation buffer is an unformatted packet that also
// refers to the original bits it carries (a SarSeg, sar.cpp); copies share
// that reference and destroying the packet releases it.
//
// A packet may own transmission data (radio_td.h, the radio pipeline's
// slots): a copy gets its own copy of the block, destruction frees it.
//
// Packets still alive at the end of a run are destroyed once the run's leak
// counts are taken (packets_release_alive); the count keeps them.

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "format.h"
#include "kcore.h"
#include "packet.h"
#include "radio_td.h"
#include "room.h"
#include "sar.h"
#include "sim_kernel.h"
#include "util.h"
#include "values.h"

namespace simk {
namespace {

// The field capacity of the largest record class.
constexpr int kInlineFields = 8;
// Indexes of the fields of unformatted packets: 0 .. kMaxIndexedFields - 1.
constexpr int kMaxIndexedFields = 64;

struct StructVal {
    void *rec;
    PrimT_Fd_Copy_Proc copy;
    PrimT_Fd_Free_Proc free;
    size_t size;
};

union FieldData {
    int i;
    double d;
    Objid o;
    Packet *pk;
    void *p;
    StructVal s;
};

// How a set counts a field's bits: once, from the first set of an unset
// field (a declared size, or a set by name), or as the latest set passed
// (an indexed set of a field the caller sizes).
enum class Sizing { Once, Latest };

struct FieldVal {
    int type = 0;  // PRIMC_FD_TYPE_*; 0 for an unused slot of an unformatted packet
    bool set = false;
    Pk_Size added = 0;  // what setting it added to the packet's total
    FieldData v{};
};

struct PkField {
    std::string name;
    int type = 0;
    int size_bits = 0;
    PrimT_Fd_Print_Proc print = nullptr;
};

struct PkFormat {
    std::string name;
    Pk_Size fixed_bits = 0;
    std::vector<PkField> fields;
    NameIndex index;  // field name -> position
    // Unique for the process: a resolved field name (PrimT_Nfd_Name) keeps
    // it, so a format of a later run at the same address never matches.
    uint64_t serial = next_serial();

    static uint64_t next_serial() {
        static uint64_t counter = 0;
        return ++counter;
    }
};

}  // namespace
}  // namespace simk

// The header of a packet record; its inline fields follow it (PacketBlock).
// What destruction and the segmentation buffers touch comes first, within
// its first 64 bytes.
struct Packet {
    simk::TdBlock *td = nullptr;       // transmission data (radio links), owned; first (packet.h reads it inline)
    simk::FieldVal *fields = nullptr;  // the record's inline fields or a pooled array
    simk::SarSeg *seg = nullptr;       // a segment's original bits (shared with its copies); NULL when whole
    Packet *qnext = nullptr;           // stream FIFO / subqueue link
    simk::IciRef ici;                  // borrowed: resolves to NULL once that ICI is destroyed
    int cap = 0;                       // capacity of fields
    int nfields = 0;                   // the format's field count, or highest used index + 1
    bool live = false;
    bool pooled = false;  // fields is a pooled array, not the record's own
    uint8_t cls = 0;      // its record class (the pool it came from)
    int owning = 0;       // set fields holding a packet or a structure: destruction releases them
    int carrying = 0;     // set fields holding a packet
    int refusing = 0;     // set fields holding a structure that a copy would share and free (copy_check)
    uint32_t encap = 0;
    const simk::PkFormat *fmt = nullptr;
    Pk_Size total = 0;
    Pk_Size bulk = 0;
    double created = 0.0;
    double stamp = 0.0;
    int id = 0;
    int tree_id = 0;
};
static_assert(std::is_standard_layout_v<Packet> && offsetof(Packet, td) == 0,
              "packet.h reads a packet's transmission data as its first member");
static_assert(offsetof(Packet, owning) < 64, "the fields destruction touches lie in the first 64 bytes");

namespace simk {
namespace {

// A packet record of class C: the header and its inline fields. (Records
// padded to whole cache lines measured no faster, and slowed a packet
// bounced between two processes.)
template <int C>
struct PacketBlock {
    static constexpr int kFields = 1 << C;
    Packet pk;
    FieldVal inline_fields[kFields];
};
constexpr int kRecordClasses = 4;
static_assert(PacketBlock<kRecordClasses - 1>::kFields == kInlineFields);

// The smallest record class with room for n fields; the smallest of all
// when they do not fit inline.
uint8_t record_class(int n) {
    uint8_t c = 0;
    while (c + 1 < kRecordClasses && (1 << c) < n) ++c;
    return c;
}

struct PacketState {
    FormatRegistry<PkFormat> formats;
    // One pool per record class.
    SlabPool<PacketBlock<0>> records0;
    SlabPool<PacketBlock<1>> records1;
    SlabPool<PacketBlock<2>> records2;
    SlabPool<PacketBlock<3>> records3;
    int records_in_use() const { return records0.in_use() + records1.in_use() + records2.in_use() + records3.in_use(); }
    ArrayPool<FieldVal> arrays;
    int next_id = 1;
    int64_t released = 0;    // packets the ends of runs destroyed, every run
    bool releasing = false;  // in packets_release_alive()
};

RoomState<PacketState> g_packets;
PacketState &st() { return *g_packets; }

std::string text_or_null(const char *s) { return s ? s : "(null)"; }

// Borrows name. The registered format of that name, or NULL.
PkFormat *format_find(const char *name) { return st().formats.find(name); }

// Borrows pk. A field that cannot be used: a name the packet's format does
// not define (or any name on an unformatted packet) ends the run under
// strict mode, unless the caller only asks (prim_pk_nfd_is_set); otherwise
// the debugger warning.
[[gnu::cold, gnu::noinline]] void unknown_field(const char *op, const Packet *pk, const char *field, NameUse use) {
    const std::string name = text_or_null(field);
    if (pk != nullptr && use != NameUse::Ask) {
        const char *verb = use == NameUse::Write ? "set" : "read";
        const std::string where = pk->fmt ? "of format \"" + pk->fmt->name + "\"" : "of an unformatted packet";
        unknown_name(
            op, std::string(verb) + " field \"" + name + "\" " + where,
            pk->fmt ? "the format defines no field of that name." : "an unformatted packet has no named fields.",
            "Where a packet may lack the field, ask first with prim_pk_nfd_is_set or prim_pk_format.");
    }
    if (!debug_on()) return;
    if (pk == nullptr) {
        odb_line(line_printf("%s: NULL packet (field \"%s\")", op, name.c_str()));
    } else if (pk->fmt == nullptr) {
        odb_line(line_printf("%s: packet %d is unformatted and has no field \"%s\"", op, pk->id, name.c_str()));
    } else {
        odb_line(line_printf("%s: packet format \"%s\" has no field \"%s\"", op, pk->fmt->name.c_str(), name.c_str()));
    }
}

// Borrows pk. Position of a named field, or -1 (see unknown_field).
int field_index(const Packet *pk, const char *field, const char *op, NameUse use) {
    int idx = (pk && pk->fmt) ? pk->fmt->index.find(field) : -1;
    if (idx < 0) unknown_field(op, pk, field, use);
    return idx;
}

// Borrows pk. The field at a position, or NULL when there is none.
FieldVal *field_at(Packet *pk, int index) {
    if (pk == nullptr || index < 0 || index >= pk->nfields) return nullptr;
    return &pk->fields[index];
}

// ---- records and their field storage ----

template <class Block>
Packet *block_take(SlabPool<Block> &pool, uint8_t cls) {
    Block *b = pool.take();
    b->pk.cls = cls;
    b->pk.fields = b->inline_fields;
    b->pk.cap = Block::kFields;
    return &b->pk;
}

// A record of class cls, its storage its inline fields (as its last user left them).
Packet *record_take(uint8_t cls) {
    PacketState &s = st();
    switch (cls) {
    case 0:
        return block_take(s.records0, cls);
    case 1:
        return block_take(s.records1, cls);
    case 2:
        return block_take(s.records2, cls);
    default:
        return block_take(s.records3, cls);
    }
}

// Gives pk's record back to the pool of its class.
void record_give(Packet *pk) {
    static_assert(std::is_standard_layout_v<PacketBlock<0>>, "a record's header is its block's first member");
    PacketState &s = st();
    switch (pk->cls) {
    case 0:
        s.records0.give(reinterpret_cast<PacketBlock<0> *>(pk));
        break;
    case 1:
        s.records1.give(reinterpret_cast<PacketBlock<1> *>(pk));
        break;
    case 2:
        s.records2.give(reinterpret_cast<PacketBlock<2> *>(pk));
        break;
    default:
        s.records3.give(reinterpret_cast<PacketBlock<3> *>(pk));
        break;
    }
}

// Borrows pk (fresh from record_take). Points its storage at n unset fields.
void storage_init(Packet *pk, int n) {
    pk->pooled = n > pk->cap;
    if (pk->pooled) pk->fields = st().arrays.take(n, &pk->cap);
    pk->nfields = n;
    for (int i = 0; i < n; ++i) pk->fields[i] = FieldVal{};
}

// Borrows pk. Gives a pooled field array back (the values are already released).
void storage_release(Packet *pk) {
    if (pk->pooled) st().arrays.give(pk->fields, pk->cap);
    pk->pooled = false;
    pk->fields = nullptr;
    pk->cap = 0;
    pk->nfields = 0;
}

// Borrows pk (unformatted). Makes position index usable, growing the storage.
void storage_reach(Packet *pk, int index) {
    if (index < pk->nfields) return;
    if (index >= pk->cap) {
        int cap = 0;
        FieldVal *a = st().arrays.take(index + 1, &cap);
        for (int i = 0; i < pk->nfields; ++i) a[i] = pk->fields[i];
        if (pk->pooled) st().arrays.give(pk->fields, pk->cap);
        pk->fields = a;
        pk->cap = cap;
        pk->pooled = true;
    }
    for (int i = pk->nfields; i <= index; ++i) pk->fields[i] = FieldVal{};
    pk->nfields = index + 1;
}

// ---- values ----

// Whether a set field of the type holds something its packet must release.
bool value_owns(int type) { return type == PRIMC_FD_TYPE_PACKET || type == PRIMC_FD_TYPE_STRUCT; }

// Borrows pk and f, a set field of pk. Adds what f holds to pk's counts
// of fields by what they hold (sign 1), or takes it off (sign -1).
void field_count(Packet *pk, const FieldVal &f, int sign) {
    if (!value_owns(f.type)) return;
    pk->owning += sign;
    if (f.type == PRIMC_FD_TYPE_PACKET)
        pk->carrying += sign;
    else if (f.v.s.free && !f.v.s.copy)
        pk->refusing += sign;
}

// Borrows f. Destroys its packet or frees its structure; the field becomes unset.
void value_release(FieldVal &f) {
    if (!f.set) return;
    f.set = false;
    if (f.type == PRIMC_FD_TYPE_PACKET) {
        prim_pk_destroy(f.v.pk);
    } else if (f.type == PRIMC_FD_TYPE_STRUCT && f.v.s.free) {
        f.v.s.free(f.v.s.rec);
    }
}

// The name of the field at position idx of pk, for warnings.
std::string field_label(const Packet *pk, int idx) {
    if (pk->fmt)
        return "field \"" + pk->fmt->fields[static_cast<size_t>(idx)].name + "\" of packet format \"" + pk->fmt->name +
               "\"";
    return "field " + std::to_string(idx) + " of unformatted packet " + std::to_string(pk->id);
}

// Prints the debugger warning for a value whose kind does not fit the
// field's type.
[[gnu::cold, gnu::noinline]] void warn_kind(const char *op, const Packet *pk, int idx, int type, int kind,
                                            const char *what) {
    if (!debug_on()) return;
    odb_line(line_printf("%s: %s (%s): %s %s refused", op, field_label(pk, idx).c_str(), fd_type_name(type),
                         val_kind_name(kind), what));
}

// The caller's value converted to a field type (nothing is owned yet).
// False when its kind does not fit the type.
bool value_from(int type, const PrimT_Value &v, FieldData &d) {
    d = FieldData{};
    switch (type) {
    case PRIMC_FD_TYPE_INTEGER:
        return number_in_int(v, d.i);
    case PRIMC_FD_TYPE_OBJID:
        return number_in_int(v, d.o);
    case PRIMC_FD_TYPE_DOUBLE:
        return number_in_double(v, d.d);
    case PRIMC_FD_TYPE_PACKET:
        d.pk = v.v.pk;
        return v.kind == PRIMC_VAL_PACKET;
    case PRIMC_FD_TYPE_POINTER:
        d.p = v.v.p;
        return v.kind == PRIMC_VAL_POINTER;
    case PRIMC_FD_TYPE_STRUCT:
        d.s = StructVal{v.v.p, v.copy, v.free, v.size};
        return v.kind == PRIMC_VAL_STRUCT;
    default:
        return false;
    }
}

// Whether a new value is the very packet or record the field already holds
// (storing it again must not release it).
bool value_same(const FieldVal &f, int type, const FieldData &d) {
    if (!f.set || f.type != type) return false;
    if (type == PRIMC_FD_TYPE_PACKET) return f.v.pk == d.pk;
    if (type == PRIMC_FD_TYPE_STRUCT) return f.v.s.rec == d.s.rec;
    return false;
}

// Borrows pk. Takes bits off its total (not below 0: the total may have
// been set lower than what its fields added).
void total_drop(Packet *pk, Pk_Size bits) { pk->total = pk->total > bits ? pk->total - bits : 0; }

// Borrows pk; consumes the value d on success. Stores d at position idx,
// releasing a set field's old value. The field counts size_bits (-1: the
// carried packet's total) when it was unset, and under Sizing::Latest also
// in place of what it counted before. 0 for a packet value that is NULL or
// pk itself (nothing consumed).
int value_store(Packet *pk, int idx, int type, const FieldData &d, int size_bits, Sizing sizing) {
    if (type == PRIMC_FD_TYPE_PACKET && (d.pk == nullptr || d.pk == pk)) return 0;
    FieldVal &f = pk->fields[idx];
    const Pk_Size bits = (size_bits == -1) ? d.pk->total : size_bits;
    if (!f.set) {
        f.added = bits;
        pk->total += bits;
    } else {
        field_count(pk, f, -1);
        if (!value_same(f, type, d)) value_release(f);
        if (sizing == Sizing::Latest) {
            total_drop(pk, f.added);
            f.added = bits;
            pk->total += bits;
        }
    }
    f.type = type;
    f.v = d;
    f.set = true;
    field_count(pk, f, 1);
    return -1;
}

// Borrows pk. Returns a new copy of the set field at position idx:
// packets copied, structures through their copy procedure (a structure
// with neither procedure is the caller's record and is shared).
FieldData value_copy(const Packet *pk, int idx) {
    const FieldVal &f = pk->fields[idx];
    FieldData d = f.v;
    if (f.type == PRIMC_FD_TYPE_PACKET) {
        d.pk = prim_pk_copy(f.v.pk);
    } else if (f.type == PRIMC_FD_TYPE_STRUCT && f.v.s.copy) {
        d.s.rec = f.v.s.copy(f.v.s.rec, f.v.s.size);
    }
    return d;
}

// Borrows pk, which holds such a structure in its fields or in a packet it
// carries: ends the run naming the first such field, depth first.
[[gnu::cold, gnu::noinline]] void copy_refuse(const Packet *pk) {
    for (int i = 0; i < pk->nfields; ++i) {
        const FieldVal &f = pk->fields[i];
        if (!f.set) continue;
        if (f.type == PRIMC_FD_TYPE_PACKET) copy_refuse(f.v.pk);
        if (f.type == PRIMC_FD_TYPE_STRUCT && f.v.s.free && !f.v.s.copy)
            fatal({"prim_pk_copy: " + field_label(pk, i) +
                       " holds a structure with a free procedure but no copy procedure.",
                   "The copy and the original would free the same record; give the field a copy procedure when "
                   "it is set."});
    }
}

// Borrows pk. A structure with a free procedure and no copy procedure, in
// pk or a packet it carries, would be freed by the original and the copy
// alike: copying it ends the run, naming the format and field, before
// anything is copied. The packet's counts say where to look: most hold no
// such structure and carry at most one packet.
void copy_check(const Packet *pk) {
    if (pk->refusing > 0) copy_refuse(pk);
    for (int i = 0, seen = 0; seen < pk->carrying && i < pk->nfields; ++i) {
        const FieldVal &f = pk->fields[i];
        if (f.set && f.type == PRIMC_FD_TYPE_PACKET) {
            copy_check(f.v.pk);
            ++seen;
        }
    }
}

// Borrows f. Writes its value to a caller's variable of `kind`; false
// (nothing written) when the kind does not fit the field's type.
bool value_out(const FieldVal &f, int kind, void *out) {
    switch (f.type) {
    case PRIMC_FD_TYPE_INTEGER:
        return number_out_int(f.v.i, kind, out);
    case PRIMC_FD_TYPE_OBJID:
        return number_out_int(f.v.o, kind, out);
    case PRIMC_FD_TYPE_DOUBLE:
        return number_out_double(f.v.d, kind, out);
    case PRIMC_FD_TYPE_PACKET:
        if (kind != PRIMC_VAL_PACKET) return false;
        *static_cast<Packet **>(out) = f.v.pk;
        return true;
    case PRIMC_FD_TYPE_POINTER:
    case PRIMC_FD_TYPE_STRUCT:
        if (kind != PRIMC_VAL_POINTER) return false;
        *static_cast<void **>(out) = f.type == PRIMC_FD_TYPE_POINTER ? f.v.p : f.v.s.rec;
        return true;
    default:
        return false;
    }
}

// Borrows pk. Reads the field at position idx (-1: none) into out, or
// takes it out when `take` is set: the caller then owns a packet or
// record, and the packet's total loses what the field added.
int field_read(const char *op, Packet *pk, int idx, int kind, void *out, bool take) {
    if (idx < 0 || out == nullptr) return 0;
    FieldVal &f = pk->fields[idx];
    if (!f.set) return 0;
    if (!value_out(f, kind, out)) {
        warn_kind(op, pk, idx, f.type, kind, "variable");
        return 0;
    }
    if (take) {
        field_count(pk, f, -1);
        f.set = false;
        total_drop(pk, f.added);
        f.added = 0;
    }
    return -1;
}

// Borrows pk; consumes the value on success. Converts and stores the
// caller's value at position idx (see value_store).
int field_write(const char *op, Packet *pk, int idx, int type, const PrimT_Value *value, int size_bits,
                Sizing sizing) {
    FieldData d;
    if (value == nullptr) return 0;
    if (!value_from(type, *value, d)) {
        warn_kind(op, pk, idx, type, value->kind, "value");
        return 0;
    }
    return value_store(pk, idx, type, d, size_bits, sizing);
}

// ---- records ----

// Returns a new record of a format (or none) with n unset fields.
Packet *record_new(const PkFormat *fmt, int n) {
    PacketState &s = st();
    Packet *pk = record_take(record_class(n));
    pk->id = s.next_id++;
    pk->tree_id = pk->id;
    pk->fmt = fmt;
    pk->created = now();
    pk->stamp = pk->created;
    pk->total = 0;
    pk->bulk = 0;
    pk->ici = IciRef{};
    pk->qnext = nullptr;
    pk->seg = nullptr;
    pk->encap = 0;
    pk->owning = 0;
    pk->carrying = 0;
    pk->refusing = 0;
    pk->live = true;
    pk->td = nullptr;
    storage_init(pk, n);
    return pk;
}

// ---- format definitions ----

bool field_type_valid(int type) { return type >= PRIMC_FD_TYPE_INTEGER && type <= PRIMC_FD_TYPE_POINTER; }

// Borrows the definition. The fault of a field definition, or "".
std::string field_def_fault(const PrimT_Pk_Field_Def &d) {
    if (d.name == nullptr || d.name[0] == '\0') return "a field has no name";
    std::string who = std::string("field \"") + d.name + "\"";
    if (!field_type_valid(d.type)) return who + " has an unknown type " + std::to_string(d.type);
    if (d.size_bits < -1) return who + " has a negative size";
    if (d.size_bits == -1 && d.type != PRIMC_FD_TYPE_PACKET) return who + ": size -1 is for packet fields only";
    return "";
}

// Borrows the definition. Returns a new format, or fatal() with the fault.
std::unique_ptr<PkFormat> format_build(const char *name, Pk_Size fixed, const PrimT_Pk_Field_Def *fields, int n) {
    std::string fault;
    if (name == nullptr || name[0] == '\0')
        fault = "the format has no name";
    else if (std::strlen(name) >= PRIMC_NAME_SIZE)
        fault = "the name is longer than " + std::to_string(PRIMC_NAME_SIZE - 1) + " characters";
    else if (fixed < 0)
        fault = "the fixed size is negative";
    else if (n < 0 || (n > 0 && fields == nullptr))
        fault = "the field list is invalid";
    auto f = std::make_unique<PkFormat>();
    for (int i = 0; fault.empty() && i < n; ++i) {
        fault = field_def_fault(fields[i]);
        if (fault.empty() && !f->index.add(fields[i].name, i))
            fault = std::string("field \"") + fields[i].name + "\" is defined twice";
        if (fault.empty()) f->fields.push_back(PkField{fields[i].name, fields[i].type, fields[i].size_bits, nullptr});
    }
    if (!fault.empty()) fatal({"Packet format \"" + text_or_null(name) + "\" cannot be defined: " + fault + "."});
    f->name = name;
    f->fixed_bits = fixed;
    return f;
}

// Borrows both. Whether a definition matches a registered format.
bool format_same(const PkFormat &a, const PkFormat &b) {
    if (a.fixed_bits != b.fixed_bits || a.fields.size() != b.fields.size()) return false;
    for (size_t i = 0; i < a.fields.size(); ++i) {
        const PkField &x = a.fields[i];
        const PkField &y = b.fields[i];
        if (x.name != y.name || x.type != y.type || x.size_bits != y.size_bits) return false;
    }
    return true;
}

// ---- printing ----

// Borrows f. The text of a field value (structures without a print
// procedure, and every other type).
std::string value_text(const FieldVal &f) {
    switch (f.type) {
    case PRIMC_FD_TYPE_INTEGER:
        return std::to_string(f.v.i);
    case PRIMC_FD_TYPE_DOUBLE:
        return line_printf("%.9g", f.v.d);
    case PRIMC_FD_TYPE_OBJID:
        return std::to_string(f.v.o);
    case PRIMC_FD_TYPE_POINTER:
        return line_printf("%p", f.v.p);
    case PRIMC_FD_TYPE_STRUCT:
        return line_printf("record %p, %zu bytes", f.v.s.rec, f.v.s.size);
    case PRIMC_FD_TYPE_PACKET: {
        const Packet *c = f.v.pk;
        return line_printf("packet %d, format \"%s\"", c->id, c->fmt ? c->fmt->name.c_str() : "");
    }
    default:
        return "?";
    }
}

// Borrows rec. Prints the lines a structure's print procedure appends,
// then frees them.
void print_struct_lines(PrimT_Fd_Print_Proc proc, const void *rec) {
    PrgT_List *lines = prim_prg_list_create();
    proc(rec, lines);
    int n = prim_prg_list_size(lines);
    for (int i = 0; i < n; ++i) {
        const char *s = static_cast<const char *>(prim_prg_list_access(lines, i));
        odb_line(std::string("        ") + (s ? s : ""));
    }
    prim_prg_list_free(lines);
    prim_prg_list_destroy(lines);
}

// Borrows pk. Prints one set field.
void print_field(const Packet *pk, int i) {
    const FieldVal &f = pk->fields[i];
    const PkField *def = pk->fmt ? &pk->fmt->fields[static_cast<size_t>(i)] : nullptr;
    std::string name = def ? def->name : "field " + std::to_string(i);
    std::string head = "    " + name + " (" + fd_type_name(f.type) + "): ";
    if (f.type == PRIMC_FD_TYPE_STRUCT && def && def->print) {
        odb_line(head);
        print_struct_lines(def->print, f.v.s.rec);
    } else {
        odb_line(head + value_text(f));
    }
}

// Whether pk or a packet it carries has the flag.
bool encap_flag_find(const Packet *pk, uint32_t mask) {
    if (pk->encap & mask) return true;
    for (int i = 0; i < pk->nfields; ++i) {
        const FieldVal &f = pk->fields[i];
        if (f.set && f.type == PRIMC_FD_TYPE_PACKET && encap_flag_find(f.v.pk, mask)) return true;
    }
    return false;
}

// Borrows pk. The first carried packet of a format (depth-first, in field
// order), or NULL; pk itself is not considered.
const Packet *encap_find(const Packet *pk, const PkFormat *fmt) {
    for (int i = 0; i < pk->nfields; ++i) {
        const FieldVal &f = pk->fields[i];
        if (!f.set || f.type != PRIMC_FD_TYPE_PACKET) continue;
        if (f.v.pk->fmt == fmt) return f.v.pk;
        if (const Packet *deeper = encap_find(f.v.pk, fmt)) return deeper;
    }
    return nullptr;
}

}  // namespace

// ---- internal interface (packet.h, format.h) ----

Packet *pk_queue_next(const Packet *pk) { return pk->qnext; }
SarSeg *pk_segment(const Packet *pk) { return pk->seg; }
void pk_segment_set(Packet *pk, SarSeg *seg) { pk->seg = seg; }
void pk_queue_next_set(Packet *pk, Packet *next) { pk->qnext = next; }
void pk_prefetch(const Packet *pk) {
    // Three lines from the record's start: the header and the first fields
    // of every record class (static_assert below).
    const char *r = reinterpret_cast<const char *>(pk);
    __builtin_prefetch(r, 1);
    __builtin_prefetch(r + 64, 1);
    __builtin_prefetch(r + 128, 1);
}
static_assert(sizeof(PacketBlock<0>) > 2 * 64, "pk_prefetch's third line still belongs to the smallest record");
int packets_in_use() { return st().records_in_use(); }

namespace {
// Packet ids start again at 1 with every run.
void packets_begin_run(const RunSetup &) { st().next_id = 1; }
// The packets a run's end destroyed stay counted, as leaks of that run.
int64_t packets_counted() { return st().records_in_use() + st().released; }

// Calls f on every live packet record of every class.
template <class F>
void for_each_live(F f) {
    PacketState &s = st();
    auto visit = [&f](auto *block) {
        if (block->pk.live) f(&block->pk);
    };
    s.records0.for_each_record(visit);
    s.records1.for_each_record(visit);
    s.records2.for_each_record(visit);
    s.records3.for_each_record(visit);
}

// Destroys pk unless an earlier destruction of this release took it.
void release_one(Packet *pk) {
    if (!pk->live) return;
    try {
        prim_pk_destroy(pk);
    } catch (const SimEnd &e) {  // a structure's release that ended the run: reported, the release goes on
        std::fprintf(stderr, "Fatal error while releasing packet %d at the end of the run:\n", pk->id);
        for (const auto &l : e.lines) std::fprintf(stderr, "    %s\n", l.c_str());
    }
}
}  // namespace

void packets_release_alive() {
    PacketState &s = st();
    const int alive = s.records_in_use();
    if (alive == 0) return;
    // Outermost packets first, so that a carried packet goes with its
    // carrier and a structure's release finds what it holds; then what is
    // left (packets held in structures, carriers in a cycle).
    std::unordered_set<const Packet *> carried;
    for_each_live([&carried](Packet *pk) {
        for (int i = 0; pk->owning > 0 && i < pk->nfields; ++i)
            if (pk->fields[i].set && pk->fields[i].type == PRIMC_FD_TYPE_PACKET) carried.insert(pk->fields[i].v.pk);
    });
    s.releasing = true;
    for_each_live([&carried](Packet *pk) {
        if (carried.count(pk) == 0) release_one(pk);
    });
    for_each_live(release_one);
    s.releasing = false;
    s.released += alive - s.records_in_use();
}

const Room packets_room = {"packets", packets_begin_run, nullptr, packets_counted, "leaked packets"};

void formats_clear() {
    st().formats.clear();
    ici_formats_clear();
}

}  // namespace simk

using namespace simk;

// ---- formats ----

int prim_pk_format_define(const char *name, Pk_Size fixed_size_bits, const PrimT_Pk_Field_Def *fields, int n_fields) {
    std::unique_ptr<PkFormat> f = format_build(name, fixed_size_bits, fields, n_fields);
    std::vector<std::string> conflict = {
        "Packet format \"" + f->name + "\" is defined again with different fields or sizes.",
        "A format name can have only one definition."};
    st().formats.define(std::move(f), format_same, conflict);
    return -1;
}

int prim_pk_format_print_proc_set(const char *format, const char *field, PrimT_Fd_Print_Proc print_proc) {
    PkFormat *f = format_find(format);
    int idx = f ? f->index.find(field) : -1;
    if (idx < 0 || f->fields[static_cast<size_t>(idx)].type != PRIMC_FD_TYPE_STRUCT) return 0;
    f->fields[static_cast<size_t>(idx)].print = print_proc;
    return -1;
}

// ---- creation, copy, destruction ----

Packet *prim_pk_create(Pk_Size bits) {
    if (bits < 0) return nullptr;
    Packet *pk = record_new(nullptr, 0);
    pk->total = bits;
    return pk;
}

Packet *prim_pk_create_fmt(const char *format) {
    const PkFormat *f = format_find(format);
    if (f == nullptr) {
        unknown_name("prim_pk_create_fmt", "created a packet of format \"" + text_or_null(format) + "\"",
                     "no packet format of that name is defined.",
                     "Check the name, and that the run loads the library that defines the format.");
        return nullptr;
    }
    int n = static_cast<int>(f->fields.size());
    Packet *pk = record_new(f, n);
    for (int i = 0; i < n; ++i) pk->fields[i].type = f->fields[static_cast<size_t>(i)].type;
    pk->total = f->fixed_bits;
    return pk;
}

Packet *prim_pk_copy(Packet *pk) {
    if (pk == nullptr) return nullptr;
    copy_check(pk);
    Packet *c = record_new(pk->fmt, pk->nfields);
    c->tree_id = pk->tree_id;
    c->created = pk->created;
    c->stamp = pk->stamp;
    c->total = pk->total;
    c->bulk = pk->bulk;
    c->ici = pk->ici;
    c->encap = pk->encap;
    if (pk->seg) c->seg = sar_seg_share(pk->seg);
    if (pk->td) c->td = td_clone(pk->td);
    for (int i = 0; i < pk->nfields; ++i) {
        const FieldVal &f = pk->fields[i];
        c->fields[i].type = f.type;
        if (!f.set) continue;
        c->fields[i].v = value_copy(pk, i);
        c->fields[i].set = true;
        c->fields[i].added = f.added;
    }
    c->owning = pk->owning;
    c->carrying = pk->carrying;
    c->refusing = pk->refusing;
    return c;
}

void prim_pk_destroy(Packet *pk) {
    if (pk == nullptr) return;
    if (!pk->live) {
        if (st().releasing) return;  // the end-of-run release reached it first
        fatal({"prim_pk_destroy: packet " + std::to_string(pk->id) + " was already destroyed."});
    }
    pk->live = false;
    td_free(pk->td);
    pk->td = nullptr;
    // Only fields holding packets or structures need a visit: a long-held
    // packet without them is released without reading its fields.
    if (pk->owning > 0)
        for (int i = 0; i < pk->nfields; ++i) value_release(pk->fields[i]);
    storage_release(pk);
    pk->ici = IciRef{};
    pk->qnext = nullptr;
    SarSeg *seg = pk->seg;
    pk->seg = nullptr;
    record_give(pk);
    // Last: releasing a segment's bits may destroy originals in turn.
    if (seg) sar_seg_release(seg);
}

// ---- named fields ----

int prim_pk_nfd_set_value(Packet *pk, const char *field, const PrimT_Value *value) {
    int idx = field_index(pk, field, "prim_pk_nfd_set", NameUse::Write);
    if (idx < 0) return 0;
    const PkField &def = pk->fmt->fields[static_cast<size_t>(idx)];
    return field_write("prim_pk_nfd_set", pk, idx, def.type, value, def.size_bits, Sizing::Once);
}

int prim_pk_nfd_get_value(Packet *pk, const char *field, int kind, void *out) {
    return field_read("prim_pk_nfd_get", pk, field_index(pk, field, "prim_pk_nfd_get", NameUse::Read), kind, out, true);
}

int prim_pk_nfd_access_value(Packet *pk, const char *field, int kind, void *out) {
    return field_read("prim_pk_nfd_access", pk, field_index(pk, field, "prim_pk_nfd_access", NameUse::Read), kind, out,
                      false);
}

namespace {
// Borrows pk. Position of a resolved field name in pk's format: a kept
// position when the format is one it was resolved for, else resolved anew
// (unknown names as field_index) and kept as the latest.
int kept_field_index(const Packet *pk, PrimT_Nfd_Name *field, const char *op, NameUse use) {
    if (field == nullptr) return field_index(pk, nullptr, op, use);
    if (pk && pk->fmt) {
        const uint64_t serial = pk->fmt->serial;
        if (field->format[0] == serial) return field->index[0];
        if (field->format[1] == serial) return field->index[1];
    }
    const int idx = field_index(pk, field->name, op, use);
    if (idx >= 0) {
        field->format[1] = field->format[0];
        field->index[1] = field->index[0];
        field->format[0] = pk->fmt->serial;
        field->index[0] = idx;
    }
    return idx;
}
}  // namespace

int prim_pk_nfd_name_set_value(Packet *pk, PrimT_Nfd_Name *field, const PrimT_Value *value) {
    int idx = kept_field_index(pk, field, "prim_pk_nfd_set", NameUse::Write);
    if (idx < 0) return 0;
    const PkField &def = pk->fmt->fields[static_cast<size_t>(idx)];
    return field_write("prim_pk_nfd_set", pk, idx, def.type, value, def.size_bits, Sizing::Once);
}

int prim_pk_nfd_name_get_value(Packet *pk, PrimT_Nfd_Name *field, int kind, void *out) {
    return field_read("prim_pk_nfd_get", pk, kept_field_index(pk, field, "prim_pk_nfd_get", NameUse::Read), kind, out, true);
}

int prim_pk_nfd_name_access_value(Packet *pk, PrimT_Nfd_Name *field, int kind, void *out) {
    return field_read("prim_pk_nfd_access", pk, kept_field_index(pk, field, "prim_pk_nfd_access", NameUse::Read), kind, out,
                      false);
}

int prim_pk_nfd_is_set(Packet *pk, const char *field) {
    int idx = field_index(pk, field, "prim_pk_nfd_is_set", NameUse::Ask);
    return (idx >= 0 && pk->fields[idx].set) ? 1 : 0;
}

// ---- indexed fields ----

int prim_pk_fd_set_value(Packet *pk, int index, int type, const PrimT_Value *value, int size_bits) {
    if (pk == nullptr || !field_type_valid(type) || index < 0) return 0;
    Sizing sizing = Sizing::Latest;
    if (pk->fmt) {
        // A format's field keeps its own type, and its declared size unless
        // it is declared with 0 bits.
        if (index >= pk->nfields) return 0;
        const PkField &def = pk->fmt->fields[static_cast<size_t>(index)];
        if (def.type != type) return 0;
        if (def.size_bits != 0) {
            size_bits = def.size_bits;
            sizing = Sizing::Once;
        }
    } else if (index >= kMaxIndexedFields) {
        return 0;
    }
    if (size_bits < -1 || (size_bits == -1 && type != PRIMC_FD_TYPE_PACKET)) return 0;
    if (pk->fmt == nullptr) storage_reach(pk, index);
    return field_write("prim_pk_fd_set", pk, index, type, value, size_bits, sizing);
}

int prim_pk_fd_get_value(Packet *pk, int index, int kind, void *out) {
    return field_read("prim_pk_fd_get", pk, field_at(pk, index) ? index : -1, kind, out, true);
}

int prim_pk_fd_access_value(Packet *pk, int index, int kind, void *out) {
    return field_read("prim_pk_fd_access", pk, field_at(pk, index) ? index : -1, kind, out, false);
}

// ---- sizes ----

Pk_Size prim_pk_total_size_get(Packet *pk) { return pk ? pk->total : 0; }

int prim_pk_total_size_set(Packet *pk, Pk_Size bits) {
    if (pk == nullptr || bits < 0) return 0;
    pk->total = bits;
    return -1;
}

Pk_Size prim_pk_bulk_size_get(Packet *pk) { return pk ? pk->bulk : 0; }

int prim_pk_bulk_size_set(Packet *pk, Pk_Size bits) {
    if (pk == nullptr || bits < 0) return 0;
    pk->total += bits - pk->bulk;
    pk->bulk = bits;
    return -1;
}

// ---- attributes of the packet ----

void prim_pk_format(Packet *pk, char *name_out) {
    if (name_out == nullptr) return;
    /* A bounded copy: called per packet, it formats nothing. */
    const std::string_view name = (pk && pk->fmt) ? std::string_view(pk->fmt->name) : std::string_view("");
    const size_t n = name.size() < PRIMC_NAME_SIZE ? name.size() : PRIMC_NAME_SIZE - 1;
    std::memcpy(name_out, name.data(), n);
    name_out[n] = '\0';
}

int prim_pk_id(Packet *pk) { return pk ? pk->id : 0; }
int prim_pk_tree_id(Packet *pk) { return pk ? pk->tree_id : 0; }
double prim_pk_creation_time_get(Packet *pk) { return pk ? pk->created : 0.0; }

void prim_pk_stamp(Packet *pk) {
    if (pk) pk->stamp = now();
}

double prim_pk_stamp_time_get(Packet *pk) { return pk ? pk->stamp : 0.0; }

void prim_pk_ici_set(Packet *pk, Ici *ici) {
    if (pk) pk->ici = ici_capture(ici);
}

Ici *prim_pk_ici_get(Packet *pk) { return pk ? ici_resolve(pk->ici) : nullptr; }

// ---- encapsulation ----

void prim_pk_encap_flag_set(Packet *pk, int flag) {
    if (pk && flag >= 0 && flag < 32) pk->encap |= uint32_t{1} << flag;
}

int prim_pk_encap_flag_is_set(Packet *pk, int flag) {
    if (pk == nullptr || flag < 0 || flag >= 32) return 0;
    return encap_flag_find(pk, uint32_t{1} << flag) ? 1 : 0;
}

int prim_pk_encap_pk_get(Packet *pk, const char *format, Packet **out) {
    const PkFormat *f = format_find(format);
    if (pk == nullptr || out == nullptr || f == nullptr) return 0;
    const Packet *found = encap_find(pk, f);
    if (found == nullptr) return 0;
    *out = prim_pk_copy(const_cast<Packet *>(found));
    return -1;
}

// ---- printing ----

void prim_pk_print(Packet *pk) {
    if (pk == nullptr) {
        odb_line("packet: NULL");
        return;
    }
    odb_line(
        line_printf("packet %d (tree %d), format \"%s\"", pk->id, pk->tree_id, pk->fmt ? pk->fmt->name.c_str() : ""));
    odb_line(line_printf("    total size %lld bits, bulk size %lld bits", static_cast<long long>(pk->total),
                         static_cast<long long>(pk->bulk)));
    odb_line(line_printf("    created %.9g, stamped %.9g", pk->created, pk->stamp));
    odb_line(
        line_printf("    encapsulation flags 0x%08x, ICI %s", pk->encap, ici_resolve(pk->ici) ? "attached" : "none"));
    for (int i = 0; i < pk->nfields; ++i) {
        if (pk->fields[i].set) print_field(pk, i);
    }
}
