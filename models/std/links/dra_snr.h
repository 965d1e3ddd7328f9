/*
 * dra_snr.h: the radio signal-to-noise stage (dra_snr).
 */
#ifndef DRA_SNR_H
#define DRA_SNR_H

#include <sim_kernel.h>

extern "C" {

/* Slot 49: received power over interference plus background noise (dB);
 * slot 50: now. */
PRIM_EXPORT void dra_snr(Packet *pk);
}

#endif /* DRA_SNR_H */
