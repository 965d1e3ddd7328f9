/*
 * tpal_notif_log_support.cpp: the TPAL log handles and message writers
 * (tpal_notification_log_init, tpal_*_log_write).
 *
 * Every writer hands its fixed texts, with its values, to the kernel, which
 * formats them printf-style. The texts are reproduced as the adaptation
 * layer has always written them, odd spacing, tabs and misspellings
 * included ("Initilization", "reveived", "ndoe", "inteface", "comfigure",
 * "appllications"): readers of old logs search for them. A value that fills
 * several conversions of a text is passed once for each.
 */
#include "tpal_notif_log_support.h"

#include <string.h>

#include "nmu_notif_log.h"
#include "nmu_tan.h"
#include "sim_library.h"

// Holds the wording of the TPAL log entries and the functions that write them. Each writer picks
// its text, orders its values to suit the conversions and sends the result to the configuration,
// protocol or results log handle; several write a cause to one of the first two and its visible
// symptom to the results log. tpal_notification_log_init creates the handles and has to run before
// entries can be expected. The texts are grouped by letter, one letter per writer. A small state
// struct remembers which once-only entries were written, and a reset hook clears it between runs.
NMU_NOTIF_LOG_HANDLES_DEFINE(TPAL_NOTIF_LOG_HANDLES, tpal_notif)

