// Sample accumulators, the pipeline channel state pool and the propagation
// delay of point-to-point links (the package's and the exported link_delay
// and xdsl_link_delay).
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "kcore.h"
#include "kernel_test_support.h"
#include "link_delay.h"
#include "model_test_support.h"
#include "nmu_pipeline.h"
#include "nmu_stat_support.h"
#include "objdb.h"

namespace {

// ---- sample accumulators ----

TEST(NmuStat, MeanAndPopulationVariance) {
    struct Case {
        std::vector<double> samples;
        double mean, variance;
    };
    const std::vector<Case> cases = {
        {{}, NmuC_Stat_No_Value, NmuC_Stat_No_Value},
        {{1.0, 2.0, 3.0}, 2.0, 2.0 / 3.0},
        {{5.0}, 5.0, 0.0},
        {{-4.0, 4.0}, 0.0, 16.0},
        {{2.0, 4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0}, 5.0, 4.0},
    };
    NmuT_Stat_Info *acc = nmu_stat_info_create();
    ASSERT_NE(acc, nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.samples));
        EXPECT_EQ(nmu_stat_data_init(acc), acc);
        EXPECT_EQ(acc->sum, 0.0);
        EXPECT_EQ(acc->sum_squares, 0.0);
        EXPECT_EQ(acc->count, 0.0);
        for (double x : c.samples) EXPECT_EQ(nmu_stat_sample_add(acc, x), acc);
        EXPECT_EQ(acc->count, double(c.samples.size()));
        EXPECT_DOUBLE_EQ(nmu_stat_average_obtain(acc), c.mean);
        EXPECT_DOUBLE_EQ(nmu_stat_variance_obtain(acc), c.variance);
    }
    prim_prg_mem_free(acc);

    NmuT_Stat_Info *fresh = nmu_stat_info_create();
    EXPECT_EQ(fresh->sum, 0.0);
    EXPECT_EQ(fresh->sum_squares, 0.0);
    EXPECT_EQ(fresh->count, 0.0);
    EXPECT_EQ(nmu_stat_average_obtain(fresh), NmuC_Stat_No_Value);
    EXPECT_EQ(nmu_stat_variance_obtain(fresh), NmuC_Stat_No_Value);
    EXPECT_DOUBLE_EQ(NmuC_Stat_No_Value, 3e100);
    prim_prg_mem_free(fresh);
}

// Identical samples can leave a rounding error just below zero, answered as
// 0.0; results from -1e-12 down are passed on unchanged.
TEST(NmuStat, VarianceRoundingBelowZero) {
    struct Case {
        double value;
        int repeats;
    };
    for (const Case &c : std::vector<Case>{{0.1, 3}, {0.7, 7}, {5.1, 10}, {7.7, 3}}) {
        NmuT_Stat_Info acc{0.0, 0.0, 0.0};
        for (int i = 0; i < c.repeats; i++) nmu_stat_sample_add(&acc, c.value);
        const double raw = acc.sum_squares / acc.count - (acc.sum / acc.count) * (acc.sum / acc.count);
        ASSERT_LT(raw, 0.0) << c.value << " x " << c.repeats;  // the case really rounds below zero
        EXPECT_EQ(nmu_stat_variance_obtain(&acc), 0.0) << c.value << " x " << c.repeats;
    }
    struct Direct {
        NmuT_Stat_Info info;
        double expect;
    };
    const std::vector<Direct> direct = {
        {{0.0, -1e-12, 1.0}, -1e-12},  // the bound itself is not rounding
        {{0.0, -0.5, 1.0}, -0.5},
        {{0.0, -5e-13, 1.0}, 0.0},
    };
    for (const auto &d : direct) EXPECT_EQ(nmu_stat_variance_obtain(&d.info), d.expect) << d.info.sum_squares;
}

// ---- channel state pool ----

