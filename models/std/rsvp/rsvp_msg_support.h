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

/* Reservation styles; 0 marks a Path-kind body. */
#define RsvpC_Style_Path_Kind 0
#define RsvpC_Style_Wild_Card 1
#define RsvpC_Style_Fixed_Filter 2
#define RsvpC_Style_Shared_Explicit 3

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

#endif /* RSVP_MSG_SUPPORT_H */
