/*
 * dra_closure_all.h: the radio closure stage that reaches every receiver (dra_closure_all).
 */
#ifndef DRA_CLOSURE_ALL_H
#define DRA_CLOSURE_ALL_H

#include <sim_kernel.h>

extern "C" {

/* Slot 8: 1, every receiver can be reached (no line-of-sight test). */
PRIM_EXPORT void dra_closure_all(Packet *pk);
}

#endif /* DRA_CLOSURE_ALL_H */
