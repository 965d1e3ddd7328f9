// The IP log package and the QoS log package that writes on its handles:
// the ten handles with their limits, every writer's text against the
// expectations in data/ip_log_expected.txt (extracted from the message texts
// document by data/ip_log_expected_extract.py, not produced by the
// packages), the once-only writers, the fatal stop and the node-name lookup.
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ip_addr_v4.h"
#include "ip_cmn_rte_table.h"
#include "ip_notif_log_support.h"
#include "ip_qos_notif_log_support.h"
#include "kernel_test_support.h"
#include "log_text_expectations.h"
#include "model_test_support.h"
#include "nato.h"
#include "results.h"

namespace {

// ---- expectations ----

const std::map<std::string, std::string> &expected_texts() {
    // Read once per test process on first use and shared by the tests afterwards. The map is
    // const, so one test cannot change the expectations of another.
    static const std::map<std::string, std::string> texts =
        mt::log_texts_read(PMSIM_TEST_DATA_DIR "/ip_log_expected.txt");
    return texts;
}

std::string filled(const std::string &key, const std::vector<std::string> &values) {
    // The values are strings that must already look as the writer prints them; a floating-point
    // argument of 12.5, for example, is given as "12.500000".
    return mt::log_text_filled(expected_texts(), key, values);
}

// ---- the network: subnet "campus" with nodes "router" and "server" ----

std::string network(const std::string &extra_attributes = "") {
    // The extra attributes are bare JSON pairs without a leading comma; the comma is added here
    // only when there are some. Both nodes use the same model, so the hook for "ip" fires in the
    // server too.
    return R"({"name":"net","attributes":{"duration":1.0)" +
           (extra_attributes.empty() ? std::string() : "," + extra_attributes) +
           R"(},
      "node_models":{"host":{"modules":[{"name":"ip","process model":"tm_hook"}]}},
      "subnets":[{"name":"campus","nodes":[{"name":"router","model":"host"},{"name":"server","model":"host"}]}]})";
}

using mt::addr;

const IpT_Address kRouterAddr = addr(10, 0, 0, 1);
const IpT_Address kServerAddr = addr(10, 0, 0, 2);
// Never registered in the address table, so looking it up exercises the path for an unknown
// address.
const IpT_Address kNobodyAddr = addr(192, 168, 9, 9);

std::string self_node_name() {
    // Preset to an empty string, so that the comparison with a node name always reads a terminated
    // text.
    char name[64] = "";
    prim_ima_obj_attr_text_get(prim_topo_parent(prim_id_self()), "name", name, sizeof name);
    return name;
}

Objid node_named(const char *name) {
    // Climbs two levels, from the running module to its node and from there to the subnet, so it
    // works only from inside a module of a campus node.
    Objid campus = prim_topo_parent(prim_topo_parent(prim_id_self()));
    return prim_id_from_name(campus, PRIMC_OBJTYPE_NODE, name);
}

// What the router's start-up does before any lookup: "ip_table" with every
// interface address and its node.
void build_ip_table() {
    NatoT_Table *table = nato_table_build_start("ip_table", 1);
    // A failed ASSERT leaves only this helper, not the body that called it. The body goes on, and
    // its node-name lookups then fail as well.
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(nato_table_address_register(table, (int)kRouterAddr, 0, prim_topo_parent(prim_id_self())), 1);
    ASSERT_EQ(nato_table_address_register(table, (int)kServerAddr, 0, node_named("server")), 1);
}

// Runs body once, in the router's ip module at its first invocation.
simk::RunResult run_in_router(const std::function<void()> &body, const std::string &extra_attributes = "") {
    // The body is copied into the hook, which stays in the global hook table after this function
    // has returned.
    tm_hooks()["ip"] = [body](TmHookCtx &c) {
        // Both nodes have a module named "ip", so the node name has to be checked as well as the
        // invocation number; otherwise the body would run a second time in the server.
        if (c.invocation != 0 || self_node_name() != "router") return;
        body();
    };
    return kt::run_text(network(extra_attributes));
}

// One row ties a global log handle to the record the kernel should hold for it. The tests loop
// over these rows, so a new handle needs a row here as well as a new count in the tests that
// expect ten.
struct HandleDef {
    const char *name;
    // A pointer rather than a copy, because the table is built once while the handles get their
    // ids anew in each run.
    Loghandle *handle;
    int category;
    const char *log_class;
    // The simulation attribute that sets this handle's limit. Several handles can share one
    // attribute.
    const char *limit_attr;
};

