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

/* The bit errors among n bits at bit error rate p for the uniform draw u in
 * [0, 1): the smallest k whose binomial cumulative probability reaches u
 * (0 at rates of 0 or below, n at rates of 1 or above or where no sum
 * reaches u). */
PRIM_EXPORT int dra_error_count(int n, double p, double u);
}

#endif /* DRA_ERROR_H */
