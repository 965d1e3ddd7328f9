/*
 * ip_notif_log_support.cpp: the IP log handles and message writers
 * (ip_notif_log_*, ipnl_*).
 *
 * Every writer copies its handle and hands its fixed text, with its values,
 * to the kernel, which formats it printf-style. The texts are reproduced as
 * the IP layer has always written them, odd spacing, tabs and misspellings
 * included: readers of old logs search for them.
 *
 * Node names come from ipnl_ipaddr_to_nodename: the address's index in
 * "ip_table" (ip_rtab_addr_convert), its owning node, and that node's
 * hierarchical name.
 */
#include "ip_notif_log_support.h"

#include "ip_cmn_rte_table.h"
#include "ip_rtab.h"
#include "nato.h"
#include "nmu_notif_log.h"
#include "nmu_tan.h"
#include "sim_library.h"

// Turns events noticed by the IP model into readable simulation-log entries, filed under handles
// for configuration errors and warnings, protocol errors and warnings, result warnings, packet
// drops and radio interface assignment. ip_notif_log_handles_init has to run first, because a
// writer reads its handle variable at the moment it is called. Callers pass ids, addresses or
// text; small helpers turn addresses and objects into names held in stack buffers, and these fill
// the gaps in a fixed text. Three writers are limited by run-wide flags, which ipnl_reset clears
// together with the cached "ip_table" handle. Writers report and return: ending the run is the
// separate job of ipnl_sim_terminate.
NMU_NOTIF_LOG_HANDLES_DEFINE(IP_NOTIF_LOG_HANDLES, ipnl)

/* The causes and suggestions that every routing-table import error ends
 * with; `stop` is the one place where the texts differ (a full stop after
 * "eport file" or none). */
#define IPNL_IMPORT_CAUSES_AND_RERUN(stop)              \
    "1. The export file has been modified after\n"      \
    "   'exporting' it.\n"                              \
    "2. The scenario which 'imported' the file\n"       \
    "   is not the same as the scenario that\n"         \
    "   'exported' it.\n"                               \
    "   Even small changes in the network model\n"      \
    "   can cause such problems.\n"                     \
    "\n"                                                \
    "SUGGESTIONS:\n"                                    \
    "1. Rerun the simulation for this scenario\n"       \
    "   with the simulation attribute \"IP Routing\n"   \
    "   Table Export/Import\" set to \"Export\"\n"      \
    "   to recreate the routing tables eport file" stop \
    "\n"                                                \
    "2. Rerun the simulation for this scenario with\n"  \
    "   Export/Import simulation attribute set to\n"    \
    "   \"Import\".\n"

namespace {

// Serves two purposes: it is the text placed in a name buffer before a lookup is tried, and the
// column name printed for a static-route column beyond the known ones.
const char *const ipnl_unknown_name = "Unknown";

/* Once-only writers. */
int ipnl_mcastrcv_written = 0;
// These flags belong to the process and not to a node, so once one node has caused an entry, the
// same event on another node adds nothing for the rest of the run. One flag per writer keeps them
// independent: a firewall entry does not use up the multicast one.
int ipnl_rte_table_from_file_written = 0;
int ipnl_firewall_reject_written = 0;

/* "ip_table", fetched on the first name lookup. */
int ipnl_ip_table_fetched = 0;
// NULL has two meanings here, told apart by ipnl_ip_table_fetched: with the flag at 0 nothing has
// been asked for yet, with the flag at 1 the fetch itself gave NULL. Test the flag, not the
// pointer, to decide whether a fetch is still due.
NatoT_Table *ipnl_ip_table = NULL;

// Puts the file's static state back to its starting values, so that a further simulation in the
// same process writes its once-only entries again and fetches its own table handle. Any static
// added to this namespace that holds something from a run has to be cleared here as well.
void ipnl_reset(void) {
    ipnl_mcastrcv_written = 0;
    ipnl_rte_table_from_file_written = 0;
    ipnl_firewall_reject_written = 0;
    // The flag and the handle are cleared as a pair. Clearing the handle alone would leave the
    // flag at 1, and ipnl_ipaddr_to_nodename would then skip the fetch and report addresses as
    // invalid for the whole next run. Clearing the flag alone would still work, but would leave a
    // handle from the finished run lying around until the next lookup.
    ipnl_ip_table_fetched = 0;
    ipnl_ip_table = NULL;
}

// Registers ipnl_reset with the simulation library. Nothing in this file calls ipnl_reset
// directly, so the once-only flags and the table cache depend on this line to be cleared between
// runs.
SIM_LIBRARY_RESET(ipnl_reset);

/* 0 when a once-only writer is to write its entry now. */
int ipnl_log_once(int *written) { return nmu_notif_log_once(written, ipnl_log_handles_created()); }

/* A node-name text as the writers use it: filled with "Unknown", then the
 * name of the node owning addr. */
struct IpnlT_Name {
    // Capacity for a complete hierarchical name or for a single object's "name" attribute. Both
    // are written through calls that are given this size, so changing the constant needs no change
    // in the helpers.
    char text[IpC_Notif_Log_Name_Size];
};

// Shared by the writers that must tell the user which node an address belongs to. It goes through
// ipnl_ipaddr_to_nodename and so inherits its behaviour: an address without an entry gives the
// invalid-address text, and a run without "ip_table" is ended during the lookup, before the
// calling writer has logged anything.
void ipnl_name_of_address(IpnlT_Name *name, IpT_Address addr) {
    // The buffer comes uninitialised from the writer's stack, so it gets a terminated string
    // before the lookup is tried. The lookup's own failure branches then replace this with the
    // invalid-address text, so the two texts stand for different outcomes.
    nmu_text_copy(NMU_TEXT_BUF(name->text), ipnl_unknown_name);
    ipnl_ipaddr_to_nodename(addr, NMU_TEXT_BUF(name->text));
}

/* The "name" attribute of obj, or "Unknown" when it cannot be read. */
void ipnl_name_of_object(IpnlT_Name *name, Objid obj) {
    // The fill has to come before the read: the outcome of the attribute read is not examined, so
    // whatever stands in the buffer afterwards is what gets printed. Swapping the two lines would
    // replace every good name with the default.
    nmu_text_copy(NMU_TEXT_BUF(name->text), ipnl_unknown_name);
    prim_ima_obj_attr_text_get(obj, "name", name->text, sizeof name->text);
}

// The same idea as IpnlT_Name, for the printed form of an address. Being a separate type with its
// own size, it cannot be passed by mistake where a node name is expected.
struct IpnlT_Dotted {
    char text[IpC_Address_Text_Size];
};

// Used where a writer receives an IpT_Address, since the log text can take an address only as a
// string. Writers that receive the address as text already print that text and do not need this
// step.
void ipnl_dotted(IpnlT_Dotted *dotted, IpT_Address addr) { ip_address_print(NMU_TEXT_BUF(dotted->text), addr); }

}  // namespace

// Creates the handles that the writers file their entries under. Call it before any writer: each
// of them copies its handle variable on entry, so a handle created later has no effect on an entry
// already written. The once-only writers also pass on whether creation has taken place.
void ip_notif_log_handles_init(void) { ipnl_log_handles_create(); }

// Ends the run with a general message that sends the user to the simulation log, and writes no log
// entry of its own. A caller should therefore write the specific entry first, as nothing can be
// added from the simulation once it has ended.
void ipnl_sim_terminate(void) {
    // The strings are consecutive lines of one message: the second sentence starts in the second
    // string and runs on through the third and fourth. They are separate arguments, so shortening
    // or moving one changes how the sentence reads on the next line.
    prim_sim_end("An error has been detected by the IP model.",
                 "Check the simulation log for details. If the simulation log was not",
                 "enabled, rerun the simulation after enabling this feature in the", "Project/Simulation Editor.");
}

