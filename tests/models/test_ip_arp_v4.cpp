// The ARP process (ip_arp_v4_mod) between IP and a stand-in wireless MAC:
// three stations A, B, C (10.0.0.1-3/24, hardware addresses 1-3) on a hub
// node that copies every frame to the other stations. Each station is IP,
// an "ip_encap" hook that sends and receives datagrams, ARP, the stand-in
// MAC (tm_wlan_mac) and a point-to-point pair to the hub; links have no
// transmission time and 1 ms of delay, so a frame from A reaches the hub
// 1 ms after it leaves A and the other stations 1 ms later; IP serves
// 10000 datagrams per second. The hub's journal lines ("time src>dest
// what") show every frame; probes read the caches at given times.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ip_arp_v4_cache.h"
#include "ip_dgram_sup.h"
#include "ip_rte_v4_main.h"
#include "ip_scenario_run.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_pr.h"

namespace {

using mt::obj;

// A datagram the hook "ip_encap" of node `node` sends at `time`.
struct Send {
    std::string node;
    double time;
    std::string dest;
    int tos = 0;
};

// A station node model: IP, the hook, ARP with `arp_attrs`, and the MAC
// between ARP and the point-to-point pair. Without it ARP's streams 4 lead
// to the module `below`: the pair itself ("tx0" and back from "rx0"), or a
// module of more_modules (its stream 0 both ways). The streams between IP
// and ARP carry "ip addr index" `ip_index`.
struct StationModel {
    std::string name = "st";
    std::string arp_attrs;
    bool mac = true;
    std::string below = "tx0";
    int ip_index = 0;
    std::string more_modules;  // with a leading comma
    std::string more_streams;  // with a leading comma
    std::string text() const {
        auto strm = [](const std::string &src, int si, const std::string &dest, int di, const std::string &attrs = "") {
            return R"({"src": ")" + src + R"(", "src stream": )" + std::to_string(si) + R"(, "dest": ")" + dest +
                   R"(", "dest stream": )" + std::to_string(di) + (attrs.empty() ? "" : ", " + attrs) + "}";
        };
        const std::string next = mac ? "mac" : below;
        std::string mods = ipscn::shipped_ip_module("ip_host") +
                           R"(, {"name": "ip_encap", "process model": "tm_hook"}, {"name": "arp", "process model": )"
                           R"("ip_arp_v4_mod", "attributes": {)" +
                           arp_attrs + "}}";
        if (mac) mods += R"(, {"name": "mac", "process model": "tm_wlan_mac", "attributes": {"address": 0}})";
        mods += R"(, {"name": "tx0", "kind": "pt_tx"}, {"name": "rx0", "kind": "pt_rx"})" + more_modules;
        const std::string index = R"("attributes": {"ip addr index": )" + std::to_string(ip_index) + "}";
        std::string strms = strm("ip", 1, "arp", 0, index) + ", " + strm("arp", 1, "ip", 1, index) + ", " +
                            strm("ip", 0, "ip_encap", 0) + ", " + strm("ip_encap", 0, "ip", 0) + ", " +
                            strm("arp", 4, next, 0);
        strms += ", " + strm(next == "tx0" ? "rx0" : next, 0, "arp", 4);
        if (mac) strms += ", " + strm("mac", 1, "tx0", 0) + ", " + strm("rx0", 0, "mac", 1);
        return "\"" + name + "\": {\"modules\": [" + mods + "], \"streams\": [" + strms + more_streams + "]}";
    }
};

// The hub node model: port k is tx<k>/rx<k>, copied to every other port.
const char *kHubModel =
    R"("hub3": {"modules": [{"name": "hub", "process model": "tm_hub", "attributes": {"journal": 1}},
    {"name": "tx0", "kind": "pt_tx"}, {"name": "rx0", "kind": "pt_rx"}, {"name": "tx1", "kind": "pt_tx"},
    {"name": "rx1", "kind": "pt_rx"}, {"name": "tx2", "kind": "pt_tx"}, {"name": "rx2", "kind": "pt_rx"}],
  "streams": [{"src": "rx0", "src stream": 0, "dest": "hub", "dest stream": 0},
    {"src": "rx1", "src stream": 0, "dest": "hub", "dest stream": 1},
    {"src": "rx2", "src stream": 0, "dest": "hub", "dest stream": 2},
    {"src": "hub", "src stream": 0, "dest": "tx0", "dest stream": 0},
    {"src": "hub", "src stream": 1, "dest": "tx1", "dest stream": 0},
    {"src": "hub", "src stream": 2, "dest": "tx2", "dest stream": 0}]})";

