// IGMP support package: the attribute reader's derived values, warning and
// missing-compound ends, message type classification, the wrapped
// datagram's header, the group element list and the two named pools.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ip_dgram_sup.h"
#include "ip_igmp_support.h"
#include "ip_rte_v4.h"
#include "ip_scenario_run.h"
#include "ip_stand_in.h"
#include "ip_transport_test_support.h"
#include "kernel_test_support.h"
#include "model_test_support.h"

namespace {

// Exercises the IGMP support functions from inside short simulation runs. Every test but the last
// hands a body to run_in_sim, which runs it once in hook module "a"; the body writes what it sees
// into locals captured by reference, and the test asserts on them after the run has ended. The
// module attributes come as JSON text put together by igmp_attrs, so a test chooses the reader's
// input by choosing rows. The last test runs nodes of the shipped models instead and reads the
// attributes of their "ip" modules. Bodies must free what they allocate, because run_in_sim fails
// the test on a non-zero leak count.
struct SupportRun {
    simk::RunResult result;
    std::vector<std::string> logs;
    std::vector<std::string> odb;
};

// The module attributes of a hook module "a": the two IGMP compounds with
// the given rows (an empty text leaves a compound out).
std::string igmp_attrs(const std::string &host_row, const std::string &rte_row) {
    // The comma is written only when the host compound is already in the text, so either compound
    // can stand alone. With both rows empty the result is an empty attributes object, which is
    // still valid JSON.
    std::string a;
    if (!host_row.empty()) a += "\"ip_igmp_host.IGMP Host Attributes\": [" + host_row + "]";
    if (!rte_row.empty())
        a += std::string(a.empty() ? "" : ",") + "\"ip_igmp_rte_intf.IGMP Router Attributes\": [" + rte_row + "]";
    return "\"attributes\": {" + a + "}";
}

const char *const kHostRow = R"({"Robustness Variable": 2, "Unsolicited Report Interval": 10.0})";
// The -1 entries make the reader derive the value. With the 125 s query interval the startup
// interval becomes 125 / 4 = 31.25, and both counts take the robustness variable, 2 with kHostRow.
const char *const kRteRow = R"({"Query Interval": 125.0, "Query Response Interval": 100, "Startup Query Interval": -1.0,
    "Startup Query Count": -1, "Last Member Query Interval": 10, "Last Member Query Count": -1})";

