/*
 * ip_rte_v4_startup.cpp: the start-up steps of the IP routing process and
 * the initialisation functions they call.
 *
 * Step A (init enter, the begin-simulation invocation): state, the global
 * address tables, statistics, log handles, the "ip" registry record and the
 * route table, the node's ARP ICI and reassembly table, the default
 * gateway, the child parent memory. Step B (init exit, first self
 * interrupt): configuration defaults, the LAN-node context, the link and
 * radio interface tables. Step C (wait exit, second): the interface table,
 * the routing protocols. Step D (cmn_rte_tbl exit, third): static routes,
 * the address export, ICMP, the routing-table import, multicast children,
 * RSVP. Step E (init_too exit, the first later event): ip_encap_v4, the
 * output queues and CAR.
 *
 * Background utilization is on exactly when the scenario imports a traffic
 * matrix (nmu_basetraf_tim_open): step B then creates the received and sent
 * routed states and schedules the end-of-simulation statistics flush, and
 * step C creates ip_basetraf_src. The LAN-node context is the registry
 * discovery of a "lan_mac" record of the node.
 *
 * The simulation-wide export/import value and its "imported" flag are
 * reset before each run.
 */
#include <cstdio>
#include <cstring>

#include "ip_auto_addr.h"
#include "ip_auto_addr_trav.h"
#include "ip_cmn_rte_table.h"
#include "ip_frag_sup.h"
#include "ip_iface_addressing.h"
#include "ip_notif_log_support.h"
#include "ip_rte_attr_config.h"
#include "ip_rte_table_file.h"
#include "ip_rte_v4_main.h"
#include "ip_rte_v4_sv.h"
#include "nato.h"
#include "nmu_basetraf.h"
#include "nmu_bgutil_routed.h"
#include "nmu_data_def.h"
#include "nmu_devices.h"
#include "nmu_tan.h"
#include "sim_library.h"

