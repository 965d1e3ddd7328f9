/*
 * rip_notif_log_support.cpp: the UDP and RIP log handles and message
 * writers (rip_notification_log_init, udp_*_log_write, rip_*_log_write).
 *
 * Every writer hands its fixed text, with its values, to the kernel, which
 * formats it printf-style. The texts are reproduced as UDP and RIP have
 * always written them, odd layout and misspellings included ("igonored"):
 * readers of old logs search for them.
 *
 * A once-only writer counts as written once it has written its entry: a
 * call before the handles exist writes nothing and leaves the entry for
 * the first call after rip_notification_log_init.
 */
#include "rip_notif_log_support.h"

#include "nmu_notif_log.h"
#include "sim_library.h"

// Turns situations that UDP and RIP processes report into entries of the simulation log. A caller
// picks the writer that fits, and the writer passes a log handle, a fixed printf-style text and
// its values to prim_prg_log_entry_write. The handles come from one macro list in the header,
// expanded there to declare them and here to define them, and rip_notification_log_init has to
// create them before an entry can appear. Most writers go straight to the kernel on each call; the
// once-only ones first ask rip_log_once, whose flags last until the library reset. Nothing here
// ends the simulation or changes an attribute, whatever a text announces: that stays with the
// caller.
NMU_NOTIF_LOG_HANDLES_DEFINE(RIP_NOTIF_LOG_HANDLES, rip_notif)

/* The suggestion that the two port messages end with. */
#define RIP_LOG_PORT_IN_USE_SUGGESTION            \
    "SUGGESTIONS:\n"                              \
    " Check to see whether another application\n" \
    " may already be using the same local UDP\n"  \
    " port number.\n"                             \
    "\n"

/* The causes and suggestions that both route-entry timer texts end with. */
#define RIP_LOG_TIMER_CAUSES                            \
    "\n"                                                \
    "POSSIBLE CAUSE(S):\n"                              \
    " 1. The \"RIP Timeout Value\" is set to\n"         \
    "    a value that is too low. RIP routing\n"        \
    "    messages may take longer to travel through\n"  \
    "    the network because of network congestion.\n"  \
    " 2. A link or node along the route has failed.\n"  \
    "\n"                                                \
    "SUGGESTIONS:\n"                                    \
    " 1. Check the value of the attribute\n"            \
    "    \"RIP Timeout Value\".\n"                      \
    " 2. Check the network diagram connectivity\n"      \
    "    to make sure that all links are consistent.\n" \
    "\n"

/* The opening line of the three imported-table texts. */
#define RIP_LOG_IMPORT_SYMPTOM                          \
    "SYMPTOM(S):\n"                                     \
    "An inconsistency has been detected when reading\n" \
    "the previously exported routing table for the\n"   \
    "protocol RIP on this node."

/* The causes and suggestions that both inconsistent-line texts end with. */
#define RIP_LOG_IMPORT_LINE_CAUSES                     \
    "\n"                                               \
    "POSSIBLE CAUSE(S):\n"                             \
    "1. The export file has been modified after\n"     \
    "   'exporting' it.\n"                             \
    "2. The scenario which 'imported' the file\n"      \
    "   is not the same as the scenario that\n"        \
    "   'exported' it.\n"                              \
    "   Even small changes in the network model\n"     \
    "   can cause such problems.\n"                    \
    "\n"                                               \
    "SUGGESTIONS:\n"                                   \
    "1. Rerun the simulation for this scenario\n"      \
    "   with the simulation attribute \"IP Routing\n"  \
    "   Table Export/Import\" set to \"Export\"\n"     \
    "   to recreate the routing tables export file.\n" \
    "2. Rerun the simulation for this scenario with\n" \
    "   the simulation attribute set to \"Import\".\n" \
    "   \n"

