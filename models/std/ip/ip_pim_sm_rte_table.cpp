/*
 * ip_pim_sm_rte_table.cpp: the function block of the PIM-SM process
 * (ip_pim_sm.h).
 *
 * Datagrams go back to IP through calls scheduled at the current time, so
 * that IP's invocation of the process has returned when IP serves them.
 * Datagrams whose call has not run yet are kept in a per-run list; the
 * library reset destroys them.
 */
#include "ip_pim_sm.h"

#include <cstdio>
#include <string>

#include "nmu_text.h"
#include "sim_library.h"

// Keeps a route table of multicast entries, each with its own out-interface table, and turns
// changes to it into Join and Prune messages. Entries with wc_bit 1 are created with the RP's
// address as their source, while entries with wc_bit 0 belong to one real source and group. Hello,
// Join/Prune and forwarded data datagrams all pass through ip_pim_sm_dgram_handover, which parks
// them in the pending list until ip_pim_sm_ip_process_invoke gives them to the parent process.
// Messages find their neighbour through ip_pim_sm_ucast_next_hop_info_get, and a missing RP or
// unicast route is logged and ends the run.
NMU_NOTIF_LOG_HANDLES_DEFINE(IP_PIM_SM_LOG_HANDLES, ip_pim_sm)

namespace {

using Sv = IpT_Pim_Sm_Sv;

const char *const ip_pim_sm_trace_label = "pim-sm";
const int ip_pim_sm_protocol = 103;

// One list serves every caller of ip_pim_sm_dgram_handover. It stays NULL until the first handover
// creates it, and the reset puts it back to NULL so that the next run starts the same way.
PrgT_List *ip_pim_sm_pending_dgrams = NULL; /* datagrams handed to IP by a call not yet run */

// Destroys the packets before the list, since the list holds the last reference to datagrams whose
// call never ran. Without a handover in the run there is no list and nothing to do.
void ip_pim_sm_rte_table_reset(void) {
    if (ip_pim_sm_pending_dgrams == NULL) return;
    while (prim_prg_list_size(ip_pim_sm_pending_dgrams) > 0)
        prim_pk_destroy(static_cast<Packet *>(prim_prg_list_remove(ip_pim_sm_pending_dgrams, PRGC_LISTPOS_HEAD)));
    prim_prg_list_destroy(ip_pim_sm_pending_dgrams);
    ip_pim_sm_pending_dgrams = NULL;
}
SIM_LIBRARY_RESET(ip_pim_sm_rte_table_reset);

// Returns a string of its own rather than a shared buffer, so two addresses can be formatted
// within one call, as the Join/Prune trace line does with target and next hop.
std::string ip_pim_sm_text(IpT_Address addr) {
    char text[IpC_Address_Text_Size];
    ip_address_print(NMU_TEXT_BUF(text), addr);
    return text;
}

// The table keeps ownership of the entry returned. A position shifts when an earlier entry is
// removed, so it must not be kept across changes to the table.
IpT_Pim_Sm_Rte_Entry *ip_pim_sm_rte_at(const Sv *sv, int pos) {
    return static_cast<IpT_Pim_Sm_Rte_Entry *>(prim_prg_list_access(sv->mcast_rte_table_lptr, pos));
}

// Gives the list position of the row for the interface, not the interface index itself, or -1 when
// there is no row. With rows for interfaces 4 and 7, asking for 7 gives 1.
int ip_pim_sm_oif_pos(const PrgT_List *table, int intf) {
    for (int i = 0; i < prim_prg_list_size(table); i++)
        if (static_cast<const IpT_Pim_Sm_Out_Intf_Table_Entry *>(prim_prg_list_access(table, i))->intf_index == intf)
            return i;
    return -1;
}

/* Sends a Join or Prune for the entry towards the group's RP, unless this
 * router is the RP. */
void ip_pim_sm_towards_rp_send(Sv *sv, const IpT_Pim_Sm_Rte_Entry *entry, int join) {
    // The RP is looked up even if nothing is sent in the end, so a group without an RP ends the
    // run here.
    const IpT_Address rp = ip_pim_sm_rp_or_end(sv, entry->grp_addr);
    if (!ip_pim_sm_is_my_address(sv, rp)) ip_pim_sm_send_join_prune_msg(sv, entry, rp, join);
}

// Takes over the datagram. The list owns it until the scheduled call runs, and the caller must not
// touch or destroy it afterwards. The interface and the datagram come back as the two arguments of
// ip_pim_sm_ip_process_invoke.
void ip_pim_sm_dgram_handover(int intf, Packet *dgram) {
    if (ip_pim_sm_pending_dgrams == NULL) ip_pim_sm_pending_dgrams = prim_prg_list_create();
    prim_prg_list_insert(ip_pim_sm_pending_dgrams, dgram, PRGC_LISTPOS_TAIL);
    prim_intrpt_schedule_call(prim_sim_time(), intf, ip_pim_sm_ip_process_invoke, dgram);
}

// Writes the value and then zero at the same simulation time, so that each send shows as a
// separate spike and the statistic does not hold its last value until the next send.
void ip_pim_sm_pulse(Stathandle stat, double value) {
    prim_stat_write(stat, value);
    prim_stat_write(stat, 0.0);
}

}  // namespace