// The ten handles in creation order.
const std::vector<HandleDef> &handle_defs() {
    // The order matters, because the creation test expects each id to be one above that of the
    // previous row. The configuration limit governs three handles, the protocol limit five, and
    // the low-level and results limits one each. Category and limit do not go together:
    // ip_addr_map_loghndl and ip_kp_error_loghndl are both of category 2 but take different
    // limits.
    static const std::vector<HandleDef> defs = {
        {"ip_addr_map_loghndl", &ip_addr_map_loghndl, 2, "Address_Mapping_via_NATO",
         "IP Configuration Log Message Limit"},
        {"ip_prot_error_loghndl", &ip_prot_error_loghndl, 1, "Protocol_Error", "IP Protocol Log Message Limit"},
        {"ip_prot_warning_loghndl", &ip_prot_warning_loghndl, 1, "Protocol_Warning", "IP Protocol Log Message Limit"},
        {"ip_config_error_loghndl", &ip_config_error_loghndl, 0, "Model_Configuration_Error",
         "IP Configuration Log Message Limit"},
        {"ip_config_warning_loghndl", &ip_config_warning_loghndl, 0, "Model_Configuration_Warning",
         "IP Configuration Log Message Limit"},
        {"ip_kp_error_loghndl", &ip_kp_error_loghndl, 2, "KP_Invocation_Error", "IP Low-Level Log Message Limit"},
        {"ip_results_warn_loghndl", &ip_results_warn_loghndl, 3, "Unexpected_Results", "IP Results Log Message Limit"},
        {"ip_packet_drop_loghndl", &ip_packet_drop_loghndl, 1, "Packet Drop", "IP Protocol Log Message Limit"},
        {"ip_radio_2wireless_intf_loghndl", &ip_radio_2wireless_intf_loghndl, 1,
         "Wireless2Intf_Auto_Assignment_Warning", "IP Protocol Log Message Limit"},
        {"ip_radio_wireless_intf_loghndl", &ip_radio_wireless_intf_loghndl, 1, "Static_Auto_Assignment_Warning",
         "IP Protocol Log Message Limit"},
    };
    return defs;
}

class IpNotifLog : public mt::FreshLibrary {};

// ---- the expectations file itself ----

TEST_F(IpNotifLog, ExpectationsCoverEveryText) {
    // 38 IP texts (one writer has two), the four lines of the fatal stop and
    // the nine QoS texts.
    EXPECT_EQ(expected_texts().size(), 51u);
    // The part after the colon names a variant of the same writer's text. The test that runs the
    // writers cuts it off when it counts which writers were exercised.
    EXPECT_EQ(expected_texts().count("ipnl_rte_table_import_static_tbl_error_log_write:column"), 1u);
    EXPECT_EQ(expected_texts().count("ipnl_rte_table_import_static_tbl_error_log_write:count"), 1u);
}

// ---- handles ----

TEST_F(IpNotifLog, HandlesAreCreatedOnceInOrderWithDefaultLimits) {
    std::vector<int> ids_after_first, ids_after_second;
    size_t handles_after_first = 0, handles_after_second = 0;
    auto r = run_in_router([&] {
        // An id of 0 marks a handle that has not been created. The check fails if handles of an
        // earlier run were still set.
        for (const auto &h : handle_defs()) EXPECT_EQ(h.handle->log_id, 0) << h.name << " before init";
        ip_notif_log_handles_init();
        handles_after_first = simk::log_handles().size();
        for (const auto &h : handle_defs()) ids_after_first.push_back(h.handle->log_id);
        // The second call must leave the ids and the number of handle records unchanged, since
        // several packages may ask for the handles.
        ip_notif_log_handles_init();
        handles_after_second = simk::log_handles().size();
        for (const auto &h : handle_defs()) ids_after_second.push_back(h.handle->log_id);
    });
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    EXPECT_EQ(handles_after_second, handles_after_first) << "the second call created handles";
    EXPECT_EQ(ids_after_second, ids_after_first);
    ASSERT_EQ(ids_after_first.size(), 10u);
    // Ids that rise by exactly one also show that no other handle was created in between.
    for (size_t i = 1; i < ids_after_first.size(); ++i)
        EXPECT_EQ(ids_after_first[i], ids_after_first[i - 1] + 1) << handle_defs()[i].name << " out of order";
    for (const auto &h : handle_defs()) {
        const simk::LogHandleRecord *rec = mt::log_handle_record(*h.handle);
        ASSERT_NE(rec, nullptr) << h.name;
        EXPECT_EQ(rec->subject, "IP") << h.name;
        EXPECT_EQ(rec->log_class, h.log_class) << h.name;
        EXPECT_EQ(rec->category, h.category) << h.name;
        // The limit that holds when the scenario sets none of the four limit attributes.
        EXPECT_EQ(rec->limit, 25) << h.name;
    }
}

