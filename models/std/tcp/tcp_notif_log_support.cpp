/*
 * tcp_notif_log_support.cpp: the TCP log handles and message writers
 * (tcp_notification_log_init, tcp_*_log_write).
 *
 * Every writer hands its fixed text, with its values, to the kernel, which
 * formats it printf-style. The texts are reproduced as the TCP layer has
 * always written them, odd spacing, tabs and misspellings included
 * ("SYMTPOM(S)", "Appplication", "conenction", "bufffer"): readers of old
 * logs search for them.
 *
 * A once-only writer counts as written once it has written its entry: a
 * call before the handles exist writes nothing and leaves the entry for
 * the first call after tcp_notification_log_init.
 */
#include "tcp_notif_log_support.h"

#include "nmu_notif_log.h"
#include "sim_library.h"

// Writes the simulation log entries for TCP's configuration and protocol problems. The log handles
// are created first through tcp_notification_log_init; after that each writer passes a fixed text,
// with its values, to the kernel under either the configuration or the protocol handle. Seven
// writers, meant to speak once per simulation, first ask tcp_log_once with their own flag in
// tcp_log_state, and the others write on every call. The writers only report: resizing a buffer,
// enabling an option, destroying a packet or sending a reset is left to their callers.
NMU_NOTIF_LOG_HANDLES_DEFINE(TCP_NOTIF_LOG_HANDLES, tcp_notif)

/* The causes and suggestions that the local-port and existing-connection
 * OPEN errors end with. */
#define TCP_LOG_APP_STATE_CAUSES                   \
    "\n"                                           \
    "POSSIBLE CAUSES:\n"                           \
    " Application is not maintaining correct\n"    \
    " state information about connections\n"       \
    "\n"                                           \
    "SUGGESTIONS:\n"                               \
    " Look in Simulation Log for error messages\n" \
    " from the application above TCP"

/* The causes and suggestions that the invalid-connection and unknown-status
 * errors end with; `end` is where they differ (a last line break or
 * none). */
#define TCP_LOG_HIGHER_LAYER_CAUSES(end)            \
    "\n"                                            \
    "POSSIBLE CAUSES:\n"                            \
    " Protocol errors in higher layer\n"            \
    " application\n"                                \
    "\n"                                            \
    "SUGGESTIONS:\n"                                \
    " Check the Simulation Log for errors in the\n" \
    " application" end

namespace {

/* What the package keeps for one simulation besides the handles: the
 * flags of the once-only writers. */
struct TcpT_Log_State {
    // The flags sit in one file-level object, not in a connection or a node, so the first
    // connection to report a condition silences that entry for all the others in the simulation. A
    // new once-only writer needs a flag of its own here, because sharing one would let two
    // different messages suppress each other.
    int rcvbuff_truncate_written;
    int retransmissions_written;
    int ack_unsent_written;
    // Of the writers that report a bad OPEN, only the duplicate-specification one has a flag. The
    // missing port, missing address, existing connection and failed OPEN entries are repeated for
    // each occurrence.
    int dup_spec_written;
    int rst_rcvd_written;
    int invalid_ack_rcvd_written;
    // Covers the limit entry whichever limit was reached, so if a connect limit is reported first,
    // a later data limit adds no entry.
    int max_retransmit_limit_written;
};
// Empty braces zero every flag, which is the state in which no entry has been written yet.
TcpT_Log_State tcp_log_state = {};

// Assigning a value-initialized TcpT_Log_State clears every flag at once, so a flag added to the
// struct later is reset without a change here. The log handles are not part of this state and are
// not touched.
void tcp_notif_log_reset(void) { tcp_log_state = TcpT_Log_State{}; }
// The flags outlive a single run when several simulations share one process. Without the reset, a
// message written in the first run would stay suppressed in the second.
SIM_LIBRARY_RESET(tcp_notif_log_reset);

/* 0 when a once-only writer is to write its entry now. */
int tcp_log_once(int *written) { return nmu_notif_log_once(written, tcp_notif_log_handles_created()); }

}  // namespace

