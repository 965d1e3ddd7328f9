// The IP encapsulation process (ip_encap_v4) between stand-in transports
// and a hook module "ip" in the place of IP: what goes down (the datagram's
// header and the "ip_rte_req_v4" ICI), what comes up (the payload and its
// "ip_encap_ind_v4" ICI), and the ends of a run. The hook registers the
// node's "ip" record and, at 1.0 s, hands up the datagrams a case gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ip_higher_layer_proto_reg.h"
#include "ip_rte_v4_main.h"
#include "ip_transport_test_support.h"
#include "nmu_pr.h"

namespace {

// Whether the hook's "ip" record says "gateway node", and what it hands up.
struct Up {
    int protocol;
    int ident;
};
bool g_gateway = false;
std::vector<Up> g_up;

// A node model "en": the hook "ip", ip_encap_v4 and the transports given.
std::string encap_node_model(const std::vector<iptr::Transport> &transports) {
    std::string mods =
        R"({"name": "ip", "process model": "tm_hook"}, {"name": "ip_encap", "process model": "ip_encap_v4"})";
    std::string strms = R"({"src": "ip", "src stream": 0, "dest": "ip_encap", "dest stream": 0},
      {"src": "ip_encap", "src stream": 0, "dest": "ip", "dest stream": 0})";
    for (size_t k = 0; k < transports.size(); k++) {
        const std::string m = transports[k].module, s = std::to_string(k + 1);
        mods += R"(, {"name": ")" + m + R"(", "process model": ")" + transports[k].model + R"(", "attributes": {)" +
                transports[k].attrs + "}}";
        strms += R"(, {"src": "ip_encap", "src stream": )" + s + R"(, "dest": ")" + m +
                 R"(", "dest stream": 0}, {"src": ")" + m +
                 R"(", "src stream": 0, "dest": "ip_encap", "dest stream": )" + s + "}";
    }
    return R"("en": {"modules": [)" + mods + R"(], "streams": [)" + strms + "]}";
}

// A datagram handed up by IP: header, payload and route indication.
Packet *up_dgram(const Up &u) {
    Packet *pk = iptr::dgram_make({.dest = "10.0.0.1", .payload_bytes = 50, .ident = u.ident, .protocol = u.protocol});
    IpT_Dgram_Fields *f = nullptr;
    prim_pk_nfd_access(pk, IpC_Dgram_Fields_Field, &f);
    f->tos = 4;
    Ici *ici = prim_ici_create(IpC_Rte_Ind_Ici_Format);
    IpT_Rte_Ind_Ici_Fields *r = ip_rte_ind_ici_fdstruct_create();
    r->interface_received = ip_address_create("10.0.0.1");
    r->major_port_received = 2;
    r->minor_port_received = 5;
    r->in_mtu = 1500;
    r->in_load = 0.25;
    r->speed = 64000.0;
    r->in_reliability = 0.5;
    prim_ici_attr_set(ici, IpC_Rte_Ind_Ici_Attr, static_cast<void *>(r));
    prim_pk_ici_set(pk, ici);
    return pk;
}

// What reached "ip": the header and the request ICI (destroyed, as IP does).
void ip_receive() {
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    IpT_Dgram_Fields *f = nullptr;
    prim_pk_nfd_access(pk, IpC_Dgram_Fields_Field, &f);
    Packet *data = nullptr;
    prim_pk_nfd_access(pk, IpC_Dgram_Data_Field, &data);
    std::string ici_text = "none";
    if (Ici *ici = prim_intrpt_ici()) {
        int major = -9, minor = -9;
        RsvpT_Route_Info *route = nullptr;
        prim_ici_attr_get(ici, "multicast_major_port", &major);
        prim_ici_attr_get(ici, "multicast_minor_port", &minor);
        prim_ici_attr_get(ici, "RSVP Packet Route Info", &route);
        ici_text = std::to_string(major) + "/" + std::to_string(minor);
        if (route != nullptr) {
            ici_text += " route " + std::to_string(route->intf_index) + "/" + mt::dotted(route->next_hop);
            prim_prg_mem_free(route);
        }
        prim_ici_destroy(ici);
    }
    char line[256];
    std::snprintf(line, sizeof line,
                  "down p%d dest %s src %s ttl %d tos %d cc %d orig %d len %d frag %d comp %d size %d bulk %lld total "
                  "%lld data %lld ici %s",
                  f->protocol, mt::dotted(f->dest_addr).c_str(), mt::dotted(f->src_addr).c_str(), f->ttl, f->tos,
                  f->connection_class, f->orig_len, f->frag_len, f->frag, f->comp_method, f->original_size,
                  (long long)prim_pk_bulk_size_get(pk), (long long)prim_pk_total_size_get(pk),
                  data ? (long long)prim_pk_total_size_get(data) : -1LL, ici_text.c_str());
    tm_journal().push_back(line);
    prim_pk_destroy(pk);
}