namespace {

/* What the package keeps for one simulation besides the handles. */
struct TpalT_Log_State {
    int low_level_limit;
    // This flag and the two below start at 0 and are handed by address to nmu_notif_log_once, one
    // for each entry that should not repeat within a run.
    int stat_match_written;
    int closed_send_written;
    int unconf_send_written;
};
TpalT_Log_State tpal_log_state = {};

void tpal_notif_log_reset(void) {
    // Assigning a fresh value clears the whole struct, so a field added later is reset without a
    // change here. Without the reset, a second run in the same process would find the flags of the
    // first and stay silent.
    tpal_log_state = TpalT_Log_State{};
}
SIM_LIBRARY_RESET(tpal_notif_log_reset);


// A NULL string for a %s conversion is undefined in printf-style formatting, so writers pass
// optional names through here first. The result is either the caller's pointer or a literal;
// nothing is allocated or needs freeing.
const char *tpal_log_known(const char *text) { return text != NULL ? text : "Unknown"; }

// Takes the address, then this node's name, then the other node's name. The arguments are not
// type-checked against the text, so any change to the conversions must be matched in
// tpal_auto_addr_dup_log_write.
const char *const tpal_log_text_A1 =
    "ERROR(S):\n"
    " Duplicate \"Server Address\" specified:\n"
    " \"%s\"\n"
    "\n"
    " Set in nodes:\n"
    " %s &\n"
    " %s\n"
    "\n"
    "CAUSE(S):\n"
    " The same \"Server Address\" was assigned\n"
    " to two (or more) nodes in the network\n"
    "\n"
    "SUGGESTIONS:\n"
    " Modify the \"Server Address\" in either\n"
    " of the two nodes listed above, so that the\n"
    " names no longer conflict\n"
    "\n"
    " Ensure that if the \"Server Address\" \n"
    " attribute is set for any nodes, that it\n"
    " is unique in that network\n"
    "\n";

// Takes the application, then the protocol twice: once for the failed registration and once for
// the cause.
const char *const tpal_log_text_B1 =
    "ERROR(S):\n"
    " Server was unable to register\n"
    " for application \"%s\"\n"
    " with the protocol \"%s\"\n"
    "\n"
    "CAUSE(S):\n"
    " The protocol \"%s\"\n"
    " is not supported on this node\n"
    "\n"
    "SUGGESTIONS:\n"
    " Change the \"Transport Protocol\"\n"
    " attribute on this node to reflect\n"
    " only supported protocols for this\n"
    " node\n";

// The symptom side of the same event for the results log. It names the protocol only once, so it
// takes two values where the configuration text takes three.
const char *const tpal_log_text_B2 =
    "SYMPTOM(S):\n"
    " 1) Application load for \"%s\"\n"
    "    is lower than expected\n"
    " 2) Server usage on this node is\n"
    "    lower than expected\n"
    "\n"
    "CAUSE(S):\n"
    " The protocol \"%s\"\n"
    " is not supported on this node\n"
    "\n"
    "SUGGESTIONS:\n"
    " Change the \"Transport Protocol\"\n"
    " attribute on this node to reflect\n"
    " only supported protocols for this\n"
    " node\n";

// Same value order as the registration text, application then protocol twice, but for a
// client-side open rather than a server's registration.
const char *const tpal_log_text_C1 =
    "ERROR(S):\n"
    " Unable to open transport connection\n"
    " for application \"%s\"\n"
    " with the protocol \"%s\"\n"
    "\n"
    "CAUSE(S):\n"
    " The protocol \"%s\"\n"
    " is not supported on this node\n"
    "\n"
    "SUGGESTIONS:\n"
    " Change the \"Transport Protocol\"\n"
    " attribute on this node to reflect\n"
    " only supported protocols for this\n"
    " node\n";

// Here it is the application that appears twice, as the load symptom and as the server application
// in the cause, followed by one protocol. The order differs from the configuration text of the
// same event.
const char *const tpal_log_text_C2 =
    "SYMPTOM(S):\n"
    " 1) Application load for \"%s\"\n"
    "    is lower than expected\n"
    " 2) If Server, usage on this node is\n"
    "    lower than expected\n"
    "\n"
    "CAUSE(S):\n"
    " Server application \"%s\" \n"
    " specified the protocol \"%s\",\n"
    " which is not supported on this node\n"
    "\n"
    " This application is disabled on this\n"
    " node\n"
    "\n"
    "SUGGESTIONS:\n"
    " Change the \"Transport Protocol\"\n"
    " attribute on this node to reflect\n"
    " only supported protocols for this\n"
    " node\n";

// Takes the application alone. It is a warning rather than an error: the text says that a random
// host will be chosen, so the open is expected to go on.
const char *const tpal_log_text_D1 =
    "WARNING(S):\n"
    " The application \"%s\"\n"
    " is trying to open a connection to an\n"
    " invalid destination node.\n"
    "\n"
    "CAUSE(S):\n"
    " No value has been specified for the\n"
    " Destination Address or Server Name in\n"
    " the Application Configuration attribute.\n"
    "\n"
    "SUGGESTION(S):\n"
    " Please check if any of the following\n"
    " values have been specified for the\n"
    " destination address of the application.\n"
    " \t1. Random\n"
    "\t2. Remote Net\n"
    "\t3. Local Net\n"
    "\n"
    "ACTION(S):\n"
    " This simulation will make this application\n"
    " choose a random host in this network that\t\n"
    " provides the desired service.\n"
    "\n";

// For a search of the whole network. Takes application, port, protocol, then application and
// protocol again for the suggestion; the port is a %d and must stay an int in second place.
const char *const tpal_log_text_E1 =
    "ERROR(S):\n"
    " Unable to open transport connection\n"
    " for application \"%s\"\n"
    " on port number \"%d\"\n"
    " with the protocol \"%s\"\n"
    "\n"
    "CAUSE(S):\n"
    " No host was found to respond to the\n"
    " opening of this client session\n"
    "\n"
    " A random host was specified, but\n"
    " none were found anywhere in the\n"
    " network to match the specifications\n"
    "\n"
    "SUGGESTIONS:\n"
    " Configure a server on the network\n"
    " for supporting \"%s\" using\n"
    " \"%s\" as the transport protocol\n";

// For a search limited to the own subnet. It names the application once more than the network-wide
// text, in the cause, so it takes six values instead of five.
const char *const tpal_log_text_E2 =
    "ERROR(S):\n"
    " Unable to open transport connection\n"
    " for application \"%s\"\n"
    " on port number \"%d\"\n"
    " with the protocol \"%s\"\n"
    "\n"
    "CAUSE(S):\n"
    " No host was found to respond to the\n"
    " opening of this client session\n"
    " A local host, \"Local Net\", was\n"
    " specified for the application:\n"
    " \"%s\", but none were found in the\n"
    " same subnet which matched the\n"
    " specifications\n"
    "\n"
    "SUGGESTIONS:\n"
    " 1) Configure a server on the same\n"
    "    subnet for the application: \"%s\"\n"
    "    utilizing the \"%s\" protocol\n"
    " 2) Change the server specification\n"
    "    to \"Random\" or \"Remote Net\" if\n"
    "    there are other servers in the\n"
    "    network for that application\n"
    "    and protocol\n";

// For a search outside the own subnet. Its conversions run in the same order as those of the local
// text, so both are called with identical argument lists.
const char *const tpal_log_text_E3 =
    "ERROR(S):\n"
    " Unable to open transport connection\n"
    " for application \"%s\"\n"
    " on port number \"%d\"\n"
    " with the protocol \"%s\"\n"
    "\n"
    "CAUSE(S):\n"
    " No host was found to respond to the\n"
    " opening of this client session\n"
    " A  remote host, \"Remote Net\", was\n"
    " specified for the application:\n"
    " \"%s\", but none were found outside\n"
    " the subnet which matched the\n"
    " specifications\n"
    "\n"
    "SUGGESTIONS:\n"
    " 1) Configure a server outside the \n"
    "    subnet for the application: \"%s\"\n"
    "    utilizing the \"%s\" protocol\n"
    " 2) Change the server specification\n"
    "    to \"Random\" or \"Local Net\" if\n"
    "    there are servers in the same\n"
    "    subnet for that application\n"
    "    and protocol\n";

// Goes to the results log whichever search failed, and so speaks only of the application and
// refers the reader to the configuration entries for the cause.
const char *const tpal_log_text_E4 =
    "SYMPTOM(S):\n"
    " Application load is lower than expected\n"
    " for application \"%s\"\n"
    "\n"
    "CAUSE(S):\n"
    " No host was found to serve this\n"
    " application\n"
    "\n"
    "SUGGESTIONS:\n"
    " Check configuration entries in this\n"
    " simulation log for suggestions\n";

// Used when the application is named "Custom": it adds the LAN server and "Multi-tier Application"
// cause and suggestion that the plain text lacks. Its ten conversions must stay in step with those
// of the plain text, as one call serves both.
const char *const tpal_log_text_F1 =
    "ERROR(S):\n"
    " Unable to open transport connection\n"
    " to host: \"%s\"\n"
    " for application: \"%s\"\n"
    " on port number: \"%d\"\n"
    " with the protocol: \"%s\"\n"
    "\n"
    "CAUSE(S):\n"
    " 1) No server was configured with a\n"
    "    \"Server Address\" of \"%s\"\n"
    " 2) In case of using LAN nodes, the\n"
    " \t LAN server is not supporting \n"
    " \t \"Multi-tier Application\" ,if it is\n"
    "    specified as a destination address\n"
    "    for any record in the profile\n"
    " 3) The server was not configured\n"
    "    with the application: \"%s\"\n"
    "    or the protocol: \"%s\"\n"
    " 4) The wrong \"Transport Protocol\"\n"
    "    was specified at the client\n"
    "\n"
    "SUGGESTIONS:\n"
    " 1) Verify that there is a server\n"
    "    with the attributes \"Server\n"
    "    Address\" set as \"%s\"\n"
    "    and \"Transport Protocol\" for\n"
    "    the application \"%s\"\n"
    "    set to \"%s\"\n"
    " 2) In case of LAN node support the\n"
    " \t \"Multi-tier Application\" service\n"
    "\t on the LAN node's server\n"
    " 3) Change the server name specified\n"
    "    in this client to refer to a\n"
    "    valid server, or if the\n"
    "    \"Server Address\" for the\n"
    "    server is not set, specify one\n"
    "    appropriate random server\n";

// Used for every application name other than "Custom". Takes host, application, port and protocol,
// then host, application and protocol twice more, for the causes and for the suggestions.
const char *const tpal_log_text_F2 =
    "ERROR(S):\n"
    " Unable to open transport connection\n"
    " to host: \"%s\"\n"
    " for application: \"%s\"\n"
    " on port number: \"%d\"\n"
    " with the protocol: \"%s\"\n"
    "\n"
    "CAUSE(S):\n"
    " 1) No server was configured with a\n"
    "    \"Server Address\" of \"%s\"\n"
    " 2) The server was not configured\n"
    "    with the application: \"%s\"\n"
    "    or the protocol: \"%s\"\n"
    " 3) The wrong \"Transport Protocol\"\n"
    "    was specified at the client\n"
    "\n"
    "SUGGESTIONS:\n"
    " 1) Verify that there is a server\n"
    "    with the attributes \"Server\n"
    "    Address\" set as \"%s\"\n"
    "    and \"Transport Protocol\" for\n"
    "    the application \"%s\"\n"
    "    set to \"%s\"\n"
    " 2) Change the server name specified\n"
    "    in this client to refer to a\n"
    "    valid server, or if the\n"
    "    \"Server Address\" for the\n"
    "    server is not set, specify one\n"
    "    appropriate random servers\n";

// Takes the object id the interrupt came from as a %d, then the protocol name. The id comes first
// although the writer receives it as its second parameter.
const char *const tpal_log_text_G1 =
    "ERROR(S):\n"
    " Unable to forward an interrupt to\n"
    " the appropriate application\n"
    "\n"
    "CAUSE(S):\n"
    " The interrupt from %d was for a\n"
    " protocol: \"%s\", which is not\n"
    " configured on this node\n"
    "\n"
    "SUGGESTIONS:\n"
    " 1) For custom built node models,\n"
    "    ensure the the protocol modules\n"
    "    are directly connect the TPAL\n"
    "    module, and they are correctly\n"
    "    registered using NMU_PR\n"
    " 2) For standard or nodeforge\n"
    "    models, please contact your\n"
    "    Velmar support representative\n";

// Differs from the text above in that no transport interface could be determined at all, so there
// is no protocol to name and only the source id is filled in.
const char *const tpal_log_text_H1 =
    "ERROR(S):\n"
    " Unable to forward an interrupt to\n"
    " the appropriate application\n"
    "\n"
    "CAUSE(S):\n"
    " The interrupt from %d was not able\n"
    " to be routed to a transport inteface\n"
    "\n"
    "SUGGESTIONS:\n"
    " 1) For custom built node models,\n"
    "    ensure the the protocol modules\n"
    "    are correctly using the ICI\n"
    "    interfaces\n"
    " 2) For standard or nodeforge\n"
    "    models, please contact your\n"
    "    Velmar support representative\n";

// The three conversions all take the protocol name: the open that failed, the layer that could not
// process it, and the errors to look for in the log.
const char *const tpal_log_text_I1 =
    "ERROR(S):\n"
    " The application detected that the %s Open\n"
    " failed\n"
    "\n"
    "CAUSE(S):\n"
    " %s was unable to process this request\n"
    "\n"
    "SUGGESTIONS:\n"
    " Please check the Simulation Log for\n"
    " %s errors at this same time\n"
    "\n";

// The results log counterpart, again with the protocol name in all three places.
const char *const tpal_log_text_I2 =
    "SYMPTOM(S):\n"
    " %s Application traffic is lower than\n"
    " expected\n"
    "\n"
    "CAUSE(S):\n"
    " %s was unable to process an open request\n"
    " from the application\n"
    "\n"
    "SUGGESTIONS:\n"
    " Please check the Simulation Log for\n"
    " %s errors at this same time\n"
    "\n";

// Has no conversions. It is written when discovery finds no IP process on the node, in
// tpal_ip_node_addrs_register.
const char *const tpal_log_text_J1 =
    "ERROR(S):\n"
    " Attempting to run an application over\n"
    " TCP/IP, on a node which does not have\n"
    " an IP stack\n"
    "\n"
    "CAUSE(S):\n"
    " Setting the \"Transport\" attribute to\n"
    " \"TCP\" or \"UDP\" on this node\n"
    "\n"
    "SUGGESTIONS:\n"
    " Choose appropriate \"Transport\" settings\n"
    " for the *_wrkstn and *_server nodes in\n"
    " this network\n";

// Written when discovery finds more than one IP process. The node still carries on with the first
// record, so this is a hint about possible trouble and not the end of the setup.
const char *const tpal_log_text_K1 =
    "SYMPTOM(S):\n"
    " Application sessions may not be\n"
    " established\n"
    "\n"
    "CAUSE(S):\n"
    " Multiple IP stacks were present in this\n"
    " node model, and only one (randomly) was\n"
    " used for the appllications on this node\n"
    "\n"
    "SUGGESTIONS:\n"
    " 1) Verify the correct node model is being \n"
    "    used\n"
    " 2) Choose a node model with a single TCP/IP\n"
    "    stack\n";

// Shared by two cases in tpal_ip_node_addrs_register: the address table has no rows or cannot be
// read, or its rows were read but every address was the default one. The causes listed therefore
// cover both.
const char *const tpal_log_text_L1 =
    "ERROR(S):\n"
    " No IP address was configured for a node\n"
    " which is attempting to send or receive\n"
    " application traffic over TCP/IP\n"
    "\n"
    "CAUSE(S):\n"
    " 1) The attribute \"IP Address Information\"\n"
    "    was set to \"No IP Addresses\"\n"
    " 2) None of the specified IP addresses\n"
    "    were valid\n"
    " 3) The application attempted to open a \n"
    "    session before IP Auto Addressing\n"
    "    had completed\n"
    " 4) A standalone node was used in \n"
    "    conjunction with IP auto addressing\n"
    "\n"
    "SUGGESTIONS:\n"
    " 1) Set the  \"IP Address Information\" field\n"
    "    to have a count of at least \"1\", leaving\n"
    "    the address to \"Auto Assigned\" if a\n"
    "    specified address is not required\n"
    " 2) If a user-written application is being\n"
    "    used, ensure that it is not opening the\n"
    "    connection too early - contact your\n"
    "    Velmar support representative for\n"
    "    assistance\n"
    " 3) If this is a standalone node, \n"
    "    comfigure a valid IP address\n";

// Takes the address that was used, as text the caller has already formatted.
const char *const tpal_log_text_M1 =
    "ERROR(S):\n"
    " Multiple IP addresses were specified for a \n"
    " node which is running TCP/IP applications\n"
    "\n"
    " This first IP address was used: %s\n"
    "\n"
    " This may cause problems if this node does not\n"
    " have IP routing enabled\n"
    "\n"
    "CAUSE(S):\n"
    " There were multiple IP addresses configured\n"
    " on this node\n"
    "\n"
    "SUGGESTIONS:\n"
    " 1) Check that there are indeed multiple IP\n"
    "    interfaces on this node, and if not\n"
    "    configure only a single IP address\n"
    "\n"
    " 2) If the node does have multiple IP addresses\n"
    "    ensure that the \"IP Routing Function\" is\n"
    "    enabled\n";

// Tells the same story from the side of its effects, with the address placed under the cause
// instead of the error.
const char *const tpal_log_text_M2 =
    "SYMPTOM(S):\n"
    " 1) Application and TCP or UDP connections\n"
    "    are not being established\n"
    "\n"
    " 2) Application traffic is lower than expected\n"
    "\n"
    "CAUSE(S):\n"
    " There were multiple IP addresses configured\n"
    " on this node, but only a single interface\n"
    " can be used by the applications\n"
    "\n"
    " This first IP address was used: %s\n"
    "\n"
    "SUGGESTIONS:\n"
    " 1) Check that there are indeed multiple IP\n"
    "    interfaces on this node, and if not\n"
    "    configure only a single IP address\n"
    "\n"
    " 2) If the node does have multiple IP addresses\n"
    "    ensure that the \"IP Routing Function\" is\n"
    "    enabled\n";

// Takes the protocol name, which here describes the kind of application open that failed.
const char *const tpal_log_text_N1 =
    "ERROR(S):\n"
    " %s application open failed because the\n"
    " local IP address could not be located in\n"
    " the host file (application registry)\n"
    "\n"
    "CAUSE(S):\n"
    " Initilization problems with the TPAL\n"
    " application\n"
    "\n"
    "SUGGESTIONS:\n"
    " Contact your Velmar support representative\n";

// Carries the same single value as the protocol log text, but places it in the cause, after the
// lower traffic that a reader of the results notices first.
const char *const tpal_log_text_N2 =
    "ERROR(S):\n"
    " Application traffic load is lower than expected\n"
    "\n"
    "CAUSE(S):\n"
    " Initilization problems with the TPAL\n"
    " application\n"
    "\n"
    " %s application open failed because the\n"
    " local IP address could not be located in\n"
    " the host file (application registry)\n"
    "\n"
    "SUGGESTIONS:\n"
    " Contact your Velmar support representative\n";

// Takes the protocol four times: the failed open, the active sessions, the missing close
// indications and the suggestion to run fewer sessions.
const char *const tpal_log_text_O1 =
    "ERROR(S):\n"
    " %s Open failed - all ephemeral ports are in\n"
    " use\n"
    "\n"
    "CAUSE(S):\n"
    " 1) A large number of %s session are active\n"
    "    on this node\n"
    " 2) %s close indications are not being\n"
    "    received\n"
    "\n"
    "SUGGESTIONS:\n"
    " 1) Keep fewer %s application sessions active\n"
    "    by reducing the number of applications on\n"
    "    this node, or reducing the session length\n"
    "    for these sessions\n"
    "\n"
    " 2) Contact your Velmar support representative\n"
    "    for additional help\n";

// Moves the failed open into the cause but keeps four protocol conversions, so the same argument
// list fits both texts.
const char *const tpal_log_text_O2 =
    "SYMPTOM(S):\n"
    " Application traffic is lower than expected\n"
    "\n"
    "CAUSE(S):\n"
    " %s open failed - all ephemeral ports are in\n"
    " use, because:\n"
    " 1) A large number of %s session are active\n"
    "    on this node\n"
    " 2) %s close indications are not being\n"
    "    received\n"
    "\n"
    "SUGGESTIONS:\n"
    " 1) Keep fewer %s application sessions active\n"
    "    by reducing the number of applications on\n"
    "    this node, or reducing the session length\n"
    "    for these sessions\n"
    "\n"
    " 2) Contact your Velmar support representative\n"
    "    for additional help\n";

// Takes the TCP connection id as a %d; it is the only value that tells one such entry from
// another.
const char *const tpal_log_text_P1 =
    "ERROR(S):\n"
    " Received data or indication from TCP for nonexistent\n"
    " session\n"
    "\n"
    " The connection ID does not match any known \n"
    " application sessions\n"
    " Connection ID: %d\n"
    "\n"
    "CAUSE(S):\n"
    " There are multiple application layers above IP\n"
    "\n"
    "SUGGESTIONS:\n"
    " 1) If this is a custom built node, modify\n"
    "    this model to have only a single TCP and\n"
    "   TPAL layer\n"
    "\n"
    " 2) If this node model was provided, please\n"
    "    contact your Velmar support representative\n"
    "    for additional help\n";

// Has no conversions, so repeated entries would be identical; its writer limits it through a flag.
const char *const tpal_log_text_Q1 =
    "ERROR(S):\n"
    " Received open indication from TCP for unknown\n"
    " session\n"
    "\n"
    "CAUSE(S):\n"
    " There are multiple application layers above\n"
    " TCP in this node model\n"
    "\n"
    "SUGGESTIONS:\n"
    " If this node model was provided, please\n"
    " contact your Velmar support representative\n"
    " for additional help\n";

// Has no conversions. It concerns an open that asks for both roles at once, which its cause
// section puts down to the layer above TPAL.
const char *const tpal_log_text_R1 =
    "ERROR(S):\n"
    " A TCP open was received which specified\n"
    " both passive and active options\n"
    "\n"
    "CAUSE(S):\n"
    " Incorrect protocol in application layer\n"
    " above TPAL\n"
    "\n"
    "SUGGESTIONS:\n"
    " If the application is custom built,\n"
    " verify that the interfaces with TPAL are\n"
    " correct\n"
    "\n";

// Has no conversions and may describe normal behavior, as it says itself, which is a reason for
// its writer to hold back repeats.
const char *const tpal_log_text_S1 =
    "ERROR(S):\n"
    " The application issued a SEND command\n"
    " for a closed session\n"
    "\n"
    "CAUSE(S):\n"
    " The application has not yet processed the\n"
    " CLOSE from TCP\n"
    "\n"
    "SUGGESTIONS:\n"
    " This may be normal behavior for some\n"
    " applications\n";

// Unlike the closed-session text, this one tells the reader that the data is queued and sent once
// the session is established, so the entry does not stand for lost data.
const char *const tpal_log_text_T1 =
    "ERROR(S):\n"
    " The application issued a SEND command\n"
    " for an unconfirmed session\n"
    "\n"
    "CAUSE(S):\n"
    " The application has not waited for the\n"
    " OPEN indication to be reveived from TCP\n"
    " before attempting to send data\n"
    "\n"
    "SUGGESTIONS:\n"
    " This may be normal behavior for some\n"
    " applications\n"
    "\n"
    " This data will be queued and sent if\n"
    " and when the session later becomes fully\n"
    " established\n"
    "\n";

// Takes the unknown address in printable form. It asks for no action, since a peer with several
// interfaces may use an address that was not registered.
const char *const tpal_log_text_U1 =
    "ERROR(S):\n"
    " An indication was received for an IP\n"
    " address which was not found in the host\n"
    " file (address registry)\n"
    "\n"
    " IP address: %s\n"
    "\n"
    "CAUSE(S):\n"
    " TCP Connection may have been made with\n"
    " ndoe which has multiple interfaces\n"
    "\n"
    "SUGGESTIONS:\n"
    " This is a possible configuration error\n"
    " but will not result in any incorrect \n"
    " results\n"
    " No action may be required\n";

}  // namespace

