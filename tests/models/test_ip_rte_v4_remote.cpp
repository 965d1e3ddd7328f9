// Remote requests to the IP router (ip_rte_v4): multicast membership
// requests of applications (through the registration stand-in or built
// here) and traffic-control requests of RSVP by forced remote interrupt.
// The node "n" has two interfaces: index 0 multicast-enabled without a
// queue, index 1 not multicast-enabled with a FIFO output queue. On a host
// nothing reaches IP after its start-up before the probe's requests, so
// the first one also completes the set-up; a multicast router's interface
// process hands IP its first general query at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ip_rte_v4_test_support.h"
#include "tm_gna_mcast.h"

namespace {

using iprt::svar;

// Node n's "ip" values: a host or a router, with the multicast routing given.
std::string node_ip(int gateway, int mcast_router, int mcast_protocol,
                    const std::string &qos = R"([{"Queuing Scheme": 1}])") {
    return R"("gateway": )" + std::to_string(gateway) + R"(, "default gateway": "10.0.1.2", "multicast routing": )" +
           std::to_string(mcast_router) + R"(, "multicast routing protocol": )" + std::to_string(mcast_protocol) +
           R"(, "ip addr info": [
        {"address": "10.0.1.1", "subnet mask": "255.255.255.0", "multicast": 1},
        {"address": "10.0.2.1", "subnet mask": "255.255.255.0", "QoS info": )" +
           qos + "}]";
}

// Groups joined on n's interfaces, besides the all-hosts group.
std::string groups() {
    auto *list = svar<PrgT_List *>("n.ip", "mcast_addr_list_ptr");
    std::string out;
    for (int i = 0; list && i < prim_prg_list_size(list); i++) {
        auto *m = static_cast<IpT_Mcast_Addr_Info *>(prim_prg_list_access(list, i));
        if (mt::dotted(m->group_addr).rfind("224.0.0.", 0) != 0)
            out += mt::dotted(m->group_addr) + "@" + std::to_string(m->intf_index) + " ";
    }
    return out;
}

// The request words of the memory IP shares with its children.
std::string ptc_words() {
    const IpT_Ptc_Mem *ptc = svar<IpT_Ptc_Mem *>("n.ip", "ip_ptc_mem_ptr");
    return "port " + std::to_string(ptc->major_port) + " group " + mt::dotted(ptc->mcast_addr) + " code " +
           std::to_string(ptc->req_code);
}

// A membership request built as an application would, at time `at`
// (code -1 leaves "mcast_type" unset).
void membership(int port, const char *group, int code, double at) {
    Ici *ici = prim_ici_create("ip_rte_req_v4");
    prim_ici_attr_set(ici, "multicast_major_port", port);
    prim_ici_attr_set(ici, "multicast_group_address", ip_address_create(group));
    prim_ici_attr_set(ici, "type", 0);
    if (code >= 0) prim_ici_attr_set(ici, "mcast_type", code);
    Ici *previous = prim_ici_install(ici);
    prim_intrpt_schedule_remote(at, 0, mt::obj("n.ip"));
    prim_ici_install(previous);
}

int log_count(const ipscn::Outcome &o, const std::string &part) {
    int n = 0;
    for (const auto &e : o.logs) n += e.find(part) != std::string::npos;
    return n;
}

const char *kInvalidIntf = " but this interface is invalid.";
const char *kRouterRefuses = " An application in a multicast router is trying";
const char *kCustomRefuses = " group request for the standard IGMP model";
const char *kInvalidReq = " received an invalid request.";

using Requests = void (*)();

class IpRteV4Remote : public iprt::IpRteV4 {
  protected:
    // Runs node n with every statistic value kept; `requests` at 1.0;
    // `seen` at 2.0.
    ipscn::Outcome on_node(const std::string &ip, Requests requests, std::function<std::string()> seen) {
        static Requests s_requests;
        s_requests = requests;
        return run(
            iprt::one_node("ip_router", ip, iprt::two_peers(), iprt::two_peer_links()),
            [] {
                const bool before = svar<void *>("n.ip", "shared_mem_ptr") == nullptr;
                s_requests();
                return std::string(before ? "set-up pending" : "set-up done");
            },
            {}, std::move(seen), {},
            [](simk::RunOptions &opt) {
                ipscn::pim_sm_recorder(opt);
                opt.record_all_values = true;
            });
    }
};

// The times at which node n's IGMP host sent a message.
std::string igmp_host_sent() {
    std::string out;
    for (const auto &st : simk::stats_records()) {
        if (st.name != "IGMP Host.IGMP Traffic Sent (packets/sec)" || st.owner_name != "n.ip") continue;
        for (const auto &v : st.values) {
            if (v.second != 1.0) continue;
            char one[32];
            std::snprintf(one, sizeof one, "%g ", v.first);
            out += one;
        }
    }
    return out;
}

TEST_F(IpRteV4Remote, MembershipRequests) {
    struct Case {
        const char *what;
        std::string ip;
        Requests requests;
        std::string seen;  // groups | ptc words
        const char *warning;
        std::string sent;  // the IGMP host's report at each join, its Leave Group message at the leave
        // at 1.0: a multicast router's IP has served its interface's first
        // general query (sent at start-up) by then
        const char *before = "set-up pending";
    } cases[] = {
        {"the registration stand-in joins on a multicast interface and tells the IGMP host", node_ip(0, 0, 0),
         [] { gna_multicast_addresses_register(mt::obj("n"), ip_address_create("225.1.1.1"), 1.2); },
         "225.1.1.1@0 | port 0 group 225.1.1.1 code 0", nullptr, "1.2 "},
        {"the registration stand-in's leave undoes its join", node_ip(0, 0, 0),
         [] {
             gna_multicast_addresses_register(mt::obj("n"), ip_address_create("225.1.1.1"), 1.2);
             gna_multicast_addresses_deregister(mt::obj("n"), ip_address_create("225.1.1.1"), 1.4);
         },
         "| port 0 group 225.1.1.1 code 1", nullptr, "1.2 1.4 "},
        {"a join and a leave", node_ip(0, 0, 0),
         [] {
             membership(0, "225.1.1.1", -1, 1.2);
             membership(0, "225.2.2.2", 0, 1.3);
             membership(0, "225.1.1.1", 1, 1.4);
         },
         "225.2.2.2@0 | port 0 group 225.1.1.1 code 1", nullptr, "1.2 1.3 1.4 "},
        {"a join on an interface without multicast changes nothing", node_ip(0, 0, 0),
         [] { membership(1, "225.1.1.1", -1, 1.2); }, "| port 1 group 225.1.1.1 code 0", kInvalidIntf, ""},
        {"a leave on an interface without multicast changes nothing", node_ip(0, 0, 0),
         [] {
             membership(0, "225.1.1.1", 0, 1.2);
             membership(1, "225.1.1.1", 1, 1.3);
         },
         "225.1.1.1@0 | port 1 group 225.1.1.1 code 1", kInvalidIntf, "1.2 "},
        {"a multicast router refuses but keeps the request words", node_ip(1, 1, 0),
         [] { membership(0, "225.1.1.1", -1, 1.2); }, "| port 0 group 225.1.1.1 code 0", kRouterRefuses, "",
         "set-up done"},
        {"the custom multicast routing refuses before reading the request", node_ip(0, 0, 1),
         [] { membership(0, "225.1.1.1", -1, 1.2); }, "| port 0 group 0.0.0.0 code 0", kCustomRefuses, ""},
        {"a request code other than join and leave", node_ip(0, 0, 0), [] { membership(0, "225.1.1.1", 2, 1.2); },
         "| port 0 group 225.1.1.1 code 2", kInvalidReq, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const ipscn::Outcome o = on_node(c.ip, c.requests, [] {
            const bool done = svar<void *>("n.ip", "shared_mem_ptr") != nullptr;
            return groups() + "| " + ptc_words() + (done ? "\nset-up done" : "\nset-up pending");
        });
        ASSERT_EQ(o.result.status, 0) << o.fatal();
        EXPECT_EQ(o.checked, c.before + ("\n" + c.seen) + "\nset-up done\n");
        EXPECT_EQ(igmp_host_sent(), c.sent);
        for (const char *w : {kInvalidIntf, kRouterRefuses, kCustomRefuses, kInvalidReq})
            EXPECT_EQ(log_count(o, w), c.warning == w ? 1 : 0) << w;
    }
}

// RSVP's forced request is served by the interface's output queue before
// the forced interrupt returns: a flow of 50,000 bytes/s fits the 75% of
// the link that RSVP may reserve, a second one does not. IP leaves the ICI
// to its sender. A request for an interface without a queue, or beyond the
// list, ends the run.
TEST_F(IpRteV4Remote, TrafficControlRequests) {
    static int position;
    static std::string served;
    // The request's ICI is the sender's; a run that ends inside the forced
    // interrupt leaves it to the probe's release.
    static Ici *ici = nullptr;
    tm_hooks()["probe:release"] = [](TmHookCtx &) {
        if (ici != nullptr) prim_ici_destroy(ici);
        ici = nullptr;
    };
    struct Case {
        int position;
        const char *fatal;
    } cases[] = {
        {1, nullptr},
        {0, "A traffic-control request names interface position 0, which has no output queue."},
        {7, "A traffic-control request names interface position 7, but the node has 2 interfaces."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.position);
        position = c.position;
        served = "";
        const ipscn::Outcome o = on_node(
            node_ip(1, 0, 0,
                    R"([{"Queuing Scheme": 2, "Buffer Size": 100000, "RSVP Info": [{"RSVP Status": 1, )"
                    R"("Max Reservable Bandwidth": 75.0}]}])"),
            [] {
                RsvpT_Session session = {mt::addr(10, 0, 2, 9), 5000, 17};
                RsvpT_Tspec tspec = {50000.0, 10000.0};
                for (int k = 0; k < 2; k++) {
                    RsvpT_Tc_Request request = {1, 0, position, &session, &tspec, 0, nullptr};
                    ici = prim_ici_create("ip_rte_req_v4");
                    prim_ici_attr_set(ici, "type", 1);
                    prim_ici_attr_set(ici, "RSVP Traffic Control Request", &request);
                    Ici *previous = prim_ici_install(ici);
                    prim_intrpt_force_remote(request.request_type, mt::obj("n.ip"));
                    prim_ici_install(previous);
                    RsvpT_Tc_Request *back = nullptr;
                    prim_ici_attr_get(ici, "RSVP Traffic Control Request", &back);
                    served += "result " + std::to_string(request.result) +
                              (request.handle > 0 ? " handle" : " no handle") +
                              (back == &request ? " ici kept;" : " ici gone;");
                    prim_ici_destroy(ici);
                    ici = nullptr;
                }
            },
            [] { return iprt::events(); });
        if (c.fatal != nullptr) {
            EXPECT_EQ(o.result.status, 1);
            EXPECT_NE(o.fatal().find(c.fatal), std::string::npos) << o.fatal();
            continue;
        }
        ASSERT_EQ(o.result.status, 0) << o.fatal();
        EXPECT_EQ(served, "result -1 handle ici kept;result 0 no handle ici kept;");
    }
}

}  // namespace
