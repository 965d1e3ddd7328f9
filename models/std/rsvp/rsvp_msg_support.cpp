/*
 * rsvp_msg_support.cpp: RSVP message bodies, the "rsvp" packet format,
 * message sizes, and building and sending every message
 * (rsvp_msg_support.h).
 *
 * Each message goes to IP's encapsulation on output stream 0 with a new
 * "ip_encap_req_v4" ICI carrying the source, the destination and a new
 * route record; the encapsulation destroys the ICI and IP frees the route
 * record, so RSVP keeps neither.
 *
 * Per-simulation state: the two body pools, cleared by the reset.
 */
#include "rsvp_msg_support.h"

#include "ip_addr_v4.h"
#include "rsvp_log_support.h"
#include "rsvp_state_support.h"
#include "sim_library.h"

namespace {

// Both kinds use the same RsvpT_Msg_Fields structure but have separate pools. The values index the
// two tables below, and the last one is their size.
enum RsvpT_Msg_Kind { RsvpC_Msg_Kind_Path, RsvpC_Msg_Kind_Resv, RsvpC_Msg_Kinds };

const RsvpT_Mem_Pool_Def rsvp_msg_pool_defs[RsvpC_Msg_Kinds] = {
    {"RSVP Path Message Fields Structure", sizeof(RsvpT_Msg_Fields), 32, "Unable to allocate memory for Path Message"},
    {"RSVP Resv Message Fields Structure", sizeof(RsvpT_Msg_Fields), 32, "Unable to allocate memory for Resv Message"},
};

// Filled by rsvp_mem_pool_record_alloc at the first body of each kind, and set back to NULL by the
// reset.
Pmohandle rsvp_msg_pools[RsvpC_Msg_Kinds] = {};

void rsvp_msg_reset(void) { rsvp_mem_pools_release(rsvp_msg_pools, RsvpC_Msg_Kinds); }
SIM_LIBRARY_RESET(rsvp_msg_reset);

// The header has a fixed size of 64 bits. The body is declared with 0 because its size depends on
// the message, and rsvp_msg_packet_create sets it for each packet.
void rsvp_msg_format_register(void) {
    static const PrimT_Pk_Field_Def fields[] = {{RsvpC_Msg_Header_Field, PRIMC_FD_TYPE_STRUCT, 64},
                                                {RsvpC_Msg_Fields_Field, PRIMC_FD_TYPE_STRUCT, 0}};
    prim_pk_format_define(RsvpC_Msg_Format, 0, fields, 2);
}
SIM_LIBRARY_REGISTRATION(rsvp_msg_format_register);

/* Bytes the "fields" structure declares to the kernel. */
const size_t RsvpC_Msg_Fields_Declared_Bytes = 48;

// The cast is unchecked, so T must be the type the list really holds. The element stays in the
// list and is not copied.
template <class T>
T *rsvp_msg_at(const PrgT_List *list, int i) {
    return static_cast<T *>(prim_prg_list_access(const_cast<PrgT_List *>(list), i));
}

// A NULL list counts as empty. Path bodies have no scope list, so loops and size sums can run over
// either kind of body without a test.
int rsvp_msg_list_size(const PrgT_List *list) {
    return list != NULL ? prim_prg_list_size(const_cast<PrgT_List *>(list)) : 0;
}

RsvpT_Tspec *rsvp_msg_tspec_copy(const RsvpT_Tspec *tspec) {
    if (tspec == NULL) return NULL;
    RsvpT_Tspec *copy = rsvp_mem_tspec_alloc();
    *copy = *tspec;
    return copy;
}

/* A new descriptor with the Tspec values (or none) and copies of senders. */
RsvpT_Sender_Descr *rsvp_msg_descr_new(const RsvpT_Tspec *tspec, const PrgT_List *senders) {
    // The sender is passed as NULL so that the list starts empty and the copies below are its
    // whole content.
    RsvpT_Sender_Descr *descr = rsvp_sender_descr_create(NULL, tspec);
    if (senders != NULL) rsvp_mem_sender_list_copy(senders, descr->sender_list);
    return descr;
}

// Appends a descriptor of its own for the sender; a NULL sender gives one with an empty sender
// list, as the wildcard style needs.
void rsvp_msg_descr_append(RsvpT_Msg_Fields *fields, const RsvpT_Sender *sender, const RsvpT_Tspec *tspec) {
    prim_prg_list_insert(fields->descr_list, rsvp_sender_descr_create(sender, tspec), PRGC_LISTPOS_TAIL);
}

int rsvp_msg_is_multicast(IpT_Address addr) {
    const unsigned first = (unsigned)addr >> 24;
    return first >= 224 && first <= 239;
}

}  // namespace

