// The queue manager of an IP output interface: drop decisions by limit
// mode, RED and WRED, WFQ, PQ and CQ selection, service times, extraction,
// its debugger traces and fatal ends, on small fixture profiles whose queue
// index comes from the datagram's "ident"; then the output-queue harness
// (tm_ip_output_queue) on one 1 Mbit/s interface with departures worked
// out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ip_qos_car_policer.h"
#include "ip_qos_test_support.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_qm.h"
#include "results.h"

namespace {

using qt::Dgram;

// One queue of a fixture profile. The defaults describe a queue without RED that holds up to 100
// packets, and a test names just the members it changes. Designated initializers must follow
// declaration order, so moving a member here breaks initializers such as QSpec{.max_size = 50.0,
// .reserved = 1}.
struct QSpec {
    double weight = 1.0;
    int byte_count = 1000;
    // The unit depends on the limit mode: packets by default, but bytes for a reserved queue under
    // NmuC_Qm_Limit_Reserved, which is why a fractional value such as 1000.9 makes sense.
    double max_size = 100.0;
    // ewf is an exponent: the averaging weight w is 0.5 to the power ewf, so 0 gives w = 1 and 9
    // gives 1/512. min and max are the RED thresholds in packets, and denom divides the drop
    // probability between them.
    int red = IpC_Qos_Red_Off, ewf = 1, min = 0, max = 0, denom = 1;
    // Not part of the queue parameters: Fx::init copies it into the run-time queue, and it matters
    // under limit mode NmuC_Qm_Limit_Reserved.
    int reserved = 0;
};

// The inputs of one queue manager. The default limits (100 packets, 1e9 bytes) lie far above what
// the tests enqueue, so a drop comes from the limit a test lowers on purpose.
struct QmSetup {
    std::vector<QSpec> queues = {QSpec{}};
    // Not a hard cap: it is the interface total from which the queues' own maxima start to apply.
    // Below it a queue may grow past its max_size.
    int max_buffered = 100;
    // Bytes, while the rate below is in bits per second and datagram sizes are in bits.
    double capacity = 1e9;
    double rate = 1e6;
    // Set by hand and not summed from the queues, so that a test can also give 0 or a total that
    // differs from the sum. A queue's WFQ share is its weight over this value.
    double weight_total = 0.0;
    int limit_mode = NmuC_Qm_Limit_Packets;
};

// A queue manager over a profile of the test's own (not published).
struct Fx {
    QmSetup setup;
    std::vector<IpT_Qos_Queue_Params> params;
    // Points into params, and profile.queue_params points into this vector. A copied Fx would
    // still refer to the storage of the one it was copied from, so keep a fixture in place and
    // pass it by reference.
    std::vector<IpT_Qos_Queue_Params *> ptrs;
    IpT_Qos_Profile profile{};
    NmuT_Qm_Info *qm = nullptr;

    // The creation callback receives no user pointer, so the fixture being created is handed to
    // init through this one static slot. create() sets it right before the call, which lets a test
    // create two fixtures one after the other.
    static Fx *&building() {
        static Fx *fx;
        return fx;
    }
    // The callback given to Nmu_Qm_Info_Create: it fills the manager from the fixture that
    // building() names. The limit mode is not set here but by create() after the call returns.
    static void init(int, double rate, NmuT_Qm_Info *qm) {
        Fx *fx = building();
        qm->profile = &fx->profile;
        qm->service_rate = rate;
        qm->buffer_capacity = fx->setup.capacity;
        qm->weight_total = fx->setup.weight_total;
        // One slot per profile queue, so an index that is valid in the profile is valid here too.
        // The loop must fill them all, because the tests walk the array up to the number of
        // queues.
        qm->queues = (NmuT_Qm_Queue **)prim_prg_mem_alloc(sizeof(NmuT_Qm_Queue *) * fx->params.size());
        for (size_t i = 0; i < fx->params.size(); i++) {
            qm->queues[i] = Nmu_Qm_Queue_Create();
            qm->queues[i]->reserved = fx->setup.queues[i].reserved;
        }
    }
    // Queue from "ident", key from the header.
    static IpT_Qos_Classify_Result by_ident(Packet *pk, NmuT_Qm_Info *, void *) {
        const IpT_Dgram_Fields *f = qt::header(pk);
        // The last member is the chosen queue. It is not checked against the number of queues,
        // which lets a test ask for a queue the profile lacks. The ports are among the -1 values,
        // and the traces print them as -1.
        return {f->tos, f->protocol, f->src_addr, f->dest_addr, -1, -1, -1, f->ident};
    }

