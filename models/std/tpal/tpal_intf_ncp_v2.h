/*
 * tpal_intf_ncp_v2.h: the TPAL NCP interface (tpal_intf_ncp_v2.cpp), which
 * carries TPAL sessions over NCP on IPX.
 *
 * The dispatcher tpal_v3 creates it for an "ncp" transport. It finds the
 * node's IPX, SAP and RIP processes through the process registry, registers
 * the node in the TPAL<->IPX map (tpal_ipx.h), opens sessions through NCP
 * (asking SAP for a random local server and RIP for the next hop to another
 * network), and keeps NCP's turn-taking: the two ends of a session send one
 * packet at a time, alternately, application data cut into segments. An
 * end that wants the turn back sends the peer's adaptation layer a remote
 * data indication ("tpal_ncp_req", forced code 6).
 *
 * The ICI formats below are defined by the model library with the
 * attributes the interface writes and reads; addresses are NmuT_Addr
 * pointers.
 */
#ifndef TPAL_INTF_NCP_V2_H
#define TPAL_INTF_NCP_V2_H

#include <sim_kernel.h>

#include "nmu_addr.h"
#include "tpal_ipx.h"

#define TpalC_Ncp_Req_Ici_Format "ncp_req"
#define TpalC_Ncp_Sap_Ici_Format "ncp_sap"
#define TpalC_Ncp_Rip_Ici_Format "ncp_rip"
#define TpalC_Ncp_Remote_Ici_Format "tpal_ncp_req"

/* NCP packet types ("packet type"), decimal. */
#define TpalC_Ncp_Pk_Open 1111
#define TpalC_Ncp_Pk_Request 2222
#define TpalC_Ncp_Pk_Reply 3333
#define TpalC_Ncp_Pk_Release 5555
#define TpalC_Ncp_Pk_Burst 7777
#define TpalC_Ncp_Pk_Busy 9999

/* "completion code" with a 3333 reply: burst mode refused. */
#define TpalC_Ncp_Burst_Refused 3

/* The IPX socket of an NCP server end. */
#define TpalC_Ncp_Socket 451

/* Remote-interrupt codes: to NCP (forced, command ICI), to SAP and RIP
 * (forced, query), to the peer's adaptation layer (remote data indication). */
#define TpalC_Ncp_Code_Ncp 3
#define TpalC_Ncp_Code_Query 2
#define TpalC_Ncp_Code_Remote_Data 6

/* One element of the IPX process's interface list: "interface information"
 * of its registry record points at a variable holding a PrgT_List * of
 * these. */
typedef struct TpalT_Ipx_Interface {
    int index;
    NmuT_Addr *net_addr;
    NmuT_Addr *node_addr;
} TpalT_Ipx_Interface;

/* Session status. */
enum {
    TpalC_Ncp_Passive_Pending = 1,
    TpalC_Ncp_Wait_Sap = 2,
    TpalC_Ncp_Wait_Rip = 3,
    TpalC_Ncp_Wait_Open = 4,
    TpalC_Ncp_Sent = 5,       /* established, waiting for the peer's packet */
    TpalC_Ncp_Turn = 6,       /* established, holding the turn */
    TpalC_Ncp_Close_Sent = 7, /* last packet queued, waiting for the peer */
    TpalC_Ncp_Close_Turn = 8, /* last packet queued, holding the turn */
    TpalC_Ncp_Closing = 9
};

/* Burst state. */
enum { TpalC_Ncp_Burst_Unprobed = 0, TpalC_Ncp_Burst_Probed = 1, TpalC_Ncp_Burst_On = 2, TpalC_Ncp_Burst_Off = 3 };

typedef struct TpalT_Ncp_Session {
    Ici *command_ici; /* "ncp_req", owned with its addresses */
    Ici *ind_ici;     /* "tpal_ind", owned */
    Ici *req_ici;     /* the application's "tpal_req" */
    Ici *ncp_ind_ici; /* the last OPEN or CLOSE indication from NCP, owned with its addresses */
    int app_strm;
    Objid app_objid;
    Objid peer_tpal_objid;
    int conn_id; /* -1 until NCP gives one */
    int local_port;
    int remote_port;
    TpalT_Ipx_Map_Entry *peer_map_entry;
    int passive;
    int status;
    Sarhandle seg_buf; /* kind 0 */
    Sarhandle rsm_buf; /* kind 2 */
    int burst_state;
    int seg_size; /* bits */
} TpalT_Ncp_Session;

#endif /* TPAL_INTF_NCP_V2_H */
