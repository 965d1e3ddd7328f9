/*
 * ip_rte_table_file.cpp: the routing-table export and import file (see
 * ip_rte_table_file.h).
 *
 * Export: the first call of the run decides the path (first model
 * directory + "/" + "<net_name>-ip_routes.gdf", no length limit) and
 * writes the header; every router then opens the file for appending,
 * writes its block and closes it, so the file is whole whenever the run
 * stops. Import: the file's uncommented lines come from the kernel's data
 * file reader; a block starts at "START_ROUTING_TABLE" (position s), its
 * counts line is s + 1, the module's hierarchical name s + 2, its data lines
 * start at s + 3 and "END_ROUTING_TABLE" is at s + table size + number of
 * interfaces + 3.
 *
 * What an import holds while it runs (the line list, the split fields of
 * one line, the ICI) is kept in file-scope variables so that a fatal end
 * releases it before the run stops.
 */
#include "ip_rte_table_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ip_addr_v4.h"
#include "ip_cmn_rte_table.h"
#include "ip_notif_log_support.h"
#include "nmu_pr.h"
#include "nmu_tan.h"
#include "sim_library.h"

namespace {

// Writes static routing tables to a per-network text file in one run and loads saved tables from
// it in another. On export, ip_cmn_rte_table_file_create is the gate: each static export asks it
// for the path and writes nothing when it gets NULL. On import, one pass over the lines checks
// each block's shape and module name, then either adds static routes directly or interrupts the
// named module with the block's positions. The interface print and the interface check are a pair
// for blocks of other protocols. Fatal import ends go through ip_rtf_end_run, which releases the
// shared import state first.
const char *const ip_rtf_suffix = "-ip_routes";
const char *const ip_rtf_start = "START_ROUTING_TABLE";
const char *const ip_rtf_end = "END_ROUTING_TABLE";
// Fourth number of the counts line. A block with this value is loaded here; one with another value
// is handed to its module by interrupt.
const int ip_rtf_static_type = 1;
const int ip_rtf_import_code = 1;

/* Export: 0 not started, 1 file ready, -1 off for the rest of the run. */
int ip_rtf_export_state = 0;
// ip_cmn_rte_table_file_create returns a pointer into this string, so it must not change while the
// export state is 1.
std::string ip_rtf_path;
// Set before the import does anything, so later calls in the same run return at once.
int ip_rtf_imported = 0;

/* What a running import holds. */
PrgT_List *ip_rtf_lines = NULL;
// Replaced at each ip_rtf_split. Code that splits lines on its own account keeps a local list
// instead, so it does not disturb these fields.
PrgT_List *ip_rtf_fields = NULL;
Ici *ip_rtf_ici = NULL;

// Frees the strings, then the list, and clears the caller's pointer, so a second call on the same
// variable does nothing.
void ip_rtf_string_list_destroy(PrgT_List **list_ptr) {
    if (*list_ptr == NULL) return;
    prim_prg_list_free(*list_ptr);
    prim_prg_list_destroy(*list_ptr);
    *list_ptr = NULL;
}

// Called at the normal end, before a fatal end and from the reset. Each item is tested for NULL
// and cleared, so repeated calls are harmless.
void ip_rtf_import_release(void) {
    ip_rtf_string_list_destroy(&ip_rtf_lines);
    ip_rtf_string_list_destroy(&ip_rtf_fields);
    if (ip_rtf_ici != NULL) {
        prim_ici_destroy(ip_rtf_ici);
        ip_rtf_ici = NULL;
    }
}

void ip_rtf_reset(void) {
    ip_rtf_export_state = 0;
    // Swapping with an empty temporary gives the path's heap storage back; clear() could keep it
    // allocated.
    std::string().swap(ip_rtf_path);
    ip_rtf_imported = 0;
    // Covers a run that stopped in the middle of an import without passing through ip_rtf_end_run.
    ip_rtf_import_release();
}

SIM_LIBRARY_RESET(ip_rtf_reset);

// The release must come first because prim_sim_end does not return. The texts passed in must
// therefore not point into the line or field lists, which are freed before the texts are used.
PRIM_NORETURN void ip_rtf_end_run(const char *l1, const char *l2, const char *l3, const char *l4) {
    ip_rtf_import_release();
    prim_sim_end(l1, l2, l3, l4);
}

// Callers write the detailed log entry first, since this text sends the user to it.
PRIM_NORETURN void ip_rtf_inconsistent(void) {
    ip_rtf_end_run("The program detected inconsistencies in the imported routing table",
                   "that was exported from a particular node. See the most recent",
                   "simulation log message for details.", NULL);
}

/* A "net_name" that names something else than a file in the model
 * directory. */
bool ip_rtf_net_name_refused(const char *net_name) {
    // Both tests look anywhere in the name: "lab-1" passes, while "a/b" and also "lab..2" are
    // refused.
    return std::strchr(net_name, '/') != NULL || std::strstr(net_name, "..") != NULL;
}

// State -1 makes ip_cmn_rte_table_file_create return NULL from then on, so the message appears at
// most once per run.
void ip_rtf_export_stop(const std::string &reason) {
    ip_rtf_export_state = -1;
    const std::string line1 = "IP routing table export: " + reason;
    prim_sim_message(line1.c_str(), "No IP routing table export file is written in this simulation.");
}

std::string ip_rtf_hname(Objid obj) {
    char name[NmuC_Tan_Hname_Size] = "";
    nmu_tan_hname_get(obj, NMU_TEXT_BUF(name));
    return name;
}

std::string ip_rtf_text(Objid obj, const char *attr) {
    // The result of the read is not tested; starting from an empty buffer makes a read that writes
    // nothing give an empty string.
    char text[PRIMC_TEXT_SIZE] = "";
    prim_ima_obj_attr_get(obj, attr, text);
    return text;
}

// Each line is blank or starts with "#", and all stand before the first block. Import positions
// count from a block's start line, so the header does not shift them.
void ip_rtf_header_write(FILE *file) {
    static const char *const header[] = {
        "# This file contains the IP routing tables built by various routing protocols in",
        "# the network model.",
        "",
        "# It is intended to be used as a mechanism whereby dynamic routing information",
        "# is recorded and reused to avoid running IP routing protocols in multiple",
        "# simulations of the same network. This feature should be used only when router",
        "# connectivities in the network (and hence their routing tables) do not change",
        "# during the course of the simulation.",
        "",
        "# This file is produced each time a simulation is run with the simulation",
        "# attribute \"Routing Table Export/Import\"  set to \"Export\". Multiple runs for",
        "# the same network model will successively overwrite this file.",
        "",
        "# The contents of this file can be imported into the network model by running a",
        "# simulation with the simulation attribute \"Routing Table Export/Import\" to ",
        "# \"Import\".",
        "",
        "# In order for this to work correctly, there should be no change in the network",
        "# whose simulation produced this file, and the network that is importing it",
        "# contents. In other words, the \"Export\" scenario and the \"Import\" scenario",
        "# should be the same.",
        "",
        "# Warning: Modification of this file by the user can lead to unexpected simulation",
        "# results.",
        "",
    };
    for (const char *line : header) std::fprintf(file, "%s\n", line);
}

// The text belongs to the list and dies with it. Callers check pos against the list size first.
const char *line_at(const PrgT_List *lines, int pos) { return (const char *)prim_prg_list_access(lines, pos); }

/* Splits a line into the import's field list (replacing the previous). */
int ip_rtf_split(const char *line) {
    // Pointers obtained from ip_rtf_field for the previous line become invalid here.
    ip_rtf_string_list_destroy(&ip_rtf_fields);
    ip_rtf_fields = prim_prg_str_decomp(line, ",");
    // A NULL result counts as zero fields, so the caller's comparison with the expected count
    // covers it too.
    return ip_rtf_fields ? prim_prg_list_size(ip_rtf_fields) : 0;
}

// k must be below the count that the last ip_rtf_split returned.
const char *ip_rtf_field(int k) { return (const char *)prim_prg_list_access(ip_rtf_fields, k); }

}  // namespace

