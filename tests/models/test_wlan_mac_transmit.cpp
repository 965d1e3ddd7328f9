// The transmit side of the wireless LAN MAC wlan_mac: admission into the
// higher-layer queue, and the frames it builds and sends (fragments,
// durations, its own allocation vector, RTS, CTS and ACK, addressing in a
// subnet with an access point, the output streams, retransmissions and
// the retry-limit drop), run inside the MAC's own process and watched at
// a recording node.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wlan_mac_test_support.h"

namespace {

using wt::Frame;
using wt::frames;
using wt::Node;
using wt::Step;
using WlanMacTest = wt::WlanMacTest;
using Values = std::vector<std::pair<double, double>>;

// Durations are compared in seconds. This tolerance is a millionth of a microsecond: it absorbs
// floating-point rounding, yet an error of even one bit time (0.5 us at 2 Mbit/s) still fails.
constexpr double kTol = 1e-12;

// A held station (Node::hold): it sends only what a test step sends.
Node station(const std::string &name, double x, int address) { return wt::station(name, x, address, true); }

using wt::recorder;

// The ids of the packets the ARP stand-in of a node sent, in order.
std::vector<int> sent_ids(const std::string &node) {
    std::vector<int> ids;
    // The node name is closed off by the text after it, so "sta1" does not pick up lines of a node
    // called "sta10". What follows the prefix has to begin with the id: std::stoi reads the
    // leading digits and throws if there are none.
    const std::string prefix = "arp " + node + " sent ";
    for (const auto &l : tm_journal())
        if (l.rfind(prefix, 0) == 0) ids.push_back(std::stoi(l.substr(prefix.size())));
    return ids;
}

// Reads the higher-layer queue from head to tail without removing anything, so a step may call it
// and the MAC carries on undisturbed. The ids can be compared with sent_ids to see which packets
// were admitted and in which order.
std::vector<int> queued_ids(const WlanT_Mac_State *sv) {
    std::vector<int> ids;
    for (int k = 0; k < prim_prg_list_size(sv->hld_list_ptr); ++k)
        ids.push_back(prim_pk_id(static_cast<WlanT_Hld_List_Elem *>(prim_prg_list_access(sv->hld_list_ptr, k))->pkptr));
    return ids;
}

// A pulse of each value at its time.
Values pulses(const Values &samples) {
    // The MAC writes such a statistic twice at one instant, the value and then zero. {0.1, 1.0}
    // becomes (0.1, 1.0), (0.1, 0.0). A value that is itself zero, as for a dropped empty packet,
    // still gives two samples, so the drop stays visible.
    Values out;
    for (const auto &[t, v] : samples) {
        out.push_back({t, v});
        out.push_back({t, 0.0});
    }
    return out;
}

// ASSERT_EQ returns only from this helper, not from the calling test, which goes on after a failed
// run. That is why the tests check sizes with their own ASSERT_EQ before they index into results.
void expect_ok(const simk::RunResult &r) { ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines) << r.error; }

// ---- admission ----

