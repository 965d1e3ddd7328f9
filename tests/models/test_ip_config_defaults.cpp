// IP's configuration defaults: the queuing, CAR, compression and ping
// records published when the network has no QoS or IP configuration object,
// the categories they are published under, the discovery of the objects in
// the process registry (once per simulation, with the missing-object
// warning), and the release of every default record by the library reset.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ip_dgram_sup.h"
#include "ip_notif_log_support.h"
#include "ip_qos_support.h"
#include "ip_rte_attr_config.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_data_def.h"
#include "nmu_pr.h"
#include "results.h"
#include "util.h"

namespace {

// Subnet "campus" with nodes "r1" and "r2", each with a hooked "ip" module.
std::string network() {
    return R"({"name":"net","attributes":{"duration":1.0},
      "node_models":{"router":{"modules":[{"name":"ip","process model":"tm_hook"}]}},
      "subnets":[{"name":"campus","nodes":[{"name":"r1","model":"router"},{"name":"r2","model":"router"}]}]})";
}

std::string self_node_name() {
    char name[64] = "";
    prim_ima_obj_attr_text_get(prim_topo_parent(prim_id_self()), "name", name, sizeof name);
    return name;
}

// Runs body in every node's ip module at its first invocation (r1, then r2),
// with the IP log handles created as the router's start-up creates them.
simk::RunResult run_in_routers(const std::function<void(const std::string &node)> &body) {
    tm_hooks()["ip"] = [body](TmHookCtx &c) {
        if (c.invocation != 0) return;
        ip_notif_log_handles_init();
        body(self_node_name());
    };
    return kt::run_text(network());
}

// Registers the calling module as a configuration object of that protocol.
void config_object_register(const char *protocol) {
    NmuPrT_Process_Record *rec =
        nmu_pr_process_register(prim_topo_parent(prim_id_self()), prim_id_self(), prim_pro_self(), "config_object");
    nmu_pr_attr_set(rec, "protocol", NmuPrC_String, protocol, (const char *)NULL);
}

template <typename T>
T *entry(const char *category, const char *name) {
    return static_cast<T *>(nmu_data_def_entry_access(category, name));
}

const std::vector<const char *> kQueuingCategories = {IpC_Qos_Fifo_Profiles_Category, IpC_Qos_Wfq_Profiles_Category,
                                                      IpC_Qos_Priority_Profiles_Category,
                                                      IpC_Qos_Custom_Profiles_Category};

// ---- expected queuing profiles ----

struct Queue {
    double weight;
    int byte_count;
    double max_queue_size;
};

// queue, ToS, protocol, source port, destination port (addresses and
// interface are always wildcards in the defaults).
struct Criterion {
    int queue, tos, protocol, src_port, dest_port;
};

struct ProfileExpect {
    const char *name;
    std::vector<const char *> categories;  // where it is published
    int max_buffered_packets;
    std::vector<Queue> queues;
    std::vector<Criterion> criteria;  // in list order
};

const std::vector<const char *> kShared = {IpC_Qos_Wfq_Profiles_Category, IpC_Qos_Priority_Profiles_Category,
                                           IpC_Qos_Custom_Profiles_Category};

std::vector<ProfileExpect> expected_profiles() {
    ProfileExpect tos{"ToS Based", kShared, 500, {}, {}};
    for (int q = 0; q < 8; q++) {
        tos.queues.push_back({10.0 * (q + 1), 2000 * (q + 1), 500.0});
        tos.criteria.push_back({q, q, -1, -1, -1});
    }
    ProfileExpect protocol{"Protocol Based",
                           kShared,
                           500,
                           {{10.0, 5000, 500.0}, {10.0, 5000, 500.0}, {50.0, 5000, 500.0}, {100.0, 5000, 500.0}},
                           {{0, -1, 88, -1, -1}, {1, -1, 81, -1, -1}, {2, -1, 17, -1, -1}, {3, -1, 6, -1, -1}}};
    ProfileExpect port{"Port Based", kShared, 500, {}, {}};
    const int ports[] = {23, 20, 25, 80, 102, 105, 101, 100, 104};
    for (int q = 0; q < 9; q++) {
        port.queues.push_back({1.0, 5000, 500.0});
        port.criteria.push_back({q, -1, -1, ports[q], -1});
        port.criteria.push_back({q, -1, -1, -1, ports[q]});
    }
    ProfileExpect fifo{"FIFO Profile", {IpC_Qos_Fifo_Profiles_Category}, 500, {{1.0, 5000, 100.0}}, {}};
    return {tos, protocol, port, fifo};
}

