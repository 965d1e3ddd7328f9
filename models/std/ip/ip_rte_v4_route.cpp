/*
 * ip_rte_v4_route.cpp: the routing decision of the IP routing process.
 *
 * Every datagram gets one decision before it is served: discard, deliver to
 * this node's higher layers, broadcast, or forward on one interface to a
 * next hop. ip_rte_mcast_datagram_dest_get decides for class D
 * destinations, ip_rte_datagram_dest_get for every other one. The decision
 * creates nothing; its only state is a host's gateway, chosen at its first
 * off-network datagram and kept for the rest of the run (gateway_known,
 * next_addr_gateway), and the router ids of unnumbered neighbours, fetched
 * at the first directly-connected test.
 */
#include <cstdio>

#include "ip_notif_log_support.h"
#include "ip_rte_v4_main.h"

namespace {

/* Consumes req_ici with its route record; the record's route. */
RsvpT_Route_Info ip_rte_rsvp_route_take(Ici *req_ici) {
    // The route is copied out by value before its record is freed, so the caller gets a result
    // that needs neither the record nor the ICI.
    RsvpT_Route_Info route = {-1, IpC_Address_Invalid};
    RsvpT_Route_Info *rec = NULL;
    if (req_ici != NULL) prim_ici_attr_get(req_ici, "RSVP Packet Route Info", &rec);
    // rec is still NULL both when no ICI came and when the ICI lacks the attribute, so one test
    // covers both. The next line dereferences rec, which relies on ip_rte_error not returning.
    if (rec == NULL) ip_rte_error("No RSVP route information with an RSVP message from the higher layer.");
    route = *rec;
    prim_prg_mem_free(rec);
    // From here on the caller's req_ici pointer is dangling; a caller must not read or destroy it
    // again.
    prim_ici_destroy(req_ici);
    return route;
}

// Taking the buffer by array reference fixes its size at compile time: an array of another length,
// or a plain pointer, does not compile.
void ip_rte_dotted(char (&buf)[IpC_Address_Text_Size], IpT_Address addr) { ip_address_print(NMU_TEXT_BUF(buf), addr); }

/* Host: the cached gateway, chosen at the first off-network datagram. */
int ip_rte_host_gateway_route(IpT_Rte_V4_Sv *sv, IpT_Address *next_hop_ptr, int *discard_ptr, int *out_pos_ptr,
                              IpT_Interface_Info **out_intf_ptr) {
    // The choice is made once. After gateway_known is set, a later change of the default gateway
    // or of the interface table no longer affects this host.
    if (sv->gateway_known == 0) {
        // A configured default gateway wins; the interface table is searched only without one.
        if (sv->default_gtwy_available == 1) {
            sv->next_addr_gateway = sv->default_gtwy_addr;
        } else {
            IpT_Address gateway = IpC_Address_Invalid;
            // The search answers -1 when it found a gateway. When it did not, the datagram is
            // discarded but gateway_known stays 0, so the next off-network datagram searches
            // again.
            if (ip_rte_local_gateway_find(sv->interface_table_ptr, &gateway) != -1) {
                *discard_ptr = 1;
                return -1;
            }
            sv->next_addr_gateway = gateway;
        }
        sv->gateway_known = 1;
    }
    // The call below takes the address by pointer, so it works on a copy and the cached gateway
    // stays as it was chosen.
    IpT_Address gateway = sv->next_addr_gateway;
    IpT_Port_Info ports = {IpC_Port_Unspecified, IpC_Port_Unspecified};
    int src_proto = -1;
    // Here -1 means failure, the reverse of this function's own result: -1 says that a decision
    // was made, 0 that no usable output was found.
    if (ip_rte_dgram_fwding_parameters_obtain(sv->ip_route_table, sv->interface_table_ptr, &gateway, out_pos_ptr,
                                              out_intf_ptr, &ports, &src_proto) == -1) {
        ip_rte_next_hop_error(gateway);
        return 0;
    }
    *next_hop_ptr = gateway;
    return -1;
}

/* Router: the route table, or the default gateway. */
int ip_rte_router_route(IpT_Rte_V4_Sv *sv, Packet *dgram, IpT_Address dest, IpT_Address *next_hop_ptr, int *discard_ptr,
                        int *out_pos_ptr, IpT_Interface_Info **out_intf_ptr, int *minor_port_ptr) {
    IpT_Address next_hop = IpC_Address_Invalid;
    IpT_Port_Info ports = {IpC_Port_Unspecified, IpC_Port_Unspecified};
    int src_proto = -1;
    // The lookup answers -1 for a route found, so this branch is the miss. Only then is the
    // default gateway considered.
    if (ip_cmn_rte_table_lookup(0, sv->ip_route_table, dest, &next_hop, &ports, &src_proto) != -1) {
        if (sv->default_gtwy_available != 1) {
            char dest_str[IpC_Address_Text_Size];
            ip_rte_dotted(dest_str, dest);
            ipnl_proterr_noroute_ripospf(dest_str, "RIP/OSPF/IGRP/STATIC", prim_pk_id(dgram), prim_pk_tree_id(dgram));
            *discard_ptr = 1;
            // A discard is a completed decision, so the result is -1 as for a forward; the caller
            // has to look at discard_ptr to tell them apart.
            return -1;
        }
        next_hop = sv->default_gtwy_addr;
    }
    if (ip_rte_dgram_fwding_parameters_obtain(sv->ip_route_table, sv->interface_table_ptr, &next_hop, out_pos_ptr,
                                              out_intf_ptr, &ports, &src_proto) == -1) {
        // Routes of custom protocols, numbered from IpC_Intf_Rte_Proto_Custom_First upwards, fail
        // without the log entry; the result is 0 either way.
        if (src_proto < IpC_Intf_Rte_Proto_Custom_First) ip_rte_next_hop_error(next_hop);
        return 0;
    }
    *next_hop_ptr = next_hop;
    // Without a specific minor port in the route the caller's value is left untouched.
    if (ports.minor_port != IpC_Port_Unspecified) *minor_port_ptr = ports.minor_port;
    return -1;
}

}  // namespace

