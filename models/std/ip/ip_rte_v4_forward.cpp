/*
 * ip_rte_v4_forward.cpp: how the IP routing process hands a routed datagram
 * down: broadcast copies, interface forwarding (time to live, same-port
 * drop, the move through the central buffer and the output slots, source
 * address, processing delay), outgoing CAR, fragmentation to the interface
 * MTU and the hand-over to the output queue or the lower layer.
 *
 * Fragmentation is simulated: a fragment is a copy of the datagram's
 * header with its sizes set, and the last fragment carries the whole
 * datagram in "ip_dgram" for the destination's reassembly.
 *
 * A datagram arrives here with its route-indication ICI attached. Every
 * copy of a limited broadcast gets an ICI and a record of its own (a copy
 * of the datagram's), so that forwarding can release each copy's once.
 * Forwarding releases the ICI and record when the datagram is sent down or
 * dropped; while it waits in the central buffer or an output slot, both go
 * with it.
 */
#include <cstdio>

#include "ip_notif_log_support.h"
#include "ip_qos_car_policer.h"
#include "ip_rtab.h"
#include "ip_rte_v4_main.h"

using Sv = IpT_Rte_V4_Sv;

namespace {

void ip_rte_fwd_trace(const char *line) { prim_prg_odb_print_minor(line, (const char *)NULL); }

/* Gives the datagram the source address of an interface (its network
 * address when unnumbered for the internal index). */
void ip_rte_src_from_intf(IpT_Dgram_Fields *fields, const IpT_Interface_Info *intf) {
    fields->src_addr = intf->addr_range->address;
    fields->src_internal_addr = ip_rtab_addr_convert(intf->unnumbered == 1 ? intf->network : intf->addr_range->address);
}

// The pointer leads into the header held by the datagram itself, so a write through it, such as
// the TTL decrement, changes the datagram. Callers use the result without a check and so rely on
// ip_rte_error not coming back.
IpT_Dgram_Fields *ip_rte_fields_of(Packet *dgram) {
    IpT_Dgram_Fields *fields = NULL;
    if (!prim_pk_nfd_access(dgram, IpC_Dgram_Fields_Field, &fields) || fields == NULL)
        ip_rte_error("Unable to get the header of a datagram to forward.");
    return fields;
}

/* The outgoing interface of a limited-broadcast copy goes into its own
 * record, which the later steps read. */
void ip_rte_bcast_record_set(IpT_Rte_Ind_Ici_Fields *rec, const IpT_Interface_Info *intf, int pos) {
    // ip_rte_leaving_pos falls back on out_iface_pos when bcast_iface_pos is -1, so this is what
    // leads each copy of a limited broadcast to its own interface.
    rec->out_iface_pos = pos;
    ip_rte_out_intf_set(rec, intf);
}

/* Broadcast step 1: a copy compressed on its own interface under central
 * processing (the delay is not used). */
void ip_rte_bcast_copy_compress(Sv *sv, Packet *copy, IpT_Rte_Ind_Ici_Fields *rec, const IpT_Interface_Info *intf) {
    auto *scheme = (const IpT_Compression_Info *)intf->compression_info;
    if (sv->processing_scheme != 0 || scheme == NULL || scheme->method == IpC_Dgram_Comp_None) return;
    if (prim_pk_ici_get(copy) == NULL) ip_rte_error("Error in extracting the associated ICI from the IP datagram.");
    ip_rte_comp_delay_and_size_compute(sv, copy, scheme, rec);
    IpT_Dgram_Fields *fields = ip_rte_fields_of(copy);
    // ip_rte_pk_frag_send and the fragment sizing read the compressed size from this state
    // variable, not from the record, so it has to be set before the same copy is forwarded.
    sv->dgram_compressed_size = rec->comp_size;
    // A size of -1 means that there is nothing to apply. A per-interface result larger than the
    // MTU is not applied either: with an MTU of 1500 bytes, 12000 bits are set as the new size,
    // while 12001 bits leave the copy at full size so that its fragments can be compressed one by
    // one.
    if (rec->comp_size != -1.0 &&
        (fields->comp_method != IpC_Dgram_Comp_Per_Interface || rec->comp_size <= 8.0 * intf->mtu)) {
        // The size before compression has to be saved in the header before it is overwritten,
        // since decompression later restores the packet size from original_size.
        const int before = (int)prim_pk_total_size_get(copy);
        fields->original_size = before;
        prim_pk_total_size_set(copy, (Pk_Size)rec->comp_size);
        ip_rte_comp_decomp_trace_print(copy, fields->comp_method, before, (int)rec->comp_size, "compression");
    }
    // The size is used up. Resetting it keeps a later step from compressing the same copy again
    // with a stale value.
    rec->comp_size = -1.0;
}

/* How a datagram is cut: the same for each of its fragments. */
struct IpT_Frag_Plan {
    int eff_mtu;       /* effective MTU, bytes */
    int header_bytes;  /* header the datagram carries */
    int dgram_bytes;   /* the datagram's size, bytes */
    int payload;       /* payload bytes of every fragment but the last */
    int count;         /* fragments */
    double comp_bits;  /* per-interface compressed size, bits */
    int orig_bits_sum; /* per-virtual-circuit bits given to the fragments before */
};

/* The sizes of one fragment (its header f) of the datagram whose header is
 * `whole`; the per-virtual-circuit bits it is given are added to the
 * plan's sum. */
void ip_rte_frag_sizes_set(Packet *frag, IpT_Dgram_Fields *f, const IpT_Dgram_Fields *whole, IpT_Frag_Plan *plan,
                           bool last) {
    f->frag = 1;
    // For every fragment but the last, the uncompressed size is the whole effective MTU. The
    // per-interface branch at the end works from this value.
    int bytes = plan->eff_mtu;
    if (!last) {
        f->frag_len = plan->payload;
        if (!prim_pk_total_size_set(frag, (Pk_Size)plan->eff_mtu * 8)) ip_rte_error("Unable to set size of fragment.");
        if (whole->comp_method == IpC_Dgram_Comp_Per_Virtual_Circuit) {
            // The uncompressed payload is shared out in proportion to the fragment's payload, and
            // a full header is added. With 16160 original bits, a 20-byte header and 400 of 1000
            // payload bytes, the fragment gets 16000 * 0.4 + 160 = 6560 bits.
            int bits = (int)((whole->original_size - plan->header_bytes * 8) *
                                 ((double)f->frag_len / (double)whole->frag_len) +
                             plan->header_bytes * 8);
            // Rounding down to whole bytes loses up to 7 bits here. They are not lost overall,
            // because the last fragment takes whatever the sum leaves over.
            bits -= bits % 8;
            f->original_size = bits;
            plan->orig_bits_sum += bits;
        }
    } else {
        // The last fragment takes the rest of the payload. With 4000 payload bytes, 1480 per
        // fragment and 3 fragments, it gets 4000 - 2960 = 1040 bytes, and with a 20-byte header
        // its size is 1060 bytes.
        f->frag_len = whole->frag_len - plan->payload * (plan->count - 1);
        bytes = plan->header_bytes + f->frag_len;
        if (!prim_pk_total_size_set(frag, (Pk_Size)bytes * 8)) ip_rte_error("Unable to set size of final fragment.");
        // Taking the remainder instead of a computed share makes the original sizes of the
        // fragments add up exactly to that of the datagram. This needs the fragments to be sized
        // in order, with the last one at the end.
        if (whole->comp_method == IpC_Dgram_Comp_Per_Virtual_Circuit)
            f->original_size = whole->original_size - plan->orig_bits_sum;
    }
    if (whole->comp_method == IpC_Dgram_Comp_Per_Interface) {
        // original_size has to hold the uncompressed bits, because the packet size set above is
        // replaced by the compressed one next.
        f->original_size = bytes * 8;
        // Each fragment gets the compression ratio of the whole datagram. If 4000 bytes compress
        // to 16000 bits, that is 4 bits per byte, and a 1500-byte fragment becomes 6000 bits. The
        // cast drops a fraction of a bit.
        const int compressed = (int)(plan->comp_bits / plan->dgram_bytes * bytes);
        prim_pk_total_size_set(frag, (Pk_Size)compressed);
        ip_rte_comp_decomp_trace_print(frag, f->comp_method, bytes * 8, compressed, "compression");
    }
}

/* Steps 6 and 7: one datagram or fragment to the output queue or down the
 * output stream with its ARP request. */
void ip_rte_one_send(Sv *sv, Packet *pk, const IpT_Interface_Info *intf, int pos, IpT_Rte_Ind_Ici_Fields *rte_ind,
                     IpT_Address dest, IpT_Address next_hop, int connection_class, bool fragment) {
    const bool queued = intf->queuing_scheme != IpC_Intf_Queuing_None;
    // A queued datagram takes its ICI along into the output queue, so it needs one of its own. A
    // direct send is over within this call and can reuse the single ICI kept in the state, whose
    // attributes are overwritten for the next datagram.
    Ici *ici = queued ? prim_ici_create("ip_arp_req_v4") : sv->arp_iciptr;
    if (ici == NULL) ip_rte_error("Unable to create ICI for communication with ARP.");
    bool install = false;
    // The next hop, connection class and minor port are filled in for broadcast interfaces only.
    // On other types a queued datagram still gets an ICI, but without these attributes.
    if (rte_ind->out_iface_type == IpC_Intf_Type_Broadcast) {
        // A multicast datagram is resolved by its group address rather than by a next hop, so the
        // class D destination itself goes into the request.
        const int next = (int)(ip_rte_is_class_d(dest) ? dest : next_hop);
        if (!prim_ici_attr_set(ici, "next_addr", next)) ip_rte_error("Unable to set next hop address in ICI.");
        if (!prim_ici_attr_set(ici, "connection_class", connection_class))
            ip_rte_error("Unable to set connection class in ICI.");
        if (!prim_ici_attr_set(ici, "minor_port", rte_ind->out_minor_port))
            ip_rte_error("Unable to set minor port in ICI.");
        install = !queued;
    }
    // A queued datagram is not counted here. Its destination type travels on in the ICI attribute
    // "pkt_txtype" instead.
    if (!queued)
        ip_rte_sent_stat_update(
            sv, rte_ind->dest_type, pk,
            fragment ? "IP Packet transmission not categorized." : "IP Datagram transmission not categorized.");
    if ((sv->routing_protos & IpC_Rte_Bit_Igrp) != 0) {
        const double bits =
            fragment ? (double)prim_pk_total_size_get(pk) : (double)(prim_pk_total_size_get(pk) / 8) * 8.0;
        ip_inface_statistic_update(sv, intf->output_stream, bits, pk);
    }
    // The output queue takes over both the datagram and the ICI, so nothing below may touch them
    // in this case.
    if (queued) {
        ip_forward_packet_to_output_queues(sv, pk, intf->output_stream, ici, rte_ind->dest_type, pos,
                                           rte_ind->major_port_received);
        return;
    }
    // The ARP request reaches the lower layer as the installed ICI, so it must be in place during
    // the send. The ICI that was installed before is kept and put back afterwards, so that later
    // events of the caller do not carry the ARP request.
    Ici *previous = install ? prim_ici_install(sv->arp_iciptr) : NULL;
    // The cloud latency is applied to whole datagrams. A fragment takes the other branch and
    // leaves at once, even on an IP cloud.
    if (sv->ipcloud_flag == 1 && !fragment) {
        const double latency = ip_cloud_latency_determine(sv, intf->data_rate, intf->output_stream, pk);
        prim_stat_write(sv->local_pkt_latency_stat, latency);
        prim_pk_send_delayed(pk, intf->output_stream, latency);
    } else {
        prim_pk_send_forced(pk, intf->output_stream);
    }
    if (install) prim_ici_install(previous);
}

/* Step 7: the datagram cut into fragments of the effective MTU. */
void ip_rte_fragments_send(Sv *sv, Packet *dgram, IpT_Dgram_Fields *whole, const IpT_Interface_Info *intf, int pos,
                           IpT_Rte_Ind_Ici_Fields *rte_ind, IpT_Address dest, IpT_Address next_hop,
                           int connection_class) {
    IpT_Frag_Plan plan = {};
    plan.dgram_bytes = (int)(prim_pk_total_size_get(dgram) / 8);
    // The header size is derived as total size minus payload, which holds only while the packet
    // has its uncompressed size. That is why a per-interface result above the MTU is left
    // unapplied until the datagram is cut.
    plan.header_bytes = plan.dgram_bytes - whole->frag_len;
    plan.comp_bits = sv->dgram_compressed_size;
    plan.eff_mtu = intf->mtu;
    // Compression can make a datagram larger. The MTU is then scaled down so that a fragment still
    // fits after it has grown: 2000 bytes (16000 bits) compressed to 20000 bits turn an MTU of
    // 1500 into 1200, and a 1200-byte fragment becomes 12000 bits, which is 1500 bytes again.
    if (whole->comp_method == IpC_Dgram_Comp_Per_Interface && (int)sv->dgram_compressed_size > plan.dgram_bytes * 8)
        plan.eff_mtu = (int)(intf->mtu * (plan.dgram_bytes * 8.0 / sv->dgram_compressed_size));
    plan.payload = plan.eff_mtu - plan.header_bytes;
    // Without this test a header as large as the MTU would make the fragment count below divide by
    // zero, and a larger one would give a negative payload.
    if (plan.payload <= 0) {
        char msg[160];
        std::snprintf(msg, sizeof msg,
                      "The MTU (%d bytes) of interface %s (index %d) leaves no room for the payload of a datagram "
                      "with a %d-byte header; the datagram is dropped.",
                      plan.eff_mtu, ip_address_dotted(intf->addr_range->address).c_str(), intf->index,
                      plan.header_bytes);
        ip_rte_warn(msg);
        // NULL is passed because ip_rte_datagram_interface_forward has already detached the route
        // indication and releases it itself after the send returns.
        ip_rte_dgram_discard(sv, dgram, NULL);
        return;
    }
    // This rounds up: 4000 payload bytes at 1480 per fragment give (4000 + 1479) / 1480 = 3. An
    // exact multiple such as 2960 gives 2, with no empty fragment at the end.
    plan.count = (whole->frag_len + plan.payload - 1) / plan.payload;
    if (plan.count < 1) plan.count = 1; /* a datagram without payload still leaves, whole */
    if (prim_prg_odb_ltrace_active("ip_frag")) {
        char line[64];
        std::snprintf(line, sizeof line, "Breaking datagram into (%d) fragments", plan.count);
        prim_prg_odb_print_major(line, (const char *)NULL);
    }
    // The nested datagram and the data are taken out before the loop, so that the copies made
    // there consist of the header alone and neither content is duplicated.
    Packet *carried = NULL, *data = NULL;
    if (prim_pk_nfd_is_set(dgram, IpC_Dgram_Whole_Field) &&
        (!prim_pk_nfd_get(dgram, IpC_Dgram_Whole_Field, &carried) || carried == NULL))
        ip_rte_error("Unable to get datagram from packet.");
    if (prim_pk_nfd_is_set(dgram, IpC_Dgram_Data_Field) &&
        (!prim_pk_nfd_get(dgram, IpC_Dgram_Data_Field, &data) || data == NULL))
        ip_rte_error("Unable to get data from packet.");
    // `whole` points into dgram, so dgram has to survive until the last fragment has been sized.
    // Only then is it nested or destroyed.
    for (int k = 0; k < plan.count; k++) {
        const bool last = k == plan.count - 1;
        Packet *frag = prim_pk_copy(dgram);
        if (frag == NULL) ip_rte_error("Unable to copy packet to be fragmented.");
        ip_rte_frag_sizes_set(frag, ip_rte_fields_of(frag), whole, &plan, last);
        if (last) {
            // A datagram cut for the first time gets its data back and is nested in the last
            // fragment. A fragment that is cut again must not be nested: its remains are
            // destroyed, and the datagram it carried, if it had one, moves on to the new last
            // fragment. In this way one fragment in the whole set carries the datagram.
            if (whole->frag == 0) {
                if (data != NULL && !prim_pk_nfd_set(dgram, IpC_Dgram_Data_Field, data))
                    ip_rte_error("Unable to set data in final fragment.");
                if (!prim_pk_nfd_set(frag, IpC_Dgram_Whole_Field, dgram))
                    ip_rte_error("Unable to set datagram in final fragment.");
            } else {
                if (data != NULL) prim_pk_destroy(data);
                prim_pk_destroy(dgram);
                if (carried != NULL && !prim_pk_nfd_set(frag, IpC_Dgram_Whole_Field, carried))
                    ip_rte_error("Unable to set datagram in packet.");
            }
        }
        ip_rte_one_send(sv, frag, intf, pos, rte_ind, dest, next_hop, connection_class, true);
    }
}

/* Step 8: a datagram moving between slots, into the central buffer or
 * from the central processor into its output slot. */
void ip_rte_slot_move(Sv *sv, Packet *dgram, IpT_Rte_Ind_Ici_Fields *rte_ind, IpT_Address next_hop) {
    // The mark has to be set before the datagram waits. ip_rte_datagram_interface_forward tests it
    // and would otherwise send the datagram back here, and the service steps use it to tell a
    // hand-over from a first service.
    rte_ind->via_central_buffer = 1;
    // The next hop is kept in the record because the datagram is forwarded by a later event, when
    // the caller's arguments are gone.
    rte_ind->next_addr = next_hop;
    const int id = prim_pk_id(dgram), tree = prim_pk_tree_id(dgram);
    const bool trace = prim_prg_odb_ltrace_active("ip_rte") && prim_prg_odb_pktrace_active(dgram);
    char line[160];
    // A datagram that came in on a slot waits for the central processor in subqueue 0. One with
    // in_slot -1 was served by the central processor already and goes straight into the queue of
    // its output slot further down.
    if (rte_ind->in_slot != -1) {
        if (prim_subq_pk_insert(0, dgram, PRGC_LISTPOS_TAIL) != 0) {
            if (trace) {
                std::snprintf(line, sizeof line,
                              "Packet ID (%d) arrived on slot %d and destined for slot %d has dropped because of full "
                              "central buffer",
                              id, rte_ind->in_slot, rte_ind->out_slot);
                ip_rte_fwd_trace(line);
            }
            ip_rte_dgram_discard(sv, dgram, prim_pk_ici_get(dgram));
            ipnl_reswarn_pktinsert(id, tree, ip_address_dotted(rte_ind->interface_received).c_str());
            return;
        }
        if (trace) {
            std::snprintf(line, sizeof line,
                          "Packet ID (%d) arrived on slot %d and destined for slot %d has been put into central buffer",
                          id, rte_ind->in_slot, rte_ind->out_slot);
            ip_rte_fwd_trace(line);
        }
        // A busy central processor already has a completion pending, so the datagram just waits in
        // the buffer. A second completion scheduled here would count two services at once.
        if (sv->central_server_status != 0) return;
        const double service = 1.0 / sv->service_rate;
        // The hand-over code makes ip_rte_svc_compl pass the datagram to its output slot. If
        // scheduling fails, the processor stays marked idle and the datagram remains in the
        // buffer.
        if (!ip_rte_service_schedule(service + ip_rte_bgutil_delay(sv, dgram, service), IpC_Cpu_Central_Handover))
            return;
        prim_stat_write(sv->local_utilization_stathandle, 100.0);
        sv->central_server_status = 1;
        return;
    }
    NmuT_Dv_Slot_Elem *slot = ip_rte_slot_get(sv, rte_ind->out_slot);
    if (slot == NULL) ip_rte_error("The output slot of a datagram does not exist.");
    // The slot's queue takes the datagram before the service is begun, because the completion
    // event removes the datagram from the head of that queue.
    if (!ip_rte_slot_enqueue(slot, dgram)) {
        if (trace) {
            std::snprintf(line, sizeof line,
                          "Packet ID (%d) being forwarded from central processor to output slot %d dropped because of "
                          "full queue",
                          id, rte_ind->out_slot);
            ip_rte_fwd_trace(line);
        }
        ip_rte_dgram_discard(sv, dgram, prim_pk_ici_get(dgram));
        ipnl_reswarn_slot_pktinsert(id, tree, ip_address_dotted(rte_ind->interface_received).c_str(),
                                    rte_ind->out_slot);
        return;
    }
    const double comp = ip_rte_out_comp_delay(sv, dgram, rte_ind);
    ip_rte_slot_service_begin(sv, slot, rte_ind->out_slot, dgram, rte_ind, comp);
}

}  // namespace

