// The ping process (ip_icmp) on the shipped node models: host_a pings over
// the router to host_b, or into a sink node that shows every request it
// gets. Times are worked out by hand: every IP node serves 1/"service_rate"
// per datagram, every link hop adds size / "data rate" + "delay"; a request
// of the default pattern is (64 + 8) x 8 + 160 = 736 bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ip_dgram_sup.h"
#include "ip_rte_attr_config.h"
#include "ip_rte_v4_test_support.h"
#include "nmu_data_def.h"
#include "results.h"
#include "tm_hooks.h"

namespace {

using ipscn::Outcome;

// A three-node network (host_a, router, host_b) on links of one model, or
// host_a alone with a sink node behind its link.
struct Net {
    double rate = 1e6, delay = 0.001, service = 10000.0, duration = 10.0;
    std::string rows;          // host_a's "Ping Traffic" rows
    std::string a_more;        // more attributes of host_a's "ip"
    bool sink = false;         // host_a -- sink instead of the router and host_b
    bool b_in_subnet = false;  // host_b inside subnet "lan"

    std::string text() const {
        char head[512];
        std::snprintf(head, sizeof head,
                      R"({"name": "t", "include": ["ip_node_models.json"], "attributes": {"duration": %g%s},
  "link_models": {"ppp": {"kind": "duplex", "attributes": {"data rate": %.17g, "delay": %.17g}}},)",
                      duration, sink ? R"(, "IP Interface Addressing Mode": "Manually Addressed")" : "", rate, delay);
        const std::string service_rate = R"("service_rate": )" + std::to_string(service);
        std::string a = R"({"name": "host_a", "model": "ip_host", "modules": {"ip": {)" + service_rate +
                        R"(, "Ping Traffic": [)" + rows + "]" + a_more + "}}}";
        auto end = [](const std::string &n, int i) {
            return R"({"node": ")" + n + R"(", "transmitter": "tx)" + std::to_string(i) + R"(", "receiver": "rx)" +
                   std::to_string(i) + R"("})";
        };
        auto link = [&](const std::string &x, int ix, const std::string &y, int iy) {
            return R"({"name": ")" + x + "-" + y + R"(", "model": "ppp", "ends": [)" + end(x, ix) + ", " + end(y, iy) +
                   "]}";
        };
        if (sink)
            return std::string(head) + R"(
  "node_models": {"sink": {"modules": [{"name": "rx0", "kind": "pt_rx"}, {"name": "tx0", "kind": "pt_tx"},
      {"name": "sink", "process model": "tm_hook"}],
    "streams": [{"src": "rx0", "src stream": 0, "dest": "sink", "dest stream": 0}]}},
  "nodes": [)" + a +
                   R"(, {"name": "sink", "model": "sink"}], "links": [)" + link("host_a", 0, "sink", 0) + "]}";
        const std::string b = R"({"name": "host_b", "model": "ip_host", "modules": {"ip": {)" + service_rate + "}}}";
        const std::string b_name = b_in_subnet ? "lan.host_b" : "host_b";
        return std::string(head) + R"( "nodes": [)" + a +
               R"(, {"name": "router", "model": "ip_router", "modules": {"ip": {)" + service_rate + "}}}" +
               (b_in_subnet ? "" : ", " + b) + "]" +
               (b_in_subnet ? R"(, "subnets": [{"name": "lan", "nodes": [)" + b + "]}]" : "") + R"(, "links": [)" +
               link("host_a", 0, "router", 0) + ", " + link("router", 1, b_name, 0) + "]}";
    }
};

// A "Ping Traffic" row.
std::string row(const std::string &dest, const std::string &pattern = "Default", double start = 1.0,
                const std::string &repetitions = "") {
    return R"({"Start Time": )" + std::to_string(start) + R"(, "Destination": [{)" + dest + R"(}], "Pattern": ")" +
           pattern + "\"" + (repetitions.empty() ? "" : R"(, "Repetition Configuration": [{)" + repetitions + "}]") +
           "}";
}
std::string to_host(const std::string &name) { return R"("Host Name": ")" + name + "\""; }
std::string to_addr(const std::string &addr) { return R"("IP Address": ")" + addr + "\""; }