// Writes the hierarchical name of the node owning addr into buf, in three steps: address to table
// index, index to node object, object to name. If either of the first two steps finds nothing, buf
// receives IpC_Notif_Log_Invalid_Addr_Name and the function returns early, so callers get a
// printable text in those cases and need no status. For example, an address converted to index 7
// leads to the node recorded for entry 7, and that node's name is what the log shows.
void ipnl_ipaddr_to_nodename(IpT_Address addr, NmuT_Text_Buf buf) {
    /* The conversion ends the simulation when "ip_table" does not exist, so
     * the handle fetched after it is never null for want of the table. */
    int index = ip_rtab_addr_convert(addr);
    // An index of -1 means that the address has no entry in the table. It has to be caught before
    // the owner lookup below, which would otherwise be asked for entry -1.
    if (index == -1) {
        nmu_text_copy(buf, IpC_Notif_Log_Invalid_Addr_Name);
        return;
    }
    // Fetching is left until an address has been converted successfully, so a run whose log
    // entries need no node names does not look the table up here at all. Later calls reuse the
    // stored handle.
    if (!ipnl_ip_table_fetched) {
        // Set whatever the fetch returns, so the table is looked up at most once between resets. A
        // NULL result is remembered too and is dealt with by the test that follows.
        ipnl_ip_table_fetched = 1;
        ipnl_ip_table = nato_table_handle_get("ip_table");
    }
    // Folds two failures into one: a NULL table handle is turned into PRIMC_OBJID_INVALID, the
    // same value that the next test checks for an entry without an owning node. This also keeps
    // the owner lookup from being called with a NULL table.
    Objid node = ipnl_ip_table != NULL ? nato_table_address_node_objid_get(ipnl_ip_table, index) : PRIMC_OBJID_INVALID;
    if (node == PRIMC_OBJID_INVALID) {
        nmu_text_copy(buf, IpC_Notif_Log_Invalid_Addr_Name);
        return;
    }
    // Reached only with a valid node object. The name is written straight into the caller's
    // buffer, whose size travels with it in buf, so no intermediate copy is needed.
    nmu_tan_hname_get(node, buf);
}

/* ---- configuration errors ---- */

void ipnl_cfgerr_multiple_rte_protocol(void) {
    Loghandle log = ip_config_error_loghndl;
    // There are no values here, yet the text is still treated as a printf-style format. A literal
    // percent sign added to this or any other text in the file would have to be doubled, or it
    // would be read as the start of a conversion.
    prim_prg_log_entry_write(log,
                             "ERROR(s):\n"
                             "The network model has been configured with \n"
                             "more than one routing protocol.  E.g Some\t\n"
                             "routers could have been configured to\t\t\n"
                             "run RIP while some others might have  \t\t\n"
                             "OSPF or IGRP running.\t\t\t\t\t\t\n"
                             "SUGGESTION(S):\n"
                             "Configure all the routers to use the same\t\n"
                             "routing protocol. Edit the attribute\t\t\n"
                             "\"IP Routing Information\" so that the \t\n"
                             "entire network runs the same routing protocol\n");
}

// For a node left without a default gateway while automatic addressing is off, which means nothing
// will supply one. The text speaks of "this node" without naming it, so the call makes sense from
// the context of the node concerned.
void ipnl_cfgerr_defgtwy(void) {
    Loghandle log = ip_config_error_loghndl;
    prim_prg_log_entry_write(log,
                             "ERROR(S):\n"
                             " The \"IP Auto Addressing\" sim. attr. is\n"
                             " set to \"Disabled\" but the \"Default\n"
                             "Gateway\" attr. is not explicitly set by\n"
                             " the user.\n"
                             "\n"
                             "POSSIBLE CAUSE(S):\n"
                             " Same as above.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             " 1. Set the \"Default Gateway\" attribute\n"
                             "    on this node to the IP address of a\n"
                             "    router interface in the same IP subnet.\n"
                             " 2. Rerun the simulation with \"IP Auto\n"
                             "    Addressing\" set to \"Enabled\".\n");
}

// Although the name says warning, the entry is filed under the configuration-error handle and its
// text opens with ERROR(S). Anyone filtering the log by category will find it among the errors. It
// reports two or more interfaces of one node that lie in the same IP subnetwork.
void ipnl_cfgwarn_intfcfg2(void) {
    Loghandle log = ip_config_error_loghndl;
    prim_prg_log_entry_write(log,
                             "ERROR(S):\n"
                             " This node has multiple IP interfaces that\n"
                             " are connected to the same IP subnetwork.\n"
                             "\n"
                             "POSSIBLE CAUSE(S):\n"
                             " 1. If user assigned, the subnet masks for\n"
                             "    the IP interfaces in this node are\n"
                             "    incorrect.\n"
                             " 2. If not user assigned, multiple links\n"
                             "    exist that connect this node to the\n"
                             "    same IP subnetwork.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             " 1. Check subnet mask assignment - if user\n"
                             "    assigned.\n"
                             " 2. Check the number of links that connect\n"
                             "    this node to an IP subnetwork. Only\n"
                             "    one link per IP subnetwork is allowed.\n"
                             "\n");
}

// Reports that no next-hop router interface was found in any directly connected subnet. Both
// arguments describe the last interface that was checked, not all of them, so a caller looping
// over interfaces should call this once after the loop with the values of the final pass. The text
// says the datagram will be dropped; doing so is the caller's part.
void ipnl_cfgerr_loclgtwy(const char *intf_addr_str, const char *subnet_mask_str) {
    Loghandle log = ip_config_error_loghndl;
    // Two strings fill the gaps in the order address, then mask. Both are the same type, so the
    // compiler cannot notice if they are exchanged; the entry would simply show the mask as the
    // interface.
    prim_prg_log_entry_write(log,
                             "ERROR(S):\n"
                             "A router interface that could be used as\n"
                             "the \"next hop\" for an IP datagram could\n"
                             "not be found in any of the local IP\n"
                             "subnets to which this node is connected.\n"
                             "The last interface checked was %s\n"
                             "whose subnet mask is %s.\n"
                             "\n"
                             "The corresponding IP datagram will be\n"
                             "dropped by the (sending) IP model in this\n"
                             "node.\n"
                             "\n"
                             "POSSIBLE CAUSE(S):\n"
                             "1. A router has not been set up in any of\n"
                             "   the directly connected subnets.\n"
                             "2. A router node has been set up but \"IP\n"
                             "   Gateway Function\" has been set to\n"
                             "   \"Disabled\" in error.\n"
                             "3. There is an \"inconsistent\" (or no)\n"
                             "   link in the path from the source to the\n"
                             "   destination node.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             "1. Set up a router in any one of the\n"
                             "   directly connected subnets.\n"
                             "2. In case possible cause #2 is valid then\n"
                             "   fix it by setting \"IP Gateway\n"
                             "   Function\" to \"Enabled\".\n"
                             "3. Perform a link consistency check on\n"
                             "   the network model. If inconsistent\n"
                             "   links are found, fix the inconsistency\n"
                             "   before rerunning the simulation.\n",
                             nmu_notif_log_text_or_empty(intf_addr_str), nmu_notif_log_text_or_empty(subnet_mask_str));
}

// Takes the whole list of unassigned interfaces as one ready-made string and prints it between
// square brackets, so the caller gathers the interfaces first and calls once. The entries should
// be row numbers counted from zero, because the text tells the user to read them that way: with
// "0, 2" the user is pointed at the first and third rows.
void ipnl_cfgerr_intfnoslot(const char *intf_list_str) {
    Loghandle log = ip_config_error_loghndl;
    prim_prg_log_entry_write(log,
                             "ERROR(S):\n"
                             "The following IP Interfaces have not been\n"
                             "assigned to any slots although \"IP\n"
                             "Processing Scheme\" has been set to \"Slot\n"
                             "Based Processing\".\n"
                             "[%s]\n"
                             "Note that row numbers in \"Router/IP Slot\n"
                             "Information\" start at zero.\n"
                             "\n"
                             "POSSIBLE CAUSE(S):\n"
                             "An IP interface that is connected to an IP\n"
                             "subnet has not been assigned to any slot\n"
                             "and \"Slot Based Processing\" is being\n"
                             "used.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             "1. Modify the \"Interface List\" sub-object\n"
                             "   of the \"Router/IP Slot Information\"\n"
                             "   compound attribute to include the row\n"
                             "   number(s) mentioned above, or\n"
                             "2. Set \"IP Processing Scheme\" to \"Central\n"
                             "   Processing\".\n"
                             "\n",
                             nmu_notif_log_text_or_empty(intf_list_str));
}