const char *ip_cmn_rte_table_file_create(void) {
    // Opening with "w" a second time would erase the blocks already appended, so a ready file is
    // only named again.
    if (ip_rtf_export_state == 1) return ip_rtf_path.c_str();
    if (ip_rtf_export_state == -1) return NULL;
    char net_name[PRIMC_TEXT_SIZE] = "";
    if (!prim_ima_sim_attr_get(PRIMC_SIM_ATTR_STRING, "net_name", net_name)) {
        ip_rtf_export_stop("the simulation attribute \"net_name\" cannot be read.");
        return NULL;
    }
    if (ip_rtf_net_name_refused(net_name)) {
        ip_rtf_export_stop("the simulation attribute \"net_name\" (\"" + std::string(net_name) +
                           "\") must name a file, not a path.");
        return NULL;
    }
    PrgT_List *dirs = NULL;
    const char *first = NULL;
    if (prg_env_attr_value_get(1, "mod_dirs", &dirs) != 0 && dirs != NULL && prim_prg_list_size(dirs) > 0)
        first = (const char *)prim_prg_list_access(dirs, 0);
    // Unlike the other failures here, which merely switch the export off, a missing model
    // directory ends the run.
    if (first == NULL || first[0] == '\0') prim_sim_end("Cannot obtain the user's primary directory ", " ", " ", " ");
    // With first directory "/models" and net_name "lab" this gives "/models/lab-ip_routes.gdf".
    ip_rtf_path = std::string(first) + "/" + net_name + ip_rtf_suffix + ".gdf";
    FILE *file = std::fopen(ip_rtf_path.c_str(), "w");
    if (file == NULL) {
        ip_rtf_export_stop("cannot create the file \"" + ip_rtf_path + "\" (" + std::strerror(errno) + ").");
        return NULL;
    }
    ip_rtf_header_write(file);
    std::fclose(file);
    // Set only once the file exists with its header, since state 1 lets callers append.
    ip_rtf_export_state = 1;
    return ip_rtf_path.c_str();
}