void expect_profile(const ProfileExpect &want, const IpT_Qos_Profile *p) {
    SCOPED_TRACE(want.name);
    EXPECT_STREQ(p->name, want.name);
    ASSERT_EQ(p->num_queues, (int)want.queues.size());
    EXPECT_EQ(p->max_buffered_packets, want.max_buffered_packets);
    for (int q = 0; q < p->num_queues; q++) {
        const IpT_Qos_Queue_Params *qp = p->queue_params[q];
        ASSERT_NE(qp, nullptr) << "queue " << q;
        EXPECT_EQ(qp->weight, want.queues[q].weight) << "queue " << q;
        EXPECT_EQ(qp->byte_count, want.queues[q].byte_count) << "queue " << q;
        EXPECT_EQ(qp->max_queue_size, want.queues[q].max_queue_size) << "queue " << q;
        EXPECT_EQ(qp->red_status, IpC_Qos_Red_Off) << "queue " << q;
    }
    ASSERT_NE(p->match_list, nullptr);
    ASSERT_EQ(prim_prg_list_size(p->match_list), (int)want.criteria.size());
    for (int i = 0; i < (int)want.criteria.size(); i++) {
        const auto *m = static_cast<const IpT_Qos_Match_Info *>(prim_prg_list_access(p->match_list, i));
        const Criterion &c = want.criteria[i];
        EXPECT_EQ(m->queue_index, c.queue) << "criterion " << i;
        EXPECT_EQ(m->tos, c.tos) << "criterion " << i;
        EXPECT_EQ(m->protocol, c.protocol) << "criterion " << i;
        EXPECT_EQ(m->src_addr, IpC_Address_Invalid) << "criterion " << i;
        EXPECT_EQ(m->dest_addr, IpC_Address_Invalid) << "criterion " << i;
        EXPECT_EQ(m->src_port, c.src_port) << "criterion " << i;
        EXPECT_EQ(m->dest_port, c.dest_port) << "criterion " << i;
        EXPECT_EQ(m->incoming_iface, -1) << "criterion " << i;
    }
}

class IpConfigDefaults : public mt::FreshLibrary {};

// Every default queuing profile under exactly its categories; the three
// shared categories hold one record each.
TEST_F(IpConfigDefaults, QueuingProfilesUnderTheirCategories) {
    int word = 7;
    auto r = run_in_routers([&](const std::string &node) {
        if (node != "r1") return;
        EXPECT_EQ(ip_rte_qos_attr_config_info(&word), &word);
        for (const ProfileExpect &want : expected_profiles()) {
            const IpT_Qos_Profile *first = nullptr;
            for (const char *category : kQueuingCategories) {
                bool listed = false;
                for (const char *c : want.categories) listed = listed || std::string(c) == category;
                auto *p = entry<IpT_Qos_Profile>(category, want.name);
                if (!listed) {
                    EXPECT_EQ(p, nullptr) << want.name << " published under " << category;
                    continue;
                }
                ASSERT_NE(p, nullptr) << want.name << " missing under " << category;
                if (first == nullptr) {
                    expect_profile(want, p);
                    first = p;
                }
                EXPECT_EQ(p, first) << want.name << " under " << category << " is another record";
            }
        }
        // The edge a lookup by scheme meets: the WFQ and custom "ToS Based"
        // are one record, and FIFO has none of that name.
        EXPECT_EQ(entry<IpT_Qos_Profile>("WFQ Profiles", "ToS Based"),
                  entry<IpT_Qos_Profile>("Custom Queuing Profiles", "ToS Based"));
        EXPECT_EQ(entry<IpT_Qos_Profile>("FIFO Profiles", "ToS Based"), nullptr);
    });
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
}

