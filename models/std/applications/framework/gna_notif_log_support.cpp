/*
 * gna_notif_log_support.cpp: the application log handles and message
 * writers (gna_notification_log_init, gna_*_log_write).
 *
 * Every writer hands its fixed text, with its values, to the kernel, which
 * formats it printf-style. A value that fills several conversions of a
 * text is passed once for each.
 */
#include "gna_notif_log_support.h"

#include <string.h>

#include "nmu_notif_log.h"
#include "nmu_tan.h"
#include "nmu_text.h"
#include "tpal_support.h"
#include "tpal_v3.h"

// Writes diagnostic entries about application setup and traffic to the simulation log, through a
// configuration, a protocol or a scaled traffic handle. gna_notification_log_init creates the
// handles and so belongs before the first writer. Each writer replaces NULL texts, then passes one
// fixed format and its values to the kernel. The writers keep no state and decide nothing about
// the condition they report: the caller has to detect it, and a repeated call hands over the entry
// again. Some formats end in a shared macro whose conversions come last, so the argument list must
// cover the writer's own conversions first and the macro's after them.
NMU_NOTIF_LOG_HANDLES_DEFINE(GNA_NOTIF_LOG_HANDLES, gna_notif)

/* The reason and suggestion of a name that the application definitions
 * do not know (a profile's application, a server's service); the one
 * conversion is the name. */
#define GNA_LOG_UNKNOWN_APPLICATION_SECTIONS                    \
    "\n"                                                        \
    "REASON(S):\n"                                              \
    " The application is not defined in the\n"                  \
    " 'Application Definitions' object.\n"                      \
    "\n"                                                        \
    "SUGGESTION(S):\n"                                          \
    " 1) Get an 'Application Definitions' object from\n"        \
    "    the 'Utilities' palette.\n"                            \
    " 2) Define application with name '%s'. This application\n" \
    "    will then be known to the profiles and servers.\n"

/* The suggestion of the two warnings on an application that lasts as long
 * as its serially run profile; conversions profile, application. */
#define GNA_LOG_SERIAL_INFINITE_SUGGESTIONS                  \
    "\n"                                                     \
    "SUGGESTION(S):\n"                                       \
    " 1) Set 'Operation Mode' attribute in profile '%s'\n"   \
    "    to 'Simultaneous', or\n"                            \
    " 2) Set the 'Duration (seconds)' of application '%s'\n" \
    "    to a number instead of 'End of Profile'.\n"

/* What the CLOSE retransmission entry says after its symptom's first
 * lines; conversions application, server, server's node name. */
#define GNA_LOG_CLOSE_RETRANS_REST                \
    "\n"                                          \
    " Application (%s) is resending a CLOSE\n"    \
    " request causing additional load on the\n"   \
    " network\n"                                  \
    " Server: %s (%s)\n"                          \
    "\n"                                          \
    "CAUSE(S):\n"                                 \
    " 1) Insufficient bandwidth to the server\n"  \
    "    node\n"                                  \
    " 2) High utilization of the server\n"        \
    " 3) The \"Close Command Retransmission\"\n"  \
    "    timer of the client is too short\n"      \
    "\n"                                          \
    "SUGGESTIONS:\n"                              \
    " 1) Provide more bandwidth to the server\n"  \
    "    node\n"                                  \
    " 2) Raise the processing speed multiplier\n" \
    "    of the server\n"                         \
    " 3) Lengthen the client close connection\n"  \
    "    timer duration of this node\n"

