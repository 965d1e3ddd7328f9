/*
 * ip_ici_formats.cpp: the ICI formats of requests to ARP and to the IP
 * routing process ("ip_arp_req_v4", "ip_rte_req_v4"), between the IP
 * encapsulation process and the transports ("ip_encap_req_v4" down,
 * "ip_encap_ind_v4" up), and of ARP's requests to the MAC ("ip_mac_req":
 * hardware address of the next hop, -1 for a broadcast; protocol type
 * 2048; the datagram's type of service).
 *
 * "ip_arp_req_v4" goes with every datagram that IP, an output queue or the
 * Snoop agent sends down to ARP; "ip_rte_req_v4" with datagrams from the
 * encapsulation process and with the multicast-membership and RSVP
 * traffic-control requests to IP; "ip_mac_req" with every datagram that
 * ARP hands to a MAC. All are defined once, when the library is loaded;
 * an attribute a sender does not set keeps its default: addresses none
 * (0xfefefefe) or 0, minor port and interface none (0x7ffffffe), times
 * 0.0, pointers NULL, everything else 0 (so a membership request that does
 * not set "mcast_type" is a join), except in "ip_mac_req": "dest_addr" -1
 * (broadcast) and "protocol_type" 2048 (IP). A transport request's "TTL"
 * is -1 (IP gives such a datagram its default time to live) and its
 * multicast ports 0, as IP takes them when a request names none; an
 * indication's major port is -1 until set.
 *
 * The kernel ends the run when a known format is defined a second time
 * differently, so models that need more attributes extend these
 * definitions here, in place, rather than defining the formats again.
 */
#include "ip_addr_v4.h"
#include "ip_cmn_rte_table.h"
#include "sim_library.h"

namespace {

void ip_ici_formats_register(void) {
    static const PrimT_Ici_Attr_Def arp_req_attrs[] = {
        {"next_addr", PRIMC_FD_TYPE_INTEGER, (int)IpC_Address_Invalid, 0.0},
        {"connection_class", PRIMC_FD_TYPE_INTEGER, 0, 0.0},
        {"minor_port", PRIMC_FD_TYPE_INTEGER, IpC_Port_Unspecified, 0.0},
        {"incoming_iface", PRIMC_FD_TYPE_INTEGER, IpC_Port_Unspecified, 0.0},
        {"pkt_txtype", PRIMC_FD_TYPE_INTEGER, 0, 0.0},
        {"arrival_time", PRIMC_FD_TYPE_DOUBLE, 0, 0.0},
        {"virtual_arrival_time", PRIMC_FD_TYPE_DOUBLE, 0, 0.0},
    };
    prim_ici_format_define("ip_arp_req_v4", arp_req_attrs, (int)(sizeof arp_req_attrs / sizeof arp_req_attrs[0]));

    static const PrimT_Ici_Attr_Def rte_req_attrs[] = {
        {"type", PRIMC_FD_TYPE_INTEGER, 0, 0.0},
        {"multicast_group_address", PRIMC_FD_TYPE_INTEGER, 0, 0.0},
        {"multicast_major_port", PRIMC_FD_TYPE_INTEGER, 0, 0.0},
        {"multicast_minor_port", PRIMC_FD_TYPE_INTEGER, 0, 0.0},
        {"mcast_type", PRIMC_FD_TYPE_INTEGER, 0, 0.0},
        {"RSVP Traffic Control Request", PRIMC_FD_TYPE_POINTER, 0, 0.0},
        {"RSVP Packet Route Info", PRIMC_FD_TYPE_POINTER, 0, 0.0},
    };
    prim_ici_format_define("ip_rte_req_v4", rte_req_attrs, (int)(sizeof rte_req_attrs / sizeof rte_req_attrs[0]));

    static const PrimT_Ici_Attr_Def encap_req_attrs[] = {
        {"dest_addr", PRIMC_FD_TYPE_INTEGER, (int)IpC_Address_Invalid, 0.0},
        {"src_addr", PRIMC_FD_TYPE_INTEGER, (int)IpC_Address_Invalid, 0.0},
        {"connection_class", PRIMC_FD_TYPE_INTEGER, 0, 0.0},
        {"Type of Service", PRIMC_FD_TYPE_INTEGER, 0, 0.0},
        {"TTL", PRIMC_FD_TYPE_INTEGER, -1, 0.0},
        {"multicast_major_port", PRIMC_FD_TYPE_INTEGER, 0, 0.0},
        {"multicast_minor_port", PRIMC_FD_TYPE_INTEGER, 0, 0.0},
        {"RSVP Packet Route Info", PRIMC_FD_TYPE_POINTER, 0, 0.0},
    };
    prim_ici_format_define("ip_encap_req_v4", encap_req_attrs,
                           (int)(sizeof encap_req_attrs / sizeof encap_req_attrs[0]));

    static const PrimT_Ici_Attr_Def encap_ind_attrs[] = {
        {"src_addr", PRIMC_FD_TYPE_INTEGER, (int)IpC_Address_Invalid, 0.0},
        {"interface_received", PRIMC_FD_TYPE_INTEGER, (int)IpC_Address_Invalid, 0.0},
        {"major_port_received", PRIMC_FD_TYPE_INTEGER, -1, 0.0},
        {"minor_port_received", PRIMC_FD_TYPE_INTEGER, IpC_Port_Unspecified, 0.0},
        {"Type of Service", PRIMC_FD_TYPE_INTEGER, 0, 0.0},
        {"dest_addr", PRIMC_FD_TYPE_INTEGER, (int)IpC_Address_Invalid, 0.0},
        {"iface_mtu", PRIMC_FD_TYPE_DOUBLE, 0, 0.0},
        {"iface_load", PRIMC_FD_TYPE_DOUBLE, 0, 0.0},
        {"iface_speed", PRIMC_FD_TYPE_DOUBLE, 0, 0.0},
        {"iface_reliability", PRIMC_FD_TYPE_DOUBLE, 0, 0.0},
    };
    prim_ici_format_define("ip_encap_ind_v4", encap_ind_attrs,
                           (int)(sizeof encap_ind_attrs / sizeof encap_ind_attrs[0]));

    static const PrimT_Ici_Attr_Def mac_req_attrs[] = {
        {"dest_addr", PRIMC_FD_TYPE_INTEGER, -1, 0.0},
        {"protocol_type", PRIMC_FD_TYPE_INTEGER, 2048, 0.0},
        {"type_of_service", PRIMC_FD_TYPE_INTEGER, 0, 0.0},
    };
    prim_ici_format_define("ip_mac_req", mac_req_attrs, (int)(sizeof mac_req_attrs / sizeof mac_req_attrs[0]));
}
SIM_LIBRARY_REGISTRATION(ip_ici_formats_register);

}  // namespace