namespace {

/* "IP Routing Table Export/Import": -1 until the first IP process reads it. */
int ip_rte_export_import_value = -1;
/* 1 once an IP process has sent the import interrupts. */
int ip_rte_table_imported = 0;

void ip_rte_startup_reset(void) {
    // -1 marks the value as not yet read, and step A reads the attribute only then. Without the
    // reset a second run in the same program would keep the value of the first.
    ip_rte_export_import_value = -1;
    // Left at 1, the flag would stop step D from sending the import interrupts in the next run.
    ip_rte_table_imported = 0;
}
SIM_LIBRARY_RESET(ip_rte_startup_reset);

// Callers use the result without a test of their own, because a failed allocation already ends the
// run here.
void *ip_rte_mem_alloc(size_t bytes) {
    void *p = prim_prg_mem_alloc(bytes);
    if (p == NULL) ip_rte_error("Could not allocate memory for the IP process's records.");
    return p;
}

/* Reads a text attribute of obj into buf; "" when it cannot be read. */
template <size_t N>
void attr_text(Objid obj, const char *attr, char (&buf)[N]) {
    buf[0] = '\0';
    prim_ima_obj_attr_get(obj, attr, buf);
}

// Both tables are found again by name through nato_table_handle_get, so this must come before
// ip_rte_record_register in step A, which fetches the handles.
void ip_rtab_init(void) {
    nato_table_build_start("ip_table", 1);
    nato_table_build_start("ip_networks_table", 1);
}

void ip_rte_stathandle_init(IpT_Rte_V4_Sv *sv) {
    sv->local_utilization_stathandle = prim_stat_reg("IP.CPU Utilization", -1, PRIMC_STAT_LOCAL);
    sv->locl_tot_pkts_sent_hndl = prim_stat_reg("IP.Traffic Sent (packets/sec)", -1, PRIMC_STAT_LOCAL);
    sv->locl_num_mcasts_sent_hndl = prim_stat_reg("IP.Multicast Traffic Sent (packets/sec)", -1, PRIMC_STAT_LOCAL);
    sv->locl_num_bcasts_sent_hndl = prim_stat_reg("IP.Broadcast Traffic Sent (packets/sec)", -1, PRIMC_STAT_LOCAL);
    sv->locl_tot_pkts_rcvd_hndl = prim_stat_reg("IP.Traffic Received (packets/sec)", -1, PRIMC_STAT_LOCAL);
    sv->locl_num_mcasts_rcvd_hndl = prim_stat_reg("IP.Multicast Traffic Received (packets/sec)", -1, PRIMC_STAT_LOCAL);
    sv->locl_num_bcasts_rcvd_hndl = prim_stat_reg("IP.Broadcast Traffic Received (packets/sec)", -1, PRIMC_STAT_LOCAL);
    sv->locl_num_pkts_dropped_hndl = prim_stat_reg("IP.Traffic Dropped (packets/sec)", -1, PRIMC_STAT_LOCAL);
    // The same name as the statistic above with global scope: drops are kept per node and for the
    // whole simulation.
    sv->globl_num_pkts_dropped_hndl = prim_stat_reg("IP.Traffic Dropped (packets/sec)", -1, PRIMC_STAT_GLOBAL);
    sv->globl_tracer_ete_delay_hndl = prim_stat_reg("IP.Background Traffic Delay (sec)", -1, PRIMC_STAT_GLOBAL);
    sv->local_tracer_in_ete_hndl = prim_stat_reg("IP.Background Traffic Delay <-- (sec)", -1, PRIMC_STAT_LOCAL);
    sv->ip_rte_pkt_latency_stathandle = prim_stat_reg("IP.Processing Delay (sec)", -1, PRIMC_STAT_LOCAL);
}

// Sets the fields that later steps test or extend. It has to run first in the process, since the
// other functions of step A read own_id, own_node_objid and the addressing mode.
void ip_rte_v4_sv_init(IpT_Rte_V4_Sv *sv) {
    sv->own_id = prim_id_self();
    sv->own_node_objid = prim_topo_parent(sv->own_id);
    sv->subnet_objid = prim_topo_parent(sv->own_node_objid);
    sv->iface_addressing_mode = ip_iface_addressing_mode_determine();
    // The list is created empty here because the registry record and ip_info_ptr refer to it in
    // step A, long before step C fills it.
    sv->interface_table_ptr = prim_prg_list_create();
    sv->slot_table_ptr = prim_prg_list_create();
    sv->routing_protos = 0;
    sv->dgram_id = 1;
    // Starts off; an interface row with RSVP enabled turns it on in step C, and step D may turn it
    // off again.
    sv->rsvp_status = 0;
    sv->node_is_cache_server = nmu_dv_device_is_cache_server(sv->own_node_objid);
    // -1 stands for "not known yet" in the stream and process id fields: step E finds the
    // encapsulation streams, steps C and D create the child processes.
    sv->instrm_from_ip_encap = -1;
    sv->outstrm_to_ip_encap = -1;
    sv->ip_icmp_process_id = -1;
    sv->ip_basetraf_process_id = -1;
    sv->next_addr_gateway = IpC_Address_Invalid;
}

/* "process model" into proc_model_name: a value that does not fit ends the
 * run rather than being cut. */
void ip_rte_proc_model_name_read(IpT_Rte_V4_Sv *sv) {
    char name[PRIMC_TEXT_SIZE];
    attr_text(sv->own_id, "process model", name);
    // The comparison is >= because the terminator needs a byte too: in a field of 32 bytes a name
    // of 31 characters fits and one of 32 ends the run.
    if (std::strlen(name) >= sizeof sv->proc_model_name) {
        char msg[PRIMC_TEXT_SIZE + 96];
        std::snprintf(msg, sizeof msg, "The \"process model\" value \"%s\" is longer than %d characters.", name,
                      (int)sizeof sv->proc_model_name - 1);
        ip_rte_error(msg);
    }
    std::memcpy(sv->proc_model_name, name, std::strlen(name) + 1); /* fits: checked above */
}

// Publishes the handles of the two global tables in this process's record. A missing table ends
// the run, as addresses could not be registered in step C.
void ip_rtab_table_handle_register(IpT_Rte_V4_Sv *sv) {
    NatoT_Table *ip_table = nato_table_handle_get("ip_table");
    if (ip_table == NULL)
        prim_sim_end("Error at function ip_rtab_table_handle_register: global ip_table_handle is invalid.", NULL, NULL,
                     NULL);
    NatoT_Table *networks_table = nato_table_handle_get("ip_networks_table");
    if (networks_table == NULL)
        prim_sim_end("Error at function ip_rtab_table_handle_register: global ip_networks_table_handle is invalid.",
                     NULL, NULL, NULL);
    nmu_pr_attr_set(sv->own_process_record_handle, "ip table handle", NmuPrC_Pointer, (void *)ip_table,
                    "ip networks table handle", NmuPrC_Pointer, (void *)networks_table, (const char *)NULL);
}

// Expects ip_info_ptr, interface_table_ptr and gateway_status to be set already, since it
// publishes the first two and tests the third. Step A is ordered accordingly.
void ip_rte_record_register(IpT_Rte_V4_Sv *sv) {
    sv->own_prohandle = prim_pro_self();
    ip_rte_proc_model_name_read(sv);
    sv->own_process_record_handle =
        nmu_pr_process_register(sv->own_node_objid, sv->own_id, sv->own_prohandle, sv->proc_model_name);
    sv->mcast_addr_list_ptr = prim_prg_list_create();
    sv->radio_intf_list_ptr = prim_prg_list_create();
    // "address" publishes the address of the state field, not the list itself, so a reader needs
    // one more dereference than for the multicast and radio lists. The cast on the closing NULL
    // matters: a variable argument list needs a real pointer there.
    nmu_pr_attr_set(sv->own_process_record_handle, "subnet", NmuPrC_Objid, sv->subnet_objid, "protocol", NmuPrC_String,
                    "ip", "address", NmuPrC_Pointer, (void *)&sv->interface_table_ptr, "interface information",
                    NmuPrC_Pointer, (void *)sv->ip_info_ptr, "multicast address list", NmuPrC_Pointer,
                    (void *)sv->mcast_addr_list_ptr, "radio interface list", NmuPrC_Pointer,
                    (void *)sv->radio_intf_list_ptr, "module objid", NmuPrC_Objid, sv->own_id, (const char *)NULL);
    // Only gateways carry this attribute, so a discovery that asks for it leaves hosts out.
    if (sv->gateway_status == 1)
        nmu_pr_attr_set(sv->own_process_record_handle, "gateway node", NmuPrC_String, "gateway", (const char *)NULL);
    sv->ip_route_table = ip_cmn_rte_table_create(sv->own_node_objid);
    nmu_pr_attr_set(sv->own_process_record_handle, "ip route table", NmuPrC_Pointer, (void *)sv->ip_route_table,
                    (const char *)NULL);
    ip_rtab_table_handle_register(sv);
}

void ip_rte_int_attr_read(Objid module, const char *attr, int *out, const char *msg) {
    if (!prim_ima_obj_attr_get(module, attr, out)) ip_rte_error(msg);
}

/* ---- step C helpers ---- */

int name_compare(const void *a, const void *b) { return std::strcmp((const char *)a, (const char *)b) == 0 ? 0 : 1; }

bool name_listed(PrgT_List *names, const char *name) {
    for (int i = 0; i < prim_prg_list_size(names); i++)
        if (name_compare(prim_prg_list_access(names, i), name) == 0) return true;
    return false;
}

/* The bit of routing_protos for a routing-protocol number. */
int ip_rte_proto_bit(int protocol) {
    // Custom protocols have no bit and count as 0; they are tracked by name in
    // custom_rte_proto_names instead. An unknown number below the custom range ends the run.
    switch (protocol) {
    case IpC_Intf_Rte_Proto_None:
        return 0;
    case IpC_Intf_Rte_Proto_Rip:
        return IpC_Rte_Bit_Rip;
    case IpC_Intf_Rte_Proto_Igrp:
        return IpC_Rte_Bit_Igrp;
    case IpC_Intf_Rte_Proto_Ospf:
        return IpC_Rte_Bit_Ospf;
    case IpC_Intf_Rte_Proto_Bgp:
        return IpC_Rte_Bit_Bgp;
    case IpC_Intf_Rte_Proto_Eigrp:
        return IpC_Rte_Bit_Eigrp;
    default:
        if (protocol >= IpC_Intf_Rte_Proto_Custom_First) return 0;
        ip_rte_error("Invalid routing protocol specified for IP Interface.");
    }
}

/* The four attributes of an interface row read in step C. */
struct IpT_Rte_Row_Attrs {
    char address[IpC_Address_Text_Size + 16];
    char mask[IpC_Address_Text_Size + 16];
    int mtu;
    char compression[PRIMC_TEXT_SIZE];
};

// Called a second time when address resolution has rewritten the row, so it must refill each
// field. Presetting mtu gives it a defined value if the read fails.
void row_attrs_read(Objid row, IpT_Rte_Row_Attrs *a) {
    attr_text(row, "address", a->address);
    attr_text(row, "subnet mask", a->mask);
    a->mtu = 0;
    prim_ima_obj_attr_get(row, "mtu", &a->mtu);
    attr_text(row, "compression info", a->compression);
}

// An unknown scheme is replaced by "None" with a warning, and the run ends only when "None" is
// undefined as well. The index serves the messages alone.
IpT_Compression_Info *ip_rte_compression_lookup(int index, const char *name) {
    void *entry = nmu_data_def_entry_access(IpC_Compression_Info_Category, name);
    if (entry != NULL) return (IpT_Compression_Info *)entry;
    ipnl_cfgwarn_unknown_comp_scheme(index, name);
    entry = nmu_data_def_entry_access(IpC_Compression_Info_Category, "None");
    if (entry == NULL) {
        char msg[PRIMC_TEXT_SIZE + 128];
        std::snprintf(msg, sizeof msg,
                      "Interface %d: neither its compression scheme \"%s\" nor the scheme \"None\" is defined.", index,
                      name);
        ip_rte_error(msg);
    }
    return (IpT_Compression_Info *)entry;
}

/* Step C.4.i: the entry of row i, appended to the interface table. */
void ip_rte_interface_entry_add(IpT_Rte_V4_Sv *sv, Objid row, int i, const IpT_Rte_Row_Attrs *a, int in_strm,
                                int out_strm, int intf_type, int unnumbered, int multicast, int protocol, Objid link) {
    const IpT_Address address = ip_address_create(a->address);
    const IpT_Address mask = ip_address_create(a->mask);
    // An unnumbered interface has no address of its own, so neither its address nor, further down,
    // its network enters the global tables.
    if (!unnumbered) ip_rtab_local_addr_register(sv, address);
    IpT_Interface_Info *e = ip_interface_info_create();
    e->index = i;
    e->addr_range = ip_address_range_create(address, mask);
    e->network = address & mask;
    e->mtu = a->mtu;
    e->output_stream = out_strm;
    e->input_stream = in_strm;
    e->unnumbered = unnumbered;
    e->multicast = multicast;
    e->rsvp_status = ip_rtab_rsvp_status_set(row);
    // A single RSVP interface is enough to make the whole node an RSVP node; other rows do not
    // clear the flag.
    if (e->rsvp_status == 1) sv->rsvp_status = 1;
    e->compression_info = ip_rte_compression_lookup(i, a->compression);
    e->link_objid = link;
    // Radio interfaces and the interface of an unconnected node come without a link, so their data
    // rate stays as ip_interface_info_create left it.
    if (link != PRIMC_OBJID_INVALID) prim_ima_obj_attr_get(link, "data rate", &e->data_rate);
    e->routing_protocol = protocol;
    // The bits accumulate over the rows, so a protocol running on several interfaces is looked up
    // and started once in step C.
    sv->routing_protos |= ip_rte_proto_bit(protocol);
    if (!unnumbered) ip_rtab_local_network_register(sv, e->network);
    if (sv->processing_scheme == 1) {
        // A missing map is treated like a row without a slot: with slot-based processing both end
        // the run.
        e->slot = sv->slot_iface_map_lptr ? sv->slot_iface_map_lptr[i] : IpC_Intf_No_Slot;
        if (e->slot == IpC_Intf_No_Slot) {
            char msg[96];
            std::snprintf(msg, sizeof msg, "The used interface %d does not have any slot assigned.", i);
            // The entry is not in the table yet, so the end-of-run release would not find it; it
            // has to be destroyed before the error.
            ip_interface_info_destroy(e);
            ip_rte_error(msg);
        }
    } else {
        e->slot = IpC_Intf_No_Slot;
    }
    e->intf_type = intf_type;
    // Appending at the tail keeps the table in row order. Step C relies on this when it takes the
    // last entry for the highest row.
    prim_prg_list_insert(sv->interface_table_ptr, e, PRGC_LISTPOS_TAIL);
}

// True for both manual modes. The export variant differs only in step D, where the addresses are
// also written out.
bool manual_mode(const IpT_Rte_V4_Sv *sv) {
    return sv->iface_addressing_mode == IpC_Iface_Addressing_Manual ||
           sv->iface_addressing_mode == IpC_Iface_Addressing_Manual_Export;
}

// Both texts are parsed first, so the comparison is by address value and not by spelling.
bool zero_address(const char *text) { return ip_address_create(text) == ip_address_create("0.0.0.0"); }

/* Step C.4 for row i. */
void ip_rte_interface_row_process(IpT_Rte_V4_Sv *sv, int i, int *nonzero_seen) {
    // A row becomes an interface only after passing several filters: an output stream, a resolved
    // address, and a link, a radio or the special case of an unconnected node. A row that fails
    // one is left out, so table positions can be lower than row numbers.
    const Objid row = prim_topo_child(sv->comp_attr_objid, PRIMC_OBJTYPE_COMPOUND_ROW, i);
    const bool last = i == sv->num_interfaces - 1;
    int unnumbered = 0, in_strm = -1, out_strm = -1, intf_type = IpC_Intf_Type_Broadcast;
    // The type is preset to broadcast because the call writes it only when it finds an outgoing
    // stream.
    ip_stream_from_iface_index(i, &in_strm, &out_strm, &intf_type);
    if (out_strm == -1) {
        ipnl_cfgwarn_intfcfg(i);
        return;
    }
    char proto_name[PRIMC_TEXT_SIZE] = "";
    const int protocol = ip_interface_routing_protocol_obtain(sv, row, NMU_TEXT_BUF(proto_name));
    // Each custom name is kept once, so a protocol used on three interfaces is started once. The
    // list needs its own copy since proto_name lives on this call's stack.
    if (protocol >= IpC_Intf_Rte_Proto_Custom_First && !name_listed(sv->custom_rte_proto_names, proto_name)) {
        char *copy = (char *)prim_prg_mem_copy_create(proto_name, std::strlen(proto_name) + 1);
        if (copy == NULL) ip_rte_error("Could not allocate memory for custom routing protocol label field.");
        prim_prg_list_insert(sv->custom_rte_proto_names, copy, PRGC_LISTPOS_TAIL);
    }
    int multicast = 0;
    // An OSPF interface is multicast whatever its "multicast" attribute says; the attribute is
    // read only for other protocols.
    if (protocol == IpC_Intf_Rte_Proto_Ospf)
        multicast = 1;
    else
        prim_ima_obj_attr_get(row, "multicast", &multicast);
    if (prim_prg_odb_ltrace_active("ip_interfaces")) {
        char line[64];
        std::printf("\n");
        std::snprintf(line, sizeof line, "Routing protocol for this interface = %d", protocol);
        prim_prg_odb_print_minor(line, (const char *)NULL);
    }
    Objid link = PRIMC_OBJID_INVALID;
    if (manual_mode(sv)) {
        // With manual addressing nothing is resolved: the link is only looked up, and unnumbered
        // stays 0.
        link = ip3_link_iface_link_from_index(sv->link_iface_table_ptr, i, 0);
    } else if (ip3_addr_resolve(row, i, sv->link_iface_table_ptr, protocol, &unnumbered, sv->interface_table_ptr,
                                &link) == 0 &&
               !last && ip3_interface_is_radio_verify(sv->radio_intf_list_ptr, i, sv->num_interfaces) == 0) {
        // Reached with automatic addressing when the row got no address. The last row is let
        // through because it may have to stand for an unconnected node, and a radio row because
        // its address is resolved further down.
        return;
    }
    // Tells ip_rte_destination_local_network to have the router ids of the neighbours assigned at
    // its first call.
    if (unnumbered) sv->unnumbered_interface_exists = 1;
    IpT_Rte_Row_Attrs a;
    row_attrs_read(row, &a);
    // Radio addresses are resolved only after the row was first read, so address and mask are read
    // again. The MTU and compression scheme already read stay in use.
    if (!manual_mode(sv) && prim_prg_list_size(sv->radio_intf_list_ptr) > 0) {
        ip3_radio_address_resolve(sv->radio_intf_list_ptr, sv->subnet_objid, sv->own_id);
        attr_text(row, "address", a.address);
        attr_text(row, "subnet mask", a.mask);
    }
    bool unconnected_node = false;
    if (zero_address(a.address)) {
        if (*nonzero_seen || !last) return;
        ip3_addr_unconn_node_create(row, 0, sv->link_iface_table_ptr);
        // The call above works on the row itself, so its attributes are read afresh before the
        // entry is built from them.
        row_attrs_read(row, &a);
        unconnected_node = true;
    } else {
        *nonzero_seen = 1;
    }
    const bool radio = ip3_interface_is_radio_verify(sv->radio_intf_list_ptr, i, sv->num_interfaces) == 1;
    // A row that has an address but no link is dropped unless it is a radio interface or the one
    // made for an unconnected node.
    if (link == PRIMC_OBJID_INVALID && !(radio && !zero_address(a.address)) && !unconnected_node) return;
    ip_rte_interface_entry_add(sv, row, i, &a, in_strm, out_strm, intf_type, unnumbered, multicast, protocol, link);
}

// Needs num_interfaces, which sizes the map, and must run before the rows are processed, as each
// entry takes its slot from the map.
void ip_rte_slot_setup(IpT_Rte_V4_Sv *sv) {
    Objid slot_info = PRIMC_OBJID_INVALID;
    prim_ima_obj_attr_get(sv->own_id, "slot info", &slot_info);
    nmu_dv_slot_table_build(sv->slot_table_ptr, slot_info);
    sv->slot_iface_map_lptr = nmu_dv_iface_slot_map_create(slot_info, sv->num_interfaces);
    // The verified map replaces the first one, so only the returned pointer may be used
    // afterwards.
    sv->slot_iface_map_lptr = nmu_dv_iface_slot_map_verify(sv->slot_iface_map_lptr, sv->num_interfaces);
    if (prim_prg_odb_ltrace_active("ip_rte_slot")) {
        nmu_dv_slot_table_print(sv->slot_table_ptr);
        nmu_dv_iface_slot_map_print(sv->slot_iface_map_lptr, sv->num_interfaces);
    }
}

void link_table_destroy(PrgT_List **table_ptr) {
    PrgT_List *table = *table_ptr;
    // The pointer is cleared at the end and tested here, so a second call does nothing. The radio
    // list needs that: step C destroys it, and the end-of-run release passes it in again.
    if (table == NULL) return;
    while (prim_prg_list_size(table) > 0)
        ip3_link_iface_entry_destroy((IpT_Link_Iface_Entry *)prim_prg_list_remove(table, PRGC_LISTPOS_HEAD));
    prim_prg_list_destroy(table);
    *table_ptr = NULL;
}

void names_destroy(PrgT_List **names_ptr) {
    if (*names_ptr == NULL) return;
    // The strings are copies owned by the list, so they are freed first and the list itself after
    // them.
    prim_prg_list_free(*names_ptr);
    prim_prg_list_destroy(*names_ptr);
    *names_ptr = NULL;
}

/* One routing-protocol record of the node: exactly one, else the run ends
 * with the second line given. */
NmuPrT_Process_Record *ip_rte_proto_record_find(IpT_Rte_V4_Sv *sv, const char *protocol, const char *second_line) {
    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, sv->own_node_objid, "protocol",
                            NmuPrC_String, protocol, (const char *)NULL);
    const int n = prim_prg_list_size(found);
    // None and several are treated alike as NULL. The record is taken out before the list goes;
    // destroying the list leaves the record in the registry.
    NmuPrT_Process_Record *record = n == 1 ? (NmuPrT_Process_Record *)prim_prg_list_access(found, 0) : NULL;
    prim_prg_list_destroy(found);
    if (record == NULL)
        prim_sim_end("Error: Found none, or more than one NMU Process Record(s) for", second_line, "", "");
    return record;
}