TEST(NmuPipeline, ChannelStatesComeFromTheirPoolAndGoBack) {
    kt::std_library_reset();
    Pmohandle pool = prim_prg_pmo_define(NmuC_Pipeline_Channel_State_Pool, sizeof(NmuT_Pipeline_Channel_State), 25);
    const int start = prim_prg_pmo_in_use(pool);
    std::vector<NmuT_Pipeline_Channel_State *> states;
    std::set<NmuT_Pipeline_Channel_State *> distinct;
    for (int i = 0; i < 30; i++) {  // more than one block of 25
        NmuT_Pipeline_Channel_State *s = nmu_pipeline_channel_state_create();
        ASSERT_NE(s, nullptr);
        for (double w : s->words) EXPECT_EQ(w, 0.0);
        s->words[0] = s->words[1] = s->words[2] = i + 1.0;
        states.push_back(s);
        distinct.insert(s);
    }
    EXPECT_EQ(distinct.size(), 30u);
    EXPECT_EQ(prim_prg_pmo_in_use(pool), start + 30);
    for (auto *s : states) prim_prg_mem_free(s);
    EXPECT_EQ(prim_prg_pmo_in_use(pool), start);

    // After a reset the pool is found again by name.
    kt::std_library_reset();
    NmuT_Pipeline_Channel_State *again = nmu_pipeline_channel_state_create();
    for (double w : again->words) EXPECT_EQ(w, 0.0);  // a reused object comes back zero-filled
    EXPECT_EQ(prim_prg_pmo_in_use(pool), start + 1);
    prim_prg_mem_free(again);
    EXPECT_EQ(prim_prg_pmo_in_use(pool), start);
}

// ---- link propagation delay ----

// Two nodes at the given positions joined by link "L" of the given kind and
// attributes; the first end is n1 (a simplex link carries n1 to n2).
std::string linked_nodes(const std::string &kind, const std::string &link_attrs, const std::string &n1_geo,
                         const std::string &n2_geo) {
    const std::string ends = kind == "simplex" ? R"({"node":"n1","transmitter":"tx"},{"node":"n2","receiver":"rx"})"
                                               : R"({"node":"n1","transmitter":"tx","receiver":"rx"},)"
                                                 R"({"node":"n2","transmitter":"tx","receiver":"rx"})";
    return R"({"name":"p2p","attributes":{"duration":1.0},
  "node_models":{"host":{
    "modules":[{"name":"tx","kind":"pt_tx"},{"name":"rx","kind":"pt_rx"}],
    "streams":[]}},
  "nodes":[{"name":"n1","model":"host",)" +
           n1_geo + R"(},{"name":"n2","model":"host",)" + n2_geo + R"(}],
  "links":[{"name":"L","kind":")" +
           kind + R"(","attributes":)" + link_attrs + R"(,"ends":[)" + ends + "]}]}";
}

class NmuPipelineDelay : public ::testing::Test {
  protected:
    Objid load(const std::string &text) {
        std::string error;
        EXPECT_TRUE(simk::scenario_load_text(text, "test.json", {}, error)) << error;
        return prim_id_from_name(PRIMC_OBJID_TOP, PRIMC_OBJTYPE_ANY, "L");
    }
    static double attr(Objid obj, const char *name) {
        double v = -1.0;
        EXPECT_NE(prim_ima_obj_attr_get(obj, name, &v), 0) << name;
        return v;
    }
};

TEST_F(NmuPipelineDelay, GivenDelayIsAnsweredAsItIs) {
    Objid link =
        load(linked_nodes("duplex", R"({"delay":0.25,"Propagation Speed":3e8})",
                          R"("geo_x":0.0,"geo_y":0.0,"geo_z":0.0)", R"("geo_x":3000.0,"geo_y":0.0,"geo_z":0.0)"));
    ASSERT_NE(link, PRIMC_OBJID_INVALID);
    EXPECT_EQ(nmu_pipeline_prop_delay_calc(link), 0.25);
    EXPECT_EQ(attr(link, "delay"), 0.25);
}

// With "delay" 1e15 the delay is the distance over the propagation speed in
// all three axes, between the link's transmitting node and the receiver in
// the other node, and it is stored for later calls.
TEST_F(NmuPipelineDelay, DerivedFromNodePositionsAndStored) {
    struct Case {
        const char *kind;
        std::string n1, n2;
        double speed, expect;
    };
    const std::vector<Case> cases = {
        {"duplex", R"("geo_x":0.0,"geo_y":0.0,"geo_z":0.0)", R"("geo_x":3000.0,"geo_y":0.0,"geo_z":0.0)", 3e8, 1e-5},
        {"duplex", R"("geo_x":1000.0,"geo_y":2000.0,"geo_z":-2000.0)", R"("geo_x":0.0,"geo_y":0.0,"geo_z":0.0)", 3e8,
         1e-5},
        {"duplex", R"("geo_x":-5.0,"geo_y":10.0,"geo_z":7.0)", R"("geo_x":25.0,"geo_y":50.0,"geo_z":7.0)", 2e8,
         50.0 / 2e8},
        {"simplex", R"("geo_x":0.0,"geo_y":600.0,"geo_z":0.0)", R"("geo_x":0.0,"geo_y":0.0,"geo_z":800.0)", 1e3, 1.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.n1 + " / " + c.n2);
        Objid link = load(
            linked_nodes(c.kind, R"({"delay":1e15,"Propagation Speed":)" + std::to_string(c.speed) + "}", c.n1, c.n2));
        ASSERT_NE(link, PRIMC_OBJID_INVALID);
        EXPECT_NEAR(nmu_pipeline_prop_delay_calc(link), c.expect, c.expect * 1e-12);
        EXPECT_NEAR(attr(link, "delay"), c.expect, c.expect * 1e-12);

        // The stored delay answers later calls, whatever the nodes do.
        Objid n2 = prim_id_from_name(PRIMC_OBJID_TOP, PRIMC_OBJTYPE_NODE, "n2");
        ASSERT_NE(prim_ima_obj_attr_set(n2, "geo_x", 1e9), 0);
        EXPECT_NEAR(nmu_pipeline_prop_delay_calc(link), c.expect, c.expect * 1e-12);
    }
}