void ip_hook_install() {
    tm_hooks()["ip"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            const Objid m = prim_id_self();
            auto *rec = nmu_pr_process_register(prim_topo_parent(m), m, prim_pro_self(), "tm_ip_hook");
            nmu_pr_attr_set(rec, "protocol", NmuPrC_String, "ip", (const char *)NULL);
            if (g_gateway) nmu_pr_attr_set(rec, "gateway node", NmuPrC_String, "gateway", (const char *)NULL);
            prim_intrpt_schedule_self(1.0, 0);
            return;
        }
        if (prim_intrpt_type() == PRIMC_INTRPT_STRM) return ip_receive();
        for (const Up &u : g_up) prim_pk_send(up_dgram(u), 0);
    };
}

ipscn::Outcome run_encap(const std::vector<iptr::Transport> &transports, bool gateway = false, std::vector<Up> up = {},
                         std::vector<std::string> labels = {}) {
    g_gateway = gateway;
    g_up = std::move(up);
    ip_hook_install();
    ipscn::Scenario s;
    s.models = {encap_node_model(transports)};
    s.nodes = {iptr::node("n", "en")};
    ipscn::Outcome o = iptr::run(s, nullptr, std::move(labels));
    // Without the probe's empty line.
    for (size_t at; (at = o.checked.find("\n\n")) != std::string::npos;) o.checked.erase(at, 1);
    if (o.checked.rfind("\n", 0) == 0) o.checked.erase(0, 1);
    return o;
}

// What goes down: a 1001-bit UDP payload makes 125 payload bytes and a
// bulk of 1000 bits (plus the 160-bit header); nothing set by UDP keeps its
// default (source unset, TTL -1). Class D requests carry their ports in an
// "ip_rte_req_v4" ICI; a request format without "multicast_major_port"
// leaves on port 0 after the protocol warning.
TEST(IpEncapV4, RequestsBecomeDatagrams) {
    struct Case {
        const char *what;
        std::string attrs;
        std::string down;
        bool warned;
    };
    const Case cases[] = {
        {"unicast", R"("destination": "10.0.0.2", "payload bits": 1001, "type of service": 3, "connection class": 2)",
         "down p17 dest 10.0.0.2 src Invalid ttl -1 tos 3 cc 2 orig 125 len 125 frag 0 comp 0 size 1160 bulk 1000 "
         "total 1160 data 1001 ici none\n",
         false},
        {"class D, default ports", R"("destination": "224.1.2.3", "payload bits": 800)",
         "down p17 dest 224.1.2.3 src Invalid ttl -1 tos 0 cc 0 orig 100 len 100 frag 0 comp 0 size 960 bulk 800 "
         "total 960 data 800 ici 0/0\n",
         false},
        {"class D without a major port",
         R"("destination": "224.1.2.3", "payload bits": 800, "request format": "tm_encap_req_no_major")",
         "down p17 dest 224.1.2.3 src Invalid ttl -1 tos 0 cc 0 orig 100 len 100 frag 0 comp 0 size 960 bulk 800 "
         "total 960 data 800 ici 0/7\n",
         true},
    };
    for (const Case &c : cases) {
        const ipscn::Outcome o = run_encap({{"udp", c.attrs}});
        ASSERT_EQ(o.result.status, 0) << c.what << ": " << o.fatal();
        EXPECT_EQ(o.checked, c.down) << c.what;
        bool warned = false;
        for (const auto &l : o.logs)
            warned |= l.find("group [224.1.2.3], did not specify") != std::string::npos &&
                      l.find("the 0th major port") != std::string::npos;
        EXPECT_EQ(warned, c.warned) << c.what << ": " << kt::joined(o.logs);
    }
}