void tpal_notification_log_init(void) {
    // When the handles are not created by this call there is nothing further to set up, and the
    // limit keeps the value it had.
    if (!tpal_notif_log_handles_create()) return;
    /* Read as the other limits are; the layer writes no low-level entries. */
    tpal_log_state.low_level_limit =
        nmu_notif_log_limit_get("TPAL Low-Level Log Message Limit", TpalC_Notif_Log_Low_Level_Default_Limit);
}

// Reports that the address this module wants is already held by another module. Both nodes are
// named so that the user can find the two settings that clash.
void tpal_auto_addr_dup_log_write(const char *addr, Objid other_module) {
    // Both names start as "Unknown" so that the entry can still be written when a module has no
    // valid parent or no name is looked up.
    char own_name[NmuC_Tan_Hname_Size] = "Unknown";
    char other_name[NmuC_Tan_Hname_Size] = "Unknown";
    // The ids at hand are those of modules, while the text speaks of nodes, so the parent of each
    // is taken. The own side is the module that is running when the call is made.
    Objid own_node = prim_topo_parent(prim_id_self());
    Objid other_node = prim_topo_parent(other_module);
    if (own_node != PRIMC_OBJID_INVALID) nmu_tan_hname_get(own_node, NMU_TEXT_BUF(own_name));
    if (other_node != PRIMC_OBJID_INVALID) nmu_tan_hname_get(other_node, NMU_TEXT_BUF(other_name));
    prim_prg_log_entry_write(tpal_conf_log_handle, tpal_log_text_A1, addr, own_name, other_name);
}

