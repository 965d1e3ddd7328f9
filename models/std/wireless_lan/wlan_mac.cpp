/*
 * wlan_mac.cpp: the wireless LAN MAC process wlan_mac: its state machine,
 * configuration and start-up, and its entry points.
 *
 * Start-up takes two zero-delay self interrupts: INIT reads the
 * configuration, sets up the radio channels and registers the process;
 * BSS_INIT, which runs only once every MAC of the simulation has
 * registered, scans the subnet for its access point. The MAC then waits in
 * IDLE; channel access (IDLE to WAIT_FOR_RESPONSE) defers to the
 * allocation vector, backs off in slots with one self interrupt per
 * backoff, transmits and awaits the response. Remote interrupts reach the
 * test seam WlanI_Mac_Remote_Intrpt_Proc in every state, and change
 * nothing while it is NULL.
 */
#include <cmath>
#include <cstdio>
#include <cstring>

#include "nmu_notif_log.h"
#include "nmu_pr.h"
#include "nmu_tan.h"
#include "sim_fsm.h"
#include "wlan_mac_sv.h"

void (*WlanI_Mac_Remote_Intrpt_Proc)(WlanT_Mac_State *sv) = NULL;

/* The data-drop log each MAC creates for itself. */
#define WLAN_MAC_LOG_HANDLES(X) \
    X(wlan_mac_drop_pkt_log_def, PRIMC_LOG_CONFIG, "Wireless Lan", "Data packet Drop", NULL, 128)
NMU_NOTIF_LOG_HANDLE_DEFS(WLAN_MAC_LOG_HANDLES)

namespace {

const char *const wlan_mac_params_attr = "Wireless LAN Parameters";
const char *const wlan_mac_station_attr = "station_address";
const char *const wlan_mac_addr_space = "MAC Addresses";
const char *const wlan_mac_phy_attr = "Physical Characteristics";

/* Timing of each physical-characteristics code. */
struct WlanT_Phy_Timing {
    double slot_time;
    double sifs_time;
    int cw_min;
};
const WlanT_Phy_Timing wlan_mac_phy_table[] = {
    {5e-05, 28e-06, 15},
    {20e-06, 10e-06, 31},
    {8e-06, 10e-06, 63},
};

/* The statistics in the order they are registered. */
struct WlanT_Stat_Def {
    const char *name;
    size_t offset;
};
#define WLAN_STAT(field, name) \
    { name, offsetof(WlanT_Mac_State, field) }
const WlanT_Stat_Def wlan_mac_stat_defs[] = {
    WLAN_STAT(packet_load_handle, "Wireless Lan.Load (packets)"),
    WLAN_STAT(backoff_slots_handle, "Wireless Lan.Backoff Slots (slots)"),
    WLAN_STAT(hl_packets_rcvd, "Wireless Lan.Hld Queue Size (packets)"),
    WLAN_STAT(media_access_delay, "Wireless Lan.Media Access Delay (sec)"),
    WLAN_STAT(ctrl_traffic_rcvd_handle_inbits, "Wireless Lan.Control Traffic Rcvd (bits/sec)"),
    WLAN_STAT(ctrl_traffic_sent_handle_inbits, "Wireless Lan.Control Traffic Sent (bits/sec)"),
    WLAN_STAT(ctrl_traffic_rcvd_handle, "Wireless Lan.Control Traffic Rcvd (packets/sec)"),
    WLAN_STAT(ctrl_traffic_sent_handle, "Wireless Lan.Control Traffic Sent (packets/sec)"),
    WLAN_STAT(data_traffic_rcvd_handle_inbits, "Wireless Lan.Data Traffic Rcvd (bits/sec)"),
    WLAN_STAT(data_traffic_sent_handle_inbits, "Wireless Lan.Data Traffic Sent (bits/sec)"),
    WLAN_STAT(data_traffic_rcvd_handle, "Wireless Lan.Data Traffic Rcvd (packets/sec)"),
    WLAN_STAT(data_traffic_sent_handle, "Wireless Lan.Data Traffic Sent (packets/sec)"),
    WLAN_STAT(channel_reserv_handle, "Wireless Lan.Channel Reservation (sec)"),
    WLAN_STAT(retrans_handle, "Wireless Lan.Retransmission Attempts (packets)"),
    WLAN_STAT(throughput_handle, "Wireless Lan.Throughput (bits/sec)"),
    WLAN_STAT(bits_load_handle, "Wireless Lan.Load (bits/sec)"),
    WLAN_STAT(drop_packet_handle, "Wireless Lan.Dropped Data Packets (packets/sec)"),
    WLAN_STAT(drop_packet_handle_inbits, "Wireless Lan.Dropped Data Packets (bits/sec)"),
};
#undef WLAN_STAT
static_assert(sizeof wlan_mac_stat_defs / sizeof wlan_mac_stat_defs[0] == 18, "the MAC has 18 statistics");

/* The module of the running MAC, its node and its subnet. */
Objid wlan_mac_module(void) { return prim_id_self(); }
Objid wlan_mac_node(void) { return prim_topo_parent(prim_id_self()); }
Objid wlan_mac_subnet(void) { return prim_topo_parent(wlan_mac_node()); }

/* The first row of a module's "Wireless LAN Parameters", or the invalid
 * object id. */
Objid wlan_mac_params_row(Objid module) {
    Objid compound = PRIMC_OBJID_INVALID;
    if (prim_ima_obj_attr_get(module, wlan_mac_params_attr, &compound) != -1) return PRIMC_OBJID_INVALID;
    return prim_topo_child(compound, PRIMC_OBJTYPE_COMPOUND_ROW, 0);
}

/* Ends the run naming the module and what is wrong with one of its
 * attributes. */
PRIM_NORETURN void wlan_mac_attr_error(const char *what) {
    char module[NmuC_Tan_Hname_Size] = "";
    nmu_tan_hname_get(wlan_mac_module(), NMU_TEXT_BUF(module));
    char line[NmuC_Tan_Hname_Size + 16];
    std::snprintf(line, sizeof line, "Module: %s", module);
    wlan_mac_error(what, line, NULL);
}

/* Reads an attribute of obj into *out; one that cannot be read ends the
 * run naming it. */
template <class T>
void wlan_mac_attr_read(Objid obj, const char *attr, const char *where, T *out) {
    if (obj != PRIMC_OBJID_INVALID && prim_ima_obj_attr_get(obj, attr, out) == -1) return;
    char what[256];
    std::snprintf(what, sizeof what, "The attribute \"%s\"%s cannot be read.", attr, where);
    wlan_mac_attr_error(what);
}

/* Refuses a configuration value the MAC cannot work with. */
void wlan_mac_refuse(bool refused, const char *attr, const char *compound, const char *rule, double value) {
    if (!refused) return;
    char what[256];
    std::snprintf(what, sizeof what, "The attribute \"%s\" of \"%s\" must be %s (it is %g).", attr, compound, rule,
                  value);
    wlan_mac_attr_error(what);
}

/* Copies the band of "Channel Settings" into every channel (of type
 * channel_type) of the first transceiver of that type associated with the
 * module in direction dir. */
void wlan_mac_channels_set(int dir, int transceiver_type, int channel_type, const char *no_transceiver,
                           const char *no_channel, double bandwidth, double min_frequency) {
    const Objid transceiver = prim_topo_assoc(wlan_mac_module(), dir, transceiver_type, 0);
    if (transceiver == PRIMC_OBJID_INVALID) wlan_mac_error(no_transceiver, NULL, NULL);
    Objid compound = PRIMC_OBJID_INVALID;
    prim_ima_obj_attr_get(transceiver, "channel", &compound);
    const int count = compound == PRIMC_OBJID_INVALID ? 0 : prim_topo_child_count(compound, channel_type);
    if (count <= 0) wlan_mac_error(no_channel, NULL, NULL);
    for (int k = 0; k < count; k++) {
        const Objid channel = prim_topo_child(compound, channel_type, k);
        prim_ima_obj_attr_set(channel, "bandwidth", bandwidth);
        prim_ima_obj_attr_set(channel, "min frequency", min_frequency);
    }
}

void wlan_mac_state_name_set(WlanT_Mac_State *sv, const char *name) {
    if (sv->wlan_trace_active) std::snprintf(sv->current_state_name, sizeof sv->current_state_name, "%s", name);
}

void wlan_mac_trace_update(WlanT_Mac_State *sv) {
    sv->wlan_trace_active = (SimE_Debug && prim_prg_odb_ltrace_active("wlan")) ? 1 : 0;
}

/* Empties and frees a discovery list. */
void wlan_mac_list_release(PrgT_List *list) {
    prim_prg_list_init(list);
    prim_prg_list_destroy(list);
}

/* The string attribute "process model" of the module. */
void wlan_mac_process_model_get(char (&name)[PRIMC_TEXT_SIZE]) {
    name[0] = '\0';
    prim_ima_obj_attr_get(wlan_mac_module(), "process model", name);
}

/* Cancels a timer if it is still pending. */
void wlan_mac_timer_cancel(Evhandle ev) {
    if (prim_ev_valid(ev)) prim_ev_cancel(ev);
}

}  // namespace

