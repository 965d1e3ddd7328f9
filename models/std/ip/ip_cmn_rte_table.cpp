/*
 * ip_cmn_rte_table.cpp: the common IP route table (see ip_cmn_rte_table.h).
 */
#include "ip_cmn_rte_table.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ip_auto_addr.h"
#include "ip_notif_log_support.h"
#include "ip_rtab.h"
#include "sim_library.h"

// Keeps a node's list of static, dynamic and custom IP routes, picks the best one for a
// destination, and passes routes on to the other protocols enabled on the node. A route enters
// through the add function, which refuses duplicates and redistributes it at once if every enabled
// protocol is ready; otherwise it waits for a later full pass. Lookups answer static and custom
// routes from the list and ask the owning protocol for the rest, and the forwarding search repeats
// them until a next hop lies on an interface. Custom protocol ids, the dynamic protocol choice and
// the gateway procedure are shared by all nodes.
PrgT_List *Custom_Rte_Protocol_Id_Table = NULL;

namespace {

/* Per-simulation state. */
int ip_cmn_custom_id_counter = IpC_Rte_Custom_First;
// Meaningful only once the flag below is 1; until then the simulation attribute has not been read.
int ip_cmn_dyn_rte_protocol = IpC_Dyn_Rte_Default;
int ip_cmn_dyn_rte_protocol_read = 0;
// NULL selects ip3_known_gateway_iface_any at the time of the call, so clearing it in the reset
// brings the default procedure back.
IpT_Known_Gateway_Proc ip_cmn_known_gateway_proc = NULL;

// The pools are defined on first use and the reset leaves their handles alone, so a later run in
// the same process draws on the same pools.
Pmohandle ip_cmn_table_pool = NULL;
Pmohandle ip_cmn_entry_pool = NULL;
Pmohandle ip_cmn_custom_pool = NULL;

const char *const ip_cmn_error_header = "Error in IP common route table support code: ";
const char *const ip_cmn_trace_label = "ip_cmn_rte_table";

PRIM_NORETURN void ip_cmn_rte_table_error(const char *line) { prim_sim_end(ip_cmn_error_header, line, NULL, NULL); }

// Stores the new handle through the pointer, so a caller must pass the address of the lasting
// handle, not of a copy. Name and size count only on the call that defines the pool.
Pmohandle ip_cmn_pool(Pmohandle *pool, const char *name, size_t size) {
    if (*pool == NULL) *pool = prim_prg_pmo_define(name, size, 64);
    return *pool;
}

/* Restores the package before each simulation: the custom protocol table
 * of the previous run is released. Tables and routes belong to the IP
 * processes that created them. */
void ip_cmn_rte_table_reset(void) {
    if (Custom_Rte_Protocol_Id_Table != NULL) {
        int n = prim_prg_list_size(Custom_Rte_Protocol_Id_Table);
        for (int i = 0; i < n; i++) {
            IpT_Custom_Rte_Protocol_Id_Table_Entry *e =
                (IpT_Custom_Rte_Protocol_Id_Table_Entry *)prim_prg_list_access(Custom_Rte_Protocol_Id_Table, i);
            // The label is a separate allocation made at registration and the entry holds the
            // pointer to it, so it is freed first.
            prim_prg_mem_free(e->label);
            prim_prg_mem_free(e);
        }
        prim_prg_list_destroy(Custom_Rte_Protocol_Id_Table);
        Custom_Rte_Protocol_Id_Table = NULL;
    }
    // Counter and table are reset together, or new ids could collide with old entries. Ids
    // therefore hold for one run only, and a custom protocol has to register again in the next.
    ip_cmn_custom_id_counter = IpC_Rte_Custom_First;
    ip_cmn_dyn_rte_protocol = IpC_Dyn_Rte_Default;
    ip_cmn_dyn_rte_protocol_read = 0;
    ip_cmn_known_gateway_proc = NULL;
}

/* The ICI formats of the routing-protocol interface. */
void ip_cmn_rte_table_formats_register(void) {
    // The names must match those set in ip_cmn_rte_table_rte_inject, and the count given at the
    // definition must follow the length of the array.
    static const PrimT_Ici_Attr_Def ext_route[] = {
        {"destination address", PRIMC_FD_TYPE_INTEGER, 0, 0.0},
        {"destination mask", PRIMC_FD_TYPE_INTEGER, 0, 0.0},
        {"cost", PRIMC_FD_TYPE_INTEGER, 0, 0.0},
        {"metric type", PRIMC_FD_TYPE_INTEGER, 0, 0.0},
        {"forwarding address", PRIMC_FD_TYPE_INTEGER, 0, 0.0},
    };
    static const PrimT_Ici_Attr_Def table_import[] = {
        {"Start Marker", PRIMC_FD_TYPE_INTEGER, 0, 0.0},
        {"End Marker", PRIMC_FD_TYPE_INTEGER, 0, 0.0},
    };
    prim_ici_format_define("ip_ext_route", ext_route, 5);
    prim_ici_format_define("ip_rte_table_import", table_import, 2);
}

}  // namespace