TEST_F(WlanMacTest, AdmissionDropsOversizedEmptyAndOverflowingPackets) {
    Node a = station("sta1", 0.0, 1), b = station("sta2", 3.0, 2);
    // Walk through sta1: 20000 bits whole is too large and 0 is empty, so both are dropped. 8000
    // and 16000 fill the queue to 24000; another 8000 would make 32000 and is dropped; 6000 brings
    // it to exactly 30000 and is admitted.
    a.buffer = 30000;  // frag -1: a packet's first fragment is the packet
    a.packets = "0.1 20000 9;0.2 0 9;0.3 8000 9;0.4 16000 9;0.5 8000 9;0.6 6000 9";
    // The size check looks at the first fragment, so the same 20000-bit packet that sta1 refuses
    // is admitted here. The two empty packets are both dropped, the second to show that it adds no
    // further log entry.
    b.frag = 256;  // a 20000-bit packet's first fragment has 2048 bits
    b.packets = "0.1 20000 9;0.2 0 9;0.3 0 9";
    std::vector<int> queue[2];
    int total[2] = {}, logged[2] = {};
    // The step runs later, inside wt::run, when the loop is over. So k is captured by value, while
    // the result arrays are captured by reference and have to outlive the run. At 0.9 s the last
    // arrival, at 0.6 s, has been handled.
    for (int k = 0; k < 2; ++k)
        wt::drive(k == 0 ? "sta1" : "sta2", {Step{0.9, [&, k](WlanT_Mac_State *sv) {
                                                      queue[k] = queued_ids(sv);
                                                      total[k] = sv->total_hlpk_size;
                                                      logged[k] = sv->drop_pkt_entry_log_flag;
                                                  }}});
    const simk::RunResult r = wt::run({a, b});
    expect_ok(r);

    const std::vector<int> ids_a = sent_ids("sta1"), ids_b = sent_ids("sta2");
    ASSERT_EQ(ids_a.size(), 6u);
    ASSERT_EQ(ids_b.size(), 3u);
    // Indices 2, 3 and 5 are the packets of 8000, 16000 and 6000 bits. The refused fifth packet
    // does not keep the smaller sixth one out.
    EXPECT_EQ(queue[0], (std::vector<int>{ids_a[2], ids_a[3], ids_a[5]})) << "first in, first out";
    EXPECT_EQ(total[0], 30000) << "a full buffer still admits up to its size";
    EXPECT_EQ(queue[1], std::vector<int>{ids_b[0]});
    EXPECT_EQ(total[1], 20000);
    EXPECT_EQ(logged[0], 1);
    EXPECT_EQ(logged[1], 1);

    EXPECT_EQ(wt::stat_values("lan.sta1.mac", "Wireless Lan.Dropped Data Packets (packets/sec)"),
              pulses({{0.1, 1.0}, {0.2, 1.0}, {0.5, 1.0}}));
    // The empty packet at 0.2 counts as one packet but as zero bits, so the two drop statistics
    // have the same number of samples.
    EXPECT_EQ(wt::stat_values("lan.sta1.mac", "Wireless Lan.Dropped Data Packets (bits/sec)"),
              pulses({{0.1, 20000.0}, {0.2, 0.0}, {0.5, 8000.0}}));
    EXPECT_EQ(wt::stat_values("lan.sta2.mac", "Wireless Lan.Dropped Data Packets (bits/sec)"),
              pulses({{0.2, 0.0}, {0.3, 0.0}}));
    EXPECT_EQ(wt::stat_values("lan.sta1.mac", "Wireless Lan.Hld Queue Size (packets)"),
              (Values{{0.3, 1.0}, {0.4, 2.0}, {0.6, 3.0}}))
        << "a level, not a pulse";
    // Load counts admitted packets only: the times here and those of the dropped packets above are
    // disjoint and together cover all six arrivals.
    EXPECT_EQ(wt::stat_values("lan.sta1.mac", "Wireless Lan.Load (packets)"),
              pulses({{0.3, 1.0}, {0.4, 1.0}, {0.6, 1.0}}));
    EXPECT_EQ(wt::stat_values("lan.sta1.mac", "Wireless Lan.Load (bits/sec)"),
              pulses({{0.3, 8000.0}, {0.4, 16000.0}, {0.6, 6000.0}}));

    // One entry per MAC, at its first drop only.
    const std::string text =
        "SYMPTOMS(S):\n Wireless LAN MAC layer discarded some packets due to\n  insufficient buffer capacity. \n\n "
        "This may lead to: \n - application data loss.\n - higher layer packet retransmission.\n\n REMDEDIAL ACTION "
        "(S): \n 1. Reduce Network laod. \n 2. User higher speed wireless lan. \n 3. Increase buffer capacity\n";
    const auto &entries = simk::log_entries();
    // Five packets are dropped in all, three at sta1 and two at sta2, but each MAC sets its
    // drop_pkt_entry_log_flag at its first drop and writes no second entry.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].owner, "lan.sta1.mac");
    EXPECT_DOUBLE_EQ(entries[0].time, 0.1);
    EXPECT_EQ(entries[1].owner, "lan.sta2.mac");
    EXPECT_DOUBLE_EQ(entries[1].time, 0.2);
    for (const auto &e : entries) {
        EXPECT_EQ(e.text, text);
        // Log ids count from one while the vector of handles counts from zero, hence the
        // subtraction.
        const simk::LogHandleRecord &h = simk::log_handles()[(size_t)e.log_id - 1];
        EXPECT_EQ(h.category, 0);
        EXPECT_EQ(h.subject, "Wireless Lan");
        EXPECT_EQ(h.log_class, "Data packet Drop");
        EXPECT_EQ(h.limit, 128);
    }
}

// ---- frames ----

// What the MAC holds after one call of a step.
struct After {
    // Taken relative to the MAC's own clock, so that expected values do not depend on when the
    // step ran. The other fields start at -1, a value the tests never expect, so an entry that was
    // not filled in stands out.
    double nav_ahead = 0.0;  // nav_duration - current_time
    int expected = -1, to_send = -1, retry_limit = -1, last_type = -1;
};

// Copies the values out at once, because the next transmit call overwrites them in the state. Call
// it straight after the call it is meant to describe.
After after(const WlanT_Mac_State *sv) {
    return After{sv->nav_duration - sv->current_time, sv->expected_frame_type, sv->wlan_flags->data_frame_to_send,
                 sv->retry_limit, sv->last_frametx_type};
}

// Sends every queued packet, fragment after fragment, each fragment
// acknowledged as reception would (its count goes down).
void send_all_acked(WlanT_Mac_State *sv, std::vector<After> &seen) {
    // Both conditions are needed: the list holds packets not yet started, the buffer the unsent
    // fragments of the current one. A packet leaves the list when its first fragment is built, so
    // the list can be empty with fragments still to go.
    while (prim_prg_list_size(sv->hld_list_ptr) > 0 || prim_sar_buf_size(sv->fragmentation_buffer_ptr) > 0) {
        wlan_frame_transmit(sv);
        seen.push_back(after(sv));
        // Every pass counts as one acknowledged data frame, so use this helper only where no RTS
        // is sent and the packets are not broadcast: an RTS has no fragment to count, and
        // broadcast fragments are counted down by the MAC itself. Each call must also take
        // something from the list or the buffer, or the loop does not end.
        sv->num_fragments--;
    }
}