// A station node: address 10.0.0.<k>, hardware address k (when its model
// has a MAC).
std::string station(const std::string &name, int k, const std::string &model = "st", bool mac = true) {
    const std::string gw = k == 3 ? "10.0.0.1" : "10.0.0.3";
    return R"({"name": ")" + name + R"(", "model": ")" + model +
           R"(", "modules": {"ip": {"ip addr info": [{"address": "10.0.0.)" + std::to_string(k) +
           R"(", "subnet mask": "255.255.255.0"}], "default gateway": ")" + gw + "\"}" +
           (mac ? R"(, "mac": {"address": )" + std::to_string(k) + "}" : "") + "}}";
}

struct Net {
    std::vector<StationModel> models = {StationModel{}};
    std::vector<std::string> nodes = {station("A", 1), station("B", 2), station("C", 3)};
    std::string more_models;  // node-model texts, with a leading comma
    std::string more_nodes;   // nodes without a link to the hub, with a leading comma
    std::string sim_attrs;    // more simulation attributes, with a leading comma
    double duration = 5.0;
    std::string text() const {
        std::string m = std::string(kHubModel) + ", " + ipscn::kProbeModel + more_models;
        for (const auto &s : models) m += ", " + s.text();
        std::string n = R"({"name": "probe", "model": "probe"}, {"name": "hub", "model": "hub3"})";
        std::string l;
        for (size_t k = 0; k < nodes.size(); k++) {
            n += ", " + nodes[k];
            const size_t at = nodes[k].find("\"name\": \"") + 9;
            const std::string name = nodes[k].substr(at, nodes[k].find('"', at) - at), p = std::to_string(k);
            l += std::string(k ? ", " : "") + R"({"name": "L)" + name + R"(", "model": "air", "ends": [{"node": ")" +
                 name + R"(", "transmitter": "tx0", "receiver": "rx0"}, {"node": "hub", "transmitter": "tx)" + p +
                 R"(", "receiver": "rx)" + p + R"("}]})";
        }
        char d[32];
        std::snprintf(d, sizeof d, "%g", duration);
        return R"({"name": "t", "library": "stdmodels", "include": ["ip_node_models.json"], "attributes": {"duration": )" +
               std::string(d) + R"(, "IP Interface Addressing Mode": "Manually Addressed")" + sim_attrs +
               R"(}, "link_models": {"air": {"kind": "duplex", "attributes": {"data rate": 0.0, "delay": 0.001}}},)"
               R"( "node_models": {)" +
               m + R"(}, "nodes": [)" + n + more_nodes + R"(], "links": [)" + l + "]}";
    }
};

const char *kNormal = R"(, "ARP Sim Efficiency": "Disabled")";

// A row of "ARP Parameters" as the attributes of a station's ARP module.
std::string params(const std::string &row) { return R"("ARP Parameters": [{)" + row + "}]"; }

// ---- the hooks ----

std::vector<Send> &plan() {
    static std::vector<Send> sends;
    return sends;
}

std::string node_of_self() {
    char name[64] = "";
    prim_ima_obj_attr_text_get(prim_topo_parent(prim_id_self()), "name", name, sizeof name);
    return name;
}

// A new 100-byte UDP datagram from this station's address to dest.
Packet *dgram(const std::string &dest, int tos) {
    Packet *pk = prim_pk_create_fmt(IpC_Dgram_Format);
    prim_pk_bulk_size_set(pk, 800);
    IpT_Dgram_Fields *f = ip_dgram_fdstruct_create();
    f->orig_len = f->frag_len = 100;
    f->frag = 0;
    f->protocol = 17;
    f->tos = tos;
    f->dest_addr = ip_address_create(dest.c_str());
    f->src_addr = ip_address_create(("10.0.0." + std::to_string(node_of_self()[0] - 'A' + 1)).c_str());
    prim_pk_nfd_set(pk, IpC_Dgram_Fields_Field, f, ip_dgram_fdstruct_copy, ip_dgram_fdstruct_destroy, sizeof *f);
    return pk;
}