SIM_LIBRARY_REGISTRATION(ip_cmn_rte_table_formats_register);
SIM_LIBRARY_RESET(ip_cmn_rte_table_reset);

namespace {

/* Label of a source protocol in traces: STATIC is not named there. */
const char *ip_cmn_trace_proto_label(int src_proto) {
    switch (src_proto) {
    case IpC_Rte_Ospf:
        return "OSPF";
    case IpC_Rte_Rip:
        return "RIP";
    case IpC_Rte_Igrp:
        return "IGRP";
    case IpC_Rte_Bgp:
        return "BGP";
    case IpC_Rte_Eigrp:
        return "EIGRP";
    default:
        break;
    }
    // The label returned is borrowed from the custom protocol table and lives until the reset. An
    // id without an entry falls through to the invalid text.
    if (src_proto >= IpC_Rte_Custom_First) {
        const char *label = ip_cmn_rte_table_custom_rte_protocol_label_get(src_proto);
        if (label != NULL) return label;
    }
    return "INVALID ROUTING PROTOCOL";
}

/* Label of a source protocol in printed tables. */
const char *ip_cmn_print_proto_label(int src_proto) {
    if (src_proto == IpC_Rte_Static) return "STATIC";
    return ip_cmn_trace_proto_label(src_proto);
}

void ip_cmn_route_trace(const char *major, const IpT_Cmn_Rte_Table_Entry *route) {
    // Tested first so that the address strings are built only while the trace is on.
    if (!prim_prg_odb_ltrace_active(ip_cmn_trace_label)) return;
    char line[512];
    std::snprintf(line, sizeof line,
                  "Dest |%s|, Mask |%s|, Next Hop |%s|, O/P Intf. |%d|, Metric |%d| and Src. Proto. |%s|.",
                  ip_address_dotted(route->dest).c_str(), ip_address_dotted(route->mask).c_str(),
                  ip_address_dotted(route->next_hop).c_str(), route->port_info.major_port, route->metric,
                  ip_cmn_trace_proto_label(route->src_proto));
    prim_prg_odb_print_major(major, NULL);
    prim_prg_odb_print_minor(line, NULL);
}

/* Process record of a dynamic source protocol (1 to 5), or NULL. */
NmuPrT_Process_Record *ip_cmn_proto_record(const IpT_Cmn_Rte_Table *table, int src_proto) {
    switch (src_proto) {
    case IpC_Rte_Ospf:
        return table->ospf_process_record;
    case IpC_Rte_Rip:
        return table->rip_process_record;
    case IpC_Rte_Igrp:
        return table->igrp_process_record;
    case IpC_Rte_Bgp:
        return table->bgp_process_record;
    case IpC_Rte_Eigrp:
        return table->eigrp_process_record;
    default:
        return NULL;
    }
}

// Ready bits of protocols that are not enabled do not matter: enabled 0101 with ready 0111 gives
// 1, with ready 0001 gives 0. With nothing enabled the result is also 1, and redistribution then
// finds no target.
int ip_cmn_all_enabled_ready(const IpT_Cmn_Rte_Table *table) {
    return (table->ready_protocols & table->enabled_protocols) == table->enabled_protocols;
}

/* The redistribution targets in the order routes are injected into them. */
struct IpT_Cmn_Redist_Target {
    // Tested in the table's enabled_protocols and recorded in the route's redist_bits.
    int bit;
    int own_proto; /* the source protocol it does not accept */
    // Sent in place of the route's own metric, so a metric update does not change what a target
    // was told.
    int cost;
    int metric_type;
    int to_default_addr; /* forwarding address 0.0.0.0 instead of the next hop */
};

/* Redistribution runs the receiving protocols, which may delete routes
 * (the one being injected included) and add others. While it runs, a route
 * freed is only marked (redist_bits of every bit: it is never injected
 * again) and kept aside, so that no memory it names is reused until the
 * outermost redistribution has ended; then the routes kept aside are
 * freed. */
int ip_cmn_redist_depth = 0;
// Filled only while the depth above is greater than 0. These routes have already left their
// table's list, so this is the last place that holds them for freeing.
std::vector<IpT_Cmn_Rte_Table_Entry *> ip_cmn_redist_freed;

/* The span of one redistribution (they nest). */
struct IpT_Cmn_Redist_Scope {
    IpT_Cmn_Redist_Scope() { ip_cmn_redist_depth++; }
    ~IpT_Cmn_Redist_Scope() {
        // Only the outermost scope frees: leaving a nested one takes the depth from 2 to 1 and
        // returns, while the last takes it from 1 to 0 and empties the list.
        if (--ip_cmn_redist_depth > 0) return;
        for (IpT_Cmn_Rte_Table_Entry *route : ip_cmn_redist_freed) prim_prg_mem_free(route);
        ip_cmn_redist_freed.clear();
    }
    // A copy would lower the depth a second time without having raised it, and routes still in use
    // would be freed.
    IpT_Cmn_Redist_Scope(const IpT_Cmn_Redist_Scope &) = delete;
    IpT_Cmn_Redist_Scope &operator=(const IpT_Cmn_Redist_Scope &) = delete;
};

/* Whether a route was freed during the redistribution that holds it. */
int ip_cmn_route_freed(const IpT_Cmn_Rte_Table_Entry *route) { return route->redist_bits == IpC_Rte_Redist_All; }

// The order of the rows is the order of injection. OSPF comes last and is the one target with its
// own cost and metric type and with the default address as forwarding address.
const IpT_Cmn_Redist_Target ip_cmn_redist_targets[] = {
    {IpC_Rte_Bit_Rip, IpC_Rte_Rip, IpC_Rte_Inject_Cost, IpC_Rte_Inject_Metric_Type, 0},
    {IpC_Rte_Bit_Igrp, IpC_Rte_Igrp, IpC_Rte_Inject_Cost, IpC_Rte_Inject_Metric_Type, 0},
    {IpC_Rte_Bit_Eigrp, IpC_Rte_Eigrp, IpC_Rte_Inject_Cost, IpC_Rte_Inject_Metric_Type, 0},
    {IpC_Rte_Bit_Bgp, IpC_Rte_Bgp, IpC_Rte_Inject_Cost, IpC_Rte_Inject_Metric_Type, 0},
    {IpC_Rte_Bit_Ospf, IpC_Rte_Ospf, IpC_Rte_Inject_Ospf_Cost, IpC_Rte_Inject_Ospf_Metric_Type, 1},
};

}  // namespace

