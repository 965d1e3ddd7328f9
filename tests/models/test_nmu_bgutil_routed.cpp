// Routed background conversations and the queueing delay of background
// load: the conversation table, tracer absorption, the interval work and
// variance formulas, the estimator procedures, router and link delays with
// their busy-period announcements, the over-100 % warnings and the links'
// end-of-simulation update.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "model_test_support.h"
#include "nmu_bgutil_routed.h"
#include "nmu_data_def.h"
#include "results.h"

namespace {

class NmuBgutilRouted : public mt::FreshLibrary {
  protected:
    // The standard library is registered first, so the base class sets up with it already in
    // place.
    void SetUp() override {
        kt::std_library_register();
        mt::FreshLibrary::SetUp();
    }
};

// Plain numbers used as conversation keys. No network object stands behind them, so a test whose
// output shows names has to use real objects instead.
constexpr Objid kA = 101, kB = 102, kC = 103;

// ---- the conversation table ----

struct Op {
    // Selects which fields count: a purge reads only now, while a tracer uses all the others, and
    // its conversation expires at now + hold.
    bool purge;  // a purge at now, else a tracer
    double load, pps, std_dev;
    Objid src, dest;
    double now, hold;
};
Op tracer(double load, double pps, double std_dev, Objid src, Objid dest, double now, double hold) {
    return {false, load, pps, std_dev, src, dest, now, hold};
}
Op purge(double now) { return {true, 0, 0, 0, 0, 0, now, 0}; }

TEST_F(NmuBgutilRouted, ConversationTableKeepsTotalsSortedByExpiry) {
    struct Case {
        const char *what;
        std::vector<Op> ops;
        // Expected after the last operation. next_expiry is the earliest expiry in the table and
        // is 1e100 when the table is empty, a time no simulation reaches.
        double load, pps, std_dev, next_expiry;
        int conversations;
    };
    // A renewed pair takes its expiry from the newer tracer: 1 + 10 = 11. The total standard
    // deviation is the mean weighted by packet rate: (100 x 400 + 300 x 800) / 400 = 700. When the
    // first conversation expires, the other one's own 800 comes back, so the totals have to follow
    // each removal.
    const Case cases[] = {
        {"a second tracer of a pair replaces the first",
         {tracer(10, 1, 5, kA, kB, 0, 10), tracer(20, 2, 7, kA, kB, 1, 10)},
         20,
         2,
         7,
         11,
         1},
        {"bandwidth 0 removes the conversation",
         {tracer(10, 1, 5, kA, kB, 0, 10), tracer(0, 1, 5, kA, kB, 1, 10)},
         0,
         0,
         0,
         1e100,
         0},
        {"a removal of an unknown pair adds nothing",
         {tracer(10, 1, 5, kA, kB, 0, 10), tracer(0, 3, 5, kA, kC, 1, 10)},
         10,
         1,
         5,
         10,
         1},
        {"a negative packet rate is a removal",
         {tracer(10, 1, 5, kA, kB, 0, 10), tracer(10, -1, 5, kA, kB, 1, 10)},
         0,
         0,
         0,
         1e100,
         0},
        {"standard deviations weighted by packet rate",
         {tracer(1, 100, 400, kA, kB, 0, 5), tracer(1, 300, 800, kA, kC, 0, 10)},
         2,
         400,
         700,
         5,
         2},
        {"the first expires (an expiry equal to now counts)",
         {tracer(1, 100, 400, kA, kB, 0, 5), tracer(1, 300, 800, kA, kC, 0, 10), purge(5)},
         1,
         300,
         800,
         10,
         1},
        {"the earliest expiry becomes the head",
         {tracer(1, 1, 0, kA, kB, 0, 10), tracer(2, 1, 0, kA, kC, 0, 2)},
         3,
         2,
         0,
         2,
         2},
        {"the next purge after it removes it",
         {tracer(1, 1, 0, kA, kB, 0, 10), tracer(2, 1, 0, kA, kC, 0, 2), purge(2.5)},
         1,
         1,
         0,
         10,
         1},
        {"a purge before any expiry changes nothing", {tracer(1, 1, 0, kA, kB, 0, 10), purge(9.5)}, 1, 1, 0, 10, 1},
        {"after the last expiry everything is zero",
         {tracer(1, 1, 3, kA, kB, 0, 10), tracer(2, 1, 0, kA, kC, 0, 2), purge(20)},
         0,
         0,
         0,
         1e100,
         0},
    };
    for (const Case &c : cases) {
        NmuT_Bgutil_Routed_Table table = nmu_bgutil_routed_table_create();
        // pps and std_dev start at -1, which no case expects, so an operation that did not write
        // them would fail the checks. Each operation overwrites all three, and only the totals
        // after the last one are compared.
        double load = 0, pps = -1, std_dev = -1;
        for (const Op &op : c.ops)
            load = op.purge ? nmu_bgutil_routed_table_purge_stale(op.now, &table, &pps, &std_dev)
                            : nmu_bgutil_routed_table_update(op.load, op.pps, op.std_dev, op.src, op.dest, op.now,
                                                             op.hold, &table, &pps, &std_dev);
        EXPECT_DOUBLE_EQ(load, c.load) << c.what;
        EXPECT_DOUBLE_EQ(pps, c.pps) << c.what;
        EXPECT_DOUBLE_EQ(std_dev, c.std_dev) << c.what;
        // Compared exactly: the load returned has to be the stored total itself and not a second
        // sum with its own rounding.
        EXPECT_EQ(table.total_load, load) << c.what;
        EXPECT_EQ(table.next_expiry, c.next_expiry) << c.what;
        EXPECT_EQ(prim_prg_list_size(&table.conversations), c.conversations) << c.what;
        // Sorted by expiry, the head first.
        for (int i = 1; i < prim_prg_list_size(&table.conversations); i++)
            EXPECT_EQ(nmu_bgutil_routed_elem_comp_proc(prim_prg_list_access(&table.conversations, i - 1),
                                                       prim_prg_list_access(&table.conversations, i)),
                      1)
                << c.what;
        // The table is a local with no destroy call of its own here, so its list is emptied by
        // hand and then set up again as an empty one.
        prim_prg_list_free(&table.conversations);
        prim_prg_list_init(&table.conversations);
    }
}

// ---- tracer absorption ----

// A datagram of protocol -2 with encapsulation flag 31 carrying a tracer
// (none when bandwidth is negative).
Packet *tracer_dgram(Objid src, Objid dest, double bandwidth, double pps, double std_dev, double hold) {
    Packet *dgram = prim_pk_create_fmt("ip_dgram_v4");
    prim_pk_encap_flag_set(dgram, NmuC_Bgutil_Tracer_Encap_Flag);
    // The flag is already set at this point, so the result is a datagram that announces a tracer
    // but carries none, which is the input for the error path.
    if (bandwidth < 0) return dgram;
    Packet *t = prim_pk_create_fmt(NmuC_Bgutil_Tracer_Format);
    prim_pk_nfd_set(t, "src_objid", src);
    prim_pk_nfd_set(t, "dest_objid", dest);
    prim_pk_nfd_set(t, "bandwidth", bandwidth);
    prim_pk_nfd_set(t, "packets_per_sec", pps);
    prim_pk_nfd_set(t, "pk_size_std_dev", std_dev);
    prim_pk_nfd_set(t, "hold_time", hold);
    // From here on the tracer travels inside the datagram; callers destroy only the datagram.
    prim_pk_nfd_set(dgram, "data", t);
    return dgram;
}

std::string totals(double load, double pps, double std_dev) {
    char text[96];
    // %g prints at most six significant digits, which hides rounding noise and lets the totals be
    // compared as plain text such as "10000 40 70".
    std::snprintf(text, sizeof text, "%g %g %g", load, pps, std_dev);
    return text;
}

TEST_F(NmuBgutilRouted, TracersAreAbsorbedAndTheDatagramKeepsItsOwn) {
    NmuT_Bgutil_Routed_State *state = nmu_bgutil_routed_state_create();
    double pps = -1, std_dev = -1;
    std::vector<std::string> seen;
    // The last argument chooses which totals a tracer's own query reports: 1 gives those from
    // before it was absorbed, 0 those that include it.
    auto query = [&](Packet *pk, double now, double capacity, int before) {
        const double load = nmu_bgutil_routed_utilization_get(state, pk, now, capacity, &pps, &std_dev, before);
        seen.push_back(totals(load, pps, std_dev));
    };
    query(nullptr, 0.0, 1.0, 1);
    Packet *first = tracer_dgram(kA, kB, 8000, 10, 40, 5);
    query(first, 1.0, 1.0, 1);
    Packet *second = tracer_dgram(kA, kC, 4000, 30, 80, 5);
    query(second, 2.0, 2.0, 0);
    Packet *bare = tracer_dgram(kA, kB, -1, 0, 0, 0);
    query(bare, 3.0, 1.0, 1);
    query(nullptr, 6.0, 1.0, 1);
    query(nullptr, 7.0, 1.0, 1);
    // The first tracer's query reports the totals before it. The second is absorbed at capacity 2,
    // so the load is 8000 / 1 + 4000 / 2 = 10000, with (10 x 40 + 30 x 80) / 40 = 70. The flagged
    // datagram without a tracer answers zeros. At 6 s the first conversation has expired (1 + 5)
    // and 2000 is left; at 7 s the second has gone too.
    EXPECT_EQ(seen, (std::vector<std::string>{"0 0 0", "0 0 0", "10000 40 70", "0 0 0", "2000 30 80", "0 0 0"}));
    // Stays set although both conversations have expired by now: it records that a tracer was
    // seen, not that one is active.
    EXPECT_EQ(state->tracer_seen, 1);
    for (Packet *pk : {first, second}) {
        // Starts as null so that the destroy below happens only if a packet was handed out. Such a
        // packet is destroyed in addition to the datagram it was asked from.
        Packet *copy = nullptr;
        EXPECT_EQ(prim_pk_encap_pk_get(pk, NmuC_Bgutil_Tracer_Format, &copy), -1);
        if (copy) prim_pk_destroy(copy);
        prim_pk_destroy(pk);
    }
    prim_pk_destroy(bare);
}

// ---- interval work and variances ----

NmuT_Bgutil_Traffic_Config config_with(std::function<void(NmuT_Bgutil_Traffic_Config &)> change) {
    // A copy by value: the change is made on the copy, and the configuration behind the returned
    // pointer stays as it was.
    NmuT_Bgutil_Traffic_Config c = *nmu_bgutil_config_info_retrieve();
    change(c);
    return c;
}

TEST_F(NmuBgutilRouted, IntervalWorkFollowsTheQueueFormulasWithinBounds) {
    const double S = 0.001;
    struct Case {
        const char *what;
        std::function<void(NmuT_Bgutil_Traffic_Config &)> config;
        double start, end, r, rho, s, rate;
        int flag;
        double expected;
    };
    auto none = [](NmuT_Bgutil_Traffic_Config &) {};
    // The fractions share the divisor 2 x 0.002 x 0.5, where 0.002 is the mean interarrival time S
    // / 0.5 and the last 0.5 is 1 minus the load. M/D/1 gives 1e-6 / 0.002 = 0.0005, and Kingman
    // (1e-6 + 4e-6) / 0.002 = 0.0025. A packet size variance of 1e3 becomes seconds squared
    // through 8 squared over the rate squared: 1e3 x 64 / 1e12. A load of 1.5 over 1 s leaves at
    // least 0.5 s of work.
    const Case cases[] = {
        {"no load", none, 0, 1, 0, 0.0, S, 0, 0, 0.0},
        {"no job size", none, 0, 1, 0, 0.5, 0.0, 0, 0, 0.0},
        {"M/D/1", none, 0, 1, 0, 0.5, S, 0, 0, 0.0005},
        {"constant interarrivals", [](NmuT_Bgutil_Traffic_Config &c) { c.interarrival_dist_type = 0; }, 0, 1, 0, 0.5, S,
         0, 0, 0.0},
        {"uniform interarrivals, constant service",
         [](NmuT_Bgutil_Traffic_Config &c) {
             c.interarrival_dist_type = 3;
             c.interarrival_location = 0.0;
         },
         0, 1, 0, 0.5, S, 0, 0, (0.002 * 0.002 / 3.0) / (2 * 0.002 * 0.5)},
        {"given interarrival variance",
         [](NmuT_Bgutil_Traffic_Config &c) {
             c.interarrival_dist_type = 4;
             c.interarrival_variance = 2e-6;
         },
         0, 1, 0, 0.5, S, 0, 0, 2e-6 / (2 * 0.002 * 0.5)},
        {"Pollaczek-Khinchine", none, 0, 1, 0, 0.5, S, 1e6, 1, (S * S + S * S) / (2 * 0.002 * 0.5)},
        {"Kingman", [](NmuT_Bgutil_Traffic_Config &c) { c.interarrival_dist_type = 2; }, 0, 1, 0, 0.5, S, 1e6, 1,
         (S * S + 0.002 * 0.002) / (2 * 0.002 * 0.5)},
        {"Kingman, variances from the packet size",
         [](NmuT_Bgutil_Traffic_Config &c) {
             c.interarrival_dist_type = 2;
             c.pk_size_scv = -1.0;
             c.pk_size_variance = 1e3;
             c.interarrival_scv = -1.0;
             c.interarrival_variance = 1e-6;
         },
         0, 1, 0, 0.5, S, 1e6, 1, (1e3 * 64 / 1e12 + 1e-6) / (2 * 0.002 * 0.5)},
        {"r >= T", none, 2, 3, 1.5, 0.3, S, 0, 0, 0.3},
        {"overload: the lower bound", none, 0, 1, 0, 1.5, S, 0, 0, 0.5},
        {"overload: the upper bound", none, 0, 1, 0, 1.0, 1.0, 0, 0, 1.0},
        {"W above R", none, 0, 0.001, 0.0009, 0.9, S, 0, 0, 0.9 * 0.0009 + S * std::sqrt(0.0001 / (S / 0.9))},
        {"W below C", none, 0, 1, 0.6, 0.5, S, 0, 0, 0.5 - 0.4},
    };
    for (const Case &c : cases) {
        // Clears the entry inserted by the previous case; otherwise config_with would start from
        // that case's changes and not from the defaults.
        kt::std_library_reset();
        NmuT_Bgutil_Traffic_Config cfg = config_with(c.config);
        // Reading the defaults may leave an entry behind, so the library is cleared again before
        // the changed copy goes in under the same name. cfg stays in scope until the calculation
        // has been checked.
        kt::std_library_reset();
        nmu_data_def_entry_insert("Bgutil Traffic Config", "Bgutil Traffic Config", &cfg);
        EXPECT_NEAR(nmu_bgutil_long_interval_bgutil_work_calc(c.start, c.end, c.r, c.rho, c.s, c.rate, c.flag),
                    c.expected, 1e-12)
            << c.what;
    }
    // The last entry was inserted from a local that no longer exists, so it is cleared before
    // another test can look it up.
    kt::std_library_reset();
}

TEST_F(NmuBgutilRouted, VarianceOfTheLocatedDistributions) {
    struct Case {
        int type;
        double mean, location, expected;
    };
    // Type 3 is uniform from the location, symmetric about the mean: mean 2 and location 1 give a
    // half width of 1 and a variance of 1/3. Type 2 follows the Pareto formula with shape mean /
    // (mean - location): 2 / 0.5 = 4 gives 4 x 2.25 / (9 x 2) = 0.5. At a shape of 2 or less the
    // Pareto variance has no finite value, and the case with 1.5 expects the squared mean instead.
    // A mean not above the location gives 0.
    const Case cases[] = {
        {3, 2.0, 1.0, 1.0 / 3.0},
        {3, 1.0, 1.0, 0.0},
        {2, 3.0, 1.0, 9.0},  // shape 1.5: the square of the mean
        {2, 2.0, 1.5, 4.0 * 2.25 / (9.0 * 2.0)},
        {2, 1.0, 2.0, 0.0},
        {1, 2.0, 1.0, 0.0},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(nmu_bgutil_variance_compute(c.type, c.mean, c.location), c.expected)
            << c.type << " " << c.mean << " " << c.location;
}

// ---- the estimator's procedures ----

TEST_F(NmuBgutilRouted, InterarrivalDistributionReloadsOnAMoveOfOnePercent) {
    nmu_bgutil_config_info_retrieve();
    NmuT_Bgutil_Work_State *w = nmu_bgutil_router_work_proc_state_create();
    struct Step {
        double rate, loaded_for;
        bool same;
    };
    // Each rate is compared with the one last loaded, not with the previous step: 99.01 is about
    // 1.5 % away from 100.5 but only 0.99 % from the loaded 100, so nothing is reloaded. At 101.0
    // the move is exactly 1 % and that already reloads.
    const Step steps[] = {
        {100.0, 100.0, false}, {100.5, 100.0, true}, {99.01, 100.0, true}, {101.0, 101.0, false}, {101.0, 101.0, true}};
    // Null before the first step, so loading the first distribution counts as a change.
    NmuT_Dist_Handle *before = nullptr;
    for (const Step &s : steps) {
        EXPECT_GT(nmu_bgutil_job_interarrival_compute(w, s.rate), 0.0);
        EXPECT_EQ(w->ia_rate, s.loaded_for) << s.rate;
        EXPECT_EQ(w->ia_dist == before, s.same) << s.rate;
        before = w->ia_dist;
    }
    // A router job is its processing time; constant interarrivals are the mean.
    w->service_time = 0.004;
    EXPECT_EQ(nmu_bgutil_single_job_work_constant(w, 1.0), 0.004);
}

// ---- runs ----

struct Outcome {
    simk::RunResult result;
    std::string body;
    // odb holds the trace lines in the order they were written, which the exact trace test relies
    // on; logs holds the text of the simulation log entries.
    std::vector<std::string> odb, logs;
};

// Node "a" (a probe, a point-to-point transmitter of 1 Mbit/s and a
// receiver) joined to node "b" by link "L"; the link's attributes and the
// simulation's extra attributes and members are given.
const char kNoSeries[] =
    R"(, "background utilization": {"type": "compound", "row": {"time": 0.0, "background utilization": 0.0}})";

// Builds the scenario text by plain insertion, so link_attrs, sim_attrs and extra must each be
// empty or begin with a comma. If link_attrs does not name "background utilization", kNoSeries is
// put in, so that the link still has the attribute, with a single row of 0 %.
std::string net(const std::string &link_attrs, const std::string &sim_attrs = "", const std::string &extra = "",
                double duration = 100.0) {
    return R"({"name": "t", "attributes": {"duration": )" + std::to_string(duration) + sim_attrs + R"(},
  "node_models": {
    "end": {"modules": [{"name": "probe", "process model": "tm_hook"},
                        {"name": "tx", "kind": "pt_tx", "channels": [{"data rate": 1e6}]}, {"name": "rx", "kind": "pt_rx"}]},
    "far": {"modules": [{"name": "tx", "kind": "pt_tx"}, {"name": "rx", "kind": "pt_rx"}]}},
  "nodes": [{"name": "a", "model": "end"}, {"name": "b", "model": "far"}],
  "links": [{"name": "L", "kind": "duplex", "attributes": {"data rate": 1e6)" +
           (link_attrs.find("background utilization") == std::string::npos ? kNoSeries : "") + link_attrs + R"(},
    "ends": [{"node": "a", "transmitter": "tx", "receiver": "rx"}, {"node": "b", "transmitter": "tx", "receiver": "rx"}]}])" +
           extra + "}";
}

// Passed to net() as the extra member, hence the leading comma. Its one flow leads from a to b,
// the direction of the transmitter a.tx that the link tests look at.
const char kMatrix[] = R"(, "traffic_matrix": {"flows": [{"source": "a", "destination": "b",
    "intervals": [{"start": 0, "end": 10, "bits": 8000, "packets": 10}]}]})";

