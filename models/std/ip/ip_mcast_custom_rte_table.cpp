/*
 * ip_mcast_custom_rte_table.cpp: the custom multicast route table of a
 * multicast router (ip_mcast_custom_rte_table.h).
 *
 * Entries are identified by (group address, in port) and searched from the
 * head of the list; the first match wins.
 */
#include "ip_mcast_custom_rte_table.h"

#include <cstdio>

#include "ip_notif_log_support.h"
#include "nmu_text.h"

namespace {

// Label to switch on in the debugger to see the add and delete traces.
const char *const ip_mcast_custom_trace_label = "ip_mcast_custom_rte_table";

PRIM_NORETURN void ip_mcast_custom_rte_table_error(const char *record) {
    char line[96];
    std::snprintf(line, sizeof line, "Could not allocate memory for %s data structure.", record);
    prim_sim_end("Error in IP Multicast custom route table support code: ", line, NULL, NULL);
}

// Never returns NULL, since a failed allocation ends the run; callers use the block without a
// test. The contents are left for the caller to set.
void *ip_mcast_custom_mem_alloc(size_t bytes, const char *record) {
    void *block = prim_prg_mem_alloc(bytes);
    if (block == NULL) ip_mcast_custom_rte_table_error(record);
    return block;
}

// Returns the position of the first entry matching both group and in port, or -1. A NULL list
// counts as empty. Position 0 is a valid hit, so callers must test the sign and not the truth of
// the result.
int ip_mcast_custom_entry_pos(const PrgT_List *entries, IpT_Address group, const IpT_Port_Info *in_port) {
    const int n = entries != NULL ? prim_prg_list_size(entries) : 0;
    for (int pos = 0; pos < n; pos++) {
        const auto *e = static_cast<const IpT_Mcast_Custom_Rte_Table_Entry *>(prim_prg_list_access(entries, pos));
        if (e->group_addr == group && ip_port_info_equal(&e->in_port, in_port) == 0) return pos;
    }
    return -1;
}

// Same convention as the entry search, but the list must not be NULL. Entries meet this because
// adding a route always gives them a list.
int ip_mcast_custom_port_pos(const PrgT_List *ports, const IpT_Port_Info *port) {
    const int n = prim_prg_list_size(ports);
    for (int pos = 0; pos < n; pos++)
        if (ip_port_info_equal(prim_prg_list_access(ports, pos), port) == 0) return pos;
    return -1;
}

// Prints only when the simulation runs in debug mode and the label is active, so the address is
// not formatted otherwise.
void ip_mcast_custom_trace(const char *what, const IpT_Port_Info *in_port, IpT_Address group) {
    if (!prim_sim_debug() || !prim_prg_odb_ltrace_active(ip_mcast_custom_trace_label)) return;
    char text[IpC_Address_Text_Size], line[128];
    ip_address_print(NMU_TEXT_BUF(text), group);
    std::snprintf(line, sizeof line, "In port <major, minor> <%d, %d>, Group Address <%s>.", in_port->major_port,
                  in_port->minor_port, text);
    prim_prg_odb_print_major(what, line, (const char *)NULL);
}

}  // namespace

IpT_Mcast_Custom_Rte_Table *Ip_Mcast_Custom_Rte_Table_Create(int owner) {
    auto *table = static_cast<IpT_Mcast_Custom_Rte_Table *>(
        ip_mcast_custom_mem_alloc(sizeof(IpT_Mcast_Custom_Rte_Table), "IpT_Mcast_Custom_Rte_Table"));
    table->owner = owner;
    table->entries = prim_prg_list_create();
    return table;
}

void ip_mcast_custom_rte_table_destroy(IpT_Mcast_Custom_Rte_Table *table) {
    if (table == NULL) return;
    // Removing the head until the list is empty lets each entry release its own out ports before
    // the list itself goes.
    while (prim_prg_list_size(table->entries) > 0)
        ip_mcast_custom_rte_table_entry_free(
            static_cast<IpT_Mcast_Custom_Rte_Table_Entry *>(prim_prg_list_remove(table->entries, PRGC_LISTPOS_HEAD)));
    prim_prg_list_destroy(table->entries);
    prim_prg_mem_free(table);
}

// Returns -1 when the route was added and 0 when the same group and in port are already listed, in
// which case the existing entry is unchanged. On success the entry takes over out_ports and later
// frees it with its elements; on 0 the list still belongs to the caller.
int Ip_Mcast_Custom_Rte_Table_Entry_Add(IpT_Mcast_Custom_Rte_Table *table, const IpT_Port_Info *in_port,
                                        IpT_Address group, PrgT_List *out_ports) {
    ip_mcast_custom_trace("Adding a multicast route for the following in port and group address:", in_port, group);
    if (ip_mcast_custom_entry_pos(table->entries, group, in_port) >= 0) return 0;
    auto *entry = static_cast<IpT_Mcast_Custom_Rte_Table_Entry *>(
        ip_mcast_custom_mem_alloc(sizeof(IpT_Mcast_Custom_Rte_Table_Entry), "IpT_Mcast_Custom_Rte_Table_Entry"));
    // The in port is copied by value, so the caller's structure need not outlive the call.
    entry->in_port = *in_port;
    entry->group_addr = group;
    // A missing list becomes an empty one, so the update and print code can read it without a NULL
    // test.
    entry->out_ports = out_ports != NULL ? out_ports : prim_prg_list_create();
    prim_prg_list_insert(table->entries, entry, PRGC_LISTPOS_TAIL);
    return -1;
}