/* ---- table and routes ---- */

IpT_Cmn_Rte_Table *ip_cmn_rte_table_create(Objid node_objid) {
    IpT_Cmn_Rte_Table *table = (IpT_Cmn_Rte_Table *)prim_prg_pmo_alloc(
        ip_cmn_pool(&ip_cmn_table_pool, "IpT_Cmn_Rte_Table", sizeof(IpT_Cmn_Rte_Table)));
    if (table == NULL) ip_cmn_rte_table_error("Could not allocate memory for IpT_Cmn_Rte_Table data structure");
    table->node_objid = node_objid;
    // Until a protocol's record slot is filled, lookups that end at its routes fail and
    // redistribution passes it over, even if its enabled bit is set.
    table->enabled_protocols = 0;
    table->ready_protocols = 0;
    table->rip_process_record = NULL;
    table->ospf_process_record = NULL;
    table->igrp_process_record = NULL;
    table->eigrp_process_record = NULL;
    table->bgp_process_record = NULL;
    table->route_list = prim_prg_list_create();
    return table;
}

// Frees the routes from the head until the list is empty, then the list and the table. The process
// records and each route's src_obj_ptr are only referenced and are left alone. NULL is accepted.
void ip_cmn_rte_table_destroy(IpT_Cmn_Rte_Table *table) {
    if (table == NULL) return;
    while (prim_prg_list_size(table->route_list) > 0)
        ip_cmn_rte_table_entry_free((IpT_Cmn_Rte_Table_Entry *)prim_prg_list_remove(table->route_list, 0));
    prim_prg_list_destroy(table->route_list);
    prim_prg_mem_free(table);
}

// Returns -1 when the route was added and 0 when it was refused. dest is stored as given, without
// applying the mask, and the delete, update and exists functions compare it exactly, so they need
// the same form.
int Ip_Cmn_Rte_Table_Entry_Add(IpT_Cmn_Rte_Table *table, void *src_obj_ptr, IpT_Address dest, IpT_Address mask,
                               IpT_Address next_hop, IpT_Port_Info port_info, int metric, int src_proto,
                               int admin_distance) {
    const int custom = src_proto >= IpC_Rte_Custom_First;
    const int n = prim_prg_list_size(table->route_list);
    for (int i = 0; i < n; i++) {
        const IpT_Cmn_Rte_Table_Entry *r = (const IpT_Cmn_Rte_Table_Entry *)prim_prg_list_access(table->route_list, i);
        if (r->dest != dest || r->mask != mask) continue;
        // A route that is not custom is refused if the destination and mask are present from any
        // source. A custom one is refused only at an equal administrative distance: beside an
        // entry at distance 10, a custom route at 20 is added and another at 10 is not.
        if (!custom || r->admin_distance == admin_distance) return 0;
    }
    IpT_Cmn_Rte_Table_Entry *route = (IpT_Cmn_Rte_Table_Entry *)prim_prg_pmo_alloc(
        ip_cmn_pool(&ip_cmn_entry_pool, "IpT_Cmn_Rte_Table_Entry", sizeof(IpT_Cmn_Rte_Table_Entry)));
    if (route == NULL) ip_cmn_rte_table_error("Could not allocate memory for IpT_Cmn_Rte_Table_Entry data structure.");
    route->dest = dest;
    route->mask = mask;
    route->next_hop = next_hop;
    route->metric = metric;
    route->src_proto = src_proto;
    // With every bit set, custom routes are never picked by ip_cmn_rte_table_redistribute, which
    // takes only routes whose bits are 0.
    route->redist_bits = custom ? IpC_Rte_Redist_All : 0;
    route->insert_time = prim_sim_time();
    route->src_obj_ptr = src_obj_ptr;
    route->admin_distance = admin_distance;
    route->port_info = port_info;
    prim_prg_list_insert(table->route_list, route, PRGC_LISTPOS_TAIL);
    ip_cmn_route_trace("Adding the following route to the Common IP Routing Table:", route);
    // Comes last because the protocols it runs may delete this very route; nothing may read route
    // after it. If a protocol is not ready yet, the bits stay 0 and a later full pass picks the
    // route up.
    if (ip_cmn_all_enabled_ready(table)) ip_cmn_rte_table_entry_redistribute(table, route);
    return -1;
}

