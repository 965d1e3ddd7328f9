/*
 * wlan_mac_transmit.cpp: the transmit side of the wireless LAN MAC
 * wlan_mac: admission into the higher-layer queue, the choice of the next
 * frame, the frame builders (DATA, RTS, CTS, ACK) with the durations they
 * announce and the MAC's own allocation vector, and the drop of a packet
 * at its retry limit.
 *
 * A packet in service sits in the segmentation buffer and is cut from it
 * fragment by fragment; the last data frame built is kept as a copy for
 * retransmission. Data frames leave on the stream of the data rate,
 * control frames on stream 0.
 */
#include <cstdio>

#include "wlan_mac_sv.h"

namespace {

const char *const wlan_mac_drop_log_text =
    "SYMPTOMS(S):\n Wireless LAN MAC layer discarded some packets due to\n  insufficient buffer capacity. \n\n This "
    "may "
    "lead to: \n - application data loss.\n - higher layer packet retransmission.\n\n REMDEDIAL ACTION (S): \n 1. "
    "Reduce Network laod. \n 2. User higher speed wireless lan. \n 3. Increase buffer capacity\n";

/* Bits of one full fragment. */
Pk_Size wlan_mac_fragment_bits(const WlanT_Mac_State *sv) { return (Pk_Size)sv->frag_threshold * 8; }

/* The output stream of data frames at the MAC's data rate. */
int wlan_mac_data_stream(const WlanT_Mac_State *sv) {
    if (sv->operational_speed == 2e6) return 1;
    if (sv->operational_speed == 5.5e6) return 2;
    if (sv->operational_speed == 11e6) return 3;
    return 0;
}

void wlan_mac_trace(const WlanT_Mac_State *sv, const char *format, int a, int b = 0) {
    if (!sv->wlan_trace_active) return;
    char line[128];
    std::snprintf(line, sizeof line, format, a, b);
    prim_prg_odb_print_major(line, (const char *)NULL);
}

int wlan_mac_queue_size(const WlanT_Mac_State *sv) { return prim_prg_list_size(sv->hld_list_ptr); }

/* Nothing waits: the queue and the segmentation buffer are empty. */
bool wlan_mac_nothing_left(const WlanT_Mac_State *sv) {
    return wlan_mac_queue_size(sv) == 0 && prim_sar_buf_size(sv->fragmentation_buffer_ptr) == 0;
}

/* The duration a data frame announces: its ACK, and while more fragments
 * follow, the next fragment and its ACK too. */
double wlan_mac_data_duration(const WlanT_Mac_State *sv, bool more_follow) {
    double dur = WlanC_Response_Time + sv->sifs_time + WlanC_Guard_Time;
    if (more_follow)
        dur = dur * 2.0 + (double)(wlan_mac_fragment_bits(sv) + WlanC_Data_Header_Bits) / sv->operational_speed +
              sv->sifs_time + WlanC_Guard_Time;
    return dur;
}

/* Sends a control frame on stream 0 with its size, counting it. */
void wlan_mac_control_send(WlanT_Mac_State *sv, Packet *pk, int type, WlanT_Control_Header_Fields *hdr, int bits) {
    prim_pk_nfd_set(pk, &WlanI_Fd_Type, type);
    prim_pk_nfd_set(pk, &WlanI_Fd_Accept, 1);
    prim_pk_nfd_set(pk, &WlanI_Fd_Header, hdr, wlan_mac_pk_chstruct_copy, wlan_mac_pk_chstruct_destroy, sizeof *hdr);
    prim_pk_total_size_set(pk, bits);
    wlan_mac_stat_pulse(sv->ctrl_traffic_sent_handle_inbits, (double)bits);
    wlan_mac_stat_pulse(sv->ctrl_traffic_sent_handle, 1.0);
    prim_pk_send(pk, 0);
}

/* The first transmission of the next fragment: a new frame cut from the
 * segmentation buffer, or NULL when the buffer holds nothing. */
Packet *wlan_mac_data_frame_build(WlanT_Mac_State *sv, double *dur) {
    const bool full = sv->num_fragments > 1 || sv->remainder_size == 0;
    Packet *body = prim_sar_srcbuf_seg_remove(sv->fragmentation_buffer_ptr,
                                              full ? wlan_mac_fragment_bits(sv) : (Pk_Size)sv->remainder_size);
    if (body == NULL) return NULL;
    Packet *pk = prim_pk_create_fmt(WlanC_Data_Format);
    WlanT_Data_Header_Fields *hdr = wlan_mac_pk_dhstruct_create();
    hdr->retry = 0;
    hdr->order = 1;
    hdr->sequence_number = sv->packet_seq_number;
    const bool more = full && sv->num_fragments != 1;
    hdr->more_frag = more ? 1 : 0;
    *dur = wlan_mac_data_duration(sv, more);
    hdr->fragment_number = sv->packet_frag_number;
    wlan_mac_trace(sv, "Data fragment %d for packet %d is transmitted", hdr->fragment_number, sv->pkt_in_service);
    if (full) sv->packet_frag_number++;
    /* Nothing acknowledges a broadcast fragment: each one sent counts, and
     * the last one ends the CTS it may have been sent under, and the data
     * frame due after it, as the ACK of a last fragment does. */
    if (sv->destination_addr == -1 && sv->num_fragments > 0 && --sv->num_fragments == 0) {
        sv->wlan_flags->cts_received = 0;
        if (sv->fresp_to_send == WlanC_Data) sv->fresp_to_send = 0;
    }

    hdr->duration = *dur;
    hdr->address1 = sv->destination_addr;
    hdr->address2 = sv->my_address;
    hdr->fromds = sv->ap_flag == 1 ? 1 : 0;
    if (sv->bss_flag == 1 && sv->ap_flag == 0) {
        hdr->tods = 1;
        hdr->address1 = sv->bss_id;
        hdr->address3 = sv->destination_addr;
    } else {
        hdr->tods = 0;
    }
    prim_pk_nfd_set(pk, &WlanI_Fd_Type, WlanC_Data);
    sv->last_frametx_type = WlanC_Data;
    prim_pk_nfd_set(pk, &WlanI_Fd_Accept, 1);
    prim_pk_nfd_set(pk, &WlanI_Fd_Packet_Id, sv->pkt_in_service);
    prim_pk_nfd_set(pk, &WlanI_Fd_Header, hdr, wlan_mac_pk_dhstruct_copy, wlan_mac_pk_dhstruct_destroy, sizeof *hdr);
    prim_pk_nfd_set(pk, &WlanI_Fd_Body, body);
    /* One stored copy at a time: a broadcast frame's, which no ACK
     * releases, goes when the next one replaces it. */
    if (sv->wlan_transmit_frame_copy_ptr) prim_pk_destroy(sv->wlan_transmit_frame_copy_ptr);
    sv->wlan_transmit_frame_copy_ptr = prim_pk_copy(pk);
    return pk;
}

/* A retransmission: a copy of the stored frame marked as a retry, with
 * the duration of its first transmission; NULL when none is stored. */
Packet *wlan_mac_data_frame_repeat(WlanT_Mac_State *sv, double *dur) {
    if (sv->wlan_transmit_frame_copy_ptr == NULL) return NULL;
    Packet *pk = prim_pk_copy(sv->wlan_transmit_frame_copy_ptr);
    WlanT_Data_Header_Fields *hdr = NULL;
    prim_pk_nfd_access(pk, &WlanI_Fd_Header, &hdr);
    hdr->retry = 1;
    wlan_mac_trace(sv, "Data fragment %d for packet %d is retransmitted", hdr->fragment_number, sv->pkt_in_service);
    *dur = wlan_mac_data_duration(sv, sv->num_fragments != 1);
    return pk;
}

/* A CTS came for a frame of the packet in service that was sent before
 * and still awaits its ACK: a failure that cleared the earlier CTS made
 * that frame's retransmission ask for a new one, whose arrival reset the
 * retry count. The data frame that follows repeats the stored frame
 * rather than cut the next fragment. */
bool wlan_mac_stored_frame_unacknowledged(const WlanT_Mac_State *sv) {
    if (sv->wlan_flags->cts_received != 1 || sv->wlan_transmit_frame_copy_ptr == NULL || sv->destination_addr == -1)
        return false;
    int id = -1;
    prim_pk_nfd_access(sv->wlan_transmit_frame_copy_ptr, &WlanI_Fd_Packet_Id, &id);
    return id == sv->pkt_in_service;
}

int wlan_mac_data_send(WlanT_Mac_State *sv) {
    double dur = 0.0;
    Packet *pk = sv->retry_count == 0 && !wlan_mac_stored_frame_unacknowledged(sv)
                     ? wlan_mac_data_frame_build(sv, &dur)
                     : wlan_mac_data_frame_repeat(sv, &dur);
    if (pk == NULL) {
        /* Nothing left to cut or to repeat. */
        if (wlan_mac_nothing_left(sv)) sv->wlan_flags->data_frame_to_send = 0;
        return 0;
    }
    const Pk_Size bits = prim_pk_total_size_get(pk);
    sv->nav_duration = sv->current_time + dur + (double)bits / sv->operational_speed;
    wlan_mac_stat_pulse(sv->data_traffic_sent_handle_inbits, (double)bits);
    if (wlan_mac_nothing_left(sv)) sv->wlan_flags->data_frame_to_send = 0;
    sv->expected_frame_type = sv->destination_addr == -1 ? 0 : WlanC_Ack;
    wlan_mac_stat_pulse(sv->data_traffic_sent_handle, 1.0);
    prim_pk_send(pk, wlan_mac_data_stream(sv));
    return 1;
}

void wlan_mac_rts_send(WlanT_Mac_State *sv) {
    Packet *pk = prim_pk_create_fmt(WlanC_Control_Format);
    WlanT_Control_Header_Fields *hdr = wlan_mac_pk_chstruct_create();
    hdr->rx_addr = (sv->bss_flag == 1 && sv->ap_flag == 0) ? sv->bss_id : sv->destination_addr;
    hdr->tx_addr = sv->my_address;
    sv->last_frametx_type = WlanC_Rts;
    const Pk_Size bits = sv->num_fragments > 1 ? wlan_mac_fragment_bits(sv) + WlanC_Data_Header_Bits
                                               : (Pk_Size)sv->remainder_size + WlanC_Data_Header_Bits;
    hdr->duration = WlanC_Response_Time + WlanC_Response_Time + (double)bits / sv->operational_speed +
                    (sv->sifs_time + WlanC_Guard_Time) * 3.0;
    sv->nav_duration = sv->current_time + hdr->duration + (double)WlanC_Rts_Bits / WlanC_Rts_Rate;
    sv->expected_frame_type = WlanC_Cts;
    wlan_mac_trace(sv, "Rts is being transmitted for data packet %d", sv->pkt_in_service);
    wlan_mac_control_send(sv, pk, WlanC_Rts, hdr, WlanC_Rts_Bits);
}

/* A CTS or an ACK: it reserves the medium up to the end of the
 * allocation vector. */
void wlan_mac_response_send(WlanT_Mac_State *sv, int type) {
    Packet *pk = prim_pk_create_fmt(WlanC_Control_Format);
    WlanT_Control_Header_Fields *hdr = wlan_mac_pk_chstruct_create();
    if (type == WlanC_Ack) hdr->retry = sv->duplicate_entry;
    hdr->duration = sv->nav_duration - (WlanC_Response_Time + WlanC_Guard_Time + sv->current_time);
    hdr->rx_addr = sv->remote_sta_addr;
    sv->fresp_to_send = 0;
    sv->expected_frame_type = 0;
    if (sv->wlan_trace_active)
        prim_prg_odb_print_major(type == WlanC_Cts ? "Cts is being transmitted in response to Rts"
                                                   : "Ack is being transmitted for data packet received",
                                 (const char *)NULL);
    wlan_mac_control_send(sv, pk, type, hdr, type == WlanC_Cts ? WlanC_Cts_Bits : WlanC_Ack_Bits);
}

/* Takes the head of the queue into service and sends its first frame. */
int wlan_mac_new_packet_start(WlanT_Mac_State *sv) {
    WlanT_Hld_List_Elem *elem = (WlanT_Hld_List_Elem *)prim_prg_list_remove(sv->hld_list_ptr, PRGC_LISTPOS_HEAD);
    prim_stat_write(sv->hl_packets_rcvd, (double)wlan_mac_queue_size(sv));
    const Pk_Size size = prim_pk_total_size_get(elem->pkptr);
    sv->total_hlpk_size -= (int)size;
    sv->destination_addr = elem->dest_addr;
    sv->packet_seq_number = (sv->packet_seq_number + 1) % WlanC_Seq_Modulus;
    sv->packet_frag_number = 0;
    const Pk_Size full = wlan_mac_fragment_bits(sv);
    if (sv->frag_threshold != -1 && size > full) {
        sv->num_fragments = (int)(size / full);
        sv->remainder_size = (int)(size - (Pk_Size)sv->num_fragments * full);
        if (sv->remainder_size != 0) sv->num_fragments++;
    } else {
        sv->num_fragments = 1;
        sv->remainder_size = (int)size;
    }
    sv->pkt_in_service = prim_pk_id(elem->pkptr);
    prim_sar_segbuf_pk_insert(sv->fragmentation_buffer_ptr, elem->pkptr, 1);
    const double delay = sv->current_time - elem->arrival_time;
    if (sv->wlan_trace_active) {
        char removed[96], delayed[128];
        std::snprintf(removed, sizeof removed, "Data packet %d is removed from higher layer", sv->pkt_in_service);
        std::snprintf(delayed, sizeof delayed, "The media access delay for data packet %d is %fs", sv->pkt_in_service,
                      delay);
        prim_prg_odb_print_major(removed, delayed, (const char *)NULL);
    }
    prim_prg_mem_free(elem);
    wlan_mac_stat_pulse(sv->media_access_delay, delay);
    if (sv->rts_threshold != -1 && size > (Pk_Size)sv->rts_threshold * 8) {
        sv->retry_limit = sv->long_retry_limit;
        return wlan_prepare_frame_to_send(sv, WlanC_Rts);
    }
    sv->retry_limit = sv->short_retry_limit;
    return wlan_prepare_frame_to_send(sv, WlanC_Data);
}

}  // namespace