// The hook of every station's "ip_encap": registers, sends its share of
// the plan, and journals what IP delivers ("time node got src>dest").
void encap_hook(TmHookCtx &c) {
    const Objid m = prim_id_self();
    if (c.invocation == 0) {
        auto *rec = nmu_pr_process_register(prim_topo_parent(m), m, prim_pro_self(), "tm_ip_encap");
        nmu_pr_attr_set(rec, "protocol", NmuPrC_String, "ip_encap", (const char *)NULL);
        for (size_t i = 0; i < plan().size(); i++)
            if (plan()[i].node == node_of_self()) prim_intrpt_schedule_self(plan()[i].time, (int)i);
        return;
    }
    if (prim_intrpt_type() == PRIMC_INTRPT_SELF) {
        const Send &s = plan()[prim_intrpt_code()];
        prim_pk_send(dgram(s.dest, s.tos), 0);
        return;
    }
    Packet *pk = prim_pk_get(prim_intrpt_strm());
    IpT_Dgram_Fields *f = nullptr;
    prim_pk_nfd_access(pk, IpC_Dgram_Fields_Field, &f);
    char line[128];
    std::snprintf(line, sizeof line, "%.6g %s got %s>%s", prim_sim_time(), node_of_self().c_str(),
                  mt::dotted(f->src_addr).c_str(), mt::dotted(f->dest_addr).c_str());
    tm_journal().push_back(line);
    Ici *ici = prim_pk_ici_get(pk);
    IpT_Rte_Ind_Ici_Fields *r = nullptr;
    if (ici) prim_ici_attr_get(ici, IpC_Rte_Ind_Ici_Attr, &r);
    prim_pk_ici_set(pk, nullptr);
    ip_rte_ind_ici_fdstruct_destroy(r);
    if (ici) prim_ici_destroy(ici);
    prim_pk_destroy(pk);
}

// The state block of the ARP module of a node.
IpT_Arp_V4_Sv *arp_sv(const std::string &node) {
    void *addr = nullptr;
    prim_ima_obj_svar_get(obj(node + ".arp"), "my_id", &addr);
    EXPECT_NE(addr, nullptr) << node;
    return addr ? reinterpret_cast<IpT_Arp_V4_Sv *>(static_cast<char *>(addr) - offsetof(IpT_Arp_V4_Sv, my_id))
                : nullptr;
}

// A node's cache as "ip state phys age retry queue" entries.
std::string cache_of(const std::string &node) {
    const IpT_Arp_V4_Sv *sv = arp_sv(node);
    if (sv == nullptr || sv->arp_cache_lptr == nullptr) return node + ": no cache";
    std::string out = node + ":";
    for (int i = 0; i < prim_prg_list_size(sv->arp_cache_lptr); i++) {
        auto *e = static_cast<const ArpT_Cache_Entry *>(prim_prg_list_access(sv->arp_cache_lptr, i));
        char one[96];
        std::snprintf(one, sizeof one, " [%s s%d hw%d age%d req%d q%d]", mt::dotted(e->ip_addr).c_str(), e->state,
                      e->phys_addr, e->age, e->req_retry, prim_prg_list_size(e->pkt_queue));
        out += one;
    }
    return out;
}

std::string caches() { return cache_of("A") + " " + cache_of("B") + " " + cache_of("C"); }

// Probes: each runs at its time and journals its text.
using Probes = std::vector<std::pair<double, std::function<std::string()>>>;

class IpArpV4 : public kt::KernelTest {
  protected:
    ipscn::Outcome run(const Net &net, std::vector<Send> sends, Probes probes = {},
                       std::function<void(simk::RunOptions &)> tweak = nullptr) {
        static Probes s_probes;
        s_probes = std::move(probes);
        plan() = std::move(sends);
        tm_hooks()["ip_encap"] = encap_hook;
        tm_hooks()["probe"] = [](TmHookCtx &c) {
            if (c.invocation == 0) {
                for (size_t i = 0; i < s_probes.size(); i++) prim_intrpt_schedule_self(s_probes[i].first, (int)i);
                return;
            }
            if (prim_intrpt_type() == PRIMC_INTRPT_SELF) {
                char at[32];
                std::snprintf(at, sizeof at, "%g ", prim_sim_time());
                kt::note(at + s_probes[prim_intrpt_code()].second());
            }
        };
        return ipscn::run_text(net.text(), {}, std::move(tweak));
    }
};

