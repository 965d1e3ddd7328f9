// The IGMP router group process (ip_igmp_rte_grp), created and fed by a
// real router-interface process under a test IP parent: its group
// membership and retransmission timers, the group-specific queries after
// a leave at the querier, the notifications to a recording PIM-SM
// stand-in (which frees each record) and the end of the group.
// Robustness Variable 2, Query Interval 125 s and Query Response Interval
// 100 tenths give a group membership interval of 260 s; Last Member Query
// Interval 10 tenths and Last Member Query Count 2 give group-specific
// queries 1 s apart and 2 s to the end of a group after a leave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "igmp_test_support.h"

namespace {

using namespace igmpt;

class IpIgmpRteGrp : public mt::FreshLibrary {};

const char *const kGroup = "224.1.1.1";
const char *const kMember = "10.0.0.50";

Params last_member_params() {
    Params p;
    p.lmqc = 2;
    return p;
}

// The group-specific queries the router sent.
std::vector<double> gs_queries(const Outcome &o) { return times_of(o.sent, " r 224.1.1.1 0x11 224.1.1.1 10 @0"); }

TEST_F(IpIgmpRteGrp, ALoneReportEndsTheGroupAfterTheMembershipInterval) {
    const Outcome o = run({router("r", "10.0.0.5", last_member_params())},
                          {{10.0, 0, [](TestIp &ip) { report(ip, kGroup, kMember); }}}, 0, 400.0);
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    EXPECT_EQ(kt::joined(o.pim), "10 r join 224.1.1.1 @0\n270 r leave 224.1.1.1 @0\n");
    EXPECT_TRUE(gs_queries(o).empty());
}

// A leave at the querier: queries at t and t + 1; the membership timer,
// scheduled first, wins the tie with the retransmission timer at t + 2
// and the group ends without a third query. A report at t + 1.5 stops the
// queries and restarts the full interval. A report after the end makes a
// new group process, which notifies its join.
TEST_F(IpIgmpRteGrp, ALeaveAtTheQuerierChecksForMembers) {
    const Outcome ends = run({router("r", "10.0.0.5", last_member_params())},
                             {{10.0, 0, [](TestIp &ip) { report(ip, kGroup, kMember); }},
                              {20.0, 0, [](TestIp &ip) { leave(ip, kGroup, kMember); }},
                              {30.0, 0, [](TestIp &ip) { report(ip, kGroup, kMember); }}},
                             0, 100.0);
    ASSERT_EQ(ends.result.status, 0) << ends.fatal();
    EXPECT_EQ(gs_queries(ends), (std::vector<double>{20, 21}));
    EXPECT_EQ(kt::joined(ends.pim), "10 r join 224.1.1.1 @0\n22 r leave 224.1.1.1 @0\n30 r join 224.1.1.1 @0\n");

    const Outcome kept = run({router("r", "10.0.0.5", last_member_params())},
                             {{10.0, 0, [](TestIp &ip) { report(ip, kGroup, kMember); }},
                              {20.0, 0, [](TestIp &ip) { leave(ip, kGroup, kMember); }},
                              {21.5, 0, [](TestIp &ip) { report(ip, kGroup, kMember); }}},
                             0, 400.0);
    ASSERT_EQ(kept.result.status, 0) << kept.fatal();
    EXPECT_EQ(gs_queries(kept), (std::vector<double>{20, 21}));
    EXPECT_EQ(kt::joined(kept.pim), "10 r join 224.1.1.1 @0\n281.5 r leave 224.1.1.1 @0\n");
}

// At a non-querier a group-specific query sets the membership timer from
// its own "max resp time" (10 tenths x Last Member Query Count 2 = 2 s);
// a second one while checking members changes nothing. The non-querier
// sends no query itself.
TEST_F(IpIgmpRteGrp, AGroupSpecificQueryAtANonQuerierShortensTheTimerOnce) {
    const Outcome o = run({router("r", "10.0.0.5", last_member_params())},
                          {{1.0, 0, [](TestIp &ip) { general_query(ip, 100, "10.0.0.1"); }},
                           {10.0, 0, [](TestIp &ip) { report(ip, kGroup, kMember); }},
                           {20.0, 0, [](TestIp &ip) { gs_query(ip, 10, kGroup, "10.0.0.1"); }},
                           {21.0, 0, [](TestIp &ip) { gs_query(ip, 100, kGroup, "10.0.0.1"); }}},
                          0, 400.0);
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    EXPECT_EQ(kt::joined(o.pim), "10 r join 224.1.1.1 @0\n22 r leave 224.1.1.1 @0\n");
    EXPECT_TRUE(gs_queries(o).empty());
}

// With the efficiency flag set no timer runs: a leave at the querier ends
// the group at once without a query, and at a non-querier the group stays
// to the end of the run.
TEST_F(IpIgmpRteGrp, WithoutTimersALeaveEndsTheGroupAtOnce) {
    const Outcome querier = run({router("r", "10.0.0.5", last_member_params())},
                                {{10.0, 0, [](TestIp &ip) { report(ip, kGroup, kMember); }},
                                 {11.0, 0, [](TestIp &ip) { gs_query(ip, 10, kGroup, "10.0.0.1"); }},
                                 {20.0, 0, [](TestIp &ip) { leave(ip, kGroup, kMember); }}},
                                1, 400.0);
    ASSERT_EQ(querier.result.status, 0) << querier.fatal();
    EXPECT_EQ(kt::joined(querier.pim), "10 r join 224.1.1.1 @0\n20 r leave 224.1.1.1 @0\n");
    EXPECT_TRUE(gs_queries(querier).empty());

    const Outcome non_querier = run({router("r", "10.0.0.5", last_member_params())},
                                    {{1.0, 0, [](TestIp &ip) { general_query(ip, 100, "10.0.0.1"); }},
                                     {10.0, 0, [](TestIp &ip) { report(ip, kGroup, kMember); }},
                                     {11.0, 0, [](TestIp &ip) { gs_query(ip, 10, kGroup, "10.0.0.1"); }},
                                     {20.0, 0, [](TestIp &ip) { leave(ip, kGroup, kMember); }}},
                                    1, 400.0);
    ASSERT_EQ(non_querier.result.status, 0) << non_querier.fatal();
    EXPECT_EQ(kt::joined(non_querier.pim), "10 r join 224.1.1.1 @0\n");
}

// The traces of a group's life at the querier, each %f the interval used.
TEST_F(IpIgmpRteGrp, Traces) {
    const Outcome o = run({router("r", "10.0.0.5", last_member_params())},
                          {{10.0, 0, [](TestIp &ip) { report(ip, kGroup, kMember); }},
                           {11.0, 0, [](TestIp &ip) { report(ip, kGroup, kMember); }},
                           {20.0, 0, [](TestIp &ip) { leave(ip, kGroup, kMember); }}},
                          0, 23.0, {"igmp"});
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    // The debugger's blocks (each opens with "*") that name the group.
    std::string grp_traces, block;
    for (size_t k = 0; k <= o.odb.size(); k++) {
        if (k == o.odb.size() || o.odb[k] == "*") {
            if (block.find("IP Group Address") != std::string::npos) grp_traces += block;
            block = "*\n";
            continue;
        }
        block += o.odb[k] + "\n";
    }
    const std::string grp = "IP Group Address\t\t:\t\t224.1.1.1\nIP Interface    \t\t:\t\t0\n";
    const std::string rexmt_and_query =
        "  Starting the Group Membership Retransmit timer with value, 1.000000 for the above group.\n"
        "  Sending an IGMP Group-Specific Query message for the above group.\n";
    EXPECT_EQ(grp_traces,
              "*\nReceived an IGMP Membership Report message for: \n" + grp +
                  "A local host has joined the above group. Notifying PIM-SM router process.\n"
                  "  Starting the Group Membership timer with value, 260.000000 for the above group.\n"
                  "*\nReceived an IGMP Membership Report message for: \n" +
                  grp +
                  "Restarting the Group Membership timer with value, 260.000000 for the above group.\n"
                  "*\nReceived an IGMP Leave Group message for: \n" +
                  grp + "Restarting the Group Membership timer with value, 2.000000 for the above group.\n" +
                  rexmt_and_query + "*\nGroup Membership Retransmit timer has expired for: \n" + grp + rexmt_and_query +
                  "*\nGroup Membership timer has expired for: \n" + grp +
                  "There are no more any local members for the above group. Notifying PIM-SM router process.\n");
}

// A group process started without the module's IGMP parameters, or
// without its argument record, ends the run.
TEST_F(IpIgmpRteGrp, StartingWithoutParametersOrArgumentEnds) {
    static bool s_with_parameters;
    const struct {
        bool with_parameters;
        std::string lines;
    } cases[] = {
        {false,
         "Error in IGMP Router Group Process: \nPointer to IGMP Attributes is not installed in\n"
         "the module memory.\n"},
        {true,
         "Error in IGMP Router Group Process: \nNo argument memory is passed by IGMP Router Interface "
         "process.\nCan't set 'ip_interface', 'ip_grp_addr', 'pim_sm_process_handle'\nand 'ip_grp_list_ptr' "
         "and statistic handles state variables.\n"},
    };
    for (const auto &c : cases) {
        s_with_parameters = c.with_parameters;
        tm_hooks()["r"] = [](TmHookCtx &h) {
            if (h.invocation != 0) return;
            static IpT_Ptc_Mem ptc;
            static IpT_Igmp_Attributes attrs;
            if (s_with_parameters) prim_pro_modmem_install(&attrs);
            prim_pro_invoke(prim_pro_create("ip_igmp_rte_grp", &ptc), nullptr);
        };
        kt::Scenario s;
        s.module("r");
        EXPECT_EQ(kt::joined(simk::run(mt::with_model_library(s.text())).fatal_lines), c.lines);
    }
}

}  // namespace