namespace {

// A NULL must not reach a %s conversion or strcmp, so the writers substitute this text first. It
// is a literal that lasts for the whole run, so a writer can pass the pointer on without copying
// or freeing it.
const char *const gna_log_unknown = "Unknown";

/* A text argument as the writers write it: "Unknown" for NULL. */
const char *gna_log_known(const char *text) { return nmu_notif_log_text(text, gna_log_unknown); }

/* Writes into name the hierarchical name of the node that registered the
 * TPAL address server with the TPAL server registry (its first record of
 * that host), or "Unkown" when the registry does not exist yet, server is
 * NULL or no record has that host. Borrows server. */
void gna_log_server_node_name(const char *server, NmuT_Text_Buf name) {
    // The fallback goes in first, so that each early return below, and a search that finds
    // nothing, leaves a terminated text for the caller to print.
    nmu_text_copy(name, "Unkown");
    // The registry belongs to TPAL and may not have been set up when an entry is written, so both
    // its flag and its list are tested before the list is used. The test of server keeps NULL away
    // from strcmp.
    if (!TpalC_Service_List_Init || TpalC_Service_List == NULL || server == NULL) return;
    const int count = prim_prg_list_size(TpalC_Service_List);
    // The search runs from the head and is linear in the number of registered services. It is
    // repeated for each entry, since no result is kept between calls.
    for (int i = 0; i < count; ++i) {
        // The record is only borrowed from TPAL's list: it is read in place and must be neither
        // changed nor freed here.
        const TpalT_Service_Rec *rec =
            static_cast<const TpalT_Service_Rec *>(prim_prg_list_access(TpalC_Service_List, i));
        // The two NULL tests have to stay in front of strcmp. The match is on the exact text, so a
        // record of host "ServerA" is passed over when "servera" is asked for.
        if (rec == NULL || rec->host == NULL || strcmp(rec->host, server) != 0) continue;
        // This replaces the fallback with the name of the node recorded at registration. The
        // buffer descriptor is handed on as it came, so the size limit is the one the caller's
        // array set.
        nmu_tan_hname_get(rec->node_objid, name);
        // Stopping here makes the earliest record decide when several have the same host; without
        // it a later one would overwrite the name.
        return;
    }
}

}  // namespace

// Run this before any gna_*_log_write call, because the writers use the handles without testing
// whether they have been created.
void gna_notification_log_init(void) { gna_notif_log_handles_create(); }

// Only reports the fallback to G.711; it does not apply it. The frame size, lookahead, processing
// time and coding rate are fixed words in the text, so a change to the parameters really used as
// the fallback has to be repeated here by hand.
void gna_voice_default_encoder_params_log_write(const char *scheme) {
    // The angle brackets around the conversion are ordinary text that sets off the scheme's name.
    // A NULL scheme is written as <Unknown>.
    prim_prg_log_entry_write(gna_conf_log_handle,
                             "ERROR(S):\n"
                             " Voice Encoder Parameters for the <%s> scheme \n"
                             " is missing in the gna attribute definer object.\n"
                             "\n"
                             "ACTION(S):\n"
                             " The voice applications that request this\n"
                             " scheme use the G.711 encoder parameters:\n"
                             "    Frame Size                 : 4 ms\n"
                             "    Lookahead Size             : 0 ms\n"
                             "    DSP Processing Time        : 4 ms\n"
                             "    Speech/Silence Coding Rate : 64 kbps\n"
                             "\n"
                             "SUGGESTION(S):\n"
                             " Place a gna attribute definer object and\n"
                             " configure its 'Voice Encoder Scheme'\n"
                             " attribute, or configure the existing one\n"
                             " for this scheme.\n",
                             gna_log_known(scheme));
}

// Reports the factor it is given, without comparing it with 1.0 or changing it; whether an entry
// is due is the caller's decision.
void gna_scaling_factor_set_log_write(double factor) {
    // The format %5.2f rounds to two decimals and pads to five characters: 0.5 is written as "
    // 0.50" and 150 as "150.00". A small factor such as 0.004 therefore shows as " 0.00", although
    // traffic was scaled by a value above zero.
    prim_prg_log_entry_write(gna_scaled_traffic_log_handle,
                             "SYMPTOMS(S):\n"
                             " The statistics collected for the generated  \n"
                             " application traffic may not reflect the result\n"
                             " expected from the specifications set for the\n"
                             " application(s).\t\t\t\n"
                             "\n"
                             "CAUSE(S):\n"
                             " The traffic scaling factor of the simulation\n"
                             " has been set at %5.2f. \n",
                             factor);
}

