/*
 * dra_bkgnoise.h: the radio background noise stage (dra_bkgnoise).
 */
#ifndef DRA_BKGNOISE_H
#define DRA_BKGNOISE_H

#include <sim_kernel.h>

extern "C" {

/* Slot 47: thermal noise at 290 K through the receiver's noise figure (slot
 * 46) plus ambient noise of 1e-26 W per hertz, over the receiver's bandwidth
 * (slot 25). */
PRIM_EXPORT void dra_bkgnoise(Packet *pk);
}

#endif /* DRA_BKGNOISE_H */