// The parameters come as protocol, application, but the texts want the application first; take
// care not to swap them, as both are strings and the compiler would not notice.
void tpal_reg_prot_unsupport_log_write(const char *protocol, const char *application) {
    protocol = tpal_log_known(protocol);
    application = tpal_log_known(application);
    // For application "Web" and protocol "TCP" the values read Web, TCP, TCP here and Web, TCP in
    // the results entry below.
    prim_prg_log_entry_write(tpal_conf_log_handle, tpal_log_text_B1, application, protocol, protocol);
    prim_prg_log_entry_write(tpal_results_log_handle, tpal_log_text_B2, application, protocol);
}

void tpal_open_prot_unsupport_log_write(const char *protocol, const char *application) {
    protocol = tpal_log_known(protocol);
    application = tpal_log_known(application);
    prim_prg_log_entry_write(tpal_conf_log_handle, tpal_log_text_C1, application, protocol, protocol);
    // The application goes in twice because the results text names it under both the symptom and
    // the cause.
    prim_prg_log_entry_write(tpal_results_log_handle, tpal_log_text_C2, application, application, protocol);
}

void tpal_remote_host_set_to_random_log_write(const char *application) {
    // The name is passed on as it is, without the "Unknown" replacement, so the caller has to
    // supply a real string.
    prim_prg_log_entry_write(tpal_conf_log_handle, tpal_log_text_D1, application);
}