// Positions outside the table give NULL, including the -1 used for "no interface". With three
// entries, 0 to 2 are valid and 3 gives NULL.
IpT_Interface_Info *ip_rte_intf_at(const IpT_Rte_V4_Sv *sv, int pos) {
    if (sv->interface_table_ptr == NULL || pos < 0 || pos >= prim_prg_list_size(sv->interface_table_ptr)) return NULL;
    return (IpT_Interface_Info *)prim_prg_list_access(sv->interface_table_ptr, pos);
}

// Returns -1 when dest belongs to this node and 0 when it does not, the convention of the other
// routing tests here. An empty list gives 0.
int ip_dest_reached(const IpT_Rte_V4_Sv *sv, IpT_Address dest, const PrgT_List *intf_list, int instrm) {
    const int n = prim_prg_list_size(intf_list);
    for (int pos = 0; pos < n; pos++) {
        auto *intf = (const IpT_Interface_Info *)prim_prg_list_access(intf_list, pos);
        // An unnumbered interface is recognised by its network field, the same field
        // ip_src_address_determine hands out as its source address.
        if (intf->unnumbered == 1 && dest == intf->network) return -1;
        if (dest == intf->addr_range->address) return -1;
        /* A broadcast counts only from outside, and only the limited one or
         * the directed broadcast of this interface's own network: another
         * network's broadcast address has all host bits set too. */
        const bool own_bcast =
            dest == IpI_Broadcast_Addr || (ip_address_range_check(dest, intf->addr_range) == 1 &&
                                           ip_address_is_broadcast(dest, intf->addr_range->subnet_mask));
        if (own_bcast && !ip_rte_locally_originated(sv, instrm)) return -1;
    }
    return 0;
}

// Finds the interface through which dest is directly reachable. The first match in table order
// wins, and without a match the three outputs are not written.
int ip_rte_destination_local_network(IpT_Rte_V4_Sv *sv, IpT_Address dest, int *pos_ptr, IpT_Interface_Info **intf_ptr,
                                     int *outstrm_ptr) {
    // This has to precede the loop, which compares against neighbour_router_id. The flag limits
    // the assignment to one call per process, and a node without unnumbered interfaces skips it.
    if (sv->router_id_assigned == 0 && sv->unnumbered_interface_exists == 1) {
        ip_unnumbered_intf_router_id_assign(sv);
        sv->router_id_assigned = 1;
    }
    const int n = prim_prg_list_size(sv->interface_table_ptr);
    for (int pos = 0; pos < n; pos++) {
        auto *intf = (IpT_Interface_Info *)prim_prg_list_access(sv->interface_table_ptr, pos);
        // An unnumbered link has no subnet to test against, so only the exact router id of the
        // neighbour matches.
        const bool match = intf->unnumbered != 0 ? dest == intf->neighbour_router_id
                                                 : ip_address_range_check(dest, intf->addr_range) == 1;
        if (!match) continue;
        *pos_ptr = pos;
        *intf_ptr = intf;
        *outstrm_ptr = intf->output_stream;
        return -1;
    }
    return 0;
}