// Sends a broadcast on one interface (bcast_pos names it) or on every interface (-1), and consumes
// the datagram in each case. The source address is replaced by that of the interface used, and the
// destination doubles as the next hop.
void ip_rte_datagram_broadcast(Sv *sv, IpT_Address dest, Packet *dgram, int bcast_pos,
                               IpT_Rte_Ind_Ici_Fields *rte_ind) {
    if (bcast_pos != -1) {
        const IpT_Interface_Info *intf = ip_rte_intf_at(sv, bcast_pos);
        if (intf == NULL) ip_rte_error("The interface of a directed broadcast does not exist.");
        ip_rte_src_from_intf(ip_rte_fields_of(dgram), intf);
        ip_rte_datagram_interface_forward(sv, dest, dest, dgram, bcast_pos, rte_ind);
        return;
    }
    const int n = prim_prg_list_size(sv->interface_table_ptr);
    // With no interface the loop below would not run and the datagram with its route indication
    // would never be released.
    if (n == 0) {
        ip_rte_dgram_discard(sv, dgram, prim_pk_ici_get(dgram));
        return;
    }
    for (int pos = 0; pos < n; pos++) {
        const IpT_Interface_Info *intf = ip_rte_intf_at(sv, pos);
        Packet *copy = dgram;
        IpT_Rte_Ind_Ici_Fields *rec = rte_ind;
        // The first n - 1 interfaces get copies and the last one gets the datagram itself, so
        // nothing is left to free. With three interfaces, positions 0 and 1 send copies and
        // position 2 the original. The order matters: rte_ind is the source of the other records
        // and is released once the original has been forwarded.
        if (pos < n - 1) {
            copy = prim_pk_copy(dgram);
            if (copy == NULL) ip_rte_error("Unable to copy a broadcast datagram.");
            Ici *ici = NULL;
            rec = ip_rte_ind_ici_attach(copy, &ici);
            *rec = *rte_ind;
        }
        // The record must name the interface before the next steps, because forwarding compares
        // slots and minor ports from it and later finds the interface to leave by through it.
        ip_rte_bcast_record_set(rec, intf, pos);
        ip_rte_src_from_intf(ip_rte_fields_of(copy), intf);
        ip_rte_bcast_copy_compress(sv, copy, rec, intf);
        ip_rte_datagram_interface_forward(sv, dest, dest, copy, pos, rec);
    }
}