// What comes up: the payload to the first module registered for the
// datagram's protocol, with the indication from its header and route
// indication; the interface values only for protocol 88, and 88 only on a
// gateway; a protocol nobody registered is destroyed with its trace.
TEST(IpEncapV4, DatagramsGoUpByProtocol) {
    const std::vector<iptr::Transport> modules = {
        {"first", R"("count": 0)"},
        {"second", R"("count": 0)"},
        {"igrp", R"("protocol name": "igrp", "protocol number": 88, "count": 0)"}};
    const std::string first = "first got 400 at 1 src 10.0.1.9 dest 10.0.0.1 if 10.0.0.1 port 2 tos 4\n";
    const std::string igrp =
        "igrp got 400 at 1 src 10.0.1.9 dest 10.0.0.1 if 10.0.0.1 port 2 tos 4 mtu 1500 load 0.25 speed 64000 rel "
        "0.5\n";
    struct Case {
        bool gateway;
        std::string journal, messages;
    };
    const Case cases[] = {
        {true, first + igrp, "Packet of unknown protocol [99] received by IP encap. Destroying packet"},
        {false, first, "Received a packet for the routing protocol igrp but, routing modules"},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        const ipscn::Outcome o = run_encap(modules, c.gateway, {{17, 1}, {88, 2}, {99, 3}}, {"ip_errs"});
        const std::string messages = testing::internal::GetCapturedStderr();
        ASSERT_EQ(o.result.status, 0) << o.fatal();
        EXPECT_EQ(o.checked, c.journal) << "gateway " << c.gateway;
        EXPECT_NE(messages.find(c.messages), std::string::npos) << messages;
    }
}

// The ends of a run: a module whose protocol name has no number, at its
// first packet; a class D request whose format has no
// "multicast_minor_port".
TEST(IpEncapV4, FatalEnds) {
    const ipscn::Outcome unnumbered = run_encap({{"xyz", R"("protocol name": "xyz", "protocol number": -1)"}});
    EXPECT_NE(unnumbered.fatal().find("Simulation aborted; error in object ("), std::string::npos)
        << unnumbered.fatal();
    EXPECT_NE(unnumbered.fatal().find("ip_encap: protocol is invalid or unregistered"), std::string::npos)
        << unnumbered.fatal();
    const ipscn::Outcome no_minor =
        run_encap({{"udp", R"("destination": "224.1.2.3", "request format": "tm_encap_req_no_minor")"}});
    EXPECT_EQ(no_minor.fatal(),
              "Error from IP encapsulation process model (ip_encap_v4):\n"
              "Unable to retrieve multicast minor port for multicast address (224.1.2.3)\n");
}

// An RSVP message (protocol 46) to a class D address: its own request ICI
// per message, destroyed by the encapsulation once read; the route goes
// on, alone, in the "ip_rte_req_v4" ICI (multicast ports at their
// defaults), and IP frees it.
TEST(IpEncapV4, RsvpMessageTakesItsRouteDown) {
    tm_hooks()["rsvp"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            const Objid m = prim_id_self();
            auto *rec = nmu_pr_process_register(prim_topo_parent(m), m, prim_pro_self(), "tm_rsvp");
            nmu_pr_attr_set(rec, "protocol", NmuPrC_String, "rsvp", (const char *)NULL);
            int number = 46;
            Ip_Higher_Layer_Protocol_Register("rsvp", &number);
            prim_intrpt_schedule_self(0.5, 0);
            return;
        }
        if (prim_intrpt_type() != PRIMC_INTRPT_SELF) return;
        Ici *req = prim_ici_create("ip_encap_req_v4");
        auto *route = static_cast<RsvpT_Route_Info *>(prim_prg_mem_alloc(sizeof(RsvpT_Route_Info)));
        route->intf_index = 1;
        route->next_hop = ip_address_create("10.0.0.7");
        prim_ici_attr_set(req, "dest_addr", (int)ip_address_create("224.0.0.14"));
        prim_ici_attr_set(req, "RSVP Packet Route Info", static_cast<void *>(route));
        Ici *previous = prim_ici_install(req);
        prim_pk_send_forced(prim_pk_create(400), 0);
        prim_ici_install(previous);
    };
    const ipscn::Outcome o = run_encap({{"rsvp", "", "tm_hook"}});
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    EXPECT_EQ(o.checked,
              "down p46 dest 224.0.0.14 src Invalid ttl -1 tos 0 cc 0 orig 50 len 50 frag 0 comp 0 size 560 bulk 400 "
              "total 560 data 400 ici 0/0 route 1/10.0.0.7\n");
}

}  // namespace