// Must run before the writers that have no once-only flag, since they pass their handle on without
// testing that it exists. It leaves tcp_log_state alone, so calling it does not make an entry that
// was already written appear again.
void tcp_notification_log_init(void) { tcp_notif_log_handles_create(); }

// Both sizes come from the caller, which has already chosen the replacement; nothing is compared
// or clamped here. With 100000 and 65535 the entry says that 100000 bytes exceeds the maximum and
// that the size is being set to 65535 bytes.
void tcp_rcvbuff_truncate_log_write(int configured_size, int new_size) {
    // The test comes before any formatting, so a suppressed call costs only the flag check. The
    // values of suppressed calls are lost: after an entry for 100000 bytes, a node configured with
    // 200000 leaves no trace in the log.
    if (tcp_log_once(&tcp_log_state.rcvbuff_truncate_written)) return;
    // The larger limit in the text is 65535 x 16384 = 1,073,725,440, the 16-bit window field
    // scaled by TCP's largest shift of 14. The configured size has to be passed before the new
    // one, as both are ints and a swap would compile unnoticed.
    prim_prg_log_entry_write(tcp_conf_log_handle,
                             "SYMPTOM(S):\n"
                             " Unexpected TCP connection-based results\n"
                             " for window size-related statistics.\n"
                             "\n"
                             "REASON(S):\n"
                             " The value assigned to \"TCP Receive Buffer\n"
                             " Capacity\" attribute: %d bytes\n"
                             " exceeds the maximum allowed value.\n"
                             "\n"
                             " Note that the maximum allowed value when\n"
                             " both ends of the connection enabled the\n"
                             " \"Window Scaling\" option is (65535 x 2**14)\n"
                             " or 1,073,725,440 bytes. Otherwise, it is\n"
                             " 65535 bytes.\n"
                             "\n"
                             " Setting the value of receive bufffer size\n"
                             " to %d bytes.\n"
                             "\n"
                             "SUGGESTION(S):\n"
                             " 1. If larger windows are desired, then\n"
                             "    enable \"TCP Window Scaling Option\"\n"
                             "    (if not already on.)\n"
                             " 2. If \"TCP Window Scaling Option\" is\n"
                             "    used, then note that the max possible\n"
                             "    value is limited to (65535 x 2**14)\n"
                             "    or 1,073,725,440 bytes, provided both\n"
                             "    ends support window scaling.\n"
                             "\n"
                             "NOTE: This message will not be repeated.\n",
                             configured_size, new_size);
}

// Has no once-only flag, so a caller that checks the delay for every connection gets one entry for
// each. The text takes no values, and the condition that the delay is 0.0 is tested by the caller.
void tcp_max_ack_zero_log_write(void) {
    // The doubled backslash in the last suggestion prints as a single one, giving Segment\Clock
    // Based.
    prim_prg_log_entry_write(tcp_conf_log_handle,
                             "SYMPTOM:\n"
                             " 1. High TCP traffic overhead\n"
                             " 2. Acks are not being piggybacked with data\n"
                             "\n"
                             "POSSIBLE CAUSES:\n"
                             " \"Maximum Ack Delay\" model attribute\n"
                             " is set to 0.0\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             " 1. Set \"Maximum Ack Delay\" to a non-zero value\n"
                             " 2. Set \"Delayed ACK Mechanism\" to\n"
                             "    \"Segment\\Clock Based\"\n");
}

// Can be called at every retransmission, because only the first call that finds the handles writes
// anything. The entry therefore marks that retransmission happened in the simulation, not how
// often or on which connection.
void tcp_retransmissions_log_write(void) {
    if (tcp_log_once(&tcp_log_state.retransmissions_written)) return;
    // Filed under the protocol handle rather than the configuration one, since the text describes
    // retransmission as behavior that may be normal on slow or lossy networks.
    prim_prg_log_entry_write(tcp_prot_log_handle,
                             "SYMTPOM(S):\n"
                             " TCP is retransmitting data segments\n"
                             " which will cause additional overhead\n"
                             " on the lower layers and links\n"
                             "\n"
                             "CAUSE(S):\n"
                             " This may be normal behavior on a \n"
                             " network which has either:\n"
                             " 1) Slow links\n"
                             " 2) Possibly dropped packets (ATM or FR)\n"
                             " 3) Queuing delays\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             " If any of the above listed causes are\n"
                             " expected, no action is required, as\n"
                             " this is normal protocol behavior for\n"
                             " TCP\n"
                             "\n"
                             " Otherwise look for problems in the\n"
                             " lower layers, such as IP dropped \n"
                             " packets or other errors in the \n"
                             " simulation log\n"
                             "\n"
                             " View TCP response time statistics\n"
                             " for data regarding the delays\n"
                             "\n"
                             "This message will not be repeated\n");
}

