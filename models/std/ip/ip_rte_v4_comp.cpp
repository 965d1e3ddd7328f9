/*
 * ip_rte_v4_comp.cpp: stand-in for the compression delays of the IP
 * routing process.
 *
 * The router asks for them only for a datagram or an interface scheme with
 * a compression method other than 0 (the shipped schemes name "None").
 * Until compression is built both end the run with "compression not
 * available", since a zero delay and an unchanged size would give wrong
 * results. The run ends within the caller's step, with the datagram in
 * the caller's hands and in no queue, so the datagram and its route
 * indication are released here first. The issue that builds forwarding and
 * compression replaces this file.
 */
#include "ip_rte_v4_main.h"

void ip_rte_stand_in_dgram_release(Packet *dgram) {
    if (dgram == NULL) return;
    Ici *ici = prim_pk_ici_get(dgram);
    prim_pk_ici_set(dgram, NULL);
    ip_rte_intf_ici_destroy(ici);
    prim_pk_destroy(dgram);
}

double ip_rte_comp_delay_and_size_compute(IpT_Rte_V4_Sv *, Packet *pk, const IpT_Compression_Info *,
                                          IpT_Rte_Ind_Ici_Fields *) {
    ip_rte_stand_in_dgram_release(pk);
    ip_rte_error("compression not available");
}

double ip_rte_decomp_delay_compute(IpT_Rte_V4_Sv *, Packet *pk, IpT_Dgram_Fields *) {
    ip_rte_stand_in_dgram_release(pk);
    ip_rte_error("compression not available");
}
