// The Snoop agent between a scripted IP and a scripted ARP and mobile
// side: what passes, what it caches and resends, what it suppresses, its
// timers, its limits and its printed trace.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "snoop_test_support.h"

namespace {

using snt::ack;
using snt::data;
using snt::Harness;
using snt::on_ports;
using snt::Seg;
using Lines = std::vector<std::string>;

class SnoopRecv : public mt::FreshLibrary {};

// An agent whose timer stays quiet during a short run.
const char *kQuiet = "\"snoop_enable\": 1, \"timeout_int\": 100.0";
constexpr IpT_Address kHop2 = mt::addr(10, 1, 0, 9);

// The sequence numbers of the cached copies, in slot order.
std::vector<unsigned> cached_seqs() {
    std::vector<unsigned> out;
    for (const SnoopT_Cache_Slot &slot : snoop_cache.slots) {
        SnoopT_Tcp_Info info;
        if (slot.pk && snGetTcpInfo(slot.pk, &info) == 0) out.push_back((unsigned)info.seq_num);
    }
    return out;
}

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
    return n;
}

Seg flagged(Seg s, bool syn, bool ack_flag, bool fin, bool rst = false) {
    s.syn = syn;
    s.ack = ack_flag;
    s.fin = fin;
    s.rst = rst;
    return s;
}