/* ---- helpers of the process ---- */

bool ip_pim_sm_tracing(void) {
    // True if either the trace for this label or the full trace is on. Callers that must build a
    // line first test this themselves, to spare the formatting when nothing would be printed.
    return prim_prg_odb_ltrace_active(ip_pim_sm_trace_label) || prim_prg_odb_trace_active();
}

void ip_pim_sm_trace(const char *line) {
    if (ip_pim_sm_tracing()) prim_prg_odb_print_minor(line, (const char *)NULL);
}

/* The RP of the group, or the run ends with the log entry. */
IpT_Address ip_pim_sm_rp_or_end(const Sv *sv, IpT_Address group) {
    // IpC_Address_Invalid is the lookup's answer for a group without an RP, so callers of this
    // function never see that value.
    const IpT_Address rp = ip_pim_sm_rp_addr_get(sv->rp_info_table_lptr, group);
    if (rp != IpC_Address_Invalid) return rp;
    const std::string text = ip_pim_sm_text(group);
    ip_pim_sm_log_no_rp_found(text.c_str());
    char line[128];
    std::snprintf(line, sizeof line, "No Rendezvous Point (RP) is found for the IP group, %s.", text.c_str());
    // ip_pim_sm_error does not return, which is why no return value follows. The log entry has to
    // be written before it.
    ip_pim_sm_error(line);
}

/* The next hop and interface towards dest, or the run ends with the log
 * entry. */
void ip_pim_sm_next_hop_or_end(Sv *sv, IpT_Address dest, IpT_Address *next_hop_ptr, int *intf_ptr) {
    // The lookup reports success as -1 and failure as 0, so the usual reading of -1 as an error
    // does not hold here. On success both output arguments have been filled.
    if (ip_pim_sm_ucast_next_hop_info_get(sv, dest, next_hop_ptr, intf_ptr) == -1) return;
    const std::string text = ip_pim_sm_text(dest);
    ip_pim_sm_log_no_ucast_rte_found(text.c_str());
    char line[128];
    std::snprintf(line, sizeof line, "Could not find a unicast route to %s.", text.c_str());
    ip_pim_sm_error(line);
}

/* A new "ip_pim_sm" packet of the type, carrying the body. */
Packet *ip_pim_sm_pkt_create(int type, void *body) {
    // The type is stored twice, in the message structure and in a field of the packet, and the two
    // must agree. The body is an untyped pointer, so the type is what tells a receiver which
    // structure to cast it to.
    IpT_Pim_Sm_Msg *msg = ip_pim_sm_msg_create();
    msg->type = type;
    msg->msg_body = body;
    Packet *pk = prim_pk_create_fmt(IpC_Pim_Sm_Format);
    prim_pk_nfd_set(pk, IpC_Pim_Sm_Type_Field, type);
    prim_pk_nfd_set(pk, IpC_Pim_Sm_Message_Field, (void *)msg, ip_pim_sm_msg_copy, ip_pim_sm_msg_destroy,
                    sizeof(IpT_Pim_Sm_Msg));
    return pk;
}

/* ---- route table and out-interface tables ---- */

IpT_Pim_Sm_Rte_Entry *ip_pim_sm_mcast_rte_entry_get(Sv *sv, IpT_Address group, IpT_Address source, int wc_bit) {
    // Group, source and wc_bit together form the key. If the RP is itself a source for the group,
    // its own entry and the shared one have equal addresses and differ in wc_bit alone.
    for (int i = 0; i < prim_prg_list_size(sv->mcast_rte_table_lptr); i++) {
        IpT_Pim_Sm_Rte_Entry *e = ip_pim_sm_rte_at(sv, i);
        if (e->wc_bit == wc_bit && e->src_addr == source && e->grp_addr == group) return e;
    }
    return NULL;
}

// The table takes over the entry. No check is made for an entry with the same key, so look it up
// first, as ip_pim_sm_spt_setup does; a second one would be hidden behind the first in later
// lookups.
void ip_pim_sm_mcast_rte_entry_add(Sv *sv, IpT_Pim_Sm_Rte_Entry *entry, int choice) {
    prim_prg_list_insert(sv->mcast_rte_table_lptr, entry,
                         choice == IpC_Pim_Sm_Add_At_Tail ? PRGC_LISTPOS_TAIL : PRGC_LISTPOS_HEAD);
}

