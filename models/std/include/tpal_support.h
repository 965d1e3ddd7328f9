/*
 * tpal_support.h: the transport adaptation layer's session contract
 * (tpal_support.cpp): what crosses the boundaries between applications, the
 * dispatcher tpal_v3, its transport interface processes and the RSVP
 * interface process.
 *
 * - Host specifications: four global texts that applications put, by
 *   pointer, into "Remote Address". They are recognised by pointer
 *   identity only; another pointer to an equal text is an ordinary host
 *   name. TpalC_Port_Unspec (-1) is the unspecified port.
 * - The ICI formats "tpal_req" (one per session, the application's),
 *   "tpal_ind" (one per session, the interface's) and "tpal_serv_reg"
 *   (server registration). Text attributes are pointer attributes: they
 *   hold the caller's pointer, never a copy, so "Remote Address" keeps its
 *   identity on its way through the layer; the writer keeps the text alive
 *   as long as the ICI is read.
 * - The remote-interrupt codes between applications and the layer, and the
 *   event codes inside an interface process.
 * - The transport table (key text, interface process model), the records
 *   the dispatcher hands its children, and the pieces of the interface
 *   skeleton every interface shares: its ten statistics, their writers, the
 *   wrapper packet around application data, and the retirement of a
 *   session's "tpal_ind".
 */
#ifndef TPAL_SUPPORT_H
#define TPAL_SUPPORT_H

#include <sim_kernel.h>

#include <string>

#include "ip_addr_v4.h"

/* ---- host and port specifications ---- */

extern const char *const TpalC_Host_Random;        /* "Random TPAL Host" */
extern const char *const TpalC_Host_Random_Local;  /* "Random, Local TPAL Host" */
extern const char *const TpalC_Host_Random_Remote; /* "Random, Remote TPAL Host" */
extern const char *const TpalC_Host_Unspec;        /* "Unspecified TPAL Host" */
extern const int TpalC_Port_Unspec;                /* -1 */

/* ---- ICI formats ---- */

#define TpalC_Req_Ici_Format "tpal_req"
#define TpalC_Ind_Ici_Format "tpal_ind"
#define TpalC_Serv_Reg_Ici_Format "tpal_serv_reg"

/* Attributes of "tpal_req" (pointers unless said), in the format's order. */
#define TpalC_Req_Protocol "Protocol"
#define TpalC_Req_Remote_Address "Remote Address"
#define TpalC_Req_Service "Service"
#define TpalC_Req_Remote_Port "Remote Port"           /* integer */
#define TpalC_Req_Local_Port "Local Port"             /* integer */
#define TpalC_Req_Flags "flags"                       /* integer */
#define TpalC_Req_Sess_Type "Sess Type"               /* integer */
#define TpalC_Req_Application_Id "Application ID"
#define TpalC_Req_Application_Type "Application Type" /* integer */
#define TpalC_Req_Rsvp_Parameters "RSVP Parameters"
#define TpalC_Req_Type_Of_Service "Type of Service"   /* integer */
#define TpalC_Req_Aal_Type "AAL Type"                 /* integer */
#define TpalC_Req_Transport_Id "Transport ID"
#define TpalC_Req_Session_Id "Session ID"

/* Attributes of "tpal_ind", in the format's order. */
#define TpalC_Ind_Session_Id "Session ID"
#define TpalC_Ind_Application_Id "Application ID"
#define TpalC_Ind_Sess_Type "Sess Type"               /* integer */
#define TpalC_Ind_Application_Type "Application Type" /* integer */
#define TpalC_Ind_Remote_Address "Remote Address"
#define TpalC_Ind_Remote_Port "Remote Port"           /* integer */
#define TpalC_Ind_Flags "flags"                       /* integer */

/* Attributes of "tpal_serv_reg", in the format's order. */
#define TpalC_Reg_Protocol "Protocol"
#define TpalC_Reg_Service_Name "Service Name"
#define TpalC_Reg_Port "Port"               /* integer */
#define TpalC_Reg_Popularity "Popularity"   /* double */
#define TpalC_Reg_Server_Type "Server Type" /* integer */

/* "flags" of a "tpal_req": on OPEN, ACTIVE or PASSIVE; on data, URGENT
 * (TCP only). "Sess Type" uses 1 active, 2 passive. */
#define TpalC_Flag_Active 1
#define TpalC_Flag_Passive 2
#define TpalC_Flag_Urgent 4
#define TpalC_Sess_Type_Active 1
#define TpalC_Sess_Type_Passive 2

