/*
 * ip_encap_v4.cpp: the IP encapsulation process, between a node's
 * transport modules and its IP routing process.
 *
 * Downwards it wraps each packet a transport sends it into a new
 * "ip_dgram_v4" datagram whose header it fills from the "ip_encap_req_v4"
 * ICI of the send, and sends it to IP (with an "ip_rte_req_v4" ICI for a
 * class D destination or an RSVP message). Upwards it finds the module
 * registered for a datagram's protocol number and delivers the payload to
 * it with a new "ip_encap_ind_v4" ICI, which the transport destroys.
 *
 * The streams are learnt from the process registry at the first interrupt
 * after creation: IP's from the "ip" record, each transport's from its own
 * record, whose "protocol" name is looked up in the higher-layer protocol
 * registry for its number. Everything is handled within the interrupt that
 * brings it; there is no queue and no timer.
 */
#include <cstdio>
#include <string_view>

#include "ip_cmn_rte_table.h"
#include "ip_dgram_sup.h"
#include "ip_higher_layer_proto_reg.h"
#include "ip_notif_log_support.h"
#include "nmu_pr.h"
#include "nmu_tan.h"
#include "sim_fsm.h"

namespace {

/* Protocol numbers with a path of their own: RSVP, and the routing
 * protocols a host does not run. */
constexpr int IpC_Encap_Protocol_Rsvp = 46;
constexpr int IpC_Encap_Protocol_Ospf = 81;
constexpr int IpC_Encap_Protocol_Igrp = 88;
constexpr int IpC_Encap_Protocol_Eigrp = 180;

/* One connected higher-layer module. */
struct IpT_Encap_Intf_Entry {
    int protocol_id; /* IP protocol number of the module's "protocol" name; -1 none */
    int outstrm;     /* towards the module */
    int instrm;      /* from the module */
};

// Set up once by strm_demux_enter. The encapsulation and decapsulation states only read it
// afterwards, and ip_encap_release gives the table back.
struct IpT_Encap_V4_Sv {
    int fsm_position;
    IpT_Encap_Intf_Entry **interface_table; /* owned, with its entries */
    // Counts the entries filled in, which can be fewer than the pointers allocated, so loops over
    // the table must stop here.
    int interface_table_size;
    int instrm_from_network;
    int outstrm_to_network;
    // 1 when the node's IP record has a "gateway node" attribute, else 0. decap_enter uses it to
    // decide whether routing protocol packets are delivered or dropped.
    int gateway;
};

using Sv = IpT_Encap_V4_Sv;
using Tv = SimT_Fsm_No_Temps;

// Does not return, so callers use the values they have just checked without another test. Those
// still holding packets or ICIs destroy them before calling.
PRIM_NORETURN void ip_encap_error(const char *text) {
    prim_sim_end("Error from IP encapsulation process model (ip_encap_v4):", text, NULL, NULL);
}

/* The protocol number of the first entry whose input stream is strm, or -1. */
int ip_encap_proto_get(int strm, int count, IpT_Encap_Intf_Entry *const *table) {
    for (int i = 0; i < count; i++)
        if (table[i]->instrm == strm) return table[i]->protocol_id;
    return -1;
}

/* Consumes a datagram with its payload and its route indication. */
void ip_encap_pk_destroy(Packet *dgram) {
    // The ICI carries a pointer to a separately allocated route record. That record is freed
    // first, while the ICI can still be asked for it. The ICI is then detached so that the packet
    // does not refer to a destroyed one.
    Ici *ici = prim_pk_ici_get(dgram);
    if (ici != NULL) {
        IpT_Rte_Ind_Ici_Fields *rec = NULL;
        prim_ici_attr_get(ici, IpC_Rte_Ind_Ici_Attr, &rec);
        ip_rte_ind_ici_fdstruct_destroy(rec);
        prim_pk_ici_set(dgram, NULL);
        prim_ici_destroy(ici);
    }
    prim_pk_destroy(dgram);
}

// Frees the entries before the array that points to them. Clearing the pointer and the size makes
// a second call return at once, which matters because the model uses the same release function for
// both of its clean-up hooks.
void ip_encap_table_free(Sv *sv) {
    if (sv->interface_table == NULL) return;
    for (int i = 0; i < sv->interface_table_size; i++) prim_prg_mem_free(sv->interface_table[i]);
    prim_prg_mem_free(sv->interface_table);
    sv->interface_table = NULL;
    sv->interface_table_size = 0;
}

// Only publishes this process, under the protocol name "ip_encap", so that others in the node can
// find it. The search for neighbours waits until strm_demux_enter, when the other modules have had
// their own chance to register.
void init_enter(Sv *, Tv *) {
    const Objid module = prim_id_self();
    char model[PRIMC_NAME_SIZE] = "ip_encap_v4";
    prim_ima_obj_attr_get(module, "process model", model);
    NmuPrT_Process_Record *record = nmu_pr_process_register(prim_topo_parent(module), module, prim_pro_self(), model);
    nmu_pr_attr_set(record, "protocol", NmuPrC_String, "ip_encap", (const char *)NULL);
}

// Builds the stream table that both directions depend on. It must run before from_network is
// evaluated, since that test compares against the IP stream found here. It is entered only from
// INIT, so the table is allocated once.
void strm_demux_enter(Sv *sv, Tv *) {
    const Objid module = prim_id_self();
    const Objid node = prim_topo_parent(module);
    PrgT_List *records = prim_prg_list_create();
    nmu_pr_process_discover(module, records, "node objid", NmuPrC_Objid, node, (const char *)NULL);
    const int n = prim_prg_list_size(records);
    if (n == 0) {
        prim_prg_list_destroy(records);
        prim_sim_end("Error: no modules connected to ip_encap", "", "", "");
    }
    // One pointer per discovered record is an upper bound, because the IP record and records
    // without a protocol name take no entry. With 4 records, one of them IP and one unnamed, 4
    // pointers are allocated and the size ends at 2.
    sv->interface_table = (IpT_Encap_Intf_Entry **)prim_prg_mem_alloc(sizeof(IpT_Encap_Intf_Entry *) * (size_t)n);
    sv->interface_table_size = 0;
    sv->instrm_from_network = 0;
    sv->outstrm_to_network = 0;
    for (int i = 0; i < n; i++) {
        auto *rec = (NmuPrT_Process_Record *)prim_prg_list_access(records, i);
        Objid peer = PRIMC_OBJID_INVALID;
        nmu_pr_attr_get(rec, "module objid", NmuPrC_Objid, &peer);
        char protocol[PRIMC_NAME_SIZE] = "";
        NmuT_Text_Buf buf = NMU_TEXT_BUF(protocol);
        // These registry calls report success as -1, so any other result means that the record has
        // no usable "protocol" attribute and the record is passed over.
        if (nmu_pr_attr_get(rec, "protocol", NmuPrC_String, &buf) != -1) continue;
        int instrm = -1, outstrm = -1;
        nmu_tan_neighbor_streams_find(module, peer, &instrm, &outstrm);
        // IP is kept out of the table: its streams go into their own fields, so the protocol
        // searches below can never pick the IP module as a higher-layer receiver.
        if (std::string_view(protocol) == "ip") {
            sv->instrm_from_network = instrm;
            sv->outstrm_to_network = outstrm;
            continue;
        }
        auto *entry = (IpT_Encap_Intf_Entry *)prim_prg_mem_alloc(sizeof(IpT_Encap_Intf_Entry));
        entry->protocol_id = ip_higher_layer_proto_id_find(protocol);
        entry->outstrm = outstrm;
        entry->instrm = instrm;
        sv->interface_table[sv->interface_table_size++] = entry;
    }
    sv->gateway = 0;
    // A second search, by node and protocol name, checks that the node has exactly one IP process.
    // The loop above does not check this: it would leave the stream fields at 0 with no IP record,
    // and keep the last of several.
    const int found = nmu_pr_process_discover(PRIMC_OBJID_INVALID, records, "node objid", NmuPrC_Objid, node,
                                              "protocol", NmuPrC_String, "ip", (const char *)NULL);
    if (found != -1 || prim_prg_list_size(records) != 1) {
        prim_prg_list_destroy(records);
        ip_encap_error("Found none or more than one IP module in this node.");
    }
    char gateway[PRIMC_NAME_SIZE] = "";
    NmuT_Text_Buf gbuf = NMU_TEXT_BUF(gateway);
    // Only the presence of the attribute counts. Its text is fetched into the buffer but not
    // looked at, so any value makes the node a gateway.
    if (nmu_pr_attr_get((NmuPrT_Process_Record *)prim_prg_list_access(records, 0), "gateway node", NmuPrC_String,
                        &gbuf) == -1)
        sv->gateway = 1;
    prim_prg_list_destroy(records);
}

// Tests the interrupt type before the stream index, as the index has a meaning only for a stream
// interrupt.
bool from_network(const Sv *sv, const Tv *) {
    return prim_intrpt_type() == PRIMC_INTRPT_STRM && prim_intrpt_strm() == sv->instrm_from_network;
}

/* Consumes dgram (holding the transport's packet) and ends the run. */
PRIM_NORETURN void ip_encap_abort(Packet *dgram, const char *text) {
    prim_pk_destroy(dgram);
    ip_encap_error(text);
}

/* Steps 7 and 8: the ICI that goes to IP with the datagram (installed), or
 * none. */
void ip_encap_rte_req_install(Packet *dgram, Packet *pk, Ici *req, int protocol, IpT_Address dest) {
    // RSVP is tested before the address class, so an RSVP message to a multicast group also takes
    // this path and needs no multicast ports. The route pointer is passed on as it is, and the
    // request ICI is destroyed once the pointer has been read.
    if (protocol == IpC_Encap_Protocol_Rsvp) {
        void *route = NULL;
        if (!prim_ici_attr_get(req, "RSVP Packet Route Info", &route))
            ip_encap_abort(dgram, "Unable to get routing information from transport ICI.");
        Ici *rte_req = prim_ici_create("ip_rte_req_v4");
        prim_ici_attr_set(rte_req, "RSVP Packet Route Info", route);
        prim_ici_install(rte_req);
        prim_ici_destroy(req);
        return;
    }
    if ((dest >> 28) != 0xeu) {
        prim_ici_install(NULL);
        return;
    }
    /* The request's format may lack either port (asked first). */
    int major = 0, minor = 0;
    // A missing major port is tolerated: it becomes 0 and a warning is logged. A missing minor
    // port, below, ends the run instead.
    if (!prim_ici_attr_exists(req, "multicast_major_port") || !prim_ici_attr_get(req, "multicast_major_port", &major)) {
        major = 0;
        ip_notif_log_handles_init(); /* once per run; IP's start-up usually made them */
        ipnl_protwarn_mcast_no_major_port_specified(pk, dest);
    }
    if (!prim_ici_attr_exists(req, "multicast_minor_port") || !prim_ici_attr_get(req, "multicast_minor_port", &minor)) {
        char group[IpC_Address_Text_Size], text[96];
        ip_address_print(NMU_TEXT_BUF(group), dest);
        std::snprintf(text, sizeof text, "Unable to retrieve multicast minor port for multicast address (%s)", group);
        ip_encap_abort(dgram, text);
    }
    Ici *rte_req = prim_ici_create("ip_rte_req_v4");
    prim_ici_attr_set(rte_req, "multicast_major_port", major);
    prim_ici_attr_set(rte_req, "multicast_minor_port", minor);
    prim_ici_install(rte_req);
}

// Checks everything that can fail before the header is built, so each error exit has only the
// packets to destroy. The values are copied out of the request ICI into locals because the install
// step may destroy that ICI.
void encap_enter(Sv *sv, Tv *) {
    const int strm = prim_intrpt_strm();
    Packet *pk = prim_pk_get(strm);
    if (pk == NULL) ip_encap_error("Unable to get packet from transport layer.");
    // Whole bytes only, rounded down: a packet of 1003 bits gives 125. The same figure sets the
    // bulk size, here 1000 bits, and both length fields of the header, so the three agree.
    const int bytes = (int)(prim_pk_total_size_get(pk) / 8);
    Packet *dgram = prim_pk_create_fmt(IpC_Dgram_Format);
    if (dgram == NULL) {
        prim_pk_destroy(pk);
        ip_encap_error("Unable to create IP datagram.");
    }
    // Ownership changes here. If the call fails, the packet is still separate and needs its own
    // destroy; once it succeeds, destroying the datagram covers both.
    if (!prim_pk_nfd_set(dgram, IpC_Dgram_Data_Field, pk)) {
        prim_pk_destroy(pk);
        ip_encap_abort(dgram, "Unable to set data in IP datagram.");
    }
    const int protocol = ip_encap_proto_get(strm, sv->interface_table_size, sv->interface_table);
    // -1 stands for two cases: no table entry has this input stream, or the entry's protocol name
    // has no registered number. Neither could be given a valid protocol field.
    if (protocol == -1) {
        char text[64];
        std::snprintf(text, sizeof text, "Simulation aborted; error in object (%d)", (int)prim_id_self());
        prim_pk_destroy(dgram);
        prim_sim_end(text, "ip_encap: protocol is invalid or unregistered", " ", " ");
    }
    prim_pk_bulk_size_set(dgram, (Pk_Size)bytes * 8);
    Ici *req = prim_intrpt_ici();
    if (req == NULL) ip_encap_abort(dgram, "Unable to get ICI from transport layer.");
    IpT_Address dest = IpC_Address_Invalid, src = IpC_Address_Invalid;
    int connection_class = 0, tos = 0, ttl = 0;
    if (!prim_ici_attr_get(req, "dest_addr", &dest))
        ip_encap_abort(dgram, "Unable to get destination address from transport ICI.");
    if (!prim_ici_attr_get(req, "src_addr", &src))
        ip_encap_abort(dgram, "Unable to get source address from transport ICI.");
    if (!prim_ici_attr_get(req, "connection_class", &connection_class))
        ip_encap_abort(dgram, "Unable to get connection class from transport ICI.");
    if (!prim_ici_attr_get(req, "Type of Service", &tos))
        ip_encap_abort(dgram, "Unable to get type of service from transport ICI.");
    if (!prim_ici_attr_get(req, "TTL", &ttl)) ip_encap_abort(dgram, "Unable to get TTL value from transport ICI.");
    // Must come after the last read of the request, which the RSVP path destroys, and before the
    // send, which takes the installed ICI along.
    ip_encap_rte_req_install(dgram, pk, req, protocol, dest);

    IpT_Dgram_Fields *fields = ip_dgram_fdstruct_create();
    fields->src_addr = src;
    fields->dest_addr = dest;
    fields->connection_class = connection_class;
    // Equal lengths mark the datagram as unfragmented. ip_frag_sup_insert compares these two
    // fields and returns such a datagram at once, without making a record.
    fields->orig_len = fields->frag_len = bytes;
    fields->ttl = ttl;
    fields->protocol = protocol;
    fields->tos = tos;
    fields->comp_method = IpC_Dgram_Comp_None;
    fields->original_size = (int)prim_pk_total_size_get(dgram) + IpC_Dgram_Header_Bits;
    fields->frag = 0;
    // The header structure now belongs to the datagram. The copy and destroy functions passed with
    // it let the packet duplicate and free it, so it is not freed here.
    prim_pk_nfd_set(dgram, IpC_Dgram_Fields_Field, fields, ip_dgram_fdstruct_copy, ip_dgram_fdstruct_destroy,
                    sizeof *fields);
    prim_pk_send(dgram, sv->outstrm_to_network);
    // Clears the installed ICI so that it does not accompany a later, unrelated send.
    prim_ici_install(NULL);
}

/* Decapsulation step 5: the name of a routing protocol's number. */
void ip_encap_rte_proto_drop_trace(int protocol) {
    const char *name = ip_higher_layer_proto_name_find(protocol);
    char number[16], line[128];
    if (name == NULL) {
        std::snprintf(number, sizeof number, "%d", protocol);
        name = number;
    }
    std::snprintf(line, sizeof line, "Received a packet for the routing protocol %s but, routing modules", name);
    prim_sim_message(line, "on this node are not enabled. Destroying the packet");
}

// Takes what it needs out of the datagram, destroys the shell, then sends the payload up with a
// new ICI. Undeliverable protocols are dropped quietly and the run goes on, while a missing header
// or payload ends it.
void decap_enter(Sv *sv, Tv *) {
    Packet *dgram = prim_pk_get(sv->instrm_from_network);
    if (dgram == NULL) ip_encap_error("Unable to get packet from network layer.");
    IpT_Dgram_Fields *fields = NULL;
    prim_pk_nfd_access(dgram, IpC_Dgram_Fields_Field, &fields);
    if (fields == NULL) {
        ip_encap_pk_destroy(dgram);
        ip_encap_error("Unable to get the header of an IP datagram.");
    }
    // Copied now because the header structure goes away with the datagram, well before the
    // indication ICI is filled in.
    const IpT_Address src = fields->src_addr, dest = fields->dest_addr;
    const int tos = fields->tos, protocol = fields->protocol;
    int outstrm = -1;
    // Stops at the first entry that has both the right protocol number and a usable stream. A
    // matching entry whose stream is -1 does not end the search, so a later one can still be
    // chosen.
    for (int i = 0; i < sv->interface_table_size && outstrm == -1; i++)
        if (sv->interface_table[i]->protocol_id == protocol) outstrm = sv->interface_table[i]->outstrm;
    if (outstrm == -1) {
        if (prim_prg_odb_ltrace_active("ip_errs")) {
            char line[96];
            std::snprintf(line, sizeof line, "Packet of unknown protocol [%d] received by IP encap. Destroying packet",
                          protocol);
            prim_sim_message(line, NULL);
        }
        ip_encap_pk_destroy(dgram);
        return;
    }
    const bool routing = protocol == IpC_Encap_Protocol_Ospf || protocol == IpC_Encap_Protocol_Igrp ||
                         protocol == IpC_Encap_Protocol_Eigrp;
    // Applies even when a module for the protocol is connected: on a node that is not a gateway
    // its packets are dropped rather than delivered.
    if (sv->gateway == 0 && routing) {
        if (prim_prg_odb_ltrace_active("ip_errs")) ip_encap_rte_proto_drop_trace(protocol);
        ip_encap_pk_destroy(dgram);
        return;
    }
    Packet *payload = NULL;
    if (!prim_pk_nfd_get(dgram, IpC_Dgram_Data_Field, &payload) || payload == NULL) {
        ip_encap_pk_destroy(dgram);
        ip_encap_error("Unable to get data from IP datagram.");
    }
    // Defaults for a datagram that arrives without a route indication. The transport then still
    // gets every attribute, with the interface marked invalid and the major port -1.
    IpT_Rte_Ind_Ici_Fields received = {};
    received.interface_received = IpC_Address_Invalid;
    received.major_port_received = -1;
    received.minor_port_received = IpC_Port_Unspecified;
    Ici *rte_ici = prim_pk_ici_get(dgram);
    IpT_Rte_Ind_Ici_Fields *rec = NULL;
    // Copies the record by value, since the destroy on the next line frees it together with its
    // ICI. The payload was already removed from the datagram and so survives.
    if (rte_ici != NULL && prim_ici_attr_get(rte_ici, IpC_Rte_Ind_Ici_Attr, &rec) && rec != NULL) received = *rec;
    ip_encap_pk_destroy(dgram);

    Ici *ind = prim_ici_create("ip_encap_ind_v4");
    if (ind == NULL) {
        prim_pk_destroy(payload);
        ip_encap_error("Unable to create ICI for communication with transport layer.");
    }
    // The chain stops at the first attribute that cannot be set, so the message names that one,
    // and a single exit frees the ICI and the payload.
    const char *failure = NULL;
    if (!prim_ici_attr_set(ind, "src_addr", (int)src))
        failure = "Unable to set source address in transport layer ICI.";
    else if (!prim_ici_attr_set(ind, "interface_received", (int)received.interface_received))
        failure = "Unable to set interface received address in transport layer ICI.";
    else if (!prim_ici_attr_set(ind, "major_port_received", received.major_port_received))
        failure = "Unable to set major port received in transport layer ICI.";
    else if (!prim_ici_attr_set(ind, "minor_port_received", received.minor_port_received))
        failure = "Unable to set minor port received in transport layer ICI.";
    else if (!prim_ici_attr_set(ind, "Type of Service", tos))
        failure = "Unable to set type of service in transport layer ICI.";
    else if (!prim_ici_attr_set(ind, "dest_addr", (int)dest))
        failure = "Unable to set destination address in transport layer ICI.";
    if (failure != NULL) {
        prim_ici_destroy(ind);
        prim_pk_destroy(payload);
        ip_encap_error(failure);
    }
    // Only these two protocols are given the interface figures. They are zero when no route
    // indication came with the datagram.
    if (protocol == IpC_Encap_Protocol_Igrp || protocol == IpC_Encap_Protocol_Eigrp) {
        prim_ici_attr_set(ind, "iface_mtu", (double)received.in_mtu);
        prim_ici_attr_set(ind, "iface_load", received.in_load);
        prim_ici_attr_set(ind, "iface_speed", received.speed);
        prim_ici_attr_set(ind, "iface_reliability", received.in_reliability);
    }
    prim_ici_install(ind);
    prim_pk_send(payload, outstrm);
    prim_ici_install(NULL);
}

void ip_encap_release(Sv *sv) { ip_encap_table_free(sv); }

using Tr = SimT_Fsm_Transition<Sv, Tv>;
// INIT and WAIT rest until an interrupt; the other three are forced and run straight through. The
// first interrupt therefore passes from STRM_DEMUX directly into ENCAP or DECAP, and its packet is
// handled rather than lost.
enum { INIT, STRM_DEMUX, WAIT, ENCAP, DECAP };
constexpr Tr init_tr[] = {{nullptr, nullptr, STRM_DEMUX}};
// The order matters: the entry without a condition is the fallback, so whatever is not from IP is
// treated as a transport's packet.
constexpr Tr demux_tr[] = {{from_network, nullptr, DECAP}, {nullptr, nullptr, ENCAP}};
constexpr Tr to_wait[] = {{nullptr, nullptr, WAIT}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {
    {INIT, "INIT", SimC_Fsm_Unforced, init_enter, nullptr, init_tr},
    {STRM_DEMUX, "STRM_DEMUX", SimC_Fsm_Forced, strm_demux_enter, nullptr, demux_tr},
    {WAIT, "WAIT", SimC_Fsm_Unforced, nullptr, nullptr, demux_tr},
    {ENCAP, "ENCAP", SimC_Fsm_Forced, encap_enter, nullptr, to_wait},
    {DECAP, "DECAP", SimC_Fsm_Forced, decap_enter, nullptr, to_wait}};
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(Sv, interface_table), SIM_FSM_SVAR(Sv, interface_table_size),
                                   SIM_FSM_SVAR(Sv, instrm_from_network), SIM_FSM_SVAR(Sv, outstrm_to_network),
                                   SIM_FSM_SVAR(Sv, gateway)};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = INIT,
                                          .terminate = ip_encap_release,
                                          .release = ip_encap_release,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(ip_encap_v4, model)
