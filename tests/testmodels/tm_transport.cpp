// tm_transport.cpp: a stand-in transport above a node's IP encapsulation
// process, as UDP and TCP use it.
//
// At its first invocation it registers its module in the process registry
// with "protocol" = its module attribute "protocol name" ("udp" when
// unset) and that name with "protocol number" (17; none when negative) in
// the higher-layer protocol registry, creates its one request ICI (format
// "request format", "ip_encap_req_v4" when unset; "tm_encap_req_no_minor"
// and "tm_encap_req_no_major" lack one multicast port, the other is 2 or
// 7) and schedules its first send at "start
// time" (0.5 s). Each send is a packet of "payload bits" (1000) to
// "destination" (a dotted address) or, when unset, to the first interface
// address that the "ip" record of the node "peer" publishes; before each
// send it sets "dest_addr", "connection_class" ("connection class", 0) and
// "Type of Service" ("type of service", 0) on the ICI and installs it, and
// sends forced on stream 0. "count" sends (1; 0 for a receiver only) go
// "interval" (0.1 s) apart. Each row of the compound attribute "send list"
// ("time", "payload bits", "type of service", "source port", "destination
// port") is one more send, at its own time, with its own size and type of
// service; a row with either port not -1 sends a "udp_dgram_v2" datagram
// of the same total size whose "fields" carry both ports, so that the
// output queues' filters see them. With a "join group" (a
// dotted group address) the node joins that group on interface 0 at
// "join time" (1.0 s) through the application's membership request
// (tm_gna_mcast.h).
//
// Each packet that arrives is written to the journal with the indication
// ICI of its interrupt, which it then destroys:
//   "<module> got <bits> at <time> src <a> dest <a> if <a> port <major>
//    tos <t>", and " mtu <m> load <l> speed <s> rel <r>" for protocol 88.
#include <cstdio>
#include <string>

#include "ip_addr_v4.h"
#include "ip_higher_layer_proto_reg.h"
#include "nmu_pr.h"
#include "sim_fsm.h"
#include "tcp_seg_sup.h"
#include "tm_gna_mcast.h"
#include "tm_hooks.h"
#include "tm_node_addr.h"