/* ---- bodies, headers, packets and ICIs ---- */

RsvpT_Msg_Fields *rsvp_msg_path_fields_mem_alloc(void) {
    auto *fields = (RsvpT_Msg_Fields *)rsvp_mem_pool_record_alloc(&rsvp_msg_pool_defs[RsvpC_Msg_Kind_Path],
                                                                  &rsvp_msg_pools[RsvpC_Msg_Kind_Path]);
    fields->session = rsvp_mem_session_alloc();
    fields->hop = RsvpC_No_Address;
    // A negative time marks a message without a refresh period. rsvp_msg_path_send replaces it for
    // a Path, while a Path Tear keeps it.
    fields->time_value = -1.0;
    fields->error_spec = NULL;
    fields->scope_list = NULL;
    // The style doubles as the mark of a Path body: rsvp_msg_fields_copy_create reads it to pick
    // the allocator, so it must not be changed on such a body.
    fields->style = RsvpC_Style_Path_Kind;
    fields->conf_addr = RsvpC_No_Address;
    fields->descr_list = prim_prg_list_create();
    fields->incoming_tspec = NULL;
    fields->sender_objid = (int)RsvpC_No_Object;
    return fields;
}

// Unlike a Path body, the result already holds an empty scope list. Code that brings its own list
// must destroy this one first, as rsvp_msg_resv_error_send does.
RsvpT_Msg_Fields *rsvp_msg_resv_fields_mem_alloc(void) {
    auto *fields = (RsvpT_Msg_Fields *)rsvp_mem_pool_record_alloc(&rsvp_msg_pool_defs[RsvpC_Msg_Kind_Resv],
                                                                  &rsvp_msg_pools[RsvpC_Msg_Kind_Resv]);
    fields->session = rsvp_mem_session_alloc();
    rsvp_msg_resv_fields_init(fields);
    return fields;
}

// Sets everything except the session. Pointers are overwritten and not released, so the body must
// not hold lists, an error record or a Tspec when this is called.
void rsvp_msg_resv_fields_init(RsvpT_Msg_Fields *fields) {
    fields->hop = RsvpC_No_Address;
    fields->time_value = -1.0;
    fields->error_spec = NULL;
    fields->scope_list = prim_prg_list_create();
    fields->style = RsvpC_Unset;
    fields->conf_addr = RsvpC_No_Address;
    fields->descr_list = prim_prg_list_create();
    fields->incoming_tspec = NULL;
    fields->sender_objid = (int)RsvpC_No_Object;
}

// Copy procedure of the packet's "fields" structure. Nothing is shared with the source, so each
// packet can release its own body. The size argument is not needed, as the structure is copied
// member by member.
void *rsvp_msg_fields_copy_create(const void *source, size_t) {
    const auto *src = static_cast<const RsvpT_Msg_Fields *>(source);
    RsvpT_Msg_Fields *copy =
        src->style == RsvpC_Style_Path_Kind ? rsvp_msg_path_fields_mem_alloc() : rsvp_msg_resv_fields_mem_alloc();
    *copy->session = *src->session;
    copy->hop = src->hop;
    if (src->error_spec != NULL) {
        copy->error_spec = rsvp_mem_error_alloc();
        *copy->error_spec = *src->error_spec;
    }
    if (src->scope_list != NULL) {
        // The Resv allocator has already made a list and the Path one has not, so a list is
        // created just where it is missing.
        if (copy->scope_list == NULL) copy->scope_list = prim_prg_list_create();
        rsvp_mem_scope_list_copy(src->scope_list, copy->scope_list);
    }
    copy->style = src->style;
    copy->conf_addr = src->conf_addr;
    rsvp_msg_sender_descr_list_copy(src->descr_list, copy->descr_list);
    copy->incoming_tspec = rsvp_msg_tspec_copy(src->incoming_tspec);
    copy->time_value = src->time_value;
    copy->sender_objid = src->sender_objid;
    return copy;
}

// Release procedure of the packet's "fields" structure, and the counterpart of both allocators.
// Optional parts are tested for NULL, and the body goes last because it holds the pointers to the
// rest.
void rsvp_msg_fields_mem_dealloc(void *body) {
    auto *fields = static_cast<RsvpT_Msg_Fields *>(body);
    if (fields == NULL) return;
    rsvp_mem_session_dealloc(fields->session);
    if (fields->error_spec != NULL) rsvp_mem_error_dealloc(fields->error_spec);
    if (fields->scope_list != NULL) {
        prim_prg_list_free(fields->scope_list);
        prim_prg_list_destroy(fields->scope_list);
    }
    rsvp_sender_descr_list_dealloc(fields->descr_list);
    if (fields->incoming_tspec != NULL) rsvp_mem_tspec_dealloc(fields->incoming_tspec);
    prim_prg_mem_free(fields);
}

