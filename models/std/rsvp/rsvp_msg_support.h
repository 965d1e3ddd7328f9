/*
 * rsvp_msg_support.h: the body of every RSVP message and the "rsvp" packet
 * format that carries it.
 *
 * A body is Path-kind (style 0: Path and Path Tear) or Resv-kind (any other
 * style: Resv, Resv Error, Resv Tear, Resv Confirm). It owns its flow
 * destination, error specification, scope list and descriptors. The
 * incoming-traffic Tspec and the sender object id are simulation
 * attributes of Path messages: they take no room in the message size.
 */
#ifndef RSVP_MSG_SUPPORT_H
#define RSVP_MSG_SUPPORT_H

#include <sim_kernel.h>

#include "rsvp_mem_support.h"

/* The "rsvp" packet format and its fields, by index. */
#define RsvpC_Msg_Format "rsvp"
#define RsvpC_Msg_Header_Field "header" /* RsvpT_Msg_Header, 64 bits */
#define RsvpC_Msg_Fields_Field "fields" /* RsvpT_Msg_Fields, (size - 8) x 8 bits */
#define RsvpC_Msg_Header_Index 0
#define RsvpC_Msg_Fields_Index 1

/* Message types (the header's msg_type). */
#define RsvpC_Msg_Path 1
#define RsvpC_Msg_Resv 2
#define RsvpC_Msg_Path_Error 3
#define RsvpC_Msg_Resv_Error 4
#define RsvpC_Msg_Path_Tear 5
#define RsvpC_Msg_Resv_Tear 6
#define RsvpC_Msg_Resv_Confirm 7

typedef struct RsvpT_Msg_Fields {
    RsvpT_Session *session;      /* owned */
    IpT_Address hop;             /* address of the sending node's interface */
    double time_value;           /* refresh period of Path and Resv; -1.0 unused */
    RsvpT_Error_Spec *error_spec; /* owned, or NULL */
    PrgT_List *scope_list;       /* owned list of IpT_Address, or NULL */
    int style;                   /* RsvpC_Style_*; 0 Path-kind, -1 unset */
    IpT_Address conf_addr;       /* receiver asking for a Resv Confirm, or none */
    PrgT_List *descr_list;       /* owned list of owned RsvpT_Sender_Descr */
    RsvpT_Tspec *incoming_tspec; /* owned copy of the sender's incoming-traffic Tspec, or NULL */
    int sender_objid;            /* the sender's application side, or RsvpC_No_Object */
} RsvpT_Msg_Fields;

struct RsvpT_Path_State;
struct RsvpT_Resv_State;

/* ---- bodies, headers, packets and ICIs ---- */

/* New bodies (never NULL) at the Path-kind or Resv-kind initial values. */
RsvpT_Msg_Fields *rsvp_msg_path_fields_mem_alloc(void);
RsvpT_Msg_Fields *rsvp_msg_resv_fields_mem_alloc(void);
/* Every field but the flow destination to the Resv-kind initial values. */
void rsvp_msg_resv_fields_init(RsvpT_Msg_Fields *fields);
/* Deep copy (the packet's copy procedure; size is not read). */
void *rsvp_msg_fields_copy_create(const void *fields, size_t size);
/* Consumes a body with everything it owns (the packet's free procedure). */
void rsvp_msg_fields_mem_dealloc(void *fields);
/* A Path-kind body for the state: its destination, one descriptor with
 * copies of its sender and Tspec, a copy of its incoming-traffic Tspec. */