// Each limit attribute reaches exactly the handles of its kind.
TEST_F(IpNotifLog, LimitAttributesApplyPerHandle) {
    struct Case {
        std::string attributes;
        std::map<std::string, int> limits;  // by attribute name; absent ones stay 25
    };
    // The map lists only what a case changes, so the loop below also checks that the other handles
    // keep 25. The case with 0 shows that a zero limit is taken as given and not replaced by the
    // default.
    const std::vector<Case> cases = {
        {"\"IP Results Log Message Limit\":5", {{"IP Results Log Message Limit", 5}}},
        {"\"IP Configuration Log Message Limit\":3", {{"IP Configuration Log Message Limit", 3}}},
        {"\"IP Protocol Log Message Limit\":7", {{"IP Protocol Log Message Limit", 7}}},
        {"\"IP Low-Level Log Message Limit\":0", {{"IP Low-Level Log Message Limit", 0}}},
        {"\"IP Configuration Log Message Limit\":11,\"IP Protocol Log Message Limit\":12,"
         "\"IP Results Log Message Limit\":13,\"IP Low-Level Log Message Limit\":14",
         {{"IP Configuration Log Message Limit", 11},
          {"IP Protocol Log Message Limit", 12},
          {"IP Results Log Message Limit", 13},
          {"IP Low-Level Log Message Limit", 14}}},
    };
    for (const auto &c : cases) {
        // Needed before each run of the loop: the initialisation creates nothing when the handles
        // exist, so leftovers would keep the limits of the previous case.
        kt::std_library_reset();
        auto r = run_in_router([] { ip_notif_log_handles_init(); }, c.attributes);
        ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
        for (const auto &h : handle_defs()) {
            const simk::LogHandleRecord *rec = mt::log_handle_record(*h.handle);
            ASSERT_NE(rec, nullptr) << h.name;
            // A handle whose attribute is not in the map must have the default. With the protocol
            // limit at 7, for example, five handles show 7 and the other five 25.
            auto it = c.limits.find(h.limit_attr);
            EXPECT_EQ(rec->limit, it == c.limits.end() ? 25 : it->second) << c.attributes << ": " << h.name;
        }
    }
}

// The limit is what the kernel enforces: with a results limit of 2, only
// two of four packet-insert warnings are stored.
TEST_F(IpNotifLog, EntriesBeyondTheLimitAreNotStored) {
    auto r = run_in_router(
        [] {
            ip_notif_log_handles_init();
            // Four writes on the results handle; the first two reach the limit and the last two
            // are dropped.
            for (int i = 0; i < 4; ++i) ipnl_reswarn_pktinsert(i, i, "10.0.0.1");
            ipnl_reswarn_ttlexp(1, 1, "10.0.0.1", "10.0.0.2");  // same handle: suppressed as well
            ipnl_cfgwarn_intfcfg(1);                            // another handle: stored
        },
        "\"IP Results Log Message Limit\":2");
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    const simk::LogHandleRecord *results = mt::log_handle_record(ip_results_warn_loghndl);
    ASSERT_NE(results, nullptr);
    // Five writes reach this handle, four packet-insert warnings and one TTL warning: 2 are stored
    // and 5 - 2 = 3 counted as suppressed.
    EXPECT_EQ(results->stored, 2);
    EXPECT_EQ(results->suppressed, 3);
    const simk::LogHandleRecord *config = mt::log_handle_record(ip_config_warning_loghndl);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->stored, 1);
}

// ---- every writer ----

struct WriterCase {
    // A key may occur in several rows with different arguments. The static table error, for
    // instance, prints column index 0 as "1" with "Destination Address", while index -1 selects
    // the text about the column count.
    std::string key;    // expected text
    // A pointer, because the row is set up in a table of its own and the id is read through it
    // right after the write.
    Loghandle *handle;  // handle written on
    std::function<void()> write;
    std::vector<std::string> values;  // in the order of the text's conversions
};

