/*
 * ip_frag_sup.cpp: datagram reassembly (ip_frag_sup_*).
 *
 * A table holds one record per datagram under reassembly. Insertion walks
 * the table from the oldest record, discarding the records it meets that
 * are older than the timeout, up to the first record the fragment belongs
 * to; the walk is the only place where records expire, so a stale record
 * stays until a later fragment's walk reaches it.
 *
 * Per-simulation state: the record pool handle; the library reset restores
 * it.
 */
#include "ip_frag_sup.h"

#include <cstdio>

#include "ip_dgram_sup.h"
#include "sim_library.h"

namespace {

Pmohandle ip_frag_record_pool = NULL;

// Only forgets the handle. The next ip_frag_record_alloc sees NULL and defines the pool again.
void ip_frag_sup_reset(void) { ip_frag_record_pool = NULL; }
SIM_LIBRARY_RESET(ip_frag_sup_reset);

[[noreturn]] void ip_frag_sup_error(const char *text) {
    prim_sim_end("Error in IP fragmentation code (ip_frag_sup):", text, NULL, NULL);
}

void ip_frag_sup_warn(const char *text) { prim_sim_message("Warning from IP fragmentation code (ip_frag_sup):", text); }

int ip_frag_trace_active(void) { return prim_sim_debug() && prim_prg_odb_ltrace_active("ip_frag"); }

// The format must contain exactly one integer conversion, as the packet id is its only argument.
void ip_frag_trace(const char *fmt, int pk_id) {
    if (!ip_frag_trace_active()) return;
    char line[128];
    std::snprintf(line, sizeof line, fmt, pk_id);
    prim_prg_odb_print_major(line, (const char *)NULL);
}

// Defines the pool on first use. The record comes back without its fields set, so the caller has
// to fill them all in.
IpT_Frag_Record *ip_frag_record_alloc(void) {
    if (ip_frag_record_pool == NULL)
        ip_frag_record_pool = prim_prg_pmo_define("ip frag file", sizeof(IpT_Frag_Record), 32);
    auto *rec = (IpT_Frag_Record *)prim_prg_pmo_alloc(ip_frag_record_pool);
    if (rec == NULL) ip_frag_sup_error("Unable to allocate fragment structure.");
    return rec;
}

/* Destroys a held whole datagram together with its ICI. */
void ip_frag_whole_destroy(Packet *whole) {
    if (whole == NULL) return;
    ip_frag_sup_frag_ici_destroy(whole);
    prim_pk_destroy(whole);
}

// Also destroys a whole datagram still held in the record. A caller that wants to keep it must
// take it out and clear the field first.
void ip_frag_record_free(IpT_Frag_Record *rec) {
    ip_frag_whole_destroy(rec->whole_dgram);
    rec->whole_dgram = NULL;
    prim_prg_mem_free(rec);
}

/* Takes the whole datagram out of a final fragment into rec, moving the
 * fragment's ICI to it; other fragments lose their ICI. */
void ip_frag_whole_take(IpT_Frag_Record *rec, Packet *frag, const char *error_text) {
    if (!prim_pk_nfd_is_set(frag, IpC_Dgram_Whole_Field)) {
        ip_frag_sup_frag_ici_destroy(frag);
        return;
    }
    Packet *whole = NULL;
    if (!prim_pk_nfd_get(frag, IpC_Dgram_Whole_Field, &whole) || whole == NULL) ip_frag_sup_error(error_text);
    /* A second final fragment (a duplicate) replaces the first one's copy. */
    ip_frag_whole_destroy(rec->whole_dgram);
    // The ICI is detached from the fragment before it is attached to the whole datagram, so the
    // two never share it and the fragment can be destroyed without touching it.
    Ici *ici = prim_pk_ici_get(frag);
    prim_pk_ici_set(frag, NULL);
    prim_pk_ici_set(whole, ici);
    rec->whole_dgram = whole;
}

}  // namespace

IpT_Frag_Table *ip_frag_sup_setup(void) {
    auto *table = (IpT_Frag_Table *)prim_prg_mem_alloc(sizeof(IpT_Frag_Table));
    if (table == NULL) ip_frag_sup_error("Unable to create datagram list structure.");
    table->frag_list = prim_prg_list_create();
    if (table->frag_list == NULL) ip_frag_sup_error("Unable to create datagram list.");
    return table;
}

// Discards unfinished reassemblies along with any whole datagrams they hold. Accepts a null table.
void ip_frag_sup_table_destroy(IpT_Frag_Table *table) {
    if (table == NULL) return;
    if (table->frag_list != NULL) {
        while (prim_prg_list_size(table->frag_list) > 0) {
            auto *rec = (IpT_Frag_Record *)prim_prg_list_remove(table->frag_list, PRGC_LISTPOS_HEAD);
            if (rec != NULL) ip_frag_record_free(rec);
        }
        prim_prg_list_destroy(table->frag_list);
    }
    prim_prg_mem_free(table);
}

