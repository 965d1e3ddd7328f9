// The TPAL RSVP interface tpal_intf_rsvp with the real TCP and UDP
// interfaces on two "tpal_host" nodes ("client" 10.0.0.1, "server"
// 10.0.0.2): the journaling RSVP stand-in tpal_test_rsvp records every
// downcall, a probe module of the node hands the node's TPAL the Path
// upcalls RSVP would send, and the profiles are the probe's. Then the same
// sessions on "tpal_rsvp_host" nodes, over the RSVP process itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model_test_support.h"
#include "nmu_data_def.h"
#include "rip_udp_v3.h"
#include "rsvp_appl_intf.h"
#include "tm_tpal_test_app.h"
#include "tpal_host_scenario.h"
#include "tpal_intf_rsvp.h"
#include "tpal_intf_tcp_v3.h"
#include "tpal_intf_udp_v3.h"
#include "tpal_ip_v3.h"
#include "tpal_rsvp_test_support.h"

namespace {

using namespace tpht;

class TpalRsvpSessions : public mt::FreshLibrary {};

constexpr IpT_Address kClient = 0x0a000001;       // 10.0.0.1
constexpr IpT_Address kServer = 0x0a000002;       // 10.0.0.2
constexpr IpT_Address kServerOther = 0x0a000505;  // 10.0.5.5, registered as another address of "server"
constexpr int kSenderObjid = 777;

// The node's model: tpal_host with the RSVP stand-in and a probe.
std::string rsvp_stand_in_text(const std::string &node) {
    return with_probe(
        tcpt::replaced(tpal_host_text(), kModulesEnd,
                       ", {\"name\": \"rsvp\", \"process model\": \"tpal_test_rsvp\"}" + std::string(kModulesEnd)),
        node);
}

Host host(const std::string &name, const std::vector<std::string> &script) {
    Host h = pair_host(name, script);
    h.text = rsvp_stand_in_text(name);
    return h;
}

// The profiles of a run, "RSVP Profiles" entries from 0.5 s until 9.5 s.
struct Profiles {
    tprt::TestProfile high, eq, other, wild, se, ff;
};
Profiles &profiles() {
    static Profiles p;
    return p;
}

// The probe's body at time 0.5 (profiles), `at` (the upcall) and 9.5 (the
// profiles go).
struct PathUpcall {
    double at = 3.0;
    RsvpT_Session session;
    RsvpT_Sender sender;
    double out_rate = 0.0;  // the outgoing traffic {out_rate, 1000}, none for 0
};

void probe_install(const std::string &node, const std::vector<PathUpcall> &upcalls) {
    static std::map<std::string, std::vector<PathUpcall>> pending;
    pending[node] = upcalls;
    const std::string key = node + ".probe";
    tm_hooks()[key] = [node](TmHookCtx &c) {
        const std::vector<PathUpcall> &ups = pending[node];
        if (c.invocation == 0) {
            prim_intrpt_schedule_self(0.5, -1);
            prim_intrpt_schedule_self(9.5, -2);
            for (size_t i = 0; i < ups.size(); ++i) prim_intrpt_schedule_self(ups[i].at, (int)i);
            return;
        }
        const int code = prim_intrpt_code();
        Profiles &p = profiles();
        if (code == -1 && node == "client") {
            using tprt::profile_make;
            profile_make(p.high, 60000.0, 2, {-1.0, -1.0}, {-1}, 0.0, {});
            profile_make(p.eq, 50000.0, 2, {30000.0, -1.0}, {-1}, 0.0, {});
            profile_make(p.other, 0.0, 2, {-1.0, -1.0}, {555}, 0.0, {});
            profile_make(p.wild, 0.0, 1, {-1.0, -1.0}, {-1}, 0.0, {});
            profile_make(p.se, 0.0, 3, {-1.0, -1.0}, {555, kSenderObjid}, 0.0, {});
            profile_make(p.ff, 0.0, 2, {-1.0, -1.0}, {-1}, 0.0, {});
            const std::pair<const char *, tprt::TestProfile *> named[] = {
                {"high", &p.high}, {"eq", &p.eq}, {"other", &p.other}, {"wild", &p.wild}, {"se", &p.se}, {"ff", &p.ff}};
            for (const auto &n : named)
                nmu_data_def_entry_insert(TpalC_Rsvp_Profiles_Category, n.first, &n.second->profile);
            tpal_ip_addr_register("server", kServerOther, 0xffffff00u);
        } else if (code == -2 && node == "client") {
            for (tprt::TestProfile *t : {&p.high, &p.eq, &p.other, &p.wild, &p.se, &p.ff}) tprt::profile_free(*t);
        } else if (code >= 0) {
            const PathUpcall &u = ups[(size_t)code];
            Ici *ind = prim_ici_create(TpalC_Rsvp_Ind_Ici_Format);
            RsvpT_Session *session = rsvp_mem_session_alloc();
            *session = u.session;
            RsvpT_Tspec *flow = rsvp_mem_tspec_alloc();
            *flow = {50000.0, 10000.0};
            PrgT_List *senders = prim_prg_list_create();
            RsvpT_Sender *sender = rsvp_mem_sender_alloc();
            *sender = u.sender;
            prim_prg_list_insert(senders, sender, PRGC_LISTPOS_TAIL);
            prim_ici_attr_set(ind, TpalC_Rsvp_Ind_Session, (void *)session);
            prim_ici_attr_set(ind, TpalC_Rsvp_Ind_Flow, (void *)flow);
            prim_ici_attr_set(ind, TpalC_Rsvp_Ind_Sender_List, (void *)senders);
            prim_ici_attr_set(ind, TpalC_Rsvp_Ind_Sender_Objid, kSenderObjid);
            if (u.out_rate > 0.0) {
                RsvpT_Tspec *out = rsvp_mem_tspec_alloc();
                *out = {u.out_rate, 1000.0};
                prim_ici_attr_set(ind, TpalC_Rsvp_Ind_Outgoing_Traffic, (void *)out);
            }
            prim_ici_install(ind);
            prim_intrpt_schedule_remote(prim_sim_time(), RsvpC_Ind_Path_Upcall_Code, probe_tpal_module());
            prim_ici_install(nullptr);
        }
    };
}

// The downcalls a node's RSVP stand-in received: "<code> <what it carries>".
std::vector<std::string> downcalls(const Outcome &r, const std::string &node, char code = 0) {
    std::vector<std::string> out;
    const std::string head = node + ".rsvp downcall ";
    for (const std::string &l : r.lines(head)) {
        const std::string line = l.substr(head.size(), 1) + l.substr(l.find(": ") + 1);
        if (code == 0 || line[0] == code) out.push_back(line);
    }
    return out;
}

const char *kRsvpParams = R"("rsvp": 1, "rsvp out rate": 500, "rsvp out size": 50)";

std::string udp_open(double t, const std::string &more) {
    return "\"time\": " + std::to_string(t) + ", \"action\": \"open\", \"protocol\": \"udp\", " + more;
}

// A Path upcall to the client's UDP session (local port 1025, opened to
// the server's 6000) decided from the session's profile list.
TEST_F(TpalRsvpSessions, ReservationDecidedFromTheProfiles) {
    const std::string flow = "2 session 10.0.0.1/1025/17 sender none flow none incoming none descr ";
    const struct {
        const char *what, *list;  // the session's "rsvp profiles"
        std::vector<std::string> reserve;
        const char *trace;  // a line the decision traced
    } cases[] = {
        {"no profiles", "", {}, "Reservation will not be made, because no profiles are defined on this node."},
        {"a missing profile is skipped",
         "missing,ff",
         {flow + "50000/10000 senders 10.0.0.2/6000 style 2 profile set"},
         "Reservation may not be made, because the profile \"missing\" does not exist."},
        {"a higher threshold is skipped, an equal one not",
         "high,eq",
         {flow + "30000/10000 senders 10.0.0.2/6000 style 2 profile set"},
         "Reservation may not be made, because the profile \"high\" specifies higher threshold."},
        {"a part without the sender is skipped",
         "other,wild",
         {flow + "50000/10000 senders - style 1 profile set"},
         "Reservation may not be made, because the profile does not contain the sender of the Path message."},
        {"Shared Explicit reserves for the Path's sender",
         "se,ff",
         {flow + "50000/10000 senders 10.0.0.2/6000 style 3 profile set"},
         "Making reservation decision."},
        {"nothing remains", "high,other", {}, "No reservation is to be made."},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        tm_reset();
        Host c = host("client", {udp_open(1.0, std::string(kRsvpParams) + ", \"rsvp profiles\": \"" + k.list +
                                                   "\", \"host\": \"server\", \"remote port\": 6000"),
                                 R"("time": 2.0, "action": "send", "session": 0, "size": 10)"});
        Host s = host("server", {udp_open(0.5, R"("flags": 2, "local port": 6000)")});
        probe_install("client", {{3.0, {kClient, 1025, 17}, {kServer, 6000}}});
        probe_install("server", {});
        Outcome r = run(scenario({c, s}), {"rsvp_app"});
        ASSERT_EQ(r.result.status, 0) << r.fatal();
        EXPECT_EQ(downcalls(r, "client", '2'), k.reserve) << kt::joined(r.journal);
        EXPECT_EQ(r.odb_count(k.trace), 1) << kt::joined(r.odb);
        const bool missing = std::string(k.list).find("missing") != std::string::npos;
        ASSERT_EQ(r.logs.size(), missing ? 1u : 0u) << kt::joined(r.logs);
        if (missing) {
            EXPECT_EQ(kt::count_of(r.logs[0], "\"missing\""), 4) << r.logs[0];
            EXPECT_EQ(r.logs[0].rfind("ERROR(S):\n The RSVP profile \"missing\" specified\n", 0), 0u) << r.logs[0];
        }
    }
}

// Matching: the UDP session by the command ICI's peer address, or by the
// TPAL name of another address of the peer node; a Path from another port
// matches nothing, but its outgoing traffic is still announced, from the
// UDP interface's address.
TEST_F(TpalRsvpSessions, UdpSessionsMatchByAddressOrPeerName) {
    const struct {
        const char *what;
        RsvpT_Sender sender;
        std::vector<std::string> reserve;
        double out_rate = 0.0;
        std::string return_sender = "";
    } cases[] = {
        {"the command ICI's address",
         {kServer, 6000},
         {"2 session 10.0.0.1/1025/17 sender none flow none incoming none descr 50000/10000 senders 10.0.0.2/6000 "
          "style 2 profile set"}},
        {"another address of the peer",
         {kServerOther, 6000},
         {"2 session 10.0.0.1/1025/17 sender none flow none incoming none descr 50000/10000 senders 10.0.5.5/6000 "
          "style 2 profile set"}},
        {"another port", {kServer, 6001}, {}},
        {"another port, outgoing traffic",
         {kServer, 6001},
         {},
         30000.0,
         "1 session 10.0.0.2/6001/17 sender 10.0.0.1/1025 flow 30000/1000 incoming none descr none senders - style -1 "
         "profile none"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        tm_reset();
        Host c = host("client", {udp_open(1.0, std::string(kRsvpParams) +
                                                   R"(, "rsvp profiles": "ff", "host": "server", "remote port": 6000)"),
                                 R"("time": 2.0, "action": "send", "session": 0, "size": 10)"});
        Host s = host("server", {udp_open(0.5, R"("flags": 2, "local port": 6000)")});
        probe_install("client", {{3.0, {kClient, 1025, 17}, k.sender, k.out_rate}});
        probe_install("server", {});
        Outcome r = run(scenario({c, s}), {"rsvp_app"});
        ASSERT_EQ(r.result.status, 0) << r.fatal();
        EXPECT_EQ(downcalls(r, "client", '2'), k.reserve) << kt::joined(r.journal);
        // The session's own Sender at its first packet, then the return flow's.
        std::vector<std::string> senders = {
            "1 session 10.0.0.2/6000/17 sender 10.0.0.1/1025 flow 500/50 incoming none descr none senders - style -1 "
            "profile none"};
        if (!k.return_sender.empty()) senders.push_back(k.return_sender);
        EXPECT_EQ(downcalls(r, "client", '1'), senders) << kt::joined(r.journal);
    }
}

// TCP: the client's session (opened actively, no stored peer) matches by
// its command ICI, the server's passive one by the peer it stored. The
// server's match sets its RSVP flag although nothing is reserved ("high"),
// so the client's abort ends a reservation there too: a Path Release of
// the return flow.
TEST_F(TpalRsvpSessions, TcpSessionsMatchAndTheFlagEndsThem) {
    Host c = host("client", {R"("time": 1.0, "action": "open", "protocol": "tcp", "host": "server", )"
                             R"("remote port": 21, )" +
                                 std::string(kRsvpParams) + R"(, "rsvp profiles": "ff")",
                             R"("time": 5.0, "action": "abort")"});
    Host s = host("server", {R"("time": 0.5, "action": "open", "protocol": "tcp", "flags": 2, "local port": 21, )"
                             R"("rsvp": 1, "rsvp profiles": "high")"});
    probe_install("client", {{3.0, {kClient, 1024, 6}, {kServer, 21}}});
    probe_install("server", {{3.0, {kServer, 21, 6}, {kClient, 1024}}});
    Outcome r = run(scenario({c, s}), {"rsvp_app"});
    ASSERT_EQ(r.result.status, 0) << r.fatal();
    EXPECT_EQ(downcalls(r, "client"),
              (std::vector<std::string>{
                  "1 session 10.0.0.2/21/6 sender 10.0.0.1/1024 flow 500/50 incoming none descr none senders - style "
                  "-1 profile none",
                  "2 session 10.0.0.1/1024/6 sender none flow none incoming none descr 50000/10000 senders "
                  "10.0.0.2/21 style 2 profile set",
                  "4 session 10.0.0.2/21/6 sender 10.0.0.1/1024 flow none incoming none descr none senders - style "
                  "-1 profile none"}))
        << kt::joined(r.journal);
    EXPECT_EQ(downcalls(r, "server"),
              (std::vector<std::string>{"4 session 10.0.0.1/1024/6 sender 10.0.0.2/21 flow none incoming none descr "
                                        "none senders - style -1 profile none"}))
        << kt::joined(r.journal);
}

// The command ICIs the TCP and UDP interfaces keep in their sessions carry
// the peer's address and port as the integers "rem_addr" and "rem_port":
// after the open (TCP) and after the first send (UDP).
TEST_F(TpalRsvpSessions, CommandIcisCarryThePeer) {
    static std::vector<std::string> seen;
    seen.clear();
    Host c = host("client", {R"("time": 1.0, "action": "open", "protocol": "tcp", "host": "server", "remote port": 21)",
                             udp_open(1.0, R"("host": "server", "remote port": 6000)"),
                             R"("time": 2.0, "action": "send", "session": 1, "size": 10)"});
    Host s = host("server", {R"("time": 0.5, "action": "open", "protocol": "tcp", "flags": 2, "local port": 21)",
                             udp_open(0.5, R"("flags": 2, "local port": 6000)")});
    probe_install("server", {});
    tpt::at_time("client.probe", 3.0, [] {
        auto *mem = probe_tpal_svar<TpalT_Mod_Mem *>("mod_shared_mem_ptr");
        ASSERT_NE(mem, nullptr);
        auto peer = [](Ici *ici) {
            int addr = 0, port = 0;
            bool ok = prim_ici_attr_get(ici, "rem_addr", &addr) && prim_ici_attr_get(ici, "rem_port", &port);
            return ok ? ip_address_dotted((IpT_Address)addr) + "/" + std::to_string(port) : std::string("unread");
        };
        auto *tcp = static_cast<PrgT_List *>(mem->tcp_session_list);
        auto *udp = static_cast<PrgT_List *>(mem->udp_session_list);
        ASSERT_EQ(prim_prg_list_size(tcp), 1);
        ASSERT_EQ(prim_prg_list_size(udp), 1);
        seen.push_back("tcp " + peer(static_cast<TpalT_Tcp_Session *>(prim_prg_list_access(tcp, 0))->tcp_cmd_ici));
        seen.push_back("udp " + peer(static_cast<TpalT_Udp_Session *>(prim_prg_list_access(udp, 0))->udp_cmd_ici));
    });
    Outcome r = run(scenario({c, s}));
    ASSERT_EQ(r.result.status, 0) << r.fatal();
    EXPECT_EQ(seen, (std::vector<std::string>{"tcp 10.0.0.2/21", "udp 10.0.0.2/6000"}));
}

}  // namespace

namespace {

using namespace tpht;

// Two "tpal_rsvp_host" nodes on one link, with the profiles publisher's
// "p" (the Path's Tspec for senders "client" and "server"); the client's
// session over `protocol` (its rows given) asks for 50000/10000 out and
// 25000/10000 back.
std::string rsvp_hosts(const std::string &client_rows, const std::string &server_rows) {
    const std::string qos =
        R"("ip": {"default gateway": "%G", "ip addr info": [{"address": "%A", "subnet mask": "255.255.255.0",
             "QoS info": [{"Queuing Scheme": 2, "Queuing Profile": "ToS Based", "Buffer Size": 100000,
                           "RSVP Info": [{"RSVP Status": 1, "Max Reservable Bandwidth": 75.0,
                                          "Per Flow Max Reservable Bandwidth": 100.0}]}]}]})";
    auto node = [&](const std::string &name, const std::string &addr, const std::string &gw, const std::string &rows) {
        std::string ip = tcpt::replaced(tcpt::replaced(qos, "%G", gw), "%A", addr);
        return R"({"name": ")" + name + R"(", "model": "tpal_rsvp_host", "modules": {"tpal": {"Address": ")" + name +
               R"("}, )" + ip + R"(, "app": {"process model": "tpal_test_app", "script": [)" + rows + "]}}}";
    };
    return R"({"name": "t", "include": ["app_node_models.json"],
  "attributes": {"duration": 10.0, "IP Interface Addressing Mode": "Manually Addressed", "RSVP Sim Efficiency": true},
  "nodes": [)" +
           node("client", "10.0.0.1", "10.0.0.2", client_rows) + ", " +
           node("server", "10.0.0.2", "10.0.0.1", server_rows) +
           R"(, {"name": "qos", "model": "rsvp_qos_config", "modules": {"profiles": {"RSVP Profiles": [
             {"Profile Name": "p", "Style": 2, "Senders": "client, server"}]}}}],
  "links": [{"name": "L", "kind": "duplex", "attributes": {"data rate": 1e6, "delay": 0.001},
             "ends": [{"node": "client", "transmitter": "tx0", "receiver": "rx0"},
                      {"node": "server", "transmitter": "tx0", "receiver": "rx0"}]}]})";
}

