/*
 * dra_ber.h: the radio bit error rate stage (dra_ber).
 */
#ifndef DRA_BER_H
#define DRA_BER_H

#include <sim_kernel.h>

extern "C" {

/* Slot 52: the receiver modulation's bit error rate (slot 44) at the SNR
 * plus the processing gain (slots 49, 51). */
PRIM_EXPORT void dra_ber(Packet *pk);
}

#endif /* DRA_BER_H */
