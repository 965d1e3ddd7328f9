// IP's queue set-up procedures, classifiers, port extraction and CAR
// policer, called directly inside a simulation from a module that carries
// "ip addr info" (the default profiles published).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ip_notif_log_support.h"
#include "ip_qos_car_policer.h"
#include "ip_qos_test_support.h"
#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_data_def.h"
#include "results.h"

namespace {

using mt::addr;
using qt::Dgram;

class IpQosCarPolicer : public mt::FreshLibrary {};

// Module members: interface 0's "QoS info" row 0, and interface 1's.
std::string module_with(const std::string &row0, const std::string &row1 = "{}") {
    // The text has no outer braces because it is a set of module members. A row's position in "ip
    // addr info" is its interface index, and two rows are written whatever the arguments. With the
    // default "{}", interface 1 has a "QoS info" row without any settings.
    return "\"attributes\": {\"ip addr info\": [{\"QoS info\": [" + row0 + "]}, {\"QoS info\": [" + row1 + "]}]}";
}

std::string row(int scheme, const char *profile, int buffer, const std::string &more = "") {
    // The extra text goes in just before the closing brace exactly as given, so it must bring its
    // own leading comma, as the "RSVP Info" argument does. Names are not escaped either and must
    // not contain quotes.
    return "{\"Queuing Scheme\": " + std::to_string(scheme) + ", \"Queuing Profile\": \"" + profile +
           "\", \"Buffer Size\": " + std::to_string(buffer) + more + "}";
}

// Has to run inside a simulation step, before a profile is looked up by name or a log warning is
// expected. LaterCriterionWins and RulesApplyInOrderAndDecide do without it because they build
// their profiles by hand.
void defaults() {
    ip_notif_log_handles_init();
    ip_rte_qos_attr_config_info(NULL);
}

int log_count(const char *start) {
    int n = 0;
    // With position 0, rfind can match only at index 0, so this is a prefix test that doesn't
    // search the rest of the text. The comparison adds 1 or 0 to the count.
    for (const auto &e : simk::log_entries()) n += e.text.rfind(start, 0) == 0;
    return n;
}

// Uses EXPECT, so a failed run is reported with its fatal lines and a loop over cases still goes
// on to the next case.
void expect_ok(const simk::RunResult &r) { EXPECT_EQ(r.status, 0) << kt::joined(r.fatal_lines) << r.error; }

// ---- queue set-up ----

TEST_F(IpQosCarPolicer, SetUpFromTheInterfaceProfile) {
    struct Case {
        int iface;
        int scheme;
        const char *category, *profile;
        int queues;
        // Nonzero only in the scheme 2 case, where it is 360. The other three schemes leave the
        // total at 0 although their profiles have queues too.
        double weight_total;
    };
    // The scheme number decides the category in which the profile name is searched: 1 FIFO, 2 WFQ,
    // 3 priority, 4 custom. The cases alternate between the interfaces so that both rows get read.
    const Case cases[] = {
        {0, 2, IpC_Qos_Wfq_Profiles_Category, "ToS Based", 8, 360.0},
        {1, 3, IpC_Qos_Priority_Profiles_Category, "Protocol Based", 4, 0.0},
        {0, 4, IpC_Qos_Custom_Profiles_Category, "Port Based", 9, 0.0},
        {1, 1, IpC_Qos_Fifo_Profiles_Category, "FIFO Profile", 1, 0.0},
    };
    for (const Case &c : cases) {
        // The interface not under test gets a profile name that doesn't exist and a buffer of 5.
        // Reading the wrong row therefore can't produce the expected profile or the 64000 by
        // accident.
        const std::string this_row = row(c.scheme, c.profile, 64000), other = row(1, "no such profile", 5);
        expect_ok(qt::run_steps({{0.0,
                                  [&] {
                                      defaults();
                                      // The set-up procedure is passed as a callback to the
                                      // creation call, which is how the interface index and its
                                      // attributes end up in the new manager.
                                      NmuT_Qm_Info *qm = Nmu_Qm_Info_Create(c.iface, 2.5e6, ip_qos_info_assign);
                                      // This compares pointers, not contents. The manager refers
                                      // to the shared published record, so an equal copy would
                                      // fail here, and a change made through the manager would
                                      // show in the published profile.
                                      EXPECT_EQ(qm->profile, nmu_data_def_entry_access(c.category, c.profile))
                                          << "the published record itself";
                                      EXPECT_EQ(Nmu_Qm_Queues_Num_Get(qm), c.queues);
                                      EXPECT_EQ(qm->service_rate, 2.5e6);
                                      EXPECT_EQ(qm->buffer_capacity, 64000.0);
                                      EXPECT_DOUBLE_EQ(qm->weight_total, c.weight_total) << c.profile;
                                      EXPECT_EQ(qm->limit_mode, NmuC_Qm_Limit_Packets);
                                      for (int q = 0; q < c.queues; q++) {
                                          const NmuT_Qm_Queue *queue = qm->queues[q];
                                          EXPECT_EQ(prim_prg_list_size(queue->packets), 0);
                                          EXPECT_EQ(queue->bytes_queued, 0.0);
                                          EXPECT_EQ(queue->last_finish_time, 0.0);
                                          // The other numeric fields of a fresh queue start at 0,
                                          // but this one starts at -1, a value that no finish time
                                          // counted from 0 upwards can have.
                                          EXPECT_EQ(queue->head_finish_time, -1.0);
                                          EXPECT_EQ(queue->red_average, 0.0);
                                          EXPECT_EQ(queue->idle_start_time, 0.0);
                                          EXPECT_EQ(queue->reserved, 0);
                                      }
                                      Nmu_Qm_Info_Destroy(qm);
                                  }}},
                                c.iface == 0 ? module_with(this_row, other) : module_with(other, this_row)));
    }
}

// 75 % reservable and 1000 bytes of buffer leave one queue of weight 25,
// byte count 50000 and at most 250 bytes.
TEST_F(IpQosCarPolicer, RsvpSetUpKeepsTheUnreservedShare) {
    expect_ok(qt::run_steps(
        {{0.0,
          [&] {
              defaults();
              NmuT_Qm_Info *qm = Nmu_Qm_Info_Create(0, 1e6, ip_qos_with_rsvp_info_assign);
              // ASSERT returns from this lambda only. It keeps the lines below from following a
              // null profile, while the run itself goes on and is still judged by expect_ok.
              ASSERT_NE(qm->profile, nullptr);
              EXPECT_STREQ(qm->profile->name, "RSVP queue");
              // The row names "ToS Based", which has 8 queues in the ordinary set-up. The RSVP
              // set-up puts a one-queue profile of its own in its place.
              EXPECT_EQ(Nmu_Qm_Queues_Num_Get(qm), 1);
              EXPECT_EQ(qm->profile->max_buffered_packets, 1);
              const IpT_Qos_Queue_Params *p = qm->profile->queue_params[0];
              // The weight is the percentage that can't be reserved: 100 - 75 = 25.
              EXPECT_EQ(p->weight, 25.0);
              EXPECT_EQ(p->byte_count, 50000);
              // The same share applied to the buffer: 25 % of 1000 bytes is 250.
              EXPECT_EQ(p->max_queue_size, 250.0);
              EXPECT_EQ(p->red_status, IpC_Qos_Red_Off);
              // Only the queue's limit is scaled down. The manager keeps the full 1000 bytes, and
              // below also the full service rate.
              EXPECT_EQ(qm->buffer_capacity, 1000.0);
              EXPECT_EQ(qm->service_rate, 1e6);
              EXPECT_EQ(qm->weight_total, 0.0) << "left as created";
              ASSERT_EQ(prim_prg_list_size(qm->profile->match_list), 1);
              // The profile exists only through this manager. A lookup by name gives null, so its
              // fields have to be read before the manager is destroyed.
              EXPECT_EQ(nmu_data_def_entry_access(IpC_Qos_Wfq_Profiles_Category, "RSVP queue"), nullptr)
                  << "not published";
              // Its one criterion is all wildcards: everything goes to queue 0.
              int flag = 0;
              Packet *pk = qt::dgram(Dgram{.tos = 7});
              EXPECT_EQ(ip_qos_tos_classifier_obtain(pk, qm, &flag).queue_index, 0);
              qt::release(pk);
              Nmu_Qm_Info_Destroy(qm);
          }}},
        module_with(row(2, "ToS Based", 1000, ", \"RSVP Info\": [{\"Max Reservable Bandwidth\": 75.0}]"))));
}

TEST_F(IpQosCarPolicer, SetUpFatalEnds) {
    struct Case {
        const char *what;
        std::string module;
        int iface;
        const char *text;
    };
    // Schemes 0 and 5 lie just outside the valid range 1 to 4. "FIFO Profile" does exist, but
    // scheme 2 searches the WFQ category, so it fails with the same text as an unknown name.
    // Interface 3 is beyond the two rows that module_with writes.
    const Case cases[] = {
        {"scheme 0", module_with(row(0, "ToS Based", 1000)), 0, "No Queuing scheme has been chosen"},
        {"scheme 5", module_with(row(5, "ToS Based", 1000)), 0, "No Queuing scheme has been chosen"},
        {"unknown profile", module_with(row(2, "Nope", 1000)), 0,
         "The entry name in the sub-attribute 'Queuing Profile' of 'IP QoS Information' doesn't exist."},
        {"FIFO profile under WFQ", module_with(row(2, "FIFO Profile", 1000)), 0,
         "The entry name in the sub-attribute 'Queuing Profile' of 'IP QoS Information' doesn't exist."},
        {"no row for the interface", module_with(row(2, "ToS Based", 1000)), 3,
         "The attribute 'ip addr info' has no row for the interface index 3."},
        {"no QoS info row", "\"attributes\": {\"ip addr info\": [{\"mtu\": 1500}]}", 0,
         "The interface of index 0 has no row in its attribute 'QoS info'."},
    };
    for (const Case &c : cases) {
        const simk::RunResult r = qt::run_steps({{0.0,
                                                  [&] {
                                                      defaults();
                                                      // The result is dropped and nothing is destroyed,
                                                      // because the call is expected to end the run before
                                                      // it returns a manager.
                                                      Nmu_Qm_Info_Create(c.iface, 1e6, ip_qos_info_assign);
                                                  }}},
                                                c.module);
        EXPECT_EQ(r.status, 1) << c.what;
        // Compares the complete list, so the message has to be the first of exactly four fatal
        // lines and the other three have to be empty.
        EXPECT_EQ(r.fatal_lines, (std::vector<std::string>{c.text, "", "", ""})) << c.what;
    }
}

// ---- classifiers ----

// A queue manager of one published profile, for the classifiers only.
NmuT_Qm_Info qm_of(const char *category, const char *profile) {
    // The remaining members are zero, so there are no queues. Such a manager may be given to a
    // classifier, but not to the enqueue or destroy calls. The profile still belongs to the
    // published table, and nothing needs releasing afterwards.
    NmuT_Qm_Info qm{};
    qm.profile = (IpT_Qos_Profile *)nmu_data_def_entry_access(category, profile);
    return qm;
}

TEST_F(IpQosCarPolicer, ProfileClassifierKeysAndQueues) {
    struct Case {
        const char *what;
        const char *profile;
        Dgram d;
        // Filled by position. {5, 17, s, d, -1, -1, 2, 5} reads as ToS 5, protocol 17, the two
        // addresses, no source or destination port, incoming interface 2, queue 5.
        IpT_Qos_Classify_Result want;
    };
    // No case sets an address, so these two must equal the ones qt::dgram writes by default.
    const IpT_Address s = addr(10, 0, 0, 1), d = addr(10, 0, 9, 9);
    const int unset = 0x7ffffffe;  // "incoming_iface" of an ICI that was not given one
    // A port criterion looks at both ends: destination 80 leads to queue 3 and source 25 to queue
    // 2. The last case has both numbers but protocol 1, so its ports are read as -1 and it stays
    // in queue 0.
    const Case cases[] = {
        {"ToS 5 by ToS", "ToS Based", Dgram{.tos = 5, .incoming_iface = 2}, {5, 17, s, d, -1, -1, 2, 5}},
        {"TCP by protocol",
         "Protocol Based",
         Dgram{.tos = 1, .protocol = 6, .src_port = 1025, .dest_port = 80},
         {1, 6, s, d, 1025, 80, unset, 3}},
        {"UDP by protocol",
         "Protocol Based",
         Dgram{.protocol = 17, .src_port = 53, .dest_port = 4000},
         {0, 17, s, d, 53, 4000, unset, 2}},
        {"protocol 1 matches nothing: queue 0, the key full",
         "Protocol Based",
         Dgram{.tos = 4, .protocol = 1, .incoming_iface = 7},
         {4, 1, s, d, -1, -1, 7, 0}},
        {"UDP to port 80 by port",
         "Port Based",
         Dgram{.protocol = 17, .src_port = 3000, .dest_port = 80},
         {0, 17, s, d, 3000, 80, unset, 3}},
        {"TCP from port 25 by port",
         "Port Based",
         Dgram{.protocol = 6, .src_port = 25, .dest_port = 3000},
         {0, 6, s, d, 25, 3000, unset, 2}},
        {"another protocol carries no ports",
         "Port Based",
         Dgram{.protocol = 1, .src_port = 25, .dest_port = 80},
         {0, 1, s, d, -1, -1, unset, 0}},
    };
    for (const Case &c : cases) {
        expect_ok(qt::run_steps({{0.0, [&] {
                                      defaults();
                                      // All three names are looked up under WFQ, although the
                                      // set-up test finds "Protocol Based" under priority and
                                      // "Port Based" under custom. A profile name is unique only
                                      // within its category.
                                      NmuT_Qm_Info qm = qm_of(IpC_Qos_Wfq_Profiles_Category, c.profile);
                                      int flag = 0;
                                      Packet *pk = qt::dgram(c.d);
                                      const IpT_Qos_Classify_Result r = ip_qos_tos_classifier_obtain(pk, &qm, &flag);
                                      const IpT_Qos_Classify_Result &w = c.want;
                                      EXPECT_EQ(r.tos, w.tos) << c.what;
                                      EXPECT_EQ(r.protocol, w.protocol) << c.what;
                                      EXPECT_EQ(r.src_addr, w.src_addr) << c.what;
                                      EXPECT_EQ(r.dest_addr, w.dest_addr) << c.what;
                                      EXPECT_EQ(r.src_port, w.src_port) << c.what;
                                      EXPECT_EQ(r.dest_port, w.dest_port) << c.what;
                                      EXPECT_EQ(r.incoming_iface, w.incoming_iface) << c.what;
                                      EXPECT_EQ(r.queue_index, w.queue_index) << c.what;
                                      // The flag stays 0 even for protocol 1 under "Port Based".
                                      // Missing ports cause no warning when the protocol isn't one
                                      // that carries them.
                                      EXPECT_EQ(flag, 0) << c.what;
                                      qt::release(pk);
                                  }}}));
    }
}

// Two criteria that both match: the later one in the list decides. A
// criterion of wildcards only matches nothing.
TEST_F(IpQosCarPolicer, LaterCriterionWins) {
    expect_ok(qt::run_steps({{0.0, [&] {
                                  IpT_Qos_Profile *tos_first = ip_qos_profile_create("tos first", 4, 10);
                                  // The arguments after the profile are the queue, the ToS and the
                                  // protocol, with -1 as wildcard. The datagram below, ToS 5 and
                                  // protocol 17, matches this criterion for queue 1 and the next
                                  // one for queue 2, so the answer is 2.
                                  ip_qos_match_append(tos_first, 1, 5, -1, -1, -1);
                                  ip_qos_match_append(tos_first, 2, -1, 17, -1, -1);
                                  // Last in the list, so if wildcards alone counted as a match,
                                  // the answer would be 3 instead of 2.
                                  ip_qos_match_append(tos_first, 3, -1, -1, -1, -1);
                                  IpT_Qos_Profile *protocol_first = ip_qos_profile_create("protocol first", 4, 10);
                                  // The same two criteria in reverse order: queue 2 matches first,
                                  // then queue 1, and the answer becomes 1.
                                  ip_qos_match_append(protocol_first, 2, -1, 17, -1, -1);
                                  ip_qos_match_append(protocol_first, 1, 5, -1, -1, -1);
                                  NmuT_Qm_Info qm{};
                                  Packet *pk = qt::dgram(Dgram{.tos = 5, .protocol = 17});
                                  qm.profile = tos_first;
                                  EXPECT_EQ(ip_qos_tos_classifier_obtain(pk, &qm, nullptr).queue_index, 2);
                                  qm.profile = protocol_first;
                                  EXPECT_EQ(ip_qos_tos_classifier_obtain(pk, &qm, nullptr).queue_index, 1);
                                  qt::release(pk);
                              }}}));
}

// A fragment has no ports: under "Port Based" it lands in queue 0 and the
// missing-port warning is written once per flag (per queue manager). A
// datagram without header gets the all-wildcard key and no warning.
TEST_F(IpQosCarPolicer, FragmentsWarnOncePerQueueManager) {
    // Declared outside the step because they are checked after the run. Each one plays the part of
    // one queue manager's warning flag. The calls share a single manager, so it is the flag passed
    // in that decides whether a warning is written.
    int flags[2] = {0, 0};
    expect_ok(qt::run_steps({{0.0, [&] {
                                  defaults();
                                  NmuT_Qm_Info qm = qm_of(IpC_Qos_Custom_Profiles_Category, "Port Based");
                                  // Created with the datagram format, but no header is ever set in
                                  // it.
                                  Packet *bare = prim_pk_create_fmt(IpC_Dgram_Format);
                                  const IpT_Qos_Classify_Result r = ip_qos_tos_classifier_obtain(bare, &qm, &flags[0]);
                                  EXPECT_EQ(r.tos, -1);
                                  EXPECT_EQ(r.protocol, -1);
                                  EXPECT_EQ(r.src_addr, IpC_Address_Invalid);
                                  EXPECT_EQ(r.dest_addr, IpC_Address_Invalid);
                                  EXPECT_EQ(r.src_port, -1);
                                  EXPECT_EQ(r.dest_port, -1);
                                  EXPECT_EQ(r.incoming_iface, -1);
                                  EXPECT_EQ(r.queue_index, 0);
                                  EXPECT_EQ(flags[0], 0);
                                  prim_pk_destroy(bare);
                                  // The first fragment sets flag 0 and warns, the second finds it
                                  // set and stays silent, and the third uses flag 1 and warns
                                  // again. That makes the two log entries counted after the run.
                                  for (const int which : {0, 0, 1}) {
                                      Packet *pk = qt::dgram(Dgram{.protocol = 17, .dest_port = 80, .frag = 1});
                                      const IpT_Qos_Classify_Result f =
                                          ip_qos_tos_classifier_obtain(pk, &qm, &flags[which]);
                                      EXPECT_EQ(f.src_port, -1);
                                      EXPECT_EQ(f.dest_port, -1);
                                      EXPECT_EQ(f.queue_index, 0);
                                      qt::release(pk);
                                  }
                              }}}));
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(flags[1], 1);
    EXPECT_EQ(log_count("WARNING(S):\nA packet might be put in the default"), 2);
}

// The FIFO classifier gives the key with queue 0, protocol included, so
// routing traffic keeps its exemption: at the interface maximum of "FIFO
// Profile" (500 packets, queue 100) protocol 88 is still queued.
TEST_F(IpQosCarPolicer, FifoClassifierCarriesTheProtocol) {
    expect_ok(qt::run_steps(
        {{0.0,
          [&] {
              defaults();
              NmuT_Qm_Info *qm = Nmu_Qm_Info_Create(0, 1e6, ip_qos_info_assign);
              int flag = 0;
              Packet *pk = qt::dgram(Dgram{.tos = 6, .protocol = 17, .src_port = 7, .dest_port = 9});
              const IpT_Qos_Classify_Result r = ip_qos_fifo_classifier_obtain(pk, qm, &flag);
              EXPECT_EQ(r.tos, 6);
              EXPECT_EQ(r.protocol, 17);
              EXPECT_EQ(r.src_port, 7);
              EXPECT_EQ(r.dest_port, 9);
              EXPECT_EQ(r.queue_index, 0);
              qt::release(pk);
              // Fills the manager to the interface maximum. All 500 are expected to be accepted
              // although the queue's own limit is 100, so that limit alone refuses nothing while
              // the interface still has room.
              for (int i = 0; i < 500; i++)
                  EXPECT_EQ(Nmu_Qm_Packet_Enqueue(qt::dgram(Dgram{}), qm, ip_qos_fifo_classifier_obtain, &flag, NULL),
                            1);
              // The order matters: the refused protocol 17 packet leaves the count at 500, so the
              // protocol 88 packet meets the same full interface and only its protocol can explain
              // the different answer.
              for (const auto &[protocol, queued] : {std::pair{17, 0}, std::pair{88, 1}}) {
                  Packet *more = qt::dgram(Dgram{.protocol = protocol});
                  EXPECT_EQ(Nmu_Qm_Packet_Enqueue(more, qm, ip_qos_fifo_classifier_obtain, &flag, NULL), queued)
                      << protocol;
                  // A refused packet still belongs to the caller. An accepted one is held by the
                  // manager, so releasing it here as well would free it twice.
                  if (!queued) qt::release(more);
              }
              Nmu_Qm_Info_Destroy(qm);
          }}},
        module_with(row(1, "FIFO Profile", 10000000))));
}

// ---- CAR ----

struct CarStep {
    long bits;
    // 0 means the datagram is transmitted, 1 that it is dropped.
    int answer;
    // The values expected in the state after the step, not the change it makes.
    double tokens, debt, compounded;
};

// "All Traffic Limit" (2 Mbit/s, bursts 1 and 2 Mbit) from a zero state at
// 0.01 s: 20000 tokens.
TEST_F(IpQosCarPolicer, AllTrafficLimitTokenBucket) {
    // Both runs start with 20000 - 12000 = 8000 tokens. A datagram of 1500000 bits is then refused
    // and leaves tokens and debts as they were. One of 500000 is let through: it uses up the 8000
    // tokens, and the missing 492000 become debt.
    const std::vector<std::vector<CarStep>> runs = {
        {{12000, 0, 8000, 0, 0}, {1500000, 1, 8000, 0, 0}},
        {{12000, 0, 8000, 0, 0}, {500000, 0, 0, 492000, 492000}},
    };
    for (const auto &steps : runs) {
        expect_ok(qt::run_steps({{0.01, [&] {
                                      defaults();
                                      auto *profile = (IpT_Car_Profile *)nmu_data_def_entry_access(
                                          IpC_Car_Profiles_Category, "All Traffic Limit");
                                      // The zero state counts as last updated at time 0, so the
                                      // step at 0.01 s earns 2000000 * 0.01 = 20000 tokens. It
                                      // lives outside the loop because the second datagram must
                                      // find what the first one left. No simulated time passes
                                      // between them, so no tokens are added.
                                      IpT_Car_State state{};
                                      for (const CarStep &s : steps) {
                                          Packet *pk = qt::dgram(Dgram{.bits = s.bits});
                                          EXPECT_EQ(Ip_Qos_Car_Policy_Limit(pk, 0, profile, &state), s.answer)
                                              << s.bits;
                                          EXPECT_DOUBLE_EQ(state.tokens, s.tokens) << s.bits;
                                          EXPECT_DOUBLE_EQ(state.actual_debt, s.debt) << s.bits;
                                          EXPECT_DOUBLE_EQ(state.compounded_debt, s.compounded) << s.bits;
                                          // Holds for the refused datagram as well: the time moves
                                          // on even when nothing is charged.
                                          EXPECT_EQ(state.last_update_time, 0.01);
                                          qt::release(pk);
                                      }
                                  }}}));
    }
}

// Rule matching and actions, on a first rule of each case followed by a
// rule that drops every datagram of ToS 0 (no burst, no excess). A rule
// that does not apply, or whose action is neither transmit nor drop, hands
// the datagram on; matching uses the ToS from before any rule rewrote it.
TEST_F(IpQosCarPolicer, RulesApplyInOrderAndDecide) {
    struct Case {
        const char *what;
        IpT_Car_Rule first;
        Dgram d;
        int iface;
        int answer;
        int tos_after;
        // Tells whether the second rule was evaluated, which the answer alone doesn't reveal.
        bool last_rule_ran;
    };
    // The first three values are the port, ToS and interface to match, with -1 for any. Then come
    // the rate, the two bursts, ToS and action for conforming traffic, and ToS and action for
    // excess, here ToS 4 and transmit. Action 1 transmits, 2 drops, and a ToS of -1 leaves the
    // datagram's value alone.
    const auto rule = [](int port, int tos, int iface, int conform_tos, int conform_action, double burst = 1e6) {
        return IpT_Car_Rule{port, tos, iface, 1e6, burst, burst * 2, conform_tos, conform_action, 4, 1};
    };
    // In the case with conform action 0, the first rule rewrites the ToS to 6 and passes the
    // datagram on. The second rule asks for ToS 0 and still matches, because the original value
    // counts. It drops the datagram, giving answer 1 with a ToS of 6.
    const Case cases[] = {
        {"conform ToS 3, transmit: no later rule", rule(-1, -1, -1, 3, 1), Dgram{}, 0, 0, 3, false},
        {"another ToS does not apply", rule(-1, 5, -1, -1, 1), Dgram{.tos = 0}, 0, 1, 0, true},
        {"its ToS applies", rule(-1, 5, -1, -1, 1), Dgram{.tos = 5}, 0, 0, 5, false},
        {"another interface does not apply", rule(-1, -1, 2, -1, 1), Dgram{}, 1, 1, 0, true},
        {"its interface applies", rule(-1, -1, 2, -1, 1), Dgram{}, 2, 0, 0, false},
        {"the destination port applies", rule(80, -1, -1, -1, 1), Dgram{.protocol = 6, .src_port = 9, .dest_port = 80},
         0, 0, 0, false},
        {"the source port applies", rule(80, -1, -1, -1, 1), Dgram{.protocol = 17, .src_port = 80, .dest_port = 9}, 0,
         0, 0, false},
        {"another port does not apply", rule(80, -1, -1, -1, 1), Dgram{.protocol = 17, .src_port = 81, .dest_port = 9},
         0, 1, 0, true},
        {"conform action 0 goes on, the rewritten ToS stays", rule(-1, -1, -1, 6, 0), Dgram{}, 0, 1, 6, true},
        {"exceed: ToS 4 and transmit", rule(-1, -1, -1, -1, 1, 0.0), Dgram{}, 0, 0, 4, false},
    };
    for (const Case &c : cases) {
        // The time must not be 0, since an update time of 0.0 is how a rule that never ran is
        // recognised. Half a second at 1e6 bit/s also earns 500000 tokens, enough for the
        // datagrams to conform unless the burst is 0.
        expect_ok(qt::run_steps({{0.5, [&] {
                                      // With both bursts at 0 the second rule can hold no tokens,
                                      // so any datagram it matches is excess and gets action 2,
                                      // the drop.
                                      IpT_Car_Rule rules[2] = {c.first, {-1, 0, -1, 1e6, 0.0, 0.0, -1, 1, -1, 2}};
                                      IpT_Car_Profile profile = {1, (char *)"test", 2, rules};
                                      // One state per rule, in the same order as the rules, so
                                      // states[1] belongs to the dropping rule.
                                      IpT_Car_State states[2] = {};
                                      Packet *pk = qt::dgram(c.d);
                                      EXPECT_EQ(Ip_Qos_Car_Policy_Limit(pk, c.iface, &profile, states), c.answer)
                                          << c.what;
                                      EXPECT_EQ(qt::header(pk)->tos, c.tos_after) << c.what;
                                      EXPECT_EQ(states[1].last_update_time, c.last_rule_ran ? 0.5 : 0.0) << c.what;
                                      qt::release(pk);
                                  }}}));
    }
}

// A fragment meeting a rule with a port: one warning in the whole run,
// whatever the interface.
TEST_F(IpQosCarPolicer, FragmentWarningOncePerSimulation) {
    expect_ok(qt::run_steps({{0.0, [&] {
                                  defaults();
                                  IpT_Car_Rule rules[1] = {{80, -1, -1, 1e6, 1e6, 2e6, -1, 1, -1, 2}};
                                  IpT_Car_Profile profile = {1, (char *)"http", 1, rules};
                                  IpT_Car_State states[2][1] = {};
                                  // Interface 0 comes twice and interface 1 once, each with its
                                  // own state. Unlike the classifier, the policer is given no flag
                                  // by the caller, so the single warning can't depend on the
                                  // interface or its state.
                                  for (const int iface : {0, 0, 1}) {
                                      Packet *pk = qt::dgram(Dgram{.protocol = 6, .dest_port = 80, .frag = 1});
                                      // When no rule applies and the list ends, the datagram is
                                      // transmitted, hence 0.
                                      EXPECT_EQ(Ip_Qos_Car_Policy_Limit(pk, iface, &profile, states[iface]), 0)
                                          << "a fragment has no port: the rule does not apply";
                                      qt::release(pk);
                                  }
                              }}}));
    EXPECT_EQ(log_count("WARNING(S):\nA packet might not be recognized"), 1);
}

TEST_F(IpQosCarPolicer, DatagramWithoutHeaderEndsTheRun) {
    // Kept outside the step because the fatal end skips whatever would follow the policer call
    // there. The last argument of run_steps destroys the packet instead.
    Packet *pending = nullptr;
    const simk::RunResult r = qt::run_steps({{0.0,
                                              [&] {
                                                  defaults();
                                                  auto *profile = (IpT_Car_Profile *)nmu_data_def_entry_access(
                                                      IpC_Car_Profiles_Category, "All Traffic Limit");
                                                  IpT_Car_State state{};
                                                  pending = prim_pk_create_fmt(IpC_Dgram_Format);
                                                  // The policer needs the header and ends the run
                                                  // without it, whereas the classifier answers the
                                                  // same kind of packet with an all-wildcard key.
                                                  Ip_Qos_Car_Policy_Limit(pending, 0, profile, &state);
                                              }}},
                                            "", {}, [&] { prim_pk_destroy(pending); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.fatal_lines, (std::vector<std::string>{"Unable to get the packet field", "", "", ""}));
}

}  // namespace
