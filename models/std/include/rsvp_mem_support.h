/*
 * rsvp_mem_support.h: the records RSVP passes around and their allocators
 * (models/std/rsvp/rsvp_mem_support.cpp).
 *
 * Flow destinations, senders, traffic specifications, sender descriptors,
 * error specifications and scope addresses travel between the RSVP
 * components; route information rides with each RSVP message to IP, which
 * frees it once the datagram is sent; traffic-control requests go to IP's
 * output queues, which write their result (and, for Add Flowspec, the
 * reservation handle) before the forced interrupt that carries them
 * returns. The request and the records it points to stay RSVP's.
 *
 * Every record but the scope address comes from a named pool of its own,
 * defined at the first allocation of its kind in a run (the handles are
 * cleared, and the pools given back, by the package's library reset); a
 * scope address is a lone IpT_Address of general memory. Every record is
 * freed with prim_prg_mem_free, which is what the dealloc functions do. An
 * allocator never returns NULL: with no memory it ends the run through
 * rsvp_error with "Memory allocation failure." and its own line.
 *
 * Ownership: a record held by another record (a descriptor's Tspec and
 * senders) is that record's and goes with it; the builders and copiers
 * below copy values into records of their own, so their arguments stay the
 * caller's.
 */
#ifndef RSVP_MEM_SUPPORT_H
#define RSVP_MEM_SUPPORT_H

#include <sim_kernel.h>

#include "ip_addr_v4.h"

/* Markers of the RSVP records. */
#define RsvpC_No_Address ((IpT_Address)0xfefefefeu) /* also no next hop, no error node */
#define RsvpC_Unset (-1)                            /* no port, protocol, error code, style; the local side */
#define RsvpC_Local_Interface (-50)                 /* a sender on this node */
#define RsvpC_No_Object ((Objid)0x80000001)         /* no sender object id */
#define RsvpC_No_Interface 0x7ffffffe               /* an interface lookup by port found none */

/* Reservation styles; 0 marks a Path-kind message body. */
#define RsvpC_Style_Path_Kind 0
#define RsvpC_Style_Wild_Card 1
#define RsvpC_Style_Fixed_Filter 2
#define RsvpC_Style_Shared_Explicit 3

/* Traffic-control request types (also the remote interrupt codes to IP). */
#define RsvpC_Tc_Add_Flowspec 1
#define RsvpC_Tc_Modify_Flowspec 2
#define RsvpC_Tc_Delete_Flowspec 3
#define RsvpC_Tc_Add_Filter 4
#define RsvpC_Tc_Delete_Filter 5

/* Results of a traffic-control request. */
#define RsvpC_Tc_Refused 0
#define RsvpC_Tc_Done (-1)

/* A flow destination ("Session"); equal when all three fields are. */
typedef struct RsvpT_Session {
    IpT_Address dest_addr;
    int dest_port;
    int protocol_id; /* 6 TCP, 17 UDP */
} RsvpT_Session;

/* A sender template or a filter; equal when both fields are. */
typedef struct RsvpT_Sender {
    IpT_Address src_addr;
    int src_port;
} RsvpT_Sender;

typedef struct RsvpT_Error_Spec {
    IpT_Address error_node; /* the node that found the error or confirms */
    int error_code;         /* 0 confirmation, 1 admission failure, 3 no path, 4 no sender, 5 style conflict */
    int in_place;           /* 1 when the failed request left the reservation in place */
} RsvpT_Error_Spec;

/* A traffic specification (also a flowspec). */
typedef struct RsvpT_Tspec {
    double bucket_rate; /* bytes per second */
    double bucket_size; /* bytes */
} RsvpT_Tspec;

/* A sender or flow descriptor: owns its Tspec (or has none) and its list
 * of RsvpT_Sender. */
typedef struct RsvpT_Sender_Descr {
    RsvpT_Tspec *tspec;
    PrgT_List *sender_list;
} RsvpT_Sender_Descr;

/* The route of one RSVP message, the "RSVP Packet Route Info" of its
 * "ip_encap_req_v4" ICI; IP frees it once the datagram is sent. */
typedef struct RsvpT_Route_Info {
    int intf_index;       /* list position of the outgoing interface */
    IpT_Address next_hop; /* next hop on it */
} RsvpT_Route_Info;

/* A traffic-control request, the "RSVP Traffic Control Request" of an
 * "ip_rte_req_v4" ICI. Fields a type does not use are unset. */
