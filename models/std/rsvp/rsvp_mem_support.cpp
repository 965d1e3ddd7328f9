/*
 * rsvp_mem_support.cpp: allocators, copies and releases of the RSVP
 * records (rsvp_mem_support.h).
 *
 * One table lists every pooled kind: its pool name, record size, records
 * per block and the second line of its exhausted-memory end. A kind's
 * pool is defined at its first allocation in a run; the reset clears the
 * handles and gives back every pool that holds no record, so a new run
 * defines them afresh and the end-of-run counters see what a run left.
 *
 * Per-simulation state: the pool handles and the test limit on
 * allocations, both cleared by the reset.
 */
#include "rsvp_mem_support.h"

#include "sim_library.h"
#include "tpal_intf_rsvp.h"

namespace {

// The values index both rsvp_mem_pool_defs and rsvp_mem_pools, so a new kind goes before
// RsvpC_Mem_Kinds, which is the count, and needs a table row at the same position.
enum RsvpT_Mem_Kind {
    RsvpC_Mem_Session,
    RsvpC_Mem_Sender,
    RsvpC_Mem_Error,
    RsvpC_Mem_Tspec,
    RsvpC_Mem_Sender_Descr,
    RsvpC_Mem_Route_Info,
    RsvpC_Mem_Tc_Request,
    RsvpC_Mem_Header,
    RsvpC_Mem_Kinds
};

// Rows are matched to RsvpT_Mem_Kind by position alone. A row out of order would give a kind the
// wrong record size, and its allocator would then write past the record or waste space.
const RsvpT_Mem_Pool_Def rsvp_mem_pool_defs[RsvpC_Mem_Kinds] = {
    {"RSVP Session", sizeof(RsvpT_Session), 96, "Unable to allocate memory for RSVP Session."},
    {"RSVP Sender", sizeof(RsvpT_Sender), 96, "Unable to allocate memory for RSVP Sender."},
    {"RSVP Error", sizeof(RsvpT_Error_Spec), 16, "Unable to allocate memory for RSVP Error data structure."},
    {"RSVP Traffic Specs", sizeof(RsvpT_Tspec), 96, "Unable to allocate memory for RSVP Tspecs."},
    {"RSVP Sender Descriptor Structure", sizeof(RsvpT_Sender_Descr), 32,
     "Unable to allocate memory for Sender Descriptor"},
    {"RSVP Routing ICI Fields", sizeof(RsvpT_Route_Info), 64,
     "Unable to allocate memory for Fields of ICI CArrying Routing Information."},
    {"RSVP Traffic Control ICI Fields", sizeof(RsvpT_Tc_Request), 32,
     "Unable to allocate memory for Fields of ICI Carrying Traffic Control Request."},
    {"RSVP Header", sizeof(RsvpT_Msg_Header), 64, "Unable to allocate memory packet header."},
};

// NULL means the pool is not defined yet in this run; rsvp_mem_pool_record_alloc fills the entry
// at the first allocation of the kind.
Pmohandle rsvp_mem_pools[RsvpC_Mem_Kinds] = {};

/* Allocations left before memory counts as exhausted; negative: no limit. */
int rsvp_mem_allocs_left = -1;

// Dropping the limit here keeps a limit set in one run from ending the next one.
void rsvp_mem_reset(void) {
    rsvp_mem_pools_release(rsvp_mem_pools, RsvpC_Mem_Kinds);
    rsvp_mem_allocs_left = -1;
}
SIM_LIBRARY_RESET(rsvp_mem_reset);

/* False once the test limit is used up. */
bool rsvp_mem_alloc_allowed(void) {
    if (rsvp_mem_allocs_left < 0) return true;
    if (rsvp_mem_allocs_left == 0) return false;
    // With a limit of 2, two allocations pass and the third is refused; the count then stays at 0,
    // so later ones are refused as well. A sender descriptor uses up two, one for itself and one
    // for its Tspec.
    rsvp_mem_allocs_left--;
    return true;
}

// Ends the simulation and does not return, which is why the allocators use their pointer after the
// NULL test without another check.
PRIM_NORETURN void rsvp_mem_failure(const char *line) { rsvp_error("Memory allocation failure.", line, NULL); }

/* Returns a new zero-filled record of the kind, from its pool. */
void *rsvp_mem_pool_alloc(RsvpT_Mem_Kind kind) {
    return rsvp_mem_pool_record_alloc(&rsvp_mem_pool_defs[kind], &rsvp_mem_pools[kind]);
}

// The assignment overwrites the unset marks of the fresh record. The copy belongs to the caller,
// usually by way of the list it is inserted into.
RsvpT_Sender *rsvp_mem_sender_copy(const RsvpT_Sender *sender) {
    RsvpT_Sender *copy = rsvp_mem_sender_alloc();
    *copy = *sender;
    return copy;
}

}  // namespace