// Runs body in the begin-simulation invocation of a.probe with the trace
// labels given; the run lasts its duration.
Outcome run(const std::string &text, std::function<std::string()> body, std::vector<std::string> labels = {}) {
    static std::function<std::string()> s_body;
    static std::vector<std::string> *s_odb;
    static std::string *s_text;
    // The hook and the sink capture nothing and work through these statics, which have to be set
    // anew on each call before the run starts.
    s_body = std::move(body);
    Outcome o;
    // Both pointers lead into the local o, which is filled while simk::run works and returned
    // afterwards. They are stale once this function returns, so nothing may use them until the
    // next call sets them.
    s_odb = &o.odb;
    s_text = &o.body;
    tm_hooks()["probe"] = [](TmHookCtx &c) {
        if (c.invocation != 0) return;
        *s_text = s_body();
        prim_intrpt_schedule_self(1e9, 0);  // keeps the run going to its duration
    };
    simk::RunOptions opts = mt::with_model_library(text);
    opts.trace_labels = std::move(labels);
    opts.odb_sink = [](const std::string &line) { s_odb->push_back(line); };
    o.result = simk::run(opts);
    for (const auto &entry : simk::log_entries()) o.logs.push_back(entry.text);
    // Applies to every run: a body has to destroy the packets it creates, or the test fails here
    // with the name of the leaked kind.
    for (const auto &leak : o.result.leaks) EXPECT_EQ(leak.second, 0) << leak.first;
    return o;
}

