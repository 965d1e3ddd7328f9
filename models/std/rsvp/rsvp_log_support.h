/*
 * rsvp_log_support.h: what RSVP writes for people to read: the log
 * handles and their writers, the debugger prints of messages, requests,
 * refreshes, downcalls and states, the print procedures of the "rsvp"
 * packet's fields, and the converters of RSVP codes to names.
 *
 * The handles are invalid (the kernel ignores an entry on them) until
 * rsvp_notif_log_handles_init has run in the simulation. The debugger
 * prints print unconditionally: each caller tests its trace labels first.
 * Addresses print as dotted text ("Invalid" for no address).
 */
#ifndef RSVP_LOG_SUPPORT_H
#define RSVP_LOG_SUPPORT_H

#include <sim_kernel.h>

#include "nmu_notif_log.h"
#include "nmu_text.h"
#include "rsvp_mem_support.h"
#include "rsvp_msg_support.h"
#include "rsvp_state_support.h"

/* The handles: X(handle, category, subject, class, limit attribute, limit). */
#define RSVP_LOG_HANDLES(X)                                                                          \
    X(rsvp_config_error_loghndl, PRIMC_LOG_CONFIG, "RSVP", "Model_Configuration_Error", NULL, 25)    \
    X(rsvp_protocol_error_loghndl, PRIMC_LOG_CONFIG, "RSVP", "Model_Protocol_Error", NULL, 25)       \
    X(rsvp_config_warn_loghndl, PRIMC_LOG_CONFIG, "RSVP", "Model_Configuration_Warning", NULL, 25)   \
    X(rsvp_results_warn_loghndl, PRIMC_LOG_RESULTS, "RSVP", "Unexpected_Results", NULL, 25)          \
    X(rsvp_results_loghndl, PRIMC_LOG_RESULTS, "RSVP", "Results", NULL, 50)                          \
    X(rsvp_protocol_warn_loghndl, PRIMC_LOG_RESULTS, "RSVP", "Protocol_Warning", NULL, 50)

NMU_NOTIF_LOG_HANDLES_DECLARE(RSVP_LOG_HANDLES, rsvp)

/* Size of a converter's text (every name fits). */
#define RsvpC_Log_Name_Size 64

/* Creates the handles and registers the print procedures of the "rsvp"
 * fields, the first time it is called in a simulation; later calls do
 * nothing. */
void rsvp_notif_log_handles_init(void);

/* ---- converters: each writes the code's name, or "Unknown", into buf ---- */

void rsvp_log_resv_style_to_str_convert(int style, NmuT_Text_Buf buf);
void rsvp_log_ip_prot_to_str_convert(int protocol, NmuT_Text_Buf buf);
void rsvp_log_error_to_str_convert(int error_code, NmuT_Text_Buf buf);
void rsvp_log_downcall_to_str_convert(int downcall_type, NmuT_Text_Buf buf);
void rsvp_log_request_to_str_convert(int request_code, NmuT_Text_Buf buf);
void rsvp_log_msg_type_to_str_convert(int msg_type, NmuT_Text_Buf buf);

/* ---- log writers (every argument borrowed) ---- */

void rsvp_log_msg_not_path_state_found(const RsvpT_Msg_Fields *fields, int msg_type);
void rsvp_log_msg_not_path_state_for_filter_found(const RsvpT_Session *session, const RsvpT_Sender *filter);
void rsvp_log_call_not_path_state_found(const RsvpT_Session *session, int request_code);
/* filter NULL: "Any sender" and port -1. */
void rsvp_log_msg_no_resv_state_found(const RsvpT_Session *session, const RsvpT_Sender *filter,
                                      IpT_Address intf_addr, int msg_type);
void rsvp_log_route_not_found(IpT_Address dest_addr);
void rsvp_log_mcast_route_not_found(Packet *pk, IpT_Address dest_addr, int intf_index);
void rsvp_log_confl_resv_style(const RsvpT_Session *session, int style);
void rsvp_log_msg_rcvd_unknown_intf(IpT_Address intf_addr);
void rsvp_log_intf_not_support(IpT_Address intf_addr, int msg_type);
/* A body without an error record shows the unknown error and no node; a
 * descriptor without Tspec shows 0.0. */
void rsvp_log_resv_err_msg_rcvd(const RsvpT_Msg_Fields *fields, const RsvpT_Sender_Descr *descr);
/* Shows the Tspec of the last descriptor (0.0 without one). */
void rsvp_log_resv_conf_msg_rcvd(const RsvpT_Msg_Fields *fields);

/* ---- debugger prints ---- */

#define RsvpC_Odb_Sending 0
#define RsvpC_Odb_Received 1

void rsvp_odb_message_print(int msg_type, IpT_Address src_addr, IpT_Address dest_addr, IpT_Address intf_addr,
                            int direction);
void rsvp_odb_request_rcv_print(int request_code, const RsvpT_Session *session);
void rsvp_odb_refresh_print(void);
void rsvp_odb_refresh_schedule(double next_refresh_time);
/* tspec may be NULL. */
void rsvp_odb_downcall_flowspec_print(int downcall_type, const RsvpT_Tspec *tspec);
void rsvp_odb_downcall_sender_print(int downcall_type, const RsvpT_Sender *filter);
/* verb: what happened to the state, as "created". */
void rsvp_odb_pstate_print(const RsvpT_Path_State *state, const char *verb);
/* A list of RsvpT_Path_Out_Intf. */
void rsvp_odb_pstate_out_intf_print(const PrgT_List *out_intf_list);
void rsvp_odb_rstate_print(const RsvpT_Resv_State *state, const char *verb);
/* intf_addr RsvpC_No_Address: the message reached its destination. */
void rsvp_odb_intf_not_support(IpT_Address intf_addr, IpT_Address dest_addr);
void rsvp_odb_route_not_found(IpT_Address dest_addr);

/* ---- print procedures of the "rsvp" fields (the kernel calls them) ---- */

/* rec: an RsvpT_Msg_Header; appends two new lines to lines. */
void rsvp_odb_pkt_header_print(const void *rec, PrgT_List *lines);
/* rec: an RsvpT_Msg_Fields; appends its lines to lines. */
void rsvp_odb_pkt_fields_print(const void *rec, PrgT_List *lines);

#endif /* RSVP_LOG_SUPPORT_H */