// Removes the first match and frees it, so pointers to that entry obtained earlier become invalid.
// No match leaves the table as it is.
void ip_pim_sm_mcast_rte_entry_remove(Sv *sv, IpT_Address group, IpT_Address source, int wc_bit) {
    for (int i = 0; i < prim_prg_list_size(sv->mcast_rte_table_lptr); i++) {
        const IpT_Pim_Sm_Rte_Entry *e = ip_pim_sm_rte_at(sv, i);
        if (e->wc_bit != wc_bit || e->src_addr != source || e->grp_addr != group) continue;
        ip_pim_sm_rte_entry_dealloc(
            static_cast<IpT_Pim_Sm_Rte_Entry *>(prim_prg_list_remove(sv->mcast_rte_table_lptr, i)));
        return;
    }
}

// Stores the RP as the source address, so a later lookup of this entry must pass the RP as source
// along with wc_bit 1.
IpT_Pim_Sm_Rte_Entry *ip_pim_sm_rte_entry_wc_create(IpT_Address rp, IpT_Address group) {
    IpT_Pim_Sm_Rte_Entry *e = ip_pim_sm_rte_entry_spt_create(rp, group);
    e->rpt_bit = 1;
    e->wc_bit = 1;
    return e;
}

// Also the base of ip_pim_sm_rte_entry_wc_create. It sets the two addresses and leaves the other
// fields as the allocation made them; the entry is not in the table until it is added.
IpT_Pim_Sm_Rte_Entry *ip_pim_sm_rte_entry_spt_create(IpT_Address source, IpT_Address group) {
    IpT_Pim_Sm_Rte_Entry *e = ip_pim_sm_rte_entry_alloc();
    e->src_addr = source;
    e->grp_addr = group;
    return e;
}

// Keeps one row per interface, with separate flags for local and downstream members. Adding
// interface 5 first for local members and then for downstream members gives a single row with both
// flags at 1. A choice other than IpC_Pim_Sm_Local_Members counts as downstream.
void ip_pim_sm_oif_table_add(PrgT_List *table, int intf, int choice) {
    const int pos = ip_pim_sm_oif_pos(table, intf);
    IpT_Pim_Sm_Out_Intf_Table_Entry *e = NULL;
    if (pos >= 0) {
        e = static_cast<IpT_Pim_Sm_Out_Intf_Table_Entry *>(prim_prg_list_access(table, pos));
    } else {
        e = ip_pim_sm_out_intf_table_entry_alloc();
        e->intf_index = intf;
        prim_prg_list_insert(table, e, PRGC_LISTPOS_TAIL);
    }
    if (choice == IpC_Pim_Sm_Local_Members)
        e->local_members_flag = 1;
    else
        e->downstream_members_flag = 1;
}

// Clears one flag and drops the row once both are 0. A row for interface 5 with flags [1, 1]
// becomes [0, 1] when local members leave, and disappears when the downstream ones do. This keeps
// the rule that a row in the table stands for at least one kind of member, which lets callers take
// an empty table to mean that nobody is left.
void ip_pim_sm_oif_table_remove(PrgT_List *table, int intf, int choice) {
    const int pos = ip_pim_sm_oif_pos(table, intf);
    if (pos < 0) return;
    auto *e = static_cast<IpT_Pim_Sm_Out_Intf_Table_Entry *>(prim_prg_list_access(table, pos));
    if (choice == IpC_Pim_Sm_Local_Members)
        e->local_members_flag = 0;
    else
        e->downstream_members_flag = 0;
    if (e->local_members_flag == 0 && e->downstream_members_flag == 0)
        ip_pim_sm_out_intf_table_entry_dealloc(
            static_cast<IpT_Pim_Sm_Out_Intf_Table_Entry *>(prim_prg_list_remove(table, pos)));
}

// Gives dst rows of its own, so later changes to one table do not show in the other. Rows are
// appended without looking for duplicates, so dst should start out empty.
void ip_pim_sm_oif_table_copy(const PrgT_List *src, PrgT_List *dst) {
    for (int i = 0; i < prim_prg_list_size(src); i++) {
        IpT_Pim_Sm_Out_Intf_Table_Entry *copy = ip_pim_sm_out_intf_table_entry_alloc();
        *copy = *static_cast<const IpT_Pim_Sm_Out_Intf_Table_Entry *>(prim_prg_list_access(src, i));
        prim_prg_list_insert(dst, copy, PRGC_LISTPOS_TAIL);
    }
}