// The protocol is started by an interrupt at the current time rather than by a direct call, so it
// begins only after IP has finished the present step.
void ip_rte_proto_start(NmuPrT_Process_Record *record) {
    Objid module = PRIMC_OBJID_INVALID;
    nmu_pr_attr_get(record, "module objid", NmuPrC_Objid, &module);
    prim_intrpt_schedule_remote(prim_sim_time(), IpC_Rte_Proto_Start_Code, module);
}

/* The streams between IP and its one ip_encap_v4. */
void ip_rte_encap_streams_find(IpT_Rte_V4_Sv *sv) {
    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(sv->own_id, found, "protocol", NmuPrC_String, "ip_encap", (const char *)NULL);
    // Exactly one encapsulation module is required, because the state block has room for just one
    // pair of streams.
    NmuPrT_Process_Record *record =
        prim_prg_list_size(found) == 1 ? (NmuPrT_Process_Record *)prim_prg_list_access(found, 0) : NULL;
    prim_prg_list_destroy(found);
    if (record == NULL)
        prim_sim_end("Error: either zero or several ip_encap modules connected to IP.", NULL, NULL, NULL);
    Objid encap_module = PRIMC_OBJID_INVALID;
    nmu_pr_attr_get(record, "module objid", NmuPrC_Objid, &encap_module);
    // Replaces the -1 that both stream fields have held since step A.
    nmu_tan_neighbor_streams_find(sv->own_id, encap_module, &sv->instrm_from_ip_encap, &sv->outstrm_to_ip_encap);
}

}  // namespace