namespace {

/* What the package keeps for one simulation besides the handles: the
 * flags of the once-only writers. */
struct RipT_Log_State {
    // Shared by the whole simulation, not kept per node or per port: after one entry, discards on
    // other nodes and for other ports are silent too.
    int dgram_discard_written;
    // Kept apart from the next flag although both concern "RIP Sim Efficiency": this one covers an
    // unrecognized value, the next the effects of the value "Enabled". Writing one entry must not
    // suppress the other.
    int sim_eff_attr_written;
    // Guards a text without values, so a repeated entry would add nothing to the first one.
    int sim_eff_written;
};
// Zero in a flag means that its entry has not been written, so the zero initialization here is the
// right state for the first simulation, before a reset has run.
RipT_Log_State rip_log_state = {};

// Replaces the whole structure with a zeroed one instead of clearing the flags by name, so a flag
// added to RipT_Log_State is reset without a change here. The handles are not part of this
// structure and are not touched by this function.
void rip_notif_log_reset(void) { rip_log_state = RipT_Log_State{}; }
// Hooks the function into the library reset. Without it, a flag set in one simulation would still
// be set in the next one run by the same process, and that simulation would lose its entry.
SIM_LIBRARY_RESET(rip_notif_log_reset);

/* 0 when a once-only writer is to write its entry now. */
int rip_log_once(int *written) { return nmu_notif_log_once(written, rip_notif_log_handles_created()); }

}  // namespace

// Call this before the first event that may need logging. A once-only writer called too early
// keeps its entry for a later call, but the other writers have no such memory and the entry of an
// early call is lost. Since repeated calls do nothing, each process that logs can call it at its
// own start without checking whether another one already did.
void rip_notification_log_init(void) { rip_notif_log_handles_create(); }

/* ---- UDP ---- */

void udp_port_err_log_write(int port) {
    // The suggestion macro is a string literal that the compiler joins to the text before it, so
    // it becomes part of the format. A percent sign added to that macro would have to be doubled,
    // and a conversion added there would need a matching argument in both port writers.
    prim_prg_log_entry_write(udp_port_log_handle,
                             "ERROR(S):\n"
                             " The local UDP port is already assigned to\n"
                             " another application.\n"
                             " Port number: %d\n"
                             "\n"
                             "EFFECT(S):\n"
                             " The application is not able to create\n"
                             " a local receive port.\n"
                             "\n" RIP_LOG_PORT_IN_USE_SUGGESTION,
                             port);
}

// Takes no values, so the entry cannot say which module sent the command. It also returns
// normally: the termination that the text announces has to be carried out by the caller after this
// call.
void udp_conf_err_log_write(void) {
    // The text holds no conversions and therefore no arguments follow it. A value added to the
    // text needs both a conversion here and a parameter on the writer.
    prim_prg_log_entry_write(udp_conf_log_handle,
                             "ERROR(S):\n"
                             " The application that sent the create port\n"
                             " command to UDP is not connected to the\n"
                             " UDP module via a packet stream.\n"
                             "\n"
                             "EFFECT(S):\n"
                             " The simulation is terminated.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             " Make sure that the application module\n"
                             " using UDP as a transport layer is\n"
                             " connected to the UDP module via packet\n"
                             " streams.\n"
                             "\n");
}

// Writes an entry on each call, so a caller that fails for many sessions produces as many entries,
// up to what the message limit of the handle allows. The cause is worded as a possibility because
// the writer receives nothing about the failure.
void udp_llm_low_level_log_write(void) {
    prim_prg_log_entry_write(udp_llm_log_handle,
                             "ERROR(S):\n"
                             " Unable to create UDP connection record in\n"
                             " the LAN Level Modeling (LLM) Transport\n"
                             " Connection Table.\n"
                             "\n"
                             "CAUSE(S):\n"
                             " The LLM Transport Connection Table may\n"
                             " not have been created yet in the simulation.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             " Make sure that the LLM Transport Connection\n"
                             " Table is created before adding records to it.\n"
                             "\n");
}

// Only the first discarded datagram of a simulation is described. If datagrams for port 520 and
// then for port 7000 are discarded, the log shows 520 and 7000 leaves no trace, so the port shown
// is an example and not a complete list.
void udp_dgram_discard_log_write(int port) {
    // The test comes before the write and also records it: a zero result means that the entry is
    // to be written now, and the flag is then set. Returning for another reason between this line
    // and the write would use up the single entry without writing it.
    if (rip_log_once(&rip_log_state.dgram_discard_written)) return;
    // The text promises that the message will not be repeated, which holds only because of the
    // flag test above. Keep the two together when either changes.
    prim_prg_log_entry_write(udp_packet_drop_log_handle,
                             "SYMPTOM(S):\n"
                             " Discarding UDP datagram received (destined\n"
                             " for port number: %d)\n"
                             "\n"
                             " It is typical for end nodes (e.g., wkstn\n"
                             " and servers) to discard datagrams containing\n"
                             " RIP messages (i.e., port 520). In that case,\n"
                             " this message can be igonored.\n"
                             "\n"
                             "EFFECT(S):\n"
                             " 1. The datagram is discarded by the UDP.\n"
                             " 2. Application data may not be received.\n"
                             " 3. No Effects if the datagram was received\n"
                             "    for port 520 and node is not using RIP.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             " Make sure that the applications are\n"
                             " sending packets to a port that UDP\n"
                             " is listening on.\n"
                             "\n"
                             " This message will not be repeated.\n",
                             port);
}

