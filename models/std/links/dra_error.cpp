/*
 * dra_error.cpp: the radio bit error stage (dra_error).
 *
 * The errors of a segment of n bits at bit error rate p are one binomial
 * draw by inversion: the cumulative probabilities are summed term by term
 * until they reach a uniform draw. Each term comes from the one before,
 * term(k) = term(k-1) x (n-k+1)/k x p/q from term(0) = q^n, so no term needs
 * a log-gamma. While the terms are too small for a double (long frames at
 * high rates: q^n can be 1e-2000) they and their sum are carried scaled by a
 * power of two, so the same products run without a logarithm or an
 * exponential per term. Above p = 0.5 the draw works with 1 - p and mirrors
 * the count.
 */
#include "dra_error.h"

#include <climits>
#include <cmath>

#include "dra_slots.h"

/* Terms below this are carried scaled: their plain form would lose
 * precision in the subnormal range or underflow to zero for good. */
static constexpr double DRA_ERROR_TERM_MIN = 1e-290;

/* A scaled term is brought down by 2^DRA_ERROR_SCALE_BITS when it reaches
 * that much. */
static constexpr int DRA_ERROR_SCALE_BITS = 512;
static constexpr double DRA_ERROR_SCALE = 0x1p512;

/* x x 2^e, infinite where that is beyond a double (e can be as large as n). */
static double dra_error_scaled(double x, long e) { return e > 4096 ? HUGE_VAL : ldexp(x, (int)e); }

int dra_error_count(int n, double p, double u) {
    if (p <= 0.0 || n <= 0) return 0;
    if (p >= 1.0) return n;
    const int mirrored = p > 0.5;
    if (mirrored) p = 1.0 - p;
    const double log_q = log(1.0 - p);
    /* At low error rates the first term alone reaches the draw almost
     * always. */
    const double log_term = n * log_q;
    double term = exp(log_term), sum = term;
    int k = 0;
    if (!(sum >= u)) {
        const double ratio = p / (1.0 - p);
        k = 1;
        if (term < DRA_ERROR_TERM_MIN) {
            /* term(k) is m x 2^-e and the sum so far msum x 2^-e; the draw
             * and the smallest plain term are compared at the same scale
             * (both infinite while 2^e is beyond a double). The terms grow
             * up to the mode, which no tiny term reaches, so m stays above 1/2
             * (it starts in (1/2, 1]). */
            long e = (long)floor(-log_term / M_LN2);
            double m = exp(log_term + (double)e * M_LN2), msum = m;
            double u_scaled = dra_error_scaled(u, e), min_scaled = dra_error_scaled(DRA_ERROR_TERM_MIN, e);
            for (; k < n; k++) {
                m *= (double)(n - k + 1) / (double)k * ratio;
                msum += m;
                if (msum >= u_scaled) return mirrored ? n - k : k;
                if (m >= min_scaled) break;
                if (m >= DRA_ERROR_SCALE) {
                    m *= 1.0 / DRA_ERROR_SCALE, msum *= 1.0 / DRA_ERROR_SCALE, e -= DRA_ERROR_SCALE_BITS;
                    u_scaled = dra_error_scaled(u, e), min_scaled = dra_error_scaled(DRA_ERROR_TERM_MIN, e);
                }
            }
            if (k >= n) return mirrored ? 0 : n;
            term = ldexp(m, (int)-e), sum = ldexp(msum, (int)-e);
            k++;
        }
        /* Rounding can leave the sum below the draw through k = n; a frame
         * has no more errors than bits, so the count stays within 0 .. n. */
        for (; k < n; k++) {
            term *= (double)(n - k + 1) / (double)k * ratio;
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
