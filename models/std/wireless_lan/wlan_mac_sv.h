/*
 * wlan_mac_sv.h: the state block of the wireless LAN MAC wlan_mac and the
 * functions its sources share (wlan_mac.cpp: the state machine, start-up,
 * channel access and entry points; wlan_mac_transmit.cpp: the higher-layer
 * queue, the frame choice, the frame builders and the retry-limit drop;
 * wlan_mac_receive.cpp: reception, duplicates, reassembly and delivery).
 *
 * Internal to the MAC and its tests: other models reach the MAC only
 * through the registry, its streams and wlan_mac_svar.
 */
#ifndef WLAN_MAC_SV_H
#define WLAN_MAC_SV_H

#include <sim_kernel.h>

#include "nmu_auto_addr_support.h"
#include "wlan_support.h"

/* State numbers (word 0 of the block is twice the state's number, plus one
 * while the process waits in it). */
enum {
    WlanC_State_Init = 0,
    WlanC_State_Idle = 1,
    WlanC_State_Defer = 2,
    WlanC_State_Bkoff_Needed = 3,
    WlanC_State_Transmit = 4,
    WlanC_State_Backoff = 5,
    WlanC_State_Frm_End = 6,
    WlanC_State_Wait_For_Response = 7,
    WlanC_State_Bss_Init = 8
};

/* Self interrupt codes: the deference (also the start-up steps), the
 * response time-out, the end of the backoff, the end of the contention
 * window after an exchange, and TRANSMIT's own step on to FRM_END when
 * no frame went out. */
#define WlanC_Deference_Code 0
#define WlanC_Timeout_Code 1
#define WlanC_Backoff_Code 2
#define WlanC_Cw_End_Code 3
#define WlanC_No_Frame_Code 4
/* Input statistics: the receiver became busy; the transmitter finished. */
#define WlanC_Rx_Busy_Stat 1
#define WlanC_Tx_Done_Stat 2
/* The receiver delivers frames on input streams 0 to this one; the higher
 * layer comes on a stream above it. */
#define WlanC_Last_Rx_Stream 3

/* Time assumed for one CTS or ACK (112 bits at 1 Mbit/s), seconds. */
#define WlanC_Response_Time 0.000112
/* Guard added to every short interframe gap, seconds. */
#define WlanC_Guard_Time 1e-06
/* Largest first fragment the queue admits, bits. */
#define WlanC_Max_First_Fragment_Bits 18432
/* Sequence numbers run modulo this. */
#define WlanC_Seq_Modulus 4096
/* Rate at which an RTS's own duration is counted, bits per second. */
#define WlanC_Rts_Rate 1e6

/* The MAC's flags, each 0 or 1. */
typedef struct WlanT_Mac_Flags {
    int data_frame_to_send; /* a packet waits in the queue or the segmentation buffer */
    int backoff_flag;       /* the pending deference must be followed by a backoff */
    int cts_received;       /* the CTS of the packet in service has arrived */
    int rcv_during_tx;      /* the receiver became busy while transmitting */
    int receiver_busy;      /* the receiver is busy */
    int wait_eifs;          /* waiting EIFS after a damaged frame */
    int gateway_node;       /* the node is a gateway */
    int immediate_xmt;      /* transmit at once, no deference */
    int cw_required;        /* a contention window must follow the exchange */
} WlanT_Mac_Flags;

/* One packet of the higher-layer queue. */
typedef struct WlanT_Hld_List_Elem {
    double arrival_time;
    int dest_addr; /* -1 broadcast */
    Packet *pkptr;
} WlanT_Hld_List_Elem;

/* The last data frame seen from one transmitting station. */
typedef struct WlanT_Dup_Entry {
    int src_addr;
    int seq_num;
    int frag_num;
} WlanT_Dup_Entry;

/* A packet being reassembled from one station's fragments. */
typedef struct WlanT_Defrag_Entry {
    int src_addr;
    double time_rcvd;
    Sarhandle rsm_buf; /* kind 2 */
} WlanT_Defrag_Entry;

/* The state block; the variables in the order wlan_mac_svar compares
 * their names. */