TEST_F(IpConfigDefaults, CarProfiles) {
    struct Rule {
        int port, tos, iface;
        double rate, normal_burst, excess_burst;
        int conform_tos, conform_action, exceed_tos, exceed_action;
    };
    struct Expect {
        const char *name;
        std::vector<Rule> rules;
    };
    const std::vector<Expect> expects = {
        {"All Traffic Limit", {{-1, -1, -1, 2000000, 1000000, 2000000, -1, 1, -1, 2}}},
        {"HTTP Traffic Limit",
         {{-1, -1, -1, 5000000, 1000000, 2000000, -1, 1, -1, 2}, {80, -1, -1, 1000000, 1000000, 2000000, 3, 1, -1, 2}}},
    };
    auto r = run_in_routers([&](const std::string &node) {
        if (node != "r1") return;
        ip_rte_qos_attr_config_info(nullptr);
        for (const Expect &want : expects) {
            SCOPED_TRACE(want.name);
            auto *p = entry<IpT_Car_Profile>("CAR Profiles", want.name);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->status, 1);
            EXPECT_STREQ(p->name, want.name);
            ASSERT_EQ(p->num_rules, (int)want.rules.size());
            for (int i = 0; i < p->num_rules; i++) {
                const IpT_Car_Rule &got = p->rules[i];
                const Rule &expect = want.rules[i];
                EXPECT_EQ(got.port, expect.port) << "rule " << i;
                EXPECT_EQ(got.tos, expect.tos) << "rule " << i;
                EXPECT_EQ(got.incoming_iface, expect.iface) << "rule " << i;
                EXPECT_EQ(got.committed_rate, expect.rate) << "rule " << i;
                EXPECT_EQ(got.normal_burst, expect.normal_burst) << "rule " << i;
                EXPECT_EQ(got.excess_burst, expect.excess_burst) << "rule " << i;
                EXPECT_EQ(got.conform_tos, expect.conform_tos) << "rule " << i;
                EXPECT_EQ(got.conform_action, expect.conform_action) << "rule " << i;
                EXPECT_EQ(got.exceed_tos, expect.exceed_tos) << "rule " << i;
                EXPECT_EQ(got.exceed_action, expect.exceed_action) << "rule " << i;
            }
        }
        // The CAR defaults are published under their own category only.
        for (const char *category : kQueuingCategories)
            EXPECT_EQ(nmu_data_def_entry_access(category, "All Traffic Limit"), nullptr) << category;
    });
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
}

// The ratio distributions are told apart by their draws: a constant always
// gives its value, an exponential varies around its mean.
TEST_F(IpConfigDefaults, CompressionEntriesAndPingPattern) {
    struct Expect {
        const char *name;
        int method;
        bool constant;
        double ratio_mean;
        double comp_delay, decomp_delay;
    };
    const std::vector<Expect> expects = {
        {"None", IpC_Dgram_Comp_None, false, 0.5, 6e-09, 2e-09},
        {"Default TCP/IP Header Compression", IpC_Dgram_Comp_Tcpip_Header, true, 0.25, 6e-07, 2e-07},
        {"Default Per-Interface Compression", IpC_Dgram_Comp_Per_Interface, false, 0.5, 6e-09, 2e-09},
        {"Default Per-Virtual Circuit Compression", IpC_Dgram_Comp_Per_Virtual_Circuit, false, 0.5, 6e-09, 2e-09},
    };
    int word = 3;
    auto r = run_in_routers([&](const std::string &node) {
        if (node != "r1") return;
        EXPECT_EQ(ip_rte_attr_config_info(&word), &word);
        for (const Expect &want : expects) {
            SCOPED_TRACE(want.name);
            auto *info = entry<IpT_Compression_Info>("IP Compression Information", want.name);
            ASSERT_NE(info, nullptr);
            EXPECT_STREQ(info->name, want.name);
            EXPECT_EQ(info->method, want.method);
            EXPECT_EQ(info->comp_delay, want.comp_delay);
            EXPECT_EQ(info->decomp_delay, want.decomp_delay);
            ASSERT_NE(info->ratio_dist, nullptr);
            const int n = 20000;
            double sum = 0.0, lo = 1e300, hi = -1e300;
            for (int i = 0; i < n; i++) {
                double x = prim_dist_outcome(info->ratio_dist);
                sum += x;
                lo = std::min(lo, x);
                hi = std::max(hi, x);
            }
            if (want.constant) {
                EXPECT_EQ(lo, want.ratio_mean);
                EXPECT_EQ(hi, want.ratio_mean);
            } else {
                EXPECT_NEAR(sum / n, want.ratio_mean, 0.02);
                EXPECT_GT(hi, 2.0 * want.ratio_mean) << "not exponential";
            }
        }
        auto *ping = entry<IpT_Ping_Pattern>(IpC_Ping_Pattern_Category, "Default");
        ASSERT_NE(ping, nullptr);
        EXPECT_STREQ(IpC_Ping_Pattern_Category, "IP Ping Information");
        EXPECT_STREQ(ping->name, "Default");
        EXPECT_EQ(ping->interval, 1.0);
        EXPECT_EQ(ping->packet_size, 64);
        EXPECT_EQ(ping->count, 5);
        EXPECT_EQ(ping->timeout, 20.0);
        EXPECT_EQ(ping->record_route, 0);
        // The IP discovery publishes no queuing profile, and the QoS one no
        // compression entry.
        EXPECT_EQ(nmu_data_def_entry_access("WFQ Profiles", "ToS Based"), nullptr);
    });
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
}