void wlan_higher_layer_data_arrival(WlanT_Mac_State *sv) {
    Packet *pk = prim_pk_get(sv->i_strm);
    const Pk_Size total = prim_pk_total_size_get(pk);
    Pk_Size size = total;
    if (sv->frag_threshold != -1 && size > wlan_mac_fragment_bits(sv)) size = wlan_mac_fragment_bits(sv);
    if (size > WlanC_Max_First_Fragment_Bits || size == 0 || (Pk_Size)sv->total_hlpk_size + total > sv->hld_max_size) {
        prim_pk_destroy(pk);
        wlan_mac_stat_pulse(sv->drop_packet_handle, 1.0);
        wlan_mac_stat_pulse(sv->drop_packet_handle_inbits, (double)size);
        if (!sv->drop_pkt_entry_log_flag) {
            prim_prg_log_entry_write(sv->drop_pkt_log_handle, "%s", wlan_mac_drop_log_text);
            sv->drop_pkt_entry_log_flag = 1;
        }
        return;
    }
    Ici *ici = prim_intrpt_ici();
    int dest = -1;
    if (ici == NULL || !prim_ici_attr_exists(ici, "dest_addr") || prim_ici_attr_get(ici, "dest_addr", &dest) != -1) {
        prim_pk_destroy(pk);
        wlan_mac_error("Destination address in not valid.", NULL, NULL);
    }
    sv->total_hlpk_size += (int)total;
    wlan_hlpk_enqueue(sv, pk, dest);
}