// The transmitter's "channel" attribute is a compound object, and the channel itself is its first
// child. It is this child's id, not the transmitter's, that the link functions are given.
Objid channel_of(const char *tx) {
    Objid comp = PRIMC_OBJID_INVALID;
    prim_ima_obj_attr_get(mt::obj(tx), "channel", &comp);
    return prim_topo_child(comp, PRIMC_OBJTYPE_PT_TX_CHANNEL, 0);
}

// An explicit packet on link L entering the queue at t.
Packet *link_packet(Packet *pk, double t) {
    prim_td_attach(pk);
    prim_td_set_int(pk, 2, mt::obj("L"));
    prim_td_set_dbl(pk, 13, t);
    return pk;
}

// The announced totals of a.tx's channel: busy time, bits, packets.
std::vector<double> announced() {
    std::vector<double> out(3, 0.0);
    // The records are those of the run just finished, so this is called after run() and before
    // another one. A statistic that was never recorded stays 0, which is how a link without
    // announcements shows up. The owner is matched by prefix, which takes in names that continue
    // after "a.tx".
    for (const auto &st : simk::stats_records()) {
        if (st.owner_name.find("a.tx") != 0) continue;
        if (st.name == "Background.Busy Time (sec)") out[0] = st.last;
        if (st.name == "Background.Bits") out[1] = st.last;
        if (st.name == "Background.Packets") out[2] = st.last;
    }
    return out;
}