// Takes over the fragment. It returns the same packet if it was not fragmented, NULL while bytes
// are still awaited, and the held whole datagram when the count is complete. Records are matched
// on source address and identifier.
Packet *ip_frag_sup_insert(IpT_Frag_Table *table, Packet *dgram) {
    const int pk_id = prim_pk_id(dgram);
    ip_frag_trace("insert pk (%d) into reassembly table", pk_id);

    IpT_Dgram_Fields *fields = NULL;
    if (!prim_pk_nfd_access(dgram, IpC_Dgram_Fields_Field, &fields) || fields == NULL ||
        fields->frag_len == fields->orig_len) {
        ip_frag_trace("returning unfragmented datagram: pk (%d)", pk_id);
        return dgram;
    }

    const double now = prim_sim_time();
    PrgT_List *list = table->frag_list;
    // The count is fixed before any removal, so each original record is visited once. With 3
    // records and the first one stale, the position stays at 0 after the removal, and the two
    // remaining visits see the former second and third.
    const int present = prim_prg_list_size(list);
    int pos = 0;
    for (int visited = 0; visited < present; visited++) {
        auto *rec = (IpT_Frag_Record *)prim_prg_list_access(list, pos);
        if (rec == NULL) {
            ip_frag_sup_warn("Unable to get fragment from list; ignoring.");
            pos++;
            continue;
        }
        const double age = now - rec->first_arrival;
        // An age equal to the timeout still counts as in time. A matching record that is older
        // falls through to the discard below, and the fragment then goes on to start a new record.
        if (rec->src_addr == fields->src_addr && rec->ident == fields->ident && age <= IpC_Frag_Reassembly_Timeout) {
            ip_frag_trace("fragment pk (%d) adds to previous frags", pk_id);
            rec->bytes_rcvd += fields->frag_len;
            ip_frag_whole_take(rec, dgram, "Unable to get datagram from packet.");
            prim_pk_destroy(dgram);
            // Completion is judged by the sum of bytes, so arrival order does not matter. For 3000
            // bytes expected, fragments of 1480, 1480 and 40 give 1480, 2960 and 3000, and the
            // third one completes it.
            if (rec->bytes_rcvd != rec->bytes_expected) return NULL;
            ip_frag_trace("pk (%d) is completing fragment", pk_id);
            prim_prg_list_remove(list, pos);
            Packet *whole = rec->whole_dgram;
            // Without this the next call would destroy the datagram that is about to be returned.
            rec->whole_dgram = NULL;
            ip_frag_record_free(rec);
            return whole;
        }
        if (age > IpC_Frag_Reassembly_Timeout) {
            if (ip_frag_trace_active()) {
                char line[96];
                std::snprintf(line, sizeof line, "Datagram record (%d) is discarded.\n", rec->ident);
                prim_prg_odb_print_minor(line, "This datagram has not been completed before the timeout expires.",
                                         (const char *)NULL);
            }
            prim_prg_list_remove(list, pos);
            ip_frag_record_free(rec);
            continue; /* the next record took its place */
        }
        pos++;
    }

    ip_frag_trace("fragment pk (%d) is first of several", pk_id);
    IpT_Frag_Record *rec = ip_frag_record_alloc();
    rec->ident = fields->ident;
    rec->src_addr = fields->src_addr;
    rec->bytes_rcvd = fields->frag_len;
    rec->bytes_expected = fields->orig_len;
    // Must be cleared before ip_frag_whole_take, which destroys whatever datagram the field
    // already holds.
    rec->whole_dgram = NULL;
    // Set once and not renewed by later fragments, so the timeout runs from the first arrival.
    rec->first_arrival = now;
    ip_frag_whole_take(rec, dgram, "Unable to get datagram from packet field.");
    // Adding at the tail keeps the list ordered by first arrival, oldest at the head.
    prim_prg_list_insert(list, rec, PRGC_LISTPOS_TAIL);
    // Comes last because the header fields read above belong to this packet.
    prim_pk_destroy(dgram);
    return NULL;
}

// Frees the route record and the ICI but leaves the packet itself alive, now without an ICI. Does
// nothing for a packet that has none.
void ip_frag_sup_frag_ici_destroy(Packet *dgram) {
    Ici *ici = prim_pk_ici_get(dgram);
    if (ici == NULL) return;
    void *rte_info = NULL;
    if (prim_ici_attr_get(ici, IpC_Rte_Ind_Ici_Attr, &rte_info))
        ip_rte_ind_ici_fdstruct_destroy((IpT_Rte_Ind_Ici_Fields *)rte_info);
    prim_pk_ici_set(dgram, NULL);
    prim_ici_destroy(ici);
}

// Changes nothing in the table, so records past the timeout are listed too.
void ip_frag_sup_print(const IpT_Frag_Table *table) {
    if (table == NULL) return;
    prim_prg_odb_print_major("State of Reassembly Table:", (const char *)NULL);
    const double now = prim_sim_time();
    const int n = table->frag_list ? prim_prg_list_size(table->frag_list) : 0;
    for (int i = 0; i < n; i++) {
        auto *rec = (const IpT_Frag_Record *)prim_prg_list_access(table->frag_list, i);
        if (rec == NULL) {
            prim_prg_odb_print_major("(*Error retrieving fragment*)", (const char *)NULL);
            continue;
        }
        char src[IpC_Address_Text_Size];
        ip_address_print(NMU_TEXT_BUF(src), rec->src_addr);
        char l1[96], l2[96], l3[64], l4[96];
        std::snprintf(l1, sizeof l1, "entry %d: src (%s) id (%d)", i, src, rec->ident);
        std::snprintf(l2, sizeof l2, "bytes_rcvd (%d), bytes_expected (%d)", rec->bytes_rcvd, rec->bytes_expected);
        std::snprintf(l3, sizeof l3, "encap packet rcvd: %s", rec->whole_dgram != NULL ? "YES" : "NO");
        // The figure is the time since the first fragment, not the time left: a record begun at
        // 10.0 and printed at 12.5 shows 2.500000.
        std::snprintf(l4, sizeof l4, "Reassembly timeout: %f", now - rec->first_arrival);
        prim_prg_odb_print_major(l1, l2, l3, l4, (const char *)NULL);
    }
}