std::string lines(const std::vector<std::string> &v) { return kt::joined(v); }

// Why a run did not end normally.
std::string why(const ipscn::Outcome &o) { return o.fatal() + o.result.error; }

// ---- efficiency mode ----

// Station C has no MAC: its ARP stays unbound and its address keeps no
// hardware address in "ip_table".
Net efficiency_net() {
    Net net;
    StationModel nomac;
    nomac.name = "st_nomac";
    nomac.mac = false;
    net.models.push_back(nomac);
    net.nodes[2] = station("C", 3, "st_nomac", false);
    return net;
}

TEST_F(IpArpV4, EfficiencyModeResolvesThroughTheAddressTable) {
    std::string table;
    auto tweak = [&table](simk::RunOptions &o) {
        o.trace_labels = {"global_table"};
        o.odb_sink = [&table](const std::string &l) {
            if (l.find("(10.0.0.") != std::string::npos) table += l + "\n";
        };
    };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const ipscn::Outcome o =
        run(efficiency_net(), {{"A", 0.5, "10.0.0.2", 3}, {"A", 0.6, "10.0.0.3"}, {"B", 0.7, "10.0.0.1"}},
            {{1.0,
              [] {
                  void *addr = nullptr;
                  prim_ima_obj_svar_get(obj("A.ip"), "own_prohandle", &addr);
                  if (addr) prim_pro_diag(*static_cast<Prohandle *>(addr));
                  return caches();
              }}},
            tweak);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(o.result.status, 0) << why(o);
    const std::string bound = "Tp A\nTp B\nTp C\nTP D\n";
    EXPECT_EQ(out.substr(0, 2 * bound.size()), bound + bound);
    EXPECT_EQ(out.find("Tp A", 2 * bound.size()), std::string::npos) << "C, without a MAC, prints nothing";
    EXPECT_EQ(o.checked, lines({"0.5011 1>2 ip 10.0.0.1>10.0.0.2 tos 3", "0.5022 B got 10.0.0.1>10.0.0.2",
                                "0.7011 2>1 ip 10.0.0.2>10.0.0.1 tos 0", "0.7022 A got 10.0.0.2>10.0.0.1",
                                "1 A: no cache B: no cache C: no cache"}));
    EXPECT_EQ(table, "  (10.0.0.1)\t\t1 (Type 0)\n  (10.0.0.2)\t\t2 (Type 0)\n  (10.0.0.3)\t\t(No physical address)\n");
    EXPECT_NE(err.find("ARP: discarding unmappable packet ("), std::string::npos) << err;
    EXPECT_NE(err.find("    IP Address: (10.0.0.3)\n"), std::string::npos) << err;
}

// ---- normal mode ----

// Ages of 5 s, an ageing tick every 0.5 s (at 0, 0.5, 1.0, ...), requests
// answered within 1 s.
Net normal_net(const std::string &more_params = "") {
    Net net;
    net.models[0].arp_attrs = params(R"("Age Timeout": 5.0, "Timer Granularity": 0.5)" + more_params);
    net.sim_attrs = kNormal;
    return net;
}