// Removes the first match and stops, so the index is not used after the list has shrunk. Distance
// is not compared: of two custom routes of one protocol to the same network, the one added earlier
// goes. Returns 0 if nothing matched.
int Ip_Cmn_Rte_Table_Entry_Delete(IpT_Cmn_Rte_Table *table, IpT_Address dest, IpT_Address mask, int src_proto) {
    const int n = prim_prg_list_size(table->route_list);
    for (int i = 0; i < n; i++) {
        IpT_Cmn_Rte_Table_Entry *r = (IpT_Cmn_Rte_Table_Entry *)prim_prg_list_access(table->route_list, i);
        if (r->dest != dest || r->mask != mask || r->src_proto != src_proto) continue;
        prim_prg_list_remove(table->route_list, i);
        // The trace reads the route's fields, so it has to run before the free.
        ip_cmn_route_trace("Deleting the following route to the Common IP Routing Table:", r);
        ip_cmn_rte_table_entry_free(r);
        return -1;
    }
    return 0;
}

int Ip_Cmn_Rte_Table_Entry_Update(IpT_Cmn_Rte_Table *table, IpT_Address dest, IpT_Address mask, int src_proto,
                                  int metric) {
    // The metric is written to every match, but the result is -1 only for exactly one. Two custom
    // routes of one protocol at distances 5 and 10 are both changed and give 0. No redistribution
    // follows.
    int matched = 0;
    const int n = prim_prg_list_size(table->route_list);
    for (int i = 0; i < n; i++) {
        IpT_Cmn_Rte_Table_Entry *r = (IpT_Cmn_Rte_Table_Entry *)prim_prg_list_access(table->route_list, i);
        if (r->dest != dest || r->mask != mask || r->src_proto != src_proto) continue;
        r->metric = metric;
        matched++;
    }
    return matched == 1 ? -1 : 0;
}

// Compares the distance but not the source protocol, and reports a hit as 1.
int Ip_Cmn_Rte_Table_Entry_Exists(IpT_Cmn_Rte_Table *table, IpT_Address dest, IpT_Address mask, int admin_distance) {
    const int n = prim_prg_list_size(table->route_list);
    for (int i = 0; i < n; i++) {
        const IpT_Cmn_Rte_Table_Entry *r = (const IpT_Cmn_Rte_Table_Entry *)prim_prg_list_access(table->route_list, i);
        if (r->dest == dest && r->mask == mask && r->admin_distance == admin_distance) return 1;
    }
    return 0;
}

// Ignores distance and source, and reports a hit as -1, unlike the 1 of
// Ip_Cmn_Rte_Table_Entry_Exists. Comparing the result with 0 works for both.
int ip_cmn_rte_table_entry_exists(IpT_Cmn_Rte_Table *table, IpT_Address dest, IpT_Address mask) {
    const int n = prim_prg_list_size(table->route_list);
    for (int i = 0; i < n; i++) {
        const IpT_Cmn_Rte_Table_Entry *r = (const IpT_Cmn_Rte_Table_Entry *)prim_prg_list_access(table->route_list, i);
        if (r->dest == dest && r->mask == mask) return -1;
    }
    return 0;
}