// A link that asks for the distance but has no usable propagation speed
// would get an infinite (or, at distance 0, NaN) delay and swallow every
// packet: the simulation ends naming the link, and "delay" stays as it was.
TEST_F(NmuPipelineDelay, MissingOrNonPositiveSpeedEndsTheSimulationNamingTheLink) {
    const std::string at0 = R"("geo_x":0.0,"geo_y":0.0,"geo_z":0.0)";
    const std::string at3000 = R"("geo_x":3000.0,"geo_y":0.0,"geo_z":0.0)";
    struct Case {
        const char *what;
        std::string attrs, n2;
        const char *problem;
    };
    const std::vector<Case> cases = {
        {"no speed", R"({"delay":1e15})", at3000, "is missing"},
        {"no speed, nodes at one place", R"({"delay":1e15})", at0, "is missing"},
        {"speed 0", R"({"delay":1e15,"Propagation Speed":0.0})", at3000, "(0) is not a positive number"},
        {"negative speed", R"({"delay":1e15,"Propagation Speed":-3e8})", at0, "(-3e+08) is not a positive number"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Objid link = load(linked_nodes("duplex", c.attrs, at0, c.n2));
        ASSERT_NE(link, PRIMC_OBJID_INVALID);
        try {
            nmu_pipeline_prop_delay_calc(link);
            ADD_FAILURE() << "a delay was answered";
        } catch (const simk::SimEnd &e) {
            const std::string text = kt::joined(e.lines);
            EXPECT_NE(text.find("Link \"L\""), std::string::npos) << text;
            EXPECT_NE(text.find(std::string("\"Propagation Speed\" ") + c.problem), std::string::npos) << text;
        }
        EXPECT_EQ(attr(link, "delay"), NmuC_Pipeline_Delay_From_Distance);
    }
}

// The exported procedures answer the package's delay; xdsl_link_delay also
// reports the distance, which is 0.0 for a fixed delay and once the
// computed one is stored.
TEST_F(NmuPipelineDelay, ExportedProceduresAnswerTheDelayAndTheDistance) {
    const std::string at0 = R"("geo_x":0.0,"geo_y":0.0,"geo_z":0.0)";
    const std::string at3000 = R"("geo_x":3000.0,"geo_y":0.0,"geo_z":0.0)";
    struct Case {
        const char *kind, *attrs;
        bool xdsl;
        double delay, distance;
    };
    const std::vector<Case> cases = {
        {"duplex", R"({"delay":0.0,"Propagation Speed":3e8})", false, 0.0, 0.0},
        {"duplex", R"({"delay":0.0,"Propagation Speed":3e8})", true, 0.0, 0.0},
        {"simplex", R"({"delay":1e14,"Propagation Speed":3e8})", true, 1e14, 0.0},
        {"duplex", R"({"delay":1e15,"Propagation Speed":3e8})", false, 1e-5, 3000.0},
        {"duplex", R"({"delay":1e15,"Propagation Speed":3e8})", true, 1e-5, 3000.0},
        {"simplex", R"({"delay":1e15,"Propagation Speed":3e8})", true, 1e-5, 3000.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.attrs + (c.xdsl ? " xdsl" : ""));
        Objid link = load(linked_nodes(c.kind, c.attrs, at0, at3000));
        ASSERT_NE(link, PRIMC_OBJID_INVALID);
        double distance = -1.0;
        const double delay = c.xdsl ? xdsl_link_delay(link, &distance) : link_delay(link);
        EXPECT_NEAR(delay, c.delay, c.delay * 1e-12);
        if (c.xdsl) {
            EXPECT_NEAR(distance, c.distance, 1e-9);
        }
        EXPECT_NEAR(attr(link, "delay"), c.delay, c.delay * 1e-12) << "the delay is stored, a fixed one unchanged";
        // The second call answers the stored delay: no distance computed.
        distance = -1.0;
        EXPECT_NEAR(xdsl_link_delay(link, &distance), c.delay, c.delay * 1e-12);
        EXPECT_EQ(distance, 0.0);
    }
}

// A link that asks for the distance but has no point-to-point ends (a bus)
// has no distance: the simulation ends naming the link.
TEST_F(NmuPipelineDelay, LinkWithoutEndNodesEndsTheSimulationNamingTheLink) {
    const std::string text = R"({"name":"bus","attributes":{"duration":1.0},
  "node_models":{"host":{"modules":[{"name":"btx","kind":"bus_tx"},{"name":"brx","kind":"bus_rx"}]}},
  "nodes":[{"name":"n1","model":"host"},{"name":"n2","model":"host"}],
  "links":[{"name":"L","kind":"bus","attributes":{"delay":1e15,"Propagation Speed":3e8},
            "taps":[{"node":"n1","module":"btx"},{"node":"n2","module":"brx"}]}]})";
    Objid link = load(text);
    ASSERT_NE(link, PRIMC_OBJID_INVALID);
    for (bool xdsl : {false, true}) {
        try {
            double distance = 0.0;
            if (xdsl)
                xdsl_link_delay(link, &distance);
            else
                link_delay(link);
            ADD_FAILURE() << "a delay was answered";
        } catch (const simk::SimEnd &e) {
            const std::string text = kt::joined(e.lines);
            EXPECT_NE(text.find("Link \"L\""), std::string::npos) << text;
            EXPECT_NE(text.find("no transmitter"), std::string::npos) << text;
        }
        EXPECT_EQ(attr(link, "delay"), NmuC_Pipeline_Delay_From_Distance);
    }
}