// A's first datagram for B makes a Pending entry and a request; the second
// queues behind it; B learns A from the request and answers with the
// request packet itself (same creation time); A's entry resolves and both
// datagrams leave in arrival order. C hears the request and drops it.
// Ages: 5 at creation, one whole second less per 0.5 s tick, back to 5
// when a datagram uses the entry (A at 1.6), deleted at 0.
TEST_F(IpArpV4, NormalModeResolvesQueuesAndAges) {
    const ipscn::Outcome o =
        run(normal_net(), {{"A", 0.5, "10.0.0.2", 3}, {"A", 0.5, "10.0.0.2", 5}, {"A", 1.6, "10.0.0.2"}},
            {{0.5015, caches}, {1.25, caches}, {1.75, caches}, {3.25, caches}, {4.25, caches}});
    ASSERT_EQ(o.result.status, 0) << why(o);
    EXPECT_EQ(
        o.checked,
        lines({"0.5011 1>-1 arp 1 10.0.0.1/1 10.0.0.2/-1 c0.5001",
               "0.5015 A: [10.0.0.2 s11 hw-1 age1 req1 q2] B: C:", "0.5031 2>1 arp 2 10.0.0.2/2 10.0.0.1/1 c0.5001",
               "0.5051 1>2 ip 10.0.0.1>10.0.0.2 tos 3", "0.5051 1>2 ip 10.0.0.1>10.0.0.2 tos 5",
               "0.5062 B got 10.0.0.1>10.0.0.2", "0.5063 B got 10.0.0.1>10.0.0.2",
               "1.25 A: [10.0.0.2 s12 hw2 age4 req1 q0] B: [10.0.0.1 s12 hw1 age4 req0 q0] C:",
               "1.6011 1>2 ip 10.0.0.1>10.0.0.2 tos 0", "1.6022 B got 10.0.0.1>10.0.0.2",
               "1.75 A: [10.0.0.2 s12 hw2 age5 req1 q0] B: [10.0.0.1 s12 hw1 age3 req0 q0] C:",
               "3.25 A: [10.0.0.2 s12 hw2 age2 req1 q0] B: C:", "4.25 A: B: C:"}));
}

// Nobody holds 10.0.0.9: the request is repeated when the entry's wait
// (1 s, so two ticks) runs out, until "Request Retry Limit" (2) requests
// were sent; at the next expiry the entry goes with both queued datagrams
// and, "arp" being traced, the warning names the address.
TEST_F(IpArpV4, RequestsStopAtTheRetryLimitAndTheEntryGoesWithItsQueue) {
    auto tweak = [](simk::RunOptions &o) {
        o.trace_labels = {"arp"};
        o.odb_sink = [](const std::string &) {};
    };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const ipscn::Outcome o =
        run(normal_net(R"(, "Request Retry Limit": 2)"), {{"A", 0.5, "10.0.0.9"}, {"A", 0.7, "10.0.0.9"}},
            {{0.75, [] { return cache_of("A"); }},
             {1.25, [] { return cache_of("A"); }},
             {1.75, [] { return cache_of("A"); }}},
            tweak);
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(o.result.status, 0) << why(o);
    EXPECT_EQ(
        o.checked,
        lines({"0.5011 1>-1 arp 1 10.0.0.1/1 10.0.0.9/-1 c0.5001", "0.75 A: [10.0.0.9 s11 hw-1 age1 req1 q2]",
               "1.001 1>-1 arp 1 10.0.0.1/1 10.0.0.9/-1 c1", "1.25 A: [10.0.0.9 s11 hw-1 age1 req2 q2]", "1.75 A:"}));
    EXPECT_NE(err.find("Simulation message (t=1.5): Warning from IP ARP process model (ip_arp_v4):\n"
                       "    IP address (10.0.0.9) can not be reached.\n"),
              std::string::npos)
        << err;
}

// A request for a third party is destroyed in both response modes (no
// station sends it on); in mode 1 it refreshes the hearer's entry for the
// sender. C learned A at 0.5021 (age 5, 3 after the ticks at 1.0 and
// 1.5) and hears A's request for B at 1.6021.
TEST_F(IpArpV4, ThirdPartyRequestsRefreshOnlyInResponseMode1) {
    for (const auto &[mode, c_cache] : std::vector<std::pair<int, std::string>>{
             {0, "C: [10.0.0.1 s12 hw1 age3 req0 q0]"}, {1, "C: [10.0.0.1 s12 hw1 age5 req0 q0]"}}) {
        const ipscn::Outcome o =
            run(normal_net(", \"Response Mode\": " + std::to_string(mode)),
                {{"A", 0.5, "10.0.0.3"}, {"A", 1.6, "10.0.0.2"}}, {{1.75, [] { return cache_of("C"); }}});
        ASSERT_EQ(o.result.status, 0) << why(o);
        EXPECT_EQ(
            o.checked,
            lines({"0.5011 1>-1 arp 1 10.0.0.1/1 10.0.0.3/-1 c0.5001", "0.5031 3>1 arp 2 10.0.0.3/3 10.0.0.1/1 c0.5001",
                   "0.5051 1>3 ip 10.0.0.1>10.0.0.3 tos 0", "0.5062 C got 10.0.0.1>10.0.0.3",
                   "1.6011 1>-1 arp 1 10.0.0.1/1 10.0.0.2/-1 c1.6001", "1.6031 2>1 arp 2 10.0.0.2/2 10.0.0.1/1 c1.6001",
                   "1.6051 1>2 ip 10.0.0.1>10.0.0.2 tos 0", "1.6062 B got 10.0.0.1>10.0.0.2", "1.75 " + c_cache}))
            << "response mode " << mode;
    }
}