// Scans the whole list for the best route, then copies its next hop and ports or hands the
// question to the protocol that owns it. If it returns 0 before a protocol was asked, the outputs
// are untouched.
int ip_cmn_rte_table_lookup(int unused, IpT_Cmn_Rte_Table *table, IpT_Address dest, IpT_Address *next_hop_ptr,
                            IpT_Port_Info *port_info_ptr, int *src_proto_ptr) {
    (void)unused;
    const IpT_Cmn_Rte_Table_Entry *best = NULL;
    const int n = prim_prg_list_size(table->route_list);
    for (int i = 0; i < n; i++) {
        const IpT_Cmn_Rte_Table_Entry *r = (const IpT_Cmn_Rte_Table_Entry *)prim_prg_list_access(table->route_list, i);
        if ((dest & r->mask) != (r->dest & r->mask)) continue;
        if (best == NULL || r->mask > best->mask || (r->mask == best->mask && r->admin_distance < best->admin_distance))
            best = r;
    }
    if (best == NULL) return 0;

    if (best->src_proto == IpC_Rte_Static || best->src_proto >= IpC_Rte_Custom_First) {
        *next_hop_ptr = best->next_hop;
        *port_info_ptr = best->port_info;
        *src_proto_ptr = best->src_proto;
        return -1;
    }

    /* A dynamic protocol answers for its own route. A route of no known
     * owner, or of a protocol that has not filled its slot or published
     * its routing information, is no route. */
    NmuPrT_Process_Record *record = ip_cmn_proto_record(table, best->src_proto);
    IpT_Rte_Proto_Routing_Info *info = NULL;
    if (record == NULL || !nmu_pr_attr_get(record, "routing information", NmuPrC_Pointer, &info) || info == NULL ||
        info->lookup_proc == NULL)
        return 0;
    // RIP and IGRP are given the index of the destination as stored, EIGRP that of the masked
    // destination. The remaining owners, OSPF and BGP, get no index, only the destination.
    int network_index;
    switch (best->src_proto) {
    case IpC_Rte_Rip:
    case IpC_Rte_Igrp:
        network_index = ip_rtab_network_convert(best->dest);
        break;
    case IpC_Rte_Eigrp:
        network_index = ip_rtab_network_convert(best->dest & best->mask);
        break;
    default:
        network_index = IpC_Rte_No_Network_Index;
        break;
    }
    // Copied beforehand so that best is not read once the protocol's procedure has run.
    const int src_proto = best->src_proto;
    // The protocol is asked about the route's own destination, not the address being looked up,
    // and its result is passed on unchanged. The port information is not written on this path; the
    // forwarding search reads it only for custom sources.
    const int result = info->lookup_proc(network_index, info->context, best->dest, next_hop_ptr);
    *src_proto_ptr = src_proto;
    return result;
}

// The list is borrowed: it and its routes still belong to the table.
PrgT_List *ip_cmn_rte_table_route_list_get(IpT_Cmn_Rte_Table *table) { return table->route_list; }

int ip_cmn_rte_table_entry_src_proto_get(IpT_Cmn_Rte_Table_Entry *route) { return route->src_proto; }

void *ip_cmn_rte_table_entry_src_obj_ptr_get(IpT_Cmn_Rte_Table_Entry *route) { return route->src_obj_ptr; }

// The route must already be out of its table's list, since nothing is unlinked here. During a
// redistribution the memory stays readable until the outermost scope ends, and the bits mark the
// route as gone.
int ip_cmn_rte_table_entry_free(IpT_Cmn_Rte_Table_Entry *route) {
    if (ip_cmn_redist_depth > 0) {
        route->redist_bits = IpC_Rte_Redist_All;
        ip_cmn_redist_freed.push_back(route);
        return -1;
    }
    prim_prg_mem_free(route);
    return -1;
}

/* ---- redistribution ---- */

void ip_cmn_rte_table_redistribute(IpT_Cmn_Rte_Table *table) {
    if (!ip_cmn_all_enabled_ready(table)) return;
    IpT_Cmn_Redist_Scope scope;
    /* The routes to visit are taken first: injections may delete routes
     * anywhere in the list (they are then marked and skipped) and add
     * others, which their add redistributes at once. */
    std::vector<IpT_Cmn_Rte_Table_Entry *> pending;
    const int n = prim_prg_list_size(table->route_list);
    for (int i = 0; i < n; i++) {
        IpT_Cmn_Rte_Table_Entry *r = (IpT_Cmn_Rte_Table_Entry *)prim_prg_list_access(table->route_list, i);
        // One set bit is enough to count as handled, so a route is not offered again to targets
        // that already have it. A route that no target took keeps 0 and is tried again in the next
        // pass.
        if (r->redist_bits == 0) pending.push_back(r);
    }
    // The bits are read again because an earlier injection may have freed this route, which sets
    // every bit, or a nested pass may already have handled it. The scope keeps a freed route
    // readable here.
    for (IpT_Cmn_Rte_Table_Entry *r : pending)
        if (r->redist_bits == 0) ip_cmn_rte_table_entry_redistribute(table, r);
}

// Offers one route to each enabled protocol other than its own. Readiness is not checked here;
// both callers in this package do that first.
void ip_cmn_rte_table_entry_redistribute(IpT_Cmn_Rte_Table *table, IpT_Cmn_Rte_Table_Entry *route) {
    // Needed here as well because the add function calls this directly; without it the test after
    // the injection could read freed memory.
    IpT_Cmn_Redist_Scope scope;
    ip_address_pkg_init();
    // An OSPF route with an all-ones mask, a host route, is not passed on, and a warning is
    // logged. With OSPF as the only enabled protocol there is nobody to pass it to, so no warning
    // is given.
    if (route->src_proto == IpC_Rte_Ospf && route->mask == IpI_Broadcast_Addr &&
        (table->enabled_protocols & ~IpC_Rte_Bit_Ospf) != 0) {
        ipnl_cfgwarn_ospf_route_noredist(route->dest);
        return;
    }
    /* Sources a target may accept: the dynamic protocols and STATIC. */
    if (route->src_proto < IpC_Rte_Ospf || route->src_proto > IpC_Rte_Static) return;
    // With RIP and OSPF enabled, a STATIC route goes to RIP with its own next hop and then to OSPF
    // with the default address. An OSPF route in the same table goes to RIP only.
    for (const IpT_Cmn_Redist_Target &t : ip_cmn_redist_targets) {
        if ((table->enabled_protocols & t.bit) == 0 || route->src_proto == t.own_proto) continue;
        NmuPrT_Process_Record *record = ip_cmn_proto_record(table, t.own_proto);
        // A target without a process record or a published module is skipped and its bit stays
        // clear.
        Objid module = PRIMC_OBJID_INVALID;
        if (record == NULL || !nmu_pr_attr_get(record, "module objid", NmuPrC_Objid, &module)) continue;
        ip_cmn_rte_table_rte_inject(module, route->dest, route->mask, t.cost, t.metric_type,
                                    t.to_default_addr ? IpI_Default_Addr : route->next_hop);
        if (ip_cmn_route_freed(route)) return; /* deleted by the protocol it was given to */
        // Set only after the freed test, so the bit stands for an injection that the route
        // survived.
        route->redist_bits |= t.bit;
    }
}