TEST_F(NmuBgutilRouted, RouterDelayWaitsForTheFirstTracerAndGrowsWithLoad) {
    const Outcome o = run(net(""), [] {
        std::string out;
        // Starts as null and must still be null after a plain datagram: without a tracer the delay
        // is 0 and no state is created.
        NmuT_Bgutil_Routed_State *slot = nullptr;
        Packet *plain = prim_pk_create_fmt("ip_dgram_v4");
        out += std::to_string(nmu_bgutil_router_delay_calculate(plain, 0.5, 0.001, &slot)) +
               (slot ? " state" : " no state");
        prim_pk_destroy(plain);
        // Tracers of 100 and then 800 packets/s: 10 % and 80 % of a router
        // that processes one datagram per ms.
        std::vector<double> means;
        for (double pps : {100.0, 800.0}) {
            // A fresh state for each load, so that the second mean does not inherit the queue or
            // the conversation of the first.
            NmuT_Bgutil_Routed_State *router = nullptr;
            // The hold time of 1000 s outlasts the 4000 queries at 10 ms, which end at 40 s, so
            // the load stays constant while the mean is taken.
            Packet *t = tracer_dgram(kA, kB, 1e5, pps, 0, 1000);
            // This call only plants the tracer and creates the state; its delay is left out of the
            // sum.
            nmu_bgutil_router_delay_calculate(t, 0.0, 0.001, &router);
            prim_pk_destroy(t);
            double sum = 0.0;
            const int n = 4000;
            // Delays are random, so single values say little. The mean of 4000 is compared
            // instead, with a wide margin: the heavier load has to wait more than ten times as
            // long.
            for (int i = 1; i <= n; i++) sum += nmu_bgutil_router_delay_calculate(nullptr, i * 0.01, 0.001, &router);
            means.push_back(sum / n);
        }
        // Each explicit datagram's own millisecond joins the queue too.
        out += means[0] > 0.0 && means[1] > 10 * means[0] ? "; more with more load" : "; not more";
        return out;
    });
    ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
    EXPECT_EQ(o.body, "0.000000 no state; more with more load");
}

