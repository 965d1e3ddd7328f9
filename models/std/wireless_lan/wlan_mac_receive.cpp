/*
 * wlan_mac_receive.cpp: what the wireless LAN MAC does with a frame its
 * radio receiver delivers: the damage test and the EIFS that follows a
 * damaged frame, the allocation-vector update, the responses a frame
 * calls for, the recognition of an awaited response, duplicate detection
 * per transmitting station, reassembly, delivery to the higher layer and
 * the access point's relay within its subnet.
 */
#include <cstdio>

#include "wlan_mac_sv.h"

namespace {

/* The frame being handled, so that a run ended by what it carries does
 * not leave it behind. */
Packet *wlan_mac_rx_frame = NULL;

// Clearing the pointer makes a second call a no-op. Paths that end in wlan_mac_error call this
// first, because that function does not return and the release at the end of
// wlan_physical_layer_data_arrival is then never reached.
void wlan_mac_rx_frame_release(void) {
    if (wlan_mac_rx_frame) prim_pk_destroy(wlan_mac_rx_frame);
    wlan_mac_rx_frame = NULL;
}

void wlan_mac_rx_trace(const WlanT_Mac_State *sv, const char *text) {
    if (sv->wlan_trace_active) prim_prg_odb_print_major(text, (const char *)NULL);
}

void wlan_mac_rx_trace_id(const WlanT_Mac_State *sv, const char *format, int id) {
    if (!sv->wlan_trace_active) return;
    char line[160];
    std::snprintf(line, sizeof line, format, id);
    prim_prg_odb_print_major(line, (const char *)NULL);
}

/* The allocation vector never moves backwards on a received duration. */
void wlan_mac_nav_update(WlanT_Mac_State *sv, double duration) {
    // The later end wins. With the vector at 5.0 ms and the time at 4.0 ms, a duration of 0.5 ms
    // changes nothing, while one of 2.0 ms moves the end to 6.0 ms.
    if (sv->nav_duration < sv->current_time + duration) sv->nav_duration = sv->current_time + duration;
}

/* An awaited response did not come: the attempt failed. */
void wlan_mac_attempt_failed(WlanT_Mac_State *sv) {
    // wlan_frame_discard tests the count for equality with retry_limit, so it has to run after
    // each failure counted here. Counting two failures in a row could step over the limit, and the
    // packet would then not be dropped.
    sv->retry_count++;
    // With the CTS forgotten, wlan_frame_transmit repeats an unanswered RTS, or asks for a new CTS
    // when the stored fragment is above the RTS threshold.
    sv->wlan_flags->cts_received = 0;
}

void wlan_mac_control_rcvd_count(WlanT_Mac_State *sv, Packet *pk) {
    wlan_mac_stat_pulse(sv->ctrl_traffic_rcvd_handle_inbits, (double)prim_pk_total_size_get(pk));
    wlan_mac_stat_pulse(sv->ctrl_traffic_rcvd_handle, 1.0);
}

void wlan_mac_data_rcvd(WlanT_Mac_State *sv, Packet *pk) {
    wlan_mac_stat_pulse(sv->data_traffic_rcvd_handle_inbits, (double)prim_pk_total_size_get(pk));
    wlan_mac_stat_pulse(sv->data_traffic_rcvd_handle, 1.0);
    WlanT_Data_Header_Fields *hdr = NULL;
    // hdr points into the frame, so the frame must stay alive until the duration has been read at
    // the end of this function.
    prim_pk_nfd_access(pk, &WlanI_Fd_Header, &hdr);
    int id = 0;
    prim_pk_nfd_access(pk, &WlanI_Fd_Packet_Id, &id);
    // Set before the duplicate test, which copies it into a new entry; wlan_mac_response_send
    // later addresses the ACK to it.
    sv->remote_sta_addr = hdr->address2;
    sv->fresp_to_send = 0;
    // A broadcast frame (-1) goes through the same duplicate test and reassembly but leaves
    // fresp_to_send at 0, so no ACK answers it.
    if (hdr->address1 == sv->my_address || hdr->address1 == -1) {
        /* An ACK is due for every frame addressed here, duplicate or not. */
        if (hdr->address1 == sv->my_address) sv->fresp_to_send = WlanC_Ack;
        const int duplicate = wlan_tuple_find(sv, sv->remote_sta_addr, hdr->sequence_number, hdr->fragment_number);
        Packet *body = NULL;
        // This takes the body out of the frame, so it must be consumed here: wlan_data_process
        // does that for a new fragment, and a duplicate's body is destroyed.
        prim_pk_nfd_get(pk, &WlanI_Fd_Body, &body);
        if (duplicate == 0)
            wlan_data_process(sv, body, sv->remote_sta_addr, hdr->address3, hdr->fragment_number, hdr->more_frag, id);
        else if (body)
            prim_pk_destroy(body);
    } else {
        wlan_mac_rx_trace_id(sv, "Data packet %d is received and discarded", id);
        sv->fresp_to_send = 0;
    }
    // A data frame came where a CTS or an ACK was awaited. expected_frame_type is left set,
    // because wlan_frame_discard still needs it; the caller clears it afterwards. An ACK due for
    // this frame stays due.
    if (sv->expected_frame_type != 0) wlan_mac_attempt_failed(sv);
    wlan_mac_nav_update(sv, hdr->duration);
}

void wlan_mac_rts_rcvd(WlanT_Mac_State *sv, Packet *pk) {
    wlan_mac_control_rcvd_count(sv, pk);
    WlanT_Control_Header_Fields *hdr = NULL;
    prim_pk_nfd_access(pk, &WlanI_Fd_Header, &hdr);
    sv->remote_sta_addr = hdr->tx_addr;
    // An RTS is answered only when no response is awaited. Otherwise it counts as a failed attempt
    // and gets no CTS, even if it is addressed to this station.
    if (sv->expected_frame_type == 0) {
        if (hdr->rx_addr == sv->my_address) {
            sv->fresp_to_send = WlanC_Cts;
            wlan_mac_rx_trace(sv, "Rts is received and Cts will be transmitted");
        } else {
            sv->fresp_to_send = 0;
            wlan_mac_rx_trace(sv, "Rts is received and discarded");
        }
    } else {
        wlan_mac_attempt_failed(sv);
        sv->fresp_to_send = 0;
    }
    // The CTS takes its own duration from this vector. If an RTS announcing 2000 us sets it and
    // the CTS leaves 10 us later, the CTS announces 2000 - 10 - 113 = 1877 us, where 113 is the
    // response time plus the guard.
    wlan_mac_nav_update(sv, hdr->duration);
}

void wlan_mac_cts_rcvd(WlanT_Mac_State *sv, Packet *pk) {
    wlan_mac_control_rcvd_count(sv, pk);
    WlanT_Control_Header_Fields *hdr = NULL;
    prim_pk_nfd_access(pk, &WlanI_Fd_Header, &hdr);
    if (hdr->rx_addr == sv->my_address && sv->expected_frame_type == WlanC_Cts) {
        /* The data frame follows after SIFS. */
        sv->fresp_to_send = WlanC_Data;
        sv->wlan_flags->cts_received = 1;
        // The count is written before it is reset below, so the statistic shows how many retries
        // this CTS took.
        wlan_mac_stat_pulse(sv->retrans_handle, (double)sv->retry_count);
        wlan_mac_rx_trace_id(sv, "Cts is received for Data packet %d", sv->pkt_in_service);
        sv->retry_count = 0;
    } else {
        wlan_mac_rx_trace(sv, "Cts is received and discarded.");
        sv->fresp_to_send = 0;
    }
    wlan_mac_nav_update(sv, hdr->duration);
}

void wlan_mac_ack_rcvd(WlanT_Mac_State *sv, Packet *pk) {
    sv->fresp_to_send = 0;
    // Set ahead of the address test, so an ACK meant for another station requires a contention
    // window too.
    sv->wlan_flags->cw_required = 1;
    wlan_mac_control_rcvd_count(sv, pk);
    WlanT_Control_Header_Fields *hdr = NULL;
    prim_pk_nfd_access(pk, &WlanI_Fd_Header, &hdr);
    if (hdr->rx_addr == sv->my_address && sv->expected_frame_type == WlanC_Ack) {
        wlan_mac_rx_trace_id(sv, "Ack received for data packet %d", sv->pkt_in_service);
        wlan_mac_stat_pulse(sv->retrans_handle, (double)sv->retry_count);
        sv->retry_count = 0;
        // The count steers the cutting in wlan_mac_data_frame_build. A 2500-byte packet with a
        // 1000-byte threshold starts at 3 with a remainder of 4000 bits; the ACKs lower it to 2
        // (another full fragment), 1 (the remainder) and 0 (packet done).
        sv->num_fragments--;
        if (sv->num_fragments == 0) sv->wlan_flags->cts_received = 0;
        // Once acknowledged, the copy must go: while cts_received is 1, a copy carrying the
        // current packet's id makes wlan_mac_data_send repeat it instead of cutting the next
        // fragment.
        if (sv->wlan_transmit_frame_copy_ptr) {
            prim_pk_destroy(sv->wlan_transmit_frame_copy_ptr);
            sv->wlan_transmit_frame_copy_ptr = NULL;
        }
    } else {
        wlan_mac_rx_trace(sv, "Ack is received and discarded.");
    }
    wlan_mac_nav_update(sv, hdr->duration);
}

/* The station's entry in the reassembly table (the last one of it), after
 * expired entries are removed; NULL when it has none. *pos is its index. */
WlanT_Defrag_Entry *wlan_mac_defrag_entry_find(WlanT_Mac_State *sv, int station, int *pos) {
    PrgT_List *table = sv->defragmentation_list_ptr;
    WlanT_Defrag_Entry *found = NULL;
    // k stays put after a removal, since the next entry moves into its place. Entries removed
    // after a match lie behind it, so *pos remains correct.
    for (int k = 0; k < prim_prg_list_size(table);) {
        WlanT_Defrag_Entry *entry = (WlanT_Defrag_Entry *)prim_prg_list_access(table, k);
        // The age runs from the latest fragment, because wlan_data_process renews time_rcvd each
        // time. An entry exactly max_receive_lifetime old is already expired.
        if (sv->current_time - entry->time_rcvd >= sv->max_receive_lifetime) {
            prim_prg_list_remove(table, k);
            prim_sar_buf_destroy(entry->rsm_buf);
            prim_prg_mem_free(entry);
            continue;
        }
        if (entry->src_addr == station) {
            found = entry;
            *pos = k;
        }
        k++;
    }
    return found;
}

/* Hands a whole packet to the higher layer, without an ICI. */
void wlan_mac_deliver_up(WlanT_Mac_State *sv, Packet *pk, int id) {
    // The size is read before prim_pk_send gives the packet away.
    wlan_mac_stat_pulse(sv->throughput_handle, (double)prim_pk_total_size_get(pk));
    wlan_mac_rx_trace_id(sv, "All fragments of Data packet %d is received and sent to the higher layer", id);
    prim_pk_send(pk, sv->outstrm_to_mac_if);
}

}  // namespace