// Picks the configuration text by the kind of random host that was asked for, then adds the
// results entry.
void tpal_random_host_not_found_log_write(const char *host_spec, const char *application, int port,
                                          const char *protocol) {
    // Replacing NULL first also makes the strcmp calls below valid; a missing specification
    // becomes "Unknown", which matches none of the three.
    host_spec = tpal_log_known(host_spec);
    application = tpal_log_known(application);
    protocol = tpal_log_known(protocol);
    /* By text: the caller may hold a copy of a constant's text. */
    if (strcmp(host_spec, "Random TPAL Host") == 0)
        prim_prg_log_entry_write(tpal_conf_log_handle, tpal_log_text_E1, application, port, protocol, application,
                                 protocol);
    else if (strcmp(host_spec, "Random, Local TPAL Host") == 0)
        prim_prg_log_entry_write(tpal_conf_log_handle, tpal_log_text_E2, application, port, protocol, application,
                                 application, protocol);
    else if (strcmp(host_spec, "Random, Remote TPAL Host") == 0)
        prim_prg_log_entry_write(tpal_conf_log_handle, tpal_log_text_E3, application, port, protocol, application,
                                 application, protocol);
    // Outside the if chain on purpose of coverage: a host specification that matches none of the
    // three texts still leaves this one entry, only without a configuration entry to explain it.
    prim_prg_log_entry_write(tpal_results_log_handle, tpal_log_text_E4, application);
}