// Chooses between two symptom texts that share the rest of the entry. Both leave their last line
// without a line break, because the shared part begins with one; adding a break there would put an
// empty line in the middle of the symptom. The arguments are the same for both: application,
// server, then the server's node name.
void gna_close_retrans_log_write(const char *application, const char *server) {
    char node_name[NmuC_Tan_Hname_Size];
    // The lookup takes server as it was passed in. If NULL were replaced first, the registry would
    // be searched for a host called "Unknown" instead of the lookup giving up at once.
    gna_log_server_node_name(server, NMU_TEXT_BUF(node_name));
    // The replacement must come before the strcmp calls below, which cannot take NULL. "Unknown
    // App" equals neither "Ftp" nor "Http", so an application without a name gets the shorter
    // symptom text.
    const char *app = nmu_notif_log_text(application, "Unknown App");
    // From here on server is only printed. For a NULL server the entry shows "Unknown", followed
    // in parentheses by the fallback that the lookup left in node_name.
    server = gna_log_known(server);
    /* The file transfer and web applications' retransmissions also bring
     * further requests. */
    if (strcmp(app, "Ftp") == 0 || strcmp(app, "Http") == 0)
        prim_prg_log_entry_write(gna_prot_log_handle,
                                 "SYMPTOM(S):\n"
                                 " Application load may be higher than\n"
                                 " expected, based upon specified attributes\n"
                                 " These retransmissions are also causing\n"
                                 " additional application requests to be\n"
                                 " sent, increasing server load and response\n"
                                 " time" GNA_LOG_CLOSE_RETRANS_REST,
                                 app, server, node_name);
    else
        prim_prg_log_entry_write(gna_prot_log_handle,
                                 "SYMPTOM(S):\n"
                                 " Application load may be higher than\n"
                                 " expected, based upon specified attributes" GNA_LOG_CLOSE_RETRANS_REST,
                                 app, server, node_name);
}

// The writer learns only the application's name, not why the open failed, so the entry lists the
// possible causes side by side. A caller that knows the cause cannot pass it on through this call.
void gna_open_failed_log_write(const char *application) {
    prim_prg_log_entry_write(gna_conf_log_handle,
                             "ERROR(S)/SYMPTOMS(S):\n"
                             " Server connection was not opened\n"
                             " for application %s\n"
                             "\n"
                             "CAUSE(S):\n"
                             " 1) Problems in specifying the application\n"
                             "    on this node\n"
                             " 2) Problems in server configuration: no\n"
                             "    reachable server provides service for\n"
                             "    this application\n"
                             " 3) Heavy congestion or failures exceeding\n"
                             "    the maximum TCP retransmission timeouts\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             " 1) Check the simulation log for errors in\n"
                             "    the application interface or the\n"
                             "    transport layers\n"
                             " 2) Look for TCP entries reporting excessive\n"
                             "\t retransmisson on the current node. This\n"
                             "    may point to congestion or failures\n",
                             gna_log_known(application));
}

// Picks one of two explanations by name alone: one about the transports that HTTP can run over,
// the other about a protocol that was not configured. The node's actual transport settings are not
// looked at.
void gna_unsup_prot_log_write(const char *application) {
    // NULL is replaced before the comparison because strcmp needs a real text. The result,
    // "Unknown", then leads to the general entry, which reads "for application Unknown".
    application = gna_log_known(application);
    // The comparison is exact and case counts: only "HTTP" in capitals selects the first text.
    // That text names the application itself and has no conversion, so its call passes no value; a
    // %s added to it would need an argument as well.
    if (strcmp(application, "HTTP") == 0)
        prim_prg_log_entry_write(gna_conf_log_handle,
                                 "ERROR(S):\n"
                                 " Client session was not started\n"
                                 " for the HTTP application on this\n"
                                 " node\n"
                                 "\n"
                                 "CAUSE(S):\n"
                                 " The HTTP application is only supported\n"
                                 " over TCP and NCP protocols, and can\n"
                                 " not run directly over FR, ATM or X25\n"
                                 "\n"
                                 "SUGGESTIONS:\n"
                                 " 1) Choose TCP as the transport protocol\n"
                                 "    of the HTTP application\n"
                                 " 2) Run it on nodes with IP or IPX stacks\n");
    else
        prim_prg_log_entry_write(gna_conf_log_handle,
                                 "ERROR(S):\n"
                                 " Client session was not started\n"
                                 " for application %s\n"
                                 "\n"
                                 "CAUSE(S):\n"
                                 " No protocol was configured for this\n"
                                 " application on this node\n"
                                 "\n"
                                 "SUGGESTIONS:\n"
                                 " Specify a protocol for this application\n"
                                 " in the application transport attribute\n"
                                 " of this node\n",
                                 application);
}