// As the steps use it, 1 exports the routing tables to a file and 2 imports them; -1 means not
// read, or no such attribute in the simulation.
int ip_rte_table_export_import_value(void) { return ip_rte_export_import_value; }

// Makes the address known to the whole simulation as belonging to this node. A result other than 1
// ends the run, since a table already in use takes no more entries.
void ip_rtab_local_addr_register(IpT_Rte_V4_Sv *sv, IpT_Address addr) {
    NatoT_Table *table = nato_table_handle_get("ip_table");
    if (table == NULL)
        prim_sim_end("Error at function ip_rtab_local_addrs_register: global ip_table_handle is invalid", NULL, NULL,
                     NULL);
    if (nato_table_address_register(table, (int)addr, 0, sv->own_node_objid) != 1)
        prim_sim_end("Error at function ip_rtab_local_addrs_register: global ip table",
                     "is in usage mode and no registrations can be performed", NULL, NULL);
}

void ip_rtab_local_network_register(IpT_Rte_V4_Sv *sv, IpT_Address network) {
    NatoT_Table *table = nato_table_handle_get("ip_networks_table");
    if (table == NULL)
        prim_sim_end("Error at function ip_rtab_local_network_register: global ip_networks_table_handle is invalid",
                     NULL, NULL, NULL);
    // Several nodes share a network, so only the first registers it and the others return here.
    // Addresses have no such test in ip_rtab_local_addr_register.
    if (nato_table_one_component_address_entry_exists(table, (int)network)) return;
    if (nato_table_address_register(table, (int)network, 0, sv->own_node_objid) != 1)
        prim_sim_end("Error at function ip_rtab_local_network_register: global ip networks table",
                     "is in usage mode and no further registrations can be performed", NULL, NULL);
}