// Adds the interface to the source entries of the group, for instance when a new member appears on
// it. Entries with wc_bit 1 are left for the caller to update.
void ip_pim_sm_all_spt_rte_entries_out_intf_add(Sv *sv, IpT_Address group, int intf, int choice) {
    for (int i = 0; i < prim_prg_list_size(sv->mcast_rte_table_lptr); i++) {
        IpT_Pim_Sm_Rte_Entry *e = ip_pim_sm_rte_at(sv, i);
        if (e->wc_bit != 0 || e->grp_addr != group) continue;
        int attached_intf = -1;
        // Skips an entry whose source sits on this very interface: the members there hear the
        // source directly, and forwarding would put its datagrams back on the same link.
        if (ip_pim_sm_addr_directly_attached(sv, e->src_addr, &attached_intf) && attached_intf == intf) continue;
        if (e->in_intf == intf) continue;
        ip_pim_sm_oif_table_add(e->out_intf_table, intf, choice);
        // An entry with rpt_bit 1 hangs on the tree from the RP, so the Join goes towards the RP
        // and not towards the source.
        if (e->rpt_bit == 1) ip_pim_sm_towards_rp_send(sv, e, 1);
    }
}

void ip_pim_sm_all_spt_rte_entries_out_intf_remove(Sv *sv, IpT_Address group, int intf, int choice) {
    // The index moves on only when the entry stays. After a removal the next entry slides into
    // position i, and a step forward would skip it.
    for (int i = 0; i < prim_prg_list_size(sv->mcast_rte_table_lptr);) {
        IpT_Pim_Sm_Rte_Entry *e = ip_pim_sm_rte_at(sv, i);
        if (e->wc_bit != 0 || e->grp_addr != group) {
            i++;
            continue;
        }
        ip_pim_sm_oif_table_remove(e->out_intf_table, intf, choice);
        // Other interfaces still need the traffic, so the entry stays and no Prune is sent.
        if (prim_prg_list_size(e->out_intf_table) > 0) {
            i++;
            continue;
        }
        // An entry with rpt_bit 1 stays in the table with no out interfaces after its Prune
        // towards the RP, whereas one with rpt_bit 0 is deleted below.
        if (e->rpt_bit == 1) {
            ip_pim_sm_towards_rp_send(sv, e, 0);
            i++;
            continue;
        }
        int attached_intf = -1;
        // A directly attached source has no upstream router to prune. The Prune must go out before
        // the entry is freed, because the message is built from the entry's fields.
        if (!ip_pim_sm_addr_directly_attached(sv, e->src_addr, &attached_intf))
            ip_pim_sm_send_join_prune_msg(sv, e, e->src_addr, 0);
        ip_pim_sm_rte_entry_dealloc(
            static_cast<IpT_Pim_Sm_Rte_Entry *>(prim_prg_list_remove(sv->mcast_rte_table_lptr, i)));
    }
}

// Never returns NULL: a source seen for the first time gets a new row at the tail. The list keeps
// ownership, so the caller changes the count in place.
IpT_Pim_Sm_Pkt_Count_Entry *ip_pim_sm_pkt_count_entry_get(PrgT_List *counts, IpT_Address source) {
    for (int i = 0; i < prim_prg_list_size(counts); i++) {
        auto *c = static_cast<IpT_Pim_Sm_Pkt_Count_Entry *>(prim_prg_list_access(counts, i));
        if (c->src_addr == source) return c;
    }
    IpT_Pim_Sm_Pkt_Count_Entry *c = ip_pim_sm_pkt_count_entry_alloc();
    c->src_addr = source;
    prim_prg_list_insert(counts, c, PRGC_LISTPOS_TAIL);
    return c;
}

/* ---- addresses and routes ---- */

int ip_pim_sm_is_my_address(const Sv *sv, IpT_Address addr) {
    // The NULL test belongs to the loop condition, so a missing interface table simply means that
    // no address is ours.
    for (int i = 0; sv->ip_intf_table_lptr != NULL && i < prim_prg_list_size(sv->ip_intf_table_lptr); i++) {
        const auto *intf = static_cast<const IpT_Interface_Info *>(prim_prg_list_access(sv->ip_intf_table_lptr, i));
        if (intf->addr_range != NULL && intf->addr_range->address == addr) return 1;
    }
    return 0;
}

// Reports the interface's own index, not its position in the list, and the first matching range
// wins. When nothing matches, *intf_ptr keeps its old value, so callers set it to -1 beforehand.
int ip_pim_sm_addr_directly_attached(const Sv *sv, IpT_Address addr, int *intf_ptr) {
    for (int i = 0; sv->ip_intf_table_lptr != NULL && i < prim_prg_list_size(sv->ip_intf_table_lptr); i++) {
        const auto *intf = static_cast<const IpT_Interface_Info *>(prim_prg_list_access(sv->ip_intf_table_lptr, i));
        if (intf->addr_range == NULL || !ip_address_range_check(addr, intf->addr_range)) continue;
        *intf_ptr = intf->index;
        return 1;
    }
    return 0;
}