// Broadcast, the served subnet's broadcast and class D next hops go to
// hardware address -1 in both modes and make no cache entry (A's
// interface has multicast on, so IP sends the group datagram down).
TEST_F(IpArpV4, BroadcastAndMulticastNextHopsGoToEveryStation) {
    for (Net net : {Net{}, normal_net()}) {
        net.nodes[0].replace(net.nodes[0].find("\"subnet mask\""), 0, "\"multicast\": 1, ");
        const ipscn::Outcome o =
            run(net, {{"A", 0.5, "10.0.0.255"}, {"A", 0.6, "255.255.255.255"}, {"A", 0.7, "224.0.0.9"}},
                {{0.9, [] { return cache_of("A"); }}});
        ASSERT_EQ(o.result.status, 0) << why(o);
        const std::string cache = net.sim_attrs.empty() ? "0.9 A: no cache" : "0.9 A:";
        EXPECT_EQ(o.checked, lines({"0.5011 1>-1 ip 10.0.0.1>10.0.0.255 tos 0", "0.5022 B got 10.0.0.1>10.0.0.255",
                                    "0.5022 C got 10.0.0.1>10.0.0.255", "0.6011 1>-1 ip 10.0.0.1>255.255.255.255 tos 0",
                                    "0.6022 B got 10.0.0.1>255.255.255.255", "0.6022 C got 10.0.0.1>255.255.255.255",
                                    "0.7011 1>-1 ip 10.0.0.1>224.0.0.9 tos 0", cache}))
            << net.sim_attrs;
    }
}

// ---- binding ----

// The hook of a module placed between ARP and the MAC: registers
// "mac_if" "TRUE" and destroys whatever reaches it.
void mac_if_hook(TmHookCtx &c) {
    const Objid m = prim_id_self();
    if (c.invocation == 0) {
        auto *rec = nmu_pr_process_register(prim_topo_parent(m), m, prim_pro_self(), "tm_mac_if");
        nmu_pr_attr_set(rec, "protocol", NmuPrC_String, "mac_if_test", "mac_if", NmuPrC_String, "TRUE",
                        (const char *)NULL);
        return;
    }
    if (prim_intrpt_type() == PRIMC_INTRPT_STRM) prim_pk_destroy(prim_pk_get(prim_intrpt_strm()));
}

// A station model whose ARP reaches its MAC (when `mac`) through a "mac_if"
// module.
StationModel through_mac_if(const std::string &name, bool mac) {
    StationModel m;
    m.name = name;
    m.mac = false;
    m.below = "mif";
    m.more_modules = R"(, {"name": "mif", "process model": "tm_hook"})";
    m.more_streams = R"(, {"src": "mif", "src stream": 1, "dest": ")" + std::string(mac ? "mac" : "tx0") +
                     R"(", "dest stream": 0}, {"src": ")" + (mac ? "mac" : "rx0") +
                     R"(", "src stream": 0, "dest": "mif", "dest stream": 1})";
    if (mac) {
        m.more_modules += R"(, {"name": "mac", "process model": "tm_wlan_mac", "attributes": {"address": 0}})";
        m.more_streams += R"(, {"src": "mac", "src stream": 1, "dest": "tx0", "dest stream": 0},
            {"src": "rx0", "src stream": 0, "dest": "mac", "dest stream": 1})";
    }
    return m;
}

