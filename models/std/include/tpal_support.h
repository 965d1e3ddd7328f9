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
 * - The interface base (TpalT_Intf_Base): what every interface's state
 *   block embeds, with the operations of the skeleton the six share (the
 *   start-up from the invocation argument and the parent memory, the
 *   session pool and list, the classification of an application's
 *   requests, the transitions out of wait, release, diagnostics and the
 *   messages that name the interface), each interface described to it by
 *   one constant TpalT_Intf_Desc.
 */
#ifndef TPAL_SUPPORT_H
#define TPAL_SUPPORT_H

#include <sim_kernel.h>

#include <array>
#include <cstddef>
#include <span>
#include <string>

#include "ip_addr_v4.h"
#include "sim_fsm.h"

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
#define TpalC_Req_Remote_Port "Remote Port" /* integer */
#define TpalC_Req_Local_Port "Local Port"   /* integer */
#define TpalC_Req_Flags "flags"             /* integer */
#define TpalC_Req_Sess_Type "Sess Type"     /* integer */
#define TpalC_Req_Application_Id "Application ID"
#define TpalC_Req_Application_Type "Application Type" /* integer */
#define TpalC_Req_Rsvp_Parameters "RSVP Parameters"
#define TpalC_Req_Type_Of_Service "Type of Service" /* integer */
#define TpalC_Req_Aal_Type "AAL Type"               /* integer */
#define TpalC_Req_Transport_Id "Transport ID"
#define TpalC_Req_Session_Id "Session ID"

/* The record an application gives as "RSVP Parameters" when it wants a
 * reservation (NULL when not). The two flows point at RsvpT_Tspec records
 * (rsvp_mem_support.h) of the data-definition category "RSVP Flow
 * Specification"; a NULL flow is none. TPAL's TCP and UDP interfaces start
 * a reservation only for an outbound flow; the node's tpal_intf_rsvp reads
 * all three fields. */
typedef struct GnaT_Rsvp_Params {
    void *outbound_flow_specification; /* shared RsvpT_Tspec; NULL for none */
    void *inbound_flow_specification;  /* shared RsvpT_Tspec; NULL for none */
    PrgT_List *profile_name_list;      /* shared list of texts (the RSVP profile names), or NULL */
} GnaT_Rsvp_Params;

/* Attributes of "tpal_ind", in the format's order. */
#define TpalC_Ind_Session_Id "Session ID"
#define TpalC_Ind_Application_Id "Application ID"
#define TpalC_Ind_Sess_Type "Sess Type"               /* integer */
#define TpalC_Ind_Application_Type "Application Type" /* integer */
#define TpalC_Ind_Remote_Address "Remote Address"
#define TpalC_Ind_Remote_Port "Remote Port" /* integer */
#define TpalC_Ind_Flags "flags"             /* integer */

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

/* One name map: what the five maps (TPAL<->IP, IPX, X.25, Frame Relay,
 * ATM) share. A map is one list of entries in registration order: the
 * first registration of a run creates it with an "Unspecified" row first
 * (the text of TpalC_Host_Unspec itself and an empty hierarchical name),
 * entries are never removed during the run, and the end of the run (its
 * library reset) releases them. Every entry record begins with its TPAL
 * address and its own copy of its node's hierarchical name; a lookup by
 * name answers, in three passes, an entry of the caller's own network of
 * that name (for a map with a "local" test), then any entry of that name,
 * then the entry whose "<TPAL address>.<hierarchical name>" is the name.
 * Traces run under the debugger with the label "tpal" or the map's own. */
typedef struct TpalT_Name_Map_Head {
    const char *tpal_addr; /* borrowed, or the entry's own copy (TpalC_Name_Map_Own_Tpal_Addr) */
    char *hier_name;       /* own */
} TpalT_Name_Map_Head;

/* Rules of a map (TpalT_Name_Map_Kind.rules). */
enum {
    TpalC_Name_Map_Own_Tpal_Addr = 0x01,   /* an entry keeps a copy of its TPAL address (else the registrant's text) */
    TpalC_Name_Map_Hier_With_Top = 0x02,   /* the hierarchical name has the top subnet's name too */
    TpalC_Name_Map_To_Name_Minor = 0x04,   /* the lookup by address's first trace line is minor (else major) */
    TpalC_Name_Map_Not_Found_Major = 0x08, /* its "Unable to find map entry." is major (else minor) */
    TpalC_Name_Map_Traces_As_Last = 0x10   /* it traces as the last lookup by name did */
};