// Returns -1 when a next hop was found and 0 when not. The route table may name a next hop that is
// not on an attached network; that address is then looked up in turn until one is attached. If
// dest leads to B, and B leads to C on interface 2, the result is C and 2.
int ip_pim_sm_ucast_next_hop_info_get(Sv *sv, IpT_Address dest, IpT_Address *next_hop_ptr, int *intf_ptr) {
    // On an attached network the destination is its own next hop, and no route table is needed.
    if (ip_pim_sm_addr_directly_attached(sv, dest, intf_ptr)) {
        *next_hop_ptr = dest;
        return -1;
    }
    if (sv->ucast_rte_table == NULL) return 0;
    /* Each lookup moves one route on; more lookups than routes means the
     * next hops run in a circle. */
    const PrgT_List *routes = ip_cmn_rte_table_route_list_get(sv->ucast_rte_table);
    // Allows as many lookups as there are routes, and at least one even for an empty or missing
    // list. With 3 routes, a search still unattached after the third lookup gives up and returns
    // 0.
    int lookups_left = routes != NULL && prim_prg_list_size(routes) > 1 ? prim_prg_list_size(routes) : 1;
    IpT_Address target = dest;
    while (lookups_left-- > 0) {
        IpT_Address next_hop = IpC_Address_Invalid;
        IpT_Port_Info port = {-1, -1};
        int src_proto = -1;
        if (ip_cmn_rte_table_lookup(0, sv->ucast_rte_table, target, &next_hop, &port, &src_proto) == 0) return 0;
        // The interface is taken from this test; the port that the lookup filled in is not used.
        if (ip_pim_sm_addr_directly_attached(sv, next_hop, intf_ptr)) {
            *next_hop_ptr = next_hop;
            return -1;
        }
        target = next_hop;
    }
    return 0;
}

// Starts with this router as the DR on each multicast interface, by entering its own address with
// is_dr set to 1. Interfaces without multicast get no row.
void ip_pim_sm_drlist_create_initialize(Sv *sv) {
    if (sv->dr_lptr == NULL) sv->dr_lptr = prim_prg_list_create();
    for (int i = 0; sv->ip_intf_table_lptr != NULL && i < prim_prg_list_size(sv->ip_intf_table_lptr); i++) {
        const auto *intf = static_cast<const IpT_Interface_Info *>(prim_prg_list_access(sv->ip_intf_table_lptr, i));
        if (intf->multicast != 1) continue;
        IpT_Pim_Sm_Dr_Entry *dr = ip_pim_sm_dr_entry_alloc();
        dr->dr_addr = intf->addr_range->address;
        dr->is_dr = 1;
        dr->intf_index = intf->index;
        prim_prg_list_insert(sv->dr_lptr, dr, PRGC_LISTPOS_TAIL);
    }
}

/* ---- sending and forwarding ---- */

void ip_pim_sm_send_pkt(Sv *sv, Packet *pk, int payload_bits, int ttl, IpT_Address dest, int intf) {
    Packet *dgram = prim_pk_create_fmt(IpC_Dgram_Format);
    prim_pk_nfd_set(dgram, IpC_Dgram_Data_Field, pk);
    prim_pk_bulk_size_set(dgram, payload_bits);
    IpT_Dgram_Fields *f = ip_dgram_fdstruct_create();
    f->orig_len = payload_bits / 8;
    f->frag_len = payload_bits / 8;
    // Hello and Join/Prune messages pass a ttl of 1 here, which keeps them on the link, since a
    // router does not forward such a datagram.
    f->ttl = ttl;
    f->dest_addr = dest;
    f->protocol = ip_pim_sm_protocol;
    f->connection_class = 0;
    f->frag = 0;
    f->comp_method = 0;
    f->original_size = payload_bits + 160;
    prim_pk_nfd_set(dgram, IpC_Dgram_Fields_Field, (void *)f, ip_dgram_fdstruct_copy, ip_dgram_fdstruct_destroy,
                    sizeof(IpT_Dgram_Fields));
    ip_pim_sm_dgram_handover(intf, dgram);
    ip_pim_sm_pulse(sv->locl_num_pim_sm_sent_bps_hndl, (double)payload_bits);
    ip_pim_sm_pulse(sv->locl_num_pim_sm_sent_pps_hndl, 1.0);
}

