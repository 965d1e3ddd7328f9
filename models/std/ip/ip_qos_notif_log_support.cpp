/*
 * ip_qos_notif_log_support.cpp: the log messages of IP's QoS support
 * (ip_qos_notif_log_handles_init and the wfqnl_, carnl_, rednl_, qosnl_ and
 * rsvpnl_ writers).
 *
 * Every writer copies its IP log handle and hands its fixed text, with its
 * values, to the kernel, which formats it printf-style. The texts are
 * reproduced as the QoS support has always written them, odd spacing and
 * tabs included: readers of old logs search for them.
 *
 * Per-simulation state: the once-flags of the fragment and the
 * statistic-dimension warnings; the library reset clears them.
 */
#include "ip_qos_notif_log_support.h"

#include "ip_notif_log_support.h"
#include "sim_library.h"

namespace {

// Zero means that the CAR fragment warning is still to be written in this run. The flag is shared
// by all interfaces and rules, so one entry covers the whole simulation, unlike the missing-port
// warning of WFQ, whose flag belongs to the caller.
int qosnl_car_fragment_written = 0;
// Kept apart from the CAR flag so that writing one of the two warnings does not silence the other.
int qosnl_stat_dim_exceed_written = 0;

// Puts both once-only warnings back to unwritten between simulations. Without it, a second run in
// the same process would start with the flags of the first and stay silent. A new once-only writer
// needs its flag cleared here as well.
void ip_qos_notif_log_reset(void) {
    qosnl_car_fragment_written = 0;
    qosnl_stat_dim_exceed_written = 0;
}
// Registers the function with the library reset; nothing else in this code calls it, so the flags
// would keep their values without this line.
SIM_LIBRARY_RESET(ip_qos_notif_log_reset);

/* 0 when a once-only writer is to write its entry now (on the IP
 * handles). */
int qosnl_log_once(int *written) { return nmu_notif_log_once(written, ipnl_log_handles_created()); }

}  // namespace

// The QoS writers own no log handles: they use the warning and error handles of the IP log
// package, so this only forwards to that package's set-up. It has to run before a writer can log
// through a valid handle.
void ip_qos_notif_log_handles_init(void) { ip_notif_log_handles_init(); }

/* ---- protocol warnings ---- */

void wfqnl_protwarn_pkdropped(int pk_id, int tree_id) {
    // No once-flag is consulted here, so each call writes an entry. The promise in the text that
    // the message is not repeated therefore holds only if the caller limits its calls.
    Loghandle log = ip_prot_warning_loghndl;
    // The two %d conversions take the packet id and then the tree id, in the order of the
    // arguments at the end. Swapping them would still compile and would log the ids under the
    // wrong labels.
    prim_prg_log_entry_write(log,
                             "WARNING(S):\n"
                             "Packets have been dropped in the router\n"
                             "for congestion reasons.\t\t\n"
                             "\tRcvd. Packet ID\t\t\t= %d\t\t\n"
                             "\tRcvd. Packet Tree ID\t= %d\t\t\n"
                             "\n"
                             "POSSIBLE CAUSE(S):\n"
                             "1) The congestion attributes such as the\n"
                             "   maximum number of buffered packets or\n"
                             "   the queue sizes are too small.\n"
                             "2) There is too much traffic on the     \n"
                             "   interface and the link connected to  \n"
                             "   this interface has a too small data  \n"
                             "   rate\t\t\t\t \n"
                             "\n"
                             "SUGGESTION(S):\t\t\t\t \n"
                             "Look at the statistic 'Traffic Dropped' \n"
                             "in IP Interface.\t\t\t\t\t \n"
                             "\n"
                             "This message will not be repeated.     \n"
                             "\n",
                             pk_id, tree_id);
}

// Called by ip_qos_tos_classifier_obtain when a port criterion meets a fragment. The classifier
// tests its int flag before the call and sets it to 1 afterwards, which is what keeps this to one
// entry per flag; the writer itself has no guard. If the classifier is given a NULL flag, it never
// gets here.
void wfqnl_protwarn_missing_port(int pk_id, int tree_id) {
    Loghandle log = ip_prot_warning_loghndl;
    // Ids 41 and 17 appear as packet 41 and tree 17. The text says "might" because a criterion
    // examined after the one that raised the warning can still match the fragment and give it a
    // queue.
    prim_prg_log_entry_write(log,
                             "WARNING(S):\n"
                             "A packet might be put in the default   \n"
                             "queue by WFQ. A criterion is the\t\n"
                             "source or destination TCP/UDP port, but\n"
                             "they are unknown for the following\t\n"
                             "packet:\t\t\t\t\n"
                             "\n"
                             "\tRcvd. Packet ID\t\t\t= %d\n"
                             "\tRcvd. Packet Tree ID\t= %d\n"
                             "\n"
                             "CAUSE(S):\n"
                             "The packet has been fragmented.       \n"
                             "\n"
                             "This message will not be repeated.     \n"
                             "\n",
                             pk_id, tree_id);
}