// Returns -1 when an entry was removed and 0 when none matched. The entry's out port list is freed
// with it, so pointers obtained earlier from the find function become invalid.
int Ip_Mcast_Custom_Rte_Table_Entry_Delete(IpT_Mcast_Custom_Rte_Table *table, const IpT_Port_Info *in_port,
                                           IpT_Address group) {
    ip_mcast_custom_trace("Deleting a multicast route for the following in port and group address:", in_port, group);
    const int pos = ip_mcast_custom_entry_pos(table->entries, group, in_port);
    if (pos < 0) return 0;
    ip_mcast_custom_rte_table_entry_free(
        static_cast<IpT_Mcast_Custom_Rte_Table_Entry *>(prim_prg_list_remove(table->entries, pos)));
    return -1;
}

// Adds or removes one out port of an existing route. The result tells only whether the route
// exists: 0 when it does not, otherwise -1, even when an add finds the port already listed, a
// delete finds it absent or the request is unknown.
int Ip_Mcast_Custom_Rte_Table_Entry_Update(IpT_Mcast_Custom_Rte_Table *table, const IpT_Port_Info *in_port,
                                           IpT_Address group, const IpT_Port_Info *out_port, int request) {
    IpT_Mcast_Custom_Rte_Table_Entry *entry = ip_mcast_custom_rte_table_entry_find(table->entries, group, in_port);
    if (entry == NULL) return 0;
    const int listed = ip_mcast_custom_port_pos(entry->out_ports, out_port);
    if (request == IpC_Mcast_Custom_Out_Port_Info_Add) {
        if (listed < 0) {
            // The list owns its elements and frees them one by one, so it gets its own allocated
            // copy and never the caller's pointer.
            auto *copy =
                static_cast<IpT_Port_Info *>(ip_mcast_custom_mem_alloc(sizeof(IpT_Port_Info), "IpT_Port_Info"));
            *copy = *out_port;
            prim_prg_list_insert(entry->out_ports, copy, PRGC_LISTPOS_TAIL);
        }
    } else if (request == IpC_Mcast_Custom_Out_Port_Info_Delete) {
        // Removing the last port leaves the route in the table with an empty list; it takes an
        // explicit delete to drop the entry.
        if (listed >= 0) prim_prg_mem_free(prim_prg_list_remove(entry->out_ports, listed));
    } else {
        // The log handles are set up before the warning that writes through them.
        ip_notif_log_handles_init();
        ipnl_protwarn_mcast_custom_rte_invalid_update_req();
    }
    return -1;
}

// Gives 1 or 0, unlike the add, delete and update calls, which report success as -1.
int Ip_Mcast_Custom_Rte_Table_Entry_Exists(const IpT_Mcast_Custom_Rte_Table *table, const IpT_Port_Info *in_port,
                                           IpT_Address group) {
    return ip_mcast_custom_entry_pos(table->entries, group, in_port) >= 0 ? 1 : 0;
}

// The returned entry still belongs to the table and must not be freed by the caller.
IpT_Mcast_Custom_Rte_Table_Entry *ip_mcast_custom_rte_table_entry_find(const PrgT_List *entries, IpT_Address group,
                                                                       const IpT_Port_Info *in_port) {
    const int pos = ip_mcast_custom_entry_pos(entries, group, in_port);
    return pos < 0 ? NULL : static_cast<IpT_Mcast_Custom_Rte_Table_Entry *>(prim_prg_list_access(entries, pos));
}

// Does not unlink the entry, so it must be taken out of the table first. The port elements are
// freed before the list that holds them.
void ip_mcast_custom_rte_table_entry_free(IpT_Mcast_Custom_Rte_Table_Entry *entry) {
    if (entry == NULL) return;
    if (entry->out_ports != NULL) {
        prim_prg_list_free(entry->out_ports);
        prim_prg_list_destroy(entry->out_ports);
    }
    prim_prg_mem_free(entry);
}

// Returns 0 for equal ports and -1 otherwise, in the style of a comparison function, so the result
// must be compared with 0. Ports <1, 0> and <1, 0> give 0, while <1, 0> and <1, 2> give -1.
int ip_port_info_equal(const void *a, const void *b) {
    const auto *p = static_cast<const IpT_Port_Info *>(a);
    const auto *q = static_cast<const IpT_Port_Info *>(b);
    return p->major_port == q->major_port && p->minor_port == q->minor_port ? 0 : -1;
}

// A NULL table prints like an empty one.
void ip_mcast_custom_rte_table_print(const IpT_Mcast_Custom_Rte_Table *table) {
    std::printf("\n\tMulticast\t\tIn Port\t\tOut Port List\n");
    std::printf("\t--Group--\t\tMajor, Minor;\t\n");
    const int n = table != NULL ? prim_prg_list_size(table->entries) : 0;
    if (n == 0) std::printf("\t\tZERO ENTRIES IN THE MULTICAST ROUTE TABLE.\n");
    for (int pos = 0; pos < n; pos++) {
        const auto *e =
            static_cast<const IpT_Mcast_Custom_Rte_Table_Entry *>(prim_prg_list_access(table->entries, pos));
        char text[IpC_Address_Text_Size];
        ip_address_print(NMU_TEXT_BUF(text), e->group_addr);
        std::printf("\t %s\t%d,%d;\t\t", text, e->in_port.major_port, e->in_port.minor_port);
        const int m = prim_prg_list_size(e->out_ports);
        if (m == 0) std::printf("\tZero Routes for this entry.\n");
        for (int k = 0; k < m; k++) {
            const auto *port = static_cast<const IpT_Port_Info *>(prim_prg_list_access(e->out_ports, k));
            std::printf(" %d,%d;", port->major_port, port->minor_port);
        }
        // An entry without ports has already ended its line with the message above, so only a
        // printed port list needs the line break.
        if (m > 0) std::printf("\n");
    }
    std::printf("\n");
}