/* ---- RIP ---- */

void rip_create_udp_rcv_port_log_write(int port) {
    // Resembles udp_port_err_log_write and shares its suggestion, but reports the failure from the
    // side of RIP and on a RIP handle. The shared suggestion means that rewording the macro
    // changes both entries.
    prim_prg_log_entry_write(rip_create_rcv_port_log_handle,
                             "ERROR(S):\n"
                             " Unable to create a UDP receive port on\n"
                             " port number: %d\n"
                             "\n"
                             "EFFECT(S):\n"
                             " The simulation is terminated.\n"
                             "\n" RIP_LOG_PORT_IN_USE_SUGGESTION,
                             port);
}

// The port is not compared with 520 here; the caller decides that it is wrong. Called with 521,
// the entry shows 521 as the incorrect value and 520 as the replacement.
void rip_local_port_attr_log_write(int port) {
    // The required port stands in the text as plain digits, in two places, and only the rejected
    // value is an argument. The text also says that the attribute is being set to 520, so the
    // caller has to make that replacement for the entry to be true.
    prim_prg_log_entry_write(rip_attr_setting_log_handle,
                             "ERROR(S):\n"
                             " Incorrect value specified for attribute\n"
                             " \"RIP Local Port Number\": %d\n"
                             "\n"
                             "EFFECT(S):\n"
                             " As a result, RIP routing update messages\n"
                             " will be discarded by the RIP process.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             " The RIP local port must be 520.\n"
                             " Setting \"RIP Local Port Number\" to 520.\n"
                             "\n",
                             port);
}

// The value is used only during the call, so the caller keeps ownership of it. The entry shows the
// first value reported in the simulation; later ones, even different ones, are not logged.
void rip_sim_eff_attr_log_write(const char *value) {
    // Leaves before the value is looked at, so a repeated call costs no more than the flag test.
    if (rip_log_once(&rip_log_state.sim_eff_attr_written)) return;
    // The value goes in as the argument of %s and not as part of the format, so a percent sign
    // typed into the attribute is printed as it stands. The helper replaces NULL with an empty
    // text, because a null pointer for %s is undefined in printf-style formatting.
    prim_prg_log_entry_write(rip_attr_setting_log_handle,
                             "ERROR(S):\n"
                             " Incorrect value specified for simulation\n"
                             " attribute \"RIP Sim Efficiency\": %s\n"
                             "\n"
                             "EFFECT(S):\n"
                             " The simulation is terminated because the\n"
                             " simulation attribute value is unrecognizable.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             " The simulation attribute value must be\n"
                             " either \"Enabled\" or \"Disabled\".\n"
                             " Setting \"RIP Sim Efficiency\" to\n"
                             " \"Enabled\".\n"
                             "\n",
                             nmu_notif_log_text_or_empty(value));
}