// Called by Ip_Qos_Car_Policy_Limit for each rule that names a port when the datagram is a
// fragment. The caller keeps no flag, so a busy interface may call this very often, and the limit
// to one entry has to be applied here.
void carnl_protwarn_pk_fragmented(int pk_id, int tree_id) {
    Loghandle log = ip_prot_warning_loghndl;
    // A nonzero result means there is nothing to write now, either because the entry was already
    // made or because the IP log handles are not available. The test must stay ahead of the write,
    // or every fragment would add an entry.
    if (qosnl_log_once(&qosnl_car_fragment_written)) return;
    prim_prg_log_entry_write(log,
                             "WARNING(S):\n"
                             "A packet might not be recognized as belonging\n"
                             "to a Class of Service (COS) and not be taken\n"
                             "into consideration in the traffic contract\n"
                             "A criterion is the\tapplication type, but it\n"
                             "is unknown for the following packet:\t\n"
                             "\n"
                             "\tRcvd. Packet ID\t\t\t= %d\n"
                             "\tRcvd. Packet Tree ID\t= %d\n"
                             "\n"
                             "CAUSE(S):\n"
                             "The packet has been fragmented.\n"
                             "SUGGESTION(S):\n"
                             "CAR is usually configured on interfaces at the\n"
                             "edge of a network to limit traffic into or out\n"
                             "the network.\n"
                             "\n"
                             "This message will not be repeated.     \n"
                             "\n",
                             pk_id, tree_id);
}

/* ---- configuration warnings ---- */

void wfqnl_configwarn_use_bg_traffic(void) {
    // This writer takes no values and keeps no flag, so it logs the same text at each call, and
    // how often it appears is decided by the caller.
    Loghandle log = ip_config_warning_loghndl;
    // The text is still a printf-style format although it has no arguments. A percent sign added
    // to it would have to be doubled, or the formatter would look for a value that is not passed.
    prim_prg_log_entry_write(log,
                             "WARNING(S):\n"
                             "Background utilization is being used in\n"
                             "conjunction with the WFQ feature. Note \n"
                             "that background utilization packets are\n"
                             "not prioritized for service by the WFQ \n"
                             "function. This combination of \t\t\n"
                             "background traffic and WFQ can lead to \n"
                             "undefined behavior and produce \t\n"
                             "unexpected results with respect to QoS \n"
                             "supplied by WFQ.\t\t\t\n"
                             "\n"
                             "CAUSE(S):\n"
                             "Background traffic is configured in\t\n"
                             "conjunction with WFQ.\t\t\t\n"
                             "\n"
                             "SUGGESTION(S):\t\t\t         \n"
                             "1) Disable background traffic when using\n"
                             "   the WFQ feature.\t\t         \n"
                             "\n");
}

// Only reports the unknown profile. Nothing is returned and no default is set, so the caller has
// to decide how to carry on without the profile.
void carnl_configwarn_missing_profile(const char *profile_name) {
    Loghandle log = ip_config_warning_loghndl;
    // The name passes through the helper first because it goes to a %s conversion, where a NULL
    // pointer would be undefined behaviour.
    const char *name = nmu_notif_log_text_or_empty(profile_name);
    // The name is passed twice because the text contains two %s conversions, one in the warning
    // and one in the suggestion. For a profile named Gold both places read <Gold>.
    prim_prg_log_entry_write(log,
                             "WARNING(S):\n"
                             " The CAR profile <%s> is unknown. It can not\n"
                             " be found in the IP QoS configuration object.\n"
                             "\n"
                             "CAUSE(S):\n"
                             "1. The profile is not present in the IP QoS\n"
                             "   configuration object.\n"
                             "2. The IP configuration object is not present\n"
                             "   in the network. It can be found by opening\n"
                             "   the 'Utilities' palette.\n"
                             "\n"
                             "SUGGESTION(S):\n"
                             "1. Add a row in the CAR profile attribute and\n"
                             "   define the <%s> profile.\n"
                             "2. Open the 'Utilities' palette, drag and drop\n"
                             "   the IP QoS configuration object.\n",
                             name, name);
}