// Binding prints "Tp A" ... "TP D" (B, whose streams from and to IP carry
// "ip addr index" -1, only "Tp A" and "TP D"; C, whose "mac_if" module has
// a MAC behind it, binds through it). Unbound B neither ages nor answers
// A's request; the ageing ticks of A and C print at 0 and 0.5. The
// diagnostics name node, subnet, interface and hardware address, then the
// cache (B's and C's are empty).
TEST_F(IpArpV4, BindingPrintsTicksAndDiagnostics) {
    static std::string odb;
    odb.clear();
    auto tweak = [](simk::RunOptions &o) {
        o.trace_labels = {"arp_timer"};
        o.odb_sink = [](const std::string &l) {
            if (l.find("ARP cache") != std::string::npos) odb += l + "\n";
        };
    };
    Net net = normal_net();
    StationModel minus_one = net.models[0];
    minus_one.name = "st_m1";
    minus_one.ip_index = -1;
    StationModel via = through_mac_if("st_if", true);
    via.arp_attrs = net.models[0].arp_attrs;
    net.models.push_back(minus_one);
    net.models.push_back(via);
    net.nodes = {station("A", 1), station("B", 2, "st_m1"), station("C", 3, "st_if")};
    net.duration = 0.95;
    tm_hooks()["mif"] = mac_if_hook;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const ipscn::Outcome o = run(net, {{"A", 0.5, "10.0.0.2"}},
                                 {{0.9,
                                   [] {
                                       for (const char *node : {"A", "B", "C"})
                                           prim_pro_diag(arp_sv(node)->own_prohandle);
                                       return caches();
                                   }}},
                                 tweak);
    testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(o.result.status, 0) << why(o);
    auto diag = [](const char *node, const char *addr, int hw) {
        return std::string(
                   "\n\n    Information on ARP module for: \n  =================================\n\n"
                   "                 Node Name:   ") +
               node + "\n               Subnet Name:   t\n      Interface IP Address:   " + addr +
               "\n    Physical Layer Address:   " + std::to_string(hw) + "\n\n";
    };
    EXPECT_EQ(out, "Tp A\nTp B\nTp C\nTP D\nTp A\nTP D\nTp A\nTp B\nTp C\nTP D\n" + diag("A", "10.0.0.1", 1) +
                       "\t  State       IP Address     Phys Address   Age   Req Retry  Queue Size\n"
                       "\t---------  ---------------   ------------  -----  ---------  ----------\n"
                       "\t  Pending         10.0.0.2      Undefined      1          1           1\n\n" +
                       diag("B", "N/A (not connected)", -1) + diag("C", "10.0.0.3", 3));
    EXPECT_EQ(odb,
              "  Status of ARP cache after aging out the entries\n\n  ARP cache occupancy is zero.\n"
              "  Status of ARP cache after aging out the entries\n\n  ARP cache occupancy is zero.\n"
              "  Status of ARP cache after aging out the entries\n\n  ARP cache occupancy is zero.\n"
              "  Status of ARP cache after aging out the entries\n\n  ARP cache occupancy is zero.\n"
              "  ARP cache occupancy is zero.\n  ARP cache occupancy is zero.\n");
    EXPECT_EQ(o.checked, lines({"0.5011 1>-1 arp 1 10.0.0.1/1 10.0.0.2/-1 c0.5001",
                                "0.9 A: [10.0.0.2 s11 hw-1 age1 req1 q1] B: C:"}));
}

// A configuration that ends the run, with the text it ends with.
struct FatalCase {
    const char *what;
    std::function<void(Net &)> setup;
    std::vector<Send> sends;
    std::string fatal;
};

const std::string kArpError = "Error in IP ARP process model (ip_arp_v4):\n";

// Runs each case (its prints kept off the test's output); with
// `check_leaks`, nothing may be left in use after a run.
void expect_fatal_ends(const std::vector<FatalCase> &cases, bool check_leaks) {
    for (const FatalCase &c : cases) {
        Net net;
        c.setup(net);
        plan() = c.sends;
        tm_hooks()["ip_encap"] = encap_hook;
        tm_hooks()["mif"] = mac_if_hook;
        simk::RunOptions opts = kt::options_for(net.text());
        opts.scenario_path = PMSIM_SOURCE_DIR "/scenarios/test-scenario.json";
        opts.library = PMSIM_LIB_DIR "/libstdmodels.so";
        opts.extra_libraries = {PMSIM_LIB_DIR "/libtestmodels.so"};
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const simk::RunResult r = simk::run(opts);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        tm_journal().clear();
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.error;
        EXPECT_EQ(kt::joined(r.fatal_lines), c.fatal) << c.what;
        for (const auto &leak : r.leaks) {
            if (check_leaks) {
                EXPECT_EQ(leak.second, 0) << c.what << ": " << leak.first;
            }
        }
    }
}