void wlan_mac_error(const char *line1, const char *line2, const char *line3) {
    prim_sim_end("Error in Wireless LAN MAC process:", line1, line2, line3);
}

void wlan_mac_stat_pulse(Stathandle stat, double value) {
    prim_stat_write(stat, value);
    prim_stat_write(stat, 0.0);
}

/* Start-up, steps 2 and 3: the state variables and the radio channels. */
void wlan_mac_sv_init(WlanT_Mac_State *sv) {
    const Objid module = wlan_mac_module();
    const Objid subnet = wlan_mac_subnet();
    const Objid row = wlan_mac_params_row(module);
    if (row == PRIMC_OBJID_INVALID) {
        char what[128];
        std::snprintf(what, sizeof what, "The attribute \"%s\" has no row.", wlan_mac_params_attr);
        wlan_mac_attr_error(what);
    }
    const char *in_row = " of \"Wireless LAN Parameters\"";

    wlan_mac_attr_read(module, wlan_mac_station_attr, "", &sv->my_address);
    sv->nmu_aa_handle = nmu_aa_address_handle_get(wlan_mac_addr_space, wlan_mac_station_attr);
    /* The subnet's own space is named after its hierarchical name: two
     * subnets with the same name keep separate spaces. */
    char subnet_name[NmuC_Tan_Hname_Size] = "";
    nmu_tan_hname_get(subnet, NMU_TEXT_BUF(subnet_name));
    sv->nmu_aa_wlan_handle = nmu_aa_address_handle_get(subnet_name, wlan_mac_station_attr);

    wlan_mac_attr_read(row, "Data Rate", in_row, &sv->operational_speed);
    wlan_mac_attr_read(row, "Fragmentation Threshold", in_row, &sv->frag_threshold);
    wlan_mac_attr_read(row, "Rts Threshold", in_row, &sv->rts_threshold);
    wlan_mac_attr_read(row, "Short Retry Limit", in_row, &sv->short_retry_limit);
    wlan_mac_attr_read(row, "Long Retry Limit", in_row, &sv->long_retry_limit);
    wlan_mac_attr_read(row, "Access Point Functionality", in_row, &sv->ap_flag);
    wlan_mac_attr_read(row, "Buffer Size", in_row, &sv->hld_max_size);
    wlan_mac_attr_read(row, "Max Receive Lifetime", in_row, &sv->max_receive_lifetime);
    Objid settings = PRIMC_OBJID_INVALID;
    wlan_mac_attr_read(row, "Channel Settings", in_row, &settings);
    const Objid settings_row = prim_topo_child(settings, PRIMC_OBJTYPE_COMPOUND_ROW, 0);
    double bandwidth = 0.0, min_frequency = 0.0;
    const char *in_settings = " of \"Channel Settings\"";
    wlan_mac_attr_read(settings_row, "Bandwidth", in_settings, &bandwidth);
    wlan_mac_attr_read(settings_row, "Min Frequency", in_settings, &min_frequency);
    /* Durations divide by the rate, received power by the bandwidth, the
     * fragment count by the threshold; a limit of 0 would drop a packet
     * after every exchange. */
    wlan_mac_refuse(!(sv->operational_speed > 0.0), "Data Rate", wlan_mac_params_attr, "above 0",
                    sv->operational_speed);
    wlan_mac_refuse(sv->frag_threshold == 0 || sv->frag_threshold < -1, "Fragmentation Threshold", wlan_mac_params_attr,
                    "-1 or at least 1", sv->frag_threshold);
    wlan_mac_refuse(!(bandwidth > 0.0), "Bandwidth", "Channel Settings", "above 0", bandwidth);
    wlan_mac_refuse(sv->short_retry_limit < 1, "Short Retry Limit", wlan_mac_params_attr, "at least 1",
                    sv->short_retry_limit);
    wlan_mac_refuse(sv->long_retry_limit < 1, "Long Retry Limit", wlan_mac_params_attr, "at least 1",
                    sv->long_retry_limit);
    wlan_mac_refuse(sv->hld_max_size < 0, "Buffer Size", wlan_mac_params_attr, "at least 0", sv->hld_max_size);

    wlan_mac_attr_read(row, wlan_mac_phy_attr, in_row, &sv->phy_char_flag);
    if (sv->phy_char_flag < 0 || sv->phy_char_flag > 2)
        wlan_mac_error("Unexpected Physical Layer Characteristic encountered.", NULL, NULL);
    const WlanT_Phy_Timing &phy = wlan_mac_phy_table[sv->phy_char_flag];
    sv->slot_time = phy.slot_time;
    sv->sifs_time = phy.sifs_time;
    sv->cw_min = phy.cw_min;
    sv->cw_max = 1023;
    sv->bss_flag = 0;
    sv->difs_time = sv->sifs_time + sv->slot_time * 2.0;
    sv->eifs_time = sv->difs_time + sv->sifs_time + 8.0 * WlanC_Response_Time;

    sv->hld_list_ptr = prim_prg_list_create();
    sv->defragmentation_list_ptr = prim_prg_list_create();
    sv->fragmentation_buffer_ptr = prim_sar_buf_create(0, 1);
    for (const WlanT_Stat_Def &def : wlan_mac_stat_defs)
        *(Stathandle *)((char *)sv + def.offset) = prim_stat_reg(def.name, -1, PRIMC_STAT_LOCAL);
    sv->drop_pkt_log_handle = nmu_notif_log_handle_create(&wlan_mac_drop_pkt_log_def);
    sv->drop_pkt_entry_log_flag = 0;
    sv->wlan_flags = (WlanT_Mac_Flags *)prim_prg_mem_alloc(sizeof(WlanT_Mac_Flags));
    sv->retry_count = 0;
    sv->nav_duration = 0.0;
    sv->rcv_idle_time = sv->difs_time * -2.0;
    sv->cw_end = 0.0;
    /* The window of the first backoff, which the first retry doubles. */
    sv->max_backoff = sv->cw_min;
    sv->total_hlpk_size = 0;
    sv->hld_pmh = prim_prg_pmo_define("WLAN hld list elements", sizeof(WlanT_Hld_List_Elem), 32);

    wlan_mac_channels_set(PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_RA_TX, PRIMC_OBJTYPE_RA_TX_CHANNEL,
                          "No transmitter attached to this MAC process", " No channel is available for transmission",
                          bandwidth, min_frequency);
    wlan_mac_channels_set(PRIMC_TOPO_ASSOC_IN, PRIMC_OBJTYPE_RA_RX, PRIMC_OBJTYPE_RA_RX_CHANNEL,
                          "No receiver attached to this MAC process", " No channel is available for reception",
                          bandwidth, min_frequency);
}