/* ---- session commands ----
 * The "command" an application packet carries towards its peer (0: an
 * ordinary packet): an integer field of the applications' packet format,
 * read by the interfaces where the format has it. */
#define TpalC_Command_Field "command"
#define TpalC_Command_None 0
/* The session's last request: the sender closes after it (CLOSE). */
#define TpalC_Command_Last_Request 2
/* The last packet its sender sends on the session (CLOSE CONFIRM). */
#define TpalC_Command_Last_Packet 5

/* ---- remote-interrupt codes ---- */

/* From an application to its node's TPAL module. */
#define TpalC_App_Open 1     /* forced, "tpal_req" */
#define TpalC_App_Close 2    /* scheduled at the current time or forced */
#define TpalC_App_Abort 3    /* as CLOSE */
#define TpalC_App_Serv_Reg 4 /* forced, "tpal_serv_reg" */
/* From an interface to the application ("tpal_ind" installed); each equals
 * the event code of the indication. */
#define TpalC_App_Open_Ind 18   /* a passive session has a peer */
#define TpalC_App_Open_Conf 20  /* the session is open */
#define TpalC_App_Close_Ind 66  /* the session is closed */
#define TpalC_App_Close_Conf 68 /* close confirmed (Frame Relay only) */
#define TpalC_App_Abort_Ind 130 /* the session is aborted (or failed to open) */

/* ---- event codes inside an interface process ----
 * 0x01 request from the application, 0x02 indication from the transport,
 * 0x04 confirmation; 0x10 OPEN, 0x20 DATA, 0x40 CLOSE, 0x80 ABORT. */
#define TpalC_Ev_None 0
#define TpalC_Ev_Open_Req 0x11
#define TpalC_Ev_Open_Ind 0x12
#define TpalC_Ev_Open_Conf 0x14
#define TpalC_Ev_Data_Req 0x21
#define TpalC_Ev_Data_Ind 0x22
#define TpalC_Ev_Close_Req 0x41
#define TpalC_Ev_Close_Ind 0x42
#define TpalC_Ev_Close_Conf 0x44
#define TpalC_Ev_Abort_Req 0x81
#define TpalC_Ev_Abort_Ind 0x82

/* ---- transport table ---- */

typedef struct TpalT_Trans_Desc {
    const char *key;        /* "tcp", "udp", "aal", "x25", "fr", "ncp" */
    const char *intf_model; /* the interface process model */
} TpalT_Trans_Desc;

#define TpalI_Trans_Desc_Array_Size 6
extern const TpalT_Trans_Desc TpalI_Trans_Desc_Array[TpalI_Trans_Desc_Array_Size];

/* Borrows key: the first table row whose key equals it, or NULL (also for
 * NULL). The row is the table's. */
const TpalT_Trans_Desc *tpal_trans_desc_from_protocol(const char *key);
/* The table key an application protocol name selects: "aal5" and "aal2"
 * give "aal", anything else itself. Borrows protocol; returns the table's
 * text for "aal", protocol itself otherwise. */
const char *tpal_trans_key_from_protocol(const char *protocol);

/* ---- records ---- */

/* One attached transport: allocated by the dispatcher, kept for the run,
 * parent memory of its interface process, the value of "Transport ID". */
typedef struct TpalT_Trans_Rec {
    const char *protocol; /* the table row's key text (not a copy) */
    Prohandle intf_prohandle;
    Prohandle rsvp_prohandle; /* the node's tpal_intf_rsvp ("tcp", "udp"), else invalid */
    int strm_index;           /* TPAL output stream to the transport (and input stream from it) */
    Objid module_objid;       /* the transport module */
    Objid subnet_objid;       /* the parent of the TPAL module's node */
    /* The dispatcher's node counters. */
    int *num_sessions_ptr;
    double *packet_thru_ptr; /* packets received */
    double *bit_thru_ptr;    /* bytes received */
    double *packet_load_ptr; /* packets sent */
    double *bit_load_ptr;    /* bytes sent */
} TpalT_Trans_Rec;

/* The first record of transport_list (a list of TpalT_Trans_Rec*, borrowed)
 * whose protocol key equals key, or NULL. */
TpalT_Trans_Rec *tpal_trans_rec_from_name(PrgT_List *transport_list, const char *key);

/* One attached application: the argument of every OPEN the dispatcher hands
 * an interface. */
typedef struct TpalT_App_Rec {
    Objid module_objid;
    int strm_index; /* TPAL output stream to the application */
} TpalT_App_Rec;

/* The TPAL module memory, installed once by the dispatcher when a "tcp" or
 * "udp" transport is attached, so the module's sibling processes reach
 * each other's data. */