namespace {

struct TmT_Transport_Sv {
    int fsm_position;
    Ici *req_ici; /* owned, reused for every send */
    int protocol_number;
    int sent;
    int received;
};

using Sv = TmT_Transport_Sv;
using Tv = SimT_Fsm_No_Temps;

template <class T>
T tm_attr(const char *name, T fallback) {
    T value = fallback;
    if (!prim_ima_obj_attr_get(prim_id_self(), name, &value)) return fallback;
    return value;
}

std::string tm_attr_text(const char *name, const char *fallback) {
    char text[PRIMC_NAME_SIZE] = "";
    if (!prim_ima_obj_attr_get(prim_id_self(), name, text) || text[0] == '\0') return fallback;
    return text;
}

std::string tm_dotted(int addr) { return ip_address_dotted((IpT_Address)addr); }

// Request formats that leave out one multicast port, for the tests of the
// encapsulation's class D path.
void tm_request_formats_define() {
    static const PrimT_Ici_Attr_Def common[] = {
        {"dest_addr", PRIMC_FD_TYPE_INTEGER, 0, 0.0},
        {"src_addr", PRIMC_FD_TYPE_INTEGER, (int)IpC_Address_Invalid, 0.0},
        {"connection_class", PRIMC_FD_TYPE_INTEGER, 0, 0.0},
        {"Type of Service", PRIMC_FD_TYPE_INTEGER, 0, 0.0},
        {"TTL", PRIMC_FD_TYPE_INTEGER, -1, 0.0},
        {"multicast_major_port", PRIMC_FD_TYPE_INTEGER, 2, 0.0},
        {"multicast_minor_port", PRIMC_FD_TYPE_INTEGER, 7, 0.0},
    };
    static const PrimT_Ici_Attr_Def no_major[] = {common[0], common[1], common[2], common[3], common[4], common[6]};
    prim_ici_format_define("tm_encap_req_no_minor", common, 6);
    prim_ici_format_define("tm_encap_req_no_major", no_major, 6);
}

Objid tm_send_list() {
    Objid list = PRIMC_OBJID_INVALID;
    prim_ima_obj_attr_get(prim_id_self(), "send list", &list);
    return list;
}

void init_enter(Sv *sv, Tv *) {
    tm_request_formats_define();
    const Objid module = prim_id_self();
    const std::string name = tm_attr_text("protocol name", "udp");
    NmuPrT_Process_Record *record =
        nmu_pr_process_register(prim_topo_parent(module), module, prim_pro_self(), "tm_transport");
    nmu_pr_attr_set(record, "protocol", NmuPrC_String, name.c_str(), (const char *)NULL);
    sv->protocol_number = tm_attr("protocol number", 17);
    if (sv->protocol_number >= 0) Ip_Higher_Layer_Protocol_Register(name.c_str(), &sv->protocol_number);
    sv->req_ici = prim_ici_create(tm_attr_text("request format", "ip_encap_req_v4").c_str());
    if (tm_attr("count", 1) > 0) prim_intrpt_schedule_self(tm_attr("start time", 0.5), 0);
    if (!tm_attr_text("join group", "").empty()) prim_intrpt_schedule_self(tm_attr("join time", 1.0), -1);
    for (int k = 0; k < prim_topo_child_count(tm_send_list(), PRIMC_OBJTYPE_COMPOUND_ROW); k++) {
        double time = 0.0;
        prim_ima_obj_attr_get(prim_topo_child(tm_send_list(), PRIMC_OBJTYPE_COMPOUND_ROW, k), "time", &time);
        prim_intrpt_schedule_self(time, k + 1);
    }
}

// The first interface address of the peer node's "ip" record.
IpT_Address tm_peer_address() {
    const std::string dest = tm_attr_text("destination", "");
    if (!dest.empty()) return ip_address_create(dest.c_str());
    return tm_node_first_ip_address(tm_attr_text("peer", "").c_str());
}

// Sends one packet; row k - 1 of the send list gives its size and type of
// service, code 0 the module's attributes.
void tm_send(Sv *sv, int code) {
    int bits = tm_attr("payload bits", 1000), tos = tm_attr("type of service", 0);
    int src_port = -1, dest_port = -1;
    if (code > 0) {
        const Objid row = prim_topo_child(tm_send_list(), PRIMC_OBJTYPE_COMPOUND_ROW, code - 1);
        prim_ima_obj_attr_get(row, "payload bits", &bits);
        prim_ima_obj_attr_get(row, "type of service", &tos);
        if (prim_ima_obj_attr_exists(row, "source port")) prim_ima_obj_attr_get(row, "source port", &src_port);
        if (prim_ima_obj_attr_exists(row, "destination port"))
            prim_ima_obj_attr_get(row, "destination port", &dest_port);
    }
    Packet *pk;
    if (src_port != -1 || dest_port != -1) {
        pk = prim_pk_create_fmt(UdpC_Dgram_Format);
        UdpT_Dgram_Fields *header = udp_dgram_fdstruct_create();
        header->src_port = src_port;
        header->dest_port = dest_port;
        prim_pk_nfd_set(pk, UdpC_Dgram_Fields_Field, header, udp_dgram_fdstruct_copy, udp_dgram_fdstruct_destroy,
                        sizeof *header);
        prim_pk_bulk_size_set(pk, bits > UdpC_Dgram_Header_Bits ? bits - UdpC_Dgram_Header_Bits : 0);
    } else {
        pk = prim_pk_create(bits);
    }
    prim_ici_attr_set(sv->req_ici, "dest_addr", (int)tm_peer_address());
    prim_ici_attr_set(sv->req_ici, "connection_class", tm_attr("connection class", 0));
    prim_ici_attr_set(sv->req_ici, "Type of Service", tos);
    Ici *previous = prim_ici_install(sv->req_ici);
    sv->sent++;
    prim_pk_send_forced(pk, 0);
    prim_ici_install(previous);
    if (code == 0 && sv->sent < tm_attr("count", 1))
        prim_intrpt_schedule_self(prim_sim_time() + tm_attr("interval", 0.1), 0);
}

int tm_ind_int(Ici *ici, const char *attr) {
    int value = -99;
    if (ici != NULL) prim_ici_attr_get(ici, attr, &value);
    return value;
}

double tm_ind_double(Ici *ici, const char *attr) {
    double value = -99.0;
    if (ici != NULL) prim_ici_attr_get(ici, attr, &value);
    return value;
}

void tm_receive(Sv *sv) {
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    Ici *ici = prim_intrpt_ici();
    if (pk == NULL) return;
    sv->received++;
    char module[PRIMC_NAME_SIZE] = "", line[320];
    prim_ima_obj_attr_text_get(prim_id_self(), "name", module, sizeof module);
    std::snprintf(line, sizeof line, "%s got %lld at %.9g src %s dest %s if %s port %d tos %d", module,
                  (long long)prim_pk_total_size_get(pk), prim_sim_time(),
                  tm_dotted(tm_ind_int(ici, "src_addr")).c_str(), tm_dotted(tm_ind_int(ici, "dest_addr")).c_str(),
                  tm_dotted(tm_ind_int(ici, "interface_received")).c_str(), tm_ind_int(ici, "major_port_received"),
                  tm_ind_int(ici, "Type of Service"));
    std::string text = line;
    if (sv->protocol_number == 88) {
        std::snprintf(line, sizeof line, " mtu %g load %g speed %g rel %g", tm_ind_double(ici, "iface_mtu"),
                      tm_ind_double(ici, "iface_load"), tm_ind_double(ici, "iface_speed"),
                      tm_ind_double(ici, "iface_reliability"));
        text += line;
    }
    tm_journal().push_back(text);
    if (ici != NULL) prim_ici_destroy(ici);
    prim_pk_destroy(pk);
}

void wait_exit(Sv *sv, Tv *) {
    if (prim_intrpt_type() == PRIMC_INTRPT_SELF && prim_intrpt_code() == -1)
        gna_multicast_addresses_register(prim_topo_parent(prim_id_self()),
                                         ip_address_create(tm_attr_text("join group", "").c_str()), prim_sim_time());
    else if (prim_intrpt_type() == PRIMC_INTRPT_SELF)
        tm_send(sv, prim_intrpt_code());
    else if (prim_intrpt_type() == PRIMC_INTRPT_STRM)
        tm_receive(sv);
}

void tm_transport_release(Sv *sv) {
    if (sv->req_ici != NULL) prim_ici_destroy(sv->req_ici);
    sv->req_ici = NULL;
}

using Tr = SimT_Fsm_Transition<Sv, Tv>;
constexpr Tr to_wait[] = {{nullptr, nullptr, 1}};
constexpr SimT_Fsm_State<Sv, Tv> states[] = {{0, "init", SimC_Fsm_Unforced, init_enter, wait_exit, to_wait},
                                             {1, "wait", SimC_Fsm_Unforced, nullptr, wait_exit, to_wait}};
constexpr SimT_Fsm_Svar svars[] = {SIM_FSM_SVAR(Sv, sent), SIM_FSM_SVAR(Sv, received)};
constexpr SimT_Fsm_Model<Sv, Tv> model = {.states = states,
                                          .initial_state = 0,
                                          .terminate = tm_transport_release,
                                          .release = tm_transport_release,
                                          .svars = SIM_FSM_BLOCK_SVARS(svars)};

}  // namespace

SIM_FSM_MODEL_EXPORT(tm_transport, model)