void wlan_schedule_deference(WlanT_Mac_State *sv) {
    WlanT_Mac_Flags *flags = sv->wlan_flags;
    if (flags->receiver_busy == 1) return;
    sv->current_time = prim_sim_time();
    if (sv->nav_duration < sv->rcv_idle_time) sv->nav_duration = sv->rcv_idle_time;
    /* One deference at a time: an earlier one still pending must not end
     * this one early. */
    wlan_mac_timer_cancel(sv->deference_evh);
    /* A response, or the next fragment of the packet in service, follows
     * after SIFS without backoff. */
    const bool short_gap = sv->fresp_to_send != 0 || flags->cts_received == 1 ||
                           (sv->retry_count == 0 && prim_sar_buf_size(sv->fragmentation_buffer_ptr) > 0);
    if (short_gap) {
        sv->deference_evh = prim_intrpt_schedule_self(sv->current_time + sv->sifs_time, WlanC_Deference_Code);
        flags->backoff_flag = 0;
    } else {
        sv->deference_evh = prim_intrpt_schedule_self(sv->nav_duration + sv->difs_time, WlanC_Deference_Code);
        flags->backoff_flag = 1;
    }
}

namespace {

bool wlan_mac_remote(void) { return prim_intrpt_type() == PRIMC_INTRPT_REMOTE; }

/* A remote interrupt: the test seam, if set. */
void wlan_mac_remote_intrpt(WlanT_Mac_State *sv) {
    if (WlanI_Mac_Remote_Intrpt_Proc) WlanI_Mac_Remote_Intrpt_Proc(sv);
}

/* INIT, enter: initialise, then wait for a self interrupt now. */
void wlan_mac_init_enter(WlanT_Mac_State *sv, SimT_Fsm_No_Temps *) {
    if (wlan_mac_remote()) return;
    wlan_mac_sv_init(sv);
    prim_intrpt_schedule_self(prim_sim_time(), 0);
}

/* INIT, exit: fix the station address, register, find the higher layer. */
void wlan_mac_init_exit(WlanT_Mac_State *sv, SimT_Fsm_No_Temps *) {
    if (wlan_mac_remote()) {
        wlan_mac_remote_intrpt(sv);
        return;
    }
    wlan_mac_trace_update(sv);
    const Objid module = wlan_mac_module(), node = wlan_mac_node();
    char process_model[PRIMC_TEXT_SIZE];
    wlan_mac_process_model_get(process_model);
    prim_ima_obj_attr_get(module, wlan_mac_station_attr, &sv->my_address);
    nmu_aa_address_resolve(sv->nmu_aa_handle, module, &sv->my_address);

    NmuPrT_Process_Record *rec = nmu_pr_process_register(node, module, prim_pro_self(), process_model);
    nmu_pr_attr_set(rec, "protocol", NmuPrC_String, "mac", "mac_type", NmuPrC_String, "wireless_lan", "subprotocol",
                    NmuPrC_Double, sv->ap_flag == 1 ? 1.0 : 0.0, "subnetid", NmuPrC_Objid, wlan_mac_subnet(), "address",
                    NmuPrC_Double, (double)sv->my_address, "auto address handle", NmuPrC_Pointer,
                    (void *)sv->nmu_aa_handle, (const char *)NULL);

    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(module, found, "node objid", NmuPrC_Objid, node, "protocol", NmuPrC_String, "arp",
                            (const char *)NULL);
    if (prim_prg_list_size(found) != 1) {
        wlan_mac_list_release(found);
        wlan_mac_error("Either zero or several WLAN MAC interface processes found in the node.", NULL, NULL);
    }
    Objid higher = PRIMC_OBJID_INVALID;
    nmu_pr_attr_get((NmuPrT_Process_Record *)prim_prg_list_access(found, 0), "module objid", NmuPrC_Objid, &higher);
    nmu_tan_neighbor_streams_find(module, higher, &sv->instrm_from_mac_if, &sv->outstrm_to_mac_if);
    wlan_mac_list_release(found);
    wlan_mac_state_name_set(sv, "init");
}

/* BSS_INIT, enter: wait for a self interrupt now, so that every MAC has
 * registered before any scans its subnet. */
void wlan_mac_bss_init_enter(WlanT_Mac_State *, SimT_Fsm_No_Temps *) {
    if (wlan_mac_remote()) return;
    prim_intrpt_schedule_self(prim_sim_time(), 0);
}

/* BSS_INIT, exit: the subnet's address, access point and physical
 * characteristics, and whether the node is a gateway. */
void wlan_mac_bss_init_exit(WlanT_Mac_State *sv, SimT_Fsm_No_Temps *) {
    if (wlan_mac_remote()) {
        wlan_mac_remote_intrpt(sv);
        return;
    }
    wlan_mac_trace_update(sv);
    const Objid module = wlan_mac_module(), subnet = wlan_mac_subnet();
    prim_ima_obj_attr_get(module, wlan_mac_station_attr, &sv->my_address);
    nmu_aa_address_resolve(sv->nmu_aa_wlan_handle, module, &sv->my_address);

    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "subnetid", NmuPrC_Objid, subnet, "mac_type", NmuPrC_String,
                            "wireless_lan", "protocol", NmuPrC_String, "mac", (const char *)NULL);
    const int count = prim_prg_list_size(found);
    /* One slot per MAC found; never fewer than the subnet's space holds,
     * whose positions index it. */
    const int slots =
        count > sv->nmu_aa_wlan_handle->registrant_count ? count : sv->nmu_aa_wlan_handle->registrant_count;
    sv->duplicate_list_ptr = (WlanT_Dup_Entry **)prim_prg_mem_alloc(sizeof(WlanT_Dup_Entry *) * (size_t)(slots + 1));
    for (int k = 0; k < count; k++) {
        NmuPrT_Process_Record *rec = (NmuPrT_Process_Record *)prim_prg_list_access(found, k);
        double subprotocol = 0.0;
        nmu_pr_attr_get(rec, "subprotocol", NmuPrC_Double, &subprotocol);
        if (subprotocol == 1.0) {
            if (sv->bss_flag == 1) {
                wlan_mac_list_release(found);
                wlan_mac_error("More than one Access Point found.", "Check the configuration.", NULL);
            }
            double address = 0.0;
            nmu_pr_attr_get(rec, "address", NmuPrC_Double, &address);
            sv->bss_flag = 1;
            sv->bss_id = (int)address;
        }
        Objid other = PRIMC_OBJID_INVALID;
        nmu_pr_attr_get(rec, "module objid", NmuPrC_Objid, &other);
        int phy = -1;
        const Objid row = wlan_mac_params_row(other);
        if (row != PRIMC_OBJID_INVALID) prim_ima_obj_attr_get(row, wlan_mac_phy_attr, &phy);
        if (phy != sv->phy_char_flag) {
            wlan_mac_list_release(found);
            wlan_mac_error("Physical Characteristic configuration mismatch in the subnet.",
                           "All stations in the subnet should have same physical characteristics",
                           "Check the configuration");
        }
    }
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, wlan_mac_node(), "gateway node",
                            NmuPrC_String, "gateway", (const char *)NULL);
    if (prim_prg_list_size(found) > 0) sv->wlan_flags->gateway_node = 1;
    wlan_mac_list_release(found);
}