void ip_cmn_rte_table_rte_inject(Objid module_objid, IpT_Address dest, IpT_Address mask, int cost, int metric_type,
                                 IpT_Address fwd_addr) {
    Ici *ici = prim_ici_create("ip_ext_route");
    prim_ici_attr_set(ici, "destination address", (int)dest);
    prim_ici_attr_set(ici, "destination mask", (int)mask);
    prim_ici_attr_set(ici, "cost", cost);
    prim_ici_attr_set(ici, "metric type", metric_type);
    prim_ici_attr_set(ici, "forwarding address", (int)fwd_addr);
    // The caller may have an ICI of its own installed, so it is kept and put back after the
    // interrupt. The forced interrupt runs the receiving module before returning, which is why the
    // ICI can be destroyed straight afterwards; the receiver must take its values during the
    // interrupt.
    Ici *before = prim_ici_install(ici);
    prim_intrpt_force_remote(IpC_Rte_Proto_Inject_Code, module_objid);
    prim_ici_install(before);
    prim_ici_destroy(ici);
}

/* ---- printing ---- */

int ip_cmn_rte_table_print(IpT_Cmn_Rte_Table *table) {
    std::printf(
        "\tDestination\t      Mask\t     Next Hop\t      Port Info\tMetric\tAdmin Distance\tProtocol\tIns. "
        "Time\n");
    std::printf(
        "\t-----------\t      ----\t     --------\t      ---------\t------\t--------------\t--------\t-----"
        "----\n");
    const int n = prim_prg_list_size(table->route_list);
    if (n == 0) std::printf("\n\t\t\tZERO ENTRIES IN THE IP ROUTE TABLE.\n");
    for (int i = 0; i < n; i++)
        ip_cmn_rte_table_entry_print((IpT_Cmn_Rte_Table_Entry *)prim_prg_list_access(table->route_list, i));
    std::fflush(stdout);
    return -1;
}

void ip_cmn_rte_table_entry_print(IpT_Cmn_Rte_Table_Entry *route) {
    char port_text[64];
    // Ports steer forwarding for custom routes only, so other routes show a fixed text instead.
    if (route->src_proto >= IpC_Rte_Custom_First)
        std::snprintf(port_text, sizeof port_text, "(%d, %d)", route->port_info.major_port,
                      route->port_info.minor_port);
    else
        std::snprintf(port_text, sizeof port_text, "Not Used");
    std::printf("\t %s\t  %s\t     %s\t%s\t\t%d\t%d\t%s\t\t%f\n", ip_address_dotted(route->dest).c_str(),
                ip_address_dotted(route->mask).c_str(), ip_address_dotted(route->next_hop).c_str(), port_text,
                route->metric, route->admin_distance, ip_cmn_print_proto_label(route->src_proto), route->insert_time);
}

/* ---- custom routing protocols ---- */

int Ip_Cmn_Rte_Table_Custom_Rte_Protocol_Register(const char *label) {
    // Registering a known label again gives back its id, so several nodes running the same custom
    // protocol share one.
    const int known = ip_cmn_rte_table_custom_rte_protocol_id_get(label);
    if (known != -1) return known;
    if (Custom_Rte_Protocol_Id_Table == NULL) Custom_Rte_Protocol_Id_Table = prim_prg_list_create();
    IpT_Custom_Rte_Protocol_Id_Table_Entry *e = (IpT_Custom_Rte_Protocol_Id_Table_Entry *)prim_prg_pmo_alloc(
        ip_cmn_pool(&ip_cmn_custom_pool, "IpT_Custom_Rte_Protocol_Id_Table_Entry",
                    sizeof(IpT_Custom_Rte_Protocol_Id_Table_Entry)));
    if (e == NULL)
        ip_cmn_rte_table_error("Could not allocate memory for IpT_Custom_Rte_Protocol_Id_Table_Entry data structure.");
    // A NULL label counts as length 0 and is stored as an empty string, so e->label is always a
    // terminated string that the searches can compare.
    const size_t len = label ? std::strlen(label) : 0;
    e->label = (char *)prim_prg_mem_alloc(len + 1);
    if (e->label == NULL) ip_cmn_rte_table_error("Could not allocate memory for custom routing protocol label field.");
    if (len) std::memcpy(e->label, label, len);
    e->label[len] = '\0';
    // Ids follow the order of registration: the first label gets IpC_Rte_Custom_First, the second
    // that value plus one.
    e->id = ip_cmn_custom_id_counter++;
    prim_prg_list_insert(Custom_Rte_Protocol_Id_Table, e, PRGC_LISTPOS_TAIL);
    return e->id;
}