TEST_F(IpNotifLog, EveryWriterWritesItsTextWithItsValues) {
    // Declared outside the body because the rows need packet and object ids that exist only during
    // the run, while the comparison takes place after it.
    std::vector<WriterCase> cases;
    std::vector<int> log_ids;
    std::vector<size_t> entries_before;
    auto r = run_in_router([&] {
        // Has to come before the writes: the texts with names such as "campus.server" get them by
        // looking up the address in this table.
        build_ip_table();
        ip_notif_log_handles_init();
        // Supplies real packet and tree ids for the writers that print them. The writers that take
        // the packet itself must show the same two numbers.
        Packet *pk = prim_pk_create(8);
        const int pk_id = prim_pk_id(pk), tree_id = prim_pk_tree_id(pk);
        const std::string pid = std::to_string(pk_id), tid = std::to_string(tree_id);
        Objid router = prim_topo_parent(prim_id_self());
        Objid module = prim_id_self();
        const std::string module_id = std::to_string(module);
        // Two limits apply to new rows. A once-only writer may have a single row, since its second
        // call writes nothing and would break the check for one entry per row. A handle stores at
        // most 25 entries by default; the fullest one here, ip_config_error_loghndl, has 15 rows.
        cases = {
            {"ipnl_cfgerr_multiple_rte_protocol",
             &ip_config_error_loghndl,
             [] { ipnl_cfgerr_multiple_rte_protocol(); },
             {}},
            {"ipnl_cfgerr_defgtwy", &ip_config_error_loghndl, [] { ipnl_cfgerr_defgtwy(); }, {}},
            {"ipnl_cfgwarn_intfcfg2", &ip_config_error_loghndl, [] { ipnl_cfgwarn_intfcfg2(); }, {}},
            {"ipnl_cfgerr_loclgtwy",
             &ip_config_error_loghndl,
             [] { ipnl_cfgerr_loclgtwy("10.0.0.1", "255.255.255.0"); },
             {"10.0.0.1", "255.255.255.0"}},
            {"ipnl_cfgerr_intfnoslot",
             &ip_config_error_loghndl,
             [] { ipnl_cfgerr_intfnoslot("0, 2, 5"); },
             {"0, 2, 5"}},
            {"ipnl_cfgerr_rte_proto_inconsistency",
             &ip_config_error_loghndl,
             [router] { ipnl_cfgerr_rte_proto_inconsistency(router, 3); },
             {"3", "campus", "router"}},
            {"ipnl_cfgerr_rte_proto_inconsistency",
             &ip_config_error_loghndl,
             [] { ipnl_cfgerr_rte_proto_inconsistency(PRIMC_OBJID_INVALID, 0); },
             {"0", "Unknown", "Unknown"}},
            {"ipnl_cfgerr_pim_sm_child_process_not_created",
             &ip_config_error_loghndl,
             [] { ipnl_cfgerr_pim_sm_child_process_not_created(); },
             {}},
            {"ipnl_rte_table_import_inconsistency_log_write",
             &ip_config_error_loghndl,
             [module] { ipnl_rte_table_import_inconsistency_log_write("net-ip_routes", "columns", module, 4); },
             {"net-ip_routes", "columns", module_id, "4"}},
            {"ipnl_rte_table_import_static_tbl_error_log_write:column",
             &ip_config_error_loghndl,
             [] { ipnl_rte_table_import_static_tbl_error_log_write(0, 10); },
             {"10", "1", "Destination Address"}},
            {"ipnl_rte_table_import_static_tbl_error_log_write:column",
             &ip_config_error_loghndl,
             [] { ipnl_rte_table_import_static_tbl_error_log_write(1, 12); },
             {"12", "2", "Subnet Mask"}},
            {"ipnl_rte_table_import_static_tbl_error_log_write:column",
             &ip_config_error_loghndl,
             [] { ipnl_rte_table_import_static_tbl_error_log_write(2, 13); },
             {"13", "3", "Next Hop"}},
            {"ipnl_rte_table_import_static_tbl_error_log_write:count",
             &ip_config_error_loghndl,
             [] { ipnl_rte_table_import_static_tbl_error_log_write(-1, 9); },
             {"9", "3"}},
            {"ipnl_rte_table_import_diff_ntwrk_log_write",
             &ip_config_error_loghndl,
             [] { ipnl_rte_table_import_diff_ntwrk_log_write("net-ip_routes"); },
             {"net-ip_routes"}},
            {"ipnl_cfgwarn_intfcfg", &ip_config_warning_loghndl, [] { ipnl_cfgwarn_intfcfg(4); }, {"4", "4"}},
            {"ipnl_cfgwarn_compcfg", &ip_config_warning_loghndl, [] { ipnl_cfgwarn_compcfg(2); }, {"2", "2", "2"}},
            {"ipnl_cfgwarn_nonrouting_multihomed",
             &ip_config_warning_loghndl,
             [] { ipnl_cfgwarn_nonrouting_multihomed(3); },
             {"3"}},
            {"ipnl_cfgwarn_mcastrcv",
             &ip_config_warning_loghndl,
             [pk_id, tree_id] { ipnl_cfgwarn_mcastrcv(pk_id, tree_id, "224.0.0.9"); },
             {"224.0.0.9", pid, tid}},
            {"ipnl_cfgwarn_intfmultislot",
             &ip_config_warning_loghndl,
             [] { ipnl_cfgwarn_intfmultislot(5, 1, 2); },
             {"5", "1", "2"}},
            {"ipnl_cfgwarn_unknown_comp_scheme",
             &ip_config_warning_loghndl,
             [] { ipnl_cfgwarn_unknown_comp_scheme(6, "Zip"); },
             {"Zip", "6", "Zip", "Zip", "6"}},
            {"ipnl_cfgwarn_ospf_route_noredist",
             &ip_config_warning_loghndl,
             [] { ipnl_cfgwarn_ospf_route_noredist(kServerAddr); },
             {"10.0.0.2", "campus.server"}},
            {"ipnl_rte_table_from_file_log_write",
             &ip_config_warning_loghndl,
             [] { ipnl_rte_table_from_file_log_write(); },
             {}},
            {"ipnl_proterr_nexthop_error",
             &ip_prot_error_loghndl,
             [] { ipnl_proterr_nexthop_error("10.0.0.1"); },
             {"10.0.0.1", "campus.router"}},
            {"ipnl_proterr_nexthop_error",
             &ip_prot_error_loghndl,
             [] { ipnl_proterr_nexthop_error("192.168.9.9"); },
             {"192.168.9.9", "INVALID IP ADDR"}},
            {"ipnl_proterr_major_port_error",
             &ip_prot_error_loghndl,
             [] { ipnl_proterr_major_port_error(3, kServerAddr, 5); },
             {"10.0.0.2", "3", "campus.server", "5", "10.0.0.2", "10.0.0.2"}},
            {"ipnl_proterr_noroute_ripospf",
             &ip_prot_error_loghndl,
             [pk_id, tree_id] { ipnl_proterr_noroute_ripospf("10.0.0.2", "RIP/OSPF/IGRP/STATIC", pk_id, tree_id); },
             {"10.0.0.2", "campus.server", pid, tid}},
            {"ipnl_proterr_noroute_static",
             &ip_prot_error_loghndl,
             [pk_id, tree_id] { ipnl_proterr_noroute_static("10.0.0.1", pk_id, tree_id); },
             {"10.0.0.1", "campus.router", pid, tid}},
            {"ipnl_protwarn_pkformat",
             &ip_prot_warning_loghndl,
             [pk_id, tree_id] { ipnl_protwarn_pkformat(pk_id, tree_id, "wlan_mac"); },
             {pid, tid, "wlan_mac"}},
            {"ipnl_protwarn_mcast_no_major_port_specified",
             &ip_prot_warning_loghndl,
             [pk] { ipnl_protwarn_mcast_no_major_port_specified(pk, addr(224, 1, 2, 3)); },
             {"224.1.2.3", pid, tid}},
            {"ipnl_protwarn_mcast_custom_invalid_application_req",
             &ip_prot_warning_loghndl,
             [] { ipnl_protwarn_mcast_custom_invalid_application_req(); },
             {}},
            {"ipnl_protwarn_mcast_invalid_application_req",
             &ip_prot_warning_loghndl,
             [] { ipnl_protwarn_mcast_invalid_application_req(); },
             {}},
            {"ipnl_protwarn_mcast_invalid_intf",
             &ip_prot_warning_loghndl,
             [] { ipnl_protwarn_mcast_invalid_intf(7); },
             {"7", "7", "7", "7"}},
            {"ipnl_protwarn_mcast_rte_cannot_join_leave_grp",
             &ip_prot_warning_loghndl,
             [] { ipnl_protwarn_mcast_rte_cannot_join_leave_grp("224.0.1.1", 2); },
             {"224.0.1.1", "2"}},
            {"ipnl_protwarn_mcast_cannot_fwd_pkt_to_intf",
             &ip_prot_warning_loghndl,
             [pk] { ipnl_protwarn_mcast_cannot_fwd_pkt_to_intf(pk, 8); },
             {pid, tid, "8", "8", "8", "8", "8"}},
            {"ipnl_protwarn_mcast_custom_rte_invalid_update_req",
             &ip_prot_warning_loghndl,
             [] { ipnl_protwarn_mcast_custom_rte_invalid_update_req(); },
             {}},
            {"ipnl_reswarn_pktinsert",
             &ip_results_warn_loghndl,
             [pk_id, tree_id] { ipnl_reswarn_pktinsert(pk_id, tree_id, "10.0.0.1"); },
             {"10.0.0.1", pid, tid}},
            {"ipnl_reswarn_slot_pktinsert",
             &ip_results_warn_loghndl,
             [pk_id, tree_id] { ipnl_reswarn_slot_pktinsert(pk_id, tree_id, "10.0.0.1", 4); },
             {"10.0.0.1", "4", pid, tid, "4"}},
            {"ipnl_reswarn_ttlexp",
             &ip_results_warn_loghndl,
             [pk_id, tree_id] { ipnl_reswarn_ttlexp(pk_id, tree_id, "10.0.0.1", "10.0.0.2"); },
             {pid, tid, "10.0.0.1", "10.0.0.2"}},
            {"ipnl_firewall_dgram_reject_log_write",
             &ip_packet_drop_loghndl,
             [] { ipnl_firewall_dgram_reject_log_write(); },
             {}},
            {"ipnl_protwarn_radio_staticassignment_req",
             &ip_radio_2wireless_intf_loghndl,
             [] { ipnl_protwarn_radio_staticassignment_req(); },
             {}},
            {"ipnl_protwarn_radio_static_reassign",
             &ip_radio_wireless_intf_loghndl,
             [] { ipnl_protwarn_radio_static_reassign("10.0.0.7", "10.0.1.7"); },
             {"10.0.0.7", "10.0.1.7"}},
            // The QoS writers, on the same handles.
            {"wfqnl_protwarn_pkdropped",
             &ip_prot_warning_loghndl,
             [pk_id, tree_id] { wfqnl_protwarn_pkdropped(pk_id, tree_id); },
             {pid, tid}},
            {"wfqnl_protwarn_missing_port",
             &ip_prot_warning_loghndl,
             [pk_id, tree_id] { wfqnl_protwarn_missing_port(pk_id, tree_id); },
             {pid, tid}},
            {"wfqnl_configwarn_use_bg_traffic",
             &ip_config_warning_loghndl,
             [] { wfqnl_configwarn_use_bg_traffic(); },
             {}},
            {"carnl_protwarn_pk_fragmented",
             &ip_prot_warning_loghndl,
             [pk_id, tree_id] { carnl_protwarn_pk_fragmented(pk_id, tree_id); },
             {pid, tid}},
            {"carnl_configwarn_missing_profile",
             &ip_config_warning_loghndl,
             [] { carnl_configwarn_missing_profile("Gold Limit"); },
             {"Gold Limit", "Gold Limit"}},
            {"rednl_confwarn_threshold_misconfiguration",
             &ip_config_warning_loghndl,
             [] { rednl_confwarn_threshold_misconfiguration("ToS Based"); },
             {"ToS Based"}},
            {"qosnl_confwarn_missing_conf_obj",
             &ip_config_warning_loghndl,
             [] { qosnl_confwarn_missing_conf_obj(); },
             {}},
            {"qosnl_confwarn_stat_dim_exceed",
             &ip_config_warning_loghndl,
             [] { qosnl_confwarn_stat_dim_exceed(12.5, 32); },
             {"12.500000", "32"}},
            {"rsvpnl_no_intf_support", &ip_config_error_loghndl, [] { rsvpnl_no_intf_support(); }, {}},
        };
        for (auto &c : cases) {
            // The entry count before each write marks where that row's entry will be. Together
            // with the count taken after the loop there is one more mark than there are rows.
            entries_before.push_back(simk::log_entries().size());
            c.write();
            // The id is saved as a number during the run, so the later check does not depend on
            // the state of the global handle.
            log_ids.push_back(c.handle->log_id);
        }
        // Closes the last row; without it the difference for the final case could not be formed.
        entries_before.push_back(simk::log_entries().size());
        prim_pk_destroy(pk);
    });
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    // Fails when the body ended early, and so protects the access to i + 1 in the loop below.
    ASSERT_EQ(entries_before.size(), cases.size() + 1);
    const auto &entries = simk::log_entries();
    std::map<std::string, int> written;
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto &c = cases[i];
        // Counted under the writer's name without the variant, so either variant marks the writer
        // as exercised.
        written[c.key.substr(0, c.key.find(':'))]++;
        // Exactly one new entry per call: a writer that stays silent and one that writes twice
        // both stop the test, before the entry is read.
        ASSERT_EQ(entries_before[i + 1], entries_before[i] + 1) << c.key << " wrote no single entry";
        const simk::LogEntry &e = entries[entries_before[i]];
        EXPECT_EQ(e.log_id, log_ids[i]) << c.key << " on the wrong handle";
        // Without this, a handle that was never created would pass the check above, as both ids
        // would be 0.
        EXPECT_NE(e.log_id, 0) << c.key;
        EXPECT_EQ(e.text, filled(c.key, c.values)) << c.key;
    }
    // Every text of the two packages but the one whose label comes from the
    // common route table is checked here (see MajorPortInvalidNamesTheLabel).
    for (const auto &[key, text] : expected_texts()) {
        // Works from the expectations back to the rows, so a text added to the data file without a
        // row here fails. Indexing the map with an unknown writer gives 0, which the check below
        // reports.
        std::string writer = key.substr(0, key.find(':'));
        // These two have tests of their own: the first ends the simulation, and the second needs
        // protocols registered in the common route table.
        if (writer == "ipnl_sim_terminate" || writer == "ipnl_proterr_major_port_invalid") continue;
        EXPECT_GT(written[writer], 0) << key << " not exercised";
    }
}