void ip_stream_from_iface_index(int index, int *input_ptr, int *output_ptr, int *type_ptr) {
    *input_ptr = -1;
    *output_ptr = -1;
    // Looks at the streams of the module that is executing, so it gives a useful result only when
    // called from the IP process itself.
    const Objid module = prim_id_self();
    for (int dir = PRIMC_TOPO_ASSOC_IN; dir <= PRIMC_TOPO_ASSOC_OUT; dir++) {
        const int n = prim_topo_assoc_count(module, dir, PRIMC_OBJTYPE_STRM);
        for (int k = 0; k < n; k++) {
            const Objid strm = prim_topo_assoc(module, dir, PRIMC_OBJTYPE_STRM, k);
            int strm_index = -1;
            // Streams without the attribute belong to other neighbours, such as higher layers, and
            // are passed over. The existence test comes first so that an absent attribute is not
            // read.
            if (!prim_ima_obj_attr_exists(strm, "ip addr index") ||
                !prim_ima_obj_attr_get(strm, "ip addr index", &strm_index) || strm_index != index)
                continue;
            if (dir == PRIMC_TOPO_ASSOC_IN) {
                // The number wanted is the one at this module's end: the destination side of an
                // incoming stream, the source side of an outgoing one.
                prim_ima_obj_attr_get(strm, "dest stream", input_ptr);
            } else {
                prim_ima_obj_attr_get(strm, "src stream", output_ptr);
                *type_ptr = prim_topo_assoc_count(strm, PRIMC_TOPO_ASSOC_OUT, PRIMC_OBJTYPE_PT_TX_MARK) == 1
                                ? IpC_Intf_Type_Point_To_Point
                                : IpC_Intf_Type_Broadcast;
            }
        }
    }
}

// Looks up the process record of each protocol in mask and stores it in the route table. With
// start equal to 1 the protocol is also started; otherwise the table only learns the records.
void ip_local_dyn_route_protos_invoke(IpT_Rte_V4_Sv *sv, int mask, int start, PrgT_List *custom_names) {
    static const struct {
        int bit;
        const char *protocol;
    } order[] = {{IpC_Rte_Bit_Eigrp, "eigrp"},
                 {IpC_Rte_Bit_Bgp, "bgp"},
                 {IpC_Rte_Bit_Ospf, "ospf"},
                 {IpC_Rte_Bit_Igrp, "igrp"},
                 {IpC_Rte_Bit_Rip, "rip"}};
    IpT_Cmn_Rte_Table *table = sv->ip_route_table;
    for (const auto &p : order) {
        // The order comes from the array and not from the mask: with the OSPF and RIP bits set,
        // OSPF is handled before RIP.
        if (!(mask & p.bit)) continue;
        NmuPrT_Process_Record *record = ip_rte_proto_record_find(
            sv, p.protocol, "a routing protocol (RIP/IGRP/OSPF/BGP/EIGRP) in this routing node.");
        switch (p.bit) {
        case IpC_Rte_Bit_Eigrp:
            table->eigrp_process_record = record;
            break;
        case IpC_Rte_Bit_Bgp:
            table->bgp_process_record = record;
            break;
        case IpC_Rte_Bit_Ospf:
            table->ospf_process_record = record;
            break;
        case IpC_Rte_Bit_Igrp:
            table->igrp_process_record = record;
            break;
        // Only RIP is left here, the array holding no other protocol; a new entry in the array
        // needs its own case, or it would overwrite the RIP record.
        default:
            table->rip_process_record = record;
            break;
        }
        if (start == 1) ip_rte_proto_start(record);
    }
    // Custom protocols have no field in the route table, so there is nothing to do for them unless
    // they are to be started.
    if (start == 1 && custom_names != NULL) {
        for (int i = 0; i < prim_prg_list_size(custom_names); i++) {
            const char *name = (const char *)prim_prg_list_access(custom_names, i);
            char second[PRIMC_TEXT_SIZE];
            std::snprintf(second, sizeof second, "%s in this routing node.", name);
            // As for the built-in protocols, a name without exactly one process record in this
            // node ends the run.
            ip_rte_proto_start(ip_rte_proto_record_find(sv, name, second));
        }
    }
}