typedef struct RsvpT_Tc_Request {
    int request_type;       /* RsvpC_Tc_* */
    int result;             /* 0 when sent; RsvpC_Tc_Done once carried out */
    int intf_index;         /* list position of the interface whose queue is addressed */
    RsvpT_Session *session; /* flow destination (Add Flowspec) */
    RsvpT_Tspec *tspec;     /* the reservation (Add and Modify Flowspec) */
    int handle;             /* written by Add Flowspec, given back by types 2 to 5; 0 none */
    RsvpT_Sender *filter;   /* the sender to add or delete (Add and Delete Filter) */
} RsvpT_Tc_Request;

/* The "header" field of an "rsvp" packet. */
typedef struct RsvpT_Msg_Header {
    int msg_type; /* 1 Path, 2 Resv, 3 Path Error, 4 Resv Error, 5 Path Tear, 6 Resv Tear, 7 Resv Confirm */
    int msg_size; /* bytes */
} RsvpT_Msg_Header;

/* Each returns a new record (never NULL). */
RsvpT_Session *rsvp_mem_session_alloc(void);           /* markers */
RsvpT_Sender *rsvp_mem_sender_alloc(void);             /* markers */
IpT_Address *rsvp_mem_address_alloc(void);             /* general memory, unset */
RsvpT_Error_Spec *rsvp_mem_error_alloc(void);          /* {no address, -1, 0} */
RsvpT_Tspec *rsvp_mem_tspec_alloc(void);               /* {0.0, 0.0} */
RsvpT_Sender_Descr *rsvp_mem_sender_descr_alloc(void); /* a new zero Tspec, a new empty sender list */
RsvpT_Route_Info *rsvp_mem_rte_ici_alloc(void);        /* unset */
RsvpT_Tc_Request *rsvp_mem_tc_ici_alloc(void);         /* unset */
RsvpT_Msg_Header *rsvp_mem_header_alloc(void);         /* unset */

/* Each consumes its one record. */
void rsvp_mem_session_dealloc(RsvpT_Session *session);
void rsvp_mem_sender_dealloc(RsvpT_Sender *sender);
void rsvp_mem_error_dealloc(RsvpT_Error_Spec *error_spec);
void rsvp_mem_tspec_dealloc(RsvpT_Tspec *tspec);
void rsvp_mem_tc_ici_dealloc(RsvpT_Tc_Request *request);
/* Consumes a descriptor with its senders, its list and its Tspec. */
void rsvp_mem_sender_descr_dealloc(RsvpT_Sender_Descr *descr);

/* Returns a new descriptor: a copy of sender in its list when one is
 * given; the values of tspec in its Tspec when one is given, else no Tspec
 * at all. Borrows both. */
RsvpT_Sender_Descr *rsvp_sender_descr_create(const RsvpT_Sender *sender, const RsvpT_Tspec *tspec);
/* Consumes a list of descriptors with everything they hold. */
void rsvp_sender_descr_list_dealloc(PrgT_List *descr_list);
/* Append to dest, in source order, a new copy of each sender (scope
 * address) of source; dest keeps what it holds. Borrow source. */
void rsvp_mem_sender_list_copy(const PrgT_List *source, PrgT_List *dest);
void rsvp_mem_scope_list_copy(const PrgT_List *source, PrgT_List *dest);

/* Consumes a Path upcall's "tpal_rsvp_ind" ICI with the copies it carries:
 * the flow destination, the Tspec, the outgoing traffic (when set), and the
 * sender list with its senders. */
void rsvp_path_upcall_ici_dispose(Ici *ind);

/* Ends the run with "Error in RSVP process" and the three lines (line3
 * may be NULL). */
PRIM_NORETURN void rsvp_error(const char *line1, const char *line2, const char *line3);

/* A named pool of one record kind, defined at its first allocation. */
typedef struct RsvpT_Mem_Pool_Def {
    const char *name;
    size_t size;
    int per_block;
    const char *failure_line; /* second line of the exhausted-memory end */
} RsvpT_Mem_Pool_Def;

/* Returns a new zero-filled record from *pool, defining the pool from def
 * first when *pool is NULL; with no memory (or past the test limit below)
 * ends the run with "Memory allocation failure." and def's line. */
void *rsvp_mem_pool_record_alloc(const RsvpT_Mem_Pool_Def *def, Pmohandle *pool);
/* Gives back each defined pool of the array and clears its handle (for a
 * package's library reset). */
void rsvp_mem_pools_release(Pmohandle *pools, int n_pools);

/* For tests of the exhausted-memory end: after `remaining` more
 * allocations, every allocator finds no memory; a negative value (the
 * state of every run, restored by the reset) sets no limit. */
void rsvp_mem_alloc_limit_set(int remaining);

#endif /* RSVP_MEM_SUPPORT_H */
