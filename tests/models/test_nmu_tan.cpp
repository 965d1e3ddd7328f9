// Topology and naming functions: neighbour streams, links across nodes,
// hierarchical names both ways, the primary model directory and name tests.
#include <cstring>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "nmu_tan.h"

namespace {

// ---- names without topology ----

TEST(NmuTanNames, MulticastAddressNames) {
    struct Case {
        const char *name;
        int expect;
    };
    const std::vector<Case> cases = {
        {"224.0.0.5", 1},
        {"239.255.255.255", 1},
        {"224.0.0.0", 1},
        {"230.1", 1},          // fewer components: only those are examined
        {"224.1.2.3.999", 1},  // a fifth component is ignored
        {"224..0.1", 1},       // an empty component reads 0
        {"224.x.0.1", 1},      // so does one without digits
        {"223.1.1.1", 0},
        {"240.0.0.1", 0},
        {"224.300.0.1", 0},
        {"224.0.0.256", 0},
        {"224.0.-1.0", 0},
        {"campus.server", 0},
        {"server", 0},
        {"224", 0},  // no '.'
        {"", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(nmu_tan_name_is_ip_mcast_addr(c.name), c.expect) << '"' << c.name << '"';
}

TEST(NmuTanNames, DotsAndUnderscores) {
    char text[] = "campus.server.ip";
    EXPECT_EQ(nmu_tan_dotted_hname_to_underscores(text), text);
    EXPECT_STREQ(text, "campus_server_ip");
    char plain[] = "server";
    EXPECT_STREQ(nmu_tan_dotted_hname_to_underscores(plain), "server");
    EXPECT_EQ(nmu_tan_name_is_heirachical("campus.server"), 1);
    EXPECT_EQ(nmu_tan_name_is_heirachical(".x"), 1);
    EXPECT_EQ(nmu_tan_name_is_heirachical("server"), 0);
    EXPECT_EQ(nmu_tan_name_is_heirachical(""), 0);
}

// ---- topology ----

// Subnet "campus" holds the nodes "server" and "client" (node model host)
// joined by the duplex link "L"; node "gw" sits directly under the top. In
// host: ip <-> tcp both ways, app -> tcp one way, lone has no stream, and
// ip reaches the link through tx (ip src stream 2) and hears it through rx
// (ip dest stream 7).
const char *kCampus = R"({"name":"net","attributes":{"duration":1.0},
  "model_dirs":["/models/first","/models/second"],
  "node_models":{"host":{
    "modules":[{"name":"ip","process model":"tm_hook"},{"name":"tcp","process model":"tm_hook"},
               {"name":"app","process model":"tm_hook"},{"name":"lone","process model":"tm_hook"},
               {"name":"tx","kind":"pt_tx"},{"name":"rx","kind":"pt_rx"}],
    "streams":[{"src":"tcp","src stream":3,"dest":"ip","dest stream":5},
               {"src":"tcp","src stream":4,"dest":"ip","dest stream":6},
               {"src":"ip","src stream":1,"dest":"tcp","dest stream":2},
               {"src":"app","src stream":4,"dest":"tcp","dest stream":6},
               {"src":"ip","src stream":2,"dest":"tx","dest stream":0},
               {"src":"rx","src stream":0,"dest":"ip","dest stream":7}]},
    "plain":{"modules":[{"name":"m","process model":"tm_hook"}]}},
  "nodes":[{"name":"gw","model":"plain"}],
  "subnets":[{"name":"campus",
    "nodes":[{"name":"server","model":"host"},{"name":"client","model":"host"}],
    "links":[{"name":"L","kind":"duplex","attributes":{"data rate":0.0,"delay":0.0},
              "ends":[{"node":"server","transmitter":"tx","receiver":"rx"},
                      {"node":"client","transmitter":"tx","receiver":"rx"}]}]}]})";

std::string node_name_of(Objid module) {
    char name[64] = "";
    prim_ima_obj_attr_text_get(prim_topo_parent(module), "name", name, sizeof name);
    return name;
}

std::string hname(Objid obj) {
    char buf[NmuC_Tan_Hname_Size];
    nmu_tan_hname_get(obj, NMU_TEXT_BUF(buf));
    return buf;
}

class NmuTan : public ::testing::Test {
  protected:
    void SetUp() override { tm_reset(); }
    void TearDown() override { tm_reset(); }
    void run_campus() {
        auto r = kt::run_text(kCampus);
        ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    }
};

TEST_F(NmuTan, NeighbourStreamsEitherWay) {
    tm_hooks()["ip"] = [](TmHookCtx &c) {
        if (c.invocation != 0 || node_name_of(prim_id_self()) != "server") return;
        struct Case {
            const char *own, *neighbour;
            int in, out, result;
        };
        const std::vector<Case> cases = {
            {"ip", "tcp", 5, 1, -1},                               // the first of the two tcp -> ip streams
            {"tcp", "ip", 2, 3, -1},   {"tcp", "app", 6, -1, -1},  // only from the neighbour
            {"app", "tcp", -1, 4, -1},                             // only towards the neighbour
            {"ip", "lone", -1, -1, 0}, {"lone", "app", -1, -1, 0},
        };
        for (const auto &k : cases) {
            int in = 99, out = 99;
            int result = nmu_tan_neighbor_streams_find(kt::mod(k.own), kt::mod(k.neighbour), &in, &out);
            EXPECT_EQ(result, k.result) << k.own << " / " << k.neighbour;
            EXPECT_EQ(in, k.in) << k.own << " / " << k.neighbour;
            EXPECT_EQ(out, k.out) << k.own << " / " << k.neighbour;
        }
        kt::note("checked");
    };
    run_campus();
    EXPECT_EQ(kt::joined(tm_journal()), "checked\n");
}

// From either node the link leads to the ip module of the other node, on
// the stream index at which it arrives there.
TEST_F(NmuTan, DestinationAcrossTheLink) {
    tm_hooks()["ip"] = [](TmHookCtx &c) {
        if (c.invocation != 0) return;
        Objid self = prim_id_self();
        Objid campus = prim_topo_parent(prim_topo_parent(self));
        Objid link = prim_id_from_name(campus, PRIMC_OBJTYPE_ANY, "L");
        EXPECT_NE(link, PRIMC_OBJID_INVALID);
        EXPECT_EQ(nmu_tan_connected_link_objid_obtain(self, 2), link);
        // With -1 the object given is the stream itself.
        Objid to_tx = prim_topo_connect(self, kt::mod("tx"), PRIMC_OBJTYPE_STRM, 0);
        EXPECT_EQ(nmu_tan_connected_link_objid_obtain(to_tx, -1), link);

        Objid dest = PRIMC_OBJID_INVALID;
        int dest_strm = -5;
        EXPECT_EQ(nmu_tan_destination_info_obtain(self, 2, &dest, &dest_strm), -1);
        kt::note(node_name_of(self) + " -> " + hname(dest) + " stream " + std::to_string(dest_strm));
    };
    run_campus();
    EXPECT_EQ(kt::joined(tm_journal()),
              "server -> campus.client.ip stream 7\n"
              "client -> campus.server.ip stream 7\n");
}

TEST_F(NmuTan, UnknownOutputStreamEndsTheSimulation) {
    tm_hooks()["ip"] = [](TmHookCtx &c) {
        if (c.invocation != 0 || node_name_of(prim_id_self()) != "server") return;
        nmu_tan_connected_link_objid_obtain(prim_id_self(), 9);
        kt::note("returned");
    };
    testing::internal::CaptureStderr();
    auto r = kt::run_text(kCampus);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.fatal_lines, (std::vector<std::string>{
                                 "Error in NMU TAN package:", "Invalid \"src stream\" index spacified", "", ""}));
    EXPECT_TRUE(tm_journal().empty());
}

