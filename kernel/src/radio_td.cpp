// radio_td.cpp: the transmission-data blocks (radio_td.h) and the
// operations of sim_kernel.h on a packet's slots.
//
// Blocks come from a slab pool kept for the process, so attaching, copying
// and freeing them allocates nothing once the pool is warm; the pool
// outlives the run (model libraries' static destructors may still destroy
// packets that carry a block). Every access checks the packet, its block
// and the slot number: a bad one ends the run with a message naming the
// operation, the packet and the slot.
#include <string>

#include "format.h"
#include "kcore.h"
#include "packet.h"
#include "radio_td.h"
#include "room.h"

namespace simk {
namespace {

RoomState<SlabPool<TdBlock, 64>> g_td_pool;

[[noreturn, gnu::cold, gnu::noinline]] void td_fault(const char *op, const Packet *pk, int slot) {
    if (!pk) fatal({std::string(op) + ": NULL packet (slot " + std::to_string(slot) + ")."});
    const std::string who = "packet " + std::to_string(prim_pk_id(const_cast<Packet *>(pk)));
    if (slot < 0 || slot >= PRIMC_TD_SLOTS)
        fatal({std::string(op) + ": slot " + std::to_string(slot) + " of " + who +
                   " is outside the transmission data (slots 0 to " + std::to_string(PRIMC_TD_SLOTS - 1) + ").",
               "The slot numbers are listed in sim_kernel.h."});
    fatal({std::string(op) + ": " + who + " has no transmission data (slot " + std::to_string(slot) + ").",
           "Only packets on a radio link, or given data with prim_td_attach, have slots."});
}

// The block of pk checked for slot, or the end of the run.
[[gnu::always_inline]] inline TdBlock *block_for(const char *op, Packet *pk, int slot) {
    TdBlock *td = pk ? pk_td(pk) : nullptr;
    if (!td || slot < 0 || slot >= PRIMC_TD_SLOTS) [[unlikely]]
        td_fault(op, pk, slot);
    return td;
}

}  // namespace

TdBlock *td_new() {
    TdBlock *td = g_td_pool->take();
    td->clear();
    return td;
}

TdBlock *td_clone(const TdBlock *td) {
    TdBlock *c = g_td_pool->take();
    *c = *td;
    return c;
}

void td_free(TdBlock *td) {
    if (td) g_td_pool->give(td);
}

}  // namespace simk

using namespace simk;

double prim_td_get_dbl(Packet *pk, int slot) { return block_for("prim_td_get_dbl", pk, slot)->dbl(slot); }
int prim_td_get_int(Packet *pk, int slot) { return block_for("prim_td_get_int", pk, slot)->integer(slot); }
void *prim_td_get_ptr(Packet *pk, int slot) { return block_for("prim_td_get_ptr", pk, slot)->ptr(slot); }
void prim_td_set_dbl(Packet *pk, int slot, double value) {
    block_for("prim_td_set_dbl", pk, slot)->set_dbl(slot, value);
}
void prim_td_set_int(Packet *pk, int slot, int value) { block_for("prim_td_set_int", pk, slot)->set_int(slot, value); }
void prim_td_set_ptr(Packet *pk, int slot, void *ptr) { block_for("prim_td_set_ptr", pk, slot)->set_ptr(slot, ptr); }
int prim_td_is_set(Packet *pk, int slot) {
    return block_for("prim_td_is_set", pk, slot)->kind[slot] != TdKind::Unset ? 1 : 0;
}

void prim_td_attach(Packet *pk) {
    if (!pk) fatal({"prim_td_attach: NULL packet."});
    td_free(pk_td(pk));
    pk_td_set(pk, td_new());
}