/* Interrupt processing: the bookkeeping every waiting state's exit starts
 * with. A packet from the higher layer is admitted into the queue; a
 * frame from the receiver is handled and leaves the receiver idle. */
void wlan_interrupts_process(WlanT_Mac_State *sv) {
    wlan_mac_trace_update(sv);
    sv->current_time = prim_sim_time();
    sv->intrpt_type = prim_intrpt_type();
    sv->intrpt_code = prim_intrpt_code();
    WlanT_Mac_Flags *flags = sv->wlan_flags;
    if (sv->intrpt_type == PRIMC_INTRPT_STRM) {
        sv->i_strm = prim_intrpt_strm();
        if (sv->i_strm == sv->instrm_from_mac_if) {
            wlan_higher_layer_data_arrival(sv);
        } else {
            wlan_physical_layer_data_arrival(sv);
            flags->receiver_busy = 0;
            sv->rcv_idle_time = sv->current_time;
        }
    } else if (sv->intrpt_type == PRIMC_INTRPT_STAT) {
        if (sv->intrpt_code == WlanC_Rx_Busy_Stat) flags->receiver_busy = 1;
    } else if (sv->intrpt_type == PRIMC_INTRPT_SELF) {
        if (sv->intrpt_code == WlanC_Cw_End_Code) sv->cw_end = 0.0;
    } else if (sv->intrpt_type == PRIMC_INTRPT_REMOTE) {
        wlan_mac_remote_intrpt(sv);
    }
}