// Identifies the router by two names, its own and that of its parent object, printed as one dotted
// pair: a router "r1" inside "west" appears as [west.r1]. The names are read from the objects'
// attributes, so no IP address and no "ip_table" lookup is involved here.
void ipnl_cfgerr_rte_proto_inconsistency(Objid router_node_objid, int intf_num) {
    Loghandle log = ip_config_error_loghndl;
    // Two buffers are needed, since both names must exist at the same time when the entry is
    // written. Reusing one would print the later name twice.
    IpnlT_Name subnet_name, node_name;
    // The enclosing object comes from the topology, one level up. Deeper nesting does not show in
    // the entry: only the immediate parent is named, unlike the hierarchical name that
    // ipnl_ipaddr_to_nodename gives.
    ipnl_name_of_object(&subnet_name, prim_topo_parent(router_node_objid));
    ipnl_name_of_object(&node_name, router_node_objid);
    prim_prg_log_entry_write(log,
                             "ERROR(S):\n"
                             "Interface number [%d] on the following router\n"
                             "node has a routing protocol assignment that is\n"
                             "inconsistent with other router interfaces that\n"
                             "are connected to the same IP subnetwork.\n"
                             "\n"
                             "Router: [%s.%s]\n"
                             "\n"
                             "POSSIBLE CAUSE(S):\n"
                             "1. The user has assigned an inconsistent\n"
                             "   routing protocol to the above interface\n"
                             "   on the router node.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             "1. Modify the routing protocol assignment\n"
                             "   on this interface to be consistent with\n"
                             "   other router interfaces in this subnet.\n"
                             "2. Go over the routing protocol assignments\n"
                             "   on all router interfaces and ensure that\n"
                             "   all of them are consistent. Note that\n"
                             "   this log message represents only the\n"
                             "   FIRST INCONSISTENCY detected in this\n"
                             "   subnetwork.\n",
                             intf_num, subnet_name.text, node_name.text);
}

// For a PIM-SM packet that arrives where no child process exists to handle it. The text announces
// that the simulation is being terminated, but this function only writes the entry and returns.
// The caller has to end the run itself, and only after this call, so that the explanation is in
// the log by then.
void ipnl_cfgerr_pim_sm_child_process_not_created(void) {
    Loghandle log = ip_config_error_loghndl;
    prim_prg_log_entry_write(log,
                             "ERROR(S):\n"
                             " A PIM-SM packet has been received at this\n"
                             " node. But, ip_pim_sm child process has not\n"
                             " been created on this node.\n"
                             "\n"
                             "ACTION(S):\n"
                             " Terminating the simulation.\n"
                             "\n"
                             "POSSIBLE CAUSE(S):\n"
                             " 1. If this node is a router, then multicast\n"
                             "    routing is disabled.\n"
                             " 2. If this node is a workstation, then this\n"
                             "    packet is a stray packet. This happens if\n"
                             "    the specified Rendezvous Point (RP) address\n"
                             "    is the address of this workstation.\n"
                             "\n"
                             "SUGGESTION(S):\n"
                             " 1. If this node is a router, then set the\n"
                             "    attribute 'IP Multicast Routing' to 'Enabled'.\n"
                             " 2. If this node is a workstation, then check\n"
                             "    your Rendezvous Point (RP) assignments.\n"
                             "    Because, one of your RP addresses is the\n"
                             "    address of this workstation. A RP must be\n"
                             "    a multicast router.\n"
                             "\n");
}

// Reports that an imported routing table holds a different number of items than expected. The word
// passed in what completes the sentence, so it should be a plural noun: "routes" with module 12
// and a count of 4 gives "The expected number of routes in the routing table for object with
// module id 12 is 4." The number actually found is not part of the entry.
void ipnl_rte_table_import_inconsistency_log_write(const char *file_name, const char *what, Objid module_objid,
                                                   int expected_count) {
    Loghandle log = ip_config_error_loghndl;
    // The text adds ".gdf" itself, so file_name should come without its extension; "net1" prints
    // as "net1.gdf." and "net1.gdf" would print the extension twice. The shared causes are joined
    // on by the compiler as adjacent string literals, so the macro's argument must be a literal
    // too. The module id is cast because %d expects an int and Objid is a type of its own.
    prim_prg_log_entry_write(log,
                             "SYMPTOM(S):\n"
                             "An inconsistency was detected when reading\n"
                             "the routing table export file: \n"
                             "%s.gdf.\n"
                             "The expected number of %s in the routing table\n"
                             "for object with module id %d is %d.\n"
                             "\n"
                             "POSSIBLE CAUSE(S):\n" IPNL_IMPORT_CAUSES_AND_RERUN("."),
                             nmu_notif_log_text_or_empty(file_name), nmu_notif_log_text_or_empty(what),
                             (int)module_objid, expected_count);
}

// Reports a bad line in an exported static routing table, in one of two forms chosen by
// column_index. A negative value means that the line has the wrong number of entries, so no column
// can be blamed. Zero or more names the column at fault, counted from zero. In both forms
// line_number is printed exactly as it was passed.
void ipnl_rte_table_import_static_tbl_error_log_write(int column_index, int line_number) {
    Loghandle log = ip_config_error_loghndl;
    /* Entries of a static route line, in the order of their columns. */
    static const char *const column_names[] = {"Destination Address", "Subnet Mask", "Next Hop"};
    // Must equal the length of column_names: it is both the limit for indexing the array and the
    // count that the user is told to expect. A new column therefore needs its name added above and
    // this number raised together; raising the number alone would read past the end of the array.
    const int num_columns = 3;
    // This test comes first, so the array access further down sees no negative index and has to
    // check the upper limit only.
    if (column_index < 0) {
        // Prints the line number and the expected number of entries, 3. The number of entries that
        // the line really had is not known here and is not reported.
        prim_prg_log_entry_write(log,
                                 "SYMPTOM(S):\n"
                                 "An inconsistency has been detected when reading\n"
                                 "the previously exported IP static routing table.\n"
                                 "The number of entries at the line number [%d]\n"
                                 "does not agree with the number of entries\n"
                                 "in the IP static routing table, which is %d\n"
                                 "\n"
                                 "POSSIBLE CAUSE(S):\n" IPNL_IMPORT_CAUSES_AND_RERUN("."),
                                 line_number, num_columns);
        // Keeps one call to one entry. Without it, the column form would be written as well, and
        // with a negative index.
        return;
    }
    // An index past the last column is still reported, under the name "Unknown", and does not
    // touch the array. So 2 gives "Next Hop", while 3 gives "Unknown", which suits a line that has
    // more entries than a route should.
    const char *column_name = column_index < num_columns ? column_names[column_index] : ipnl_unknown_name;
    // The column is shown counted from one: column_index 1 prints as entry number [2] with the
    // name "Subnet Mask". Here the shared text gets an empty literal instead of a full stop; the
    // argument must still be written as "", since it stands between other literals.
    prim_prg_log_entry_write(log,
                             "SYMPTOM(S):\n"
                             "An inconsistency has been detected when reading\n"
                             "the previously exported IP static routing table.\n"
                             "This inconsistency is at the line number [%d]\n"
                             "and the entry number [%d], which is\n"
                             "%s.\n"
                             " \n"
                             "POSSIBLE CAUSE(S):\n" IPNL_IMPORT_CAUSES_AND_RERUN(""),
                             line_number, column_index + 1, column_name);
}

