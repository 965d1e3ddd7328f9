// radio_td.h: transmission data, the slots a packet carries through the
// radio pipeline (radio_td.cpp).
//
// A block holds PRIMC_TD_SLOTS slots, each a value and a kind (unset, int,
// double, pointer). Blocks come from a pool kept for the process; a packet
// owns at most one (packet.cpp keeps the pointer, copies the block with
// the packet and frees it with the packet). The radio room (radio.cpp)
// also keeps blocks of its own, one per reception, and lends them to the
// transmitted packet while it calls a stage for that reception.
//
//   operation            cost
//   new, free            a pool take or give (no allocation once warm)
//   copy                 one copy of the block (about 630 bytes)
//   get, set             O(1)
#pragma once

#include <cstdint>
#include <cstring>

#include "sim_kernel.h"

namespace simk {

enum class TdKind : uint8_t { Unset, Int, Dbl, Ptr };

struct TdBlock {
    union Val {
        int i;
        double d;
        void *p;
    };
    Val v[PRIMC_TD_SLOTS];
    TdKind kind[PRIMC_TD_SLOTS];

    void clear() { std::memset(kind, 0, sizeof kind); }
    // A copy of `from`, in plain moves the compiler can widen (a block
    // assignment becomes a string move, slow to start for 630 bytes).
    void assign(const TdBlock &from) {
        for (int i = 0; i < PRIMC_TD_SLOTS; ++i) v[i] = from.v[i];
        std::memcpy(kind, from.kind, sizeof kind);
    }
    void set_dbl(int slot, double d) { v[slot].d = d, kind[slot] = TdKind::Dbl; }
    void set_int(int slot, int i) { v[slot].i = i, kind[slot] = TdKind::Int; }
    void set_ptr(int slot, const void *p) { v[slot].p = const_cast<void *>(p), kind[slot] = TdKind::Ptr; }
    double dbl(int slot) const {
        switch (kind[slot]) {
        case TdKind::Dbl:
            return v[slot].d;
        case TdKind::Int:
            return v[slot].i;
        default:
            return 0.0;
        }
    }
    int integer(int slot) const {
        switch (kind[slot]) {
        case TdKind::Int:
            return v[slot].i;
        case TdKind::Dbl:
            return double_to_int(v[slot].d);
        default:
            return 0;
        }
    }
    void *ptr(int slot) const { return kind[slot] == TdKind::Ptr ? v[slot].p : nullptr; }

    // Truncation towards zero, saturated at int's range (NaN gives 0).
    static int double_to_int(double d) {
        if (!(d == d)) return 0;
        if (d >= 2147483647.0) return 2147483647;
        if (d <= -2147483648.0) return -2147483647 - 1;
        return static_cast<int>(d);
    }
};

// Returns a new block with every slot unset.
TdBlock *td_new();
// Returns a new copy of td.
TdBlock *td_clone(const TdBlock *td);
// Consumes td (NULL is ignored).
void td_free(TdBlock *td);

}  // namespace simk