typedef struct TpalT_Mod_Mem {
    void *tcp_session_list;  /* written by the TCP interface */
    void *udp_session_list;  /* written by the UDP interface */
    int *rsvp_status_ptr;    /* written by tpal_intf_rsvp: 1 when RSVP runs */
    void *udp_local_ip_addr; /* written by the UDP interface */
} TpalT_Mod_Mem;

/* One registered server (pool "TPAL Service Record", 8 per block). */
typedef struct TpalT_Service_Rec {
    const char *host; /* the registering dispatcher's own address copy */
    Objid node_objid;
    Objid subnet_objid; /* from the transport record of the protocol */
    char *protocol;     /* own copy, "aal5" and "aal2" stored as "aal" */
    int port;
    const char *service_name; /* the registration ICI's pointer, not copied: the
                               * registering application keeps it for the run */
    double popularity;
    int server_type; /* 0 ordinary; else a node standing for many workstations */
} TpalT_Service_Rec;

/* The argument the TCP and UDP interfaces give tpal_intf_rsvp for one
 * invocation (the caller allocates and frees it). */
typedef struct TpalT_Rsvp_Arg {
    int transport_id; /* 0 TCP, 1 UDP */
    void *session;    /* TpalT_Tcp_Session or TpalT_Udp_Session */
    IpT_Address local_addr;
} TpalT_Rsvp_Arg;

/* ---- name-to-address maps ---- */

/* The hierarchical network name of module's node, as the maps keep it:
 * "." and the "name" of every subnet from the node's parent up to, not
 * including, the top, innermost first (".campus.top" for a node in subnet
 * campus of subnet top; "" at the top). false when a subnet's "name"
 * cannot be read (a module outside the model). */
bool tpal_net_hier_name_get(Objid module, std::string *name);

/* ---- interface skeleton ---- */

/* The ten statistics of an interface, by label ("TCP", "UDP", "X25",
 * "Frame Relay", "NCP", "ATM"). */
enum {
    TpalC_Stat_Sessions,
    TpalC_Stat_Send_Packets,
    TpalC_Stat_Send_Bytes,
    TpalC_Stat_Send_Packet_Rate,
    TpalC_Stat_Send_Byte_Rate,
    TpalC_Stat_Recv_Packets,
    TpalC_Stat_Recv_Bytes,
    TpalC_Stat_Recv_Packet_Rate,
    TpalC_Stat_Recv_Byte_Rate,
    TpalC_Stat_Delay,
    TpalC_Stat_Count
};
typedef struct TpalT_Intf_Stats {
    Stathandle stat[TpalC_Stat_Count];
} TpalT_Intf_Stats;

/* An interface's state block holds the ten handles in fields named
 * <sessions> and <P>_pkt_load, <P>_bit_load, <P>_pksec_load,
 * <P>_bitsec_load, <P>_pkt_thru, <P>_bit_thru, <P>_pksec_thru,
 * <P>_bitsec_thru, <P>_ete_delay: these copy them from a TpalT_Intf_Stats
 * into the block and back. */