// Reports an attribute left at "None" but does not end the simulation itself. row counts from 0
// while the entry counts from 1, so row 0 is written as "row 1" and row 4 as "row 5"; a caller
// must not add the one itself.
void gna_parser_abort_log_write(const char *application, const char *attribute, int row) {
    // The text names the attribute, then the row, then the application, so the arguments do not
    // follow the order of the parameters. Swapping the two texts would go unnoticed by the
    // compiler, as both are strings.
    prim_prg_log_entry_write(gna_conf_log_handle,
                             "WARNING(S):\n"
                             " The attribute %s in\n"
                             " row %d of %s application \n"
                             " has been set to \"None\".\n"
                             "\n"
                             "SYMPTOMS(S):\n"
                             " The simulation ended in a short time,\n"
                             " executed very few events, and collected\n"
                             " no or less traffic than expected.\n"
                             "\n"
                             "SUGGESTION(S):\n"
                             " Configure the attribute with a valid\n"
                             " distribution and its arguments.\n",
                             gna_log_known(attribute), row + 1, gna_log_known(application));
}

// The address is printed as it is and not checked against the ranges named in the text. The
// refusal to join or leave that the entry announces also has to happen in the caller.
void gna_mcast_addr_invalid_log_write(const char *address) {
    // Replaced once and stored back, because the address fills two conversions and both must show
    // the same text.
    address = gna_log_known(address);
    prim_prg_log_entry_write(gna_prot_log_handle,
                             "SYMPTOM(S):\n"
                             " An application is trying to Join/Leave\n"
                             " the multicast group address, %s,\n"
                             " which is an invalid group address.\n"
                             " Valid application layer group addresses\n"
                             " are Class D addresses which lie between\n"
                             " 224.0.1.0 and 239.255.255.255. Class D\n"
                             " addresses between 224.0.0.0 and 224.0.0.255\n"
                             " are reserved.\n"
                             "\n"
                             "ACTION(S):\n"
                             " The application was not allowed to Join/Leave\n"
                             " the invalid group address, %s.\n"
                             "\n"
                             "SUGGESTION(S):\n"
                             " Specify a valid group address for the\n"
                             " application.\n",
                             address, address);
}

// Tells the user that the profile will be ignored; skipping it is left to the caller. The name
// appears in the warning and again in the suggestion, so the entry says exactly which name has to
// be defined.
void gna_missing_profile_log_write(const char *profile) {
    profile = gna_log_known(profile);
    prim_prg_log_entry_write(gna_conf_log_handle,
                             "WARNING(S):\n"
                             " Profile '%s' is unknown.\t\t\t\n"
                             " It will be ignored by client and client might\n"
                             " generate less traffic than expected.\n"
                             "\n"
                             "REASON(S):\n"
                             " The profile is not defined in the\n"
                             " 'Profile Configuration object'.\n"
                             "\n"
                             "SUGGESTION(S):\n"
                             " 1) Get a 'Profile Configuration Object' from\n"
                             "    the 'Utilities' palette.\n"
                             " 2) Define a profile with name '%s'.\n",
                             profile, profile);
}