// Reports an acknowledgment for data beyond what has been sent. The text does not say that it
// appears only once, so a single entry in the log must not be read as a single occurrence.
void tcp_ack_unsent_log_write(void) {
    if (tcp_log_once(&tcp_log_state.ack_unsent_written)) return;
    prim_prg_log_entry_write(tcp_prot_log_handle,
                             "SYMPTOM:\n"
                             " TCP traffic over one connection\n"
                             " ceases to flow following retransmission\n"
                             "\n"
                             " ACK received for data not yet sent\n"
                             "\n"
                             "POSSIBLE CAUSES:\n"
                             " Error in TCP process model dealing \n"
                             " with overlapping sequence numbers\n");
}

// Written each time, under the configuration handle, because the remedy is a change to the node
// model: a stream between the application module and TCP. The entry names neither module.
void tcp_no_stream_log_write(void) {
    prim_prg_log_entry_write(tcp_conf_log_handle,
                             "ERROR(S):\n"
                             " Unable to interface TCP with application\n"
                             "\n"
                             "POSSIBLE CAUSES:\n"
                             " No stream connection between application\n"
                             " and TCP\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             " Review node configuration and add streams\n"
                             " to connect application module to TCP");
}

// The ports are printed as plain signed integers, so a special value such as the -1 that a
// connection block uses for any remote port shows up as -1 in the entry.
void tcp_local_port_log_write(int local_port, int rem_port, const char *rem_addr_str) {
    // The shared ending is joined to this text as adjacent string literals. It starts with a line
    // break, which after the break that ends the address line gives the blank line before the
    // causes. It holds no conversion of its own, so the three arguments here match the three in
    // the text; adding one to the macro would affect every writer that uses it.
    prim_prg_log_entry_write(tcp_prot_log_handle,
                             "ERROR(S):\n"
                             " No local port specified in TCP OPEN\n"
                             " resulting in:\n"
                             " 1. TCP connections not being established\n"
                             " 2. Data rates or traffic lower than\n"
                             "    expected\n"
                             "\n"
                             " Local Port: %d, Remote Port: %d\n"
                             " Remote Address: %s\n" TCP_LOG_APP_STATE_CAUSES,
                             local_port, rem_port, nmu_notif_log_text_or_empty(rem_addr_str));
}

// Limited to one entry because, as its text explains, heavy HTTP loads can run into this
// repeatedly as valid protocol behavior. The ports and address are those of the first duplicate
// reported; later duplicates with other ports are not recorded.
void tcp_dup_spec_log_write(int local_port, int rem_port, const char *rem_addr_str) {
    if (tcp_log_once(&tcp_log_state.dup_spec_written)) return;
    // A null pointer for a %s conversion is undefined in printf-style formatting, so the address
    // goes through nmu_notif_log_text_or_empty before it reaches the kernel. The other writers
    // that take a string do the same.
    prim_prg_log_entry_write(tcp_prot_log_handle,
                             "ERROR(S):\n"
                             " Appplication attempted to open multiple\n"
                             " connections with same specifications\n"
                             "\n"
                             " Local Port:     %d\n"
                             " Remote Port:    %d\n"
                             " Remote Address: %s\n"
                             "\n"
                             "POSSIBLE CAUSES(S):\n"
                             " 1. There are multiple \"passive\" connections\n"
                             "    running for the attempted service type.\n"
                             "    For example, in cases where TCP connection\n"
                             "    is aborted in the connection establisment\n"
                             "    phase (quite common for heavy HTTP loads.)\n"
                             " 2. Application is not maintaining correct\n"
                             "    state information about connections\n"
                             "\n"
                             "SUGGESTION(S):\n"
                             " 1. Allow sufficient time to complete TCP\n"
                             "    conenction setup (e.g., lower the\n"
                             "    application traffic generation rate.)\n"
                             "    This behaviour will be experienced\n"
                             "    with application like http. For this case,\n"
                             "    ignore the message as it is a valid TCP\n"
                             "    protocol behavior.\n"
                             " 2. Look in Simulation Log for error messages\n"
                             "    from the application above TCP",
                             local_port, rem_port, nmu_notif_log_text_or_empty(rem_addr_str));
}