// Gives a body with one descriptor that holds copies of the state's sender and Tspec. The hop and
// the time value stay unset, because they depend on the interface and message type that
// rsvp_msg_path_send handles.
RsvpT_Msg_Fields *rsvp_msg_path_fields_create(const RsvpT_Path_State *state) {
    RsvpT_Msg_Fields *fields = rsvp_msg_path_fields_mem_alloc();
    *fields->session = *state->session;
    rsvp_msg_descr_append(fields, state->sender, state->tspec);
    /* A copy: the state may be freed while the message is in flight. */
    fields->incoming_tspec = rsvp_msg_tspec_copy(state->incoming_tspec);
    fields->sender_objid = state->sender_objid;
    return fields;
}

// The result has no descriptors, error record or confirmation address; the callers add what their
// message type needs before sending.
RsvpT_Msg_Fields *rsvp_msg_resv_fields_create(const RsvpT_Session *session, IpT_Address hop, int style) {
    RsvpT_Msg_Fields *fields = rsvp_msg_resv_fields_mem_alloc();
    *fields->session = *session;
    fields->hop = hop;
    fields->style = style;
    return fields;
}

// Appends to dest and keeps what is there. Tspecs and senders are copied too, so dest may outlive
// the source; a NULL source adds nothing.
void rsvp_msg_sender_descr_list_copy(const PrgT_List *source, PrgT_List *dest) {
    for (int i = 0; i < rsvp_msg_list_size(source); i++) {
        const auto *d = rsvp_msg_at<RsvpT_Sender_Descr>(source, i);
        prim_prg_list_insert(dest, rsvp_msg_descr_new(d->tspec, d->sender_list), PRGC_LISTPOS_TAIL);
    }
}

// The size is in bytes and must be the one passed to rsvp_msg_packet_create, so that the header
// agrees with the packet.
RsvpT_Msg_Header *rsvp_msg_header_create(int msg_type, int msg_size) {
    RsvpT_Msg_Header *header = rsvp_mem_header_alloc();
    header->msg_type = msg_type;
    header->msg_size = msg_size;
    return header;
}

// The packet takes over header and body through the release procedures given here, so the caller
// must not free either of them afterwards.
Packet *rsvp_msg_packet_create(RsvpT_Msg_Header *header, RsvpT_Msg_Fields *fields, int msg_size) {
    Packet *pk = prim_pk_create_fmt(RsvpC_Msg_Format);
    // The header accounts for 8 of the message's bytes and the body for the rest. A Path of 84
    // bytes gives a body of 76 * 8 = 608 bits, which with the header's 64 makes the total of 672
    // set below.
    prim_pk_fd_set(pk, RsvpC_Msg_Fields_Index, PRIMC_FD_TYPE_STRUCT, fields, rsvp_msg_fields_copy_create,
                   rsvp_msg_fields_mem_dealloc, RsvpC_Msg_Fields_Declared_Bytes, (msg_size - 8) * 8);
    prim_pk_fd_set(pk, RsvpC_Msg_Header_Index, PRIMC_FD_TYPE_STRUCT, header, prim_prg_mem_copy_create,
                   prim_prg_mem_free, sizeof(RsvpT_Msg_Header), 64);
    prim_pk_total_size_set(pk, (Pk_Size)msg_size * 8);
    return pk;
}

// The destination and the route are separate: dest_addr goes into the IP request, while the route
// record names the interface and the next hop to use. The two may differ, as for a confirmation
// sent to a distant receiver.
Ici *rsvp_msg_ici_create(IpT_Address src_addr, IpT_Address dest_addr, int out_intf, IpT_Address next_hop) {
    Ici *ici = prim_ici_create("ip_encap_req_v4");
    prim_ici_attr_set(ici, "dest_addr", (int)dest_addr);
    prim_ici_attr_set(ici, "src_addr", (int)src_addr);
    RsvpT_Route_Info *route = rsvp_mem_rte_ici_alloc();
    route->intf_index = out_intf;
    route->next_hop = next_hop;
    prim_ici_attr_set(ici, "RSVP Packet Route Info", (void *)route);
    return ici;
}

// Each descriptor takes 32 bytes plus 12 for each sender. One with two senders takes 56, one
// without senders 32, and a list of both 88.
int rsvp_msg_sender_descr_size_get(const PrgT_List *descr_list) {
    int size = 0;
    for (int i = 0; i < rsvp_msg_list_size(descr_list); i++)
        size += 32 + 12 * rsvp_msg_list_size(rsvp_msg_at<RsvpT_Sender_Descr>(descr_list, i)->sender_list);
    return size;
}