// Four unicast packets around the fragmentation threshold of 256 bytes (2048 bits) are sent in one
// step. Each frame is then checked against a table of sequence number, fragment number, size and
// duration, together with the state the MAC was left in.
TEST_F(WlanMacTest, PacketsAreCutIntoFragmentsThatAnnounceTheirExchange) {
    Node a = station("sta1", 0.0, 1);
    a.frag = 256;
    a.packets = "0.1 10000 9;0.1 2048 9;0.1 4096 9;0.1 8000 9";
    wt::record_frames();
    std::vector<After> seen;
    wt::drive("sta1", {Step{0.2, [&seen](WlanT_Mac_State *sv) { send_all_acked(sv, seen); }}});
    const simk::RunResult r = wt::run({a, recorder()});
    expect_ok(r);

    struct Want {
        int seq, frag;
        long long body;
        int more;
        double dur;
    };
    // last covers the ACK: 112 bits at 1 Mbit/s plus 11 us, 123 us. more covers this ACK, the next
    // fragment and its ACK: 2 * 112 + 3 * 11 + 1152 = 1409 us, where 1152 us is 2304 bits at 2
    // Mbit/s. The next fragment is taken as full-sized: fragment 3 of the first packet announces
    // 1409 us although only 1808 body bits follow.
    const double last = 123e-6, more = 1409e-6;
    const Want want[] = {
        {1, 0, 2048, 1, more}, {1, 1, 2048, 1, more}, {1, 2, 2048, 1, more},
        {1, 3, 2048, 1, more}, {1, 4, 1808, 0, last},  // 10000 bits: four full fragments and the remainder
        {2, 0, 2048, 0, last},                         // exactly the threshold: not fragmented
        {3, 0, 2048, 1, more}, {3, 1, 2048, 0, last},  // twice the threshold: two full fragments
        {4, 0, 2048, 1, more}, {4, 1, 2048, 1, more}, {4, 2, 2048, 1, more},
        {4, 3, 1856, 0, last},  // 8000 bits: and never an RTS with "Rts Threshold" -1
    };
    const std::vector<int> ids = sent_ids("sta1");
    // Sequence numbers start at one, so entry 0 is only a filler that lets the table be indexed by
    // sequence number.
    const int id_of_seq[] = {0, ids[0], ids[1], ids[2], ids[3]};
    ASSERT_EQ(seen.size(), std::size(want));
    ASSERT_EQ(frames().size(), std::size(want));
    Values sent_bits;
    for (size_t k = 0; k < std::size(want); ++k) {
        SCOPED_TRACE(k);
        const Frame &f = frames()[k];
        const Want &w = want[k];
        EXPECT_EQ(f.type, WlanC_Data);
        EXPECT_EQ(f.accept, 1);
        EXPECT_EQ(f.stream, 1) << "2 Mbit/s";
        EXPECT_EQ(f.tx_rate, 2e6);
        EXPECT_EQ(f.data.sequence_number, w.seq);
        EXPECT_EQ(f.data.fragment_number, w.frag);
        EXPECT_EQ(f.body_bits, w.body);
        // The frame is its body plus a 256-bit header, which is why a full fragment of 2048 bits
        // goes out as 2304.
        EXPECT_EQ(f.bits, w.body + 256);
        EXPECT_EQ(f.data.more_frag, w.more);
        EXPECT_NEAR(f.data.duration, w.dur, kTol);
        EXPECT_EQ(f.data.retry, 0);
        EXPECT_EQ(f.data.order, 1);
        EXPECT_EQ(f.data.tods, 0);
        EXPECT_EQ(f.data.fromds, 0);
        EXPECT_EQ(f.data.address1, 9);
        EXPECT_EQ(f.data.address2, 1);
        EXPECT_EQ(f.data.address3, 0);
        EXPECT_EQ(f.packet_id, id_of_seq[w.seq]);
        // The sender's vector also covers the frame being sent, while the duration field starts at
        // its end. For a full fragment that is 1409 + 1152 = 2561 us, for the 1808-bit remainder
        // 123 + 1032 = 1155 us.
        EXPECT_NEAR(seen[k].nav_ahead, w.dur + (double)(w.body + 256) / 2e6, kTol) << "own allocation vector";
        EXPECT_EQ(seen[k].expected, WlanC_Ack);
        EXPECT_EQ(seen[k].to_send, k + 1 == std::size(want) ? 0 : 1) << "cleared once nothing is left";
        EXPECT_EQ(seen[k].retry_limit, 7);
        sent_bits.push_back({0.2, (double)(w.body + 256)});
    }
    EXPECT_EQ(wt::stat_values("lan.sta1.mac", "Wireless Lan.Data Traffic Sent (bits/sec)"), pulses(sent_bits));
    // Four packets give eight samples because each delay is followed by a zero. Later fragments of
    // a packet add nothing: the delay is recorded once, not per frame.
    EXPECT_EQ(wt::stat_values("lan.sta1.mac", "Wireless Lan.Media Access Delay (sec)").size(), 8u) << "one per packet";
    // Every packet arrived at 0.1 and was sent at 0.2, so each delay is 0.1 s. The closing zeros
    // of the pulses are skipped.
    for (const auto &[t, v] : wt::stat_values("lan.sta1.mac", "Wireless Lan.Media Access Delay (sec)"))
        if (v != 0.0) {
            EXPECT_NEAR(v, 0.1, kTol);
        }
    // The level falls by one per packet, not per fragment: the twelve frames sent at 0.2 give only
    // four steps down.
    EXPECT_EQ(wt::stat_values("lan.sta1.mac", "Wireless Lan.Hld Queue Size (packets)"),
              (Values{{0.1, 1}, {0.1, 2}, {0.1, 3}, {0.1, 4}, {0.2, 3}, {0.2, 2}, {0.2, 1}, {0.2, 0}}));
}