// ---- discovery ----

// Which configuration objects exist decides which defaults are published
// and whether the warning is written; both discoveries are asked by both
// routers, twice each, and an object registering after the first call
// undoes nothing.
TEST_F(IpConfigDefaults, DiscoveryPublishesOnlyWhatNoObjectProvides) {
    struct Case {
        std::vector<const char *> objects;  // registered by r1 before any discovery
        bool qos_defaults, ip_defaults;
    };
    const std::vector<Case> cases = {
        {{}, true, true},
        {{"ip_qos_attribute_object"}, false, true},
        {{"ip_attribute_object"}, true, false},
        {{"ip_qos_attribute_object", "ip_attribute_object"}, false, false},
        {{"ip_qos_attribute"}, true, true},  // the protocol must match whole
    };
    for (const Case &c : cases) {
        std::string label;
        for (const char *o : c.objects) label += std::string(o) + " ";
        SCOPED_TRACE("objects: " + label);
        kt::std_library_reset();
        bool qos_seen = false, ip_seen = false;
        auto r = run_in_routers([&](const std::string &node) {
            if (node == "r1")
                for (const char *o : c.objects) config_object_register(o);
            for (int i = 0; i < 2; i++) {
                ip_rte_qos_attr_config_info(nullptr);
                ip_rte_attr_config_info(nullptr);
            }
            if (node == "r2") {
                // Late objects change nothing.
                config_object_register("ip_qos_attribute_object");
                config_object_register("ip_attribute_object");
                ip_rte_qos_attr_config_info(nullptr);
                ip_rte_attr_config_info(nullptr);
                qos_seen = entry<IpT_Qos_Profile>("WFQ Profiles", "ToS Based") != nullptr &&
                           entry<IpT_Qos_Profile>("FIFO Profiles", "FIFO Profile") != nullptr &&
                           entry<IpT_Car_Profile>("CAR Profiles", "All Traffic Limit") != nullptr;
                ip_seen = entry<IpT_Compression_Info>("IP Compression Information", "None") != nullptr &&
                          entry<IpT_Ping_Pattern>("IP Ping Information", "Default") != nullptr;
            }
        });
        ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
        EXPECT_EQ(qos_seen, c.qos_defaults);
        EXPECT_EQ(ip_seen, c.ip_defaults);
        // The one log entry of either discovery is the missing-object warning.
        const auto &entries = simk::log_entries();
        ASSERT_EQ(entries.size(), c.qos_defaults ? 1u : 0u);
        if (c.qos_defaults) {
            EXPECT_EQ(entries[0].log_id, ip_config_warning_loghndl.log_id);
            EXPECT_NE(entries[0].text.find("'IP QoS Configuration"), std::string::npos) << entries[0].text;
        }
    }
}

// ---- per simulation ----

// Two simulations in one process give the same answers, and the reset gives
// back every block the defaults took.
TEST_F(IpConfigDefaults, EachSimulationStartsAfreshAndTheResetFreesTheDefaults) {
    const int blocks0 = simk::mem_heap_blocks_in_use();
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE("run " + std::to_string(run));
        kt::std_library_reset();
        int published = 0;
        auto r = run_in_routers([&](const std::string &node) {
            if (node != "r1") return;
            ip_rte_qos_attr_config_info(nullptr);
            ip_rte_attr_config_info(nullptr);
            // Direct calls publish new records in place of the old ones;
            // the reset frees both generations.
            ip_rte_queuing_profiles_defaults_register();
            ip_rte_car_profiles_defaults_register();
            ip_rte_compression_info_defaults_register();
            ip_rte_icmp_ping_options_defaults_register();
            for (const char *category : kQueuingCategories)
                published += prim_prg_list_size(nmu_data_def_category_access(category)->entry_list);
        });
        ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
        EXPECT_EQ(published, 10);  // 3 + 3 + 3 shared, 1 FIFO
        EXPECT_EQ(simk::log_entries().size(), 1u) << "the warning of this simulation";
        kt::std_library_reset();
        EXPECT_EQ(simk::mem_heap_blocks_in_use(), blocks0) << "blocks left after the reset";
    }
}

}  // namespace