int rsvp_msg_size_get(int msg_type, const RsvpT_Msg_Fields *fields) {
    const int n_scope = rsvp_msg_list_size(fields->scope_list);
    // A scope list takes 4 bytes more than its addresses, so two addresses take 12. An empty or
    // NULL list takes nothing, not 4.
    const int s = n_scope > 0 ? 4 * (n_scope + 1) : 0;
    const int d = rsvp_msg_sender_descr_size_get(fields->descr_list);
    switch (msg_type) {
    case RsvpC_Msg_Path:
        // Path and Path Tear have fixed sizes, since rsvp_msg_path_fields_create puts exactly one
        // sender descriptor into the body.
        return 84;
    case RsvpC_Msg_Resv:
        // With a confirmation address, no scope and one descriptor with one sender this is 48 + 8
        // + 0 + 44 = 100 bytes.
        return 48 + (fields->conf_addr != RsvpC_No_Address ? 8 : 0) + s + d;
    case RsvpC_Msg_Resv_Error:
        return 52 + s + d;
    case RsvpC_Msg_Path_Tear:
        return 76;
    case RsvpC_Msg_Resv_Tear:
        return 40 + s + d;
    case RsvpC_Msg_Resv_Confirm:
        // The scope is left out: the confirmation bodies built here keep the empty scope list of
        // their allocator.
        return 48 + d;
    default:
        return d;
    }
}

/* ---- sending ---- */

void rsvp_msg_send(RsvpT_Msg_Fields *fields, IpT_Address src_addr, IpT_Address dest_addr, int out_intf,
                   IpT_Address next_hop, int msg_type) {
    // The size has to be taken from the finished body, so descriptors, scope and confirmation
    // address must be in place before the call. From the next line on the body belongs to the
    // packet, and callers must not touch it again.
    const int size = rsvp_msg_size_get(msg_type, fields);
    Packet *pk = rsvp_msg_packet_create(rsvp_msg_header_create(msg_type, size), fields, size);
    // The ICI must be installed before the send, because the kernel attaches the installed one to
    // the packet's event. Clearing it afterwards keeps it from going along with a later, unrelated
    // event of the process.
    prim_ici_install(rsvp_msg_ici_create(src_addr, dest_addr, out_intf, next_hop));
    prim_pk_send(pk, 0);
    prim_ici_install(NULL);
}

// Sends one message on each outgoing interface of the state except skip_intf, and returns how many
// went out. An empty or NULL interface list sends nothing and returns 0.
int rsvp_msg_path_send(const RsvpT_Path_State *state, int msg_type, int skip_intf, PrgT_List *intf_list,
                       double time_value, int trace) {
    const int multicast = rsvp_msg_is_multicast(state->session->dest_addr);
    // Lifts the skip for a multicast Path whose unicast target is an address of this node: it goes
    // out again even on skip_intf. Path Tears and unicast sessions still skip that interface.
    const int resend_on_arrival = msg_type == RsvpC_Msg_Path && multicast &&
                                  rsvp_ucast_dest_addr_is_local(intf_list, state->ucast_target);
    int sent = 0;
    for (int i = 0; i < rsvp_msg_list_size(state->out_intf_list); i++) {
        const auto *out = rsvp_msg_at<RsvpT_Path_Out_Intf>(state->out_intf_list, i);
        if (out->intf_index == skip_intf && !resend_on_arrival) continue;
        // A new body for each interface: the send hands the previous one over to its packet, and
        // the hop can differ between interfaces.
        RsvpT_Msg_Fields *fields = rsvp_msg_path_fields_create(state);
        // Only a Path carries the refresh period; a Path Tear keeps the -1.0 set by the allocator.
        if (msg_type == RsvpC_Msg_Path) fields->time_value = time_value;
        // This node names itself as the hop for a multicast session, on an interface that supports
        // RSVP, or when the state comes from the local interface. Otherwise the earlier hop is
        // passed on unchanged, so a node downstream that answers to the recorded hop reaches that
        // earlier node and not this one.
        if (multicast || rsvp_intf_support_rsvp_decide(out->intf_index, intf_list) ||
            state->in_intf_index == RsvpC_Local_Interface)
            fields->hop = out->intf_addr;
        else
            fields->hop = state->prev_hop;
        // Only a multicast session with a next hop known for the interface is sent to the unicast
        // target. In all other cases the message goes to the session address.
        const IpT_Address dest =
            multicast && out->hop_addr != RsvpC_No_Address ? state->ucast_target : state->session->dest_addr;
        // Read before the send, because the trace print below runs when the body already belongs
        // to the packet.
        const IpT_Address hop = fields->hop;
        rsvp_msg_send(fields, state->sender->src_addr, dest, out->intf_index, out->hop_addr, msg_type);
        if (trace) rsvp_odb_message_print(msg_type, state->sender->src_addr, dest, hop, RsvpC_Odb_Sending);
        sent++;
    }
    return sent;
}

