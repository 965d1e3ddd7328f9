/*
 * dra_tagain.h: the radio transmitter antenna gain stage (dra_tagain).
 */
#ifndef DRA_TAGAIN_H
#define DRA_TAGAIN_H

#include <sim_kernel.h>

extern "C" {

/* Slot 58: the transmitter antenna's gain towards the receiver (dB), 0 without
 * a pattern (slot 57). */
PRIM_EXPORT void dra_tagain(Packet *pk);

/* The gain (dB) of the pattern towards the other end, which lies at d (the
 * other end's position minus this end's, metres), for the four pointing
 * angles in slots angle_slot .. angle_slot + 3 (degrees); to_rad and to_deg
 * turn degrees into radians and back. 0 when pattern is NULL. */
double dra_antenna_gain(Packet *pk, const void *pattern, const double d[3], int angle_slot, double to_rad,
                        double to_deg);
}

#endif /* DRA_TAGAIN_H */