// The values of the interface statistic shown as `display` of owner.
std::vector<double> shown(const Outcome &r, const std::string &display, const std::string &owner) {
    std::vector<double> v;
    for (const auto &st : r.stats)
        if (st.display_name == display && st.owner_name == owner)
            for (const auto &p : st.values) v.push_back(p.second);
    return v;
}

// The road of a reservation over the RSVP process: the client's start
// announces its flow with the traffic it expects back, the server reserves
// the forward flow (at the client's interface) and announces the return
// flow, which the client reserves (at the server's interface); the ends
// withdraw both senders (a TCP abort ends both sessions, a UDP session
// ends at its own close) and every reservation goes.
TEST_F(TpalRsvpSessions, ReservationsOverTheRsvpProcess) {
    const std::string params =
        R"("rsvp": 1, "rsvp out rate": 50000, "rsvp out size": 10000, "rsvp in rate": 25000, "rsvp in size": 10000,
           "rsvp profiles": "p")";
    const struct {
        const char *what;
        std::string client, server;
    } cases[] = {
        {"tcp",
         R"({"time": 1.0, "action": "open", "protocol": "tcp", "host": "server", "remote port": 21, )" + params +
             R"(}, {"time": 5.0, "action": "abort"})",
         R"({"time": 0.5, "action": "open", "protocol": "tcp", "flags": 2, "local port": 21, "rsvp": 1,
             "rsvp profiles": "p"})"},
        {"udp",
         R"({"time": 1.0, "action": "open", "protocol": "udp", "host": "server", "remote port": 6000, )" + params +
             R"(}, {"time": 2.0, "action": "send", "size": 10}, {"time": 5.0, "action": "close"})",
         R"({"time": 0.5, "action": "open", "protocol": "udp", "flags": 2, "local port": 6000, "rsvp": 1,
             "rsvp profiles": "p"}, {"time": 6.0, "action": "close"})"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        tm_reset();
        Outcome r = run(rsvp_hosts(k.client, k.server));
        ASSERT_EQ(r.result.status, 0) << r.fatal();
        EXPECT_EQ(shown(r, "RSVP Allocated Bandwidth (bytes/sec)IF0", "client.ip"),
                  (std::vector<double>{0, 50000, 50000, 0}));
        EXPECT_EQ(shown(r, "RSVP Allocated Bandwidth (bytes/sec)IF0", "server.ip"),
                  (std::vector<double>{0, 25000, 25000, 0}));
        for (const char *node : {"client", "server"}) {
            const std::vector<double> states = values(r, "RSVP.Number of Path States", std::string(node) + ".rsvp");
            ASSERT_FALSE(states.empty()) << node;
            EXPECT_EQ(states.back(), 0.0) << node;
        }
    }
}

}  // namespace