void wlan_hlpk_enqueue(WlanT_Mac_State *sv, Packet *pk, int dest) {
    WlanT_Hld_List_Elem *elem = (WlanT_Hld_List_Elem *)prim_prg_pmo_alloc(sv->hld_pmh);
    if (elem == NULL) {
        prim_pk_destroy(pk);
        wlan_mac_error("No more memory left to assign for data received from higher layer", NULL, NULL);
    }
    elem->arrival_time = sv->current_time;
    elem->dest_addr = dest;
    elem->pkptr = pk;
    prim_prg_list_insert(sv->hld_list_ptr, elem, PRGC_LISTPOS_TAIL);
    sv->wlan_flags->data_frame_to_send = 1;
    if (sv->wlan_trace_active) {
        char arrived[96], queued[96];
        std::snprintf(arrived, sizeof arrived, "Just arrived outbound Data packet id %d ", prim_pk_id(pk));
        std::snprintf(queued, sizeof queued, "The outbound Data queue size is %d", wlan_mac_queue_size(sv));
        prim_prg_odb_print_major(arrived, queued, (const char *)NULL);
    }
    wlan_mac_stat_pulse(sv->packet_load_handle, 1.0);
    wlan_mac_stat_pulse(sv->bits_load_handle, (double)prim_pk_total_size_get(pk));
    prim_stat_write(sv->hl_packets_rcvd, (double)wlan_mac_queue_size(sv));
}