void ip_pim_sm_ip_process_invoke(void *arg, int intf) {
    Packet *dgram = static_cast<Packet *>(arg);
    // The list exists here, because the handover creates it before it schedules this call.
    const int n = prim_prg_list_size(ip_pim_sm_pending_dgrams);
    for (int i = 0; i < n; i++)
        if (prim_prg_list_access(ip_pim_sm_pending_dgrams, i) == dgram) {
            // The datagram must leave the list before it goes to IP. Otherwise the reset would
            // destroy a packet that no longer belongs to this code.
            prim_prg_list_remove(ip_pim_sm_pending_dgrams, i);
            break;
        }
    const Sv *sv = static_cast<const Sv *>(SimI_Mod_State_Ptr);
    if (sv == NULL) { /* the process has gone: nobody to hand the datagram to */
        prim_pk_destroy(dgram);
        return;
    }
    // This memory is shared with the parent process and is how the datagram reaches it, so the
    // fields must be filled in before the invocation. The major port carries the interface to send
    // on.
    IpT_Ptc_Mem *ptc = sv->ip_ptc_mem_ptr;
    ptc->child_pkptr = dgram;
    ptc->child_pro_id = sv->own_process_id;
    ptc->major_port = intf;
    ptc->minor_port = 0;
    prim_pro_invoke(sv->parent_ph, NULL);
}

// Builds a new packet for each multicast interface, since each send gives its packet away.
void ip_pim_sm_send_hello_msg(Sv *sv) {
    for (int i = 0; sv->ip_intf_table_lptr != NULL && i < prim_prg_list_size(sv->ip_intf_table_lptr); i++) {
        const auto *intf = static_cast<const IpT_Interface_Info *>(prim_prg_list_access(sv->ip_intf_table_lptr, i));
        if (intf->multicast != 1) continue;
        IpT_Pim_Sm_Hello_Msg *hello = ip_pim_sm_hello_msg_create();
        hello->OptionType = 1;
        hello->OptionLength = 2;
        hello->OptionValue = 65535.0;
        Packet *pk = ip_pim_sm_pkt_create(IpC_Pim_Sm_Msg_Hello, hello);
        const int payload = (int)prim_pk_total_size_get(pk) + 64;
        ip_pim_sm_send_pkt(sv, pk, payload, 1, sv->all_pim_rte_mcast_addr, intf->index);
    }
}

// Sends one message with one group and one source, copied from the entry, so the entry's wc_bit
// and rpt_bit must already have their final values. The target only decides the route: it is the
// RP or the source, while the datagram itself goes to the multicast address of the PIM routers on
// that link.
void ip_pim_sm_send_join_prune_msg(Sv *sv, const IpT_Pim_Sm_Rte_Entry *entry, IpT_Address target, int join) {
    IpT_Address next_hop = IpC_Address_Invalid;
    int intf = -1;
    // Done before anything is allocated, as the run may end here.
    ip_pim_sm_next_hop_or_end(sv, target, &next_hop, &intf);
    IpT_Pim_Sm_Join_Prune_Src *src = ip_pim_sm_join_prune_src_alloc();
    src->src_addr = entry->src_addr;
    src->wc_bit = entry->wc_bit;
    src->rpt_bit = entry->rpt_bit;
    IpT_Pim_Sm_Join_Prune_List_Elem *elem = ip_pim_sm_join_prune_list_elem_alloc();
    elem->grp_addr = entry->grp_addr;
    // The source goes into one of the two lists, with the matching count set to 1. A join value
    // other than 1 makes a Prune.
    if (join == 1) {
        elem->Num_Join_Srcs = 1;
        prim_prg_list_insert(elem->join_list, src, PRGC_LISTPOS_TAIL);
    } else {
        elem->Num_Prune_Srcs = 1;
        prim_prg_list_insert(elem->prune_list, src, PRGC_LISTPOS_TAIL);
    }
    IpT_Pim_Sm_Join_Prune_Msg *body = ip_pim_sm_join_prune_msg_create();
    // The datagram is multicast, so this field is what tells the routers on the link which of them
    // the message is meant for.
    body->Upstream_Neighbor = next_hop;
    body->Num_Groups = 1;
    body->Holdtime = 65535.0;
    prim_prg_list_insert(body->grp_list, elem, PRGC_LISTPOS_TAIL);
    Packet *pk = ip_pim_sm_pkt_create(IpC_Pim_Sm_Msg_Join_Prune, body);
    if (ip_pim_sm_tracing()) {
        char line[160];
        std::snprintf(line, sizeof line, "Sending a %s towards %s through %s on interface %d.",
                      join == 1 ? "Join" : "Prune", ip_pim_sm_text(target).c_str(), ip_pim_sm_text(next_hop).c_str(),
                      intf);
        ip_pim_sm_trace(line);
    }
    const int payload = (int)prim_pk_total_size_get(pk) + 224;
    ip_pim_sm_send_pkt(sv, pk, payload, 1, sv->all_pim_rte_mcast_addr, intf);
}

