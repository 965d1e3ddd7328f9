/*
 * ip_rte_v4_support.cpp: how the IP routing process adapts to its node and
 * the protocols around it: new interface entries and the network-overlap
 * check, the IP cloud (latency and per-stream ordering), unnumbered
 * interfaces borrowing an OSPF router id, the routing protocol of an
 * interface row, the multicast children with their default groups, and the
 * RSVP glue.
 *
 * The IP cloud's per-output-stream finish times are indexed by stream
 * index, which may exceed the number of streams: the array is sized by the
 * largest output-stream index plus one.
 */
#include <cstdio>
#include <cstring>

#include "ip_cmn_rte_table.h"
#include "ip_rte_v4_sv.h"
#include "nmu_dist_support.h"
#include "nmu_pr.h"

namespace {

// One pool serves every process instance in the simulation; it is defined on the first call of
// ip_interface_info_create.
Pmohandle ip_interface_info_pool = NULL;

IpT_Address dotted(const char *text) { return ip_address_create(text); }

/* The one registry record of the node with that protocol: -1 with it, 0
 * with none; more than one is answered as 2. */
int node_record_find(const IpT_Rte_V4_Sv *sv, const char *protocol, NmuPrT_Process_Record **record_ptr) {
    // The list is scratch space for this query. Destroying it below leaves the record itself in
    // place, and callers go on to read attributes from it.
    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, sv->own_node_objid, "protocol",
                            NmuPrC_String, protocol, (const char *)NULL);
    // The record is handed out only for exactly one match and is NULL otherwise, so callers test
    // for 0 and 2 before reading from it.
    const int n = prim_prg_list_size(found);
    *record_ptr = n == 1 ? (NmuPrT_Process_Record *)prim_prg_list_access(found, 0) : NULL;
    prim_prg_list_destroy(found);
    return n == 0 ? 0 : n == 1 ? -1 : 2;
}

// The child is invoked at once with a NULL argument, so its initial states have run by the time
// the handle is stored. It shares the parent-to-child memory at ip_ptc_mem_ptr.
Prohandle child_create_init(IpT_Rte_V4_Sv *sv, const char *model) {
    Prohandle child = prim_pro_create(model, sv->ip_ptc_mem_ptr);
    prim_pro_invoke(child, NULL);
    return child;
}

IpT_Interface_Info *intf_at(const PrgT_List *list, int pos) {
    return (IpT_Interface_Info *)prim_prg_list_access(list, pos);
}

}  // namespace

// Allocates an entry from the pool and gives it neutral starting values. The address range starts
// as NULL, so the caller must attach one before the entry reaches ip_interface_table_verify or the
// IGMP setup, which both dereference it.
IpT_Interface_Info *ip_interface_info_create(void) {
    if (ip_interface_info_pool == NULL)
        ip_interface_info_pool = prim_prg_pmo_define("IpT_Interface_Info", sizeof(IpT_Interface_Info), 32);
    IpT_Interface_Info *e = (IpT_Interface_Info *)prim_prg_pmo_alloc(ip_interface_info_pool);
    if (e == NULL) ip_rte_error("Could not allocate memory for an interface entry.");
    e->index = 0;
    e->addr_range = NULL;
    e->mtu = 0;
    e->output_stream = 0;
    e->input_stream = 0;
    e->link_objid = PRIMC_OBJID_INVALID;
    e->data_rate = IpC_Intf_No_Link_Data_Rate;
    e->bits_sent = 0.0;
    e->load = 0.0;
    e->reliability = 1.0;
    // Background load is averaged from the entry's creation, not from time 0. An entry made at 5 s
    // whose first datagram leaves at 7 s with a background rate of 1000 bits/s is charged 2000
    // bits.
    e->last_bgutil_update_time = prim_sim_time();
    e->multicast = 0;
    // NULL marks that no background state exists yet; ip_inface_statistic_update creates it on the
    // first datagram when background traffic is on.
    e->bgutil_routed_state = NULL;
    e->neighbour_router_id = IpC_Address_Invalid;
    e->routing_protocol = IpC_Intf_Rte_Proto_None;
    e->slot = IpC_Intf_No_Slot;
    return e;
}

// The entry owns its address range, which goes with it. NULL is accepted.
void ip_interface_info_destroy(IpT_Interface_Info *info) {
    if (info == NULL) return;
    ip_address_range_destroy(info->addr_range);
    prim_prg_mem_free(info);
}