// One packet above the RTS threshold and one below it are sent. Calling transmit twice for the
// first shows the order RTS, then data, with the CTS flag deciding which of the two is built.
TEST_F(WlanMacTest, RtsReservesTheWholeExchangeAndTheDataFollowsTheCts) {
    Node a = station("sta1", 0.0, 1);
    // The threshold is set in bytes and packets are given in bits: 8000 bits is above 4000 and
    // takes the RTS and the long retry limit, 2000 is below it and takes neither.
    a.rts = 500;  // 4000 bits
    a.long_retry = 3;
    a.packets = "0.1 8000 9;0.1 2000 9";
    wt::record_frames();
    std::vector<After> seen;
    wt::drive("sta1", {Step{0.2, [&seen](WlanT_Mac_State *sv) {
                                wlan_frame_transmit(sv);  // the RTS
                                seen.push_back(after(sv));
                                sv->wlan_flags->cts_received = 1;  // as a CTS for this station would
                                wlan_frame_transmit(sv);           // the data frame
                                seen.push_back(after(sv));
                                sv->wlan_flags->cts_received = 0;
                                // Ends the first exchange as its ACK would. With the fragment
                                // count back down, the next call takes the second packet from the
                                // queue.
                                sv->num_fragments--;
                                wlan_frame_transmit(sv);  // below the threshold: no RTS
                                seen.push_back(after(sv));
                            }}});
    expect_ok(wt::run({a, recorder()}));
    ASSERT_EQ(frames().size(), 3u);
    const Frame &rts = frames()[0];
    EXPECT_EQ(rts.type, WlanC_Rts);
    EXPECT_EQ(rts.bits, 160);
    EXPECT_EQ(rts.stream, 0);
    EXPECT_EQ(rts.tx_rate, 1e6);
    // The RTS reserves the CTS, the data frame and the ACK: 112 + 4128 + 112 us plus three times
    // 11 us is 4385 us. The 4128 us is 8000 + 256 bits at 2 Mbit/s.
    EXPECT_NEAR(rts.control.duration, 4385e-6, kTol);
    EXPECT_EQ(rts.control.rx_addr, 9);
    EXPECT_EQ(rts.control.tx_addr, 1);
    EXPECT_EQ(rts.control.retry, 0);
    // The station's own vector adds the RTS itself, 160 bits at 1 Mbit/s.
    EXPECT_NEAR(seen[0].nav_ahead, 4385e-6 + 160e-6, kTol);
    EXPECT_EQ(seen[0].expected, WlanC_Cts);
    EXPECT_EQ(seen[0].retry_limit, 3) << "the long limit";
    EXPECT_EQ(seen[0].last_type, WlanC_Rts);
    EXPECT_EQ(frames()[1].type, WlanC_Data);
    EXPECT_EQ(frames()[1].body_bits, 8000);
    EXPECT_EQ(seen[1].expected, WlanC_Ack);
    EXPECT_EQ(seen[1].last_type, WlanC_Data);
    EXPECT_EQ(frames()[2].type, WlanC_Data);
    EXPECT_EQ(frames()[2].body_bits, 2000);
    EXPECT_EQ(seen[2].retry_limit, 7) << "the short limit";
    // One RTS gives one pulse. The two data frames leave the control statistics untouched.
    EXPECT_EQ(wt::stat_values("lan.sta1.mac", "Wireless Lan.Control Traffic Sent (bits/sec)"), pulses({{0.2, 160.0}}));
    EXPECT_EQ(wt::stat_values("lan.sta1.mac", "Wireless Lan.Control Traffic Sent (packets/sec)"), pulses({{0.2, 1.0}}));
}

// Responses are sent from state that reception would have set: the type to send, the peer's
// address, the duplicate mark and the allocation vector. The test sets these by hand, with no
// packet queued at the station.
TEST_F(WlanMacTest, CtsAndAckReserveUpToTheAllocationVector) {
    wt::record_frames();
    std::vector<After> seen;
    // Starts at -1 so that the zero checked at the end can only come from the MAC clearing the
    // pending response.
    int fresp = -1;
    wt::drive("sta1",
              {Step{0.2, [&](WlanT_Mac_State *sv) {
                        struct Response {
                            int type, duplicate;
                            double nav;
                        };
                        for (const Response &rsp : {Response{WlanC_Cts, 0, 0.003}, Response{WlanC_Ack, 1, 0.002},
                                                    Response{WlanC_Ack, 0, 0.001}}) {
                            sv->fresp_to_send = rsp.type;
                            sv->duplicate_entry = rsp.duplicate;
                            sv->remote_sta_addr = 7;
                            // Preset to a nonzero type so that the zero seen afterwards shows that
                            // sending a response clears the expectation.
                            sv->expected_frame_type = WlanC_Ack;
                            // The vector is an absolute time, so it is set from the MAC's clock,
                            // with a different length in each pass to tell the three frames apart.
                            sv->nav_duration = sv->current_time + rsp.nav;
                            wlan_frame_transmit(sv);
                            seen.push_back(after(sv));
                        }
                        fresp = sv->fresp_to_send;
                    }}});
    expect_ok(wt::run({station("sta1", 0.0, 1), recorder()}));
    ASSERT_EQ(frames().size(), 3u);
    const int types[] = {WlanC_Cts, WlanC_Ack, WlanC_Ack};
    const int retry[] = {0, 1, 0};
    // A response announces what is left of the vector after its own 112 us and 1 us more. A vector
    // 3000 us ahead gives a CTS duration of 2887 us, and the ACKs get 1887 and 887 us.
    const double dur[] = {0.003 - 113e-6, 0.002 - 113e-6, 0.001 - 113e-6};
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const Frame &f = frames()[k];
        EXPECT_EQ(f.type, types[k]);
        EXPECT_EQ(f.bits, 112);
        EXPECT_EQ(f.stream, 0);
        EXPECT_EQ(f.control.retry, retry[k]) << "an ACK for a duplicate says so";
        EXPECT_NEAR(f.control.duration, dur[k], kTol);
        EXPECT_EQ(f.control.rx_addr, 7);
        EXPECT_EQ(f.control.tx_addr, 0);
        EXPECT_EQ(f.control.more_frag, 0);
        EXPECT_EQ(f.control.order, 0);
        EXPECT_EQ(seen[k].expected, 0);
        EXPECT_EQ(seen[k].last_type, 0) << "responses leave the last RTS or DATA type";
    }
    EXPECT_EQ(fresp, 0);
}

