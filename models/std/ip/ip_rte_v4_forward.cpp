/*
 * ip_rte_v4_forward.cpp: stand-in for the interface forwarding and the
 * broadcast of the IP routing process.
 *
 * Until they are built, both entry points record what they were given
 * (destination, next hop, list position, the header and the route
 * indication) in a list of the simulation and then release the datagram,
 * its route-indication ICI and its record once, as the real functions do
 * when they send it down. The issue that builds forwarding replaces this
 * file.
 */
#include "ip_rte_v4_main.h"
#include "sim_library.h"

namespace {

PrgT_List *ip_rte_fwd_list = NULL;

void ip_rte_fwd_reset(void) {
    if (ip_rte_fwd_list == NULL) return;
    prim_prg_list_free(ip_rte_fwd_list);
    prim_prg_list_destroy(ip_rte_fwd_list);
    ip_rte_fwd_list = NULL;
}
SIM_LIBRARY_RESET(ip_rte_fwd_reset);

/* Consumes dgram with its route indication. */
void ip_rte_fwd_record(int broadcast, IpT_Address dest, IpT_Address next_hop, Packet *dgram, int pos,
                       const IpT_Rte_Ind_Ici_Fields *rte_ind) {
    if (ip_rte_fwd_list == NULL) ip_rte_fwd_list = prim_prg_list_create();
    auto *r = (IpT_Rte_Fwd_Record *)prim_prg_mem_alloc(sizeof(IpT_Rte_Fwd_Record));
    if (r == NULL) ip_rte_error("Could not allocate a forwarding record.");
    r->broadcast = broadcast;
    r->node = prim_topo_parent(prim_id_self());
    r->time = prim_sim_time();
    r->dest = dest;
    r->next_hop = next_hop;
    r->pos = pos;
    r->rr_length = -1;
    IpT_Dgram_Fields *fields = NULL;
    if (prim_pk_nfd_access(dgram, IpC_Dgram_Fields_Field, &fields) && fields != NULL) {
        r->fields = *fields;
        IpT_Dgram_Options *options = NULL;
        if (fields->options_present == 1 && prim_pk_nfd_access(dgram, IpC_Dgram_Options_Field, &options) &&
            options != NULL)
            r->rr_length = options->length;
    }
    if (rte_ind != NULL) r->rte_ind = *rte_ind;
    prim_prg_list_insert(ip_rte_fwd_list, r, PRGC_LISTPOS_TAIL);
    Ici *ici = prim_pk_ici_get(dgram);
    prim_pk_ici_set(dgram, NULL);
    ip_rte_intf_ici_destroy(ici);
    prim_pk_destroy(dgram);
}

}  // namespace

const PrgT_List *ip_rte_fwd_records(void) { return ip_rte_fwd_list; }

void ip_rte_datagram_interface_forward(IpT_Rte_V4_Sv *, IpT_Address dest, IpT_Address next_hop, Packet *dgram,
                                       int out_pos, IpT_Rte_Ind_Ici_Fields *rte_ind) {
    ip_rte_fwd_record(0, dest, next_hop, dgram, out_pos, rte_ind);
}

void ip_rte_datagram_broadcast(IpT_Rte_V4_Sv *, IpT_Address dest, Packet *dgram, int bcast_pos,
                               IpT_Rte_Ind_Ici_Fields *rte_ind) {
    ip_rte_fwd_record(1, dest, IpC_Address_Invalid, dgram, bcast_pos, rte_ind);
}