// Picks the source address for a datagram going to next_hop. If no interface fits, src_ptr is not
// written and the run ends with an error.
void ip_src_address_determine(IpT_Address next_hop, IpT_Address *src_ptr, const PrgT_List *intf_list, int out_pos) {
    const int n = prim_prg_list_size(intf_list);
    for (int pos = 0; pos < n; pos++) {
        auto *intf = (const IpT_Interface_Info *)prim_prg_list_access(intf_list, pos);
        // An out_pos of -1 accepts an unnumbered interface at whatever position, so one early in
        // the table wins over a later numbered interface whose network holds next_hop.
        if ((out_pos == pos || out_pos == -1) && intf->unnumbered == 1) {
            *src_ptr = intf->network;
            return;
        }
        if (ip_address_range_check(next_hop, intf->addr_range) == 1) {
            *src_ptr = intf->addr_range->address;
            return;
        }
    }
    // The fixed text is 39 characters and a dotted address at most 15, so 55 bytes with the
    // terminator fit into msg.
    char hop[IpC_Address_Text_Size], msg[64];
    ip_rte_dotted(hop, next_hop);
    std::snprintf(msg, sizeof msg, "No valid source address for next hop (%s)", hop);
    ip_rte_error(msg);
}

void ip_rte_next_hop_error(IpT_Address addr) {
    char text[IpC_Address_Text_Size];
    ip_rte_dotted(text, addr);
    ipnl_proterr_nexthop_error(text);
}

// Returns 1 or 0, unlike the -1 or 0 of the routing functions. A node without a group list accepts
// no group.
int ip_address_multicast_accept(const IpT_Rte_V4_Sv *sv, IpT_Address group, int intf_index) {
    if (sv->mcast_addr_list_ptr == NULL) return 0;
    return ip_mcast_addr_info_get(sv->mcast_addr_list_ptr, group, intf_index) != NULL ? 1 : 0;
}

void ip_rte_dgram_options_process(const IpT_Rte_V4_Sv *sv, int deliver, Packet *dgram, int out_pos) {
    IpT_Dgram_Options *options = NULL;
    if (!prim_pk_nfd_access(dgram, IpC_Dgram_Options_Field, &options) || options == NULL) return;
    // Only a datagram that travels on records an address; one delivered here is left unchanged.
    if (options->type != IpC_Dgram_Option_Record_Route || deliver == 1) return;
    // An out_pos of -1 falls back to the last interface. With an empty table last is -1 too,
    // ip_rte_intf_at gives NULL and nothing is appended.
    const int last = prim_prg_list_size(sv->interface_table_ptr) - 1;
    const IpT_Interface_Info *intf = ip_rte_intf_at(sv, out_pos == -1 ? last : out_pos);
    if (intf == NULL) return;
    ip_dgram_options_address_append(options, intf->addr_range->address);
}

// The tests run in a fixed order and the first that applies decides. A result of -1 means decided,
// with the outcome in the flags and the next hop; 0 means that the chosen way out cannot be used.
int ip_rte_datagram_dest_get(IpT_Rte_V4_Sv *sv, Packet *dgram, Ici *req_ici, int skip_local_test, int bcast_flag,
                             IpT_Address dest, int instrm, int, int protocol, IpT_Address *next_hop_ptr, int *bcast_ptr,
                             int *deliver_ptr, int *discard_ptr, int *out_pos_ptr, IpT_Interface_Info **out_intf_ptr,
                             int *minor_port_ptr) {
    *discard_ptr = 0;
    *deliver_ptr = 0;
    const bool local = ip_rte_locally_originated(sv, instrm);
    // RSVP from the higher layer brings its own route, so the table is bypassed. This is the only
    // branch that consumes req_ici. bcast_ptr keeps the caller's value here and in the next
    // branch.
    if (local && protocol == IpC_Protocol_Rsvp) {
        const RsvpT_Route_Info route = ip_rte_rsvp_route_take(req_ici);
        *next_hop_ptr = route.next_hop;
        *out_pos_ptr = route.intf_index;
        *out_intf_ptr = ip_rte_intf_at(sv, route.intf_index);
        return -1;
    }
    // This comes before the address test because such datagrams are taken in even when addressed
    // to another node: RSVP on an RSVP node, TCP and UDP on a cache server.
    if (!local && ((protocol == IpC_Protocol_Rsvp && sv->rsvp_status == 1) ||
                   ((protocol == IpC_Protocol_Tcp || protocol == IpC_Protocol_Udp) && sv->node_is_cache_server == 1))) {
        *deliver_ptr = 1;
        return -1;
    }
    if (skip_local_test != 1 && ip_dest_reached(sv, dest, sv->interface_table_ptr, instrm) == -1) {
        *bcast_ptr = 0;
        *deliver_ptr = 1;
        return -1;
    }
    // Testing this after ip_dest_reached lets a broadcast from outside be delivered instead of
    // being sent out again.
    if (bcast_flag == 1) {
        *bcast_ptr = 1;
        *deliver_ptr = 0;
        return -1;
    }
    *bcast_ptr = 0;
    *deliver_ptr = 0;
    // A host does not forward for others: what came from outside and was not for it ends here. The
    // host branch further down therefore sees only the node's own datagrams.
    if (!local && sv->gateway_status == 0) {
        *discard_ptr = 1;
        return -1;
    }
    int outstrm = -1;
    if (ip_rte_destination_local_network(sv, dest, out_pos_ptr, out_intf_ptr, &outstrm) == -1) {
        // The network matches but the interface has no output stream, so the datagram cannot
        // leave; this is reported as a bad next hop.
        if (outstrm == -1) {
            ip_rte_next_hop_error(dest);
            return 0;
        }
        *next_hop_ptr = dest;
        return -1;
    }
    if (sv->gateway_status == 0)
        return ip_rte_host_gateway_route(sv, next_hop_ptr, discard_ptr, out_pos_ptr, out_intf_ptr);
    return ip_rte_router_route(sv, dgram, dest, next_hop_ptr, discard_ptr, out_pos_ptr, out_intf_ptr, minor_port_ptr);
}