// Identifies the connection by its id alone. Ids are counted separately on each node, so the same
// number in two entries can mean two different connections.
void tcp_open_existing_log_write(int conn_id) {
    // The id must stay the only value passed, as the shared ending that follows it in the text
    // consumes no arguments.
    prim_prg_log_entry_write(tcp_prot_log_handle,
                             "ERROR(S):\n"
                             " An OPEN request was received for an existing\n"
                             " connection, resulting in:\n"
                             " 1. TCP connections are not being established\n"
                             " 2. Data rates or traffic is lower than\n"
                             "    expected\n"
                             "\n"
                             " Connection ID: %d\n" TCP_LOG_APP_STATE_CAUSES,
                             conn_id);
}

// The general entry for an OPEN that came to nothing. It carries no values and sends the reader to
// other TCP entries of the same simulation time, so the details depend on a more specific writer,
// such as tcp_local_port_log_write, having been called as well.
void tcp_open_failed_log_write(void) {
    prim_prg_log_entry_write(tcp_prot_log_handle,
                             "ERROR(S):\n"
                             " A TCP OPEN request was not processed\n"
                             "\n"
                             "POSSIBLE CAUSES:\n"
                             " 1. No local port specified in OPEN\n"
                             "    command\n"
                             " 2. Memory shortage on simulation system\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             " Look in Simulation Log for error messages\n"
                             " generated in TCP at the same simulation\n"
                             " time");
}

// Takes no ports or connection id, so the entry tells that an OPEN lacked its remote address but
// not which one. It is repeated for every such OPEN.
void tcp_no_rem_addr_log_write(void) {
    prim_prg_log_entry_write(tcp_prot_log_handle,
                             "ERROR(S):\n"
                             " TCP OPEN did not specify remote IP Address\n"
                             "\n"
                             "POSSIBLE CAUSES:\n"
                             " 1. Incorrect Specification of Remote address \n"
                             "    at application\n"
                             " 2. Errors in application above TCP\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             " 1. If using GNA, check the server name which\n"
                             "    was specified\n"
                             " 2. Check the Simulation Log for errors in \n"
                             "    the application");
}

// Serves several commands with one text by taking the command's name as a string, which is placed
// directly after the word TCP.
void tcp_invalid_conn_log_write(int conn_id, const char *command_name) {
    // The values are passed in the order of the text, name first and id second, which is the
    // reverse of the parameter list. For id 7 and the name SEND the entry reads "TCP SEND did not
    // specify valid" and then "connection ID: 7". The macro's argument is pasted next to a string
    // literal, so it must be a literal itself and not a variable.
    prim_prg_log_entry_write(tcp_prot_log_handle,
                             "ERROR(S):\n"
                             " TCP %s did not specify valid\n"
                             " connection ID: %d\n" TCP_LOG_HIGHER_LAYER_CAUSES("\n"),
                             nmu_notif_log_text_or_empty(command_name), conn_id);
}