void ip_rte_startup_step_a(IpT_Rte_V4_Sv *sv) {
    // Comes first because later parts of this step create addresses, the default gateway among
    // them.
    ip_address_pkg_init();
    ip_rte_v4_sv_init(sv);
    ip_rtab_init();
    ip_rte_stathandle_init(sv);
    ip_notif_log_handles_init();
    // Allocated before ip_rte_record_register, which publishes this pointer to other processes.
    sv->ip_info_ptr = (IpT_Info *)ip_rte_mem_alloc(sizeof(IpT_Info));
    sv->ip_info_ptr->interface_table = sv->interface_table_ptr;
    sv->central_server_status = 0;
    sv->server_status = 0;
    // No gateway has been chosen; ip_rte_host_gateway_route sets the flag at the first off-network
    // datagram of a host.
    sv->gateway_known = 0;
    sv->cpu_code = -1;
    sv->queue_empty = 1;
    int scheme = 0;
    prim_ima_obj_attr_get(sv->own_id, "ip processing scheme", &scheme);
    // Anything but 0 selects slot-based processing, so later tests can compare with 1.
    sv->processing_scheme = scheme != 0 ? 1 : 0;
    sv->slot_iface_map_lptr = NULL;
    sv->proxy_info_table_lptr = NULL;
    sv->firewall_flag = nmu_dv_device_is_firewall(sv->own_node_objid, &sv->proxy_info_table_lptr);
    sv->ipcloud_flag = nmu_dv_device_is_ipcloud(sv->own_node_objid, NULL);
    if (sv->ipcloud_flag == 1) ip_dev_ipcloud_var_init(sv, sv->own_node_objid, sv->own_id);
    if (!prim_ima_obj_attr_get(sv->own_id, "service_rate", &sv->service_rate))
        ip_rte_error("Unable to get server processing rate from attribute.");
    // Must precede ip_rte_record_register, which marks the record as a gateway according to this
    // value.
    ip_rte_int_attr_read(sv->own_id, "gateway", &sv->gateway_status, "Unable to get gateway status from attribute.");
    ip_rte_record_register(sv);
    // This zero-delay interrupt leads to step B at the same simulation time, once the present
    // invocation has ended.
    prim_intrpt_schedule_self(prim_sim_time(), 0);
    sv->arp_iciptr = prim_ici_create("ip_arp_req_v4");
    if (sv->arp_iciptr == NULL) ip_rte_error("Unable to create ICI for communication with ARP.");
    sv->dgram_list_ptr = ip_frag_sup_setup();
    char gateway[PRIMC_TEXT_SIZE];
    attr_text(sv->own_id, "default gateway", gateway);
    // Both texts mean that no default gateway is configured. default_gtwy_addr is then not
    // written, so readers have to test default_gtwy_available first.
    if (std::strcmp(gateway, "0.0.0.0") == 0 || gateway[0] == '\0') {
        sv->default_gtwy_available = 0;
    } else {
        sv->default_gtwy_addr = ip_address_create(gateway);
        sv->default_gtwy_available = 1;
    }
    // Under manual addressing a host must name its gateway, so the simulation is terminated. A
    // router is exempt because it decides by its route table.
    if (manual_mode(sv) && !sv->default_gtwy_available && sv->gateway_status != 1) {
        ipnl_cfgerr_defgtwy();
        ipnl_sim_terminate();
    }
    // The value is shared by the IP processes of the run, so normally only the first reads it.
    // Without the attribute it stays -1, which later steps treat as neither export nor import.
    if (ip_rte_export_import_value == -1 && prim_ima_sim_attr_exists("IP Routing Table Export/Import"))
        prim_ima_sim_attr_get(PRIMC_SIM_ATTR_INTEGER, "IP Routing Table Export/Import", &ip_rte_export_import_value);
    // Handed to the child processes as parent memory, so it has to exist before step C or D
    // creates one.
    sv->ip_ptc_mem_ptr = (IpT_Ptc_Mem *)ip_rte_mem_alloc(sizeof(IpT_Ptc_Mem));
    sv->is_ip_initialized = 1;
    // Cleared before the rows are processed, as step C only ever raises it.
    sv->unnumbered_interface_exists = 0;
    ip_rte_int_attr_read(sv->own_id, "multicast routing", &sv->multicast_router,
                         "Unable to get multicast router status from attribute.");
    ip_rte_int_attr_read(sv->own_id, "multicast routing protocol", &sv->mcast_rte_protocol,
                         "Unable to get multicast routing protocol attribute.");
}

void ip_rte_startup_step_b(IpT_Rte_V4_Sv *sv) {
    ip_rte_attr_config_info(NULL);
    PrgT_List *found = prim_prg_list_create();
    nmu_pr_process_discover(PRIMC_OBJID_INVALID, found, "node objid", NmuPrC_Objid, sv->own_node_objid, "node_type",
                            NmuPrC_String, "lan_mac", (const char *)NULL);
    // Exactly one such record sets the flag; none or several count as not being a LAN node.
    sv->within_lan_node = prim_prg_list_size(found) == 1 ? 1 : 0;
    prim_prg_list_destroy(found);
    sv->link_iface_table_ptr = prim_prg_list_create();
    // The link table is built only for this object type; for others it stays an empty list, which
    // the later lookups still receive.
    if (prim_id_to_type(sv->own_node_objid) == PRIMC_OBJTYPE_NODE)
        ip3_link_iface_table_build(sv->own_node_objid, sv->link_iface_table_ptr);
    ip3_radio_iface_table_build(sv->own_node_objid, sv->radio_intf_list_ptr);
    if (prim_prg_list_size(sv->radio_intf_list_ptr) > 0)
        nmu_pr_attr_set(sv->own_process_record_handle, "protocol type", NmuPrC_String, "radio ip", (const char *)NULL);
    // Leads to step C, again without advancing simulation time.
    prim_intrpt_schedule_self(prim_sim_time(), 0);
    sv->router_id_assigned = 0;
    if (nmu_basetraf_tim_open() != 0) {
        sv->do_bgutil = 1;
        sv->bgutil_routed_state_ptr = NULL;
        // Received and sent traffic have separate states, each with its own time of last update,
        // so that they can be brought up to date independently.
        sv->received_bgutil_routed_state_ptr = nmu_bgutil_routed_state_create();
        sv->sent_bgutil_routed_state_ptr = nmu_bgutil_routed_state_create();
        sv->received_last_stat_update_time = 0.0;
        sv->sent_last_stat_update_time = 0.0;
        // The callback receives sv itself, so the state block must remain valid until the end of
        // the simulation.
        prim_intrpt_schedule_call(PRIMC_TIME_ENDSIM, 0, ip_rte_pk_stats_update_endsim, sv);
    } else {
        sv->do_bgutil = 0;
    }
}

