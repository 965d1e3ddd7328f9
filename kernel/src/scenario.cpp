// scenario.cpp: reads a scenario file (JSON) into the object database.
//
// The format is described in docs/scenario-format.md. Reading goes in three
// steps:
//   1. the models: the file and its include files (and theirs, each file
//      once) are read; the process models' attribute schemas, then the node
//      models (each after the one it extends) and the link models are
//      parsed into definitions (every attribute typed and its default
//      converted), whether any node uses them or not;
//   2. the objects: the top, then depth-first for every container (the top
//      or a subnet) its nodes (each with its modules and streams), its links
//      and its subnets. Ids are handed out in that order; compound attribute
//      objects follow their holder at once. Link ends are only checked for
//      form here, since a hierarchical node name may point into a subnet
//      that comes later in the file;
//   3. the links' ends are resolved and the point-to-point channels wired;
//      a bus link's taps are resolved to its bus transmitters and receivers.
// Any error throws a LoadError whose message names the file, the path of
// objects down to the faulty one and the attribute or key; the database is
// then emptied.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "json_read.h"
#include "objdb.h"
#include "radio.h"

namespace simk {

namespace {

using Json = nlohmann::ordered_json;
using Symbols = std::vector<std::pair<std::string, int64_t>>;
namespace fs = std::filesystem;

// Thrown by Where::fail and parse_json and caught in scenario_load_text, which hands the message
// to its caller. Functions in between may leave the database half built when it passes through
// them, because the catching side empties it.
struct LoadError {
    std::string message;
};

std::string in_quotes(const std::string &s) { return "\"" + s + "\""; }

// Where something sits: the file and the path of objects down to it, e.g.
// subnets[0] "lan" / nodes[2] "mobile_3" / modules "ip".
struct Where {
    std::string file;
    // Segments joined by " / ", outermost first. It is empty at the top level of a file, where
    // fail puts the message straight after the file name.
    std::string path;