// The absorption's traces: the tracer with its conversation, the totals
// (the "before" ones), the error of a flagged datagram without a tracer
// (and no totals after it), and a plain query's totals.
TEST_F(NmuBgutilRouted, AbsorptionTracesExactly) {
    const Outcome o = run(net(""),
                          [] {
                              NmuT_Bgutil_Routed_State *state = nmu_bgutil_routed_state_create();
                              double pps = 0, std_dev = 0;
                              // Uses the real nodes, because the trace prints the conversation's
                              // ends by name; the made-up keys would not give "a" and "b".
                              Packet *t = tracer_dgram(mt::obj("a"), mt::obj("b"), 8000, 10, 40, 5);
                              nmu_bgutil_routed_utilization_get(state, t, 0.0, 1.0, &pps, &std_dev, 1);
                              // The made-up keys do no harm here: tracer_dgram returns before it
                              // would write them.
                              Packet *bare = tracer_dgram(kA, kB, -1, 0, 0, 0);
                              nmu_bgutil_routed_utilization_get(state, bare, 0.0, 1.0, &pps, &std_dev, 1);
                              nmu_bgutil_routed_utilization_get(state, nullptr, 1.0, 1.0, &pps, &std_dev, 1);
                              // The id is known only inside the run, so it is handed back as the
                              // body's text and built into the expected trace. It is read before
                              // the packet is destroyed.
                              const std::string id = std::to_string(prim_pk_id(t));
                              prim_pk_destroy(t);
                              prim_pk_destroy(bare);
                              return id;
                          },
                          {"bgutil", "bgutil_tracer_pk", "bgutil_routed"});
    ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
    // The first totals are zero because they are taken before the tracer is absorbed; the 8000
    // appears only with the query at 1 s. The comparison covers each blank, including the one at
    // the end of the underline in the totals block.
    EXPECT_EQ(kt::joined(o.odb),
              "*\n"
              "Processed background utilization tracer packet encapsulated in packet (" +
                  o.body +
                  ")\n"
                  "  Conversation from src (a) to dest (b):\n"
                  "              bits/sec             pks/sec     pk size std dev           hold time\n"
                  "              ========             =======     ===============           =========\n"
                  "            8000.00000            10.00000              40.000               5.000\n"
                  "*\n"
                  "Total routed background utilization for all conversations:\n"
                  "              bits/sec             pks/sec     pk size std dev\n"
                  "              ========             =======     =============== \n"
                  "               0.00000             0.00000               0.000\n"
                  "*\n"
                  "Error: Unable to get background utilization tracer packet.\n"
                  "*\n"
                  "Total routed background utilization for all conversations:\n"
                  "              bits/sec             pks/sec     pk size std dev\n"
                  "              ========             =======     =============== \n"
                  "            8000.00000            10.00000              40.000\n");
}

