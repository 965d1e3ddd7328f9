// UDP between two hosts over the real IP: two "tcp_host" nodes
// (scenarios/tcp_node_models.json) on one point-to-point link, addressed
// automatically, with scripted applications (udp_test_app) above UDP.
#include <string>
#include <vector>

#include "ip_higher_layer_proto_reg.h"
#include "ip_scenario_run.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_pr.h"
#include "tcp_seg_sup.h"

namespace {

// A "tcp_host" whose "udp_app" runs udp_test_app; with `udp_model` another
// model takes the UDP module's place.
std::string host(const std::string &name, const std::string &udp_model = "") {
    std::string mods = R"("udp_app": {"process model": "udp_test_app"})";
    if (!udp_model.empty()) mods += R"(, "udp": {"process model": ")" + udp_model + R"("})";
    return R"({"name": ")" + name + R"(", "model": "tcp_host", "modules": {)" + mods + "}}";
}

// The scenario of the nodes, h1 and h2 with the applications' scripts,
// with a probe that writes both hosts' interface rows to the journal at
// 1.0.
ipscn::Outcome run(const std::vector<std::string> &nodes, const std::string &h1_script, const std::string &h2_script) {
    tm_hooks()["probe"] = [](TmHookCtx &c) {
        if (c.invocation == 0) prim_intrpt_schedule_self(1.0, 0);
        if (c.invocation == 1) kt::note("h1 " + ipscn::rows("h1.ip") + " h2 " + ipscn::rows("h2.ip"));
    };
    std::vector<std::string> all = nodes;
    all.push_back(R"({"name": "probe", "model": "probe"})");
    const std::string text = R"({"name": "t", "library": "stdmodels", "include": ["tcp_node_models.json"],)"
                             R"( "attributes": {"duration": 5.0, "udp_test_app h1.udp_app": ")" +
                             h1_script + R"(", "udp_test_app h2.udp_app": ")" + h2_script + R"("}, "node_models": {)" +
                             std::string(ipscn::kProbeModel) + R"(}, "nodes": [)" + ipscn::joined(all) +
                             R"(], "links": [)" + ipscn::link("L", "h1", 0, "h2", 0) + "]}";
    return ipscn::run_text(text);
}

class UdpEndToEnd : public mt::FreshLibrary {};

// A 1000-octet packet from h1's port 5000 reaches h2's port 69 with h1's
// address, the ports and the type of service; datagrams to unbound ports
// of h2 (RIP's 520, then 521) are destroyed with one log entry naming 520.
TEST_F(UdpEndToEnd, DatagramsReachTheirPortsAcrossIp) {
    ipscn::Outcome r = run({host("h1"), host("h2")},
                           "2 send 1000 @h2 69 5000 3; 3 send 10 @h2 520 520; 3.5 send 10 @h2 521 9", "1 create 69");
    ASSERT_EQ(r.result.status, 0) << r.result.error << r.fatal();
    // Delivered after the two hosts' IP services (1/10000 s each); the
    // datagrams to 520 and 521 reach no application.
    EXPECT_EQ(r.checked, kt::joined({"h2.udp_app create 69: status 1 strm_index 1",
                                     "h1 192.0.0.1/255.255.255.0 h2 192.0.0.2/255.255.255.0",
                                     "h2.udp_app deliver 8000 at 2.0002 rem_addr 192.0.0.1 rem_port 5000 local_port 69 "
                                     "tos 3"}));
    int drops = 0;
    for (const std::string &e : r.logs) drops += e.find("Discarding UDP datagram received") != std::string::npos;
    EXPECT_EQ(drops, 1);
    bool names_520 = false;
    for (const std::string &e : r.logs) names_520 |= e.find("for port number: 520)") != std::string::npos;
    EXPECT_TRUE(names_520);
}

// What h1's UDP puts on the wire, as a recording module in place of h2's
// UDP receives it from h2's IP: a "udp_dgram_v2" whose length is its total
// size in bits (1000 octets and the 64-bit header), checksum 0, the ports,
// and h1's address and the type of service in the indication.
TEST_F(UdpEndToEnd, TheDatagramOnTheWire) {
    tm_hooks()["udp"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            NmuPrT_Process_Record *rec =
                nmu_pr_process_register(prim_topo_parent(prim_id_self()), prim_id_self(), prim_pro_self(), "udp");
            nmu_pr_attr_set(rec, "protocol", NmuPrC_String, "udp", (const char *)NULL);
            int number = 17;
            Ip_Higher_Layer_Protocol_Register("udp", &number);
            return;
        }
        if (prim_intrpt_type() != PRIMC_INTRPT_STRM) return;
        Packet *dgram = prim_pk_get(prim_intrpt_strm());
        Ici *ind = prim_intrpt_ici();
        char format[PRIMC_NAME_SIZE] = "";
        prim_pk_format(dgram, format);
        UdpT_Dgram_Fields *f = nullptr;
        prim_pk_nfd_access(dgram, UdpC_Dgram_Fields_Field, &f);
        int src = 0, tos = -1;
        prim_ici_attr_get(ind, "src_addr", &src);
        prim_ici_attr_get(ind, "Type of Service", &tos);
        kt::note(std::string(format) + " bits " + std::to_string((long long)prim_pk_total_size_get(dgram)) +
                 (f ? " ports " + std::to_string(f->src_port) + " " + std::to_string(f->dest_port) + " length " +
                          std::to_string(f->length) + " checksum " + std::to_string(f->checksum)
                    : " no fields") +
                 " from " + mt::dotted((IpT_Address)src) + " tos " + std::to_string(tos));
        prim_ici_destroy(ind);
        prim_pk_destroy(dgram);
    };
    ipscn::Outcome r = run({host("h1"), host("h2", "tm_hook")}, "2 send 1000 @h2 69 5000 3", "");
    ASSERT_EQ(r.result.status, 0) << r.result.error << r.fatal();
    EXPECT_NE(r.checked.find("udp_dgram_v2 bits 8064 ports 5000 69 length 8064 checksum 0 from 192.0.0.1 tos 3"),
              std::string::npos)
        << r.checked;
}

}  // namespace