// Configurations that end the run at binding.
TEST_F(IpArpV4, BindingErrorsEndTheRunWithTheirTexts) {
    expect_fatal_ends(
        {
            {"a node without IP",
             [](Net &n) {
                 n.more_models = R"(, "lonely": {"modules": [{"name": "arp", "process model": "ip_arp_v4_mod"},
                 {"name": "mac", "process model": "tm_wlan_mac", "attributes": {"address": 9}}],
               "streams": [{"src": "arp", "src stream": 4, "dest": "mac", "dest stream": 0},
                 {"src": "mac", "src stream": 0, "dest": "arp", "dest stream": 4}]})";
                 n.more_nodes = R"(, {"name": "D", "model": "lonely"})";
             },
             {},
             "Error: either zero or several ip processes found in the local node\n\n\n\n"},
            {"two ip records in the node",
             [](Net &n) { n.models[0].more_modules = R"(, {"name": "ip2", "process model": "tm_ip"})"; },
             {},
             "Error: either zero or several ip processes found in the local node\n\n\n\n"},
            {"two MACs connected",
             [](Net &n) {
                 n.models[0].more_modules = R"(, {"name": "mac2", "process model": "tm_wlan_mac"})";
                 n.models[0].more_streams = R"(, {"src": "arp", "src stream": 5, "dest": "mac2", "dest stream": 0})";
             },
             {},
             "Error: several mac layer processes connected to a single arp process.\n\n\n\n"},
            {"two ARP modules for one interface",
             [](Net &n) {
                 n.models[0].more_modules = R"(, {"name": "arp2", "process model": "ip_arp_v4_mod"},
                 {"name": "mac2", "process model": "tm_wlan_mac", "attributes": {"address": 7}})";
                 n.models[0].more_streams = R"(, {"src": "arp2", "src stream": 4, "dest": "mac2", "dest stream": 0},
                 {"src": "mac2", "src stream": 0, "dest": "arp2", "dest stream": 4})";
             },
             {},
             kArpError + "ARP module A.arp2: the IP interface 10.0.0.1 (IP output stream 1) is already served by ARP "
                         "module A.arp; each interface needs an ARP module of its own.\n"},
            {"a timer granularity of 0",
             [](Net &n) {
                 n.sim_attrs = kNormal;
                 n.models[0].arp_attrs = params(R"("Timer Granularity": 0.0)");
             },
             {},
             kArpError +
                 "ARP module A.arp: \"Timer Granularity\" of \"ARP Parameters\" must be more than 0 seconds.\n"},
            {"a mode text longer than 63 characters",
             [](Net &n) { n.sim_attrs = R"(, "ARP Sim Efficiency": ")" + std::string(64, 'x') + "\""; },
             {},
             kArpError + "ARP module A.arp: the simulation attribute \"ARP Sim Efficiency\" \"" + std::string(64, 'x') +
                 "\" is longer than 63 characters.\n"},
        },
        true);
}

// Datagrams that end the run. The end comes while ARP holds the datagram
// (and IP its route indication), so these runs are not checked for
// objects left in use.
TEST(IpArpV4Datagram, DatagramErrorsEndTheRunWithTheirTexts) {
    tm_reset();
    expect_fatal_ends(
        {
            {"a cache of no entries",
             [](Net &n) {
                 n.sim_attrs = kNormal;
                 n.models[0].arp_attrs = params(R"("Cache Size": 0)");
             },
             {{"A", 0.5, "10.0.0.2"}},
             kArpError + "Unable to find the pending or resolved entry to be deleted.\n"},
            {"a datagram reaching an unbound module",
             [](Net &n) {
                 n.models.push_back(through_mac_if("st_if", false));
                 n.nodes[2] = station("C", 3, "st_if", false);
             },
             {{"C", 0.5, "10.0.0.1"}},
             kArpError + "ARP module C.arp: a datagram arrived from above, but the module serves no IP interface (it "
                         "found no MAC, or its \"ip addr index\" is -1).\n"},
            {"a next hop no node holds",
             [](Net &) {},
             {{"A", 0.5, "10.0.0.99"}},
             "Error in ip_arp_v4: \nIP address: (10.0.0.99) is invalid. This IP address\ndoes not belong to any node "
             "in "
             "the network.\n"},
        },
        false);
    tm_reset();
}

}  // namespace