/* The interrupt being processed. */
bool wlan_mac_is_stat(const WlanT_Mac_State *sv) { return sv->intrpt_type == PRIMC_INTRPT_STAT; }
bool wlan_mac_is_self(const WlanT_Mac_State *sv, int code) {
    return sv->intrpt_type == PRIMC_INTRPT_SELF && sv->intrpt_code == code;
}
/* A frame from the receiver: the receiver's streams are 0 to 3. */
bool wlan_mac_is_rx_frame(const WlanT_Mac_State *sv, const SimT_Fsm_No_Temps * = nullptr) {
    return sv->intrpt_type == PRIMC_INTRPT_STRM && sv->i_strm <= WlanC_Last_Rx_Stream;
}

/* Something may be sent now: a packet arrived or the contention window
 * ended, something waits, the receiver is idle and the window is over
 * (a response never waits for it). */
bool wlan_mac_ready(const WlanT_Mac_State *sv) {
    const WlanT_Mac_Flags *flags = sv->wlan_flags;
    return (sv->intrpt_type == PRIMC_INTRPT_STRM || wlan_mac_is_self(sv, WlanC_Cw_End_Code)) &&
           (flags->data_frame_to_send == 1 || sv->fresp_to_send != 0) && flags->receiver_busy == 0 &&
           (sv->current_time >= sv->cw_end || sv->fresp_to_send != 0);
}

/* The medium has been idle for DIFS since the allocation vector's end and
 * the last reception (a difference of exactly DIFS counts as idle). */
bool wlan_mac_medium_idle(const WlanT_Mac_State *sv) {
    return sv->current_time - sv->nav_duration >= sv->difs_time &&
           sv->current_time - sv->rcv_idle_time >= sv->difs_time;
}

bool wlan_mac_nothing_to_send(const WlanT_Mac_State *sv) {
    return prim_prg_list_size(sv->hld_list_ptr) == 0 && prim_sar_buf_size(sv->fragmentation_buffer_ptr) == 0 &&
           sv->retry_count == 0 && sv->fresp_to_send == 0;
}

void wlan_mac_idle_enter(WlanT_Mac_State *sv, SimT_Fsm_No_Temps *) { wlan_mac_state_name_set(sv, "idle"); }

void wlan_mac_idle_exit(WlanT_Mac_State *sv, SimT_Fsm_No_Temps *) {
    wlan_interrupts_process(sv);
    if (!wlan_mac_ready(sv)) return;
    if (wlan_mac_medium_idle(sv)) {
        /* A first attempt without backoff: its first retry draws from the
         * window that follows the minimum one, whatever an earlier packet
         * left in max_backoff. */
        sv->wlan_flags->immediate_xmt = 1;
        sv->backoff_slots = 0.0;
        sv->max_backoff = sv->cw_min;
        /* A deference left pending by FRM_END would reach TRANSMIT. */
        wlan_mac_timer_cancel(sv->deference_evh);
    } else {
        wlan_schedule_deference(sv);
    }
    if (sv->intrpt_type == PRIMC_INTRPT_STRM) wlan_mac_timer_cancel(sv->cw_end_evh);
}

bool wlan_mac_idle_to_defer(const WlanT_Mac_State *sv, const SimT_Fsm_No_Temps *) {
    return wlan_mac_ready(sv) && !wlan_mac_medium_idle(sv);
}
bool wlan_mac_idle_to_transmit(const WlanT_Mac_State *sv, const SimT_Fsm_No_Temps *) {
    return wlan_mac_ready(sv) && wlan_mac_medium_idle(sv);
}

void wlan_mac_defer_enter(WlanT_Mac_State *sv, SimT_Fsm_No_Temps *) { wlan_mac_state_name_set(sv, "defer"); }

void wlan_mac_defer_exit(WlanT_Mac_State *sv, SimT_Fsm_No_Temps *) {
    wlan_interrupts_process(sv);
    if (wlan_mac_is_stat(sv))
        wlan_mac_timer_cancel(sv->deference_evh);
    else if (wlan_mac_is_rx_frame(sv))
        wlan_schedule_deference(sv);
}

bool wlan_mac_deference_over(const WlanT_Mac_State *sv, const SimT_Fsm_No_Temps *) {
    return wlan_mac_is_self(sv, WlanC_Deference_Code) && sv->wlan_flags->receiver_busy == 0;
}

/* BKOFF_NEEDED, enter: after a DIFS deference, a new backoff is drawn
 * unless a frozen one is pending; one self interrupt ends it. */
void wlan_mac_bkoff_needed_enter(WlanT_Mac_State *sv, SimT_Fsm_No_Temps *) {
    if (sv->wlan_flags->backoff_flag != 1) return;
    if (sv->backoff_slots == 0.0) {
        sv->max_backoff = sv->retry_count == 0 ? sv->cw_min : sv->max_backoff * 2 + 1;
        if (sv->max_backoff > sv->cw_max) sv->max_backoff = sv->cw_max;
        sv->backoff_slots = std::floor(prim_dist_uniform((double)sv->max_backoff + 1.0));
    }
    sv->intrpt_time = sv->current_time + sv->backoff_slots * sv->slot_time;
    sv->backoff_elapsed_evh = prim_intrpt_schedule_self(sv->intrpt_time, WlanC_Backoff_Code);
    wlan_mac_stat_pulse(sv->backoff_slots_handle, sv->backoff_slots);
}

bool wlan_mac_no_backoff(const WlanT_Mac_State *sv, const SimT_Fsm_No_Temps *) {
    return sv->wlan_flags->backoff_flag == 0;
}

/* No frame went out: no transmitter interrupt will come. A retransmission
 * that found nothing to send counts as a failed attempt, so that the
 * retry limit ends it; the MAC then goes on as at the end of a frame, at
 * once. */
void wlan_mac_no_frame_sent(WlanT_Mac_State *sv) {
    if (sv->retry_count != 0) {
        sv->retry_count++;
        wlan_frame_discard(sv);
    }
    prim_intrpt_schedule_self(prim_sim_time(), WlanC_No_Frame_Code);
}

void wlan_mac_transmit_enter(WlanT_Mac_State *sv, SimT_Fsm_No_Temps *) {
    wlan_mac_state_name_set(sv, "transmit");
    WlanT_Mac_Flags *flags = sv->wlan_flags;
    int sent = 1;
    if (flags->immediate_xmt == 1) {
        sent = wlan_frame_transmit(sv);
        flags->immediate_xmt = 0;
    } else if (flags->rcv_during_tx == 0 && sv->intrpt_type == PRIMC_INTRPT_SELF) {
        sent = wlan_frame_transmit(sv);
    }
    if (!sent) wlan_mac_no_frame_sent(sv);
}

