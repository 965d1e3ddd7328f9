/*
 * dra_tagain.cpp: the radio transmitter antenna gain stage (dra_tagain),
 * and the antenna geometry both gain stages share.
 *
 * The vector to the other end is turned into the antenna's frame by the
 * four pointing angles; its elevation and azimuth there give the pattern's
 * angle from the axis (90 - elevation) and azimuth.
 */
#include "dra_tagain.h"

#include <cmath>

#include "dra_slots.h"

double dra_antenna_gain(Packet *pk, const void *pattern, const double d[3], int angle_slot, double to_rad,
                        double to_deg) {
    if (pattern == NULL) return 0.0;
    const double alpha = prim_td_get_dbl(pk, angle_slot), beta_deg = prim_td_get_dbl(pk, angle_slot + 1);
    const double gamma = prim_td_get_dbl(pk, angle_slot + 2), delta = prim_td_get_dbl(pk, angle_slot + 3);
    const double beta = beta_deg * to_rad;

    const double x1 = d[0] * cos(beta) - d[1] * sin(beta);
    const double y1 = d[0] * sin(beta) + d[1] * cos(beta);
    const double z1 = d[2];
    const double tau = ((90.0 - gamma) - alpha) * to_rad;
    const double u = x1 * cos(tau) - z1 * sin(tau);
    const double z2 = x1 * sin(tau) + z1 * cos(tau);
    const double eps = (delta - beta_deg) * to_rad;
    const double x2 = u * cos(eps) + y1 * sin(eps);
    const double y2 = y1 * cos(eps) - u * sin(eps);
    const double x3 = x2 * cos(beta) + y2 * sin(beta);
    const double y3 = y2 * cos(beta) - x2 * sin(beta);
    const double z3 = z2;

    const double r = sqrt(x3 * x3 + y3 * y3);
    double elevation, azimuth;
    if (r != 0.0) {
        elevation = atan(z3 / r) * to_deg;
        azimuth = acos(x3 / r) * to_deg;
        if (y3 > 0.0) azimuth = -azimuth;
    } else {
        /* Straight above or below: no azimuth. */
        elevation = z3 < 0.0 ? -90.0 : 90.0;
        azimuth = 0.0;
    }
    return prim_tbl_pat_gain(pattern, 90.0 - elevation, azimuth);
}

void dra_tagain(Packet *pk) {
    double d[3];
    for (int i = 0; i < 3; i++) d[i] = prim_td_get_dbl(pk, DraC_Rx_X + i) - prim_td_get_dbl(pk, DraC_Tx_X + i);
    prim_td_set_dbl(pk, DraC_Tx_Gain,
                    dra_antenna_gain(pk, prim_td_get_ptr(pk, DraC_Tx_Pattern), d, DraC_Tx_Point_Angles,
                                     1.0 / (180.0 / 3.1415927), 180.0 / 3.1415927));
}