/* What a map is made of besides the shape they share. */
typedef struct TpalT_Name_Map_Kind {
    const char *kind;               /* in the lookup by name's trace: "Looking up <kind> address for ..." */
    const char *trace_label;        /* "tpal_ip", "tpal_ipx", "tpal_x25", "tpal_fr", "tpal_aal5" */
    size_t entry_size;              /* of an entry record, which begins as TpalT_Name_Map_Head */
    void (*error)(const char *msg); /* the map's fatal end */
    void (*found_trace)(const void *entry, int pass); /* what a lookup by name found, in pass 1, 2 or 3 */
    const char *to_name_format;                       /* the lookup by address's first trace line (%s: its key) */
    unsigned rules = 0;                               /* TpalC_Name_Map_* */
    const char *hier_failure = "Unable to allocate hierarchical network name."; /* when its copy fails */
    void (*sentinel)(void *entry) = NULL;    /* the "Unspecified" row's own fields; NULL: zeros */
    void (*entry_free)(void *entry) = NULL;  /* frees what an entry owns besides its texts */
    const char *adding_heading = NULL;       /* a registration's trace: two lines above its own; */
    const char *adding_rule = NULL;          /* NULL: no trace */
    const char *print_heading = NULL;        /* the print's first line */
    void (*print)(const void *entry) = NULL; /* one entry's print line */
} TpalT_Name_Map_Kind;
/* A kind's first members. */
#define TPAL_NAME_MAP_KIND(Entry, kind_text, label, error_fn) \
    .kind = kind_text, .trace_label = label, .entry_size = sizeof(Entry), .error = error_fn

/* A map: its kind and its state for the run. */
typedef struct TpalT_Name_Map {
    const TpalT_Name_Map_Kind *kind;
    PrgT_List **entries; /* where the list is kept: NULL until the run's first registration */
    int trace;           /* the last lookup by name traced */
} TpalT_Name_Map;

/* Whether the map's traces are on. */
bool tpal_name_map_tracing(const TpalT_Name_Map *map);
/* Appends a new zero-filled entry for the calling module's node: its TPAL
 * address (tpal_addr, borrowed or copied by TpalC_Name_Map_Own_Tpal_Addr) and a copy of its hierarchical
 * name; the caller fills in the rest. trace_line: the registration's trace
 * line (read only when the map traces). Failures end the run in the map's
 * words. */
void *tpal_name_map_register(TpalT_Name_Map *map, const char *tpal_addr, const char *trace_line);
/* The entry of name (borrowed), or NULL; local (NULL: no first pass) tells
 * an entry of the caller's network, given arg, the entry's index and
 * whether the lookup traces. */
void *tpal_name_map_from_name(TpalT_Name_Map *map, const char *name,
                              bool (*local)(const void *entry, const void *arg, int index, bool trace),
                              const void *arg);
/* The first entry that match answers for, given arg, or NULL; key_text
 * names the key in the trace. */
void *tpal_name_map_to_name(TpalT_Name_Map *map, const char *key_text,
                            bool (*match)(const void *entry, const void *arg), const void *arg);
/* The lookup by address's first trace line alone, for a key that cannot
 * match; whether the map traces. */
bool tpal_name_map_to_name_trace(TpalT_Name_Map *map, const char *key_text);
/* Prints the whole map on standard output. */
void tpal_name_map_print(const TpalT_Name_Map *map);
/* Frees every entry with what it owns and the list: the map is as before
 * the run's first registration. A second call does nothing. */
void tpal_name_map_release(TpalT_Name_Map *map);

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

/* ---- the interface base ---- */

/* Rules in which the interfaces take their applications' requests
 * differently (TpalT_Intf_Desc.rules, tpal_intf_request_classify). */
enum {
    TpalC_Intf_Fatal_Unknowns = 0x01,       /* an indirect interrupt neither stream nor remote ends the run */
    TpalC_Intf_Stale_Requests_Stand = 0x02, /* data, CLOSE, ABORT of no live session keep their event */
    TpalC_Intf_Data_Flags = 0x04,           /* data: "Session ID" and "flags" read first, fatal when missing */
    TpalC_Intf_Transport_Remotes = 0x08,    /* remote interrupts from the transport module are its own */
    TpalC_Intf_Error_Blank_Lines = 0x10     /* its fatal ends fill up four lines with empty ones */
};

