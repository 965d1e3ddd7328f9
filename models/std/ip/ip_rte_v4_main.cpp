/*
 * ip_rte_v4_main.cpp: the main loop of the IP routing process after its
 * start-up: admission of datagrams (arrival), the processor model
 * (svc_start, svc_compl) and the classification of events (idle exit).
 *
 * Datagrams come from the interface streams, from ip_encap_v4 (locally
 * originated) and from IP's children, which invoke IP directly with the
 * datagram in the shared block (input stream -1). The arrival checks a
 * datagram, gives it its route indication (the "ip_rte_ind_v4" ICI with a
 * new record, attached to the datagram), filters it (IP cloud, firewall,
 * CAR), takes the routing decision and queues it. Under central processing
 * one processor serves subqueue 0 at 1/"service_rate" per datagram; under
 * slot-based processing every slot serves its own queue and the central
 * processor serves locally originated datagrams and the hand-over between
 * slots. The code of a service-completion self interrupt names the
 * processor: -1 central, -2 central finishing a hand-over, k slot k.
 *
 * A child that invokes IP during a remote interrupt satisfies both the
 * arrival and the remote-request exits of idle: the arrival wins (the
 * guards are exclusive). A central-queue insertion warning for a locally
 * originated datagram names 0.0.0.0 as the receiving interface.
 */
#include <cstdio>
#include <string_view>

#include "ip_notif_log_support.h"
#include "ip_qos_car_policer.h"
#include "ip_rtab.h"
#include "ip_rte_v4_main.h"
#include "nmu_bgutil_routed.h"
#include "nmu_devices.h"

using Sv = IpT_Rte_V4_Sv;
using Tv = IpT_Rte_V4_Tv;

