/*
 * tpal_intf_rsvp_proc.h: the function block of the process model
 * tpal_intf_rsvp (tpal_intf_rsvp.cpp). The functions run inside the
 * process (they reach its state block through the running process) and
 * are declared here for the process's own states and for the tests.
 *
 * Records: every RsvpT_* record a function returns is new (RSVP's pools,
 * rsvp_mem_support.h); the downcalls pass theirs to RSVP with the ICI. The
 * lists and records the functions are given stay the caller's unless said.
 */
#ifndef TPAL_INTF_RSVP_PROC_H
#define TPAL_INTF_RSVP_PROC_H

#include "tpal_intf_rsvp.h"
#include "tpal_intf_tcp_v3.h"
#include "tpal_intf_udp_v3.h"

/* The start-up: the node's RSVP process (at most one), its status pointer
 * into the module memory (a private 0 without RSVP), the log handle. */
void tpal_rsvp_sv_init(void);

/* A Sender (code 1) or Path Release (code 4) downcall: flow destination
 * {dest_addr, dest_port, protocol}, sender {sender_addr, sender_port}; for
 * code 1 copies of flow and, when not NULL, of incoming. Borrows both. */
void tpal_rsvp_sender_downcall_send(int code, IpT_Address dest_addr, int dest_port, int protocol,
                                    IpT_Address sender_addr, int sender_port, const RsvpT_Tspec *flow,
                                    const RsvpT_Tspec *incoming);
/* A Reserve (code 2) or Reserve Release (code 3) downcall at now + delay:
 * a copy of session (borrowed), the descriptor (consumed: it passes to
 * RSVP), the style and, when not NULL, the profile. */
void tpal_rsvp_reserve_request(int code, const RsvpT_Session *session, RsvpT_Sender_Descr *descr, int style,
                               const RsvpT_Profile *profile, double delay);

/* The local session of a Path from sender to session, or NULL. */
TpalT_Tcp_Session *tpal_rsvp_match_sess_tcp_find(const RsvpT_Session *session, const RsvpT_Sender *sender);
TpalT_Udp_Session *tpal_rsvp_match_sess_udp_find(const RsvpT_Session *session, const RsvpT_Sender *sender);

/* The reservation for a Path (its sender, sender object id and Tspec) from
 * the profiles of req's "RSVP Parameters": a new descriptor, *style and
 * *profile set; NULL when nothing is reserved. */
RsvpT_Sender_Descr *tpal_rsvp_reserve_decide(Ici *req, int sender_objid, const RsvpT_Sender *sender,
                                             const RsvpT_Tspec *path_tspec, int *style, const RsvpT_Profile **profile);
/* The first profile of names (texts) that reserves for the Path: a new
 * Tspec, *style and *profile set; NULL when none. */
RsvpT_Tspec *tpal_rsvp_resv_params_find(PrgT_List *names, int sender_objid, const RsvpT_Tspec *path_tspec, int *style,
                                        const RsvpT_Profile **profile);
/* The retry after a Resv Error of the reservation for sender (NULL: Wild
 * Card) under profile: a new descriptor, or NULL for none; *retry_time and
 * *style set. */
RsvpT_Sender_Descr *tpal_rsvp_reserve_retry_decide(const RsvpT_Sender *sender, const RsvpT_Profile *profile,
                                                   int sender_objid, double *retry_time, int *style);
/* The retry part's Tspec for the sender object id (new), or NULL; *retry_time
 * (0.0 without a retry part) and *style set. */
RsvpT_Tspec *tpal_rsvp_resv_params_retry_find(const RsvpT_Profile *profile, int sender_objid, double *retry_time,
                                              int *style);
/* The part's Tspec for the sender object id (new; a -1.0 component from
 * path_tspec when given), or NULL when the part does not list it. */
RsvpT_Tspec *tpal_rsvp_sender_tspec_find(const RsvpT_Profile_Flow *part, int sender_objid,
                                         const RsvpT_Tspec *path_tspec);
/* 1 when an element of list (int *) equals objid or -1, else 0. */
int tpal_rsvp_objid_in_list_included(int objid, PrgT_List *list);

/* Debugger lines of a descriptor: its Tspec and its senders. */
void tpal_rsvp_flowdescr_print(const RsvpT_Sender_Descr *descr);
/* Creates the process's configuration log handle. */
void tpal_rsvp_log_init(void);
/* The log entry of a profile name that "RSVP Profiles" does not hold. */
void tpal_rsvp_no_matching_profile_log_write(const char *profile_name);
/* Ends the run with "Error in RSVP Interface process (tpal_intf_rsvp)."
 * and the three lines. */
PRIM_NORETURN void tpal_rsvp_error(const char *line1, const char *line2, const char *line3);

#endif /* TPAL_INTF_RSVP_PROC_H */