// The state holds the last number used, and each new packet takes the next one modulo 4096. With
// 4094 stored, the following packets get 4095, 0 and 1. The packets are too small to be
// fragmented, so there is one frame per number.
TEST_F(WlanMacTest, SequenceNumbersStartAtOneAndWrapAt4096) {
    Node a = station("sta1", 0.0, 1);
    a.packets = "0.1 800 9;0.1 800 9;0.1 800 9;0.1 800 9";
    wt::record_frames();
    std::vector<After> seen;
    wt::drive("sta1", {Step{0.2, [&seen](WlanT_Mac_State *sv) {
                                wlan_frame_transmit(sv);
                                // Closes the first packet as its ACK would, so that the next call
                                // starts a new packet and with it a new sequence number.
                                sv->num_fragments--;
                                sv->packet_seq_number = 4094;
                                send_all_acked(sv, seen);
                            }}});
    expect_ok(wt::run({a, recorder()}));
    std::vector<int> seqs;
    for (const Frame &f : frames()) seqs.push_back(f.data.sequence_number);
    EXPECT_EQ(seqs, (std::vector<int>{1, 4095, 0, 1}));
}

// A station in a subnet with an access point addresses its frames to that access point and names
// the final destination in address3. Here the access point has address 0, the station 1, and the
// packet is for 9.
TEST_F(WlanMacTest, StationsSendThroughTheirAccessPoint) {
    Node ap = station("ap", 0.0, 0), sta = station("sta1", 1.0, 1);
    ap.ap = 1;
    ap.packets = "0.1 800 1";
    sta.rts = 100;  // 800 bits: the 2000-bit packet goes with an RTS
    sta.packets = "0.1 2000 9";
    wt::record_frames();
    wt::drive("ap", {Step{0.2, [](WlanT_Mac_State *sv) { wlan_frame_transmit(sv); }}});
    wt::drive("sta1", {Step{0.3, [](WlanT_Mac_State *sv) { wlan_frame_transmit(sv); }},
                       Step{0.4, [](WlanT_Mac_State *sv) {
                                // Set by hand so that this call builds the data frame instead of
                                // another RTS. The steps lie 0.1 s apart, far longer than any of
                                // these exchanges.
                                sv->wlan_flags->cts_received = 1;
                                wlan_frame_transmit(sv);
                            }}});
    expect_ok(wt::run({ap, sta, recorder()}));
    // Each frame sent here is answered (ACK, CTS, ACK); the answers are
    // reception's, the frames sent are checked here.
    std::vector<Frame> sent, answers;
    // The conditional picks the vector itself, so each frame goes to one of the two lists and
    // keeps its order within it.
    for (const Frame &f : frames()) (f.type == WlanC_Cts || f.type == WlanC_Ack ? answers : sent).push_back(f);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(answers.size(), 3u);
    const WlanT_Data_Header_Fields &from_ap = sent[0].data;
    EXPECT_EQ(from_ap.fromds, 1);
    EXPECT_EQ(from_ap.tods, 0);
    EXPECT_EQ(from_ap.address1, 1);
    EXPECT_EQ(from_ap.address2, 0);
    EXPECT_EQ(from_ap.address3, 0);
    EXPECT_EQ(sent[1].type, WlanC_Rts);
    EXPECT_EQ(sent[1].control.rx_addr, 0) << "the access point";
    const WlanT_Data_Header_Fields &from_sta = sent[2].data;
    EXPECT_EQ(from_sta.tods, 1);
    EXPECT_EQ(from_sta.fromds, 0);
    EXPECT_EQ(from_sta.address1, 0) << "the access point";
    EXPECT_EQ(from_sta.address2, 1);
    EXPECT_EQ(from_sta.address3, 9) << "the destination";
}