int wlan_frame_transmit(WlanT_Mac_State *sv) {
    const WlanT_Mac_Flags *flags = sv->wlan_flags;
    if (sv->fresp_to_send == WlanC_Cts || sv->fresp_to_send == WlanC_Ack)
        return wlan_prepare_frame_to_send(sv, sv->fresp_to_send);
    if (sv->retry_count != 0) {
        if (sv->last_frametx_type == WlanC_Rts && flags->cts_received == 0)
            return wlan_prepare_frame_to_send(sv, WlanC_Rts);
        if (sv->last_frametx_type == WlanC_Data) {
            /* RTS again when the stored fragment exceeds the RTS threshold. */
            const Packet *copy = sv->wlan_transmit_frame_copy_ptr;
            const bool rts = copy != NULL && sv->rts_threshold != -1 && flags->cts_received == 0 &&
                             prim_pk_total_size_get(const_cast<Packet *>(copy)) >
                                 (Pk_Size)sv->rts_threshold * 8 + WlanC_Data_Header_Bits;
            return wlan_prepare_frame_to_send(sv, rts ? WlanC_Rts : WlanC_Data);
        }
        /* Neither a data frame nor an unanswered RTS to repeat. */
        return 0;
    }
    if (wlan_mac_queue_size(sv) > 0 && prim_sar_buf_size(sv->fragmentation_buffer_ptr) == 0 &&
        flags->cts_received == 0)
        return wlan_mac_new_packet_start(sv);
    return wlan_prepare_frame_to_send(sv, WlanC_Data);
}