// Patterns a test publishes before IP starts (the records stay the test's).
IpT_Ping_Pattern g_patterns[4];
int g_pattern_count = 0;
void publish(const char *name, double interval, int size, int count, double timeout, int record_route) {
    IpT_Ping_Pattern &p = g_patterns[g_pattern_count++];
    p = IpT_Ping_Pattern{const_cast<char *>(name), interval, size, count, timeout, record_route};
    nmu_data_def_entry_insert(IpC_Ping_Pattern_Category, name, &p);
}

// The (time, value) writes of host_a's ping statistic of a row.
std::vector<std::pair<double, double>> writes(const std::string &name, int index = 0) {
    for (const auto &st : simk::stats_records())
        if (st.name == name && st.index == index && st.owner_name == "host_a.ip") return st.values;
    return {};
}
std::string times(const std::string &name, int index = 0) {
    std::string out;
    for (const auto &[t, v] : writes(name, index)) {
        char one[48];
        std::snprintf(one, sizeof one, "%.9g=%.9g ", t, v);
        out += one;
    }
    return out;
}
bool registered(const std::string &name, int index) {
    for (const auto &st : simk::stats_records())
        if (st.name == name && st.index == index && st.owner_name == "host_a.ip") return true;
    return false;
}
std::string annotation(const std::string &name, int index = 0) {
    for (const auto &st : simk::stats_records())
        if (st.name == name && st.index == index && st.owner_name == "host_a.ip") return st.annotation;
    return "?";
}

const char *kSent = "IP.Ping Requests Sent (packets)";
const char *kReplies = "IP.Ping Replies Received (packets)";
const char *kResponse = "IP.Ping Response Time (sec)";

// The first address of an IP module's interface list position.
std::string addr_of(const std::string &ip_module, int pos) {
    auto *table = iprt::svar<PrgT_List *>(ip_module, "interface_table_ptr");
    if (table == nullptr || pos >= prim_prg_list_size(table)) return "none";
    return mt::dotted(static_cast<IpT_Interface_Info *>(prim_prg_list_access(table, pos))->addr_range->address);
}

// The PING REPORT entries of the run.
std::vector<std::string> reports(const Outcome &o) {
    std::vector<std::string> out;
    for (const auto &e : o.logs)
        if (e.rfind("PING REPORT", 0) == 0) out.push_back(e);
    return out;
}

// The report of a row to host_b, with the traversed interfaces given as
// (address, node) pairs.
std::string report(const std::string &dest_addr, double response,
                   const std::vector<std::pair<std::string, std::string>> &hops) {
    std::string table;
    if (!hops.empty()) table = "       IP Address       Node Name\n        ----------       ---------\n";
    for (const auto &[a, n] : hops) {
        char line[128];
        std::snprintf(line, sizeof line, "        %-15s  %s\n", a.c_str(), n.c_str());
        table += line;
    }
    char head[1024];
    std::snprintf(head, sizeof head,
                  "PING REPORT for \"host_b\" (%s)\n\nDETAILS:\n  Received  ICMP echo reply packet for a\n"
                  "  request packet sent to the following node:\n\n    IP Address: %s\n    Node Name : host_b\n\n"
                  "PERFORMANCE:\n  Based on the first ICMP echo request packet\n  (i.e., a \"ping\" packet) sent to "
                  "the above\n  node, the following metrics were computed:\n\n    1. Response Time: %.5f seconds\n"
                  "    2. List of traversed IP interfaces:\n\n",
                  dest_addr.c_str(), dest_addr.c_str(), response);
    return head + table +
           "\n  Note that the IP addresses shown above represent\n  the address of the output interface on which "
           "the\n  IP datagram was routed from the corresponding\n  nodes to the next node enroute to its "
           "destination\n  and back.\n";
}

class IpIcmp : public iprt::IpRteV4 {
  protected:
    // Runs the network; `publish_patterns` runs before any IP process
    // starts; `check` at 1.0 (addresses are known then).
    Outcome ping(const Net &n, std::function<void()> publish_patterns = nullptr,
                 std::function<std::string()> check = nullptr) {
        static std::function<void()> s_publish;
        s_publish = std::move(publish_patterns);
        return run(
            n.text(), check ? std::move(check) : [] { return std::string(); }, {}, nullptr, {},
            [](simk::RunOptions &o) { o.record_all_values = true; },
            [] {
                g_pattern_count = 0;
                if (s_publish) s_publish();
                return std::string();
            });
    }
};