    // Returns a new place and leaves this one unchanged, so a caller can describe a child and go
    // on using its own. From `nodes[2] "a"` and the segment `modules "ip"` comes `nodes[2] "a" /
    // modules "ip"`.
    Where operator/(const std::string &segment) const {
        return {file, path.empty() ? segment : path + " / " + segment};
    }
    // Being noreturn, this may stand as the last statement of a function that returns a value, as
    // in infer_type or module_kind. It also lets callers dereference a pointer right after the
    // null check that calls it.
    [[noreturn]] void fail(const std::string &what) const {
        throw LoadError{file + ": " + (path.empty() ? "" : path + ": ") + what};
    }
};

// "list[i]" or "list[i] "name"" for an element of a list.
std::string item_segment(const char *list, size_t index, const std::string &name) {
    std::string s = std::string(list) + "[" + std::to_string(index) + "]";
    return name.empty() ? s : s + " " + in_quotes(name);
}

// A short rendering of a JSON value for messages.
std::string shown(const Json &j) {
    std::string s = j.dump();
    // Text of up to 60 bytes passes whole. Longer text keeps 57 bytes and gains three dots, which
    // makes 60 again.
    return s.size() > 60 ? s.substr(0, 57) + "..." : s;
}

std::string lowered(std::string s) {
    // The cast matters: std::tolower is undefined for negative arguments, and a plain char holding
    // a non-ASCII byte can be negative.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// ---------------------------------------------------------------------
// JSON access
// ---------------------------------------------------------------------

const Json *member(const Json &obj, const char *key) {
    // The pointer leads into obj, so it lasts as long as the document does. A key whose value is
    // JSON null yields a pointer to that null value, not nullptr, so such a key counts as given.
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// Refuses keys outside the list, so that a misspelt optional key is reported instead of being
// silently ignored. A new key in the format must therefore be added to the list at the matching
// call.
void check_keys(const Json &obj, std::initializer_list<const char *> allowed, const Where &w) {
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        bool known = std::any_of(allowed.begin(), allowed.end(), [&](const char *k) { return it.key() == k; });
        if (!known) w.fail("unknown key " + in_quotes(it.key()));
    }
}

// Hands back j itself, so a caller can check and bind in one expression, as read_traffic_matrix
// does for flows and intervals.
const Json &require_object(const Json &j, const std::string &what, const Where &w) {
    if (!j.is_object()) w.fail(what + ": expected an object, got " + shown(j));
    return j;
}

// The list under key (an empty list when absent).
const Json &list_member(const Json &obj, const char *key, const Where &w) {
    // Static, because a reference to it is returned: callers keep that reference and loop over it,
    // which for an absent list means no passes at all.
    static const Json empty = Json::array();
    const Json *j = member(obj, key);
    if (!j) return empty;
    if (!j->is_array()) w.fail(in_quotes(key) + ": expected a list, got " + shown(*j));
    return *j;
}

// An absent optional key and an empty text both come back as "". Callers that must tell them apart
// ask member too, as read_settings does for "name" and create_link for "model". `required` means
// that the key is present, not that its text is non-empty; parse_module tests for the latter
// itself.
std::string string_member(const Json &obj, const char *key, const Where &w, bool required) {
    const Json *j = member(obj, key);
    if (!j) {
        if (required) w.fail(in_quotes(key) + ": missing");
        return "";
    }
    if (!j->is_string()) w.fail(in_quotes(key) + ": expected a string, got " + shown(*j));
    return j->get<std::string>();
}

// The element name used in paths: its "name" when it is a string.
std::string name_of(const Json &item) {
    // Runs before the element has been checked, since it serves to build the path for that check's
    // own message. It therefore accepts whatever it is given, and a non-object or a name that is
    // not a string just yields a path without a name.
    if (!item.is_object()) return "";
    const Json *n = member(item, "name");
    return n && n->is_string() ? n->get<std::string>() : "";
}

// Parses text; a syntax error names the line and column, a key given twice
// in one object names the key.
Json parse_json(const std::string &text, const std::string &file) {
    Json doc;
    std::string error;
    if (!json_parse(text, file, doc, error)) throw LoadError{error};
    return doc;
}

// ---------------------------------------------------------------------
// Attribute definitions and values
// ---------------------------------------------------------------------

struct Field;

// A typed attribute value; a compound holds rows of fields.
struct Value {
    AttrType type = AttrType::Integer;
    // Serves integers, toggles (0 or 1) and object ids. For a compound it stays unused, because
    // the id of the compound's object is not known until materialize creates it.
    int64_t i = 0;
    double d = 0.0;
    std::string s;
    Symbols symbols;
    // The object type make_compound gives to the rows. channel_field puts a transmitter or
    // receiver channel type here instead.
    int row_type = PRIMC_OBJTYPE_COMPOUND_ROW;
    // Field is only declared at this point. Holding it through vectors is what lets Value and
    // Field contain each other, and so lets compounds nest.
    std::vector<std::vector<Field>> rows;
};

// A converted value on its way to becoming an Attr. Lists of fields keep the order of their
// definitions, and apply_values, create_node and create_modules rely on that to find a field by
// position.
struct Field {
    std::string name;
    Value value;
};

// What a document says about an attribute before an object has it. parse_def builds it, convert
// reads instance values by its type, symbols and rows, and defaults_of turns it into the fields
// that materialize writes.
struct AttrDef {
    std::string name;
    AttrType type = AttrType::Integer;
    Symbols symbols;
    Value dflt;
    // A compound with "row" definitions: every row holds exactly those
    // attributes. Without them (inferred rows), a row holds what it gives;
    // `row` then lists the attributes seen in the default's rows.
    bool strict_rows = false;
    std::vector<AttrDef> row;
    // Where a definition that others must agree with comes from, for
    // messages (a process model's schema); empty for the others.
    std::string declared_in;
};

// Returns null when the name is absent. The pointer leads into the vector, so it must not be kept
// across a push_back to that vector.
const AttrDef *find_def(const std::vector<AttrDef> &defs, const std::string &name) {
    for (const AttrDef &d : defs)
        if (d.name == name) return &d;
    return nullptr;
}

// The comparison is exact and case counts, so "Integer" is refused. A "type" that is not a string
// skips the loop and ends in the same message.
AttrType type_from_name(const Json &j, const Where &w, const std::string &label) {
    static const AttrType all[] = {AttrType::Integer, AttrType::Double,   AttrType::String,
                                   AttrType::Toggle,  AttrType::Compound, AttrType::Objid};
    if (j.is_string())
        for (AttrType t : all)
            if (j.get<std::string>() == attr_type_name(t)) return t;
    w.fail(label + ": \"type\": unknown type " + shown(j) +
           " (types: integer, double, string, toggle, compound, objid)");
}

// The way a number is written decides: 5 gives an integer attribute and 5.0 a double one. A bare
// default of 5 thus makes an attribute that later refuses 2.5. Null and objects have no inferred
// type.
AttrType infer_type(const Json &j, const Where &w, const std::string &label) {
    if (j.is_number_integer()) return AttrType::Integer;
    if (j.is_number_float()) return AttrType::Double;
    if (j.is_string()) return AttrType::String;
    if (j.is_boolean()) return AttrType::Toggle;
    if (j.is_array()) return AttrType::Compound;
    w.fail(label + ": cannot tell the type of " + shown(j));
}

std::string symbol_list(const Symbols &symbols) {
    std::string s;
    for (const auto &[text, v] : symbols) s += (s.empty() ? "" : ", ") + in_quotes(text);
    return s;
}

// Returns a pointer rather than the number, so that a symbol worth 0 differs from an unknown one.
// The pointer leads into the list passed in.
const int64_t *symbol_value(const Symbols &symbols, const std::string &text) {
    for (const auto &[t, v] : symbols)
        if (t == text) return &v;
    return nullptr;
}

// Values travel in 64 bits so that a number beyond an int can be recognised here and refused,
// instead of being wrapped by a narrowing conversion.
bool fits_int(int64_t v) { return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max(); }

const char *const kIntRange = " is out of range (an integer from -2147483648 to 2147483647 expected)";

// A number as messages show it: shortest form that reads back the same.
std::string number_text(double v) {
    char buf[32];
    // Fifteen digits keep 0.1 readable as 0.1. The sum 0.30000000000000004 would shrink to 0.3,
    // which reads back as another number, so it is printed again with 17 digits, enough for a
    // double to survive the round trip.
    std::snprintf(buf, sizeof buf, "%.15g", v);
    if (std::strtod(buf, nullptr) != v) std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Also the starting point of convert, which is how converted values come to carry the type and the
// symbols of their definition. Object ids start as PRIMC_OBJID_INVALID and not as 0, because 0 is
// the id that new_object gives to the first object.
Value zero_value(const AttrDef &def) {
    Value v;
    v.type = def.type;
    v.symbols = def.symbols;
    if (def.type == AttrType::Objid) v.i = PRIMC_OBJID_INVALID;
    return v;
}

// Integer value of a JSON integer, checked to fit an int.
int64_t json_int(const Json &j, const Where &w, const std::string &label) {
    // Large unsigned numbers must be caught before the signed read below. 18446744073709551615
    // would come back from get<int64_t> as -1, which fits an int and would pass.
    if (j.is_number_unsigned() && j.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int>::max()))
        w.fail(label + ": " + shown(j) + kIntRange);
    int64_t v = j.get<int64_t>();
    if (!fits_int(v)) w.fail(label + ": " + shown(j) + kIntRange);
    return v;
}

// Declared ahead because convert and convert_rows call each other, one level deeper for each
// compound nested in a row.
Value convert(const AttrDef &def, const Json &j, const Where &w, const std::string &label);

// A text is looked up among the symbols if the definition has some. With the symbols {"low": 1},
// "low" stores 1. A plain integer is accepted even when no symbol has that value.
void convert_integer(const AttrDef &def, const Json &j, Value &v, const Where &w, const std::string &label) {
    if (j.is_number_integer()) {
        v.i = json_int(j, w, label);
    } else if (j.is_string() && !def.symbols.empty()) {
        const int64_t *sym = symbol_value(def.symbols, j.get<std::string>());
        if (!sym) w.fail(label + ": unknown symbol " + shown(j) + " (symbols: " + symbol_list(def.symbols) + ")");
        v.i = *sym;
    } else {
        w.fail(label + ": expected an integer" +
               (def.symbols.empty() ? "" : " or one of the symbols " + symbol_list(def.symbols)) + ", got " + shown(j));
    }
}

void convert_toggle(const Json &j, Value &v, const Where &w, const std::string &label) {
    if (j.is_boolean()) {
        v.i = j.get<bool>() ? 1 : 0;
        return;
    }
    // Integers other than 0 and 1 fall through to the failure at the end; they are not taken as
    // true.
    if (j.is_number_integer() && (j.get<int64_t>() == 0 || j.get<int64_t>() == 1)) {
        v.i = j.get<int64_t>();
        return;
    }
    if (j.is_string()) {
        // Case is ignored, so "Enabled" is accepted. The texts "true" and "on" are not accepted
        // here, although toggle_from_text takes them in a command-line setting.
        std::string t = lowered(j.get<std::string>());
        if (t == "enabled" || t == "disabled") {
            v.i = t == "enabled" ? 1 : 0;
            return;
        }
    }
    w.fail(label + ": expected a toggle (true, false, \"enabled\", \"disabled\", 1 or 0), got " + shown(j));
}

// Builds the rows from j alone. Since convert starts from a value without rows, a list given by an
// instance replaces the default's rows as a whole and is not merged with them.
void convert_rows(const AttrDef &def, const Json &j, Value &v, const Where &w, const std::string &label) {
    if (!j.is_array()) w.fail(label + ": expected a list of rows, got " + shown(j));
    for (size_t r = 0; r < j.size(); ++r) {
        const Json &row = j[r];
        const std::string rl = label + " row " + std::to_string(r);
        if (!row.is_object()) w.fail(rl + ": expected an object of row attribute values, got " + shown(row));
        std::vector<Field> fields;
        if (def.strict_rows) {
            // Unknown keys need a pass of their own: the loop below goes by the definitions and
            // would simply overlook an extra key in the row.
            for (auto it = row.begin(); it != row.end(); ++it)
                if (!find_def(def.row, it.key())) w.fail(rl + ": unknown row attribute " + in_quotes(it.key()));
            // Going by the definitions gives rows the same attributes in the same order, however
            // the document writes them. With a (default 1) and b (default 2) declared, the row
            // {"b": 5} becomes a = 1, b = 5.
            for (const AttrDef &rd : def.row) {
                const Json *given = member(row, rd.name.c_str());
                fields.push_back({rd.name, given ? convert(rd, *given, w, rl + " " + in_quotes(rd.name)) : rd.dflt});
            }
        } else {
            for (auto it = row.begin(); it != row.end(); ++it) {
                const std::string fl = rl + " " + in_quotes(it.key());
                // An attribute already seen in the default's rows keeps that type, and a new one
                // is typed by its own value. If the default had {"rate": 1.5}, a row {"rate": 2}
                // stores the double 2.0. rd may point at `inferred`, which lives until the end of
                // this pass.
                const AttrDef *rd = find_def(def.row, it.key());
                AttrDef inferred;
                if (!rd) {
                    inferred.name = it.key();
                    inferred.type = infer_type(*it, w, fl);
                    rd = &inferred;
                }
                fields.push_back({it.key(), convert(*rd, *it, w, fl)});
            }
        }
        v.rows.push_back(std::move(fields));
    }
}

// Converts a JSON value to the definition's type (see the format document
// for what each type accepts).
Value convert(const AttrDef &def, const Json &j, const Where &w, const std::string &label) {
    Value v = zero_value(def);
    switch (def.type) {
    case AttrType::Integer:
        convert_integer(def, j, v, w, label);
        break;
    case AttrType::Double:
        // Integers count as numbers here, so 5 is stored as 5.0. The opposite does not hold: an
        // integer attribute refuses 5.0.
        if (!j.is_number()) w.fail(label + ": expected a number, got " + shown(j));
        v.d = j.get<double>();
        break;
    case AttrType::String:
        if (!j.is_string()) w.fail(label + ": expected a string, got " + shown(j));
        v.s = j.get<std::string>();
        break;
    case AttrType::Toggle:
        convert_toggle(j, v, w, label);
        break;
    case AttrType::Objid:
        if (!j.is_number_integer()) w.fail(label + ": expected an object id (an integer), got " + shown(j));
        v.i = json_int(j, w, label);
        break;
    case AttrType::Compound:
        convert_rows(def, j, v, w, label);
        break;
    }
    return v;
}

// The row attributes seen in a list of rows given as bare values (first
// appearance gives the type), for a compound without "row" definitions.
std::vector<AttrDef> inferred_row_defs(const Json &rows, const Where &w, const std::string &label);

// The row definitions must be ready before the conversion, which looks them up to type later rows.
// [{"x": 1.5}, {"x": 2}] gives a double x with 1.5 and 2.0. [{"x": 1}, {"x": 2.5}] fails, because
// the first row made x an integer.
AttrDef bare_def(const std::string &name, const Json &j, const Where &w, const std::string &label) {
    AttrDef d;
    d.name = name;
    d.type = infer_type(j, w, label);
    if (d.type == AttrType::Compound) d.row = inferred_row_defs(j, w, label);
    d.dflt = convert(d, j, w, label);
    return d;
}

std::vector<AttrDef> inferred_row_defs(const Json &rows, const Where &w, const std::string &label) {
    std::vector<AttrDef> defs;
    // No error is raised here for a value that is not a list: the caller converts the same value
    // next, and convert_rows reports it.
    if (!rows.is_array()) return defs;
    for (size_t r = 0; r < rows.size(); ++r) {
        const Json &row = rows[r];
        const std::string rl = label + " row " + std::to_string(r);
        if (!row.is_object()) w.fail(rl + ": expected an object of row attribute values, got " + shown(row));
        for (auto it = row.begin(); it != row.end(); ++it)
            if (!find_def(defs, it.key())) defs.push_back(bare_def(it.key(), *it, w, rl + " " + in_quotes(it.key())));
    }
    return defs;
}

// The symbols keep the order of the document, which the ordered JSON type preserves, and messages
// list them in that order. Two texts may stand for the same integer.
Symbols parse_symbols(const Json &j, const Where &w, const std::string &label) {
    if (!j.is_object()) w.fail(label + ": \"symbols\": expected an object of text: integer, got " + shown(j));
    Symbols symbols;
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (!it->is_number_integer())
            w.fail(label + ": symbol " + in_quotes(it.key()) + ": expected an integer, got " + shown(*it));
        symbols.emplace_back(it.key(), json_int(*it, w, label + ": symbol " + in_quotes(it.key())));
    }
    return symbols;
}

AttrDef parse_def(const std::string &name, const Json &j, const Where &w, const std::string &label,
                  const AttrDef *fixed);

// A definition object: {"type", "default" (or "value"), "symbols", "row"}.
AttrDef parse_def_object(const std::string &name, const Json &j, const Where &w, const std::string &label,
                         const AttrDef *fixed) {
    check_keys(j, {"type", "default", "value", "symbols", "row"}, w / label);
    const Json *dv = member(j, "default");
    // "value" is a second spelling of "default". From here on both are handled through dv.
    if (const Json *value = member(j, "value")) {
        if (dv) w.fail(label + ": give either \"default\" or \"value\", not both");
        dv = value;
    }
    const Json *type = member(j, "type"), *symbols = member(j, "symbols"), *row = member(j, "row");
    AttrDef d;
    d.name = name;
    // The first of these that is present settles the type: a stated type, the fixed type,
    // "symbols", "row", and last the default itself. So {"symbols": {"on": 1}, "default": "on"} is
    // an integer attribute, although the default alone would make it a string.
    if (type)
        d.type = type_from_name(*type, w, label);
    else if (fixed)
        d.type = fixed->type;
    else if (symbols)
        d.type = AttrType::Integer;
    else if (row)
        d.type = AttrType::Compound;
    else if (dv)
        d.type = infer_type(*dv, w, label);
    else
        w.fail(label + ": needs a \"type\" or a \"default\"");
    // A stated type must agree with the fixed one, since later code reads built-in attributes
    // without looking at their type. "duration" with the type "integer" is refused here, for
    // example.
    if (fixed && d.type != fixed->type)
        w.fail(label + ": must be of type " + std::string(attr_type_name(fixed->type)) + ", not " +
               attr_type_name(d.type) + (fixed->declared_in.empty() ? "" : " (as " + fixed->declared_in + " has it)"));
    // Symbols given here replace the inherited set; they do not add to it. They have to be known
    // before the default is converted further down, because the default may be the text of a
    // symbol.
    if (symbols) {
        if (d.type != AttrType::Integer) w.fail(label + ": \"symbols\" belong to integer attributes only");
        d.symbols = parse_symbols(*symbols, w, label);
    } else if (fixed) {
        d.symbols = fixed->symbols;
    }
    if (!row && !dv && fixed && fixed->strict_rows) {
        // Another default for declared rows: the rows stay as declared.
        d.row = fixed->row;
        d.strict_rows = true;
    } else if (row) {
        if (d.type != AttrType::Compound) w.fail(label + ": \"row\" belongs to compound attributes only");
        if (!row->is_object()) w.fail(label + ": \"row\": expected an object of row attribute definitions");
        for (auto it = row->begin(); it != row->end(); ++it)
            d.row.push_back(parse_def(it.key(), *it, w, label + " row attribute " + in_quotes(it.key()), nullptr));
        d.strict_rows = true;
    } else if (d.type == AttrType::Compound && dv) {
        d.row = inferred_row_defs(*dv, w, label);
    }
    d.dflt = dv ? convert(d, *dv, w, label) : zero_value(d);
    return d;
}

// A definition: a bare value (type inferred, or the fixed definition's type
// for a built-in attribute) or a definition object.
AttrDef parse_def(const std::string &name, const Json &j, const Where &w, const std::string &label,
                  const AttrDef *fixed) {
    if (j.is_object()) return parse_def_object(name, j, w, label, fixed);
    if (!fixed) return bare_def(name, j, w, label);
    // A bare value copies the whole fixed definition, with its type, symbols, row definitions and
    // origin, and changes nothing but the default.
    AttrDef d = *fixed;
    d.dflt = convert(d, j, w, label);
    return d;
}

// The type is set both in the definition and, through zero_value, in its default. Callers may
// therefore assign the matching member of dflt directly afterwards, as double_def and string_def
// do.
AttrDef builtin(const std::string &name, AttrType type) {
    AttrDef d;
    d.name = name;
    d.type = type;
    d.dflt = zero_value(d);
    return d;
}

std::string attr_label(const std::string &name) { return "attribute " + in_quotes(name); }

// A kernel attribute that has a meaning only within a range: from `low`
// (excluded when `low_open`) to `high`, finite.
struct Range {
    const char *name;
    double low;
    bool low_open;
    double high;
    const char *expected;  // for the message
};

// The names must match those in builtin_sim_attrs. run_range returns null for other names, which
// then have no range beyond that of their type.
const Range kRunRanges[] = {
    {"duration", 0.0, true, HUGE_VAL, "seconds of simulated time above 0"},
    {"num_collect_values", 1.0, false, HUGE_VAL, "at least 1 value collected per statistic"},
    {"seed", 0.0, false, 2147483647.0, "an integer from 0 to 2147483647"},
};
const Range kRateRange = {"data rate", 0.0, false, HUGE_VAL, "bits/s from 0; 0 means no transmission delay"};
const Range kDelayRange = {"delay", 0.0, false, HUGE_VAL, "seconds from 0"};

void check_range(const Range &r, double v, const Where &w, const std::string &label) {
    // Finiteness is tested by itself because an upper limit of HUGE_VAL would let infinity
    // through. For "duration" the lower limit is open: 0 is refused and 0.001 is accepted.
    const bool ok = std::isfinite(v) && (r.low_open ? v > r.low : v >= r.low) && v <= r.high;
    if (!ok) w.fail(label + ": " + number_text(v) + " is out of range (" + r.expected + " expected)");
}

const Range *run_range(const std::string &name) {
    for (const Range &r : kRunRanges)
        if (name == r.name) return &r;
    return nullptr;
}

// The run's own simulation attributes ("duration", "num_collect_values",
// "seed") within their ranges.
void check_run_attr(const SimAttr &a, const Where &w, const std::string &label) {
    // The ranged attributes are a double and two integers, and parse_def does not let a document
    // change a built-in type, so reading either dval or ival is enough.
    if (const Range *r = run_range(a.name))
        check_range(*r, a.type == AttrType::Double ? a.dval : static_cast<double>(a.ival), w, label);
}

// A link's "data rate" and "delay" within their ranges.
void check_link_fields(const std::vector<Field> &fields, const Where &w) {
    // Reads the double directly. That is sound because link_defs declares both attributes as
    // doubles, and a definition of the same name must keep that type.
    for (const Field &f : fields)
        for (const Range *r : {&kRateRange, &kDelayRange})
            if (f.name == r->name) check_range(*r, f.value.d, w, attr_label(f.name));
}

// The definitions of an "attributes" object. `implicit` are the object's
// built-in attributes: a definition of the same name replaces one in place
// and keeps its type. `reserved` names cannot be defined at all.
std::vector<AttrDef> parse_defs(const Json *attrs, const Where &w, std::vector<AttrDef> implicit,
                                std::initializer_list<const char *> reserved = {}) {
    // The built-in attributes come first, and a redefinition stays in its slot. Code elsewhere
    // depends on these positions: create_node takes the first three attributes of a node as
    // coordinates, and create_modules reads the process model at 0 and "endsim intrpt" at 1.
    std::vector<AttrDef> defs = std::move(implicit);
    if (!attrs) return defs;
    require_object(*attrs, "\"attributes\"", w);
    for (auto it = attrs->begin(); it != attrs->end(); ++it) {
        const std::string &name = it.key();
        bool is_reserved =
            name == "name" || std::any_of(reserved.begin(), reserved.end(), [&](const char *r) { return name == r; });
        if (is_reserved) w.fail(attr_label(name) + ": reserved name (set by the object itself)");
        auto pos = std::find_if(defs.begin(), defs.end(), [&](const AttrDef &d) { return d.name == name; });
        // The old definition is passed in as the fixed one and then overwritten. This works
        // because parse_def returns a separate object, so the old one is no longer read when the
        // assignment happens.
        if (pos != defs.end()) {
            *pos = parse_def(name, *it, w, attr_label(name), &*pos);
        } else {
            defs.push_back(parse_def(name, *it, w, attr_label(name), nullptr));
        }
    }
    return defs;
}

// The result has one field per definition, in the same order, which is what apply_values expects
// of its first two arguments.
std::vector<Field> defaults_of(const std::vector<AttrDef> &defs) {
    std::vector<Field> fields;
    fields.reserve(defs.size());
    for (const AttrDef &d : defs) fields.push_back({d.name, d.dflt});
    return fields;
}

// Applies the values of an instance (an object name -> value) over the
// defaults; `fields` are parallel to `defs`.
void apply_values(std::vector<Field> &fields, const std::vector<AttrDef> &defs, const Json *values, const Where &w,
                  const std::string &owner) {
    if (!values) return;
    require_object(*values, "attribute values", w);
    for (auto it = values->begin(); it != values->end(); ++it) {
        auto pos = std::find_if(defs.begin(), defs.end(), [&](const AttrDef &d) { return d.name == it.key(); });
        if (pos == defs.end())
            w.fail(attr_label(it.key()) + ": unknown attribute (" + owner + " has no such attribute)");
        // The position found in defs is used as the index into fields, so neither list may be
        // reordered or extended before this call. The value is replaced as a whole, rows of a
        // compound included. An instance can set attributes this way but cannot add new ones.
        fields[static_cast<size_t>(pos - defs.begin())].value = convert(*pos, *it, w, attr_label(it.key()));
    }
}

// ---------------------------------------------------------------------
// Models
// ---------------------------------------------------------------------

struct ModuleDef {
    std::string name;
    int type = PRIMC_OBJTYPE_PROCESSOR;
    std::vector<AttrDef> attrs;                        // "process model", "endsim intrpt", then the module's own
    int channels = 0;                                  // transceivers: their channel count
    // An empty entry means that the channel follows the data rate of its link, which
    // attach_channels and finish_pt fill in. A rate of 0 could not serve as that mark, since 0 is
    // itself a valid rate.
    std::vector<std::optional<double>> channel_rates;  // point-to-point, per channel: a rate of its own
    std::vector<std::vector<Field>> radio_rows;        // radio, per channel: its attributes
};

struct StreamDef {
    std::string name;
    // Positions stay right when a model extends another, because parse_node_model puts a replacing
    // module in the slot of the one it replaces and appends new modules at the end.
    size_t src = 0, dest = 0;  // module positions in the node model
    int src_index = 0, dest_index = 0;
    std::vector<AttrDef> attrs;  // "src stream", "dest stream", then the stream's own
};

struct StatWireDef {
    std::string name;
    size_t src = 0, dest = 0;  // module positions in the node model
    int dest_index = 0;
    std::string trigger;  // "rising", "falling" or "both"
};

struct NodeModel {
    std::string name;
    std::vector<AttrDef> attrs;  // geo_x, geo_y, geo_z, velocity_x, velocity_y, velocity_z, then the model's own
    std::vector<ModuleDef> modules;
    std::vector<StreamDef> streams;
    std::vector<StatWireDef> statwires;
};

struct LinkModel {
    std::string name;
    int type = 0;  // 0: not given
    std::vector<AttrDef> attrs;
};

const struct {
    const char *name;
    int type;
} kModuleKinds[] = {
    {"processor", PRIMC_OBJTYPE_PROCESSOR}, {"queue", PRIMC_OBJTYPE_QUEUE}, {"esys", PRIMC_OBJTYPE_ESYS},
    {"pt_tx", PRIMC_OBJTYPE_PT_TX},         {"pt_rx", PRIMC_OBJTYPE_PT_RX}, {"bus_tx", PRIMC_OBJTYPE_BUS_TX},
    {"bus_rx", PRIMC_OBJTYPE_BUS_RX},       {"ra_tx", PRIMC_OBJTYPE_RA_TX}, {"ra_rx", PRIMC_OBJTYPE_RA_RX}};

int module_kind(const std::string &kind, const Where &w) {
    // Collects the names passed over during the search, so that the failure can list the known
    // kinds without a second table.
    std::string known;
    for (const auto &k : kModuleKinds) {
        if (kind == k.name) return k.type;
        known += (known.empty() ? "" : ", ") + std::string(k.name);
    }
    w.fail("\"kind\": unknown module kind " + in_quotes(kind) + " (kinds: " + known + ")");
}

const char *kind_name(int type) {
    for (const auto &k : kModuleKinds)
        if (k.type == type) return k.name;
    return "processor";
}

constexpr int kMaxChannels = 4096;
// Keeps indices small because create_streams sizes a vector by the highest output index used. The
// limit itself is excluded: 1048575 is the largest index stream_index accepts.
constexpr int kMaxStreamIndex = 1 << 20;

bool is_pt(int type) { return type == PRIMC_OBJTYPE_PT_TX || type == PRIMC_OBJTYPE_PT_RX; }
bool is_radio(int type) { return type == PRIMC_OBJTYPE_RA_TX || type == PRIMC_OBJTYPE_RA_RX; }
// Bus transmitters are left out on purpose, as bus receivers are in is_rx. Their channel count is
// 0, so the comparison in check_stream would refuse whatever stream they had.
bool is_tx(int type) { return type == PRIMC_OBJTYPE_PT_TX || type == PRIMC_OBJTYPE_RA_TX; }
bool is_rx(int type) { return type == PRIMC_OBJTYPE_PT_RX || type == PRIMC_OBJTYPE_RA_RX; }

AttrDef double_def(const char *name, double dflt) {
    AttrDef d = builtin(name, AttrType::Double);
    d.dflt.d = dflt;
    return d;
}

AttrDef string_def(const char *name, const char *dflt) {
    AttrDef d = builtin(name, AttrType::String);
    d.dflt.s = dflt;
    return d;
}

// The attributes of a radio channel row, with their defaults. "data rate"
// has none: every row must give it.
std::vector<AttrDef> radio_channel_defs(int type) {
    // The order is relied on: radio_channel reads "data rate" at position 0 and "modulation" at
    // position 4. Attributes added later belong after these five.
    std::vector<AttrDef> defs{double_def("data rate", 0.0), double_def("min frequency", 0.0),
                              double_def("bandwidth", 0.0), double_def("spreading code", 0.0),
                              string_def("modulation", "bpsk")};
    if (type == PRIMC_OBJTYPE_RA_TX) {
        defs.push_back(double_def("power", 0.1));
    } else {
        defs.push_back(double_def("noise figure", 1.0));
        defs.push_back(double_def("processing gain", 0.0));
        defs.push_back(double_def("ecc threshold", 0.0));
        defs.push_back(builtin("signal lock", AttrType::Integer));
    }
    return defs;
}

// The attributes every radio transmitter or receiver has besides "process
// model" and "endsim intrpt": its antenna and the names of its stages.
std::vector<AttrDef> radio_module_defs(int type) {
    // parse_module appends these after "process model" and "endsim intrpt", so they do not disturb
    // the two positions that create_modules reads.
    std::vector<AttrDef> defs{string_def("antenna pattern", "")};
    for (const char *angle : {"pointing angle 1", "pointing angle 2", "pointing angle 3", "pointing angle 4"})
        defs.push_back(double_def(angle, 0.0));
    for (const char *stage : radio_stage_attrs(type)) defs.push_back(string_def(stage, ""));
    return defs;
}

// A radio channel row: every attribute its kind allows, "data rate" given,
// a modulation the kernel knows.
std::vector<Field> radio_channel(const std::vector<AttrDef> &defs, const Json &row, const Where &w) {
    require_object(row, "channel", w);
    for (auto it = row.begin(); it != row.end(); ++it)
        if (!find_def(defs, it.key())) {
            std::string known;
            for (const AttrDef &d : defs) known += (known.empty() ? "" : ", ") + in_quotes(d.name);
            w.fail(attr_label(it.key()) + ": unknown channel attribute (a channel has " + known + ")");
        }
    // Needs a test of its own, because the definition has a default of 0.0 like the others and a
    // missing rate would otherwise slip in as 0.
    if (!member(row, "data rate")) w.fail(attr_label("data rate") + ": missing (a radio channel has no default rate)");
    std::vector<Field> fields;
    for (const AttrDef &d : defs) {
        const Json *given = member(row, d.name.c_str());
        fields.push_back({d.name, given ? convert(d, *given, w, attr_label(d.name)) : d.dflt});
    }
    check_range(kRateRange, fields[0].value.d, w, attr_label("data rate"));
    const std::string &modulation = fields[4].value.s;
    if (!prim_tbl_mod_find(modulation.c_str()))
        w.fail(attr_label("modulation") + ": unknown modulation " + in_quotes(modulation) +
               " (modulations: " + radio_modulation_names() + ")");
    return fields;
}

void parse_radio_channels(ModuleDef &m, const Json *channels, const Where &w) {
    const char *what = m.type == PRIMC_OBJTYPE_RA_TX ? "radio transmitter" : "radio receiver";
    // Unlike a point-to-point module, a radio module cannot leave "channels" out or give a bare
    // count, since neither would say the data rate of its channels.
    if (!channels || !channels->is_array() || channels->empty() || channels->size() > kMaxChannels)
        w.fail(std::string("\"channels\": a ") + what + " needs a list of 1 to " + std::to_string(kMaxChannels) +
               " channels, each with its \"data rate\"" + (channels ? ", got " + shown(*channels) : std::string()));
    const std::vector<AttrDef> defs = radio_channel_defs(m.type);
    for (size_t i = 0; i < channels->size(); ++i)
        m.radio_rows.push_back(radio_channel(defs, (*channels)[i], w / item_segment("channels", i, "")));
    m.channels = static_cast<int>(m.radio_rows.size());
}

void parse_channels(ModuleDef &m, const Json *channels, const Where &w) {
    if (is_radio(m.type)) {
        parse_radio_channels(m, channels, w);
        return;
    }
    // A point-to-point module without "channels" gets one channel that follows its link's rate.
    // The other kinds that come this far keep none.
    if (!channels) {
        if (is_pt(m.type)) m.channel_rates.resize(1);
    } else if (!is_pt(m.type)) {
        w.fail("\"channels\": only transmitters and receivers have channels");
    } else if (channels->is_number_integer()) {
        int64_t n = channels->get<int64_t>();
        if (n < 1 || n > kMaxChannels)
            w.fail("\"channels\": expected 1 to " + std::to_string(kMaxChannels) + ", got " + shown(*channels));
        // Makes n empty entries, so "channels": 3 means the same as a list of three empty objects:
        // three channels at the rate of the link.
        m.channel_rates.resize(static_cast<size_t>(n));
    } else if (channels->is_array() && !channels->empty() && channels->size() <= kMaxChannels) {
        for (size_t i = 0; i < channels->size(); ++i) {
            const Json &ch = (*channels)[i];
            Where cw = w / item_segment("channels", i, "");
            require_object(ch, "channel", cw);
            check_keys(ch, {"data rate"}, cw);
            const Json *rate = member(ch, "data rate");
            if (rate && !rate->is_number()) cw.fail("attribute \"data rate\": expected a number, got " + shown(*rate));
            if (rate) check_range(kRateRange, rate->get<double>(), cw, attr_label("data rate"));
            m.channel_rates.push_back(rate ? std::optional<double>(rate->get<double>()) : std::nullopt);
        }
    } else {
        w.fail("\"channels\": expected a channel count or a list of channels, got " + shown(*channels));
    }
    // Taken from the list of rates so that the two cannot disagree. For modules other than
    // transceivers it is 0.
    m.channels = static_cast<int>(m.channel_rates.size());
}

// The attribute schema of a process model: the attributes every module
// running it has, with their defaults; and the file that declares it.
struct Schema {
    std::vector<AttrDef> attrs;
    std::string file;
};
using Schemas = std::unordered_map<std::string, Schema>;

// A module's attributes: "process model", "endsim intrpt", the kernel's own
// of its kind, the schema of its process model (when one is declared), then
// its own definitions; a definition of a schema attribute gives it another
// default, of the schema's type.
ModuleDef parse_module(const Json &j, const Where &w, const Schemas &schemas) {
    require_object(j, "module", w);
    check_keys(j, {"name", "kind", "process model", "endsim intrpt", "attributes", "channels"}, w);
    ModuleDef m;
    m.name = string_member(j, "name", w, true);
    if (m.name.empty()) w.fail("\"name\": empty");
    if (const Json *kind = member(j, "kind")) {
        if (!kind->is_string()) w.fail("\"kind\": expected a string, got " + shown(*kind));
        m.type = module_kind(kind->get<std::string>(), w);
    }
    AttrDef pm = builtin("process model", AttrType::String);
    pm.dflt.s = string_member(j, "process model", w, false);
    AttrDef endsim = builtin("endsim intrpt", AttrType::Toggle);
    if (const Json *e = member(j, "endsim intrpt")) endsim.dflt = convert(endsim, *e, w, "\"endsim intrpt\"");
    // "process model" and "endsim intrpt" must stay in this order at the front, because
    // create_modules reads them as fields 0 and 1.
    std::vector<AttrDef> implicit{pm, endsim};
    if (is_radio(m.type))
        for (AttrDef &d : radio_module_defs(m.type)) implicit.push_back(std::move(d));
    // The schema is chosen by the process model that the node model names. Its attributes join the
    // implicit ones, so a definition of the module's own may change a default but must keep the
    // schema's type.
    auto schema = schemas.find(pm.dflt.s);
    if (schema != schemas.end()) {
        for (const AttrDef &d : schema->second.attrs) {
            // A second entry of the same name would be out of reach, as lookups stop at the first.
            // "channel" is tested by name because it is not among the implicit attributes:
            // create_modules adds it later from the channel list.
            if (find_def(implicit, d.name) || ((is_pt(m.type) || is_radio(m.type)) && d.name == "channel"))
                w.fail(attr_label(d.name) + ": declared by " + d.declared_in + ", but the kernel's own attribute of a " +
                       kind_name(m.type) + " module");
            implicit.push_back(d);
        }
    }
    // "channel" is reserved just for radio and point-to-point modules, which get an attribute of
    // that name from the loader. A processor or a queue may define one of its own.
    if (is_radio(m.type) || is_pt(m.type))
        m.attrs = parse_defs(member(j, "attributes"), w, implicit, {"process model", "endsim intrpt", "channel"});
    else
        m.attrs = parse_defs(member(j, "attributes"), w, implicit, {"process model", "endsim intrpt"});
    parse_channels(m, member(j, "channels"), w);
    return m;
}

size_t module_pos(const NodeModel &nm, const Json &stream, const char *key, const Where &w) {
    // Searches the modules as merged with the base, so an extending model's streams and wires may
    // name a module that only the base defines.
    std::string name = string_member(stream, key, w, true);
    for (size_t i = 0; i < nm.modules.size(); ++i)
        if (nm.modules[i].name == name) return i;
    w.fail(in_quotes(key) + ": unknown module " + in_quotes(name));
}

int stream_index(const Json &stream, const char *key, const Where &w) {
    const Json *j = member(stream, key);
    if (!j) w.fail(in_quotes(key) + ": missing");
    if (!j->is_number_integer() || j->get<int64_t>() < 0 || j->get<int64_t>() >= kMaxStreamIndex)
        w.fail(in_quotes(key) + ": expected a stream index (an integer from 0), got " + shown(*j));
    return static_cast<int>(j->get<int64_t>());
}

// Checks a stream's indices against the other streams of the model and the
// channels of point-to-point transceivers at its ends.
void check_stream(const NodeModel &nm, const StreamDef &s, std::map<std::pair<size_t, int>, size_t> &outs,
                  std::map<std::pair<size_t, int>, size_t> &ins, size_t k, const Where &w) {
    const ModuleDef &src = nm.modules[s.src], &dest = nm.modules[s.dest];
    // emplace inserts and tests in one step: when the key is taken, o refers to the earlier entry,
    // whose position goes into the message. Outputs and inputs are kept apart, so a module may use
    // index 0 once in each direction.
    auto [o, fresh_out] = outs.emplace(std::make_pair(s.src, s.src_index), k);
    if (!fresh_out)
        w.fail("\"src stream\": module " + in_quotes(src.name) + " already has output stream " +
               std::to_string(s.src_index) + " (streams[" + std::to_string(o->second) + "])");
    auto [i, fresh_in] = ins.emplace(std::make_pair(s.dest, s.dest_index), k);
    if (!fresh_in)
        w.fail("\"dest stream\": module " + in_quotes(dest.name) + " already has input stream " +
               std::to_string(s.dest_index) + " (streams[" + std::to_string(i->second) + "])");
    // The stream's index at a transmitter is also the number of the channel it leaves on. With 2
    // channels, indices 0 and 1 pass and 2 is refused. The same holds below for streams that come
    // from a receiver.
    if (is_tx(dest.type) && s.dest_index >= dest.channels)
        w.fail("\"dest stream\": transmitter " + in_quotes(dest.name) + " has " + std::to_string(dest.channels) +
               " channel(s); stream " + std::to_string(s.dest_index) + " has none to leave on");
    if (is_rx(src.type) && s.src_index >= src.channels)
        w.fail("\"src stream\": receiver " + in_quotes(src.name) + " has " + std::to_string(src.channels) +
               " channel(s); stream " + std::to_string(s.src_index) + " has none to come from");
}

// The name of element k of a node model's streams or statistic wires: its
// "name", else `fallback` + k; unique among the model's modules, streams
// and wires (`names`, which it joins).
std::string element_name(const Json &j, const char *fallback, size_t k, std::unordered_set<std::string> &names,
                         const Where &w) {
    std::string name = string_member(j, "name", w, false);
    // With the fallback "strm_" and k = 3 the name is "strm_3". A made-up name takes part in the
    // uniqueness test like a given one and can clash with it.
    if (name.empty()) name = fallback + std::to_string(k);
    if (!names.insert(name).second) w.fail("\"name\": duplicate name " + in_quotes(name) + " in the node model");
    return name;
}

// The streams of a node model: its base's (none for a model that extends
// none), checked against the modules as this model has them, then its own.
// One of its own whose source module and output index are those of a base
// stream replaces that stream in its place; the others follow.
void parse_streams(NodeModel &nm, size_t base_count, const Json &list, const Where &w) {
    std::map<std::pair<size_t, int>, size_t> outs, ins;
    std::unordered_set<std::string> names;
    for (const ModuleDef &m : nm.modules) names.insert(m.name);
    // The base's streams are checked again because this model may have replaced a module at one of
    // their ends. If a receiver with 4 channels becomes one with 2, a base stream leaving it on
    // index 3 fails here.
    for (size_t k = 0; k < base_count; ++k) {
        const StreamDef &s = nm.streams[k];
        const Where bw = w / ("base stream " + in_quotes(s.name));
        if (!names.insert(s.name).second) bw.fail("\"name\": duplicate name " + in_quotes(s.name) + " in the node model");
        check_stream(nm, s, outs, ins, k, bw);
    }
    std::vector<bool> replaced(base_count, false);
    for (size_t k = 0; k < list.size(); ++k) {
        const Json &j = list[k];
        Where sw = w / item_segment("streams", k, name_of(j));
        require_object(j, "stream", sw);
        check_keys(j, {"name", "src", "src stream", "dest", "dest stream", "attributes"}, sw);
        StreamDef s;
        s.src = module_pos(nm, j, "src", sw);
        s.dest = module_pos(nm, j, "dest", sw);
        s.src_index = stream_index(j, "src stream", sw);
        s.dest_index = stream_index(j, "dest stream", sw);
        size_t pos = nm.streams.size();
        auto base = outs.find({s.src, s.src_index});
        // A base stream can be replaced once. A second stream with the same source and index finds
        // the flag set, is treated as new, and check_stream then reports the output as taken.
        if (base != outs.end() && base->second < base_count && !replaced[base->second]) {
            pos = base->second;
            replaced[pos] = true;
            const StreamDef &old = nm.streams[pos];
            // The old stream's input, name and output must be released before element_name and
            // check_stream run below. Otherwise a replacement that keeps the name or the
            // destination would clash with the stream it replaces.
            ins.erase({old.dest, old.dest_index});
            names.erase(old.name);
            outs.erase(base);
        }
        s.name = element_name(j, "strm_", pos, names, sw);
        check_stream(nm, s, outs, ins, pos, sw);
        s.attrs = parse_defs(member(j, "attributes"), sw,
                             {builtin("src stream", AttrType::Integer), builtin("dest stream", AttrType::Integer)},
                             {"src stream", "dest stream"});
        // Positions 0 and 1 are the two built-in attributes passed just above. The document cannot
        // define them under "attributes", so these copies agree with the indices used for wiring.
        s.attrs[0].dflt.i = s.src_index;
        s.attrs[1].dflt.i = s.dest_index;
        if (pos < nm.streams.size())
            nm.streams[pos] = std::move(s);
        else
            nm.streams.push_back(std::move(s));
    }
}

std::vector<AttrDef> node_implicit_defs() {
    std::vector<AttrDef> defs;
    for (const char *name : {"geo_x", "geo_y", "geo_z", "velocity_x", "velocity_y", "velocity_z"})
        defs.push_back(builtin(name, AttrType::Double));
    return defs;
}

void check_wire_source(const NodeModel &nm, const StatWireDef &s, const Where &w) {
    // Called for the base's wires as well as for new ones, since an extending model may put a
    // module of another kind in the place of a radio one.
    if (!is_radio(nm.modules[s.src].type))
        w.fail("\"src\": module " + in_quotes(nm.modules[s.src].name) +
               " has no statistic \"busy\" (radio transmitters and receivers have one)");
}

// The statistic wires of a node model (its base's, then its own): a radio
// transceiver's "busy" into an input statistic of another module.
void parse_statwires(NodeModel &nm, size_t base_count, const Json &list, const Where &w) {
    // Wires share one set of names with modules and streams. That is why parse_node_model calls
    // this last, when both of those lists are complete.
    std::unordered_set<std::string> names;
    for (const ModuleDef &m : nm.modules) names.insert(m.name);
    for (const StreamDef &s : nm.streams) names.insert(s.name);
    for (size_t k = 0; k < base_count; ++k) {
        const StatWireDef &s = nm.statwires[k];
        const Where bw = w / ("base statwire " + in_quotes(s.name));
        if (!names.insert(s.name).second) bw.fail("\"name\": duplicate name " + in_quotes(s.name) + " in the node model");
        check_wire_source(nm, s, bw);
    }
    for (size_t k = 0; k < list.size(); ++k) {
        const Json &j = list[k];
        Where sw = w / item_segment("statwires", k, name_of(j));
        require_object(j, "statistic wire", sw);
        check_keys(j, {"name", "src", "src stat", "dest", "dest stat", "trigger"}, sw);
        StatWireDef s;
        s.name = element_name(j, "statwire_", nm.statwires.size(), names, sw);
        s.src = module_pos(nm, j, "src", sw);
        s.dest = module_pos(nm, j, "dest", sw);
        const std::string stat = string_member(j, "src stat", sw, true);
        if (stat != "busy")
            sw.fail("\"src stat\": unknown statistic " + in_quotes(stat) +
                    " (the statistic a wire carries is \"busy\")");
        check_wire_source(nm, s, sw);
        // Several wires may end at the same input statistic: unlike check_stream, this function
        // keeps no table of taken indices.
        s.dest_index = stream_index(j, "dest stat", sw);
        s.trigger = string_member(j, "trigger", sw, true);
        if (s.trigger != "rising" && s.trigger != "falling" && s.trigger != "both")
            sw.fail("\"trigger\": expected \"rising\", \"falling\" or \"both\", got " + in_quotes(s.trigger));
        nm.statwires.push_back(std::move(s));
    }
}

// A node model, on its base when it extends one: the base's attributes,
// modules, streams and wires, with its own added or put in their place by
// name (modules, attributes) or by source (streams).
NodeModel parse_node_model(const std::string &name, const Json &j, const Where &w, const Schemas &schemas,
                           const NodeModel *base) {
    require_object(j, "node model", w);
    check_keys(j, {"extends", "attributes", "modules", "streams", "statwires"}, w);
    // Works on a copy, so the base stays as it is for other models and for the nodes that use it
    // directly.
    NodeModel nm = base ? *base : NodeModel{};
    nm.name = name;
    nm.attrs = parse_defs(member(j, "attributes"), w, base ? base->attrs : node_implicit_defs());
    const size_t base_modules = nm.modules.size();
    std::vector<bool> replaced(base_modules, false);
    const Json &modules = list_member(j, "modules", w);
    for (size_t i = 0; i < modules.size(); ++i) {
        Where mw = w / item_segment("modules", i, name_of(modules[i]));
        ModuleDef m = parse_module(modules[i], mw, schemas);
        auto same = std::find_if(nm.modules.begin(), nm.modules.end(),
                                 [&](const ModuleDef &other) { return other.name == m.name; });
        const size_t pos = static_cast<size_t>(same - nm.modules.begin());
        if (same == nm.modules.end())
            nm.modules.push_back(std::move(m));
        else if (pos < base_modules && !replaced[pos]) {
            // The new definition takes the whole slot; nothing of the base's module is merged into
            // it. The flag makes a second module of the same name within this model an error
            // instead of another replacement.
            replaced[pos] = true;
            *same = std::move(m);
        } else
            mw.fail("\"name\": duplicate module name " + in_quotes(m.name));
    }
    // Streams have to wait until the modules are merged, because they are stored by module
    // position and checked against the final channel counts.
    parse_streams(nm, base ? base->streams.size() : 0, list_member(j, "streams", w), w);
    parse_statwires(nm, base ? base->statwires.size() : 0, list_member(j, "statwires", w), w);
    return nm;
}

int link_kind(const Json &kind, const Where &w) {
    if (kind.is_string() && kind.get<std::string>() == "duplex") return PRIMC_OBJTYPE_LINK_DUPLEX;
    if (kind.is_string() && kind.get<std::string>() == "simplex") return PRIMC_OBJTYPE_LINK_SIMPLEX;
    if (kind.is_string() && kind.get<std::string>() == "bus") return PRIMC_OBJTYPE_LINK_BUS;
    w.fail("\"kind\": expected \"duplex\", \"simplex\" or \"bus\", got " + shown(kind));
}

// End e has its transmitter at 2 * e and its receiver at 2 * e + 1. wire_link fills the four
// attributes from an array in the same order.
const char *const kEndAttrs[4] = {"end 0 transmitter", "end 0 receiver", "end 1 transmitter", "end 1 receiver"};

std::vector<AttrDef> link_defs(const Json *attrs, const Where &w) {
    // A link has both attributes even if the document mentions neither, so the later lookups of
    // "data rate" on a link find one. The four end attributes are reserved because create_link
    // adds them itself.
    std::vector<AttrDef> implicit{builtin("data rate", AttrType::Double), builtin("delay", AttrType::Double)};
    return parse_defs(attrs, w, std::move(implicit), {kEndAttrs[0], kEndAttrs[1], kEndAttrs[2], kEndAttrs[3]});
}

LinkModel parse_link_model(const std::string &name, const Json &j, const Where &w) {
    require_object(j, "link model", w);
    check_keys(j, {"kind", "attributes"}, w);
    LinkModel lm;
    lm.name = name;
    if (const Json *kind = member(j, "kind")) lm.type = link_kind(*kind, w);
    lm.attrs = link_defs(member(j, "attributes"), w);
    // Checks the model's defaults even if no link uses the model. create_link checks again, since
    // a link may set values of its own.
    check_link_fields(defaults_of(lm.attrs), w);
    return lm;
}

// ---------------------------------------------------------------------
// The loader
// ---------------------------------------------------------------------

// The packets a link loses in one direction (its attribute `name`, a text
// of comma-separated packet numbers counted from 1), ascending and without
// repeats; none when the link has no such attribute or it is blank.
std::vector<int64_t> link_drops(const Object &link, const char *name, const Where &w) {
    std::vector<int64_t> out;
    const Attr *a = link.find_attr(name);
    if (a == nullptr) return out;
    const std::string what = "attribute " + in_quotes(name) + ": ";
    if (a->type != AttrType::String) w.fail(what + "expected a text of packet numbers such as \"2,4\"");
    const std::string &text = a->sval;
    auto trimmed = [](const std::string &t) {
        const size_t b = t.find_first_not_of(" \t");
        return b == std::string::npos ? std::string() : t.substr(b, t.find_last_not_of(" \t") - b + 1);
    };
    if (trimmed(text).empty()) return out;
    // Takes one item per pass. "4, 2,4" yields 4, 2 and 4, which the sort and unique below turn
    // into 2 and 4. "2," is refused, because the trailing comma leaves an empty last item.
    for (size_t pos = 0;;) {
        const size_t comma = text.find(',', pos);
        const std::string item = trimmed(text.substr(pos, comma == std::string::npos ? comma : comma - pos));
        errno = 0;
        char *end = nullptr;
        const long long n = std::strtoll(item.c_str(), &end, 10);
        // The digit test is needed because strtoll would accept a leading sign. *end catches
        // trailing characters as in "3x", errno catches overflow, and n < 1 refuses 0.
        if (item.empty() || !std::isdigit(static_cast<unsigned char>(item[0])) || *end != '\0' || errno != 0 || n < 1)
            w.fail(what + in_quotes(text) + ": " + (item.empty() ? "an empty item" : in_quotes(item)) +
                   " is not a packet number (comma-separated numbers counted from 1 expected)");
        out.push_back(n);
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// A point-to-point transceiver while the links are wired.
struct PtState {
    // rows[c] and rates[c] describe the same channel c. create_modules fills both, end_module sets
    // the link, and finish_pt uses the three together.
    std::vector<Objid> rows;                   // its "channel" rows
    std::vector<std::optional<double>> rates;  // rates of their own
    Objid link = PRIMC_OBJID_INVALID;          // the link it is attached to
};

// A link whose ends (or a bus's taps) wait for every node to exist.
struct PendingLink {
    Objid link;
    Objid container;
    // One of the two pointers is set and the other is null, which is how wire_link tells a bus
    // from a point-to-point link. Both lead into the scenario document held by Loader::load, so
    // links are wired before that function returns.
    const Json *ends;            // point-to-point links
    const Json *taps;            // bus links
    std::vector<Objid> tap_ids;  // the bus's tap objects, parallel to taps
    Where where;
};

// Serves one load: load first, then apply_sets on what it built. Objects are known by their id,
// which is their position in the database's vector. Code here keeps ids and not references
// wherever new objects may still be created.
class Loader {
  public:
    Loader(ObjDb &db, std::string origin) : db_(db), origin_(std::move(origin)) {}

    void load(const std::string &text);
    void apply_sets(const std::vector<std::pair<std::string, std::string>> &sets);

  private:
    ObjDb &db_;
    std::string origin_;
    // The models of every file read, as written, in reading order (a file's
    // includes before the file itself), then as read.
    struct RawModel {
        // Points at one of the string literals in read_file_models. read_models tells the three
        // kinds apart by the first letter alone.
        const char *key;  // "process_models", "node_models" or "link_models"
        std::string name, file;
        // Leads into the scenario document, which is local to load, or into includes_. It is
        // followed while read_models runs and must not be used once load has returned.
        const Json *json;
    };
    std::vector<RawModel> raw_models_;
    // Lets a node model extend one that is read later, since models are found by name and not by
    // reading order.
    std::unordered_map<std::string, size_t> raw_nodes_;  // node model name -> its raw model
    // A deque because push_back leaves its existing elements where they are. raw_models_ points
    // into these documents, and read_includes holds a reference to one while nested includes add
    // more.
    std::deque<Json> includes_;                           // the include files' documents
    // A file is entered when its reading starts, not when it ends, so files still being read are
    // in here too. read_includes has to look for a cycle first for that reason.
    std::unordered_set<std::string> files_read_;          // by file identity
    std::vector<std::pair<std::string, std::string>> reading_;  // the files being read: (name, identity)
    Schemas schemas_;
    std::unordered_map<std::string, NodeModel> node_models_;
    std::unordered_map<std::string, LinkModel> link_models_;
    std::unordered_map<std::string, std::string> model_files_;  // "<key> <name>" -> file
    // The id consists of digits and ends at the line break, so two different pairs of container
    // and name cannot form the same key.
    std::unordered_map<std::string, Objid> names_;   // container id + '\n' + name -> child (uniqueness, lookup)
    std::unordered_map<std::string, Objid> hnames_;  // node hierarchical name -> node (built when first needed)
    std::unordered_map<Objid, PtState> pt_;
    // Filled by wire_bus, which uses it to refuse a second tap on the same module, on this bus or
    // on another.
    std::unordered_map<Objid, Objid> tapped_;  // bus transceiver -> its bus
    std::vector<PendingLink> links_;

    Objid new_object(int type, Objid parent, const std::string &name);
    void materialize(Objid holder, const std::vector<Field> &fields);
    Objid make_compound(Objid holder, const std::string &name, const Value &v);

    void read_file_models(const Json &doc, const std::string &file, const fs::path &dir);
    void read_includes(const Json &doc, const std::string &file, const fs::path &dir);
    void read_models();
    const NodeModel &node_model(const std::string &name);
    void check_extends_chain(const std::string &name, const Where &w);
    void read_sim_attrs(const Json *attrs, const Where &w);
    void read_settings(const Json &top, const Where &w, const fs::path &dir);

    void register_name(Objid container, const std::string &name, Objid id, const Where &w);
    void container_contents(const Json &j, Objid container, const Where &w);
    void create_subnet(const Json &j, Objid container, const Where &w);
    void create_node(const Json &j, Objid container, const Where &w);
    void create_modules(const NodeModel &nm, Objid node, const Json *overrides, const Where &w);
    void create_streams(const NodeModel &nm, Objid node, const std::vector<Objid> &mods);
    void create_statwires(const NodeModel &nm, Objid node, const std::vector<Objid> &mods);
    void create_link(const Json &j, Objid container, const Where &w);
    void check_ends(const Json &ends, int type, const Where &w);
    void check_taps(const Json &taps, const Where &w);

    Objid find_node(Objid container, const std::string &name);
    Objid end_module(Objid node, const Json &end, const char *key, int type, Objid link, const Where &w);
    void wire_link(const PendingLink &pl);
    void wire_bus(const PendingLink &pl);
    void attach_channels(Objid tx, Objid rx, Objid link, const Where &w);
    void finish_pt();
    void read_traffic_matrix(const Json *matrix, const Where &w);
};

Objid Loader::new_object(int type, Objid parent, const std::string &name) {
    Object o;
    // The id is the position the object is about to take, and lookups index the vector by it, so
    // objects cannot be removed or reordered. The push_back below may move the whole vector, so a
    // reference to an object must not be held across this call.
    o.id = static_cast<Objid>(db_.objects.size());
    o.type = type;
    o.parent = parent;
    o.name = name;
    if (parent >= 0) db_.objects[static_cast<size_t>(parent)].children.push_back(o.id);
    db_.objects.push_back(std::move(o));
    return static_cast<Objid>(db_.objects.size() - 1);
}

Objid Loader::make_compound(Objid holder, const std::string &name, const Value &v) {
    Objid c = new_object(PRIMC_OBJTYPE_COMPOUND, holder, name);
    // Rows are objects named "0", "1" and so on, children of the compound in row order. A compound
    // inside a row becomes a child of that row, so the compound's own children are exactly its
    // rows.
    for (size_t r = 0; r < v.rows.size(); ++r) materialize(new_object(v.row_type, c, std::to_string(r)), v.rows[r]);
    return c;
}

void Loader::materialize(Objid holder, const std::vector<Field> &fields) {
    for (const Field &f : fields) {
        Attr a;
        a.name = f.name;
        a.type = f.value.type;
        // A compound attribute stores the id of the object that holds its rows. Creating that
        // object may move the object vector, so the holder is looked up again below, after this
        // step, and not kept in a reference.
        a.ival = f.value.type == AttrType::Compound ? make_compound(holder, f.name, f.value) : f.value.i;
        a.dval = f.value.d;
        a.sval = f.value.s;
        a.symbols = f.value.symbols;
        db_.objects[static_cast<size_t>(holder)].attrs.push_back(std::move(a));
    }
}

// The identity of a file, the same for every path that names it.
std::string file_identity(const std::string &file) {
    std::error_code ec;
    // canonical resolves symbolic links but needs the file to exist. When it fails, the normalised
    // absolute path stands in, so a missing include still gets an identity and is reported later
    // by read_file.
    fs::path p = fs::canonical(file, ec);
    if (ec) p = fs::absolute(file, ec).lexically_normal();
    return p.string();
}

// "a" <link> "b" <link> "c": a chain of names for messages.
std::string chain_text(const std::vector<std::string> &names, const char *link) {
    std::string s;
    for (const std::string &n : names) s += (s.empty() ? "" : std::string(" ") + link + " ") + in_quotes(n);
    return s;
}

// Reads a file's models, after those of the files it includes: each file
// once, however many files include it; a cycle of includes is refused.
void Loader::read_file_models(const Json &doc, const std::string &file, const fs::path &dir) {
    // reading_ acts as a stack of the files being read. The entry is removed at the end of the
    // function; if an error is thrown first, the whole loader goes with it.
    reading_.emplace_back(file, file_identity(file));
    files_read_.insert(reading_.back().second);
    read_includes(doc, file, dir);
    Where w{file, ""};
    for (const char *key : {"process_models", "node_models", "link_models"}) {
        const Json *models = member(doc, key);
        if (!models) continue;
        require_object(*models, in_quotes(key), w);
        for (auto it = models->begin(); it != models->end(); ++it) {
            // The kind is part of the key, so a node model and a link model may share a name,
            // while two models of one kind may not, even in different files.
            auto [prev, fresh] = model_files_.emplace(std::string(key) + " " + it.key(), file);
            if (!fresh)
                (w / (std::string(key) + " " + in_quotes(it.key())))
                    .fail(std::strcmp(key, "process_models") == 0
                              ? "process model schema declared twice (also in " + prev->second + ")"
                              : std::string(key[0] == 'n' ? "node" : "link") + " model defined twice (also in " +
                                    prev->second + ")");
            // The size before the push_back below is the position the model is about to get, so
            // this line has to come first.
            if (key[0] == 'n') raw_nodes_.emplace(it.key(), raw_models_.size());
            raw_models_.push_back({key, it.key(), file, &*it});
        }
    }
    reading_.pop_back();
}

void Loader::read_includes(const Json &doc, const std::string &from, const fs::path &dir) {
    const Where w{from, ""};
    const Json &includes = list_member(doc, "include", w);
    for (size_t i = 0; i < includes.size(); ++i) {
        Where iw = w / item_segment("include", i, "");
        if (!includes[i].is_string()) iw.fail("expected a file name, got " + shown(includes[i]));
        fs::path p = fs::path(includes[i].get<std::string>());
        // A relative name starts from the directory of the file that includes it, not from the
        // working directory. "../c.json" in a/b.json becomes "c.json".
        std::string file = (p.is_absolute() ? p : dir / p).lexically_normal().string();
        const std::string identity = file_identity(file);
        auto open = std::find_if(reading_.begin(), reading_.end(), [&](const auto &r) { return r.second == identity; });
        if (open != reading_.end()) {
            // The chain starts at the file met again and closes with its name: if a includes b and
            // b includes a, the message reads "a" includes "b" includes "a".
            std::vector<std::string> chain;
            for (auto r = open; r != reading_.end(); ++r) chain.push_back(r->first);
            chain.push_back(open->first);
            iw.fail(chain_text(chain, "includes") + " (a cycle of includes)");
        }
        // Must follow the cycle test, because files still being read are already in the set and a
        // cycle would be skipped without a word. A file reached by two separate routes is simply
        // passed over the second time.
        if (files_read_.count(identity)) continue;
        std::string text, why;
        if (!read_file(file, text, why)) iw.fail("cannot read include file " + in_quotes(file) + " (" + why + ")");
        includes_.push_back(parse_json(text, file));
        const Json &inc = includes_.back();
        Where fw{file, ""};
        require_object(inc, "include file", fw);
        // An included file may bring models and further includes. Objects, links and simulation
        // attributes are accepted in the scenario file alone.
        check_keys(inc, {"include", "process_models", "node_models", "link_models"}, fw);
        fs::path inc_dir = fs::path(file).parent_path();
        read_file_models(inc, file, inc_dir.empty() ? fs::path(".") : inc_dir);
    }
}

// A process model's schema: {"attributes": {...definitions...}}.
Schema parse_schema(const std::string &name, const Json &j, const std::string &file, const Where &w) {
    require_object(j, "process model schema", w);
    check_keys(j, {"attributes"}, w);
    Schema schema;
    schema.file = file;
    schema.attrs = parse_defs(member(j, "attributes"), w, {}, {"process model", "endsim intrpt"});
    // Set after parsing, so that modules which take up these definitions can name their origin
    // when a type or a name conflicts.
    for (AttrDef &d : schema.attrs) d.declared_in = "process model " + in_quotes(name) + " in " + file;
    return schema;
}

// Every model read: the schemas first, since the node models' modules take
// them up, then the node models (each after its base) and the link models.
void Loader::read_models() {
    // The schemas get a pass of their own over the files, so a node model may use a process model
    // whose schema appears in a file read later. Node models already parsed as the base of another
    // are returned from node_models_ in the second pass.
    for (const RawModel &m : raw_models_)
        if (m.key[0] == 'p')
            schemas_.emplace(m.name, parse_schema(m.name, *m.json, m.file,
                                                  Where{m.file, ""} / ("process_models " + in_quotes(m.name))));
    for (const RawModel &m : raw_models_) {
        if (m.key[0] == 'n')
            node_model(m.name);
        else if (m.key[0] == 'l')
            link_models_.emplace(m.name, parse_link_model(m.name, *m.json,
                                                          Where{m.file, ""} / ("link_models " + in_quotes(m.name))));
    }
}

// The model a node model extends: none, or a name.
const Json *extends_member(const Json &j, const Where &w) {
    require_object(j, "node model", w);
    const Json *base = member(j, "extends");
    if (base && !base->is_string()) w.fail("\"extends\": expected a node model name, got " + shown(*base));
    return base;
}

// Follows the models a node model extends, one after the other: each must
// exist, and none may come back.
void Loader::check_extends_chain(const std::string &name, const Where &w) {
    // Holds the names met after the starting one. If a extends b and b extends a, it grows to b,
    // a, b and the repeated b ends the walk.
    std::vector<std::string> chain;
    for (std::string at = name;;) {
        const RawModel &raw = raw_models_[raw_nodes_.at(at)];
        // A model that is not an object, or whose "extends" is not a string, just ends the walk
        // here. extends_member reports it when that model is parsed in its turn.
        const Json *base = raw.json->is_object() ? member(*raw.json, "extends") : nullptr;
        if (!base || !base->is_string()) return;
        const std::string next = base->get<std::string>();
        const bool again = std::find(chain.begin(), chain.end(), next) != chain.end();
        chain.push_back(next);
        if (again) w.fail("\"extends\": " + chain_text(chain, "extends") + " (a cycle)");
        if (!raw_nodes_.count(next))
            w.fail("\"extends\": unknown node model " + in_quotes(next) +
                   (chain.size() > 1 ? " (" + chain_text(chain, "extends") + ")" : ""));
        at = next;
    }
}

const NodeModel &Loader::node_model(const std::string &name) {
    // Each model is parsed once. Later requests, from read_models or from a model that extends it,
    // get the stored one.
    auto done = node_models_.find(name);
    if (done != node_models_.end()) return done->second;
    const RawModel &raw = raw_models_[raw_nodes_.at(name)];
    const Where w = Where{raw.file, ""} / ("node_models " + in_quotes(name));
    const NodeModel *base = nullptr;
    if (const Json *b = extends_member(*raw.json, w)) {
        // Has to run before the recursion below: a cycle would recurse without end, and an unknown
        // base would make the lookup in raw_nodes_ throw something other than a LoadError.
        check_extends_chain(name, w);
        base = &node_model(b->get<std::string>());
    }
    // The reference returned, and `base` in the calls above, stay valid while the map grows,
    // because unordered_map does not move its elements when it rehashes.
    return node_models_.emplace(name, parse_node_model(name, *raw.json, w, schemas_, base)).first->second;
}

// The simulation attributes present in every run, with their defaults.
std::vector<AttrDef> builtin_sim_attrs(const std::string &scenario_name) {
    // The positions are used just below to set the defaults. "net_name" takes the scenario's name,
    // so read_settings must have run before read_sim_attrs.
    std::vector<AttrDef> b{builtin("duration", AttrType::Double), builtin("num_collect_values", AttrType::Integer),
                           builtin("net_name", AttrType::String), builtin("seed", AttrType::Integer)};
    b[0].dflt.d = 100.0;
    b[1].dflt.i = 100;
    b[2].dflt.s = scenario_name;
    b[3].dflt.i = 1;
    return b;
}

SimAttr sim_attr_from(const AttrDef &d) {
    SimAttr a;
    a.name = d.name;
    a.type = d.type;
    a.ival = d.dflt.i;
    a.dval = d.dflt.d;
    a.sval = d.dflt.s;
    a.symbols = d.symbols;
    return a;
}

void Loader::read_sim_attrs(const Json *attrs, const Where &w) {
    std::vector<AttrDef> builtins = builtin_sim_attrs(db_.scenario_name);
    if (attrs) {
        require_object(*attrs, "\"attributes\"", w);
        for (auto it = attrs->begin(); it != attrs->end(); ++it) {
            const std::string label = "simulation attribute " + in_quotes(it.key());
            const AttrDef *fixed = find_def(builtins, it.key());
            // A number beyond an int for "seed" or "num_collect_values"
            // is told by their own range, not by the int's.
            const Range *range = run_range(it.key());
            if (range && it->is_number()) check_range(*range, it->get<double>(), w, label);
            AttrDef d = parse_def(it.key(), *it, w, label, fixed);
            if (d.type == AttrType::Compound || d.type == AttrType::Objid)
                w.fail(label + ": a simulation attribute is an integer, double, string or toggle");
            db_.sim_attrs.push_back(sim_attr_from(d));
            // Catches what the check on bare numbers above cannot see, such as {"default": 0} for
            // "duration", where the JSON value is an object.
            check_run_attr(db_.sim_attrs.back(), w, label);
        }
    }
    // Built-in attributes that the file does not give are added at the end, so the given ones keep
    // the order of the file.
    for (const AttrDef &b : builtins)
        if (!db_.sim_attr(b.name.c_str())) db_.sim_attrs.push_back(sim_attr_from(b));
}

void Loader::read_settings(const Json &top, const Where &w, const fs::path &dir) {
    db_.scenario_name = string_member(top, "name", w, false);
    // Without "name" the scenario is called after its file: "runs/lan.json" gives "lan". If the
    // result is still empty, or "name" was given as an empty text, "network" takes its place.
    if (!member(top, "name")) db_.scenario_name = fs::path(origin_).stem().string();
    if (db_.scenario_name.empty()) db_.scenario_name = "network";
    db_.library = string_member(top, "library", w, false);
    const Json &dirs = list_member(top, "model_dirs", w);
    for (size_t i = 0; i < dirs.size(); ++i) {
        if (!dirs[i].is_string())
            (w / item_segment("model_dirs", i, "")).fail("expected a directory, got " + shown(dirs[i]));
        fs::path p(dirs[i].get<std::string>());
        db_.mod_dirs.push_back((p.is_absolute() ? p : dir / p).lexically_normal().string());
    }
    // Tests for the key and not for an empty list: "model_dirs": [] leaves no directory, whereas
    // leaving the key out adds the one the scenario file is in.
    if (!member(top, "model_dirs")) db_.mod_dirs.push_back(dir.string());
}

void Loader::load(const std::string &text) {
    // This document must stay alive until the end of the function, since raw_models_ and links_
    // hold pointers into it.
    Json top = parse_json(text, origin_);
    Where w{origin_, ""};
    require_object(top, "scenario", w);
    check_keys(top,
               {"name", "library", "model_dirs", "include", "attributes", "process_models", "node_models",
                "link_models", "subnets", "nodes", "links", "traffic_matrix"},
               w);
    fs::path dir = fs::path(origin_).parent_path();
    if (dir.empty()) dir = ".";
    db_.scenario_path = origin_;
    read_settings(top, w, dir);
    read_file_models(top, origin_, dir);
    read_models();
    read_sim_attrs(member(top, "attributes"), w);

    // The top has to be the first object created, as it is addressed by the fixed id
    // PRIMC_OBJID_TOP from the next line on.
    new_object(PRIMC_OBJTYPE_SUBNET, PRIMC_OBJID_TOP_PARENT, db_.scenario_name);
    container_contents(top, PRIMC_OBJID_TOP, w);
    // Needs the complete lists of objects and modules, and has to be ready before wire_link, which
    // finds the ModuleInfo of a transmitter through it. Objects that are not modules keep -1.
    db_.module_index.assign(db_.objects.size(), -1);
    for (size_t i = 0; i < db_.modules.size(); ++i)
        db_.module_index[static_cast<size_t>(db_.modules[i].id)] = static_cast<int>(i);
    for (const PendingLink &pl : links_) wire_link(pl);
    // Comes after the wiring loop because a transceiver's link is recorded there, and the rate of
    // that link may be what its channels take.
    finish_pt();
    read_traffic_matrix(member(top, "traffic_matrix"), w);
}

void Loader::register_name(Objid container, const std::string &name, Objid id, const Where &w) {
    // Nodes, links and subnets of a container share one set of names, so a link may not be called
    // like a node beside it. The same name in another container is no conflict.
    if (!names_.emplace(std::to_string(container) + "\n" + name, id).second)
        w.fail("\"name\": duplicate name " + in_quotes(name) + " in " +
               (container == PRIMC_OBJID_TOP
                    ? std::string("the top of the network")
                    : "subnet " + in_quotes(db_.objects[static_cast<size_t>(container)].name)));
}

void Loader::container_contents(const Json &j, Objid container, const Where &w) {
    const Json &nodes = list_member(j, "nodes", w);
    for (size_t i = 0; i < nodes.size(); ++i)
        create_node(nodes[i], container, w / item_segment("nodes", i, name_of(nodes[i])));
    const Json &links = list_member(j, "links", w);
    for (size_t i = 0; i < links.size(); ++i)
        create_link(links[i], container, w / item_segment("links", i, name_of(links[i])));
    const Json &subnets = list_member(j, "subnets", w);
    for (size_t i = 0; i < subnets.size(); ++i)
        create_subnet(subnets[i], container, w / item_segment("subnets", i, name_of(subnets[i])));
}

void Loader::create_subnet(const Json &j, Objid container, const Where &w) {
    require_object(j, "subnet", w);
    check_keys(j, {"name", "attributes", "nodes", "links", "subnets"}, w);
    std::string name = string_member(j, "name", w, true);
    std::vector<AttrDef> defs = parse_defs(member(j, "attributes"), w, {});
    Objid id = new_object(PRIMC_OBJTYPE_SUBNET, container, name);
    register_name(container, name, id, w);
    materialize(id, defaults_of(defs));
    container_contents(j, id, w);
}

void Loader::create_node(const Json &j, Objid container, const Where &w) {
    require_object(j, "node", w);
    check_keys(j, {"name", "model", "geo_x", "geo_y", "geo_z", "attributes", "modules"}, w);
    std::string name = string_member(j, "name", w, true);
    std::string model = string_member(j, "model", w, true);
    auto nm_it = node_models_.find(model);
    if (nm_it == node_models_.end()) w.fail("\"model\": unknown node model " + in_quotes(model));
    const NodeModel &nm = nm_it->second;

    std::vector<Field> fields = defaults_of(nm.attrs);
    apply_values(fields, nm.attrs, member(j, "attributes"), w, "node model " + in_quotes(model));
    // Done after "attributes", so a coordinate given directly on the node wins over the same one
    // given there. The first three attributes of a node model are geo_x, geo_y and geo_z.
    for (size_t g = 0; g < 3; ++g) {
        const char *key = nm.attrs[g].name.c_str();
        if (const Json *v = member(j, key)) fields[g].value = convert(nm.attrs[g], *v, w, in_quotes(key));
    }
    const Json *overrides = member(j, "modules");
    if (overrides) {
        require_object(*overrides, "\"modules\"", w);
        // Checked here because create_modules walks the model's modules and would pass over values
        // meant for a module that does not exist.
        for (auto it = overrides->begin(); it != overrides->end(); ++it)
            if (std::none_of(nm.modules.begin(), nm.modules.end(),
                             [&](const ModuleDef &m) { return m.name == it.key(); }))
                w.fail("\"modules\": node model " + in_quotes(model) + " has no module " + in_quotes(it.key()));
    }
    Objid node = new_object(PRIMC_OBJTYPE_NODE, container, name);
    register_name(container, name, node, w);
    materialize(node, fields);
    create_modules(nm, node, overrides, w);
}

// The "channel" compound of a transceiver: one row per channel, with its
// "data rate" (point-to-point: set once the links are wired) or all its
// attributes (radio).
Field channel_field(const ModuleDef &md) {
    Value channel;
    channel.type = AttrType::Compound;
    if (is_radio(md.type)) {
        channel.row_type = md.type == PRIMC_OBJTYPE_RA_TX ? PRIMC_OBJTYPE_RA_TX_CHANNEL : PRIMC_OBJTYPE_RA_RX_CHANNEL;
        channel.rows = md.radio_rows;
        return {"channel", std::move(channel)};
    }
    channel.row_type = md.type == PRIMC_OBJTYPE_PT_TX ? PRIMC_OBJTYPE_PT_TX_CHANNEL : PRIMC_OBJTYPE_PT_RX_CHANNEL;
    for (const auto &rate : md.channel_rates) {
        Value r;
        r.type = AttrType::Double;
        // A channel without a rate of its own starts at 0 until finish_pt overwrites it. Whether a
        // 0 was given or not cannot be seen in the row; PtState::rates keeps that knowledge.
        r.d = rate.value_or(0.0);
        channel.rows.push_back({Field{"data rate", r}});
    }
    return {"channel", std::move(channel)};
}

void Loader::create_modules(const NodeModel &nm, Objid node, const Json *overrides, const Where &w) {
    std::vector<Objid> mods;
    for (const ModuleDef &md : nm.modules) {
        std::vector<Field> fields = defaults_of(md.attrs);
        const Json *values = overrides ? member(*overrides, md.name.c_str()) : nullptr;
        apply_values(fields, md.attrs, values, w / ("modules " + in_quotes(md.name)),
                     "module " + in_quotes(md.name) + " of node model " + in_quotes(nm.name));
        // Added after the values are applied, which keeps fields and attributes parallel until
        // then. A node that tries to set "channel" among its module values is therefore told that
        // the attribute is unknown.
        if (is_pt(md.type) || is_radio(md.type)) fields.push_back(channel_field(md));
        Objid id = new_object(md.type, node, md.name);
        materialize(id, fields);
        mods.push_back(id);

        ModuleInfo mi;
        mi.id = id;
        mi.node = node;
        mi.type = md.type;
        // Read from the fields and not from the definition, so that a process model set by the
        // node itself is the one that counts.
        mi.process_model = fields[0].value.s;
        mi.endsim_intrpt = fields[1].value.i != 0;
        if (md.type == PRIMC_OBJTYPE_PT_TX) mi.tx.resize(static_cast<size_t>(md.channels));
        db_.modules.push_back(std::move(mi));
        if (is_pt(md.type)) {
            PtState &pt = pt_[id];
            // The "channel" attribute holds the id of the compound, and the children of that
            // compound are the rows in channel order. This makes rows[c] match rates[c].
            pt.rows = db_.objects[static_cast<size_t>(db_.objects[static_cast<size_t>(id)].find_attr("channel")->ival)]
                          .children;
            pt.rates = md.channel_rates;
        }
    }
    // Waits until the node's modules are complete, because a stream may lead to a module that
    // comes later in the model.
    create_streams(nm, node, mods);
    create_statwires(nm, node, mods);
}

void Loader::create_statwires(const NodeModel &nm, Objid node, const std::vector<Objid> &mods) {
    for (const StatWireDef &sd : nm.statwires) {
        Objid id = new_object(PRIMC_OBJTYPE_STATWIRE, node, sd.name);
        Value stat, index, trigger;
        stat.type = trigger.type = AttrType::String;
        stat.s = "busy";
        index.i = sd.dest_index;
        trigger.s = sd.trigger;
        materialize(id, {{"src stat", stat}, {"dest stat", index}, {"trigger", trigger}});
        // The two flags tell whether the wire acts on a rising and on a falling change: "rising"
        // gives true and false, "falling" gives false and true, and "both" sets the two.
        db_.statwires.push_back(
            StatWire{id, mods[sd.src], mods[sd.dest], sd.dest_index, sd.trigger != "falling", sd.trigger != "rising"});
    }
}

void Loader::create_streams(const NodeModel &nm, Objid node, const std::vector<Objid> &mods) {
    // The node's modules are the last ones added, in model order.
    const size_t first = db_.modules.size() - mods.size();
    for (const StreamDef &sd : nm.streams) {
        Objid s = new_object(PRIMC_OBJTYPE_STRM, node, sd.name);
        materialize(s, defaults_of(sd.attrs));
        ModuleInfo &src = db_.modules[first + sd.src];
        ModuleInfo &dest = db_.modules[first + sd.dest];
        // The vector is indexed by output stream number and may have gaps: a single stream on
        // index 3 makes it 4 long, with default entries at 0 to 2.
        if (src.out.size() <= static_cast<size_t>(sd.src_index)) src.out.resize(static_cast<size_t>(sd.src_index) + 1);
        src.out[static_cast<size_t>(sd.src_index)] = OutStream{s, mods[sd.dest], sd.dest_index};
        // One more than the highest input index in use, not the number of input streams: inputs 0
        // and 5 give 6.
        dest.n_in = std::max(dest.n_in, sd.dest_index + 1);
    }
}

void Loader::check_ends(const Json &ends, int type, const Where &w) {
    if (!ends.is_array() || ends.size() != 2) w.fail("\"ends\": expected a list of two ends, got " + shown(ends));
    const bool duplex = type == PRIMC_OBJTYPE_LINK_DUPLEX;
    for (size_t e = 0; e < 2; ++e) {
        Where ew = w / item_segment("ends", e, "");
        require_object(ends[e], "link end", ew);
        check_keys(ends[e], {"node", "transmitter", "receiver"}, ew);
        string_member(ends[e], "node", ew, true);
        // A duplex link needs a transmitter and a receiver at both ends. On a simplex link, end 0
        // has just the transmitter and end 1 just the receiver. The tests below refuse a missing
        // key as well as one too many.
        const bool wants_tx = duplex || e == 0, wants_rx = duplex || e == 1;
        const bool has_tx = member(ends[e], "transmitter") != nullptr, has_rx = member(ends[e], "receiver") != nullptr;
        const char *kind =
            duplex ? "a duplex link's end" : (e == 0 ? "a simplex link's first end" : "a simplex link's second end");
        if (wants_tx != has_tx)
            ew.fail(std::string("\"transmitter\": ") + kind +
                    (wants_tx ? " needs a transmitter" : " takes no transmitter"));
        if (wants_rx != has_rx)
            ew.fail(std::string("\"receiver\": ") + kind + (wants_rx ? " needs a receiver" : " takes no receiver"));
    }
}

// A bus's taps: a list of {"node", "module"}, checked for form only.
void Loader::check_taps(const Json &taps, const Where &w) {
    if (!taps.is_array()) w.fail("\"taps\": expected a list of taps, got " + shown(taps));
    for (size_t t = 0; t < taps.size(); ++t) {
        Where tw = w / item_segment("taps", t, "");
        require_object(taps[t], "bus tap", tw);
        check_keys(taps[t], {"node", "module"}, tw);
        string_member(taps[t], "node", tw, true);
        string_member(taps[t], "module", tw, true);
    }
}

void Loader::create_link(const Json &j, Objid container, const Where &w) {
    require_object(j, "link", w);
    check_keys(j, {"name", "model", "kind", "attributes", "ends", "taps"}, w);
    std::string name = string_member(j, "name", w, true);
    std::string model = string_member(j, "model", w, false);
    const LinkModel *lm = nullptr;
    if (member(j, "model")) {
        auto it = link_models_.find(model);
        if (it == link_models_.end()) w.fail("\"model\": unknown link model " + in_quotes(model));
        lm = &it->second;
    }
    int type = lm ? lm->type : 0;
    // A kind given on the link itself wins over the kind of its model.
    if (const Json *kind = member(j, "kind")) type = link_kind(*kind, w);
    if (type == 0) w.fail("\"kind\": missing (give it here or in the link model)");
    const bool bus = type == PRIMC_OBJTYPE_LINK_BUS;
    const Json *ends = member(j, "ends");
    const Json *taps = member(j, "taps");
    if (bus) {
        if (ends) w.fail("\"ends\": a bus link has \"taps\", not ends");
        if (!taps) w.fail("\"taps\": missing (a bus link lists its taps)");
        check_taps(*taps, w);
    } else {
        if (taps) w.fail("\"taps\": only a bus link has taps");
        if (!ends) w.fail("\"ends\": missing");
        check_ends(*ends, type, w);
    }

    std::vector<AttrDef> defs;
    std::vector<Field> fields;
    // With a model, "attributes" holds values for attributes the model already has. Without one,
    // the same key holds definitions, which create the attributes.
    if (lm) {
        defs = lm->attrs;
        fields = defaults_of(defs);
        apply_values(fields, defs, member(j, "attributes"), w, "link model " + in_quotes(model));
    } else {
        defs = link_defs(member(j, "attributes"), w);
        fields = defaults_of(defs);
    }
    check_link_fields(fields, w);
    // The ends are added after the values are applied and checked, as invalid ids. They hold a
    // place that wire_link fills once the nodes exist.
    if (!bus)
        for (const char *end_attr : kEndAttrs)
            fields.push_back({end_attr, zero_value(builtin(end_attr, AttrType::Objid))});
    Objid link = new_object(type, container, name);
    register_name(container, name, link, w);
    materialize(link, fields);
    std::vector<Objid> tap_ids;
    if (bus)
        for (size_t t = 0; t < taps->size(); ++t)
            tap_ids.push_back(new_object(PRIMC_OBJTYPE_BUS_TAP, link, "tap_" + std::to_string(t)));
    // Keeps what is needed to finish the link later: pointers into the document and a copy of the
    // place, so that a late error still names the link's full path.
    links_.push_back({link, container, ends, taps, std::move(tap_ids), w});
}

Objid Loader::find_node(Objid container, const std::string &name) {
    // The link's own container is searched first, then the hierarchical names. The type test is
    // needed because names_ holds links and subnets as well.
    auto local = names_.find(std::to_string(container) + "\n" + name);
    if (local != names_.end() && db_.objects[static_cast<size_t>(local->second)].type == PRIMC_OBJTYPE_NODE)
        return local->second;
    // Built at the first name that is not found locally. It is not refreshed afterwards, so
    // find_node must not be called before the last node has been created.
    if (hnames_.empty())
        for (const Object &o : db_.objects)
            if (o.type == PRIMC_OBJTYPE_NODE) hnames_.emplace(obj_hname(o.id), o.id);
    auto h = hnames_.find(name);
    return h == hnames_.end() ? PRIMC_OBJID_INVALID : h->second;
}

bool is_module_type(int type) {
    // Relies on the type constants from PRIMC_OBJTYPE_QUEUE to PRIMC_OBJTYPE_RA_RX being a run of
    // module kinds. A node's streams, statistic wires and compound attributes are children too and
    // are kept out by this.
    return type == PRIMC_OBJTYPE_PROCESSOR || (type >= PRIMC_OBJTYPE_QUEUE && type <= PRIMC_OBJTYPE_RA_RX);
}

// The transceiver that an end names under key, checked for its kind and
// attached to the link.
Objid Loader::end_module(Objid node, const Json &end, const char *key, int type, Objid link, const Where &w) {
    // Reading a missing key from a const JSON object is undefined, so callers first make sure that
    // the key exists, as wire_link does.
    const Json &j = end[key];
    if (!j.is_string()) w.fail(in_quotes(key) + ": expected a module name, got " + shown(j));
    const std::string name = j.get<std::string>();
    const std::string node_name = db_.objects[static_cast<size_t>(node)].name;
    const std::string what = type == PRIMC_OBJTYPE_PT_TX ? "transmitter" : "receiver";
    for (Objid c : db_.objects[static_cast<size_t>(node)].children) {
        const Object &m = db_.objects[static_cast<size_t>(c)];
        if (m.name != name || !is_module_type(m.type)) continue;
        if (m.type != type)
            w.fail(in_quotes(key) + ": module " + in_quotes(name) + " of node " + in_quotes(node_name) +
                   " is not a point-to-point " + what);
        // The lookup cannot miss: create_modules enters each point-to-point module in pt_, and the
        // type was tested just above. A transceiver belongs to one link at most.
        PtState &pt = pt_.at(c);
        if (pt.link != PRIMC_OBJID_INVALID)
            w.fail(in_quotes(key) + ": " + what + " " + in_quotes(name) + " of node " + in_quotes(node_name) +
                   " is already attached to link " + in_quotes(db_.objects[static_cast<size_t>(pt.link)].name));
        pt.link = link;
        return c;
    }
    w.fail(in_quotes(key) + ": node " + in_quotes(node_name) + " has no module " + in_quotes(name));
}

void Loader::wire_link(const PendingLink &pl) {
    if (pl.taps) {
        wire_bus(pl);
        return;
    }
    // Entries stay invalid where the link has no such part. On a simplex link these are rx[0] and
    // tx[1].
    Objid tx[2] = {PRIMC_OBJID_INVALID, PRIMC_OBJID_INVALID}, rx[2] = {PRIMC_OBJID_INVALID, PRIMC_OBJID_INVALID};
    for (size_t e = 0; e < 2; ++e) {
        const Json &end = (*pl.ends)[e];
        Where ew = pl.where / item_segment("ends", e, "");
        const std::string node_name = end["node"].get<std::string>();
        Objid node = find_node(pl.container, node_name);
        if (node == PRIMC_OBJID_INVALID) ew.fail("\"node\": unknown node " + in_quotes(node_name));
        if (member(end, "transmitter")) tx[e] = end_module(node, end, "transmitter", PRIMC_OBJTYPE_PT_TX, pl.link, ew);
        if (member(end, "receiver")) rx[e] = end_module(node, end, "receiver", PRIMC_OBJTYPE_PT_RX, pl.link, ew);
    }
    Object &link = db_.objects[static_cast<size_t>(pl.link)];
    const Objid ids[4] = {tx[0], rx[0], tx[1], rx[1]};
    for (size_t k = 0; k < 4; ++k) link.find_attr(kEndAttrs[k])->ival = ids[k];
    // The connection crosses over: the transmitter at end e sends to the receiver at end 1 - e. A
    // simplex link has no tx[1], so it gets one direction, and check_ends has ensured that a
    // transmitter has its counterpart.
    for (size_t e = 0; e < 2; ++e)
        if (tx[e] != PRIMC_OBJID_INVALID)
            attach_channels(tx[e], rx[1 - e], pl.link, pl.where / item_segment("ends", e, ""));
    // The loss hook: the packets each direction's transmitter loses.
    const char *const drop_attrs[2] = {"drop packets", "drop packets reverse"};
    // Entry 0 applies to packets sent by the transmitter at end 0, and the reverse attribute to
    // those from end 1, which is why the latter is refused on a simplex link.
    for (size_t e = 0; e < 2; ++e) {
        std::vector<int64_t> drops = link_drops(link, drop_attrs[e], pl.where);
        if (drops.empty()) continue;
        if (tx[e] == PRIMC_OBJID_INVALID)
            pl.where.fail("attribute " + in_quotes(drop_attrs[e]) + ": a simplex link has no second transmitter");
        db_.modules[static_cast<size_t>(db_.module_index[static_cast<size_t>(tx[e])])].tx_drop = std::move(drops);
    }
}

// Each tap names a bus transmitter or receiver of its node, which no other
// tap names.
void Loader::wire_bus(const PendingLink &pl) {
    for (size_t t = 0; t < pl.taps->size(); ++t) {
        const Json &tap = (*pl.taps)[t];
        Where tw = pl.where / item_segment("taps", t, "");
        const std::string node_name = tap["node"].get<std::string>();
        const std::string mod_name = tap["module"].get<std::string>();
        Objid node = find_node(pl.container, node_name);
        if (node == PRIMC_OBJID_INVALID) tw.fail("\"node\": unknown node " + in_quotes(node_name));
        Objid mod = PRIMC_OBJID_INVALID;
        for (Objid c : db_.objects[static_cast<size_t>(node)].children) {
            const Object &m = db_.objects[static_cast<size_t>(c)];
            if (m.name != mod_name || !is_module_type(m.type)) continue;
            if (m.type != PRIMC_OBJTYPE_BUS_TX && m.type != PRIMC_OBJTYPE_BUS_RX)
                tw.fail("\"module\": module " + in_quotes(mod_name) + " of node " + in_quotes(node_name) +
                        " is not a bus transmitter or receiver (bus_tx, bus_rx)");
            mod = c;
            break;
        }
        if (mod == PRIMC_OBJID_INVALID)
            tw.fail("\"module\": node " + in_quotes(node_name) + " has no module " + in_quotes(mod_name));
        // emplace leaves an existing entry alone, so on failure prev still gives the bus that
        // tapped the module first.
        auto [prev, fresh] = tapped_.emplace(mod, pl.link);
        if (!fresh)
            tw.fail("\"module\": module " + in_quotes(mod_name) + " of node " + in_quotes(node_name) +
                    " is already tapped on bus " + in_quotes(db_.objects[static_cast<size_t>(prev->second)].name));
        db_.bus_taps.push_back(BusTap{pl.tap_ids[t], pl.link, mod});
    }
}

void Loader::attach_channels(Objid tx, Objid rx, Objid link, const Where &w) {
    const PtState &t = pt_.at(tx), &r = pt_.at(rx);
    // Channel c of the transmitter is joined to channel c of the receiver, so the two counts have
    // to be equal.
    if (t.rows.size() != r.rows.size())
        w.fail("\"transmitter\": transmitter " + in_quotes(obj_hname(tx)) + " has " + std::to_string(t.rows.size()) +
               " channel(s) but the receiver " + in_quotes(obj_hname(rx)) + " at the other end has " +
               std::to_string(r.rows.size()));
    const double link_rate = db_.objects[static_cast<size_t>(link)].find_attr("data rate")->dval;
    ModuleInfo &mi = db_.modules[static_cast<size_t>(db_.module_index[static_cast<size_t>(tx)])];
    // A channel's own rate comes before that of the link. With a link rate of 1000 and rates
    // {none, 500}, the channels get 1000 and 500.
    for (size_t c = 0; c < mi.tx.size(); ++c)
        mi.tx[c] = TxChannel{link, rx, static_cast<int>(c), t.rates[c].value_or(link_rate)};
}

// Every channel row without a rate of its own takes its link's rate (0 for
// a transceiver on no link).
void Loader::finish_pt() {
    // Sets the rows of transmitters and receivers alike, whereas attach_channels settles the rates
    // stored with a transmitter's ModuleInfo.
    for (auto &[id, pt] : pt_) {
        double link_rate = 0.0;
        if (pt.link != PRIMC_OBJID_INVALID)
            link_rate = db_.objects[static_cast<size_t>(pt.link)].find_attr("data rate")->dval;
        for (size_t c = 0; c < pt.rows.size(); ++c)
            db_.objects[static_cast<size_t>(pt.rows[c])].find_attr("data rate")->dval = pt.rates[c].value_or(link_rate);
    }
}

// ---------------------------------------------------------------------
// Command-line settings
// ---------------------------------------------------------------------

// A decimal integer that fits an int. `out_of_range` tells a whole number
// outside that range from text that is no integer at all.
bool int_from_text(const std::string &t, int64_t &v, bool *out_of_range = nullptr) {
    if (out_of_range) *out_of_range = false;
    if (t.empty()) return false;
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would look like an overflow.
    errno = 0;
    long long x = std::strtoll(t.c_str(), &end, 10);
    // Trailing characters are judged before the range, so "99999999999x" counts as no integer
    // rather than as one too large. On failure v keeps its old value.
    if (*end != '\0') return false;
    if (errno != 0 || !fits_int(x)) {
        if (out_of_range) *out_of_range = true;
        return false;
    }
    v = x;
    return true;
}

bool double_from_text(const std::string &t, double &v) {
    if (t.empty()) return false;
    char *end = nullptr;
    errno = 0;
    double x = std::strtod(t.c_str(), &end);
    // strtod also reads "inf" and "nan", which the finiteness test turns down. In
    // sim_attr_from_text such a text then becomes a string attribute.
    if (errno == ERANGE || *end != '\0' || !std::isfinite(x)) return false;
    v = x;
    return true;
}

bool toggle_from_text(const std::string &t, int64_t &v) {
    const std::string l = lowered(t);
    if (l == "enabled" || l == "true" || l == "on" || l == "1")
        v = 1;
    else if (l == "disabled" || l == "false" || l == "off" || l == "0")
        v = 0;
    else
        return false;
    return true;
}

// Converts a setting's text to the attribute's type.
void set_from_text(SimAttr &a, const std::string &text, const Where &w, const std::string &label) {
    switch (a.type) {
    case AttrType::Integer: {
        bool out_of_range = false;
        // Symbols are tried before numbers, so a text that is the name of a symbol gives the
        // symbol's value even if it also looks like an integer.
        if (const int64_t *sym = symbol_value(a.symbols, text)) {
            a.ival = *sym;
        } else if (!int_from_text(text, a.ival, &out_of_range)) {
            // Lets the attribute's own range speak first. "seed=3000000000" fails right here.
            // "num_collect_values=3000000000" passes its range, which has no upper limit, and is
            // refused by the int message that follows.
            if (out_of_range && run_range(a.name))
                check_range(*run_range(a.name), std::strtod(text.c_str(), nullptr), w, label);
            if (out_of_range) w.fail(label + ": " + in_quotes(text) + kIntRange);
            w.fail(label + ": expected an integer" +
                   (a.symbols.empty() ? "" : " or one of the symbols " + symbol_list(a.symbols)) + ", got " +
                   in_quotes(text));
        }
        break;
    }
    case AttrType::Double:
        if (!double_from_text(text, a.dval)) w.fail(label + ": expected a number, got " + in_quotes(text));
        break;
    case AttrType::Toggle:
        if (!toggle_from_text(text, a.ival))
            w.fail(label + ": expected a toggle (enabled, disabled, true, false, on, off, 1 or 0), got " +
                   in_quotes(text));
        break;
    // What reaches this branch is a string attribute: read_sim_attrs refuses compounds and object
    // ids, and sim_attr_from_text makes neither.
    default:
        a.sval = text;
        break;
    }
}

// A new simulation attribute from a setting: an integer, else a double,
// else a string.
SimAttr sim_attr_from_text(const std::string &name, const std::string &text, const Where &w) {
    SimAttr a;
    a.name = name;
    bool out_of_range = false;
    // The order of the attempts decides the type: "7" is an integer, "7.0" a double and "7s" a
    // string. A whole number beyond an int, such as "3000000000", is refused and does not turn
    // into a double.
    if (int_from_text(text, a.ival, &out_of_range))
        a.type = AttrType::Integer;
    else if (out_of_range)
        w.fail("simulation attribute " + in_quotes(name) + ": " + in_quotes(text) + kIntRange);
    else if (double_from_text(text, a.dval))
        a.type = AttrType::Double;
    else {
        a.type = AttrType::String;
        a.sval = text;
    }
    return a;
}

// ---------------------------------------------------------------------
// The imported traffic matrix
// ---------------------------------------------------------------------

// A number under key of obj, required.
double number_member(const Json &obj, const char *key, const Where &w) {
    const Json *j = member(obj, key);
    if (!j) w.fail(in_quotes(key) + ": missing");
    if (!j->is_number()) w.fail(in_quotes(key) + ": expected a number, got " + shown(*j));
    return j->get<double>();
}

// "traffic_matrix": {"flows": [{"source", "destination", "intervals": [{"start",
// "end", "bits", "packets"}]}]}. Nodes are named from the top of the network
// as link ends name them; each source-destination pair is one flow, and its
// intervals are in time order without overlapping.
void Loader::read_traffic_matrix(const Json *matrix, const Where &w) {
    if (!matrix) return;
    const Where mw = w / "traffic_matrix";
    require_object(*matrix, "\"traffic_matrix\"", mw);
    check_keys(*matrix, {"flows"}, mw);
    const Json &flows = list_member(*matrix, "flows", mw);
    // The pair has a direction, so a flow from a to b and one from b to a are two different flows.
    std::map<std::pair<Objid, Objid>, size_t> pairs;  // (source, destination) -> its flow
    for (size_t i = 0; i < flows.size(); ++i) {
        const Where fw = mw / item_segment("flows", i, "");
        const Json &f = require_object(flows[i], "flow", fw);
        check_keys(f, {"source", "destination", "intervals"}, fw);
        TimFlow flow;
        const std::pair<const char *, Objid *> ends[2] = {{"source", &flow.source}, {"destination", &flow.destination}};
        for (const auto &[key, node] : ends) {
            const std::string name = string_member(f, key, fw, true);
            *node = find_node(PRIMC_OBJID_TOP, name);
            if (*node == PRIMC_OBJID_INVALID) fw.fail(in_quotes(key) + ": unknown node " + in_quotes(name));
        }
        if (flow.source == flow.destination)
            fw.fail("\"destination\": node " + in_quotes(obj_hname(flow.destination)) +
                    " is the flow's source too (a node sends no traffic to itself)");
        auto [first, fresh] = pairs.emplace(std::make_pair(flow.source, flow.destination), i);
        if (!fresh)
            fw.fail("\"destination\": the flow from " + in_quotes(obj_hname(flow.source)) + " to " +
                    in_quotes(obj_hname(flow.destination)) + " is given twice (first as flows[" +
                    std::to_string(first->second) + "])");
        const Json &intervals = list_member(f, "intervals", fw);
        for (size_t k = 0; k < intervals.size(); ++k) {
            const Where iw = fw / item_segment("intervals", k, "");
            const Json &j = require_object(intervals[k], "interval", iw);
            check_keys(j, {"start", "end", "bits", "packets"}, iw);
            TimInterval t{number_member(j, "start", iw), number_member(j, "end", iw), number_member(j, "bits", iw),
                          number_member(j, "packets", iw)};
            // An interval of no length, with "end" equal to "start", is accepted.
            if (t.end < t.start) iw.fail("\"end\": " + shown(j["end"]) + " is before \"start\" " + shown(j["start"]));
            for (const char *key : {"bits", "packets"})
                if (j[key].get<double>() < 0.0) iw.fail(in_quotes(key) + ": negative value " + shown(j[key]));
            // Intervals may touch: after one from 0 to 10 the next may start at 10, but not at 9.
            if (k > 0 && t.start < flow.intervals.back().end)
                iw.fail("\"start\": " + shown(j["start"]) + " is before the end of intervals[" + std::to_string(k - 1) +
                        "] (intervals are in time order and do not overlap)");
            flow.intervals.push_back(t);
        }
        db_.traffic_flows.push_back(std::move(flow));
    }
}

void Loader::apply_sets(const std::vector<std::pair<std::string, std::string>> &sets) {
    // Settings act in the order given, and each sees the result of those before it. After "x=3"
    // has created an integer attribute, "x=4" changes it, and "x=abc" fails because the type is
    // now fixed.
    for (const auto &[name, text] : sets) {
        Where w{origin_, "setting " + in_quotes(name + "=" + text)};
        if (name.empty()) w.fail("no attribute name before '='");
        const std::string label = "simulation attribute " + in_quotes(name);
        if (SimAttr *a = db_.sim_attr(name.c_str())) {
            set_from_text(*a, text, w, label);
            check_run_attr(*a, w, label);
        } else {
            db_.sim_attrs.push_back(sim_attr_from_text(name, text, w));
        }
    }
}

}  // namespace

bool scenario_load_text(const std::string &text, const std::string &origin,
                        const std::vector<std::pair<std::string, std::string>> &sets, std::string &error) {
    ObjDb &db = objdb();
    // The database must be empty before the Loader starts, because new ids are taken from the
    // number of objects in it and the top is expected at the first position.
    db = ObjDb{};
    topo_index_invalidate();
    try {
        Loader loader(db, origin);
        loader.load(text);
        loader.apply_sets(sets);
        return true;
    } catch (const LoadError &e) {
        error = e.message;
    } catch (const nlohmann::json::exception &e) {
        error = origin + ": " + e.what();
    }
    db = ObjDb{};
    topo_index_invalidate();
    return false;
}

bool scenario_load(const std::string &path, const std::vector<std::pair<std::string, std::string>> &sets,
                   std::string &error) {
    std::string text, why;
    if (!read_file(path, text, why)) {
        // Clears the database here too, so a caller finds the same empty state whether the file
        // could not be read or its contents were refused.
        objdb() = ObjDb{};
        topo_index_invalidate();
        error = path + ": cannot read the scenario file (" + why + ")";
        return false;
    }
    return scenario_load_text(text, path, sets, error);
}

}  // namespace simk