// The custom protocol is named by its label in the common route table; an
// id that holds no label is shown empty.
TEST_F(IpNotifLog, MajorPortInvalidNamesTheLabel) {
    // Both start at the same value, so the inequality check after the run fails unless the
    // registration gave out two different ids.
    int mesh_id = -1, other_id = -1;
    auto r = run_in_router([&] {
        ip_notif_log_handles_init();
        // Two protocols are registered, so a writer that always printed the first or the last
        // label would be caught.
        mesh_id = Ip_Cmn_Rte_Table_Custom_Rte_Protocol_Register("mesh_rp");
        other_id = Ip_Cmn_Rte_Table_Custom_Rte_Protocol_Register("other_rp");
        ipnl_proterr_major_port_invalid(9, mesh_id);
        ipnl_proterr_major_port_invalid(2, other_id);
        // An id that was not registered here. The entry must still be written, with nothing where
        // the label goes.
        ipnl_proterr_major_port_invalid(4, 12345);
    });
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    EXPECT_NE(mesh_id, other_id);
    const auto &entries = simk::log_entries();
    ASSERT_EQ(entries.size(), 3u);
    for (const auto &e : entries) EXPECT_EQ(e.log_id, ip_prot_error_loghndl.log_id);
    // The port number appears twice in the text and the label once, hence three values for two
    // arguments.
    EXPECT_EQ(entries[0].text, filled("ipnl_proterr_major_port_invalid", {"9", "9", "mesh_rp"}));
    EXPECT_EQ(entries[1].text, filled("ipnl_proterr_major_port_invalid", {"2", "2", "other_rp"}));
    EXPECT_EQ(entries[2].text, filled("ipnl_proterr_major_port_invalid", {"4", "4", ""}));
}