// For an import file that does not match the current scenario as a whole, where the inconsistency
// entry above reports one object's count. It has its own causes and suggestions instead of the
// shared macro, so a change to the macro's wording does not reach this text. As there, ".gdf" is
// appended to file_name.
void ipnl_rte_table_import_diff_ntwrk_log_write(const char *file_name) {
    Loghandle log = ip_config_error_loghndl;
    prim_prg_log_entry_write(log,
                             "SYMPTOM(S):\n"
                             "  An inconsistency was detected when reading\n"
                             "  the routing table export file: \n"
                             "  %s.gdf.\n"
                             "\n"
                             "POSSIBLE CAUSE:\n"
                             "  The scenario for which the routing tables were\n"
                             "  exported differs from the current scenario,\n"
                             "  which can mean one of the following:\n"
                             "  1. New object(s) was/were added to the\n"
                             "     network model.\n"
                             "  2. Compound attribute values may have\n"
                             "     been modified.\n"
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
                             "   \"Not Used.\"\n",
                             nmu_notif_log_text_or_empty(file_name));
}

/* ---- configuration warnings ---- */

void ipnl_cfgwarn_intfcfg(int row) {
    Loghandle log = ip_config_warning_loghndl;
    // The row is passed twice because the text mentions it twice, once in the warning and once in
    // the suggestion. A printf-style format uses up one argument for each conversion, in order, so
    // the number of arguments must follow any change to the text.
    prim_prg_log_entry_write(log,
                             "WARNING:\n"
                             " Could not map the %d'th row in \"IP\n"
                             " Address Information\" to an IP interface.\n"
                             "\n"
                             "POSSIBLE CAUSE(S):\n"
                             " An extra row has been added by the user to\n"
                             " the \"IP Address Information\" attribute.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             " Delete row number %d from the \"IP\n"
                             " Address Information\" attribute.\n"
                             "\n"
                             "NOTE:\n"
                             " Row numbers in compound attributes start\n"
                             " at zero.",
                             row, row);
}

// For a datagram that is too large for the outgoing interface's mtu and is therefore sent on
// without header compression. The sizes themselves are not shown, only the interface number, which
// appears in the description and in two of the suggestions. The entry is not limited to one per
// run, so it can come up for datagram after datagram.
void ipnl_cfgwarn_compcfg(int intf_num) {
    Loghandle log = ip_config_warning_loghndl;
    prim_prg_log_entry_write(log,
                             "WARNING:\n"
                             " Could not apply TCP/IP Header Compression\n"
                             " to the datagram to be forwarded through\n"
                             " the interface %d. Forwarding the datagram\n"
                             " uncompressed.\n"
                             "\n"
                             "CAUSE:\n"
                             " The size of the datagram is greater than\n"
                             " the mtu of the interface.\n"
                             "\n"
                             "NOTE:\n"
                             " TCP/IP Header Compression is a compression\n"
                             " scheme used for IP datagrams with\n"
                             " relatively small payload transferred on\n"
                             " slow links.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             " 1) Reduce the size of IP datagram by\n"
                             "    reducing the application size.\n"
                             " 2) Increase the mtu of interface %d\n"
                             " 3) Use another compression method for\n"
                             "    interface %d\n",
                             intf_num, intf_num, intf_num);
}

// Explains which router a multihomed node without its own default gateway will use: the first one
// found when its subnets are searched from row zero. The count passed in tells the user how many
// subnets that search covers. The text describes the choice but does not make it, so it has to be
// kept in step with the code that does.
void ipnl_cfgwarn_nonrouting_multihomed(int num_local_subnets) {
    Loghandle log = ip_config_warning_loghndl;
    prim_prg_log_entry_write(log,
                             "WARNING(S):\n"
                             "A non-routing multi-homed node whose \"IPDefault Gateway\" attribute was not set by\n"
                             "the user was found.\n"
                             "\n"
                             "IP will forward non-local unicast\n"
                             "datagrams to the first router detected in\n"
                             "any of the %d local subnets. Subnets are\n"
                             "checked starting at row number zero in the\n"
                             "\"IP Address Information\" attribute.\n"
                             "\n"
                             "This may not be desired behavior.\n"
                             "POSSIBLE CAUSE(S):\n"
                             "1. Same as above.\n"
                             "2. The \"IP Gateway Function\" attribute\n"
                             "   is set to \"Disabled\" in error.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             "1. Check to see if the router that will be\n"
                             "   used as a default is the correct one.\n"
                             "2. Specify the IP address of the router\n"
                             "   interface that you want to be used as\n"
                             "\tthe default gateway. Set the \"IP\n"
                             "   Default Gateway\" attribute accordingly.\n"
                             "3. If possible cause #2 is valid, fix it.\n",
                             num_local_subnets);
}

// For a multicast datagram that no protocol on the node has registered for. Just one such entry is
// written per run, for the first datagram of this kind on whichever node meets it, and the ids and
// group address shown are those of that datagram. Later ones leave no trace in the log.
void ipnl_cfgwarn_mcastrcv(int pk_id, int tree_id, const char *group_addr_str) {
    Loghandle log = ip_config_warning_loghndl;
    // The check comes before the entry is built, so a repeated call costs next to nothing. The
    // text promises the user that the message will not be repeated, and this line is what keeps
    // that promise.
    if (ipnl_log_once(&ipnl_mcastrcv_written)) return;
    // The group address comes last in the parameter list but first in the text, so the arguments
    // are passed in a different order from the one in which they arrive. Giving them in parameter
    // order would hand an integer to %s.
    prim_prg_log_entry_write(log,
                             "WARNING(S):\n"
                             "A multicast IP datagram with address %s\n"
                             "has been received at this node.\n"
                             "(Pkt. ID [%d] and Pkt. Tree ID [%d])\n"
                             "No protocol on this node has registered\n"
                             "itself for this multicast address.\n"
                             "The IP datagram is being dropped.\n"
                             "\n"
                             "THIS MESSAGE WILL NOT BE REPEATED DURING\n"
                             "THE REST OF THIS SIMULATION.\n"
                             "\n"
                             "POSSIBLE CAUSE(S):\n"
                             "1. This is a router node using RIP, IGRP or\n"
                             "   BGP4 whereas neighboring routers' peer\n"
                             "   interfaces are running OSPF.\n"
                             "2. This is an endstation that is connected\n"
                             "   to a data link subnet that supports\n"
                             "   multicasting AND an OSPF router is also\n"
                             "   connected to the same data link subnet.\n"
                             "3. This is a router running OSPF on a\n"
                             "   broadcast capable (eg. ethernet) interface\n"
                             "   with other OSPF routers, and, this router\n"
                             "   is NOT the Designated Router.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             "1. Set the \"Dynamic Routing Protocol\"\n"
                             "   on all router nodes to either RIP or\n"
                             "   OSPF.\n"
                             "2. If cause no. 2 or 3 is true, IGNORE this\n"
                             "   message.\n",
                             nmu_notif_log_text_or_empty(group_addr_str), pk_id, tree_id);
}

// For an interface listed under two slots. The first assignment stands and the later one is the
// one described as ignored, so the order of the two slot numbers matters: interface 4 with slots 1
// and 2 reads as original 1, duplicate 2. The handle is the warning one, though the text opens
// with ERROR(S).
void ipnl_cfgwarn_intfmultislot(int intf_num, int first_slot, int duplicate_slot) {
    Loghandle log = ip_config_warning_loghndl;
    prim_prg_log_entry_write(log,
                             "ERROR(S):\n"
                             "Interface number %d has been assigned to\n"
                             "more than one slot.\n"
                             "The original slot number is %d.\n"
                             "The duplicate slot assignment is %d.\n"
                             "The duplicate slot assignment will be\n"
                             "ignored.\n"
                             "\n"
                             "POSSIBLE CAUSE(S):\n"
                             "Same as above.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             "1. Check the \"Interface List\" sub-object\n"
                             "   of the \"Router/IP Slot Information\"\n"
                             "   attribute and make sure that an IP\n"
                             "   Interface is assigned to one and only\n"
                             "   one slot.\n",
                             intf_num, first_slot, duplicate_slot);
}

