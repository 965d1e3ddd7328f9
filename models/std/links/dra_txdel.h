/*
 * dra_txdel.h: the radio transmission delay stage (dra_txdel).
 */
#ifndef DRA_TXDEL_H
#define DRA_TXDEL_H

#include <sim_kernel.h>

extern "C" {

/* Slot 4: the packet's size in bits over the transmitter's data rate (slot 21). */
PRIM_EXPORT void dra_txdel(Packet *pk);
}

#endif /* DRA_TXDEL_H */