#define TPAL_INTF_STAT_FIELDS(F, sv, sessions, P)         \
    F(TpalC_Stat_Sessions, (sv)->sessions);               \
    F(TpalC_Stat_Send_Packets, (sv)->P##_pkt_load);       \
    F(TpalC_Stat_Send_Bytes, (sv)->P##_bit_load);         \
    F(TpalC_Stat_Send_Packet_Rate, (sv)->P##_pksec_load); \
    F(TpalC_Stat_Send_Byte_Rate, (sv)->P##_bitsec_load);  \
    F(TpalC_Stat_Recv_Packets, (sv)->P##_pkt_thru);       \
    F(TpalC_Stat_Recv_Bytes, (sv)->P##_bit_thru);         \
    F(TpalC_Stat_Recv_Packet_Rate, (sv)->P##_pksec_thru); \
    F(TpalC_Stat_Recv_Byte_Rate, (sv)->P##_bitsec_thru);  \
    F(TpalC_Stat_Delay, (sv)->P##_ete_delay)
#define TPAL_INTF_STAT_INTO_FIELD(which, field) field = tpal_intf_stats_tmp_.stat[which]
#define TPAL_INTF_STAT_FROM_FIELD(which, field) tpal_intf_stats_tmp_.stat[which] = field
#define TPAL_INTF_STATS_INTO_FIELDS(stats, sv, sessions, P)                \
    do {                                                                   \
        const TpalT_Intf_Stats tpal_intf_stats_tmp_ = (stats);             \
        TPAL_INTF_STAT_FIELDS(TPAL_INTF_STAT_INTO_FIELD, sv, sessions, P); \
    } while (0)
#define TPAL_INTF_STATS_FROM_FIELDS(stats, sv, sessions, P)                \
    do {                                                                   \
        TpalT_Intf_Stats &tpal_intf_stats_tmp_ = (stats);                  \
        TPAL_INTF_STAT_FIELDS(TPAL_INTF_STAT_FROM_FIELD, sv, sessions, P); \
    } while (0)

/* Writes the name of statistic `which` for label into buf (cut to fit). */
void tpal_intf_stat_name_get(const char *label, int which, char *buf, size_t size);
/* Registers the ten as local statistics with index -1. */
void tpal_intf_stats_register(const char *label, TpalT_Intf_Stats *stats);
/* Send statistics of pk (borrowed): packets 1.0, bytes, and the two rates
 * as pulses (the value, then 0.0 at the same time). */
void tpal_intf_send_stats_write(const TpalT_Intf_Stats *stats, Packet *pk);
/* Receive statistics of pk (borrowed) likewise, and the delay: now minus
 * wrapper_creation_time. */
void tpal_intf_recv_stats_write(const TpalT_Intf_Stats *stats, Packet *pk, double wrapper_creation_time);
/* Consumes app_pk; returns a new unformatted packet of size 0 whose field 0
 * holds it (its size added), or NULL (app_pk then destroyed) on failure. */
Packet *tpal_intf_pk_wrap(Packet *app_pk);
/* Borrows pk (an application packet, read in place: the packet keeps the
 * field for its receiver). The session command it carries
 * (TpalC_Command_*): TpalC_Command_None for NULL, for a segment and for a
 * packet whose format has no "command", which is asked first. */
int tpal_intf_pk_command(Packet *pk);
/* Consumes wrapper; returns the application packet of its field 0 (the
 * caller owns it) or NULL, and the wrapper's creation time in
 * *creation_time_ptr when that is not NULL. */
Packet *tpal_intf_pk_unwrap(Packet *wrapper, double *creation_time_ptr);
/* A record from an interface's session pool (pool_name, per_block records
 * a block), which the first call defines (*defined, *pmh); NULL when none
 * can be had. */
void *tpal_intf_session_alloc(int *defined, Pmohandle *pmh, const char *pool_name, size_t size, int per_block);
/* The position of session (compared by address) in an interface's session
 * list (list may be NULL), or -1 when it is not there. */
int tpal_intf_session_index(PrgT_List *list, const void *session);
/* Stops at the debugger breakpoint name when the simulation runs under the
 * debugger. */
void tpal_intf_bkpt(const char *name);
/* What tpal_intf_open_icis_set could not do (bits of its answer). */
#define TpalC_Open_Req_Set_Failed 1 /* the write-back into the "tpal_req" */
#define TpalC_Open_Req_Get_Failed 2 /* reading the application's fields */
#define TpalC_Open_Ind_Failed 4     /* the session's "tpal_ind" */
/* The OPEN step the interfaces share: writes "Transport ID", "Session ID",
 * "Remote Address" and "Local Port" back into req, reads its "Application
 * ID", "Application Type" (default_app_type when unread) and "Sess Type",
 * and creates the session's "tpal_ind" carrying those and "Session ID" into
 * *ind_out. Answers 0, or the bits of what failed, for the caller to report
 * in its own process's words. */
int tpal_intf_open_icis_set(Ici *req, void *trans_rec, void *session, const char *raddr, int lport,
                            int default_app_type, Ici **ind_out);
/* A remote interrupt of code for module at the current time with ici
 * (borrowed) installed for it; false when no event results. */
bool tpal_intf_remote_schedule(Ici *ici, int code, Objid module);
/* Whether the RSVP status the module memory points at (mem may be NULL)
 * is 1. */
bool tpal_intf_rsvp_on(const TpalT_Mod_Mem *mem);
/* Invokes the RSVP interface process rsvp with a TpalT_Rsvp_Arg of these
 * values for the call; false when the argument cannot be allocated. */
bool tpal_intf_rsvp_invoke(Prohandle rsvp, int transport_id, void *session, IpT_Address local_addr);
/* Retires a session's "tpal_ind" (borrowed): a call scheduled at the
 * current time destroys it, so the indications already scheduled with it
 * installed are delivered first. The ICI is held by a checked reference: if
 * its receiver destroyed it meanwhile, nothing is destroyed (a new ICI in
 * its place is left alone). */
void tpal_intf_ind_retire(Ici *ind_ici);

#endif /* TPAL_SUPPORT_H */
