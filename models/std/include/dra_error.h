/*
 * dra_error.h: the radio bit error stage (dra_error).
 */
#ifndef DRA_ERROR_H
#define DRA_ERROR_H

#include <sim_kernel.h>

extern "C" {

/* Adds to slot 41 the bit errors of the segment since the last SNR
 * computation, drawn from the binomial distribution of its bits at the bit
 * error rate; slot 54: the segment's actual error rate. */
PRIM_EXPORT void dra_error(Packet *pk);
}

#endif /* DRA_ERROR_H */