/* What one interface is to the skeleton: its names (in statistics, the
 * diagnostic banner, message texts and headings, traces), its session pool
 * and records, and its rules. One constant per interface. */
typedef struct TpalT_Intf_Desc {
    const char *label;                   /* statistics and banner: "TCP", "UDP", "X25", "Frame Relay", "NCP", "ATM" */
    const char *name;                    /* in message texts: "TCP", "UDP", "X25", "FR", "NCP", "AAL5" */
    const char *process;                 /* message headings: "TPAL TCP interface process (tpal_intf_tcp2)" */
    const char *pool_name;               /* the session pool ("TPAL TCP session structure"), or NULL */
    size_t session_size;                 /* of a session record */
    size_t req_ici_offset;               /* of a session's "tpal_req" (Ici *) in its record */
    void (*session_free)(void *session); /* frees a session out of the list, with what it holds */
    const char *trace_label = NULL;      /* the debugger label besides "tpal" that traces it */
    int sessions_per_block = 16;         /* of the session pool */
    int serv_reg_event = 0;              /* the event of a server registration; 0: an unknown request */
    unsigned rules = 0;                  /* TpalC_Intf_* */
} TpalT_Intf_Desc;

/* An interface's names (TpalT_Intf_Desc). */
#define TPAL_INTF_NAMES(label_text, name_text, process_text) \
    .label = label_text, .name = name_text, .process = process_text
/* The session records of an interface's pool, freed by free_fn. */
#define TPAL_INTF_SESSIONS(Session, pool, free_fn)                                                    \
    .pool_name = pool, .session_size = sizeof(Session), .req_ici_offset = offsetof(Session, req_ici), \
    .session_free = free_fn

/* What every interface's state block embeds (as its member `base`). The
 * interface names these members with its own names in groups of its named
 * variables (TPAL_INTF_SVAR and the two lists below it,
 * TPAL_INTF_SVAR_GROUPS). */
typedef struct TpalT_Intf_Base {
    const TpalT_Intf_Desc *desc;
    TpalT_Trans_Rec *trans_rec_ptr;   /* the parent memory: the transport's record */
    const char *tpal_addr;            /* the invocation argument: the node's TPAL address (the dispatcher's) */
    PrgT_List *session_list;          /* the sessions, owned, in OPEN order */
    int cur_assigned_port;            /* where the ephemeral-port search goes on */
    TpalT_Mod_Mem *shared_mod_memory; /* the TPAL module memory, or NULL */
    /* The dispatcher's node counters, from the transport record. */
    int *num_sessions_ptr;
    double *packet_load_ptr, *bit_load_ptr, *packet_thru_ptr, *bit_thru_ptr;
    /* The interface's own counts of what it sent (load) and delivered
     * (thru), packets and bytes: the last packet's (sec) and the running
     * ones, as each interface keeps them; the last packet's delay. */
    double packet_load, bit_load, packet_sec_load, bit_sec_load;
    double packet_thru, bit_thru, packet_sec_thru, bit_sec_thru;
    double ete_delay;
    int trace_active; /* the interface's traces are on (tpal_intf_trace_eval) */
    TpalT_Intf_Stats stats;
} TpalT_Intf_Base;

/* A named variable for a member of the base, in the group
 * SIM_FSM_SVARS_OF(Sv, base, table) of an interface. */
#define TPAL_INTF_SVAR(name, member) \
    SimT_Fsm_Svar { #name, offsetof(TpalT_Intf_Base, member) }
/* The nine counts under an interface's names, in the members' order. */
#define TPAL_INTF_COUNT_SVARS(pkt_n, bit_n, pksec_n, bitsec_n, pkt_thru_n, bit_thru_n, pksec_thru_n, bitsec_thru_n, \
                              delay_n)                                                                              \
    TPAL_INTF_SVAR(pkt_n, packet_load), TPAL_INTF_SVAR(bit_n, bit_load), TPAL_INTF_SVAR(pksec_n, packet_sec_load),  \
        TPAL_INTF_SVAR(bitsec_n, bit_sec_load), TPAL_INTF_SVAR(pkt_thru_n, packet_thru),                            \
        TPAL_INTF_SVAR(bit_thru_n, bit_thru), TPAL_INTF_SVAR(pksec_thru_n, packet_sec_thru),                        \
        TPAL_INTF_SVAR(bitsec_thru_n, bit_sec_thru), TPAL_INTF_SVAR(delay_n, ete_delay)