// Collects the Path states that match each descriptor of the received tear, then leaves the
// grouping by previous hop and the sending to rsvp_msg_resv_tear_send. Returns the number of tears
// sent.
int rsvp_msg_resv_tear_build(PrgT_List *path_list, PrgT_List *resv_list, const RsvpT_Msg_Fields *fields,
                             PrgT_List *, int intf_index, int *count, PrgT_List *refresh_list) {
    PrgT_List *matched = prim_prg_list_create();
    for (int i = 0; i < rsvp_msg_list_size(fields->descr_list); i++)
        rsvp_pstate_match_outintf_find(path_list, fields->session, intf_index,
                                       rsvp_msg_at<RsvpT_Sender_Descr>(fields->descr_list, i)->sender_list,
                                       fields->style, matched);
    // Must come before the send, which empties and destroys the list. The count is of matching
    // Path states, not of tears: three states behind one hop give 3 even if a single tear goes
    // out.
    if (count != NULL) *count = prim_prg_list_size(matched);
    return rsvp_msg_resv_tear_send(resv_list, fields, matched, refresh_list);
}

namespace {

/* Whether a Resv state still covers the Path state. */
int rsvp_msg_pstate_covered(PrgT_List *resv_list, const RsvpT_Path_State *state) {
    // The list found here is new but its Resv states are borrowed, so it is destroyed without
    // freeing its elements.
    PrgT_List *covering = rsvp_rstate_match_pstate_find(resv_list, state, 0);
    const int covered = prim_prg_list_size(covering) > 0;
    prim_prg_list_destroy(covering);
    return covered;
}

}  // namespace

// Sends at most one tear for each group of states that share a previous hop. Say A and B lie
// behind H1 and C behind H2, each with its own descriptor and Tspec. If no reservation is left, H1
// gets a tear for A and B, and H2 one for C. If A is still covered, the tear to H1 names just B,
// and H1 also goes on refresh_list. The matched list is used up and destroyed; its states are not
// freed.
int rsvp_msg_resv_tear_send(PrgT_List *resv_list, const RsvpT_Msg_Fields *fields, PrgT_List *matched,
                            PrgT_List *refresh_list) {
    int sent = 0;
    PrgT_List *descr_list = fields->descr_list;
    while (prim_prg_list_size(matched) > 0) {
        // Takes the state off the work list only; the Path state itself stays alive and is read
        // further down for the tear's addresses.
        auto *head = static_cast<RsvpT_Path_State *>(prim_prg_list_remove(matched, PRGC_LISTPOS_HEAD));
        const IpT_Address phop = head->prev_hop;
        RsvpT_Sender_Descr *d = rsvp_flow_descr_match_sender_find(descr_list, head->sender);
        // The descriptor tells what to tear for this sender. Without one there is nothing to name,
        // and other states of the same hop get their turn as later heads.
        if (d == NULL) continue;
        PrgT_List *flows = prim_prg_list_create();
        // The refresh list receives a pointer into the Path state and not a copy. Its elements
        // must therefore not be freed, and the list must not be used after the state is gone.
        if (rsvp_msg_pstate_covered(resv_list, head))
            prim_prg_list_insert(refresh_list, &head->prev_hop, PRGC_LISTPOS_TAIL);
        else
            prim_prg_list_insert(flows, d, PRGC_LISTPOS_TAIL);
        // Gathers the remaining states of the same hop. The index moves on only past a state that
        // stays, because a removal shifts the next one into the same position.
        for (int i = 0; i < prim_prg_list_size(matched);) {
            auto *q = rsvp_msg_at<RsvpT_Path_State>(matched, i);
            if (q->prev_hop != phop) {
                i++;
                continue;
            }
            prim_prg_list_remove(matched, i);
            RsvpT_Sender_Descr *qd = rsvp_flow_descr_match_sender_find(descr_list, q->sender);
            if (qd == NULL) continue;
            if (rsvp_msg_pstate_covered(resv_list, q)) {
                // Several covered senders can share the hop, and one refresh towards it serves
                // them all, so the address is added once.
                if (!rsvp_addr_in_list_included(q->prev_hop, refresh_list))
                    prim_prg_list_insert(refresh_list, &q->prev_hop, PRGC_LISTPOS_TAIL);
            } else if (qd->tspec == NULL || !rsvp_flow_descr_in_list_included(qd->tspec, flows)) {
                // The test above goes by Tspec, so a descriptor that covers several of the hop's
                // senders is put into the tear once and not once per sender.
                prim_prg_list_insert(flows, qd, PRGC_LISTPOS_TAIL);
            }
        }
        /* Every torn sender of the hop is still reserved: no tear, the
         * reduced Resv goes instead. */
        if (prim_prg_list_size(flows) == 0) {
            prim_prg_list_destroy(flows);
            continue;
        }
        // The hop in the tear is this node's address on the interface towards the previous hop,
        // the same interface the tear leaves by.
        RsvpT_Msg_Fields *tear = rsvp_msg_resv_fields_create(fields->session, head->in_intf_addr, fields->style);
        // The collected descriptors belong to the received message, so the tear needs copies; the
        // collecting list is then destroyed without freeing its elements.
        rsvp_msg_sender_descr_list_copy(flows, tear->descr_list);
        prim_prg_list_destroy(flows);
        if (prim_prg_odb_ltrace_active("rsvp_msg") || prim_prg_odb_ltrace_active("rsvp") ||
            prim_prg_odb_ltrace_active("rsvp_resv"))
            rsvp_odb_message_print(RsvpC_Msg_Resv_Tear, head->in_intf_addr, phop, head->in_intf_addr,
                                   RsvpC_Odb_Sending);
        rsvp_msg_send(tear, head->in_intf_addr, phop, head->in_intf_index, phop, RsvpC_Msg_Resv_Tear);
        sent++;
    }
    prim_prg_list_destroy(matched);
    return sent;
}

