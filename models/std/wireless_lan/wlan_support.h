/*
 * wlan_support.h: the wireless LAN's frame formats and header records
 * (wlan_support).
 *
 * Data frames are packets of the format "wlan_mac", control frames (RTS,
 * CTS, ACK) of "wlan_control"; each carries its MAC header as a record in
 * the field "Wlan Header", and the receiving radio pipeline writes its
 * verdict into "Accept" (1 accepted, 0 damaged). Header records come from
 * two pools defined on the first create of each simulation; the kernel
 * copies, frees and prints them through the procedures below.
 */
#ifndef WLAN_SUPPORT_H
#define WLAN_SUPPORT_H

#include <sim_kernel.h>

/* Frame type codes ("Type" of a frame; 0 in the MAC's state means none). */
#define WlanC_Rts 108
#define WlanC_Cts 112
#define WlanC_Ack 116
#define WlanC_Data 128

#define WlanC_Data_Format "wlan_mac"
#define WlanC_Control_Format "wlan_control"

/* Bits of a data frame besides its body: every "wlan_mac" field but
 * "Frame Body" (header and check sequence). */
#define WlanC_Data_Header_Bits 256
/* Total sizes of the control frames, set by the MAC. */
#define WlanC_Rts_Bits 160
#define WlanC_Cts_Bits 112
#define WlanC_Ack_Bits 112

#define WlanC_Data_Header_Pool "wlan packet Data headers fields"
#define WlanC_Control_Header_Pool "wlan packet control header fields"

/* The header of a data frame. */
typedef struct WlanT_Data_Header_Fields {
    int more_frag;       /* 1: more fragments of the same packet follow */
    int retry;           /* 1 in every retransmitted copy */
    int order;           /* 1 in data frames of the MAC */
    int tods;            /* 1: a station sends through its access point */
    int fromds;          /* 1: the sender is an access point */
    double duration;     /* seconds the medium stays reserved after the frame */
    int address1;        /* receiver (-1 broadcast; the access point when tods) */
    int address2;        /* transmitter */
    int address3;        /* final destination when tods, else 0 */
    int fragment_number; /* from 0 */
    int sequence_number; /* 0 to 4095 */
    int address4;        /* unused, 0 */
} WlanT_Data_Header_Fields;

/* The header of a control frame. */
typedef struct WlanT_Control_Header_Fields {
    int more_frag;   /* unused, 0 */
    int retry;       /* ACK: 1 when the acknowledged frame was a duplicate */
    int order;       /* unused, 0 */
    double duration; /* seconds the medium stays reserved after the frame */
    int rx_addr;     /* receiver */
    int tx_addr;     /* transmitter (RTS only, else 0) */
} WlanT_Control_Header_Fields;

/* Per simulation (the library reset clears them): whether the pool and the
 * print procedure of each header are in place, and the pools. */
extern int WlanI_Data_Header_Defined;
extern int WlanI_Control_Header_Defined;
extern Pmohandle WlanI_Data_Header_Pool;
extern Pmohandle WlanI_Control_Header_Pool;

/* The frame fields the MAC and the error correction stage name on every
 * frame, resolved once per format. */
extern PrimT_Nfd_Name WlanI_Fd_Type;
extern PrimT_Nfd_Name WlanI_Fd_Accept;
extern PrimT_Nfd_Name WlanI_Fd_Packet_Id;
extern PrimT_Nfd_Name WlanI_Fd_Header;
extern PrimT_Nfd_Name WlanI_Fd_Body;

/* A new zero-filled data header (the first call of a simulation defines its
 * pool and print procedure). The caller owns it, normally by setting it
 * into a frame's "Wlan Header" with the copy and destroy procedures. */
WlanT_Data_Header_Fields *wlan_mac_pk_dhstruct_create(void);
/* The same for a control header. */
WlanT_Control_Header_Fields *wlan_mac_pk_chstruct_create(void);

/* Copy and free procedures of "Wlan Header": a new record holding a copy
 * of rec (borrowed); destroy consumes rec. */
void *wlan_mac_pk_dhstruct_copy(const void *rec, size_t size);
void wlan_mac_pk_dhstruct_destroy(void *rec);
void *wlan_mac_pk_chstruct_copy(const void *rec, size_t size);
void wlan_mac_pk_chstruct_destroy(void *rec);

/* Print procedures of "Wlan Header": one new line per header field at the
 * tail of lines (the kernel frees them). */
void wlan_mac_pk_data_header_pkprint(const void *rec, PrgT_List *lines);
void wlan_mac_pk_control_header_pkprint(const void *rec, PrgT_List *lines);

#endif /* WLAN_SUPPORT_H */