// For an interface that asks for a compression scheme which is not defined. The name is shown
// exactly as it was given, between quotation marks, so that the user can spot a spelling
// difference or stray blanks when comparing it with the defined schemes.
void ipnl_cfgwarn_unknown_comp_scheme(int intf_num, const char *scheme_name) {
    Loghandle log = ip_config_warning_loghndl;
    // Prepared once because the name is printed three times; every %s then receives the same
    // checked pointer.
    const char *scheme = nmu_notif_log_text_or_empty(scheme_name);
    // Five values fill the text in the order scheme, interface, scheme, scheme, interface. Strings
    // and integers alternate, so an argument moved by one place would give a conversion a value of
    // the wrong type.
    prim_prg_log_entry_write(log,
                             "ERROR(S):\n"
                             "The compression scheme \"%s\"\n"
                             "specified for interface %d is unknown.\n"
                             "\n"
                             "Ignoring the specified compression scheme\n"
                             "and not applying any compression at this\n"
                             "interface.\n"
                             "\n"
                             "POSSIBLE CAUSE(S):\n"
                             "1. The IP Attribute Definition object is\n"
                             "   not included in the network model,\n"
                             "   and/or\n"
                             "2. A compression scheme with the name\n"
                             "   \"%s\" is not defined under the\n"
                             "   attribute IP Compression Information in\n"
                             "   the IP Attribute Definition object.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             "1. Open the utilities object palette and\n"
                             "   add IP Attribute Definition object to\n"
                             "   your model, and\n"
                             "2. a) Define the compression scheme\n"
                             "   \"%s\" under the attribute\n"
                             "   IP Compression Information with the\n"
                             "   exact same name and fill the other\n"
                             "   fields accordingly, or\n"
                             "   b) Use one of the schemes already\n"
                             "   defined under this attribute for the\n"
                             "   interface %d.\n",
                             scheme, intf_num, scheme, scheme, intf_num);
}

void ipnl_cfgwarn_ospf_route_noredist(IpT_Address dest) {
    Loghandle log = ip_config_warning_loghndl;
    IpnlT_Dotted dest_text;
    IpnlT_Name node_name;
    // Both texts are made before the write, as the entry takes finished strings. The name lookup
    // is the step that can end the simulation, and it would then do so before this entry exists.
    ipnl_dotted(&dest_text, dest);
    ipnl_name_of_address(&node_name, dest);
    prim_prg_log_entry_write(log,
                             "WARNING(S):\n"
                             "A route computed by OSPF to a destination\n"
                             "will not be redistributed to other routing\n"
                             "protocols that may have been configured on\n"
                             "this router node.\n"
                             "\n"
                             "The destination IP address is [%s].\n"
                             "\n"
                             "The destination IP address above\n"
                             "corresponds to an interface on the\n"
                             "following node:\n"
                             "[%s]\n"
                             "\n"
                             "POSSIBLE CAUSE(S):\n"
                             "1. This is a destination connected to this\n"
                             "   router via point-to-point link technology.\n"
                             "   OSPF associates a mask of 255.255.255.255\n"
                             "   with such destinations, and uses this mask\n"
                             "   value when finding the best match route to\n"
                             "   a destination during route table lookup.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             "1. If there are no other routing protocols\n"
                             "   configured on this router apart from OSPF\n"
                             "   ignore this message.\n"
                             "2. If this destination corresponds to a router\n"
                             "   interface, ignore this message.\n"
                             "3. If this destination corresponds to a\n"
                             "   host interface, i.e. this is a host route\n"
                             "   then:\n"
                             "   (a) Connect the host to this router with\n"
                             "       non point-to-point link technology.\n"
                             "   (b) Do not use OSPF as the routing protocol\n"
                             "       on this router's interface that connects\n"
                             "       to the host.\n",
                             dest_text.text, node_name.text);
}