// Session and descriptor are copied and stay with the caller, but a scope_list that is not NULL is
// taken over and freed with the message. The caller must not use or free it afterwards. A NULL
// descr gives an error message without a flow descriptor.
void rsvp_msg_resv_error_send(const RsvpT_Session *session, int style, const RsvpT_Sender_Descr *descr, int out_intf,
                              IpT_Address local_addr, IpT_Address next_hop, IpT_Address error_node, int error_code,
                              int in_place, PrgT_List *scope_list) {
    RsvpT_Msg_Fields *fields = rsvp_msg_resv_fields_create(session, local_addr, style);
    fields->error_spec = rsvp_mem_error_alloc();
    fields->error_spec->error_node = error_node;
    fields->error_spec->error_code = error_code;
    fields->error_spec->in_place = in_place;
    if (scope_list != NULL) {
        // The allocator's list is still empty here, so destroying it loses no addresses. Without
        // this step it would leak when the pointer is replaced.
        prim_prg_list_destroy(fields->scope_list);
        fields->scope_list = scope_list;
    }
    if (descr != NULL)
        prim_prg_list_insert(fields->descr_list, rsvp_msg_descr_new(descr->tspec, descr->sender_list),
                             PRGC_LISTPOS_TAIL);
    rsvp_msg_send(fields, local_addr, next_hop, out_intf, next_hop, RsvpC_Msg_Resv_Error);
}

// Answers a received Resv with one error message per descriptor, sent back to the message's hop.
// This node is named as the error node and in_place is 0. A message without descriptors causes no
// error message.
void rsvp_msg_resv_error_from_msg_send(const RsvpT_Msg_Fields *fields, int error_code, IpT_Address local_addr,
                                       int out_intf, int trace) {
    for (int i = 0; i < rsvp_msg_list_size(fields->descr_list); i++) {
        if (trace == 1)
            rsvp_odb_message_print(RsvpC_Msg_Resv_Error, fields->hop, local_addr, local_addr, RsvpC_Odb_Sending);
        rsvp_msg_resv_error_send(fields->session, fields->style, rsvp_msg_at<RsvpT_Sender_Descr>(fields->descr_list, i),
                                 out_intf, local_addr, fields->hop, local_addr, error_code, 0, NULL);
    }
}

namespace {

// Common part of both confirmations. A confirmation carries an error record with code 0, meaning
// no error, whose node is the one that confirms. The hop stays unset, and the caller still has to
// add the descriptors.
RsvpT_Msg_Fields *rsvp_msg_conf_fields_create(const RsvpT_Session *session, int style, IpT_Address local_addr,
                                              IpT_Address conf_addr) {
    RsvpT_Msg_Fields *fields = rsvp_msg_resv_fields_create(session, RsvpC_No_Address, style);
    fields->error_spec = rsvp_mem_error_alloc();
    fields->error_spec->error_node = local_addr;
    fields->error_spec->error_code = 0;
    fields->error_spec->in_place = 0;
    fields->conf_addr = conf_addr;
    return fields;
}

}  // namespace