// Reports a named host that could not be resolved to a server; failed random choices go through
// tpal_random_host_not_found_log_write instead.
void tpal_host_not_found_log_write(const char *host, const char *application, int port, const char *protocol) {
    host = tpal_log_known(host);
    application = tpal_log_known(application);
    protocol = tpal_log_known(protocol);
    // The comparison is exact and case-sensitive, so "custom" gets the plain text. It relies on
    // the NULL replacement just above.
    const char *text = strcmp(application, "Custom") == 0 ? tpal_log_text_F1 : tpal_log_text_F2;
    // The argument list follows the ten conversions of both texts: the four values once with the
    // port, then host, application and protocol twice without it.
    prim_prg_log_entry_write(tpal_conf_log_handle, text, host, application, port, protocol, host, application, protocol,
                             host, application, protocol);
}

void tpal_bad_prot_ind_log_write(const char *protocol, Objid source) {
    // The source id is placed before the protocol because the text mentions it first; the wrong
    // order would hand a pointer to a %d.
    prim_prg_log_entry_write(tpal_prot_log_handle, tpal_log_text_G1, source, tpal_log_known(protocol));
}

void tpal_bad_source_ind_log_write(Objid source) {
    prim_prg_log_entry_write(tpal_prot_log_handle, tpal_log_text_H1, source);
}