// The shipped default scenario: five requests at 1 to 5 s, five replies,
// each after three IP services and two link hops each way.
TEST_F(IpIcmp, TheDefaultScenarioMeasuresItsFiveReplies) {
    static double service = 0, rate[2] = {0, 0}, delay[2] = {0, 0};
    const std::string results = ::testing::TempDir() + "/ping_default.results.sqlite";
    const Outcome o = run_shipped(
        "default.json",
        [] {
            prim_ima_obj_attr_get(mt::obj("host_a.ip"), "service_rate", &service);
            const char *links[2] = {"host_a-router", "router-host_b"};
            for (int k = 0; k < 2; k++) {
                prim_ima_obj_attr_get(mt::obj(links[k]), "data rate", &rate[k]);
                prim_ima_obj_attr_get(mt::obj(links[k]), "delay", &delay[k]);
            }
            return std::string();
        },
        results);
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    ASSERT_GT(service, 0.0);
    const double bits = (64 + 8) * 8 + 160;
    const double expected = 6 / service + 2 * (bits / rate[0] + delay[0]) + 2 * (bits / rate[1] + delay[1]);
    EXPECT_NEAR(expected, 0.007544, 1e-12) << "the attributes of the shipped scenario";
    EXPECT_EQ(times(kSent), "1=1 2=1 3=1 4=1 5=1 ");
    const auto responses = writes(kResponse);
    ASSERT_EQ(responses.size(), 5u);
    for (size_t k = 0; k < 5; k++) {
        EXPECT_NEAR(responses[k].first, 1.0 + (double)k + expected, 1e-9) << k;
        EXPECT_NEAR(responses[k].second, expected, 1e-9) << k;
    }
    ASSERT_EQ(writes(kReplies).size(), 5u);
    for (const auto &[t, v] : writes(kReplies)) EXPECT_EQ(v, 1.0) << t;
    EXPECT_EQ(annotation(kResponse), "host_a <--> host_b Ping Response Time (sec)\n");
    EXPECT_EQ(annotation(kSent), "host_a --> host_b Ping Requests Sent (packets)\n");
    EXPECT_EQ(annotation(kReplies), "host_a <-- host_b Ping Replies Received (packets)\n");
    EXPECT_TRUE(reports(o).empty()) << "the default pattern does not record the route";

    std::ostringstream listed;
    std::string error;
    ASSERT_TRUE(simk::results_list(results, listed, error)) << error;
    EXPECT_NE(listed.str().find("\thost_a.ip\tIP.Ping Response Time (sec)\t0\t5\t0.007544\t0.007544\t0.007544\t-\n"),
              std::string::npos)
        << listed.str();
    std::remove(results.c_str());
}