// Meant for the case where a reset arrives and no connection matches it. The caller destroys the
// packet that the text speaks of; this function never sees it.
void tcp_rst_rcvd_log_write(void) {
    if (tcp_log_once(&tcp_log_state.rst_rcvd_written)) return;
    // The suggestion sends readers to the entry of tcp_retransmissions_log_write, which is also
    // written only once, so its time marks the first retransmission and not necessarily the one
    // behind this reset.
    prim_prg_log_entry_write(tcp_prot_log_handle,
                             "SYMPTOM(S):\n"
                             " TCP RST received for invalid connection\n"
                             " Packet destroyed\n"
                             "\n"
                             " This message will not be repeated\n"
                             "\n"
                             "POSSIBLE CAUSES:\n"
                             " RST was for connection which\n"
                             " had already closed and timed-out\n"
                             "\n"
                             " This is normal protocol behavior\n"
                             " for TCP, following retransmissions\n"
                             " and subsequent ACKs being sent\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             " Check the Simulation Log for\n"
                             " retransmissions, which indicate\n"
                             " possible long delays");
}

// The counterpart of tcp_rst_rcvd_log_write for a stray acknowledgment. It has a separate flag, so
// a simulation that meets both cases gets one entry for each. The difference in the text matters:
// an ACK is answered with a RST, whereas a stray RST is only destroyed.
void tcp_invalid_ack_rcvd_log_write(void) {
    if (tcp_log_once(&tcp_log_state.invalid_ack_rcvd_written)) return;
    // Sending the RST is the caller's work, so a change to how stray acknowledgments are answered
    // has to be matched by hand in this wording.
    prim_prg_log_entry_write(tcp_prot_log_handle,
                             "SYMPTOM(S):\n"
                             " TCP ACK received for invalid connection\n"
                             " Packet destroyed and RST sent\n"
                             "\n"
                             " This message will not be repeated\n"
                             "\n"
                             "POSSIBLE CAUSES:\n"
                             " ACK was for connection which\n"
                             " had already closed and timed-out\n"
                             "\n"
                             " This is normal protocol behavior\n"
                             " for TCP, following retransmissions\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             " Check the Simulation Log for\n"
                             " retransmissions, which indicate\n"
                             " possible long delays");
}

// Written for every SYN that finds no connection, so a client that keeps trying a node without a
// listener can add an entry at each attempt. The configuration handle fits the suggested cause, a
// node that was never set up as a server.
void tcp_unexpected_syn_log_write(int local_port, int rem_port, const char *rem_addr_str) {
    prim_prg_log_entry_write(tcp_conf_log_handle,
                             "ERROR(S):\n"
                             " SYN (open) received for invalid connection\n"
                             " Responding with RST ACK\n"
                             "\n"
                             " Local Port: %d, Remote Port: %d\n"
                             " Remote Address: %s\n"
                             "\n"
                             "POSSIBLE CAUSES:\n"
                             " The connection had not yet been created\n"
                             " on this node through active or passive\n"
                             " open\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             " Verify that this node should be the\n"
                             " target of an OPEN request, i.e. a server",
                             local_port, rem_port, nmu_notif_log_text_or_empty(rem_addr_str));
}

// For segments other than a SYN; the text blames a connection that has already closed instead of
// one that was never opened. Unlike the stray RST and ACK entries, it is not limited to one per
// simulation.
void tcp_unexpected_seg_log_write(int local_port, int rem_port, const char *rem_addr_str) {
    // The text promises a RST ACK in reply, which the caller has to send, since only the two ports
    // and the address text reach this function.
    prim_prg_log_entry_write(tcp_conf_log_handle,
                             "ERROR(S):\n"
                             " Segment received for invalid connection\n"
                             " Responding with RST ACK\n"
                             "\n"
                             " Local Port: %d, Remote Port: %d\n"
                             " Remote Address: %s\n"
                             "\n"
                             "POSSIBLE CAUSES:\n"
                             " Segment received after the connection\n"
                             " had closed and timed-out\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             " Verify that this node should be the\n"
                             " target of an OPEN request, i.e. a server",
                             local_port, rem_port, nmu_notif_log_text_or_empty(rem_addr_str));
}

// Only the connection id is logged. The status value that was not recognized is not a parameter,
// so it cannot be found from the entry.
void tcp_unknown_ind_log_write(int conn_id) {
    // Uses the same causes and suggestions as tcp_invalid_conn_log_write, so rewording the macro
    // changes both entries.
    prim_prg_log_entry_write(tcp_conf_log_handle,
                             "ERROR(S):\n"
                             " Unknown status received for \n"
                             " connection ID %d\n" TCP_LOG_HIGHER_LAYER_CAUSES(""),
                             conn_id);
}