PRIM_NORETURN void rsvp_error(const char *line1, const char *line2, const char *line3) {
    prim_sim_end("Error in RSVP process", line1, line2, line3);
}

// The limit covers pooled records and addresses together. 0 makes the next allocation fail, and a
// negative value removes the limit.
void rsvp_mem_alloc_limit_set(int remaining) { rsvp_mem_allocs_left = remaining; }

// Also serves the message bodies, which pass their own table and handles. The result is not NULL:
// a refused or failed allocation ends the simulation with the kind's own line.
void *rsvp_mem_pool_record_alloc(const RsvpT_Mem_Pool_Def *def, Pmohandle *pool) {
    if (*pool == NULL) *pool = prim_prg_pmo_define(def->name, def->size, def->per_block);
    void *record = rsvp_mem_alloc_allowed() ? prim_prg_pmo_alloc(*pool) : NULL;
    if (record == NULL) rsvp_mem_failure(def->failure_line);
    return record;
}

void rsvp_mem_pools_release(Pmohandle *pools, int n_pools) {
    for (int i = 0; i < n_pools; i++) {
        if (pools[i] != NULL) prim_prg_pmo_release(pools[i]);
        // Without this the next run would allocate from a handle that has been released, as a pool
        // is defined only when its handle is NULL.
        pools[i] = NULL;
    }
}

// Address, port and protocol get explicit unset marks, so that a session not yet filled in can be
// told from one that holds values.
RsvpT_Session *rsvp_mem_session_alloc(void) {
    auto *session = (RsvpT_Session *)rsvp_mem_pool_alloc(RsvpC_Mem_Session);
    session->dest_addr = RsvpC_No_Address;
    session->dest_port = RsvpC_Unset;
    session->protocol_id = RsvpC_Unset;
    return session;
}

RsvpT_Sender *rsvp_mem_sender_alloc(void) {
    auto *sender = (RsvpT_Sender *)rsvp_mem_pool_alloc(RsvpC_Mem_Sender);
    sender->src_addr = RsvpC_No_Address;
    sender->src_port = RsvpC_Unset;
    return sender;
}

// Addresses come from general memory and not from a pool, yet they count against the same limit.
// Callers store the address right after the call.
IpT_Address *rsvp_mem_address_alloc(void) {
    void *address = rsvp_mem_alloc_allowed() ? prim_prg_mem_alloc(sizeof(IpT_Address)) : NULL;
    if (address == NULL) rsvp_mem_failure("Unable to allocate memory for IP Address.");
    return (IpT_Address *)address;
}

RsvpT_Error_Spec *rsvp_mem_error_alloc(void) {
    auto *error_spec = (RsvpT_Error_Spec *)rsvp_mem_pool_alloc(RsvpC_Mem_Error);
    error_spec->error_node = RsvpC_No_Address;
    error_spec->error_code = RsvpC_Unset;
    error_spec->in_place = 0;
    return error_spec;
}

RsvpT_Tspec *rsvp_mem_tspec_alloc(void) {
    auto *tspec = (RsvpT_Tspec *)rsvp_mem_pool_alloc(RsvpC_Mem_Tspec);
    tspec->bucket_rate = 0.0;
    tspec->bucket_size = 0.0;
    return tspec;
}

// The descriptor owns its Tspec and its sender list, and rsvp_mem_sender_descr_dealloc gives back
// both. A caller that wants no Tspec must free this one, as rsvp_sender_descr_create does.
RsvpT_Sender_Descr *rsvp_mem_sender_descr_alloc(void) {
    auto *descr = (RsvpT_Sender_Descr *)rsvp_mem_pool_alloc(RsvpC_Mem_Sender_Descr);
    descr->tspec = rsvp_mem_tspec_alloc();
    descr->sender_list = prim_prg_list_create();
    return descr;
}

RsvpT_Route_Info *rsvp_mem_rte_ici_alloc(void) { return (RsvpT_Route_Info *)rsvp_mem_pool_alloc(RsvpC_Mem_Route_Info); }

RsvpT_Tc_Request *rsvp_mem_tc_ici_alloc(void) { return (RsvpT_Tc_Request *)rsvp_mem_pool_alloc(RsvpC_Mem_Tc_Request); }

RsvpT_Msg_Header *rsvp_mem_header_alloc(void) { return (RsvpT_Msg_Header *)rsvp_mem_pool_alloc(RsvpC_Mem_Header); }