RsvpT_Msg_Fields *rsvp_msg_path_fields_create(const RsvpT_Path_State *state);
RsvpT_Msg_Fields *rsvp_msg_resv_fields_create(const RsvpT_Session *session, IpT_Address hop, int style);
/* Appends to dest a new copy of each descriptor of source. */
void rsvp_msg_sender_descr_list_copy(const PrgT_List *source, PrgT_List *dest);
RsvpT_Msg_Header *rsvp_msg_header_create(int msg_type, int msg_size);
/* A new "rsvp" packet owning header and body. */
Packet *rsvp_msg_packet_create(RsvpT_Msg_Header *header, RsvpT_Msg_Fields *fields, int msg_size);
/* A new "ip_encap_req_v4" ICI with a new route record. */
Ici *rsvp_msg_ici_create(IpT_Address src_addr, IpT_Address dest_addr, int out_intf, IpT_Address next_hop);
/* Message size in bytes; D of a descriptor list. */
int rsvp_msg_size_get(int msg_type, const RsvpT_Msg_Fields *fields);
int rsvp_msg_sender_descr_size_get(const PrgT_List *descr_list);

/* ---- sending (the body passes to the packet) ---- */

void rsvp_msg_send(RsvpT_Msg_Fields *fields, IpT_Address src_addr, IpT_Address dest_addr, int out_intf,
                   IpT_Address next_hop, int msg_type);
/* Returns the number of messages sent; skip_intf 0x80000003 skips none. */
int rsvp_msg_path_send(const RsvpT_Path_State *state, int msg_type, int skip_intf, PrgT_List *intf_list,
                       double time_value, int trace);
int rsvp_msg_resv_tear_build(PrgT_List *path_list, PrgT_List *resv_list, const RsvpT_Msg_Fields *fields,
                             PrgT_List *descr_list, int intf_index, int *count, PrgT_List *refresh_list);
/* Consumes matched (a list of the caller's). */
int rsvp_msg_resv_tear_send(PrgT_List *resv_list, const RsvpT_Msg_Fields *fields, PrgT_List *matched,
                            PrgT_List *refresh_list);
/* scope_list (or NULL) passes to the message. */
void rsvp_msg_resv_error_send(const RsvpT_Session *session, int style, const RsvpT_Sender_Descr *descr, int out_intf,
                              IpT_Address local_addr, IpT_Address next_hop, IpT_Address error_node, int error_code,
                              int in_place, PrgT_List *scope_list);
void rsvp_msg_resv_error_from_msg_send(const RsvpT_Msg_Fields *fields, int error_code, IpT_Address local_addr,
                                       int out_intf, int trace);
void rsvp_msg_conf_send(const RsvpT_Session *session, int style, const PrgT_List *sender_list,
                        const RsvpT_Tspec *tspec, int out_intf, IpT_Address local_addr, IpT_Address next_hop,
                        IpT_Address conf_addr);
void rsvp_msg_conf_from_resv_msg_send(const RsvpT_Msg_Fields *fields, int out_intf, IpT_Address local_addr);

/* ---- building a Resv message (Tspec and sender values are copied) ---- */

void rsvp_msg_sender_descr_wf_style_append(RsvpT_Msg_Fields *fields, const RsvpT_Tspec *tspec);
void rsvp_msg_sender_descr_ff_style_append(RsvpT_Msg_Fields *fields, const RsvpT_Tspec *tspec,
                                           const RsvpT_Sender *sender);
void rsvp_msg_sender_descr_se_style_append(RsvpT_Msg_Fields *fields, const RsvpT_Tspec *tspec,
                                           const RsvpT_Sender *sender);
/* Adds the sender to the first descriptor with an equal Tspec: 1; 0 none. */
int rsvp_msg_sender_descr_with_sender_update(PrgT_List *descr_list, const RsvpT_Tspec *tspec,
                                             const RsvpT_Sender *sender);
void rsvp_msg_scope_obj_append(PrgT_List *scope_list, const RsvpT_Path_State *state, PrgT_List *resv_list);
PrgT_List *rsvp_msg_scope_obj_update(const RsvpT_Msg_Fields *fields, int intf_index, PrgT_List *path_list);
int rsvp_msg_rerr_rstate_consider(const RsvpT_Resv_State *rstate, const RsvpT_Error_Spec *error_spec,
                                  PrgT_List *blockade_list);

#endif /* RSVP_MSG_SUPPORT_H */
