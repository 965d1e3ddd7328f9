// The IGMP host process (ip_igmp_host) under a test IP parent: the
// membership requests and the received datagrams come through its
// IpT_Ptc_Mem, and every datagram it hands to IP is recorded with its
// time, destination, type, group, "max resp time" and interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "igmp_test_support.h"

namespace {

using namespace igmpt;

class IpIgmpHost : public mt::FreshLibrary {};

const char *const kGroup = "224.1.1.1";
const char *const kOtherHost = "10.0.0.77";

std::string joined(const std::vector<std::string> &v) { return kt::joined(v); }

// Unsolicited reports: one at the join, then Robustness Variable - 1 more
// at Unsolicited Report Interval spacing, but at least two while timers
// run; with the efficiency flag set (or no such simulation attribute) only
// the first.
TEST_F(IpIgmpHost, UnsolicitedReportsFollowTheRobustnessVariable) {
    const struct {
        int efficiency, rv;
        std::vector<double> reports;
    } cases[] = {
        {0, 2, {5, 15}}, {0, 3, {5, 15, 25}}, {0, 1, {5, 15}}, {1, 2, {5}}, {-1, 3, {5}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("efficiency " + std::to_string(c.efficiency) + ", rv " + std::to_string(c.rv));
        Params p;
        p.rv = c.rv;
        const Outcome o = run({host("ip", p)}, {{5.0, 0, [](TestIp &ip) { join(ip, kGroup); }}}, c.efficiency, 100.0);
        ASSERT_EQ(o.result.status, 0) << o.fatal();
        EXPECT_EQ(times_of(o.sent, " ip 224.1.1.1 0x16 224.1.1.1 0 @0"), c.reports) << joined(o.sent);
        EXPECT_EQ(o.sent.size(), c.reports.size()) << joined(o.sent);
    }
}

// Two applications join and leave: one report series; the second leave
// removes the element and sends the Leave Group message (this host
// reported last). A later report from another host finds no element.
TEST_F(IpIgmpHost, OnlyTheLastLeaveOfAGroupActs) {
    const Outcome o = run({host("ip")},
                          {{5.0, 0, [](TestIp &ip) { join(ip, kGroup); }},
                           {6.0, 0, [](TestIp &ip) { join(ip, kGroup); }},
                           {7.0, 0, [](TestIp &ip) { app_leave(ip, kGroup); }},
                           {8.0, 0, [](TestIp &ip) { app_leave(ip, kGroup); }},
                           {9.0, 0, [](TestIp &ip) { report(ip, kGroup, kOtherHost); }}},
                          0, 100.0);
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    EXPECT_EQ(joined(o.sent), "5 ip 224.1.1.1 0x16 224.1.1.1 0 @0\n8 ip 224.0.0.2 0x17 224.1.1.1 0 @0\n")
        << "the unsolicited repetition due at 15 went with the element";
    ASSERT_EQ(o.logs.size(), 1u);
    EXPECT_NE(o.logs[0].find("IP group, 224.1.1.1 and IP interface, 0."), std::string::npos) << o.logs[0];
}

// A leave for a group never joined on that interface (here: joined on the
// other one) writes the missing-group entry and sends nothing.
TEST_F(IpIgmpHost, ALeaveNeverJoinedIsLoggedAndSendsNothing) {
    Params p;
    p.interfaces = 2;
    const Outcome o =
        run({host("ip", p)},
            {{5.0, 0, [](TestIp &ip) { join(ip, kGroup, 1); }}, {6.0, 0, [](TestIp &ip) { app_leave(ip, kGroup, 0); }}},
            1, 10.0);
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    EXPECT_EQ(joined(o.sent), "5 ip 224.1.1.1 0x16 224.1.1.1 0 @1\n");
    ASSERT_EQ(o.logs.size(), 1u);
    EXPECT_EQ(o.logs[0],
              "ERROR(S):\n Received a IGMP Membership Report message or\n a Leave request from an application for "
              "the\n IP group, 224.1.1.1 and IP interface, 0.\n But, no information for this group is found\n in the "
              "list maintained by this model.\n\nACTION(S):\n Ignoring the IGMP Membership Report message or\n the "
              "Leave request.\n\nSUGGESTION(S):\n If you have made any changes to ip_igmp_host\n process model, make "
              "sure that the changes\n are correct. Otherwise, report this to Quorin\n Technical Support.\n\n");
}

// Queries: a general query is answered for every group of the receiving
// interface within "max resp time" / 10 s, and by nothing when there is
// none; a group-specific query only for its group on its interface.
TEST_F(IpIgmpHost, QueriesAreAnsweredPerGroupAndInterfaceWithinTheBound) {
    Params p;
    p.interfaces = 2;
    const Outcome none =
        run({host("ip", p)}, {{20.0, 0, [](TestIp &ip) { general_query(ip, 100, "10.0.0.1"); }}}, 1, 40.0);
    ASSERT_EQ(none.result.status, 0) << none.fatal();
    EXPECT_TRUE(none.sent.empty()) << joined(none.sent);

    const Outcome o = run({host("ip", p)},
                          {{1.0, 0, [](TestIp &ip) { join(ip, "224.1.1.1"); }},
                           {2.0, 0, [](TestIp &ip) { join(ip, "224.2.2.2"); }},
                           {3.0, 0, [](TestIp &ip) { join(ip, "224.3.3.3", 1); }},
                           {20.0, 0, [](TestIp &ip) { general_query(ip, 100, "10.0.0.1"); }},
                           {40.0, 0, [](TestIp &ip) { gs_query(ip, 10, "224.3.3.3", "10.0.0.1", 0); }},
                           {50.0, 0, [](TestIp &ip) { gs_query(ip, 10, "224.3.3.3", "10.0.0.1", 1); }}},
                          1, 60.0);
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    ASSERT_EQ(o.sent.size(), 6u) << joined(o.sent);
    for (const char *grp : {"224.1.1.1", "224.2.2.2"}) {
        const auto answers = times_of(o.sent, std::string(" 0x16 ") + grp + " 0 @0");
        ASSERT_EQ(answers.size(), 2u) << grp;
        EXPECT_GT(answers[1], 20.0) << grp;
        EXPECT_LE(answers[1], 30.0) << grp;
    }
    const auto third = times_of(o.sent, " 0x16 224.3.3.3 0 @1");
    ASSERT_EQ(third.size(), 2u) << "the query on interface 0 is ignored: " << joined(o.sent);
    EXPECT_GT(third[1], 50.0);
    EXPECT_LE(third[1], 51.0);
}

// A second query while an answer is pending: an earlier pending answer
// stays, a later one is brought forward to the new bound.
TEST_F(IpIgmpHost, APendingAnswerIsOnlyBroughtForward) {
    const struct {
        const char *what;
        int first, second;
    } cases[] = {{"the earlier answer is not moved", 1, 100}, {"the later answer is brought forward", 100, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        static int first, second;
        first = c.first;
        second = c.second;
        const Outcome o = run({host("ip")},
                              {{1.0, 0, [](TestIp &ip) { join(ip, kGroup); }},
                               {20.0, 0,
                                [](TestIp &ip) {
                                    general_query(ip, first, "10.0.0.1");
                                    gs_query(ip, second, kGroup, "10.0.0.1");
                                }}},
                              1, 60.0);
        ASSERT_EQ(o.result.status, 0) << o.fatal();
        const auto reports = times_of(o.sent, " 0x16 224.1.1.1 0 @0");
        ASSERT_EQ(reports.size(), 2u) << joined(o.sent);
        EXPECT_GT(reports[1], 20.0);
        EXPECT_LE(reports[1], 20.1);
    }
}

// Another member's report while this host's answer is pending suppresses
// the answer, and this host, no longer the last reporter, leaves silently.
TEST_F(IpIgmpHost, AnotherMembersReportSuppressesTheAnswerAndTheLeave) {
    const Outcome o = run({host("ip")},
                          {{1.0, 0, [](TestIp &ip) { join(ip, kGroup); }},
                           {20.0, 0,
                            [](TestIp &ip) {
                                general_query(ip, 100, "10.0.0.1");
                                report(ip, kGroup, kOtherHost);
                            }},
                           {40.0, 0, [](TestIp &ip) { app_leave(ip, kGroup); }}},
                          1, 60.0);
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    EXPECT_EQ(joined(o.sent), "1 ip 224.1.1.1 0x16 224.1.1.1 0 @0\n");
    EXPECT_TRUE(o.logs.empty()) << o.logs[0];
}

// Two hosts on one segment: the report of the first answer suppresses the
// second's, whichever draws the shorter delay.
TEST_F(IpIgmpHost, OnOneSegmentOneHostAnswersForTheGroup) {
    TestIp a = host("a"), b = host("b");
    a.addr = ip_address_create("10.0.0.5");
    b.addr = ip_address_create("10.0.0.6");
    const Outcome o = run({a, b},
                          {{1.0, 0, [](TestIp &ip) { join(ip, kGroup); }},
                           {1.0, 1, [](TestIp &ip) { join(ip, kGroup); }},
                           {20.0, 0, [](TestIp &ip) { general_query(ip, 100, "10.0.0.1"); }},
                           {20.0, 1, [](TestIp &ip) { general_query(ip, 100, "10.0.0.1"); }}},
                          1, 60.0);
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    ASSERT_EQ(o.sent.size(), 3u) << joined(o.sent);
    EXPECT_GT(std::stod(o.sent[2]), 20.0);
    EXPECT_TRUE(o.logs.empty());
}

// A report whose hand-over to IP has not run when the run ends (a fatal
// end in the same event) is freed with its datagram; so are the group
// table and the attribute record of the host still alive.
TEST_F(IpIgmpHost, WhatIsPendingAtTheEndOfTheRunIsFreed) {
    const Outcome o = run({host("ip")},
                          {{5.0, 0,
                            [](TestIp &ip) {
                                join(ip, kGroup);
                                join(ip, kGroup, 9);
                            }}},
                          0, 10.0);
    EXPECT_NE(o.fatal().find("IP named interface index 9"), std::string::npos) << o.fatal();
    EXPECT_TRUE(o.sent.empty()) << kt::joined(o.sent);
}

// The run ends on what the host cannot serve.
TEST_F(IpIgmpHost, FatalEnds) {
    const struct {
        const char *what;
        int interfaces;
        void (*step)(TestIp &);
        std::string lines;
    } cases[] = {
        {"no interface rows", 0, nullptr, "Error in IGMP Host Process:\nNo IP interfaces are specified for this node"},
        {"a join on an interface the node lacks", 1, [](TestIp &ip) { join(ip, kGroup, 5); },
         "Error in IGMP Host Process:\nA group request or an IGMP message for an unknown interface:\n"
         "IP named interface index 5, which this node does not have."},
        {"a query on an interface the node lacks", 1, [](TestIp &ip) { general_query(ip, 100, "10.0.0.1", -1); },
         "Error in IGMP Host Process:\nA group request or an IGMP message for an unknown interface:\n"
         "IP named interface index -1, which this node does not have."},
        {"a request code it does not know", 1, [](TestIp &ip) { membership(ip, 7, kGroup); },
         "Error in IGMP Host Process:\nAn invalid event has occured."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Params p;
        p.interfaces = c.interfaces;
        std::vector<Step> steps;
        if (c.step) steps.push_back({1.0, 0, c.step});
        const Outcome o = run({host("ip", p)}, steps, 1, 10.0);
        EXPECT_EQ(o.fatal(), c.lines + "\n");
    }
}

// The traces of a join, a general query and a leave, and the diagnostic's
// group table.
TEST_F(IpIgmpHost, TracesAndDiagnostic) {
    const Outcome o = run({host("ip")},
                          {{1.0, 0, [](TestIp &ip) { join(ip, kGroup); }},
                           {2.0, 0, [](TestIp &ip) { prim_pro_diag(ip.igmp); }},
                           {3.0, 0, [](TestIp &ip) { general_query(ip, 100, "10.0.0.1"); }},
                           {20.0, 0, [](TestIp &ip) { app_leave(ip, kGroup); }}},
                          1, 30.0, {"igmp"});
    ASSERT_EQ(o.result.status, 0) << o.fatal();
    const std::string grp_lines = "IP Group Address\t\t:\t\t224.1.1.1\nIP Interface    \t\t:\t\t0\n";
    EXPECT_EQ(joined(o.odb), "*\nReceived a Join request from an application for: \n" + grp_lines +
                                 "*\nAdding group membership information for: \n" + grp_lines +
                                 "to the table, which is maintained by IGMP Host process.\n"
                                 "*\nSending an IGMP Unsolicited Membership Report message for: \n" +
                                 grp_lines +
                                 "Starting Delay timer for the above group.\n"
                                 "*\nContents of group membership information list: \n"
                                 "IP Group Address\t\tIP Interface\t# of Apps Joined\n"
                                 "----------------\t------------\t----------------\n"
                                 "  224.1.1.1               \t\t0   \t\t\t1\n"
                                 "*\nAn IGMP General Query message is received on interface 0.\n"
                                 "Starting delay timer for the following group(s): \n"
                                 "IP Group Address\t\tIP Interface\n"
                                 "----------------\t\t------------\n"
                                 "  224.1.1.1               \t\t0\n"
                                 "  Starting delay timers for the above group(s).\n"
                                 "*\nDelay timer expired for: \n" +
                                 grp_lines +
                                 "  Sending an IGMP Membership Report message for the above group.\n"
                                 "*\nReceived a Leave request from an application for: \n" +
                                 grp_lines + "*\nRemoving the group membership information for: \n" + grp_lines +
                                 "from the table, which is maintained by IGMP Host process.\n"
                                 "*\nSending an IGMP Leave Group message for: \n" +
                                 grp_lines);
}

}  // namespace
