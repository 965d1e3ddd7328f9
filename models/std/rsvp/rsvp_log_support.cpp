/*
 * rsvp_log_support.cpp: the RSVP log handles and writers, the debugger
 * prints, the "rsvp" field print procedures and the code converters
 * (rsvp_log_support.h).
 *
 * Per-simulation state: the handles and their flag (the one log shape's
 * reset) and the flag of the print procedures' registration, cleared by
 * the package's reset.
 */
#include "rsvp_log_support.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "ip_addr_v4.h"
#include "rsvp_support.h"
#include "sim_library.h"

// Turns RSVP events and records into text for three outputs: entries in the simulation log, prints
// in the debugger, and the field listing of an "rsvp" packet. Codes and addresses first become
// small structs holding text, through rsvp_name and rsvp_dotted, and their text members then go to
// a variadic formatter. The init function has to run before the log writers, since they pass the
// handles defined here. The functions report and do not act: where a text says that a message is
// dropped or forwarded, the caller has to do it. Records, packets and sessions are borrowed, and
// absent ones are shown as placeholder values or left out.
NMU_NOTIF_LOG_HANDLES_DEFINE(RSVP_LOG_HANDLES, rsvp)

namespace {

// Non-zero once the two print procedures are registered, so that later init calls in the same
// simulation skip that step.
int rsvp_log_print_procs_set = 0;

// Without this reset a second simulation in the same program would find the flag still set and
// would not register its print procedures.
void rsvp_log_support_reset(void) { rsvp_log_print_procs_set = 0; }
SIM_LIBRARY_RESET(rsvp_log_support_reset);

/* One code's name in a converter's table. */
struct RsvpT_Log_Name {
    // The tables are searched by value, not indexed, so codes may have gaps (the error table has
    // no 2) and the order of entries does not matter.
    int code;
    const char *name;
};

// N is deduced from the array, so a table needs neither a length argument nor an end marker, and
// adding a row is enough to add a name. The first matching row wins. With the protocol table, code
// 17 is compared with 6, then with 17, and "UDP" is copied.
template <size_t N>
void rsvp_log_name_write(const RsvpT_Log_Name (&table)[N], int code, NmuT_Text_Buf buf) {
    for (const RsvpT_Log_Name &entry : table) {
        if (entry.code == code) {
            nmu_text_copy(buf, entry.name);
            return;
        }
    }
    // Reached when no row matches. This is also how a missing session, error or style comes out as
    // a readable word: the writers pass RsvpC_Unset for it, which no table lists.
    nmu_text_copy(buf, "Unknown");
}

/* A converter's name as a value, for the texts below. */
struct RsvpT_Name {
    // The longest name in the tables, "Admission Control Failure", has 25 characters, so 26 bytes
    // are needed to hold each of them whole with its terminator.
    char text[RsvpC_Log_Name_Size];
};

// Returns the text by value, so several calls in one argument list each have their own buffer and
// cannot overwrite one another. The temporary lives until the end of the full expression: its text
// may be passed straight to a print call, but a pointer to it must not be kept after that
// statement. Callers that need it longer store the struct in a local.
RsvpT_Name rsvp_name(void (*convert)(int, NmuT_Text_Buf), int code) {
    RsvpT_Name name;
    // The text is a valid empty string before the converter runs, so the result does not depend on
    // the converter writing something.
    name.text[0] = '\0';
    convert(code, NMU_TEXT_BUF(name.text));
    return name;
}

// An address as text, returned by value for the same reason as RsvpT_Name: some calls below format
// two or three addresses in a single argument list.
struct RsvpT_Dotted {
    char text[IpC_Address_Text_Size];
};

// The same lifetime rule as for rsvp_name applies: use the text within the statement, or keep the
// whole struct in a local.
RsvpT_Dotted rsvp_dotted(IpT_Address addr) {
    RsvpT_Dotted d;
    ip_address_print(NMU_TEXT_BUF(d.text), addr);
    return d;
}

/* The destination of a session that may be missing (no address, -1). */
const RsvpT_Session rsvp_log_no_session = {RsvpC_No_Address, RsvpC_Unset, RsvpC_Unset};
// Returns a reference, not a copy: either to the caller's record, valid as long as that record is,
// or to the constant above, which lasts for the whole program. Callers can then read the session's
// fields without a null check of their own.
const RsvpT_Session &rsvp_session_or_none(const RsvpT_Session *session) {
    return session != NULL ? *session : rsvp_log_no_session;
}

/* A new text line from fmt, appended to lines. */
void rsvp_line_add(PrgT_List *lines, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Formats twice: the first pass only measures, the second writes into a block of exactly that
// size, so a line is not cut whatever its length. A text of 42 characters gives n = 42 and a block
// of 43 bytes. The block is handed to the list and not freed here, so it belongs to whoever owns
// the list.
void rsvp_line_add(PrgT_List *lines, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // With a null buffer and size 0, vsnprintf writes nothing and returns the length the text
    // would have, without the terminator.
    const int n = std::vsnprintf(NULL, 0, fmt, args);
    va_end(args);
    char *line = static_cast<char *>(prim_prg_mem_alloc((size_t)n + 1));
    if (line == NULL) rsvp_error("Memory allocation failure.", "Unable to allocate memory for a print line", NULL);
    // The measuring pass has used up the argument list, so it must be started again before the
    // second pass. Reusing it without this would be undefined behaviour.
    va_start(args, fmt);
    std::vsnprintf(line, (size_t)n + 1, fmt, args);
    va_end(args);
    // Inserting at the tail keeps the lines in the order of the calls, which the listing relies
    // on: a heading is added before its indented rows.
    prim_prg_list_insert(lines, line, PRGC_LISTPOS_TAIL);
}

/* One formatted debugger line. */
struct RsvpT_Odb_Line {
    // A fixed limit: 255 characters and the terminator. Longer text is cut by vsnprintf, not
    // written past the end.
    char text[256];
};

// The attribute makes the compiler check the arguments against the format, where argument 1 is the
// format and argument 2 the first value. It stands on a separate declaration because GCC does not
// accept it after the parameter list of a definition.
RsvpT_Odb_Line rsvp_odb_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The counterpart of rsvp_line_add for short-lived text: no heap memory and nothing to free, at
// the price of a fixed size. A text of 300 characters keeps its first 255. Callers hold the result
// in a local, so that its text is still there when the print call reads it.
RsvpT_Odb_Line rsvp_odb_line(const char *fmt, ...) {
    RsvpT_Odb_Line line;
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(line.text, sizeof line.text, fmt, args);
    va_end(args);
    return line;
}

}  // namespace

// Handles are requested on each call, while the print procedures are registered on the first call
// of a simulation. It may therefore be called more than once, for example by the process of each
// node.
void rsvp_notif_log_handles_init(void) {
    rsvp_log_handles_create();
    if (!rsvp_log_print_procs_set) {
        rsvp_log_print_procs_set = 1;
        // The registration is by format and field name, not by packet, so one registration serves
        // the "rsvp" packets of the whole simulation. Each procedure must match the record type
        // kept in its field, because it receives the record as an untyped pointer.
        prim_pk_format_print_proc_set(RsvpC_Msg_Format, RsvpC_Msg_Header_Field, rsvp_odb_pkt_header_print);
        prim_pk_format_print_proc_set(RsvpC_Msg_Format, RsvpC_Msg_Fields_Field, rsvp_odb_pkt_fields_print);
    }
}

/* ---- converters ---- */

void rsvp_log_resv_style_to_str_convert(int style, NmuT_Text_Buf buf) {
    // Style 2 gives "Fixed Filter"; a code outside 1 to 3 gives "Unknown". The packet listing
    // prints the number next to the name, so an unlisted code can still be seen there, while the
    // log entries show the name alone.
    static const RsvpT_Log_Name names[] = {{1, "Wild Card"}, {2, "Fixed Filter"}, {3, "Shared Explicit"}};
    rsvp_log_name_write(names, style, buf);
}

void rsvp_log_ip_prot_to_str_convert(int protocol, NmuT_Text_Buf buf) {
    // The codes are the protocol numbers of the IP header, 6 for TCP and 17 for UDP. Another
    // protocol, or a missing session, is shown as "Unknown".
    static const RsvpT_Log_Name names[] = {{6, "TCP"}, {17, "UDP"}};
    rsvp_log_name_write(names, protocol, buf);
}

void rsvp_log_error_to_str_convert(int error_code, NmuT_Text_Buf buf) {
    // Code 0 is not an error: a confirmation message carries the same error record, and there it
    // reads "Confirmation". Code 2 has no row, so it is shown as "Unknown".
    static const RsvpT_Log_Name names[] = {{0, "Confirmation"},
                                           {1, "Admission Control Failure"},
                                           {3, "No Path Information"},
                                           {4, "No Sender Information"},
                                           {5, "Conflicting resv styles"}};
    rsvp_log_name_write(names, error_code, buf);
}

void rsvp_log_downcall_to_str_convert(int downcall_type, NmuT_Text_Buf buf) {
    // One table serves both downcall prints below: codes 1 to 3 concern a flowspec and 4 and 5 a
    // filter. Neither print checks that it was given a code of its own group.
    static const RsvpT_Log_Name names[] = {
        {1, "Add Flowspec"}, {2, "Modify Flowspec"}, {3, "Delete Flowspec"}, {4, "Add Filter"}, {5, "Delete Filter"}};
    rsvp_log_name_write(names, downcall_type, buf);
}

void rsvp_log_request_to_str_convert(int request_code, NmuT_Text_Buf buf) {
    // Names the requests of the application side. These codes are separate from the message types:
    // 2 is "Reserve" here and "Resv" there, so the two converters must not be swapped.
    static const RsvpT_Log_Name names[] = {{1, "Sender"}, {2, "Reserve"}, {3, "Reserve Release"}, {4, "Path Release"}};
    rsvp_log_name_write(names, request_code, buf);
}

void rsvp_log_msg_type_to_str_convert(int msg_type, NmuT_Text_Buf buf) {
    // Used by the log entries, the debugger prints and the packet listing alike, so a changed name
    // shows up in all three.
    static const RsvpT_Log_Name names[] = {{1, "Path"},       {2, "Resv"},      {3, "Path Error"},  {4, "Resv Error"},
                                           {5, "Path Tear"},  {6, "Resv Tear"}, {7, "Resv Confirm"}};
    rsvp_log_name_write(names, msg_type, buf);
}

/* ---- log writers ---- */

void rsvp_log_msg_not_path_state_found(const RsvpT_Msg_Fields *fields, int msg_type) {
    // Either the fields record or the session inside it may be missing. Both cases lead to the
    // placeholder session, and the entry is still written.
    const RsvpT_Session &session = rsvp_session_or_none(fields != NULL ? fields->session : NULL);
    // The text is one literal joined from pieces, so the arguments must follow the order of the
    // conversions across all lines: type name, address, port. The temporaries behind the text
    // pointers live until this call returns.
    prim_prg_log_entry_write(rsvp_protocol_warn_loghndl,
                             "WARNING(s):\n"
                             " RSVP process received a %s message,\n"
                             " which does not match any of the Path states\n"
                             " at the node.\n"
                             " Message session destination: %s\n"
                             " Message session port:        %d\n"
                             "\n"
                             "POSSIBLE CAUSE(s):\n"
                             " The session has been closed.\n"
                             "\n"
                             "ACTION(s)\n"
                             " The message will be dropped.\n"
                             "\n"
                             "SUGGESTION(s):\n"
                             " This may be a normal behavior when a session\n"
                             " is being closed.",
                             rsvp_name(rsvp_log_msg_type_to_str_convert, msg_type).text,
                             rsvp_dotted(session.dest_addr).text, session.dest_port);
}

void rsvp_log_msg_not_path_state_for_filter_found(const RsvpT_Session *session, const RsvpT_Sender *filter) {
    const RsvpT_Session &s = rsvp_session_or_none(session);
    // Copied rather than referenced, so both branches give the same kind of object. A missing
    // filter is shown with no address and port RsvpC_Unset, and the entry is still written.
    const RsvpT_Sender f = filter != NULL ? *filter : RsvpT_Sender{RsvpC_No_Address, RsvpC_Unset};
    prim_prg_log_entry_write(rsvp_protocol_warn_loghndl,
                             "WARNING(s):\n"
                             " RSVP process received a Resv message, which\n"
                             " contains a filter for which no matching Path\n"
                             " state has been created at the node.\n"
                             "  \tSession destination: \t%s\n"
                             "  \tSession port:\t\t\t%d\n"
                             "\tProtocol:\t\t\t\t%s\n"
                             "\tFilter address:\t\t%s\n"
                             "\tFilter port:\t\t\t%d\n"
                             "\n"
                             "POSSIBLE CAUSE(s):\n"
                             " The session between the filter and session\n"
                             " destination has been closed.\n"
                             "\n"
                             "ACTION(s):\n"
                             " The filter will be deleted from the sender\n"
                             " descriptor of the Resv message and will not\n"
                             " be considered for the reservation.\n"
                             "\n"
                             "SUGGESTION(s):\n"
                             " This may be a normal behavior when a session\n"
                             " is being closed.\n",
                             rsvp_dotted(s.dest_addr).text, s.dest_port,
                             rsvp_name(rsvp_log_ip_prot_to_str_convert, s.protocol_id).text,
                             rsvp_dotted(f.src_addr).text, f.src_port);
}

void rsvp_log_call_not_path_state_found(const RsvpT_Session *session, int request_code) {
    const RsvpT_Session &s = rsvp_session_or_none(session);
    // The code is read as a request, not as a message type: request 4 gives "Path Release call" in
    // the first sentence.
    prim_prg_log_entry_write(rsvp_protocol_warn_loghndl,
                             "WARNING(s):\n"
                             " RSVP process received a %s call,\n"
                             " which does not match any of Path states\n"
                             " at the node.\n"
                             " \tCall session destination: \t%s\n"
                             " \tCall session port:         \t%d.\n"
                             "\n"
                             "ACTION(s):\n"
                             " The call will be ignored.\n"
                             "\n"
                             "POSSIBLE CAUSES(s):\n"
                             " The session has been closed.\n"
                             "\n"
                             "SUGGESTION(s):\n"
                             " This may be a normal behavior when a session\n"
                             " has been closed and a reservation re-try has\n"
                             " been scheduled.",
                             rsvp_name(rsvp_log_request_to_str_convert, request_code).text,
                             rsvp_dotted(s.dest_addr).text, s.dest_port);
}

void rsvp_log_msg_no_resv_state_found(const RsvpT_Session *session, const RsvpT_Sender *filter,
                                      IpT_Address intf_addr, int msg_type) {
    const RsvpT_Session &s = rsvp_session_or_none(session);
    RsvpT_Dotted filter_addr;
    // The default text stays when no filter is given, so the entry reads "Any sender" in place of
    // an address. With a filter, the whole struct is replaced by the formatted address. The port
    // follows the same choice in the last argument, where a missing filter gives RsvpC_Unset.
    nmu_text_copy(NMU_TEXT_BUF(filter_addr.text), "Any sender");
    if (filter != NULL) filter_addr = rsvp_dotted(filter->src_addr);
    prim_prg_log_entry_write(rsvp_protocol_warn_loghndl,
                             "WARNING(s):\n"
                             " RSVP process received a %s message\n"
                             " on an interface for which there is no\n"
                             " matching resv state for the filter\n"
                             " in the message.\n"
                             "\tInterface address:\t\t%s\n"
                             "\tSession destination: \t%s\n"
                             "\tSession port:\t\t\t%d\n"
                             "\tProtocol:\t\t\t\t%s\n"
                             "\tFilter address:\t\t%s\n"
                             "\tFilter port:\t\t\t%d\n"
                             "\n"
                             "ACTION(s):\n"
                             " The filter will be deleted from the sender\n"
                             " descriptor of the resv message and will not\n"
                             " be considered for the reservation.\n"
                             "\n"
                             "POSSIBLE CAUSE(s):\n"
                             " The session between the filter and session\n"
                             " destination has been closed.\n"
                             "\n",
                             rsvp_name(rsvp_log_msg_type_to_str_convert, msg_type).text,
                             rsvp_dotted(intf_addr).text, rsvp_dotted(s.dest_addr).text, s.dest_port,
                             rsvp_name(rsvp_log_ip_prot_to_str_convert, s.protocol_id).text, filter_addr.text,
                             filter != NULL ? filter->src_port : RsvpC_Unset);
}

void rsvp_log_route_not_found(IpT_Address dest_addr) {
    // The name is written to a local buffer before the log call, so that the entry can show both
    // the address and the node it belongs to.
    char node_name[1024];
    rsvp_ipaddr_to_nodename(dest_addr, NMU_TEXT_BUF(node_name));
    prim_prg_log_entry_write(rsvp_results_warn_loghndl,
                             "ERROR(s):\n"
                             " Routing does not know how to route an RSVP\n"
                             " packet for the destination %s.\n"
                             " This destination corresponds to the node:\n"
                             " %s.\n"
                             "\n"
                             "ACTION(s):\n"
                             " The RSVP packet will be dropped.\n"
                             "\n"
                             "POSSIBLE CAUSE(s):\n"
                             "1. Sufficient time has not elapsed for\n"
                             "   dynamic routing protocol(s) to build\n"
                             "   the routing table.\n"
                             "2. A configuration problem has prevented\n"
                             "   the dynamic routing protocol(s) from\n"
                             "   detecting a route to this destination\n"
                             "3. If only static (user configured) routing\n"
                             "   is being used, the user has omitted to\n"
                             "   set up a route to this destination.\n"
                             "\n"
                             "SUGGESTION(s):\n"
                             "1. If GNA models are being used to\n"
                             "   generate data traffic, check the value\n"
                             "   of the \"Application Start Time\" attr.\n"
                             "   If Background Traffic is being used,\n"
                             "   check the value of the \"Background\n"
                             "   Traffic Start Delay\" simulation\n"
                             "   attribute. All Background Traffic\n"
                             "   is delayed by this value. For RIP,\n"
                             "   these values should be around 15\n"
                             "   seconds. For OSPF, these values should\n"
                             "   be around 100 secs. These values are\n"
                             "   based on empirical data and may vary\n"
                             "   with the number of IP routers in your\n"
                             "   network model.\n"
                             "2. Check the simulation log for previous\n"
                             "   IP model messages. These may indicate\n"
                             "   a configuration problem that interfered\n"
                             "   with the operation of the dynamic\n"
                             "   routing protocol(s).\n",
                             rsvp_dotted(dest_addr).text, node_name);
}

void rsvp_log_mcast_route_not_found(Packet *pk, IpT_Address dest_addr, int intf_index) {
    // The packet is only read for its two ids and is not destroyed here, although the text speaks
    // of discarding it. A null packet gives -1 for both ids. The interface number is passed five
    // times, once for each place where the text names it, so adding or removing a mention means
    // changing the argument list too.
    prim_prg_log_entry_write(rsvp_results_warn_loghndl,
                             "WARNING(S):\n"
                             " Routing does not know how to route an RSVP\n"
                             " packet for the destination %s.\n"
                             " The IP multicast packet [Pkt ID: %d,\n"
                             " Pkt Tree ID: %d] cannot be forwarded\n"
                             " to the IP interface, %d.\n"
                             "\n"
                             "ACTION(S):\n"
                             " Discarding the IP multicast packet.\n"
                             "\n"
                             "POSSIBLE CAUSE(S):\n"
                             " 1. The IP interface, %d is not enabled\n"
                             "    for IP multicasting.\n"
                             " 2. The IP interface, %d is not connected\n"
                             "    to any link.\n"
                             " 3. The IP interface number, %d is an\n"
                             "    invalid interface number.\n"
                             "\n"
                             "SUGGESTION(S):\n"
                             " 1. Set the 'multicast' attribute for the\n"
                             "    IP interface, %d to 'Enabled'. This\n"
                             "    attribute can be found in the compound\n"
                             "    attribute 'IP Address Information'.\n"
                             " 2. Ignore this message if you have\n"
                             "    intentionally set this attribute to\n"
                             "    'Disabled'.\n"
                             "\n",
                             rsvp_dotted(dest_addr).text, pk != NULL ? prim_pk_id(pk) : -1,
                             pk != NULL ? prim_pk_tree_id(pk) : -1, intf_index, intf_index, intf_index, intf_index,
                             intf_index);
}

void rsvp_log_confl_resv_style(const RsvpT_Session *session, int style) {
    const RsvpT_Session &s = rsvp_session_or_none(session);
    // The style shown is that of the new request or message, for example 3 as "Shared Explicit".
    // The style already in place is not passed in and so does not appear in the entry.
    prim_prg_log_entry_write(rsvp_config_error_loghndl,
                             "ERROR(s):\n"
                             " RSVP received a resv request or resv message\n"
                             " with a reservation style which is incompatible\n"
                             " with the style of reservations already in place.\n"
                             " Session information:\n"
                             "\tIP address: \t\t\t%s\n"
                             "\tPort:\t\t\t\t\t%d\n"
                             "\tTransport protocol: \t%s\n"
                             " The resv style in the message or request is\n"
                             " %s.\n"
                             "\n"
                             "ACTION(s):\n"
                             " Resv request will be ignored, and if the\n"
                             " Resv message has been received, the message\n"
                             " will be dropped.\n"
                             "\n"
                             "SUGGESTION(s):\n"
                             " Make sure that all senders requesting the\n"
                             " reservation for the above session use the\n"
                             " same resv style.\n",
                             rsvp_dotted(s.dest_addr).text, s.dest_port,
                             rsvp_name(rsvp_log_ip_prot_to_str_convert, s.protocol_id).text,
                             rsvp_name(rsvp_log_resv_style_to_str_convert, style).text);
}

void rsvp_log_msg_rcvd_unknown_intf(IpT_Address intf_addr) {
    // Unlike the other entries about received messages, this one announces that the message will
    // be processed, so a caller that logs it is expected to carry on.
    prim_prg_log_entry_write(rsvp_protocol_error_loghndl,
                             "ERROR(s):\n"
                             " RSVP process received a message on an unknown\n"
                             " interface. The interface address is\n"
                             " %s\n"
                             "\n"
                             "ACTION(s)\n"
                             " None. The message will be processed.\n"
                             "\n"
                             "SUGGESTION(s):\n"
                             " Contact Velmar Tech support.\n"
                             "\n",
                             rsvp_dotted(intf_addr).text);
}

void rsvp_log_intf_not_support(IpT_Address intf_addr, int msg_type) {
    // The address is that of the interface the message came in on. The debugger print for the same
    // situation, rsvp_odb_intf_not_support, shows the interface it goes out on.
    prim_prg_log_entry_write(rsvp_config_warn_loghndl,
                             "WARNINGS(s):\n"
                             " RSVP process received an RSVP %s message\n"
                             " on an interface which does not support RSVP.\n"
                             " The interface address is: %s\n"
                             "\n"
                             "ACTION(s):\n"
                             " The message will be forwarded towards its\n"
                             " destination.\n"
                             "\n"
                             "POSSIBLE CAUSE(s):\n"
                             " The incoming interface does not support RSVP.\n"
                             "\n"
                             "SUGGESTION(s):\n"
                             "1. If the non-RSVP hops are the subject\n"
                             "\tof the study,ignore this message.\n"
                             "2. Otherwise, enable RSVP on the interface.\n"
                             "   To enable RSVP on the interface, edit\n"
                             "   \"QoS info\" in \"IP Address Information\"\n"
                             "   table.\n",
                             rsvp_name(rsvp_log_msg_type_to_str_convert, msg_type).text,
                             rsvp_dotted(intf_addr).text);
}

void rsvp_log_resv_err_msg_rcvd(const RsvpT_Msg_Fields *fields, const RsvpT_Sender_Descr *descr) {
    const RsvpT_Session &s = rsvp_session_or_none(fields != NULL ? fields->session : NULL);
    // The fields record, its error record, the descriptor and its tspec may each be missing on
    // their own. A missing error gives reason "Unknown" and no node address, and a missing tspec
    // gives 0.0 for rate and size, so a zero in the entry can also mean "not given".
    const RsvpT_Error_Spec *error = fields != NULL ? fields->error_spec : NULL;
    // The bandwidth comes from the descriptor the caller passes, not from the list inside the
    // fields record, so the caller decides which descriptor an entry is about.
    const RsvpT_Tspec *tspec = descr != NULL ? descr->tspec : NULL;
    prim_prg_log_entry_write(rsvp_results_loghndl,
                             "RESULT(s):\n"
                             " RSVP Process received a Resv Error message.\n"
                             " The message carries the following information:\n"
                             " \tReason for failure:\t\t\t%s\n"
                             "\tSession address: \t\t\t%s\n"
                             " \tSession port:\t\t\t\t%d\n"
                             " \tIP Protocol:\t\t\t\t%s\n"
                             "\tNode detecting the error:\t%s\n"
                             "\tResv style:\t\t\t\t\t%s\n"
                             "\tResv bandwidth:\t\t\t\t%f\n"
                             "\tResv buffer size:\t\t\t%f\n"
                             "\n"
                             "ACTION(s):\n"
                             " If the reservation failed due to insufficient\n"
                             " resources, an upcall will be made to the local\n"
                             " RSVP-Application interface process.\n"
                             " Upon receiving the call, the interface process\n"
                             " will decide whether the reservation will be \n"
                             " re-attempted.\n"
                             "\n"
                             "POSSIBLE CAUSE(s):\n"
                             " Reservation failed due to one of the reasons\n"
                             " \t1. insufficient resources,\n"
                             "\t2. incompatible reservation style,\n"
                             "\t3. no matching Path state at the node which\n"
                             "\t   sent the message.\n"
                             " For details see the \"Reason for failure\"\n"
                             " above.\n"
                             "\n",
                             rsvp_name(rsvp_log_error_to_str_convert, error != NULL ? error->error_code : RsvpC_Unset).text,
                             rsvp_dotted(s.dest_addr).text, s.dest_port,
                             rsvp_name(rsvp_log_ip_prot_to_str_convert, s.protocol_id).text,
                             rsvp_dotted(error != NULL ? error->error_node : RsvpC_No_Address).text,
                             rsvp_name(rsvp_log_resv_style_to_str_convert, fields != NULL ? fields->style : RsvpC_Unset).text,
                             tspec != NULL ? tspec->bucket_rate : 0.0, tspec != NULL ? tspec->bucket_size : 0.0);
}

void rsvp_log_resv_conf_msg_rcvd(const RsvpT_Msg_Fields *fields) {
    const RsvpT_Session &s = rsvp_session_or_none(fields != NULL ? fields->session : NULL);
    const RsvpT_Error_Spec *error = fields != NULL ? fields->error_spec : NULL;
    const RsvpT_Tspec *tspec = NULL;
    // The size test comes before the access because the position below is size - 1, which would be
    // -1 for an empty list. A missing or empty list leaves tspec null, and the entry then shows
    // 0.0 for rate and size.
    if (fields != NULL && fields->descr_list != NULL && prim_prg_list_size(fields->descr_list) > 0) {
        // Only the last descriptor is reported: with three in the list, position 2 is read, and
        // the values of the first two do not appear in the entry.
        const auto *last = static_cast<const RsvpT_Sender_Descr *>(
            prim_prg_list_access(fields->descr_list, prim_prg_list_size(fields->descr_list) - 1));
        tspec = last->tspec;
    }
    prim_prg_log_entry_write(rsvp_results_loghndl,
                             "RESULT(s):\n"
                             " RSVP Process received a Resv Confirmation\n"
                             " message.\n"
                             " The message carries the following information:\n"
                             " Session address: \t\t\t\t%s\n"
                             " Session port:\t\t\t\t\t%d\n"
                             " IP Protocol:\t\t\t\t\t%s\n"
                             " Node that sent the message:\t%s\n"
                             " Resv bandwidth:\t\t\t\t%f\n"
                             " Resv buffer size:\t\t\t\t%f\n"
                             "\n"
                             "ACTION(s):\n"
                             " Since the message has reached its destination,\n"
                             " it will be destroyed.\n",
                             rsvp_dotted(s.dest_addr).text, s.dest_port,
                             rsvp_name(rsvp_log_ip_prot_to_str_convert, s.protocol_id).text,
                             rsvp_dotted(error != NULL ? error->error_node : RsvpC_No_Address).text,
                             tspec != NULL ? tspec->bucket_rate : 0.0, tspec != NULL ? tspec->bucket_size : 0.0);
}

/* ---- debugger prints ---- */

void rsvp_odb_message_print(int msg_type, IpT_Address src_addr, IpT_Address dest_addr, IpT_Address intf_addr,
                            int direction) {
    const RsvpT_Name type = rsvp_name(rsvp_log_msg_type_to_str_convert, msg_type);
    // A direction other than RsvpC_Odb_Received is printed as sending. Both texts take exactly one
    // string, so the single argument fits either.
    const RsvpT_Odb_Line heading = rsvp_odb_line(
        direction == RsvpC_Odb_Received ? "Received a %s message." : "Sending a %s message.", type.text);
    // The print call takes a list of strings ended by a null pointer. The cast matters: NULL may
    // be a plain integer, which a variadic function could read wrongly as a pointer.
    prim_prg_odb_print_major(heading.text, (const char *)NULL);
    const RsvpT_Odb_Line intf = rsvp_odb_line("Interface address: \t\t%s", rsvp_dotted(intf_addr).text);
    const RsvpT_Odb_Line src = rsvp_odb_line("Source Address: \t\t%s", rsvp_dotted(src_addr).text);
    const RsvpT_Odb_Line dest = rsvp_odb_line("Destination Address: \t\t%s", rsvp_dotted(dest_addr).text);
    // For a Resv message the null pointer takes the place of the destination and ends the list
    // early, so that line is left out and the last argument is not read. For the other types all
    // three lines are printed.
    prim_prg_odb_print_minor(intf.text, src.text, msg_type == RsvpC_Msg_Resv ? (const char *)NULL : dest.text,
                             (const char *)NULL);
}

void rsvp_odb_request_rcv_print(int request_code, const RsvpT_Session *session) {
    // A missing session does not stop the print; the placeholder address and port are shown
    // instead.
    const RsvpT_Session &s = rsvp_session_or_none(session);
    const RsvpT_Odb_Line heading =
        rsvp_odb_line("RSVP process has received a \"%s\" request from the local application.",
                      rsvp_name(rsvp_log_request_to_str_convert, request_code).text);
    prim_prg_odb_print_major(heading.text, (const char *)NULL);
    const RsvpT_Odb_Line addr = rsvp_odb_line("Destination Address: \t\t%s", rsvp_dotted(s.dest_addr).text);
    const RsvpT_Odb_Line port = rsvp_odb_line("Destination Port: \t\t%d", s.dest_port);
    prim_prg_odb_print_minor(addr.text, port.text, (const char *)NULL);
    prim_prg_odb_print_minor("Processing request.", (const char *)NULL);
}

void rsvp_odb_refresh_print(void) {
    prim_prg_odb_print_major("RSVP Process has received an interrupt to refresh its states.", (const char *)NULL);
}

void rsvp_odb_refresh_schedule(double next_refresh_time) {
    // The time is printed with six decimals as it was passed in; nothing is scheduled here.
    const RsvpT_Odb_Line line =
        rsvp_odb_line("Scheduling Resv an Path state refresh for time: \t%f.", next_refresh_time);
    prim_prg_odb_print_minor(line.text, (const char *)NULL);
}

void rsvp_odb_downcall_flowspec_print(int downcall_type, const RsvpT_Tspec *tspec) {
    const RsvpT_Odb_Line heading = rsvp_odb_line("RSVP process is issuing \"%s\" call.",
                                                 rsvp_name(rsvp_log_downcall_to_str_convert, downcall_type).text);
    prim_prg_odb_print_major(heading.text, (const char *)NULL);
    // Without a tspec the two value lines are left out, while the log writers show 0.0 in that
    // case. The heading and the closing line are printed either way.
    if (tspec != NULL) {
        const RsvpT_Odb_Line rate = rsvp_odb_line("Requested Bandwidth: \t\t%f", tspec->bucket_rate);
        const RsvpT_Odb_Line size = rsvp_odb_line("Reguested Buffer Size: \t\t%f", tspec->bucket_size);
        prim_prg_odb_print_minor(rate.text, size.text, (const char *)NULL);
    }
    prim_prg_odb_print_minor("Processing request.", (const char *)NULL);
}

void rsvp_odb_downcall_sender_print(int downcall_type, const RsvpT_Sender *filter) {
    // A missing filter is still printed, with placeholder values, unlike the missing tspec of the
    // flowspec print, whose lines are left out.
    const RsvpT_Sender f = filter != NULL ? *filter : RsvpT_Sender{RsvpC_No_Address, RsvpC_Unset};
    const RsvpT_Odb_Line heading = rsvp_odb_line("RSVP process is issuing a \"%s\" call.",
                                                 rsvp_name(rsvp_log_downcall_to_str_convert, downcall_type).text);
    prim_prg_odb_print_major(heading.text, (const char *)NULL);
    const RsvpT_Odb_Line addr = rsvp_odb_line("Sender address: \t\t%s", rsvp_dotted(f.src_addr).text);
    const RsvpT_Odb_Line port = rsvp_odb_line("Sender port: \t\t\t%d", f.src_port);
    prim_prg_odb_print_minor(addr.text, port.text, (const char *)NULL);
    prim_prg_odb_print_minor("Processing request.", (const char *)NULL);
}

void rsvp_odb_pstate_print(const RsvpT_Path_State *state, const char *verb) {
    // The verb is placed inside the sentence, so it has to be a form that fits there: "created"
    // gives "RSVP process created path state." A null verb is replaced first, because a null
    // pointer for %s would be undefined.
    const RsvpT_Odb_Line heading = rsvp_odb_line("RSVP process %s path state.", nmu_notif_log_text_or_empty(verb));
    prim_prg_odb_print_major(heading.text, (const char *)NULL);
    // The heading has already been printed, so a null state still leaves a trace of the event in
    // the debugger, only without details.
    if (state == NULL) return;
    const RsvpT_Session &s = rsvp_session_or_none(state->session);
    RsvpT_Dotted incoming;
    // A state without an incoming interface address is shown as "Local"; otherwise the address
    // replaces that word.
    nmu_text_copy(NMU_TEXT_BUF(incoming.text), "Local");
    if (state->in_intf_addr != RsvpC_No_Address) incoming = rsvp_dotted(state->in_intf_addr);
    const RsvpT_Odb_Line addr = rsvp_odb_line("Destination Address: \t\t%s", rsvp_dotted(s.dest_addr).text);
    const RsvpT_Odb_Line port = rsvp_odb_line("Destination Port: \t\t%d", s.dest_port);
    const RsvpT_Odb_Line prot =
        rsvp_odb_line("Protocol:\t\t\t%s", rsvp_name(rsvp_log_ip_prot_to_str_convert, s.protocol_id).text);
    const RsvpT_Odb_Line rate =
        rsvp_odb_line("Bucket Rate (bytes/sec):\t%f", state->tspec != NULL ? state->tspec->bucket_rate : 0.0);
    const RsvpT_Odb_Line size =
        rsvp_odb_line("Bucket Size (bytes):\t\t%f", state->tspec != NULL ? state->tspec->bucket_size : 0.0);
    const RsvpT_Odb_Line in = rsvp_odb_line("Incoming interface: \t\t%s", incoming.text);
    prim_prg_odb_print_minor(addr.text, port.text, prot.text, rate.text, size.text, in.text, (const char *)NULL);
    // The outgoing interfaces vary in number and cannot be part of the fixed argument list above,
    // so they are printed by a function of their own, which also accepts a null list.
    rsvp_odb_pstate_out_intf_print(state->out_intf_list);
}

void rsvp_odb_pstate_out_intf_print(const PrgT_List *out_intf_list) {
    // A null list counts as empty, so both cases lead to the "No outgoing interfaces." line.
    const int n = out_intf_list != NULL ? prim_prg_list_size(out_intf_list) : 0;
    if (n == 0) {
        prim_prg_odb_print_minor("No outgoing interfaces.\n", (const char *)NULL);
        return;
    }
    for (int i = 0; i < n; i++) {
        const auto *out = static_cast<const RsvpT_Path_Out_Intf *>(prim_prg_list_access(out_intf_list, i));
        // The label stands on the first row only, and later rows start with tabs so that the
        // addresses line up beneath it. Three interfaces give one labelled row and two bare ones,
        // each a separate print call.
        const RsvpT_Odb_Line line =
            rsvp_odb_line(i == 0 ? "Interface Address(es):\t\t%s" : "\t\t\t\t%s", rsvp_dotted(out->intf_addr).text);
        prim_prg_odb_print_minor(line.text, (const char *)NULL);
    }
}

// Follows the same pattern as the Path state print: heading first, then nothing more for a null
// state, and 0.0 when the flowspec is missing. The interface address is printed as it stands, with
// no "Local" case.
void rsvp_odb_rstate_print(const RsvpT_Resv_State *state, const char *verb) {
    const RsvpT_Odb_Line heading = rsvp_odb_line("RSVP process %s resv state.", nmu_notif_log_text_or_empty(verb));
    prim_prg_odb_print_major(heading.text, (const char *)NULL);
    if (state == NULL) return;
    const RsvpT_Session &s = rsvp_session_or_none(state->session);
    const RsvpT_Odb_Line addr = rsvp_odb_line("Session Address: \t\t%s", rsvp_dotted(s.dest_addr).text);
    const RsvpT_Odb_Line port = rsvp_odb_line("Session Port: \t\t\t%d", s.dest_port);
    const RsvpT_Odb_Line prot =
        rsvp_odb_line("Protocol:\t\t\t%s", rsvp_name(rsvp_log_ip_prot_to_str_convert, s.protocol_id).text);
    const RsvpT_Odb_Line style =
        rsvp_odb_line("Resv style:\t\t\t%s", rsvp_name(rsvp_log_resv_style_to_str_convert, state->style).text);
    const RsvpT_Odb_Line intf = rsvp_odb_line("Resv interface:\t\t\t%s", rsvp_dotted(state->intf_addr).text);
    const RsvpT_Odb_Line rate =
        rsvp_odb_line("Bucket Rate (bytes/sec):\t%f", state->flowspec != NULL ? state->flowspec->bucket_rate : 0.0);
    const RsvpT_Odb_Line size =
        rsvp_odb_line("Bucket Size (bytes):\t\t%f", state->flowspec != NULL ? state->flowspec->bucket_size : 0.0);
    prim_prg_odb_print_minor(addr.text, port.text, prot.text, style.text, intf.text, rate.text, size.text,
                             (const char *)NULL);
}

void rsvp_odb_intf_not_support(IpT_Address intf_addr, IpT_Address dest_addr) {
    prim_prg_odb_print_major("RSVP process received an RSVP message", (const char *)NULL);
    // The address is that of the outgoing interface, not of the one the message came in on. No
    // address means there is nowhere to forward to: the text then says that the destination has
    // been reached and the message is destroyed. The heading is the start of a sentence which the
    // first minor line completes in both cases.
    if (intf_addr == RsvpC_No_Address) {
        prim_prg_odb_print_minor("on an interface which does not support RSVP.",
                                 "The message destination has been reached.", "Destroying the message.",
                                 (const char *)NULL);
        return;
    }
    const RsvpT_Odb_Line intf = rsvp_odb_line("Forwarding the message on the interface: \t%s", rsvp_dotted(intf_addr).text);
    const RsvpT_Odb_Line dest = rsvp_odb_line("towards the destination \t\t\t\t\t%s", rsvp_dotted(dest_addr).text);
    prim_prg_odb_print_minor("on an interface which does not support RSVP.", intf.text, dest.text, (const char *)NULL);
}

void rsvp_odb_route_not_found(IpT_Address dest_addr) {
    // The debugger's short form of rsvp_log_route_not_found. The two are independent, so a caller
    // that wants both the log entry and the print has to call both.
    prim_prg_odb_print_major("Routing does not know how to route a packet", (const char *)NULL);
    const RsvpT_Odb_Line dest = rsvp_odb_line("towards destination:\t\t%s", rsvp_dotted(dest_addr).text);
    prim_prg_odb_print_minor(dest.text, "Dropping the packet.", (const char *)NULL);
}

/* ---- print procedures of the "rsvp" fields ---- */

void rsvp_odb_pkt_header_print(const void *rec, PrgT_List *lines) {
    // The record arrives untyped, as the registration requires, and the cast relies on this
    // procedure being tied to the header field. A null record adds no lines at all.
    const auto *header = static_cast<const RsvpT_Msg_Header *>(rec);
    if (header == NULL) return;
    // Number and name are both shown, so type 2 reads "2 (Resv)", and a type without a name keeps
    // its number next to "Unknown".
    rsvp_line_add(lines, "      Message Type      int         %d (%s)", header->msg_type,
                  rsvp_name(rsvp_log_msg_type_to_str_convert, header->msg_type).text);
    rsvp_line_add(lines, "      Pkt Size (bytes)  int         %d", header->msg_size);
}

void rsvp_odb_pkt_fields_print(const void *rec, PrgT_List *lines) {
    const auto *fields = static_cast<const RsvpT_Msg_Fields *>(rec);
    if (fields == NULL) return;
    // A record without a session still gets its session rows, filled with placeholders, whereas
    // the optional parts further down are left out when they are not set.
    const RsvpT_Session &s = rsvp_session_or_none(fields->session);
    // The number in brackets is part of the text here and in most headings below. It is not
    // computed from the record, so a change to the record does not change it.
    rsvp_line_add(lines, "      Session           struct                      (96)");
    rsvp_line_add(lines, "        Dest Address    int         %s", rsvp_dotted(s.dest_addr).text);
    rsvp_line_add(lines, "        Dest Port       int  \t    %d", s.dest_port);
    rsvp_line_add(lines, "        Dest Protocol   int  \t    %d (%s)", s.protocol_id,
                  rsvp_name(rsvp_log_ip_prot_to_str_convert, s.protocol_id).text);
    // A hop without an address counts as not set, and both its heading and its row are left out.
    if (fields->hop != RsvpC_No_Address) {
        rsvp_line_add(lines, "      Hop               struct                      (96)");
        rsvp_line_add(lines, "        IP Address      int         %s", rsvp_dotted(fields->hop).text);
    }
    // -1.0 marks an unused time value. The exact comparison works for a marker that is assigned
    // and not calculated; 0.0 counts as a used value and is printed. This part keeps a "Not Used"
    // row where other optional parts disappear.
    if (fields->time_value != -1.0)
        rsvp_line_add(lines, "      Time Values       dbl         %f    (64)", fields->time_value);
    else
        rsvp_line_add(lines, "      Time Values       dbl         Not Used        (0)");
    if (fields->error_spec != NULL) {
        const RsvpT_Error_Spec *error = fields->error_spec;
        rsvp_line_add(lines, "      Error\t\tstruct\t     \t\t    (96)");
        rsvp_line_add(lines, "        Node Addr       int         %s", rsvp_dotted(error->error_node).text);
        rsvp_line_add(lines, "        Error Code\tint\t    %d (%s)", error->error_code,
                      rsvp_name(rsvp_log_error_to_str_convert, error->error_code).text);
        // The flag is printed as its raw number, without a name.
        rsvp_line_add(lines, "        In place flag   int         %d", error->in_place);
    }
    const int n_scope = fields->scope_list != NULL ? prim_prg_list_size(fields->scope_list) : 0;
    if (n_scope >= 1) {
        // The one number computed from the record: two addresses give 4 * (2 + 1) = 12. The part
        // is skipped for an empty or null list, so the smallest value shown is 8.
        rsvp_line_add(lines, "     Scope       list                  %d", 4 * (n_scope + 1));
        for (int i = 0; i < n_scope; i++) {
            // The list holds pointers to addresses, not the addresses themselves, hence the extra
            // dereference when the row is written.
            const auto *addr = static_cast<const IpT_Address *>(prim_prg_list_access(fields->scope_list, i));
            rsvp_line_add(lines, "      Node Addr      int\t\t%s", rsvp_dotted(*addr).text);
        }
    }
    // RsvpC_Style_Path_Kind marks a record without a reservation style, so the part is left out
    // for it. Another value is printed even if it has no name, as its number and "Unknown".
    if (fields->style != RsvpC_Style_Path_Kind) {
        rsvp_line_add(lines, "      Style\t\tstruct\t     \t            (64)");
        rsvp_line_add(lines, "        Style\t        int         %d (%s)", fields->style,
                      rsvp_name(rsvp_log_resv_style_to_str_convert, fields->style).text);
    }
    // Shown only when a confirmation address is set.
    if (fields->conf_addr != RsvpC_No_Address) {
        rsvp_line_add(lines, "      Confirmation      struct                      (64)");
        rsvp_line_add(lines, "        Node Addr       int         %s", rsvp_dotted(fields->conf_addr).text);
    }
    // This heading is written even when no descriptor follows, so an empty or null list is seen as
    // a heading without rows.
    rsvp_line_add(lines, "      Sndr Descr. List");
    const int n_descr = fields->descr_list != NULL ? prim_prg_list_size(fields->descr_list) : 0;
    // Each descriptor gives one heading, then one row for a missing tspec or three for a present
    // one, then the senders. With a tspec and two senders that makes 1 + 3 + 2 * 3 = 10 rows.
    for (int i = 0; i < n_descr; i++) {
        const auto *descr = static_cast<const RsvpT_Sender_Descr *>(prim_prg_list_access(fields->descr_list, i));
        rsvp_line_add(lines, "       Sndr Descriptor  struct");
        if (descr->tspec == NULL) {
            rsvp_line_add(lines, "          Tspec         struct      NIL\t             (0)");
        } else {
            rsvp_line_add(lines, "         Tspec          struct                      (256)");
            rsvp_line_add(lines, "           Bucket Rate  dbl         %f", descr->tspec->bucket_rate);
            rsvp_line_add(lines, "           Bucket Size  dbl         %f", descr->tspec->bucket_size);
        }
        const int n_senders = descr->sender_list != NULL ? prim_prg_list_size(descr->sender_list) : 0;
        // An empty or null sender list gets a row of its own, so that it can be told from a
        // listing that was cut off. The loop below then runs zero times.
        if (n_senders == 0) rsvp_line_add(lines, "         Sender List\tlist        empty           (0)");
        for (int j = 0; j < n_senders; j++) {
            const auto *sender = static_cast<const RsvpT_Sender *>(prim_prg_list_access(descr->sender_list, j));
            rsvp_line_add(lines, "         Sender         struct                      (96)");
            rsvp_line_add(lines, "           Address      int         %s", rsvp_dotted(sender->src_addr).text);
            rsvp_line_add(lines, "           Port         int         %d ", sender->src_port);
        }
    }
    // The heading is written if at least one of the two parts below is present, so it does not
    // stand alone. The cast brings the constant to the int type of the field, which keeps the
    // comparison between equal types.
    if (fields->incoming_tspec != NULL || fields->sender_objid != (int)RsvpC_No_Object) {
        rsvp_line_add(lines, "      Sim. Attributes                  \t            (0)");
        // Tested again because the sender's object id alone may have led here, with no incoming
        // tspec to read.
        if (fields->incoming_tspec != NULL) {
            rsvp_line_add(lines, "        Incoming Tspec  struct");
            rsvp_line_add(lines, "          Bucket Rate   dbl         %f", fields->incoming_tspec->bucket_rate);
            rsvp_line_add(lines, "          Bucket Size   dbl         %f", fields->incoming_tspec->bucket_size);
        }
        if (fields->sender_objid != (int)RsvpC_No_Object)
            rsvp_line_add(lines, "        Sender Objid    int         %d", fields->sender_objid);
    }
}