// Destinations by host name (with and without a dot), by address, by an
// address no node holds, and rows that stay inactive.
TEST_F(IpIcmp, DestinationsByNameAndByAddress) {
    const double rtt = 6 / 10000.0 + 4 * (736 / 1e6 + 0.001);
    struct Case {
        const char *what;
        std::string dest;
        bool b_in_subnet;
        int replies;        // -1: the row is inactive (no statistics)
        std::string name;   // in the annotations
        bool no_route_log;  // the router writes its no-route entry
    } cases[] = {
        {"host name under the own subnet", to_host("host_b"), false, 5, "host_b", false},
        {"hierarchical host name", to_host("lan.host_b"), true, 5, "lan_host_b", false},
        // Automatic addressing gives host_b the second address of the
        // router's second network.
        {"address of host_b", to_addr("192.0.1.2"), false, 5, "host_b", false},
        {"address no node holds", to_addr("10.9.9.9"), false, 0, "INVALID IP ADDR", true},
        {"host name no node has", to_host("host_z"), false, -1, "", false},
        {"unspecified destination", to_host("Unspecified"), false, -1, "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Net n;
        n.b_in_subnet = c.b_in_subnet;
        n.rows = row(c.dest);
        const Outcome o = ping(n);
        ASSERT_EQ(o.result.status, 0) << o.fatal();
        if (c.replies < 0) {
            EXPECT_FALSE(registered(kSent, 0));
            EXPECT_FALSE(registered(kResponse, 0));
            continue;
        }
        EXPECT_EQ(writes(kSent).size(), 5u);
        EXPECT_EQ(writes(kReplies).size(), (size_t)c.replies);
        EXPECT_EQ(writes(kResponse).size(), (size_t)c.replies);
        for (const auto &[t, v] : writes(kResponse)) EXPECT_NEAR(v, rtt, 1e-9) << t;
        EXPECT_EQ(annotation(kSent), "host_a --> " + c.name + " Ping Requests Sent (packets)\n");
        int no_route = 0;
        for (const auto &e : o.logs)
            no_route += e.find("not have a route to the destination\n10.9.9.9") != std::string::npos;
        EXPECT_EQ(no_route > 0, c.no_route_log);
    }
}

// A reply that takes exactly the timeout counts; one that takes longer is
// not counted at all. Links without transmission time: the round trip is
// 6 x 1/4 + 4 x "delay".
TEST_F(IpIcmp, TimeoutBoundary) {
    for (const double delay : {0.25, 0.5}) {
        SCOPED_TRACE(delay);
        Net n;
        n.rate = 0.0;
        n.delay = delay;
        n.service = 4.0;
        n.rows = row(to_host("host_b"), "Edge");
        const Outcome o = ping(n, [] { publish("Edge", 1.0, 64, 1, 2.5, 0); });
        ASSERT_EQ(o.result.status, 0) << o.fatal();
        EXPECT_EQ(times(kSent), "1=1 ");
        if (delay == 0.25) {
            EXPECT_EQ(times(kReplies), "3.5=1 ");
            EXPECT_EQ(times(kResponse), "3.5=2.5 ");
        } else {
            EXPECT_EQ(times(kReplies), "");
            EXPECT_EQ(times(kResponse), "");
        }
    }
}

// Record route: one report per row, listing the output interface of every
// hop out and back; a late first reply still writes it. When host_a
// fragments the request, the whole datagram delivered to host_b is the one
// the last fragment carries, whose list stopped at host_a.
TEST_F(IpIcmp, RecordRouteReport) {
    struct Case {
        const char *what;
        const char *pattern;
        std::string a_more;
        bool fragmented;
        double response;
    } cases[] = {
        {"in time", "Route", "", false, 6 / 10000.0 + 4 * (736 / 1e6 + 0.001)},
        {"late", "Late Route", "", false, 6 / 10000.0 + 4 * (736 / 1e6 + 0.001)},
        {"fragmented", "Big Route", R"(, "ip addr info": [{"mtu": 576}])", true, -1.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Net n;
        n.rows = row(to_host("host_b"), c.pattern);
        n.a_more = c.a_more;
        const Outcome o = ping(
            n,
            [] {
                publish("Route", 1.0, 64, 3, 20.0, 1);
                publish("Late Route", 1.0, 64, 3, 0.0, 1);
                publish("Big Route", 1.0, 1000, 3, 20.0, 1);
            },
            [] {
                return addr_of("host_a.ip", 0) + " " + addr_of("router.ip", 0) + " " + addr_of("router.ip", 1) + " " +
                       addr_of("host_b.ip", 0);
            });
        ASSERT_EQ(o.result.status, 0) << o.fatal();
        std::istringstream words(o.checked);
        std::string a, r0, r1, b;
        words >> a >> r0 >> r1 >> b;
        EXPECT_EQ(writes(kSent).size(), 3u);
        EXPECT_EQ(writes(kReplies).size(), std::string(c.what) == "late" ? 0u : 3u);
        const auto got = reports(o);
        ASSERT_EQ(got.size(), 1u) << "one report per row";
        double response = c.response;
        if (response < 0) {
            ASSERT_FALSE(writes(kResponse).empty());
            response = writes(kResponse)[0].second;
        }
        if (c.fragmented)
            EXPECT_EQ(got[0], report(b, response, {{a, "host_a"}, {b, "host_b"}, {r0, "router"}}));
        else
            EXPECT_EQ(got[0], report(b, response, {{a, "host_a"}, {r1, "router"}, {b, "host_b"}, {r0, "router"}}));
    }
}

// What the sink behind host_a receives: "time id seq bits data" per
// request.
std::vector<std::string> g_sink_lines;
void sink_hook() {
    g_sink_lines.clear();
    tm_hooks()["sink"] = [](TmHookCtx &) {
        if (prim_intrpt_type() != PRIMC_INTRPT_STRM) return;
        Packet *dgram = prim_pk_get(prim_intrpt_strm());
        Packet *echo = nullptr;
        int type = -1, id = -1, seq = -1;
        IpT_Dgram_Fields *f = nullptr;
        prim_pk_nfd_access(dgram, IpC_Dgram_Fields_Field, &f);
        if (prim_pk_nfd_access(dgram, IpC_Dgram_Data_Field, &echo) && echo != nullptr) {
            prim_pk_nfd_access(echo, "type", &type);
            prim_pk_nfd_access(echo, "identifier", &id);
            prim_pk_nfd_access(echo, "sequence number", &seq);
        }
        char line[160];
        std::snprintf(line, sizeof line, "%g type %d id %d seq %d bits %d len %d proto %d data %s", prim_sim_time(),
                      type, id, seq, (int)prim_pk_total_size_get(dgram), f ? f->orig_len : -1, f ? f->protocol : -1,
                      echo && prim_pk_nfd_is_set(echo, "data") ? "yes" : "no");
        g_sink_lines.push_back(line);
        prim_pk_destroy(dgram);
    };
}

std::string sink_seen() {
    std::string out;
    for (const auto &l : g_sink_lines) out += l + "\n";
    return out;
}

// Pacing, rows and sizes as the sink sees them (links without
// transmission time or delay; host_a serves each request in 0.0001 s).
TEST_F(IpIcmp, RequestsAsTheNetworkSeesThem) {
    const std::string gw = R"(, "default gateway": "10.0.0.1", "ip addr info": [{"address": "10.0.0.2",
        "subnet mask": "255.255.255.0"}])";
    const std::string rep2 = R"("Maximum Repetition Count": 2, "Inter-repetition Time PDF": "constant",
        "Inter-repetition Time": "4.5")";
    struct Case {
        const char *what;
        std::string rows;
        std::string seen;
    } cases[] = {
        {"count 3, interval 1.0, two repetitions from 10 s: a constant 4.5 s after the third, three more",
         row(to_addr("10.0.0.1"), "Three", 10.0, rep2),
         "10.0001 type 8 id 0 seq 0 bits 736 len 72 proto 1 data yes\n"
         "11.0001 type 8 id 0 seq 1 bits 736 len 72 proto 1 data yes\n"
         "12.0001 type 8 id 0 seq 2 bits 736 len 72 proto 1 data yes\n"
         "16.5001 type 8 id 0 seq 3 bits 736 len 72 proto 1 data yes\n"
         "17.5001 type 8 id 0 seq 4 bits 736 len 72 proto 1 data yes\n"
         "18.5001 type 8 id 0 seq 5 bits 736 len 72 proto 1 data yes\n"},
        {"two rows to one destination: own identifiers and sequence numbers",
         row(to_addr("10.0.0.1"), "Three", 10.0) + ", " + row(to_addr("10.0.0.1"), "Empty", 10.5),
         "10.0001 type 8 id 0 seq 0 bits 736 len 72 proto 1 data yes\n"
         "10.5001 type 8 id 1 seq 0 bits 224 len 8 proto 1 data no\n"
         "11.0001 type 8 id 0 seq 1 bits 736 len 72 proto 1 data yes\n"
         "11.5001 type 8 id 1 seq 1 bits 224 len 8 proto 1 data no\n"
         "12.0001 type 8 id 0 seq 2 bits 736 len 72 proto 1 data yes\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sink_hook();
        Net n;
        n.sink = true;
        n.rate = 0.0;
        n.delay = 0.0;
        n.duration = 30.0;
        n.a_more = gw;
        n.rows = c.rows;
        const Outcome o = ping(n, [] {
            publish("Three", 1.0, 64, 3, 20.0, 0);
            publish("Empty", 1.0, 0, 2, 20.0, 0);
        });
        ASSERT_EQ(o.result.status, 0) << o.fatal();
        EXPECT_EQ(sink_seen(), c.seen);
        if (std::string(c.what).rfind("two rows", 0) == 0) {
            EXPECT_EQ(times(kSent, 0), "10=1 11=1 12=1 ");
            EXPECT_EQ(times(kSent, 1), "10.5=1 11.5=1 ");
        }
    }
}

}  // namespace