TEST_F(NmuTan, HierarchicalNamesBothWays) {
    tm_hooks()["ip"] = [](TmHookCtx &c) {
        if (c.invocation != 0 || node_name_of(prim_id_self()) != "server") return;
        Objid self = prim_id_self(), server = prim_topo_parent(self), campus = prim_topo_parent(server);
        EXPECT_EQ(hname(self), "campus.server.ip");
        EXPECT_EQ(hname(server), "campus.server");
        EXPECT_EQ(hname(campus), "campus");
        Objid gw = prim_id_from_name(PRIMC_OBJID_TOP, PRIMC_OBJTYPE_NODE, "gw");
        EXPECT_EQ(hname(gw), "gw");  // directly under the top: its own name

        char dotted[] = "campus.server.ip";
        EXPECT_EQ(nmu_tan_name_is_heirachical(dotted), 1);
        EXPECT_EQ(nmu_tan_objid_from_hname_get(PRIMC_OBJID_TOP, PRIMC_OBJTYPE_PROCESSOR, dotted), self);
        EXPECT_STREQ(nmu_tan_dotted_hname_to_underscores(dotted), "campus_server_ip");
        EXPECT_EQ(nmu_tan_objid_from_hname_get(PRIMC_OBJID_TOP, PRIMC_OBJTYPE_NODE, "campus.server"), server);
        // Only the last component is looked up with the given type.
        EXPECT_EQ(nmu_tan_objid_from_hname_get(PRIMC_OBJID_TOP, PRIMC_OBJTYPE_SUBNET, "campus.server"),
                  PRIMC_OBJID_INVALID);
        EXPECT_EQ(
            nmu_tan_objid_from_hname_get(campus, PRIMC_OBJTYPE_PROCESSOR, "client.ip"),
            prim_id_from_name(prim_id_from_name(campus, PRIMC_OBJTYPE_NODE, "client"), PRIMC_OBJTYPE_PROCESSOR, "ip"));
        EXPECT_EQ(nmu_tan_objid_from_hname_get(PRIMC_OBJID_TOP, PRIMC_OBJTYPE_PROCESSOR, "campus.nobody.ip"),
                  PRIMC_OBJID_INVALID);
        EXPECT_EQ(nmu_tan_objid_from_hname_get(PRIMC_OBJID_TOP, PRIMC_OBJTYPE_NODE, "gw"), gw);

        // A small buffer gets the name cut, never more than its size.
        char small[12];
        std::memset(small, 'Z', sizeof small);
        nmu_tan_hname_get(self, NmuT_Text_Buf{small, 8});
        EXPECT_STREQ(small, "campus.");
        for (size_t k = 8; k < sizeof small; ++k) EXPECT_EQ(small[k], 'Z');
        kt::note("checked");
    };
    run_campus();
    EXPECT_EQ(kt::joined(tm_journal()), "checked\n");
}