void ip_rte_table_static_table_export(Objid static_table_objid, Objid module_objid) {
    // Comes before the tests for an empty table, so the file and its header are created even when
    // no router has static routes.
    const char *path = ip_cmn_rte_table_file_create();
    if (path == NULL || static_table_objid == PRIMC_OBJID_INVALID) return;
    const int rows = prim_topo_child_count(static_table_objid, PRIMC_OBJTYPE_COMPOUND_ROW);
    if (rows == 0) return;
    FILE *file = std::fopen(path, "a");
    if (file == NULL) {
        ip_rtf_export_stop("cannot open the file \"" + std::string(path) + "\" for appending (" + std::strerror(errno) +
                           ").");
        return;
    }
    const std::string dashes = "#" + std::string(65, '-');
    // Module 1234 with 2 routes writes "1234,2,0,1": no interface lines and the static type. The
    // import then expects the end marker at s + 2 + 0 + 3 = s + 5, right after the rows at s + 3
    // and s + 4.
    std::fprintf(file, "\n%s\n#Module Object ID, Table Size, Number of Interfaces\n%d,%d,%d,%d\n", ip_rtf_start,
                 (int)module_objid, rows, 0, ip_rtf_static_type);
    std::fprintf(file, "#Module Hierarchical Name:\n%s\n#Interface Information: None\n",
                 ip_rtf_hname(module_objid).c_str());
    std::fprintf(file, "#IP Static Routing Table Contents:\n%s\n#Dest Address,Subnet Mask,Next Hop\n%s\n",
                 dashes.c_str(), dashes.c_str());
    // Each row must give exactly one uncommented line, because the import computes the end
    // marker's position from the row count.
    for (int r = 0; r < rows; r++) {
        const Objid row = prim_topo_child(static_table_objid, PRIMC_OBJTYPE_COMPOUND_ROW, r);
        const std::string dest = ip_rtf_text(row, "Destination Address");
        const std::string mask_text = ip_rtf_text(row, "Subnet Mask");
        const IpT_Address mask = mask_text == "0.0.0.0" ? ip_default_smask_create(ip_address_create(dest.c_str()))
                                                        : ip_address_create(mask_text.c_str());
        std::fprintf(file, "%s,%s,%s\n", dest.c_str(), ip_address_dotted(mask).c_str(),
                     ip_rtf_text(row, "Next Hop").c_str());
    }
    std::fprintf(file, "%s\n\n", ip_rtf_end);
    std::fclose(file);
}

