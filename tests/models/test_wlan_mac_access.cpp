// Channel access of the wireless LAN MAC wlan_mac (slot 20 us, SIFS 10 us,
// DIFS 50 us): immediate sending or deference, the slotted backoff and its
// freezing, the contention windows of retransmissions, the retry limit,
// the contention window after an exchange, fragment bursts and RTS/CTS;
// frames timed at a recording node.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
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

constexpr double kSlot = 20e-6, kSifs = 10e-6, kDifs = 50e-6;
constexpr double kAir = 1e-7;  // propagation over a few metres, and rounding
constexpr double kT = 0.5;     // when the packet under test arrives

// A data frame of `bits` body bits at 2 Mbit/s; a control frame at 1 Mbit/s.
constexpr double data_time(double bits) { return (bits + 256.0) / 2e6; }
constexpr double kAckTime = 112e-6;

Node station(const std::string &name, double x, int address, bool hold = false) {
    return wt::station(name, x, address, hold);
}

using wt::recorder;

void expect_ok(const simk::RunResult &r) { ASSERT_EQ(r.status, 0) << kt::joined(r.fatal_lines) << r.error; }

// The frames a station sent, as the recorder heard them.
std::vector<Frame> frames_from(int address, int type) {
    std::vector<Frame> out;
    for (const Frame &f : frames()) {
        const int from = f.type == WlanC_Data ? f.data.address2 : f.control.tx_addr;
        if (f.type == type && (type != WlanC_Data || from == address)) out.push_back(f);
    }
    return out;
}

// The non-zero values of a statistic up to a time.
Values nonzero_until(const std::string &owner, const std::string &name, double until) {
    Values out;
    for (const auto &[t, v] : wt::stat_values(owner, name))
        if (t <= until && v != 0.0) out.push_back({t, v});
    return out;
}