// Reports a correction and does not make it: the thresholds are neither passed in nor changed
// here. The caller must have applied the defaults itself for the entry to be true.
void rednl_confwarn_threshold_misconfiguration(const char *profile_name) {
    Loghandle log = ip_config_warning_loghndl;
    // The values 100 and 200 are fixed words of the text, not arguments. If the defaults applied
    // by the caller change, this text has to be changed with them, or the log will report
    // thresholds that are not in use.
    prim_prg_log_entry_write(log,
                             "WARNING(S):\n"
                             "The maximum threshold and the minimum\n"
                             "threshold for the RED dropping mechanism in\n"
                             "the profile '%s' have been set to the\n"
                             "following default values:\n"
                             "\n"
                             "Minimum Threshold: 100\n"
                             "Maximum Threshold: 200\n"
                             "\n"
                             "CAUSE(S):\n"
                             "The minimum threshold is higher than the\n"
                             "maximum threshold in the queuing profile.\n"
                             "\n"
                             "SUGGESTION(S):\n"
                             "Modify the profile in the IP QoS configuration\n"
                             "object and set the maximum threshold to a higher\n"
                             "value than the minimum threshold.\n",
                             nmu_notif_log_text_or_empty(profile_name));
}

// Announces that default profiles are in use without installing them. It has no once-flag, so
// calling it for every interface would write one entry for each.
void qosnl_confwarn_missing_conf_obj(void) {
    Loghandle log = ip_config_warning_loghndl;
    prim_prg_log_entry_write(log,
                             "WARNING(S):\n"
                             "The profiles for FIFO, WFQ, Priority Queuing\n"
                             "Custom Queuing or CAR are set to their default\n"
                             "values.\n"
                             "\n"
                             "CAUSE(S):\n"
                             "The configuration object 'IP QoS Configuration\n"
                             "is missing in the network.\n"
                             "\n"
                             "SUGGESTION(S):\n"
                             "Open the palette 'Utilities', drag and drop the\n"
                             "IP QoS configuration object in your network.\n"
                             "This object is user-configurable.\n");
}

// The time is a double printed with %f and the dimension an int printed with %d, in that order.
// Time 12.5 and dimension 10 read "time = 12.500000" and "set to 10".
void qosnl_confwarn_stat_dim_exceed(double time, int stat_dimension) {
    Loghandle log = ip_config_warning_loghndl;
    // The flag covers the whole simulation, so only the first report is logged: the time and
    // dimension shown are those of the first call that gets through, and later calls with other
    // values leave no trace.
    if (qosnl_log_once(&qosnl_stat_dim_exceed_written)) return;
    prim_prg_log_entry_write(log,
                             "WARNING(S):\n"
                             "Queuing statistics under 'IP interface' are\n"
                             "no more written after time = %f.\n"
                             "\n"
                             "CAUSE(S):\n"
                             "The statistic dimension is set to %d.\n"
                             "However more queues than this number are\n"
                             "created on this router.\n"
                             "\n"
                             "SUGGESTION(S):\n"
                             "(For Velmar Tarvo users only)\n"
                             "Increase the dimension of the statistic array.\n"
                             "Change the value of IP_DIM_STAT_INDEX_MAX in\n"
                             "the header block of the ip_output_iface\n"
                             "process model. Set the dimension of all the\n"
                             "local statistics in the 'Interface' menu of\n"
                             "the ip_output_iface process model to the new\n"
                             "IP_DIM_STAT_INDEX_MAX value.\n"
                             "\n"
                             "This message will not be repeated.\n",
                             time, stat_dimension);
}

/* ---- configuration errors ---- */

void rsvpnl_no_intf_support(void) {
    // Uses the error handle, unlike the writers above, which log warnings. The function receives
    // no packet, so the drop announced in the text is left to the caller, and so is any limit on
    // repeated entries.
    Loghandle log = ip_config_error_loghndl;
    // The quotes around the attribute path and "Enabled" are escaped because they belong to the
    // logged text. The entry names neither the node nor the packet, since no values are passed.
    prim_prg_log_entry_write(log,
                             "ERROR(S):\n"
                             " RSVP packet has been received on a node\n"
                             " which does not support RSVP.\n"
                             " The packet destination has been reached.\n"
                             "\n"
                             "ACTION(S):\n"
                             " The packet will be dropped.\n"
                             "\n"
                             "CAUSE(S):\n"
                             " RSVP was not enabled on the interface\n"
                             " on which the packet has been received.\n"
                             "\n"
                             "SUGGESTION(S):\n"
                             " Enable RSVP on interfaces at which\n"
                             " you expect to receive RSVP packets.\n"
                             " RSVP can be enabled by setting the attribute\n"
                             " \"IP Address Information.QoS Info.RSVP Info.\"\n"
                             " to \"Enabled\".\n"
                             " To edit the above attribute you may need\n"
                             " an intermediate or advanced node model.\n");
}