void wlan_mac_transmit_exit(WlanT_Mac_State *sv, SimT_Fsm_No_Temps *) {
    wlan_interrupts_process(sv);
    if (wlan_mac_is_stat(sv) && sv->intrpt_code == WlanC_Rx_Busy_Stat) sv->wlan_flags->rcv_during_tx = 1;
}

/* The transmitter finished the frame, or no frame went out. */
bool wlan_mac_frame_sent(const WlanT_Mac_State *sv, const SimT_Fsm_No_Temps *) {
    return (wlan_mac_is_stat(sv) && sv->intrpt_code == WlanC_Tx_Done_Stat) ||
           wlan_mac_is_self(sv, WlanC_No_Frame_Code);
}

void wlan_mac_backoff_enter(WlanT_Mac_State *sv, SimT_Fsm_No_Temps *) { wlan_mac_state_name_set(sv, "backoff"); }

/* Freezes the backoff at the whole slots still to wait. */
void wlan_mac_backoff_freeze(WlanT_Mac_State *sv) {
    sv->backoff_slots = std::ceil((sv->intrpt_time - sv->current_time) / sv->slot_time);
    wlan_mac_timer_cancel(sv->backoff_elapsed_evh);
}

void wlan_mac_backoff_exit(WlanT_Mac_State *sv, SimT_Fsm_No_Temps *) {
    wlan_interrupts_process(sv);
    if (wlan_mac_is_stat(sv)) {
        wlan_mac_backoff_freeze(sv);
    } else if (wlan_mac_is_rx_frame(sv)) {
        if (prim_ev_valid(sv->backoff_elapsed_evh)) wlan_mac_backoff_freeze(sv);
        wlan_schedule_deference(sv);
    } else if (wlan_mac_is_self(sv, WlanC_Backoff_Code) && sv->wlan_flags->receiver_busy == 0) {
        sv->backoff_slots = 0.0;
    }
}

bool wlan_mac_backoff_over(const WlanT_Mac_State *sv, const SimT_Fsm_No_Temps *) {
    return wlan_mac_is_self(sv, WlanC_Backoff_Code) && sv->wlan_flags->receiver_busy == 0;
}

/* What FRM_END leads to when no response is expected: DEFER while
 * something may be sent, else IDLE. */
bool wlan_mac_frm_end_more(const WlanT_Mac_State *sv) {
    return (sv->wlan_flags->data_frame_to_send == 1 && sv->current_time >= sv->cw_end) || sv->fresp_to_send != 0 ||
           sv->retry_count != 0;
}
bool wlan_mac_frm_end_to_idle(const WlanT_Mac_State *sv, const SimT_Fsm_No_Temps *) {
    return sv->expected_frame_type == 0 && !wlan_mac_frm_end_more(sv);
}

/* FRM_END, enter: at the end of a transmission or an exchange. */
void wlan_mac_frm_end_enter(WlanT_Mac_State *sv, SimT_Fsm_No_Temps *) {
    if (sv->expected_frame_type != 0) {
        sv->frame_timeout_evh = prim_intrpt_schedule_self(
            sv->current_time + WlanC_Response_Time + sv->sifs_time + WlanC_Guard_Time, WlanC_Timeout_Code);
        return;
    }
    if (!wlan_mac_nothing_to_send(sv)) {
        wlan_schedule_deference(sv);
        /* Bound for IDLE with a packet that must wait for the contention
         * window (a relay queued during the exchange, say): IDLE ignores
         * the deference, and the window's end, which IDLE may have
         * cancelled on the frame that started the exchange, is what lets
         * the packet go. */
        if (wlan_mac_frm_end_to_idle(sv, nullptr) && sv->current_time < sv->cw_end &&
            !prim_ev_valid(sv->cw_end_evh))
            sv->cw_end_evh = prim_intrpt_schedule_self(sv->cw_end, WlanC_Cw_End_Code);
        return;
    }
    WlanT_Mac_Flags *flags = sv->wlan_flags;
    if (flags->cw_required == 1) {
        const double slots = std::floor(prim_dist_uniform((double)sv->cw_min + 1.0));
        sv->cw_end = sv->current_time + sv->difs_time + slots * sv->slot_time;
        sv->cw_end_evh = prim_intrpt_schedule_self(sv->cw_end, WlanC_Cw_End_Code);
        wlan_mac_stat_pulse(sv->backoff_slots_handle, slots);
        flags->cw_required = 0;
    } else if (sv->cw_end > sv->current_time) {
        sv->cw_end_evh = prim_intrpt_schedule_self(sv->cw_end, WlanC_Cw_End_Code);
    } else if (sv->cw_end > 0.0) {
        sv->cw_end = 0.0;
    }
}

bool wlan_mac_frm_end_to_wait(const WlanT_Mac_State *sv, const SimT_Fsm_No_Temps *) {
    return sv->expected_frame_type != 0;
}
bool wlan_mac_frm_end_to_defer(const WlanT_Mac_State *sv, const SimT_Fsm_No_Temps *) {
    return sv->expected_frame_type == 0 && wlan_mac_frm_end_more(sv);
}

void wlan_mac_wait_enter(WlanT_Mac_State *sv, SimT_Fsm_No_Temps *) { wlan_mac_state_name_set(sv, "wait_for_response"); }

bool wlan_mac_timed_out(const WlanT_Mac_State *sv) {
    return wlan_mac_is_self(sv, WlanC_Timeout_Code) && sv->wlan_flags->receiver_busy == 0;
}

void wlan_mac_wait_exit(WlanT_Mac_State *sv, SimT_Fsm_No_Temps *) {
    wlan_interrupts_process(sv);
    if (wlan_mac_is_stat(sv) || wlan_mac_is_rx_frame(sv)) wlan_mac_timer_cancel(sv->frame_timeout_evh);
    if (wlan_mac_timed_out(sv)) {
        sv->retry_count++;
        wlan_frame_discard(sv);
        sv->expected_frame_type = 0;
    }
}