// The comparison is exact, including case. -1 means not registered, which cannot be confused with
// an id, as those count up from IpC_Rte_Custom_First.
int ip_cmn_rte_table_custom_rte_protocol_id_get(const char *label) {
    if (Custom_Rte_Protocol_Id_Table == NULL || label == NULL) return -1;
    const int n = prim_prg_list_size(Custom_Rte_Protocol_Id_Table);
    for (int i = 0; i < n; i++) {
        const IpT_Custom_Rte_Protocol_Id_Table_Entry *e =
            (const IpT_Custom_Rte_Protocol_Id_Table_Entry *)prim_prg_list_access(Custom_Rte_Protocol_Id_Table, i);
        if (std::strcmp(e->label, label) == 0) return e->id;
    }
    return -1;
}

// The text is borrowed from the table; NULL means that no protocol has this id.
const char *ip_cmn_rte_table_custom_rte_protocol_label_get(int id) {
    if (Custom_Rte_Protocol_Id_Table == NULL) return NULL;
    const int n = prim_prg_list_size(Custom_Rte_Protocol_Id_Table);
    for (int i = 0; i < n; i++) {
        const IpT_Custom_Rte_Protocol_Id_Table_Entry *e =
            (const IpT_Custom_Rte_Protocol_Id_Table_Entry *)prim_prg_list_access(Custom_Rte_Protocol_Id_Table, i);
        if (e->id == id) return e->label;
    }
    return NULL;
}

/* ---- next hop to output interface ---- */

int ip_rte_dgram_fwding_parameters_obtain(IpT_Cmn_Rte_Table *table, PrgT_List *intf_list, IpT_Address *next_hop_ptr,
                                          int *intf_pos_ptr, IpT_Interface_Info **intf_ptr,
                                          IpT_Port_Info *port_info_ptr, int *src_proto_ptr) {
    /* Next hops tried so far: one that comes back ends the search. */
    std::vector<IpT_Address> tried;
    ip_address_pkg_init();
    const int n = intf_list ? prim_prg_list_size(intf_list) : 0;
    for (;;) {
        // Worked out anew in each pass because the lookup rewrites the source protocol and
        // possibly the ports. The caller must set all three before the first pass.
        const int custom = *src_proto_ptr >= IpC_Rte_Custom_First;
        // Only a custom route with a minor port names its interface by index; otherwise the
        // address range that holds the next hop decides.
        const int by_major_port = custom && port_info_ptr->minor_port != IpC_Port_Unspecified;
        for (int i = 0; i < n; i++) {
            IpT_Interface_Info *intf = (IpT_Interface_Info *)prim_prg_list_access(intf_list, i);
            const int match = by_major_port ? intf->index == port_info_ptr->major_port
                                            : ip_address_range_check(*next_hop_ptr, intf->addr_range) == 1;
            if (!match) continue;
            *intf_ptr = intf;
            *intf_pos_ptr = i;
            // The address range has already chosen the interface; a custom major port that
            // disagrees is logged and does not change the result.
            if (custom && !by_major_port && intf->index != port_info_ptr->major_port)
                ipnl_proterr_major_port_error(port_info_ptr->major_port, *next_hop_ptr, intf->index);
            return intf->output_stream;
        }
        if (by_major_port) {
            // An explicit port that matches no interface ends the search, and no further lookup of
            // the next hop is tried.
            ipnl_proterr_major_port_invalid(port_info_ptr->major_port, *src_proto_ptr);
            return -1;
        }
        // Recorded before the lookup, which overwrites the address through the same pointer.
        tried.push_back(*next_hop_ptr);
        if (ip_cmn_rte_table_lookup(IpC_Rte_Lookup_Unused_Arg, table, *next_hop_ptr, next_hop_ptr, port_info_ptr,
                                    src_proto_ptr) == 0)
            return -1;
        for (IpT_Address seen : tried)
            if (seen == *next_hop_ptr) return -1;
    }
}

/* ---- local gateway ---- */

void ip_rte_known_gateway_proc_set(IpT_Known_Gateway_Proc proc) { ip_cmn_known_gateway_proc = proc; }

IpT_Address ip_rte_known_gateway_iface_any(IpT_Address intf_addr, IpT_Address intf_mask) {
    IpT_Known_Gateway_Proc proc = ip_cmn_known_gateway_proc ? ip_cmn_known_gateway_proc : ip3_known_gateway_iface_any;
    return proc(intf_addr, intf_mask);
}