void tpal_open_failed_log_write(const char *protocol) {
    // The protocol is used without a NULL replacement in both entries, so callers must pass a
    // name.
    prim_prg_log_entry_write(tpal_prot_log_handle, tpal_log_text_I1, protocol, protocol, protocol);
    prim_prg_log_entry_write(tpal_results_log_handle, tpal_log_text_I2, protocol, protocol, protocol);
}

void tpal_no_ip_log_write(void) { prim_prg_log_entry_write(tpal_conf_log_handle, tpal_log_text_J1); }

void tpal_multi_ip_log_write(void) { prim_prg_log_entry_write(tpal_conf_log_handle, tpal_log_text_K1); }

void tpal_no_ip_addr_log_write(void) { prim_prg_log_entry_write(tpal_conf_log_handle, tpal_log_text_L1); }

// Writes the cause and the symptom with the same text. The string is only read here, so the caller
// keeps ownership of it.
void tpal_multi_ip_addr_log_write(const char *ip_addr) {
    prim_prg_log_entry_write(tpal_conf_log_handle, tpal_log_text_M1, ip_addr);
    prim_prg_log_entry_write(tpal_results_log_handle, tpal_log_text_M2, ip_addr);
}

void tpal_no_tpal_addr_log_write(const char *protocol) {
    prim_prg_log_entry_write(tpal_prot_log_handle, tpal_log_text_N1, protocol);
    prim_prg_log_entry_write(tpal_results_log_handle, tpal_log_text_N2, protocol);
}