namespace {

// Under the debugger's "ping" label every active row's parse is printed;
// an inactive row prints nothing. The run ends at the time of the second
// request of row 0, which is then still waiting in host_a's IP (with its
// route indication) and must be freed with it.
TEST_F(IpIcmp, ParsePrintUnderThePingLabel) {
    Net n;
    n.duration = 1.5;
    n.rows = row(to_host("host_b"), "Route") + ", " + row(to_host("Unspecified")) + ", " +
             row(to_addr("10.9.9.9"), "Default");
    testing::internal::CaptureStdout();
    const Outcome o = run(
        n.text(), [] { return std::string(); }, {}, nullptr, {},
        [](simk::RunOptions &opt) { opt.trace_labels = {"ping"}; },
        [] {
            g_pattern_count = 0;
            publish("Route", 0.5, 100, -1, 2.0, 1);
            return std::string();
        });
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    auto block = [](int row) {
        return "\n\tParsing \"ping\" [" + std::to_string(row) + "] specifications for ip_icmp PID (";
    };
    const std::string row0 =
        "):\n\t--------------------------------------------------------\n\n"
        "\t\t<destination name>       : host_b\n"
        "\t\t<destination IP address> : 192.0.1.2\n"
        "\t\t<interval (sec)>         : 0.5\n"
        "\t\t<packet size (bytes)>    : 100\n"
        "\t\t<count>                  : Unlimited\n"
        "\t\t<timeout (sec)>          : 2.0\n"
        "\t\t<record route>           : Enabled\n";
    const std::string row2 =
        "):\n\t--------------------------------------------------------\n\n"
        "\t\t<destination name>       : INVALID IP ADDR\n"
        "\t\t<destination IP address> : 10.9.9.9\n"
        "\t\t<interval (sec)>         : 1.0\n"
        "\t\t<packet size (bytes)>    : 64\n"
        "\t\t<count>                  : 5\n"
        "\t\t<timeout (sec)>          : 20.0\n"
        "\t\t<record route>           : Disabled\n\n";
    const size_t at0 = out.find(block(0));
    ASSERT_NE(at0, std::string::npos) << out;
    EXPECT_EQ(out.compare(out.find("):\n", at0), row0.size(), row0), 0) << out.substr(at0, 600);
    EXPECT_EQ(out.find(block(1)), std::string::npos) << "the unspecified row is inactive";
    const size_t at2 = out.find(block(2));
    ASSERT_NE(at2, std::string::npos) << out;
    EXPECT_EQ(out.compare(out.find("):\n", at2), row2.size(), row2), 0) << out.substr(at2, 600);
}

}  // namespace

namespace {

// A repetition configuration that names no distribution, or gives no
// number, ends the run naming the row and the attribute.
TEST_F(IpIcmp, BadRepetitionConfigurationEndsTheRun) {
    const struct {
        const char *repetitions, *message;
    } cases[] = {
        {R"("Inter-repetition Time PDF": "sometimes")",
         "\"Ping Traffic\" row 1 of host_a: \"Inter-repetition Time PDF\" \"sometimes\" is not a distribution"},
        {R"("Inter-repetition Time": "soon")",
         "\"Ping Traffic\" row 1 of host_a: \"Inter-repetition Time\" \"soon\" holds no number"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        Net n;
        n.rows = row(to_host("host_b")) + ", " + row(to_host("host_b"), "Default", 1.0, c.repetitions);
        const Outcome o = ping(n);
        EXPECT_EQ(o.result.status, 1);
        EXPECT_NE(o.fatal().find(c.message), std::string::npos) << o.fatal();
    }
}

}  // namespace