// Each station has another data rate and sends one data frame followed by an ACK. The stream index
// and the channel rate show where each of the two left the MAC.
TEST_F(WlanMacTest, DataFramesLeaveOnTheStreamOfTheirRateControlFramesOnZero) {
    struct Case {
        double rate;
        int stream;
        double channel_rate;
    };
    // The last case is a rate that matches none of the four streams: 3 Mbit/s goes out on stream 0
    // at 1 Mbit/s.
    const Case cases[] = {{1e6, 0, 1e6}, {2e6, 1, 2e6}, {5.5e6, 2, 5.5e6}, {11e6, 3, 11e6}, {3e6, 0, 1e6}};
    std::vector<Node> nodes;
    for (size_t k = 0; k < std::size(cases); ++k) {
        const std::string name = "s" + std::to_string(k);
        Node n = station(name, (double)k * 0.5, (int)k + 1);
        n.data_rate = cases[k].rate;
        n.packets = "0.1 800 9";
        nodes.push_back(n);
        // One station at a time, so that nothing collides at the recorder.
        wt::drive(name, {Step{0.2 + 0.1 * (double)k, [](WlanT_Mac_State *sv) {
                                  wlan_frame_transmit(sv);
                                  // A pending response decides what the next call sends, so the
                                  // second call builds an ACK although the data frame is still
                                  // unacknowledged.
                                  sv->fresp_to_send = WlanC_Ack;
                                  wlan_frame_transmit(sv);
                              }}});
    }
    nodes.push_back(recorder());
    wt::record_frames();
    expect_ok(wt::run(nodes));
    ASSERT_EQ(frames().size(), 2 * std::size(cases));
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].rate);
        // The stations send in the order of k, each its data frame before its ACK, so station k
        // owns entries 2k and 2k + 1.
        const Frame &data = frames()[2 * k], &ack = frames()[2 * k + 1];
        EXPECT_EQ(data.type, WlanC_Data);
        EXPECT_EQ(data.data.address2, (int)k + 1);
        EXPECT_EQ(data.stream, cases[k].stream);
        EXPECT_EQ(data.tx_rate, cases[k].channel_rate);
        EXPECT_EQ(ack.type, WlanC_Ack);
        EXPECT_EQ(ack.stream, 0);
        EXPECT_EQ(ack.tx_rate, 1e6);
    }
}

// With a retry count above zero the MAC repeats the stored copy of the fragment instead of cutting
// a new one from the buffer. Whether an RTS comes first again depends on the CTS flag and on the
// size of the stored fragment.
TEST_F(WlanMacTest, RetransmissionsRepeatTheStoredFrameMarkedRetry) {
    Node a = station("sta1", 0.0, 1);
    a.frag = 256;  // fragments of 2304 bits with their header
    a.rts = 200;   // 1600 bits: a stored fragment exceeds it
    a.packets = "0.1 10000 9";
    wt::record_frames();
    std::vector<After> seen;
    int stored_retry = -1;
    wt::drive("sta1", {Step{0.2, [&](WlanT_Mac_State *sv) {
                                wlan_frame_transmit(sv);  // RTS
                                sv->wlan_flags->cts_received = 1;
                                wlan_frame_transmit(sv);  // fragment 0
                                sv->retry_count = 1;      // its ACK did not come; the CTS holds
                                wlan_frame_transmit(sv);  // fragment 0 again
                                seen.push_back(after(sv));
                                sv->wlan_flags->cts_received = 0;
                                sv->retry_count = 2;
                                wlan_frame_transmit(sv);  // RTS again: the fragment exceeds the threshold
                                // The header is read from the MAC's stored copy, not from a sent
                                // frame. If the field were not found, hdr would stay null and the
                                // result -1, which fails the check below.
                                WlanT_Data_Header_Fields *hdr = nullptr;
                                prim_pk_nfd_access(sv->wlan_transmit_frame_copy_ptr, "Wlan Header", &hdr);
                                stored_retry = hdr ? hdr->retry : -1;
                            }}});
    expect_ok(wt::run({a, recorder()}));
    ASSERT_EQ(frames().size(), 4u);
    EXPECT_EQ(frames()[0].type, WlanC_Rts);
    const Frame &first = frames()[1], &again = frames()[2];
    EXPECT_EQ(first.type, WlanC_Data);
    EXPECT_EQ(first.data.retry, 0);
    EXPECT_EQ(again.type, WlanC_Data);
    EXPECT_EQ(again.data.retry, 1);
    EXPECT_EQ(again.data.fragment_number, 0);
    EXPECT_EQ(again.body_bits, 2048);
    EXPECT_NEAR(again.data.duration, first.data.duration, kTol) << "the first transmission's duration";
    // The vector is renewed for the repeat as for a first transmission: 1409 us announced plus
    // 1152 us for the frame itself.
    EXPECT_NEAR(seen[0].nav_ahead, 1409e-6 + 2304.0 / 2e6, kTol);
    EXPECT_EQ(frames()[3].type, WlanC_Rts);
    // The retry mark goes on the frame that is sent, so the copy can serve for further repeats.
    EXPECT_EQ(stored_retry, 0) << "the stored copy stays as first sent";
}