namespace {

/* The routing decision's outcome for one datagram. */
struct IpT_Rte_Decision {
    IpT_Address next_hop = IpC_Address_Invalid;
    // The multicast lookup does not fill in this flag, so for class D destinations the default of
    // 0 stands.
    int bcast = 0;
    int deliver = 0;
    int discard = 0;
    // The value -1 means that no outgoing interface has been found. It goes into the record as it
    // is when the lookup sets none.
    int out_pos = -1;
    IpT_Interface_Info *out_intf = NULL;
    // This is set by the unicast lookup alone. For multicast the minor port is kept directly in
    // the record, and ip_rte_arrival_outcome_store leaves it untouched there.
    int minor_port = 0;
};

void ip_rte_trace_line(const char *fmt_line) { prim_prg_odb_print_minor(fmt_line, (const char *)NULL); }

void ip_rte_dotted(char (&buf)[IpC_Address_Text_Size], IpT_Address addr) { ip_address_print(NMU_TEXT_BUF(buf), addr); }

/* Consumes dgram with its route indication. */
void ip_rte_drop(Sv *sv, Packet *dgram) { ip_rte_dgram_discard(sv, dgram, prim_pk_ici_get(dgram)); }

/* Step 2: the arriving datagram and its input stream (ours). */
Packet *ip_rte_arrival_dgram_take(Sv *sv, const Tv *tv, int *instrm_ptr) {
    if (tv->child_invoked) {
        Packet *pk = sv->ip_ptc_mem_ptr->child_pkptr;
        // The datagram now belongs to this process. Clearing the shared pointer keeps a later
        // invocation from picking up the same datagram again.
        sv->ip_ptc_mem_ptr->child_pkptr = NULL;
        *instrm_ptr = IpC_Instrm_Child;
        if (pk == NULL) ip_rte_error("Unable to get packet from input stream.");
        return pk;
    }
    *instrm_ptr = prim_intrpt_strm();
    Packet *pk = prim_pk_get(*instrm_ptr);
    if (pk == NULL) ip_rte_error("Unable to get packet from input stream.");
    return pk;
}

/* Steps 3 to 5: format, IP cloud and firewall; false when dropped. */
bool ip_rte_arrival_filters_pass(Sv *sv, Packet *pk, double *proxy_delay_ptr) {
    char format[64] = "";
    prim_pk_format(pk, format);
    // No route indication is attached while these filters run, which is why their drops pass NULL
    // as the ICI.
    if (std::string_view(format) != IpC_Dgram_Format) {
        ipnl_protwarn_pkformat(prim_pk_id(pk), prim_pk_tree_id(pk), format);
        ip_rte_dgram_discard(sv, pk, NULL);
        return false;
    }
    // The probability is a percentage: with a value of 5, a draw below 5 out of 100 drops the
    // datagram, and with 0 none is dropped. The flag is tested first, so a node that is no cloud
    // draws no random number.
    if (sv->ipcloud_flag == 1 && prim_dist_uniform(100.0) < sv->packet_discard_probability) {
        ip_rte_dgram_discard(sv, pk, NULL);
        return false;
    }
    *proxy_delay_ptr = 0.0;
    // The firewall also gives the proxy delay of an accepted datagram. It is not spent here but
    // kept in the record, and ip_rte_svc_start adds it to the service time.
    if (sv->firewall_flag == 1 && !nmu_dv_firewall_accept(pk, sv->proxy_info_table_lptr, proxy_delay_ptr)) {
        ipnl_firewall_dgram_reject_log_write();
        ip_rte_dgram_discard(sv, pk, NULL);
        return false;
    }
    return true;
}

/* Step 7: a datagram from ip_encap_v4 or a child. The RSVP route ICI is
 * returned for the decision (which destroys it). */
Ici *ip_rte_arrival_local_set(Sv *sv, IpT_Dgram_Fields *fields, IpT_Rte_Ind_Ici_Fields *rte_ind, int instrm) {
    // An identification of 0 means that none has been given yet. A datagram that already has one
    // keeps it, and the counter does not advance.
    if (fields->ident == 0) fields->ident = sv->dgram_id++;
    rte_ind->via_central_buffer = 0;
    // The slot -1 marks a datagram that came in on no slot. ip_rte_slot_move relies on it to send
    // the datagram straight to its output slot instead of through the central buffer.
    rte_ind->in_slot = -1;
    rte_ind->in_strm = instrm;
    rte_ind->arrival_time = prim_sim_time();
    // When a child invokes IP, the current interrupt is not the delivery of this datagram, so its
    // ICI must not be read here.
    Ici *ici = instrm == IpC_Instrm_Child ? NULL : prim_intrpt_ici();
    // This return has to come before the multicast part, which would destroy the ICI that the
    // routing decision still needs.
    if (fields->protocol == IpC_Protocol_Rsvp) return ici;
    if (!ip_rte_is_class_d(fields->dest_addr)) return NULL;
    // The sender chooses the outgoing ports of a multicast datagram. ip_encap_v4 passes them in
    // the ICI, which is used up here, while the other branch reads them from the block shared with
    // the children.
    if (ici != NULL) {
        prim_ici_attr_get(ici, "multicast_major_port", &rte_ind->out_major_port);
        prim_ici_attr_get(ici, "multicast_minor_port", &rte_ind->out_minor_port);
        prim_ici_destroy(ici);
    } else {
        rte_ind->out_major_port = sv->ip_ptc_mem_ptr->major_port;
        rte_ind->out_minor_port = sv->ip_ptc_mem_ptr->minor_port;
    }
    return NULL;
}

/* Step 8: a received datagram; the interface it came in on, or NULL. */
IpT_Interface_Info *ip_rte_arrival_received_set(Sv *sv, Packet *pk, IpT_Rte_Ind_Ici_Fields *rte_ind, int instrm) {
    IpT_Interface_Info *in_intf = NULL;
    const int n = prim_prg_list_size(sv->interface_table_ptr);
    // The scan stops at the first interface with this input stream. If none matches, the record
    // keeps the receiving values it was created with and the method returns NULL.
    for (int pos = 0; pos < n && in_intf == NULL; pos++) {
        IpT_Interface_Info *intf = ip_rte_intf_at(sv, pos);
        if (intf->input_stream != instrm) continue;
        in_intf = intf;
        rte_ind->interface_received = intf->addr_range->address;
        rte_ind->major_port_received = intf->index;
        rte_ind->in_iface_pos = pos;
        rte_ind->in_slot = intf->slot;
        rte_ind->in_mtu = intf->mtu;
        rte_ind->in_load = intf->load;
        rte_ind->in_reliability = intf->reliability;
        rte_ind->speed = intf->data_rate;
    }
    rte_ind->in_strm = instrm;
    rte_ind->arrival_time = prim_sim_time();
    rte_ind->via_central_buffer = 0;
    Ici *ici = prim_intrpt_ici();
    if (ici == NULL) {
        // Without an ICI the lower layer has named no minor port, so the same-port check in
        // forwarding compares against the unspecified value.
        rte_ind->minor_port_received = IpC_Port_Unspecified;
    } else {
        // An ICI that is present must name the minor port. Going on without it would make the
        // same-port check meaningless, so the simulation ends.
        if (!prim_ici_attr_exists(ici, "minor_port") ||
            !prim_ici_attr_get(ici, "minor_port", &rte_ind->minor_port_received))
            prim_sim_end("Error in IP routing process model (ip_rte_v4):", "Unable to obtain minor_port from the ICI",
                         "associated with the incoming packet.", NULL);
        prim_ici_destroy(ici);
    }
    if (in_intf != NULL && prim_prg_odb_pktrace_active(pk)) {
        char addr[IpC_Address_Text_Size], line[128];
        ip_rte_dotted(addr, in_intf->addr_range->address);
        if (sv->processing_scheme == 1)
            std::snprintf(line, sizeof line, "Packet ID (%d) [Tree ID %d] arrived on interface %s slot %d",
                          prim_pk_id(pk), prim_pk_tree_id(pk), addr, in_intf->slot);
        else
            std::snprintf(line, sizeof line, "Packet ID (%d) [Tree ID %d] arrived on interface %s", prim_pk_id(pk),
                          prim_pk_tree_id(pk), addr);
        ip_rte_trace_line(line);
    }
    return in_intf;
}

/* Steps 8 and 9: the incoming CAR profile; false when it drops pk. */
bool ip_rte_arrival_car_pass(Sv *sv, Packet *pk, const IpT_Rte_Ind_Ici_Fields *rte_ind) {
    const int pos = rte_ind->in_iface_pos;
    // A datagram is passed without policing when its interface is unknown, lies beyond the
    // configured profiles or when there are no incoming profiles at all. The bounds test protects
    // the array accesses below.
    if (pos < 0 || pos >= sv->car_num_interfaces || sv->car_incoming_profile_ptr == NULL) return true;
    IpT_Car_Profile *profile = sv->car_incoming_profile_ptr[pos];
    if (profile == NULL || profile->status != 1) return true;
    if (Ip_Qos_Car_Policy_Limit(pk, pos, profile, sv->car_incoming_info_ptr[pos]) != 1) return true;
    // The drop is counted while the datagram still exists, because the count reads its size.
    // ip_rte_drop then consumes the datagram together with its record.
    ip_rte_car_drop_count(sv, pk, pos, true);
    ip_rte_drop(sv, pk);
    return false;
}

/* Step 11: the broadcast position (-1 every interface), or none. */
int ip_rte_arrival_bcast_pos(const Sv *sv, IpT_Address dest) {
    // Two special values must be kept apart: -1 is a broadcast on every interface, while
    // IpC_Bcast_Pos_None means no broadcast at all.
    if (dest == IpI_Broadcast_Addr) return -1;
    const int n = prim_prg_list_size(sv->interface_table_ptr);
    for (int pos = 0; pos < n; pos++) {
        const IpT_Interface_Info *intf = ip_rte_intf_at(sv, pos);
        if (ip_address_range_check(dest, intf->addr_range) == 1 &&
            ip_address_is_broadcast(dest, intf->addr_range->subnet_mask))
            return pos;
    }
    return IpC_Bcast_Pos_None;
}

/* Step 14: the routing decision; false when the datagram was dropped. */
bool ip_rte_arrival_route(Sv *sv, Packet *pk, IpT_Dgram_Fields *fields, IpT_Rte_Ind_Ici_Fields *rte_ind, Ici *route_ici,
                          int bcast_flag, int skip_local, bool trace, IpT_Rte_Decision *d) {
    const IpT_Address dest = fields->dest_addr;
    const int ok = ip_rte_is_class_d(dest)
                       ? ip_rte_mcast_datagram_dest_get(sv, pk, route_ici, rte_ind, dest, &d->next_hop, &d->deliver,
                                                        &d->discard, fields->protocol, &d->out_pos, &d->out_intf)
                       : ip_rte_datagram_dest_get(sv, pk, route_ici, skip_local, bcast_flag, dest, rte_ind->in_strm,
                                                  fields->dest_internal_add, fields->protocol, &d->next_hop, &d->bcast,
                                                  &d->deliver, &d->discard, &d->out_pos, &d->out_intf, &d->minor_port);
    // Both lookups report success as -1, so any other value means that no route was found.
    if (ok == -1) return true;
    if (trace) {
        char addr[IpC_Address_Text_Size], line[96];
        ip_rte_dotted(addr, dest);
        std::snprintf(line, sizeof line, "Routing error: Unable to route packet destined for (%s)", addr);
        ip_rte_trace_line(line);
    }
    // After this the datagram and its record are gone, so the caller has to stop when it gets
    // false.
    ip_rte_drop(sv, pk);
    return false;
}

/* Step 16: the outgoing interface and the outcome into the record. */
void ip_rte_arrival_outcome_store(const Sv *sv, IpT_Rte_Ind_Ici_Fields *rte_ind, IpT_Address dest, int bcast_pos,
                                  const IpT_Rte_Decision *d) {
    const IpT_Interface_Info *out = d->out_intf;
    // For a directed broadcast the interface whose subnet matched decides, in place of the one the
    // lookup gave.
    if (d->bcast == 1 && bcast_pos >= 0) out = ip_rte_intf_at(sv, bcast_pos);
    // Without an interface the outgoing fields keep the values from the record's creation.
    // ip_rte_compression_apply tests out_mtu for -1 and then looks for an MTU elsewhere.
    if (out != NULL) ip_rte_out_intf_set(rte_ind, out);
    rte_ind->dest_addr = dest;
    rte_ind->next_addr = d->next_hop;
    rte_ind->bcast_flag = d->bcast;
    rte_ind->deliver_flag = d->deliver;
    rte_ind->discard_flag = d->discard;
    rte_ind->bcast_iface_pos = bcast_pos;
    rte_ind->out_iface_pos = d->out_pos;
    // For multicast, out_minor_port may already hold the port chosen by the sender, and the
    // decision's default of 0 would overwrite it.
    if (!ip_rte_is_class_d(dest)) rte_ind->out_minor_port = d->minor_port;
}

/* Steps 17 to 19: decompression and compression delays. */
void ip_rte_arrival_comp_delays(Sv *sv, Packet *pk, IpT_Dgram_Fields *fields, IpT_Rte_Ind_Ici_Fields *rte_ind) {
    double decomp = 0.0, comp = 0.0;
    const int m = fields->comp_method;
    // Header and per-interface compression is undone at each hop. Per-virtual-circuit compression
    // lasts until the destination, so it is undone only for a datagram delivered here.
    if (m == IpC_Dgram_Comp_Tcpip_Header || m == IpC_Dgram_Comp_Per_Interface ||
        (m == IpC_Dgram_Comp_Per_Virtual_Circuit && rte_ind->deliver_flag == 1)) {
        decomp = ip_rte_decomp_delay_compute(sv, pk, fields);
        // The payload length is restored from the uncompressed size. The header is the packet size
        // minus the old payload: 4160 bits with a payload of 500 bytes leave 160 bits, and an
        // original size of 8160 bits gives (8160 - 160) / 8 = 1000 bytes. This needs the packet to
        // have its compressed size still.
        if (m == IpC_Dgram_Comp_Per_Virtual_Circuit)
            fields->frag_len =
                (int)((fields->original_size - ((double)prim_pk_total_size_get(pk) - 8.0 * fields->frag_len)) / 8);
        // The header now says uncompressed, but the packet size does not change yet. The flag
        // below makes ip_rte_svc_compl restore the size once the service time has passed, so the
        // datagram waits in the queue with the size it arrived with.
        fields->comp_method = IpC_Dgram_Comp_None;
        rte_ind->decompressed = 1;
    }
    // The compression delay is charged here only if the first processor to serve the datagram also
    // serves its output: central processing, or the same slot for input and output. Otherwise
    // ip_rte_out_comp_delay works it out when the datagram reaches its output slot.
    const bool served_at_output =
        sv->processing_scheme == 0 || (rte_ind->out_slot >= 0 && rte_ind->in_slot == rte_ind->out_slot);
    // A limited broadcast is left out because its copies go to different interfaces, and each copy
    // is compressed for its own in ip_rte_datagram_broadcast. Delivered and discarded datagrams do
    // not leave at all.
    const bool leaves = !(rte_ind->bcast_flag == 1 && rte_ind->bcast_iface_pos == -1) && rte_ind->deliver_flag != 1 &&
                        rte_ind->discard_flag != 1;
    if (served_at_output && leaves) {
        const IpT_Compression_Info *scheme = ip_rte_out_scheme(sv, rte_ind);
        if (scheme != NULL) comp = ip_rte_comp_delay_and_size_compute(sv, pk, scheme, rte_ind);
    }
    // Both delays are kept as one sum, which ip_rte_svc_start adds to the service time and then
    // clears.
    if (comp + decomp != 0.0) rte_ind->comp_delay = comp + decomp;
}

/* Step 20a: an IP cloud handles the datagram within its arrival. */
void ip_rte_dgram_dispatch(Sv *sv, Packet *pk, IpT_Rte_Ind_Ici_Fields *rte_ind) {
    // The order of the tests ranks the outcomes: discard comes before broadcast, broadcast before
    // delivery and delivery before forwarding. Each branch hands the datagram on, so neither it
    // nor the record may be used after this call.
    if (rte_ind->discard_flag == 1)
        ip_rte_drop(sv, pk);
    else if (rte_ind->bcast_flag == 1)
        ip_rte_datagram_broadcast(sv, rte_ind->dest_addr, pk, rte_ind->bcast_iface_pos, rte_ind);
    else if (rte_ind->deliver_flag == 1)
        ip_rte_datagram_higher_layer_forward(sv, pk, rte_ind->dest_addr);
    else
        ip_rte_datagram_interface_forward(sv, rte_ind->dest_addr, rte_ind->next_addr, pk, rte_ind->out_iface_pos,
                                          rte_ind);
}

/* Step 20b and c: queue for the datagram's processor. */
void ip_rte_arrival_queue(Sv *sv, Tv *tv, Packet *pk, const IpT_Rte_Ind_Ici_Fields *rte_ind, bool trace) {
    const bool local = ip_rte_locally_originated(sv, rte_ind->in_strm);
    /* The arrival address's text, written only when the datagram is dropped. */
    char addr[IpC_Address_Text_Size];
    const IpT_Address arrived_on = local ? IpI_Default_Addr : rte_ind->interface_received;
    // Under slot-based processing a datagram generated here has no input slot, so it joins the
    // central queue just as all datagrams do under central processing.
    if (sv->processing_scheme == 0 || local) {
        if (prim_subq_pk_insert(0, pk, PRGC_LISTPOS_TAIL) != 0) {
            ip_rte_dotted(addr, arrived_on);
            // The warning comes before the drop because it reads the ids of the datagram. The
            // inserted flag stays 0 on this path.
            ipnl_reswarn_pktinsert(prim_pk_id(pk), prim_pk_tree_id(pk), addr);
            ip_rte_drop(sv, pk);
            return;
        }
        tv->inserted = 1;
        // The status is taken from the processor that cpu_code names on the next line.
        // ip_rte_svc_start uses the same code to find the queue and the service rate, so the two
        // values have to be set together.
        sv->server_status = sv->central_server_status;
        sv->cpu_code = IpC_Cpu_Central;
        return;
    }
    NmuT_Dv_Slot_Elem *slot = ip_rte_slot_get(sv, rte_ind->in_slot);
    if (slot == NULL) ip_rte_error("The slot of the receiving interface does not exist.");
    // A refused datagram has changed nothing in the slot and is still ours, so it is reported and
    // dropped here.
    if (!ip_rte_slot_enqueue(slot, pk)) {
        ip_rte_dotted(addr, arrived_on);
        if (trace) {
            char line[160];
            std::snprintf(line, sizeof line,
                          "Packet ID (%d) [Tree ID %d] arrived on interface %s slot%d has been dropped because of "
                          "full buffer (subqueue)",
                          prim_pk_id(pk), prim_pk_tree_id(pk), addr, rte_ind->in_slot);
            ip_rte_trace_line(line);
        }
        ipnl_reswarn_slot_pktinsert(prim_pk_id(pk), prim_pk_tree_id(pk), addr, rte_ind->in_slot);
        ip_rte_drop(sv, pk);
        return;
    }
    tv->inserted = 1;
    // Here the slot's own busy flag counts, since each slot works independently of the central
    // processor. The code is the slot number, never negative, which is how the service steps tell
    // a slot from the central processor.
    sv->server_status = slot->busy;
    sv->cpu_code = rte_ind->in_slot;
}

/* Svc_compl step 3: compress a datagram generated or forwarded here. */
void ip_rte_compression_apply(Sv *sv, Packet *pk, IpT_Dgram_Fields *fields, IpT_Rte_Ind_Ici_Fields *rte_ind) {
    const bool generated = ip_rte_locally_originated(sv, rte_ind->in_strm);
    // A per-virtual-circuit datagram in transit was compressed at its source and must not be
    // compressed again. The value -1 clears the size left by the previous datagram, so the
    // fragmentation steps do not mistake it for this one's.
    if (fields->comp_method == IpC_Dgram_Comp_None ||
        (fields->comp_method == IpC_Dgram_Comp_Per_Virtual_Circuit && !generated)) {
        sv->dgram_compressed_size = -1.0;
        return;
    }
    // This value outlives the record: ip_rte_pk_frag_send compares it with the MTU, and the
    // fragment plan takes its ratio from it.
    sv->dgram_compressed_size = rte_ind->comp_size;
    int mtu = rte_ind->out_mtu;
    // No outgoing MTU is recorded, so the broadcast position supplies it. For a limited broadcast
    // the last interface is used, which is the one that sends the datagram itself rather than a
    // copy. With no interface found the MTU counts as 0.
    if (mtu == -1) {
        const int n = prim_prg_list_size(sv->interface_table_ptr);
        const IpT_Interface_Info *intf =
            ip_rte_intf_at(sv, rte_ind->bcast_iface_pos == -1 ? n - 1 : rte_ind->bcast_iface_pos);
        mtu = intf != NULL ? intf->mtu : 0;
    }
    // A negative size means that none was computed. A per-interface size above the MTU is held
    // back: with an MTU of 1500 bytes, 12000 bits are applied and 12001 are not, because the
    // datagram then has to be cut at full size and its fragments compressed one by one.
    if (!(fields->comp_method == IpC_Dgram_Comp_Per_Interface && sv->dgram_compressed_size > 8.0 * mtu) &&
        sv->dgram_compressed_size >= 0.0) {
        const int before = (int)prim_pk_total_size_get(pk);
        // The full size must be saved before the packet size is overwritten, as decompression has
        // nothing else to restore it from.
        fields->original_size = before;
        prim_pk_total_size_set(pk, (Pk_Size)sv->dgram_compressed_size);
        ip_rte_comp_decomp_trace_print(pk, fields->comp_method, before, (int)sv->dgram_compressed_size, "compression");
    }
    rte_ind->comp_size = -1.0;
}

/* Svc_compl step 4: the central processor hands a datagram to its output
 * slot. */
void ip_rte_slot_handover(Sv *sv, Packet *pk, IpT_Rte_Ind_Ici_Fields *rte_ind) {
    const int out_slot = rte_ind->out_slot;
    NmuT_Dv_Slot_Elem *slot = ip_rte_slot_get(sv, out_slot);
    if (slot == NULL) ip_rte_error("The output slot of a datagram does not exist.");
    // The delay is worked out now but spent at the output slot, either in the service begun below
    // or, if the slot is busy, through comp_delay when its turn comes.
    const double comp = ip_rte_out_comp_delay(sv, pk, rte_ind);
    if (!ip_rte_slot_enqueue(slot, pk)) {
        if (prim_prg_odb_pktrace_active(pk)) {
            char line[96];
            std::snprintf(line, sizeof line, "Packet ID (%d) [Tree ID %d] being forwarded from central", prim_pk_id(pk),
                          prim_pk_tree_id(pk));
            char line2[96];
            std::snprintf(line2, sizeof line2, "processor to output slot %d dropped because of full queue.", out_slot);
            prim_prg_odb_print_minor(line, line2, (const char *)NULL);
        }
        const IpT_Interface_Info *out = ip_rte_intf_at(sv, rte_ind->out_iface_pos);
        char addr[IpC_Address_Text_Size];
        // The warning names the address of the outgoing interface here, or the default address
        // when the record has no interface position to go by.
        ip_rte_dotted(addr, out != NULL ? out->addr_range->address : IpI_Default_Addr);
        ipnl_reswarn_slot_pktinsert(prim_pk_id(pk), prim_pk_tree_id(pk), addr, out_slot);
        ip_rte_drop(sv, pk);
    } else {
        // The datagram is in the slot's queue at this point, and its via_central_buffer mark is
        // still set. When the slot has served it, ip_rte_svc_compl therefore forwards it at once.
        ip_rte_slot_service_begin(sv, slot, out_slot, pk, rte_ind, comp);
    }
    // The event ends as one of the central processor, whichever code the completion had, so the
    // following steps look at subqueue 0 again.
    sv->cpu_code = IpC_Cpu_Central;
}

}  // namespace