bool wlan_mac_wait_over(const WlanT_Mac_State *sv, const SimT_Fsm_No_Temps *) {
    return wlan_mac_timed_out(sv) || wlan_mac_is_rx_frame(sv);
}

bool wlan_mac_is_remote(const WlanT_Mac_State *, const SimT_Fsm_No_Temps *) { return wlan_mac_remote(); }

/* Releases what the block owns: the queue with its packets, the
 * reassembly table, the buffers, the duplicate entries, the stored frame
 * and the flags. */
void wlan_mac_release(WlanT_Mac_State *sv) {
    if (sv->hld_list_ptr) {
        while (prim_prg_list_size(sv->hld_list_ptr) > 0) {
            WlanT_Hld_List_Elem *elem =
                (WlanT_Hld_List_Elem *)prim_prg_list_remove(sv->hld_list_ptr, PRGC_LISTPOS_HEAD);
            prim_pk_destroy(elem->pkptr);
            prim_prg_mem_free(elem);
        }
        prim_prg_list_destroy(sv->hld_list_ptr);
        sv->hld_list_ptr = NULL;
    }
    if (sv->defragmentation_list_ptr) {
        while (prim_prg_list_size(sv->defragmentation_list_ptr) > 0) {
            WlanT_Defrag_Entry *entry =
                (WlanT_Defrag_Entry *)prim_prg_list_remove(sv->defragmentation_list_ptr, PRGC_LISTPOS_HEAD);
            if (entry->rsm_buf) prim_sar_buf_destroy(entry->rsm_buf);
            prim_prg_mem_free(entry);
        }
        prim_prg_list_destroy(sv->defragmentation_list_ptr);
        sv->defragmentation_list_ptr = NULL;
    }
    if (sv->fragmentation_buffer_ptr) {
        prim_sar_buf_destroy(sv->fragmentation_buffer_ptr);
        sv->fragmentation_buffer_ptr = NULL;
    }
    if (sv->duplicate_list_ptr) {
        const int slots = sv->nmu_aa_wlan_handle ? sv->nmu_aa_wlan_handle->registrant_count : 0;
        for (int k = 0; k < slots; k++)
            if (sv->duplicate_list_ptr[k]) prim_prg_mem_free(sv->duplicate_list_ptr[k]);
        prim_prg_mem_free(sv->duplicate_list_ptr);
        sv->duplicate_list_ptr = NULL;
    }
    if (sv->wlan_transmit_frame_copy_ptr) {
        prim_pk_destroy(sv->wlan_transmit_frame_copy_ptr);
        sv->wlan_transmit_frame_copy_ptr = NULL;
    }
    if (sv->wlan_flags) {
        prim_prg_mem_free(sv->wlan_flags);
        sv->wlan_flags = NULL;
    }
}

/* Prints the state name (when tracing), the station address and the ids
 * of the queued packets, front first, four to a line after the first. */
void wlan_mac_diag(WlanT_Mac_State *sv) {
    if (sv->wlan_trace_active == 1) std::printf("Current state name:\t%s", sv->current_state_name);
    std::printf("Station MAC Address:%d\n", sv->my_address);
    std::printf("printing the higher layer queue contents (packet ids)\n");
    const int n = sv->hld_list_ptr ? prim_prg_list_size(sv->hld_list_ptr) : 0;
    for (int k = 0; k < n; k++) {
        const WlanT_Hld_List_Elem *elem = (const WlanT_Hld_List_Elem *)prim_prg_list_access(sv->hld_list_ptr, k);
        std::printf("%d\t", prim_pk_id(elem->pkptr));
        if (k % 4 == 0) std::printf("\n");
    }
    std::fflush(stdout);
}

using Tr = SimT_Fsm_Transition<WlanT_Mac_State, SimT_Fsm_No_Temps>;
constexpr Tr init_tr[] = {{wlan_mac_is_remote, nullptr, WlanC_State_Init}, {nullptr, nullptr, WlanC_State_Bss_Init}};
constexpr Tr bss_init_tr[] = {{wlan_mac_is_remote, nullptr, WlanC_State_Bss_Init},
                              {nullptr, nullptr, WlanC_State_Idle}};
constexpr Tr idle_tr[] = {{wlan_mac_idle_to_defer, nullptr, WlanC_State_Defer},
                          {wlan_mac_idle_to_transmit, nullptr, WlanC_State_Transmit},
                          {nullptr, nullptr, WlanC_State_Idle}};
constexpr Tr defer_tr[] = {{wlan_mac_deference_over, nullptr, WlanC_State_Bkoff_Needed},
                           {nullptr, nullptr, WlanC_State_Defer}};
constexpr Tr bkoff_needed_tr[] = {{wlan_mac_no_backoff, nullptr, WlanC_State_Transmit},
                                  {nullptr, nullptr, WlanC_State_Backoff}};
constexpr Tr transmit_tr[] = {{wlan_mac_frame_sent, nullptr, WlanC_State_Frm_End},
                              {nullptr, nullptr, WlanC_State_Transmit}};
constexpr Tr backoff_tr[] = {{wlan_mac_backoff_over, nullptr, WlanC_State_Transmit},
                             {wlan_mac_is_rx_frame, nullptr, WlanC_State_Defer},
                             {nullptr, nullptr, WlanC_State_Backoff}};
constexpr Tr frm_end_tr[] = {{wlan_mac_frm_end_to_idle, nullptr, WlanC_State_Idle},
                             {wlan_mac_frm_end_to_wait, nullptr, WlanC_State_Wait_For_Response},
                             {wlan_mac_frm_end_to_defer, nullptr, WlanC_State_Defer}};
constexpr Tr wait_for_response_tr[] = {{wlan_mac_wait_over, nullptr, WlanC_State_Frm_End},
                                       {nullptr, nullptr, WlanC_State_Wait_For_Response}};