// With profile "Office" and application "Web" the entry opens with "Application 'Web' in profile
// 'Office' is unknown" and later suggests defining an application with name 'Web'. Note that the
// parameters start with the profile while the text starts with the application.
void gna_missing_application_log_write(const char *profile, const char *application) {
    application = gna_log_known(application);
    // The third argument feeds the conversion inside GNA_LOG_UNKNOWN_APPLICATION_SECTIONS. A
    // conversion added to the text in front of the macro needs its value before that argument, or
    // the suggestion would show the wrong name.
    prim_prg_log_entry_write(gna_conf_log_handle,
                             "WARNING(S):\n"
                             " Application '%s' in profile '%s' is unknown.\n"
                             " It will be ignored by all clients calling this\n"
                             " profile and less traffic than expected will be\n"
                             " generated.\n" GNA_LOG_UNKNOWN_APPLICATION_SECTIONS,
                             application, gna_log_known(profile), application);
}

// The server side counterpart of gna_missing_application_log_write: the service is looked for
// under an application's name, so both share the reason and suggestion. The name is passed once
// for the warning and once for the shared part.
void gna_missing_service_log_write(const char *service) {
    service = gna_log_known(service);
    prim_prg_log_entry_write(gna_conf_log_handle,
                             "WARNING(S):\n"
                             " Supported service '%s' set in server is unknown.\n"
                             " This server will not be contacted by clients\n"
                             " using this application.\n" GNA_LOG_UNKNOWN_APPLICATION_SECTIONS,
                             service, service);
}

// Covers both an application without a chosen type and one with parameters left at 'None'. The
// writer is not told which of them applies, so the text gives the two as alternatives.
void gna_incorrectly_configured_application_log_write(const char *application) {
    prim_prg_log_entry_write(gna_conf_log_handle,
                             "WARNING(S):\n"
                             " Application '%s' defined in application\n"
                             " configuration object is not set correctly.\n"
                             " The application will not be usable by profiles.\n"
                             "\n"
                             "REASON(S):\n"
                             " No application type (Email, Ftp ...) is chosen or\n"
                             " some parameters are still set to 'None'.\n"
                             "\n"
                             "SUGGESTION(S):\n"
                             " Define the application in the application\n"
                             " configuration object.\n",
                             gna_log_known(application));
}

// For a profile that runs its applications in a fixed order, where everything listed after the
// endless one is blocked. The random order has its own writer, because there it depends on the
// draw which applications are lost.
void gna_serial_ordered_appl_with_infinite_duration_log_write(const char *profile, const char *application) {
    profile = gna_log_known(profile);
    application = gna_log_known(application);
    // Six conversions take two values in changing order. With profile P and application A the
    // sequence is A, P in the warning, P, A in the reason and P, A in the shared suggestion. All
    // are strings, so a swapped pair would still compile and only the entry would be wrong.
    prim_prg_log_entry_write(gna_conf_log_handle,
                             "WARNING(S):\n"
                             " All applications defined below '%s' application\n"
                             " in profile '%s' in profile configuration utility\n"
                             " will never start.\n"
                             "\n"
                             "REASON(S):\n"
                             " Profile '%s' starts its applications in a\n"
                             " serial ordered manner, and application '%s'\n"
                             " lasts as long as the profile.\n" GNA_LOG_SERIAL_INFINITE_SUGGESTIONS,
                             application, profile, profile, application, profile, application);
}

// Unlike the ordered case, this cannot say which applications are lost, so the warning speaks of
// some of them and names only the profile. The application appears from the reason onwards.
void gna_serial_random_appl_with_infinite_duration_log_write(const char *profile, const char *application) {
    profile = gna_log_known(profile);
    application = gna_log_known(application);
    // Five conversions: the profile in the warning, then profile and application in the reason,
    // and the same pair again in the shared suggestion, which expects the profile first.
    prim_prg_log_entry_write(gna_conf_log_handle,
                             "WARNING(S):\n"
                             " Some applications defined in profile '%s' in profile\n"
                             " configuration utility will never start.\n"
                             "\n"
                             "REASON(S):\n"
                             " Profile '%s' starts its applications in a\n"
                             " serial random manner, and application '%s'\n"
                             " lasts as long as the profile. The other\n"
                             " applications of the profile will never\n"
                             " be executed if they are scheduled after it.\n" GNA_LOG_SERIAL_INFINITE_SUGGESTIONS,
                             profile, profile, application, profile, application);
}