void ip_cmn_rte_table_export_import_intrpt_send(void) {
    if (ip_rtf_imported) return;
    ip_rtf_imported = 1;
    char net_name[PRIMC_TEXT_SIZE] = "";
    // The flag is already set, so an unreadable name means no import for the whole run.
    if (!prim_ima_sim_attr_get(PRIMC_SIM_ATTR_STRING, "net_name", net_name)) return;
    const std::string base = std::string(net_name) + ip_rtf_suffix;
    // A refused name leaves the line list NULL and so ends the run in the same way as a missing
    // file.
    if (!ip_rtf_net_name_refused(net_name)) ip_rtf_lines = prim_prg_gdf_read(base.c_str());
    if (ip_rtf_lines == NULL) {
        const std::string first = "Unable to open the external file " + base + ".gdf";
        ip_rtf_end_run(first.c_str(),
                       "Currently the simulation attribute \"IP Routing Table Export/Import\" is set to \"Import\".",
                       "Make sure that this file exists in the directory where this network model is located.",
                       "If it does not, rerun your simulation with the above attribute set to \"Export\".");
    }
    // One ICI serves all blocks; its two markers are overwritten for each.
    ip_rtf_ici = prim_ici_create("ip_rte_table_import");
    const int n = prim_prg_list_size(ip_rtf_lines);
    for (int s = 0; s < n; s++) {
        if (std::strcmp(line_at(ip_rtf_lines, s), ip_rtf_start) != 0) continue;
        // The bound is tested first, so a start marker on the last line is reported instead of
        // read past.
        if (s + 1 >= n || ip_rtf_split(line_at(ip_rtf_lines, s + 1)) != 4) {
            ipnl_rte_table_import_inconsistency_log_write(base.c_str(), "columns", PRIMC_OBJID_INVALID, 4);
            ip_rtf_end_run("The program detected inconsistencies in the imported routing table.",
                           "See simulation log message for further details.", NULL, NULL);
        }
        const Objid module = (Objid)std::atoi(ip_rtf_field(0));
        const int table_size = std::atoi(ip_rtf_field(1));
        const int num_ifaces = std::atoi(ip_rtf_field(2));
        const int table_type = std::atoi(ip_rtf_field(3));
        const int e = s + table_size + num_ifaces + 3;
        /* A negative count would put the end before the data and the scan
         * back before this block. */
        const char *what = e < s + 3 || e >= n                                 ? "lines"
                           : std::strcmp(line_at(ip_rtf_lines, e), ip_rtf_end) ? "uncommented lines"
                                                                               : NULL;
        if (what != NULL) {
            // The expected block length is the data lines plus four: start marker, counts, name
            // and end marker. For s = 10 and e = 18 that is 5 + 4 = 9 lines.
            ipnl_rte_table_import_inconsistency_log_write(base.c_str(), what, module, table_size + num_ifaces + 4);
            ip_rtf_inconsistent();
        }
        // An object id alone could denote another module after the network changed, so the name
        // must agree as well. Position s + 2 is in range because e, already checked, lies beyond
        // it.
        if (ip_rtf_hname(module) != line_at(ip_rtf_lines, s + 2)) {
            ipnl_rte_table_import_diff_ntwrk_log_write(base.c_str());
            ip_rtf_end_run("This simulation was executed so that previously saved IP routing tables ",
                           "would be reused. However, since the last routing table export the",
                           "network has been modified. Reexport the external routing file and",
                           "rerun your simulation for routing information import.");
        }
        if (table_type == ip_rtf_static_type) {
            ip_cmn_rte_table_static_table_import(ip_rtf_lines, module, s, e);
        } else {
            // The markers are positions in the list of uncommented lines, not line numbers of the
            // file.
            prim_ici_attr_set(ip_rtf_ici, "Start Marker", s);
            prim_ici_attr_set(ip_rtf_ici, "End Marker", e);
            prim_ici_install(ip_rtf_ici);
            prim_intrpt_force_remote(ip_rtf_import_code, module);
            // Uninstalled so that later interrupts do not carry this block's markers.
            prim_ici_install(NULL);
        }
        ip_rtf_string_list_destroy(&ip_rtf_fields);
        // The loop's increment then moves past the end marker. As e is at least s + 3, the scan
        // moves forward.
        s = e;
    }
    ip_rtf_import_release();
}

// Adds the routes of one static block to the module's table. The caller keeps ownership of lines,
// which is returned unchanged, and must have checked that end lies inside it.
PrgT_List *ip_cmn_rte_table_static_table_import(PrgT_List *lines, Objid module_objid, int start, int end) {
    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "module objid", NmuPrC_Objid, module_objid, (const char *)NULL);
    IpT_Cmn_Rte_Table *table = NULL;
    if (prim_prg_list_size(found) == 1)
        nmu_pr_attr_get((NmuPrT_Process_Record *)prim_prg_list_access(found, 0), "ip route table", NmuPrC_Pointer,
                        &table);
    // Counted before the list goes. Only the list is destroyed, not its elements: the process
    // records belong to the registry.
    const int records = prim_prg_list_size(found);
    prim_prg_list_destroy(found);
    if (records != 1 || table == NULL)
        ip_rtf_end_run("Error: either zero or several IP processes found in the local node", NULL, NULL, NULL);
    for (int j = start + 3; j < end; j++) {
        PrgT_List *fields = prim_prg_str_decomp(line_at(lines, j), ",");
        const int count = fields ? prim_prg_list_size(fields) : 0;
        IpT_Address addrs[3] = {IpC_Address_Invalid, IpC_Address_Invalid, IpC_Address_Invalid};
        int bad_column = count == 3 ? -2 : -1;
        for (int k = 0; k < 3 && bad_column == -2; k++) {
            /* A field must be a whole dotted address: the parse alone would
             * read "10.1.0.x" as 10.1.0.0. */
            const char *text = (const char *)prim_prg_list_access(fields, k);
            addrs[k] = ip_address_text_valid(text) ? ip_address_create(text) : IpC_Address_Invalid;
            if (addrs[k] == IpC_Address_Invalid) bad_column = k;
        }
        // Freed before the error branch, because ip_rtf_import_release does not know this local
        // list.
        if (fields != NULL) {
            prim_prg_list_free(fields);
            prim_prg_list_destroy(fields);
        }
        if (bad_column != -2) {
            ipnl_rte_table_import_static_tbl_error_log_write(bad_column, j + 9);
            ip_rtf_inconsistent();
        }
        // The file holds no output interface for a static route, so the port is left unspecified
        // and the entry relies on its next hop.
        const IpT_Port_Info port = {-1, IpC_Port_Unspecified};
        Ip_Cmn_Rte_Table_Entry_Add(table, NULL, addrs[0], addrs[1], addrs[2], port, 0, IpC_Rte_Static, 0);
    }
    return lines;
}

