/*
 * dra_error.cpp: the radio bit error stage (dra_error).
 *
 * The errors of a segment of n bits at bit error rate p are one binomial
 * draw by inversion: the cumulative probabilities are summed term by term
 * until they reach a uniform draw. Each term comes from the one before,
 * term(k) = term(k-1) x (n-k+1)/k x p/q from term(0) = q^n, and in log space
 * while the terms are too small for a double (long frames at high rates),
 * so no term needs a log-gamma. Above p = 0.5 the draw works with 1 - p and
 * mirrors the count.
 */
#include "dra_error.h"

#include <climits>
#include <cmath>

#include "dra_slots.h"

/* Terms below this are carried as logarithms: their product form would lose
 * precision in the subnormal range or underflow to zero for good. */
static constexpr double DRA_ERROR_TERM_MIN = 1e-290;

int dra_error_count(int n, double p, double u) {
    if (p <= 0.0 || n <= 0) return 0;
    if (p >= 1.0) return n;
    const int mirrored = p > 0.5;
    if (mirrored) p = 1.0 - p;
    const double log_q = log(1.0 - p);
    /* At low error rates the first term alone reaches the draw almost
     * always. */
    double log_term = n * log_q, term = exp(log_term), sum = term;
    int k = 0;
    if (!(sum >= u)) {
        const double ratio = p / (1.0 - p), log_ratio = log(p) - log_q;
        /* Rounding can leave the sum below the draw through k = n; a frame
         * has no more errors than bits, so the count stays within 0 .. n. */
        for (k = 1; k < n; k++) {
            const double step = (double)(n - k + 1) / (double)k;
            if (term < DRA_ERROR_TERM_MIN) {
                log_term += log(step) + log_ratio;
                term = exp(log_term);
            } else {
                term *= step * ratio;
            }
            sum += term;
            if (sum >= u) break;
        }
    }
    return mirrored ? n - k : k;
}

void dra_error(Packet *pk) {
    const double p = prim_td_get_dbl(pk, DraC_Ber);
    /* The bits of the segment, truncated towards zero (and kept within an
     * int: a segment of more bits is not a frame's). */
    const double bits =
        (prim_sim_time() - prim_td_get_dbl(pk, DraC_Snr_Calc_Time)) * prim_td_get_dbl(pk, DraC_Rx_Drate);
    const int n = !(bits > 0.0) ? 0 : bits >= (double)INT_MAX ? INT_MAX : (int)bits;
    /* The uniform draw is taken only where the count depends on it. */
    const bool drawn = !(p <= 0.0 || n == 0 || p >= 1.0);
    const int k = dra_error_count(n, p, drawn ? prim_dist_uniform(1.0) : 0.0);
    prim_td_set_int(pk, DraC_Num_Errs, prim_td_get_int(pk, DraC_Num_Errs) + k);
    prim_td_set_dbl(pk, DraC_Actual_Ber, n != 0 ? (double)k / (double)n : p);
}