void ip_rte_startup_step_c(IpT_Rte_V4_Sv *sv) {
    sv->startup_intrpt_type = prim_intrpt_type();
    prim_ima_obj_attr_get(sv->own_id, "ip addr info", &sv->comp_attr_objid);
    // Counts the configured rows, not the usable interfaces. It therefore stays the bound for row
    // numbers even when the interface table ends up shorter.
    sv->num_interfaces = prim_topo_child_count(sv->comp_attr_objid, PRIMC_OBJTYPE_COMPOUND_ROW);
    if (sv->processing_scheme == 1) ip_rte_slot_setup(sv);
    sv->custom_rte_proto_names = prim_prg_list_create();
    // Shared by the calls for the rows: it tells the last row whether an earlier one had an
    // address. Processing the rows in ascending order is what makes that work.
    int nonzero_seen = 0;
    for (int i = 0; i < sv->num_interfaces; i++) ip_rte_interface_row_process(sv, i, &nonzero_seen);
    // The rows above were the last users of the radio list. The record's pointer is cleared right
    // after it, so that another process cannot pick up a list that no longer exists.
    link_table_destroy(&sv->radio_intf_list_ptr);
    nmu_pr_attr_set(sv->own_process_record_handle, "radio interface list", NmuPrC_Pointer, (void *)NULL,
                    (const char *)NULL);
    ip_register_routerid_as_local_netaddr(sv);
    // Tested for NULL below because a node whose rows were all skipped has no last entry.
    const IpT_Interface_Info *last = (const IpT_Interface_Info *)prim_prg_list_access(
        sv->interface_table_ptr, prim_prg_list_size(sv->interface_table_ptr) - 1);
    // The index is compared too, since the last table entry need not come from the last row. When
    // it does and is unnumbered, the table check and its warning are skipped.
    const bool last_row_unnumbered = last != NULL && last->index == sv->num_interfaces - 1 && last->unnumbered;
    if (!last_row_unnumbered && ip_interface_table_verify(sv->interface_table_ptr) == 0) ipnl_cfgwarn_intfcfg2();
    /* The names stay in the state block while the protocols are looked up:
     * a protocol without its process ends the run, and the end-of-run
     * release frees them then. */
    if (sv->gateway_status == 1 && (sv->routing_protos != 0 || prim_prg_list_size(sv->custom_rte_proto_names) > 0)) {
        sv->ip_route_table->enabled_protocols = sv->routing_protos;
        // With import (value 2) the routes come from a file, so the protocol records are still
        // looked up but the protocols are not started.
        ip_local_dyn_route_protos_invoke(sv, sv->routing_protos, ip_rte_export_import_value == 2 ? 0 : 1,
                                         sv->custom_rte_proto_names);
    }
    // Runs for hosts as well, since rows can add names whatever the gateway status.
    names_destroy(&sv->custom_rte_proto_names);
    if (nmu_basetraf_tim_open() == -1) {
        Prohandle basetraf = prim_pro_create("ip_basetraf_src", sv->ip_ptc_mem_ptr);
        // The first invocation lets the new child run its own initialisation now, before its id is
        // recorded.
        prim_pro_invoke(basetraf, NULL);
        sv->ip_basetraf_process_id = prim_pro_id(basetraf);
    }
}

void ip_rte_startup_step_d(IpT_Rte_V4_Sv *sv) {
    // Static routes are read only by a router that builds its own table; with import the file
    // supplies the routes.
    if (sv->gateway_status == 1 && ip_rte_export_import_value != 2) {
        Objid static_table = PRIMC_OBJID_INVALID;
        prim_ima_obj_attr_get(sv->own_id, "static routing table", &static_table);
        // The static table is exported before it is parsed into the route table. The file has to
        // be created before the export writes to it.
        if (ip_rte_export_import_value == 1) {
            ip_cmn_rte_table_file_create();
            ip_rte_table_static_table_export(static_table, sv->own_id);
        }
        if (static_table != PRIMC_OBJID_INVALID) ip_rte_table_parse(static_table, sv->ip_route_table);
    }
    if (sv->iface_addressing_mode == IpC_Iface_Addressing_Auto_Export ||
        sv->iface_addressing_mode == IpC_Iface_Addressing_Manual_Export)
        ip_iface_address_export(sv->own_node_objid, sv->interface_table_ptr);
    // Created at the end of the address work, so ICMP starts when the interface table is complete.
    sv->icmp_process_handle = prim_pro_create("ip_icmp", sv->ip_ptc_mem_ptr);
    prim_pro_invoke(sv->icmp_process_handle, NULL);
    sv->ip_icmp_process_id = prim_pro_id(sv->icmp_process_handle);
    // The first IP process to get here sends the import interrupts on behalf of the whole
    // simulation; the flag keeps the others from repeating them.
    if (!ip_rte_table_imported && ip_rte_export_import_value == 2) {
        ip_rte_table_imported = 1;
        ipnl_rte_table_from_file_log_write();
        ip_cmn_rte_table_export_import_intrpt_send();
    }
    sv->startup_intrpt_type = prim_intrpt_type();
    // Follows the parsing of the static routes, so that they are already in the table when routes
    // are redistributed.
    if (sv->gateway_status == 1 && ip_rte_export_import_value != 2) ip_cmn_rte_table_redistribute(sv->ip_route_table);
    if (sv->mcast_rte_protocol == 0) {
        // With the built-in protocol a host needs only the IGMP host process, while a router runs
        // PIM-SM and the IGMP router side.
        if (sv->multicast_router != 1) {
            ip_rte_igmp_host_create_init(sv);
        } else {
            ip_rte_pim_sm_create_init(sv);
            ip_rte_igmp_rte_intf_create_init(sv);
        }
        ip_rte_default_mcast_addr_register(sv);
    } else {
        if (sv->multicast_router == 1) ip_rte_custom_mrp_create_init(sv);
        // RSVP is switched off with a custom multicast protocol. This comes before the test below,
        // so RSVP is not notified, and ip_rte_datagram_dest_get stops taking in RSVP messages
        // addressed to others.
        sv->rsvp_status = 0;
    }
    if (sv->rsvp_status == 1) ip_rte_rsvp_init_notify(sv);
}