// Tells the user that routing tables were read from a file and not built by the protocols. This is
// true of the run as a whole, not of one node, so the entry takes no values and is written once.
void ipnl_rte_table_from_file_log_write(void) {
    Loghandle log = ip_config_warning_loghndl;
    // Lets several nodes report their import without coordination: the first caller writes the
    // entry and the others return here.
    if (ipnl_log_once(&ipnl_rte_table_from_file_written)) return;
    prim_prg_log_entry_write(log,
                             "SYMPTOM(S):\n"
                             "This simulation was run with the\n"
                             "\"IP Routing Table Export/Import\" simulation\n"
                             "attribute set to \"Import\"\n"
                             "This means that dynamic routing protocols,\n"
                             "including RIP, OSPF, IGRP, BGP, ect. were \n"
                             "not run to build the distributed IP routing\n"
                             "tables. Instead, their routing tables were\n"
                             "saved (in a previous run) and reused in this\n"
                             "run.\n"
                             "\n"
                             "This feature is typically used is situations\n"
                             "where:\n"
                             "1. These routing protocols are not part of the\n"
                             "   study being conducted.\n"
                             "2. The IP connectivity between nodes in the network\n"
                             "   does not change during the course of simulation.\n"
                             "   An IP connectivity change - for example - would\n"
                             "   be the failure of a link between two routers.\n"
                             "\n"
                             "POSSIBLE CAUSE(S):\n"
                             "Modification of the external file containing\n"
                             "routing tables can lead to packets being lost.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             "None.\n");
}

/* ---- protocol errors ---- */

void ipnl_proterr_nexthop_error(const char *next_hop_str) {
    Loghandle log = ip_prot_error_loghndl;
    // Done before anything else, since the same string goes both to the address conversion and to
    // %s. Both uses therefore work on one value.
    const char *next_hop = nmu_notif_log_text_or_empty(next_hop_str);
    IpnlT_Name node_name;
    // Here the text is parsed back into an address only to look up the node. If that address has
    // no entry in "ip_table", the entry shows the invalid-address text between the brackets and is
    // still written.
    ipnl_name_of_address(&node_name, ip_address_create(next_hop));
    prim_prg_log_entry_write(log,
                             "ERROR(S):\n"
                             "A local interface could not be found on\n"
                             "which the next hop address %s\n"
                             "could be reached.\n"
                             "\n"
                             "The next hop IP address is an\n"
                             "interface on the following node:\n"
                             "[%s].\n"
                             "\n"
                             "POSSIBLE CAUSE(S):\n"
                             "1. The user specified value for the \"IP\n"
                             "   Default Gateway\" is incorrect.\n"
                             "2. If this is a routing node and dynamic\n"
                             "   routing protocols are being used, the\n"
                             "   next hop address in the dynamic routing\n"
                             "   table is incorrect.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             "1. Make sure that the value of the \"IP\n"
                             "   Default Gateway\" attr. is part of any\n"
                             "   one directly connected subnet by\n"
                             "   correlating it with the subnet masks\n"
                             "   specified for all the IP interfaces in\n"
                             "   this node.\n"
                             "2. Debug the configured dynamic routing\n"
                             "   protocol to find out why (and how) an\n"
                             "   incorrect next hop address is present\n"
                             "   in the routing table. Check for messages\n"
                             "   from these protocols in the simulation\n"
                             "   log.\n",
                             next_hop, node_name.text);
}

// For a route entry whose major port does not lead to its next hop. The packet is not lost in this
// case: the text says that out_intf and the default minor port are used instead. The caller must
// really fall back in that way for the entry to be true, since this function only reports it.
void ipnl_proterr_major_port_error(int major_port, IpT_Address next_hop, int out_intf) {
    Loghandle log = ip_prot_error_loghndl;
    IpnlT_Dotted next_hop_text;
    IpnlT_Name node_name;
    ipnl_dotted(&next_hop_text, next_hop);
    ipnl_name_of_address(&node_name, next_hop);
    // Six values fill the text: next hop, major port, node name, out interface, and the next hop
    // twice more. The port and the interface are both integers, so exchanging them compiles and
    // prints without complaint but gives the user a misleading entry.
    prim_prg_log_entry_write(log,
                             "ERROR(S):\n"
                             " The next hop [%s], could not\n"
                             " be reached on the major port [%d]\n"
                             " specified in the route entry.\n"
                             "\n"
                             " The next hop address specified in\n"
                             " the route entry is the address of\n"
                             " an interface on the following node\n"
                             " [%s].\n"
                             "\n"
                             "ACTION(S):\n"
                             " Using the out interface [%d] to\n"
                             " reach the next hop [%s].\n"
                             " Using the default value for minor\n"
                             " port (IPC_MINOR_PORT_DEFAULT).\n"
                             "\n"
                             "POSSIBLE CAUSE(S):\n"
                             " The major port value specified\n"
                             " in the route entry to reach the\n"
                             " next hop address is invalid.\n"
                             "\n"
                             "SUGGESTION(S):\n"
                             " Check the major port specified\n"
                             " in the route entry to reach the\n"
                             " next hop address [%s].\n",
                             next_hop_text.text, major_port, node_name.text, out_intf, next_hop_text.text,
                             next_hop_text.text);
}

// For a route entry whose major port does not exist on the node at all. Unlike the
// unreachable-next-hop case above, there is no substitute interface and the text announces that
// the packet is dropped. The custom protocol that added the route is named, as that is where the
// wrong value has to be corrected.
void ipnl_proterr_major_port_invalid(int major_port, int custom_rte_protocol_id) {
    Loghandle log = ip_prot_error_loghndl;
    // The entry shows the protocol's label instead of its numeric id. The result goes through the
    // same text check as strings from callers, because it is passed to %s as well.
    const char *label =
        nmu_notif_log_text_or_empty(ip_cmn_rte_table_custom_rte_protocol_label_get(custom_rte_protocol_id));
    prim_prg_log_entry_write(log,
                             "ERROR(S):\n"
                             " The major port [%d] is invalid\n"
                             " on the node.\n"
                             "\n"
                             "ACTION(S):\n"
                             " Dropping the packet.\n"
                             "\n"
                             "POSSIBLE CAUSE(S):\n"
                             " The major port value specified\n"
                             " in the route entry does not exist.\n"
                             "\n"
                             "SUGGESTION(S):\n"
                             " Check the major port [%d] specified\n"
                             " in the route entry which is added by\n"
                             " the custom routing protocol %s.\n"
                             " \n",
                             major_port, major_port, label);
}

// For a datagram without a matching route on a node whose table is filled by dynamic protocols, by
// static routes or by both. The entry names the destination, its owning node and the datagram's
// two ids, which the user can follow in a packet trace. A common cause is traffic that starts
// before the protocols have settled, in which case there may be one entry for each early datagram.
void ipnl_proterr_noroute_ripospf(const char *dest_str, const char * /* unused_str */, int pk_id, int tree_id) {
    Loghandle log = ip_prot_error_loghndl;
    const char *dest = nmu_notif_log_text_or_empty(dest_str);
    IpnlT_Name node_name;
    ipnl_name_of_address(&node_name, ip_address_create(dest));
    // The start times in the text, about 15 seconds for RIP and 100 for OSPF, are fixed advice and
    // are not taken from the running model. Only the destination, the node name, the packet id and
    // the tree id are filled in, in that order.
    prim_prg_log_entry_write(log,
                             "ERROR(S):\n"
                             "The IP routing table on this node does\n"
                             "not have a route to the destination\n"
                             "%s.\n"
                             "\n"
                             "The destination IP address above\n"
                             "corresponds to an interface on the\n"
                             "following node:\n"
                             "[%s]\n"
                             "\n"
                             "The corresponding IP datagram [ID %d,\n"
                             "Tree ID %d] is being dropped.\n"
                             "\n"
                             "The IP routing table is a composite of\n"
                             "routes contributed by one or any\n"
                             "combination of RIP, IGRP, OSPF, BGP4\n"
                             "and static route configuration by the\n"
                             "user.\n"
                             "\n"
                             "Background Traffic is not present or\n"
                             "is not starting at the expected time.\n"
                             "\n"
                             "POSSIBLE CAUSE(S):\n"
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
                             "SUGGESTIONS:\n"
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
                             "   network model\n"
                             "2. Check the simulation log for previous\n"
                             "   IP model messages. These may indicate\n"
                             "   a configuration problem that interfered\n"
                             "   with the operation of the dynamic\n"
                             "   routing protocol(s).\n",
                             dest, node_name.text, pk_id, tree_id);
}

// The counterpart of ipnl_proterr_noroute_ripospf for a node that relies on user-defined static
// routes alone. Waiting cannot help there, so the text has a single suggestion, to add the route.
// The destination is handled in the same way: printed as given, and parsed once more to find the
// owning node.
void ipnl_proterr_noroute_static(const char *dest_str, int pk_id, int tree_id) {
    Loghandle log = ip_prot_error_loghndl;
    const char *dest = nmu_notif_log_text_or_empty(dest_str);
    IpnlT_Name node_name;
    ipnl_name_of_address(&node_name, ip_address_create(dest));
    // The packet id precedes the tree id, as in the other entries that print both. They are plain
    // integers, so nothing but the order tells them apart.
    prim_prg_log_entry_write(log,
                             "ERROR(S):\n"
                             "The user-defined static routing table on\n"
                             "this node does not have a route the\n"
                             "destination %s.\n"
                             "\n"
                             "The destination IP address mentioned\n"
                             "above corresponds to an IP interface in\n"
                             "the following node in the network model:\n"
                             "[%s]\n"
                             "\n"
                             "The IP datagram [ID %d, Tree ID %d] is\n"
                             "being dropped.\n"
                             "\n"
                             "POSSIBLE CAUSE(S):\n"
                             "Same as above.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             "Add a route to this destination in the\n"
                             "\"Internal Routing Table\" subobject of\n"
                             "the \"IP Routing Information\" attribute\n"
                             "on this node.\n",
                             dest, node_name.text, pk_id, tree_id);
}

/* ---- protocol warnings ---- */

void ipnl_protwarn_pkformat(int pk_id, int tree_id, const char *format_name) {
    Loghandle log = ip_prot_warning_loghndl;
    prim_prg_log_entry_write(log,
                             "WARNING(S):\n"
                             "A packet with the wrong format has been\n"
                             "received by the IP model.\n"
                             "\tRcvd. Packet ID\t\t= %d\n"
                             "\tRcvd. Packet Tree ID\t= %d\n"
                             "\tRcvd. Packet Format\t= %s\n"
                             "\n"
                             "Expected Packet Format is \"ip_dgram_v4\".\n"
                             "\n"
                             "POSSIBLE CAUSE(S):\n"
                             "The underlying data link protocol(s) have\n"
                             "routed the packet incorrectly to IP.\n"
                             "Examples of data link protocols are ATM\n"
                             "Frame Relay and Ethernet.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             "Check the simulation log for messages from\n"
                             "data link models that may indicate a\n"
                             "possible problem.\n",
                             pk_id, tree_id, nmu_notif_log_text_or_empty(format_name));
}

// For a multicast packet sent without a major port. The packet itself is passed, not its ids,
// because they are read in here; it must therefore still exist at this point, and the call belongs
// before it is sent on or destroyed. Port 0 is named in the text as the one used, and choosing it
// is left to the caller.
void ipnl_protwarn_mcast_no_major_port_specified(Packet *pk, IpT_Address group) {
    Loghandle log = ip_prot_warning_loghndl;
    IpnlT_Dotted group_text;
    ipnl_dotted(&group_text, group);
    prim_prg_log_entry_write(log,
                             "WARNING(S):\n"
                             " Application joining the multicast\n"
                             " group [%s], did not specify\n"
                             " the major port information for the\n"
                             " multicast packet [Pkt ID: %d,\n"
                             " Pkt Tree ID: %d].\n"
                             "\n"
                             "ACTION(S):\n"
                             " Sending the multicast packet on\n"
                             " the 0th major port.\n"
                             "\n"
                             "SUGGESTION(S):\n"
                             " Specify the major and minor port\n"
                             " values the packet needs to be\n"
                             " multicasted on in the ICI\n"
                             " ip_encap_req.v4.\n"
                             "\n",
                             group_text.text, prim_pk_id(pk), prim_pk_tree_id(pk));
}

// For a Join or Leave that an application addresses to standard IGMP while a custom multicast
// protocol is in use and standard IGMP is off. The request is valid in itself, merely sent to the
// wrong model, which is what separates this entry from the invalid-request one below.
void ipnl_protwarn_mcast_custom_invalid_application_req(void) {
    Loghandle log = ip_prot_warning_loghndl;
    prim_prg_log_entry_write(log,
                             "WARNING(S):\n"
                             " Received a Join or Leave IP multicast\n"
                             " group request for the standard IGMP model\n"
                             " from the application layer. But, custom\n"
                             " multicast routing protocol is specified.\n"
                             "\n"
                             "ACTION(S):\n"
                             " Ignoring this request from the application\n"
                             "\n"
                             "POSSIBLE CAUSE(S):\n"
                             " Custom multicast routing protocol is being\n"
                             " used and application is sending a Join/Leave\n"
                             " IP multicast group request to standard IGMP,\n"
                             " but standard IGMP is disabled.\n"
                             "\n"
                             "SUGGESTION(S):\n"
                             " Custom multicast routing protocol is being\n"
                             " used, application should send Join/Leave IP\n"
                             " multicast group request to custom IGMP model.\n"
                             "\n");
}

// For a request whose type is neither Join nor Leave. The text quotes the two accepted constants
// and their include file by name; they are plain words inside a string, so renaming them in the
// code would not be caught here by the compiler.
void ipnl_protwarn_mcast_invalid_application_req(void) {
    Loghandle log = ip_prot_warning_loghndl;
    prim_prg_log_entry_write(log,
                             "WARNING(S):\n"
                             " Expecting a Join or Leave IP multicast\n"
                             " group request from the application but,\n"
                             " received an invalid request.\n"
                             "\n"
                             "ACTION(S):\n"
                             " Ignoring this request from the application\n"
                             "\n"
                             "POSSIBLE CAUSE(S):\n"
                             " The application has used wrong value\n"
                             " for the request type. The valid values\n"
                             " are:\n"
                             "    IpC_Igmp_Host_Join_Req and\n"
                             "    IpC_Igmp_Host_Leave_Req\n"
                             " Note: These constants are defined in\n"
                             " ip_igmp_support.h include file\n"
                             "\n"
                             "SUGGESTION(S):\n"
                             " Use the above mentioned constants for\n"
                             " the request type.\n"
                             "\n");
}

// For a Join or Leave on an interface that cannot take part in multicasting. One entry covers
// three possible reasons: multicasting not enabled, no link attached, or a number that belongs to
// no interface. The function is not told which one applies, so the user has to check them in turn.
void ipnl_protwarn_mcast_invalid_intf(int intf_num) {
    Loghandle log = ip_prot_warning_loghndl;
    // The same interface number is passed four times: once for the warning and once for each of
    // the three causes.
    prim_prg_log_entry_write(log,
                             "WARNING(S):\n"
                             " An application is trying to Join/Leave an\n"
                             " IP multicast group on the IP interface, %d,\n"
                             " but this interface is invalid.\n"
                             "\n"
                             "ACTION(S):\n"
                             " Ignoring the Join/Leave request received\n"
                             " from the application.\n"
                             "\n"
                             "POSSIBLE CAUSE(S):\n"
                             " 1. The IP interface, %d is not enabled for\n"
                             "    IP multicasting.\n"
                             " 2. The IP interface, %d is not connected\n"
                             "    to any link.\n"
                             " 3. The interface number, %d is an invalid\n"
                             "    number.\n"
                             "\n"
                             "SUGGESTION(S):\n"
                             " Make sure that the IP interface specified in\n"
                             " the Join/Leave request is:\n"
                             "  a) Enabled for IP multicasting. This can be\n"
                             "     done by setting the attribute, 'multicast'\n"
                             "     in the compound attribute, 'IP Address\n"
                             "     Information' for this IP interface to\n"
                             "     'Enabled'.\n"
                             "  b) Is connected to a link.\n"
                             "  c) Is a valid interface number.\n"
                             "\n",
                             intf_num, intf_num, intf_num, intf_num);
}

// For an application that tries to join or leave a group on a node that is a multicast router. The
// refusal is a rule of the model and does not depend on the settings of the interface, so the
// entry gives neither causes nor suggestions. The group is expected as text, the interface as a
// number.
void ipnl_protwarn_mcast_rte_cannot_join_leave_grp(const char *group_str, int intf_num) {
    Loghandle log = ip_prot_warning_loghndl;
    prim_prg_log_entry_write(log,
                             "WARNING(S):\n"
                             " An application in a multicast router is trying\n"
                             " to Join/Leave the multicast group, %s\n"
                             " on the IP interface, %d. Applications in multicast\n"
                             " routers cannot Join/Leave a multicast group. Only\n"
                             " applications on multicast hosts are allowed to\n"
                             " Join/Leave a group.\n"
                             "\n"
                             "ACTION(S):\n"
                             " Ignoring the Join/Leave request received from\n"
                             " the application.\n"
                             "\n",
                             nmu_notif_log_text_or_empty(group_str), intf_num);
}

// For a multicast packet that cannot go out through one particular interface. A packet copied to
// several interfaces may cause one entry for each that refuses it. The text calls this a discard,
// but the packet is not touched here beyond reading its ids, so destroying it is up to the caller
// and has to come after this call.
void ipnl_protwarn_mcast_cannot_fwd_pkt_to_intf(Packet *pk, int intf_num) {
    Loghandle log = ip_prot_warning_loghndl;
    // Seven values are needed: the two packet ids, followed by the interface number five times,
    // once for the warning, three times for the causes and once for the suggestion. When a line
    // that mentions the interface is added or removed, the argument list has to change by one as
    // well.
    prim_prg_log_entry_write(log,
                             "WARNING(S):\n"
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
                             prim_pk_id(pk), prim_pk_tree_id(pk), intf_num, intf_num, intf_num, intf_num, intf_num);
}

// The custom-routing counterpart of the invalid Join/Leave entry: the update of a custom multicast
// route was neither an Add nor a Delete. The text says that the request is ignored, so the route
// table should be as it was before. The constants and the include file are again quoted as plain
// text.
void ipnl_protwarn_mcast_custom_rte_invalid_update_req(void) {
    Loghandle log = ip_prot_warning_loghndl;
    prim_prg_log_entry_write(log,
                             "WARNING(S):\n"
                             " Expecting a Add or Delete IP\n"
                             " custom multicast route entry\n"
                             " update request but, received\n"
                             " an invalid request.\n"
                             "\n"
                             "ACTION(S):\n"
                             " Ignoring this update request.\n"
                             "\n"
                             "POSSIBLE CAUSE(S):\n"
                             " A wrong update request value is\n"
                             " used. The valid values are:\n"
                             "\n"
                             "    IpC_Mcast_Custom_Out_Port_Info_Add and\n"
                             "    IpC_Mcast_Custom_Out_Port_Info_Delete\n"
                             "\n"
                             " Note: These constants are defined in\n"
                             " ip_mcast_custom_rte_table.h include file.\n"
                             "\n"
                             "SUGGESTION(S):\n"
                             " Use the above mentioned constants for\n"
                             " the update request.\n"
                             "\n");
}

/* ---- unexpected results ---- */

void ipnl_reswarn_pktinsert(int pk_id, int tree_id, const char *intf_str) {
    Loghandle log = ip_results_warn_loghndl;
    // The interface comes first in the text although it is the last parameter, so the arguments
    // are put in a new order here: interface, packet id, tree id.
    prim_prg_log_entry_write(log,
                             "WARNING(S):\n"
                             "An IP datagram received on interface\n"
                             "[%s] could not be inserted into\n"
                             "IP's service queue due to insufficient\n"
                             "space.\n"
                             "\n"
                             "The datagram [ID %d, Tree ID %d] is being\n"
                             "discarded.\n"
                             "\n"
                             "POSSIBLE CAUSE(S):\n"
                             "The service queue is full.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             "1. This condition may indicate insufficient\n"
                             "   space in the service queue and/or:\n"
                             "2. Insufficient packet processing rate.\n"
                             "3. This condition may also result in:\n"
                             "   a. Unexpected packet related\n"
                             "      statistics, and\n"
                             "   b. Unexpected behavior from upper layer\n"
                             "      protocols such as TCP. E.g. TCP\n"
                             "      retransmissions etc.\n",
                             nmu_notif_log_text_or_empty(intf_str), pk_id, tree_id);
}

// The same condition as ipnl_reswarn_pktinsert, but for a node with slot-based processing, where
// the buffer of one slot is full and not a common queue. The slot number is what the user needs to
// find the right row of processor speed and buffer capacity.
void ipnl_reswarn_slot_pktinsert(int pk_id, int tree_id, const char *intf_str, int slot) {
    Loghandle log = ip_results_warn_loghndl;
    // The slot is passed twice, second for the description and last for the suggestion, with the
    // two packet ids between them. All four of these are integers, so a wrong order would print
    // without any sign of trouble.
    prim_prg_log_entry_write(log,
                             "WARNING(S):\n"
                             "An IP datagram received on interface\n"
                             "[%s] and slot no. [%d] could not be\n"
                             "inserted into the slot buffer due to\n"
                             "insufficient space.\n"
                             "\n"
                             "The datagram [ID %d, Tree ID %d] is being\n"
                             "discarded.\n"
                             "\n"
                             "POSSIBLE CAUSE(S):\n"
                             "The slot buffer has insufficient space.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             "1. This condition may indicate an unstable\n"
                             "   network. For slot # [%d] check the\n"
                             "   value of the following attributes:\n"
                             "   \"Processor Speed\" & \"Buffer Capacity\"\n"
                             "   in the \"Slot Information\" compound\n"
                             "   attribute.\n"
                             "2. This condition may result in:\n"
                             "   a. Unexpected packet related\n"
                             "      statistics, and\n"
                             "   b. Unexpected behavior from upper layer\n"
                             "      protocols such as TCP. E.g. TCP\n"
                             "      retransmissions etc.\n",
                             nmu_notif_log_text_or_empty(intf_str), slot, pk_id, tree_id, slot);
}

// For a packet whose TTL has run out. It shows where the packet came in and where it was going,
// which together with the id lets the user trace a routing loop. Both addresses are expected as
// finished text. The figure of 32 hops belongs to the fixed text and is not read from the packet.
void ipnl_reswarn_ttlexp(int pk_id, int tree_id, const char *rcv_intf_str, const char *dest_str) {
    Loghandle log = ip_results_warn_loghndl;
    prim_prg_log_entry_write(log,
                             "WARNING(S):\n"
                             "The IP packet (ID %d, Tree %d) is being\n"
                             "dropped because its TTL field decrements\n"
                             "to zero.\n"
                             "Interface Received:\t%s\n"
                             "Packet Destination:\t%s\n"
                             "\n"
                             "POSSIBLE CAUSE(S):\n"
                             "1. The network model has IP routing tables\n"
                             "   with loops.\n"
                             "2. The optimal routed path taken by this\n"
                             "   packet does indeed have more than 32\n"
                             "   hops.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             "1. If hand configured, make sure that\n"
                             "   the \"Internal Routing Table\"\n"
                             "   does not have any route loops.\n",
                             pk_id, tree_id, nmu_notif_log_text_or_empty(rcv_intf_str),
                             nmu_notif_log_text_or_empty(dest_str));
}

/* ---- packet drop ---- */

void ipnl_firewall_dgram_reject_log_write(void) {
    Loghandle log = ip_packet_drop_loghndl;
    // A firewall may reject a great many datagrams, and without this check each rejection reported
    // here would add the same entry again. The flag is shared by all firewall nodes in the model.
    if (ipnl_log_once(&ipnl_firewall_reject_written)) return;
    prim_prg_log_entry_write(log,
                             "BEHAVIOR:\n"
                             "The firewall node has rejected at least\n"
                             "one IP datagram.\n"
                             "\n"
                             "CAUSE:\n"
                             "This is expected behavior of a firewall.\n"
                             "Firewalls accept/reject datagrams based on\n"
                             "their assigned security policies. These\n"
                             "policies can be defined by modifying\n"
                             "Proxy Server Information attribute of the\n"
                             "firewall nodes.\n"
                             "\n"
                             "SUGGESTIONS:\n"
                             "In the Proxy Server Information table,\n"
                             "provide a proxy server for each\n"
                             "application whose datagrams you want to\n"
                             "allow through the firewall.\n");
}

/* ---- radio auto-assignment ---- */

void ipnl_protwarn_radio_staticassignment_req(void) {
    Loghandle log = ip_radio_2wireless_intf_loghndl;
    prim_prg_log_entry_write(log,
                             "WARNING(S):\n"
                             " Radio node with 2 wireless \n"
                             " interfaces is detected.\n"
                             " Both or one of the interface(s) \n"
                             " is auto assigned.\n"
                             "\n"
                             "ACTION(S):\n"
                             " In this case only one Radio\t\n"
                             " interface will be auto assigned. \n"
                             "\n"
                             "RECOMMENDATION(S):\n"
                             " 1. Statically assign IP address for\t\n"
                             " each wireless interface in the\t\n"
                             " node model. \t\t\t\t\t\t\n"
                             " 2. Configure them such that each \t\n"
                             " interface will have a different \t\n"
                             " subnet address.\t\t\t\t\t\n");
}

// Tells the user that a static address they chose has been replaced, because two nodes of one
// subnet had different network addresses. Since this overrides the user's own setting, both the
// old and the new address are shown. The call reports the change and does not make it.
void ipnl_protwarn_radio_static_reassign(const char *prev_addr_str, const char *new_addr_str) {
    Loghandle log = ip_radio_wireless_intf_loghndl;
    // The previous address is printed first, then the new one. Both are strings, so if a caller
    // exchanges them the entry will claim the opposite change, and nothing at compile time or run
    // time will point it out.
    prim_prg_log_entry_write(log,
                             "WARNING(S):\n"
                             " The static IP address (%s)\t\n"
                             " has been changed to (%s).\t\t\n"
                             " This is because two static\t\n"
                             " nodes within the same subnet\t\n"
                             " have a different network \t\t\n"
                             " address.\t\t\t\t\t\t\n"
                             "RECOMMENDATION(S):\n"
                             " 1. Configure wireless lan network\n"
                             " such that each subnet \t\t\n"
                             " represent one IP network.\t\t\n"
                             " 2. If you wish to configure\t\t\n"
                             " multiple radio networks within\n"
                             " same subnet then you need to\t\n"
                             " statically configure all the \t\n"
                             " nodes in the subnet\t\t\t\n",
                             nmu_notif_log_text_or_empty(prev_addr_str), nmu_notif_log_text_or_empty(new_addr_str));
}