// Confirms a single flow, given as a Tspec and a sender list, both of which are copied. The
// message is addressed to the receiver that asked, conf_addr, while next_hop just says where it
// goes first.
void rsvp_msg_conf_send(const RsvpT_Session *session, int style, const PrgT_List *sender_list,
                        const RsvpT_Tspec *tspec, int out_intf, IpT_Address local_addr, IpT_Address next_hop,
                        IpT_Address conf_addr) {
    RsvpT_Msg_Fields *fields = rsvp_msg_conf_fields_create(session, style, local_addr, conf_addr);
    prim_prg_list_insert(fields->descr_list, rsvp_msg_descr_new(tspec, sender_list), PRGC_LISTPOS_TAIL);
    rsvp_msg_send(fields, local_addr, conf_addr, out_intf, next_hop, RsvpC_Msg_Resv_Confirm);
}

// Confirms all descriptors of a received Resv at once and sends the answer by way of the node the
// Resv came from. The Resv is only read and stays with the caller.
void rsvp_msg_conf_from_resv_msg_send(const RsvpT_Msg_Fields *resv, int out_intf, IpT_Address local_addr) {
    RsvpT_Msg_Fields *fields = rsvp_msg_conf_fields_create(resv->session, resv->style, local_addr, resv->conf_addr);
    rsvp_msg_sender_descr_list_copy(resv->descr_list, fields->descr_list);
    rsvp_msg_send(fields, local_addr, resv->conf_addr, out_intf, resv->hop, RsvpC_Msg_Resv_Confirm);
}

/* ---- building a Resv message ---- */

void rsvp_msg_sender_descr_wf_style_append(RsvpT_Msg_Fields *fields, const RsvpT_Tspec *tspec) {
    // The wildcard style shares one reservation among all senders, so the body keeps a single
    // descriptor with no sender in it. The first call creates it and later ones merge their Tspec
    // into it; after three calls the descriptors still take 32 bytes.
    if (prim_prg_list_size(fields->descr_list) == 0) {
        rsvp_msg_descr_append(fields, NULL, tspec);
        return;
    }
    rsvp_tspec_lub_update(rsvp_msg_at<RsvpT_Sender_Descr>(fields->descr_list, 0)->tspec, tspec);
}

void rsvp_msg_sender_descr_se_style_append(RsvpT_Msg_Fields *fields, const RsvpT_Tspec *tspec,
                                           const RsvpT_Sender *sender) {
    // The shared explicit style also keeps one descriptor, but lists its senders. Three calls with
    // different senders leave one descriptor with three entries, 32 + 36 = 68 bytes, and one
    // merged Tspec.
    if (prim_prg_list_size(fields->descr_list) == 0) {
        rsvp_msg_descr_append(fields, sender, tspec);
        return;
    }
    auto *first = rsvp_msg_at<RsvpT_Sender_Descr>(fields->descr_list, 0);
    // A sender that is already listed is not added again, but its Tspec still counts in the merge
    // below.
    if (!rsvp_sender_in_list_included(sender, first->sender_list)) {
        RsvpT_Sender *copy = rsvp_mem_sender_alloc();
        *copy = *sender;
        prim_prg_list_insert(first->sender_list, copy, PRGC_LISTPOS_TAIL);
    }
    rsvp_tspec_lub_update(first->tspec, tspec);
}

void rsvp_msg_sender_descr_ff_style_append(RsvpT_Msg_Fields *fields, const RsvpT_Tspec *tspec,
                                           const RsvpT_Sender *sender) {
    // In the fixed filter style each sender has its own reservation. The loop looks for the
    // descriptor that already names the sender, and a sender not found gets a new one after the
    // loop.
    for (int i = 0; i < prim_prg_list_size(fields->descr_list); i++) {
        auto *d = rsvp_msg_at<RsvpT_Sender_Descr>(fields->descr_list, i);
        if (!rsvp_sender_in_list_included(sender, d->sender_list)) continue;
        // The same sender with the same Tspec adds nothing to the message.
        if (d->tspec != NULL && tspec != NULL && rsvp_tspec_is_equal(d->tspec, tspec)) return;
        // The sender is alone in its descriptor, so the Tspec can be merged in place without
        // affecting another sender.
        if (prim_prg_list_size(d->sender_list) < 2) {
            rsvp_tspec_lub_update(d->tspec, tspec);
            return;
        }
        // Other senders share this descriptor, and merging here would change their reservations
        // too. The sender moves out instead: from {S1, S2} at T1, adding S1 with T2 leaves {S2} at
        // T1 and puts S1 into a descriptor with T2, existing or new.
        rsvp_sender_in_list_delete(sender, d->sender_list);
        if (!rsvp_msg_sender_descr_with_sender_update(fields->descr_list, tspec, sender))
            rsvp_msg_descr_append(fields, sender, tspec);
        // Returning here matters, as the list has just been changed and the loop must not go on
        // over it.
        return;
    }
    rsvp_msg_descr_append(fields, sender, tspec);
}