// Uses up the datagram: each out interface gets a copy and the original is destroyed at the end,
// even when the table is empty. The source is passed in separately because an entry with wc_bit 1
// holds the RP as its source address.
void ip_pim_sm_mcast_pkt_forward(Sv *sv, IpT_Pim_Sm_Rte_Entry *entry, Packet *dgram, IpT_Address source) {
    bool counted = false;
    for (int i = 0; i < prim_prg_list_size(entry->out_intf_table); i++) {
        const auto *oif =
            static_cast<const IpT_Pim_Sm_Out_Intf_Table_Entry *>(prim_prg_list_access(entry->out_intf_table, i));
        // Counts a datagram once, however many interfaces have local members. With three out
        // interfaces, two of them with local members, three copies are sent and the count goes up
        // by 1.
        if (!counted && entry->wc_bit == 1 && oif->local_members_flag == 1) {
            counted = true;
            if (entry->pkt_count_lptr == NULL) entry->pkt_count_lptr = prim_prg_list_create();
            ip_pim_sm_pkt_count_entry_get(entry->pkt_count_lptr, source)->pkt_count++;
            // The flag keeps a single timer pending for the process, shared by its entries. The
            // first counted datagram starts it, and later ones find the flag set.
            if (sv->data_rate_timer_flag == 0) {
                sv->data_rate_timer_flag = 1;
                prim_intrpt_schedule_self(prim_sim_time() + sv->interval, IpC_Pim_Sm_Data_Rate_Code);
                ip_pim_sm_trace("Starting the Data Rate timer.");
            }
        }
        ip_pim_sm_dgram_handover(oif->intf_index, prim_pk_copy(dgram));
    }
    prim_pk_destroy(dgram);
}

// Moves a source from the tree through the RP to its shortest path. An existing entry with rpt_bit
// 0 has already switched and is left alone; one with rpt_bit 1 is converted and keeps its out
// interfaces; without an entry, a new one takes over the out interfaces of wc_entry.
void ip_pim_sm_spt_setup(Sv *sv, IpT_Pim_Sm_Rte_Entry *wc_entry, IpT_Address source) {
    const IpT_Address group = wc_entry->grp_addr;
    IpT_Pim_Sm_Rte_Entry *e = ip_pim_sm_mcast_rte_entry_get(sv, group, source, 0);
    bool created = false;
    if (e != NULL) {
        if (e->rpt_bit != 1) return;
        // Cleared before the Join is sent, because the message copies this bit from the entry.
        e->rpt_bit = 0;
        ip_pim_sm_trace("The RPT-bit of the above (S, G) entry is set. Resetting it.");
    } else {
        e = ip_pim_sm_rte_entry_spt_create(source, group);
        ip_pim_sm_oif_table_copy(wc_entry->out_intf_table, e->out_intf_table);
        ip_pim_sm_mcast_rte_entry_add(sv, e, IpC_Pim_Sm_Add_At_Head);
        created = true;
    }
    int intf = -1;
    // An attached source needs no Join, and this test has then already set the interface.
    // Otherwise the next hop lookup below supplies it.
    if (!ip_pim_sm_addr_directly_attached(sv, source, &intf)) {
        ip_pim_sm_send_join_prune_msg(sv, e, source, 1);
        IpT_Address next_hop = IpC_Address_Invalid;
        ip_pim_sm_next_hop_or_end(sv, source, &next_hop, &intf);
    }
    e->in_intf = intf;
    /* A new entry never sends the source's datagrams back out of the
     * interface they arrive on. */
    if (created) {
        // Both kinds are removed because a row goes only when both its flags are 0. If the copied
        // table has interfaces 1 and 2 and the source arrives on 2, only 1 is left.
        ip_pim_sm_oif_table_remove(e->out_intf_table, intf, IpC_Pim_Sm_Local_Members);
        ip_pim_sm_oif_table_remove(e->out_intf_table, intf, IpC_Pim_Sm_Downstream_Members);
    }
    ip_pim_sm_sim_log_handles_init();
    prim_prg_log_entry_write(ip_pim_sm_prot_result_loghndl,
                             "RESULT(S):\n This multicast router is switching to a\n Shortest Path Tree (SPT) for the "
                             "Source,\n %s and the Group, %s.\n Note that all the multicast routers along\n the "
                             "shortest path from this router to the\n Source will be switching to SPT.\n\n",
                             ip_pim_sm_text(source).c_str(), ip_pim_sm_text(group).c_str());
}

/* ---- logs, trace and exit ---- */

void ip_pim_sm_sim_log_handles_init(void) { ip_pim_sm_log_handles_create(); }

// Only writes the entry; the run is ended by the caller through ip_pim_sm_error. The group is
// passed twice because the text names it twice.
void ip_pim_sm_log_no_rp_found(const char *group_text) {
    ip_pim_sm_sim_log_handles_init();
    prim_prg_log_entry_write(ip_pim_sm_lowlevel_error_loghndl,
                             "ERROR(S):\n No Rendezvous Point (RP) information for the\n IP group address, %s, could "
                             "be found\n in the list.\n\nACTION(S):\n Terminating the simulation.\n\nSUGGESTION(S):\n "
                             "Specify a Rendezvous Point for the IP group,\n %s, using 'IP Multicast RP Information'\n "
                             "attribute of IP Attribute Config node model.\n\n",
                             group_text, group_text);
}