int ip_interface_table_verify(const PrgT_List *intf_list) {
    const int n = prim_prg_list_size(intf_list);
    for (int i = 1; i < n; i++) {
        const IpT_Interface_Info *a = intf_at(intf_list, i);
        for (int j = 0; j < i; j++) {
            const IpT_Interface_Info *b = intf_at(intf_list, j);
            if ((a->addr_range->address & a->addr_range->subnet_mask) ==
                (b->addr_range->address & b->addr_range->subnet_mask))
                return 0;
        }
    }
    return 1;
}

void ip_dev_ipcloud_var_init(IpT_Rte_V4_Sv *sv, Objid node, Objid module) {
    sv->packet_discard_probability = 0.0;
    prim_ima_obj_attr_get(node, "Packet Discard Ratio", &sv->packet_discard_probability);
    char latency[PRIMC_TEXT_SIZE] = "None";
    prim_ima_obj_attr_get(node, "Packet Latency (secs)", latency);
    // "None" becomes a constant distribution of 0.0, so ip_cloud_latency_determine can draw a
    // latency without a special case.
    sv->packet_latency_dist_handle =
        std::strcmp(latency, "None") == 0 ? nmu_dist_load("constant", 0.0, 0.0) : nmu_dist_load_from_string(latency);
    sv->local_pkt_latency_stat = prim_stat_reg("IP.Packet Latency (sec)", -1, PRIMC_STAT_LOCAL);
    const int count = prim_topo_assoc_count(module, PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_STRM);
    if (prim_prg_odb_ltrace_active("ip_rte")) {
        char line[80];
        std::snprintf(line, sizeof line, "Number of output ports from the ipcloud = %d", count);
        prim_prg_odb_print_minor(line, (const char *)NULL);
    }
    // Starting at -1 makes a module without output streams come out as largest + 1 = 0.
    int largest = -1;
    for (int k = 0; k < count; k++) {
        // Reset for each stream, so that an attribute that cannot be read leaves the maximum
        // alone.
        int index = -1;
        prim_ima_obj_attr_get(prim_topo_assoc(module, PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_STRM, k), "src stream",
                              &index);
        if (index > largest) largest = index;
    }
    // Stream indices may have gaps, so the count alone is not enough. Two streams with indices 0
    // and 5 give count 2 and largest 5, hence 6 + 1 = 7 entries. ip_cloud_latency_determine checks
    // its index against this same value.
    sv->port_last_txn_end_count = (count > largest + 1 ? count : largest + 1) + 1;
    sv->port_last_txn_end_time = (double *)prim_prg_mem_alloc(sizeof(double) * sv->port_last_txn_end_count);
    if (sv->port_last_txn_end_time == NULL) ip_rte_error("Could not allocate memory for the IP cloud's ports.");
}

// Returns the delay to apply to a datagram and books its finish time on the output stream, so each
// call changes the state and must be made once per datagram. The rate is in bits per second and
// must be positive.
double ip_cloud_latency_determine(IpT_Rte_V4_Sv *sv, double rate, int out_strm, Packet *dgram) {
    const double now = prim_sim_time();
    const double transmission = (double)prim_pk_total_size_get(dgram) / rate;
    double latency = nmu_dist_outcome(sv->packet_latency_dist_handle);
    // A distribution with a negative tail can yield a sample below zero, which would place the
    // departure in the past.
    if (latency < 0.0) latency = 0.0;
    if (out_strm < 0 || out_strm >= sv->port_last_txn_end_count) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "The IP cloud has no output stream %d.", out_strm);
        ip_rte_error(msg);
    }
    double &last = sv->port_last_txn_end_time[out_strm];
    // Keeps datagrams of one stream in order: none may start before the previous one has finished.
    // At 1000 bits/s, a 500-bit datagram at 10.0 s with latency 0.2 finishes at 10.7. One arriving
    // at 10.1 with latency 0.1 would start at 10.2, so its latency is raised to 0.6 and, at the
    // same size, it finishes at 11.2.
    if (now + latency < last) latency = last - now;
    last = now + latency + transmission;
    return latency;
}

// Reads the router id straight from the state variable of the "ospf" module at the far end of the
// link. The answer is IpC_Address_Invalid when the neighbour has no such module or the variable
// cannot be reached.
IpT_Address ip_obtain_neighbor_router_id(IpT_Rte_V4_Sv *sv, Objid link) {
    if (prim_topo_assoc_count(link, PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_NODE) != 2)
        ip_rte_error("The link either is unconnected or connected to just one node\n");
    Objid other = prim_topo_assoc(link, PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_NODE, 0);
    // The order of the two end nodes is not fixed, so if the first is this node, the neighbour is
    // the second.
    if (other == sv->own_node_objid) other = prim_topo_assoc(link, PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_NODE, 1);
    const Objid ospf = prim_id_from_name(other, PRIMC_OBJTYPE_ANY, "ospf");
    if (ospf == PRIMC_OBJID_INVALID) return IpC_Address_Invalid;
    void *addr = NULL;
    prim_ima_obj_svar_get(ospf, "ospf_router_id", &addr);
    return addr != NULL ? *(IpT_Address *)addr : IpC_Address_Invalid;
}