// ---- once-only writers ----

TEST_F(IpNotifLog, OnceOnlyWritersWriteOncePerSimulation) {
    struct Case {
        const char *key;
        std::function<void()> write;
    };
    // Arguments are arbitrary because only the number of entries is checked, except for the first
    // writer, whose text is compared at the end.
    const std::vector<Case> cases = {
        {"ipnl_cfgwarn_mcastrcv", [] { ipnl_cfgwarn_mcastrcv(1, 2, "224.0.0.9"); }},
        {"ipnl_rte_table_from_file_log_write", [] { ipnl_rte_table_from_file_log_write(); }},
        {"ipnl_firewall_dgram_reject_log_write", [] { ipnl_firewall_dgram_reject_log_write(); }},
        {"carnl_protwarn_pk_fragmented", [] { carnl_protwarn_pk_fragmented(3, 4); }},
        {"qosnl_confwarn_stat_dim_exceed", [] { qosnl_confwarn_stat_dim_exceed(1.0, 16); }},
    };
    for (int run = 0; run < 2; ++run) {  // the flags start clear in every simulation
        // Clears the library's state between the two runs. If a once-only flag survived, the
        // second run would count too few entries.
        kt::std_library_reset();
        std::vector<size_t> counts;
        auto r = run_in_router([&] {
            ip_notif_log_handles_init();
            for (const auto &c : cases) {
                // Of these two calls only the first may add an entry, so the count grows by one
                // per row: 1, 2, 3, 4, 5.
                c.write();
                c.write();
                counts.push_back(simk::log_entries().size());
            }
            ipnl_cfgwarn_intfcfg(1);  // an ordinary writer still writes on the same handle
            ipnl_cfgwarn_intfcfg(1);
            counts.push_back(simk::log_entries().size());
        });
        ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
        // The two ordinary writes at the end raise the count from 5 to 7. A count that is too low
        // there would mean that the once-only rule blocks the whole handle and not just the one
        // text.
        EXPECT_EQ(counts, (std::vector<size_t>{1, 2, 3, 4, 5, 7})) << "run " << run;
        ASSERT_EQ(simk::log_entries().size(), 7u);
        // The first entry comes from the first writer, called with packet id 1 and tree id 2; the
        // text names the group before the two ids.
        EXPECT_EQ(simk::log_entries()[0].text, filled("ipnl_cfgwarn_mcastrcv", {"224.0.0.9", "1", "2"}));
    }
}