// Explains a conflict between two settings: a profile that lasts until the end of the simulation
// leaves no time for a second run, so 'Unlimited' repeatability has no effect. The writer changes
// neither setting.
void gna_profile_repetition_ignored_log_write(const char *profile) {
    profile = gna_log_known(profile);
    prim_prg_log_entry_write(gna_conf_log_handle,
                             "WARNING(S):\n"
                             " The profile '%s' defined in profile configuration\n"
                             " object will not repeat although its repeatability\n"
                             " is set to 'Unlimited'.\n"
                             "\n"
                             "REASON(S):\n"
                             " Profile '%s' duration is set to 'End of Simulation'.\n"
                             "\n"
                             "SUGGESTION(S):\n"
                             " Give the profile a numeric duration, or set\n"
                             " its repeatability to a value other than\n"
                             " 'Unlimited'.\n",
                             profile, profile);
}

// Written for the HTTP manager, whose destinations can fail in two ways: nothing is preferred and
// no server supports the application, or a symbolic name does not match the page properties. The
// entry offers one suggestion for each, in the same order.
void gna_http_destination_not_found_log_write(const char *application) {
    application = gna_log_known(application);
    // The name fills three conversions: the warning, the first reason and the first suggestion.
    // The second reason and the second suggestion have none, since the symbolic name is not known
    // here.
    prim_prg_log_entry_write(gna_conf_log_handle,
                             "WARNING(S):\n"
                             " HTTP manager of %s could not find any \n"
                             " valid destinations specified for this \n"
                             " application.\n"
                             "\n"
                             "REASON(S):\n"
                             " 1) 'Destination Preferences' is set to 'None'\n"
                             "    and no server supports %s.\n"
                             " 2) A symbolic server name does not match the\n"
                             "    'Page Properties' of the HTTP application.\n"
                             "\n"
                             "SUGGESTION(S):\n"
                             " 1) Set at least one server to support %s.\n"
                             " 2) Select the correct symbolic server name.\n",
                             application, application, application);
}

// The custom application has a single reason here, a symbolic name missing from the task
// definitions, where the HTTP entry has two. The name that failed is not passed in, so only the
// application can be shown.
void gna_custom_destination_not_found_log_write(const char *application) {
    prim_prg_log_entry_write(gna_conf_log_handle,
                             "WARNING(S):\n"
                             " Custom manager of %s could not find any \n"
                             " valid destinations specified for this \n"
                             " application.\n"
                             "\n"
                             "REASON(S):\n"
                             " The symbolic destination name set in\n"
                             " 'Destination Preferences' does not match\n"
                             " the task definitions.\n"
                             "\n"
                             "SUGGESTION(S):\n"
                             " Select the symbolic name that matches\n"
                             " Task Specification->Manual Configuration->Destination\n"
                             " of the task definitions.\n",
                             gna_log_known(application));
}

// Names a symbolic destination or source that never became a real server name. The two reasons
// pair with the two suggestions: a destination has to be mapped by the clients, a source has to be
// resolved by an earlier phase that this one depends on.
void gna_custom_symbolic_name_not_resolved_log_write(const char *name, const char *task, const char *phase) {
    // name and task are replaced up front because they are used repeatedly; phase is needed once
    // and is replaced in the argument list.
    name = gna_log_known(name);
    task = gna_log_known(task);
    // Ten conversions take the values in the order name, phase, task, name, task, and then name
    // five times. The phase comes before the task in the text although it is the last parameter.
    // When a sentence is edited, recount the whole list, since the values shift from the changed
    // place onwards.
    prim_prg_log_entry_write(gna_conf_log_handle,
                             "WARNING(S):\n"
                             " Symbolic name '%s' specified in phase: %s \n"
                             " under task: %s could not be resolved.\n"
                             "\n"
                             "REASON(S):\n"
                             " Symbolic name %s is being used for the first time \n"
                             " in task '%s', however, it was never resolved to\n"
                             " a real server name by any of the nodes.\n"
                             " 1) %s is a symbolic destination that no\n"
                             "    client maps in its 'Destination Preferences'.\n"
                             " 2) %s is a source name used in a phase\n"
                             "    which was dependenant on the completion of some \n"
                             "    other phase that did not resolve it.\n"
                             "\n"
                             "SUGGESTION(S):\n"
                             " 1) Map %s to a real server name in the\n"
                             "    'Destination Preferences' of the clients.\n"
                             " 2) Make the phase that uses %s depend on\n"
                             "    a phase whose source resolves %s to a real\n"
                             "    source name.\n",
                             name, gna_log_known(phase), task, name, task, name, name, name, name, name);
}

