// values.h: what the typed entry points share (packet fields in packet.cpp,
// ICI attributes in ici.cpp, object and simulation attributes in topo.cpp):
// the names of the value kinds a caller passes (PRIMC_VAL_*) and the two
// conversions between numbers that lose nothing.
//
// Conversion rules, the same everywhere:
//   integer -> double           always
//   double  -> integer          when the double is a whole number in int's range
//   toggle  -> integer          1 or 0 (attributes)
// Every other pair of different kinds is refused: the operation answers 0,
// writes nothing and prints one debugger warning that names the packet
// format, ICI format or object, the field or attribute, and both kinds.
#pragma once

#include <climits>
#include <cmath>

#include "sim_kernel.h"

namespace simk {

// Name of a PRIMC_VAL_* kind, for warnings.
inline const char *val_kind_name(int kind) {
    switch (kind) {
    case PRIMC_VAL_INTEGER:
        return "an integer";
    case PRIMC_VAL_DOUBLE:
        return "a double";
    case PRIMC_VAL_PACKET:
        return "a packet";
    case PRIMC_VAL_STRUCT:
        return "a structure";
    case PRIMC_VAL_POINTER:
        return "a pointer";
    case PRIMC_VAL_TEXT:
        return "a text";
    default:
        return "an unknown kind of value";
    }
}

// The double d as an int when it is a whole number within int's range.
inline bool whole_int(double d, int &out) {
    if (!(d >= static_cast<double>(INT_MIN) && d <= static_cast<double>(INT_MAX)) || std::trunc(d) != d) return false;
    out = static_cast<int>(d);
    return true;
}

// Writes a number held as an int or a double to a caller's variable of
// `kind` (PRIMC_VAL_INTEGER: int, PRIMC_VAL_DOUBLE: double). False (and
// nothing written) when the kinds do not fit.
inline bool number_out_int(int value, int kind, void *out) {
    if (kind == PRIMC_VAL_INTEGER)
        *static_cast<int *>(out) = value;
    else if (kind == PRIMC_VAL_DOUBLE)
        *static_cast<double *>(out) = static_cast<double>(value);
    else
        return false;
    return true;
}

inline bool number_out_double(double value, int kind, void *out) {
    if (kind == PRIMC_VAL_DOUBLE) {
        *static_cast<double *>(out) = value;
        return true;
    }
    int i = 0;
    if (kind != PRIMC_VAL_INTEGER || !whole_int(value, i)) return false;
    *static_cast<int *>(out) = i;
    return true;
}

// The caller's value as an int or a double, converted by the same rules.
inline bool number_in_int(const PrimT_Value &v, int &out) {
    if (v.kind == PRIMC_VAL_INTEGER) {
        out = v.v.i;
        return true;
    }
    return v.kind == PRIMC_VAL_DOUBLE && whole_int(v.v.d, out);
}

inline bool number_in_double(const PrimT_Value &v, double &out) {
    if (v.kind == PRIMC_VAL_DOUBLE)
        out = v.v.d;
    else if (v.kind == PRIMC_VAL_INTEGER)
        out = static_cast<double>(v.v.i);
    else
        return false;
    return true;
}

}  // namespace simk