// Takes a datagram through slot move, TTL, same-port check and source address, and then sends it.
// The datagram is consumed on each path, and so are the ICI and record unless it moves to a slot,
// in which case this method runs again for it from ip_rte_svc_compl.
void ip_rte_datagram_interface_forward(Sv *sv, IpT_Address dest, IpT_Address next_hop, Packet *dgram, int out_pos,
                                       IpT_Rte_Ind_Ici_Fields *rte_ind) {
    if (rte_ind == NULL) ip_rte_error("Error in extracting the associated ICI from the IP datagram.");
    IpT_Dgram_Fields *fields = ip_rte_fields_of(dgram);
    // This has to come before the TTL step. A datagram that changes slots passes here twice, and
    // its TTL may drop only once, on the second pass.
    if (sv->processing_scheme != 0 && rte_ind->in_slot != rte_ind->out_slot && rte_ind->via_central_buffer != 1) {
        ip_rte_slot_move(sv, dgram, rte_ind, next_hop);
        return;
    }
    Ici *ici = prim_pk_ici_get(dgram);
    char line[128], line2[128];
    // Only received datagrams that are not meant for this node lose a hop. One that arrives with a
    // TTL of 1 reaches 0 and is dropped below, while one generated here with a TTL of 1 still goes
    // out.
    if (!ip_rte_locally_originated(sv, rte_ind->in_strm) && rte_ind->deliver_flag == 0) fields->ttl--;
    /* A datagram that arrived with no time to live left is dropped too,
     * never passed on with a negative one. */
    if (fields->ttl <= 0) {
        const std::string to = ip_address_dotted(dest);
        if (prim_prg_odb_ltrace_active("ip_errs")) {
            std::snprintf(line, sizeof line, "Discarding packet (%d) with expired TTL", prim_pk_id(dgram));
            std::snprintf(line2, sizeof line2, "Destination: (%s)", to.c_str());
            prim_prg_odb_print_major(line, line2, (const char *)NULL);
        }
        ipnl_reswarn_ttlexp(prim_pk_id(dgram), prim_pk_tree_id(dgram),
                            ip_address_dotted(rte_ind->interface_received).c_str(), to.c_str());
        ip_rte_dgram_discard(sv, dgram, ici);
        return;
    }
    const IpT_Interface_Info *out = ip_rte_intf_at(sv, out_pos);
    if (out == NULL) ip_rte_error("The outgoing interface of a datagram does not exist.");
    // Both the stream and the minor port have to match. A datagram may therefore leave through the
    // interface it came in on, as long as it uses another minor port of it.
    if (rte_ind->in_strm == out->output_stream && rte_ind->minor_port_received == rte_ind->out_minor_port) {
        if (prim_prg_odb_ltrace_active("port_info_equal")) {
            std::snprintf(line, sizeof line, "Packet id: (%d)", prim_pk_id(dgram));
            prim_prg_odb_print_major("The In Port and Out Port information match.", line, "Dropping the IP packet.",
                                     (const char *)NULL);
            std::snprintf(line, sizeof line, "Arrived interface address: (%s)",
                          ip_address_dotted(rte_ind->interface_received).c_str());
            std::snprintf(line2, sizeof line2, "Destination address: (%s)", ip_address_dotted(dest).c_str());
            prim_prg_odb_print_minor(line, line2, (const char *)NULL);
        }
        // This drop does not go through ip_rte_dgram_discard. The ICI is detached first, so that
        // the ICI with its record and the datagram are each destroyed separately.
        prim_pk_ici_set(dgram, NULL);
        ip_rte_intf_ici_destroy(ici);
        prim_pk_destroy(dgram);
        return;
    }
    if (prim_prg_odb_ltrace_active("ip_rte")) {
        std::snprintf(line, sizeof line, "Routing packet ID (%d) towards (%s)", prim_pk_id(dgram),
                      ip_address_dotted(dest).c_str());
        std::snprintf(line2, sizeof line2, "Next hop (%s), output stream (%d)", ip_address_dotted(next_hop).c_str(),
                      out->output_stream);
        prim_prg_odb_print_major(line, line2, (const char *)NULL);
    }
    // A source address that is already set is kept. The address is derived from the next hop and
    // the outgoing interface only for a datagram that comes here without one.
    if (fields->src_addr == IpC_Address_Invalid) {
        IpT_Address src = IpC_Address_Invalid;
        ip_src_address_determine(next_hop, &src, sv->interface_table_ptr, out_pos);
        fields->src_internal_addr = ip_rtab_addr_convert(src);
        fields->src_addr = src;
    }
    fields->dest_addr = dest;
    prim_stat_write(sv->ip_rte_pkt_latency_stathandle, prim_sim_time() - rte_ind->arrival_time);
    // The route indication is detached before sending, because the output queue path attaches an
    // ICI of its own to the datagram. The record stays readable through rte_ind during the send,
    // which is why it is destroyed only after the call.
    prim_pk_ici_set(dgram, NULL);
    ip_rte_pk_frag_send(sv, dgram, dest, next_hop, fields->connection_class, rte_ind);
    ip_rte_intf_ici_destroy(ici);
}