/* The ten statistics' handles, named <sessions> and <P>_pkt_load,
 * <P>_bit_load, <P>_pksec_load, <P>_bitsec_load, <P>_pkt_thru,
 * <P>_bit_thru, <P>_pksec_thru, <P>_bitsec_thru, <P>_ete_delay. */
#define TPAL_INTF_STAT_SVAR(name, which) \
    SimT_Fsm_Svar { name, offsetof(TpalT_Intf_Base, stats) + (size_t)(which) * sizeof(Stathandle) }
#define TPAL_INTF_STAT_SVARS(sessions, P)                                                                              \
    TPAL_INTF_STAT_SVAR(#sessions, TpalC_Stat_Sessions), TPAL_INTF_STAT_SVAR(#P "_pkt_load", TpalC_Stat_Send_Packets), \
        TPAL_INTF_STAT_SVAR(#P "_bit_load", TpalC_Stat_Send_Bytes),                                                    \
        TPAL_INTF_STAT_SVAR(#P "_pksec_load", TpalC_Stat_Send_Packet_Rate),                                            \
        TPAL_INTF_STAT_SVAR(#P "_bitsec_load", TpalC_Stat_Send_Byte_Rate),                                             \
        TPAL_INTF_STAT_SVAR(#P "_pkt_thru", TpalC_Stat_Recv_Packets),                                                  \
        TPAL_INTF_STAT_SVAR(#P "_bit_thru", TpalC_Stat_Recv_Bytes),                                                    \
        TPAL_INTF_STAT_SVAR(#P "_pksec_thru", TpalC_Stat_Recv_Packet_Rate),                                            \
        TPAL_INTF_STAT_SVAR(#P "_bitsec_thru", TpalC_Stat_Recv_Byte_Rate),                                             \
        TPAL_INTF_STAT_SVAR(#P "_ete_delay", TpalC_Stat_Delay)

/* Messages naming the interface: a fatal end "Error in <process>:" with
 * msg (and two empty lines by TpalC_Intf_Error_Blank_Lines), and a warning
 * "Warning from <process>:" with msg on the debugger's output. The error
 * with up to three lines gives "" for a NULL one. */
PRIM_NORETURN void tpal_intf_error(const TpalT_Intf_Desc *desc, const char *msg);
PRIM_NORETURN void tpal_intf_error_lines(const TpalT_Intf_Desc *desc, const char *line1, const char *line2,
                                         const char *line3);
void tpal_intf_warn(const TpalT_Intf_Desc *desc, const char *msg);
/* Turns the interface's traces on under the debugger with the label "tpal"
 * or its own, off otherwise. */
void tpal_intf_trace_eval(TpalT_Intf_Base *base);
/* A trace line, major or minor, when the traces are on. */
void tpal_intf_trace(const TpalT_Intf_Base *base, const char *line);
void tpal_intf_trace_minor(const TpalT_Intf_Base *base, const char *line);

/* The first step of every interface's start-up: the base is the
 * interface's (desc), its session list created. */
void tpal_intf_begin(TpalT_Intf_Base *base, const TpalT_Intf_Desc *desc);
/* The node's TPAL address from the invocation argument; the run ends
 * without it. */
const char *tpal_intf_tpal_addr_get(TpalT_Intf_Base *base);
/* The transport record from the parent memory; the run ends without it. */
TpalT_Trans_Rec *tpal_intf_trans_rec_get(TpalT_Intf_Base *base);
/* The enter executives of an init state whose start-up takes two
 * invocations: begin, the TPAL address, the self interrupt for the rest. */
void tpal_intf_start(TpalT_Intf_Base *base, const TpalT_Intf_Desc *desc);
/* The TPAL module memory into the base (NULL when there is none). */
TpalT_Mod_Mem *tpal_intf_mod_mem_get(TpalT_Intf_Base *base);
/* The process takes the transport's stream (its index in the record) for
 * itself, registers the ten statistics and points at the dispatcher's node
 * counters. */
void tpal_intf_attach(TpalT_Intf_Base *base);
/* A self interrupt at the current time, with no ICI installed: the second
 * half of a start-up in two invocations. */
void tpal_intf_start_schedule(void);

/* A new zero-filled session record from the interface's pool; the run
 * ends when none can be had. The caller lists it. */
void *tpal_intf_session_new(const TpalT_Intf_Base *base);
int tpal_intf_session_count(const TpalT_Intf_Base *base);
void *tpal_intf_session_at(const TpalT_Intf_Base *base, int i);
/* Takes session out of the list when it is there. */
void tpal_intf_session_remove(TpalT_Intf_Base *base, const void *session);
/* The live session the "Session ID" of ici names (the run ends when ici
 * has none), or NULL: a record no longer listed may serve another session
 * by now. The _of_request form also wants the session's "tpal_req" to be
 * ici, so a record reused by another OPEN is not the requester's. */
void *tpal_intf_session_named(const TpalT_Intf_Base *base, Ici *ici);
void *tpal_intf_session_of_request(const TpalT_Intf_Base *base, Ici *ici);

/* Whether the kernel invoked the process directly (an interrupt of the
 * registered stream, or its own), rather than the dispatcher, which hands
 * on the interrupts it receives. */
bool tpal_intf_direct(void);
/* The ICI of the interrupt; the run ends without one. */
Ici *tpal_intf_ici_get(const TpalT_Intf_Base *base);

/* What an application's request (an indirect invocation) is. */
typedef struct TpalT_Intf_Request {
    int event;     /* TpalC_Ev_Data_Req, _Open_Req, _Close_Req, _Abort_Req, the server registration's, or None */
    void *session; /* the session data, CLOSE or ABORT names */
    int flags;     /* "flags" of data (TpalC_Intf_Data_Flags) */
} TpalT_Intf_Request;
/* What tpal_intf_request_classify leaves to the interface. */
enum {
    TpalC_Intf_Request_Taken,     /* *r says it all (event None: nothing to do) */
    TpalC_Intf_Request_Transport, /* a remote interrupt from the transport module (TpalC_Intf_Transport_Remotes) */
    TpalC_Intf_Request_Unknown    /* a remote interrupt of another code */
};
/* Classifies the interrupt the dispatcher handed on, with its ICI (a
 * "tpal_req"): data on a stream (Data_Req for a live session; otherwise
 * the packet is destroyed with a warning), a remote OPEN, CLOSE or ABORT
 * (the last two for a live session), a server registration; anything else
 * is warned about or fatal, or left to the interface. */
int tpal_intf_request_classify(const TpalT_Intf_Base *base, Ici *ici, TpalT_Intf_Request *r);

/* What an OPEN's "tpal_req" asks for. */
typedef struct TpalT_Intf_Open {
    const char *raddr; /* "Remote Address" */
    int rport, lport, flags;
    int tos; /* "Type of Service", read only when asked for */
} TpalT_Intf_Open;
/* Reads req; the run ends when it cannot, with "Unable to read session
 * information from OPEN <what> ICI." */
TpalT_Intf_Open tpal_intf_open_read(const TpalT_Intf_Base *base, Ici *req, bool with_tos, const char *what = "command");
/* A new session record for an OPEN and the application that asks for it
 * (the invocation argument); the run ends without either. */
void *tpal_intf_open_session_new(const TpalT_Intf_Base *base, const TpalT_App_Rec **app);

/* The OPEN step the interfaces share (tpal_intf_open_icis_set), its
 * failures reported: warnings for the "tpal_req" (set_warning, or the
 * usual text when NULL), fatal for the "tpal_ind". */
void tpal_intf_open_icis_write(const TpalT_Intf_Base *base, Ici *req, void *session, const char *raddr, int lport,
                               int default_app_type, Ici **ind_out, const char *set_warning = NULL);
/* Reads the OPEN's "flags" as ACTIVE (true) or PASSIVE; the run ends on
 * neither and, where exclusive, on both. */
bool tpal_intf_open_active(const TpalT_Intf_Base *base, int flags, bool exclusive);

/* A packet sent, pk borrowed: its send statistics and the last packet's
 * counts (1.0, its bytes). */
void tpal_intf_sent(TpalT_Intf_Base *base, Packet *pk);
/* A packet delivered, pk borrowed, its wrapper created at `created`: its
 * receive statistics, the last packet's counts and the delay. */
void tpal_intf_delivered(TpalT_Intf_Base *base, Packet *pk, double created);

/* The end of the run or of the process: every listed session freed
 * (desc->session_free), the list destroyed. */
void tpal_intf_release(TpalT_Intf_Base *base);
/* The diagnostic banner " TPAL <label> interface" between two rules. */
void tpal_intf_diag_banner(const TpalT_Intf_Base *base);
/* The diagnostic totals: what was sent and received, in `unit` ("bytes",
 * "bits") and packets. */
void tpal_intf_diag_totals(const char *unit, int sent, int packets_sent, int received, int packets_received);
/* print for every listed session, "*** NIL session record ***" for a
 * NULL one. */
void tpal_intf_diag_sessions(const TpalT_Intf_Base *base, void (*print)(const void *session));

/* ---- the skeleton's states ----
 * Every interface but the AAL5 one begins its state table with these
 * seven, in this order; its own states follow. */
enum {
    TpalC_St_Init,
    TpalC_St_Wait,
    TpalC_St_Open,
    TpalC_St_Data_Rcv,
    TpalC_St_Ind,
    TpalC_St_Data_Snd,
    TpalC_St_Req,
    TpalC_St_Own /* the first state of an interface's own */
};

/* The transitions out of wait on the invocation's event: an indication or
 * confirmation of the transport, a request of the application other than
 * data and OPEN. An interface's own events (0x100 and up, or negative)
 * are neither. */
bool tpal_intf_ev_is_ind(int event);
bool tpal_intf_ev_is_req(int event);
/* The skeleton's conditions out of wait for an interface's Sv and Tv (whose
 * event is tv->event), and their transitions, defined in the interface's
 * own namespace: functions of no template, whose addresses the table check
 * compares at compile time in every build. */
#define TPAL_INTF_WAIT_CONDITIONS(Sv, Tv)                                                           \
    bool tpal_intf_to_data_snd(const Sv *, const Tv *tv) { return tv->event == TpalC_Ev_Data_Req; } \
    bool tpal_intf_to_open(const Sv *, const Tv *tv) { return tv->event == TpalC_Ev_Open_Req; }     \
    bool tpal_intf_to_data_rcv(const Sv *, const Tv *tv) { return tv->event == TpalC_Ev_Data_Ind; } \
    bool tpal_intf_to_ind(const Sv *, const Tv *tv) { return tpal_intf_ev_is_ind(tv->event); }      \
    bool tpal_intf_to_req(const Sv *, const Tv *tv) { return tpal_intf_ev_is_req(tv->event); }      \
    constexpr SimT_Fsm_Transition<Sv, Tv> tpal_intf_skeleton_wait_tr[] = {                          \
        {tpal_intf_to_data_snd, nullptr, TpalC_St_Data_Snd},                                        \
        {tpal_intf_to_open, nullptr, TpalC_St_Open},                                                \
        {tpal_intf_to_data_rcv, nullptr, TpalC_St_Data_Rcv},                                        \
        {tpal_intf_to_ind, nullptr, TpalC_St_Ind},                                                  \
        {tpal_intf_to_req, nullptr, TpalC_St_Req}}

/* Back to wait: the transition of init and of the states that return. */
template <class Sv, class Tv>
constexpr SimT_Fsm_Transition<Sv, Tv> tpal_intf_to_wait[] = {{nullptr, nullptr, TpalC_St_Wait}};

/* wait's transitions: the skeleton's five (tpal_intf_skeleton_wait_tr),
 * then the interface's own (`own`, its default last when it has one; for
 * an interface with no events of its own, tpal_intf_to_wait). */
template <class Sv, class Tv, size_t N>
constexpr std::array<SimT_Fsm_Transition<Sv, Tv>, 5 + N> tpal_intf_wait_transitions(
    const SimT_Fsm_Transition<Sv, Tv> (&skeleton)[5], const SimT_Fsm_Transition<Sv, Tv> (&own)[N]) {
    std::array<SimT_Fsm_Transition<Sv, Tv>, 5 + N> all{};
    for (size_t i = 0; i < 5; i++) all[i] = skeleton[i];
    for (size_t i = 0; i < N; i++) all[5 + i] = own[i];
    return all;
}

/* The executives and transitions of the seven states of one interface. */
template <class Sv, class Tv>
struct TpalT_Intf_States {
    using Exec = void (*)(Sv *, Tv *);
    using Trs = std::span<const SimT_Fsm_Transition<Sv, Tv>>;
    SimT_Fsm_Forced init_forced; /* forced: the whole start-up in the first invocation */
    Exec init_enter, init_exit, wait_exit;
    Trs wait_tr;
    Exec open_enter, data_rcv_enter, ind_enter, data_snd_enter, req_enter;
    Trs data_rcv_tr = {}, ind_tr = {}, data_snd_tr = {}; /* {}: back to wait */
};
/* The state table: the seven, then the interface's own states. */
template <class Sv, class Tv, class... Own>
constexpr std::array<SimT_Fsm_State<Sv, Tv>, 7 + sizeof...(Own)> tpal_intf_states(const TpalT_Intf_States<Sv, Tv> &x,
                                                                                  Own... own) {
    using Trs = typename TpalT_Intf_States<Sv, Tv>::Trs;
    const Trs back = tpal_intf_to_wait<Sv, Tv>;
    const auto or_back = [&](Trs t) { return t.empty() ? back : t; };
    return {{
        {TpalC_St_Init, "init", x.init_forced, x.init_enter, x.init_exit, back},
        {TpalC_St_Wait, "wait", SimC_Fsm_Unforced, nullptr, x.wait_exit, x.wait_tr},
        {TpalC_St_Open, "open", SimC_Fsm_Forced, x.open_enter, nullptr, back},
        {TpalC_St_Data_Rcv, "data_rcv", SimC_Fsm_Forced, x.data_rcv_enter, nullptr, or_back(x.data_rcv_tr)},
        {TpalC_St_Ind, "ind", SimC_Fsm_Forced, x.ind_enter, nullptr, or_back(x.ind_tr)},
        {TpalC_St_Data_Snd, "data_snd", SimC_Fsm_Forced, x.data_snd_enter, nullptr, or_back(x.data_snd_tr)},
        {TpalC_St_Req, "req", SimC_Fsm_Forced, x.req_enter, nullptr, back},
        own...,
    }};
}
/* A state of an interface's own that returns to wait. */
template <class Sv, class Tv>
constexpr SimT_Fsm_State<Sv, Tv> tpal_intf_own_state(int id, const char *name, void (*enter)(Sv *, Tv *)) {
    return {id, name, SimC_Fsm_Forced, enter, nullptr, tpal_intf_to_wait<Sv, Tv>};
}

/* An interface's named variables: its own (a group at offset 0), then the
 * base's under its names in three tables (renamed members, the counts,
 * the statistics). */
#define TPAL_INTF_SVAR_GROUPS(Sv, own, renamed, counts, stats)                             \
    {                                                                                      \
        {0, own}, SIM_FSM_SVARS_OF(Sv, base, renamed), SIM_FSM_SVARS_OF(Sv, base, counts), \
            SIM_FSM_SVARS_OF(Sv, base, stats)                                              \
    }

/* An interface's model: the skeleton's initial state, its tables and
 * hooks (terminate may be NULL). */
template <class Sv, class Tv, size_t N, size_t G>
constexpr SimT_Fsm_Model<Sv, Tv> tpal_intf_model(const std::array<SimT_Fsm_State<Sv, Tv>, N> &states,
                                                 const SimT_Fsm_Svar_Group (&groups)[G], void (*diag)(Sv *),
                                                 void (*release)(Sv *), void (*terminate)(Sv *) = nullptr) {
    return {.states = states,
            .initial_state = TpalC_St_Init,
            .diag = diag,
            .terminate = terminate,
            .release = release,
            .svars = groups};
}

/* A table from a transport's codes to what they stand for, and its lookup
 * (`otherwise` for a code it does not hold). */
template <class T>
struct TpalT_Intf_Row {
    int code;
    T value;
};
template <class T, size_t N>
constexpr T tpal_intf_lookup(const TpalT_Intf_Row<T> (&rows)[N], int code, T otherwise) {
    for (const TpalT_Intf_Row<T> &r : rows)
        if (r.code == code) return r.value;
    return otherwise;
}

#endif /* TPAL_SUPPORT_H */