// Takes the first interface, in list order, for which a gateway is known and returns -1. Without
// one it logs an error, stores the invalid address and returns 0.
int ip_rte_local_gateway_find(PrgT_List *intf_list, IpT_Address *gateway_ptr) {
    const int n = intf_list ? prim_prg_list_size(intf_list) : 0;
    // More than one interface is only warned about; the search still goes through them all until
    // one has a gateway.
    if (n > 1) ipnl_cfgwarn_nonrouting_multihomed(n);
    // Kept outside the loop for the error message, which names the last interface tried, or
    // invalid addresses if the list is empty.
    IpT_Address last_addr = IpC_Address_Invalid, last_mask = IpC_Address_Invalid;
    for (int i = 0; i < n; i++) {
        const IpT_Interface_Info *intf = (const IpT_Interface_Info *)prim_prg_list_access(intf_list, i);
        last_addr = intf->addr_range ? intf->addr_range->address : IpC_Address_Invalid;
        last_mask = intf->addr_range ? intf->addr_range->subnet_mask : IpC_Address_Invalid;
        const IpT_Address gateway = ip_rte_known_gateway_iface_any(last_addr, last_mask);
        if (gateway != IpC_Address_Invalid) {
            *gateway_ptr = gateway;
            return -1;
        }
    }
    ipnl_cfgerr_loclgtwy(ip_address_dotted(last_addr).c_str(), ip_address_dotted(last_mask).c_str());
    *gateway_ptr = IpC_Address_Invalid;
    return 0;
}

/* ---- static routes ---- */

int ip_rte_table_parse(Objid static_table_objid, IpT_Cmn_Rte_Table *table) {
    const int rows = prim_topo_child_count(static_table_objid, PRIMC_OBJTYPE_COMPOUND_ROW);
    for (int i = 0; i < rows; i++) {
        const Objid row = prim_topo_child(static_table_objid, PRIMC_OBJTYPE_COMPOUND_ROW, i);
        char dest_text[PRIMC_TEXT_SIZE] = "", mask_text[PRIMC_TEXT_SIZE] = "", next_hop_text[PRIMC_TEXT_SIZE] = "";
        prim_ima_obj_attr_text_get(row, "Destination Address", dest_text, sizeof dest_text);
        prim_ima_obj_attr_text_get(row, "Subnet Mask", mask_text, sizeof mask_text);
        prim_ima_obj_attr_text_get(row, "Next Hop", next_hop_text, sizeof next_hop_text);
        const IpT_Address dest = ip_address_create(dest_text);
        const IpT_Address mask =
            std::strcmp(mask_text, "0.0.0.0") == 0 ? ip_default_smask_create(dest) : ip_address_create(mask_text);
        const IpT_Address next_hop = ip_address_create(next_hop_text);
        // Unspecified ports make the forwarding search find the interface from the next hop's
        // address.
        const IpT_Port_Info ports = {IpC_Port_Unspecified, IpC_Port_Unspecified};
        Ip_Cmn_Rte_Table_Entry_Add(table, NULL, dest & mask, mask, next_hop, ports, 0, IpC_Rte_Static, 0);
    }
    return -1;
}

/* ---- dynamic routing protocol of the simulation ---- */

int ip_dyn_rte_protocol_obtain(NmuT_Text_Buf name_buf) {
    // The attribute is read once per run, so the number stays the same for all nodes.
    if (ip_cmn_dyn_rte_protocol_read) return ip_cmn_dyn_rte_protocol;
    char text[PRIMC_TEXT_SIZE] = "Default";
    if (prim_ima_sim_attr_exists("IP Dynamic Routing Protocol") &&
        !prim_ima_sim_attr_text_get("IP Dynamic Routing Protocol", text, sizeof text))
        std::snprintf(text, sizeof text, "Default");
    int number;
    if (std::strcmp(text, "Default") == 0)
        number = IpC_Dyn_Rte_Default;
    else if (std::strcmp(text, "RIP") == 0)
        number = IpC_Dyn_Rte_Rip;
    else if (std::strcmp(text, "IGRP") == 0)
        number = IpC_Dyn_Rte_Igrp;
    else if (std::strcmp(text, "OSPF") == 0)
        number = IpC_Dyn_Rte_Ospf;
    else if (std::strcmp(text, "BGP") == 0)
        number = IpC_Dyn_Rte_Bgp;
    else if (std::strcmp(text, "EIGRP") == 0)
        number = IpC_Dyn_Rte_Eigrp;
    else {
        // A custom name is recognised only if its protocol registered before the first call,
        // because the number found now is kept. An unknown name counts as the default.
        number = ip_cmn_rte_table_custom_rte_protocol_id_get(text);
        if (number == -1) number = IpC_Dyn_Rte_Default;
    }
    ip_cmn_dyn_rte_protocol = number;
    ip_cmn_dyn_rte_protocol_read = 1;
    nmu_text_copy(name_buf, text);
    return number;
}

// No field is set here and the pointer is not kept, so the caller fills the block and owns it.
IpT_Dyn_Rte_Info *ip_dyn_rte_info_create(void) {
    return (IpT_Dyn_Rte_Info *)prim_prg_mem_alloc(sizeof(IpT_Dyn_Rte_Info));
}