// Pooled records go back through the general free call, so a release needs neither the kind nor
// the pool handle.
void rsvp_mem_session_dealloc(RsvpT_Session *session) { prim_prg_mem_free(session); }
void rsvp_mem_sender_dealloc(RsvpT_Sender *sender) { prim_prg_mem_free(sender); }
void rsvp_mem_error_dealloc(RsvpT_Error_Spec *error_spec) { prim_prg_mem_free(error_spec); }
void rsvp_mem_tspec_dealloc(RsvpT_Tspec *tspec) { prim_prg_mem_free(tspec); }
void rsvp_mem_tc_ici_dealloc(RsvpT_Tc_Request *request) { prim_prg_mem_free(request); }

// Accepts NULL, and a descriptor without a list or without a Tspec. The parts go first because
// their pointers are in the descriptor.
void rsvp_mem_sender_descr_dealloc(RsvpT_Sender_Descr *descr) {
    if (descr == NULL) return;
    if (descr->sender_list != NULL) {
        // This call frees the senders, the next one the list itself. A list that only borrows its
        // elements must be destroyed without this step.
        prim_prg_list_free(descr->sender_list);
        prim_prg_list_destroy(descr->sender_list);
    }
    if (descr->tspec != NULL) rsvp_mem_tspec_dealloc(descr->tspec);
    prim_prg_mem_free(descr);
}

// Both inputs are copied and stay with the caller. A NULL sender gives an empty sender list, and a
// NULL tspec a descriptor whose tspec is NULL.
RsvpT_Sender_Descr *rsvp_sender_descr_create(const RsvpT_Sender *sender, const RsvpT_Tspec *tspec) {
    RsvpT_Sender_Descr *descr = rsvp_mem_sender_descr_alloc();
    if (sender != NULL) prim_prg_list_insert(descr->sender_list, rsvp_mem_sender_copy(sender), PRGC_LISTPOS_TAIL);
    if (tspec != NULL) {
        *descr->tspec = *tspec;
    } else {
        // The allocator attaches a zero Tspec. It has to go here, because the message code takes a
        // NULL pointer, and not zero rates, to mean that there is no Tspec.
        rsvp_mem_tspec_dealloc(descr->tspec);
        descr->tspec = NULL;
    }
    return descr;
}

void rsvp_sender_descr_list_dealloc(PrgT_List *descr_list) {
    if (descr_list == NULL) return;
    // Descriptors are released one at a time because each owns a Tspec and a sender list; freeing
    // just the list's elements would leak both.
    while (prim_prg_list_size(descr_list) > 0)
        rsvp_mem_sender_descr_dealloc((RsvpT_Sender_Descr *)prim_prg_list_remove(descr_list, PRGC_LISTPOS_HEAD));
    prim_prg_list_destroy(descr_list);
}

// Appends copies in source order and keeps what dest already holds, so the two lists can be freed
// independently.
void rsvp_mem_sender_list_copy(const PrgT_List *source, PrgT_List *dest) {
    for (int i = 0; i < prim_prg_list_size(source); i++)
        prim_prg_list_insert(dest, rsvp_mem_sender_copy((const RsvpT_Sender *)prim_prg_list_access(source, i)),
                             PRGC_LISTPOS_TAIL);
}

void rsvp_mem_scope_list_copy(const PrgT_List *source, PrgT_List *dest) {
    for (int i = 0; i < prim_prg_list_size(source); i++) {
        IpT_Address *copy = rsvp_mem_address_alloc();
        *copy = *(const IpT_Address *)prim_prg_list_access(source, i);
        prim_prg_list_insert(dest, copy, PRGC_LISTPOS_TAIL);
    }
}

void rsvp_path_upcall_ici_dispose(Ici *ind) {
    // Preset to NULL so that an attribute that yields nothing is skipped below.
    void *session = NULL, *flow = NULL, *traffic = NULL, *senders = NULL;
    prim_ici_attr_get(ind, TpalC_Rsvp_Ind_Session, &session);
    prim_ici_attr_get(ind, TpalC_Rsvp_Ind_Flow, &flow);
    prim_ici_attr_get(ind, TpalC_Rsvp_Ind_Outgoing_Traffic, &traffic);
    prim_ici_attr_get(ind, TpalC_Rsvp_Ind_Sender_List, &senders);
    if (session != NULL) rsvp_mem_session_dealloc(static_cast<RsvpT_Session *>(session));
    if (flow != NULL) rsvp_mem_tspec_dealloc(static_cast<RsvpT_Tspec *>(flow));
    if (traffic != NULL) rsvp_mem_tspec_dealloc(static_cast<RsvpT_Tspec *>(traffic));
    if (senders != NULL) {
        prim_prg_list_free(static_cast<PrgT_List *>(senders));
        prim_prg_list_destroy(static_cast<PrgT_List *>(senders));
    }
    // The ICI goes last, after the records its attributes point to have been fetched and released.
    prim_ici_destroy(ind);
}