/* First octet 224 to 239 (ip_address_class would end the run for 240 and
 * above, the limited broadcast among them). */
bool ip_rte_is_class_d(IpT_Address addr) { return (addr >> 28) == 0xeu; }

// Covers both local sources: the stream from ip_encap_v4 and the marker for an invocation by a
// child. The answer decides on the TTL decrement, the central queue under slot-based processing
// and the received-packet statistics.
bool ip_rte_locally_originated(const Sv *sv, int instrm) {
    return instrm == sv->instrm_from_ip_encap || instrm == IpC_Instrm_Child;
}

// The slot number is the position in the slot table. A number outside it, including the -1 of a
// datagram without a slot, gives NULL, which the callers test.
NmuT_Dv_Slot_Elem *ip_rte_slot_get(const Sv *sv, int slot) {
    if (sv->slot_table_ptr == NULL || slot < 0 || slot >= prim_prg_list_size(sv->slot_table_ptr)) return NULL;
    return (NmuT_Dv_Slot_Elem *)prim_prg_list_access(sv->slot_table_ptr, slot);
}

/* The compression scheme of the interface a datagram leaves through now. */
const IpT_Compression_Info *ip_rte_out_scheme(const Sv *sv, const IpT_Rte_Ind_Ici_Fields *rte_ind) {
    // For a limited broadcast this position would be -1, which names no single interface. Both
    // callers sort that case out before they ask for a scheme.
    const int pos = rte_ind->bcast_flag == 1 ? rte_ind->bcast_iface_pos : rte_ind->out_iface_pos;
    const IpT_Interface_Info *intf = ip_rte_intf_at(sv, pos);
    if (intf == NULL) return NULL;
    auto *scheme = (const IpT_Compression_Info *)intf->compression_info;
    // An interface set to no compression gives NULL just like one without a scheme, so callers
    // need a single test.
    return scheme != NULL && scheme->method != IpC_Dgram_Comp_None ? scheme : NULL;
}