// The QoS package's handle initialisation creates the IP handles when they
// are missing and changes nothing once they exist.
TEST_F(IpNotifLog, QosHandlesInitCreatesOrKeepsTheIpHandles) {
    // Covers both orders of start-up: the QoS package coming first, and the QoS package finding
    // the handles already created.
    for (bool ip_first : {false, true}) {
        // Without the reset the second pass would start with the handles of the first one.
        kt::std_library_reset();
        std::vector<int> ids_before, ids_after;
        size_t handles_before = 0, handles_after = 0;
        auto r = run_in_router([&] {
            if (ip_first) ip_notif_log_handles_init();
            handles_before = simk::log_handles().size();
            // In the pass without the IP initialisation these ids are not compared, since there is
            // nothing to preserve.
            for (const auto &h : handle_defs()) ids_before.push_back(h.handle->log_id);
            // Called twice on purpose. In the pass where it creates the handles, the second call
            // must not add another ten.
            ip_qos_notif_log_handles_init();
            ip_qos_notif_log_handles_init();
            handles_after = simk::log_handles().size();
            for (const auto &h : handle_defs()) ids_after.push_back(h.handle->log_id);
        });
        ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
        if (ip_first) {
            EXPECT_EQ(handles_after, handles_before);
            EXPECT_EQ(ids_after, ids_before);
        } else {
            // Exactly ten more records means that the QoS package creates the IP handles and none
            // of its own.
            EXPECT_EQ(handles_after, handles_before + 10);
            for (size_t i = 0; i < ids_after.size(); ++i) EXPECT_NE(ids_after[i], 0) << handle_defs()[i].name;
        }
    }
}