// Runs body at 1.0 s in hook module "a" with the given module and
// simulation attributes and the model library loaded.
SupportRun run_in_sim(std::function<void()> body, const std::string &module_attrs = igmp_attrs(kHostRow, kRteRow),
                      const std::string &sim_attrs = "", bool debug = false) {
    // The hook and the sink below capture nothing and reach this call's body and output through
    // these statics. Each call overwrites them, so a body must not call run_in_sim itself.
    static std::function<void()> s_body;
    static std::vector<std::string> *s_odb;
    SupportRun out;
    s_body = std::move(body);
    s_odb = &out.odb;
    tm_hooks()["a"] = [](TmHookCtx &c) {
        // The first invocation only schedules a self interrupt for 1.0 s; the second one, at that
        // time, runs the body. Later invocations do nothing, so the body runs once, and the
        // duration of 2.0 s leaves room for it.
        if (c.invocation == 0) prim_intrpt_schedule_self(1.0, 0);
        if (c.invocation == 1) s_body();
    };
    kt::Scenario s;
    s.module("a", "tm_hook", module_attrs);
    s.duration = 2.0;
    s.extra_attributes = sim_attrs;
    simk::RunOptions o = mt::with_model_library(s.text());
    // Only the group element test passes true here, because it asserts on the lines collected in
    // odb.
    o.debug = debug;
    o.odb_sink = [](const std::string &l) { s_odb->push_back(l); };
    // Keeps the run's stderr text out of the test output; the captured text is thrown away.
    // googletest allows one stderr capture at a time, so it has to be ended before the next
    // run_in_sim call.
    testing::internal::CaptureStderr();
    out.result = simk::run(o);
    testing::internal::GetCapturedStderr();
    // The texts are copied into the result, so tests compare them without going back to the
    // kernel's global log records.
    for (const auto &entry : simk::log_entries()) out.logs.push_back(entry.text);
    // This check applies to runs that end with a fatal error as well as to normal ones. The name
    // of the leaking kind is printed with the failure.
    for (const auto &leak : out.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    // Drops the body, and with it the references it holds to the caller's locals.
    s_body = nullptr;
    return out;
}

// Has to be called from a body, since it looks up module "a" and creates a log handle. The reader
// returns an allocated record, which is copied by value to the caller and then freed, so the
// result can be checked after the run.
std::string read_attrs(IpT_Igmp_Attributes *out) {
    Loghandle log = prim_prg_log_handle_create(0, "IGMP Host", "Model_Configuration_Warning", 25);
    IpT_Igmp_Attributes *a = ip_igmp_read_attributes(kt::mod("a"), log);
    *out = *a;
    prim_prg_mem_free(a);
    return "";
}

class IpIgmpSupport : public mt::FreshLibrary {};

TEST_F(IpIgmpSupport, AttributesAreReadWithTheirDerivedValues) {
    // Compared character by character, so the line breaks, the leading blanks and the closing
    // empty line are part of the expectation.
    const std::string qri_warning =
        "WARNING(S):\n The number of seconds represented by Query\n Response Interval attribute is greater than\n that "
        "of Query Interval attribute.\n\nACTION(S):\n The value specified for Query Interval\n attribute is being used "
        "for Query Response\n Interval.\n\nPOSSIBLE CAUSE(S):\n The number of seconds specified for Query\n Response "
        "Interval attribute is greater than\n that specified for Query Interval attribute.\n\nSUGGESTION(S):\n Make "
        "sure that the number of seconds\n represented by Query Response Interval\n attribute is less than that of "
        "Query\n Interval attribute.\n\n";
    struct Case {
        const char *name;
        std::string host_row, rte_row, sim_attrs;
        // Filled by position: robustness variable, query interval, response interval, startup
        // interval and count, last member interval and count, unsolicited report interval,
        // efficiency flag.
        IpT_Igmp_Attributes want;
        int warnings;
    };
    // The response interval is in tenths of a second, so its upper bound is the query interval
    // times ten. For 125 s that is 1250: 1300 is cut to 1250 with one warning, while 1250 itself
    // is kept without one. Explicit startup and last member values pass through unchanged. The
    // efficiency flag is 1 when the simulation attribute is absent.
    const std::vector<Case> cases = {
        {"defaults, no efficiency attribute", kHostRow, kRteRow, "", {2, 125.0, 100.0, 31.25, 2, 10.0, 2, 10.0, 1}, 0},
        {"efficiency disabled",
         kHostRow,
         kRteRow,
         R"("IGMP Sim Efficiency": false)",
         {2, 125.0, 100.0, 31.25, 2, 10.0, 2, 10.0, 0},
         0},
        {"response interval cut to the query interval",
         kHostRow,
         R"({"Query Interval": 125.0, "Query Response Interval": 1300, "Startup Query Interval": 10.0,
             "Startup Query Count": 3, "Last Member Query Interval": 20, "Last Member Query Count": 4})",
         R"("IGMP Sim Efficiency": true)",
         {2, 125.0, 1250.0, 10.0, 3, 20.0, 4, 10.0, 1},
         1},
        {"response interval equal to the query interval",
         R"({"Robustness Variable": 3, "Unsolicited Report Interval": 5.0})",
         R"({"Query Interval": 125.0, "Query Response Interval": 1250, "Startup Query Interval": -1.0,
             "Startup Query Count": -1, "Last Member Query Interval": 10, "Last Member Query Count": -1})",
         "",
         {3, 125.0, 1250.0, 31.25, 3, 10.0, 3, 5.0, 1},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at zero, so a body that never ran would fail the comparisons below.
        IpT_Igmp_Attributes got{};
        const SupportRun r = run_in_sim([&got] { read_attrs(&got); }, igmp_attrs(c.host_row, c.rte_row), c.sim_attrs);
        ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
        EXPECT_EQ(got.robustness_variable, c.want.robustness_variable);
        EXPECT_DOUBLE_EQ(got.query_interval, c.want.query_interval);
        EXPECT_DOUBLE_EQ(got.query_response_interval, c.want.query_response_interval);
        EXPECT_DOUBLE_EQ(got.startup_query_interval, c.want.startup_query_interval);
        EXPECT_EQ(got.startup_query_count, c.want.startup_query_count);
        EXPECT_DOUBLE_EQ(got.last_member_query_interval, c.want.last_member_query_interval);
        EXPECT_EQ(got.last_member_query_count, c.want.last_member_query_count);
        EXPECT_DOUBLE_EQ(got.unsolicited_report_interval, c.want.unsolicited_report_interval);
        EXPECT_EQ(got.efficiency_flag, c.want.efficiency_flag);
        // Counts the whole log of the run, so an unexpected entry of another kind fails too. The
        // assertion also guards the access to the first entry.
        ASSERT_EQ((int)r.logs.size(), c.warnings);
        if (c.warnings > 0) {
            EXPECT_EQ(r.logs[0], qri_warning);
        }
    }
}