/* Svc_start step 4: the background-traffic delay. */
double ip_rte_bgutil_delay(Sv *sv, Packet *pk, double service_time) {
    if (sv->do_bgutil != 1) return 0.0;
    // The state pointer is passed by address and kept in the process state, so the calculation can
    // carry its state from one datagram to the next.
    return nmu_bgutil_router_delay_calculate(pk, prim_sim_time(), service_time, &sv->bgutil_routed_state_ptr);
}

/* Schedules the service completion of code; false when invalid. */
bool ip_rte_service_schedule(double delay, int code) {
    // Callers mark a processor busy only when this returns true. A processor marked busy without a
    // pending completion would never be freed, since the completion event is what clears the flag.
    if (prim_ev_valid(prim_intrpt_schedule_self(prim_sim_time() + delay, code))) return true;
    ip_rte_warn("Unable to schedule service completion.");
    return false;
}

// Counts one CAR drop for an interface. It has to run before the datagram is discarded, because it
// reads the size and the id.
void ip_rte_car_drop_count(Sv *sv, Packet *pk, int pos, bool incoming) {
    // The handles lie in one flat array with a block per interface: the block of position 2 starts
    // at 2 * IpC_Car_Stats_Per_Intf, and the constants below are offsets into it.
    Stathandle *stats = &sv->car_stat_info_ptr[pos * IpC_Car_Stats_Per_Intf];
    const int bits = incoming ? IpC_Car_Stat_In_Bits : IpC_Car_Stat_Out_Bits;
    const int pkts = incoming ? IpC_Car_Stat_In_Pkts : IpC_Car_Stat_Out_Pkts;
    prim_stat_write(stats[bits], (double)prim_pk_total_size_get(pk));
    // The value is followed by a 0 at the same simulation time, so a drop shows as a single pulse
    // and does not stay as the level until the next one.
    prim_stat_write(stats[bits], 0.0);
    prim_stat_write(stats[pkts], 1.0);
    prim_stat_write(stats[pkts], 0.0);
    if (prim_prg_odb_ltrace_active("car")) {
        char line[80];
        std::snprintf(line, sizeof line, "CAR drops packet %d to conform rate policies.", prim_pk_id(pk));
        if (incoming)
            ip_rte_trace_line(line);
        else
            prim_prg_odb_print_major(line, (const char *)NULL);
    }
}