// The text holds three places for the address, hence the three equal arguments; they must be kept
// in step when the wording changes.
void ip_pim_sm_log_no_ucast_rte_found(const char *addr_text) {
    ip_pim_sm_sim_log_handles_init();
    prim_prg_log_entry_write(ip_pim_sm_lowlevel_error_loghndl,
                             "ERROR(S):\n Could not find a Unicast route to the address,\n %s.\n\nACTION(S):\n "
                             "Terminating the simulation.\n\nPOSSIBLE CAUSE(S):\n 1. The unicast routing protocols "
                             "haven't yet converged.\n 2. No unicast route exists for the address, %s.\n\n"
                             "SUGGESTION(S):\n 1. Wait until the unicast routing protocols converge,\n    before "
                             "sending multicast traffic.\n 2. Make sure that the IP interface to which the unicast\n "
                             "   IP address, %s is assigned is attached to a link.\n\n",
                             addr_text, addr_text, addr_text);
}

void ip_pim_sm_log_no_dr_info_found(int intf) {
    ip_pim_sm_sim_log_handles_init();
    prim_prg_log_entry_write(ip_pim_sm_lowlevel_error_loghndl,
                             "ERROR(S):\n No Designator Router (DR) information could be\n found in the list for the "
                             "IP interface, %d.\n\nACTION(S):\n Terminating the simulation.\n\nSUGGESTION(S):\n If "
                             "you have made any changes to ip_pim_sm\n process model, make sure that the changes\n "
                             "are correct. Otherwise, report this to Quorin\n Technical Support.\n\n",
                             intf);
}

void ip_pim_sm_mcast_rte_entry_odb_print(const IpT_Pim_Sm_Rte_Entry *entry) {
    char src[80], grp[80], wc[40], rpt[40], spt[40], in[48];
    std::snprintf(src, sizeof src, "Source Address  \t:\t\t%s", ip_pim_sm_text(entry->src_addr).c_str());
    std::snprintf(grp, sizeof grp, "IP Group Address\t:\t\t%s", ip_pim_sm_text(entry->grp_addr).c_str());
    std::snprintf(wc, sizeof wc, "WC-bit          \t:\t\t%d", entry->wc_bit);
    std::snprintf(rpt, sizeof rpt, "RPT-bit         \t:\t\t%d", entry->rpt_bit);
    std::snprintf(spt, sizeof spt, "SPT-bit         \t:\t\t%d", entry->spt_bit);
    // An undefined interface is printed by name, so that the marker value is not mistaken for a
    // real index.
    if (entry->in_intf == VMC_INT_UNDEF)
        std::snprintf(in, sizeof in, "In Interface    \t:\t\tVMC_INT_UNDEF");
    else
        std::snprintf(in, sizeof in, "In Interface    \t:\t\t%d", entry->in_intf);
    // Built as a string because the number of rows has no fixed limit. Interface 1 with local
    // members and interface 4 with downstream members print as (1[1, 0], 4[0, 1]).
    std::string oif = "Out Interface Table\t:\t\t(";
    for (int i = 0; i < prim_prg_list_size(entry->out_intf_table); i++) {
        const auto *o =
            static_cast<const IpT_Pim_Sm_Out_Intf_Table_Entry *>(prim_prg_list_access(entry->out_intf_table, i));
        // Large enough for one row: three 32-bit numbers of up to 11 characters plus separators
        // and the final zero take 40 characters.
        char one[48];
        std::snprintf(one, sizeof one, "%s%d[%d, %d]", i ? ", " : "", o->intf_index, o->local_members_flag,
                      o->downstream_members_flag);
        oif += one;
    }
    oif += ")";
    // The argument list has no count and ends at the NULL, which is cast so that a pointer is
    // passed through the variable arguments.
    prim_prg_odb_print_major(
        src, grp, wc, rpt, spt, in, oif.c_str(),
        "                \t\t\tformat: (Out Intf [local_members_flag, downstream_members_flag],...)",
        (const char *)NULL);
}

// Callers rely on this not returning: ip_pim_sm_rp_or_end has no value to give back after it, and
// ip_pim_sm_next_hop_or_end would leave its outputs unset.
PRIM_NORETURN void ip_pim_sm_error(const char *message) {
    prim_sim_end("Error in ip_pim_sm process model: ", message,
                 "Check simulation log messages from the PIM-SM model for more information.",
                 "Simulation Logging can be enabled/disabled in the Simulation Editor.");
}
