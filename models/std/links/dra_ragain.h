/*
 * dra_ragain.h: the radio receiver antenna gain stage (dra_ragain).
 */
#ifndef DRA_RAGAIN_H
#define DRA_RAGAIN_H

#include <sim_kernel.h>

extern "C" {

/* Slot 59: the receiver antenna's gain towards the transmitter (dB), 0
 * without a pattern (slot 60). */
PRIM_EXPORT void dra_ragain(Packet *pk);
}

#endif /* DRA_RAGAIN_H */