void wlan_physical_layer_data_arrival(WlanT_Mac_State *sv) {
    WlanT_Mac_Flags *flags = sv->wlan_flags;
    Packet *pk = prim_pk_get(sv->i_strm);
    wlan_mac_rx_frame = pk;
    int accept = 1;
    prim_pk_nfd_access(pk, &WlanI_Fd_Accept, &accept);
    if (flags->rcv_during_tx == 1 || accept == 0) {
        if (accept == 0) {
            flags->wait_eifs = 1;
            // Assigned outright rather than through wlan_mac_nav_update, so it can also bring a
            // later end forward.
            sv->nav_duration = sv->current_time + sv->eifs_time;
            wlan_mac_stat_pulse(sv->channel_reserv_handle, sv->nav_duration - sv->current_time);
        }
        if (sv->expected_frame_type != 0) {
            wlan_mac_attempt_failed(sv);
            // This must precede the reset of expected_frame_type: at the retry limit,
            // wlan_frame_discard destroys the stored copy only if an ACK was awaited.
            wlan_frame_discard(sv);
        }
        sv->expected_frame_type = 0;
        sv->fresp_to_send = 0;
        flags->rcv_during_tx = 0;
        wlan_mac_rx_trace(sv, "Received bad packet. Discarding received packet");
        wlan_mac_rx_frame_release();
        return;
    }
    /* An undamaged frame ends the EIFS wait at once. */
    if (flags->wait_eifs == 1) {
        // Done before the type handlers, which can only raise the vector; otherwise the end of the
        // EIFS would outlast a shorter duration in this frame.
        sv->nav_duration = sv->current_time;
        flags->wait_eifs = 0;
    }
    int type = 0;
    prim_pk_nfd_access(pk, &WlanI_Fd_Type, &type);
    switch (type) {
    case WlanC_Data:
        wlan_mac_data_rcvd(sv, pk);
        break;
    case WlanC_Rts:
        wlan_mac_rts_rcvd(sv, pk);
        break;
    case WlanC_Cts:
        wlan_mac_cts_rcvd(sv, pk);
        break;
    case WlanC_Ack:
        wlan_mac_ack_rcvd(sv, pk);
        break;
    default:
        wlan_mac_rx_frame_release();
        wlan_mac_error("Unexpected frame type received.", NULL, NULL);
    }
    wlan_mac_stat_pulse(sv->channel_reserv_handle, sv->nav_duration - sv->current_time);
    // Acts on a failure counted by the data or RTS handler. An awaited CTS or ACK has already set
    // retry_count to 0, which makes this call do nothing.
    wlan_frame_discard(sv);
    sv->expected_frame_type = 0;
    wlan_mac_rx_frame_release();
}