// Neither compares the times nor works out the new one: the caller passes the stop time it has
// chosen. To agree with the advice in the text, that time should be at least twice the interval,
// for example 60 for an interval of 30.
void rip_stop_time_attr_log_write(double update_interval, double update_stop_time, double new_stop_time) {
    // The three values fill the conversions in the order interval, rejected stop time, new stop
    // time. All are doubles, so swapping two of them would compile and print a wrong entry. With
    // 30, 45 and 60 the text shows 30.0, 45.0 and 60.0; one decimal is kept, so 59.96 also appears
    // as 60.0.
    prim_prg_log_entry_write(rip_attr_setting_log_handle,
                             "ERROR(S):\n"
                             " Incorrect combination of values\n"
                             " specified for the following attributes:\n"
                             " \"RIP Update Interval\": %.1f\n"
                             " \"RIP Update Stop Time\": %.1f\n"
                             "\n"
                             "EFFECT(S):\n"
                             " 1. RIP routing tables may not be properly\n"
                             " built because not enough routing\n"
                             " updates are generated before the RIP\n"
                             " updates are turned off for simulation\n"
                             " efficiency.\n"
                             " 2. Application data packets may be discarded\n"
                             " because the routing tables are not complete.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             " Change the \"RIP Update Stop Time\" to be\n"
                             " at least twice the \"RIP Update Interval\".\n"
                             " Setting \"RIP Update Stop Time\" to %.1f (sec).\n"
                             " This ensures that three routing updates\n"
                             " are generated. Please note that for larger\n"
                             " networks, more routing updates may be\n"
                             " necessary to complete the routing tables.\n",
                             update_interval, update_stop_time, new_stop_time);
}

// One entry covers both attributes, and the text says only that one of them is wrong, not which.
// It applies when the efficiency mode is not enabled, a condition that the caller has to check
// because the writer sees neither the mode nor the values.
void rip_timeout_attrs_log_write(void) {
    // The recommended 180 and 120 are written into the text itself. A caller that replaces the
    // attributes must use the same numbers, and a change to them there has to be repeated here, or
    // the entry will report values that are not in force.
    prim_prg_log_entry_write(rip_attr_setting_log_handle,
                             "ERROR(S):\n"
                             " One of the following attributes has been\n"
                             " incorrectly assigned the value of NOT_USED:\n"
                             " \"RIP Timeout Value\"\n"
                             " \"RIP Garbage Collection Value\"\n"
                             "\n"
                             "EFFECT(S):\n"
                             " Routing entries will not be properly\n"
                             " timed out and deleted from the routing\n"
                             " table.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             " When the RIP simulation efficiency mode\n"
                             " is not enabled, the above attributes must\n"
                             " have values other than NOT_USED.\n"
                             " Recommended attribute values:\n"
                             " \"RIP Timeout Value\": 180\n"
                             " \"RIP Garbage Collection Value\": 120\n"
                             " Setting the attributes to the recommended\n"
                             " values.\n"
                             "\n");
}

// Covers only the case of too many IP modules; a node without one does not fit this text. Its UDP
// counterpart below is worded for both cases.
void rip_ip_conf_err_log_write(void) {
    prim_prg_log_entry_write(rip_conf_log_handle,
                             "ERROR(S):\n"
                             " The node contains more than one IP module.\n"
                             "\n"
                             "EFFECTS:\n"
                             " The simulation is terminated.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             " Make sure that the node model only has one\n"
                             " IP module.\n"
                             "\n");
}

// Zero and several UDP modules give the same entry, because no count is passed in. It shares its
// handle with the IP variant, so the two appear under the same subject and are told apart by their
// text alone.
void rip_udp_conf_err_log_write(void) {
    prim_prg_log_entry_write(rip_conf_log_handle,
                             "ERROR(S):\n"
                             " The node contains either zero or more\n"
                             " than one UDP module.\n"
                             "\n"
                             "EFFECTS:\n"
                             " The simulation is terminated.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             " Make sure that the node model only has one\n"
                             " UDP module.\n"
                             "\n");
}

// This is a warning about a setting that can be intended, so the mode is left as it is and the
// text tells the reader when to ignore it. No flag limits it: each call writes an entry, which
// lets several nodes of one simulation be reported.
void rip_silent_attr_log_write(void) {
    // The quoted attribute name in the last paragraph is split by a newline inside the quotes.
    // Keep that in mind when searching the source or a log for the full name.
    prim_prg_log_entry_write(rip_attr_setting_log_handle,
                             "BEHAVIOR/WARNING(S):\n"
                             " The \"RIP Process Mode\" attribute is set\n"
                             " to \"Silent\" even though this node is\n"
                             " capable of performing IP routing.\n"
                             "\n"
                             "EFFECTS:\n"
                             " Silent RIP processes do not send routing\n"
                             " updates, therefore, routers that are\n"
                             " neighbors of this node will not learn of\n"
                             " new routing information through this node.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             " IF this node is INTENDED as a non-routing\n"
                             " station and the behavior mentioned above is\n"
                             " desired then you may IGNORE this message.\n"
                             "\n"
                             " Else, change the value to which the \"RIP\n"
                             " Process Mode\" attribute has been set ON\n"
                             " THIS NODE from \"Silent\" to \"Active\".\n");
}