    explicit Fx(const QmSetup &s) : setup(s) {
        for (const QSpec &q : s.queues)
            params.push_back({q.weight, q.byte_count, q.max_size, q.red, q.ewf, q.min, q.max, q.denom, 0.0});
        // The addresses are taken in a second loop, once params has its final size. Taken while
        // the first loop still grows the vector, they would dangle after a reallocation.
        for (auto &p : params) ptrs.push_back(&p);
        profile.name = (char *)"fixture";
        profile.num_queues = (int)params.size();
        profile.max_buffered_packets = s.max_buffered;
        profile.queue_params = ptrs.data();
    }
    // Kept apart from the constructor so that it runs inside a simulation step, and so that a test
    // can still change setup, for instance the rate, between the two.
    void create() {
        building() = this;
        qm = Nmu_Qm_Info_Create(0, setup.rate, init);
        qm->limit_mode = setup.limit_mode;
    }
    // Enqueues a datagram for queue q; a refused one is released here.
    int put(int q, long bits, int protocol = 17, int *out = nullptr, Dgram d = {}) {
        // These three override whatever the caller put in d, which is a copy. Other members, such
        // as tos, virtual_arrival and ici, pass through unchanged.
        d.ident = q;
        d.bits = bits;
        d.protocol = protocol;
        Packet *pk = qt::dgram(d);
        // -7 is no queue's index, so the check below fails if the call leaves index unwritten.
        int index = -7;
        const int r = Nmu_Qm_Packet_Enqueue(pk, qm, by_ident, nullptr, &index);
        EXPECT_EQ(index, q) << "the queue index is written for drops too";
        if (out) *out = index;
        // On 0 the packet still belongs to the caller. On 1 it stays in the queue until take() or
        // the manager's destruction, so it must not be released here.
        if (r == 0) qt::release(pk);
        return r;
    }
    int take(int q) {
        Packet *pk = Nmu_Qm_Packet_Extract(q, qm);
        // Read before the release, since the packet must not be touched afterwards.
        const int id = prim_pk_id(pk);
        qt::release(pk);
        return id;
    }
    NmuT_Qm_Queue *queue(int q) { return qm->queues[q]; }
    // Called by the tests themselves, inside the run or in its cleanup, and not by a destructor.
    // If create() ended the run before it returned, qm is still null here.
    void destroy() {
        Nmu_Qm_Info_Destroy(qm);
        qm = nullptr;
    }
};

class NmuQm : public mt::FreshLibrary {};

// A fatal end inside a step skips the checks that follow it there. Testing the run's status turns
// such a cut-short run into a failure, with its fatal text as the message.
void expect_ok(const simk::RunResult &r) { EXPECT_EQ(r.status, 0) << kt::joined(r.fatal_lines) << r.error; }

// ---- drops ----

TEST_F(NmuQm, DropDecisionsByLimitMode) {
    struct Put {
        int queue;
        long bits;
        int protocol;
        // The expected return of put(): 1 when the datagram is queued, 0 when it is dropped.
        int queued;
    };
    struct Case {
        const char *what;
        QmSetup setup;
        std::vector<Put> puts;
        // What must be buffered after the last datagram, over all queues; the dropped ones must
        // leave no trace in either total.
        int packets;
        double bytes;
    };
    QmSetup buffer;
    // 7200 bits are 900 bytes; 1600 bits more would make 1100 and are dropped, whatever the
    // protocol. The last 800 bits bring the buffer to exactly 1000 and are accepted, so only going
    // beyond the capacity drops.
    buffer.capacity = 1000;
    QmSetup below_max;
    // Four datagrams never reach the total of 10, so queue 0 takes twice its own maximum of 2.
    below_max.max_buffered = 10;
    below_max.queues = {QSpec{.max_size = 2.0}};
    QmSetup at_max;
    // The third datagram brings the total to 3. From then on queue 0, with 2 of 2, refuses
    // protocols 17 and 6 but takes 81, 88 and 180, while queue 1, with 1 of 5, still accepts. That
    // leaves 3 + 3 + 1 = 7 packets of 100 bytes.
    at_max.max_buffered = 3;
    at_max.queues = {QSpec{.max_size = 2.0}, QSpec{.max_size = 5.0}};
    QmSetup reserved;
    reserved.limit_mode = NmuC_Qm_Limit_Reserved;
    reserved.capacity = 3000;
    // Queue 0 takes 600 + 400 = 1000 bytes; one more byte would make 1001, above 1000.9. Protocol
    // 88 passes that limit and brings the total to 1100. Queue 1 is unreserved, so its max_size of
    // 10 is ignored: 1000 and 900 bytes fill the buffer to exactly 3000, and a further byte is
    // refused.
    reserved.queues = {QSpec{.max_size = 1000.9, .reserved = 1}, QSpec{.max_size = 10.0}};
    QmSetup other;
    // Neither of the two named modes. With a total maximum and a queue maximum of 1, packet limits
    // would refuse the second datagram, yet three are taken. 1001 bits and 1007 bits both count as
    // 125 bytes, hence 375.
    other.limit_mode = 2;
    other.max_buffered = 1;
    other.queues = {QSpec{.max_size = 1.0}};
    QmSetup red;  // w = 1: the average is the queue's length before the arrival
    // The first arrival finds 0 packets and is queued. The second finds 1, which is the maximum,
    // and is dropped. Protocol 88 is queued all the same, and the last arrival finds 2. The total
    // stays far below 100 packets, so RED alone causes these drops.
    red.queues = {QSpec{.red = IpC_Qos_Red_On, .ewf = 0, .min = 1, .max = 1}};
    const Case cases[] = {
        {"a full shared buffer drops even protocol 88",
         buffer,
         {{0, 7200, 17, 1}, {0, 1600, 88, 0}, {0, 800, 17, 1}},
         2,
         1000},
        {"below the interface maximum a queue above its own maximum accepts",
         below_max,
         {{0, 800, 17, 1}, {0, 800, 17, 1}, {0, 800, 17, 1}, {0, 800, 17, 1}},
         4,
         400},
        {"at the interface maximum a full queue drops, except 81, 88 and 180",
         at_max,
         {{0, 800, 17, 1},
          {0, 800, 17, 1},
          {1, 800, 17, 1},
          {0, 800, 17, 0},
          {0, 800, 81, 1},
          {0, 800, 88, 1},
          {0, 800, 180, 1},
          {1, 800, 17, 1},
          {0, 800, 6, 0}},
         7,
         700},
        {"limit mode 1: a reserved queue drops beyond its bytes, an unreserved one fills the buffer",
         reserved,
         {{0, 4800, 17, 1},
          {0, 3200, 17, 1},
          {0, 8, 17, 0},
          {0, 800, 88, 1},
          {1, 8000, 17, 1},
          {1, 7200, 17, 1},
          {1, 8, 17, 0}},
         5,
         3000},
        {"another limit mode has no per-queue limit; bytes are bits / 8, truncated",
         other,
         {{0, 1001, 17, 1}, {0, 1001, 17, 1}, {0, 1007, 17, 1}},
         3,
         375},
        {"RED at its maximum drops, except protocol 88",
         red,
         {{0, 800, 17, 1}, {0, 800, 17, 0}, {0, 800, 88, 1}, {0, 800, 17, 0}},
         2,
         200},
    };
    for (const Case &c : cases) {
        Fx fx(c.setup);
        expect_ok(qt::run_steps({{0.0, [&] {
                                      fx.create();
                                      for (size_t i = 0; i < c.puts.size(); i++) {
                                          const Put &p = c.puts[i];
                                          EXPECT_EQ(fx.put(p.queue, p.bits, p.protocol), p.queued)
                                              << c.what << ", datagram " << i;
                                      }
                                      EXPECT_EQ(fx.qm->packets_buffered, c.packets) << c.what;
                                      EXPECT_EQ(fx.qm->bytes_buffered, c.bytes) << c.what;
                                      // The manager keeps byte counts per queue and for the
                                      // interface. Summing the queues checks that a datagram was
                                      // booked in both places, or in neither when dropped.
                                      double in_queues = 0.0;
                                      for (int q = 0; q < Nmu_Qm_Queues_Num_Get(fx.qm); q++)
                                          in_queues += fx.queue(q)->bytes_queued;
                                      EXPECT_EQ(in_queues, c.bytes) << c.what;
                                      // Draining through extraction must undo the bookkeeping
                                      // exactly. A byte count truncated on arrival but not on
                                      // departure would leave a remainder in the totals checked
                                      // next.
                                      for (int q = 0; q < Nmu_Qm_Queues_Num_Get(fx.qm); q++)
                                          while (Nmu_Qm_Queue_Size_Get(q, fx.qm) > 0) fx.take(q);
                                      EXPECT_EQ(fx.qm->packets_buffered, 0) << c.what;
                                      EXPECT_EQ(fx.qm->bytes_buffered, 0.0) << c.what;
                                      EXPECT_EQ(fx.queue(0)->bytes_queued, 0.0) << c.what;
                                      fx.destroy();
                                  }}}));
    }
}

// ---- RED ----

TEST_F(NmuQm, RedAverageIsUpdatedBeforeTheArrivalCounts) {
    for (const int ewf : {1, 9}) {
        const double w = std::pow(0.5, ewf);
        QmSetup s;
        // Thresholds far above three packets keep RED from dropping, so the average alone is under
        // test.
        s.queues = {QSpec{.red = IpC_Qos_Red_On, .ewf = ewf, .min = 100, .max = 200}};
        Fx fx(s);
        expect_ok(qt::run_steps({{0.0, [&] {
                                      fx.create();
                                      for (int i = 0; i < 3; i++) fx.put(0, 800);
                                      // 0 (empty, no idle time), then 1 and 2 packets found.
                                      const double want = (0.0 * (1 - w) + 1 * w) * (1 - w) + 2 * w;
                                      // With ewf 1 the average goes 0, then 0.5, then 0.25 + 1 =
                                      // 1.25. Counting the arrival itself would start from 1
                                      // instead of 0 and give a higher value.
                                      EXPECT_DOUBLE_EQ(fx.queue(0)->red_average, want) << "ewf " << ewf;
                                      if (ewf == 9) {
                                          EXPECT_DOUBLE_EQ(w, 1.0 / 512);
                                      }
                                      fx.queue(0)->red_average = 2.5;
                                      // The queue now holds 3 packets. The function returns the
                                      // new average cut to an integer: with ewf 1, 1.25 + 1.5 =
                                      // 2.75 gives 2.
                                      EXPECT_EQ(Nmu_Qm_Average_Queue_Size_Update(fx.qm, 0),
                                                (int)(2.5 * (1 - w) + 3 * w));
                                      fx.destroy();
                                  }}}));
    }
}

// WRED raises the minimum threshold by (max - min) x ToS / 7 (integers):
// ToS 7 puts it on the maximum, ToS 3 at 5 + 15 / 7 = 7.
TEST_F(NmuQm, WredThresholdsFollowTheTos) {
    struct Case {
        int tos;
        double avg;
        int drops;  // of 200 decisions
    };
    // The averages are chosen outside the range where a random draw decides, so the count is
    // either none or all 200. At the maximum the drop is certain, and just below the raised
    // minimum it never happens. An average of 12 lies above both thresholds.
    const Case cases[] = {{7, 9.999, 0}, {7, 10.0, 200}, {3, 6.999, 0}, {3, 12.0, 200}, {0, 4.5, 0}};
    QmSetup s;
    s.queues = {QSpec{.red = IpC_Qos_Red_Weighted, .min = 5, .max = 10, .denom = 1}};
    Fx fx(s);
    expect_ok(qt::run_steps({{0.0, [&] {
                                  fx.create();
                                  for (const Case &c : cases) {
                                      // Setting the average and calling the decision function
                                      // directly leaves out the averaging an arrival would do. The
                                      // decision must not change the average itself, or the 200
                                      // results would not agree.
                                      fx.queue(0)->red_average = c.avg;
                                      int drops = 0;
                                      for (int i = 0; i < 200; i++) drops += nmu_qm_red_packet_drop(fx.qm, 0, c.tos);
                                      EXPECT_EQ(drops, c.drops) << "ToS " << c.tos << " average " << c.avg;
                                  }
                                  fx.destroy();
                              }}}));
}

// Between the thresholds a datagram is dropped exactly when the uniform
// draw is at most (1 / denominator) x (avg - min) / (max - min): the same
// seed gives the same draws, so each decision is checked against its draw.
TEST_F(NmuQm, RedDropsBetweenTheThresholdsFollowTheDraws) {
    // The first run only records what the generator yields. Its seed, the final argument 7, must
    // equal the one of the runs below.
    std::vector<double> draws;
    expect_ok(qt::run_steps({{0.0,
                              [&] {
                                  for (int i = 0; i < 400; i++) draws.push_back(prim_dist_uniform(1.0));
                              }}},
                            "", {}, nullptr, 7));
    struct Case {
        int denom;
        double probability;  // min 2, max 6, average 4
    };
    // The average 4 lies halfway from 2 to 6, which gives 0.5. A denominator of 2 halves that to
    // 0.25, and a denominator of 0 counts as 1 and leaves 0.5.
    for (const Case c : {Case{2, 0.25}, Case{0, 0.5}}) {
        QmSetup s;
        s.queues = {QSpec{.red = IpC_Qos_Red_On, .min = 2, .max = 6, .denom = c.denom}};
        Fx fx(s);
        std::vector<int> decisions;
        expect_ok(qt::run_steps({{0.0,
                                  [&] {
                                      fx.create();
                                      fx.queue(0)->red_average = 4.0;
                                      // Decision i is compared with draw i, so a decision must
                                      // take exactly one draw, and nothing else in this run may
                                      // draw before or between them. An extra draw would shift all
                                      // later pairs.
                                      for (int i = 0; i < 400; i++)
                                          decisions.push_back(nmu_qm_red_packet_drop(fx.qm, 0, 0));
                                      fx.destroy();
                                  }}},
                                "", {}, nullptr, 7));
        int drops = 0;
        for (int i = 0; i < 400; i++) {
            EXPECT_EQ(decisions[i], draws[i] <= c.probability ? 1 : 0) << "denominator " << c.denom << ", draw " << i;
            drops += decisions[i];
        }
        // Both outcomes must occur; otherwise the comparison above would have exercised one branch
        // only.
        EXPECT_GT(drops, 0);
        EXPECT_LT(drops, 400);
    }
}

// An emptied queue's average decays from the extraction that emptied it,
// by (1 - w) per 64-byte transmission time (0.001 s at 512 kbit/s); at a
// service rate of 0 it falls to 0.
TEST_F(NmuQm, IdleQueueAverageDecaysFromItsEmptying) {
    for (const double rate : {512000.0, 0.0}) {
        QmSetup s;
        s.rate = rate;
        // With ewf 1 the average halves per transmission time. The high thresholds keep the single
        // datagram from being dropped.
        s.queues = {QSpec{.red = IpC_Qos_Red_On, .ewf = 1, .min = 100, .max = 200}};
        Fx fx(s);
        expect_ok(qt::run_steps({{0.0,
                                  [&] {
                                      fx.create();
                                      fx.put(0, 800);
                                  }},
                                 {0.5,
                                  [&] {
                                      // The queue becomes empty here, at 0.5, so this extraction
                                      // must record the start of the idle time.
                                      fx.take(0);
                                      EXPECT_EQ(fx.queue(0)->idle_start_time, 0.5);
                                      // Set after the extraction, so the decay starts from a known
                                      // value and not from the average left by the one arrival.
                                      fx.queue(0)->red_average = 4.0;
                                  }},
                                 {0.51, [&] {
                                      Nmu_Qm_Average_Queue_Size_Update(fx.qm, 0);
                                      // The queue was idle for 0.01 s, ten transmission times of
                                      // 0.001 s, so 4.0 shrinks by 0.5 to the power 10, or 1/1024.
                                      // The tolerance absorbs the rounding of 0.51 - 0.5.
                                      EXPECT_NEAR(fx.queue(0)->red_average, rate > 0 ? 4.0 / 1024 : 0.0, 1e-12)
                                          << "rate " << rate;
                                      fx.destroy();
                                  }}}));
    }
}

// ---- scheduling ----

// Weights 10 and 30 of 40 at 1 Mbit/s, virtual arrival 0.5: queue 0's
// 8000 bits finish at 0.5 + 0.008 / 0.25 = 0.532, queue 1's 4000 bits at
// 0.5 + 0.004 / 0.75.
TEST_F(NmuQm, WfqFinishTimesAreComputedOncePerHeadPacket) {
    QmSetup s;
    s.weight_total = 40.0;
    s.queues = {QSpec{.weight = 10.0}, QSpec{.weight = 30.0}};
    Fx fx(s);
    expect_ok(qt::run_steps({{0.0, [&] {
                                  fx.create();
                                  fx.put(0, 8000, 17, nullptr, Dgram{.virtual_arrival = 0.5});
                                  fx.put(1, 4000, 17, nullptr, Dgram{.virtual_arrival = 0.5});
                                  // Its arrival lies before the finish time of the datagram ahead
                                  // of it, so its own finish time must build on that one and not
                                  // on 0.0.
                                  fx.put(1, 4000, 17, nullptr, Dgram{.virtual_arrival = 0.0});
                                  // The selection is also what computes the finish times of the
                                  // heads, so it has to come before the checks on
                                  // head_finish_time.
                                  EXPECT_EQ(Nmu_Qm_Next_Wfq_Queue_Select(fx.qm), 1);
                                  EXPECT_DOUBLE_EQ(fx.queue(0)->head_finish_time, 0.532);
                                  const double f1 = 0.5 + 0.004 / 0.75;
                                  EXPECT_DOUBLE_EQ(fx.queue(1)->head_finish_time, f1);
                                  // A later change of the head's virtual arrival is not seen again.
                                  Packet *head0 = (Packet *)prim_prg_list_access(fx.queue(0)->packets, 0);
                                  // Moves queue 0's head to virtual time 0. The stored 0.532 must
                                  // survive the next selection, because a head's finish time is
                                  // kept once it has been computed.
                                  prim_ici_attr_set(prim_pk_ici_get(head0), "virtual_arrival_time", 0.0);
                                  fx.take(1);
                                  EXPECT_DOUBLE_EQ(fx.queue(1)->last_finish_time, f1);
                                  // -1.0 means that no finish time is stored for the present head.
                                  // Extraction moves the old value to last_finish_time and resets
                                  // this one, so the next selection computes it afresh.
                                  EXPECT_EQ(fx.queue(1)->head_finish_time, -1.0);
                                  // The next head starts at the last finish, not its earlier arrival.
                                  EXPECT_EQ(Nmu_Qm_Next_Wfq_Queue_Select(fx.qm), 1);
                                  EXPECT_DOUBLE_EQ(fx.queue(1)->head_finish_time, f1 + 0.004 / 0.75);
                                  EXPECT_DOUBLE_EQ(fx.queue(0)->head_finish_time, 0.532);
                                  // The direct call ignores the stored value and reads the changed
                                  // arrival: 0 + 0.008 / 0.25 = 0.032. This shows that the change
                                  // did reach the packet, and that 0.532 above was really the kept
                                  // value.
                                  EXPECT_DOUBLE_EQ(nmu_qm_finish_time_compute(0, fx.qm), 0.032);
                                  fx.destroy();
                              }}}));
}

TEST_F(NmuQm, WfqEdgeWeightsAndRates) {
    struct Case {
        const char *what;
        double rate, weight_total, w0, w1;
        long bits0, bits1;
        int selected;
        double finish0, finish1;  // virtual arrival 2.5 for both
    };
    const Case cases[] = {
        {"equal finish times: the lower index", 1e6, 20.0, 10.0, 10.0, 1000, 1000, 0, 2.502, 2.502},
        {"a weight of 0 is served last", 1e6, 10.0, 0.0, 10.0, 1000, 100000, 1, 1e100, 2.6},
        {"a weight total of 0 gives a share of 1", 1e6, 0.0, 3.0, 5.0, 2000, 1000, 1, 2.502, 2.501},
        {"a rate of 0 adds nothing", 0.0, 20.0, 10.0, 10.0, 5000, 1000, 0, 2.5, 2.5},
    };
    for (const Case &c : cases) {
        QmSetup s;
        s.rate = c.rate;
        s.weight_total = c.weight_total;
        s.queues = {QSpec{.weight = c.w0}, QSpec{.weight = c.w1}};
        Fx fx(s);
        expect_ok(qt::run_steps({{0.0, [&] {
                                      fx.create();
                                      fx.put(0, c.bits0, 17, nullptr, Dgram{.virtual_arrival = 2.5});
                                      fx.put(1, c.bits1, 17, nullptr, Dgram{.virtual_arrival = 2.5});
                                      EXPECT_EQ(Nmu_Qm_Next_Wfq_Queue_Select(fx.qm), c.selected) << c.what;
                                      EXPECT_DOUBLE_EQ(fx.queue(0)->head_finish_time, c.finish0) << c.what;
                                      EXPECT_DOUBLE_EQ(fx.queue(1)->head_finish_time, c.finish1) << c.what;
                                      // The service time uses the full interface rate and not the
                                      // queue's share, so the weights leave it unchanged. At a
                                      // rate of 0 it is 0 rather than a division by zero.
                                      EXPECT_EQ(Nmu_Qm_Service_Time_Get(0, fx.qm), c.rate > 0 ? c.bits0 / c.rate : 0.0)
                                          << c.what;
                                      fx.destroy();
                                  }}}));
    }
}

// Queue 1 stays empty throughout, so both selectors have to step over it. PQ takes the highest
// non-empty index. CQ stays with the current queue until the counter exceeds its byte count or the
// queue is empty, then searches upwards and wraps around.
TEST_F(NmuQm, PriorityAndCustomSelection) {
    QmSetup s;
    s.queues = {QSpec{.byte_count = 1000}, QSpec{.byte_count = 1000}, QSpec{.byte_count = 3000}};
    Fx fx(s);
    expect_ok(qt::run_steps({{0.0, [&] {
                                  fx.create();
                                  // 0 is also the answer when queue 0 has the only packets, so a
                                  // caller can't tell from the result that nothing is waiting.
                                  EXPECT_EQ(Nmu_Qm_Next_Pq_Queue_Select(fx.qm), 0) << "all empty";
                                  fx.put(0, 800);
                                  fx.put(2, 800);
                                  EXPECT_EQ(Nmu_Qm_Next_Pq_Queue_Select(fx.qm), 2);
                                  struct Case {
                                      int current, counter, selected, counter_after;
                                  };
                                  const Case cases[] = {
                                      {0, 1000, 0, 1000},  // not above the byte count: stays
                                      {0, 1001, 2, 0},     // above: the next non-empty, counter reset
                                      {1, 0, 2, 0},        // the current queue is empty
                                      {2, 3001, 0, 0},     // after the last comes 0
                                      {2, 3000, 2, 3000},
                                  };
                                  for (const Case &c : cases) {
                                      // The counter is read and written by the call, so each case
                                      // gets its own copy. It is reset to 0 when the selection
                                      // moves on and kept when it stays.
                                      int counter = c.counter;
                                      EXPECT_EQ(Nmu_Qm_Next_Cq_Queue_Select(fx.qm, c.current, &counter), c.selected)
                                          << "current " << c.current << " counter " << c.counter;
                                      EXPECT_EQ(counter, c.counter_after)
                                          << "current " << c.current << " counter " << c.counter;
                                  }
                                  EXPECT_DOUBLE_EQ(Nmu_Qm_Service_Time_Get(2, fx.qm), 800 / 1e6);
                                  fx.destroy();
                              }}}));
}

// ---- fatal ends ----

TEST_F(NmuQm, FatalEnds) {
    struct Case {
        const char *what;
        // The second parameter hands out a packet that the queue manager has not taken over when
        // the run ends, so that the cleanup can release it.
        std::function<void(Fx &, Packet *&)> act;
        const char *text;
    };
    const Case cases[] = {
        {"service time of an empty queue",
         [](Fx &fx, Packet *&) {
             fx.create();
             Nmu_Qm_Service_Time_Get(0, fx.qm);
         },
         "Unable to access the queue"},
        {"extraction from an empty queue",
         [](Fx &fx, Packet *&) {
             fx.create();
             Nmu_Qm_Packet_Extract(0, fx.qm);
         },
         "Unable to access the queue"},
        {"WFQ head packet without ICI",
         [](Fx &fx, Packet *&) {
             fx.create();
             // Enqueuing works without an ICI. The end comes at the selection, which needs the
             // virtual arrival time kept there.
             fx.put(0, 800, 17, nullptr, Dgram{.ici = false});
             Nmu_Qm_Next_Wfq_Queue_Select(fx.qm);
         },
         "Unable to get the ICI"},
        {"a queue the profile lacks",
         [](Fx &fx, Packet *&pending) {
             fx.create();
             // Stored before the enqueue call, because that call does not return and the cleanup
             // would otherwise not know the packet.
             pending = qt::dgram(Dgram{.ident = 5});
             Nmu_Qm_Packet_Enqueue(pending, fx.qm, Fx::by_ident, nullptr, nullptr);
         },
         "The classifier chose queue 5, which the queuing profile <fixture> lacks."},
        {"a negative data rate",
         [](Fx &fx, Packet *&) {
             // Takes effect although the fixture is already built, since create() reads the rate
             // from setup.
             fx.setup.rate = -1.0;
             fx.create();
         },
         "Interface 0 has the negative data rate -1 bits/sec."},
    };
    for (const Case &c : cases) {
        Fx fx(QmSetup{});
        Packet *pending = nullptr;
        // The fatal end cuts act short, so releasing the packet and destroying the manager can't
        // be part of it and are passed as a separate cleanup function.
        const simk::RunResult r = qt::run_steps({{0.0, [&] { c.act(fx, pending); }}}, "", {}, [&] {
            if (pending) qt::release(pending);
            fx.destroy();
        });
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(kt::joined(r.fatal_lines).find(c.text), std::string::npos)
            << c.what << ": " << kt::joined(r.fatal_lines);
    }
}

// ---- names and traces ----

TEST_F(NmuQm, TosNames) {
    // -1 has a name of its own and is not treated as invalid. The values just outside the range,
    // -2 and 8, check both ends.
    const std::pair<int, const char *> names[] = {{-1, "As Requested by Client"},
                                                  {0, "Best Effort (0)"},
                                                  {1, "Background (1)"},
                                                  {2, "Standard (2)"},
                                                  {3, "Excellent Effort (3)"},
                                                  {4, "Streaming Multimedia (4)"},
                                                  {5, "Interactive Multimedia (5)"},
                                                  {6, "Interactive Voice (6)"},
                                                  {7, "Reserved (7)"},
                                                  {8, "Invalid type of Service"},
                                                  {-2, "Invalid type of Service"}};
    for (const auto &[tos, name] : names) EXPECT_STREQ(nmu_qm_tos_value_to_tos_name_convert(tos), name) << tos;
}

// The three paragraphs of an arrival (ToS name, bits, packets buffered and
// in the queue, the two maxima) and the paragraph of its outcome.
std::vector<std::string> arrival_lines(const char *tos_name, int bits, int buffered, int max_total, int max_queue,
                                       const char *outcome, const std::vector<std::string> &outcome_lines) {
    // The value goes straight into a variadic call, so its type has to match the format: a double
    // for %f, an int for %d, a C string for %s.
    auto text = [](const char *format, auto value) {
        char line[128];
        std::snprintf(line, sizeof line, format, value);
        return std::string(line);
    };
    // The addresses and the arrival time 0.25 are fixed, and the one count buffered serves for
    // both the interface and the queue. The helper therefore fits only runs at 0.25 s with all
    // packets in a single queue.
    std::vector<std::string> lines = {"*",
                                      "** Information about the Incoming Packet **",
                                      text("ToS of the new packet: %s", tos_name),
                                      "IP source address of the new packet: 10.0.0.1",
                                      "IP destination address of the new packet: 10.0.9.9",
                                      "TCP/UDP source port of the new packet: -1",
                                      "TCP/UDP destination port of the new packet: -1",
                                      text("Size of Incoming Packet: %d", bits),
                                      "Arrival Time  0.250000",
                                      "*",
                                      "** Queue Information **",
                                      text("Total Number of Buffered Packets: %f", (double)buffered),
                                      text("Number of packets in the queue: %d", buffered),
                                      "*",
                                      "** Congestion Attributes **",
                                      text("Max number of Packets: %d", max_total),
                                      text("Max number of Packets in queue: %d", max_queue),
                                      "*",
                                      outcome};
    lines.insert(lines.end(), outcome_lines.begin(), outcome_lines.end());
    return lines;
}

// The queue index is fixed at 0, so this fits drops from the first queue only.
std::vector<std::string> dropped_lines(int tos) {
    return {"ToS of the packet dropped: " + std::to_string(tos),
            "Queue in which the new packet is supposed to be enqueued: 0"};
}

// Two managers run in one step and write to the same trace, so the expected text follows the order
// of the calls below. The counts in an arrival's paragraphs are those before the datagram is
// added: the first reports 0 packets.
TEST_F(NmuQm, TracesUnderIpQos) {
    QmSetup wfq;  // 250 bytes of buffer; one packet before the queue limits apply
    wfq.capacity = 250;
    wfq.max_buffered = 1;
    wfq.weight_total = 40.0;
    wfq.queues = {QSpec{.weight = 10.0, .byte_count = 2000, .max_size = 1.0}};
    QmSetup rsvp;
    rsvp.limit_mode = NmuC_Qm_Limit_Reserved;
    rsvp.queues = {QSpec{.max_size = 50.0, .reserved = 1}};
    Fx a(wfq), b(rsvp);
    expect_ok(qt::run_steps({{0.25,
                              [&] {
                                  a.create();
                                  b.create();
                                  a.put(0, 800, 17, nullptr, Dgram{.tos = 5});   // queued
                                  a.put(0, 2000);                                // 100 + 250 bytes > 250
                                  // Its 100 bytes would fit, since 100 + 100 is below 250. But one
                                  // packet is buffered, which meets both the interface maximum and
                                  // the queue maximum of 1, so the reason printed is congestion
                                  // and not a full buffer.
                                  a.put(0, 800, 6, nullptr, Dgram{.tos = 3});    // congestion
                                  b.put(0, 800, 17, nullptr, Dgram{.tos = -1});  // over the reserved 50 bytes
                                  // Prints the schedule paragraph: share 10 / 40 = 0.25, and the
                                  // time 0.25 + 800 / 1e6 = 0.2508. The extraction that follows
                                  // prints the present time, 0.25, as no simulated time passes
                                  // between the two calls.
                                  Nmu_Qm_Service_Time_Get(0, a.qm);
                                  a.take(0);
                                  a.destroy();
                                  b.destroy();
                              }}},
                            "", {"ip_qos"}));
    // The comparison is for the whole trace, so the blanks at the end of some headings below
    // matter and an extra paragraph would fail too.
    std::vector<std::string> want;
    for (const auto &part : {
             arrival_lines("Interactive Multimedia (5)", 800, 0, 1, 1, "** Enqueuing of the packet **",
                           {"Queue in which the new packet is enqueued: 0"}),
             arrival_lines("Best Effort (0)", 2000, 1, 1, 1, "** Buffer full - Packet Dropped **", dropped_lines(0)),
             arrival_lines("Excellent Effort (3)", 800, 1, 1, 1, "** Congestion - Packet Dropped **", dropped_lines(3)),
             arrival_lines("As Requested by Client", 800, 0, 100, 50, "** RSVP Queue Congestion - Packet Dropped **",
                           dropped_lines(-1)),
             std::vector<std::string>{"*", "*** Schedule Time *** ", "Queue of the Packet to be Processed : 0",
                                      "Weight of the Queue: 0.250000", "Custom Queuing byte count: 2000.000000",
                                      "Number of packet in the queue: 1",
                                      "Time at which the Packet is Processed : 0.250800", "*",
                                      "*** The Packet is Sent *** ", "Queue of the Extracted Packet: 0",
                                      "Time at which the Packet is Sent : 0.250000"},
         })
        want.insert(want.end(), part.begin(), part.end());
    EXPECT_EQ(qt::odb(), want);
}

// A weight total of 0 prints no share; without the label nothing is printed.
TEST_F(NmuQm, ScheduleTraceWithoutWeightTotal) {
    for (const bool traced : {true, false}) {
        Fx fx(QmSetup{});
        expect_ok(qt::run_steps({{0.0,
                                  [&] {
                                      fx.create();
                                      fx.put(0, 800);
                                      // Removes the arrival's paragraphs, so that what remains is
                                      // the output of the service-time call alone.
                                      qt::odb().clear();
                                      Nmu_Qm_Service_Time_Get(0, fx.qm);
                                      fx.destroy();
                                  }}},
                                "", traced ? std::vector<std::string>{"ip_qos"} : std::vector<std::string>{"red"}));
        if (!traced) {
            EXPECT_TRUE(qt::odb().empty());
            continue;
        }
        // Asserted rather than expected, because the next line indexes into the list. Index 3
        // follows the star, the heading and the queue line.
        ASSERT_EQ(qt::odb().size(), 7u);
        EXPECT_EQ(qt::odb()[3], "Weight of the Queue: None");
    }
}

// The label "red" alone shows a congestion drop of a RED queue, and
// nothing of a queue without RED.
TEST_F(NmuQm, RedLabelTracesRedDropsOnly) {
    QmSetup s;
    s.max_buffered = 1;
    // Queue 0 keeps its max_size of 100, so its second datagram can be refused only by RED: with w
    // = 1 it finds an average of 1, the maximum. Queue 1 has no RED and refuses its second
    // datagram at its own limit of 1.
    s.queues = {QSpec{.red = IpC_Qos_Red_On, .ewf = 0, .min = 1, .max = 1}, QSpec{.max_size = 1.0}};
    Fx fx(s);
    expect_ok(qt::run_steps({{0.0,
                              [&] {
                                  fx.create();
                                  fx.put(0, 800);
                                  fx.put(1, 800);
                                  EXPECT_EQ(fx.put(1, 800, 17, nullptr, Dgram{.tos = 2}), 0);  // queue limit, no RED
                                  EXPECT_EQ(fx.put(0, 800, 17, nullptr, Dgram{.tos = 4}), 0);  // RED
                                  fx.destroy();
                              }}},
                            "", {"red"}));
    // Four lines in all: the label shows neither the arrival paragraphs nor the drop in queue 1,
    // whose ToS was 2.
    EXPECT_EQ(qt::odb(),
              (std::vector<std::string>{"*", "** Congestion - Packet Dropped **", "ToS of the packet dropped: 4",
                                        "Queue in which the new packet is supposed to be enqueued: 0"}));
}

// ---- the output-queue harness ----

// One node: "src" sends datagrams (bits, ToS, at their times, 1.0 s by
// default) with an "ip_arp_req_v4" ICI, "oq" queues them on a 1 Mbit/s
// interface, "sink" destroys what it sends. The harness journals each
// departure with the datagram's virtual arrival time.
struct Send {
    const char *label;
    long bits;
    int tos;
    // Sends with equal times have to reach the queue in list order, and the expected departures
    // rely on that.
    double at = 1.0;
};

struct HarnessResult {
    std::vector<std::string> departures;        // "time label"
    std::vector<std::string> virtual_arrivals;  // "label virtual-time", in departure order
    // -1 stands for a count that was never read, so a run that misses the end interrupt can't pass
    // for one with 0 drops.
    int dropped = -1;
};

// Runs the three-module network once and turns its journal into readable lists. more_attributes is
// pasted into the module's JSON after the last entry, so it must be empty or start with a comma.
HarnessResult run_harness(const std::string &qos_row, const std::vector<Send> &sends,
                          const std::string &more_attributes = "") {
    // The hooks are lambdas without captures, so they reach the data of the present call through
    // these statics. They are set anew per call, and current points at the caller's list, which
    // lives until the run is over.
    static const std::vector<Send> *current;
    static std::map<int, std::string> labels;
    static int dropped;
    current = &sends;
    labels.clear();
    dropped = -1;
    tm_hooks()["src"] = [](TmHookCtx &c) {
        if (c.invocation == 0) {
            // The interrupt code carries the index of the send, and the hook uses it below to find
            // the entry.
            for (size_t i = 0; i < current->size(); i++) prim_intrpt_schedule_self((*current)[i].at, (int)i);
            return;
        }
        // The count is read from the queue module's state variable when the simulation ends, after
        // all drops have happened. The "endsim intrpt" attribute of "src" provides this interrupt.
        if (prim_intrpt_type() == PRIMC_INTRPT_ENDSIM) {
            void *addr = nullptr;
            prim_ima_obj_svar_get(kt::mod("oq"), "dropped", &addr);
            dropped = *static_cast<int *>(addr);
            return;
        }
        const Send &s = (*current)[prim_intrpt_code()];
        Packet *pk = qt::dgram(Dgram{.bits = s.bits, .tos = s.tos});
        // The journal knows packets by id only, so the label is recorded under the id before the
        // packet is sent.
        labels[prim_pk_id(pk)] = s.label;
        prim_pk_send(pk, 0);
    };
    tm_hooks()["sink"] = [](TmHookCtx &c) {
        // Just a stream interrupt brings a packet to fetch; the module's first invocation and
        // other interrupts must not try.
        if (c.invocation > 0 && prim_intrpt_type() == PRIMC_INTRPT_STRM)
            prim_pk_destroy(prim_pk_get(prim_intrpt_strm()));
    };
    kt::Scenario s;
    s.module("src", "tm_hook", "\"endsim intrpt\": true")
        .module("oq", "tm_ip_output_queue",
                "\"attributes\": {\"data rate\": 1e6, \"ip addr info\": [{\"QoS info\": [" + qos_row + "]}]" +
                    more_attributes + "}")
        .module("sink")
        .stream("src", 0, "oq", 0)
        .stream("oq", 0, "sink", 0);
    s.duration = 5.0;
    const simk::RunResult r = simk::run(mt::with_model_library(s.text()));
    EXPECT_EQ(r.status, 0) << kt::joined(r.fatal_lines) << r.error;
    HarnessResult out;
    for (const std::string &line : tm_journal()) {
        double t, va;
        int q, id;
        // Lines that don't yield all four values are not departures and are skipped. The queue
        // index is parsed to keep the format in step but is not used.
        if (std::sscanf(line.c_str(), "dep %lf q%d id%d va %lf", &t, &q, &id, &va) != 4) continue;
        char one[64];
        // Six decimals hide rounding in the summed times, so the results can be compared as text.
        std::snprintf(one, sizeof one, "%.6f %s", t, labels[id].c_str());
        out.departures.push_back(one);
        std::snprintf(one, sizeof one, "%s %.6f", labels[id].c_str(), va);
        out.virtual_arrivals.push_back(one);
    }
    out.dropped = dropped;
    return out;
}

// Builds the JSON object of one interface. In the cases below scheme 1 is FIFO, 2 is WFQ, 3 is PQ
// and 4 is CQ. The profile name is inserted as it is, without escaping.
std::string qos_row(int scheme, const char *profile, int buffer) {
    return "{\"Queuing Scheme\": " + std::to_string(scheme) + ", \"Queuing Profile\": \"" + profile +
           "\", \"Buffer Size\": " + std::to_string(buffer) + "}";
}

// All datagrams arrive at 1.0 s, so the first one goes straight into service and the scheme orders
// only the others. Departures are compared with their times, which also shows that the link never
// idles between two datagrams.
TEST_F(NmuQm, HarnessServesBySchemeAtTheInterfaceRate) {
    struct Case {
        const char *what;
        std::string row;
        std::vector<Send> sends;
        std::vector<std::string> departures;
        int dropped;
    };
    const Case cases[] = {
        // Each departure is the previous plus bits / 1e6.
        {"FIFO keeps the order",
         qos_row(1, "FIFO Profile", 1000000),
         {{"a", 8000, 0}, {"b", 16000, 7}, {"c", 4000, 3}},
         {"1.008000 a", "1.024000 b", "1.028000 c"},
         0},
        // "a" is taken into service at once; the rest waits for it.
        {"PQ sends ToS 7 before ToS 0",
         qos_row(3, "ToS Based", 1000000),
         {{"a", 1000, 0}, {"b", 1000, 7}, {"c", 1000, 0}, {"d", 1000, 7}},
         {"1.001000 a", "1.002000 b", "1.003000 d", "1.004000 c"},
         0},
        // Weights 10 (ToS 0) and 80 (ToS 7) of 360; all arrive at virtual
        // time 0. ToS 0's 1000 bits add 0.036 each (a0 at once: 0.036,
        // then 0.072, 0.108); ToS 7's 6000 bits add 0.027 (0.027, 0.054,
        // 0.081).
        {"WFQ interleaves by finish time",
         qos_row(2, "ToS Based", 1000000),
         {{"a0", 1000, 0}, {"b0", 6000, 7}, {"a1", 1000, 0}, {"b1", 6000, 7}, {"a2", 1000, 0}, {"b2", 6000, 7}},
         {"1.001000 a0", "1.007000 b0", "1.013000 b1", "1.014000 a1", "1.020000 b2", "1.021000 a2"},
         0},
        // Byte counts 2000 (ToS 0) and 4000 (ToS 1); 1000-byte datagrams.
        // A queue is served again while the counter has not exceeded its
        // byte count: three from queue 0, five from queue 1, then the rest.
        {"CQ takes byte-count quanta in turn",
         qos_row(4, "ToS Based", 1000000),
         {{"a0", 8000, 0},
          {"a1", 8000, 0},
          {"a2", 8000, 0},
          {"a3", 8000, 0},
          {"a4", 8000, 0},
          {"b0", 8000, 1},
          {"b1", 8000, 1},
          {"b2", 8000, 1},
          {"b3", 8000, 1},
          {"b4", 8000, 1}},
         {"1.008000 a0", "1.016000 a1", "1.024000 a2", "1.032000 b0", "1.040000 b1", "1.048000 b2", "1.056000 b3",
          "1.064000 b4", "1.072000 a3", "1.080000 a4"},
         0},
        // 2500 bytes: "a" leaves the buffer at once, "b" and "c" fill 2000,
        // "d" would need 3000.
        {"a small buffer drops the overflow",
         qos_row(1, "FIFO Profile", 2500),
         {{"a", 8000, 0}, {"b", 8000, 0}, {"c", 8000, 0}, {"d", 8000, 0}},
         {"1.008000 a", "1.016000 b", "1.024000 c"},
         1},
    };
    for (const Case &c : cases) {
        // run_harness reads the whole journal, so departures left from an earlier case would be
        // added to this one's.
        tm_journal().clear();
        const HarnessResult r = run_harness(c.row, c.sends);
        EXPECT_EQ(r.departures, c.departures) << c.what;
        EXPECT_EQ(r.dropped, c.dropped) << c.what;
        tm_reset();
    }
}

// The virtual clock under WFQ ("ToS Based", weights 10 and 80 of 360): it
// stands still while every queue is empty (a0 is in service when a1
// arrives at 1.0002), then runs at 360 / 10 while only queue 0 holds
// packets: b0 arrives at 1.0015 at 0.0013 x 36 = 0.0468 and finishes at
// 0.0468 + 0.008 / (80 / 360) = 0.0828, before a2 (0.072 + 0.036).
TEST_F(NmuQm, HarnessVirtualClock) {
    const HarnessResult r =
        run_harness(qos_row(2, "ToS Based", 1000000),
                    {{"a0", 1000, 0, 1.0}, {"a1", 1000, 0, 1.0002}, {"a2", 1000, 0, 1.0002}, {"b0", 8000, 7, 1.0015}});
    // b0 arrives while a1 is being sent and does not interrupt it: a1 ends at 1.002, and only then
    // do the finish times 0.0828 and 0.108 decide for b0, whose 8000 bits take until 1.010.
    EXPECT_EQ(r.departures, (std::vector<std::string>{"1.001000 a0", "1.002000 a1", "1.010000 b0", "1.011000 a2"}));
    EXPECT_EQ(r.virtual_arrivals,
              (std::vector<std::string>{"a0 0.000000", "a1 0.000000", "b0 0.046800", "a2 0.000000"}));
}

// RSVP on a WFQ interface: one unreserved queue of 250 bytes' share (75 %
// reservable of 1000), limit mode 1 without a reserved queue, so only the
// 1000-byte buffer limits it: "a" is in service, "b" to "d" hold 900
// bytes, "e" would make 1200.
TEST_F(NmuQm, HarnessRsvpQueue) {
    const std::string row = R"({"Queuing Scheme": 2, "Queuing Profile": "ToS Based", "Buffer Size": 1000,
        "RSVP Info": [{"Max Reservable Bandwidth": 75.0}]})";
    const HarnessResult r = run_harness(
        row, {{"a", 2400, 0}, {"b", 2400, 7}, {"c", 2400, 3}, {"d", 2400, 0}, {"e", 2400, 0}}, ", \"rsvp\": 1");
    // A datagram is 300 bytes and takes 0.0024 s. They leave in order of arrival although b has
    // ToS 7 and c has ToS 3, because they share one queue and the ToS no longer separates them.
    EXPECT_EQ(r.departures, (std::vector<std::string>{"1.002400 a", "1.004800 b", "1.007200 c", "1.009600 d"}));
    EXPECT_EQ(r.dropped, 1);
}

}  // namespace