void ip_unnumbered_intf_router_id_assign(IpT_Rte_V4_Sv *sv) {
    for (int i = 0; i < prim_prg_list_size(sv->interface_table_ptr); i++) {
        IpT_Interface_Info *e = intf_at(sv->interface_table_ptr, i);
        if (e->unnumbered != 1) continue;
        const IpT_Address id = ip_obtain_neighbor_router_id(sv, e->link_objid);
        // An invalid answer does not overwrite an id that the entry already holds.
        if (id != IpC_Address_Invalid) e->neighbour_router_id = id;
    }
}

// Acts only if every interface is unnumbered and runs OSPF; the first entry that differs ends the
// call. Interface routing protocols must therefore be settled beforehand.
void ip_register_routerid_as_local_netaddr(IpT_Rte_V4_Sv *sv) {
    const int n = prim_prg_list_size(sv->interface_table_ptr);
    if (n == 0) return;
    for (int i = 0; i < n; i++) {
        const IpT_Interface_Info *e = intf_at(sv->interface_table_ptr, i);
        if (e->unnumbered != 1 || e->routing_protocol != IpC_Intf_Rte_Proto_Ospf) return;
    }
    NmuPrT_Process_Record *record = NULL;
    const int found = node_record_find(sv, "ospf", &record);
    if (found == 2)
        prim_sim_end("Error: Found none, or more than one NMU Process Record(s) for",
                     "a OSPF routing protocol in this routing node.", "", "");
    if (found == 0) return;
    IpT_Address *router_id = NULL;
    nmu_pr_attr_get(record, "router id", NmuPrC_Pointer, &router_id);
    if (router_id != NULL) ip_rtab_local_addr_register(sv, *router_id);
}

// The simulation-wide choice takes precedence over the interface row. buf is filled only when the
// row is consulted, so a caller cannot rely on its contents for a non-gateway node or a
// simulation-wide protocol.
int ip_interface_routing_protocol_obtain(const IpT_Rte_V4_Sv *sv, Objid row, NmuT_Text_Buf buf) {
    if (sv->gateway_status != 1) return IpC_Intf_Rte_Proto_None;
    char sim_choice[PRIMC_TEXT_SIZE];
    const int simulation_wide = ip_dyn_rte_protocol_obtain(NMU_TEXT_BUF(sim_choice));
    if (simulation_wide != IpC_Dyn_Rte_Default) return simulation_wide;
    char name[PRIMC_TEXT_SIZE] = "None";
    prim_ima_obj_attr_get(row, "routing protocol", name);
    std::snprintf(buf.text, buf.size, "%s", name);
    static const struct {
        const char *name;
        int protocol;
    } known[] = {{"RIP", IpC_Intf_Rte_Proto_Rip},     {"IGRP", IpC_Intf_Rte_Proto_Igrp},
                 {"OSPF", IpC_Intf_Rte_Proto_Ospf},   {"BGP", IpC_Intf_Rte_Proto_Bgp},
                 {"EIGRP", IpC_Intf_Rte_Proto_Eigrp}, {"None", IpC_Intf_Rte_Proto_None}};
    // The match is exact and case-sensitive; any other name is looked up as a custom protocol.
    for (const auto &k : known)
        if (std::strcmp(name, k.name) == 0) return k.protocol;
    return ip_cmn_rte_table_custom_rte_protocol_id_get(name);
}

void ip_rte_igmp_host_create_init(IpT_Rte_V4_Sv *sv) {
    sv->igmp_host_process_handle = child_create_init(sv, "ip_igmp_host");
}

void ip_rte_pim_sm_create_init(IpT_Rte_V4_Sv *sv) { sv->pim_sm_process_handle = child_create_init(sv, "ip_pim_sm"); }

void ip_rte_custom_mrp_create_init(IpT_Rte_V4_Sv *sv) {
    sv->custom_mrp_process_handle = child_create_init(sv, "ip_custom_mrp");
}

