/*
 * ip_stand_in.cpp: the journal of the IP layer's stand-in processes and the
 * invocation of the children that only set themselves up and discard what
 * they are given (see ip_stand_in.h).
 *
 * The journal's records are pooled and freed, with the list, by the
 * library reset before each run.
 */
#include "ip_stand_in.h"

#include <cstdio>

#include "ip_frag_sup.h"
#include "ip_rte_v4.h"
#include "sim_library.h"

namespace {

PrgT_List *ip_stand_in_journal = NULL;

void ip_stand_in_reset(void) {
    if (ip_stand_in_journal == NULL) return;
    prim_prg_list_free(ip_stand_in_journal);
    prim_prg_list_destroy(ip_stand_in_journal);
    ip_stand_in_journal = NULL;
}
SIM_LIBRARY_RESET(ip_stand_in_reset);

}  // namespace

void ip_stand_in_event_write(const char *model, const char *event, int value) {
    if (ip_stand_in_journal == NULL) ip_stand_in_journal = prim_prg_list_create();
    IpT_Stand_In_Event *e = (IpT_Stand_In_Event *)prim_prg_mem_alloc(sizeof(IpT_Stand_In_Event));
    if (e == NULL) prim_sim_end("Error in an IP stand-in process:", "Could not allocate a journal record.", NULL, NULL);
    std::snprintf(e->model, sizeof e->model, "%s", model);
    std::snprintf(e->event, sizeof e->event, "%s", event);
    e->node = prim_topo_parent(prim_id_self());
    e->pro_id = prim_pro_id(prim_pro_self());
    e->time = prim_sim_time();
    e->value = value;
    prim_prg_list_insert(ip_stand_in_journal, e, PRGC_LISTPOS_TAIL);
}

const PrgT_List *ip_stand_in_events(void) { return ip_stand_in_journal; }

void ip_stand_in_dgram_discard(Packet *pk) {
    if (pk == NULL) return;
    ip_frag_sup_frag_ici_destroy(pk);
    prim_pk_destroy(pk);
}

void ip_child_stand_in_invoked(const char *model) {
    IpT_Ptc_Mem *ptc = (IpT_Ptc_Mem *)prim_pro_parmem_access();
    Packet *pk = ptc != NULL ? ptc->child_pkptr : NULL;
    if (pk != NULL) ptc->child_pkptr = NULL;
    ip_stand_in_event_write(model, pk != NULL ? "dgram" : "invoked", ptc != NULL ? ptc->req_code : 0);
    ip_stand_in_dgram_discard(pk);
}