// Over 100 %: with a limit of 3, two warnings (one per work state), the
// end notice, then nothing; the texts name the node, or the link and the
// transmitter's node.
TEST_F(NmuBgutilRouted, OverloadWarningsStopAtTheLimit) {
    const Outcome o = run(net("", R"(, "NMU Bgutil Results Log Message Limit": 3)"), [] {
        NmuT_Bgutil_Work_State *router = nmu_bgutil_router_work_proc_state_create();
        // The work state is filled by hand, so the overload is reached without traffic: 1.2 is
        // what the text prints as 120.00%.
        router->utilization = 1.2;
        router->service_time = 0.001;
        nmu_bgutil_long_interval_work_in_queue(router, 0.0, 1.0, 0.0);
        nmu_bgutil_long_interval_work_in_queue(router, 1.0, 2.0, 0.0);  // warned once only
        NmuT_Bgutil_Work_State *link = nmu_bgutil_link_work_proc_state_create(channel_of("a.tx"), 1e6);
        link->utilization = 1.5;
        link->service_time = 0.001;
        // The first pass adds the link's overload of 1.5 and a state at 0.99, which is under the
        // threshold. The other passes bring two new states at exactly 1.0. Whatever they
        // contribute, the log has to stop at three entries.
        for (int i = 0; i < 3; i++) {
            NmuT_Bgutil_Work_State *more = nmu_bgutil_router_work_proc_state_create();
            more->utilization = i == 0 ? 0.99 : 1.0;
            more->service_time = 0.001;
            if (i == 0) nmu_bgutil_long_interval_work_in_queue(link, 0.0, 1.0, 0.0);
            nmu_bgutil_long_interval_work_in_queue(more, 0.0, 1.0, 0.0);
        }
        return std::string();
    });
    ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
    // Fatal, because the checks below index the entries directly.
    ASSERT_EQ(o.logs.size(), 3u);
    // A position of 0 means that the entry begins with this text; the checks after it accept their
    // text anywhere in the entry.
    EXPECT_EQ(o.logs[0].find("WARNING:\n This node (a) has greater than 100% offered background\n utilization load.\n"),
              0u)
        << o.logs[0];
    EXPECT_NE(o.logs[0].find("(120.00%) of this node's maximum packet fowarding rate."), std::string::npos);
    EXPECT_NE(o.logs[1].find(" This link (L) has greater than 100%\n"), std::string::npos) << o.logs[1];
    EXPECT_NE(o.logs[1].find("channel in node (a) is currently\n (150.00%) of"), std::string::npos) << o.logs[1];
    EXPECT_EQ(o.logs[2],
              "WARNING:\n No more \"greater than 100% offered background\n utilization load\" log messages "
              "for the rest of\n this simulation.\n");
}

