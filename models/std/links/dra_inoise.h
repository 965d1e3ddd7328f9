/*
 * dra_inoise.h: the radio interference stage (dra_inoise).
 */
#ifndef DRA_INOISE_H
#define DRA_INOISE_H

#include <sim_kernel.h>

extern "C" {

/* Two receptions that overlap at one receiver (the one in progress, then
 * the arriving one): each counts the other (slot 3) and a valid one adds
 * the other's received power to its interference (slot 48). Nothing when
 * the first ends now. */
PRIM_EXPORT void dra_inoise(Packet *in_reception, Packet *arriving);
}

#endif /* DRA_INOISE_H */