// Meant for the case where ip_rows is the larger number. The writer does not check this: equal
// counts would report 0 additional rows, and swapped arguments would report a negative number.
void rip_intf_table_attr_log_write(int ip_rows, int rip_rows) {
    // The arguments are not in the order of the parameters, because the text names the RIP table
    // first. For ip_rows 5 and rip_rows 3 it prints 3, then 5, then the difference 2 as the rows
    // that take the default cost and advertisement mode. The caller has to apply those defaults;
    // they are only quoted here.
    prim_prg_log_entry_write(rip_attr_setting_log_handle,
                             "WARNING(S):\n"
                             " The number of rows in \"RIP Interface Table\"\n"
                             " compound attribute is less than that of\n"
                             " \"IP Address Information\" compound attribute.\n"
                             " \"RIP Interface Table\" has %d rows, whereas\n"
                             " \"IP Address Information\" has %d rows.\n"
                             "\n"
                             "ACTION(S):\n"
                             " For the additional %d row(s) the following\n"
                             " sub-attribute values are taken:\n"
                             "\n"
                             " Cost = 1\n"
                             " RIP Advertisement Mode = Split Horizon with Poison Reverse\n"
                             "\n"
                             "SUGGESTION(S):\n"
                             " Make sure that the number of rows in the\n"
                             " \"RIP Interface Table\" compound attribute\n"
                             " is same as that in \"IP Address Information\"\n"
                             " compound attribute. Each row in \"RIP Interface\n"
                             " Table\" specifies RIP configuration for the\n"
                             " corresponding row (i.e., IP Interface) in\n"
                             " \"IP Address Information\".\n",
                             rip_rows, ip_rows, ip_rows - rip_rows);
}

// The entry is read but neither changed nor kept, so the caller may delete it afterwards. When it
// is to be deleted, this call has to come first, since the addresses are read from it here.
void rip_timeout_log_write(const RipT_Route_Entry_Head *route_entry, int kind) {
    // Has to stay ahead of the address conversions, which read through the pointer.
    if (route_entry == NULL) return;
    // Both addresses are held in named strings so that the pointers from c_str() stay valid until
    // the kernel call has finished.
    const std::string dest = ip_address_dotted(route_entry->dest_network);
    // Each address has its own string, since the entry needs both texts at the same time.
    const std::string next_hop = ip_address_dotted(route_entry->next_hop);
    // Both branches use the same handle and pass the destination before the next hop; only the
    // opening of the text differs. There is deliberately no fallback text: with kind 2, for
    // example, neither branch matches and the function ends without an entry.
    if (kind == RipC_Timeout_Kind_Timeout)
        prim_prg_log_entry_write(rip_timeout_log_handle,
                                 "ERROR(S):\n"
                                 " The RIP timeout timer for the following\n"
                                 " route entry has expired:\n"
                                 "  Destination network address: %s\n"
                                 "  Next hop address: %s\n"
                                 " This means that no routing updates for\n"
                                 " the route entry has been received for the\n"
                                 " duration set by the \"RIP Timeout Value\"\n"
                                 " attribute.\n" RIP_LOG_TIMER_CAUSES,
                                 dest.c_str(), next_hop.c_str());
    else if (kind == RipC_Timeout_Kind_Garbage_Collection)
        prim_prg_log_entry_write(rip_timeout_log_handle,
                                 "ERROR(S):\n"
                                 " The RIP garbage collection timer for the\n"
                                 " following route entry has expired:\n"
                                 "  Destination network address: %s\n"
                                 "  Next hop address: %s\n"
                                 " This means that the route entry is deleted\n"
                                 " from the routing table.\n" RIP_LOG_TIMER_CAUSES,
                                 dest.c_str(), next_hop.c_str());
}