TEST_F(NmuBgutilRouted, LinkDelayFromTheStaticSeriesAndRoutedLoad) {
    const std::string series = R"(, "background utilization": [{"time": 0.0, "background utilization": 50.0}])";
    struct Case {
        const char *what;
        std::string text;
        double rate;
        std::string expected;
    };
    // The body sends tracers in all four cases, so the first one shows that they add no delay
    // without a traffic matrix. A data rate of 0 gives no delay and no state even with a 50 %
    // series. Either source of load is enough by itself.
    const Case cases[] = {
        {"no matrix, no series", net(""), 1e6, "0 no state"},
        {"data rate 0", net(series), 0.0, "0 no state"},
        {"static series only", net(series), 1e6, "waits state"},
        {"routed load only", net("", "", kMatrix), 1e6, "waits state"},
    };
    for (const Case &c : cases) {
        static double s_rate;
        s_rate = c.rate;
        const Outcome o = run(c.text, [] {
            const Objid ch = channel_of("a.tx");
            double sum = 0.0;
            // 2000 packets of 1 ms, 10 ms apart; tracers of 40 % every 100.
            for (int i = 0; i < 2000; i++) {
                const double t = i * 0.01;
                // A tracer comes once per second and holds for 5 s, so the conversation is renewed
                // long before it could expire. The first packet is a tracer too.
                Packet *pk = i % 100 == 0 ? tracer_dgram(kA, kB, 4e5, 400, 0, 5) : prim_pk_create_fmt("ip_dgram_v4");
                // Both trailing pointers are null, and the body then looks for the state on the
                // channel object, where it has to exist in the two cases that wait.
                sum += nmu_bgutil_link_delay_calculate(link_packet(pk, t), 0.001, s_rate, ch, nullptr, nullptr);
                prim_pk_destroy(pk);
            }
            // The sum is reduced to a word because the delays are random. A negative sum gets its
            // own word, so that it is not taken for zero.
            return std::string(sum > 0.0    ? "waits"
                               : sum == 0.0 ? "0"
                                            : "negative") +
                   (prim_ima_obj_state_get(ch) ? " state" : " no state");
        });
        ASSERT_EQ(o.result.status, 0) << c.what << kt::joined(o.result.fatal_lines);
        EXPECT_EQ(o.body, c.expected) << c.what;
    }
}

