/*
 * rsvp_appl_intf.h: the interface between a node's RSVP process (rsvp.cpp)
 * and the application side of the node (the adaptation layer's RSVP
 * interface, or a scripted client in its place).
 *
 * Downcalls: the application side sends the node's RSVP module a remote
 * interrupt, scheduled (never forced), whose code is the request and whose
 * ICI is an "rsvp_req" (the format this library registers). Every record
 * an "rsvp_req" points to is new and passes, with the ICI, to RSVP, which
 * destroys the ICI in the state that takes the request and keeps or frees
 * each record (a Sender's "Incoming Traffic" stays with its Path state; the
 * others of Sender and Path Release are freed there). "RSVP Profile" is an
 * RsvpT_Profile of the data-definition database (tpal_intf_rsvp.h) that
 * nobody frees: RSVP keeps the pointer with the reservation and gives it
 * back in a Resv Error upcall.
 *
 * Upcalls: RSVP sends the application side's module an interrupt whose ICI
 * is a "tpal_rsvp_ind" (tpal_intf_rsvp.h names the format and its fields).
 * A Path upcall (code 1) is scheduled at the current time: its "Session",
 * "Flow", "Outgoing Traffic" (when set), the "Sender List" and the sender
 * in it are new copies that pass to the receiver, which frees them all and
 * destroys the ICI. A Resv Error upcall (code 4) is forced: its records are
 * RSVP's own, lent for the interrupt; the receiver only destroys the ICI.
 */
#ifndef RSVP_APPL_INTF_H
#define RSVP_APPL_INTF_H

#include "rsvp_mem_support.h"
#include "tpal_intf_rsvp.h"

/* The downcall ICI format and its fields: pointers default to null,
 * "Style" to -1. */
#define RsvpC_Req_Ici_Format "rsvp_req"
#define RsvpC_Req_Session "Session"                   /* RsvpT_Session */
#define RsvpC_Req_Sender "Sender"                     /* RsvpT_Sender */
#define RsvpC_Req_Flow "Flow"                         /* RsvpT_Tspec */
#define RsvpC_Req_Incoming_Traffic "Incoming Traffic" /* RsvpT_Tspec, or null */
#define RsvpC_Req_Sender_Descr "Sender Descriptor"    /* RsvpT_Sender_Descr */
#define RsvpC_Req_Profile "RSVP Profile"              /* RsvpT_Profile, or null */
#define RsvpC_Req_Style "Style"                       /* RsvpC_Style_* */

/* Request codes (the downcall's remote interrupt code). */
#define RsvpC_Req_Sender_Code 1
#define RsvpC_Req_Reserve_Code 2
#define RsvpC_Req_Reserve_Release_Code 3
#define RsvpC_Req_Path_Release_Code 4

/* Indication codes (the upcall's remote interrupt code). */
#define RsvpC_Ind_Path_Upcall_Code 1
#define RsvpC_Ind_Resv_Error_Upcall_Code 4

/* Consumes a downcall's ICI with every record it points to (but the
 * profile): what RSVP does with a request it does not serve. */
void rsvp_appl_req_ici_dispose(Ici *req);

#endif /* RSVP_APPL_INTF_H */