// Calls the discard by hand at four combinations of retry count, limit and expected frame, and
// records after each what is left of the packet.
TEST_F(WlanMacTest, RetryLimitDropsTheRestOfThePacket) {
    Node a = station("sta1", 0.0, 1);
    a.frag = 256;
    a.short_retry = 2;
    a.packets = "0.1 10000 9;0.1 800 9";
    wt::record_frames();
    struct Seen {
        Pk_Size buffer;
        bool copy;
        int retry, to_send;
    };
    std::vector<Seen> seen;
    wt::drive("sta1", {Step{0.2, [&](WlanT_Mac_State *sv) {
                                auto look = [&] {
                                    // The buffer size is in bits. The copy is recorded only as
                                    // present or not, because the packet behind the pointer may be
                                    // gone by the time the checks run.
                                    seen.push_back({prim_sar_buf_size(sv->fragmentation_buffer_ptr),
                                                    sv->wlan_transmit_frame_copy_ptr != nullptr, sv->retry_count,
                                                    sv->wlan_flags->data_frame_to_send});
                                };
                                wlan_frame_transmit(sv);  // fragment 0 of the first packet, ACK awaited
                                sv->retry_count = 1;
                                wlan_frame_discard(sv);  // below the limit: nothing
                                look();
                                sv->retry_count = 2;
                                wlan_frame_discard(sv);  // the limit: dropped
                                look();
                                wlan_frame_transmit(sv);  // the second packet
                                // Makes the MAC look as if it waited for a CTS. The packet is
                                // still dropped at the limit, but only a drop while an ACK is
                                // awaited removes the stored copy.
                                sv->expected_frame_type = WlanC_Cts;
                                sv->retry_count = 2;
                                wlan_frame_discard(sv);  // no ACK awaited: the copy stays
                                look();
                                sv->retry_count = 0;
                                // Count and limit are now equal, as in the two drops above, but
                                // both are zero.
                                sv->retry_limit = 0;
                                wlan_frame_discard(sv);  // no attempt failed: nothing to drop
                                look();
                            }}});
    expect_ok(wt::run({a, recorder()}));
    ASSERT_EQ(seen.size(), 4u);
    // Only the first fragment has left the buffer, so 7952 bits remain and the call below the
    // limit has not touched them.
    EXPECT_EQ(seen[0].buffer, 10000 - 2048);
    EXPECT_TRUE(seen[0].copy);
    EXPECT_EQ(seen[0].retry, 1);
    EXPECT_EQ(seen[1].buffer, 0) << "the remaining fragments";
    EXPECT_FALSE(seen[1].copy) << "an ACK was awaited";
    EXPECT_EQ(seen[1].retry, 0);
    EXPECT_EQ(seen[1].to_send, 1) << "the second packet waits";
    EXPECT_TRUE(seen[2].copy);
    EXPECT_EQ(seen[2].to_send, 0);
    EXPECT_TRUE(seen[3].copy);
    // Two drops, each recording the count of 2 it ended with. The calls at count 1 and count 0
    // write nothing.
    EXPECT_EQ(wt::stat_values("lan.sta1.mac", "Wireless Lan.Retransmission Attempts (packets)"),
              pulses({{0.2, 2.0}, {0.2, 2.0}}));
    // Fragments 1 to 4 of the dropped packet were never sent: the second frame already belongs to
    // the next packet, with the next sequence number.
    ASSERT_EQ(frames().size(), 2u);
    EXPECT_EQ(frames()[1].data.sequence_number, 2);
}

// The drop happens after an RTS, while the packet is still only in the fragmentation buffer. As
// the queue is empty too, the MAC has to stop announcing data to send. The 10-byte threshold is 80
// bits, and the long limit of 1 is reached by the first failure.
TEST_F(WlanMacTest, ADropThatLeavesNothingClearsDataToSend) {
    Node a = station("sta1", 0.0, 1);
    a.rts = 10;  // every packet starts with an RTS
    a.long_retry = 1;
    a.packets = "0.1 800 9";
    int to_send = -1;
    wt::drive("sta1", {Step{0.2, [&](WlanT_Mac_State *sv) {
                                wlan_frame_transmit(sv);  // RTS: the data frame is not built yet
                                sv->retry_count = 1;
                                wlan_frame_discard(sv);
                                to_send = sv->wlan_flags->data_frame_to_send;
                            }}});
    expect_ok(wt::run({a}));
    EXPECT_EQ(to_send, 0);
}

// Nothing acknowledges a broadcast, so the MAC lowers the fragment count itself after each frame.
// Hence no num_fragments-- in the step, unlike in the unicast tests. 5000 bits are cut into 2048,
// 2048 and 904.
TEST_F(WlanMacTest, BroadcastFragmentsCountThemselvesDown) {
    Node a = station("sta1", 0.0, 1);
    a.frag = 256;
    a.packets = "0.1 5000 -1";
    wt::record_frames();
    std::vector<After> seen;
    wt::drive("sta1", {Step{0.2, [&seen](WlanT_Mac_State *sv) {
                                for (int k = 0; k < 4; ++k) {  // the fourth finds nothing left
                                    wlan_frame_transmit(sv);
                                    seen.push_back(after(sv));
                                }
                            }}});
    expect_ok(wt::run({a, recorder()}));
    ASSERT_EQ(frames().size(), 3u);
    const long long bodies[] = {2048, 2048, 904};
    const int more[] = {1, 1, 0};
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(frames()[k].body_bits, bodies[k]);
        EXPECT_EQ(frames()[k].data.more_frag, more[k]);
        EXPECT_EQ(frames()[k].data.address1, -1);
        EXPECT_EQ(seen[k].expected, 0) << "no ACK follows a broadcast";
    }
    EXPECT_EQ(seen[2].to_send, 0);
    EXPECT_EQ(seen[3].to_send, 0);
}