// A directed broadcast leaves through the interface of its subnet. For a limited broadcast the
// position is -1, and out_iface_pos counts, which ip_rte_datagram_broadcast has set separately in
// each copy's record.
int ip_rte_leaving_pos(const IpT_Rte_Ind_Ici_Fields *rte_ind) {
    return rte_ind->bcast_flag == 1 && rte_ind->bcast_iface_pos != -1 ? rte_ind->bcast_iface_pos
                                                                      : rte_ind->out_iface_pos;
}

// Copies the values of the outgoing interface that later steps read from the record. It overwrites
// speed, which until then held the data rate of the receiving interface.
void ip_rte_out_intf_set(IpT_Rte_Ind_Ici_Fields *rte_ind, const IpT_Interface_Info *out) {
    rte_ind->out_iface_type = out->intf_type;
    rte_ind->out_strm = out->output_stream;
    rte_ind->out_slot = out->slot;
    rte_ind->out_mtu = out->mtu;
    rte_ind->speed = out->data_rate;
}

bool ip_rte_slot_enqueue(NmuT_Dv_Slot_Elem *slot, Packet *pk) {
    const double bits = (double)prim_pk_total_size_get(pk);
    // The buffer may be filled exactly: with a capacity of 12000 bits and 8000 in use, 4000 more
    // bits fit and 4008 do not. On false nothing has changed and the packet still belongs to the
    // caller.
    if (slot->buffer_usage_bits + bits > slot->buffer_capacity) return false;
    prim_prg_list_insert(slot->pk_list, pk, PRGC_LISTPOS_TAIL);
    // The same size is subtracted when the datagram leaves the queue, so the packet size must not
    // change while it waits, or the usage would drift.
    slot->buffer_usage_bits += bits;
    slot->buffer_usage_pkts += 1.0;
    return true;
}