// Each station has one slot holding only its latest pair. After (7,0), another (7,0) is a
// duplicate, but in the order (7,0), (7,1), (7,0) the last one counts as new.
int wlan_tuple_find(WlanT_Mac_State *sv, int station, int seq, int frag) {
    const int pos = nmu_aa_address_find(sv->nmu_aa_wlan_handle, station);
    /* Positions come from the subnet's own space, which the array covers;
     * one beyond it is refused like an unknown station. */
    if (pos < 0 || pos >= sv->nmu_aa_wlan_handle->registrant_count) {
        wlan_mac_rx_frame_release();
        wlan_mac_error("Receiving packet from a station that does not exist in this BSS",
                       "Possibly wrong destination address", "Please check the configuration");
    }
    WlanT_Dup_Entry *entry = sv->duplicate_list_ptr[pos];
    if (entry == NULL) {
        entry = (WlanT_Dup_Entry *)prim_prg_mem_alloc(sizeof *entry);
        if (entry == NULL) {
            wlan_mac_rx_frame_release();
            wlan_mac_error("Cannot allocate memory for duplicate buffer entry", NULL, NULL);
        }
        entry->src_addr = sv->remote_sta_addr;
        entry->seq_num = seq;
        entry->frag_num = frag;
        sv->duplicate_list_ptr[pos] = entry;
        sv->duplicate_entry = 0;
        return 0;
    }
    if (entry->seq_num == seq && entry->frag_num == frag) {
        // wlan_mac_response_send copies this flag into the retry field of the ACK.
        sv->duplicate_entry = 1;
        return 1;
    }
    entry->seq_num = seq;
    entry->frag_num = frag;
    sv->duplicate_entry = 0;
    return 0;
}