// ---- fatal stop ----

TEST_F(IpNotifLog, SimTerminateEndsWithTheFourLines) {
    // Stays false only if the call stops the run from within and control never comes back to the
    // body.
    bool returned = false;
    auto r = run_in_router([&] {
        ipnl_sim_terminate();
        returned = true;
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(returned);
    std::vector<std::string> expect;
    // The expected lines are stored under separate keys, numbered 1 to 4 after the colon. A key
    // that does not exist makes the lookup throw, which fails the test.
    for (int i = 1; i <= 4; ++i) expect.push_back(expected_texts().at("ipnl_sim_terminate:" + std::to_string(i)));
    // Compares the whole list, so an additional fatal line or a different order fails as well.
    EXPECT_EQ(r.fatal_lines, expect);
}

// ---- node-name lookup ----

TEST_F(IpNotifLog, NodeNameOfAnAddress) {
    struct Case {
        IpT_Address address;
        // The size passed to the lookup, including the terminating zero.
        size_t buf_size;
        std::string expect;
    };
    // "campus.server" has 13 characters and needs 14 bytes with its terminator, so size 14 fits
    // exactly. Size 8 leaves room for 7 characters, "campus.", and size 5 for 4, "INVA": the text
    // for unknown addresses is cut in the same way. Size 1 holds only the terminator and gives an
    // empty string.
    const std::vector<Case> cases = {
        {kRouterAddr, 1024, "campus.router"},
        {kServerAddr, 1024, "campus.server"},
        {kNobodyAddr, 1024, "INVALID IP ADDR"},
        {IpC_Address_Invalid, 1024, "INVALID IP ADDR"},
        {kServerAddr, 14, "campus.server"},  // exactly fits
        {kServerAddr, 8, "campus."},         // cut to the buffer
        {kNobodyAddr, 5, "INVA"},
        {kRouterAddr, 1, ""},
    };
    std::vector<std::string> got;
    std::vector<bool> intact;
    auto r = run_in_router([&] {
        build_ip_table();
        for (const auto &c : cases) {
            // Eight guard bytes follow the part that the lookup may use. Filling the whole block
            // with '#' also means that a result without a terminator would read on into the
            // filler.
            std::vector<char> mem(c.buf_size + 8, '#');
            // Passes the size of the case and not that of the block, so the lookup is not told
            // about the guard bytes.
            ipnl_ipaddr_to_nodename(c.address, NmuT_Text_Buf{mem.data(), c.buf_size});
            got.emplace_back(mem.data());
            bool ok = true;
            // Starts right behind the usable part. A single changed byte marks the case as an
            // overrun, even when the text itself is correct.
            for (size_t i = c.buf_size; i < mem.size(); ++i) ok = ok && mem[i] == '#';
            intact.push_back(ok);
        }
    });
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    // Makes sure the body went through the whole table before the results are read by index.
    ASSERT_EQ(got.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(got[i], cases[i].expect) << "case " << i;
        EXPECT_TRUE(intact[i]) << "case " << i << " wrote past its buffer";
    }
}

}  // namespace