void ip_rte_startup_step_e(IpT_Rte_V4_Sv *sv) {
    sv->startup_intrpt_type = prim_intrpt_type();
    ip3_auto_addr_cleanup();
    // Done before normal traffic is handled; until now both stream fields hold -1.
    ip_rte_encap_streams_find(sv);
    int mode = -1;
    prim_pro_invoker(sv->own_prohandle, &mode);
    // Later code can rely on one of these two modes, since a different answer ends the run here.
    if (mode != PRIMC_PRO_INVOKER_PROCESS && mode != PRIMC_PRO_INVOKER_KERNEL)
        ip_rte_error("Unable to determine if how IP process got invoked.");
    sv->first_event_invoke_mode = mode;
    // Placed last because the queues and CAR belong to interfaces, whose table has been complete
    // since step C.
    ip_rte_qos_information_process(sv);
}

void ip_rte_interface_table_print(const IpT_Rte_V4_Sv *sv) {
    // The table is NULL after ip_rte_sv_release, so a trace printed that late gets a message
    // instead of a crash.
    if (sv->interface_table_ptr == NULL) {
        prim_prg_odb_print_major("IP Interface Table does not exist\n", (const char *)NULL);
        return;
    }
    prim_prg_odb_print_major("IP Interface Table Contents\n", (const char *)NULL);
    prim_prg_odb_print_minor("Interface\tAddress\t\tSubnet Mask\tOutput\tInput",
                             "---------\t-------\t\t-----------\t------\t-----\n", (const char *)NULL);
    for (int i = 0; i < prim_prg_list_size(sv->interface_table_ptr); i++) {
        const IpT_Interface_Info *e = (const IpT_Interface_Info *)prim_prg_list_access(sv->interface_table_ptr, i);
        char addr[IpC_Address_Text_Size], mask[IpC_Address_Text_Size], line[128];
        ip_address_range_print(NMU_TEXT_BUF(addr), NMU_TEXT_BUF(mask), e->addr_range);
        // Prints the configured index and not the list position, so gaps in the first column show
        // rows that were skipped.
        std::snprintf(line, sizeof line, "  [%d]\t\t%s\t%s\t  %d\t  %d\n", e->index, addr, mask, e->output_stream,
                      e->input_stream);
        prim_prg_odb_print_minor(line, (const char *)NULL);
    }
}

namespace {

/* Consumes a datagram still queued at the end: destroys it with the route
 * indication it carries, which no other end-of-run clean-up knows. */
void ip_rte_queued_dgram_destroy(Packet *pk) {
    // The indication is reached through the packet, so it must go before the packet does.
    ip_frag_sup_frag_ici_destroy(pk);
    prim_pk_destroy(pk);
}

}  // namespace

void ip_rte_sv_release(IpT_Rte_V4_Sv *sv) {
    /* Datagrams still waiting for the central processor or in a slot's
     * queue (slot-based processing). */
    while (prim_subq_pk_count(0) > 0) ip_rte_queued_dgram_destroy(prim_subq_pk_remove(0, PRGC_LISTPOS_HEAD));
    // The slot queues are emptied while the slot table still exists; further down the table is
    // destroyed and the queues could no longer be reached.
    const int slots = sv->slot_table_ptr != NULL ? prim_prg_list_size(sv->slot_table_ptr) : 0;
    for (int k = 0; k < slots; k++) {
        auto *slot = static_cast<NmuT_Dv_Slot_Elem *>(prim_prg_list_access(sv->slot_table_ptr, k));
        while (slot->pk_list != NULL && prim_prg_list_size(slot->pk_list) > 0)
            ip_rte_queued_dgram_destroy(static_cast<Packet *>(prim_prg_list_remove(slot->pk_list, PRGC_LISTPOS_HEAD)));
        // Keeps the usage counters in step with the queue, which is empty now.
        slot->buffer_usage_pkts = 0.0;
        slot->buffer_usage_bits = 0.0;
    }
    // Comes before the interface entries are destroyed, so the release of the queues can still use
    // the interface table.
    ip_rte_qos_release(sv);
    if (sv->interface_table_ptr != NULL) {
        // Taking entries from the head until none is left destroys each exactly once, and an empty
        // table skips the loop.
        while (prim_prg_list_size(sv->interface_table_ptr) > 0)
            ip_interface_info_destroy(
                (IpT_Interface_Info *)prim_prg_list_remove(sv->interface_table_ptr, PRGC_LISTPOS_HEAD));
        prim_prg_list_destroy(sv->interface_table_ptr);
        // Each pointer is cleared after its release, so a later look at the state block finds NULL
        // instead of freed memory.
        sv->interface_table_ptr = NULL;
    }
    // Usually NULL since step C; the list is still there only when the run ended before that step
    // had finished.
    link_table_destroy(&sv->radio_intf_list_ptr);
    link_table_destroy(&sv->link_iface_table_ptr);
    // Step C frees the names itself. They are left for this call when a missing protocol process
    // ended the run during the lookup.
    names_destroy(&sv->custom_rte_proto_names);
    if (sv->slot_table_ptr != NULL) prim_prg_list_destroy(sv->slot_table_ptr); /* elements: the package's */
    sv->slot_table_ptr = NULL;
    // The group entries belong to this list and go first; the list is the one published in the
    // registry as "multicast address list".
    if (sv->mcast_addr_list_ptr != NULL) {
        while (prim_prg_list_size(sv->mcast_addr_list_ptr) > 0)
            ip_mcast_addr_info_dealloc(
                (IpT_Mcast_Addr_Info *)prim_prg_list_remove(sv->mcast_addr_list_ptr, PRGC_LISTPOS_HEAD));
        prim_prg_list_destroy(sv->mcast_addr_list_ptr);
        sv->mcast_addr_list_ptr = NULL;
    }
    if (sv->ip_route_table != NULL) ip_cmn_rte_table_destroy(sv->ip_route_table);
    sv->ip_route_table = NULL;
    if (sv->dgram_list_ptr != NULL) ip_frag_sup_table_destroy(sv->dgram_list_ptr);
    sv->dgram_list_ptr = NULL;
    if (sv->arp_iciptr != NULL) prim_ici_destroy(sv->arp_iciptr);
    sv->arp_iciptr = NULL;
    // Only the record itself is freed here: its interface_table field merely pointed to the list
    // destroyed above.
    prim_prg_mem_free(sv->ip_info_ptr);
    sv->ip_info_ptr = NULL;
    prim_prg_mem_free(sv->ip_ptc_mem_ptr);
    sv->ip_ptc_mem_ptr = NULL;
    prim_prg_mem_free(sv->port_last_txn_end_time);
    sv->port_last_txn_end_time = NULL;
    if (sv->packet_latency_dist_handle != NULL) nmu_dist_destroy(sv->packet_latency_dist_handle);
    sv->packet_latency_dist_handle = NULL;
}