// Applies the outgoing CAR and then sends the datagram whole or in fragments. It consumes the
// datagram but not the record, and expects the caller to have detached the route indication, since
// its drops pass no ICI.
void ip_rte_pk_frag_send(Sv *sv, Packet *dgram, IpT_Address dest, IpT_Address next_hop, int connection_class,
                         IpT_Rte_Ind_Ici_Fields *rte_ind) {
    const int pos = ip_rte_leaving_pos(rte_ind);
    const IpT_Interface_Info *intf = ip_rte_intf_at(sv, pos);
    if (intf == NULL) ip_rte_error("The outgoing interface of a datagram does not exist.");
    // The profiles are indexed by interface position, so a position beyond the configured number,
    // or one without an active profile, is not policed.
    if (sv->car_outgoing_profile_ptr != NULL && pos < sv->car_num_interfaces) {
        IpT_Car_Profile *profile = sv->car_outgoing_profile_ptr[pos];
        if (profile != NULL && profile->status == 1 &&
            Ip_Qos_Car_Policy_Limit(dgram, rte_ind->major_port_received, profile, sv->car_outgoing_info_ptr[pos]) !=
                0) {
            // The drop has to be counted first, since the count reads the size of the datagram.
            ip_rte_car_drop_count(sv, dgram, pos, false);
            ip_rte_dgram_discard(sv, dgram, NULL);
            return;
        }
    }
    if (rte_ind->out_iface_type == 0) ip_rte_error("Interface of type \"unspecified\" encountered.");
    IpT_Dgram_Fields *fields = ip_rte_fields_of(dgram);
    const int dgram_bytes = (int)(prim_pk_total_size_get(dgram) / 8);
    // An exact fit still goes out whole: with an MTU of 1500 bytes, 1500 bytes pass and 1501 are
    // cut. The second test covers a per-interface datagram whose compressed size exceeds the MTU
    // (12001 bits, say) although its uncompressed size may fit.
    const bool fragment = dgram_bytes > intf->mtu || (fields->comp_method == IpC_Dgram_Comp_Per_Interface &&
                                                      (int)sv->dgram_compressed_size > 8 * intf->mtu);
    if (fragment)
        ip_rte_fragments_send(sv, dgram, fields, intf, pos, rte_ind, dest, next_hop, connection_class);
    else
        ip_rte_one_send(sv, dgram, intf, pos, rte_ind, dest, next_hop, connection_class, false);
}

// Hands a datagram to the process that runs the interface's output queue. The ICI goes with the
// datagram and must not be the shared ARP one.
void ip_forward_packet_to_output_queues(Sv *sv, Packet *dgram, int out_strm, Ici *ici, int dest_type, int out_pos,
                                        int major_port_received) {
    if (!prim_ici_attr_set(ici, "incoming_iface", major_port_received))
        ip_rte_error("Unable to set incoming interface in ICI.");
    if (!prim_ici_attr_set(ici, "pkt_txtype", dest_type)) ip_rte_error("Unable to set packet type in ICI.");
    prim_pk_ici_set(dgram, ici);
    const IpT_Interface_Info *intf = ip_rte_intf_at(sv, out_pos);
    if (intf == NULL || sv->shared_mem_ptr == NULL) ip_rte_error("The output queue of an interface does not exist.");
    // The invocation passes just the datagram, so the stream and position have to be in the shared
    // block before it. The block is overwritten for the next datagram.
    sv->shared_mem_ptr->output_stream = out_strm;
    sv->shared_mem_ptr->iface_pos = out_pos;
    prim_pro_invoke(intf->output_iface_prohandle, dgram);
}