double ip_rte_out_comp_delay(Sv *sv, Packet *pk, IpT_Rte_Ind_Ici_Fields *rte_ind) {
    // A limited broadcast has no single outgoing interface, so no delay is charged for it.
    if (rte_ind->bcast_flag == 1 && rte_ind->bcast_iface_pos == -1) return 0.0;
    const IpT_Compression_Info *scheme = ip_rte_out_scheme(sv, rte_ind);
    return scheme != NULL ? ip_rte_comp_delay_and_size_compute(sv, pk, scheme, rte_ind) : 0.0;
}

// Begins the service of a datagram at its output slot, or leaves its compression delay for later.
// The datagram has to be in the slot's queue already, because the completion takes it from there.
void ip_rte_slot_service_begin(Sv *sv, NmuT_Dv_Slot_Elem *slot, int slot_no, Packet *pk,
                               IpT_Rte_Ind_Ici_Fields *rte_ind, double comp) {
    if (slot->busy) {
        // A busy slot gets to this datagram later. The delay waits in the record, and
        // ip_rte_svc_start adds it when the datagram reaches the head of the queue.
        rte_ind->comp_delay = comp;
        return;
    }
    const double service = 1.0 / slot->processor_speed;
    // The slot number is the completion code, which tells ip_rte_svc_compl whose queue to take the
    // datagram from.
    if (ip_rte_service_schedule(service + comp + ip_rte_bgutil_delay(sv, pk, service), slot_no)) slot->busy = 1;
}

// Creates the ICI and the record and ties both to the datagram: the ICI holds the record, and the
// datagram holds the ICI. From then on a drop has to pass this ICI along so that they are released
// together.
IpT_Rte_Ind_Ici_Fields *ip_rte_ind_ici_attach(Packet *dgram, Ici **ici_ptr) {
    Ici *ici = prim_ici_create(IpC_Rte_Ind_Ici_Format);
    IpT_Rte_Ind_Ici_Fields *rec = ip_rte_ind_ici_fdstruct_create();
    if (ici == NULL || rec == NULL) ip_rte_error("Unable to create the route indication of a datagram.");
    prim_ici_attr_set(ici, IpC_Rte_Ind_Ici_Attr, rec);
    prim_pk_ici_set(dgram, ici);
    *ici_ptr = ici;
    return rec;
}

// Gives NULL when the datagram carries no ICI or when the ICI yields no record. The record still
// belongs to the ICI, so it must not be used once that has been destroyed.
IpT_Rte_Ind_Ici_Fields *ip_rte_ind_fields_get(Packet *dgram) {
    Ici *ici = prim_pk_ici_get(dgram);
    IpT_Rte_Ind_Ici_Fields *rec = NULL;
    if (ici != NULL) prim_ici_attr_get(ici, IpC_Rte_Ind_Ici_Attr, &rec);
    return rec;
}

void ip_rte_event_classify(Tv *tv) {
    tv->intrpt_type = prim_intrpt_type();
    int mode = -1;
    prim_pro_invoker(prim_pro_self(), &mode);
    if (mode != PRIMC_PRO_INVOKER_PROCESS && mode != PRIMC_PRO_INVOKER_KERNEL)
        ip_rte_error("Unable to determine if how IP process got invoked.");
    // ip_rte_arrival_dgram_take relies on this flag to choose between the shared block and the
    // input stream, so the event has to be classified before the arrival is processed.
    tv->child_invoked = mode == PRIMC_PRO_INVOKER_PROCESS ? 1 : 0;
}