// The medium seen by sta1 became idle `gap` before its packet arrives; a
// frozen backoff of 5 slots is pending (used only when it defers). A third
// station may start a broadcast `interferer` after the arrival.
TEST_F(WlanMacTest, IdleMediumSendsAtOnceBusyMediumDefersAndBacksOffWithFreezing) {
    struct Case {
        const char *what;
        double gap, interferer;  // interferer < 0: none
        int state_at_20us;
        double frame_end;
        Values slots;  // "Backoff Slots" pulses before the frame
    };
    const double nav_after_interferer_5 = kT + 5e-6 + data_time(800) + 123e-6;
    const double nav_after_interferer_60 = kT + 60e-6 + data_time(800) + 123e-6;
    const Case cases[] = {
        {"idle for 60 us", 60e-6, -1, WlanC_State_Transmit, kT + data_time(800), {}},
        {"idle for 40 us", 40e-6, -1, WlanC_State_Backoff, kT + 10e-6 + 5 * kSlot + data_time(800), {{kT + 10e-6, 5}}},
        {"reception during the deference",
         40e-6,
         5e-6,
         WlanC_State_Defer,
         nav_after_interferer_5 + kDifs + 5 * kSlot + data_time(800),
         {{nav_after_interferer_5 + kDifs, 5}}},
        {"reception 2.5 slots before the backoff's end",
         40e-6,
         60e-6,
         WlanC_State_Backoff,
         nav_after_interferer_60 + kDifs + 3 * kSlot + data_time(800),
         {{kT + 10e-6, 5}, {nav_after_interferer_60 + kDifs, 3}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        wt::next_case();
        Node a = station("sta1", 0.0, 1), b = station("sta2", 2.0, 2, true), i = station("sta3", 4.0, 3, true);
        a.packets = "0.5 800 2";
        i.packets = "0.1 800 -1";
        int state_at_arrival = -1, state_at_20us = -1;
        wt::peek("sta1", {Step{kT - 1e-7,
                               [&](WlanT_Mac_State *sv) {
                                   sv->rcv_idle_time = sv->nav_duration = kT - c.gap;
                                   sv->backoff_slots = 5.0;
                               }},
                          Step{kT + 1e-7, [&](WlanT_Mac_State *sv) { state_at_arrival = sv->fsm_position; }},
                          Step{kT + 20e-6, [&](WlanT_Mac_State *sv) { state_at_20us = sv->fsm_position; }}});
        if (c.interferer >= 0)
            wt::drive("sta3", {Step{kT + c.interferer, [](WlanT_Mac_State *sv) { wlan_frame_transmit(sv); }}});
        expect_ok(wt::run({a, b, i, recorder()}));
        EXPECT_EQ(state_at_arrival, wt::waiting(c.gap > kDifs ? WlanC_State_Transmit : WlanC_State_Defer));
        EXPECT_EQ(state_at_20us, wt::waiting(c.state_at_20us));
        const std::vector<Frame> sent = frames_from(1, WlanC_Data);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_NEAR(sent[0].time, c.frame_end, kAir);
        const Values slots = nonzero_until("lan.sta1.mac", "Wireless Lan.Backoff Slots (slots)", c.frame_end);
        ASSERT_EQ(slots.size(), c.slots.size());
        for (size_t k = 0; k < slots.size(); ++k) {
            EXPECT_NEAR(slots[k].first, c.slots[k].first, kAir);
            EXPECT_EQ(slots[k].second, c.slots[k].second);
        }
        EXPECT_EQ(frames_from(2, WlanC_Ack).size(), 1u) << "the exchange completes";
    }
}

// The destination lies in the subnet but far out of range: nothing ever
// answers. Each attempt after the first draws from a doubled window.
TEST_F(WlanMacTest, RetransmissionsDoubleTheWindowUpToItsMaximumAndTheLimitDropsThePacket) {
    struct Case {
        int retry_limit;
        std::vector<int> windows;  // of each attempt's backoff
    };
    const Case cases[] = {{7, {31, 63, 127, 255, 511, 1023, 1023}}, {4, {31, 63, 127, 255}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.retry_limit);
        wt::next_case();
        Node a = station("sta1", 0.0, 1), far = station("far", 1e7, 2, true), b = station("sta3", 2.0, 3, true);
        a.short_retry = c.retry_limit;
        a.packets = "0.5 800 2;0.5 400 3";
        // (retry_count, max_backoff) as they change, until the first drop.
        std::vector<std::pair<int, int>> seen;
        bool dropped = false;
        std::vector<Step> steps = {
            Step{kT - 1e-7, [](WlanT_Mac_State *sv) { sv->rcv_idle_time = sv->nav_duration = kT - 40e-6; }}};
        for (double t = kT; t < kT + 0.08; t += 5e-6)
            steps.push_back(Step{t, [&](WlanT_Mac_State *sv) {
                                     if (dropped) return;
                                     const std::pair<int, int> now{sv->retry_count, sv->max_backoff};
                                     if (!seen.empty() && seen.back().first > 0 && now.first == 0) dropped = true;
                                     if (!dropped && (seen.empty() || seen.back() != now)) seen.push_back(now);
                                 }});
        wt::peek("sta1", steps);
        expect_ok(wt::run({a, far, b, recorder()}));
        std::map<int, int> window;  // the last window seen at each retry count
        for (const auto &[retry, max] : seen) window[retry] = max;
        ASSERT_EQ(window.size(), c.windows.size());
        for (size_t k = 0; k < c.windows.size(); ++k) EXPECT_EQ(window[(int)k], c.windows[k]) << k;

        const std::vector<Frame> sent = frames_from(1, WlanC_Data);
        ASSERT_EQ(sent.size(), (size_t)c.retry_limit + 1) << "every attempt, then the next packet";
        for (int k = 0; k < c.retry_limit; ++k) EXPECT_EQ(sent[(size_t)k].data.retry, k == 0 ? 0 : 1);
        EXPECT_EQ(sent.back().data.address1, 3);
        EXPECT_EQ(sent.back().body_bits, 400);
        const Values attempts =
            nonzero_until("lan.sta1.mac", "Wireless Lan.Retransmission Attempts (packets)", kT + 1.0);
        ASSERT_FALSE(attempts.empty());
        EXPECT_EQ(attempts.front().second, c.retry_limit);
        EXPECT_LT(attempts.front().first, sent.back().time);
        EXPECT_EQ(frames_from(3, WlanC_Ack).size(), 1u) << "the next packet is acknowledged";
    }
}

// The first backoff value drawn after each packet's arrival, over runs of
// seeds 1 to 12, from a run's "Backoff Slots" pulses (each a value and 0).
// A fresh backoff (a broadcast that meets a busy medium) draws from the
// whole window, 0 to 31; the first retry of a packet whose first attempt
// went out at once draws from 0 to 63, for the first packet of the run and
// for every later one, whose predecessor's retries reached 1023.
TEST_F(WlanMacTest, ABackoffDrawsFromItsWholeWindow) {
    struct Case {
        const char *what;
        int dest;
        bool busy;  // the medium is busy when each packet arrives
        double spacing;
        int window;
        int largest_later;  // at least one later draw of a run reaches this
    };
    const Case cases[] = {
        {"a fresh backoff", -1, true, 0.002, 31, 0},
        {"the first retry after an immediate attempt", 2, false, 0.07, 63, 512},
    };
    constexpr int kPackets = 60, kSeeds = 12;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> drawn;
        for (int seed = 1; seed <= kSeeds; ++seed) {
            SCOPED_TRACE(seed);
            wt::next_case();
            Node a = station("sta1", 0.0, 1), far = station("far", 1e7, 2, true);
            std::vector<double> arrivals;
            std::vector<Step> steps;
            for (int k = 0; k < kPackets; ++k) {
                const double t = kT + k * c.spacing;
                arrivals.push_back(t);
                char item[48];  // short: the whole script must fit one text attribute
                std::snprintf(item, sizeof item, "%s%.3f 800 %d", k ? ";" : "", t, c.dest);
                a.packets += item;
                if (c.busy)
                    steps.push_back(
                        Step{t - 1e-7, [t](WlanT_Mac_State *sv) { sv->rcv_idle_time = sv->nav_duration = t - 40e-6; }});
            }
            wt::peek("sta1", steps);
            const double end = kT + kPackets * c.spacing;
            expect_ok(wt::run({a, far}, end + 0.01, [seed](simk::RunOptions &o) { o.seed = seed; }));
            const Values pulses = wt::stat_values("lan.sta1.mac", "Wireless Lan.Backoff Slots (slots)");
            int largest = 0;
            size_t next = 0;
            for (size_t k = 0; k < arrivals.size(); ++k) {
                const double until = k + 1 < arrivals.size() ? arrivals[k + 1] : end;
                bool first = true;
                for (; next < pulses.size() && pulses[next].first < until; ++next) {
                    if (pulses[next].first < arrivals[k]) continue;
                    // A pulse: its value, then 0 at the same time.
                    const double v = pulses[next++].second;
                    if (first) drawn.push_back((int)v);
                    else largest = std::max(largest, (int)v);
                    first = false;
                }
                EXPECT_FALSE(first) << "packet " << k << " drew a backoff";
            }
            EXPECT_GE(largest, c.largest_later);
        }
        ASSERT_EQ(drawn.size(), (size_t)kSeeds * kPackets);
        EXPECT_EQ(*std::min_element(drawn.begin(), drawn.end()), 0);
        EXPECT_EQ(*std::max_element(drawn.begin(), drawn.end()), c.window);
    }
}

// sta1 defers at a busy medium until 10 us after its packet arrives, with
// a frozen backoff of 5 slots; 5 us after the arrival a reception moves
// the allocation vector on by 1 ms and the deference is scheduled again.
// Only the later deference ends DEFER.
TEST_F(WlanMacTest, ADeferenceScheduledAgainEndsOnlyAtTheLaterTime) {
    wt::record_frames();
    Node a = station("sta1", 0.0, 1), b = station("sta2", 2.0, 2, true);
    a.packets = "0.5 800 2";
    const double nav = kT + 1e-3;
    int state_between = -1;
    wt::drive("sta1", {Step{kT - 1e-7,
                            [](WlanT_Mac_State *sv) {
                                sv->rcv_idle_time = sv->nav_duration = kT - 40e-6;
                                sv->backoff_slots = 5.0;
                            }},
                       Step{kT + 5e-6,
                            [nav](WlanT_Mac_State *sv) {
                                sv->nav_duration = nav;
                                wlan_schedule_deference(sv);
                            }},
                       Step{kT + 0.5e-3, [&](WlanT_Mac_State *sv) { state_between = sv->fsm_position; }}});
    expect_ok(wt::run({a, b, recorder()}));
    EXPECT_EQ(state_between, wt::waiting(WlanC_State_Defer)) << "the earlier deference did not end it";
    const std::vector<Frame> sent = frames_from(1, WlanC_Data);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NEAR(sent[0].time, nav + kDifs + 5 * kSlot + data_time(800), kAir);
}

// A retransmission for which no frame can be chosen counts as a failed
// attempt, until the retry limit drops the packet; the CTS of a packet
// dropped at its limit does not outlive it. Either way the next packet,
// to sta3, goes out and is acknowledged.
TEST_F(WlanMacTest, AnAttemptThatSendsNothingFailsAndTheLimitEndsThePacket) {
    struct Case {
        const char *what;
        int rts, bits, limit, first_attempts;  // first_attempts: data frames of the first packet on the air
        std::function<void(WlanT_Mac_State *)> after_first;  // in sta1, after the first time-out
        bool cts_from_sta3;
    };
    const Case cases[] = {
        {"the last frame was neither DATA nor an RTS", -1, 800, 7, 1,
         [](WlanT_Mac_State *sv) { sv->last_frametx_type = 0; }, false},
        {"an RTS answered by a CTS", -1, 800, 7, 1,
         [](WlanT_Mac_State *sv) {
             sv->last_frametx_type = WlanC_Rts;
             sv->wlan_flags->cts_received = 1;
         },
         false},
        {"the data after a CTS never acknowledged", 100, 2000, 4, 4, nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        wt::next_case();
        Node a = station("sta1", 0.0, 1), far = station("far", 1e7, 2, true), b = station("sta3", 2.0, 3, true);
        a.rts = c.rts;
        a.short_retry = a.long_retry = c.limit;
        a.packets = "0.5 " + std::to_string(c.bits) + " 2;0.7 800 3";
        std::vector<Step> steps;
        if (c.after_first) steps.push_back(Step{kT + 0.68e-3, c.after_first});
        int state_before_next = -1, retry_before_next = -1;
        steps.push_back(Step{0.7 - 1e-6, [&](WlanT_Mac_State *sv) {
                                 state_before_next = sv->fsm_position;
                                 retry_before_next = sv->retry_count;
                             }});
        wt::drive("sta1", steps);
        // sta3 answers sta1's RTS with a CTS of its own making.
        if (c.cts_from_sta3)
            wt::drive("sta3", {Step{kT + 160e-6 + 2e-6, [](WlanT_Mac_State *sv) {
                                        sv->fresp_to_send = WlanC_Cts;
                                        sv->remote_sta_addr = 1;
                                        sv->nav_duration = sv->current_time + 0.001;
                                        wlan_frame_transmit(sv);
                                    }}});
        expect_ok(wt::run({a, far, b, recorder()}));
        EXPECT_EQ(state_before_next, wt::waiting(WlanC_State_Idle));
        EXPECT_EQ(retry_before_next, 0);
        std::vector<Frame> to_far, to_sta3;
        for (const Frame &f : frames_from(1, WlanC_Data)) (f.data.address1 == 2 ? to_far : to_sta3).push_back(f);
        EXPECT_EQ((int)to_far.size(), c.first_attempts);
        const Values attempts = nonzero_until("lan.sta1.mac", "Wireless Lan.Retransmission Attempts (packets)", 0.7);
        EXPECT_EQ(attempts, (Values{{attempts.empty() ? 0.0 : attempts[0].first, (double)c.limit}}))
            << "one drop, at the limit";
        EXPECT_EQ(to_sta3.size(), 1u) << "the next packet went out";
        for (const Frame &f : to_sta3) EXPECT_EQ(f.body_bits, 800);
        EXPECT_EQ(frames_from(3, WlanC_Ack).size(), 1u) << "and was acknowledged";
    }
}

// After an ACK the MAC draws a contention window; a packet that arrives
// inside it waits in IDLE until it ends, while a response does not wait.
TEST_F(WlanMacTest, APacketWaitsForTheContentionWindowAResponseDoesNot) {
    wt::record_frames();
    Node a = station("sta1", 0.0, 1), b = station("sta2", 2.0, 2, true);
    const double ack_end = kT + data_time(800) + kSifs + kAckTime;
    const double second = ack_end + 10e-6;  // inside the window: it ends DIFS or more after the ACK
    a.packets = "0.5 800 2;" + wt::num(second) + " 800 2";
    b.packets = "0.1 800 1";
    double cw_end = 0.0;
    int state = -1, queued = -1;
    wt::peek("sta1", {Step{ack_end + 5e-6, [&](WlanT_Mac_State *sv) { cw_end = sv->cw_end; }},
                      Step{second + 5e-6, [&](WlanT_Mac_State *sv) {
                               state = sv->fsm_position;
                               queued = prim_prg_list_size(sv->hld_list_ptr);
                           }}});
    // sta2 sends to sta1 while sta1's window is open: sta1's ACK follows
    // after SIFS.
    const double response_at = second + 10e-6;
    wt::drive("sta2", {Step{response_at, [](WlanT_Mac_State *sv) { wlan_frame_transmit(sv); }}});
    expect_ok(wt::run({a, b, recorder()}));

    EXPECT_GE(cw_end, ack_end + kDifs - kAir);
    EXPECT_LE(cw_end, ack_end + kDifs + 31 * kSlot + kAir);
    EXPECT_EQ(state, wt::waiting(WlanC_State_Idle));
    EXPECT_EQ(queued, 1);
    const std::vector<Frame> from_b = frames_from(2, WlanC_Data);
    ASSERT_EQ(from_b.size(), 1u);
    std::vector<Frame> acks;
    for (const Frame &f : frames())
        if (f.type == WlanC_Ack && f.control.rx_addr == 2) acks.push_back(f);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_NEAR(acks[0].time, from_b[0].time + kSifs + kAckTime, kAir) << "not held back by the window";
    const std::vector<Frame> from_a = frames_from(1, WlanC_Data);
    ASSERT_EQ(from_a.size(), 2u);
    EXPECT_GE(from_a[1].time - data_time(800), cw_end - kAir) << "the second packet waited for the window";
}

// Fragments follow their ACKs after SIFS without backoff; an RTS above
// the threshold is answered by a CTS, and the data follows after SIFS.
TEST_F(WlanMacTest, FragmentBurstsAndRtsExchangesKeepSifsGaps) {
    struct Case {
        const char *what;
        int frag, rts, bits;
        std::vector<int> types;  // the frames on the air, in order
        std::vector<double> durations;
    };
    const double frag_time = data_time(2048);
    const Case cases[] = {
        {"three fragments",
         256,
         -1,
         5000,
         {WlanC_Data, WlanC_Ack, WlanC_Data, WlanC_Ack, WlanC_Data, WlanC_Ack},
         {frag_time, kAckTime, frag_time, kAckTime, data_time(904), kAckTime}},
        {"RTS",
         -1,
         100,
         2000,
         {WlanC_Rts, WlanC_Cts, WlanC_Data, WlanC_Ack},
         {160e-6, kAckTime, data_time(2000), kAckTime}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        wt::next_case();
        Node a = station("sta1", 0.0, 1), b = station("sta2", 2.0, 2, true);
        a.frag = c.frag;
        a.rts = c.rts;
        a.packets = "0.5 " + std::to_string(c.bits) + " 2";
        expect_ok(wt::run({a, b, recorder()}));
        ASSERT_EQ(frames().size(), c.types.size());
        for (size_t k = 0; k < c.types.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(frames()[k].type, c.types[k]);
            EXPECT_EQ(frames()[k].accept, 1);
            const double start = k == 0 ? kT : frames()[k - 1].time + kSifs;
            EXPECT_NEAR(frames()[k].time, start + c.durations[k], kAir);
        }
        // No backoff before or inside the burst: only the window after it.
        EXPECT_EQ(nonzero_until("lan.sta1.mac", "Wireless Lan.Backoff Slots (slots)", frames().back().time).size(), 0u);
        EXPECT_EQ(nonzero_until("lan.sta1.mac", "Wireless Lan.Retransmission Attempts (packets)", 1.0).size(), 0u);
    }
}

// sta1's RTS goes to a station that never answers; a CTS for another
// station, heard while sta1 waits, ends the wait without a failure, and
// sta1 then sends the data frame itself, after SIFS, without a new RTS.
TEST_F(WlanMacTest, ACtsForAnotherStationEndsTheWaitWithoutAFailure) {
    wt::record_frames();
    Node a = station("sta1", 0.0, 1), c = station("sta3", 2.0, 3, true);
    a.rts = 100;
    a.packets = "0.5 2000 9";
    int retry = -1;
    wt::drive("sta3", {Step{kT + 160e-6 + 2e-6, [](WlanT_Mac_State *sv) {
                                sv->fresp_to_send = WlanC_Cts;
                                sv->remote_sta_addr = 7;
                                sv->nav_duration = sv->current_time + 0.001;
                                wlan_frame_transmit(sv);
                            }}});
    wt::peek("sta1", {Step{kT + 0.0005, [&](WlanT_Mac_State *sv) { retry = sv->retry_count; }}});
    expect_ok(wt::run({a, c, recorder()}, 0.6));
    ASSERT_GE(frames().size(), 3u);
    EXPECT_EQ(frames()[0].type, WlanC_Rts);
    EXPECT_EQ(frames()[1].type, WlanC_Cts);
    EXPECT_EQ(frames()[1].control.rx_addr, 7);
    EXPECT_EQ(frames()[2].type, WlanC_Data);
    EXPECT_EQ(frames()[2].data.retry, 0);
    EXPECT_NEAR(frames()[2].time, frames()[1].time + kSifs + data_time(2000), kAir);
    EXPECT_EQ(retry, 0);
}

}  // namespace

// A broadcast above the RTS threshold, sent by a station through its
// access point: the access point answers the RTS, no ACK is awaited for
// the data frame, and the station goes on to its next packet, also when
// the access point misses the broadcast and nothing more is heard.
TEST_F(WlanMacTest, ABroadcastAfterItsCtsLeavesTheStationFreeForTheNextPacket) {
    for (const bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "broadcast lost" : "broadcast acknowledged");
        wt::next_case();
        Node a = station("sta1", 0.0, 1), ap = station("ap", 2.0, 0, true);
        ap.ap = 1;
        a.rts = 100;
        a.packets = "0.5 2000 -1;0.6 2000 0";
        int cts_received = -1, fresp = -1, position = -1;
        wt::peek("sta1", {Step{0.55, [&](WlanT_Mac_State *sv) {
                                   position = sv->fsm_position;
                                   cts_received = sv->wlan_flags->cts_received;
                                   fresp = sv->fresp_to_send;
                               }}});
        // The access point's receiver counts as busy with its own frame
        // when the broadcast arrives, after the CTS.
        if (lost) wt::peek("ap", {Step{kT + 0.0003, [](WlanT_Mac_State *sv) { sv->wlan_flags->rcv_during_tx = 1; }}});
        expect_ok(wt::run({a, ap, recorder()}, 0.7));
        EXPECT_EQ(cts_received, 0) << "the CTS ended with the broadcast it called for";
        EXPECT_EQ(fresp, 0);
        EXPECT_EQ(position, wt::waiting(WlanC_State_Idle)) << "nothing left to send";
        const std::vector<Frame> data = frames_from(1, WlanC_Data);
        ASSERT_EQ(data.size(), 2u);
        EXPECT_EQ(data[0].data.address3, -1);
        EXPECT_EQ(data[1].data.address3, 0);
        EXPECT_EQ(std::count(tm_journal().begin(), tm_journal().end(), "arp ap got 2000 ici 0"), lost ? 1 : 2);
    }
}

// sta1's data frame, sent after its RTS and the CTS, is answered by an
// ACK that a frame of sta3 damages at sta1: the attempt fails, the
// retransmission of that frame needs a new RTS, and after its CTS the
// stored frame goes out again, then sta1's next packet.
TEST_F(WlanMacTest, ADataFrameThatFailsAfterItsCtsIsRepeatedAfterTheNextCts) {
    wt::record_frames();
    Node a = station("sta1", 0.0, 1), b = station("sta2", 2.0, 2, true), c = station("sta3", 1.0, 3, true);
    a.rts = 100;
    a.packets = "0.5 2000 2;0.6 800 2";
    c.packets = "0.1 8 9";
    const double ack_start = kT + 160e-6 + kSifs + kAckTime + kSifs + data_time(2000) + kSifs;
    wt::drive("sta3", {Step{ack_start, [](WlanT_Mac_State *sv) { wlan_frame_transmit(sv); }}});
    expect_ok(wt::run({a, b, c, recorder()}, 0.7));
    const std::vector<Frame> data = frames_from(1, WlanC_Data);
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0].body_bits, 2000);
    EXPECT_EQ(data[1].body_bits, 2000) << "the failed frame, repeated";
    EXPECT_EQ(data[1].data.retry, 1);
    EXPECT_EQ(data[1].data.sequence_number, data[0].data.sequence_number);
    EXPECT_EQ(data[2].body_bits, 800);
    EXPECT_EQ(std::count(tm_journal().begin(), tm_journal().end(), "arp sta2 got 2000 ici 0"), 1);
    EXPECT_EQ(std::count(tm_journal().begin(), tm_journal().end(), "arp sta2 got 800 ici 0"), 1);
}