// Writes the "index,address,mask" lines that ip_cmn_rte_table_import_iface_address_check reads
// back. count limits the list positions examined, not the lines written: interfaces of another
// protocol or without an address use up a position but print nothing.
void ip_cmn_rte_table_export_iface_addr_print(const PrgT_List *intf_list, int count, FILE *file, int rte_protocol) {
    const int n = intf_list ? prim_prg_list_size(intf_list) : 0;
    for (int i = 0; i < n && i < count; i++) {
        const IpT_Interface_Info *intf = (const IpT_Interface_Info *)prim_prg_list_access(intf_list, i);
        if (intf->routing_protocol != rte_protocol || intf->addr_range == NULL) continue;
        std::fprintf(file, "%d,%s,%s\n", intf->index, ip_address_dotted(intf->addr_range->address).c_str(),
                     ip_address_dotted(intf->addr_range->subnet_mask).c_str());
    }
}

// Tells whether a block's interface lines fit the module's present interfaces. Returns -1 when
// they do and 0 otherwise, so test for nonzero, not for 1. A NULL line list gives 0.
int ip_cmn_rte_table_import_iface_address_check(int start, const PrgT_List *intf_list, const PrgT_List *lines,
                                                int rte_protocol) {
    const int n = lines ? prim_prg_list_size(lines) : 0;
    const int num_intf = intf_list ? prim_prg_list_size(intf_list) : 0;
    // Copies the fields into strings so that the split list can be freed at once. Surplus fields
    // are not copied, and the count comparison then rejects the line.
    auto split = [](const char *line, int want, std::string *out) {
        PrgT_List *f = prim_prg_str_decomp(line, ",");
        const int count = f ? prim_prg_list_size(f) : 0;
        for (int k = 0; k < count && k < want; k++) out[k] = (const char *)prim_prg_list_access(f, k);
        if (f != NULL) {
            prim_prg_list_free(f);
            prim_prg_list_destroy(f);
        }
        return count == want;
    };
    std::string counts[4];
    if (start + 1 >= n || !split(line_at(lines, start + 1), 4, counts)) return 0;
    int running = 0;
    for (int i = 0; i < num_intf; i++)
        if (((const IpT_Interface_Info *)prim_prg_list_access(intf_list, i))->routing_protocol == rte_protocol)
            running++;
    const int declared = std::atoi(counts[2].c_str());
    // Also rejects a negative count, since running is at least 0; the loop below can rely on that.
    if (declared != running) return 0;
    // Interface lines directly follow the module name, ahead of the table's entries.
    for (int j = start + 3; j < start + 3 + declared; j++) {
        std::string f[3];
        if (j >= n || !split(line_at(lines, j), 3, f)) return 0;
        const int index = std::atoi(f[0].c_str());
        bool match = false;
        for (int i = 0; i < num_intf && !match; i++) {
            const IpT_Interface_Info *intf = (const IpT_Interface_Info *)prim_prg_list_access(intf_list, i);
            // addr_range is tested before it is followed; an interface without an address matches
            // no line.
            match = intf->index == index && intf->routing_protocol == rte_protocol && intf->addr_range != NULL &&
                    intf->addr_range->address == ip_address_create(f[1].c_str()) &&
                    intf->addr_range->subnet_mask == ip_address_create(f[2].c_str());
        }
        if (!match) return 0;
    }
    return -1;
}