// Tells the user that the settings were overridden: Fast Recovery was asked for while Fast
// Retransmit was off. The caller must do the enabling that the text announces, because no
// parameter record is passed in, and a call without that step would make the entry untrue.
void tcp_reno_without_tahoe_log_write(void) {
    prim_prg_log_entry_write(tcp_conf_log_handle,
                             "SYMPTOM:\n"
                             " Attempt to use Fast Recovery without\n"
                             " Fast Retransmit\n"
                             " Fast Retransmit will automatically be enabled.\n"
                             "\n"
                             "POSSIBLE CAUSES:\n"
                             " Node has \"Fast Recovery\" attribute set to enabled\n"
                             " but \"Fast Retransmit\" attribute set to disabled. \n"
                             " Fast Recovery can only work properly if Fast Retransmit\n"
                             " is also used.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             " Always set \"TCP Fast Retransmit\" to enabled when setting\n"
                             " \"TCP Fast Recovery\" to enabled.");
}

// The same kind of notice for SACK, which depends on both fast options. A node with SACK on and
// both of them off could fit this entry but not the Fast Recovery one, which needs Fast Recovery
// enabled.
void tcp_sack_without_frfr_log_write(void) {
    prim_prg_log_entry_write(tcp_conf_log_handle,
                             "SYMPTOM:\n"
                             " Attempt to use Selective Acknowledgements\n"
                             " (SACK) without Fast Retransmit/Fast Recovery\n"
                             " (FRFR).  FRFR will automatically be used.\n"
                             "\n"
                             "POSSIBLE CAUSES:\n"
                             " Node has TCP SACK attribute set to enabled\n"
                             " but TCP FRFR attribute set to disabled. SACK\n"
                             " can only work properly if FRFR is also used.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             " Always set TCP FRFR to enabled when setting\n"
                             " TCP SACK to enabled.");
}

// Takes the limit as text instead of a number because TCP's retransmission limits can be either a
// count of attempts or an interval in seconds. The caller builds the wording, unit included, and
// one message serves both modes.
void tcp_max_retransmit_limit_reached_log_write(const char *limit_str) {
    // Since only the first connection to give up is logged, the limit shown is the one that
    // applied to it; nodes with other settings do not appear.
    if (tcp_log_once(&tcp_log_state.max_retransmit_limit_written)) return;
    // The limit is placed in the middle of a sentence and followed by a period, so the string
    // should carry no line break or final period: "6 attempts" gives "retransmissions is 6
    // attempts."
    prim_prg_log_entry_write(tcp_prot_log_handle,
                             "SYMTPOM(S):\n"
                             " TCP has reached the limit on \t\n"
                             " retransmission attempts. The \t\n"
                             " connection will reset and an \t\n"
                             " abort will be issued to the  \t\n"
                             " application.\t\t\t\t   \t\n"
                             "\n"
                             "CAUSE(S):\n"
                             " This may be normal behavior  \t\n"
                             " on a network which has either:\n"
                             " 1) Slow links\t\t\t\t\t\n"
                             " 2) Possibly dropped packets\t\n"
                             "\t (ATM or FR)\t\t\t\t\n"
                             " 3) Queuing delays\t\t\t\t\n"
                             " 4) Link/Node failures\t\t\t\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             " If any of the above listed causes are\t\n"
                             " expected, no action is required, as\t\n"
                             " this is normal protocol behavior for\t\n"
                             " TCP\t\t\t\t\t\t\t\t\t\n"
                             "\n"
                             " Otherwise look for problems in the\t\n"
                             " lower layers, such as IP dropped \t\t\n"
                             " packets or other errors in the \t\t\n"
                             " simulation log. View TCP response time\n"
                             " statistics for data regarding delays\t\n"
                             "\n"
                             " The current setting for the limit on\t\n"
                             "  retransmissions is %s. \t\t\t\t\n"
                             "\n"
                             "   THIS MESSAGE WILL NOT BE REPEATED\t\n",
                             nmu_notif_log_text_or_empty(limit_str));
}