void ip_rte_idle_enter(Sv *sv) {
    // The utilization is the central processor's. After an event of a slot, cpu_code is not
    // negative and the statistic is left alone.
    if (sv->central_server_status == 0 && (sv->cpu_code == IpC_Cpu_Central || sv->cpu_code == IpC_Cpu_Central_Handover))
        prim_stat_write(sv->local_utilization_stathandle, 0.0);
}

// Takes one datagram from its source through filters, routing and queuing. After each step that
// can drop it, the method returns at once, since the datagram and its record no longer exist.
void ip_rte_arrival_process(Sv *sv, Tv *tv) {
    // Cleared first so that each early return below reports that nothing was queued. Only
    // ip_rte_arrival_queue sets it.
    tv->inserted = 0;
    const bool label = prim_prg_odb_ltrace_active("ip_rte") != 0;
    int instrm = -1;
    Packet *pk = ip_rte_arrival_dgram_take(sv, tv, &instrm);
    double proxy_delay = 0.0;
    if (!ip_rte_arrival_filters_pass(sv, pk, &proxy_delay)) return;

    Ici *ici = NULL;
    // The route indication is attached only after the filters, whose drops release no ICI. From
    // here on drops go through ip_rte_drop, which passes it along.
    IpT_Rte_Ind_Ici_Fields *rte_ind = ip_rte_ind_ici_attach(pk, &ici);
    rte_ind->proxy_latency = proxy_delay;
    IpT_Dgram_Fields *fields = NULL;
    prim_pk_nfd_access(pk, IpC_Dgram_Fields_Field, &fields);
    if (fields == NULL) {
        ip_rte_drop(sv, pk);
        return;
    }
    const bool local = ip_rte_locally_originated(sv, instrm);
    Ici *route_ici = NULL;
    if (local) {
        route_ici = ip_rte_arrival_local_set(sv, fields, rte_ind, instrm);
    } else {
        ip_rte_arrival_received_set(sv, pk, rte_ind, instrm);
        if (!ip_rte_arrival_car_pass(sv, pk, rte_ind)) return;
    }
    // A TTL of -1 means that the sender has set none. It must get its default before forwarding,
    // which drops a datagram with a TTL of 0 or less.
    if (fields->ttl == -1) fields->ttl = IpC_Dgram_Default_Ttl;

    const IpT_Address dest = fields->dest_addr;
    const int bcast_pos = ip_rte_arrival_bcast_pos(sv, dest);
    const int bcast_flag = bcast_pos != IpC_Bcast_Pos_None ? 1 : 0;
    if (bcast_flag) {
        rte_ind->dest_type = IpC_Dgram_Dest_Broadcast;
    } else if (ip_rte_is_class_d(dest)) {
        rte_ind->dest_type = IpC_Dgram_Dest_Multicast;
    } else {
        // Unicast is what remains after broadcast and class D have been ruled out. The internal
        // index of the destination is looked up only if it is still -1, so one that is already
        // known is kept.
        rte_ind->dest_type = IpC_Dgram_Dest_Unicast;
        if (fields->protocol != IpC_Protocol_Rsvp && fields->dest_internal_add == -1)
            fields->dest_internal_add = ip_rtab_addr_convert(dest);
    }
    // Datagrams generated here are not counted as received.
    if (!local) ip_rte_total_packets_received_stat_update(sv, rte_ind->dest_type, pk);
    const int skip_local = local && sv->within_lan_node == 1 ? 1 : 0;

    IpT_Rte_Decision d;
    if (!ip_rte_arrival_route(sv, pk, fields, rte_ind, route_ici, bcast_flag, skip_local, label, &d)) return;
    if (fields->options_present == 1) ip_rte_dgram_options_process(sv, d.deliver, pk, d.out_pos);
    // The outcome has to be in the record before the delays are worked out, since these read the
    // delivery, discard and broadcast flags and the output slot from it.
    ip_rte_arrival_outcome_store(sv, rte_ind, dest, bcast_flag ? bcast_pos : IpC_Bcast_Pos_None, &d);
    ip_rte_arrival_comp_delays(sv, pk, fields, rte_ind);

    // A cloud has no queue: the datagram is handled completely within this event. The inserted
    // flag stays 0 and the server is reported busy, so nothing here points to a waiting datagram.
    if (sv->ipcloud_flag == 1) {
        ip_rte_dgram_dispatch(sv, pk, rte_ind);
        sv->server_status = 1;
        return;
    }
    ip_rte_arrival_queue(sv, tv, pk, rte_ind, label && prim_prg_odb_pktrace_active(pk));
}