// Long names: ancestor names are cut to 255 characters, and composition
// stops once the running count (the length of the text composed before each
// ancestor, plus one, summed) exceeds 1024.
TEST_F(NmuTan, LongHierarchicalNamesStopAtTheCount) {
    const std::string n(200, 'n'), s1(200, 'a'), s2(300, 'b'), s3(200, 'c'), s4(200, 'd');
    const std::string text = R"({"name":"deep","attributes":{"duration":1.0},
      "node_models":{"plain":{"modules":[{"name":"m","process model":"tm_hook"}]}},
      "subnets":[{"name":")" +
                             s4 + R"(","subnets":[{"name":")" + s3 + R"(","subnets":[{"name":")" + s2 +
                             R"(","subnets":[{"name":")" + s1 + R"(","nodes":[{"name":")" + n +
                             R"(","model":"plain"}]}]}]}]}]})";
    static std::string got, got_node;
    got.clear();
    got_node.clear();
    tm_hooks()["m"] = [](TmHookCtx &c) {
        if (c.invocation != 0) return;
        got = hname(prim_id_self());
        char big[4096];
        nmu_tan_hname_get(prim_topo_parent(prim_id_self()), NMU_TEXT_BUF(big));
        got_node = big;
    };
    auto r = kt::run_text(text);
    ASSERT_EQ(r.status, 0) << r.error << kt::joined(r.fatal_lines);
    // The module: counts 1 (n.m), 204 (a.n.m), 608 (b.a.n.m, b cut to 255),
    // then 608 + 660 > 1024 before c. (The composed text alone, 860
    // characters with c, would still be below the limit.)
    EXPECT_EQ(got, s2.substr(0, 255) + "." + s1 + "." + n + ".m");
    // The node: counts 1 (a.n), 403 (b.a.n), then 403 + 658 > 1024 before c.
    EXPECT_EQ(got_node, s2.substr(0, 255) + "." + s1 + "." + n);
}

TEST_F(NmuTan, PrimaryModelDirectory) {
    tm_hooks()["m"] = [](TmHookCtx &c) {
        if (c.invocation != 0) return;
        char dir[64];
        int ok = nmu_tan_primary_model_dir_name_get(NMU_TEXT_BUF(dir));
        kt::note(std::to_string(ok) + " [" + dir + "]");
        char tiny[8];
        ok = nmu_tan_primary_model_dir_name_get(NMU_TEXT_BUF(tiny));
        kt::note(std::to_string(ok) + " [" + tiny + "]");
    };
    auto with_dirs = [](const std::string &dirs) {
        return R"({"name":"dirs","attributes":{"duration":1.0},)" + dirs +
               R"("node_models":{"plain":{"modules":[{"name":"m","process model":"tm_hook"}]}},
                  "nodes":[{"name":"n","model":"plain"}]})";
    };
    ASSERT_EQ(kt::run_text(with_dirs(R"("model_dirs":["/models/first","/models/second"],)")).status, 0);
    ASSERT_EQ(kt::run_text(with_dirs(R"("model_dirs":[],)")).status, 0);
    // The first directory does not fit the small buffer: none is reported.
    EXPECT_EQ(kt::joined(tm_journal()),
              "1 [/models/first]\n"
              "0 []\n"
              "0 []\n"
              "0 []\n");
}

}  // namespace