// An unfragmented packet takes the same path: fragment 0 with more at 0 creates an entry,
// completes it and removes it within one call.
void wlan_data_process(WlanT_Mac_State *sv, Packet *body, int station, int final_dest, int frag, int more, int id) {
    int pos = -1;
    WlanT_Defrag_Entry *entry = wlan_mac_defrag_entry_find(sv, station, &pos);
    if (entry == NULL) {
        /* A packet whose first fragment was lost cannot be reassembled. */
        if (frag > 0) {
            prim_pk_destroy(body);
            return;
        }
        entry = (WlanT_Defrag_Entry *)prim_prg_mem_alloc(sizeof *entry);
        if (entry == NULL) {
            prim_pk_destroy(body);
            wlan_mac_rx_frame_release();
            wlan_mac_error("Cannot allocate memory for defragmentation buffer entry", NULL, NULL);
        }
        entry->src_addr = station;
        entry->rsm_buf = prim_sar_buf_create(2, 0);
        prim_prg_list_insert(sv->defragmentation_list_ptr, entry, PRGC_LISTPOS_TAIL);
        // The tail index is needed for the removal at the end; with two entries already present,
        // the new one gets index 2.
        pos = prim_prg_list_size(sv->defragmentation_list_ptr) - 1;
    }
    entry->time_rcvd = sv->current_time;
    prim_sar_rsmbuf_seg_insert(entry->rsm_buf, body);
    if (more == 1) {
        wlan_mac_rx_trace_id(sv, "Data packet %d is received and waiting for more fragments ", id);
        return;
    }
    /* NULL when an earlier fragment was lost: nothing goes up and the
     * partial bits go with the entry. */
    Packet *pk = prim_sar_rsmbuf_pk_remove(entry->rsm_buf);
    if (pk != NULL) {
        if (sv->ap_flag == 1) {
            // A destination that the subnet lookup does not find goes up to the higher layer, as
            // does a packet for the access point itself.
            if (nmu_aa_address_find(sv->nmu_aa_wlan_handle, final_dest) >= 0 && final_dest != sv->my_address) {
                wlan_mac_rx_trace_id(
                    sv, "All fragments of Data packet %d is received and enqueued for transmission within a subnet",
                    id);
                /* The relay bypasses the admission test. */
                sv->total_hlpk_size += (int)prim_pk_total_size_get(pk);
                // The size was added to total_hlpk_size because wlan_mac_new_packet_start
                // subtracts it for every packet leaving the queue; without that, the total would
                // drift downwards with each relay.
                wlan_hlpk_enqueue(sv, pk, final_dest);
            } else {
                wlan_mac_deliver_up(sv, pk, id);
            }
        } else if (sv->wlan_flags->gateway_node == 1) {
            wlan_mac_rx_trace(sv, "Gateway is not an access point so all received fragments are discarded.");
            prim_pk_destroy(pk);
        } else {
            wlan_mac_deliver_up(sv, pk, id);
        }
    }
    // pos still holds, since relaying adds to a different list. The buffer is destroyed before the
    // entry that holds its handle.
    prim_prg_list_remove(sv->defragmentation_list_ptr, pos);
    prim_sar_buf_destroy(entry->rsm_buf);
    prim_prg_mem_free(entry);
}