// A conversation that expires between two packets is estimated up to its
// expiry first; the background jobs and intervals are announced to the
// channel; the size distribution follows the coefficient of variation.
TEST_F(NmuBgutilRouted, LinkDelayStepsThroughExpiriesAndAnnouncesBusyTime) {
    // Rate 2^20, 2^17 bits/s in 128 packets/s: S = 2^-10 s; a std dev of
    // 102.4 bits is a coefficient of variation of exactly 0.1. A tracer at
    // 0 holding for 1 s, packets at 0.5 s and at 5 s: the last is
    // estimated in two steps, up to the expiry and then up to itself.
    const double rate = 1048576.0;
    static double s_rate;
    s_rate = rate;
    const Outcome o = run(
        net("", "", kMatrix),
        [] {
            const Objid ch = channel_of("a.tx");
            std::string out;
            // The mean packet size is 131072 / 128 = 1024 bits, so 102.3 lies just under a
            // coefficient of variation of 0.1 and 102.4 exactly on it. Only the second is expected
            // to set size_dist_flag, which means that the limit itself counts.
            for (double std_dev : {102.3, 102.4}) {
                // Null for each standard deviation, so the second round starts with an empty table
                // and its own work state. The first call fills it in, and the later packets go on
                // with it.
                NmuT_Bgutil_Routed_State *routed = nullptr;
                for (double t : {0.0, 0.5, 5.0}) {
                    Packet *pk = link_packet(t == 0.0 ? tracer_dgram(kA, kB, 131072.0, 128, std_dev, 1.0)
                                                      : prim_pk_create_fmt("ip_dgram_v4"),
                                             t);
                    nmu_bgutil_link_delay_calculate(pk, 0.001, s_rate, ch, nullptr, &routed);
                    prim_pk_destroy(pk);
                    // Read at 0.5 s, while the conversation still counts. The tracer at 0 s holds
                    // for 1 s, so by the packet at 5 s it has expired and the table is empty, the
                    // "left 0" of the result.
                    if (t == 0.5)
                        out +=
                            std::to_string(static_cast<NmuT_Bgutil_Work_State *>(routed->work_state)->size_dist_flag);
                }
                out += " left " + std::to_string(prim_prg_list_size(&routed->routed_table.conversations)) + "; ";
            }
            return out;
        },
        {"bgutil_delay"});
    ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
    EXPECT_EQ(o.body, "0 left 0; 1 left 0; ");
    int steps = 0, constant = 0, exponential = 0;
    for (const auto &line : o.odb) {
        // Each round has four steps: one at 0 s, one at 0.5 s and two for the packet at 5 s, split
        // at the expiry at 1 s. The names are right-aligned to 20 characters, so 12 blanks precede
        // "Constant" and 9 precede "Exponential".
        steps += line.find("Calculated a background utilization delay") != std::string::npos;
        constant += line.find("background pk size dist:     " + std::string(12, ' ') + "Constant") != std::string::npos;
        exponential +=
            line.find("background pk size dist:     " + std::string(9, ' ') + "Exponential") != std::string::npos;
    }
    // The conversation counts at 0.5 s and in the step up to its expiry:
    // "Exponential" in those two steps of the second tracer only.
    EXPECT_EQ(steps, 2 * 4);
    EXPECT_EQ(exponential, 2);
    // The remaining six: all four steps of the first round, and in the second the one at 0 s,
    // before the tracer counts, and the one after its expiry.
    EXPECT_EQ(constant, 2 * 4 - 2);
    const std::vector<double> totals = announced();
    EXPECT_GT(totals[0], 0.0);
    // Bits and busy time have to agree through the data rate. The tolerance is relative, one part
    // in a million, because the totals are random in size.
    EXPECT_NEAR(totals[1], totals[0] * rate, 1e-6 * totals[1]);
    EXPECT_GT(totals[2], 0.0);
}

// A "dpt_txdel_bgutil" link announces its background busy time up to the
// end of the simulation; a link of another model gets nothing.
TEST_F(NmuBgutilRouted, EndOfSimulationAnnouncesBusyTimeUpToTheEnd) {
    const std::string series = R"(, "background utilization": [{"time": 0.0, "background utilization": 50.0}])";
    for (const char *model : {"dpt_txdel_bgutil", "dpt_txdel"}) {
        const Outcome o = run(net(series + R"(, "txdel model": ")" + model + "\""), [] {
            // The only packet enters at 0 s, so busy time for the following 100 s can come only
            // from the update at the end of the simulation.
            Packet *pk = link_packet(prim_pk_create_fmt("ip_dgram_v4"), 0.0);
            nmu_bgutil_link_delay_calculate(pk, 0.001, 1e6, channel_of("a.tx"), nullptr, nullptr);
            prim_pk_destroy(pk);
            return std::string();
        });
        ASSERT_EQ(o.result.status, 0) << kt::joined(o.result.fatal_lines);
        const std::vector<double> totals = announced();
        if (std::string(model) == "dpt_txdel_bgutil") {
            // Half of 100 s, each step randomised by up to 20 %.
            EXPECT_GT(totals[0], 40.0);
            EXPECT_LT(totals[0], 60.0);
            EXPECT_NEAR(totals[1], totals[0] * 1e6, 1e-6 * totals[1]);
        } else {
            // The other model still gets what the direct call above announces, so the total is
            // only held below 1 s and not expected to be zero.
            EXPECT_LT(totals[0], 1.0) << model;
        }
    }
}

}  // namespace