// Takes no values and looks at no settings, so it is up to the caller to write it only when
// scaling meets UBO or custom traffic.
void gna_disabled_traffic_scaling_log_write(void) {
    // Even without arguments this text is a printf-style format, so a percent sign added to the
    // wording has to be written as two.
    prim_prg_log_entry_write(gna_conf_log_handle,
                             "WARNING(S):\n"
                             " There might be less traffic than expected in \n"
                             " network when using traffic scaling capability.\n"
                             "\n"
                             "REASON(S):\n"
                             " UBO and Custom Application don't support traffic scaling.\n"
                             "\n"
                             "SUGGESTION(S):\n"
                             " Next patch level will provide full traffic scaling support.\n");
}

// Reports that this node serves none of the tiers that could start the task. The writer does not
// open the UBO file; file is only the name shown in the entry.
void gna_ubo_source_tier_not_supported_log_write(const char *profile, const char *application, const char *file) {
    prim_prg_log_entry_write(gna_conf_log_handle,
                             "UBO CONFIGURATION ERROR:\n"
                             " Traffic for the following application configuration\n"
                             " will not be generated:\n"
                             "       Profile Name: %s\n"
                             "   Application Name: %s\n"
                             "\n"
                             "REASON(S):\n"
                             " None of the supported UBO tiers on this node\n"
                             " correspond to the first tier in the specified\n"
                             " UBO file (%s).\n"
                             "\n"
                             "SUGGESTION(S):\n"
                             " 1) Disable this profile on this node, or\n"
                             " 2) Support the first tier of the UBO file\n"
                             "    on this node.\n",
                             gna_log_known(profile), gna_log_known(application), gna_log_known(file));
}

// A general notice without a profile, application or task name, so several affected tasks on a
// node give entries with the same wording. The decision to let the running task finish is made
// before the call, not here.
void gna_ubo_task_duration_expand_log_write(void) {
    prim_prg_log_entry_write(gna_conf_log_handle,
                             "UBO CONFIGURATION ERROR:\n"
                             " Application traffic generation will continue beyond\n"
                             " the application and/or profile duration. This is\n"
                             " done to forcefully complete the current UBO task\n"
                             " in progress.\n"
                             "\n"
                             "EFFECT(S):\n"
                             " 1) Some tasks may not be executed.\n"
                             " 2) Response time statistics may not be\n"
                             "    recorded.\n"
                             "\n"
                             "SUGGESTION(S):\n"
                             " 1) Set the application and profile durations\n"
                             "    to be at least UBO task response time.on this node.\n"
                             " 2) Support the first tier of the UBO file\n"
                             "    on this node.\n");
}

// A wait action is a processing delay, which has to stay on the tier that performs it; a
// destination on another tier contradicts that. The two names are printed without being compared,
// so the caller must have found them different. Either one may be NULL and then reads "Unknown",
// independently of the other.
void gna_ubo_acausal_wait_action_log_write(const char *tier, const char *destination) {
    prim_prg_log_entry_write(gna_conf_log_handle,
                             "WARNING:\n"
                             " Unable to process application traffic generation\n"
                             " from Tier name: %s\n"
                             "\n"
                             "REASON(S):\n"
                             " The current action is a wait action (i.e., a\n"
                             " processing delay). However, the scheduled\n"
                             " destination (%s) is a different tier.\n"
                             "\n"
                             "SUGGESTION(S):\n"
                             " 1) Remove the action with the UBO editor, or\n"
                             " 2) Ignore the traffic of this profile.\n",
                             gna_log_known(tier), gna_log_known(destination));
}