typedef struct WlanT_Mac_State {
    int fsm_position;
    int retry_count;
    int intrpt_type;
    int intrpt_code;
    int my_address;
    PrgT_List *hld_list_ptr; /* WlanT_Hld_List_Elem*, first in, first out */
    double operational_speed;
    int frag_threshold; /* bytes; -1 no fragmentation */
    int packet_seq_number;
    int packet_frag_number;
    int destination_addr;
    Sarhandle fragmentation_buffer_ptr; /* kind 0: the packet in service not yet cut */
    int fresp_to_send;
    double nav_duration;
    int rts_threshold; /* bytes; -1 never RTS */
    int duplicate_entry;
    int expected_frame_type;
    int remote_sta_addr;
    double backoff_slots;
    Stathandle packet_load_handle;
    double intrpt_time;
    Packet *wlan_transmit_frame_copy_ptr;
    Stathandle backoff_slots_handle;
    int instrm_from_mac_if;
    int outstrm_to_mac_if;
    int num_fragments;
    int remainder_size;
    PrgT_List *defragmentation_list_ptr; /* WlanT_Defrag_Entry* */
    WlanT_Mac_Flags *wlan_flags;
    NmuT_Aa_Address_Handle *nmu_aa_handle;
    double current_time;
    double rcv_idle_time;
    double cw_end;
    WlanT_Dup_Entry **duplicate_list_ptr; /* one slot per MAC of the subnet */
    Pmohandle hld_pmh;
    int max_backoff;
    char current_state_name[32];
    Stathandle hl_packets_rcvd;
    Stathandle media_access_delay;
    Stathandle ctrl_traffic_rcvd_handle_inbits;
    Stathandle ctrl_traffic_sent_handle_inbits;
    Stathandle ctrl_traffic_rcvd_handle;
    Stathandle ctrl_traffic_sent_handle;
    Stathandle data_traffic_rcvd_handle_inbits;
    Stathandle data_traffic_sent_handle_inbits;
    Stathandle data_traffic_rcvd_handle;
    Stathandle data_traffic_sent_handle;
    double sifs_time;
    double slot_time;
    int cw_min;
    int cw_max;
    double difs_time;
    Stathandle channel_reserv_handle;
    Stathandle retrans_handle;
    Stathandle throughput_handle;
    int long_retry_limit;
    int short_retry_limit;
    int retry_limit;
    int last_frametx_type;
    Evhandle deference_evh;
    Evhandle backoff_elapsed_evh;
    Evhandle frame_timeout_evh;
    Evhandle cw_end_evh;
    double eifs_time;
    int i_strm;
    int wlan_trace_active;
    int pkt_in_service;
    Stathandle bits_load_handle;
    int ap_flag;
    int bss_flag;
    int bss_id;
    int hld_max_size; /* bits */
    double max_receive_lifetime;
    int phy_char_flag;
    NmuT_Aa_Address_Handle *nmu_aa_wlan_handle;
    int total_hlpk_size; /* bits */
    Stathandle drop_packet_handle;
    Stathandle drop_packet_handle_inbits;
    Loghandle drop_pkt_log_handle;
    int drop_pkt_entry_log_flag;
} WlanT_Mac_State;

/* Ends the simulation: "Error in Wireless LAN MAC process:" and the given
 * lines (NULL for none). */
PRIM_NORETURN void wlan_mac_error(const char *line1, const char *line2, const char *line3);

/* Start-up: reads the configuration, sets up the state variables and the
 * radio channels (INIT's enter executives). */
void wlan_mac_sv_init(WlanT_Mac_State *sv);

/* Writes a pulse: the value, then 0.0 at the same time. */
void wlan_mac_stat_pulse(Stathandle stat, double value);

/* Admits or drops the packet of the current stream interrupt (from the
 * higher layer, with its "ip_mac_req" ICI, which stays the sender's). */
void wlan_higher_layer_data_arrival(WlanT_Mac_State *sv);
/* Consumes pk: appends it to the queue for the station dest. */
void wlan_hlpk_enqueue(WlanT_Mac_State *sv, Packet *pk, int dest);
/* Chooses and sends the next frame (a response, a retransmission, the
 * first frame of a new packet, the next fragment), or none: 1 when a
 * frame went out, 0 when none did. */
int wlan_frame_transmit(WlanT_Mac_State *sv);
/* Builds and sends one frame of that type code (108, 112, 116, 128): 1
 * when it went out, 0 when there was no data frame to build or repeat. */
int wlan_prepare_frame_to_send(WlanT_Mac_State *sv, int frame_type);
/* Drops the packet in service once its retry count has reached its limit. */
void wlan_frame_discard(WlanT_Mac_State *sv);

/* Starts the deference timer: SIFS for a response or the next fragment,
 * else DIFS after the allocation vector, followed by a backoff. Nothing
 * while the receiver is busy; a deference still pending is cancelled. */
void wlan_schedule_deference(WlanT_Mac_State *sv);

/* Takes the frame of the current stream interrupt from the receiver and
 * consumes it. */
void wlan_physical_layer_data_arrival(WlanT_Mac_State *sv);
/* 1 when (seq, frag) repeats the last data frame seen from station, else
 * 0 (remembering it); sets duplicate_entry to the answer. */
int wlan_tuple_find(WlanT_Mac_State *sv, int station, int seq, int frag);
/* Reassembly and delivery of one accepted data fragment; consumes body. */
void wlan_data_process(WlanT_Mac_State *sv, Packet *body, int station, int final_dest, int frag, int more, int id);

/* The test seam: NULL unless a test sets it. When set, every remote
 * interrupt of a MAC calls it with that MAC's state block, inside the
 * MAC's process; when NULL a remote interrupt changes nothing. */
extern void (*WlanI_Mac_Remote_Intrpt_Proc)(WlanT_Mac_State *sv);

#endif /* WLAN_MAC_SV_H */