int wlan_prepare_frame_to_send(WlanT_Mac_State *sv, int frame_type) {
    switch (frame_type) {
    case WlanC_Data:
        return wlan_mac_data_send(sv);
    case WlanC_Rts:
        wlan_mac_rts_send(sv);
        return 1;
    case WlanC_Cts:
    case WlanC_Ack:
        wlan_mac_response_send(sv, frame_type);
        return 1;
    default:
        wlan_mac_error("Transmission request for unexpected frame type.", NULL, NULL);
    }
}

void wlan_frame_discard(WlanT_Mac_State *sv) {
    /* A drop follows a failure: with no attempt failed (no packet in
     * service yet) there is nothing to drop. */
    if (sv->retry_count == 0 || sv->retry_count != sv->retry_limit) return;
    wlan_mac_stat_pulse(sv->retrans_handle, (double)sv->retry_count);
    sv->retry_count = 0;
    const Pk_Size left = prim_sar_buf_size(sv->fragmentation_buffer_ptr);
    if (Packet *rest = prim_sar_srcbuf_seg_remove(sv->fragmentation_buffer_ptr, left)) prim_pk_destroy(rest);
    if (sv->expected_frame_type == WlanC_Ack && sv->wlan_transmit_frame_copy_ptr) {
        prim_pk_destroy(sv->wlan_transmit_frame_copy_ptr);
        sv->wlan_transmit_frame_copy_ptr = NULL;
    }
    /* The CTS of the dropped packet, and the data frame it called for, end
     * with it: the next packet starts afresh (a response due to another
     * station stays due). */
    sv->wlan_flags->cts_received = 0;
    if (sv->fresp_to_send == WlanC_Data) sv->fresp_to_send = 0;
    /* Nothing left to send: the MAC must not wait for a frame to build. */
    if (wlan_mac_nothing_left(sv)) sv->wlan_flags->data_frame_to_send = 0;
}