// Explains an effect that readers might mistake for a fault in their model, namely that updates
// stop while efficiency mode is enabled. The caller checks the mode; here only the flag decides
// whether the entry is written.
void rip_sim_eff_log_write(void) {
    // Has its own flag, so an entry about an invalid efficiency value earlier in the simulation
    // does not suppress this one.
    if (rip_log_once(&rip_log_state.sim_eff_written)) return;
    // Goes on the results handle, unlike the other efficiency message, which goes on the attribute
    // handle: the subject here is the look of the results and not a wrong setting.
    prim_prg_log_entry_write(rip_results_log_handle,
                             "SYMPTOM(S):\n"
                             " 1. No RIP routing updates past a certain\n"
                             " simulation time.\n"
                             " 2. Lower than expected throughput or\n"
                             " utilization of the links.\n"
                             "\n"
                             "CAUSE(S):\n"
                             " \"RIP Sim Efficiency\" simulation attribute\n"
                             " is set to \"Enabled\".\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             " Set \"RIP Sim Efficiency\" simulation\n"
                             " attribute to \"Disabled\".\n");
}

// Entry numbers count from 0 on input but from 1 in the text, while the line number is printed
// exactly as given. A caller that counts lines from 0 therefore has to add 1 itself if the log is
// to match what an editor shows.
void rip_rte_table_import_line_error_log_write(int line_number, int entry_number) {
    /* The number of entries a line of the exported table holds. */
    const int entries_per_line = 4;
    // Here -1 is not a position but the mark for a line with the wrong number of entries, where no
    // single entry can be blamed. It is handled first because the text below always names a
    // position.
    if (entry_number == -1) {
        // The symptom macro ends without a newline, so this text continues its last line after a
        // space, whereas the other two imported-table texts begin with a newline. The second value
        // is the expected count, 4, and not the count found, which the writer is not given.
        prim_prg_log_entry_write(rte_table_inconsistency_log_handle,
                                 RIP_LOG_IMPORT_SYMPTOM
                                 " The number of entries\n"
                                 "at the line number [%d] does not agree with the\n"
                                 "number of entries in the RIP routing table,\n"
                                 "which is [%d].\n" RIP_LOG_IMPORT_LINE_CAUSES,
                                 line_number, entries_per_line);
        // Without this return the same call would go on to write a second entry, with entry number
        // 0 (from -1 + 1) and an empty name.
        return;
    }
    // The tests use the zero-based number, before the 1 is added for display. Numbers without a
    // name here, such as 2, get an empty string and not NULL, so %s below stays valid and the text
    // shows a pair of quotes with nothing between them.
    const char *entry_name = entry_number == 0   ? "Router's Name"
                             : entry_number == 1 ? "Destination Network"
                             : entry_number == 3 ? "Next Hop Address"
                                                 : "";
    prim_prg_log_entry_write(rte_table_inconsistency_log_handle,
                             RIP_LOG_IMPORT_SYMPTOM
                             "\n"
                             "This inconsistency is at the line number [%d]\n"
                             "and the entry number [%d], which represents\n"
                             "\"%s\".\n" RIP_LOG_IMPORT_LINE_CAUSES,
                             line_number, entry_number + 1, entry_name);
}

// Concerns the imported table as a whole, so it takes neither a line nor an entry number. The
// caller makes the comparison with the current network.
void rip_rte_table_import_diff_ntwrk_log_write(void) {
    // Shares only the symptom macro with the two inconsistent-line texts. Its causes and
    // suggestions are spelled out here because they differ, among other things by offering "Not
    // Used" as a way to run without the import, so a change to the shared causes macro does not
    // reach this entry.
    prim_prg_log_entry_write(rte_table_inconsistency_log_handle, RIP_LOG_IMPORT_SYMPTOM
                             "\n"
                             "\n"
                             "POSSIBLE CAUSE:\n"
                             "1. The export file has been modified after\n"
                             "   'exporting' it.\n"
                             "2. The scenario for which the routing tables were\n"
                             "\texported differs from the current scenario.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             "1. Rerun the simulation for this scenario\n"
                             "   with the simulation attribute \"IP Routing\n"
                             "   Table Export/Import\" set to \"Export\"\n"
                             "   to recreate the routing tables export file.\n"
                             "   Then execute the simulation for this scenario\n"
                             "   with \"Export/Import\" simulation attribute\n"
                             "   set to \"Import\".\n"
                             "2. Run the scenario with the simulation attribute\n"
                             "   \"IP Routing Table Export/Import\" set to\n"
                             "   \"Not Used\".\n");
}