// A link that names link_delay as its "propdel model": a packet sent at 1 s
// arrives 1e-05 s later over 3000 m at 3e8 m/s, in either direction.
TEST(LinkDelay, PacketArrivesAfterTheComputedDelay) {
    static std::vector<std::pair<std::string, double>> arrivals;
    arrivals.clear();
    tm_reset();
    kt::std_library_reset();
    tm_hooks()["src"] = [](TmHookCtx &ctx) {
        if (ctx.invocation == 0)
            prim_intrpt_schedule_self(1.0, 0);
        else if (prim_intrpt_type() == PRIMC_INTRPT_SELF)
            prim_pk_send(prim_pk_create(0), 0);
    };
    tm_hooks()["sink"] = [](TmHookCtx &) {
        if (prim_intrpt_type() != PRIMC_INTRPT_STRM) return;
        prim_pk_destroy(prim_pk_get(prim_intrpt_strm()));
        char node[64] = "";
        prim_ima_obj_attr_text_get(prim_topo_parent(prim_id_self()), "name", node, sizeof node);
        arrivals.push_back({node, prim_sim_time()});
    };
    const std::string text = R"({"name":"p2p","attributes":{"duration":5.0},
  "node_models":{"host":{
    "modules":[{"name":"src","process model":"tm_hook"},{"name":"sink","process model":"tm_hook"},
               {"name":"tx","kind":"pt_tx"},{"name":"rx","kind":"pt_rx"}],
    "streams":[{"src":"src","src stream":0,"dest":"tx","dest stream":0},
               {"src":"rx","src stream":0,"dest":"sink","dest stream":0}]}},
  "nodes":[{"name":"n1","model":"host","geo_x":0.0},{"name":"n2","model":"host","geo_x":3000.0}],
  "links":[{"name":"L","kind":"duplex",
            "attributes":{"data rate":1e6,"delay":1e15,"Propagation Speed":3e8,"propdel model":"link_delay"},
            "ends":[{"node":"n1","transmitter":"tx","receiver":"rx"},
                    {"node":"n2","transmitter":"tx","receiver":"rx"}]}]})";
    const simk::RunResult r = simk::run(mt::with_model_library(text));
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    ASSERT_EQ(arrivals.size(), 2u);
    for (const auto &a : arrivals) EXPECT_NEAR(a.second, 1.0 + 1e-5, 1e-12) << a.first;
    tm_reset();
    kt::std_library_reset();
}

}  // namespace