TEST_F(IpIgmpSupport, AMissingCompoundEndsTheRunWithItsLine) {
    struct Case {
        std::string module_attrs;
        const char *line;
    };
    // The last case leaves out both compounds and still expects the host line, which fixes the
    // order of the checks: host before router.
    const std::vector<Case> cases = {
        {igmp_attrs("", kRteRow), "'IGMP Host Parameters' attribute doesn't exist for this module."},
        {igmp_attrs(kHostRow, ""), "'IGMP Router Parameters' attribute doesn't exist for this module."},
        {igmp_attrs("", ""), "'IGMP Host Parameters' attribute doesn't exist for this module."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        IpT_Igmp_Attributes got{};
        const SupportRun r = run_in_sim([&got] { read_attrs(&got); }, c.module_attrs);
        ASSERT_EQ(r.result.status, 1);
        // Guards the two index accesses below; further fatal lines may follow them.
        ASSERT_GE(r.result.fatal_lines.size(), 2u) << kt::joined(r.result.fatal_lines);
        EXPECT_EQ(r.result.fatal_lines[0], "Error in IGMP support code:");
        EXPECT_EQ(r.result.fatal_lines[1], c.line);
    }
}

TEST_F(IpIgmpSupport, MessagesAreClassifiedAndWrapped) {
    std::string got;
    const SupportRun r = run_in_sim([&got] {
        struct Msg {
            int type, max_resp;
            IpT_Address grp;
        };
        const Msg msgs[] = {{IpC_Igmp_Membership_Query, 100, 0},
                            {IpC_Igmp_Membership_Query, 10, mt::addr(224, 1, 1, 1)},
                            {IpC_Igmp_V2_Membership_Report, 0, mt::addr(224, 1, 1, 1)},
                            {IpC_Igmp_Leave_Group, 0, mt::addr(224, 1, 1, 1)}};
        char line[200];
        for (const Msg &m : msgs) {
            Packet *msg = ip_igmp_create_igmp_msg(m.type, m.max_resp, m.grp);
            // Starts at -1, a value the expected text does not contain, so a classifier that left
            // the flag unwritten would show up.
            int flag = -1;
            const int type = ip_igmp_get_igmp_msg_type(msg, &flag);
            std::snprintf(line, sizeof line, "%#x/%d/%lld ", type, flag, (long long)prim_pk_total_size_get(msg));
            got += line;
            prim_pk_destroy(msg);
        }
        // The datagram takes over the message. Only the datagram is destroyed at the end, and the
        // leak check in run_in_sim requires that to release the message too.
        Packet *dgram =
            ip_igmp_create_ipdgram(ip_igmp_create_igmp_msg(IpC_Igmp_Membership_Query, 100, 0), mt::addr(224, 0, 0, 1));
        IpT_Dgram_Fields *f = nullptr;
        prim_pk_nfd_access(dgram, IpC_Dgram_Fields_Field, &f);
        Packet *msg = nullptr;
        prim_pk_nfd_access(dgram, IpC_Dgram_Data_Field, &msg);
        int max_resp = -1;
        prim_pk_nfd_access(msg, IpC_Igmp_Max_Resp_Time_Field, &max_resp);
        std::snprintf(line, sizeof line,
                      "| dest %s src %x proto %d ttl %d class %d orig %d frag_len %d size %d frag %d comp %d opt %d "
                      "bulk %lld max_resp %d",
                      mt::dotted(f->dest_addr).c_str(), f->src_addr, f->protocol, f->ttl, f->connection_class,
                      f->orig_len, f->frag_len, f->original_size, f->frag, f->comp_method, f->options_present,
                      (long long)prim_pk_bulk_size_get(dgram), max_resp);
        got += line;
        prim_pk_destroy(dgram);
    });
    ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
    // The numbers belong together: the 8-byte message is 64 bits, which is also the datagram's
    // bulk size, and with the 160 bits of a 20-byte IP header it gives the original size of 224.
    EXPECT_EQ(got,
              "0x11/0/64 0x11/1/64 0x16/0/64 0x17/0/64 | dest 224.0.0.1 src fefefefe proto 2 ttl 1 class 0 orig 8 "
              "frag_len 8 size 224 frag 0 comp 0 opt 0 bulk 64 max_resp 100");
}

TEST_F(IpIgmpSupport, GroupElementsAreFoundAndRemovedByGroup) {
    std::string got;
    const SupportRun r = run_in_sim(
        [&got] {
            PrgT_List *list = prim_prg_list_create();
            // The first group is inserted twice, at positions 0 and 2, to show which of two equal
            // elements the lookup and the delete choose.
            for (const char *g : {"224.1.1.1", "224.2.2.2", "224.1.1.1"}) {
                IpT_Igmp_Rte_Grp_Elem *e = ip_igmp_rte_grp_elem_alloc();
                e->grp_addr = ip_address_create(g);
                prim_prg_list_insert(list, e, PRGC_LISTPOS_TAIL);
            }
            IpT_Igmp_Rte_Grp_Elem *first = ip_igmp_rte_get_grp_elem(list, mt::addr(224, 1, 1, 1));
            got += first == prim_prg_list_access(list, 0) ? "first " : "other ";
            got += ip_igmp_rte_get_grp_elem(list, mt::addr(224, 3, 3, 3)) == NULL ? "absent " : "found ";
            // No element has this group, so the size must stay 3. In debug mode the call also
            // prints the warning checked at the end.
            ip_igmp_rte_delete_grp_elem(list, mt::addr(224, 3, 3, 3));
            got += std::to_string(prim_prg_list_size(list)) + " ";
            // Removes the first match only: the element at position 0 goes, and the duplicate
            // stays behind 224.2.2.2.
            ip_igmp_rte_delete_grp_elem(list, mt::addr(224, 1, 1, 1));
            for (int i = 0; i < prim_prg_list_size(list); i++)
                got += mt::dotted(static_cast<IpT_Igmp_Rte_Grp_Elem *>(prim_prg_list_access(list, i))->grp_addr) + " ";
            // The two remaining elements go back to their pool one by one before the list itself
            // is destroyed.
            while (prim_prg_list_size(list) > 0)
                ip_igmp_rte_grp_elem_dealloc(
                    static_cast<IpT_Igmp_Rte_Grp_Elem *>(prim_prg_list_remove(list, PRGC_LISTPOS_HEAD)));
            prim_prg_list_destroy(list);
        },
        igmp_attrs(kHostRow, kRteRow), "", true);
    ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
    EXPECT_EQ(got, "first absent 3 224.2.2.2 224.1.1.1 ");
    const std::vector<std::string> want = {
        "  Warning in IGMP support code: ", "  Trying to delete 224.3.3.3 group address",
        "  information element from the list. But, this", "  element doesn't exist in the list."};
    // Debug mode may print other lines, so only those with one of the warning's words are kept.
    // Each of the four expected lines contains at least one of the three words.
    std::vector<std::string> warning;
    for (const auto &l : r.odb)
        if (l.find("IGMP") != std::string::npos || l.find("element") != std::string::npos ||
            l.find("Trying") != std::string::npos)
            warning.push_back(l);
    EXPECT_EQ(warning, want);
}

TEST_F(IpIgmpSupport, RecordsComeFromTheirNamedPools) {
    std::string got;
    const SupportRun r = run_in_sim([&got] {
        IpT_Igmp_Rte_Grp_Elem *e = ip_igmp_rte_grp_elem_alloc();
        IpT_Igmp_Rte_Pim_Sm_Arg_Mem *m = ip_igmp_rte_pim_sm_arg_mem_alloc();
        // Defining a pool under a name that exists gives back that pool, which is how the test
        // reaches the counters of the allocators. The names must therefore match the package's own
        // exactly; a different name would show 0 instead of 1.
        Pmohandle elems = prim_prg_pmo_define("IpT_Igmp_Rte_Grp_Elem data structures", sizeof *e, 100);
        Pmohandle args = prim_prg_pmo_define("IpT_Igmp_Rte_Pim_Sm_Arg_Mem data structures", sizeof *m, 100);
        got = std::to_string(prim_prg_pmo_in_use(elems)) + " " + std::to_string(prim_prg_pmo_in_use(args)) + " ";
        ip_igmp_rte_grp_elem_dealloc(e);
        ip_igmp_rte_pim_sm_arg_mem_dealloc(m);
        got += std::to_string(prim_prg_pmo_in_use(elems)) + " " + std::to_string(prim_prg_pmo_in_use(args));
    });
    ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
    EXPECT_EQ(got, "1 1 0 0");
}

// The recording stand-in of PIM-SM (test-model library first) reads a
// group process's notification, records it and frees the record.
TEST_F(IpIgmpSupport, ThePimSmStandInRecordsAndFreesNotifications) {
    std::string got;
    const SupportRun r = run_in_sim([&got] {
        // Static, so the memory handed to the child process does not end with the body's stack
        // frame.
        static IpT_Ptc_Mem ptc{};
        Prohandle pim = prim_pro_create("ip_pim_sm", &ptc);
        // The first invocation carries no notification and is recorded as the "setup:0" event.
        prim_pro_invoke(pim, NULL);
        for (int request : {IpC_Igmp_Pim_Sm_Join, IpC_Igmp_Pim_Sm_Leave}) {
            IpT_Igmp_Rte_Pim_Sm_Arg_Mem *note = ip_igmp_rte_pim_sm_arg_mem_alloc();
            note->request = request;
            note->grp_addr = mt::addr(224, 1, 1, 1);
            note->intf_index = 3;
            // The process takes over the note. It is not freed here, and the count of 0 in use at
            // the end shows that the receiver did it.
            prim_pro_invoke(pim, note);
        }
        const PrgT_List *events = ip_stand_in_events();
        for (int i = 0; events != NULL && i < prim_prg_list_size(events); i++) {
            const auto *e = static_cast<const IpT_Stand_In_Event *>(prim_prg_list_access(events, i));
            // One notification yields two events, the request with the interface index 3 and the
            // group. The group's value is an address and is printed dotted, other values as plain
            // numbers.
            got +=
                std::string(e->event) + ":" +
                (std::string(e->event) == "igmp group" ? mt::dotted((IpT_Address)e->value) : std::to_string(e->value)) +
                " ";
        }
        Pmohandle args = prim_prg_pmo_define("IpT_Igmp_Rte_Pim_Sm_Arg_Mem data structures",
                                             sizeof(IpT_Igmp_Rte_Pim_Sm_Arg_Mem), 100);
        got += "in use " + std::to_string(prim_prg_pmo_in_use(args));
        prim_pro_destroy(pim);
    });
    ASSERT_EQ(r.result.status, 0) << kt::joined(r.result.fatal_lines);
    EXPECT_EQ(got, "setup:0 igmp join:3 igmp group:224.1.1.1 igmp leave:3 igmp group:224.1.1.1 in use 0");
}

// The shipped node models carry both IGMP compounds with their defaults,
// and a node's own rows replace them.
TEST_F(IpIgmpSupport, ShippedNodeModelsCarryTheIgmpDefaults) {
    ipscn::Scenario s;
    // Node "m" sets only some attributes in its rows. The ones it leaves out must still come from
    // the model's defaults.
    s.nodes = {R"({"name": "h", "model": "ip_host"})", R"({"name": "r", "model": "ip_router"})",
               R"({"name": "m", "model": "ip_host", "modules": {"ip": {
                   "ip_igmp_host.IGMP Host Attributes": [{"Robustness Variable": 3}],
                   "ip_igmp_rte_intf.IGMP Router Attributes": [{"Query Interval": 60.0, "Startup Query Count": 4}]}}})"};
    // The string returned by the body comes back in o.checked with a line break added, hence the
    // line break at the end of the expected text.
    const ipscn::Outcome o = ipscn::run(s, [] {
        std::string out;
        Loghandle log = prim_prg_log_handle_create(0, "IGMP Host", "Model_Configuration_Warning", 25);
        for (const char *node : {"h.ip", "r.ip", "m.ip"}) {
            IpT_Igmp_Attributes *a = ip_igmp_read_attributes(mt::obj(node), log);
            char line[160];
            std::snprintf(line, sizeof line, "%s: %d %g %g %g %d %g %d %g %d; ", node, a->robustness_variable,
                          a->query_interval, a->query_response_interval, a->startup_query_interval,
                          a->startup_query_count, a->last_member_query_interval, a->last_member_query_count,
                          a->unsolicited_report_interval, a->efficiency_flag);
            out += line;
            prim_prg_mem_free(a);
        }
        return out;
    });
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    // For "m" the derived values follow its own rows: the startup interval is 60 / 4 = 15 and the
    // last member count takes the robustness variable 3, while the startup count stays at the 4 it
    // was given.
    EXPECT_EQ(o.checked,
              "h.ip: 2 125 100 31.25 2 10 2 10 1; r.ip: 2 125 100 31.25 2 10 2 10 1; "
              "m.ip: 3 60 100 15 4 10 3 10 1; \n");
}

}  // namespace
