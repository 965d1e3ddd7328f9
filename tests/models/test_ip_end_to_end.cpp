// Datagrams end to end: stand-in transport on host A -> ip_encap_v4 -> IP
// A -> the shipped router -> IP B -> ip_encap_v4 -> stand-in transport on
// host B. Hosts are built like the shipped "ip_host" with transports above
// "ip_encap"; links are point-to-point at 1 Mbit/s with 1 ms delay;
// addresses are assigned automatically and the hosts have no default
// gateway. Arrival times are worked out by hand: every IP node serves
// 10000 datagrams per second, every hop adds size / 1e6 + 0.001 s.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ip_rte_v4_test_support.h"
#include "ip_transport_test_support.h"

namespace {

// Hosts "A" and "B" of node model "th" (with the transports given for
// each) and router "R" between them; the "ip" rows of A are ip_a.
ipscn::Scenario two_hops(const std::vector<iptr::Transport> &on_a, const std::vector<iptr::Transport> &on_b,
                         const std::string &ip_a = "") {
    ipscn::Scenario s;
    s.extra = iptr::kLinkModels;
    s.models = {iptr::node_model("tha", "ip_host", 1, on_a), iptr::node_model("thb", "ip_host", 1, on_b)};
    s.nodes = {iptr::node("A", "tha", ip_a.empty() ? "" : R"("ip": {)" + ip_a + "}"), iptr::node("R", "ip_router"),
               iptr::node("B", "thb")};
    s.links = {iptr::link("ppp", "A", 0, "R", 0), iptr::link("ppp", "R", 1, "B", 0)};
    return s;
}

std::string first_address(const std::string &ip_module) {
    auto *table = iprt::svar<PrgT_List *>(ip_module, "interface_table_ptr");
    if (table == nullptr || prim_prg_list_size(table) == 0) return "none";
    return mt::dotted(static_cast<IpT_Interface_Info *>(prim_prg_list_access(table, 0))->addr_range->address);
}

// The addresses of A, B and the router's two interfaces, and what each host
// knows of its gateway, as "name=value" words.
std::string addresses_and_gateways() {
    auto *r = iprt::svar<PrgT_List *>("R.ip", "interface_table_ptr");
    auto addr = [&](int pos) {
        return mt::dotted(static_cast<IpT_Interface_Info *>(prim_prg_list_access(r, pos))->addr_range->address);
    };
    char text[256];
    std::snprintf(text, sizeof text, "A=%s B=%s R0=%s R1=%s gwA=%d/%s gwB=%d/%s", first_address("A.ip").c_str(),
                  first_address("B.ip").c_str(), addr(0).c_str(), addr(1).c_str(),
                  iprt::svar<int>("A.ip", "gateway_known"),
                  mt::dotted(iprt::svar<IpT_Address>("A.ip", "next_addr_gateway")).c_str(),
                  iprt::svar<int>("B.ip", "gateway_known"),
                  mt::dotted(iprt::svar<IpT_Address>("B.ip", "next_addr_gateway")).c_str());
    return text;
}

// The value of word "name=" in text.
std::string word(const std::string &text, const std::string &name) {
    const std::string spaced = " " + text;
    const size_t at = spaced.find(" " + name + "=");
    if (at == std::string::npos) return "?";
    const size_t start = at + name.size() + 1;
    return spaced.substr(start + 1, spaced.find_first_of(" \n", start + 1) - start - 1);
}

// The probe's line: the last line of the outcome's text.
std::string probe_line(const ipscn::Outcome &o) {
    const size_t end = o.checked.size() > 0 ? o.checked.size() - 1 : 0;
    const size_t nl = o.checked.rfind('\n', end > 0 ? end - 1 : 0);
    return nl == std::string::npos ? o.checked : o.checked.substr(nl + 1);
}

std::string got(const char *module, int bits, double time, const std::string &src, const std::string &dest,
                const std::string &iface, int tos) {
    char line[200];
    std::snprintf(line, sizeof line, "%s got %d at %.9g src %s dest %s if %s port 0 tos %d\n", module, bits, time,
                  src.c_str(), dest.c_str(), iface.c_str(), tos);
    return line;
}

// A sends two 1001-bit payloads to B (0.5 s and 0.6 s, type of service 3),
// B one to A at 0.55 s. A payload of 1001 bits makes a datagram of 125
// payload bytes and 1000 + 160 bits, so one hop takes 1.16 ms + 1 ms.
TEST(IpEndToEnd, PayloadsCrossTheRouterWithTheirAddresses) {
    const ipscn::Outcome o =
        iptr::run(two_hops({{"udp", R"("peer": "B", "payload bits": 1001, "type of service": 3, "count": 2)"}},
                           {{"udp", R"("peer": "A", "start time": 0.55, "payload bits": 1001)"}}),
                  addresses_and_gateways);
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    const std::string at = probe_line(o);
    const std::string a = word(at, "A"), b = word(at, "B");
    const double trip = 3 * 1e-4 + 2 * (1160 / 1e6 + 0.001);
    EXPECT_EQ(o.checked, got("udp", 1001, 0.5 + trip, a, b, b, 3) + got("udp", 1001, 0.55 + trip, b, a, a, 0) +
                             got("udp", 1001, 0.6 + trip, a, b, b, 3) + at);
    // Each host found the router's interface on its own network at its first
    // off-network datagram and kept it.
    EXPECT_EQ(word(at, "gwA"), "1/" + word(at, "R0"));
    EXPECT_EQ(word(at, "gwB"), "1/" + word(at, "R1"));
    EXPECT_NE(a, b);
    // The router hands each datagram down one service after its arrival.
    std::string sent;
    for (double t : {0.5, 0.55, 0.6}) {
        char one[64];
        const double at_r = t + 2e-4 + 1160 / 1e6 + 0.001;
        std::snprintf(one, sizeof one, "%.9g:1 %.9g:0 ", at_r, at_r);
        sent += one;
    }
    EXPECT_EQ(iptr::writes("R.ip", "IP.Traffic Sent (packets/sec)"), sent);
}

// A 1500-byte datagram (1480 payload bytes) leaves A whole (exactly its
// MTU) and the router in three fragments on an MTU of 576: 4608 + 4608 +
// 3104 bits back to back on the second hop; B delivers it once, after
// serving the last fragment.
TEST(IpEndToEnd, FragmentedOnTheWayDeliveredOnce) {
    ipscn::Scenario s = two_hops({{"udp", R"("peer": "B", "payload bits": 11840)"}}, {{"udp", R"("count": 0)"}});
    s.nodes[1] = iptr::node("R", "ip_router", R"("ip": {"ip addr info": [{}, {"mtu": 576}]})");
    const ipscn::Outcome o = iptr::run(s, addresses_and_gateways);
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    const std::string at = probe_line(o);
    const double time = 0.5 + 1e-4 + (12000 / 1e6 + 0.001) + 1e-4 + ((4608 + 4608 + 3104) / 1e6 + 0.001) + 1e-4;
    EXPECT_EQ(o.checked, got("udp", 11840, time, word(at, "A"), word(at, "B"), word(at, "B"), 0) + at);
    EXPECT_EQ(iptr::writes("R.ip", "IP.Traffic Sent (packets/sec)"),
              "0.5132:1 0.5132:0 0.5132:1 0.5132:0 0.5132:1 0.5132:0 ");
}

// TCP/IP header compression (ratio 0.25) on A's interface: a 4000-bit TCP
// datagram leaves A at 4000 - 0.75 x 320 = 3760 bits after A's service
// plus 320 x 6e-07 s; the router decompresses it (80 x 2e-07 s more
// service) and sends 4000 bits on. A UDP datagram on the same interface is
// not compressed.
TEST(IpEndToEnd, HeaderCompressionOnTheFirstHop) {
    const std::vector<iptr::Transport> on_a = {
        {"tcp", R"("protocol name": "tcp", "protocol number": 6, "peer": "B", "payload bits": 3840)"},
        {"udp", R"("peer": "B", "payload bits": 3840, "start time": 0.7)"}};
    const std::vector<iptr::Transport> on_b = {{"tcp", R"("protocol name": "tcp", "protocol number": 6, "count": 0)"},
                                               {"udp", R"("count": 0)"}};
    const ipscn::Outcome o = iptr::run(
        two_hops(on_a, on_b, R"("ip addr info": [{"compression info": "Default TCP/IP Header Compression"}])"),
        addresses_and_gateways);
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    const std::string at = probe_line(o);
    const std::string a = word(at, "A"), b = word(at, "B");
    const double a_service = 1e-4 + 320 * 6e-07, r_service = 1e-4 + 80 * 2e-07;
    const double tcp = 0.5 + a_service + (3760 / 1e6 + 0.001) + r_service + (4000 / 1e6 + 0.001) + 1e-4;
    const double udp = 0.7 + 1e-4 + (4000 / 1e6 + 0.001) + 1e-4 + (4000 / 1e6 + 0.001) + 1e-4;
    EXPECT_EQ(o.checked, got("tcp", 3840, tcp, a, b, b, 0) + got("udp", 3840, udp, a, b, b, 0) + at);
    char delays[160];
    std::snprintf(delays, sizeof delays, "%.9g:%.9g %.9g:%.9g ", 0.5 + a_service, a_service, 0.7 + 1e-4, 1e-4);
    EXPECT_EQ(iptr::writes("A.ip", "IP.Processing Delay (sec)"), delays);
}

}  // namespace