// 99 is none of the frame types, so the MAC ends the simulation. The run is expected to return
// status 1 with two fatal lines, which is why expect_ok is not used.
TEST_F(WlanMacTest, AnUnexpectedFrameTypeEndsTheRun) {
    wt::drive("sta1", {Step{0.2, [](WlanT_Mac_State *sv) { wlan_prepare_frame_to_send(sv, 99); }}});
    const simk::RunResult r = wt::run({station("sta1", 0.0, 1)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.fatal_lines, (std::vector<std::string>{"Error in Wireless LAN MAC process:",
                                                       "Transmission request for unexpected frame type."}));
}

TEST_F(WlanMacTest, TheWlanTraceLabelTracesQueueingAndSendingAndKeepsTheStateName) {
    Node a = station("sta1", 0.0, 1);
    a.frag = 256;
    a.packets = "0.1 4096 9";
    std::string printed;
    wt::drive("sta1", {Step{0.2, [&printed](WlanT_Mac_State *sv) {
                                // Only the diagnostic print is captured. The step runs inside the
                                // MAC's process, so prim_pro_self names the MAC, and at this
                                // moment the packet is still queued and its id is printed.
                                testing::internal::CaptureStdout();
                                prim_pro_diag(prim_pro_self());
                                printed = testing::internal::GetCapturedStdout();
                                // One call on a packet of two fragments: the trace reports the
                                // removal from the queue, the delay and fragment 0, but no
                                // fragment 1.
                                wlan_frame_transmit(sv);
                            }}});
    std::vector<std::string> odb;
    expect_ok(wt::run({a}, 1.0, [&odb](simk::RunOptions &o) {
        o.trace_labels = {"wlan"};
        o.odb_sink = [&odb](const std::string &line) { odb.push_back(line); };
    }));
    const std::string id = std::to_string(sent_ids("sta1").at(0));
    EXPECT_EQ(printed,
              "Current state name:\tidleStation MAC Address:1\nprinting the higher layer queue contents "
              "(packet ids)\n" +
                  id + "\t\n");
    const std::vector<std::string> wanted = {"Just arrived outbound Data packet id " + id + " ",
                                             "The outbound Data queue size is 1",
                                             "Data packet " + id + " is removed from higher layer",
                                             "The media access delay for data packet " + id + " is 0.100000s",
                                             "Data fragment 0 for packet " + id + " is transmitted"};
    // Other trace lines are ignored and the order is not checked. Each match must be a whole line,
    // including the trailing blank of the first one.
    std::vector<std::string> traced;
    for (const auto &line : odb)
        for (const std::string &want : wanted)
            if (line == want) traced.push_back(line);
    EXPECT_EQ(traced.size(), 5u) << kt::joined(odb);
}

// The MAC's position word, read from outside through a named variable.
int position_of(Objid mac) {
    void *addr = nullptr;
    prim_ima_obj_svar_get(mac, "retry_count", &addr);
    return addr ? static_cast<WlanT_Mac_State *>(
                      static_cast<void *>(static_cast<char *>(addr) - offsetof(WlanT_Mac_State, retry_count)))
                      ->fsm_position
                : -1;
}

// Sends a remote interrupt to the MAC in three states and compares its position before and after.
// The hook's first invocation schedules two more and then falls through to the first interrupt
// itself, which makes three.
TEST_F(WlanMacTest, RemoteInterruptsWithoutTheSeamChangeNothing) {
    Node a = station("sta1", 0.0, 1);
    a.packets = "0.1 800 9";
    std::vector<std::pair<int, int>> positions;  // before, after
    int queued = -1;
    tm_hooks()["drv-sta1"] = [&](TmHookCtx &c) {
        if (c.invocation == 0) {
            prim_intrpt_schedule_self(0.0, 0);  // after the MAC's INIT step: it waits in BSS_INIT
            prim_intrpt_schedule_self(0.5, 0);  // in IDLE, with a packet queued
        }
        // Invocations for other reasons, such as traffic passing through the driver, are left out
        // so that only the two scheduled ones add positions.
        if (c.invocation > 0 && prim_intrpt_type() != PRIMC_INTRPT_SELF) return;
        const Objid mac = kt::mod("mac");
        const int before = position_of(mac);
        // A forced interrupt runs the MAC at once, within this call, so the position read next
        // already shows its effect.
        prim_intrpt_force_remote(3, mac);
        positions.push_back({before, position_of(mac)});
        // An exact comparison works here: 0.5 is scheduled from time 0 and is exactly
        // representable.
        if (prim_sim_time() == 0.5) {
            void *addr = nullptr;
            prim_ima_obj_svar_get(mac, "hld_list_ptr", &addr);
            // The variable is itself a pointer, so its address is a pointer to a pointer and has
            // to be dereferenced before the list can be read.
            queued = prim_prg_list_size(*static_cast<PrgT_List **>(addr));
        }
    };
    const simk::RunResult r = wt::run({a});
    expect_ok(r);
    // A state s has the position 2 * s + 1 while the MAC rests in it between invocations, so these
    // three values stand for waiting in INIT, BSS_INIT and IDLE.
    const int init = 2 * WlanC_State_Init + 1, bss = 2 * WlanC_State_Bss_Init + 1, idle = 2 * WlanC_State_Idle + 1;
    EXPECT_EQ(positions, (std::vector<std::pair<int, int>>{{init, init}, {bss, bss}, {idle, idle}}));
    // The packet that arrived at 0.1 is still queued: the interrupt neither sent nor dropped it.
    EXPECT_EQ(queued, 1);
}

}  // namespace
