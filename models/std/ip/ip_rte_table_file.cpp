/*
 * ip_rte_table_file.cpp: the routing-table export and import file as the
 * IP router's start-up calls it (see ip_rte_table_file.h).
 *
 * Stand-in until the file is built: each entry point ends the run with a
 * message saying so.
 */
#include "ip_rte_table_file.h"

namespace {

[[noreturn]] void ip_rte_table_file_missing(const char *function) {
    prim_sim_end("Error in the IP routing-table file:", "routing-table export and import not built yet", function,
                 NULL);
}

}  // namespace

void ip_cmn_rte_table_file_create(void) { ip_rte_table_file_missing("(ip_cmn_rte_table_file_create)"); }

void ip_rte_table_static_table_export(Objid, Objid) { ip_rte_table_file_missing("(ip_rte_table_static_table_export)"); }

void ip_cmn_rte_table_export_import_intrpt_send(void) {
    ip_rte_table_file_missing("(ip_cmn_rte_table_export_import_intrpt_send)");
}
