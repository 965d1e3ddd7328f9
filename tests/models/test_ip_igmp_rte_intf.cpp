// The IGMP router-interface process (ip_igmp_rte_intf) under a test IP
// parent: its general queries, the querier election between two routers
// on one test segment, and the hand-over of reports, leaves and
// group-specific queries to the group processes, seen through the group
// processes' notifications to a recording PIM-SM stand-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "igmp_test_support.h"

namespace {

using namespace igmpt;

class IpIgmpRteIntf : public mt::FreshLibrary {};

const char *const kGroup = "224.1.1.1";
const char *const kMember = "10.0.0.50";

// The start-up series: Startup Query Count queries in all at Startup
// Query Interval spacing (at least two, the timer after the first always
// takes the startup interval), then the Query Interval; with the
// efficiency flag set the first query only.
TEST_F(IpIgmpRteIntf, GeneralQueriesOfTheStartUpSeriesAndAfter) {
    const struct {
        int efficiency, sqc;
        std::vector<double> queries;
    } cases[] = {
        {0, 3, {0, 10, 20, 145, 270}},
        {0, 1, {0, 10, 135, 260}},
        {0, 0, {0, 10, 135, 260}},
        {1, 3, {0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("efficiency " + std::to_string(c.efficiency) + ", count " + std::to_string(c.sqc));
        Params p;
        p.sqc = c.sqc;
        p.sqi = 10.0;
        const Outcome o = run({router("r", "10.0.0.1", p)}, {}, c.efficiency, 300.0);
        ASSERT_EQ(o.result.status, 0) << o.fatal();
        EXPECT_EQ(times_of(o.sent, " r 224.0.0.1 0x11 0.0.0.0 100 @0"), c.queries) << kt::joined(o.sent);
        EXPECT_EQ(o.sent.size(), c.queries.size()) << kt::joined(o.sent);
    }
}

// Two routers on one segment: the higher address turns non-querier at the
// lower one's first query and stays silent while it queries; once the
// lower one falls silent (its queries after 300 s are lost), the other
// querier present interval (2 x 125 + 100 / 20 = 255 s after the last
// query heard, at 270 s) passes and the higher one queries at once, then
// every Query Interval.
TEST_F(IpIgmpRteIntf, TheLowerAddressQueriesAndTheOtherTakesOverWhenItFallsSilent) {
    Params p;
    p.sqc = 3;
    p.sqi = 10.0;
    TestIp low = router("low", "10.0.0.1", p), high = router("high", "10.0.0.2", p);
    low.silent_after = 300.0;
    const Outcome o = run({low, high}, {}, 0, 700.0);
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    EXPECT_EQ(times_of(o.sent, " low 224.0.0.1"), (std::vector<double>{0, 10, 20, 145, 270, 395, 520, 645}));
    EXPECT_EQ(times_of(o.sent, " high 224.0.0.1"), (std::vector<double>{0, 525, 650}));
    EXPECT_TRUE(o.logs.empty());
}

// A group-specific query counts only at a non-querier and only from a
// lower address: there it sets the group's timer (max resp time 10 x Last
// Member Query Count 2 = 2 s), so the group ends at 7 s. Anywhere else the
// group lives to 1 + 260 s; from a higher address the query is logged.
TEST_F(IpIgmpRteIntf, GroupSpecificQueriesReachTheGroupOnlyAtANonQuerierFromBelow) {
    static const char *s_src;
    static bool s_non_querier;
    const struct {
        const char *what;
        const char *src;
        bool non_querier;
        double leave_at;
        bool logged;
    } cases[] = {
        {"non-querier, from the lower-addressed querier", "10.0.0.1", true, 7.0, false},
        {"querier, from a lower address", "10.0.0.1", false, 261.0, false},
        {"querier, from its own address", "10.0.0.5", false, 261.0, false},
        {"non-querier, from a higher address", "10.0.0.9", true, 261.0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        s_src = c.src;
        s_non_querier = c.non_querier;
        Params p;
        p.lmqc = 2;
        const Outcome o = run({router("r", "10.0.0.5", p)},
                              {{0.5, 0,
                                [](TestIp &ip) {
                                    if (s_non_querier) general_query(ip, 100, "10.0.0.1");
                                }},
                               {1.0, 0, [](TestIp &ip) { report(ip, kGroup, kMember); }},
                               {5.0, 0, [](TestIp &ip) { gs_query(ip, 10, kGroup, s_src); }}},
                              0, 300.0);
        ASSERT_EQ(o.result.status, 0) << o.fatal();
        EXPECT_EQ(kt::joined(o.pim), "1 r join 224.1.1.1 @0\n" + fmt_time(c.leave_at) + " r leave 224.1.1.1 @0\n");
        ASSERT_EQ(o.logs.size(), c.logged ? 1u : 0u);
        if (c.logged) {
            EXPECT_EQ(o.logs[0],
                      "ERROR(S):\n A Group-Specific Query message is received from\n a router, whose IP address, "
                      "10.0.0.9 is higher\n than this router's address.\n\nACTION(S):\n Ignoring this "
                      "Group-Specific Query message.\n\nSUGGESTION(S):\n If you have made any changes to "
                      "ip_igmp_rte_intf\n process model, make sure that the changes are\n correct. Otherwise, report "
                      "this to Quorin\n Technical Support.\n\n");
        }
    }
}

// The first report of a group creates its group process; a second report
// goes to the same process (one join), whose leave (efficiency flag set)
// ends it; a report of another group creates a process of its own.
TEST_F(IpIgmpRteIntf, OneGroupProcessPerGroup) {
    const Outcome o = run({router("r", "10.0.0.5")},
                          {{1.0, 0, [](TestIp &ip) { report(ip, kGroup, kMember); }},
                           {2.0, 0, [](TestIp &ip) { report(ip, kGroup, "10.0.0.51"); }},
                           {3.0, 0, [](TestIp &ip) { report(ip, "224.2.2.2", kMember); }},
                           {4.0, 0, [](TestIp &ip) { leave(ip, kGroup, kMember); }},
                           {5.0, 0, [](TestIp &ip) { leave(ip, kGroup, kMember); }}},
                          1, 10.0);
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    EXPECT_EQ(kt::joined(o.pim), "1 r join 224.1.1.1 @0\n3 r join 224.2.2.2 @0\n4 r leave 224.1.1.1 @0\n");
    ASSERT_EQ(o.logs.size(), 1u) << "the second leave finds no group";
    EXPECT_NE(o.logs[0].find("message for the group address, 224.1.1.1.\n"), std::string::npos) << o.logs[0];
}

// Leaves and group-specific queries for a group without a process write
// the missing-group entry; a leave at a non-querier is dropped silently.
TEST_F(IpIgmpRteIntf, MessagesForUnknownGroupsAndLeavesAtANonQuerier) {
    const Outcome o = run({router("r", "10.0.0.5")},
                          {{1.0, 0, [](TestIp &ip) { leave(ip, kGroup, kMember); }},
                           {2.0, 0, [](TestIp &ip) { general_query(ip, 100, "10.0.0.1"); }},
                           {3.0, 0, [](TestIp &ip) { gs_query(ip, 10, "224.2.2.2", "10.0.0.1"); }},
                           {4.0, 0, [](TestIp &ip) { report(ip, kGroup, kMember); }},
                           {5.0, 0, [](TestIp &ip) { leave(ip, kGroup, kMember); }}},
                          1, 10.0);
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    EXPECT_EQ(kt::joined(o.pim), "4 r join 224.1.1.1 @0\n") << "the non-querier passes no leave on";
    ASSERT_EQ(o.logs.size(), 2u);
    EXPECT_EQ(o.logs[0],
              "ERROR(S):\n Received a Group-Specific Query or Leave\n message for the group address, 224.1.1.1.\n "
              "But, no information about this group exists\n in the IP group list maintained by this "
              "model.\n\nACTION(S):\n Ignoring this Group-Specific Query or Leave\n message.\n\nSUGGESTION(S):\n If "
              "you have made any changes to ip_igmp_rte_intf\n process model, make sure that the changes are\n "
              "correct. Otherwise, report this to Quorin\n Technical Support.\n\n");
    EXPECT_NE(o.logs[1].find("group address, 224.2.2.2.\n"), std::string::npos) << o.logs[1];
}

// The traces of the start-up query, the query timer and the change to
// non-querier; those "on: " an interface name it.
TEST_F(IpIgmpRteIntf, Traces) {
    Params p;
    p.sqi = 10.0;
    const Outcome o = run({router("r", "10.0.0.5", p)},
                          {{15.0, 0, [](TestIp &ip) { general_query(ip, 100, "10.0.0.1"); }}}, 0, 16.0, {"igmp"});
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    const std::string on = "IP interface\t\t:\t\t0.\n";
    EXPECT_EQ(kt::joined(o.odb), "*\nSending an initial IGMP General Query message on: \n" + on +
                                     "*\nStarting Query timer with Startup Query Interval (10.000000) value on: \n" +
                                     on + "*\nQuery timer has expired. Sending an IGMP General Query message on: \n" +
                                     on + "*\nStarting Query timer with Query Interval (125.000000) value on: \n" + on +
                                     "*\nReceived an IGMP Query message from a router with a lower IP address.\n"
                                     "Local Router IP Address \t:\t\t10.0.0.5\n"
                                     "Remote Router IP Address\t:\t\t10.0.0.1\n"
                                     "*\nStopping the Query timer and changing to Non-Querier mode.\n"
                                     "*\nStarting/Restarting the Other Querier Present timer with 255.000000 value.\n");
}

// Without its argument record the process cannot start.
TEST_F(IpIgmpRteIntf, FirstInvocationWithoutArgumentEnds) {
    static bool s_done;
    s_done = false;
    tm_hooks()["r"] = [](TmHookCtx &c) {
        if (c.invocation != 0) return;
        static IpT_Ptc_Mem ptc;
        prim_pro_invoke(prim_pro_create("ip_igmp_rte_intf", &ptc), nullptr);
        s_done = true;
    };
    kt::Scenario s;
    TestIp r = router("r", "10.0.0.5");
    s.module("r", "tm_hook", module_attrs(r));
    const simk::RunResult result = simk::run(mt::with_model_library(s.text()));
    EXPECT_FALSE(s_done);
    EXPECT_EQ(kt::joined(result.fatal_lines),
              "Error in IGMP Router Interface Process: \nNo argument memory is passed by IP process.\n"
              "Can't set 'ip_interface', 'ip_addr', and\n'pim_sm_process_handle' state variables.\n");
}

}  // namespace