// Starts one child per multicast interface. The PIM-SM handle is copied into the argument here, so
// a PIM-SM child has to be created before this call for the interface children to receive its
// handle.
void ip_rte_igmp_rte_intf_create_init(IpT_Rte_V4_Sv *sv) {
    // One block is refilled for each interface and freed after the loop, so a child must copy what
    // it needs during its invocation and not keep the pointer.
    IpT_Igmp_Rte_Intf_Arg_Mem *arg = (IpT_Igmp_Rte_Intf_Arg_Mem *)prim_prg_mem_alloc(sizeof(IpT_Igmp_Rte_Intf_Arg_Mem));
    if (arg == NULL) ip_rte_error("Could not allocate memory for the IGMP router-interface argument.");
    for (int i = 0; i < prim_prg_list_size(sv->interface_table_ptr); i++) {
        IpT_Interface_Info *e = intf_at(sv->interface_table_ptr, i);
        if (e->multicast != 1) continue;
        e->igmp_rte_intf_prohandle = prim_pro_create("ip_igmp_rte_intf", sv->ip_ptc_mem_ptr);
        arg->intf_addr = e->addr_range->address;
        arg->intf_index = e->index;
        arg->pim_sm_prohandle = sv->pim_sm_process_handle;
        prim_pro_invoke(e->igmp_rte_intf_prohandle, arg);
    }
    prim_prg_mem_free(arg);
}

void ip_rte_default_mcast_addr_register(IpT_Rte_V4_Sv *sv) {
    for (int i = 0; i < prim_prg_list_size(sv->interface_table_ptr); i++) {
        const IpT_Interface_Info *e = intf_at(sv->interface_table_ptr, i);
        if (e->multicast != 1) continue;
        Ip_Address_Multicast_Register(dotted("224.0.0.1"), e->index, sv->own_node_objid);
        if (sv->multicast_router != 1) continue;
        Ip_Address_Multicast_Register(dotted("224.0.0.2"), e->index, sv->own_node_objid);
        Ip_Address_Multicast_Register(dotted("224.0.0.13"), e->index, sv->own_node_objid);
    }
}

// Looks up the entry by its index field, not by its position in the table; an unknown index counts
// as not enabled.
int ip_rte_intf_mcast_enabled(const IpT_Rte_V4_Sv *sv, int intf_index) {
    for (int i = 0; i < prim_prg_list_size(sv->interface_table_ptr); i++) {
        const IpT_Interface_Info *e = intf_at(sv->interface_table_ptr, i);
        if (e->index == intf_index) return e->multicast == 1 ? 1 : 0;
    }
    return 0;
}

// Only reads the configuration: it descends from the interface row through the first "QoS info"
// row to the first "RSVP Info" row. A missing attribute on the way yields 0.
int ip_rtab_rsvp_status_set(Objid row) {
    Objid qos = PRIMC_OBJID_INVALID, rsvp = PRIMC_OBJID_INVALID;
    int status = 0;
    if (!prim_ima_obj_attr_get(row, "QoS info", &qos)) return 0;
    const Objid qos_row = prim_topo_child(qos, PRIMC_OBJTYPE_COMPOUND_ROW, 0);
    if (!prim_ima_obj_attr_get(qos_row, "RSVP Info", &rsvp)) return 0;
    prim_ima_obj_attr_get(prim_topo_child(rsvp, PRIMC_OBJTYPE_COMPOUND_ROW, 0), "RSVP Status", &status);
    return status;
}

void ip_rte_rsvp_init_notify(IpT_Rte_V4_Sv *sv) {
    NmuPrT_Process_Record *record = NULL;
    const int found = node_record_find(sv, "rsvp", &record);
    if (found == 2) prim_sim_end("Error: Several RSVP processes found in the local node", "", "", "");
    if (found == 0) {
        sv->rsvp_status = 0;
        return;
    }
    Objid module = PRIMC_OBJID_INVALID;
    nmu_pr_attr_get(record, "module id", NmuPrC_Objid, &module);
    // The RSVP module is woken by a remote interrupt with code 0 at the current time, so it reacts
    // in an event of its own and not inside this call.
    prim_intrpt_schedule_remote(prim_sim_time(), 0, module);
}

// Here intf_index is a position in the interface table, unlike in ip_rte_intf_mcast_enabled. If
// the list yields no entry there, the result is the null handle {0, 0}, which the caller has to
// check for.
Prohandle ip_rtab_phandle_from_intf_get(const IpT_Rte_V4_Sv *sv, const RsvpT_Tc_Request *request) {
    const IpT_Interface_Info *e = intf_at(sv->interface_table_ptr, request->intf_index);
    if (e == NULL) return Prohandle{0, 0};
    return e->output_iface_prohandle;
}
