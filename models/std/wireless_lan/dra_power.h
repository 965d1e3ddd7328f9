/*
 * dra_power.h: the radio received power stage with the wireless LAN's signal lock (dra_power).
 */
#ifndef DRA_POWER_H
#define DRA_POWER_H

#include <sim_kernel.h>

extern "C" {

/* The first line of the stage's fatal errors. */
extern PRIM_EXPORT const char *const PowI_Err_Hdr;

/* Slot 11: the received power (W). A valid frame takes the receiver
 * channel's "signal lock", or becomes noise when it is held (or slot 69 is
 * set). */
PRIM_EXPORT void dra_power(Packet *pk);
}

#endif /* DRA_POWER_H */
