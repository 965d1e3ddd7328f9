/*
 * dra_error.cpp: the radio bit error stage (dra_error).
 *
 * The errors of a segment of n bits at bit error rate p are one binomial
 * draw by inversion: the cumulative probabilities are summed term by term
 * (through log-gamma, so large n stay finite) until they reach a uniform
 * draw. Above p = 0.5 the draw works with 1 - p and mirrors the count.
 */
#include "dra_error.h"

#include <climits>
#include <cmath>

#include "dra_slots.h"

namespace {

/* Errors among n bits at rate p, 0 < p < 1. Rounding can leave the sum
 * below the draw through k = n; a frame has no more errors than bits, so
 * the count stays within 0 .. n. */
int dra_error_binomial(int n, double p) {
    const int mirrored = p > 0.5;
    if (mirrored) p = 1.0 - p;
    const double u = prim_dist_uniform(1.0);
    const double log_q = log(1.0 - p);
    /* The first term, q^n, needs no log-gamma; at low error rates it alone
     * reaches the draw almost always. */
    double sum = exp(n * log_q);
    int k = 0;
    if (!(sum >= u)) {
        const double log_p = log(p), lg_n = lgamma((double)n + 1.0);
        for (k = 1; k < n; k++) {
            sum += exp(lg_n - lgamma((double)k + 1.0) - lgamma((double)(n - k) + 1.0) + k * log_p + (n - k) * log_q);
            if (sum >= u) break;
        }
    }
    return mirrored ? n - k : k;
}

}  // namespace

void dra_error(Packet *pk) {
    const double p = prim_td_get_dbl(pk, DraC_Ber);
    /* The bits of the segment, truncated towards zero (and kept within an
     * int: a segment of more bits is not a frame's). */
    const double bits =
        (prim_sim_time() - prim_td_get_dbl(pk, DraC_Snr_Calc_Time)) * prim_td_get_dbl(pk, DraC_Rx_Drate);
    const int n = !(bits > 0.0) ? 0 : bits >= (double)INT_MAX ? INT_MAX : (int)bits;
    int k;
    if (p <= 0.0 || n == 0)
        k = 0;
    else if (p >= 1.0)
        k = n;
    else
        k = dra_error_binomial(n, p);
    prim_td_set_int(pk, DraC_Num_Errs, prim_td_get_int(pk, DraC_Num_Errs) + k);
    prim_td_set_dbl(pk, DraC_Actual_Ber, n != 0 ? (double)k / (double)n : p);
}