constexpr SimT_Fsm_State<WlanT_Mac_State, SimT_Fsm_No_Temps> states[] = {
    {WlanC_State_Init, "INIT", SimC_Fsm_Unforced, wlan_mac_init_enter, wlan_mac_init_exit, init_tr},
    {WlanC_State_Idle, "IDLE", SimC_Fsm_Unforced, wlan_mac_idle_enter, wlan_mac_idle_exit, idle_tr},
    {WlanC_State_Defer, "DEFER", SimC_Fsm_Unforced, wlan_mac_defer_enter, wlan_mac_defer_exit, defer_tr},
    {WlanC_State_Bkoff_Needed, "BKOFF_NEEDED", SimC_Fsm_Forced, wlan_mac_bkoff_needed_enter, nullptr, bkoff_needed_tr},
    {WlanC_State_Transmit, "TRANSMIT", SimC_Fsm_Unforced, wlan_mac_transmit_enter, wlan_mac_transmit_exit, transmit_tr},
    {WlanC_State_Backoff, "BACKOFF", SimC_Fsm_Unforced, wlan_mac_backoff_enter, wlan_mac_backoff_exit, backoff_tr},
    {WlanC_State_Frm_End, "FRM_END", SimC_Fsm_Forced, wlan_mac_frm_end_enter, nullptr, frm_end_tr},
    {WlanC_State_Wait_For_Response, "WAIT_FOR_RESPONSE", SimC_Fsm_Unforced, wlan_mac_wait_enter, wlan_mac_wait_exit,
     wait_for_response_tr},
    {WlanC_State_Bss_Init, "BSS_INIT", SimC_Fsm_Unforced, wlan_mac_bss_init_enter, wlan_mac_bss_init_exit, bss_init_tr},
};

#define WLAN_SVAR(field) SIM_FSM_SVAR(WlanT_Mac_State, field)
constexpr SimT_Fsm_Svar svars[] = {
    WLAN_SVAR(retry_count),
    WLAN_SVAR(intrpt_type),
    WLAN_SVAR(intrpt_code),
    WLAN_SVAR(my_address),
    WLAN_SVAR(hld_list_ptr),
    WLAN_SVAR(operational_speed),
    WLAN_SVAR(frag_threshold),
    WLAN_SVAR(packet_seq_number),
    WLAN_SVAR(packet_frag_number),
    WLAN_SVAR(destination_addr),
    WLAN_SVAR(fragmentation_buffer_ptr),
    WLAN_SVAR(fresp_to_send),
    WLAN_SVAR(nav_duration),
    WLAN_SVAR(rts_threshold),
    WLAN_SVAR(duplicate_entry),
    WLAN_SVAR(expected_frame_type),
    WLAN_SVAR(remote_sta_addr),
    WLAN_SVAR(backoff_slots),
    WLAN_SVAR(packet_load_handle),
    WLAN_SVAR(intrpt_time),
    WLAN_SVAR(wlan_transmit_frame_copy_ptr),
    WLAN_SVAR(backoff_slots_handle),
    WLAN_SVAR(instrm_from_mac_if),
    WLAN_SVAR(outstrm_to_mac_if),
    WLAN_SVAR(num_fragments),
    WLAN_SVAR(remainder_size),
    WLAN_SVAR(defragmentation_list_ptr),
    WLAN_SVAR(wlan_flags),
    WLAN_SVAR(nmu_aa_handle),
    WLAN_SVAR(current_time),
    WLAN_SVAR(rcv_idle_time),
    WLAN_SVAR(cw_end),
    WLAN_SVAR(duplicate_list_ptr),
    WLAN_SVAR(hld_pmh),
    WLAN_SVAR(max_backoff),
    WLAN_SVAR(current_state_name),
    WLAN_SVAR(hl_packets_rcvd),
    WLAN_SVAR(media_access_delay),
    WLAN_SVAR(ctrl_traffic_rcvd_handle_inbits),
    WLAN_SVAR(ctrl_traffic_sent_handle_inbits),
    WLAN_SVAR(ctrl_traffic_rcvd_handle),
    WLAN_SVAR(ctrl_traffic_sent_handle),
    WLAN_SVAR(data_traffic_rcvd_handle_inbits),
    WLAN_SVAR(data_traffic_sent_handle_inbits),
    WLAN_SVAR(data_traffic_rcvd_handle),
    WLAN_SVAR(data_traffic_sent_handle),
    WLAN_SVAR(sifs_time),
    WLAN_SVAR(slot_time),
    WLAN_SVAR(cw_min),
    WLAN_SVAR(cw_max),
    WLAN_SVAR(difs_time),
    WLAN_SVAR(channel_reserv_handle),
    WLAN_SVAR(retrans_handle),
    WLAN_SVAR(throughput_handle),
    WLAN_SVAR(long_retry_limit),
    WLAN_SVAR(short_retry_limit),
    WLAN_SVAR(retry_limit),
    WLAN_SVAR(last_frametx_type),
    WLAN_SVAR(deference_evh),
    WLAN_SVAR(backoff_elapsed_evh),
    WLAN_SVAR(frame_timeout_evh),
    WLAN_SVAR(cw_end_evh),
    WLAN_SVAR(eifs_time),
    WLAN_SVAR(i_strm),
    WLAN_SVAR(wlan_trace_active),
    WLAN_SVAR(pkt_in_service),
    WLAN_SVAR(bits_load_handle),
    WLAN_SVAR(ap_flag),
    WLAN_SVAR(bss_flag),
    WLAN_SVAR(bss_id),
    WLAN_SVAR(hld_max_size),
    WLAN_SVAR(max_receive_lifetime),
    WLAN_SVAR(phy_char_flag),
    WLAN_SVAR(nmu_aa_wlan_handle),
    WLAN_SVAR(total_hlpk_size),
    WLAN_SVAR(drop_packet_handle),
    WLAN_SVAR(drop_packet_handle_inbits),
    WLAN_SVAR(drop_pkt_log_handle),
    WLAN_SVAR(drop_pkt_entry_log_flag),
};
#undef WLAN_SVAR
static_assert(sizeof svars / sizeof svars[0] == 79, "the MAC has 79 named state variables");

constexpr SimT_Fsm_Model<WlanT_Mac_State, SimT_Fsm_No_Temps> model = {.states = states,
                                                                      .initial_state = WlanC_State_Init,
                                                                      .diag = wlan_mac_diag,
                                                                      .terminate = wlan_mac_release,
                                                                      .release = wlan_mac_release,
                                                                      .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(wlan_mac, model)