void ip_rte_svc_start(Sv *sv) {
    Packet *pk = NULL;
    double service = 0.0;
    NmuT_Dv_Slot_Elem *slot = NULL;
    if (sv->cpu_code < 0) {
        // The datagram is only looked at and stays at the head of the queue during its service.
        // ip_rte_svc_compl removes it.
        pk = prim_subq_pk_access(0, PRGC_LISTPOS_HEAD);
        if (pk == NULL) ip_rte_error("Unable to get packet from head of queue.");
        service = 1.0 / sv->service_rate;
    } else {
        slot = ip_rte_slot_get(sv, sv->cpu_code);
        pk = slot != NULL && prim_prg_list_size(slot->pk_list) > 0 ? (Packet *)prim_prg_list_access(slot->pk_list, 0)
                                                                   : NULL;
        if (pk == NULL) ip_rte_error("Unable to get packet from head of slot queue.");
        service = 1.0 / slot->processor_speed;
    }
    IpT_Rte_Ind_Ici_Fields *rte_ind = ip_rte_ind_fields_get(pk);
    double extra = 0.0;
    int code = sv->cpu_code;
    if (rte_ind != NULL) {
        extra = rte_ind->comp_delay;
        // The delay is cleared once charged. Under slot-based processing a datagram can be served
        // by its input slot, the central processor and its output slot, and must not pay for the
        // same work at each of them.
        rte_ind->comp_delay = 0.0;
        if (sv->firewall_flag == 1) {
            extra += rte_ind->proxy_latency;
            rte_ind->proxy_latency = 0.0;
        }
        // The central queue mixes datagrams in their first service with those being handed over
        // between slots. The mark in the record tells them apart, and the code passes this on to
        // ip_rte_svc_compl. For a slot the code stays the slot number.
        if (slot == NULL) code = rte_ind->via_central_buffer == 1 ? IpC_Cpu_Central_Handover : IpC_Cpu_Central;
    }
    // If no completion can be scheduled, no busy flag is set and the datagram stays at the head of
    // its queue.
    if (!ip_rte_service_schedule(service + extra + ip_rte_bgutil_delay(sv, pk, service), code)) return;
    if (slot != NULL) {
        slot->busy = 1;
        return;
    }
    // The flag comes from the last completion. If datagrams were still waiting then, the statistic
    // is not written again.
    if (sv->queue_empty) prim_stat_write(sv->local_utilization_stathandle, 100.0);
    sv->central_server_status = 1;
}

// Ends a service: frees the processor, applies the pending size changes and passes the datagram
// on. Between slots a datagram comes here three times: from its input slot, from the central
// processor with the hand-over code, and from its output slot, which finally sends it.
void ip_rte_svc_compl(Sv *sv) {
    sv->cpu_code = prim_intrpt_code();
    Packet *pk = NULL;
    int slot_no = -1;
    if (sv->cpu_code < 0) {
        pk = prim_subq_pk_remove(0, PRGC_LISTPOS_HEAD);
        if (pk == NULL) ip_rte_error("Unable to get packet from head of queue.");
        // Read after the removal, so it tells whether other datagrams are still waiting.
        // ip_rte_svc_start uses it for the utilization statistic.
        sv->queue_empty = prim_q_empty() ? 1 : 0;
        sv->central_server_status = 0;
    } else {
        slot_no = sv->cpu_code;
        NmuT_Dv_Slot_Elem *slot = ip_rte_slot_get(sv, slot_no);
        pk = slot != NULL && prim_prg_list_size(slot->pk_list) > 0
                 ? (Packet *)prim_prg_list_remove(slot->pk_list, PRGC_LISTPOS_HEAD)
                 : NULL;
        if (pk == NULL) {
            char msg[80];
            std::snprintf(msg, sizeof msg, "Unable to get packet from head of queue belonging to slot %d.", slot_no);
            ip_rte_error(msg);
        }
        // The subtraction must come before the size changes below, so that the slot gives back
        // exactly the bits it counted when the datagram was queued.
        slot->buffer_usage_bits -= (double)prim_pk_total_size_get(pk);
        slot->buffer_usage_pkts -= 1.0;
        // The count is a double, but it changes in steps of 1.0, so the comparison with 0.0 is
        // exact.
        sv->queue_empty = slot->buffer_usage_pkts == 0.0 ? 1 : 0;
        slot->busy = 0;
    }
    IpT_Rte_Ind_Ici_Fields *rte_ind = ip_rte_ind_fields_get(pk);
    IpT_Dgram_Fields *fields = NULL;
    prim_pk_nfd_access(pk, IpC_Dgram_Fields_Field, &fields);
    if (rte_ind == NULL || fields == NULL) ip_rte_error("A served datagram has lost its route indication.");
    // Decompression has to come before compression: it restores the size from original_size, which
    // compression overwrites. Clearing the flag keeps the datagram's next service from doing it
    // again.
    if (rte_ind->decompressed) {
        const int before = (int)prim_pk_total_size_get(pk);
        prim_pk_total_size_set(pk, (Pk_Size)fields->original_size);
        rte_ind->decompressed = 0;
        ip_rte_comp_decomp_trace_print(pk, fields->comp_method, before, fields->original_size, "decompression");
    }
    ip_rte_compression_apply(sv, pk, fields, rte_ind);
    // The datagram now waits for its output slot or has been dropped, so this event must not
    // forward it.
    if (sv->cpu_code == IpC_Cpu_Central_Handover) {
        ip_rte_slot_handover(sv, pk, rte_ind);
        return;
    }
    // The mark is set and the code is not the hand-over, so the output slot has finished with the
    // datagram. It goes straight to forwarding, which sends it instead of moving it between slots
    // again.
    if (rte_ind->via_central_buffer == 1) {
        if (prim_prg_odb_pktrace_active(pk)) {
            char line[96], line2[64];
            if (rte_ind->in_slot == -1)
                std::snprintf(line, sizeof line, "Packet ID (%d) [Tree ID %d] originally received from higher layer",
                              prim_pk_id(pk), prim_pk_tree_id(pk));
            else
                std::snprintf(line, sizeof line, "Packet ID (%d) [Tree ID %d] originally received by slot %d",
                              prim_pk_id(pk), prim_pk_tree_id(pk), rte_ind->in_slot);
            std::snprintf(line2, sizeof line2, "forwarded to output port of slot %d", slot_no);
            prim_prg_odb_print_minor(line, line2, (const char *)NULL);
        }
        // The destination and next hop come from the record because the routing decision was made
        // in an earlier event. The position is worked out anew so that a limited-broadcast copy
        // uses its own interface.
        ip_rte_datagram_interface_forward(sv, rte_ind->dest_addr, rte_ind->next_addr, pk, ip_rte_leaving_pos(rte_ind),
                                          rte_ind);
        return;
    }
    // This was the datagram's first service, so the outcome decided on arrival is carried out now.
    // Under slot-based processing forwarding may still queue the datagram for another slot.
    ip_rte_dgram_dispatch(sv, pk, rte_ind);
}