// Here discard_ptr stays 0 on each path; a datagram that is refused or cannot be sent shows as the
// result 0.
int ip_rte_mcast_datagram_dest_get(IpT_Rte_V4_Sv *sv, Packet *dgram, Ici *req_ici, IpT_Rte_Ind_Ici_Fields *rte_ind,
                                   IpT_Address dest, IpT_Address *next_hop_ptr, int *deliver_ptr, int *discard_ptr,
                                   int protocol, int *out_pos_ptr, IpT_Interface_Info **out_intf_ptr) {
    *deliver_ptr = 0;
    *discard_ptr = 0;
    if (ip_rte_locally_originated(sv, rte_ind->in_strm)) {
        if (protocol == IpC_Protocol_Rsvp && rte_ind->in_strm != IpC_Instrm_Child) {
            const RsvpT_Route_Info route = ip_rte_rsvp_route_take(req_ici);
            IpT_Interface_Info *intf = ip_rte_intf_at(sv, route.intf_index);
            // The unicast decision passes a NULL interface on to its caller, but here the entry is
            // dereferenced at once, so a bad index has to end the run.
            if (intf == NULL) ip_rte_error("The RSVP route names no interface of this node.");
            *out_pos_ptr = route.intf_index;
            *out_intf_ptr = intf;
            *next_hop_ptr = intf->addr_range->address;
            // The port is the interface's index, its row number in the configuration, not its
            // table position. The two differ once a row was skipped at start-up: with row 0
            // skipped, row 1 sits at position 0.
            rte_ind->out_major_port = intf->index;
            rte_ind->out_minor_port = 0;
            return -1;
        }
        const int n = prim_prg_list_size(sv->interface_table_ptr);
        for (int pos = 0; pos < n; pos++) {
            IpT_Interface_Info *intf = ip_rte_intf_at(sv, pos);
            if (intf->index != rte_ind->out_major_port) continue;
            // The requested interface was found but is not enabled for multicast. Leaving the loop
            // leads to the same warning as an index that no entry has.
            if (intf->multicast != 1) break;
            if (intf->output_stream == -1) {
                ip_rte_next_hop_error(intf->addr_range->address);
                return 0;
            }
            *next_hop_ptr = intf->addr_range->address;
            *out_pos_ptr = pos;
            *out_intf_ptr = intf;
            return -1;
        }
        ipnl_protwarn_mcast_cannot_fwd_pkt_to_intf(dgram, rte_ind->out_major_port);
        return 0;
    }
    if (rte_ind->in_iface_pos == -1)
        prim_sim_end("Error in IP routing process model (ip_rte_v4): ",
                     "The interface on which the multicast packet was received",
                     "is not specified in the packet's ICI.", NULL);
    const IpT_Interface_Info *in_intf = ip_rte_intf_at(sv, rte_ind->in_iface_pos);
    // Multicast is accepted only on a receiving interface that is itself enabled for it, before
    // group membership is looked at.
    if (in_intf == NULL || in_intf->multicast != 1) return 0;
    if (protocol == IpC_Protocol_Rsvp && sv->rsvp_status == 1) {
        *deliver_ptr = 1;
        return -1;
    }
    // A multicast router takes in each group, joined or not; another node needs a membership on
    // the receiving interface.
    if (ip_address_multicast_accept(sv, dest, rte_ind->major_port_received) == 1 || sv->multicast_router == 1) {
        *deliver_ptr = 1;
        return -1;
    }
    return 0;
}