void tpal_port_unavail_log_write(const char *protocol) {
    // One argument for each of the four conversions: with "TCP" the entry opens with "TCP Open
    // failed" and later speaks of "TCP session" and "TCP close indications".
    prim_prg_log_entry_write(tpal_prot_log_handle, tpal_log_text_O1, protocol, protocol, protocol, protocol);
    prim_prg_log_entry_write(tpal_results_log_handle, tpal_log_text_O2, protocol, protocol, protocol, protocol);
}

// Has no once-only flag, so each call writes its own entry; the connection id makes repeated ones
// worth having.
void tpal_tcp_no_sess_log_write(int conn_id) {
    prim_prg_log_entry_write(tpal_conf_log_handle, tpal_log_text_P1, conn_id);
}

void tpal_tcp_stat_match_log_write(void) {
    // A true result means the entry is to be skipped. Whether the handles exist is passed along
    // with the flag, so the helper can take into account that an entry may not be writable yet.
    if (nmu_notif_log_once(&tpal_log_state.stat_match_written, tpal_notif_log_handles_created())) return;
    prim_prg_log_entry_write(tpal_conf_log_handle, tpal_log_text_Q1);
}

void tpal_tcp_active_passive_log_write(void) { prim_prg_log_entry_write(tpal_prot_log_handle, tpal_log_text_R1); }

void tpal_tcp_closed_send_log_write(void) {
    // Uses a flag of its own, so an earlier entry about an unconfirmed session does not suppress
    // this one. The flag covers the whole simulation, not a single session or node.
    if (nmu_notif_log_once(&tpal_log_state.closed_send_written, tpal_notif_log_handles_created())) return;
    prim_prg_log_entry_write(tpal_prot_log_handle, tpal_log_text_S1);
}

void tpal_tcp_unconf_send_log_write(void) {
    // Applications may send early many times in a run; the flag keeps those sends from filling the
    // protocol log with the same text.
    if (nmu_notif_log_once(&tpal_log_state.unconf_send_written, tpal_notif_log_handles_created())) return;
    prim_prg_log_entry_write(tpal_prot_log_handle, tpal_log_text_T1);
}

void tpal_tcp_tpal_unknown_log_write(IpT_Address addr) {
    char addr_str[32];
    ip_address_print(NMU_TEXT_BUF(addr_str), addr);
    prim_prg_log_entry_write(tpal_prot_log_handle, tpal_log_text_U1, addr_str);
}