// Switched off, the agent passes every datagram both ways as it came, with
// its ICI, caches nothing and prints nothing; only the two arrival counters
// move.
TEST_F(SnoopRecv, DisabledPassesEverythingUnchanged) {
    Harness h(snt::kSnoop, "\"snoop_enable\": 0, \"timeout_int\": 0.1");
    h.down(1.0, data(1000, 100)).down(1.1, data(1000, 100), kHop2);
    h.up(1.2, ack(1000)).up(1.3, ack(1000)).up(1.4, ack(1000, 40));
    h.run(3.0);
    EXPECT_EQ(h.arrivals(), (Lines{"1.000 arp seq 1000 len 100 A ack 1 sent 0 next 10.1.0.5",
                                   "1.100 arp seq 1000 len 100 A ack 1 sent 1 next 10.1.0.9",
                                   "1.200 ip seq 1 len 0 A ack 1000 sent 2", "1.300 ip seq 1 len 0 A ack 1000 sent 3",
                                   "1.400 ip seq 1 len 40 A ack 1000 sent 4"}));
    EXPECT_EQ(h.out(), "");
    EXPECT_EQ(snt::stat_values("mut", "host_pkt_cnt"), (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(snt::stat_values("mut", "mob_pkt_cnt"), (std::vector<double>{0, 1, 2, 3}));
    EXPECT_EQ(snt::stat_values("mut", "curr_cached"), (std::vector<double>{0}));
    EXPECT_EQ(table_free, SnoopC_Table_Entries);
}

// Without a usable "snoop_enable" or "timeout_int" (a zero timeout would
// fire at the same instant for ever) the agent says so, naming its module,
// and passes everything through.
TEST_F(SnoopRecv, UnusableAttributesMakeAPassThrough) {
    struct Case {
        std::string attributes, says;
    };
    const Case cases[] = {
        {"\"timeout_int\": 0.1", "snoop_recv (node.mut): no integer \"snoop_enable\""},
        {"\"snoop_enable\": 1", "snoop_recv (node.mut): \"timeout_int\" is not a positive number of seconds"},
        {"\"snoop_enable\": 1, \"timeout_int\": 0.0",
         "snoop_recv (node.mut): \"timeout_int\" is not a positive number of seconds"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attributes);
        tm_reset();
        kt::std_library_reset();
        Harness h(snt::kSnoop, c.attributes);
        h.down(1.0, data(1000, 100)).up(1.1, ack(1000));
        h.run(2.0);
        EXPECT_EQ(h.out().rfind(c.says, 0), 0u) << h.out();
        EXPECT_EQ(count_of(h.out(), "\n"), 1u) << "nothing else is printed";
        EXPECT_EQ(h.arrivals().size(), 2u);
        EXPECT_EQ(table_free, SnoopC_Table_Entries);
    }
}

// A connection's opening, its pure acknowledgements and FINs carry no data
// from the fixed side, and an upload carries data only from the mobile
// side: the agent follows none of it and passes it all.
TEST_F(SnoopRecv, HandshakeAndUploadLeaveNoState) {
    Harness h(snt::kSnoop, kQuiet);
    h.up(1.0, flagged(ack(0), true, false, false));          // SYN from the mobile host
    h.down(1.1, flagged(data(5000, 0), true, true, false));  // SYN-ACK
    h.up(1.2, ack(5001));
    h.up(1.3, ack(5001, 500));                               // upload data
    h.down(1.4, data(5001, 0));                              // pure acknowledgement
    h.up(1.5, flagged(ack(5001), false, true, true));        // FIN from the mobile host
    h.down(1.6, flagged(data(5001, 0), false, true, true));  // FIN from the fixed host
    h.run(3.0);
    EXPECT_EQ(h.at_side("arp"), (Lines{"arp seq 5000 len 1 SA ack 1 sent 1 next 10.1.0.5",
                                       "arp seq 5001 len 0 A ack 1 sent 4 next 10.1.0.5",
                                       "arp seq 5001 len 1 AF ack 1 sent 6 next 10.1.0.5"}));
    EXPECT_EQ(h.at_side("ip"), (Lines{"ip seq 1 len 1 S ack 0 sent 0", "ip seq 1 len 0 A ack 5001 sent 2",
                                      "ip seq 1 len 500 A ack 5001 sent 3", "ip seq 1 len 1 AF ack 5001 sent 5"}));
    EXPECT_EQ(count_of(h.out(), "Not ack\n"), 1u);
    EXPECT_EQ(count_of(h.out(), "Received packet with unknown connection\n"), 2u);
    EXPECT_EQ(count_of(h.out(), "Fin = 1\n"), 1u);
    EXPECT_EQ(count_of(h.out(), "Cached packet"), 0u);
    EXPECT_EQ(table_free, SnoopC_Table_Entries);
    EXPECT_EQ(snt::stat_values("mut", "curr_cached"), (std::vector<double>{0}));
}

TEST_F(SnoopRecv, FirstDataSegmentCreatesEntryAndCachesIt) {
    Harness h(snt::kSnoop, kQuiet);
    h.down(1.0, data(1000, 100));
    h.at(1.5, [] {
        int index = -1;
        ASSERT_EQ(FindTable((int)snt::kFixed, (int)snt::kMobile, 80, 1025, &index), 1);
        EXPECT_EQ(index, 0);
        EXPECT_EQ(snoop_table[0].last_seq, 1000u);
        EXPECT_EQ(snoop_table[0].last_ack, 1000u);
        EXPECT_EQ(table_free, SnoopC_Table_Entries - 1);
        EXPECT_EQ(cached_seqs(), (std::vector<unsigned>{1000}));
        EXPECT_EQ(snoop_cache.slots[0].next_hop, snt::kMobile);
        EXPECT_DOUBLE_EQ(prim_ev_time(snoop_table[0].timer), 101.0) << "the timer starts with the entry";
    });
    h.run(2.0);
    EXPECT_EQ(h.arrivals(), (Lines{"1.000 arp seq 1000 len 100 A ack 1 sent 0 next 10.1.0.5"}));
    EXPECT_NE(h.out().find("Cached packet at 0\n"), std::string::npos) << h.out();
    EXPECT_EQ(snt::stat_values("mut", "curr_cached"), (std::vector<double>{0, 1}));
}

// A new acknowledgement releases exactly the copies whose end it reaches.
TEST_F(SnoopRecv, NewAckReleasesTheCopiesItCovers) {
    struct Case {
        unsigned ack_num;
        std::vector<unsigned> left;
    };
    for (const Case &c : {Case{1250, {1200, 1300, 1400}}, Case{1300, {1300, 1400}}, Case{1500, {}}}) {
        SCOPED_TRACE(c.ack_num);
        tm_reset();
        kt::std_library_reset();
        Harness h(snt::kSnoop, kQuiet);
        for (unsigned k = 0; k < 5; k++) h.down(1.0 + 0.1 * k, data(1000 + 100 * k, 100));
        h.up(2.0, ack(c.ack_num));
        h.at(2.5, [&c] {
            EXPECT_EQ(cached_seqs(), c.left);
            EXPECT_EQ(snoop_table[0].last_ack, c.ack_num);
            EXPECT_EQ(snoop_cache.current, c.left.size());
        });
        h.run(3.0);
        EXPECT_EQ(h.at_side("ip"), (Lines{"ip seq 1 len 0 A ack " + std::to_string(c.ack_num) + " sent 5"}));
        EXPECT_EQ(count_of(h.out(), "Received new ack \n"), 1u);
        EXPECT_EQ(count_of(h.out(), "Destroy packet at"), 5 - c.left.size());
        EXPECT_EQ(snt::stat_values("mut", "curr_cached").back(), (double)c.left.size());
    }
}

// Over a cache holding a consecutive run at and after the acknowledgement
// number: the first duplicate acknowledgement resends exactly the copy at
// its number (the segment the mobile host is missing; those after it are
// still on their way), with an ICI of its own carrying the next hop stored
// with it (IP's ICI names another hop by then). A pure duplicate is kept
// from the fixed host once a copy went; one with data goes on unchanged, as
// does one for which nothing is cached. Later duplicates resend nothing
// until a new acknowledgement. The timer still resends the whole run from
// the last acknowledgement, up to the first number not cached.
TEST_F(SnoopRecv, FirstDuplicateResendsTheCopyAtItsNumber) {
    struct Up {
        double t;
        Seg seg;
    };
    struct Case {
        const char *name;
        std::vector<unsigned> cached;  // data segments of 100 octets from 1.1 s, 0.1 s apart
        const char *timeout;           // "timeout_int"
        unsigned new_ack;              // at 2.0 s; 0: none
        std::vector<Up> ups;           // from the mobile host after it
        Lines copies;                  // "<time> seq <n> next <hop>" of every copy resent
        Lines at_ip;                   // what reached IP after 2.5 s, without the step number
        size_t lookups;                // "Enter Retrieve" lines
    };
    const std::vector<unsigned> run = {1000, 1100, 1200, 1300};
    const Case cases[] = {
        {"a pure first duplicate: the copy at its number, and it is destroyed",
         run,
         "100.0",
         1100,
         {{3.0, ack(1100)}},
         {"3.000 seq 1100 next 10.1.0.5"},
         {},
         1},
        {"a first duplicate with data: the copy, and it goes on with its ACK flag",
         run,
         "100.0",
         1100,
         {{3.0, ack(1100, 40)}},
         {"3.000 seq 1100 next 10.1.0.5"},
         {"3.000 ip seq 1 len 40 A ack 1100"},
         1},
        {"nothing cached at its number: nothing resent, and it goes on unchanged",
         run,
         "100.0",
         1100,
         {{3.0, ack(1050)}},
         {},
         {"3.000 ip seq 1 len 0 A ack 1050"},
         1},
        {"later duplicates resend nothing",
         run,
         "100.0",
         1100,
         {{3.0, ack(1100)}, {3.1, ack(1100)}, {3.2, ack(1100, 30)}},
         {"3.000 seq 1100 next 10.1.0.5"},
         {"3.200 ip seq 1 len 30 A ack 1100"},
         1},
        {"a new acknowledgement: the next first duplicate resends its copy",
         run,
         "100.0",
         1100,
         {{3.0, ack(1100)}, {3.1, ack(1200)}, {3.2, ack(1200)}},
         {"3.000 seq 1100 next 10.1.0.5", "3.200 seq 1200 next 10.1.0.5"},
         {"3.100 ip seq 1 len 0 A ack 1200"},
         2},
        {"the timer resends the whole run from the last acknowledgement",
         run,
         "1.5",
         1100,
         {},
         {"3.500 seq 1100 next 10.1.0.5", "3.500 seq 1200 next 10.1.0.5", "3.500 seq 1300 next 10.1.0.5"},
         {},
         4},
        {"the timer's run stops at a gap",
         {1000, 1100, 1300},
         "1.5",
         0,
         {},
         {"2.800 seq 1000 next 10.1.0.5", "2.800 seq 1100 next 10.1.0.5"},
         {},
         3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tm_reset();
        kt::std_library_reset();
        Harness h(snt::kSnoop, std::string("\"snoop_enable\": 1, \"timeout_int\": ") + c.timeout);
        double t = 1.0;
        for (unsigned seq : c.cached) h.down(t += 0.1, data(seq, 100));
        // IP's ICI now names kHop2 (an acknowledgement of another
        // connection, which the agent does not follow).
        h.down(t += 0.1, on_ports(data(1, 0), 81, 2000), kHop2);
        if (c.new_ack) h.up(2.0, ack(c.new_ack));
        for (const Up &u : c.ups) h.up(u.t, u.seg);
        h.run(4.0);
        Lines copies, at_ip;
        for (const std::string &a : h.arrivals()) {
            if (a.find(" copy ") != std::string::npos)
                copies.push_back(a.substr(0, 6) + a.substr(a.find("seq "), a.find(" len") - a.find("seq ")) +
                                 a.substr(a.find(" next")));
            if (a.compare(6, 3, "ip ") == 0 && a.compare(0, 5, "2.500") > 0)
                at_ip.push_back(a.substr(0, a.find(" sent")));
        }
        EXPECT_EQ(copies, c.copies);
        EXPECT_EQ(at_ip, c.at_ip);
        EXPECT_EQ((size_t)count_of(h.out(), "Enter Retrieve"), c.lookups) << h.out();
    }
}

// Later duplicates resend nothing: pure ones are destroyed, those with data
// go on unchanged. A new acknowledgement resets the count, so the next
// duplicate resends again: the copy at its number.
TEST_F(SnoopRecv, LaterDuplicatesUntilANewAck) {
    Harness h(snt::kSnoop, kQuiet);
    h.down(1.0, data(1000, 100)).down(1.1, data(1100, 100)).down(1.2, data(1200, 100));
    h.up(2.0, ack(1000));      // first duplicate: resends 1000, destroyed
    h.up(2.1, ack(1000));      // second: destroyed
    h.up(2.2, ack(1000, 30));  // third, with data: goes on
    h.up(2.3, ack(1100));      // new
    h.up(2.4, ack(1100));      // first duplicate again: resends 1100
    h.at(2.5, [] { EXPECT_EQ(snoop_table[0].dup_count, 1); });
    h.run(3.0);
    EXPECT_EQ(h.at_side("ip"), (Lines{"ip seq 1 len 30 A ack 1000 sent 5", "ip seq 1 len 0 A ack 1100 sent 6"}));
    Lines copies;
    for (const std::string &a : h.arrivals())
        if (a.find(" copy ") != std::string::npos) copies.push_back(a);
    EXPECT_EQ(copies, (Lines{"2.000 arp seq 1000 len 100 A ack 1 copy next 10.1.0.5",
                             "2.400 arp seq 1100 len 100 A ack 1 copy next 10.1.0.5"}));
    EXPECT_EQ(count_of(h.out(), "Duplicate ack, not repeat\n"), 2u);
    EXPECT_EQ(count_of(h.out(), "Duplicate ack,repeat pack\n"), 2u);
}

// The fixed host resending a segment the agent still holds reaches no
// further than the agent and restarts the timer; one it no longer holds
// goes on.
TEST_F(SnoopRecv, FixedHostRetransmissionOfACachedSegmentIsAbsorbed) {
    Harness h(snt::kSnoop, "\"snoop_enable\": 1, \"timeout_int\": 10.0");
    h.down(1.0, data(1000, 100)).down(1.1, data(1100, 100));
    h.down(3.0, data(1000, 100));
    h.at(3.5, [] { EXPECT_DOUBLE_EQ(prim_ev_time(snoop_table[0].timer), 13.0); });
    h.up(4.0, ack(1200));
    h.down(5.0, data(1100, 100));
    h.at(5.5, [] {
        EXPECT_EQ(cached_seqs(), std::vector<unsigned>{});
        EXPECT_DOUBLE_EQ(prim_ev_time(snoop_table[0].timer), 15.0);
    });
    h.run(6.0);
    EXPECT_EQ(h.at_side("arp"), (Lines{"arp seq 1000 len 100 A ack 1 sent 0 next 10.1.0.5",
                                       "arp seq 1100 len 100 A ack 1 sent 1 next 10.1.0.5",
                                       "arp seq 1100 len 100 A ack 1 sent 5 next 10.1.0.5"}));
    EXPECT_EQ(count_of(h.out(), "Pkt found in cache\n"), 1u);
}

// With the mobile side silent the timer resends from the last
// acknowledgement every "timeout_int"; it goes on firing, with nothing to
// resend, once everything is acknowledged.
TEST_F(SnoopRecv, TimerResendsFromTheLastAckAndReschedules) {
    Harness h(snt::kSnoop, "\"snoop_enable\": 1, \"timeout_int\": 0.1");
    h.down(1.0, data(1000, 100)).down(1.02, data(1100, 100));
    h.up(1.25, ack(1200));
    h.at(1.5, [] { EXPECT_NEAR(prim_ev_time(snoop_table[0].timer), 1.55, 1e-9); });
    h.run(1.5);
    EXPECT_EQ(
        h.at_side("arp"),
        (Lines{"arp seq 1000 len 100 A ack 1 sent 0 next 10.1.0.5", "arp seq 1100 len 100 A ack 1 sent 1 next 10.1.0.5",
               "arp seq 1000 len 100 A ack 1 copy next 10.1.0.5", "arp seq 1100 len 100 A ack 1 copy next 10.1.0.5",
               "arp seq 1000 len 100 A ack 1 copy next 10.1.0.5", "arp seq 1100 len 100 A ack 1 copy next 10.1.0.5"}));
    Lines times;
    for (const std::string &a : h.arrivals())
        if (a.find(" copy ") != std::string::npos) times.push_back(a.substr(0, 5));
    EXPECT_EQ(times, (Lines{"1.120", "1.120", "1.220", "1.220"}));
    EXPECT_EQ(count_of(h.out(), "Retx Connection 0\n"), 4u) << "1.12, 1.22, 1.35, 1.45";
    EXPECT_EQ(count_of(h.out(), "Retx Data: Ip:"), 4u);
    EXPECT_EQ(count_of(h.out(), "Exit Retrieve 1200\n"), 4u);
}

// A FIN from the fixed host (with or without data) or a RST either way
// frees the connection's entry, its timer and its cached copies; later
// acknowledgements belong to no entry.
TEST_F(SnoopRecv, FinOrRstFreesTheEntryAndItsCopies) {
    struct Case {
        const char *name;
        bool from_ip;
        Seg end;
        const char *mark;
    };
    const Case cases[] = {
        {"data with FIN", true, flagged(data(1200, 50), false, true, true), "Mark connection as finished, 1200\n"},
        {"FIN alone", true, flagged(data(1200, 0), false, true, true), "Mark connection as finished, 1200\n"},
        {"RST from the fixed host", true, flagged(data(1200, 0), false, false, false, true), ""},
        {"RST from the mobile host", false, flagged(ack(1100), false, true, false, true), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tm_reset();
        kt::std_library_reset();
        Harness h(snt::kSnoop, "\"snoop_enable\": 1, \"timeout_int\": 1.0");
        h.down(1.0, data(1000, 100)).down(1.1, data(1100, 100));
        if (c.from_ip)
            h.down(2.0, c.end);
        else
            h.up(2.0, c.end);
        h.at(2.5, [] {
            int index = -1;
            EXPECT_EQ(FindTable((int)snt::kFixed, (int)snt::kMobile, 80, 1025, &index), 0);
            EXPECT_EQ(table_free, SnoopC_Table_Entries);
            EXPECT_EQ(cached_seqs(), std::vector<unsigned>{});
            EXPECT_EQ(prim_ev_pending(snoop_table[0].timer), 0);
        });
        h.up(3.0, ack(1200));
        h.run(5.0);
        const std::string destroying =
            std::string("Destroying connection 0\nDestroy packet at 0\nDestroy packet at 1\n") + c.mark;
        EXPECT_NE(h.out().find(destroying), std::string::npos) << h.out();
        EXPECT_EQ(count_of(h.out(), "Retx Connection"), 0u);
        // A RST from the mobile host is itself the first segment without an entry.
        EXPECT_EQ(count_of(h.out(), "Received packet with unknown connection\n"), c.from_ip ? 1u : 2u);
        EXPECT_EQ(h.at_side(c.from_ip ? "arp" : "ip").size(), c.from_ip ? 3u : 2u) << "the ending segment goes on";
        EXPECT_EQ(snt::stat_values("mut", "curr_cached").back(), 0.0);
    }
}

// With the cache full a segment goes on uncached and the connection's last
// cached number still advances, so a later timer's pass stops at the gap;
// with the table full a new connection goes unfollowed.
TEST_F(SnoopRecv, FullCacheAndFullTable) {
    Harness h(snt::kSnoop, kQuiet);
    h.down(1.0, data(1000, 100)).down(1.001, data(1100, 100));  // connection 0: two copies
    for (int k = 1; k < 99; k++) h.down(1.0 + 0.001 * (k + 1), on_ports(data(1000, 100), 81, 2000 + k));
    h.down(1.2, on_ports(data(1000, 100), 81, 3000));  // the 100th connection: the 101st segment
    h.down(1.3, on_ports(data(1000, 100), 81, 3001));  // the 101st connection
    h.at(1.4, [] {
        EXPECT_EQ(table_free, 0);
        EXPECT_EQ(snoop_cache.current, (unsigned)SnoopC_Cache_Slots);
        int index = -1;
        EXPECT_EQ(FindTable((int)snt::kFixed, (int)snt::kMobile, 81, 3000, &index), 1);
        EXPECT_EQ(FindTable((int)snt::kFixed, (int)snt::kMobile, 81, 3001, &index), 0);
    });
    h.down(1.5, data(1200, 100));  // cache full: goes on uncached
    h.at(1.6, [] { EXPECT_EQ(snoop_table[0].last_seq, 1200u); });
    h.up(2.0, ack(1100));          // releases 1000: a slot frees
    h.down(2.1, data(1300, 100));  // cached in that slot
    h.up(3.0, ack(1100));          // resends 1100
    h.run(4.0);
    EXPECT_EQ(count_of(h.out(), "snCachePkt: Cache full !!"), 2u);
    EXPECT_EQ(count_of(h.out(), "snoop table full !!"), 1u);
    Lines copies;
    for (const std::string &a : h.arrivals())
        if (a.find(" copy ") != std::string::npos) copies.push_back(a);
    EXPECT_EQ(copies, (Lines{"3.000 arp seq 1100 len 100 A ack 1 copy next 10.1.0.5"}));
    EXPECT_EQ(h.at_side("arp").size(), 104u + 1u) << "every datagram from IP went on, and the one copy";
}

// Sequence numbers that cross 2^32 still order: the acknowledgement of the
// segment after the wrap is new and releases the copy before it.
TEST_F(SnoopRecv, SequenceNumbersWrapAround) {
    Harness h(snt::kSnoop, kQuiet);
    h.down(1.0, data(4294967196u, 100)).down(1.1, data(0, 100));
    h.up(2.0, ack(0));
    h.at(2.5, [] { EXPECT_EQ(cached_seqs(), std::vector<unsigned>{0}); });
    h.up(3.0, ack(100));
    h.run(4.0);
    EXPECT_EQ(count_of(h.out(), "Received new ack \n"), 2u);
    EXPECT_EQ(count_of(h.out(), "Duplicate ack"), 0u);
    EXPECT_EQ(count_of(h.out(), "Cached packet at"), 2u);
}

// Two datagrams that IP sends at the same instant with its one reused ICI
// reach ARP each with its own next hop, and so do their copies later.
TEST_F(SnoopRecv, EachDatagramKeepsItsOwnNextHop) {
    Harness h(snt::kSnoop, kQuiet);
    h.down(1.0, data(1000, 100), snt::kMobile).down(1.0, on_ports(data(5000, 100), 81, 2000), kHop2);
    h.up(2.0, ack(1000)).up(2.1, on_ports(ack(5000), 81, 2000));
    h.run(3.0);
    EXPECT_EQ(
        h.at_side("arp"),
        (Lines{"arp seq 1000 len 100 A ack 1 sent 0 next 10.1.0.5", "arp seq 5000 len 100 A ack 1 sent 1 next 10.1.0.9",
               "arp seq 1000 len 100 A ack 1 copy next 10.1.0.5", "arp seq 5000 len 100 A ack 1 copy next 10.1.0.9"}));
}

// Datagrams that carry no TCP segment pass untouched and silently; one
// without "data" is reported and passes.
TEST_F(SnoopRecv, OtherPayloadsPassAndMissingDataIsReported) {
    Seg udp = data(0, 200), none = data(0, 0), icmp = data(0, 0);
    udp.body = Seg::Udp;
    none.body = Seg::None;
    icmp.body = Seg::None;
    icmp.protocol = 1;
    Seg udp_up = udp, none_up = none;
    std::swap(udp_up.src, udp_up.dest);
    std::swap(none_up.src, none_up.dest);
    Harness h(snt::kSnoop, kQuiet);
    h.down(1.0, udp).up(1.1, udp_up).down(1.2, icmp).down(1.3, none).up(1.4, none_up);
    h.run(2.0);
    EXPECT_EQ(h.arrivals(), (Lines{"1.000 arp udp sent 0 next 10.1.0.5", "1.100 ip udp sent 1",
                                   "1.200 arp no data sent 2 next 10.1.0.5", "1.300 arp no data sent 3 next 10.1.0.5",
                                   "1.400 ip no data sent 4"}));
    EXPECT_EQ(h.out(),
              "Unable to extract TCP packet from ipSnoop_Data: Unable to get data from IP datagram OR get ICI next "
              "addr fail"
              "Unable to extract TCP packet from ipUnable to get data from IP datagram ");
}

// The agent above the generator on the path to the mobile hosts: a segment
// the generator drops during its window is resent by the agent's timer
// until one copy gets through after the window, with the next hop stored
// with it; the generator forwards each copy with the agent's own ICI.
TEST_F(SnoopRecv, LossesBelowTheAgentAreRepairedByItsTimer) {
    kt::Scenario middle;
    middle.module("snoop", "snoop_recv", "\"attributes\": {\"snoop_enable\": 1, \"timeout_int\": 0.1}")
        .module("peg", "peg", "\"attributes\": {\"peg_send_drop_rate\": 1, \"peg_recv_drop_rate\": 0}");
    middle.stream("ip", 0, "snoop", 0)
        .stream("snoop", 1, "peg", 2)
        .stream("peg", 1, "arp", 0)
        .stream("arp", 0, "peg", 1)
        .stream("peg", 2, "snoop", 1)
        .stream("snoop", 0, "ip", 0);
    Harness h(middle);
    h.down(2.5, data(1000, 100)).up(2.55, ack(1100));
    h.down(3.25, data(1100, 100));  // dropped, and every copy until 5.0
    h.up(5.1, ack(1200));
    h.run(6.0);
    EXPECT_EQ(h.at_side("arp"), (Lines{"arp seq 1000 len 100 A ack 1 sent 0 next 10.1.0.5",
                                       "arp seq 1100 len 100 A ack 1 copy next 10.1.0.5"}));
    EXPECT_EQ(h.arrivals()[2].substr(0, 9), "5.050 arp");
    EXPECT_EQ(h.at_side("ip"), (Lines{"ip seq 1 len 0 A ack 1100 sent 1", "ip seq 1 len 0 A ack 1200 sent 3"}));
    EXPECT_EQ(snt::stat_values("peg", "send_drop_pkcnt").back(), 18.0) << "the segment and 17 copies, 3.35 to 4.95";
    EXPECT_EQ(snt::stat_values("snoop", "curr_cached").back(), 0.0);
}

// The trace of one scripted exchange: two segments, a new acknowledgement,
// two duplicates (the first resends 1100, with one cache lookup), the
// timeout at 1.9 (resends the run from 1100: 1100, then nothing at 1200),
// the last acknowledgement and the FIN, which cancels the timer.
TEST_F(SnoopRecv, TraceOfAnExchange) {
    Harness h(snt::kSnoop, "\"snoop_enable\": 1, \"timeout_int\": 0.5");
    h.down(1.0, data(1000, 100)).down(1.1, data(1100, 100));
    h.up(1.2, ack(1100)).up(1.3, ack(1100)).up(1.4, ack(1100));
    h.up(2.0, ack(1200));
    h.down(2.1, flagged(data(1200, 0), false, true, true));
    h.run(3.0);
    // 192.0.2.10 and 10.1.0.5 print as the signed integers of their bits.
    EXPECT_EQ(h.out(),
              "Data: Ip: src -1073741302, port 80, dest 167837701, port 1025 ici_addr 167837701 \n"
              "Data: Tcp: data_len 100, seq 1000, ack_seq 1, syn 0, fin 0\n"
              "Cached packet at 0\n"
              "Data: Ip: src -1073741302, port 80, dest 167837701, port 1025 ici_addr 167837701 \n"
              "Data: Tcp: data_len 100, seq 1100, ack_seq 1, syn 0, fin 0\n"
              "Cached packet at 1\n"
              "Ack: Ip: src 167837701, port 1025, dest -1073741302, port 80\n"
              "Ack: Tcp: data_len 0, seq 1, ack_seq 1100, syn 0, fin 0\n"
              "Received new ack \n"
              "Destroy packet at 0\n"
              "Ack: Ip: src 167837701, port 1025, dest -1073741302, port 80\n"
              "Ack: Tcp: data_len 0, seq 1, ack_seq 1100, syn 0, fin 0\n"
              "Duplicate ack, not repeat\n"
              "Enter Retrieve 1100\n"
              "Retrieve packet at 1\n"
              "Ack: Ip: src 167837701, port 1025, dest -1073741302, port 80\n"
              "Ack: Tcp: data_len 0, seq 1, ack_seq 1100, syn 0, fin 0\n"
              "Duplicate ack,repeat pack\n"
              "Retx Connection 0\n"
              "Enter Retrieve 1100\n"
              "Retrieve packet at 1\n"
              "Retx Data: Ip: src -1073741302, port 80, dest 167837701, port 1025 ici_addr 167837701 \n"
              "Retx Data: Tcp: data_len 100, seq 1100, ack_seq 1, syn 0, fin 0\n"
              "Enter Retrieve 1200\n"
              "Exit Retrieve 1200\n"
              "Ack: Ip: src 167837701, port 1025, dest -1073741302, port 80\n"
              "Ack: Tcp: data_len 0, seq 1, ack_seq 1200, syn 0, fin 0\n"
              "Received new ack \n"
              "Destroy packet at 1\n"
              "Data: Ip: src -1073741302, port 80, dest 167837701, port 1025 ici_addr 167837701 \n"
              "Data: Tcp: data_len 1, seq 1200, ack_seq 1, syn 0, fin 1\n"
              "Destroying connection 0\n"
              "Mark connection as finished, 1200\n");
}

// A timeout whose code names no entry is reported and does nothing else.
TEST_F(SnoopRecv, TimeoutOutsideTheTable) {
    Harness h(snt::kSnoop, kQuiet);
    h.at(1.0, [] {
        snHandleTimeout(SnoopC_Table_Entries);
        snHandleTimeout(-1);
    });
    h.run(2.0);
    EXPECT_EQ(h.out(), "Retx Connection 100\nInvalid table index 100\nRetx Connection -1\nInvalid table index -1\n");
    EXPECT_TRUE(h.arrivals().empty());
}

// Clearing the ACK flag changes nothing else of the datagram: not its
// header, not its size, not its data.
TEST_F(SnoopRecv, StripTcpAckClearsOnlyTheAckFlag) {
    Harness h(snt::kSnoop, kQuiet);
    h.at(1.0, [] {
        Packet *dg = snt::dgram(ack(1100, 40));
        const Pk_Size size = prim_pk_total_size_get(dg);
        SnoopT_Tcp_Info before, after;
        ASSERT_EQ(snGetTcpInfo(dg, &before), 0);
        EXPECT_EQ(snStripTcpAck(dg), 0);
        ASSERT_EQ(snGetTcpInfo(dg, &after), 0);
        EXPECT_EQ(after.ack, 0);
        after.ack = before.ack;
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
        EXPECT_EQ(prim_pk_total_size_get(dg), size);
        Packet *seg = nullptr, *payload = nullptr;
        ASSERT_EQ(prim_pk_nfd_access(dg, "data", &seg), -1);
        ASSERT_EQ(prim_pk_nfd_access(seg, "data", &payload), -1);
        EXPECT_EQ(prim_pk_total_size_get(payload), 320);
        prim_pk_destroy(dg);

        Seg none = ack(1100);
        none.body = Seg::None;
        Packet *empty = snt::dgram(none);
        EXPECT_EQ(snStripTcpAck(empty), 1);
        prim_pk_destroy(empty);
    });
    h.run(2.0);
    EXPECT_EQ(h.out(), "Unable to extract TCP packet from ip");
}

}  // namespace