// Adds the sender to the first descriptor with an equal Tspec and returns 1, or returns 0 and
// changes nothing, so that the caller can append a new descriptor. It does not look for
// duplicates: the sender must not be in that descriptor already. A NULL Tspec on either side does
// not match.
int rsvp_msg_sender_descr_with_sender_update(PrgT_List *descr_list, const RsvpT_Tspec *tspec,
                                             const RsvpT_Sender *sender) {
    for (int i = 0; i < rsvp_msg_list_size(descr_list); i++) {
        auto *d = rsvp_msg_at<RsvpT_Sender_Descr>(descr_list, i);
        if (d->tspec == NULL || tspec == NULL || !rsvp_tspec_is_equal(d->tspec, tspec)) continue;
        RsvpT_Sender *copy = rsvp_mem_sender_alloc();
        *copy = *sender;
        prim_prg_list_insert(d->sender_list, copy, PRGC_LISTPOS_TAIL);
        return 1;
    }
    return 0;
}

// Adds the address of the state's sender to the scope if a matching Resv state admits it. The list
// receives a copy of the address. A state from the local interface adds nothing.
void rsvp_msg_scope_obj_append(PrgT_List *scope_list, const RsvpT_Path_State *state, PrgT_List *resv_list) {
    if (state->in_intf_index == RsvpC_Local_Interface) return;
    PrgT_List *covering = rsvp_rstate_match_pstate_find(resv_list, state, 1);
    const IpT_Address addr = state->sender->src_addr;
    for (int i = 0; i < prim_prg_list_size(covering); i++) {
        const auto *r = rsvp_msg_at<RsvpT_Resv_State>(covering, i);
        // An empty scope list on a Resv state sets no limit; a filled one must name the sender for
        // the state to count.
        if (rsvp_msg_list_size(r->scope_list) != 0 && !rsvp_addr_in_list_included(addr, r->scope_list)) continue;
        // Several Resv states can cover the same sender, and this test keeps its address in the
        // scope once.
        if (rsvp_addr_in_list_included(addr, scope_list)) continue;
        IpT_Address *copy = rsvp_mem_address_alloc();
        *copy = addr;
        prim_prg_list_insert(scope_list, copy, PRGC_LISTPOS_TAIL);
    }
    prim_prg_list_destroy(covering);
}

// Narrows the scope of a received message to the senders that have a matching Path state for the
// given interface. The new list holds copies and belongs to the caller, who can hand it over to
// rsvp_msg_resv_error_send. It may be empty, but it is not NULL.
PrgT_List *rsvp_msg_scope_obj_update(const RsvpT_Msg_Fields *fields, int intf_index, PrgT_List *path_list) {
    PrgT_List *scope = prim_prg_list_create();
    for (int i = 0; i < rsvp_msg_list_size(fields->scope_list); i++) {
        const IpT_Address addr = *rsvp_msg_at<IpT_Address>(fields->scope_list, i);
        if (!rsvp_pstate_match_scope_exist(path_list, fields->session, addr, intf_index)) continue;
        IpT_Address *copy = rsvp_mem_address_alloc();
        *copy = addr;
        prim_prg_list_insert(scope, copy, PRGC_LISTPOS_TAIL);
    }
    return scope;
}

// Returns 1 if the Resv state is to be considered for the error and 0 if it is to be left out. The
// blockades matter only for error code 1 with in_place 1; any other error, or none, considers the
// state at once.
int rsvp_msg_rerr_rstate_consider(const RsvpT_Resv_State *rstate, const RsvpT_Error_Spec *error_spec,
                                  PrgT_List *blockade_list) {
    if (error_spec == NULL || error_spec->error_code != 1 || error_spec->in_place != 1) return 1;
    // One blockade entry for which the comparison with the state's flowspec holds is enough to
    // leave the state out. With an empty or NULL list the state is considered.
    for (int i = 0; i < rsvp_msg_list_size(blockade_list); i++)
        if (rsvp_flowspec_is_bigger(rsvp_msg_at<RsvpT_Blockade_State>(blockade_list, i)->tspec, rstate->flowspec))
            return 0;
    return 1;
}
